// BGR888 <-> YUV / RGB layouts. Packed 4:2:2 to BGR888 walks backwards so that the output may
// start at the source's first byte.
#include "vdk_convert.h"

#include <cstddef>

namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The Q15 weights add up to 32769, one above 1.0, yet white still lands on 255: 255 * 32769 +
// 16384, shifted right by 15, is 255. Byte inputs therefore need no clamp on Y.
inline int32_t Luma(int32_t r, int32_t g, int32_t b) { return 9798 * r + 19235 * g + 3736 * b; }

// Unfinished chroma terms of one pixel: ((c x 128 - (S >> 8)) x k) >> 7.
struct Chroma {
    // y is already rounded to 0..255, while uTerm and vTerm stay in signed Q15 around zero, so
    // that callers can average before rounding.
    int32_t y;
    int32_t uTerm;
    int32_t vTerm;
};

// The luma sum shifted by 8 and the colour times 128 are both in Q7, so their difference times a
// Q15 factor, shifted by 7, is back in Q15. For grey the difference is 0 and chroma ends at
// exactly 128. The largest product, about 535 million for pure blue or red, fits int32_t.
inline Chroma FromBgr(const uint8_t* p) {
    const int32_t b = p[0], g = p[1], r = p[2];
    const int32_t s = Luma(r, g, b);
    Chroma c;
    c.y = (s + 16384) >> 15;
    c.uTerm = ((b * 128 - (s >> 8)) * 18492) >> 7;
    c.vTerm = ((r * 128 - (s >> 8)) * 23372) >> 7;
    return c;
}

// Rounds to nearest and moves zero to 128, relying on an arithmetic right shift for negative
// terms. The clamp is needed: pure red has vTerm 4177927, which gives 128 + 128 = 256 and is cut
// to 255.
inline int32_t Finish(int32_t term) { return Clamp255(((term + 16384) >> 15) + 128); }

// The rounding half is added once, in t. The clamp catches YUV triples that no RGB colour
// produces, such as Y 255 with V 255, where red would come to 433. Inputs arrive by value and all
// three results exist before the first write, so out may overlap the bytes they came from.
inline void ToBgr(int32_t y, int32_t u, int32_t v, uint8_t* out) {
    const int32_t t = y * 32768 + 16384;
    const int32_t du = u - 128, dv = v - 128;
    const uint8_t r = Clamp255((t + 45941 * dv) >> 15);
    const uint8_t g = Clamp255((t - 11277 * du - 23401 * dv) >> 15);
    const uint8_t b = Clamp255((t + 58065 * du) >> 15);
    out[0] = b;
    out[1] = g;
    out[2] = r;
}

// Byte offsets of Y0, U, Y1, V inside a 4-byte pixel pair.
struct PairLayout {
    int y0, u, y1, v;
};
// Initialisers follow the field order Y0, U, Y1, V, not the byte order: kY1VY0U puts Y1 in byte 0,
// V in 1, Y0 in 2 and U in 3.
constexpr PairLayout kYUYV{0, 1, 2, 3};
constexpr PairLayout kUYVY{1, 0, 3, 2};
constexpr PairLayout kY1VY0U{2, 3, 0, 1};
constexpr PairLayout kYYUV{0, 2, 1, 3};

// Each pixel's chroma is finished first and the pair then averaged, halves rounding up: a red and
// a blue pixel have U 85 and 255, so (85 + 255 + 1) >> 1 stores 170. With an odd width the last
// column is not written.
void BgrToPairs(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w,
                int32_t h, PairLayout l) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t k = 0; k < w / 2; ++k, s += 6, d += 4) {
            const Chroma a = FromBgr(s), b = FromBgr(s + 3);
            d[l.y0] = static_cast<uint8_t>(a.y);
            d[l.y1] = static_cast<uint8_t>(b.y);
            d[l.u] = static_cast<uint8_t>((Finish(a.uTerm) + Finish(b.uTerm) + 1) >> 1);
            d[l.v] = static_cast<uint8_t>((Finish(a.vTerm) + Finish(b.vTerm) + 1) >> 1);
        }
    }
}

