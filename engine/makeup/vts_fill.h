// Mask filling, the staircase hull, grey line drawing and mask-guided smoothing.
#ifndef PEXLIN_VTS_FILL_H
#define PEXLIN_VTS_FILL_H

#include "vts_mask.h"

namespace pexlin_makeup {

typedef int32_t (*VtsFillFn)(int32_t value);

// Inclusive bounding box of a start-pixel fill.
struct VtsFillBox {
    int32_t left, top, right, bottom;
};

int32_t vtsMaskFill(VTS_MASK* mask, int32_t unused, VtsValueFn predicate, int32_t reference, VtsFillFn fill,
                    int32_t value);
// 4-connected fill from a matching start pixel (written whatever the destination held); the pixels filled
// besides the start pixel, 0 when the start pixel is outside or does not match, -201 without memory.
int32_t vtsMaskFillBySeed(MMemMgr mem, const VTS_MASK* src, VTS_MASK* dst, VtsFillBox* box, int32_t seedX,
                          int32_t seedY, VtsValueFn predicate, int32_t reference, VtsFillFn fill, int32_t value);
// As above, within a limit mask (non-zero where filling may go), counting the start pixel; 0 when the
// start pixel is outside, -201 without memory.
int32_t vtsMaskFillBySeedEx(MMemMgr mem, const VTS_MASK* src, VTS_MASK* dst, VtsFillBox* box, const VTS_MASK* limit,
                            int32_t seedX, int32_t seedY, VtsValueFn predicate, int32_t reference, VtsFillFn fill,
                            int32_t value);
// Matching pixels not connected to a zero border pixel get the fill value. 0, -2 without a
// predicate, -201 without memory.
int32_t vtsFillHollowInGray(MMemMgr mem, uint8_t* plane, int32_t pitch, int32_t width, int32_t height,
                            VtsValueFn predicate, int32_t reference, int32_t value);
void vtsMaskConvex(VTS_MASK* mask, VtsValueFn predicate, int32_t reference, VtsFillFn fill, int32_t value);
// Writes are clipped to width x height.
void vtsDrawLineInGray(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, const VTS_POINT* p0,
                       const VTS_POINT* p1, int32_t value, int32_t halfThickness);
// End points in units of 1/scale; writes are clipped to width x height when both are positive.
void vtsDrawFloatLineInGray(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, const VTS_POINT* p0,
                            const VTS_POINT* p1, int32_t scale, int32_t value);
int32_t vtsMaskErode(MMemMgr mem, const VTS_MASK* src, VTS_MASK* dst, int32_t size);
int32_t vtsMaskDilate(MMemMgr mem, const VTS_MASK* src, VTS_MASK* dst, int32_t size);
int32_t vtsImgSmoothByMask(void* unused, __tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, int32_t radius,
                           int32_t strength);

}  // namespace pexlin_makeup

#endif
