// The makeup image toolkit: pixel access, creation, copies, resizing, drawing, integrals and hue.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "makeup_test_support.h"
#include "vts_image.h"

namespace {

using namespace pexlin_makeup;
using makeup_test::GreyImage;

// One pixel is read from each layout at row 0. The expected value packs three components as first
// << 16, second << 8 and third. For the YUV layouts that is Y, U, V whatever their order in
// memory, so a mixed-up byte order changes the result.
TEST(MakeupImage, PixelAccessByInteriorCode) {
    uint8_t row[32];
    // Each byte is its own offset plus 10, so an expected value tells which byte was read: 16
    // comes from byte 6.
    for (int i = 0; i < 32; ++i) {
        row[i] = static_cast<uint8_t>(10 + i);
    }
    // The hundreds digit tells the chroma planes apart and the last digit is the index. At x = 3 a
    // halved layout gives 101 and 201, a full-width one 103 and 203.
    uint8_t p1[8] = {100, 101, 102, 103, 104, 105, 106, 107};
    uint8_t p2[8] = {200, 201, 202, 203, 204, 205, 206, 207};
    const struct {
        uint32_t code;
        int32_t x;
        uint32_t pixel;
        // What vtsImgGetY returns. It is 0 for codes where that call yields no luma, even when
        // vtsImgGetPixel still returns a pixel.
        uint8_t y;
    } cases[] = {
        {0x10100011, 3, (13u << 16) | 0x8080, 13},
        {0x00200013, 2, (16u << 16) | (17u << 8) | 18u, 16},
        {0x00700013, 1, (13u << 16) | (14u << 8) | 15u, 0},
        {0x21200013, 3, (16u << 16) | (15u << 8) | 17u, 16},  // pair 1: Y0 14 U 15 Y1 16 V 17
        {0x22200013, 2, (15u << 16) | (14u << 8) | 16u, 15},  // U Y0 V Y1
        {0x24200013, 3, (15u << 16) | (16u << 8) | 17u, 15},  // Y0 Y1 U V
        {0x25200013, 2, (16u << 16) | (17u << 8) | 15u, 16},  // Y1 V Y0 U: even x reads byte 2
        {0x25200013, 3, (14u << 16) | (17u << 8) | 15u, 14},
        {0x23200013, 9, (27u << 16) | (34u << 8) | 38u, 0},   // second group of 8
        {0x30200013, 3, (13u << 16) | (101u << 8) | 201u, 13},
        {0x10200013, 3, (13u << 16) | (103u << 8) | 203u, 13},
        {0x01600013, 1, 0u, 0},
    };
    for (const auto& c : cases) {
        // The case with x = 9 lies past the width of 8, so it relies on the column not being
        // checked against the width. The read stays inside row: pixel 9 uses bytes 17, 24 and 28
        // of 32.
        const __tag_VSVL_OFFSCREEN img = {c.code, 8, 1, {row, p1, p2, nullptr}, {32, 8, 8, 0}};
        EXPECT_EQ(vtsImgGetPixel(&img, c.x, 0), c.pixel) << std::hex << c.code;
        EXPECT_EQ(vtsImgGetY(&img, c.x, 0), c.y) << std::hex << c.code;
    }
}

// The pixel (8, 2) has even coordinates, so in layouts with shared chroma it is the first pixel of
// its pair or block. The three bytes 0x40, 0x50 and 0x60 differ, which exposes swapped components.
TEST(MakeupImage, SetThenGetRoundTripsWhereBothExist) {
    const uint32_t codes[] = {0x00200013, 0x00700013, 0x21200013, 0x22200013, 0x25200013, 0x23200013,
                              0x30200013, 0x36200013, 0x50200013, 0x51200013, 0x52200013, 0x10200013};
    for (uint32_t code : codes) {
        // A new pool per format ties a block that is not returned to the format that took it.
        pexlin_test::ArenaPool pool(1 << 20);
        __tag_VSVL_OFFSCREEN img;
        ASSERT_EQ(vtsImgCreate(pool.manager(), &img, code, 16, 6), VTS_OK) << std::hex << code;
        // vtsImgCreate is not relied on to clear the pixels. After this fill a component that
        // vtsImgSetPixel skipped reads as 0.
        vtsImgSet(&img, 0);
        vtsImgSetPixel(&img, 8, 2, 0x405060);
        EXPECT_EQ(vtsImgGetPixel(&img, 8, 2), 0x405060u) << std::hex << code;
        vtsImgRelease(pool.manager(), &img);
        // The pointer must be cleared and the block returned. Either check alone would pass if
        // release did only half the work.
        EXPECT_EQ(img.plane[0], nullptr);
        EXPECT_TRUE(pool.AllGivenBack());
    }
}

// An odd size of 5 x 3 shows the rounding. The luma pitch becomes 8 and the rows 4, and each
// chroma plane is 4 x 2, so the planes take 32 + 8 + 8 = 48 bytes one after the other.
TEST(MakeupImage, CreateLaysPlanesOutInOneBlock) {
    pexlin_test::ArenaPool pool(1 << 20);
    const uint32_t before = pool.Usage().freeBytes;
    __tag_VSVL_OFFSCREEN img;
    ASSERT_EQ(vtsImgCreate(pool.manager(), &img, 0x50200013, 5, 3), VTS_OK);
    EXPECT_EQ(img.pitch[0], 8);
    EXPECT_EQ(img.pitch[1], 4);
    EXPECT_EQ(img.pitch[2], 4);
    EXPECT_EQ(img.plane[1], img.plane[0] + 8 * 4);
    EXPECT_EQ(img.plane[2], img.plane[1] + 4 * 2);
    // A lower bound is used because the pool may take more than the 48 bytes of pixels for one
    // block.
    EXPECT_GE(before - pool.Usage().freeBytes, 48u);
    vtsImgRelease(pool.manager(), &img);
    // A refused code must not take memory either, which the pool check after it confirms.
    EXPECT_EQ(vtsImgCreate(pool.manager(), &img, 0x00400099, 5, 3), VTS_ERR_FORMAT);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupImage, OffsetMovesEveryPlane) {
    uint8_t buf[4096];
    __tag_VSVL_OFFSCREEN img = {0x51200013, 64, 32, {buf, buf + 2048, nullptr, nullptr}, {64, 64, 0, 0}};
    // Plane 0 moves by 4 + 6 * 64 bytes. In the interleaved chroma plane the row is halved to 3,
    // but the column stays 4, because two pixels share one two-byte pair.
    vtsImgOffset(&img, 4, 6);
    EXPECT_EQ(img.plane[0], buf + 4 + 6 * 64);
    EXPECT_EQ(img.plane[1], buf + 2048 + 4 + 3 * 64);
    __tag_VSVL_OFFSCREEN packed = {0x21200013, 16, 4, {buf, nullptr, nullptr, nullptr}, {32, 0, 0, 0}};
    // Two bytes per pixel here: 2 * 2 + 1 * 32 = 36. The BGR case below has three, giving 2 * 3 +
    // 48 = 54.
    vtsImgOffset(&packed, 2, 1);
    EXPECT_EQ(packed.plane[0], buf + 4 + 32);
    __tag_VSVL_OFFSCREEN bgr = {0x00700013, 16, 4, {buf, nullptr, nullptr, nullptr}, {48, 0, 0, 0}};
    vtsImgOffset(&bgr, 2, 1);
    EXPECT_EQ(bgr.plane[0], buf + 6 + 48);
}

TEST(MakeupImage, CopiesCheckCodesPlanesAndSizes) {
    GreyImage a(6, 4, 9), b(6, 4, 0), small(5, 4, 0);
    EXPECT_EQ(vtsImgCpy(&a.img, &b.img), VTS_OK);
    EXPECT_EQ(b.bytes, a.bytes);
    // A difference in size is reported with the plane error, not with a code of its own.
    EXPECT_EQ(vtsImgCpy(&a.img, &small.img), VTS_ERR_PLANE);
    EXPECT_EQ(vtsImgCpy(&a.img, &a.img), VTS_OK);
    // Copying the descriptor copies only pointers, so other and a.img share pixels and differ in
    // the format alone.
    __tag_VSVL_OFFSCREEN other = a.img;
    other.format = 0x00700013;
    EXPECT_EQ(vtsImgCpy(&a.img, &other), VTS_ERR_FORMAT);
    __tag_VSVL_OFFSCREEN noPlane = b.img;
    noPlane.plane[0] = nullptr;
    EXPECT_EQ(vtsImgCpy(&a.img, &noPlane), VTS_ERR_PLANE);
    GreyImage c(6, 4, 0);
    // The arguments are source x, y, then destination x, y, then width and height. The block fills
    // columns 4-5 and rows 2-3, which ends exactly at the 6 x 4 border and is still accepted.
    EXPECT_EQ(vtsImgCpyEx(&a.img, 1, 1, &c.img, 4, 2, 2, 2), VTS_OK);
    EXPECT_EQ(c.at(4, 2), 9);
    EXPECT_EQ(c.at(5, 3), 9);
    EXPECT_EQ(c.at(3, 2), 0);
    EXPECT_EQ(vtsImgCpyEx(&a.img, 1, 1, &c.img, 5, 2, 2, 2), VTS_ERR_PLANE);  // leaves the destination
}

TEST(MakeupImage, PlanarCopyOfARectangleHalvesChroma) {
    pexlin_test::ArenaPool pool(1 << 20);
    __tag_VSVL_OFFSCREEN src, dst;
    ASSERT_EQ(vtsImgCreate(pool.manager(), &src, 0x50200013, 8, 8), VTS_OK);
    ASSERT_EQ(vtsImgCreate(pool.manager(), &dst, 0x50200013, 8, 8), VTS_OK);
    vtsImgSet(&src, 7);
    vtsImgSet(&dst, 0);
    // The 4 x 4 block at (4, 4) covers the 2 x 2 chroma cells from (2, 2).
    ASSERT_EQ(vtsImgCpyEx(&src, 0, 0, &dst, 4, 4, 4, 4), VTS_OK);
    EXPECT_EQ(vtsImgGetPixel(&dst, 5, 5), 0x070707u);
    EXPECT_EQ(vtsImgGetPixel(&dst, 3, 3), 0u);
    // This pixel lies on a copied row but left of the block. Its chroma cell is (1, 2), so it
    // catches a chroma copy that starts one column too early.
    EXPECT_EQ(vtsImgGetPixel(&dst, 2, 5), 0u);
    vtsImgRelease(pool.manager(), &src);
    vtsImgRelease(pool.manager(), &dst);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupImage, GreyResizeModes) {
    std::vector<uint8_t> src(64, 255), dst(16, 0);
    vtsGrayResize(src.data(), 8, 8, 8, dst.data(), 4, 4, 4, 3);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 255));
    for (int i = 0; i < 64; ++i) {
        src[i] = static_cast<uint8_t>(i);
    }
    vtsGrayResize(src.data(), 8, 8, 8, dst.data(), 4, 4, 4, 0);
    // Index 5 is (1, 1) of the 4 x 4 result. Mode 0 takes the single source pixel (2, 2), which is
    // 18.
    EXPECT_EQ(dst[5], src[2 * 8 + 2]);
    vtsGrayResize(src.data(), 8, 8, 8, dst.data(), 4, 4, 4, 1);
    // Block rows 2-3, columns 2-3: max 27, centre (3, 3) = 27.
    EXPECT_EQ(dst[5], 27);
    std::vector<uint8_t> big(256, 1);
    vtsGrayResize(src.data(), 8, 8, 8, big.data(), 16, 16, 16, 1);  // enlarging: only mode 0 acts
    EXPECT_EQ(big, std::vector<uint8_t>(256, 1));
    vtsGrayResize(src.data(), 8, 8, 8, big.data(), 16, 16, 16, 0);
    // Index 17 is (1, 1) of the 16 x 16 result and maps back to source (0, 0). That value is 0 and
    // the buffer held 1, so the write is visible.
    EXPECT_EQ(big[17], src[0]);
    EXPECT_EQ(big[255], src[63]);
}

