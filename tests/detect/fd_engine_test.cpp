// Detection engine and API: set-up and release, geometry of a detection, and planted faces found end
// to end with hand-built cascades.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

#include "fd_fixture.h"
#include "pexlin_models.h"
#include "pool_probe.h"

using namespace fd_fixture;

namespace {

// A failed set-up is recorded but does not stop the test, and null comes back, so callers assert
// the handle before using it. An engine made with a manager has to be released with that same
// manager.
VFD_ENGINE MakeEngine(const Tables& t, int32_t mode, int32_t size, int32_t maxFaces, MMemMgr mgr = nullptr) {
    VFD_ENGINE e = nullptr;
    EXPECT_EQ(FDInitialFaceEngineFromTables(mgr, &e, mode, size, maxFaces, t.view), 0);
    return e;
}

// Compares centres within `tol` and the width within twice that; the height is not looked at. For
// a face of 90 planted at (100, 60) with tolerance 18, the centre must lie within 18 of (145, 105)
// and the width between 54 and 126.
bool Near(const __tag_rect& r, int32_t x, int32_t y, int32_t size, int32_t tol) {
    const int32_t cx = (r.left + r.right) / 2;
    const int32_t cy = (r.top + r.bottom) / 2;
    const int32_t w = r.right - r.left + 1;
    return abs(cx - (x + size / 2)) <= tol && abs(cy - (y + size / 2)) <= tol && abs(w - size) <= 2 * tol;
}

TEST(FDGeometry, WorkedGeometriesOfSizeThirty) {
    // The expected start scales are powers of 1.2: 22.186 is 1.2^17, 10.699 is 1.2^13 and 15.407
    // is 1.2^15. Counted down to 1 these make 18, 14 and 16 scales, all even, which goes with the
    // first marker of 0 in every row.
    struct Case {
        int32_t w, h;
        float zoom;
        int32_t W, H;
        double start;
        int32_t q;
    } cases[] = {
        {1280, 960, 1280.0f / 600.0f, 600, 450, 22.186, 2184},
        {640, 480, 640.0f / 600.0f, 600, 450, 22.186, 1092},
        {320, 240, 1.0f, 320, 240, 10.699, 1024},
        {1920, 1080, 3.2f, 600, 338, 15.407, 3276},
    };
    for (const Case& c : cases) {
        FDGeometry g;
        ASSERT_TRUE(FDComputeGeometry(c.w, c.h, 600, &g));
        // Exact float equality: the zoom has to be the plain single-precision quotient of the
        // longer side and 600, or 1 when the image already fits, as 320 x 240 does.
        EXPECT_EQ(g.zoom, c.zoom) << c.w;
        EXPECT_EQ(g.W, c.W) << c.w;
        EXPECT_EQ(g.H, c.H) << c.w;
        EXPECT_NEAR(g.startScale, c.start, 0.001) << c.w;
        EXPECT_EQ(g.firstMarker, 0.0) << c.w;
        // The factor is cut, not rounded: 1280 / 600 * 1024 is 2184.53 and gives 2184, and 3.2 *
        // 1024 is 3276.8 and gives 3276.
        EXPECT_EQ(static_cast<int32_t>(floorf(g.zoom * 1024.0f)), c.q) << c.w;
    }
    FDGeometry g;
    // 1400 to 200 is exactly 7 and still accepted; two pixels more are refused, whichever side is
    // the longer.
    EXPECT_TRUE(FDComputeGeometry(1400, 200, 600, &g));
    EXPECT_FALSE(FDComputeGeometry(1402, 200, 600, &g));
    EXPECT_FALSE(FDComputeGeometry(200, 1402, 600, &g));
    // Too small for a ladder: the single scale 1 / 1.2.
    ASSERT_TRUE(FDComputeGeometry(40, 20, 600, &g));
    EXPECT_EQ(g.startScale, 1.0 / 1.2);
    // An odd ladder count marks its first scale: min side 25 gives v = 1.2, one step.
    ASSERT_TRUE(FDComputeGeometry(60, 25, 600, &g));
    EXPECT_EQ(g.firstMarker, g.startScale);
    EXPECT_EQ(g.startScale, 1.0);
}

TEST(FDGeometry, PositionWindowBands) {
    // Before the trim, the band in the larger rows runs from 5 to 85 percent of the shorter side:
    // 4 and 68 for 80, 10 and 170 for 200. Along the longer side the last position is the length
    // minus the window of 20, so 100 gives 80. The two 300 x 200 rows expect one window for trims
    // 9 and 10.
    struct Case {
        int32_t Ws, Hs, trim;
        FDWindow want;
    } cases[] = {
        {100, 80, 9, {0, 0, 80, 59}},    // landscape: rows 0 (4 - 9 raised to 0) to min(68 - 9, 60)
        {50, 40, 9, {0, 0, 30, 20}},     // shorter than 60: the whole image
        {80, 100, 9, {0, 0, 59, 80}},    // portrait: the band of columns
        {300, 200, 9, {0, 1, 280, 161}}, // rows from 10 - 9 to 170 - 9
        {300, 200, 10, {0, 1, 280, 161}},
        {600, 450, 9, {0, 14, 491, 374}}, // wider than the scan: columns end at 511 - 20
        {20, 20, 9, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const FDWindow w = FDPositionWindow(c.Ws, c.Hs, c.trim);
        EXPECT_EQ(w.x0, c.want.x0) << c.Ws << "x" << c.Hs;
        EXPECT_EQ(w.y0, c.want.y0) << c.Ws << "x" << c.Hs;
        EXPECT_EQ(w.x1, c.want.x1) << c.Ws << "x" << c.Hs;
        EXPECT_EQ(w.y1, c.want.y1) << c.Ws << "x" << c.Hs;
    }
    // A width of 19 cannot hold the 20-wide window, so no position is left, while 20 x 20 above
    // still has the single position (0, 0).
    EXPECT_TRUE(FDPositionWindow(19, 40, 9).Empty());
}

TEST(FDApi, InputToWorkingCoordinates) {
    FDEngine e;
    // Everything but the zoom is zero, so the conversion has nothing else to go on.
    memset(&e, 0, sizeof(e));
    e.zoom = 2.1333334f; // 1280 x 960 at working size 600: q = 480
    int32_t x = 0, y = 0, size = 0;
    TransformImageCoordinatestoDetectionCoordinatesFD(640, 481, 100, &e, &x, &y, &size);
    // Adding 512 before the shift rounds to the nearest pixel. The three results are 300, 225
    // (from 225.47) and 47 (from 46.875).
    EXPECT_EQ(x, (640 * 480 + 512) >> 10);
    EXPECT_EQ(y, (481 * 480 + 512) >> 10);
    EXPECT_EQ(size, (100 * 480 + 512) >> 10);
}

TEST(FDApi, InitialisationArgumentsAndMissingTables) {
    const Tables t;
    // One marker serves all the failing calls below; it is compared again after the last of them,
    // so a write by any would show.
    VFD_ENGINE e = reinterpret_cast<VFD_ENGINE>(0x1234);
    EXPECT_EQ(FDInitialFaceEngineFromTables(nullptr, &e, 8, 16, 0, t.view), 2);
    EXPECT_EQ(e, reinterpret_cast<VFD_ENGINE>(0x1234));
    EXPECT_EQ(VFD_InitialFaceEngine(nullptr, &e, 8, 16, 0), 2);
    // The built-in tables: with one of the ten missing, the model-load-failed code and nothing
    // written; with all of them, an engine.
    bool allBuiltIn = true;
    // Which branch runs depends on the tables built in, so both builds test something: the failure
    // code in one, a working set-up in the other.
    for (const char* name : kFDTableNames) {
        allBuiltIn = allBuiltIn && pexlin_model_find(name, nullptr) != nullptr;
    }
    if (!allBuiltIn) {
        EXPECT_EQ(VFD_InitialFaceEngine(nullptr, &e, 8, 16, 5), 1);
        EXPECT_EQ(e, reinterpret_cast<VFD_ENGINE>(0x1234));
    } else {
        VFD_ENGINE built = nullptr;
        ASSERT_EQ(VFD_InitialFaceEngine(nullptr, &built, 8, 30, 5), 0);
        ASSERT_NE(built, nullptr);
        VFD_UninitialFaceEngine(nullptr, built);
    }
    Tables broken;
    broken.bytes[2].pop_back(); // a truncated mirror
    // Removing the last byte does not move the vector's storage, so the pointer in the view stays
    // valid and only the size has to follow.
    broken.view.sizes[2] -= 1;
    EXPECT_EQ(FDInitialFaceEngineFromTables(nullptr, &e, 8, 16, 5, broken.view), 1);
    Tables missing;
    // Entry 7 is the derived mirror of entry 6. A fresh set is used, so the absent table is the
    // only fault in it.
    missing.view.bytes[7] = nullptr;
    EXPECT_EQ(FDInitialFaceEngineFromTables(nullptr, &e, 8, 16, 5, missing.view), 1);
    EXPECT_EQ(e, reinterpret_cast<VFD_ENGINE>(0x1234));
    // Orientation mode 11 is mode 2.
    VFD_ENGINE m = MakeEngine(t, 11, 4, 5);
    ASSERT_NE(m, nullptr);
    // Looks through the handle into the engine, because the API has no call here that reports the
    // stored mode or priority.
    EXPECT_EQ(static_cast<FDHandle*>(m)->engine->mode, 2);
    // An unknown priority is not an error: the call returns 0 and 0 is stored. Only the null
    // handle below is answered with 2.
    EXPECT_EQ(VFD_SetFaceOutPriority(m, 7), 0);
    EXPECT_EQ(static_cast<FDHandle*>(m)->engine->priority, 0);
    EXPECT_EQ(VFD_SetFaceOutPriority(m, 1), 0);
    EXPECT_EQ(static_cast<FDHandle*>(m)->engine->priority, 1);
    EXPECT_EQ(VFD_SetFaceOutPriority(nullptr, 1), 2);
    VFD_UninitialFaceEngine(nullptr, m);
    // Releasing a null handle has to be harmless, so a caller may release after a failed set-up.
    VFD_UninitialFaceEngine(nullptr, nullptr);
    const COMPONENT_VERSION* v = Velmora_Face_Detection_GetVersion();
    // Compares addresses, not contents: every call must return the same record.
    ASSERT_EQ(v, Velmora_Face_Detection_GetVersion());
    EXPECT_EQ(v->codebase, 3);
    EXPECT_EQ(v->major, 0);
    EXPECT_EQ(v->minor, 3000);
    EXPECT_EQ(v->build, 39);
    EXPECT_STREQ(v->version, "Velmora_FD_3.0.3000.39");
    EXPECT_STREQ(v->date, "01/09/2013");
}

TEST(FDApi, CreationAndReleaseGiveBackEverythingAlsoWhenMemoryRunsOut) {
    const Tables t;
    std::vector<uint8_t> arena(24 << 20);
    MMemMgr mgr = MMemMgrCreate(arena.data(), static_cast<uint32_t>(arena.size()));
    // State of the pool before anything is taken from it. The engine and the detection both use
    // this pool, so the comparison after the release covers the memory of both.
    const auto empty = pexlin_test::ProbePool(mgr);
    VFD_ENGINE e = MakeEngine(t, 8, 16, 5, mgr);
    ASSERT_NE(e, nullptr);
    Frame f(320, 240);
    f.Plant(100, 60, 90, 1);
    Result r(5);
    EXPECT_EQ(VFD_StillImageFaceDetection(mgr, e, &f.desc, &r.res, nullptr, 0), 0);
    VFD_UninitialFaceEngine(mgr, e);
    EXPECT_EQ(pexlin_test::ProbePool(mgr), empty);
    // Set-up has to fail at each of these sizes, so the list depends on its appetite: if settings
    // 8, 16, 5 came to need less than 1,700,000 bytes, the last entry would succeed and the test
    // would fail. Smaller settings do fit in less.
    for (uint32_t size : {4000u, 40000u, 400000u, 1200000u, 1700000u}) {
        std::vector<uint8_t> small(size);
        MMemMgr tight = MMemMgrCreate(small.data(), size);
        ASSERT_NE(tight, nullptr);
        const auto tightEmpty = pexlin_test::ProbePool(tight);
        VFD_ENGINE none = nullptr;
        const int32_t rc = FDInitialFaceEngineFromTables(tight, &none, 8, 16, 5, t.view);
        EXPECT_TRUE(rc == 4 || rc == 1) << size;
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(pexlin_test::ProbePool(tight), tightEmpty) << size;
    }
}

TEST(FDApi, DetectionArgumentsAspectRatioAndTheCallersDescriptor) {
    const Tables t;
    VFD_ENGINE e = MakeEngine(t, 8, 16, 5);
    ASSERT_NE(e, nullptr);
    Result r(5);
    // Frame rounds its chroma sides down, here to 160 x 120, which is exactly what the even size
    // 320 x 240 needs.
    Frame f(321, 241);
    // Handle, descriptor and result are each null in turn while the other two are valid, so each
    // check is reached by itself.
    EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, nullptr, &f.desc, &r.res, nullptr, 0), 2);
    EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, nullptr, &r.res, nullptr, 0), 2);
    EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, nullptr, nullptr, 0), 2);
    EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, &r.res, nullptr, 0), 0);
    EXPECT_EQ(f.desc.width, 321); // made even on a copy only
    EXPECT_EQ(f.desc.height, 241);
    EXPECT_EQ(r.res.count, 0);
    // Sides more than a factor 7 apart: refused with count 0.
    Frame wide(1402, 200);
    // A stale count is planted so that the 0 afterwards can only have been written by the call.
    r.res.count = 9;
    // A ratio of 7.01 counts as a valid image with nothing to find: code 0, unlike the unreadable
    // format below, which gives 2. Both clear the count.
    EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &wide.desc, &r.res, nullptr, 0), 0);
    EXPECT_EQ(r.res.count, 0);
    // A format the detector does not read.
    Frame other(64, 64);
    other.desc.format = 0x101;
    r.res.count = 9;
    EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &other.desc, &r.res, nullptr, 0), 2);
    EXPECT_EQ(r.res.count, 0);
    // Planes the format needs are missing.
    other.desc.format = 0x601;
    other.desc.plane[2] = nullptr;
    EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &other.desc, &r.res, nullptr, 0), 2);
    VFD_UninitialFaceEngine(nullptr, e);
}

