// Pixel conversion: converter records, the A32 instruction emitter and the conversion compilers.
#ifndef PEXLIN_MPP_H
#define PEXLIN_MPP_H

#include "mmem.h"
#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Converter records ----

// Caller's description of one image.
typedef struct MPPImageFormat {
    uint32_t code; // MPP pixel-format code
    int32_t width;
    int32_t height;
    // The palette carries no length, so it has to cover the indices the pixels hold: 8-bit indices
    // can reach entry 255, which takes 256 words or 1024 bytes.
    const uint32_t* palette; // indexed formats only
} MPPImageFormat;

// Plain 32-bit integers with no pointers, so the size is the same 72 bytes on 32-bit and 64-bit
// builds. MDynPara embeds the record by value, so a field added here grows that record too.
typedef struct MPPParam {
    int32_t resample;   // 2 bilinear, otherwise nearest
    // The bits combine. Transpose with exactly one of mirror or flip (3 or 5) is a quarter turn,
    // mirror with flip (6) is a half turn, and the direction of a quarter turn depends on which of
    // the two reflections is set.
    int32_t flags;      // bit 0 transpose, bit 1 mirror, bit 2 flip
    int32_t chromaMode;
    // The value 256 stands outside the 1..4 sequence and goes with an MPPHandle that uses its
    // three pipeline entries.
    int32_t kind;       // 1..4, or 256 for three pipelines
    int32_t aspectFit;  // bit 0 letterbox, bit 1 crop
    int32_t dither;
    int32_t brightness;
    int32_t contrast;
    int32_t saturation;
    int32_t srcOriginX;
    int32_t srcOriginY;
    int32_t dstOriginX;
    int32_t dstOriginY;
    // Four zeros are a marker and not a rectangle, so an empty area at the origin cannot be
    // requested this way; it would select the whole source.
    int32_t srcRect[4]; // left, top, right, bottom; all zero = the whole source
    int32_t alpha;
} MPPParam;

// Parsed pixel-format code.
typedef struct MPPFormatDesc {
    int32_t kind;
    int32_t width;
    int32_t height;
    // Test kind before reading this field: the same number is a pixel size for RGB and indexed
    // images but a colour-space selector for YUV and grey ones.
    int32_t depth;   // RGB and indexed: bits per pixel; YUV and grey: colour-space number
    // For RGB the three words run B, G, R, the reverse of the R, G, B order of the mask arrays in
    // MDynPara. With 5-6-5 pixels and red on top, word4 is 0x001F, word5 0x07E0 and word6 0xF800,
    // so index 0 of those arrays corresponds to word6.
    int32_t word4;   // RGB: B mask; YUV: horizontal factor of plane 0
    int32_t word5;   // RGB: G mask; YUV: horizontal factor of plane 1
    int32_t word6;   // RGB: R mask; YUV: horizontal factor of plane 2
    int32_t vfactor0;
    // Both members share storage, so just one is meaningful, and the format decides which. Reading
    // vfactor1 from an indexed descriptor would yield bits of a pointer. The pointer also makes
    // the layout depend on the build: the record is 40 bytes with 4-byte pointers, and 48 with
    // 8-byte pointers because the union widens and the end is padded.
    union {
        int32_t vfactor1;
        const uint32_t* palette; // indexed formats
    } word8;
    int32_t vfactor2;
} MPPFormatDesc;

// One side of a pipeline: layout fixed at creation, planes and pitches bound on every call.
typedef struct MPPChannelBlock {
    int32_t kind;
    int32_t bytesPerStep[3];
    // The pitch and plane arrays are per-call state inside a long-lived record. Calls on the same
    // handle must therefore not overlap, or one would replace the planes that the other is working
    // from.
    int32_t pitch[3];
    uint8_t* plane[3];
    int32_t packed;
    int32_t multiPlane;
    int32_t planeCount;
    // These tell apart packed layouts that have the same group size. In a YUYV group the first Y,
    // U and V sit at bytes 0, 1 and 3; in a UYVY group they sit at 1, 0 and 2.
    int32_t offset[3]; // Y, U, V byte offsets inside a pixel group
    int32_t bitsPerPixel;
} MPPChannelBlock;

