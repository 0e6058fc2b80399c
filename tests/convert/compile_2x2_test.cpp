// 2 x 2 block compilers: the routines' shape on every host, their portable form against the
// per-pixel compiler where both sample alike, and on ARM the generated code against the portable
// form bit for bit for every supported pair and mode.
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

// The zeroing makes any field a test does not set read as zero, padding included. Resampling 1 and
// kind 3 are the starting point; tests that need bilinear, dither, colour adjustment or an origin
// overwrite those fields before the parameters go to MakePara.
MPPParam Params(int32_t flags = 0) {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = 1;
    p.flags = flags;
    p.kind = 3;
    return p;
}

// Compares entire instruction words, so a match means the same condition, registers and immediate.
// The word list also holds the table at the end of the routine, which is searched too.
bool Has(const std::vector<uint32_t>& w, uint32_t word) {
    return std::find(w.begin(), w.end(), word) != w.end();
}

// Counts exact words over code and table alike; a changed register allocation shows up here as a
// changed count even when the converted pixels stay the same.
size_t CountOf(const std::vector<uint32_t>& w, uint32_t word) {
    return static_cast<size_t>(std::count(w.begin(), w.end(), word));
}

// Steps are 16.16 source distances per destination pixel. 0x8000 is half a source pixel, so a 64 x
// 48 source fills 128 x 96: the destination is twice as large, not half. Both axes must match
// exactly.
bool IsHalfScale(const MDynPara& p) {
    return p.pipe.xStep == 0x8000u && p.pipe.yStep == 0x8000u;
}

// 0x10000 is one source pixel per destination pixel. The test is exact, so a size that differs by
// one pixel and yields a step near 1.0 goes to the stretch compiler.
bool IsOneToOne(const MDynPara& p) {
    return p.pipe.xStep == 0x10000u && p.pipe.yStep == 0x10000u;
}

// Compiles with the compiler that the pipeline builder takes for these steps.
int32_t Compile2x2(MDynPara* p) {
    // The choice rests on the steps alone and there is no second try: a half-scale pair that
    // Compile_AnyToAny_2x2 refuses comes back as -1 here, although the stretch compiler may serve
    // the same pair. The test over all pairs and modes relies on that refusal.
    return IsOneToOne(*p) || IsHalfScale(*p) ? Compile_AnyToAny_2x2(p) : Compile_AnyToRGB_2x2Stretch(p);
}

// Must branch exactly as Compile2x2 does. If the two disagreed, the portable form would sample by
// one scheme and the generated code by the other, and the bit-for-bit comparisons would fail for
// no real reason.
int32_t FormOf(const MDynPara& p) {
    return IsOneToOne(p) || IsHalfScale(p) ? kBlockForm2x2 : kBlockFormStretch;
}

// The generated routine (ARM) and the portable form of the 2 x 2 compilers.
Outcome Convert(const MDynPara& p, Image& dst, Image& src, __tag_rect band) {
    // RunBoth works out the scan rectangle, pitches and plane pointers for the band and hands them
    // to the lambda, which supplies the portable result. The captures are by reference, so the
    // lambda must not outlive this call. Callers test whether the generated result is empty before
    // they compare it, since the routine does not run on every host.
    return RunBoth(p, dst, src, band, [&](const __tag_rect& scan, const int32_t* dp, const int32_t* sp,
                                          uint8_t* const* ds, uint8_t* const* sb) {
        Reference2x2(&p, FormOf(p), &scan, dp, sp, ds, sb);
    });
}

// The per-pixel compiler's portable form (2 x 2 blocks) on a copy of the destination.
std::vector<uint8_t> PerPixel(const MDynPara& p, Image& dst, Image& src, __tag_rect band) {
    // The band is resolved against the destination once, and its scan rectangle, pitch and start
    // pointers then drive the reference routine.
    const Band b(p, dst, band);
    // The copy has to be taken before the conversion. Restoring it afterwards lets one destination
    // serve several conversions from the same starting bytes, so that bytes outside the band also
    // compare equal.
    const std::vector<uint8_t> before = dst.Bytes();
    ReferenceAnyToAny(&p, 2, &b.scan, b.dstPitch, src.boundPitch, b.dstStart, src.bound);
    std::vector<uint8_t> out = dst.Bytes();
    Restore(dst, before);
    return out;
}

TEST(BlockCompilers, OneToOneI420IntoRgb565Shape) {
    ParaPtr p = MakePara({0x15000454, 64, 48, 0x50000811, 64, 48, Params()});
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Compile_AnyToAny_2x2(p.get()), 0);
    EXPECT_EQ(p->frameSize, 104) << "three-plane source, one-plane destination, 1:1, no dither";
    // An assertion rather than an expectation, because the offsets below are computed from 3552:
    // the table takes 3552 / 4 = 888 words at the end of the routine.
    ASSERT_EQ(p->tableSize, 3552);
    const std::vector<uint32_t> w = Words(*p);
    EXPECT_EQ(static_cast<uint32_t>(w.size()) * 4u, p->pipe.codeBlock->size);
    EXPECT_EQ(memcmp(w.data() + w.size() - 3552 / 4, p->table, 3552), 0) << "the table closes the routine";
    EXPECT_EQ(w[0], 0xe92d4ff8u) << "push {r3-r11, lr}";
    // The immediate is 0x1a rotated right by 30, which equals 0x1a shifted left by 2: 26 * 4 =
    // 104, the frame size checked above. A change of the frame changes this word too.
    EXPECT_EQ(w[1], 0xe24ddf1au) << "sub sp, sp, #104 (0x1a ror 30)";
    // The word just ahead of the 888 table words has to be the return; otherwise execution would
    // run on into table data.
    EXPECT_EQ(w[w.size() - 3552 / 4 - 1], 0xe8bd8ff8u) << "pop {r3-r11, pc}";
    // One U, V pair and four Y samples per block, all post-indexed; two word stores.
    EXPECT_EQ(CountOf(w, 0xe4d17001u), 1u) << "ldrb r7, [r1], #1";
    EXPECT_EQ(CountOf(w, 0xe4d28001u), 1u) << "ldrb r8, [r2], #1";
    // Two loads through r0 and two through r5 make the four Y samples, two from each of the two
    // source rows.
    EXPECT_EQ(CountOf(w, 0xe4d06001u), 2u) << "ldrb r6, [r0], #1";
    EXPECT_EQ(CountOf(w, 0xe4d56001u), 2u) << "ldrb r6, [r5], #1";
    EXPECT_TRUE(Has(w, 0xe5839000u)) << "str r9, [r3]";
    // The second row is written at an offset from r3 held in lr, so r3 still has to point at the
    // first row here. The pointer moves on by 4 bytes per block: two pixels of 2 bytes.
    EXPECT_TRUE(Has(w, 0xe783a00eu)) << "str r10, [r3, lr]";
    EXPECT_TRUE(Has(w, 0xe2833f01u)) << "add r3, r3, #4 (1 ror 30)";
    // The row ends on an unsigned bound of the source pointer.
    EXPECT_TRUE(Has(w, 0xe1500006u)) << "cmp r0, r6";
    // The top byte 0x3a is the condition "lower" together with the branch opcode. The low 24 bits
    // are the displacement, masked off because it depends on the length of the loop.
    EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](uint32_t x) { return (x & 0xff000000u) == 0x3a000000u; }))
        << "blo";
}

