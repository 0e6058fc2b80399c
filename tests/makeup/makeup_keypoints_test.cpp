// Key points from outlines, the caches they drop, lip key points and the outline correction.
#include <gtest/gtest.h>

#include <vector>

#include "makeup_test_support.h"

namespace {

using makeup_test::Engine;
using makeup_test::Outline95;

bool Same(const VTS_POINT& p, int32_t x, int32_t y) { return p.x == x && p.y == y; }

// Builds every cached curve so a drop shows as a null array.
void BuildCurves(VTS_CONTEXT e) {
    VTS_CURVE a, b;
    // A failed ASSERT returns from this helper alone, which is why it must be void; the failure is
    // recorded, but the calling test carries on.
    ASSERT_EQ(VTS_GetEyeCurve(e, &a, &b), VTS_OK);
    ASSERT_EQ(VTS_GetCheekCurve(e, &a), VTS_OK);
    ASSERT_EQ(VTS_GetLipCurve(e, &a, &b), VTS_OK);
}

TEST(MakeupKeyPoints, OutlineOf95GivesEveryKeyPoint) {
    Engine t;
    std::vector<VTS_POINT> p = Outline95();
    // Both eyes are level and 32 wide, so a sixteenth of the width is exactly 2 pixels. That
    // separates the moved corners 39 and 57 from 45 and 51, which are stored as given.
    p[39] = {10, 50};
    p[45] = {42, 50};
    p[57] = {80, 50};
    p[51] = {112, 50};
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    VtsEngine* e = t.e;
    EXPECT_TRUE(e->browsValid && e->eyesValid && e->cheekValid && e->contourValid);
    EXPECT_TRUE(Same(e->brow[0], p[19].x, p[19].y));
    EXPECT_TRUE(Same(e->brow[1], (p[21].x + p[26].x) / 2, (p[21].y + p[26].y) / 2));
    EXPECT_TRUE(Same(e->eye[0], 12, 50));  // 10 + 32 / 16
    EXPECT_TRUE(Same(e->eye[2], 42, 50));
    EXPECT_TRUE(Same(e->eye[4], 112, 50));
    EXPECT_TRUE(Same(e->eye[6], 82, 50));  // 80 + (112 - 80) / 16
    EXPECT_TRUE(Same(e->cheek[1], 10, 50));  // the corner itself, not moved
    EXPECT_TRUE(Same(e->cheek[5], p[81].x, p[81].y));
    EXPECT_TRUE(Same(e->contour[6], p[15].x, p[15].y));
    // The outline selects lip type 2, yet the seven-point set in lip3 is filled from the same
    // points too.
    EXPECT_EQ(e->lipType, 2);
    EXPECT_TRUE(Same(e->lip2[5], p[93].x, p[93].y));
    EXPECT_TRUE(Same(e->lip3[13], p[94].x, p[94].y));
    EXPECT_EQ(VTS_SetInputKestrin(t.e, p.data(), 94), VTS_ERR_POINT_COUNT);
    EXPECT_EQ(VTS_SetInputKestrin(t.e, nullptr, 95), VTS_ERR_NULL);
}

TEST(MakeupKeyPoints, MovesTruncateTowardZero) {
    Engine t;
    std::vector<VTS_POINT> p = Outline95();
    // The corners are in reverse order here, so the difference is 10 - 43 = -33. Integer division
    // gives -2 and x = 41; rounding down, as an arithmetic shift does, would give -3 and x = 40.
    p[39] = {43, 50};
    p[45] = {10, 50};
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    EXPECT_EQ(t.e->eye[0].x, 41);  // 43 + (-33 / 16) = 43 - 2
}

TEST(MakeupKeyPoints, SameOutlineTwiceDropsNothing) {
    Engine t;
    const std::vector<VTS_POINT> p = Outline95();
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    BuildCurves(t.e);
    // The addresses stand for the caches: a dropped curve has a null array, so an unchanged
    // pointer after the second call means the curve was kept.
    const VTS_POINT* eye0 = t.e->eyeCurve[0].points;
    const VTS_POINT* lip = t.e->lipCurve[0].points;
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    EXPECT_EQ(t.e->eyeCurve[0].points, eye0);
    EXPECT_EQ(t.e->lipCurve[0].points, lip);
    EXPECT_NE(t.e->cheekCurve.points, nullptr);
}

TEST(MakeupKeyPoints, MovingTheSecondLowerLidDropsOnlyWhatRestsOnIt) {
    Engine t;
    std::vector<VTS_POINT> p = Outline95();
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    BuildCurves(t.e);
    // The circles come from the pool's memory manager because the engine drops them in the call
    // below and this test never frees them.
    t.e->irisCircles = static_cast<VTS_CIRCLE*>(MMemAlloc(t.pool.manager(), 2 * sizeof(VTS_CIRCLE)));
    const VTS_POINT* first = t.e->eyeCurve[0].points;
    // This has to be a copy, since the next call rewrites the rectangle in place and a reference
    // would compare it with itself.
    const __tag_rect before = t.e->eyeRect[1];
    // Point 60 belongs to the second eye. The first eye's curve and the lips don't depend on it,
    // but the circles of both eyes share one array, so a change to either eye drops the pair.
    p[60].y += 30;
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    EXPECT_EQ(t.e->eyeCurve[0].points, first);
    EXPECT_EQ(t.e->eyeCurve[1].points, nullptr);
    EXPECT_EQ(t.e->irisCircles, nullptr);
    EXPECT_NE(t.e->eyeRect[1].bottom, before.bottom);
    EXPECT_NE(t.e->lipCurve[0].points, nullptr);
}

TEST(MakeupKeyPoints, GivenCirclesSurviveARectangleChangeButNotAnEyeChange) {
    Engine t;
    std::vector<VTS_POINT> p = Outline95();
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    // A feature set replaces the rectangles but keeps the stored eye points.
    std::vector<VTS_POINT> f(16, VTS_POINT{1, 1});
    ASSERT_EQ(VTS_SetInputKestrin(t.e, f.data(), 16), VTS_OK);
    t.e->irisCircles = static_cast<VTS_CIRCLE*>(MMemAlloc(t.pool.manager(), 2 * sizeof(VTS_CIRCLE)));
    // With this flag set, a change of rectangles alone leaves the circles in place. The next call
    // swaps the feature set's rectangles for the outline's while the eye points equal the stored
    // ones.
    t.e->irisGiven = 1;
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);  // same eyes, other rectangles
    EXPECT_NE(t.e->irisCircles, nullptr);
    // This changes an eye point itself, and then even given circles are dropped.
    p[42].y -= 5;
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    EXPECT_EQ(t.e->irisCircles, nullptr);
}

