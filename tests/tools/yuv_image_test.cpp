/*
 * Checks conversion between packed RGB and planar I420 on small images, and the joining of two
 * frames into one RGB picture. Inputs are built in memory at three bytes a pixel, row after row
 * without padding, and compared with studio-range values, where black luma is 16 and white 235.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "yuv_image.h"

namespace {

std::vector<uint8_t> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    return rgb;
}

TEST(RgbToI420, GivesStudioRangeValuesOfKnownColours)
{
    // Greys keep both chroma samples at the neutral 128. Grey 128 has luma 16 + 128 * 219 / 255 =
    // 125.9, hence 126.
    struct Case {
        uint8_t r, g, b;
        uint8_t y, u, v;
    } cases[] = {
        {0, 0, 0, 16, 128, 128},
        {255, 255, 255, 235, 128, 128},
        {255, 0, 0, 82, 90, 240},
        {0, 255, 0, 144, 54, 34},
        {0, 0, 255, 41, 240, 110},
        {128, 128, 128, 126, 128, 128},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> rgb = Solid(4, 2, c.r, c.g, c.b);
        host::YuvImage img;
        host::RgbToI420(rgb.data(), 4, 2, &img);
        EXPECT_EQ(img.y[0], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(img.u[0], c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(img.v[0], c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(RgbToI420, AveragesEachBlockAndCoversOddEdges)
{
    // Columns alternate black and white: chroma of every 2x2 block is the grey in between.
    const int w = 5, h = 3;
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const uint8_t v = (c % 2) ? 255 : 0;
            for (int k = 0; k < 3; ++k) {
                rgb[static_cast<size_t>((r * w + c) * 3 + k)] = v;
            }
        }
    }
    host::YuvImage img;
    host::RgbToI420(rgb.data(), w, h, &img);
    ASSERT_EQ(img.y.size(), 15u);
    // Odd sizes round up: (5 + 1) / 2 = 3 by (3 + 1) / 2 = 2. Rounding down would lose the chroma
    // of the last column and row.
    ASSERT_EQ(img.u.size(), 6u);  // 3 x 2
    EXPECT_EQ(img.y[0], 16);
    EXPECT_EQ(img.y[1], 235);
    for (size_t i = 0; i < img.u.size(); ++i) {
        EXPECT_EQ(img.u[i], 128) << i;
        EXPECT_EQ(img.v[i], 128) << i;
    }
}

TEST(I420ToRgb, RoundTripsWithinRounding)
{
    const int w = 8, h = 6;
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
    // Smooth colours: blocks share their chroma, so the round trip is close.
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            uint8_t* px = &rgb[static_cast<size_t>((r * w + c) * 3)];
            // Red runs from 60 to 90 and green from 90 to 114, well away from 0 and 255, so
            // clipping does not add to the rounding error.
            px[0] = static_cast<uint8_t>(60 + 10 * (c / 2));
            px[1] = static_cast<uint8_t>(90 + 12 * (r / 2));
            px[2] = 140;
        }
    }
    host::YuvImage img;
    host::RgbToI420(rgb.data(), w, h, &img);
    std::vector<uint8_t> back(rgb.size());
    host::I420ToRgb(img, back.data());
    for (size_t i = 0; i < rgb.size(); ++i) {
        EXPECT_LE(std::abs(int(rgb[i]) - int(back[i])), 3) << i;
    }
}

TEST(SideBySide, PutsInputLeftOfOutput)
{
    host::YuvImage a, b;
    a.Allocate(2, 2);
    b.Allocate(2, 2);
    // Only luma is filled, so the exact white expected below counts on Allocate leaving chroma
    // neutral.
    std::fill(a.y.begin(), a.y.end(), 16);
    std::fill(b.y.begin(), b.y.end(), 235);
    const std::vector<uint8_t> rgb = host::SideBySideRgb(a, b);
    ASSERT_EQ(rgb.size(), 4u * 2 * 3);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[2 * 3], 255);
    // The joined picture is 4 pixels wide, so 4 + 1 is the second row's column 1, in the left
    // half, and 4 + 3 its column 3, in the right.
    EXPECT_EQ(rgb[(4 + 1) * 3], 0);
    EXPECT_EQ(rgb[(4 + 3) * 3 + 2], 255);
}

}  // namespace
