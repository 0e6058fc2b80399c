// Converter internals: format codes, constant block, lookup tables, emitter state, compile context.
#ifndef PEXLIN_MPP_INTERNAL_H
#define PEXLIN_MPP_INTERNAL_H

#include <stdint.h>

#include "mpp.h"

namespace mpp {

// Two's-complement views of a word, for arithmetic that wraps as the processor's does.
inline uint32_t U(int32_t v) {
    return static_cast<uint32_t>(v);
}
inline int32_t S(uint32_t v) {
    return static_cast<int32_t>(v);
}

// ---- Result codes ----
constexpr int32_t kOk = 0;
constexpr int32_t kBadArgument = 2;
constexpr int32_t kUnknownFormat = 3;
constexpr int32_t kNoMemory = 4;
constexpr int32_t kNoCodeMemory = -1;
constexpr int32_t kCodeNotLockable = -2;

// ---- Descriptor kinds ----
constexpr int32_t kKindRgb = 256;
constexpr int32_t kKindGrey = 640;
constexpr int32_t kKindPlanarAnyVFirst = 768;
constexpr int32_t kKindPlanarAny = 1024;
constexpr int32_t kKindI420 = 1025;
constexpr int32_t kKindYyuv = 0x70000008; // Y0 Y1 U V

constexpr int32_t kColour601Studio = 0x10001;
constexpr int32_t kColour601Full = 0x10002;
constexpr int32_t kColour709Studio = 0x20001;
constexpr int32_t kColour709Full = 0x20002;

// Class pairs.
enum { kYuvToYuv = 0, kYuvToRgb = 1, kRgbToRgb = 2, kRgbToYuv = 3 };

int32_t MPPParseFormat(MPPFormatDesc* out, const MPPImageFormat* in);
int32_t MPPInitChannelBlock(const MPPFormatDesc* desc, MPPChannelBlock* block, int32_t divisors[6]);
int32_t MPPSetChannelLayout(const MPPFormatDesc* desc, MPPChannelBlock* block, int32_t divisors[6]);
void MPPSetChannelPlanes(int32_t kind, MPPChannelBlock* block, uint8_t* const plane[3], const int32_t pitch[3]);
int32_t MPPClassPair(int32_t dstKind, int32_t srcKind);
// A colour space that is none of the three others reads as BT.601 studio range.
int32_t MPPNormalColourSpace(int32_t number);
int32_t MGetMaskSize(uint32_t mask);
int32_t MGetMaskPos(uint32_t mask);

// Read-only constant block (0x150 bytes, little-endian words).
constexpr uint32_t kConstBlockSize = 0x150;
extern const uint8_t kConstBlock[kConstBlockSize];
int32_t ConstWord(uint32_t byteOffset);
// Index of a colour space in the coefficient sets: 0x10002, 0x20002, 0x20001, 0x10001.
int32_t ColourSetIndex(int32_t colourSpace);
// YUV to RGB set: Y gain, VR, VG, UB, UG, R offset, G offset, B offset.
void YuvToRgbSet(int32_t colourSpace, int32_t out[8]);
// RGB to YUV set: YR, YG, YB, UR, UG, UB, VR, VG, VB.
void RgbToYuvSet(int32_t colourSpace, int32_t out[9]);

// ---- Lookup tables and adjustment arithmetic ----
int32_t MFixMul8(int32_t f, int32_t v);
int32_t MPPAdjustFactor(int32_t v);
int32_t MPPAdjustGain(const MPPParam* p, int32_t value, bool withSaturation);
int32_t MPPAdjustOffset(const MPPParam* p, int32_t offset, int32_t coefficient);
// Builds the table of the class pair into para (heap); 0, or kNoMemory. No table leaves size 0.
int32_t MPPBuildLookupTable(MDynPara* para);
void MPPFreeLookupTable(MDynPara* para);
// YUV to RGB into a 16-bit destination whose channels are 5 or 6 bits wide: the lookup table yields
// channel-width values. Other 16-bit layouts (narrower channels) convert through 8-bit values.
inline bool ChannelWidthTable(const MDynPara* para) {
    if (para->dstDesc.depth != 16) {
        return false;
    }
    for (int32_t c = 0; c < 3; ++c) {
        if (para->dstMaskSize[c] != 5 && para->dstMaskSize[c] != 6) {
            return false;
        }
    }
    return true;
}

// ---- Emitter state ----
void MCond(int32_t cond, MDynCodeBuffer* buffer);
void MFlag(int32_t flags, MDynCodeBuffer* buffer);
int32_t MGetBits(uint32_t value, int32_t* shift);

constexpr int32_t kNone = 0xffffff; // a register argument whose output is not wanted

// Operation numbers.
enum {
    kAnd = 0, kEor = 1, kSub = 2, kRsb = 3, kAdd = 4, kAdc = 5, kSbc = 6, kRsc = 7,
    kTst = 8, kTeq = 9, kCmp = 10, kCmn = 11, kOrr = 12, kMov = 13, kBic = 14, kMvn = 15,
    kQadd = 16, kQsub = 18, kQdadd = 20, kQdsub = 22,
    kMulOp = 16, kMla = 17,
    kUmull = 4, kUmlal = 5, kSmull = 6, kSmlal = 7,
    kLdr = 22, kStr = 23, kPld = 34,
    kLdm = 61, kStm = 62,
    kB = 32, kBl = 33, kBlx = 41, kBx = 40,
    kSmla = 100, kSmlal_xy = 101, kSmlaw = 102, kSmul = 103, kSmulw = 104, kSmlad = 112
};
enum { kLsl = 0, kLsr = 1, kAsr = 2, kRor = 3 };
enum { kEq = 0, kNe = 1, kCs = 2, kCc = 3, kMi = 4, kPl = 5, kVs = 6, kVc = 7, kHi = 8, kLs = 9,
       kGe = 10, kLt = 11, kGt = 12, kLe = 13, kAl = 14 };
// Load/store modifier flags.
enum { kWriteBack = 1, kPostIndex = 2, kDouble = 4, kByte = 16, kHalf = 32, kSigned = 64 };
// Block addressing modes.
enum { kDA = 0, kIA = 1, kDB = 2, kIB = 3, kFD = 4, kBlockWriteBack = 16 };

// ---- Compile context ----
} // namespace mpp

