// Colour-by-mask kernels per YUV layout (adaptive blend) and the mask-guided smoothing of packed
// Y0 U Y1 V images.
#ifndef PEXLIN_VTS_COLOR_KERNELS_H
#define PEXLIN_VTS_COLOR_KERNELS_H

#include "vts_engine.h"

namespace pexlin_makeup {

// Paint colour (Y<<16 | U<<8 | V) through the mask at level 0..256. Flags: 1 scales the level by
// how far the area's mean luma is from the colour's, 2 weights by the pixel's luma, 4 shifts luma
// by the colour's distance from the mean instead of blending toward it.
int32_t vtsImgColorByMask_YUYV_Arm(__tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, uint32_t yuv, int32_t level,
                                   int32_t flags);
int32_t vtsImgColorByMask_Y1VY0U_Arm(__tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, uint32_t yuv,
                                     int32_t level, int32_t flags);
int32_t vtsImgColorByMask_YUV422_Arm(__tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, uint32_t yuv,
                                     int32_t level, int32_t flags);
int32_t vtsImgColorByMask_YUV422LP_Arm(__tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, uint32_t yuv,
                                       int32_t level, int32_t flags);
int32_t vtsImgColorByMask_YUV420_Arm(__tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, uint32_t yuv,
                                     int32_t level, int32_t flags);
int32_t vtsImgColorByMask_YUV420LP_Arm(__tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, uint32_t yuv,
                                       int32_t level, int32_t flags);
// The mask's rectangle must lie inside the image. 0, or -101 for another layout.
int32_t vtsImgSmoothByMask_YUYV_Arm(void* unused, __tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask,
                                    int32_t radius, int32_t strength);

}  // namespace pexlin_makeup

#endif
