// Plane-image operations: centroids, boxes, signed distance, band marks, erasers and fills.
#include <gtest/gtest.h>

#include "region_fixtures.h"

namespace {

using region_test::Draw;
using region_test::Mask;
using region_test::Raw;

TEST(RegionPlaneOps, CentreAndBoxOfEmptyMask) {
    // A new plane image is expected to be all zero, and the tests here build on that without
    // clearing it first.
    Raw m(6, 4);
    int32_t x = 0, y = 0;
    ASSERT_EQ(vfvideomskd_GetMaskCenter(m, 255, &x, &y), 0);
    // No matching pixel is not an error: the call returns 0 and reports -1 for both coordinates,
    // so callers have to test for it.
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    __tag_rect r;
    ASSERT_EQ(vfvideomskd_Get_BoundRect(m, &r), 0);
    // The box of an empty mask is inside out: left and top sit at the last column and row, right
    // and bottom at 0. Callers can recognise it by left > right.
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.bottom, 0);
    m.at(1, 1) = m.at(4, 2) = 255;
    ASSERT_EQ(vfvideomskd_GetMaskCenter(m, 255, &x, &y), 0);
    // The means are 2.5 and 1.5, and both are cut down to whole pixels.
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 1);
}

TEST(RegionPlaneOps, SignedDistanceOfACentralBlock) {
    // The distances are signed 32-bit values, so the target needs depth 32 and is read through
    // at32.
    Raw m(5, 5), d(5, 5, 32);
    Draw(m, {".....", ".###.", ".###.", ".###.", "....."});
    ASSERT_EQ(vfvideomskd_CalcSignedDistance(m, d, 255), 0);
    // The block's own edge pixels are 0, outside counts up and inside counts down. Steps go along
    // rows and columns, so the corner (0, 0) is 2 away from (1, 1).
    const int32_t expect[5][5] = {{2, 1, 1, 1, 2}, {1, 0, 0, 0, 1}, {1, 0, -1, 0, 1}, {1, 0, 0, 0, 1}, {2, 1, 1, 1, 2}};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(d.at32(x, y), expect[y][x]) << x << "," << y;
}

TEST(RegionPlaneOps, BandMarksPlusesAroundTheBoundary) {
    Mask s(9, 9), d(9, 9);
    const __tag_rect all = {0, 0, 9, 9};
    // Two arms of 4 and their centre pixel take up the full 9 pixels of a side, and that is
    // already refused, as is an arm of 0.
    EXPECT_EQ(vfvideomskd_MskBandRegion_loc(&s.m, &d.m, &all, 4, 255, 128), VDK_ERR_PARAM);
    EXPECT_EQ(vfvideomskd_MskBandRegion_loc(&s.m, &d.m, &all, 0, 255, 128), VDK_ERR_PARAM);
    Mask s2(12, 12), d2(12, 12);
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) s2.at(x, y) = 255;
    // The rectangle still ends at 9, which is enough to take in the block at 4 to 7.
    ASSERT_EQ(vfvideomskd_MskBandRegion_loc(&s2.m, &d2.m, &all, 2, 255, 128), 0);
    EXPECT_EQ(d2.at(2, 4), 128);   // arm of the boundary pixel (4, 4)
    EXPECT_EQ(d2.at(4, 2), 128);
    EXPECT_EQ(d2.at(1, 4), 0);
    EXPECT_EQ(d2.at(2, 2), 0);     // no diagonal marks
    // (6, 6) is not on the boundary itself, but the arm of the boundary pixel (7, 6) reaches two
    // columns left, over it.
    EXPECT_EQ(d2.at(6, 6), 128);   // the inside within the arm
}

TEST(RegionPlaneOps, RunEraserKeepsRunsOfTheLimit) {
    Raw m(8, 2);
    Draw(m, {"##.###.#", ".#####.."});
    const __tag_rect r = {0, 0, 1, 1};
    // Runs shorter than 3 go and a run of exactly 3 stays. Row 0 has runs of 2, 3 and 1, so just
    // the middle one survives.
    ASSERT_EQ(vfvideomskd_Line_Erase_X(m, &r, 3), 0);
    EXPECT_EQ(m.at(0, 0), 0);
    EXPECT_EQ(m.at(3, 0), 255);
    // Column 7 lies beyond the rectangle's right side of 1, so the rectangle does not limit the
    // scan along the row.
    EXPECT_EQ(m.at(7, 0), 0);  // short run at the right edge is erased too
    EXPECT_EQ(m.at(1, 1), 255);
}

