// Interior image records: creation, planes, offsets, copies, pixels, conversions and alignment.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "ql31_image.h"

namespace {

using namespace pexlin_skin;

// Fixture for the tests that create images. Every test gets its own pool, and the check after its
// body fails if a block is still out, so each successful create needs a release. An ASSERT that
// fails midway returns before the releases, so a leak reported next to it may be only a
// consequence.
class SkinImage : public ::testing::Test {
protected:
    // Has to stay well below 4096 x 4096 bytes, because CreationSizes relies on a grey image of
    // that size not fitting.
    pexlin_test::ArenaPool pool_{1 << 20};
    MMemMgr mgr() { return pool_.manager(); }
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }
};

// Width 7 gives luma rows of 8 bytes, so 5 rows take 40. Each chroma plane has 5 / 2 = 2 rows of 4
// bytes, which puts the planes at 0, 40 and 48 and the end at 56.
TEST_F(SkinImage, OddPlanarFourTwoZeroLayout) {
    QL31_IMAGE img = {};
    ASSERT_EQ(QL31ImgCreate(mgr(), &img, QL31_FMT_YUV420PLANAR, 7, 5), 0);
    EXPECT_EQ(img.pitch[0], 8);
    EXPECT_EQ(img.plane[0], nullptr);  // one-buffer form
    EXPECT_EQ(pool_.Usage().usedBytes >= 56u, true);
    // A copy of the record shares the pixel buffer. Only img is released; split and moved merely
    // point into the same block.
    QL31_IMAGE split = img;
    ASSERT_EQ(QL31ImgChunky2Plannar(&split), 0);
    EXPECT_EQ(split.plane[0], img.data);
    EXPECT_EQ(split.plane[1], img.data + 40);
    EXPECT_EQ(split.plane[2], img.data + 48);
    EXPECT_EQ(split.pitch[0], 8);
    EXPECT_EQ(split.pitch[1], 4);
    EXPECT_EQ(split.pitch[2], 4);
    // The last chroma sample is the last byte of the 56-byte buffer.
    EXPECT_EQ(split.plane[2] + 1 * split.pitch[2] + 2, img.data + 56 - 2);
    // Offsetting by (4, 2) moves the chroma planes by (2, 1).
    QL31_IMAGE moved = img;
    // The record is still in one-buffer form here, so the call has to work out the planes before
    // moving them. Luma moves by 2 * 8 + 4 = 20 bytes, each chroma plane by 1 * 4 + 2 = 6.
    ASSERT_EQ(QL31ImgOffset(&moved, 4, 2), 0);
    EXPECT_EQ(moved.plane[0], img.data + 2 * 8 + 4);
    EXPECT_EQ(moved.plane[1], img.data + 40 + 4 + 2);
    EXPECT_EQ(moved.plane[2], img.data + 48 + 4 + 2);
    QL31ImgRelease(mgr(), &img);
    EXPECT_EQ(img.data, nullptr);
    // Releasing a null image pointer must be harmless.
    QL31ImgRelease(mgr(), nullptr);
}

