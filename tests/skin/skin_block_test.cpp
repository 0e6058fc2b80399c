// Block records, mirror filling, block <-> image transfers and channel access.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "arena_pool.h"
#include "ql31_block.h"
#include "ql31_channel.h"
#include "ql31_plane.h"
#include "skin_test_data.h"
#include "vql.h"

namespace {

using namespace pexlin_skin;

using skin_test::RandomBytes;

// Gives each test its own pool of 1 MiB and checks after the test body that everything taken from
// it was returned. Each block must therefore be released before a test ends; an ASSERT that leaves
// a test early can add a second failure here.
class SkinBlock : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{1 << 20};
    MMemMgr mgr() { return pool_.manager(); }
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }
};

TEST_F(SkinBlock, InitAllocatesOnceAndKeepsAnExistingBuffer) {
    // The record starts zeroed because a buffer already present in it is kept, so a stray pointer
    // would be taken for one.
    QL31_BLOCK b = {};
    ASSERT_EQ(QL31B_Create(mgr(), &b, 0x10, 5, 3), 0);
    EXPECT_EQ(b.pitch, 8);
    uint8_t* data = b.data;
    // Width and format take the new values, but pitch and buffer stay as created. The width of 30
    // now exceeds the pitch of 8, so a caller must keep to the memory of the first creation.
    ASSERT_EQ(QL31B_Init_Ex(mgr(), &b, 0x110, 30, 2), 0);  // reshaped, not reallocated
    EXPECT_EQ(b.data, data);
    EXPECT_EQ(b.pitch, 8);
    EXPECT_EQ(b.width, 30);
    EXPECT_EQ(b.format, 0x110u);
    QL31B_Release(mgr(), &b);
    EXPECT_EQ(b.data, nullptr);
    QL31B_Release(mgr(), &b);

    QL31_BORDER_BLOCK be = {};
    const __tag_rect border = {2, 1, 3, 4};
    // The border holds thicknesses, not coordinates, in the order left, top, right, bottom. The
    // record's size includes them: 2 + 6 + 3 = 11 columns and 1 + 5 + 4 = 10 rows.
    ASSERT_EQ(QL31BE_Init_Ex(mgr(), &be, 0x10, &border, 6, 5), 0);
    EXPECT_EQ(be.width, 11);
    EXPECT_EQ(be.height, 10);
    QL31_BLOCK valid;
    // The result is a view into the same buffer, so only the bordered block is released.
    QL31BE_ValidBlock(&valid, &be);
    EXPECT_EQ(valid.data, be.data + 2 + 1 * be.pitch);
    EXPECT_EQ(valid.width, 6);
    EXPECT_EQ(valid.height, 5);
    QL31BE_Release(mgr(), &be);

    QL31_CHANNEL_BLOCK cb = {};
    const int32_t size[2] = {7, 3};
    ASSERT_EQ(QL31CB_Init_Ex(mgr(), &cb, 0x10, nullptr, size, 40, 30), 0);
    EXPECT_EQ(cb.left + cb.top + cb.right + cb.bottom, 0);
    EXPECT_EQ(cb.width, 7);
    EXPECT_EQ(cb.imageWidth, 40);
    const QL31_CHANNEL_BLOCK before = cb;
    QL31CB_OffSetValidRect(&cb, 0, 0);
    EXPECT_EQ(memcmp(&before, &cb, sizeof(cb)), 0);
    // Border and image position move together: buffer column c still stands for image column x -
    // left + c, as 3 - 3 equals 0 - 0.
    QL31CB_OffSetValidRect(&cb, 3, 2);
    EXPECT_EQ(cb.left, 3);
    EXPECT_EQ(cb.top, 2);
    EXPECT_EQ(cb.x, 3);
    QL31CB_Release(mgr(), &cb);

    QL31_BLOCK huge = {};
    pexlin_test::ArenaPool tiny(256);
    // 64 * 64 = 4096 samples cannot come from 256 bytes. The size is recorded even so, which means
    // success shows in the return code or the data pointer, not in the width.
    EXPECT_EQ(QL31B_Create(tiny.manager(), &huge, 0x10, 64, 64), VQL_ERR_NOMEM);
    EXPECT_EQ(huge.data, nullptr);
    EXPECT_EQ(huge.width, 64);
    __tag_rect r;
    QL31SetRectExt(&r, 5);
    EXPECT_EQ(r.left + r.top + r.right + r.bottom, 20);
}

