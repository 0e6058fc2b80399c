// 2 x 2 block compilers: routines that walk the source with post-indexed pointers at 1:1 (into RGB
// or YUV) and at half scale (one source pixel to a 2 x 2 destination block), and the scaled form
// into RGB that walks a 16.16 accumulator; both keep the lookup table in a register for the whole
// row and write two 16-bit pixels per store.
#include <string.h>

#include "mpp_internal.h"

namespace mpp {

namespace {

enum Form { kOneToOne, kHalfScale, kStretch };

constexpr int32_t kSavedBytes = 40; // r3-r11, lr

int32_t Log2(int32_t v) {
    return v > 0 ? __builtin_ctz(static_cast<uint32_t>(v)) : 0;
}

bool Bilinear(const MDynPara* p) {
    return p->bilinear[0] || p->bilinear[1] || p->bilinear[2];
}

} // namespace

// Chroma samples of a 2 x 2 destination block in the destination's own orientation (its divisors
// exchanged back for a transposed pipeline): columns, rows and the divisors.
void OwnChromaSamples(const MDynPara* p, int32_t* cols, int32_t* rows, int32_t* hdiv, int32_t* vdiv) {
    const bool t = p->pipe.transpose != 0;
    *hdiv = t ? p->dstVDiv[1] : p->dstHDiv[1];
    *vdiv = t ? p->dstHDiv[1] : p->dstVDiv[1];
    *cols = *hdiv == 1 ? 2 : 1;
    *rows = *vdiv == 1 ? 2 : 1;
}

namespace {

bool Grey(const MDynPara* p) {
    return p->pipe.src.kind == kKindGrey;
}

bool Dithered(const MDynPara* p) {
    return p->pipe.dither == 1 && p->classPair == kYuvToRgb && p->pipe.dst.bitsPerPixel == 16;
}

// Dither start value of channel c: half the range dropped below the channel's width, at bit 20.
int32_t DitherStart(const MDynPara* p, int32_t c) {
    const int32_t z = p->dstMaskSize[c];
    return (((1 << (8 - z)) - 1) >> 1) << 20;
}

// Q14 coefficients of RGB into Y, U, V (YR YG YB UR UG UB VR VG VB): BT.601 studio, BT.601 full,
// BT.709 studio, BT.709 full.
const int32_t kRgbToYuvQ14[36] = {
    4191, 8228,  1598, -2419, -4750, 7168, 7168, -6003, -1166, // BT.601 studio
    4899, 9617,  1868, -2765, -5427, 8192, 8192, -6860, -1332, // BT.601 full
    2980, 10024, 1013, -1643, -5525, 7168, 7168, -6511, -657,  // BT.709 studio
    3483, 11718, 1183, -1878, -6314, 8192, 8192, -7442, -751,  // BT.709 full
};

} // namespace

bool FixedPointRgbToYuv(const MDynPara* p) {
    const int32_t kind = p->pipe.dst.kind;
    return p->classPair == kRgbToYuv && (p->chromaNumber & 2) != 0 && !p->pipe.transpose &&
           kind != 0x70000002 && kind != 0x70000003;
}

namespace {

// 24-bit destinations: the packed pixels of a block by processing order, held until the block is
// stored as six bytes per row.
constexpr int32_t kPacked24[4] = {9, 10, 14, 6};

// Row addresses of the scaled form: plane i, block row k.
int32_t RowSlot(const MDynPara* p, int32_t plane, int32_t row) {
    return p->slot[9] + 8 * plane + 4 * row;
}

class Blocks {
public:
    Blocks(MDynPara* para, MDynCompileCtx* ctx, int32_t form)
        : p_(para), c_(ctx), b_(ctx->code), form_(form), yuv_(para->classPair == kYuvToRgb),
          toYuv_(para->classPair == kRgbToYuv), fixedPoint_(FixedPointRgbToYuv(para)), dither_(Dithered(para)),
          pitch_(yuv_ ? (dither_ ? 6 : 14) : 2) {}

    void Routine();
    // The YUV to RGB and the RGB to YUV block bodies.
    void YuvBlock();
    void RgbToYuvBlock();
    void FixedPointRgbToYuvBlock();

    int32_t exitLabel = 0;
    int32_t prevExit = 0;

private:
    int32_t Slot(int32_t s, int32_t word = 0) const { return p_->slot[s] + 4 * word; }
    void Ldr(int32_t rd, int32_t offset) { MDynLSIOEx2(kLdr, rd, 13, offset, b_); }
    void Str(int32_t rd, int32_t offset) { MDynLSIOEx2(kStr, rd, 13, offset, b_); }
    void Branch(int32_t cond, int32_t target) {
        MCond(cond, b_);
        MDynBIOEx2(kB, (target - b_->count - 2) * 4, b_);
    }
    void TableAddress(int32_t rd) {
        if (MAddPCWithConst(rd, (c_->prevTable - b_->count - 2) * 4, 16, b_) != 0) {
            c_->tooFar = 1;
        }
    }
    void Group(int32_t op, int32_t first, int32_t count, int32_t offset) {
        MDynFrameGroup(op, first, count, offset, b_);
    }
    int32_t SrcPlanes() const { return p_->pipe.src.planeCount == 3 ? 3 : 1; }
    int32_t DstPlanes() const { return p_->pipe.dst.planeCount == 3 ? 3 : 1; }

