// Colour conversions and the colour-by-mask kernels of the makeup engine.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "makeup_test_support.h"
#include "vts_color.h"
#include "vts_color_kernels.h"
#include "vts_image.h"

namespace {

using namespace pexlin_makeup;

// Packs one pixel as Y in bits 16 to 23, U in bits 8 to 15 and V in bits 0 to 7. Nothing is
// masked, so each argument has to stay within 0 to 255 or it spills into its neighbour. Yuv(76,
// 85, 255) gives 0x4C55FF.
uint32_t Yuv(uint32_t y, uint32_t u, uint32_t v) { return y << 16 | u << 8 | v; }

TEST(MakeupColor, PixelConversions) {
    EXPECT_EQ(vtsBGR2YUV(0xFFFFFF), Yuv(255, 128, 128));
    EXPECT_EQ(vtsBGR2YUV(0x000000), Yuv(0, 128, 128));
    EXPECT_EQ(vtsRGB2YUV(0xFF0000), Yuv(76, 85, 255));
    EXPECT_EQ(vtsRGB2YUV(0x0000FF), Yuv(29, 255, 107));
    // Read as BGR, the high byte is blue, so 0xFF0000 here is the same colour as 0x0000FF in the
    // RGB call above and must give the same result.
    EXPECT_EQ(vtsBGR2YUV(0xFF0000), Yuv(29, 255, 107));
    EXPECT_EQ(vtsYUV2RGB(Yuv(0, 128, 128)), 0u);
    EXPECT_EQ(vtsYUV2RGB(Yuv(255, 128, 128)), 0xFFFFFFu);
    EXPECT_EQ(vtsRGB2Y(255, 255, 255), 255);
    // Round trips stay within a few levels.
    std::mt19937 rng(7);
    // The generator has a fixed seed, so each run tests the same 1000 colours and a failure can be
    // repeated.
    for (int i = 0; i < 1000; ++i) {
        const uint32_t rgb = rng() & 0xFFFFFF;
        const uint32_t back = vtsYUV2RGB(vtsRGB2YUV(rgb));
        for (int s = 0; s <= 16; s += 8) {
            // The channels are cast to int before subtracting, because an unsigned difference
            // would wrap to a huge value whenever the converted channel came back larger.
            const int d = static_cast<int>((rgb >> s) & 0xFF) - static_cast<int>((back >> s) & 0xFF);
            ASSERT_LE(d < 0 ? -d : d, 3) << std::hex << rgb;
        }
    }
}

TEST(MakeupColor, PairLayoutsLeaveTheOddColumnAlone) {
    const uint8_t bgr[2 * 9] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 11, 21, 31, 41, 51, 61, 71, 81, 91};
    // Rows are 8 bytes apart and a pixel takes 2 bytes, so for width 3 the full pair fills bytes 0
    // to 3 and the odd column would start at byte 4. The 0xEE fill shows which bytes were touched.
    std::vector<uint8_t> out(2 * 8, 0xEE);
    vtsBGRIMG2YUYV(bgr, 9, out.data(), 8, 3, 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(out[row * 8 + 4], 0xEE);  // the third column's bytes are not written
        EXPECT_NE(out[row * 8 + 0], 0xEE);
    }
}

TEST(MakeupColor, TwoChromaRulesOn420Blocks) {
    // Two red pixels (B G R = 0 0 255) over two black ones.
    const uint8_t bgr[2 * 6] = {0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0};
    uint8_t y[4], uv[2], u[1], v[1];
    uint8_t* lp[2] = {y, uv};
    const int32_t lpPitch[2] = {2, 2};
    vtsBGRIMG2YUV420LP(bgr, 6, lp, lpPitch, 2, 2);
    // Red has U = 85 and black has U = 128, so the block's mean is (85 + 85 + 128 + 128) / 4 =
    // 106.5. This layout must give 106, while the planar one below must give 107.
    EXPECT_EQ(uv[0], 106);
    uint8_t vu[2];
    uint8_t* vup[2] = {y, vu};
    vtsBGRIMG2YUV420VU(bgr, 6, vup, lpPitch, 2, 2);
    // This layout stores V before U, so U is read from index 1 and V from index 0.
    EXPECT_EQ(vu[1], 106);
    EXPECT_EQ(vu[0], uv[1]);
    uint8_t* planar[3] = {y, u, v};
    const int32_t planarPitch[3] = {2, 1, 1};
    vtsBGRIMG2YUV420Planar(bgr, 6, planar, planarPitch, 2, 2);
    EXPECT_EQ(u[0], 107);
}

