// Nose highlight, polygon fill, light table and the box and Gaussian blurs.
#include <gtest/gtest.h>

#include <vector>

#include "arena_pool.h"
#include "reshape_fixture.h"

namespace {

using reshape_test::Image;
using reshape_test::Noise;

TEST(LightTable, BrightnessAndContrast) {
    uint8_t t[256];
    CalcLightTable(40, 0, t);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], std::min(i + 40, 255));
    CalcLightTable(-30, 0, t);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], std::max(i - 30, 0));
    CalcLightTable(10, -100, t);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], 138);
    CalcLightTable(0, 100, t);
    EXPECT_EQ(t[128], 128);
    EXPECT_EQ(t[130], 132);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    // Levels at the ends of the int range saturate.
    const struct {
        int32_t brightness, contrast;
        uint8_t low, middle, high;  // entries 0, 128, 255
    } extremes[] = {{INT32_MAX, 0, 255, 255, 255},
                    {INT32_MIN, 0, 0, 0, 0},
                    {0, INT32_MAX, 0, 128, 255},
                    {0, INT32_MIN, 255, 128, 0},
                    {INT32_MAX, INT32_MAX, 0, 255, 255}};
    for (const auto& c : extremes) {
        CalcLightTable(c.brightness, c.contrast, t);
        EXPECT_EQ(t[0], c.low) << c.brightness << " " << c.contrast;
        EXPECT_EQ(t[128], c.middle) << c.brightness << " " << c.contrast;
        EXPECT_EQ(t[255], c.high) << c.brightness << " " << c.contrast;
    }
}

TEST(PolygonFill, HalfOpenRowsAndColumns) {
    // A square 2..6 x 1..5.
    const int32_t square[8] = {2, 1, 6, 1, 6, 5, 2, 5};
    __tag_rect box;
    vsfPolyBBox(square, 4, &box);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.top, 1);
    EXPECT_EQ(box.right, 6);
    EXPECT_EQ(box.bottom, 5);
    std::vector<uint8_t> mask(8 * 8, 0);
    int32_t crossings[4];
    EXPECT_EQ(vsfPolyFill(mask.data(), 8, &box, square, 4, crossings, 255, 255), 0);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            // Row 1 (the top edge's y) has no crossing yet; row 5 and column 6 are outside the box.
            const bool inside = y >= 2 && y < 5 && x >= 2 && x < 6;
            EXPECT_EQ(mask[y * 8 + x], inside ? 255 : 0) << x << "," << y;
        }
    }
    // The threshold keeps bytes at or above it.
    std::vector<uint8_t> kept(64, 200);
    vsfPolyFill(kept.data(), 8, &box, square, 4, crossings, 50, 150);
    EXPECT_EQ(kept[3 * 8 + 3], 200);
    // A square with corners at the ends of the int range covers every row and column of the box.
    const int32_t huge[8] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX};
    const __tag_rect all = {0, 0, 8, 8};
    std::vector<uint8_t> full(64, 0);
    vsfPolyFill(full.data(), 8, &all, huge, 4, crossings, 9, 255);
    for (uint8_t b : full) EXPECT_EQ(b, 9);
    // A box of no points is point 0's.
    vsfPolyBBox(square, 0, &box);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.right, 2);
}

