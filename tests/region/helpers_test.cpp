// Exported helpers without a caller in the pipelines: each on a small fixture with the property
// that matters (and, under the sanitizers, no stray access).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arena_pool.h"
#include "region_fixtures.h"

namespace {

using region_test::Draw;
using region_test::Raw;

// The ratios are not whole numbers (13 to 5, 9 to 4), so source positions fall between pixels. A
// flat image stays flat only if the weights at each position add up to one.
TEST(RegionHelpers, PlaneResizesKeepFlatImagesFlat) {
    Raw grey(13, 9), small(5, 4), colour(13, 9, 8, 3), colourSmall(6, 5, 8, 3);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) {
            grey.at(x, y) = 77;
            for (int c = 0; c < 3; ++c) colour.at(x, y, c) = static_cast<uint8_t>(30 * c + 10);
        }
    vfvideomskd_Resize_grey(grey, small);
    vfvideomskd_Resize_BGR(colour, colourSmall);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(small.at(x, y), 77);
    // The last pixel of the last row is where sampling comes closest to the source border. Channel
    // 2 holds 30 * 2 + 10 = 70.
    EXPECT_EQ(colourSmall.at(5, 4, 2), 70);
    vfvideomskd_Resize_BGR2(colour, colourSmall);
    EXPECT_EQ(colourSmall.at(3, 2, 1), 40);
}

TEST(RegionHelpers, DownSamplingAndNearestResize) {
    VDK_IMAGE src = region_test::EllipseFrame(20, 10, 10, 5, 4, 3), dst{};
    // The call creates dst itself: 20 x 10 at factor 2 gives 10 x 5, and a row of 30 bytes is
    // padded to 32. Column 5 is then a plain copy of source column 10, with no averaging.
    ASSERT_EQ(vfvideomskd_ImgDownSapling(nullptr, 2, &src, &dst), 0);
    EXPECT_EQ(dst.width, 10);
    EXPECT_EQ(dst.pitch[0], 32);
    EXPECT_EQ(0, std::memcmp(dst.plane[0] + 3 * 5, src.plane[0] + 3 * 10, 3));
    EXPECT_EQ(vfvideomskd_ImgDownSapling(nullptr, 0, &src, &dst), VDK_ERR_PARAM);
    VDK_IMAGE half{};
    // Unlike the down-sampling above, this resize writes into an image that must already exist,
    // and takes the ratio from the two sizes.
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &half, VDK_FMT_BGR888, 10, 5), 0);
    ASSERT_EQ(vfvideomskd_ImgZoomOut_Simple(nullptr, &src, &half), 0);
    // Destination (3, 2) is source (6, 4), at byte offsets 9 and 18 in their rows.
    EXPECT_EQ(0, std::memcmp(half.plane[0] + 2 * half.pitch[0] + 9, src.plane[0] + 4 * src.pitch[0] + 18, 3));
    VDK_IMAGE nv = region_test::Convert(src, VDK_FMT_NV21), nvHalf{};
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &nvHalf, VDK_FMT_NV21, 10, 5), 0);
    EXPECT_EQ(vfvideomskd_ImgZoomOut_Simple(nullptr, &nv, &nvHalf), 0);
    EXPECT_EQ(vfvideomskd_ImgZoomOut_Simple(nullptr, &nv, &half), VDK_ERR_PARAM);  // formats differ
    vfvideomskd_ImgRelease(nullptr, &nvHalf);
    vfvideomskd_ImgRelease(nullptr, &nv);
    vfvideomskd_ImgRelease(nullptr, &half);
    vfvideomskd_ImgRelease(nullptr, &dst);
    vfvideomskd_ImgRelease(nullptr, &src);
}

TEST(RegionHelpers, MaskArithmeticAndSizeMatching) {
    Raw a(4, 1), b(4, 1);
    Draw(a, {"##.."});
    Draw(b, {"#.#."});
    // The result is a without b: pixel 0 is in both and goes, pixel 1 is in a alone and stays,
    // pixel 2 is in b alone and does not appear. The caller owns the returned image.
    VDK_RAWIMG* d = vfvideomskd_MskAbstract(nullptr, a, b);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->rows[0][0], 0);
    EXPECT_EQ(d->rows[0][1], 255);
    EXPECT_EQ(d->rows[0][2], 0);
    vfvideomskd_ReleaseImg(nullptr, &d);
    Raw big(6, 3);
    // The small image lands in the top left corner and the value 9 fills the rest, both to the
    // right of it in row 0 and in the rows below.
    ASSERT_EQ(vfvideomskd_MakeSameSize(big, a, 9), 0);
    EXPECT_EQ(big.at(0, 0), 255);
    EXPECT_EQ(big.at(5, 0), 9);
    EXPECT_EQ(big.at(0, 2), 9);
    Raw inv(4, 1);
    ASSERT_EQ(vfvideomskd_ReverseImgClr(a, inv), 0);
    EXPECT_EQ(inv.at(0, 0), 0);
    EXPECT_EQ(inv.at(3, 0), 255);
    Raw colour(4, 4, 8, 3);
    // The second argument is the bin width: 256 / 64 = 4 bins an axis, so 64 in all. The 16 black
    // pixels share bin 0. A width of 0 would leave no bin count to derive and is refused.
    std::vector<int32_t> bins(4 * 4 * 4, 0);
    ASSERT_EQ(vfvideomskd_Histgram_RBG(colour, 64, bins.data()), 0);
    EXPECT_EQ(bins[0], 16);
    EXPECT_EQ(vfvideomskd_Histgram_RBG(colour, 0, bins.data()), VDK_ERR_PARAM);
}

