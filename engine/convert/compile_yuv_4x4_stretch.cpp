// YUV 4 x 4 stretch compiler: scaled conversions into YUV or grey destinations, one destination
// plane at a time in blocks of 4 x 4 luma pixels (nearest sample, no centring), each block row
// assembled in a register and written with one store; and its portable form.
#include <string.h>

#include "mpp_internal.h"

namespace mpp {

namespace {

// Frame slots (indexes into MDynPara::slot, offsets from MDynStretchLayout).
enum {
    // These are slot numbers, not word offsets. Plane addresses and pitches take one word per
    // plane, and Ldr gets the plane as a separate argument, so kDstPlanes and kDstPitches can be
    // neighbouring numbers although each slot may hold three words.
    kRow = 0, kXStart = 2, kYStart = 4, kSrcPlanes = 8, kRowStart = 10, kYWork = 11, kSrcPitches = 12,
    kDstPlanes = 15, kDstPitches = 16, kLeft = 18, kTop = 19, kWidth = 20, kHeight = 21, kXEnd = 25
};
constexpr int32_t kSavedBytes = 40; // r3-r11, lr
// Source row registers of sample rows 0..3, and the destination row registers of a block.
constexpr int32_t kRowReg[4] = {0, 1, 2, 5};
// r3 and r4 are in neither set because they hold the block's destination pointer and pitch. The
// output registers also serve as scratch during block-row setup and at the block-row end, so
// nothing in them outlives a block row.
constexpr int32_t kOutReg[4] = {9, 10, 11, 12};

// Exact for powers of two only: 1 gives 0, 2 gives 1, 4 gives 2. Zero has no defined result.
int32_t Log2(int32_t v) {
    return __builtin_ctz(static_cast<uint32_t>(v));
}

// True when the channel fills one whole byte of the pixel, so that a byte load at pos / 8 fetches
// it without shift or mask.
bool ByteMask(int32_t size, int32_t pos) {
    return size == 8 && (pos & 7) == 0;
}

// Only divisors 1 and 2 keep 4 / d exact and let a division by d be folded into a shift.
bool Halves(int32_t d) {
    return d == 1 || d == 2;
}

// The shape of one destination plane pass in scan orientation.
struct Pass {
    int32_t plane;     // destination plane
    int32_t srcPlane;  // source plane it reads
    int32_t h, v;      // destination divisors (scan orientation)
    int32_t cols, rows; // samples per block: 4 / h columns, 4 / v rows
    int32_t bytes;     // destination bytes per step (negative when mirrored)
    bool interleaved;  // two-plane chroma: samples 2 bytes apart
    bool greyFill;     // a grey source's chroma: 128 everywhere
};

// An RGB source has a single plane, so its chroma passes read plane 0 as well. With both divisors
// 2 a block holds 2 x 2 samples, yet it still covers 4 x 4 luma pixels.
Pass PassOf(const MDynPara* p, int32_t plane) {
    Pass s;
    s.plane = plane;
    s.srcPlane = p->pipe.src.kind == kKindRgb ? 0 : plane;
    s.h = p->dstHDiv[plane];
    s.v = p->dstVDiv[plane];
    s.cols = 4 / s.h;
    s.rows = 4 / s.v;
    s.bytes = p->pipe.dst.bytesPerStep[plane];
    s.interleaved = s.bytes == 2 || s.bytes == -2;
    s.greyFill = plane > 0 && p->pipe.src.kind == kKindGrey;
    return s;
}

// Two-plane chroma also takes three passes: the U pass and the V pass each write every second byte
// of the shared rows.
int32_t PassCount(const MDynPara* p) {
    return p->pipe.dst.kind == kKindGrey ? 1 : 3;
}

// Register of sample (c, k) and its byte in that register: a register is one destination row.
void Place(const MDynPara* p, const Pass& s, int32_t c, int32_t k, int32_t* reg, int32_t* byte) {
    // c and k count in scan orientation. Under transpose a scan column becomes a destination row,
    // so c picks the register and k the byte.
    const bool t = p->pipe.transpose != 0;
    *reg = t ? c : k;
    // A little-endian store puts byte 0 at the lowest address, so a mirrored row fills its
    // register from the top: with four samples, the first goes to byte 3 and the last to byte 0.
    // Interleaved samples keep their order because Store gives each its own signed offset.
    const int32_t along = t ? k : c;
    const int32_t count = t ? s.rows : s.cols;
    *byte = (!s.interleaved && s.bytes < 0) ? count - 1 - along : along;
}

int32_t RegisterCount(const MDynPara* p, const Pass& s) {
    return p->pipe.transpose ? s.cols : s.rows;
}

int32_t SamplesPerRegister(const MDynPara* p, const Pass& s) {
    return p->pipe.transpose ? s.rows : s.cols;
}

// r14 = i * pitch (r4) for block rows 2 and 3; row 1 uses r4 itself.
void RowOffset(int32_t i, MDynCodeBuffer* b) {
    // Two rows are r4 << 1 and three rows are r4 + (r4 << 1). For rows 0 and 1 nothing is emitted
    // and r14 keeps its old value.
    if (i == 2) {
        MDynDPISEx2(kMov, 14, 0, 4, kLsl, 1, b);
    } else if (i == 3) {
        MDynDPISEx2(kAdd, 14, 4, 4, kLsl, 1, b);
    }
}

// Emits one routine per object. Inside the block loop r3 is the destination, r4 its pitch, r7 the
// 16.16 source x, r0-r2 and r5 the source rows and r9-r12 the output rows; r6 and r14 are scratch.
// r8 holds the table address, the x advance or the green channel, depending on the pass.
class Compiler4x4 : MDynEmitter {
public:
    Compiler4x4(MDynPara* para, MDynCompileCtx* ctx) : MDynEmitter(para, ctx) {}
    void Routine();
    int32_t exitLabel = 0;
    // The band entry branches to the exit before the exit has been emitted, so it uses the
    // position found by the preceding emission; the first emission starts with 0.
    int32_t prevExit = 0;

private:
    // Moves count consecutive registers, starting at first, to or from consecutive frame words
    // with one load or store multiple.
    void Group(int32_t op, int32_t first, int32_t count, int32_t slot) {
        MDynFrameGroup(op, first, count, Slot(slot), b_);
    }
    void Prologue();
    void PlanePass(const Pass& s);
    void ReadColumn(const Pass& s, int32_t c);
    void ReadRgb(int32_t row);
    void Store(const Pass& s);
    void RowOffset(int32_t i) { mpp::RowOffset(i, b_); }
    void Exit();
};

void Compiler4x4::Prologue() {
    const MPPPipeline& pipe = p_->pipe;
    // Whole 4 x 4 blocks only; nothing to do for a band without one.
    MDynBandEntry(p_, 3, 3, prevExit, b_);
    // The band entry leaves left, top, right and bottom in r6-r9; these two subtractions turn
    // right and bottom into width and height.
    MDynDPISEx2I3(kSub, 8, 8, 6, b_);
    MDynDPISEx2I3(kSub, 9, 9, 7, b_);
    Group(kStm, 6, 4, kLeft); // left, top, width, height
    // x start = (left - origin) * step + (source origin << 16), x end = x start + width * step.
    MMoveConst(11, static_cast<int32_t>(pipe.xStep), b_);
    // With left 8, origin 0, a step of 0x8000 (one half) and source origin 10, x start is 4 + 10 =
    // 14.0; a width of 16 then puts x end at 22.0. Only r10-r12 are used as scratch here, since
    // r0-r3 still carry incoming arguments.
    MSubConst(10, 6, pipe.scanDstOriginX, b_);
    MDynMulEx2(kMulOp, 10, 10, 11, 0, b_);
    MAddConst(10, 10, S(U(pipe.cropSrcOriginX) << 16), b_);
    Str(10, kXStart);
    MDynMulEx2(kMla, 12, 8, 11, 10, b_);
    Str(12, kXEnd);
    MMoveConst(11, static_cast<int32_t>(pipe.yStep), b_);
    MSubConst(10, 7, pipe.scanDstOriginY, b_);
    MDynMulEx2(kMulOp, 10, 10, 11, 0, b_);
    MAddConst(10, 10, S(U(pipe.cropSrcOriginY) << 16), b_);
    Str(10, kYStart);
    const int32_t dk = pipe.dst.planeCount == 3 ? 3 : 1;
    // r1 points to the destination pitches and r3 to the plane starts, and r3 is overwritten by
    // its own load. r9-r11 are overwritten too, so height and the start positions must already be
    // in the frame.
    MDynLoadArguments(1, 9, 3, 3, dk, b_); // pitches into r9-r11, plane starts into r3-r5
    Group(kStm, 9, dk, kDstPitches);
    Group(kStm, 3, dk, kDstPlanes);
    // The fifth argument, the array of source planes, lies on the caller's stack above this frame
    // and the saved registers. r0 is free for it because the band rectangle is no longer needed.
    MDynLSIOEx2(kLdr, 0, 13, p_->frameSize + kSavedBytes, b_);
    const int32_t sk = pipe.src.planeCount == 3 ? 3 : 1;
    MDynLoadArguments(2, 6, 0, 0, sk, b_); // pitches into r6-r8, planes into r0-r2
    Group(kStm, 6, sk, kSrcPitches);
    Group(kStm, 0, sk, kSrcPlanes);
}

// The pixel at column x >> 16 of the row into r6 (R), r8 (G), r14 (B).
void Compiler4x4::ReadRgb(int32_t row) {
    // Takes the row address from the given register and x from r7, and leaves both unchanged, so
    // the other sample rows of the column can use the same x.
    const int32_t bpp = p_->pipe.src.bitsPerPixel;
    MDynDPISEx2(kMov, 14, 0, 7, kLsr, 16, b_);
    if (bpp == 16) {
        MDynDPISEx2(kAdd, 14, row, 14, kLsl, 1, b_);
        MFlag(kHalf, b_);
        MDynLSIOEx2(kLdr, 14, 14, 0, b_);
        MDyRGB16decomposToRGB(14, 6, 8, 14, 0, b_, p_);
        return;
    }
    if (bpp == 24) {
        // Three bytes per pixel: column + (column << 1) gives the byte offset, to which the row
        // address is then added.
        MDynDPISEx2(kAdd, 14, 14, 14, kLsl, 1, b_);
        MDynDPISEx2I3(kAdd, 14, row, 14, b_);
    } else {
        MDynDPISEx2(kAdd, 14, row, 14, kLsl, 2, b_);
    }
    // r14 holds the pixel address and so must be loaded last; putting it earlier in this list
    // would destroy the address for the remaining channels.
    const int32_t regs[3] = {6, 8, 14};
    for (int32_t ch = 0; ch < 3; ++ch) {
        MFlag(kByte, b_);
        MDynLSIOEx2(kLdr, regs[ch], 14, p_->srcMaskPos[ch] / 8, b_);
    }
}

void Compiler4x4::ReadColumn(const Pass& s, int32_t c) {
    if (p_->pipe.src.kind != kKindRgb) {
        MDyn4x4ReadYUV(p_, c_, s.plane, c);
        return;
    }
    for (int32_t k = 0; k < s.rows; ++k) {
        int32_t reg = 0, byte = 0;
        Place(p_, s, c, k, &reg, &byte);
        // The first sample of a register is moved in, which clears what the previous block left
        // there; later samples are ORed in. Under transpose the register belongs to one column, so
        // its first sample is k == 0 rather than c == 0.
        const int32_t op = (p_->pipe.transpose ? k == 0 : c == 0) ? kMov : kOrr;
        ReadRgb(kRowReg[k]);
        if (s.plane == 0) {
            MDyRGBToY(kOutReg[reg], 6, 8, 14, 8 * byte, op, b_, p_);
        } else if (s.plane == 1) {
            // r4 is handed over as the spare register, which costs the destination pitch;
            // PlanePass reloads it before the store.
            MDyRGBToU(kOutReg[reg], 6, 8, 14, 4, 8 * byte, op, b_, p_);
        } else {
            MDyRGBToV(kOutReg[reg], 6, 8, 14, 4, 8 * byte, op, b_, p_);
        }
    }
}

void Compiler4x4::Store(const Pass& s) {
    const int32_t n = RegisterCount(p_, s);
    const int32_t m = SamplesPerRegister(p_, s);
    if (!s.interleaved) {
        // The divisors are passed in destination orientation. A transposed pass with h = 2 and v =
        // 1 has two registers of four samples, giving divisors 1 and 2, hence two word stores.
        MDyn4x4StoreRows(kOutReg[0], kOutReg[1], kOutReg[2], kOutReg[3], 4 / m, 4 / n, b_);
        return;
    }
    // Two-plane chroma: one byte per sample, the samples of a row 2 bytes apart.
    for (int32_t i = 0; i < n; ++i) {
        // Row 0 is addressed from r3 directly. For other rows r6 takes the full address first,
        // because r14, which held the row offset, is needed again for the shifted sample.
        int32_t base = 3;
        if (i > 0) {
            RowOffset(i);
            MDynDPISEx2I3(kAdd, 6, 3, i == 1 ? 4 : 14, b_);
            base = 6;
        }
        for (int32_t j = 0; j < m; ++j) {
            int32_t value = kOutReg[i];
            if (j > 0) {
                MDynDPISEx2(kMov, 14, 0, kOutReg[i], kLsr, 8 * j, b_);
                value = 14;
            }
            MFlag(kByte, b_);
            // For a mirrored plane s.bytes is -2, so the offsets run 0, -2 and onwards to the left
            // of the block's start.
            MDynLSIOEx2(kStr, value, base, j * s.bytes, b_);
        }
    }
}

// Emits two nested loops, block rows outside and blocks inside; the loops over k and c run at
// compile time and are unrolled in the output. Positions that must survive a block row live in the
// frame, as nearly all registers are reused.
void Compiler4x4::PlanePass(const Pass& s) {
    const MPPPipeline& pipe = p_->pipe;
    const bool t = pipe.transpose != 0;
    const bool rgb = pipe.src.kind == kKindRgb;
    MDynDPIEx2(kMov, 9, 0, 0, 0, b_);
    Str(9, kRow);
    Ldr(3, kDstPlanes, s.plane);
    if (!s.interleaved && s.bytes < 0) {
        // Mirrored: the row words start at their leftmost byte, before the band start.
        MSubConst(3, 3, SamplesPerRegister(p_, s) - 1, b_);
    }
    Str(3, kRowStart);
    Ldr(9, kYStart);
    Str(9, kYWork);
    // x counts luma pixels at every plane, so a plane with h = 2 moves two steps per sample.
    const int32_t xAdvance = static_cast<int32_t>(pipe.xStep * static_cast<uint32_t>(s.h));
    const bool table = p_->yuvAdjust && !s.greyFill;
    if (table) {
        const int32_t at = b_->count;
        // In ARM state pc reads two instructions ahead, hence the - 2. With the table at word 100
        // and this code at word 40, the distance is (100 - 40 - 2) * 4 = 232 bytes, and chroma
        // adds 256 to reach its half. A nonzero result is recorded in tooFar. r8 is set once per
        // pass, so the loops for a YUV source must leave it alone.
        if (MAddPCWithConst(8, (c_->prevTable - at - 2) * 4 + (s.plane > 0 ? 256 : 0), 16, b_) != 0) {
            c_->tooFar = 1;
        }
    }
    const int32_t rowStart = b_->count;
    // Source rows of the block row: (y + k * v * step) >> (16 + log2 of the source plane's divisor).
    Ldr(9, kYWork);
    if (!s.greyFill) {
        Ldr(10, kSrcPlanes, s.srcPlane);
        Ldr(11, kSrcPitches, s.srcPlane);
    }
    // y is a luma position in 16.16 form. For a source plane of half height the shift is 17, so y
    // = 6.0 (0x60000) selects row 3.
    const int32_t rowShift = 16 + Log2(p_->srcVDiv[s.srcPlane]);
    for (int32_t k = 0; k < s.rows && !s.greyFill; ++k) {
        int32_t y = 9;
        if (k > 0) {
            // Sample row k lies k * v luma rows below the block's top: with v = 2 the second row
            // is read at y + 2 * step. r12 is used so that r9 keeps the block's own y.
            MAddConst(12, 9, static_cast<int32_t>(pipe.yStep * static_cast<uint32_t>(k * s.v)), b_);
            y = 12;
        }
        MDynDPISEx2(kMov, 6, 0, y, kLsr, rowShift, b_);
        MDynMulEx2(kMla, kRowReg[k], 6, 11, 10, b_);
    }
    // The next block row's y is saved now, because r9 becomes an output register as soon as the
    // block loop starts.
    MAddConst(9, 9, static_cast<int32_t>(pipe.yStep * 4u), b_);
    Str(9, kYWork);
    Ldr(3, kRowStart);
    Ldr(7, kXStart);
    Ldr(4, kDstPitches, s.plane);
    // r8 can hold the advance only when neither the table address nor the green channel needs it;
    // otherwise the advance is added as a constant.
    if (!table && !rgb) {
        MMoveConst(8, xAdvance, b_);
    }
    if (s.greyFill) {
        // 128 is spread to 0x8080 and then to 0x80808080. This is repeated for each block row
        // since r9 and r10 are overwritten by the row count and height at its end.
        MDynDPIEx2(kMov, 9, 0, 128, 0, b_);
        MDynDPISEx2(kOrr, 9, 9, 9, kLsl, 8, b_);
        MDynDPISEx2(kOrr, 9, 9, 9, kLsl, 16, b_);
        for (int32_t i = 1; i < RegisterCount(p_, s); ++i) {
            MDynDPISEx2I3(kMov, kOutReg[i], 0, 9, b_);
        }
    }
    const int32_t block = b_->count;
    for (int32_t c = 0; c < s.cols; ++c) {
        if (!s.greyFill) {
            ReadColumn(s, c);
        }
        // x advances in a grey fill as well, although nothing is read, because the block loop ends
        // on x.
        if (table || rgb) {
            MAddConst(7, 7, xAdvance, b_);
        } else {
            MDynDPISEx2I3(kAdd, 7, 7, 8, b_);
        }
    }
    if (rgb) {
        // The RGB conversion may have used r4 as its spare register, so the pitch is fetched again
        // for the store and the pointer step below.
        Ldr(4, kDstPitches, s.plane);
    }
    Store(s);
    if (t) {
        // Under transpose the block's columns lie on successive destination rows, so the next
        // block is s.cols pitches further on.
        MDynDPISEx2(kAdd, 3, 3, 4, kLsl, Log2(s.cols), b_);
    } else {
        // Negative for a mirrored plane: four samples of -1 byte move r3 back by 4.
        MAddConst(3, 3, s.cols * s.bytes, b_);
    }
    Ldr(6, kXEnd);
    // A block adds cols * h = 4 steps to x and the width is a multiple of 4, so x lands exactly on
    // x end. The test is at the bottom, so one block is always written; the band entry has to keep
    // empty bands out.
    MDynDPISEx2I3(kCmp, 0, 7, 6, b_);
    Branch(kLt, block);
    // Block-row end: the next block row of the destination plane.
    Ldr(3, kRowStart);
    if (t) {
        MAddConst(3, 3, s.rows * s.bytes, b_);
    } else {
        MDynDPISEx2(kAdd, 3, 3, 4, kLsl, Log2(s.rows), b_);
    }
    Str(3, kRowStart);
    Ldr(9, kRow);
    Ldr(10, kHeight);
    // The count is in luma rows for every plane, so a subsampled plane also adds 4 and compares
    // with the full height.
    MDynDPIEx2(kAdd, 9, 9, 4, 0, b_);
    MDynDPISEx2I3(kCmp, 0, 9, 10, b_);
    // The store sits between compare and branch, which is fine because a store does not change the
    // flags.
    Str(9, kRow);
    Branch(kLt, rowStart);
}

void Compiler4x4::Exit() {
    // Recorded for the band entry of the next emission, as an instruction index.
    exitLabel = b_->count;
    MAddConst(13, 13, p_->frameSize, b_);
    MFlag(kFD | kBlockWriteBack, b_);
    // The list must match the ten words behind kSavedBytes; loading the saved lr into pc returns
    // to the caller.
    MDynLSMEx2(kLdm, 13, 0x8ff8, b_); // LDMIA sp!, {r3-r11, pc}
}

void Compiler4x4::Routine() {
    Prologue();
    for (int32_t plane = 0; plane < PassCount(p_); ++plane) {
        PlanePass(PassOf(p_, plane));
    }
    Exit();
}

// Every destination pixel of the area reads inside the source rectangle, which lies in the source.
bool ReadsInside(const MDynPara* p) {
    const MPPPipeline& pipe = p->pipe;
    const __tag_rect& r = pipe.srcRect;
    if (!SourceRectInImage(p)) {
        return false;
    }
    // Scan width runs along the destination height under transpose, so the extents are swapped
    // before being paired with the steps.
    const int64_t w = pipe.transpose ? pipe.dstHeight : pipe.dstWidth;
    const int64_t h = pipe.transpose ? pipe.dstWidth : pipe.dstHeight;
    auto inside = [](int64_t origin, uint32_t step, int64_t count, int32_t lo, int32_t hi) {
        // Computed in 64 bits so that large sizes cannot wrap. With origin 10, step 0x8000 and 16
        // pixels, the last read is at 17.5, pixel 17, so hi must be at least 18.
        const int64_t first = origin, last = (int64_t{origin} * 65536 + (count - 1) * step) >> 16;
        return count > 0 && first >= lo && last <= hi - 1;
    };
    return inside(pipe.cropSrcOriginX, pipe.xStep, w, r.left, r.right) &&
           inside(pipe.cropSrcOriginY, pipe.yStep, h, r.top, r.bottom);
}

} // namespace

// Accepts only the layouts the emitters above can handle. It is tested before any code is emitted,
// and the code relies on these limits without testing them again.
bool Yuv4x4Supported(const MDynPara* p) {
    const MPPChannelBlock& s = p->pipe.src;
    const MPPChannelBlock& d = p->pipe.dst;
    if (p->classPair != kYuvToYuv && p->classPair != kRgbToYuv) {
        return false;
    }
    if (d.packed || s.packed || p->bilinear[0] || p->bilinear[1] || p->bilinear[2]) {
        return false;
    }
    for (int32_t i = 0; i < 3; ++i) {
        if (!Halves(p->srcHDiv[i]) || !Halves(p->srcVDiv[i]) || !Halves(p->dstHDiv[i]) || !Halves(p->dstVDiv[i])) {
            return false;
        }
        const int32_t bytes = d.bytesPerStep[i] < 0 ? -d.bytesPerStep[i] : d.bytesPerStep[i];
        // Luma must be one byte per step; chroma may also be two, in either direction, which
        // selects the interleaved store.
        if (d.kind != kKindGrey && bytes != 1 && !(i > 0 && bytes == 2)) {
            return false;
        }
    }
    if (s.kind == kKindRgb) {
        if (p->srcDesc.word8.palette != nullptr && s.bitsPerPixel <= 8) {
            return false;
        }
        if (s.bitsPerPixel != 16 && s.bitsPerPixel != 24 && s.bitsPerPixel != 32) {
            return false;
        }
        for (int32_t c = 0; c < 3; ++c) {
            // 24 and 32 bit pixels are read with byte loads, so each channel must be a whole byte;
            // 16 bit pixels are split by shifts and may have narrower channels.
            if (p->srcMaskSize[c] > 8 || (s.bitsPerPixel != 16 && !ByteMask(p->srcMaskSize[c], p->srcMaskPos[c]))) {
                return false;
            }
        }
    } else if (s.bytesPerStep[0] != 1) {
        return false;
    }
    // The table is two halves of 256 bytes, luma first and chroma at offset 256.
    if (p->yuvAdjust && (p->table == nullptr || p->tableSize != 512)) {
        return false;
    }
    // With a zero x step, x end would equal x start and the block loop would stop after one block.
    return p->pipe.xStep != 0 && p->pipe.yStep != 0 && ReadsInside(p);
}

// Portable form: the same positions, samples, register words and stores as the generated routine.
void ReferenceYuv4x4Stretch(const MDynPara* p, const __tag_rect* scanRect, const int32_t dstPitch[3],
                            const int32_t srcPitch[3], uint8_t* const dstStart[3], uint8_t* const srcPlane[3]) {
    const MPPPipeline& pipe = p->pipe;
    const int32_t left = scanRect->left, top = scanRect->top;
    // Rounds down to whole blocks: 10 becomes 8 and 3 becomes 0. A negative size stays negative,
    // so the test below catches it too.
    const int32_t width = S(U(scanRect->right - left) & ~3u), height = S(U(scanRect->bottom - top) & ~3u);
    if (width <= 0 || height <= 0) {
        return;
    }
    const uint32_t xs = pipe.xStep, ys = pipe.yStep;
    const uint32_t xStart = U(left - pipe.scanDstOriginX) * xs + (U(pipe.cropSrcOriginX) << 16);
    const uint32_t xEnd = xStart + U(width) * xs;
    const uint32_t yStart = U(top - pipe.scanDstOriginY) * ys + (U(pipe.cropSrcOriginY) << 16);
    const bool rgb = pipe.src.kind == kKindRgb;
    for (int32_t plane = 0; plane < PassCount(p); ++plane) {
        const Pass s = PassOf(p, plane);
        const bool table = p->yuvAdjust && !s.greyFill;
        const uint8_t* lut = table ? p->table + (plane > 0 ? 256 : 0) : nullptr;
        const int32_t pitch = dstPitch[plane];
        const int32_t srcBytes = pipe.src.bytesPerStep[s.srcPlane];
        const int32_t colShift = 16 + Log2(p->srcHDiv[s.srcPlane]);
        const int32_t rowShift = 16 + Log2(p->srcVDiv[s.srcPlane]);
        uint8_t* rowStart = dstStart[plane];
        if (!s.interleaved && s.bytes < 0) {
            rowStart -= SamplesPerRegister(p, s) - 1;
        }
        uint32_t y = yStart;
        for (int32_t row = 0; row < height; row += 4) {
            const uint8_t* src[4] = {};
            for (int32_t k = 0; k < s.rows && !s.greyFill; ++k) {
                const uint32_t at = (y + ys * U(k * s.v)) >> rowShift;
                // The product wraps in 32 bits and is then taken as signed, so a negative pitch
                // steps backwards through the source.
                src[k] = srcPlane[s.srcPlane] + S(at * U(srcPitch[s.srcPlane]));
            }
            y += 4 * ys;
            uint8_t* r3 = rowStart;
            uint32_t x = xStart;
            do {
                // The 0x80 bytes are the result of a grey fill; in other passes the first sample
                // of each register replaces them.
                uint32_t out[4] = {0x80808080u, 0x80808080u, 0x80808080u, 0x80808080u};
                for (int32_t c = 0; c < s.cols; ++c) {
                    for (int32_t k = 0; k < s.rows && !s.greyFill; ++k) {
                        int32_t reg = 0, byte = 0;
                        Place(p, s, c, k, &reg, &byte);
                        uint32_t v;
                        if (rgb) {
                            const uint32_t col = x >> 16;
                            uint32_t word = 0;
                            const uint8_t* px = src[k] + col * U(pipe.src.bitsPerPixel / 8);
                            // Copies just the 2, 3 or 4 bytes of the pixel, without asking for
                            // alignment, and the zeroed word keeps the unused bytes 0.
                            memcpy(&word, px, static_cast<size_t>(pipe.src.bitsPerPixel / 8));
                            int32_t ch[3];
                            for (int32_t i = 0; i < 3; ++i) {
                                const int32_t size = p->srcMaskSize[i], pos = p->srcMaskPos[i];
                                const uint32_t m = (word & (((1u << size) - 1u) << pos));
                                // Brings the channel's top bit to bit 7. Five bits at position 11
                                // give e = 8, so 0xF800 becomes 0xF8; five bits at position 0 give
                                // e = -3, so 31 becomes 248. The low bits stay 0.
                                const int32_t e = pos + size - 8;
                                ch[i] = S(e > 0 ? m >> e : m << -e);
                            }
                            if (plane == 0) {
                                v = U(RgbToY(p->dstDesc.depth, ch[0], ch[1], ch[2]));
                            } else {
                                int32_t cu = 0, cv = 0;
                                RgbToUV(p->dstDesc.depth, ch[0], ch[1], ch[2], &cu, &cv);
                                v = U(plane == 1 ? cu : cv);
                            }
                        } else {
                            v = src[k][(x >> colShift) * U(srcBytes)];
                            if (lut != nullptr) {
                                v = lut[v];
                            }
                        }
                        const bool first = pipe.transpose ? k == 0 : c == 0;
                        out[reg] = (first ? 0u : out[reg]) | v << (8 * byte);
                    }
                    x += xs * U(s.h);
                }
                const int32_t n = RegisterCount(p, s), m = SamplesPerRegister(p, s);
                for (int32_t i = 0; i < n; ++i) {
                    uint8_t* at = r3 + static_cast<intptr_t>(i) * pitch;
                    if (s.interleaved) {
                        for (int32_t j = 0; j < m; ++j) {
                            at[j * s.bytes] = static_cast<uint8_t>(out[i] >> (8 * j));
                        }
                        continue;
                    }
                    for (int32_t j = 0; j < m; ++j) {
                        at[j] = static_cast<uint8_t>(out[i] >> (8 * j));
                    }
                }
                // The loop test that follows compares x as signed, like the kLt branch of the
                // generated routine, so both stop at the same block.
                r3 += pipe.transpose ? static_cast<intptr_t>(s.cols) * pitch : s.cols * s.bytes;
            } while (S(x) < S(xEnd));
            rowStart += pipe.transpose ? s.rows * s.bytes : static_cast<intptr_t>(s.rows) * pitch;
        }
    }
}

namespace {

// One pass of the routine; state holds the exit label of the previous pass.
void Emit4x4(MDynPara* para, MDynCompileCtx* ctx, void* state) {
    // state points to a label owned by Compile4x4: read as the previous exit before emitting, and
    // replaced by the new one afterwards.
    int32_t* exitLabel = static_cast<int32_t*>(state);
    Compiler4x4 compiler(para, ctx);
    compiler.prevExit = *exitLabel;
    compiler.Routine();
    *exitLabel = compiler.exitLabel;
}

int32_t Compile4x4(MDynPara* para) {
    MDynCompileCtx ctx;
    MDynBeginCompile(para, &ctx);
    ctx.rowsPerBlock = 4;
    MDynStretchLayout(para, 0);
    // A frame of at most 255 bytes fits the 8 bit immediate of an ARM add. Unsupported input
    // returns the same code as a null parameter block.
    if (!Yuv4x4Supported(para) || para->frameSize > 255) {
        return kNoCodeMemory;
    }
    // Must outlive all the emission passes, since each one hands its exit position to the next
    // through it.
    int32_t exitLabel = 0;
    return MDynCompilePasses(para, &ctx, Emit4x4, &exitLabel);
}

} // namespace

} // namespace mpp

