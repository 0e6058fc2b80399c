// A32 instruction emitter: encodings against an assembler's, the two-pass buffer protocol, and the
// constant emitters (sequences on every host, results of the emitted code on ARM).
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "mpp_internal.h"

using namespace mpp;

namespace {

// The encoders run while the table is being built; the loop then only compares stored words.
struct Encoding {
    const char* assembly; // as the assembler prints it
    uint32_t expected;    // the assembler's word (llvm-mc -triple=armv7a -show-encoding)
    uint32_t actual;
};

TEST(Encoders, MatchTheAssemblersWords) {
    // Argument order differs between encoders. MDynDPI takes a byte and half its left shift: 0xff
    // with 12 means 0xff << 24, stored as rotation field 16 - 12 = 4 in 0xe28104ff. The saturating
    // adds take their two operands in reverse of the assembly text. In MDynLSRO a negative
    // register number subtracts the index, so -8 is "-r8". smlalbb takes the high result register
    // first and the low one last, and kSmlad with 15 as the accumulator gives smuad.
    const Encoding cases[] = {
        {"and r1, r2, r3, lsl #4", 0xe0021203, MDynDPIS(kAnd, kAl, 0, 1, 2, 3, kLsl, 4)},
        {"eors r0, r1, r2, lsr #31", 0xe0310fa2, MDynDPIS(kEor, kAl, 1, 0, 1, 2, kLsr, 31)},
        {"sub r4, r5, r6, asr #1", 0xe04540c6, MDynDPIS(kSub, kAl, 0, 4, 5, 6, kAsr, 1)},
        {"rsb r7, r8, r9, ror #7", 0xe06873e9, MDynDPIS(kRsb, kAl, 0, 7, 8, 9, kRor, 7)},
        {"addne r10, r11, r12", 0x108ba00c, MDynDPIS(kAdd, kNe, 0, 10, 11, 12, kLsl, 0)},
        {"cmp r3, r4, lsl #2 (S forced)", 0xe1530104, MDynDPIS(kCmp, kAl, 0, 0, 3, 4, kLsl, 2)},
        {"tst r1, r2", 0xe1110002, MDynDPIS(kTst, kAl, 0, 0, 1, 2, kLsl, 0)},
        {"asr r9, r10, #16", 0xe1a0984a, MDynDPIS(kMov, kAl, 0, 9, 0, 10, kAsr, 16)},
        {"mvn r0, r1", 0xe1e00001, MDynDPIS(kMvn, kAl, 0, 0, 0, 1, kLsl, 0)},
        {"add r1, r2, r3, lsl r4", 0xe0821413, MDynDPRS(kAdd, kAl, 0, 1, 2, 3, kLsl, 4)},
        {"orr r5, r6, r7, lsr r8", 0xe1865837, MDynDPRS(kOrr, kAl, 0, 5, 6, 7, kLsr, 8)},
        {"qadd r1, r2, r3", 0xe1031052, MDynDPRS(kQadd, kAl, 0, 1, 3, 2, 0, 0)},
        {"qsub r4, r5, r6", 0xe1264055, MDynDPRS(kQsub, kAl, 0, 4, 6, 5, 0, 0)},
        {"qdadd r7, r8, r9", 0xe1497058, MDynDPRS(kQdadd, kAl, 0, 7, 9, 8, 0, 0)},
        {"qdsub r10, r11, r12", 0xe16ca05b, MDynDPRS(kQdsub, kAl, 0, 10, 12, 11, 0, 0)},
        {"add r0, r1, #255", 0xe28100ff, MDynDPI(kAdd, kAl, 0, 0, 1, 0xff, 0)},
        {"add r0, r1, #0xff000000", 0xe28104ff, MDynDPI(kAdd, kAl, 0, 0, 1, 0xff, 12)},
        {"sub r2, r3, #1020", 0xe2432fff, MDynDPI(kSub, kAl, 0, 2, 3, 0xff, 1)},
        {"mov r4, #65536", 0xe3a04801, MDynDPI(kMov, kAl, 0, 4, 0, 1, 8)},
        {"mvn r5, #255", 0xe3e050ff, MDynDPI(kMvn, kAl, 0, 5, 0, 0xff, 0)},
        {"cmp r6, #128", 0xe3560080, MDynDPI(kCmp, kAl, 0, 0, 6, 0x80, 0)},
        {"bic r7, r7, #0xf0000000", 0xe3c7720f, MDynDPI(kBic, kAl, 0, 7, 7, 0x0f, 14)},
        {"addgt r0, r0, #1", 0xc2800001, MDynDPI(kAdd, kGt, 0, 0, 0, 1, 0)},
        {"mul r1, r2, r3", 0xe0010392, MDynMul(kMulOp, kAl, 0, 1, 2, 3, 0)},
        {"mla r4, r5, r6, r7", 0xe0247695, MDynMul(kMla, kAl, 0, 4, 5, 6, 7)},
        {"muls r8, r9, r10", 0xe0180a99, MDynMul(kMulOp, kAl, 1, 8, 9, 10, 0)},
        {"umull r1, r2, r3, r4", 0xe0821493, MDynMull(kUmull, kAl, 0, 1, 2, 3, 4)},
        {"umlal r5, r6, r7, r8", 0xe0a65897, MDynMull(kUmlal, kAl, 0, 5, 6, 7, 8)},
        {"smull r9, r10, r11, r12", 0xe0ca9c9b, MDynMull(kSmull, kAl, 0, 9, 10, 11, 12)},
        {"smlal r0, r1, r2, r3", 0xe0e10392, MDynMull(kSmlal, kAl, 0, 0, 1, 2, 3)},
        {"ldr r0, [r1, #4]", 0xe5910004, MDynLSIO(kLdr, kAl, 0, 0, 1, 4)},
        {"ldr r2, [r3, #-8]", 0xe5132008, MDynLSIO(kLdr, kAl, 0, 2, 3, -8)},
        {"str r4, [sp, #124]", 0xe58d407c, MDynLSIO(kStr, kAl, 0, 4, 13, 124)},
        {"strgt r10, [sp, #140]", 0xc58da08c, MDynLSIO(kStr, kGt, 0, 10, 13, 140)},
        {"ldrb r5, [r6, #3]", 0xe5d65003, MDynLSIO(kLdr, kAl, kByte, 5, 6, 3)},
        {"strb r7, [r8, #-1]", 0xe5487001, MDynLSIO(kStr, kAl, kByte, 7, 8, -1)},
        {"ldr r9, [r10, #4]!", 0xe5ba9004, MDynLSIO(kLdr, kAl, kWriteBack, 9, 10, 4)},
        {"ldr r11, [r12], #4", 0xe49cb004, MDynLSIO(kLdr, kAl, kPostIndex, 11, 12, 4)},
        {"ldrh r1, [r2, #6]", 0xe1d210b6, MDynLSIO(kLdr, kAl, kHalf, 1, 2, 6)},
        {"strh r3, [r4, #-2]", 0xe14430b2, MDynLSIO(kStr, kAl, kHalf, 3, 4, -2)},
        {"ldrsb r5, [r6, #1]", 0xe1d650d1, MDynLSIO(kLdr, kAl, kSigned, 5, 6, 1)},
        {"ldrsh r7, [r8, #30]", 0xe1d871fe, MDynLSIO(kLdr, kAl, kSigned | kHalf, 7, 8, 30)},
        {"ldrh r1, [r2], #2", 0xe0d210b2, MDynLSIO(kLdr, kAl, kHalf | kPostIndex, 1, 2, 2)},
        {"ldrd r2, r3, [r4, #8]", 0xe1c420d8, MDynLSIO(kLdr, kAl, kDouble, 2, 4, 8)},
        {"strd r4, r5, [r6, #16]", 0xe1c641f0, MDynLSIO(kStr, kAl, kDouble, 4, 6, 16)},
        {"pld [r0, #64]", 0xf5d0f040, MDynLSIO(kPld, kAl, 0, 0, 0, 64)},
        {"ldr r0, [r1, r2, lsl #2]", 0xe7910102, MDynLSRO(kLdr, kAl, 0, 0, 1, 2, kLsl, 2)},
        {"ldrb r3, [r4, r5]", 0xe7d43005, MDynLSRO(kLdr, kAl, kByte, 3, 4, 5, kLsl, 0)},
        {"str r6, [r7, -r8]", 0xe7076008, MDynLSRO(kStr, kAl, 0, 6, 7, -8, kLsl, 0)},
        {"strb r9, [r10, r11]!", 0xe7ea900b, MDynLSRO(kStr, kAl, kByte | kWriteBack, 9, 10, 11, kLsl, 0)},
        {"ldrh r1, [r2, r3]", 0xe19210b3, MDynLSRO(kLdr, kAl, kHalf, 1, 2, 3, kLsl, 0)},
        {"strh r4, [r5, r6]", 0xe18540b6, MDynLSRO(kStr, kAl, kHalf, 4, 5, 6, kLsl, 0)},
        {"ldrsh r7, [r8, -r9]", 0xe11870f9, MDynLSRO(kLdr, kAl, kSigned | kHalf, 7, 8, -9, kLsl, 0)},
        {"pld [r1, r2, lsl #1]", 0xf7d1f082, MDynLSRO(kPld, kAl, 0, 0, 1, 2, kLsl, 1)},
        {"ldm r0, {r6, r7, r8, r9}", 0xe89003c0, MDynLSM(kLdm, kAl, kIA, 0, 0x3c0)},
        {"ldmdb r1!, {r2, r3}", 0xe931000c, MDynLSM(kLdm, kAl, kDB | kBlockWriteBack, 1, 0xc)},
        {"push {r3-r11, lr}", 0xe92d4ff8, MDynLSM(kStm, kAl, kFD | kBlockWriteBack, 13, 0x4ff8)},
        {"pop {r3-r11, pc}", 0xe8bd8ff8, MDynLSM(kLdm, kAl, kFD | kBlockWriteBack, 13, 0x8ff8)},
        {"stmib r2, {r0, r1}", 0xe9820003, MDynLSM(kStm, kAl, kIB, 2, 0x3)},
        {"stmda r3, {r4}", 0xe8030010, MDynLSM(kStm, kAl, kDA, 3, 0x10)},
        {"bx lr", 0xe12fff1e, MDynBRO(kBx, kAl, 14)},
        {"blx r3", 0xe12fff33, MDynBRO(kBlx, kAl, 3)},
        {"smlabb r1, r2, r3, r4", 0xe1014382, MDynDSPMUL(kSmla, kAl, 1, 2, 3, 4, 0, 0)},
        {"smlatb r1, r2, r3, r4", 0xe10143a2, MDynDSPMUL(kSmla, kAl, 1, 2, 3, 4, 1, 0)},
        {"smlabt r1, r2, r3, r4", 0xe10143c2, MDynDSPMUL(kSmla, kAl, 1, 2, 3, 4, 0, 1)},
        {"smlalbb r1, r2, r3, r4", 0xe1421483, MDynDSPMUL(kSmlal_xy, kAl, 2, 3, 4, 1, 0, 0)},
        {"smlawb r1, r2, r3, r4", 0xe1214382, MDynDSPMUL(kSmlaw, kAl, 1, 2, 3, 4, 0, 0)},
        {"smlawt r1, r2, r3, r4", 0xe12143c2, MDynDSPMUL(kSmlaw, kAl, 1, 2, 3, 4, 0, 1)},
        {"smulbb r1, r2, r3", 0xe1610382, MDynDSPMUL(kSmul, kAl, 1, 2, 3, 0, 0, 0)},
        {"smultt r1, r2, r3", 0xe16103e2, MDynDSPMUL(kSmul, kAl, 1, 2, 3, 0, 1, 1)},
        {"smulwb r1, r2, r3", 0xe12103a2, MDynDSPMUL(kSmulw, kAl, 1, 2, 3, 0, 0, 0)},
        {"smulwt r1, r2, r3", 0xe12103e2, MDynDSPMUL(kSmulw, kAl, 1, 2, 3, 0, 0, 1)},
        {"smlad r1, r2, r3, r4", 0xe7014312, MDynDSPMUL(kSmlad, kAl, 1, 2, 3, 4, 0, 0)},
        {"smuad r1, r2, r3", 0xe701f312, MDynDSPMUL(kSmlad, kAl, 1, 2, 3, 15, 0, 0)},
    };
    // EXPECT rather than ASSERT, so one wrong word doesn't hide the rows after it.
    for (const Encoding& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.assembly << std::hex << ": got 0x" << c.actual << ", want 0x"
                                        << c.expected;
    }
}

TEST(Encoders, BranchesCountInWordsFromTwoAhead) {
    // A branch at count 10 to a label at count 4: (4 - 10 - 2) words.
    EXPECT_EQ(MDynBIO(kB, kAl, (4 - 10 - 2) * 4), 0xeafffff8u);
    // The argument is a distance in bytes, already reduced by the two words the program counter
    // reads ahead: 16 bytes become 4 words in the low 24 bits.
    EXPECT_EQ(MDynBIO(kB, kLt, 16), 0xba000004u);
    // Minus two words cancels the read-ahead, so this call targets its own address.
    EXPECT_EQ(MDynBIO(kBl, kAl, -8), 0xebfffffeu);
    // 10 bytes are 2 words and one halfword. The top four bits are 0xf, not the kAl that was
    // passed, because this form of blx has no condition.
    EXPECT_EQ(MDynBIO(kBlx, kAl, 10), 0xfb000002u); // halfword bit in bit 24
}

// A writing buffer over a word array.
struct Writer {
    // Room for 64 words, which every test using a Writer has to stay within. buffer points at this
    // array, so a copied Writer would still emit into the original.
    uint32_t words[64] = {};
    // Count, output words, pending condition and pending flags. A null output pointer makes the
    // same structure a sizing buffer, which counts without storing.
    MDynCodeBuffer buffer = {0, words, kAl, 0};
    std::vector<uint32_t> Written() const { return std::vector<uint32_t>(words, words + buffer.count); }
};

TEST(CodeBuffer, ConditionAndFlagsHoldForOneInstructionOnlyWhenWriting) {
    Writer w;
    // The condition reaches the first add, 0x108ba00c, and is gone for the second, 0xe08ba00c.
    MCond(kNe, &w.buffer);
    MDynDPISEx2I3(kAdd, 10, 11, 12, &w.buffer);
    MDynDPISEx2I3(kAdd, 10, 11, 12, &w.buffer);
    // kByte turns the next load into ldrb, 0xe7d43005; the flag value 1 further down sets the S
    // bit of the eor, 0xe0310fa2.
    MFlag(kByte, &w.buffer);
    MDynLSROEx2(kLdr, 3, 4, 5, kLsl, 0, &w.buffer);
    MFlag(1, &w.buffer);
    MDynDPISEx2(kEor, 0, 1, 2, kLsr, 31, &w.buffer);
    EXPECT_EQ(w.Written(), (std::vector<uint32_t>{0x108ba00c, 0xe08ba00c, 0xe7d43005, 0xe0310fa2}));
    // Each instruction puts the state back to kAl and 0, so nothing leaks into whatever is emitted
    // next.
    EXPECT_EQ(w.buffer.cond, kAl);
    EXPECT_EQ(w.buffer.flags, 0);

    // With nothing stored, a condition or flag would have no use, but the count must still advance
    // exactly as in the writing pass.
    MDynCodeBuffer sizing = {0, nullptr, kAl, 0};
    MCond(kNe, &sizing);
    MFlag(kByte, &sizing);
    EXPECT_EQ(sizing.cond, kAl) << "the sizing pass leaves the state alone";
    EXPECT_EQ(sizing.flags, 0);
    MDynDPISEx2I3(kAdd, 10, 11, 12, &sizing);
    MDynTableEx2(w.words, 10, &sizing);
    // One word for the add and three for the table, as 10 bytes round up to 12.
    EXPECT_EQ(sizing.count, 1 + 3);
}

TEST(CodeBuffer, TablesArePaddedToWholeWords) {
    Writer w;
    // A non-zero marker, so padding that reads as 0 must have been written by the emitter.
    memset(w.words, 0xee, sizeof w.words);
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    MDynTableEx2(bytes, 5, &w.buffer);
    // Emitted after the table to show that the next instruction starts on a word boundary: 5 bytes
    // fill words 0 and 1, so this one lands in word 2.
    MDynDPISEx2I3(kMov, 0, 0, 1, &w.buffer);
    ASSERT_EQ(w.buffer.count, 3);
    uint8_t got[8];
    memcpy(got, w.words, 8);
    EXPECT_EQ(got[4], 5);
    EXPECT_EQ(got[5], 0);
    EXPECT_EQ(got[7], 0);
    EXPECT_EQ(w.words[2], 0xe1a00001u);
}

TEST(CodeBuffer, CodeMoveShiftsTheLastInstructionEarlier) {
    Writer w;
    // Four distinguishable instructions, mov r0, #0 to mov r3, #3, so the expected order can be
    // read from the register numbers.
    for (int32_t i = 0; i < 4; ++i) {
        MDynDPIEx2(kMov, i, 0, i, 0, &w.buffer);
    }
    // Takes the last instruction back over the two before it, which each move one word later: 0,
    // 1, 2, 3 becomes 0, 3, 1, 2.
    MDynCodeMove2(2, &w.buffer);
    EXPECT_EQ(w.Written(), (std::vector<uint32_t>{0xe3a00000, 0xe3a03003, 0xe3a01001, 0xe3a02002}));
    // A sizing buffer has no words to reorder, and since a move adds none, its count stays at 4.
    MDynCodeBuffer sizing = {4, nullptr, kAl, 0};
    MDynCodeMove2(2, &sizing);
    EXPECT_EQ(sizing.count, 4);
}

TEST(ConstantEmitters, SplitValuesIntoRotatedBytes) {
    // Starts at a value that no expectation below accepts, so the first call has to store a shift.
    int32_t shift = -1;
    // Immediates rotate by even amounts, so the shift is even too. 0x7f8 has its lowest set bit at
    // 3, which rounds down to 2, and 0x7f8 >> 2 = 0x1fe needs 9 bits, one more than a single
    // immediate holds.
    EXPECT_EQ(MGetBits(0x7f8, &shift), 9);
    EXPECT_EQ(shift, 2);
    EXPECT_EQ(MGetBits(0xff0000, &shift), 8);
    EXPECT_EQ(shift, 16);
    // Zero counts as one bit wide at shift 0, so it still has a piece that can be emitted.
    EXPECT_EQ(MGetBits(0, &shift), 1);
    EXPECT_EQ(shift, 0);

    struct Case {
        const char* what;
        std::vector<uint32_t> expected;
        // A plain function pointer, so the lambdas below cannot capture; each one spells out its
        // own registers and constant.
        void (*emit)(MDynCodeBuffer*);
    };
    // The exact words are pinned, not just their effect. 0x1000001 spans 25 bits and takes four
    // instructions, including adds of zero for its two empty middle bytes. Multiplying by -12
    // builds 4 * r3 + 8 * r3 and then negates. Subtracting -256 means subtracting 0xffffff00 in
    // three byte pieces. For the mask 0x3ff the complement 0xfffffc00 is cleared as 0xff << 10,
    // 0xff << 18 and 0x3f << 26; the first bic reads r6 and the others continue on r5.
    const Case cases[] = {
        {"mvn r0, #255", {0xe3e000ff}, [](MDynCodeBuffer* b) { MMoveConst(0, ~0xff, b); }},
        {"mov r1, #1; add r1, r1, #0 (twice, each at its own rotation); add r1, r1, #0x1000000",
         {0xe3a01001, 0xe2811c00, 0xe2811800, 0xe2811401},
         [](MDynCodeBuffer* b) { MMoveConst(1, 0x1000001, b); }},
        {"four non-zero bytes: mov and three adds", {0xe3a0200d, 0xe2822c0c, 0xe282280b, 0xe282240a},
         [](MDynCodeBuffer* b) { MMoveConst(2, 0x0a0b0c0d, b); }},
        {"mov r2, r3, lsl #2; add r2, r2, r3, lsl #3; rsb r2, r2, #0", {0xe1a02103, 0xe0822183, 0xe2622000},
         [](MDynCodeBuffer* b) { MMulConst(2, 3, 12, -12, b); }},
        {"mov r12, #6; mul r2, r3, r12... (t = Rd)", {0xe3a02006, 0xe0020293},
         [](MDynCodeBuffer* b) { MMulConst(2, 3, 12, 6, b); }},
        {"multiply in place by 5", {0xe0844104}, [](MDynCodeBuffer* b) { MMulConst(4, 4, 12, 5, b); }},
        {"divide by 4", {0xe1a01142}, [](MDynCodeBuffer* b) { MDivConst(1, 2, 3, 4, b); }},
        {"divide by 1 in place: nothing", {}, [](MDynCodeBuffer* b) { MDivConst(1, 1, 3, 1, b); }},
        {"divide by 3", {0xe2821001, 0xe0811101, 0xe0811201, 0xe0811401, 0xe1a01841},
         [](MDynCodeBuffer* b) { MDivConst(1, 2, 3, 3, b); }},
        {"add nothing", {}, [](MDynCodeBuffer* b) { MAddConst(5, 5, 0, b); }},
        {"add -1 is sub #1", {0xe2455001}, [](MDynCodeBuffer* b) { MAddConst(5, 5, -1, b); }},
        {"sub -1 is add #1", {0xe2855001}, [](MDynCodeBuffer* b) { MSubConst(5, 5, -1, b); }},
        {"sub -256 stays three subs (span 24)", {0xe2455cff, 0xe24558ff, 0xe24554ff},
         [](MDynCodeBuffer* b) { MSubConst(5, 5, -256, b); }},
        {"cmp r6, #0xff00", {0xe3560cff}, [](MDynCodeBuffer* b) { MCmpConst(6, 7, 0xff00, b); }},
        {"cmp through the spare", {0xe3a07001, 0xe2877c01, 0xe1560007},
         [](MDynCodeBuffer* b) { MCmpConst(6, 7, 0x101, b); }},
        {"and with one byte", {0xe20650ff}, [](MDynCodeBuffer* b) { MAndConst(5, 6, 0xff, b); }},
        {"a wider mask clears the complement's pieces", {0xe3c65bff, 0xe3c557ff, 0xe3c5533f},
         [](MDynCodeBuffer* b) { MAndConst(5, 6, 0x3ff, b); }},
    };
    for (const Case& c : cases) {
        // A new Writer for each case, so the count starts at 0 and an empty expectation proves
        // that no word was emitted.
        Writer w;
        c.emit(&w.buffer);
        EXPECT_EQ(w.Written(), c.expected) << c.what;
    }
}

TEST(ConstantEmitters, ProgramCounterAddsKeepTheirWidthAndReportWhatDoesNotFit) {
    Writer w;
    EXPECT_EQ(MAddPCWithConst(9, 0x1234, 16, &w.buffer), 0);
    EXPECT_EQ(w.buffer.count, 2);
    // 0x123456 has set bits from 1 to 20, too wide for two 8-bit pieces. The call reports 1 but
    // still takes up its two words.
    EXPECT_EQ(MAddPCWithConst(9, 0x123456, 16, &w.buffer), 1) << "24 significant bits in two adds";
    EXPECT_EQ(w.buffer.count, 4) << "still two words, so nothing later moves";
    // With 12 as the third argument the call reports 1 and emits nothing, even for a distance that
    // fits in one byte.
    EXPECT_EQ(MAddPCWithConst(9, 0x40, 12, &w.buffer), 1);
    EXPECT_EQ(w.buffer.count, 4);
    MDynCodeBuffer sizing = {0, nullptr, kAl, 0};
    // The sizing pass returns 0 for the very distance that fails above, yet counts the same two
    // words, so both passes agree on every later position.
    EXPECT_EQ(MAddPCWithConst(9, 0x123456, 16, &sizing), 0) << "the sizing pass does not know the distance";
    EXPECT_EQ(sizing.count, 2);
    // add r9, pc, #0x34 << 0 ... the two pieces rebuild the distance.
    EXPECT_EQ(w.words[0], MDynDPI(kAdd, kAl, 0, 9, 15, 0x8d, 1));
    // The distance 0x1234 is split into 0x8d << 2 = 0x234, added to r15, and 0x04 << 10 = 0x1000,
    // added to r9. The last arguments, 1 and 5, are half of those shifts.
    EXPECT_EQ(w.words[1], MDynDPI(kAdd, kAl, 0, 9, 9, 0x04, 5));
}

#if defined(__arm__)
// Runs `emit` as int f(int r0), the emitted code reading r1 = r0 and leaving its result in r2.
int32_t RunEmitted(void (*emit)(MDynCodeBuffer*, int32_t), int32_t arg, int32_t input) {
    uint32_t words[64];
    MDynCodeBuffer b = {0, words, kAl, 0};
    // The argument arrives in r0 and is copied to r1, where the emitters under test read it. No
    // registers are saved, so emit may change only those a called function is free to overwrite,
    // such as r0 to r3 and r12.
    MDynDPISEx2I3(kMov, 1, 0, 0, &b);
    emit(&b, arg);
    MDynDPISEx2I3(kMov, 0, 0, 2, &b);
    // Register 14 holds the return address, and the result was moved to r0 just before.
    MDynBROEx2(kBx, 14, &b);
    // count is in words, while the allocation is in bytes.
    MCodeBlock* block = MCodeAlloc(static_cast<uint32_t>(b.count) * 4);
    void* code = MCodeLock(block, block->size);
    memcpy(code, words, block->size);
    // The block is filled while locked and has to be unlocked before the call below; it is freed
    // only once the result has been read.
    MCodeUnlock(block);
    const int32_t r = reinterpret_cast<int32_t (*)(int32_t)>(code)(input);
    MCodeFree(block);
    return r;
}

TEST(ConstantEmitters, EmittedCodeComputesTheConstants) {
    // A fixed seed, so a failing value comes up again on the next run.
    std::mt19937 rng(7);
    std::vector<int32_t> values = {0, 1, -1, 255, 256, -256, 0x7f8, 0xff0000, 0x1000001, 0x0a0b0c0d,
                                   INT32_MIN, INT32_MAX, -12, 6, 3, 5, 9, 0x5555, -0x10000};
    for (int i = 0; i < 40; ++i) {
        values.push_back(static_cast<int32_t>(rng()));
        // The extra shift of 0 to 30 bits gives constants of many widths, which split into
        // different numbers of pieces; plain 32-bit draws would nearly all be wide.
        values.push_back(static_cast<int32_t>(rng() >> (rng() % 31)));
    }
    for (int32_t v : values) {
        EXPECT_EQ(RunEmitted([](MDynCodeBuffer* b, int32_t a) { MMoveConst(2, a, b); }, v, 0), v) << v;
        // The sum is formed in unsigned arithmetic because 1000 + INT32_MAX would overflow an
        // int32_t; the wrapped result is what the add instruction leaves.
        EXPECT_EQ(RunEmitted([](MDynCodeBuffer* b, int32_t a) { MAddConst(2, 1, a, b); }, v, 1000),
                  static_cast<int32_t>(1000u + static_cast<uint32_t>(v)))
            << v;
        EXPECT_EQ(RunEmitted([](MDynCodeBuffer* b, int32_t a) { MSubConst(2, 1, a, b); }, v, 1000),
                  static_cast<int32_t>(1000u - static_cast<uint32_t>(v)))
            << v;
        const int32_t x = 0x5a5aa5a5;
        EXPECT_EQ(RunEmitted([](MDynCodeBuffer* b, int32_t a) { MAndConst(2, 1, static_cast<uint32_t>(a), b); }, v, x),
                  x & v)
            << v;
        // Zero and a negative input are included. The low 32 bits of a product are the same for
        // signed and unsigned operands, so the expectation multiplies as unsigned.
        for (int32_t in : {0, 7, -9, 123456}) {
            EXPECT_EQ(RunEmitted([](MDynCodeBuffer* b, int32_t a) { MMulConst(2, 1, 3, a, b); }, v, in),
                      static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(in)))
                << v << " * " << in;
            // Repeats the product with the source and destination both in r2, where a sequence
            // that overwrote its source before the last use would give a wrong result.
            EXPECT_EQ(RunEmitted([](MDynCodeBuffer* b, int32_t a) {
                          MDynDPISEx2I3(kMov, 2, 0, 1, b);
                          MMulConst(2, 2, 3, a, b);
                      }, v, in),
                      static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(in)))
                << "in place: " << v << " * " << in;
        }
    }
    // Division over the pixel range.
    for (int32_t d : {1, 2, 3, 4, 5, 6, 7, 8, 16}) {
        // Steps by 7 from 0 to 1022, as each value emits, allocates and runs a routine of its own.
        // All inputs are non-negative.
        for (int32_t in = 0; in <= 1023; in += 7) {
            const int32_t got = RunEmitted([](MDynCodeBuffer* b, int32_t a) { MDivConst(2, 1, 3, a, b); }, d, in);
            EXPECT_EQ(got, in / d) << in << " / " << d;
        }
    }
}
#endif

