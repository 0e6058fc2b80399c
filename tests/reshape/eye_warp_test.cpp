// The eye bubble, its dispatch by format and the luma sharpening of an enlarged eye.
#include <gtest/gtest.h>

#include "arena_pool.h"
#include "reshape_fixture.h"

namespace {

using reshape_test::Image;
using reshape_test::ModelFor;
using reshape_test::Noise;

// Builds the model for the source's own size, then sets the strength and the bubble callback
// before dispatching, and returns the dispatcher's status. A null dst goes through as a null
// descriptor, which lets the dispatch test provoke the parameter error.
int32_t Bubble(Image& src, Image* dst, int32_t intensity) {
    wdl::WDL_WARPMODEL m = ModelFor(src.w, src.h, 1);
    wdl::wdlInitBubble(intensity, &m);
    m.update = wdl::wdlUpdateValueBubble;
    return wdl::wdlCallForModel(nullptr, &m, &src.desc, dst ? &dst->desc : nullptr, 1, WDL_MODE_EYE_ENLARGE,
                                intensity, src.format);
}

TEST(EyeWarp, BubbleStrengthAndItsCentre) {
    // The strengths fit intensity / 100 * 0.3 in Q15, truncated: 100 gives 9830 and 5 gives 491.
    // The column e is 32768 - s + (s * 22938 >> 15), where 22938 is the 0x599a passed below: for
    // 100 that is 32768 - 9830 + 6881 = 29819.
    const struct {
        int32_t intensity, s, e;
    } cases[] = {{100, 9830, 29819}, {50, 4915, 31293}, {5, 491, 32768 - 491 + ((491 * 22938) >> 15)}};
    for (const auto& c : cases) {
        wdl::WDL_WARPMODEL m = ModelFor(16, 16, 1);
        wdl::wdlInitBubble(c.intensity, &m);
        EXPECT_EQ(m.s0, c.s);
        EXPECT_EQ(m.s1, c.s);
        // With 1.0 in Q15 as input, the result is the scale factor itself. The negative v shows
        // that both signs scale by the same amount.
        int32_t u = 0x8000, v = -0x8000;
        wdl::wdlUpdateValueBubble(0x599a, &u, &v, &m);
        EXPECT_EQ(u, c.e) << c.intensity;
        EXPECT_EQ(v, -c.e) << c.intensity;
    }
    // Starting from 5 shows that the call writes both zeros itself.
    int32_t cx = 5, cy = 5;
    wdlGetCenterBubble(&cx, &cy);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);
}

TEST(EyeWarp, WritesOnlyInsideTheEllipse) {
    for (uint32_t format : {0x601u, 0x603u, 0x801u, 0x803u, 0x501u, 0x506u}) {
        SCOPED_TRACE(format);
        Image src = reshape_test::NoiseImage(format, 16, 12, 4);
        // 0xEE marks untouched luma, so a sample holding anything else was written by the warp.
        Image dst = reshape_test::FlatImage(format, 16, 12, 0xEE);
        ASSERT_EQ(Bubble(src, &dst, 100), 0);
        // The packed layouts warp the last row too.
        for (int32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(dst.Y(x, 0), 0xEE);
            if (!dst.Packed()) {
                EXPECT_EQ(dst.Y(x, 11), 0xEE);
            }
        }
        int written = 0;
        for (int32_t y = 0; y < 12; ++y) {
            // These columns must keep the mark in each row. Columns 2 to 14 are counted instead,
            // because the noise may itself warp to 0xEE and hide a write.
            for (int32_t x : {0, 1, 15}) EXPECT_EQ(dst.Y(x, y), 0xEE) << x << "," << y;
            for (int32_t x = 2; x < 15; ++x) written += dst.Y(x, y) != 0xEE;
            // Corners lie outside the inscribed ellipse.
            EXPECT_EQ(dst.Y(2, 1), 0xEE);
            EXPECT_EQ(dst.Y(14, 10), 0xEE);
        }
        // An ellipse inscribed in 16 x 12 covers about 150 pixels (pi * 8 * 6), so 60 leaves ample
        // room for the outline's rounding and for chance 0xEE values.
        EXPECT_GT(written, 60);
    }
}

