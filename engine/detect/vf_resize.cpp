// Area-averaging image reduction over a 32-bit integral of the source.
#include <math.h>
#include <string.h>

#include "fpvf_integral.h"
#include "fpvf_words.h"

using pexlin_detect::LoadS32;
using pexlin_detect::VfImage;

namespace {

struct IntegralReader {
    const uint8_t* data;
    int32_t step;
    int32_t cols;
    int32_t rows;
    // Elements past the integral's edge read as the edge element (their weight is zero in range).
    int64_t At(int32_t r, int32_t c) const {
        r = r < 0 ? 0 : (r >= rows ? rows - 1 : r);
        c = c < 0 ? 0 : (c >= cols ? cols - 1 : c);
        return LoadS32(data + static_cast<ptrdiff_t>(r) * step + static_cast<ptrdiff_t>(c) * 4);
    }
};

// Floors with saturation. The negated comparison also catches NaN, which gives INT32_MIN.
int32_t FloorToInt(float v) {
    const float f = floorf(v);
    if (!(f > -2147483648.0f)) {
        return INT32_MIN;
    }
    // 2^31 is the first float above INT32_MAX; casting it would be undefined.
    if (f >= 2147483648.0f) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(f);
}

} // namespace

// work must hold 2 * (n + 1) entries, n being the larger destination side: F takes the first n + 1
// and P the rest. One ratio, taken from the widths, is used on both axes.
extern "C" PEXLIN_EXPORT void vfResize_area(int32_t* work, VfImage* src, VfImage* dst, VfImage* integral,
                                            int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                            int32_t dstHeight) {
    if (work == nullptr || src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr ||
        srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) {
        return;
    }
    const float q = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    if (q - 1.0f < 0.00001f) {
        // No reduction: the source bytes are copied (as far as the destination holds them).
        const int32_t rows = srcHeight < dst->height ? srcHeight : dst->height;
        const int32_t bytes = src->widthStep < dst->widthStep ? src->widthStep : dst->widthStep;
        for (int32_t r = 0; r < rows && r < src->height; ++r) {
            memcpy(dst->data + static_cast<ptrdiff_t>(r) * dst->widthStep,
                   src->data + static_cast<ptrdiff_t>(r) * src->widthStep, static_cast<size_t>(bytes));
        }
        return;
    }
    if (integral == nullptr || integral->data == nullptr || integral->depth != pexlin_detect::kVfDepth32S ||
        integral->width < 1 || integral->height < 1) {
        return;
    }
    // Reciprocal of the box area in 16.16 fixed point: q = 2 gives 65536 / 4 = 16384.
    const int64_t norm = FloorToInt(65536.0f / (q * q) + 0.5f);
    const int32_t n = dstWidth > dstHeight ? dstWidth : dstHeight;
    int32_t* F = work;
    int32_t* P = work + n + 1;
    // Output pixel i spans edges i to i + 1, so the loop includes n. Each edge is split into a
    // whole part and a fraction in 128ths: q = 2.5 and i = 3 give 7.5, so P = 7 and F = 64.
    for (int32_t i = 0; i <= n; ++i) {
        const float iq = static_cast<float>(i) * q;
        P[i] = FloorToInt(iq);
        F[i] = FloorToInt((iq - floorf(iq)) * 128.0f);
    }
    const IntegralReader I = {integral->data, integral->widthStep, integral->width, integral->height};
    // Interpolates the integral along row r at both fractional x edges and returns the difference.
    // The shift by 3 leaves it in 16ths.
    auto R = [&](int32_t r, int32_t x0, int32_t x1, int64_t fx0, int64_t fx1) -> int64_t {
        return (128 * (I.At(r, x1) - I.At(r, x0)) + fx1 * (I.At(r, x1 + 1) - I.At(r, x1)) -
                fx0 * (I.At(r, x0 + 1) - I.At(r, x0))) >>
               3;
    };
    const int32_t outW = dstWidth < dst->width ? dstWidth : dst->width;
    const int32_t outH = dstHeight < dst->height ? dstHeight : dst->height;
    for (int32_t y = 0; y < outH; ++y) {
        const int32_t Y0 = P[y];
        const int32_t Y1 = P[y + 1];
        const int64_t fy0 = F[y];
        const int64_t fy1 = F[y + 1];
        uint8_t* out = dst->data + static_cast<ptrdiff_t>(y) * dst->widthStep;
        for (int32_t x = 0; x < outW; ++x) {
            const int32_t X0 = P[x];
            const int32_t X1 = P[x + 1];
            const int64_t fx0 = F[x];
            const int64_t fx1 = F[x + 1];
            // Bottom edge minus top edge, each blended between two integral rows. The scale is now
            // 16 * 128 = 2^11, which the shift below removes. A box summing to 400 at q = 2 has S
            // = 819200, then S >> 11 = 400, and 400 * 16384 >> 16 = 100.
            const int64_t S = (128 - fy1) * R(Y1, X0, X1, fx0, fx1) + fy1 * R(Y1 + 1, X0, X1, fx0, fx1) -
                              (128 - fy0) * R(Y0, X0, X1, fx0, fx1) - fy0 * R(Y0 + 1, X0, X1, fx0, fx1);
            int64_t v = (norm * (S >> 11)) >> 16;
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            out[x] = static_cast<uint8_t>(v);
        }
    }
}
