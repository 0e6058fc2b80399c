// Colour by mask and its blend modes, the multi-layer colour mix and blush.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "makeup_test_support.h"
#include "pexlin_models.h"
#include "vts_color.h"
#include "vts_image.h"
#include "vts_paint.h"

namespace {

using namespace pexlin_makeup;

// A working image of one interior code filled with one pixel word, on its own pool.
struct Image {
    pexlin_test::ArenaPool pool{2 << 20};
    __tag_VSVL_OFFSCREEN img;
    Image(uint32_t code, int32_t w, int32_t h, uint32_t pixel) {
        EXPECT_EQ(vtsImgCreate(pool.manager(), &img, code, w, h), VTS_OK);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                vtsImgSetPixel(&img, x, y, pixel);
            }
        }
    }
    ~Image() {
        img.format = VTS_IFMT_GREY1;
        vtsImgRelease(pool.manager(), &img);
    }
    uint32_t at(int32_t x, int32_t y) const { return vtsImgGetPixel(&img, x, y); }
};

struct Mask {
    std::vector<uint8_t> bytes;
    VTS_AREA_MASK m;
    Mask(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t value)
        : bytes(static_cast<size_t>((right - left + 3) & ~3) * (bottom - top), value) {
        m = {bytes.data(), (right - left + 3) & ~3, left, top, right, bottom};
    }
    void set(int32_t x, int32_t y, uint8_t v) { bytes[(y - m.top) * m.pitch + (x - m.left)] = v; }
};

const uint32_t kGrey = 128u << 16 | 128u << 8 | 128u;  // Y U V
const uint32_t kRed = 0x0000FF;                        // B<<16 | G<<8 | R

const struct {
    uint32_t code;
    const char* name;
} kYuvCodes[] = {{VTS_IFMT_YUYV, "YUYV"}, {VTS_IFMT_Y1VY0U, "Y1VY0U"}, {VTS_IFMT_I422, "I422"},
                 {VTS_IFMT_NV16, "NV16"}, {VTS_IFMT_I420, "I420"},     {VTS_IFMT_NV12, "NV12"},
                 {VTS_IFMT_UYVY, "UYVY"}, {VTS_IFMT_I444, "I444"},     {VTS_IFMT_NV21, "NV21"}};

// Multiplying grey by red keeps the red share of the luma (0.299 * 128 = 38) under a full mask and
// leaves everything outside the paint rectangle alone, in every layout.
TEST(MakeupColorByMask, MultiplyByRedInEveryLayout) {
    for (const auto& c : kYuvCodes) {
        SCOPED_TRACE(c.name);
        Image im(c.code, 32, 16, kGrey);
        Mask mask(4, 4, 20, 12, 255);
        EXPECT_EQ(vtsImgColorByMask(&im.img, &mask.m, kRed, 256, VTS_BLEND_MULTIPLY), 0);
        const uint32_t in = im.at(8, 6);
        EXPECT_NEAR(static_cast<int32_t>(in >> 16), 38, 1);
        const uint32_t rgb = vtsYUV2RGB(in);
        EXPECT_GT(static_cast<int32_t>(rgb >> 16), 100) << std::hex << rgb;
        EXPECT_LT(static_cast<int32_t>(rgb & 0xFF), 30) << std::hex << rgb;
        for (const auto& out : {std::pair<int, int>{2, 6}, {21, 6}, {8, 2}, {8, 13}}) {
            EXPECT_EQ(im.at(out.first, out.second) >> 16, 128u) << out.first << "," << out.second;
        }
    }
}

TEST(MakeupColorByMask, BgrImagesMultiplyChannelByChannel) {
    Image im(VTS_IFMT_BGR, 8, 8, 0x808080);
    Mask mask(0, 0, 8, 8, 255);
    vtsImgColorByMask(&im.img, &mask.m, kRed, 256, VTS_BLEND_MULTIPLY);
    EXPECT_EQ(im.at(3, 3), 0x000080u);  // B 0, G 0, R 128
}