TEST(BlockCompilers, HalfScaleWritesFourByFourBlocks) {
    ParaPtr p = MakePara({0x15000454, 128, 96, 0x50000811, 64, 48, Params()});
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(IsHalfScale(*p));
    ASSERT_EQ(Compile_AnyToAny_2x2(p.get()), 0);
    const std::vector<uint32_t> w = Words(*p);
    // Rows of doubled pixels as word pairs (rows need not be word-aligned).
    EXPECT_EQ(CountOf(w, 0xe5836000u), 1u) << "str r6, [r3]";
    EXPECT_EQ(CountOf(w, 0xe5837004u), 1u) << "str r7, [r3, #4]";
    EXPECT_EQ(CountOf(w, 0xe58b6000u), 1u) << "str r6, [r11]";
    EXPECT_EQ(CountOf(w, 0xe58b7004u), 1u) << "str r7, [r11, #4]";
    EXPECT_EQ(CountOf(w, 0xe58b8000u), 2u) << "str r8, [r11]";
    EXPECT_EQ(CountOf(w, 0xe58ba004u), 2u) << "str r10, [r11, #4]";
    EXPECT_TRUE(Has(w, 0xe2833008u)) << "add r3, r3, #8";
    // Every destination pixel is its source pixel at 1:1: the per-pixel compiler agrees.
    std::mt19937 rng(21);
    Image src(0x50000811, 64, 48, rng);
    Image dst(0x15000454, 128, 96, rng);
    const Outcome out = Convert(*p, dst, src, {0, 0, 128, 96});
    // Both results start from the same destination bytes, so equality covers untouched bytes as
    // well as converted ones.
    EXPECT_EQ(out.reference, PerPixel(*p, dst, src, {0, 0, 128, 96}));
    for (int y = 0; y < 96; y += 2) {
        for (int x = 0; x < 128; x += 2) {
            const uint8_t* row0 = out.reference.data() + y * dst.pitch[0] + 2 * x;
            const uint8_t* row1 = row0 + dst.pitch[0];
            // Two comparisons settle the whole 2 x 2 group: the first makes the two pixels of the
            // upper row equal, the second compares both with the pair below them. Offsets count 2
            // bytes per pixel.
            ASSERT_EQ(memcmp(row0, row0 + 2, 2), 0);
            ASSERT_EQ(memcmp(row0, row1, 4), 0);
        }
    }
    // The generated result is empty where the routine was not run, so other hosts check the
    // portable form alone.
    if (!out.generated.empty()) {
        EXPECT_EQ(out.generated, out.reference);
    }
}

TEST(BlockCompilers, DitherStartsEachRowWithHalfTheDroppedRange) {
    MPPParam param = Params();
    param.dither = 1;
    ParaPtr p = MakePara({0x15000454, 64, 48, 0x50000811, 64, 48, param});
    // The compilers go by the pipeline's flag. Later tests set it directly after MakePara and
    // leave the dither field of the parameters at zero.
    p->pipe.dither = 1;
    MDynPara* q = p.get();
    ASSERT_EQ(Compile_AnyToAny_2x2(q), 0);
    EXPECT_EQ(q->frameSize, 112) << "two more words keep the chroma pointers";
    const std::vector<uint32_t> w = Words(*q);
    // The seeds are half of the masks below, rounded down in units of bit 20. Five-bit channels
    // drop three bits: mask 7 << 20, half of 7 is 3, seed 0x300000. Six-bit green drops two: mask
    // 3 << 20, half of 3 is 1, seed 0x100000. A count of one shows that seeding happens outside
    // the repeated pixel code.
    EXPECT_EQ(CountOf(w, 0xe3a0e603u), 1u) << "mov lr, #0x300000";
    EXPECT_EQ(CountOf(w, 0xe3a01601u), 1u) << "mov r1, #0x100000";
    EXPECT_EQ(CountOf(w, 0xe3a02603u), 1u) << "mov r2, #0x300000";
    // The bits that the output cannot hold go back into the registers that were seeded, so the
    // remainder of one pixel enters the sum of the next.
    EXPECT_TRUE(Has(w, 0xe206e607u)) << "and lr, r6, #0x700000";
    EXPECT_TRUE(Has(w, 0xe2071603u)) << "and r1, r7, #0x300000";
    // A flat colour whose sums fall between output steps is dithered into more than one value.
    std::mt19937 rng(22);
    Image src(0x50000811, 64, 48, rng);
    // With constant Y, U and V an undithered conversion would give one 16-bit value throughout.
    // More than one value can then come only from the remainder carried between pixels.
    std::fill(src.buf[0].begin(), src.buf[0].end(), 100);
    std::fill(src.buf[1].begin(), src.buf[1].end(), 110);
    std::fill(src.buf[2].begin(), src.buf[2].end(), 150);
    Image dst(0x15000454, 64, 48, rng);
    const Outcome out = Convert(*q, dst, src, {0, 0, 64, 48});
    std::vector<uint16_t> values(out.reference.size() / 2);
    memcpy(values.data(), out.reference.data(), out.reference.size());
    // std::unique drops only adjacent duplicates, so the values must be sorted first for its
    // result to count the distinct ones.
    std::sort(values.begin(), values.end());
    EXPECT_GT(std::unique(values.begin(), values.end()) - values.begin(), 1);
    if (!out.generated.empty()) {
        EXPECT_EQ(out.generated, out.reference);
    }
}

