// Fixed-scale compiler: routines for steps of exactly 1.0 in both directions. No accumulators: the
// routine walks source and destination with pointers, one block per iteration, either a 2 x 2 block
// of any format pair or, for kind 3, whole 32-bit words (three planes into three planes, packed
// 4:2:2 into three planes, packed 4:2:2 into 16-bit RGB).
#include <string.h>

#include "mpp_internal.h"

namespace mpp {

namespace {

constexpr int32_t kSavedBytes = 40; // r3-r11, lr

enum { kForm2x2 = 0, kFormPackedToRgb16 = 1, kFormPackedToPlanes = 2, kFormPlanes = 4 };

int32_t Log2(int32_t v) {
    return __builtin_ctz(static_cast<uint32_t>(v));
}

bool TwoPlane(int32_t kind) {
    return kind == 0x70000002 || kind == 0x70000003;
}

bool Packed422(int32_t kind) {
    return (kind >= 512 && kind <= 515) || (kind >= 528 && kind <= 531);
}

bool HalfOrWhole(int32_t d) {
    return d == 1 || d == 2;
}

// Planar layouts with one byte per sample and chroma divisors 1 or 2.
bool ThreePlanes(int32_t kind, const int32_t* hdiv, const int32_t* vdiv) {
    const bool planar = (kind >= 1025 && kind <= 1028) || (kind >= 769 && kind <= 772);
    return planar && HalfOrWhole(hdiv[1]) && HalfOrWhole(vdiv[1]) && HalfOrWhole(hdiv[2]) && HalfOrWhole(vdiv[2]);
}

// Byte positions of Y0, Y1, U, V inside a packed 4:2:2 group.
void GroupPositions(int32_t kind, int32_t pos[4]) {
    static const int32_t kPositions[8][4] = {{0, 2, 3, 1}, {0, 2, 1, 3}, {1, 3, 0, 2}, {1, 3, 2, 0},
                                             {2, 0, 3, 1}, {2, 0, 1, 3}, {3, 1, 0, 2}, {3, 1, 2, 0}};
    const int32_t row = kind >= 528 ? kind - 528 + 4 : kind - 512;
    memcpy(pos, kPositions[row], sizeof kPositions[row]);
}

int32_t ChooseForm(const MDynPara* p) {
    const int32_t s = p->pipe.src.kind, d = p->pipe.dst.kind;
    // The word forms move samples unchanged (no YUV adjustment table) along the source axes.
    if (p->kind != 3 || TwoPlane(s) || TwoPlane(d) || (p->classPair == kYuvToYuv && p->yuvAdjust)) {
        return kForm2x2;
    }
    const bool dstPlanes = ThreePlanes(d, p->dstHDiv, p->dstVDiv);
    if (Packed422(s)) {
        // Transposed, the 2 x 2 walk gives the pixel right of a block's first the chroma of the row
        // below (see below): the word forms keep to destinations that store no chroma there.
        if (p->pipe.transpose) {
            return dstPlanes && p->dstHDiv[1] == 2 ? kFormPackedToPlanes : kForm2x2;
        }
        if (d == kKindRgb && p->pipe.dst.bitsPerPixel == 16) {
            return kFormPackedToRgb16;
        }
        return dstPlanes ? kFormPackedToPlanes : kForm2x2;
    }
    // A transposed 2 x 2 walk goes column by column: a sample that the source halves horizontally
    // but the destination keeps takes the chroma of the row below, not of its left neighbour.
    if (p->pipe.transpose && p->srcHDiv[1] == 2 && p->srcVDiv[1] == 1 && p->dstHDiv[1] == 1) {
        return kForm2x2;
    }
    return ThreePlanes(s, p->srcHDiv, p->srcVDiv) && dstPlanes ? kFormPlanes : kForm2x2;
}

int32_t BlockColumns(int32_t form) {
    return form == kFormPlanes || form == kFormPackedToPlanes ? 4 : 2;
}

bool Supported(const MDynPara* p) {
    const MPPChannelBlock& s = p->pipe.src;
    const MPPChannelBlock& d = p->pipe.dst;
    if (p->pipe.xStep != 0x10000u || p->pipe.yStep != 0x10000u) {
        return false;
    }
    for (int32_t i = 0; i < 3; ++i) {
        if (!HalfOrWhole(p->srcHDiv[i]) || !HalfOrWhole(p->srcVDiv[i]) || !HalfOrWhole(p->dstHDiv[i]) ||
            !HalfOrWhole(p->dstVDiv[i]) || p->srcMaskSize[i] > 8 || p->dstMaskSize[i] > 8) {
            return false;
        }
    }
    const bool palette = s.kind == kKindRgb && p->srcDesc.word8.palette != nullptr && s.bitsPerPixel <= 8;
    if (palette || (s.kind == kKindRgb && s.bitsPerPixel != 16 && s.bitsPerPixel != 24 && s.bitsPerPixel != 32)) {
        return false;
    }
    if (d.kind == kKindRgb && d.bitsPerPixel != 16 && d.bitsPerPixel != 24 && d.bitsPerPixel != 32) {
        return false;
    }
    if (p->classPair == kYuvToRgb && (p->table == nullptr || p->tableSize <= 0)) {
        return false;
    }
    if (d.kind == kKindYyuv) {
        return false; // the per-pixel routine stores YYUV
    }
    return CompiledReadsInside(p);
}

class FixCompiler : MDynEmitter {
public:
    // cut: the band is cut down to whole blocks of this size (the block size by default).
    FixCompiler(MDynPara* para, MDynCompileCtx* ctx, int32_t form, int32_t cut = 0)
        : MDynEmitter(para, ctx), form_(form), bw_(BlockColumns(form)), bh_(BlockColumns(form)),
          cut_(cut != 0 ? cut : BlockColumns(form)) {}