struct MDynCompileCtx {
    int32_t labelRowStart;
    int32_t labelInterior;
    int32_t labelEdge;
    int32_t labelRowEnd;
    int32_t labelTable;
    int32_t labelPalette;
    int32_t srcPlaneClass;
    int32_t dstPlaneClass;
    int32_t readChroma[4];
    int32_t storeChroma[4];
    int32_t readPos[4];
    int32_t storePos[4];
    int32_t srcLumaSwap;
    int32_t dstLumaSwap;
    int32_t palette;
    int32_t rowsPerBlock;
    MDynCodeBuffer* code;
    int32_t unpack;
    // Labels of the previous pass, for forward branches and table addresses.
    int32_t prevRowEnd;
    int32_t prevEdge;
    int32_t prevInterior;
    int32_t prevTable;
    int32_t prevPalette;
    int32_t firstInterior;
    int32_t lastInterior;
    int32_t tooFar; // a table address did not fit its add sequence
    // Labels of the 24-bit block store (second form and end), this pass and the previous one.
    int32_t labelStr24Second;
    int32_t labelStr24End;
    int32_t prevStr24Second;
    int32_t prevStr24End;
    int32_t halfScale; // one source pixel fills a 2 x 2 destination block
    // YYUV (Y0 Y1 U V) sides: the luma of pixel x is byte x + (x & ~1) of its row.
    int32_t srcYyuv;
    int32_t dstYyuv;
};