// The byte counts follow from the row pitch and the chroma rows. BGR888 at 5 x 2 needs 15 bytes a
// row, rounded to 16, so 32 in all; YUV420VU at 6 x 4 has 4 luma rows and 2 interleaved chroma
// rows of 8 bytes, so 48.
TEST_F(SkinImage, CreationSizes) {
    const struct {
        uint32_t code;
        int32_t w, h, pitch, bytes;
    } cases[] = {
        {QL31_FMT_GREY, 7, 5, 8, 40},           {QL31_FMT_YUV444PLANAR, 7, 5, 8, 120},
        {QL31_FMT_YUV422PLANAR, 7, 5, 8, 80},   {QL31_FMT_YUV422LP, 7, 5, 8, 80},
        {QL31_FMT_YUV420LP, 7, 5, 8, 56},       {QL31_FMT_YUV420VU, 6, 4, 8, 48},
        {QL31_FMT_YUYV, 7, 3, 16, 48},          {QL31_FMT_RGB565, 3, 2, 8, 16},
        {QL31_FMT_BGR888, 5, 2, 16, 32},        {QL31_FMT_Y8U4V4, 8, 1, 16, 16},
    };
    for (const auto& c : cases) {
        const uint32_t before = pool_.Usage().usedBytes;
        QL31_IMAGE img = {};
        ASSERT_EQ(QL31ImgCreate(mgr(), &img, c.code, c.w, c.h), 0) << std::hex << c.code;
        EXPECT_EQ(img.pitch[0], c.pitch) << std::hex << c.code;
        // Measured as a difference in pool usage, which also counts what the pool adds for itself;
        // the upper bound leaves less than two alignment units for that.
        const uint32_t taken = pool_.Usage().usedBytes - before;
        EXPECT_GE(taken, static_cast<uint32_t>(c.bytes)) << std::hex << c.code;
        EXPECT_LT(taken, static_cast<uint32_t>(c.bytes) + 2 * MMEM_POOL_ALIGN) << std::hex << c.code;
        QL31ImgRelease(mgr(), &img);
    }
    QL31_IMAGE img = {};
    EXPECT_EQ(QL31ImgCreate(mgr(), &img, 11, 8, 8), VQL_ERR_FORMAT);
    EXPECT_EQ(QL31ImgCreate(mgr(), &img, 0x70000013, 8, 8), VQL_ERR_FORMAT);
    EXPECT_EQ(QL31ImgCreate(mgr(), &img, QL31_FMT_GREY, 0, 8), VQL_ERR_NULL);
    // 4096 x 4096 grey needs 16 MiB. The failed call must leave no data pointer behind, as the
    // next check shows.
    EXPECT_EQ(QL31ImgCreate(mgr(), &img, QL31_FMT_GREY, 4096, 4096), VQL_ERR_NOMEM);
    EXPECT_EQ(img.data, nullptr);
}

// A two-plane image keeps the caller's pitch of 1024, so chroma starts after 8 * 1024 bytes. In
// the one-buffer planar form the pitches come from the width instead: 640 for luma and 320 for
// chroma, whatever pitch[0] held.
TEST_F(SkinImage, SplitKeepsTwoPlanePitchAndRecomputesThreePlanePitches) {
    std::vector<uint8_t> buf(1024 * 12);
    QL31_IMAGE lp = {};
    lp.width = 640;
    lp.height = 8;
    lp.format = QL31_FMT_YUV420LP;
    lp.pitch[0] = 1024;
    lp.data = buf.data();
    ASSERT_EQ(QL31ImgChunky2Plannar(&lp), 0);
    EXPECT_EQ(lp.pitch[0], 1024);
    EXPECT_EQ(lp.pitch[1], 1024);
    EXPECT_EQ(lp.plane[1], buf.data() + 8 * 1024);
    QL31_IMAGE planar = lp;
    planar.format = QL31_FMT_YUV420PLANAR;
    // The split above filled the plane pointers, and the copy took them along. Clearing plane[0]
    // puts the record back into one-buffer form.
    planar.plane[0] = nullptr;
    planar.pitch[0] = 1024;
    ASSERT_EQ(QL31ImgChunky2Plannar(&planar), 0);
    EXPECT_EQ(planar.pitch[0], 640);
    EXPECT_EQ(planar.pitch[1], 320);
    QL31_IMAGE unknown = lp;
    unknown.format = 0x53000013;
    unknown.plane[0] = nullptr;
    EXPECT_EQ(QL31ImgChunky2Plannar(&unknown), VQL_ERR_FORMAT);
    QL31_IMAGE packed = lp;
    packed.format = QL31_FMT_YUYV;
    packed.plane[0] = nullptr;
    // Packed layouts have nothing to split: the call succeeds and leaves the planes unset.
    EXPECT_EQ(QL31ImgChunky2Plannar(&packed), 0);
    EXPECT_EQ(packed.plane[0], nullptr);
}