TEST(MakeupImage, ColourResizeEnlargesBilinearly) {
    pexlin_test::ArenaPool pool(1 << 20);
    __tag_VSVL_OFFSCREEN src, dst;
    ASSERT_EQ(vtsImgCreate(pool.manager(), &src, 0x00700013, 2, 1), VTS_OK);
    ASSERT_EQ(vtsImgCreate(pool.manager(), &dst, 0x00700013, 4, 1), VTS_OK);
    vtsImgSetPixel(&src, 0, 0, 0x000000);
    vtsImgSetPixel(&src, 1, 0, 0x646464);
    // Target column x maps to source column x * 2 / 4, that is 0, 0.5, 1 and 1.5. Column 1
    // therefore mixes 0 and 0x64 evenly to 0x32.
    vtsImgResize(&src, &dst, 0);
    EXPECT_EQ(vtsImgGetPixel(&dst, 0, 0), 0u);
    EXPECT_EQ(vtsImgGetPixel(&dst, 1, 0), 0x323232u);  // half way to the next column
    EXPECT_EQ(vtsImgGetPixel(&dst, 2, 0), 0x646464u);  // the last column blends with itself
    EXPECT_EQ(vtsImgGetPixel(&dst, 3, 0), 0x646464u);
    vtsImgRelease(pool.manager(), &src);
    vtsImgRelease(pool.manager(), &dst);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupImage, RectangleEdgesAndClipping) {
    GreyImage g(8, 8, 0);
    // Right and bottom are exclusive: the outline covers columns and rows 2 to 4 and leaves (3, 3)
    // empty.
    const __tag_rect r = {2, 2, 5, 5};
    vtsDrawRectInImage(&g.img, &r, 0xFF0000, 0);
    const char* expected[8] = {"........", "........", "..###...", "..#.#...", "..###...",
                               "........", "........", "........"};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(g.at(x, y) == 255, expected[y][x] == '#') << x << "," << y;
        }
    }
    GreyImage h(8, 8, 0);
    const __tag_rect out = {-3, -3, 20, 20};
    vtsDrawRectInImage(&h.img, &out, 0xFF0000, 1);  // edges outside the image are clipped away
    EXPECT_EQ(h.at(0, 0), 0);
    // VTS_DrawRect takes the thickness before the colour, while vtsDrawRectInImage takes the
    // colour first. Both are integers, so a swapped call still compiles.
    VTS_DrawRect(&h.img, &r, 0, 0x800000);  // an interior code at the interface passes through
    EXPECT_EQ(h.at(2, 2), 0x80);
    GreyImage m(8, 8, 0);
    // The copied descriptor still points at the pixels of m, which is why the result can be read
    // through m.
    __tag_VSVL_OFFSCREEN makeupCode = m.img;
    makeupCode.format = VTS_FMT_GREY1;
    VTS_DrawRect(&makeupCode, &r, 0, 0x400000);
    EXPECT_EQ(m.at(4, 4), 0x40);
}

