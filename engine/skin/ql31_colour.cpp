// BGR888 <-> YUV/RGB layout conversions and hue images.
#include "ql31_colour.h"

#include <stddef.h>

namespace pexlin_skin {

namespace {

// Converts pictures between BGR888 and packed, planar and two-plane YUV layouts, RGB888 and
// RGB565, and derives a one-byte hue from YUV. The YUV paths share one fixed-point core with 15
// fraction bits: LumaSum feeds LumaOf, UTerm and VTerm, Finish turns a term into a byte, and ToBgr
// goes the other way. The image functions walk rows by byte pitch and differ mainly in where the
// bytes lie and how chroma is averaged. Layouts with shared chroma handle whole groups of pixels
// only, so leftover columns or rows stay unwritten. Apart from a constant reciprocal table there
// is no shared state.
inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// The row offset is formed in ptrdiff_t, so on 64-bit targets a large picture does not overflow 32
// bits. The pitch counts bytes, whatever the pixel size.
inline const uint8_t* Row(const uint8_t* base, int32_t pitch, int32_t y) {
    return base + static_cast<ptrdiff_t>(y) * pitch;
}
inline uint8_t* Row(uint8_t* base, int32_t pitch, int32_t y) { return base + static_cast<ptrdiff_t>(y) * pitch; }

// Luma sum S (weights 9798, 19235, 3736) and the unfinished colour-difference terms.
inline int32_t LumaSum(int32_t r, int32_t g, int32_t b) { return 9798 * r + 19235 * g + 3736 * b; }
// Adds half a unit before dropping the 15 fraction bits. The weights add up to 32769, one above
// 1.0, yet white still gives 255: 255 * 32769 + 16384 shifted right by 15 is 255.
inline int32_t LumaOf(int32_t s) { return (s + 16384) >> 15; }
// Both operands of the subtraction carry 7 fraction bits, and the final shift brings the product
// back to 15. The result stays signed and unrounded so that callers can add up several pixels
// before rounding. For pure blue, (32640 - 3721) * 18492 is about 535 million, which fits in 32
// bits.
inline int32_t UTerm(int32_t b, int32_t s) { return ((b * 128 - (s >> 8)) * 18492) >> 7; }
inline int32_t VTerm(int32_t r, int32_t s) { return ((r * 128 - (s >> 8)) * 23372) >> 7; }
// Rounds, moves zero to 128 and clamps. The clamp is needed: pure red gives a V term of 4177927,
// which rounds to 128 and would become 256.
inline int32_t Finish(int32_t term) { return Clamp255(((term + 16384) >> 15) + 128); }

// The members are wider than a byte so that chroma of several pixels can be added without
// overflow.
struct Yuv {
    int32_t y, u, v;
};

// One BGR888 pixel to finished Y, U, V.
inline Yuv FromBgr(const uint8_t* p) {
    // The bytes lie blue, green, red, hence the reversed indices. Any grey has colour differences
    // of zero: 100, 100, 100 gives Y 100 and U and V 128.
    const int32_t s = LumaSum(p[2], p[1], p[0]);
    return {LumaOf(s), Finish(UTerm(p[0], s)), Finish(VTerm(p[2], s))};
}

// Takes its inputs by value and writes afterwards, so out may lie over the bytes the values came
// from.
inline void ToBgr(int32_t y, int32_t u, int32_t v, uint8_t* out) {
    // Luma is scaled to 15 fraction bits with the rounding half already added, which serves all
    // three channels. With y 128, u 128 and v 255, red comes to 306 and is clamped to 255, green
    // is 37 and blue 128.
    const int32_t t = y * 32768 + 16384;
    out[2] = static_cast<uint8_t>(Clamp255((t + 45941 * (v - 128)) >> 15));
    out[1] = static_cast<uint8_t>(Clamp255((t - 11277 * (u - 128) - 23401 * (v - 128)) >> 15));
    out[0] = static_cast<uint8_t>(Clamp255((t + 58065 * (u - 128)) >> 15));
}

// Byte positions of the even pixel's Y, the odd pixel's Y, U and V inside a packed 4:2:2 pair.
struct PairLayout {
    int y0, y1, u, v;
};
// The initialisers follow the member order y0, y1, u, v, not the byte order in memory. Here 0, 2,
// 1, 3 means the bytes run Y0, U, Y1, V.
constexpr PairLayout kYuyv = {0, 2, 1, 3};
constexpr PairLayout kUyvy = {1, 3, 0, 2};
// The later pixel comes first in memory: the bytes run Y1, V, Y0, U.
constexpr PairLayout kY1vy0u = {2, 0, 3, 1};
constexpr PairLayout kYyuv = {0, 1, 2, 3};

void BgrToPairs(const PairLayout& l, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        // Six source bytes become four, and an odd last column is skipped. Both pixels are
        // converted before the first byte is written, so within a row the output can share the
        // source's start.
        for (int32_t x = 0; x + 1 < width; x += 2, s += 6, d += 4) {
            const Yuv a = FromBgr(s), b = FromBgr(s + 3);
            d[l.y0] = static_cast<uint8_t>(a.y);
            d[l.y1] = static_cast<uint8_t>(b.y);
            // The added one rounds halves up: 100 and 101 give 101.
            d[l.u] = static_cast<uint8_t>((a.u + b.u + 1) >> 1);
            d[l.v] = static_cast<uint8_t>((a.v + b.v + 1) >> 1);
        }
    }
}

// Backwards (last pair of the last row first), so that the output may share the source's start.
void PairsToBgr(const PairLayout& l, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                int32_t width, int32_t height) {
    const int32_t pairs = width / 2;
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t i = pairs - 1; i >= 0; --i) {
            // Pair i is read at 4 * i and written from 6 * i, so going down in i the writes do not
            // reach pairs still to be read. When working in place, the output pitch must not be
            // smaller than the source pitch, or earlier rows would be overwritten.
            const uint8_t* p = s + 4 * i;
            // All four bytes are copied out first because the areas can overlap: pair 1 is read
            // from bytes 4 to 7 and written to bytes 6 to 11.
            const int32_t y0 = p[l.y0], y1 = p[l.y1], u = p[l.u], v = p[l.v];
            ToBgr(y1, u, v, d + 6 * i + 3);
            ToBgr(y0, u, v, d + 6 * i);
        }
    }
}