    // With a fallback label: a band whose first source column is odd (not the start of a packed
    // 4:2:2 group) branches there.
    void Routine(int32_t fallback = -1);

    int32_t exitLabel_ = 0;
    int32_t prevExit_ = 0;

private:
    // Load or store of `size` bytes (1, 2, 4) with an immediate offset, post-indexed when asked.
    void Access(int32_t op, int32_t size, int32_t rd, int32_t rn, int32_t offset, bool post) {
        const int32_t width = size == 1 ? kByte : size == 2 ? kHalf : 0;
        MFlag(width | (post ? kPostIndex : 0), b_);
        MDynLSIOEx2(op, rd, rn, offset, b_);
    }
    void AccessReg(int32_t op, int32_t size, int32_t rd, int32_t rn, int32_t rm) {
        MFlag(size == 1 ? kByte : size == 2 ? kHalf : 0, b_);
        MDynLSROEx2(op, rd, rn, rm, kLsl, 0, b_);
    }
    void StoreGroup(int32_t first, int32_t count, int32_t slot) { MDynFrameGroup(kStm, first, count, Slot(slot), b_); }
    int32_t SrcChannels() const { return c_->srcPlaneClass == 3 ? 3 : 1; }
    int32_t DstChannels() const { return c_->dstPlaneClass == 3 ? 3 : 1; }

    void Prologue();
    void DestinationPlanes();
    void SourcePlanes();
    void PassSetup(int32_t pass);
    void Body(int32_t pass);
    void RowEnd(int32_t pass);

    void Block2x2();
    void ReadLuma(int32_t u, int32_t v);
    void ReadChroma(int32_t plane, int32_t u, int32_t v, int32_t rd);
    void ReadRgb(int32_t u, int32_t v);
    void Extract(int32_t rd, int32_t word, int32_t position, int32_t size);

    void PlanesBody(int32_t plane);
    void PackedToPlanesBody();
    void PackedToPlanesTransposedBody();
    void LoadGroupRow(int32_t row, int32_t address);
    void GatherLuma(int32_t dst, int32_t temp, const int32_t pos[4]);
    void PackedToRgb16Body();
    void ExtractByte(int32_t rd, int32_t rn, int32_t k);
    void Widen(int32_t r, int32_t t);
    void Narrow(int32_t r, int32_t t);
    void Reverse(int32_t r, int32_t samples, int32_t t);
    void StoreRow(int32_t size, int32_t value, int32_t pointer, int32_t row, int32_t pitchReg, int32_t step);

    // Samples per block row on one side of one plane (columns), and rows of samples per block.
    int32_t SrcCols(int32_t i) const { return bw_ / p_->srcHDiv[i]; }
    int32_t SrcRows(int32_t i) const { return bh_ / p_->srcVDiv[i]; }
    int32_t DstCols(int32_t i) const { return bw_ / p_->dstHDiv[i]; }
    int32_t DstRows(int32_t i) const { return bh_ / p_->dstVDiv[i]; }
    bool Mirror() const { return p_->pipe.mirror != 0; }

