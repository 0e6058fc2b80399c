// Sequences of both toolkit copies, over the shared sequence code with each copy's allocator.
#include "vf_kit.h"

namespace pexlin_features {

namespace {

// Offers the same sequence operations under two sets of names by forwarding to the shared
// pexlin_vfkit code. Calls that may need memory pass kVfBlocks for the vf names and kEclBlocks for
// the JORVATH_ecl_ names, so a sequence should stay with the family that created it. Clearing is
// done here by ClearSeq for both, since it only relinks blocks and needs no allocator.
VfSeq* ClearSeq(VfSeq* seq) {
    if (seq == nullptr) {
        return nullptr;
    }
    // Every block moves to the free list, keeping its data bytes in count.
    while (seq->first != nullptr) {
        // The blocks form a ring, so the one before the first is the last. Working from the back
        // keeps blockEnd tied to the block being removed.
        VfSeqBlock* last = seq->first->prev;
        const int32_t bytes = static_cast<int32_t>(seq->blockEnd - last->data);
        if (last == seq->first) {
            seq->first = nullptr;
            seq->writePos = nullptr;
            seq->blockEnd = nullptr;
        } else {
            VfSeqBlock* prev = last->prev;
            // Closes the ring around the removed block, then sets blockEnd to the end of the new
            // last block's elements: 10 elements of 8 bytes put it 80 bytes past data.
            prev->next = seq->first;
            seq->first->prev = prev;
            seq->blockEnd = prev->data + static_cast<ptrdiff_t>(prev->count) * seq->elemSize;
        }
        last->count = bytes;
        last->startIndex = 0;
        // Blocks are pushed on the front of the list, so the sequence's former first block ends up
        // at its head.
        last->next = seq->freeBlocks;
        last->prev = nullptr;
        seq->freeBlocks = last;
    }
    seq->total = 0;
    return seq;
}

}  // namespace

VfSeq* vfCreateSeq(int32_t flags, int32_t headerSize, int32_t elemSize, VfMemStorage* storage, MMemMgr memory) {
    return pexlin_vfkit::CreateSeq(kVfBlocks, static_cast<uint32_t>(flags), headerSize, elemSize, storage, memory);
}
void* vfSeqPush(VfSeq* seq, const void* element, MMemMgr memory) {
    return pexlin_vfkit::SeqPush(kVfBlocks, seq, element, memory);
}
void* vfGetSeqElem(VfSeq* seq, int32_t index, VfSeqBlock** block) { return pexlin_vfkit::GetSeqElem(seq, index, block); }
VfSeq* vfClearSeq(VfSeq* seq) { return ClearSeq(seq); }
int32_t vfPartitionSeq(MMemMgr memory, VfSeq* seq, VfMemStorage* storage, VfSeq** labels, VfSeqPredicate predicate,
                       void* user, int32_t isSet) {
    return pexlin_vfkit::PartitionSeq(kVfBlocks, memory, seq, storage, labels, predicate, user, isSet);
}

VfSeq* JORVATH_ecl_vfCreateSeq(int32_t flags, int32_t headerSize, int32_t elemSize, VfMemStorage* storage,
                               MMemMgr memory) {
    return pexlin_vfkit::CreateSeq(kEclBlocks, static_cast<uint32_t>(flags), headerSize, elemSize, storage, memory);
}
// Changes a setting of the sequence without an allocator, and has a JORVATH_ecl_ name only.
void JORVATH_ecl_vfSetSeqBlockSize(VfSeq* seq, int32_t delta) { pexlin_vfkit::SetSeqBlockSize(seq, delta); }
void* JORVATH_ecl_vfSeqPush(VfSeq* seq, const void* element, MMemMgr memory) {
    return pexlin_vfkit::SeqPush(kEclBlocks, seq, element, memory);
}
void* JORVATH_ecl_vfGetSeqElem(VfSeq* seq, int32_t index, VfSeqBlock** block) {
    return pexlin_vfkit::GetSeqElem(seq, index, block);
}
VfSeq* JORVATH_ecl_vfClearSeq(VfSeq* seq) { return ClearSeq(seq); }
int32_t JORVATH_ecl_vfPartitionSeq(MMemMgr memory, VfSeq* seq, VfMemStorage* storage, VfSeq** labels,
                                   VfSeqPredicate predicate, void* user, int32_t isSet) {
    return pexlin_vfkit::PartitionSeq(kEclBlocks, memory, seq, storage, labels, predicate, user, isSet);
}

}  // namespace pexlin_features
