/*
 * Checks the camera moves over a still photograph and the drawing of a single window of it.
 * Windows are in photograph pixels, and a move is sampled by step number out of a step count. One
 * kind of move must stay inside the photograph, the other starts wider than it, so rendering is
 * also tested where the window runs past the edges.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
        // The comparison is exact: one side must equal the photograph's. A 512 x 512 photograph in
        // a 1280 x 720 frame gives a window of 512 x 288.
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
        // Equal red, green and blue carry no colour, which is 128 in chroma. Luma is compared only
        // with itself, so its exact level is left open.
        ASSERT_EQ(v, 128);
    }
}

}  // namespace

namespace {

TEST(PanVideo, FittedMoveShowsTheWholePhotographFirstAndKeepsItsCentreInView) {
    const struct {
        int photoW, photoH, frameW, frameH;
        double fill;
    } cases[] = {{512, 512, 1280, 720, 0.6}, {449, 442, 1280, 720, 1.0}, {300, 400, 640, 480, 0.5}};
    for (const auto& c : cases) {
        const host::PanWindow first = host::FitWindowAt(0, 30, c.photoW, c.photoH, c.frameW, c.frameH, 1.6, c.fill, 0.15);
        // The photograph fits whole, filling the share asked of the frame's tighter side.
        EXPECT_LE(first.x, 1e-9);
        EXPECT_LE(first.y, 1e-9);
        EXPECT_GE(first.x + first.w, c.photoW - 1e-9);
        EXPECT_GE(first.y + first.h, c.photoH - 1e-9);
        // The larger ratio belongs to the tighter side. For 512 x 512 at fill 0.6 the window is
        // about 1517 x 853, giving ratios 0.34 and 0.6.
        const double share = std::max(c.photoW / first.w, c.photoH / first.h);
        EXPECT_NEAR(share, c.fill, 1e-9);
        for (int k = 0; k < 30; ++k) {
            const host::PanWindow w = host::FitWindowAt(k, 30, c.photoW, c.photoH, c.frameW, c.frameH, 1.6, c.fill, 0.15);
            EXPECT_NEAR(w.w / w.h, static_cast<double>(c.frameW) / c.frameH, 1e-9);
            EXPECT_GT(c.photoW / 2.0, w.x);
            EXPECT_LT(c.photoW / 2.0, w.x + w.w);
            EXPECT_GT(c.photoH / 2.0, w.y);
            EXPECT_LT(c.photoH / 2.0, w.y + w.h);
        }
    }
}

TEST(PanVideo, RenderingPastThePhotographGivesTheBackdrop) {
    std::vector<uint8_t> rgb(20 * 20 * 3, 200);
    host::YuvImage out;
    out.Allocate(40, 20);
    // The window is twice the photograph's width: the photograph fills the middle half.
    host::RenderWindow(rgb.data(), 20, 20, {-10.0, 0.0, 40.0, 20.0}, &out);
    for (int y = 0; y < 20; ++y) {
        // One photograph pixel covers one frame pixel here, so the photograph takes columns 10 to
        // 29. Columns 2 and 37 mirror each other in the backdrop, which must be even on both sides
        // and darker than the photograph at column 20.
        EXPECT_EQ(out.y[static_cast<size_t>(y) * 40 + 2], out.y[static_cast<size_t>(y) * 40 + 37]);
        EXPECT_GT(out.y[static_cast<size_t>(y) * 40 + 20], out.y[static_cast<size_t>(y) * 40 + 2]);
    }
    EXPECT_EQ(out.u[0], 128);
}

}  // namespace
