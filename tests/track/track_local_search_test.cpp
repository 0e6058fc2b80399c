// Mean-shift relocation and colour following, and the local cascade re-search of tracked faces.
#include <cstdlib>
#include <random>

#include "track_fixture.h"

using namespace track_fixture;
using namespace pexlin_detect;

namespace {

// Search image and region chroma: grey background and a skin-coloured square of side 30 at (bx, by).
void PaintBlob(TrackContext* c, int32_t bx, int32_t by, bool blob = true) {
    VfImage* Y = c->search;
    for (int32_t y = 0; y < Y->height; ++y) {
        for (int32_t x = 0; x < Y->width; ++x) {
            const bool in = blob && x >= bx && x < bx + 30 && y >= by && y < by + 30;
            Y->data[y * Y->widthStep + x] = in ? 150 : 60;
            if ((x & 1) == 0 && (y & 1) == 0) {
                c->regionU->data[(y / 2) * c->regionU->widthStep + x / 2] = in ? 110 : 128;
                c->regionV->data[(y / 2) * c->regionV->widthStep + x / 2] = in ? 150 : 128;
            }
        }
    }
}

struct ColourFollow : ::testing::Test {
    Engine e{320, 240}; // search image 160 x 120, zoom 2
    TrackContext* c = nullptr;
    TrackState* s = nullptr;
    void SetUp() override {
        ASSERT_EQ(e.status, VFT_OK);
        c = e.ctx();
        s = e.state();
        c->searchMode = 0;
        c->fullSearch = 0;
    }
    // A delivered track on the blob at (bx, by), with its colour model.
    void TrackOn(int32_t j, int32_t bx, int32_t by) {
        s->count = j + 1;
        s->update[j] = 2;
        s->age[j] = 1;
        s->outputFlag[j] = 1;
        const int32_t m[4] = {2 * bx, 2 * by, 2 * bx + 59, 2 * by + 59};
        memcpy(s->measured + 4 * j, m, sizeof(m));
        ASSERT_EQ(HistogramMaintenance(c, s), 0);
        ASSERT_GE(s->histId[j], 1);
    }
    int32_t CentreX(int32_t j) const { return (s->measured[4 * j] + s->measured[4 * j + 2] + 1) >> 1; }
    int32_t CentreY(int32_t j) const { return (s->measured[4 * j + 1] + s->measured[4 * j + 3] + 1) >> 1; }
};

TEST_F(ColourFollow, MeanShiftFollowsAMovingBlob) {
    PaintBlob(c, 40, 30);
    TrackOn(0, 40, 30);
    int32_t bx = 40, by = 30;
    // The window keeps its place on the face: the chin side below it is searched too, so the box sits a
    // few pixels above the blob's centre, by the same amount on every frame.
    int32_t offsetX = 0, offsetY = 0;
    for (int32_t frame = 1; frame <= 6; ++frame) {
        bx += 3;
        by += 2;
        PaintBlob(c, bx, by);
        ASSERT_TRUE(ColourFollowTrack(s, c, 0)) << frame;
        EXPECT_EQ(s->update[0], 1);
        EXPECT_EQ(s->colourFollow[0], frame);
        EXPECT_EQ(s->age[0], frame + 1);
        // The blob's centre in frame pixels is 2 (b + 15).
        EXPECT_NEAR(CentreX(0), 2 * (bx + 15), 4) << frame;
        EXPECT_NEAR(CentreY(0), 2 * (by + 15), 10) << frame;
        if (frame == 1) {
            offsetX = CentreX(0) - 2 * (bx + 15);
            offsetY = CentreY(0) - 2 * (by + 15);
        }
        EXPECT_NEAR(CentreX(0) - 2 * (bx + 15), offsetX, 2) << frame;
        EXPECT_NEAR(CentreY(0) - 2 * (by + 15), offsetY, 2) << frame;
        EXPECT_EQ(s->measured[2] - s->measured[0], 59 + 1) << frame; // width kept (zoomed back)
    }
    // The colour leaves: the check fails and the track is dropped with its histogram slot.
    const int32_t id = s->histId[0];
    PaintBlob(c, 0, 0, false);
    EXPECT_FALSE(ColourFollowTrack(s, c, 0));
    EXPECT_EQ(s->histId[0], 0);
    EXPECT_EQ(s->slotTaken[id - 1], 0);
    EXPECT_EQ(s->outputFlag[0], 0);
}

TEST_F(ColourFollow, OnePixelMovesLeaveTheRectangle) {
    c->logApplied = 1; // the window is the rectangle itself (no chin side)
    PaintBlob(c, 50, 40);
    TrackOn(0, 50, 40);
    PaintBlob(c, 52, 40); // the centroid moves by one pixel
    TrackRect r = {50, 40, 79, 69};
    ASSERT_EQ(MeanShiftRelocate(s, &r, FaceHistogram(s, s->histId[0] - 1), c, 0, kPoseFrontal), 1);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 40);
    PaintBlob(c, 56, 40); // a larger move is taken
    TrackRect moved = {50, 40, 79, 69};
    ASSERT_EQ(MeanShiftRelocate(s, &moved, FaceHistogram(s, s->histId[0] - 1), c, 0, kPoseFrontal), 1);
    EXPECT_GE(moved.left, 52);
    EXPECT_EQ(moved.right - moved.left, 29);
    PaintBlob(c, 52, 40);
    // Unchanged rectangle: the frame rectangle is rebuilt about the old centre.
    ASSERT_TRUE(ColourFollowTrack(s, c, 0));
    EXPECT_EQ(CentreX(0), 130);
}

