// Storages of both toolkit copies, over the shared storage code with each copy's allocator; a saved
// storage position of the eye copy.
#include "vf_kit.h"

namespace pexlin_features {

// Gives two families of storage functions one shared implementation, which differ only in the
// block allocator passed along, kVfBlocks or kEclBlocks. A storage should therefore be allocated
// from and released through the family that created it. The last two functions save and restore a
// fill position, letting a caller drop everything allocated since the save.
VfMemStorage* vfCreateMemStorage(int32_t blockSize, MMemMgr memory) {
    return pexlin_vfkit::CreateMemStorage(kVfBlocks, blockSize, memory);
}
VfMemStorage* vfCreateChildMemStorage(VfMemStorage* parent, MMemMgr memory) {
    return pexlin_vfkit::CreateChildMemStorage(kVfBlocks, parent, memory);
}
void vfClearMemStorage(VfMemStorage* storage, MMemMgr) { pexlin_vfkit::ClearMemStorage(storage); }
void vfReleaseMemStorage(VfMemStorage** storage, MMemMgr memory) { pexlin_vfkit::ReleaseMemStorage(kVfBlocks, storage, memory); }
void* vfMemStorageAlloc(VfMemStorage* storage, uint32_t size, MMemMgr memory) {
    return pexlin_vfkit::MemStorageAlloc(kVfBlocks, storage, size, memory);
}

VfMemStorage* JORVATH_ecl_vfCreateMemStorage(int32_t blockSize, MMemMgr memory) {
    return pexlin_vfkit::CreateMemStorage(kEclBlocks, blockSize, memory);
}
VfMemStorage* JORVATH_ecl_vfCreateChildMemStorage(VfMemStorage* parent, MMemMgr memory) {
    return pexlin_vfkit::CreateChildMemStorage(kEclBlocks, parent, memory);
}
void JORVATH_ecl_vfClearMemStorage(VfMemStorage* storage, MMemMgr) {
    pexlin_vfkit::ClearMemStorage(storage);
}
void JORVATH_ecl_vfReleaseMemStorage(VfMemStorage** storage, MMemMgr memory) {
    pexlin_vfkit::ReleaseMemStorage(kEclBlocks, storage, memory);
}
void* JORVATH_ecl_vfMemStorageAlloc(VfMemStorage* storage, uint32_t size, MMemMgr memory) {
    return pexlin_vfkit::MemStorageAlloc(kEclBlocks, storage, size, memory);
}

// Copies only the current block pointer and its free space, so the position is meaningful only for
// this storage while that block still belongs to it.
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
    // Blocks added since the save stay linked; only the fill position moves back.
    storage->top = pos->top;
    storage->freeSpace = pos->freeSpace;
    // A position saved before the first block existed has a null top. Filling then restarts at the
    // bottom block, with its link header excluded, or with 0 free if there is still no block.
    if (storage->top == nullptr) {
        storage->top = storage->bottom;
        storage->freeSpace = storage->top != nullptr ? storage->blockSize - kVfBlockLink : 0;
    }
}

}  // namespace pexlin_features
