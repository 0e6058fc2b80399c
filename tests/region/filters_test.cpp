// Region filter, box filters, colour statistics, clustering and colour-model refinement.
#include <gtest/gtest.h>

#include <cstring>

#include "arena_pool.h"
#include "region_fixtures.h"

namespace {

using region_test::Draw;
using region_test::Raw;

// Runs the mask, statistics, clustering and model calls on small synthetic images and checks
// single pixels or numbers that one rule decides. Many of the mask calls edit their mask in place,
// so a case that goes on with the same mask refills it first or builds on the result. Where one
// setting is under test, a control mask with the same blocks goes through the same call without
// that setting. The expected codes also record how the calls differ on empty input: some report an
// error, others succeed with zero results or a marker value.
TEST(RegionLineErase, StrandsBesideTheBoxGoAndEdgeRunsStay) {
    // Two-pixel-thick strands: the row pass judges their length, the column pass their height.
    Raw m(20, 12);
    for (int x = 15; x < 18; ++x) m.at(x, 5) = m.at(x, 6) = 255;  // right of the box
    for (int x = 4; x < 7; ++x) m.at(x, 7) = m.at(x, 8) = 255;    // inside the box columns, below its top
    for (int x = 17; x < 20; ++x) m.at(x, 1) = m.at(x, 2) = 255;  // reaches the right edge
    m.at(8, 10) = 255;                                             // a single pixel inside
    const __tag_rect box = {2, 3, 12, 11};
    // The limit is 4 and the strands are three pixels long, so length alone would condemn them;
    // their place relative to the box and the image edge decides.
    ASSERT_EQ(vfvideomskd_Line_Erase(m, &box, 4), 0);
    EXPECT_EQ(m.at(16, 5), 0);
    // This strand has the same 3 x 2 shape as the erased one at column 15 and survives because it
    // lies in the box columns.
    EXPECT_EQ(m.at(5, 7), 255);
    EXPECT_EQ(m.at(8, 10), 0);
    EXPECT_EQ(m.at(18, 1), 0);  // kept by the row pass, but a short column run beside the box
    Raw v(8, 8);
    for (int y = 5; y < 8; ++y)
        for (int x = 0; x < 4; ++x) v.at(x, y) = 255;  // reaches the bottom edge
    for (int y = 1; y < 4; ++y)
        for (int x = 0; x < 4; ++x) v.at(x, y) = 255;  // as short, but ends above the edge
    // Both blocks are three rows high and the limit is 3, so a run as long as the limit still
    // counts as short. Rows 1 to 3 go, while rows 5 to 7 stay because the image edge may have cut
    // them off.
    ASSERT_EQ(vfvideomskd_Line_Erase2(v, 3), 0);
    EXPECT_EQ(v.at(2, 6), 255);
    EXPECT_EQ(v.at(2, 2), 0);
    Raw d(8, 8);
    const __tag_rect f = {0, 0, 4, 4};
    // Without feature points the filter fails but has still filled the destination, so the error
    // code does not mean that d is unchanged.
    EXPECT_EQ(vfvideomskd_LineFilterByFeaturePts(v, &f, 1, nullptr, d), VDK_ERR_PARAM);
    EXPECT_EQ(d.at(2, 6), 255);  // copied all the same
}

TEST(RegionUprightFrame, RollClassesMapPointsAndBoxes) {
    // Expected positions in a 20 x 10 frame: 90 degrees maps (x, y) to (9 - y, x), here (4, 3);
    // 180 gives (19 - x, 9 - y) = (16, 4); 270 gives (y, 19 - x) = (5, 16). A roll of -10 falls
    // into the upright class and moves nothing.
    struct Case {
        int32_t roll;
        PexPoint p;
    } cases[] = {{0, {3, 5}}, {90, {10 - 1 - 5, 3}}, {180, {20 - 1 - 3, 10 - 1 - 5}}, {270, {5, 20 - 1 - 3}}, {-10, {3, 5}}};
    for (const Case& c : cases) {
        // The call rewrites its point and box in place, so each case starts from fresh copies; the
        // box is shrunk to the same point so that its corner must follow the same mapping.
        PexPoint p = {3, 5};
        __tag_rect r = {3, 5, 3, 5};
        vfvideomskd_RotateRectPt(c.roll, 20, 10, &r, &p);
        EXPECT_EQ(p.x, c.p.x) << c.roll;
        EXPECT_EQ(p.y, c.p.y) << c.roll;
        EXPECT_EQ(r.left, c.p.x) << c.roll;
        EXPECT_EQ(r.top, c.p.y) << c.roll;
    }
}

// Gives each region filter case a 60 x 60 mask and an upright face box of 30 x 35 pixels without
// feature points, which a test then changes as it needs.
struct FilterCase {
    Raw mask{60, 60};
    VDK_FACEREC face{15, 10, 45, 45, 0, 0, nullptr};
    // x1 and y1 are exclusive, so blocks ending at 45 and starting at 46 leave row 45 empty and
    // stay separate regions.
    void Block(int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) mask.at(x, y) = 255;
    }
};

