// Per-pixel any-to-any compiler: the two-pass compile driver, the routine prologue and the
// generic row, column and pixel steps for one pixel or one 2 x 2 block per step.
#include <string.h>

#include "mpp_internal.h"

namespace mpp {

// In ARM state the PC reads two instructions ahead of the one executing, hence the - 2. Labels and
// count are in words, so the distance is scaled by 4: with count 10 and label 50 it is (50 - 10 -
// 2) * 4 = 152 bytes. A nonzero result from the helper is kept in tooFar, which MDynCompilePasses
// checks after its second pass.
void TableAddressOf(int32_t rd, int32_t label, MDynCompileCtx* c) {
    const int32_t at = c->code->count;
    if (MAddPCWithConst(rd, (label - at - 2) * 4, 16, c->code) != 0) {
        c->tooFar = 1;
    }
}

namespace {

void LoadSlot(int32_t rd, const MDynPara* p, int32_t slot, int32_t word, MDynCodeBuffer* b) {
    MDynLSIOEx2(kLdr, rd, 13, p->slot[slot] + 4 * word, b);
}

void LoadByte(int32_t rd, int32_t rn, int32_t rm, MDynCodeBuffer* b) {
    MFlag(kByte, b);
    MDynLSROEx2(kLdr, rd, rn, rm, kLsl, 0, b);
}

} // namespace

// A single register goes through one sp-relative load or store. A larger group first puts sp +
// offset in r12, so r12 must hold nothing of value at the call. The register list is count ones
// shifted up to first: first 9 and count 3 give 7 << 9 = 0xe00, which is r9 to r11.
void MDynFrameGroup(int32_t op, int32_t first, int32_t count, int32_t offset, MDynCodeBuffer* b) {
    if (count == 1) {
        MDynLSIOEx2(op == kStm ? kStr : kLdr, first, 13, offset, b);
        return;
    }
    MAddConst(12, 13, offset, b);
    MFlag(kIA, b);
    MDynLSMEx2(op, 12, ((1 << count) - 1) << first, b);
}

// On entry r0 points to the band rectangle; afterwards r6 to r9 hold its left, top, right and
// bottom. The registers are pushed and the frame is reserved before the test for an empty band, so
// the code at exitLabel has to undo both. The branch is a forward one, so exitLabel has to come
// from an earlier pass.
void MDynBandEntry(const MDynPara* p, int32_t columnMask, int32_t rowMask, int32_t exitLabel, MDynCodeBuffer* b) {
    MFlag(kFD | kBlockWriteBack, b);
    MDynLSMEx2(kStm, 13, 0x4ff8, b); // STMDB sp!, {r3-r11, lr}
    MSubConst(13, 13, p->frameSize, b);
    MFlag(kIA, b);
    MDynLSMEx2(kLdm, 0, 0x3c0, b); // LDMIA r0, {r6-r9}
    const int32_t masks[2] = {columnMask, rowMask};
    // The extent is rounded down, not the edge itself, so a band may start at an odd coordinate.
    // With left 3, right 10 and mask 1, the width 7 becomes 6 and the right edge becomes 9. A zero
    // mask emits no instructions for that axis.
    for (int32_t i = 0; i < 2; ++i) {
        if (masks[i] != 0) {
            MDynDPISEx2I3(kSub, 12, 8 + i, 6 + i, b);
            MDynDPIEx2(kBic, 12, 12, masks[i], 0, b);
            MDynDPISEx2I3(kAdd, 8 + i, 6 + i, 12, b);
        }
    }
    // The second compare runs only if right > left. If the band has no width, the flags of the
    // first compare survive and still satisfy LE, so one branch covers an empty width and an empty
    // height.
    MDynDPISEx2I3(kCmp, 0, 8, 6, b);
    MCond(kGt, b);
    MDynDPISEx2I3(kCmp, 0, 9, 7, b);
    MCond(kLe, b);
    MDynBIOEx2(kB, (exitLabel - b->count - 2) * 4, b);
}

// Works on the samples in r6, r7 and r8 and leaves the result there. With chroma false the chroma
// work is left out, and the pixel relies on what an earlier pixel of the same block left in the
// registers.
void MDyConvertPixel(const MDynPara* p, MDynCompileCtx* c, bool chroma) {
    MDynCodeBuffer* b = c->code;
    const bool srcGrey = p->pipe.src.kind == kKindGrey;
    const bool dstGrey = p->pipe.dst.kind == kKindGrey;
    switch (p->classPair) {
    case kYuvToYuv:
        if (p->yuvAdjust && p->tableSize > 0) {
            // The table is appended behind the code, so its address is formed from the PC. Luma is
            // looked up in the first 256 bytes, and both chroma samples share the next 256 bytes
            // through r10.
            TableAddressOf(9, c->prevTable, c);
            MDynDPIEx2(kAdd, 10, 9, 1, 4, b); // + 256
            LoadByte(6, 9, 6, b);
            if (chroma && !srcGrey && !dstGrey) {
                LoadByte(7, 10, 7, b);
                LoadByte(8, 10, 8, b);
            }
        }
        break;
    case kYuvToRgb: {
        // Pixels that share a chroma sample skip this step and reuse the offsets computed for an
        // earlier pixel. That works because r4 and r5 are free here: an RGB destination has one
        // plane, whose pointer is r3.
        if (chroma) {
            MUV2CrCgCbOffsetEx(7, 8, 4, 5, kNone, 9, p->uTableIndex, p->vTableIndex, c, b);
        }
        MCrCgCbOffset2RGBEx(6, 7, 8, 4, 5, kNone, 9, nullptr, 0, c, b, p);
        break;
    }
    case kRgbToYuv:
        // The luma step below writes r6, which still holds a colour channel that the chroma step
        // needs. The three channels are therefore copied to r9, r10 and r11 first, and the chroma
        // is computed from the copies into r7 and r8.
        if (chroma && !dstGrey) {
            MDynDPISEx2I3(kMov, 9, 0, 6, b);
            MDynDPISEx2I3(kMov, 10, 0, 7, b);
            MDynDPISEx2I3(kMov, 11, 0, 8, b);
        }
        MDyRGBToY(6, 6, 7, 8, 0, kMov, b, p);
        if (chroma && !dstGrey) {
            MDyRGBToUV(7, 8, 9, 10, 11, 12, 0, kMov, b, p);
        }
        break;
    default:
        break;
    }
}

void MDyPackRGB(const MDynPara* p, const MDynCompileCtx* c, int32_t a) {
    MDynCodeBuffer* b = c->code;
    const bool noMasks = p->dstMaskSize[0] == 0 || p->dstMaskSize[1] == 0 || p->dstMaskSize[2] == 0;
    // Without masks, or when the source word was passed through unsplit, r6 already holds the
    // whole pixel and is copied as it stands.
    if (noMasks || !c->unpack) {
        MDynDPISEx2I3(kMov, a, 0, 6, b);
        return;
    }
    const int32_t regs[3] = {6, 7, 8};
    const bool dst32 = p->pipe.dst.bitsPerPixel == 32;
    // Four byte-wide channels sit at bits 0, 8, 16 and 24, which add up to 48, so the position of
    // the fourth is what the other three leave over. Masks at 16, 8 and 0 give 48 - 24 = 24.
    const int32_t fourth = 48 - (p->dstMaskPos[0] + p->dstMaskPos[1] + p->dstMaskPos[2]);
    for (int32_t ch = 0; ch < 3; ++ch) {
        const int32_t z = p->dstMaskSize[ch];
        // Brings an 8-bit channel down to the width of its mask. For a 5-bit field at bit 11, the
        // value 255 becomes 255 >> 3 = 31, and the shift below places it as 0xf800. Without
        // byteClamp the channel is used as it is.
        if (z != 8 && p->byteClamp) {
            MDynDPISEx2(kMov, regs[ch], 0, regs[ch], kLsr, 8 - z, b);
        }
        if (ch == 0) {
            if (dst32) {
                // This has to agree with the test at the end of ReadPixel, which loads the
                // source's fourth channel into r4 for the same pairing of 32-bit formats. In other
                // cases the constant alpha of the pipeline fills the fourth byte.
                const bool src32 = !c->palette && p->pipe.src.kind == kKindRgb && p->pipe.src.bitsPerPixel == 32;
                if (src32) {
                    MDynDPISEx2(kMov, a, 0, 4, kLsl, fourth, b);
                } else {
                    MMoveConst(a, static_cast<int32_t>(static_cast<uint32_t>(p->pipe.alpha) << fourth), b);
                }
                MDynDPISEx2(kOrr, a, a, regs[ch], kLsl, p->dstMaskPos[ch], b);
            } else {
                MDynDPISEx2(kMov, a, 0, regs[ch], kLsl, p->dstMaskPos[ch], b);
            }
        } else {
            MDynDPISEx2(kOrr, a, a, regs[ch], kLsl, p->dstMaskPos[ch], b);
        }
    }
}

// Stores the packed pixel word r12 at r3 + offset by the destination depth (r9, r11 scratch).
void MDyStorePixelWord(const MDynPara* p, int32_t offset, MDynCodeBuffer* b) {
    // The offset register may be r9 itself, as in StorePixel: the 24-bit case adds it to r3 before
    // r9 is reused as the address. Writing three single bytes there leaves the byte after the
    // pixel untouched and needs no alignment.
    switch (p->pipe.dst.bitsPerPixel) {
    case 8:
        MFlag(kByte, b);
        MDynLSROEx2(kStr, 12, 3, offset, kLsl, 0, b);
        break;
    case 16:
        MFlag(kHalf, b);
        MDynLSROEx2(kStr, 12, 3, offset, kLsl, 0, b);
        break;
    case 32:
        MDynLSROEx2(kStr, 12, 3, offset, kLsl, 0, b);
        break;
    default: // 24 bits, low byte first
        MDynDPISEx2I3(kAdd, 9, 3, offset, b);
        MFlag(kByte, b);
        MDynLSIOEx2(kStr, 12, 9, 0, b);
        MDynDPISEx2(kMov, 11, 0, 12, kLsr, 8, b);
        MFlag(kByte, b);
        MDynLSIOEx2(kStr, 11, 9, 1, b);
        MDynDPISEx2(kMov, 11, 0, 12, kLsr, 16, b);
        MFlag(kByte, b);
        MDynLSIOEx2(kStr, 11, 9, 2, b);
        break;
    }
}

// Offset register of one plane's sample at a block position: the bytes-per-step part and the pitch part.
void MDyBlockOffset(const MDynPara* p, const MDynCompileCtx* c, int32_t reg, int32_t plane, int32_t position, bool luma) {
    MDynCodeBuffer* b = c->code;
    const bool t = p->pipe.transpose != 0;
    const int32_t bps = p->pipe.dst.bytesPerStep[plane];
    // Bit 0 of the position is the scan column inside the block and bit 1 the scan row, so
    // position 3 is the last pixel. Without a transpose and with 2 bytes per step, its luma offset
    // is pitch + 2.
    const bool colBit = (position & 1) != 0, rowBit = (position & 2) != 0;
    // Scan columns step by bytes (pitch when transposed), scan rows by pitch (bytes when transposed).
    bool bpsStep = t ? rowBit : colBit;
    bool pitchStep = t ? colBit : rowBit;
    // A chroma plane moves along an axis only if its divisor there is 1. With a divisor of 2 both
    // positions get the same offset, because they share one sample. The divisors follow the scan
    // axes, so a transpose exchanges which one applies to bytes and which to pitch.
    if (!luma) {
        bpsStep = bpsStep && (t ? p->dstVDiv[plane] : p->dstHDiv[plane]) == 1;
        pitchStep = pitchStep && (t ? p->dstHDiv[plane] : p->dstVDiv[plane]) == 1;
    }
    int32_t bpsPart = bpsStep ? bps : 0;
    if (luma && c->dstLumaSwap) {
        bpsPart = bps - bpsPart; // the other sample of the luma pair
    }
    if (pitchStep) {
        LoadSlot(reg, p, kSlotDstPitch, plane, b);
        MAddConst(reg, reg, bpsPart, b);
    } else {
        MMoveConst(reg, bpsPart, b);
    }
}

// Expects the plane pointers in r3, r4 and r5 to stand at the block's first sample; they are not
// moved here, so the four pixels may be stored in whatever order FillBlockOrder chose. r10 carries
// the offset and survives the packing into r12.
void MDyStorePixel(const MDynPara* p, MDynCompileCtx* c, int32_t position, bool chroma) {
    MDynCodeBuffer* b = c->code;
    MDyBlockOffset(p, c, 10, 0, position, true);
    if (c->dstPlaneClass == 3) {
        MFlag(kByte, b);
        MDynLSROEx2(kStr, 6, 3, 10, kLsl, 0, b);
        if (chroma) {
            MDyBlockOffset(p, c, 10, 1, position, false);
            MFlag(kByte, b);
            MDynLSROEx2(kStr, 7, 4, 10, kLsl, 0, b);
            MDyBlockOffset(p, c, 10, 2, position, false);
            MFlag(kByte, b);
            MDynLSROEx2(kStr, 8, 5, 10, kLsl, 0, b);
        }
        return;
    }
    MDyPackRGB(p, c, 12);
    MDyStorePixelWord(p, 10, b);
}

void MDynStepDstPointers(const MDynPara* p, const MDynCompileCtx* c) {
    MDynCodeBuffer* b = c->code;
    const MPPChannelBlock& d = p->pipe.dst;
    for (int32_t i = 0; i < (c->dstPlaneClass == 3 ? 3 : 1); ++i) {
        // A block is two columns wide, so a plane advances by two samples, or by one if its
        // horizontal divisor is 2. The shift by the trailing zeros of per relies on per being 1 or
        // 2, which Supported guarantees by rejecting divisors that do not divide 2.
        const int32_t per = 2 / p->dstHDiv[i];
        if (p->pipe.transpose) {
            LoadSlot(10, p, kSlotDstPitch, i, b);
            MDynDPISEx2(kAdd, 3 + i, 3 + i, 10, kLsl, __builtin_ctz(static_cast<uint32_t>(per)), b);
        } else {
            MAddConst(3 + i, 3 + i, per * d.bytesPerStep[i], b);
        }
    }
}

namespace {

// Ten registers of 4 bytes, matching the push mask 0x4ff8 in MDynBandEntry. A stack argument of
// the caller therefore lies at sp + frameSize + 40, and a change to the push or pop masks has to
// be carried over here.
constexpr int32_t kSavedBytes = 40; // r3-r11, lr

// Zero and negative values give false, so a negative byte step takes the multiplying path instead
// of a shifted index.
bool IsPow2(int32_t v) {
    return v > 0 && (v & (v - 1)) == 0;
}

int32_t Log2(int32_t v) {
    return __builtin_ctz(static_cast<uint32_t>(v));
}

// Emits one routine in one pass; a new instance is built for each pass. In the emitted code r3 to
// r5 are the destination pointers, r6 to r8 the samples of the current pixel, r11 the horizontal
// fraction and r14 the horizontal position. The rest of the state that must outlive a pixel is
// kept in frame slots, because r0 to r2 and r9 to r12 are reused freely.
class Compiler : MDynEmitter {
public:
    Compiler(MDynPara* para, MDynCompileCtx* ctx, int32_t n) : MDynEmitter(para, ctx), n_(n) {}