// Pair k takes 4 bytes and expands to 6, so going forwards in place pair 0 would overwrite bytes 4
// and 5 of pair 1 before they were read. Rows run from the bottom for the same reason; sharing a
// start address also needs dstPitch to be at least srcPitch.
void PairsToBgr(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w,
                int32_t h, PairLayout l) {
    for (int32_t y = h - 1; y >= 0; --y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t k = w / 2 - 1; k >= 0; --k) {
            const uint8_t* p = s + 4 * k;
            const int32_t y0 = p[l.y0], u = p[l.u], y1 = p[l.y1], v = p[l.v];
            ToBgr(y1, u, v, d + 6 * k + 3);
            ToBgr(y0, u, v, d + 6 * k);
        }
    }
}

// The product is formed in ptrdiff_t, so a tall image with a wide pitch doesn't overflow int32_t,
// and a negative pitch steps to lower addresses.
inline uint8_t* Row(uint8_t* base, int32_t pitch, int32_t y) {
    return base + static_cast<ptrdiff_t>(y) * pitch;
}
inline const uint8_t* Row(const uint8_t* base, int32_t pitch, int32_t y) {
    return base + static_cast<ptrdiff_t>(y) * pitch;
}

// 4:2:2 with a separate chroma layout: chroma of pair k of row y at u[k], v[k] (step 1) or
// u[2k], u[2k + 1] (interleaved).
void BgrTo422(const uint8_t* src, int32_t srcPitch, uint8_t* yPlane, int32_t yPitch, uint8_t* uRow0,
              int32_t uPitch, uint8_t* vRow0, int32_t vPitch, int32_t step, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* yo = Row(yPlane, yPitch, y);
        uint8_t* uo = Row(uRow0, uPitch, y);
        uint8_t* vo = Row(vRow0, vPitch, y);
        // Chroma is halved only across, so uo and vo advance one row for each luma row. With step
        // 2 the two pointers are one byte apart in the same plane and their writes interleave.
        for (int32_t k = 0; k < w / 2; ++k) {
            const Chroma a = FromBgr(s + 6 * k), b = FromBgr(s + 6 * k + 3);
            yo[2 * k] = static_cast<uint8_t>(a.y);
            yo[2 * k + 1] = static_cast<uint8_t>(b.y);
            uo[step * k] = static_cast<uint8_t>((Finish(a.uTerm) + Finish(b.uTerm) + 1) >> 1);
            vo[step * k] = static_cast<uint8_t>((Finish(a.vTerm) + Finish(b.vTerm) + 1) >> 1);
        }
    }
}

void From422(const uint8_t* yPlane, int32_t yPitch, const uint8_t* uRow0, int32_t uPitch,
             const uint8_t* vRow0, int32_t vPitch, int32_t step, uint8_t* dst, int32_t dstPitch,
             int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* yi = Row(yPlane, yPitch, y);
        const uint8_t* ui = Row(uRow0, uPitch, y);
        const uint8_t* vi = Row(vRow0, vPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        // Both pixels of a pair reuse one chroma sample with no interpolation. This loop runs
        // forwards, so unlike in PairsToBgr the output must not overlap the source planes.
        for (int32_t k = 0; k < w / 2; ++k) {
            ToBgr(yi[2 * k], ui[step * k], vi[step * k], d + 6 * k);
            ToBgr(yi[2 * k + 1], ui[step * k], vi[step * k], d + 6 * k + 3);
        }
    }
}

