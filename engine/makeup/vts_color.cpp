/*
 * Converts BGR images and packed colour words to and from YUV layouts in integer arithmetic.
 * Forward turns one pixel into a rounded luma and two chroma offsets that keep 15 fraction bits,
 * and the Round helpers turn one, two or four such offsets into a byte, so a layout can average
 * its chroma before or after rounding. The way back runs through vtsYUV2RGB, which ToBgr unpacks
 * into bytes. The functions keep no state and check no pointers. Widths count pixels and pitches
 * count bytes, and pixels at the right or bottom edge that do not fill a whole chroma group are
 * left unwritten.
 */
#include "vts_color.h"

namespace pexlin_makeup {

namespace {

int32_t Clamp(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The forward transform of one pixel: luma, and the exact chroma before rounding.
struct Sample {
    // y is a finished byte value, while qu and qv are signed offsets around zero scaled by 32768;
    // the 128 bias is added only when they are rounded.
    int32_t y, qu, qv;
};

// Expects channels of 0 to 255; within that range the products fit in 32 bits, the largest chroma
// product being about 535 million.
Sample Forward(int32_t r, int32_t g, int32_t b) {
    // The weights add up to 32769, so white gives 8356095, which still rounds to 255 and lets the
    // luma go without a clamp.
    const int32_t s = 9798 * r + 19235 * g + 3736 * b;
    // Luma with 7 fraction bits, the same scale as 128 * b and 128 * r below. For white both sides
    // are 32640, so the differences are zero and the chroma is exactly neutral.
    const int32_t t = s >> 8;
    // The differences carry 7 fraction bits and the factors 15, so the shift by 7 leaves 15 in qu
    // and qv.
    return {(s + 16384) >> 15, (18492 * (128 * b - t)) >> 7, (23372 * (128 * r - t)) >> 7};
}

// The clamp matters at the top of the range: pure red has qv = 4177927, which rounds to 128 and
// with the bias to 256. Cast to a byte unclamped, that would wrap to 0.
int32_t Round1(int32_t q) { return Clamp(((q + 16384) >> 15) + 128); }
// The sum of two offsets has one more scale bit than one, so the shift by 16 takes the mean and
// rounds once. Offsets of 0.5 and 0 (16384 + 0) give 128 here, while rounding each first gives 129
// and 128, whose rounded mean is 129.
int32_t Round2(int32_t q0, int32_t q1) { return Clamp(((q0 + q1 + 32768) >> 16) + 128); }
// Same idea for a 2x2 block: the shift by 17 divides by four as well as by 32768, and 65536 is
// half a step.
int32_t Round4(int32_t q) { return Clamp(((q + 65536) >> 17) + 128); }

// Sample of the BGR pixel at p (bytes B, G, R).
Sample FromBgr(const uint8_t* p) { return Forward(p[2], p[1], p[0]); }

// Writes the BGR bytes of one YUV pixel.
void ToBgr(int32_t y, int32_t u, int32_t v, uint8_t* out) {
    // The three values must already lie in 0 to 255, since a larger or negative one would spill
    // into its neighbour's bits. They are passed by value, so out may overlap the bytes they came
    // from.
    const uint32_t rgb = vtsYUV2RGB(static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(u) << 8 |
                                    static_cast<uint32_t>(v));
    // The word holds R in its highest used byte and B in its lowest, so taking bytes from the
    // bottom up yields B, G, R.
    out[0] = static_cast<uint8_t>(rgb);
    out[1] = static_cast<uint8_t>(rgb >> 8);
    out[2] = static_cast<uint8_t>(rgb >> 16);
}

// Byte positions of Y0, Y1, U and V in one 4-byte pair of a packed 4:2:2 layout.
struct PairLayout {
    // Y0 belongs to the left pixel of the pair; U and V are shared by both.
    int y0, y1, u, v;
};
// Reads as U Y0 V Y1 in memory.
constexpr PairLayout kUYVY = {1, 3, 0, 2};
constexpr PairLayout kYUYV = {0, 2, 1, 3};
// The right pixel's luma comes first here, so y0 is 2 and y1 is 0.
constexpr PairLayout kY1VY0U = {2, 0, 3, 1};
constexpr PairLayout kYYUV = {0, 1, 2, 3};

// Packs every two pixels (6 bytes) into 4. The write position never overtakes the read position
// within a row, so dst may equal src when the pitches are equal too.
void BgrToPacked(const PairLayout& l, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w,
                 int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        // The product is taken in ptrdiff_t so that a tall image with a large pitch does not
        // overflow 32 bits; a negative pitch steps upward through memory.
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t k = 0; k < w / 2; ++k, s += 6, d += 4) {
            // Both pixels are sampled before any byte is stored, which the in-place case depends
            // on.
            const Sample a = FromBgr(s), b = FromBgr(s + 3);
            d[l.y0] = static_cast<uint8_t>(a.y);
            d[l.y1] = static_cast<uint8_t>(b.y);
            // Averages two already rounded bytes, with halves going up, so the result can be one
            // higher than Round2 of the same pair.
            d[l.u] = static_cast<uint8_t>((Round1(a.qu) + Round1(b.qu) + 1) >> 1);
            d[l.v] = static_cast<uint8_t>((Round1(a.qv) + Round1(b.qv) + 1) >> 1);
        }
    }
}

// Backwards, so that a conversion onto its own source (with room for three bytes a pixel) works.
void PackedToBgr(const PairLayout& l, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w,
                 int32_t h) {
    // Rows also run from last to first, so a destination pitch larger than the source pitch does
    // not overwrite rows still to be read.
    for (int32_t y = h - 1; y >= 0; --y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        // Going forwards, pair 0 would write bytes 0 to 5 and destroy the start of pair 1 at byte
        // 4. Going backwards, pair 1 writes bytes 6 to 11 while the only unread pair sits in bytes
        // 0 to 3.
        for (int32_t k = w / 2 - 1; k >= 0; --k) {
            const uint8_t* p = s + 4 * k;
            // All four bytes are copied out first, because for the lowest pairs the six output
            // bytes cover the four input bytes.
            const int32_t y0 = p[l.y0], y1 = p[l.y1], u = p[l.u], v = p[l.v];
            ToBgr(y1, u, v, d + 6 * k + 3);
            ToBgr(y0, u, v, d + 6 * k);
        }
    }
}

}  // namespace