TEST(EyeWarp, MagnifiesTheMiddleAndMirrorsTheHalves) {
    // A luma ramp across: the middle of the bubble spreads it, so the middle slope shrinks.
    Image src(0x601, 64, 64);
    // The ramp peaks at 3 * 63 = 189, so it never wraps in a byte.
    src.Fill([](int32_t x, int32_t) { return static_cast<uint8_t>(3 * x); }, [](int32_t, int32_t, int) { return 128; });
    // The destination starts as a copy because pixels outside the ellipse are not written and must
    // still hold the source.
    Image dst = src;
    ASSERT_EQ(Bubble(src, &dst, 100), 0);
    // The source rises by 3 * 16 = 48 between these columns. Magnification spreads fewer source
    // columns over the same distance, so the warped rise must be smaller.
    EXPECT_LT(dst.Y(40, 32) - dst.Y(24, 32), src.Y(40, 32) - src.Y(24, 32));
    EXPECT_EQ(dst.Y(32, 32), src.Y(32, 32));
    // Intensity 0 samples each pixel's own place up to the truncation of a pixel.
    Image same = src;
    ASSERT_EQ(Bubble(src, &same, 0), 0);
    for (int32_t y = 0; y < 64; ++y) {
        // One column of the ramp is worth 3, so this bound allows a sampling error of a single
        // pixel.
        for (int32_t x = 0; x < 64; ++x) ASSERT_LE(std::abs(same.Y(x, y) - src.Y(x, y)), 3) << x << "," << y;
    }
}

TEST(EyeWarp, PackedOrdersGiveTheSameLuma) {
    Image a(0x501, 32, 24), b(0x506, 32, 24);
    auto luma = [](int32_t x, int32_t y) { return Noise(x, y, 8); };
    auto chroma = [](int32_t x, int32_t y, int k) { return Noise(x, y, 9 + k); };
    // Both images get identical luma and chroma through the format-aware fill, so only their byte
    // order differs. A kernel that took the wrong byte for luma would break the equality below.
    a.Fill(luma, chroma);
    b.Fill(luma, chroma);
    Image da = a, db = b;
    ASSERT_EQ(Bubble(a, &da, 80), 0);
    ASSERT_EQ(Bubble(b, &db, 80), 0);
    for (int32_t y = 0; y < 24; ++y) {
        for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(da.Y(x, y), db.Y(x, y)) << x << "," << y;
    }
}

TEST(EyeWarp, DispatchNeedsADestinationAndSkipsUnknownFormats) {
    Image src(0x601, 16, 16);
    EXPECT_EQ(Bubble(src, nullptr, 50), WDL_ERR_PARAM);
    Image rgb(0x201, 16, 16);
    EXPECT_EQ(Bubble(rgb, nullptr, 50), WDL_ERR_PARAM);
    Image other(0x604, 16, 16);
    const Image before = other;
    // An unhandled format returns WDL_OK even with a null destination, unlike the two handled
    // formats above, and leaves the source as it was.
    EXPECT_EQ(Bubble(other, nullptr, 50), WDL_OK);
    EXPECT_TRUE(other.SamePixels(before));
    // The steps are stored before the checks.
    wdl::WDL_WARPMODEL m = ModelFor(1, 1, 1);
    EXPECT_EQ(wdl::wdlCallForModel(nullptr, &m, &src.desc, nullptr, 1, 2, 50, 0x601), WDL_ERR_PARAM);
    EXPECT_EQ(m.columnStep, 0x10000 / 16 + 1);
    EXPECT_EQ(m.inverseRowStep, WDL_Inverse(0x10000 / 16 + 1));
}

