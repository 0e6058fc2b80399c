// Bump manager over one block, and 32-byte aligned blocks with a hidden raw pointer.
#include <string.h>

#include "fpvf_toolkit.h"

namespace pexlin_detect {

namespace {
constexpr uint32_t kHead = sizeof(VfMemManager);
// Counts per thread, so one thread's total does not include another's failures. Nothing here
// resets it.
thread_local uint32_t tFailures = 0;
} // namespace

uint32_t fpvf_vfAllocFailures() { return tFailures; }

// Returns 0 for an oversized request, which fpvf_vfAlloc turns into a counted failure. Otherwise
// the result adds room for alignment and the hidden pointer: 100 gives 140, 4096 gives 4168.
uint32_t fpvf_vfAllocRawSize(uint32_t size) {
    if (size > kVfAllocMax) {
        return 0;
    }
    return size + 8 + (size < 4096 ? 32 : 64);
}

void* fpvf_vfAlloc(uint32_t size, MMemMgr memory) {
    const uint32_t rawSize = fpvf_vfAllocRawSize(size);
    uint8_t* raw = rawSize != 0 ? static_cast<uint8_t*>(MMemAlloc(memory, rawSize)) : nullptr;
    if (raw == nullptr) {
        ++tFailures;
        return nullptr;
    }
    // raw + 40 rounded down to 32 leaves at least 9 bytes before the result for the raw pointer.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + 40) & ~static_cast<uintptr_t>(31);
    // With raw at 0x1004 the rounded address is 0x1020, so result lies 28 bytes in. Offsets run
    // from 9 to 40, which the 40 extra bytes of a small request just cover.
    uint8_t* result = raw + (at - reinterpret_cast<uintptr_t>(raw));
    memcpy(result - sizeof(void*), &raw, sizeof(void*));
    return result;
}

void fpvf_vfFree(void** block, MMemMgr memory) {
    if (block == nullptr || *block == nullptr) {
        return;
    }
    if ((reinterpret_cast<uintptr_t>(*block) & 31) != 0) {
        return; // not one of ours
    }
    // The raw pointer is stored inside the block being released, so it has to be read before the
    // free.
    void* raw = nullptr;
    memcpy(&raw, static_cast<uint8_t*>(*block) - sizeof(void*), sizeof(void*));
    *block = nullptr;
    MMemFree(memory, raw);
}

VfMemManager* fpvf_vfCreateMemManager(int32_t capacity, MMemMgr memory) {
    if (capacity <= 0 || static_cast<uint32_t>(capacity) > 0xFFFFFFFFu - kHead) {
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(MMemAlloc(memory, static_cast<uint32_t>(capacity) + kHead));
    if (block == nullptr) {
        return nullptr;
    }
    VfMemManager* manager = reinterpret_cast<VfMemManager*>(block);
    // The payload follows the header in the same allocation, so a single MMemFree releases both.
    manager->base = block + kHead;
    manager->memory = memory;
    manager->used = 0;
    manager->capacity = capacity;
    return manager;
}

void* fpvf_vfAllocMem(int32_t size, VfMemManager* manager) {
    return pexlin_vfkit::ArenaAlloc(size, manager, kFpvfBlocks);
}

void fpvf_vfDestroyMemManager(VfMemManager** manager) {
    if (manager == nullptr || *manager == nullptr) {
        return;
    }
    // The memory handle lives inside the block, so m keeps the address after the caller's pointer
    // is cleared.
    VfMemManager* m = *manager;
    *manager = nullptr;
    MMemFree(m->memory, m);
}

} // namespace pexlin_detect
