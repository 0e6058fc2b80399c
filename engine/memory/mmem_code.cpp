// Executable memory for generated code: written while read-write, run once read-execute, never both.
#include "mmem.h"

#include <stdlib.h>
#include <sys/mman.h>
#if defined(__arm__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#if defined(__arm__)
constexpr long kArmCacheFlush = 0xF0002; // __ARM_NR_cacheflush: (start, end, flags)
#endif

// Makes freshly written instructions visible to instruction fetch.
void FlushCode(void* base, uint32_t size) {
    char* start = static_cast<char*>(base);
    char* end = start + size;
#if defined(__arm__)
    syscall(kArmCacheFlush, start, end, 0);
#else
    __builtin___clear_cache(start, end);
#endif
}

MCodeProtectFn g_protect = nullptr; // null: mprotect

} // namespace

extern "C" {

void MCodeSetProtect(MCodeProtectFn protect) {
    g_protect = protect;
}

PEXLIN_EXPORT MCodeBlock* MCodeAlloc(uint32_t size) {
    if (size == 0) {
        return nullptr;
    }
    MCodeBlock* block = static_cast<MCodeBlock*>(malloc(sizeof(MCodeBlock)));
    if (block == nullptr) {
        return nullptr;
    }
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        free(block);
        return nullptr;
    }
    block->base = base;
    block->size = size;
    return block;
}

PEXLIN_EXPORT void* MCodeLock(MCodeBlock* block, uint32_t length) {
    // Only the block's own pages may be locked.
    if (block == nullptr || block->base == nullptr || length > block->size) {
        return nullptr;
    }
    if (mlock(block->base, length) != 0) {
        return nullptr;
    }
    return block->base;
}

PEXLIN_EXPORT int32_t MCodeUnlock(MCodeBlock* block) {
    if (block == nullptr || block->base == nullptr) {
        return -1;
    }
    munlock(block->base, block->size);
    FlushCode(block->base, block->size);
    const MCodeProtectFn protect = g_protect != nullptr ? g_protect : mprotect;
    if (protect(block->base, block->size, PROT_READ | PROT_EXEC) != 0) {
        return -1; // the code is not executable
    }
    return msync(block->base, block->size, MS_SYNC | MS_INVALIDATE);
}

PEXLIN_EXPORT void MCodeFree(MCodeBlock* block) {
    if (block == nullptr) {
        return;
    }
    if (block->base != nullptr) {
        munmap(block->base, block->size);
    }
    free(block);
}

} // extern "C"
