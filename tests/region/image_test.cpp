// Images, blocks, masks and face lists.
#include <gtest/gtest.h>

#include <cstring>

#include "arena_pool.h"
#include "region_fixtures.h"

namespace {

using region_test::Mask;
using region_test::Raw;

// A row takes w * depth / 8 * channels bytes, rounded up to a multiple of four: 5 x 3 bytes give
// 15 and so 16, while 2 pixels of 128 bits give exactly 32. Code that walks the data has to step
// by widthStep, not by the width.
TEST(RegionImage, PlaneImageRowsArePaddedToFourBytes) {
    struct Case {
        int32_t w, depth, channels, step;
    } cases[] = {{5, 8, 1, 8}, {4, 8, 1, 4}, {5, 8, 3, 16}, {3, 32, 1, 12}, {2, 128, 1, 32}, {7, 32, 2, 56}};
    for (const Case& c : cases) {
        Raw r(c.w, 3, c.depth, c.channels);
        ASSERT_NE(r.img, nullptr);
        EXPECT_EQ(r->widthStep, c.step);
        EXPECT_EQ(r->imageSize, 3 * c.step);
        // The row table points into the one data block, so a row pointer and a computed offset
        // reach the same byte.
        EXPECT_EQ(r->rows[2], r->data + 2 * c.step);
    }
}

// Everything here is created and released through the same manager, so the last check finds
// whatever a create, copy or release leaves behind.
TEST(RegionImage, EveryCreateIsGivenBackToThePool) {
    pexlin_test::ArenaPool pool(1 << 20);
    ASSERT_NE(pool.manager(), nullptr);
    MMemMgr m = pool.manager();
    VDK_RAWIMG* r = vfvideomskd_CreateImg(m, 33, 17, 8, 3);
    // CopyImg allocates its result, while CopyImg2 writes into an image that already exists. That
    // is why only two releases follow.
    VDK_RAWIMG* c = vfvideomskd_CopyImg(m, r);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(vfvideomskd_CopyImg2(m, c, r), 0);
    vfvideomskd_ReleaseImg(m, &r);
    vfvideomskd_ReleaseImg(m, &c);
    // Release takes the address of the pointer and clears it, so the variable does not dangle.
    EXPECT_EQ(c, nullptr);
    // The image has no initialiser here: a successful create has to set whatever the release
    // reads.
    VDK_IMAGE im;
    for (int32_t f : {16, 32, 33, 48, 49}) {
        ASSERT_EQ(vfvideomskd_ImgCreate(m, &im, f, 21, 11), 0);
        vfvideomskd_ImgRelease(m, &im);
    }
    // No release follows the refused format, so a refusal that kept memory would show up in
    // AllGivenBack.
    EXPECT_EQ(vfvideomskd_ImgCreate(m, &im, 17, 4, 4), VDK_ERR_FORMAT);
    VDK_MASK mk{};
    ASSERT_EQ(vfvideomskd_MskCreate(m, &mk, 9, 9), 0);
    EXPECT_EQ(mk.pitch, 12);
    VDK_MASK cp{};
    // The copy gets memory of its own, so both masks are released, in either order.
    ASSERT_EQ(vfvideomskd_MskCpy(m, &mk, &cp), 0);
    vfvideomskd_MskRelease(m, &mk);
    vfvideomskd_MskRelease(m, &cp);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(RegionImage, MaskBoundOfMissingValue) {
    // A mask of one pixel is a special case: without the value it still answers 0 and gives the
    // rectangle (0, 0, 0, 0). The nines set beforehand show that it was written.
    Mask one(1, 1);
    one.at(0, 0) = 7;
    __tag_rect r = {9, 9, 9, 9};
    EXPECT_EQ(vfvideomskd_MskBound(&one.m, 255, &r), 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 0);
    Mask big(5, 4);
    // From a larger mask a missing value is an error, so a caller must check the code before it
    // uses the rectangle.
    EXPECT_EQ(vfvideomskd_MskBound(&big.m, 255, &r), VDK_ERR_FACE_SIZE);
    big.at(1, 2) = 255;
    big.at(3, 1) = 255;
    ASSERT_EQ(vfvideomskd_MskBound(&big.m, 255, &r), 0);
    // The hits are (1, 2) and (3, 1). Right and bottom name the last hit column and row, so the
    // width is right - left + 1 = 3.
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 2);
    EXPECT_EQ(vfvideomskd_GetMskArear(&big.m, 255), 2);
}

TEST(RegionImage, UnionNeverLowersAndIgnoresZero) {
    Mask a(3, 1), b(3, 1);
    a.at(0, 0) = 10;
    a.at(1, 0) = 200;
    b.at(0, 0) = 50;
    b.at(1, 0) = 100;
    b.at(2, 0) = 7;
    // The first mask is read and the second is changed, each pixel taking the larger value: (10,
    // 200, 0) over (50, 100, 7) gives (50, 200, 7). A zero in the first mask therefore leaves the
    // second as it was.
    ASSERT_EQ(vfvideomskd_UnionMask(&a.m, &b.m), 0);
    EXPECT_EQ(b.at(0, 0), 50);
    EXPECT_EQ(b.at(1, 0), 200);
    EXPECT_EQ(b.at(2, 0), 7);
    // One column more is enough for a refusal, since the pixels would no longer pair up.
    Mask c(4, 1);
    EXPECT_EQ(vfvideomskd_UnionMask(&a.m, &c.m), VDK_ERR_PARAM);
    a.at(2, 0) = 77;
    // The threshold works in place and leaves only 0 and 255: 10 becomes 0 and 77 becomes 255. The
    // case of a value equal to the threshold is not tested.
    ASSERT_EQ(vfvideomskd_Thres_Msk(&a.m, 50), 0);
    EXPECT_EQ(a.at(0, 0), 0);
    EXPECT_EQ(a.at(2, 0), 255);
}

TEST(RegionImage, BoundAndUnionInsideAnAreaLookOnlyThere) {
    Mask a(21, 13), b(21, 13), whole(21, 13), part(21, 13);
    for (int32_t y = 4; y < 9; ++y) {
        // Only column 8 holds the 255 that is searched for. The other columns hold 80 to 160,
        // which the union must take over but the bound must ignore.
        for (int32_t x = 6; x < 12; ++x) a.at(x, y) = static_cast<uint8_t>(x == 8 ? 255 : 20 * y);
    }
    a.at(20, 0) = 255;  // outside the area: neither bound nor union sees it
    for (int32_t y = 0; y < 13; ++y) {
        // Both targets start out equal with values up to 89, so the union meets both cases in row
        // 4: 54 at column 6 rises to 80, and 89 at column 11 stays.
        for (int32_t x = 0; x < 21; ++x) whole.at(x, y) = part.at(x, y) = static_cast<uint8_t>((x * 7 + y * 3) % 90);
    }
    // The area encloses the whole block, columns 6 to 11 and rows 4 to 8. That is what lets the
    // limited union equal the full one later.
    const __tag_rect area = {5, 3, 13, 10};
    __tag_rect r = {};
    ASSERT_EQ(vfvideomskd_MskBoundIn(&a.m, 255, &area, &r), 0);
    EXPECT_EQ(r.left, 8);
    EXPECT_EQ(r.top, 4);
    EXPECT_EQ(r.right, 8);
    EXPECT_EQ(r.bottom, 8);
    ASSERT_EQ(vfvideomskd_UnionMaskIn(&a.m, &area, &part.m), 0);
    // whole has not been united yet and still holds the starting value, 140 % 90 = 50. Had the
    // union looked outside the area, part would hold 255 here.
    EXPECT_EQ(part.at(20, 0), whole.at(20, 0));
    // The stray pixel must go before the full union, which would see it and make the two results
    // differ.
    a.at(20, 0) = 0;
    ASSERT_EQ(vfvideomskd_UnionMask(&a.m, &whole.m), 0);
    for (int32_t y = 0; y < 13; ++y) {
        for (int32_t x = 0; x < 21; ++x) EXPECT_EQ(part.at(x, y), whole.at(x, y)) << x << "," << y;
    }
    // An area reaching past the mask is cut to it; one without the value answers as the whole mask does.
    const __tag_rect beyond = {-4, -4, 40, 40};
    ASSERT_EQ(vfvideomskd_UnionMaskIn(&a.m, &beyond, &b.m), 0);
    EXPECT_EQ(b.at(8, 4), 255);
    const __tag_rect empty = {0, 0, 3, 3};
    EXPECT_EQ(vfvideomskd_MskBoundIn(&a.m, 255, &empty, &r), VDK_ERR_FACE_SIZE);
    // A null area is refused; it does not stand for the whole mask.
    EXPECT_EQ(vfvideomskd_MskBoundIn(&a.m, 255, nullptr, &r), VDK_ERR_NULL);
    EXPECT_EQ(vfvideomskd_UnionMaskIn(&a.m, nullptr, &b.m), VDK_ERR_NULL);
}

// Coordinates are divided by the scale and then limited: -10 / 2 = -5 becomes 0, 5 / 2 is cut to
// 2, and 250 and 150 become 100 and 80.
TEST(RegionImage, TransformRectLimitsLeftTopToLastPixelRightBottomToEdge) {
    const __tag_rect src = {-10, 5, 500, 300};
    __tag_rect d;
    ASSERT_EQ(vfvideomskd_TransformRect(&src, &d, 100, 80, 0, 0, 2.0f), 0);
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.top, 2);
    EXPECT_EQ(d.right, 100);
    EXPECT_EQ(d.bottom, 80);
    // All of this lies outside after scaling, at 200 to 250. With left and top limited to 99 and
    // 79 but right and bottom to 100 and 80, a rectangle of one pixel remains instead of an empty
    // one.
    const __tag_rect far = {400, 400, 500, 500};
    ASSERT_EQ(vfvideomskd_TransformRect(&far, &d, 100, 80, 0, 0, 2.0f), 0);
    EXPECT_EQ(d.left, 99);
    EXPECT_EQ(d.top, 79);
    // A zero scale answers with the null code although both pointers are valid.
    EXPECT_EQ(vfvideomskd_TransformRect(&far, &d, 100, 80, 0, 0, 0.0f), VDK_ERR_NULL);
}

