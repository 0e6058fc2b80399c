// Reduction and masked re-expansion of the luma of an image: planar luma planes and the packed
// 4:2:2 layouts (two luma bytes per four-byte group).
#ifndef PEXLIN_SKIN_QL31_LUMA_PYRAMID_H
#define PEXLIN_SKIN_QL31_LUMA_PYRAMID_H

#include <stdint.h>

#include "mmem.h"
#include "ql31_block.h"
#include "ql31_image.h"
#include "ql31_mask.h"

namespace pexlin_skin {

// Reduces the image's luma into the block's in-image part and mirror-fills the rest; 0 or -101.
int32_t QL31ReduceYBlock(MMemMgr mgr, QL31_CHANNEL_BLOCK* block, const QL31_IMAGE* image);
// Output (X, Y) from luma (2X, 2Y): 3 x 3 weights [1 2 1], (sum + 8) >> 4; a missing neighbour is
// replaced by the centre.
void QL31ReduceYBlock_YUYV(const uint8_t* image, int32_t pitch, int32_t width, int32_t height, int32_t x0, int32_t x1,
                           int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch);
void QL31ReduceYBlock_Y1VY0U(const uint8_t* image, int32_t pitch, int32_t width, int32_t height, int32_t x0,
                             int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch);
// Word-parallel forms (two output rows, four outputs a pass inside; the portable kernel on the
// first and last rows and columns); identical results.
void QL31ReduceYBlock_YUYV_ARM(const uint8_t* image, int32_t pitch, int32_t width, int32_t height, int32_t x0,
                               int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch);
void QL31ReduceYBlock_Y1VY0U_ARM(const uint8_t* image, int32_t pitch, int32_t width, int32_t height, int32_t x0,
                                 int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch);

// Blends the rounded expansion of the block's valid area into the image's luma over twice that
// area, by the mask (one sample per cell); 0 or -101.
int32_t QL31ExpandYBlock(const QL31_IMAGE* image, const QL31_CHANNEL_BLOCK* block, int32_t cellWidth,
                         int32_t cellHeight, const QL31_MASK* mask);
// coarseRight, coarseBottom: end of the coarse plane; the mask is (data, pitch, width, height).
void QL31ExpandYBlock_YUYV(uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const uint8_t* coarse, int32_t coarsePitch, int32_t coarseRight, int32_t coarseBottom,
                           const QL31_MASK* mask, int32_t cellWidth, int32_t cellHeight);
void QL31ExpandYBlock_Y1VY0U(uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                             const uint8_t* coarse, int32_t coarsePitch, int32_t coarseRight, int32_t coarseBottom,
                             const QL31_MASK* mask, int32_t cellWidth, int32_t cellHeight);
// The same blends, word-parallel over whole mask cells (cells of at least 8 x 8), the portable
// blend on the bands around them; identical results.
void QL31ExpandYBlock_YUYV_ARM(uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               const uint8_t* coarse, int32_t coarsePitch, int32_t coarseRight, int32_t coarseBottom,
                               const QL31_MASK* mask, int32_t cellWidth, int32_t cellHeight);
void QL31ExpandYBlock_Y1VY0U_ARM(uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                 const uint8_t* coarse, int32_t coarsePitch, int32_t coarseRight, int32_t coarseBottom,
                                 const QL31_MASK* mask, int32_t cellWidth, int32_t cellHeight);
void QL31ExpandBlockByMask(uint8_t* plane, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const uint8_t* coarse, int32_t coarsePitch, int32_t coarseRight, int32_t coarseBottom,
                           const QL31_MASK* mask, int32_t cellWidth, int32_t cellHeight);

}  // namespace pexlin_skin

#endif