    int32_t form_;
    int32_t bw_, bh_;
    int32_t cut_;
};


void FixCompiler::Prologue() {
    // Whole blocks only; nothing to do for an empty band.
    MDynBandEntry(p_, cut_ - 1, cut_ - 1, prevExit_, b_);
    StoreGroup(6, 4, kSlotRect);
    MDynDPISEx2I3(kSub, 14, 8, 6, b_); // width
    DestinationPlanes();
    MDynLSIOEx2(kLdr, 0, 13, p_->frameSize + kSavedBytes, b_);
    SourcePlanes();
}

void FixCompiler::DestinationPlanes() {
    const int32_t k = DstChannels();
    MDynLoadArguments(1, 9, 3, 3, k, b_); // pitches into r9-r11, plane starts into r3-r5
    StoreGroup(9, k, kSlotDstPitch);
    if (form_ == kFormPlanes) {
        StoreGroup(3, k, kSlotDstPtr);
    }
    // Row skips: back to the row start and down one block row, after the blocks of a row moved
    // the pointer by width / divisor steps.
    const MPPChannelBlock& d = p_->pipe.dst;
    for (int32_t i = 0; i < k; ++i) {
        const int32_t rows = DstRows(i);
        if (!p_->pipe.transpose) {
            MMulConst(12, 14, 0, d.bytesPerStep[i], b_);
            MDivConst(12, 12, 0, p_->dstHDiv[i], b_);
            MDynDPISEx2(kRsb, 12, 12, 9 + i, kLsl, Log2(rows), b_);
        } else {
            MDivConst(12, 14, 0, p_->dstHDiv[i], b_);
            MDynMulEx2(kMulOp, 12, 12, 9 + i, 0, b_);
            MMoveConst(0, d.bytesPerStep[i] * rows, b_);
            MDynDPISEx2I3(kSub, 12, 0, 12, b_);
        }
        Str(12, kSlotRowSkip, i);
    }
}

void FixCompiler::SourcePlanes() {
    const int32_t k = SrcChannels();
    const MPPChannelBlock& s = p_->pipe.src;
    MDynLoadArguments(2, 6, 0, 0, k, b_); // pitches into r6-r8, planes into r0-r2
    StoreGroup(6, k, kSlotPitches);
    // The planes at the source pixel of the band's first destination pixel.
    const MPPPipeline& pipe = p_->pipe;
    Ldr(9, kSlotRect, 0);
    Ldr(10, kSlotRect, 1);
    MAddConst(9, 9, pipe.cropSrcOriginX - pipe.scanDstOriginX, b_);
    MAddConst(10, 10, pipe.cropSrcOriginY - pipe.scanDstOriginY, b_);
    for (int32_t i = 0; i < k; ++i) {
        int32_t row = 10;
        if (p_->srcVDiv[i] != 1) {
            MDivConst(11, 10, 12, p_->srcVDiv[i], b_);
            row = 11;
        }
        MDynMulEx2(kMla, i, row, 6 + i, i, b_);
        int32_t col = 9;
        if (p_->srcHDiv[i] != 1) {
            MDivConst(11, 9, 12, p_->srcHDiv[i], b_);
            col = 11;
        }
        if (s.bytesPerStep[i] != 1) {
            MMulConst(11, col, 12, s.bytesPerStep[i], b_);
            col = 11;
        }
        MDynDPISEx2I3(kAdd, i, i, col, b_);
    }
    if (c_->srcLumaSwap != 0 && form_ == kForm2x2) {
        // The luma pair is exchanged around even source columns: offsets of the two block columns'
        // samples for the parity of the first column.
        const int32_t e = c_->srcLumaSwap;
        MDynDPIEx2(kAnd, 11, 9, 1, 0, b_);
        MMoveConst(12, e, b_);
        MDynDPISEx2(kSub, 12, 12, 11, kLsl, Log2(2 * e), b_);
        Str(12, kSlotNext1, 0);
        MDynDPISEx2(kMov, 12, 0, 11, kLsl, Log2(2 * e), b_);
        Str(12, kSlotNext1, 1);
    }
    if (c_->srcYyuv && form_ == kForm2x2) {
        // YYUV: the luma of column c is byte c + (c & ~1), so from the plane at 2 * c the first
        // block column's luma is -(c & 1) away and the second's 1 + (c & 1).
        MDynDPIEx2(kAnd, 11, 9, 1, 0, b_);
        MDynDPIEx2(kRsb, 12, 11, 0, 0, b_);
        Str(12, kSlotNext1, 0);
        MDynDPIEx2(kAdd, 12, 11, 1, 0, b_);
        Str(12, kSlotNext1, 1);
    }
    if (form_ == kFormPackedToPlanes || form_ == kFormPackedToRgb16) {
        MSubConst(0, 0, s.offset[0], b_); // the group start
    }
    if (form_ == kFormPlanes) {
        StoreGroup(0, k, kSlotPlanes);
    }
    for (int32_t i = 0; i < k; ++i) {
        MMulConst(12, 14, 11, s.bytesPerStep[i], b_);
        MDivConst(12, 12, 11, p_->srcHDiv[i], b_);
        MDynDPISEx2(kRsb, 12, 12, 6 + i, kLsl, Log2(SrcRows(i)), b_);
        Str(12, kSlotNext0, i);
    }
}

// Loop counters: blocks per row (slot 0), blocks left in the row (slot 1), block rows left (slot 2).
void FixCompiler::PassSetup(int32_t pass) {
    MDynFrameGroup(kLdm, 6, 4, Slot(kSlotRect), b_);
    MDynDPISEx2I3(kSub, 10, 8, 6, b_);
    MDynDPISEx2(kMov, 10, 0, 10, kAsr, Log2(bw_), b_);
    Str(10, kSlotRow);
    Str(10, kSlotCol);
    MDynDPISEx2I3(kSub, 11, 9, 7, b_);
    MDynDPISEx2(kMov, 11, 0, 11, kAsr, Log2(bh_), b_);
    Str(11, kSlotXStart);
    switch (form_) {
    case kFormPlanes: {
        Ldr(0, kSlotPlanes, pass);
        Ldr(2, kSlotPitches, pass);
        if (SrcRows(pass) == 4) {
            MDynDPISEx2(kAdd, 1, 0, 2, kLsl, 1, b_);
        }
        Ldr(3, kSlotDstPtr, pass);
        Ldr(5, kSlotDstPitch, pass);
        // A destination word holds a block row, or a block column when transposed.
        if (Mirror()) {
            MSubConst(3, 3, (p_->pipe.transpose ? DstRows(pass) : DstCols(pass)) - 1, b_); // its lowest byte
        }
        if ((p_->pipe.transpose ? DstCols(pass) : DstRows(pass)) == 4) {
            MDynDPISEx2(kAdd, 4, 3, 5, kLsl, 1, b_);
        }
        break;
    }
    case kFormPackedToPlanes:
        Ldr(9, kSlotPitches, 0);
        MDynDPISEx2(kAdd, 1, 0, 9, kLsl, 1, b_);
        Ldr(2, kSlotDstPitch, 0);
        if (Mirror()) {
            // The lowest byte of each stored word: a block row, or a block column when transposed.
            const bool t = p_->pipe.transpose != 0;
            MSubConst(3, 3, 3, b_);
            MSubConst(4, 4, (t ? DstRows(1) : DstCols(1)) - 1, b_);
            MSubConst(5, 5, (t ? DstRows(2) : DstCols(2)) - 1, b_);
        }
        break;
    case kFormPackedToRgb16:
        if (Mirror()) {
            MSubConst(3, 3, 2, b_); // the pair's first pixel
        }
        Ldr(9, kSlotPitches, 0);
        MDynDPISEx2I3(kAdd, 1, 0, 9, b_);
        Ldr(9, kSlotDstPitch, 0);
        MDynDPISEx2I3(kAdd, 4, 3, 9, b_);
        break;
    default:
        break;
    }
}

void FixCompiler::Body(int32_t pass) {
    switch (form_) {
    case kFormPlanes:
        PlanesBody(pass);
        break;
    case kFormPackedToPlanes:
        if (p_->pipe.transpose) {
            PackedToPlanesTransposedBody();
        } else {
            PackedToPlanesBody();
        }
        break;
    case kFormPackedToRgb16:
        PackedToRgb16Body();
        break;
    default:
        Block2x2();
        break;
    }
}

void FixCompiler::RowEnd(int32_t pass) {
    auto add = [&](int32_t reg, int32_t slot, int32_t word) {
        Ldr(9, slot, word);
        MDynDPISEx2I3(kAdd, reg, reg, 9, b_);
    };
    switch (form_) {
    case kFormPlanes:
        Ldr(9, kSlotNext0, pass);
        MDynDPISEx2I3(kAdd, 0, 0, 9, b_);
        if (SrcRows(pass) == 4) {
            MDynDPISEx2I3(kAdd, 1, 1, 9, b_);
        }
        Ldr(9, kSlotRowSkip, pass);
        MDynDPISEx2I3(kAdd, 3, 3, 9, b_);
        if ((p_->pipe.transpose ? DstCols(pass) : DstRows(pass)) == 4) {
            MDynDPISEx2I3(kAdd, 4, 4, 9, b_);
        }
        break;
    case kFormPackedToPlanes:
    case kFormPackedToRgb16:
        Ldr(9, kSlotNext0, 0);
        MDynDPISEx2I3(kAdd, 0, 0, 9, b_);
        MDynDPISEx2I3(kAdd, 1, 1, 9, b_);
        if (form_ == kFormPackedToRgb16) {
            Ldr(9, kSlotRowSkip, 0);
            MDynDPISEx2I3(kAdd, 3, 3, 9, b_);
            MDynDPISEx2I3(kAdd, 4, 4, 9, b_);
        } else {
            for (int32_t i = 0; i < 3; ++i) {
                add(3 + i, kSlotRowSkip, i);
            }
        }
        break;
    default:
        for (int32_t i = 0; i < SrcChannels(); ++i) {
            add(i, kSlotNext0, i);
        }
        for (int32_t i = 0; i < DstChannels(); ++i) {
            add(3 + i, kSlotRowSkip, i);
        }
        break;
    }
}

void FixCompiler::Routine(int32_t fallback) {
    if (fallback >= 0) {
        MDynLSIOEx2(kLdr, 12, 0, 0, b_);
        MAddConst(12, 12, p_->pipe.cropSrcOriginX - p_->pipe.scanDstOriginX, b_);
        MDynDPIEx2(kTst, 0, 12, 1, 0, b_);
        Branch(kNe, fallback);
    }
    Prologue();
    const int32_t passes = form_ == kFormPlanes ? 3 : 1;
    for (int32_t pass = 0; pass < passes; ++pass) {
        PassSetup(pass);
        const int32_t loop = b_->count;
        Body(pass);
        // Next block while the row has blocks left.
        Ldr(9, kSlotCol);
        MFlag(1, b_);
        MDynDPIEx2(kSub, 9, 9, 1, 0, b_);
        Str(9, kSlotCol);
        Branch(kGt, loop);
        RowEnd(pass);
        // Next block row while the band has rows left.
        Ldr(9, kSlotXStart);
        MFlag(1, b_);
        MDynDPIEx2(kSub, 9, 9, 1, 0, b_);
        Str(9, kSlotXStart);
        MCond(kGt, b_);
        Ldr(10, kSlotRow);
        MCond(kGt, b_);
        Str(10, kSlotCol);
        Branch(kGt, loop);
    }
    exitLabel_ = b_->count;
    MAddConst(13, 13, p_->frameSize, b_);
    MFlag(kFD | kBlockWriteBack, b_);
    MDynLSMEx2(kLdm, 13, 0x8ff8, b_); // LDMIA sp!, {r3-r11, pc}
}

// ---- 2 x 2 form ----

void FixCompiler::ReadLuma(int32_t u, int32_t v) {
    const int32_t bps = p_->pipe.src.bytesPerStep[0];
    if (c_->srcLumaSwap != 0 || c_->srcYyuv) {
        Ldr(10, kSlotNext1, u);
        if (v) {
            Ldr(9, kSlotPitches, 0);
            MDynDPISEx2I3(kAdd, 10, 10, 9, b_);
        }
        AccessReg(kLdr, 1, 6, 0, 10);
        return;
    }
    if (!v) {
        Access(kLdr, 1, 6, 0, u * bps, false);
        return;
    }
    Ldr(9, kSlotPitches, 0);
    MAddConst(9, 9, u * bps, b_);
    AccessReg(kLdr, 1, 6, 0, 9);
}

void FixCompiler::ReadChroma(int32_t plane, int32_t u, int32_t v, int32_t rd) {
    // A sub-pixel reads chroma only where the source has a sample of its own.
    const int32_t col = u ? p_->pipe.src.bytesPerStep[plane] : 0;
    if (!v) {
        Access(kLdr, 1, rd, plane, col, false);
        return;
    }
    Ldr(9, kSlotPitches, plane);
    MAddConst(9, 9, col, b_);
    AccessReg(kLdr, 1, rd, plane, 9);
}

void FixCompiler::Extract(int32_t rd, int32_t word, int32_t position, int32_t size) {
    const uint32_t mask = ((1u << size) - 1u) << position;
    const int32_t e = position + size - 8;
    MAndConst(rd, word, mask, b_);
    if (e > 0) {
        MDynDPISEx2(kMov, rd, 0, rd, kLsr, e, b_);
    } else if (e < 0) {
        MDynDPISEx2(kMov, rd, 0, rd, kLsl, -e, b_);
    }
}

void FixCompiler::ReadRgb(int32_t u, int32_t v) {
    const MPPChannelBlock& s = p_->pipe.src;
    const int32_t bytes = s.bitsPerPixel / 8;
    int32_t base = 0;
    if (v) {
        Ldr(12, kSlotPitches, 0);
        MDynDPISEx2I3(kAdd, 12, 0, 12, b_);
        base = 12;
    }
    const int32_t at = u * bytes;
    if (bytes == 3) {
        Access(kLdr, 1, 9, base, at, false);
        Access(kLdr, 1, 10, base, at + 1, false);
        Access(kLdr, 1, 11, base, at + 2, false);
        MDynDPISEx2(kOrr, 9, 9, 10, kLsl, 8, b_);
        MDynDPISEx2(kOrr, 9, 9, 11, kLsl, 16, b_);
    } else {
        Access(kLdr, bytes, 9, base, at, false);
    }
    if (!c_->unpack) {
        MDynDPISEx2I3(kMov, 6, 0, 9, b_);
        return;
    }
    for (int32_t ch = 0; ch < 3; ++ch) {
        Extract(6 + ch, 9, p_->srcMaskPos[ch], p_->srcMaskSize[ch]);
    }
    if (s.bitsPerPixel == 32 && p_->pipe.dst.kind == kKindRgb && p_->pipe.dst.bitsPerPixel == 32) {
        Extract(4, 9, 48 - (p_->srcMaskPos[0] + p_->srcMaskPos[1] + p_->srcMaskPos[2]), 8);
    }
}

void FixCompiler::Block2x2() {
    const bool yuvSource = p_->classPair == kYuvToYuv || p_->classPair == kYuvToRgb;
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t at = c_->readPos[k];
        const int32_t u = at & 1, v = at >> 1;
        const bool chroma = c_->readChroma[k] != 0;
        if (yuvSource) {
            ReadLuma(u, v);
            if (chroma && p_->pipe.src.kind == kKindGrey) {
                MDynDPIEx2(kMov, 7, 0, 128, 0, b_);
                MDynDPIEx2(kMov, 8, 0, 128, 0, b_);
            } else if (chroma) {
                ReadChroma(1, u, v, 7);
                ReadChroma(2, u, v, 8);
            }
        } else {
            ReadRgb(u, v);
        }
        MDyConvertPixel(p_, c_, chroma && c_->storeChroma[k]);
        MDyStorePixel(p_, c_, c_->storePos[k], c_->storeChroma[k] != 0);
    }
    for (int32_t i = 0; i < SrcChannels(); ++i) {
        MAddConst(i, i, (2 / p_->srcHDiv[i]) * p_->pipe.src.bytesPerStep[i], b_);
    }
    MDynStepDstPointers(p_, c_);
}

// ---- Word forms ----

void FixCompiler::ExtractByte(int32_t rd, int32_t rn, int32_t k) {
    if (k == 3) {
        MDynDPISEx2(kMov, rd, 0, rn, kLsr, 24, b_);
        return;
    }
    if (k == 0) {
        MDynDPIEx2(kAnd, rd, rn, 255, 0, b_);
        return;
    }
    MDynDPISEx2(kMov, rd, 0, rn, kLsr, 8 * k, b_);
    MDynDPIEx2(kAnd, rd, rd, 255, 0, b_);
}

// b0 b1 -> b0 b0 b1 b1
void FixCompiler::Widen(int32_t r, int32_t t) {
    MDynDPISEx2(kMov, t, 0, r, kLsr, 8, b_);
    MDynDPIEx2(kAnd, r, r, 255, 0, b_);
    MDynDPISEx2(kOrr, r, r, r, kLsl, 8, b_);
    MDynDPISEx2(kOrr, t, t, t, kLsl, 8, b_);
    MDynDPISEx2(kOrr, r, r, t, kLsl, 16, b_);
}

// b0 b1 b2 b3 -> b0 b2 (the first sample of each pair)
void FixCompiler::Narrow(int32_t r, int32_t t) {
    MDynDPISEx2(kMov, t, 0, r, kLsr, 16, b_);
    MDynDPIEx2(kAnd, t, t, 255, 0, b_);
    MDynDPIEx2(kAnd, r, r, 255, 0, b_);
    MDynDPISEx2(kOrr, r, r, t, kLsl, 8, b_);
}

// The samples of a row in reverse order (mirror).
void FixCompiler::Reverse(int32_t r, int32_t samples, int32_t t) {
    if (samples == 4) {
        MDynDPISEx2(kEor, t, r, r, kRor, 16, b_);
        MDynDPIEx2(kBic, t, t, 0xff, 8, b_); // 0xff0000
        MDynDPISEx2(kMov, r, 0, r, kRor, 8, b_);
        MDynDPISEx2(kEor, r, r, t, kLsr, 8, b_);
    } else if (samples == 2) {
        MDynDPISEx2(kMov, t, 0, r, kLsr, 8, b_);
        MDynDPIEx2(kAnd, r, r, 255, 0, b_);
        MDynDPISEx2(kOrr, r, t, r, kLsl, 8, b_);
    }
}

// Row `row` (0..3) of a block through pointer (rows 0, 1) or pointer + 1 (rows 2, 3), the pitch in
// pitchReg; the even rows post-increment their pointer by step, so odd rows go first.
void FixCompiler::StoreRow(int32_t size, int32_t value, int32_t pointer, int32_t row, int32_t pitchReg,
                           int32_t step) {
    const int32_t reg = pointer + (row >> 1);
    if (row & 1) {
        AccessReg(kStr, size, value, reg, pitchReg);
    } else {
        Access(kStr, size, value, reg, step, true);
    }
}

// One plane of a 4 x 4 block between three-plane layouts: r0, r1 source rows (0, 1) and (2, 3),
// r2 the source pitch; r3, r4 and r5 the same for the destination (its rows (0, 1) and (2, 3), or
// when transposed the rows of block columns (0, 1) and (2, 3)).
void FixCompiler::PlanesBody(int32_t plane) {
    const int32_t sc = SrcCols(plane), sr = SrcRows(plane);
    const int32_t dc = DstCols(plane), dr = DstRows(plane);
    // Source row of each destination row: rows decimated (4 -> 2) or repeated (2 -> 4).
    auto sourceRow = [&](int32_t j) { return sr == dr ? j : sr > dr ? 2 * j : j / 2; };
    const int32_t regs[4] = {6, 7, 8, 9};
    bool used[4] = {false, false, false, false};
    for (int32_t j = 0; j < dr; ++j) {
        used[sourceRow(j)] = true;
    }
    // Rows 0 and 2 advance the source pointers: always read them; odd rows first.
    used[0] = true;
    if (sr == 4) {
        used[2] = true;
    }
    const int32_t order[4] = {1, 3, 0, 2};
    for (int32_t j : order) {
        if (j >= sr || !used[j]) {
            continue;
        }
        const int32_t reg = (j >> 1);
        if (j & 1) {
            AccessReg(kLdr, sc, regs[j], reg, 2);
        } else {
            Access(kLdr, sc, regs[j], reg, sc, true);
        }
    }
    for (int32_t j = 0; j < sr; ++j) {
        bool stored = false;
        for (int32_t q = 0; q < dr; ++q) {
            stored = stored || sourceRow(q) == j;
        }
        if (!stored) {
            continue;
        }
        if (sc < dc) {
            Widen(regs[j], 10);
        } else if (sc > dc) {
            Narrow(regs[j], 10);
        }
        if (Mirror() && !p_->pipe.transpose) {
            Reverse(regs[j], dc, 10);
        }
    }
    if (p_->pipe.transpose) {
        // Block column c becomes a destination row: byte c of each block row, in the order of the
        // destination's columns (reversed when it runs backwards).
        for (int32_t c = 0; c < dc; ++c) {
            for (int32_t at = 0; at < dr; ++at) {
                const int32_t j = Mirror() ? dr - 1 - at : at;
                const int32_t row = regs[sourceRow(j)];
                ExtractByte(at == 0 ? 10 : 11, row, c);
                if (at > 0) {
                    MDynDPISEx2(kOrr, 10, 10, 11, kLsl, 8 * at, b_);
                }
            }
            if (c & 1) {
                AccessReg(kStr, dr, 10, 3 + (c >> 1), 5);
            } else {
                Access(kStr, dr, 10, 3 + (c >> 1), 0, false);
            }
        }
        MDynDPISEx2(kAdd, 3, 3, 5, kLsl, Log2(dc), b_);
        if (dc == 4) {
            MDynDPISEx2(kAdd, 4, 4, 5, kLsl, 2, b_);
        }
        return;
    }
    const int32_t step = Mirror() ? -dc : dc;
    const int32_t storeOrder[4] = {1, 3, 0, 2};
    for (int32_t j : storeOrder) {
        if (j < dr) {
            StoreRow(dc, regs[sourceRow(j)], 3, j, 5, step);
        }
    }
}

// The two groups (four pixels) of block row `row` into r6, r7: rows 0 and 2 through r0 and r1 with
// post-increment past the block, rows 1 and 3 a source pitch further (address: scratch register).
void FixCompiler::LoadGroupRow(int32_t row, int32_t address) {
    const int32_t base = row >> 1;
    if (row & 1) {
        Ldr(address, kSlotPitches, 0);
        MDynDPISEx2I3(kAdd, address, base, address, b_);
        Access(kLdr, 4, 6, address, 0, false);
        Access(kLdr, 4, 7, address, 4, false);
    } else {
        Access(kLdr, 4, 7, base, 4, false);
        Access(kLdr, 4, 6, base, 8, true);
    }
}

// The four luma samples of the groups r6, r7 as one word.
void FixCompiler::GatherLuma(int32_t dst, int32_t temp, const int32_t pos[4]) {
    ExtractByte(dst, 6, pos[0]);
    ExtractByte(temp, 6, pos[1]);
    MDynDPISEx2(kOrr, dst, dst, temp, kLsl, 8, b_);
    ExtractByte(temp, 7, pos[0]);
    MDynDPISEx2(kOrr, dst, dst, temp, kLsl, 16, b_);
    ExtractByte(temp, 7, pos[1]);
    MDynDPISEx2(kOrr, dst, dst, temp, kLsl, 24, b_);
}

// 4 x 4 pixels of packed 4:2:2 (two groups per row) into three planes: r0 source rows 0, 1, r1
// rows 2, 3; r3, r4, r5 the destination planes, r2 the luma pitch.
void FixCompiler::PackedToPlanesBody() {
    int32_t pos[4];
    GroupPositions(p_->pipe.src.kind, pos);
    const int32_t yStep = Mirror() ? -4 : 4;
    for (int32_t j = 3; j >= 0; --j) {
        LoadGroupRow(j, 10);
        GatherLuma(8, 9, pos);
        if (Mirror()) {
            Reverse(8, 4, 11);
        }
        if (j == 3) {
            MDynDPISEx2(kAdd, 10, 2, 2, kLsl, 1, b_);
            AccessReg(kStr, 4, 8, 3, 10);
        } else if (j == 2) {
            MFlag(0, b_);
            MDynLSROEx2(kStr, 8, 3, 2, kLsl, 1, b_);
        } else if (j == 1) {
            AccessReg(kStr, 4, 8, 3, 2);
        } else {
            Access(kStr, 4, 8, 3, yStep, true);
        }
        // Chroma of the rows that have a chroma row in the destination.
        for (int32_t plane = 1; plane <= 2; ++plane) {
            const int32_t vd = p_->dstVDiv[plane];
            if (j % vd != 0) {
                continue;
            }
            const int32_t at = pos[plane + 1];
            const int32_t n = DstCols(plane);
            ExtractByte(8, 6, at);
            ExtractByte(9, 7, at);
            if (n == 2) {
                MDynDPISEx2(kOrr, 8, 8, 9, kLsl, 8, b_);
            } else {
                MDynDPISEx2(kOrr, 8, 8, 8, kLsl, 8, b_);
                MDynDPISEx2(kOrr, 9, 9, 9, kLsl, 8, b_);
                MDynDPISEx2(kOrr, 8, 8, 9, kLsl, 16, b_);
            }
            if (Mirror()) {
                Reverse(8, n, 11);
            }
            const int32_t row = j / vd;
            const int32_t pointer = 3 + plane;
            if (row == 0) {
                Access(kStr, n, 8, pointer, Mirror() ? -n : n, true);
                continue;
            }
            Ldr(10, kSlotDstPitch, plane);
            if (row == 2) {
                MDynDPISEx2(kMov, 10, 0, 10, kLsl, 1, b_);
            } else if (row == 3) {
                MDynDPISEx2(kAdd, 10, 10, 10, kLsl, 1, b_);
            }
            AccessReg(kStr, n, 8, pointer, 10);
        }
    }
}

// The same block for a transposed pipeline: each block column becomes a destination row. Chroma
// first (the destination keeps every other block column of it), one group word at a time, then
// the four luma rows gathered into r8-r11 and turned into four destination rows.
void FixCompiler::PackedToPlanesTransposedBody() {
    int32_t pos[4];
    GroupPositions(p_->pipe.src.kind, pos);
    auto loadGroup = [&](int32_t dst, int32_t row, int32_t group) {
        const int32_t base = row >> 1;
        if (row & 1) {
            Ldr(7, kSlotPitches, 0);
            MDynDPISEx2I3(kAdd, 7, base, 7, b_);
            Access(kLdr, 4, dst, 7, 4 * group, false);
        } else {
            Access(kLdr, 4, dst, base, 4 * group, false);
        }
    };
    const int32_t rows = DstRows(1); // block rows that carry chroma in the destination
    const int32_t every = 4 / rows;
    for (int32_t group = 0; group < 2; ++group) {
        for (int32_t at = 0; at < rows; ++at) {
            const int32_t q = Mirror() ? rows - 1 - at : at;
            loadGroup(6, q * every, group);
            ExtractByte(at == 0 ? 8 : 10, 6, pos[2]);
            if (at > 0) {
                MDynDPISEx2(kOrr, 8, 8, 10, kLsl, 8 * at, b_);
            }
            ExtractByte(at == 0 ? 9 : 10, 6, pos[3]);
            if (at > 0) {
                MDynDPISEx2(kOrr, 9, 9, 10, kLsl, 8 * at, b_);
            }
        }
        for (int32_t plane = 1; plane <= 2; ++plane) {
            const int32_t value = plane == 1 ? 8 : 9;
            if (group == 0) {
                Access(kStr, rows, value, 3 + plane, 0, false);
            } else {
                Ldr(10, kSlotDstPitch, plane);
                AccessReg(kStr, rows, value, 3 + plane, 10);
            }
        }
    }
    for (int32_t plane = 1; plane <= 2; ++plane) {
        Ldr(10, kSlotDstPitch, plane);
        MDynDPISEx2(kAdd, 3 + plane, 3 + plane, 10, kLsl, 1, b_);
    }
    // Luma rows 3, 2, 1, 0 (the even rows advance the source pointers past the block).
    for (int32_t j = 3; j >= 0; --j) {
        LoadGroupRow(j, 12);
        GatherLuma(8 + j, 12, pos);
    }
    for (int32_t c = 0; c < 4; ++c) {
        for (int32_t at = 0; at < 4; ++at) {
            const int32_t j = Mirror() ? 3 - at : at;
            ExtractByte(at == 0 ? 12 : 14, 8 + j, c);
            if (at > 0) {
                MDynDPISEx2(kOrr, 12, 12, 14, kLsl, 8 * at, b_);
            }
        }
        if (c == 0) {
            Access(kStr, 4, 12, 3, 0, false);
        } else if (c == 1) {
            AccessReg(kStr, 4, 12, 3, 2);
        } else if (c == 2) {
            MFlag(0, b_);
            MDynLSROEx2(kStr, 12, 3, 2, kLsl, 1, b_);
        } else {
            MDynDPISEx2(kAdd, 14, 2, 2, kLsl, 1, b_);
            AccessReg(kStr, 4, 12, 3, 14);
        }
    }
    MDynDPISEx2(kAdd, 3, 3, 2, kLsl, 2, b_);
}

// 2 x 2 pixels of packed 4:2:2 into 16-bit RGB: one group from each of the rows r0 and r1, two
// pixels stored as one word at r3 and r4.
void FixCompiler::PackedToRgb16Body() {
    int32_t pos[4];
    GroupPositions(p_->pipe.src.kind, pos);
    const int32_t step = Mirror() ? -4 : 4;
    for (int32_t row = 0; row < 2; ++row) {
        Access(kLdr, 4, 11, row, 4, true);
        ExtractByte(7, 11, pos[2]);
        ExtractByte(8, 11, pos[3]);
        MUV2CrCgCbOffsetEx(7, 8, 14, 5, kNone, 9, p_->uTableIndex, p_->vTableIndex, c_, b_);
        for (int32_t px = 0; px < 2; ++px) {
            ExtractByte(6, 11, pos[px]);
            MCrCgCbOffset2RGBEx(6, 7, 8, 14, 5, kNone, 9, nullptr, 0, c_, b_, p_);
            MDyPackRGB(p_, c_, px == 0 ? 10 : 12);
        }
        // The first pixel low, or high when the row runs backwards.
        if (Mirror()) {
            MDynDPISEx2(kOrr, 10, 12, 10, kLsl, 16, b_);
        } else {
            MDynDPISEx2(kOrr, 10, 10, 12, kLsl, 16, b_);
        }
        Access(kStr, 4, 10, row == 0 ? 3 : 4, step, true);
    }
}

} // namespace