namespace mpp {

// ---- Pixel-step emitters ----
void MUV2CrCgCbOffsetEx(int32_t u, int32_t v, int32_t outV, int32_t outU, int32_t table, int32_t spare,
                        int32_t uIndex, int32_t vIndex, MDynCompileCtx* ctx, MDynCodeBuffer* buffer);
void MCrCgCbOffset2RGBEx(int32_t y, int32_t g, int32_t b, int32_t vWord, int32_t uWord, int32_t table,
                         int32_t spare, const int32_t dither[3], int32_t withDither, MDynCompileCtx* ctx,
                         MDynCodeBuffer* buffer, const MDynPara* para);
int32_t MSameRGB(const MDynPara* para);
// Frame slots of the stretch compilers; returns the frame size.
int32_t MYUVCalPixelShift(int32_t subPixel, const MDynPara* para);

// Value of an RGB to YUV emitter, as the generated code computes it (for the reference converter).
int32_t RgbToY(int32_t colourSpace, int32_t r, int32_t g, int32_t b);
void RgbToUV(int32_t colourSpace, int32_t r, int32_t g, int32_t b, int32_t* u, int32_t* v);

// What the routine emitters of the compilers share: the compile record, context and code buffer,
// frame-slot words relative to sp and branches to a label.
class MDynEmitter {
protected:
    MDynEmitter(MDynPara* para, MDynCompileCtx* ctx) : p_(para), c_(ctx), b_(ctx->code) {}
    int32_t Slot(int32_t s, int32_t word = 0) const { return p_->slot[s] + 4 * word; }
    void Ldr(int32_t rd, int32_t slot, int32_t word = 0) { MDynLSIOEx2(kLdr, rd, 13, Slot(slot, word), b_); }
    void Str(int32_t rd, int32_t slot, int32_t word = 0) { MDynLSIOEx2(kStr, rd, 13, Slot(slot, word), b_); }
    void Branch(int32_t cond, int32_t target) {
        MCond(cond, b_);
        MDynBIOEx2(kB, (target - b_->count - 2) * 4, b_);
    }