TEST(RegionHelpers, GapsAndHeadShapes) {
    Raw col(10, 40);
    for (int y = 0; y < 40; ++y) col.at(5, y) = 200;
    for (int y = 20; y < 24; ++y) col.at(5, y) = 20;  // a dark gap
    // The rectangle ends at row 80 but the image has only 40 rows, so the fill has to keep within
    // the image by itself. The four dark rows have bright pixels above and below them.
    const __tag_rect r = {0, 0, 10, 80};
    vfvideomskd_Hollow_Fill(col, &r);
    EXPECT_EQ(col.at(5, 21), 200);
    Raw head(40, 40), out(40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) head.at(x, y) = (x >= 10 && x < 30 && y >= 8) || (y < 4 && x < 38) ? 255 : 0;
    const __tag_rect face = {10, 16, 30, 40};
    ASSERT_EQ(vfvideomskd_Shape_filter(head, &face, out), 0);
    EXPECT_EQ(out.at(20, 20), 255);
    EXPECT_EQ(out.at(20, 2), 0);  // the wide band above the head is cut
}

TEST(RegionHelpers, PlusMorphologyAndWindowStatistics) {
    Raw m(9, 9);
    m.at(4, 4) = 255;
    // The mask is changed in place. The arms reach two pixels along the row and the column, while
    // the diagonal neighbour (3, 3), which a square would have set, stays 0.
    ASSERT_EQ(vfvideomskd_Dilate_cross(nullptr, m, 2), 0);
    EXPECT_EQ(m.at(4, 2), 255);
    EXPECT_EQ(m.at(2, 4), 255);
    EXPECT_EQ(m.at(3, 3), 0);
    // Closing dilates and then erodes, so a pixel that was set before must still be set.
    ASSERT_EQ(vfvideomskd_CloseOperation2(nullptr, m, 2), 0);
    EXPECT_EQ(m.at(4, 4), 255);
    Raw a(8, 8, 8, 3), b(8, 8, 8, 3), w(8, 8, 32, 4), v(8, 8, 32, 3), mask(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            mask.at(x, y) = 255;
            // A step from 10 to 50 between columns 3 and 4 in all three channels. The windows
            // checked below lie wholly on one side of it.
            for (int c = 0; c < 3; ++c) a.at(x, y, c) = static_cast<uint8_t>(x < 4 ? 10 : 50);
        }
    ASSERT_EQ(vfvideomskd_Get_Gradient(a, w), 0);
    EXPECT_EQ(w.at32(2, 2, 3), 2040);          // equal right neighbour
    // Integer division makes this expected weight 0: a strong edge cuts the link, while equal
    // neighbours keep the full 2040 / 1.
    EXPECT_EQ(w.at32(3, 2, 3), 2040 / 4801);   // 3 x 40^2 + 1
    ASSERT_EQ(vfvideomskd_Get_variance(a, b, v, 1), 0);
    // The nine differences of 10 against the zero image add up to 90. The reciprocal 65536 / 9 is
    // cut to 7281, and 7281 * 90 >> 16 is 9, one less than the exact mean of 10, so the test holds
    // the truncation fixed.
    EXPECT_EQ(v.at32(1, 1, 0), (65536 / 9 * 90) >> 16);
    ASSERT_EQ(vfvideomskd_Get_local_variance(a, b, mask, v, 1), 0);
    // With the mask full the same window gives the plain sum of 90, not divided by its nine
    // pixels.
    EXPECT_EQ(v.at32(1, 1, 0), 90);
}