// Bits above the 24 used ones are ignored. Pure red, 0xFF0000, becomes Y 76, U 85, V 255, that is
// 0x4C55FF.
uint32_t vtsRGB2YUV(uint32_t rgb) {
    const Sample s = Forward((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    return static_cast<uint32_t>(s.y) << 16 | static_cast<uint32_t>(Round1(s.qu)) << 8 |
           static_cast<uint32_t>(Round1(s.qv));
}

// Differs from vtsRGB2YUV only in taking R from the low byte and B from the high one.
uint32_t vtsBGR2YUV(uint32_t bgr) {
    const Sample s = Forward(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    return static_cast<uint32_t>(s.y) << 16 | static_cast<uint32_t>(Round1(s.qu)) << 8 |
           static_cast<uint32_t>(Round1(s.qv));
}

// Inverse of the forward transform up to rounding: 0x4C55FF comes back as 0xFE0000, so a round
// trip can move a channel by a step.
uint32_t vtsYUV2RGB(uint32_t yuv) {
    const int32_t y = (yuv >> 16) & 0xFF, u = static_cast<int32_t>((yuv >> 8) & 0xFF) - 128,
                  v = static_cast<int32_t>(yuv & 0xFF) - 128;
    // Adding 16384 before the shift rounds to nearest. Many YUV triples lie outside the RGB cube,
    // so each channel is clamped before it is packed; otherwise it would corrupt the neighbouring
    // channel.
    const int32_t r = Clamp((y * 32768 + 16384 + 45941 * v) >> 15);
    const int32_t g = Clamp((y * 32768 + 16384 - 11277 * u - 23401 * v) >> 15);
    const int32_t b = Clamp((y * 32768 + 16384 + 58065 * u) >> 15);
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Must keep the same weights and rounding as Forward, or a luma-only image would differ from the Y
// of the other layouts.
int32_t vtsRGB2Y(int32_t r, int32_t g, int32_t b) { return (9798 * r + 19235 * g + 3736 * b + 16384) >> 15; }

// Three bytes in and three out, with no chroma sharing, so any width and height is converted
// completely.
void vtsBGRIMG2YUV(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
            // The whole pixel is read before d is written, so src and dst may be the same image
            // with the same pitch.
            const Sample a = FromBgr(s);
            d[0] = static_cast<uint8_t>(a.y);
            d[1] = static_cast<uint8_t>(Round1(a.qu));
            d[2] = static_cast<uint8_t>(Round1(a.qv));
        }
    }
}

void vtsYUVIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
            const int32_t yy = s[0], u = s[1], v = s[2];
            ToBgr(yy, u, v, d);
        }
    }
}

