// Fixed-scale compiler: the routine's shape and words on every host, its results through the
// portable form, and on ARM the generated code against the portable form bit for bit.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "convert_fixture.h"

using namespace convert_test;

namespace {

constexpr uint32_t kNV21 = 0x70000002u;
constexpr uint32_t kYUYV = 0x50000010u;
constexpr uint32_t kI420 = 0x50000811u;
constexpr uint32_t k444 = 0x50000800u;

// The second argument here is flags, not resample, which stays at 1 for every case. The other
// fields are 0 until a test sets them.
MPPParam Params(int32_t kind, int32_t flags = 0) {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = 1;
    p.flags = flags;
    p.kind = kind;
    return p;
}

// The compiler record of a 1:1 conversion with the pipeline kind the builder would leave.
ParaPtr FixPara(uint32_t dstCode, uint32_t srcCode, int32_t w, int32_t h, MPPParam param) {
    // Bit 0 of the flags marks a quarter turn, which swaps the destination's sides: an 8 x 4
    // source with flags 3 gets a 4 x 8 destination, and the steps remain 1.0.
    const bool t = (param.flags & 1) != 0;
    ParaPtr p = MakePara({dstCode, t ? h : w, t ? w : h, srcCode, w, h, param});
    if (p != nullptr) {
        // The block size and the choice between byte and word forms follow the kind, so the
        // requested one is written over whatever MakePara left in the record.
        p->kind = param.kind;
    }
    return p;
}

// Valid only after a successful compile, as a refused one leaves codeBlock null. The words are
// copied, so they can be compared after the record is gone.
std::vector<uint32_t> Words(const MDynPara& p) {
    const uint32_t* w = reinterpret_cast<const uint32_t*>(p.pipe.codeBlock->base);
    return std::vector<uint32_t>(w, w + p.code.count);
}

// Counts exact matches, so registers, offsets and condition must agree as well as the operation.
int32_t CountOf(const std::vector<uint32_t>& w, uint32_t word) {
    return static_cast<int32_t>(std::count(w.begin(), w.end(), word));
}

// What one conversion leaves: the destination's bytes beforehand, after the portable form and
// after the routine. Keeping the first lets a test tell untouched bytes from converted ones.
struct Outcome {
    std::vector<uint8_t> before;
    std::vector<uint8_t> reference;
    std::vector<uint8_t> generated; // empty off ARM
};

// The routine (on ARM) and the portable form with the compiler's block size, on copies of one
// destination.
Outcome Convert(const MDynPara& p, Image& dst, Image& src, __tag_rect band) {
    const Band b(p, dst, band);
    Outcome out;
    out.before = dst.Bytes();
#if defined(__arm__)
    // The routine runs first and its result is saved; the destination then goes back to its old
    // bytes, so that the portable form starts from the same contents and bytes neither of them
    // writes compare equal.
    p.pipe.routine(&b.scan, b.dstPitch, src.boundPitch, b.dstStart, src.bound, nullptr);
    out.generated = dst.Bytes();
    size_t at = 0;
    for (auto& buf : dst.buf) {
        // Bytes() joins the buffers in order, so a running offset finds each one's part. Empty
        // buffers are passed over because their data pointer may be null, which memcpy does not
        // allow even for zero bytes.
        if (!buf.empty()) memcpy(buf.data(), out.before.data() + at, buf.size());
        at += buf.size();
    }
#endif
    // The block size decides where a band that is not a whole number of blocks ends, so the
    // portable form must be given the compiler's own value to leave the same remainder alone.
    ReferenceAnyToAny(&p, MDynFixBlockSize(&p), &b.scan, b.dstPitch, src.boundPitch, b.dstStart, src.bound);
    out.reference = dst.Bytes();
    return out;
}

// Off ARM the generated bytes are empty and nothing is compared; there the portable result is
// checked by the caller alone.
void ExpectSameOnArm(const Outcome& out, const std::string& what) {
    if (!out.generated.empty()) {
        EXPECT_EQ(out.generated, out.reference) << what;
    }
}

// Assembler words (llvm-mc -triple=armv7a -show-encoding) of instructions the routines must hold.
struct Expected {
    const char* assembly;
    uint32_t word;
};

TEST(FixedScaleCompiler, StillImageCoreRoutinesAreTheSameTwoByTwoRoutine) {
    // Two-plane 4:2:0 (V first) into YUYV, 64 x 48, kinds 2 and 3: one routine.
    std::vector<uint32_t> words[2];
    // The kind doubles as the index: kinds 2 and 3 fill words[0] and words[1].
    for (int32_t kind : {2, 3}) {
        ParaPtr p = FixPara(kYUYV, kNV21, 64, 48, Params(kind));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(MDynFixBlockSize(p.get()), 2);
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0);
        // The frame size must agree with the stack adjustment in the table below, where 23 rotated
        // right by 30 bits is 23 * 4 = 92.
        EXPECT_EQ(p->frameSize, 92);
        // Sizes are in bytes and instructions take 4 each, so 125 words need exactly 500 bytes.
        // Any difference means the block was sized for other code than was written into it.
        EXPECT_EQ(p->pipe.codeBlock->size, static_cast<uint32_t>(p->code.count) * 4u) << "both passes agree";
        words[kind - 2] = Words(*p);
    }
    EXPECT_EQ(words[0], words[1]);
    const std::vector<uint32_t>& w = words[0];
    // 117 words for a loop that ends on end addresses, plus 3 for the early exit on an empty band,
    // 6 for cutting the band to whole blocks and 1 for the block counter's decrement, less the row
    // counter's store and one word of the counters' set-up.
    EXPECT_EQ(w.size(), 125u);
    // The first and last words are pinned by position; those in the table may stand anywhere in
    // the routine.
    EXPECT_EQ(w.front(), 0xe92d4ff8u);
    EXPECT_EQ(w.back(), 0xe8bd8ff8u);
    const Expected block[] = {
        {"sub sp, sp, #23, #30 (92)", 0xe24ddf17},
        {"ldrb r6, [r0]", 0xe5d06000},
        {"ldrb r7, [r1]", 0xe5d17000},
        {"ldrb r8, [r2]", 0xe5d28000},
        {"strb r6, [r3, r10]", 0xe7c3600a},
        {"strb r7, [r4, r10]", 0xe7c4700a},
        {"strb r8, [r5, r10]", 0xe7c5800a},
        {"ldrb r6, [r0, #1]", 0xe5d06001},
        {"ldrb r6, [r0, r9]", 0xe7d06009},
        {"add r0, r0, #2", 0xe2800002},
        {"add r1, r1, #2", 0xe2811002},
        {"add r2, r2, #2", 0xe2822002},
        {"add r3, r3, #1, #30 (4)", 0xe2833f01},
        {"add r4, r4, #1, #30 (4)", 0xe2844f01},
        {"add r5, r5, #1, #30 (4)", 0xe2855f01},
        {"subs r9, r9, #1", 0xe2599001},
        {"bgt (block loop)", 0xca000000},
    };
    for (const Expected& e : block) {
        // The low 24 bits of an ARM branch hold its distance, which changes with the length of the
        // loop. The branch is therefore matched by its top byte, condition and opcode, and the
        // other entries by the whole word.
        const bool found = e.word == 0xca000000u
                               ? std::any_of(w.begin(), w.end(), [](uint32_t x) { return (x >> 24) == 0xcau; })
                               : CountOf(w, e.word) > 0;
        EXPECT_TRUE(found) << e.assembly;
    }
    // Y0 at [r3], Y1 at [r3 + 2], Y2 at [r3 + pitch], Y3 at [r3 + pitch + 2]; chroma twice.
    EXPECT_EQ(CountOf(w, 0xe7c3600au), 4) << "four luma stores";
    // 4:2:0 has one chroma pair for the 2 x 2 block, while YUYV carries a pair on each row, so
    // both rows get the same U and V.
    EXPECT_EQ(CountOf(w, 0xe7c4700au), 2) << "U stored for both rows";
    EXPECT_EQ(CountOf(w, 0xe7c5800au), 2) << "V stored for both rows";
}

