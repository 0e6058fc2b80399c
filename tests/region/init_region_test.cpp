// Initial face regions and trimaps.
#include <gtest/gtest.h>

#include <cstring>

#include "region_fixtures.h"

namespace {

using region_test::Draw;
using region_test::Raw;

TEST(RegionInit, RectangleCapOfAnUprightFace) {
    // Uniform colour: pruning and growing keep the construction visible.
    VDK_IMAGE im{};
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &im, VDK_FMT_BGR888, 80, 80), 0);
    Raw region(80, 80);
    const VDK_FACEREC face = {0, 0, 60, 60, 0, 0, nullptr};
    ASSERT_EQ(vfvideomskd_Init_Face_Rgn(nullptr, &im, &face, region), 0);
    // One flat colour: every variance is 0, and the region keeps the pixels at its mean.
    EXPECT_EQ(region.at(30, 40), 255);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            for (int c = 0; c < 3; ++c) im.plane[0][y * im.pitch[0] + 3 * x + c] = static_cast<uint8_t>(100 + region_test::Noise(x, y, c));
    ASSERT_EQ(vfvideomskd_Init_Face_Rgn(nullptr, &im, &face, region), 0);
    EXPECT_EQ(region.at(30, 27), 255);  // top of the cap at the centre column
    EXPECT_EQ(region.at(30, 53), 255);  // full height at the centre column
    EXPECT_EQ(region.at(17, 27), 255);
    EXPECT_EQ(region.at(17, 53), 0);    // narrower toward the sides
    vfvideomskd_ImgRelease(nullptr, &im);
}

// The cap turned with the face, for one roll of each class: the face rectangle (0, 0)-(60, 60) puts
// the top of the head 0.45 of the side in from one edge and the chin 0.1 in from the opposite one;
// the cap is full length at the centre line (30) and narrows toward the chin at the sides.
TEST(RegionInit, RectangleCapTurnsWithTheFace) {
    // One flat colour: pruning keeps the cap and growing fills its two boxes (head side and beyond
    // the chin, over the cap's across range) whole, so the cap's own edge shows at the sides.
    VDK_IMAGE im{};
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &im, VDK_FMT_BGR888, 80, 80), 0);
    struct Case {
        int32_t roll;
        bool alongX;   // the face's axis runs along x
        int32_t head;  // first and last position along the axis: head end, chin end
        int32_t chin;
    } cases[] = {{0, false, 27, 53}, {90, true, 27, 53}, {180, false, 32, 6}, {270, true, 32, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roll);
        Raw region(80, 80);
        const VDK_FACEREC face = {0, 0, 60, 60, c.roll, 0, nullptr};
        ASSERT_EQ(vfvideomskd_Init_Face_Rgn(nullptr, &im, &face, region), 0);
        const auto at = [&](int32_t along, int32_t across) {
            return c.alongX ? region.at(along, across) : region.at(across, along);
        };
        const int32_t toChin = c.chin > c.head ? 1 : -1;
        EXPECT_EQ(at(c.head, 30), 255);            // full length at the centre line
        EXPECT_EQ(at(c.chin, 30), 255);
        EXPECT_EQ(at(c.head, 17), 255);            // the head side keeps its width
        EXPECT_EQ(at(c.chin, 17), 0);              // the chin side narrows
        EXPECT_EQ(at(c.chin, 43), 0);
        EXPECT_EQ(at(c.head + 10 * toChin, 17), 255);
        EXPECT_EQ(at(c.head + 20 * toChin, 17), 0);
        EXPECT_EQ(at(c.head, 10), 0);              // outside the across range
        EXPECT_EQ(at(c.chin, 10), 0);
    }
    vfvideomskd_ImgRelease(nullptr, &im);
}

TEST(RegionInit, PolygonFromSixteenPoints) {
    VDK_IMAGE im = region_test::EllipseFrame(100, 100, 50, 50, 25, 32);
    PexPoint p[16];
    p[0] = {35, 40};
    p[3] = {45, 40};
    p[4] = {55, 40};
    p[7] = {65, 40};
    p[1] = {35, 33};
    p[2] = {40, 32};
    p[5] = {60, 32};
    p[6] = {65, 33};
    p[8] = {42, 65};
    p[9] = {50, 62};
    p[10] = {58, 65};
    p[11] = {50, 68};
    p[12] = {28, 50};
    p[13] = {72, 50};
    p[14] = {50, 78};
    p[15] = {50, 55};
    const VDK_FACEREC face = {25, 20, 75, 82, 0, 16, p};
    Raw region(100, 100);
    ASSERT_EQ(vfvideomskd_Init_Face_Rgn(nullptr, &im, &face, region), 0);
    EXPECT_EQ(region.at(50, 55), 255);
    EXPECT_EQ(region.at(5, 5), 0);
    EXPECT_EQ(region.at(95, 50), 0);
    vfvideomskd_ImgRelease(nullptr, &im);
}

