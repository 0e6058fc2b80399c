// Eye masks, the eye frame, the eye crops and iris detection on synthetic faces.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "makeup_test_support.h"
#include "pexlin_models.h"
#include "vts_eye_mask.h"
#include "vts_image.h"
#include "vts_iris.h"
#include "vts_paint.h"

namespace {

using namespace pexlin_makeup;

using makeup_test::FacePixel;
using makeup_test::kEyeX;
using makeup_test::kEyeY;
using makeup_test::kH;
using makeup_test::kIrisR;
using makeup_test::kW;

// A frame of the synthetic face in an interior code; the descriptor the engine gets carries the
// matching makeup code.
struct Face {
    // Each face has its own pool of 4 MiB, declared before the image because the constructor
    // allocates from it.
    pexlin_test::ArenaPool pool{4 << 20};
    __tag_VSVL_OFFSCREEN img;
    // Filling needs the interior code, which vtsImgCreate and vtsImgSetPixel work with. The format
    // is switched to the makeup code only after the last pixel is written.
    Face(uint32_t interior, uint32_t makeup, bool withIris = true) {
        // A gtest ASSERT returns from the function and cannot be used in a constructor, hence
        // EXPECT.
        EXPECT_EQ(vtsImgCreate(pool.manager(), &img, interior, kW, kH), VTS_OK);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                int32_t Y, U, V;
                FacePixel(x, y, withIris, &Y, &U, &V);
                vtsImgSetPixel(&img, x, y, static_cast<uint32_t>(Y << 16 | U << 8 | V));
            }
        }
        img.format = makeup;
    }
    ~Face() {
        img.format = 0x10100011;  // any code: release frees plane 0's block
        vtsImgRelease(pool.manager(), &img);
    }
};

std::vector<VTS_POINT> FaceOutline() {
    std::vector<VTS_POINT> p = makeup_test::Outline95();
    for (int32_t e = 0; e < 2; ++e) {
        // The eyes start at points 39 and 51. From there, offsets 0, 3, 6 and 9 are the left
        // corner, top, right corner and bottom, giving an opening of 44 x 20 pixels. The other
        // points keep the values from Outline95.
        const int32_t b = e == 0 ? 39 : 51;
        p[b] = {kEyeX[e] - 22, kEyeY};
        p[b + 3] = {kEyeX[e], kEyeY - 10};
        p[b + 6] = {kEyeX[e] + 22, kEyeY};
        p[b + 9] = {kEyeX[e], kEyeY + 10};
    }
    return p;
}

// This engine can build eye masks. The plain makeup_test::Engine answers VTS_ERR_NO_MASK_TEMPLATE,
// which a test below depends on.
typedef makeup_test::ModelEngine Engine;

TEST(MakeupEyeFrame, RollBoxesAndZoom) {
    const float pi = 3.14159274f;
    // Image rows grow downwards, so a second point straight below the first gives a quarter turn
    // of pi / 2. The reverse direction gives 3 * pi / 2 and not a negative angle.
    const int32_t a[2] = {10, 10}, below[2] = {10, 50}, right[2] = {110, 10}, left[2] = {-90, 10};
    EXPECT_FLOAT_EQ(GetEyeRoll(a, below), pi / 2);
    EXPECT_FLOAT_EQ(GetEyeRoll(below, a), 3 * pi / 2);
    EXPECT_EQ(GetEyeRoll(a, right), 0.0f);
    EXPECT_NEAR(GetEyeRoll(a, left), pi, 1e-5f);
    const VTS_EYE_FRAME f = MakeEyeFrame(a, right);
    EXPECT_EQ(f.sin, 0);
    // Zoom is fixed point with 16 fraction bits, so 65536 means unscaled.
    EXPECT_EQ(f.zoom, 65536);
    __tag_rect lb, rb;
    const int32_t c0[2] = {200, 100}, c1[2] = {300, 100};
    GetEyeBox(c0, c1, &lb, &rb);
    EXPECT_EQ(lb.left, 184);
    EXPECT_EQ(lb.top, 87);
    EXPECT_EQ(lb.right, 218);
    EXPECT_EQ(lb.bottom, 112);
    // The box for eyes 100 apart is 34 x 25 = 850 units, far below the limit of 8192, so no
    // shrinking is needed.
    EXPECT_EQ(GetEyeZoom(c0, c1), 65536);
    const int32_t far[2] = {1200, 100};
    const int32_t z = GetEyeZoom(c0, far);
    GetEyeBox(c0, far, &lb, &rb);
    const int64_t bw = lb.right - lb.left, bh = lb.bottom - lb.top;
    // Scales both sides with rounding to the nearest unit and returns the area. The 64-bit type
    // keeps the products from overflowing.
    auto area = [&](int64_t zz) { return ((bw * zz + 0x8000) >> 16) * ((bh * zz + 0x8000) >> 16); };
    // The zoom must be the largest that fits: z stays within 8192 and z + 1 already exceeds it.
    EXPECT_LE(area(z), 8192);
    EXPECT_GT(area(z + 1), 8192);
    // Points survive the trip into the frame and back within rounding.
    const VTS_EYE_FRAME g = MakeEyeFrame(c0, far);
    int32_t m[2], back[2];
    Pos_Img2Mask(m, 640, 333, &g);
    Pos_Mask2Img(back, m[0], m[1], &g);
    // Rounding to whole mask units is magnified on the way back when the zoom is below 1, hence
    // the tolerance of 8 pixels.
    EXPECT_NEAR(back[0], 640, 8);
    EXPECT_NEAR(back[1], 333, 8);
}