TEST(RegionFilter, KeepsTheMainRegionAndPiecesBelowTheChin) {
    FilterCase c;
    c.Block(15, 10, 45, 45);  // main
    // Starts one row under the main block and lies within the face's columns; its area of 60 is
    // kept while the 9 pixels further down are dropped.
    c.Block(25, 46, 35, 52);  // below the chin, area 60
    c.Block(2, 2, 8, 8);      // far away
    c.Block(28, 55, 31, 58);  // area 9 below: too small
    ASSERT_EQ(vfvideomskd_Region_Filter(nullptr, c.mask, 1, 0, &c.face), 0);
    EXPECT_EQ(c.mask.at(30, 30), 255);
    EXPECT_EQ(c.mask.at(30, 49), 255);
    EXPECT_EQ(c.mask.at(5, 5), 0);
    EXPECT_EQ(c.mask.at(29, 56), 0);
}

TEST(RegionFilter, UpsideDownFaceKeepsThePieceAboveIt) {
    FilterCase c;
    c.face.roll = 180;
    // This block fills the box set below, rows 15 to 49. The small piece covers rows 6 to 13, so
    // row 14 separates the two regions.
    c.Block(15, 15, 45, 50);
    c.Block(25, 6, 35, 14);  // above in the stored mask = below the chin of the turned face
    // The control has the same blocks and the same box and differs in the roll alone, so the
    // opposite outcomes at (30, 8) come from the turned chin direction.
    FilterCase upright;
    upright.Block(15, 15, 45, 50);
    upright.Block(25, 6, 35, 14);
    upright.face.top = 15;
    upright.face.bottom = 50;
    c.face.top = 15;
    c.face.bottom = 50;
    ASSERT_EQ(vfvideomskd_Region_Filter(nullptr, c.mask, 1, 0, &c.face), 0);
    ASSERT_EQ(vfvideomskd_Region_Filter(nullptr, upright.mask, 1, 0, &upright.face), 0);
    EXPECT_EQ(c.mask.at(30, 8), 255);
    EXPECT_EQ(upright.mask.at(30, 8), 0);
}

