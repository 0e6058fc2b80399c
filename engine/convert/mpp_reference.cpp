// Portable form of the per-pixel compiler's routines: the same positions, reads, table look-ups,
// arithmetic and stores, in C++. The native build converts with it; tests on ARM compare it with
// the generated code bit for bit.
#include <string.h>

#include "mpp_internal.h"

namespace mpp {

namespace {

// MDivConst as the generated code computes it.
int32_t DivConst(int32_t x, int32_t d) {
    // A shift rounds negative values down, whereas C++ division would round them towards zero: -1
    // with divisor 2 gives -1, not 0.
    if (d > 0 && (d & (d - 1)) == 0) {
        return x >> __builtin_ctz(U(d));
    }
    // 0x5555 is slightly less than a third of 65536, and the added 1 makes up for it: x = 3 gives
    // 4 * 21845 = 87380, which shifts to 1, while 3 * 21845 = 65535 would shift to 0. The result
    // is exact for x from 0 to 65537.
    if (d == 3) {
        return S((U(x) + 1u) * 0x5555u) >> 16;
    }
    return S((U(x) + 1u) * U(0x10000 / d) - 1u) >> 16;
}

inline uint8_t* At(uint8_t* base, int32_t offset) {
    return base + offset;
}

// The index counts 32-bit words although the table is an array of bytes, and the same table is
// also read byte by byte. memcpy avoids any demand on alignment.
uint32_t TableWord(const uint8_t* table, uint32_t index) {
    uint32_t w = 0;
    memcpy(&w, table + 4 * index, 4);
    return w;
}

// Borrows both records for the length of one call and owns nothing.
struct Reader {
    const MDynPara* p;
    const MDynCompileCtx* ctx;
    bool bilinear;

    // base + floor(diff * frac / 65536)
    static int32_t Lerp(int32_t a, int32_t b, int32_t frac) {
        // The product is formed unsigned and shifted as signed, so a falling pair rounds down too:
        // 20 to 17 at half way gives -98304 >> 16 = -2, hence 18. Rounding towards zero would give
        // 19 and break the bit-for-bit match.
        return a + (S(U(b - a) * U(frac)) >> 16);
    }

    uint32_t RgbWord(const uint8_t* row, int32_t col) const {
        const int32_t bpp = p->pipe.src.bitsPerPixel;
        if (ctx->palette) {
            const int32_t b = bpp;
            uint32_t index;
            if (b < 8) {
                // Pixels below 8 bits are packed with the leftmost in the high bits. At 4 bits,
                // column 0 takes a shift of 4 and column 1 a shift of 0, both from byte 0; at 1
                // bit, column 10 is bit 5 of byte 1.
                const int32_t k = 8 / b - 1;
                const int32_t shift = (k - (col & k)) * b;
                index = (row[col >> __builtin_ctz(U(8 / b))] >> shift) & ((1u << b) - 1u);
            } else {
                index = row[col];
            }
            return p->srcDesc.word8.palette[index];
        }
        if (bpp == 16) {
            uint16_t v;
            memcpy(&v, row + 2 * col, 2);
            return v;
        }
        if (bpp == 32) {
            uint32_t v;
            memcpy(&v, row + 4 * col, 4);
            return v;
        }
        // Three separate bytes are read, because a 32-bit load of the last pixel would reach one
        // byte past it.
        const uint8_t* q = row + 3 * col;
        return U(q[0]) | U(q[1]) << 8 | U(q[2]) << 16;
    }

