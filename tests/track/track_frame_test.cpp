// The per-frame driver: schedule of full searches, the mode cycle, contrast and dark handling, frame
// checks, memory failures, box drawing and the still-image search.
#include <algorithm>
#include <random>
#include <vector>

#include "pexlin_models.h"
#include "track_fixture.h"
#include "track_zoom.h"

using namespace track_fixture;

namespace {

// A planar 4:2:0 frame over exactly sized planes: flat luma, skin-coloured chroma, and a textured
// square (the planted "face") that every window with contrast of StagedTables(18, 99) accepts.
struct Yuv {
    int32_t w, h;
    std::vector<uint8_t> y, u, v;
    Yuv(int32_t width, int32_t height)
        : w(width), h(height), y(static_cast<size_t>(width) * height, 100),
          u(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2), 110),
          v(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2), 150) {}
    void Plant(int32_t x0, int32_t y0, int32_t side, uint32_t seed = 5) {
        std::mt19937 rng(seed);
        for (int32_t yy = y0; yy < y0 + side && yy < h; ++yy) {
            for (int32_t xx = x0; xx < x0 + side && xx < w; ++xx) {
                y[static_cast<size_t>(yy) * w + xx] = static_cast<uint8_t>(rng());
            }
        }
    }
    void Flat() { std::fill(y.begin(), y.end(), 100); }
    __tag_VSVL_OFFSCREEN Desc(uint32_t format = 0x601) {
        __tag_VSVL_OFFSCREEN d = {};
        d.format = format;
        d.width = w;
        d.height = h;
        d.plane[0] = y.data();
        d.plane[1] = u.data();
        d.plane[2] = v.data();
        d.pitch[0] = w;
        d.pitch[1] = (w + 1) / 2;
        d.pitch[2] = (w + 1) / 2;
        return d;
    }
};

int32_t Frame(Engine& e, Yuv& f) {
    const __tag_VSVL_OFFSCREEN d = f.Desc();
    return VFT_FaceFeatureDetect(e.pool.manager(), e.handle, &d, &e.result, 0, nullptr, 0, nullptr, 0);
}

bool Holds(const __tag_rect& r, int32_t x, int32_t y) {
    return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom;
}

// The tables accept every window with contrast, so a box that takes in part of the patch is a hit.
bool Overlaps(const __tag_rect& r, int32_t x0, int32_t y0, int32_t side) {
    return r.left < x0 + side && x0 <= r.right && r.top < y0 + side && y0 <= r.bottom;
}

TEST(FrameSchedule, FullSearchesEveryThirdFrameWhileAFaceStays) {
    Engine e(640, 480, StagedTables(18, 99));
    ASSERT_EQ(e.status, VFT_OK);
    Yuv f(640, 480);
    f.Plant(300, 200, 80);
    std::vector<int32_t> full;
    for (int32_t i = 0; i < 12; ++i) {
        ASSERT_LE(Frame(e, f), 1) << i;
        full.push_back(e.ctx()->fullSearch);
        ASSERT_GT(e.result.count, 0) << i;
        bool held = false;
        for (int32_t k = 0; k < e.result.count; ++k) {
            held = held || Overlaps(e.result.rects[k], 300, 200, 80);
        }
        EXPECT_TRUE(held) << i;
    }
    // Frames 2 to 4 are the new-face phase (whole frame, mid-scale, whole frame, fine centre); from
    // the last of them on, every third frame searches in full.
    EXPECT_EQ(full, (std::vector<int32_t>{1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0}));
    e.Release();
    EXPECT_TRUE(e.pool.AllGivenBack());
}

TEST(FrameSchedule, TrackingFrameNumberZeroKeepsNoTrack) {
    Engine e(640, 480, StagedTables(18, 99));
    ASSERT_EQ(e.status, VFT_OK);
    ASSERT_EQ(VFT_SetTrackingFrameNumber(e.handle, 0), VFT_OK);
    Yuv f(640, 480);
    f.Plant(300, 200, 80);
    for (int32_t i = 0; i < 4; ++i) {
        Frame(e, f);
        EXPECT_EQ(e.ctx()->fullSearch, 1) << i;
        EXPECT_GT(e.result.count, 0) << i;
    }
}

