#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "grey_image.h"
#include "stb_image_write.h"

namespace {

std::string WritePng(const std::string& name, int w, int h, const std::vector<uint8_t>& rgb) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3), 0);
    return path;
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