// Chroma of the 4:2:2 and 4:2:0 two-plane layouts: U first, or V first.
void BgrToSemiPlanar(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[],
                     int32_t width, int32_t height, bool halfHeight, bool vFirst) {
    // Rounds down to an even width, since two neighbouring pixels share one chroma pair. The
    // chroma row therefore has as many bytes as the luma row.
    const int32_t w2 = width & ~1;
    // With full-height chroma the finished bytes of two pixels are averaged; the half-height
    // branch below averages unfinished terms instead.
    if (!halfHeight) {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* s = Row(src, srcPitch, y);
            uint8_t* dy = Row(dst[0], dstPitch[0], y);
            uint8_t* dc = Row(dst[1], dstPitch[1], y);
            for (int32_t x = 0; x < w2; x += 2) {
                const Yuv a = FromBgr(s + 3 * x), b = FromBgr(s + 3 * x + 3);
                dy[x] = static_cast<uint8_t>(a.y);
                dy[x + 1] = static_cast<uint8_t>(b.y);
                const uint8_t u = static_cast<uint8_t>((a.u + b.u + 1) >> 1);
                const uint8_t v = static_cast<uint8_t>((a.v + b.v + 1) >> 1);
                dc[x] = vFirst ? v : u;
                dc[x + 1] = vFirst ? u : v;
            }
        }
        return;
    }
    // Takes two rows at a time, so an odd last row gets neither luma nor chroma.
    for (int32_t y = 0; y + 1 < height; y += 2) {
        const uint8_t* s0 = Row(src, srcPitch, y);
        const uint8_t* s1 = Row(src, srcPitch, y + 1);
        uint8_t* d0 = Row(dst[0], dstPitch[0], y);
        uint8_t* d1 = Row(dst[0], dstPitch[0], y + 1);
        uint8_t* dc = Row(dst[1], dstPitch[1], y / 2);
        for (int32_t x = 0; x < w2; x += 2) {
            const uint8_t* px[4] = {s0 + 3 * x, s0 + 3 * x + 3, s1 + 3 * x, s1 + 3 * x + 3};
            int32_t us = 0, vs = 0, ys[4];
            for (int k = 0; k < 4; ++k) {
                const uint8_t* p = px[k];
                const int32_t s = LumaSum(p[2], p[1], p[0]);
                ys[k] = LumaOf(s);
                // Adding the raw terms leaves a single rounding and clamping step for the whole 2
                // by 2 group.
                us += UTerm(p[0], s);
                vs += VTerm(p[2], s);
            }
            d0[x] = static_cast<uint8_t>(ys[0]);
            d0[x + 1] = static_cast<uint8_t>(ys[1]);
            d1[x] = static_cast<uint8_t>(ys[2]);
            d1[x + 1] = static_cast<uint8_t>(ys[3]);
            // Shifting by 17 rather than 15 also divides by the four pixels. Four terms of 327680,
            // which is 10.0, add up to 1310720 and give 10 + 128 = 138.
            const uint8_t u = static_cast<uint8_t>(Clamp255(((us + 65536) >> 17) + 128));
            const uint8_t v = static_cast<uint8_t>(Clamp255(((vs + 65536) >> 17) + 128));
            dc[x] = vFirst ? v : u;
            dc[x + 1] = vFirst ? u : v;
        }
    }
}

