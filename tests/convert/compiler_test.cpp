// Per-pixel any-to-any compiler: the routine's shape on every host, its results through the portable
// form, and on ARM the generated code against the portable form bit for bit.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "convert_fixture.h"

using namespace convert_test;

namespace {

// Builds parameters from an all-zero struct, so each test names just the fields it varies. The
// zeroed srcRect matters: the refusal table shows that four zero edges stand for the whole source,
// not for an empty rectangle.
MPPParam Params(int32_t resample = 1, int32_t flags = 0, int32_t chromaMode = 0) {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = resample;
    p.flags = flags;
    p.chromaMode = chromaMode;
    p.kind = 1;
    return p;
}

// The generated routine (ARM) and the portable form of the per-pixel compiler.
Outcome Convert(const MDynPara& p, Image& dst, Image& src, __tag_rect band, int32_t n = 1) {
    // The lambda is the portable side of the comparison. RunBoth supplies the scan rectangle and
    // the position and plane pointers, while p and n are captured by reference. n has to equal the
    // block size p was compiled with, otherwise the two sides walk the band in different steps.
    // Outcome.generated stays empty where the routine was not executed, so callers test it before
    // comparing.
    return RunBoth(p, dst, src, band, [&](const __tag_rect& scan, const int32_t* dp, const int32_t* sp,
                                          uint8_t* const* ds, uint8_t* const* sb) {
        ReferenceAnyToAny(&p, n, &scan, dp, sp, ds, sb);
    });
}

TEST(PerPixelCompiler, RefusesOtherBlockSizes) {
    const Conversion c = {0x50000010, 64, 48, 0x70000002, 64, 48, Params()};
    ParaPtr p = MakePara(c);
    ASSERT_NE(p, nullptr);
    // A 1 by 2 block is turned down before any code memory is taken, which the null codeBlock on
    // the next line confirms.
    EXPECT_EQ(Compile_AnyToAny_nXm(p.get(), 1, 2), -1);
    EXPECT_EQ(p->pipe.codeBlock, nullptr) << "nothing allocated";
    EXPECT_EQ(Compile_AnyToAny_nXm(nullptr, 1, 1), -1);
}

TEST(PerPixelCompiler, RefusesMappingsThatReadOutsideTheSource) {
    struct Case {
        const char* what;
        int32_t srcOriginX, srcOriginY;
        __tag_rect rect;
        int32_t resample;
        int32_t expected;
    };
    // Edges run left, top, right, bottom. With origin x = 1 the last of 64 columns is read at 63 +
    // 1 = 64, one past the end; with origin y = 2 the last of 48 rows becomes 47 + 2 = 49. The
    // rectangle {10, 10, 10, 20} has height but no width, so it is refused, unlike the all-zero
    // one.
    const Case cases[] = {
        {"whole source", 0, 0, {0, 0, 0, 0}, 1, 0},
        {"source origin pushes the last column out", 1, 0, {0, 0, 0, 0}, 1, -1},
        {"source origin pushes the last row out", 0, 2, {0, 0, 0, 0}, 1, -1},
        {"rectangle wider than the image", 0, 0, {0, 0, 65, 48}, 1, -1},
        {"rectangle with a negative edge", 0, 0, {-2, 0, 64, 48}, 1, -1},
        {"empty rectangle", 0, 0, {10, 10, 10, 20}, 1, -1},
        {"inner rectangle holding the reads", 0, 0, {0, 0, 64, 48}, 2, 0},
    };
    for (const Case& c : cases) {
        MPPParam param = Params(c.resample);
        param.srcOriginX = c.srcOriginX;
        param.srcOriginY = c.srcOriginY;
        // Copies all four edges as raw bytes, so srcRect must keep the same size and edge order as
        // __tag_rect.
        memcpy(param.srcRect, &c.rect, sizeof c.rect);
        ParaPtr p = MakePara({0x50000811, 64, 48, 0x50000811, 64, 48, param});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Compile_AnyToAny(p.get()), c.expected) << c.what;
        // A refusal must also leave no code block behind, so that a failed compile has nothing to
        // release.
        if (c.expected != 0) {
            EXPECT_EQ(p->pipe.codeBlock, nullptr) << c.what;
        }
    }
}

