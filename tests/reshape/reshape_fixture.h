// Small images in every reshaping format, with their own planes, for the reshaping tests.
#ifndef PEXLIN_TESTS_RESHAPE_FIXTURE_H
#define PEXLIN_TESTS_RESHAPE_FIXTURE_H

#include <stdint.h>
#include <string.h>

#include <functional>
#include <vector>

#include "wdl_internal.h"

namespace reshape_test {

// A w x h image of `format`; luma(x, y) and chroma(x, y, k) (k = 0, 1 for the two chroma kinds of
// the pixel's sample) give the bytes. Packed formats carry chroma in the pixel pairs.
struct Image {
    uint32_t format;
    int32_t w, h;
    std::vector<uint8_t> planes[3];
    __tag_VSVL_OFFSCREEN desc;

    Image(uint32_t fmt, int32_t width, int32_t height) : format(fmt), w(width), h(height) {
        memset(&desc, 0, sizeof(desc));
        desc.format = fmt;
        desc.width = w;
        desc.height = h;
        const int32_t cw = (w + 1) / 2;
        switch (fmt) {
            case 0x501: case 0x506:
                Plane(0, 2 * w + 4, h);
                break;
            case 0x601: case 0x605:
                Plane(0, w + 3, h);
                Plane(1, cw + 1, (h + 1) / 2);
                Plane(2, cw + 1, (h + 1) / 2);
                break;
            case 0x603:
                Plane(0, w + 3, h);
                Plane(1, cw + 1, h);
                Plane(2, cw + 1, h);
                break;
            case 0x801: case 0x802:
                Plane(0, w + 3, h);
                Plane(1, 2 * cw + 2, (h + 1) / 2);
                break;
            case 0x803:
                Plane(0, w + 3, h);
                Plane(1, 2 * cw + 2, h);
                break;
            default:
                Plane(0, 3 * w + 1, h);
                break;
        }
    }
    Image(const Image& o) : format(o.format), w(o.w), h(o.h), desc(o.desc) {
        for (int p = 0; p < 3; ++p) {
            planes[p] = o.planes[p];
            desc.plane[p] = planes[p].empty() ? nullptr : planes[p].data();
        }
    }
    Image& operator=(const Image&) = delete;

    bool Packed() const { return format == 0x501 || format == 0x506; }
    int32_t LumaOffset(int32_t x) const {
        if (format == 0x501) return 2 * x;
        if (format == 0x506) return (x & 1) == 0 ? 4 * (x >> 1) + 2 : 4 * (x >> 1);
        return x;
    }
    uint8_t& Y(int32_t x, int32_t y) { return planes[0][static_cast<size_t>(y) * desc.pitch[0] + LumaOffset(x)]; }
    uint8_t Y(int32_t x, int32_t y) const {
        return planes[0][static_cast<size_t>(y) * desc.pitch[0] + LumaOffset(x)];
    }
    // Chroma sample k (0 or 1) at chroma position (cx, cy) in the chroma grid of the format.
    uint8_t& C(int32_t cx, int32_t cy, int k) {
        switch (format) {
            case 0x501: case 0x506:
                return planes[0][static_cast<size_t>(cy) * desc.pitch[0] + 4 * cx + 1 + 2 * k];
            case 0x801: case 0x802: case 0x803:
                return planes[1][static_cast<size_t>(cy) * desc.pitch[1] + 2 * cx + k];
            default:
                return planes[1 + k][static_cast<size_t>(cy) * desc.pitch[1 + k] + cx];
        }
    }
    uint8_t C(int32_t cx, int32_t cy, int k) const { return const_cast<Image*>(this)->C(cx, cy, k); }
    int32_t ChromaRows() const {
        return (format == 0x601 || format == 0x605 || format == 0x801 || format == 0x802) ? (h + 1) / 2 : h;
    }
    int32_t ChromaCols() const { return (w + 1) / 2; }

    void Fill(const std::function<uint8_t(int32_t, int32_t)>& luma,
              const std::function<uint8_t(int32_t, int32_t, int)>& chroma) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) Y(x, y) = luma(x, y);
        }
        if (!Packed() && planes[1].empty()) return;  // one-plane RGB images
        for (int32_t cy = 0; cy < ChromaRows(); ++cy) {
            for (int32_t cx = 0; cx < ChromaCols(); ++cx) {
                for (int k = 0; k < 2; ++k) C(cx, cy, k) = chroma(cx, cy, k);
            }
        }
    }

    bool SamePixels(const Image& o) const {
        for (int p = 0; p < 3; ++p) {
            if (planes[p] != o.planes[p]) return false;
        }
        return true;
    }

private:
    void Plane(int p, int32_t pitch, int32_t rows) {
        planes[p].assign(static_cast<size_t>(pitch) * rows, 0xEE);
        desc.plane[p] = planes[p].data();
        desc.pitch[p] = pitch;
    }
};

// Pseudo-random bytes from a generator start value.
inline uint8_t Noise(uint32_t a, uint32_t b, uint32_t seed) {
    uint32_t x = a * 73856093u ^ b * 19349663u ^ seed * 83492791u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<uint8_t>(x);
}

// An image of pseudo-random luma and chroma from a generator start value.
inline Image NoiseImage(uint32_t format, int32_t w, int32_t h, uint32_t seed) {
    Image img(format, w, h);
    img.Fill([seed](int32_t x, int32_t y) { return Noise(x, y, seed); },
             [seed](int32_t x, int32_t y, int k) { return Noise(x, y, seed + 1 + k); });
    return img;
}

// An image of one value in every luma and chroma sample.
inline Image FlatImage(uint32_t format, int32_t w, int32_t h, uint8_t value) {
    Image img(format, w, h);
    img.Fill([value](int32_t, int32_t) { return value; }, [value](int32_t, int32_t, int) { return value; });
    return img;
}

// A warp model with the steps of a w x h area filled in as the dispatch does it.
inline wdl::WDL_WARPMODEL ModelFor(int32_t w, int32_t h, int32_t orientation) {
    wdl::WDL_WARPMODEL m;
    memset(&m, 0, sizeof(m));
    m.orientation = orientation;
    m.columnStep = 0x10000 / w + 1;
    m.rowStep = 0x10000 / h + 1;
    m.inverseColumnStep = WDL_Inverse(m.columnStep);
    m.inverseRowStep = WDL_Inverse(m.rowStep);
    m.scanKind = 1;
    return m;
}

}  // namespace reshape_test

#endif
