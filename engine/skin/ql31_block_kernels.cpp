// Portable block-filter kernels.
#include <stddef.h>
#include <stdlib.h>

#include <algorithm>

#include "ql31_block_kernels.h"
#include "ql31_sample.h"

namespace pexlin_skin {

namespace {

// Compares 8 x 8 sample patches, sums weighted patches and turns the sums back into filtered
// samples, with further kernels for blending, doubling, copying and scaling. The templates hold
// the arithmetic, while the named functions fix sample type, step, bias and rounding. Accumulators
// are packed step x step arrays that the sum kernels only add to, so they must be cleared before
// the first patch. The matching QL31ImgFromSum function then needs the total of the added weights
// as s.
inline int32_t Squared(int32_t sad) { return (sad * sad) >> 6; }

// SAD of the w x h region of a and b, each with its own pitch.
template <typename T>
int32_t Sad(const T* a, int32_t pitchA, const T* b, int32_t pitchB, int32_t w, int32_t h) {
    int32_t sum = 0;
    for (int32_t y = 0; y < h; ++y) {
        const T* ra = RowAt(a, pitchA, y);
        const T* rb = RowAt(b, pitchB, y);
        for (int32_t x = 0; x < w; ++x) sum += abs(static_cast<int32_t>(ra[x]) - static_cast<int32_t>(rb[x]));
    }
    return sum;
}

// The block against itself moved by (dy, dx).
template <typename T>
int32_t ShiftedSad(const T* p, int32_t pitch, int32_t dy, int32_t dx) {
    // The moved patch reaches outside the block, so the samples on that side must be readable: dy
    // -1 reads the row above the patch.
    const T* q = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(p) +
                                            static_cast<ptrdiff_t>(dy) * pitch + dx * static_cast<int32_t>(sizeof(T)));
    return Sad(p, pitch, q, pitch, 8, 8);
}

// Patch distance that also looks at how evenly the difference is spread over the four 4 x 4
// quarters, so that a strong local difference is not hidden by a low total.
template <typename T>
int32_t QuarterBalanced(const T* a, int32_t pitchA, const T* b, int32_t pitchB) {
    int32_t q[4];
    for (int k = 0; k < 4; ++k) {
        const int32_t oy = (k / 2) * 4, ox = (k % 2) * 4;
        q[k] = Sad(RowAt(a, pitchA, oy) + ox, pitchA, RowAt(b, pitchB, oy) + ox, pitchB, 4, 4);
    }
    const int32_t mn = *std::min_element(q, q + 4), mx = *std::max_element(q, q + 4);
    // A quarter differing more than 32 times as much as the least different one rules the patch
    // out with the largest distance. Quarter sums 0, 0, 0, 1 are already ruled out, because 32 * 0
    // < 1.
    if (32 * mn < mx) return 0x7FFFFFFF;
    const int32_t sad = q[0] + q[1] + q[2] + q[3];
    // Equal quarters halve the squared distance and uneven ones raise it. Four sums of 10 give 40
    // * 40 >> 6 = 25, then 25 * 11 / 22 = 12.5, cut to 12. The added ones keep the divisor above
    // zero when a quarter matches exactly.
    const float v = static_cast<float>(Squared(sad)) * static_cast<float>(mx + 1) / static_cast<float>(2 * (mn + 1));
    return static_cast<int32_t>(v);
}

// Moves each sample of x toward y by the fraction e / d. When d is zero, out is left untouched, so
// it must already hold usable samples.
template <typename T, typename Out>
void MoveToward(const T* x, int32_t pitchX, const T* y, int32_t pitchY, T* out, int32_t pitchOut, int32_t d,
                int32_t e) {
    if (d == 0) return;
    // The fraction is held in 17-bit fixed point, and e must fit 16 signed bits. With d 4 and e 1,
    // k is 32768, and x 100 with y 120 gives 100 + 5 = 105.
    const int64_t k = static_cast<int64_t>(static_cast<int16_t>(e)) * 131072 / d;
    for (int32_t r = 0; r < 8; ++r) {
        const T* rx = RowAt(x, pitchX, r);
        const T* ry = RowAt(y, pitchY, r);
        T* ro = RowAt(out, pitchOut, r);
        for (int32_t c = 0; c < 8; ++c) {
            const int64_t v = rx[c] + ((k * (ry[c] - rx[c]) + 65536) >> 17);
            // There is no clamp, only the low eight bits are kept. The value stays in range as
            // long as 0 <= e <= d, since it then lies between x and y.
            ro[c] = static_cast<T>(static_cast<Out>(static_cast<uint64_t>(v)));
        }
    }
}

// Adds w times a patch to the accumulator. The bias lifts signed samples to non-negative values:
// 128 maps -128..127 to 0..255.
template <typename Acc, typename T>
void AddWeighted(Acc* acc, const T* block, int32_t pitch, int32_t w, int32_t step, int32_t bias) {
    for (int32_t r = 0; r < step; ++r) {
        const T* row = RowAt(block, pitch, r);
        for (int32_t c = 0; c < step; ++c) {
            const int64_t v = static_cast<int64_t>(acc[r * step + c]) + static_cast<int64_t>(w) * (row[c] + bias);
            // With 16-bit unsigned entries the weights may total at most 257 if no sum is to wrap
            // at full-range samples, as 257 * 255 = 65535.
            acc[r * step + c] = static_cast<Acc>(static_cast<uint64_t>(v));  // wraps like the word-wise forms
        }
    }
}

template <typename Acc>
void TwoWeighted(Acc* acc, const uint8_t* b1, int32_t pitch, int32_t w1, const uint8_t* b2, int32_t w2,
                 int32_t step) {
    // Weights are cut to their low byte, so they must lie in 0..255; 256 would count as 0.
    const uint32_t u1 = static_cast<uint8_t>(w1), u2 = static_cast<uint8_t>(w2);
    for (int32_t r = 0; r < step; ++r) {
        const uint8_t* r1 = RowAt(b1, pitch, r);
        const uint8_t* r2 = RowAt(b2, pitch, r);
        for (int32_t c = 0; c < step; ++c) {
            acc[r * step + c] = static_cast<Acc>(acc[r * step + c] + u1 * r1[c] + u2 * r2[c]);
        }
    }
}

// Mixes the sample x with the mean mu, w being the share of x in 256ths: 0 gives the mean, 256 the
// sample itself. x 100, mu 80 and w 64 give 21888 >> 8 = 85.
inline int64_t Blend(int64_t w, int64_t x, int64_t mu) { return (w * (x - mu) + mu * 256 + 128) >> 8; }

// Exact means: mu = (S / 2 + acc) / S, rounded to nearest; the division floors, so that a negative
// mean rounds like a positive one (truncation would pull it toward zero by one).
template <typename T, typename Acc>
void FromSumExact(const T* own, int32_t ownPitch, int32_t s, int32_t w, int32_t step, T* dst, int32_t dstPitch,
                  const Acc* acc, bool isSigned) {
    for (int32_t r = 0; r < step; ++r) {
        const T* ro = RowAt(own, ownPitch, r);
        T* rd = RowAt(dst, dstPitch, r);
        for (int32_t c = 0; c < step; ++c) {
            const int64_t x = ro[c];
            // With no weight collected the sample stands in for the mean and comes out unchanged.
            // For s 4 and a sum of -11, (2 - 11) / 4 floors to -3, the nearest to -2.75.
            const int64_t mu = s > 0 ? FloorDiv(s / 2 + static_cast<int64_t>(acc[r * step + c]), s) : x;
            const int64_t v = Blend(w, x, mu);
            rd[c] = static_cast<T>(isSigned ? ClampI8(v) : ClampU8(v));
        }
    }
}

// Reciprocal means: q = 65535 / S, mu = ((acc + S / 2 - bias S) q) >> 16.
template <typename T>
void FromSumReciprocal(const T* own, int32_t ownPitch, int32_t s, int32_t w, int32_t step, T* dst, int32_t dstPitch,
                       const uint16_t* acc, int32_t bias, bool clampSigned) {
    // One division replaces a division per sample, but the truncated quotient can lower a mean:
    // with s 256, q is 255 and a flat patch of 200 yields 199. Results therefore need not equal
    // those of FromSumExact.
    const int64_t q = s > 0 ? 65535 / s : 0;
    for (int32_t r = 0; r < step; ++r) {
        const T* ro = RowAt(own, ownPitch, r);
        T* rd = RowAt(dst, dstPitch, r);
        for (int32_t c = 0; c < step; ++c) {
            const int64_t x = ro[c];
            // Subtracting bias * s undoes the lift given to each sample while summing. Two samples
            // of -3 with weight 1 are stored as 250, then (250 + 1 - 256) * 32767 >> 16 gives -3
            // again.
            const int64_t mu = s > 0 ? ((acc[r * step + c] + s / 2 - static_cast<int64_t>(bias) * s) * q) >> 16 : x;
            const int64_t v = Blend(w, x, mu);
            // The unsigned form keeps the low byte without clamping, so it relies on w in 0..256
            // and on s being the true weight total.
            rd[c] = static_cast<T>(clampSigned ? ClampI8(v) : static_cast<int64_t>(static_cast<uint8_t>(v)));
        }
    }
}

}  // namespace