// 4:2:0 from BGR888. Planar: each pixel finished, block value (sum + 2) >> 2. Interleaved
// (semi-planar): unfinished terms summed, value ((sum + 65536) >> 17) + 128.
void BgrTo420(const uint8_t* src, int32_t srcPitch, uint8_t* yPlane, int32_t yPitch, uint8_t* uPlane,
              int32_t uPitch, uint8_t* vPlane, int32_t vPitch, int32_t step, bool semiPlanar,
              int32_t w, int32_t h) {
    // Each pass takes two source rows in 2x2 blocks and writes two luma rows and one chroma row.
    // An odd last row or column is skipped, so a 5x5 image converts 4x4 pixels.
    for (int32_t r = 0; r < h / 2; ++r) {
        const uint8_t* s0 = Row(src, srcPitch, 2 * r);
        const uint8_t* s1 = Row(src, srcPitch, 2 * r + 1);
        uint8_t* y0 = Row(yPlane, yPitch, 2 * r);
        uint8_t* y1 = Row(yPlane, yPitch, 2 * r + 1);
        uint8_t* uo = Row(uPlane, uPitch, r);
        uint8_t* vo = Row(vPlane, vPitch, r);
        for (int32_t k = 0; k < w / 2; ++k) {
            const Chroma c[4] = {FromBgr(s0 + 6 * k), FromBgr(s0 + 6 * k + 3), FromBgr(s1 + 6 * k),
                                 FromBgr(s1 + 6 * k + 3)};
            y0[2 * k] = static_cast<uint8_t>(c[0].y);
            y0[2 * k + 1] = static_cast<uint8_t>(c[1].y);
            y1[2 * k] = static_cast<uint8_t>(c[2].y);
            y1[2 * k + 1] = static_cast<uint8_t>(c[3].y);
            // The two branches can differ by one. With chroma terms 16384, 16384, 16384 and 0,
            // rounding the sum gives (49152 + 65536) >> 17 = 0 and stores 128, while rounding each
            // pixel gives 129, 129, 129 and 128, and 518 - 1 = 517 >> 2 stores 129.
            if (semiPlanar) {
                const int32_t su = c[0].uTerm + c[1].uTerm + c[2].uTerm + c[3].uTerm;
                const int32_t sv = c[0].vTerm + c[1].vTerm + c[2].vTerm + c[3].vTerm;
                uo[step * k] = Clamp255(((su + 65536) >> 17) + 128);
                vo[step * k] = Clamp255(((sv + 65536) >> 17) + 128);
            } else {
                // Starting at 2 rounds the later division by 4. Four finished bytes average to at
                // most 255, so this branch needs no clamp.
                int32_t su = 2, sv = 2;
                for (const Chroma& q : c) {
                    su += Finish(q.uTerm);
                    sv += Finish(q.vTerm);
                }
                uo[step * k] = static_cast<uint8_t>(su >> 2);
                vo[step * k] = static_cast<uint8_t>(sv >> 2);
            }
        }
    }
}

void From420(const uint8_t* yPlane, int32_t yPitch, const uint8_t* uPlane, int32_t uPitch,
             const uint8_t* vPlane, int32_t vPitch, int32_t step, uint8_t* dst, int32_t dstPitch,
             int32_t w, int32_t h) {
    if (h < 2) {
        return;
    }
    for (int32_t r = 0; r < h / 2; ++r) {
        const uint8_t* ui = Row(uPlane, uPitch, r);
        const uint8_t* vi = Row(vPlane, vPitch, r);
        // Luma rows 2r and 2r + 1 share chroma row r: row 5 reads its chroma from row 2.
        for (int32_t dy = 0; dy < 2; ++dy) {
            const uint8_t* yi = Row(yPlane, yPitch, 2 * r + dy);
            uint8_t* d = Row(dst, dstPitch, 2 * r + dy);
            for (int32_t k = 0; k < w / 2; ++k) {
                ToBgr(yi[2 * k], ui[step * k], vi[step * k], d + 6 * k);
                ToBgr(yi[2 * k + 1], ui[step * k], vi[step * k], d + 6 * k + 3);
            }
        }
    }
}