TEST(PerPixelCompiler, TwoPlaneToPackedRoutineShape) {
    const Conversion c = {0x50000010, 64, 48, 0x70000002, 64, 48, Params()};
    ParaPtr p = MakePara(c);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
    ASSERT_NE(p->pipe.codeBlock, nullptr);
    ASSERT_NE(p->pipe.routine, nullptr);
    // The frame size has to agree with the stack adjustment checked below: the immediate field
    // 0xf27 means 0x27 rotated right by 30 bits, which is 39 * 4 = 156.
    EXPECT_EQ(p->frameSize, 156);
    // With no table appended, the last word of the routine is its return instruction. The check on
    // w.back() depends on that.
    EXPECT_EQ(p->tableSize, 0);
    const std::vector<uint32_t> w = Words(*p);
    EXPECT_EQ(w.size(), static_cast<size_t>(p->code.count));
    // code.count is in 32-bit words and the block size is in bytes, hence the factor of four. The
    // block is exactly as long as the code.
    EXPECT_EQ(static_cast<uint32_t>(p->code.count) * 4u, p->pipe.codeBlock->size);
    EXPECT_EQ(w.front(), 0xe92d4ff8u) << "push {r3-r11, lr}";
    EXPECT_EQ(w.back(), 0xe8bd8ff8u) << "pop {r3-r11, pc}";
    EXPECT_EQ(w[1], 0xe24ddf27u) << "sub sp, sp, #156";
    // Y at [r3 + 2 * o] and chroma at [r4 + 4 * ((o + r10) >> 1)], [r5 + 4 * ((o + r10) >> 1)], r10 = 1
    // when the band starts at an odd column (chroma pairs counted from the plane's column 0).
    auto has = [&](uint32_t word) { return std::find(w.begin(), w.end(), word) != w.end(); };
    // These checks ask only that a word occurs somewhere, not where or how often. The odd-start
    // bit keeps chroma pairs aligned: in a band starting at column 7, column 8 has o = 1 and gives
    // (1 + 1) >> 1 = 1, the next pair. Without the added bit it would give 0 and share the pair of
    // column 7.
    EXPECT_TRUE(has(0xe20aa001u)) << "and r10, r10, #1";
    EXPECT_TRUE(has(0xe1a0908bu)) << "mov r9, r11, lsl #1";
    EXPECT_TRUE(has(0xe08bc00au)) << "add r12, r11, r10";
    EXPECT_TRUE(has(0xe1a0c0ccu)) << "asr r12, r12, #1";
    EXPECT_TRUE(has(0xe1a0a10cu)) << "lsl r10, r12, #2";
    // Luma has its own offset for each column, while the two chroma stores share r10, so both
    // columns of a pair write the same chroma bytes.
    EXPECT_TRUE(has(0xe7c36009u)) << "strb r6, [r3, r9]";
    EXPECT_TRUE(has(0xe7c4700au)) << "strb r7, [r4, r10]";
    EXPECT_TRUE(has(0xe7c5800au)) << "strb r8, [r5, r10]";
}

TEST(PerPixelCompiler, ScaledRgb565RoutineCarriesStepsAndTable) {
    const Conversion c = {0x15000454, 100, 60, 0x50000811, 64, 48, Params()};
    ParaPtr p = MakePara(c);
    ASSERT_NE(p, nullptr);
    // Steps are 16.16 fixed point, source size over destination size, rounded down: 64 * 65536 /
    // 100 = 41943, about 0.64 source columns per destination column. They are already set by
    // MakePara, before compiling.
    EXPECT_EQ(p->pipe.xStep, 64u * 65536u / 100u);
    EXPECT_EQ(p->pipe.yStep, 48u * 65536u / 60u);
    // The table size is also known before the compile call, and the offsets below rely on it. 3552
    // bytes are 888 words.
    ASSERT_EQ(p->tableSize, 3552);
    ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
    const std::vector<uint32_t> w = Words(*p);
    // Guards the pointer arithmetic that follows: with fewer than 888 words, stepping back from
    // the end would land before the vector's first element.
    ASSERT_GT(w.size(), 3552u / 4);
    EXPECT_EQ(memcmp(w.data() + w.size() - 3552 / 4, p->table, 3552), 0) << "the table closes the routine";
    // R, G, B packed as R << 11 | G << 5 | B.
    auto has = [&](uint32_t word) { return std::find(w.begin(), w.end(), word) != w.end(); };
    // The shifts carry no masks, so the three registers must already be reduced to 5, 6 and 5
    // bits. For 31, 63 and 31 the result is 0xf800 | 0x07e0 | 0x001f = 0xffff; a wider value would
    // spill into its neighbour.
    EXPECT_TRUE(has(0xe1a0c586u)) << "lsl r12, r6, #11";
    EXPECT_TRUE(has(0xe18cc287u)) << "orr r12, r12, r7, lsl #5";
    EXPECT_TRUE(has(0xe18cc008u)) << "orr r12, r12, r8";
}

