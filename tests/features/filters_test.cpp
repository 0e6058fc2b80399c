// Threshold, rectangle copy, integral images, morphology, smoothing, derivatives and corners.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "arena_pool.h"
#include "vmjb_filters.h"

using namespace pexlin_features;
using pexlin_test::ArenaPool;

namespace {

// An image over a vector of its own.
template <typename T>
struct Plane {
    // Owns the pixels that image.data points into. Moving a Plane keeps the heap buffer and so the
    // pointer, which is why one can be returned or assigned from a function result. A copy would
    // still point at the pixels of its source.
    std::vector<uint8_t> bytes;
    VfImage image;
    // The header is filled first with no data because the buffer size depends on the widthStep it
    // computes. The buffer holds one byte more than the rows need, so comparisons over the whole
    // of bytes include that byte and the row padding.
    Plane(int32_t w, int32_t h, uint32_t depth, int32_t channels = 1) {
        vfInitImageHeader(&image, w, h, depth, channels, nullptr);
        bytes.assign(static_cast<size_t>(image.widthStep) * h + 1, 0);
        image.data = bytes.data();
    }
    // Rows are widthStep bytes apart while samples within a row are sizeof(T) apart: in a
    // three-channel byte image, x 2, y 1, c 1 lies at widthStep + 7. memcpy avoids reading a T
    // through a byte pointer. Nothing checks the range, so callers clamp coordinates first.
    T get(int32_t x, int32_t y, int32_t c = 0) const {
        T v;
        memcpy(&v, bytes.data() + static_cast<size_t>(y) * image.widthStep + (static_cast<size_t>(x) * image.channels + c) * sizeof(T),
               sizeof(T));
        return v;
    }
    void set(int32_t x, int32_t y, T v, int32_t c = 0) {
        memcpy(bytes.data() + static_cast<size_t>(y) * image.widthStep + (static_cast<size_t>(x) * image.channels + c) * sizeof(T),
               &v, sizeof(T));
    }
};
using Gray = Plane<uint8_t>;

// The standard fixes the output of mt19937 for a given seed, so a pattern is the same on every
// platform and a failure can be repeated.
Gray Pattern(int32_t w, int32_t h, uint32_t seed) {
    Gray g(w, h, kVfDepth8U);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) g.set(x, y, static_cast<uint8_t>(rng()));
    return g;
}

// The reference loops use this to replicate borders: column -2 reads column 0, and column 12 of an
// 11-wide image reads column 10.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A pixel strictly above the threshold becomes maxval and the rest become 0, so 100 at threshold
// 100 gives 0 and 101 gives 255. Thresholds of -1 and 255 lie at the ends of the byte range, where
// the whole image takes one level.
TEST(FeatureThreshold, TwoLevelsAroundTheThreshold) {
    struct Case {
        int32_t thr;
        int32_t maxval;
        uint8_t want[4];  // for the pixels 0, 100, 101, 255
    } cases[] = {{-1, 255, {255, 255, 255, 255}}, {255, 255, {0, 0, 0, 0}}, {100, 255, {0, 0, 255, 255}},
                 {0, 7, {0, 7, 7, 7}}};
    for (const Case& c : cases) {
        Gray g(4, 1, kVfDepth8U);
        const uint8_t pixels[4] = {0, 100, 101, 255};
        for (int32_t x = 0; x < 4; ++x) g.set(x, 0, pixels[x]);
        EXPECT_EQ(vfThreshold(&g.image, &g.image, c.thr, c.maxval), &g.image);  // in place
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(g.get(x, 0), c.want[x]) << c.thr << " @" << x;
    }
}

