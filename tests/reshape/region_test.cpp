// Working regions, eye rectangles, the collapse test and the turns of a face's points.
#include <gtest/gtest.h>

#include <vector>

#include "arena_pool.h"
#include "reshape_fixture.h"

namespace {

using reshape_test::Image;
using wdl::WdlPoint;

// 95 outline points with the eye and mouth corners given; every other point on a spread grid.
std::vector<int32_t> Outline(WdlPoint leftEye, WdlPoint rightEye, WdlPoint mouthLeft, WdlPoint mouthRight) {
    std::vector<int32_t> p(190);
    for (int n = 0; n < 95; ++n) {
        p[2 * n] = leftEye.x + (n % 10) * 7;
        p[2 * n + 1] = leftEye.y + (n / 10) * 9;
    }
    auto set = [&p](int n, WdlPoint q) {
        p[2 * n] = q.x;
        p[2 * n + 1] = q.y;
    };
    set(39, leftEye);
    set(57, rightEye);
    set(75, mouthLeft);
    set(81, mouthRight);
    return p;
}

class RegionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(pool_.manager(), nullptr);
        ASSERT_EQ(WDL_Init(pool_.manager(), WDL_MODE_EYE_ENLARGE, &ctx_), 0);
    }
    void TearDown() override {
        EXPECT_EQ(WDL_UnInit(ctx_), 0);
        EXPECT_TRUE(pool_.AllGivenBack());
    }
    int32_t Region(const Image& img, int32_t orientation, const std::vector<int32_t>& pts, int32_t mode,
                   int32_t intensity) {
        list_ = nullptr;
        return WDL_GetTransformRegion(ctx_, &img.desc, &face_, orientation, pts.data(),
                                      static_cast<int32_t>(pts.size() / 2), mode, intensity, &list_);
    }

    pexlin_test::ArenaPool pool_{1 << 20};
    WDL_CONTEXT* ctx_ = nullptr;
    WDL_REGIONLIST* list_ = nullptr;
    __tag_rect face_ = {0, 0, 10, 10};
};

TEST_F(RegionTest, RefusesBadInputBeforeTouchingTheContext) {
    Image even(0x601, 640, 480);
    const std::vector<int32_t> pts = Outline({200, 200}, {300, 200}, {220, 300}, {280, 300});
    const struct {
        const char* name;
        uint32_t format;
        int32_t w, h;
        int32_t pointCount;
        int32_t mode;
        int32_t intensity;
        int32_t expected;
    } cases[] = {
        {"641 wide 0x601", 0x601, 641, 480, 95, 2, 50, WDL_ERR_PARAM},
        {"481 high 0x605", 0x605, 640, 481, 95, 2, 50, WDL_ERR_PARAM},
        {"641 wide 0x801", 0x801, 641, 480, 95, 2, 50, WDL_OK},
        {"641 wide 0x802 odd height", 0x802, 641, 481, 95, 2, 50, WDL_OK},
        {"641 wide 0x501", 0x501, 641, 480, 95, 2, 50, WDL_ERR_PARAM},
        {"641 wide 0x506", 0x506, 641, 480, 95, 2, 50, WDL_ERR_PARAM},
        {"641 wide 0x603", 0x603, 641, 480, 95, 2, 50, WDL_ERR_PARAM},
        {"641 wide 0x803", 0x803, 641, 480, 95, 2, 50, WDL_ERR_PARAM},
        {"odd height 0x603", 0x603, 640, 481, 95, 2, 50, WDL_OK},
        {"RGB", 0x201, 640, 480, 95, 2, 50, WDL_ERR_UNSUPPORTED},
        {"zero width", 0x601, 0, 480, 95, 2, 50, WDL_ERR_PARAM},
        {"intensity 101", 0x601, 640, 480, 95, 2, 101, WDL_ERR_PARAM},
        {"intensity -1", 0x601, 640, 480, 95, 2, -1, WDL_ERR_PARAM},
        {"12 points", 0x601, 640, 480, 12, 2, 50, WDL_ERR_UNSUPPORTED},
        {"mode 4 with 16 points", 0x601, 640, 480, 16, 4, 50, WDL_ERR_PARAM},
        {"mode 5 with 4 points", 0x601, 640, 480, 4, 5, 50, WDL_ERR_PARAM},
    };
    for (const auto& c : cases) {
        __tag_VSVL_OFFSCREEN desc = even.desc;
        desc.format = c.format;
        desc.width = c.w;
        desc.height = c.h;
        list_ = nullptr;
        EXPECT_EQ(WDL_GetTransformRegion(ctx_, &desc, &face_, 1, pts.data(), c.pointCount, c.mode, c.intensity,
                                         &list_),
                  c.expected)
            << c.name;
        EXPECT_EQ(list_ != nullptr, c.expected == WDL_OK) << c.name;
    }
    EXPECT_EQ(WDL_GetTransformRegion(nullptr, &even.desc, &face_, 1, pts.data(), 95, 2, 50, &list_), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_GetTransformRegion(ctx_, &even.desc, nullptr, 1, pts.data(), 95, 2, 50, &list_), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_GetTransformRegion(ctx_, &even.desc, &face_, 1, nullptr, 95, 2, 50, &list_), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_GetTransformRegion(ctx_, &even.desc, &face_, 1, pts.data(), 95, 2, 50, nullptr), WDL_ERR_PARAM);
}

