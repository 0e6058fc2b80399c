// Slim and eye warps of one face on planar 4:2:0 camera frames, in place, as the integrator runs
// them (a fresh context per warp). Reports milliseconds per frame.
#include <benchmark/benchmark.h>
#include <math.h>

#include <vector>

#include "wdl.h"

namespace {

// A planar 4:2:0 frame with shading and texture, and one face of 95 points scaled to its height.
struct Scene {
    int32_t w, h;
    std::vector<uint8_t> pixels;
    __tag_VSVL_OFFSCREEN image;
    std::vector<int32_t> points;
    __tag_rect rect;
    int32_t orientation = 1;

    Scene(int32_t width, int32_t height) : w(width), h(height), pixels(static_cast<size_t>(width) * height * 3 / 2) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const double v = 128 + 60 * sin(x * 0.03) * cos(y * 0.02) + 25 * sin(x * 0.7 + y * 0.3);
                pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
            }
        }
        for (size_t i = static_cast<size_t>(w) * h; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13);
        uint8_t* u = pixels.data() + static_cast<size_t>(w) * h;
        image = {0x601, w, h, {pixels.data(), u, u + static_cast<size_t>(w) * h / 4, nullptr}, {w, w / 2, w / 2, 0}};
        // A face about 40 % of the frame height in the middle.
        const double s = h * 0.4 / 100.0, cx = w / 2.0, cy = h / 2.0;
        points.assign(190, 0);
        for (int n = 0; n < 95; ++n) {
            points[2 * n] = static_cast<int32_t>(cx + s * ((n % 10) * 8 - 36));
            points[2 * n + 1] = static_cast<int32_t>(cy + s * ((n / 10) * 9 - 40));
        }
        auto set = [&](int n, double x, double y) {
            points[2 * n] = static_cast<int32_t>(cx + s * x);
            points[2 * n + 1] = static_cast<int32_t>(cy + s * y);
        };
        set(39, -32, -18);
        set(45, -10, -17);
        set(51, 10, -17);
        set(57, 32, -18);
        set(67, -9, 5);
        set(70, 9, 5);
        set(75, -18, 25);
        set(81, 18, 25);
        rect = {static_cast<int32_t>(cx - 50 * s), static_cast<int32_t>(cy - 50 * s),
                static_cast<int32_t>(cx + 50 * s), static_cast<int32_t>(cy + 50 * s)};
    }
};

void RunWarp(benchmark::State& state, int32_t mode, int32_t level) {
    Scene scene(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const WDL_FACEINPUT faces = {&scene.rect, &scene.orientation, 1, scene.points.data(), 95};
    for (auto _ : state) {
        WDL_CONTEXT* ctx = nullptr;
        if (WDL_Init(nullptr, mode, &ctx) != 0) {
            state.SkipWithError("WDL_Init failed");
            break;
        }
        WDL_SetIntensity(ctx, level);
        const int32_t res = WDL_Transform(ctx, &scene.image, &faces, &scene.image);
        WDL_UnInit(ctx);
        if (res != 0) {
            state.SkipWithError("WDL_Transform failed");
            break;
        }
        benchmark::DoNotOptimize(scene.pixels.data());
    }
}

// Slender level 100 is intensity 60 in the integrator.
void BM_SlimFace(benchmark::State& state) { RunWarp(state, WDL_MODE_SLIM_FACE, 60); }
void BM_EyeEnlarge(benchmark::State& state) { RunWarp(state, WDL_MODE_EYE_ENLARGE, 100); }

BENCHMARK(BM_SlimFace)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EyeEnlarge)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
