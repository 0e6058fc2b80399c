// First-fit pool over one caller block: a chain of header + payload blocks, no free list.
#include "mmem.h"

#include <stdint.h>
#include <stdlib.h>

#include <mutex>

namespace {

constexpr uint32_t kAlign = MMEM_POOL_ALIGN;
constexpr uint32_t kHeader = sizeof(MMemBlockHeader);
constexpr int64_t kSplitMin = MMEM_SPLIT_MIN;

static_assert((kAlign & (kAlign - 1)) == 0, "pool alignment is a power of two");
static_assert(kHeader % kAlign == 0, "payloads behind a header stay aligned");
#if defined(__arm__)
static_assert(kAlign == 4 && kHeader == 8, "ARM pool: 4-aligned payloads behind 8-byte headers");
#endif

inline MMemBlockHeader* Header(void* at) { return static_cast<MMemBlockHeader*>(at); }

inline uint8_t* Payload(MMemBlockHeader* h) { return reinterpret_cast<uint8_t*>(h) + kHeader; }

inline MMemBlockHeader* Next(MMemBlockHeader* h) {
    return Header(Payload(h) + static_cast<uint32_t>(h->size));
}

inline bool IsEnd(const MMemBlockHeader* h) { return h->size == MMEM_END_MARK; }

// Places in the chains of recently used pools that spare the walks from the first block, kept beside
// the pools (a pool's bytes stay as the layout says). For each pool: `firstFree`, a header with no
// free block in front of it (the first free block, or the end mark), where first-fit searches start;
// and a few headers of recent blocks, where the search for a block to free starts when it lies behind
// one. Every cached header is a header of the chain: a free that merges a block into the one in front
// of it drops the merged block's header. The pool's results are those of walks from the first block.
struct PoolPlaces {
    static constexpr int kMarks = 8;
    MMemBlockHeader* pool;  // null: an unused entry
    MMemBlockHeader* firstFree;
    MMemBlockHeader* marks[kMarks];
    int next;
};

constexpr int kPools = 16;

struct PlacesTable {
    std::mutex lock;
    PoolPlaces entries[kPools] = {};
    int next = 0;
};

// Made once and never destroyed, so that pools used while the program ends still find it.
PlacesTable& Places() {
    static PlacesTable* const table = new PlacesTable;
    return *table;
}

// The entry of mgr (lock held): a new one, taking the place of the oldest, when it has none.
PoolPlaces& EntryOf(PlacesTable& table, MMemBlockHeader* mgr) {
    for (PoolPlaces& e : table.entries) {
        if (e.pool == mgr) {
            return e;
        }
    }
    PoolPlaces& e = table.entries[table.next];
    table.next = (table.next + 1) % kPools;
    e = PoolPlaces{};
    e.pool = mgr;
    e.firstFree = mgr;
    return e;
}

void Forget(PlacesTable& table, MMemBlockHeader* mgr) {
    for (PoolPlaces& e : table.entries) {
        if (e.pool == mgr) {
            e = PoolPlaces{};
        }
    }
}

void Mark(PoolPlaces& e, MMemBlockHeader* h) {
    e.marks[e.next] = h;
    e.next = (e.next + 1) % PoolPlaces::kMarks;
}

void Unmark(PoolPlaces& e, const MMemBlockHeader* h) {
    for (MMemBlockHeader*& m : e.marks) {
        if (m == h) {
            m = nullptr;
        }
    }
}

inline uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The cached header nearest in front of the header address `target` (strictly lower), or the first
// block.
MMemBlockHeader* StartBefore(const PoolPlaces& e, MMemBlockHeader* first, uintptr_t target) {
    MMemBlockHeader* best = first;
    auto consider = [&](MMemBlockHeader* h) {
        if (h != nullptr && Address(h) < target && Address(h) > Address(best)) {
            best = h;
        }
    };
    consider(e.firstFree);
    for (MMemBlockHeader* m : e.marks) {
        consider(m);
    }
    return best;
}

} // namespace

