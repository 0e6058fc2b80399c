// The reshaping interface: contexts, levels, the per-image driver and the per-region driver.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "arena_pool.h"
#include "component_checks.h"
#include "reshape_fixture.h"

namespace {

using reshape_test::Image;
using reshape_test::Noise;

// 95 points of a face in a 160 x 120 image: eye corners 39, 57, mouth corners 75, 81, the inner eye
// corners and nostril wings for the expression slots; the rest spread over the face.
std::vector<int32_t> FacePoints(int32_t dx = 0, int32_t dy = 0) {
    std::vector<int32_t> p(190);
    for (int n = 0; n < 95; ++n) {
        p[2 * n] = 50 + (n % 10) * 6 + dx;
        p[2 * n + 1] = 35 + (n / 10) * 6 + dy;
    }
    auto set = [&p, dx, dy](int n, int32_t x, int32_t y) {
        p[2 * n] = x + dx;
        p[2 * n + 1] = y + dy;
    };
    set(3, 52, 62);
    set(15, 108, 62);
    set(39, 55, 45);
    set(45, 72, 46);
    set(51, 88, 46);
    set(57, 105, 45);
    set(67, 73, 62);
    set(70, 87, 62);
    set(75, 64, 80);
    set(81, 96, 80);
    return p;
}

Image Photo(uint32_t format, int32_t w = 160, int32_t h = 120) {
    Image img(format, w, h);
    img.Fill([](int32_t x, int32_t y) { return static_cast<uint8_t>(Noise(x / 3, y / 3, 7) / 2 + x / 2); },
             [](int32_t x, int32_t y, int k) { return Noise(x, y, 8 + k); });
    return img;
}

class TransformTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(pool_.manager(), nullptr); }
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }

    // One context of `mode` at `level` over the faces, into dst (or null).
    int32_t Run(int32_t mode, int32_t level, Image& src, const WDL_FACEINPUT& faces, __tag_VSVL_OFFSCREEN* dst) {
        WDL_CONTEXT* ctx = nullptr;
        int32_t res = WDL_Init(pool_.manager(), mode, &ctx);
        if (res != 0) return 1000 + res;
        WDL_SetIntensity(ctx, level);
        res = WDL_Transform(ctx, &src.desc, &faces, dst);
        EXPECT_EQ(WDL_UnInit(ctx), 0);
        return res;
    }
    int32_t RunOne(int32_t mode, int32_t level, Image& src, std::vector<int32_t> pts, int32_t orientation = 1) {
        __tag_rect rect = {40, 20, 120, 100};
        const WDL_FACEINPUT faces = {&rect, &orientation, 1, pts.data(), static_cast<int32_t>(pts.size() / 2)};
        return Run(mode, level, src, faces, &src.desc);
    }

    pexlin_test::ArenaPool pool_{4u << 20};
};

TEST_F(TransformTest, CreationStoresModeAndDefaultLevelAndFailsCleanly) {
    WDL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(WDL_Init(pool_.manager(), 9, &ctx), 0);
    EXPECT_EQ(ctx->mode, 9);
    EXPECT_EQ(ctx->intensity, 50);
    const struct {
        int32_t level, stored;
    } levels[] = {{-5, 0}, {0, 0}, {1, 5}, {4, 5}, {5, 5}, {77, 77}, {100, 100}, {101, 100}};
    for (const auto& l : levels) {
        EXPECT_EQ(WDL_SetIntensity(ctx, l.level), 0);
        EXPECT_EQ(ctx->intensity, l.stored) << l.level;
    }
    EXPECT_EQ(WDL_UnInit(ctx), 0);
    EXPECT_EQ(WDL_Init(pool_.manager(), 1, nullptr), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_InitTransform(pool_.manager(), nullptr), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_SetIntensity(nullptr, 5), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_UnInit(nullptr), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_UninitTransform(nullptr), WDL_OK);
    WDL_CONTEXT* none = nullptr;
    EXPECT_EQ(WDL_UninitTransform(&none), WDL_OK);
    // Every failing allocation gives 4 and takes nothing.
    for (uint32_t size = 64; size < 2048; size += 16) {
        pexlin_test::ArenaPool small(size);
        if (small.manager() == nullptr) continue;
        WDL_CONTEXT* c = reinterpret_cast<WDL_CONTEXT*>(&size);
        const int32_t res = WDL_Init(small.manager(), 1, &c);
        if (res == 0) {
            EXPECT_EQ(WDL_UnInit(c), 0);
        } else {
            EXPECT_EQ(res, WDL_ERR_NOMEM);
            EXPECT_EQ(c, nullptr);
        }
        EXPECT_TRUE(small.AllGivenBack()) << size;
    }
}

