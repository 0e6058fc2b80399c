// Laplacian pyramids over image blocks: geometry, placement, loading and storing, and analysis
// followed by synthesis.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "arena_pool.h"
#include "ql31_pyramid.h"
#include "vql.h"

namespace {

using namespace pexlin_skin;

// A smooth frame: neighbouring samples differ little, so details stay within -128..127.
std::vector<uint8_t> SmoothPlane(int32_t w, int32_t h, uint32_t seed) {
    // A fixed seed gives the same plane on each run, so a failing sample can be looked at again.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        // The ramp adds 0 to 89 and the noise 0 to 39, so samples lie in 60..188 and cannot wrap
        // in a byte.
        for (int32_t x = 0; x < w; ++x) v[y * w + x] = static_cast<uint8_t>(60 + (x * 3 + y * 2) % 90 + rng() % 40);
    }
    return v;
}

class SkinPyramid : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{16 << 20};
    MMemMgr mgr() { return pool_.manager(); }
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }

    // A 4:2:0 planar frame in one buffer of its own.
    struct Frame {
        std::vector<uint8_t> pixels;
        // The plane pointers refer into pixels. Moving a Frame keeps them valid because the vector
        // hands over its buffer; a copied Frame would still point into the buffer of its source.
        QL31_IMAGE image;
    };
    static Frame I420(int32_t w, int32_t h, uint32_t seed) {
        Frame f;
        // The three planes use different seeds, so mixing up U and V would change the samples.
        const std::vector<uint8_t> y = SmoothPlane(w, h, seed), u = SmoothPlane(w / 2, h / 2, seed + 1),
                                   v = SmoothPlane(w / 2, h / 2, seed + 2);
        f.pixels = y;
        f.pixels.insert(f.pixels.end(), u.begin(), u.end());
        f.pixels.insert(f.pixels.end(), v.begin(), v.end());
        f.image = QL31_IMAGE{};
        f.image.width = w;
        f.image.height = h;
        f.image.format = QL31_FMT_YUV420PLANAR;
        f.image.pitch[0] = w;
        f.image.pitch[1] = f.image.pitch[2] = w / 2;
        // The addresses are taken only after all planes are appended, because a growing vector may
        // move its buffer.
        f.image.plane[0] = f.pixels.data();
        f.image.plane[1] = f.pixels.data() + w * h;
        // Luma takes w * h bytes and U a quarter of that. For 96 x 64, U starts at 6144 and V at
        // 7680.
        f.image.plane[2] = f.pixels.data() + w * h * 5 / 4;
        return f;
    }
};

TEST_F(SkinPyramid, DriverGeometryOfLevelsAndDetails) {
    QL31_IMAGE_PYRAMID p = {};
    const int32_t n = 6;
    // The outer border halves with each level: 256, 128, 64, 32, 16, 8. Starting from 8 << (n - 1)
    // therefore leaves exactly the inner border of 8 at the coarsest level.
    const __tag_rect outer = {8 << (n - 1), 8 << (n - 1), 8 << (n - 1), 8 << (n - 1)}, inner = {8, 8, 8, 8};
    const int32_t block[2] = {64, 32};
    ASSERT_EQ(QL31IPB_Init_Ex(mgr(), &p, QL31_FMT_YUV420PLANAR, 640, 480, block, &outer, &inner, n, 4, 1), 0);
    ASSERT_EQ(p.channels, 3);
    const QL31_PYRAMID& luma = p.pyramid[0];
    EXPECT_EQ(luma.level[0].left, 256);
    // The level spans the block of 64 with a border of 256 on each side, 576 in all.
    EXPECT_EQ(luma.level[0].width, 256 + 64 + 256);
    EXPECT_EQ(luma.level[5].left, 8);
    EXPECT_EQ(luma.level[3].bottom, 32);
    // There is one detail block fewer than there are levels, since a detail is the difference
    // between a level and the next coarser one. The detail border stays at 8 and does not halve.
    for (int k = 0; k < n - 1; ++k) EXPECT_EQ(luma.detail[k].left, 8) << k;
    EXPECT_EQ(luma.detail[0].format, 0x110u);
    EXPECT_EQ(luma.level[1].imageWidth, 320);
    // Shared details start at the level's first valid sample.
    EXPECT_EQ(luma.detail[2].data + 8 + 8 * luma.detail[2].pitch,
              luma.level[2].data + luma.level[2].left + luma.level[2].top * luma.level[2].pitch);
    // Chroma of 4:2:0: half block, half image, half outer border.
    const QL31_PYRAMID& u = p.pyramid[1];
    EXPECT_EQ(u.levels, 4);
    EXPECT_EQ(u.level[0].imageWidth, 320);
    EXPECT_EQ(u.level[0].imageHeight, 240);
    EXPECT_EQ(u.level[0].left, 128);
    // The valid width is the level width without its two borders, here half of the 64-wide block.
    EXPECT_EQ(u.level[0].width - u.level[0].left - u.level[0].right, 32);
    EXPECT_EQ(u.level[0].height - u.level[0].top - u.level[0].bottom, 16);
    // Placement divides the chroma positions by two.
    EXPECT_EQ(QL31IPB_SetPosEx(&p, 600, 100, 64, 32, 640, 480), 1);
    EXPECT_EQ(u.level[0].x, 300);
    EXPECT_EQ(u.level[0].y, 50);
    // At the right edge the valid width is what remains of the image at every level.
    EXPECT_EQ(luma.level[0].width - luma.level[0].left - luma.level[0].right, 40);
    EXPECT_EQ(luma.level[1].width - luma.level[1].left - luma.level[1].right, 20);
    EXPECT_EQ(u.level[0].width - u.level[0].left - u.level[0].right, 20);
    // Reuse with other counts is refused; with the same counts it reshapes without allocating.
    const uint32_t used = pool_.Usage().usedBlocks;
    // The chroma level count is 3 here instead of 4. The refusal must leave the pyramid usable,
    // because the next call reshapes the same one.
    EXPECT_EQ(QL31IPB_Init_Ex(mgr(), &p, QL31_FMT_YUV420PLANAR, 640, 480, block, &outer, &inner, n, 3, 1), VQL_ERR_NULL);
    ASSERT_EQ(QL31IPB_Init_Ex(mgr(), &p, QL31_FMT_YUV420PLANAR, 640, 480, block, &outer, &inner, n, 4, 1), 0);
    EXPECT_EQ(pool_.Usage().usedBlocks, used);
    QL31IPB_Release(mgr(), &p);
    EXPECT_EQ(p.pyramid, nullptr);
}