TEST(FrameSchedule, ModeCycleByScale) {
    struct Case {
        int32_t w, h, scale;
        std::vector<int32_t> modes;
    } cases[] = {
        {640, 480, 16, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
        {640, 480, 12, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}},
        {640, 480, 10, {0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2}},
        {640, 480, 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {640, 480, 20, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        Engine e(k.w, k.h, StagedTables(18, 0), 0x601, k.scale); // no face is ever found
        ASSERT_EQ(e.status, VFT_OK);
        Yuv f(k.w, k.h);
        std::vector<int32_t> modes, quadrants;
        for (size_t i = 0; i < k.modes.size(); ++i) {
            EXPECT_EQ(Frame(e, f), 0);
            EXPECT_EQ(e.ctx()->fullSearch, 1); // every frame while no face is tracked
            modes.push_back(e.ctx()->searchMode);
            if (e.ctx()->searchMode == 3) {
                quadrants.push_back(e.ctx()->quadrantFull);
            }
            EXPECT_EQ(e.ctx()->darkMode == 0 || (k.scale >= 9 && k.scale <= 16), true);
        }
        EXPECT_EQ(modes, k.modes) << k.scale;
        if (k.scale == 16) {
            EXPECT_EQ(quadrants, (std::vector<int32_t>{0, 1, 2}));
        }
    }
}

TEST(FrameSchedule, QuadrantsRotateWithAShiftingStart) {
    Engine e(640, 480, StagedTables(18, 0));
    ASSERT_EQ(e.status, VFT_OK);
    Yuv f(640, 480);
    std::vector<int32_t> quadrants;
    for (int32_t i = 0; i < 4 * 10; ++i) {
        Frame(e, f);
        if (e.ctx()->searchMode == 3) {
            quadrants.push_back(e.ctx()->quadrantFull);
        }
    }
    EXPECT_EQ(quadrants, (std::vector<int32_t>{0, 1, 2, 3, 1, 2, 3, 0, 2, 3}));
}

TEST(FrameSchedule, FacelessSequenceCyclesTheContrastKind) {
    Engine e(640, 480, StagedTables(18, 0));
    ASSERT_EQ(e.status, VFT_OK);
    Yuv f(640, 480);
    f.Plant(0, 0, 640); // bright enough texture: the dark mode stays off
    std::vector<int32_t> kinds;
    for (int32_t i = 0; i < 4 * 6; ++i) {
        Frame(e, f);
        kinds.push_back(e.ctx()->contrastKind);
    }
    // Whole-frame searches 3 and 6 (frames 9 and 21) set the kind; it holds on the other modes after.
    std::vector<int32_t> want(24, 0);
    for (int32_t i = 8; i < 12; ++i) {
        want[static_cast<size_t>(i)] = 1;
    }
    for (int32_t i = 20; i < 24; ++i) {
        want[static_cast<size_t>(i)] = 2;
    }
    EXPECT_EQ(kinds, want);
    EXPECT_EQ(e.ctx()->darkMode, 0);
}

TEST(FrameSchedule, DarkFramesEnterDarkModeAtAQuadrantSearch) {
    Engine e(640, 480, StagedTables(18, 0));
    ASSERT_EQ(e.status, VFT_OK);
    Yuv f(640, 480);
    std::fill(f.y.begin(), f.y.end(), 8);
    for (int32_t i = 0; i < 3; ++i) {
        Frame(e, f);
        EXPECT_EQ(e.ctx()->darkMode, 0) << i;
    }
    Frame(e, f); // mode 3 decides on the whole-frame measurement
    EXPECT_EQ(e.ctx()->searchMode, 3);
    EXPECT_EQ(e.ctx()->darkMode, 1);
    Frame(e, f);
    EXPECT_EQ(e.ctx()->logApplied, 1);
}

// A dark face (its windows' mean luma below 65) is followed by colour over the log image of the
// frame's own search image: the box keeps up with a face that moves 6 pixels a frame.
TEST(FrameSchedule, DarkFaceIsFollowedOverEachFramesLogImage) {
    Engine e(320, 240, StagedTables(18, 0)); // no cascade finds: the face is followed by colour only
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    TrackState* s = e.state();
    Yuv f(320, 240);
    constexpr int32_t kSide = 60;
    auto paint = [&](int32_t x0, int32_t y0) {
        std::fill(f.y.begin(), f.y.end(), 30);
        std::fill(f.u.begin(), f.u.end(), 128);
        std::fill(f.v.begin(), f.v.end(), 128);
        for (int32_t yy = y0; yy < y0 + kSide; ++yy) {
            for (int32_t xx = x0; xx < x0 + kSide; ++xx) {
                f.y[static_cast<size_t>(yy) * 320 + xx] = 55;
                f.u[static_cast<size_t>(yy / 2) * 160 + xx / 2] = 112;
                f.v[static_cast<size_t>(yy / 2) * 160 + xx / 2] = 146;
            }
        }
    };
    int32_t x0 = 60;
    const int32_t y0 = 90;
    paint(x0, y0);
    ASSERT_EQ(Frame(e, f), 0); // prepares the search image; no face found
    ASSERT_EQ(s->count, 0);
    // A delivered track on the face with dark-window histograms, its colour model from this frame.
    s->count = 1;
    s->update[0] = 1;
    s->age[0] = 1;
    s->outputFlag[0] = 1;
    s->histFlags[0] = 1;
    const int32_t m[4] = {x0, y0, x0 + kSide - 1, y0 + kSide - 1};
    memcpy(s->measured, m, sizeof(m));
    const int32_t history[6] = {x0 + kSide / 2, x0 + kSide / 2, y0 + kSide / 2, y0 + kSide / 2, kSide, kSide};
    memcpy(s->history, history, sizeof(history));
    fpvf_vfExpSmooth(&e.result, s, c);
    ASSERT_EQ(HistogramMaintenance(c, s), 0);
    ASSERT_GE(s->histId[0], 1);
    c->newFace = 0;
    c->frameCounter = 1;
    ASSERT_EQ(VFT_SetTrackingFrameNumber(e.handle, 100), VFT_OK); // tracking frames only
    for (int32_t frame = 1; frame <= 8; ++frame) {
        x0 += 6;
        paint(x0, y0);
        ASSERT_EQ(Frame(e, f), 0) << frame;
        ASSERT_EQ(s->count, 1) << frame;
        EXPECT_EQ(c->fullSearch, 0);
        EXPECT_EQ(c->logApplied, 0);
        const int32_t* r = s->measured;
        EXPECT_NEAR((r[0] + r[2] + 1) >> 1, x0 + kSide / 2, 3) << frame;
        EXPECT_NEAR((r[1] + r[3] + 1) >> 1, y0 + kSide / 2, 8) << frame;
        EXPECT_NEAR(r[2] - r[0] + 1, kSide, 2) << frame;
        // The delivered box follows, a few pixels behind (smoothing and hysteresis).
        ASSERT_EQ(e.result.count, 1) << frame;
        const __tag_rect& d = e.result.rects[0];
        EXPECT_NEAR((d.left + d.right + 1) >> 1, x0 + kSide / 2, 12) << frame;
    }
}

// The dark mode is entered when the whole frame's root-mean-square luma is 16 or less.
TEST(FrameSchedule, DarkModeStartsAtARootMeanSquareLumaOfSixteen) {
    const struct {
        uint8_t luma;
        int32_t dark;
    } cases[] = {{0, 1}, {15, 1}, {16, 1}, {18, 0}, {40, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "luma " << int{k.luma});
        Engine e(640, 480, StagedTables(18, 0));
        ASSERT_EQ(e.status, VFT_OK);
        Yuv f(640, 480);
        std::fill(f.y.begin(), f.y.end(), k.luma);
        for (int32_t i = 0; i < 4; ++i) {
            Frame(e, f);
        }
        EXPECT_EQ(e.ctx()->searchMode, 3);
        EXPECT_EQ(e.ctx()->rmsLuma, k.luma);
        EXPECT_EQ(e.ctx()->darkMode, k.dark);
    }
}

// A tracking frame prepares the region its faces need: the whole frame for faces above 55/320 of
// the longer side (or above 39/320 off the mid-scale region), the mid-scale region for faces above
// 29/320 inside it, the fine centre region for smaller faces inside that, else the quadrant.
TEST(FrameSchedule, TrackingFramesPrepareTheRegionOfTheirFacesSize) {
    // 1280 x 720: the mid-scale region is x 160-1120, y 90-630; the fine region x 320-960, y 180-540;
    // 55/320, 39/320 and 29/320 of 1280 are 220, 156 and 116 pixels.
    const struct {
        int32_t width, cx, cy;
        int32_t mode, quadrant;
    } cases[] = {
        {221, 640, 360, 0, -1}, {220, 640, 360, 1, -1}, {157, 1122, 360, 0, -1}, {157, 1118, 360, 1, -1},
        {157, 640, 89, 0, -1},  {117, 640, 360, 1, -1}, {116, 640, 360, 2, -1},  {117, 1120, 359, 3, 2},
        {116, 200, 100, 3, 0},  {60, 1000, 600, 3, 3},  {60, 320, 360, 3, 1},    {60, 321, 181, 2, -1},
    };
    Engine e(1280, 720, StagedTables(18, 0));
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    TrackState* s = e.state();
    Yuv f(1280, 720);
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "width " << k.width << " at " << k.cx << ", " << k.cy);
        s->count = 1;
        s->update[0] = 2;
        s->age[0] = 3;
        s->outputFlag[0] = 1;
        const int32_t m[4] = {k.cx - k.width / 2, k.cy - k.width / 2, k.cx - k.width / 2 + k.width - 1,
                              k.cy - k.width / 2 + k.width - 1};
        memcpy(s->measured, m, sizeof(m));
        ASSERT_EQ((m[0] + m[2] + 1) >> 1, k.cx);
        c->frameCounter = 1;
        c->newFace = 0;
        c->quadrantTrack = -1;
        for (int32_t& h : c->hitCounters) {
            h = -1;
        }
        Frame(e, f);
        EXPECT_EQ(c->fullSearch, 0);
        EXPECT_EQ(c->searchMode, k.mode);
        if (k.mode == 3) {
            EXPECT_EQ(c->quadrantTrack, k.quadrant);
        }
        DropAllTracks(c, s);
    }
}

