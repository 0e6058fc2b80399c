// Bilinear resizes of 3-byte and packed 4:2:2 images.
#include <gtest/gtest.h>

#include <vector>

#include "arena_pool.h"
#include "reshape_fixture.h"

namespace {

using reshape_test::Noise;

// A single-plane image without row padding, filled with noise by byte index. The descriptor points
// into the object's own vector, so copying a Packed, or giving the vector new storage, needs
// plane[0] set again.
struct Packed {
    uint32_t format;
    int32_t w, h;
    std::vector<uint8_t> bytes;
    __tag_VSVL_OFFSCREEN desc;
    Packed(uint32_t fmt, int32_t width, int32_t height, int32_t bpp, uint32_t seed)
        : format(fmt), w(width), h(height), bytes(static_cast<size_t>(width) * bpp * height) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Noise(static_cast<uint32_t>(i), 3, seed);
        memset(&desc, 0, sizeof(desc));
        desc.format = fmt;
        desc.width = w;
        desc.height = h;
        desc.plane[0] = bytes.data();
        desc.pitch[0] = w * bpp;
    }
};

class ImageResizeTest : public ::testing::Test {
protected:
    // Checked after each test, so the resizers must return their working memory on refusals as
    // well as on success.
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }
    pexlin_test::ArenaPool pool_{1 << 20};
};

TEST_F(ImageResizeTest, EqualSizesReproduceTheSource) {
    for (uint32_t format : {0x201u, 0x204u, 0x501u, 0x506u}) {
        const int32_t bpp = format < 0x500 ? 3 : 2;
        Packed src(format, 24, 10, bpp, 1);
        std::vector<uint8_t> dst(src.bytes.size(), 0);
        ASSERT_EQ(ImageResize_BL(pool_.manager(), &src.desc, dst.data(), 24, 10, 24 * bpp), 0);
        EXPECT_EQ(dst, src.bytes) << format;
    }
    Packed yuyv(0x501, 24, 10, 2, 2);
    std::vector<uint8_t> same(yuyv.bytes.size(), 0);
    ASSERT_EQ(ImageResize_BL_Y(pool_.manager(), &yuyv.desc, same.data(), 24, 10, 48), 0);
    // In this layout luma sits in the even bytes. The odd chroma bytes must keep their initial 0,
    // because the luma resize does not write them.
    for (size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i], i % 2 == 0 ? yuyv.bytes[i] : 0) << i;
}

TEST_F(ImageResizeTest, HalvingAveragesPairs) {
    Packed src(0x201, 8, 4, 3, 5);
    std::vector<uint8_t> dst(4 * 2 * 3, 0);
    ASSERT_EQ(ImageResize_BL(pool_.manager(), &src.desc, dst.data(), 4, 2, 12), 0);
    auto at = [&](int32_t x, int32_t y, int c) { return static_cast<int32_t>(src.bytes[y * 24 + 3 * x + c]); };
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            for (int c = 0; c < 3; ++c) {
                // At half size each destination pixel falls midway between two source pixels, so
                // both weights are 64 of 128. U and L are the upper and lower rows in Q7, and
                // mixing them gives Q14, rounded by 8192. For 10, 20 over 30, 40: U = 1920, L =
                // 4480, result 25.
                const int32_t U = at(2 * x, 2 * y, c) * 128 + 64 * (at(2 * x + 1, 2 * y, c) - at(2 * x, 2 * y, c));
                const int32_t L =
                    at(2 * x, 2 * y + 1, c) * 128 + 64 * (at(2 * x + 1, 2 * y + 1, c) - at(2 * x, 2 * y + 1, c));
                EXPECT_EQ(dst[y * 12 + 3 * x + c], (64 * (L - U) + U * 128 + 8192) >> 14);
            }
        }
    }
}

TEST_F(ImageResizeTest, EnlargingClampsBothEdges) {
    // With pixel centres aligned, destination pixel 0 maps to 0.5 * 0.4 - 0.5 = -0.3 and pixel 9
    // to 3.3. Both lie outside the source columns 0 to 3 and must clamp rather than read past the
    // row.
    Packed src(0x201, 4, 4, 3, 9);
    std::vector<uint8_t> dst(10 * 10 * 3, 0);
    ASSERT_EQ(ImageResize_BL(pool_.manager(), &src.desc, dst.data(), 10, 10, 30), 0);
    // The first row and column take source pixel 0; the right edge zone copies the last column.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(dst[c], src.bytes[c]);
        for (int32_t x = 9; x < 10; ++x) EXPECT_EQ(dst[3 * x + c], src.bytes[3 * 3 + c]);
    }
}

