// Heap arena with a memory manager laid over it, shared by the preview drivers.
#ifndef PEXLIN_SRC_ARENA_H
#define PEXLIN_SRC_ARENA_H

#include <stdint.h>
#include <stdlib.h>

#include "mmem.h"

namespace px_arena {

// Allocates an arena of `size` bytes into `arena` and answers a manager over it, or null when the
// arena or the manager cannot be had (the arena, if any, stays in `arena` for Close).
inline MMemMgr Open(void*& arena, uint32_t size)
{
    arena = malloc(size);
    return MMemMgrCreate(arena, size);
}

// Destroys the manager, if any, and frees the arena; both are left null.
inline void Close(MMemMgr& manager, void*& arena)
{
    if (manager != nullptr) {
        MMemMgrDestroy(manager);
        manager = nullptr;
    }
    free(arena);
    arena = nullptr;
}

}  // namespace px_arena

#endif
