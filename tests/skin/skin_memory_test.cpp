// Memory layer, two-word 64-bit values and the fixed-table maths copies.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "arena_pool.h"
#include "ql31_memory.h"

namespace {

using namespace pexlin_skin;

// Pins down the low-level helpers: row rounding, pitched copies, allocation through the pool
// handle, 64-bit arithmetic on a low and a high word, and approximate maths. The two-word add and
// subtract return the sign of their result, while absolute value and multiplication return a
// status, 10 for success and -10 for overflow. Wide joins the two words so that results can be
// compared as ordinary integers.
TEST(SkinMemory, RowLengthRoundsUpToFour) {
    const struct {
        int32_t n, expected;
    } cases[] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {7, 8}, {1023, 1024}};
    for (const auto& c : cases) EXPECT_EQ(QL31JMemLength(c.n), c.expected) << c.n;
}

TEST(SkinMemory, RowCopyHonoursBothPitchesAndSkipsTheSamePointer) {
    std::vector<uint8_t> src(4 * 10), dst(4 * 7, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
    // Five of the seven bytes in each target row are written; the other two must keep 0xEE.
    QL31JImgMemCpy(dst.data(), 7, src.data(), 10, 5, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 7; ++x) EXPECT_EQ(dst[y * 7 + x], x < 5 ? src[y * 10 + x] : 0xEE) << y << "," << x;
    }
    const std::vector<uint8_t> before = src;
    QL31JImgMemCpy(src.data(), 3, src.data(), 10, 5, 4);  // same pointer, other pitch: nothing
    EXPECT_EQ(src, before);
}

TEST(SkinMemory, AllocationsGoToTheHandleAndLargestSizeIsFound) {
    pexlin_test::ArenaPool pool(3 << 20);
    ASSERT_NE(pool.manager(), nullptr);
    void* a = QL31JMemAlloc(pool.manager(), 100);
    ASSERT_NE(a, nullptr);
    // Zero and negative sizes are refused with null instead of reaching the pool as a request.
    EXPECT_EQ(QL31JMemAlloc(pool.manager(), 0), nullptr);
    EXPECT_EQ(QL31JMemAlloc(pool.manager(), -5), nullptr);
    QL31JMemFree(pool.manager(), a);
    EXPECT_TRUE(pool.AllGivenBack());
    // 3 MB pool: 5 MB down in 256 KB steps first fits at 2.75 MB.
    EXPECT_EQ(QL31JGetMaxAllocMemSize(pool.manager()), 0x500000 - 9 * 0x40000);
    // The search probes with real allocations, so each trial block must have been returned.
    EXPECT_TRUE(pool.AllGivenBack());
    pexlin_test::ArenaPool tiny(1 << 16);
    // A 64 KB pool is smaller than a single 256 KB step, so the search runs down to 0.
    EXPECT_EQ(QL31JGetMaxAllocMemSize(tiny.manager()), 0);
}

// Joins the words as unsigned, so no negative value is shifted; low 0xFFFFFFFE with high -1 gives
// -2.
int64_t Wide(const QL31_BIGNUM& v) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(v.high)) << 32) | v.low);
}

TEST(SkinBigNum, AddSubCarryAndSign) {
    QL31_BIGNUM r;
    EXPECT_EQ(QL31BigNumAdd(0xFFFFFFFFu, 0, 1, 0, &r), 1);
    EXPECT_EQ(r.low, 0u);
    EXPECT_EQ(r.high, 1);
    // The sign is judged over all 64 bits: a low word of 0xFFFFFFFF under a zero high word counts
    // as positive.
    EXPECT_EQ(QL31BigNumSub(0, 1, 1, 0, &r), 1);  // 2^32 - 1: borrow from the high word
    EXPECT_EQ(r.low, 0xFFFFFFFFu);
    EXPECT_EQ(r.high, 0);
    EXPECT_EQ(QL31BigNumSub(5, 0, 5, 0, &r), 0);
    EXPECT_EQ(QL31BigNumSub(3, 0, 5, 0, &r), -1);
    EXPECT_EQ(Wide(r), -2);
    // INT64 max + 1 wraps without undefined behaviour.
    EXPECT_EQ(QL31BigNumAdd(0xFFFFFFFFu, 0x7FFFFFFF, 1, 0, &r), -1);
}