// The pair layouts; the per-pixel path passes every pixel of the rectangle through RGB.
TEST(MakeupColorByMask, LevelZeroLowMasksAndEmptyRectanglesChangeNothing) {
    for (const auto& c : kYuvCodes) {
        if (!vtsIsPairLayout(c.code)) continue;
        SCOPED_TRACE(c.name);
        Image im(c.code, 16, 8, 0x5A3C9E);
        Image ref(c.code, 16, 8, 0x5A3C9E);
        Mask full(0, 0, 16, 8, 255), low(0, 0, 16, 8, 1);
        vtsImgColorByMask(&im.img, &full.m, kRed, 0, VTS_BLEND_MULTIPLY);
        vtsImgColorByMask(&im.img, &low.m, kRed, 256, VTS_BLEND_MULTIPLY);
        Mask outside(-20, 0, -2, 8, 255), thin(5, 0, 6, 8, 255);
        EXPECT_EQ(vtsImgColorByMask(&im.img, &outside.m, kRed, 256, VTS_BLEND_MULTIPLY), 1);
        EXPECT_EQ(vtsImgColorByMask(&im.img, &thin.m, kRed, 256, VTS_BLEND_SCREEN), 1);  // [6, 6) after rounding
        for (int32_t y = 0; y < 8; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                ASSERT_EQ(im.at(x, y), ref.at(x, y)) << x << "," << y;
            }
        }
    }
}

// An odd left edge starts painting one column later with mask column 1; a negative one starts
// at column 0 with the matching mask column.
TEST(MakeupColorByMask, MaskColumnsFollowTheImage) {
    for (const int32_t left : {3, -3}) {
        Image im(VTS_IFMT_I422, 16, 4, kGrey);
        Mask mask(left, 0, left + 10, 4, 0);
        const int32_t first = left > 0 ? left + 1 : 0;
        mask.set(first, 0, 255);
        mask.set(first + 1, 0, 255);
        vtsImgColorByMask(&im.img, &mask.m, kRed, 256, VTS_BLEND_MULTIPLY);
        EXPECT_NEAR(static_cast<int32_t>(im.at(first, 0) >> 16), 38, 1) << left;
        EXPECT_EQ(im.at(first + 2, 0) >> 16, 128u) << left;
        if (left > 0) {
            EXPECT_EQ(im.at(left, 0) >> 16, 128u);
        }
    }
}

TEST(MakeupColorByMask, RgbBlendModes) {
    // Screen with white under a full mask turns the pixels white.
    Image screen(VTS_IFMT_YUYV, 8, 2, kGrey);
    Mask full(0, 0, 8, 2, 255), none(0, 0, 8, 2, 0);
    vtsImgColorByMask(&screen.img, &full.m, 0xFFFFFF, 256, VTS_BLEND_SCREEN);
    EXPECT_GE(static_cast<int32_t>(screen.at(2, 1) >> 16), 254);
    // Add with a zero mask only passes the pixels through RGB and back.
    Image add(VTS_IFMT_YUYV, 8, 2, kGrey);
    vtsImgColorByMask(&add.img, &none.m, 0xFFFFFF, 256, VTS_BLEND_ADD);
    EXPECT_NEAR(static_cast<int32_t>(add.at(2, 1) >> 16), 128, 1);
    // Dodge with a full channel keeps that channel of the pixel.
    Image dodge(VTS_IFMT_YUYV, 8, 2, kGrey);
    vtsImgColorByMask(&dodge.img, &full.m, 0x0000FF, 256, VTS_BLEND_DODGE);
    EXPECT_NEAR(static_cast<int32_t>(vtsYUV2RGB(dodge.at(2, 1)) >> 16), 128, 2);
    // Tint with black darkens every channel; the 4:2:0 routines and the per-pixel path agree on luma.
    for (const uint32_t code : {VTS_IFMT_YUYV, VTS_IFMT_I420, VTS_IFMT_NV12, VTS_IFMT_UYVY}) {
        Image tint(code, 8, 2, kGrey);
        vtsImgColorByMask(&tint.img, &full.m, 0x000000, 256, VTS_BLEND_TINT);
        const int32_t y = static_cast<int32_t>(tint.at(2, 1) >> 16);
        EXPECT_LT(y, 120) << std::hex << code;
        EXPECT_GT(y, 20) << std::hex << code;
    }
    // Screen and add are not offered on the other pair layouts; RGB images are never painted.
    for (const uint32_t code : {VTS_IFMT_Y1VY0U, VTS_IFMT_I420, VTS_IFMT_RGB}) {
        Image im(code, 8, 2, code == VTS_IFMT_RGB ? 0x808080 : kGrey);
        for (const int32_t mode : {VTS_BLEND_SCREEN, VTS_BLEND_ADD}) {
            vtsImgColorByMask(&im.img, &full.m, 0xFFFFFF, 256, mode);
        }
        EXPECT_EQ(im.at(2, 1), code == VTS_IFMT_RGB ? 0x808080u : kGrey) << std::hex << code;
    }
}

