// Sparse cascade over every window of a 160 x 120 level image, in the four rotations.
#include <benchmark/benchmark.h>

#include <math.h>

#include <random>
#include <vector>

#include "fpvf_integral.h"
#include "fpvf_sparse_cascade.h"
#include "sparse_tables.h"

using namespace pexlin_detect;

namespace {

constexpr int32_t kW = 160;
constexpr int32_t kH = 120;

// Holds one ready-to-scan cascade with the images it works on. Each image header points into one
// of the byte vectors, so those vectors must keep their buffers once the constructor has run. The
// wide flag picks the set of 32shift calls and the integral layout, and the two must stay matched
// throughout.
struct Scene {
    bool wide;
    std::vector<uint8_t> levelBytes, integralBytes, squaredBytes, localBytes, localIntBytes, firstBytes;
    VfImage levels[4], locals[4], integral, squared, localIntegral, first;
    std::vector<uint8_t> table;
    LUTHidSparseCascade* cascade = nullptr;
    std::vector<SparsePoint> points;

    explicit Scene(bool wide_) : wide(wide_) {
        const int32_t step = fpvf_vfImageWidthStep(kW, 8, 1);
        levelBytes.assign(static_cast<size_t>(4) * step * kH, 0);
        // 7216 bytes make four slots of 1804, and 1804 is 41 rows of 44 bytes, room for a 41 x 41
        // image with padded rows.
        localBytes.assign(7216, 0);
        for (int32_t l = 0; l < 4; ++l) {
            fpvf_vfInitImageHeader(&levels[l], kW, kH, 8, 1, levelBytes.data() + static_cast<size_t>(l) * step * kH);
            fpvf_vfInitImageHeader(&locals[l], 41, 41, 8, 1, localBytes.data() + 1804 * l);
        }
        const int32_t cols = wide ? kVfDetIntegralCols : kVfTrkIntegralCols;
        Make(&integral, &integralBytes, cols, kH + 3, kVfDepth16S);
        Make(&squared, &squaredBytes, wide ? cols : kW + 1, wide ? kH + 3 : kH + 1, kVfDepth32S);
        Make(&localIntegral, &localIntBytes, 42, 44, kVfDepth16S);
        Make(&first, &firstBytes, 51, 51, kVfDepth32S);
        // Smooth shading with texture and noise, roughly like a reduced camera frame.
        std::mt19937 rng(1);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                // The terms stay within 120 ± 60 ± 20 ± 10, so values run from 30 to 210 and the
                // clamp is only a guard if the amplitudes are changed. The fixed seed gives the
                // same noise on each run.
                const double v = 120 + 60 * sin(x * 0.07) * cos(y * 0.05) + 20 * sin(x * 0.9 + y * 0.4) +
                                 static_cast<double>(rng() % 21) - 10;
                levels[0].data[y * step + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
        // Only level 0 has pixels at this point. Its integral has to be filled before the loop
        // below, which computes levels 1 to 3 from that integral.
        if (wide) {
            fpvf_vfSparseIntegral_32shift(&levels[0], &integral, &squared, kW, kH, nullptr, nullptr);
        } else {
            fpvf_vfSparseIntegral_FT(&levels[0], &integral, &squared, kW, kH, nullptr, nullptr);
        }
        for (int32_t l = 1; l < 4; ++l) {
            fpvf_ComputeimgpyramidbasedonIntegral(&levels[l], &integral, kW, kH, l, 0, 0);
        }
        table = sparse_tables::MakeFixtureBytes(sparse_tables::Builtin::kFrontal, 1);
        cascade = fpvf_LoadLUTHidSparseCascade(nullptr, nullptr, table.data(), static_cast<uint32_t>(table.size()),
                                               wide ? 5 : 3);
        VfImage* lv[4] = {&levels[0], &levels[1], &levels[2], &levels[3]};
        VfImage* lc[4] = {&locals[0], &locals[1], &locals[2], &locals[3]};
        if (wide) {
            // The stage count is lowered only after the initialiser has seen the count as loaded,
            // by two here and by three in the other layout, so the timed scan runs a shortened
            // cascade.
            vfInitialSparseCascade_32shift(cascade, &first, &squared, &integral, lv);
            cascade->stageCount -= 2;
        } else {
            fpvf_InitialSparseCascade(cascade, &localIntegral, &squared, &integral, lv, lc);
            cascade->stageCount -= 3;
        }
        vfSetImagesForSparseClassifierCascade(cascade, 1.0);
        // Window positions for a 20 x 20 window at every pixel: 101 rows of 141 positions, 14241
        // in all. A point is stored as a single offset with a row stride of 512 or 256, so x = 3,
        // y = 2 becomes 1027 when wide and 515 otherwise. The stride has to agree with the
        // integral images made above.
        for (int32_t y = 0; y + 20 <= kH; ++y) {
            for (int32_t x = 0; x + 20 <= kW; ++x) {
                points.push_back({wide ? y * 512 + x : y * 256 + x, 0});
            }
        }
        if (wide) {
            fpvf_ComputeSparseInvVar_32shift(cascade, cascade->scaleCount - 1, points.data(), static_cast<int32_t>(points.size()));
        } else {
            fpvf_ComputeSparseInvVar(cascade, cascade->scaleCount - 1, points.data(), static_cast<int32_t>(points.size()));
        }
    }
    // The destructor body runs before the members are destroyed, so the table bytes and images
    // still exist while the cascade is released.
    ~Scene() { fpvf_ReleaseLUTHidSparseCascade(nullptr, &cascade); }
    static void Make(VfImage* im, std::vector<uint8_t>* bytes, int32_t w, int32_t h, uint32_t depth) {
        // The header is set up without data first because its widthStep, which may include
        // padding, decides how many bytes to allocate.
        fpvf_vfInitImageHeader(im, w, h, depth, 1, nullptr);
        bytes->assign(static_cast<size_t>(im->widthStep) * h, 0);
        im->data = bytes->data();
    }
};

void RunScene(benchmark::State& state, bool wide) {
    // Set-up, including the inverse variance pass over the points, happens here and stays outside
    // the timed loop.
    Scene scene(wide);
    int64_t passed = 0;
    for (auto _ : state) {
        for (int32_t rot = 1; rot <= 4; ++rot) {
            for (const SparsePoint& p : scene.points) {
                int32_t conf = 0;
                const int32_t r = wide ? runSparseClassifier_32shift(scene.cascade, &p, rot, &conf, 0)
                                       : fpvf_runSparseClassifier(scene.cascade, &p, rot, &conf, 0);
                // Adds up over every iteration and rotation, hence the division by the iteration
                // count at the end.
                passed += r > 0;
                benchmark::DoNotOptimize(conf);
            }
        }
    }
    // Four rotations of 14241 positions give 56964 classifier calls per iteration.
    const double windows = static_cast<double>(scene.points.size()) * 4;
    state.counters["windows_per_s"] = benchmark::Counter(windows * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
    // Windows that pass every stage per image (the fixture tables are not trained: most windows run deep).
    state.counters["passed"] = static_cast<double>(passed) / static_cast<double>(state.iterations());
}

void BM_SparseCascadeTracking160x120(benchmark::State& state) { RunScene(state, false); }
void BM_SparseCascadeDetection160x120(benchmark::State& state) { RunScene(state, true); }

BENCHMARK(BM_SparseCascadeTracking160x120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseCascadeDetection160x120)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