    void Routine();

private:
    void StrCond(int32_t cond, int32_t rd, int32_t slot, int32_t word = 0) {
        MCond(cond, b_);
        Str(rd, slot, word);
    }
    void LdrB(int32_t rd, int32_t rn, int32_t rm, int32_t shift) {
        MFlag(kByte, b_);
        MDynLSROEx2(kLdr, rd, rn, rm, kLsl, shift, b_);
    }
    void StoreGroup(int32_t first, int32_t count, int32_t slot) { MDynFrameGroup(kStm, first, count, Slot(slot), b_); }
    void LoadGroup(int32_t first, int32_t count, int32_t slot);
    void TableAddress(int32_t rd, int32_t label) { TableAddressOf(rd, label, c_); }
    bool Bilinear() const { return p_->bilinear[0] || p_->bilinear[1] || p_->bilinear[2]; }
    bool Interpolated(int32_t channel) const {
        return c_->srcPlaneClass == 3 ? p_->bilinear[channel] != 0 : Bilinear();
    }
    int32_t SrcChannels() const { return c_->srcPlaneClass == 3 ? 3 : 1; }
    int32_t DstChannels() const { return c_->dstPlaneClass == 3 ? 3 : 1; }
    bool EdgeColumns() const { return Bilinear(); }
    // CompiledReadsInside repeats this condition and skips its row checks when it holds. The two
    // must stay the same, otherwise rows would be neither checked at compile time nor clamped at
    // run time.
    bool ClampRows() const { return Bilinear() && (p_->yUpscale || p_->pipe.yStep < 0x10000u); }

    void Prologue();
    void Accumulator(int32_t startReg, int32_t step, int32_t dstOrigin, int32_t srcOrigin, int32_t slot);
    void DestinationPlanes();
    void SourcePlanes();
    void RowSetup(int32_t blockRow);
    void ColumnLoop();
    void PixelBody(bool clamp);
    void ReadPixel(int32_t blockRow, int32_t column, bool last, bool clamp, bool chroma);
    void ReadNearest8(int32_t rd, int32_t s, int32_t e, bool yyuv = false);
    void ReadBilinear8(int32_t rd, int32_t s, int32_t blockRow, int32_t e, bool yyuv = false);
    void Interpolate(int32_t a, int32_t diff, int32_t frac);
    void LoadRgbWord(int32_t dst, int32_t row, int32_t col);
    void LoadPaletteWord(int32_t dst, int32_t row, int32_t col);
    void RgbChannel(int32_t rd, int32_t position, int32_t size, int32_t blockRow);
    void Convert(bool chroma) { MDyConvertPixel(p_, c_, chroma); }
    void PackRgb(int32_t a) { MDyPackRGB(p_, c_, a); }
    void StorePixel();
    void StorePixelWord(int32_t offset) { MDyStorePixelWord(p_, offset, b_); }
    void StoreSubPixel(int32_t position, bool chroma) { MDyStorePixel(p_, c_, position, chroma); }
    void StepDstPointers() { MDynStepDstPointers(p_, c_); }
    void RowEnd();
    void Exit();