// Swapping bytes 0 and 2 is its own inverse, so one loop serves both directions. Each pixel is
// read whole before it is written, which allows src and dst to be the same buffer with equal
// pitches.
void SwapOuterBytes(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w,
                    int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t a = s[3 * x], b = s[3 * x + 1], c = s[3 * x + 2];
            d[3 * x] = c;
            d[3 * x + 1] = b;
            d[3 * x + 2] = a;
        }
    }
}

// rIndex and bIndex say which source byte holds red and blue; green is byte 1 either way. Red 200,
// green 100 and blue 50 become 25, 25 and 6, the word 0xCB26.
void PackRgb565(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w,
                int32_t h, int rIndex, int bIndex) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = s + 3 * x;
            const uint32_t word = (static_cast<uint32_t>(p[rIndex] >> 3) << 11) |
                                  (static_cast<uint32_t>(p[1] >> 2) << 5) | (p[bIndex] >> 3);
            // Low byte first whatever the host's byte order; vfvideomskd_RGB565IMG2BGR reads it
            // back the same way.
            d[2 * x] = static_cast<uint8_t>(word & 0xFF);
            d[2 * x + 1] = static_cast<uint8_t>(word >> 8);
        }
    }
}

}  // namespace

extern "C" {

void vfvideomskd_YUV2RGB(int32_t yuv, int32_t* rgb) {
    uint8_t bgr[3];
    ToBgr((yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF, bgr);
    if (rgb != nullptr) {
        *rgb = (bgr[2] << 16) | (bgr[1] << 8) | bgr[0];
    }
}

void vfvideomskd_RGB2YUV(int32_t rgb, int32_t* yuv) {
    const uint8_t bgr[3] = {static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                            static_cast<uint8_t>((rgb >> 16) & 0xFF)};
    // Pure red, 0xFF0000, becomes 0x4C55FF, and vfvideomskd_YUV2RGB turns that into 0xFE0000: a
    // round trip is close, not exact.
    const Chroma c = FromBgr(bgr);
    if (yuv != nullptr) {
        *yuv = (c.y << 16) | (Finish(c.uTerm) << 8) | Finish(c.vTerm);
    }
}

// Clamps because the arguments are plain ints and may lie outside 0..255. The value is returned as
// well as stored, so vfvideomskd_BGRIMG2Y can pass a null y.
uint8_t vfvideomskd_RGB2Y(int32_t r, int32_t g, int32_t b, uint8_t* y) {
    const uint8_t v = Clamp255((Luma(r, g, b) + 16384) >> 15);
    if (y != nullptr) {
        *y = v;
    }
    return v;
}

void vfvideomskd_YUVIMG2BGR(VDK_CONV_ARGS) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            ToBgr(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + 3 * x);
        }
    }
}

void vfvideomskd_BGRIMG2YUV(VDK_CONV_ARGS) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            const Chroma c = FromBgr(s + 3 * x);
            d[3 * x] = static_cast<uint8_t>(c.y);
            d[3 * x + 1] = static_cast<uint8_t>(Finish(c.uTerm));
            d[3 * x + 2] = static_cast<uint8_t>(Finish(c.vTerm));
        }
    }
}

void vfvideomskd_BGRIMG2Y(VDK_CONV_ARGS) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            d[x] = vfvideomskd_RGB2Y(s[3 * x + 2], s[3 * x + 1], s[3 * x], nullptr);
        }
    }
}

void vfvideomskd_BGRIMG2RGB565(VDK_CONV_ARGS) { PackRgb565(src, srcPitch, dst, dstPitch, width, height, 2, 0); }
void vfvideomskd_RGBIMG2RGB565(VDK_CONV_ARGS) { PackRgb565(src, srcPitch, dst, dstPitch, width, height, 0, 2); }