// Repeats each chroma pair for two pixels, and with halfHeight for two rows, without
// interpolation. With halfHeight, luma rows 4 and 5 both read chroma row 2.
void SemiPlanarToBgr(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch,
                     int32_t width, int32_t height, bool halfHeight, bool vFirst) {
    const int32_t w2 = width & ~1;
    const int32_t rows = halfHeight ? (height & ~1) : height;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* sy = Row(src[0], srcPitch[0], y);
        const uint8_t* sc = Row(src[1], srcPitch[1], halfHeight ? y / 2 : y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < w2; x += 2) {
            const int32_t u = vFirst ? sc[x + 1] : sc[x];
            const int32_t v = vFirst ? sc[x] : sc[x + 1];
            ToBgr(sy[x], u, v, d + 3 * x);
            ToBgr(sy[x + 1], u, v, d + 3 * x + 3);
        }
    }
}

// Swapping is its own inverse, so one routine serves both directions. The three bytes are read
// before any is written, which lets it work in place when the pitches match.
void SwapRedBlue(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                 int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
            d[3 * x] = r;
            d[3 * x + 1] = g;
            d[3 * x + 2] = b;
        }
    }
}

// Three-byte pixels (first, second, third colour byte) to RGB565.
void ThreeToRgb565(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                   int32_t height, int rIndex, int bIndex) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = s + 3 * x;
            // The low bits are dropped, not rounded. Red 255, green 128 and blue 8 become 31, 32
            // and 1, packed as 0xFC01.
            const uint32_t w = (static_cast<uint32_t>(p[rIndex] >> 3) << 11) | (static_cast<uint32_t>(p[1] >> 2) << 5) |
                               static_cast<uint32_t>(p[bIndex] >> 3);
            // Storing single bytes, low one first, keeps the layout the same on any host and asks
            // no alignment of dst.
            d[2 * x] = static_cast<uint8_t>(w & 0xFF);
            d[2 * x + 1] = static_cast<uint8_t>(w >> 8);
        }
    }
}

}  // namespace

// Packs one colour per integer: Y, U, V from bit 16 downwards on input and R, G, B likewise on
// output. Bits above 23 are ignored, and a null result pointer is accepted. For example, 0x808080
// maps to 0x808080.
void QL31YUV2RGB(int32_t yuv, int32_t* rgb) {
    uint8_t bgr[3];
    ToBgr((yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF, bgr);
    if (rgb != nullptr) *rgb = (bgr[2] << 16) | (bgr[1] << 8) | bgr[0];
}

// The reverse of QL31YUV2RGB with the same packing. The bytes are first put into blue, green, red
// order because FromBgr expects that.
void QL31RGB2YUV(int32_t rgb, int32_t* yuv) {
    const uint8_t bgr[3] = {static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                            static_cast<uint8_t>((rgb >> 16) & 0xFF)};
    const Yuv c = FromBgr(bgr);
    if (yuv != nullptr) *yuv = (c.y << 16) | (c.u << 8) | c.v;
}

// The arguments are full integers and may lie outside 0 to 255, so the luma is clamped here,
// unlike in FromBgr. The value is returned even when y is null.
uint8_t QL31RGB2Y(int32_t r, int32_t g, int32_t b, uint8_t* y) {
    const uint8_t v = static_cast<uint8_t>(Clamp255(LumaOf(LumaSum(r, g, b))));
    if (y != nullptr) *y = v;
    return v;
}

void QL31YUVIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                    int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        // The three source bytes are passed by value before ToBgr writes, so src and dst may be
        // the same picture.
        for (int32_t x = 0; x < width; ++x) ToBgr(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + 3 * x);
    }
}