// Writes w bytes per row and leaves the padding up to dstPitch untouched.
void vtsBGRIMG2Y(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t x = 0; x < w; ++x, s += 3) {
            d[x] = static_cast<uint8_t>(vtsRGB2Y(s[2], s[1], s[0]));
        }
    }
}

void vtsBGRIMG2UYVY(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h) {
    BgrToPacked(kUYVY, src, sp, dst, dp, w, h);
}
void vtsUYVYIMG2BGR(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h) {
    PackedToBgr(kUYVY, src, sp, dst, dp, w, h);
}
void vtsBGRIMG2YUYV(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h) {
    BgrToPacked(kYUYV, src, sp, dst, dp, w, h);
}
void vtsYUYVIMG2BGR(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h) {
    PackedToBgr(kYUYV, src, sp, dst, dp, w, h);
}
void vtsBGRIMG2Y1VY0U(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h) {
    BgrToPacked(kY1VY0U, src, sp, dst, dp, w, h);
}
void vtsY1VY0UIMG2BGR(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h) {
    PackedToBgr(kY1VY0U, src, sp, dst, dp, w, h);
}
void vtsBGRIMG2YYUV(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h) {
    BgrToPacked(kYYUV, src, sp, dst, dp, w, h);
}
void vtsYYUVIMG2BGR(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h) {
    PackedToBgr(kYYUV, src, sp, dst, dp, w, h);
}

// Each group of 8 pixels turns 24 bytes into 16: eight Y, then four U, then four V. A remainder of
// w % 8 pixels is not written, so a width of 20 converts 16 pixels.
void vtsBGRIMG2Y8U4V4(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t g = 0; g < w / 8; ++g, s += 24, d += 16) {
            for (int32_t k = 0; k < 4; ++k) {
                const Sample a = FromBgr(s + 6 * k), b = FromBgr(s + 6 * k + 3);
                d[2 * k] = static_cast<uint8_t>(a.y);
                d[2 * k + 1] = static_cast<uint8_t>(b.y);
                // Uses the mean of the unrounded offsets, unlike the 4-byte pair layouts in
                // BgrToPacked.
                d[8 + k] = static_cast<uint8_t>(Round2(a.qu, b.qu));
                d[12 + k] = static_cast<uint8_t>(Round2(a.qv, b.qv));
            }
        }
    }
}

// Runs forwards and reads the group while writing it, so src and dst must not overlap: the first
// pixel alone covers the bytes of s[1] and s[2].
void vtsY8U4V4IMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t g = 0; g < w / 8; ++g, s += 16, d += 24) {
            for (int32_t k = 0; k < 8; ++k) {
                // Pixels 2k and 2k + 1 share chroma sample k; pixel 5 reads U from s[10] and V
                // from s[14].
                ToBgr(s[k], s[8 + k / 2], s[12 + k / 2], d + 3 * k);
            }
        }
    }
}