// The routine type below takes a pointer to this struct, and the struct in turn stores such a
// routine. Without this line, C would give a struct tag first seen in a parameter list the scope
// of that prototype alone, and the pointer types would not match.
struct MPPPipeline;

// Conversion routine: scan rectangle, destination pitches, source pitches, destination band
// starts, source planes, pipeline (passed to fixed routines only).
typedef void (*MPPRoutine)(const __tag_rect* scanRect, const int32_t* dstPitch, const int32_t* srcPitch,
                           uint8_t* const* dstStart, uint8_t* const* srcPlane, struct MPPPipeline* pipeline);

// Holds what one conversion needs between calls: geometry and steps settled in advance, the two
// channel blocks, and the routine to run. Both kinds of routine are reached through the same
// pointer type, so the rest of the record stays the same for fixed and generated code.
typedef struct MPPPipeline {
    // Also settles the call: a fixed routine gets the pipeline as its last argument, while a
    // generated one does not and has to work from the other five.
    int32_t fixed;
    MPPRoutine routine;
    int32_t srcOriginX, srcOriginY;
    int32_t dstOriginX, dstOriginY;
    int32_t chromaMode;
    int32_t srcWidth, srcHeight;
    int32_t dstWidth, dstHeight;
    int32_t flags;
    int32_t resample;
    MPPChannelBlock src;
    MPPChannelBlock dst;
    int32_t dstBytesPerStep[3];
    int32_t dstHDivisor[3];
    int32_t dstVDivisor[3];
    // Where routine points into generated code, this block must stay allocated for as long as the
    // routine can be called.
    MCodeBlock* codeBlock;
    int32_t transpose, mirror, flip;
    // Fixed-point and unsigned, so a step cannot express a backwards scan by being negative; the
    // direction needs the separate mirror and flip switches.
    uint32_t xStep, yStep, invXStep, invYStep;
    int32_t scanDstOriginX, scanDstOriginY;
    int32_t cropSrcOriginX, cropSrcOriginY;
    __tag_rect srcRect;
    int32_t boundFirstColumn, boundFirstRow, boundEndColumn, boundEndRow;
    int32_t dither;
    int32_t alpha;
    int32_t spare;
} MPPPipeline;

// Created by MPPCreate through its out argument and given back with MPPDestroy. Check kind before
// using the later pipeline entries, as three are in use for kind 256.
typedef struct MPPHandle {
    int32_t kind;
    MPPPipeline* pipeline[3];
} MPPHandle;

// ---- Instruction emitter ----

typedef struct MDynCodeBuffer {
    // Counts words, not bytes, and advances in both passes. A sizing pass that ends at 10 calls
    // for 40 bytes of code memory, since an A32 instruction takes 4 bytes.
    int32_t count;     // words emitted so far
    // The null test is what separates the passes. The writing pass must make the same emitter
    // calls with the same choices as the sizing pass; one extra word would run past the memory
    // that was sized.
    uint32_t* write;   // next word; null while sizing
    // The wrappers have no condition argument and take it from here, so it must be set before the
    // call that emits the conditional instruction. In A32 a failed condition turns the instruction
    // into a no-op, which saves a short branch.
    int32_t cond;      // condition of the next instruction
    int32_t flags;     // modifier flags of the next instruction
} MDynCodeBuffer;

// Sizes the slot array in MDynPara. One slot more adds 4 bytes to that record, so the 800 in its
// size check has to change along with it.
#define MDYN_STACK_SLOTS 34