void QL31BGRIMG2YUV(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                    int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            // The whole pixel is converted before its first byte is stored, so this direction
            // works in place too.
            const Yuv c = FromBgr(s + 3 * x);
            d[3 * x] = static_cast<uint8_t>(c.y);
            d[3 * x + 1] = static_cast<uint8_t>(c.u);
            d[3 * x + 2] = static_cast<uint8_t>(c.v);
        }
    }
}

void QL31BGRIMG2Y(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                  int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        // Source pixels take three bytes and output pixels one, so the two pitches normally
        // differ.
        for (int32_t x = 0; x < width; ++x) QL31RGB2Y(s[3 * x + 2], s[3 * x + 1], s[3 * x], d + x);
    }
}

void QL31BGRIMG2RGB565(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                       int32_t height) {
    // The two indices give the byte positions of red and blue within a source pixel; green is in
    // the middle for both orders.
    ThreeToRgb565(src, srcPitch, dst, dstPitch, width, height, 2, 0);
}

void QL31RGBIMG2RGB565(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                       int32_t height) {
    ThreeToRgb565(src, srcPitch, dst, dstPitch, width, height, 0, 2);
}

void QL31RGB565IMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                       int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t w = static_cast<uint32_t>(s[2 * x]) | (static_cast<uint32_t>(s[2 * x + 1]) << 8);
            // The fields are shifted up with zeros below, so white returns as 248, 252, 248 rather
            // than 255. Converting the result back to RGB565 gives the same word again.
            d[3 * x] = static_cast<uint8_t>((w & 0x1F) << 3);
            d[3 * x + 1] = static_cast<uint8_t>(((w >> 5) & 0x3F) << 2);
            d[3 * x + 2] = static_cast<uint8_t>(((w >> 11) & 0x1F) << 3);
        }
    }
}

void QL31BGRIMG2RGB(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                    int32_t height) {
    SwapRedBlue(src, srcPitch, dst, dstPitch, width, height);
}

void QL31RGBIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                    int32_t height) {
    SwapRedBlue(src, srcPitch, dst, dstPitch, width, height);
}

// Each use defines both directions for one layout, so the byte positions come from a single
// PairLayout and the two functions cannot disagree.
#define PEXLIN_SKIN_PAIR_MEMBERS(to, from, layout)                                                            \
    void to(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width, int32_t height) { \
        BgrToPairs(layout, src, srcPitch, dst, dstPitch, width, height);                                       \
    }                                                                                                          \
    void from(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,             \
              int32_t height) {                                                                                \
        PairsToBgr(layout, src, srcPitch, dst, dstPitch, width, height);                                       \
    }
// The first name converts from BGR and the second back to it; swapping them would still compile,
// as both have the same signature.
PEXLIN_SKIN_PAIR_MEMBERS(QL31BGRIMG2YUYV, QL31YUYVIMG2BGR, kYuyv)
PEXLIN_SKIN_PAIR_MEMBERS(QL31BGRIMG2UYVY, QL31UYVYIMG2BGR, kUyvy)
PEXLIN_SKIN_PAIR_MEMBERS(QL31BGRIMG2Y1VY0U, QL31Y1VY0UIMG2BGR, kY1vy0u)
PEXLIN_SKIN_PAIR_MEMBERS(QL31BGRIMG2YYUV, QL31YYUVIMG2BGR, kYyuv)
#undef PEXLIN_SKIN_PAIR_MEMBERS

