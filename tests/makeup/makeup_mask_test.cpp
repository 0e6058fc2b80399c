// Masks, area masks, rectangles, the per-value operators and grey morphology.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "makeup_test_support.h"
#include "vts_mask.h"

namespace {

using namespace pexlin_makeup;

TEST(MakeupMask, OperatorsAndRectangles) {
    EXPECT_EQ(vtsfunIsLess(-1, 0), 1);
    EXPECT_EQ(vtsfunIsMore(-1, 0), 0);
    EXPECT_EQ(vtsfunIsEqual(5, 5), 1);
    EXPECT_EQ(vtsfunSetSrc(7, 9), 7);
    // The difference stops at zero: 3 - 9 gives 0 and not -6, so byte values cannot wrap.
    EXPECT_EQ(vtsfunSub(3, 9), 0);
    EXPECT_EQ(vtsfunSub(9, 3), 6);
    EXPECT_EQ(vtsfunMax(3, 9), 9);
    EXPECT_EQ(vtsfunMin(3, 9), 3);
    // The minimum is taken byte by byte: 10 against 20, 20 against 10 and 30 against 10 each give
    // 10, and the top byte ends as 0. A signed minimum of the whole words would return the first
    // argument instead, as its top bit makes it negative.
    EXPECT_EQ(vtsfunMinColor(static_cast<int32_t>(0xFF102030u), 0x00201010), 0x00101010);
    const __tag_rect a = {0, 0, 10, 10}, b = {5, -5, 20, 5};
    __tag_rect r;
    // The larger left and top and the smaller right and bottom win: max(0, 5) = 5, max(0, -5) = 0,
    // min(10, 20) = 10 and min(10, 5) = 5.
    vtsRectIntersect(&r, &a, &b);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(r.bottom, 5);
    vtsRectUnion(&r, &a, &b);
    EXPECT_EQ(r.top, -5);
    EXPECT_EQ(r.right, 20);
    // The requested edges are cut to the rectangle, so the bottom of 100 becomes 10 while the left
    // of 2 already fits.
    vtsRectTrim(&r, &a, 2, 3, 8, 100);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.bottom, 10);
}