TEST(MakeupColorByMask, AdaptiveBlendPerPixelLayouts) {
    // Blending toward the colour's YUV at full weight gives the colour itself.
    Image im(VTS_IFMT_I444, 8, 4, kGrey);
    Mask full(0, 0, 8, 4, 255);
    vtsImgColorByMask(&im.img, &full.m, kRed, 256, 0);
    const uint32_t want = vtsBGR2YUV(kRed);
    const uint32_t got = im.at(3, 1);
    for (int s = 0; s < 24; s += 8) {
        EXPECT_NEAR(static_cast<int32_t>((got >> s) & 0xFF), static_cast<int32_t>((want >> s) & 0xFF), 1) << s;
    }
}

TEST(MakeupColorByMask, TemplatePlacedAtAPoint) {
    // A grey template behaves as a mask at (x, y).
    Image a(VTS_IFMT_NV12, 16, 8, kGrey), b(VTS_IFMT_NV12, 16, 8, kGrey);
    makeup_test::GreyImage t(6, 4, 200);
    vtsImgColorByMaskEx(&a.img, &t.img, 4, 2, 256, kRed, VTS_BLEND_MULTIPLY);
    Mask mask(4, 2, 10, 6, 200);
    vtsImgColorByMask(&b.img, &mask.m, kRed, 256, VTS_BLEND_MULTIPLY);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
    }
    // A white colour template changes nothing; a red one multiplies like the red colour.
    pexlin_test::ArenaPool pool(1 << 20);
    __tag_VSVL_OFFSCREEN bgr;
    ASSERT_EQ(vtsImgCreate(pool.manager(), &bgr, VTS_IFMT_BGR, 6, 4), VTS_OK);
    vtsImgSet(&bgr, 255);
    Image c(VTS_IFMT_YUYV, 16, 8, kGrey);
    vtsImgColorByMaskEx(&c.img, &bgr, 4, 2, 256, 0, VTS_BLEND_MULTIPLY);
    EXPECT_EQ(c.at(6, 4), kGrey);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 6; ++x) vtsImgSetPixel(&bgr, x, y, 0x0000FF);
    }
    vtsImgColorByMaskEx(&c.img, &bgr, 4, 2, 256, 0, VTS_BLEND_MULTIPLY);
    EXPECT_NEAR(static_cast<int32_t>(c.at(6, 4) >> 16), 38, 1);
    EXPECT_EQ(c.at(2, 4), kGrey);
    vtsImgRelease(pool.manager(), &bgr);
}