// Narrowing keeps the low byte and does not saturate: 300 - 256 = 44, and -1 becomes 255. Widening
// adds no sign, so the -1 comes back as 255 and the round trip loses it.
TEST(RegionImage, LowByteNarrowing) {
    Raw w(2, 1, 32), n(2, 1, 8);
    w.at32(0, 0) = 300;
    w.at32(1, 0) = -1;
    vfvideomskd_I32to_U1(w, n);
    EXPECT_EQ(n.at(0, 0), 44);
    EXPECT_EQ(n.at(1, 0), 255);
    vfvideomskd_U1to_I32(n, w);
    EXPECT_EQ(w.at32(1, 0), 255);
}

TEST(RegionImage, BlockResizeNeedsEqualIntegerRatios) {
    VDK_BLOCK s{}, d{};
    // The ratios are compared as whole numbers: 9 / 3 = 3 and 9 / 4 = 2 differ, so the resize is
    // refused.
    const __tag_rect r9 = {0, 0, 9, 9}, r34 = {0, 0, 3, 4};
    ASSERT_EQ(vfvideomskd_BlockCreate(nullptr, &s, &r9), 0);
    ASSERT_EQ(vfvideomskd_BlockCreate(nullptr, &d, &r34), 0);
    EXPECT_EQ(vfvideomskd_BlockZoomOut_Simple(&s, &d), VDK_ERR_PARAM);
    vfvideomskd_BlockRelease(nullptr, &s);
    vfvideomskd_BlockRelease(nullptr, &d);
    // Here 10 / 5 and 10 / 4 both give 2, which is accepted although the exact ratios are 2 and
    // 2.5. The earlier blocks are released first because s and d are used again.
    const __tag_rect r10 = {0, 0, 10, 10}, r54 = {0, 0, 5, 4};
    ASSERT_EQ(vfvideomskd_BlockCreate(nullptr, &s, &r10), 0);
    ASSERT_EQ(vfvideomskd_BlockCreate(nullptr, &d, &r54), 0);
    // Each value names its source, the tens giving the row and the units the column. A sampled 32
    // is row 3, column 2, so the exact row 2.5 was rounded up.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) s.data[y * s.pitch + x] = static_cast<uint8_t>(10 * y + x);
    EXPECT_EQ(vfvideomskd_BlockZoomOut_Simple(&s, &d), 0);
    // fx = 512, fy = 640: destination (1, 1) samples source column 2, row 3.
    EXPECT_EQ(d.data[d.pitch + 1], 32);
    vfvideomskd_BlockRelease(nullptr, &s);
    vfvideomskd_BlockRelease(nullptr, &d);
}

