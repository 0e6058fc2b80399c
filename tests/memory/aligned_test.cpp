// 8-aligned blocks from a pool whose payloads are only MMEM_POOL_ALIGN-aligned: every placement of
// the pool's block, records with 64-bit members written through them, and the pool given back whole.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "mmem.h"
#include "pool_probe.h"

namespace {

using pexlin_test::ProbePool;

struct Wide {
    int32_t n;
    int64_t words;
    double scale;
    pthread_cond_t cond;
};

bool Aligned8(const void* p) { return reinterpret_cast<uintptr_t>(p) % 8 == 0; }

TEST(PoolAligned8, GivesEightAlignedBlocksWhereverThePoolBlockFalls) {
    std::vector<uint8_t> buffer(4096 + 16);
    // The pool's own start, and a first block of 4, 8 or 12 bytes before the one asked for, put
    // the plain payload at either 4 or 0 modulo 8.
    for (uint32_t offset : {0u, 4u}) {
        for (uint32_t first : {4u, 8u, 12u}) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << " first " << first);
            uint8_t* start = buffer.data() + (8 - reinterpret_cast<uintptr_t>(buffer.data()) % 8) % 8 + offset;
            MMemMgr mgr = MMemMgrCreate(start, 4096);
            ASSERT_NE(mgr, nullptr);
            const auto empty = ProbePool(mgr);
            void* before = MMemAlloc(mgr, first);
            ASSERT_NE(before, nullptr);
            const auto withFirst = ProbePool(mgr);
            for (uint32_t size : {1u, 8u, 20u, static_cast<uint32_t>(sizeof(Wide)), 3 * static_cast<uint32_t>(sizeof(Wide))}) {
                void* p = MMemAllocAligned8(mgr, size);
                ASSERT_NE(p, nullptr);
                EXPECT_TRUE(Aligned8(p)) << p;
                memset(p, 0x5A, size);  // the whole size is usable
                if (size >= sizeof(Wide)) {
                    Wide* w = new (p) Wide;
                    w->words = INT64_MIN;
                    w->scale = 0.5;
                    ASSERT_EQ(pthread_cond_init(&w->cond, nullptr), 0);
                    EXPECT_EQ(pthread_cond_destroy(&w->cond), 0);
                    EXPECT_EQ(w->words, INT64_MIN);
                }
                MMemFreeAligned8(mgr, p);
                EXPECT_EQ(ProbePool(mgr), withFirst) << "size " << size;
            }
            MMemFree(mgr, before);
            EXPECT_EQ(ProbePool(mgr), empty);
            MMemMgrDestroy(mgr);
        }
    }
}

TEST(PoolAligned8, HeapAndRefusals) {
    void* p = MMemAllocAligned8(nullptr, 24);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Aligned8(p));
    MMemFreeAligned8(nullptr, p);
    MMemFreeAligned8(nullptr, nullptr);

    std::vector<uint8_t> buffer(256);
    MMemMgr mgr = MMemMgrCreate(buffer.data(), static_cast<uint32_t>(buffer.size()));
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(MMemAllocAligned8(mgr, 0), nullptr);
    EXPECT_EQ(MMemAllocAligned8(mgr, UINT32_MAX), nullptr);
    EXPECT_EQ(MMemAllocAligned8(mgr, 4096), nullptr);  // more than the pool holds
    MMemFreeAligned8(mgr, nullptr);
}

}  // namespace