TEST(MakeupEyeMask, BuiltFromTheModelAndMirrored) {
    Engine t;
    VTS_AREA_MASK a, b;
    // Without key points there is nothing to place the mask on, so the call is refused.
    EXPECT_EQ(VTS_GetEyeMask(t.e, &a, &b), VTS_ERR_NO_KEY_POINTS);
    const std::vector<VTS_POINT> p = FaceOutline();
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    ASSERT_EQ(VTS_GetEyeMask(t.e, &a, &b), VTS_OK);
    ASSERT_NE(a.data, nullptr);
    ASSERT_NE(b.data, nullptr);
    // Mask bounds are image coordinates with right and bottom exclusive. Outside them the mask
    // counts as 0, so the two masks can be compared even where their rectangles differ.
    auto at = [](const VTS_AREA_MASK& m, int32_t x, int32_t y) -> int32_t {
        if (x < m.left || x >= m.right || y < m.top || y >= m.bottom) return 0;
        return m.data[(y - m.top) * m.pitch + (x - m.left)];
    };
    EXPECT_GT(at(a, kEyeX[0], kEyeY), 200);
    // The lid is 10 pixels above the centre, so 30 pixels above is well outside the eye.
    EXPECT_EQ(at(a, kEyeX[0], kEyeY - 30), 0);
    // The eyes mirror each other about x = 160 (the stored corners move by 1/16 the other way).
    int64_t diff = 0, total = 0;
    for (int32_t y = kEyeY - 12; y <= kEyeY + 12; ++y) {
        for (int32_t x = kEyeX[0] - 24; x <= kEyeX[0] + 24; ++x) {
            const int32_t u = at(a, x, y), v = at(b, 320 - x, y);
            diff += u > v ? u - v : v - u;
            total += u;
        }
    }
    // The summed difference must stay under a tenth of the first mask's weight.
    EXPECT_LT(diff * 10, total);
    // The same call again serves the cache.
    VTS_AREA_MASK again;
    ASSERT_EQ(VTS_GetEyeMask(t.e, &again, nullptr), VTS_OK);
    // An equal data pointer shows that the mask was not built again. The call also accepts null
    // for the eye that is not wanted.
    EXPECT_EQ(again.data, a.data);
}

TEST(MakeupEyeMask, MissingTemplateIsReportedAndNothingCached) {
    makeup_test::Engine t;
    const std::vector<VTS_POINT> p = FaceOutline();
    // The key points are valid here, so the template error cannot be confused with the one for
    // absent points.
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    VTS_AREA_MASK a;
    EXPECT_EQ(VTS_GetEyeMask(t.e, &a, nullptr), VTS_ERR_NO_MASK_TEMPLATE);
    // A failed build must leave neither a buffer nor the built flag, or a later call would take it
    // for a finished mask.
    EXPECT_EQ(t.e->eyeMask[0].data, nullptr);
    EXPECT_EQ(t.e->eyeMaskBuilt[0], 0);
}

TEST(MakeupIris, AddLineInGray) {
    std::vector<uint8_t> p(8 * 6, 0);
    // Adding 10 to 250 must stop at 255 and not wrap round to 4.
    p[2 * 8 + 2] = 250;
    const int32_t a[2] = {2, 2}, b[2] = {5, 3};
    // The line rises by one row over three columns: y is 2, 2.33, 2.67 and 3, rounded to 2, 2, 3
    // and 3. That is one pixel per column and four in all.
    vtsAddLineInGray(p.data(), 8, a, b, 10);
    EXPECT_EQ(p[2 * 8 + 2], 255);
    EXPECT_EQ(p[2 * 8 + 3], 10);
    EXPECT_EQ(p[3 * 8 + 4], 10);
    EXPECT_EQ(p[3 * 8 + 5], 10);
    int count = 0;
    for (uint8_t v : p) count += v != 0;
    EXPECT_EQ(count, 4);
}