TEST(BlockCompilers, StretchWalksTheAccumulatorInsideTheBlock) {
    ParaPtr p = MakePara({0x15000454, 100, 60, 0x50000811, 64, 48, Params()});
    ASSERT_NE(p, nullptr);
    // Integer division truncates: 4194304 / 100 gives 41943, about 0.64 source pixels. Over the
    // last column, 99 * 41943 >> 16 is 63, still inside the 64-pixel source.
    EXPECT_EQ(p->pipe.xStep, 64u * 65536u / 100u);
    ASSERT_EQ(Compile_AnyToRGB_2x2Stretch(p.get()), 0);
    EXPECT_EQ(p->frameSize, 136);
    const std::vector<uint32_t> w = Words(*p);
    // Three additions and one subtraction advance the accumulator by two steps per block: forward
    // to the second pixel, back for the lower row, forward again, and on to the next block. Losing
    // the subtraction would shift the lower row and every following block.
    EXPECT_EQ(CountOf(w, 0xe0844005u), 3u) << "add r4, r4, r5";
    EXPECT_EQ(CountOf(w, 0xe0444005u), 1u) << "sub r4, r4, r5";
    EXPECT_EQ(CountOf(w, 0xe7d06824u), 2u) << "ldrb r6, [r0, r4, lsr #16]";
    EXPECT_EQ(CountOf(w, 0xe7d16824u), 2u) << "ldrb r6, [r1, r4, lsr #16]";
    // Shifting by 17 removes the 16 fraction bits and halves the position for chroma at half
    // resolution. An accumulator of 0x30000 reads luma column 3 and chroma column 1.
    EXPECT_TRUE(Has(w, 0xe1a0c8a4u)) << "lsr r12, r4, #17";
    EXPECT_TRUE(Has(w, 0xe1a0a82au)) << "lsr r10, r10, #16: luma rows";
    EXPECT_TRUE(Has(w, 0xe1a0a8aau)) << "lsr r10, r10, #17: chroma rows";
    // The row ends on the accumulator, not on a source pointer as at 1:1, because the pointers
    // stay at the start of their rows and are indexed by r4.
    EXPECT_TRUE(Has(w, 0xe1540006u)) << "cmp r4, r6";
}

// Two kinds of refusal are told apart: 1 for a pair that the compiler leaves to others, -1 for a
// pair or mode it cannot serve. Callers that merely test for nonzero treat both alike.
TEST(BlockCompilers, RefuseWhatTheyDoNotServe) {
    struct Case {
        const char* what;
        uint32_t dst, src;
        int32_t dstW, dstH, resample, dither;
        // Named per case, because some rows hand a compiler steps that Compile2x2 would have sent
        // to the other one.
        int32_t (*compile)(MDynPara*);
        int32_t expected;
    };
    const Case cases[] = {
        {"YUV to YUV is not handled", 0x50000811, 0x50000811, 64, 48, 1, 0, Compile_AnyToAny_2x2, 1},
        {"packed YUV source", 0x15000454, 0x50000010, 64, 48, 1, 0, Compile_AnyToAny_2x2, -1},
        {"scaled steps in the 1:1 compiler", 0x15000454, 0x50000811, 100, 60, 1, 0, Compile_AnyToAny_2x2, -1},
        {"bilinear", 0x15000454, 0x50000811, 100, 60, 2, 0, Compile_AnyToRGB_2x2Stretch, -1},
        {"dither at half scale from full chroma", 0x15000454, 0x50000800, 128, 96, 1, 1, Compile_AnyToAny_2x2, -1},
        {"RGB into YUV", 0x50000811, 0x15000454, 100, 60, 1, 0, Compile_AnyToRGB_2x2Stretch, -1},
        {"24-bit pixels at half scale", 0x16000777, 0x50000811, 128, 96, 1, 0, Compile_AnyToAny_2x2, -1},
    };
    for (const Case& c : cases) {
        MPPParam param = Params();
        param.resample = c.resample;
        ParaPtr p = MakePara({c.dst, c.dstW, c.dstH, c.src, 64, 48, param});
        // Building the parameters has to succeed, so that the refusal checked below comes from the
        // compiler itself.
        ASSERT_NE(p, nullptr) << c.what;
        p->pipe.dither = c.dither;
        EXPECT_EQ(c.compile(p.get()), c.expected) << c.what;
        // Refusal must happen before the code block is allocated; the caller is then free to try
        // another compiler on the same parameters with nothing to release.
        EXPECT_EQ(p->pipe.codeBlock, nullptr) << c.what << ": nothing allocated";
    }
}

