// Walks a memory pool and adds up what is free and what is handed out. Other components' tests use it
// to check that everything they took from a pool was given back:
//     const PoolUsage before = ProbePool(mgr);
//     ... Create / Release ...
//     EXPECT_EQ(ProbePool(mgr), before);
#ifndef PEXLIN_TESTS_POOL_PROBE_H
#define PEXLIN_TESTS_POOL_PROBE_H

#include <stdint.h>

#include "mmem.h"

namespace pexlin_test {

struct PoolUsage {
    uint64_t freeBytes = 0;   // payload bytes of free blocks
    uint32_t freeBlocks = 0;
    uint64_t usedBytes = 0;   // payload bytes of blocks handed out
    uint32_t usedBlocks = 0;
    bool adjacentFree = false; // two free blocks side by side: the pool failed to merge

    bool operator==(const PoolUsage& o) const {
        return freeBytes == o.freeBytes && freeBlocks == o.freeBlocks && usedBytes == o.usedBytes &&
               usedBlocks == o.usedBlocks && adjacentFree == o.adjacentFree;
    }
    bool operator!=(const PoolUsage& o) const { return !(*this == o); }
};

// Null gives an empty usage. The pool must be sound (a broken chain is walked as it stands).
inline PoolUsage ProbePool(MMemMgr mgr) {
    PoolUsage u;
    if (mgr == nullptr) {
        return u;
    }
    bool prevFree = false;
    const uint8_t* at = static_cast<const uint8_t*>(mgr);
    for (;;) {
        const MMemBlockHeader* h = reinterpret_cast<const MMemBlockHeader*>(at);
        if (h->size == MMEM_END_MARK) {
            break;
        }
        if (h->used == 0) {
            u.freeBytes += static_cast<uint32_t>(h->size);
            ++u.freeBlocks;
            u.adjacentFree = u.adjacentFree || prevFree;
            prevFree = true;
        } else {
            u.usedBytes += static_cast<uint32_t>(h->size);
            ++u.usedBlocks;
            prevFree = false;
        }
        at += sizeof(MMemBlockHeader) + static_cast<uint32_t>(h->size);
    }
    return u;
}

} // namespace pexlin_test

#endif
