// Pool allocator against malloc/free on the engine's mix: many small records (32 B .. 64 KB) and a few
// 1-4 MB image buffers, freed in random order while new blocks are taken.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "mmem.h"

namespace {

constexpr uint32_t kArenaBytes = 80u * 1024 * 1024; // the preview driver's arena
constexpr int kOps = 4096;

// One step of the schedule. The slot is an index into the caller's pointer array, and size is 0
// for a release, which needs only the slot.
struct Op {
    bool alloc;
    uint32_t slot;
    uint32_t size;
};

// Slots are reused after a release, so their number equals the largest count of blocks live at
// once. The peak sums requested sizes only, without allocator overhead.
struct Schedule {
    std::vector<Op> ops;
    uint32_t slots = 0;
    uint64_t peakBytes = 0;
};

// A random walk over a live set of 20..60 blocks; every block is freed by the end.
Schedule MakeSchedule() {
    std::mt19937 rng(20240607);
    // Drawing the logarithm evenly makes each doubling equally likely: 32 to 64 bytes comes up as
    // often as 32 to 64 KB.
    std::uniform_real_distribution<double> logSize(std::log(32.0), std::log(65536.0));
    std::uniform_int_distribution<uint32_t> imageSize(1u << 20, 4u << 20);
    Schedule s;
    struct Live {
        uint32_t slot;
        uint32_t size;
    };
    std::vector<Live> live;
    std::vector<uint32_t> freeSlots;
    uint64_t liveBytes = 0;
    uint32_t target = 40;
    for (int i = 0; i < kOps; ++i) {
        if (i % 256 == 0) {
            // Every 256 steps a new target from 20 to 60 is drawn, 16 in all; step 0 already
            // replaces the initial 40.
            target = 20 + rng() % 41;
        }
        // Below the target a block is always taken; from there on a coin decides, so the count can
        // drift past the target. As the target is at least 20, the release branch never meets an
        // empty list and the modulo there is never by zero.
        if (live.size() < target || rng() % 2 == 0) {
            const uint32_t size = rng() % 100 < 4 ? imageSize(rng) : static_cast<uint32_t>(std::exp(logSize(rng)));
            uint32_t slot;
            if (freeSlots.empty()) {
                slot = s.slots++;
            } else {
                slot = freeSlots.back();
                freeSlots.pop_back();
            }
            live.push_back({slot, size});
            liveBytes += size;
            s.peakBytes = std::max(s.peakBytes, liveBytes);
            s.ops.push_back({true, slot, size});
        } else {
            const size_t k = rng() % live.size();
            s.ops.push_back({false, live[k].slot, 0});
            liveBytes -= live[k].size;
            freeSlots.push_back(live[k].slot);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    // The blocks left over are released in random order too. Each pass thus ends with nothing
    // held, and the next iteration can replay the same schedule.
    std::shuffle(live.begin(), live.end(), rng);
    for (const Live& b : live) {
        s.ops.push_back({false, b.slot, 0});
    }
    return s;
}

// Built once on first use and shared, so both benchmarks replay identical steps and generating
// them is not timed.
const Schedule& TheSchedule() {
    static const Schedule s = MakeSchedule();
    return s;
}

// Runs the schedule once; each block gets its first bytes written, as a component's header would.
template <typename AllocFn, typename FreeFn>
bool RunSchedule(const Schedule& s, std::vector<void*>& slots, AllocFn alloc, FreeFn release) {
    for (const Op& op : s.ops) {
        if (op.alloc) {
            void* p = alloc(op.size);
            if (p == nullptr) {
                return false;
            }
            // The size may truncate to 31 if exp lands just under 32, so the write is capped at
            // the block's own size.
            memset(p, 0, std::min<uint32_t>(op.size, 32));
            slots[op.slot] = p;
        } else {
            release(slots[op.slot]);
        }
    }
    benchmark::ClobberMemory();
    return true;
}

void BM_PoolMix(benchmark::State& state) {
    const Schedule& s = TheSchedule();
    std::vector<void*> slots(s.slots);
    void* arena = malloc(kArenaBytes);
    MMemMgr mgr = MMemMgrCreate(arena, kArenaBytes);
    if (mgr == nullptr) {
        state.SkipWithError("no arena");
        free(arena);
        return;
    }
    for (auto _ : state) {
        if (!RunSchedule(
                s, slots, [&](uint32_t n) { return MMemAlloc(mgr, n); }, [&](void* p) { MMemFree(mgr, p); })) {
            state.SkipWithError("pool exhausted");
            break;
        }
    }
    // Counts allocations and releases alike, so an item is one call of either kind.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.ops.size()));
    state.counters["peak_MB"] = static_cast<double>(s.peakBytes) / (1024.0 * 1024.0);
    // The pool lives inside the arena, so it is destroyed before the arena is freed.
    MMemMgrDestroy(mgr);
    free(arena);
}

void BM_HeapMix(benchmark::State& state) {
    const Schedule& s = TheSchedule();
    std::vector<void*> slots(s.slots);
    for (auto _ : state) {
        if (!RunSchedule(s, slots, [](uint32_t n) { return malloc(n); }, [](void* p) { free(p); })) {
            state.SkipWithError("heap exhausted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.ops.size()));
    state.counters["peak_MB"] = static_cast<double>(s.peakBytes) / (1024.0 * 1024.0);
}

BENCHMARK(BM_PoolMix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeapMix)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
