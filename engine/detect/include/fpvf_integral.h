// Summed-area images of 8-bit working images: 16-bit wrapping integrals with squared integrals for the
// sparse cascades, the level images they sample, the toolkit's 32-bit integral and an area reduction.
#ifndef PEXLIN_FPVF_INTEGRAL_H
#define PEXLIN_FPVF_INTEGRAL_H

#include <stdint.h>

#include "fpvf_toolkit.h"

namespace pexlin_detect {

// Row widths of the 16-bit integrals. A 512-element row holds the integral of an image up to 511 pixels
// wide and detection's positions keep x in 9 bits; a 256-element row holds up to 255 with x in 8 bits.
// The rows are not widened: detection caps its working size at kVfDetMaxWidth, so that its working,
// level and integral images always fit, and tracking caps its working width at set-up so that the
// widest level image it integrates (the working width plus a 10-pixel band on each side) stays within
// kVfTrkMaxWidth. The checked kernels below also clamp the region to these limits and to the images
// given, so that nothing is written outside them whatever the caller.
constexpr int32_t kVfDetIntegralCols = 512;
constexpr int32_t kVfDetMaxWidth = kVfDetIntegralCols - 1;
constexpr int32_t kVfTrkIntegralCols = 256;
constexpr int32_t kVfTrkMaxWidth = kVfTrkIntegralCols - 1;
// Rows after row h of a 16-bit integral (and of detection's squared integral) that hold column sums.
constexpr int32_t kVfIntegralScratchRows = 2;

extern const int32_t fpvf_vf8x32fSqrTab[256];

// Raw kernels. The caller guarantees: width + 1 elements fit a row of sum (and of squared), sum has
// height + 3 rows, squared has height + 3 rows (Sparse_32shift) or height + 1 rows (SPARSE_FT).
// Squared may be null.
void ivfIntegralImage_8u16u_32s_C1R_Sparse_32shift(const uint8_t* src, int32_t srcStep, uint16_t* sum,
                                                   int32_t sumStep, int32_t* squared, int32_t sqStep,
                                                   int32_t width, int32_t height);
void ivfIntegralImage_8u16u_32s_C1R_SPARSE_FT(const uint8_t* src, int32_t srcStep, uint16_t* sum,
                                              int32_t sumStep, int32_t* squared, int32_t sqStep, int32_t width,
                                              int32_t height);
// SPARSE_FT with 64-bit squared sums, for tracking's squared integral of element type 6.
void ivfIntegralImage_8u16u_64s_C1R_SPARSE_FT(const uint8_t* src, int32_t srcStep, uint16_t* sum,
                                              int32_t sumStep, int64_t* squared, int32_t sqStep, int32_t width,
                                              int32_t height);

// Checked forms over images: the region (width x height from the source's origin) is clamped to what
// the source, the sum (16-bit, with scratch rows) and the squared image (32-bit; 64-bit also accepted
// by the tracking form) can hold. Returns 0, or 2 when an image is missing or of the wrong type
// (nothing written). The integrated size is written to *done_w / *done_h when given.
int32_t fpvf_vfSparseIntegral_32shift(const VfImage* src, VfImage* sum, VfImage* squared, int32_t width,
                                      int32_t height, int32_t* done_w, int32_t* done_h);
int32_t fpvf_vfSparseIntegral_FT(const VfImage* src, VfImage* sum, VfImage* squared, int32_t width, int32_t height,
                                 int32_t* done_w, int32_t* done_h);

// Level image 1..3 from a 16-bit integral (h + 3 rows: rows 0..h, then the scratch rows); the region is
// clamped to both images and to the integrated rows.
void fpvf_ComputeimgpyramidbasedonIntegral(VfImage* level, const VfImage* integral, int32_t width, int32_t height,
                                           int32_t levelIndex, int32_t x0, int32_t y0);

// Toolkit 32-bit integrals over image or matrix headers.
void fpvf_vfIntegral_smallrect(const void* src, void* sum, void* squared);
void fpvf_vfIntegral(const void* src, void* sum, void* squared);

} // namespace pexlin_detect

extern "C" {
// Exported members of the family without a caller: each pixel is halved before summing and squaring.
PEXLIN_EXPORT void ivfIntegralImage_8u16u_32s_C1R_FD(const uint8_t* src, int32_t srcStep, uint16_t* sum,
                                                     int32_t sumStep, int32_t* squared, int32_t sqStep,
                                                     int32_t width, int32_t height);
PEXLIN_EXPORT void ivfIntegralImage_8u16u_32s_C1R_FT(const uint8_t* src, int32_t srcStep, uint16_t* sum,
                                                     int32_t sumStep, int32_t* squared, int32_t sqStep,
                                                     int32_t width, int32_t height);
// Area-averaging reduction of src into dst (dstWidth x dstHeight) over src's 32-bit integral. The work
// table holds 2 * (max(dstWidth, dstHeight) + 1) int32.
PEXLIN_EXPORT void vfResize_area(int32_t* work, pexlin_detect::VfImage* src, pexlin_detect::VfImage* dst,
                                 pexlin_detect::VfImage* integral, int32_t srcWidth, int32_t srcHeight,
                                 int32_t dstWidth, int32_t dstHeight);
}

#endif
