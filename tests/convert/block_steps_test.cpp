// Pixel-step emitters of the block compilers: stretch frame layout and chroma plan on every host;
// reads, packing and stores run on ARM through a register harness.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "convert_fixture.h"

using namespace convert_test;

namespace {

// Clears the whole record first, so the flags, origins and alpha a test does not set are zero: no
// transposition, no mirroring, images starting at 0, 0. Tests change their own copy.
MPPParam Plain() {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = 1;
    p.kind = 1;
    return p;
}

// The slots are byte offsets into the stack frame the generated stretch code runs on, and the
// return value is the frame's size. Gaps between them show how many words an entry takes: slot 12
// at 32 and slot 15 at 44 leave three words for a three-plane source, while slots 15 and 16 are
// one word apart for a one-plane destination.
TEST(StretchLayout, SlotsFollowThePlaneCounts) {
    ParaPtr p = MakePara({0x16000777, 64, 48, 0x50000811, 64, 48, Plain()});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MDynStretchLayout(p.get(), 0), 104) << "three-plane source, one-plane destination, 1:1";
    EXPECT_EQ(p->slot[12], 32);
    EXPECT_EQ(p->slot[15], 44);
    EXPECT_EQ(p->slot[16], 48);
    EXPECT_EQ(p->slot[25], 52);
    EXPECT_EQ(p->slot[18], 56);
    EXPECT_EQ(p->slot[13], 72);
    EXPECT_EQ(p->slot[17], 84);
    EXPECT_EQ(p->slot[30], 88);
    // Dithering inserts slot 26 at 88, where slot 30 began before, so the frame grows by 8 bytes
    // from 104 to 112. The same object is laid out again, which shows that a second call
    // recomputes the offsets.
    p->pipe.dither = 1;
    EXPECT_EQ(MDynStretchLayout(p.get(), 0), 112);
    EXPECT_EQ(p->slot[26], 88);
    // Scaling needs stored column addresses for the source planes. Slots 9, 10 and 11 are arrays
    // of four words, 16 bytes apart, which is why slot 11 lies at 72 + 2 * 16 = 104.
    ParaPtr scaled = MakePara({0x16000777, 100, 60, 0x50000811, 64, 48, Plain()});
    EXPECT_EQ(MDynStretchLayout(scaled.get(), 0), 136);
    EXPECT_EQ(scaled->slot[9], 72);
    EXPECT_EQ(scaled->slot[11], 104);
}

// Works on a block of 2 x 2 pixels numbered 0, 1 in the upper row and 2, 3 in the lower. A 1 in
// reads marks a sub-pixel at which chroma is fetched; plan gives the sub-pixel whose chroma is
// stored for that position, or -1 where nothing is stored.
TEST(ChromaPlan, SubPixelsShareTheirChromaByTheDivisors) {
    struct Case {
        uint32_t dst, src;
        int32_t flags;
        int32_t reads[4];
        int32_t plan[4];
    };
    // Two rows show the rule. A source with one chroma sample per two pixels of a row (0x50000810)
    // is read at 0 and 2 and shared as 0, 0, 2, 2. With both images at full chroma and flags 3,
    // the four samples are read and stored in the turned order 1, 3, 0, 2.
    const Case cases[] = {
        {0x16000777, 0x50000811, 0, {1, 0, 0, 0}, {-1, -1, -1, -1}},
        {0x50000800, 0x50000800, 0, {1, 1, 1, 1}, {0, 1, 2, 3}},
        {0x50000800, 0x50000811, 0, {1, 0, 0, 0}, {0, 0, 0, 0}},
        {0x50000811, 0x50000800, 0, {1, 0, 0, 0}, {0, -1, -1, -1}},
        {0x50000800, 0x50000810, 0, {1, 0, 1, 0}, {0, 0, 2, 2}},
        {0x50000800, 0x50000800, 3, {1, 1, 1, 1}, {1, 3, 0, 2}},
        {0x64000000, 0x50000800, 0, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        MPPParam param = Plain();
        param.flags = c.flags;
        // Bit 0 of the flags transposes the image, so the source size is exchanged as well.
        // Without that the pair would no longer be 1:1 and would describe a scaled conversion.
        ParaPtr p = MakePara({c.dst, 64, 48, c.src, c.flags & 1 ? 48 : 64, c.flags & 1 ? 64 : 48, param});
        ASSERT_NE(p, nullptr);
        int32_t pos[4], reads[4], plan[4];
        MDyUVUpdateCal2x2(pos, reads, plan, p.get());
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(reads[k], c.reads[k]) << std::hex << c.src << " to " << c.dst << " sub-pixel " << k;
            EXPECT_EQ(plan[k], c.plan[k]) << std::hex << c.src << " to " << c.dst << " sub-pixel " << k;
        }
    }
    ParaPtr p = MakePara({0x50000800, 48, 64, 0x50000800, 64, 48, [] {
                              MPPParam q = Plain();
                              q.flags = 3;
                              return q;
                          }()});
    // The same permutation as the plan of the flags 3 case above, here asked of the position
    // mapping alone, so a failure tells a wrong mapping from a wrong plan.
    const int32_t expected[4] = {1, 3, 0, 2};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(MYUVCalPixelShift(k, p.get()), expected[k]) << "transpose and mirror";
    }
}

// Emits in both passes and checks that they agree; returns the words of the writing pass.
std::vector<uint32_t> TwoPasses(const std::function<void(MDynCodeBuffer*, MDynCompileCtx*)>& emit,
                                const std::function<void(MDynCodeBuffer*)>& before = nullptr,
                                const std::function<void(MDynCodeBuffer*)>& after = nullptr) {
    // One context serves both passes and is cleared just once, so whatever the sizing pass leaves
    // in it is still there when the words are written.
    MDynCompileCtx ctx;
    memset(&ctx, 0, sizeof ctx);
    // Without a word array this pass just counts. The count then gives the size of the array for
    // the second pass.
    MDynCodeBuffer sizing = {0, nullptr, kAl, 0};
    ctx.code = &sizing;
    if (before) before(&sizing);
    emit(&sizing, &ctx);
    if (after) after(&sizing);
    // The extra word keeps data() non-null even for an emitter that produces nothing; a null array
    // would turn the writing pass into another sizing pass. The vector is cut to the written count
    // at the end.
    std::vector<uint32_t> words(static_cast<size_t>(sizing.count) + 1);
    MDynCodeBuffer writing = {0, words.data(), kAl, 0};
    ctx.code = &writing;
    // Hands the label values recorded while sizing to the writing pass, so code placed ahead of a
    // label can use its position before the label is reached again. This holds only if both passes
    // emit the same number of words, prologue included.
    ctx.prevStr24Second = ctx.labelStr24Second;
    ctx.prevStr24End = ctx.labelStr24End;
    if (before) before(&writing);
    emit(&writing, &ctx);
    if (after) after(&writing);
    // A non-fatal check, because GoogleTest's ASSERT macros need a function returning void. The
    // caller still gets the words and can report its own mismatch.
    EXPECT_EQ(writing.count, sizing.count) << "both passes emit the same words";
    words.resize(static_cast<size_t>(writing.count));
    return words;
}

