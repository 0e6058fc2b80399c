// Still-image face detection: milliseconds per image at 640 x 480, 1280 x 720 and 1920 x 1080 (planar
// 4:2:0), with the plug-in's settings (orientation mode 8, size 30, five faces, largest first) and
// hand-built cascades over images with three planted faces.
#include <benchmark/benchmark.h>

#include "fd_fixture.h"

using namespace fd_fixture;

namespace {

void StillImage(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = static_cast<int32_t>(state.range(1));
    const Tables tables(true);
    VFD_ENGINE engine = nullptr;
    if (FDInitialFaceEngineFromTables(nullptr, &engine, 8, 30, 5, tables.view) != 0) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    VFD_SetFaceOutPriority(engine, 2);
    Frame frame(w, h);
    frame.Plant(w / 10, h / 5, h / 3, 1);
    frame.Plant(w / 2, h / 4, h / 4, 1);
    frame.Plant(3 * w / 4, h / 2, h / 6, 1);
    Result result(5);
    int32_t faces = 0;
    for (auto _ : state) {
        VFD_StillImageFaceDetection(nullptr, engine, &frame.desc, &result.res, nullptr, 0);
        faces = result.res.count;
        benchmark::DoNotOptimize(result.rects.data());
    }
    state.counters["faces"] = faces;
    VFD_UninitialFaceEngine(nullptr, engine);
}

BENCHMARK(StillImage)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