TEST(MakeupKeyPoints, OutlineOf26KeepsOnlyTheEyes) {
    Engine t;
    std::vector<VTS_POINT> p95 = Outline95();
    // The full outline comes first so that there are valid flags and built curves for the 26
    // points to clear.
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p95.data(), 95), VTS_OK);
    BuildCurves(t.e);
    std::vector<VTS_POINT> p(26);
    for (int32_t i = 0; i < 26; ++i) {
        // x differs for every index, so a wrong index shows: point 22 is (86, 42) and point 25 is
        // (95, 40).
        p[i] = {20 + 3 * i, 40 + (i % 5)};
    }
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 26), VTS_OK);
    EXPECT_FALSE(t.e->browsValid);
    EXPECT_FALSE(t.e->cheekValid);
    EXPECT_FALSE(t.e->contourValid);
    EXPECT_TRUE(t.e->eyesValid);
    // Type 0 means that no lip points are in force, though the earlier ones stay in storage, as
    // the last checks show.
    EXPECT_EQ(t.e->lipType, 0);
    EXPECT_TRUE(Same(t.e->eye[1], p[22].x, p[22].y));
    EXPECT_TRUE(Same(t.e->eye[7], p[25].x, p[25].y));
    EXPECT_EQ(t.e->lipCurve[0].points, nullptr);
    EXPECT_EQ(t.e->cheekCurve.points, nullptr);
    VTS_CURVE a, b;
    EXPECT_EQ(VTS_GetEyebrowCurve(t.e, &a, &b), VTS_ERR_NO_KEY_POINTS);
    // The stored lip points are still handed out.
    ASSERT_EQ(VTS_GetLipKeyPts(t.e, &a, &b, 2), VTS_OK);
    EXPECT_EQ(a.count, 4);
    EXPECT_TRUE(Same(a.points[0], p95[75].x, p95[75].y));
}

