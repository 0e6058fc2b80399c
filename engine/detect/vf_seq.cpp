// Growable sequences of fixed-size elements in chained blocks of a storage, and their partition.
#include <string.h>

#include "fpvf_toolkit.h"

namespace pexlin_detect {

namespace {

constexpr int32_t kLink = static_cast<int32_t>(sizeof(VfMemBlock));

uint8_t* StorageFreeStart(const VfMemStorage* st) {
    return reinterpret_cast<uint8_t*>(st->top) + st->blockSize - st->freeSpace;
}

// True when the sequence's reserved space ends where the storage's free area begins (within 7 bytes).
bool EndsAtStorageFree(const VfSeq* seq) {
    const VfMemStorage* st = seq->storage;
    if (st->top == nullptr || seq->blockEnd == nullptr) {
        return false;
    }
    const uintptr_t freeStart = reinterpret_cast<uintptr_t>(StorageFreeStart(st));
    const uintptr_t end = reinterpret_cast<uintptr_t>(seq->blockEnd);
    return freeStart >= end && freeStart - end <= 7;
}

// Links block at the end of the ring and makes it the block written to.
void LinkAsLast(VfSeq* seq, VfSeqBlock* block, int32_t dataBytes) {
    if (seq->first == nullptr) {
        block->prev = block;
        block->next = block;
        seq->first = block;
        block->startIndex = 0;
    } else {
        VfSeqBlock* last = seq->first->prev;
        block->prev = last;
        block->next = seq->first;
        last->next = block;
        seq->first->prev = block;
        block->startIndex = last->startIndex + last->count;
    }
    block->count = 0;
    seq->writePos = block->data;
    seq->blockEnd = block->data + dataBytes;
}

bool GrowSeq(VfSeq* seq, MMemMgr memory) {
    if (seq->freeBlocks != nullptr) {
        VfSeqBlock* block = seq->freeBlocks;
        seq->freeBlocks = block->next;
        LinkAsLast(seq, block, block->count);
        return true;
    }
    VfMemStorage* st = seq->storage;
    if (st->top == nullptr) {
        return false;
    }
    const int32_t elem = seq->elemSize;
    if (seq->first != nullptr && EndsAtStorageFree(seq) && st->freeSpace >= elem) {
        int32_t k = st->freeSpace / elem;
        if (k > seq->delta) {
            k = seq->delta;
        }
        seq->blockEnd += static_cast<ptrdiff_t>(k) * elem;
        const ptrdiff_t left = reinterpret_cast<uint8_t*>(st->top) + st->blockSize - seq->blockEnd;
        st->freeSpace = static_cast<int32_t>(left) & ~7;
        return true;
    }
    int64_t want = static_cast<int64_t>(elem) * seq->delta + kVfSeqBlockHead;
    if (st->freeSpace < want) {
        const int32_t third = seq->delta / 3 > 1 ? seq->delta / 3 : 1;
        if (st->freeSpace >= static_cast<int64_t>(third) * elem + kVfSeqBlockHead + 8) {
            want = static_cast<int64_t>((st->freeSpace - kVfSeqBlockHead) / elem) * elem + kVfSeqBlockHead;
        } else {
            // The current storage block cannot hold a useful block: move on to a fresh one.
            const int32_t fits = (st->blockSize - kLink) & ~7;
            if (want > fits) {
                return false;
            }
            void* probe = fpvf_vfMemStorageAlloc(st, static_cast<uint32_t>(fits), memory);
            if (probe == nullptr) {
                return false;
            }
            // Give the probe back: the new block is wholly free again.
            st->freeSpace = st->blockSize - kLink;
        }
    }
    uint8_t* raw = static_cast<uint8_t*>(fpvf_vfMemStorageAlloc(st, static_cast<uint32_t>(want), memory));
    if (raw == nullptr) {
        return false;
    }
    VfSeqBlock* block = reinterpret_cast<VfSeqBlock*>(raw);
    const uintptr_t dataAt = (reinterpret_cast<uintptr_t>(raw) + sizeof(VfSeqBlock) + 7) & ~static_cast<uintptr_t>(7);
    block->data = raw + (dataAt - reinterpret_cast<uintptr_t>(raw));
    block->prev = nullptr;
    block->next = nullptr;
    LinkAsLast(seq, block, static_cast<int32_t>(want) - kVfSeqBlockHead);
    return true;
}

// Gives the reserved, unwritten tail of the last block back to the storage when it is the storage's
// latest allocation.
void CloseWriter(VfSeq* seq) {
    if (seq->first == nullptr || !EndsAtStorageFree(seq)) {
        return;
    }
    VfMemStorage* st = seq->storage;
    const ptrdiff_t left = reinterpret_cast<uint8_t*>(st->top) + st->blockSize - seq->writePos;
    st->freeSpace = static_cast<int32_t>(left) & ~7;
    seq->blockEnd = seq->writePos;
}

struct PartNode {
    PartNode* parent;
    const uint8_t* element;
    int32_t rank;
};
#if defined(__arm__) && !defined(__aarch64__)
static_assert(sizeof(PartNode) == 12, "partition node layout");
#endif

PartNode* FindRoot(PartNode* node) {
    while (node->parent != nullptr) {
        node = node->parent;
    }
    return node;
}

void Compress(PartNode* node, PartNode* root) {
    while (node != root && node != nullptr) {
        PartNode* next = node->parent;
        node->parent = root;
        node = next;
    }
}

// Walks a sequence's elements in order.
struct SeqReader {
    const VfSeq* seq;
    const VfSeqBlock* block;
    int32_t inBlock;
    void Start(const VfSeq* s) {
        seq = s;
        block = s->first;
        inBlock = 0;
    }
    uint8_t* Next() {
        while (block != nullptr && inBlock >= block->count) {
            block = block->next == seq->first ? nullptr : block->next;
            inBlock = 0;
        }
        if (block == nullptr) {
            return nullptr;
        }
        return block->data + static_cast<ptrdiff_t>(inBlock++) * seq->elemSize;
    }
};

} // namespace

VfSeq* fpvf_vfCreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, VfMemStorage* storage,
                        MMemMgr memory) {
    if (storage == nullptr || headerSize < kVfSeqHeaderSize || elemSize <= 0) {
        return nullptr;
    }
    VfSeq* seq = static_cast<VfSeq*>(fpvf_vfMemStorageAlloc(storage, static_cast<uint32_t>(headerSize), memory));
    if (seq == nullptr) {
        return nullptr;
    }
    memset(seq, 0, static_cast<size_t>(headerSize));
    seq->flags = kVfSeqSignature | (flags & 0xffffu);
    seq->headerSize = headerSize;
    seq->elemSize = elemSize;
    seq->storage = storage;
    int32_t delta = 1024 / elemSize;
    const int32_t d = (storage->blockSize - kLink - static_cast<int32_t>(sizeof(VfSeqBlock))) & ~7;
    if (static_cast<int64_t>(d) < static_cast<int64_t>(delta) * elemSize) {
        delta = d / elemSize;
    }
    seq->delta = delta;
    return seq;
}