TEST(RegionFilter, FallbackMainRegionAndBorderPixels) {
    FilterCase c;
    // The block starts at column 50 and the face box ends at 45, so no region overlaps the face;
    // the filter must then fall back to a region instead of clearing the mask.
    c.Block(50, 20, 58, 30);  // wholly outside the face box: still the first region
    c.mask.at(0, 40) = 255;   // lone pixel in the first column... removed by the line eraser or border rule
    ASSERT_EQ(vfvideomskd_Region_Filter(nullptr, c.mask, 2, 0, &c.face), 0);
    EXPECT_EQ(c.mask.at(54, 25), 255);
    EXPECT_EQ(c.mask.at(0, 40), 0);
    Raw empty(10, 10);
    VDK_FACEREC f{1, 1, 8, 8, 0, 0, nullptr};
    // A mask without regions is a normal input and succeeds, whereas a missing face record is an
    // error.
    EXPECT_EQ(vfvideomskd_Region_Filter(nullptr, empty, 1, 0, &f), 0);
    EXPECT_EQ(vfvideomskd_Region_Filter(nullptr, empty, 1, 0, nullptr), VDK_ERR_NULL);
}

TEST(RegionFilter, PointBoxKeepsSmallRegionsInside) {
    FilterCase c;
    c.Block(15, 10, 45, 30);
    c.Block(26, 33, 30, 37);  // area 16 under the main region, inside the points' box
    PexPoint pts[16];
    // With the overrides below, the sixteen points span columns 16 to 44 and rows 15 to 40. The
    // small block at columns 26 to 29 and rows 33 to 36 lies well inside that span.
    for (int i = 0; i < 16; ++i) pts[i] = {20 + i, 15 + (i % 4) * 8};
    pts[12] = {16, 20};
    pts[13] = {44, 20};
    pts[14] = {30, 40};
    pts[2] = {30, 18};
    c.face.pointCount = 16;
    c.face.points = pts;
    FilterCase plain;
    plain.Block(15, 10, 45, 30);
    plain.Block(26, 33, 30, 37);
    // The two runs share their blocks and differ in the fourth argument and the points, so the
    // 16-pixel region survives through the points' box; without it the region is too small to
    // stay.
    ASSERT_EQ(vfvideomskd_Region_Filter(nullptr, c.mask, 0, 1, &c.face), 0);
    ASSERT_EQ(vfvideomskd_Region_Filter(nullptr, plain.mask, 0, 0, &plain.face), 0);
    EXPECT_EQ(c.mask.at(28, 35), 255);
    EXPECT_EQ(plain.mask.at(28, 35), 0);
}

TEST(RegionBoxFilter, MeansAndHysteresis) {
    Raw m(9, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) m.at(x, y) = 255;
    ASSERT_EQ(vfvideomskd_AverageFilter_Fast(nullptr, m, 2), 0);
    // The mean of an all-255 area is expected one level low, so code that compares a filtered mask
    // with exactly 255 would miss its interior.
    EXPECT_EQ(m.at(4, 4), 254);
    EXPECT_EQ(m.at(0, 0), 255);
    Raw s(11, 11);
    s.at(5, 5) = 255;
    // The lone pixel gives a mean of 255 / 25, about 10, under the lower threshold of 100, so it
    // is cleared.
    ASSERT_EQ(vfvideomskd_SmoothBinaryImg(nullptr, s, 2, 1, 100, 130), 0);
    EXPECT_EQ(s.at(5, 5), 0);
    Raw t(11, 11);
    int set = 0;
    // Fills the 5 x 5 window in reading order up to 13 pixels: rows 3 and 4, then columns 3 to 5
    // of row 5.
    for (int y = 3; y <= 7 && set < 13; ++y)
        for (int x = 3; x <= 7 && set < 13; ++x, ++set) t.at(x, y) = 255;
    // Clearing the centre and setting (7, 7) keeps the count at 13. The mean is 13 x 255 / 25,
    // about 132, just over the upper threshold of 130, so the centre is set by its neighbours
    // although it was 0 itself.
    t.at(5, 5) = 0;
    t.at(7, 7) = 255;  // 13 of the 25 pixels around (5, 5) are 255
    ASSERT_EQ(vfvideomskd_SmoothBinaryImg(nullptr, t, 2, 1, 100, 130), 0);
    EXPECT_EQ(t.at(5, 5), 255);
    EXPECT_EQ(t.at(0, 0), 0);
}

