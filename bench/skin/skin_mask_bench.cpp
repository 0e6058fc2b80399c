// Skin mask of a preview frame (face-region extraction in video mode) with one and five faces.
#include <benchmark/benchmark.h>

#include <vector>

#include "skin_frame.h"
#include "vql.h"

namespace {

std::vector<__tag_rect> Faces(int32_t w, int32_t h, int32_t n) {
    std::vector<__tag_rect> rects;
    const int32_t fw = w / 6, fh = h / 4;
    for (int32_t i = 0; i < n; ++i) {
        // A single face gets 2w/5 added, through the double minus, and so stands where the third
        // of five would: at w = 1280, x = 106 + 512 = 618.
        const int32_t x = w / 12 + (i % 5) * (w / 5) - (n == 1 ? -2 * w / 5 : 0), y = h / 3;
        rects.push_back({x, y, x + fw, y + fh});
    }
    return rects;
}

void BM_SkinMaskDetect(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const int32_t n = static_cast<int32_t>(state.range(2));
    skin_test::Frame frame(w, h);
    std::vector<__tag_rect> rects = Faces(w, h, n);
    frame.Paint(rects, 6, 11);
    std::vector<std::vector<int32_t>> points;
    std::vector<VQL_POINTSET> sets;
    for (const __tag_rect& r : rects) points.push_back(skin_test::FourPoints(r));
    // Each set only points into its vector in points, so points must stay alive and unchanged for
    // as long as faces is used.
    for (auto& p : points) sets.push_back({p.data(), 4});
    VQL_CONTEXT* ctx = nullptr;
    if (VQL_Init(nullptr, VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO, &ctx) != 0) {
        state.SkipWithError("VQL_Init failed");
        return;
    }
    VQL_IMAGE image = frame.Image();
    VQL_FACEINFO faces = {rects.data(), nullptr, sets.data(), n, 0};
    for (auto _ : state) {
        // The reset is inside the timed loop, so the figure covers handing over the frame and its
        // faces as well as building the mask. The context is made once, outside it.
        VQL_ResetFacesInImage(ctx, &image, &faces);
        VQL_IMAGE mask;
        benchmark::DoNotOptimize(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &mask));
    }
    VQL_UnInit(ctx);
}
BENCHMARK(BM_SkinMaskDetect)
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 5})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 5})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