TEST(MakeupIris, FindsBothIrisesInEveryFormatTheIntegratorUses) {
    const struct {
        // interior fills the image and makeup is what the engine is told, so the two must describe
        // the same layout.
        uint32_t interior, makeup;
    } formats[] = {{0x50200013, 0x423}, {0x51200013, 0x223}, {0x52200013, 0x323}, {0x21200013, 0x23},
                   {0x25200013, 0x123}, {0x30200013, 0x523}, {0x10200013, 0xB23}, {0x36200013, 0xA23}};
    for (const auto& fmt : formats) {
        // A new engine per format, because circles found once are kept and would hide a format
        // that fails.
        Engine t;
        Face face(fmt.interior, fmt.makeup);
        const std::vector<VTS_POINT> p = FaceOutline();
        ASSERT_EQ(VTS_SetInputImage(t.e, &face.img), VTS_OK);
        ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
        VTS_CIRCLE l = {}, r = {};
        const int32_t res = VTS_IrisDetect(t.e, &l, &r);
        EXPECT_EQ(res, VTS_OK) << std::hex << fmt.makeup;
        EXPECT_NEAR(l.x, kEyeX[0], 1) << std::hex << fmt.makeup;
        EXPECT_NEAR(l.y, kEyeY, 1) << std::hex << fmt.makeup;
        EXPECT_NEAR(r.x, kEyeX[1], 1) << std::hex << fmt.makeup;
        EXPECT_NEAR(r.y, kEyeY, 1) << std::hex << fmt.makeup;
        // The radius may be off by 3 while the centre may be off by only 1, because the edge of an
        // iris is less sharply placed than its middle.
        EXPECT_NEAR(l.r, kIrisR, 3) << std::hex << fmt.makeup;
        // A second call reuses the circles and answers 0.
        VTS_CIRCLE l2 = {}, r2 = {};
        EXPECT_EQ(VTS_IrisDetect(t.e, &l2, &r2), VTS_OK);
        EXPECT_EQ(memcmp(&l, &l2, sizeof(l)), 0);
        VTS_IRIS_MASK ml = {}, mr = {};
        // The masks are asked for after detection and belong to the circles already found.
        EXPECT_EQ(VTS_IrisMaskDetect(t.e, &ml, &mr), VTS_OK);
        EXPECT_NE(ml.data, nullptr);
    }
}

TEST(MakeupIris, FlatEyesAndGreyImagesGiveTheFallbackCircles) {
    const std::vector<VTS_POINT> p = FaceOutline();
    // Eye rectangle centres 100 pixels apart: radius (10 * 100 / 192 + 100 / 8) / 2 + 1 = 9.
    for (int32_t kind = 0; kind < 2; ++kind) {
        Engine t;
        Face face(0x50200013, 0x423, false);
        pexlin_test::ArenaPool greyPool(1 << 20);
        __tag_VSVL_OFFSCREEN grey;
        ASSERT_EQ(vtsImgCreate(greyPool.manager(), &grey, 0x10100011, kW, kH), VTS_OK);
        vtsImgSet(&grey, 128);
        // The engine expects the makeup code, while creation, filling and the release below use
        // the interior one.
        grey.format = 0x11;
        ASSERT_EQ(VTS_SetInputImage(t.e, kind == 0 ? &face.img : &grey), VTS_OK);
        ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
        VTS_CIRCLE l = {}, r = {};
        const int32_t res = VTS_IrisDetect(t.e, &l, &r);
        EXPECT_EQ(res, kind == 0 ? VTS_ERR_NO_IRIS : VTS_ERR_EYE_CONTRAST);
        const __tag_rect* rect = t.e->eyeRect;
        EXPECT_EQ(l.x, (rect[0].left + rect[0].right) / 2);
        EXPECT_EQ(r.y, (rect[1].top + rect[1].bottom) / 2);
        EXPECT_EQ(l.r, 9);
        grey.format = 0x10100011;
        vtsImgRelease(greyPool.manager(), &grey);
    }
}

TEST(MakeupIris, EmptyRectanglesAndGivenCircles) {
    Engine t;
    Face face(0x50200013, 0x423);
    ASSERT_EQ(VTS_SetInputImage(t.e, &face.img), VTS_OK);
    // Non-zero values show that the early refusal leaves the outputs as they were.
    VTS_CIRCLE l = {1, 2, 3}, r = {4, 5, 6};
    EXPECT_EQ(VTS_IrisDetect(t.e, &l, &r), VTS_ERR_EMPTY_EYE_RECT);  // no key points yet
    EXPECT_EQ(l.x, 1);
    EXPECT_EQ(VTS_IrisDetect(nullptr, &l, &r), VTS_ERR_NULL);
    const std::vector<VTS_POINT> p = FaceOutline();
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    const VTS_CIRCLE gl = {111, 101, 7}, gr = {209, 99, 7};
    ASSERT_EQ(VTS_SetInputIrisCircle(t.e, &gl, &gr), VTS_OK);
    EXPECT_EQ(VTS_IrisDetect(t.e, &l, &r), VTS_OK);
    // Given circles come back unchanged and no detection replaces them.
    EXPECT_EQ(l.x, 111);
    EXPECT_EQ(r.r, 7);
    EXPECT_EQ(t.e->irisMasks, nullptr);  // given circles build no masks here
    VTS_IRIS_MASK ml = {}, mr = {};
    ASSERT_EQ(VTS_IrisMaskDetect(t.e, &ml, &mr), VTS_OK);
    EXPECT_NE(ml.data, nullptr);
    EXPECT_EQ(t.e->irisCircles[0].x, 111);  // masks come from exactly those circles
    const VTS_CIRCLE zero = {0, 0, 0};
    // One circle with radius 0 is enough to drop both. The call still answers VTS_OK, and the
    // engine no longer counts the circles as given.
    ASSERT_EQ(VTS_SetInputIrisCircle(t.e, &gl, &zero), VTS_OK);
    EXPECT_EQ(t.e->irisCircles, nullptr);
    EXPECT_EQ(t.e->irisGiven, 0);
}

