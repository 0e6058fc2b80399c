// Block-chained memory storages; a child storage borrows its blocks from its parent and hands them
// back when cleared or released. Also the bump arena's allocation.
#include "vfkit.h"

namespace pexlin_vfkit {

namespace {

// Each field is set by hand, so nothing depends on the allocator clearing the memory. blockSize
// stays 0 here and the two create functions fill it in; on a failed allocation null is passed on
// to them.
VfMemStorage* NewStorageRecord(const VfAllocator& a, MMemMgr memory) {
    VfMemStorage* st = static_cast<VfMemStorage*>(a.alloc(sizeof(VfMemStorage), memory));
    if (st != nullptr) {
        st->signature = kVfStorageSignature;
        st->bottom = nullptr;
        st->top = nullptr;
        st->parent = nullptr;
        st->blockSize = 0;
        st->freeSpace = 0;
    }
    return st;
}

// Links block after the storage's current block (or makes it the only one).
void LinkAfterTop(VfMemStorage* st, VfMemBlock* block) {
    // The storage's top is left where it is: GoNextBlock moves it after linking. With blocks A
    // (top) and D, adding X gives A, X, D.
    block->prev = st->top;
    block->next = nullptr;
    if (st->top == nullptr) {
        st->bottom = block;
    } else {
        block->next = st->top->next;
        if (block->next != nullptr) {
            block->next->prev = block;
        }
        st->top->next = block;
    }
}

bool GoNextBlock(const VfAllocator& a, VfMemStorage* st, MMemMgr memory);

// Takes a block away from the parent without moving the parent's allocation point.
VfMemBlock* BorrowFromParent(const VfAllocator& a, VfMemStorage* parent, MMemMgr memory) {
    // GoNextBlock below advances the parent to the block about to be taken, so its allocation
    // point has to be remembered first. With A (top) and B in the parent, B becomes top, is
    // unlinked, and A comes back as top with its old free space. If the parent cannot get a block
    // it is left unchanged and null is returned.
    VfMemBlock* savedTop = parent->top;
    const int32_t savedFree = parent->freeSpace;
    if (!GoNextBlock(a, parent, memory)) {
        return nullptr;
    }
    VfMemBlock* block = parent->top;
    if (block->prev != nullptr) {
        block->prev->next = block->next;
    }
    if (block->next != nullptr) {
        block->next->prev = block->prev;
    }
    if (parent->bottom == block) {
        parent->bottom = block->next;
    }
    // Without an earlier top there is no point to go back to, so the parent restarts at its first
    // remaining block, or is left empty with no free space.
    if (savedTop == block || savedTop == nullptr) {
        parent->top = parent->bottom;
        parent->freeSpace = parent->top != nullptr ? parent->blockSize - kVfBlockLink : 0;
    } else {
        parent->top = savedTop;
        parent->freeSpace = savedFree;
    }
    block->prev = nullptr;
    block->next = nullptr;
    return block;
}

// Moves the storage to an empty block. A block already chained behind top, kept by a clear or
// handed back by a child, is reused before a new one is obtained. A child asks its parent, which
// may in turn ask its own parent, so only a storage without a parent calls the allocator for
// blocks.
bool GoNextBlock(const VfAllocator& a, VfMemStorage* st, MMemMgr memory) {
    if (st->top != nullptr && st->top->next != nullptr) {
        st->top = st->top->next;
    } else {
        VfMemBlock* block = nullptr;
        if (st->parent != nullptr) {
            block = BorrowFromParent(a, st->parent, memory);
        } else {
            block = static_cast<VfMemBlock*>(a.alloc(static_cast<uint32_t>(st->blockSize), memory));
        }
        if (block == nullptr) {
            return false;
        }
        LinkAfterTop(st, block);
        st->top = block;
    }
    st->freeSpace = st->blockSize - kVfBlockLink;
    return true;
}

// Hands all blocks of a child storage back to its parent, right after the parent's current block.
void ReturnToParent(VfMemStorage* st) {
    // The blocks keep their order and go in directly behind the parent's top, where GoNextBlock
    // finds them first. Parent A (top), D and child X, Y become A, X, Y, D. The parent is
    // dereferenced, so it must still exist when a child is cleared or released.
    VfMemStorage* parent = st->parent;
    VfMemBlock* block = st->bottom;
    VfMemBlock* after = parent->top;
    while (block != nullptr) {
        // The link is read before the block is spliced in, because splicing overwrites next.
        VfMemBlock* next = block->next;
        // A parent without a current block takes the first returned block as its top with full
        // free space; the remaining blocks then follow it through the other branch.
        if (after == nullptr) {
            block->prev = nullptr;
            block->next = parent->bottom;
            if (parent->bottom != nullptr) {
                parent->bottom->prev = block;
            }
            parent->bottom = block;
            parent->top = block;
            parent->freeSpace = parent->blockSize - kVfBlockLink;
        } else {
            block->prev = after;
            block->next = after->next;
            if (block->next != nullptr) {
                block->next->prev = block;
            }
            after->next = block;
        }
        after = block;
        block = next;
    }
    st->bottom = nullptr;
    st->top = nullptr;
    st->freeSpace = 0;
}

}  // namespace

VfMemStorage* CreateMemStorage(const VfAllocator& a, int32_t blockSize, MMemMgr memory) {
    if (blockSize <= 0) {
        blockSize = kVfDefaultBlockSize;
    }
    if (blockSize > static_cast<int32_t>(kVfAllocMax)) {
        return nullptr;
    }
    // A block holds at least its link and one 8-byte allocation unit.
    if (blockSize < kVfBlockLink + 8) {
        blockSize = kVfBlockLink + 8;
    }
    VfMemStorage* st = NewStorageRecord(a, memory);
    if (st != nullptr) {
        // Rounded up to a multiple of 8, so 100 becomes 104.
        st->blockSize = (blockSize + 7) & ~7;
    }
    return st;
}

VfMemStorage* CreateChildMemStorage(const VfAllocator& a, VfMemStorage* parent, MMemMgr memory) {
    if (parent == nullptr) {
        return nullptr;
    }
    VfMemStorage* st = NewStorageRecord(a, memory);
    if (st != nullptr) {
        // Blocks move between child and parent in both directions, so both must use the same block
        // size.
        st->blockSize = parent->blockSize;
        st->parent = parent;
    }
    return st;
}

// No block is freed or wiped. A storage without a parent rewinds to its first block and refills
// the chain from there, while a child ends up with no blocks. Either way, pointers handed out
// earlier must no longer be used, since later allocations overwrite that memory.
void ClearMemStorage(VfMemStorage* st) {
    if (st == nullptr) {
        return;
    }
    if (st->parent != nullptr) {
        ReturnToParent(st);
        return;
    }
    st->top = st->bottom;
    st->freeSpace = st->bottom != nullptr ? st->blockSize - kVfBlockLink : 0;
}

// The caller's pointer is set to null before anything is freed, and a null or already released
// storage is ignored. Children must be released before their parent, because they keep a plain
// pointer to it and hand their blocks back through it.
void ReleaseMemStorage(const VfAllocator& a, VfMemStorage** storage, MMemMgr memory) {
    if (storage == nullptr || *storage == nullptr) {
        return;
    }
    VfMemStorage* st = *storage;
    *storage = nullptr;
    if (st->parent != nullptr) {
        ReturnToParent(st);
    } else {
        VfMemBlock* block = st->bottom;
        while (block != nullptr) {
            // The link lives inside the block, so it must be read before the block is released.
            VfMemBlock* next = block->next;
            void* p = block;
            a.release(&p, memory);
            block = next;
        }
    }
    void* record = st;
    a.release(&record, memory);
}

void* MemStorageAlloc(const VfAllocator& a, VfMemStorage* st, uint32_t size, MMemMgr memory) {
    if (st == nullptr) {
        return nullptr;
    }
    if (st->top == nullptr || static_cast<uint32_t>(st->freeSpace) < size) {
        // A request that would not fit even an empty block is refused before GoNextBlock, so it
        // does not use up a block. When a fitting request does move on, the rest of the old block
        // stays unused until the storage is cleared.
        const uint32_t fits = static_cast<uint32_t>(st->blockSize - kVfBlockLink) & ~7u;
        if (size > fits || !GoNextBlock(a, st, memory)) {
            return nullptr;
        }
    }
    // Free space is the tail of the block, so the next free byte lies freeSpace bytes before its
    // end.
    uint8_t* at = reinterpret_cast<uint8_t*>(st->top) + st->blockSize - st->freeSpace;
    // Rounding the remainder down to a multiple of 8 pads the request: 48 bytes free minus 5 gives
    // 43, stored as 40, so 8 bytes are used.
    st->freeSpace = static_cast<int32_t>((static_cast<uint32_t>(st->freeSpace) - size) & ~7u);
    return at;
}

void* ArenaAlloc(int32_t size, VfMemManager* manager, const VfAllocator& fallback) {
    if (size < 0) {
        return nullptr;
    }
    if (manager == nullptr) {
        return fallback.alloc(static_cast<uint32_t>(size), nullptr);
    }
    // Rounds up to the next multiple of the grain, which must be a power of two for the mask to
    // work. The 64-bit arithmetic keeps a size close to the int32 maximum from overflowing.
    const int64_t r = (static_cast<int64_t>(size) + (kVfMemGrain - 1)) & ~static_cast<int64_t>(kVfMemGrain - 1);
    if (static_cast<int64_t>(manager->capacity) - manager->used >= r) {
        void* at = manager->base + manager->used;
        manager->used += static_cast<int32_t>(r);
        return at;
    }
    // When the arena has too little room, its used count is left alone and the unrounded size goes
    // to the fallback allocator, with the manager's own memory handle.
    return fallback.alloc(static_cast<uint32_t>(size), manager->memory);
}

}  // namespace pexlin_vfkit
