// Teeth whitening: angle codes, rolls from mouth corners, mouth points, and the whitening of every
// layout under a tooth mask.
#include <gtest/gtest.h>

#include <vector>

#include "arena_pool.h"
#include "skin_context.h"
#include "ql31_colour.h"
#include "skin_teeth.h"
#include "vql.h"

using namespace pexlin_skin;

namespace {

TEST(TeethAngle, CodesOfThirtyDegreeBuckets) {
    const struct {
        // Buckets are centred on multiples of 30 degrees, so code 5 covers 15 to 44 and code 1
        // wraps around from 345 to 14. The quarter turns 0, 90, 180 and 270 have codes 1, 2, 4 and
        // 3. Angles outside 0 to 359 are folded first: -10 counts as 350.
        int32_t degrees, code;
    } cases[] = {{-10, 1}, {0, 1}, {14, 1}, {15, 5}, {44, 5}, {45, 6}, {75, 2}, {104, 2}, {105, 7}, {135, 8},
                 {165, 4}, {194, 4}, {195, 9}, {225, 10}, {255, 3}, {284, 3}, {285, 11}, {315, 12}, {344, 12},
                 {345, 1}, {359, 1}, {360, 1}, {720, 1}};
    for (const auto& c : cases) EXPECT_EQ(TeethAngleCode(c.degrees), c.code) << c.degrees;
}

TEST(TeethAngle, RollFromMouthCorners) {
    const struct {
        // Image rows grow downwards, so a second corner straight below the first gives 270 and one
        // straight above gives 90. For (100, 27) the slope is about 15.1 degrees, which turns into
        // 345. Two equal corners have no direction and give 180.
        int32_t x1, y1, x2, y2, roll;
    } cases[] = {{0, 0, 10, 0, 0},      {10, 0, 0, 0, 180},   {5, 5, 5, 5, 180},   {0, 0, 0, 10, 270},
                 {0, 10, 0, 0, 90},     {0, 0, 100, 27, 345}, {0, 27, 100, 0, 15}, {100, 0, 0, 27, 195},
                 {100, 27, 0, 0, 165}};
    for (const auto& c : cases) {
        EXPECT_EQ(TeethRollFromCorners(c.x1, c.y1, c.x2, c.y2), c.roll) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
}

TEST(TeethLevel, StrengthAndSetter) {
    EXPECT_EQ(TeethStrength(100), 360);
    EXPECT_EQ(TeethStrength(50), 180);
    // The strength is level * 360 / 100 cut to an integer: 3.6 becomes 3.
    EXPECT_EQ(TeethStrength(1), 3);
    EXPECT_EQ(TeethStrength(0), 0);
    VQL_CONTEXT* ctx = nullptr;
    // A context can be made without a memory manager, at least for storing levels as done here.
    ASSERT_EQ(VQL_Init(nullptr, 0, &ctx), 0);
    EXPECT_EQ(ctx->teethLevel, 50);
    EXPECT_EQ(VQL_SetTeethWhiteningLevel(ctx, 250), 0);
    // The level is kept as given, above 100 too, so limits have to be applied where it is used.
    EXPECT_EQ(ctx->teethLevel, 250);
    VQL_UnInit(ctx);
    EXPECT_EQ(VQL_SetTeethWhiteningLevel(nullptr, 10), VQL_ERR_NULL);
}

TEST(TeethMouth, PointsOfEachLayout) {
    std::vector<int32_t> points(2 * 95);
    for (int32_t i = 0; i < 95; ++i) {
        // x is the point's index and y is 1000 more, so a result shows which point it came from
        // and whether x and y were swapped.
        points[2 * i] = i;
        points[2 * i + 1] = 1000 + i;
    }
    const struct {
        int32_t count, got;
        std::vector<int32_t> first;
    } cases[] = {{95, 4, {75, 78, 81, 84}}, {16, 4, {8, 9, 10, 11}}, {4, 2, {2, 3}}};
    for (const auto& c : cases) {
        // Room for four points, the most that any of these layouts yields; the four-point layout
        // yields two. Callers have to go by n and not by the size of the array.
        int32_t xy[8] = {};
        int32_t n = 0;
        ASSERT_EQ(TeethMouthPoints(VQL_POINTSET{points.data(), c.count}, xy, &n), 0);
        ASSERT_EQ(n, c.got);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(xy[2 * i], c.first[i]);
            EXPECT_EQ(xy[2 * i + 1], 1000 + c.first[i]);
        }
    }
    int32_t xy[8];
    int32_t n = 0;
    EXPECT_EQ(TeethMouthPoints(VQL_POINTSET{points.data(), 5}, xy, &n), VQL_ERR_POINT_COUNT);
    EXPECT_EQ(TeethMouthPoints(VQL_POINTSET{nullptr, 95}, xy, &n), VQL_ERR_NULL);
}

class ToothWhite : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{1 << 20};
    std::vector<VQL_IMAGE> images_;
    std::vector<uint8_t> mask_ = std::vector<uint8_t>(8 * 8, 255);