TEST(MakeupColor, EveryLayoutRoundTripsAFlatColour) {
    // A flat colour comes back within a few levels from every layout.
    const int32_t w = 8, h = 4;
    std::vector<uint8_t> bgr(w * h * 3);
    for (int i = 0; i < w * h; ++i) {
        bgr[3 * i] = 60;
        bgr[3 * i + 1] = 120;
        bgr[3 * i + 2] = 200;
    }
    // Four bytes per pixel is more than any layout here needs, so a, b and c can serve in turn as
    // a packed image or as separate planes.
    std::vector<uint8_t> a(w * h * 4, 0), b(w * h * 4, 0), c(w * h * 4, 0), back(w * h * 3, 0);
    // ASSERT_LE returns only from this lambda, so after a mismatch the test still goes on to the
    // next layout.
    auto expectBack = [&](const char* name) {
        for (int i = 0; i < w * h * 3; ++i) {
            const int d = bgr[i] - back[i];
            ASSERT_LE(d < 0 ? -d : d, 3) << name << " byte " << i;
        }
        // Clearing the buffer keeps a later converter that writes nothing from passing on the
        // pixels left by the previous layout.
        std::fill(back.begin(), back.end(), 0);
    };
    const struct {
        const char* name;
        VtsPlaneConvert to, from;
        int32_t bpp;
    } packed[] = {{"YUV", vtsBGRIMG2YUV, vtsYUVIMG2BGR, 3},   {"UYVY", vtsBGRIMG2UYVY, vtsUYVYIMG2BGR, 2},
                  {"YUYV", vtsBGRIMG2YUYV, vtsYUYVIMG2BGR, 2}, {"Y1VY0U", vtsBGRIMG2Y1VY0U, vtsY1VY0UIMG2BGR, 2},
                  {"YYUV", vtsBGRIMG2YYUV, vtsYYUVIMG2BGR, 2}, {"Y8U4V4", vtsBGRIMG2Y8U4V4, vtsY8U4V4IMG2BGR, 2}};
    for (const auto& p : packed) {
        p.to(bgr.data(), w * 3, a.data(), w * p.bpp, w, h);
        p.from(a.data(), w * p.bpp, back.data(), w * 3, w, h);
        expectBack(p.name);
    }
    uint8_t* planes[3] = {a.data(), b.data(), c.data()};
    const uint8_t* cplanes[3] = {a.data(), b.data(), c.data()};
    // Interleaved chroma at half width still takes w bytes a row, and so does 4:4:4 chroma, so
    // both use full. Separate U and V planes at half width use w / 2.
    const int32_t full[3] = {w, w, w}, half[3] = {w, w / 2, w / 2};
    vtsBGRIMG2YUV420LP(bgr.data(), w * 3, planes, full, w, h);
    vtsYUV420LPIMG2BGR(cplanes, full, back.data(), w * 3, w, h);
    expectBack("420LP");
    vtsBGRIMG2YUV420VU(bgr.data(), w * 3, planes, full, w, h);
    vtsYUV420VUIMG2BGR(cplanes, full, back.data(), w * 3, w, h);
    expectBack("420VU");
    vtsBGRIMG2YUV422LP(bgr.data(), w * 3, planes, full, w, h);
    vtsYUV422LPIMG2BGR(cplanes, full, back.data(), w * 3, w, h);
    expectBack("422LP");
    vtsBGRIMG2YUV422Planar(bgr.data(), w * 3, planes, half, w, h);
    vtsYUV422PlanarIMG2BGR(cplanes, half, back.data(), w * 3, w, h);
    expectBack("422P");
    vtsBGRIMG2YUV444Planar(bgr.data(), w * 3, planes, full, w, h);
    vtsYUV444PlanarIMG2BGR(cplanes, full, back.data(), w * 3, w, h);
    expectBack("444P");
    vtsBGRIMG2YUV420Planar(bgr.data(), w * 3, planes, half, w, h);
    vtsYUV420PlanarIMG2BGR(cplanes, half, back.data(), w * 3, w, h);
    expectBack("420P");
    vtsBGRIMG2RGB(bgr.data(), w * 3, a.data(), w * 3, w, h);
    EXPECT_EQ(a[0], 200);
    vtsRGBIMG2BGR(a.data(), w * 3, back.data(), w * 3, w, h);
    // Swapping red and blue loses nothing, so this comparison is exact, without the tolerance used
    // for the YUV layouts.
    EXPECT_EQ(back, bgr);
}