TEST(FixedScaleCompiler, WordFormsForKindThree) {
    struct Case {
        const char* what;
        uint32_t dst, src;
        int32_t kind, flags;
        int32_t blockSize;
        // Up to three words the routine must hold. Rows that give fewer leave zeroed entries,
        // whose null text makes the loop below pass over them.
        Expected must[3];
    };
    // Kind 3 alone does not bring 4 x 4 blocks: YUYV into RGB565 moves whole words but keeps 2 x
    // 2, as do the two-plane destination and the rotated 4:2:2 one. Kind 2 keeps 2 x 2 even for
    // I420 into I420, which is a word copy at kind 3.
    const Case cases[] = {
        {"I420 to I420",
         kI420, kI420, 3, 0, 4,
         {{"ldr r9, [r1, r2]", 0xe7919002}, {"str r8, [r4], #4", 0xe4848004}, {"strh r7, [r3, r5]", 0xe18370b5}}},
        {"I420 to I420 at kind 2 keeps 2 x 2 blocks", kI420, kI420, 2, 0, 2, {}},
        {"mirrored I420: byte-reversed words stepping back",
         kI420, kI420, 3, 2, 4,
         {{"eor r10, r6, r6, ror #16", 0xe026a866}, {"str r6, [r3], #-4", 0xe4036004},
          {"strh r6, [r3], #-2", 0xe04360b2}}},
        {"I420 to 4:4:4 widens chroma", k444, kI420, 3, 0, 4,
         {{"orr r6, r6, r6, lsl #8", 0xe1866406}, {"orr r6, r6, r10, lsl #16", 0xe186680a},
          {"ldrh r6, [r0], #2", 0xe0d060b2}}},
        {"4:4:4 to I420 keeps every other sample", kI420, k444, 3, 0, 4,
         {{"lsr r10, r6, #16", 0xe1a0a826}, {"orr r6, r6, r10, lsl #8", 0xe186640a},
          {"strh r6, [r3], #2", 0xe0c360b2}}},
        {"YUYV to I420", kI420, kYUYV, 3, 0, 4,
         {{"ldr r6, [r0], #8", 0xe4906008}, {"str r8, [r3, r2, lsl #1]", 0xe7838082},
          {"strh r8, [r4], #2", 0xe0c480b2}}},
        {"YUYV to RGB565", 0x15000454, kYUYV, 3, 0, 2,
         {{"ldr r11, [r0], #4", 0xe490b004}, {"orr r10, r10, r12, lsl #16", 0xe18aa80c},
          {"str r10, [r4], #4", 0xe484a004}}},
        {"rotated I420 gathers block columns into words", kI420, kI420, 3, 3, 4,
         {{"orr r10, r10, r11, lsl #24", 0xe18aac0b}, {"str r10, [r3, r5]", 0xe783a005},
          {"strh r10, [r3, r5]", 0xe183a0b5}}},
        {"rotated YUYV into I420 turns block columns into rows", kI420, kYUYV, 3, 3, 4,
         {{"add r3, r3, r2, lsl #2", 0xe0833102}, {"str r12, [r3, r2, lsl #1]", 0xe783c082},
          {"strh r8, [r4, r10]", 0xe18480ba}}},
        {"rotated YUYV into planar 4:2:2 keeps 2 x 2 blocks", 0x50000810, kYUYV, 3, 3, 2, {}},
        {"two-plane layouts never take a word form", kNV21, kI420, 3, 0, 2, {}},
    };
    for (const Case& c : cases) {
        ParaPtr p = FixPara(c.dst, c.src, 64, 48, Params(c.kind, c.flags));
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(MDynFixBlockSize(p.get()), c.blockSize) << c.what;
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0) << c.what;
        // The larger frame of 140 goes with 4 x 4 blocks from planar sources. YUYV sources stay at
        // 92 even with 4 x 4 blocks, as do the 2 x 2 routines.
        EXPECT_EQ(p->frameSize, c.blockSize == 4 && c.src != kYUYV ? 140 : 92) << c.what;
        EXPECT_EQ(p->pipe.codeBlock->size, static_cast<uint32_t>(p->code.count) * 4u) << c.what;
        const std::vector<uint32_t> w = Words(*p);
        for (const Expected& e : c.must) {
            if (e.assembly != nullptr) {
                EXPECT_GT(CountOf(w, e.word), 0) << c.what << ": " << e.assembly;
            }
        }
        if (c.src == kI420 && c.dst == kI420 && c.flags == 0 && c.kind == 3) {
            // The luma pass moves four words in and out, each chroma pass two halfwords.
            const Expected luma[] = {{"ldr r6, [r0], #4", 0xe4906004}, {"ldr r7, [r0, r2]", 0xe7907002},
                                     {"ldr r8, [r1], #4", 0xe4918004}, {"ldr r9, [r1, r2]", 0xe7919002},
                                     {"str r6, [r3], #4", 0xe4836004}, {"str r7, [r3, r5]", 0xe7837005},
                                     {"str r8, [r4], #4", 0xe4848004}, {"str r9, [r4, r5]", 0xe7849005}};
            for (const Expected& e : luma) {
                // Exactly one of each: the four rows of a block are addressed from two pointers,
                // each with and without the pitch, so a repeated word would mean a row moved twice
                // or a second luma pass.
                EXPECT_EQ(CountOf(w, e.word), 1) << e.assembly;
            }
            // U and V are moved by separate passes made of the same instructions, so each of these
            // words occurs once per pass.
            EXPECT_EQ(CountOf(w, 0xe0d060b2u), 2) << "ldrh r6, [r0], #2 in both chroma passes";
            EXPECT_EQ(CountOf(w, 0xe19070b2u), 2) << "ldrh r7, [r0, r2] in both chroma passes";
            EXPECT_EQ(CountOf(w, 0xe0c360b2u), 2) << "strh r6, [r3], #2 in both chroma passes";
            EXPECT_EQ(CountOf(w, 0xe18370b5u), 2) << "strh r7, [r3, r5] in both chroma passes";
        }
    }
}

