// A memory pool over a heap arena of its own, for any component's tests:
//     pexlin_test::ArenaPool pool(1 << 20);
//     ASSERT_NE(pool.manager(), nullptr);
//     ... Create / Release through pool.manager() ...
//     EXPECT_TRUE(pool.AllGivenBack());
#ifndef PEXLIN_TESTS_ARENA_POOL_H
#define PEXLIN_TESTS_ARENA_POOL_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include "mmem.h"
#include "pool_probe.h"

namespace pexlin_test {

class ArenaPool {
public:
    // A null manager when the arena or the pool cannot be made.
    explicit ArenaPool(uint32_t size)
        : buffer_(malloc(size == 0 ? 1 : size)), size_(size), manager_(MMemMgrCreate(buffer_, size)),
          initial_(ProbePool(manager_)) {}
    ~ArenaPool() {
        if (manager_ != nullptr) MMemMgrDestroy(manager_);
        free(buffer_);
    }
    ArenaPool(const ArenaPool&) = delete;
    ArenaPool& operator=(const ArenaPool&) = delete;

    MMemMgr manager() const { return manager_; }
    uint32_t size() const { return size_; }
    // Free and used blocks of the pool now, and as it was made.
    PoolUsage Usage() const { return ProbePool(manager_); }
    const PoolUsage& Initial() const { return initial_; }

    // Success when every block taken was given back: the pool is as it was made, no block in use.
    ::testing::AssertionResult AllGivenBack() const {
        const PoolUsage now = Usage();
        if (now == initial_ && now.usedBlocks == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "pool changed: " << now.usedBlocks << " blocks (" << now.usedBytes << " bytes) in use, "
               << now.freeBlocks << " free blocks (" << now.freeBytes << " bytes), was " << initial_.usedBlocks
               << " in use and " << initial_.freeBlocks << " free (" << initial_.freeBytes << " bytes)"
               << (now.adjacentFree ? ", unmerged free neighbours" : "");
    }

private:
    void* buffer_;
    uint32_t size_;
    MMemMgr manager_;
    PoolUsage initial_;
};

}  // namespace pexlin_test

#endif
