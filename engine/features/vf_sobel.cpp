// Sobel and Scharr derivative kernels and the minimum-eigenvalue corner response.
#include <math.h>
#include <string.h>

#include "vf_filter_engine.h"

namespace pexlin_features {

namespace {

// Builds small integer derivative kernels, runs them over 8-bit images as a row pass followed by a
// column pass, and turns x and y gradients into the smaller eigenvalue at each pixel.
// ivfSobelInitAlloc has to run first, because SobelRows takes its kernels, anchor and memory
// manager from the filter state made there. The 16-bit entry point clamps its results with this
// function. The corner path keeps full int32 gradients, multiplies them into three float planes,
// box-filters those and passes them to ivfCalcMinValues. It creates and frees its own states, so
// its callers supply only images and sizes.
int16_t SaturateS16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Derivative of an 8-bit image into int32 (or int16) rows with the state's integer kernels.
template <typename Tout>
bool SobelRows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width, int32_t height,
               const VfFilterState* st) {
    const int32_t kw = st->kw;
    const int32_t kh = st->kh;
    const int32_t* kx = st->ikx;
    const int32_t* ky = st->iky;
    const VfEngineGeometry g = {width, height, 1, kw, kh, st->ax, st->ay, width};
    // Each result is the dot product of kx with the kw pixels starting at ext[i], so ext must
    // already hold kw - 1 pixels more than width. With kx = -1 0 1 over pixels 10 20 50 the sum is
    // 40.
    auto row = [width, kw, kx](const uint8_t* ext, int32_t* out) {
        for (int32_t i = 0; i < width; ++i) {
            int32_t s = 0;
            for (int32_t t = 0; t < kw; ++t) s += kx[t] * ext[i + t];
            out[i] = s;
        }
    };
    auto col = [width, kh, ky](const int32_t* const* rows, Tout* out) {
        for (int32_t i = 0; i < width; ++i) {
            int32_t s = 0;
            for (int32_t t = 0; t < kh; ++t) s += ky[t] * rows[t][i];
            // The output type decides at compile time whether sums are clamped. A 7x7 first
            // derivative can reach 64 * 10 * 255 = 163200, which an int16 row stores as 32767 and
            // an int32 row stores exactly.
            if constexpr (sizeof(Tout) == 2) {
                out[i] = SaturateS16(s);
            } else {
                out[i] = s;
            }
        }
    };
    return VfRunSeparable<uint8_t, int32_t, Tout>(st->memory, src, srcStep, dst, dstStep, g, row, col);
}

}  // namespace

// Fills kernel and returns a code for the coefficients chosen. Size -1 selects the 3-tap Scharr
// pair, 3 uses a table, and other sizes are built from binomials. The table is indexed directly by
// order, which ivfSobelInitAlloc holds to 0..2.
int32_t ivfSobelKernel(int32_t* kernel, int32_t order, int32_t size, int32_t, int32_t negate) {
    int32_t code = 0;
    int32_t n = size;
    if (size == -1) {
        n = 3;
        if (order == 0) {
            kernel[0] = 3, kernel[1] = 10, kernel[2] = 3, code = 17;
        } else {
            kernel[0] = -1, kernel[1] = 0, kernel[2] = 1, code = 10;
        }
    } else if (size == 3) {
        static const int32_t k3[3][3] = {{1, 2, 1}, {-1, 0, 1}, {1, -2, 1}};
        static const int32_t c3[3] = {5, 10, 13};
        memcpy(kernel, k3[order], sizeof(k3[order]));
        code = c3[order];
    } else {
        for (int32_t i = 0; i < n; ++i) kernel[i] = i == 0 ? 1 : 0;
        // Each pass convolves with 1 1, walking downwards so that kernel[i - 1] still has its old
        // value. For n = 5 and order 0, four passes give 1 4 6 4 1.
        for (int32_t k = 0; k < n - order - 1; ++k) {
            for (int32_t i = n - 1; i > 0; --i) kernel[i] += kernel[i - 1];
        }
        for (int32_t k = 0; k < order; ++k) {
            // Each pass takes a difference of neighbours, again from the top down. For n = 5 and
            // order 1, the smoothed 1 3 3 1 0 becomes -1 -2 0 2 1.
            for (int32_t i = n - 1; i > 0; --i) kernel[i] = kernel[i - 1] - kernel[i];
            kernel[0] = -kernel[0];
        }
        code = (order & 1) != 0 ? 2 : 1;
    }
    // Only odd orders change sign; even-order kernels are left as they are whatever negate says.
    if (negate != 0 && (order & 1) != 0) {
        for (int32_t i = 0; i < n; ++i) kernel[i] = -kernel[i];
    }
    return code;
}

