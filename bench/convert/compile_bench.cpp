// The per-pixel, fixed-scale and 2 x 2 compilers on camera frame sizes: compiling a routine, and converting a
// whole frame with the portable form (the native build's converter); and whole frames through the converter
// with the fixed routines and the 4 x 4 stretch compiler. Times are milliseconds per call or frame.
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>

#include "convert_fixture.h"

using namespace convert_test;

namespace {

MPPParam Nearest(int32_t resample) {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = resample;
    p.kind = 1;
    return p;
}

struct Pair {
    uint32_t dst, src;
    int32_t resample;
};

const Pair kPairs[] = {
    {0x50000010, 0x70000002, 1}, // two-plane 4:2:0 to packed 4:2:2, as the still-image path converts
    {0x15000454, 0x50000811, 1}, // I420 to RGB565
    {0x50000811, 0x50000811, 2}, // I420 bilinear to I420
};

void Compile(benchmark::State& state) {
    const Pair& pair = kPairs[state.range(0)];
    const int32_t w = static_cast<int32_t>(state.range(1)), h = static_cast<int32_t>(state.range(2));
    for (auto _ : state) {
        ParaPtr p = MakePara({pair.dst, w, h, pair.src, w * 3 / 4, h * 3 / 4, Nearest(pair.resample)});
        benchmark::DoNotOptimize(Compile_AnyToAny(p.get()));
    }
}

// The fixed-scale compiler at 1:1: the still-image path's core (kind 2) and I420 words (kind 3).
void CompileFixed(benchmark::State& state) {
    const Pair& pair = kPairs[state.range(0)];
    const int32_t w = static_cast<int32_t>(state.range(1)), h = static_cast<int32_t>(state.range(2));
    MPPParam param = Nearest(1);
    param.kind = state.range(0) == 0 ? 2 : 3;
    for (auto _ : state) {
        ParaPtr p = MakePara({pair.dst, w, h, pair.src, w, h, param});
        p->kind = param.kind;
        benchmark::DoNotOptimize(Compile_AnyToAnyFix(p.get()));
    }
}

void ConvertFrame(benchmark::State& state) {
    const Pair& pair = kPairs[state.range(0)];
    const int32_t w = static_cast<int32_t>(state.range(1)), h = static_cast<int32_t>(state.range(2));
    std::mt19937 rng(1);
    ParaPtr p = MakePara({pair.dst, w, h, pair.src, w, h, Nearest(pair.resample)});
    Compile_AnyToAny(p.get());
    Image src(pair.src, w, h, rng);
    Image dst(pair.dst, w, h, rng);
    const Band band(*p, dst, {0, 0, w, h});
    for (auto _ : state) {
        ReferenceAnyToAny(p.get(), 1, &band.scan, band.dstPitch, src.boundPitch, band.dstStart, src.bound);
        benchmark::ClobberMemory();
    }
}


// Conversions through MPPCreate and MPProcess: (destination, source, kind, resample, dither), from a
// 1280 x 720 or 1920 x 1080 source into the other size (1:1 pairs keep the size).
struct Scaled {
    uint32_t dst, src;
    int32_t kind, resample, dither;
    bool sameSize;
};

const Scaled kScaled[] = {
    {0x50000811, 0x50000811, 3, 1, 0, false}, // I420 scaled, 4 x 4 stretch compiler
    {0x50000811, 0x50000811, 4, 2, 0, false}, // I420 bilinear, fixed routine
    {0x70000003, 0x50000811, 3, 1, 0, false}, // I420 into NV12 scaled, fixed routine
    {0x15000454, 0x16000777, 3, 1, 1, true},  // RGB888 into RGB565 with dither, fixed routine
    {0x15000454, 0x70000008, 3, 1, 0, true},  // YYUV into RGB565, fixed routine
};

void ConverterFrame(benchmark::State& state) {
    const Scaled& c = kScaled[state.range(0)];
    const int32_t sw = static_cast<int32_t>(state.range(1)), sh = static_cast<int32_t>(state.range(2));
    const int32_t dw = c.sameSize ? sw : (sw == 1280 ? 1920 : 1280);
    const int32_t dh = c.sameSize ? sh : (sh == 720 ? 1080 : 720);
    std::mt19937 rng(1);
    Image src(c.src, sw, sh, rng);
    Image dst(c.dst, dw, dh, rng);
    MPPImageFormat df = {c.dst, dw, dh, nullptr};
    MPPImageFormat sf = {c.src, sw, sh, nullptr};
    MPPParam p = Nearest(c.resample);
    p.kind = c.kind;
    p.dither = c.dither;
    MPPHandle* h = nullptr;
    if (MPPCreate(&df, &sf, &p, &h) != 0) {
        state.SkipWithError("MPPCreate failed");
        return;
    }
    for (auto _ : state) {
        MPProcess(h, dst.plane, nullptr, dst.pitch, src.plane, src.pitch);
        benchmark::ClobberMemory();
    }
    MPPDestroy(h);
}

// The 2 x 2 compilers: I420 into RGB565 at 1:1, and scaled from a 3/4-size source.
void ConvertFrame2x2(benchmark::State& state) {
    const bool scaled = state.range(0) != 0;
    const int32_t w = static_cast<int32_t>(state.range(1)), h = static_cast<int32_t>(state.range(2));
    const int32_t sw = scaled ? w * 3 / 4 : w, sh = scaled ? h * 3 / 4 : h;
    std::mt19937 rng(1);
    MPPParam param = Nearest(1);
    param.kind = 3;
    ParaPtr p = MakePara({0x15000454, w, h, 0x50000811, sw, sh, param});
    const int32_t rc = scaled ? Compile_AnyToRGB_2x2Stretch(p.get()) : Compile_AnyToAny_2x2(p.get());
    if (rc != 0) {
        state.SkipWithError("not compiled");
        return;
    }
    Image src(0x50000811, sw, sh, rng);
    Image dst(0x15000454, w, h, rng);
    const Band band(*p, dst, {0, 0, w, h});
    const int32_t form = scaled ? kBlockFormStretch : kBlockForm2x2;
    for (auto _ : state) {
        Reference2x2(p.get(), form, &band.scan, band.dstPitch, src.boundPitch, band.dstStart, src.bound);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(ConvertFrame2x2)->ArgsProduct({{0, 1}, {1280}, {720}})->ArgsProduct({{0, 1}, {1920}, {1080}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Compile)->ArgsProduct({{0, 1, 2}, {1280}, {720}})->ArgsProduct({{0, 1, 2}, {1920}, {1080}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CompileFixed)->ArgsProduct({{0, 2}, {1280}, {720}})->ArgsProduct({{0, 2}, {1920}, {1080}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertFrame)->ArgsProduct({{0, 1, 2}, {1280}, {720}})->ArgsProduct({{0, 1, 2}, {1920}, {1080}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(ConverterFrame)->ArgsProduct({{0, 1, 2, 3, 4}, {1280}, {720}})->ArgsProduct({{0, 1, 2, 3, 4}, {1920}, {1080}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
