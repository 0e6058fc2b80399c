// Mask records, rectangles, ranges, combinations, fills, labelling and square morphology.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "ql31_mask.h"

namespace {

using namespace pexlin_skin;

// Checks the mask routines on tiny hand-drawn masks, so the expected numbers can be counted
// straight from the picture. Make allocates a mask from the fixture's 1 MB pool and draws the rows
// into it, and At reads a pixel back through the pitch. Because TearDown expects the pool to have
// everything back, a test must release each mask that owns pixels before it ends. The
// out-of-memory case at the end stands apart from the fixture, since it needs a pool too small for
// a second mask.
class SkinMask : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{1 << 20};
    MMemMgr mgr() { return pool_.manager(); }
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }
    // A mask of the given rows ('#' 255, '.' 0, digits their value), valid over all of it.
    QL31_MASK Make(const std::vector<const char*>& rows) {
        QL31_MASK m = {};
        const int32_t w = static_cast<int32_t>(strlen(rows[0])), h = static_cast<int32_t>(rows.size());
        EXPECT_EQ(QL31MaskCreate(mgr(), &m, w, h), 0);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const char c = rows[y][x];
                // A digit stands for ten times its value, so '5' draws 50 and '9' draws 90.
                m.data[y * m.pitch + x] = c == '#' ? 255 : (c == '.' ? 0 : static_cast<uint8_t>((c - '0') * 10));
            }
        }
        // Creation leaves the valid rectangle empty (right is 0), so it has to be opened here;
        // left and top stay 0 from the initialiser.
        m.right = w;
        m.bottom = h;
        return m;
    }
    static uint8_t At(const QL31_MASK& m, int x, int y) { return m.data[y * m.pitch + x]; }
};

TEST_F(SkinMask, CreateSetAndCopy) {
    QL31_MASK m = {};
    ASSERT_EQ(QL31MaskCreate(mgr(), &m, 5, 3), 0);
    EXPECT_EQ(m.pitch, 8);
    EXPECT_EQ(m.right, 0);
    // The 24 bytes are pitch 8 times 3 rows, so the padding after column 4 gets the marker value
    // too.
    memset(m.data, 0xEE, 24);
    // The valid rectangle is still empty here, yet all 5 x 3 pixels are expected to change:
    // setting ignores the rectangle.
    QL31MaskSet(&m, 7);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(At(m, x, y), x < 5 ? 7 : 0xEE);  // pitch padding untouched
    }
    QL31_MASK other = {};
    ASSERT_EQ(QL31MaskCreate(mgr(), &other, 5, 3), 0);
    // The rectangle shrinks to columns 1 to 3 and rows 0 to 1. Pixel (4, 2) lies outside it and
    // must still arrive in the copy, so the copy takes the full pixel plane along with the
    // rectangle.
    m.left = 1;
    m.right = 4;
    m.bottom = 2;
    ASSERT_EQ(QL31MaskCpy(&m, &other), 0);
    EXPECT_EQ(At(other, 4, 2), 7);
    EXPECT_EQ(other.left, 1);
    EXPECT_EQ(other.bottom, 2);
    QL31_MASK alias = m;  // shares the data
    alias.left = 9;
    // When both records point at the same pixels the call succeeds without touching the target
    // record, which is why alias.left stays 9.
    EXPECT_EQ(QL31MaskCpy(&m, &alias), 0);
    EXPECT_EQ(alias.left, 9);
    EXPECT_EQ(QL31MaskCpy(&m, &m), 0);
    QL31_MASK wrong = {};
    ASSERT_EQ(QL31MaskCreate(mgr(), &wrong, 4, 3), 0);
    EXPECT_EQ(QL31MaskCpy(&m, &wrong), VQL_ERR_SIZE);
    QL31_IMAGE img;
    QL31Mask2Img(&m, &img);
    EXPECT_EQ(img.format, QL31_FMT_GREY);
    EXPECT_EQ(img.data, m.data);
    EXPECT_EQ(img.pitch[0], 8);
    // alias is left out because it shares m's pixels, and releasing it as well would give the same
    // block back twice.
    for (QL31_MASK* p : {&m, &other, &wrong}) QL31MaskRelease(mgr(), p);
    EXPECT_EQ(m.data, nullptr);
    // Releasing an already released mask, or a null pointer, has to be harmless.
    QL31MaskRelease(mgr(), &m);
    QL31MaskRelease(mgr(), nullptr);
    // 4096 x 4096 pixels need 16 MB, far beyond the 1 MB pool; the record must come back without a
    // data pointer.
    EXPECT_EQ(QL31MaskCreate(mgr(), &m, 4096, 4096), VQL_ERR_NOMEM);
    EXPECT_EQ(m.data, nullptr);
}