// Value of r2 after the data-processing words (ADD and MOV, immediate or immediately shifted
// register), with r1 = input: the emitted sequence evaluated word by word.
int32_t Evaluate(const std::vector<uint32_t>& words, int32_t input) {
    // Registers other than r1 start at 0, and the result is read from r2, matching the register
    // use of RunEmitted.
    uint32_t r[16] = {};
    r[1] = static_cast<uint32_t>(input);
    for (uint32_t w : words) {
        // The condition and the S bit are not looked at. In 0xe2812001 these fields give operation
        // 4, rn 1 and rd 2.
        const uint32_t op = (w >> 21) & 15, rn = (w >> 16) & 15, rd = (w >> 12) & 15;
        uint32_t operand;
        if (w & 0x2000000u) {
            // The rotation field counts in steps of two: 0xc01 is 1 rotated right by 24, which is
            // 256.
            const uint32_t rot = ((w >> 8) & 15) * 2, imm = w & 0xff;
            // Rotation 0 is handled apart because a shift by 32 is undefined in C++.
            operand = rot == 0 ? imm : (imm >> rot) | (imm << (32 - rot));
        } else {
            // Bit 4 set would mean that the shift amount comes from a register, which this decoder
            // doesn't model.
            EXPECT_EQ(w & 0x10u, 0u) << "register-shifted forms are not evaluated";
            const uint32_t rm = r[w & 15], amount = (w >> 7) & 31, type = (w >> 5) & 3;
            EXPECT_TRUE(type == kLsl || type == kAsr) << "shift type " << type;
            // asr has to copy the sign bit downwards, hence the shift on a signed value.
            operand = type == kAsr ? static_cast<uint32_t>(static_cast<int32_t>(rm) >> amount) : rm << amount;
        }
        if (op == kAdd) {
            r[rd] = r[rn] + operand;
        } else {
            // Anything that is not an add must be a mov, which ignores rn. A mismatch is recorded,
            // but the evaluation carries on as if it were a mov.
            EXPECT_EQ(op, static_cast<uint32_t>(kMov));
            r[rd] = operand;
        }
    }
    return static_cast<int32_t>(r[2]);
}

