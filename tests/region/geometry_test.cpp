// Face crop geometry: size, crop, zoom, crop-and-zoom, clamping and the paste.
#include <gtest/gtest.h>

#include "region_fixtures.h"

namespace {

using region_test::Mask;
using region_test::Raw;

// Follows a face box through measuring, cropping, zooming and pasting back, with exact expected
// rectangles. The face size is measured first because the zoom call takes it together with the
// crop; cropping with zoom then produces a smaller image, and the paste scales a face mask into a
// target rectangle. Rectangles are given as left, top, right, bottom. The paste treats right and
// bottom as exclusive, while clamping limits coordinates to width - 1 and height - 1.
TEST(RegionCrop, UprightFaceOfNinetyPixels) {
    const __tag_rect face = {200, 150, 290, 240};
    int32_t size = 0;
    ASSERT_EQ(vfvideomskd_GetFaceSize(&face, nullptr, 0, 0, &size), 0);
    EXPECT_EQ(size, 90);
    __tag_rect crop;
    ASSERT_EQ(vfvideomskd_GetCropRect(&face, 0, 640, 480, 15, &crop), 0);
    EXPECT_EQ(crop.right - crop.left, 134);
    // The height is the 90 of the face plus margins of 54 on the chin side and 90 on the opposite
    // side, the same two margins that the roll of 90 shows further down.
    EXPECT_EQ(crop.bottom - crop.top, 234);
    float zoom = 0;
    ASSERT_EQ(vfvideomskd_GetZoomScale(&crop, size, 0, 2.0f, &zoom), 0);
    EXPECT_FLOAT_EQ(zoom, 2.0f);
    ASSERT_EQ(vfvideomskd_GetZoomScale(&crop, 30, 0, 1.0f, &zoom), 0);
    EXPECT_FLOAT_EQ(zoom, 1.0f);
}

TEST(RegionCrop, MarginsByRollAndTolerance) {
    const __tag_rect face = {200, 150, 290, 240};
    __tag_rect upright, rolled10, rolled30;
    vfvideomskd_GetCropRect(&face, 0, 640, 480, 15, &upright);
    // A roll of 10 lies within the tolerance of 20 and uses the upright margins; 30 lies outside
    // it and does not.
    vfvideomskd_GetCropRect(&face, 10, 640, 480, 20, &rolled10);
    vfvideomskd_GetCropRect(&face, 30, 640, 480, 20, &rolled30);
    EXPECT_EQ(rolled10.left, upright.left);
    EXPECT_EQ(rolled10.bottom, upright.bottom);
    EXPECT_NE(rolled30.left, upright.left);
    // Roll 90: the chin is on the left of the face, the margin follows it.
    __tag_rect side;
    vfvideomskd_GetCropRect(&face, 90, 640, 480, 15, &side);
    EXPECT_EQ(side.left, 200 - 54);
    EXPECT_EQ(side.right, 290 + 90);
    const __tag_rect edge = {600, 150, 639, 240};
    __tag_rect c;
    vfvideomskd_GetCropRect(&edge, 0, 640, 480, 15, &c);
    EXPECT_EQ(c.right, 639);
    int32_t size = 0;
    // Zero width and a height of 40: an upright face is measured across its width and fails, while
    // at roll 90 the height counts.
    const __tag_rect thin = {10, 10, 10, 50};
    EXPECT_EQ(vfvideomskd_GetFaceSize(&thin, nullptr, 0, 0, &size), VDK_ERR_FACE_SIZE);
    EXPECT_EQ(vfvideomskd_GetFaceSize(&thin, nullptr, 0, 90, &size), 0);
    EXPECT_EQ(size, 40);
    PexPoint pts[16] = {};
    // With sixteen points the size comes from points 12 and 13 instead of the box. Here they
    // coincide, so the call succeeds with size 0, which a caller has to check for.
    pts[12] = {10, 10};
    pts[13] = {10, 10};
    EXPECT_EQ(vfvideomskd_GetFaceSize(&thin, pts, 16, 0, &size), 0);
    EXPECT_EQ(size, 0);
}

TEST(RegionCrop, CropZoomOfEveryFormatGivesPairsOrBgr) {
    VDK_IMAGE bgr = region_test::EllipseFrame(64, 48, 32, 24, 10, 12);
    const __tag_rect crop = {8, 6, 40, 38};
    for (int32_t f : {VDK_FMT_BGR888, VDK_FMT_YUYV, VDK_FMT_NV21, VDK_FMT_NV12}) {
        // For BGR, src is a plain copy of the struct and shares its pixels with bgr, so the loop
        // releases only the converted images.
        VDK_IMAGE src = f == VDK_FMT_BGR888 ? bgr : region_test::Convert(bgr, f);
        VDK_IMAGE out{};
        ASSERT_EQ(vfvideomskd_CropZoomImage(nullptr, &src, 2.0f, &crop, &out), 0) << f;
        EXPECT_EQ(out.format, f == VDK_FMT_BGR888 ? VDK_FMT_BGR888 : VDK_FMT_YUYV);
        EXPECT_EQ(out.width, 16);
        EXPECT_EQ(out.height, 16);
        vfvideomskd_ImgRelease(nullptr, &out);
        // A non-integer zoom whose two ratios round apart still crops the two-plane layouts.
        const __tag_rect odd = {0, 0, 39, 20};
        ASSERT_EQ(vfvideomskd_CropZoomImage(nullptr, &src, 1.99f, &odd, &out), 0) << f;
        EXPECT_EQ(out.width, 19);
        vfvideomskd_ImgRelease(nullptr, &out);
        if (f != VDK_FMT_BGR888) vfvideomskd_ImgRelease(nullptr, &src);
    }
    VDK_IMAGE out{};
    EXPECT_EQ(vfvideomskd_CropZoomImage(nullptr, &bgr, 0.0f, &crop, &out), VDK_ERR_PARAM);
    const __tag_rect empty = {10, 10, 10, 30};
    EXPECT_NE(vfvideomskd_CropZoomImage(nullptr, &bgr, 1.0f, &empty, &out), 0);  // no success without a crop
    EXPECT_EQ(out.plane[0], nullptr);
    bgr.format = VDK_FMT_YUV;
    EXPECT_EQ(vfvideomskd_CropZoomImage(nullptr, &bgr, 1.0f, &crop, &out), VDK_ERR_FORMAT);
    // The format was changed only to provoke the error; it is put back so that the release sees
    // the image as it was created.
    bgr.format = VDK_FMT_BGR888;
    vfvideomskd_ImgRelease(nullptr, &bgr);
}

TEST(RegionCrop, PasteStepsThroughTheSource) {
    Raw face(100, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 100; ++x) face.at(x, y) = (x % 2 == 0) ? 200 : 10;
    Mask m(80, 20);
    // The target is 50 columns wide for 100 source columns, a step of 2, written as 2048 in units
    // of 1/1024.
    const __tag_rect r = {10, 2, 60, 7};
    ASSERT_EQ(vfvideomskd_PasteFaceMask(face, &r, &m.m), 0);
    // Step 2048: every second source column, so only the even (200) columns arrive.
    for (int x = 10; x < 60; ++x) EXPECT_EQ(m.at(x, 2), 200) << x;
    EXPECT_EQ(m.at(9, 2), 0);
    EXPECT_EQ(m.at(10, 7), 0);
    // An empty or reversed target counts as nothing to paste and succeeds; a width of 0 would also
    // leave no divisor for the step.
    const __tag_rect none = {30, 2, 30, 7};
    EXPECT_EQ(vfvideomskd_PasteFaceMask(face, &none, &m.m), 0);
    const __tag_rect backwards = {50, 2, 30, 7};
    EXPECT_EQ(vfvideomskd_PasteFaceMask(face, &backwards, &m.m), 0);
}

TEST(RegionCrop, ClampOnlyWithPoints) {
    PexPoint pts[2] = {{-5, 4}, {100, 100}};
    // The count says two but the pointer is null, so the box stays out of range and the call still
    // succeeds.
    VDK_FACEREC f = {-3, -3, 80, 90, 0, 2, nullptr};
    ASSERT_EQ(vfvideomskd_ClampFaceRec(&f, 50, 40), 0);
    EXPECT_EQ(f.left, -3);
    f.points = pts;
    ASSERT_EQ(vfvideomskd_ClampFaceRec(&f, 50, 40), 0);
    EXPECT_EQ(f.left, 0);
    EXPECT_EQ(f.bottom, 39);
    EXPECT_EQ(pts[1].x, 49);
    f.pointCount = -1;
    EXPECT_EQ(vfvideomskd_ClampFaceRec(&f, 50, 40), VDK_ERR_PARAM);
}

}  // namespace