TEST(BlockCompilers, RefuseMappingsThatReadOutsideTheSource) {
    struct Case {
        const char* what;
        int32_t dstW, dstH, srcOriginX, srcOriginY;
        // Four zeros select the whole source, as the first row shows by compiling successfully.
        __tag_rect rect;
        int32_t expected;
    };
    const Case cases[] = {
        {"whole source at 1:1", 64, 48, 0, 0, {0, 0, 0, 0}, 0},
        {"origin pushes the last column out", 64, 48, 2, 0, {0, 0, 0, 0}, -1},
        {"origin pushes the last row out", 64, 48, 0, 2, {0, 0, 0, 0}, -1},
        {"rectangle wider than the image", 64, 48, 0, 0, {0, 0, 66, 48}, -1},
        {"scaled, origin pushes the last column out", 100, 60, 4, 0, {0, 0, 0, 0}, -1},
        {"scaled, whole source", 100, 60, 0, 0, {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        MPPParam param = Params();
        param.srcOriginX = c.srcOriginX;
        param.srcOriginY = c.srcOriginY;
        // Copies the rectangle bytewise into the parameter's own field, which therefore has to
        // have room for the four values in the same order.
        memcpy(param.srcRect, &c.rect, sizeof c.rect);
        ParaPtr p = MakePara({0x15000454, c.dstW, c.dstH, 0x50000811, 64, 48, param});
        ASSERT_NE(p, nullptr);
        // The bounds are checked at compile time because the routine has no such check per pixel.
        // At 1:1 with origin 2 the last of 64 columns would read column 65 of a source that ends
        // at 63; the scaled case with origin 4 would read column 67.
        EXPECT_EQ(Compile2x2(p.get()), c.expected) << c.what;
        if (c.expected != 0) {
            EXPECT_EQ(p->pipe.codeBlock, nullptr) << c.what;
        }
    }
}

TEST(BlockCompilers, EmptyAndOddBandsWriteWholeBlocksOnly) {
    std::mt19937 rng(23);
    Image src(0x50000811, 64, 48, rng);
    ParaPtr p = MakePara({0x17000777, 64, 48, 0x50000811, 64, 48, Params()});
    ASSERT_EQ(Compile_AnyToAny_2x2(p.get()), 0);
    Image dst(0x17000777, 64, 48, rng);
    const std::vector<uint8_t> before = dst.Bytes();
    // One pixel wide, one pixel high, and empty. None of them holds a 2 x 2 block, so the loops
    // must not run even once; a loop that tests its end only after the first block would show up
    // here.
    for (const __tag_rect band : {__tag_rect{10, 10, 11, 30}, __tag_rect{10, 10, 30, 11}, __tag_rect{5, 5, 5, 5}}) {
        const Outcome out = Convert(*p, dst, src, band);
        EXPECT_EQ(out.reference, before) << "a band without a whole block writes nothing";
        if (!out.generated.empty()) {
            EXPECT_EQ(out.generated, before);
        }
    }
    // The band is 9 x 5 pixels, which leaves 4 x 2 whole blocks. Blocks are counted from the
    // band's own corner, not from even coordinates, so columns 3 to 10 and rows 5 to 8 are written
    // while column 11 and row 9 stay as they were.
    const Outcome out = Convert(*p, dst, src, {3, 5, 12, 10});
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 3 && x < 11 && y >= 5 && y < 9;
            const size_t at = static_cast<size_t>(y * dst.pitch[0] + 4 * x);
            // Checks both directions at once: pixels outside must keep their bytes and pixels
            // inside must change. The second half relies on the random destination not already
            // holding the converted value, which the fixed seed keeps repeatable.
            EXPECT_EQ(memcmp(out.reference.data() + at, before.data() + at, 4) != 0, inside) << x << "," << y;
        }
    }
    if (!out.generated.empty()) {
        EXPECT_EQ(out.generated, out.reference);
    }
}

// Sampling that the per-pixel compiler shares: 1:1 in every orientation, and scaled RGB or grey
// sources (no chroma taken per block).
TEST(BlockCompilers, AgreeWithThePerPixelCompilerWhereTheySampleAlike) {
    struct Case {
        uint32_t dst, src;
        int32_t dstW, dstH, flags;
    };
    const Case cases[] = {
        {0x15000454, 0x50000811, 64, 48, 0}, {0x17000777, 0x50000811, 48, 64, 3}, {0x15001454, 0x70000002, 64, 48, 6},
        {0x17001777, 0x50000800, 64, 48, 2}, {0x15000454, 0x50000810, 64, 48, 4}, {0x17000777, 0x64000000, 48, 64, 5},
        {0x15000454, 0x16000777, 64, 48, 1}, {0x17000777, 0x15000454, 64, 48, 0}, {0x17001777, 0x17000777, 64, 48, 6},
        {0x15000454, 0x15000454, 64, 48, 0}, {0x15000454, 0x64000000, 100, 60, 0}, {0x17000777, 0x16000777, 40, 30, 0},
        {0x15000454, 0x17000777, 60, 100, 3}, {0x15001454, 0x15000454, 90, 70, 2},
        {0x16000777, 0x50000811, 48, 64, 3}, {0x16001777, 0x70000003, 64, 48, 2}, {0x16001777, 0x17000777, 100, 60, 0},
        {0x16000777, 0x15000454, 40, 30, 6},
    };
    std::mt19937 rng(24);
    for (const Case& c : cases) {
        ParaPtr p = MakePara({c.dst, c.dstW, c.dstH, c.src, 64, 48, Params(c.flags)});
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Compile2x2(p.get()), 0) << std::hex << c.src << " to " << c.dst;
        // A second parameter block, so that the per-pixel compiler fills its own state and does
        // not overwrite the code and tables that Convert needs from the first one.
        ParaPtr pp = MakePara({c.dst, c.dstW, c.dstH, c.src, 64, 48, Params(c.flags)});
        ASSERT_EQ(Compile_AnyToAnyStretch(pp.get()), 0);
        Image src(c.src, 64, 48, rng);
        Image dst(c.dst, c.dstW, c.dstH, rng);
        const __tag_rect band = {0, 0, c.dstW, c.dstH};
        const Outcome out = Convert(*p, dst, src, band);
        EXPECT_EQ(out.reference, PerPixel(*pp, dst, src, band)) << std::hex << c.src << " to " << c.dst;
        if (!out.generated.empty()) {
            EXPECT_EQ(out.generated, out.reference);
        }
    }
}