// The rectangle is left, top, right, bottom with both ends included, so 2..4 by 1..3 gives 4 - 2 +
// 1 = 3 columns and 3 rows. Samples inside it are all different, which exposes a shift by a row,
// column or channel.
TEST(FeatureRoi, CopiesTheInclusiveRectangle) {
    ArenaPool pool(1 << 16);
    VfMemManager* arena = JORVATH_vfCreateMemManager(4096, pool.manager());
    Plane<uint8_t> src(6, 5, kVfDepth8U, 3);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x)
            for (int32_t c = 0; c < 3; ++c) src.set(x, y, static_cast<uint8_t>(y * 60 + x * 3 + c), c);
    const int32_t rect[4] = {2, 1, 4, 3};
    VfImage* roi = JORVATH_vfGetImageROI(&src.image, rect, arena);
    ASSERT_NE(roi, nullptr);
    EXPECT_EQ(roi->width, 3);
    EXPECT_EQ(roi->height, 3);
    EXPECT_EQ(roi->channels, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_EQ(roi->data[y * roi->widthStep + x * 3 + c], src.get(x + 2, y + 1, c));
    // The last column is 5, so a right edge of 6 is one too far. It must be refused, not clipped.
    const int32_t outside[4] = {2, 1, 6, 3};
    EXPECT_EQ(JORVATH_vfGetImageROI(&src.image, outside, arena), nullptr);
    const int32_t reversed[4] = {4, 1, 2, 3};
    EXPECT_EQ(JORVATH_vfGetImageROI(&src.image, reversed, arena), nullptr);
    // The copied image lives in the arena and has no release of its own. Destroying the arena has
    // to return it to the pool before the pool is checked.
    JORVATH_vfDestroyMemManager(&arena);
    EXPECT_TRUE(pool.AllGivenBack());
}

// Entry (x, y) holds the sum over the pixels left of x and above y, without row y and column x
// themselves. A 7 x 5 image therefore needs 8 x 6 entries, the first row and column being zero.
// Both implementations must give the same numbers.
TEST(FeatureIntegral, SumsAndSquaresInBothCopies) {
    const Gray src = Pattern(7, 5, 3);
    for (int copy = 0; copy < 2; ++copy) {
        Plane<int32_t> sum(8, 6, kVfDepth32S);
        Plane<int32_t> sq(8, 6, kVfDepth32S);
        // Non-zero filling makes the zero row and column a real check: they hold 0 only if the
        // function writes them.
        for (auto& b : sum.bytes) b = 0x77;
        if (copy == 0) {
            vfIntegral(&src.image, &sum.image, &sq.image);
        } else {
            JORVATH_ecl_vfIntegral(&src.image, &sum.image, &sq.image);
        }
        for (int32_t y = 0; y <= 5; ++y) {
            for (int32_t x = 0; x <= 7; ++x) {
                int32_t s = 0;
                int32_t q = 0;
                for (int32_t j = 0; j < y; ++j)
                    for (int32_t i = 0; i < x; ++i) {
                        s += src.get(i, j);
                        q += src.get(i, j) * src.get(i, j);
                    }
                ASSERT_EQ(sum.get(x, y), s) << copy << " " << x << "," << y;
                ASSERT_EQ(sq.get(x, y), q) << copy << " " << x << "," << y;
            }
        }
    }
}

// Sums for the 7 x 5 source need exactly 8 x 6 entries of 32-bit integers. The functions return
// nothing to test, so a refusal is seen by the buffer keeping its fill. Its 1024 bytes also cover
// the widest case, 8 x 6 entries of 8 bytes, which take 384.
TEST(FeatureIntegral, RefusesMismatchedImages) {
    const Gray src = Pattern(7, 5, 4);
    struct Case {
        const char* what;
        int32_t w, h;
        uint32_t depth;
    } cases[] = {{"one column too narrow", 7, 6, kVfDepth32S},
                 {"one row too low", 8, 5, kVfDepth32S},
                 {"64-bit sums", 8, 6, kVfDepth64S},
                 {"float sums", 8, 6, kVfDepth32F}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(1024, 0x5A);
        VfImage sum;
        vfInitImageHeader(&sum, c.w, c.h, c.depth, 1, bytes.data());
        vfIntegral(&src.image, &sum, nullptr);
        JORVATH_ecl_vfIntegral(&src.image, &sum, nullptr);
        for (uint8_t b : bytes) ASSERT_EQ(b, 0x5A) << c.what;
    }
}

