// Layout conversions through BGR888 and hue images.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "ql31_colour.h"
#include "skin_test_data.h"

namespace {

using namespace pexlin_skin;

using skin_test::RandomBytes;

// Packs one pixel with Y in bits 16 to 23, U in bits 8 to 15 and V in bits 0 to 7, the form the
// single-pixel calls take and give. Nothing is masked, so each argument has to lie in 0 to 255:
// Yuv(76, 85, 255) is 0x4C55FF.
int32_t Yuv(int y, int u, int v) { return (y << 16) | (u << 8) | v; }

TEST(SkinColour, SinglePixelEquations) {
    int32_t out = 0;
    QL31RGB2YUV(0xFF0000, &out);  // pure red
    // These are full-range values: 0.299 * 255 is about 76 for Y, and V climbs to 255, where a
    // video-range conversion would stop at 240.
    EXPECT_EQ(out, Yuv(76, 85, 255));
    QL31RGB2YUV(0xFFFFFF, &out);
    EXPECT_EQ(out, Yuv(255, 128, 128));
    QL31YUV2RGB(Yuv(0, 128, 128), &out);
    EXPECT_EQ(out, 0x000000);
    QL31YUV2RGB(Yuv(255, 128, 128), &out);
    EXPECT_EQ(out, 0xFFFFFF);
    // With both chroma values 128 below neutral, blue comes to about 128 - 1.772 * 128 = -99 and
    // green to about 128 + (0.344 + 0.714) * 128 = 263, so one pixel reaches both clamps.
    QL31YUV2RGB(Yuv(128, 0, 0), &out);
    EXPECT_EQ(out & 0xFF, 0);            // blue clamps to 0
    EXPECT_EQ((out >> 8) & 0xFF, 255);   // green clamps to 255
    uint8_t y = 0;
    EXPECT_EQ(QL31RGB2Y(255, 255, 255, &y), 255);
    EXPECT_EQ(y, 255);
}

TEST(SkinColour, PairChromaRoundsTiesUpAndLeavesAnOddPixel) {
    // The pair's chroma is the mean of the two pixels' finished values, ties rounded up.
    const uint8_t bgr[15] = {0, 0, 255, 255, 0, 0, 10, 200, 30, 40, 50, 60, 70, 80, 90};
    uint8_t yuv[15];
    // The reference holds Y, U, V for each pixel, so bytes 1 and 4 are the U of the first two
    // pixels and bytes 2 and 5 their V.
    QL31BGRIMG2YUV(bgr, 15, yuv, 15, 5, 1);
    uint8_t yuyv[12];
    memset(yuyv, 0xAB, sizeof(yuyv));
    QL31BGRIMG2YUYV(bgr, 15, yuyv, 12, 5, 1);
    EXPECT_EQ(yuyv[0], yuv[0]);
    // Adding 1 before the shift rounds a tie up: chroma 85 and 86 give 172 >> 1 = 86, where
    // truncation would give 85.
    EXPECT_EQ(yuyv[1], (yuv[1] + yuv[4] + 1) >> 1);
    EXPECT_EQ(yuyv[2], yuv[3]);
    EXPECT_EQ(yuyv[3], (yuv[2] + yuv[5] + 1) >> 1);
    // Width 5 holds two whole pairs, which fill bytes 0 to 7; the 0xAB fill has to survive in the
    // third group.
    EXPECT_EQ(yuyv[8], 0xAB);  // the fifth pixel is not converted
    EXPECT_EQ(yuyv[11], 0xAB);
}

TEST(SkinColour, PackedPairLayoutsRoundTripThroughTheSameChroma) {
    using Fn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
    const struct {
        const char* name;
        Fn to, from;
        // Byte offsets, inside a group of four, of the Y of the pair's even pixel and of its odd
        // pixel.
        int y0, y1;
    } cases[] = {{"YUYV", QL31BGRIMG2YUYV, QL31YUYVIMG2BGR, 0, 2},
                 {"UYVY", QL31BGRIMG2UYVY, QL31UYVYIMG2BGR, 1, 3},
                 {"Y1VY0U", QL31BGRIMG2Y1VY0U, QL31Y1VY0UIMG2BGR, 2, 0},
                 {"YYUV", QL31BGRIMG2YYUV, QL31YYUVIMG2BGR, 0, 1}};
    // The width is even and the pitches have no padding, so one running index can cross rows:
    // pixel 7 is the odd pixel of pair 3, whose group starts at byte 12, the start of the second
    // row.
    const int w = 6, h = 3;
    const std::vector<uint8_t> bgr = RandomBytes(w * 3 * h, 7);
    std::vector<uint8_t> yuvRef(w * 3 * h);
    QL31BGRIMG2YUV(bgr.data(), w * 3, yuvRef.data(), w * 3, w, h);
    std::vector<uint8_t> yuyv(w * 2 * h);
    QL31BGRIMG2YUYV(bgr.data(), w * 3, yuyv.data(), w * 2, w, h);
    for (const auto& c : cases) {
        std::vector<uint8_t> packed(w * 2 * h), back(w * 3 * h), viaYuyv(w * 3 * h);
        c.to(bgr.data(), w * 3, packed.data(), w * 2, w, h);
        for (int i = 0; i < w * h; ++i) {
            const int pair = i / 2, odd = i % 2;
            EXPECT_EQ(packed[4 * pair + (odd ? c.y1 : c.y0)], yuvRef[3 * i]) << c.name << " pixel " << i;
        }
        // Every layout decodes to what YUYV decodes to: same Y and pair chroma.
        c.from(packed.data(), w * 2, back.data(), w * 3, w, h);
        QL31YUYVIMG2BGR(yuyv.data(), w * 2, viaYuyv.data(), w * 3, w, h);
        EXPECT_EQ(back, viaYuyv) << c.name;
    }
}

// Source and destination start at the same address but their rows are 16 and 24 bytes apart.
// Output row 0 covers bytes 0 to 23 and so the start of source row 1 at byte 16; a plain forward
// walk would destroy pixels it has yet to read.
TEST(SkinColour, PackedToBgrConvertsInPlaceWithAWiderPitch) {
    const int w = 8, h = 4, sp = 16, dp = 24;
    const std::vector<uint8_t> src = RandomBytes(sp * h, 3);
    std::vector<uint8_t> expected(dp * h);
    QL31YUYVIMG2BGR(src.data(), sp, expected.data(), dp, w, h);
    // The shared buffer needs the size of the larger output, 96 bytes, of which the source fills
    // the first 64.
    std::vector<uint8_t> shared(dp * h);
    memcpy(shared.data(), src.data(), src.size());
    QL31YUYVIMG2BGR(shared.data(), sp, shared.data(), dp, w, h);
    EXPECT_EQ(shared, expected);
}

TEST(SkinColour, SubsampledPlanarSizes) {
    // 7 x 5 semi-planar 4:2:0 to BGR converts 6 x 4 pixels.
    const int w = 7, h = 5;
    const std::vector<uint8_t> y = RandomBytes(8 * h, 1), c = RandomBytes(8 * 3, 2);
    const uint8_t* planes[2] = {y.data(), c.data()};
    const int32_t pitches[2] = {8, 8};
    std::vector<uint8_t> bgr(w * 3 * h, 0xCD);
    QL31YUV420LPIMG2BGR(planes, pitches, bgr.data(), w * 3, w, h);
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) {
            // Odd sizes lose their last column and row, because a chroma sample serves a 2 x 2
            // block: 7 becomes 6 and 5 becomes 4. Only pixels outside that area are checked, since
            // a converted one could happen to be all 0xCD.
            const bool converted = r < 4 && x < 6;
            const bool untouched = bgr[r * w * 3 + 3 * x] == 0xCD && bgr[r * w * 3 + 3 * x + 1] == 0xCD &&
                                   bgr[r * w * 3 + 3 * x + 2] == 0xCD;
            if (!converted) {
                EXPECT_TRUE(untouched) << r << "," << x;
            }
        }
    }
    // One row: nothing.
    std::vector<uint8_t> one(w * 3, 0xCD);
    // A height of 1 rounds down to no rows, so the whole buffer keeps its fill.
    QL31YUV420LPIMG2BGR(planes, pitches, one.data(), w * 3, w, 1);
    EXPECT_EQ(one, std::vector<uint8_t>(w * 3, 0xCD));
}

