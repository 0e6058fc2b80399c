// Portable form of the 2 x 2 compilers' routines: the same band trimming, source positions, table
// look-ups, remainders and stores, in C++. The native build converts with it; tests on ARM compare
// it with the generated code bit for bit.
#include <string.h>

#include "mpp_internal.h"

namespace mpp {

namespace {

// Converts a rectangle of pixels in small blocks two rows high: YUV to RGB, RGB to RGB or RGB to
// YUV. Reference2x2 trims the rectangle, works out 16.16 source positions and output steps, then
// hands RGB to YUV work to RgbToYuvBlocks or walks the blocks itself through a Converter. The
// Converter carries dither remainders from one pixel to the next, so the order in which pixels are
// visited is part of the result. Source and destination offsets share one block numbering, in
// which bit 0 is the column and bit 1 the row.
int32_t Log2(int32_t v) {
    return v > 0 ? __builtin_ctz(U(v)) : 0;
}

// a / d as the generated code divides by a power of two (arithmetic shift).
int32_t DivPow2(int32_t a, int32_t d) {
    // The shift rounds down, so -3 by 2 gives -2 where the division operator would give -1.
    return a >> Log2(d);
}

const uint8_t* Offset(const uint8_t* base, int32_t a, int32_t b) {
    // The product wraps at 32 bits and is read back as signed, so a negative pitch steps
    // backwards.
    return base + S(U(a) * U(b));
}

uint32_t TableWord(const uint8_t* table, int32_t index) {
    uint32_t w = 0;
    // Copying avoids a misaligned read through a cast pointer. The index counts words, hence the
    // factor 4.
    memcpy(&w, table + 4 * index, 4);
    return w;
}

uint32_t ReadPixel(const uint8_t* at, int32_t bits) {
    uint32_t v = 0;
    // Just bits / 8 bytes are read, so a 24-bit pixel at the end of a row does not touch the byte
    // after it. The remaining bytes of v stay zero.
    memcpy(&v, at, static_cast<size_t>(bits / 8));
    return v;
}

// The channel at (position, size) with its top bit on bit 7.
uint32_t TopAligned(uint32_t word, int32_t position, int32_t size) {
    const uint32_t v = word & (((1u << size) - 1u) << position);
    // A 5-bit channel at position 11 gives e = 8, so 0xF800 becomes 0xF8; at position 0 it gives e
    // = -3, so 0x1F is shifted up to 0xF8. The vacated low bits stay zero.
    const int32_t e = position + size - 8;
    return e > 0 ? v >> e : v << -e;
}

int32_t FourthByte(const int32_t pos[3]) {
    // Byte positions 0, 8, 16 and 24 add up to 48, so three byte-wide colours leave the place of
    // the fourth: 16, 8 and 0 give 24.
    return 48 - (pos[0] + pos[1] + pos[2]);
}

// Conversion state of one call. StartRow has to run before the first Yuv of a row pair, since err
// is updated pixel by pixel; Rgb does not use err.
struct Converter {
    const MDynPara* p;
    bool dither;
    uint32_t err[3];

    void StartRow() {
        for (int32_t c = 0; c < 3; ++c) {
            // Starts at half the largest remainder. A 5-bit channel loses 3 bits, so 7 >> 1 = 3
            // goes in at bit 20, the lowest bit Yuv keeps.
            err[c] = U((((1 << (8 - p->dstMaskSize[c])) - 1) >> 1) << 20);
        }
    }

    // 8-bit channels (or channel-width values for !byteClamp) into the destination word.
    uint32_t Pack(const uint32_t ch[3]) const {
        uint32_t v = 0;
        if (p->pipe.dst.bitsPerPixel == 32) {
            v = U(p->pipe.alpha) << FourthByte(p->dstMaskPos);
        }
        for (int32_t c = 0; c < 3; ++c) {
            // Byte values lose their low bits here, 0xF8 >> 3 = 31 for a 5-bit channel. Without
            // byteClamp the value already has the channel's width and is just placed.
            const uint32_t x = p->byteClamp ? ch[c] >> (8 - p->dstMaskSize[c]) : ch[c];
            v |= x << p->dstMaskPos[c];
        }
        return v;
    }