// The cells are listed row by row. The cross runs through its anchor: with (1, 0) it fills the top
// row and the middle column. An ellipse is stored as a custom shape, so later code sees only its
// cells. An anchor outside the element, an empty size and an unknown shape give null.
TEST(FeatureStructuringElement, CellsOfEachShape) {
    ArenaPool pool(1 << 16);
    struct Case {
        int32_t cols, rows, ax, ay, shape;
        bool made;
        int32_t storedShape;
        const char* cells;  // '#' set
    } cases[] = {
        {3, 3, 1, 1, kVfShapeRect, true, kVfShapeRect, "#########"},
        {3, 3, 1, 0, kVfShapeCross, true, kVfShapeCross, "###.#..#."},
        {5, 5, 2, 2, kVfShapeEllipse, true, kVfShapeCustom, "..#...###.#####.###...#.."},
        {3, 3, 3, 1, kVfShapeRect, false, 0, ""},
        {0, 3, 0, 1, kVfShapeRect, false, 0, ""},
        {3, 3, 1, 1, 7, false, 0, ""},
    };
    for (const Case& c : cases) {
        VfStructuringElement* e =
            JORVATH_vfCreateStructuringElementEx(pool.manager(), c.cols, c.rows, c.ax, c.ay, c.shape, nullptr);
        if (!c.made) {
            EXPECT_EQ(e, nullptr) << c.shape;
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->shape, c.storedShape);
        std::string got;
        for (int32_t k = 0; k < c.cols * c.rows; ++k) got += e->values[k] != 0 ? '#' : '.';
        EXPECT_EQ(got, std::string(c.cells).substr(0, got.size())) << c.shape;
        JORVATH_vfReleaseStructuringElement(&e, pool.manager());
        EXPECT_EQ(e, nullptr);
    }
    // Custom cells are normalised when stored: zero stays 0 and the non-zero 3 becomes -1, so code
    // reading values should test for non-zero and not expect the caller's numbers.
    const int32_t values[4] = {0, 3, 0, -1};
    VfStructuringElement* custom =
        JORVATH_vfCreateStructuringElementEx(pool.manager(), 2, 2, 0, 0, kVfShapeCustom, values);
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->values[0], 0);
    EXPECT_EQ(custom->values[1], -1);
    JORVATH_vfReleaseStructuringElement(&custom, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

// Minimum (erode) or maximum over the rectangle with replicated borders.
Gray ReferenceMorph(const Gray& src, int32_t cols, int32_t rows, int32_t ax, int32_t ay, bool erode) {
    // Slow direct form, kept free of strips and row buffers so that it can judge the filters. Each
    // pixel starts from the value that cannot win, 255 for a minimum and 0 for a maximum.
    Gray out(src.image.width, src.image.height, kVfDepth8U);
    for (int32_t y = 0; y < src.image.height; ++y)
        for (int32_t x = 0; x < src.image.width; ++x) {
            int32_t v = erode ? 255 : 0;
            for (int32_t j = 0; j < rows; ++j)
                for (int32_t i = 0; i < cols; ++i) {
                    // The anchor cell lands on the pixel itself. With five columns and anchor 4,
                    // pixel x 0 reads columns -4 to 0, all clamped to 0. The maximum uses the same
                    // offsets as the minimum, so dilation does not mirror the element.
                    const int32_t p = src.get(Clamp(x - ax + i, 0, src.image.width - 1),
                                              Clamp(y - ay + j, 0, src.image.height - 1));
                    v = erode ? (p < v ? p : v) : (p > v ? p : v);
                }
            out.set(x, y, static_cast<uint8_t>(v));
        }
    return out;
}

// Traced down the first column, 50, 10, 90: the top pixel takes min(50, 50, 10) = 10 because the
// missing row above repeats the first, the middle takes min(50, 10, 90) = 10, and the bottom takes
// min(10, 90, 90) = 10. The second column gives 60, 5, 5 in the same way.
TEST(FeatureMorphology, ErosionOfOneByThreeUsesTheFirstRowTwice) {
    ArenaPool pool(1 << 16);
    Gray g(3, 3, kVfDepth8U);
    const uint8_t rows[3][3] = {{50, 60, 70}, {10, 200, 80}, {90, 5, 40}};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x) g.set(x, y, rows[y][x]);
    VfStructuringElement* e = JORVATH_vfCreateStructuringElementEx(pool.manager(), 1, 3, 0, 1, kVfShapeRect, nullptr);
    JORVATH_vfErode(pool.manager(), &g.image, &g.image, e, 1);  // in place, as the mouth search does
    const uint8_t want[3][3] = {{10, 60, 70}, {10, 5, 40}, {10, 5, 40}};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(g.get(x, y), want[y][x]) << x << "," << y;
    JORVATH_vfReleaseStructuringElement(&e, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

// Anchors at the edges of the element, such as (4, 0) in 5 x 2, make the reach lopsided, so a
// filter that assumes a centred anchor or swaps the two directions fails. Sizes with unequal sides
// do the same for swapped columns and rows.
TEST(FeatureMorphology, RectanglesOfEveryAnchorMatchTheReference) {
    ArenaPool pool(1 << 18);
    struct Case {
        int32_t cols, rows, ax, ay, shape, iterations;
    } cases[] = {{3, 3, 1, 1, kVfShapeRect, 1}, {1, 3, 0, 1, kVfShapeRect, 1}, {5, 2, 4, 0, kVfShapeRect, 1},
                 {3, 3, 1, 1, kVfShapeCross, 1},  // a cross erodes with its whole rectangle
                 {2, 4, 0, 3, kVfShapeRect, 2}};
    const Gray src = Pattern(11, 9, 5);
    for (const Case& c : cases) {
        for (bool erode : {true, false}) {
            VfStructuringElement* e =
                JORVATH_vfCreateStructuringElementEx(pool.manager(), c.cols, c.rows, c.ax, c.ay, c.shape, nullptr);
            Gray dst(11, 9, kVfDepth8U);
            if (erode) {
                JORVATH_vfErode(pool.manager(), &src.image, &dst.image, e, c.iterations);
            } else {
                vfDilate(pool.manager(), &src.image, &dst.image, e, c.iterations);
            }
            Gray want = ReferenceMorph(src, c.cols, c.rows, c.ax, c.ay, erode);
            // More iterations mean the whole filter again on its own result, with borders
            // replicated anew from that result at each pass.
            for (int32_t i = 1; i < c.iterations; ++i) want = ReferenceMorph(want, c.cols, c.rows, c.ax, c.ay, erode);
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 11; ++x)
                    ASSERT_EQ(dst.get(x, y), want.get(x, y)) << c.cols << "x" << c.rows << " erode " << erode;
            JORVATH_vfReleaseStructuringElement(&e, pool.manager());
        }
    }
    // Without an element: 3 x 3 at (1, 1).
    Gray dst(11, 9, kVfDepth8U);
    JORVATH_vfErode(pool.manager(), &src.image, &dst.image, nullptr, 1);
    const Gray want = ReferenceMorph(src, 3, 3, 1, 1, true);
    // Compares the raw buffers, row padding included. Both start zeroed, so the filter must also
    // leave bytes beyond the image width alone.
    EXPECT_EQ(dst.bytes, want.bytes);
    EXPECT_TRUE(pool.AllGivenBack());
}

// The two dark pixels sit where a plus and a full square differ. Pixel (1, 1) stays 100 though (0,
// 0) is 1, and (3, 1) stays 100 though (4, 2) is 2, because they touch only diagonally. Pixel (3,
// 2) has (4, 2) beside it and drops to 2.
TEST(FeatureMorphology, MaskKernelsUseOnlySetCells) {
    ArenaPool pool(1 << 16);
    const int32_t mask[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
    VfFilterState* st = nullptr;
    ivfMorphologyInitAlloc(pool.manager(), 5, kVfKind8U, 1, 3, 3, 1, 1, kVfShapeCustom, mask, &st);
    ASSERT_NE(st, nullptr);
    Gray g(5, 5, kVfDepth8U);
    for (auto& b : g.bytes) b = 100;
    g.set(0, 0, 1);  // a corner the plus shape never reaches from (1, 1)
    g.set(4, 2, 2);
    Gray out(5, 5, kVfDepth8U);
    const int32_t size[2] = {5, 5};
    ASSERT_EQ(ivfErodeStrip_8u_C1R(g.image.data, g.image.widthStep, out.image.data, out.image.widthStep, size, st, 0), 0);
    EXPECT_EQ(out.get(1, 1), 100);
    EXPECT_EQ(out.get(0, 0), 1);
    EXPECT_EQ(out.get(3, 2), 2);
    EXPECT_EQ(out.get(3, 1), 100);
    ivfMorphologyFree(&st, pool.manager());
    // A refused setup must leave the state null, since callers have only that pointer to tell
    // failure by. The pool check at the end also covers memory taken before a refusal.
    ivfMorphologyInitAlloc(pool.manager(), 5, kVfKind8U, 1, 3, 3, 1, 1, kVfShapeCustom, nullptr, &st);
    EXPECT_EQ(st, nullptr) << "a custom shape needs its mask";
    ivfMorphologyInitAlloc(pool.manager(), 5, kVfKind8U, 1, 3, 3, 3, 1, kVfShapeRect, nullptr, &st);
    EXPECT_EQ(st, nullptr) << "anchor outside";
    EXPECT_TRUE(pool.AllGivenBack());
}

// A single bright pixel spreads into the kernel itself: 16 * 0.5 * 0.5 = 4 in the centre, 2 beside
// it and 1 at the corners. These products are exact in float, so plain equality is right. The
// pixel is far enough from the border for replication to play no part.
TEST(FeatureSmooth, GaussianThreeByThreeWeights) {
    ArenaPool pool(1 << 16);
    Plane<float> src(5, 5, kVfDepth32F);
    src.set(2, 2, 16.0f);
    Plane<float> dst(5, 5, kVfDepth32F);
    ASSERT_EQ(JORVATH_vfSmooth(pool.manager(), &src.image, &dst.image, kVfGaussian, 3, 3), kVfFilterOk);
    const float w[3] = {0.25f, 0.5f, 0.25f};
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const int32_t dx = x - 2;
            const int32_t dy = y - 2;
            const float want = (dx < -1 || dx > 1 || dy < -1 || dy > 1) ? 0.0f : 16.0f * w[dx + 1] * w[dy + 1];
            EXPECT_EQ(dst.get(x, y), want) << x << "," << y;
        }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureSmooth, GaussianKernelsSumToOne) {
    for (int32_t size : {1, 3, 5, 7, 9, 11, 31}) {
        std::vector<float> k(static_cast<size_t>(size));
        ASSERT_TRUE(ivfGaussianKernel(size, k.data()));
        double sum = 0;
        for (float v : k) sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-6) << size;
        for (int32_t i = 0; i < size / 2; ++i) EXPECT_EQ(k[static_cast<size_t>(i)], k[static_cast<size_t>(size - 1 - i)]);
        // Rows of the fixed table are indexed by half the size, so size 5 uses row 2 with its
        // centre at column 2. Only sizes up to 7 have a row. Larger ones are checked by their sum
        // and symmetry alone.
        if (size < 8) {
            EXPECT_EQ(k[static_cast<size_t>(size / 2)], vfGaussKernels7[size / 2][size / 2]);
        }
    }
    // Even sizes have no centre tap and must be refused.
    float k[4];
    EXPECT_FALSE(ivfGaussianKernel(4, k));
}

