// The still path: masks for faces given by a rectangle, 16 points and 95 points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "arena_pool.h"
#include "region_fixtures.h"

namespace {

using region_test::InEllipse;

// The face ellipse spans x 80 to 160 and y 48 to 152 in the frame.
constexpr int32_t kW = 240, kH = 200, kCx = 120, kCy = 100, kAx = 40, kAy = 52;

// Sixteen feature points of the synthetic face: eye corners, brows, mouth, sides, chin, nose.
void SixteenPoints(PexPoint* p) {
    p[0] = {kCx - 28, kCy - 12};
    p[3] = {kCx - 10, kCy - 12};
    p[4] = {kCx + 10, kCy - 12};
    p[7] = {kCx + 28, kCy - 12};
    p[1] = {kCx - 28, kCy - 22};
    p[2] = {kCx - 16, kCy - 24};
    p[5] = {kCx + 16, kCy - 24};
    p[6] = {kCx + 28, kCy - 22};
    p[8] = {kCx - 14, kCy + 26};
    p[9] = {kCx, kCy + 22};
    p[10] = {kCx + 14, kCy + 26};
    p[11] = {kCx, kCy + 30};
    p[12] = {kCx - 38, kCy};
    p[13] = {kCx + 38, kCy};
    p[14] = {kCx, kCy + 50};
    p[15] = {kCx, kCy + 8};
}

// A 95-point outline built so that its 16-point subset is the one above.
void NinetyFivePoints(PexPoint* q) {
    PexPoint p[16];
    SixteenPoints(p);
    for (int i = 0; i < 19; ++i) {  // contour from the left side over the chin to the right side
        const double t = 3.14159265 * i / 18;
        // The angle runs from 0 to pi, so i = 0 is the left side, i = 18 the right one, and i = 9
        // the chin at (120, 149), one pixel above the chin of the 16-point set.
        q[i] = {kCx - static_cast<int32_t>(kAx * std::cos(t)), kCy + static_cast<int32_t>(kAy * 0.95 * std::sin(t))};
    }
    // The indices not set below get the face centre, so no entry is left uninitialised or outside
    // the face.
    for (int i = 19; i < 95; ++i) q[i] = {kCx, kCy};
    // The indices follow the library's reduction from 95 to 16 points: 39 becomes point 0, 19
    // becomes point 1. Changing one here without the other breaks the match.
    q[39] = p[0];
    q[45] = p[3];
    q[51] = p[4];
    q[57] = p[7];
    q[19] = p[1];
    q[24] = p[2];
    q[29] = p[5];
    q[34] = p[6];
    q[75] = p[8];
    q[78] = p[9];
    q[81] = p[10];
    q[84] = p[11];
    // These two are averaged into the last of the 16 points: 116 and 124 give x = 120, and y stays
    // 108, as in p[15].
    q[66] = {kCx - 4, kCy + 8};
    q[71] = {kCx + 4, kCy + 8};
    q[21] = {kCx - 20, kCy - 24};
}

double Hit(const VDK_MASK& m, double* spill) {
    // One scale, taken from the width, serves both directions, so the mask must have the frame's
    // proportions. For a 120 x 100 mask it is 2, and mask pixel (60, 50) is checked at frame
    // position (120, 100).
    const double s = static_cast<double>(kW) / m.width;
    int64_t in = 0, inSet = 0, out = 0, outSet = 0;
    for (int32_t y = 0; y < m.height; ++y)
        for (int32_t x = 0; x < m.width; ++x) {
            const bool face = InEllipse(static_cast<int32_t>(x * s), static_cast<int32_t>(y * s), kCx, kCy, kAx, kAy);
            // Only full 255 counts as covered; a partly covered edge pixel counts as unset, both
            // for the face and for the background.
            const bool set = m.data[y * m.pitch + x] == 255;
            (face ? in : out) += 1;
            (face ? inSet : outSet) += set;
        }
    *spill = static_cast<double>(outSet) / out;
    // The divisions need at least one mask pixel inside the ellipse and one outside.
    return static_cast<double>(inSet) / in;
}

TEST(RegionStill, MasksForRectanglesAndPointSets) {
    for (int32_t format : {VDK_FMT_BGR888, VDK_FMT_YUYV, VDK_FMT_NV12}) {
        for (int32_t points : {0, 16, 95}) {
            // A pool per combination ties a leak to the format and point count that caused it.
            pexlin_test::ArenaPool pool(64 << 20);
            VDK_CONTEXT* ctx = nullptr;
            ASSERT_EQ(VDK_Create(pool.manager(), &ctx), 0);
            VDK_IMAGE bgr = region_test::EllipseFrame(kW, kH, kCx, kCy, kAx, kAy);
            // For BGR888, im is a plain copy of the struct and shares its planes with bgr. That is
            // why im is released below for the other formats only; otherwise the same planes would
            // be released twice.
            VDK_IMAGE im = format == VDK_FMT_BGR888 ? bgr : region_test::Convert(bgr, format);
            // The rectangle starts 8 rows below the top of the ellipse, so the mask has to reach
            // beyond it to cover the whole face.
            __tag_rect rect = {kCx - kAx, kCy - kAy + 8, kCx + kAx, kCy + kAy};
            PexPoint pts[95];
            if (points == 16) SixteenPoints(pts);
            if (points == 95) NinetyFivePoints(pts);
            VDK_POINTSET set = {pts, points};
            // Without points the set pointer is null, so the uninitialised pts is not handed over.
            VDK_FACEINFO faces = {&rect, nullptr, points ? &set : nullptr, 1};
            std::vector<uint8_t> buf(120 * 100);
            // The mask borrows the vector's memory with a pitch of 120, so the test does not
            // release it.
            VDK_MASK out = {buf.data(), 120, 120, 100};
            ASSERT_EQ(VDK_Image_Dravik(ctx, &im, &faces, &out), 0) << format << "/" << points;
            double spill = 0;
            const double hit = Hit(out, &spill);
            EXPECT_GT(hit, 0.7) << "format " << format << " points " << points;
            EXPECT_LT(spill, 0.05) << "format " << format << " points " << points;
            if (format != VDK_FMT_BGR888) vfvideomskd_ImgRelease(nullptr, &im);
            vfvideomskd_ImgRelease(nullptr, &bgr);
            VDK_Release(ctx);
            // The check has to follow VDK_Release, since the context itself comes from the pool.
            EXPECT_TRUE(pool.AllGivenBack());
        }
    }
}

TEST(RegionStill, DegeneratePointsSkipTheFaceAndPaddedRecordsDoNot) {
    VDK_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VDK_Create(nullptr, &ctx), 0);
    VDK_IMAGE im = region_test::EllipseFrame(kW, kH, kCx, kCy, kAx, kAy);
    __tag_rect rect = {kCx - kAx, kCy - kAy + 8, kCx + kAx, kCy + kAy};
    PexPoint pts[95] = {};
    SixteenPoints(pts);
    // Points 12 and 13 are the two sides of the face; with both in one place it has no width to
    // measure.
    pts[13] = pts[12];  // size 0: skipped
    VDK_POINTSET set = {pts, 16};
    VDK_FACEINFO faces = {&rect, nullptr, &set, 1};
    std::vector<uint8_t> buf(120 * 100);
    VDK_MASK out = {buf.data(), 120, 120, 100};
    // A skipped face is no error: the call returns 0 and not one pixel of the ellipse is at 255.
    ASSERT_EQ(VDK_Image_Dravik(ctx, &im, &faces, &out), 0);
    double spill = 0;
    EXPECT_EQ(Hit(out, &spill), 0.0);
    // Four points padded to 95 with zeros: the rectangle gives the face.
    std::memset(pts, 0, sizeof pts);
    pts[0] = {kCx - 20, kCy - 12};
    pts[1] = {kCx + 20, kCy - 12};
    pts[2] = {kCx, kCy + 8};
    pts[3] = {kCx, kCy + 30};
    // faces refers to set by pointer, so the new count and points take effect without building
    // faces again.
    set.count = 95;
    ASSERT_EQ(VDK_Image_Dravik(ctx, &im, &faces, &out), 0);
    EXPECT_GT(Hit(out, &spill), 0.7);
    vfvideomskd_ImgRelease(nullptr, &im);
    VDK_Release(ctx);
}