TEST(RegionImage, SemiPlanarToPairsSharesChromaOverTheBlock) {
    for (int32_t fmt : {VDK_FMT_NV21, VDK_FMT_NV12}) {
        VDK_IMAGE s, d;
        // With 5 x 3 pixels both dimensions are odd, which leaves a last column and a last row
        // without a complete 2 x 2 block.
        ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &s, fmt, 5, 3), 0);
        ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &d, VDK_FMT_YUYV, 5, 3), 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) s.plane[0][y * s.pitch[0] + x] = static_cast<uint8_t>(10 * y + x);
        s.plane[1][0] = 1;  // first byte of pair 0
        s.plane[1][1] = 2;
        // The second chroma pair has other values than the first, so taking chroma from the wrong
        // pair would show.
        s.plane[1][2] = 3;
        s.plane[1][3] = 4;
        // The fill marks bytes that the conversion never touches. It must come after the create
        // and before the conversion.
        std::memset(d.plane[0], 0xCC, static_cast<size_t>(d.pitch[0] * 3));
        ASSERT_EQ(vfvideomskd_ImgTrans(&s, &d), 0);
        // NV21 stores V before U and NV12 stores U before V, while YUYV output is always Y, U, Y,
        // V. Rows 0 and 1 must show the same chroma.
        const uint8_t u = fmt == VDK_FMT_NV21 ? 2 : 1, v = fmt == VDK_FMT_NV21 ? 1 : 2;
        for (int y = 0; y < 2; ++y) {
            const uint8_t* o = d.plane[0] + y * d.pitch[0];
            EXPECT_EQ(o[0], 10 * y);
            EXPECT_EQ(o[1], u);
            EXPECT_EQ(o[2], 10 * y + 1);
            EXPECT_EQ(o[3], v);
            // A pixel takes two bytes in YUYV, so column 4 starts at byte 8.
            EXPECT_EQ(o[8], 0xCC);  // odd last column unwritten
        }
        EXPECT_EQ(d.plane[0][2 * d.pitch[0]], 0xCC);  // odd last row unwritten
        vfvideomskd_ImgRelease(nullptr, &s);
        vfvideomskd_ImgRelease(nullptr, &d);
    }
}