// Grey search image with a face-coloured rectangle (x, y, w, h); faceColumns(x) false paints a
// column of the rectangle with the face's chroma but another luma.
template <typename Columns>
void PaintRect(TrackContext* c, int32_t rx, int32_t ry, int32_t rw, int32_t rh, Columns faceColumn) {
    VfImage* Y = c->search;
    for (int32_t y = 0; y < Y->height; ++y) {
        for (int32_t x = 0; x < Y->width; ++x) {
            const bool in = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
            Y->data[y * Y->widthStep + x] = in && faceColumn(x) ? 150 : 60;
            if ((x & 1) == 0 && (y & 1) == 0) {
                c->regionU->data[(y / 2) * c->regionU->widthStep + x / 2] = in ? 110 : 128;
                c->regionV->data[(y / 2) * c->regionV->widthStep + x / 2] = in ? 150 : 128;
            }
        }
    }
}
void PaintRect(TrackContext* c, int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
    PaintRect(c, rx, ry, rw, rh, [](int32_t) { return true; });
}

// The mean shift searches a window grown by a quarter on the chin side of the output orientation (and
// moved a quarter sideways for the yaw poses, the move undone at the end): a face 10 pixels off on
// that side pulls the 40-pixel box half way, 5 pixels.
TEST_F(ColourFollow, MeanShiftLooksTowardsTheChinAndTheYawSide) {
    struct Case {
        int32_t orientation, pose;
        TrackRect track;     // search-image pixels, 40 x 40
        int32_t faceX, faceY; // the face's 40 x 40 colour
        int32_t left, top;    // the rect after the move
    } cases[] = {
        {1, kPoseFrontal, {40, 30, 79, 69}, 40, 40, 40, 35}, // chin below
        {4, kPoseFrontal, {40, 40, 79, 79}, 40, 30, 40, 35}, // chin above
        {2, kPoseFrontal, {40, 40, 79, 79}, 50, 40, 45, 40}, // chin right
        {3, kPoseFrontal, {50, 40, 89, 79}, 40, 40, 45, 40}, // chin left
        {1, kPoseYaw60, {40, 30, 79, 69}, 30, 30, 40, 25},   // looks 10 to the left, keeps its place
        {1, kPoseYawN60, {40, 30, 79, 69}, 50, 30, 40, 25},  // looks 10 to the right
        {1, kPoseRoll30, {40, 30, 79, 69}, 40, 40, 40, 35},  // the roll poses are only extended
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << k.orientation << ", pose " << k.pose);
        c->outputOrientation = k.orientation;
        DropTrack(s, 0);
        s->count = 1;
        s->update[0] = 2;
        s->age[0] = 1;
        s->outputFlag[0] = 1;
        s->pose[0] = k.pose;
        const TrackRect& t = k.track;
        const int32_t m[4] = {2 * t.left, 2 * t.top, 2 * t.right, 2 * t.bottom};
        memcpy(s->measured, m, sizeof(m));
        PaintRect(c, t.left, t.top, 40, 40); // the colour model of the face where the track is
        ASSERT_EQ(HistogramMaintenance(c, s), 0);
        PaintRect(c, k.faceX, k.faceY, 40, 40);
        TrackRect r = t;
        ASSERT_EQ(MeanShiftRelocate(s, &r, FaceHistogram(s, s->histId[0] - 1), c, 0, k.pose), 1);
        EXPECT_EQ(r.left, k.left);
        EXPECT_EQ(r.top, k.top);
        EXPECT_EQ(r.right - r.left, 39);
        EXPECT_EQ(r.bottom - r.top, 39);
    }
}