// Layouts with a single plane move the data pointer itself, by x times the bytes per pixel: 3 for
// grey at x = 3, 8 for YUYV at x = 4, 15 for BGR888 at x = 5. The buffers are vectors, so nothing
// goes back to the pool.
TEST_F(SkinImage, OffsetOfGreyAndPackedStaysOneBuffer) {
    std::vector<uint8_t> buf(64 * 8);
    QL31_IMAGE grey = {};
    grey.width = 60;
    grey.height = 8;
    grey.format = QL31_FMT_GREY;
    grey.pitch[0] = 64;
    grey.data = buf.data();
    ASSERT_EQ(QL31ImgOffset(&grey, 3, 2), 0);
    EXPECT_EQ(grey.data, buf.data() + 2 * 64 + 3);
    EXPECT_EQ(grey.plane[0], nullptr);
    QL31_IMAGE yuyv = grey;
    yuyv.format = QL31_FMT_YUYV;
    // The grey offset has already moved data, so it is reset before the next offset is measured.
    yuyv.data = buf.data();
    ASSERT_EQ(QL31ImgOffset(&yuyv, 4, 1), 0);
    EXPECT_EQ(yuyv.data, buf.data() + 64 + 8);
    QL31_IMAGE bgr = yuyv;
    bgr.format = QL31_FMT_BGR888;
    bgr.data = buf.data();
    ASSERT_EQ(QL31ImgOffset(&bgr, 5, 1), 0);
    EXPECT_EQ(bgr.data, buf.data() + 64 + 15);
    QL31_IMAGE lp = {};
    lp.width = 16;
    lp.height = 8;
    lp.format = QL31_FMT_YUV420LP;
    lp.pitch[0] = 16;
    lp.data = buf.data();
    ASSERT_EQ(QL31ImgOffset(&lp, 6, 3), 0);
    EXPECT_EQ(lp.plane[0], buf.data() + 3 * 16 + 6);
    EXPECT_EQ(lp.plane[1], buf.data() + 8 * 16 + 1 * 16 + 6);  // x bytes, y/2 rows
}

TEST_F(SkinImage, CopyChecksCodesAndSizes) {
    QL31_IMAGE a = {}, b = {}, c = {};
    ASSERT_EQ(QL31ImgCreate(mgr(), &a, QL31_FMT_YUV420PLANAR, 7, 5), 0);
    ASSERT_EQ(QL31ImgCreate(mgr(), &b, QL31_FMT_YUV420PLANAR, 7, 5), 0);
    ASSERT_EQ(QL31ImgCreate(mgr(), &c, QL31_FMT_YUV420LP, 7, 5), 0);
    // Values 1 to 56 leave no zero in the source, so a zero in the destination means the byte was
    // not written.
    for (int i = 0; i < 56; ++i) a.data[i] = static_cast<uint8_t>(i + 1);
    memset(b.data, 0, 56);
    memset(c.data, 0, 56);
    EXPECT_EQ(QL31ImgCpy(&a, &a), 0);
    // Both layouts take 56 bytes at this size, so only the format code can reject the copy, and it
    // must do so before writing anything.
    EXPECT_EQ(QL31ImgCpy(&a, &c), VQL_ERR_FORMAT);
    for (int i = 0; i < 56; ++i) ASSERT_EQ(c.data[i], 0);
    ASSERT_EQ(QL31ImgCpy(&a, &b), 0);
    // Luma 7 of 8 bytes a row, chroma 3 of 4 bytes a row on 2 rows.
    for (int y = 0; y < 5; ++y) {
        // Column 7 is row padding and must keep its zero.
        for (int x = 0; x < 8; ++x) EXPECT_EQ(b.data[y * 8 + x], x < 7 ? a.data[y * 8 + x] : 0) << y << "," << x;
    }
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < 8; ++i) {
            const int at = 40 + p * 8 + i;
            EXPECT_EQ(b.data[at], (i % 4) < 3 ? a.data[at] : 0) << p << "," << i;
        }
    }
    QL31_IMAGE small = b;
    small.width = 6;
    EXPECT_EQ(QL31ImgCpy(&a, &small), VQL_ERR_SIZE);
    QL31ImgRelease(mgr(), &a);
    QL31ImgRelease(mgr(), &b);
    QL31ImgRelease(mgr(), &c);
}