    void Prologue();
    void RowStart();
    void BlockBody();
    void RgbBlock();
    void ReadRgbAt(int32_t subPixel);
    void ReadChroma(int32_t cc, int32_t cr, bool first);
    void Store24(int32_t pitch);
    void HalfScaleStore();
    void RowEnd();
    void Exit();

    MDynPara* p_;
    MDynCompileCtx* c_;
    MDynCodeBuffer* b_;
    int32_t form_;
    bool yuv_;   // YUV source
    bool toYuv_; // RGB source into YUV
    bool fixedPoint_; // RGB into YUV by the Q14 coefficients, 4 x 2 blocks
    bool dither_;
    int32_t pitch_; // destination pitch register at the block store
};

void Blocks::Prologue() {
    const MPPPipeline& pipe = p_->pipe;
    // Whole blocks only: a band's last odd columns and rows are left out, and an empty band
    // converts nothing.
    const int32_t unit = form_ == kHalfScale ? 3 : 1;
    MDynBandEntry(p_, fixedPoint_ ? 3 : unit, unit, prevExit, b_);
    Group(kStm, 6, 4, Slot(18));
    MDynLoadArguments(1, 9, 3, 3, DstPlanes(), b_); // pitches into r9-r11, band starts into r3-r5
    Group(kStm, 9, DstPlanes(), Slot(16));
    MDynLSIOEx2(kLdr, 0, 13, p_->frameSize + kSavedBytes, b_);
    MDynLoadArguments(2, 6, 0, 0, SrcPlanes(), b_); // pitches into r6-r8, planes into r0-r2
    Group(kStm, 6, SrcPlanes(), Slot(12));
    MDynStretchBandSetup(fixedPoint_ ? 4 : 2, c_, p_);
    Group(kStm, 0, SrcPlanes(), Slot(8));
    if (form_ == kStretch) {
        MDynStretchYSetup(static_cast<int32_t>(pipe.xStep), p_, c_);
        // The row ends on the x accumulator; y is walked in its own word.
        Str(9, Slot(25));
        Ldr(9, Slot(4));
        Str(9, Slot(11));
    } else {
        MDynStretchYSetup(pipe.src.bytesPerStep[0], p_, c_);
    }
}

void Blocks::RowStart() {
    c_->labelRowStart = b_->count;
    const MPPPipeline& pipe = p_->pipe;
    if (form_ == kStretch) {
        Ldr(9, Slot(11));
        for (int32_t i = 0; i < SrcPlanes(); ++i) {
            for (int32_t k = 0; k < 2; ++k) {
                MAddConst(10, 9, static_cast<int32_t>(pipe.yStep * static_cast<uint32_t>(k)), b_);
                MDynDPISEx2(kMov, 10, 0, 10, kLsr, 16 + Log2(p_->srcVDiv[i]), b_);
                Ldr(11, Slot(12, i));
                Ldr(12, Slot(8, i));
                MDynMulEx2(kMla, 10, 10, 11, 12, b_);
                Str(10, RowSlot(p_, i, k));
            }
        }
        MAddConst(9, 9, static_cast<int32_t>(pipe.yStep * 2u), b_);
        Str(9, Slot(11));
        Ldr(0, RowSlot(p_, 0, 0));
        Ldr(1, RowSlot(p_, 0, 1));
        Ldr(4, Slot(2));
        Ldr(3, Slot(15));
        if (yuv_) {
            Ldr(14, Slot(16));
            TableAddress(2);
        } else {
            Ldr(2, Slot(16));
        }
        if (dither_) {
            // r5, r14 and a scratch word carry the remainders of R, G, B (the B word is in r3 while
            // a block is converted); the x step is added as a constant.
            MMoveConst(5, DitherStart(p_, 0), b_);
            MMoveConst(14, DitherStart(p_, 1), b_);
            MMoveConst(6, DitherStart(p_, 2), b_);
            Str(6, Slot(31));
        } else {
            MMoveConst(5, static_cast<int32_t>(pipe.xStep), b_);
        }
        return;
    }
    Group(kLdm, 0, SrcPlanes(), Slot(8));
    Group(kLdm, 3, DstPlanes(), Slot(15));
    Ldr(12, Slot(12));
    if (yuv_) {
        MDynDPISEx2I3(kAdd, 5, 0, 12, b_);
        TableAddress(4);
        if (dither_) {
            // r14, r1, r2 carry the remainders of R, G, B; the chroma pointers wait in their words.
            Str(1, Slot(26));
            Str(2, Slot(27));
            const int32_t regs[3] = {14, 1, 2};
            for (int32_t c = 0; c < 3; ++c) {
                MMoveConst(regs[c], DitherStart(p_, c), b_);
            }
        } else {
            Ldr(14, Slot(16));
        }
    } else {
        MDynDPISEx2I3(kAdd, 1, 0, 12, b_);
        Ldr(toYuv_ ? 14 : 2, Slot(16));
    }
}

// U and V of chroma column cc and row cr of the block into r7 and r8; the first read of a block
// moves the chroma pointers on to the next block.
void Blocks::ReadChroma(int32_t cc, int32_t cr, bool first) {
    const MPPChannelBlock& s = p_->pipe.src;
    for (int32_t i = 1; i <= 2; ++i) {
        const int32_t rd = 6 + i;
        const int32_t bps = s.bytesPerStep[i];
        const int32_t advance = (2 / p_->srcHDiv[i]) * bps;
        int32_t base = i;
        if (dither_) {
            Ldr(6, Slot(25 + i));
            base = 6;
        }
        if (first) {
            MFlag(kByte | kPostIndex, b_);
            MDynLSIOEx2(kLdr, rd, base, advance, b_);
        } else if (cr == 0) {
            MFlag(kByte, b_);
            MDynLSIOEx2(kLdr, rd, base, cc * bps - advance, b_);
        } else {
            Ldr(6, Slot(12, i));
            MAddConst(6, 6, cc * bps - advance, b_);
            MFlag(kByte, b_);
            MDynLSROEx2(kLdr, rd, base, 6, kLsl, 0, b_);
        }
        if (dither_) {
            Str(6, Slot(25 + i));
        }
    }
}

void Blocks::YuvBlock() {
    const MPPPipeline& pipe = p_->pipe;
    const int32_t table = form_ == kStretch ? 2 : 4;
    const bool stretchDither = dither_ && form_ == kStretch;
    const int32_t ditherRegs[3] = {stretchDither ? 5 : 14, stretchDither ? 14 : 1, stretchDither ? 3 : 2};
    if (stretchDither) {
        Str(3, Slot(30));
        Ldr(3, Slot(31));
    }
    const bool grey = Grey(p_);
    const int32_t hdiv = p_->srcHDiv[1], vdiv = p_->srcVDiv[1];
    auto chromaWords = [&] {
        MUV2CrCgCbOffsetEx(7, 8, 11, 12, table, kNone, p_->uTableIndex, p_->vTableIndex, c_, b_);
    };
    if (grey) {
        MDynDPIEx2(kMov, 7, 0, 128, 0, b_);
        MDynDPIEx2(kMov, 8, 0, 128, 0, b_);
        chromaWords();
    } else if (form_ == kStretch) {
        MDynDPISEx2(kMov, 12, 0, 4, kLsr, 16 + Log2(hdiv), b_);
        for (int32_t i = 1; i <= 2; ++i) {
            Ldr(6, RowSlot(p_, i, 0));
            MFlag(kByte, b_);
            MDynLSROEx2(kLdr, 6 + i, 6, 12, kLsl, Log2(pipe.src.bytesPerStep[i]), b_);
        }
        chromaWords();
    }
    int32_t heldCol = -1, heldRow = -1;
    bool wordStarted[2] = {false, false};
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t row = k >> 1, col = k & 1;
        if (!grey && form_ != kStretch) {
            const int32_t cc = hdiv == 1 ? col : 0, cr = vdiv == 1 ? row : 0;
            if (cc != heldCol || cr != heldRow) {
                ReadChroma(cc, cr, heldCol < 0);
                chromaWords();
                heldCol = cc, heldRow = cr;
            }
        }
        if (form_ == kStretch) {
            MFlag(kByte, b_);
            MDynLSROEx2(kLdr, 6, row == 0 ? 0 : 1, 4, kLsr, 16, b_);
            if (stretchDither) {
                (k == 1 ? MSubConst : MAddConst)(4, 4, static_cast<int32_t>(pipe.xStep), b_);
            } else {
                MDynDPISEx2I3(k == 1 ? kSub : kAdd, 4, 4, 5, b_);
            }
        } else {
            MFlag(kByte | kPostIndex, b_);
            MDynLSIOEx2(kLdr, 6, row == 0 ? 0 : 5, pipe.src.bytesPerStep[0], b_);
        }
        MCrCgCbOffset2RGBEx(6, 7, 8, 11, 12, table, kNone, ditherRegs, dither_ ? 1 : 0, c_, b_, p_);
        const int32_t d = form_ == kHalfScale ? k : c_->storePos[k];
        const int32_t op = wordStarted[d >> 1] ? kOrr : kMov;
        wordStarted[d >> 1] = true;
        if (pipe.dst.bitsPerPixel == 24) {
            MDyRGBComponentToRGB(kPacked24[k], 6, 7, 8, 0, kMov, b_, p_);
        } else {
            StrRGBStretch(3, 6, 7, 8, 14, 9, 10, d, op, b_, p_);
        }
    }
    if (form_ == kHalfScale) {
        HalfScaleStore();
        return;
    }
    if (pipe.dst.bitsPerPixel == 24) {
        Ldr(7, Slot(16));
        Store24(7);
        return;
    }
    if (stretchDither) {
        Str(3, Slot(31));
        Ldr(3, Slot(30));
    }
    if (dither_) {
        Ldr(6, Slot(16));
    }
    if (pipe.dst.bitsPerPixel == 16) {
        MDynLSIOEx2(kStr, 9, 3, 0, b_);
        MDynLSROEx2(kStr, 10, 3, pitch_, kLsl, 0, b_);
    }
    MDynStepPlanePointer(3, pitch_, 0, 2, c_, p_);
}

// The four packed 24-bit pixels (kPacked24, by processing order) as six bytes per destination row;
// r8, r11, r12 are scratch.
void Blocks::Store24(int32_t pitch) {
    int32_t at[4];
    for (int32_t k = 0; k < 4; ++k) {
        at[c_->storePos[k]] = kPacked24[k];
    }
    MDyStrRGB24(at[0], at[1], at[2], at[3], 8, 11, 12, 3, pitch, c_, b_);
    MDynStepPlanePointer(3, pitch, 0, 2, c_, p_);
}

// Each source pixel doubled into a 2 x 2 destination block: rows 0 and 1 from r9, rows 2 and 3
// from r10.
void Blocks::HalfScaleStore() {
    MDynDPISEx2(kMov, 6, 0, 9, kLsl, 16, b_);
    MDynDPISEx2(kOrr, 6, 6, 6, kLsr, 16, b_);
    MDynDPISEx2(kMov, 7, 0, 9, kLsr, 16, b_);
    MDynDPISEx2(kOrr, 7, 7, 7, kLsl, 16, b_);
    MDynDPISEx2(kMov, 8, 0, 10, kLsl, 16, b_);
    MDynDPISEx2(kOrr, 8, 8, 8, kLsr, 16, b_);
    MDynDPISEx2(kMov, 10, 0, 10, kLsr, 16, b_);
    MDynDPISEx2(kOrr, 10, 10, 10, kLsl, 16, b_);
    // With dither r14 carries a remainder: the pitch comes from its word.
    const int32_t pitch = dither_ ? 12 : 14;
    if (dither_) {
        Ldr(12, Slot(16));
    }
    // Word pairs rather than STM: a row of 16-bit pixels need not be word-aligned, and only
    // single-word stores may be.
    auto pair = [&](int32_t address, int32_t low, int32_t high) {
        MDynLSIOEx2(kStr, low, address, 0, b_);
        MDynLSIOEx2(kStr, high, address, 4, b_);
    };
    pair(3, 6, 7);
    MDynDPISEx2I3(kAdd, 11, 3, pitch, b_);
    pair(11, 6, 7);
    for (int32_t k = 0; k < 2; ++k) {
        MDynDPISEx2I3(kAdd, 11, 11, pitch, b_);
        pair(11, 8, 10);
    }
    MDynDPIEx2(kAdd, 3, 3, 8, 0, b_);
}

void Blocks::RgbBlock() {
    const MPPPipeline& pipe = p_->pipe;
    const int32_t bpp = pipe.src.bitsPerPixel;
    const bool dst16 = pipe.dst.bitsPerPixel == 16;
    if (pipe.dst.bitsPerPixel == 24) {
        // Channels of each pixel into r6-r8, packed in processing order.
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t row = (k >> 1) ? 1 : 0;
            if (bpp == 24) {
                if (form_ == kStretch) {
                    MDyReadRGB24Stretch(6, 7, 8, row, 4, 12, b_, p_);
                } else {
                    MDyReadRGB24Pixel(6, 7, 8, row, b_, p_);
                }
            } else if (form_ == kStretch) {
                MDynDPISEx2(kMov, 12, 0, 4, kLsr, 16, b_);
                if (bpp == 16) {
                    MDynDPISEx2(kMov, 12, 0, 12, kLsl, 1, b_);
                    MFlag(kHalf, b_);
                    MDynLSROEx2(kLdr, 12, row, 12, kLsl, 0, b_);
                } else {
                    MDynLSROEx2(kLdr, 12, row, 12, kLsl, 2, b_);
                }
                MDyRGB16decomposToRGB(12, 6, 7, 8, 0, b_, p_);
            } else {
                MFlag((bpp == 16 ? kHalf : 0) | kPostIndex, b_);
                MDynLSIOEx2(kLdr, 12, row, bpp / 8, b_);
                MDyRGB16decomposToRGB(12, 6, 7, 8, 0, b_, p_);
            }
            if (form_ == kStretch) {
                MDynDPISEx2I3(k == 1 ? kSub : kAdd, 4, 4, 5, b_);
            }
            MDyRGBComponentToRGB(kPacked24[k], 6, 7, 8, 0, kMov, b_, p_);
        }
        Store24(2);
        return;
    }
    if (bpp == 24) {
        bool wordStarted[2] = {false, false};
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t row = k >> 1 ? 1 : 0;
            if (form_ == kStretch) {
                MDyReadRGB24Stretch(6, 7, 8, row, 4, 12, b_, p_);
                MDynDPISEx2I3(k == 1 ? kSub : kAdd, 4, 4, 5, b_);
            } else {
                MDyReadRGB24Pixel(6, 7, 8, row, b_, p_);
            }
            const int32_t d = c_->storePos[k];
            const int32_t op = wordStarted[d >> 1] ? kOrr : kMov;
            wordStarted[d >> 1] = true;
            StrRGBStretch(3, 6, 7, 8, 2, 9, 10, d, op, b_, p_);
        }
        if (dst16) {
            MDynLSIOEx2(kStr, 9, 3, 0, b_);
            MDynLSROEx2(kStr, 10, 3, 2, kLsl, 0, b_);
        }
        MDynStepPlanePointer(3, 2, 0, 2, c_, p_);
        return;
    }
    const int32_t src[4] = {9, 10, 11, 12};
    const bool paired = form_ == kOneToOne && bpp == 16 && dst16 && !pipe.transpose && !pipe.mirror;
    int32_t q[4] = {9, 10, kNone, kNone};
    if (paired) {
        MFlag(kPostIndex, b_);
        MDynLSIOEx2(kLdr, 9, 0, 4, b_);
        MFlag(kPostIndex, b_);
        MDynLSIOEx2(kLdr, 10, 1, 4, b_);
    } else {
        if (form_ == kStretch) {
            MDyReadRGB_16_32Stretch(9, 10, 11, 12, 1, 0, 4, 5, 14, b_, p_);
        } else {
            MDyReadRGB_16_32Pixel2x2(9, 10, 11, 12, 1, 0, 0, b_, p_);
        }
        // Destination position d shows scan sub-pixel k where storePos[k] == d.
        for (int32_t k = 0; k < 4; ++k) {
            q[c_->storePos[k]] = src[k];
        }
    }
    if (dst16) {
        MDynRGBBlock16(0, kMov, q[0], q[1], q[2], q[3], p_, c_);
    } else {
        MDynRGBBlock32(0, kMov, q[0], q[1], q[2], q[3], p_, c_);
    }
    MDynStoreRGBBlock(p_, c_);
    MDynStepPlanePointer(3, 2, 0, 2, c_, p_);
}

