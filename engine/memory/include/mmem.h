// Memory services: first-fit pools over a caller's block, heap helpers and executable code memory.
#ifndef PEXLIN_MMEM_H
#define PEXLIN_MMEM_H

#include <stddef.h>

#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Handle of a pool: the aligned start of the owner's block. Null selects the process heap.
typedef void* MMemMgr;

// Pool layout. The pool is a chain of blocks, each a header followed by its payload; the next header
// lies directly behind the payload, and a header of size MMEM_END_MARK ends the chain. Payloads and
// their sizes are multiples of MMEM_POOL_ALIGN (4 on ARMv7; the heap's alignment elsewhere, so that
// any type fits a pool block); the header is padded to the same alignment.
#if defined(__arm__)
#define MMEM_POOL_ALIGN 4
#else
#define MMEM_POOL_ALIGN 16
#endif
// A free block is split only when the rest keeps at least this many payload bytes.
#define MMEM_SPLIT_MIN 32
#define MMEM_END_MARK (-1)

typedef struct __attribute__((aligned(MMEM_POOL_ALIGN))) MMemBlockHeader {
    int32_t size; // payload bytes; MMEM_END_MARK at the end of the chain
    int32_t used; // 1 handed out, 0 free
} MMemBlockHeader;

typedef struct MCodeBlock {
    void* base;
    uint32_t size;
} MCodeBlock;

PEXLIN_EXPORT MMemMgr MMemMgrCreate(void* buffer, uint32_t size);
PEXLIN_EXPORT void MMemMgrDestroy(MMemMgr mgr);
PEXLIN_EXPORT void* MMemAlloc(MMemMgr mgr, uint32_t size);
PEXLIN_EXPORT void MMemFree(MMemMgr mgr, void* block);
PEXLIN_EXPORT void* MMemAllocStatic(MMemMgr mgr, uint32_t size);
PEXLIN_EXPORT void MMemFreeStatic(MMemMgr mgr, void* block);
PEXLIN_EXPORT void* MMemRealloc(MMemMgr mgr, void* block, uint32_t size);
PEXLIN_EXPORT void* MHugeMemReAlloc(MMemMgr mgr, void* block, uint32_t size);
PEXLIN_EXPORT void* MHugeMemAlloc(MMemMgr mgr, uint32_t size);
PEXLIN_EXPORT void MHugeMemFree(MMemMgr mgr, void* block);
PEXLIN_EXPORT void* MHugeMemLock(MMemMgr mgr, void* block);
PEXLIN_EXPORT void MHugeMemUnlock(MMemMgr mgr, void* block);
PEXLIN_EXPORT void* MMemCpy(void* dst, const void* src, uint32_t n);
PEXLIN_EXPORT void* MMemMove(void* dst, const void* src, uint32_t n);
PEXLIN_EXPORT void* MMemSet(void* dst, int32_t value, uint32_t n);
PEXLIN_EXPORT int32_t MMemCmp(const void* a, const void* b, uint32_t n);

// Blocks with an 8-aligned payload, for records holding 64-bit words (int64_t, double, a thread
// condition) that a 4-aligned pool block would misalign. On ARMv7 the block is taken 8 bytes
// larger and the offset back to the pool's payload is kept in the word in front of the result;
// elsewhere pool payloads are aligned enough already. Free only with MMemFreeAligned8.
static inline void* MMemAllocAligned8(MMemMgr mgr, uint32_t size) {
#if MMEM_POOL_ALIGN >= 8
    return MMemAlloc(mgr, size);
#else
    if (size == 0 || size > UINT32_MAX - 8) {
        return NULL;
    }
    uint8_t* raw = (uint8_t*)MMemAlloc(mgr, size + 8);
    if (raw == NULL) {
        return NULL;
    }
    const uint32_t offset = 8 - (uint32_t)((uintptr_t)raw & 4); /* 8 or 4: raw is 4-aligned */
    uint8_t* payload = raw + offset;
    __builtin_memcpy(payload - 4, &offset, 4);
    return payload;
#endif
}

static inline void MMemFreeAligned8(MMemMgr mgr, void* block) {
#if MMEM_POOL_ALIGN >= 8
    MMemFree(mgr, block);
#else
    if (block == NULL) {
        return;
    }
    uint32_t offset;
    __builtin_memcpy(&offset, (uint8_t*)block - 4, 4);
    MMemFree(mgr, (uint8_t*)block - offset);
#endif
}

PEXLIN_EXPORT MCodeBlock* MCodeAlloc(uint32_t size);
PEXLIN_EXPORT void* MCodeLock(MCodeBlock* block, uint32_t length);
PEXLIN_EXPORT int32_t MCodeUnlock(MCodeBlock* block);
PEXLIN_EXPORT void MCodeFree(MCodeBlock* block);

// Replaces the permission change that MCodeUnlock makes (mprotect's signature), so that tests can
// play a device that refuses execute permission; null restores mprotect. Not exported.
typedef int (*MCodeProtectFn)(void* base, size_t size, int protection);
void MCodeSetProtect(MCodeProtectFn protect);

#ifdef __cplusplus
}
#endif

#endif