TEST(RegionBoxFilter, RimDarkensRingByRing) {
    Raw m(40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) m.at(x, y) = (x >= 5 && x < 35 && y >= 5 && y < 35) ? 255 : 0;
    ASSERT_EQ(vfvideomskd_WeakenEdge(nullptr, m, 1, 4), 0);
    // The loss from 255 roughly halves with each ring inwards: 103, 52, then 26, and the middle of
    // the square keeps its full value.
    EXPECT_EQ(m.at(5, 20), 152);
    EXPECT_EQ(m.at(6, 20), 203);
    EXPECT_EQ(m.at(7, 20), 229);
    EXPECT_EQ(m.at(20, 20), 255);
    Raw c(9, 9);
    c.at(4, 4) = 200;
    ASSERT_EQ(vfvideomskd_CloseOperation(nullptr, c, 1, 100), 0);
    // Closing returns the pixel's own 200 and does not raise it to 255, and the dilation leaves
    // nothing behind in the corner.
    EXPECT_EQ(c.at(4, 4), 200);
    EXPECT_EQ(c.at(0, 0), 0);
}

TEST(RegionColourStats, GaussiansAndHistograms) {
    Raw img(5, 5, 8, 3), lab(5, 5);
    for (int x = 1; x <= 3; ++x) {
        lab.at(x, 2) = 7;
        for (int c = 0; c < 3; ++c) img.at(x, 2, c) = 100;
    }
    VDK_COLORGAUSS g{};
    ASSERT_EQ(vfvideomskd_Region_Gaussian_BGR(img, lab, 7, &g), 0);
    // Three pixels of 100 are expected to give a mean of 99, so a comparison with this statistic
    // has to allow for one level of rounding down.
    EXPECT_EQ(g.mean[0], 99);
    EXPECT_EQ(g.var[0], 0);
    // A label that does not occur is reported as an error here, unlike the mask-based call below,
    // which succeeds with zeros.
    EXPECT_EQ(vfvideomskd_Region_Gaussian_BGR(img, lab, 9, &g), VDK_ERR_FACE_SIZE);
    VDK_IMAGE yuyv{};
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &yuyv, VDK_FMT_YUYV, 4, 1), 0);
    // In YUYV order the first pair is Y 50, U 60, Y 70, V 80. The mask selects pixel 0, so the
    // means are its own luma 50 and the pair's chroma, 60 and 80.
    const uint8_t px[8] = {50, 60, 70, 80, 1, 2, 3, 4};
    std::memcpy(yuyv.plane[0], px, 8);
    Raw m(4, 1);
    m.at(0, 0) = 255;
    ASSERT_EQ(vfvideomskd_Regn_Gauss(&yuyv, m, &g), 0);
    EXPECT_EQ(g.mean[0], 50);
    EXPECT_EQ(g.mean[1], 60);
    EXPECT_EQ(g.mean[2], 80);
    Raw none(4, 1);
    ASSERT_EQ(vfvideomskd_Regn_Gauss(&yuyv, none, &g), 0);
    EXPECT_EQ(g.mean[0], 0);  // empty regions give zero statistics
    vfvideomskd_ImgRelease(nullptr, &yuyv);
    VDK_IMAGE nv{};
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &nv, VDK_FMT_NV21, 4, 2), 0);
    // A marker value: the call accepts the NV21 image with success but leaves the statistics
    // alone, so a zero return does not prove that g was filled.
    g.mean[0] = 42;
    ASSERT_EQ(vfvideomskd_Regn_Gauss(&nv, m, &g), 0);
    EXPECT_EQ(g.mean[0], 42);
    vfvideomskd_ImgRelease(nullptr, &nv);
    Raw red(2, 1, 8, 3), all(2, 1);
    red.at(0, 0, 0) = 255;
    all.at(0, 0) = all.at(1, 0) = 1;
    VDK_REGIONHIST h{};
    // The caller chooses the number of bins; with 16 of them the value 255 falls into bin 255 x 16
    // / 256 = 15.
    h.bins = 16;
    ASSERT_EQ(vfvideomskd_Region_Histgram(nullptr, red, all, 1, &h), 0);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.counts[15], 1);
    // The histogram call allocates counts and the caller owns it, so it is freed here with the
    // same null first argument that the call received.
    vdk::Free(nullptr, h.counts);
}

