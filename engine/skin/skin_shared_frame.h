// The reduction of an image that the contexts of its faces share.
#ifndef PEXLIN_SKIN_SHARED_FRAME_H
#define PEXLIN_SKIN_SHARED_FRAME_H

#include <stdint.h>

#include "ql31_image.h"
#include "vql.h"

namespace pexlin_skin {

// The image reduced by (sx, sy) to w x h and turned to BGR, made once for the frame's image: *out
// points into the frame until it is renewed or released. 0, -101, -201.
int32_t QL31FrameReducedBgr(VQL_FRAME* frame, const QL31_IMAGE& image, int32_t sx, int32_t sy, int32_t w,
                            int32_t h, const QL31_IMAGE** out);

// QL31ReduceImage of a 4:2:0 image (planar or two-plane) by even factors into a QL31_FMT_YUV image,
// summing whole rows at a time; the same pixels. scratch holds at least src.width words (of 32 bits).
// False (nothing written) for other images and factors.
bool QL31Reduce420Even(const QL31_IMAGE& src, QL31_IMAGE* dst, int32_t fx, int32_t fy, uint32_t* scratch);

}  // namespace pexlin_skin

#endif