// Size 9 is taller than the 7-row image, so a window on the middle row runs past both top and
// bottom and needs replicated rows on either side.
TEST(FeatureSmooth, BoxMeanOfThreeChannelBytes) {
    ArenaPool pool(1 << 18);
    for (int32_t size : {5, 9}) {
        Plane<uint8_t> src(13, 7, kVfDepth8U, 3);
        std::mt19937 rng(static_cast<uint32_t>(size));
        for (auto& b : src.bytes) b = static_cast<uint8_t>(rng());
        Plane<uint8_t> dst(13, 7, kVfDepth8U, 3);
        ASSERT_EQ(JORVATH_vfSmooth(pool.manager(), &src.image, &dst.image, kVfBlur, size, size), kVfFilterOk);
        const int32_t m = size * size;
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 13; ++x)
                for (int32_t c = 0; c < 3; ++c) {
                    int32_t s = 0;
                    // The minus applies before the division, which truncates toward zero: -5 / 2
                    // is -2, so the loop covers -2 to 2, five rows.
                    for (int32_t j = -size / 2; j <= size / 2; ++j)
                        for (int32_t i = -size / 2; i <= size / 2; ++i) s += src.get(Clamp(x + i, 0, 12), Clamp(y + j, 0, 6), c);
                    // Adding half the divisor rounds to nearest: for 25 samples a sum of 37 gives
                    // 49 / 25 = 1 and a sum of 38 gives 50 / 25 = 2. A filter that truncates would
                    // give 1 for both.
                    ASSERT_EQ(dst.get(x, y, c), (s + m / 2) / m) << size << " " << x << "," << y << "," << c;
                }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

// The answer depends on type and depth together: Gaussian is refused here for bytes, though the
// test above runs it on floats. A refusal must come before any output is written.
TEST(FeatureSmooth, FiltersWithoutAKernelAnswerUnsupported) {
    ArenaPool pool(1 << 16);
    struct Case {
        int32_t type;
        uint32_t depth;
    } cases[] = {{kVfMedian, kVfDepth8U}, {kVfBilateral, kVfDepth8U}, {kVfGaussian, kVfDepth8U},
                 {kVfBlurNoScale, kVfDepth8U}, {kVfBlurNoScale, kVfDepth8S}, {9, kVfDepth32F}};
    for (const Case& c : cases) {
        // Plane of bytes serves as raw storage for the other depths too. The header gets the real
        // depth, so widthStep and the buffer have the right size, while only whole bytes are
        // filled and compared.
        Plane<uint8_t> src(6, 6, c.depth);
        for (auto& b : src.bytes) b = 9;
        Plane<uint8_t> dst(6, 6, c.depth);
        for (auto& b : dst.bytes) b = 0x33;
        EXPECT_EQ(JORVATH_vfSmooth(pool.manager(), &src.image, &dst.image, c.type, 3, 3), kVfFilterUnsupported)
            << c.type;
        for (size_t i = 0; i + 1 < dst.bytes.size(); ++i) ASSERT_EQ(dst.bytes[i], 0x33) << "destination untouched";
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

// The return value is a code for the kernel chosen, and the taps are written to k. Size -1 is a
// separate three-tap family: its smoothing kernel is 3, 10, 3 instead of 1, 2, 1, but order 1
// gives the same taps and code as size 3.
TEST(FeatureSobel, KernelsAndRefusedGeometries) {
    struct Case {
        int32_t order, size;
        std::vector<int32_t> taps;
        int32_t code;
    } cases[] = {{0, 3, {1, 2, 1}, 5},          {1, 3, {-1, 0, 1}, 10},        {2, 3, {1, -2, 1}, 13},
                 {0, -1, {3, 10, 3}, 17},       {1, -1, {-1, 0, 1}, 10},       {0, 5, {1, 4, 6, 4, 1}, 1},
                 {1, 5, {-1, -2, 0, 2, 1}, 2},  {2, 5, {1, 0, -2, 0, 1}, 1},   {1, 7, {-1, -4, -5, 0, 5, 4, 1}, 2}};
    for (const Case& c : cases) {
        int32_t k[7] = {};
        EXPECT_EQ(ivfSobelKernel(k, c.order, c.size, kVfKindInt, 0), c.code) << c.order << "/" << c.size;
        for (size_t i = 0; i < c.taps.size(); ++i) EXPECT_EQ(k[i], c.taps[i]) << c.order << "/" << c.size << " @" << i;
    }
    int32_t k[3];
    // The last argument flips the sign of this first derivative, turning -1, 0, 1 into 1, 0, -1.
    ivfSobelKernel(k, 1, 3, kVfKindInt, 1);
    EXPECT_EQ(k[0], 1) << "negated odd order";
    ArenaPool pool(1 << 16);
    struct Refused {
        int32_t size, dx, dy;
    } refused[] = {{4, 1, 0}, {3, 3, 0}, {9, 1, 0}, {-1, 1, 1}, {1, 1, 1}, {3, -1, 0}};
    for (const Refused& r : refused) {
        // Starts as a non-null pointer on purpose, so the null afterwards proves that the refusal
        // path writes the output and does not just leave it.
        VfFilterState* st = reinterpret_cast<VfFilterState*>(&k);
        ivfSobelInitAlloc(pool.manager(), 10, kVfKindInt, r.size, 0, r.dx, r.dy, &st);
        EXPECT_EQ(st, nullptr) << r.size << " " << r.dx << " " << r.dy;
    }
    VfFilterState* st = nullptr;
    // Size 1 smooths nothing across the derivative: the horizontal kernel has one tap, while the
    // vertical one still needs three for order 2. Each anchor is the middle tap, 1 / 2 = 0 and 3 /
    // 2 = 1.
    ivfSobelInitAlloc(pool.manager(), 10, kVfKindInt, 1, 0, 0, 2, &st);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->kw, 1);
    EXPECT_EQ(st->kh, 3);
    EXPECT_EQ(st->ax, 0);
    EXPECT_EQ(st->ay, 1);
    // The second byte carries the vertical kernel's code, 13 for 1, -2, 1 as listed above.
    EXPECT_EQ(st->type, (13 << 8) | 0x10000);
    JORVATH_ivfFilterFree(&st, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

// Columns 3 and 4 each have one neighbour at 0 and the other at 100, weighted 1 + 2 + 1 over three
// rows, hence 400. Column 7 sees its own value repeated to the right and gives 0, as do the top
// and bottom rows' replicated neighbours, which leave each row the same.
TEST(FeatureSobel, DerivativeOfAStep) {
    ArenaPool pool(1 << 16);
    Gray g(8, 4, kVfDepth8U);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 4; x < 8; ++x) g.set(x, y, 100);
    VfFilterState* st = nullptr;
    ivfSobelInitAlloc(pool.manager(), 8, kVfKindInt, 3, 0, 1, 0, &st);
    ASSERT_NE(st, nullptr);
    Plane<int16_t> d(8, 4, kVfDepth16S);
    const int32_t size[2] = {8, 4};
    ASSERT_EQ(ivfSobel_8u16s_C1R(g.image.data, g.image.widthStep, d.image.data, d.image.widthStep, size, st, 0), 0);
    for (int32_t y = 0; y < 4; ++y) {
        const int16_t want[8] = {0, 0, 0, 400, 400, 0, 0, 0};
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(d.get(x, y), want[x]) << x << "," << y;
    }
    JORVATH_ivfFilterFree(&st, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

// The smaller eigenvalue is large only where gradients point in more than one direction. Flat
// ground has none and the straight edge has one, so both must give about zero, and the largest
// response must lie at the square's corner.
TEST(FeatureCorner, MinimumEigenvalueIsLargestAtACorner) {
    ArenaPool pool(1 << 20);
    Gray g(16, 16, kVfDepth8U);
    for (int32_t y = 8; y < 16; ++y)
        for (int32_t x = 8; x < 16; ++x) g.set(x, y, 200);
    Plane<float> r(16, 16, kVfDepth32F);
    JORVATH_vfCornerMinEigenVal(pool.manager(), &g.image, &r.image, 3, 3);
    EXPECT_EQ(r.get(2, 2), 0.0f) << "flat";
    EXPECT_NEAR(r.get(12, 8), 0.0f, 1e-3f) << "a straight edge has one zero eigenvalue";
    // Starting at 0 with a position of -1 means that an image without any positive response fails
    // the range checks below.
    float best = 0;
    int32_t bx = -1;
    int32_t by = -1;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            if (r.get(x, y) > best) best = r.get(x, y), bx = x, by = y;
    EXPECT_GE(bx, 7);
    EXPECT_LE(bx, 8);
    EXPECT_GE(by, 7);
    EXPECT_LE(by, 8);
    // The response at one pixel from the formula: gradients of the 3 x 3 Sobel, their products summed
    // over 3 x 3, scaled by 1 / 36720.
    auto gx = [&](int32_t x, int32_t y) {
        int32_t s = 0;
        for (int32_t j = -1; j <= 1; ++j) {
            const int32_t w = j == 0 ? 2 : 1;
            s += w * (g.get(Clamp(x + 1, 0, 15), Clamp(y + j, 0, 15)) - g.get(Clamp(x - 1, 0, 15), Clamp(y + j, 0, 15)));
        }
        return static_cast<float>(s);
    };
    auto gy = [&](int32_t x, int32_t y) {
        int32_t s = 0;
        for (int32_t i = -1; i <= 1; ++i) {
            const int32_t w = i == 0 ? 2 : 1;
            s += w * (g.get(Clamp(x + i, 0, 15), Clamp(y + 1, 0, 15)) - g.get(Clamp(x + i, 0, 15), Clamp(y - 1, 0, 15)));
        }
        return static_cast<float>(s);
    };
    // Gradients reach at most 4 * 200 = 800 here, so nine squared terms stay below 2^24 and the
    // float sums are exact in any order.
    float sxx = 0, sxy = 0, syy = 0;
    for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) {
            const int32_t x = Clamp(8 + i, 0, 15);
            const int32_t y = Clamp(8 + j, 0, 15);
            sxx += gx(x, y) * gx(x, y);
            sxy += gx(x, y) * gy(x, y);
            syy += gy(x, y) * gy(x, y);
        }
    const float a = sxx * 0.5f;
    const float c = syy * 0.5f;
    // Smaller eigenvalue of the 2 x 2 matrix of sums, with a and c as the halved diagonal. For sxx
    // = syy = 10 and sxy = 6 it is 5 + 5 - sqrt(0 + 36) = 4, the other being 16. The terms are
    // formed in float and only then widened, so changing the types changes the last digits.
    const double want = (static_cast<double>(a + c) - sqrt(static_cast<double>((a - c) * (a - c) + sxy * sxy))) *
                        static_cast<float>(1.0 / 36720.0);
    EXPECT_FLOAT_EQ(r.get(8, 8), static_cast<float>(want));
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
