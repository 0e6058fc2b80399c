// Preparation of the search images from planar 4:2:0 preview frames: the search image, region chroma
// and skin mask of a whole-frame full search, and the frame colour images of a tracking frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "sparse_tables.h"
#include "track_engine.h"
#include "track_zoom.h"

using namespace pexlin_track;
namespace st = sparse_tables;

namespace {

// An engine set up from fixture tables (not trained models) and one random 4:2:0 frame.
struct Scene {
    // The engine is given bare pointers into these buffers. As members they outlive the
    // constructor, and they are destroyed only after the body of ~Scene has released the engine.
    std::vector<uint8_t> tables[kPoseCount];
    std::vector<uint8_t> y, u, v;
    // Holds pointers into y, u and v, and the context in turn holds this member's address, so a
    // Scene has to stay where it was built and its planes must not be resized afterwards.
    TrackFrame frame = {};
    VFT_FACERES result = {};
    VFT_ENGINE engine = nullptr;
    // Still null after a failed set-up, which is how the benchmarks detect the failure.
    TrackContext* ctx = nullptr;
    TrackState* state = nullptr;

    Scene(int32_t w, int32_t h) {
        const st::Builtin ids[kPoseCount] = {st::Builtin::kFrontal, st::Builtin::kYaw60,   st::Builtin::kYawN60,
                                             st::Builtin::kRoll30,  st::Builtin::kRollN30, st::Builtin::kSmallFace};
        TrackTables t = {};
        for (int32_t p = 0; p < kPoseCount; ++p) {
            tables[p] = st::MakeFixtureBytes(ids[p], 1);
            t.table[p] = {tables[p].data(), tables[p].size()};
        }
        const TrackGeometry g = {w, h, 0x601, w};
        if (InitialFaceEngine(nullptr, &g, &result, &engine, 7, 16, 5, t) != VFT_OK) {
            return;
        }
        // The fixed seed gives the same pixels on every run, so timings of different builds
        // compare like with like.
        std::mt19937 rng(1);
        y.resize(static_cast<size_t>(w) * h);
        // Chroma is halved both ways: 1280 x 720 gives 640 x 360, or 230400 bytes a plane against
        // 921600 for luma.
        u.resize(static_cast<size_t>(w / 2) * (h / 2));
        v.resize(u.size());
        for (auto* plane : {&y, &u, &v}) {
            for (auto& b : *plane) {
                b = static_cast<uint8_t>(rng());
            }
        }
        frame = TrackFrame{w, h, 0x601, w, {}};
        frame.planar.pitch1 = w / 2;
        frame.planar.pitch2 = w / 2;
        frame.planar.plane[0] = y.data();
        frame.planar.plane[1] = u.data();
        frame.planar.plane[2] = v.data();
        ctx = Parts(engine)->context;
        state = Parts(engine)->state;
        // The benchmarks call the preparation steps directly, so the frame is placed in the
        // context by hand; the field takes the address of the frame record, not of the pixels.
        ctx->input.data = reinterpret_cast<uint8_t*>(&frame);
    }
    ~Scene() { VMFPVF_UninitialFaceEngine(nullptr, &engine, &result.rects); }
};

using Clock = std::chrono::steady_clock;

// Mean wall-clock time per iteration since start, so 500 ms over 250 iterations reports 2.0. The
// zero test avoids a division by zero when no iteration ran.
void Report(benchmark::State& state, Clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.counters["ms_per_frame"] = state.iterations() > 0 ? ms / static_cast<double>(state.iterations()) : 0.0;
}

void BM_FullSearchImages(benchmark::State& state) {
    Scene s(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    if (s.ctx == nullptr) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    s.ctx->fullSearch = 1;
    s.ctx->searchMode = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        PrepareSearchImages(s.ctx, s.state);
        benchmark::DoNotOptimize(s.ctx->search->data[0]);
    }
    Report(state, start);
}

void BM_TrackingFrameImages(benchmark::State& state) {
    Scene s(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    if (s.ctx == nullptr) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    s.ctx->fullSearch = 0;
    s.ctx->searchMode = 2;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        // Both steps sit inside one iteration, so the reported time is their sum.
        PrepareFrameColourImages(s.ctx);
        PrepareSearchImages(s.ctx, s.state);
        benchmark::DoNotOptimize(s.ctx->frameY->data[0]);
    }
    Report(state, start);
}

} // namespace

// The unit applies to the library's own time columns; the ms_per_frame counter stays in
// milliseconds.
BENCHMARK(BM_FullSearchImages)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackingFrameImages)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
