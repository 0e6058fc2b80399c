// NEON block-filter kernels (SIMDe translates them off ARM).
#include <stddef.h>

#include <algorithm>

#include "pexlin_neon.h"
#include "ql31_block_kernels.h"
#include "ql31_sample.h"

namespace pexlin_skin {

namespace {

// Works on 8 x 8 byte blocks and on planes of signed bytes, a row at a time in vector registers.
// The two distances gather absolute differences in eight 16-bit lanes and fold them here by
// widening pairwise adds. The weighted sum adds two blocks into the caller's accumulator, and the
// two multiplies rewrite samples in place. No state is kept between calls.
inline int32_t HorizontalSum(uint16x8_t v) {
    const uint32x4_t a = vpaddlq_u16(v);
    const uint64x2_t b = vpaddlq_u32(a);
    return static_cast<int32_t>(vgetq_lane_u64(b, 0) + vgetq_lane_u64(b, 1));
}

}  // namespace

int32_t DiffAbsSum_B8_U8_NEON(const uint8_t* a, const uint8_t* b, int32_t pitch) {
    // Eight rows add at most 8 x 255 = 2040 to a lane, so 16 bits cannot overflow; the whole block
    // reaches at most 16320.
    uint16x8_t acc = vdupq_n_u16(0);
    for (int32_t y = 0; y < 8; ++y) acc = vaddw_u8(acc, vabd_u8(vld1_u8(RowAt(a, pitch, y)), vld1_u8(RowAt(b, pitch, y))));
    return HorizontalSum(acc);
}

int32_t DiffAbsSum_B8_I8_NEON(const int8_t* a, const int8_t* b, int32_t pitch) {
    uint16x8_t acc = vdupq_n_u16(0);
    for (int32_t y = 0; y < 8; ++y) {
        // The absolute difference of two signed bytes (0..255) fits an unsigned byte.
        const uint8x8_t d = vreinterpret_u8_s8(vabd_s8(vld1_s8(RowAt(a, pitch, y)), vld1_s8(RowAt(b, pitch, y))));
        acc = vaddw_u8(acc, d);
    }
    return HorizontalSum(acc);
}

void TwoWeightSum_B8_U8_NEON(uint16_t* acc, const uint8_t* b1, int32_t pitch, int32_t w1, const uint8_t* b2,
                             int32_t w2) {
    const uint8x8_t k1 = vdup_n_u8(static_cast<uint8_t>(w1)), k2 = vdup_n_u8(static_cast<uint8_t>(w2));
    for (int32_t y = 0; y < 8; ++y) {
        uint16x8_t v = vld1q_u16(acc + 8 * y);
        // With both weights 16 a call adds at most 2 x 16 x 255 = 8160 to an entry, so eight such
        // calls from zero still fit in 16 bits.
        v = vmlal_u8(v, vld1_u8(RowAt(b1, pitch, y)), k1);
        v = vmlal_u8(v, vld1_u8(RowAt(b2, pitch, y)), k2);
        vst1q_u16(acc + 8 * y, v);
    }
}

void ImgMultiConst_I8_NEON(int8_t* data, int32_t pitch, int32_t width, int32_t height, int32_t factor) {
    // Read as signed, 64 is 1.0, 0xC0 is -1.0 and 128 becomes -2.0. Products stay within 16384 in
    // size, so 16-bit lanes hold them.
    const int16_t f = static_cast<int8_t>(static_cast<uint8_t>(factor & 0xFF));
    const int32_t n = (width / 16) * 16;
    for (int32_t y = 0; y < height; ++y) {
        int8_t* row = RowAt(data, pitch, y);
        for (int32_t x = 0; x < n; x += 16) {
            const int8x16_t v = vld1q_s8(row + x);
            const int16x8_t lo = vrshrq_n_s16(vmulq_n_s16(vmovl_s8(vget_low_s8(v)), f), 6);
            const int16x8_t hi = vrshrq_n_s16(vmulq_n_s16(vmovl_s8(vget_high_s8(v)), f), 6);
            // Narrowing must saturate: -128 times -128 is 16384, which shifts to 256 and is stored
            // as 127.
            vst1q_s8(row + x, vcombine_s8(vqmovn_s16(lo), vqmovn_s16(hi)));
        }
    }
}

void ImgMultiQ8_I8_NEON(int8_t* data, int32_t pitch, int32_t width, int32_t height, int32_t gain) {
    // The limit keeps products within 2^23 and changes no result: at 65536 even a sample of 1
    // gives 256, which already saturates.
    const int32_t g = std::min(65536, std::max(-65536, gain));
    const int32_t n = (width / 16) * 16;
    for (int32_t y = 0; y < height; ++y) {
        int8_t* row = RowAt(data, pitch, y);
        for (int32_t x = 0; x < n; x += 16) {
            const int8x16_t v = vld1q_s8(row + x);
            const int16x8_t halves[2] = {vmovl_s8(vget_low_s8(v)), vmovl_s8(vget_high_s8(v))};
            int8x8_t out[2];
            for (int h = 0; h < 2; ++h) {
                const int32x4_t a = vrshrq_n_s32(vmulq_n_s32(vmovl_s16(vget_low_s16(halves[h])), g), 8);
                const int32x4_t b = vrshrq_n_s32(vmulq_n_s32(vmovl_s16(vget_high_s16(halves[h])), g), 8);
                out[h] = vqmovn_s16(vcombine_s16(vqmovn_s32(a), vqmovn_s32(b)));
            }
            vst1q_s8(row + x, vcombine_s8(out[0], out[1]));
        }
    }
}

}  // namespace pexlin_skin