TEST(RegionColourStats, FillingAndContact) {
    Raw hole(12, 12, 32);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) hole.at32(x, y) = 255;
    hole.at32(2, 5) = 0;  // box starts at column 2: filled
    hole.at32(1, 8) = 0;  // box starts at column 1: stays
    ASSERT_EQ(vfvideomskd_Region_Filling(nullptr, hole, 0), 0);
    EXPECT_EQ(hole.at32(2, 5), 255);
    EXPECT_EQ(hole.at32(1, 8), 0);
    Raw c(7, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) c.at(x, y) = 255;
    // A one-pixel gap in the centre is covered by the dilation, and the erosion does not open it
    // again.
    c.at(3, 3) = 0;
    ASSERT_EQ(vfvideomskd_Region_Contact(nullptr, c, 255), 0);
    EXPECT_EQ(c.at(3, 3), 255);
    Raw d(7, 7);
    d.at(3, 1) = 255;
    ASSERT_EQ(vfvideomskd_Region_Contact(nullptr, d, 255), 0);
    EXPECT_EQ(d.at(3, 1), 255);  // outside the changeable centre
    EXPECT_EQ(d.at(3, 3), 0);    // dilated then eroded back
}

TEST(RegionCluster, OtsuAndQuantiles) {
    Raw grey(10, 10), mask(10, 10), out(10, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            grey.at(x, y) = 80;
            mask.at(x, y) = 255;
        }
    int32_t score = -1;
    // One grey level cannot be split, so the call returns -1 and marks the masked pixels as
    // foreground. The return value carries a threshold, this -1 or an error code, and callers must
    // tell them apart.
    EXPECT_EQ(vfvideomskd_Otsu_Local(nullptr, grey, mask, out, &score), -1);
    EXPECT_EQ(out.at(3, 3), 255);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) grey.at(x, y) = 200;
    const int32_t t = vfvideomskd_Otsu_Local(nullptr, grey, mask, out, &score);
    // Any threshold from 81 to 200 separates 80 from 200 equally well; the lowest one is expected,
    // so pixels equal to the threshold belong to the bright side.
    EXPECT_EQ(t, 81);
    EXPECT_EQ(out.at(0, 0), 255);
    EXPECT_EQ(out.at(0, 9), 0);
    Raw empty(10, 10);
    EXPECT_EQ(vfvideomskd_Otsu_Local(nullptr, grey, empty, out, &score), VDK_ERR_SIZE);
    Raw ramp(256, 1, 8, 3);
    for (int x = 0; x < 256; ++x)
        for (int c = 0; c < 3; ++c) ramp.at(x, 0, c) = static_cast<uint8_t>(x);
    // Four classes with three channels each; centres[3] is therefore the first channel of class 1,
    // whose exact mean 94.5 is truncated to 94.
    int32_t centres[12];
    ASSERT_EQ(vfvideomskd_KmeansInitial(nullptr, ramp, 4, centres), 0);
    EXPECT_EQ(centres[0], 31);  // class 0 holds 0..62
    EXPECT_EQ(centres[3], 94);  // class 1 holds 63..126
    // No pixel of this image is coloured, so colour cannot separate anything and the three labels
    // 128, 255 and 0 come from position.
    Raw one(12, 12, 8, 3), labels(12, 12);
    ASSERT_EQ(vfvideomskd_Kmeans3(one, labels), 0);
    EXPECT_EQ(labels.at(0, 0), 128);
    EXPECT_EQ(labels.at(5, 5), 255);
    EXPECT_EQ(labels.at(0, 11), 0);
    int32_t centre[2], scale = 0;
    // Value 77 does not occur in labels. The call still succeeds, so a caller has to look for -1
    // in the centre instead of relying on the return code.
    ASSERT_EQ(vfvideomskd_CalcuCentrScale(labels, centre, &scale, 77), 0);
    EXPECT_EQ(centre[0], -1);
    EXPECT_EQ(vfvideomskd_KmeansNew(nullptr, ramp, 1, labels.img), VDK_ERR_PARAM);
}