// Parameter record of one compile.
typedef struct MDynPara {
    int32_t tableSize;
    const uint8_t* table;
    int32_t uTableIndex, vTableIndex, yTableIndex;
    int32_t yuvAdjust;
    int32_t rgbToYuvTable;
    int32_t byteClamp;
    int32_t classPair; // 0 YUV-YUV, 1 YUV-RGB, 2 RGB-RGB, 3 RGB-YUV
    int32_t halfScale, oneToOne;
    int32_t bilinear[3];
    int32_t kind;
    int32_t mode4, smallSteps, chromaNumber;
    // Embedded by value, so the count and write position belong to this one compile. Many step
    // emitters take the record as const and the buffer through a separate pointer; code is then
    // advanced through that pointer.
    MDynCodeBuffer code;
    int32_t frameSize;
    int32_t slot[MDYN_STACK_SLOTS];
    int32_t srcHDiv[3], srcVDiv[3];
    // Size and position describe a mask as a bit count and a lowest bit: 0x07E0 is 6 bits wide
    // starting at bit 5. Three such pairs are enough to take a pixel apart with shifts.
    int32_t srcMaskSize[3], srcMaskPos[3]; // R, G, B
    int32_t dstHDiv[3], dstVDiv[3];
    int32_t dstMaskSize[3], dstMaskPos[3];
    // The destination comes first here, while the divisor and mask arrays above list the source
    // first. Both descriptors have the same type, so the compiler will not notice if they are
    // swapped.
    MPPFormatDesc dstDesc;
    MPPFormatDesc srcDesc;
    MPPParam param;
    int32_t xUpscale, yUpscale;
    // A full copy and not a pointer, so a change made to this pipeline does not reach any other
    // pipeline record until it is copied back, and the reverse holds too.
    MPPPipeline pipe;
} MDynPara;

// Encoders: one A32 instruction word each.
PEXLIN_EXPORT uint32_t MDynDPIS(int32_t op, int32_t cond, int32_t s, int32_t rd, int32_t rn, int32_t rm,
                                int32_t shiftType, int32_t amount);
// The shift count comes from a register at run time. A32 uses the low byte of rs for it and does
// not allow r15 as an operand in this form.
PEXLIN_EXPORT uint32_t MDynDPRS(int32_t op, int32_t cond, int32_t s, int32_t rd, int32_t rn, int32_t rm,
                                int32_t shiftType, int32_t rs);
// An A32 immediate is 8 bits rotated right by an even amount. 0x3FC fits as 0xFF rotated by 30,
// but 0x101 does not because its set bits span nine positions; the constant emitters below take
// the whole value instead.
PEXLIN_EXPORT uint32_t MDynDPI(int32_t op, int32_t cond, int32_t s, int32_t rd, int32_t rn, int32_t imm8,
                               int32_t r);
// The argument order follows the instruction text rd, rm, rs, rn, with rn as the value added by a
// multiply-accumulate. Cores before ARMv6 require rd and rm to differ.
PEXLIN_EXPORT uint32_t MDynMul(int32_t op, int32_t cond, int32_t s, int32_t rd, int32_t rm, int32_t rs, int32_t rn);
// The 64-bit product is split over two registers, low half first in the argument list. A32
// requires rdLo and rdHi to be different registers.
PEXLIN_EXPORT uint32_t MDynMull(int32_t op, int32_t cond, int32_t s, int32_t rdLo, int32_t rdHi, int32_t rm,
                                int32_t rs);
// The A32 word and byte forms reach 4095 bytes either way and the halfword forms 255, because the
// offset field is 12 or 8 bits beside a separate up or down bit. Larger distances need a register
// offset.
PEXLIN_EXPORT uint32_t MDynLSIO(int32_t op, int32_t cond, int32_t flags, int32_t rd, int32_t rn, int32_t offset);
PEXLIN_EXPORT uint32_t MDynLSRO(int32_t op, int32_t cond, int32_t flags, int32_t rd, int32_t rn, int32_t rm,
                                int32_t shiftType, int32_t amount);
// Bit n of the list stands for register n, so 0x4010 names r4 and r14. The lowest register goes to
// the lowest address whatever order the caller had in mind, which matters when a load has to match
// an earlier store.
PEXLIN_EXPORT uint32_t MDynLSM(int32_t op, int32_t cond, int32_t flags, int32_t rn, int32_t registerList);
// The A32 branch field counts words from the address of the branch plus 8, so a branch to itself
// holds -2. Inserting or removing a word between a branch and its target changes the offset.
PEXLIN_EXPORT uint32_t MDynBIO(int32_t op, int32_t cond, int32_t byteOffset);
PEXLIN_EXPORT uint32_t MDynBRO(int32_t op, int32_t cond, int32_t rm);
// The x and y arguments pick the low or high 16 bits of rm and rs, so two 16-bit values packed in
// one register can be multiplied without unpacking them first.
PEXLIN_EXPORT uint32_t MDynDSPMUL(int32_t op, int32_t cond, int32_t rd, int32_t rm, int32_t rs, int32_t rn,
                                  int32_t x, int32_t y);