int32_t DiffAbsSum_B8_U8_C(const uint8_t* a, const uint8_t* b, int32_t pitch) { return Sad(a, pitch, b, pitch, 8, 8); }
int32_t DiffAbsSum_B8_I8_C(const int8_t* a, const int8_t* b, int32_t pitch) { return Sad(a, pitch, b, pitch, 8, 8); }

// Both patches are read with pitchA, so they must share one pitch; QL31DiffAbsSum_U8_C and
// QL31DiffAbsSum_I8_C take two. An unknown format returns 0, the same value as identical patches.
int32_t QL31DiffAbsSum(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t, int32_t format) {
    if (format == kQL31SampleU8) return Squared(DiffAbsSum_B8_U8_NEON(a, b, pitchA));
    if (format == kQL31SampleI8) {
        return Squared(DiffAbsSum_B8_I8_NEON(reinterpret_cast<const int8_t*>(a), reinterpret_cast<const int8_t*>(b),
                                             pitchA));
    }
    return 0;
}

int32_t QL31DiffAbsSum_U8_C(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB) {
    // Squaring makes large differences count more: a sum of 32 gives 16, while 64 gives 64. The
    // largest sum, 64 * 255 = 16320, still fits 32 bits when squared.
    return Squared(Sad(a, pitchA, b, pitchB, 8, 8));
}
int32_t QL31DiffAbsSum_I8_C(const int8_t* a, int32_t pitchA, const int8_t* b, int32_t pitchB) {
    return Squared(Sad(a, pitchA, b, pitchB, 8, 8));
}
int32_t QL31DiffAbsSum_B8_U8_Arm(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB) {
    return QL31DiffAbsSum_U8_C(a, pitchA, b, pitchB);
}
int32_t QL31DiffAbsSum_B8_I8_Arm(const int8_t* a, int32_t pitchA, const int8_t* b, int32_t pitchB) {
    return QL31DiffAbsSum_I8_C(a, pitchA, b, pitchB);
}

