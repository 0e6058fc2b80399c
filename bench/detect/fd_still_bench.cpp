// Still-image face detection: milliseconds per image at 640 x 480, 1280 x 720 and 1920 x 1080 (planar
// 4:2:0), with the plug-in's settings (orientation mode 8, size 30, five faces, largest first) and
// hand-built cascades over images with three planted faces.
#include <benchmark/benchmark.h>

#include "fd_fixture.h"

#ifdef PEXLIN_BENCH_PHOTO
#include <algorithm>

#include "grey_image.h"
#include "rgb_file.h"
#include "vfd_api.h"
#include "yuv_image.h"
#endif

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

#ifdef PEXLIN_BENCH_PHOTO
// Times the plug-in's still-image detection (built-in tables) on the frame.
void TimeBuiltinDetection(benchmark::State& state, Frame& frame) {
    VFD_ENGINE engine = nullptr;
    if (VFD_InitialFaceEngine(nullptr, &engine, 8, 30, 5) != 0) {
        state.SkipWithError("the built-in tables are not all in this build");
        return;
    }
    VFD_SetFaceOutPriority(engine, 2);
    __tag_rect rects[5];
    int32_t codes[5] = {};
    VFD_FACERES result = {rects, 0, codes};
    for (auto _ : state) {
        VFD_StillImageFaceDetection(nullptr, engine, &frame.desc, &result, nullptr, 0);
        benchmark::DoNotOptimize(rects);
    }
    state.counters["faces"] = result.count;
    VFD_UninitialFaceEngine(nullptr, engine);
}

// The sample photograph resampled to w x h, grey with neutral chroma.
void StillImageBuiltinPhoto(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = static_cast<int32_t>(state.range(1));
    grey_image::Image photo;
    if (!grey_image::Load(PEXLIN_BENCH_PHOTO, &photo)) {
        state.SkipWithError("cannot read the sample photograph");
        return;
    }
    Frame frame(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const float v = grey_image::Sample(photo, (x + 0.5f) * photo.width / w, (y + 0.5f) * photo.height / h);
            frame.y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5f);
        }
    }
    // Neutral chroma, as of a grey photograph.
    std::fill(frame.u.begin(), frame.u.end(), 128);
    std::fill(frame.v.begin(), frame.v.end(), 128);
    TimeBuiltinDetection(state, frame);
}

BENCHMARK(StillImageBuiltinPhoto)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// The sample in colour, cropped to the frame's aspect as a camera frame: the skin mask then limits
// the windows tried.
void StillImageBuiltinColourPhoto(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = static_cast<int32_t>(state.range(1));
    host::RgbImage photo;
    if (!host::LoadRgb(PEXLIN_BENCH_PHOTO, &photo)) {
        state.SkipWithError("cannot read the sample photograph");
        return;
    }
    // The middle of the picture at the frame's aspect, nearest-pixel resampled, then BT.601 4:2:0.
    const double scale = std::min(static_cast<double>(photo.width) / w, static_cast<double>(photo.height) / h);
    const double x0 = (photo.width - scale * w) / 2, y0 = (photo.height - scale * h) / 2;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t sy = std::min(photo.height - 1, static_cast<int32_t>(y0 + (y + 0.5) * scale));
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = std::min(photo.width - 1, static_cast<int32_t>(x0 + (x + 0.5) * scale));
            std::copy_n(&photo.pixels[(static_cast<size_t>(sy) * photo.width + sx) * 3], 3,
                        &rgb[(static_cast<size_t>(y) * w + x) * 3]);
        }
    }
    host::YuvImage yuv;
    host::RgbToI420(rgb.data(), w, h, &yuv);
    Frame frame(w, h);
    std::copy(yuv.y.begin(), yuv.y.end(), frame.y.begin());
    std::copy(yuv.u.begin(), yuv.u.end(), frame.u.begin());
    std::copy(yuv.v.begin(), yuv.v.end(), frame.v.begin());
    TimeBuiltinDetection(state, frame);
}

BENCHMARK(StillImageBuiltinColourPhoto)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
