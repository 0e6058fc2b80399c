// Affine placement of templates by three anchor points: points, rectangles, masks and images.
#ifndef PEXLIN_VTS_WARP_H
#define PEXLIN_VTS_WARP_H

#include "vts_mask.h"

namespace pexlin_makeup {

// Three anchor points x0, y0, x1, y1, x2, y2.
typedef struct VTS_AFFINE {
    int32_t x0, y0, x1, y1, x2, y2;
} VTS_AFFINE;

// The affine map with from k -> to k, as x' = a0 x + a1 y + a2, y' = b0 x + b1 y + b2; false for a
// degenerate from triangle (the coefficients are then the identity).
bool vtsGetAffineByThreePts(const VTS_AFFINE* from, const VTS_AFFINE* to, float coef[6]);
VTS_POINT* vtsDeformPtByThreePts(VTS_POINT* out, const VTS_POINT* in, const VTS_AFFINE* from, const VTS_AFFINE* to);
__tag_rect* vtsDeformRectByThreePts(__tag_rect* out, const __tag_rect* in, const VTS_AFFINE* from,
                                    const VTS_AFFINE* to);
void vtsDeformByThreePts_Arm(const VTS_AREA_MASK* src, const VTS_AFFINE* srcPts, const VTS_AFFINE* dstPts,
                             VTS_AREA_MASK* dst, VtsValueFn op);
// Modes: 3 pre-shrinks a larger source by block averages, 4 splats a larger source forward with
// area weights, 5 follows splines through the anchors (create only); others warp directly.
int32_t vtsDeformMaskByThreePts(MMemMgr mem, const VTS_AREA_MASK* src, const VTS_AFFINE* srcPts,
                                const VTS_AFFINE* dstPts, VTS_AREA_MASK* dst, VtsValueFn op, int32_t mode);
int32_t vtsDeformImgByThreePts(MMemMgr mem, const __tag_VSVL_OFFSCREEN* src, int32_t sx, int32_t sy,
                               const VTS_AFFINE* srcPts, const VTS_AFFINE* dstPts, __tag_VSVL_OFFSCREEN* dst, int32_t dx,
                               int32_t dy, VtsValueFn op, int32_t mode);
int32_t vtsCreateMaskByThreePts(MMemMgr mem, const VTS_AREA_MASK* src, const VTS_AFFINE* srcPts,
                                const VTS_AFFINE* dstPts, VTS_AREA_MASK* out, int32_t mode, int32_t fill);
int32_t vtsCreateImgByThreePts(MMemMgr mem, const __tag_VSVL_OFFSCREEN* src, const __tag_rect* srcPlace,
                               const VTS_AFFINE* srcPts, const VTS_AFFINE* dstPts, __tag_VSVL_OFFSCREEN* out,
                               __tag_rect* outPlace, int32_t fill, int32_t mode);
int32_t _DeformMaskByThreePts_TPS(MMemMgr mem, const VTS_AREA_MASK* src, const VTS_AFFINE* srcPts,
                                  const VTS_AFFINE* dstPts, VTS_AREA_MASK* out, int32_t fill);

}  // namespace pexlin_makeup

#endif
