// First-fit pool: layout, rounding, split and merge rules, refusals, and a long random mix.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "mmem.h"
#include "pool_probe.h"

namespace {

using pexlin_test::PoolUsage;
using pexlin_test::ProbePool;

constexpr uint32_t A = MMEM_POOL_ALIGN;
constexpr uint32_t H = sizeof(MMemBlockHeader);
constexpr uint32_t S = MMEM_SPLIT_MIN;

uint32_t RoundUp(uint32_t n) { return (n + A - 1) / A * A; }

// An exactly sized heap block (so that the sanitizer sees any write past it), placed `offset` bytes
// after an address aligned for the pool.
class Buffer {
public:
    Buffer(uint32_t size, uint32_t offset = 0)
        : raw_(static_cast<uint8_t*>(malloc(std::max(1u, size + offset)))), size_(size), data_(raw_ + offset) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(raw_) % A, 0u) << "the heap aligns at least as the pool";
        memset(raw_, 0xA5, std::max(1u, size + offset));
    }
    ~Buffer() { free(raw_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }
    std::vector<uint8_t> Snapshot() const { return std::vector<uint8_t>(data_, data_ + size_); }

private:
    uint8_t* raw_;
    uint32_t size_;
    uint8_t* data_;
};

// A pool whose single free block holds exactly `payload` bytes.
struct Pool {
    explicit Pool(uint32_t payload) : buf(payload + 2 * H), mgr(MMemMgrCreate(buf.data(), buf.size())) {}
    Buffer buf;
    MMemMgr mgr;
};

const MMemBlockHeader* HeaderOf(const void* payload) {
    return reinterpret_cast<const MMemBlockHeader*>(static_cast<const uint8_t*>(payload) - H);
}

TEST(PoolCreate, LaysOneFreeBlockBetweenTwoHeaders) {
    struct Case {
        const char* name;
        uint32_t offset; // of the buffer past an aligned address
        uint32_t size;
        int64_t payload; // -1: refused
    };
    const Case cases[] = {
        {"empty", 0, 0, -1},
        {"one header", 0, H, -1},
        {"two headers only", 0, 2 * H, -1},
        {"two headers and one unit", 0, 2 * H + A, A},
        {"ragged tail is dropped", 0, 2 * H + 2 * A - 1, A},
        {"misaligned start is skipped", 1, 2 * H + 2 * A - 1, A},
        {"misaligned start leaves too little", 1, 2 * H + A, -1},
        {"larger block", 0, 4096, 4096 - 2 * H},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buf(c.size, c.offset);
        MMemMgr mgr = MMemMgrCreate(buf.data(), c.size);
        if (c.payload < 0) {
            EXPECT_EQ(mgr, nullptr);
            continue;
        }
        ASSERT_NE(mgr, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(mgr) % A, 0u);
        EXPECT_EQ(static_cast<uint8_t*>(mgr), buf.data() + (c.offset == 0 ? 0 : A - c.offset));
        const PoolUsage u = ProbePool(mgr);
        EXPECT_EQ(u.freeBlocks, 1u);
        EXPECT_EQ(u.freeBytes, static_cast<uint64_t>(c.payload));
        EXPECT_EQ(u.usedBlocks, 0u);
    }
}

TEST(PoolCreate, RefusesNullAndBlocksBeyondSignedSizes) {
    EXPECT_EQ(MMemMgrCreate(nullptr, 4096), nullptr);
    // Such sizes cannot be held in a header; nothing may be written before refusing.
    Buffer buf(64);
    const std::vector<uint8_t> before = buf.Snapshot();
    for (uint32_t size : {0x80000000u, 0x80000000u + 2 * H + A, 0xFFFFFFFFu}) {
        EXPECT_EQ(MMemMgrCreate(buf.data(), size), nullptr) << size;
    }
    EXPECT_EQ(buf.Snapshot(), before);
}