TEST_F(RegionTest, CollapsedKeyPointsRefuseTheFace) {
    Image img(0x601, 640, 480);
    const std::vector<int32_t> zero(190, 0);
    EXPECT_EQ(Region(img, 1, zero, 2, 50), WDL_ERR_PARAM);
    // Eye corners above the image: the clamped eye keys coincide in every stage.
    const std::vector<int32_t> above = Outline({340, -16}, {602, -22}, {398, 158}, {544, 161});
    EXPECT_EQ(Region(img, 1, above, 2, 50), WDL_ERR_PARAM);
    // The same face lower down is accepted.
    const std::vector<int32_t> inside = Outline({340, 60}, {602, 54}, {398, 234}, {544, 237});
    EXPECT_EQ(Region(img, 1, inside, 2, 50), WDL_OK);
}

TEST_F(RegionTest, WorkingRegionHoldsTheCornersWithMargins) {
    Image img(0x601, 640, 480);
    const std::vector<int32_t> pts = Outline({200, 200}, {300, 204}, {220, 300}, {280, 302});
    ASSERT_EQ(Region(img, 1, pts, WDL_MODE_EYE_ENLARGE, 50), WDL_OK);
    ASSERT_NE(list_, nullptr);
    EXPECT_EQ(list_->count, 1);
    // Eye mode: no slim widening; box 200..300 x 200..302, margins 2/5, 3/5 above, 2/5 below, then
    // moved down by a tenth of the height and aligned.
    const __tag_rect r = list_->rects[0];
    const int32_t top = (200 + 1 - 3 * 102 / 5) & ~1, bottom = (302 + 2 * 102 / 5) & ~1;
    const int32_t h = bottom - top;
    EXPECT_EQ(r.left, (200 + 1 - 40) & ~1);
    EXPECT_EQ(r.top, (top + (6554 * h + 0x8000) / 65536) & ~1);
    EXPECT_EQ(r.right - r.left, (((300 + 40) & ~1) - ((200 + 1 - 40) & ~1)) & ~3);
    EXPECT_EQ(r.bottom - r.top, h & ~3);
    for (int e = 1; e <= 2; ++e) {
        const __tag_rect eye = list_->rects[e];
        EXPECT_GE(eye.left, r.left);
        EXPECT_GE(eye.top, r.top);
        EXPECT_LE(eye.right, r.right);
        EXPECT_LE(eye.bottom, r.bottom);
        EXPECT_EQ(eye.left % 2, 0);
        EXPECT_EQ((eye.right - eye.left) % 4, 0);
    }
    // Eye 1 spans about 1.2 times the distance from corner 39 to the point 30 % of the way across.
    const int32_t w1 = list_->rects[1].right - list_->rects[1].left;
    EXPECT_NEAR(w1, 1.2 * (30 + 2 * 1), 4);
    EXPECT_LT(list_->rects[1].right, list_->rects[2].left + 1);
}