TEST(RegionHelpers, PriorMasksFromThePreviousFrame) {
    pexlin_test::ArenaPool pool(4 << 20);
    Raw prev(40, 40), cur(40, 40), bgr(40, 40, 8, 3), region(40, 40);
    for (int y = 10; y < 30; ++y)
        for (int x = 8; x < 28; ++x) prev.at(x, y) = 255;
    // The current block is the previous one moved four columns to the right, so both cover columns
    // 12 to 27.
    for (int y = 10; y < 30; ++y)
        for (int x = 12; x < 32; ++x) cur.at(x, y) = 255;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c) bgr.at(x, y, c) = static_cast<uint8_t>(100 + region_test::Noise(x, y, c, 6));
    const __tag_rect face = {8, 8, 32, 32};
    // This must run before ModifyMaskByPreMask, which changes cur in place. The returned image
    // comes from the pool and goes back to the same manager.
    VDK_RAWIMG* p = vfvideomskd__GetProbalMask_byPre(pool.manager(), &face, prev, cur);
    ASSERT_NE(p, nullptr);
    vfvideomskd_ReleaseImg(pool.manager(), &p);
    ASSERT_EQ(vfvideomskd_GetInitRegionByPre(pool.manager(), bgr, prev, region), 0);
    EXPECT_EQ(region.at(0, 0), 0);
    ASSERT_EQ(vfvideomskd_ModifyMaskByPreMask(pool.manager(), prev, cur), 0);
    // The pixel lies in both masks, so combining them must keep it.
    EXPECT_EQ(cur.at(20, 20), 255);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(RegionHelpers, PointRegionsAndExtension) {
    Raw bgr(100, 100, 8, 3), region(100, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            for (int c = 0; c < 3; ++c) bgr.at(x, y, c) = static_cast<uint8_t>(120 + region_test::Noise(x, y, c, 6));
    PexPoint p95[95];
    // The first 19 points form a V: from (20, 40) down to (50, 76) at index 9 and up again to (80,
    // 40). The others all lie at (50, 40).
    for (int i = 0; i < 19; ++i) p95[i] = {20 + 60 * i / 18, 40 + (i < 9 ? 4 * i : 4 * (18 - i))};
    for (int i = 19; i < 95; ++i) p95[i] = {50, 40};
    __tag_rect box;
    ASSERT_EQ(vfvideomskd_InitRegion_By95pts(nullptr, bgr, region, 0, p95, &box), 0);
    // The box starts at point 1, x = 20 + 60 / 18 = 23, and not at the outermost point 0, x = 20.
    EXPECT_EQ(box.left, p95[1].x);
    PexPoint p16[16];
    for (int i = 0; i < 16; ++i) p16[i] = {50, 50};
    p16[0] = {30, 40};
    p16[3] = {45, 40};
    p16[4] = {55, 40};
    p16[7] = {70, 40};
    p16[2] = {40, 34};
    p16[12] = {25, 50};
    p16[13] = {75, 50};
    p16[14] = {50, 85};
    p16[15] = {50, 38};
    const __tag_rect face = {25, 30, 75, 85};
    Raw r16(100, 100);
    ASSERT_EQ(vfvideomskd_InitRegion_By16pts(bgr, r16, &face, p16, &box), 0);
    // Each eye is 15 wide, so a fifth is 3: the band runs from 30 + 3 to 70 - 3, the right end
    // excluded. More than 68 of its 136 pixels must be set.
    int inBand = 0;  // the band between the eyes' inner fifths, rows 38 .. 41
    for (int y = 38; y < 42; ++y)
        for (int x = 33; x < 67; ++x) inBand += r16.at(x, y) == 255;
    EXPECT_GT(inBand, 4 * 34 / 2);
    EXPECT_EQ(r16.at(10, 10), 0);
    const __tag_rect away = {200, 200, 300, 300};
    EXPECT_EQ(vfvideomskd_InitRegion_By16pts(bgr, r16, &away, p16, &box), VDK_ERR_PARAM);
    Raw ext(100, 100);
    for (int y = 40; y < 60; ++y)
        for (int x = 40; x < 60; ++x) ext.at(x, y) = 255;
    // Right and bottom are excluded here: the box describes the block of columns and rows 40 to 59
    // drawn above.
    const __tag_rect rb = {40, 40, 60, 60};
    ASSERT_EQ(vfvideomskd_Extend_InitRegion(bgr, ext, &face, &rb, 0, nullptr), 0);
    EXPECT_EQ(ext.at(50, 70), 255);  // grown below the region box over its columns
    EXPECT_EQ(ext.at(10, 70), 0);
}

TEST(RegionHelpers, HeadAndFaceComponentFilters) {
    Raw mask(60, 60), out(60, 60), grey(60, 60);
    for (int y = 15; y < 55; ++y)
        for (int x = 15; x < 45; ++x) mask.at(x, y) = 255;
    for (int y = 2; y < 6; ++y)
        for (int x = 0; x < 10; ++x) mask.at(x, y) = 255;  // off to the side, above
    const __tag_rect face = {15, 15, 45, 55};
    // Starting at -1 shows that both columns were written. They are inclusive: the body ends at
    // column 44, while the right edge of the face rectangle is 45.
    int32_t left = -1, right = -1;
    ASSERT_EQ(vfvideomskd_Head_Region_Filter(nullptr, mask, &face, out, &left, &right), 0);
    EXPECT_EQ(left, 15);
    EXPECT_EQ(right, 44);
    EXPECT_EQ(out.at(5, 4), 0);
    EXPECT_EQ(out.at(30, 30), 255);
    // A fresh output keeps the result of the first filter from hiding a side block that this one
    // fails to drop.
    Raw out2(60, 60);
    ASSERT_EQ(vfvideomskd_Face_Region_Filter(nullptr, mask, grey, &face, out2, 0, 59), 0);
    EXPECT_EQ(out2.at(5, 4), 0);
}

}  // namespace
