// Three-point and point-pair deformations, the matrix inverse, fills and grey line drawing.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "makeup_test_support.h"
#include "vts_deform.h"
#include "vts_fill.h"
#include "vts_image.h"
#include "vts_warp.h"

namespace {

using namespace pexlin_makeup;

TEST(MakeupMatrix, InverseOfEveryOrder) {
    const float singular3[9] = {1, 2, 3, 2, 4, 6, 1, 1, 1};
    float out[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(vtsMatrixInverse(singular3, out, 3));
    EXPECT_EQ(out[0], 7.0f);
    const float nearly2[4] = {1e-4f, 0, 0, 1e-3f};  // det 1e-7
    float out2[4] = {7, 7, 7, 7};
    EXPECT_FALSE(vtsMatrixInverse(nearly2, out2, 2));
    EXPECT_EQ(out2[3], 7.0f);
    std::mt19937 rng(11);
    for (int order : {2, 3, 4, 7}) {
        std::vector<float> m(order * order), inv(order * order);
        for (float& v : m) v = static_cast<float>(static_cast<int>(rng() % 21) - 10);
        for (int i = 0; i < order; ++i) m[i * order + i] += 40;  // well conditioned
        ASSERT_TRUE(vtsMatrixInverse(m.data(), inv.data(), order)) << order;
        for (int r = 0; r < order; ++r) {
            for (int c = 0; c < order; ++c) {
                double s = 0;
                for (int k = 0; k < order; ++k) s += static_cast<double>(m[r * order + k]) * inv[k * order + c];
                ASSERT_NEAR(s, r == c ? 1.0 : 0.0, 1e-4) << order;
            }
        }
        std::vector<float> inPlace = m;
        ASSERT_TRUE(vtsMatrixInverse(inPlace.data(), inPlace.data(), order));
        for (int i = 0; i < order * order; ++i) ASSERT_NEAR(inPlace[i], inv[i], 1e-5);
    }
}

TEST(MakeupThreePoint, PointsAndRectangles) {
    const VTS_AFFINE same = {0, 0, 10, 0, 0, 10};
    VTS_POINT out;
    const VTS_POINT p = {37, -12};
    EXPECT_EQ(vtsDeformPtByThreePts(&out, &p, &same, &same)->x, 37);
    EXPECT_EQ(out.y, -11);  // a half is added before truncating toward zero
    // Scaling by a half: 5 -> 2.5 -> 3, -5 -> -2.5 -> -2.
    const VTS_AFFINE half = {0, 0, 5, 0, 0, 5};
    const VTS_POINT a = {5, -5};
    vtsDeformPtByThreePts(&out, &a, &same, &half);
    EXPECT_EQ(out.x, 3);
    EXPECT_EQ(out.y, -2);
    // A quarter turn: (x, y) -> (-y, x); the box of all four corners.
    const VTS_AFFINE turned = {0, 0, 0, 10, -10, 0};
    const __tag_rect r = {0, 0, 20, 10};
    __tag_rect t;
    vtsDeformRectByThreePts(&t, &r, &same, &turned);
    EXPECT_EQ(t.left, -9);  // -10 + 0.5 truncates to -9
    EXPECT_EQ(t.top, 0);
    EXPECT_EQ(t.right, 0);
    EXPECT_EQ(t.bottom, 20);
}

TEST(MakeupThreePoint, MaskWarpsAndModes) {
    pexlin_test::ArenaPool pool(4 << 20);
    MMemMgr mem = pool.manager();
    std::vector<uint8_t> src(16 * 16);
    for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(i);
    const VTS_AREA_MASK s = {src.data(), 16, 0, 0, 16, 16};
    const VTS_AFFINE same = {0, 0, 10, 0, 0, 10};
    std::vector<uint8_t> dst(16 * 16, 9);
    VTS_AREA_MASK d = {dst.data(), 16, 0, 0, 16, 16};
    ASSERT_EQ(vtsDeformMaskByThreePts(mem, &s, &same, &same, &d, nullptr, 0), VTS_OK);
    EXPECT_EQ(dst[5 * 16 + 7], src[5 * 16 + 7]);
    EXPECT_EQ(dst[15 * 16 + 3], 9);  // the last row has no neighbours below: kept
    EXPECT_EQ(dst[3 * 16 + 15], 9);
    // Subtracting the same mask leaves zeros; the maximum keeps the larger.
    ASSERT_EQ(vtsDeformMaskByThreePts(mem, &s, &same, &same, &d, vtsfunSub, 0), VTS_OK);
    EXPECT_EQ(dst[5 * 16 + 7], 0);
    ASSERT_EQ(vtsDeformMaskByThreePts(mem, &s, &same, &same, &d, vtsfunMax, 3), VTS_OK);
    EXPECT_EQ(dst[5 * 16 + 7], src[5 * 16 + 7]);  // mode 3 with factors 1 copies
    // Mode 4 onto a half-size destination: cells hit by the splat get the average.
    std::vector<uint8_t> flat(16 * 16, 200), small(8 * 8, 7);
    const VTS_AREA_MASK fs = {flat.data(), 16, 0, 0, 16, 16};
    VTS_AREA_MASK ds = {small.data(), 8, 0, 0, 8, 8};
    const VTS_AFFINE whole = {0, 0, 16, 0, 0, 16}, quarter = {0, 0, 4, 0, 0, 4};
    ASSERT_EQ(vtsDeformMaskByThreePts(mem, &fs, &whole, &quarter, &ds, nullptr, 4), VTS_OK);
    EXPECT_EQ(small[2 * 8 + 2], 200);
    EXPECT_EQ(small[6 * 8 + 6], 7);  // a cell no source pixel reaches keeps its value
    // Created masks: placed at the warped rectangle, filled first.
    VTS_AREA_MASK created;
    memset(&created, 0, sizeof(created));
    const VTS_AFFINE moved = {20, 30, 30, 30, 20, 40};
    ASSERT_EQ(vtsCreateMaskByThreePts(mem, &s, &same, &moved, &created, 0, 0), VTS_OK);
    EXPECT_EQ(created.left, 20);
    EXPECT_EQ(created.top, 30);
    EXPECT_EQ(created.right, 36);
    EXPECT_EQ(created.data[2 * created.pitch + 4], src[2 * 16 + 4]);
    vtsAreaMaskRelease(mem, &created);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupThreePoint, ImageWarps) {
    pexlin_test::ArenaPool pool(4 << 20);
    MMemMgr mem = pool.manager();
    __tag_VSVL_OFFSCREEN grey, bgr, out;
    ASSERT_EQ(vtsImgCreate(mem, &grey, 0x10100011, 8, 8), VTS_OK);
    ASSERT_EQ(vtsImgCreate(mem, &bgr, 0x00700013, 8, 8), VTS_OK);
    vtsImgSet(&bgr, 50);
    const VTS_AFFINE same = {0, 0, 10, 0, 0, 10};
    EXPECT_EQ(vtsDeformImgByThreePts(mem, &grey, 0, 0, &same, &same, &bgr, 0, 0, nullptr, 0), VTS_ERR_FORMAT);
    ASSERT_EQ(vtsImgCreate(mem, &out, 0x00700013, 8, 8), VTS_OK);
    vtsImgSet(&out, 0);
    vtsImgSetPixel(&bgr, 3, 3, 0x102030);
    ASSERT_EQ(vtsDeformImgByThreePts(mem, &bgr, 0, 0, &same, &same, &out, 0, 0, nullptr, 0), VTS_OK);
    EXPECT_EQ(vtsImgGetPixel(&out, 3, 3), 0x102030u);
    EXPECT_EQ(vtsImgGetPixel(&out, 7, 7), 0u);
    __tag_VSVL_OFFSCREEN created;
    __tag_rect place;
    const __tag_rect srcPlace = {0, 0, 8, 8};
    ASSERT_EQ(vtsCreateImgByThreePts(mem, &bgr, &srcPlace, &same, &same, &created, &place, 255, 0), VTS_OK);
    EXPECT_EQ(place.right, 8);
    EXPECT_EQ(vtsImgGetPixel(&created, 3, 3), 0x102030u);
    vtsImgRelease(mem, &created);
    vtsImgRelease(mem, &out);
    vtsImgRelease(mem, &bgr);
    vtsImgRelease(mem, &grey);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupPointPairs, IdentityWarpsKeepTheImage) {
    pexlin_test::ArenaPool pool(8 << 20);
    MMemMgr mem = pool.manager();
    __tag_VSVL_OFFSCREEN src;
    ASSERT_EQ(vtsImgCreate(mem, &src, 0x10100011, 12, 10), VTS_OK);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) vtsImgSetPixel(&src, x, y, static_cast<uint32_t>((10 * x + y) & 0xFF) << 16);
    const VTS_POINT pts[4] = {{1, 1}, {10, 1}, {1, 8}, {10, 8}};
    for (uint32_t method : {0u, 1u, 2u}) {
        __tag_VSVL_OFFSCREEN out;
        memset(&out, 0, sizeof(out));
        int32_t origin[2];
        ASSERT_EQ(vtsDeformation(mem, &src, &out, origin, pts, pts, 4, 0, method), VTS_OK) << method;
        EXPECT_EQ(origin[0], -1);
        EXPECT_EQ(origin[1], -1);
        EXPECT_EQ(out.width, 13);
        EXPECT_EQ(out.height, 11);
        // Control points copy their pixel; inner pixels sample themselves.
        EXPECT_EQ(vtsImgGetY(&out, 1 + 1, 1 + 1), vtsImgGetY(&src, 1, 1));
        // Samples are truncated, so a position a hair short of the pixel may read one less.
        EXPECT_NEAR(vtsImgGetY(&out, 5 + 1, 4 + 1), vtsImgGetY(&src, 5, 4), 1);
        vtsImgRelease(mem, &out);
    }
    __tag_VSVL_OFFSCREEN tps;
    memset(&tps, 0, sizeof(tps));
    int32_t origin[2];
    ASSERT_EQ(vtsDeformation(mem, &src, &tps, origin, pts, pts, 4, 0, 3), VTS_OK);
    EXPECT_EQ(origin[0], 0);
    EXPECT_EQ(origin[1], 0);
    EXPECT_EQ(tps.width, 11);
    EXPECT_EQ(tps.height, 9);
    EXPECT_NEAR(vtsImgGetY(&tps, 5, 4), vtsImgGetY(&src, 5, 4), 1);
    vtsImgRelease(mem, &tps);
    __tag_VSVL_OFFSCREEN none;
    EXPECT_EQ(vtsDeformation(mem, &src, &none, origin, pts, pts, 4, 0, 4), VTS_OK);  // no such method: nothing made
    vtsImgRelease(mem, &src);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupFill, SeedFillsAreFourConnectedAndComplete) {
    pexlin_test::ArenaPool pool(1 << 20);
    MMemMgr mem = pool.manager();
    // A one-pixel-high strip is filled whole.
    std::vector<uint8_t> strip(8 * 3, 9);
    for (int x = 1; x < 7; ++x) strip[8 + x] = 0;
    VTS_MASK m = {strip.data(), 8, 8, 3};
    VtsFillBox box;
    EXPECT_EQ(vtsMaskFillBySeed(mem, &m, &m, &box, 3, 1, nullptr, 0, nullptr, 5), 5);
    EXPECT_EQ(box.left, 1);
    EXPECT_EQ(box.right, 6);
    EXPECT_EQ(strip[8 + 1], 5);
    EXPECT_EQ(strip[8 + 7], 9);
    EXPECT_EQ(vtsMaskFillBySeed(mem, &m, &m, nullptr, 0, 0, nullptr, 0, nullptr, 5), 0);  // start pixel does not match
    // A winding corridor, longer than the fixed stacks of a span fill hold, is filled whole.
    const int32_t n = 64;
    std::vector<uint8_t> maze(n * n, 1);
    for (int y = 1; y < n - 1; y += 2)
        for (int x = 1; x < n - 1; ++x) maze[y * n + x] = 0;
    for (int y = 2; y < n - 1; y += 2) maze[y * n + ((y / 2) % 2 ? 1 : n - 2)] = 0;
    VTS_MASK mz = {maze.data(), n, n, n};
    const int32_t filled = vtsMaskFillBySeedEx(mem, &mz, &mz, nullptr, nullptr, 1, 1, nullptr, 0, nullptr, 7);
    int32_t zeros = 0;
    for (uint8_t v : maze) zeros += v == 0;
    EXPECT_EQ(zeros, 0);
    EXPECT_GT(filled, 1000);
    // The limit mask stops the fill.
    std::vector<uint8_t> one(1, 0), lim(1, 0);
    VTS_MASK o = {one.data(), 1, 1, 1}, l = {lim.data(), 1, 1, 1};
    EXPECT_EQ(vtsMaskFillBySeedEx(mem, &o, &o, nullptr, &l, 0, 0, nullptr, 0, nullptr, 7), 0);
    lim[0] = 1;
    EXPECT_EQ(vtsMaskFillBySeedEx(mem, &o, &o, nullptr, &l, 0, 0, nullptr, 0, nullptr, 7), 1);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupFill, HolesInsideARingAreFilled) {
    pexlin_test::ArenaPool pool(1 << 20);
    const int32_t n = 9;
    std::vector<uint8_t> p(n * n, 0);
    for (int i = 2; i <= 6; ++i) {
        p[2 * n + i] = p[6 * n + i] = p[i * n + 2] = p[i * n + 6] = 200;
    }
    ASSERT_EQ(vtsFillHollowInGray(pool.manager(), p.data(), n, n, n, vtsfunIsLess, 100, 150), VTS_OK);
    EXPECT_EQ(p[4 * n + 4], 150);  // inside the ring
    EXPECT_EQ(p[0], 0);            // connected to the border
    EXPECT_EQ(p[2 * n + 2], 200);
    EXPECT_EQ(vtsFillHollowInGray(pool.manager(), p.data(), n, n, n, nullptr, 100, 150), VTS_ERR_NULL);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupFill, LinesAndHull) {
    std::vector<uint8_t> p(5 * 3, 0);
    const VTS_POINT a = {0, 0}, b = {4, 2};
    vtsDrawLineInGray(p.data(), 5, 5, 3, &a, &b, 9, 0);
    const int expected[5][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}};
    int count = 0;
    for (uint8_t v : p) count += v == 9;
    EXPECT_EQ(count, 5);
    for (const auto& e : expected) EXPECT_EQ(p[e[1] * 5 + e[0]], 9) << e[0];
    std::vector<uint8_t> q(6 * 3, 0);
    const VTS_POINT f0 = {8, 8}, f1 = {40, 8};
    vtsDrawFloatLineInGray(q.data(), 6, 6, 3, &f0, &f1, 16, 9);
    EXPECT_EQ(q[6 + 1], 9);
    EXPECT_EQ(q[6 + 3], 9);
    EXPECT_EQ(q[6 + 4], 0);
    EXPECT_EQ(q[6 + 0], 0);
    std::vector<uint8_t> col(5 * 5, 0);
    for (int y = 0; y < 5; ++y) col[y * 5 + 2] = 1;
    VTS_MASK cm = {col.data(), 5, 5, 5};
    vtsMaskConvex(&cm, nullptr, 1, nullptr, 7);  // one column: nothing drawn
    for (uint8_t v : col) EXPECT_NE(v, 7);
    // Four extreme points of a diamond: the chains join them along its edges. The runs are filled
    // first, so the predicate must still accept the fill value (as the engine's non-zero masks do).
    std::vector<uint8_t> d(11 * 11, 0);
    d[1 * 11 + 5] = d[5 * 11 + 1] = d[5 * 11 + 9] = d[9 * 11 + 5] = 1;
    VTS_MASK dm = {d.data(), 11, 11, 11};
    vtsMaskConvex(&dm, vtsfunIsMore, 0, nullptr, 7);
    EXPECT_EQ(d[3 * 11 + 3], 7);  // on the upper-left edge
    EXPECT_EQ(d[7 * 11 + 7], 7);  // on the lower-right edge
    EXPECT_EQ(d[5 * 11 + 5], 0);  // the inside is left to the caller
}

}  // namespace