void QL31BGRIMG2Y8U4V4(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                       int32_t height) {
    // Works in groups of eight pixels, 24 bytes in and 16 out: eight Y, four U, four V. A width of
    // 20 makes two groups, and the last four pixels are not written.
    const int32_t groups = width / 8;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        // The source and output must not overlap: the first U goes to byte 8 of the group while
        // the source bytes from 6 onwards are still unread.
        for (int32_t g = 0; g < groups; ++g, s += 24, d += 16) {
            for (int k = 0; k < 4; ++k) {
                int32_t us = 0, vs = 0;
                for (int j = 0; j < 2; ++j) {
                    const uint8_t* p = s + 3 * (2 * k + j);
                    const int32_t sum = LumaSum(p[2], p[1], p[0]);
                    d[2 * k + j] = static_cast<uint8_t>(LumaOf(sum));
                    us += UTerm(p[0], sum);
                    vs += VTerm(p[2], sum);
                }
                // The sum covers two pixels, so the shift is 16 and the rounding half 32768. Terms
                // of 10.0 and 11.0, 327680 and 360448, give 11 + 128 = 139.
                d[8 + k] = static_cast<uint8_t>(Clamp255(((us + 32768) >> 16) + 128));
                d[12 + k] = static_cast<uint8_t>(Clamp255(((vs + 32768) >> 16) + 128));
            }
        }
    }
}

void QL31Y8U4V4IMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                       int32_t height) {
    const int32_t groups = width / 8;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t g = 0; g < groups; ++g, s += 16, d += 24) {
            // Two pixels share each chroma sample: pixel 5 takes U from byte 10 and V from byte
            // 14. Output grows ahead of the input, so the buffers must not overlap.
            for (int x = 0; x < 8; ++x) ToBgr(s[x], s[8 + x / 2], s[12 + x / 2], d + 3 * x);
        }
    }
}

void QL31BGRIMG2YUV444Planar(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[],
                             int32_t width, int32_t height) {
    // Nothing is subsampled here, so all three planes have the full size and odd widths and
    // heights are converted completely.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d0 = Row(dst[0], dstPitch[0], y);
        uint8_t* d1 = Row(dst[1], dstPitch[1], y);
        uint8_t* d2 = Row(dst[2], dstPitch[2], y);
        for (int32_t x = 0; x < width; ++x) {
            const Yuv c = FromBgr(s + 3 * x);
            d0[x] = static_cast<uint8_t>(c.y);
            d1[x] = static_cast<uint8_t>(c.u);
            d2[x] = static_cast<uint8_t>(c.v);
        }
    }
}

// Takes one sample from each plane per pixel, with a separate pitch for each plane.
void QL31YUV444PlanarIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch,
                             int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s0 = Row(src[0], srcPitch[0], y);
        const uint8_t* s1 = Row(src[1], srcPitch[1], y);
        const uint8_t* s2 = Row(src[2], srcPitch[2], y);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) ToBgr(s0[x], s1[x], s2[x], d + 3 * x);
    }
}

void QL31BGRIMG2YUV422Planar(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[],
                             int32_t width, int32_t height) {
    // The last column of an odd width is left out in all three planes, as it has no partner to
    // share chroma with.
    const int32_t w2 = width & ~1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d0 = Row(dst[0], dstPitch[0], y);
        uint8_t* d1 = Row(dst[1], dstPitch[1], y);
        uint8_t* d2 = Row(dst[2], dstPitch[2], y);
        for (int32_t x = 0; x < w2; x += 2) {
            const Yuv a = FromBgr(s + 3 * x), b = FromBgr(s + 3 * x + 3);
            d0[x] = static_cast<uint8_t>(a.y);
            d0[x + 1] = static_cast<uint8_t>(b.y);
            // The chroma planes are half as wide: pixels 6 and 7 are averaged into sample 3.
            d1[x / 2] = static_cast<uint8_t>((a.u + b.u + 1) >> 1);
            d2[x / 2] = static_cast<uint8_t>((a.v + b.v + 1) >> 1);
        }
    }
}