    int32_t n_;
    int32_t exitLabel_ = 0;
    int32_t prevExit_ = 0;

    friend void EmitPerPixel(MDynPara*, MDynCompileCtx*, void*);
};


// Unlike MDynFrameGroup, this one may load r12 as part of the group. Loading r10 to r12 uses r9 as
// the address register, so the caller must be finished with r9 by then.
void Compiler::LoadGroup(int32_t first, int32_t count, int32_t slot) {
    if (count == 1) {
        Ldr(first, slot);
        return;
    }
    // r12 is the address register unless it is loaded itself.
    const int32_t base = (first + count - 1 >= 12 && first <= 12) ? 9 : 12;
    MAddConst(base, 13, Slot(slot), b_);
    MFlag(kIA, b_);
    MDynLSMEx2(kLdm, base, ((1 << count) - 1) << first, b_);
}

// Stores a 16.16 source position lying one step before the first pixel, because ReadPixel and
// RowSetup add the step before they use it. When interpolating, pixel centres are aligned: with a
// step of 2.0 the first position becomes 2.0 - 1.0 - 0.5 = 0.5, midway between two source pixels,
// and with a step of 1.0 it becomes 0.
void Compiler::Accumulator(int32_t startReg, int32_t step, int32_t dstOrigin, int32_t srcOrigin, int32_t slot) {
    MMoveConst(11, step, b_);
    MSubConst(10, startReg, dstOrigin, b_);
    MDynMulEx2(kMulOp, 10, 10, 11, 0, b_);
    if (Bilinear()) {
        MDynDPISEx2(kSub, 10, 10, 11, kLsr, 1, b_);
        MSubConst(10, 10, 0x8000, b_);
    } else {
        MDynDPISEx2I3(kSub, 10, 10, 11, b_);
    }
    // The shift is done on the unsigned value so that a negative origin is well defined; the
    // emitted addition then wraps in 32 bits to the right sum.
    MAddConst(10, 10, static_cast<int32_t>(static_cast<uint32_t>(srcOrigin) << 16), b_);
    Str(10, slot);
}

void Compiler::Prologue() {
    // Whole 2 x 2 blocks only: an odd last column or row of the band is left out.
    MDynBandEntry(p_, n_ - 1, n_ - 1, prevExit_, b_);
    const MPPPipeline& pipe = p_->pipe;
    Accumulator(6, static_cast<int32_t>(pipe.xStep), pipe.scanDstOriginX, pipe.cropSrcOriginX, kSlotXStart);
    Accumulator(7, static_cast<int32_t>(pipe.yStep), pipe.scanDstOriginY, pipe.cropSrcOriginY, kSlotYAcc);
    Str(7, kSlotRow);
    StoreGroup(6, 4, kSlotRect);
    // r14 holds the trimmed band width while DestinationPlanes works out the row skips. Routine
    // later reloads r14 with the horizontal position.
    MDynDPISEx2I3(kSub, 14, 8, 6, b_);
    DestinationPlanes();
    // The fifth argument, a pointer to the source planes, is on the caller's stack above the frame
    // and the saved registers. It is fetched only now because DestinationPlanes may use r0 as
    // scratch.
    MDynLSIOEx2(kLdr, 0, 13, p_->frameSize + kSavedBytes, b_);
    SourcePlanes();
}

void Compiler::DestinationPlanes() {
    const int32_t k = DstChannels();
    MDynLoadArguments(1, 9, 3, 3, k, b_); // pitches into r9-r11, plane starts into r3-r5
    StoreGroup(9, k, kSlotDstPitch);
    StoreGroup(3, k, kSlotDstPtr);
    // The one-pixel routine needs no skip: StorePixel derives each offset from the column, and
    // RowEnd reloads the row pointers from the frame.
    if (n_ != 2) {
        return;
    }
    const MPPChannelBlock& d = p_->pipe.dst;
    for (int32_t i = 0; i < k; ++i) {
        const int32_t rows = c_->rowsPerBlock;
        const int32_t hdiv = p_->dstHDiv[i];
        const int32_t vdiv = p_->dstVDiv[i];
        if (!p_->pipe.transpose) {
            // skip = pitch * (rows / vdiv) - width * bytes / hdiv
            MMulConst(12, 14, 0, d.bytesPerStep[i], b_);
            MDivConst(12, 12, 0, hdiv, b_);
            // A band 8 pixels wide with 2 bytes per pixel, a pitch of 100 and undivided planes
            // gives 100 * 2 - 16 = 184. The blocks have already moved the pointer by 16, so adding
            // 184 lands two rows below the start.
            MDynDPISEx2(kRsb, 12, 12, 9 + i, kLsl, Log2(rows / vdiv), b_);
        } else {
            // skip = bytes * rows / vdiv - (width / hdiv) * pitch: the blocks of a row moved the
            // pointer by exactly that (an odd pitch does not divide)
            MDivConst(12, 14, 0, hdiv, b_);
            MDynMulEx2(kMulOp, 12, 12, 9 + i, 0, b_);
            MMoveConst(0, d.bytesPerStep[i] * rows / vdiv, b_);
            MDynDPISEx2I3(kSub, 12, 0, 12, b_);
        }
        Str(12, kSlotRowSkip, i);
    }
}

void Compiler::SourcePlanes() {
    const int32_t k = SrcChannels();
    MDynLoadArguments(2, 6, 0, 0, k, b_); // pitches into r6-r8, planes into r0-r2
    StoreGroup(6, k, kSlotPitches);
    // r12 is free again: store the planes through it.
    StoreGroup(0, k, kSlotPlanes);
}

void Compiler::RowSetup(int32_t blockRow) {
    const int32_t k = SrcChannels();
    Ldr(9, kSlotYAcc);
    LoadGroup(0, k, kSlotPlanes);
    MAddConst(9, 9, static_cast<int32_t>(p_->pipe.yStep), b_);
    // The position is saved before it is clamped, so the clamp affects this row alone and does not
    // shift the rows that follow. A 2 x 2 block calls RowSetup twice, and each call advances by
    // one step.
    Str(9, kSlotYAcc);
    // Limits the position to the first and last row of the source rectangle. Both limits have a
    // zero fraction, so a clamped row is not blended with a neighbour outside. After the LT move
    // the flags still say LT, so the second compare and move are skipped.
    if (ClampRows()) {
        MMoveConst(12, static_cast<int32_t>(static_cast<uint32_t>(p_->pipe.srcRect.top) << 16), b_);
        MMoveConst(10, static_cast<int32_t>(static_cast<uint32_t>(p_->pipe.srcRect.bottom - 1) << 16), b_);
        MDynDPISEx2I3(kCmp, 0, 9, 12, b_);
        MCond(kLt, b_);
        MDynDPISEx2I3(kMov, 9, 0, 12, b_);
        MCond(kGt, b_);
        MDynDPISEx2I3(kCmp, 0, 9, 10, b_);
        MCond(kGt, b_);
        MDynDPISEx2I3(kMov, 9, 0, 10, b_);
    }
    // The arithmetic shift rounds towards minus infinity, so the fraction left in r7 lies in 0 to
    // 0xffff even for a negative position.
    MDynDPISEx2(kMov, 6, 0, 9, kAsr, 16, b_);
    if (Bilinear()) {
        MDynDPISEx2(kSub, 7, 9, 6, kLsl, 16, b_);
        Str(7, blockRow == 0 ? kSlotYFrac0 : kSlotYFrac1);
    }
    // For three planes this fills r10 to r12 and uses r9 for the address. That is possible here
    // because the row number and its fraction have already been moved out of r9.
    LoadGroup(10, k, kSlotPitches);
    for (int32_t i = 0; i < k; ++i) {
        int32_t row = 6;
        if (p_->srcVDiv[i] != 1) {
            MDivConst(9, 6, 8, p_->srcVDiv[i], b_);
            row = 9;
        }
        MDynMulEx2(kMla, i, row, 10 + i, i, b_);
        // The slot holds the distance to the next row, not a pointer. With a zero fraction the
        // distance is made 0, so the lower neighbours come from the same row; on the last source
        // row this keeps the read from going one row too far.
        if (Interpolated(i)) {
            MDynDPIEx2(kCmp, 0, 7, 0, 0, b_);
            MCond(kEq, b_);
            MDynDPIEx2(kMov, 10 + i, 0, 0, 0, b_);
            Str(10 + i, blockRow == 0 ? kSlotNext0 : kSlotNext1, i);
        }
    }
    StoreGroup(0, k, blockRow == 0 ? kSlotRow0 : kSlotRow1);
}

void Compiler::Routine() {
    Prologue();
    const bool edges = EdgeColumns();
    if (edges) {
        // The real right edge is kept in its own slot, and the one in the rectangle is lowered to
        // the last interior column if it lies beyond it. ColumnLoop tests the interior columns
        // against the lowered value and the whole row against the saved one.
        Ldr(9, kSlotRect, 2);
        MMoveConst(10, c_->lastInterior, b_);
        MDynDPISEx2I3(kCmp, 0, 9, 10, b_);
        Str(9, kSlotSavedRight);
        StrCond(kGt, 10, kSlotRect, 2); // the interior loop ends at the last interior column
    }
    c_->labelRowStart = b_->count;
    // Exactly one of the two conditional instructions below takes effect, so r3 moves by one
    // sample in one direction. The change lasts for one row, since RowEnd reloads r3 from its
    // slot. With 2 bytes per sample, offsets 0, 2, 4, 6 become 2, 0, 6, 4.
    if (n_ == 1 && c_->dstLumaSwap && p_->pipe.transpose) {
        // Scan rows are destination columns: the luma pair's other sample by the column's parity
        // (a mirror counts columns from the other edge of the area).
        const bool odd = DstColumnParity(p_) != 0;
        Ldr(9, kSlotRow);
        MMoveConst(10, p_->pipe.dst.bytesPerStep[0], b_);
        MDynDPIEx2(kTst, 0, 9, 1, 0, b_);
        MCond(odd ? kNe : kEq, b_);
        MDynDPISEx2I3(kAdd, 3, 3, 10, b_);
        MCond(odd ? kEq : kNe, b_);
        MDynDPISEx2I3(kSub, 3, 3, 10, b_);
    }
    if (n_ == 1 && c_->dstYyuv && p_->pipe.transpose) {
        // The luma of an odd destination column is one byte before 2 * column.
        // Mirrored with an even width, even scan rows are the odd columns.
        const bool evenRows = DstColumnParity(p_) == 0 && p_->pipe.mirror;
        Ldr(9, kSlotRow);
        MDynDPIEx2(kTst, 0, 9, 1, 0, b_);
        MCond(evenRows ? kEq : kNe, b_);
        MDynDPIEx2(kSub, 3, 3, 1, 0, b_);
    }
    RowSetup(0);
    if (n_ == 2) {
        RowSetup(1);
    }
    // ColumnLoop expects the starting column in r9, and r14 must be reset for every row because
    // ReadPixel advances it along the row.
    Ldr(9, kSlotRect, 0);
    Ldr(14, kSlotXStart);
    Str(9, kSlotCol);
    ColumnLoop();
    c_->labelRowEnd = b_->count;
    RowEnd();
    Ldr(9, kSlotRow);
    Ldr(10, kSlotRect, 3);
    MAddConst(9, 9, n_, b_);
    MDynDPISEx2I3(kCmp, 0, 9, 10, b_);
    // The row slot is updated only when another row follows. STR leaves the flags alone, so the
    // branch can use the same compare. RowEnd has to run before this, as it tests the parity of
    // the row just finished.
    StrCond(kLt, 9, kSlotRow);
    Branch(kLt, c_->labelRowStart);
    Exit();
}

// Splits a row into a clamped part, an unclamped middle and another clamped part. With first
// interior column 1, last 9 and a band from 0 to 10, column 0 uses the clamping body, columns 1 to
// 8 the plain one, and column 9 returns to the clamping body. Without interpolation only the plain
// loop is emitted.
void Compiler::ColumnLoop() {
    const bool edges = EdgeColumns();
    if (edges) {
        // The two tests choose the entry point, and a column at or past lastInterior falls through
        // into the clamping body. These are forward branches, so they use labels of the previous
        // pass, while the backward ones can use labels set in this pass.
        MCmpConst(9, 10, c_->firstInterior, b_);
        Branch(kLt, c_->prevEdge);
        MCmpConst(9, 10, c_->lastInterior, b_);
        Branch(kLt, c_->prevInterior);
        c_->labelEdge = b_->count;
        PixelBody(true);
        Ldr(9, kSlotCol);
        Ldr(10, kSlotSavedRight);
        MAddConst(9, 9, n_, b_);
        MDynDPISEx2I3(kCmp, 0, 9, 10, b_);
        Str(9, kSlotCol);
        Branch(kGe, c_->prevRowEnd);
        MCmpConst(9, 10, c_->firstInterior, b_);
        Branch(kLt, c_->labelEdge);
        MCmpConst(9, 10, c_->lastInterior, b_);
        Branch(kGe, c_->labelEdge);
    }
    c_->labelInterior = b_->count;
    PixelBody(false);
    Ldr(9, kSlotCol);
    Ldr(10, kSlotRect, 2);
    MAddConst(9, 9, n_, b_);
    MDynDPISEx2I3(kCmp, 0, 9, 10, b_);
    Str(9, kSlotCol);
    Branch(kLt, c_->labelInterior);
    // The interior loop ended at the lowered right edge. Columns up to the saved edge may remain,
    // and they go back to the clamping body.
    if (edges) {
        Ldr(11, kSlotSavedRight);
        MDynDPISEx2I3(kCmp, 0, 9, 11, b_);
        Branch(kLt, c_->labelEdge);
    }
}

void Compiler::ReadNearest8(int32_t rd, int32_t s, int32_t e, bool yyuv) {
    if (yyuv) {
        // Byte r12 + (r12 & ~1): the group's two luma samples come first.
        MDynDPIEx2(kBic, 9, 12, 1, 0, b_);
        MDynDPISEx2I3(kAdd, 9, 9, 12, b_);
        LdrB(rd, 0, 9, 0);
        return;
    }
    // XOR with e selects the other sample of the pair, and repeating it after the load restores
    // r12, which ReadPixel still needs as the true column for the chroma samples.
    if (e) {
        MDynDPIEx2(kEor, 12, 12, e, 0, b_);
    }
    // A power-of-two step fits the shifted index of the load itself. Other steps are multiplied
    // out in rd, which can serve as the address since it is overwritten by the loaded byte.
    if (IsPow2(s)) {
        LdrB(rd, 0, 12, Log2(s));
    } else {
        MMulConst(rd, 12, 9, s, b_);
        LdrB(rd, 0, rd, 0);
    }
    if (e) {
        MDynDPIEx2(kEor, 12, 12, e, 0, b_);
    }
}

// a = a + floor((diff) * frac / 65536), diff already in its register.
void Compiler::Interpolate(int32_t a, int32_t diff, int32_t frac) {
    // Bit 0 of chromaNumber selects the multiply-accumulate form; the other form destroys diff.
    // Both round down: a = 100, diff = -50 and a fraction of 0x8000 give 100 + (-1638400 >> 16) =
    // 75. A difference of two bytes times a 16-bit fraction stays well inside 32 bits.
    if (p_->chromaNumber & 1) {
        MDynDSPMULEx2(kSmlaw, a, frac, diff, a, 0, 0, b_);
    } else {
        MDynMulEx2(kMulOp, diff, diff, frac, 0, b_);
        MDynDPISEx2(kAdd, a, a, diff, kAsr, 16, b_);
    }
}

void Compiler::ReadBilinear8(int32_t rd, int32_t s, int32_t blockRow, int32_t e, bool yyuv) {
    // rd = p00; r9, r10, r2 the other neighbours: the chroma registers r7, r8 stay untouched, so a
    // sub-pixel that reads no chroma keeps the block's.
    if (yyuv) {
        // Luma bytes c + (c & ~1) of the columns r12 and r1.
        MDynDPIEx2(kBic, 9, 12, 1, 0, b_);
        MDynDPISEx2I3(kAdd, 9, 9, 12, b_);
        MDynDPIEx2(kBic, 10, 1, 1, 0, b_);
        MDynDPISEx2I3(kAdd, 10, 10, 1, b_);
        Ldr(2, blockRow == 0 ? kSlotNext0 : kSlotNext1, 0);
        MDynDPISEx2I3(kAdd, 2, 0, 2, b_);
        LdrB(rd, 0, 9, 0);
        LdrB(1, 0, 10, 0);
        LdrB(9, 2, 9, 0);
        LdrB(10, 2, 10, 0);
        MDynDPISEx2I3(kSub, 1, 1, rd, b_);
        Interpolate(rd, 1, 11);
        MDynDPISEx2I3(kSub, 10, 10, 9, b_);
        Interpolate(9, 10, 11);
        Ldr(1, blockRow == 0 ? kSlotYFrac0 : kSlotYFrac1);
        MDynDPISEx2I3(kSub, 9, 9, rd, b_);
        Interpolate(rd, 9, 1);
        return;
    }
    if (e) {
        MDynDPIEx2(kEor, 12, 12, e, 0, b_);
        MDynDPIEx2(kEor, 1, 1, e, 0, b_);
    }
    Ldr(2, blockRow == 0 ? kSlotNext0 : kSlotNext1, 0);
    MDynDPISEx2I3(kAdd, 2, 0, 2, b_);
    int32_t p01, p10, p11;
    // The order of the loads matters, since address registers are reused as results. r2 is the
    // last one loaded in the first branch because it is the lower row's pointer; in the second, r9
    // and r10 are overwritten only once both rows have been read through them.
    if (IsPow2(s)) {
        const int32_t sh = Log2(s);
        LdrB(rd, 0, 12, sh);
        LdrB(9, 0, 1, sh);
        LdrB(10, 2, 12, sh);
        LdrB(2, 2, 1, sh);
        p01 = 9, p10 = 10, p11 = 2;
    } else {
        MMulConst(9, 12, 10, s, b_);
        MMulConst(10, 1, 10, s, b_);
        LdrB(rd, 0, 9, 0);
        LdrB(9, 2, 9, 0);
        LdrB(1, 0, 10, 0);
        LdrB(10, 2, 10, 0);
        p01 = 1, p10 = 9, p11 = 10;
    }
    if (e) {
        MDynDPIEx2(kEor, 12, 12, e, 0, b_);
        // In the multiplying path r1 already holds a sample at this point, so flipping it here
        // would corrupt the pixel.
        if (IsPow2(s)) {
            MDynDPIEx2(kEor, 1, 1, e, 0, b_);
        }
    }
    // Blends the upper pair and the lower pair with the horizontal fraction in r11, then the two
    // results with the vertical fraction. r1 can receive that fraction because the right column is
    // no longer needed.
    MDynDPISEx2I3(kSub, p01, p01, rd, b_);
    Interpolate(rd, p01, 11);
    MDynDPISEx2I3(kSub, p11, p11, p10, b_);
    Interpolate(p10, p11, 11);
    Ldr(1, blockRow == 0 ? kSlotYFrac0 : kSlotYFrac1);
    MDynDPISEx2I3(kSub, p10, p10, rd, b_);
    Interpolate(rd, p10, 1);
}

void Compiler::LoadRgbWord(int32_t dst, int32_t row, int32_t col) {
    const int32_t bpp = p_->pipe.src.bitsPerPixel;
    // A halfword load has no shifted register offset in ARM state, so the column is doubled in a
    // separate instruction, using dst as scratch.
    if (bpp == 16) {
        MDynDPISEx2(kMov, dst, 0, col, kLsl, 1, b_);
        MFlag(kHalf, b_);
        MDynLSROEx2(kLdr, dst, row, dst, kLsl, 0, b_);
    } else if (bpp == 32) {
        MDynLSROEx2(kLdr, dst, row, col, kLsl, 2, b_);
    } else {
        // col is already scaled to bytes.
        MDynDPISEx2I3(kAdd, 8, row, col, b_);
        MFlag(kByte, b_);
        MDynLSIOEx2(kLdr, dst, 8, 0, b_);
        MFlag(kByte, b_);
        MDynLSIOEx2(kLdr, 7, 8, 1, b_);
        MFlag(kByte, b_);
        MDynLSIOEx2(kLdr, 8, 8, 2, b_);
        MDynDPISEx2(kOrr, dst, dst, 7, kLsl, 8, b_);
        MDynDPISEx2(kOrr, dst, dst, 8, kLsl, 16, b_);
    }
}

void Compiler::LoadPaletteWord(int32_t dst, int32_t row, int32_t col) {
    const int32_t b = p_->pipe.src.bitsPerPixel;
    const int32_t k = 8 / b - 1;
    if (b < 8) {
        // Pixels are packed from the high bits down, so the shift is the reversed position within
        // the byte times the depth. At 4 bits, column 5 gives 1 - (5 & 1) = 0, the low half of
        // byte 5 >> 1 = 2, while column 4 gives a shift of 4 and the high half.
        MDynDPIEx2(kAnd, 6, col, k, 0, b_);
        MDynDPIEx2(kRsb, 6, 6, k, 0, b_);
        if (b > 1) {
            MDynDPISEx2(kMov, 6, 0, 6, kLsl, Log2(b), b_);
        }
        MDynDPISEx2(kMov, 8, 0, col, kAsr, Log2(8 / b), b_);
        LdrB(dst, row, 8, 0);
        MDynDPRSEx2(kMov, dst, 0, dst, kLsr, 6, b_);
        MDynDPIEx2(kAnd, dst, dst, (1 << b) - 1, 0, b_);
    } else {
        LdrB(dst, row, col, 0);
    }
    // The index selects a 32-bit entry of the palette copy that MDynCompilePasses appends behind
    // the code. r6 and r8 are lost here, so the words have to be loaded before the channels are
    // split into them.
    TableAddress(8, c_->prevPalette);
    MDynLSROEx2(kLdr, dst, 8, dst, kLsl, 2, b_);
}

// One RGB channel from the pixel word(s) r9 (and r10, r2, r1 when interpolating), aligned so that
// its top bit is bit 7; r0 and r12 are scratch.
void Compiler::RgbChannel(int32_t rd, int32_t position, int32_t size, int32_t blockRow) {
    const uint32_t mask = (size >= 32 ? 0xffffffffu : ((1u << size) - 1u)) << position;
    // For a 5-bit field at bit 11 the mask is 0xf800 and e is 8, so the field moves down to 0xf8.
    // For a 5-bit field at bit 0, e is -3 and the field moves up by 3.
    const int32_t e = position + size - 8;
    auto extract = [&](int32_t dst, int32_t word) {
        MAndConst(dst, word, mask, b_);
        if (e > 0) {
            MDynDPISEx2(kMov, dst, 0, dst, kLsr, e, b_);
        } else if (e < 0) {
            MDynDPISEx2(kMov, dst, 0, dst, kLsl, -e, b_);
        }
    };
    if (!Bilinear()) {
        extract(rd, 9);
        return;
    }
    // The upper neighbours are in r9 and r10, the lower ones in r2 and r1. The extraction writes
    // only rd, r0 and r12, so the four words stay intact for the calls that fetch the other
    // channels.
    extract(rd, 9);
    extract(0, 10);
    MDynDPISEx2I3(kSub, 0, 0, rd, b_);
    Interpolate(rd, 0, 11);
    extract(0, 2);
    extract(12, 1);
    MDynDPISEx2I3(kSub, 12, 12, 0, b_);
    Interpolate(0, 12, 11);
    Ldr(12, blockRow == 0 ? kSlotYFrac0 : kSlotYFrac1);
    MDynDPISEx2I3(kSub, 0, 0, rd, b_);
    Interpolate(rd, 0, 12);
}

void Compiler::ReadPixel(int32_t blockRow, int32_t column, bool last, bool clamp, bool chroma) {
    const int32_t step = static_cast<int32_t>(p_->pipe.xStep);
    int32_t x = 14;
    // Only the last pixel of a step moves r14 itself; the others compute their position in r10. In
    // a 2 x 2 block the last pixel has column 1, so r14 advances by two steps, and in the
    // one-pixel routine by one.
    if (last) {
        MAddConst(14, 14, static_cast<int32_t>(static_cast<uint32_t>(step) * static_cast<uint32_t>(column + 1)), b_);
    } else {
        MAddConst(10, 14, static_cast<int32_t>(static_cast<uint32_t>(step) * static_cast<uint32_t>(column + 1)), b_);
        x = 10;
    }
    const __tag_rect& rect = p_->pipe.srcRect;
    if (!clamp) {
        MDynDPISEx2(kMov, 12, 0, x, kAsr, 16, b_);
        MDynDPISEx2(kSub, 11, x, 12, kLsl, 16, b_);
        MDynDPIEx2(kAdd, 1, 12, 1, 0, b_);
    } else {
        // Left of the rectangle, the column becomes the left edge and the fraction 0. The right
        // neighbour in r1 becomes the smaller of column + 1 and right - 1, so with right = 10,
        // column 9 is blended with itself.
        MMoveConst(11, rect.left, b_);
        MDynDPISEx2(kMov, 12, 0, x, kAsr, 16, b_);
        MDynDPISEx2I3(kCmp, 0, 11, 12, b_);
        MCond(kLe, b_);
        MDynDPISEx2(kSub, 11, x, 12, kLsl, 16, b_);
        MCond(kGt, b_);
        MDynDPISEx2I3(kMov, 12, 0, 11, b_);
        MCond(kGt, b_);
        MDynDPIEx2(kMov, 11, 0, 0, 0, b_);
        MMoveConst(1, rect.right - 1, b_);
        MDynDPISEx2I3(kCmp, 0, 1, 12, b_);
        MCond(kGt, b_);
        MDynDPIEx2(kAdd, 1, 12, 1, 0, b_);
    }
    const MPPChannelBlock& s = p_->pipe.src;
    const int32_t rowSlot = blockRow == 0 ? kSlotRow0 : kSlotRow1;
    if (p_->classPair == kYuvToYuv || p_->classPair == kYuvToRgb) {
        Ldr(0, rowSlot, 0);
        if (p_->bilinear[0]) {
            ReadBilinear8(6, s.bytesPerStep[0], blockRow, c_->srcLumaSwap, c_->srcYyuv != 0);
        } else {
            ReadNearest8(6, s.bytesPerStep[0], c_->srcLumaSwap, c_->srcYyuv != 0);
        }
        // Chroma is read from the nearest sample even when luma is interpolated. A grey source
        // gets the neutral value 128 for both samples.
        if (chroma) {
            if (s.kind == kKindGrey) {
                MDynDPIEx2(kMov, 7, 0, 128, 0, b_);
                MDynDPIEx2(kMov, 8, 0, 128, 0, b_);
            } else {
                MDivConst(12, 12, 9, p_->srcHDiv[1], b_);
                Ldr(0, rowSlot, 1);
                ReadNearest8(7, s.bytesPerStep[1], 0);
                Ldr(0, rowSlot, 2);
                ReadNearest8(8, s.bytesPerStep[2], 0);
            }
        }
        return;
    }
    // RGB or indexed source: one plane.
    Ldr(0, rowSlot, 0);
    int32_t pos[3], size[3];
    if (c_->palette) {
        LoadPaletteWord(9, 0, 12);
        if (Bilinear()) {
            LoadPaletteWord(10, 0, 1);
            // r0 is moved on to the lower row, which is harmless because it is reloaded from its
            // slot for the next pixel. The load through column r1 comes last, as it overwrites r1.
            Ldr(2, blockRow == 0 ? kSlotNext0 : kSlotNext1, 0);
            MDynDPISEx2I3(kAdd, 0, 0, 2, b_);
            LoadPaletteWord(2, 0, 12);
            LoadPaletteWord(1, 0, 1);
        }
        pos[0] = 16, pos[1] = 8, pos[2] = 0;
        size[0] = size[1] = size[2] = 8;
    } else {
        if (s.bitsPerPixel == 24) {
            // Turns the column into a byte offset, as LoadRgbWord expects for 24-bit pixels:
            // column + 2 * column.
            MDynDPISEx2(kAdd, 12, 12, 12, kLsl, 1, b_);
            if (Bilinear()) {
                MDynDPISEx2(kAdd, 1, 1, 1, kLsl, 1, b_);
            }
        }
        LoadRgbWord(9, 0, 12);
        if (Bilinear()) {
            LoadRgbWord(10, 0, 1);
            Ldr(2, blockRow == 0 ? kSlotNext0 : kSlotNext1, 0);
            MDynDPISEx2I3(kAdd, 0, 0, 2, b_);
            LoadRgbWord(2, 0, 12);
            LoadRgbWord(1, 0, 1);
        }
        for (int32_t ch = 0; ch < 3; ++ch) {
            pos[ch] = p_->srcMaskPos[ch];
            size[ch] = p_->srcMaskSize[ch];
        }
    }
    if (!c_->unpack) {
        MDynDPISEx2I3(kMov, 6, 0, 9, b_);
        return;
    }
    RgbChannel(6, pos[0], size[0], blockRow);
    RgbChannel(7, pos[1], size[1], blockRow);
    RgbChannel(8, pos[2], size[2], blockRow);
    // The fourth channel is carried to the destination in r4, which is free because an RGB
    // destination uses r3 as its single plane pointer.
    if (!c_->palette && s.bitsPerPixel == 32 && p_->pipe.dst.kind == kKindRgb && p_->pipe.dst.bitsPerPixel == 32) {
        RgbChannel(4, 48 - (pos[0] + pos[1] + pos[2]), 8, blockRow);
    }
}



void Compiler::StorePixel() {
    const MPPChannelBlock& d = p_->pipe.dst;
    const bool t = p_->pipe.transpose != 0;
    Ldr(9, kSlotCol);
    Ldr(10, kSlotRect, 0);
    MDynDPISEx2I3(kSub, 11, 9, 10, b_);
    // Pairs of destination columns (a luma pair, a chroma sample of half width) are counted from
    // the plane's column 0, not from the band's first column: r10 = 1 when the band starts inside
    // a pair.
    // Transposed, scan columns are destination rows and the chroma pairs are pairs of rows.
    const bool halfChroma = DstChannels() == 3 && p_->dstHDiv[1] == 2;
    // Without a pair to split, r10 keeps the band's left column unmasked, and the later branches
    // that depend on the parity mask it themselves.
    const bool pairs = (!t && c_->dstLumaSwap) || halfChroma;
    if (pairs) {
        if (ScanColumnParity(p_) != 0) {
            MDynDPIEx2(kAdd, 10, 10, 1, 0, b_);
        }
        MDynDPIEx2(kAnd, 10, 10, 1, 0, b_);
    }
    if (halfChroma) {
        // r12 = the chroma sample of the pixel, (o + r10) / 2
        MDynDPISEx2I3(kAdd, 12, 11, 10, b_);
        MDivConst(12, 12, 10, 2, b_);
    }
    if (t) {
        Ldr(10, kSlotDstPitch, 0);
        MDynMulEx2(kMulOp, 9, 10, 11, 0, b_);
    } else if (c_->dstLumaSwap) {
        // ((o + r10) ^ 1) - r10
        MDynDPISEx2I3(kAdd, 9, 11, 10, b_);
        MDynDPIEx2(kEor, 9, 9, c_->dstLumaSwap, 0, b_);
        MDynDPISEx2I3(kSub, 9, 9, 10, b_);
        MMulConst(9, 9, 10, d.bytesPerStep[0], b_);
    } else if (c_->dstYyuv) {
        // An odd destination column's luma is one byte before 2 * column: its parity is
        // (o + r10), or the other one when mirrored.
        MDynDPISEx2I3(kAdd, 10, 11, 10, b_);
        if (p_->pipe.mirror) {
            MDynDPIEx2(kEor, 10, 10, 1, 0, b_);
        }
        MDynDPIEx2(kAnd, 10, 10, 1, 0, b_);
        MMulConst(9, 11, 9, d.bytesPerStep[0], b_);
        MDynDPISEx2I3(kSub, 9, 9, 10, b_);
    } else {
        MMulConst(9, 11, 9, d.bytesPerStep[0], b_); // Rd differs from Rn: no spare needed
    }
    // The luma offset is complete in r9 by now, so r10 to r12 can be reused for chroma. Without a
    // transpose one offset serves both chroma planes, so they must share the same byte step; with
    // one, each plane multiplies its own pitch.
    if (DstChannels() == 3) {
        if (!halfChroma) {
            MDivConst(12, 11, 10, p_->dstHDiv[1], b_);
        }
        if (t) {
            Ldr(10, kSlotDstPitch, 1);
            MDynMulEx2(kMulOp, 10, 12, 10, 0, b_);
            Ldr(11, kSlotDstPitch, 2);
            MDynMulEx2(kMulOp, 11, 12, 11, 0, b_);
        } else {
            MMulConst(10, 12, 11, d.bytesPerStep[1], b_);
        }
        MFlag(kByte, b_);
        MDynLSROEx2(kStr, 6, 3, 9, kLsl, 0, b_);
        MFlag(kByte, b_);
        MDynLSROEx2(kStr, 7, 4, 10, kLsl, 0, b_);
        MFlag(kByte, b_);
        MDynLSROEx2(kStr, 8, 5, t ? 11 : 10, kLsl, 0, b_);
        return;
    }
    PackRgb(12);
    StorePixelWord(9);
}


void Compiler::PixelBody(bool clamp) {
    if (n_ == 1) {
        ReadPixel(0, 0, true, clamp, true);
        Convert(true);
        StorePixel();
        return;
    }
    for (int32_t k = 0; k < 4; ++k) {
        // FillBlockOrder exchanges only entries 1 and 2, so k == 3 is position 3 in either order.
        // That matters because the last read advances r14 by column + 1 steps. Pixels that skip
        // their chroma depend on r7 and r8, or the offsets made from them, being left by an
        // earlier k.
        const int32_t at = c_->readPos[k];
        ReadPixel(at >> 1, at & 1, k == 3, clamp, c_->readChroma[k] != 0);
        Convert(c_->readChroma[k] && c_->storeChroma[k]);
        StoreSubPixel(c_->storePos[k], c_->storeChroma[k] != 0);
    }
    StepDstPointers();
}




void Compiler::RowEnd() {
    const int32_t k = DstChannels();
    // The pointers already stand at the end of the block row, so adding the stored skip brings
    // them to the start of the next one.
    if (n_ == 2) {
        for (int32_t i = 0; i < k; ++i) {
            Ldr(9, kSlotRowSkip, i);
            MDynDPISEx2I3(kAdd, 3 + i, 3 + i, 9, b_);
        }
        return;
    }
    const MPPChannelBlock& d = p_->pipe.dst;
    const bool t = p_->pipe.transpose != 0;
    // Reloading the row start also discards the one-row corrections that Routine makes to r3 for
    // transposed destinations.
    LoadGroup(3, k, kSlotDstPtr);
    for (int32_t i = 0; i < k; ++i) {
        const int32_t div = p_->dstVDiv[i];
        const int32_t reg = 3 + i;
        if (t) {
            MMoveConst(11, d.bytesPerStep[i], b_);
        } else {
            Ldr(11, kSlotDstPitch, i);
        }
        int32_t cond = kAl;
        // A half-height plane advances after every second row. With a parity of 0, row 0 leaves
        // the pointer alone and row 1 moves it. The row slot still holds the row just drawn.
        if (div == 2) {
            // The next chroma row starts where the next destination row (column) is even.
            Ldr(9, kSlotRow);
            MDynDPIEx2(kTst, 0, 9, 1, 0, b_);
            cond = ScanRowParity(p_) != 0 ? kEq : kNe;
        } else if (div != 1) {
            // Advances when row + 1 is a multiple of the divisor, found by dividing and
            // multiplying back. With a divisor of 4, row 3 gives 4 == 4 and moves on, while row 4
            // gives 5 against 4 and stays.
            Ldr(9, kSlotRow);
            MDynDPIEx2(kAdd, 9, 9, 1, 0, b_);
            MDivConst(12, 9, 10, div, b_);
            MMulConst(12, 12, 10, div, b_);
            MDynDPISEx2I3(kCmp, 0, 9, 12, b_);
            cond = kEq;
        }
        MCond(cond, b_);
        MDynDPISEx2I3(kAdd, reg, reg, 11, b_);
    }
    StoreGroup(3, k, kSlotDstPtr);
}

// Reached at the end of the last row and by the early branch for an empty band. The pop mask
// mirrors the push, except that the saved lr goes into pc, which returns to the caller.
void Compiler::Exit() {
    exitLabel_ = b_->count;
    MAddConst(13, 13, p_->frameSize, b_);
    MFlag(kFD | kBlockWriteBack, b_);
    MDynLSMEx2(kLdm, 13, 0x8ff8, b_); // LDMIA sp!, {r3-r11, pc}
}

// Frame layout of this compiler (source flags 0x103, destination flags 0x203 or 0x207: 156 bytes).
void StackLayout(MDynPara* para) {
    MDynStackLayout(para, 0x103, 0x207);
}

} // namespace

// The source rectangle lies in the source image, and every destination pixel of the destination
// area reads inside it: a routine never reads outside the caller's source planes.
bool CompiledReadsInside(const MDynPara* p) {
    const MPPPipeline& pipe = p->pipe;
    const __tag_rect& r = pipe.srcRect;
    if (!SourceRectInImage(p)) {
        return false;
    }
    const bool bilinear = p->bilinear[0] || p->bilinear[1] || p->bilinear[2];
    // A transpose makes the scan run along the destination's height, so width and height change
    // places here.
    const int64_t w = pipe.transpose ? pipe.dstHeight : pipe.dstWidth;
    const int64_t h = pipe.transpose ? pipe.dstWidth : pipe.dstHeight;
    if (w <= 0 || h <= 0) {
        return false;
    }
    // Repeats the arithmetic of the emitted accumulators after their first step, in 64 bits so
    // that the check itself cannot wrap. A change to Accumulator has to be made here too.
    auto position = [&](int64_t d, int64_t origin, int64_t step, int64_t srcOrigin) {
        int64_t v = (d - origin) * step + srcOrigin * 65536;
        if (bilinear) {
            v += step - (step >> 1) - 0x8000;
        }
        return v;
    };
    // Rounds down like the emitted arithmetic shift, without shifting a negative number: -1 gives
    // -((1 + 0xffff) >> 16) = -1.
    auto floor16 = [](int64_t v) { return v >= 0 ? v >> 16 : -((-v + 0xffff) >> 16); };
    // Columns: the left edge is clamped when interpolating, the right neighbour always is.
    const int64_t ox = pipe.scanDstOriginX, oy = pipe.scanDstOriginY;
    const int64_t c0 = floor16(position(ox, ox, pipe.xStep, pipe.cropSrcOriginX));
    const int64_t c1 = floor16(position(ox + w - 1, ox, pipe.xStep, pipe.cropSrcOriginX));
    if ((!bilinear && c0 < r.left) || c1 > r.right - 1) {
        return false;
    }
    const bool clampRows = bilinear && (p->yUpscale || pipe.yStep < 0x10000u);
    if (clampRows) {
        return true;
    }
    const int64_t r0 = floor16(position(oy, oy, pipe.yStep, pipe.cropSrcOriginY));
    const int64_t last = position(oy + h - 1, oy, pipe.yStep, pipe.cropSrcOriginY);
    // The row below is counted only when the fraction is nonzero, as RowSetup uses a distance of 0
    // to the next row otherwise.
    const int64_t r1 = floor16(last) + ((bilinear && (last & 0xffff) != 0) ? 1 : 0);
    return r0 >= r.top && r1 <= r.bottom - 1;
}

namespace {

bool Supported(const MDynPara* p, int32_t n) {
    const MPPChannelBlock& s = p->pipe.src;
    const MPPChannelBlock& d = p->pipe.dst;
    if (n == 2 && d.kind == kKindYyuv) {
        return false; // the (1, 1) routine stores YYUV
    }
    for (int32_t i = 0; i < 3; ++i) {
        // Divisors are checked for being positive before the modulo tests below, which would
        // otherwise divide by zero. For 2 x 2 blocks, 1 and 2 are the divisors that pass.
        if (p->srcHDiv[i] <= 0 || p->srcVDiv[i] <= 0 || p->dstHDiv[i] <= 0 || p->dstVDiv[i] <= 0) {
            return false;
        }
        // RgbChannel aligns a channel to bit 7 and PackRGB shifts right by 8 - size, so fields
        // wider than 8 bits cannot be handled.
        if (p->srcMaskSize[i] > 8 || p->dstMaskSize[i] > 8) {
            return false;
        }
        if (n == 2 && (2 % p->dstHDiv[i] != 0 || 2 % p->dstVDiv[i] != 0)) {
            return false;
        }
    }
    if (s.kind == kKindRgb) {
        const bool palette = p->srcDesc.word8.palette != nullptr && s.bitsPerPixel <= 8;
        if (palette ? (s.bitsPerPixel != 1 && s.bitsPerPixel != 4 && s.bitsPerPixel != 8)
                    : (s.bitsPerPixel != 16 && s.bitsPerPixel != 24 && s.bitsPerPixel != 32)) {
            return false;
        }
    }
    if (d.kind == kKindRgb && d.bitsPerPixel != 16 && d.bitsPerPixel != 24 && d.bitsPerPixel != 32) {
        return false;
    }
    if (p->classPair == kYuvToRgb && (p->table == nullptr || p->tableSize <= 0)) {
        return false;
    }
    return p->pipe.xStep != 0 && p->pipe.yStep != 0 && CompiledReadsInside(p);
}

} // namespace

void FillContextFlags(const MDynPara* para, MDynCompileCtx* ctx) {
    const MPPChannelBlock& s = para->pipe.src;
    const MPPChannelBlock& d = para->pipe.dst;
    ctx->palette = (s.kind == kKindRgb && para->srcDesc.word8.palette != nullptr && s.bitsPerPixel <= 8) ? 1 : 0;
    const bool bilinear = para->bilinear[0] || para->bilinear[1] || para->bilinear[2];
    // With unpack at 0 the pixel word is copied whole from source to destination. Interpolation
    // and a palette need separate channels, and 24-bit pixels also take the unpacking path.
    ctx->unpack = (MSameRGB(para) && !bilinear && (s.bitsPerPixel == 16 || s.bitsPerPixel == 32) && !ctx->palette)
                      ? 0
                      : 1;
    ctx->srcLumaSwap = (s.kind >= 528 && s.kind <= 531) ? ConstWord(0x130 + 4 * static_cast<uint32_t>(s.kind - 528)) : 0;
    ctx->dstLumaSwap = (d.kind >= 528 && d.kind <= 531) ? ConstWord(0x130 + 4 * static_cast<uint32_t>(d.kind - 528)) : 0;
    ctx->srcYyuv = s.kind == kKindYyuv ? 1 : 0;
    ctx->dstYyuv = d.kind == kKindYyuv ? 1 : 0;
    // The class tells how many pointers and pitches are handled, one or three. Kinds other than
    // RGB and grey count as three, YYUV included.
    ctx->srcPlaneClass = (s.kind == kKindRgb || s.kind == kKindGrey) ? 1 : 3;
    ctx->dstPlaneClass = (d.kind == kKindRgb || d.kind == kKindGrey) ? 1 : 3;
}

void FillBlockOrder(const MDynPara* para, MDynCompileCtx* ctx) {
    for (int32_t k = 0; k < 4; ++k) {
        ctx->readPos[k] = ctx->storePos[k] = k;
        ctx->readChroma[k] = ctx->storeChroma[k] = 1;
    }
    const bool t = para->pipe.transpose != 0;
    // If chroma is shared between rows but not between columns, reading down the column first puts
    // the two users of a sample next to each other. The order is then 0, 2, 1, 3: chroma is read
    // at 0, reused at 2, read at 1 and reused at 3.
    const bool columnFirst = (para->srcHDiv[1] == 1 && para->srcVDiv[1] == 2) ||
                             (t && !(para->srcHDiv[2] == 1 && para->srcVDiv[2] == 2));
    if (columnFirst) {
        ctx->readPos[1] = ctx->storePos[1] = 2;
        ctx->readPos[2] = ctx->storePos[2] = 1;
    }
    const bool srcGrey = para->pipe.src.kind == kKindGrey;
    // The neutral chroma of a grey source is constant, so loading it for the first pixel of the
    // block is enough.
    if (srcGrey) {
        for (int32_t k = 1; k < 4; ++k) {
            ctx->readChroma[k] = 0;
        }
    }
    if (para->pipe.dst.kind == kKindGrey) {
        for (int32_t k = 0; k < 4; ++k) {
            ctx->storeChroma[k] = 0;
        }
    }
    // A chroma divisor of 2 shares one sample between the columns (rows) of a block.
    auto shared = [&](int32_t position, const int32_t* hdiv, const int32_t* vdiv) {
        return ((position & 1) && hdiv[1] == 2) || ((position & 2) && vdiv[1] == 2);
    };
    const bool yuvSource = para->classPair == kYuvToYuv || para->classPair == kYuvToRgb;
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t at = ctx->readPos[k];
        if (yuvSource && para->smallSteps && !srcGrey && shared(at, para->srcHDiv, para->srcVDiv)) {
            ctx->readChroma[k] = 0;
        }
        // If a YUV to YUV conversion lacks smallSteps, the pixels that share a sample still store
        // their chroma. They write to the same address, so the last one in the order remains.
        const bool dstYuv = para->classPair == kRgbToYuv || (para->classPair == kYuvToYuv && para->smallSteps);
        if (dstYuv && shared(ctx->storePos[k], para->dstHDiv, para->dstVDiv)) {
            ctx->storeChroma[k] = 0;
        }
        // Chroma that will not be stored need not be read. The first pixel is exempt, since the
        // later ones may depend on its samples.
        if (para->classPair == kYuvToYuv && para->smallSteps && !ctx->storeChroma[k] && k > 0) {
            ctx->readChroma[k] = 0;
        }
    }
}

