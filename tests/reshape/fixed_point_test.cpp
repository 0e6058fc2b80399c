// The reshaping's reciprocal, quotient, square root and length.
#include <gtest/gtest.h>
#include <math.h>

#include "wdl.h"

namespace {

TEST(ReshapeFixedPoint, InverseMatchesTheNewtonSteps) {
    // The result approximates 2^30 / x, the Q15 reciprocal of a Q15 number, so 0x8000 maps to
    // itself. Few Newton steps leave small inputs coarse: 7 gives 104857600 where the exact value
    // is about 153391689. Zero gives the largest value.
    const struct {
        int32_t x;
        int32_t expected;
    } cases[] = {
        {0, 0x7fffffff}, {0x8000, 0x8000}, {0x10000, 16384}, {1, 1 << 30}, {9, 119307377},
        {12345, 86978},  {3, 335544320},   {5, 213909504},   {7, 104857600},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WDL_Inverse(c.x), c.expected) << c.x;
        // Zero has no negative twin: its result stays positive, so the mirrored check would fail.
        if (c.x != 0) {
            EXPECT_EQ(WDL_Inverse(-c.x), -c.expected) << -c.x;
        }
    }
}

TEST(ReshapeFixedPoint, InverseIsCloseToTheReciprocalOfWarpSteps) {
    // Steps of areas 4 to 4096 pixels wide.
    for (int32_t w = 4; w <= 4096; w += 3) {
        // The same step formula as the dispatcher's, running from 16385 at width 4 down to 17 at
        // width 4096. The inverse must stay within 0.1 percent over that range.
        const int32_t step = 0x10000 / w + 1;
        const double exact = 1073741824.0 / step;
        EXPECT_NEAR(WDL_Inverse(step), exact, exact * 1e-3) << w;
    }
    EXPECT_GT(WDL_Inverse(INT32_MIN), -2);  // no overflow on the largest magnitude
}

TEST(ReshapeFixedPoint, DivideUsesTheShiftedFormForLargeDivisors) {
    EXPECT_EQ(WDL_Divide(0x8000, 0x8000), 0x8000);
    // Quotients are Q15: 3 / 2 = 1.5, and 1.5 * 32768 = 49152.
    EXPECT_EQ(WDL_Divide(3 << 15, 2 << 15), 49152);
    EXPECT_EQ(WDL_Divide(-(3 << 15), 2 << 15), -49152);
    // |b| of 2^24 or more: both operands lose 8 bits first.
    const int32_t a = 1 << 28, b = 1 << 26;
    EXPECT_EQ(WDL_Divide(a, b), static_cast<int32_t>((static_cast<int64_t>(WDL_Inverse(b >> 8)) * (a >> 8)) >> 15));
    // Here b >> 8 is 2^18, whose inverse is about 4096, and 4096 * 2^20 >> 15 = 131072, which is
    // 4.0 in Q15. The margin covers the error of the inverse.
    EXPECT_NEAR(WDL_Divide(a, b), 4 * 0x8000, 8);
}

TEST(ReshapeFixedPoint, SquareRootOfAQuarter) {
    // The input is hi * 2^32 + lo and the result is the rounded-down root of a quarter of it: 400
    // / 4 = 100 gives 10, and 3 / 4 gives 0. A hi of 0x40000000 or a negative one gives
    // 0x7fffffff.
    const struct {
        int32_t hi;
        uint32_t lo;
        int32_t expected;
    } cases[] = {
        {0, 3, 0}, {0, 4, 1}, {0, 400, 10}, {0x40000000, 0, 0x7fffffff}, {-1, 0, 0x7fffffff}, {0, 0, 0},
        {1, 0, 32768},  // 2^32 / 4 = 2^30
    };
    for (const auto& c : cases) EXPECT_EQ(WDL_SQRT(c.hi, c.lo), c.expected) << c.hi << " " << c.lo;
    for (uint64_t v : {uint64_t{99999}, uint64_t{123456789012}, (uint64_t{1} << 59) + 12345}) {
        const int32_t got = WDL_SQRT(static_cast<int32_t>(v >> 32), static_cast<uint32_t>(v));
        const uint64_t q = v / 4;
        // Together the two bounds pin the result to the exact floor of the root, with the products
        // taken in 64 bits.
        EXPECT_LE(static_cast<uint64_t>(got) * got, q) << v;
        EXPECT_GT(static_cast<uint64_t>(got + 1) * (got + 1), q) << v;
    }
}

TEST(ReshapeFixedPoint, LengthIsTwiceTheRootOfAQuarterSquare) {
    // The quarter is truncated before the root: 25 / 4 = 6, root 2, doubled 4 instead of 5.
    // Unsaturated lengths are therefore even and may fall short by up to 2, hence the margins
    // below.
    EXPECT_EQ(WDL_LENTH(3, 4), 4);
    EXPECT_EQ(WDL_LENTH(30, 40), 50);
    EXPECT_EQ(WDL_LENTH(-6, 8), 10);
    // Q15 lengths as the expression warps use them.
    EXPECT_NEAR(WDL_LENTH(100 << 15, 0), 100 << 15, 2);
    EXPECT_NEAR(WDL_LENTH(30 << 15, -(40 << 15)), 50 << 15, 2);
    // Lengths of 2^31 and more saturate instead of overflowing.
    const struct {
        // The rows with a single INT32_MIN have a length of exactly 2^31, one more than INT32_MAX.
        int32_t dx, dy;
        int32_t expected;
    } extremes[] = {
        {INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MAX}, {INT32_MIN, 0, INT32_MAX},
        {0, INT32_MIN, INT32_MAX},
    };
    for (const auto& c : extremes) EXPECT_EQ(WDL_LENTH(c.dx, c.dy), c.expected) << c.dx << " " << c.dy;
}

}  // namespace
