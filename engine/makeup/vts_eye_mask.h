// Eye masks of the makeup engine.
#ifndef PEXLIN_VTS_EYE_MASK_H
#define PEXLIN_VTS_EYE_MASK_H

#include "vts_engine.h"

namespace pexlin_makeup {

// From a grey eye template with four anchors warped onto e (corner, upper lid, other corner, lower
// lid); the right eye uses the template mirrored. out starts empty; it may stay empty (result 0)
// when the warped template lies wholly left of or above the image, or outside the clip rectangle.
int32_t vtsCreateLeftEyeMask(MMemMgr mem, const VTS_POINT e[4], VTS_AREA_MASK* out, const VTS_TEMPLATE* tmpl,
                             const __tag_rect* clip = nullptr);
int32_t vtsCreateRightEyeMask(MMemMgr mem, const VTS_POINT e[4], VTS_AREA_MASK* out, const VTS_TEMPLATE* tmpl,
                              const __tag_rect* clip = nullptr);
// From a closed eye curve whose point k - 1 is the far corner (1 <= k <= count).
int32_t vtsCreateEyeMask(MMemMgr mem, const VTS_CURVE* curve, int32_t k, VTS_AREA_MASK* out);

}  // namespace pexlin_makeup

#endif