TEST(SkinColour, FourTwoZeroChromaOfABlock) {
    const int w = 2, h = 2;
    const std::vector<uint8_t> bgr = RandomBytes(w * 3 * h, 11);
    uint8_t yuv[12];
    QL31BGRIMG2YUV(bgr.data(), 6, yuv, 6, w, h);
    uint8_t py[4], pu[1], pv[1];
    uint8_t* planes[3] = {py, pu, pv};
    const int32_t pitches[3] = {2, 1, 1};
    QL31BGRIMG2YUV420Planar(bgr.data(), 6, planes, pitches, w, h);
    // The four U bytes sit three apart in the reference. Adding 2 rounds the mean to nearest with
    // ties up: a sum of 10 gives 12 >> 2 = 3.
    EXPECT_EQ(pu[0], (yuv[1] + yuv[4] + yuv[7] + yuv[10] + 2) >> 2);
    EXPECT_EQ(pv[0], (yuv[2] + yuv[5] + yuv[8] + yuv[11] + 2) >> 2);
    EXPECT_EQ(py[3], yuv[9]);
    uint8_t ly[4], lc[2], vc[2];
    uint8_t* lp[2] = {ly, lc};
    uint8_t* vp[2] = {ly, vc};
    const int32_t lpitch[2] = {2, 2};
    QL31BGRIMG2YUV420LP(bgr.data(), 6, lp, lpitch, w, h);
    QL31BGRIMG2YUV420VU(bgr.data(), 6, vp, lpitch, w, h);
    // Both semi-planar forms carry the same two chroma values, one as U, V and the other as V, U.
    EXPECT_EQ(lc[0], vc[1]);
    EXPECT_EQ(lc[1], vc[0]);
    EXPECT_NEAR(lc[0], pu[0], 1);  // unfinished sum against the mean of finished values
}

