// Skin complexion: strengths, the per-pixel brightening and toning on every layout, the mask
// weights, the bands and their seams, and the checks of the call.
#include <gtest/gtest.h>

#include <vector>

#include "arena_pool.h"
#include "skin_complexion.h"
#include "skin_context.h"
#include "skin_test_data.h"
#include "vql.h"

using namespace pexlin_skin;

namespace {

// Each test gets a fresh context whose memory comes from the fixture's own pool. Tear-down
// releases the images first, then the context, and only then asks the pool whether everything came
// back, so a leak in the library fails the test that caused it.
class Complexion : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{64 << 20};
    VQL_CONTEXT* ctx_ = nullptr;
    std::vector<VQL_IMAGE> images_;

    MMemMgr mgr() { return pool_.manager(); }
    void SetUp() override { ASSERT_EQ(VQL_Init(mgr(), 0, &ctx_), 0); }
    void TearDown() override {
        for (VQL_IMAGE& im : images_) VQL_ImgRelease(mgr(), &im);
        VQL_UnInit(ctx_);
        EXPECT_TRUE(pool_.AllGivenBack());
    }

    VQL_IMAGE* Image(int32_t w, int32_t h, int32_t format, uint32_t pixel) {
        VQL_IMAGE im = {};
        // This helper returns a value, and the ASSERT macros only work in functions returning
        // void, hence EXPECT.
        EXPECT_EQ(VQL_ImgCreate(mgr(), &im, w, h, format), 0);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) VQL_SetPixel(&im, x, y, pixel);
        }
        // Callers hold pointers into this vector, and the reserve keeps them valid for the first
        // eight images. Past that a push may move the records, so a test making more must finish
        // with each image before it asks for the next.
        images_.reserve(8);
        images_.push_back(im);
        return &images_.back();
    }
    // Stores the image and a skin mask of w x h given row by row.
    void UseMask(const VQL_IMAGE& image, const std::vector<uint8_t>& mask, int32_t w, int32_t h) {
        const VQL_FACEINFO none = {nullptr, nullptr, nullptr, 0, 0};
        ASSERT_EQ(VQL_ResetFacesInImage(ctx_, &image, &none), 0);
        VQL_IMAGE m = {};
        m.width = w;
        m.height = h;
        m.format = VQL_FMT_GREY;
        m.pitch[0] = w;
        // The record points into the caller's vector, so the tests keep that vector alive until
        // the effect has run.
        m.data = const_cast<uint8_t*>(mask.data());
        ASSERT_EQ(VQL_SkinMaskSet(ctx_, &m), 0);
    }
};

TEST(ComplexionStrength, LevelsGiveTheStrengths) {
    const struct {
        int32_t level, bright, tone;
    } cases[] = {{0, 0, 0}, {15, 28, 0}, {16, 30, 21}, {30, 57, 23}, {50, 96, 30}, {100, 192, 60}, {200, 256, 180}};
    for (const auto& c : cases) {
        EXPECT_EQ(SkinBrightStrength(c.level), c.bright) << c.level;
        EXPECT_EQ(SkinToneStrength(c.level), c.tone) << c.level;
    }
    // The strength function lets a negative level through as a negative strength; the setter is
    // what turns such a level into 0.
    EXPECT_LT(SkinBrightStrength(-10), 0);
    EXPECT_EQ(SkinToneStrength(1 << 30), kMaxToneStrength);
}