// Luma planes (or the luma of every pixel) of a face image, to compare before and after painting.
std::vector<uint32_t> Pixels(const __tag_VSVL_OFFSCREEN& makeupImg, uint32_t interior) {
    // Only the descriptor is copied. It reads the same pixels under the interior code, and the
    // caller's image keeps its makeup code.
    __tag_VSVL_OFFSCREEN img = makeupImg;
    img.format = interior;
    std::vector<uint32_t> out(static_cast<size_t>(kW) * kH);
    for (int32_t y = 0; y < kH; ++y) {
        // The whole packed pixel is stored, so a change in chroma alone counts as a change too.
        for (int32_t x = 0; x < kW; ++x) out[static_cast<size_t>(y) * kW + x] = vtsImgGetPixel(&img, x, y);
    }
    return out;
}

// Changed pixels near each iris and elsewhere.
struct IrisChanges {
    int32_t near[2] = {0, 0};
    int32_t elsewhere = 0;
};

// Sorts the changed pixels by whether they lie within kIrisR + margin of an eye centre. Squared
// distances avoid a root.
IrisChanges Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int32_t margin) {
    IrisChanges c;
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const size_t i = static_cast<size_t>(y) * kW + x;
            if (a[i] == b[i]) continue;
            bool found = false;
            for (int32_t e = 0; e < 2; ++e) {
                const int32_t dx = x - kEyeX[e], dy = y - kEyeY, r = kIrisR + margin;
                if (dx * dx + dy * dy <= r * r) {
                    ++c.near[e];
                    found = true;
                }
            }
            c.elsewhere += found ? 0 : 1;
        }
    }
    return c;
}

TEST(MakeupIrisColor, ChangesOnlyTheIrises) {
    const struct {
        uint32_t interior, makeup;
    } formats[] = {{0x50200013, 0x423}, {0x51200013, 0x223}, {0x21200013, 0x23},
                   {0x25200013, 0x123}, {0x30200013, 0x523}, {0x10200013, 0xB23}};
    for (const auto& fmt : formats) {
        SCOPED_TRACE(fmt.makeup);
        Engine t;
        Face face(fmt.interior, fmt.makeup);
        const std::vector<VTS_POINT> p = FaceOutline();
        ASSERT_EQ(VTS_SetInputImage(t.e, &face.img), VTS_OK);
        ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
        // Taken before painting, because VTS_IrisColor works in place on the face.
        const std::vector<uint32_t> before = Pixels(face.img, fmt.interior);
        ASSERT_EQ(VTS_SetIrisIntensity(t.e, 100), VTS_OK);
        // The colour has blue in its top byte, the reverse of the usual RGB notation.
        ASSERT_EQ(VTS_SetIrisColor(t.e, 0xC08020), VTS_OK);  // blue
        ASSERT_EQ(VTS_IrisColor(t.e, &face.img), VTS_OK);
        const std::vector<uint32_t> after = Pixels(face.img, fmt.interior);
        // Chroma of pairs and 4:2:0 blocks reaches one pixel beyond the iris.
        const IrisChanges c = Compare(before, after, 3);
        EXPECT_GT(c.near[0], 40);
        EXPECT_GT(c.near[1], 40);
        EXPECT_EQ(c.elsewhere, 0);
        // The iris turns bluer: U rises at the centre's ring.
        const size_t ring = static_cast<size_t>(kEyeY) * kW + kEyeX[0] + 5;
        EXPECT_GT(after[ring] >> 8 & 0xFF, before[ring] >> 8 & 0xFF);
    }
}