// Each generated function compares a patch with itself moved by (dy, dx) for out1 and by the
// opposite step for out2. A null output skips that direction. With both requested, the samples
// next to the patch on both sides must be readable.
#define PEXLIN_SKIN_SHIFTED(name, T, dy, dx, form)                      \
    void name(const T* p, int32_t pitch, int32_t* out1, int32_t* out2) { \
        if (out1 != nullptr) *out1 = form(ShiftedSad(p, pitch, dy, dx)); \
        if (out2 != nullptr) *out2 = form(ShiftedSad(p, pitch, -(dy), -(dx))); \
    }
inline int32_t Plain(int32_t sad) { return sad; }
// The horizontal and vertical functions return squared distances but the diagonal ones plain sums,
// so one threshold does not fit both: a sum of 32 is reported as 16 by the former and as 32 by the
// latter.
PEXLIN_SKIN_SHIFTED(QL31DiffAbsSum_H8_U8_Arm, uint8_t, 0, -1, Squared)
PEXLIN_SKIN_SHIFTED(QL31DiffAbsSum_H8_I8_Arm, int8_t, 0, -1, Squared)
PEXLIN_SKIN_SHIFTED(QL31DiffAbsSum_V8_U8_Arm, uint8_t, -1, 0, Squared)
PEXLIN_SKIN_SHIFTED(QL31DiffAbsSum_V8_I8_Arm, int8_t, -1, 0, Squared)
PEXLIN_SKIN_SHIFTED(QL31DiffAbsSum_DL8_U8_Arm, uint8_t, -1, -1, Plain)
PEXLIN_SKIN_SHIFTED(QL31DiffAbsSum_DL8_I8_Arm, int8_t, -1, -1, Plain)
PEXLIN_SKIN_SHIFTED(QL31DiffAbsSum_DR8_U8_Arm, uint8_t, -1, 1, Plain)
PEXLIN_SKIN_SHIFTED(QL31DiffAbsSum_DR8_I8_Arm, int8_t, -1, 1, Plain)
#undef PEXLIN_SKIN_SHIFTED