TEST_F(TransformTest, VersionIsCopiedIntoTheCallersRecord) {
    COMPONENT_VERSION v;
    memset(&v, 0, sizeof(v));
    EXPECT_EQ(WDL_GetVersion(&v), &v);
    EXPECT_TRUE(pexlin_test::HasVersion(v, {1, 1, 0, 18, "1.1.0.18", "05/28/2013"}));
    ASSERT_NE(v.notice, nullptr);
    EXPECT_GT(strlen(v.notice), 0u);
    EXPECT_EQ(WDL_GetVersion(nullptr), nullptr);
}

TEST_F(TransformTest, EyeAndSlimLevelsChangeOnlyTheFace) {
    for (uint32_t format : {0x601u, 0x605u, 0x603u, 0x801u, 0x802u, 0x803u, 0x501u, 0x506u}) {
        for (int32_t mode : {WDL_MODE_EYE_ENLARGE, WDL_MODE_SLIM_FACE, WDL_MODE_BOTH}) {
            SCOPED_TRACE(format);
            SCOPED_TRACE(mode);
            const Image original = Photo(format);
            Image img = original;
            ASSERT_EQ(RunOne(mode, 100, img, FacePoints()), 0);
            EXPECT_FALSE(img.SamePixels(original));
            // Far from the face nothing moves.
            for (int32_t y = 0; y < 120; ++y) {
                for (int32_t x : {0, 1, 2, 157, 158, 159}) ASSERT_EQ(img.Y(x, y), original.Y(x, y));
            }
        }
    }
}

TEST_F(TransformTest, LevelZeroLeavesBothImagesAndLowLevelsActAsFive) {
    const Image original = Photo(0x601);
    Image img = original;
    Image out = Photo(0x603);
    const Image outBefore = out;
    std::vector<int32_t> pts = FacePoints();
    __tag_rect rect = {0, 0, 1, 1};
    int32_t orientation = 1;
    const WDL_FACEINPUT faces = {&rect, &orientation, 1, pts.data(), 95};
    for (int32_t mode : {0, 1, 2}) {
        EXPECT_EQ(Run(mode, 0, img, faces, &out.desc), 0);
        EXPECT_TRUE(img.SamePixels(original));
        EXPECT_TRUE(out.SamePixels(outBefore));
    }
    Image five = original;
    ASSERT_EQ(RunOne(WDL_MODE_BOTH, 5, five, FacePoints()), 0);
    EXPECT_FALSE(five.SamePixels(original));
    for (int32_t level : {1, 2, 3, 4}) {
        Image low = original;
        ASSERT_EQ(RunOne(WDL_MODE_BOTH, level, low, FacePoints()), 0);
        EXPECT_TRUE(low.SamePixels(five)) << level;
    }
}