TEST(EyeWarp, RgbWarpMirrorsAndStaysInside) {
    for (uint32_t format : {0x201u, 0x101u}) {
        Image src(format, 20, 16);
        for (size_t i = 0; i < src.planes[0].size(); ++i) src.planes[0][i] = Noise(static_cast<uint32_t>(i), 0, 3);
        // Starting from a copy makes both checks meaningful: a difference proves that the warp
        // wrote something, and an equal row 0 proves that it stayed out of there.
        Image dst = src;
        wdl::WDL_WARPMODEL m = ModelFor(20, 16, 1);
        wdl::wdlInitBubble(100, &m);
        m.update = wdl::wdlUpdateValueBubble;
        ASSERT_EQ(wdl::wdlCallForModel(nullptr, &m, &src.desc, &dst.desc, 3, 2, 100, format), 0);
        EXPECT_FALSE(dst.SamePixels(src));
        // Row 0 lies outside the ellipse.
        const int32_t rowBytes = format == 0x201 ? 60 : 40;
        for (int32_t b = 0; b < rowBytes; ++b) EXPECT_EQ(dst.planes[0][b], src.planes[0][b]);
    }
}

TEST(EyeSharpen, StepResponseAndFlatAreas) {
    const int32_t w = 16, h = 12;
    std::vector<uint8_t> src(w * h), dst(w * h, 0);
    for (int32_t y = 0; y < h; ++y) {
        // A vertical edge between columns 7 and 8. The destination starts at 0, so the flat values
        // expected below must have been written.
        for (int32_t x = 0; x < w; ++x) src[y * w + x] = x < 8 ? 100 : 200;
    }
    wdl::wdlSharpenEdge_YUVPlanar(src.data(), w, h, w, dst.data(), w, 0.5f);
    // Only rows 4 to 7 are checked, clear of the frame at the top and bottom. The dark side drops
    // by 15 and the bright side rises by 14, while the next column on either side keeps its value,
    // so the sharpening is one pixel wide on each side.
    for (int32_t y = 4; y < h - 4; ++y) {
        EXPECT_EQ(dst[y * w + 7], 85) << y;
        EXPECT_EQ(dst[y * w + 8], 214) << y;
        EXPECT_EQ(dst[y * w + 6], 100);
        EXPECT_EQ(dst[y * w + 9], 200);
    }
    // A single bright pixel on a flat ground: its opposite neighbours are equal, so it stays.
    std::vector<uint8_t> dot(w * h, 50), out(w * h, 0);
    dot[6 * w + 7] = 250;
    wdl::wdlSharpenEdge_YUVPlanar(dot.data(), w, h, w, out.data(), w, 0.5f);
    EXPECT_EQ(out[6 * w + 7], 250);
    EXPECT_EQ(out[6 * w + 12], 50);
    // An 8 x 8 image is all frame.
    std::vector<uint8_t> small(64), copy(64, 0);
    for (int i = 0; i < 64; ++i) small[i] = Noise(i, 1, 1);
    // The copy starts at 0, so equality shows that frame pixels are copied through and not
    // skipped.
    wdl::wdlSharpenEdge_YUVPlanar(small.data(), 8, 8, 8, copy.data(), 8, 0.5f);
    EXPECT_EQ(copy, small);
}

TEST(EyeSharpen, PackedKernelsWriteOnlyLuma) {
    for (uint32_t format : {0x501u, 0x506u}) {
        Image src(format, 16, 12);
        // Source chroma is 77 and destination chroma 33, so a kernel that copied chroma along with
        // the luma would show up as 77.
        src.Fill([](int32_t x, int32_t) { return x < 8 ? 100 : 200; }, [](int32_t, int32_t, int) { return 77; });
        Image dst(format, 16, 12);
        dst.Fill([](int32_t, int32_t) { return 0; }, [](int32_t, int32_t, int) { return 33; });
        if (format == 0x501) {
            wdl::wdlSharpenEdge_YUYV(src.desc.plane[0], 16, 12, src.desc.pitch[0], dst.desc.plane[0],
                                     dst.desc.pitch[0], 0.5f);
        } else {
            wdl::wdlSharpenEdge_YVYU(src.desc.plane[0], 16, 12, src.desc.pitch[0], dst.desc.plane[0],
                                     dst.desc.pitch[0], 0.5f);
        }
        EXPECT_EQ(dst.Y(7, 6), 85);
        EXPECT_EQ(dst.Y(8, 6), 214);
        // Chroma sample 3 is shared by pixels 6 and 7, right beside the edge, where the luma does
        // change.
        EXPECT_EQ(dst.C(3, 6, 0), 33);
        EXPECT_EQ(dst.C(3, 6, 1), 33);
    }
}

}  // namespace