void vfvideomskd_RGB565IMG2BGR(VDK_CONV_ARGS) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            // The low bits lost in packing come back as zeros, so 0xFFFF unpacks to 248, 252, 248.
            // Two bytes grow to three going forwards, so the buffers must not overlap.
            const uint32_t word = s[2 * x] | (static_cast<uint32_t>(s[2 * x + 1]) << 8);
            d[3 * x] = static_cast<uint8_t>((word & 0x1F) << 3);
            d[3 * x + 1] = static_cast<uint8_t>(((word >> 5) & 0x3F) << 2);
            d[3 * x + 2] = static_cast<uint8_t>(((word >> 11) & 0x1F) << 3);
        }
    }
}

void vfvideomskd_BGRIMG2RGB(VDK_CONV_ARGS) { SwapOuterBytes(src, srcPitch, dst, dstPitch, width, height); }
void vfvideomskd_RGBIMG2BGR(VDK_CONV_ARGS) { SwapOuterBytes(src, srcPitch, dst, dstPitch, width, height); }

void vfvideomskd_BGRIMG2YUYV(VDK_CONV_ARGS) { BgrToPairs(src, srcPitch, dst, dstPitch, width, height, kYUYV); }
void vfvideomskd_BGRIMG2UYVY(VDK_CONV_ARGS) { BgrToPairs(src, srcPitch, dst, dstPitch, width, height, kUYVY); }
void vfvideomskd_BGRIMG2Y1VY0U(VDK_CONV_ARGS) { BgrToPairs(src, srcPitch, dst, dstPitch, width, height, kY1VY0U); }
void vfvideomskd_BGRIMG2YYUV(VDK_CONV_ARGS) { BgrToPairs(src, srcPitch, dst, dstPitch, width, height, kYYUV); }
void vfvideomskd_YUYVIMG2BGR(VDK_CONV_ARGS) { PairsToBgr(src, srcPitch, dst, dstPitch, width, height, kYUYV); }
void vfvideomskd_UYVYIMG2BGR(VDK_CONV_ARGS) { PairsToBgr(src, srcPitch, dst, dstPitch, width, height, kUYVY); }
void vfvideomskd_Y1VY0UIMG2BGR(VDK_CONV_ARGS) { PairsToBgr(src, srcPitch, dst, dstPitch, width, height, kY1VY0U); }
void vfvideomskd_YYUVIMG2BGR(VDK_CONV_ARGS) { PairsToBgr(src, srcPitch, dst, dstPitch, width, height, kYYUV); }

void vfvideomskd_BGRIMG2Y8U4V4(VDK_CONV_ARGS) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        // Eight pixels form a 16-byte group: Y in bytes 0 to 7, U in 8 to 11, V in 12 to 15. Only
        // whole groups are converted, so width 20 writes 16 pixels.
        for (int32_t g = 0; g < width / 8; ++g, s += 24, d += 16) {
            for (int32_t k = 0; k < 4; ++k) {
                const Chroma a = FromBgr(s + 6 * k), b = FromBgr(s + 6 * k + 3);
                d[2 * k] = static_cast<uint8_t>(a.y);
                d[2 * k + 1] = static_cast<uint8_t>(b.y);
                // Sums two Q15 terms and rounds once with a shift of 16, unlike BgrToPairs, which
                // rounds each pixel first. Two pure red pixels reach 256 in V, hence the clamp.
                d[8 + k] = Clamp255(((a.uTerm + b.uTerm + 32768) >> 16) + 128);
                d[12 + k] = Clamp255(((a.vTerm + b.vTerm + 32768) >> 16) + 128);
            }
        }
    }
}

void vfvideomskd_Y8U4V4IMG2BGR(VDK_CONV_ARGS) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t g = 0; g < width / 8; ++g, s += 16, d += 24) {
            for (int32_t i = 0; i < 8; ++i) {
                // Pixels 2n and 2n + 1 share chroma n: pixel 5 reads U from byte 10 and V from
                // byte 14.
                ToBgr(s[i], s[8 + i / 2], s[12 + i / 2], d + 3 * i);
            }
        }
    }
}