    // The pool is checked after the images are released; the other way round their memory would
    // count as lost.
    void TearDown() override {
        for (VQL_IMAGE& im : images_) VQL_ImgRelease(pool_.manager(), &im);
        EXPECT_TRUE(pool_.AllGivenBack());
    }
    VQL_IMAGE* Image(int32_t format, uint32_t pixel) {
        VQL_IMAGE im = {};
        EXPECT_EQ(VQL_ImgCreate(pool_.manager(), &im, 16, 16, format), 0);
        for (int32_t y = 0; y < 16; ++y) {
            for (int32_t x = 0; x < 16; ++x) VQL_SetPixel(&im, x, y, pixel);
        }
        // Callers keep pointers into the vector while adding images. The room for 16 is reserved
        // before the first one goes in, so those pointers stay valid up to the sixteenth image;
        // one more would move the elements.
        images_.reserve(16);
        images_.push_back(im);
        return &images_.back();
    }
    // The mask has 8 x 8 cells and the face used by White is 16 x 16, so one cell covers 2 x 2
    // pixels.
    QL31_MASK Tooth(int32_t l, int32_t t, int32_t r, int32_t b) { return {mask_.data(), 8, 8, 8, l, t, r, b}; }
    int32_t White(const VQL_IMAGE& im, const QL31_MASK& tooth, int32_t level) {
        const QL31_IMAGE q = QL31FromPublic(im);
        const __tag_rect face = {0, 0, 16, 16};
        return QL31TW_ToothWhite(&q, &face, &tooth, level);
    }
};

// Full mask weight on one pixel of planar 4:4:4: the luma lift and chroma shift with their rules.
TEST_F(ToothWhite, LiftAndShiftOfOneSample) {
    const struct {
        int32_t level;
        // Pixels are packed as Y, Cb, Cr from the high byte down. For 0x646478 at level 50 the
        // strength is 180: luma gains 60 * 180 / 256 = 42, Cb gains G = 39 and Cr loses half of
        // it, 19, giving 0x8E8B65. In the next case G is a quarter of that, 9, so Cb gains 9 and
        // Cr loses 4.
        uint32_t in, out;
        const char* what;
    } cases[] = {
        {50, 0x648378, 0x648378, "Cb above 130 is left"},
        {50, 0x646478, 0x8E8B65, "k 60, G 39"},
        {50, 0x646496, 0x8E6D92, "Cr - Y above 47 quarters G"},
        {50, 0x808180, 0x817F81, "Cb 129: G negative"},
        {100, 0xC83264, 0xFF654B, "G capped above 40, luma saturates"},
        {50, 0xC864B4, 0xF26DB0, "Cr above 170 shifts by 17"},
        {0, 0x646478, 0x646478, "level 0"},
        {-5, 0x646478, 0x646478, "negative level"},
    };
    for (const auto& c : cases) {
        VQL_IMAGE* im = Image(VQL_FMT_I444, c.in);
        ASSERT_EQ(White(*im, Tooth(0, 0, 8, 8), c.level), 0);
        EXPECT_EQ(VQL_GetPixel(im, 6, 9), c.out) << c.what;
    }
}