TEST(RegionInit, VideoTrimapBands) {
    Raw small(4, 6);
    EXPECT_EQ(vfvideomskd__BandWidth3(nullptr, small), VDK_ERR_PARAM);
    Raw ok(6, 6);
    EXPECT_EQ(vfvideomskd__BandWidth3(nullptr, ok), 0);
    Raw r(40, 30);
    for (int y = 0; y < 12; ++y)
        for (int x = 10; x < 30; ++x) r.at(x, y) = 255;
    ASSERT_EQ(vfvideomskd__BandWidth3(nullptr, r), 0);
    EXPECT_EQ(r.at(20, 4), 128);    // five rows at the top edge
    EXPECT_EQ(r.at(20, 6), 255);
    EXPECT_EQ(r.at(6, 8), 128);     // four to the left of the boundary pixel (10, 8)
    EXPECT_EQ(r.at(5, 8), 0);
    EXPECT_EQ(r.at(14, 8), 128);    // four inward
    EXPECT_EQ(r.at(15, 5), 255);
    EXPECT_EQ(r.at(20, 15), 128);   // four below the bottom boundary (row 11)
    EXPECT_EQ(r.at(20, 16), 0);
    Raw d(20, 20);
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x) d.at(x, y) = 255;
    ASSERT_EQ(vfvideomskd__BandWidth(nullptr, d, 2), 0);
    EXPECT_EQ(d.at(10, 10), 255);
    EXPECT_EQ(d.at(5, 10), 128);
    EXPECT_EQ(d.at(3, 10), 128);
    EXPECT_EQ(d.at(2, 10), 0);
    EXPECT_EQ(vfvideomskd__BandWidth2(nullptr, d, 20), VDK_ERR_PARAM);
}

TEST(RegionInit, ParabolaAndPriorMaps) {
    Raw r(60, 60);
    __tag_rect box;
    vfvideomskd_Parabola(10, 50, 10, 50, r, &box);
    EXPECT_EQ(box.left, 16);
    EXPECT_EQ(box.right, 44);
    EXPECT_EQ(r.at(30, 12), 255);
    EXPECT_EQ(r.at(30, 49), 255);
    EXPECT_EQ(r.at(17, 49), 0);
    const __tag_rect face = {0, 0, 60, 60};
    ASSERT_EQ(vfvideomskd_Generate_Prior_Map5(&face, r, &box), 0);
    EXPECT_EQ(box.top, 24);
    EXPECT_EQ(box.bottom, 51);
    Raw mask(60, 60);
    for (int y = 10; y < 58; ++y)
        for (int x = 12; x < 48; ++x) mask.at(x, y) = 255;
    vfvideomskd_Generate_Prior_Map4(0, 0, mask, r, &box);
    EXPECT_GT(box.right, box.left);
    EXPECT_EQ(r.at((box.left + box.right) / 2, box.top + 1), 255);
}

TEST(RegionInit, GrowingByColourLimits) {
    VDK_IMAGE im = region_test::EllipseFrame(40, 40, 20, 20, 10, 10);
    Raw region(40, 40);
    const __tag_rect box = {0, 0, 40, 40};
    const int32_t stats[6] = {120, 150, 205, 81, 81, 81};
    ASSERT_EQ(vfvideomskd_GrowRegion_3Chnls(&im, &box, stats, region), 0);
    EXPECT_EQ(region.at(20, 20), 255);
    EXPECT_EQ(region.at(2, 2), 0);
    VDK_IMAGE pairs = region_test::Convert(im, VDK_FMT_YUYV);
    EXPECT_EQ(vfvideomskd_GrowRegion_3Chnls(&pairs, &box, stats, region), VDK_ERR_FORMAT);
    Raw dark(40, 40);
    const int32_t yuv[6] = {0, 128, 128, 100000, 100000, 100000};
    std::memset(pairs.plane[0], 0, static_cast<size_t>(pairs.pitch[0] * 40));
    ASSERT_EQ(vfvideomskd_GrowRegion_YUYV(&pairs, &box, yuv, dark), 0);
    EXPECT_EQ(dark.at(20, 20), 0);  // luma 10 or less never grows
    vfvideomskd_ImgRelease(nullptr, &pairs);
    vfvideomskd_ImgRelease(nullptr, &im);
}

}  // namespace