TEST_F(TransformTest, SeparateDestinationGetsTheResultAndMustMatch) {
    const Image original = Photo(0x601);
    Image inPlace = original;
    ASSERT_EQ(RunOne(WDL_MODE_BOTH, 80, inPlace, FacePoints()), 0);
    Image src = original;
    Image dst(0x601, 160, 120);
    std::vector<int32_t> pts = FacePoints();
    __tag_rect rect = {0, 0, 1, 1};
    int32_t orientation = 1;
    const WDL_FACEINPUT faces = {&rect, &orientation, 1, pts.data(), 95};
    ASSERT_EQ(Run(WDL_MODE_BOTH, 80, src, faces, &dst.desc), 0);
    EXPECT_TRUE(src.SamePixels(original));
    EXPECT_TRUE(dst.SamePixels(inPlace));
    for (auto size : {std::pair<uint32_t, int32_t>{0x603, 160}, {0x601, 162}}) {
        Image wrong(size.first, size.second, 120);
        const Image before = wrong;
        EXPECT_EQ(Run(WDL_MODE_BOTH, 80, src, faces, &wrong.desc), WDL_ERR_PARAM);
        EXPECT_TRUE(wrong.SamePixels(before));
    }
    // Odd sizes that the layouts accept: the destination is a whole copy of the result, down to the
    // chroma of the last row and column.
    const struct {
        uint32_t format;
        int32_t w, h;
    } odd[] = {{0x801, 161, 121}, {0x802, 161, 120}, {0x803, 160, 121}, {0x603, 160, 121}};
    for (const auto& o : odd) {
        SCOPED_TRACE(o.format);
        const Image from = Photo(o.format, o.w, o.h);
        Image same = from;
        ASSERT_EQ(Run(WDL_MODE_BOTH, 80, same, faces, &same.desc), 0);
        EXPECT_FALSE(same.SamePixels(from));
        Image input = from;
        Image out(o.format, o.w, o.h);
        ASSERT_EQ(Run(WDL_MODE_BOTH, 80, input, faces, &out.desc), 0);
        EXPECT_TRUE(input.SamePixels(from));
        for (int32_t y = 0; y < o.h; ++y) {
            for (int32_t x = 0; x < o.w; ++x) ASSERT_EQ(out.Y(x, y), same.Y(x, y)) << x << "," << y;
        }
        for (int32_t y = 0; y < out.ChromaRows(); ++y) {
            for (int32_t x = 0; x < out.ChromaCols(); ++x) {
                for (int k = 0; k < 2; ++k) ASSERT_EQ(out.C(x, y, k), same.C(x, y, k)) << x << "," << y << "," << k;
            }
        }
    }
    // The expression modes write the destination region by region: a destination of another size or
    // layout is refused as well, before any pixel changes.
    const struct {
        uint32_t format;
        int32_t w, h;
    } wrongs[] = {{0x601, 64, 48}, {0x601, 160, 60}, {0x801, 160, 120}, {0x501, 160, 120}};
    for (int32_t mode : {WDL_MODE_EXPRESSION_1, WDL_MODE_EXPRESSION_2}) {
        for (const auto& w : wrongs) {
            SCOPED_TRACE(mode);
            SCOPED_TRACE(w.format);
            Image wrong(w.format, w.w, w.h);
            const Image before = wrong;
            EXPECT_EQ(Run(mode, 80, src, faces, &wrong.desc), WDL_ERR_PARAM);
            EXPECT_TRUE(wrong.SamePixels(before));
            EXPECT_TRUE(src.SamePixels(original));
        }
        // A destination like the source is written.
        Image out(0x601, 160, 120);
        const Image blank = out;
        ASSERT_EQ(Run(mode, 80, src, faces, &out.desc), 0);
        EXPECT_FALSE(out.SamePixels(blank));
    }
}