// The box is in input pixels; the rotation is the number Frame::Plant takes, 1 to 4.
struct Planted {
    int32_t x, y, size, rotation;
};

class FDPlanted : public ::testing::TestWithParam<Planted> {};

TEST_P(FDPlanted, FindsTheFaceWithItsOrientationCode) {
    const Planted p = GetParam();
    // The default tables let only the front cascades accept, so faces in all four rotations have
    // to be found through those.
    const Tables t;
    VFD_ENGINE e = MakeEngine(t, 8, 16, 5);
    ASSERT_NE(e, nullptr);
    Frame f(320, 240);
    f.Plant(p.x, p.y, p.size, p.rotation);
    Result r(5);
    ASSERT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, &r.res, nullptr, 0), 0);
    ASSERT_EQ(r.res.count, 1);
    EXPECT_EQ(r.codes[0], p.rotation); // orientations 1..4 give the result codes 1..4
    // The tolerance grows with the face: a fifth of its side, so 18 for 90 and 24 for 120.
    EXPECT_TRUE(Near(r.rects[0], p.x, p.y, p.size, p.size / 5))
        << r.rects[0].left << "," << r.rects[0].top << "," << r.rects[0].right << "," << r.rects[0].bottom;
    VFD_UninitialFaceEngine(nullptr, e);
}

