// The shared body of both toolkit copies: each named function of a copy calls these with its own
// allocator (Zero: the zero-filling one of the eye copy).
#ifndef PEXLIN_FEATURES_VF_KIT_H
#define PEXLIN_FEATURES_VF_KIT_H

#include "vmjb_toolkit.h"

namespace pexlin_features {
namespace kit {

template <bool Zero>
inline void* Alloc(uint32_t size, MMemMgr memory) {
    return Zero ? JORVATH_ecl_vfAlloc(size, memory) : vfAlloc(size, memory);
}

template <bool Zero> VfMemStorage* CreateMemStorage(int32_t blockSize, MMemMgr memory);
template <bool Zero> VfMemStorage* CreateChildMemStorage(VfMemStorage* parent, MMemMgr memory);
template <bool Zero> void ClearMemStorage(VfMemStorage* storage, MMemMgr memory);
template <bool Zero> void ReleaseMemStorage(VfMemStorage** storage, MMemMgr memory);
template <bool Zero> void* MemStorageAlloc(VfMemStorage* storage, uint32_t size, MMemMgr memory);

}  // namespace kit
}  // namespace pexlin_features

#endif