void vtsBGRIMG2RGB(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
            // Copied to locals first, so the swap also works in place.
            const uint8_t b0 = s[0], b1 = s[1], b2 = s[2];
            d[0] = b2;
            d[1] = b1;
            d[2] = b0;
        }
    }
}

void vtsRGBIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h) {
    // Exchanging the first and third byte undoes itself, so both directions share one loop.
    vtsBGRIMG2RGB(src, srcPitch, dst, dstPitch, w, h);
}

namespace {

// 2x2 blocks of BGR into Y and one chroma sample; exact selects the rounded mean of exact samples
// (otherwise the mean of rounded ones). put(column, row, u, v) stores the sample.
template <typename Put>
void BgrTo420(const uint8_t* src, int32_t srcPitch, uint8_t* yPlane, int32_t yPitch, int32_t w, int32_t h, bool exact,
              Put put) {
    // Only whole 2x2 blocks are visited: with an odd width or height, the last column or row gets
    // no luma either.
    for (int32_t j = 0; j < h / 2; ++j) {
        const uint8_t* s0 = src + static_cast<ptrdiff_t>(2 * j) * srcPitch;
        const uint8_t* s1 = s0 + srcPitch;
        uint8_t* y0 = yPlane + static_cast<ptrdiff_t>(2 * j) * yPitch;
        uint8_t* y1 = y0 + yPitch;
        for (int32_t k = 0; k < w / 2; ++k) {
            const Sample a = FromBgr(s0 + 6 * k), b = FromBgr(s0 + 6 * k + 3);
            const Sample c = FromBgr(s1 + 6 * k), d = FromBgr(s1 + 6 * k + 3);
            y0[2 * k] = static_cast<uint8_t>(a.y);
            y0[2 * k + 1] = static_cast<uint8_t>(b.y);
            y1[2 * k] = static_cast<uint8_t>(c.y);
            y1[2 * k + 1] = static_cast<uint8_t>(d.y);
            int32_t u, v;
            if (exact) {
                // For offsets 0.5, 0.5, 0 and 0 this gives 128, while the other branch averages
                // 129, 129, 128 and 128 to 129. The branches are therefore not interchangeable
                // when output must match byte for byte.
                u = Round4(a.qu + b.qu + c.qu + d.qu);
                v = Round4(a.qv + b.qv + c.qv + d.qv);
            } else {
                u = (Round1(a.qu) + Round1(b.qu) + Round1(c.qu) + Round1(d.qu) + 2) >> 2;
                v = (Round1(a.qv) + Round1(b.qv) + Round1(c.qv) + Round1(d.qv) + 2) >> 2;
            }
            // k and j count chroma samples, not pixels or bytes; the callback scales them to its
            // own plane.
            put(k, j, u, v);
        }
    }
}

// Pairs of BGR into Y and one chroma sample per pair, every row.
template <typename Put>
void BgrTo422(const uint8_t* src, int32_t srcPitch, uint8_t* yPlane, int32_t yPitch, int32_t w, int32_t h, bool exact,
              Put put) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* yy = yPlane + static_cast<ptrdiff_t>(y) * yPitch;
        for (int32_t k = 0; k < w / 2; ++k) {
            const Sample a = FromBgr(s + 6 * k), b = FromBgr(s + 6 * k + 3);
            yy[2 * k] = static_cast<uint8_t>(a.y);
            yy[2 * k + 1] = static_cast<uint8_t>(b.y);
            // Each row has its own chroma, so only horizontal neighbours are averaged, and an odd
            // height loses nothing.
            const int32_t u = exact ? Round2(a.qu, b.qu) : (Round1(a.qu) + Round1(b.qu) + 1) >> 1;
            const int32_t v = exact ? Round2(a.qv, b.qv) : (Round1(a.qv) + Round1(b.qv) + 1) >> 1;
            put(k, y, u, v);
        }
    }
}

