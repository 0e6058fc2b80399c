// NEON line functions of the pyramid (SIMDe translates them off ARM).
#include <stddef.h>

#include "pexlin_neon.h"
#include "ql31_pyramid_kernels.h"

namespace pexlin_skin {

namespace {

// Truncating expansions of 8 coarse columns for the even and odd columns of an even fine row
// (e0, e1) and of the odd fine row below (o0, o1).
struct Expanded {
    uint8x8_t e0, e1, o0, o1;
};

inline Expanded ExpandTruncating(const uint8_t* c0, const uint8_t* c1) {
    const uint8x8_t k = vld1_u8(c0), kr = vld1_u8(c0 + 1), kd = vld1_u8(c1), kdr = vld1_u8(c1 + 1);
    const uint8x8_t down = vhadd_u8(k, kd);
    return {k, vhadd_u8(k, kr), down, vhadd_u8(down, vhadd_u8(kr, kdr))};
}

inline Expanded ExpandRounded(const uint8_t* c0, const uint8_t* c1) {
    const uint8x8_t k = vld1_u8(c0), kr = vld1_u8(c0 + 1), kd = vld1_u8(c1), kdr = vld1_u8(c1 + 1);
    const uint16x8_t four = vaddq_u16(vaddl_u8(k, kr), vaddl_u8(kd, kdr));
    return {k, vrhadd_u8(k, kr), vrhadd_u8(k, kd), vrshrn_n_u16(four, 2)};
}

inline uint8x8_t Detail(uint8x8_t f, uint8x8_t e) {
    return vreinterpret_u8_s8(vqmovn_s16(vreinterpretq_s16_u16(vsubl_u8(f, e))));
}

inline uint8x8_t Rebuild(uint8x8_t d, uint8x8_t e) {
    const int16x8_t sum = vaddq_s16(vmovl_s8(vreinterpret_s8_u8(d)), vreinterpretq_s16_u16(vmovl_u8(e)));
    return vqmovun_s16(sum);
}

}  // namespace

namespace {

// Two fine rows against the truncating expansion, in place: op(fine, expansion) per sample.
template <uint8x8_t (*Op)(uint8x8_t, uint8x8_t)>
void LevelLine(uint8_t* fine, int32_t finePitch, int32_t count, const uint8_t* coarse, int32_t coarsePitch) {
    uint8_t* odd = fine + finePitch;
    for (int32_t i = 0; i < count; ++i) {
        const Expanded e = ExpandTruncating(coarse + 8 * i, coarse + coarsePitch + 8 * i);
        uint8x8x2_t even = vld2_u8(fine + 16 * i), below = vld2_u8(odd + 16 * i);
        even.val[0] = Op(even.val[0], e.e0);
        even.val[1] = Op(even.val[1], e.e1);
        below.val[0] = Op(below.val[0], e.o0);
        below.val[1] = Op(below.val[1], e.o1);
        vst2_u8(fine + 16 * i, even);
        vst2_u8(odd + 16 * i, below);
    }
}

}  // namespace

void _PydAnalysisOneLine_Arm_neon(uint8_t* fine, int32_t finePitch, int32_t count, const uint8_t* coarse,
                                  int32_t coarsePitch) {
    LevelLine<Detail>(fine, finePitch, count, coarse, coarsePitch);
}

void _PydSynthesisOneLine_Arm_neon(uint8_t* fine, int32_t finePitch, int32_t count, const uint8_t* coarse,
                                   int32_t coarsePitch) {
    LevelLine<Rebuild>(fine, finePitch, count, coarse, coarsePitch);
}

void PydExpandOneLine_neon(uint8_t* fine, int32_t finePitch, int32_t count, const uint8_t* coarse,
                           int32_t coarsePitch) {
    uint8_t* odd = fine + finePitch;
    for (int32_t i = 0; i < count; ++i) {
        const Expanded e = ExpandRounded(coarse + 8 * i, coarse + coarsePitch + 8 * i);
        const uint8x8x2_t even = {{e.e0, e.e1}}, below = {{e.o0, e.o1}};
        vst2_u8(fine + 16 * i, even);
        vst2_u8(odd + 16 * i, below);
    }
}

}  // namespace pexlin_skin