TEST(RegionImage, YuyvCropZoomSizesFromEdgeAndStepsToLastPixel) {
    VDK_IMAGE s, d{};
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &s, VDK_FMT_YUYV, 8, 4), 0);
    // All 64 bytes differ, so each output byte tells the row and the byte it came from.
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 16; ++i) s.plane[0][y * s.pitch[0] + i] = static_cast<uint8_t>(16 * y + i);
    const __tag_rect r = {2, 1, 20, 20};
    ASSERT_EQ(vfvideomskd_ImgLocZoom(nullptr, &s, 1.0f, &r, &d), 0);
    // The rectangle is first cut to the 8 x 4 image: columns 2 to 7 and rows 1 to 3 remain, so 6 x
    // 3 at scale 1.
    EXPECT_EQ(d.width, 6);
    EXPECT_EQ(d.height, 3);
    // xs = (7 - 2) * 65536 / 6: output pair 0 takes pixels 0 and 0 of the origin pair (columns 2, 3).
    EXPECT_EQ(d.plane[0][0], 16 + 4);
    // The chroma belongs to the same source pair as the luma: column 2 of row 1 starts at byte 4,
    // and its U is byte 5.
    EXPECT_EQ(d.plane[0][1], 16 + 5);
    vfvideomskd_ImgRelease(nullptr, &d);
    // Cut to the image, this rectangle has no columns left, which is an error and not an empty
    // image.
    const __tag_rect left = {-5, 0, 0, 4};
    EXPECT_EQ(vfvideomskd_ImgLocZoom(nullptr, &s, 1.0f, &left, &d), VDK_ERR_PARAM);
    vfvideomskd_ImgRelease(nullptr, &s);
}