TEST(FixedScaleCompiler, RefusesWhatItCannotConvert) {
    // 64 x 48 into 32 x 24 needs steps of 2.0, and this compiler handles only 1.0.
    ParaPtr scaled = MakePara({kI420, 32, 24, kI420, 64, 48, Params(2)});
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(Compile_AnyToAnyFix(scaled.get()), -1) << "steps other than 1.0";
    // A refusal must leave no code block behind, so the record never points at a routine that
    // cannot run; the cases below check the same.
    EXPECT_EQ(scaled->pipe.codeBlock, nullptr);
    MPPParam shifted = Params(2);
    // With 64 columns and an origin of 2, the last destination column would read source column 65,
    // while 63 is the last one there is.
    shifted.srcOriginX = 2;
    ParaPtr outside = FixPara(kYUYV, kNV21, 64, 48, shifted);
    EXPECT_EQ(Compile_AnyToAnyFix(outside.get()), -1) << "a source origin that reads past the last column";
    EXPECT_EQ(outside->pipe.codeBlock, nullptr);
    MPPParam wide = Params(3);
    // The right edge of 66 lies two columns past the 64-wide image, though the steps are still
    // 1.0.
    const __tag_rect past = {0, 0, 66, 48};
    memcpy(wide.srcRect, &past, sizeof past);
    ParaPtr rect = FixPara(kI420, kI420, 64, 48, wide);
    EXPECT_EQ(Compile_AnyToAnyFix(rect.get()), -1) << "a source rectangle wider than the image";
    EXPECT_EQ(rect->pipe.codeBlock, nullptr);
    EXPECT_EQ(Compile_AnyToAnyFix(nullptr), -1);
}