// Region searches test the skin colour finely after two whole-frame searches in three and coarsely
// after the third: chroma that only the fine test takes (left half) and chroma that only the coarse
// test takes (right half) open the search mask of the fine centre region in turn.
TEST(FrameSchedule, RegionSkinTestsAlternateFineAndCoarse) {
    Engine e(1280, 720, StagedTables(18, 0));
    ASSERT_EQ(e.status, VFT_OK);
    Yuv f(1280, 720);
    for (int32_t y = 0; y < 360; ++y) {
        for (int32_t x = 0; x < 640; ++x) {
            const bool left = x < 320;
            f.u[static_cast<size_t>(y) * 640 + x] = left ? 128 : 100;
            f.v[static_cast<size_t>(y) * 640 + x] = left ? 131 : 120;
        }
    }
    TrackContext* c = e.ctx();
    std::vector<std::pair<int32_t, int32_t>> opened; // (left, right) mask of each fine-centre search
    for (int32_t i = 0; i < 12; ++i) {
        Frame(e, f);
        ASSERT_EQ(c->fullSearch, 1);
        if (c->searchMode == 2) {
            const VfImage* m = c->skinMask;
            opened.emplace_back(m->data[20 * m->widthStep + 10], m->data[20 * m->widthStep + 70]);
        }
    }
    const std::vector<std::pair<int32_t, int32_t>> fineFineCoarse = {{1, 0}, {1, 0}, {0, 1}};
    EXPECT_EQ(opened, fineFineCoarse);
}

