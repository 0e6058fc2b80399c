// The tracker alone on planar 4:2:0 preview frames: milliseconds per full-search frame and per
// tracking frame, with one planted face and with five. The engine is set up from tables made here
// that accept every window with contrast (not trained models), so each textured square is a face.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sparse_tables.h"
#include "track_engine.h"

using namespace pexlin_track;
namespace st = sparse_tables;

namespace {

// Eighteen stages whose constant responses pass every window that is evaluated.
std::vector<uint8_t> AcceptingTable(bool mirror) {
    st::Table t;
    for (int32_t i = 0; i < 18; ++i) {
        st::Stage s;
        s.count[0] = 1;
        s.threshold = -1000;
        s.codes = {st::PointCode(2, 2, 1), st::PointCode(12, 12, 2)};
        s.quantScale = {20000};
        s.quantOffset = {static_cast<int32_t>((int64_t{24} << 35) / 20000)};
        s.responses.assign(48, 100);
        t.stages.push_back(s);
    }
    const std::vector<uint8_t> base = st::WriteTable(t, st::Kind::kBase);
    if (!mirror) {
        return base;
    }
    std::vector<uint8_t> m;
    st::DeriveMirror(base.data(), base.size(), &m);
    return m;
}

struct Scene {
    std::vector<uint8_t> tables[kPoseCount];
    std::vector<uint8_t> y, u, v;
    __tag_VSVL_OFFSCREEN frame = {};
    VFT_FACERES result = {};
    VFT_ENGINE engine = nullptr;

    Scene(int32_t w, int32_t h, int32_t faces) {
        TrackTables t = {};
        for (int32_t p = 0; p < kPoseCount; ++p) {
            tables[p] = AcceptingTable(p == kPoseYawN60 || p == kPoseRollN30);
            t.table[p] = {tables[p].data(), tables[p].size()};
        }
        const TrackGeometry g = {w, h, 0x601, w};
        if (InitialFaceEngine(nullptr, &g, &result, &engine, 7, 16, 5, t) != VFT_OK) {
            return;
        }
        // Flat skin colour with textured squares of a sixth of the height.
        y.assign(static_cast<size_t>(w) * h, 100);
        u.assign(static_cast<size_t>(w / 2) * (h / 2), 110);
        v.assign(u.size(), 150);
        std::mt19937 rng(1);
        const int32_t side = h / 6;
        for (int32_t f = 0; f < faces; ++f) {
            const int32_t x0 = w / 12 + f * (w / 5);
            const int32_t y0 = h / 3 + (f & 1) * (h / 4);
            for (int32_t r = y0; r < y0 + side; ++r) {
                for (int32_t c = x0; c < x0 + side; ++c) {
                    y[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(rng());
                }
            }
        }
        frame.format = 0x601;
        frame.width = w;
        frame.height = h;
        frame.plane[0] = y.data();
        frame.plane[1] = u.data();
        frame.plane[2] = v.data();
        frame.pitch[0] = w;
        frame.pitch[1] = frame.pitch[2] = w / 2;
        // Past the new-face phase, so that tracks are live and the schedule is the steady one.
        for (int32_t i = 0; i < 8; ++i) {
            Run();
        }
    }
    ~Scene() { VFT_UninitialFaceEngine(nullptr, &engine, &result.rects); }
    int32_t Run() { return VFT_FaceFeatureDetect(nullptr, engine, &frame, &result, 0, nullptr, 0, nullptr, 0); }
};

// range(0): width, range(1): height, range(2): planted faces, range(3): 1 full search, 0 tracking.
void BM_TrackFrame(benchmark::State& state) {
    Scene s(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
            static_cast<int32_t>(state.range(2)));
    if (s.engine == nullptr) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    TrackContext* c = Parts(s.engine)->context;
    const bool full = state.range(3) != 0;
    int64_t tracked = 0;
    for (auto _ : state) {
        // The frame counter picks the kind of frame: 0 searches in full, 1 re-searches the tracks.
        c->newFace = 0;
        c->frameCounter = full ? 0 : 1;
        benchmark::DoNotOptimize(s.Run());
        tracked += s.result.count;
    }
    state.counters["faces"] = benchmark::Counter(static_cast<double>(tracked), benchmark::Counter::kAvgIterations);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (const auto& wh : {std::pair<int64_t, int64_t>{1280, 720}, {1920, 1080}}) {
        for (int64_t faces : {1, 5}) {
            for (int64_t full : {1, 0}) {
                b->Args({wh.first, wh.second, faces, full});
            }
        }
    }
    b->ArgNames({"w", "h", "faces", "full"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_TrackFrame)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