TEST(MakeupIrisColor, SettingsAndRefusals) {
    Engine t;
    Face face(0x50200013, 0x423);
    EXPECT_EQ(VTS_IrisColor(nullptr, &face.img), VTS_ERR_NULL);
    EXPECT_EQ(VTS_IrisColor(t.e, nullptr), VTS_ERR_NULL);
    ASSERT_EQ(VTS_SetIrisIntensity(t.e, 0), VTS_OK);
    EXPECT_EQ(VTS_IrisColor(t.e, &face.img), VTS_OK);  // no image set, but nothing is detected at 0
    ASSERT_EQ(VTS_SetIrisIntensity(t.e, 60), VTS_OK);
    EXPECT_EQ(VTS_IrisColor(t.e, &face.img), VTS_ERR_EMPTY_EYE_RECT);  // detection needs the eyes
    const std::vector<VTS_POINT> p = FaceOutline();
    ASSERT_EQ(VTS_SetInputImage(t.e, &face.img), VTS_OK);
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    // A colour texture is refused once the luma curve has run.
    const std::vector<uint32_t> before = Pixels(face.img, 0x50200013);
    uint8_t bgr[3 * 4 * 4] = {};
    // The texture is a 4 x 4 BGR image, so its pitch is 4 * 3 = 12. Setting it succeeds, and the
    // kind is refused only when the iris is painted.
    VTS_TEMPLATE colour = {{VTS_FMT_BGR, 4, 4, {bgr, nullptr, nullptr, nullptr}, {12, 0, 0, 0}}, nullptr, 0};
    ASSERT_EQ(VTS_SetIrisModel(t.e, &colour), VTS_OK);
    EXPECT_EQ(VTS_IrisColor(t.e, &face.img), VTS_ERR_TEXTURE_KIND);
    const IrisChanges c = Compare(before, Pixels(face.img, 0x50200013), 3);
    // Pixels inside the irises may already have changed by the time the texture is refused, so
    // only the rest of the image is checked.
    EXPECT_EQ(c.elsewhere, 0);
    // An empty template is accepted when set and refused when used, whereas a null pointer is
    // refused at once.
    VTS_TEMPLATE none = {};
    ASSERT_EQ(VTS_SetIrisModel(t.e, &none), VTS_OK);
    EXPECT_EQ(VTS_IrisColor(t.e, &face.img), VTS_ERR_NO_TEMPLATE);
    EXPECT_EQ(VTS_SetIrisModel(t.e, nullptr), VTS_ERR_NULL);
}

TEST(MakeupIrisColor, IrisNearTheImageBorderStaysInside) {
    // The face's eyes sit at the very top: the iris boxes reach above row 0.
    Engine t;
    Face face(0x21200013, 0x23);
    std::vector<VTS_POINT> p = FaceOutline();
    // Moves the eye centres to row 2. The upper lids, 10 pixels above them, end up at row -8.
    for (VTS_POINT& q : p) q.y -= kEyeY - 2;
    ASSERT_EQ(VTS_SetInputImage(t.e, &face.img), VTS_OK);
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    const VTS_CIRCLE l = {kEyeX[0], 2, 8}, r = {kEyeX[1], 2, 8};
    ASSERT_EQ(VTS_SetInputIrisCircle(t.e, &l, &r), VTS_OK);
    ASSERT_EQ(VTS_SetIrisIntensity(t.e, 100), VTS_OK);
    const int32_t res = VTS_IrisColor(t.e, &face.img);
    // Painting the visible part and refusing the box are both accepted. Other errors are not.
    EXPECT_TRUE(res == VTS_OK || res == VTS_ERR_EYE_BOX) << res;
    ASSERT_EQ(VTS_SetContactLenIntensity(t.e, 100), VTS_OK);
    const int32_t lens = VTS_ContactLen(t.e, &face.img);
    EXPECT_TRUE(lens == VTS_OK || lens == VTS_ERR_EYE_BOX) << lens;
}

// Iris boxes that reach past every border paint only inside the image, in every layout.
TEST(MakeupIrisColor, BoxesPastTheBordersStayInside) {
    const uint32_t codes[] = {0x21200013, 0x25200013, 0x30200013, 0x36200013, 0x50200013, 0x51200013, 0x10200013};
    for (const uint32_t code : codes) {
        SCOPED_TRACE(code);
        pexlin_test::ArenaPool pool(1 << 20);
        __tag_VSVL_OFFSCREEN img;
        // With 31 x 21 pixels the last column and row have no partner for shared chroma, which is
        // the hardest case for the border arithmetic.
        ASSERT_EQ(vtsImgCreate(pool.manager(), &img, code, 31, 21), VTS_OK);
        for (int32_t y = 0; y < 21; ++y) {
            for (int32_t x = 0; x < 31; ++x) vtsImgSetPixel(&img, x, y, 90u << 16 | 128u << 8 | 128u);
        }
        // Masks of 24 x 24 in an unscaled frame centred on two corners.
        std::vector<uint8_t> bytes(24 * 24, 255);
        // The first mask is centred on (0, 0) and the second on (31, 21), so three quarters of
        // each lie outside the image.
        VTS_IRIS_MASK masks[2] = {{0, bytes.data(), -12, -12, 12, 12}, {0, bytes.data(), 19, 9, 43, 33}};
        // No rotation and a scale of 1, so mask coordinates equal image coordinates.
        const VTS_EYE_FRAME f = {0, 65536, 65536, 65536};
        std::vector<uint8_t> grey(16 * 16, 0), bgr(48 * 16, 200);
        const VTS_TEMPLATE tex = {{0x10100011, 16, 16, {grey.data(), nullptr, nullptr, nullptr}, {16, 0, 0, 0}}, nullptr, 0};
        const VTS_TEMPLATE lens = {{0x00700013, 16, 16, {bgr.data(), nullptr, nullptr, nullptr}, {48, 0, 0, 0}}, nullptr, 0};
        EXPECT_EQ(IrisColor(pool.manager(), &img, masks, &f, &tex, 0xC08020, 100), VTS_OK);
        // Paints over the result of the call before it. The checks below therefore cover both
        // painters together.
        EXPECT_EQ(ContactLens(pool.manager(), &img, masks, &f, &lens, 100, 0), VTS_OK);
        EXPECT_NE(vtsImgGetPixel(&img, 0, 0), 90u << 16 | 128u << 8 | 128u);
        EXPECT_NE(vtsImgGetPixel(&img, 29, 19), 90u << 16 | 128u << 8 | 128u);
        // Column 15 lies between the masks, which end at 12 and start at 19. Its luma must still
        // be the initial 90.
        EXPECT_EQ(vtsImgGetPixel(&img, 15, 5) >> 16, 90u);
        img.format = 0x10100011;
        vtsImgRelease(pool.manager(), &img);
        EXPECT_TRUE(pool.AllGivenBack());
    }
}