// Leaves *out null on every rejected argument or failed allocation, so callers test the pointer
// instead of a return code. On success the caller owns the state and releases it with
// JORVATH_ivfFilterFree.
void ivfSobelInitAlloc(MMemMgr memory, int32_t width, int32_t kind, int32_t size, int32_t negate, int32_t dx,
                       int32_t dy, VfFilterState** out) {
    if (out == nullptr) {
        return;
    }
    *out = nullptr;
    if (dx < 0 || dy < 0) {
        return;
    }
    int32_t kw = 0;
    int32_t kh = 0;
    int32_t sizeX = size;
    int32_t sizeY = size;
    if (size == -1) {
        // The Scharr pair exists only for a single first derivative, so (1,0) and (0,1) are the
        // accepted orders.
        if (dx + dy != 1) {
            return;
        }
        kw = kh = 3;
    } else {
        if (size < 1 || size > 7 || (size & 1) == 0 || dx > 2 || dy > 2) {
            return;
        }
        // Size 1 means no smoothing across the derivative: the kernel is 3 taps along one axis and
        // 1 along the other. A derivative in both directions cannot be expressed that way and is
        // refused.
        if (size == 1) {
            if (dy > 0) {
                if (dx != 0) {
                    return;
                }
                kw = 1, kh = 3, sizeY = 3;
            } else {
                kw = 3, kh = 1, sizeX = 3;
            }
        } else {
            kw = kh = size;
        }
    }
    const int32_t fkind = kind == kVfKindFloat ? kVfKindFloat : kVfKindInt;
    VfFilterState* st = JORVATH_ivfFilterInitAlloc(memory, width, fkind, 1, kw, kh, kw / 2, kh / 2);
    if (st == nullptr) {
        return;
    }
    int32_t hcode = 0;
    int32_t vcode = 0;
    if (kw == 1) {
        st->ikx[0] = 1;
    } else {
        hcode = ivfSobelKernel(st->ikx, dx, sizeX, fkind, 0);
    }
    if (kh == 1) {
        st->iky[0] = 1;
    } else {
        // Only the vertical kernel receives negate, so it flips the result just when dy is odd.
        vcode = ivfSobelKernel(st->iky, dy, sizeY, fkind, negate);
    }
    for (int32_t i = 0; i < kw; ++i) st->fkx[i] = static_cast<float>(st->ikx[i]);
    for (int32_t i = 0; i < kh; ++i) st->fky[i] = static_cast<float>(st->iky[i]);
    st->negate = negate;
    // Packs the vertical code above the horizontal one. A 3x3 x-derivative has codes 5 and 10,
    // giving 0x1050A; a 1-tap axis contributes 0.
    st->type = (vcode << 8) | hcode | 0x10000;
    *out = st;
}

// Returns 0 or -1. The image may be narrower than the width the state was created for, but not
// wider.
int32_t ivfSobel_8u16s_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, const int32_t size[2],
                           VfFilterState* st, int32_t) {
    if (src == nullptr || dst == nullptr || size == nullptr || st == nullptr || size[0] > st->width) {
        return -1;
    }
    return SobelRows<int16_t>(src, srcStep, dst, dstStep, size[0], size[1], st) ? 0 : -1;
}

// Computes (sxx + syy) / 2 - sqrt(((sxx - syy) / 2)^2 + sxy^2) for each pixel, times scale. With
// 8, 2 and 4 that is 5 - 5 = 0, the answer for a straight edge. Note the units: step counts
// floats, while outStep counts bytes.
int32_t ivfCalcMinValues(const float* sxx, const float* syy, const float* sxy, int32_t width, int32_t step,
                         float* out, int32_t outStep, int32_t rows, float scale) {
    for (int32_t y = 0; y < rows; ++y) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(y) * step;
        float* o = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(out) + static_cast<ptrdiff_t>(y) * outStep);
        for (int32_t x = 0; x < width; ++x) {
            const float a = sxx[at + x] * 0.5f;
            const float c = syy[at + x] * 0.5f;
            const float b = sxy[at + x];
            const double root = sqrt(static_cast<double>((a - c) * (a - c) + b * b));
            o[x] = static_cast<float>((static_cast<double>(a + c) - root) * scale);
        }
    }
    return rows;
}