// All positions and sizes are even, so the halved chroma rectangle that Plant fills covers exactly
// the face box.
INSTANTIATE_TEST_SUITE_P(Orientations, FDPlanted,
                         ::testing::Values(Planted{100, 60, 90, 1}, Planted{40, 30, 120, 2}, Planted{180, 70, 100, 3},
                                           Planted{120, 100, 80, 4}));

TEST(FDEndToEnd, LargestFirstAtPriorityTwoAndNoMoreThanAsked) {
    const Tables t;
    Frame f(320, 240);
    // The smaller face is planted first and lies further left, so neither planting nor scan order
    // would put the larger one in front.
    f.Plant(20, 40, 70, 1);
    f.Plant(170, 50, 110, 1);
    for (int32_t maxFaces : {1, 2, 5}) {
        VFD_ENGINE e = MakeEngine(t, 8, 16, maxFaces);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(VFD_SetFaceOutPriority(e, 2), 0);
        Result r(maxFaces);
        ASSERT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, &r.res, nullptr, 0), 0);
        // Two faces exist, so the count is the smaller of 2 and the limit. With a limit of 1 the
        // larger face must be the one kept.
        ASSERT_EQ(r.res.count, maxFaces < 2 ? maxFaces : 2) << maxFaces;
        EXPECT_TRUE(Near(r.rects[0], 170, 50, 110, 22)) << maxFaces;
        if (r.res.count > 1) {
            EXPECT_TRUE(Near(r.rects[1], 20, 40, 70, 14));
            EXPECT_EQ(r.codes[1], 1);
        }
        EXPECT_EQ(r.codes[0], 1);
        VFD_UninitialFaceEngine(nullptr, e);
    }
}