// Hand-checkable results of the word forms (portable form everywhere, the routine on ARM).
TEST(FixedScaleResults, ChromaReplicationDecimationAndMirror) {
    std::mt19937 rng(21);
    {
        Image src(kI420, 8, 8, rng);
        Image dst(k444, 8, 8, rng);
        ParaPtr p = FixPara(k444, kI420, 8, 8, Params(3));
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0);
        const Outcome out = Convert(*p, dst, src, {0, 0, 8, 8});
        // U follows 8 * 8 = 64 luma bytes. Destination (5, 3) must equal byte 1 * 4 + 2 = 6 of the
        // 4 x 4 source plane, so each chroma sample fills a 2 x 2 square.
        const uint8_t* u = out.reference.data() + 64;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(u[y * 8 + x], src.buf[1][(y / 2) * 4 + x / 2]) << "b0 b0 b1 b1 on two rows";
            }
        }
        ExpectSameOnArm(out, "I420 to 4:4:4");
    }
    {
        Image src(k444, 8, 8, rng);
        Image dst(kI420, 8, 8, rng);
        ParaPtr p = FixPara(kI420, k444, 8, 8, Params(3));
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0);
        const Outcome out = Convert(*p, dst, src, {0, 0, 8, 8});
        // V follows 64 luma and 16 U bytes. Sample (1, 1) must be source byte 2 * 8 + 2 = 18: the
        // top left of its four samples is kept, with no averaging.
        const uint8_t* v = out.reference.data() + 64 + 16;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                ASSERT_EQ(v[y * 4 + x], src.buf[2][(2 * y) * 8 + 2 * x]) << "bytes 0 and 2 of rows 0 and 2";
            }
        }
        ExpectSameOnArm(out, "4:4:4 to I420");
    }
    {
        Image src(kI420, 8, 4, rng);
        Image dst(kI420, 8, 4, rng);
        ParaPtr p = FixPara(kI420, kI420, 8, 4, Params(3, 2));
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0);
        const Outcome out = Convert(*p, dst, src, {0, 0, 8, 4});
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Column 0 shows source column 7, so the words must be reversed byte by byte as
                // well as taken in reverse order.
                ASSERT_EQ(out.reference[y * 8 + x], src.buf[0][y * 8 + 7 - x]) << "mirrored luma";
            }
        }
        ExpectSameOnArm(out, "mirrored I420");
    }
    {
        Image src(kI420, 8, 8, rng);
        Image dst(kI420, 8, 8, rng);
        ParaPtr p = FixPara(kI420, kI420, 8, 8, Params(3, 3));
        ASSERT_EQ(MDynFixBlockSize(p.get()), 4);
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0);
        const Outcome out = Convert(*p, dst, src, {0, 0, 8, 8});
        // Rotated 90 degrees clockwise: destination (x, y) shows source (y, 7 - x).
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Destination (0, 0) shows source byte 7 * 8 + 0 = 56, the start of the bottom
                // row.
                ASSERT_EQ(out.reference[y * 8 + x], src.buf[0][(7 - x) * 8 + y]) << x << "," << y;
            }
        }
        ExpectSameOnArm(out, "rotated I420");
    }
    {
        Image src(kYUYV, 8, 4, rng);
        Image dst(kI420, 8, 4, rng);
        ParaPtr p = FixPara(kI420, kYUYV, 8, 4, Params(3));
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0);
        const Outcome out = Convert(*p, dst, src, {0, 0, 8, 4});
        // The 8 x 4 image has 32 luma bytes, then 4 x 2 = 8 bytes of U and 8 of V. A YUYV row is
        // 16 bytes in groups of Y, U, Y, V, which puts U at 4 * x + 1 and V at 4 * x + 3; the
        // chroma of rows 1 and 3 is dropped.
        const uint8_t* u = out.reference.data() + 32;
        const uint8_t* v = u + 8;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(u[y * 4 + x], src.buf[0][(2 * y) * 16 + 4 * x + 1]) << "U of rows 0 and 2";
                EXPECT_EQ(v[y * 4 + x], src.buf[0][(2 * y) * 16 + 4 * x + 3]) << "V of rows 0 and 2";
            }
        }
        ExpectSameOnArm(out, "YUYV to I420");
    }
    {
        Image src(kYUYV, 8, 4, rng);
        Image dst(kI420, 4, 8, rng);
        ParaPtr p = FixPara(kI420, kYUYV, 8, 4, Params(3, 3));
        ASSERT_EQ(MDynFixBlockSize(p.get()), 4);
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0);
        const Outcome out = Convert(*p, dst, src, {0, 0, 4, 8});
        // Rotated 90 degrees clockwise: destination (x, y) shows source (y, 3 - x); the chroma of
        // destination (x, y) is that of source row 3 - x rounded down to even, group y / 2.
        const uint8_t* u = out.reference.data() + 32;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 4; ++x) {
                ASSERT_EQ(out.reference[y * 4 + x], src.buf[0][(3 - x) * 16 + 2 * y]) << x << "," << y;
            }
        }
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 2; ++x) {
                // Destination columns 0 and 1 show source rows 3 and 2, and the even one gives the
                // chroma: for x = 0, 3 & ~1 is row 2; for x = 1, 1 & ~1 is row 0. The group index
                // y counts 4-byte groups along that row.
                ASSERT_EQ(u[y * 2 + x], src.buf[0][((3 - 2 * x) & ~1) * 16 + 4 * y + 1]) << "U " << x << "," << y;
            }
        }
        ExpectSameOnArm(out, "rotated YUYV to I420");
    }
}

