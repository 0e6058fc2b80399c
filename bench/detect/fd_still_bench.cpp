// Still-image face detection: milliseconds per image at 640 x 480, 1280 x 720 and 1920 x 1080 (planar
// 4:2:0), with the plug-in's settings (orientation mode 8, size 30, five faces, largest first) and
// hand-built cascades over images with three planted faces.
#include <benchmark/benchmark.h>

#include "fd_fixture.h"

#ifdef PEXLIN_BENCH_PHOTO
#include <algorithm>
#include <limits>

#include "fd_engine.h"
#include "grey_image.h"
#include "pexlin_models.h"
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
// Times the plug-in's still-image detection on the frame: the built-in tables, or the given ones.
void TimeDetection(benchmark::State& state, Frame& frame, const FDTables* tables) {
    VFD_ENGINE engine = nullptr;
    const int32_t init = tables != nullptr ? FDInitialFaceEngineFromTables(nullptr, &engine, 8, 30, 5, *tables)
                                           : VFD_InitialFaceEngine(nullptr, &engine, 8, 30, 5);
    if (init != 0) {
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

// The sample photograph resampled to w x h, grey with neutral chroma; false when it cannot be read.
bool GreyFrame(int32_t w, int32_t h, Frame* frame) {
    grey_image::Image photo;
    if (!grey_image::Load(PEXLIN_BENCH_PHOTO, &photo)) {
        return false;
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const float v = grey_image::Sample(photo, (x + 0.5f) * photo.width / w, (y + 0.5f) * photo.height / h);
            frame->y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5f);
        }
    }
    // Neutral chroma, as of a grey photograph.
    std::fill(frame->u.begin(), frame->u.end(), 128);
    std::fill(frame->v.begin(), frame->v.end(), 128);
    return true;
}

// Top row of the sample's face box (rows 71 to 170 of the 512 x 512 picture) less a quarter of the
// box for the forehead: a crop starts no lower, so that the frame holds the whole face.
constexpr double kSampleFaceCropTop = 46;

// The sample in colour, cropped to the frame's aspect as a camera frame: the middle of the picture,
// moved up where that would cut the face (a 16:9 crop of the middle starts below its eyes).
bool ColourFrame(int32_t w, int32_t h, Frame* frame) {
    host::RgbImage photo;
    if (!host::LoadRgb(PEXLIN_BENCH_PHOTO, &photo)) {
        return false;
    }
    const double scale = std::min(static_cast<double>(photo.width) / w, static_cast<double>(photo.height) / h);
    const double x0 = (photo.width - scale * w) / 2;
    const double y0 = std::min((photo.height - scale * h) / 2, kSampleFaceCropTop);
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
    std::copy(yuv.y.begin(), yuv.y.end(), frame->y.begin());
    std::copy(yuv.u.begin(), yuv.u.end(), frame->u.begin());
    std::copy(yuv.v.begin(), yuv.v.end(), frame->v.begin());
    return true;
}

void StillImageBuiltinPhoto(benchmark::State& state) {
    Frame frame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    if (!GreyFrame(frame.width, frame.height, &frame)) {
        state.SkipWithError("cannot read the sample photograph");
        return;
    }
    TimeDetection(state, frame, nullptr);
}

BENCHMARK(StillImageBuiltinPhoto)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// The skin mask of a colour frame limits the windows tried.
void StillImageBuiltinColourPhoto(benchmark::State& state) {
    Frame frame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    if (!ColourFrame(frame.width, frame.height, &frame)) {
        state.SkipWithError("cannot read the sample photograph");
        return;
    }
    TimeDetection(state, frame, nullptr);
}

BENCHMARK(StillImageBuiltinColourPhoto)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// The built-in tables with the first stage of every sparse table made to reject every window: the
// scan's own cost over the whole ladder of scales, the least any tables of this structure can take
// on a photograph with no face to stop the ladder (or faces too small to). Range 2 picks the frame:
// 0 grey, 1 colour.
void StillImageFirstStageFloor(benchmark::State& state) {
    Frame frame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    if (!(state.range(2) != 0 ? ColourFrame(frame.width, frame.height, &frame)
                              : GreyFrame(frame.width, frame.height, &frame))) {
        state.SkipWithError("cannot read the sample photograph");
        return;
    }
    std::vector<uint8_t> bytes[kFDTableCount];
    FDTables tables{};
    for (int32_t i = 0; i < kFDTableCount; ++i) {
        size_t size = 0;
        const uint8_t* data = pexlin_model_find(kFDTableNames[i], &size);
        if (data == nullptr) {
            state.SkipWithError("the built-in tables are not all in this build");
            return;
        }
        bytes[i].assign(data, data + size);
    }
    // Sparse tables 5 to 9: base, base, mirror, base, mirror.
    for (int32_t i : {5, 6, 8}) {
        st::Table table;
        if (st::ReadTable(bytes[i].data(), bytes[i].size(), st::Kind::kBase, &table) != st::Status::kOk) {
            state.SkipWithError("a built-in sparse table does not read back");
            return;
        }
        table.stages[0].threshold = std::numeric_limits<int32_t>::max() / 2;
        bytes[i] = st::WriteTable(table, st::Kind::kBase);
    }
    for (int32_t i : {7, 9}) {
        if (st::DeriveMirror(bytes[i - 1].data(), bytes[i - 1].size(), &bytes[i]) != st::Status::kOk) {
            state.SkipWithError("a mirror cannot be derived");
            return;
        }
    }
    for (int32_t i = 0; i < kFDTableCount; ++i) {
        tables.bytes[i] = bytes[i].data();
        tables.sizes[i] = static_cast<uint32_t>(bytes[i].size());
    }
    TimeDetection(state, frame, &tables);
    if (state.counters["faces"] != 0) {
        state.SkipWithError("a face was found with every window rejected");
    }
}

BENCHMARK(StillImageFirstStageFloor)
    ->Args({640, 480, 0})
    ->Args({1280, 720, 0})
    ->Args({640, 480, 1})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