TEST(BoxBlur, ClippedWindowMeans) {
    pexlin_test::ArenaPool pool(1 << 20);
    // A 1-pixel-wide image gives the column's vertical means.
    uint8_t column[5] = {10, 20, 30, 40, 50}, out[5] = {};
    ASSERT_EQ(vdlBoxBlurA(pool.manager(), column, 1, 5, 1, 0, out, 3, 1, 3, 1), 1);
    // Means through a truncated reciprocal: (S * floor(2^23 / n)) >> 23.
    auto mean = [](uint32_t s, uint32_t n) { return (s * ((1u << 23) / n)) >> 23; };
    EXPECT_EQ(out[0], mean(30, 2));
    EXPECT_EQ(out[2], mean(90, 3));
    EXPECT_EQ(out[2], 29);
    EXPECT_EQ(out[4], mean(90, 2));
    // Radii far beyond the image (up to the largest int) average the whole column, in either direction.
    for (int32_t r : {6, 1 << 30, INT32_MAX}) {
        uint8_t all[5] = {};
        ASSERT_EQ(vdlBoxBlurA(pool.manager(), column, 1, 5, 1, 0, all, r, r, r, r), 1) << r;
        for (uint8_t v : all) EXPECT_EQ(v, mean(150, 5)) << r;
    }
    // Refusals leave the destination.
    uint8_t untouched[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(vdlBoxBlurA(pool.manager(), column, 1, 5, 1, 0, untouched, 1, 0, 1, 0), 0);
    EXPECT_EQ(vdlBoxBlurA(pool.manager(), column, 1, 5, 1, 0, untouched, 0, 1, 0, 1), 0);
    EXPECT_EQ(vdlBoxBlurA(pool.manager(), column, 1, 5, 1, 0, untouched, -1, 1, 1, 1), 0);
    EXPECT_EQ(vdlBoxBlurA(pool.manager(), nullptr, 1, 5, 1, 0, untouched, 1, 1, 1, 1), 0);
    // Sizes whose working memory cannot be had (nothing is read).
    EXPECT_EQ(vdlBoxBlurA(pool.manager(), column, INT32_MAX, 1, 1, 0, untouched, 1, 1, 1, 1), 0);
    EXPECT_EQ(vdlBoxBlurA(pool.manager(), column, 1, INT32_MAX, 1, 0, untouched, 1, 1, 1, 1), 0);
    for (uint8_t b : untouched) EXPECT_EQ(b, 1);
    // In place equals a separate destination, for every layout.
    for (uint32_t format : {0u, 0x201u, 0x501u}) {
        const int32_t w = 12, h = 9, bpp = format == 0x201 ? 3 : (format == 0x501 ? 2 : 1), pitch = w * bpp + 4;
        std::vector<uint8_t> img(static_cast<size_t>(pitch) * h);
        for (size_t i = 0; i < img.size(); ++i) img[i] = Noise(static_cast<uint32_t>(i), 1, 7);
        std::vector<uint8_t> sep = img, inPlace = img;
        ASSERT_EQ(vdlBoxBlurA(pool.manager(), img.data(), w, h, pitch, format, sep.data(), 2, 1, 1, 2), 1);
        ASSERT_EQ(vdlBoxBlurA(pool.manager(), inPlace.data(), w, h, pitch, format, inPlace.data(), 2, 1, 1, 2), 1);
        EXPECT_EQ(sep, inPlace) << format;
        // A 3 x 3 window mean in the middle (grey).
        if (format == 0) {
            uint32_t s = 0;
            for (int dy = -1; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 1; ++dx) s += img[(4 + dy) * pitch + 5 + dx];
            }
            EXPECT_EQ(sep[4 * pitch + 5], (s * ((1u << 23) / 16)) >> 23);
        }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(GaussianBlur, RadiusRules) {
    pexlin_test::ArenaPool pool(1 << 20);
    std::vector<uint8_t> img(10 * 6), out(10 * 6, 0);
    for (size_t i = 0; i < img.size(); ++i) img[i] = Noise(static_cast<uint32_t>(i), 2, 2);
    EXPECT_EQ(vdlGaussianBlurA(pool.manager(), img.data(), 10, 6, 10, 0, out.data(), 1), 1);
    EXPECT_EQ(out, img);  // radius 1 copies
    EXPECT_EQ(vdlGaussianBlurA(pool.manager(), img.data(), 10, 6, 10, 0, out.data(), 10), 0);  // 2r >= width
    EXPECT_EQ(vdlGaussianBlurA(pool.manager(), nullptr, 10, 6, 10, 0, out.data(), 3), 0);
    std::vector<uint8_t> flat(10 * 6, 90), blurred(10 * 6, 0);
    EXPECT_EQ(vdlGaussianBlurA(pool.manager(), flat.data(), 10, 6, 10, 0, blurred.data(), 4), 1);
    // Each of the three passes may lose a step to the truncated reciprocal.
    for (uint8_t b : blurred) {
        EXPECT_LE(b, 90);
        EXPECT_GE(b, 87);
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

// The highlight of a hand-built region over a flat luma image.
struct Highlight {
    Image img;
    wdl::WDL_TRANSFORMPARAMS t;
    wdl::WDL_EXPREGION region;
    std::vector<wdl::WDL_POINTPAIR> pairs;

    // The polygons lie in the region's top-left pw x ph (the whole region by default).
    Highlight(uint32_t format, int32_t w, int32_t h, int32_t intensity, int pointCount = 24, int32_t pw = 0,
              int32_t ph = 0)
        : img(format, w, h), pairs(static_cast<size_t>(pointCount)) {
        img.Fill([](int32_t, int32_t) { return 120; }, [](int32_t, int32_t, int) { return 77; });
        memset(&t, 0, sizeof(t));
        wdl::wdlInitTransform(&t, &img.desc, nullptr, 0, 0);
        t.highlightIntensity = intensity;
        t.noseWidth = w / 3;
        memset(&region, 0, sizeof(region));
        region.left = 100;
        region.top = 50;
        region.right = 100 + w;
        region.bottom = 50 + h;
        if (pw > 0 || ph > 0) {
            region.right = 100 + img.w;
            region.bottom = 50 + img.h;
        }
        if (pw > 0) w = pw;
        if (ph > 0) h = ph;
        // Band down the middle, shadows left and right (in region coordinates plus the offset).
        const int32_t band[6][2] = {{w / 2 + 1, h - 2}, {w / 2 + 2, h - 4}, {w / 2 + 2, 4},
                                    {w / 2 - 2, 4},     {w / 2 - 2, h - 4}, {w / 2 - 1, h - 2}};
        int32_t xy[24][2];
        for (int k = 0; k < 6; ++k) {
            xy[k][0] = band[k][0];
            xy[k][1] = band[k][1];
        }
        for (int k = 0; k < 9; ++k) {
            const int32_t y = 2 + k * (h - 4) / 8;
            xy[6 + k][0] = k % 2 == 0 ? 1 : w / 3;
            xy[6 + k][1] = y;
            xy[15 + k][0] = k % 2 == 0 ? w - 2 : w - w / 3;
            xy[15 + k][1] = y;
        }
        wdl::WDL_POINTPAIR* next = nullptr;
        for (int k = pointCount - 1; k >= 0; --k) {
            pairs[k] = {xy[k][0] + 100, xy[k][1] + 50, xy[k][0] + 100, xy[k][1] + 50, next};
            next = &pairs[k];
        }
        region.pointPairs = next;
    }
};

TEST(NoseHighlight, BrightensTheBandAndDarkensTheSides) {
    for (uint32_t format : {0x601u, 0x801u, 0x501u}) {
        SCOPED_TRACE(format);
        Highlight hl(format, 40, 48, 50);
        const Image before = hl.img;
        ASSERT_EQ(wdl::wdlDoNoseHighlight(nullptr, &hl.t, &hl.region), 1);
        EXPECT_GT(hl.img.Y(20, 24), 140);  // up to 40 brighter in the band
        EXPECT_LT(hl.img.Y(3, 24), 120);   // darker in a shadow
        // Chroma is not touched.
        for (int32_t cy = 0; cy < before.ChromaRows(); ++cy) {
            for (int32_t cx = 0; cx < before.ChromaCols(); ++cx) ASSERT_EQ(hl.img.C(cx, cy, 0), 77);
        }
    }
}

TEST(NoseHighlight, IntensityZeroDarkensMaskedPixelsByOneStep) {
    Highlight hl(0x601, 80, 96, 0, 24, 40, 48);
    ASSERT_EQ(wdl::wdlDoNoseHighlight(nullptr, &hl.t, &hl.region), 1);
    // Under a mask the identity table still gives ((255 - m) Y + m Y) >> 8 = (255 Y) >> 8: one step
    // darker per mask (the band's and the shadows' blurred masks overlap in the middle).
    EXPECT_EQ((255 * 120) >> 8, 119);
    EXPECT_GE(hl.img.Y(20, 24), 118);
    EXPECT_LE(hl.img.Y(20, 24), 119);
    // Far from the polygons the masks are 0 and the luma stays exactly.
    for (int32_t y = 60; y < 96; ++y) {
        for (int32_t x = 50; x < 80; ++x) ASSERT_EQ(hl.img.Y(x, y), 120) << x << "," << y;
    }
}

TEST(NoseHighlight, RefusesOtherFormatsAndIncompleteOutlines) {
    Highlight rgb(0x201, 40, 48, 50);
    EXPECT_EQ(wdl::wdlDoNoseHighlight(nullptr, &rgb.t, &rgb.region), WDL_ERR_UNSUPPORTED);
    Highlight partial(0x601, 40, 48, 50, 23);
    const Image before = partial.img;
    EXPECT_EQ(wdl::wdlDoNoseHighlight(nullptr, &partial.t, &partial.region), 0);
    EXPECT_TRUE(partial.img.SamePixels(before));
}

TEST(NoseHighlight, NarrowRegionsFillTheirShadowsSafely) {
    // 6 pixels wide: the shadow polygons have 9 vertices, more than w + 1 crossings.
    pexlin_test::ArenaPool pool(1 << 20);
    Highlight hl(0x601, 6, 40, 50);
    EXPECT_EQ(wdl::wdlDoNoseHighlight(pool.manager(), &hl.t, &hl.region), 1);
    EXPECT_TRUE(pool.AllGivenBack());
    pexlin_test::ArenaPool tiny(200);
    Highlight big(0x601, 40, 48, 50);
    const Image before = big.img;
    EXPECT_EQ(wdl::wdlDoNoseHighlight(tiny.manager(), &big.t, &big.region), 0);
    EXPECT_TRUE(big.img.SamePixels(before));
    EXPECT_TRUE(tiny.AllGivenBack());
}

}  // namespace
