// Plane arithmetic, resizing, integral images and box smoothing.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "arena_pool.h"
#include "ql31_block_kernels.h"
#include "ql31_plane.h"
#include "skin_test_data.h"
#include "vql.h"

namespace {

using namespace pexlin_skin;

using skin_test::RandomBytes;

// Checks the routines that work on whole planes given as pointer, pitch and sample code, where the
// code says whether bytes are read as unsigned or signed. Small cases have hand-computed answers;
// random planes are compared with a plain per-sample calculation written in the test, over many
// widths so that row ends are covered too. Unsupported or mixed sample codes must leave the output
// alone, whether or not the routine reports an error. Only the box smoothing needs a memory pool.
TEST(SkinPlane, ThresholdModes) {
    // One value below the threshold of 100, one equal to it and one above. In every mode the equal
    // value is treated like the lower one.
    const uint8_t src[3] = {99, 100, 101};
    const struct {
        int32_t mode;
        uint8_t expected[3];
    } cases[] = {{1, {255, 255, 0}}, {2, {0, 0, 101}},   {3, {99, 100, 0}},
                 {4, {99, 100, 255}}, {5, {255, 255, 101}}, {0, {0, 0, 255}}, {9, {0, 0, 255}}};
    // Modes 1 to 5 differ in which side is replaced and by what; 0 and the unknown mode 9 both
    // give the plain 0 or 255 result.
    for (const auto& c : cases) {
        uint8_t dst[3];
        EXPECT_EQ(QL31ImgThresh(src, 3, dst, 3, 3, 1, 100, c.mode), 0);
        EXPECT_EQ(memcmp(dst, c.expected, 3), 0) << "mode " << c.mode;
    }
}

TEST(SkinPlane, ResizeModes) {
    const uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t dst[4];
    // Mode 2 combines each 2 x 2 box's maximum with its lower-right sample. In this rising ramp
    // the two coincide, so any blend of them gives the same number.
    GrayResize(src, 4, 4, 4, dst, 2, 2, 2, 2);
    // Box maxima 6, 8, 14, 16 with the lower-right samples 6, 8, 14, 16.
    EXPECT_EQ(dst[0], 6);
    EXPECT_EQ(dst[3], 16);
    GrayResize(src, 4, 4, 4, dst, 2, 2, 2, 0);
    // Step 512: columns (128 + x 512) >> 8 = 0 and 2, rows 0 and 2.
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 3);
    EXPECT_EQ(dst[2], 9);
    // At an exact 2:1 ratio the bilinear positions fall on whole samples, so the results match
    // mode 0.
    GrayResize(src, 4, 4, 4, dst, 2, 2, 2, 1);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 3);
    EXPECT_EQ(dst[2], 9);
    uint8_t big[64];
    memset(big, 0xEE, sizeof(big));
    GrayResize(src, 4, 4, 4, big, 8, 8, 8, 1);  // bilinear never enlarges
    EXPECT_EQ(big[0], 0xEE);
    // Mode 0 does enlarge: the last target column and row must read source column and row 3, not
    // run past them.
    GrayResize(src, 4, 4, 4, big, 8, 8, 8, 0);
    EXPECT_EQ(big[7], 4);
    EXPECT_EQ(big[63], 16);
    uint8_t same[16];
    GrayResize(src, 4, 4, 4, same, 4, 4, 4, 7);  // same size copies whatever the mode
    EXPECT_EQ(memcmp(same, src, 16), 0);
}

TEST(SkinPlane, TuneClampsBothRanges) {
    // Both values leave the signed range once scaled, so they must saturate at 127 and -128
    // instead of wrapping round.
    const int8_t s[2] = {100, -100};
    int8_t d[2];
    QL31ImgTune(reinterpret_cast<const uint8_t*>(s), 2, kQL31SampleI8, reinterpret_cast<uint8_t*>(d), 2,
                kQL31SampleI8, 2, 1, 0, 512);
    EXPECT_EQ(d[0], 127);
    EXPECT_EQ(d[1], -128);
    const uint8_t u[2] = {10, 200};
    uint8_t v[2] = {0, 0};
    QL31ImgTune(u, 2, kQL31SampleU8, v, 2, kQL31SampleU8, 2, 1, -20, 384);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 255);
    QL31ImgTune(u, 2, kQL31SampleU8, v, 2, kQL31SampleI8, 2, 1, 5, 256);  // mixed codes: nothing
    EXPECT_EQ(v[1], 255);
}

