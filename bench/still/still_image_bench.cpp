// PX_ProcessImage on the sample photograph as two-plane 4:2:0 (V first), as a camera application
// calls it: the face found once with PX_GetFacesRect, then per iteration one call with one effect
// at level 60 (or every effect, or none: the face reset and the conversions alone). The integrator
// keeps a face's points while its box stays the same; the "new face" runs move the box by a pixel
// every call, so each call finds the points and the outline again, as for a new photograph. Frames of
// 512 x 512 (the photograph) and 1280 x 960 (the photograph scaled to the frame's height on a grey
// ground). Milliseconds per call.
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pexlin_types.h"
#include "plugin_session.h"
#include "px_engine.h"
#include "rgb_file.h"
#include "yuv_image.h"

namespace {

void* Library()
{
    static void* lib = dlopen(PEXLIN_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return lib;
}

// The frame as two planes, its input descriptor, an output of the same geometry and its face.
struct Still {
    std::vector<uint8_t> y, vu, outY, outVU;
    __tag_VSVL_OFFSCREEN in = {}, out = {};
    __tag_rect face = {};
    int32_t orientation = 1;
    bool ok = false;
};

// The photograph scaled (nearest) to the frame's height, centred on a grey ground.
host::RgbImage Frame(const host::RgbImage& p, int w, int h)
{
    host::RgbImage f;
    f.width = w;
    f.height = h;
    f.pixels.assign(static_cast<size_t>(w) * h * 3, 110);
    const int side = std::min(w, h);
    const int ox = (w - side) / 2, oy = (h - side) / 2;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int sx = x * p.width / side, sy = y * p.height / side;
            memcpy(&f.pixels[(static_cast<size_t>(y + oy) * w + x + ox) * 3],
                   &p.pixels[(static_cast<size_t>(sy) * p.width + sx) * 3], 3);
        }
    }
    return f;
}

Still& StillOf(int w, int h)
{
    static Still small, large;
    Still& s = w == 512 ? small : large;
    if (s.ok || Library() == nullptr) {
        return s;
    }
    host::RgbImage photo;
    if (!host::LoadRgb(PEXLIN_SAMPLE_PHOTO, &photo)) {
        return s;
    }
    const host::RgbImage f = Frame(photo, w, h);
    host::YuvImage im;
    host::RgbToI420(f.pixels.data(), w, h, &im);
    s.y = im.y;
    s.vu.resize(static_cast<size_t>(w) * (h / 2));
    for (size_t i = 0; i < im.u.size(); ++i) {
        s.vu[2 * i] = im.v[i];
        s.vu[2 * i + 1] = im.u[i];
    }
    s.outY.resize(s.y.size());
    s.outVU.resize(s.vu.size());
    s.in.format = PX_FMT_NV21;
    s.in.width = w;
    s.in.height = h;
    s.in.pitch[0] = s.in.pitch[1] = w;
    s.in.plane[0] = s.y.data();
    s.in.plane[1] = s.vu.data();
    s.out = s.in;
    s.out.plane[0] = s.outY.data();
    s.out.plane[1] = s.outVU.data();
    const auto faces = host::Resolve<decltype(&PX_GetFacesRect)>(Library(), "PX_GetFacesRect");
    __tag_rect rects[5] = {};
    int32_t codes[5] = {};
    int32_t count = 0;
    if (faces == nullptr || faces(&s.in, rects, codes, &count) != 0 || count <= 0) {
        return s;
    }
    s.face = rects[0];
    s.orientation = codes[0];
    s.ok = true;
    return s;
}

enum Effect { kNone, kSlender, kSoften, kEye, kBright, kTeeth, kBlush, kIris, kDeblemish, kAll };

BEAUTY_PARAM Settings(int effect)
{
    BEAUTY_PARAM p = {};
    p.blushColor = 0x826EE6;  // rose, B << 16 | G << 8 | R
    p.irisColor = 0x3C648B;   // hazel
    const bool all = effect == kAll;
    p.slenderFaceLevel = all || effect == kSlender ? 60 : 0;
    p.skinSoftenLevel = all || effect == kSoften ? 60 : 0;
    p.eyeEnlargementLevel = all || effect == kEye ? 60 : 0;
    p.skinBrightLevel = all || effect == kBright ? 60 : 0;
    p.teethWhiteLevel = all || effect == kTeeth ? 60 : 0;
    p.blushLevel = all || effect == kBlush ? 60 : 0;
    p.irisLevel = all || effect == kIris ? 60 : 0;
    p.deblemish = all || effect == kDeblemish ? 1 : 0;
    return p;
}

void BM_StillImage(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int effect = static_cast<int>(state.range(2));
    const bool newFace = state.range(3) != 0;
    Still& s = StillOf(w, h);
    const auto init = host::Resolve<decltype(&PX_Init)>(Library(), "PX_Init");
    const auto uninit = host::Resolve<decltype(&PX_Uninit)>(Library(), "PX_Uninit");
    const auto process = host::Resolve<decltype(&PX_ProcessImage)>(Library(), "PX_ProcessImage");
    if (!s.ok || init == nullptr || uninit == nullptr || process == nullptr) {
        state.SkipWithError("no library, photograph or face");
        return;
    }
    if (init(w, h, nullptr, nullptr) != 0) {
        state.SkipWithError("PX_Init failed");
        return;
    }
    const BEAUTY_PARAM settings = Settings(effect);
    int32_t shift = 0;
    for (auto _ : state) {
        __tag_rect face = s.face;
        if (newFace) {
            shift ^= 1;
            face.left += shift;
            face.right += shift;
        }
        const int32_t res = process(&s.in, &face, &s.orientation, &settings, &s.out);
        if (res != 0) {
            state.SkipWithError(("PX_ProcessImage answered " + std::to_string(res)).c_str());
            break;
        }
        benchmark::DoNotOptimize(s.outY.data());
    }
    uninit();
    static const char* const kNames[] = {"reset only", "slender 60", "soften 60", "eye 60", "bright 60",
                                         "teeth 60", "blush 60", "iris 60", "deblemish", "whole chain"};
    state.SetLabel(std::string(kNames[effect]) + (newFace ? ", new face " : ", same face ") +
                   std::to_string(s.face.right - s.face.left) + " px");
}

void Args(benchmark::internal::Benchmark* b)
{
    for (const auto& size : {std::pair<int, int>{512, 512}, std::pair<int, int>{1280, 960}}) {
        for (int effect = kNone; effect <= kAll; ++effect) {
            b->Args({size.first, size.second, effect, 1});
        }
        b->Args({size.first, size.second, kNone, 0});
        b->Args({size.first, size.second, kAll, 0});
    }
}

BENCHMARK(BM_StillImage)->Apply(Args)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