TEST_F(TransformTest, FacesAreWalkedInOrderAndBadOnesSkipped) {
    const Image original = Photo(0x601, 320, 120);
    std::vector<int32_t> both = FacePoints();
    const std::vector<int32_t> second = FacePoints(160, 0);
    both.insert(both.end(), second.begin(), second.end());
    __tag_rect rects[2] = {};
    auto changedIn = [&](const Image& img, int32_t x0, int32_t x1) {
        for (int32_t y = 0; y < 120; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                if (img.Y(x, y) != original.Y(x, y)) return true;
            }
        }
        return false;
    };
    // Orientation 0 or 5 skips a face; the other is processed.
    for (int32_t skipped : {0, 5}) {
        Image img = original;
        int32_t orientations[2] = {skipped, 1};
        const WDL_FACEINPUT faces = {rects, orientations, 2, both.data(), 190};
        ASSERT_EQ(Run(WDL_MODE_BOTH, 90, img, faces, &img.desc), 0);
        EXPECT_FALSE(changedIn(img, 0, 160));
        EXPECT_TRUE(changedIn(img, 160, 320));
    }
    // No face: nothing to do.
    Image img = original;
    int32_t up[2] = {1, 1};
    const WDL_FACEINPUT none = {rects, up, 0, both.data(), 0};
    EXPECT_EQ(Run(WDL_MODE_BOTH, 90, img, none, &img.desc), 0);
    EXPECT_TRUE(img.SamePixels(original));
    // Null arguments.
    WDL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(WDL_Init(pool_.manager(), 2, &ctx), 0);
    const WDL_FACEINPUT noOrientations = {rects, nullptr, 2, both.data(), 190};
    EXPECT_EQ(WDL_Transform(ctx, &img.desc, &noOrientations, nullptr), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_Transform(ctx, nullptr, &none, nullptr), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_Transform(ctx, &img.desc, nullptr, nullptr), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_Transform(nullptr, &img.desc, &none, nullptr), WDL_ERR_PARAM);
    // An image without one of the planes its layout has, as source or as destination.
    for (uint32_t format : {0x601u, 0x603u, 0x801u, 0x501u}) {
        const int32_t planes = format == 0x501 ? 1 : (format == 0x801 ? 2 : 3);
        std::vector<int32_t> pts = FacePoints();
        __tag_rect rect = {0, 0, 1, 1};
        int32_t o = 1;
        const WDL_FACEINPUT one = {&rect, &o, 1, pts.data(), 95};
        for (int32_t missing = 0; missing < planes; ++missing) {
            for (bool inDestination : {false, true}) {
                SCOPED_TRACE(format);
                SCOPED_TRACE(missing);
                Image src = Photo(format);
                const Image before = src;
                Image out(format, 160, 120);
                __tag_VSVL_OFFSCREEN broken = inDestination ? out.desc : src.desc;
                broken.plane[missing] = nullptr;
                EXPECT_EQ(WDL_Transform(ctx, inDestination ? &src.desc : &broken, &one,
                                        inDestination ? &broken : nullptr),
                          WDL_ERR_PARAM);
                EXPECT_TRUE(src.SamePixels(before));
                // The region driver alike.
                __tag_rect r = {0, 0, 64, 48};
                Image region = Photo(format, 64, 48);
                __tag_VSVL_OFFSCREEN view = region.desc;
                view.plane[missing] = nullptr;
                EXPECT_EQ(WDL_DoTransform(ctx, &view, nullptr, &r), WDL_ERR_PARAM);
            }
        }
    }
    // A face list without points is refused by the region step.
    const WDL_FACEINPUT noPoints = {rects, up, 2, nullptr, 190};
    EXPECT_EQ(WDL_Transform(ctx, &img.desc, &noPoints, nullptr), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_UnInit(ctx), 0);
    EXPECT_TRUE(img.SamePixels(original));
}