TEST(PerPixelCompiler, PaletteClosesTheRoutine) {
    std::vector<uint32_t> palette(256);
    for (size_t i = 0; i < palette.size(); ++i) {
        // Each entry gets a different value, so a table that is shifted, reordered or cut short
        // cannot compare equal.
        palette[i] = static_cast<uint32_t>(i * 0x010203u);
    }
    Conversion c = {0x16000777, 32, 16, 0x44000000, 32, 16, Params()};
    c.palette = palette.data();
    ParaPtr p = MakePara(c);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
    const std::vector<uint32_t> w = Words(*p);
    // The step back from the end is 256 words and the comparison is 1024 bytes, the same span in
    // two units. The palette must appear unmodified as the very last data.
    EXPECT_EQ(memcmp(w.data() + w.size() - 256, palette.data(), 1024), 0);
}

TEST(PerPixelCompiler, OddChromaModesInterpolateWithSmlawb) {
    // The 64x48 source is enlarged to 96x64 with resample 2, so interpolation is really needed and
    // the chroma mode alone decides which instructions do it.
    for (int32_t mode : {0, 2, 3}) {
        const Conversion c = {0x50000811, 96, 64, 0x50000811, 64, 48, Params(2, 0, mode)};
        ParaPtr p = MakePara(c);
        ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
        const std::vector<uint32_t> w = Words(*p);
        int smlaw = 0;
        for (uint32_t word : w) {
            // The mask keeps the opcode bits 27-20 and 7-4 and drops the condition and register
            // fields, so SMLAWB matches whatever registers it uses. SMULWB has 0xa0 in the low
            // field and does not count. The loop runs over all words, including any table data
            // after the code.
            smlaw += (word & 0x0ff000f0u) == 0x01200080u;
        }
        EXPECT_EQ(smlaw > 0, mode != 0) << "chroma mode " << mode;
    }
}

// Portable results that a reader can check by hand.
TEST(PortableForm, TwoPlaneToPackedRepacksSamples) {
    // A fixed seed makes the sample data the same on each run, so a failure can be reproduced.
    std::mt19937 rng(3);
    Image src(0x70000002, 16, 8, rng);
    Image dst(0x50000010, 16, 8, rng);
    const Conversion c = {0x50000010, 16, 8, 0x70000002, 16, 8, Params()};
    ParaPtr p = MakePara(c);
    ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
    const Outcome out = Convert(*p, dst, src, {0, 0, 16, 8});
    const uint8_t* chroma = src.buf[1].data();
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Rows are found through the destination's pitch in bytes, while the source indexes
            // below rely on 16 bytes per row in both planes.
            const uint8_t* px = out.reference.data() + y * dst.pitch[0];
            EXPECT_EQ(px[2 * x], src.buf[0][y * 16 + x]);
            // The source pair holds V first and U second, and the packed group is Y U Y V. For x =
            // 5, y = 3 the U sample comes from chroma[16 + 4 + 1] = chroma[21] and goes to px[9].
            // Each chroma row serves two output rows because of y / 2.
            EXPECT_EQ(px[4 * (x / 2) + 1], chroma[(y / 2) * 16 + 2 * (x / 2) + 1]) << "U";
            EXPECT_EQ(px[4 * (x / 2) + 3], chroma[(y / 2) * 16 + 2 * (x / 2)]) << "V";
        }
    }
    if (!out.generated.empty()) {
        EXPECT_EQ(out.generated, out.reference);
    }
}