// Every layout with its own rows of the window: tooth rectangle (2, 2, 4, 4) at ratio 2 is columns
// 4..7 and rows 4 to 8, 9 or 7 as the layout says.
TEST_F(ToothWhite, WindowOfEveryLayout) {
    const struct {
        // For 4:2:0 the last row is 9, so rows 4 to 9 are three whole chroma rows and no chroma
        // sample is shared with a row outside the window.
        int32_t format, lastRow;
    } cases[] = {{VQL_FMT_I444, 8}, {VQL_FMT_I422, 8}, {VQL_FMT_NV16, 8}, {VQL_FMT_I420, 9},     {VQL_FMT_NV12, 9},
                 {VQL_FMT_NV21, 9}, {VQL_FMT_YUYV, 7}, {VQL_FMT_YVYU_SWAP, 7}, {VQL_FMT_YUV888, 7}};
    const uint32_t in = 0x646478, out = 0x8E8B65;
    for (const auto& c : cases) {
        VQL_IMAGE* im = Image(c.format, in);
        ASSERT_EQ(White(*im, Tooth(2, 2, 4, 4), 50), 0);
        for (int32_t y = 0; y < 16; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                // Pixels outside the window are required to keep their exact value, so a layout
                // that writes one row or column too many fails here.
                const bool inside = x >= 4 && x < 8 && y >= 4 && y <= c.lastRow;
                ASSERT_EQ(VQL_GetPixel(im, x, y), inside ? out : in) << "format " << c.format << " at " << x << "," << y;
            }
        }
    }
    // Grey has no whitening of its own.
    VQL_IMAGE* grey = Image(VQL_FMT_GREY, 0x64);
    ASSERT_EQ(White(*grey, Tooth(0, 0, 8, 8), 50), 0);
    EXPECT_EQ(VQL_GetPixel(grey, 5, 5), VQL_GetPixel(grey, 0, 15));
}

// YUYV: the upper word decides for the word below, which keeps its own chroma.
TEST_F(ToothWhite, PackedPairsApplyTheUpperDecisionBelow) {
    VQL_IMAGE* im = Image(VQL_FMT_YUYV, 0x646478);
    // Row 5 is the lower row of the pair 4 and 5. Its Cb of 140 is above 130, so judged by itself
    // it would be left alone.
    for (int32_t x = 0; x < 16; ++x) VQL_SetPixel(im, x, 5, 0x508C78);
    ASSERT_EQ(White(*im, Tooth(0, 0, 8, 8), 50), 0);
    EXPECT_EQ(VQL_GetPixel(im, 3, 4), 0x8E8B65u);
    // The changes worked out for row 4 are added to the row's own values: 0x50 + 42 = 0x7A, 0x8C +
    // 39 = 0xB3 and 0x78 - 19 = 0x65.
    EXPECT_EQ(VQL_GetPixel(im, 3, 5), 0x7AB365u);
    // The same pixel as an upper row of its own is left (Cb 140).
    VQL_IMAGE* own = Image(VQL_FMT_YUYV, 0x508C78);
    ASSERT_EQ(White(*own, Tooth(0, 0, 8, 8), 50), 0);
    EXPECT_EQ(VQL_GetPixel(own, 3, 5), 0x508C78u);
}

TEST_F(ToothWhite, MaskWeightsAndBounds) {
    // Only the left half of the mask is set: the right half of the face keeps its pixels.
    for (int32_t y = 0; y < 8; ++y) {
        // Mask columns 4 to 7 correspond to image columns 8 to 15, so the edge lies between pixels
        // 7 and 8.
        for (int32_t x = 4; x < 8; ++x) mask_[y * 8 + x] = 0;
    }
    VQL_IMAGE* im = Image(VQL_FMT_I444, 0x646478);
    ASSERT_EQ(White(*im, Tooth(0, 0, 8, 8), 50), 0);
    EXPECT_EQ(VQL_GetPixel(im, 2, 2), 0x8E8B65u);
    EXPECT_EQ(VQL_GetPixel(im, 8, 2), 0x646478u);
    // The pixel left of the edge interpolates toward 0: a smaller lift.
    const uint32_t edge = VQL_GetPixel(im, 7, 2);
    // Shifting by 16 leaves the luma. It has to lie strictly between the untouched 100 and the
    // full lift to 142.
    EXPECT_GT(edge >> 16, 0x64u);
    EXPECT_LT(edge >> 16, 0x8Eu);
    // A face rectangle beyond the image is kept inside it.
    const QL31_IMAGE q = QL31FromPublic(*im);
    const __tag_rect wide = {-40, -40, 4000, 4000};
    const QL31_MASK tooth = Tooth(0, 0, 8, 8);
    EXPECT_EQ(QL31TW_ToothWhite(&q, &wide, &tooth, 50), 0);
    EXPECT_EQ(QL31TW_ToothWhite(nullptr, &wide, &tooth, 50), VQL_ERR_NULL);
}

}  // namespace