TEST(RegionPlaneOps, EllipseAndCircleFills) {
    Raw m(40, 30);
    const PexPoint flat[3] = {{10, 15}, {20, 15}, {30, 15}};  // second end at the centre
    // With the second point at the centre the ellipse has no height: the call succeeds and draws
    // nothing.
    ASSERT_EQ(vfvideomskd_FillEllipse(m, flat, 128), 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(m.at(x, y), 0);
    // The first and third points end the long axis, giving centre (20, 15) and half-width 10; the
    // second sets a half-height of 5.
    const PexPoint e[3] = {{10, 15}, {20, 10}, {30, 15}};
    ASSERT_EQ(vfvideomskd_FillEllipse(m, e, 128), 0);
    EXPECT_EQ(m.at(20, 15), 128);
    EXPECT_EQ(m.at(11, 15), 128);
    EXPECT_EQ(m.at(20, 11), 128);
    // The focal distance is sqrt(100 - 25) = 8.66; taken as 8, it makes the half-height 6, and
    // this pixel is 9 above the centre.
    EXPECT_EQ(m.at(20, 6), 0);  // the integer focal distances widen the ellipse a little
    EXPECT_EQ(m.at(8, 15), 0);
    // A centre in the image corner puts most of the circle outside, so the fill has to clip.
    // Distance 3 still counts as inside; (3, 3) is at about 4.2.
    ASSERT_EQ(vfvideomskd_FillCircle(m, 0, 0, 3, 9), 0);
    EXPECT_EQ(m.at(3, 0), 9);
    EXPECT_EQ(m.at(3, 3), 0);
}

TEST(RegionPlaneOps, OutlineToFeaturePointsIsClamped) {
    PexPoint p95[95], p16[16];
    for (int i = 0; i < 95; ++i) p95[i] = {i, 2 * i};
    p95[39] = {-4, 5};
    p95[19] = {50, 5};
    ASSERT_EQ(vfvideomskd_Trans95ptsTo16pts(p95, p16, 50, 300), 0);
    // Point 0 comes from outline point 39, whose x of -4 is raised to 0; point 1 comes from 19,
    // whose 50 is cut to the last column, 49.
    EXPECT_EQ(p16[0].x, 0);
    EXPECT_EQ(p16[1].x, 49);
    EXPECT_EQ(p16[14].x, 9);
    EXPECT_EQ(p16[15].x, 49);
    // The last point is the middle of outline points 66 and 71: y is (132 + 142) / 2 = 137, within
    // the height of 300, while x would be 68 and is cut to 49.
    EXPECT_EQ(p16[15].y, (132 + 142) / 2);
}

TEST(RegionPlaneOps, ThresholdModes) {
    Raw s(3, 1), d(3, 1);
    s.at(0, 0) = 10;
    s.at(1, 0) = 100;
    s.at(2, 0) = 200;
    d.at(0, 0) = 77;
    d.at(1, 0) = 77;
    d.at(2, 0) = 77;
    vfvideomskd_Thresh_Proces(s, d, 100, 0);
    // Mode 0 leaves the target alone where the source does not exceed the threshold, so the old 77
    // shows through.
    EXPECT_EQ(d.at(0, 0), 77);
    EXPECT_EQ(d.at(2, 0), 255);
    vfvideomskd_Thresh_Proces(s, d, 100, 1);
    EXPECT_EQ(d.at(0, 0), 0);
    // 100 equals the threshold and counts as below it: a pixel must be strictly greater to become
    // 255.
    EXPECT_EQ(d.at(1, 0), 0);
    EXPECT_EQ(d.at(2, 0), 255);
    vfvideomskd_Thresh_Proces(s, d, 5, 2);
    EXPECT_EQ(d.at(0, 0), 255);
}

TEST(RegionPlaneOps, ImageArithmeticWrapsAndTwoClassSplitFindsTheCentre) {
    Raw a(2, 1), b(2, 1), o(2, 1);
    a.at(0, 0) = 10;
    b.at(0, 0) = 20;
    a.at(1, 0) = 250;
    b.at(1, 0) = 10;
    vfvideomskd_ImgAbstract(a, b, o);
    // Bytes wrap instead of saturating: 10 - 20 gives 246, and below 250 + 10 gives 4.
    EXPECT_EQ(o.at(0, 0), 246);
    vfvideomskd_ImgAdd(a, b, o);
    EXPECT_EQ(o.at(1, 0), 4);
    vfvideomskd_ImgIntersect(a, b, o);
    EXPECT_EQ(o.at(1, 0), 10);
    Raw img(30, 30, 8, 3), mask(30, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool in = (x - 15) * (x - 15) + (y - 15) * (y - 15) < 64;
            for (int c = 0; c < 3; ++c) img.at(x, y, c) = in ? 200 : 30;
        }
    vfvideomskd_Kmeans(img, mask);
    EXPECT_EQ(mask.at(15, 15), 255);
    EXPECT_EQ(mask.at(12, 15), 255);
    EXPECT_EQ(mask.at(2, 2), 0);
    // (9, 9) is 36 + 36 = 72 from the centre in squared distance, just past the disc's limit of
    // 64, so it tests the round outline and not merely the disc's box.
    EXPECT_EQ(mask.at(9, 9), 0);
}

}  // namespace