TEST_F(SkinMask, RangesAndBoundingBoxes) {
    QL31_MASK m = Make({"......", "...#.#", "......", "..#..."});
    QL31MaskRange(&m);
    EXPECT_EQ(m.left, 2);
    EXPECT_EQ(m.top, 1);
    EXPECT_EQ(m.right, 5);   // last column + 1 = 6, capped at width - 1
    EXPECT_EQ(m.bottom, 3);  // last row + 1 = 4, capped at height - 1
    __tag_rect r;
    // For the next call left and top act as an offset added to the box that is found: columns 2 to
    // 5 become 12 to 16 and rows 1 to 3 become 21 to 24, right and bottom exclusive. Unlike
    // QL31MaskRange, nothing is capped at the size minus one.
    m.left = 10;
    m.top = 20;
    QL31MaskValidRect(&r, &m, 0);
    EXPECT_EQ(r.left, 12);
    EXPECT_EQ(r.top, 21);
    EXPECT_EQ(r.right, 16);
    EXPECT_EQ(r.bottom, 24);
    QL31MaskValidRect(&r, &m, 7);  // every pixel differs from 7
    EXPECT_EQ(r.right - r.left, 6);
    QL31MaskSet(&m, 0);
    QL31MaskValidRect(&r, &m, 0);
    EXPECT_EQ(r.top, r.bottom);
    QL31MaskRange(&m);
    EXPECT_EQ(m.left + m.top + m.right + m.bottom, 0);
    const uint8_t row[6] = {1, 9, 3, 9, 2, 0};
    // The low half holds the first matching column and the high half one past the last: the 9s
    // stand at columns 1 and 3, giving 1 and 4.
    EXPECT_EQ(QL31MaskLineRange(row, 6, 3), (4u << 16) | 1u);
    // Without a match the low half is the row length, 6, and the high half is 0, so the start lies
    // past the end.
    EXPECT_EQ(QL31MaskLineRange(row, 6, 10), 6u);
    QL31MaskRelease(mgr(), &m);
}

TEST_F(SkinMask, Rectangles) {
    __tag_rect a = {0, 5, 10, 20}, b = {3, 1, 12, 8}, out;
    QL31RectUnion(&out, &a, &b);
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.top, 1);
    EXPECT_EQ(out.right, 12);
    EXPECT_EQ(out.bottom, 20);
    QL31RectIntersect(&out, &a, &b);
    EXPECT_EQ(out.left, 3);
    EXPECT_EQ(out.top, 5);
    EXPECT_EQ(out.right, 10);
    EXPECT_EQ(out.bottom, 8);
    // Trims a in place and returns the same pointer. Left and top can only grow and right and
    // bottom only shrink, so the limits 0 and 30 have no effect here.
    EXPECT_EQ(QL31RectTrim(&a, 2, 0, 8, 30), &a);
    EXPECT_EQ(a.left, 2);
    EXPECT_EQ(a.top, 5);
    EXPECT_EQ(a.right, 8);
    EXPECT_EQ(a.bottom, 20);
}