TEST_F(ImageResizeTest, LumaOfTheSwappedLayoutKeepsItsBytes) {
    Packed src(0x506, 8, 2, 2, 4);
    // In this layout a four-byte group holds the even pixel's luma at byte 2 and the odd pixel's
    // at byte 0. The fill of 0x55 exposes any write to the chroma bytes 1 and 3.
    std::vector<uint8_t> dst(16 * 2 * 2, 0x55);
    ASSERT_EQ(ImageResize_BL_Y(pool_.manager(), &src.desc, dst.data(), 16, 2, 32), 0);
    // Doubling: destination pixels 0 and 1 both map near source pixel 0 (byte 2 of group 0).
    EXPECT_EQ(dst[2], src.bytes[2]);  // even pixel's luma at byte 2
    EXPECT_EQ(dst[1], 0x55);          // chroma bytes untouched
    EXPECT_EQ(dst[3], 0x55);
    // The right edge zone takes the last source pixel's luma (pixel 7: byte 12 of group 3).
    EXPECT_EQ(dst[4 * 7 + 0], src.bytes[12]);
}

TEST_F(ImageResizeTest, YuyvToBgrConvertsFullRange) {
    Packed src(0x501, 2, 1, 2, 0);
    src.bytes = {128, 128, 200, 178};  // Y0 128, U 128, Y1 200, V 178
    // Assigning to the vector may replace its storage, so the descriptor is pointed at it again.
    src.desc.plane[0] = src.bytes.data();
    std::vector<uint8_t> dst(6, 0);
    ASSERT_EQ(ImageResize_BL_ToBGR24(pool_.manager(), &src.desc, dst.data(), 2, 1, 6), 0);
    // V is centred on 128, so 178 counts as 50. U is 128 and adds nothing, which leaves blue equal
    // to luma.
    const int32_t V = 50;
    EXPECT_EQ(dst[0], 128);
    // The factors are Q14 with 8192 for rounding. For luma 128, green is 128 - 35.7 = 92 and red
    // is 128 + 70.2 = 198.
    EXPECT_EQ(dst[1], std::max(0, (128 * 16384 - 11698 * V + 8192) >> 14));
    EXPECT_EQ(dst[2], std::min(255, (128 * 16384 + 22987 * V + 8192) >> 14));
    EXPECT_EQ(dst[3], 200);
    // Red would be 200 + 70 = 270 here, so this checks the clamp at 255.
    EXPECT_EQ(dst[5], 255);
}

TEST_F(ImageResizeTest, RefusalsLeaveTheDestination) {
    Packed swapped(0x506, 8, 2, 2, 1), planar(0x601, 8, 2, 1, 1), odd(0x501, 7, 2, 2, 1);
    std::vector<uint8_t> dst(64, 0x11);
    const std::vector<uint8_t> before = dst;
    EXPECT_EQ(ImageResize_BL_ToBGR24(pool_.manager(), &swapped.desc, dst.data(), 4, 2, 12), WDL_ERR_UNSUPPORTED);
    EXPECT_EQ(ImageResize_BL(pool_.manager(), &planar.desc, dst.data(), 4, 2, 8), WDL_ERR_UNSUPPORTED);
    EXPECT_EQ(ImageResize_BL_Y(pool_.manager(), &planar.desc, dst.data(), 4, 2, 8), WDL_ERR_UNSUPPORTED);
    // Two pixels share one chroma pair in this layout, so a source 7 pixels wide is refused.
    EXPECT_EQ(ImageResize_BL(pool_.manager(), &odd.desc, dst.data(), 4, 2, 8), WDL_ERR_PARAM);
    // Four pixels of 2 bytes need a pitch of at least 8; 4 would make the rows overlap.
    EXPECT_EQ(ImageResize_BL(pool_.manager(), &swapped.desc, dst.data(), 4, 2, 4), WDL_ERR_PARAM);
    EXPECT_EQ(ImageResize_BL(pool_.manager(), &swapped.desc, nullptr, 4, 2, 8), WDL_ERR_PARAM);
    EXPECT_EQ(ImageResize_BL(pool_.manager(), nullptr, dst.data(), 4, 2, 8), WDL_ERR_PARAM);
    EXPECT_EQ(ImageResize_BL(pool_.manager(), &swapped.desc, dst.data(), 0, 2, 8), WDL_ERR_PARAM);
    // One comparison after all the refusals is enough, since a write by any of them would remain
    // visible.
    EXPECT_EQ(dst, before);
    // The working block (tables and two rows for 100 x 50) does not fit a 1 KiB pool.
    pexlin_test::ArenaPool tiny(1024);
    std::vector<uint8_t> big(100 * 2 * 50, 0x22);
    const std::vector<uint8_t> bigBefore = big;
    EXPECT_EQ(ImageResize_BL(tiny.manager(), &swapped.desc, big.data(), 100, 50, 200), WDL_ERR_NOMEM);
    EXPECT_EQ(big, bigBefore);
    // The fixture's teardown watches only its own pool, so this one is checked by hand.
    EXPECT_TRUE(tiny.AllGivenBack());
}

}  // namespace
