/*
 * Checks a NEON lane addition and the minimum size of the offscreen structure.
 */
#include <gtest/gtest.h>
#include "pexlin_types.h"
#include "pexlin_neon.h"
TEST(Smoke, Neon) { int32x4_t v = vdupq_n_s32(3); EXPECT_EQ(vgetq_lane_s32(vaddq_s32(v, v), 1), 6); EXPECT_GE(sizeof(__tag_VSVL_OFFSCREEN), 44u); }