TEST_F(TransformTest, FailureAfterAChangedFaceSaysTheImageIsPartChanged) {
    const Image original = Photo(0x601, 320, 120);
    std::vector<int32_t> pts = FacePoints();
    const std::vector<int32_t> collapsed(190, 0);
    std::vector<int32_t> goodThenBad = pts;
    goodThenBad.insert(goodThenBad.end(), collapsed.begin(), collapsed.end());
    std::vector<int32_t> badThenGood = collapsed;
    badThenGood.insert(badThenGood.end(), pts.begin(), pts.end());
    __tag_rect rects[2] = {};
    int32_t up[2] = {1, 1};
    Image a = original;
    const WDL_FACEINPUT first = {rects, up, 2, goodThenBad.data(), 190};
    EXPECT_EQ(Run(WDL_MODE_SLIM_FACE, 90, a, first, &a.desc), WDL_ERR_PARAM | WDL_PART_CHANGED);
    EXPECT_FALSE(a.SamePixels(original));
    Image b = original;
    const WDL_FACEINPUT second = {rects, up, 2, badThenGood.data(), 190};
    EXPECT_EQ(Run(WDL_MODE_SLIM_FACE, 90, b, second, &b.desc), WDL_ERR_PARAM);
    EXPECT_TRUE(b.SamePixels(original));
}

// Pixel (x, y) of a 160 x 160 planar 4:2:0 image turned for `orientation` (2: 90, 3: 270, 4: 180)
// shows the upright pixel Upright(x, y); points map the same way as the driver turns them back.
struct Turn {
    int32_t orientation, n;
    int32_t shift;  // 1 for luma: the driver's turn of points, n - y (wrapping at 0); 0 for chroma
    void Upright(int32_t x, int32_t y, int32_t* ux, int32_t* uy) const {
        switch (orientation) {
            case 2: *ux = (n - 1 - y + shift) % n; *uy = x; break;
            case 3: *ux = y; *uy = (n - 1 - x + shift) % n; break;
            case 4: *ux = (n - 1 - x + shift) % n; *uy = (n - 1 - y + shift) % n; break;
            default: *ux = x; *uy = y; break;
        }
    }
    void PointFromUpright(int32_t ux, int32_t uy, int32_t* x, int32_t* y) const {
        switch (orientation) {
            case 2: *x = uy; *y = n - ux; break;
            case 3: *x = n - uy; *y = ux; break;
            case 4: *x = n - ux; *y = n - uy; break;
            default: *x = ux; *y = uy; break;
        }
    }
    // The image `from` turned (turnBack false) or turned back to upright (turnBack true).
    Image Apply(const Image& from, bool turnBack) const {
        Image out = from;
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) {
                int32_t ux, uy;
                Upright(x, y, &ux, &uy);
                if (turnBack) out.Y(ux, uy) = from.Y(x, y);
                else out.Y(x, y) = from.Y(ux, uy);
            }
        const Turn half = {orientation, n / 2, 0};
        for (int32_t y = 0; y < n / 2; ++y)
            for (int32_t x = 0; x < n / 2; ++x) {
                int32_t ux, uy;
                half.Upright(x, y, &ux, &uy);
                for (int k = 0; k < 2; ++k) {
                    if (turnBack) out.C(ux, uy, k) = from.C(x, y, k);
                    else out.C(x, y, k) = from.C(ux, uy, k);
                }
            }
        return out;
    }
};