TEST(PortableForm, SameLayoutRgbIsCopiedAndTheFourthByteCarried) {
    std::mt19937 rng(4);
    for (uint32_t code : {0x15000454u, 0x17000777u}) {
        Image src(code, 24, 10, rng);
        Image dst(code, 24, 10, rng);
        const Conversion c = {code, 24, 10, code, 24, 10, Params()};
        ParaPtr p = MakePara(c);
        ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
        const Outcome out = Convert(*p, dst, src, {0, 0, 24, 10});
        // Compares every byte, so for the 32-bit format the fourth byte has to survive as well as
        // the three colours.
        EXPECT_EQ(out.reference, src.Bytes()) << std::hex << code;
        if (!out.generated.empty()) {
            EXPECT_EQ(out.generated, out.reference);
        }
    }
    // Different channel order: unpacked, the fourth byte still carried; from 24 bits, alpha.
    Image src32(0x17000777, 8, 4, rng);
    Image dstSwap(0x17001777, 8, 4, rng);
    ParaPtr p = MakePara({0x17001777, 8, 4, 0x17000777, 8, 4, Params()});
    ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
    Outcome out = Convert(*p, dstSwap, src32, {0, 0, 8, 4});
    for (size_t i = 0; i < out.reference.size(); i += 4) {
        // Bytes 0 and 2 trade places while byte 3 stays put, so the fourth byte is not treated as
        // a colour channel.
        EXPECT_EQ(out.reference[i + 3], src32.buf[0][i + 3]);
        EXPECT_EQ(out.reference[i + 0], src32.buf[0][i + 2]);
        EXPECT_EQ(out.reference[i + 2], src32.buf[0][i + 0]);
    }
    Image src24(0x16000777, 8, 4, rng);
    MPPParam withAlpha = Params();
    withAlpha.alpha = 0x5a;
    p = MakePara({0x17000777, 8, 4, 0x16000777, 8, 4, withAlpha});
    ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
    // dstSwap is reused only as storage with four bytes per pixel. The channel order follows p,
    // which now asks for 0x17000777, so byte 0 is expected without a swap.
    out = Convert(*p, dstSwap, src24, {0, 0, 8, 4});
    for (size_t i = 0; i < out.reference.size(); i += 4) {
        EXPECT_EQ(out.reference[i + 3], 0x5a);
        // Output advances four bytes per pixel and input three: for i = 8, pixel 2, the source
        // byte is 6.
        EXPECT_EQ(out.reference[i + 0], src24.buf[0][(i / 4) * 3]);
    }
    if (!out.generated.empty()) {
        EXPECT_EQ(out.generated, out.reference);
    }
}

TEST(PortableForm, StudioBlackAndWhiteBecomeRgb565Extremes) {
    std::mt19937 rng(5);
    for (const auto& c : {std::pair<uint8_t, uint16_t>{16, 0x0000}, {235, 0xffff}}) {
        Image src(0x50000811, 8, 8, rng);
        std::fill(src.buf[0].begin(), src.buf[0].end(), c.first);
        // Chroma 128 is the neutral point, so only luma contributes. Y 16 then gives zero in all
        // channels, and Y 235 gives (235 - 16) * 255 / 219 = 255, which fills all 16 bits of the
        // pixel.
        std::fill(src.buf[1].begin(), src.buf[1].end(), 128);
        std::fill(src.buf[2].begin(), src.buf[2].end(), 128);
        Image dst(0x15000454, 8, 8, rng);
        ParaPtr p = MakePara({0x15000454, 8, 8, 0x50000811, 8, 8, Params()});
        ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
        const Outcome out = Convert(*p, dst, src, {0, 0, 8, 8});
        for (size_t i = 0; i < out.reference.size(); i += 2) {
            uint16_t v;
            // Copying into a uint16_t avoids an aliased or misaligned read. Both expected values
            // have equal bytes, so byte order does not affect the result.
            memcpy(&v, out.reference.data() + i, 2);
            ASSERT_EQ(v, c.second) << "Y " << int(c.first);
        }
        if (!out.generated.empty()) {
            EXPECT_EQ(out.generated, out.reference);
        }
    }
}

