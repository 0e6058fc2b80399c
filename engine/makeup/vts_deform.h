// Whole-image warps that move source control points onto destination control points (moving least
// squares and thin-plate splines), and the single-precision matrix inverse.
#ifndef PEXLIN_VTS_DEFORM_H
#define PEXLIN_VTS_DEFORM_H

#include "vts_engine.h"

namespace pexlin_makeup {

// Methods: 0 affine, 1 similarity, 2 rigid moving least squares, 3 thin-plate spline. Creates *out
// (released with vtsImgRelease) at the size the warped image needs; its pixel (0, 0) stands for the
// destination position (origin[0], origin[1]).
int32_t vtsDeformation(MMemMgr mem, const __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* out, int32_t origin[2],
                       const VTS_POINT* srcPts, const VTS_POINT* dstPts, int32_t n, int32_t fill, uint32_t method);
// Row-major square matrix of order 1..256; dst may be src. A singular matrix of order 2 or 3 leaves
// dst unwritten; false then, and for other orders when a pivot vanishes.
bool vtsMatrixInverse(const float* src, float* dst, int32_t order);

}  // namespace pexlin_makeup

#endif