// The RGB source pixel of scan sub-pixel k of the block into r6, r7, r8 (r10 scratch).
void Blocks::ReadRgbAt(int32_t k) {
    const int32_t row = (k >> 1) ? 1 : 0;
    const int32_t bytes = p_->pipe.src.bitsPerPixel / 8;
    const int32_t at = (k & 1) * bytes;
    if (bytes == 3) {
        MAddConst(10, row, at, b_);
        MDyReadRGB24Pixel(6, 7, 8, 10, b_, p_);
        return;
    }
    MFlag(bytes == 2 ? kHalf : 0, b_);
    MDynLSIOEx2(kLdr, 10, row, at, b_);
    MDyRGB16decomposToRGB(10, 6, 7, 8, 0, b_, p_);
}

// Four columns by two rows: each of Y, U, V as (B * cB + offset) by SMLABB, plus R * cR + G * cG by
// SMLAD on the packed R | G << 16, shifted down by 14; bytes merged into one word (Y) or halfword
// (U, V) per row.
void Blocks::FixedPointRgbToYuvBlock() {
    const MPPPipeline& pipe = p_->pipe;
    const int32_t* k = RgbToYuvQ14(p_->dstDesc.depth);
    const bool full = (p_->dstDesc.depth & 0xffff) == 2;
    const bool chroma = DstPlanes() == 3;
    const int32_t hdiv = p_->dstHDiv[1], vdiv = p_->dstVDiv[1];
    const int32_t bytes = pipe.src.bitsPerPixel / 8;
    auto weigh = [&](int32_t out, const int32_t* c, int32_t offset) {
        MMoveConst(out, offset, b_);
        MMoveConst(2, c[2], b_);
        MDynDSPMULEx2(kSmla, out, 8, 2, out, 0, 0, b_); // B * cB + offset
        MMoveConst(2, S((U(c[0]) & 0xffffu) | U(c[1]) << 16), b_);
        MDynDSPMULEx2(kSmlad, out, 6, 2, out, 0, 0, b_); // + R * cR + G * cG
        MDynDPISEx2(kMov, out, 0, out, kLsr, 14, b_);
    };
    auto merge = [&](int32_t acc, int32_t value, int32_t at, int32_t count) {
        const int32_t byte = pipe.mirror ? count - 1 - at : at;
        if (at == 0) {
            MDynDPISEx2(kMov, acc, 0, value, kLsl, 8 * byte, b_);
        } else {
            MDynDPISEx2(kOrr, acc, acc, value, kLsl, 8 * byte, b_);
        }
    };
    for (int32_t row = 0; row < 2; ++row) {
        const bool rowChroma = chroma && (row == 0 || vdiv == 1);
        for (int32_t col = 0; col < 4; ++col) {
            const int32_t src = row == 0 ? 0 : 1;
            if (bytes == 3) {
                MDyReadRGB24Pixel(6, 7, 8, src, b_, p_);
            } else {
                MFlag((bytes == 2 ? kHalf : 0) | kPostIndex, b_);
                MDynLSIOEx2(kLdr, 12, src, bytes, b_);
                MDyRGB16decomposToRGB(12, 6, 7, 8, 0, b_, p_);
            }
            MDynDPISEx2(kOrr, 6, 6, 7, kLsl, 16, b_);
            weigh(7, k, full ? 0 : 16 << 14);
            merge(9, 7, col, 4);
            if (rowChroma && col % hdiv == 0) {
                weigh(7, k + 3, 128 << 14);
                merge(10, 7, col / hdiv, 4 / hdiv);
                weigh(7, k + 6, 128 << 14);
                merge(11, 7, col / hdiv, 4 / hdiv);
            }
        }
        if (row == 0) {
            MDynLSIOEx2(kStr, 9, 3, 0, b_);
        } else {
            MDynLSROEx2(kStr, 9, 3, 14, kLsl, 0, b_);
        }
        if (rowChroma) {
            int32_t at[2] = {4, 5};
            if (row == 1) {
                for (int32_t i = 1; i <= 2; ++i) {
                    Ldr(2, Slot(16, i));
                    MDynDPISEx2I3(kAdd, i == 1 ? 12 : 2, 3 + i, 2, b_);
                }
                at[0] = 12, at[1] = 2;
            }
            MDynStorUVEX(at[0], 10, b_, p_);
            MDynStorUVEX(at[1], 11, b_, p_);
        }
    }
    MDynStepPlanePointer(3, 14, 0, 4, c_, p_);
    for (int32_t i = 1; i < DstPlanes(); ++i) {
        MDynStepPlanePointer(3 + i, 14, i, 4, c_, p_);
    }
}