void QL31YUV422PlanarIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch,
                             int32_t width, int32_t height) {
    const int32_t w2 = width & ~1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s0 = Row(src[0], srcPitch[0], y);
        const uint8_t* s1 = Row(src[1], srcPitch[1], y);
        const uint8_t* s2 = Row(src[2], srcPitch[2], y);
        uint8_t* d = Row(dst, dstPitch, y);
        // Steps pixel by pixel and halves the index, so both pixels of a pair get the same chroma
        // sample.
        for (int32_t x = 0; x < w2; ++x) ToBgr(s0[x], s1[x / 2], s2[x / 2], d + 3 * x);
    }
}

void QL31BGRIMG2YUV420Planar(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[],
                             int32_t width, int32_t height) {
    const int32_t w2 = width & ~1;
    // Needs two full rows per pass; the last row of an odd height is not written.
    for (int32_t y = 0; y + 1 < height; y += 2) {
        const uint8_t* s0 = Row(src, srcPitch, y);
        const uint8_t* s1 = Row(src, srcPitch, y + 1);
        uint8_t* d0 = Row(dst[0], dstPitch[0], y);
        uint8_t* d1 = Row(dst[0], dstPitch[0], y + 1);
        uint8_t* du = Row(dst[1], dstPitch[1], y / 2);
        uint8_t* dv = Row(dst[2], dstPitch[2], y / 2);
        for (int32_t x = 0; x < w2; x += 2) {
            const Yuv a = FromBgr(s0 + 3 * x), b = FromBgr(s0 + 3 * x + 3);
            const Yuv c = FromBgr(s1 + 3 * x), e = FromBgr(s1 + 3 * x + 3);
            d0[x] = static_cast<uint8_t>(a.y);
            d0[x + 1] = static_cast<uint8_t>(b.y);
            d1[x] = static_cast<uint8_t>(c.y);
            d1[x + 1] = static_cast<uint8_t>(e.y);
            // Averages four finished bytes, so 100, 101, 101 and 101 give 405 >> 2 = 101.
            // BgrToSemiPlanar averages before rounding, so its chroma can differ slightly for the
            // same picture.
            du[x / 2] = static_cast<uint8_t>((a.u + b.u + c.u + e.u + 2) >> 2);
            dv[x / 2] = static_cast<uint8_t>((a.v + b.v + c.v + e.v + 2) >> 2);
        }
    }
}

void QL31YUV420PlanarIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch,
                             int32_t width, int32_t height) {
    const int32_t w2 = width & ~1;
    // Covers the same even-sized part that QL31BGRIMG2YUV420Planar writes, so an odd last row or
    // column of dst keeps its old contents.
    const int32_t rows = height & ~1;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s0 = Row(src[0], srcPitch[0], y);
        const uint8_t* s1 = Row(src[1], srcPitch[1], y / 2);
        const uint8_t* s2 = Row(src[2], srcPitch[2], y / 2);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < w2; ++x) ToBgr(s0[x], s1[x / 2], s2[x / 2], d + 3 * x);
    }
}

void QL31BGRIMG2YUV422LP(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[],
                         int32_t width, int32_t height) {
    // The two flags select half-height chroma and V before U. Both functions of a layout must pass
    // the same flags, or colours are swapped or rows misread.
    BgrToSemiPlanar(src, srcPitch, dst, dstPitch, width, height, false, false);
}
void QL31YUV422LPIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch,
                         int32_t width, int32_t height) {
    SemiPlanarToBgr(src, srcPitch, dst, dstPitch, width, height, false, false);
}
void QL31BGRIMG2YUV420LP(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[],
                         int32_t width, int32_t height) {
    BgrToSemiPlanar(src, srcPitch, dst, dstPitch, width, height, true, false);
}
void QL31YUV420LPIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch,
                         int32_t width, int32_t height) {
    SemiPlanarToBgr(src, srcPitch, dst, dstPitch, width, height, true, false);
}
void QL31BGRIMG2YUV420VU(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[],
                         int32_t width, int32_t height) {
    // Same as the 420LP pair except that V precedes U in each chroma pair.
    BgrToSemiPlanar(src, srcPitch, dst, dstPitch, width, height, true, true);
}
void QL31YUV420VUIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch,
                         int32_t width, int32_t height) {
    SemiPlanarToBgr(src, srcPitch, dst, dstPitch, width, height, true, true);
}