TEST(FixedScaleResults, RgbIntoI420TakesChromaFromTheTopLeftPixel) {
    std::mt19937 rng(22);
    Image src(0x16000777, 4, 4, rng);
    Image dst(kI420, 4, 4, rng);
    ParaPtr p = FixPara(kI420, 0x16000777, 4, 4, Params(2));
    ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0);
    const Outcome out = Convert(*p, dst, src, {0, 0, 4, 4});
    const uint8_t* u = out.reference.data() + 16;
    for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
            // Rows are 4 * 3 = 12 bytes, so block (1, 1) starts at 24 + 6 = 30, the pixel at (2,
            // 2).
            const uint8_t* px = src.buf[0].data() + (2 * by) * 12 + (2 * bx) * 3;
            int32_t cu = 0, cv = 0;
            // The expected value comes from the converter's own colour function, so the check is
            // about which pixel is sampled, not about the formula. An average over the block would
            // differ on random data.
            RgbToUV(p->dstDesc.depth, px[2], px[1], px[0], &cu, &cv); // R is byte 2
            EXPECT_EQ(u[by * 2 + bx], cu);
        }
    }
    ExpectSameOnArm(out, "RGB888 to I420");
}

// Bands of any size: whole blocks are converted, the rest and everything outside stay untouched,
// and an empty band converts nothing.
TEST(FixedScaleResults, AnyBandSizeEndsOnWholeBlocks) {
    struct Case {
        uint32_t dst, src;
        int32_t kind;
        __tag_rect band;
        int32_t block;
    };
    // Band {2, 2, 9, 7} is 7 x 5 and keeps 6 x 4 with blocks of 2; {4, 4, 15, 13} is 11 x 9 and
    // keeps 8 x 8 with blocks of 4. The one-pixel band, the 2-wide band with blocks of 4 and the
    // zero-width band hold no whole block and must convert nothing.
    const Case cases[] = {
        {kYUYV, kNV21, 2, {2, 2, 9, 7}, 2},   {kYUYV, kNV21, 2, {0, 0, 1, 1}, 2},
        {kI420, kI420, 3, {4, 4, 15, 13}, 4}, {kI420, kI420, 3, {8, 8, 10, 40}, 4},
        {kI420, kYUYV, 3, {0, 4, 31, 10}, 4}, {kYUYV, kNV21, 2, {6, 6, 6, 20}, 2},
    };
    std::mt19937 rng(23);
    for (const Case& c : cases) {
        Image src(c.src, 32, 24, rng);
        Image dst(c.dst, 32, 24, rng);
        ParaPtr p = FixPara(c.dst, c.src, 32, 24, Params(c.kind));
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0);
        const Outcome out = Convert(*p, dst, src, c.band);
        // Integer division drops the partial block, counted from the band's own left edge and not
        // from the image's: {0, 4, 31, 10} keeps 28 columns and 4 rows.
        const int32_t w = (c.band.right - c.band.left) / c.block * c.block;
        const int32_t h = (c.band.bottom - c.band.top) / c.block * c.block;
        // Luma plane: exactly the whole-block part of the band changed (random data, so a changed
        // byte shows a write; the sources hold other random bytes).
        const int32_t bpp = c.dst == kYUYV ? 2 : 1;
        const int32_t pitch = dst.pitch[0];
        for (int32_t y = 0; y < 24; ++y) {
            for (int32_t x = 0; x < 32; ++x) {
                const bool inside = x >= c.band.left && x < c.band.left + w && y >= c.band.top && y < c.band.top + h;
                // For YUYV this is the luma byte of the pixel, the first of its two; for I420 it
                // is the byte itself.
                const size_t at = static_cast<size_t>(y * pitch + x * bpp);
                if (!inside) {
                    ASSERT_EQ(out.reference[at], out.before[at]) << x << "," << y;
                }
            }
        }
        ExpectSameOnArm(out, "band " + std::to_string(c.band.left) + "," + std::to_string(c.band.top));
        if (!out.generated.empty()) {
            // The generated result must equal the old bytes exactly when no whole block fits, so a
            // routine that wrongly leaves early on a usable band is caught too.
            EXPECT_EQ(out.generated == out.before, w == 0 || h == 0) << "an empty band converts nothing";
        }
    }
}