TEST(RegionRefine, GaussianAndHistogramPruning) {
    Raw img(10, 10, 8, 3), mask(10, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            mask.at(x, y) = 255;
            for (int c = 0; c < 3; ++c) img.at(x, y, c) = static_cast<uint8_t>(100 + (x + y) % 3);
        }
    ASSERT_EQ(vfvideomskd_RemoveReg_byGauss_YUV(img, mask, 7), 0);
    EXPECT_EQ(mask.at(5, 5), 0);
    EXPECT_EQ(mask.at(0, 0), 0);
    // The previous call emptied the mask, so it is filled again before the histogram variant is
    // tried on the same image.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) mask.at(x, y) = 255;
    ASSERT_EQ(vfvideomskd_RemoveRegion_ByHistgram(nullptr, img, mask, 3), 0);
    EXPECT_EQ(mask.at(5, 5), 255);
    Raw m2(10, 10);
    // Row 0 is the whole starting region; growth down to row 5 shows that the extension goes by
    // colour and needs no contact with the region.
    for (int x = 0; x < 10; ++x) m2.at(x, 0) = 255;
    ASSERT_EQ(vfvideomskd_ExtendRegion_ByHistgram(nullptr, img, m2), 0);
    EXPECT_EQ(m2.at(5, 5), 255);  // every pixel falls in the masked pixels' bin
    ASSERT_EQ(vfvideomskd_RemoveRegion_ByGauss(img, m2, 9), 0);
    EXPECT_EQ(m2.at(5, 5), 255);
    Raw none(10, 10);
    EXPECT_EQ(vfvideomskd_RemoveRegion_ByGauss(img, none, 1), VDK_ERR_FACE_SIZE);
    // A flat model (the statistics skip the outer frame) and a far pixel on the frame: the likelihood
    // sum exceeds 32 bits and still removes it.
    Raw flat(10, 10, 8, 3), fm(10, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            fm.at(x, y) = 255;
            for (int c = 0; c < 3; ++c) flat.at(x, y, c) = 20;
        }
    // Column 0 is part of the skipped frame, so this pixel does not enter the model it is judged
    // by; if it did, it would give the flat model some spread.
    for (int c = 0; c < 3; ++c) flat.at(0, 5, c) = 250;
    ASSERT_EQ(vfvideomskd_RemoveRegion_ByGauss(flat, fm, 1), 0);
    EXPECT_EQ(fm.at(0, 5), 0);
    EXPECT_EQ(fm.at(4, 4), 255);
    Raw out(10, 10);
    int32_t l = -1, r = -1;
    const __tag_rect face = {2, 2, 8, 8};
    // The empty mask gives a different code here than from the Gaussian call above, so a caller
    // cannot test for one shared code.
    EXPECT_EQ(vfvideomskd_Head_Region_Filter(nullptr, none, &face, out, &l, &r), VDK_ERR_CREATE);
}

}  // namespace

