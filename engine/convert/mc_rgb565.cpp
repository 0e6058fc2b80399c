// Fixed conversion routines: I420 into RGB565 with an error-carrying dither.
#include <stdint.h>
#include <string.h>

#include "mpp_internal.h"

namespace {

constexpr int32_t kClampTableSize = 480;

// Bytes 0..159: the 5-bit channels (zero at 64); bytes 160..479: the 6-bit channel (zero at 288).
uint8_t* ClampTable() {
    uint8_t* t = static_cast<uint8_t*>(MMemAlloc(nullptr, kClampTableSize));
    if (t == nullptr) {
        return nullptr;
    }
    for (int32_t k = 0; k < 160; ++k) {
        const int32_t v = k - 64;
        t[k] = static_cast<uint8_t>(v < 0 ? 0 : v > 31 ? 31 : v);
    }
    for (int32_t k = 160; k < kClampTableSize; ++k) {
        const int32_t v = k - 160 - 128;
        t[k] = static_cast<uint8_t>(v < 0 ? 0 : v > 63 ? 63 : v);
    }
    return t;
}

struct Carry {
    int32_t r = 3, g = 1, b = 3;
};

// One pixel in BT.601 studio range, dithered by the carries of its row parity.
uint16_t Pixel(const uint8_t* table, int32_t y, int32_t u, int32_t v, Carry* c) {
    const int64_t ys = int64_t{1225680} * y;
    const int32_t rs = static_cast<int32_t>((ys + int64_t{1680768} * v + 302646720) >> 20) + c->r;
    const int32_t gs =
        static_cast<int32_t>((ys - int64_t{856160} * v - int64_t{412608} * u + 1351276400) >> 20) + c->g;
    const int32_t bs = static_cast<int32_t>((ys + int64_t{2124736} * u + 245818928) >> 20) + c->b;
    auto at = [table](int32_t k) { return table[k < 0 ? 0 : k >= kClampTableSize ? kClampTableSize - 1 : k]; };
    const uint32_t r = at(rs >> 3), g = at(gs >> 2), b = at(bs >> 3);
    c->r = rs & 7;
    c->g = gs & 3;
    c->b = bs & 7;
    return static_cast<uint16_t>(b | g << 5 | r << 11);
}

void StoreWord(uint8_t* at, uint16_t first, uint16_t second) {
    const uint32_t w = static_cast<uint32_t>(first) | static_cast<uint32_t>(second) << 16;
    const uint8_t bytes[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                              static_cast<uint8_t>(w >> 24)};
    memcpy(at, bytes, 4);
}

// Source column (row) of a destination column (row) by nearest sample.
int32_t Nearest(int32_t origin, uint32_t step, int32_t d, int32_t dOrigin) {
    const int64_t p = (int64_t{origin} << 16) + int64_t{step} * (d - dOrigin);
    return static_cast<int32_t>(p >> 16);
}

void I420ToRgb565(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch, uint8_t* const* dstStart,
                  uint8_t* const* srcPlane, const MPPPipeline* pipe, bool scaled) {
    if (scan == nullptr || scan->top >= scan->bottom || scan->left >= scan->right) {
        return;
    }
    uint8_t* table = ClampTable();
    if (table == nullptr) {
        return;
    }
    Carry carry[2];
    const int32_t left = scan->left, top = scan->top;
    const int32_t right = left + ((scan->right - left) & ~1);
    for (int32_t y = top; y < scan->bottom; ++y) {
        Carry& c = carry[(y - top) & 1];
        int32_t sy = y;
        if (scaled) {
            sy = Nearest(pipe->srcOriginY, pipe->yStep, y, pipe->scanDstOriginY);
            sy = sy < pipe->srcRect.top ? pipe->srcRect.top : sy;
        }
        const uint8_t* yr = srcPlane[0] + static_cast<intptr_t>(sy) * srcPitch[0];
        const uint8_t* ur = srcPlane[1] + static_cast<intptr_t>(sy / 2) * srcPitch[1];
        const uint8_t* vr = srcPlane[2] + static_cast<intptr_t>(sy / 2) * srcPitch[2];
        uint8_t* out = dstStart[0] + static_cast<intptr_t>(y - top) * dstPitch[0];
        for (int32_t x = left; x < right; x += 2) {
            uint16_t px[2];
            for (int32_t k = 0; k < 2; ++k) {
                int32_t sx = x + k;
                if (scaled) {
                    if (sx < pipe->boundFirstColumn) {
                        sx = pipe->srcRect.left;
                    } else if (sx >= pipe->boundEndColumn - 1) {
                        sx = pipe->srcRect.right - 1;
                    } else {
                        sx = Nearest(pipe->srcOriginX, pipe->xStep, sx, pipe->scanDstOriginX);
                    }
                }
                px[k] = Pixel(table, yr[sx], ur[sx / 2], vr[sx / 2], &c);
            }
            StoreWord(out + (x - left) * 2, px[0], px[1]);
        }
    }
    MMemFree(nullptr, table);
}

} // namespace

extern "C" {

PEXLIN_EXPORT void MC_I420_RGB565_NoResample(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                             uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420ToRgb565(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, false);
}

PEXLIN_EXPORT void MC_I420_RGB565(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                  uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420ToRgb565(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, true);
}

} // extern "C"