// Every format pair the compiler is chosen for, at kinds 2 and 3, in every orientation: compiled,
// converted by the portable form (under the sanitizers natively) and, on ARM, by the routine.
struct Mode {
    const char* name;
    int32_t flags;
    int32_t brightness, contrast, saturation;
    int32_t srcOriginX, srcOriginY, dstOriginX, dstOriginY;
    __tag_rect band; // empty: the whole destination
};

// The odd bands test remainders and starts inside a chroma group. {3, 4, 30, 40} is 27 wide and
// keeps 26 columns with blocks of 2 but 24 with blocks of 4. All bands fit a 48 x 48 image, which
// a quarter turn leaves at the same size.
const Mode kModes[] = {
    {"plain", 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"mirror", 2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"flip", 4, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"rotate 90", 3, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"rotate 180", 6, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"rotate 270", 5, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"adjusted colours", 0, 30, -50, 70, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"inner band", 0, 0, 0, 0, 0, 0, 0, 0, {4, 8, 36, 28}},
    {"mirrored inner band", 2, 0, 0, 0, 0, 0, 0, 0, {8, 4, 40, 44}},
    {"odd band", 0, 0, 0, 0, 0, 0, 0, 0, {2, 5, 31, 41}},
    {"odd band, odd first column", 0, 0, 0, 0, 0, 0, 0, 0, {3, 4, 30, 40}},
    {"mirrored odd band", 2, 0, 0, 0, 0, 0, 0, 0, {3, 5, 30, 41}},
    {"flipped odd band", 4, 0, 0, 0, 0, 0, 0, 0, {2, 3, 33, 46}},
    {"rotated odd band", 3, 0, 0, 0, 0, 0, 0, 0, {3, 5, 30, 41}},
};