// Runs on every host, since the words are compared by count and not executed. The register numbers
// are therefore free choices that need to be valid only as operands.
TEST(BlockSteps, EmitTheSameWordsInBothPasses) {
    ParaPtr p = MakePara({0x15000454, 64, 48, 0x16000565, 64, 48, Plain()});
    ASSERT_NE(p, nullptr);
    const MDynPara* q = p.get();
    const std::vector<std::function<void(MDynCodeBuffer*, MDynCompileCtx*)>> steps = {
        [&](MDynCodeBuffer* b, MDynCompileCtx*) { MDyReadRGB24Pixel(6, 7, 8, 0, b, q); },
        [&](MDynCodeBuffer* b, MDynCompileCtx*) { MDyReadRGB24Stretch(6, 7, 8, 0, 14, 12, b, q); },
        [&](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGBComponentToRGB(12, 6, 7, 8, 0, kMov, b, q); },
        [&](MDynCodeBuffer* b, MDynCompileCtx* c) { MDyStrRGB24(6, 7, 8, 14, 9, 10, 11, 3, 2, c, b); },
        [&](MDynCodeBuffer* b, MDynCompileCtx*) { MDyStrRGB32(6, 7, 8, 14, 2, 3, b); },
    };
    // The agreement of the passes is checked inside TwoPasses. The test for emptiness adds that a
    // step which emits nothing, and so agrees trivially, fails too.
    for (const auto& step : steps) {
        EXPECT_FALSE(TwoPasses(step).empty());
    }
}

// Reference words from the assembler (llvm-mc -triple=armv7a -show-encoding); "#imm, #rot" is the
// emitter's own rotation of an immediate, which the assembler writes the same way when told.
struct WordCase {
    // Names the case in failure messages, together with the index of the differing word.
    const char* what;
    std::function<void(MDynCodeBuffer*, MDynCompileCtx*)> emit;
    std::vector<uint32_t> expected;
};

void ExpectWords(const std::vector<WordCase>& cases) {
    for (const WordCase& c : cases) {
        const std::vector<uint32_t> w = TwoPasses(c.emit);
        // The size must match before the words are indexed, as the loop runs over the emitted
        // ones. A mismatch leaves this function, so the cases after it in the list are not
        // compared.
        ASSERT_EQ(w.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < w.size(); ++i) {
            EXPECT_EQ(w[i], c.expected[i]) << c.what << " word " << i;
        }
    }
}

// Compares exact encodings, so it also catches changes that would compute the same pixel with
// other instructions. An intended change of the instruction choice means new reference words here.
TEST(BlockSteps, BlockPackingWordsMatchTheAssembler) {
    MPPParam withAlpha = Plain();
    withAlpha.alpha = 0x80;
    ParaPtr rgbTo565 = MakePara({0x15000454, 8, 8, 0x16000777, 8, 8, Plain()});
    ParaPtr yuvTo565 = MakePara({0x15000454, 8, 8, 0x50000811, 8, 8, Plain()});
    ParaPtr rgbTo32 = MakePara({0x17000777, 8, 8, 0x16000777, 8, 8, withAlpha});
    ParaPtr same16 = MakePara({0x15000454, 8, 8, 0x15000454, 8, 8, Plain()});
    ParaPtr same32 = MakePara({0x17000777, 8, 8, 0x17000777, 8, 8, Plain()});
    // This decides the shape of the second case below: values already at channel width need no
    // masking, so two instructions are enough where 8-bit channels take six.
    ASSERT_EQ(yuvTo565->byteClamp, 0) << "the table yields channel-width values";
    const MDynPara* a = rgbTo565.get();
    const MDynPara* y = yuvTo565.get();
    const MDynPara* w32 = rgbTo32.get();
    const MDynPara* s16 = same16.get();
    const MDynPara* s32 = same32.get();
    // In the first case sub-pixel 1 fills the high half of r9. Red keeps its top five bits (and
    // 248) and moves up 24, landing on bits 27 to 31; green (and 252) moves 19 to bits 21 to 26;
    // blue moves 13 to bits 16 to 20. With kOrr the pixel joins what r9 holds, while kMov in the
    // second case starts r10 afresh.
    ExpectWords({
        {"565 pixel from 8-bit channels into the high half of the row-0 word",
         [a](MDynCodeBuffer* b, MDynCompileCtx*) { StrRGBStretch(3, 6, 7, 8, 14, 9, 10, 1, kOrr, b, a); },
         {0xe2066f3eu,   // and r6, r6, #62, #30 (248)
          0xe1899c06u,   // orr r9, r9, r6, lsl #24
          0xe2077f3fu,   // and r7, r7, #63, #30 (252)
          0xe1899987u,   // orr r9, r9, r7, lsl #19
          0xe2088f3eu,   // and r8, r8, #62, #30 (248)
          0xe1899688u}}, // orr r9, r9, r8, lsl #13
        {"565 pixel from table channels starts the row-1 word",
         [y](MDynCodeBuffer* b, MDynCompileCtx*) { StrRGBStretch(3, 6, 7, 8, 14, 9, 10, 2, kMov, b, y); },
         {0xe188a586u,   // orr r10, r8, r6, lsl #11
          0xe18aa287u}}, // orr r10, r10, r7, lsl #5
        {"32-bit pixel with alpha stored at [address, pitch + 4]",
         [w32](MDynCodeBuffer* b, MDynCompileCtx*) { StrRGBStretch(3, 6, 7, 8, 14, 9, 10, 3, kMov, b, w32); },
         {0xe3a09102u,   // mov r9, #0x80000000
          0xe1899806u,   // orr r9, r9, r6, lsl #16
          0xe1899407u,   // orr r9, r9, r7, lsl #8
          0xe1899008u,   // orr r9, r9, r8
          0xe28ea004u,   // add r10, lr, #4
          0xe783900au}}, // str r9, [r3, r10]
        {"same 16-bit layout: rows paired in words",
         [s16](MDynCodeBuffer*, MDynCompileCtx* c) { MDynRGBBlock16(0, kMov, 9, 10, 11, 12, s16, c); },
         {0xe189680au,   // orr r6, r9, r10, lsl #16
          0xe18b780cu}}, // orr r7, r11, r12, lsl #16
        {"same 16-bit layout, pixels already paired",
         [s16](MDynCodeBuffer*, MDynCompileCtx* c) { MDynRGBBlock16(0, kMov, 9, 10, kNone, kNone, s16, c); },
         {0xe1a06009u,   // mov r6, r9
          0xe1a0700au}}, // mov r7, r10
        {"same 32-bit layout: the block registers",
         [s32](MDynCodeBuffer*, MDynCompileCtx* c) { MDynRGBBlock32(0, kMov, 9, 10, 11, 12, s32, c); },
         {0xe1a06009u,   // mov r6, r9
          0xe1a0700au,   // mov r7, r10
          0xe1a0800bu,   // mov r8, r11
          0xe1a0e00cu}}, // mov lr, r12
    });
}

