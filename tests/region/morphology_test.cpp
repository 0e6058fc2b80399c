// Morphology, mask transforms and rotation.
#include <gtest/gtest.h>

#include "region_fixtures.h"

namespace {

using region_test::Draw;
using region_test::Raw;

TEST(RegionMorphology, CrossErosionRemovesLinesButNotTheFrame) {
    Raw m(7, 5);
    // Rows 1 and 3 are blank, so a pixel of row 2 has set neighbours left and right but none above
    // or below.
    Draw(m, {"#######", ".......", "#######", ".......", "#######"});
    ASSERT_EQ(vfvideomskd_Erosion_cross(nullptr, m, 1), 0);
    EXPECT_EQ(m.at(3, 2), 0);
    // Frame pixels lack a full cross of neighbours and keep their value, so an outline touching
    // the image edge survives the erosion.
    EXPECT_EQ(m.at(3, 0), 255);
    EXPECT_EQ(m.at(0, 2), 255);
    EXPECT_EQ(m.at(6, 2), 255);
}

TEST(RegionMorphology, ClosingFillsAOnePixelHole) {
    Raw m(9, 9);
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 7; ++x) m.at(x, y) = 255;
    // The hole has set pixels on all sides, so the growing step fills it and the shrinking step
    // must not open it again.
    m.at(4, 4) = 0;
    ASSERT_EQ(vfvideomskd_CloseOperation3(nullptr, m, 1), 0);
    EXPECT_EQ(m->width, 9);
    EXPECT_EQ(m.at(4, 4), 255);
    // (1, 1) lies diagonally outside the block's corner, so a 0 here shows that the block has not
    // stayed grown.
    EXPECT_EQ(m.at(1, 1), 0);
}

TEST(RegionMorphology, AttenuatingDilation) {
    Raw m(5, 5);
    m.at(2, 2) = 200;
    m.at(1, 2) = 250;
    // With 0 as the fourth argument the 250 next to (2, 2) has no effect, and 200 stays.
    ASSERT_EQ(vfvideomskd_Dilate(nullptr, m, 1, 0, 255), 0);
    EXPECT_EQ(m.at(2, 2), 200);
    ASSERT_EQ(vfvideomskd_Dilate(nullptr, m, 1, 1, 220), 0);
    EXPECT_EQ(m.at(1, 2), 250);            // at or above the threshold
    // 200 is below the threshold 220 and takes its brightest neighbour scaled by 51/64: 12750 >> 6
    // = 199. The pixel gets darker here, so the result is not the larger of the old and new
    // values.
    EXPECT_EQ(m.at(2, 2), (250 * 51) >> 6);
    EXPECT_EQ(m.at(0, 0), 0);              // outside the interior
}

TEST(RegionMorphology, RolledSizeSpansPixelCentres) {
    int32_t w = 0, h = 0;
    // The size is the distance between the outermost pixel centres, one less than the pixel count:
    // 100 x 50 spans 99 x 49, and a quarter turn swaps the two.
    ASSERT_EQ(vfvideomskd_GetRolledSize(100, 50, 90, &w, &h), 0);
    EXPECT_EQ(w, 49);
    EXPECT_EQ(h, 99);
    ASSERT_EQ(vfvideomskd_GetRolledSize(100, 50, 0, &w, &h), 0);
    EXPECT_EQ(w, 99);
    EXPECT_EQ(h, 49);
    EXPECT_EQ(vfvideomskd_GetRolledSize(1, 1, 0, nullptr, &h), VDK_ERR_NULL);
}

TEST(RegionMorphology, QuarterTurnsAndTheChoice) {
    Raw m(3, 2);
    Draw(m, {"#..", "..."});
    VDK_RAWIMG* out = nullptr;
    VDK_RAWIMG* map = nullptr;
    ASSERT_EQ(vfvideomskd_RotateImg(nullptr, m, -90, &out, &map, 5), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 2);
    EXPECT_EQ(out->height, 3);
    // Counter-clockwise: out(x, y) = in(W - 1 - y, x); the corner (0, 0) goes to (0, 2).
    EXPECT_EQ(out->rows[2][0], 255);
    // out still holds the previous result when it is passed in again, and a single release follows
    // at the end. The callee therefore has to deal with the old image, even when the size changes
    // from 2 x 3 to 3 x 2.
    ASSERT_EQ(vfvideomskd_rotate_clockwise_90(nullptr, m, &out), 0);
    EXPECT_EQ(out->rows[0][1], 255);
    ASSERT_EQ(vfvideomskd_rotate_clockwise_180(nullptr, m, &out), 0);
    EXPECT_EQ(out->rows[1][2], 255);
    vfvideomskd_ReleaseImg(nullptr, &out);
    // A quarter turn moves whole pixels, and map is left null for it, so there is nothing to
    // release.
    EXPECT_EQ(map, nullptr);
}

TEST(RegionMorphology, GeneralRotationFillsCornersAndMapsBack) {
    Raw m(21, 21);
    // Values run from 100 to 140, so a 255 in the output can come from the corner fill but not
    // from the source.
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) m.at(x, y) = static_cast<uint8_t>(100 + (x + y) % 50);
    VDK_RAWIMG* out = nullptr;
    VDK_RAWIMG* map = nullptr;
    ASSERT_EQ(vfvideomskd_RotateImgClockwise(nullptr, m, 45, &out, &map), 0);
    EXPECT_EQ(out->rows[0][0], 255);
    const int cx = out->width / 2, cy = out->height / 2;
    EXPECT_NEAR(out->rows[cy][cx], m.at(10, 10), 2);
    VDK_RAWIMG* back = nullptr;
    // The way back needs the map made together with out, so both have to live until this call
    // returns.
    ASSERT_EQ(vfvideomskd_ReRotateImg(nullptr, map, out, &back), 0);
    EXPECT_EQ(back->width, 21);
    // Every source pixel comes back, or is 255 where no output pixel took it.
    int same = 0;
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 21; ++x) {
            const uint8_t v = back->rows[y][x];
            EXPECT_TRUE(v == 255 || v == m.at(x, y)) << x << "," << y;
            same += v == m.at(x, y);
        }
    }
    // An image of nothing but 255 would pass the check above, so more than 147 of the 441 pixels
    // must really match.
    EXPECT_GT(same, 21 * 21 / 3);
    vfvideomskd_ReleaseImg(nullptr, &back);
    vfvideomskd_ReleaseImg(nullptr, &out);
    vfvideomskd_ReleaseImg(nullptr, &map);
}

TEST(RegionMorphology, ShiftAndScaleOfMasks) {
    Raw m(6, 2);
    Draw(m, {"######", "######"});
    // The shift works in place: columns 0 to 2 have no source pixel and become 0.
    ASSERT_EQ(vfvideomskd_TranslateMsk(nullptr, m, 3, 0), 0);
    EXPECT_EQ(m.at(2, 0), 0);
    EXPECT_EQ(m.at(3, 0), 255);
    Raw s(8, 8);
    s.at(2, 2) = 255;
    // At scale 2 the pixel (2, 2) covers columns and rows 4 to 5, while (2, 2) itself now reads
    // the empty (1, 1).
    ASSERT_EQ(vfvideomskd_TranformMsk(nullptr, s, 0, 0, 0, 0, 2.0f), 0);
    EXPECT_EQ(s.at(4, 4), 255);
    EXPECT_EQ(s.at(5, 5), 255);
    EXPECT_EQ(s.at(2, 2), 0);
}

}  // namespace