int32_t QL31QtrDiffAbsSum_B8_U8_Arm(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB) {
    return QuarterBalanced(a, pitchA, b, pitchB);
}
int32_t QL31QtrDiffAbsSum_B8_I8_Arm(const int8_t* a, int32_t pitchA, const int8_t* b, int32_t pitchB) {
    return QuarterBalanced(a, pitchA, b, pitchB);
}
// Unlike QL31DiffAbsSum, this reads b with its own pitch.
int32_t QL31QtrDiffAbsSum_B8(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB, int32_t format) {
    if (format == kQL31SampleU8) return QuarterBalanced(a, pitchA, b, pitchB);
    if (format == kQL31SampleI8) {
        return QuarterBalanced(reinterpret_cast<const int8_t*>(a), pitchA, reinterpret_cast<const int8_t*>(b), pitchB);
    }
    return 0;
}

void QL31GetMeanAndVar_B8_U8_Arm(const uint8_t* patch, int32_t pitch, int32_t* sum, int32_t* var) {
    int32_t s = 0, sq = 0;
    for (int32_t y = 0; y < 8; ++y) {
        const uint8_t* row = RowAt(patch, pitch, y);
        for (int32_t x = 0; x < 8; ++x) {
            s += row[x];
            sq += row[x] * row[x];
        }
    }
    if (sum != nullptr) *sum = s;
    // This is 4096 times the variance, which keeps it an exact integer. 32 samples of 10 and 32 of
    // 12 have s 704 and sq 7808, giving 499712 - 495616 = 4096, a variance of 1.
    if (var != nullptr) *var = 64 * sq - s * s;
}

// Doubles a 4 x 4 guide area to 8 x 8 and blends it into dst. The interpolation looks one sample
// right and down, so 5 x 5 guide samples must be readable.
void QL31Expand_88_U8_Arm(const uint8_t* guide, int32_t guidePitch, uint8_t* dst, int32_t dstPitch, int32_t w) {
    for (int32_t y = 0; y < 4; ++y) {
        const uint8_t* g0 = RowAt(guide, guidePitch, y);
        const uint8_t* g1 = RowAt(guide, guidePitch, y + 1);
        uint8_t* d0 = RowAt(dst, dstPitch, 2 * y);
        uint8_t* d1 = RowAt(dst, dstPitch, 2 * y + 1);
        for (int32_t x = 0; x < 4; ++x) {
            const int32_t right = (g0[x] + g0[x + 1] + 1) >> 1;
            // Each guide sample yields itself and the points halfway right, below and diagonal.
            // For 10, 13 above 20, 21 these are 10, 12, 15 and 16.
            const int32_t u[4] = {g0[x], right, (g0[x] + g1[x] + 1) >> 1, (g1[x] + g1[x + 1] + 2 * right + 2) >> 2};
            uint8_t* out[4] = {d0 + 2 * x, d0 + 2 * x + 1, d1 + 2 * x, d1 + 2 * x + 1};
            // w is the share the old dst sample keeps, in 256ths: 0 replaces it and 256 leaves it
            // alone. A guide value of 100 over 60 with w 64 gives 23168 >> 8 = 90.
            for (int k = 0; k < 4; ++k) *out[k] = static_cast<uint8_t>(((256 - w) * u[k] + w * *out[k] + 128) >> 8);
        }
    }
}

void QL31CpyBlk_U8_to_U8_Arm(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t width,
                             int32_t height) {
    // Only whole groups of four columns are copied: width 10 copies 8 and leaves the last two of
    // dst as they were.
    const int32_t bytes = (width / 4) * 4;
    for (int32_t y = 0; y < height && bytes > 0; ++y) {
        const uint8_t* s = RowAt(src, srcPitch, y);
        uint8_t* d = RowAt(dst, dstPitch, y);
        for (int32_t x = 0; x < bytes; ++x) d[x] = s[x];
    }
}