using namespace mpp;

extern "C" {

// Produces U alone by passing kNone for the V register; spare is a register the conversion may
// overwrite.
PEXLIN_EXPORT void MDyRGBToU(int32_t u, int32_t r, int32_t g, int32_t b, int32_t spare, int32_t position, int32_t op,
                             MDynCodeBuffer* buffer, const MDynPara* para) {
    MDyRGBToUV(u, kNone, r, g, b, spare, position, op, buffer, para);
}

PEXLIN_EXPORT void MDyRGBToV(int32_t v, int32_t r, int32_t g, int32_t b, int32_t spare, int32_t position, int32_t op,
                             MDynCodeBuffer* buffer, const MDynPara* para) {
    MDyRGBToUV(kNone, v, r, g, b, spare, position, op, buffer, para);
}

// The reads of block column `column` of the pass over destination plane `plane`, from a YUV source:
// one byte load per sample row (through the adjustment table when there is one), merged into the
// row registers.
PEXLIN_EXPORT int32_t MDyn4x4ReadYUV(MDynPara* para, MDynCompileCtx* ctx, int32_t plane, int32_t column) {
    MDynCodeBuffer* b = ctx->code;
    const Pass s = PassOf(para, plane);
    const int32_t srcBytes = para->pipe.src.bytesPerStep[s.srcPlane];
    const int32_t shift = 16 + Log2(para->srcHDiv[s.srcPlane]);
    // An ARM load can shift its index only once. With one byte per sample that shift turns x into
    // the column; otherwise the column goes into r14 first and the load's shift scales it by the
    // sample size. r14 then serves all sample rows, so the loop must not touch it.
    if (srcBytes != 1) {
        MDynDPISEx2(kMov, 14, 0, 7, kLsr, shift, b);
    }
    for (int32_t k = 0; k < s.rows; ++k) {
        int32_t reg = 0, byte = 0;
        Place(para, s, column, k, &reg, &byte);
        MFlag(kByte, b);
        if (srcBytes == 1) {
            MDynLSROEx2(kLdr, 6, kRowReg[k], 7, kLsr, shift, b);
        } else {
            MDynLSROEx2(kLdr, 6, kRowReg[k], 14, kLsl, Log2(srcBytes), b);
        }
        if (para->yuvAdjust) {
            MFlag(kByte, b);
            // The sample just read indexes the table at r8, which PlanePass has already pointed at
            // the half for this plane.
            MDynLSROEx2(kLdr, 6, 8, 6, kLsl, 0, b);
        }
        const bool first = para->pipe.transpose ? k == 0 : column == 0;
        MDynDPISEx2(first ? kMov : kOrr, kOutReg[reg], first ? 0 : kOutReg[reg], 6, kLsl, 8 * byte, b);
    }
    return 0;
}

// The stores of one block: 4 / vdiv row words at r3 + i * pitch (pitch in r4, 3 * pitch formed in
// r14), each a word (hdiv 1) or a halfword (hdiv 2).
PEXLIN_EXPORT int32_t MDyn4x4StoreRows(int32_t row0, int32_t row1, int32_t row2, int32_t row3, int32_t hdiv,
                                       int32_t vdiv, MDynCodeBuffer* buffer) {
    // With vdiv 2 only row0 and row1 are stored and the other two arguments are ignored.
    const int32_t rows[4] = {row0, row1, row2, row3};
    for (int32_t i = 0; i < 4 / vdiv; ++i) {
        RowOffset(i, buffer);
        MFlag(hdiv == 2 ? kHalf : 0, buffer);
        if (i == 0) {
            MDynLSIOEx2(kStr, rows[i], 3, 0, buffer);
        } else {
            // The offset in r14 is formed in full beforehand because an ARM halfword store takes a
            // register offset without a shift; the zero shift suits both widths.
            MDynLSROEx2(kStr, rows[i], 3, i == 1 ? 4 : 14, kLsl, 0, buffer);
        }
    }
    return 0;
}

PEXLIN_EXPORT int32_t Compile_AnyToYUV_4x4Stretch(MDynPara* para) {
    if (para == nullptr) {
        return kNoCodeMemory;
    }
    return Compile4x4(para);
}

} // extern "C"