// A face turned with the image is warped as the upright face is: turned back, the result changes the
// same pixels as the upright result and lies close to it, and nothing far from the face changes. At
// 180 degrees the rows are the upright ones mirrored; at 90 and 270 the kernels have their own
// fall-off (no 0.6 floor), so their samples differ more (a face warped as if upright differs by more
// than the whole upright change).
TEST_F(TransformTest, TurnedFacesAreWarpedWhereTheyAre) {
    const int32_t n = 160;
    const Image original = Photo(0x601, n, n);
    const std::vector<int32_t> upPts = FacePoints(0, 20);
    Image upright = original;
    ASSERT_EQ(RunOne(WDL_MODE_BOTH, 100, upright, upPts), 0);
    int32_t changed = 0;
    int64_t change = 0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            changed += upright.Y(x, y) != original.Y(x, y);
            change += std::abs(upright.Y(x, y) - original.Y(x, y));
        }
    ASSERT_GT(changed, 5000);
    for (int32_t orientation : {2, 3, 4}) {
        SCOPED_TRACE(orientation);
        const Turn t = {orientation, n, 1};
        Image img = t.Apply(original, false);
        std::vector<int32_t> pts(upPts.size());
        for (size_t k = 0; k < pts.size(); k += 2) t.PointFromUpright(upPts[k], upPts[k + 1], &pts[k], &pts[k + 1]);
        int32_t ax, ay, bx, by;
        t.PointFromUpright(40, 20, &ax, &ay);
        t.PointFromUpright(120, 100, &bx, &by);
        __tag_rect rect = {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
        int32_t o = orientation;
        const WDL_FACEINPUT faces = {&rect, &o, 1, pts.data(), static_cast<int32_t>(pts.size() / 2)};
        ASSERT_EQ(Run(WDL_MODE_BOTH, 100, img, faces, &img.desc), 0);
        const Image back = t.Apply(img, true);
        int32_t far = 0, otherSet = 0;
        int64_t diff = 0;
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) {
                const bool moved = back.Y(x, y) != original.Y(x, y);
                far += (x < 20 || x >= 140 || y < 10 || y >= 150) && moved;
                otherSet += moved != (upright.Y(x, y) != original.Y(x, y));
                diff += std::abs(back.Y(x, y) - upright.Y(x, y));
            }
        EXPECT_EQ(far, 0);
        EXPECT_LT(otherSet, changed / 10);
        EXPECT_LT(diff, orientation == 4 ? change / 10 : change / 2);
    }
}

TEST_F(TransformTest, ExpressionModesChangeTheirRegions) {
    for (int32_t orientation : {1, 2}) {
        for (int32_t mode : {WDL_MODE_EXPRESSION_1, WDL_MODE_EXPRESSION_2, WDL_MODE_NOSE_HIGHLIGHT}) {
            SCOPED_TRACE(mode);
            SCOPED_TRACE(orientation);
            const Image original = Photo(0x601, 160, 160);
            Image img = original;
            std::vector<int32_t> pts = FacePoints(0, 10);
            if (orientation == 2) {
                // The same face turned: image point (y, 160 - x) of the upright point (x, y).
                for (size_t n = 0; n < pts.size(); n += 2) {
                    const int32_t x = pts[n], y = pts[n + 1];
                    pts[n] = y;
                    pts[n + 1] = 160 - x;
                }
            }
            ASSERT_EQ(RunOne(mode, 100, img, pts, orientation), 0);
            EXPECT_FALSE(img.SamePixels(original));
        }
    }
    Image img = Photo(0x601);
    EXPECT_EQ(RunOne(6, 50, img, FacePoints()), WDL_ERR_UNSUPPORTED);
    const std::vector<int32_t> all = FacePoints();
    const std::vector<int32_t> sixteen(all.begin(), all.begin() + 32);
    EXPECT_EQ(RunOne(WDL_MODE_NOSE_HIGHLIGHT, 50, img, sixteen), WDL_ERR_PARAM);
}

// A face cut by the frame: its contour runs past both sides of the image, a little or very far.
// The cheek regions of mode 4 reach past the image and are cut to it; every mode warps inside the
// image only: the first two columns (never written by a warp whose region starts at the left edge)
// and the padding after each row keep their bytes.
TEST_F(TransformTest, FacesCutByTheFrameAreWarpedInsideTheImage) {
    for (int32_t reach : {40, 100000, INT32_MAX}) {
        std::vector<int32_t> pts = FacePoints();
        pts[2 * 3] = -reach;
        pts[2 * 15] = reach > 1000 ? reach : 160 + reach;
        for (int32_t mode = 0; mode <= 5; ++mode) {
            SCOPED_TRACE(reach);
            SCOPED_TRACE(mode);
            const Image original = Photo(0x601);
            Image img = original;
            ASSERT_EQ(RunOne(mode, 100, img, pts), 0);
            // The cheeks' pairs of a contour very far away lie outside their regions.
            if (reach < 1000 || mode != WDL_MODE_EXPRESSION_2) {
                EXPECT_FALSE(img.SamePixels(original));
            }
            for (int32_t y = 0; y < 120; ++y) {
                for (int32_t x : {0, 1}) ASSERT_EQ(img.Y(x, y), original.Y(x, y)) << x << "," << y;
                for (int32_t x = 160; x < img.desc.pitch[0]; ++x) {
                    ASSERT_EQ(img.planes[0][y * img.desc.pitch[0] + x], 0xEE) << x << "," << y;
                }
            }
        }
    }
}

