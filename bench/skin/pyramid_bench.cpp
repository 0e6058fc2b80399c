// One pyramid level of a frame's luma: reduce, analysis and synthesis, portable against
// accelerated kernels, on 1280x720 and 1920x1080 planes; and a worker-pool run of four items.
// Each time is also reported as a multiple of one copy of the same plane (a figure that holds
// from machine to machine).
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <chrono>
#include <random>
#include <vector>

#include "ql31_pyramid_kernels.h"
#include "ql31_thread.h"

namespace {

using namespace pexlin_skin;

// The coarse sides round up, so an odd side keeps its last sample: 5 becomes 3. The member order
// matters, because work takes its size from fine, which must be built first.
struct Planes {
    int32_t w, h;
    std::vector<uint8_t> fine, coarse, work;
    Planes(int32_t width, int32_t height) : w(width), h(height), fine(static_cast<size_t>(width) * height),
                                            coarse(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2)),
                                            work(fine.size()) {
        // The fixed seed gives the portable and the accelerated runs the same pixels, with values
        // from 96 to 159.
        std::mt19937 rng(7);
        for (auto& v : fine) v = static_cast<uint8_t>(96 + rng() % 64);
        // The portable kernel fills coarse for every run, so analysis and synthesis start from the
        // same coarse plane whichever variant is timed.
        QL31ReduceBlock_U8_C(fine.data(), w, w, h, 0, (w + 1) / 2, 0, (h + 1) / 2, coarse.data(), (w + 1) / 2);
    }
};

// Nanoseconds of one copy of the plane, measured in the same run.
double CopyNs(const Planes& p) {
    // The vector is zeroed here, so its memory has been touched before the clock starts.
    std::vector<uint8_t> dst(p.fine.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        memcpy(dst.data(), p.fine.data(), p.fine.size());
        benchmark::DoNotOptimize(dst.data());
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 50.0;
}

enum Kernel { kReduce, kAnalysis, kSynthesis };

// Both parameters are compile-time constants, so the choice of kernel costs nothing at run time.
template <Kernel K, bool Accelerated>
void BM_Level(benchmark::State& state) {
    Planes p(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const int32_t cw = (p.w + 1) / 2, ch = (p.h + 1) / 2;
    const double copy = CopyNs(p);
    double total = 0;
    for (auto _ : state) {
        // Analysis and synthesis are handed work to change in place. Refilling it keeps one pass
        // from starting on what the last one left, and happens before the clock starts. Reduce
        // reads fine and needs no refill.
        if (K != kReduce) memcpy(p.work.data(), p.fine.data(), p.fine.size());
        const auto t0 = std::chrono::steady_clock::now();
        switch (K) {
        // The range passed here is the whole coarse plane, 0..cw by 0..ch; the two kernels below
        // get theirs in fine pixels, 0..w by 0..h.
        case kReduce:
            (Accelerated ? QL31ReduceBlock_U8_Arm : QL31ReduceBlock_U8_C)(p.fine.data(), p.w, p.w, p.h, 0, cw, 0, ch,
                                                                          p.coarse.data(), cw);
            break;
        case kAnalysis:
        case kSynthesis:
            (K == kAnalysis ? (Accelerated ? QL31AnalysisBlock_U8_Arm : QL31AnalysisBlock_U8_C)
                            : (Accelerated ? QL31SynthesisBlock_U8_Arm : QL31SynthesisBlock_U8_C))(
                p.work.data(), p.w, 0, p.w, 0, p.h, p.coarse.data(), cw, cw, ch);
            break;
        }
        // Makes the compiler finish the kernel's writes before the clock is read.
        benchmark::ClobberMemory();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
    }
    if (state.iterations() > 0) {
        // Mean nanoseconds per pass over nanoseconds per copy: a pass of 200,000 ns against a copy
        // of 40,000 ns gives 5.
        state.counters["copies"] = total * 1e9 / static_cast<double>(state.iterations()) / copy;
    }
}

// Does no work of its own, so BM_PoolRun measures what the pool spends on handing out four items
// and collecting them.
int32_t Touch(void* arg) {
    benchmark::DoNotOptimize(arg);
    return 0;
}

void BM_PoolRun(benchmark::State& state) {
    QL31_POOL* pool = nullptr;
    if (QL31Thread_Init(nullptr, &pool) != 0) {
        state.SkipWithError("pool did not start");
        QL31Thread_UnInit(pool);
        return;
    }
    int32_t items[4] = {};
    void* args[4] = {&items[0], &items[1], &items[2], &items[3]};
    for (auto _ : state) QL31DoWork_Parallel(pool, Touch, args, 4);
    QL31Thread_UnInit(pool);
}

// Starts with an arrow because it continues the registration expression in front of it. Manual
// time is required, as BM_Level reports through SetIterationTime.
#define PEXLIN_SKIN_SIZES ->Args({1280, 720})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK_TEMPLATE(BM_Level, kReduce, false) PEXLIN_SKIN_SIZES;
BENCHMARK_TEMPLATE(BM_Level, kReduce, true) PEXLIN_SKIN_SIZES;
BENCHMARK_TEMPLATE(BM_Level, kAnalysis, false) PEXLIN_SKIN_SIZES;
BENCHMARK_TEMPLATE(BM_Level, kAnalysis, true) PEXLIN_SKIN_SIZES;
BENCHMARK_TEMPLATE(BM_Level, kSynthesis, false) PEXLIN_SKIN_SIZES;
BENCHMARK_TEMPLATE(BM_Level, kSynthesis, true) PEXLIN_SKIN_SIZES;
BENCHMARK(BM_PoolRun)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