// Pins the set-up code word by word on every host; the ARM tests further down run the same
// routines and check their results.
TEST(StretchSetUp, BandSetUpAndColumnWordsMatchTheAssembler) {
    MPPParam mirror = Plain();
    // Four different origins, so each is recognisable as an immediate in the reference words: 8
    // and 6 are subtracted from the block position, and 4 and 2 are added as 262144 and 131072,
    // which are 4 and 2 in 16.16 fixed point.
    mirror.flags = 2;
    mirror.srcOriginX = 4;
    mirror.srcOriginY = 2;
    mirror.dstOriginX = 8;
    mirror.dstOriginY = 6;
    ParaPtr band = MakePara({0x17000777, 64, 48, 0x15000454, 64, 48, mirror});
    MDynStretchLayout(band.get(), 0);
    // Going from 64 to 100 pixels gives a step of 64 * 65536 / 100 = 41943 in 16.16.
    ParaPtr scaled = MakePara({0x15000454, 100, 60, 0x50000811, 64, 48, Plain()});
    MDynStretchLayout(scaled.get(), 0);
    const MDynPara* bp = band.get();
    const MDynPara* sp = scaled.get();
    // ARM immediates are eight bits with an even rotation, so larger constants are added in
    // pieces: 215 + 41728 = 41943 is one column step, and 174 + 18176 + 65536 = 83886 is two. The
    // U plane shifts by 17 instead of 16 because it has half the columns. In the band case r6 to
    // r9 are saved at sp + 64 and restored last, as the caller's block registers must survive.
    ExpectWords({
        {"1:1 band of a 16-bit source into mirrored 32-bit pixels",
         [bp](MDynCodeBuffer*, MDynCompileCtx* c) { MDynStretchBandSetup(2, c, bp); },
         {
        0xe2433f01u, // sub r3, r3, #1, #30
        0xe58d301cu, // str r3, [sp, #28]
        0xe28dcd01u, // add r12, sp, #1, #26
        0xe88c03c0u, // stm r12, {r6, r7, r8, r9}
        0xe59d6028u, // ldr r6, [sp, #40]
        0xe59d702cu, // ldr r7, [sp, #44]
        0xe2469f02u, // sub r9, r6, #2, #30
        0xe3a0c801u, // mov r12, #65536
        0xe0090c99u, // mul r9, r9, r12
        0xe2899701u, // add r9, r9, #262144
        0xe58d9008u, // str r9, [sp, #8]
        0xe247a006u, // sub r10, r7, #6
        0xe3a0c801u, // mov r12, #65536
        0xe00a0c9au, // mul r10, r10, r12
        0xe28aa802u, // add r10, r10, #131072
        0xe58da004u, // str r10, [sp, #4]
        0xe1a0b849u, // asr r11, r9, #16
        0xe1a0b08bu, // lsl r11, r11, #1
        0xe1a0c84au, // asr r12, r10, #16
        0xe59d8018u, // ldr r8, [sp, #24]
        0xe00c089cu, // mul r12, r12, r8
        0xe080000bu, // add r0, r0, r11
        0xe080000cu, // add r0, r0, r12
        0xe3a09000u, // mov r9, #0
        0xe58d9008u, // str r9, [sp, #8]
        0xe58d9004u, // str r9, [sp, #4]
        0xe28dcd01u, // add r12, sp, #1, #26
        0xe89c03c0u, // ldm r12, {r6, r7, r8, r9}
         }},
        {"two columns of the U plane of the scaled form",
         [sp](MDynCodeBuffer*, MDynCompileCtx* c) { MDynStretchColumnsAll(2, 1, c, sp); },
         {
        0xe59de00cu, // ldr lr, [sp, #12]
        0xe59da024u, // ldr r10, [sp, #36]
        0xe59db018u, // ldr r11, [sp, #24]
        0xe28e6000u, // add r6, lr, #0
        0xe1a068a6u, // lsr r6, r6, #17
        0xe00c0a96u, // mul r12, r6, r10
        0xe08b000cu, // add r0, r11, r12
        0xe58d0058u, // str r0, [sp, #88]
        0xe28e60d7u, // add r6, lr, #215
        0xe2866ca3u, // add r6, r6, #41728
        0xe1a068a6u, // lsr r6, r6, #17
        0xe00c0a96u, // mul r12, r6, r10
        0xe08b100cu, // add r1, r11, r12
        0xe58d105cu, // str r1, [sp, #92]
        0xe28ee0aeu, // add lr, lr, #174
        0xe28eec47u, // add lr, lr, #18176
        0xe28ee801u, // add lr, lr, #65536
        0xe58de00cu, // str lr, [sp, #12]
         }},
    });
}

#if defined(__arm__)
// Registers r0-r12 and r14 in, the same out: the snippet runs between a load and a store of them.
struct Regs {
    // Indexed by register number, so r[14] lies at byte 56. Entry 13 is used as the stack pointer
    // by RunWithFrame alone, and entry 15 is its place for the caller's sp.
    uint32_t r[16] = {};
};

// Runs words as void f(uint32_t* registers).
void RunWords(const std::vector<uint32_t>& words, Regs& regs) {
    // The block's size is in bytes, four for each ARM word. The copy is made between lock and
    // unlock, the call comes after the unlock, and the block is freed only once the code has
    // returned.
    MCodeBlock* block = MCodeAlloc(static_cast<uint32_t>(words.size() * 4));
    ASSERT_NE(block, nullptr);
    void* code = MCodeLock(block, block->size);
    memcpy(code, words.data(), block->size);
    MCodeUnlock(block);
    reinterpret_cast<void (*)(uint32_t*)>(code)(regs.r);
    MCodeFree(block);
}

