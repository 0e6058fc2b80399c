// Operations on single 8-bit planes: threshold, resize, gain and offset, multiply, add and
// subtract of signed details, integral images and box smoothing. Sample codes: 0x10 unsigned,
// 0x110 signed 8-bit.
#ifndef PEXLIN_SKIN_QL31_PLANE_H
#define PEXLIN_SKIN_QL31_PLANE_H

#include <stdint.h>

#include "mmem.h"

namespace pexlin_skin {

constexpr int32_t kQL31ErrSampleCode = -701;

int32_t QL31ImgThresh(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                      int32_t height, int32_t threshold, int32_t mode);
// Mode 0 nearest, 1 bilinear (reduction), 2 box maximum and centre (reduction).
void GrayResize(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                int32_t dstPitch, int32_t dstWidth, int32_t dstHeight, int32_t mode);
int32_t QL31ImgTune(const uint8_t* src, int32_t srcPitch, int32_t srcCode, uint8_t* dst, int32_t dstPitch,
                    int32_t dstCode, int32_t width, int32_t height, int32_t offset, int32_t gain);
// gain in Q8 (256 = 1). Every column gets (s gain + 128) >> 8, clamped to the sample range.
int32_t QL31ImgMulti(const uint8_t* src, int32_t srcPitch, int32_t srcCode, uint8_t* dst, int32_t dstPitch,
                     int32_t dstCode, int32_t width, int32_t height, int32_t gain);
// d = clamp(a + b): a unsigned, b signed detail, d unsigned.
int32_t QL31ImgAdd(const uint8_t* a, int32_t pitchA, int32_t codeA, const uint8_t* b, int32_t pitchB, int32_t codeB,
                   uint8_t* dst, int32_t dstPitch, int32_t dstCode, int32_t width, int32_t height);
// d = clamp(a - b): a, b unsigned, d signed.
int32_t QL31ImgSubtract(const uint8_t* a, int32_t pitchA, int32_t codeA, const uint8_t* b, int32_t pitchB,
                        int32_t codeB, uint8_t* dst, int32_t dstPitch, int32_t dstCode, int32_t width,
                        int32_t height);
// Tables of (height + 1) rows of tablePitch entries (at least width + 1), first row and column 0.
void QL31Integral_UINT32(const uint8_t* src, int32_t srcPitch, int32_t srcCode, uint32_t* sums, uint32_t* squares,
                         int32_t tablePitch, int32_t width, int32_t height);
void QL31Integral(const uint8_t* src, int32_t srcPitch, int32_t srcCode, uint16_t* sums, uint32_t* squares,
                  int32_t tablePitch, int32_t width, int32_t height);
// d x d window mean; 0 or -201.
int32_t QL31SmoothBlock(MMemMgr mgr, const uint8_t* src, int32_t srcPitch, int32_t srcCode, uint8_t* dst,
                        int32_t dstPitch, int32_t dstCode, int32_t width, int32_t height, int32_t d);

void QL31ImgMultiConst_I8_ARM(const int8_t* src, int32_t srcPitch, int8_t* dst, int32_t dstPitch, int32_t width,
                              int32_t height, int32_t gain);
void QL31ImgAdd_U8_I8_U8_ARM(const uint8_t* a, int32_t pitchA, const int8_t* b, int32_t pitchB, uint8_t* dst,
                             int32_t dstPitch, int32_t width, int32_t height);
void QL31ImgSubtract_U8_U8_I8_ARM(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB, int8_t* dst,
                                  int32_t dstPitch, int32_t width, int32_t height);

}  // namespace pexlin_skin

#endif