namespace {

// A 32 x 32 face of skin hue 150 with openings of hue 40.
class MouthMask : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{1 << 20};
    std::vector<uint8_t> hue_ = std::vector<uint8_t>(32 * 32, 150);
    std::vector<uint8_t> face_ = std::vector<uint8_t>(32 * 32, 255);
    // The initial 77 is neither 0 nor 255, so cells the call leaves alone are not counted by Set.
    std::vector<uint8_t> mouth_ = std::vector<uint8_t>(32 * 32, 77);

    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }
    void Opening(int32_t l, int32_t t, int32_t r, int32_t b) {
        for (int32_t y = t; y < b; ++y) {
            for (int32_t x = l; x < r; ++x) hue_[y * 32 + x] = 40;
        }
    }
    int32_t Run(int32_t code, const int32_t* points, int32_t count, QL31_MASK* mouth) {
        const QL31_IMAGE hue = {32, 32, QL31_FMT_GREY, {32, 0, 0, 0}, {}, hue_.data()};
        const QL31_MASK face = {face_.data(), 32, 32, 32, 0, 0, 32, 32};
        *mouth = {mouth_.data(), 32, 32, 32, 0, 0, 0, 0};
        return QL31TW_GetMouthMask(pool_.manager(), &hue, &face, code, points, count, mouth);
    }
    int32_t Set() const {
        int32_t n = 0;
        for (uint8_t v : mouth_) n += v == 255;
        return n;
    }
};

TEST_F(MouthMask, EnclosedOpeningInTheLowerHalf) {
    Opening(10, 20, 22, 26);
    QL31_MASK mouth;
    ASSERT_EQ(Run(1, nullptr, 0, &mouth), 0);
    // Opening uses half-open ranges: columns 10 to 21 and rows 20 to 25, 72 cells. The bounds
    // below follow the same convention, with right and bottom one past the last set cell.
    EXPECT_EQ(Set(), 12 * 6);
    EXPECT_EQ(mouth_[22 * 32 + 15], 255);
    EXPECT_EQ(mouth.left, 10);
    EXPECT_EQ(mouth.top, 20);
    EXPECT_EQ(mouth.right, 22);
    EXPECT_EQ(mouth.bottom, 26);
    // Upside down the box is the upper half, where there is no opening.
    ASSERT_EQ(Run(4, nullptr, 0, &mouth), 0);
    EXPECT_EQ(Set(), 0);
    EXPECT_EQ(mouth.right, 0);
}

TEST_F(MouthMask, PointsPickTheNearestOpening) {
    Opening(4, 20, 12, 26);
    Opening(18, 20, 28, 26);
    QL31_MASK mouth;
    ASSERT_EQ(Run(1, nullptr, 0, &mouth), 0);
    EXPECT_EQ(mouth.left, 18);  // the larger one
    // Without points the larger opening wins, 60 cells against 48. These points average to (8,
    // 22), inside the smaller one, which is then chosen in spite of its size.
    const int32_t points[8] = {5, 22, 8, 21, 11, 22, 8, 24};
    ASSERT_EQ(Run(1, points, 4, &mouth), 0);
    EXPECT_EQ(mouth.left, 4);
    EXPECT_EQ(Set(), 8 * 6);
}

TEST_F(MouthMask, SmallOrNoOpeningGivesAnEmptyMask) {
    QL31_MASK mouth;
    ASSERT_EQ(Run(1, nullptr, 0, &mouth), 0);
    EXPECT_EQ(Set(), 0);
    // The limit is 1024 / 128 = 8 and an opening of 2 x 4 cells just equals it, so it is still
    // discarded.
    Opening(14, 22, 16, 26);  // 8 pixels: not above (32 x 32) / 128
    ASSERT_EQ(Run(1, nullptr, 0, &mouth), 0);
    EXPECT_EQ(Set(), 0);
    // A pool of 64 bytes cannot hold the working memory, which has to surface as an error code and
    // not as an empty mask.
    pexlin_test::ArenaPool tiny(64);
    const QL31_IMAGE hue = {32, 32, QL31_FMT_GREY, {32, 0, 0, 0}, {}, hue_.data()};
    const QL31_MASK face = {face_.data(), 32, 32, 32, 0, 0, 32, 32};
    EXPECT_EQ(QL31TW_GetMouthMask(tiny.manager(), &hue, &face, 1, nullptr, 0, &mouth), VQL_ERR_NOMEM);
    EXPECT_EQ(QL31TW_GetMouthMask(pool_.manager(), nullptr, &face, 1, nullptr, 0, &mouth), VQL_ERR_NULL);
}

}  // namespace

namespace {

// A reduced 32 x 32 face crop (packed Y, U, V) of skin with a dark mouth opening showing teeth.
class ToothMask : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{1 << 20};
    std::vector<uint8_t> yuv_ = std::vector<uint8_t>(32 * 32 * 3);
    std::vector<uint8_t> face_ = std::vector<uint8_t>(32 * 32, 255);
    // Filled with 9 so that a mask of all zeros proves that the call cleared it.
    std::vector<uint8_t> tooth_ = std::vector<uint8_t>(32 * 32, 9);