int32_t MDynFixBlockSize(const MDynPara* para) {
    return BlockColumns(ChooseForm(para));
}

bool FixedScaleServes(const MDynPara* para) {
    const bool twoPlaneDst = para->dstDesc.kind == 0x70000002 || para->dstDesc.kind == 0x70000003;
    return para->pipe.src.packed || para->pipe.dst.packed || para->classPair == kYuvToYuv ||
           (para->classPair == kRgbToYuv && twoPlaneDst && para->param.flags != 0);
}

void MDynStackLayout(MDynPara* para, uint32_t sourceFlags, uint32_t destinationFlags) {
    memset(para->slot, 0, sizeof para->slot);
    int32_t at = 0;
    auto group = [&](int32_t slot, int32_t words) {
        para->slot[slot] = at;
        at += 4 * words;
    };
    if (sourceFlags & 0x100) {
        for (int32_t s = kSlotRow; s <= kSlotYFrac1; ++s) {
            group(s, 1);
        }
    } else {
        group(kSlotRow, 1);
        group(kSlotCol, 1);
        group(kSlotXStart, 1);
    }
    if (sourceFlags & 1) {
        group(kSlotPlanes, 3);
        group(kSlotRow0, 3);
        group(kSlotRow1, 3);
    }
    if (sourceFlags & 2) {
        group(kSlotPitches, 3);
        group(kSlotNext0, 3);
        group(kSlotNext1, 3);
    }
    if (destinationFlags & 1) {
        group(kSlotDstPtr, 3);
    }
    if (destinationFlags & 2) {
        group(kSlotDstPitch, 3);
        group(kSlotRowSkip, 3);
    }
    if (destinationFlags & 0x200) {
        group(kSlotRect, 4);
        group(kSlotSavedRight, 1);
    }
    para->frameSize = at;
}

} // namespace mpp