// With too little memory for an expression warp or the highlight the face is not changed and the
// call says so: a result of 0 always comes with a changed face, and nothing is kept.
TEST_F(TransformTest, ExpressionModesReportMemoryTheyCouldNotHave) {
    const Image original = Photo(0x601);
    std::vector<int32_t> pts = FacePoints();
    int32_t orientation = 1;
    __tag_rect rect = {40, 20, 120, 100};
    const WDL_FACEINPUT faces = {&rect, &orientation, 1, pts.data(), 95};
    for (int32_t mode : {WDL_MODE_EXPRESSION_1, WDL_MODE_EXPRESSION_2, WDL_MODE_NOSE_HIGHLIGHT}) {
        int32_t failures = 0, successes = 0;
        for (uint32_t size = 1024; size < 64 * 1024; size += 256) {
            pexlin_test::ArenaPool small(size);
            if (small.manager() == nullptr) continue;
            WDL_CONTEXT* ctx = nullptr;
            if (WDL_Init(small.manager(), mode, &ctx) != 0) continue;
            WDL_SetIntensity(ctx, 100);
            Image img = original;
            const int32_t res = WDL_Transform(ctx, &img.desc, &faces, nullptr);
            EXPECT_EQ(WDL_UnInit(ctx), 0);
            EXPECT_TRUE(small.AllGivenBack()) << size;
            if (res == 0) {
                ++successes;
                EXPECT_FALSE(img.SamePixels(original)) << mode << " " << size;
            } else {
                ++failures;
                EXPECT_EQ(res & ~WDL_PART_CHANGED, WDL_ERR_NOMEM) << mode << " " << size;
                if ((res & WDL_PART_CHANGED) == 0) {
                    EXPECT_TRUE(img.SamePixels(original)) << mode << " " << size;
                }
            }
        }
        EXPECT_GT(failures, 0) << mode;
        EXPECT_GT(successes, 0) << mode;
    }
}

// The region driver with hand-set eye rectangles over a 64 x 48 working region.
class RegionDriverTest : public TransformTest {
protected:
    void SetUp() override {
        TransformTest::SetUp();
        ASSERT_EQ(WDL_Init(pool_.manager(), WDL_MODE_EYE_ENLARGE, &ctx_), 0);
        WDL_SetIntensity(ctx_, 100);
        ctx_->regions->count = 1;
        ctx_->regions->rects[0] = region_;
        ctx_->model->orientation = 1;
    }
    void TearDown() override {
        EXPECT_EQ(WDL_UnInit(ctx_), 0);
        TransformTest::TearDown();
    }
    // The bubble alone over the eye at (x, y) of the region image, without sharpening.
    Image BubbleOnly(const Image& img, int32_t x, int32_t y, int32_t w, int32_t h) {
        Image eye(0x601, w, h);
        eye.Fill([&](int32_t i, int32_t j) { return img.Y(x + i, y + j); },
                 [&](int32_t i, int32_t j, int k) { return img.C(x / 2 + i, y / 2 + j, k); });
        Image out = eye;
        wdl::WDL_WARPMODEL m;
        memset(&m, 0, sizeof(m));
        wdl::wdlInitBubble(100, &m);
        EXPECT_EQ(wdl::wdlCallForModel(nullptr, &m, &eye.desc, &out.desc, 1, 2, 100, 0x601), 0);
        return out;
    }

