// Bilinear and nearest-neighbour resize of the feature toolkit.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "arena_pool.h"
#include "vmjb_toolkit.h"

using namespace pexlin_features;
using pexlin_test::ArenaPool;

namespace {

// Owns the pixels that its image header points to. A copied Picture would have a header still
// pointing at the original's buffer, so the tests pass these objects by address.
struct Picture {
    std::vector<uint8_t> bytes;
    VfImage image;
    Picture(int32_t w, int32_t h, int32_t channels) {
        // The header is filled first with no data because it works out widthStep, which the buffer
        // size on the next line needs.
        vfInitImageHeader(&image, w, h, kVfDepth8U, channels, nullptr);
        bytes.assign(static_cast<size_t>(image.widthStep) * h, 0);
        image.data = bytes.data();
    }
    uint8_t& at(int32_t x, int32_t y, int32_t c = 0) {
        // Rows are widthStep bytes apart, which may be more than width times channels, so pixels
        // must not be addressed as one packed run.
        return bytes[static_cast<size_t>(y) * image.widthStep + static_cast<size_t>(x) * image.channels + c];
    }
};

TEST(FeatureResize, EqualSizesReproduceTheSource) {
    ArenaPool pool(1 << 20);
    std::mt19937 rng(7);
    for (int32_t channels = 1; channels <= 4; ++channels) {
        for (int32_t bilinear = 0; bilinear <= 1; ++bilinear) {
            Picture src(13, 9, channels);
            for (auto& b : src.bytes) b = static_cast<uint8_t>(rng());
            Picture dst(13, 9, channels);
            vfResize(pool.manager(), &src.image, &dst.image, bilinear);
            for (int32_t y = 0; y < 9; ++y) {
                // Only the 13 * channels pixel bytes of a row are compared. Any padding holds
                // random bytes in the source and zeros in the destination, so comparing whole
                // buffers could fail.
                EXPECT_EQ(memcmp(&src.at(0, y), &dst.at(0, y), static_cast<size_t>(13 * channels)), 0)
                    << channels << " channels, bilinear " << bilinear << ", row " << y;
            }
        }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureResize, BilinearWeightsAndTail) {
    struct Case {
        int32_t ws, hs, wd, hd;
        std::vector<uint8_t> src;  // one channel, row by row
        std::vector<uint8_t> want;
    } cases[] = {
        {2, 1, 4, 1, {0, 100}, {0, 50, 100, 100}},        // the tail repeats the last column
        {1, 2, 1, 4, {0, 100}, {0, 50, 100, 100}},        // the last row has no next row
        {4, 1, 2, 1, {10, 20, 30, 40}, {10, 30}},
        {3, 1, 4, 1, {0, 255, 0}, {0, 191, 128, 0}},
    };
    // Destination column x reads source position x * ws / wd, with no half-pixel shift. For 3 to 4
    // columns that is 0, 0.75, 1.5 and 2.25: 0.75 * 255 = 191.25 gives 191, 127.5 rounds up to
    // 128, and the last position repeats column 2.
    for (const Case& c : cases) {
        Picture src(c.ws, c.hs, 1);
        for (int32_t i = 0; i < c.ws * c.hs; ++i) src.at(i % c.ws, i / c.ws) = c.src[static_cast<size_t>(i)];
        Picture dst(c.wd, c.hd, 1);
        vfResize(nullptr, &src.image, &dst.image, 1);
        for (int32_t i = 0; i < c.wd * c.hd; ++i) {
            EXPECT_EQ(dst.at(i % c.wd, i / c.wd), c.want[static_cast<size_t>(i)]) << c.ws << "->" << c.wd << " @" << i;
        }
    }
}

TEST(FeatureResize, BilinearChannelsAreInterpolatedApart) {
    for (int32_t channels = 2; channels <= 4; ++channels) {
        Picture src(2, 1, channels);
        Picture one(2, 1, 1);
        Picture dst(4, 1, channels);
        for (int32_t c = 0; c < channels; ++c) {
            // The end values differ per channel, and channel 3 even falls from 120 to 70 while the
            // others rise, so a mix-up between channels changes the result.
            src.at(0, 0, c) = static_cast<uint8_t>(40 * c);
            src.at(1, 0, c) = static_cast<uint8_t>(250 - 60 * c);
        }
        vfResize(nullptr, &src.image, &dst.image, 1);
        for (int32_t c = 0; c < channels; ++c) {
            one.at(0, 0) = src.at(0, 0, c);
            one.at(1, 0) = src.at(1, 0, c);
            // The one-channel resize serves as the reference, so this test depends on the weights
            // checked in the test before it.
            Picture single(4, 1, 1);
            vfResize(nullptr, &one.image, &single.image, 1);
            for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(dst.at(x, 0, c), single.at(x, 0)) << channels << "/" << c;
        }
    }
}

TEST(FeatureResize, NearestNeighbourPicksCentres) {
    Picture src(4, 2, 1);
    for (int32_t x = 0; x < 4; ++x) {
        // Row 1 holds ten times the values of row 0, so one value tells both the column and the
        // row it was taken from.
        src.at(x, 0) = static_cast<uint8_t>(x + 1);
        src.at(x, 1) = static_cast<uint8_t>(10 * (x + 1));
    }
    Picture down(2, 1, 1);
    vfResize(nullptr, &src.image, &down.image, 0);
    EXPECT_EQ(down.at(0, 0), 1);  // columns (1 + 8i) / 4: 0 and 2; row (0 + 0) / 2 = 0
    EXPECT_EQ(down.at(1, 0), 3);
    Picture up(5, 3, 1);
    vfResize(nullptr, &src.image, &up.image, 0);
    // The quotients 4, 12, 20, 28 and 36 over 10 truncate to columns 0, 1, 2, 2 and 3, which is
    // why the value 3 appears twice.
    const uint8_t wantRow0[5] = {1, 2, 3, 3, 4};  // columns (4 + 8i) / 10
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(up.at(x, 0), wantRow0[x]);
    EXPECT_EQ(up.at(0, 2), 10) << "rows (2 + 4j) / 6: 0, 1, 1";
    EXPECT_EQ(up.at(0, 1), 10);
}

TEST(FeatureResize, NearestNeighbourCopiesWholeElements) {
    std::vector<int32_t> src = {1, 2, 3, 4, 5, 6};
    std::vector<int32_t> dst(3, 0);
    VfImage s;
    VfImage d;
    vfInitImageHeader(&s, 6, 1, kVfDepth32S, 1, src.data());
    vfInitImageHeader(&d, 3, 1, kVfDepth32S, 1, dst.data());
    // The zeros set in dst beforehand make an untouched destination visible. The next call differs
    // just in the mode and picks columns 0, 2 and 4.
    vfResize(nullptr, &s, &d, 1);  // bilinear is not defined for 32-bit data: nothing written
    EXPECT_EQ(dst, (std::vector<int32_t>{0, 0, 0}));
    vfResize(nullptr, &s, &d, 0);
    EXPECT_EQ(dst, (std::vector<int32_t>{1, 3, 5}));
}

}  // namespace