// Going from 16 to 24 pixels gives a step of 43690. With the accumulator starting at 0,
// destination columns 4 and 5 fall on source columns 2 and 3, yet both take the chroma of column
// 2. The per-pixel compiler would take column 3 for the second, which is why it is not the
// yardstick here.
TEST(BlockCompilers, StretchTakesTheBlocksTopLeftChroma) {
    std::mt19937 rng(25);
    Image src(0x50000800, 16, 16, rng); // full chroma: every position has its own
    ParaPtr p = MakePara({0x17000777, 24, 24, 0x50000800, 16, 16, Params()});
    ASSERT_EQ(Compile_AnyToRGB_2x2Stretch(p.get()), 0);
    Image dst(0x17000777, 24, 24, rng);
    const Outcome out = Convert(*p, dst, src, {0, 0, 24, 24});
    // Luma from each pixel's own position; chroma of the block's first one: with the same Y
    // everywhere, the four pixels of a block are equal.
    Image flat = src;
    std::fill(flat.buf[0].begin(), flat.buf[0].end(), 120);
    flat.plane[0] = flat.buf[0].data();
    flat.plane[1] = flat.buf[1].data();
    flat.plane[2] = flat.buf[2].data();
    for (int i = 0; i < 3; ++i) {
        // The bound pointers are what the conversions read from. They equal the plane starts here
        // because the parameters set no source origin or rectangle.
        flat.bound[i] = flat.plane[i];
    }
    const Outcome even = Convert(*p, dst, flat, {0, 0, 24, 24});
    for (int y = 0; y < 24; y += 2) {
        for (int x = 0; x < 24; x += 2) {
            const uint8_t* a = even.reference.data() + y * dst.pitch[0] + 4 * x;
            // Pixels are 4 bytes: the first check compares the upper two, the second compares both
            // with the 8 bytes of the row below.
            ASSERT_EQ(memcmp(a, a + 4, 4), 0);
            ASSERT_EQ(memcmp(a, a + dst.pitch[0], 8), 0);
        }
    }
    if (!out.generated.empty()) {
        EXPECT_EQ(out.generated, out.reference);
        EXPECT_EQ(even.generated, even.reference);
    }
}

// Every pair and mode the compilers serve: compiled, converted by the portable form inside exactly
// sized buffers (under the sanitizers natively) and, on ARM, by the routine.
struct Mode {
    const char* name;
    // The flags are bits: 1 transposes, 2 mirrors, 4 flips. Rotation by 90 degrees is 1 + 2, by
    // 270 it is 1 + 4, and by 180 it is 2 + 4. The source is 64 x 48 throughout, so the sizes
    // alone decide between 1:1, half scale and stretch.
    int32_t dstW, dstH, flags, dither;
    int32_t brightness, contrast, saturation;
    __tag_rect band; // empty: the whole destination
};

const Mode kModes[] = {
    {"1:1", 64, 48, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"1:1 rotate 90", 48, 64, 3, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"1:1 rotate 270", 48, 64, 5, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"1:1 rotate 180", 64, 48, 6, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"1:1 mirror", 64, 48, 2, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"1:1 flip", 64, 48, 4, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"1:1 transpose", 48, 64, 1, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"1:1 dither", 64, 48, 0, 1, 0, 0, 0, {0, 0, 0, 0}},
    {"1:1 dither rotate 90", 48, 64, 3, 1, 0, 0, 0, {0, 0, 0, 0}},
    {"1:1 adjusted colours", 64, 48, 0, 0, 40, -60, 90, {0, 0, 0, 0}},
    {"1:1 inner band", 64, 48, 0, 0, 0, 0, 0, {6, 4, 60, 38}},
    {"1:1 odd band", 64, 48, 6, 1, 0, 0, 0, {7, 3, 61, 37}},
    {"half scale", 128, 96, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"half scale inner band", 128, 96, 0, 0, 0, 0, 0, {8, 4, 120, 92}},
    {"half scale dither", 128, 96, 0, 1, 0, 0, 0, {0, 0, 0, 0}},
    {"half scale band at an odd column", 128, 96, 0, 0, 0, 0, 0, {3, 4, 127, 92}},
    {"up", 100, 60, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"down", 40, 30, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"up rotate 90", 60, 100, 3, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"down rotate 180", 40, 30, 6, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"up mirror", 90, 70, 2, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"down flip", 50, 34, 4, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"up odd band", 100, 60, 5, 0, 0, 0, 0, {9, 3, 91, 57}},
    {"up adjusted colours", 100, 60, 0, 0, -30, 50, -70, {0, 0, 0, 0}},
    {"up dither", 100, 60, 0, 1, 0, 0, 0, {0, 0, 0, 0}},
    {"down dither rotate 90", 30, 40, 3, 1, 0, 0, 0, {0, 0, 0, 0}},
    {"up dither mirror odd band", 90, 70, 2, 1, 0, 0, 0, {5, 3, 87, 65}},
};

const uint32_t kSources[] = {
    0x50000811, 0x50001811, 0x50000810, 0x50000801, 0x50000800, 0x70000002, 0x70000003, 0x64000000,
    0x15000454, 0x15001454, 0x16000777, 0x17000777, 0x17001777,
};
const uint32_t kDestinations[] = {0x15000454, 0x15001454, 0x16000777, 0x16001777, 0x17000777, 0x17001777};