TEST(MakeupMix, LayersMultiplyAsColourFilms) {
    const struct {
        int32_t planes;
        uint8_t weight;
        uint32_t colours[2];
        uint8_t bgr[3];
    } cases[] = {
        {1, 255, {0x6D80E1, 0}, {110, 128, 225}},
        {1, 0, {0x6D80E1, 0}, {255, 255, 255}},
        {2, 0, {0x123456, 0x654321}, {255, 255, 255}},
        {2, 255, {0x808080, 0xFFFFFF}, {129, 129, 129}},
        {2, 255, {0x808080, 0x808080}, {65, 65, 65}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> planes(2 * 8, c.weight);
        __tag_VSVL_OFFSCREEN src = {0x10100010u | static_cast<uint32_t>(c.planes), 2, 2,
                                    {planes.data(), planes.data() + 8, nullptr, nullptr}, {4, 4, 0, 0}};
        uint8_t out[8 * 2] = {};
        __tag_VSVL_OFFSCREEN dst = {VTS_IFMT_BGR, 2, 2, {out, nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
        ASSERT_EQ(vtsMixBGRbyMultiMask(&src, c.colours, &dst), VTS_OK);
        EXPECT_EQ(out[8 + 3], c.bgr[0]) << c.planes << " " << int(c.weight);
        EXPECT_EQ(out[8 + 4], c.bgr[1]);
        EXPECT_EQ(out[8 + 5], c.bgr[2]);
    }
    uint8_t out[16] = {1};
    __tag_VSVL_OFFSCREEN dst = {VTS_IFMT_BGR, 2, 2, {out, nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
    for (const uint32_t bad : {0x00700013u, 0x00100011u, 0x10100010u}) {
        __tag_VSVL_OFFSCREEN src = {bad, 2, 2, {out, nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
        const uint32_t colour = 0;
        EXPECT_EQ(vtsMixBGRbyMultiMask(&src, &colour, &dst), VTS_ERR_FORMAT) << std::hex << bad;
    }
    EXPECT_EQ(out[0], 1);
}

TEST(MakeupBlush, LevelOfAnIntensity) {
    const int32_t table[][2] = {{0, 0}, {25, 32}, {50, 64}, {51, 67}, {75, 160}, {100, 256}, {-10, -12}};
    for (const auto& t : table) EXPECT_EQ(vtsBlushLevel(t[0]), t[1]) << t[0];
}

using makeup_test::FrontalOutline;

using makeup_test::ModelEngine;

TEST(MakeupBlush, BuiltInBlushPaintsBothCheeksSymmetrically) {
    for (const auto& fmt : {std::pair<uint32_t, uint32_t>{VTS_IFMT_I420, VTS_FMT_I420}, {VTS_IFMT_YUYV, VTS_FMT_YUYV},
                            {VTS_IFMT_NV12, VTS_FMT_NV12}}) {
        SCOPED_TRACE(fmt.second);
        ModelEngine t;
        const uint32_t skin = 170u << 16 | 110u << 8 | 150u;
        Image im(fmt.first, 320, 240, skin);
        im.img.format = fmt.second;
        const std::vector<VTS_POINT> p = FrontalOutline();
        ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
        ASSERT_EQ(VTS_SetBlushIntensity(t.e, 50), VTS_OK);  // level 64, the model's colour
        ASSERT_EQ(VTS_Blush(t.e, &im.img), VTS_OK);
        im.img.format = fmt.first;
        int64_t left = 0, right = 0, asym = 0;
        int32_t changed[2] = {0, 0};
        for (int32_t y = 0; y < 240; ++y) {
            for (int32_t x = 1; x < 160; ++x) {
                const int32_t a = static_cast<int32_t>(170 - (im.at(x, y) >> 16));
                const int32_t b = static_cast<int32_t>(170 - (im.at(320 - x, y) >> 16));
                left += a;
                right += b;
                asym += a > b ? a - b : b - a;
                changed[0] += a != 0;
                changed[1] += b != 0;
            }
        }
        EXPECT_GT(changed[0], 500);
        EXPECT_GT(changed[1], 500);
        EXPECT_GT(left, 0);
        EXPECT_LT(asym * 20, left);  // within 5 %
        EXPECT_NEAR(static_cast<double>(left), static_cast<double>(right), 0.05 * static_cast<double>(left));
        // The eyes are cut out and the face's middle stays untouched.
        EXPECT_EQ(im.at(110, 100) >> 16, 170u);
        EXPECT_EQ(im.at(160, 150) >> 16, 170u);
        // Under the model colour 0x5B3DFE (reddish) the chroma shifts toward red.
        const uint32_t cheek = im.at(90, 150);
        if ((cheek >> 16) != 170) {
            EXPECT_GT(static_cast<int32_t>(cheek & 0xFF), 150);
        }
    }
}

TEST(MakeupBlush, SettingsAndRefusals) {
    ModelEngine t;
    Image im(VTS_IFMT_I420, 64, 48, kGrey);
    im.img.format = VTS_FMT_I420;
    const std::vector<VTS_POINT> p = FrontalOutline();
    EXPECT_EQ(VTS_Blush(nullptr, &im.img), VTS_ERR_NULL);
    EXPECT_EQ(VTS_Blush(t.e, nullptr), VTS_ERR_NULL);
    // No outline yet: the cheek triangles are unknown.
    EXPECT_EQ(VTS_Blush(t.e, &im.img), VTS_ERR_NO_KEY_POINTS);
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    const uint32_t two[2] = {0x6D80E1, 0x5B3DFE};
    EXPECT_EQ(VTS_SetBlushMultiColor(t.e, two, 0), VTS_ERR_BLUSH_CHANNELS);
    ASSERT_EQ(VTS_SetBlushMultiColor(t.e, two, 2), VTS_OK);
    EXPECT_EQ(VTS_Blush(t.e, &im.img), VTS_ERR_BLUSH_CHANNELS);  // one-plane template, two colours
    // Longer lists are cut to four entries.
    const int32_t six[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(VTS_SetBlushMultiIntensity(t.e, six, 6), VTS_OK);
    EXPECT_EQ(t.e->blushColorCount, 4);
    EXPECT_EQ(t.e->blushIntensity[3], 4);
    const int32_t zero[4] = {0, 0, -1, 0};
    ASSERT_EQ(VTS_SetBlushMultiIntensity(t.e, zero, 4), VTS_OK);
    EXPECT_EQ(VTS_Blush(t.e, &im.img), VTS_OK);  // all intensities off: nothing checked, nothing painted
    __tag_rect a, b;
    EXPECT_EQ(VTS_GetBlushArea(t.e, &a, &b), VTS_OK);
    EXPECT_LT(a.left, b.left);
    // An empty template slot.
    makeup_test::Engine bare;
    EXPECT_EQ(VTS_GetBlushArea(bare.e, &a, &b), VTS_ERR_BLUSH_ANCHORS);
    ASSERT_EQ(VTS_SetInputKestrin(bare.e, p.data(), 95), VTS_OK);
    bare.e->eyesValid = 0;
    EXPECT_EQ(VTS_Blush(bare.e, &im.img), VTS_ERR_NO_TEMPLATE);
}

// A two-plane template paints each plane with its own colour; a caller's three-plane template is
// painted channel by channel.
TEST(MakeupBlush, MultiPlaneTemplates) {
    ModelEngine t;
    const std::vector<VTS_POINT> p = FrontalOutline();
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    std::vector<uint8_t> planes(3 * 64 * 64, 0);
    for (int32_t k = 0; k < 3; ++k) {
        for (int32_t y = 16; y < 48; ++y) {
            for (int32_t x = 16; x < 48; ++x) planes[k * 4096 + y * 64 + x] = 200;
        }
    }
    VTS_POINT anchors[3] = {{0, 40}, {40, 0}, {50, 63}};
    VTS_TEMPLATE tmpl = {{VTS_FMT_GREY3, 64, 64, {planes.data(), planes.data() + 4096, planes.data() + 8192, nullptr},
                          {64, 64, 64, 0}},
                         anchors,
                         3};
    ASSERT_EQ(VTS_SetBlushModel(t.e, &tmpl), VTS_OK);
    const uint32_t colours[3] = {0x0000FF, 0x00FF00, 0xFF0000};
    const int32_t levels[3] = {100, 100, 100};
    ASSERT_EQ(VTS_SetBlushMultiColor(t.e, colours, 3), VTS_OK);
    ASSERT_EQ(VTS_SetBlushMultiIntensity(t.e, levels, 3), VTS_OK);
    Image im(VTS_IFMT_NV12, 320, 240, 200u << 16 | 128u << 8 | 128u);
    im.img.format = VTS_FMT_NV12;
    ASSERT_EQ(VTS_Blush(t.e, &im.img), VTS_OK);
    im.img.format = VTS_IFMT_NV12;
    // Red, green and blue filters one over the other leave almost black.
    int32_t darkest = 255;
    for (int32_t y = 100; y < 220; ++y) {
        for (int32_t x = 40; x < 160; ++x) {
            const int32_t v = static_cast<int32_t>(im.at(x, y) >> 16);
            darkest = v < darkest ? v : darkest;
        }
    }
    EXPECT_LT(darkest, 40);
}

// A 24-bit colour template painted on both cheeks, the eyes pulled toward white.
TEST(MakeupBlush, ColourTemplateOnBothCheeks) {
    ModelEngine t;
    const std::vector<VTS_POINT> p = FrontalOutline();
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    VTS_AREA_MASK eyes[2];
    ASSERT_EQ(VTS_GetEyeMask(t.e, &eyes[0], &eyes[1]), VTS_OK);
    std::vector<uint8_t> bgr(3 * 128 * 112);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = 40;
        bgr[i + 1] = 40;
        bgr[i + 2] = 250;
    }
    VTS_POINT anchors[3] = {{20, 80}, {94, 9}, {108, 140}};
    const VTS_TEMPLATE tmpl = {{VTS_IFMT_BGR, 128, 112, {bgr.data(), nullptr, nullptr, nullptr}, {384, 0, 0, 0}},
                               anchors, 3};
    Image im(VTS_IFMT_YUYV, 320, 240, 170u << 16 | 110u << 8 | 150u);
    ASSERT_EQ(vtsBlush_MultiColor(t.pool.manager(), &im.img, t.e->cheek, t.e->cheek + 3, &eyes[0], &eyes[1], &tmpl, 100),
              VTS_OK);
    int64_t left = 0, right = 0;
    for (int32_t y = 0; y < 240; ++y) {
        for (int32_t x = 1; x < 160; ++x) {
            left += 170 - static_cast<int32_t>(im.at(x, y) >> 16);
            right += 170 - static_cast<int32_t>(im.at(320 - x, y) >> 16);
        }
    }
    EXPECT_GT(left, 10000);
    EXPECT_NEAR(static_cast<double>(left), static_cast<double>(right), 0.05 * static_cast<double>(left));
    EXPECT_EQ(im.at(110, 100) >> 16, 170u);  // inside the eye
    EXPECT_EQ(anchors[0].x, 20);             // the caller's anchors are not mirrored
    VTS_TEMPLATE grey = tmpl;
    grey.image.format = VTS_IFMT_GREY1;
    EXPECT_EQ(vtsBlush_MultiColor(t.pool.manager(), &im.img, t.e->cheek, t.e->cheek + 3, nullptr, nullptr, &grey, 100),
              VTS_ERR_TEMPLATE_KIND);
    grey.count = 2;
    EXPECT_EQ(vtsBlush_MultiColor(t.pool.manager(), &im.img, t.e->cheek, t.e->cheek + 3, nullptr, nullptr, &grey, 100),
              VTS_ERR_POINT_COUNT);
}

}  // namespace