void QL31MMSE_B8_U8_Arm(const uint8_t* x, int32_t pitchX, const uint8_t* y, int32_t pitchY, uint8_t* out,
                        int32_t pitchOut, int32_t d, int32_t e) {
    MoveToward<uint8_t, uint8_t>(x, pitchX, y, pitchY, out, pitchOut, d, e);
}
void QL31MMSE_B8_I8_Arm(const int8_t* x, int32_t pitchX, const int8_t* y, int32_t pitchY, int8_t* out,
                        int32_t pitchOut, int32_t d, int32_t e) {
    MoveToward<int8_t, uint8_t>(x, pitchX, y, pitchY, out, pitchOut, d, e);
}

void QL31OneWeightSum_U8_U16(uint16_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t step) {
    if (step == 8) {
        QL31OneWeightSum_B8_U8_Arm_16(acc, block, pitch, w);
    } else {
        // Any step other than 8 is handled as 4, so the accumulator must be laid out for one of
        // these two.
        QL31OneWeightSum_B4_U8_Arm_16(acc, block, pitch, w);
    }
}
void QL31OneWeightSum_B8_U8_Arm_16(uint16_t* acc, const uint8_t* block, int32_t pitch, int32_t w) {
    AddWeighted(acc, block, pitch, w, 8, 0);
}
void QL31OneWeightSum_B4_U8_Arm_16(uint16_t* acc, const uint8_t* block, int32_t pitch, int32_t w) {
    AddWeighted(acc, block, pitch, w, 4, 0);
}
void QL31OneWeightSum_U8_U32(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t step) {
    if (step == 8) {
        QL31OneWeightSum_B8_U8_Arm_32(acc, block, pitch, w);
    } else if (step > 0) {
        // The 32-bit form takes any positive step, and the accumulator rows are then exactly step
        // entries long.
        AddWeighted(acc, block, pitch, w, step, 0);
    }
}
void QL31OneWeightSum_B8_U8_Arm_32(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w) {
    AddWeighted(acc, block, pitch, w, 8, 0);
}
void QL31OneWeightSum_I8_I16(int16_t* acc, const int8_t* block, int32_t pitch, int32_t w, int32_t step) {
    // Samples are added without bias, so QL31ImgFromSum_I8_I16 reads this sum back. Weights
    // totalling up to 256 cannot wrap, as 256 * -128 = -32768 still fits.
    if (step > 0) AddWeighted(acc, block, pitch, w, step, 0);
}
void QL31OneWeightSum_I8_I32(int32_t* acc, const int8_t* block, int32_t pitch, int32_t w, int32_t step) {
    if (step > 0) AddWeighted(acc, block, pitch, w, step, 0);
}
void QL31OneWeightSum_B8_I8_Arm_16(uint16_t* acc, const int8_t* block, int32_t pitch, int32_t w) {
    // The bias of 128 lets signed samples use an unsigned accumulator.
    // QL31ImgFromSum_B8_I8_I16_Arm removes the same bias; reading this sum with
    // QL31ImgFromSum_I8_I16 would shift the means.
    AddWeighted(acc, block, pitch, w, 8, 128);
}
void QL31OneWeightSum_B8_I8_Arm_32(int32_t* acc, const int8_t* block, int32_t pitch, int32_t w) {
    AddWeighted(acc, block, pitch, w, 8, 0);
}

void QL31TwoWeightSum_U8_U16(uint16_t* acc, const uint8_t* b1, int32_t w1, const uint8_t* b2, int32_t w2,
                             int32_t pitch, int32_t step) {
    if (step == 8) {
        TwoWeightSum_B8_U8_NEON(acc, b1, pitch, w1, b2, w2);
    } else if (step == 4) {
        // Steps other than 8 and 4 add nothing at all, unlike in QL31OneWeightSum_U8_U16.
        QL31TwoWeightSum_B4_U8_Arm_16(acc, b1, pitch, w1, b2, w2);
    }
}
void QL31TwoWeightSum_B8_U8_Arm_16(uint16_t* acc, const uint8_t* b1, int32_t pitch, int32_t w1, const uint8_t* b2,
                                   int32_t w2) {
    TwoWeighted(acc, b1, pitch, w1, b2, w2, 8);
}
void QL31TwoWeightSum_B4_U8_Arm_16(uint16_t* acc, const uint8_t* b1, int32_t pitch, int32_t w1, const uint8_t* b2,
                                   int32_t w2) {
    TwoWeighted(acc, b1, pitch, w1, b2, w2, 4);
}