// A full mask over an iris of luma 255 loses one level (the curve ends at 254); a mask at most
// two units wide counts no pixel and changes nothing.
TEST(MakeupIrisColor, LumaCurveOfTheIris) {
    for (const int32_t width : {16, 2}) {
        pexlin_test::ArenaPool pool(1 << 20);
        __tag_VSVL_OFFSCREEN img;
        ASSERT_EQ(vtsImgCreate(pool.manager(), &img, 0x21200013, 32, 32), VTS_OK);
        for (int32_t y = 0; y < 32; ++y) {
            for (int32_t x = 0; x < 32; ++x) vtsImgSetPixel(&img, x, y, 255u << 16 | 128u << 8 | 128u);
        }
        // The mask pitch is the width rounded up to a multiple of 4: 16 stays 16 and 2 becomes 4.
        // Sixteen rows match the range from 8 to 24.
        std::vector<uint8_t> bytes(static_cast<size_t>((width + 3) & ~3) * 16, 255);
        VTS_IRIS_MASK m = {0, bytes.data(), 8, 8, 8 + width, 24};
        const VTS_EYE_FRAME f = {0, 65536, 65536, 65536};
        ASSERT_EQ(RefineIrisLuma(pool.manager(), &img, &m, &f), VTS_OK);
        // Column 9 is inside both masks, which start at column 8. The narrow one still leaves the
        // luma at 255.
        EXPECT_EQ(vtsImgGetPixel(&img, 9, 12) >> 16, width == 16 ? 254u : 255u) << width;
        EXPECT_EQ(vtsImgGetPixel(&img, 30, 12) >> 16, 255u);
        img.format = 0x10100011;
        // The same pixels under a grey code are refused, since the curve does not support that
        // layout.
        EXPECT_EQ(RefineIrisLuma(pool.manager(), &img, &m, &f), VTS_ERR_FORMAT);
        vtsImgRelease(pool.manager(), &img);
    }
}

// Both modes must stay within the irises. They differ at the pupil, which is why the centre pixel
// is judged by its own limits.
TEST(MakeupContactLens, DarkPupilAndOnlyTheIrises) {
    for (const int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        Engine t;
        Face face(0x51200013, 0x223);
        const std::vector<VTS_POINT> p = FaceOutline();
        ASSERT_EQ(VTS_SetInputImage(t.e, &face.img), VTS_OK);
        ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
        // A flat light-green lens of 16 x 16.
        std::vector<uint8_t> lens(48 * 16);
        // The bytes are blue 60, green 200 and red 80. By the usual weights that is a luma of
        // about 148, well above the limit of 80 used for mode 1.
        for (size_t i = 0; i < lens.size(); i += 3) {
            lens[i] = 60;
            lens[i + 1] = 200;
            lens[i + 2] = 80;
        }
        VTS_TEMPLATE tex = {{VTS_FMT_BGR, 16, 16, {lens.data(), nullptr, nullptr, nullptr}, {48, 0, 0, 0}}, nullptr, 0};
        ASSERT_EQ(VTS_SetLenModel(t.e, &tex, mode), VTS_OK);
        ASSERT_EQ(VTS_SetContactLenIntensity(t.e, 100), VTS_OK);
        const std::vector<uint32_t> before = Pixels(face.img, 0x51200013);
        ASSERT_EQ(VTS_ContactLen(t.e, &face.img), VTS_OK);
        const std::vector<uint32_t> after = Pixels(face.img, 0x51200013);
        const IrisChanges c = Compare(before, after, 3);
        EXPECT_GT(c.near[0], 40);
        EXPECT_GT(c.near[1], 40);
        EXPECT_EQ(c.elsewhere, 0);
        // Mode 0 keeps the pupil dark; mode 1 paints the lens's own luma there.
        const int32_t centre = static_cast<int32_t>(after[static_cast<size_t>(kEyeY) * kW + kEyeX[1]] >> 16);
        if (mode == 0) {
            EXPECT_LT(centre, 40);
        } else {
            EXPECT_GT(centre, 80);
        }
    }
    Engine t;
    Face face(0x51200013, 0x223);
    const VTS_EYE_FRAME f = {0, 65536, 65536, 65536};
    const VTS_TEMPLATE none = {};
    EXPECT_EQ(ContactLens(nullptr, &face.img, nullptr, &f, &none, 1, 0), VTS_OK);  // 6 / 8 of 1 is 0
    // 6 / 8 of 2 is 1 in whole numbers, so the call no longer stops early and the null arguments
    // are refused.
    EXPECT_EQ(ContactLens(nullptr, &face.img, nullptr, &f, &none, 2, 0), VTS_ERR_NULL);
    // At intensity 0 the call succeeds before it looks at the null masks.
    EXPECT_EQ(IrisColor(nullptr, &face.img, nullptr, &f, &none, 0, 0), VTS_OK);
    EXPECT_EQ(VTS_SetLenModel(t.e, nullptr, 0), VTS_ERR_NULL);
    EXPECT_EQ(VTS_SetContactLenIntensity(nullptr, 5), VTS_ERR_NULL);
}