namespace {

// Red and green of one pixel, as in the BGR conversion.
inline void RedGreen(int32_t y, int32_t u, int32_t v, int32_t* r, int32_t* g) {
    // The arithmetic has to stay the same as in ToBgr, or the hue would no longer match that of
    // the converted picture. Blue is left out because the hue uses only the ratio of green to red.
    const int32_t t = y * 32768 + 16384;
    *r = Clamp255((t + 45941 * (v - 128)) >> 15);
    *g = Clamp255((t - 11277 * (u - 128) - 23401 * (v - 128)) >> 15);
}

inline uint8_t HueByDivision(int32_t y, int32_t u, int32_t v) {
    int32_t r, g;
    RedGreen(y, u, v, &r, &g);
    // This test also guards the division: green is at least 0, so a red of 0 ends here. Below it
    // the quotient is at most 254, so 255 is reserved for green not less than red. Green 100 and
    // red 200 give 128.
    if (g >= r) return 255;
    return static_cast<uint8_t>(256 * g / r);
}

// Holds 2^25 / r, rounded down, so that the hue needs a multiplication instead of a division per
// pixel. Entry 0 is only a filler, since HueByTable returns before reading it.
struct ReciprocalTable {
    uint32_t t[256];
    ReciprocalTable() {
        t[0] = 0;
        for (uint32_t r = 1; r < 256; ++r) t[r] = (1u << 25) / r;
    }
};

const ReciprocalTable& Reciprocals() {
    // Built on the first call and constant afterwards; the language makes this initialisation safe
    // between threads.
    static const ReciprocalTable table;
    return table;
}

inline uint8_t HueByTable(const uint32_t* t, int32_t y, int32_t u, int32_t v) {
    int32_t r, g;
    RedGreen(y, u, v, &r, &g);
    if (g >= r) return 255;
    // The term t[r] >> 9 makes up for the rounded-down reciprocal, so the result equals that of
    // HueByDivision. For green 100 and red 200, t is 167772: the product 16777200 alone would
    // shift to 127, and adding 327 gives 128. As green is below red, the product stays under 2^25.
    return static_cast<uint8_t>((static_cast<uint32_t>(g) * t[r] + (t[r] >> 9)) >> 17);
}

}  // namespace

// Handles a single colour by plain division, without building the table. A null out makes the call
// do nothing.
void QL31YUV2Hue(int32_t y, int32_t u, int32_t v, uint8_t* out) {
    if (out != nullptr) *out = HueByDivision(y, u, v);
}

void QL31YUVIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                    int32_t height) {
    if (width <= 0 || height <= 0) return;
    // The table is fetched once per picture, which keeps the check for its first use out of the
    // pixel loop.
    const uint32_t* t = Reciprocals().t;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(hue, huePitch, y);
        for (int32_t x = 0; x < width; ++x) d[x] = HueByTable(t, s[3 * x], s[3 * x + 1], s[3 * x + 2]);
    }
}

void QL31YUYVIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                     int32_t height) {
    if (height <= 0) return;
    const uint32_t* t = Reciprocals().t;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(hue, huePitch, y);
        // An odd last column gets no hue. A zero or negative width gives no passes, so only the
        // height is tested above.
        for (int32_t i = 0; i < width / 2; ++i, s += 4) {
            // Both pixels use the U and V of their pair and differ only in Y.
            d[2 * i] = HueByTable(t, s[0], s[1], s[3]);
            d[2 * i + 1] = HueByTable(t, s[2], s[1], s[3]);
        }
    }
}

void QL31Y1VY0UIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                       int32_t height) {
    if (height <= 0) return;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* d = Row(hue, huePitch, y);
        for (int32_t i = 0; i < width / 2; ++i, s += 4) {
            // Byte 2 holds the even pixel's Y and byte 0 the odd one's, so the hues come out in
            // picture order although the source stores them reversed.
            d[2 * i] = HueByDivision(s[2], s[3], s[1]);
            d[2 * i + 1] = HueByDivision(s[0], s[3], s[1]);
        }
    }
}

}  // namespace pexlin_skin