TEST_F(SkinPyramid, StoreAfterLoadChangesNothingAndTheCornerIsMirrored) {
    Frame f = I420(96, 64, 3);
    const std::vector<uint8_t> original = f.pixels;
    QL31_IMAGE_PYRAMID p = {};
    const __tag_rect outer = {16, 16, 16, 16}, inner = {8, 8, 8, 8};
    const int32_t block[2] = {32, 32};
    ASSERT_EQ(QL31IPB_Init_Ex(mgr(), &p, f.image.format, 96, 64, block, &outer, &inner, 2, 2, 1), 0);
    QL31IPB_SetPosEx(&p, 0, 0, 32, 32, 96, 64);
    // The last argument gives the direction: 1 copies the image into level 0, 0 copies level 0
    // back into the image. The position must be set first, as it decides which part of the image
    // is moved.
    QL31IPB_UpdateBlock(&p, &f.image, 1);
    const QL31_CHANNEL_BLOCK& l0 = p.pyramid[0].level[0];
    // buf counts from the start of the level memory, borders included, so the block begins at (16,
    // 16); img counts in image coordinates.
    auto buf = [&](int c, int r) { return l0.data[r * l0.pitch + c]; };
    auto img = [&](int x, int y) { return original[y * 96 + x]; };
    EXPECT_EQ(buf(16, 16), img(0, 0));
    // Left of the image the samples are mirrored around column 0 without repeating it. Buffer
    // column c below 16 shows image column 16 - c, so 15 shows 1 and 0 shows 16.
    EXPECT_EQ(buf(15, 16), img(1, 0));
    EXPECT_EQ(buf(0, 16), img(16, 0));
    EXPECT_EQ(buf(0, 0), img(16, 16));
    // Buffer column 56 lies past the block, which ends at 47. The image is 96 wide, so real
    // samples exist there and no mirroring is needed.
    EXPECT_EQ(buf(16 + 40, 16 + 5), img(40, 5));  // the right border comes from the image
    QL31IPB_UpdateBlock(&p, &f.image, 0);
    EXPECT_EQ(f.pixels, original);
    QL31IPB_Release(mgr(), &p);
}

