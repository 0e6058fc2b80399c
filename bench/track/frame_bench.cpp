// The tracker alone with its built-in tables on planar 4:2:0 preview frames made from the sample
// photograph: milliseconds per full-search frame and per tracking frame with one face (the
// photograph as high as the frame) and with five (the head five times, one in each quadrant and one
// in the middle). A row whose scene does not give as many tracked faces as it names is reported as an
// error, so that each row measures the faces it says; the "faces" counter is the mean delivered.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pan_video.h"
#include "pexlin_models.h"
#include "rgb_file.h"
#include "track_engine.h"
#include "yuv_image.h"
#include "yuv_offscreen.h"

using namespace pexlin_track;

namespace {

bool TablesPresent() {
    const char* const names[] = {"vfFaceSparseModelTable",       "vfFaceSparseModelTableyaw60",
                                 "vfFaceSparseModelTableyawn60", "vfFaceSparseModelTableRoll30",
                                 "vfFaceSparseModelTableRolln30", "vfSmallFaceSparseModelTable"};
    for (const char* name : names) {
        size_t size = 0;
        if (pexlin_model_find(name, &size) == nullptr) {
            return false;
        }
    }
    return true;
}

const host::RgbImage& Sample() {
    static host::RgbImage photo;
    if (photo.width == 0) {
        host::LoadRgb(PEXLIN_SAMPLE_PHOTO, &photo);
    }
    return photo;
}

// One face: the photograph whole, as high as the frame, centred on a grey ground. Five faces: the
// head (a square round the face, 4/15 of the frame's height) in each quadrant and in the middle.
void Scene(int w, int h, int faces, host::YuvImage* frame) {
    const host::RgbImage& p = Sample();
    frame->Allocate(w, h);
    std::fill(frame->y.begin(), frame->y.end(), 96);
    std::fill(frame->u.begin(), frame->u.end(), 128);
    std::fill(frame->v.begin(), frame->v.end(), 128);
    host::YuvImage tile;
    if (faces == 1) {
        tile.Allocate((h * p.width / p.height) & ~1, h);
        host::RenderWindow(p.pixels.data(), p.width, p.height,
                           {0.0, 0.0, static_cast<double>(p.width), static_cast<double>(p.height)}, &tile);
        host::Paste(tile, ((w - tile.width) / 2) & ~1, 0, frame);
        return;
    }
    const int side = (h * 4 / 15) & ~1;
    tile.Allocate(side, side);
    host::RenderWindow(p.pixels.data(), p.width, p.height, {130.0, 20.0, 200.0, 200.0}, &tile);
    const int centres[5][2] = {{w / 2, h / 2}, {w / 6, h / 4}, {5 * w / 6, h / 4}, {w / 6, 3 * h / 4},
                               {5 * w / 6, 3 * h / 4}};
    for (int k = 0; k < faces && k < 5; ++k) {
        host::Paste(tile, (centres[k][0] - side / 2) & ~1, (centres[k][1] - side / 2) & ~1, frame);
    }
}

struct Tracker {
    host::YuvImage image;
    __tag_VSVL_OFFSCREEN frame = {};
    VFT_FACERES result = {};
    VFT_ENGINE engine = nullptr;

    Tracker(int32_t w, int32_t h, int32_t faces) {
        Scene(w, h, faces, &image);
        frame = host::I420Record(image);
        // As the preview driver sets it up: all orientations, scale 16, five faces, largest first.
        if (VFT_InitialFaceEngine(nullptr, &frame, &result, &engine, 7, 16, 5) != VFT_OK) {
            engine = nullptr;
            return;
        }
        VFT_SetFaceOutPriority(engine, 2);
        // Past the new-face phase, so that the faces are tracked and the schedule is the steady one.
        for (int32_t i = 0; i < 12; ++i) {
            Run();
        }
    }
    ~Tracker() { VFT_UninitialFaceEngine(nullptr, &engine, &result.rects); }
    int32_t Run() { return VFT_FaceFeatureDetect(nullptr, engine, &frame, &result, 0, nullptr, 0, nullptr, 0); }
};

// range(0): width, range(1): height, range(2): faces in the scene, range(3): 1 full search, 0 tracking.
void BM_TrackFrame(benchmark::State& state) {
    if (!TablesPresent() || Sample().width == 0) {
        state.SkipWithError("built-in tables or sample photograph missing");
        return;
    }
    const int32_t faces = static_cast<int32_t>(state.range(2));
    Tracker s(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), faces);
    if (s.engine == nullptr) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    TrackContext* c = Parts(s.engine)->context;
    const TrackState* tracks = Parts(s.engine)->state;
    if (tracks->count != faces) {
        state.SkipWithError(("the scene gives " + std::to_string(tracks->count) + " tracked faces").c_str());
        return;
    }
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