// Emitting wrappers: count the word, write it in the writing pass; return 0.
PEXLIN_EXPORT int32_t MDynDPISEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t shiftType,
                                  int32_t amount, MDynCodeBuffer* buffer);
// These wrappers return 0, whereas the encoders above return the instruction word, so the result
// must not be stored as code.
PEXLIN_EXPORT int32_t MDynDPISEx2I3(int32_t op, int32_t rd, int32_t rn, int32_t rm, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynDPRSEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t shiftType, int32_t rs,
                                  MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynDPIEx2(int32_t op, int32_t rd, int32_t rn, int32_t imm8, int32_t r,
                                 MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynMulEx2(int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn,
                                 MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynMullEx2(int32_t op, int32_t rdLo, int32_t rdHi, int32_t rm, int32_t rs,
                                  MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynLSIOEx2(int32_t op, int32_t rd, int32_t rn, int32_t offset, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynLSROEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t shiftType,
                                  int32_t amount, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynLSMEx2(int32_t op, int32_t rn, int32_t registerList, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynBIOEx2(int32_t op, int32_t byteOffset, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynBROEx2(int32_t op, int32_t rm, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynDSPMULEx2(int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn, int32_t x,
                                    int32_t y, MDynCodeBuffer* buffer);
// The data lands in the same stream as the instructions, so the generated code must branch around
// it or end before it; otherwise the processor would execute the table as instructions.
PEXLIN_EXPORT int32_t MDynTableEx2(const void* data, uint32_t length, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDynCodeMove2(int32_t n, MDynCodeBuffer* buffer);

// Constant emitters.
PEXLIN_EXPORT int32_t MMoveConst(int32_t rd, int32_t value, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MAddConst(int32_t rd, int32_t rn, int32_t value, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MSubConst(int32_t rd, int32_t rn, int32_t value, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MAndConst(int32_t rd, int32_t rn, uint32_t mask, MDynCodeBuffer* buffer);
// An A32 compare takes a rotated 8-bit constant or a register. Treat the spare register as
// overwritten, and keep nothing live in it across the emitted compare.
PEXLIN_EXPORT int32_t MCmpConst(int32_t rn, int32_t spare, int32_t value, MDynCodeBuffer* buffer);
// Reading r15 in A32 yields the address of the current instruction plus 8, so the result depends
// on which word performs the addition. Moving emitted code around it changes the value needed.
PEXLIN_EXPORT int32_t MAddPCWithConst(int32_t rd, int32_t value, int32_t width, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MDivConst(int32_t rd, int32_t rn, int32_t spare, int32_t d, MDynCodeBuffer* buffer);
PEXLIN_EXPORT int32_t MMulConst(int32_t rd, int32_t rn, int32_t spare, int32_t m, MDynCodeBuffer* buffer);

// Pixel-step emitters of the compilers.
typedef struct MDynCompileCtx MDynCompileCtx;
PEXLIN_EXPORT void MDyRGBToY(int32_t y, int32_t r, int32_t g, int32_t b, int32_t position, int32_t op,
                             MDynCodeBuffer* buffer, const MDynPara* para);
// The colour arguments here are register numbers for the generated routine, not pixel values.
// Nothing is converted while this runs; it appends instructions that do the work later, once per
// executed step.
PEXLIN_EXPORT void MDyRGBToUV(int32_t u, int32_t v, int32_t r, int32_t g, int32_t b, int32_t spare,
                              int32_t position, int32_t op, MDynCodeBuffer* buffer, const MDynPara* para);
PEXLIN_EXPORT void MDynRGB2YUVMergeData(int32_t dst, int32_t src, int32_t s, int32_t position, int32_t op,
                                        MDynCodeBuffer* buffer);
PEXLIN_EXPORT void MDySmartShift(int32_t rd, int32_t rn, int32_t rm, int32_t amount, int32_t op,
                                 MDynCodeBuffer* buffer);
PEXLIN_EXPORT void MDyReadRGB24Pixel(int32_t r, int32_t g, int32_t b, int32_t address, MDynCodeBuffer* buffer,
                                     const MDynPara* para);
PEXLIN_EXPORT void MDyReadRGB24Stretch(int32_t r, int32_t g, int32_t b, int32_t row, int32_t x, int32_t spare,
                                       MDynCodeBuffer* buffer, const MDynPara* para);
PEXLIN_EXPORT void MDyReadRGB_16_32Pixel2x2(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t row1,
                                            int32_t row0, int32_t paired, MDynCodeBuffer* buffer,
                                            const MDynPara* para);
PEXLIN_EXPORT void MDyReadRGB_16_32Stretch(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t row1,
                                           int32_t row0, int32_t x, int32_t xStep, int32_t spare,
                                           MDynCodeBuffer* buffer, const MDynPara* para);
PEXLIN_EXPORT void MDyRGB16decomposToRGB(int32_t pixel, int32_t r, int32_t g, int32_t b, int32_t high,
                                         MDynCodeBuffer* buffer, const MDynPara* para);
PEXLIN_EXPORT void MDyRGB_16_32ToRGB(int32_t dst, int32_t pixel, int32_t spare, int32_t high, int32_t bitOffset,
                                     int32_t op, MDynCodeBuffer* buffer, const MDynPara* para);
PEXLIN_EXPORT void MDyRGBComponentToRGB(int32_t dst, int32_t r, int32_t g, int32_t b, int32_t bitOffset, int32_t op,
                                        MDynCodeBuffer* buffer, const MDynPara* para);
PEXLIN_EXPORT void MDyRGBComponentToRGB16(int32_t dst, int32_t r, int32_t g, int32_t b, int32_t bitOffset,
                                          int32_t op, MDynCodeBuffer* buffer, const MDynPara* para);
PEXLIN_EXPORT void MDyStrRGB32(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t pitch, int32_t address,
                               MDynCodeBuffer* buffer);
PEXLIN_EXPORT void MDyStrRGB24(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t1, int32_t t2, int32_t t3,
                               int32_t address, int32_t pitch, MDynCompileCtx* ctx, MDynCodeBuffer* buffer);
// MDynCompileCtx is declared in this header without its members, so code that relies on the header
// alone can pass the pointer along but cannot allocate a context or look into it.
PEXLIN_EXPORT void MDynStoreRGBBlock(const MDynPara* para, MDynCompileCtx* ctx);
PEXLIN_EXPORT void MDynStorUV(int32_t address, int32_t value, int32_t spare, int32_t slot, MDynCodeBuffer* buffer,
                              const MDynPara* para);
PEXLIN_EXPORT void MDynStorUVEX(int32_t address, int32_t value, MDynCodeBuffer* buffer, const MDynPara* para);
// Returns nothing and takes the record as const, so its results come back through the three
// arrays. The [4] is not enforced by C, where such parameters are plain pointers; the caller must
// provide four elements for each.
PEXLIN_EXPORT void MDyUVUpdateCal2x2(int32_t readPos[4], int32_t readFlags[4], int32_t storePlan[4],
                                     const MDynPara* para);
// Takes the record as writable, while the stretch emitters that follow take it as const. Whatever
// it changes there must be in place before they read it.
PEXLIN_EXPORT int32_t MDynStretchLayout(MDynPara* para, int32_t halfScale);
PEXLIN_EXPORT void MDynStretchYSetup(int32_t multiplier, const MDynPara* para, MDynCompileCtx* ctx);
PEXLIN_EXPORT void MDynStretchColumns(const int32_t* registers, int32_t count, int32_t plane, int32_t slot,
                                      MDynCompileCtx* ctx, const MDynPara* para);
PEXLIN_EXPORT void MDynStepPlanePointer(int32_t reg, int32_t pitch, int32_t plane, int32_t count,
                                        MDynCompileCtx* ctx, const MDynPara* para);
PEXLIN_EXPORT void MDynStepPlaneSlot(int32_t count, int32_t plane, MDynCompileCtx* ctx, const MDynPara* para);
PEXLIN_EXPORT void StrRGBStretch(int32_t address, int32_t r, int32_t g, int32_t b, int32_t pitch, int32_t word,
                                 int32_t spare, int32_t subPixel, int32_t op16, MDynCodeBuffer* buffer,
                                 const MDynPara* para);
PEXLIN_EXPORT void MDynRGBBlock16(int32_t bitOffset, int32_t op, int32_t p0, int32_t p1, int32_t p2, int32_t p3,
                                  const MDynPara* para, MDynCompileCtx* ctx);
PEXLIN_EXPORT void MDynRGBBlock32(int32_t bitOffset, int32_t op, int32_t p0, int32_t p1, int32_t p2, int32_t p3,
                                  const MDynPara* para, MDynCompileCtx* ctx);
PEXLIN_EXPORT void MDynStretchColumnsAll(int32_t count, int32_t plane, MDynCompileCtx* ctx, const MDynPara* para);
PEXLIN_EXPORT void MDynStretchBandSetup(int32_t count, MDynCompileCtx* ctx, const MDynPara* para);
PEXLIN_EXPORT int32_t MDyn2x2YUVToRGB(MDynPara* para, MDynCompileCtx* ctx);
PEXLIN_EXPORT int32_t MDyn2x2RGBToYUV(MDynPara* para, MDynCompileCtx* ctx);

// Conversion compilers: 0, -1 (unsupported form, no code memory or a routine that cannot be
// generated), -2 (code memory not lockable).
PEXLIN_EXPORT int32_t Compile_AnyToAny(MDynPara* para);
// The result has to be checked before the pipeline runs: both negative values mean that there is
// no routine to call, and -2 differs in that memory was obtained but could not be locked.
PEXLIN_EXPORT int32_t Compile_AnyToAnyStretch(MDynPara* para);
PEXLIN_EXPORT int32_t Compile_AnyToAny_nXm(MDynPara* para, int32_t n, int32_t m);
// Steps of exactly 1.0: 2 x 2 blocks, or whole words in 4 x 4 (or 2 x 2) blocks for kind 3.
PEXLIN_EXPORT int32_t Compile_AnyToAnyFix(MDynPara* para);
PEXLIN_EXPORT int32_t Compile_AnyToYUV_4x4Stretch(MDynPara* para);
PEXLIN_EXPORT int32_t MDyn4x4ReadYUV(MDynPara* para, MDynCompileCtx* ctx, int32_t plane, int32_t column);
PEXLIN_EXPORT int32_t MDyn4x4StoreRows(int32_t row0, int32_t row1, int32_t row2, int32_t row3, int32_t hdiv,
                                       int32_t vdiv, MDynCodeBuffer* buffer);
PEXLIN_EXPORT void MDyRGBToU(int32_t u, int32_t r, int32_t g, int32_t b, int32_t spare, int32_t position, int32_t op,
                             MDynCodeBuffer* buffer, const MDynPara* para);
PEXLIN_EXPORT void MDyRGBToV(int32_t v, int32_t r, int32_t g, int32_t b, int32_t spare, int32_t position, int32_t op,
                             MDynCodeBuffer* buffer, const MDynPara* para);
// 2 x 2 block compilers: 1:1 and half scale, and scaled into RGB; 1 for YUV to YUV (not handled).
PEXLIN_EXPORT int32_t Compile_AnyToAny_2x2(MDynPara* para);
// The result 1 is neither success nor one of the negative errors: the caller must go to another
// compiler. A test for negative values alone would take a YUV to YUV request as compiled.
PEXLIN_EXPORT int32_t Compile_AnyToRGB_2x2Stretch(MDynPara* para);

// ---- Converter interface ----
// Results: 0, 2 bad argument, 3 unrecognised format, 4 no memory, -1 no code memory,
// -2 code memory not lockable. Destination first, source second.
PEXLIN_EXPORT int32_t MPPCreate(MPPImageFormat* dst, MPPImageFormat* src, MPPParam* params, MPPHandle** out);
// May be called repeatedly on one handle, since the planes and pitches are bound anew each time.
// Compare the result with 0 and not just for being negative: bad arguments give 2, while code
// memory failures give -1 and -2.
PEXLIN_EXPORT int32_t MPProcess(MPPHandle* handle, uint8_t* dstPlane[3], __tag_rect* dstRect, int32_t dstPitch[3],
                                uint8_t* srcPlane[3], int32_t srcPitch[3]);
PEXLIN_EXPORT int32_t MPProcessEx(MPPHandle* handle, uint8_t* dstPixel[3], int32_t origin[2], __tag_rect* dstRect,
                                  int32_t dstPitch[3], uint8_t* srcPlane[3], int32_t srcPitch[3]);
// srcRect all zero: the source rectangle the first pipeline reads for dstRect; dstRect all zero:
// the destination rectangle that srcRect covers; both set: 2.
PEXLIN_EXPORT int32_t MPPAlign(MPPHandle* handle, __tag_rect* dstRect, __tag_rect* srcRect);
// The last call for a handle. Neither the handle nor a routine pointer taken from one of its
// pipelines may be used afterwards.
PEXLIN_EXPORT void MPPDestroy(MPPHandle* handle);
PEXLIN_EXPORT int32_t PostProcessGetVersionInfo(int32_t* major, int32_t* minor, int32_t* build, char* text,
                                                uint32_t length);

// ---- Fixed conversion routines ----
PEXLIN_EXPORT void MC_I420_NV21_NoResampleRotate(const __tag_rect* scan, const int32_t* dstPitch,
                                                 const int32_t* srcPitch, uint8_t* const* dstStart,
                                                 uint8_t* const* srcPlane, MPPPipeline* pipe);
// The fixed routines share the MPPRoutine signature, so each can be stored in a pipeline without a
// cast. A change to the parameters has to be made in that type and in every routine here together.
PEXLIN_EXPORT void MC_I420_RGB565_NoResample(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                             uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_I420_RGB565(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                  uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_I420_NV12_NoResample(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                           uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_I420_NV12_Resample(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_I420_NV12_Resample_90(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_I420_NV12_Resample_270(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_I420_NV12_NoResample_90(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_I420_Bilinear(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_I420_Bilinear_90(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_I420_Bilinear_270(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
// Cutting 8 bits down to the 5-6-5 layout loses 3, 2 and 3 bits: a red of 135 becomes 16 with 7
// left over. Ordered dithering spreads that remainder over neighbouring pixels by position, which
// hides the bands of plain truncation.
PEXLIN_EXPORT void MC_RGB888_RGB565__Dither4X4(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_RGB888_RGB565__Dither4X4_NoResample(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);
PEXLIN_EXPORT void MC_YYUV_RGB565_NoResample(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe);

#ifdef __cplusplus
}
#endif

#if defined(__arm__) && !defined(__aarch64__) && defined(__cplusplus)
// The sizes hold for 4-byte pointers; with 8-byte pointers this record alone would take 24 bytes.
// The checks compare sizes and not offsets, so swapping two fields of equal size still compiles.
static_assert(sizeof(MPPImageFormat) == 16, "image format layout");
static_assert(sizeof(MPPParam) == 72, "parameter layout");
static_assert(sizeof(MPPFormatDesc) == 40, "format descriptor layout");
static_assert(sizeof(MPPChannelBlock) == 68, "channel block layout");
// 316 bytes are 79 words: 13 before src, 17 for each channel block and 32 after them.
static_assert(sizeof(MPPPipeline) == 316, "pipeline layout");
static_assert(sizeof(MPPHandle) == 16, "handle layout");
static_assert(sizeof(MDynCodeBuffer) == 16, "code buffer layout");
// Nested records add up here: one more 32-bit field in MPPChannelBlock makes that block 72, the
// pipeline 324 and this record 808, so three checks have to be updated together.
static_assert(sizeof(MDynPara) == 800, "compiler parameter layout");
#endif

#endif