// The face's colour must cover more than 60 % of the check box: columns of another luma inside the
// face thin it out (every 30 columns of the box hold the same share).
TEST_F(ColourFollow, ColourCheckWantsMoreThanSixtyPercent) {
    c->logApplied = 1; // the window is the rect itself
    const struct {
        int32_t faceColumnsOfTen;
        int32_t kept;
    } cases[] = {{10, 1}, {7, 1}, {6, 0}, {5, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.faceColumnsOfTen << " of 10 columns");
        DropTrack(s, 0);
        s->count = 1;
        s->update[0] = 2;
        s->age[0] = 1;
        s->outputFlag[0] = 1;
        const int32_t m[4] = {80, 60, 158, 138}; // search image (40, 30)-(79, 69)
        memcpy(s->measured, m, sizeof(m));
        PaintRect(c, 20, 10, 100, 100);
        ASSERT_EQ(HistogramMaintenance(c, s), 0);
        PaintRect(c, 20, 10, 100, 100, [&](int32_t x) { return (x - 20) % 10 < k.faceColumnsOfTen; });
        TrackRect r = {40, 30, 79, 69};
        EXPECT_EQ(MeanShiftRelocate(s, &r, FaceHistogram(s, s->histId[0] - 1), c, 0, kPoseFrontal), k.kept);
    }
}

TEST_F(ColourFollow, TracksWithoutAColourModelAreDropped) {
    PaintBlob(c, 50, 40);
    s->count = 1;
    s->update[0] = 2;
    s->age[0] = 3;
    s->outputFlag[0] = 1;
    s->histId[0] = 0;
    EXPECT_FALSE(ColourFollowTrack(s, c, 0));
    EXPECT_EQ(s->age[0], 0);
}

TEST_F(ColourFollow, AllTracksFollowAndDuplicatesGo) {
    PaintBlob(c, 50, 40);
    TrackOn(0, 50, 40);
    TrackOn(1, 50, 40); // the same face twice
    ASSERT_EQ(s->count, 2);
    s->histFlags[1] = 0;
    ColourFollowTracks(s, c);
    // The second copy overlaps the first too much and is refused by the overlap test.
    EXPECT_EQ(s->count, 1);
    EXPECT_EQ(s->slotTaken[0] + s->slotTaken[1], 1);
}

// A small track inside a larger one on the same face passes the overlap test (it covers no more than
// a third of the larger) and is removed as a duplicate after both moved: its colour-histogram slot
// goes with it, so that faces that come later still get a colour model.
TEST_F(ColourFollow, DuplicatesGoWithTheirHistogramSlots) {
    PaintBlob(c, 50, 40);
    for (int32_t event = 0; event < 5; ++event) {
        SCOPED_TRACE(testing::Message() << "event " << event);
        for (int32_t j = 0; j < 2; ++j) {
            DropTrack(s, j);
        }
        // Slot 0: the face's middle (30 frame pixels); slot 1: the whole face (60).
        s->count = 2;
        const int32_t m[2][4] = {{2 * 50 + 15, 2 * 40 + 15, 2 * 50 + 44, 2 * 40 + 44},
                                 {2 * 50, 2 * 40, 2 * 50 + 59, 2 * 40 + 59}};
        for (int32_t j = 0; j < 2; ++j) {
            s->update[j] = 2;
            s->age[j] = 1;
            s->outputFlag[j] = 1;
            memcpy(s->measured + 4 * j, m[j], sizeof(m[j]));
        }
        ASSERT_EQ(HistogramMaintenance(c, s), 0);
        ASSERT_GE(s->histId[0], 1);
        ASSERT_GE(s->histId[1], 1);
        ColourFollowTracks(s, c);
        ASSERT_EQ(s->count, 1);
        const int32_t* k = s->measured;
        EXPECT_LT(k[2] - k[0] + 1, 40); // the small one stays
        int32_t taken = 0;
        for (int32_t h = 0; h < s->slots; ++h) {
            taken += s->slotTaken[h];
        }
        EXPECT_EQ(taken, 1);
        EXPECT_EQ(s->slotTaken[s->histId[0] - 1], 1);
        EXPECT_EQ(s->histId[1], 0);
    }
}

