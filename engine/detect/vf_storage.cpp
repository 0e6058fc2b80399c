// Block-chained memory storages; a child storage borrows its blocks from its parent.
#include "fpvf_toolkit.h"

namespace pexlin_detect {

namespace {

constexpr int32_t kLink = static_cast<int32_t>(sizeof(VfMemBlock));

VfMemStorage* NewStorageRecord(MMemMgr memory) {
    VfMemStorage* st = static_cast<VfMemStorage*>(fpvf_vfAlloc(sizeof(VfMemStorage), memory));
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

// Appends block after the storage's current block (or makes it the only one).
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

bool GoNextBlock(VfMemStorage* st, MMemMgr memory);

// Takes a block away from the parent without touching its current block.
VfMemBlock* BorrowFromParent(VfMemStorage* parent, MMemMgr memory) {
    VfMemBlock* savedTop = parent->top;
    const int32_t savedFree = parent->freeSpace;
    if (!GoNextBlock(parent, memory)) {
        return nullptr;
    }
    VfMemBlock* block = parent->top;
    if (block->prev == nullptr && block->next == nullptr) {
        parent->bottom = nullptr;
        parent->top = nullptr;
        parent->freeSpace = 0;
    } else {
        if (block->prev != nullptr) {
            block->prev->next = block->next;
        }
        if (block->next != nullptr) {
            block->next->prev = block->prev;
        }
        if (parent->bottom == block) {
            parent->bottom = block->next;
        }
        parent->top = savedTop;
        parent->freeSpace = savedFree;
    }
    block->prev = nullptr;
    block->next = nullptr;
    return block;
}

bool GoNextBlock(VfMemStorage* st, MMemMgr memory) {
    if (st->top != nullptr && st->top->next != nullptr) {
        st->top = st->top->next;
    } else {
        VfMemBlock* block = nullptr;
        if (st->parent != nullptr) {
            block = BorrowFromParent(st->parent, memory);
        } else {
            block = static_cast<VfMemBlock*>(fpvf_vfAlloc(static_cast<uint32_t>(st->blockSize), memory));
        }
        if (block == nullptr) {
            return false;
        }
        LinkAfterTop(st, block);
        st->top = block;
    }
    st->freeSpace = st->blockSize - kLink;
    return true;
}

} // namespace

VfMemStorage* fpvf_vfCreateMemStorage(int32_t blockSize, MMemMgr memory) {
    if (blockSize <= 0) {
        blockSize = kVfDefaultBlockSize;
    }
    if (blockSize > static_cast<int32_t>(kVfAllocMax)) {
        return nullptr;
    }
    // A block holds at least its link and one 8-byte request, so that the free-space test cannot wrap.
    if (blockSize < kLink + 8) {
        blockSize = kLink + 8;
    }
    VfMemStorage* st = NewStorageRecord(memory);
    if (st != nullptr) {
        st->blockSize = (blockSize + 7) & ~7;
    }
    return st;
}

VfMemStorage* fpvf_vfCreateChildMemStorage(VfMemStorage* parent, MMemMgr memory) {
    if (parent == nullptr) {
        return nullptr;
    }
    VfMemStorage* st = NewStorageRecord(memory);
    if (st != nullptr) {
        st->blockSize = parent->blockSize;
        st->parent = parent;
    }
    return st;
}

void fpvf_vfReleaseMemStorage(VfMemStorage** storage, MMemMgr memory) {
    if (storage == nullptr || *storage == nullptr) {
        return;
    }
    VfMemStorage* st = *storage;
    *storage = nullptr;
    VfMemBlock* block = st->bottom;
    VfMemStorage* parent = st->parent;
    if (parent != nullptr) {
        // Hand the blocks back in chain order as the parent's next spare blocks.
        VfMemBlock* after = parent->top;
        while (block != nullptr) {
            VfMemBlock* next = block->next;
            if (parent->top == nullptr) {
                block->prev = nullptr;
                block->next = nullptr;
                parent->bottom = block;
                parent->top = block;
                parent->freeSpace = parent->blockSize - kLink;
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
    } else {
        while (block != nullptr) {
            VfMemBlock* next = block->next;
            void* p = block;
            fpvf_vfFree(&p, memory);
            block = next;
        }
    }
    void* record = st;
    fpvf_vfFree(&record, memory);
}

void* fpvf_vfMemStorageAlloc(VfMemStorage* st, uint32_t size, MMemMgr memory) {
    if (st == nullptr) {
        return nullptr;
    }
    if (st->top == nullptr || static_cast<uint32_t>(st->freeSpace) < size) {
        const uint32_t fits = static_cast<uint32_t>(st->blockSize - kLink) & ~7u;
        if (size > fits || !GoNextBlock(st, memory)) {
            return nullptr;
        }
    }
    uint8_t* at = reinterpret_cast<uint8_t*>(st->top) + st->blockSize - st->freeSpace;
    st->freeSpace = static_cast<int32_t>((static_cast<uint32_t>(st->freeSpace) - size) & ~7u);
    return at;
}

} // namespace pexlin_detect