void RunSnippet(const std::function<void(MDynCodeBuffer*, MDynCompileCtx*)>& emit, Regs& regs) {
    // Entered with the register block in r0. The ten pushed registers are the ones the ARM calling
    // convention makes a callee preserve, plus r0, which the epilogue needs to find the block
    // again. r14 is loaded before the ldm because that load overwrites r0, its base address. Flags
    // are set anew before each transfer that needs them.
    auto before = [](MDynCodeBuffer* b) {
        MFlag(kFD | kBlockWriteBack, b);
        MDynLSMEx2(kStm, 13, 0x4ff1, b); // push {r0, r4-r11, lr}
        MDynLSIOEx2(kLdr, 14, 0, 56, b);
        MFlag(kIA, b);
        MDynLSMEx2(kLdm, 0, 0x1fff, b); // ldm r0, {r0-r12}
    };
    // r12 is pushed to free a register for the block's address, which the prologue left on the
    // stack just above it. Hence the snippet must leave sp where it found it. r0 to r11 are stored
    // first, then r0 is free to carry the saved r12 to byte 48.
    auto after = [](MDynCodeBuffer* b) {
        MFlag(kWriteBack, b);
        MDynLSIOEx2(kStr, 12, 13, -4, b); // push {r12}
        MDynLSIOEx2(kLdr, 12, 13, 4, b);  // the register block
        MFlag(kIA, b);
        MDynLSMEx2(kStm, 12, 0x0fff, b);
        MFlag(kPostIndex, b);
        MDynLSIOEx2(kLdr, 0, 13, 4, b);
        MDynLSIOEx2(kStr, 0, 12, 48, b);
        MDynLSIOEx2(kStr, 14, 12, 56, b);
        MFlag(kFD | kBlockWriteBack, b);
        MDynLSMEx2(kLdm, 13, 0x4ff1, b);
        MDynBROEx2(kBx, 14, b);
    };
    RunWords(TwoPasses(emit, before, after), regs);
}

// As RunSnippet, with sp pointing at regs.r[13] (a test frame) while the snippet runs.
void RunWithFrame(const std::function<void(MDynCodeBuffer*, MDynCompileCtx*)>& emit, Regs& regs,
                  int32_t halfScale = 0) {
    // Once sp points at the test frame the real stack is out of reach, so the caller's sp is kept
    // in entry 15 of the block, and the block's address in the word below the frame. The ten
    // registers are pushed before sp moves and so stay on the real stack.
    auto before = [](MDynCodeBuffer* b) {
        MFlag(kFD | kBlockWriteBack, b);
        MDynLSMEx2(kStm, 13, 0x4ff1, b);   // push {r0, r4-r11, lr}
        MDynLSIOEx2(kStr, 13, 0, 60, b);   // the caller's sp
        MDynLSIOEx2(kLdr, 13, 0, 52, b);   // the frame
        MDynLSIOEx2(kStr, 0, 13, -4, b);   // the register block, below the frame
        MDynLSIOEx2(kLdr, 14, 0, 56, b);
        MFlag(kIA, b);
        MDynLSMEx2(kLdm, 0, 0x1fff, b);
    };
    // Works without a push: r12 goes to the second word below the frame and the block's address
    // comes from the first. The snippet must therefore leave sp and the word at sp - 4 alone. The
    // caller's sp is restored before the final ldm, which pops from the real stack.
    auto after = [](MDynCodeBuffer* b) {
        MDynLSIOEx2(kStr, 12, 13, -8, b);
        MDynLSIOEx2(kLdr, 12, 13, -4, b);
        MFlag(kIA, b);
        MDynLSMEx2(kStm, 12, 0x0fff, b);
        MDynLSIOEx2(kLdr, 0, 13, -8, b);
        MDynLSIOEx2(kStr, 0, 12, 48, b);
        MDynLSIOEx2(kStr, 14, 12, 56, b);
        MDynLSIOEx2(kLdr, 13, 12, 60, b);
        MFlag(kFD | kBlockWriteBack, b);
        MDynLSMEx2(kLdm, 13, 0x4ff1, b);
        MDynBROEx2(kBx, 14, b);
    };
    const std::vector<uint32_t> words = TwoPasses(
        [&](MDynCodeBuffer* b, MDynCompileCtx* c) {
            // Set inside the emitter because TwoPasses owns the context and clears it. Both passes
            // thus see the same scale and choose the same code.
            c->halfScale = halfScale;
            emit(b, c);
        },
        before, after);
    RunWords(words, regs);
}

// Addresses fit in 32 bits here, as this part is built for 32-bit ARM only.
inline uint32_t Addr(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// A row of two 24-bit pixels is six bytes, so whole-word stores do not fit it evenly, and the
// start may lie on a word or halfway into one. Both starts must give the same bytes.
TEST(BlockSteps, StoresTwoRowsOfTwentyFourBitPixelsAtEitherAlignment) {
    for (int32_t misalign : {0, 2}) {
        alignas(4) uint8_t mem[64];
        memset(mem, 0xee, sizeof mem);
        Regs regs;
        regs.r[6] = 0x030201;
        regs.r[7] = 0x060504;
        regs.r[8] = 0x131211;
        regs.r[14] = 0x161514;
        regs.r[3] = Addr(mem + 4 + misalign);
        regs.r[2] = 32; // pitch
        RunSnippet([](MDynCodeBuffer* b, MDynCompileCtx* c) { MDyStrRGB24(6, 7, 8, 14, 9, 10, 11, 3, 2, c, b); },
                   regs);
        // The low byte of a register comes first in memory: 0x030201 becomes 1, 2, 3. The second
        // row is expected at 4 + 32 = 36 plus the misalignment, one pitch further on.
        const uint8_t row0[6] = {1, 2, 3, 4, 5, 6}, row1[6] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
        EXPECT_EQ(memcmp(mem + 4 + misalign, row0, 6), 0) << "misalign " << misalign;
        EXPECT_EQ(memcmp(mem + 36 + misalign, row1, 6), 0) << "misalign " << misalign;
        EXPECT_EQ(mem[4 + misalign + 6], 0xee) << "nothing past the block";
        EXPECT_EQ(mem[3 + misalign], 0xee);
    }
}

// The pitch is in bytes and mem in words, so the second row starts at index 32 / 4 = 8.
TEST(BlockSteps, StoresTwoRowsOfThirtyTwoBitPixels) {
    alignas(4) uint32_t mem[16] = {};
    Regs regs;
    regs.r[6] = 1, regs.r[7] = 2, regs.r[8] = 3, regs.r[14] = 4;
    regs.r[3] = Addr(mem);
    regs.r[2] = 32;
    RunSnippet([](MDynCodeBuffer* b, MDynCompileCtx*) { MDyStrRGB32(6, 7, 8, 14, 2, 3, b); }, regs);
    EXPECT_EQ(mem[0], 1u);
    EXPECT_EQ(mem[1], 2u);
    EXPECT_EQ(mem[8], 3u);
    EXPECT_EQ(mem[9], 4u);
}

TEST(BlockSteps, ReadsAndUnpacksRgbPixels) {
    // Byte channels: three loads and the address moves on by a pixel.
    ParaPtr bytes = MakePara({0x15000454, 8, 8, 0x16000777, 8, 8, Plain()});
    // Blue lies first in memory, so the registers for red, green and blue receive bytes 2, 1 and
    // 0.
    const uint8_t pixel[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    Regs regs;
    regs.r[0] = Addr(pixel);
    const MDynPara* q = bytes.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyReadRGB24Pixel(6, 7, 8, 0, b, q); }, regs);
    EXPECT_EQ(regs.r[6], 0x33u);
    EXPECT_EQ(regs.r[7], 0x22u);
    EXPECT_EQ(regs.r[8], 0x11u);
    EXPECT_EQ(regs.r[0], Addr(pixel + 3));

    // Narrow channels (6, 7, 6 bits): the top bit of each lands on bit 7.
    ParaPtr narrow = MakePara({0x15000454, 8, 8, 0x16000565, 8, 8, Plain()});
    // The 19 bits are spread over three bytes, low byte first, so the green and red fields cross
    // byte borders. The read has to join the bytes before it can separate the channels; 0x2a for
    // red then comes out as 0xa8, 0x55 for green as 0xaa and 0x15 for blue as 0x54.
    const uint32_t word = (0x2au << 13) | (0x55u << 6) | 0x15u; // R 6 bits, G 7 bits, B 6 bits
    const uint8_t packed[3] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                               static_cast<uint8_t>(word >> 16)};
    regs = Regs();
    regs.r[0] = Addr(packed);
    q = narrow.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyReadRGB24Pixel(6, 7, 8, 0, b, q); }, regs);
    EXPECT_EQ(regs.r[6], 0x2au << 2);
    EXPECT_EQ(regs.r[7], 0x55u << 1);
    EXPECT_EQ(regs.r[8], 0x15u << 2);

    // A 16-bit pair: the high pixel's channels from the high half.
    ParaPtr rgb565 = MakePara({0x16000777, 8, 8, 0x15000454, 8, 8, Plain()});
    regs = Regs();
    // The high pixel has full red and blue and the low one just full green, so reading the wrong
    // half changes every channel. Full red comes out as 0xf8, not 0xff: the bits below the
    // channel's width stay zero and are not filled by repetition.
    regs.r[9] = 0xf81f0000u | 0x07e0u;
    q = rgb565.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGB16decomposToRGB(9, 6, 7, 8, 1, b, q); }, regs);
    EXPECT_EQ(regs.r[6], 0xf8u);
    EXPECT_EQ(regs.r[7], 0x00u);
    EXPECT_EQ(regs.r[8], 0xf8u);
    // Reuses the register block of the previous run, which relies on the unpacking leaving the
    // packed pair in r9 intact.
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGB16decomposToRGB(9, 6, 7, 8, 0, b, q); }, regs);
    EXPECT_EQ(regs.r[7], 0xfcu);
    EXPECT_EQ(regs.r[6], 0x00u);
}