extern "C" {

PEXLIN_EXPORT MMemMgr MMemMgrCreate(void* buffer, uint32_t size) {
    if (buffer == nullptr) {
        return nullptr;
    }
    const uintptr_t raw = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t start = (raw + (kAlign - 1)) & ~static_cast<uintptr_t>(kAlign - 1);
    const int64_t skipped = static_cast<int64_t>(start - raw);
    // Header sizes are signed 32-bit: a block of 2 GiB or more cannot be described and is refused.
    const int64_t usable = static_cast<int64_t>(size) - skipped;
    if (usable > INT32_MAX) {
        return nullptr;
    }
    const int64_t payload = (usable & ~static_cast<int64_t>(kAlign - 1)) - 2 * static_cast<int64_t>(kHeader);
    if (payload <= 0) {
        return nullptr;
    }
    MMemBlockHeader* first = Header(reinterpret_cast<void*>(start));
    first->size = static_cast<int32_t>(payload);
    first->used = 0;
    MMemBlockHeader* end = Next(first);
    end->size = MMEM_END_MARK;
    end->used = 0;
    PlacesTable& table = Places();
    const std::lock_guard<std::mutex> hold(table.lock);
    Forget(table, first);
    return first;
}

PEXLIN_EXPORT void MMemMgrDestroy(MMemMgr mgr) {
    if (mgr == nullptr) {
        return;
    }
    PlacesTable& table = Places();
    const std::lock_guard<std::mutex> hold(table.lock);
    Forget(table, Header(mgr));
}

PEXLIN_EXPORT void* MMemAllocStatic(MMemMgr mgr, uint32_t size) {
    if (mgr == nullptr || size == 0) {
        return nullptr;
    }
    // Rounded in 64 bits: a request near 4 GiB must not wrap to a small block.
    const int64_t n = (static_cast<int64_t>(size) + (kAlign - 1)) & ~static_cast<int64_t>(kAlign - 1);
    PlacesTable& table = Places();
    const std::lock_guard<std::mutex> hold(table.lock);
    PoolPlaces& e = EntryOf(table, Header(mgr));
    // No block in front of firstFree is free: the search from there finds what one from the first
    // block finds.
    MMemBlockHeader* firstFree = nullptr;
    MMemBlockHeader* h = e.firstFree;
    for (; !IsEnd(h); h = Next(h)) {
        if (h->used != 0) {
            continue;
        }
        if (firstFree == nullptr) {
            firstFree = h;
        }
        if (h->size < n) {
            continue;
        }
        const int64_t rest = h->size - n - kHeader;
        if (rest >= kSplitMin) {
            MMemBlockHeader* split = Header(Payload(h) + n);
            split->size = static_cast<int32_t>(rest);
            split->used = 0;
            h->size = static_cast<int32_t>(n);
        }
        h->used = 1;
        e.firstFree = firstFree == h ? Next(h) : firstFree;
        Mark(e, h);
        return Payload(h);
    }
    e.firstFree = firstFree != nullptr ? firstFree : h;
    return nullptr;
}

PEXLIN_EXPORT void MMemFreeStatic(MMemMgr mgr, void* block) {
    if (mgr == nullptr || block == nullptr) {
        return;
    }
    PlacesTable& table = Places();
    const std::lock_guard<std::mutex> hold(table.lock);
    PoolPlaces& e = EntryOf(table, Header(mgr));
    MMemBlockHeader* const first = Header(mgr);
    const uintptr_t target = Address(block) - kHeader;
    // From the nearest known header in front of the block (or the first block): the walk still passes
    // the block's neighbour in front.
    MMemBlockHeader* prev = nullptr;
    MMemBlockHeader* h = StartBefore(e, first, target);
    while (!IsEnd(h) && Payload(h) != block && Address(h) < target) {
        prev = h;
        h = Next(h);
    }
    if (IsEnd(h) || Payload(h) != block) {
        return; // not a block of this pool
    }
    h->used = 0;
    MMemBlockHeader* next = Next(h);
    if (!IsEnd(next) && next->used == 0) {
        h->size = static_cast<int32_t>(static_cast<int64_t>(h->size) + next->size + kHeader);
        Unmark(e, next);  // firstFree, if it was next, moves to the freed block below
    }
    MMemBlockHeader* freed = h;
    if (prev != nullptr && prev->used == 0) {
        prev->size = static_cast<int32_t>(static_cast<int64_t>(prev->size) + h->size + kHeader);
        Unmark(e, h);
        freed = prev;
    }
    if (Address(freed) < Address(e.firstFree)) {
        e.firstFree = freed;
    }
}

PEXLIN_EXPORT void* MMemAlloc(MMemMgr mgr, uint32_t size) {
    return mgr != nullptr ? MMemAllocStatic(mgr, size) : malloc(size);
}

PEXLIN_EXPORT void MMemFree(MMemMgr mgr, void* block) {
    if (mgr != nullptr) {
        MMemFreeStatic(mgr, block);
    } else {
        free(block);
    }
}

} // extern "C"