TEST(FrameSchedule, DisabledTrackingAnswersFive) {
    Engine e(320, 240, StagedTables(18, 99));
    ASSERT_EQ(e.status, VFT_OK);
    Yuv f(320, 240);
    f.Plant(100, 80, 60);
    Frame(e, f);
    ASSERT_GT(e.result.count, 0);
    ASSERT_EQ(VFT_EnableFaceTracking(e.handle, 0), VFT_OK);
    e.result.count = 3;
    EXPECT_EQ(Frame(e, f), VFT_ERR_DISABLED);
    EXPECT_EQ(e.result.count, 0);
    ASSERT_EQ(VFT_EnableFaceTracking(e.handle, 1), VFT_OK);
    EXPECT_LE(Frame(e, f), 1);
    EXPECT_GT(e.result.count, 0);
}

int g_progressCalls = 0;
int32_t g_progressCount = 0;
int g_abortCalls = 0;
void CountProgress(VFT_FACERES* result, int32_t value) {
    ++g_progressCalls;
    g_progressCount = result->count;
    EXPECT_EQ(value, 77);
}
int32_t StopAtOnce(int32_t reserved, int32_t value) {
    ++g_abortCalls;
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(value, 99);
    return 1;
}

TEST(FrameCallbacks, ProgressReportsTheFirstConfirmedFacesOnce) {
    Engine e(640, 480, StagedTables(18, 99));
    ASSERT_EQ(e.status, VFT_OK);
    Yuv f(640, 480);
    f.Plant(300, 200, 80);
    const __tag_VSVL_OFFSCREEN d = f.Desc();
    g_progressCalls = 0;
    for (int32_t i = 0; i < 6; ++i) {
        ASSERT_LE(VFT_FaceFeatureDetect(e.pool.manager(), e.handle, &d, &e.result, 0, CountProgress, 77, nullptr, 0),
                  1);
    }
    EXPECT_EQ(g_progressCalls, 1);
    EXPECT_GT(g_progressCount, 0);
}

