// Layout conversions: BT.601 full-range values, chroma rounding, sizes and the backward walk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vdk_convert.h"

namespace {

// Converts tiny hand-made images between BGR and the YUV and RGB565 layouts and compares the bytes
// exactly. The packed converters take a source and its pitch, a destination and its pitch, then
// width and height; the planar ones take arrays of planes and pitches on the YUV side. The
// one-pixel helper here and its inverse below give Y, U, V and B, G, R bytes in that order, and a
// search helper uses this one to find pixels with a wanted U. Sentinel bytes such as 0xAB and 0xEE
// show which output stayed unwritten.
std::vector<uint8_t> Yuv(uint8_t b, uint8_t g, uint8_t r) {
    const uint8_t bgr[3] = {b, g, r};
    std::vector<uint8_t> out(3);
    vfvideomskd_BGRIMG2YUV(bgr, 3, out.data(), 3, 1, 1);
    return out;
}

std::vector<uint8_t> Bgr(uint8_t y, uint8_t u, uint8_t v) {
    const uint8_t yuv[3] = {y, u, v};
    std::vector<uint8_t> out(3);
    vfvideomskd_YUVIMG2BGR(yuv, 3, out.data(), 3, 1, 1);
    return out;
}

TEST(RegionConvert, Bt601FullRangeValues) {
    // Pure red by BT.601: Y = 0.299 x 255 = 76, U = 128 - 0.169 x 255 = 85, and V = 128 + 0.5 x
    // 255 = 255.5, which has to end at 255 and not wrap to 0.
    EXPECT_EQ(Yuv(0, 0, 255), (std::vector<uint8_t>{76, 85, 255}));
    EXPECT_EQ(Yuv(255, 255, 255), (std::vector<uint8_t>{255, 128, 128}));
    EXPECT_EQ(Yuv(0, 0, 0), (std::vector<uint8_t>{0, 128, 128}));
    EXPECT_EQ(Bgr(0, 128, 128), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(Bgr(255, 128, 128), (std::vector<uint8_t>{255, 255, 255}));
    // U = V = 0 is the furthest chroma from 128: B = 128 - 1.772 x 128 is about -99, and G = 128 +
    // (0.344 + 0.714) x 128 is about 263, so both ends of the clamp are hit.
    const std::vector<uint8_t> c = Bgr(128, 0, 0);
    EXPECT_EQ(c[0], 0);    // B clamped
    EXPECT_EQ(c[1], 255);  // G clamped
    int32_t packed = 0;
    // The integer forms keep the first component in bits 16 to 23 and the last in the low byte, so
    // red is 0xFF0000 here although the image rows store B first.
    vfvideomskd_RGB2YUV(0xFF0000, &packed);
    EXPECT_EQ(packed, (76 << 16) | (85 << 8) | 255);
    vfvideomskd_YUV2RGB((255 << 16) | (128 << 8) | 128, &packed);
    EXPECT_EQ(packed, 0xFFFFFF);
    uint8_t y = 0;
    EXPECT_EQ(vfvideomskd_RGB2Y(255, 0, 0, &y), 76);
    EXPECT_EQ(y, 76);
}

// Finds two BGR pixels whose own U values are 10 and 11.
bool FindU(int target, uint8_t* bgr) {
    // With R fixed at 255, U rises by about half a level per step of b and falls by about 1.7 per
    // step of g, so the coarse green step still leaves blue to reach the levels between.
    for (int b = 0; b < 256; b += 1) {
        for (int g = 0; g < 256; g += 5) {
            const std::vector<uint8_t> v = Yuv(static_cast<uint8_t>(b), static_cast<uint8_t>(g), 255);
            // The first match wins, so a target gives the same pixel on every run; bgr is written
            // on a match and stays as it was when the search fails.
            if (v[1] == target) {
                bgr[0] = static_cast<uint8_t>(b);
                bgr[1] = static_cast<uint8_t>(g);
                bgr[2] = 255;
                return true;
            }
        }
    }
    return false;
}

TEST(RegionConvert, PairChromaRoundsUpAndOddPixelStaysUntouched) {
    uint8_t row[15] = {};
    ASSERT_TRUE(FindU(10, row));
    ASSERT_TRUE(FindU(11, row + 3));
    // Pixels 2 and 3 repeat pixels 0 and 1, and pixel 4 repeats pixel 0, so the U values along the
    // row are 10, 11, 10, 11, 10.
    std::memcpy(row + 6, row, 6);
    std::memcpy(row + 12, row, 3);
    uint8_t out[12];
    std::memset(out, 0xAB, sizeof out);
    vfvideomskd_BGRIMG2YUYV(row, 15, out, 10, 5, 1);
    // Byte 1 is the U shared by the first pair: (10 + 11 + 1) / 2 = 11, where plain truncation
    // would give 10.
    EXPECT_EQ(out[1], 11);
    EXPECT_EQ(out[8], 0xAB);  // only two pairs were written
    EXPECT_EQ(out[9], 0xAB);
}

TEST(RegionConvert, PackedPairsToBgrConvertInPlace) {
    const int w = 6, h = 3, sp = 12, dp = 18;
    std::vector<uint8_t> src(static_cast<size_t>(sp * h));
    // 37 is odd, so the 36 source bytes all differ and a byte read from the wrong place changes
    // the result.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(37 * i + 11);
    std::vector<uint8_t> expect(static_cast<size_t>(dp * h), 0);
    vfvideomskd_YUYVIMG2BGR(src.data(), sp, expect.data(), dp, w, h);
    std::vector<uint8_t> buf(static_cast<size_t>(dp * h), 0);
    // The buffer has the size of the larger BGR image, 54 bytes, with the 36 packed bytes at its
    // start. Output row 0 already covers bytes 0 to 17, which include the start of source row 1 at
    // byte 12, so converting from the front would destroy pixels not yet read.
    std::memcpy(buf.data(), src.data(), src.size());
    vfvideomskd_YUYVIMG2BGR(buf.data(), sp, buf.data(), dp, w, h);
    EXPECT_EQ(buf, expect);
    // The same holds for every packed layout.
    for (auto conv : {vfvideomskd_UYVYIMG2BGR, vfvideomskd_Y1VY0UIMG2BGR, vfvideomskd_YYUVIMG2BGR}) {
        vfvideomskd_YUYVIMG2BGR(src.data(), sp, expect.data(), dp, 0, 0);
        conv(src.data(), sp, expect.data(), dp, w, h);
        // The previous in-place conversion overwrote the packed bytes, so they are restored before
        // each layout.
        std::memcpy(buf.data(), src.data(), src.size());
        conv(buf.data(), sp, buf.data(), dp, w, h);
        EXPECT_EQ(buf, expect);
    }
}

TEST(RegionConvert, PackedLayoutsRoundTripGreyExactly) {
    // A grey BGR pixel has U = V = 128, so every layout reproduces it.
    uint8_t bgr[4 * 3];
    for (int i = 0; i < 4; ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = static_cast<uint8_t>(40 * i + 20);
    // Pairs each packing function with its inverse; both share one signature, so a single loop can
    // drive the four layouts.
    struct Pair {
        void (*to)(VDK_CONV_ARGS);
        void (*from)(VDK_CONV_ARGS);
    } pairs[] = {{vfvideomskd_BGRIMG2YUYV, vfvideomskd_YUYVIMG2BGR},
                 {vfvideomskd_BGRIMG2UYVY, vfvideomskd_UYVYIMG2BGR},
                 {vfvideomskd_BGRIMG2Y1VY0U, vfvideomskd_Y1VY0UIMG2BGR},
                 {vfvideomskd_BGRIMG2YYUV, vfvideomskd_YYUVIMG2BGR}};
    for (const Pair& p : pairs) {
        uint8_t packed[8], back[12];
        p.to(bgr, 12, packed, 8, 4, 1);
        p.from(packed, 8, back, 12, 4, 1);
        EXPECT_EQ(0, std::memcmp(back, bgr, 12));
    }
    uint8_t y8[16], back8[24], bgr8[24];
    // This layout is tested with eight pixels in 16 bytes, and i / 3 is the pixel number, giving
    // greys 0, 10, up to 70.
    for (int i = 0; i < 24; ++i) bgr8[i] = static_cast<uint8_t>(10 * (i / 3));
    vfvideomskd_BGRIMG2Y8U4V4(bgr8, 24, y8, 16, 8, 1);
    vfvideomskd_Y8U4V4IMG2BGR(y8, 16, back8, 24, 8, 1);
    EXPECT_EQ(0, std::memcmp(back8, bgr8, 24));
}

TEST(RegionConvert, SemiPlanarFourTwoZeroSkipsOddEdges) {
    const int w = 7, h = 5;
    // Luma 100 with neutral chroma 128 converts to B = G = R = 100, so a written byte is easily
    // told from the 0xEE fill.
    std::vector<uint8_t> yp(static_cast<size_t>(w * h), 100), c(static_cast<size_t>(8 * 2), 128);
    std::vector<uint8_t> out(static_cast<size_t>(3 * w * h), 0xEE);
    const uint8_t* const cplanes[2] = {yp.data(), c.data()};
    const int32_t pitches[2] = {w, 8};
    vfvideomskd_YUV420LPIMG2BGR(cplanes, pitches, out.data(), 3 * w, w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Chroma covers 2 x 2 blocks, so a 7 x 5 image has 3 x 2 whole blocks; column 6 and
            // row 4 belong to none and keep the fill.
            const uint8_t expect = (x < 6 && y < 4) ? 100 : 0xEE;
            EXPECT_EQ(out[static_cast<size_t>(3 * (y * w + x))], expect) << x << "," << y;
        }
    }
    // Red 2 x 2 block: the semi-planar chroma sums unfinished terms, the planar one averages.
    uint8_t red[2 * 6];
    for (int i = 0; i < 4; ++i) {
        red[3 * i] = 0;
        red[3 * i + 1] = 0;
        red[3 * i + 2] = 255;
    }
    uint8_t py[4], pu[1], pv[1], sc[2];
    uint8_t* const pl[3] = {py, pu, pv};
    const int32_t pp[3] = {2, 1, 1};
    vfvideomskd_BGRIMG2YUV420Planar(red, 6, pl, pp, 2, 2);
    EXPECT_EQ(py[0], 76);
    EXPECT_EQ(pu[0], 85);
    EXPECT_EQ(pv[0], 255);
    uint8_t* const sl[2] = {py, sc};
    const int32_t sp[2] = {2, 2};
    vfvideomskd_BGRIMG2YUV420LP(red, 6, sl, sp, 2, 2);
    EXPECT_EQ(sc[0], 85);
    EXPECT_EQ(sc[1], 255);
    // Same block and same buffers as the call before, but V now comes first in the chroma pair.
    vfvideomskd_BGRIMG2YUV420VU(red, 6, sl, sp, 2, 2);
    EXPECT_EQ(sc[0], 255);
    EXPECT_EQ(sc[1], 85);
}

TEST(RegionConvert, Rgb565PacksTopBitsAndUnpacksWithoutFill) {
    const uint8_t all[2] = {0xFF, 0xFF};
    uint8_t bgr[3];
    vfvideomskd_RGB565IMG2BGR(all, 2, bgr, 3, 1, 1);
    // Five bits of ones shifted up give 31 << 3 = 248 and six give 63 << 2 = 252; the low bits
    // stay zero, so white does not come back as 255.
    EXPECT_EQ(bgr[0], 248);
    EXPECT_EQ(bgr[1], 252);
    EXPECT_EQ(bgr[2], 248);
    const uint8_t px[3] = {0x08, 0x04, 0xF8};  // B, G, R
    uint8_t w[2];
    vfvideomskd_BGRIMG2RGB565(px, 3, w, 2, 1, 1);
    EXPECT_EQ(w[0] | (w[1] << 8), (0xF8 >> 3) << 11 | (0x04 >> 2) << 5 | (0x08 >> 3));
    uint8_t rgb[3];
    vfvideomskd_BGRIMG2RGB(px, 3, rgb, 3, 1, 1);
    EXPECT_EQ(rgb[0], 0xF8);
    EXPECT_EQ(rgb[2], 0x08);
}

TEST(RegionConvert, PlanarLayoutsRoundTripGrey) {
    const int w = 4, h = 2;
    uint8_t bgr[3 * w * h];
    for (int i = 0; i < w * h; ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = static_cast<uint8_t>(30 * i);
    uint8_t y[w * h], u[w * h], v[w * h], back[3 * w * h];
    uint8_t* const p[3] = {y, u, v};
    const uint8_t* const cp[3] = {y, u, v};
    for (int kind = 0; kind < 3; ++kind) {
        // Chroma rows are as wide as luma rows for kind 0 and half as wide for the other two; the
        // plane arrays have the full size, which suits all three kinds.
        const int32_t pitches[3] = {w, kind == 0 ? w : w / 2, kind == 0 ? w : w / 2};
        if (kind == 0) vfvideomskd_BGRIMG2YUV444Planar(bgr, 3 * w, p, pitches, w, h);
        if (kind == 1) vfvideomskd_BGRIMG2YUV422Planar(bgr, 3 * w, p, pitches, w, h);
        if (kind == 2) vfvideomskd_BGRIMG2YUV420Planar(bgr, 3 * w, p, pitches, w, h);
        // Cleared so that the image restored by the previous kind cannot pass for this one.
        std::memset(back, 0, sizeof back);
        if (kind == 0) vfvideomskd_YUV444PlanarIMG2BGR(cp, pitches, back, 3 * w, w, h);
        if (kind == 1) vfvideomskd_YUV422PlanarIMG2BGR(cp, pitches, back, 3 * w, w, h);
        if (kind == 2) vfvideomskd_YUV420PlanarIMG2BGR(cp, pitches, back, 3 * w, w, h);
        EXPECT_EQ(0, std::memcmp(back, bgr, sizeof bgr)) << kind;
    }
    // The interleaved chroma row holds two U, V pairs, four bytes, so its pitch equals the luma
    // pitch.
    const int32_t lp[2] = {w, w};
    uint8_t* const l[2] = {y, u};
    const uint8_t* const cl[2] = {y, u};
    vfvideomskd_BGRIMG2YUV422LP(bgr, 3 * w, l, lp, w, h);
    vfvideomskd_YUV422LPIMG2BGR(cl, lp, back, 3 * w, w, h);
    EXPECT_EQ(0, std::memcmp(back, bgr, sizeof bgr));
    uint8_t g[w * h];
    vfvideomskd_BGRIMG2Y(bgr, 3 * w, g, w, w, h);
    EXPECT_EQ(g[3], 90);
}

}  // namespace
