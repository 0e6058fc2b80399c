// Block-chained memory storages of both toolkit copies; a child storage borrows its blocks from its
// parent and hands them back when cleared or released.
#include "vf_kit.h"

namespace pexlin_features {
namespace kit {

namespace {

template <bool Zero>
VfMemStorage* NewStorageRecord(MMemMgr memory) {
    VfMemStorage* st = static_cast<VfMemStorage*>(Alloc<Zero>(sizeof(VfMemStorage), memory));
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

template <bool Zero>
bool GoNextBlock(VfMemStorage* st, MMemMgr memory);

// Takes a block away from the parent without moving the parent's allocation point.
template <bool Zero>
VfMemBlock* BorrowFromParent(VfMemStorage* parent, MMemMgr memory) {
    VfMemBlock* savedTop = parent->top;
    const int32_t savedFree = parent->freeSpace;
    if (!GoNextBlock<Zero>(parent, memory)) {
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

template <bool Zero>
bool GoNextBlock(VfMemStorage* st, MMemMgr memory) {
    if (st->top != nullptr && st->top->next != nullptr) {
        st->top = st->top->next;
    } else {
        VfMemBlock* block = nullptr;
        if (st->parent != nullptr) {
            block = BorrowFromParent<Zero>(st->parent, memory);
        } else {
            block = static_cast<VfMemBlock*>(Alloc<Zero>(static_cast<uint32_t>(st->blockSize), memory));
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
    VfMemStorage* parent = st->parent;
    VfMemBlock* block = st->bottom;
    VfMemBlock* after = parent->top;
    while (block != nullptr) {
        VfMemBlock* next = block->next;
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

template <bool Zero>
VfMemStorage* CreateMemStorage(int32_t blockSize, MMemMgr memory) {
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
    VfMemStorage* st = NewStorageRecord<Zero>(memory);
    if (st != nullptr) {
        st->blockSize = (blockSize + 7) & ~7;
    }
    return st;
}

template <bool Zero>
VfMemStorage* CreateChildMemStorage(VfMemStorage* parent, MMemMgr memory) {
    if (parent == nullptr) {
        return nullptr;
    }
    VfMemStorage* st = NewStorageRecord<Zero>(memory);
    if (st != nullptr) {
        st->blockSize = parent->blockSize;
        st->parent = parent;
    }
    return st;
}

template <bool Zero>
void ClearMemStorage(VfMemStorage* st, MMemMgr) {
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

template <bool Zero>
void ReleaseMemStorage(VfMemStorage** storage, MMemMgr memory) {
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
            VfMemBlock* next = block->next;
            void* p = block;
            vfFree(&p, memory);
            block = next;
        }
    }
    void* record = st;
    vfFree(&record, memory);
}

template <bool Zero>
void* MemStorageAlloc(VfMemStorage* st, uint32_t size, MMemMgr memory) {
    if (st == nullptr) {
        return nullptr;
    }
    if (st->top == nullptr || static_cast<uint32_t>(st->freeSpace) < size) {
        const uint32_t fits = static_cast<uint32_t>(st->blockSize - kVfBlockLink) & ~7u;
        if (size > fits || !GoNextBlock<Zero>(st, memory)) {
            return nullptr;
        }
    }
    uint8_t* at = reinterpret_cast<uint8_t*>(st->top) + st->blockSize - st->freeSpace;
    st->freeSpace = static_cast<int32_t>((static_cast<uint32_t>(st->freeSpace) - size) & ~7u);
    return at;
}

template VfMemStorage* CreateMemStorage<false>(int32_t, MMemMgr);
template VfMemStorage* CreateMemStorage<true>(int32_t, MMemMgr);
template VfMemStorage* CreateChildMemStorage<false>(VfMemStorage*, MMemMgr);
template VfMemStorage* CreateChildMemStorage<true>(VfMemStorage*, MMemMgr);
template void ClearMemStorage<false>(VfMemStorage*, MMemMgr);
template void ClearMemStorage<true>(VfMemStorage*, MMemMgr);
template void ReleaseMemStorage<false>(VfMemStorage**, MMemMgr);
template void ReleaseMemStorage<true>(VfMemStorage**, MMemMgr);
template void* MemStorageAlloc<false>(VfMemStorage*, uint32_t, MMemMgr);
template void* MemStorageAlloc<true>(VfMemStorage*, uint32_t, MMemMgr);

}  // namespace kit

VfMemStorage* vfCreateMemStorage(int32_t blockSize, MMemMgr memory) {
    return kit::CreateMemStorage<false>(blockSize, memory);
}
VfMemStorage* vfCreateChildMemStorage(VfMemStorage* parent, MMemMgr memory) {
    return kit::CreateChildMemStorage<false>(parent, memory);
}
void vfClearMemStorage(VfMemStorage* storage, MMemMgr memory) { kit::ClearMemStorage<false>(storage, memory); }
void vfReleaseMemStorage(VfMemStorage** storage, MMemMgr memory) { kit::ReleaseMemStorage<false>(storage, memory); }
void* vfMemStorageAlloc(VfMemStorage* storage, uint32_t size, MMemMgr memory) {
    return kit::MemStorageAlloc<false>(storage, size, memory);
}

VfMemStorage* JORVATH_ecl_vfCreateMemStorage(int32_t blockSize, MMemMgr memory) {
    return kit::CreateMemStorage<true>(blockSize, memory);
}
VfMemStorage* JORVATH_ecl_vfCreateChildMemStorage(VfMemStorage* parent, MMemMgr memory) {
    return kit::CreateChildMemStorage<true>(parent, memory);
}
void JORVATH_ecl_vfClearMemStorage(VfMemStorage* storage, MMemMgr memory) {
    kit::ClearMemStorage<true>(storage, memory);
}
void JORVATH_ecl_vfReleaseMemStorage(VfMemStorage** storage, MMemMgr memory) {
    kit::ReleaseMemStorage<true>(storage, memory);
}
void* JORVATH_ecl_vfMemStorageAlloc(VfMemStorage* storage, uint32_t size, MMemMgr memory) {
    return kit::MemStorageAlloc<true>(storage, size, memory);
}

void JORVATH_ecl_vfSaveMemStoragePos(const VfMemStorage* storage, VfMemStoragePos* pos) {
    if (storage != nullptr && pos != nullptr) {
        pos->top = storage->top;
        pos->freeSpace = storage->freeSpace;
    }
}

void JORVATH_ecl_vfRestoreMemStoragePos(VfMemStorage* storage, const VfMemStoragePos* pos) {
    if (storage == nullptr || pos == nullptr || pos->freeSpace > storage->blockSize) {
        return;
    }
    storage->top = pos->top;
    storage->freeSpace = pos->freeSpace;
    if (storage->top == nullptr) {
        storage->top = storage->bottom;
        storage->freeSpace = storage->top != nullptr ? storage->blockSize - kVfBlockLink : 0;
    }
}

}  // namespace pexlin_features