TEST_F(SkinPyramid, AnalysisThenSynthesisGivesBackTheBlock) {
    // The positions are the top left corner, a block touching no edge, one ending at the right
    // edge (64 + 32 = 96) and one ending at the bottom (40 + 24 = 64).
    for (const auto& pos : {std::pair<int, int>{0, 0}, {32, 16}, {64, 32}, {48, 40}}) {
        Frame f = I420(96, 64, 11);
        const std::vector<uint8_t> original = f.pixels;
        QL31_IMAGE_PYRAMID p = {};
        const int32_t n = 3;
        const __tag_rect outer = {8 << (n - 1), 8 << (n - 1), 8 << (n - 1), 8 << (n - 1)}, inner = {8, 8, 8, 8};
        const int32_t block[2] = {32, 24};
        ASSERT_EQ(QL31IPB_Init_Ex(mgr(), &p, f.image.format, 96, 64, block, &outer, &inner, n, 2, 1), 0);
        QL31IPB_SetPosEx(&p, pos.first, pos.second, 32, 24, 96, 64);
        QL31IPB_UpdateBlock(&p, &f.image, 1);
        ASSERT_EQ(QL31IPB_Analysis(mgr(), &p), 0);
        // Details are small signed values now: the level memory no longer holds the block.
        bool changed = false;
        const QL31_CHANNEL_BLOCK& l0 = p.pyramid[0].level[0];
        for (int c = 0; c < 8; ++c) changed = changed || l0.data[(l0.top + 4) * l0.pitch + l0.left + c] != original[0];
        EXPECT_TRUE(changed);
        // Analysis takes the whole image pyramid, but synthesis takes the pyramid of one channel,
        // so it is called once per channel.
        for (int32_t c = 0; c < p.channels; ++c) ASSERT_EQ(QL31PB_Synthesis(mgr(), &p.pyramid[c]), 0);
        // Clearing the frame before the store proves that the samples come from the pyramid, and
        // that the store leaves everything around the luma block alone.
        memset(f.pixels.data(), 0, f.pixels.size());
        QL31IPB_UpdateBlock(&p, &f.image, 0);
        const int32_t x = pos.first, y = pos.second;
        for (int32_t r = 0; r < 64; ++r) {
            for (int32_t c = 0; c < 96; ++c) {
                // For the position (32, 16) this covers columns 32 to 63 and rows 16 to 39.
                const bool inside = c >= x && c < x + 32 && r >= y && r < y + 24;
                ASSERT_EQ(f.pixels[r * 96 + c], inside ? original[r * 96 + c] : 0) << "at " << c << "," << r;
            }
        }
        // Chroma: the half-size valid area comes back too.
        const int32_t base = 96 * 64;
        for (int32_t r = y / 2; r < y / 2 + 12; ++r) {
            for (int32_t c = x / 2; c < x / 2 + 16; ++c) ASSERT_EQ(f.pixels[base + r * 48 + c], original[base + r * 48 + c]);
        }
        QL31IPB_Release(mgr(), &p);
    }
}

TEST_F(SkinPyramid, SeparateDetailsRebuildLikeSharedOnes) {
    const std::vector<uint8_t> plane = SmoothPlane(64, 48, 5);
    std::vector<uint8_t> copy = plane;
    QL31_IMAGE img = {};
    img.width = 64;
    img.height = 48;
    img.format = QL31_FMT_GREY;
    img.pitch[0] = 64;
    img.plane[0] = copy.data();
    // Both ways of keeping details must rebuild the same block. The working image is not refilled
    // between rounds, so the second round starts from what the first one stored.
    for (int32_t share : {0, 1}) {
        QL31_IMAGE_PYRAMID p = {};
        const __tag_rect outer = {16, 16, 16, 16}, inner = {8, 8, 8, 8};
        const int32_t block[2] = {24, 20};
        ASSERT_EQ(QL31IPB_Init_Ex(mgr(), &p, img.format, 64, 48, block, &outer, &inner, 2, 0, share), 0);
        ASSERT_EQ(p.channels, 1);
        QL31IPB_SetPosEx(&p, 20, 12, 24, 20, 64, 48);
        QL31IPB_UpdateBlock(&p, &img, 1);
        ASSERT_EQ(QL31IPB_Analysis(mgr(), &p), 0);
        const QL31_CHANNEL_BLOCK& d = p.pyramid[0].detail[0];
        // Shared details lie inside the level memory. The level border is 16 and the detail border
        // 8, so the detail block starts 16 - 8 = 8 columns and rows in. Separate details must lie
        // elsewhere.
        EXPECT_EQ(d.data == p.pyramid[0].level[0].data + 8 + 8 * d.pitch, share != 0);
        ASSERT_EQ(QL31PB_Synthesis(mgr(), &p.pyramid[0]), 0);
        memset(copy.data(), 0, copy.size());
        QL31IPB_UpdateBlock(&p, &img, 0);
        // The block of 24 x 20 at (20, 12) covers columns 20 to 43 and rows 12 to 31.
        for (int32_t r = 12; r < 32; ++r) {
            for (int32_t c = 20; c < 44; ++c) ASSERT_EQ(copy[r * 64 + c], plane[r * 64 + c]) << share << ":" << c << "," << r;
        }
        QL31IPB_Release(mgr(), &p);
    }
}

