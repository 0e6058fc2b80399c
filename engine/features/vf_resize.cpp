// Resampling of 8-bit images: bilinear in 8-bit fixed-point weights (1 to 4 channels) and nearest
// neighbour for any element size.
#include <math.h>
#include <string.h>

#include "vmjb_toolkit.h"

namespace pexlin_features {
namespace {

// Resizes images by bilinear blending for 8-bit samples or by copying the nearest element of any
// size. vfResize views both arguments as matrices, requires equal element types and picks the
// routine. Each routine works out its column mapping once in blocks from vfAlloc, reuses it for
// every output row and frees it before returning. The routines report 0 or -1, but vfResize drops
// that result.
int32_t FloorF(float v) { return static_cast<int32_t>(floorf(v)); }

template <int C>
int32_t ResizeBilinear(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst, int32_t dstStep,
                       int32_t wd, int32_t hd, MMemMgr memory) {
    if (src == nullptr || dst == nullptr || ws <= 0 || hs <= 0 || wd <= 0 || hd <= 0) {
        return -1;
    }
    void* colBlock = vfAlloc(static_cast<uint32_t>(wd) * 4u, memory);
    void* fracBlock = vfAlloc(static_cast<uint32_t>(wd) * 4u, memory);
    if (colBlock == nullptr || fracBlock == nullptr) {
        vfFree(&colBlock, memory);
        vfFree(&fracBlock, memory);
        return -1;
    }
    int32_t* col = static_cast<int32_t*>(colBlock);
    int32_t* fx = static_cast<int32_t*>(fracBlock);
    // First output column that maps to the last source column, where there is no right neighbour
    // to blend with. The value wd means there is none.
    int32_t tail = wd;
    for (int32_t i = 0; i < wd; ++i) {
        // Output column i maps to ws * i / wd with no half-pixel shift. With ws 4 and wd 8, column
        // 3 lands at 1.5, giving source column 1 and weight 128.
        const float x = static_cast<float>(ws) * static_cast<float>(i) / static_cast<float>(wd);
        const int32_t c = FloorF(x);
        col[i] = c * C;
        // The rounded weight runs from 0 to 256 inclusive; 256 takes the right neighbour entirely.
        fx[i] = FloorF((x - static_cast<float>(c)) * 256.0f + 0.5f);
        // Source columns never decrease with i, so everything after the first hit belongs to the
        // tail too. A source one pixel wide gives tail 0.
        if (tail == wd && c >= ws - 1) {
            tail = i;
        }
    }
    for (int32_t j = 0; j < hd; ++j) {
        const float y = static_cast<float>(hs) * static_cast<float>(j) / static_cast<float>(hd);
        const int32_t r = FloorF(y);
        const int32_t fy = FloorF((y - static_cast<float>(r)) * 256.0f + 0.5f);
        // On the last source row the row below is the row itself, so no read goes past the image.
        const int32_t rn = r + 1 < hs ? r + 1 : r;
        const uint8_t* row0 = src + static_cast<ptrdiff_t>(r) * srcStep;
        const uint8_t* row1 = src + static_cast<ptrdiff_t>(rn) * srcStep;
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstStep;
        for (int32_t i = 0; i < tail; ++i) {
            const int32_t c = col[i];
            for (int32_t k = 0; k < C; ++k) {
                const int32_t p00 = row0[c + k];
                const int32_t p01 = row0[c + C + k];
                const int32_t p10 = row1[c + k];
                const int32_t p11 = row1[c + C + k];
                const int32_t top = p00 * 256 + fx[i] * (p01 - p00);
                const int32_t bottom = p10 * 256 + fx[i] * (p11 - p10);
                // The horizontal step adds 8 fraction bits and the vertical one 8 more, hence the
                // half of 0x8000 and the shift by 16. With top 3840 (15), bottom 7680 (30) and fy
                // 64, the sum is 1261568 and the result 19, from 18.75.
                out[i * C + k] = static_cast<uint8_t>((fy * (bottom - top) + top * 256 + 0x8000) >> 16);
            }
        }
        // All tail columns show the same last source pixel, so it is blended vertically once and
        // copied. Only one weight applies, so 8 fraction bits remain.
        if (tail < wd) {
            const int32_t c = col[tail];
            uint8_t v[C];
            for (int32_t k = 0; k < C; ++k) {
                const int32_t p0 = row0[c + k];
                const int32_t p1 = row1[c + k];
                v[k] = static_cast<uint8_t>((fy * (p1 - p0) + p0 * 256 + 128) >> 8);
            }
            for (int32_t i = tail; i < wd; ++i) {
                memcpy(out + i * C, v, C);
            }
        }
    }
    vfFree(&colBlock, memory);
    vfFree(&fracBlock, memory);
    return 0;
}

}  // namespace

// The four variants differ only in the channel count, which is a template constant so that the
// inner loops have a fixed length. Steps are in bytes.
int32_t ivfResize_Bilinear_8u_C1R(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst,
                                  int32_t dstStep, int32_t wd, int32_t hd, MMemMgr memory) {
    return ResizeBilinear<1>(src, srcStep, ws, hs, dst, dstStep, wd, hd, memory);
}
int32_t ivfResize_Bilinear_8u_C2R(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst,
                                  int32_t dstStep, int32_t wd, int32_t hd, MMemMgr memory) {
    return ResizeBilinear<2>(src, srcStep, ws, hs, dst, dstStep, wd, hd, memory);
}
int32_t ivfResize_Bilinear_8u_C3R(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst,
                                  int32_t dstStep, int32_t wd, int32_t hd, MMemMgr memory) {
    return ResizeBilinear<3>(src, srcStep, ws, hs, dst, dstStep, wd, hd, memory);
}
int32_t ivfResize_Bilinear_8u_C4R(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst,
                                  int32_t dstStep, int32_t wd, int32_t hd, MMemMgr memory) {
    return ResizeBilinear<4>(src, srcStep, ws, hs, dst, dstStep, wd, hd, memory);
}

int32_t ivfResize_NN_8u_C1R(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst,
                            int32_t dstStep, int32_t wd, int32_t hd, int32_t elemSize, MMemMgr memory) {
    if (src == nullptr || dst == nullptr || ws <= 0 || hs <= 0 || wd <= 0 || hd <= 0 || elemSize <= 0) {
        return -1;
    }
    void* colBlock = vfAlloc(static_cast<uint32_t>(wd) * 4u, memory);
    if (colBlock == nullptr) {
        return -1;
    }
    int32_t* col = static_cast<int32_t*>(colBlock);
    for (int32_t i = 0; i < wd; ++i) {
        // Rounds ws * i / wd to the nearest integer with halves going down, in 64 bits so the
        // product cannot overflow. With ws 4 and wd 8, column 3 gives (7 + 24) / 16 = 1.
        const int64_t c = (static_cast<int64_t>(wd) - 1 + 2LL * ws * i) / (2LL * wd);
        // Enlarging can round past the end: ws 2, wd 8 and i 7 give 35 / 16 = 2, which is clamped
        // to 1.
        col[i] = static_cast<int32_t>(c < ws - 1 ? c : ws - 1);
    }
    for (int32_t j = 0; j < hd; ++j) {
        int64_t r = (static_cast<int64_t>(hd) - 1 + 2LL * hs * j) / (2LL * hd);
        r = r < hs - 1 ? r : hs - 1;
        const uint8_t* in = src + static_cast<ptrdiff_t>(r) * srcStep;
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstStep;
        for (int32_t i = 0; i < wd; ++i) {
            // Whole elements are copied byte for byte, so multi-channel and wider types pass
            // through unchanged.
            memcpy(out + static_cast<ptrdiff_t>(i) * elemSize, in + static_cast<ptrdiff_t>(col[i]) * elemSize,
                   static_cast<size_t>(elemSize));
        }
    }
    vfFree(&colBlock, memory);
    return 0;
}

void vfResize(MMemMgr memory, const void* source, void* destination, int32_t bilinear) {
    VfMat srcHead;
    VfMat dstHead;
    const VfMat* s = vfGetMat(source, &srcHead, nullptr);
    VfMat* d = vfGetMat(destination, &dstHead, nullptr);
    // Neither routine converts samples, so both sides must have the same element type.
    if (s == nullptr || d == nullptr || VfMatElemType(s) != VfMatElemType(d)) {
        return;
    }
    const int32_t type = VfMatElemType(s);
    const int32_t ss = VfMatRowBytes(s);
    const int32_t ds = VfMatRowBytes(d);
    if (bilinear != 0) {
        // An 8-bit type code is (channels - 1) * 8, so the cases stand for 1 to 4 channels.
        switch (type) {
            case 0:
                ivfResize_Bilinear_8u_C1R(s->data, ss, s->cols, s->rows, d->data, ds, d->cols, d->rows, memory);
                return;
            case 8:
                ivfResize_Bilinear_8u_C2R(s->data, ss, s->cols, s->rows, d->data, ds, d->cols, d->rows, memory);
                return;
            case 16:
                ivfResize_Bilinear_8u_C3R(s->data, ss, s->cols, s->rows, d->data, ds, d->cols, d->rows, memory);
                return;
            case 24:
                ivfResize_Bilinear_8u_C4R(s->data, ss, s->cols, s->rows, d->data, ds, d->cols, d->rows, memory);
                return;
            default:
                return;  // bilinear is defined for 8-bit data only
        }
    }
    ivfResize_NN_8u_C1R(s->data, ss, s->cols, s->rows, d->data, ds, d->cols, d->rows, VfElemSize(type), memory);
}

}  // namespace pexlin_features