const uint32_t kSources[] = {
    0x50000811, 0x50001811, 0x70000002, 0x70000003, 0x70000004, 0x50000010, 0x50000410, 0x50000110, 0x50000310,
    0x50000600, 0x50000800, 0x50000801, 0x50000810, 0x50000a11, 0x50000a10, 0x64000000, 0x70000008,
    0x70000009, 0x15000454, 0x15001454, 0x16000777, 0x17000777, 0x37000777,
};
// With 23 sources, 16 destinations and 14 modes the test below makes 5152 compiles for each kind.
// A pair added to either list multiplies through the others.
const uint32_t kDestinations[] = {
    0x50000811, 0x50003811, 0x50000801, 0x50000810, 0x50000a11, 0x70000002, 0x70000003, 0x50000010,
    0x50000310, 0x50000000, 0x50000800, 0x64000000, 0x15000454, 0x16000777, 0x17000777, 0x17001777,
};

// Kind 3 at 1:1 through the converter: the pairs of the fixed-scale compiler convert as its routine
// does, word forms (4 x 4 blocks) included.
TEST(FixedScaleResults, ConverterConvertsAsTheFixedScaleRoutine) {
    // Odd flags turn the image, so the 48 x 32 source goes into 32 x 48 there. Flags 7 combines
    // the turn with both mirrorings, and the brighter cases check that adjustments take the same
    // path in both ways of converting.
    const struct {
        const char* what;
        uint32_t dst, src;
        int32_t flags, brightness;
    } cases[] = {
        {"YUYV into I420", kI420, kYUYV, 0, 0},
        {"rotated YUYV into I420", kI420, kYUYV, 3, 0},
        {"mirrored I420", kI420, kI420, 2, 0},
        {"I420 into 4:4:4, brighter", k444, kI420, 0, 40},
        {"rotated and flipped YUYV into I420, brighter", kI420, kYUYV, 7, 40},
        {"YUYV into RGB565", 0x15000454, kYUYV, 0, 0},
    };
    for (const auto& c : cases) {
        const bool t = (c.flags & 1) != 0;
        const int32_t dw = t ? 32 : 48, dh = t ? 48 : 32;
        // The two destination generators share a seed, so both images start with the same bytes
        // and the comparison of whole buffers is fair even where nothing is written.
        std::mt19937 rng(31), same(32), again(32);
        Image src(c.src, 48, 32, rng);
        Image viaConverter(c.dst, dw, dh, same), direct(c.dst, dw, dh, again);
        MPPImageFormat df = {c.dst, dw, dh, nullptr};
        MPPImageFormat sf = {c.src, 48, 32, nullptr};
        MPPParam param = Params(3, c.flags);
        param.brightness = c.brightness;
        MPPHandle* h = nullptr;
        ASSERT_EQ(MPPCreate(&df, &sf, &param, &h), 0) << c.what;
        ASSERT_EQ(MPProcess(h, viaConverter.plane, nullptr, viaConverter.pitch, src.plane, src.pitch), 0) << c.what;
        MPPDestroy(h);
        ParaPtr p = FixPara(c.dst, c.src, 48, 32, param);
        ASSERT_NE(p, nullptr) << c.what;
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0) << c.what;
        const Outcome out = Convert(*p, direct, src, {0, 0, dw, dh});
        // Without this the equality below could hold for two destinations that were both left
        // unchanged.
        ASSERT_NE(out.reference, out.before) << c.what;
        EXPECT_EQ(viaConverter.Bytes(), out.reference) << c.what;
    }
}