// Chroma of the block from the destination's top-left pixel of each chroma sample (no averaging),
// then the four Y samples: row 0 in the low halfword of r11, row 1 in the high one.
void Blocks::RgbToYuvBlock() {
    const MPPPipeline& pipe = p_->pipe;
    int32_t scanOf[4];
    for (int32_t k = 0; k < 4; ++k) {
        scanOf[c_->storePos[k]] = k;
    }
    if (DstPlanes() == 3) {
        int32_t cols = 0, rows = 0, hdiv = 0, vdiv = 0;
        OwnChromaSamples(p_, &cols, &rows, &hdiv, &vdiv);
        bool first = true;
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < cols; ++c) {
                ReadRgbAt(scanOf[2 * r * vdiv + c * hdiv]);
                MDyRGBToUV(11, 12, 6, 7, 8, 9, 8 * c + 16 * r, first ? kMov : kOrr, b_, p_);
                first = false;
            }
        }
        MDynStorUV(4, 11, 10, Slot(16, 1), b_, p_);
        MDynStorUV(5, 12, 10, Slot(16, 2), b_, p_);
    }
    for (int32_t k = 0; k < 4; ++k) {
        ReadRgbAt(k);
        const int32_t d = c_->storePos[k];
        MDyRGBToY(11, 6, 7, 8, 8 * (d & 1) + 16 * (d >> 1), k == 0 ? kMov : kOrr, b_, p_);
    }
    MFlag(kHalf, b_);
    MDynLSIOEx2(kStr, 11, 3, 0, b_);
    MDynDPISEx2(kMov, 11, 0, 11, kLsr, 16, b_);
    MFlag(kHalf, b_);
    MDynLSROEx2(kStr, 11, 3, 14, kLsl, 0, b_);
    const int32_t advance = 2 * pipe.src.bytesPerStep[0];
    MAddConst(0, 0, advance, b_);
    MAddConst(1, 1, advance, b_);
    MDynStepPlanePointer(3, 14, 0, 2, c_, p_);
    for (int32_t i = 1; i < DstPlanes(); ++i) {
        if (pipe.transpose) {
            Ldr(10, Slot(16, i));
        }
        MDynStepPlanePointer(3 + i, 10, i, 2, c_, p_);
    }
}