// A one-stage table whose every window passes (threshold far below the constant responses) or fails.
std::vector<uint8_t> ConstantTable(int32_t threshold) {
    sparse_tables::Table t;
    sparse_tables::Stage st;
    st.count[0] = 1;
    st.threshold = threshold;
    st.codes = {sparse_tables::PointCode(2, 2, 1), sparse_tables::PointCode(12, 12, 2)};
    st.quantScale = {20000};
    st.quantOffset = {static_cast<int32_t>((int64_t{24} << 35) / 20000)};
    st.responses.assign(48, 100);
    t.stages.push_back(st);
    return sparse_tables::WriteTable(t, sparse_tables::Kind::kBase);
}

Tables ConstantTables(int32_t threshold) {
    Tables t;
    const std::vector<uint8_t> base = ConstantTable(threshold);
    std::vector<uint8_t> mirror;
    EXPECT_EQ(sparse_tables::DeriveMirror(base.data(), base.size(), &mirror), sparse_tables::Status::kOk);
    for (int32_t p = 0; p < kPoseCount; ++p) {
        t.bytes[p] = p == kPoseYawN60 || p == kPoseRollN30 ? mirror : base;
        t.Point(p);
    }
    return t;
}

// A random 320 x 240 planar frame attached to the engine's input.
struct RandomFrame {
    std::vector<uint8_t> y, u, v;
    TrackFrame record = {};
    explicit RandomFrame(TrackContext* c) : y(320 * 240), u(160 * 120), v(160 * 120) {
        std::mt19937 rng(5);
        for (auto& b : y) {
            b = static_cast<uint8_t>(rng());
        }
        record = TrackFrame{320, 240, 0x601, 320, {}};
        record.planar.pitch1 = 160;
        record.planar.plane[0] = y.data();
        record.planar.plane[1] = u.data();
        record.planar.plane[2] = v.data();
        c->input.data = reinterpret_cast<uint8_t*>(&record);
    }
};

struct LocalSearch : ::testing::Test {
    VfMemStorage* storage = nullptr;
    VfSeq* hits = nullptr;
    void Lists(Engine& e) {
        storage = fpvf_vfCreateMemStorage(0, e.pool.manager());
        hits = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), storage, e.pool.manager());
        e.ctx()->merged = hits;
    }
    void Drop(Engine& e) {
        e.ctx()->merged = nullptr;
        fpvf_vfReleaseMemStorage(&storage, e.pool.manager());
    }
    static void Track(TrackState* s, int32_t j, int32_t cx, int32_t cy, int32_t size) {
        s->count = s->count > j + 1 ? s->count : j + 1;
        const int32_t m[4] = {cx - size / 2, cy - size / 2, cx - size / 2 + size - 1, cy - size / 2 + size - 1};
        memcpy(s->measured + 4 * j, m, sizeof(m));
        s->age[j] = 2;
        s->outputFlag[j] = 1;
    }
};