// One kind per test, so that the two halves of about 5,000 compiles each can run in processes of
// their own (CTest shards): user-mode emulation runs out of code space after some 18,000 compiles.
class FixedScaleRoutines : public testing::TestWithParam<int32_t> {};

TEST_P(FixedScaleRoutines, GeneratedRoutinesMatchThePortableForm) {
    const int32_t kind = GetParam();
    // One generator runs through all combinations, so the data of a case depends on its place in
    // the lists; a failing case met on its own would see other pixels.
    std::mt19937 rng(static_cast<uint32_t>(22 + kind));
    int compared = 0;
    for (uint32_t srcCode : kSources) {
        for (uint32_t dstCode : kDestinations) {
            for (const Mode& m : kModes) {
                {
                    MPPParam param = Params(kind, m.flags);
                    param.brightness = m.brightness;
                    param.contrast = m.contrast;
                    param.saturation = m.saturation;
                    param.srcOriginX = m.srcOriginX;
                    param.srcOriginY = m.srcOriginY;
                    param.dstOriginX = m.dstOriginX;
                    param.dstOriginY = m.dstOriginY;
                    param.alpha = 0x80;
                    // 48 is a multiple of both block sizes, so the modes without a band are
                    // converted to the last row and column.
                    ParaPtr p = FixPara(dstCode, srcCode, 48, 48, param);
                    ASSERT_NE(p, nullptr);
                    const std::string what = std::string(m.name) + " kind " + std::to_string(kind) + " from " +
                                             std::to_string(srcCode) + " to " + std::to_string(dstCode);
                    ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0) << what;
                    Image src(srcCode, 48, 48, rng);
                    Image dst(dstCode, 48, 48, rng);
                    // A right edge of 0 stands for no band, and the whole destination is taken
                    // instead.
                    const __tag_rect band = m.band.right > 0 ? m.band : __tag_rect{0, 0, 48, 48};
                    const Outcome out = Convert(*p, dst, src, band);
                    // On every host this catches a conversion that does nothing, which a
                    // comparison of routine and portable form would let through if both did so.
                    ASSERT_NE(out.reference, out.before) << what << ": nothing converted";
                    if (!out.generated.empty()) {
                        ASSERT_EQ(out.generated, out.reference) << what;
                        ++compared;
                    }
                }
            }
        }
    }
#if defined(__arm__)
    // The full count for a kind is 23 * 16 * 14 = 5152. The bound shows that the generated code
    // really was compared, since an empty generated result is skipped above without a failure.
    EXPECT_GT(compared, 4500); // of each kind (9,000 for both)
#endif
}

// Naming the instances Kind2 and Kind3 gives each half a readable name of its own to be filtered
// by.
INSTANTIATE_TEST_SUITE_P(Kinds, FixedScaleRoutines, testing::Values(2, 3),
                         [](const testing::TestParamInfo<int32_t>& i) { return "Kind" + std::to_string(i.param); });

} // namespace
