// Box and Gaussian smoothing through the separable filter engine.
#include <math.h>

#include "vf_filter_engine.h"

namespace pexlin_features {

// Smooths 8-bit and float matrices with box or Gaussian kernels. JORVATH_vfSmooth picks a strip
// kernel from type and depth, has ivfSmoothInitAlloc build a matching state, runs the kernel once
// over the whole image and frees the state. Each kernel supplies a row and a column function to
// VfRunSeparable. The state must fit the kernel: the box kernels read its divisor, the Gaussian
// one its weight arrays.
const float vfGaussKernels7[4][7] = {
    {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.25f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f, 0.0f, 0.0f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f},
};

bool ivfGaussianKernel(int32_t size, float* out) {
    // Only odd sizes have a centre tap, so even ones are refused.
    if (size <= 0 || (size & 1) == 0) {
        return false;
    }
    if (size < 8) {
        // Sizes 1, 3, 5 and 7 use table rows 0 to 3. Each row sums to exactly 1, and the zeros
        // after its taps are not copied.
        for (int32_t i = 0; i < size; ++i) out[i] = vfGaussKernels7[size / 2][i];
        return true;
    }
    // Sigma grows with the size: 9 taps give 0.3 * 3 + 0.8 = 1.7.
    const double sigma = 0.3 * (size / 2 - 1) + 0.8;
    const double peak = 0.3989422804014327 / sigma;
    const int32_t c = size / 2;
    out[c] = static_cast<float>(peak);
    double sum = out[c];
    for (int32_t l = 1; l <= c; ++l) {
        const float v = static_cast<float>(exp(-0.5 * l * l / (sigma * sigma)) * peak);
        out[c - l] = v;
        out[c + l] = v;
        sum += 2.0 * v;
    }
    // Cutting off the tails leaves the sum short of 1. The shortfall is split between the two end
    // taps so that flat areas keep their level; for 9 taps each gets about 0.0036.
    const float raise = static_cast<float>((1.0 - sum) * 0.5);
    out[0] += raise;
    out[size - 1] += raise;
    return true;
}

void ivfSmoothInitAlloc(MMemMgr memory, int32_t width, int32_t, int32_t channels, int32_t kw, int32_t kh,
                        int32_t type, VfFilterState** out) {
    if (out == nullptr) {
        return;
    }
    *out = nullptr;
    // The range test relies on the box types and kVfGaussian having consecutive places, with
    // kVfBlurNoScale lowest.
    if (type < kVfBlurNoScale || type > kVfGaussian || kw <= 0 || kh <= 0) {
        return;
    }
    // The anchor is the centre for odd sizes, and the right or lower of the two middle cells for
    // even ones: size 4 gives 2.
    VfFilterState* st = JORVATH_ivfFilterInitAlloc(memory, width, kVfKindFloat, channels, kw, kh, kw / 2, kh / 2);
    if (st == nullptr) {
        return;
    }
    st->type = type;
    if (type == kVfBlur) {
        st->divisor = static_cast<double>(kw) * kh;
    } else if (type == kVfGaussian) {
        // The state already exists here, so a refused kernel size must free it before returning.
        // *out is still null then.
        if (!ivfGaussianKernel(kw, st->fkx) || !ivfGaussianKernel(kh, st->fky)) {
            JORVATH_ivfFilterFree(&st, memory);
            return;
        }
        // Beyond 31 the 32-bit shift would be undefined, so larger kernels keep the divisor they
        // were allocated with. ivfGaussianBlur_32f_CnR does not read it.
        if (kw < 32 && kh < 32) {
            st->divisor = static_cast<double>(1u << kw) * static_cast<double>(1u << kh);
        }
    }
    *out = st;
}

// A square, single-channel box whose sums are not divided by the kernel area.
void ivfBlurInitAlloc(MMemMgr memory, int32_t width, int32_t kind, int32_t size, VfFilterState** out) {
    ivfSmoothInitAlloc(memory, width, kind, 1, size, size, kVfBlurNoScale, out);
}

int32_t ivfBlur_8u_CnR(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, const int32_t size[2],
                       VfFilterState* st, int32_t) {
    if (src == nullptr || dst == nullptr || size == nullptr || st == nullptr || size[0] > st->width) {
        return -1;
    }
    const int32_t C = st->channels;
    const int32_t n = size[0] * C;
    const int32_t kw = st->kw;
    const int32_t kh = st->kh;
    // The divisor becomes a whole number, and a result below 1 is refused because the column pass
    // divides by it.
    const int32_t m = static_cast<int32_t>(st->divisor + 0.5);
    if (m <= 0) {
        return -1;
    }
    const VfEngineGeometry g = {size[0], size[1], C, kw, kh, st->ax, st->ay, n};
    auto row = [n, kw, C](const uint8_t* ext, int32_t* out) {
        for (int32_t i = 0; i < n; ++i) {
            int32_t s = 0;
            for (int32_t t = 0; t < kw; ++t) s += ext[i + t * C];
            out[i] = s;
        }
    };
    auto col = [n, kh, m](const int32_t* const* rows, uint8_t* out) {
        for (int32_t i = 0; i < n; ++i) {
            int32_t s = 0;
            for (int32_t t = 0; t < kh; ++t) s += rows[t][i];
            // Adding m / 2 rounds to nearest: for a 3 by 3 box a sum of 100 gives (100 + 4) / 9 =
            // 11. The 32-bit sums hold as long as the box covers no more than about 8.4 million
            // samples.
            out[i] = static_cast<uint8_t>((s + m / 2) / m);
        }
    };
    return VfRunSeparable<uint8_t, int32_t, uint8_t>(st->memory, src, srcStep, dst, dstStep, g, row, col) ? 0 : -1;
}

int32_t ivfBlur_32f_CnR(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, const int32_t size[2],
                        VfFilterState* st, int32_t) {
    if (src == nullptr || dst == nullptr || size == nullptr || st == nullptr || size[0] > st->width) {
        return -1;
    }
    const int32_t C = st->channels;
    const int32_t n = size[0] * C;
    const int32_t kw = st->kw;
    const int32_t kh = st->kh;
    // A divisor of 1 marks an unscaled sum, so the same kernel serves both box types and skips the
    // multiplication.
    const bool scale = fabs(st->divisor - 1.0) >= 0.00001;
    const float k = static_cast<float>(1.0 / st->divisor);
    const VfEngineGeometry g = {size[0], size[1], C, kw, kh, st->ax, st->ay, n};
    auto row = [n, kw, C](const float* ext, float* out) {
        for (int32_t i = 0; i < n; ++i) {
            float s = 0.0f;
            for (int32_t t = 0; t < kw; ++t) s += ext[i + t * C];
            out[i] = s;
        }
    };
    auto col = [n, kh, scale, k](const float* const* rows, float* out) {
        for (int32_t i = 0; i < n; ++i) {
            float s = 0.0f;
            for (int32_t t = 0; t < kh; ++t) s += rows[t][i];
            out[i] = scale ? s * k : s;
        }
    };
    return VfRunSeparable<float, float, float>(st->memory, src, srcStep, dst, dstStep, g, row, col) ? 0 : -1;
}

int32_t ivfGaussianBlur_32f_CnR(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                const int32_t size[2], VfFilterState* st, int32_t) {
    if (src == nullptr || dst == nullptr || size == nullptr || st == nullptr || size[0] > st->width) {
        return -1;
    }
    const int32_t C = st->channels;
    const int32_t n = size[0] * C;
    const int32_t kw = st->kw;
    const int32_t kh = st->kh;
    const float* kx = st->fkx;
    const float* ky = st->fky;
    const VfEngineGeometry g = {size[0], size[1], C, kw, kh, st->ax, st->ay, n};
    auto row = [n, kw, C, kx](const float* ext, float* out) {
        for (int32_t i = 0; i < n; ++i) {
            // Products add up in double and are rounded to float once per pass, which limits the
            // error of long kernels.
            double s = 0.0;
            for (int32_t t = 0; t < kw; ++t) s += static_cast<double>(kx[t]) * ext[i + t * C];
            out[i] = static_cast<float>(s);
        }
    };
    auto col = [n, kh, ky](const float* const* rows, float* out) {
        for (int32_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (int32_t t = 0; t < kh; ++t) s += static_cast<double>(ky[t]) * rows[t][i];
            out[i] = static_cast<float>(s);
        }
    };
    return VfRunSeparable<float, float, float>(st->memory, src, srcStep, dst, dstStep, g, row, col) ? 0 : -1;
}

int32_t JORVATH_vfSmooth(MMemMgr memory, const void* src, void* dst, int32_t type, int32_t size1, int32_t size2) {
    VfMat sh;
    VfMat dh;
    const VfMat* s = vfGetMat(src, &sh, nullptr);
    // For an in-place call the source header is used for both sides.
    VfMat* d = src == dst ? const_cast<VfMat*>(s) : vfGetMat(dst, &dh, nullptr);
    if (s == nullptr || d == nullptr || s->cols != d->cols || s->rows != d->rows ||
        VfMatElemType(s) != VfMatElemType(d) || size1 <= 0 || size2 <= 0) {
        return kVfFilterUnsupported;
    }
    const int32_t elem = VfMatElemType(s);
    const int32_t depth = elem & 7;
    const int32_t channels = (elem >> 3) + 1;
    VfStripKernel kernel = nullptr;
    // Data with depth code kVfType32U goes to the float kernels. Pairs not listed here leave
    // kernel null.
    if (type == kVfBlurNoScale && depth == kVfType32U) {
        kernel = ivfBlur_32f_CnR;
    } else if (type == kVfBlur && depth == kVfType8U) {
        kernel = ivfBlur_8u_CnR;
    } else if (type == kVfBlur && depth == kVfType32U) {
        kernel = ivfBlur_32f_CnR;
    } else if (type == kVfGaussian && depth == kVfType32U) {
        kernel = ivfGaussianBlur_32f_CnR;
    }
    if (kernel == nullptr) {
        return kVfFilterUnsupported;  // median, bilateral, 8-bit Gaussian and 8-bit unscaled sums
    }
    VfFilterState* st = nullptr;
    // A one-row matrix gets a kernel height of 1, so it is smoothed along the row only and size2
    // has no effect.
    ivfSmoothInitAlloc(memory, s->cols, kVfKindFloat, channels, size1, s->rows == 1 ? 1 : size2, type, &st);
    if (st == nullptr) {
        // The missing state carries no reason, so it is worked out here: an even Gaussian size
        // counts as unsupported, anything else as lack of memory.
        return type == kVfGaussian && ((size1 & 1) == 0 || (size2 & 1) == 0) ? kVfFilterUnsupported
                                                                          : kVfFilterNoMemory;
    }
    const int32_t size[2] = {s->cols, s->rows};
    const int32_t r = kernel(s->data, VfMatRowBytes(s), d->data, VfMatRowBytes(d), size, st, kVfWholeImage);
    // The state is freed before the result is examined, so a failed run does not leak it.
    ivfSmoothFree(&st, memory);
    return r == 0 ? kVfFilterOk : kVfFilterNoMemory;
}

}  // namespace pexlin_features