    uint32_t Yuv(int32_t y, int32_t u, int32_t v) {
        const uint8_t* t = p->table;
        const uint32_t uw = TableWord(t, u + p->uTableIndex);
        // Each component has its own run of words in the table; these index offsets count words,
        // while the final look-up below indexes the same table by bytes.
        const uint32_t vw = TableWord(t, v + p->vTableIndex);
        const uint32_t yw = TableWord(t, y + p->yTableIndex);
        // The green parts of the U and V words sit in their low halves, so the shift by 16 lines
        // them up with the Y word. Whatever overflows 32 bits is dropped.
        uint32_t sum[3] = {yw + vw, yw + ((uw + vw) << 16), yw + uw}; // R, G, B
        const bool sixteen = ChannelWidthTable(p);
        uint32_t ch[3];
        for (int32_t c = 0; c < 3; ++c) {
            if (dither) {
                sum[c] += err[c];
                // Keeps the bits the destination cannot hold for the next pixel: bits 20 to 22 for
                // a 5-bit channel. Bits below 20 are not carried on.
                err[c] = sum[c] & (((1u << (8 - p->dstMaskSize[c])) - 1u) << 20);
            }
            // The sum indexes bytes from bit 20 up. A channel-width table has the lost bits
            // removed from its index as well, so it starts at bit 23 for 5 bits and bit 22 for 6.
            ch[c] = t[sum[c] >> (sixteen ? 28 - p->dstMaskSize[c] : 20)];
        }
        return Pack(ch);
    }

