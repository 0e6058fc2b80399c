// Block-filter kernels: the NEON forms against their portable counterparts, and the arithmetic of
// distances, weighted sums and outputs.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "ql31_block_kernels.h"
#include "skin_test_data.h"

namespace {

using namespace pexlin_skin;

using skin_test::RandomBytes;

// Every offset 0..15 of both blocks, several pitches, random and extreme data.
TEST(SkinBlockKernels, NeonDistancesMatchPortable) {
    for (uint32_t seed = 0; seed < 6; ++seed) {
        std::vector<uint8_t> a = RandomBytes(48 * 12, seed), b = RandomBytes(48 * 12, seed + 100);
        if (seed == 4) {
            // The same bytes serve both views: as unsigned samples 127 and 128 differ by 1, while
            // as signed ones they differ by 255, which does not fit a signed byte. The signed sum
            // is then 64 * 255 = 16320.
            memset(a.data(), 0x7F, a.size());
            memset(b.data(), 0x80, b.size());  // signed extremes: 127 against -128
        }
        for (int32_t pitch : {8, 9, 24, 31}) {
            for (int32_t offset = 0; offset < 16; ++offset) {
                const uint8_t* pa = a.data() + offset;
                // This offset runs down while the other runs up. The two add up to 15, an odd
                // number, so the blocks never sit at the same offset in one comparison.
                const uint8_t* pb = b.data() + (15 - offset);
                ASSERT_EQ(DiffAbsSum_B8_U8_NEON(pa, pb, pitch), DiffAbsSum_B8_U8_C(pa, pb, pitch));
                const int8_t* sa = reinterpret_cast<const int8_t*>(pa);
                const int8_t* sb = reinterpret_cast<const int8_t*>(pb);
                ASSERT_EQ(DiffAbsSum_B8_I8_NEON(sa, sb, pitch), DiffAbsSum_B8_I8_C(sa, sb, pitch))
                    << seed << " pitch " << pitch << " offset " << offset;
            }
        }
    }
}

TEST(SkinBlockKernels, NeonTwoWeightSumMatchesPortable) {
    for (uint32_t seed = 0; seed < 4; ++seed) {
        const std::vector<uint8_t> a = RandomBytes(40 * 10, seed), b = RandomBytes(40 * 10, seed + 7);
        for (int32_t offset = 0; offset < 16; ++offset) {
            // The second weight is 16 - w1 % 17: weights 0, 1, 7 and 16 pair with 16, 15, 9 and 0,
            // adding up to 16, while 255 pairs with 16. That last pair can add (255 + 16) * 255 =
            // 69105 to an entry, more than 16 bits hold, so both forms must wrap alike.
            for (int32_t w1 : {0, 1, 7, 16, 255}) {
                std::vector<uint16_t> n(64), p(64);
                const std::vector<uint8_t> start = RandomBytes(128, seed + offset);
                memcpy(n.data(), start.data(), 128);
                memcpy(p.data(), start.data(), 128);  // non-zero sums that may wrap
                TwoWeightSum_B8_U8_NEON(n.data(), a.data() + offset, 40, w1, b.data() + 2 * offset, 16 - w1 % 17);
                QL31TwoWeightSum_B8_U8_Arm_16(p.data(), a.data() + offset, 40, w1, b.data() + 2 * offset,
                                              16 - w1 % 17);
                ASSERT_EQ(n, p) << seed << " offset " << offset << " w1 " << w1;
            }
        }
    }
}

TEST(SkinBlockKernels, NeonSignedMultipliesMatchPortableAtEveryWidth) {
    // Widths 1 to 64 cross whole vectors and their remainders. Rows are 80 bytes apart and the
    // widest ends at 7 + 64 = 71, so comparing whole buffers also shows a write past the width by
    // just one of the forms.
    for (int32_t width = 1; width <= 64; ++width) {
        for (int32_t offset : {0, 1, 3, 7}) {
            const std::vector<uint8_t> data = RandomBytes(80 * 3, width * 13 + offset);
            for (int32_t factor : {64, 67, -64, 0, 255, 130}) {
                std::vector<uint8_t> n = data, p = data;
                ImgMultiConst_I8_NEON(reinterpret_cast<int8_t*>(n.data() + offset), 80, width, 3, factor);
                ImgMultiConst_I8_C(reinterpret_cast<int8_t*>(p.data() + offset), 80, width, 3, factor);
                ASSERT_EQ(n, p) << "width " << width << " offset " << offset << " factor " << factor;
            }
            // Gains of 2^20 either way do not fit 16 bits, and their product with -128 reaches
            // 2^27 in size, which 32 bits hold. A form that narrowed the gain early would differ
            // here.
            for (int32_t gain : {256, 257, 269, 0, -300, 1 << 20, -(1 << 20), 100}) {
                std::vector<uint8_t> n = data, p = data;
                ImgMultiQ8_I8_NEON(reinterpret_cast<int8_t*>(n.data() + offset), 80, width, 3, gain);
                ImgMultiQ8_I8_C(reinterpret_cast<int8_t*>(p.data() + offset), 80, width, 3, gain);
                ASSERT_EQ(n, p) << "width " << width << " offset " << offset << " gain " << gain;
            }
        }
    }
}

TEST(SkinBlockKernels, SignedConstantMultiplyLimits) {
    int8_t row[16] = {127, -128, 1, -1, 100, -100, 0, 64, 127, -128, 1, -1, 100, -100, 0, 64};
    int8_t same[16];
    memcpy(same, row, 16);
    // Factor 64 is unity: (x * 64 + 32) >> 6 gives x back, so the row still has its first values
    // when the next factor is applied.
    ImgMultiConst_I8_NEON(row, 16, 16, 1, 64);
    EXPECT_EQ(memcmp(row, same, 16), 0);
    // (127 * 67 + 32) >> 6 is 133 and (-128 * 67 + 32) >> 6 is -134, so both ends clamp; 100 gives
    // 6732 >> 6 = 105 and stays in range.
    ImgMultiConst_I8_NEON(row, 16, 16, 1, 67);
    EXPECT_EQ(row[0], 127);
    EXPECT_EQ(row[1], -128);
    EXPECT_EQ(row[4], (100 * 67 + 32) >> 6);
    int8_t narrow[15];
    memcpy(narrow, same, 15);
    ImgMultiConst_I8_NEON(narrow, 15, 15, 1, 128);  // under 16 columns: untouched
    EXPECT_EQ(memcmp(narrow, same, 15), 0);
}

TEST(SkinBlockKernels, DistancesOfKnownBlocks) {
    std::vector<uint8_t> a(8 * 8, 50), b(8 * 8, 51);
    EXPECT_EQ(QL31DiffAbsSum(a.data(), 8, a.data(), 8, kQL31SampleU8), 0);
    EXPECT_EQ(QL31DiffAbsSum(a.data(), 8, b.data(), 8, kQL31SampleU8), 64);  // SAD 64, 64 * 64 >> 6
    EXPECT_EQ(QL31DiffAbsSum(a.data(), 8, b.data(), 8, kQL31SampleI8), 64);
    // This sample code is not handled here and yields 0, the same value as two equal blocks, so
    // the result alone cannot tell the cases apart.
    EXPECT_EQ(QL31DiffAbsSum(a.data(), 8, b.data(), 8, 0x20), 0);
    EXPECT_EQ(QL31DiffAbsSum_U8_C(a.data(), 8, b.data(), 8), 64);
    EXPECT_EQ(QL31DiffAbsSum_B8_U8_Arm(a.data(), 8, b.data(), 8), 64);
    EXPECT_EQ(QL31QtrDiffAbsSum_B8(a.data(), 8, a.data(), 8, kQL31SampleU8), 0);
    // Equal quadrants: (64 * (16 + 1)) / (2 * (16 + 1)) = 32.
    EXPECT_EQ(QL31QtrDiffAbsSum_B8(a.data(), 8, b.data(), 8, kQL31SampleU8), 32);
    std::vector<uint8_t> c = a;
    c[0] = 200;  // one quadrant far off, the others equal
    // One sample differs by 150 and three quadrants do not differ at all. Such uneven quadrants
    // give the largest int32_t, so adding a positive amount to this result would overflow.
    EXPECT_EQ(QL31QtrDiffAbsSum_B8(a.data(), 8, c.data(), 8, kQL31SampleU8), 0x7FFFFFFF);
    EXPECT_EQ(QL31QtrDiffAbsSum_B8(a.data(), 8, b.data(), 8, 0x20), 0);
}

TEST(SkinBlockKernels, ShiftedPairDistances) {
    // A 10 x 10 ramp rising by 1 per column: horizontal neighbours differ by 1 everywhere.
    std::vector<uint8_t> img(10 * 10);
    for (int y = 0; y < 10; ++y) {
        // Samples run from 0 to 90 in steps of 10 along a row, and all rows are equal. A shift by
        // one column changes each of the 64 samples by 10, a SAD of 640, and a shift by one row
        // changes nothing.
        for (int x = 0; x < 10; ++x) img[y * 10 + x] = static_cast<uint8_t>(10 * x);
    }
    // Position (1, 1) leaves one sample on each side of the 8 x 8 block, the room a shift by one
    // needs: 1 + 8 + 1 = 10.
    const uint8_t* p = img.data() + 11;
    int32_t o1 = -1, o2 = -1;
    QL31DiffAbsSum_H8_U8_Arm(p, 10, &o1, &o2);
    EXPECT_EQ(o1, (640 * 640) >> 6);
    EXPECT_EQ(o2, (640 * 640) >> 6);
    QL31DiffAbsSum_V8_U8_Arm(p, 10, &o1, &o2);
    EXPECT_EQ(o1, 0);
    EXPECT_EQ(o2, 0);
    // A diagonal shift also moves one column, hence 640 again, but this kernel does not square it:
    // its values are on another scale than the horizontal ones.
    QL31DiffAbsSum_DL8_U8_Arm(p, 10, &o1, &o2);
    EXPECT_EQ(o1, 640);  // plain SAD
    QL31DiffAbsSum_DR8_I8_Arm(reinterpret_cast<const int8_t*>(p), 10, &o1, &o2);
    EXPECT_GT(o1, 0);
}

// A sum of 16 * s over a total weight of 16 gives s back exactly, which ties the sum kernels to
// the output kernels. The largest entry, 16 * 255 = 4080, fits 16 bits.
TEST(SkinBlockKernels, OneCandidateOfWeightSixteenReproducesTheBlock) {
    const std::vector<uint8_t> block = RandomBytes(8 * 8, 3);
    const std::vector<uint8_t> own = RandomBytes(8 * 8, 4);
    for (int32_t step : {8, 4}) {
        std::vector<uint16_t> acc16(64, 0);
        std::vector<uint32_t> acc32(64, 0);
        QL31OneWeightSum_U8_U16(acc16.data(), block.data(), 8, 16, step);
        QL31OneWeightSum_U8_U32(acc32.data(), block.data(), 8, 16, step);
        std::vector<uint8_t> out16(64, 0), out32(64, 0);
        // Share w = 0: the output is the mean of the candidates alone.
        QL31ImgFromSum_U8_U16(own.data(), 8, 16, 0, step, out16.data(), 8, acc16.data());
        QL31ImgFromSum_U8_U32(own.data(), 8, 16, 0, step, out32.data(), 8, acc32.data());
        for (int r = 0; r < step; ++r) {
            for (int c = 0; c < step; ++c) {
                EXPECT_EQ(out16[r * 8 + c], block[r * 8 + c]) << step << ":" << r << "," << c;
                EXPECT_EQ(out32[r * 8 + c], block[r * 8 + c]) << step << ":" << r << "," << c;
            }
        }
        // Share w = 256: the block's own samples.
        QL31ImgFromSum_U8_U32(own.data(), 8, 16, 256, step, out32.data(), 8, acc32.data());
        EXPECT_EQ(out32[0], own[0]);
    }
    // Signed: through biased 16-bit sums, plain 16-bit and 32-bit sums.
    const int8_t* sblock = reinterpret_cast<const int8_t*>(block.data());
    const int8_t* sown = reinterpret_cast<const int8_t*>(own.data());
    // Each kind of sum must go to its own output kernel: the biased unsigned sums to the Arm one,
    // the plain signed ones to the kernel of the same width.
    std::vector<uint16_t> biased(64, 0);
    std::vector<int16_t> s16(64, 0);
    std::vector<int32_t> s32(64, 0);
    QL31OneWeightSum_B8_I8_Arm_16(biased.data(), sblock, 8, 16);
    QL31OneWeightSum_I8_I16(s16.data(), sblock, 8, 16, 8);
    QL31OneWeightSum_I8_I32(s32.data(), sblock, 8, 16, 8);
    std::vector<int8_t> a(64), b(64), c(64);
    QL31ImgFromSum_B8_I8_I16_Arm(sown, 8, 16, 0, a.data(), 8, biased.data());
    QL31ImgFromSum_I8_I16(sown, 8, 16, 0, 8, b.data(), 8, s16.data());
    QL31ImgFromSum_I8_I32(sown, 8, 16, 0, 8, c.data(), 8, s32.data());
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(a[i], sblock[i]) << i;
        ASSERT_EQ(b[i], sblock[i]) << i;
        ASSERT_EQ(c[i], sblock[i]) << i;
    }
}