// Every pixel of a block (w x h of 2x2 blocks or 2x1 pairs) from Y and its shared chroma.
template <typename Get>
void SubsampledToBgr(const uint8_t* yPlane, int32_t yPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h,
                     int32_t rowsPerSample, Get get) {
    // With two rows per sample, an odd last row has no complete block and is dropped: height 5
    // converts 4 rows. This mirrors BgrTo420.
    const int32_t rows = rowsPerSample == 2 ? h & ~1 : h;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* yy = yPlane + static_cast<ptrdiff_t>(y) * yPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t k = 0; k < w / 2; ++k) {
            // Fetched once per pair and row; with rowsPerSample 2, rows 0 and 1 both ask for
            // chroma row 0. The sample is repeated, not interpolated.
            int32_t u, v;
            get(k, y / rowsPerSample, &u, &v);
            ToBgr(yy[2 * k], u, v, d + 6 * k);
            ToBgr(yy[2 * k + 1], u, v, d + 6 * k + 3);
        }
    }
}

// x is a byte offset within the plane, so callers with interleaved chroma pass 2 * k and planar
// ones pass k.
uint8_t* At(uint8_t* const planes[], const int32_t pitches[], int32_t plane, int32_t x, int32_t y) {
    return planes[plane] + static_cast<ptrdiff_t>(y) * pitches[plane] + x;
}
const uint8_t* At(const uint8_t* const planes[], const int32_t pitches[], int32_t plane, int32_t x, int32_t y) {
    return planes[plane] + static_cast<ptrdiff_t>(y) * pitches[plane] + x;
}

}  // namespace

// Plane 0 is Y and plane 1 holds U V byte pairs, the NV12 order. Chroma is averaged before
// rounding.
void vtsBGRIMG2YUV420LP(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dp[], int32_t w,
                        int32_t h) {
    BgrTo420(src, srcPitch, dst[0], dp[0], w, h, true, [&](int32_t k, int32_t j, int32_t u, int32_t v) {
        uint8_t* c = At(dst, dp, 1, 2 * k, j);
        c[0] = static_cast<uint8_t>(u);
        c[1] = static_cast<uint8_t>(v);
    });
}

// Same as vtsBGRIMG2YUV420LP with V stored before U, the NV21 order.
void vtsBGRIMG2YUV420VU(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dp[], int32_t w,
                        int32_t h) {
    BgrTo420(src, srcPitch, dst[0], dp[0], w, h, true, [&](int32_t k, int32_t j, int32_t u, int32_t v) {
        uint8_t* c = At(dst, dp, 1, 2 * k, j);
        c[0] = static_cast<uint8_t>(v);
        c[1] = static_cast<uint8_t>(u);
    });
}

void vtsBGRIMG2YUV420Planar(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dp[], int32_t w,
                            int32_t h) {
    // Passing false averages rounded samples, so this chroma can differ by one from that of the
    // interleaved 4:2:0 functions for the same picture.
    BgrTo420(src, srcPitch, dst[0], dp[0], w, h, false, [&](int32_t k, int32_t j, int32_t u, int32_t v) {
        *At(dst, dp, 1, k, j) = static_cast<uint8_t>(u);
        *At(dst, dp, 2, k, j) = static_cast<uint8_t>(v);
    });
}

void vtsBGRIMG2YUV422LP(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dp[], int32_t w,
                        int32_t h) {
    BgrTo422(src, srcPitch, dst[0], dp[0], w, h, true, [&](int32_t k, int32_t y, int32_t u, int32_t v) {
        uint8_t* c = At(dst, dp, 1, 2 * k, y);
        c[0] = static_cast<uint8_t>(u);
        c[1] = static_cast<uint8_t>(v);
    });
}

void vtsBGRIMG2YUV422Planar(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dp[], int32_t w,
                            int32_t h) {
    // Planar 4:2:2 also averages rounded bytes, while the interleaved variant above passes true.
    BgrTo422(src, srcPitch, dst[0], dp[0], w, h, false, [&](int32_t k, int32_t y, int32_t u, int32_t v) {
        *At(dst, dp, 1, k, y) = static_cast<uint8_t>(u);
        *At(dst, dp, 2, k, y) = static_cast<uint8_t>(v);
    });
}