TEST(SkinPlane, MultiplyIsTheSameInEveryColumn) {
    // Gains that are not multiples of 4 once gave different results in the vector columns.
    for (int32_t width : {1, 7, 15, 16, 17, 33, 64}) {
        // The gain is in 256ths, so 255 sits just below one, 1 is almost nothing and -3 flips the
        // sign.
        for (int32_t gain : {270, 301, 255, 1, -3}) {
            std::vector<uint8_t> plane = RandomBytes(static_cast<size_t>(width) * 3, width + gain);
            const std::vector<uint8_t> original = plane;
            ASSERT_EQ(QL31ImgMulti(plane.data(), width, kQL31SampleI8, plane.data(), width, kQL31SampleI8, width, 3,
                                   gain),
                      0);
            for (size_t i = 0; i < plane.size(); ++i) {
                // The reference works in 64 bits, adds half a unit before the shift and clamps
                // last. A sample of 100 with gain 301 gives (30100 + 128) >> 8 = 118, and -100
                // gives -118.
                const int64_t s = static_cast<int8_t>(original[i]);
                int64_t e = (s * gain + 128) >> 8;
                e = e < -128 ? -128 : (e > 127 ? 127 : e);
                ASSERT_EQ(static_cast<int8_t>(plane[i]), e) << "width " << width << " gain " << gain << " at " << i;
            }
        }
    }
    std::vector<uint8_t> p = RandomBytes(40, 1);
    const std::vector<uint8_t> q = p;
    // A gain of 256 is exactly one, so the plane must come back byte for byte.
    EXPECT_EQ(QL31ImgMulti(p.data(), 8, kQL31SampleI8, p.data(), 8, kQL31SampleI8, 8, 5, 256), 0);
    EXPECT_EQ(p, q);
    EXPECT_EQ(QL31ImgMulti(p.data(), 8, kQL31SampleI8, p.data(), 8, kQL31SampleU8, 8, 5, 300), kQL31ErrSampleCode);
    // Here the two codes agree but are not supported, which is refused just like a mixed pair.
    EXPECT_EQ(QL31ImgMulti(p.data(), 8, 0x20, p.data(), 8, 0x20, 8, 5, 300), kQL31ErrSampleCode);
    EXPECT_EQ(p, q);
    uint8_t u[2] = {200, 100};
    // 384 is one and a half: 200 becomes 300 and is cut to 255, while 100 becomes 150.
    QL31ImgMulti(u, 2, kQL31SampleU8, u, 2, kQL31SampleU8, 2, 1, 384);
    EXPECT_EQ(u[0], 255);
    EXPECT_EQ(u[1], 150);
}

