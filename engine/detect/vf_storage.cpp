// Block-chained memory storages of the face finders, over the shared storage code with their own
// blocks; a child storage borrows its blocks from its parent.
#include "fpvf_toolkit.h"

namespace pexlin_detect {

VfMemStorage* fpvf_vfCreateMemStorage(int32_t blockSize, MMemMgr memory) {
    return pexlin_vfkit::CreateMemStorage(kFpvfBlocks, blockSize, memory);
}

VfMemStorage* fpvf_vfCreateChildMemStorage(VfMemStorage* parent, MMemMgr memory) {
    return pexlin_vfkit::CreateChildMemStorage(kFpvfBlocks, parent, memory);
}

void fpvf_vfReleaseMemStorage(VfMemStorage** storage, MMemMgr memory) {
    pexlin_vfkit::ReleaseMemStorage(kFpvfBlocks, storage, memory);
}

void* fpvf_vfMemStorageAlloc(VfMemStorage* storage, uint32_t size, MMemMgr memory) {
    return pexlin_vfkit::MemStorageAlloc(kFpvfBlocks, storage, size, memory);
}

} // namespace pexlin_detect