TEST(PortableForm, RgbToYuvWeightsOfTheFourStandards) {
    struct Case {
        uint32_t code;
        // white and black are the luma of pixels 0 and 1, blueU is the U of pixel 2 and redV the V
        // of pixel 3.
        int32_t white, black, blueU, redV;
    };
    // The numbers are pinned exactly, with no tolerance. Some sit one below the nominal peak, such
    // as 234 for BT.601 studio white instead of 235, and 239 for studio chroma instead of 240. A
    // change to weights or rounding will therefore show up here.
    const Case cases[] = {
        {0x50000800, 234, 16, 239, 239}, // BT.601 studio
        {0x50002800, 235, 16, 239, 239}, // BT.709 studio
        {0x50001800, 255, 0, 255, 255},  // BT.601 full
        {0x50003800, 254, 0, 255, 255},  // BT.709 full
    };
    std::mt19937 rng(6);
    for (const Case& c : cases) {
        Image src(0x17000777, 4, 2, rng);
        // On a little-endian host the low byte is stored first and is blue, so 0x0000ff is pure
        // blue and 0xff0000 pure red. Four pixels fill the 16-byte row, copied into both rows.
        const uint32_t pixels[4] = {0xffffff, 0x000000, 0x0000ff, 0xff0000};
        for (int y = 0; y < 2; ++y) {
            memcpy(src.buf[0].data() + y * 16, pixels, 16);
        }
        Image dst(c.code, 4, 2, rng);
        ParaPtr p = MakePara({c.code, 4, 2, 0x17000777, 4, 2, Params()});
        ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
        const Outcome out = Convert(*p, dst, src, {0, 0, 4, 2});
        const uint8_t* y = out.reference.data();
        // The reference holds the planes back to back in the order Y, U, V, so each plane starts
        // where the size of the previous buffer ends.
        const uint8_t* u = y + dst.buf[0].size();
        const uint8_t* v = u + dst.buf[1].size();
        EXPECT_EQ(y[0], c.white) << std::hex << c.code;
        EXPECT_EQ(y[1], c.black) << std::hex << c.code;
        // White has no colour, so both chroma values must be exactly 128. Chroma is indexed by
        // pixel here, with one sample for each column.
        EXPECT_EQ(u[0], 128);
        EXPECT_EQ(v[0], 128);
        EXPECT_EQ(u[2], c.blueU) << std::hex << c.code;
        EXPECT_EQ(v[3], c.redV) << std::hex << c.code;
        if (!out.generated.empty()) {
            EXPECT_EQ(out.generated, out.reference);
        }
    }
}

TEST(PortableForm, PackedIndexesAndSwappedLumaPairs) {
    std::mt19937 rng(8);
    // Index 0 is black and index 1 is white, so a set bit in the source shows as 0xff in the
    // output.
    const uint32_t palette[2] = {0x000000, 0xffffff};
    Image src(0x41000000, 16, 1, rng, palette);
    src.buf[0][0] = 0x80; // pixel 0 is bit 7
    src.buf[0][1] = 0x01; // pixel 15 is bit 0
    Image dst(0x16000777, 16, 1, rng);
    Conversion c = {0x16000777, 16, 1, 0x41000000, 16, 1, Params()};
    c.palette = palette;
    ParaPtr p = MakePara(c);
    ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
    Outcome out = Convert(*p, dst, src, {0, 0, 16, 1});
    EXPECT_EQ(out.reference[0], 0xff);
    EXPECT_EQ(out.reference[3], 0x00);
    // At three bytes per pixel, pixel 15 starts at byte 45 and its neighbour 14 at byte 42.
    // Checking both shows that the bit order holds at the far end of the second byte too.
    EXPECT_EQ(out.reference[45], 0xff);
    EXPECT_EQ(out.reference[42], 0x00);

    Image swapped(0x50000110, 8, 2, rng); // layout 529
    Image grey(0x64000000, 8, 2, rng);
    p = MakePara({0x64000000, 8, 2, 0x50000110, 8, 2, Params()});
    ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
    out = Convert(*p, grey, swapped, {0, 0, 8, 2});
    for (int x = 0; x < 8; ++x) {
        // Luma sits at even bytes with the two samples of a pair exchanged: column 0 reads byte 2
        // and column 1 reads byte 0.
        EXPECT_EQ(out.reference[x], swapped.buf[0][2 * (x ^ 1)]) << "column " << x;
    }
    if (!out.generated.empty()) {
        EXPECT_EQ(out.generated, out.reference);
    }
}