    WDL_CONTEXT* ctx_ = nullptr;
    __tag_rect region_ = {100, 60, 164, 108};
};

TEST_F(RegionDriverTest, SmallEyesAreWarpedButNotSharpened) {
    Image img = Photo(0x601, 64, 48);
    const Image original = img;
    ctx_->regions->rects[1] = {104, 64, 112, 76};  // 8 x 12: too narrow for sharpening
    ctx_->regions->rects[2] = {130, 64, 132, 80};  // 2 wide: not warped
    ASSERT_EQ(WDL_DoTransform(ctx_, &img.desc, nullptr, &region_), 0);
    const Image expected = BubbleOnly(original, 4, 4, 8, 12);
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            const bool inEye = x >= 4 && x < 12 && y >= 4 && y < 16;
            ASSERT_EQ(img.Y(x, y), inEye ? expected.Y(x - 4, y - 4) : original.Y(x, y)) << x << "," << y;
        }
    }
}

TEST_F(RegionDriverTest, LargeEyesAreSharpenedAfterTheWarp) {
    Image img = Photo(0x601, 64, 48);
    const Image original = img;
    ctx_->regions->rects[1] = {104, 64, 124, 80};
    ASSERT_EQ(WDL_DoTransform(ctx_, &img.desc, nullptr, &region_), 0);
    const Image warped = BubbleOnly(original, 4, 4, 20, 16);
    std::vector<uint8_t> sharp(20 * 16);
    wdl::wdlSharpenEdge_YUVPlanar(warped.desc.plane[0], 20, 16, warped.desc.pitch[0], sharp.data(), 20, 0.5f);
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(img.Y(4 + x, 4 + y), sharp[y * 20 + x]) << x << "," << y;
    }
    // Chroma of mode 2 is the warped chroma.
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(img.C(2 + x, 2 + y, 0), warped.C(x, y, 0));
    }
}

TEST_F(RegionDriverTest, RefusesMismatchedSizesAndEyesOutsideTheRegionAreCut) {
    Image img = Photo(0x601, 64, 48);
    Image other(0x601, 60, 48);
    __tag_rect wrong = {100, 60, 160, 108};
    EXPECT_EQ(WDL_DoTransform(ctx_, &img.desc, nullptr, &wrong), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_DoTransform(ctx_, &img.desc, &other.desc, &region_), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_DoTransform(nullptr, &img.desc, nullptr, &region_), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_DoTransform(ctx_, nullptr, nullptr, &region_), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_DoTransform(ctx_, &img.desc, nullptr, nullptr), WDL_ERR_PARAM);
    // An eye reaching past the region is warped only inside it (the sanitizers watch the reads).
    ctx_->regions->rects[1] = {150, 90, 190, 130};
    EXPECT_EQ(WDL_DoTransform(ctx_, &img.desc, nullptr, &region_), 0);
    // A destination of the same size in another layout is refused too, in every mode.
    ctx_->regions->rects[1] = {104, 64, 124, 80};
    const Image before = img;
    for (uint32_t format : {0x801u, 0x603u, 0x501u, 0x201u}) {
        Image layout(format, 64, 48);
        const Image blank = layout;
        for (int32_t mode : {WDL_MODE_BOTH, WDL_MODE_SLIM_FACE, WDL_MODE_EYE_ENLARGE}) {
            ctx_->mode = mode;
            EXPECT_EQ(WDL_DoTransform(ctx_, &img.desc, &layout.desc, &region_), WDL_ERR_PARAM)
                << format << " " << mode;
            EXPECT_TRUE(layout.SamePixels(blank));
            EXPECT_TRUE(img.SamePixels(before));
        }
    }
}

}  // namespace