TEST(FrameCallbacks, AbortIsAskedOnlyOnFullSearchesWithTracks) {
    Engine e(640, 480, StagedTables(18, 99));
    ASSERT_EQ(e.status, VFT_OK);
    Yuv f(640, 480);
    f.Plant(300, 200, 80);
    const __tag_VSVL_OFFSCREEN d = f.Desc();
    std::vector<int32_t> asked;
    for (int32_t i = 0; i < 7; ++i) {
        g_abortCalls = 0;
        ASSERT_LE(VFT_FaceFeatureDetect(e.pool.manager(), e.handle, &d, &e.result, 0, nullptr, 0, StopAtOnce, 99), 1);
        asked.push_back(g_abortCalls > 0 ? 1 : 0);
        EXPECT_EQ(e.ctx()->aborted, asked.back()) << i;
        EXPECT_GT(e.result.count, 0) << i; // the rest of the search runs on what was found
        if (e.ctx()->fullSearch == 0) {
            EXPECT_EQ(g_abortCalls, 0) << i; // tracking frames never pass it on
        }
    }
    EXPECT_GT(std::count(asked.begin(), asked.end(), 1), 0);
    // A still search that is aborted leaves the engine as it was.
    Yuv still(800, 600);
    still.Plant(300, 200, 150);
    const __tag_VSVL_OFFSCREEN sd = still.Desc();
    EXPECT_EQ(VFT_StillImageFaceDetection(e.pool.manager(), e.handle, &sd, &e.result, nullptr, 0, StopAtOnce, 99), 0);
    EXPECT_EQ(e.ctx()->aborted, 0);
    EXPECT_EQ(e.ctx()->orientationMode, 7);
    EXPECT_EQ(e.ctx()->input.width, 640);
    EXPECT_EQ(e.state()->count, 0);
    e.Release();
    EXPECT_TRUE(e.pool.AllGivenBack());
}