TEST_F(LocalSearch, PairOfPassingWindowsUpdatesTheTrackClampedIntoTheFrame) {
    Engine e(320, 240, ConstantTables(-1000));
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    TrackState* s = e.state();
    RandomFrame frame(c);
    Lists(e);
    Track(s, 0, 160, 120, 40);
    ASSERT_EQ(LocalCascadeSearch(e.pool.manager(), PoseCascade(c, 0), s, c, 0, 160, 120, 40, 0), 1);
    // Windows (0, 0) and (1, 0) pair into (1, 0, 20): zoom 2 maps it to the box (122, 80)-(162, 120).
    EXPECT_EQ(s->update[0], 1);
    EXPECT_EQ(s->age[0], 3);
    EXPECT_EQ(s->colourFollow[0], 0);
    EXPECT_EQ(s->measured[0], 122);
    EXPECT_EQ(s->measured[1], 80);
    EXPECT_EQ(s->measured[2], 162);
    EXPECT_EQ(s->measured[3], 120);
    EXPECT_EQ(hits->total, 0); // the local hit list is cleared on exit
    EXPECT_EQ(PoseCascade(c, 0)->stageCount, 1); // stage count restored
    // Near the corner the box is clamped into the frame.
    Track(s, 1, 12, 12, 40);
    ASSERT_EQ(LocalCascadeSearch(e.pool.manager(), PoseCascade(c, 0), s, c, 1, 12, 12, 40, 0), 1);
    EXPECT_EQ(s->measured[4], 0);
    EXPECT_EQ(s->measured[5], 0);
    Drop(e);
}

TEST_F(LocalSearch, NoPassingWindowLeavesTheTrack) {
    Engine e(320, 240, ConstantTables(1000000));
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    TrackState* s = e.state();
    RandomFrame frame(c);
    Lists(e);
    Track(s, 0, 160, 120, 40);
    EXPECT_EQ(LocalCascadeSearch(e.pool.manager(), PoseCascade(c, 3), s, c, 0, 160, 120, 40, 0), 0);
    EXPECT_EQ(s->update[0], 0);
    EXPECT_EQ(s->age[0], 2);
    EXPECT_EQ(s->measured[0], 140);
    Drop(e);
}

// The attempts of the local re-search: the first one, 20-pixel faces at 1.2 times the range, runs
// only the first 10 stages on a tracking frame (all of them in a verification); the later ones look
// for faces of 22, 18, 24 and 16 crop pixels. A flat centre that only a wider crop reaches past, or
// texture in odd columns only (which the first attempt's zoom of 2 skips), shows which attempt found
// the face by the size of the box.
TEST_F(LocalSearch, AttemptsByStageLimitAndWindowSize) {
    struct Case {
        const char* name;
        int32_t failAt;   // stage that rejects every window (99: none)
        int32_t flatHalf; // flat luma within this distance of the track's centre (0: none, -1: even columns)
        int32_t mode;
        int32_t found;
        int32_t width; // box width when found on a tracking frame
    } cases[] = {
        {"any window", 99, 0, 0, 1, 41},
        {"ten stages pass", 10, 0, 0, 1, 41},
        {"nine stages pass", 9, 0, 0, 0, 0},
        {"verification runs every stage", 10, 0, 1, 0, 0},
        {"verification", 99, 0, 1, 1, 0},
        {"texture only past 20 and 22 pixels: 18", 99, 41, 0, 1, 45},
        {"texture only past 18 pixels: 16", 99, 44, 0, 1, 51},
        {"texture only in odd columns, which a zoom of 2 skips: 22", 99, -1, 0, 1, 37},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Tables t = StagedTables(18, k.failAt);
        Engine e(320, 240, t);
        ASSERT_EQ(e.status, VFT_OK);
        TrackContext* c = e.ctx();
        TrackState* s = e.state();
        RandomFrame frame(c);
        for (int32_t y = 0; y < 240; ++y) {
            for (int32_t x = 0; x < 320; ++x) {
                if ((k.flatHalf > 0 && std::abs(x - 160) <= k.flatHalf && std::abs(y - 120) <= k.flatHalf) ||
                    (k.flatHalf < 0 && (x & 1) == 0)) {
                    frame.y[static_cast<size_t>(y) * 320 + x] = 100;
                }
            }
        }
        std::mt19937 rng(9);
        for (int32_t i = 0; i < c->search->widthStep * c->search->height; ++i) {
            c->search->data[i] = static_cast<uint8_t>(rng());
        }
        Lists(e);
        Track(s, 0, 160, 120, 40);
        // The roll cascade keeps all its stages (the frontal one runs three fewer).
        const int32_t x = k.mode == 0 ? 160 : 80, y = k.mode == 0 ? 120 : 60, size = k.mode == 0 ? 40 : 20;
        EXPECT_EQ(LocalCascadeSearch(e.pool.manager(), PoseCascade(c, kPoseRoll30), s, c, 0, x, y, size, k.mode),
                  k.found);
        EXPECT_EQ(PoseCascade(c, kPoseRoll30)->stageCount, 18);
        if (k.found != 0 && k.mode == 0) {
            EXPECT_EQ(s->measured[2] - s->measured[0] + 1, k.width);
            EXPECT_EQ(s->measured[3] - s->measured[1] + 1, k.width);
        }
        Drop(e);
    }
}