// The blend level: intensity times (eye-white luma / 2 + 128) / 100, at most 180.
TEST(MakeupIrisColor, LevelFollowsTheEyeWhite) {
    const struct {
        int32_t intensity;
        int64_t white, level;
    } cases[] = {{70, 255, 178}, {71, 255, 180}, {100, 255, 180}, {50, 200, 114}, {50, 100, 89},
                 {30, 0, 38},    {1, 255, 2},    {0, 255, 0}};
    // Each division drops its remainder. For 70 and 255 this is 255 / 2 + 128 = 255 and 70 * 255 /
    // 100 = 178. An intensity of 71 would give 181 and is held at 180.
    for (const auto& c : cases) EXPECT_EQ(IrisLevel(c.intensity, c.white), c.level) << c.intensity << " " << c.white;
}

// A texture that leaves its right half uncoloured: the first iris is coloured on its left half,
// the second (texture mirrored) on its right half.
TEST(MakeupIrisColor, SecondEyeUsesTheTextureMirrored) {
    Engine t;
    Face face(0x50200013, 0x423);
    const std::vector<VTS_POINT> p = FaceOutline();
    ASSERT_EQ(VTS_SetInputImage(t.e, &face.img), VTS_OK);
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    std::vector<uint8_t> half(256 * 256);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x) half[static_cast<size_t>(y) * 256 + x] = x < 128 ? 0 : 255;
    const VTS_TEMPLATE tex = {{VTS_FMT_GREY1, 256, 256, {half.data(), nullptr, nullptr, nullptr}, {256, 0, 0, 0}},
                              nullptr, 0};
    // Texture value 0 takes the full colour and 255 takes none, so only the left half of this
    // texture paints.
    ASSERT_EQ(VTS_SetIrisModel(t.e, &tex), VTS_OK);
    ASSERT_EQ(VTS_SetIrisIntensity(t.e, 100), VTS_OK);
    ASSERT_EQ(VTS_SetIrisColor(t.e, 0xFF0000), VTS_OK);  // blue: U rises
    const std::vector<uint32_t> before = Pixels(face.img, 0x50200013);
    ASSERT_EQ(VTS_IrisColor(t.e, &face.img), VTS_OK);
    const std::vector<uint32_t> after = Pixels(face.img, 0x50200013);
    for (int32_t e = 0; e < 2; ++e) {
        // Summed over the square around the iris. A sum is used because single pixels vary with
        // the mask and the eye's own luma.
        int64_t rise[2] = {0, 0};  // left and right of the iris centre
        for (int32_t y = kEyeY - kIrisR; y <= kEyeY + kIrisR; ++y) {
            for (int32_t x = kEyeX[e] - kIrisR; x <= kEyeX[e] + kIrisR; ++x) {
                if (x == kEyeX[e] || x == kEyeX[e] - 1) continue;  // the 4:2:0 block on the centre line
                const size_t i = static_cast<size_t>(y) * kW + x;
                // Bits 8 to 15 hold U. Both values are made signed before subtracting, since an
                // unsigned difference would wrap when U falls.
                rise[x < kEyeX[e] ? 0 : 1] += static_cast<int32_t>(after[i] >> 8 & 0xFF) - static_cast<int32_t>(before[i] >> 8 & 0xFF);
            }
        }
        SCOPED_TRACE(e);
        // Index e is the half that must be coloured: left for the first eye, right for the second.
        // The next check wants it four times stronger than the other half, which allows for
        // smoothing across the middle.
        EXPECT_GT(rise[e], 100);
        EXPECT_GT(rise[e], 4 * rise[1 - e]);
    }
}