TEST_F(SkinImage, PixelsOfEveryLayout) {
    // Position (5, 3) is odd both ways, so the subsampled layouts have to find the chroma shared
    // with a neighbour.
    const uint32_t codes[] = {QL31_FMT_YUV,          QL31_FMT_BGR888,       QL31_FMT_RGB888,   QL31_FMT_YUYV,
                              QL31_FMT_UYVY,         QL31_FMT_Y1VY0U,       QL31_FMT_Y8U4V4,   QL31_FMT_YUV444PLANAR,
                              QL31_FMT_YUV422PLANAR, QL31_FMT_YUV420PLANAR, QL31_FMT_YUV422LP, QL31_FMT_YUV420LP,
                              QL31_FMT_YUV420VU};
    for (uint32_t code : codes) {
        QL31_IMAGE img = {};
        ASSERT_EQ(QL31ImgCreate(mgr(), &img, code, 16, 4), 0);
        // Three different bytes, so swapped channels would show.
        const uint32_t v = 0x102030;
        ASSERT_EQ(QL31ImgSetPixel(&img, 5, 3, v), 0) << std::hex << code;
        EXPECT_EQ(QL31ImgGetPixel(&img, 5, 3), v) << std::hex << code;
        // Reading outside the image yields 0, the same as a pixel of value 0; writing outside
        // reports an error.
        EXPECT_EQ(QL31ImgGetPixel(&img, 16, 0), 0u);
        EXPECT_EQ(QL31ImgSetPixel(&img, -1, 0, v), VQL_ERR_NULL);
        QL31ImgRelease(mgr(), &img);
    }
    QL31_IMAGE img = {};
    ASSERT_EQ(QL31ImgCreate(mgr(), &img, QL31_FMT_RGB565, 4, 1), 0);
    ASSERT_EQ(QL31ImgSetPixel(&img, 1, 0, 0xFFFFFF), 0);
    // Only the top 5, 6 and 5 bits survive, and the lost low bits come back as zeros: 255 turns
    // into 248, 252 and 248.
    EXPECT_EQ(QL31ImgGetPixel(&img, 1, 0), (248u << 16) | (252u << 8) | 248u);
    QL31ImgRelease(mgr(), &img);
    ASSERT_EQ(QL31ImgCreate(mgr(), &img, QL31_FMT_GREY, 4, 2), 0);
    ASSERT_EQ(QL31ImgSetPixel(&img, 3, 1, 0x7F1122), 0);
    // Grey stores only the top byte; the other two read back as 0.
    EXPECT_EQ(QL31ImgGetPixel(&img, 3, 1), 0x7F0000u);
    QL31ImgRelease(mgr(), &img);
    // Sharing: a 4:2:0 pixel's chroma belongs to its 2 x 2 block.
    ASSERT_EQ(QL31ImgCreate(mgr(), &img, QL31_FMT_YUV420LP, 4, 4), 0);
    memset(img.data, 0, 24);
    QL31ImgSetPixel(&img, 2, 2, 0x405060);
    // Luma at (3, 3) is still the 0 from the memset, while the chroma comes from the write at (2,
    // 2).
    EXPECT_EQ(QL31ImgGetPixel(&img, 3, 3), 0x005060u);
    QL31ImgRelease(mgr(), &img);
}

