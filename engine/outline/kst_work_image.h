// Nearest-neighbour scalers and converters the outline work image is built with, its three upright
// rotations and the point rotation back. Positions are 10-bit fixed point starting at 512 (half a
// source sample); sample indices never pass the last row or column given.
#ifndef PEXLIN_KST_WORK_IMAGE_H
#define PEXLIN_KST_WORK_IMAGE_H

#include <stdint.h>

#include "kst.h"

namespace kst {

// Source index of output sample i: (512 + i * step) >> shift, at most last.
inline int32_t SampleIndex(int32_t i, int32_t step, int shift, int32_t last) {
    const int64_t p = (512 + static_cast<int64_t>(i) * step) >> shift;
    return p > last ? last : static_cast<int32_t>(p);
}

// One 8-bit plane to one 8-bit plane; lastRow and lastCol bound the source.
void ZoomYUV422HY_kst(uint8_t* out, int32_t srcPitch, int32_t step, int32_t outPitch, const uint8_t* src,
                      int32_t outWidth, int32_t outHeight, int32_t lastRow, int32_t lastCol);
// The same scaler, as used for the luma of the two-plane formats.
void ZoomLPYIUV420Y_kst(uint8_t* out, int32_t srcPitch, int32_t step, int32_t outPitch, const uint8_t* src,
                        int32_t outWidth, int32_t outHeight, int32_t lastRow, int32_t lastCol);
// Interleaved chroma pairs to two planes (first byte of a pair to evenOut, second to oddOut); rows and
// pairs at (512 + i * step) >> 11. lastPair bounds the pairs of a row.
void ZoomLPYIUV420UV_kst(uint8_t* evenOut, uint8_t* oddOut, int32_t step, int32_t outPitch, const uint8_t* src,
                         int32_t outWidth, int32_t outHeight, int32_t srcPitch, int32_t lastRow, int32_t lastPair);
// Packed Y0 U Y1 V to a Y plane and two half-width chroma planes (chroma pitch yPitch / 2); whole
// groups of four output pixels only. lastCol bounds the source pixels.
void ZoomYUV_YUV422_kst(uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcPitch, int32_t step, int32_t yPitch,
                        const uint8_t* src, int32_t width, int32_t height, int32_t lastRow, int32_t lastCol);
// Packed Y1 V Y0 U: the luma of each output pair exchanged, U from byte 3 and V from byte 1.
void ZoomYVYU2_YUV_kst(uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcPitch, int32_t step, int32_t yPitch,
                       const uint8_t* src, int32_t width, int32_t height, int32_t lastRow, int32_t lastCol);
// Y of packed 4:2:2 only; output rows follow each other at width - width % 4.
void ZoomYUV422_kst(uint8_t* y, int32_t srcPitch, int32_t step, const uint8_t* src, int32_t width, int32_t height,
                    int32_t lastRow, int32_t lastCol);
// Two chroma planes to two chroma planes; output row k reads source row (512 + (2k + 1) * step) >> 11.
void ZoomYUV422HUV_kst(uint8_t* uOut, uint8_t* vOut, int32_t step, int32_t outPitch, const uint8_t* uSrc,
                       const uint8_t* vSrc, int32_t outWidth, int32_t outHeight, int32_t srcPitch, int32_t lastRow,
                       int32_t lastCol);
// Y (pitch width), U and V (pitch width / 2) to packed Y0 U Y1 V of pitch 2 * width; width even.
void YUV2YUYV422_kst(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t width,
                     int32_t height);

// Turn the scaled image about the face centre into the work image of the same size.
int32_t RotateImg_90_YUV422(const KST_IMAGE* scaled, KST_IMAGE* work, int32_t x, int32_t y, int32_t w, int32_t h,
                            KST_ROTATION* out);
int32_t RotateImg_270_YUV422(const KST_IMAGE* scaled, KST_IMAGE* work, int32_t x, int32_t y, int32_t w, int32_t h,
                             KST_ROTATION* out);
int32_t RotateImg_180_YUV422(const KST_IMAGE* scaled, KST_IMAGE* work, int32_t x, int32_t y, int32_t w, int32_t h,
                             KST_ROTATION* out);

// Undoes the work image's rotation on 95 points; out must not be in.
void PntsRotateBack(const KST_POINT in[KST_POINT_COUNT], KST_POINT out[KST_POINT_COUNT], const KST_ROTATION* rotation);

}  // namespace kst

#endif