TEST(MakeupImage, DiscsLinesAndEllipses) {
    GreyImage g(16, 16, 0);
    const VTS_POINT c = {8, 8};
    vtsDrawPointInImage(&g.img, &c, 0xFF0000, 3);
    EXPECT_EQ(g.at(8, 8), 255);
    EXPECT_EQ(g.at(10, 10), 255);  // 4 + 4 < 9
    EXPECT_EQ(g.at(11, 8), 0);     // 9 is not < 9
    // A radius of 0 paints nothing, not even the centre. A painted centre would have changed from
    // 255 to 0x80.
    vtsDrawPointInImage(&g.img, &c, 0x800000, 0);
    EXPECT_EQ(g.at(8, 8), 255);

    GreyImage l(16, 16, 0);
    const VTS_POINT a = {0, 0}, b = {15, 5}, outside = {16, 5};
    // x = 16 is one past the last column. The call refuses the line before drawing any part of it.
    EXPECT_EQ(vtsDrawLineInImage(&l.img, &a, &outside, 0xFF0000, 0), VTS_ERR_POINT_COUNT);
    EXPECT_EQ(l.bytes, std::vector<uint8_t>(256, 0));
    EXPECT_EQ(vtsDrawLineInImage(&l.img, &a, &b, 0xFF0000, 0), VTS_OK);
    EXPECT_EQ(l.at(0, 0), 255);
    EXPECT_EQ(l.at(15, 5), 255);
    EXPECT_EQ(l.at(6, 2), 255);  // y = 5 * 6 / 15 = 2
    GreyImage w(16, 16, 0);
    const VTS_POINT top = {4, 0}, bottom = {4, 15};
    // Thickness 1 adds one pixel on both sides, so column 4 becomes columns 3 to 5.
    EXPECT_EQ(vtsDrawLineInImage(&w.img, &top, &bottom, 0xFF0000, 1), VTS_OK);
    EXPECT_EQ(w.at(3, 7), 255);
    EXPECT_EQ(w.at(5, 7), 255);
    EXPECT_EQ(w.at(6, 7), 0);

    GreyImage e(32, 32, 0);
    // With centre (16, 16) and half axes 10 and 5 the curve passes (26, 16) and (16, 21). The
    // centre stays 0 because only the outline is drawn.
    const VTS_ELLIPSE ring = {16, 16, 10, 5, 0};
    vtsDrawEllipseInImage(&e.img, &ring, 0xFF0000);
    EXPECT_EQ(e.at(26, 16), 255);
    EXPECT_EQ(e.at(16, 21), 255);
    EXPECT_EQ(e.at(16, 16), 0);
}