TEST(PortableForm, SameFormatAtOneToOneIsACopyInBothBlockSizes) {
    std::mt19937 rng(9);
    for (int32_t n : {1, 2}) {
        for (uint32_t code : {0x50000811u, 0x70000002u, 0x50000010u, 0x50000800u, 0x64000000u, 0x15000454u,
                              0x16000777u}) {
            Image src(code, 32, 16, rng);
            Image dst(code, 32, 16, rng);
            ParaPtr p = MakePara({code, 32, 16, code, 32, 16, Params()});
            // The same n goes to the compiler and to Convert, so a 2 by 2 block must reproduce the
            // source as exactly as a single pixel does, even for formats with shared chroma.
            ASSERT_EQ(Compile_AnyToAny_nXm(p.get(), n, n), 0);
            const Outcome out = Convert(*p, dst, src, {0, 0, 32, 16}, n);
            EXPECT_EQ(out.reference, src.Bytes()) << std::hex << code << " n " << n;
            if (!out.generated.empty()) {
                EXPECT_EQ(out.generated, out.reference);
            }
        }
    }
}

TEST(PortableForm, RotationMovesEveryPixel) {
    std::mt19937 rng(10);
    Image src(0x64000000, 8, 4, rng);
    for (int32_t n : {1, 2}) {
        Image dst(0x64000000, 4, 8, rng);
        // Flags 3 selects the quarter turn, so the destination size is the source size with width
        // and height exchanged.
        ParaPtr p = MakePara({0x64000000, 4, 8, 0x64000000, 8, 4, Params(1, 3)});
        ASSERT_EQ(Compile_AnyToAny_nXm(p.get(), n, n), 0);
        const Outcome out = Convert(*p, dst, src, {0, 0, 4, 8}, n);
        // Rotated 90 degrees clockwise: destination (x, y) shows source (y, 3 - x).
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 4; ++x) {
                // Destination (0, 0) takes source (0, 3), the bottom-left pixel at index 24, and
                // destination (3, 0) takes source (0, 0).
                EXPECT_EQ(out.reference[y * 4 + x], src.buf[0][(3 - x) * 8 + y]) << x << "," << y << " n " << n;
            }
        }
        if (!out.generated.empty()) {
            EXPECT_EQ(out.generated, out.reference);
        }
    }
}

// Every format pair and scaling mode the compiler supports: compiled, converted by the portable
// form (inside exactly sized buffers, under the sanitizers natively) and, on ARM, by the routine.
struct Mode {
    const char* name;
    // The source is fixed at 64x48, so these sizes set the scale. For quarter turns they are
    // exchanged: 48x64 is unscaled, and 60x80 enlarges by 1.25 both ways.
    int32_t dstW, dstH;
    // In the table below resample 1 is nearest and 2 bilinear; flags 2 mirrors, 3 turns by 90
    // degrees, 5 by 270 and 6 by 180.
    int32_t resample, flags, chromaMode;
    int32_t brightness, contrast, saturation;
    __tag_rect band; // empty: the whole destination
};