void* fpvf_vfSeqPush(VfSeq* seq, const void* element, MMemMgr memory) {
    if (seq == nullptr || seq->delta <= 0) {
        return nullptr;
    }
    if (seq->writePos >= seq->blockEnd) {
        if (!GrowSeq(seq, memory)) {
            return nullptr;
        }
    }
    uint8_t* at = seq->writePos;
    if (element != nullptr) {
        memcpy(at, element, static_cast<size_t>(seq->elemSize));
    }
    seq->writePos += seq->elemSize;
    seq->first->prev->count++;
    seq->total++;
    return at;
}

void* fpvf_vfGetSeqElem(VfSeq* seq, int32_t index, VfSeqBlock** blockOut) {
    if (seq == nullptr) {
        return nullptr;
    }
    const int32_t total = seq->total;
    int64_t i = index;
    if (i < 0) {
        i += total;
    } else if (i >= total) {
        i -= total;
    }
    if (i < 0 || i >= total) {
        return nullptr;
    }
    VfSeqBlock* block = seq->first;
    while (i >= block->count) {
        i -= block->count;
        block = block->next;
    }
    if (blockOut != nullptr) {
        *blockOut = block;
    }
    return block->data + static_cast<ptrdiff_t>(i) * seq->elemSize;
}

VfSeq* fpvf_vfClearSeq(VfSeq* seq) {
    if (seq == nullptr) {
        return nullptr;
    }
    while (seq->first != nullptr) {
        VfSeqBlock* last = seq->first->prev;
        seq->total -= last->count;
        seq->writePos = last->data;
        last->count = 0;
        if (last == seq->first) {
            const ptrdiff_t bytes = (seq->blockEnd - last->data) +
                                    static_cast<ptrdiff_t>(last->startIndex) * seq->elemSize;
            last->data = seq->blockEnd - bytes;
            last->count = static_cast<int32_t>(bytes);
            seq->first = nullptr;
            seq->writePos = nullptr;
            seq->blockEnd = nullptr;
        } else {
            last->count = static_cast<int32_t>(seq->blockEnd - seq->writePos);
            last->prev->next = seq->first;
            seq->first->prev = last->prev;
            VfSeqBlock* prev = last->prev;
            seq->blockEnd = prev->data + static_cast<ptrdiff_t>(prev->count) * seq->elemSize;
            seq->writePos = seq->blockEnd;
        }
        last->next = seq->freeBlocks;
        seq->freeBlocks = last;
    }
    seq->total = 0;
    return seq;
}