TEST(RegionImage, BilinearShrinkReproducesEqualSizeAndSkipsGrowth) {
    VDK_IMAGE s, d;
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &s, VDK_FMT_BGR888, 5, 4), 0);
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 15; ++i) s.plane[0][y * s.pitch[0] + i] = static_cast<uint8_t>(13 * y + 7 * i);
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &d, VDK_FMT_BGR888, 5, 4), 0);
    ASSERT_EQ(vfvideomskd_ImgZoomOut(&s, &d), 0);
    // Only the 15 pixel bytes of a row are compared. The sixteenth is padding and carries no
    // picture.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(0, std::memcmp(s.plane[0] + y * s.pitch[0], d.plane[0] + y * d.pitch[0], 15));
    vfvideomskd_ImgRelease(nullptr, &d);
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &d, VDK_FMT_BGR888, 6, 4), 0);
    // A target wider than the source still returns 0, so the code alone does not tell a caller
    // that growth was asked for.
    EXPECT_EQ(vfvideomskd_ImgZoomOut(&s, &d), 0);
    EXPECT_EQ(d.plane[0][0], 0);
    vfvideomskd_ImgRelease(nullptr, &d);
    vfvideomskd_ImgRelease(nullptr, &s);
}

// Storage for one face, with info pointing at the members of the same object. A copy of the struct
// would still point into the original. rect has no initial value and must be set first; the point
// count starts at 0, so points count only once a test sets it. The library releases only the
// copies it makes, not this.
struct FaceList {
    __tag_rect rect;
    int32_t roll = 0;
    PexPoint pts[95] = {};
    VDK_POINTSET set{pts, 0};
    VDK_FACEINFO info{&rect, &roll, &set, 1};
};

// The angle runs from the first eye to the second, with y pointing down: a second eye straight
// above the first gives 90, straight below gives 270. Negative angles are moved into the full
// circle, so 45 degrees downwards is 315.
TEST(RegionFaceList, RollFromTheEyes) {
    struct Case {
        PexPoint a, b;  // the two eye midpoints
        int32_t roll;
    } cases[] = {{{10, 20}, {30, 20}, 0}, {{30, 20}, {10, 20}, 180}, {{20, 30}, {20, 10}, 90},
                 {{20, 10}, {20, 30}, 270}, {{10, 30}, {30, 10}, 44}, {{10, 10}, {30, 30}, 315}};
    for (const Case& c : cases) {
        FaceList f;
        f.rect = {0, 0, 60, 60};
        f.set.count = 16;
        for (int i = 0; i < 16; ++i) f.pts[i] = {25, 40};
        // Points 0 and 3 belong to one eye, 4 and 7 to the other. Giving both corners the same
        // position makes the midpoint exact.
        f.pts[0] = f.pts[3] = c.a;
        f.pts[4] = f.pts[7] = c.b;
        VDK_FACEINFO copy;
        ASSERT_EQ(vfvideomskd_FaceinfoCpy(nullptr, &f.info, &copy), 0);
        ASSERT_EQ(vfvideomskd_FaceinfoAdjust(&copy, 100, 100), 0);
        // The tolerance of one degree accepts both 44 and 45 for the exact diagonal.
        EXPECT_NEAR(copy.rolls[0], c.roll, 1) << c.a.x << "," << c.a.y;
        vfvideomskd_FaceinfoRelease(nullptr, &copy);
        EXPECT_EQ(copy.rects, nullptr);
    }
}