TEST(MakeupColor, PackedToBgrWorksInPlace) {
    // Both images use the pitch of the larger BGR row, 18 bytes, of which the YUYV source fills
    // 12. This is what lets the result fit over its source.
    const int32_t w = 6, h = 3, pitch = w * 3;
    std::vector<uint8_t> yuyv(pitch * h, 0);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < 2 * w; ++x) {
            yuyv[y * pitch + x] = static_cast<uint8_t>(rng());
        }
    }
    std::vector<uint8_t> separate(pitch * h, 0);
    // The separate conversion has to run first, since the in-place call destroys the source.
    // Output grows from 2 to 3 bytes a pixel: the first pair's bytes 0 to 5 cover bytes 4 and 5 of
    // the second pair, which must have been read by then.
    vtsYUYVIMG2BGR(yuyv.data(), pitch, separate.data(), pitch, w, h);
    vtsYUYVIMG2BGR(yuyv.data(), pitch, yuyv.data(), pitch, w, h);
    EXPECT_EQ(yuyv, separate);
}

// A flat test image with its own memory pool. The destructor body runs before the members are
// destroyed, so the image goes back to a pool that still exists.
struct Frame {
    pexlin_test::ArenaPool pool{1 << 20};
    __tag_VSVL_OFFSCREEN img;
    Frame(uint32_t code, int32_t w, int32_t h, uint32_t pixel) {
        // This is EXPECT_EQ because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(vtsImgCreate(pool.manager(), &img, code, w, h), VTS_OK);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) vtsImgSetPixel(&img, x, y, pixel);
    }
    ~Frame() { vtsImgRelease(pool.manager(), &img); }
};

TEST(MakeupColorByMask, BlendsLumaAndChromaByWeight) {
    Frame f(0x21200013, 4, 2, Yuv(100, 128, 128));
    std::vector<uint8_t> m(4 * 2, 255);
    const VTS_AREA_MASK mask = {m.data(), 4, 0, 0, 4, 2};
    vtsImgColorByMask_YUYV_Arm(&f.img, &mask, Yuv(200, 90, 160), 256, 0);
    // w = 255: luma (200 * 255 + 128 + 100) >> 8.
    EXPECT_EQ(vtsImgGetY(&f.img, 1, 0), (200 * 255 + 128 + 100) >> 8);
    // The pair's chroma is blended twice, once per pixel.
    const int32_t once = (90 * 255 + 128 + 1 * 128) >> 8;
    // The second blend starts from the first result: 22950 + 128 + 90 = 23168, which shifts down
    // to 90.
    const int32_t twice = (90 * 255 + 128 + 1 * once) >> 8;
    EXPECT_EQ((vtsImgGetPixel(&f.img, 0, 0) >> 8) & 0xFF, static_cast<uint32_t>(twice));
    // Another layout or level 0 paints nothing.
    Frame g(0x21200013, 4, 2, Yuv(100, 128, 128));
    vtsImgColorByMask_YUYV_Arm(&g.img, &mask, Yuv(200, 90, 160), 0, 0);
    vtsImgColorByMask_YUV420_Arm(&g.img, &mask, Yuv(200, 90, 160), 256, 0);
    EXPECT_EQ(vtsImgGetPixel(&g.img, 1, 1), Yuv(100, 128, 128));
}