void InteriorColumns(const MDynPara* para, int32_t n, int32_t* first, int32_t* last) {
    // Position of destination column d: (d - origin) * step + step - step / 2 - 0.5 + source origin.
    const MPPPipeline& pipe = para->pipe;
    const int64_t xs = pipe.xStep;
    const int64_t base = xs - (xs >> 1) - 0x8000 + (static_cast<int64_t>(pipe.cropSrcOriginX) * 65536);
    const int64_t origin = pipe.scanDstOriginX;
    // Smallest d with position(d) >= target.
    auto firstAt = [&](int64_t target) {
        const int64_t num = target - base;
        int64_t q = num >= 0 ? (num + xs - 1) / xs : -((-num) / xs);
        return q + origin;
    };
    const int64_t lo = firstAt(static_cast<int64_t>(pipe.srcRect.left) * 65536);
    // Column and its right neighbour inside the rectangle: position < (right - 1) << 16.
    int64_t hi = firstAt(static_cast<int64_t>(pipe.srcRect.right - 1) * 65536);
    hi -= (n - 1); // every column of a block must be interior
    // Keeps the bounds within 32 bits, as they become constants in the emitted code. If the
    // interior is empty, last is set to first, so the clamping body handles the whole row.
    const int64_t clampLo = -0x40000000LL, clampHi = 0x40000000LL;
    auto clamp = [&](int64_t v) { return static_cast<int32_t>(v < clampLo ? clampLo : v > clampHi ? clampHi : v); };
    *first = clamp(lo);
    *last = clamp(hi < lo ? lo : hi);
}