TEST(BlockSteps, PacksChannelsIntoDestinationWords) {
    ParaPtr to565 = MakePara({0x15000454, 8, 8, 0x16000777, 8, 8, Plain()});
    Regs regs;
    // Values with low bits that must be dropped: 0xff keeps five bits as 0x1f, 0x87 keeps six as
    // 0x21 and 0x0f keeps five as 0x01. The offset 16 then moves the finished pixel to the high
    // half.
    regs.r[6] = 0xff, regs.r[7] = 0x87, regs.r[8] = 0x0f;
    const MDynPara* q = to565.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGBComponentToRGB(12, 6, 7, 8, 16, kMov, b, q); },
               regs);
    EXPECT_EQ(regs.r[12], ((0x1fu << 11) | (0x21u << 5) | 0x01u) << 16) << "in the high half";

    // For 32-bit pixels the alpha comes from the parameters when the code is generated, and ends
    // up in the top byte above red, green and blue.
    MPPParam withAlpha = Plain();
    withAlpha.alpha = 0x7f;
    ParaPtr to32 = MakePara({0x17000777, 8, 8, 0x16000777, 8, 8, withAlpha});
    regs = Regs();
    regs.r[6] = 0x12, regs.r[7] = 0x34, regs.r[8] = 0x56;
    q = to32.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGBComponentToRGB(12, 6, 7, 8, 0, kMov, b, q); },
               regs);
    EXPECT_EQ(regs.r[12], 0x7f123456u);

    // The same pixel as the first case, given as channels already cut to 5, 6 and 5 bits. This
    // variant has only to shift and join them.
    regs = Regs();
    regs.r[6] = 0x1f, regs.r[7] = 0x21, regs.r[8] = 0x01; // already at their widths
    q = to565.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGBComponentToRGB16(12, 6, 7, 8, 0, kMov, b, q); },
               regs);
    EXPECT_EQ(regs.r[12], (0x1fu << 11) | (0x21u << 5) | 0x01u);
}

TEST(BlockSteps, MovesPackedChannelsBetweenLayouts) {
    struct Case {
        uint32_t dst, src;
        uint32_t pixel;
        int32_t high;
        int32_t bitOffset;
        uint32_t expected;
    };
    // In the fourth case 0x00ff8040 gives red 0xf800, green 0x20 << 5 = 0x0400 and blue 8,
    // together 0xfc08, which the bit offset 16 moves up. In the last case green has the same place
    // in both channel orders, so the pixel is unchanged.
    const Case cases[] = {
        {0x17000777, 0x15000454, 0xf800u, 0, 0, 0x80f80000u},          // red 565 to 32 bits, alpha 0x80
        {0x17000777, 0x15000454, 0x001f0000u, 1, 0, 0x800000f8u},      // blue from the high half
        {0x17001777, 0x17000777, 0x11223344u, 0, 0, 0x11443322u},      // channel order exchanged, byte kept
        {0x15000454, 0x17000777, 0x00ff8040u, 0, 16, 0xfc080000u},     // into the high half of a 565 pair
        {0x15001454, 0x15000454, 0x07e0f800u >> 16, 0, 0, 0x0000u | 0x07e0u},
    };
    for (const Case& c : cases) {
        MPPParam param = Plain();
        // Shows up only where a 16-bit source becomes a 32-bit pixel. Between 32-bit layouts the
        // source's own top byte is kept, as 0x11 in the third case shows.
        param.alpha = 0x80;
        ParaPtr p = MakePara({c.dst, 8, 8, c.src, 8, 8, param});
        Regs regs;
        regs.r[9] = c.pixel;
        const MDynPara* q = p.get();
        const int32_t high = c.high, offset = c.bitOffset;
        RunSnippet([q, high, offset](MDynCodeBuffer* b, MDynCompileCtx*) {
            MDyRGB_16_32ToRGB(6, 9, 12, high, offset, kMov, b, q);
        }, regs);
        EXPECT_EQ(regs.r[6], c.expected) << std::hex << c.src << " to " << c.dst << " pixel " << c.pixel;
    }
}

struct Frame {
    // The eight words below sp leave room for the two that RunWithFrame writes there, and 32 bytes
    // keep sp aligned to eight. The other 64 words hold the slots.
    alignas(8) int32_t words[72] = {};
    // Takes a byte offset from sp, as the slots hold them, and turns it into a word index; the
    // offset must be a multiple of four.
    int32_t& At(int32_t byteOffset) { return words[8 + byteOffset / 4]; }
    uint32_t Sp() { return Addr(words + 8); }
};