TEST(SkinBigNum, InitShiftAbsAndMultiply) {
    QL31_BIGNUM a, r;
    QL31BigNum_InitFrom32(-3, &a);
    EXPECT_EQ(Wide(a), -3);
    QL31BigNum_Shr(&a, 1, &r);
    EXPECT_EQ(Wide(r), -2);  // arithmetic: floor
    // From 32 bits on, the result comes from the high word alone; past 64 bits only copies of the
    // sign remain, hence -1 again for 200.
    QL31BigNum_Shr(&a, 40, &r);
    EXPECT_EQ(Wide(r), -1);
    QL31BigNum_Shr(&a, 200, &r);
    EXPECT_EQ(Wide(r), -1);
    EXPECT_EQ(QL31BigNumAbs(a.low, a.high, &r), 10);
    EXPECT_EQ(Wide(r), 3);
    EXPECT_EQ(QL31BigNumsignedMul(static_cast<uint32_t>(-3), -1, 5, 0, &r), 10);
    EXPECT_EQ(Wide(r), -15);
    EXPECT_EQ(QL31BigNumsignedMul(0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, &r), 10);
    // The product is 0xFFFFFFFE00000001, whose top bit is set, so it is compared as unsigned.
    EXPECT_EQ(static_cast<uint64_t>(Wide(r)), 0xFFFFFFFFull * 0xFFFFFFFFull);
    QL31_BIGNUM keep = {7, 7};
    // Two non-zero high words mean a product of at least 2^64; the call fails and leaves the
    // output as it was.
    EXPECT_EQ(QL31BigNumsignedMul(1, 1, 1, 1, &keep), -10);
    EXPECT_EQ(keep.low, 7u);
    EXPECT_EQ(QL31BigNumsignedMul(0, 0x10000, 0, 0, &keep), 10);  // zero high word on one side
    EXPECT_EQ(QL31BigNumsignedMul(0, 1, 0x80000000u, 0, &r), 10);   // cross product fits
    // The cross product must fit in 32 bits: 1 x 0x80000000 does, while 2 x 0x80000000 is 2^32 and
    // does not.
    EXPECT_EQ(QL31BigNumsignedMul(0, 2, 0x80000000u, 0, &r), -10);  // cross product overflows
}

TEST(SkinMaths, CosineTableEnds) {
    EXPECT_EQ(g_QL_wCOS1024[0], 1024);
    // Entries are a quarter of a degree apart, so index 360 is 90 degrees and index 180 is 45.
    EXPECT_EQ(g_QL_wCOS1024[360], 0);
    EXPECT_EQ(g_QL_wCOS1024[180], 724);  // floor(1024 cos 45)
    for (int i = 1; i <= 360; ++i) ASSERT_LE(g_QL_wCOS1024[i], g_QL_wCOS1024[i - 1]) << i;
}

float Radians(float degrees) { return degrees * 3.1415927f / 180.0f; }

TEST(SkinMaths, ArcCosineAtQuarterDegrees) {
    const struct {
        float x, degrees;
    } cases[] = {{0.708f, 45.0f}, {0.0f, 89.75f}, {1.0f, 0.0f}, {1.5f, 0.0f}, {-1.0f, 180.0f}, {-0.708f, 135.0f}};
    // Compared exactly, not within a tolerance. Inputs above 1 clamp to 0 degrees, negative ones
    // mirror as 180 minus the angle, and 0 yields 89.75, one table step short of 90.
    for (const auto& c : cases) EXPECT_EQ(QL31FACOS(c.x), Radians(c.degrees)) << c.x;
    EXPECT_EQ(QL31FACOS(NAN), 0.0f);
}

TEST(SkinMaths, SquareRootAndArcTangentAreClose) {
    for (float x : {0.25f, 1.0f, 2.0f, 100.0f, 12345.0f}) EXPECT_NEAR(QL31FSQRT(x), sqrtf(x), 1e-4f * sqrtf(x)) << x;
    // The root of zero is a tiny positive number, so a caller can't test the result against
    // exactly 0.
    EXPECT_GT(QL31FSQRT(0.0f), 0.0f);
    EXPECT_LT(QL31FSQRT(0.0f), 1e-3f);
    EXPECT_NEAR(QL31FATAN(1.0f), Radians(45.0f), 0.005f);
    EXPECT_NEAR(QL31FATAN(-1.0f), -Radians(45.0f), 0.005f);
    EXPECT_NEAR(QL31FATAN(0.0f), 0.0f, 1e-6f);
}

}  // namespace