TEST(MakeupKeyPoints, FeatureSetOf16GivesCheeksAndEyeRectangles) {
    Engine t;
    std::vector<VTS_POINT> p(16, VTS_POINT{30, 30});
    p[0] = {40, 50};
    p[3] = {20, 60};
    p[4] = {70, 52};
    p[7] = {90, 58};
    p[12] = {5, 80};
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 16), VTS_OK);
    EXPECT_TRUE(t.e->cheekValid);
    EXPECT_FALSE(t.e->eyesValid);
    EXPECT_FALSE(t.e->browsValid);
    EXPECT_TRUE(Same(t.e->cheek[0], 5, 80));
    EXPECT_TRUE(Same(t.e->cheek[1], 40, 50));
    // The box spans points 0 and 3 alone; points 1 and 2 at (30, 30) would have pulled its top up
    // to 30. Right and bottom are exclusive: 40 + 1 and 60 + 1.
    const __tag_rect& r = t.e->eyeRect[0];
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right, 41);
    EXPECT_EQ(r.bottom, 61);
    EXPECT_EQ(t.e->eyeRect[1].right, 91);
}

TEST(MakeupKeyPoints, LipKeyPointsAreCheckedCopiedAndHandedOut) {
    Engine t;
    VTS_POINT outer[7] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}};
    VTS_POINT inner[7] = {{11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 5}, {16, 6}, {17, 7}};
    const VTS_CURVE o4 = {outer, 4}, i2 = {inner, 2}, i3 = {inner, 3}, o7 = {outer, 7}, i7 = {inner, 7};
    // Type 2 takes four outer and two inner points, type 3 takes seven of both. A refused call
    // leaves the stored type as it was, and type 4 is refused even with counts that suit type 2.
    EXPECT_EQ(VTS_SetLipKeyPts(t.e, &o4, &i3, 2), VTS_ERR_LIP_TYPE);
    EXPECT_EQ(t.e->lipType, 0);
    EXPECT_EQ(VTS_SetLipKeyPts(t.e, &o4, &i2, 4), VTS_ERR_LIP_TYPE);
    EXPECT_EQ(VTS_SetLipKeyPts(t.e, &o4, nullptr, 2), VTS_ERR_NULL);
    ASSERT_EQ(VTS_SetLipKeyPts(t.e, &o4, &i2, 2), VTS_OK);
    EXPECT_EQ(t.e->lipType, 2);
    VTS_CURVE a, b;
    ASSERT_EQ(VTS_GetLipCurve(t.e, &a, &b), VTS_OK);
    const VTS_POINT* built = t.e->lipCurve[0].points;
    // The same points again with the type already 2 drop nothing.
    ASSERT_EQ(VTS_SetLipKeyPts(t.e, &o4, &i2, 2), VTS_OK);
    EXPECT_EQ(t.e->lipCurve[0].points, built);
    // A change of type drops the lip caches.
    ASSERT_EQ(VTS_SetLipKeyPts(t.e, &o7, &i7, 3), VTS_OK);
    EXPECT_EQ(t.e->lipCurve[0].points, nullptr);
    ASSERT_EQ(VTS_GetLipKeyPts(t.e, &a, &b, 3), VTS_OK);
    EXPECT_EQ(a.count, 7);
    EXPECT_EQ(b.count, 7);
    // Both curves point into one array, with the inner points directly after the seven outer ones.
    EXPECT_EQ(b.points, a.points + 7);
    EXPECT_TRUE(Same(b.points[6], 17, 7));
    EXPECT_EQ(VTS_GetLipKeyPts(t.e, &a, &b, 1), VTS_ERR_LIP_TYPE);
}

TEST(MakeupKeyPoints, AutoTuneMovesTheLowerLids) {
    std::vector<VTS_POINT> p = Outline95();
    p[39] = {100, 200};
    p[45] = {164, 200};
    p[48] = {130, 210};
    p[51] = {300, 200};
    p[57] = {236, 200};
    p[60] = {270, 210};
    std::vector<VTS_POINT> q = p;
    EXPECT_EQ(VTS_AutoTuneOutlinePts(nullptr, q.data(), 95), VTS_OK);
    // L = 64, offset = 64 * (b.x - a.x) / 4096 = 64 * 64 / 4096 = 1.
    EXPECT_TRUE(Same(q[48], 130, 211));
    // The second eye runs from x = 300 down to 236, so its difference is -64 and the offset 64 *
    // -64 / 4096 = -1: this lid moves up while the first moves down.
    EXPECT_TRUE(Same(q[60], 270, 209));
    for (int32_t i = 0; i < 95; ++i) {
        if (i != 48 && i != 60) {
            EXPECT_TRUE(Same(q[i], p[i].x, p[i].y)) << i;
        }
    }
    std::vector<VTS_POINT> r = p;
    // A count of 16 is accepted but moves nothing, because the lids are tuned for the outline
    // layout.
    EXPECT_EQ(VTS_AutoTuneOutlinePts(nullptr, r.data(), 16), VTS_OK);
    EXPECT_TRUE(Same(r[48], 130, 210));
}

}  // namespace