void Blocks::BlockBody() {
    if (yuv_) {
        MDyn2x2YUVToRGB(p_, c_);
    } else if (fixedPoint_) {
        FixedPointRgbToYuvBlock();
    } else if (toYuv_) {
        MDyn2x2RGBToYUV(p_, c_);
    } else {
        RgbBlock();
    }
}

void Blocks::RowEnd() {
    if (form_ != kStretch) {
        // Next row pair of every source plane, and the row end of plane 0.
        for (int32_t i = 0; i < SrcPlanes(); ++i) {
            Ldr(11, Slot(8, i));
            Ldr(12, Slot(12, i));
            MDynDPISEx2(kAdd, 11, 11, 12, kLsl, Log2(2 / p_->srcVDiv[i]), b_);
            Str(11, Slot(8, i));
        }
        Ldr(11, Slot(8));
        Ldr(12, Slot(23));
        MDynDPISEx2I3(kAdd, 12, 11, 12, b_);
        Str(12, Slot(25));
    }
    for (int32_t i = 0; i < DstPlanes(); ++i) {
        MDynStepPlaneSlot(form_ == kHalfScale ? 4 : 2, i, c_, p_);
    }
    Ldr(10, Slot(0));
    Ldr(11, Slot(21));
    MDynDPIEx2(kAdd, 10, 10, 2, 0, b_);
    MDynDPISEx2I3(kCmp, 0, 10, 11, b_);
    MCond(kLt, b_);
    Str(10, Slot(0));
    Branch(kLt, c_->labelRowStart);
}