TEST_F(SkinImage, FormatDispatcherRoutes) {
    QL31_IMAGE rgb = {}, bgr = {}, r565 = {}, grey = {}, i420 = {};
    ASSERT_EQ(QL31ImgCreate(mgr(), &rgb, QL31_FMT_RGB888, 4, 2), 0);
    ASSERT_EQ(QL31ImgCreate(mgr(), &bgr, QL31_FMT_BGR888, 4, 2), 0);
    ASSERT_EQ(QL31ImgCreate(mgr(), &r565, QL31_FMT_RGB565, 4, 2), 0);
    ASSERT_EQ(QL31ImgCreate(mgr(), &grey, QL31_FMT_GREY, 4, 2), 0);
    ASSERT_EQ(QL31ImgCreate(mgr(), &i420, QL31_FMT_YUV420PLANAR, 4, 2), 0);
    for (int i = 0; i < 24; ++i) rgb.data[i] = static_cast<uint8_t>(10 * i);
    ASSERT_EQ(QL31ImgFmtTrans(&rgb, &bgr), 0);
    EXPECT_EQ(bgr.data[0], rgb.data[2]);
    EXPECT_EQ(bgr.data[2], rgb.data[0]);
    ASSERT_EQ(QL31ImgFmtTrans(&rgb, &r565), 0);
    // The route goes one way only: BGR888 to grey is accepted further down.
    EXPECT_EQ(QL31ImgFmtTrans(&grey, &bgr), VQL_ERR_FORMAT);
    EXPECT_EQ(QL31ImgFmtTrans(&i420, &r565), VQL_ERR_FORMAT);  // no direct YUV to RGB565 route
    ASSERT_EQ(QL31ImgFmtTrans(&bgr, &grey), 0);
    ASSERT_EQ(QL31ImgFmtTrans(&bgr, &i420), 0);
    ASSERT_EQ(QL31ImgFmtTrans(&i420, &bgr), 0);
    QL31_IMAGE bgr2 = {};
    ASSERT_EQ(QL31ImgCreate(mgr(), &bgr2, QL31_FMT_BGR888, 4, 2), 0);
    ASSERT_EQ(QL31ImgFmtTrans(&bgr, &bgr2), 0);  // equal codes copy
    // Four pixels of 3 bytes fill a 12-byte row without padding, so all 24 bytes are image content
    // and can be compared.
    EXPECT_EQ(memcmp(bgr.data, bgr2.data, 24), 0);
    for (QL31_IMAGE* p : {&rgb, &bgr, &r565, &grey, &i420, &bgr2}) QL31ImgRelease(mgr(), p);
}

// The result is in pixels, not bytes: YUYV and BGR888 both turn 9 into 10 despite their different
// pixel sizes.
TEST(SkinImageAlign, WidthsRoundByLayout) {
    EXPECT_EQ(QL31ImgAlign(QL31_FMT_Y8U4V4, 9), 16);
    EXPECT_EQ(QL31ImgAlign(QL31_FMT_YUYV, 9), 10);
    EXPECT_EQ(QL31ImgAlign(QL31_FMT_YUV, 9), 12);
    EXPECT_EQ(QL31ImgAlign(QL31_FMT_YUV420PLANAR, 9), 12);
    EXPECT_EQ(QL31ImgAlign(QL31_FMT_BGR888, 9), 10);
    EXPECT_EQ(QL31ImgAlign(QL31_FMT_GREY, -3), 0);
}

// The position in the table is the public code, so the order of the entries matters. Codes outside
// the table pass through unchanged, -1 as its unsigned value, so this call signals no error; an
// unsupported code such as 11 is refused only when an image is created.
TEST(SkinImageCodes, PublicCodesTurnIntoInteriorCodes) {
    const uint32_t expected[] = {0x10000011, 0x24000013, 0x20000013, 0x51000013, 0x52800013, 0x50000013,
                                 0x30000013, 0x23000013, 0x21000013, 0x35000013, 0x10000013, 11,
                                 0x13,       0x22000013, 0x500013,   0x400013};
    for (int32_t code = 0; code < 16; ++code) EXPECT_EQ(QL31InteriorFormat(code), expected[code]) << code;
    EXPECT_EQ(QL31InteriorFormat(99), 99u);
    EXPECT_EQ(QL31InteriorFormat(-1), 0xFFFFFFFFu);
}

}  // namespace