TEST_F(RegionTest, SlimModeWidensTheRegion) {
    Image img(0x601, 640, 480);
    const std::vector<int32_t> pts = Outline({200, 200}, {300, 204}, {220, 300}, {280, 302});
    ASSERT_EQ(Region(img, 1, pts, WDL_MODE_EYE_ENLARGE, 50), WDL_OK);
    const __tag_rect eyeOnly = list_->rects[0];
    ASSERT_EQ(Region(img, 1, pts, WDL_MODE_SLIM_FACE, 60), WDL_OK);
    const __tag_rect slim = list_->rects[0];
    EXPECT_LT(slim.left, eyeOnly.left);
    EXPECT_GT(slim.right, eyeOnly.right);
    EXPECT_GT(slim.bottom - slim.top, eyeOnly.bottom - eyeOnly.top);
    // The distortion region: width grows by 2 * (int)(w * 0.84 * 0.125).
    const int32_t w = ((300 + 40) & ~1) - ((200 + 1 - 40) & ~1);
    const int32_t dxw = static_cast<int32_t>(static_cast<float>(w) * (7.0f * 60 / 500.0f) * 0.125f);
    EXPECT_EQ(slim.right - slim.left, (w + 2 * dxw) & ~3);
}

TEST_F(RegionTest, FeaturePointsUseTheirCornerIndices) {
    Image img(0x601, 640, 480);
    const std::vector<int32_t> outline = Outline({200, 200}, {300, 204}, {220, 300}, {280, 302});
    std::vector<int32_t> sixteen(32, 7);
    const int idx[4] = {39, 57, 75, 81}, at[4] = {0, 7, 8, 10};
    for (int k = 0; k < 4; ++k) {
        sixteen[2 * at[k]] = outline[2 * idx[k]];
        sixteen[2 * at[k] + 1] = outline[2 * idx[k] + 1];
    }
    std::vector<int32_t> four;
    for (int k = 0; k < 4; ++k) {
        four.push_back(outline[2 * idx[k]]);
        four.push_back(outline[2 * idx[k] + 1]);
    }
    __tag_rect expected[3];
    ASSERT_EQ(Region(img, 1, outline, 2, 70), WDL_OK);
    for (int k = 0; k < 3; ++k) expected[k] = list_->rects[k];
    for (const std::vector<int32_t>* pts : {&sixteen, &four}) {
        ASSERT_EQ(Region(img, 1, *pts, 2, 70), WDL_OK);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(memcmp(&list_->rects[k], &expected[k], sizeof(__tag_rect)), 0) << k;
        }
    }
}