TEST(RegionFaceList, PointsOutsideMoveToTheBorderAndGrowTheRectangle) {
    FaceList f;
    f.rect = {20, 20, 40, 40};
    f.set.count = 16;
    for (int i = 0; i < 16; ++i) f.pts[i] = {30, 30};
    // One point lies left of the image and one below it, both outside the face rectangle. Neither
    // is an eye corner, so the roll is not affected.
    f.pts[5] = {-7, 35};
    f.pts[6] = {35, 500};
    VDK_FACEINFO copy;
    ASSERT_EQ(vfvideomskd_FaceinfoCpy(nullptr, &f.info, &copy), 0);
    ASSERT_EQ(vfvideomskd_FaceinfoAdjust(&copy, 100, 80), 0);
    EXPECT_EQ(copy.pointSets[0].points[5].x, 0);
    EXPECT_EQ(copy.pointSets[0].points[6].y, 79);
    // The rectangle grows to the moved points, not to where they were: left goes from 20 to 0, and
    // bottom from 40 to 79, the last row.
    EXPECT_EQ(copy.rects[0].left, 0);
    EXPECT_EQ(copy.rects[0].bottom, 79);
    vfvideomskd_FaceinfoRelease(nullptr, &copy);
}

TEST(RegionFaceList, PaddedPointRecordsKeepOnlyTheirRealPoints) {
    // Four or sixteen points padded to 95 with (0, 0) must not drag the face to the origin.
    for (int real : {4, 16}) {
        FaceList f;
        f.rect = {50, 50, 90, 90};
        f.set.count = 95;
        for (int i = 0; i < real; ++i) f.pts[i] = {60 + i, 70};
        VDK_FACEINFO copy;
        ASSERT_EQ(vfvideomskd_FaceinfoCpy(nullptr, &f.info, &copy), 0);
        // The copy already has the shorter count, so the adjustment that follows works on real
        // points only.
        EXPECT_EQ(copy.pointSets[0].count, real);
        ASSERT_EQ(vfvideomskd_FaceinfoAdjust(&copy, 200, 200), 0);
        EXPECT_EQ(copy.rects[0].left, 50);
        EXPECT_EQ(copy.rects[0].top, 50);
        vfvideomskd_FaceinfoRelease(nullptr, &copy);
    }
    // A record with 95 real points must not be shortened. None of these is (0, 0), so the count
    // stays.
    FaceList full;
    full.rect = {50, 50, 90, 90};
    full.set.count = 95;
    for (int i = 0; i < 95; ++i) full.pts[i] = {60, 60 + i % 20};
    VDK_FACEINFO copy;
    ASSERT_EQ(vfvideomskd_FaceinfoCpy(nullptr, &full.info, &copy), 0);
    EXPECT_EQ(copy.pointSets[0].count, 95);
    vfvideomskd_FaceinfoRelease(nullptr, &copy);
}

TEST(RegionFaceList, CopyErrorsAndResize) {
    FaceList f;
    f.rect = {10, 20, 30, 40};
    VDK_FACEINFO copy;
    f.info.count = 0;
    EXPECT_EQ(vfvideomskd_FaceinfoCpy(nullptr, &f.info, &copy), VDK_ERR_NO_FACE);
    // Each field is put right before the next one is broken, so a call meets one error at a time.
    f.info.count = 1;
    f.info.rects = nullptr;
    EXPECT_EQ(vfvideomskd_FaceinfoCpy(nullptr, &f.info, &copy), VDK_ERR_NO_RECTS);
    f.info.rects = &f.rect;
    // Missing rolls are no error: the copy gets its own array, with 0 for the face.
    f.info.rolls = nullptr;
    ASSERT_EQ(vfvideomskd_FaceinfoCpy(nullptr, &f.info, &copy), 0);
    EXPECT_EQ(copy.rolls[0], 0);
    VDK_FACEINFO half;
    // Coordinates are divided by the ratio, so 2.0 halves them: 10 becomes 5 and 40 becomes 20.
    ASSERT_EQ(vfvideomskd_FaceinfoResize(nullptr, 2.0f, &copy, &half), 0);
    EXPECT_EQ(half.rects[0].left, 5);
    EXPECT_EQ(half.rects[0].bottom, 20);
    EXPECT_EQ(vfvideomskd_FaceinfoResize(nullptr, 0.0f, &copy, &half), VDK_ERR_PARAM);
    vfvideomskd_FaceinfoRelease(nullptr, &half);
    vfvideomskd_FaceinfoRelease(nullptr, &copy);
}