TEST(RegionStill, OverlappingFacesGiveTheMaximum) {
    VDK_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VDK_Create(nullptr, &ctx), 0);
    VDK_IMAGE im = region_test::EllipseFrame(kW, kH, kCx, kCy, kAx, kAy);
    // The second rectangle is the first moved 4 pixels right, with its top 2 lower, so the regions
    // overlap almost completely.
    __tag_rect rects[2] = {{kCx - kAx, kCy - kAy + 8, kCx + kAx, kCy + kAy}, {kCx - kAx + 4, kCy - kAy + 10, kCx + kAx + 4, kCy + kAy}};
    // Both lists start at the same array, and the count alone decides whether the second face is
    // seen.
    VDK_FACEINFO one = {rects, nullptr, nullptr, 1}, two = {rects, nullptr, nullptr, 2};
    std::vector<uint8_t> a(120 * 100), b(120 * 100);
    VDK_MASK ma = {a.data(), 120, 120, 100}, mb = {b.data(), 120, 120, 100};
    ASSERT_EQ(VDK_Image_Dravik(ctx, &im, &one, &ma), 0);
    ASSERT_EQ(VDK_Image_Dravik(ctx, &im, &two, &mb), 0);
    // Had the second face overwritten the first instead of being merged by maximum, some pixels
    // could fall below the single-face mask.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_GE(b[i], a[i]);
    vfvideomskd_ImgRelease(nullptr, &im);
    VDK_Release(ctx);
}

}  // namespace