TEST(SkinMirrorFill, ReflectsAboutTheEdgeWithoutRepeatingIt) {
    // Row of 8: valid columns 2..5 (4 wide), left border 2, right border 2.
    uint8_t row[3 * 8];
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 8; ++x) row[y * 8 + x] = static_cast<uint8_t>(y * 10 + x);
    }
    // Right and bottom are exclusive: columns 2 to 5 and row 1 alone are valid. Column x mirrors
    // to 2 * 2 - x on the left and to 2 * 5 - x on the right.
    const __tag_rect valid = {2, 1, 6, 2};
    QL31MirrorFill(row, 8, 3, 8, 0x10, &valid);
    EXPECT_EQ(row[8 + 1], 13);  // column 1 takes column 3
    EXPECT_EQ(row[8 + 0], 14);  // column 0 takes column 4
    EXPECT_EQ(row[8 + 6], 14);  // column 6 takes column 4 (about column 5)
    EXPECT_EQ(row[8 + 7], 13);
    // Single valid row: rows above and below repeat it (the reflection stays inside the data).
    for (int x = 0; x < 8; ++x) {
        // Reflecting row 0 about row 1 would need row 2, which is not valid, so row 1 is used.
        // Columns 0, 1, 6 and 7 match too, because the columns are filled before whole rows are
        // copied.
        EXPECT_EQ(row[x], row[8 + x]) << x;
        EXPECT_EQ(row[16 + x], row[8 + x]) << x;
    }
}

TEST(SkinMirrorFill, CornersAndNoOps) {
    std::vector<uint8_t> buf = RandomBytes(10 * 10, 3);
    const std::vector<uint8_t> original = buf;
    const __tag_rect all = {0, 0, 10, 10};
    QL31MirrorFill(buf.data(), 10, 10, 10, 0x10, &all);
    EXPECT_EQ(buf, original);
    const __tag_rect inner = {3, 3, 7, 7};
    QL31MirrorFill(buf.data(), 10, 10, 10, 0x20, &inner);  // two bytes a sample: nothing
    EXPECT_EQ(buf, original);
    QL31MirrorFill(buf.data(), 10, 10, 10, 0x110, &inner);
    auto at = [&](int x, int y) { return buf[y * 10 + x]; };
    auto orig = [&](int x, int y) { return original[y * 10 + x]; };
    // Column 0 mirrors to 2 * 3 - 0 = 6 and row 0 likewise to row 6, so the corner gets its value
    // through two fills.
    EXPECT_EQ(at(0, 0), orig(6, 6));  // corner: row 6 after its column fill
    EXPECT_EQ(at(9, 3), orig(3, 3));  // column 9 takes column 3 (about column 6)
    EXPECT_EQ(at(5, 1), orig(5, 5));
    for (int y = 3; y < 7; ++y) {
        for (int x = 3; x < 7; ++x) EXPECT_EQ(at(x, y), orig(x, y));
    }
    // Borders far wider than the valid area never read outside it.
    std::vector<uint8_t> wide(40 * 3, 0);
    wide[40 + 20] = 99;
    const __tag_rect one = {20, 1, 21, 2};
    QL31MirrorFill(wide.data(), 40, 3, 40, 0x10, &one);
    EXPECT_EQ(wide[40 + 0], 99);
    EXPECT_EQ(wide[40 + 21], 99);  // the right fill stops at 2R - L = 22 columns
    // Unlike the left fill, which reaches column 0 from 20 columns away, the right one covers no
    // more columns than the valid area is wide, here one.
    EXPECT_EQ(wide[40 + 22], 0);
}

