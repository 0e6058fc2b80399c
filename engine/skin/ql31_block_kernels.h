// Kernels of the block non-local filter on 8 x 8 and 4 x 4 blocks of one-byte samples: distances,
// weighted sums into accumulators, output from the sums, flat-block helpers and the signed
// constant multiply. The NEON forms (`_NEON`) have portable counterparts with identical results:
// DiffAbsSum_B8_U8_C, DiffAbsSum_B8_I8_C, QL31TwoWeightSum_B8_U8_Arm_16, ImgMultiConst_I8_C and
// ImgMultiQ8_I8_C. The `_Arm` forms are portable code with the results of the word-wise routines.
#ifndef PEXLIN_SKIN_QL31_BLOCK_KERNELS_H
#define PEXLIN_SKIN_QL31_BLOCK_KERNELS_H

#include <stdint.h>

namespace pexlin_skin {

constexpr int32_t kQL31SampleU8 = 0x10;
constexpr int32_t kQL31SampleI8 = 0x110;

// Distances. SAD = sum of |a - b| over the block; "squared" results are SAD * SAD >> 6.
int32_t QL31DiffAbsSum(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB, int32_t format);
int32_t DiffAbsSum_B8_U8_NEON(const uint8_t* a, const uint8_t* b, int32_t pitch);  // plain SAD
int32_t DiffAbsSum_B8_I8_NEON(const int8_t* a, const int8_t* b, int32_t pitch);
int32_t DiffAbsSum_B8_U8_C(const uint8_t* a, const uint8_t* b, int32_t pitch);
int32_t DiffAbsSum_B8_I8_C(const int8_t* a, const int8_t* b, int32_t pitch);
int32_t QL31DiffAbsSum_B8_U8_Arm(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB);
int32_t QL31DiffAbsSum_B8_I8_Arm(const int8_t* a, int32_t pitchA, const int8_t* b, int32_t pitchB);
int32_t QL31DiffAbsSum_U8_C(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB);
int32_t QL31DiffAbsSum_I8_C(const int8_t* a, int32_t pitchA, const int8_t* b, int32_t pitchB);

// The block at p against itself shifted both ways along one direction; they read one sample
// beyond the block on each side. H8 and V8 give squared results, DL8 and DR8 plain SADs.
void QL31DiffAbsSum_H8_U8_Arm(const uint8_t* p, int32_t pitch, int32_t* out1, int32_t* out2);
void QL31DiffAbsSum_H8_I8_Arm(const int8_t* p, int32_t pitch, int32_t* out1, int32_t* out2);
void QL31DiffAbsSum_V8_U8_Arm(const uint8_t* p, int32_t pitch, int32_t* out1, int32_t* out2);
void QL31DiffAbsSum_V8_I8_Arm(const int8_t* p, int32_t pitch, int32_t* out1, int32_t* out2);
void QL31DiffAbsSum_DL8_U8_Arm(const uint8_t* p, int32_t pitch, int32_t* out1, int32_t* out2);
void QL31DiffAbsSum_DL8_I8_Arm(const int8_t* p, int32_t pitch, int32_t* out1, int32_t* out2);
void QL31DiffAbsSum_DR8_U8_Arm(const uint8_t* p, int32_t pitch, int32_t* out1, int32_t* out2);
void QL31DiffAbsSum_DR8_I8_Arm(const int8_t* p, int32_t pitch, int32_t* out1, int32_t* out2);

// Quadrant-balanced distance: 0x7FFFFFFF when the quadrant SADs are too uneven.
int32_t QL31QtrDiffAbsSum_B8(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB, int32_t format);
int32_t QL31QtrDiffAbsSum_B8_U8_Arm(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB);
int32_t QL31QtrDiffAbsSum_B8_I8_Arm(const int8_t* a, int32_t pitchA, const int8_t* b, int32_t pitchB);

// Flat-block helpers.
void QL31GetMeanAndVar_B8_U8_Arm(const uint8_t* patch, int32_t pitch, int32_t* sum, int32_t* var);
void QL31Expand_88_U8_Arm(const uint8_t* guide, int32_t guidePitch, uint8_t* dst, int32_t dstPitch, int32_t w);
void QL31CpyBlk_U8_to_U8_Arm(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t width,
                             int32_t height);
void QL31MMSE_B8_U8_Arm(const uint8_t* x, int32_t pitchX, const uint8_t* y, int32_t pitchY, uint8_t* out,
                        int32_t pitchOut, int32_t d, int32_t e);
void QL31MMSE_B8_I8_Arm(const int8_t* x, int32_t pitchX, const int8_t* y, int32_t pitchY, int8_t* out,
                        int32_t pitchOut, int32_t d, int32_t e);

// Weighted sums; accumulators hold step x step entries, row-major. 16-bit sums wrap.
void QL31OneWeightSum_U8_U16(uint16_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t step);
void QL31OneWeightSum_B8_U8_Arm_16(uint16_t* acc, const uint8_t* block, int32_t pitch, int32_t w);
void QL31OneWeightSum_B4_U8_Arm_16(uint16_t* acc, const uint8_t* block, int32_t pitch, int32_t w);
void QL31OneWeightSum_U8_U32(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t step);
void QL31OneWeightSum_B8_U8_Arm_32(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w);
void QL31OneWeightSum_I8_I16(int16_t* acc, const int8_t* block, int32_t pitch, int32_t w, int32_t step);
void QL31OneWeightSum_I8_I32(int32_t* acc, const int8_t* block, int32_t pitch, int32_t w, int32_t step);
void QL31OneWeightSum_B8_I8_Arm_16(uint16_t* acc, const int8_t* block, int32_t pitch, int32_t w);  // w (x + 128)
void QL31OneWeightSum_B8_I8_Arm_32(int32_t* acc, const int8_t* block, int32_t pitch, int32_t w);
// Weights are taken as 8-bit values (those in use are at most 16).
void QL31TwoWeightSum_U8_U16(uint16_t* acc, const uint8_t* b1, int32_t w1, const uint8_t* b2, int32_t w2,
                             int32_t pitch, int32_t step);
void TwoWeightSum_B8_U8_NEON(uint16_t* acc, const uint8_t* b1, int32_t pitch, int32_t w1, const uint8_t* b2,
                             int32_t w2);
void QL31TwoWeightSum_B8_U8_Arm_16(uint16_t* acc, const uint8_t* b1, int32_t pitch, int32_t w1, const uint8_t* b2,
                                   int32_t w2);
void QL31TwoWeightSum_B4_U8_Arm_16(uint16_t* acc, const uint8_t* b1, int32_t pitch, int32_t w1, const uint8_t* b2,
                                   int32_t w2);

// Output from sums: out = (w (x - mu) + 256 mu + 128) >> 8, mu the weighted mean of the entry and
// x the block's own sample. A weight total S <= 0 leaves mu = x.
void QL31ImgFromSum_U8_U16(const uint8_t* own, int32_t ownPitch, int32_t s, int32_t w, int32_t step, uint8_t* dst,
                           int32_t dstPitch, const uint16_t* acc);
void QL31ImgFromSum_B8_U8_U16_Arm(const uint8_t* own, int32_t ownPitch, int32_t s, int32_t w, uint8_t* dst,
                                  int32_t dstPitch, const uint16_t* acc);
void QL31ImgFromSum_B4_U8_U16_Arm(const uint8_t* own, int32_t ownPitch, int32_t s, int32_t w, uint8_t* dst,
                                  int32_t dstPitch, const uint16_t* acc);
void QL31ImgFromSum_U8_U32(const uint8_t* own, int32_t ownPitch, int32_t s, int32_t w, int32_t step, uint8_t* dst,
                           int32_t dstPitch, const uint32_t* acc);
void QL31ImgFromSum_I8_I16(const int8_t* own, int32_t ownPitch, int32_t s, int32_t w, int32_t step, int8_t* dst,
                           int32_t dstPitch, const int16_t* acc);
void QL31ImgFromSum_I8_I32(const int8_t* own, int32_t ownPitch, int32_t s, int32_t w, int32_t step, int8_t* dst,
                           int32_t dstPitch, const int32_t* acc);
void QL31ImgFromSum_B8_I8_I16_Arm(const int8_t* own, int32_t ownPitch, int32_t s, int32_t w, int8_t* dst,
                                  int32_t dstPitch, const uint16_t* acc);

// In place on the first 16 floor(width / 16) samples of each row: x = sat((x f + 32) >> 6), f the
// factor's low byte as a signed Q6 value.
void ImgMultiConst_I8_NEON(int8_t* data, int32_t pitch, int32_t width, int32_t height, int32_t factor);
void ImgMultiConst_I8_C(int8_t* data, int32_t pitch, int32_t width, int32_t height, int32_t factor);
// The Q8 form the plane multiply uses on every column: x = sat((x gain + 128) >> 8).
void ImgMultiQ8_I8_NEON(int8_t* data, int32_t pitch, int32_t width, int32_t height, int32_t gain);
void ImgMultiQ8_I8_C(int8_t* data, int32_t pitch, int32_t width, int32_t height, int32_t gain);

}  // namespace pexlin_skin

#endif