TEST(MakeupMask, AreaMasksPlaceBytesInImageCoordinates) {
    pexlin_test::ArenaPool pool(1 << 20);
    VTS_AREA_MASK m;
    const __tag_rect r = {10, 20, 15, 22};
    ASSERT_EQ(vtsAreaMaskCreate(pool.manager(), &m, &r), VTS_OK);
    // Right and bottom are exclusive, so a row holds 15 - 10 = 5 bytes, padded to 8. Index rows by
    // the pitch and not by the width.
    EXPECT_EQ(m.pitch, 8);
    vtsAreaMaskSet(&m, 0);
    __tag_rect box;
    // With no byte above 0 the box comes back inverted. Test for left not below right before using
    // it.
    vtsAreaMaskValid(&box, &m, vtsfunIsMore, 0);
    EXPECT_EQ(box.left, 15);  // nothing selected: {left + width, top + height, left + 1, top + 1}
    EXPECT_EQ(box.top, 22);
    EXPECT_EQ(box.right, 11);
    EXPECT_EQ(box.bottom, 21);
    VTS_AREA_MASK placed = m;
    // The shift turns left 10 into 100 and top 20 into 50. The copied record still points at m's
    // bytes, so the write below also lands in m.
    vtsAreaMaskOffset(&placed, &m, 90, 30);
    placed.right = 105;
    placed.bottom = 52;
    // Row 1, column 3 of the plane is image point (100 + 3, 50 + 1), which gives the one-pixel box
    // {103, 51, 104, 52}.
    placed.data[1 * placed.pitch + 3] = 9;
    vtsAreaMaskValid(&box, &placed, vtsfunIsMore, 0);
    EXPECT_EQ(box.left, 103);
    EXPECT_EQ(box.top, 51);
    EXPECT_EQ(box.right, 104);
    EXPECT_EQ(box.bottom, 52);

    VTS_AREA_MASK other;
    const __tag_rect r2 = {12, 21, 20, 30};
    ASSERT_EQ(vtsAreaMaskCreate(pool.manager(), &other, &r2), VTS_OK);
    vtsAreaMaskSet(&other, 77);
    // The source comes first and the destination second. Image row 21 is m's row 1 and image
    // column 12 is m's column 2, so columns 2 to 4 of that row take 77 and column 1 keeps its 0.
    vtsAreaMaskCpy(&other, &m);  // intersection {12, 21, 15, 22}
    EXPECT_EQ(m.data[1 * m.pitch + 2], 77);
    EXPECT_EQ(m.data[1 * m.pitch + 1], 0);
    EXPECT_EQ(m.data[1 * m.pitch + 3], 77);  // the 9 placed earlier is overwritten
    EXPECT_EQ(m.data[0 * m.pitch + 3], 0);   // row 20 lies outside the other mask
    VTS_AREA_MASK view;
    const __tag_rect t = {13, 21, 40, 40};
    // The view copies nothing: its data pointer moves three columns and one row into m, and its
    // right edge is cut from 40 to 15. It holds only as long as m does and is not released itself.
    vtsAreaMaskTrim(&view, &m, &t);
    EXPECT_EQ(view.left, 13);
    EXPECT_EQ(view.right, 15);
    EXPECT_EQ(view.data, m.data + 3 + m.pitch);
    VTS_MASK plain;
    vtsAreaMask2Mask(&plain, &m);
    EXPECT_EQ(plain.width, 5);
    EXPECT_EQ(plain.height, 2);
    vtsAreaMaskRelease(pool.manager(), &other);
    // Release also clears the record, which is what makes the second release of m below harmless.
    vtsAreaMaskRelease(pool.manager(), &m);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.right, 0);
    vtsAreaMaskRelease(pool.manager(), &m);  // empty records are accepted
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupMask, PlainMasks) {
    pexlin_test::ArenaPool pool(1 << 20);
    VTS_MASK a, b, c;
    ASSERT_EQ(vtsMaskCreate(pool.manager(), &a, 5, 3), VTS_OK);
    EXPECT_EQ(a.pitch, 8);
    ASSERT_EQ(vtsMaskCreate(pool.manager(), &b, 5, 3), VTS_OK);
    // One column narrower than a, so that the copy into it is refused for its size.
    ASSERT_EQ(vtsMaskCreate(pool.manager(), &c, 4, 3), VTS_OK);
    // The box search further down looks at the whole plane, so it must start from zeros.
    vtsMaskSet(&a, 0);
    a.data[2 * a.pitch + 1] = 200;
    a.data[1 * a.pitch + 3] = 200;
    EXPECT_EQ(vtsMaskCpy(&a, &b), VTS_OK);
    EXPECT_EQ(b.data[2 * b.pitch + 1], 200);
    EXPECT_EQ(vtsMaskCpy(&a, &c), VTS_ERR_PLANE);
    __tag_rect r;
    // The marks at (1, 2) and (3, 1) span columns 1 to 3 and rows 1 to 2, and the exclusive edges
    // add one: {1, 1, 4, 3}.
    vtsMaskValid(&r, &a, 0);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 4);
    EXPECT_EQ(r.bottom, 3);
    vtsMaskSet(&c, 0);
    // The empty box differs from the area mask's: bottom is the height, 3, and not top + 1. Left 4
    // beyond right 1 still marks it as empty.
    vtsMaskValid(&r, &c, 0);
    EXPECT_EQ(r.left, 4);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.right, 1);
    EXPECT_EQ(r.bottom, 3);
    __tag_VSVL_OFFSCREEN img = {};
    vtsMask2Img(&a, &img);
    EXPECT_EQ(img.format, 0x10100011u);
    EXPECT_EQ(img.plane[0], a.data);
    VTS_MASK back;
    vtsImg2Mask(&img, &back);
    EXPECT_EQ(back.data, a.data);
    img.format = 0x21200013;
    // The record still describes a's plane from the call before, so the null and the zero width
    // show that a refused format clears it.
    vtsImg2Mask(&img, &back);
    EXPECT_EQ(back.data, nullptr);
    EXPECT_EQ(back.width, 0);
    vtsMaskRelease(pool.manager(), &a);
    vtsMaskRelease(pool.manager(), &b);
    vtsMaskRelease(pool.manager(), &c);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupMask, ErosionAndDilation) {
    pexlin_test::ArenaPool pool(1 << 20);
    std::vector<uint8_t> p(8 * 8, 200);
    p[3 * 8 + 3] = 255;
    // Works in place and gives each byte the smallest value within the radius, so a lone 255 among
    // 200s drops to 200.
    ASSERT_EQ(vtsErose_Gray(pool.manager(), p.data(), 8, 8, 8, 1), VTS_OK);
    EXPECT_EQ(p[3 * 8 + 3], 200);
    // r = 3 on a 7 x 7 block of 255 in a zero plane keeps only the centre.
    std::vector<uint8_t> q(16 * 16, 0);
    for (int y = 4; y < 11; ++y) {
        for (int x = 4; x < 11; ++x) {
            q[y * 16 + x] = 255;
        }
    }
    // The block covers 4 to 10 both ways. From (7, 7) a reach of 3 stays inside it, while from
    // column 8 it touches the zero at column 11.
    ASSERT_EQ(vtsErose_Gray(pool.manager(), q.data(), 16, 16, 16, 3), VTS_OK);
    int count = 0;
    for (uint8_t v : q) {
        count += v == 255;
    }
    EXPECT_EQ(count, 1);
    EXPECT_EQ(q[7 * 16 + 7], 255);
    std::vector<uint8_t> d(8 * 8, 0);
    d[4 * 8 + 4] = 90;
    // The 90 spreads to rows and columns 3 to 5. The diagonal neighbours take it too, so the
    // neighbourhood is a square; (2, 2) is two steps away and stays 0.
    ASSERT_EQ(vtsDilate_Gray(pool.manager(), d.data(), 8, 8, 8, 1), VTS_OK);
    EXPECT_EQ(d[3 * 8 + 3], 90);
    EXPECT_EQ(d[5 * 8 + 5], 90);
    EXPECT_EQ(d[2 * 8 + 2], 0);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupMask, EdgeFeatheringLowersBothEnds) {
    pexlin_test::ArenaPool pool(1 << 20);
    // Every row: zeros, a run of 255 over columns 2..13, a zero at 14 and 255 in the last column.
    // The runs reach the last row, so below row 3 only the row walk acts.
    const int32_t w = 16, h = 12;
    std::vector<uint8_t> p(w * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 2; x < 14; ++x) {
            p[y * w + x] = 255;
        }
        p[y * w + 15] = 255;
    }
    // With a step of 32 over 4 places, the outermost byte of a run loses 4 * 32 = 128 and the next
    // ones 96, 64 and 32, hence 127, 159, 191 and 223. The single 255 in the last column is left
    // as it is.
    ASSERT_EQ(vtsSmoothEdge_U8(pool.manager(), p.data(), w, w, h, 32, 4), VTS_OK);
    const uint8_t* row = &p[6 * w];
    const uint8_t expected[16] = {0, 0, 127, 159, 191, 223, 255, 255, 255, 255, 223, 191, 159, 127, 0, 255};
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(row[x], expected[x]) << x;
    }
    // Row 1: the column walk's leading edge limits it to 159; the smaller limit wins.
    EXPECT_EQ(p[1 * w + 8], 159);
    // Column 2 starts the run, so the row walk's 127 undercuts the column walk's 255 - 96 = 159.
    EXPECT_EQ(p[1 * w + 2], 127);

    // One column of 255 over rows 0..8 above a zero row: the leading edge lowers rows 0..3 by 128,
    // 96, 64, 32; the trailing edge lowers rows 8, 7, 6 by 96, 64, 32 and leaves row 5.
    std::vector<uint8_t> col(10, 255);
    col[9] = 0;
    ASSERT_EQ(vtsSmoothEdge_U8(pool.manager(), col.data(), 1, 1, 10, 32, 4), VTS_OK);
    const uint8_t down[10] = {127, 159, 191, 223, 255, 255, 223, 191, 159, 0};
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(col[y], down[y]) << y;
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
