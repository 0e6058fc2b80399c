// Heap functions that ignore the manager, and plain memory copies.
#include "mmem.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

// The block must come from the heap, so one that MMemAlloc took from a pool cannot be resized
// here; on failure the old block stays valid.
PEXLIN_EXPORT void* MMemRealloc(MMemMgr, void* block, uint32_t size) { return realloc(block, size); }

PEXLIN_EXPORT void* MHugeMemReAlloc(MMemMgr, void* block, uint32_t size) { return realloc(block, size); }

PEXLIN_EXPORT void* MHugeMemAlloc(MMemMgr, uint32_t size) { return malloc(size); }

PEXLIN_EXPORT void MHugeMemFree(MMemMgr, void* block) { free(block); }

PEXLIN_EXPORT void* MHugeMemLock(MMemMgr, void* block) { return block; }

PEXLIN_EXPORT void MHugeMemUnlock(MMemMgr, void*) {}

PEXLIN_EXPORT void* MMemCpy(void* dst, const void* src, uint32_t n) {
    // memcpy needs valid pointers even for zero bytes, so the test lets null pass when n is 0.
    return n != 0 ? memcpy(dst, src, n) : dst;
}

PEXLIN_EXPORT void* MMemMove(void* dst, const void* src, uint32_t n) {
    return n != 0 ? memmove(dst, src, n) : dst;
}

PEXLIN_EXPORT void* MMemSet(void* dst, int32_t value, uint32_t n) {
    // Just the low byte of value counts: 0x1FF fills with 0xFF.
    return n != 0 ? memset(dst, static_cast<uint8_t>(value & 0xFF), n) : dst;
}

PEXLIN_EXPORT int32_t MMemCmp(const void* a, const void* b, uint32_t n) {
    // Callers may rely on the sign of the result, not its size.
    return n != 0 ? memcmp(a, b, n) : 0;
}

} // extern "C"