TEST(MakeupColorByMask, LumaWeightSparesBlackAndZeroMasksPaintNothing) {
    Frame f(0x21200013, 4, 2, Yuv(0, 128, 128));
    std::vector<uint8_t> m(4 * 2, 255);
    const VTS_AREA_MASK mask = {m.data(), 4, 0, 0, 4, 2};
    // The mask is full and the level is 256 as in the test above, so only the last argument, 2 in
    // place of 0, can keep the black pixel from being painted.
    vtsImgColorByMask_YUYV_Arm(&f.img, &mask, Yuv(200, 90, 160), 256, 2);
    EXPECT_EQ(vtsImgGetPixel(&f.img, 1, 1), Yuv(0, 128, 128));
    Frame g(0x21200013, 4, 2, Yuv(100, 128, 128));
    std::vector<uint8_t> ones(4 * 2, 1);
    const VTS_AREA_MASK weak = {ones.data(), 4, 0, 0, 4, 2};
    vtsImgColorByMask_YUYV_Arm(&g.img, &weak, Yuv(200, 90, 160), 256, 1);
    vtsImgColorByMask_YUYV_Arm(&g.img, &weak, Yuv(200, 90, 160), 256, 4);
    EXPECT_EQ(vtsImgGetPixel(&g.img, 2, 1), Yuv(100, 128, 128));
}

TEST(MakeupColorByMask, PlanarLayoutsBlendChromaAtOddPixels) {
    // 4:2:2 planes: the chroma of a pair whose odd pixel has no weight stays.
    Frame f(0x30200013, 4, 2, Yuv(100, 128, 128));
    // In the first pair of each row only the even pixel has weight, while in the second pair both
    // have. The first pair shows chroma held back and the second shows it painted.
    std::vector<uint8_t> m = {255, 0, 255, 255, 255, 0, 255, 255};
    const VTS_AREA_MASK mask = {m.data(), 4, 0, 0, 4, 2};
    vtsImgColorByMask_YUV422_Arm(&f.img, &mask, Yuv(200, 90, 160), 256, 0);
    EXPECT_NE(vtsImgGetY(&f.img, 0, 0), 100);
    EXPECT_EQ((vtsImgGetPixel(&f.img, 0, 0) >> 8) & 0xFF, 128u);
    EXPECT_NE((vtsImgGetPixel(&f.img, 2, 0) >> 8) & 0xFF, 128u);
    // 4:2:0: a single row starting at an even row paints lumas only.
    Frame g(0x50200013, 4, 2, Yuv(100, 128, 128));
    std::vector<uint8_t> one(4, 255);
    const VTS_AREA_MASK row = {one.data(), 4, 0, 0, 4, 1};
    vtsImgColorByMask_YUV420_Arm(&g.img, &row, Yuv(200, 90, 160), 256, 0);
    EXPECT_NE(vtsImgGetY(&g.img, 1, 0), 100);
    // The low 16 bits hold U and V together. Row 1 shares its chroma with the painted row 0, so a
    // chroma write from row 0 would show here.
    EXPECT_EQ(vtsImgGetPixel(&g.img, 1, 1) & 0xFFFF, (128u << 8) | 128u);
}

TEST(MakeupColorByMask, YuyvSmoothingByMask) {
    Frame f(0x21200013, 8, 4, Yuv(100, 128, 128));
    // One bright luma in a flat field gives smoothing something to pull down, as its neighbours
    // are all 100.
    vtsImgSetPixel(&f.img, 4, 2, Yuv(200, 128, 128));
    std::vector<uint8_t> m(8 * 4, 255);
    const VTS_AREA_MASK mask = {m.data(), 8, 0, 0, 8, 4};
    EXPECT_EQ(vtsImgSmoothByMask_YUYV_Arm(nullptr, &f.img, &mask, 0, 256), 0);
    EXPECT_EQ(vtsImgGetY(&f.img, 4, 2), 200);
    EXPECT_EQ(vtsImgSmoothByMask_YUYV_Arm(nullptr, &f.img, &mask, 1, 256), 0);
    EXPECT_LT(vtsImgGetY(&f.img, 4, 2), 200);  // w = 159 pulls it toward the mean
    Frame g(0x30200013, 8, 4, Yuv(100, 128, 128));
    // A layout this kernel cannot handle is reported as an error, whereas the colour kernels above
    // leave such an image unpainted.
    EXPECT_EQ(vtsImgSmoothByMask_YUYV_Arm(nullptr, &g.img, &mask, 1, 256), VTS_ERR_FORMAT);
}

}  // namespace