void MDynLoadArguments(int32_t pitches, int32_t firstPitch, int32_t planes, int32_t firstPlane, int32_t count,
                       MDynCodeBuffer* b) {
    // The pitches are loaded first because the plane load may overwrite their pointer:
    // SourcePlanes passes r2 as the pitch pointer and then loads planes into r0 to r2.
    if (count == 3) {
        MFlag(kIA, b);
        MDynLSMEx2(kLdm, pitches, 7 << firstPitch, b);
        MFlag(kIA, b);
        MDynLSMEx2(kLdm, planes, 7 << firstPlane, b);
    } else {
        MDynLSIOEx2(kLdr, firstPitch, pitches, 0, b);
        MDynLSIOEx2(kLdr, firstPlane, planes, 0, b);
    }
}

// Has to run before other context fields are filled, since it clears them. Zeroed labels are good
// enough for the first pass, and the zeroed write pointer means that pass has no block to write
// to.
void MDynBeginCompile(MDynPara* para, MDynCompileCtx* ctx) {
    memset(ctx, 0, sizeof *ctx);
    ctx->code = &para->code;
    memset(&para->code, 0, sizeof para->code);
    para->code.cond = kAl;
    FillContextFlags(para, ctx);
}

bool SourceRectInImage(const MDynPara* p) {
    // The rectangle is in the coordinates of the whole image, which a crop fit does not shrink.
    const __tag_rect& r = p->pipe.srcRect;
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= p->srcDesc.width &&
           r.bottom <= p->srcDesc.height;
}

