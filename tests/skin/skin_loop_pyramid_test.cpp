// Loop pyramids: window-by-window transfers and analysis against whole-image kernels.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "arena_pool.h"
#include "ql31_loop_pyramid.h"
#include "ql31_pyramid_kernels.h"

namespace {

using namespace pexlin_skin;

// Describes the vector's bytes as a grey image with tight rows. Nothing is copied, so the vector
// must outlive the image and must not be resized meanwhile.
QL31_IMAGE Grey(std::vector<uint8_t>& pixels, int32_t w, int32_t h) {
    QL31_IMAGE img = {};
    img.width = w;
    img.height = h;
    img.format = QL31_FMT_GREY;
    img.pitch[0] = w;
    img.plane[0] = pixels.data();
    return img;
}

TEST(SkinLoopPyramid, WindowsLoadAndStoreTheWholeImage) {
    const int32_t W = 72, H = 40;
    std::mt19937 rng(2);
    std::vector<uint8_t> src(W * H), dst(W * H, 0);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    QL31_IMAGE in = Grey(src, W, H), out = Grey(dst, W, H);
    pexlin_test::ArenaPool pool(4 << 20);
    QL31_IMAGE_LOOP_PYRAMID p = {};
    // Windows advance by 24 x 16 pixels. 72 / 24 gives 3 columns; 40 / 16 is 2.5 and so takes 3
    // rows, the last one only half inside the image.
    const int32_t step[2] = {24, 16};
    const __tag_rect outer = {16, 16, 16, 16}, inner = {8, 8, 8, 8};
    ASSERT_EQ(QL31IPL_Create(pool.manager(), &p, in.format, W, H, step, nullptr, &outer, &inner, 2, 0, 1), 0);
    int windows = 0;
    do {
        ++windows;
        // With 1 the window is loaded from the image, with 0 it is stored. Nothing changes the
        // data in between, so dst equals src only if the stored areas cover every pixel. Create
        // already stands on the first window, hence the do-while.
        QL31IPL_UpdateBlock(&p, &in, 1);
        QL31IPL_UpdateBlock(&p, &out, 0);
    } while (QL31IPL_LoopNext(&p) == 1);
    EXPECT_EQ(windows, 3 * 3);
    EXPECT_EQ(dst, src);
    QL31IPL_Release(pool.manager(), &p, 1);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(SkinLoopPyramid, AnalysisOfEachWindowMatchesTheWholeImageInside) {
    const int32_t W = 64, H = 48;
    std::mt19937 rng(7);
    std::vector<uint8_t> src(W * H);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) src[y * W + x] = static_cast<uint8_t>(80 + (x + 2 * y) % 60 + rng() % 20);
    }
    // Whole-image reference: level 1 and the signed detail of level 0.
    std::vector<uint8_t> coarse(32 * 24);
    QL31ReduceBlock_U8_C(src.data(), W, W, H, 0, 32, 0, 24, coarse.data(), 32);
    // The analysis writes the detail over its input, so it runs on a copy; src is still needed for
    // the windows.
    std::vector<uint8_t> detail = src;
    QL31AnalysisBlock_U8_C(detail.data(), W, 0, W, 0, H, coarse.data(), 32, 32, 24);
    QL31_IMAGE in = Grey(src, W, H);
    pexlin_test::ArenaPool pool(4 << 20);
    QL31_LOOP_PYRAMID lp = {};
    const int32_t step[2] = {32, 16};
    const __tag_rect outer = {16, 16, 16, 16}, inner = {8, 8, 8, 8};
    // Wraps the single channel pyramid so that the image-level transfer can load it. The test
    // creates and releases lp itself.
    QL31_IMAGE_LOOP_PYRAMID p = {1, &lp};
    ASSERT_EQ(QL31PL_Create(pool.manager(), &lp, 0x10, W, H, step, nullptr, &outer, &inner, 2, 1), 0);
    int checked = 0;
    do {
        QL31IPL_UpdateBlock(&p, &in, 1);
        // Works on the window just loaded, so the transfer has to come first in every round.
        ASSERT_EQ(QL31PL_Analysis(pool.manager(), &lp, nullptr), 0);
        const QL31_CHANNEL_LOOP& c = lp.level[1];
        const QL31_CHANNEL_LOOP& d = lp.detail[0];
        // Coarse samples of the window's valid area away from the image edges.
        for (int32_t y = c.y; y < c.y + c.height - c.top - c.bottom; ++y) {
            for (int32_t x = c.x; x < c.x + c.width - c.left - c.right; ++x) {
                // The outermost coarse samples depend on how neighbours beyond the edge are made
                // up, which may differ between window and whole image. Only columns 1 to 30 and
                // rows 1 to 22 are compared.
                if (x < 1 || y < 1 || x >= 31 || y >= 23) continue;
                // The buffer begins at the border, c.left columns and c.top rows before the valid
                // area, so image coordinates are shifted by that origin. With c.x = 16 and c.left
                // = 8, column 16 is found at buffer column 8.
                const uint8_t got = c.data[(y - (c.y - c.top)) * c.pitch + (x - (c.x - c.left))];
                ASSERT_EQ(got, coarse[y * 32 + x]) << "coarse " << x << "," << y;
                ++checked;
            }
        }
        for (int32_t y = d.y; y < d.y + d.height - d.top - d.bottom; ++y) {
            for (int32_t x = d.x; x < d.x + d.width - d.left - d.right; ++x) {
                // The detail depends on the coarse samples around it and on their edges, so a
                // wider margin of 4 pixels is left out.
                if (x < 4 || y < 4 || x >= W - 4 || y >= H - 4) continue;
                const uint8_t got = d.data[(y - (d.y - d.top)) * d.pitch + (x - (d.x - d.left))];
                ASSERT_EQ(got, detail[y * W + x]) << "detail " << x << "," << y;
                ++checked;
            }
        }
    } while (QL31PL_LoopNext(&lp) == 1);
    // Guards against loops that compare nothing. The coarse samples inside the margin number only
    // 30 x 22 = 660, so counted once they cannot pass this without detail samples.
    EXPECT_GT(checked, 1000);
    QL31PL_Release(pool.manager(), &lp, 1);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