TEST_F(SkinMask, CombineInsideValidRectangles) {
    QL31_MASK a = Make({"5555", "5555"}), b = Make({"2929", "9292"}), out = Make({"....", "...."});
    b.left = 1;
    // Takes the smaller value per pixel inside the common rectangle: min(50, 90) is 50 at column 1
    // and min(50, 20) is 20 at column 2.
    ASSERT_EQ(QL31MaskIntersect(&a, &b, &out), 0);
    EXPECT_EQ(out.left, 1);
    EXPECT_EQ(At(out, 1, 0), 50);
    EXPECT_EQ(At(out, 2, 0), 20);
    EXPECT_EQ(At(out, 0, 0), 20);  // outside the intersection: the copy of b
    ASSERT_EQ(QL31MaskUnion(&a, &b, &out), 0);
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(At(out, 1, 0), 90);
    EXPECT_EQ(At(out, 0, 0), 50);  // column 0 lies outside b's rectangle
    QL31_MASK empty = Make({"9999", "9999"});
    // The pixels stay at 90; only the rectangle is empty, so the zero expected below comes from
    // the rectangle and not from the pixel values.
    empty.right = 0;
    ASSERT_EQ(QL31MaskIntersect(&empty, &a, &a), 0);  // out is a: the operand is empty
    EXPECT_EQ(At(a, 3, 1), 0);
    const uint8_t plane[8] = {0, 10, 60, 0, 5, 0, 0, 0};
    QL31_MASK s = Make({"5555", "5555"});
    // Subtraction stops at zero: 50 - 10 is 40, while 50 - 60 gives 0.
    ASSERT_EQ(QL31MaskSub(&s, plane, 4, &out), 0);
    EXPECT_EQ(At(out, 0, 0), 50);
    EXPECT_EQ(At(out, 1, 0), 40);
    EXPECT_EQ(At(out, 2, 0), 0);
    EXPECT_EQ(At(out, 0, 1), 45);
    QL31_MASK small = {};
    ASSERT_EQ(QL31MaskCreate(mgr(), &small, 3, 2), 0);
    EXPECT_EQ(QL31MaskUnion(&a, &small, &out), VQL_ERR_SIZE);
    for (QL31_MASK* p : {&a, &b, &out, &empty, &s, &small}) QL31MaskRelease(mgr(), p);
}

// Selects the pixels to fill; a receives the number passed just after the callback.
int32_t Above(uint8_t p, int32_t a) { return p > a; }
uint8_t Half(uint8_t p, int32_t) { return static_cast<uint8_t>(p / 2); }

TEST_F(SkinMask, FillsAndFloods) {
    QL31_MASK m = Make({"#..#", "#.##", "##.."});
    // Without a callback the pixels equal to the given number, here 0, are taken, and without a
    // value function they get the last argument. The result is the number of pixels written.
    EXPECT_EQ(QL31MaskFill(&m, nullptr, 0, nullptr, 7), 5);
    EXPECT_EQ(At(m, 1, 0), 7);
    // The five pixels now at 7 are not above 100, so only the seven at 255 are halved to 127.
    EXPECT_EQ(QL31MaskFill(&m, Above, 100, Half, 0), 7);
    EXPECT_EQ(At(m, 0, 0), 127);
    QL31MaskRelease(mgr(), &m);
    QL31_MASK f = Make({"#..#", "#.#.", "##.."});
    // Reaches (1, 0), (2, 0) and (1, 1). The valid rectangle then becomes the box of the filled
    // pixels, with right 2 + 1 and bottom 1 + 1.
    EXPECT_EQ(QL31MaskFillBySeed(mgr(), &f, 1, 0, nullptr, 0, nullptr, 5), 3);
    EXPECT_EQ(At(f, 2, 0), 5);
    EXPECT_EQ(At(f, 3, 1), 0);  // not 4-connected to the start pixel
    EXPECT_EQ(f.left, 1);
    EXPECT_EQ(f.top, 0);
    EXPECT_EQ(f.right, 3);
    EXPECT_EQ(f.bottom, 2);
    // Filling with the value the pixels already have writes nothing.
    EXPECT_EQ(QL31MaskFillBySeed(mgr(), &f, 1, 0, nullptr, 5, nullptr, 5), 0);
    QL31MaskRelease(mgr(), &f);
}