// The first pass measures the routine and collects its labels; the second emits it into a block of
// that size with forward branches that now have real targets. The number of instructions must
// therefore not depend on label values. On failure after the allocation the block is freed and its
// pointer cleared.
int32_t MDynCompilePasses(MDynPara* para, MDynCompileCtx* ctx, MDynEmitRoutine emit, void* state) {
    int32_t sized = 0;
    MCodeBlock* block = nullptr;
    for (int32_t pass = 0; pass < 2; ++pass) {
        para->code.count = 0;
        para->code.cond = kAl;
        para->code.flags = 0;
        ctx->tooFar = 0;
        emit(para, ctx, state);
        // The tables follow the code in the same block, which lets the routine reach them relative
        // to the PC. A palette takes 4 bytes per entry, so 4-bit pixels need 4 << 4 = 64 bytes.
        if (para->tableSize > 0 && para->table != nullptr) {
            ctx->labelTable = para->code.count;
            MDynTableEx2(para->table, static_cast<uint32_t>(para->tableSize), &para->code);
        }
        if (ctx->palette) {
            ctx->labelPalette = para->code.count;
            MDynTableEx2(para->srcDesc.word8.palette, 4u << para->pipe.src.bitsPerPixel, &para->code);
        }
        // Labels of this pass serve the next one.
        ctx->prevRowEnd = ctx->labelRowEnd;
        ctx->prevEdge = ctx->labelEdge;
        ctx->prevInterior = ctx->labelInterior;
        ctx->prevTable = ctx->labelTable;
        ctx->prevPalette = ctx->labelPalette;
        if (pass == 0) {
            sized = para->code.count;
            block = MCodeAlloc(static_cast<uint32_t>(sized) * 4u);
            para->pipe.codeBlock = block;
            if (block == nullptr) {
                return kNoCodeMemory;
            }
            void* code = MCodeLock(block, static_cast<uint32_t>(sized) * 4u);
            if (code == nullptr) {
                MCodeFree(block);
                para->pipe.codeBlock = nullptr;
                return kCodeNotLockable;
            }
            para->code.write = static_cast<uint32_t*>(code);
            para->pipe.routine = reinterpret_cast<MPPRoutine>(code);
        }
    }
    para->code.write = nullptr;
    if (MCodeUnlock(block) != 0) {
        // The code could not be made executable (a system that refuses execute permission).
        MCodeFree(block);
        para->pipe.codeBlock = nullptr;
        para->pipe.routine = nullptr;
        return kCodeNotLockable;
    }
    // A different length in the second pass means the labels taken from the first no longer fit,
    // and tooFar means that a table address could not be formed.
    if (para->code.count != sized || ctx->tooFar) {
        // The routine is not what was sized: never run it.
        MCodeFree(block);
        para->pipe.codeBlock = nullptr;
        para->pipe.routine = nullptr;
        return kNoCodeMemory;
    }
    return kOk;
}