TEST_F(SkinBlock, LoadMirrorAndStoreAChannelBlockAtTheImageCorner) {
    const int32_t iw = 24, ih = 20;
    std::vector<uint8_t> image = RandomBytes(iw * ih, 5);
    const std::vector<uint8_t> original = image;
    QL31_CHANNEL_BLOCK cb = {};
    const __tag_rect border = {4, 4, 4, 4};
    const int32_t size[2] = {8, 8};
    ASSERT_EQ(QL31CB_Init_Ex(mgr(), &cb, 0x10, &border, size, iw, ih), 0);
    // Load through a view re-anchored to the first in-image sample, then fill the rest.
    QL31_CHANNEL_BLOCK view = cb;
    // The view shares the buffer of cb but has its own borders. With x = 0 and left = 4 the offset
    // is max(0, -4) = 0, and right and bottom become 0 because the 16 x 16 block ends at image
    // column and row 12, inside 24 x 20. The load thus brings in 12 x 12 real samples, and only
    // the left and top borders are left to mirror.
    QL31CB_OffSetValidRect(&view, std::max(0, cb.x - cb.left), std::max(0, cb.y - cb.top));
    view.right = std::max(0, cb.x - cb.left + cb.width - iw);
    view.bottom = std::max(0, cb.y - cb.top + cb.height - ih);
    QL31CB_UpdateValid(&view, 1, image.data(), iw, 0x10000011, 1, 0);
    QL31CB_AutoMirrorFill(&view, 0, 0);
    auto buf = [&](int c, int r) { return cb.data[r * cb.pitch + c]; };
    auto img = [&](int x, int y) { return original[y * iw + x]; };
    EXPECT_EQ(buf(4, 4), img(0, 0));
    // Buffer column 3 mirrors about column 4 to column 5, which holds image column 1.
    EXPECT_EQ(buf(3, 4), img(1, 0));  // mirror of image column 1, column 0 not repeated
    EXPECT_EQ(buf(0, 4), img(4, 0));
    EXPECT_EQ(buf(0, 0), img(4, 4));
    EXPECT_EQ(buf(15, 15), img(11, 11));
    // Store the valid area: nothing changes after a load.
    QL31CB_UpdateValid(&cb, 0, image.data(), iw, 0x10000011, 1, 0);
    EXPECT_EQ(image, original);
    // Change the block, store, and only the valid area reaches the image.
    memset(cb.data, 7, static_cast<size_t>(cb.pitch) * cb.height);
    QL31CB_UpdateValid(&cb, 0, image.data(), iw, 0x10000011, 1, 0);
    for (int y = 0; y < ih; ++y) {
        for (int x = 0; x < iw; ++x) ASSERT_EQ(image[y * iw + x], (x < 8 && y < 8) ? 7 : img(x, y)) << x << "," << y;
    }
    // A block positioned at the image's right edge moves nothing.
    QL31_CHANNEL_BLOCK outside = cb;
    QL31CB_OffSetValidRect(&outside, iw, 0);
    // The block still holds sevens, so an image of ones would show a single stored sample.
    memset(image.data(), 1, image.size());
    QL31CB_UpdateValid(&outside, 0, image.data(), iw, 0x10000011, 1, 0);
    EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 1));
    QL31CB_Release(mgr(), &cb);
}

TEST_F(SkinBlock, InterleavedChannelThroughTheBlock) {
    // Channel 2 of a three-channel picture at (1, 1).
    std::vector<uint8_t> image = RandomBytes(6 * 3 * 4, 8);
    QL31_BLOCK b = {};
    ASSERT_EQ(QL31B_Create(mgr(), &b, 0x10, 3, 2), 0);
    QL31B_UpdateBlock(&b, image.data(), 18, 0x500013, 3, 2, 1, 1, 1);
    // Row 1 of 18 bytes, then pixel 1 of three bytes, then channel 2. The block's third sample of
    // its second row is pixel 3 of image row 2: 36 + 9 + 2.
    EXPECT_EQ(b.data[0], image[18 + 3 + 2]);
    EXPECT_EQ(b.data[b.pitch + 2], image[36 + 9 + 2]);
    QL31B_Release(mgr(), &b);
}