    // Moves a channel so that its top bit lands in bit 7, leaving zeros below. In 5-6-5, R at
    // position 11 is shifted right by 8 and B at position 0 left by 3, so a full 31 becomes 248,
    // not 255. The test for size 32 avoids a shift by the full word width, which C++ leaves
    // undefined.
    static int32_t Channel(uint32_t word, int32_t position, int32_t size) {
        const uint32_t mask = (size >= 32 ? 0xffffffffu : ((1u << size) - 1u)) << position;
        const int32_t e = position + size - 8;
        const uint32_t v = word & mask;
        return S(e > 0 ? v >> e : v << -e);
    }
};

} // namespace

// Converts the band scanRect, given in scan coordinates. dstStart must already point at the band's
// first pixel, since stores are counted from left and top, while srcPlane is the origin for
// absolute source rows and columns. For each block it finds the source position, reads, converts
// and stores. With n 1 the store offset comes from the column; with n 2 the plane pointers
// themselves move along.
void ReferenceAnyToAny(const MDynPara* para, int32_t n, const __tag_rect* scanRect, const int32_t dstPitch[3],
                       const int32_t srcPitch[3], uint8_t* const dstStart[3], uint8_t* const srcPlane[3]) {
    // Blocks of 4 x 4 (the fixed-scale word forms) convert as 2 x 2 blocks over whole 4 x 4 blocks.
    const int32_t whole = n;
    if (n == 4) {
        n = 2;
    }
    MDynCompileCtx ctx;
    memset(&ctx, 0, sizeof ctx);
    FillContextFlags(para, &ctx);
    int32_t firstInterior = 0, lastInterior = 0;
    InteriorColumns(para, n, &firstInterior, &lastInterior);
    (void)firstInterior;
    (void)lastInterior;
    const MPPPipeline& pipe = para->pipe;
    const MPPChannelBlock& sb = pipe.src;
    const MPPChannelBlock& db = pipe.dst;
    const bool bilinear = para->bilinear[0] || para->bilinear[1] || para->bilinear[2];
    // When enlarging, the first bilinear row falls above the source: at step 0x8000 it is 0.25 -
    // 0.5 = -0.25, which would read row -1.
    const bool clampRows = bilinear && (para->yUpscale || pipe.yStep < 0x10000u);
    const bool transpose = pipe.transpose != 0;
    const int32_t srcChannels = ctx.srcPlaneClass == 3 ? 3 : 1;
    const int32_t dstChannels = ctx.dstPlaneClass == 3 ? 3 : 1;
    const Reader rd{para, &ctx, bilinear};

    int32_t left = scanRect->left, top = scanRect->top, right = scanRect->right, bottom = scanRect->bottom;
    // Only whole blocks are converted: a width of 10 becomes 8 for 4 x 4 blocks and stays 10 for 2
    // x 2. The columns and rows left over are not written here.
    if (n == 2) {
        right = left + ((right - left) & ~(whole - 1));
        bottom = top + ((bottom - top) & ~(whole - 1));
    }
    if (!(right > left && bottom > top)) {
        return;
    }
    const uint32_t xs = pipe.xStep, ys = pipe.yStep;
    // Returns the position one step before the first pixel, because the loops add the step before
    // they read. Nearest sampling starts at the pixel's edge, bilinear at its centre less half a
    // source pixel: step 0x20000 gives a first position of 0.5. The arithmetic is unsigned, so
    // positions below zero wrap in a defined way and are read back as signed.
    auto start = [&](int32_t first, int32_t dstOrigin, int32_t srcOrigin, uint32_t step) {
        uint32_t v = U(first - dstOrigin) * step;
        v = bilinear ? v - (step >> 1) - 0x8000u : v - step;
        return v + (U(srcOrigin) << 16);
    };
    const uint32_t xStart = start(left, pipe.scanDstOriginX, pipe.cropSrcOriginX, xs);
    uint32_t yAcc = start(top, pipe.scanDstOriginY, pipe.cropSrcOriginY, ys);
    uint8_t* dptr[3] = {dstStart[0], dstChannels == 3 ? dstStart[1] : nullptr,
                        dstChannels == 3 ? dstStart[2] : nullptr};
    const int32_t yGrey = sb.kind == kKindGrey;
    const bool dstGrey = db.kind == kKindGrey;

    if (n == 2) {
        FillBlockOrder(para, &ctx);
        ctx.dstLumaSwap *= db.bytesPerStep[0] < 0 ? -db.bytesPerStep[0] : db.bytesPerStep[0];
    }
    // These live outside the pixel loops because one pixel of a block may read chroma that the
    // others reuse.
    int32_t ch[3] = {0, 0, 0};
    int32_t r4Byte = 0;
    uint32_t uw = 0, vw = 0;
    for (int32_t row = top; row < bottom; row += n) {
        uint8_t* r3 = dptr[0];
        // With a transpose, the two luma samples of a destination pair fall on successive scan
        // rows instead of columns. So the swap is made per row: the even one goes one step forward
        // and the odd one a step back.
        if (n == 1 && ctx.dstLumaSwap && transpose) {
            r3 = ((row + DstColumnParity(para)) & 1) == 0 ? r3 + db.bytesPerStep[0] : r3 - db.bytesPerStep[0];
        }
        if (n == 1 && ctx.dstYyuv && transpose) {
            // Destination column parity: the scan row's, or, mirrored, that of W - 1 - row.
            const int32_t q = pipe.mirror ? (pipe.dstWidth + 1) & 1 : 0;
            r3 -= (row + q) & 1;
        }
        // Row set-up, per block row.
        struct RowState {
            uint8_t* addr[3];
            int32_t next[3];
            int32_t fy;
        } rs[2] = {};
        for (int32_t br = 0; br < n; ++br) {
            yAcc += ys;
            int32_t pos = S(yAcc);
            // Only the copy in pos is clamped. yAcc keeps its true value, so later rows are not
            // shifted by a clamp at the top.
            if (clampRows) {
                const int32_t lo = S(U(pipe.srcRect.top) << 16), hi = S(U(pipe.srcRect.bottom - 1) << 16);
                if (pos < lo) {
                    pos = lo;
                } else if (pos > hi) {
                    pos = hi;
                }
            }
            const int32_t srcRow = pos >> 16;
            rs[br].fy = S(U(pos) - (U(srcRow) << 16));
            for (int32_t i = 0; i < srcChannels; ++i) {
                const int32_t r =
                    sb.kind == kKindRgb || para->srcVDiv[i] == 1 ? srcRow : DivConst(srcRow, para->srcVDiv[i]);
                rs[br].addr[i] = At(srcPlane[i], S(U(r) * U(srcPitch[i])));
                // Without a fraction the lower row has no weight, so next is 0 and the same row is
                // read twice. This keeps a position held at the last source row from reading the
                // row below it.
                rs[br].next[i] = rs[br].fy == 0 ? 0 : srcPitch[i];
            }
        }
        uint32_t x = xStart;
        for (int32_t col = left; col < right; col += n) {
          for (int32_t sub = 0; sub < (n == 1 ? 1 : 4); ++sub) {
            // The compiler's context sets the order in which a 2 x 2 block is read and stored. Bit
            // 0 of a position is the column and bit 1 the row, so at >> 1 selects the prepared
            // source row.
            const int32_t at = n == 1 ? 0 : ctx.readPos[sub];
            const bool readChroma = n == 1 || ctx.readChroma[sub];
            const bool convertChroma = n == 1 || (ctx.readChroma[sub] && ctx.storeChroma[sub]);
            const bool storeChroma = n == 1 || ctx.storeChroma[sub];
            const RowState& st = rs[at >> 1];
            uint8_t* const* rowAddr = st.addr;
            const int32_t* next = st.next;
            const int32_t fy = st.fy;
            uint32_t xv;
            // The first three pixels work from an unchanged x and only the fourth moves it on.
            // This relies on readPos[3] being a right-hand column, so that x advances by two
            // steps, one whole block.
            if (n == 1 || sub == 3) {
                x += xs * U((at & 1) + 1);
                xv = x;
            } else {
                xv = x + xs * U((at & 1) + 1);
            }
            const int32_t sx = S(xv);
            int32_t c = sx >> 16;
            int32_t fx = S(U(sx) - (U(c) << 16));
            int32_t c1 = c + 1;
            // A position of -0.25 splits into column -1 and fraction 0xc000. Setting the column to
            // the left edge without clearing the fraction would blend in the next pixel. On the
            // right, the last column serves as its own neighbour.
            if (bilinear) {
                if (pipe.srcRect.left > c) {
                    c = pipe.srcRect.left;
                    fx = 0;
                }
                c1 = pipe.srcRect.right - 1 > c ? c + 1 : pipe.srcRect.right - 1;
            }
            if (para->classPair == kYuvToYuv || para->classPair == kYuvToRgb) {
                const int32_t e = ctx.srcLumaSwap;
                const int32_t s0 = sb.bytesPerStep[0];
                const uint8_t* r0 = rowAddr[0];
                // Luma byte of column k: YYUV groups hold their two luma samples first.
                const bool yyuv = ctx.srcYyuv != 0;
                auto lumaAt = [&](int32_t k) { return yyuv ? k + (k & ~1) : (k ^ e) * s0; };
                if (para->bilinear[0]) {
                    const uint8_t* r1 = r0 + next[0];
                    const int32_t a = r0[lumaAt(c)], b = r0[lumaAt(c1)];
                    const int32_t d = r1[lumaAt(c)], f = r1[lumaAt(c1)];
                    const int32_t topv = Reader::Lerp(a, b, fx), bot = Reader::Lerp(d, f, fx);
                    ch[0] = Reader::Lerp(topv, bot, fy);
                } else {
                    ch[0] = r0[lumaAt(c)];
                }
                if (!readChroma) {
                    // the block's chroma stays
                } else if (yGrey) {
                    ch[1] = ch[2] = 128;
                } else {
                    // Chroma is taken from the sample that covers column c, without blending, even
                    // when luma is interpolated. The chroma rows were chosen in the row set-up
                    // with the vertical divisors.
                    const int32_t cc = DivConst(c, para->srcHDiv[1]);
                    ch[1] = rowAddr[1][cc * sb.bytesPerStep[1]];
                    ch[2] = rowAddr[2][cc * sb.bytesPerStep[2]];
                }
            } else {
                const uint32_t w00 = rd.RgbWord(rowAddr[0], c);
                int32_t pos3[3], size3[3];
                // Palette entries have R, G and B at bits 16, 8 and 0 with 8 bits each, whatever
                // masks the source description holds.
                if (ctx.palette) {
                    pos3[0] = 16, pos3[1] = 8, pos3[2] = 0;
                    size3[0] = size3[1] = size3[2] = 8;
                } else {
                    for (int32_t k = 0; k < 3; ++k) {
                        pos3[k] = para->srcMaskPos[k];
                        size3[k] = para->srcMaskSize[k];
                    }
                }
                // With no unpacking the source word travels whole in ch[0] and the store writes it
                // as it is.
                if (!ctx.unpack) {
                    ch[0] = S(w00);
                } else {
                    uint32_t w01 = 0, w10 = 0, w11 = 0;
                    if (bilinear) {
                        w01 = rd.RgbWord(rowAddr[0], c1);
                        w10 = rd.RgbWord(rowAddr[0] + next[0], c);
                        w11 = rd.RgbWord(rowAddr[0] + next[0], c1);
                    }
                    auto channel = [&](int32_t position, int32_t size) {
                        const int32_t a = Reader::Channel(w00, position, size);
                        if (!bilinear) {
                            return a;
                        }
                        const int32_t b = Reader::Channel(w01, position, size);
                        const int32_t d = Reader::Channel(w10, position, size);
                        const int32_t f = Reader::Channel(w11, position, size);
                        // Horizontal blending comes first, then vertical. Each Lerp rounds down,
                        // so the other order could differ in the last bit.
                        return Reader::Lerp(Reader::Lerp(a, b, fx), Reader::Lerp(d, f, fx), fy);
                    };
                    for (int32_t k = 0; k < 3; ++k) {
                        ch[k] = channel(pos3[k], size3[k]);
                    }
                    if (!ctx.palette && sb.bitsPerPixel == 32 && db.kind == kKindRgb && db.bitsPerPixel == 32) {
                        // Four byte positions 0, 8, 16 and 24 add up to 48, so taking away the
                        // three colour positions leaves the fourth: 16 + 8 + 0 gives 24, and 24 +
                        // 16 + 8 gives 0.
                        r4Byte = channel(48 - (pos3[0] + pos3[1] + pos3[2]), 8);
                    }
                }
            }
            // Conversion.
            switch (para->classPair) {
            case kYuvToYuv:
                if (para->yuvAdjust && para->tableSize > 0) {
                    ch[0] = para->table[ch[0]];
                    // The adjusted chroma stays in ch for the rest of the block. Requiring a fresh
                    // read keeps it from going through the table twice.
                    if (convertChroma && !yGrey && !dstGrey) {
                        ch[1] = para->table[256 + ch[1]];
                        ch[2] = para->table[256 + ch[2]];
                    }
                }
                break;
            case kYuvToRgb: {
                // uw and vw have to carry the chroma across the block, because ch[1] and ch[2] are
                // overwritten with G and B below.
                if (convertChroma) {
                    uw = TableWord(para->table, U(ch[1] + para->uTableIndex));
                    vw = TableWord(para->table, U(ch[2] + para->vTableIndex));
                }
                const uint32_t yw = TableWord(para->table, U(ch[0] + para->yTableIndex));
                // Green's share of U and V sits in the low half of each word and is shifted to the
                // top. Red and blue add the words as they are, and the right shift drops their low
                // bits. The sums may wrap at 32 bits.
                const uint32_t g = yw + ((uw + vw) << 16);
                const uint32_t b = yw + uw;
                const uint32_t r = yw + vw;
                const bool sixteen = ChannelWidthTable(para);
                // The shift leaves an index of 4 more bits than the channel has: 5 bits give a
                // shift of 23 and an index below 512, 6 bits give 22 and below 1024. The fixed
                // shift of 20 gives an index below 4096.
                const int32_t kr = sixteen ? 28 - para->dstMaskSize[0] : 20;
                const int32_t kg = sixteen ? 28 - para->dstMaskSize[1] : 20;
                const int32_t kb = sixteen ? 28 - para->dstMaskSize[2] : 20;
                ch[0] = para->table[r >> kr];
                ch[1] = para->table[g >> kg];
                ch[2] = para->table[b >> kb];
                break;
            }
            case kRgbToYuv: {
                const int32_t cs = para->dstDesc.depth;
                // Y is kept aside until chroma is done, because ch[0] still holds R, which RgbToUV
                // needs.
                const int32_t y = RgbToY(cs, ch[0], ch[1], ch[2]);
                if (convertChroma && !dstGrey) {
                    RgbToUV(cs, ch[0], ch[1], ch[2], &ch[1], &ch[2]);
                }
                ch[0] = y;
                break;
            }
            default:
                break;
            }
            // Store.
            uint8_t* q0;
            uint8_t* q1 = nullptr;
            uint8_t* q2 = nullptr;
            if (n == 1) {
                const int32_t o = col - left;
                // 1 when the band starts inside a pair of destination columns.
                const int32_t m = (left + ScanColumnParity(para)) & 1;
                // The swap has to follow pairs of the picture, not of the band. If the band starts
                // on the second column of a pair, o = 0 and m = 1 give (1 ^ 1) - 1 = -1, so the
                // first sample goes one column before the start.
                const int32_t lumaColumn = ctx.dstLumaSwap ? ((o + m) ^ ctx.dstLumaSwap) - m : o;
                int32_t off0 = transpose ? S(U(dstPitch[0]) * U(o)) : S(U(lumaColumn) * U(db.bytesPerStep[0]));
                // The second luma of a YYUV group directly follows the first. At 2 bytes a column,
                // columns 0 to 3 go to bytes 0, 1, 4 and 5, so odd columns step back by one.
                // Mirroring reverses the parity.
                if (ctx.dstYyuv && !transpose) {
                    off0 -= (o + m + pipe.mirror) & 1;
                }
                q0 = r3 + off0;
                if (dstChannels == 3) {
                    // Adding m makes the chroma column change at the picture's pair boundary: a
                    // band that starts on an odd column moves on after one pixel, not two.
                    const int32_t oc = para->dstHDiv[1] == 2 ? DivConst(o + m, 2) : DivConst(o, para->dstHDiv[1]);
                    const int32_t off1 = transpose ? S(U(oc) * U(dstPitch[1])) : S(U(oc) * U(db.bytesPerStep[1]));
                    const int32_t off2 = transpose ? S(U(oc) * U(dstPitch[2])) : off1;
                    q1 = dptr[1] + off1;
                    q2 = dptr[2] + off2;
                }
            } else {
                const int32_t sp = ctx.storePos[sub];
                auto offset = [&](int32_t plane, bool luma) {
                    const bool colBit = (sp & 1) != 0, rowBit = (sp & 2) != 0;
                    bool bpsStep = transpose ? rowBit : colBit;
                    bool pitchStep = transpose ? colBit : rowBit;
                    if (!luma) {
                        // A chroma offset follows the pixel only where the plane is not subsampled
                        // in that direction; otherwise the whole block shares one sample. The
                        // divisors were swapped for a transpose in the set-up, hence the crossed
                        // choice here.
                        bpsStep = bpsStep && (transpose ? para->dstVDiv[plane] : para->dstHDiv[plane]) == 1;
                        pitchStep = pitchStep && (transpose ? para->dstHDiv[plane] : para->dstVDiv[plane]) == 1;
                    }
                    const int32_t bps = db.bytesPerStep[plane];
                    int32_t part = bpsStep ? bps : 0;
                    if (luma && ctx.dstLumaSwap) {
                        // Exchanges the two luma places of the pair: offset 0 becomes one step and
                        // one step becomes 0.
                        part = bps - part;
                    }
                    return S(U(part) + (pitchStep ? U(dstPitch[plane]) : 0u));
                };
                q0 = dptr[0] + offset(0, true);
                if (dstChannels == 3) {
                    q1 = dptr[1] + offset(1, false);
                    q2 = dptr[2] + offset(2, false);
                }
            }
            if (dstChannels == 3) {
                q0[0] = static_cast<uint8_t>(ch[0]);
                if (storeChroma) {
                    q1[0] = static_cast<uint8_t>(ch[1]);
                    q2[0] = static_cast<uint8_t>(ch[2]);
                }
            } else {
                uint32_t a;
                const bool noMasks = para->dstMaskSize[0] == 0 || para->dstMaskSize[1] == 0 || para->dstMaskSize[2] == 0;
                if (noMasks || !ctx.unpack) {
                    a = U(ch[0]);
                } else {
                    const int32_t fourth = 48 - (para->dstMaskPos[0] + para->dstMaskPos[1] + para->dstMaskPos[2]);
                    a = 0;
                    if (db.bitsPerPixel == 32) {
                        const bool src32 = !ctx.palette && sb.kind == kKindRgb && sb.bitsPerPixel == 32;
                        a = src32 ? U(r4Byte) << fourth : U(pipe.alpha) << fourth;
                    }
                    for (int32_t k = 0; k < 3; ++k) {
                        uint32_t v = U(ch[k]);
                        // With byteClamp the channels are 8 bits wide and lose their low bits
                        // here, so 248 becomes 31 for a 5-bit mask. Otherwise the value is
                        // inserted as it stands and must already fit its mask, or it would spill
                        // into the next channel.
                        if (para->dstMaskSize[k] != 8 && para->byteClamp) {
                            v >>= 8 - para->dstMaskSize[k];
                        }
                        a |= v << para->dstMaskPos[k];
                    }
                }
                switch (db.bitsPerPixel) {
                case 8:
                    q0[0] = static_cast<uint8_t>(a);
                    break;
                case 16: {
                    const uint16_t h = static_cast<uint16_t>(a);
                    memcpy(q0, &h, 2);
                    break;
                }
                case 32:
                    memcpy(q0, &a, 4);
                    break;
                default:
                    q0[0] = static_cast<uint8_t>(a);
                    q0[1] = static_cast<uint8_t>(a >> 8);
                    q0[2] = static_cast<uint8_t>(a >> 16);
                    break;
                }
            }
          }
          if (n == 2) {
              for (int32_t i = 0; i < dstChannels; ++i) {
                  // A plane moves two samples per block, or one where its divisor is 2.
                  const int32_t per = 2 / para->dstHDiv[i];
                  dptr[i] += transpose ? S(U(dstPitch[i]) * U(per)) : per * db.bytesPerStep[i];
              }
          }
        }
        // Row end.
        for (int32_t i = 0; n == 2 && i < dstChannels; ++i) {
            const int32_t width = right - left;
            const int32_t rowsPer = 2 / para->dstVDiv[i];
            // Takes back the distance covered along the row and moves down by one block. For width
            // 8, one byte per step and pitch 100, luma adds 200 - 8 = 192 and chroma halved both
            // ways adds 100 - 4 = 96. With a transpose, pitch and byte step change roles.
            const int32_t skip = transpose ? S(U(db.bytesPerStep[i] * 2 / para->dstVDiv[i]) -
                                               U(DivConst(width, para->dstHDiv[i])) * U(dstPitch[i]))
                                           : S(U(dstPitch[i]) * U(rowsPer) -
                                               U(DivConst(S(U(width) * U(db.bytesPerStep[i])), para->dstHDiv[i])));
            dptr[i] += skip;
        }
        for (int32_t i = 0; n == 1 && i < dstChannels; ++i) {
            const int32_t div = para->dstVDiv[i];
            const int32_t add = transpose ? db.bytesPerStep[i] : dstPitch[i];
            const int32_t nextRow = row + 1;
            // A subsampled plane moves on only when the next row starts a new sample. With divisor
            // 2 and parity 0 that is after rows 1, 3 and 5, so a band starting on an odd row
            // leaves its first chroma row after a single scan row.
            const bool due = div == 1 || (div == 2 ? ((nextRow + ScanRowParity(para)) & 1) == 0
                                                   : DivConst(nextRow, div) * div == nextRow);
            if (due) {
                dptr[i] += add;
            }
        }
    }
}

} // namespace mpp