// Walks 13 sources, 6 destinations and 27 modes, 2106 combinations. A combination must either be
// refused with -1 or compile and convert, and which of the two is expected is worked out here
// independently of the compilers.
TEST(BlockCompilers, GeneratedRoutinesMatchThePortableFormForEveryPairAndMode) {
    std::mt19937 rng(26);
    int compiled = 0, compared = 0;
    for (uint32_t srcCode : kSources) {
        for (uint32_t dstCode : kDestinations) {
            for (const Mode& m : kModes) {
                MPPParam param = Params(m.flags);
                param.brightness = m.brightness;
                param.contrast = m.contrast;
                param.saturation = m.saturation;
                param.alpha = 0x80;
                ParaPtr p = MakePara({dstCode, m.dstW, m.dstH, srcCode, 64, 48, param});
                ASSERT_NE(p, nullptr);
                // Dither is requested for the 16-bit destinations alone; for wider ones a dither
                // mode runs as the plain mode of the same geometry.
                p->pipe.dither = (dstCode >> 24) == 0x15 ? m.dither : 0;
                // The codes appear in decimal in failure messages: 0x15000454 is printed as
                // 352322644.
                const std::string what = std::string(m.name) + " from " + std::to_string(srcCode) + " to " +
                                         std::to_string(dstCode);
                const bool rgbSource = (srcCode >> 28) == 1;
                const bool halfScale = IsHalfScale(*p);
                // What the compilers serve: the 1:1 form everything, half scale YUV into 16 bits,
                // the scaled form without dither.
                const bool served = (!halfScale || (!rgbSource && (dstCode >> 24) == 0x15)) &&
                                    !(p->pipe.dither && !rgbSource && (IsOneToOne(*p) || halfScale) &&
                                      srcCode != 0x64000000 && (p->srcHDiv[1] != 2 || p->srcVDiv[1] != 2));
                const int32_t rc = Compile2x2(p.get());
                if (!served) {
                    EXPECT_EQ(rc, -1) << what;
                    continue;
                }
                ASSERT_EQ(rc, 0) << what;
                ++compiled;
                Image src(srcCode, 64, 48, rng);
                Image dst(dstCode, m.dstW, m.dstH, rng);
                // A right edge of zero marks the all-zero entry, which is replaced by the full
                // destination of the mode.
                const __tag_rect band = m.band.right > 0 ? m.band : __tag_rect{0, 0, m.dstW, m.dstH};
                const std::vector<uint8_t> before = dst.Bytes();
                const Outcome out = Convert(*p, dst, src, band);
                // Without this, two forms that both wrote nothing would agree and pass.
                ASSERT_NE(out.reference, before) << what << ": nothing converted";
                if (!out.generated.empty()) {
                    ASSERT_EQ(out.generated, out.reference) << what;
                    ++compared;
                }
            }
        }
    }
    // Guards against a condition that quietly turns most combinations into refusals. The floor
    // lies well under 2106 because some half-scale and dither combinations are meant to be
    // refused.
    EXPECT_GT(compiled, 1300);
#if defined(__arm__)
    // On ARM a compiled routine that was not run would leave its result empty and skip the
    // comparison; equal counts rule that out.
    EXPECT_EQ(compared, compiled);
#endif
}

} // namespace

namespace {

// The routine the pipeline builder takes for a kind 3 or 4 pipeline.
TEST(RoutineSelection, KindsThreeAndFourTakeTheBlockCompilersWhereTheyServe) {
    struct Case {
        const char* what;
        uint32_t dst, src;
        int32_t dstW, dstH, kind, resample, dither, flags;
        // Tells which compiler won. The two named forms belong to the block compilers; the small
        // numbers stand for the block sizes of the routines used when those refuse or are not
        // tried.
        int32_t blockSize;
    };
    const Case cases[] = {
        {"I420 into RGB565 at 1:1", 0x15000454, 0x50000811, 64, 48, 3, 1, 0, 0, kBlockForm2x2},
        {"kind 4 at 1:1 becomes kind 3", 0x17000777, 0x50000811, 64, 48, 4, 1, 0, 0, kBlockForm2x2},
        {"rotated I420 into RGB565 with dither at 1:1", 0x15000454, 0x50000811, 64, 48, 3, 1, 1, 6, kBlockForm2x2},
        {"dither with full chroma falls back", 0x15000454, 0x50000800, 64, 48, 3, 1, 1, 6, 2},
        {"half scale into RGB565", 0x15000454, 0x50000811, 128, 96, 3, 1, 0, 0, kBlockForm2x2},
        {"half scale into 32 bits is scaled", 0x17000777, 0x50000811, 128, 96, 3, 1, 0, 0, kBlockFormStretch},
        {"scaled YUV into RGB", 0x17000777, 0x50000811, 100, 60, 3, 1, 0, 0, kBlockFormStretch},
        {"scaled RGB into RGB", 0x15000454, 0x17000777, 100, 60, 3, 1, 0, 0, kBlockFormStretch},
        {"RGB into RGB at 1:1", 0x17001777, 0x15000454, 64, 48, 3, 1, 0, 0, kBlockForm2x2},
        {"RGB into I420 at 1:1", 0x50000811, 0x17000777, 64, 48, 3, 1, 0, 0, kBlockForm2x2},
        {"I420 into 24 bits at 1:1", 0x16000777, 0x50000811, 64, 48, 3, 1, 0, 0, kBlockForm2x2},
        {"bilinear is kind 2", 0x15000454, 0x50000811, 100, 60, 3, 2, 0, 0, 2},
        {"scaled and rotated with dither", 0x15000454, 0x50000811, 100, 60, 3, 1, 1, 6, kBlockFormStretch},
        {"kind 1", 0x15000454, 0x50000811, 64, 48, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        MPPImageFormat df = {c.dst, c.dstW, c.dstH, nullptr};
        MPPImageFormat sf = {c.src, 64, 48, nullptr};
        MPPParam param = Params();
        param.kind = c.kind;
        param.resample = c.resample;
        param.dither = c.dither;
        param.flags = c.flags;
        if (c.flags & 1) {
            std::swap(df.width, df.height);
        }
        MPPPipeline* pipe = nullptr;
        ASSERT_EQ(MPPCreatePipeline(&df, &sf, &param, &pipe), 0) << c.what;
        // The public pointer is read back as the larger structure that holds it, which is valid
        // only for pipelines made by MPPCreatePipeline.
        EXPECT_EQ(reinterpret_cast<PipelineBox*>(pipe)->blockSize, c.blockSize) << c.what;
        EXPECT_EQ(pipe->fixed, 0) << c.what;
        EXPECT_NE(pipe->routine, nullptr) << c.what;
        FreePipeline(pipe);
    }
    // Pairs the fixed-scale compiler serves at 1:1 (kind after adjustment): its routine, word for word.
    const struct {
        const char* what;
        uint32_t dst, src;
        // The builder may change the requested kind before compiling. The two-plane source into
        // RGB is requested as 3 but compiled as 2, so the direct compilation below has to be given
        // the adjusted value.
        int32_t kind, flags, compiledKind, blockSize;
    } fixedScale[] = {
        {"rotated RGB into two planes", 0x70000002, 0x17000777, 3, 3, 3, 2},
        {"YUV into YUV in words", 0x50000811, 0x50000811, 3, 0, 3, 4},
        {"two-plane source into RGB is kind 2", 0x17000777, 0x70000002, 3, 0, 2, 2},
        {"packed YUV source", 0x15000454, 0x50000010, 3, 0, 3, 2},
    };
    for (const auto& c : fixedScale) {
        const bool t = (c.flags & 1) != 0;
        MPPImageFormat df = {c.dst, t ? 48 : 64, t ? 64 : 48, nullptr};
        MPPImageFormat sf = {c.src, 64, 48, nullptr};
        MPPParam param = Params();
        param.kind = c.kind;
        param.flags = c.flags;
        MPPPipeline* pipe = nullptr;
        ASSERT_EQ(MPPCreatePipeline(&df, &sf, &param, &pipe), 0) << c.what;
        EXPECT_EQ(reinterpret_cast<PipelineBox*>(pipe)->blockSize, c.blockSize) << c.what;
        ParaPtr p = MakePara({c.dst, df.width, df.height, c.src, 64, 48, param});
        ASSERT_NE(p, nullptr) << c.what;
        // Set after MakePara, which received the requested kind, and before the compiler runs, so
        // that it sees the kind the builder settled on.
        p->kind = c.compiledKind;
        ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0) << c.what;
        ASSERT_NE(pipe->codeBlock, nullptr) << c.what;
        // Sizes are asserted first, so that the byte comparison cannot run past the shorter block.
        // Equal bytes in two separately allocated blocks also mean that the code must not contain
        // its own address.
        ASSERT_EQ(pipe->codeBlock->size, p->pipe.codeBlock->size) << c.what;
        EXPECT_EQ(memcmp(pipe->codeBlock->base, p->pipe.codeBlock->base, pipe->codeBlock->size), 0) << c.what;
        FreePipeline(pipe);
    }
}

// At 1:1 the kind-3 routine and the kind-1 routine give the same pixels through the interface.
TEST(RoutineSelection, KindThreeConvertsAsKindOneAtOneToOne) {
    std::mt19937 rng(27);
    for (int32_t flags : {0, 3, 6}) {
        const int32_t w = flags & 1 ? 48 : 64, h = flags & 1 ? 64 : 48;
        Image src(0x50000811, 64, 48, rng);
        std::vector<uint8_t> out[2];
        for (int32_t kind : {1, 3}) {
            // Each kind gets a fresh random destination, so the two start from different bytes.
            // Their results agree only if both routines write the whole image; a skipped pixel
            // would almost surely differ.
            Image dst(0x15000454, w, h, rng);
            MPPImageFormat df = {0x15000454, w, h, nullptr};
            MPPImageFormat sf = {0x50000811, 64, 48, nullptr};
            MPPParam param = Params(flags);
            param.kind = kind;
            MPPHandle* handle = nullptr;
            ASSERT_EQ(MPPCreate(&df, &sf, &param, &handle), 0);
            __tag_rect r = {0, 0, w, h};
            ASSERT_EQ(MPProcess(handle, dst.plane, &r, dst.pitch, src.plane, src.pitch), 0);
            MPPDestroy(handle);
            out[kind == 1 ? 0 : 1] = dst.Bytes();
        }
        EXPECT_EQ(out[0], out[1]) << "flags " << flags;
    }
}

} // namespace