TEST(SkinColour, Rgb565PacksTopBitsAndUnpacksWithoutFill) {
    const uint8_t white[3] = {255, 255, 255};
    uint8_t word[2];
    QL31BGRIMG2RGB565(white, 3, word, 2, 1, 1);
    EXPECT_EQ(word[0], 0xFF);
    EXPECT_EQ(word[1], 0xFF);
    uint8_t bgr[3];
    QL31RGB565IMG2BGR(word, 2, bgr, 3, 1, 1);
    // Five and six bits are shifted back up with zeros below them: 31 << 3 = 248 and 63 << 2 =
    // 252. White therefore does not return as 255.
    EXPECT_EQ(bgr[0], 248);
    EXPECT_EQ(bgr[1], 252);
    EXPECT_EQ(bgr[2], 248);
    const uint8_t red[3] = {0, 0, 255};  // BGR
    QL31BGRIMG2RGB565(red, 3, word, 2, 1, 1);
    // Red is 31 << 11 = 0xF800, stored low byte first. The RGB source below must give the same
    // word from the opposite byte order.
    EXPECT_EQ(word[1], 0xF8);
    EXPECT_EQ(word[0], 0x00);
    const uint8_t rgbRed[3] = {255, 0, 0};
    QL31RGBIMG2RGB565(rgbRed, 3, word, 2, 1, 1);
    EXPECT_EQ(word[1], 0xF8);
}

TEST(SkinColour, EightPixelGroups) {
    const int w = 11, h = 2;
    const std::vector<uint8_t> bgr = RandomBytes(w * 3 * h, 5);
    // One group is 16 bytes: eight Y, four U, four V. Width 11 gives one group in a row and leaves
    // three pixels out.
    std::vector<uint8_t> packed(16 * h, 0x77), yuyv(2 * w * h);
    QL31BGRIMG2Y8U4V4(bgr.data(), w * 3, packed.data(), 16, w, h);
    QL31BGRIMG2YUYV(bgr.data(), w * 3, yuyv.data(), 2 * w, w, h);
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(packed[r * 16 + x], yuyv[r * 2 * w + 2 * x]);
        for (int k = 0; k < 4; ++k) {
            // The two converters may round the pair's chroma at different points, so a difference
            // of one is accepted; Y has to match exactly.
            EXPECT_NEAR(packed[r * 16 + 8 + k], yuyv[r * 2 * w + 4 * k + 1], 1);
            EXPECT_NEAR(packed[r * 16 + 12 + k], yuyv[r * 2 * w + 4 * k + 3], 1);
        }
    }
    std::vector<uint8_t> back(w * 3 * h, 0x55);
    QL31Y8U4V4IMG2BGR(packed.data(), 16, back.data(), w * 3, w, h);
    for (int x = 8 * 3; x < w * 3; ++x) EXPECT_EQ(back[x], 0x55);  // pixels past the last group
}