namespace {

TEST(RegionCluster, OtsuInARectangleLowersStrongSplitsAndChecksTheSlope) {
    Raw grey(20, 20), mask(20, 20), out(20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            mask.at(x, y) = 255;
            // The dark side runs through the levels 0 to 20, which puts some dark pixels on each
            // side of the lowered threshold of 13.
            grey.at(x, y) = static_cast<uint8_t>(x < 10 ? (2 * x + y) % 21 : 200);  // dark left, bright right
        }
    const __tag_rect r = {2, 2, 17, 17};
    int32_t score = 0;
    const int32_t t = vfvideomskd_Otsu_Local_Rect(nullptr, grey, mask, &r, 1, out, &score);
    EXPECT_GE(score, 200);
    EXPECT_EQ(t, 21 - 8);  // the first split above the dark values, lowered by 8
    EXPECT_EQ(out.at(15, 10), 255);
    EXPECT_EQ(out.at(5, 11), 0);   // grey 0
    EXPECT_EQ(out.at(5, 10), 255); // grey 20: above the lowered threshold
    EXPECT_EQ(out.at(0, 0), 0);  // outside the rectangle: untouched
    // Without the flag the centroids must lie on a flat line: a left/right split passes.
    Raw out2(20, 20);
    // Both runs must return the same threshold, since the flag changes how the split is accepted
    // and the grey levels are the same.
    EXPECT_EQ(vfvideomskd_Otsu_Local_Rect(nullptr, grey, mask, &r, 0, out2, &score), t);
    EXPECT_EQ(out2.at(15, 10), 255);
    // Column 19 still exists in the 20-pixel-wide image, yet a rectangle with right = 19 is
    // refused, while 17 was accepted above.
    const __tag_rect outside = {2, 2, 19, 10};
    EXPECT_EQ(vfvideomskd_Otsu_Local_Rect(nullptr, grey, mask, &outside, 0, out, &score), VDK_ERR_SIZE);
    // A weak split (score below 200) returns the threshold and writes nothing.
    Raw weak(20, 20), out3(20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) weak.at(x, y) = static_cast<uint8_t>(100 + (x < 10 ? 0 : 10));
    // The halves differ by 10 levels, so the score stays low. A caller must check the score before
    // using the output, because out3 keeps its old content.
    vfvideomskd_Otsu_Local_Rect(nullptr, weak, mask, &r, 1, out3, &score);
    EXPECT_LT(score, 200);
    EXPECT_EQ(out3.at(15, 10), 0);
}

TEST(RegionCluster, CentreSplitAndCentroids) {
    Raw img(30, 30, 8, 3), mask(30, 30), out(30, 30);
    EXPECT_EQ(vfvideomskd_Kmeans_local(img, mask, out), VDK_ERR_SIZE);  // no masked pixel
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            mask.at(x, y) = 255;
            // A bright 14 x 14 square in the middle of a dark frame; (9, 9) and (2, 2) are then
            // checked on either side of its border.
            const bool in = x >= 8 && x < 22 && y >= 8 && y < 22;
            for (int c = 0; c < 3; ++c) img.at(x, y, c) = in ? 220 : 30;
        }
    ASSERT_EQ(vfvideomskd_Kmeans_local(img, mask, out), 0);
    EXPECT_EQ(out.at(9, 9), 255);
    EXPECT_EQ(out.at(2, 2), 0);
    int32_t centre[2] = {0, 0}, radius = 0, scale = 0;
    Raw disc(21, 21);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) disc.at(x, y) = (x - 10) * (x - 10) + (y - 10) * (y - 10) <= 64 ? 9 : 0;
    // The disc has 197 pixels. Counting as boundary those with a side neighbour outside gives 44,
    // whose distances add up to about 328, and 328 / 197 is about 1.7, far below the disc's real
    // radius of 8.
    ASSERT_EQ(vfvideomskd_CalcuCentrRadius(disc, centre, &radius, 9), 0);
    EXPECT_EQ(centre[0], 10);
    EXPECT_EQ(centre[1], 10);
    // The boundary pixels' distances (7 to 8) are summed and divided by the count of all the
    // region's pixels, not of the boundary's.
    EXPECT_GE(radius, 1);
    EXPECT_LE(radius, 2);
    ASSERT_EQ(vfvideomskd_CalcuCentrScale(disc, centre, &scale, 9), 0);
    EXPECT_EQ(scale, 5);
}

