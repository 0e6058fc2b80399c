// First-fit pool over one caller block: a chain of header + payload blocks, no free list.
#include "mmem.h"

#include <stdint.h>
#include <stdlib.h>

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
    return first;
}

PEXLIN_EXPORT void MMemMgrDestroy(MMemMgr) {}

PEXLIN_EXPORT void* MMemAllocStatic(MMemMgr mgr, uint32_t size) {
    if (mgr == nullptr || size == 0) {
        return nullptr;
    }
    // Rounded in 64 bits: a request near 4 GiB must not wrap to a small block.
    const int64_t n = (static_cast<int64_t>(size) + (kAlign - 1)) & ~static_cast<int64_t>(kAlign - 1);
    for (MMemBlockHeader* h = Header(mgr); !IsEnd(h); h = Next(h)) {
        if (h->used != 0 || h->size < n) {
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
        return Payload(h);
    }
    return nullptr;
}

PEXLIN_EXPORT void MMemFreeStatic(MMemMgr mgr, void* block) {
    if (mgr == nullptr || block == nullptr) {
        return;
    }
    MMemBlockHeader* prev = nullptr;
    MMemBlockHeader* h = Header(mgr);
    while (!IsEnd(h) && Payload(h) != block) {
        prev = h;
        h = Next(h);
    }
    if (IsEnd(h)) {
        return; // not a block of this pool
    }
    h->used = 0;
    MMemBlockHeader* next = Next(h);
    if (!IsEnd(next) && next->used == 0) {
        h->size = static_cast<int32_t>(static_cast<int64_t>(h->size) + next->size + kHeader);
    }
    if (prev != nullptr && prev->used == 0) {
        prev->size = static_cast<int32_t>(static_cast<int64_t>(prev->size) + h->size + kHeader);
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
