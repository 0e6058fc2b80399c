// The two allocators of the feature-point toolkit: the vf copy's blocks and the zero-filled blocks
// of the eye-centre engine's JORVATH_ecl_ copy.
#ifndef PEXLIN_FEATURES_VF_KIT_H
#define PEXLIN_FEATURES_VF_KIT_H

#include "vmjb_toolkit.h"

namespace pexlin_features {

inline constexpr pexlin_vfkit::VfAllocator kVfBlocks = {vfAlloc, vfFree};
inline constexpr pexlin_vfkit::VfAllocator kEclBlocks = {JORVATH_ecl_vfAlloc, JORVATH_ecl_vfFree};

}  // namespace pexlin_features

#endif