void Blocks::Exit() {
    exitLabel = b_->count;
    MAddConst(13, 13, p_->frameSize, b_);
    MFlag(kFD | kBlockWriteBack, b_);
    MDynLSMEx2(kLdm, 13, 0x8ff8, b_); // LDMIA sp!, {r3-r11, pc}
}

void Blocks::Routine() {
    Prologue();
    RowStart();
    const int32_t blockLabel = b_->count;
    BlockBody();
    // The row ends when the source pointer (or the x accumulator) reaches its end, whatever the
    // band: an unsigned bound, never an exact address.
    Ldr(6, Slot(25));
    MDynDPISEx2I3(kCmp, 0, form_ == kStretch ? 4 : 0, 6, b_);
    Branch(kCc, blockLabel);
    RowEnd();
    Exit();
}

bool SupportedYuvSource(const MDynPara* p) {
    const MPPChannelBlock& s = p->pipe.src;
    if (s.kind == kKindRgb || s.packed || p->table == nullptr || p->tableSize <= 0) {
        return false;
    }
    if (s.bytesPerStep[0] != 1 || p->srcHDiv[0] != 1 || p->srcVDiv[0] != 1) {
        return false;
    }
    if (Grey(p)) {
        return true;
    }
    if (s.planeCount != 3 || p->srcHDiv[1] != p->srcHDiv[2] || p->srcVDiv[1] != p->srcVDiv[2]) {
        return false;
    }
    for (int32_t i = 1; i <= 2; ++i) {
        if ((p->srcHDiv[i] != 1 && p->srcHDiv[i] != 2) || (p->srcVDiv[i] != 1 && p->srcVDiv[i] != 2) ||
            (s.bytesPerStep[i] != 1 && s.bytesPerStep[i] != 2)) {
            return false;
        }
    }
    return true;
}