// The last band covers columns 7 to 69, 63 in all, so 2 by 2 blocks fit 31 times and one column is
// left over. That exercises both the odd start and the incomplete block at the edge.
const Mode kModes[] = {
    {"1:1", 64, 48, 1, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"nearest up", 100, 60, 1, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"nearest down", 40, 30, 1, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"bilinear up", 100, 62, 2, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"bilinear down", 40, 30, 2, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"bilinear up, multiply-accumulate", 90, 70, 2, 0, 2, 0, 0, 0, {0, 0, 0, 0}},
    {"rotate 90", 48, 64, 1, 3, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"rotate 270 bilinear", 60, 80, 2, 5, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"rotate 180", 64, 48, 1, 6, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"mirror", 64, 48, 1, 2, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"adjusted colours", 64, 48, 1, 0, 0, 40, -60, 90, {0, 0, 0, 0}},
    {"inner band", 80, 60, 2, 0, 0, 0, 0, 0, {6, 4, 70, 38}},
    {"odd band, whole blocks only", 80, 60, 1, 0, 0, 0, 0, 0, {7, 3, 70, 37}},
};

// The palette formats 0x44000000, 0x43000000 and 0x41000000 occur only here and not among the
// destinations.
const uint32_t kSources[] = {
    0x50000811, 0x50001811, 0x70000002, 0x70000003, 0x70000004, 0x50000010, 0x50000410, 0x50000110, 0x50000600,
    0x50000800, 0x50002810, 0x50000801, 0x50000a11, 0x50000822, 0x64000000, 0x70000008, 0x70000009,
    0x15000454, 0x15001454, 0x16000777, 0x17000777, 0x37000777, 0x44000000, 0x43000000, 0x41000000,
};
const uint32_t kDestinations[] = {
    0x50000811, 0x50003811, 0x70000002, 0x50000010, 0x50000310, 0x50000000, 0x50000800, 0x64000000,
    0x15000454, 0x16000777, 0x17000777, 0x17001777, 0x37000777,
};

// The parameter is the block edge n, used for both width and height.
class GeneratedRoutines : public testing::TestWithParam<int32_t> {};

TEST_P(GeneratedRoutines, MatchThePortableFormForEveryPairAndMode) {
    const int32_t n = GetParam();
    std::mt19937 rng(11);
    std::vector<uint32_t> palette(256);
    for (uint32_t& v : palette) {
        v = rng();
    }
    int compared = 0;
    for (uint32_t srcCode : kSources) {
        for (uint32_t dstCode : kDestinations) {
            for (const Mode& m : kModes) {
                MPPParam param = Params(m.resample, m.flags, m.chromaMode);
                param.brightness = m.brightness;
                param.contrast = m.contrast;
                param.saturation = m.saturation;
                param.alpha = 0x80;
                Conversion c = {dstCode, m.dstW, m.dstH, srcCode, 64, 48, param};
                // The same palette goes into the conversion and into the source image, so indexes
                // and colours belong together.
                c.palette = palette.data();
                ParaPtr p = MakePara(c);
                ASSERT_NE(p, nullptr);
                const std::string what = std::string(m.name) + " from " + std::to_string(srcCode) + " to " +
                                         std::to_string(dstCode);
                ASSERT_EQ(Compile_AnyToAny_nXm(p.get(), n, n), 0) << what;
                Image src(srcCode, 64, 48, rng, palette.data());
                Image dst(dstCode, m.dstW, m.dstH, rng);
                // A right edge of zero marks a mode without its own band, and the full destination
                // is used instead.
                const __tag_rect band =
                    m.band.right > 0 ? m.band : __tag_rect{0, 0, m.dstW, m.dstH};
                // Taken before converting, so that a conversion which writes nothing is caught.
                // Otherwise two untouched outputs would compare equal and pass.
                const std::vector<uint8_t> before = dst.Bytes();
                const Outcome out = Convert(*p, dst, src, band, n);
                ASSERT_NE(out.reference, before) << what << ": nothing converted";
                if (!out.generated.empty()) {
                    ASSERT_EQ(out.generated, out.reference) << what;
                    ++compared;
                }
            }
        }
    }
#if defined(__arm__)
    // The comparison is skipped when generated is empty, so this keeps the test from passing
    // without having run the routines. 25 sources, 13 destinations and 13 modes give 4225
    // combinations for each block size.
    EXPECT_GT(compared, 3000);
#endif
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, GeneratedRoutines, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int32_t>& i) {
                             // googletest accepts only letters, digits and underscores in these
                             // names, so the block size is spelled out.
                             return i.param == 1 ? std::string("OnePixel") : std::string("TwoByTwo");
                         });

} // namespace
