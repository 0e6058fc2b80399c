// Sequences of the face finders, over the shared sequence code with their own blocks. Clearing keeps
// this copy's own bookkeeping of the freed blocks.
#include "fpvf_toolkit.h"

namespace pexlin_detect {

VfSeq* fpvf_vfCreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, VfMemStorage* storage,
                        MMemMgr memory) {
    return pexlin_vfkit::CreateSeq(kFpvfBlocks, flags, headerSize, elemSize, storage, memory);
}

void* fpvf_vfSeqPush(VfSeq* seq, const void* element, MMemMgr memory) {
    return pexlin_vfkit::SeqPush(kFpvfBlocks, seq, element, memory);
}

void* fpvf_vfGetSeqElem(VfSeq* seq, int32_t index, VfSeqBlock** blockOut) {
    return pexlin_vfkit::GetSeqElem(seq, index, blockOut);
}

VfSeq* fpvf_vfClearSeq(VfSeq* seq) {
    if (seq == nullptr) {
        return nullptr;
    }
    // Blocks are peeled off from the tail; first->prev is the tail of the circular list.
    while (seq->first != nullptr) {
        VfSeqBlock* last = seq->first->prev;
        seq->total -= last->count;
        seq->writePos = last->data;
        last->count = 0;
        if (last == seq->first) {
            // For the last block left, bytes also counts the room in front of data: with data 40
            // bytes before blockEnd, startIndex 3 and elemSize 8, it is 64 and data moves back by
            // 24.
            const ptrdiff_t bytes = (seq->blockEnd - last->data) +
                                    static_cast<ptrdiff_t>(last->startIndex) * seq->elemSize;
            last->data = seq->blockEnd - bytes;
            // On the free list, count holds bytes rather than elements.
            last->count = static_cast<int32_t>(bytes);
            seq->first = nullptr;
            seq->writePos = nullptr;
            seq->blockEnd = nullptr;
        } else {
            last->count = static_cast<int32_t>(seq->blockEnd - seq->writePos);
            last->prev->next = seq->first;
            seq->first->prev = last->prev;
            VfSeqBlock* prev = last->prev;
            // The previous block becomes the tail, and blockEnd has to follow it, because the next
            // pass measures that block's size from blockEnd.
            seq->blockEnd = prev->data + static_cast<ptrdiff_t>(prev->count) * seq->elemSize;
            seq->writePos = seq->blockEnd;
        }
        // This overwrites next, so the unlinking above has to come first.
        last->next = seq->freeBlocks;
        seq->freeBlocks = last;
    }
    seq->total = 0;
    return seq;
}

int32_t fpvf_vfPartitionSeq(MMemMgr memory, const VfSeq* seq, VfMemStorage* storage, VfSeq** labels,
                            VfSeqPredicate predicate, void* user, int32_t setMode) {
    return pexlin_vfkit::PartitionSeq(kFpvfBlocks, memory, seq, storage, labels, predicate, user, setMode);
}

} // namespace pexlin_detect