int32_t fpvf_vfPartitionSeq(MMemMgr memory, const VfSeq* seq, VfMemStorage* storage, VfSeq** labels,
                            VfSeqPredicate predicate, void* user, int32_t setMode) {
    if (labels == nullptr || seq == nullptr || predicate == nullptr) {
        return 0;
    }
    if (storage == nullptr) {
        storage = seq->storage;
    }
    if (storage == nullptr) {
        return 0;
    }
    *labels = nullptr;
    VfMemStorage* temp = fpvf_vfCreateChildMemStorage(storage, memory);
    if (temp == nullptr) {
        return 0;
    }
    VfSeq* nodes = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(PartNode), temp, memory);
    bool ok = nodes != nullptr;
    SeqReader in;
    in.Start(seq);
    for (uint8_t* e = in.Next(); ok && e != nullptr; e = in.Next()) {
        PartNode node = {nullptr, e, 0};
        if (setMode != 0) {
            int32_t head = 0;
            memcpy(&head, e, sizeof(head));
            if (head < 0) {
                node.element = nullptr;
            }
        }
        ok = fpvf_vfSeqPush(nodes, &node, memory) != nullptr;
    }
    int32_t classes = 0;
    if (ok) {
        CloseWriter(nodes);
        SeqReader outer;
        outer.Start(nodes);
        for (uint8_t* pi = outer.Next(); pi != nullptr; pi = outer.Next()) {
            PartNode* ni = reinterpret_cast<PartNode*>(pi);
            if (ni->element == nullptr) {
                continue;
            }
            PartNode* root = FindRoot(ni);
            SeqReader inner;
            inner.Start(nodes);
            for (uint8_t* pj = inner.Next(); pj != nullptr; pj = inner.Next()) {
                PartNode* nj = reinterpret_cast<PartNode*>(pj);
                if (nj == ni || nj->element == nullptr || predicate(ni->element, nj->element, user) == 0) {
                    continue;
                }
                PartNode* root2 = FindRoot(nj);
                if (root2 != root) {
                    if (root->rank > root2->rank) {
                        root2->parent = root;
                    } else {
                        root->parent = root2;
                        if (root->rank == root2->rank) {
                            root2->rank++;
                        }
                        root = root2;
                    }
                }
                Compress(nj, root);
                Compress(ni, root);
            }
        }
        VfSeq* out = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(int32_t), storage, memory);
        ok = out != nullptr;
        SeqReader walk;
        walk.Start(nodes);
        for (uint8_t* p = walk.Next(); ok && p != nullptr; p = walk.Next()) {
            PartNode* n = reinterpret_cast<PartNode*>(p);
            int32_t label = -1;
            if (n->element != nullptr) {
                PartNode* root = FindRoot(n);
                if (root->rank >= 0) {
                    root->rank = ~classes;
                    ++classes;
                }
                label = ~root->rank;
            }
            ok = fpvf_vfSeqPush(out, &label, memory) != nullptr;
        }
        if (ok) {
            CloseWriter(out);
            *labels = out;
        } else {
            classes = 0;
        }
    }
    fpvf_vfReleaseMemStorage(&temp, memory);
    return classes;
}

} // namespace pexlin_detect