// The zoom of a rectangle samples only its rows and columns, each as the zoom of the whole image
// does: the same pixels as zooming the whole image and cutting the rectangle out.
TEST(RegionImage, BgrRectangleZoomEqualsTheWholeZoomCut) {
    VDK_IMAGE s;
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &s, VDK_FMT_BGR888, 61, 37), 0);
    // A fixed seed gives the same noise in each run, and unsigned overflow simply wraps. The top
    // byte is used because the low bits of such a generator repeat after short periods.
    uint32_t seed = 12345;
    for (int y = 0; y < s.height; ++y) {
        for (int i = 0; i < 3 * s.width; ++i) {
            seed = seed * 1103515245u + 12345u;
            s.plane[0][y * s.pitch[0] + i] = static_cast<uint8_t>(seed >> 24);
        }
    }
    const float scales[] = {1.0f, 1.5f, 2.0f, 2.7f};
    // The whole image, an inner part, one reaching past the top left, one past the bottom right,
    // and a single source pixel.
    const __tag_rect rects[] = {{0, 0, 61, 37}, {5, 3, 30, 20}, {-4, -2, 9, 7}, {40, 20, 90, 60}, {13, 11, 14, 12}};
    for (float scale : scales) {
        for (const __tag_rect& rect : rects) {
            VDK_IMAGE whole, cut, d{};
            // The division is cut to whole pixels: at 1.5 the 61 x 37 image becomes 40 x 24. The
            // sampling steps of the rectangle zoom have to follow from these same sizes to match.
            const int32_t tw = static_cast<int32_t>(s.width / scale), th = static_cast<int32_t>(s.height / scale);
            ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &whole, VDK_FMT_BGR888, tw, th), 0);
            ASSERT_EQ(vfvideomskd_ImgZoomOut(&s, &whole), 0);
            // The cast cuts towards zero, so -4 / 1.5 becomes -2, and the cut function still
            // receives a rectangle that begins outside.
            const __tag_rect r = {static_cast<int32_t>(rect.left / scale), static_cast<int32_t>(rect.top / scale),
                                  static_cast<int32_t>(rect.right / scale), static_cast<int32_t>(rect.bottom / scale)};
            ASSERT_EQ(vfvideomskd_ImgLocRect(nullptr, &whole, &r, &cut), 0);
            ASSERT_EQ(vfvideomskd_ImgLocZoom(nullptr, &s, scale, &rect, &d), 0);
            // Equal sizes are asserted first, because the comparison below reads both images with
            // the width and height of d.
            ASSERT_EQ(d.width, cut.width) << scale;
            ASSERT_EQ(d.height, cut.height) << scale;
            for (int y = 0; y < d.height; ++y) {
                EXPECT_EQ(0, std::memcmp(d.plane[0] + y * d.pitch[0], cut.plane[0] + y * cut.pitch[0],
                                         static_cast<size_t>(3 * d.width)))
                    << "scale " << scale << " rect " << rect.left << "," << rect.top << " row " << y;
            }
            vfvideomskd_ImgRelease(nullptr, &d);
            vfvideomskd_ImgRelease(nullptr, &cut);
            vfvideomskd_ImgRelease(nullptr, &whole);
        }
    }
    vfvideomskd_ImgRelease(nullptr, &s);
}

}  // namespace