// Full weight everywhere: every layout gives the same pixel, luma 0 keeps luma 0, a chroma far
// from the target moves further away.
TEST_F(Complexion, FullWeightOnEveryLayout) {
    const int32_t formats[] = {VQL_FMT_YVYU_SWAP, VQL_FMT_YUYV, VQL_FMT_NV12, VQL_FMT_NV21, VQL_FMT_I420,
                               VQL_FMT_I422, VQL_FMT_NV16, VQL_FMT_I444, VQL_FMT_YUV888};
    // Pixels are packed as Y, U, V. In the last one V is 0x14, far below the target's 0x90, and it
    // goes down to 0x12, while U already equals the target's 0x66 and stays.
    const struct {
        uint32_t in, out;
    } pixels[] = {{0x647882, 0x707385}, {0x007882, 0x007385}, {0xD96614, 0xDF6612}};
    // Eight cells across 32 pixels make each cell 4 x 4 pixels. With 255 in every cell,
    // interpolation gives the same weight at every pixel, so one expected colour serves the whole
    // image.
    const std::vector<uint8_t> mask(8 * 8, 255);
    for (const int32_t f : formats) {
        for (const auto& p : pixels) {
            VQL_IMAGE* im = Image(32, 32, f, p.in);
            UseMask(*im, mask, 8, 8);
            ASSERT_EQ(VQL_SkinComplexion(ctx_, im, im, 0), 0) << f;
            for (int32_t y = 0; y < 32; ++y) {
                for (int32_t x = 0; x < 32; ++x) {
                    ASSERT_EQ(VQL_GetPixel(im, x, y), p.out) << "format " << f << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(Complexion, LevelsSelectBrighteningAndToning) {
    const std::vector<uint8_t> mask(8 * 8, 255);
    // The target 0xABD7EF reads as blue AB, green D7, red EF. Its full-range YUV is about 217,
    // 102, 144, which is the 0xD96690 of the last case.
    const struct {
        int32_t bright, tone;
        uint32_t in, out;
    } cases[] = {
        {0, 0, 0x647882, 0x647882},    // nothing at all
        {0, 50, 0xC87882, 0xC97385},   // toning only
        {30, 10, 0x647882, 0x707882},  // no toning below level 16
        {0, 50, 0xD96690, 0xD96690},   // the target colour stays
    };
    for (const auto& c : cases) {
        VQL_IMAGE* im = Image(32, 32, VQL_FMT_NV21, c.in);
        UseMask(*im, mask, 8, 8);
        // Levels stay in the context from case to case, so each case sets both.
        ASSERT_EQ(VQL_SetSkinComplexionLevel(ctx_, c.bright, c.tone), 0);
        ASSERT_EQ(VQL_SkinComplexion(ctx_, im, im, 0), 0);
        EXPECT_EQ(VQL_GetPixel(im, 5, 7), c.out) << c.bright << "/" << c.tone;
    }
    ASSERT_EQ(VQL_SetSkinComplexionLevel(ctx_, -1, 70), 0);
    EXPECT_EQ(ctx_->brightLevel, 0);
    EXPECT_EQ(ctx_->toneLevel, 70);
    ASSERT_EQ(VQL_SetSkinComplexionColor(ctx_, 0x102030), 0);
    EXPECT_EQ(ctx_->complexionColour, 0x102030);
    EXPECT_EQ(VQL_SetSkinComplexionLevel(nullptr, 1, 1), VQL_ERR_NULL);
    EXPECT_EQ(VQL_SetSkinComplexionColor(nullptr, 1), VQL_ERR_NULL);
}

// One lit mask cell: bilinear weights inside it, nothing outside the cell's columns and rows.
TEST_F(Complexion, WeightsFollowTheMaskInsideItsValidRectangle) {
    std::vector<uint8_t> mask(8 * 8, 0);
    // Cell (2, 2) covers pixels 8 to 11 on both axes.
    mask[2 * 8 + 2] = 255;
    for (const int32_t f : {VQL_FMT_YUYV, VQL_FMT_I444}) {
        VQL_IMAGE* im = Image(32, 32, f, 0x647882);
        UseMask(*im, mask, 8, 8);
        ASSERT_EQ(VQL_SetSkinComplexionLevel(ctx_, 30, 0), 0);
        ASSERT_EQ(VQL_SkinComplexion(ctx_, im, im, 0), 0);
        // Full weight lifts luma 100 by 12. Two pixels to the right half the weight is left,
        // giving 106, and two pixels along both axes leave a quarter, giving 103. Pixel 7 would
        // still get a share from plain interpolation, but its cell lies outside the valid
        // rectangle and it stays at 100.
        const struct {
            int32_t x, y, luma;
        } cases[] = {{8, 8, 112}, {10, 8, 106}, {10, 10, 103}, {7, 8, 100}, {12, 8, 100}, {8, 12, 100}};
        for (const auto& c : cases) {
            EXPECT_EQ(static_cast<int32_t>(VQL_GetPixel(im, c.x, c.y) >> 16), c.luma)
                << "format " << f << " at " << c.x << "," << c.y;
        }
    }
}

// The returned record refers to the public image's own pixels, so a kernel run on it changes im,
// which the tests then compare.
QL31_IMAGE Interior(const VQL_IMAGE& im) {
    QL31_IMAGE q = QL31FromPublic(im);
    EXPECT_EQ(QL31ImgChunky2Plannar(&q), 0);
    return q;
}

QL31_MASK MaskRecord(std::vector<uint8_t>& data, int32_t w, int32_t h) {
    // The rows have no padding, so the pitch equals the width, and the rectangle spans the whole
    // mask.
    return {data.data(), w, w, h, 0, 0, w, h};
}

// The four bands with their three seams give what one pass over the whole mask gives; without
// the seam pass the last mask row of a band (image rows 396..399 of the first) comes out wrong.
TEST_F(Complexion, SeamsRedoTheLastRowOfEveryBand) {
    // At scale 4 the 400 mask rows cover the 1600 image rows, and four bands take 100 mask rows or
    // 400 image rows each.
    constexpr int32_t kW = 32, kH = 1600, kMW = 8, kMH = 400;
    std::vector<uint8_t> mask = skin_test::RandomBytes(kMW * kMH, 7);
    for (uint8_t& m : mask) m = static_cast<uint8_t>(m | 1);  // every band sees every column
    VQL_IMAGE* banded = Image(kW, kH, VQL_FMT_I420, 0);
    VQL_IMAGE* whole = Image(kW, kH, VQL_FMT_I420, 0);
    VQL_IMAGE* noSeam = Image(kW, kH, VQL_FMT_I420, 0);
    const int32_t bytes = kW * kH * 3 / 2;
    const std::vector<uint8_t> pixels = skin_test::RandomBytes(bytes, 11);
    for (VQL_IMAGE* im : {banded, whole, noSeam}) std::copy(pixels.begin(), pixels.end(), im->data);
    UseMask(*banded, mask, kMW, kMH);
    ASSERT_EQ(ctx_->maskScale, 4);
    ASSERT_EQ(VQL_SkinComplexion(ctx_, banded, banded, 0), 0);

    // Levels 30 and 50 are what a new context works with; they give strengths 57 and 30.
    const int32_t s1 = SkinBrightStrength(30), s2 = SkinToneStrength(50);
    QL31_IMAGE w = Interior(*whole);
    QL31_MASK m = MaskRecord(mask, kMW, kMH);
    ASSERT_EQ(QL31SkinBeautyByMaskEx(mgr(), &w, &w, &m, 4, s1, 0, s2, 0xABD7EF, 0), 0);
    EXPECT_TRUE(std::equal(banded->data, banded->data + bytes, whole->data));

    QL31_IMAGE first = Interior(*noSeam);
    // The height is cut only after the planes have been set out for all 1600 rows, so the chroma
    // planes keep their places.
    first.height = 400;
    QL31_MASK band = m;
    band.height = 100;
    band.bottom = 100;
    ASSERT_EQ(QL31SkinBeautyByMaskEx(mgr(), &first, &first, &band, 4, s1, 0, s2, 0xABD7EF, 1), 0);
    for (int32_t y = 0; y < 400; ++y) {
        // Mask row 99 interpolates toward row 100, which this band lacks. It covers image rows 99
        // * 4 = 396 to 399, and only those may differ from the single pass.
        const bool same = std::equal(noSeam->data + y * kW, noSeam->data + (y + 1) * kW, whole->data + y * kW);
        EXPECT_EQ(same, y < 396) << "row " << y;
    }
}

// A mask of fewer rows than bands is one band with no seam.
TEST_F(Complexion, MaskOfThreeRowsIsOneBand) {
    std::vector<uint8_t> mask = skin_test::RandomBytes(8 * 3, 3);
    VQL_IMAGE* a = Image(32, 12, VQL_FMT_NV12, 0);
    VQL_IMAGE* b = Image(32, 12, VQL_FMT_NV12, 0);
    const std::vector<uint8_t> pixels = skin_test::RandomBytes(32 * 18, 5);
    std::copy(pixels.begin(), pixels.end(), a->data);
    std::copy(pixels.begin(), pixels.end(), b->data);
    UseMask(*a, mask, 8, 3);
    ASSERT_EQ(VQL_SkinComplexion(ctx_, a, a, 0), 0);
    QL31_IMAGE q = Interior(*b);
    QL31_MASK m = MaskRecord(mask, 8, 3);
    ASSERT_EQ(QL31SkinBeautyByMaskEx(mgr(), &q, &q, &m, 4, 57, 0, 30, 0xABD7EF, 0), 0);
    // Had the kernel changed nothing, the comparison below would hold without proving anything.
    EXPECT_FALSE(std::equal(pixels.begin(), pixels.end(), b->data));
    EXPECT_TRUE(std::equal(a->data, a->data + 32 * 18, b->data));
}

TEST_F(Complexion, ChecksComeBeforeAnyWork) {
    VQL_IMAGE* im = Image(32, 32, VQL_FMT_I420, 0x647882);
    VQL_IMAGE copy = *im;
    VQL_IMAGE* small = Image(16, 32, VQL_FMT_I420, 0x647882);
    VQL_IMAGE* other = Image(32, 32, VQL_FMT_NV12, 0x647882);
    // No skin mask is needed for these answers.
    EXPECT_EQ(VQL_SkinComplexion(nullptr, im, im, 0), VQL_ERR_NULL);
    EXPECT_EQ(VQL_SkinComplexion(ctx_, nullptr, im, 0), VQL_ERR_NULL);
    EXPECT_EQ(VQL_SkinComplexion(ctx_, im, nullptr, 0), VQL_ERR_NULL);
    // The copy has the same size, format and pixels, yet it is refused: source and destination
    // must be the same record, not just equal ones.
    EXPECT_EQ(VQL_SkinComplexion(ctx_, im, &copy, 0), VQL_ERR_NULL);
    EXPECT_EQ(VQL_SkinComplexion(ctx_, im, small, 0), VQL_ERR_SIZE);
    EXPECT_EQ(VQL_SkinComplexion(ctx_, im, other, 0), VQL_ERR_FORMAT);
    ASSERT_EQ(VQL_SetSkinComplexionLevel(ctx_, 0, 0), 0);
    // With both levels at 0 the call succeeds before it looks for a mask, as none has been set
    // here.
    EXPECT_EQ(VQL_SkinComplexion(ctx_, im, im, 0), 0);
    EXPECT_EQ(VQL_GetPixel(im, 3, 3), 0x647882u);
}

TEST(ComplexionMemory, FailedAllocationGivesEverythingBack) {
    pexlin_test::ArenaPool pool(64 << 20);
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(pool.manager(), 0, &ctx), 0);
    // A 32 x 32 image in 4:2:0 needs 32 * 32 * 3 / 2 = 32 * 48 bytes.
    std::vector<uint8_t> pixels(32 * 48, 100);
    VQL_IMAGE im = {};
    im.width = 32;
    im.height = 32;
    im.format = VQL_FMT_I420;
    im.pitch[0] = 32;
    im.data = pixels.data();
    const VQL_FACEINFO none = {nullptr, nullptr, nullptr, 0, 0};
    ASSERT_EQ(VQL_ResetFacesInImage(ctx, &im, &none), 0);
    std::vector<uint8_t> mask(8 * 8, 200);
    VQL_IMAGE m = {8, 8, VQL_FMT_GREY, {8, 0, 0, 0}, {}, mask.data()};
    ASSERT_EQ(VQL_SkinMaskSet(ctx, &m), 0);
    // Take all but a little of the pool: the arenas cannot be had.
    std::vector<void*> taken;
    while (void* p = MMemAlloc(pool.manager(), 1 << 20)) taken.push_back(p);
    while (void* p = MMemAlloc(pool.manager(), 16 << 10)) taken.push_back(p);  // the arenas are small
    EXPECT_EQ(VQL_SkinComplexion(ctx, &im, &im, 0), VQL_ERR_NOMEM);
    EXPECT_EQ(pixels, std::vector<uint8_t>(32 * 48, 100));
    for (void* p : taken) MMemFree(pool.manager(), p);
    // The same call now succeeds, which shows that the failed one left the context usable.
    EXPECT_EQ(VQL_SkinComplexion(ctx, &im, &im, 0), 0);
    EXPECT_NE(pixels, std::vector<uint8_t>(32 * 48, 100));
    VQL_UnInit(ctx);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
