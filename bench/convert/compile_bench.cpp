// The per-pixel and fixed-scale compilers on camera frame sizes: compiling a routine, and converting a whole frame
// with the portable form (the native build's converter). Times are milliseconds per call or frame.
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

} // namespace

BENCHMARK(Compile)->ArgsProduct({{0, 1, 2}, {1280}, {720}})->ArgsProduct({{0, 1, 2}, {1920}, {1080}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CompileFixed)->ArgsProduct({{0, 2}, {1280}, {720}})->ArgsProduct({{0, 2}, {1920}, {1080}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertFrame)->ArgsProduct({{0, 1, 2}, {1280}, {720}})->ArgsProduct({{0, 1, 2}, {1920}, {1080}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