int g_aborts = 0;
int32_t CountAborts(int32_t, int32_t) {
    ++g_aborts;
    return 0;
}

TEST_F(LocalSearch, RoundRobinOfThreeFacesPerFrameOverLiveSlotsOnly) {
    Engine e(320, 240, ConstantTables(1000000)); // no cascade finds: every track follows its colour
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    TrackState* s = e.state();
    RandomFrame frame(c);
    c->searchMode = 0;
    c->fullSearch = 0;
    // Five faces on five blobs, each with its colour model.
    VfImage* Y = c->search;
    for (int32_t y = 0; y < Y->height; ++y) {
        for (int32_t x = 0; x < Y->width; ++x) {
            Y->data[y * Y->widthStep + x] = 60;
        }
    }
    memset(c->regionU->data, 128, static_cast<size_t>(c->regionU->widthStep) * c->regionU->height);
    memset(c->regionV->data, 128, static_cast<size_t>(c->regionV->widthStep) * c->regionV->height);
    for (int32_t j = 0; j < 5; ++j) {
        const int32_t bx = 2 + 31 * j, by = 40;
        for (int32_t y = by; y < by + 26; ++y) {
            for (int32_t x = bx; x < bx + 26; ++x) {
                Y->data[y * Y->widthStep + x] = static_cast<uint8_t>(150);
                c->regionU->data[(y / 2) * c->regionU->widthStep + x / 2] = 110;
                c->regionV->data[(y / 2) * c->regionV->widthStep + x / 2] = 150;
            }
        }
        s->count = j + 1;
        s->update[j] = 2;
        s->age[j] = 1;
        s->outputFlag[j] = 1;
        const int32_t m[4] = {2 * bx, 2 * by, 2 * bx + 51, 2 * by + 51};
        memcpy(s->measured + 4 * j, m, sizeof(m));
    }
    ASSERT_EQ(HistogramMaintenance(c, s), 0);
    VfMemStorage* frameStorage = fpvf_vfCreateMemStorage(0, e.pool.manager());
    ASSERT_EQ(VFT_TrackingFaceLevel(e.handle, 1), VFT_OK);
    const int32_t expectIndex[3] = {3, 1, 4};
    for (int32_t f = 0; f < 3; ++f) {
        g_aborts = 0;
        ASSERT_EQ(fpvf_LocalSparseFaceDetect(e.pool.manager(), s, c, PoseCascade(c, 0), &e.result, frameStorage, 0, 0,
                                             CountAborts, 0),
                  0);
        EXPECT_EQ(g_aborts, 3) << f;
        EXPECT_EQ(c->roundRobin, expectIndex[f]) << f;
        EXPECT_EQ(s->count, 5) << f; // followed by colour
    }
    // After tracks are dropped the index is taken modulo the live count.
    s->count = 2;
    c->roundRobin = 4;
    ASSERT_EQ(VFT_TrackingFaceLevel(e.handle, 0), VFT_OK);
    g_aborts = 0;
    fpvf_LocalSparseFaceDetect(e.pool.manager(), s, c, PoseCascade(c, 0), &e.result, frameStorage, 0, 0, CountAborts, 0);
    EXPECT_EQ(g_aborts, 0); // level 0: no cascade re-search
    fpvf_vfReleaseMemStorage(&frameStorage, e.pool.manager());
    e.Release();
    EXPECT_TRUE(e.pool.AllGivenBack());
}

} // namespace