TEST(MakeupImage, ValidRectangleOfBgrImages) {
    pexlin_test::ArenaPool pool(1 << 20);
    __tag_VSVL_OFFSCREEN img;
    ASSERT_EQ(vtsImgCreate(pool.manager(), &img, 0x00700013, 10, 6), VTS_OK);
    vtsImgSet(&img, 255);
    __tag_rect r;
    // When every pixel has the given colour, left comes back as the width and lies beyond right. A
    // caller has to test for this before using the rectangle.
    vtsImgGetValidRect(&r, &img, 0xFFFFFF);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 6);
    EXPECT_EQ(r.right, 1);
    EXPECT_EQ(r.bottom, 6);
    vtsImgSetPixel(&img, 3, 2, 0);
    vtsImgSetPixel(&img, 7, 4, 0);
    // Left and top are inclusive, right and bottom exclusive: pixels at (3, 2) and (7, 4) give 3,
    // 2, 8, 5.
    vtsImgGetValidRect(&r, &img, 0xFFFFFF);
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 8);
    EXPECT_EQ(r.bottom, 5);
    vtsImgRelease(pool.manager(), &img);
    GreyImage g(4, 4);
    // For a grey image right is set to 0. The rectangle still held 8 from the call before, so the
    // 0 was written here.
    vtsImgGetValidRect(&r, &g.img, 0);
    EXPECT_EQ(r.right, 0);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupImage, IntegralAndBoxMean) {
    const uint8_t src[6] = {1, 2, 3, 4, 5, 250};
    // The tables have one extra row and column of zeros, so a 3 x 2 source needs 4 x 3 entries.
    // Entry [row * 4 + column] sums the source above and to the left of it: the last one is 1 + 2
    // + 3 + 4 + 5 + 250 = 265.
    uint16_t sums[3 * 4];
    int32_t squares[3 * 4];
    vtsIntegral(src, 3, 16, sums, squares, 4, 3, 2);
    EXPECT_EQ(sums[0], 0);
    EXPECT_EQ(sums[4 + 1], 1);
    EXPECT_EQ(sums[8 + 3], 265);
    EXPECT_EQ(squares[8 + 3], 1 + 4 + 9 + 16 + 25 + 62500);
    // The table of squares is optional. With 272 in place of 16 the source bytes are summed as
    // signed values.
    vtsIntegral(src, 3, 272, sums, nullptr, 4, 3, 2);
    EXPECT_EQ(sums[8 + 3], static_cast<uint16_t>(15 - 6));  // 250 is -6 as a signed byte

    pexlin_test::ArenaPool pool(1 << 20);
    std::vector<uint8_t> flat(16 * 16, 90), out(16 * 16, 0);
    ASSERT_EQ(vtsSmoothBlock(pool.manager(), flat.data(), 16, 16, out.data(), 16, 16, 16, 16, 2), VTS_OK);
    EXPECT_EQ(out[8 * 16 + 8], 90);
    EXPECT_LT(out[0], 90);  // the zero border lowers the mean
    ASSERT_EQ(vtsSmoothBlock(pool.manager(), flat.data(), 16, 16, out.data(), 16, 16, 16, 16, 3), VTS_OK);
    // The window sums to 9 * 90 = 810. The factor is cut from 932067.6 to 932067, and 810 * 932067
    // >> 23 gives 89.
    EXPECT_EQ(out[8 * 16 + 8], 89);  // floor(2^23 / 9) truncates
    std::vector<uint8_t> untouched(16 * 16, 7);
    // A window larger than the 16 x 16 image still answers VTS_OK but leaves the output as it was.
    ASSERT_EQ(vtsSmoothBlock(pool.manager(), flat.data(), 16, 16, untouched.data(), 16, 16, 16, 16, 17), VTS_OK);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16 * 16, 7));
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupImage, HueOfLipsAndSkin) {
    // Neutral chroma has no hue, and 255 marks that.
    EXPECT_EQ(vtsYUV2Hue(128, 128, 128), 255);
    // A red pixel: G well below R.
    const uint8_t red = vtsYUV2Hue(76, 85, 255);
    EXPECT_LT(red, 40);
    // Two pairs in Y0 U Y1 V order: pixels 0 and 1 are red, pixels 2 and 3 grey.
    const uint8_t yuyv[8] = {76, 85, 76, 255, 128, 128, 128, 128};
    uint8_t hue[4];
    vtsYUYVIMG2Hue(yuyv, 8, hue, 4, 4, 1);
    EXPECT_NEAR(hue[0], red, 1);
    EXPECT_EQ(hue[2], 255);
    // V comes before U here. Reading the pair in the other order would exchange 85 and 255 and
    // give another hue than the direct call.
    const uint8_t swapped[4] = {76, 255, 76, 85};  // Y1 V Y0 U
    vtsY1VY0UIMG2Hue(swapped, 4, hue, 4, 2, 1);
    EXPECT_EQ(hue[0], red);
    EXPECT_EQ(hue[1], red);
    const uint8_t yuv[6] = {76, 85, 255, 128, 128, 128};
    vtsYUVIMG2Hue(yuv, 6, hue, 4, 2, 1);
    EXPECT_NEAR(hue[0], red, 1);
    EXPECT_EQ(hue[1], 255);
}

}  // namespace
