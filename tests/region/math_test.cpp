// Maths set: the tables against their formulas and the check values of each function.
#include <gtest/gtest.h>

#include <cmath>

#include "vdk_math.h"

using vdk::g_pLOG;
using vdk::g_wCOS1024;
using vdk::g_wSin1024;

namespace {

// Checks the lookup tables first and then the functions against known values. Angles are in
// radians for the functions and in quarter degrees for the tables, so index 120 means 30 degrees.
// Results are compared exactly where the order of float steps or a table entry fixes them, and
// within a tolerance elsewhere; changing a rounding step can therefore break a test without making
// the result less accurate.
constexpr float kPi = 3.1415927f;
float Rad(float deg) { return deg * kPi / 180.0f; }

TEST(RegionMathTables, MatchTheirFormulas) {
    for (int i = 0; i <= 360; ++i) {
        const double a = i / 4.0 * M_PI / 180.0;
        EXPECT_EQ(g_wSin1024[i], static_cast<uint16_t>(std::floor(1024 * std::sin(a)))) << i;
        EXPECT_EQ(g_wCOS1024[i], static_cast<uint16_t>(std::floor(1024 * std::cos(a)))) << i;
        // Entries that do not rise with the angle keep the table ordered for a search by value.
        if (i > 0) {
            EXPECT_LE(g_wCOS1024[i], g_wCOS1024[i - 1]) << i;
        }
    }
    for (int i = 0; i <= 4096; ++i) {
        // The entries are rounded to six decimals, so they may be off by half a unit in the sixth;
        // the extra 1e-12 covers double rounding.
        EXPECT_NEAR(g_pLOG[i], std::log(1.0 + i / 4096.0), 0.5e-6 + 1e-12) << i;
    }
    // The double sine of 30 degrees falls just below 0.5, so the floor gives 511 and not 512.
    EXPECT_EQ(g_wSin1024[120], 511);
    EXPECT_EQ(g_wSin1024[360], 1024);
    EXPECT_EQ(g_wCOS1024[0], 1024);
    EXPECT_EQ(g_wCOS1024[360], 0);
    EXPECT_DOUBLE_EQ(g_pLOG[1], 0.000244);
    EXPECT_DOUBLE_EQ(g_pLOG[2048], 0.405465);
    EXPECT_DOUBLE_EQ(g_pLOG[4096], 0.693147);
}

TEST(RegionMath, IntegerSquareRootIsExactFloor) {
    struct Case {
        uint32_t n;
        int32_t root;
    } cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {0x40000000u, 32768}, {4294967295u, 65535},
                 {4294836225u, 65535}, {4294836224u, 65534}};
    for (const Case& c : cases) {
        EXPECT_EQ(LSQRT(c.n), c.root) << c.n;
    }
    uint32_t s = 12345;
    for (int i = 0; i < 100000; ++i) {
        s = s * 1664525u + 1013904223u;
        // 64 bits are needed for the upper bound: with a root of 65535, (r + 1) * (r + 1) is 2^32,
        // which would wrap to 0 in 32 bits.
        const uint64_t r = static_cast<uint64_t>(LSQRT(s));
        EXPECT_LE(r * r, s);
        EXPECT_GT((r + 1) * (r + 1), s);
    }
}

TEST(RegionMath, SquareRootIsCloseAndZeroIsTinyPositive) {
    for (float x : {1e-6f, 0.5f, 2.0f, 10.0f, 12345.0f, 1e9f}) {
        EXPECT_NEAR(FSQRT(x), std::sqrt(x), std::sqrt(x) * 1e-5f) << x;
    }
    // Zero may come back as a tiny positive number, so callers cannot test the result against 0
    // exactly.
    EXPECT_GE(FSQRT(0.0f), 0.0f);
    EXPECT_LT(FSQRT(0.0f), 1e-6f);
}

TEST(RegionMath, SineAndCosineUseTheQuarterDegreeTable) {
    EXPECT_EQ(FSIN(Rad(30.0f)), 511.0f / 1024.0f);
    EXPECT_EQ(FSIN(90.0f * kPi / 180.0f), 1.0f);
    EXPECT_EQ(FSIN(0.0f), 0.0f);
    EXPECT_EQ(FSIN(Rad(210.0f)), -511.0f / 1024.0f);
    // The sign changes late: the true cosine of 90.5 degrees is about -0.009, yet the result is
    // still positive.
    EXPECT_GT(FCOS(Rad(90.5f)), 0.0f);
    EXPECT_LT(FCOS(Rad(91.0f)), 0.0f);
    EXPECT_NEAR(FCOS(Rad(60.0f)), 0.5f, 2e-3f);
    EXPECT_NEAR(FSIN(Rad(-30.0f)), -0.5f, 2e-3f);
    EXPECT_NEAR(FSIN(Rad(750.0f)), 0.5f, 2e-3f);
}