TEST(StretchSetUp, RowLengthAndBandSizes) {
    for (int32_t half : {0, 1}) {
        ParaPtr p = MakePara({0x16000777, 100, 60, 0x50000811, 64, 48, Plain()});
        MDynStretchLayout(p.get(), half);
        Frame f;
        const int32_t* s = p->slot;
        // Slots 18 to 21 come in as left, top, right and bottom. The routine replaces the last two
        // by the size: 40 - 4 = 36 wide and 30 - 6 = 24 high, or half of each at half scale.
        f.At(s[18]) = 4, f.At(s[19]) = 6, f.At(s[20]) = 40, f.At(s[21]) = 30;
        f.At(s[2]) = 0x12345;
        Regs regs;
        regs.r[13] = f.Sp();
        regs.r[0] = 1000;
        const MDynPara* q = p.get();
        RunWithFrame([q](MDynCodeBuffer*, MDynCompileCtx* c) { MDynStretchYSetup(3, q, c); }, regs, half);
        // At full scale slot 23 becomes 3 * 36 + 0x12345 = 74673, a row of three-byte pixels plus
        // the value of slot 2. Slot 25 adds the address given in r0, so it is 75673.
        const int32_t w = half ? 18 : 36;
        EXPECT_EQ(f.At(s[21]), half ? 12 : 24);
        EXPECT_EQ(f.At(s[20]), w);
        EXPECT_EQ(f.At(s[0]), 0);
        EXPECT_EQ(f.At(s[23]), 3 * w + 0x12345);
        EXPECT_EQ(f.At(s[25]), 1000 + 3 * w + 0x12345);
    }
}

// Traces the 16.16 accumulator in r14 from 0x28000, which is 2.5, with a step of 41943. Plane 0
// takes columns 2 and 3 and so addresses 5006 and 5009. Plane 1 has half the columns and takes
// column 1 twice, giving 5003 for both.
TEST(StretchSetUp, ColumnAddressesFollowTheAccumulator) {
    ParaPtr p = MakePara({0x16000777, 100, 60, 0x50000811, 64, 48, Plain()});
    MDynStretchLayout(p.get(), 0);
    const int32_t* s = p->slot;
    const uint32_t xs = p->pipe.xStep;
    for (int32_t plane : {0, 1}) {
        Frame f;
        // Column numbers are multiplied by this slot. The small odd factor 3 makes a missing
        // multiplication or a mere shift visible in the address.
        f.At(s[12] + 4 * plane) = 3;
        f.At(s[8] + 4 * plane) = 5000;
        Regs regs;
        regs.r[13] = f.Sp();
        regs.r[14] = 0x28000;
        const MDynPara* q = p.get();
        RunWithFrame([q, plane](MDynCodeBuffer*, MDynCompileCtx* c) {
            const int32_t regsOut[2] = {1, 2};
            MDynStretchColumns(regsOut, 2, plane, 30, c, q);
        }, regs);
        for (uint32_t i = 0; i < 2; ++i) {
            const uint32_t expected = 5000 + ((0x28000 + i * xs) >> (plane ? 17 : 16)) * 3;
            EXPECT_EQ(regs.r[1 + i], expected) << "plane " << plane << " column " << i;
            // The addresses must be stored as well as returned in registers, in consecutive words
            // from the slot passed as the array's start.
            EXPECT_EQ(static_cast<uint32_t>(f.At(s[30] + 4 * static_cast<int32_t>(i))), expected);
        }
    }
}

// Two movements at right angles: the register pointer goes along a row of blocks and the slot
// pointer to the next row of blocks. Transposition exchanges them, so the first then steps by the
// pitch and the second by pixels.
TEST(StretchSetUp, DestinationPointersStepByPixelsOrRows) {
    for (int32_t flags : {0, 1}) {
        MPPParam param = Plain();
        param.flags = flags;
        ParaPtr p = MakePara({0x50000811, 64, 48, 0x50000811, flags ? 48 : 64, flags ? 64 : 48, param});
        MDynStretchLayout(p.get(), 0);
        const MDynPara* q = p.get();
        for (int32_t half : {0, 1}) {
            Frame f;
            Regs regs;
            regs.r[13] = f.Sp();
            regs.r[4] = 100;
            regs.r[2] = 640;
            RunWithFrame([q](MDynCodeBuffer*, MDynCompileCtx* c) { MDynStepPlanePointer(4, 2, 1, 4, c, q); }, regs,
                         half);
            // A block covers two pixels, or four at half scale. Upright that is 2 or 4 bytes;
            // transposed it is 640 * 2 = 1280 or 640 * 4 = 2560 bytes.
            EXPECT_EQ(regs.r[4], flags ? 100u + (640u << (1 + half)) : 100u + (half ? 4u : 2u))
                << "transposed " << flags << " half " << half;
        }
        const int32_t* s = p->slot;
        for (int32_t plane : {0, 1}) {
            Frame f;
            f.At(s[15] + 4 * plane) = 7000;
            f.At(s[16] + 4 * plane) = plane ? 32 : 64;
            Regs regs;
            regs.r[13] = f.Sp();
            RunWithFrame([q, plane](MDynCodeBuffer*, MDynCompileCtx* c) { MDynStepPlaneSlot(2, plane, c, q); }, regs);
            // Luma moves two rows of 64 bytes, chroma with half the rows just one of 32.
            // Transposed, the same block is two luma bytes or one chroma byte wide.
            const int32_t expected = flags ? 7000 + (plane ? 1 : 2) : 7000 + (plane ? 32 : 128);
            EXPECT_EQ(f.At(s[15] + 4 * plane), expected) << "transposed " << flags << " plane " << plane;
        }
    }
}

TEST(BlockSteps, ChromaStoresFollowThePlanarKind) {
    struct Case {
        uint32_t dst;
        std::vector<int32_t> written; // byte offsets changed from 0xee
    };
    const Case cases[] = {
        {0x50000811, {0}},
        {0x50000801, {0, 1}},
        {0x50000810, {0, 16}},
        {0x50000800, {0, 1, 16, 17}},
        {0x64000000, {}},
    };
    for (const Case& c : cases) {
        ParaPtr p = MakePara({c.dst, 8, 8, 0x50000800, 8, 8, Plain()});
        alignas(4) uint8_t mem[32];
        memset(mem, 0xee, sizeof mem);
        alignas(4) int32_t pitchSlot[1] = {16};
        Regs regs;
        regs.r[3] = Addr(mem);
        // Four different samples, one byte for each sub-pixel, and none equal to the 0xee
        // background, so that every store leaves a trace.
        regs.r[5] = 0x04030201u;
        regs.r[9] = Addr(pitchSlot);
        const MDynPara* q = p.get();
        // The pitch slot is addressed from sp: point a copy of it there.
        RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) {
            // Moving sp down by eight keeps it aligned and puts the pitch at sp + 0, the slot
            // offset passed to the store.
            MDynLSIOEx2(kLdr, 10, 9, 0, b);
            MFlag(kWriteBack, b);
            MDynLSIOEx2(kStr, 10, 13, -8, b);
            MDynStorUV(3, 5, 11, 0, b, q);
            // Undoes the push before the epilogue runs, which looks for the register block at a
            // fixed distance from sp.
            MDynDPIEx2(kAdd, 13, 13, 8, 0, b);
        }, regs);
        std::vector<int32_t> written;
        for (int32_t i = 0; i < 32; ++i) {
            if (mem[i] != 0xee) {
                written.push_back(i);
            }
        }
        EXPECT_EQ(written, c.written) << std::hex << c.dst;
    }
}

