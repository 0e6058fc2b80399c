// Splines through key points, the closed eye and lip outlines, and the curve getters.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "makeup_test_support.h"
#include "vts_curve.h"

namespace {

using namespace pexlin_makeup;
using makeup_test::Engine;
using makeup_test::Outline95;

// Copies the points into pairs that gtest can compare and print. The copy stays valid after the
// curve is released, and a curve with count 0 gives an empty list.
std::vector<std::pair<int32_t, int32_t>> Points(const VTS_CURVE& c) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 0; i < c.count; ++i) {
        out.emplace_back(c.points[i].x, c.points[i].y);
    }
    return out;
}

TEST(MakeupSpline, StraightLinesSampleEveryFourPixels) {
    using P = std::vector<std::pair<int32_t, int32_t>>;
    // Each segment emits both of its ends, so an inner key point appears twice, as (8, 0) does in
    // the third case. A segment of 8 pixels gives samples at 0, 4 and 8, and one of 3 pixels gives
    // just its ends.
    const struct {
        std::vector<VTS_POINT> in;
        int32_t scale;
        P expected;
    } cases[] = {
        {{{0, 0}, {8, 0}}, 1, {{0, 0}, {4, 0}, {8, 0}}},
        {{{0, 0}, {3, 0}}, 1, {{0, 0}, {3, 0}}},
        {{{0, 0}, {8, 0}, {16, 0}}, 1, {{0, 0}, {4, 0}, {8, 0}, {8, 0}, {12, 0}, {16, 0}}},
        {{{3, 5}, {3, 5}}, 0x8000, {{3 * 32768, 5 * 32768}, {3 * 32768, 5 * 32768}}},
        // A zero-length segment gives two equal points and a zero ratio; the next segment's start
        // tangent is then 0 and its end tangent 12, which bends the middle sample to 2.5 + 0.5.
        {{{0, 0}, {0, 0}, {8, 0}}, 1, {{0, 0}, {0, 0}, {0, 0}, {3, 0}, {8, 0}}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh pool, so the check at the end of the loop concerns this curve's
        // memory alone.
        pexlin_test::ArenaPool pool(1 << 20);
        VTS_CURVE out = {nullptr, 0};
        ASSERT_EQ(CreateBSpline(pool.manager(), c.in.data(), static_cast<int32_t>(c.in.size()), &out, c.scale), VTS_OK);
        EXPECT_EQ(Points(out), c.expected);
        vtsReleaseCurve(pool.manager(), &out);
        EXPECT_EQ(out.points, nullptr);
        EXPECT_TRUE(pool.AllGivenBack());
    }
}

TEST(MakeupSpline, CurvePassesThroughItsPoints) {
    pexlin_test::ArenaPool pool(1 << 20);
    const VTS_POINT in[4] = {{0, 0}, {40, 30}, {80, 10}, {120, 60}};
    VTS_CURVE out = {nullptr, 0};
    ASSERT_EQ(CreateBSpline(pool.manager(), in, 4, &out, 1), VTS_OK);
    ASSERT_GT(out.count, 4);
    // Segments of 10, 10 and 12 samples: the points stand at 0, 11/12, 22/23 and the end.
    EXPECT_EQ(Points(out)[0], std::make_pair(0, 0));
    // Ten steps make eleven points, so the first segment fills indices 0 to 10 and the second 11
    // to 21. The shared key point therefore stands at both 10 and 11.
    EXPECT_EQ(Points(out)[10], std::make_pair(40, 30));
    EXPECT_EQ(Points(out)[11], std::make_pair(40, 30));
    EXPECT_EQ(Points(out)[21], std::make_pair(80, 10));
    EXPECT_EQ(Points(out).back(), std::make_pair(120, 60));
    vtsReleaseCurve(pool.manager(), &out);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupSpline, CreatorsCheckTheirCounts) {
    pexlin_test::ArenaPool pool(1 << 20);
    MMemMgr m = pool.manager();
    const VTS_POINT pts[7] = {{0, 20}, {20, 0}, {40, 20}, {20, 40}, {30, 40}, {20, 50}, {10, 40}};
    VTS_CURVE out = {nullptr, 0};
    EXPECT_EQ(vtsCreateEyebrowCurve(m, pts, 4, &out), VTS_ERR_POINT_COUNT);
    EXPECT_EQ(vtsCreateEyeCurve(m, pts, 3, &out, nullptr), VTS_ERR_POINT_COUNT);
    // Five lip points are not an error but produce no curve, so a caller must look at the points
    // pointer as well as the return code.
    EXPECT_EQ(vtsCreateOuterLipCurve(m, pts, 5, &out, 1), VTS_OK);
    EXPECT_EQ(out.points, nullptr);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupSpline, EyeCurveIsClosed) {
    pexlin_test::ArenaPool pool(1 << 20);
    const VTS_POINT eye[4] = {{0, 20}, {40, 0}, {80, 20}, {40, 36}};
    VTS_CURVE out = {nullptr, 0};
    int32_t upper = 0;
    ASSERT_EQ(vtsCreateEyeCurve(pool.manager(), eye, 4, &out, &upper), VTS_OK);
    // Upper piece: two segments of 10 samples each (22 points), lower piece likewise.
    EXPECT_EQ(upper, 22);
    // The outline holds one point less than its two pieces together, 43 in place of 44, and still
    // ends on its starting point.
    EXPECT_EQ(out.count, 22 + 22 - 1);
    EXPECT_EQ(Points(out).front(), Points(out).back());
    EXPECT_EQ(Points(out).front(), std::make_pair(0, 20));
    // The returned upper count splits the outline: index 21 is the last point of the upper piece
    // and lies on the second corner.
    EXPECT_EQ(Points(out)[upper - 1], std::make_pair(80, 20));
    vtsReleaseCurve(pool.manager(), &out);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupSpline, SevenPointLipJoinsThreePieces) {
    pexlin_test::ArenaPool pool(1 << 20);
    // The points run from the left corner over the three upper ones to the right corner, then back
    // along the two lower ones.
    const VTS_POINT lip[7] = {{0, 20}, {20, 8}, {40, 10}, {60, 8}, {80, 20}, {60, 36}, {20, 36}};
    VTS_CURVE out = {nullptr, 0};
    ASSERT_EQ(vtsCreateOuterLipCurve(pool.manager(), lip, 7, &out, 1), VTS_OK);
    EXPECT_EQ(Points(out).front(), std::make_pair(0, 20));
    EXPECT_EQ(Points(out).back(), std::make_pair(0, 20));
    vtsReleaseCurve(pool.manager(), &out);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupCurveGetters, CachesFollowTheKeyPoints) {
    Engine t;
    VTS_CURVE a = {nullptr, 0}, b = {nullptr, 0};
    EXPECT_EQ(VTS_GetEyeCurve(t.e, &a, &b), VTS_ERR_NO_KEY_POINTS);
    EXPECT_EQ(VTS_GetCheekCurve(t.e, &a), VTS_ERR_NO_KEY_POINTS);
    // Without key points the lip getter fails on the lip type, which is still 0 in a new engine,
    // and so returns a different code from the eye and cheek getters.
    EXPECT_EQ(VTS_GetLipCurve(t.e, &a, &b), VTS_ERR_LIP_TYPE);
    std::vector<VTS_POINT> p = Outline95();
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    ASSERT_EQ(VTS_GetEyeCurve(t.e, &a, nullptr), VTS_OK);
    EXPECT_EQ(t.e->eyeCurve[1].points, nullptr);  // only the side asked for is built
    VTS_CURVE again = {nullptr, 0};
    ASSERT_EQ(VTS_GetEyeCurve(t.e, &again, &b), VTS_OK);
    // An equal pointer shows that the second request was served from the engine's cached curve and
    // not built anew.
    EXPECT_EQ(again.points, a.points);
    EXPECT_GT(t.e->eyeLine[0], 0);
    // Moving one eye point and setting the points again makes the engine take new input. From here
    // a holds the old pointer, so it is not read until a getter fills it again.
    p[42].y -= 3;
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    ASSERT_EQ(VTS_GetEyeCurve(t.e, &again, nullptr), VTS_OK);
    EXPECT_NE(again.points, nullptr);
    // A null output is accepted, but it asks for nothing, so the cache stays empty.
    EXPECT_EQ(VTS_GetCheekCurve(t.e, nullptr), VTS_OK);
    EXPECT_EQ(t.e->cheekCurve.points, nullptr);
    ASSERT_EQ(VTS_GetCheekCurve(t.e, &a), VTS_OK);
    EXPECT_EQ(Points(a).front(), std::make_pair(p[3].x, p[3].y));
    ASSERT_EQ(VTS_GetFloatLipCurve(t.e, &a, &b), VTS_OK);
    // Despite its name this getter returns integers scaled by 32768, that is with 15 fractional
    // bits. VTS_GetLipCurve below gives the same starting point in whole pixels.
    EXPECT_EQ(a.points[0].x, p[75].x * 32768);
    ASSERT_EQ(VTS_GetLipCurve(t.e, &a, &b), VTS_OK);
    EXPECT_EQ(Points(a).front(), std::make_pair(p[75].x, p[75].y));
    // Inner curve of type 2 runs through outer 1st, inner 1st, outer 3rd, inner 2nd.
    EXPECT_EQ(Points(b).front(), std::make_pair(p[75].x, p[75].y));
    ASSERT_EQ(VTS_GetEyebrowCurve(t.e, &a, nullptr), VTS_OK);
    // The eyebrow curve is open: it runs from key point 19 to key point 24 and does not return to
    // its start.
    EXPECT_EQ(Points(a).front(), std::make_pair(p[19].x, p[19].y));
    EXPECT_EQ(Points(a).back(), std::make_pair(p[24].x, p[24].y));
}

}  // namespace