TEST(SkinChannel, PackedPairsSplitAndMerge) {
    uint8_t yuyv[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 91, 92, 93};
    uint8_t y[5] = {}, u[2] = {}, v[2] = {};
    // Four bytes carry two pixels: luma, first chroma, luma, second chroma. Width 5 makes two
    // whole groups, so eight bytes are read and the last luma entry keeps its zero.
    QL31AccessChannel_YC1YC2(yuyv, 12, y, 5, u, 2, v, 2, 5, 1, 1);
    EXPECT_EQ(y[0], 10);
    EXPECT_EQ(y[1], 30);
    EXPECT_EQ(y[3], 70);
    EXPECT_EQ(y[4], 0);  // the fifth pixel is not moved
    EXPECT_EQ(u[1], 60);
    EXPECT_EQ(v[0], 40);
    uint8_t merged[12];
    memset(merged, 0xEE, sizeof(merged));
    QL31AccessChannel_YC1YC2(merged, 12, y, 5, u, 2, v, 2, 5, 1, 0);
    EXPECT_EQ(memcmp(merged, yuyv, 8), 0);
    EXPECT_EQ(merged[8], 0xEE);
    uint8_t y1vy0u[4] = {10, 20, 30, 40};
    // The second pixel's luma comes first in this layout, so byte 2 lands in y[0] and byte 0 in
    // y[1].
    QL31AccessChannel_Y1VY0U(y1vy0u, 4, y, 2, u, 1, v, 1, 2, 1, 1);
    EXPECT_EQ(y[0], 30);
    EXPECT_EQ(y[1], 10);
    EXPECT_EQ(u[0], 40);
    EXPECT_EQ(v[0], 20);
    uint8_t uyvy[4] = {1, 2, 3, 4};
    QL31AccessChannel_C1YC2Y(uyvy, 4, y, 2, u, 1, v, 1, 2, 1, 1);
    EXPECT_EQ(y[0], 2);
    EXPECT_EQ(y[1], 4);
    EXPECT_EQ(u[0], 1);
    EXPECT_EQ(v[0], 3);
    uint8_t group[16];
    for (int i = 0; i < 16; ++i) group[i] = static_cast<uint8_t>(i);
    uint8_t gy[8], gu[4], gv[4];
    // A group of 16 bytes is eight lumas, four samples of u and four of v. Width 9 holds one such
    // group, which is all the destinations have room for.
    QL31AccessChannel_Y8C44(group, 16, gy, 8, gu, 4, gv, 4, 9, 1, 1);
    EXPECT_EQ(gy[7], 7);
    EXPECT_EQ(gu[3], 11);
    EXPECT_EQ(gv[0], 12);
    uint8_t pairs[6] = {1, 2, 3, 4, 5, 6}, c1[3], c2[3];
    QL31AccessChannel_C1C2(pairs, 6, c1, 3, c2, 3, 3, 1, 1);
    EXPECT_EQ(c1[2], 5);
    EXPECT_EQ(c2[0], 2);
}