// A face turned 90 degrees in the image gives the regions of the upright face turned with it.
TEST_F(RegionTest, QuarterTurnedFaceMapsBackToTheSamePixels) {
    Image upright(0x601, 480, 640);
    const WdlPoint le{180, 200}, re{300, 204}, ml{200, 330}, mr{280, 332};
    ASSERT_EQ(Region(upright, 1, Outline(le, re, ml, mr), 2, 60), WDL_OK);
    __tag_rect up[3];
    for (int k = 0; k < 3; ++k) up[k] = list_->rects[k];

    // Image 640 x 480 whose upright frame (turned by 90) is the 480 x 640 image above:
    // upright (X, Y) = (H - y, x) with H = 480, so the image point is (Y, 480 - X).
    Image turned(0x601, 640, 480);
    auto back = [](WdlPoint p) { return WdlPoint{p.y, 480 - p.x}; };
    std::vector<int32_t> pts = Outline(back(le), back(re), back(ml), back(mr));
    ASSERT_EQ(Region(turned, 2, pts, 2, 60), WDL_OK);
    for (int k = 0; k < 3; ++k) {
        const __tag_rect r = list_->rects[k];
        // Turned back: left = up.top, top = 480 - up.right, aligned.
        EXPECT_NEAR(r.left, up[k].top, 2) << k;
        EXPECT_NEAR(r.top, 480 - up[k].right, 2) << k;
        EXPECT_NEAR(r.right - r.left, up[k].bottom - up[k].top, 4) << k;
        EXPECT_NEAR(r.bottom - r.top, up[k].right - up[k].left, 4) << k;
        EXPECT_EQ(r.left % 2, 0);
        EXPECT_EQ((r.bottom - r.top) % 4, 0);
    }
}

TEST(RegionGeometry, TurnsAreExactAndUndoThemselves) {
    const struct {
        int32_t angle;
        WdlPoint expected;  // of (10, 20) in a 100 x 60 frame
        int32_t tw, th;
    } cases[] = {
        {90, {40, 10}, 60, 100}, {270, {20, 90}, 60, 100}, {180, {90, 40}, 100, 60},
        {-90, {20, 90}, 60, 100}, {-270, {40, 10}, 60, 100}, {-180, {90, 40}, 100, 60},
    };
    for (const auto& c : cases) {
        WdlPoint p{10, 20};
        __tag_rect r = {10, 20, 30, 50};
        int32_t tw = 0, th = 0;
        wdl::wdlRotateRegions(100, 60, &r, 1, c.angle, &p, 1, &tw, &th);
        EXPECT_EQ(p.x, c.expected.x) << c.angle;
        EXPECT_EQ(p.y, c.expected.y) << c.angle;
        EXPECT_EQ(tw, c.tw);
        EXPECT_EQ(th, c.th);
        EXPECT_LE(r.left, r.right);
        EXPECT_LE(r.top, r.bottom);
        wdl::wdlRotateRegions(tw, th, &r, 1, -c.angle, &p, 1, nullptr, nullptr);
        EXPECT_EQ(p.x, 10);
        EXPECT_EQ(p.y, 20);
        EXPECT_EQ(r.left, 10);
        EXPECT_EQ(r.top, 20);
        EXPECT_EQ(r.right, 30);
        EXPECT_EQ(r.bottom, 50);
    }
}

TEST(RegionGeometry, EyeRectanglesWidenWithIntensityAndShareOverlaps) {
    // Corners 30 apart: at intensity 100 each moves out by 30 / 16 * 2 = 3 pixels.
    WdlPoint p1{0, 50}, p2{30, 50}, p3{100, 50}, p4{130, 50};
    __tag_rect eyes[2];
    wdl::wdlCalcBubbleRect(&p1, &p2, &p3, &p4, 100, eyes);
    EXPECT_EQ(p1.x, -3);
    EXPECT_EQ(p2.x, 33);
    EXPECT_EQ(eyes[0].right - eyes[0].left, (36 * 1024 * 1229) >> 20);
    EXPECT_EQ(eyes[0].bottom - eyes[0].top, (36 * 1024 * 819) >> 20);
    // Overlapping eyes meet at the mean edge.
    WdlPoint q1{0, 50}, q2{40, 50}, q3{44, 50}, q4{84, 50};
    wdl::wdlCalcBubbleRect(&q1, &q2, &q3, &q4, 50, eyes);
    EXPECT_EQ(eyes[0].right, eyes[1].left);
    // Coinciding corners give an empty rectangle.
    WdlPoint a{10, 10}, b{10, 10};
    __tag_rect r;
    wdl::wdlEyeRect(&a, &b, &r);
    EXPECT_EQ(r.right - r.left, 0);
}

}  // namespace