// Planar, two-plane or grey destinations whose chroma stores match their divisors.
bool SupportedYuvDestination(const MDynPara* p) {
    const MPPChannelBlock& d = p->pipe.dst;
    const int32_t ybps = d.bytesPerStep[0] < 0 ? -d.bytesPerStep[0] : d.bytesPerStep[0];
    if (d.packed || ybps != 1) {
        return false;
    }
    if (d.kind == kKindGrey) {
        return true;
    }
    int32_t cols = 0, rows = 0, hdiv = 0, vdiv = 0;
    OwnChromaSamples(p, &cols, &rows, &hdiv, &vdiv);
    const int32_t cbps = d.bytesPerStep[1] < 0 ? -d.bytesPerStep[1] : d.bytesPerStep[1];
    const bool twoPlane = d.kind == 0x70000002 || d.kind == 0x70000003;
    if (twoPlane) {
        return cbps == 2 && hdiv == 2 && vdiv == 2;
    }
    const int32_t k = d.kind >= kKindPlanarAny ? d.kind - kKindPlanarAny : d.kind - kKindPlanarAnyVFirst;
    // Layouts 1 to 4: 4:2:0, vertically halved, 4:2:2, 4:4:4.
    static const int32_t kDivisors[5][2] = {{0, 0}, {2, 2}, {1, 2}, {2, 1}, {1, 1}};
    return d.planeCount == 3 && cbps == 1 && k >= 1 && k <= 4 && kDivisors[k][0] == hdiv &&
           kDivisors[k][1] == vdiv && (d.kind / 256 == 3 || d.kind / 256 == 4);
}

bool Supported(const MDynPara* p, int32_t form) {
    const MPPPipeline& pipe = p->pipe;
    const MPPChannelBlock& d = pipe.dst;
    if (Bilinear(p)) {
        return false;
    }
    if (p->classPair != kRgbToYuv) {
        if (d.kind != kKindRgb || (d.bitsPerPixel != 16 && d.bitsPerPixel != 24 && d.bitsPerPixel != 32)) {
            return false;
        }
        for (int32_t c = 0; c < 3; ++c) {
            if (p->dstMaskSize[c] <= 0 || p->dstMaskSize[c] > 8) {
                return false;
            }
        }
    }
    if (p->classPair == kYuvToRgb) {
        if (!SupportedYuvSource(p)) {
            return false;
        }
        if (Dithered(p) && form != kStretch && !Grey(p) && (p->srcHDiv[1] != 2 || p->srcVDiv[1] != 2)) {
            return false; // one chroma read per block while three registers carry remainders
        }
    } else if (p->classPair == kRgbToRgb || p->classPair == kRgbToYuv) {
        if (p->classPair == kRgbToYuv && (form != kOneToOne || !SupportedYuvDestination(p))) {
            return false;
        }
        const MPPChannelBlock& s = pipe.src;
        if (s.kind != kKindRgb || (s.bitsPerPixel != 16 && s.bitsPerPixel != 24 && s.bitsPerPixel != 32)) {
            return false;
        }
        for (int32_t c = 0; c < 3; ++c) {
            if (p->srcMaskSize[c] <= 0 || p->srcMaskSize[c] > 8) {
                return false;
            }
        }
    } else {
        return false;
    }
    if (form == kHalfScale &&
        (pipe.transpose || pipe.mirror || pipe.flip || d.bitsPerPixel != 16 || p->classPair != kYuvToRgb)) {
        return false;
    }
    if (form == kStretch) {
        // The accumulators stay below 2^32 over the whole destination area.
        const int64_t w = pipe.transpose ? pipe.dstHeight : pipe.dstWidth;
        const int64_t h = pipe.transpose ? pipe.dstWidth : pipe.dstHeight;
        const int64_t xEnd = (w + 2) * int64_t{pipe.xStep} + int64_t{pipe.cropSrcOriginX} * 65536;
        const int64_t yEnd = (h + 2) * int64_t{pipe.yStep} + int64_t{pipe.cropSrcOriginY} * 65536;
        if (xEnd > 0xffffffffLL || yEnd > 0xffffffffLL) {
            return false;
        }
    }
    return pipe.xStep != 0 && pipe.yStep != 0 && CompiledReadsInside(p);
}

