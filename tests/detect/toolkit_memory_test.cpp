// Bump manager, aligned blocks and storages.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "fpvf_toolkit.h"
#include "arena_pool.h"

using namespace pexlin_detect;
using pexlin_test::ProbePool;

namespace {

using Pool = pexlin_test::ArenaPool;

// Exercises three layers of allocation and checks that each gives its memory back to the pool
// below it. Aligned blocks come straight from a pool, the bump manager hands out pieces of one
// buffer and falls back to aligned blocks when it is full, and storages chain blocks that a child
// can borrow from its parent. Most tests end by asking the pool for its used blocks, which must be
// zero once everything is released. The helper here rounds a size up to the pool's alignment by
// masking, which needs a power of two.
uint32_t PoolRounded(uint32_t n) { return (n + MMEM_POOL_ALIGN - 1) & ~static_cast<uint32_t>(MMEM_POOL_ALIGN - 1); }

TEST(VfAlloc, BlocksAreAlignedAndSizedByRequest) {
    struct Case {
        uint32_t size;
        // Requests below 4096 bytes cost 40 extra and larger ones 72, so 4095 gives 4135 and 4096
        // gives 4168.
        uint32_t raw;
    } cases[] = {{0, 40}, {1, 41}, {4095, 4135}, {4096, 4168}, {100000, 100072}};
    for (const Case& c : cases) {
        EXPECT_EQ(fpvf_vfAllocRawSize(c.size), c.raw) << c.size;
        // A fresh pool for each case makes the used bytes those of this single block.
        Pool pool(200000);
        void* p = fpvf_vfAlloc(c.size, pool.manager());
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        EXPECT_EQ(ProbePool(pool.manager()).usedBytes, PoolRounded(c.raw)) << c.size;
        fpvf_vfFree(&p, pool.manager());
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(ProbePool(pool.manager()).usedBlocks, 0u);
    }
}

TEST(VfAlloc, RefusesMoreThanOneGigabyte) {
    // The limit itself is still accepted and carries the same 72 extra bytes; one byte more is
    // refused.
    EXPECT_EQ(fpvf_vfAllocRawSize(kVfAllocMax), kVfAllocMax + 72);
    EXPECT_EQ(fpvf_vfAlloc(kVfAllocMax + 1, nullptr), nullptr);
}

TEST(VfAlloc, FreeLeavesForeignPointersAlone) {
    alignas(32) uint8_t bytes[64] = {};
    // Four bytes past a 32-byte boundary can't be a block from fpvf_vfAlloc, so the free leaves
    // the pointer as it is instead of clearing it.
    void* odd = bytes + 4;
    fpvf_vfFree(&odd, nullptr);
    EXPECT_EQ(odd, bytes + 4);
    void* none = nullptr;
    fpvf_vfFree(&none, nullptr);
    fpvf_vfFree(nullptr, nullptr);
}

TEST(VfMemManager, RoundsRequestsAndFallsBackWhenFull) {
    Pool pool(4096);
    VfMemManager* m = fpvf_vfCreateMemManager(10, pool.manager());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->base, reinterpret_cast<uint8_t*>(m) + sizeof(VfMemManager));
    uint8_t* a = static_cast<uint8_t*>(fpvf_vfAllocMem(5, m));
    EXPECT_EQ(a, m->base);
    // Five bytes are rounded up to 8, which leaves 2 of the 10.
    EXPECT_EQ(m->used, 8);
    void* b = fpvf_vfAllocMem(4, m); // 2 bytes left: an aligned fallback block
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
    EXPECT_FALSE(static_cast<uint8_t*>(b) >= m->base && static_cast<uint8_t*>(b) < m->base + m->capacity);
    EXPECT_EQ(m->used, 8);
    // The fallback block lies outside the manager's buffer, so it is freed on its own, through the
    // pool it came from.
    fpvf_vfFree(&b, pool.manager());
    fpvf_vfDestroyMemManager(&m);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(ProbePool(pool.manager()).usedBlocks, 0u);
    EXPECT_EQ(fpvf_vfCreateMemManager(0, pool.manager()), nullptr);
    EXPECT_EQ(fpvf_vfCreateMemManager(-3, pool.manager()), nullptr);
    fpvf_vfDestroyMemManager(nullptr);
}