TEST(RegionMath, ArcCosineSearchesTheTable) {
    EXPECT_FLOAT_EQ(FACOS(0.708f), 45.0f * kPi / 180.0f);
    EXPECT_FLOAT_EQ(FACOS(0.0f), 89.75f * kPi / 180.0f);
    EXPECT_FLOAT_EQ(FACOS(-1.0f), 180.0f * kPi / 180.0f);
    EXPECT_FLOAT_EQ(FACOS(1.5f), 0.0f);
    EXPECT_FLOAT_EQ(FACOS(1.0f), 0.0f);
    // 0.005 radians is about 0.29 degrees, slightly more than one table step.
    EXPECT_NEAR(FACOS(0.5f), 60.0f * kPi / 180.0f, 0.005f);
    EXPECT_NEAR(FATAN(1.0f), kPi / 4, 0.005f);
    EXPECT_NEAR(FATAN(-1.0f), -kPi / 4, 0.005f);
    EXPECT_NEAR(FATAN(0.0f), 0.0f, 0.005f);
}

TEST(RegionMath, ExponentialIsSeriesTimesPowersOfE) {
    // Repeats the series in float up to x^8 / 8!, adding in the same order so that the roundings
    // match. The terms left out are positive, which is why the result stays below e.
    float series1 = 1.0f, term = 1.0f;
    for (int i = 2; i <= 9; ++i) {
        series1 += term;
        term = term * (1.0f / static_cast<float>(i));
    }
    EXPECT_EQ(FEXP(1.0f), series1);
    EXPECT_LT(FEXP(1.0f), 2.7182818f);
    // 2.5 splits into two factors of e and 0.5 for the series. Each product is rounded back to
    // float before the next one.
    float e2 = 1.0f;
    e2 = static_cast<float>(e2 * 2.718281828459);
    e2 = static_cast<float>(e2 * 2.718281828459);
    float series = 1.0f;
    term = 0.5f;
    for (int i = 2; i <= 9; ++i) {
        series += term;
        term = term * (0.5f / static_cast<float>(i));
    }
    EXPECT_EQ(FEXP(2.5f), series * e2);
    EXPECT_NEAR(FEXP(-3.0f), std::exp(-3.0f), 1e-4f);
    EXPECT_EQ(FEXP(std::nanf("")), 1.0f);
    EXPECT_EQ(FEXP(-1000.0f), 0.0f);
}

TEST(RegionMath, LogarithmsFollowTheirSteps) {
    EXPECT_EQ(FLOG(2.0f), static_cast<float>(0.69314718056));
    EXPECT_EQ(FLOG(8.0f), static_cast<float>(3 * 0.69314718056));
    EXPECT_EQ(FLOG(0.0f), 0.0f);
    EXPECT_EQ(FLOG(-1.0f), 0.0f);
    EXPECT_NEAR(FLOG(1.5f), std::log(1.5f), 0.01f);
    EXPECT_EQ(LLOG(0), 0.0f);
    EXPECT_EQ(LLOG(1), 0.0f);
    EXPECT_EQ(LLOG(2), static_cast<float>(0.693147));
    EXPECT_EQ(LLOG(3), static_cast<float>(0.693147 + 0.405465));
    // 8192 is taken as 2^12 times 2, which uses the last table entry; 8193 needs one more halving
    // and lands on entry 0.
    EXPECT_EQ(LLOG(8192), static_cast<float>(12 * 0.693147 + 0.693147));
    EXPECT_EQ(LLOG(8193), static_cast<float>(13 * 0.693147 + 0.0));
    EXPECT_NEAR(LLOG(1000000), std::log(1e6), 1e-3);
    EXPECT_NEAR(LLOG(2147483647), std::log(2147483647.0), 1e-3);
}

TEST(RegionMath, RandomIsRepeatableAndThirtyOneBits) {
    uint32_t a = 42, b = 42;
    for (int i = 0; i < 1000; ++i) {
        const int32_t ra = RANDOM(&a);
        EXPECT_EQ(ra, RANDOM(&b));
        EXPECT_EQ(a, b);
        EXPECT_GE(ra, 0);
    }
    uint32_t s = 0;
    // One call steps the generator three times and joins 11, 10 and 10 bits. That makes 31 bits,
    // so the sign bit stays clear, and the third state is stored back.
    const uint32_t s1 = 12345u, s2 = 1103515245u * s1 + 12345u, s3 = 1103515245u * s2 + 12345u;
    const int32_t expect = static_cast<int32_t>((((s1 >> 16) & 0x7FF) << 20) | (((s2 >> 16) & 0x3FF) << 10) |
                                                ((s3 >> 16) & 0x3FF));
    EXPECT_EQ(RANDOM(&s), expect);
    EXPECT_EQ(s, s3);
}

}  // namespace
