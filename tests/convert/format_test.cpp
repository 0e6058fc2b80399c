// Pixel-format codes: parsing, channel blocks and their binding to the caller's planes, constants.
#include <gtest/gtest.h>

#include <string.h>

#include "mpp_internal.h"

using namespace mpp;

namespace {

// The format is always 64 x 48 without a palette, and the result code is optional. The descriptor
// is not filled here before the call, so a caller whose code might be refused must see a result of
// 0 before reading any field.
MPPFormatDesc Parse(uint32_t code, int32_t* result = nullptr) {
    MPPImageFormat f = {code, 64, 48, nullptr};
    MPPFormatDesc d;
    const int32_t r = MPPParseFormat(&d, &f);
    if (result != nullptr) {
        *result = r;
    }
    return d;
}

// For RGB the masks sit in descending words: red in word6, green in word5, blue in word4. Adding
// 0x1000 to a code swaps red and blue, so red 0xf800 of 0x15000454 becomes 0x001f in 0x15001454.
// Going from 0x17000777 to 0x37000777 moves each mask up eight bits, while 0x35000454 keeps the
// masks of 0x15000454.
TEST(FormatCodes, RgbMasksFollowTheChannelOrderAndFamily) {
    struct Case {
        uint32_t code;
        int32_t bpp;
        uint32_t r, g, b;
    };
    const Case cases[] = {
        {0x15000454, 16, 0xf800, 0x07e0, 0x001f},
        {0x15001454, 16, 0x001f, 0x07e0, 0xf800},
        {0x16000777, 24, 0xff0000, 0x00ff00, 0x0000ff},
        {0x17000777, 32, 0xff0000, 0x00ff00, 0x0000ff},
        {0x17001777, 32, 0x0000ff, 0x00ff00, 0xff0000},
        {0x37000777, 32, 0xff000000, 0x00ff0000, 0x0000ff00},
        {0x37001777, 32, 0x0000ff00, 0x00ff0000, 0xff000000},
        {0x35000454, 16, 0xf800, 0x07e0, 0x001f},
    };
    for (const Case& c : cases) {
        int32_t result = -1;
        const MPPFormatDesc d = Parse(c.code, &result);
        // A refused code leaves no fields worth comparing, so the test ends here and later cases
        // do not run.
        ASSERT_EQ(result, 0) << std::hex << c.code;
        EXPECT_EQ(d.kind, kKindRgb);
        EXPECT_EQ(d.depth, c.bpp);
        // A mask such as 0xff000000 uses the top bit, so the words are compared as unsigned bit
        // patterns.
        EXPECT_EQ(static_cast<uint32_t>(d.word6), c.r) << std::hex << c.code;
        EXPECT_EQ(static_cast<uint32_t>(d.word5), c.g) << std::hex << c.code;
        EXPECT_EQ(static_cast<uint32_t>(d.word4), c.b) << std::hex << c.code;
        EXPECT_EQ(d.width, 64);
        EXPECT_EQ(d.height, 48);
    }
}

// For YUV the same words change meaning: depth holds the colour space instead of bits per pixel,
// word5 the horizontal chroma factor and word8.vfactor1 the vertical one. The 0x3000 bits of the
// code pick the colour space and do not reach the kind: 0x70001003 gives kind 0x70000003 with
// colour 0x10002. The grey codes expect both factors to be 0.
TEST(FormatCodes, YuvKindsColourSpacesAndFactors) {
    struct Case {
        uint32_t code;
        int32_t kind;
        int32_t colour;
        int32_t h, v;
    };
    const Case cases[] = {
        {0x50000811, 1025, 0x10001, 2, 2},
        {0x50001811, 1025, 0x10002, 2, 2},
        {0x50002811, 1025, 0x20001, 2, 2},
        {0x50003811, 1025, 0x20002, 2, 2},
        {0x50000a11, 769, 0x10001, 2, 2},
        {0x50000822, 1024, 0x10001, 3, 3},
        {0x50000a22, 768, 0x10001, 3, 3},
        {0x50000010, 513, 0x10001, 2, 1},
        {0x50000110, 529, 0x10001, 2, 1},
        {0x50000600, 579, 0x10001, 1, 1},
        {0x64000000, 640, 0x10001, 0, 0},
        {0x64003000, 640, 0x20002, 0, 0},
        {0x70000002, 0x70000002, 0x10001, 2, 2},
        {0x70001003, 0x70000003, 0x10002, 2, 2},
        {0x70000004, 0x70000004, 0x10001, 2, 1},
        {0x70000008, 0x70000008, 0x10001, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t result = -1;
        const MPPFormatDesc d = Parse(c.code, &result);
        ASSERT_EQ(result, 0) << std::hex << c.code;
        EXPECT_EQ(d.kind, c.kind) << std::hex << c.code;
        EXPECT_EQ(d.depth, c.colour) << std::hex << c.code;
        EXPECT_EQ(d.word5, c.h) << std::hex << c.code;
        EXPECT_EQ(d.word8.vfactor1, c.v) << std::hex << c.code;
    }
}

TEST(FormatCodes, RefusesCodesOutsideTheTable) {
    // Some of these lie right between accepted codes, such as 0x50000911 between 0x50000811 and
    // 0x50000a11, so accepting a whole range of codes would fail here.
    for (uint32_t code : {0x60000000u, 0x65000000u, 0x42000000u, 0x41000001u, 0x14000777u, 0x18000777u,
                          0x20000000u, 0x50000100u, 0x50000c11u, 0x50000911u, 0x51000811u, 0x70000001u,
                          0x70000006u, 0x80000000u}) {
        int32_t result = 0;
        Parse(code, &result);
        EXPECT_EQ(result, kUnknownFormat) << std::hex << code;
    }
    MPPFormatDesc d;
    EXPECT_EQ(MPPParseFormat(&d, nullptr), kBadArgument);
    // This format is a valid one, so only the null descriptor can cause the refusal.
    MPPImageFormat f = {0x50000811, 2, 2, nullptr};
    EXPECT_EQ(MPPParseFormat(nullptr, &f), kBadArgument);
}

TEST(FormatCodes, IndexedFormatsCarryThePalette) {
    const uint32_t palette[256] = {0x123456};
    for (const auto& c : {std::pair<uint32_t, int32_t>{0x41000000, 1}, {0x43000000, 4}, {0x44000000, 8}}) {
        MPPImageFormat f = {c.first, 8, 8, palette};
        MPPFormatDesc d;
        ASSERT_EQ(MPPParseFormat(&d, &f), 0);
        EXPECT_EQ(d.kind, kKindRgb);
        EXPECT_EQ(d.depth, c.second);
        // The pointers themselves are compared: the descriptor refers to the caller's table and
        // holds no copy, so the table must outlive it.
        EXPECT_EQ(d.word8.palette, palette);
    }
}

// The divisors are horizontal for Y, U, V in div[0..2] and vertical in div[3..5]. A format with
// chroma halved only across, such as 0x50000010, has {1, 2, 2, 1, 1, 1}.
struct Block {
    MPPChannelBlock block;
    int32_t div[6];
};

Block Layout(uint32_t code) {
    Block b;
    // Zeroing first gives a field that neither setup call writes a known value, so the table can
    // expect 0 for it.
    memset(&b, 0, sizeof b);
    const MPPFormatDesc d = Parse(code);
    // The parse result is not checked here, so pass only codes that the parser accepts.
    MPPInitChannelBlock(&d, &b.block, b.div);
    EXPECT_EQ(MPPSetChannelLayout(&d, &b.block, b.div), 0) << std::hex << code;
    return b;
}

TEST(ChannelBlocks, LayoutsOfTheTable) {
    struct Case {
        // bytes0 and bytes1 are the distances between neighbouring luma and chroma samples, and
        // off0 to off2 the places of Y, U and V inside a packed group. For 0x50000010 luma comes
        // every 2 bytes from byte 0, U every 4 from byte 1 and V every 4 from byte 3. The
        // two-plane codes count three planes with a chroma step of 2, because U and V interleave.
        uint32_t code;
        int32_t planes, bytes0, bytes1, off0, off1, off2, bpp, packed, multi;
        int32_t div[6];
    };
    const Case cases[] = {
        {0x50000010, 1, 2, 4, 0, 1, 3, 16, 1, 0, {1, 2, 2, 1, 1, 1}},
        {0x50000410, 1, 2, 4, 1, 0, 2, 16, 1, 0, {1, 2, 2, 1, 1, 1}},
        {0x50000710, 1, 2, 4, 1, 2, 0, 16, 1, 0, {1, 2, 2, 1, 1, 1}},
        {0x50000400, 1, 3, 3, 2, 0, 1, 24, 1, 0, {1, 1, 1, 1, 1, 1}},
        {0x50000811, 3, 1, 1, 0, 0, 0, 8, 0, 1, {1, 2, 2, 1, 2, 2}},
        {0x50000801, 3, 1, 1, 0, 0, 0, 8, 0, 1, {1, 1, 1, 1, 2, 2}},
        {0x50000822, 3, 1, 1, 0, 0, 0, 8, 0, 1, {1, 3, 3, 1, 3, 3}},
        {0x64000000, 1, 1, 1, 0, 0, 0, 8, 0, 1, {1, 1, 1, 1, 1, 1}},
        {0x70000002, 3, 1, 2, 0, 0, 0, 8, 0, 1, {1, 2, 2, 1, 2, 2}},
        {0x70000005, 3, 1, 2, 0, 0, 0, 8, 0, 1, {1, 2, 2, 1, 1, 1}},
        {0x70000008, 1, 2, 4, 0, 2, 3, 16, 1, 0, {1, 2, 2, 1, 1, 1}},
        {0x70000009, 1, 4, 4, 0, 1, 2, 8, 1, 0, {1, 1, 1, 1, 1, 1}},
        {0x16000777, 1, 3, 3, 0, 0, 0, 24, 0, 0, {1, 1, 1, 1, 1, 1}},
        {0x15000454, 1, 2, 2, 0, 0, 0, 16, 0, 0, {1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const Block b = Layout(c.code);
        EXPECT_EQ(b.block.planeCount, c.planes) << std::hex << c.code;
        EXPECT_EQ(b.block.bytesPerStep[0], c.bytes0) << std::hex << c.code;
        EXPECT_EQ(b.block.bytesPerStep[1], c.bytes1) << std::hex << c.code;
        EXPECT_EQ(b.block.offset[0], c.off0) << std::hex << c.code;
        EXPECT_EQ(b.block.offset[1], c.off1) << std::hex << c.code;
        EXPECT_EQ(b.block.offset[2], c.off2) << std::hex << c.code;
        EXPECT_EQ(b.block.bitsPerPixel, c.bpp) << std::hex << c.code;
        EXPECT_EQ(b.block.packed, c.packed) << std::hex << c.code;
        EXPECT_EQ(b.block.multiPlane, c.multi) << std::hex << c.code;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(b.div[i], c.div[i]) << std::hex << c.code << " divisor " << i;
        }
    }
}

TEST(ChannelBlocks, BindingNamesTheFirstSampleOfEachChannel) {
    uint8_t bytes[64];
    uint8_t* planes[3] = {bytes, bytes + 16, bytes + 32};
    // The three pitches differ, so a channel that gets the wrong plane's pitch shows up.
    const int32_t pitch[3] = {40, 20, 24};

    Block yuyv = Layout(0x50000410); // U Y V Y
    MPPSetChannelPlanes(yuyv.block.kind, &yuyv.block, planes, pitch);
    // The bound address is the plane start plus the channel's offset, here 1, 0 and 2 for Y, U and
    // V.
    EXPECT_EQ(yuyv.block.plane[0], bytes + 1);
    EXPECT_EQ(yuyv.block.plane[1], bytes + 0);
    EXPECT_EQ(yuyv.block.plane[2], bytes + 2);
    // V lives in the only plane, so it takes pitch[0] and not the caller's pitch[2].
    EXPECT_EQ(yuyv.block.pitch[2], 40);

    Block yv12 = Layout(0x50000a11);
    MPPSetChannelPlanes(yv12.block.kind, &yv12.block, planes, pitch);
    EXPECT_EQ(yv12.block.plane[1], bytes + 32) << "plane 1 is always U";
    EXPECT_EQ(yv12.block.plane[2], bytes + 16);
    // The pitch has to be swapped together with the pointer: U comes from the caller's third
    // plane, so it steps by 24.
    EXPECT_EQ(yv12.block.pitch[1], 24);

    Block i420 = Layout(0x50000811);
    MPPSetChannelPlanes(i420.block.kind, &i420.block, planes, pitch);
    EXPECT_EQ(i420.block.plane[1], bytes + 16);
    EXPECT_EQ(i420.block.pitch[1], 20);
}

TEST(ConstantBlock, HoldsTheTextAlignmentAndCoefficientSets) {
    // Nine characters of text are padded with seven zeros to 16 bytes, which puts the next word at
    // offset 0x10. ConstWord takes byte offsets, not word indexes.
    EXPECT_EQ(memcmp(kConstBlock, "SVN:01834\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(ConstWord(0x10), 2);
    EXPECT_EQ(ConstWord(0x14), 4);
    int32_t set[8];
    YuvToRgbSet(0x10001, set);
    EXPECT_EQ(set[0], 76605);
    EXPECT_EQ(set[7], 18223517);
    YuvToRgbSet(0x20002, set);
    EXPECT_EQ(set[1], 103206);
    YuvToRgbSet(0x30003, set); // unknown: BT.601 studio
    EXPECT_EQ(set[1], 105048);
    int32_t rgb[9];
    RgbToYuvSet(0x20001, rgb);
    EXPECT_EQ(rgb[0], 11921);
    EXPECT_EQ(rgb[8], 2629);
    YuvToRgbSet(0x10002, set);
    EXPECT_EQ(set[5], 11760828);
    EXPECT_EQ(set[6], 8877496);
    EXPECT_EQ(set[7], 14864613);
    // Two rows of four words follow each other: 1, 1, 1, 1 from 0x130 and 0, 1, 0, 1 from 0x140.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ConstWord(0x130 + 4 * i), 1);
        EXPECT_EQ(ConstWord(0x140 + 4 * i), i & 1);
    }
}

TEST(ConstantBlock, ClassPairsAndMaskBits) {
    // The destination kind comes first and the source second, so (256, 1025) is a conversion from
    // YUV to RGB.
    EXPECT_EQ(MPPClassPair(1025, 640), kYuvToYuv);
    EXPECT_EQ(MPPClassPair(256, 1025), kYuvToRgb);
    EXPECT_EQ(MPPClassPair(256, 256), kRgbToRgb);
    EXPECT_EQ(MPPClassPair(0x70000002, 256), kRgbToYuv);
    EXPECT_EQ(MGetMaskSize(0xf800), 5);
    EXPECT_EQ(MGetMaskPos(0xf800), 11);
    // An empty mask gives position 0, the same as a mask that starts at bit 0, so the position
    // alone cannot tell them apart.
    EXPECT_EQ(MGetMaskPos(0), 0);
    EXPECT_EQ(MGetMaskPos(0xff), 0);
}

} // namespace