int32_t ivfMinEigenVal_8u32f_C1R(MMemMgr memory, const uint8_t* src, int32_t srcStep, float* dst, int32_t dstStep,
                                 int32_t width, int32_t height, int32_t aperture, int32_t block, float*) {
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || block <= 0) {
        return -1;
    }
    VfFilterState* sx = nullptr;
    VfFilterState* sy = nullptr;
    VfFilterState* box = nullptr;
    ivfSobelInitAlloc(memory, width, kVfKindInt, aperture, 0, 1, 0, &sx);
    ivfSobelInitAlloc(memory, width, kVfKindInt, aperture, 0, 0, 1, &sy);
    // Aperture -1 stands for the 3x3 Scharr kernels, so the box and the scale use 3.
    const int32_t a = aperture < 1 ? 3 : aperture;
    ivfSmoothInitAlloc(memory, width, kVfKindFloat, 1, a, a, kVfBlurNoScale, &box);
    // Size in bytes of one plane of 4-byte values. At 640x480 it is 1228800, and the five planes
    // carved from the single work block take 6144000.
    const uint64_t plane = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
    void* work = nullptr;
    int32_t result = -1;
    if (sx != nullptr && sy != nullptr && box != nullptr && plane * 5u <= kVfAllocMax) {
        work = vfAlloc(static_cast<uint32_t>(plane * 5u), memory);
    }
    if (work != nullptr) {
        uint8_t* base = static_cast<uint8_t*>(work);
        int32_t* gx = reinterpret_cast<int32_t*>(base);
        int32_t* gy = reinterpret_cast<int32_t*>(base + plane);
        float* pxx = reinterpret_cast<float*>(base + 2 * plane);
        float* pxy = reinterpret_cast<float*>(base + 3 * plane);
        float* pyy = reinterpret_cast<float*>(base + 4 * plane);
        const int32_t rowBytes = width * 4;
        if (SobelRows<int32_t>(src, srcStep, reinterpret_cast<uint8_t*>(gx), rowBytes, width, height, sx) &&
            SobelRows<int32_t>(src, srcStep, reinterpret_cast<uint8_t*>(gy), rowBytes, width, height, sy)) {
            const int64_t n = static_cast<int64_t>(width) * height;
            for (int64_t i = 0; i < n; ++i) {
                const float fx = static_cast<float>(gx[i]);
                const float fy = static_cast<float>(gy[i]);
                pxx[i] = fx * fx;
                pxy[i] = fx * fy;
                pyy[i] = fy * fy;
            }
            // The box sums reuse the two derivative planes for xx and yy, in place for xy.
            const int32_t size[2] = {width, height};
            float* sxx = reinterpret_cast<float*>(gx);
            float* syy = reinterpret_cast<float*>(gy);
            uint8_t* bxy = reinterpret_cast<uint8_t*>(pxy);
            if (ivfBlur_32f_CnR(reinterpret_cast<uint8_t*>(pxx), rowBytes, reinterpret_cast<uint8_t*>(sxx), rowBytes,
                                size, box, 0) == 0 &&
                ivfBlur_32f_CnR(reinterpret_cast<uint8_t*>(pyy), rowBytes, reinterpret_cast<uint8_t*>(syy), rowBytes,
                                size, box, 0) == 0 &&
                ivfBlur_32f_CnR(bxy, rowBytes, bxy, rowBytes, size, box, 0) == 0) {
                const double scale = 1.0 / (255.0 * pow(4.0, a - 1) * static_cast<double>(block) * block);
                ivfCalcMinValues(sxx, syy, pxy, width, width, dst, dstStep, height, static_cast<float>(scale));
                result = 0;
            }
        }
    }
    // Failures above fall through to this point instead of returning, so whatever was obtained
    // before the failure is still released.
    vfFree(&work, memory);
    JORVATH_ivfFilterFree(&sx, memory);
    JORVATH_ivfFilterFree(&sy, memory);
    JORVATH_ivfFilterFree(&box, memory);
    return result;
}

// Both matrices must have equal dimensions, and the 32-bit destination elements receive float
// bits. A mismatch returns silently with dst untouched, and the result code of the calculation is
// dropped.
void JORVATH_vfCornerMinEigenVal(MMemMgr memory, const void* src, void* dst, int32_t block, int32_t aperture) {
    VfMat sh;
    VfMat dh;
    const VfMat* s = vfGetMat(src, &sh, nullptr);
    VfMat* d = vfGetMat(dst, &dh, nullptr);
    if (s == nullptr || d == nullptr || VfMatElemType(s) != kVfType8U || VfMatElemType(d) != kVfType32U ||
        s->cols != d->cols || s->rows != d->rows) {
        return;
    }
    ivfMinEigenVal_8u32f_C1R(memory, s->data, VfMatRowBytes(s), reinterpret_cast<float*>(d->data), VfMatRowBytes(d),
                             s->cols, s->rows, aperture, block, nullptr);
}

}  // namespace pexlin_features