    uint32_t Rgb(uint32_t pixel) const {
        const MPPChannelBlock& s = p->pipe.src;
        // With equal layouts the word passes through unchanged, its fourth byte included. 24-bit
        // sources are kept out of this shortcut and get repacked.
        if (s.bitsPerPixel != 24 && MSameRGB(p)) {
            return pixel;
        }
        uint32_t ch[3];
        for (int32_t c = 0; c < 3; ++c) {
            ch[c] = TopAligned(pixel, p->srcMaskPos[c], p->srcMaskSize[c]);
        }
        uint32_t v = Pack(ch);
        if (p->pipe.dst.bitsPerPixel == 32 && s.bitsPerPixel == 32) {
            const int32_t from = FourthByte(p->srcMaskPos), to = FourthByte(p->dstMaskPos);
            // Pack has filled the fourth byte with the pipeline's alpha. Between two 32-bit
            // formats the source's own fourth byte has to replace it.
            v &= ~(0xffu << to);
            v |= ((pixel >> from) & 0xffu) << to;
        }
        return v;
    }
};

// The 1:1 RGB to YUV blocks: chroma of each destination sample's top-left pixel, Y of every pixel.
void RgbToYuvBlocks(const MDynPara* p, int32_t width, int32_t height, uint32_t xStart, uint32_t yStart,
                    const int32_t dstPitch[3], const int32_t srcPitch[3], uint8_t* const dstStart[3],
                    const uint8_t* const base[3], const int32_t pos[4]) {
    (void)xStart;
    (void)yStart;
    const MPPPipeline& pipe = p->pipe;
    const MPPChannelBlock& sb = pipe.src;
    const MPPChannelBlock& db = pipe.dst;
    // With a single plane the chroma work drops out: cols and rows stay 0 in one loop, and the
    // other tests planes.
    const int32_t planes = db.planeCount == 3 && db.kind != kKindGrey ? 3 : 1;
    const bool t = pipe.transpose != 0;
    const int32_t cs = p->dstDesc.depth;
    const int32_t srcBytes = sb.bitsPerPixel / 8;
    int32_t scanOf[4];
    for (int32_t k = 0; k < 4; ++k) {
        // Inverts pos so that a destination place finds its source pixel: with pos = {1, 0, 3, 2},
        // place 0 is filled from pixel 1. This needs pos to be a permutation of 0 to 3.
        scanOf[pos[k]] = k;
    }
    int32_t cols = 0, rows = 0, hdiv = 0, vdiv = 0;
    if (planes == 3) {
        OwnChromaSamples(p, &cols, &rows, &hdiv, &vdiv);
    }
    const bool fixedPoint = FixedPointRgbToYuv(p);
    const int32_t* q14 = RgbToYuvQ14(cs);
    const bool full = (cs & 0xffff) == 2;
    // (B * cB + offset + R * cR + G * cG) >> 14 in 32 bits, as SMLABB and SMLAD leave it.
    auto weigh = [](const int32_t* c, const int32_t ch[3], int32_t offset) {
        // There is no rounding and no clamp: the cast keeps bits 14 to 21. The offset is added
        // before the shift, so 128 << 14 raises the result by 128 and lifts negative chroma sums
        // above zero.
        const uint32_t sum = U(ch[2]) * U(c[2]) + U(offset) + U(ch[0]) * U(c[0]) + U(ch[1]) * U(c[1]);
        return static_cast<uint8_t>(sum >> 14);
    };
    uint8_t* start[3];
    int32_t rowStep[3], blockStep[3];
    for (int32_t i = 0; i < planes; ++i) {
        const int32_t bps = db.bytesPerStep[i];
        const int32_t h = p->dstHDiv[i], v = p->dstVDiv[i]; // scan orientation
        // Under transposition the scan's rows become destination columns, so the vertical divisor
        // governs x.
        const int32_t across = t ? v : h; // the destination's own x
        start[i] = dstStart[i] + (pipe.mirror ? ((FixedPointRgbToYuv(p) ? 3 : 1) / across) * bps : 0);
        // Two scan rows further on is 2 / v samples sideways in a transposed output, otherwise two
        // lines, or one line in a plane of half height. blockStep is the same with the axes
        // exchanged.
        rowStep[i] = t ? 2 * bps / v : S(U(dstPitch[i]) << (v == 2 ? 0 : 1));
        blockStep[i] = t ? S(U(dstPitch[i]) << (h == 2 ? 0 : 1)) : 2 * bps / h;
    }
    auto channels = [&](const uint8_t* at, int32_t ch[3]) {
        uint32_t word = 0;
        memcpy(&word, at, static_cast<size_t>(srcBytes));
        for (int32_t c = 0; c < 3; ++c) {
            ch[c] = S(TopAligned(word, p->srcMaskPos[c], p->srcMaskSize[c]));
        }
    };
    const int32_t perBlock = fixedPoint ? 4 : 2;
    // The fixedPoint test in the conditions selects one of the two loops. This one works on four
    // by two pixels, hence 2 * blockStep, as one blockStep spans two pixels.
    for (int32_t rp = 0; rp < height && fixedPoint; rp += 2) {
        for (int32_t b = 0; b < width / 4; ++b) {
            for (int32_t row = 0; row < 2; ++row) {
                for (int32_t col = 0; col < 4; ++col) {
                    int32_t ch[3];
                    channels(Offset(base[0], rp + row, srcPitch[0]) + (4 * b + col) * srcBytes, ch);
                    const int32_t at = pipe.mirror ? 3 - col : col;
                    uint8_t* y = start[0] + S(U(rp / 2) * U(rowStep[0])) + S(U(b) * U(2 * blockStep[0])) + at +
                                 (row ? dstPitch[0] : 0);
                    *y = weigh(q14, ch, full ? 0 : 16 << 14);
                    const int32_t h = p->dstHDiv[1], v = p->dstVDiv[1];
                    // Chroma is taken from columns divisible by h, and from the second row just
                    // when the plane has full height. With h = 2, columns 0 and 2 fill samples 0
                    // and 1, or 1 and 0 when mirrored.
                    if (planes == 3 && (row == 0 || v == 1) && col % h == 0) {
                        const int32_t n = 4 / h, j = col / h;
                        for (int32_t i = 1; i <= 2; ++i) {
                            // The coefficients lie in groups of three: Y at 0, then the two chroma
                            // planes at 3 and 6.
                            uint8_t* c = start[i] + S(U(rp / 2) * U(rowStep[i])) + S(U(b) * U(2 * blockStep[i])) +
                                         (pipe.mirror ? n - 1 - j : j) + (row ? dstPitch[i] : 0);
                            *c = weigh(q14 + 3 * i, ch, 128 << 14);
                        }
                    }
                }
            }
        }
    }
    for (int32_t rp = 0; rp < height && !fixedPoint; rp += 2) {
        const uint8_t* row0 = Offset(base[0], rp, srcPitch[0]);
        for (int32_t b = 0; b < width / perBlock; ++b) {
            auto pixel = [&](int32_t k, int32_t ch[3]) {
                channels(row0 + ((k >> 1) ? srcPitch[0] : 0) + (2 * b + (k & 1)) * srcBytes, ch);
            };
            for (int32_t r = 0; r < rows; ++r) {
                for (int32_t c = 0; c < cols; ++c) {
                    int32_t ch[3], u = 0, v = 0;
                    // The index is the block place of the sample's top-left pixel: hdiv 2 with
                    // vdiv 1 gives places 0 and 2. It has to go through scanOf because pos may
                    // reorder the block.
                    pixel(scanOf[2 * r * vdiv + c * hdiv], ch);
                    RgbToUV(cs, ch[0], ch[1], ch[2], &u, &v);
                    const int32_t values[2] = {u, v};
                    for (int32_t i = 1; i <= 2; ++i) {
                        uint8_t* q = start[i] + S(U(rp / 2) * U(rowStep[i])) + S(U(b) * U(blockStep[i])) + c +
                                     S(U(r) * U(dstPitch[i]));
                        *q = static_cast<uint8_t>(values[i - 1]);
                    }
                }
            }
            for (int32_t k = 0; k < 4; ++k) {
                int32_t ch[3];
                pixel(k, ch);
                const int32_t d = pos[k];
                uint8_t* q = start[0] + S(U(rp / 2) * U(rowStep[0])) + S(U(b) * U(blockStep[0])) + (d & 1) +
                             ((d & 2) ? dstPitch[0] : 0);
                *q = static_cast<uint8_t>(RgbToY(cs, ch[0], ch[1], ch[2]));
            }
        }
    }
}

} // namespace

// Stretch follows xStep and yStep for each pixel, the 1:1 form reads neighbouring pixels, and the
// remaining form (half) writes each source pixel as a two by two square.
void Reference2x2(const MDynPara* para, int32_t form, const __tag_rect* scanRect, const int32_t dstPitch[3],
                  const int32_t srcPitch[3], uint8_t* const dstStart[3], uint8_t* const srcPlane[3]) {
    const MPPPipeline& pipe = para->pipe;
    const MPPChannelBlock& sb = pipe.src;
    const bool stretch = form == kBlockFormStretch;
    const bool half = !stretch && !(pipe.xStep == 0x10000u && pipe.yStep == 0x10000u);
    const int32_t unit = half ? 4 : 2;
    const bool fixedPoint = FixedPointRgbToYuv(para);
    const int32_t left = scanRect->left, top = scanRect->top;
    // Rounds down to whole blocks: a width of 7 becomes 6, or 4 where blocks are four wide. A
    // negative size stays negative and ends at the check below.
    const int32_t width = S(U(scanRect->right - left) & ~U((fixedPoint ? 4 : unit) - 1));
    const int32_t height = S(U(scanRect->bottom - top) & ~U(unit - 1));
    if (width <= 0 || height <= 0) {
        return;
    }
    const uint32_t xs = pipe.xStep, ys = pipe.yStep;
    const uint32_t xStart = U(left - pipe.scanDstOriginX) * xs + (U(pipe.cropSrcOriginX) << 16);
    const uint32_t yStart = U(top - pipe.scanDstOriginY) * ys + (U(pipe.cropSrcOriginY) << 16);
    const int32_t planes = sb.planeCount == 3 ? 3 : 1;
    const bool yuv = para->classPair == kYuvToRgb;
    const bool grey = sb.kind == kKindGrey;
    const uint8_t* base[3] = {srcPlane[0], srcPlane[1], srcPlane[2]};
    if (!stretch) {
        const int32_t x = S(xStart) >> 16, y = S(yStart) >> 16;
        for (int32_t i = 0; i < planes; ++i) {
            // Moves each plane to the first pixel, dividing by its own subsampling: x = 6 is step
            // 3 in a plane halved across. Stretch skips this because it computes positions from
            // the plane's start.
            base[i] = Offset(srcPlane[i], DivPow2(x, para->srcHDiv[i]), sb.bytesPerStep[i]) +
                      S(U(DivPow2(y, para->srcVDiv[i])) * U(srcPitch[i]));
        }
    }
    const int32_t bytes = pipe.dst.bitsPerPixel / 8;
    const int32_t bps = pipe.dst.bytesPerStep[0];
    const bool t = pipe.transpose != 0;
    uint8_t* d0 = dstStart[0] + (pipe.mirror ? bps * (half ? 3 : 1) : 0);
    // The half form copies 2-byte pixels, four across, so its blocks lie 8 bytes apart and its row
    // pairs four lines apart.
    const int32_t blockStep = half ? 8 : t ? S(U(dstPitch[0]) << 1) : 2 * bps;
    const int32_t rowStep = t ? 2 * bps : S(U(dstPitch[0]) << (half ? 2 : 1));
    int32_t pos[4];
    for (int32_t k = 0; k < 4; ++k) {
        pos[k] = half ? k : MYUVCalPixelShift(k, para);
    }
    if (para->classPair == kRgbToYuv) {
        RgbToYuvBlocks(para, width, height, xStart, yStart, dstPitch, srcPitch, dstStart, base, pos);
        return;
    }
    // Remainders are carried just for YUV sources going to 2-byte pixels.
    Converter conv{para, pipe.dither == 1 && yuv && bytes == 2, {0, 0, 0}};
    const int32_t cols = half ? width / 2 : width;
    const int32_t rows = half ? height / 2 : height;
    for (int32_t rp = 0; rp < rows; rp += 2) {
        uint8_t* r3 = d0 + S(U(rp / 2) * U(rowStep));
        // Restarting here keeps the remainders of one row pair out of the next.
        conv.StartRow();
        const uint32_t y = yStart + U(rp) * ys;
        for (int32_t b = 0; b < cols / 2; ++b) {
            const uint32_t xBlock = xStart + U(2 * b) * xs;
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t row = k >> 1, col = k & 1;
                const uint8_t* at;
                if (stretch) {
                    // The fraction is dropped, not blended: position 2.75 reads pixel 2.
                    at = Offset(srcPlane[0], S((y + U(row) * ys) >> 16), srcPitch[0]) +
                         ((xBlock + U(col) * xs) >> 16) * (yuv ? 1u : U(sb.bitsPerPixel / 8));
                } else {
                    at = Offset(base[0], rp + row, srcPitch[0]) + (2 * b + col) * (yuv ? 1 : sb.bitsPerPixel / 8);
                }
                uint32_t v;
                if (yuv) {
                    // 128 is neutral chroma, so a grey source needs no chroma planes.
                    int32_t u = 128, w = 128;
                    if (!grey) {
                        const uint8_t* c[2];
                        for (int32_t i = 1; i <= 2; ++i) {
                            const int32_t h = para->srcHDiv[i], vd = para->srcVDiv[i];
                            const int32_t cb = sb.bytesPerStep[i];
                            if (stretch) {
                                // The four pixels of a block share the chroma at its first
                                // position. The larger shift divides by the subsampling while it
                                // drops the fraction.
                                c[i - 1] = Offset(srcPlane[i], S(y >> (16 + Log2(vd))), srcPitch[i]) +
                                           ((xBlock >> (16 + Log2(h))) << Log2(cb));
                            } else {
                                // A plane at full resolution has a sample for each column or row;
                                // a halved one repeats its first.
                                const int32_t cc = h == 1 ? col : 0, cr = vd == 1 ? row : 0;
                                c[i - 1] = Offset(base[i], rp / 2, S(U(srcPitch[i]) << Log2(2 / vd))) +
                                           b * (2 / h) * cb + cc * cb + S(U(cr) * U(srcPitch[i]));
                            }
                        }
                        u = *c[0];
                        w = *c[1];
                    }
                    v = conv.Yuv(*at, u, w);
                } else {
                    v = conv.Rgb(ReadPixel(at, sb.bitsPerPixel));
                }
                if (half) {
                    for (int32_t i = 0; i < 2; ++i) {
                        for (int32_t j = 0; j < 2; ++j) {
                            uint8_t* q = r3 + (2 * col + j) * 2 + S(U(2 * row + i) * U(dstPitch[0]));
                            memcpy(q, &v, 2);
                        }
                    }
                } else {
                    const int32_t d = pos[k];
                    uint8_t* q = r3 + (d & 1) * bytes + ((d & 2) ? dstPitch[0] : 0);
                    memcpy(q, &v, static_cast<size_t>(bytes));
                }
            }
            r3 += blockStep;
        }
    }
}

} // namespace mpp