// The divide-by-3 form emits ((x + 1) * 0x5555) >> 16 as shift-and-adds: its words, and what they
// compute for the examples and over the pixel range.
TEST(ConstantEmitters, DivisionByThreeMatchesTheExamples) {
    uint32_t words[16];
    MDynCodeBuffer b = {0, words, kAl, 0};
    // The three adds after x + 1 multiply by 5, 17 and 257, and 5 * 17 * 257 = 21845 = 0x5555. The
    // added 1 makes up for 0x5555 being just under 65536 / 3: for x = 3, 3 * 21845 = 65535 would
    // shift down to 0, while 4 * 21845 = 87380 gives 1.
    MDivConst(2, 1, 3, 3, &b);
    // ASSERT, because the checks below index five words.
    ASSERT_EQ(b.count, 5);
    const std::vector<uint32_t> emitted(words, words + b.count);
    EXPECT_EQ(emitted[0], 0xe2812001u) << "add r2, r1, #1";
    EXPECT_EQ(emitted[1], 0xe0822102u) << "add r2, r2, r2, lsl #2";
    EXPECT_EQ(emitted[2], 0xe0822202u) << "add r2, r2, r2, lsl #4";
    EXPECT_EQ(emitted[3], 0xe0822402u) << "add r2, r2, r2, lsl #8";
    EXPECT_EQ(emitted[4], 0xe1a02842u) << "asr r2, r2, #16";
    // 2 and 3 sit on either side of the first step of the quotient. For 765, three times 255, 766
    // * 21845 = 16733270, which shifts down to 255.
    for (const auto& c : {std::pair<int32_t, int32_t>{2, 0}, {3, 1}, {5, 1}, {765, 255}}) {
        EXPECT_EQ(Evaluate(emitted, c.first), c.second) << c.first;
    }
    // Every input is tried here, since evaluating words costs far less than running emitted code.
    for (int32_t x = 0; x <= 1023; ++x) {
        ASSERT_EQ(Evaluate(emitted, x), x / 3) << x;
    }
#if defined(__arm__)
    // The same pairs on the processor itself, which also checks Evaluate against real execution; 3
    // is the divisor and c.first the input.
    for (const auto& c : {std::pair<int32_t, int32_t>{2, 0}, {3, 1}, {5, 1}, {765, 255}}) {
        EXPECT_EQ(RunEmitted([](MDynCodeBuffer* e, int32_t a) { MDivConst(2, 1, 3, a, e); }, 3, c.first), c.second);
    }
#endif
}

} // namespace
