// Aligned blocks with a hidden raw pointer and an ownership mark, and the bump arena.
#include <string.h>

#include "vf_kit.h"

namespace pexlin_features {

namespace {

// Two words sit just before every aligned block: the mark (block address xor a constant) and the
// raw block's address.
constexpr uint32_t kHidden = 2 * sizeof(void*);
// Mixing in the address ties a mark to one position, so the same bytes copied elsewhere do not
// match.
constexpr uintptr_t kMark = static_cast<uintptr_t>(0x5646414Cu);  // "VFAL"

void* AlignedAlloc(uint32_t size, MMemMgr memory, bool zero) {
    const uint32_t rawSize = vfAllocRawSize(size);
    if (rawSize == 0) {
        return nullptr;
    }
    uint8_t* raw = static_cast<uint8_t*>(MMemAlloc(memory, rawSize));
    if (raw == nullptr) {
        return nullptr;
    }
    if (zero) {
        // Has to come before the hidden words are written, because it clears the whole raw block.
        memset(raw, 0, rawSize);
    }
    // Rounding down after adding both paddings leaves room for the hidden words: with 32-byte
    // alignment and 16 hidden bytes, raw 0x1008 gives 0x1038, then 0x1020, 24 bytes in.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + kVfAlign + kHidden) & ~static_cast<uintptr_t>(kVfAlign - 1);
    uint8_t* block = raw + (at - reinterpret_cast<uintptr_t>(raw));
    const uintptr_t mark = at ^ kMark;
    memcpy(block - kHidden, &mark, sizeof(mark));
    memcpy(block - sizeof(void*), &raw, sizeof(raw));
    return block;
}

void AlignedFree(void** block, MMemMgr memory) {
    if (block == nullptr || *block == nullptr) {
        return;
    }
    uint8_t* p = static_cast<uint8_t*>(*block);
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    // Blocks from AlignedAlloc are aligned, so another address is not one of them; the caller's
    // pointer is left as it was.
    if ((at & (kVfAlign - 1)) != 0) {
        return;
    }
    uintptr_t mark = 0;
    memcpy(&mark, p - kHidden, sizeof(mark));
    if (mark != (at ^ kMark)) {
        return;  // arena memory that happens to lie on a 32-byte boundary
    }
    void* raw = nullptr;
    memcpy(&raw, p - sizeof(void*), sizeof(raw));
    // Wiping the mark keeps a stale one from staying behind in memory that is handed out again.
    const uintptr_t clear = 0;
    memcpy(p - kHidden, &clear, sizeof(clear));
    *block = nullptr;
    MMemFree(memory, raw);
}

}  // namespace

// Returns 0 for a size over the limit, which AlignedAlloc takes as failure. A size of 0 still gets
// a real block, since the padding is added.
uint32_t vfAllocRawSize(uint32_t size) {
    if (size > kVfAllocMax) {
        return 0;
    }
    return size + (size < 4096 ? kVfAlign : 2 * kVfAlign) + kHidden;
}

void* vfAlloc(uint32_t size, MMemMgr memory) { return AlignedAlloc(size, memory, false); }
void vfFree(void** block, MMemMgr memory) { AlignedFree(block, memory); }
// Unlike vfAlloc, this hands out zeroed memory, and the matching image functions rely on that.
void* JORVATH_ecl_vfAlloc(uint32_t size, MMemMgr memory) { return AlignedAlloc(size, memory, true); }
void JORVATH_ecl_vfFree(void** block, MMemMgr memory) { AlignedFree(block, memory); }

// The manager sits at the head of the block it manages, so one allocation holds both.
VfMemManager* JORVATH_vfCreateMemManager(int32_t capacity, MMemMgr memory) {
    constexpr uint32_t kHead = static_cast<uint32_t>(VfArenaSize(sizeof(VfMemManager)));
    if (capacity <= 0 || static_cast<uint32_t>(capacity) > kVfAllocMax) {
        return nullptr;
    }
    const uint32_t bytes = static_cast<uint32_t>(capacity) + kHead;
    uint8_t* block = static_cast<uint8_t*>(MMemAlloc(memory, bytes));
    if (block == nullptr) {
        return nullptr;
    }
    memset(block, 0, bytes);
    VfMemManager* arena = reinterpret_cast<VfMemManager*>(block);
    arena->base = block + kHead;
    arena->memory = memory;
    arena->used = 0;
    arena->capacity = capacity;
    return arena;
}

void* JORVATH_vfAllocMem(int32_t size, VfMemManager* arena) { return pexlin_vfkit::ArenaAlloc(size, arena, kVfBlocks); }

// Earlier pointers become invalid as their room is reused. The bytes are not cleared, so users
// must initialise what they get next.
VfMemManager* JORVATH_vfRewindMemManager(VfMemManager* arena) {
    if (arena != nullptr) {
        arena->used = 0;
    }
    return arena;
}

void JORVATH_vfDestroyMemManager(VfMemManager** arena) {
    if (arena == nullptr || *arena == nullptr) {
        return;
    }
    VfMemManager* a = *arena;
    *arena = nullptr;
    MMemFree(a->memory, a);
}

}  // namespace pexlin_features