extern "C" {

PEXLIN_EXPORT int32_t Compile_AnyToAnyFix(MDynPara* para) {
    using namespace mpp;
    if (para == nullptr) {
        return kNoCodeMemory;
    }
    MDynCompileCtx ctx;
    MDynBeginCompile(para, &ctx);
    const int32_t srcBytes = para->pipe.src.bytesPerStep[0] < 0 ? -para->pipe.src.bytesPerStep[0]
                                                                : para->pipe.src.bytesPerStep[0];
    const int32_t dstBytes = para->pipe.dst.bytesPerStep[0] < 0 ? -para->pipe.dst.bytesPerStep[0]
                                                                : para->pipe.dst.bytesPerStep[0];
    ctx.srcLumaSwap *= srcBytes;
    ctx.dstLumaSwap *= dstBytes;
    FillBlockOrder(para, &ctx);
    const int32_t form = ChooseForm(para);
    ctx.rowsPerBlock = BlockColumns(form);
    if (form == kFormPlanes) {
        MDynStackLayout(para, 0xf, 0x207);
    } else {
        MDynStackLayout(para, 0xe, 0x206);
    }
    if (!Supported(para) || para->frameSize > 255) {
        return kNoCodeMemory;
    }
    struct State {
        int32_t form;
        int32_t exitLabel;
        int32_t fallback;     // start of the 2 x 2 routine for bands on an odd source column
        int32_t fallbackExit;
    } state = {form, 0, 0, 0};
    auto emit = [](MDynPara* q, MDynCompileCtx* c, void* user) {
        State* s = static_cast<State*>(user);
        const bool groups = s->form == kFormPackedToPlanes || s->form == kFormPackedToRgb16;
        FixCompiler compiler(q, c, s->form);
        compiler.prevExit_ = s->exitLabel;
        compiler.Routine(groups ? s->fallback : -1);
        s->exitLabel = compiler.exitLabel_;
        if (groups) {
            // The same band in 2 x 2 blocks, cut to the same whole blocks.
            s->fallback = q->code.count;
            FixCompiler blocks(q, c, kForm2x2, BlockColumns(s->form));
            blocks.prevExit_ = s->fallbackExit;
            blocks.Routine();
            s->fallbackExit = blocks.exitLabel_;
        }
    };
    return MDynCompilePasses(para, &ctx, emit, &state);
}

} // extern "C"