namespace {

const uint32_t kRgbSources[] = {0x15000454, 0x15001454, 0x16000777, 0x17000777, 0x17001777, 0x37000777};
const uint32_t kYuvDestinations[] = {0x50000811, 0x50000801, 0x50000810, 0x50000800, 0x50000a11, 0x50000a10,
                                     0x70000002, 0x70000003, 0x64000000, 0x50001811, 0x50002811, 0x50003811};

// RGB into YUV at 1:1: the per-pixel compiler agrees where the block's first scan pixel is the
// destination's top-left one (no mirror or flip), and every orientation matches on ARM.
TEST(BlockCompilers, RgbIntoYuvAtOneToOne) {
    std::mt19937 rng(28);
    const struct {
        int32_t flags;
        __tag_rect band;
    } modes[] = {{0, {0, 0, 0, 0}}, {1, {0, 0, 0, 0}}, {2, {0, 0, 0, 0}}, {3, {0, 0, 0, 0}}, {4, {0, 0, 0, 0}},
                 {5, {0, 0, 0, 0}}, {6, {0, 0, 0, 0}}, {0, {5, 3, 41, 29}}, {6, {2, 6, 30, 40}}};
    int compiled = 0;
    for (uint32_t srcCode : kRgbSources) {
        for (uint32_t dstCode : kYuvDestinations) {
            for (const auto& m : modes) {
                const bool t = m.flags & 1;
                const int32_t w = t ? 48 : 64, h = t ? 64 : 48;
                ParaPtr p = MakePara({dstCode, w, h, srcCode, 64, 48, Params(m.flags)});
                ASSERT_NE(p, nullptr);
                const std::string what = "flags " + std::to_string(m.flags) + " from " + std::to_string(srcCode) +
                                         " to " + std::to_string(dstCode);
                ASSERT_EQ(Compile_AnyToAny_2x2(p.get()), 0) << what;
                ++compiled;
                Image src(srcCode, 64, 48, rng);
                Image dst(dstCode, w, h, rng);
                const __tag_rect band = m.band.right > 0 ? m.band : __tag_rect{0, 0, w, h};
                const Outcome out = Convert(*p, dst, src, band);
                // Holds for no flags and for transposition, and for the full image only. The other
                // modes are compared solely between the generated and the portable form.
                if (m.flags <= 1 && m.band.right == 0) {
                    ParaPtr pp = MakePara({dstCode, w, h, srcCode, 64, 48, Params(m.flags)});
                    ASSERT_EQ(Compile_AnyToAnyStretch(pp.get()), 0);
                    EXPECT_EQ(out.reference, PerPixel(*pp, dst, src, band)) << what;
                }
                if (!out.generated.empty()) {
                    ASSERT_EQ(out.generated, out.reference) << what;
                }
            }
        }
    }
    // Six sources, twelve destinations and nine modes, 648 in all: unlike the conversions into
    // RGB, no combination here may be refused.
    EXPECT_EQ(compiled, 6 * 12 * 9);
}

// Mirrored into 4:2:0: the chroma of each block is that of its left destination pixel, which the
// block reads second (the per-pixel compiler takes the first one read).
TEST(BlockCompilers, RgbIntoYuvTakesChromaFromTheBlocksLeftDestinationPixel) {
    std::mt19937 rng(29);
    Image src(0x17000777, 4, 2, rng);
    const uint32_t blue = 0x0000ff, red = 0xff0000;
    // Two equal rows of black, black, blue, red. Mirrored, the left destination block shows red
    // then blue, while the scan meets blue first; chroma taken from the wrong pixel would
    // therefore be blue.
    const uint32_t pixels[8] = {0, 0, blue, red, 0, 0, blue, red};
    memcpy(src.buf[0].data(), pixels, sizeof pixels);
    ParaPtr p = MakePara({0x50000811, 4, 2, 0x17000777, 4, 2, Params(2)});
    ASSERT_EQ(Compile_AnyToAny_2x2(p.get()), 0);
    Image dst(0x50000811, 4, 2, rng);
    const Outcome out = Convert(*p, dst, src, {0, 0, 4, 2});
    // The bytes hold the planes one after another, so U starts after the Y buffer and V after the
    // U buffer.
    const uint8_t* u = out.reference.data() + dst.buf[0].size();
    const uint8_t* v = u + dst.buf[1].size();
    int32_t redU = 0, redV = 0, blueU = 0, blueV = 0;
    RgbToUV(0x10001, 255, 0, 0, &redU, &redV);
    RgbToUV(0x10001, 0, 0, 255, &blueU, &blueV);
    // If red and blue had the same V, the checks below could not tell which pixel was sampled.
    ASSERT_NE(redV, blueV);
    // Destination columns 0 and 1 show source columns 3 and 2.
    EXPECT_EQ(u[0], redU);
    EXPECT_EQ(v[0], redV);
    if (!out.generated.empty()) {
        EXPECT_EQ(out.generated, out.reference);
    }
}

} // namespace