namespace {

struct PerPixelState {
    int32_t n;
    int32_t exitLabel; // of the previous pass: the prologue's forward branch
};

// The compiler object lasts for one pass, so the exit label travels to the next pass through the
// state. In the first pass it is 0.
void EmitPerPixel(MDynPara* para, MDynCompileCtx* ctx, void* state) {
    PerPixelState* st = static_cast<PerPixelState*>(state);
    Compiler compiler(para, ctx, st->n);
    compiler.prevExit_ = st->exitLabel;
    compiler.Routine();
    st->exitLabel = compiler.exitLabel_;
}

int32_t CompileWith(MDynPara* para, int32_t n) {
    MDynCompileCtx ctx;
    MDynBeginCompile(para, &ctx);
    ctx.rowsPerBlock = n;
    // Block compiles use the luma swap only as a flag in MDyBlockOffset. StorePixel, which needs
    // the unscaled value for its XOR, is reached only with n equal to 1.
    if (n == 2) {
        ctx.dstLumaSwap *= para->pipe.dst.bytesPerStep[0] < 0 ? -para->pipe.dst.bytesPerStep[0]
                                                             : para->pipe.dst.bytesPerStep[0];
        FillBlockOrder(para, &ctx);
    }
    InteriorColumns(para, n, &ctx.firstInterior, &ctx.lastInterior);
    StackLayout(para);
    // The frame size is known only after StackLayout has run, so the test has to stay behind it.
    // Refused formats return before code memory is allocated.
    if (!Supported(para, n) || para->frameSize > 255) {
        return kNoCodeMemory;
    }
    PerPixelState state = {n, 0};
    return MDynCompilePasses(para, &ctx, EmitPerPixel, &state);
}

} // namespace

} // namespace mpp

extern "C" {

// Only 1 x 1 and 2 x 2 are accepted; other sizes and a null para return kNoCodeMemory. On success
// the entry point is in para->pipe.routine.
PEXLIN_EXPORT int32_t Compile_AnyToAny_nXm(MDynPara* para, int32_t n, int32_t m) {
    if (para == nullptr || !((n == 1 && m == 1) || (n == 2 && m == 2))) {
        return mpp::kNoCodeMemory;
    }
    return mpp::CompileWith(para, n);
}

PEXLIN_EXPORT int32_t Compile_AnyToAny(MDynPara* para) {
    return Compile_AnyToAny_nXm(para, 1, 1);
}

// The block routine drops an odd last row or column of a band and refuses a YYUV destination, so
// callers need Compile_AnyToAny for those.
PEXLIN_EXPORT int32_t Compile_AnyToAnyStretch(MDynPara* para) {
    return Compile_AnyToAny_nXm(para, 2, 2);
}

} // extern "C"