TEST(FDEndToEnd, OrientationModesChooseTheOrientationsSearched) {
    const Tables t;
    Frame f(320, 240);
    f.Plant(10, 40, 130, 4); // upside down, the larger face
    f.Plant(200, 80, 80, 1);
    struct Case {
        int32_t mode;
        std::vector<int32_t> allowed; // result codes the mode can give
        bool upright;                 // the upright face is among the results
        bool onlyLarger;              // exactly one face, the upside-down one
    } cases[] = {
        {8, {4}, false, true}, // the first face found locks the scan on orientation 4
        {6, {4}, false, true}, // orientation 4 only
        {2, {1, 2, 3}, true, false},
        {3, {1}, true, false},
        {7, {1}, true, false},
        {4, {2}, false, false},
        {5, {3}, false, false},
    };
    for (const Case& c : cases) {
        VFD_ENGINE e = MakeEngine(t, c.mode, 16, 5);
        ASSERT_NE(e, nullptr);
        Result r(5);
        EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, &r.res, nullptr, 0), 0);
        bool upright = false;
        // A mode that searches only orientations 2 or 3 may return nothing, as no face is planted
        // that way; the loop then has nothing to check and `upright` stays false.
        for (int32_t i = 0; i < r.res.count; ++i) {
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), r.codes[i]), c.allowed.end())
                << "mode " << c.mode << " code " << r.codes[i];
            upright = upright || (r.codes[i] == 1 && Near(r.rects[i], 200, 80, 80, 16));
        }
        EXPECT_EQ(upright, c.upright) << c.mode;
        if (c.onlyLarger) {
            EXPECT_EQ(r.res.count, 1) << c.mode;
            // The expectation before it does not stop the test, so the count is checked again
            // before the first rectangle is judged.
            EXPECT_TRUE(r.res.count > 0 && Near(r.rects[0], 10, 40, 130, 26)) << c.mode;
        }
        VFD_UninitialFaceEngine(nullptr, e);
    }
}