TEST(SkinHue, ValuesOfSinglePixels) {
    uint8_t h = 0;
    QL31YUV2Hue(128, 128, 128, &h);
    EXPECT_EQ(h, 255);
    // With red at 0 there is nothing to divide by, and the result is the same 255 that grey gets.
    QL31YUV2Hue(0, 128, 0, &h);  // red clamps to 0
    EXPECT_EQ(h, 255);
    // Y with U = V = 128 gives R = G: pick V to make G < R.
    QL31YUV2Hue(100, 128, 200, &h);
    int32_t rgb = 0;
    QL31YUV2RGB(Yuv(100, 128, 200), &rgb);
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF;
    ASSERT_LT(g, r);
    // A green below red never yields 255, since the largest case, 256 * 254 / 255, truncates to
    // 254. That leaves 255 free to mark pixels where green is not below red.
    EXPECT_EQ(h, 256 * g / r);
}

TEST(SkinHue, TableAndDivisionFormsAgree) {
    const int w = 64, h = 4;
    std::vector<uint8_t> yuv = RandomBytes(w * 3 * h, 21);
    std::vector<uint8_t> byTable(w * h), byPixel(w * h);
    QL31YUVIMG2Hue(yuv.data(), w * 3, byTable.data(), w, w, h);
    for (int i = 0; i < w * h; ++i) QL31YUV2Hue(yuv[3 * i], yuv[3 * i + 1], yuv[3 * i + 2], &byPixel[i]);
    EXPECT_EQ(byTable, byPixel);
    // The pair layouts, built from the same pixels (chroma taken from the even pixel).
    std::vector<uint8_t> yuyv(2 * w * h), y1vy0u(2 * w * h), expected(w * h);
    for (int i = 0; i < w * h; i += 2) {
        const uint8_t* e = &yuv[3 * i];
        const uint8_t* o = &yuv[3 * i + 3];
        const uint8_t q[4] = {e[0], e[1], o[0], e[2]};
        memcpy(&yuyv[2 * i], q, 4);
        const uint8_t s[4] = {o[0], e[2], e[0], e[1]};
        memcpy(&y1vy0u[2 * i], s, 4);
        QL31YUV2Hue(e[0], e[1], e[2], &expected[i]);
        // The odd pixel keeps its own Y but takes the even pixel's chroma, as that is all the
        // packed pair stores.
        QL31YUV2Hue(o[0], e[1], e[2], &expected[i + 1]);
    }
    std::vector<uint8_t> a(w * h), b(w * h);
    QL31YUYVIMG2Hue(yuyv.data(), 2 * w, a.data(), w, w, h);
    QL31Y1VY0UIMG2Hue(y1vy0u.data(), 2 * w, b.data(), w, w, h);
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    // Exhaustive check of the reciprocal rule against the division over every G < R.
    for (int r = 1; r < 256; ++r) {
        // The added t >> 9 makes up for the truncated reciprocal. For g = 3 and r = 6, t is
        // 5592405 and 3 * t is one short of 128 << 17, so the shift alone would give 127; with the
        // addition it gives 128. The sums stay near 1 << 25 and fit 32 bits.
        const uint32_t t = (1u << 25) / r;
        for (int g = 0; g < r; ++g) ASSERT_EQ((g * t + (t >> 9)) >> 17, static_cast<uint32_t>(256 * g / r)) << g << "/" << r;
    }
}

TEST(SkinHue, OddWidthPairFormWritesWholePairsAtEachRowPitch) {
    const int w = 5, h = 3, pitch = 8;
    const std::vector<uint8_t> yuyv = RandomBytes(12 * h, 9);
    std::vector<uint8_t> hue(pitch * h, 0xEE);
    QL31YUYVIMG2Hue(yuyv.data(), 12, hue.data(), pitch, w, h);
    for (int r = 0; r < h; ++r) {
        // Five pixels give two pairs and so four hue bytes; columns 4 to 7 are the odd pixel and
        // the row padding.
        for (int x = 4; x < pitch; ++x) EXPECT_EQ(hue[r * pitch + x], 0xEE) << r << "," << x;
    }
}

}  // namespace