// Outlines reaching past the image edges (faces cut by the frame): every region handed to the warps
// lies inside the image, for every mode and turn, and the expression regions keep the rectangles the
// list gives (the driver finds a region by its rectangle).
TEST_F(RegionTest, RegionsOfFacesCutByTheFrameStayInsideTheImage) {
    const int32_t W = 160, H = 120;
    Image img(0x601, W, H);
    // Eye corners, mouth corners, nose wings and inner eye corners inside; the contour points 3 and 15
    // (the cheek regions' outer ends) past the left and right edges, or past the top and bottom in
    // the turned frames.
    std::vector<int32_t> pts = Outline({40, 40}, {120, 42}, {60, 90}, {100, 91});
    auto set = [&pts](int n, int32_t x, int32_t y) {
        pts[2 * n] = x;
        pts[2 * n + 1] = y;
    };
    set(45, 62, 42);
    set(51, 98, 42);
    set(67, 70, 70);
    set(70, 90, 70);
    set(3, -40, 70);
    set(15, W + 40, 70);
    // Point (x, y) of the upright face in an image turned for each orientation (turned frame H x W).
    auto turned = [&](int32_t orientation) {
        std::vector<int32_t> q = pts;
        for (size_t k = 0; k < q.size(); k += 2) {
            const int32_t x = pts[k], y = pts[k + 1];
            switch (orientation) {
                case 2: q[k] = y; q[k + 1] = W - x; break;
                case 3: q[k] = H - y; q[k + 1] = x; break;
                case 4: q[k] = W - x; q[k + 1] = H - y; break;
                default: break;
            }
        }
        return q;
    };
    for (int32_t orientation = 1; orientation <= 4; ++orientation) {
        const bool quarter = orientation == 2 || orientation == 3;
        Image frame(0x601, quarter ? H : W, quarter ? W : H);
        const std::vector<int32_t> q = turned(orientation);
        for (int32_t mode = 0; mode <= 5; ++mode) {
            SCOPED_TRACE(orientation);
            SCOPED_TRACE(mode);
            ASSERT_EQ(Region(frame, orientation, q, mode, 100), WDL_OK);
            ASSERT_GE(list_->count, 1);
            for (int32_t k = 0; k < list_->count; ++k) {
                const __tag_rect r = list_->rects[k];
                EXPECT_GE(r.left, 0) << k;
                EXPECT_GE(r.top, 0) << k;
                EXPECT_LE(r.right, frame.w) << k;
                EXPECT_LE(r.bottom, frame.h) << k;
            }
            if (mode < 3) continue;
            int32_t n = 0;
            for (const wdl::WDL_EXPREGION* r = ctx_->faceParams->regions; r != nullptr; r = r->next, ++n) {
                ASSERT_LT(n, list_->count);
                const __tag_rect l = list_->rects[n];
                EXPECT_EQ(r->left, l.left) << n;
                EXPECT_EQ(r->top, l.top) << n;
                EXPECT_EQ(r->right, l.right) << n;
                EXPECT_EQ(r->bottom, l.bottom) << n;
            }
            EXPECT_EQ(n, list_->count);
            wdl::wdlReleaseExpRegion(pool_.manager(), ctx_->faceParams);
        }
    }
}