TEST(SkinBlockKernels, SignedOutputClampsInsteadOfWrapping) {
    std::vector<int8_t> own(64, -128), out(64, 0);
    std::vector<int32_t> acc(64, 127 * 4);  // mean 127 of weight 4
    // w = -256 pushes the result beyond the mean: 127 + (127 - (-128)) clamps at 127.
    QL31ImgFromSum_I8_I32(own.data(), 8, 4, -256, 8, out.data(), 8, acc.data());
    EXPECT_EQ(out[0], 127);
    std::vector<int8_t> high(64, 127);
    std::vector<int32_t> low(64, -128 * 4);
    // Here -128 + (-128 - 127) = -383 clamps at -128; its low byte alone would read as -127.
    QL31ImgFromSum_I8_I32(high.data(), 8, 4, -256, 8, out.data(), 8, low.data());
    EXPECT_EQ(out[5], -128);
}

TEST(SkinBlockKernels, TwoWeightSumStepsAndFlatHelpers) {
    const std::vector<uint8_t> a = RandomBytes(64, 1), b = RandomBytes(64, 2);
    std::vector<uint16_t> acc(64, 5);
    QL31TwoWeightSum_U8_U16(acc.data(), a.data(), 3, b.data(), 4, 8, 6);  // unsupported step
    EXPECT_EQ(acc, std::vector<uint16_t>(64, 5));
    QL31TwoWeightSum_U8_U16(acc.data(), a.data(), 3, b.data(), 4, 8, 4);
    EXPECT_EQ(acc[5], 5 + 3 * a[8 + 1] + 4 * b[8 + 1]);  // entry r * 4 + k reads row r, column k
    int32_t s = 0, v = 0;
    std::vector<uint8_t> flat(64, 9);
    QL31GetMeanAndVar_B8_U8_Arm(flat.data(), 8, &s, &v);
    EXPECT_EQ(s, 9 * 64);
    EXPECT_EQ(v, 0);
    QL31GetMeanAndVar_B8_U8_Arm(a.data(), 8, &s, &v);
    int64_t sum = 0, sq = 0;
    for (uint8_t x : a) {
        sum += x;
        sq += x * x;
    }
    EXPECT_EQ(s, sum);
    // This is 64 * 64 times the variance, kept whole by not dividing. Its maximum, with half the
    // samples at 0 and half at 255, is 64 * 32 * 255 * 255 - (32 * 255) * (32 * 255) = 66585600,
    // which fits int32_t.
    EXPECT_EQ(v, 64 * sq - sum * sum);
    // Expansion of a flat guide with w = 0 gives the guide value everywhere.
    std::vector<uint8_t> guide(5 * 5, 77), dst(8 * 8, 3);
    QL31Expand_88_U8_Arm(guide.data(), 5, dst.data(), 8, 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 77));
    QL31Expand_88_U8_Arm(guide.data(), 5, dst.data(), 8, 256);  // w = 256 keeps the destination
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 77));
    std::vector<uint8_t> copy(8 * 3, 0);
    // Width 7 holds one word of four bytes, so columns 4 to 6 are left for the caller to move.
    QL31CpyBlk_U8_to_U8_Arm(copy.data(), 8, a.data(), 8, 7, 3);  // one whole word a row
    EXPECT_EQ(copy[3], a[3]);
    EXPECT_EQ(copy[4], 0);
    std::vector<uint8_t> x(64, 100), y(64, 200), out(64, 0);
    // The last two arguments are divisor and numerator: 100 + (200 - 100) * 1 / 4 = 125.
    QL31MMSE_B8_U8_Arm(x.data(), 8, y.data(), 8, out.data(), 8, 4, 1);  // a quarter of the way
    EXPECT_EQ(out[0], 125);
    QL31MMSE_B8_U8_Arm(x.data(), 8, y.data(), 8, out.data(), 8, 0, 1);  // d = 0 writes nothing
    EXPECT_EQ(out[0], 125);
}

}  // namespace