TEST_F(SkinMask, LabellingMergesAndFlagsTheBorder) {
    QL31_MASK m = Make({"#.#...", "#.#.#.", "###...", "......"});
    std::vector<int16_t> labels(6 * 4, -1);
    QL31_REGION regions[8];
    // The arms of the U meet only in its third row, so labels handed out from the top have to be
    // merged later. The label map is packed at the mask's width of 6, whereas the mask itself is
    // read at its own pitch.
    const int32_t n = QL31MaskColor(m.data, 6, 4, m.pitch, nullptr, 255, labels.data(), regions, 8);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(labels[0], 1);
    EXPECT_EQ(labels[2], 1);  // the U shape is one region
    EXPECT_EQ(labels[1 * 6 + 4], 2);
    EXPECT_EQ(labels[3 * 6], 0);
    EXPECT_EQ(regions[0].count, 7);
    // Table entries carry a label counted from 0 plus the border flag, while the map counts from 1
    // and keeps 0 for the background.
    EXPECT_EQ(regions[0].label, 0 | kQL31RegionTouchesBorder);
    EXPECT_EQ(regions[1].count, 1);
    EXPECT_EQ(regions[1].label, 1);
    // A table of one entry keeps the first region only.
    EXPECT_EQ(QL31MaskColor(m.data, 6, 4, m.pitch, nullptr, 255, labels.data(), regions, 1), 1);
    // A region that finds no room in the table is also cleared from the map.
    EXPECT_EQ(labels[1 * 6 + 4], 0);
    QL31MaskRelease(mgr(), &m);
}

TEST_F(SkinMask, ConvexOutlineClosesTheHull) {
    QL31_MASK m = Make({".......", "...#...", ".......", ".#...#.", "......."});
    const int32_t n = QL31MaskConvex(&m, nullptr, 255, nullptr, 100);
    EXPECT_GT(n, 0);
    EXPECT_EQ(At(m, 3, 3), 100);  // the base between the two lower points
    EXPECT_EQ(At(m, 2, 2), 100);  // the left edge
    EXPECT_EQ(At(m, 0, 0), 0);
    QL31MaskRelease(mgr(), &m);
}

TEST_F(SkinMask, ErodeAndDilateWindows) {
    QL31_MASK m = Make({".....", ".....", "..#..", ".....", "....."});
    QL31_MASK d = Make({".....", ".....", ".....", ".....", "....."});
    ASSERT_EQ(QL31MaskDilate(mgr(), &m, &d, 1), 0);  // r = 0 copies
    for (int y = 0; y < 5; ++y) EXPECT_EQ(memcmp(m.data + y * m.pitch, d.data + y * d.pitch, 5), 0) << y;
    ASSERT_EQ(QL31MaskDilate(mgr(), &m, &d, 3), 0);
    EXPECT_EQ(At(d, 1, 1), 255);
    EXPECT_EQ(At(d, 3, 3), 0);  // the last row and column the dilation visits are 2
    // Source and target are the same, so writing directly would let fresh 255s spread into later
    // windows.
    ASSERT_EQ(QL31MaskDilate(mgr(), &m, &m, 3), 0);  // in place through a temporary
    EXPECT_EQ(At(m, 1, 1), 255);
    // The window around (2, 2) includes (3, 3), which the dilation left at 0, so the minimum there
    // is 0.
    ASSERT_EQ(QL31MaskErode(mgr(), &m, &m, 3), 0);
    EXPECT_EQ(At(m, 2, 2), 0);
    QL31_MASK e = Make({"#####", "#####", "#####", "#####", "####."});
    ASSERT_EQ(QL31MaskErode(mgr(), &e, &d, 3), 0);
    EXPECT_EQ(At(d, 3, 3), 0);
    EXPECT_EQ(At(d, 2, 2), 255);
    // d held 0 here before the call, so the 255 was carried over from e.
    EXPECT_EQ(At(d, 4, 3), 255);  // the last column keeps its value
    for (QL31_MASK* p : {&m, &d, &e}) QL31MaskRelease(mgr(), p);
}

TEST(SkinMaskMemory, InPlaceMorphologyWithoutMemoryKeepsTheMask) {
    // One 48 x 48 mask takes 2304 bytes; a temporary of the same size would bring the total to
    // 4608, more than the pool holds.
    pexlin_test::ArenaPool pool(4096);
    QL31_MASK m = {};
    ASSERT_EQ(QL31MaskCreate(pool.manager(), &m, 48, 48), 0);
    memset(m.data, 9, 48 * 48);
    EXPECT_EQ(QL31MaskDilate(pool.manager(), &m, &m, 3), VQL_ERR_NOMEM);
    EXPECT_EQ(m.data[0], 9);
    QL31MaskRelease(pool.manager(), &m);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