// Points from a caller that are nowhere near the image (garbage in the face record): the face is
// refused or its regions stay inside the image, without overflow in the point arithmetic.
TEST_F(RegionTest, PointsFarOutsideTheImageAreHandledSafely) {
    const int32_t W = 160, H = 120;
    Image img(0x601, W, H);
    const std::vector<int32_t> inside = Outline({40, 40}, {120, 42}, {60, 90}, {100, 91});
    std::vector<std::vector<int32_t>> sets;
    sets.push_back(std::vector<int32_t>(190, INT32_MAX));
    sets.push_back(std::vector<int32_t>(190, INT32_MIN));
    std::vector<int32_t> alternating(190);
    for (size_t k = 0; k < alternating.size(); ++k) alternating[k] = (k / 2) % 2 == 0 ? INT32_MAX : INT32_MIN;
    sets.push_back(alternating);
    // One wild coordinate in each of the points the regions read, the others in place.
    for (int n : {3, 15, 39, 45, 51, 57, 67, 70, 75, 81}) {
        for (int32_t wild : {INT32_MIN, INT32_MAX}) {
            std::vector<int32_t> one = inside;
            one[2 * n] = wild;
            sets.push_back(one);
            one = inside;
            one[2 * n + 1] = wild;
            sets.push_back(one);
        }
    }
    for (size_t k = 0; k < sets.size(); ++k) {
        for (int32_t orientation = 1; orientation <= 4; ++orientation) {
            for (int32_t mode = 0; mode <= 5; ++mode) {
                const int32_t res = Region(img, orientation, sets[k], mode, 100);
                ASSERT_TRUE(res == WDL_OK || res == WDL_ERR_PARAM) << k << " " << orientation << " " << mode;
                if (res == WDL_OK) {
                    for (int32_t n = 0; n < list_->count; ++n) {
                        const __tag_rect r = list_->rects[n];
                        const bool empty = r.right - r.left <= 2 || r.bottom - r.top <= 2;
                        EXPECT_TRUE(empty || (r.left >= 0 && r.top >= 0 && r.right <= W && r.bottom <= H))
                            << k << " " << orientation << " " << mode;
                    }
                }
                wdl::wdlReleaseExpRegion(pool_.manager(), ctx_->faceParams);
            }
        }
    }
}

// A context keeps the expression regions of the last face it was given only: a second face does not
// see the first one's regions, and a failed face leaves none behind.
TEST_F(RegionTest, ExpressionRegionsOfEarlierCallsAreDropped) {
    Image img(0x601, 320, 240);
    const std::vector<int32_t> first = Outline({40, 40}, {120, 42}, {60, 120}, {100, 121});
    const std::vector<int32_t> second = Outline({180, 60}, {260, 62}, {200, 140}, {240, 141});
    auto regions = [this] {
        int n = 0;
        for (const wdl::WDL_EXPREGION* r = ctx_->faceParams->regions; r != nullptr; r = r->next) ++n;
        return n;
    };
    ASSERT_EQ(Region(img, 1, first, WDL_MODE_EXPRESSION_1, 80), WDL_OK);
    ASSERT_EQ(regions(), 1);
    const __tag_rect a = list_->rects[0];
    ASSERT_EQ(Region(img, 1, second, WDL_MODE_EXPRESSION_1, 80), WDL_OK);
    EXPECT_EQ(regions(), 1);
    EXPECT_EQ(list_->count, 1);
    EXPECT_GT(list_->rects[0].left, a.right);
    wdl::wdlReleaseExpRegion(pool_.manager(), ctx_->faceParams);
    // Too little memory for the second cheek region: 4, and nothing kept.
    int32_t refused = 0;
    for (uint32_t size = 512; size < 8192; size += 32) {
        pexlin_test::ArenaPool small(size);
        WDL_CONTEXT* ctx = nullptr;
        if (small.manager() == nullptr || WDL_Init(small.manager(), WDL_MODE_EXPRESSION_2, &ctx) != 0) continue;
        WDL_REGIONLIST* list = nullptr;
        const int32_t res = WDL_GetTransformRegion(ctx, &img.desc, &face_, 1, first.data(), 95,
                                                   WDL_MODE_EXPRESSION_2, 80, &list);
        if (res == WDL_ERR_NOMEM) {
            ++refused;
            EXPECT_EQ(ctx->faceParams->regions, nullptr) << size;
        }
        EXPECT_EQ(WDL_UnInit(ctx), 0);
        EXPECT_TRUE(small.AllGivenBack());
    }
    EXPECT_GT(refused, 0);
}