TEST(FrameChecks, FramesOfAnotherGeometryAreRefusedUnread) {
    Engine e(320, 240, StagedTables(18, 99));
    ASSERT_EQ(e.status, VFT_OK);
    Yuv good(320, 240);
    Yuv wider(322, 240);
    const struct Case {
        const char* name;
        __tag_VSVL_OFFSCREEN d;
    } cases[] = {
        {"width", wider.Desc()},
        {"height", [&] { auto d = good.Desc(); d.height = 200; return d; }()},
        {"format", good.Desc(0x802)},
        {"no chroma", [&] { auto d = good.Desc(); d.plane[2] = nullptr; return d; }()},
        {"short rows", [&] { auto d = good.Desc(); d.pitch[0] = 100; return d; }()},
        {"short chroma rows", [&] { auto d = good.Desc(); d.pitch[1] = 100; return d; }()},
    };
    for (const Case& k : cases) {
        e.result.count = 2;
        EXPECT_EQ(VFT_FaceFeatureDetect(e.pool.manager(), e.handle, &k.d, &e.result, 0, nullptr, 0, nullptr, 0),
                  VFT_ERR_PARAM)
            << k.name;
        EXPECT_EQ(e.result.count, 2) << k.name;
        EXPECT_EQ(e.ctx()->input.data, nullptr) << k.name;
    }
    // The swapped-chroma label of the same geometry is read.
    const __tag_VSVL_OFFSCREEN swapped = good.Desc(0x605);
    EXPECT_EQ(VFT_FaceFeatureDetect(e.pool.manager(), e.handle, &swapped, &e.result, 0, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(VFT_FaceFeatureDetect(e.pool.manager(), e.handle, nullptr, &e.result, 0, nullptr, 0, nullptr, 0),
              VFT_ERR_PARAM);
}

TEST(FrameChecks, AMemoryFailureIsReportedWithoutTheLastFaces) {
    Engine e(640, 480, StagedTables(18, 99));
    ASSERT_EQ(e.status, VFT_OK);
    Yuv f(640, 480);
    f.Plant(300, 200, 80);
    ASSERT_LE(Frame(e, f), 1);
    ASSERT_GT(e.result.count, 0);
    // The frame's candidate storage comes from the caller's manager: one with no room.
    pexlin_test::ArenaPool tiny(64);
    const __tag_VSVL_OFFSCREEN d = f.Desc();
    EXPECT_EQ(VFT_FaceFeatureDetect(tiny.manager(), e.handle, &d, &e.result, 0, nullptr, 0, nullptr, 0),
              VFT_ERR_NOMEM);
    EXPECT_EQ(e.result.count, 0);
    // The next frame with memory finds the face again.
    ASSERT_LE(Frame(e, f), 1);
    EXPECT_GT(e.result.count, 0);
}

TEST(FrameChecks, SmallFramesKeepEverySearchRegionInside) {
    // Frames below 240 / 320 on their longer side run all four full-search modes; every region stays
    // inside the exactly sized planes (the sanitizer watches the reads).
    for (const auto& size : {std::pair<int32_t, int32_t>{200, 150}, {300, 170}, {176, 144}, {318, 240}}) {
        Engine e(size.first, size.second, StagedTables(18, 99));
        ASSERT_EQ(e.status, VFT_OK);
        Yuv f(size.first, size.second);
        f.Plant(size.first / 3, size.second / 3, size.second / 3);
        std::vector<int32_t> modes;
        for (int32_t i = 0; i < 16; ++i) {
            EXPECT_LE(Frame(e, f), 1);
            const TrackGeometryInfo& g = e.ctx()->geo;
            int32_t x = 0, y = 0, step = g.zoomToFrame;
            switch (e.ctx()->searchMode) {
            case 1: x = g.midX, y = g.midY, step = g.mid; break;
            case 2: x = g.fineX, y = g.fineY, step = g.fine; break;
            case 3: QuadrantOffset(e.ctx(), &x, &y), step = g.fine; break;
            default: break;
            }
            modes.push_back(e.ctx()->searchMode);
            EXPECT_LE(x + RegionExtent(step, g.width), size.first) << e.ctx()->searchMode;
            EXPECT_LE(y + RegionExtent(step, g.height), size.second) << e.ctx()->searchMode;
        }
        // The fine centre fits from 160 on: it is still searched where the scale cycles the modes.
        if (e.ctx()->geo.scale >= 9) {
            EXPECT_NE(std::find(modes.begin(), modes.end(), 2), modes.end()) << size.first;
        }
        e.Release();
        EXPECT_TRUE(e.pool.AllGivenBack());
    }
}

TEST(FrameDrawing, BoxesGoIntoTwoPlaneFramesOnEvenCorners) {
    const int32_t w = 320, h = 240;
    Engine e(w, h, StagedTables(18, 99), 0x801);
    ASSERT_EQ(e.status, VFT_OK);
    ASSERT_EQ(VFT_WriteFaceRes(e.handle, 1), VFT_OK);
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h, 100);
    std::vector<uint8_t> pairs(static_cast<size_t>(w) * h / 2);
    for (size_t i = 0; i < pairs.size(); i += 2) {
        pairs[i] = 110; // U then V
        pairs[i + 1] = 150;
    }
    std::mt19937 rng(2);
    for (int32_t y = 80; y < 150; ++y) {
        for (int32_t x = 120; x < 190; ++x) {
            luma[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(rng());
        }
    }
    __tag_VSVL_OFFSCREEN d = {};
    d.format = 0x801;
    d.width = w;
    d.height = h;
    d.plane[0] = luma.data();
    d.plane[1] = pairs.data();
    d.pitch[0] = w;
    d.pitch[1] = w;
    ASSERT_LE(VFT_FaceFeatureDetect(e.pool.manager(), e.handle, &d, &e.result, 0, nullptr, 0, nullptr, 0), 1);
    ASSERT_GT(e.result.count, 0);
    const __tag_rect r = e.result.rects[0];
    const int32_t l = std::max(0, r.left) & ~1, t = std::max(0, r.top) & ~1;
    const int32_t rr = std::min(w - 1, r.right) & ~1, b = std::min(h - 1, r.bottom) & ~1;
    EXPECT_EQ(luma[static_cast<size_t>(t) * w + l], 255);
    EXPECT_EQ(luma[static_cast<size_t>(b) * w + rr], 255);
    EXPECT_EQ(luma[static_cast<size_t>(t + 1) * w + l], 255);
    EXPECT_EQ(pairs[static_cast<size_t>(t / 2) * w + l], 128);
    EXPECT_EQ(pairs[static_cast<size_t>(t / 2) * w + rr + 1], 128);
}

TEST(StillImage, RefusesSmallWorkingSizesAndLargeScales) {
    Yuv f(640, 480);
    const __tag_VSVL_OFFSCREEN d = f.Desc();
    {
        Engine e(120, 100, StagedTables(18, 99)); // working size below 160 on both sides
        ASSERT_EQ(e.status, VFT_OK);
        e.result.count = 3;
        EXPECT_EQ(VFT_StillImageFaceDetection(e.pool.manager(), e.handle, &d, &e.result, nullptr, 0, nullptr, 0),
                  VFT_ERR_PARAM);
        EXPECT_EQ(e.result.count, 0);
    }
    Engine e(640, 480, StagedTables(18, 99), 0x601, 20);
    ASSERT_EQ(e.status, VFT_OK);
    const TrackGeometryInfo before = e.ctx()->geo;
    EXPECT_EQ(VFT_StillImageFaceDetection(e.pool.manager(), e.handle, &d, &e.result, nullptr, 0, nullptr, 0),
              VFT_ERR_PARAM);
    EXPECT_EQ(e.result.count, 0);
    EXPECT_EQ(memcmp(&before, &e.ctx()->geo, sizeof before), 0);
    EXPECT_EQ(e.ctx()->orientationMode, 7);
    EXPECT_EQ(e.ctx()->stillImage, 0);
    e.Release();
    EXPECT_TRUE(e.pool.AllGivenBack());
}

TEST(StillImage, APlantedFaceIsDeliveredOnceInImageCoordinates) {
    Engine e(640, 480, StagedTables(18, 99));
    ASSERT_EQ(e.status, VFT_OK);
    const TrackGeometryInfo before = e.ctx()->geo;
    Yuv f(1000, 750); // another size than the engine's: the still path converts it
    f.Plant(600, 300, 160);
    const __tag_VSVL_OFFSCREEN d = f.Desc();
    ASSERT_EQ(VFT_StillImageFaceDetection(e.pool.manager(), e.handle, &d, &e.result, nullptr, 0, nullptr, 0), 0);
    ASSERT_GE(e.result.count, 1);
    EXPECT_EQ(e.result.orientation, 1u);
    int32_t holding = 0;
    for (int32_t i = 0; i < e.result.count; ++i) {
        holding += Holds(e.result.rects[i], 680, 380) ? 1 : 0;
    }
    EXPECT_GE(holding, 1);
    // The engine is as it was: geometry, schedule, no tracks.
    EXPECT_EQ(memcmp(&before, &e.ctx()->geo, sizeof before), 0);
    EXPECT_EQ(e.ctx()->format, 0x601u);
    EXPECT_EQ(e.ctx()->input.width, 640);
    EXPECT_EQ(e.ctx()->modeCycle, 3);
    EXPECT_EQ(e.state()->count, 0);
    // And the next video frame is read with the engine's own geometry.
    Yuv g(640, 480);
    g.Plant(300, 200, 80);
    EXPECT_LE(Frame(e, g), 1);
    e.Release();
    EXPECT_TRUE(e.pool.AllGivenBack());
}

TEST(BuiltInTables, TrackerRunsOnAFlatFrameWithoutFaces) {
    if (!AllBuiltinTablesPresent()) {
        GTEST_SKIP() << "a built-in sparse table is absent (not trained yet): the tracker cannot start";
    }
    pexlin_test::ArenaPool pool(24u << 20);
    Yuv f(640, 480);
    const __tag_VSVL_OFFSCREEN d = f.Desc();
    VFT_FACERES result = {};
    VFT_ENGINE engine = nullptr;
    ASSERT_EQ(VFT_InitialFaceEngine(pool.manager(), &d, &result, &engine, 7, 16, 5), VFT_OK);
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(VFT_FaceFeatureDetect(pool.manager(), engine, &d, &result, 0, nullptr, 0, nullptr, 0), 0);
        EXPECT_EQ(result.count, 0);
    }
    VFT_UninitialFaceEngine(pool.manager(), &engine, &result.rects);
    EXPECT_TRUE(pool.AllGivenBack());
}

} // namespace