// Reads columns 2 and 4 of both rows: the position 2.5 is cut to 2, and 2.5 + 1.5 = 4.0 gives 4.
// The rows share one accumulator, which moves by two steps and not four, ending at 5.5 or 0x58000.
TEST(BlockSteps, StretchReadsFourPixelsAndMovesTwoSteps) {
    ParaPtr p = MakePara({0x17000777, 8, 8, 0x15000454, 8, 8, Plain()});
    const uint16_t row0[8] = {0, 1, 2, 3, 4, 5, 6, 7}, row1[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    Regs regs;
    regs.r[0] = Addr(row0);
    regs.r[1] = Addr(row1);
    regs.r[14] = 0x28000; // x = 2.5
    regs.r[11] = 0x18000; // step 1.5
    const MDynPara* q = p.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyReadRGB_16_32Stretch(6, 7, 8, 9, 1, 0, 14, 11, 12, b, q); },
               regs);
    EXPECT_EQ(regs.r[6], 2u);
    EXPECT_EQ(regs.r[7], 4u);
    EXPECT_EQ(regs.r[8], 12u);
    EXPECT_EQ(regs.r[9], 14u);
    EXPECT_EQ(regs.r[14], 0x58000u);
}

TEST(StretchSetUp, BandSetUpStartsTheAccumulatorsAndPositionsPlanesAtOneToOne) {
    struct Case {
        const char* what;
        uint32_t dst;
        int32_t dstW, dstH, flags, half;
        // Unsigned wrap-around expresses a move back: adding 0u - 2u to 5000 gives 4998.
        uint32_t pull[3]; // expected change of r3, r4, r5
    };
    // Mirroring writes a block from its right end, so the pointer goes back by the block's width
    // less one pixel: one pixel at 1:1, three at half scale. Two bytes per pixel make that 2 and
    // 6. Subsampled chroma does not move, because a block has a single sample across.
    const Case cases[] = {
        {"1:1", 0x17000777, 64, 48, 0, 0, {0, 0, 0}},
        {"1:1 mirrored 16-bit pixels", 0x15000454, 64, 48, 2, 0, {0u - 2u, 0, 0}},
        {"1:1 mirrored planar: chroma shares the block's sample", 0x50000811, 64, 48, 2, 0, {0u - 1u, 0, 0}},
        {"half scale mirrored: three pixels back", 0x15000454, 128, 96, 2, 1, {0u - 6u, 0, 0}},
        {"1:1 mirrored two-plane: the U, V pair stays whole", 0x70000002, 64, 48, 2, 0, {0u - 1u, 0, 0}},
        {"transposed mirrored 4:4:4: one chroma column back", 0x50000800, 48, 64, 3, 0, {0u - 1u, 0u - 1u, 0u - 1u}},
        {"scaled: planes stay at their origin", 0x17000777, 100, 60, 0, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        MPPParam q = Plain();
        q.flags = c.flags;
        q.srcOriginX = 4, q.srcOriginY = 2, q.dstOriginX = 8, q.dstOriginY = 6;
        ParaPtr p = MakePara({c.dst, c.dstW, c.dstH, 0x50000811, 64, 48, q});
        MDynStretchLayout(p.get(), c.half);
        const int32_t* s = p->slot;
        Frame f;
        f.At(s[18]) = 12, f.At(s[19]) = 10;
        f.At(s[12]) = 64, f.At(s[12] + 4) = 32, f.At(s[12] + 8) = 32;
        Regs regs;
        regs.r[13] = f.Sp();
        regs.r[0] = 100000, regs.r[1] = 200000, regs.r[2] = 300000;
        regs.r[3] = 5000, regs.r[4] = 6000, regs.r[5] = 7000;
        // Recognisable values in r6 to r9, which the routine uses for its own arithmetic and must
        // give back.
        for (int i = 6; i <= 9; ++i) {
            regs.r[i] = 0x1111u * static_cast<uint32_t>(i);
        }
        const MDynPara* para = p.get();
        RunWithFrame([para](MDynCodeBuffer*, MDynCompileCtx* ctx) { MDynStretchBandSetup(2, ctx, para); }, regs,
                     c.half);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(regs.r[3 + i], (5000u + 1000u * static_cast<uint32_t>(i)) + c.pull[i]) << c.what;
        }
        EXPECT_EQ(static_cast<uint32_t>(f.At(s[15])), regs.r[3]) << c.what;
        for (int i = 6; i <= 9; ++i) {
            EXPECT_EQ(regs.r[i], 0x1111u * static_cast<uint32_t>(i)) << c.what << ": r" << i << " kept";
        }
        const uint32_t xs = p->pipe.xStep, ys = p->pipe.yStep;
        // Without scaling the source position is fixed once per band, so it is added to the plane
        // pointers and the accumulators restart at zero. For an origin of 8, 6 at 1:1, x = 12 - 8
        // + 4 = 8 and y = 10 - 6 + 2 = 6, so r0 becomes 100000 + 8 + 6 * 64 = 100392 and r1
        // becomes 200000 + 4 + 3 * 32 = 200100.
        if (p->oneToOne || c.half) {
            // x = (12 - origin x) * step + 4, y = (10 - origin y) * step + 2, in whole pixels (the
            // destination origin as the routine sees it).
            const uint32_t ox = static_cast<uint32_t>(p->pipe.scanDstOriginX);
            const uint32_t oy = static_cast<uint32_t>(p->pipe.scanDstOriginY);
            const uint32_t x = ((12 - ox) * xs + (4u << 16)) >> 16, y = ((10 - oy) * ys + (2u << 16)) >> 16;
            EXPECT_EQ(regs.r[0], 100000u + x + y * 64) << c.what;
            EXPECT_EQ(regs.r[1], 200000u + x / 2 + (y / 2) * 32) << c.what;
            EXPECT_EQ(regs.r[2], 300000u + x / 2 + (y / 2) * 32) << c.what;
            EXPECT_EQ(f.At(s[2]), 0) << c.what;
            EXPECT_EQ(f.At(s[4]), 0) << c.what;
        } else {
            EXPECT_EQ(regs.r[0], 100000u) << c.what;
            // When scaling, the position stays in the accumulators and the planes do not move.
            // Here x starts at 4 * 41943 + 4 * 65536 = 429916, about 6.56 pixels; the fraction has
            // to be kept for the columns that follow.
            EXPECT_EQ(static_cast<uint32_t>(f.At(s[2])), 4 * xs + (4u << 16)) << c.what;
            EXPECT_EQ(static_cast<uint32_t>(f.At(s[4])), 4 * ys + (2u << 16)) << c.what;
        }
    }
}