TEST(RegionColourStats, WholeImageAndLocalGaussians) {
    Raw img(4, 2, 8, 3);
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) {
            img.at(x, 0, c) = 10;
            img.at(x, 1, c) = 30;
        }
    VDK_COLORGAUSS g{};
    ASSERT_EQ(vfvideomskd_ColorGauss(img, &g), 0);
    // The rows hold 10 and 30, so the mean is 20 and each pixel lies 10 away, giving a variance of
    // 100. In a two-row image every pixel is on the border, so the border is counted here.
    EXPECT_EQ(g.mean[0], 20);
    EXPECT_EQ(g.var[0], 100);
    // The label image has the size of the rectangle and is addressed from its corner: labels (0,
    // 0) and (0, 1) stand for image pixels (1, 0) and (1, 1), with values 10 and 30.
    Raw lab(2, 2);
    lab.at(0, 0) = lab.at(0, 1) = 3;
    VDK_COLORGAUSS local{};
    const __tag_rect r = {1, 0, 3, 2};
    ASSERT_EQ(vfvideomskd_Region_Colorgaussian_Local(img, lab, 3, &local, &r), 0);
    EXPECT_EQ(local.mean[1], 20);
    EXPECT_EQ(local.var[1], 100);
    VDK_COLORGAUSS none{};
    ASSERT_EQ(vfvideomskd_Region_Colorgaussian_Local(img, lab, 7, &none, &r), 0);
    EXPECT_EQ(none.mean[0], 0);  // nothing counted: no division by zero
}

TEST(RegionStillPrior, EllipseAndCircleFromSixteenPoints) {
    PexPoint p[16];
    for (int i = 0; i < 16; ++i) p[i] = {50, 50};
    p[0] = {30, 40};
    p[3] = {45, 40};
    p[4] = {55, 40};
    p[7] = {70, 40};
    p[8] = {40, 70};
    p[9] = {50, 68};
    p[10] = {60, 70};
    p[11] = {50, 74};
    p[12] = {20, 50};
    p[13] = {80, 50};
    p[14] = {50, 90};
    p[15] = {50, 55};
    PexPoint e[3];
    ASSERT_EQ(vfvideomskd_GetPriorEllipse(p, e, 100, 100), 0);
    // Symmetric face: v = 1, a = 0.28 x (-60, 0); shift ((30 + 70) / 2 - 50, 40 - 50) = (0, -10).
    EXPECT_EQ(e[0].x, 3);
    // Point 12 at x = 20 moves by -0.28 x 60 = -16.8 to 3.2, and point 13 at x = 80 moves the
    // other way to 96.8; both are truncated. The shift lifts their row from 50 to 40.
    EXPECT_EQ(e[0].y, 40);
    EXPECT_EQ(e[2].x, 96);
    EXPECT_EQ(e[2].y, 40);
    EXPECT_EQ(e[1].x, 50);
    EXPECT_EQ(e[1].y, 99);  // 90 + 0.3 x 35 = 100.5, clamped to the image
    PexPoint c;
    int32_t radius = 0;
    ASSERT_EQ(vfvideomskd_GetPriorCircle(p, &c, &radius), 0);
    // m1 = (50, 40), m2 = (50, 70), e = 31: the centre lies 128 x 30 / 31 below m2.
    EXPECT_EQ(c.x, 50);
    // 30 x 128 / 31 is 123 in integers, so the centre is at y = 193, outside the 100-pixel image
    // used above; this call takes no image size and does not clamp.
    EXPECT_EQ(c.y, 70 + 30 * 128 / 31);
    EXPECT_EQ(radius, 128);
    EXPECT_EQ(vfvideomskd_GetPriorEllipse(nullptr, e, 100, 100), VDK_ERR_NULL);
}

}  // namespace