TEST(SkinPlane, AddAndSubtractDetails) {
    const uint8_t a[4] = {250, 5, 10, 128};
    const int8_t b[4] = {10, -10, 20, -1};
    uint8_t d[4];
    // The second operand is signed detail added to an unsigned plane: 250 + 10 stops at 255 and 5
    // - 10 stops at 0.
    ASSERT_EQ(QL31ImgAdd(a, 4, kQL31SampleU8, reinterpret_cast<const uint8_t*>(b), 4, kQL31SampleI8, d, 4,
                         kQL31SampleU8, 4, 1),
              0);
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(d[2], 30);
    const uint8_t c[4] = {200, 0, 10, 128};
    int8_t s[4];
    // The difference is first minus second, stored as signed bytes: 200 - 250 gives -50.
    ASSERT_EQ(QL31ImgSubtract(c, 4, kQL31SampleU8, a, 4, kQL31SampleU8, reinterpret_cast<uint8_t*>(s), 4,
                              kQL31SampleI8, 4, 1),
              0);
    EXPECT_EQ(s[0], -50);
    EXPECT_EQ(s[2], 0);
    // Starts at the third sample of a and handles a single pixel, since -190 has to saturate at
    // -128.
    ASSERT_EQ(QL31ImgSubtract(a + 2, 4, kQL31SampleU8, c, 4, kQL31SampleU8, reinterpret_cast<uint8_t*>(s), 4,
                              kQL31SampleI8, 1, 1),
              0);
    EXPECT_EQ(s[0], -128);  // 10 - 200
    // Two unsigned operands are refused for addition, because the second must be signed;
    // subtraction in turn refuses a signed second operand.
    EXPECT_EQ(QL31ImgAdd(a, 4, kQL31SampleU8, a, 4, kQL31SampleU8, d, 4, kQL31SampleU8, 4, 1), kQL31ErrSampleCode);
    EXPECT_EQ(QL31ImgSubtract(a, 4, kQL31SampleU8, a, 4, kQL31SampleI8, d, 4, kQL31SampleI8, 4, 1),
              kQL31ErrSampleCode);
    // Every alignment and row length gives the per-sample result.
    const std::vector<uint8_t> x = RandomBytes(100, 5), y = RandomBytes(100, 6);
    for (int32_t off = 0; off < 4; ++off) {
        // Widths 1 to 19 with four start offsets vary both the alignment and the leftover samples
        // at the row end. The furthest index touched is 3 + 60 + 18 = 81, inside the 100-byte
        // buffers.
        for (int32_t w = 1; w < 20; ++w) {
            std::vector<uint8_t> out(100, 0);
            // The first source and the output shift together while the detail plane stays put, so
            // their alignments also differ from each other.
            QL31ImgAdd_U8_I8_U8_ARM(x.data() + off, 30, reinterpret_cast<const int8_t*>(y.data()), 30,
                                    out.data() + off, 30, w, 3);
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < w; ++k) {
                    int e = x[off + r * 30 + k] + static_cast<int8_t>(y[r * 30 + k]);
                    e = e < 0 ? 0 : (e > 255 ? 255 : e);
                    ASSERT_EQ(out[off + r * 30 + k], e);
                }
            }
        }
    }
}

TEST(SkinPlane, IntegralTables) {
    const uint8_t ones[4] = {1, 1, 1, 1};
    uint32_t sums[9], squares[9];
    // Filled with ones beforehand so that the zero top row and left column are seen to be written
    // by the routine itself.
    memset(sums, 0xFF, sizeof(sums));
    QL31Integral_UINT32(ones, 2, kQL31SampleU8, sums, squares, 3, 2, 2);
    // Tables are one larger than the image each way, and an entry sums all samples above and to
    // the left of it. With samples of 1 the squares add up to the same numbers.
    const uint32_t expected[9] = {0, 0, 0, 0, 1, 2, 0, 2, 4};
    EXPECT_EQ(memcmp(sums, expected, sizeof(sums)), 0);
    EXPECT_EQ(memcmp(squares, expected, sizeof(squares)), 0);
    const int8_t neg[4] = {-1, -2, 3, 4};
    QL31Integral_UINT32(reinterpret_cast<const uint8_t*>(neg), 2, kQL31SampleI8, sums, squares, 3, 2, 2);
    // Negative sums are stored in the unsigned table as two's complement and read back by the
    // cast: -1 - 2 is -3 at the end of the first row.
    EXPECT_EQ(static_cast<int32_t>(sums[5]), -3);
    EXPECT_EQ(static_cast<int32_t>(sums[8]), 4);
    EXPECT_EQ(squares[8], 1u + 4 + 9 + 16);
    uint16_t s16[9];
    const uint8_t big[4] = {255, 255, 255, 255};
    // The largest samples give 4 x 255 = 1020 in the 16-bit table; the null pointer means no table
    // of squares is wanted.
    QL31Integral(big, 2, kQL31SampleU8, s16, nullptr, 3, 2, 2);
    EXPECT_EQ(s16[8], 1020);
    memset(sums, 0xAB, sizeof(sums));
    QL31Integral_UINT32(ones, 2, 0x20, sums, nullptr, 3, 2, 2);  // unsupported code: nothing
    EXPECT_EQ(sums[0], 0xABABABABu);
}