TEST(PoolAlloc, RoundsRequestsToTheAlignment) {
    for (uint32_t size : {1u, A - 1, A, A + 1, 5u, 2 * A + 1, 1000u}) {
        SCOPED_TRACE(size);
        Pool pool(8192);
        uint8_t* p = static_cast<uint8_t*>(MMemAlloc(pool.mgr, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % A, 0u);
        EXPECT_EQ(p, static_cast<uint8_t*>(pool.mgr) + H);
        EXPECT_EQ(HeaderOf(p)->size, static_cast<int32_t>(RoundUp(size)));
        EXPECT_EQ(HeaderOf(p)->used, 1);
        // The next block begins right behind the rounded payload.
        uint8_t* q = static_cast<uint8_t*>(MMemAlloc(pool.mgr, 1));
        EXPECT_EQ(q, p + RoundUp(size) + H);
        memset(p, 0x11, size);
    }
}

TEST(PoolAlloc, RefusesZeroNullManagerAndOversizedRequests) {
    Pool pool(1024);
    const std::vector<uint8_t> before = pool.buf.Snapshot();
    EXPECT_EQ(MMemAllocStatic(nullptr, 16), nullptr);
    // Sizes near 4 GiB must not wrap to a small block.
    for (uint32_t size : {0u, 1024u + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu - A + 2, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        EXPECT_EQ(MMemAlloc(pool.mgr, size), nullptr) << size;
    }
    EXPECT_EQ(pool.buf.Snapshot(), before);
    EXPECT_NE(MMemAlloc(pool.mgr, 1024), nullptr);
}

TEST(PoolAlloc, SplitsOnlyWhenTheRestKeepsTheMinimum) {
    struct Case {
        const char* name;
        uint32_t payload; // of the pool's free block
        uint32_t request;
        uint32_t taken;   // payload of the block handed out
        uint32_t restFree;
    };
    const Case cases[] = {
        {"exact fit", A, A, A, 0},
        {"rest one unit short of the minimum", A + H + S - A, A, A + H + S - A, 0},
        {"rest exactly the minimum", A + H + S, A, A, S},
        {"rounded request, short rest", 3 * A + H + S - A, 2 * A + 1, 3 * A + H + S - A, 0},
        {"rounded request, split", 3 * A + H + S, 2 * A + 1, 3 * A, S},
        {"large rest", 4096, 100, RoundUp(100), 4096 - RoundUp(100) - H},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pool pool(c.payload);
        ASSERT_NE(pool.mgr, nullptr);
        void* p = MMemAlloc(pool.mgr, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(HeaderOf(p)->size, static_cast<int32_t>(c.taken));
        const PoolUsage u = ProbePool(pool.mgr);
        EXPECT_EQ(u.usedBlocks, 1u);
        EXPECT_EQ(u.freeBlocks, c.restFree != 0 ? 1u : 0u);
        EXPECT_EQ(u.freeBytes, c.restFree);
        memset(p, 0x22, c.taken);
    }
}

// [a free, 2S] [b used, A] [c free, 8S] [d used, A] [tail free]
struct FirstFitPool : Pool {
    FirstFitPool() : Pool(64 * S) {
        a = static_cast<uint8_t*>(MMemAlloc(mgr, 2 * S));
        MMemAlloc(mgr, A);
        c = static_cast<uint8_t*>(MMemAlloc(mgr, 8 * S));
        uint8_t* d = static_cast<uint8_t*>(MMemAlloc(mgr, A));
        tail = d + A + H;
        MMemFree(mgr, a);
        MMemFree(mgr, c);
    }
    uint8_t* a;
    uint8_t* c;
    uint8_t* tail;
};

TEST(PoolAlloc, TakesTheFirstFreeBlockThatFits) {
    constexpr uint32_t kTail = 64 * S - (10 * S + 2 * A + 4 * H);
    struct Case {
        uint32_t request;
        int block; // 0 a, 1 c, 2 tail, -1 none
    };
    const Case cases[] = {{1, 0}, {2 * S, 0}, {2 * S + 1, 1}, {8 * S, 1}, {8 * S + 1, 2}, {kTail, 2}, {kTail + 1, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        FirstFitPool pool;
        ASSERT_EQ(ProbePool(pool.mgr).freeBytes, 10 * S + kTail);
        uint8_t* const blocks[] = {pool.a, pool.c, pool.tail};
        EXPECT_EQ(MMemAlloc(pool.mgr, k.request), k.block < 0 ? nullptr : blocks[k.block]);
    }
}

TEST(PoolFree, MergesWithEveryFreeNeighbour) {
    constexpr uint32_t L = 4 * A, M = 8 * A, R = 12 * A;
    struct Case {
        const char* name;
        bool leftFree;
        bool rightFree;
        int leftmost;     // 0 = L, 1 = M: header that spans the merged block
        uint32_t merged;  // its payload
    };
    const Case cases[] = {
        {"no free neighbour", false, false, 1, M},
        {"free left neighbour", true, false, 0, L + H + M},
        {"free right neighbour", false, true, 1, M + H + R},
        {"both neighbours free", true, true, 0, L + H + M + H + R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pool pool(4096);
        void* l = MMemAlloc(pool.mgr, L);
        void* m = MMemAlloc(pool.mgr, M);
        void* r = MMemAlloc(pool.mgr, R);
        void* guard = MMemAlloc(pool.mgr, A); // keeps the tail apart
        ASSERT_TRUE(l && m && r && guard);
        if (c.leftFree) MMemFree(pool.mgr, l);
        if (c.rightFree) MMemFree(pool.mgr, r);
        MMemFree(pool.mgr, m);
        const MMemBlockHeader* h = HeaderOf(c.leftmost == 0 ? l : m);
        EXPECT_EQ(h->used, 0);
        EXPECT_EQ(h->size, static_cast<int32_t>(c.merged));
        const PoolUsage u = ProbePool(pool.mgr);
        EXPECT_EQ(u.freeBlocks, 2u); // the merged block and the tail
        EXPECT_FALSE(u.adjacentFree);
        // The merged block serves a request of its whole size at its start.
        EXPECT_EQ(MMemAlloc(pool.mgr, c.merged), c.leftmost == 0 ? l : m);
    }
}

TEST(PoolFree, FreeingTheLastBlockRestoresTheFreshPool) {
    Pool pool(1024);
    const PoolUsage fresh = ProbePool(pool.mgr);
    void* a = MMemAlloc(pool.mgr, 100);
    void* b = MMemAlloc(pool.mgr, 200);
    void* c = MMemAlloc(pool.mgr, 300);
    MMemFree(pool.mgr, b);
    MMemFree(pool.mgr, a);
    MMemFree(pool.mgr, c);
    EXPECT_EQ(ProbePool(pool.mgr), fresh);
}

TEST(PoolFree, IgnoresPointersThatAreNoBlockOfThePool) {
    Pool pool(1024);
    Pool other(1024);
    uint8_t* a = static_cast<uint8_t*>(MMemAlloc(pool.mgr, 64));
    uint8_t* b = static_cast<uint8_t*>(MMemAlloc(pool.mgr, 64));
    void* foreign = MMemAlloc(other.mgr, 64);
    MMemFree(pool.mgr, b);
    ASSERT_TRUE(a && b && foreign);
    uint8_t* endMarkPayload = static_cast<uint8_t*>(pool.mgr) + H + 1024 + H;
    void* heap = malloc(16);

    const std::vector<uint8_t> before = pool.buf.Snapshot();
    MMemFreeStatic(pool.mgr, nullptr);
    MMemFreeStatic(nullptr, a);
    MMemFree(pool.mgr, a + A);           // inside a block
    MMemFree(pool.mgr, a - H);           // its header
    MMemFree(pool.mgr, foreign);         // another pool's block
    MMemFree(pool.mgr, heap);            // a heap block
    MMemFree(pool.mgr, endMarkPayload);  // just past the end marker
    MMemFree(pool.mgr, b);               // already free
    EXPECT_EQ(pool.buf.Snapshot(), before);
    free(heap);
}

TEST(PoolStress, RandomMixKeepsEveryBlockIntactAndReturnsEverything) {
    constexpr uint32_t kPayload = 64 * 1024;
    Pool pool(kPayload);
    const PoolUsage fresh = ProbePool(pool.mgr);
    struct Live {
        uint8_t* p;
        uint32_t size;
        uint8_t fill;
    };
    std::vector<Live> live;
    std::mt19937 rng(1234);
    uint8_t* lo = pool.buf.data();
    uint8_t* hi = lo + pool.buf.size();
    auto intact = [](const Live& b) {
        return std::all_of(b.p, b.p + b.size, [&](uint8_t v) { return v == b.fill; });
    };
    for (int step = 0; step < 3000; ++step) {
        const bool alloc = live.empty() || (rng() % 100) < 55;
        if (alloc) {
            const uint32_t size = 1 + rng() % 3000;
            uint8_t* p = static_cast<uint8_t*>(MMemAlloc(pool.mgr, size));
            if (p == nullptr) {
                continue;
            }
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % A, 0u);
            ASSERT_TRUE(p >= lo && p + size <= hi);
            const uint8_t fill = static_cast<uint8_t>(step);
            memset(p, fill, size);
            live.push_back({p, size, fill});
        } else {
            const size_t i = rng() % live.size();
            ASSERT_TRUE(intact(live[i])) << "step " << step;
            MMemFree(pool.mgr, live[i].p);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        }
        const PoolUsage u = ProbePool(pool.mgr);
        ASSERT_FALSE(u.adjacentFree) << "step " << step;
        ASSERT_EQ(u.usedBlocks, live.size());
        // Payloads and headers still cover the pool exactly.
        ASSERT_EQ(u.freeBytes + u.usedBytes + H * (u.freeBlocks + u.usedBlocks - 1), kPayload);
    }
    std::shuffle(live.begin(), live.end(), rng);
    for (const Live& b : live) {
        ASSERT_TRUE(intact(b));
        MMemFree(pool.mgr, b.p);
    }
    EXPECT_EQ(ProbePool(pool.mgr), fresh);
}

// First fit walked from the first block, as the pool's rules read: the model the pool's answers must
// match on a second buffer with the same offsets.
class WalkedPool {
public:
    explicit WalkedPool(uint8_t* start) : start_(start) {}

    uint8_t* Alloc(uint32_t size) const {
        const int64_t n = (static_cast<int64_t>(size) + (A - 1)) & ~static_cast<int64_t>(A - 1);
        if (size == 0) {
            return nullptr;
        }
        for (MMemBlockHeader* h = At(start_); h->size != MMEM_END_MARK; h = NextOf(h)) {
            if (h->used != 0 || h->size < n) {
                continue;
            }
            const int64_t rest = h->size - n - H;
            if (rest >= S) {
                MMemBlockHeader* split = At(PayloadOf(h) + n);
                split->size = static_cast<int32_t>(rest);
                split->used = 0;
                h->size = static_cast<int32_t>(n);
            }
            h->used = 1;
            return PayloadOf(h);
        }
        return nullptr;
    }

    void Free(const uint8_t* block) const {
        MMemBlockHeader* prev = nullptr;
        MMemBlockHeader* h = At(start_);
        while (h->size != MMEM_END_MARK && PayloadOf(h) != block) {
            prev = h;
            h = NextOf(h);
        }
        if (h->size == MMEM_END_MARK) {
            return;
        }
        h->used = 0;
        MMemBlockHeader* next = NextOf(h);
        if (next->size != MMEM_END_MARK && next->used == 0) {
            h->size += next->size + static_cast<int32_t>(H);
        }
        if (prev != nullptr && prev->used == 0) {
            prev->size += h->size + static_cast<int32_t>(H);
        }
    }

private:
    static MMemBlockHeader* At(uint8_t* p) { return reinterpret_cast<MMemBlockHeader*>(p); }
    static uint8_t* PayloadOf(MMemBlockHeader* h) { return reinterpret_cast<uint8_t*>(h) + H; }
    static MMemBlockHeader* NextOf(MMemBlockHeader* h) { return At(PayloadOf(h) + h->size); }
    uint8_t* start_;
};

// Many pools used in turn (more than the pool keeps search places for), with allocations, frees in
// any order, frees of pointers that are no blocks (inside a payload, behind the pool, twice) and
// requests too large to fit; now and then a pool is made anew over its own buffer. After every step
// each pool hands out the offset the first-block walk gives, and its bytes equal the model's.
TEST(PoolStress, SearchPlacesGiveTheAnswersOfWalksFromTheFirstBlock) {
    constexpr int kPoolCount = 20;
    constexpr uint32_t kBytes = 24 * 1024;
    struct Pair {
        Buffer real{kBytes};
        Buffer model{kBytes};
        MMemMgr mgr = nullptr;
        std::vector<uint32_t> live;  // offsets of the blocks handed out
    };
    std::vector<Pair> pools(kPoolCount);
    auto makeAnew = [](Pair& p) {
        memset(p.real.data(), 0, kBytes);
        memset(p.model.data(), 0, kBytes);
        p.mgr = MMemMgrCreate(p.real.data(), kBytes);
        ASSERT_EQ(MMemMgrCreate(p.model.data(), kBytes), static_cast<void*>(p.model.data()));
        ASSERT_EQ(p.mgr, static_cast<void*>(p.real.data()));
        p.live.clear();
    };
    for (Pair& p : pools) makeAnew(p);
    std::mt19937 rng(77);
    for (int step = 0; step < 20000; ++step) {
        // Runs of steps on one pool, and sometimes a pool at random.
        const size_t index = (step / 7 + (rng() % 5 == 0 ? rng() : 0)) % kPoolCount;
        Pair& p = pools[index];
        const WalkedPool model(p.model.data());
        const uint32_t what = rng() % 100;
        if (what < 50 || p.live.empty()) {
            const uint32_t size = what < 2 ? kBytes : 1 + rng() % (what < 10 ? 4000 : 300);
            uint8_t* got = static_cast<uint8_t*>(MMemAllocStatic(p.mgr, size));
            uint8_t* want = model.Alloc(size);
            ASSERT_EQ(got == nullptr, want == nullptr) << "step " << step;
            if (got != nullptr) {
                ASSERT_EQ(got - p.real.data(), want - p.model.data()) << "step " << step;
                p.live.push_back(static_cast<uint32_t>(got - p.real.data()));
            }
        } else if (what < 92) {
            // Mostly the newest blocks first, as the library's callers release them.
            const size_t i = rng() % 3 != 0 ? p.live.size() - 1 - rng() % std::min<size_t>(p.live.size(), 3)
                                             : rng() % p.live.size();
            const uint32_t off = p.live[i];
            p.live.erase(p.live.begin() + static_cast<std::ptrdiff_t>(i));
            MMemFreeStatic(p.mgr, p.real.data() + off);
            model.Free(p.model.data() + off);
            if (rng() % 10 == 0) {  // twice
                MMemFreeStatic(p.mgr, p.real.data() + off);
                model.Free(p.model.data() + off);
            }
        } else if (what < 97) {
            // Not a block: inside a payload, or in another pool's buffer.
            const uint32_t off = p.live[rng() % p.live.size()] + A;
            MMemFreeStatic(p.mgr, p.real.data() + off);
            model.Free(p.model.data() + off);
            MMemFreeStatic(p.mgr, pools[(index + 1) % kPoolCount].real.data() + H);
        } else {
            makeAnew(p);
        }
        ASSERT_EQ(p.real.Snapshot(), p.model.Snapshot()) << "step " << step;
    }
}

// The 32-bit build keeps 4-byte payload alignment and 8-byte headers: the numbers below are its own.
TEST(PoolArmLayout, KeepsThirtyTwoBitBlockNumbers) {
#if !defined(__arm__)
    GTEST_SKIP() << "4-byte alignment and 8-byte headers exist on the ARMv7 build only";
#else
    {
        Buffer b16(16);
        EXPECT_EQ(MMemMgrCreate(b16.data(), 16), nullptr);
        Buffer b20(20);
        MMemMgr m20 = MMemMgrCreate(b20.data(), 20);
        ASSERT_NE(m20, nullptr);
        EXPECT_EQ(ProbePool(m20).freeBytes, 4u);
        EXPECT_EQ(ProbePool(m20).freeBlocks, 1u);
    }
    {
        Pool pool(64);
        void* p = MMemAlloc(pool.mgr, 5);
        EXPECT_EQ(HeaderOf(p)->size, 8);
    }
    {
        Pool pool40(40);
        EXPECT_EQ(HeaderOf(MMemAlloc(pool40.mgr, 4))->size, 40);
        Pool pool44(44);
        EXPECT_EQ(HeaderOf(MMemAlloc(pool44.mgr, 4))->size, 4);
        EXPECT_EQ(ProbePool(pool44.mgr).freeBytes, 32u);
    }
    {
        Pool pool(256);
        void* l = MMemAlloc(pool.mgr, 16);
        void* m = MMemAlloc(pool.mgr, 16);
        void* r = MMemAlloc(pool.mgr, 16);
        MMemAlloc(pool.mgr, 4);
        MMemFree(pool.mgr, l);
        MMemFree(pool.mgr, r);
        MMemFree(pool.mgr, m);
        EXPECT_EQ(HeaderOf(l)->size, 16 * 3 + 2 * 8);
    }
#endif
}

} // namespace