TEST(FDEndToEnd, ReducedImagesComeBackInInputPixels) {
    const Tables t;
    // The longer side is over 600, so the search runs at zoom 640 / 600 on a 600 x 450 image, and
    // the boxes have to be scaled back up.
    Frame f(640, 480);
    f.Plant(200, 120, 180, 1);
    VFD_ENGINE e = MakeEngine(t, 3, 16, 5);
    ASSERT_NE(e, nullptr);
    Result r(5);
    // The callback is a plain function pointer, so the lambda can capture nothing; static
    // variables are reachable without a capture. They keep their values between runs of the test,
    // hence the reset below.
    static int32_t calls;
    static int32_t users;
    calls = 0;
    users = 0;
    ASSERT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, &r.res,
                                          [](VFD_FACERES* faces, int32_t user) {
                                              ++calls;
                                              users += user;
                                              EXPECT_GE(faces->count, 1);
                                          },
                                          7),
              0);
    EXPECT_GE(calls, 1);
    // The user value is added up over the calls: three calls must give 21.
    EXPECT_EQ(users, 7 * calls);
    ASSERT_EQ(r.res.count, 1);
    EXPECT_TRUE(Near(r.rects[0], 200, 120, 180, 36));
    for (const __tag_rect& rr : {r.rects[0]}) {
        EXPECT_GE(rr.left, 0);
        EXPECT_GE(rr.top, 0);
        EXPECT_LT(rr.right, 640);
        EXPECT_LT(rr.bottom, 480);
    }
    VFD_UninitialFaceEngine(nullptr, e);
}

TEST(FDEndToEnd, AnImageWithoutFacesGivesCountZero) {
    const Tables t;
    VFD_ENGINE e = MakeEngine(t, 2, 16, 5);
    ASSERT_NE(e, nullptr);
    Frame f(320, 240);
    // The seed is fixed and the generator's sequence is set by the C++ standard, so the noise is
    // the same in every run and on every platform.
    std::mt19937 rng(4);
    // The pixels are overwritten in place; assigning a new vector could move the storage and leave
    // the descriptor pointing at the old one.
    for (uint8_t& v : f.y) {
        v = static_cast<uint8_t>(rng());
    }
    std::fill(f.u.begin(), f.u.end(), 128);
    std::fill(f.v.begin(), f.v.end(), 128);
    Result r(5);
    ASSERT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, &r.res, nullptr, 0), 0);
    // Zero, not the initial -1: the search has to finish and report that it found nothing.
    EXPECT_EQ(r.res.count, 0);
    VFD_UninitialFaceEngine(nullptr, e);
}

} // namespace