    MDynPara* p_;
    MDynCompileCtx* c_;
    MDynCodeBuffer* b_;
};

// Frame slots of the per-pixel and fixed-scale compilers (indexes into MDynPara::slot; each
// compiler assigns the offsets of the groups it uses).
enum {
    kSlotRow = 0, kSlotCol, kSlotXStart, kSlotSpare, kSlotYAcc, kSlotYFrac0, kSlotYFrac1,
    kSlotPlanes, kSlotRow0, kSlotRow1, kSlotPitches, kSlotNext0, kSlotNext1,
    kSlotDstPtr, kSlotDstPitch, kSlotRowSkip, kSlotRect, kSlotSavedRight
};

// Pieces of the per-pixel compiler that the block compilers share.
// One register, or `count` registers from `first` through r12, stored (kStm) to or loaded (kLdm)
// from the frame at offset.
void MDynFrameGroup(int32_t op, int32_t first, int32_t count, int32_t offset, MDynCodeBuffer* b);
// Table address pc-relative into rd (two adds); marks the context when it does not fit.
void TableAddressOf(int32_t rd, int32_t label, MDynCompileCtx* c);
// Conversion of the channels r6, r7, r8 for the class pair (chroma: convert U and V as well).
void MDyConvertPixel(const MDynPara* p, MDynCompileCtx* c, bool chroma);
// R, G, B (and alpha) of r6, r7, r8 packed into register a.
void MDyPackRGB(const MDynPara* p, const MDynCompileCtx* c, int32_t a);
// Offset register of one plane's sample at a 2 x 2 block position (bytes-per-step and pitch parts).
void MDyBlockOffset(const MDynPara* p, const MDynCompileCtx* c, int32_t reg, int32_t plane, int32_t position,
                    bool luma);
// Store of one converted sub-pixel of a 2 x 2 block at its store position.
void MDyStorePixel(const MDynPara* p, MDynCompileCtx* c, int32_t position, bool chroma);
// Destination pointers advanced past a 2 x 2 block.
void MDynStepDstPointers(const MDynPara* p, const MDynCompileCtx* c);
// The packed word r12 stored at r3 + offset register by the destination depth.
void MDyStorePixelWord(const MDynPara* p, int32_t offset, MDynCodeBuffer* b);
// Routine entry: r3-r11 and lr saved, the frame opened, the scan rectangle loaded into r6-r9
// (left, top, right, bottom) and cut down to whole blocks (right - left and bottom - top cleared of
// the mask bits; a mask of 0 keeps that side), an empty band branching to exitLabel.
void MDynBandEntry(const MDynPara* p, int32_t columnMask, int32_t rowMask, int32_t exitLabel, MDynCodeBuffer* b);
// Frame offsets of the slot groups the flags select, packed from offset 0, and the frame size.
void MDynStackLayout(MDynPara* para, uint32_t sourceFlags, uint32_t destinationFlags);
// Columns (and rows) per block of the routine Compile_AnyToAnyFix generates for para: 2 or 4.
int32_t MDynFixBlockSize(const MDynPara* para);
// Kinds 3 and 4 at 1:1 take the fixed-scale compiler, not the 2 x 2 one: a packed YUV side, YUV to
// YUV, or RGB into two-plane 4:2:0 with flags.
bool FixedScaleServes(const MDynPara* para);

// ---- Portable reference of the per-pixel compiler ----
// Converts the scan rectangle exactly as the routine that Compile_AnyToAny_nXm (n = m = 1 or 2) or
// Compile_AnyToAnyFix (n = its block size, 2 or 4) generates for `para` would, reading the lookup
// table and palette from `para`.
void ReferenceAnyToAny(const MDynPara* para, int32_t n, const __tag_rect* scanRect, const int32_t dstPitch[3],
                       const int32_t srcPitch[3], uint8_t* const dstStart[3], uint8_t* const srcPlane[3]);

// The 4 x 4 stretch compiler takes this conversion (formats, sampling and reads inside the source).
bool Yuv4x4Supported(const MDynPara* para);
// Portable form of the routine that Compile_AnyToYUV_4x4Stretch generates for `para`.
void ReferenceYuv4x4Stretch(const MDynPara* para, const __tag_rect* scanRect, const int32_t dstPitch[3],
                            const int32_t srcPitch[3], uint8_t* const dstStart[3], uint8_t* const srcPlane[3]);

// Parity that the destination column of scan column c has beyond c's own: the destination column
// is c, or, mirrored, area left + area right - 1 - c. Column pairs (a luma pair, a chroma sample of
// half width) start at even destination columns; a band starts inside a pair when (c + this) is odd.
inline int32_t DstColumnParity(const MDynPara* para) {
    return para->pipe.mirror ? (para->pipe.dstWidth & 1) : 0;
}

// The same along scan columns: destination columns, or, transposed, destination rows (flipped:
// from the other edge).
inline int32_t ScanColumnParity(const MDynPara* para) {
    const MPPPipeline& p = para->pipe;
    return p.transpose ? (p.flip ? p.dstHeight & 1 : 0) : (p.mirror ? p.dstWidth & 1 : 0);
}

// The same for destination rows along scan rows: scan rows run along destination rows (flipped:
// from the other edge) or, transposed, along destination columns (mirrored: from the other edge).
// A pair of scan rows shares a half-height (or, transposed, half-width) chroma sample when the
// destination coordinate of the first one is even, that is when (row + this) is even.
inline int32_t ScanRowParity(const MDynPara* para) {
    const MPPPipeline& p = para->pipe;
    return p.transpose ? (p.mirror ? p.dstWidth & 1 : 0) : (p.flip ? p.dstHeight & 1 : 0);
}

// Columns of the (1, 1) or (2, 2) compiler whose bilinear reads need no clamping.
void InteriorColumns(const MDynPara* para, int32_t n, int32_t* first, int32_t* last);
// Loads the routine's pitch and plane arguments: LDMIA of three registers from firstPitch and
// firstPlane, or one LDR each.
void MDynLoadArguments(int32_t pitches, int32_t firstPitch, int32_t planes, int32_t firstPlane, int32_t count,
                       MDynCodeBuffer* buffer);
// A fresh compile context and code buffer (condition always) with the context flags of the pair.
void MDynBeginCompile(MDynPara* para, MDynCompileCtx* ctx);
// The source rectangle lies inside the source image (the routines read only inside it).
bool SourceRectInImage(const MDynPara* para);
// The two emission passes of a compile: sizing, code memory, writing. emit writes the routine body
// (its labels in ctx); the lookup table and the palette follow it. 0, -1 (no code memory, or a
// routine whose passes differ or whose table address does not fit) or -2 (not lockable).
using MDynEmitRoutine = void (*)(MDynPara* para, MDynCompileCtx* ctx, void* state);
int32_t MDynCompilePasses(MDynPara* para, MDynCompileCtx* ctx, MDynEmitRoutine emit, void* state);
// The source rectangle lies in the source image and every destination pixel of the area reads
// inside it (positions of the per-pixel compiler, which the block compilers share).
bool CompiledReadsInside(const MDynPara* para);
// Compile-context flags shared by the compiler and the reference.
void FillContextFlags(const MDynPara* para, MDynCompileCtx* ctx);
// Order, chroma reads and chroma stores of the four sub-pixels of a 2 x 2 block.
void FillBlockOrder(const MDynPara* para, MDynCompileCtx* ctx);

// ---- 2 x 2 block compilers ----
// Block sizes of the pipeline box for the routines of the 2 x 2 compilers (the per-pixel compiler
// uses 1 and 2).
constexpr int32_t kBlockForm2x2 = 0x22;
constexpr int32_t kBlockFormStretch = 0x23;
// Block size of the pipeline box for the routines of the 4 x 4 stretch compiler (4 stands for the
// fixed-scale compiler's word forms).
constexpr int32_t kBlockForm4x4Stretch = 0x44;
// Compiles a kind 3 or 4 pipeline with a 2 x 2 compiler when one serves it: the result of the
// compiler, with *blockSize set on success; kNoCodeMemory when none serves it.
int32_t Compile2x2Kind(MDynPara* para, int32_t* blockSize);
// The fixed-point RGB to YUV form of the 1:1 compiler (chroma-mode number 3, not transposed,
// planar or grey destination): 4 x 2 blocks.
bool FixedPointRgbToYuv(const MDynPara* para);
// Q14 RGB to Y, U, V coefficients of a destination colour space (YR YG YB UR UG UB VR VG VB).
const int32_t* RgbToYuvQ14(int32_t colourSpace);
// Chroma samples of a 2 x 2 destination block in the destination's own orientation: columns,
// rows and the destination's own chroma divisors.
void OwnChromaSamples(const MDynPara* para, int32_t* cols, int32_t* rows, int32_t* hdiv, int32_t* vdiv);
// Portable form of those routines (form kBlockForm2x2 or kBlockFormStretch).
void Reference2x2(const MDynPara* para, int32_t form, const __tag_rect* scanRect, const int32_t dstPitch[3],
                  const int32_t srcPitch[3], uint8_t* const dstStart[3], uint8_t* const srcPlane[3]);

// ---- Pipelines ----
// A pipeline record with what the portable build converts by: the compiler record (with its
// lookup table) and the block size of the routine it stands for.
struct PipelineBox {
    MPPPipeline pipe;
    MDynPara* para;
    int32_t blockSize;
};
int32_t MPPCreatePipeline(MPPImageFormat* dst, MPPImageFormat* src, MPPParam* params, MPPPipeline** out);
void FreePipeline(MPPPipeline* pipe);
int32_t MPPProcessPipeline(MPPPipeline* pipe, const __tag_rect* rect, uint8_t* const dstPlane[3],
                           const int32_t dstPitch[3], uint8_t* const srcPlane[3], const int32_t srcPitch[3]);
inline __tag_rect DestinationAreaOf(const MPPPipeline* p) {
    return {p->dstOriginX, p->dstOriginY, p->dstOriginX + p->dstWidth, p->dstOriginY + p->dstHeight};
}
bool ClipToArea(const MPPPipeline* pipe, __tag_rect* r);
__tag_rect* RectCopy(__tag_rect* dst, const __tag_rect* src);
void MSwapRect(__tag_rect* r);
void FlipUpDownRect(const __tag_rect* area, __tag_rect* r);
void MFlipLeftRightRect(const __tag_rect* area, __tag_rect* r);
void MClampRect(__tag_rect* r, const __tag_rect* bounds);

} // namespace mpp

#endif
