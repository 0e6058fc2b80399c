// Skin softening of a preview frame (mask already built) at levels 30, 60 and 100, one and five
// faces, 1280x720 and 1920x1080, on one worker and on four. Each time is also reported as a
// multiple of one copy of the same frame measured in the same run ("x_copy").
#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "skin_frame.h"
#include "skin_soften.h"
#include "vql.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<__tag_rect> Faces(int32_t w, int32_t h, int32_t n) {
    std::vector<__tag_rect> rects;
    if (n == 1) {
        // At 1280 x 720 this is 480..800 by 180..540, a face of 320 x 360 in the middle of the
        // frame.
        rects.push_back({w * 3 / 8, h / 4, w * 5 / 8, h * 3 / 4});
        return rects;
    }
    const int32_t fw = w / 6, fh = h / 3;
    for (int32_t i = 0; i < n; ++i) {
        // At w = 1280 the boxes start at 32, 288, 544, 800 and 1056 and are 213 wide, which leaves
        // 43 pixels between them; the last ends at 1269, inside the frame.
        const int32_t x = w / 40 + i * (w / 5);
        rects.push_back({x, h / 3, x + fw, h / 3 + fh});
    }
    return rects;
}

// Takes the fastest of 20 copies, so that interruptions and the first, colder copies do not count.
double CopySeconds(const std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

void BM_SkinSoften(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const int32_t faceCount = static_cast<int32_t>(state.range(2)), level = static_cast<int32_t>(state.range(3));
    const int32_t workers = static_cast<int32_t>(state.range(4));
    std::vector<__tag_rect> rects = Faces(w, h, faceCount);
    skin_test::Frame original(w, h);
    original.Paint(rects, 10, 5);
    // The frame is softened in place, while original stays untouched as the source for restoring
    // and comparing.
    skin_test::Frame frame = original;
    // One context per face, as the preview uses them.
    std::vector<VQL_CONTEXT*> contexts(faceCount, nullptr);
    for (int32_t i = 0; i < faceCount; ++i) {
        if (VQL_Init(nullptr, VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO, &contexts[i]) != 0) {
            state.SkipWithError("VQL_Init failed");
            return;
        }
        pexlin_skin::QL31SetSoftenWorkers(contexts[i], workers);
        VQL_SetSoftenLevel(contexts[i], level);
    }
    VQL_IMAGE image = frame.Image();
    double total = 0;
    int64_t runs = 0;
    bool first = true;
    for (auto _ : state) {
        // Without this each iteration would soften the result of the one before. Copying into the
        // existing buffer also keeps its address, so the descriptor taken once above stays valid.
        memcpy(frame.pixels.data(), original.pixels.data(), original.pixels.size());
        int32_t res = 0;
        // Every face's mask is built before any face is softened, so all masks come from the
        // unsoftened frame. This part is outside the clock.
        for (int32_t i = 0; i < faceCount && res == 0; ++i) {
            VQL_FACEINFO faces = {&rects[i], nullptr, nullptr, 1, 0};
            res = VQL_ResetFacesInImage(contexts[i], &image, &faces);
            if (res == 0) res = VQL_SkinMaskDetect(contexts[i], nullptr, nullptr, nullptr);
        }
        if (res != 0) {
            state.SkipWithError(("skin mask failed: " + std::to_string(res)).c_str());
            break;
        }
        const auto t0 = Clock::now();
        // The faces are softened one after the other in the same image, so a later face works on
        // what the earlier ones wrote. The first answer other than 0 ends the row.
        for (int32_t i = 0; i < faceCount && res == 0; ++i) res = VQL_SkinSoften(contexts[i], &image, &image, 0);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (res != 0) {
            state.SkipWithError(("VQL_SkinSoften failed: " + std::to_string(res)).c_str());
            break;
        }
        // A run that answers 0 but softens nothing is no measurement either.
        if (first && memcmp(frame.pixels.data(), original.pixels.data(), original.pixels.size()) == 0) {
            state.SkipWithError("VQL_SkinSoften changed nothing");
            break;
        }
        // Later iterations start from the same restored pixels and skip the comparison.
        first = false;
        state.SetIterationTime(s);
        total += s;
        ++runs;
    }
    std::vector<uint8_t> scratch(original.pixels.size());
    const double copy = CopySeconds(original.pixels, scratch);
    // Mean softening time over copy time: 3 ms against 0.5 ms gives 6. It stays 0 when no
    // iteration was completed.
    state.counters["x_copy"] = runs > 0 && copy > 0 ? total / static_cast<double>(runs) / copy : 0;
    for (VQL_CONTEXT* c : contexts) VQL_UnInit(c);
}

// Registers 2 sizes x 2 face counts x 3 levels x 2 worker counts = 24 runs. The order of the five
// values must match the state.range indices read in BM_SkinSoften.
void Args(benchmark::internal::Benchmark* b) {
    for (const auto& size : {std::pair<int, int>{1280, 720}, {1920, 1080}}) {
        for (int faces : {1, 5}) {
            for (int level : {30, 60, 100}) {
                for (int workers : {1, 4}) b->Args({size.first, size.second, faces, level, workers});
            }
        }
    }
}
BENCHMARK(BM_SkinSoften)->Apply(Args)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
