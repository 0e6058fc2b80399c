// Channel loops: window borders, stepping, and loading every window through fresh data plus the
// saved strips.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "arena_pool.h"
#include "ql31_channel_loop.h"

namespace {

using namespace pexlin_skin;

TEST(SkinChannelLoop, WindowBordersAndSteps) {
    const __tag_rect area = {0, 0, 64, 48}, margin = {8, 8, 8, 8}, ext = {32, 32, 32, 32};
    __tag_rect out;
    const __tag_rect first = {0, 0, 16, 16};
    QL31UpdateLoopExt(&out, 64, 48, &first, &area, &margin, &ext);
    // The far side is capped by ext: 64 - 16 leaves 48 columns to the right of the first window,
    // so right comes out as 32.
    EXPECT_EQ(out.left, 8);  // max(margin, min(0, 32))
    EXPECT_EQ(out.right, 32);
    const __tag_rect second = {16, 0, 32, 16};
    QL31UpdateLoopExt(&out, 64, 48, &second, &area, &margin, &ext);
    EXPECT_EQ(out.left, 8);  // not on the first column: the margin
    EXPECT_EQ(out.top, 8);
    EXPECT_EQ(out.bottom, 32);
    const __tag_rect last = {48, 32, 64, 48};
    QL31UpdateLoopExt(&out, 64, 48, &last, &area, &margin, &ext);
    EXPECT_EQ(out.right, 8);  // no image beyond: the margin
    int32_t pos[2] = {48, 0};
    const int32_t step[2] = {16, 16};
    // 48 + 16 reaches the right edge of the area at 64, so x goes back to 0 and y moves down one
    // step, to 16.
    EXPECT_EQ(QL31LoopNext(pos, step, &area), 1);
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(pos[1], 16);
    pos[0] = 48;
    pos[1] = 32;
    // From the last window both coordinates would leave the area (48 + 16 = 64, 32 + 16 = 48), and
    // the answer 0 ends the walk.
    EXPECT_EQ(QL31LoopNext(pos, step, &area), 0);
}

TEST(SkinChannelLoop, OneWindowAreaAndCutStep) {
    pexlin_test::ArenaPool pool(1 << 20);
    QL31_CHANNEL_LOOP loop = {};
    const int32_t step[2] = {100, 100};
    const __tag_rect area = {4, 4, 20, 12};
    // Steps of 100 exceed the area, which is 20 - 4 = 16 wide and 12 - 4 = 8 high, so they are cut
    // to one window that covers it.
    ASSERT_EQ(QL31CL_Create(pool.manager(), &loop, step, &area, nullptr, nullptr, 0x10, 32, 16), 0);
    EXPECT_EQ(loop.stepX, 16);
    EXPECT_EQ(loop.stepY, 8);
    EXPECT_EQ(loop.x, 4);
    EXPECT_EQ(QL31CL_LoopNext(&loop), 0);
    EXPECT_EQ(loop.x, 4);
    int32_t lt[2], rb[2];
    QL31CL_GetLoopLT(lt, &loop);
    QL31CL_GetLoopRB(rb, &loop);
    EXPECT_EQ(lt[0], 4);
    EXPECT_EQ(rb[0], 20);  // last window: nothing to save
    QL31CL_Release(pool.manager(), &loop);
    QL31CL_Release(pool.manager(), nullptr);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(SkinChannelLoop, EveryWindowSeesTheImageAndStoresRebuildIt) {
    const int32_t W = 70, H = 45;
    std::mt19937 rng(4);
    std::vector<uint8_t> image(W * H);
    for (auto& v : image) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> copy = image;  // loads read it; stores write the output
    std::vector<uint8_t> output(W * H, 0);
    pexlin_test::ArenaPool pool(1 << 20);
    QL31_CHANNEL_LOOP loop = {};
    const int32_t step[2] = {16, 12};
    const __tag_rect margin = {4, 4, 4, 4}, ext = {8, 8, 8, 8};
    ASSERT_EQ(QL31CL_Create(pool.manager(), &loop, step, nullptr, &margin, &ext, 0x10, W, H), 0);
    int windows = 0;
    // Create already stands on the first window, hence the do loop. The store has to come before
    // QL31CL_LoopNext, which moves x and y on to the next window.
    do {
        ++windows;
        QL31CL_UpdateBlock(&loop, 1, copy.data(), W, 0x10000011, 1, 0);
        // Every buffer sample inside the image shows its image sample, fresh or from the strips.
        for (int32_t r = 0; r < loop.height; ++r) {
            // Sample (left, top) of the buffer is image pixel (x, y); earlier rows and columns are
            // the border and may fall outside the image, where no value is expected.
            const int32_t iy = loop.y - loop.top + r;
            if (iy < 0 || iy >= H) continue;
            for (int32_t c = 0; c < loop.width; ++c) {
                const int32_t ix = loop.x - loop.left + c;
                if (ix < 0 || ix >= W) continue;
                ASSERT_EQ(loop.data[r * loop.pitch + c], image[iy * W + ix])
                    << "window " << windows << " at (" << loop.x << "," << loop.y << ") sample " << ix << "," << iy;
            }
        }
        QL31CL_UpdateBlock(&loop, 0, output.data(), W, 0x10000011, 1, 0);
    } while (QL31CL_LoopNext(&loop) == 1);
    // 70 columns in steps of 16 need 5 windows, the last 6 wide; 45 rows in steps of 12 need 4,
    // the last 9 high.
    EXPECT_EQ(windows, 5 * 4);
    EXPECT_EQ(output, image);
    QL31CL_Release(pool.manager(), &loop);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(SkinChannelLoop, SecondWindowTakesItsFirstColumnsFromTheStrip) {
    pexlin_test::ArenaPool pool(1 << 20);
    QL31_CHANNEL_LOOP loop = {};
    const int32_t step[2] = {64, 64};
    const __tag_rect margin = {8, 8, 8, 8}, ext = {32, 32, 32, 32};
    ASSERT_EQ(QL31CL_Create(pool.manager(), &loop, step, nullptr, &margin, &ext, 0x10, 256, 128), 0);
    ASSERT_EQ(QL31CL_LoopNext(&loop), 1);
    int32_t lt[2];
    QL31CL_GetLoopLT(lt, &loop);
    // The first window already loaded its 32 extra columns, 64 to 95, so fresh data for the second
    // window starts at 96.
    EXPECT_EQ(lt[0], 64 + 32);
    EXPECT_EQ(lt[1], 0);
    QL31_CHANNEL_BLOCK fresh;
    QL31CL_GetLoopValid(&fresh, &loop);
    EXPECT_EQ(fresh.x, 96);
    // In the buffer the fresh part starts 32 columns after the window's own first column; those 32
    // come from the strip.
    EXPECT_EQ(fresh.left, loop.left + 32);
    QL31_LOOP_PART part = loop;
    QL31_CHANNEL_LOOP joined;
    QL31CL_Init(&joined, &loop, &part);
    // Both loops hold the same strip pointer, so just one of them is released below.
    EXPECT_EQ(joined.tile.rowStrip, loop.tile.rowStrip);
    QL31CL_Release(pool.manager(), &loop);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