// The planes share the same result registers, so plane 0 has to be worked out last for its
// addresses to remain there. The chroma addresses are left in their slots.
TEST(StretchSetUp, ColumnsOfEveryPlaneEndWithPlaneZeroInTheRegisters) {
    ParaPtr p = MakePara({0x15000454, 100, 60, 0x50000811, 64, 48, Plain()});
    MDynStretchLayout(p.get(), 0);
    const int32_t* s = p->slot;
    const uint32_t xs = p->pipe.xStep;
    Frame f;
    f.At(s[5]) = 0x30000;
    const int32_t rows[3] = {10000, 20000, 30000};
    for (int i = 0; i < 3; ++i) {
        f.At(s[8] + 4 * i) = rows[i];
        f.At(s[12] + 4 * i) = 1;
    }
    Regs regs;
    regs.r[13] = f.Sp();
    const MDynPara* q = p.get();
    RunWithFrame([q](MDynCodeBuffer*, MDynCompileCtx* c) { MDynStretchColumnsAll(3, 3, c, q); }, regs);
    for (int32_t pl = 0; pl < 3; ++pl) {
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t x = 0x30000 + i * xs;
            // From 3.0 with steps of 0.64 the positions are 3, 3.64 and 4.28. Plane 0 gets columns
            // 3, 3, 4 and the chroma planes 1, 1, 2.
            const uint32_t expected = static_cast<uint32_t>(rows[pl]) + (pl == 0 ? x >> 16 : x >> 17);
            EXPECT_EQ(static_cast<uint32_t>(f.At(s[9 + pl] + 4 * static_cast<int32_t>(i))), expected)
                << "plane " << pl << " column " << i;
            if (pl == 0) {
                EXPECT_EQ(regs.r[i], expected) << "column " << i;
            }
        }
    }
    // The accumulator moves by three steps in total, not three per plane: the planes describe the
    // same pixels and must start from the same position.
    EXPECT_EQ(static_cast<uint32_t>(f.At(s[5])), 0x30000 + 3 * xs);
    EXPECT_EQ(regs.r[14], 0x30000 + 3 * xs);
}

TEST(BlockSteps, RgbBlocksMovePixelsBetweenLayouts) {
    struct Case {
        const char* what;
        uint32_t dst, src;
        uint32_t in[4]; // r9-r12
        bool paired;
        uint32_t out[4]; // r6, r7, r8, r14
    };
    const uint32_t red565 = 0xf800, blue565 = 0x001f, green565 = 0x07e0;
    // Sixteen-bit results hold two pixels per register, the left one in the low half. Red of one
    // channel order has the bits of blue in the other, so exchanging the order turns 0xf800 into
    // 0x001f, while green and white stay as they are. The black pixel of the 565 case still gets
    // the alpha.
    const Case cases[] = {
        {"B-high 565 into R-high 565", 0x15000454, 0x15001454, {red565, blue565, green565, 0xffff}, false,
         {blue565 | red565 << 16, green565 | 0xffffu << 16, 0, 0}},
        {"paired B-high 565 into R-high 565", 0x15000454, 0x15001454,
         {red565 | blue565 << 16, green565 | 0xffffu << 16, 0, 0}, true,
         {blue565 | red565 << 16, green565 | 0xffffu << 16, 0, 0}},
        {"565 into 32 bits with alpha", 0x17000777, 0x15000454, {red565, blue565, green565, 0}, false,
         {0x80f80000u, 0x800000f8u, 0x8000fc00u, 0x80000000u}},
        {"32 bits into the other channel order, fourth byte kept", 0x17001777, 0x17000777,
         {0x11223344u, 0xaabbccddu, 0x00ff0000u, 0xff000000u}, false,
         {0x11443322u, 0xaaddccbbu, 0x000000ffu, 0xff000000u}},
    };
    for (const Case& c : cases) {
        MPPParam param = Plain();
        param.alpha = 0x80;
        ParaPtr p = MakePara({c.dst, 8, 8, c.src, 8, 8, param});
        Regs regs;
        for (int i = 0; i < 4; ++i) {
            regs.r[9 + i] = c.in[i];
        }
        const MDynPara* q = p.get();
        const bool paired = c.paired;
        RunSnippet([q, paired](MDynCodeBuffer*, MDynCompileCtx* ctx) {
            // Passing kNone for the last two registers tells the 16-bit form that r9 and r10
            // already hold a pair of pixels each.
            if (q->pipe.dst.bitsPerPixel == 16) {
                MDynRGBBlock16(0, kMov, 9, 10, paired ? kNone : 11, paired ? kNone : 12, q, ctx);
            } else {
                MDynRGBBlock32(0, kMov, 9, 10, 11, 12, q, ctx);
            }
        }, regs);
        EXPECT_EQ(regs.r[6], c.out[0]) << c.what;
        EXPECT_EQ(regs.r[7], c.out[1]) << c.what;
        // A 16-bit block fits in r6 and r7, so r8 and r14 carry a result only for 32-bit pixels.
        if (p->pipe.dst.bitsPerPixel == 32) {
            EXPECT_EQ(regs.r[8], c.out[2]) << c.what;
            EXPECT_EQ(regs.r[14], c.out[3]) << c.what;
        }
    }
}

TEST(BlockSteps, StretchStoresEach32BitSubPixelAtItsPosition) {
    ParaPtr p = MakePara({0x17000777, 8, 8, 0x16000777, 8, 8, Plain()});
    alignas(4) uint32_t mem[16] = {};
    const MDynPara* q = p.get();
    for (int32_t sub = 0; sub < 4; ++sub) {
        // Each run stores one sub-pixel while mem keeps the earlier ones, so the checks at the end
        // also show that no store overwrote another. The red value, 0x10 to 0x13, identifies the
        // sub-pixel.
        Regs regs;
        regs.r[6] = 0x10u + static_cast<uint32_t>(sub), regs.r[7] = 0, regs.r[8] = 0;
        regs.r[3] = Addr(mem);
        regs.r[14] = 32; // pitch
        RunSnippet([q, sub](MDynCodeBuffer* b, MDynCompileCtx*) {
            StrRGBStretch(3, 6, 7, 8, 14, 9, 10, sub, kMov, b, q);
        }, regs);
    }
    EXPECT_EQ(mem[0], 0x100000u);
    EXPECT_EQ(mem[1], 0x110000u);
    EXPECT_EQ(mem[8], 0x120000u);
    EXPECT_EQ(mem[9], 0x130000u);
}
#endif

} // namespace