struct BlocksState {
    int32_t form;
    int32_t exitLabel; // of the previous pass: the prologue's forward branch
};

void EmitBlocks(MDynPara* para, MDynCompileCtx* ctx, void* state) {
    BlocksState* st = static_cast<BlocksState*>(state);
    Blocks blocks(para, ctx, st->form);
    blocks.prevExit = st->exitLabel;
    blocks.Routine();
    st->exitLabel = blocks.exitLabel;
    // The 24-bit block store's labels serve the next pass.
    ctx->prevStr24Second = ctx->labelStr24Second;
    ctx->prevStr24End = ctx->labelStr24End;
}

int32_t CompileForm(MDynPara* para, int32_t form) {
    MDynCompileCtx ctx;
    MDynBeginCompile(para, &ctx);
    ctx.rowsPerBlock = 2;
    ctx.halfScale = form == kHalfScale ? 1 : 0;
    for (int32_t k = 0; k < 4; ++k) {
        ctx.storePos[k] = MYUVCalPixelShift(k, para);
    }
    MDyUVUpdateCal2x2(ctx.readPos, ctx.readChroma, ctx.storeChroma, para);
    if (!Supported(para, form)) {
        return kNoCodeMemory;
    }
    // The 1:1 layout (row skips) serves the half-scale form; the scaled form keeps row addresses.
    const uint32_t steps[2] = {para->pipe.xStep, para->pipe.yStep};
    const int32_t oneToOne = para->oneToOne;
    para->oneToOne = form == kOneToOne ? 1 : 0;
    if (form == kStretch && steps[0] == 0x10000u && steps[1] == 0x10000u) {
        para->oneToOne = 0;
    }
    MDynStretchLayout(para, ctx.halfScale);
    if (para->frameSize > 255) {
        para->oneToOne = oneToOne;
        return kNoCodeMemory;
    }
    BlocksState state = {form, 0};
    const int32_t rc = MDynCompilePasses(para, &ctx, EmitBlocks, &state);
    para->oneToOne = oneToOne;
    return rc;
}

bool HalfScaleForm(const MDynPara* p) {
    return p->classPair == kYuvToRgb && p->pipe.dst.bitsPerPixel == 16 && p->pipe.xStep == 0x8000u &&
           p->pipe.yStep == 0x8000u;
}

} // namespace

const int32_t* RgbToYuvQ14(int32_t colourSpace) {
    const bool bt709 = (colourSpace & 0xf0000) == 0x20000;
    const bool full = (colourSpace & 0xffff) == 2;
    return kRgbToYuvQ14 + 9 * ((bt709 ? 2 : 0) + (full ? 1 : 0));
}

int32_t Compile2x2Kind(MDynPara* para, int32_t* blockSize) {
    const MPPPipeline& pipe = para->pipe;
    const bool oneToOne = pipe.xStep == 0x10000u && pipe.yStep == 0x10000u;
    int32_t rc = kNoCodeMemory;
    if (oneToOne) {
        if (FixedScaleServes(para)) {
            return kNoCodeMemory;
        }
        rc = Compile_AnyToAny_2x2(para);
        *blockSize = kBlockForm2x2;
    } else if (para->classPair == kYuvToRgb && HalfScaleForm(para)) {
        rc = Compile_AnyToAny_2x2(para);
        *blockSize = kBlockForm2x2;
    } else if (para->classPair == kYuvToRgb || para->classPair == kRgbToRgb) {
        rc = Compile_AnyToRGB_2x2Stretch(para);
        *blockSize = kBlockFormStretch;
    }
    return rc == 1 ? kNoCodeMemory : rc;
}

} // namespace mpp

using namespace mpp;

extern "C" {

PEXLIN_EXPORT int32_t MDyn2x2YUVToRGB(MDynPara* para, MDynCompileCtx* ctx) {
    const int32_t form = ctx->halfScale ? kHalfScale : (para->oneToOne ? kOneToOne : kStretch);
    Blocks(para, ctx, form).YuvBlock();
    return 0;
}

PEXLIN_EXPORT int32_t MDyn2x2RGBToYUV(MDynPara* para, MDynCompileCtx* ctx) {
    Blocks(para, ctx, kOneToOne).RgbToYuvBlock();
    return 0;
}

PEXLIN_EXPORT int32_t Compile_AnyToAny_2x2(MDynPara* para) {
    if (para == nullptr) {
        return kNoCodeMemory;
    }
    if (para->classPair == kYuvToYuv) {
        return 1;
    }
    const bool oneToOne = para->pipe.xStep == 0x10000u && para->pipe.yStep == 0x10000u;
    if (oneToOne) {
        return CompileForm(para, kOneToOne);
    }
    if (HalfScaleForm(para)) {
        return CompileForm(para, kHalfScale);
    }
    return kNoCodeMemory;
}

PEXLIN_EXPORT int32_t Compile_AnyToRGB_2x2Stretch(MDynPara* para) {
    if (para == nullptr) {
        return kNoCodeMemory;
    }
    return CompileForm(para, kStretch);
}

} // extern "C"