    void SetUp() override { Paint(0, 0, 32, 32, 0xDCAA8C); }
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }
    void Paint(int32_t l, int32_t t, int32_t r, int32_t b, int32_t rgb) {
        int32_t v = 0;
        QL31RGB2YUV(rgb, &v);
        for (int32_t y = t; y < b; ++y) {
            for (int32_t x = l; x < r; ++x) {
                uint8_t* p = &yuv_[(y * 32 + x) * 3];
                // The converter returns one packed value with Y in bits 16 to 23, U in 8 to 15 and
                // V in 0 to 7; the crop stores them in that order, three bytes a pixel.
                p[0] = static_cast<uint8_t>(v >> 16);
                p[1] = static_cast<uint8_t>(v >> 8);
                p[2] = static_cast<uint8_t>(v);
            }
        }
    }
    int32_t Run(QL31_MASK* tooth, const int32_t* points = nullptr, int32_t count = 0) {
        const QL31_IMAGE reduced = {32, 32, QL31_FMT_YUV, {96, 0, 0, 0}, {}, yuv_.data()};
        const QL31_MASK face = {face_.data(), 32, 32, 32, 0, 0, 32, 32};
        *tooth = {tooth_.data(), 32, 32, 32, 0, 0, 0, 0};
        return TeethToothMaskReduced(pool_.manager(), &reduced, &face, 1, points, count, tooth);
    }
    uint8_t At(int32_t x, int32_t y) const { return tooth_[y * 32 + x]; }
};

TEST_F(ToothMask, TeethInsideTheOpening) {
    Paint(8, 18, 24, 26, 0x782828);   // mouth interior
    // Painted after the interior, since the later call overwrites the pixels of the earlier one.
    // The teeth are 10 x 4 pixels inside an opening of 16 x 8.
    Paint(11, 20, 21, 24, 0xE6E1DC);  // teeth
    QL31_MASK tooth;
    ASSERT_EQ(Run(&tooth), 0);
    EXPECT_GT(At(15, 21), 100);
    EXPECT_EQ(At(2, 2), 0);
    EXPECT_EQ(At(16, 10), 0);
    // The bounds are checked with some slack: they have to contain nearly all of the painted teeth
    // and stay within two rows of the opening.
    EXPECT_LE(tooth.left, 11);
    EXPECT_GE(tooth.right, 20);
    EXPECT_GE(tooth.top, 16);
    EXPECT_LE(tooth.bottom, 28);
    // A mouth quadrilateral far from the teeth clears them.
    const int32_t far[8] = {0, 2, 3, 0, 6, 2, 3, 4};
    ASSERT_EQ(Run(&tooth, far, 4), 0);
    EXPECT_EQ(At(15, 21), 0);
    // A diamond centred on (16, 22) that contains the tested pixel (15, 21), so the teeth survive.
    // With the earlier one in the top left corner they were cleared.
    const int32_t around[8] = {6, 22, 16, 17, 26, 22, 16, 27};
    ASSERT_EQ(Run(&tooth, around, 4), 0);
    EXPECT_GT(At(15, 21), 100);
}

TEST_F(ToothMask, OneRowOpeningFailsAndNoOpeningIsEmpty) {
    QL31_MASK tooth;
    ASSERT_EQ(Run(&tooth), 0);
    EXPECT_EQ(tooth_, std::vector<uint8_t>(32 * 32, 0));
    // Twenty pixels exceed the size limit of 8, so this counts as an opening, but one of a single
    // row. That returns -1, whereas no opening at all returns 0; the mask is zero in both cases.
    Paint(6, 22, 26, 23, 0x782828);
    EXPECT_EQ(Run(&tooth), -1);
    EXPECT_EQ(tooth_, std::vector<uint8_t>(32 * 32, 0));
    const QL31_IMAGE wrong = {32, 32, QL31_FMT_GREY, {32, 0, 0, 0}, {}, yuv_.data()};
    const QL31_MASK face = {face_.data(), 32, 32, 32, 0, 0, 32, 32};
    EXPECT_EQ(TeethToothMaskReduced(pool_.manager(), &wrong, &face, 1, nullptr, 0, &tooth), VQL_ERR_FORMAT);
    EXPECT_EQ(TeethToothMaskReduced(pool_.manager(), nullptr, &face, 1, nullptr, 0, &tooth), VQL_ERR_NULL);
}

}  // namespace