void vfvideomskd_BGRIMG2YUV444Planar(VDK_CONV_TO_PLANAR) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* yo = Row(dst[0], dstPitch[0], y);
        uint8_t* uo = Row(dst[1], dstPitch[1], y);
        uint8_t* vo = Row(dst[2], dstPitch[2], y);
        for (int32_t x = 0; x < width; ++x) {
            const Chroma c = FromBgr(s + 3 * x);
            yo[x] = static_cast<uint8_t>(c.y);
            uo[x] = static_cast<uint8_t>(Finish(c.uTerm));
            vo[x] = static_cast<uint8_t>(Finish(c.vTerm));
        }
    }
}

void vfvideomskd_YUV444PlanarIMG2BGR(VDK_CONV_FROM_PLANAR) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* yi = Row(src[0], srcPitch[0], y);
        const uint8_t* ui = Row(src[1], srcPitch[1], y);
        const uint8_t* vi = Row(src[2], srcPitch[2], y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            ToBgr(yi[x], ui[x], vi[x], d + 3 * x);
        }
    }
}

void vfvideomskd_BGRIMG2YUV422Planar(VDK_CONV_TO_PLANAR) {
    BgrTo422(src, srcPitch, dst[0], dstPitch[0], dst[1], dstPitch[1], dst[2], dstPitch[2], 1, width, height);
}
void vfvideomskd_YUV422PlanarIMG2BGR(VDK_CONV_FROM_PLANAR) {
    From422(src[0], srcPitch[0], src[1], srcPitch[1], src[2], srcPitch[2], 1, dst, dstPitch, width, height);
}
// U sits at even and V at odd offsets of dst[1], and both use dstPitch[1], so a third array entry
// is not read.
void vfvideomskd_BGRIMG2YUV422LP(VDK_CONV_TO_PLANAR) {
    BgrTo422(src, srcPitch, dst[0], dstPitch[0], dst[1], dstPitch[1], dst[1] + 1, dstPitch[1], 2, width, height);
}
void vfvideomskd_YUV422LPIMG2BGR(VDK_CONV_FROM_PLANAR) {
    From422(src[0], srcPitch[0], src[1], srcPitch[1], src[1] + 1, srcPitch[1], 2, dst, dstPitch, width, height);
}
void vfvideomskd_BGRIMG2YUV420Planar(VDK_CONV_TO_PLANAR) {
    BgrTo420(src, srcPitch, dst[0], dstPitch[0], dst[1], dstPitch[1], dst[2], dstPitch[2], 1, false, width, height);
}
void vfvideomskd_YUV420PlanarIMG2BGR(VDK_CONV_FROM_PLANAR) {
    From420(src[0], srcPitch[0], src[1], srcPitch[1], src[2], srcPitch[2], 1, dst, dstPitch, width, height);
}
void vfvideomskd_BGRIMG2YUV420LP(VDK_CONV_TO_PLANAR) {
    BgrTo420(src, srcPitch, dst[0], dstPitch[0], dst[1], dstPitch[1], dst[1] + 1, dstPitch[1], 2, true, width, height);
}
void vfvideomskd_YUV420LPIMG2BGR(VDK_CONV_FROM_PLANAR) {
    From420(src[0], srcPitch[0], src[1], srcPitch[1], src[1] + 1, srcPitch[1], 2, dst, dstPitch, width, height);
}
// Same as the LP form with the chroma pointers exchanged: V at even offsets, U at odd ones.
// vfvideomskd_YUV420VUIMG2BGR has to make the same exchange, or U and V would be read swapped.
void vfvideomskd_BGRIMG2YUV420VU(VDK_CONV_TO_PLANAR) {
    BgrTo420(src, srcPitch, dst[0], dstPitch[0], dst[1] + 1, dstPitch[1], dst[1], dstPitch[1], 2, true, width, height);
}
void vfvideomskd_YUV420VUIMG2BGR(VDK_CONV_FROM_PLANAR) {
    From420(src[0], srcPitch[0], src[1] + 1, srcPitch[1], src[1], srcPitch[1], 2, dst, dstPitch, width, height);
}

}  // extern "C"