// Every pixel keeps its own chroma in three full-size planes, so odd sizes need no special care.
void vtsBGRIMG2YUV444Planar(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dp[], int32_t w,
                            int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        for (int32_t x = 0; x < w; ++x, s += 3) {
            const Sample a = FromBgr(s);
            *At(dst, dp, 0, x, y) = static_cast<uint8_t>(a.y);
            *At(dst, dp, 1, x, y) = static_cast<uint8_t>(Round1(a.qu));
            *At(dst, dp, 2, x, y) = static_cast<uint8_t>(Round1(a.qv));
        }
    }
}

void vtsYUV420LPIMG2BGR(const uint8_t* const src[], const int32_t sp[], uint8_t* dst, int32_t dstPitch, int32_t w,
                        int32_t h) {
    SubsampledToBgr(src[0], sp[0], dst, dstPitch, w, h, 2, [&](int32_t k, int32_t j, int32_t* u, int32_t* v) {
        const uint8_t* c = At(src, sp, 1, 2 * k, j);
        *u = c[0];
        *v = c[1];
    });
}

void vtsYUV420VUIMG2BGR(const uint8_t* const src[], const int32_t sp[], uint8_t* dst, int32_t dstPitch, int32_t w,
                        int32_t h) {
    // Only the order of the two chroma bytes differs from the LP reader; confusing the two
    // exchanges the blue and red differences.
    SubsampledToBgr(src[0], sp[0], dst, dstPitch, w, h, 2, [&](int32_t k, int32_t j, int32_t* u, int32_t* v) {
        const uint8_t* c = At(src, sp, 1, 2 * k, j);
        *v = c[0];
        *u = c[1];
    });
}

void vtsYUV420PlanarIMG2BGR(const uint8_t* const src[], const int32_t sp[], uint8_t* dst, int32_t dstPitch, int32_t w,
                            int32_t h) {
    SubsampledToBgr(src[0], sp[0], dst, dstPitch, w, h, 2, [&](int32_t k, int32_t j, int32_t* u, int32_t* v) {
        *u = *At(src, sp, 1, k, j);
        *v = *At(src, sp, 2, k, j);
    });
}

void vtsYUV422LPIMG2BGR(const uint8_t* const src[], const int32_t sp[], uint8_t* dst, int32_t dstPitch, int32_t w,
                        int32_t h) {
    // One row per sample: the callback receives the image row itself, and an odd last row is
    // converted too.
    SubsampledToBgr(src[0], sp[0], dst, dstPitch, w, h, 1, [&](int32_t k, int32_t y, int32_t* u, int32_t* v) {
        const uint8_t* c = At(src, sp, 1, 2 * k, y);
        *u = c[0];
        *v = c[1];
    });
}

void vtsYUV422PlanarIMG2BGR(const uint8_t* const src[], const int32_t sp[], uint8_t* dst, int32_t dstPitch, int32_t w,
                            int32_t h) {
    SubsampledToBgr(src[0], sp[0], dst, dstPitch, w, h, 1, [&](int32_t k, int32_t y, int32_t* u, int32_t* v) {
        *u = *At(src, sp, 1, k, y);
        *v = *At(src, sp, 2, k, y);
    });
}

void vtsYUV444PlanarIMG2BGR(const uint8_t* const src[], const int32_t sp[], uint8_t* dst, int32_t dstPitch, int32_t w,
                            int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
        for (int32_t x = 0; x < w; ++x, d += 3) {
            // All three planes are addressed with full pixel coordinates, each through its own
            // pitch.
            ToBgr(*At(src, sp, 0, x, y), *At(src, sp, 1, x, y), *At(src, sp, 2, x, y), d);
        }
    }
}

}  // namespace pexlin_makeup