TEST(SkinPlane, BoxSmoothing) {
    pexlin_test::ArenaPool pool(1 << 16);
    // d not below the width: nothing happens.
    std::vector<uint8_t> img = RandomBytes(4 * 10, 2);
    const std::vector<uint8_t> before = img;
    // A window of 4 on a plane 4 wide is skipped and still reported as success.
    EXPECT_EQ(QL31SmoothBlock(pool.manager(), img.data(), 4, kQL31SampleU8, img.data(), 4, kQL31SampleU8, 4, 10, 4), 0);
    EXPECT_EQ(img, before);
    // d = 3: corner pixels average their clipped 2 x 2 windows, interior pixels 3 x 3.
    const std::vector<uint8_t> src = RandomBytes(6 * 5, 3);
    std::vector<uint8_t> dst(6 * 5, 0);
    ASSERT_EQ(QL31SmoothBlock(pool.manager(), src.data(), 6, kQL31SampleU8, dst.data(), 6, kQL31SampleU8, 6, 5, 3), 0);
    auto at = [&](int x, int y) { return static_cast<int>(src[y * 6 + x]); };
    // The divisor follows the clipped window, 4 pixels here instead of 9, and half of it is added
    // for rounding.
    EXPECT_EQ(dst[0], (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4);
    int sum = 0;
    for (int y = 1; y <= 3; ++y) {
        for (int x = 1; x <= 3; ++x) sum += at(x, y);
    }
    // The full window covers 9 pixels, and adding 4 rounds to nearest.
    EXPECT_EQ(dst[2 * 6 + 2], (sum + 4) / 9);
    // d = 4 (power of two): interior truncates, window reaches two up and left, one down and right.
    const std::vector<uint8_t> s8 = RandomBytes(8 * 8, 4);
    std::vector<uint8_t> d8(64, 0);
    ASSERT_EQ(QL31SmoothBlock(pool.manager(), s8.data(), 8, kQL31SampleU8, d8.data(), 8, kQL31SampleU8, 8, 8, 4), 0);
    // For pixel (3, 3) the window of 4 runs from 1 to 4 in both directions.
    sum = 0;
    for (int y = 1; y <= 4; ++y) {
        for (int x = 1; x <= 4; ++x) sum += s8[y * 8 + x];
    }
    EXPECT_EQ(d8[3 * 8 + 3], sum >> 4);
    // In place gives the same as into another plane.
    std::vector<uint8_t> inPlace = s8;
    // Later windows still need original samples that have been overwritten by then, so the routine
    // must not average its own output.
    ASSERT_EQ(QL31SmoothBlock(pool.manager(), inPlace.data(), 8, kQL31SampleU8, inPlace.data(), 8, kQL31SampleU8, 8, 8,
                              4),
              0);
    EXPECT_EQ(inPlace, d8);
    // Signed destination: interior only.
    std::vector<uint8_t> sd(64, 0x55);
    ASSERT_EQ(QL31SmoothBlock(pool.manager(), s8.data(), 8, kQL31SampleI8, sd.data(), 8, kQL31SampleI8, 8, 8, 4), 0);
    // The window of the corner pixel is clipped, so with signed codes it isn't written and keeps
    // the marker.
    EXPECT_EQ(sd[0], 0x55);
    EXPECT_TRUE(pool.AllGivenBack());
    pexlin_test::ArenaPool tiny(128);
    std::vector<uint8_t> keep = s8;
    // The 128-byte pool can't supply the working memory. The failure has to come before the first
    // write, so keep still equals the source it was copied from.
    EXPECT_EQ(QL31SmoothBlock(tiny.manager(), s8.data(), 8, kQL31SampleU8, keep.data(), 8, kQL31SampleU8, 8, 8, 4),
              VQL_ERR_NOMEM);
    EXPECT_EQ(keep, s8);
}

}  // namespace
