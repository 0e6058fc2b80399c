// Growable sequences of fixed-size elements in chained blocks of a storage, and their partition into
// classes.
#include <string.h>

#include "vfkit.h"

namespace pexlin_vfkit {
namespace {

// Room for sequence data in one storage block: the block's link and a sequence block record.
int32_t BlockRoom(const VfMemStorage* st) {
    // Adding kVfSeqBlockHead to this room gives exactly the usable part of a fresh storage block,
    // so a delta cut to it in SetSeqBlockSize still passes the size test in GrowSeq.
    return (st->blockSize - kVfBlockLink - static_cast<int32_t>(sizeof(VfSeqBlock))) & ~7;
}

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
    // Free space is kept in multiples of 8, so up to 7 padding bytes may separate the two ends.
    return freeStart >= end && freeStart - end <= 7;
}

// Blocks form a ring in which first->prev is the last block; SeqPush relies on that to find the
// block it writes to.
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

// Called once writePos has reached blockEnd. Tries a waiting free block, then stretching the last
// block in place, then a new block; on failure the sequence keeps its elements and can still be
// read.
bool GrowSeq(const VfAllocator& a, VfSeq* seq, MMemMgr memory) {
    if (seq->freeBlocks != nullptr) {
        VfSeqBlock* block = seq->freeBlocks;
        seq->freeBlocks = block->next;
        // The count still holds the block's data bytes here; LinkAsLast takes it by value before
        // resetting it to zero elements.
        LinkAsLast(seq, block, block->count);
        return true;
    }
    VfMemStorage* st = seq->storage;
    const int32_t elem = seq->elemSize;
    if (seq->first != nullptr && EndsAtStorageFree(seq) && st->freeSpace >= elem) {
        // Stretching needs no new block record. With 104 bytes free, 24-byte elements and a large
        // delta, k is 4: blockEnd moves 96 bytes and, without padding, 8 stay free.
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
    const int32_t freeNow = st->top != nullptr ? st->freeSpace : 0;
    if (freeNow < want) {
        // A shorter block is accepted if it holds about a third of delta. For 4-byte elements and
        // delta 256 that is 85 elements, so small remainders are not turned into tiny blocks.
        const int32_t least = seq->delta < 6 ? 1 : seq->delta / 3;
        if (freeNow > static_cast<int64_t>(least) * elem + kVfSeqBlockHead + 7) {
            want = static_cast<int64_t>((freeNow - kVfSeqBlockHead) / elem) * elem + kVfSeqBlockHead;
        } else {
            // The current storage block cannot hold a useful block: move on to a fresh one.
            const int32_t fits = (st->blockSize - kVfBlockLink) & ~7;
            if (want > fits) {
                return false;
            }
            // Asking for a whole block's room, more than the current one has free, forces the
            // storage onto another block; restoring freeSpace afterwards lets the real request
            // below start at its beginning.
            if (MemStorageAlloc(a, st, static_cast<uint32_t>(fits), memory) == nullptr) {
                return false;
            }
            st->freeSpace = st->blockSize - kVfBlockLink;  // the probe is given back
        }
    }
    uint8_t* raw = static_cast<uint8_t*>(MemStorageAlloc(a, st, static_cast<uint32_t>(want), memory));
    if (raw == nullptr) {
        return false;
    }
    VfSeqBlock* block = reinterpret_cast<VfSeqBlock*>(raw);
    block->data = raw + kVfSeqBlockHead;
    block->prev = nullptr;
    block->next = nullptr;
    LinkAsLast(seq, block, static_cast<int32_t>(want) - kVfSeqBlockHead);
    return true;
}

// Node of a disjoint-set forest: a null parent marks a root, and a null element marks an entry
// left out of the classes.
struct PartNode {
    PartNode* parent;
    const uint8_t* element;
    // Bounds the tree height while merging; in the labelling pass a root's rank is replaced by the
    // complement of its class number.
    int32_t rank;
};

PartNode* FindRoot(PartNode* node) {
    while (node->parent != nullptr) {
        node = node->parent;
    }
    return node;
}

void Compress(PartNode* node, PartNode* root) {
    while (node != root && node != nullptr) {
        // The old parent must be read before it is overwritten, or the rest of the path would be
        // lost.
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
    explicit SeqReader(const VfSeq* s) : seq(s), block(s->first), inBlock(0) {}
    uint8_t* Next() {
        while (block != nullptr && inBlock >= block->count) {
            // The ring has no null end, so coming back to the first block ends the walk.
            block = block->next == seq->first ? nullptr : block->next;
            inBlock = 0;
        }
        if (block == nullptr) {
            return nullptr;
        }
        return block->data + static_cast<ptrdiff_t>(inBlock++) * seq->elemSize;
    }
};

}  // namespace

// Gives the unwritten tail of the last block back to the storage when it is its latest allocation.
void CloseSeqWriter(VfSeq* seq) {
    if (seq->first == nullptr || !EndsAtStorageFree(seq)) {
        return;
    }
    VfMemStorage* st = seq->storage;
    const ptrdiff_t left = reinterpret_cast<uint8_t*>(st->top) + st->blockSize - seq->writePos;
    st->freeSpace = static_cast<int32_t>(left) & ~7;
    // With no reserved room left, the next push goes through GrowSeq, which can stretch the block
    // again while the storage's free area still adjoins it.
    seq->blockEnd = seq->writePos;
}

void SetSeqBlockSize(VfSeq* seq, int32_t delta) {
    if (seq == nullptr || delta < 0) {
        return;
    }
    if (delta == 0) {
        delta = 1024 / seq->elemSize;
    }
    const int32_t room = BlockRoom(seq->storage);
    if (static_cast<int64_t>(delta) * seq->elemSize > room) {
        const int32_t fit = room / seq->elemSize;
        // If not even one element fits, delta stays as it is and GrowSeq later refuses the push.
        if (fit != 0) {
            delta = fit;
        }
    }
    seq->delta = delta;
}

VfSeq* CreateSeq(const VfAllocator& a, uint32_t flags, int32_t headerSize, int32_t elemSize, VfMemStorage* storage,
                 MMemMgr memory) {
    if (storage == nullptr || headerSize < kVfSeqHeaderSize || elemSize <= 0) {
        return nullptr;
    }
    VfSeq* seq = static_cast<VfSeq*>(MemStorageAlloc(a, storage, static_cast<uint32_t>(headerSize), memory));
    if (seq == nullptr) {
        return nullptr;
    }
    // Zeroed writePos and blockEnd compare equal, so the first push goes to GrowSeq; any caller
    // fields beyond VfSeq start at zero too.
    memset(seq, 0, static_cast<size_t>(headerSize));
    seq->flags = kVfSeqSignature | (flags & 0xffffu);
    seq->headerSize = headerSize;
    seq->elemSize = elemSize;
    seq->storage = storage;
    SetSeqBlockSize(seq, 0);
    return seq;
}

void* SeqPush(const VfAllocator& a, VfSeq* seq, const void* element, MMemMgr memory) {
    if (seq == nullptr || seq->delta <= 0) {
        return nullptr;
    }
    if (seq->writePos >= seq->blockEnd && !GrowSeq(a, seq, memory)) {
        return nullptr;
    }
    uint8_t* at = seq->writePos;
    // A null element reserves an uninitialised slot, which the caller fills through the returned
    // pointer.
    if (element != nullptr) {
        memcpy(at, element, static_cast<size_t>(seq->elemSize));
    }
    seq->writePos += seq->elemSize;
    seq->first->prev->count++;
    seq->total++;
    return at;
}

void* GetSeqElem(VfSeq* seq, int32_t index, VfSeqBlock** blockOut) {
    if (seq == nullptr) {
        return nullptr;
    }
    const int32_t total = seq->total;
    int64_t i = index;
    if (i < 0) {
        i += total;
    } else if (i >= total) {
        // An index past the end wraps once: with 5 elements, 7 gives element 2, -1 gives element
        // 4, and 10 or -6 gives null.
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

// Builds one node per element, merges nodes for every pair the predicate accepts, then numbers the
// roots in order of first appearance. Values 1, 2, 9 with "differ by at most 1" get labels 0, 0,
// 1. The predicate runs on the order of n squared times. An empty sequence also returns 0, but
// with a non-null *labels.
int32_t PartitionSeq(const VfAllocator& a, MMemMgr memory, const VfSeq* seq, VfMemStorage* storage, VfSeq** labels,
                     VfSeqPredicate predicate, void* user, int32_t isSet) {
    if (labels == nullptr) {
        return 0;
    }
    *labels = nullptr;
    if (seq == nullptr || predicate == nullptr) {
        return 0;
    }
    if (storage == nullptr) {
        storage = seq->storage;
    }
    if (storage == nullptr) {
        return 0;
    }
    // Nodes live in a child storage so they can be dropped together, while the labels go to the
    // caller's storage.
    VfMemStorage* temp = CreateChildMemStorage(a, storage, memory);
    if (temp == nullptr) {
        return 0;
    }
    VfSeq* nodes = CreateSeq(a, 0, kVfSeqHeaderSize, sizeof(PartNode), temp, memory);
    bool ok = nodes != nullptr;
    SeqReader in(seq);
    for (uint8_t* e = in.Next(); ok && e != nullptr; e = in.Next()) {
        // The node points at the element in place, so the source sequence must not change during
        // the partition.
        PartNode node = {nullptr, e, 0};
        if (isSet != 0) {
            // Set elements must begin with a 32-bit integer; a negative one marks an entry to
            // skip, which gets label -1.
            int32_t head = 0;
            memcpy(&head, e, sizeof(head));
            if (head < 0) {
                node.element = nullptr;
            }
        }
        ok = SeqPush(a, nodes, &node, memory) != nullptr;
    }
    int32_t classes = 0;
    if (ok) {
        CloseSeqWriter(nodes);
        SeqReader outer(nodes);
        for (uint8_t* pi = outer.Next(); pi != nullptr; pi = outer.Next()) {
            PartNode* ni = reinterpret_cast<PartNode*>(pi);
            if (ni->element == nullptr) {
                continue;
            }
            PartNode* root = FindRoot(ni);
            SeqReader inner(nodes);
            for (uint8_t* pj = inner.Next(); pj != nullptr; pj = inner.Next()) {
                PartNode* nj = reinterpret_cast<PartNode*>(pj);
                // Both orders of a pair are tested, so one accepted order is enough to merge.
                // Classes also join through chains: a with b and b with c puts a and c together.
                if (nj == ni || nj->element == nullptr || predicate(ni->element, nj->element, user) == 0) {
                    continue;
                }
                PartNode* root2 = FindRoot(nj);
                if (root2 != root) {
                    // The lower-ranked root goes under the higher one to keep paths short; only a
                    // tie raises the rank. root must follow the merge, since later passes of the
                    // inner loop reuse it.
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
        VfSeq* out = CreateSeq(a, 0, kVfSeqHeaderSize, sizeof(int32_t), storage, memory);
        ok = out != nullptr;
        SeqReader walk(nodes);
        for (uint8_t* p = walk.Next(); ok && p != nullptr; p = walk.Next()) {
            PartNode* n = reinterpret_cast<PartNode*>(p);
            int32_t label = -1;
            if (n->element != nullptr) {
                PartNode* root = FindRoot(n);
                // A rank of zero or more means the root has no number yet. The complement keeps
                // even class 0 negative: class 2 is stored as -3 and read back as 2.
                if (root->rank >= 0) {
                    root->rank = ~classes;  // class numbers stored as negative ranks
                    ++classes;
                }
                label = ~root->rank;
            }
            ok = SeqPush(a, out, &label, memory) != nullptr;
        }
        if (ok) {
            CloseSeqWriter(out);
            *labels = out;
        } else {
            // *labels is still null here, so a failed push never exposes a partial label list.
            classes = 0;
        }
    }
    // Reached on success and failure alike; the labels are plain integers, so nothing in them
    // refers to the released nodes.
    ReleaseMemStorage(a, &temp, memory);
    return classes;
}

}  // namespace pexlin_vfkit
