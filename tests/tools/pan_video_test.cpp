#include <gtest/gtest.h>

#include <vector>

#include "pan_video.h"

namespace {

TEST(PanVideo, WindowsStayInsideThePhotographAndKeepTheFrameAspect) {
    const struct {
        int photoW, photoH, frameW, frameH;
    } cases[] = {{512, 512, 1280, 720}, {300, 400, 1280, 720}, {1920, 1080, 640, 480}, {250, 250, 1920, 1080}};
    for (const auto& c : cases) {
        for (int k = 0; k < 30; ++k) {
            const host::PanWindow w = host::PanWindowAt(k, 30, c.photoW, c.photoH, c.frameW, c.frameH, 1.4);
            EXPECT_GE(w.x, 0.0);
            EXPECT_GE(w.y, 0.0);
            EXPECT_LE(w.x + w.w, c.photoW + 1e-9);
            EXPECT_LE(w.y + w.h, c.photoH + 1e-9);
            EXPECT_NEAR(w.w / w.h, static_cast<double>(c.frameW) / c.frameH, 1e-9);
        }
        // The move starts and ends on the widest window, centred across.
        const host::PanWindow first = host::PanWindowAt(0, 30, c.photoW, c.photoH, c.frameW, c.frameH, 1.4);
        const host::PanWindow last = host::PanWindowAt(29, 30, c.photoW, c.photoH, c.frameW, c.frameH, 1.4);
        EXPECT_NEAR(first.x, (c.photoW - first.w) / 2, 1e-9);
        EXPECT_TRUE(first.w == c.photoW || first.h == c.photoH);
        EXPECT_NEAR(last.w, first.w, 1e-6);
        EXPECT_NEAR(last.x, first.x, 1e-6);
    }
}

TEST(PanVideo, RenderingAFlatPhotographGivesAFlatFrame) {
    std::vector<uint8_t> rgb(40 * 30 * 3, 128);
    host::YuvImage out;
    out.Allocate(16, 8);
    host::RenderWindow(rgb.data(), 40, 30, host::PanWindowAt(3, 10, 40, 30, 16, 8, 1.5), &out);
    for (uint8_t v : out.y) {
        ASSERT_EQ(v, out.y[0]);
    }
    for (uint8_t v : out.u) {
        ASSERT_EQ(v, 128);
    }
}

}  // namespace