TEST(SkinChannel, GenericAccessAlignedAndNot) {
    const std::vector<uint8_t> image = RandomBytes(2 * 20 * 2, 4);
    alignas(4) uint8_t aligned[24];
    uint8_t storage[25];
    // Of two neighbouring addresses at most one is a multiple of four, so stepping on by one when
    // needed gives an unaligned pointer; the 25th byte makes room for that.
    uint8_t* unaligned = (reinterpret_cast<uintptr_t>(storage) & 3) == 0 ? storage + 1 : storage;
    std::vector<uint8_t> img = image;
    ASSERT_EQ(QL31AccessChannel(img.data(), 40, aligned, 12, 12, 2, 2, 0, 0x10, 1), 0);
    ASSERT_EQ(QL31AccessChannel(img.data(), 40, unaligned, 12, 12, 2, 2, 0, 0x10, 1), 0);
    EXPECT_EQ(memcmp(aligned, unaligned, 24), 0);
    EXPECT_EQ(aligned[13], image[40 + 2]);
    EXPECT_EQ(QL31AccessChannel(img.data(), 40, aligned, 12, 12, 2, 2, 0, 0x40, 1), kQL31ErrSampleCode);
    // Two-byte samples: pitches count 16-bit samples.
    uint16_t wide[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    uint16_t one[2];
    ASSERT_EQ(QL31AccessChannel(reinterpret_cast<uint8_t*>(wide), 4, reinterpret_cast<uint8_t*>(one), 2, 2, 1, 2, 1,
                                0x20, 1),
              0);
    EXPECT_EQ(one[0], 0x2222);
    EXPECT_EQ(one[1], 0x4444);
}

TEST(SkinChannel, FullResolutionChannelsAndPrecisionPairs) {
    uint16_t deep[3] = {1000, 4, 16383};
    uint8_t b0, b1, b2;
    QL31AccessChannel_YC1C2(reinterpret_cast<uint8_t*>(deep), 3, 0x2020, &b0, 1, &b1, 1, &b2, 1, 0x10, 1, 1, 1);
    EXPECT_EQ(b0, (1000 + 32) >> 6);
    EXPECT_EQ(b2, 255);  // (16383 + 32) >> 6 = 256 saturates instead of wrapping to 0
    uint16_t w0, w1, w2;
    QL31AccessChannel_YC1C2(reinterpret_cast<uint8_t*>(deep), 3, 0x2020, reinterpret_cast<uint8_t*>(&w0), 1,
                            reinterpret_cast<uint8_t*>(&w1), 1, reinterpret_cast<uint8_t*>(&w2), 1, 0x20, 1, 1, 1);
    // Reading into 16 bits multiplies by 4, so even 16383 becomes 65532 and fits. Writing back
    // divides by 4 with rounding, and it writes all three channels, so w0 and w2 must still hold
    // what was read.
    EXPECT_EQ(w0, 4000);
    w1 = 18;
    QL31AccessChannel_YC1C2(reinterpret_cast<uint8_t*>(deep), 3, 0x2020, reinterpret_cast<uint8_t*>(&w0), 1,
                            reinterpret_cast<uint8_t*>(&w1), 1, reinterpret_cast<uint8_t*>(&w2), 1, 0x20, 1, 1, 0);
    EXPECT_EQ(deep[1], 5);  // (18 + 2) >> 2
    uint8_t bgr[3] = {1, 2, 3};
    QL31AccessChannel_YC1C2(bgr, 3, 0x10, &b0, 1, &b1, 1, &b2, 1, 0x10, 1, 1, 1);
    EXPECT_EQ(b2, 3);
    QL31AccessChannel_YC1C2(bgr, 3, 0x20, &b0, 1, &b1, 1, &b2, 1, 0x10, 1, 1, 1);  // other pair: nothing
}

TEST(SkinChannel, LumaOfRgbLayoutsShiftsEveryChannel) {
    uint8_t bgr[3] = {100, 150, 200};
    uint8_t y = 0;
    QL31AccessLuminChannel_BGR888(bgr, 3, &y, 1, 1, 1, 1);
    EXPECT_EQ(y, 159);
    y = 169;
    // Storing a luma adds its change to each channel: 169 - 159 = 10 raises all three by 10.
    QL31AccessLuminChannel_BGR888(bgr, 3, &y, 1, 1, 1, 0);
    EXPECT_EQ(bgr[0], 110);
    EXPECT_EQ(bgr[1], 160);
    EXPECT_EQ(bgr[2], 210);
    uint8_t rgb[3] = {200, 150, 100};
    QL31AccessLuminChannel_RGB888(rgb, 3, &y, 1, 1, 1, 1);
    EXPECT_EQ(y, 159);
    QL31AccessLuminChannel_RGB888(rgb, 3, &y, 1, 1, 1, 0);  // unchanged luma: not written
    EXPECT_EQ(rgb[0], 200);
    uint8_t r565[2] = {0x00, 0xF8};  // R5 = 31
    QL31AccessLuminChannel_RGB565(r565, 2, &y, 1, 1, 1, 1);
    y = static_cast<uint8_t>(y + 20);
    // The change of 20 is scaled to each channel's depth: green, with six bits, rises by 20 >> 2 =
    // 5, while red is already at its maximum of 31. Green is split, with its upper three bits in
    // the second byte and its lower three in the first.
    QL31AccessLuminChannel_RGB565(r565, 2, &y, 1, 1, 1, 0);
    EXPECT_EQ(r565[1] >> 3, 31);  // red saturates
    EXPECT_EQ(((r565[1] & 7) << 3) | (r565[0] >> 5), (20 >> 2));
    uint8_t yyuv[8] = {1, 2, 3, 4, 5, 6, 7, 8}, ly[4];
    // Each group holds two lumas and then two chroma bytes, so the third luma is byte 4.
    QL31AccessLuminChannel_Y2C11(yyuv, 8, ly, 4, 4, 1, 1);
    EXPECT_EQ(ly[2], 5);
    EXPECT_EQ(ly[3], 6);
    uint8_t y1v[4] = {10, 20, 30, 40};
    QL31AccessLuminChannel_Y1VY0U(y1v, 4, ly, 2, 2, 1, 1);
    EXPECT_EQ(ly[0], 30);
}

}  // namespace