TEST_F(SkinPyramid, OneLevelChangesNothing) {
    QL31_PYRAMID p = {};
    const int32_t block[2] = {16, 16};
    ASSERT_EQ(QL31PB_Create(mgr(), &p, 0x10, 32, 32, block, nullptr, nullptr, 1, 1), 0);
    // The whole level is filled, row padding included, so its content is known before the two
    // calls. With one level there is no coarser one to take a difference from, and both must
    // succeed without changing it.
    memset(p.level[0].data, 9, static_cast<size_t>(p.level[0].pitch) * p.level[0].height);
    EXPECT_EQ(QL31PB_Analysis(mgr(), &p, nullptr), 0);
    EXPECT_EQ(QL31PB_Synthesis(mgr(), &p), 0);
    EXPECT_EQ(p.level[0].data[5], 9);
    QL31PB_Release(mgr(), &p);
    QL31PB_Release(mgr(), nullptr);
}

TEST_F(SkinPyramid, LumaOnlyTransfers) {
    // RGB888: only the luma moves, and a store of unchanged luma leaves the pixels.
    std::vector<uint8_t> rgb(16 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> original = rgb;
    QL31_IMAGE img = {};
    img.width = 16;
    img.height = 8;
    img.format = QL31_FMT_RGB888;
    // Three bytes per pixel at a width of 16 give a pitch of 48.
    img.pitch[0] = 48;
    img.data = rgb.data();
    QL31_IMAGE_PYRAMID p = {};
    const int32_t block[2] = {8, 8};
    ASSERT_EQ(QL31IPB_Init_Ex(mgr(), &p, img.format, 16, 8, block, nullptr, nullptr, 1, 0, 1), 0);
    QL31IPB_SetPosEx(&p, 4, 0, 8, 8, 16, 8);
    QL31IPB_UpdateBlock(&p, &img, 1);
    const QL31_CHANNEL_BLOCK& l0 = p.pyramid[0].level[0];
    // The block starts at x = 4 and has no border, so its first luma sample belongs to the pixel
    // at byte 12.
    const uint8_t* px = &original[3 * 4];
    // The weights are scaled by 32768, and 16384 rounds to nearest. The bytes 84, 91 and 98 give
    // 2955929 >> 15 = 90.
    EXPECT_EQ(l0.data[0], (9798 * px[0] + 19235 * px[1] + 3736 * px[2] + 16384) >> 15);
    QL31IPB_UpdateBlock(&p, &img, 0);
    EXPECT_EQ(rgb, original);
    // Raising the stored luma from 90 to 95 must reach the pixel, which shows that the unchanged
    // result above did not come from a store that does nothing.
    l0.data[0] = static_cast<uint8_t>(l0.data[0] + 5);
    QL31IPB_UpdateBlock(&p, &img, 0);
    EXPECT_NE(rgb[12], original[12]);
    QL31IPB_Release(mgr(), &p);
    // A two-plane 4:2:0 pyramid without chroma levels moves plane 0 only.
    std::vector<uint8_t> nv12(16 * 8 * 3 / 2, 50);
    QL31_IMAGE lp = {};
    lp.width = 16;
    lp.height = 8;
    lp.format = QL31_FMT_YUV420LP;
    lp.pitch[0] = 16;
    lp.data = nv12.data();
    // The record can be initialised again because the release cleared its pyramid pointer. No
    // block size is given, and level 0 then has to hold the whole 16 x 8 image.
    ASSERT_EQ(QL31IPB_Init_Ex(mgr(), &p, lp.format, 16, 8, nullptr, nullptr, nullptr, 1, 0, 1), 0);
    QL31IPB_SetPosEx(&p, 0, 0, 16, 8, 16, 8);
    QL31IPB_UpdateBlock(&p, &lp, 1);
    memset(p.pyramid[0].level[0].data, 1, static_cast<size_t>(p.pyramid[0].level[0].pitch) * 8);
    QL31IPB_UpdateBlock(&p, &lp, 0);
    // The buffer holds 128 luma bytes followed by 64 chroma bytes, so index 127 is the last luma
    // sample and 128 the first chroma one.
    EXPECT_EQ(nv12[16 * 8 - 1], 1);
    EXPECT_EQ(nv12[16 * 8], 50);  // chroma untouched
    QL31IPB_Release(mgr(), &p);
}

}  // namespace