void QL31ImgFromSum_U8_U16(const uint8_t* own, int32_t ownPitch, int32_t s, int32_t w, int32_t step, uint8_t* dst,
                           int32_t dstPitch, const uint16_t* acc) {
    if (step == 8) {
        QL31ImgFromSum_B8_U8_U16_Arm(own, ownPitch, s, w, dst, dstPitch, acc);
    } else {
        QL31ImgFromSum_B4_U8_U16_Arm(own, ownPitch, s, w, dst, dstPitch, acc);
    }
}
void QL31ImgFromSum_B8_U8_U16_Arm(const uint8_t* own, int32_t ownPitch, int32_t s, int32_t w, uint8_t* dst,
                                  int32_t dstPitch, const uint16_t* acc) {
    FromSumReciprocal(own, ownPitch, s, w, 8, dst, dstPitch, acc, 0, false);
}
void QL31ImgFromSum_B4_U8_U16_Arm(const uint8_t* own, int32_t ownPitch, int32_t s, int32_t w, uint8_t* dst,
                                  int32_t dstPitch, const uint16_t* acc) {
    FromSumReciprocal(own, ownPitch, s, w, 4, dst, dstPitch, acc, 0, false);
}
void QL31ImgFromSum_B8_I8_I16_Arm(const int8_t* own, int32_t ownPitch, int32_t s, int32_t w, int8_t* dst,
                                  int32_t dstPitch, const uint16_t* acc) {
    FromSumReciprocal(own, ownPitch, s, w, 8, dst, dstPitch, acc, 128, true);
}
void QL31ImgFromSum_U8_U32(const uint8_t* own, int32_t ownPitch, int32_t s, int32_t w, int32_t step, uint8_t* dst,
                           int32_t dstPitch, const uint32_t* acc) {
    // The 32-bit sums go through the exact division, so a flat patch keeps its level whatever the
    // weight total, provided no sum wrapped.
    FromSumExact(own, ownPitch, s, w, step, dst, dstPitch, acc, false);
}
void QL31ImgFromSum_I8_I16(const int8_t* own, int32_t ownPitch, int32_t s, int32_t w, int32_t step, int8_t* dst,
                           int32_t dstPitch, const int16_t* acc) {
    FromSumExact(own, ownPitch, s, w, step, dst, dstPitch, acc, true);
}
void QL31ImgFromSum_I8_I32(const int8_t* own, int32_t ownPitch, int32_t s, int32_t w, int32_t step, int8_t* dst,
                           int32_t dstPitch, const int32_t* acc) {
    FromSumExact(own, ownPitch, s, w, step, dst, dstPitch, acc, true);
}

void ImgMultiConst_I8_C(int8_t* data, int32_t pitch, int32_t width, int32_t height, int32_t factor) {
    // The factor is a signed byte in 64ths, so 64 keeps the level and 128 turns into -128, a gain
    // of -2. A sample of 50 with factor 96 gives 4832 >> 6 = 75.
    const int32_t f = static_cast<int8_t>(static_cast<uint8_t>(factor & 0xFF));
    // Only whole groups of 16 columns are scaled: of 40 columns the last 8 keep their values.
    const int32_t n = (width / 16) * 16;
    for (int32_t y = 0; y < height; ++y) {
        int8_t* row = RowAt(data, pitch, y);
        for (int32_t x = 0; x < n; ++x) row[x] = static_cast<int8_t>(ClampI8((row[x] * f + 32) >> 6));
    }
}

void ImgMultiQ8_I8_C(int8_t* data, int32_t pitch, int32_t width, int32_t height, int32_t gain) {
    // The gain is in 256ths. Limiting it to 65536 either way changes no result, because at that
    // gain a sample of 1 already reaches 256 and is clamped. Gain 384 turns -3 into (-1152 + 128)
    // >> 8 = -4.
    const int64_t g = std::min<int64_t>(65536, std::max<int64_t>(-65536, gain));
    const int32_t n = (width / 16) * 16;
    for (int32_t y = 0; y < height; ++y) {
        int8_t* row = RowAt(data, pitch, y);
        for (int32_t x = 0; x < n; ++x) row[x] = static_cast<int8_t>(ClampI8((row[x] * g + 128) >> 8));
    }
}

}  // namespace pexlin_skin
