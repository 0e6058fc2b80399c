#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "grey_image.h"
#include "sparse_eval.h"
#include "stb_image_write.h"

namespace {

std::string WritePng(const std::string& name, int w, int h, const std::vector<uint8_t>& rgb) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3), 0);
    return path;
}

// A quarter turn of a window is what the cascades read at a turned scan orientation: turns 1, 2, 3
// for orientations 2 (90 degrees), 4 (180) and 3 (270); variants 4 to 7 mirror the turn.
TEST(GreyImageQuarterTurn, MatchesTheCascadeReadingOfEachOrientation) {
    grey_image::Image w;
    w.width = 20;
    w.height = 20;
    for (int32_t i = 0; i < 400; ++i) {
        w.pixels.push_back(static_cast<uint8_t>((i * 37 + 11) % 251));
    }
    const struct {
        int32_t turns, rotation;
    } cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 3}};
    for (const auto& c : cases) {
        const grey_image::Image t = grey_image::QuarterTurn(w, c.turns);
        const grey_image::Image m = grey_image::QuarterTurn(w, c.turns + 4);
        ASSERT_EQ(t.width, 20);
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 20; ++x) {
                int32_t col = 0, row = 0;
                sparse_tables::RotatePoint(sparse_tables::PointCode(x, y, 0), c.rotation, 20, &col, &row);
                EXPECT_EQ(t.At(x, y), w.At(col, row)) << c.turns << " " << x << "," << y;
                EXPECT_EQ(m.At(19 - x, y), t.At(x, y));
            }
        }
    }
    // Non-square images swap their sides on an odd turn.
    grey_image::Image r;
    r.width = 3;
    r.height = 2;
    r.pixels = {1, 2, 3, 4, 5, 6};
    const grey_image::Image q = grey_image::QuarterTurn(r, 1);
    EXPECT_EQ(q.width, 2);
    EXPECT_EQ(q.height, 3);
    EXPECT_EQ(q.pixels, (std::vector<uint8_t>{4, 1, 5, 2, 6, 3}));
}

TEST(GreyImageChroma, HalfSizeMeansOfFullRangeChroma) {
    // 3 x 3: left two columns pure red, right column pure blue; odd sides give a partial last block.
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const bool red = x < 2;
            rgb.insert(rgb.end(), {static_cast<uint8_t>(red ? 255 : 0), 0, static_cast<uint8_t>(red ? 0 : 255)});
        }
    }
    const std::string path = WritePng("pexlin_chroma_test.png", 3, 3, rgb);
    grey_image::Chroma c;
    ASSERT_TRUE(grey_image::LoadChroma(path, &c));
    ASSERT_EQ(c.width, 2);
    ASSERT_EQ(c.height, 2);
    // Red: U = 128 - 0.168736 * 255, V = 128 + 0.5 * 255 (clamped); blue: U = 255, V = 128 - 0.081312 * 255.
    EXPECT_EQ(c.u[0], 85);
    EXPECT_EQ(c.v[0], 255);
    EXPECT_EQ(c.u[2], 85);
    EXPECT_EQ(c.u[1], 255);
    EXPECT_EQ(c.v[3], 107);
    std::remove(path.c_str());
}

TEST(GreyImageChroma, GreyGivesNeutralAndMissingFileFails) {
    const std::vector<uint8_t> rgb(4 * 2 * 3, 90);
    const std::string path = WritePng("pexlin_chroma_grey.png", 4, 2, rgb);
    grey_image::Chroma c;
    ASSERT_TRUE(grey_image::LoadChroma(path, &c));
    EXPECT_EQ(c.u, std::vector<uint8_t>(2, 128));
    EXPECT_EQ(c.v, std::vector<uint8_t>(2, 128));
    std::remove(path.c_str());
    EXPECT_FALSE(grey_image::LoadChroma(path, &c));
}

} // namespace
