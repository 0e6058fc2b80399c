// The makeup engine's fixed-point and table-driven maths.
#include <gtest/gtest.h>
#include <math.h>

#include "vts_math.h"

namespace {

using namespace pexlin_makeup;

const float kPi = 3.14159274f;
// Several tests compare results exactly, so a different order of these operations could round an
// angle into a neighbouring table entry.
float Rad(float deg) { return deg * kPi / 180.0f; }

// The sine and cosine tables hold 361 entries in quarter degrees, scaled by 1024, so entry 120 is
// 30 degrees and entry 360 is 90.
TEST(MakeupMath, TablesHoldTheirFormulas) {
    EXPECT_EQ(g_wSin1024[0], 0);
    EXPECT_EQ(g_wSin1024[120], 511);  // 30 degrees, floored below 512
    EXPECT_EQ(g_wSin1024[360], 1024);
    EXPECT_EQ(g_wCOS1024[0], 1024);
    EXPECT_EQ(g_wCOS1024[360], 0);
    EXPECT_DOUBLE_EQ(g_pLOG[0], 0.0);
    // Entry i is the logarithm of 1 + i / 4096, so the last one is ln 2.
    EXPECT_DOUBLE_EQ(g_pLOG[4096], 0.693147);
    EXPECT_EQ(g_vtsReciprocal[0], 0u);
    // Reciprocals are 2^25 / i rounded down: 33554432 / 3 gives 11184810. Entry 0 is set to 0, as
    // it has no reciprocal.
    EXPECT_EQ(g_vtsReciprocal[3], 11184810u);
    for (int i = 1; i < 361; ++i) {
        ASSERT_GE(g_wSin1024[i], g_wSin1024[i - 1]);
        ASSERT_LE(g_wCOS1024[i], g_wCOS1024[i - 1]);
    }
}

TEST(MakeupMath, IntegerRootIsExact) {
    // 0xFFFE0001 is 65535 squared, so the value just below it must already give 65534.
    const struct {
        uint32_t in, out;
    } cases[] = {{0, 0}, {3, 1}, {4, 2}, {4095, 63}, {4096, 64}, {0xFFFFFFFFu, 65535}, {0xFFFE0001u, 65535},
                 {0xFFFE0000u, 65534}};
    for (const auto& c : cases) {
        EXPECT_EQ(vtsLSQRT(c.in), c.out) << c.in;
    }
    for (uint32_t v = 0; v < 70000; v += 7) {
        const uint32_t r = vtsLSQRT(v);
        // The root r must satisfy r * r <= v < (r + 1) * (r + 1). The products are 64-bit so that
        // a wrong, large r cannot wrap round and pass.
        ASSERT_LE(static_cast<uint64_t>(r) * r, v);
        ASSERT_GT(static_cast<uint64_t>(r + 1) * (r + 1), v);
    }
}

TEST(MakeupMath, FloatRoot) {
    EXPECT_EQ(vtsFSQRT(4.0f), 2.0f);
    EXPECT_EQ(vtsFSQRT(100.0f), 10.0f);
    // Zero gives a tiny value that need not be exactly 0, so do not compare the result with 0.
    EXPECT_LT(vtsFSQRT(0.0f), 1e-6f);
    EXPECT_NEAR(vtsFSQRT(2.0f), 1.41421356f, 1e-6f);
}

TEST(MakeupMath, SineAndCosine) {
    EXPECT_EQ(vtsFSIN(kPi / 2), 1.0f);
    EXPECT_EQ(vtsFSIN(3 * kPi / 2), -1.0f);
    EXPECT_EQ(vtsFSIN(kPi / 6), 511.0f / 1024.0f);
    EXPECT_EQ(vtsFSIN(0.0f), 0.0f);
    EXPECT_EQ(vtsFSIN(Rad(-90.0f)), -1.0f);
    EXPECT_EQ(vtsFSIN(Rad(30.0f) + 8 * kPi), 511.0f / 1024.0f);  // four turns taken off: the 30 degree entry
    // -330 degrees is 30 degrees after adding one turn.
    EXPECT_EQ(vtsFSIN(Rad(-330.0f)), 511.0f / 1024.0f);
    EXPECT_EQ(vtsFSIN(NAN), 0.0f);
    EXPECT_EQ(vtsFSIN(INFINITY), 0.0f);
    EXPECT_LT(vtsFCOS(Rad(-100.0f)), 0.0f);
    EXPECT_EQ(vtsFCOS(Rad(-100.0f)), vtsFCOS(Rad(100.0f)));
    EXPECT_GT(vtsFCOS(Rad(90.5f)), 0.0f);  // 90 to 91 degrees keep the sign of the first quadrant
    EXPECT_NEAR(vtsFCOS(0.0f), 1.0f, 1e-6f);
    // Far beyond one turn the reduction stays bounded and the result is still a cosine of the
    // table: the root of 1 - s^2 for the sine s of the same angle, with a sign.
    const float far = vtsFCOS(1e30f), s = vtsFSIN(1e30f);
    EXPECT_EQ(fabsf(far), vtsFSQRT(1.0f - s * s));
    EXPECT_EQ(vtsFCOS(Rad(60.0f) + 8 * kPi), vtsFCOS(Rad(60.0f)));
    // Cosine is derived from the sine entry, 1024 * sin 60 rounded down to 886, so the result is
    // about 0.5014 and not 0.5.
    EXPECT_EQ(vtsFCOS(Rad(60.0f)), vtsFSQRT(1.0f - (886.0f / 1024.0f) * (886.0f / 1024.0f)));
}

TEST(MakeupMath, InverseCosineAndTangent) {
    EXPECT_EQ(vtsFACOS(1.0f), 0.0f);
    // The table search ends one quarter degree short of 90 here, while both ends of the range are
    // exact.
    EXPECT_FLOAT_EQ(vtsFACOS(0.0f), 89.75f * kPi / 180.0f);
    EXPECT_FLOAT_EQ(vtsFACOS(-1.0f), kPi);
    EXPECT_NEAR(vtsFACOS(0.5f), Rad(60.0f), Rad(0.5f));
    EXPECT_NEAR(vtsFATAN(1.0f), Rad(45.0f), Rad(0.5f));
    EXPECT_NEAR(vtsFATAN(-1.0f), -Rad(45.0f), Rad(0.5f));
    EXPECT_EQ(vtsFACOS(NAN), 0.0f);
}

TEST(MakeupMath, Logarithm) {
    EXPECT_EQ(vtsLLOG(1), 0.0f);
    // Inputs of 1 and below give 0 and not a negative infinity or NaN.
    EXPECT_EQ(vtsLLOG(-5), 0.0f);
    EXPECT_FLOAT_EQ(vtsLLOG(2), 0.693147f);
    // 10 is 2^3 * 1.25: three times ln 2 plus the entry for the fraction 0.25, which is 1024 /
    // 4096.
    EXPECT_FLOAT_EQ(vtsLLOG(10), static_cast<float>(3 * 0.693147 + g_pLOG[1024]));
    EXPECT_NEAR(vtsLLOG(1000000), logf(1000000.0f), 1e-3f);
    EXPECT_NEAR(vtsLLOG(0x7FFFFFFF), logf(2147483647.0f), 1e-3f);
}

TEST(MakeupMath, RandomAdvancesItsState) {
    uint32_t state = 0;
    const int32_t r = vtsRANDOM(&state);
    // One call advances the generator three times; the unsigned products wrap modulo 2^32.
    const uint32_t s1 = 12345u, s2 = s1 * 1103515245u + 12345u, s3 = s2 * 1103515245u + 12345u;
    EXPECT_EQ(state, s3);
    // The three steps supply 11, 10 and 10 bits, 31 in all, so the sign bit stays clear and the
    // result is never negative.
    EXPECT_EQ(static_cast<uint32_t>(r),
              (((s1 >> 16) & 0x7FF) << 20) | (((s2 >> 16) & 0x3FF) << 10) | ((s3 >> 16) & 0x3FF));
    EXPECT_GE(r, 0);
    uint32_t again = 0;
    EXPECT_EQ(vtsRANDOM(&again), r);
}

}  // namespace