namespace {

// Chroma mode 3: RGB into YUV at 1:1 by the Q14 coefficients, four columns by two rows a block.
TEST(BlockCompilers, FixedPointRgbIntoYuv) {
    MPPParam param = Params();
    param.chromaMode = 3;
    ParaPtr p = MakePara({0x50000811, 64, 48, 0x16000777, 64, 48, param});
    // Asserted first, so that the instruction counts below are known to describe the fixed-point
    // path and not the one that serves the other chroma modes.
    ASSERT_TRUE(FixedPointRgbToYuv(p.get()));
    ASSERT_EQ(Compile_AnyToAny_2x2(p.get()), 0);
    const std::vector<uint32_t> w = Words(*p);
    // A 4 x 2 block has eight Y samples and, at half resolution both ways, two U and two V: twelve
    // results. Each takes one product from smlabb and two from smlad, one per colour channel, and
    // a shift by 14 that drops the fraction.
    EXPECT_EQ(CountOf(w, 0xe1077288u), 12u) << "smlabb r7, r8, r2, r7: 8 Y, 2 U, 2 V";
    EXPECT_EQ(CountOf(w, 0xe7077216u), 12u) << "smlad r7, r6, r2, r7";
    EXPECT_EQ(CountOf(w, 0xe1a07727u), 12u) << "lsr r7, r7, #14";

    // White in the four standards; then every layout and orientation on ARM.
    struct Case {
        uint32_t code;
        uint8_t white;
    };
    const Case whites[] = {{0x50000811, 234}, {0x50001811, 255}, {0x50002811, 234}, {0x50003811, 255}};
    std::mt19937 rng(30);
    for (const Case& c : whites) {
        ParaPtr q = MakePara({c.code, 8, 4, 0x17000777, 8, 4, param});
        ASSERT_EQ(Compile_AnyToAny_2x2(q.get()), 0);
        Image src(0x17000777, 8, 4, rng);
        std::fill(src.buf[0].begin(), src.buf[0].end(), 255);
        Image dst(c.code, 8, 4, rng);
        const Outcome out = Convert(*q, dst, src, {0, 0, 8, 4});
        // The 32 values are the 8 x 4 luma plane at the start of the bytes, read as if its rows
        // lay 8 bytes apart.
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(out.reference[i], c.white) << std::hex << c.code;
        }
        if (!out.generated.empty()) {
            EXPECT_EQ(out.generated, out.reference);
        }
    }
    const uint32_t dsts[] = {0x50000811, 0x50000801, 0x50000810, 0x50000800, 0x50000a11, 0x64000000, 0x50003811};
    // None of these modes transposes, so the destination stays 64 x 48. The bands are 59 and 37
    // columns wide, neither a multiple of the four-column block, which brings the ends of rows
    // into the comparison.
    const struct {
        int32_t flags;
        __tag_rect band;
    } modes[] = {{0, {0, 0, 0, 0}}, {2, {0, 0, 0, 0}}, {4, {0, 0, 0, 0}}, {6, {0, 0, 0, 0}}, {0, {3, 1, 62, 47}},
                 {2, {4, 2, 41, 30}}};
    for (uint32_t srcCode : kRgbSources) {
        for (uint32_t dstCode : dsts) {
            for (const auto& m : modes) {
                MPPParam q = param;
                q.flags = m.flags;
                ParaPtr r = MakePara({dstCode, 64, 48, srcCode, 64, 48, q});
                const std::string what = "flags " + std::to_string(m.flags) + " from " + std::to_string(srcCode) +
                                         " to " + std::to_string(dstCode);
                // The predicate is checked again for each layout, since a pair that fell back to
                // the other path would still compile and match without testing the fixed-point
                // code.
                ASSERT_TRUE(FixedPointRgbToYuv(r.get())) << what;
                ASSERT_EQ(Compile_AnyToAny_2x2(r.get()), 0) << what;
                Image src(srcCode, 64, 48, rng);
                Image dst(dstCode, 64, 48, rng);
                const __tag_rect band = m.band.right > 0 ? m.band : __tag_rect{0, 0, 64, 48};
                const std::vector<uint8_t> before = dst.Bytes();
                const Outcome out = Convert(*r, dst, src, band);
                ASSERT_NE(out.reference, before) << what;
                if (!out.generated.empty()) {
                    ASSERT_EQ(out.generated, out.reference) << what;
                }
            }
        }
    }
}

} // namespace