// Post-processing of an iris mask: the mask is cut to its circle, holes inside the iris are filled
// and the mask is smoothed; an empty mask stays empty.
TEST(MakeupIrisMask, PostProcessingCutsFillsAndSmooths) {
    pexlin_test::ArenaPool pool(1 << 20);
    // A side of 41 puts the centre at (20, 20), and the pitch rounds up to 44. The disc has radius
    // 14 with a 3 x 3 hole, inside a circle of radius 16.
    const int32_t side = 41, pitch = (side + 3) & ~3, r = 16;
    std::vector<uint8_t> a(static_cast<size_t>(pitch) * side, 0), b(a.size(), 0);
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            const int32_t dx = x - 20, dy = y - 20;
            if (dx * dx + dy * dy <= 14 * 14 && !(std::abs(dx) <= 1 && std::abs(dy) <= 1)) a[y * pitch + x] = 200;
        }
    }
    // The point (1, 1) is 19 columns and rows from the centre: 361 + 361 = 722 is far more than 16
    // * 16 = 256.
    a[1 * pitch + 1] = 255;           // outside the circle
    a[2 * pitch + side - 2] = 255;
    VTS_IRIS_MASK masks[2] = {{0, a.data(), 100, 50, 100 + side, 50 + side}, {0, b.data(), 200, 50, 200 + side, 50 + side}};
    // Circles are in image coordinates: the first mask starts at (100, 50), so its centre (20, 20)
    // becomes (120, 70).
    const VTS_CIRCLE circles[2] = {{120, 70, r}, {220, 70, r}};
    ASSERT_EQ(PostProcessMask(pool.manager(), circles, masks), VTS_OK);
    EXPECT_EQ(a[1 * pitch + 1], 0);
    EXPECT_EQ(a[2 * pitch + side - 2], 0);
    EXPECT_GT(a[20 * pitch + 20], 150);  // the hole at the centre is filled
    EXPECT_GT(a[20 * pitch + 12], 150);
    // Smoothed: the edge of the disc ramps instead of stepping from 200 to 0.
    int32_t between = 0;
    // Counts the pixels on the middle row with values strictly between 0 and 150. The hard-edged
    // input had none.
    for (int32_t x = 0; x < side; ++x) between += a[20 * pitch + x] > 0 && a[20 * pitch + x] < 150;
    EXPECT_GE(between, 2);
    for (uint8_t v : b) ASSERT_EQ(v, 0);
    EXPECT_TRUE(pool.AllGivenBack());
}

// The eye box must map into the image: one pixel past the right edge is refused with -1408.
TEST(MakeupEyeData, FootprintPastTheImageIsRefused) {
    Face face(0x50200013, 0x423);
    __tag_VSVL_OFFSCREEN img = face.img;
    // CreateSingleEyeData is called directly and works with interior codes, so the makeup code has
    // to be replaced in this copy.
    img.format = 0x50200013;
    const int32_t left[2] = {kEyeX[0], kEyeY}, right[2] = {kEyeX[1], kEyeY};
    const VTS_EYE_FRAME f = MakeEyeFrame(left, right);
    pexlin_test::ArenaPool pool(1 << 20);
    int32_t inside = 0, past = 0;
    for (int32_t w = 60; w < 120; ++w) {
        // The sweep changes the left edge and moves the right edge between kW - 30 and kW + 1. For
        // example w = 62 ends at kW and w = 63 at kW + 1.
        const __tag_rect pixels = {kW - w, kEyeY - 12, kW - 30 + w % 32, kEyeY + 12};
        __tag_rect box, back;
        Rect_Img2Mask(&box, &pixels, &f);
        Rect_Mask2Img(&back, &box, &f);
        // Mapping to mask units and back rounds, so a box is sorted by where it really lands. Only
        // those ending at kW or kW + 1 are kept.
        if (back.left < 0 || back.top < 0 || back.bottom > kH || back.right < kW || back.right > kW + 1) continue;
        VTS_EYE_DATA d = {};
        const int32_t res = CreateSingleEyeData(pool.manager(), &img, &box, nullptr, &d, &f);
        // Called after success and failure alike, so blocks taken before a refusal are returned as
        // well.
        vtsReleaseEyeData(pool.manager(), &d);
        if (back.right == kW + 1) {
            ++past;
            EXPECT_EQ(res, VTS_ERR_EYE_BOX) << w;
        } else {
            ++inside;
            // A right edge equal to kW is still inside, because it is exclusive. Another error
            // would be accepted here, as only the box check is under test.
            EXPECT_NE(res, VTS_ERR_EYE_BOX) << w;
        }
    }
    // Both counters must be above 0, or the sweep would have proved nothing about one of the two
    // cases.
    EXPECT_GT(past, 0);
    EXPECT_GT(inside, 0);
    // An empty box.
    const __tag_rect empty = {10, 10, 10, 20};
    VTS_EYE_DATA d = {};
    EXPECT_EQ(CreateSingleEyeData(pool.manager(), &img, &empty, nullptr, &d, &f), VTS_ERR_EYE_BOX);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