TEST(VfMemStorage, BlockSizeRoundsToEightWithDefault) {
    // The least block holds its link and one request.
    constexpr int32_t kLeast = static_cast<int32_t>(sizeof(VfMemBlock)) + 8;
    struct Case {
        int32_t asked;
        int32_t got;
    } cases[] = {{0, 8064}, {-5, 8064}, {100, 104}, {104, 104}, {1, kLeast}, {8, kLeast}, {kLeast + 1, kLeast + 8}};
    for (const Case& c : cases) {
        VfMemStorage* st = fpvf_vfCreateMemStorage(c.asked, nullptr);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->signature, 0x42890000u);
        EXPECT_EQ(st->blockSize, c.got) << c.asked;
        // A new storage owns no block yet; the first allocation brings one.
        EXPECT_EQ(st->bottom, nullptr);
        EXPECT_EQ(st->top, nullptr);
        fpvf_vfReleaseMemStorage(&st, nullptr);
        EXPECT_EQ(st, nullptr);
    }
}

TEST(VfMemStorage, AllocationsOccupyMultiplesOfEightAndRefuseOversize) {
    Pool pool(1 << 16);
    VfMemStorage* st = fpvf_vfCreateMemStorage(256, pool.manager());
    // Each block starts with its link, so a request can use at most this much of the 256 bytes.
    const int32_t room = 256 - static_cast<int32_t>(sizeof(VfMemBlock));
    uint8_t* a = static_cast<uint8_t*>(fpvf_vfMemStorageAlloc(st, 12, pool.manager()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, reinterpret_cast<uint8_t*>(st->top) + sizeof(VfMemBlock));
    // Twelve bytes occupy 16, which is why the next piece starts at a + 16.
    EXPECT_EQ(st->freeSpace, room - 16);
    uint8_t* b = static_cast<uint8_t*>(fpvf_vfMemStorageAlloc(st, 8, pool.manager()));
    EXPECT_EQ(b, a + 16);
    // A request larger than an empty block can hold is refused outright, since chaining another
    // block would not help.
    EXPECT_EQ(fpvf_vfMemStorageAlloc(st, static_cast<uint32_t>(room) + 1, pool.manager()), nullptr);
    VfMemBlock* first = st->top;
    // Does not fit the rest of the block: a second block is chained.
    EXPECT_NE(fpvf_vfMemStorageAlloc(st, static_cast<uint32_t>(room), pool.manager()), nullptr);
    EXPECT_EQ(st->top->prev, first);
    EXPECT_EQ(first->next, st->top);
    // The request fills the new block exactly, so nothing is left.
    EXPECT_EQ(st->freeSpace, 0);
    fpvf_vfReleaseMemStorage(&st, pool.manager());
    EXPECT_EQ(ProbePool(pool.manager()).usedBlocks, 0u);
}

TEST(VfMemStorage, TinyBlocksTakeOneRequestAndRefuseLargerOnes) {
    Pool pool(1 << 16);
    for (int32_t asked = 1; asked <= 8; ++asked) {
        VfMemStorage* st = fpvf_vfCreateMemStorage(asked, pool.manager());
        ASSERT_NE(st, nullptr);
        // Nine bytes round up to 16, twice what the least block has room for.
        EXPECT_EQ(fpvf_vfMemStorageAlloc(st, 9, pool.manager()), nullptr) << asked;
        EXPECT_EQ(fpvf_vfMemStorageAlloc(st, 64, pool.manager()), nullptr) << asked;
        // A block of this size is used up by one 8-byte request, so each round needs another
        // block.
        for (int k = 0; k < 3; ++k) {
            uint8_t* p = static_cast<uint8_t*>(fpvf_vfMemStorageAlloc(st, 8, pool.manager()));
            ASSERT_NE(p, nullptr) << asked;
            memset(p, 0x5A, 8); // inside the block: the sanitizer and the pool checks see any overrun
        }
        fpvf_vfReleaseMemStorage(&st, pool.manager());
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(VfMemStorage, ChildBorrowsBlocksAndGivesThemBack) {
    Pool pool(1 << 18);
    VfMemStorage* parent = fpvf_vfCreateMemStorage(0, pool.manager());
    // Gives the parent a current block, so the test can see that borrowing neither moves it nor
    // uses its free space.
    void* kept = fpvf_vfMemStorageAlloc(parent, 64, pool.manager());
    ASSERT_NE(kept, nullptr);
    VfMemBlock* parentTop = parent->top;
    const int32_t parentFree = parent->freeSpace;
    VfMemStorage* child = fpvf_vfCreateChildMemStorage(parent, pool.manager());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->blockSize, parent->blockSize);
    EXPECT_EQ(child->parent, parent);
    for (int i = 0; i < 3; ++i) { // three blocks' worth
        // A block of 8064 bytes holds one request of 8000 but not two, so each round makes the
        // child take another block.
        ASSERT_NE(fpvf_vfMemStorageAlloc(child, 8000, pool.manager()), nullptr);
    }
    EXPECT_EQ(parent->top, parentTop);
    EXPECT_EQ(parent->freeSpace, parentFree);
    // Blocks lent to the child are not linked into the parent's chain while the child lives.
    EXPECT_EQ(parent->top->next, nullptr);
    // Noted before the release, because the child's own record is gone afterwards.
    VfMemBlock* lent[3] = {child->bottom, child->bottom->next, child->bottom->next->next};
    fpvf_vfReleaseMemStorage(&child, pool.manager());
    // Handed back in chain order after the parent's current block.
    EXPECT_EQ(parent->top, parentTop);
    EXPECT_EQ(parentTop->next, lent[0]);
    EXPECT_EQ(lent[0]->next, lent[1]);
    EXPECT_EQ(lent[1]->next, lent[2]);
    EXPECT_EQ(lent[2]->next, nullptr);
    const auto usage = ProbePool(pool.manager());
    // A second child reuses the spare blocks instead of taking new ones.
    child = fpvf_vfCreateChildMemStorage(parent, pool.manager());
    ASSERT_NE(fpvf_vfMemStorageAlloc(child, 8000, pool.manager()), nullptr);
    EXPECT_EQ(child->bottom, lent[0]);
    fpvf_vfReleaseMemStorage(&child, pool.manager());
    // Unchanged pool usage shows that the second child and its block cost nothing lasting.
    EXPECT_EQ(ProbePool(pool.manager()), usage);
    fpvf_vfReleaseMemStorage(&parent, pool.manager());
    EXPECT_EQ(ProbePool(pool.manager()).usedBlocks, 0u);
    EXPECT_EQ(fpvf_vfCreateChildMemStorage(nullptr, pool.manager()), nullptr);
}

TEST(VfMemStorage, ChildOfEmptyParentLeavesItsBlocksAsTheParentsFirst) {
    VfMemStorage* parent = fpvf_vfCreateMemStorage(0, nullptr);
    VfMemStorage* child = fpvf_vfCreateChildMemStorage(parent, nullptr);
    ASSERT_NE(fpvf_vfMemStorageAlloc(child, 100, nullptr), nullptr);
    // Borrowing through an empty parent must not give the parent a current block.
    EXPECT_EQ(parent->bottom, nullptr);
    EXPECT_EQ(parent->top, nullptr);
    VfMemBlock* lent = child->bottom;
    fpvf_vfReleaseMemStorage(&child, nullptr);
    EXPECT_EQ(parent->bottom, lent);
    EXPECT_EQ(parent->top, lent);
    // The returned block counts as wholly free: its full size less the link, whatever the child
    // had used of it.
    EXPECT_EQ(parent->freeSpace, parent->blockSize - static_cast<int32_t>(sizeof(VfMemBlock)));
    fpvf_vfReleaseMemStorage(&parent, nullptr);
}

TEST(VfMemStorage, FailedBlockLeavesStorageAsItWas) {
    Pool pool(9000); // room for the record and one 8064-byte block only
    VfMemStorage* st = fpvf_vfCreateMemStorage(0, pool.manager());
    ASSERT_NE(st, nullptr);
    ASSERT_NE(fpvf_vfMemStorageAlloc(st, 8000, pool.manager()), nullptr);
    VfMemBlock* top = st->top;
    const int32_t free = st->freeSpace;
    // At most 64 bytes are left in the current block, so this needs a second one, and the pool has
    // fewer than 1000 bytes to offer.
    EXPECT_EQ(fpvf_vfMemStorageAlloc(st, 1000, pool.manager()), nullptr);
    // The failed request must not have moved the top or reduced the free space, otherwise the
    // storage could not be used or released afterwards.
    EXPECT_EQ(st->top, top);
    EXPECT_EQ(st->freeSpace, free);
    fpvf_vfReleaseMemStorage(&st, pool.manager());
    EXPECT_EQ(ProbePool(pool.manager()).usedBlocks, 0u);
}

} // namespace
