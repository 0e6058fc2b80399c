// Pose scan (visit order, frontal rejections, kept windows, the budget), hit handling and the ladder.
#include <algorithm>
#include <random>
#include <vector>

#include "track_fixture.h"
#include "track_zoom.h"

using namespace track_fixture;
using namespace pexlin_detect;

namespace {

struct Scan {
    Engine e;
    TrackContext* c;
    TrackState* s;
    VfMemStorage* storage;
    explicit Scan(const Tables& t) : e(1280, 720, t) {
        EXPECT_EQ(e.status, VFT_OK);
        c = e.ctx();
        s = e.state();
        storage = fpvf_vfCreateMemStorage(0, e.pool.manager());
        VfSeq** lists[4] = {&c->rawHits, &c->merged, &c->scratch, &c->trackWindows};
        for (VfSeq** l : lists) {
            *l = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), storage, e.pool.manager());
        }
        c->labelCounter = 1;
        c->currentScale = 1.0;
        c->scaleQ10 = 1024;
        c->levelWidth = 160;
        c->levelHeight = 90;
        c->phase = 0;
        c->workload = 0;
        for (int32_t p = 0; p < kPoseCount; ++p) {
            vfSetImagesForSparseClassifierCascade(c->cascades[p], 1.0);
        }
    }
    ~Scan() {
        c->rawHits = c->merged = c->scratch = c->trackWindows = nullptr;
        fpvf_vfReleaseMemStorage(&storage, e.pool.manager());
    }
    // Positions of a grid of columns 0..w-1 on rows 0..h-1, each with a non-zero inverse norm.
    int32_t Grid(int32_t w, int32_t h) {
        SparsePoint* b = c->positions[0];
        int32_t n = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                b[n++] = {y * 256 + x, 1000};
            }
        }
        return n;
    }
    int32_t Inv(int32_t x, int32_t y, int32_t w) const { return c->positions[0][y * w + x].invNorm; }
    int32_t Scan1(int32_t pose, int32_t count) {
        return ScanPoseCascade(e.pool.manager(), c->cascades[pose], c->positions[0], count, pose, 2, c, s, 1,
                               &e.result, nullptr, 0);
    }
};

TEST(PoseScan, WorkloadTableHasAnEntryForTheFrontalLastStage) {
    EXPECT_EQ(vf_workload[0], 793);
    EXPECT_EQ(vf_workload[1], 3);
    EXPECT_EQ(vf_workload[14], 793);
    EXPECT_EQ(vf_workload[15], 793); // rejection at stage 14
}

TEST(PoseScan, FrontalRejectionsRemoveNeighboursByStage) {
    struct Case {
        int32_t failAt;
        bool neighboursGone, selfGone;
    } cases[] = {{1, true, true}, {0, true, true}, {2, false, true}, {3, false, false}};
    for (const Case& k : cases) {
        Scan sc(StagedTables(18, k.failAt));
        const int32_t n = sc.Grid(6, 2);
        EXPECT_EQ(sc.Scan1(kPoseFrontal, n), 0);
        EXPECT_EQ(sc.Inv(0, 0, 6), k.selfGone ? 0 : 1000) << k.failAt;
        EXPECT_EQ(sc.Inv(1, 0, 6), k.neighboursGone || k.selfGone ? 0 : 1000) << k.failAt;
        EXPECT_EQ(sc.Inv(0, 1, 6), k.neighboursGone || k.selfGone ? 0 : 1000) << k.failAt;
        // Removed positions are never evaluated: the cost tells how many were (a zig-zag over the pair).
        const int32_t evaluated = sc.c->workload / vf_workload[1 + k.failAt];
        EXPECT_EQ(evaluated, k.neighboursGone ? 6 : 12) << k.failAt;
    }
}

TEST(PoseScan, OtherPosesSkipTheirRightNeighbourOnce) {
    Scan sc(StagedTables(13, 0));
    const int32_t n = sc.Grid(6, 1);
    sc.Scan1(kPoseYaw60, n);
    EXPECT_EQ(sc.c->workload, 3 * vf_workload[1]); // (0, 0), (2, 0), (4, 0)
    for (int32_t x = 0; x < 6; ++x) {
        EXPECT_EQ(sc.Inv(x, 0, 6), 1000) << x; // marks restored for the next pose
    }
    sc.c->workload = 0;
    sc.Scan1(kPoseYawN60, n); // tries them again
    EXPECT_EQ(sc.c->workload, 3 * vf_workload[1]);
}

TEST(PoseScan, WindowsThatCameCloseAreKeptScaledForTheFollowUp) {
    for (int32_t failAt : {8, 9}) {
        Scan sc(StagedTables(13, failAt));
        const int32_t n = sc.Grid(6, 6);
        sc.Scan1(kPoseRoll30, n);
        const int32_t kept = sc.c->keptCounts[0][kPoseRoll30];
        EXPECT_EQ(kept, failAt == 9 ? n : 0) << failAt;
        if (kept > 0) {
            // Window (5, 5) at the next scale: 5 * 1.2 rounded, plus 2.
            const SparsePoint& w = sc.c->positions[0][n + 5 * 6 + 5];
            EXPECT_EQ(w.position, 8 * 256 + 8);
            EXPECT_EQ(w.invNorm, 1000);
            // The follow-up phase evaluates the kept windows only.
            sc.c->phase = 1;
            sc.c->workload = 0;
            sc.Scan1(kPoseRoll30, n);
            EXPECT_EQ(sc.c->workload, kept * vf_workload[1 + failAt]);
        }
    }
}

TEST(PoseScan, KeptWindowsAreCentredOnTheNextLevelWhereTheyWere) {
    // A window at level position x has its centre at (x - band + 10) level pixels of the reduced image;
    // the window kept for the next level (1.2 times larger, bordered alike) is centred at 1.2 times
    // that, to within the rounding to whole positions.
    for (int32_t band : {0, kLevelBorder}) {
        Scan sc(StagedTables(13, 9)); // every window reaches stage 9
        sc.c->borderFlag = band != 0 ? 1 : 0;
        sc.c->levelWidth = 133 + 2 * band;
        sc.c->levelHeight = 75 + 2 * band;
        const int32_t n = sc.Grid(40, 30);
        sc.Scan1(kPoseRoll30, n);
        ASSERT_EQ(sc.c->keptCounts[0][kPoseRoll30], n);
        // Kept in visit order (two rows at a time); the scaling keeps the order of positions.
        std::vector<int32_t> kept(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            kept[static_cast<size_t>(i)] = sc.c->positions[0][n + i].position;
        }
        std::sort(kept.begin(), kept.end());
        int32_t off = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t from = sc.c->positions[0][i].position;
            const int32_t to = kept[static_cast<size_t>(i)];
            for (int32_t shift : {0, 8}) {
                const double centre = 1.2 * (((from >> shift) & 255) - band + 10);
                const double moved = ((to >> shift) & 255) - band + 10;
                off += moved - centre > 0.51 || centre - moved > 0.51 ? 1 : 0;
            }
        }
        EXPECT_EQ(off, 0) << "band " << band;
    }
}

TEST(PoseScan, WindowsCentredInATrackedFaceAreSkippedOnBorderedLevelsToo) {
    for (int32_t band : {0, kLevelBorder}) {
        Scan sc(StagedTables(13, 9));
        sc.c->borderFlag = band != 0 ? 1 : 0;
        sc.c->levelWidth = 160 + 2 * band;
        sc.c->levelHeight = 90 + 2 * band;
        const int32_t n = sc.Grid(50, 40);
        // A live track over search-image pixels 0..19 each way at scale 1 (frame zoom 8 on 1280 x 720).
        sc.s->count = 1;
        const int32_t m[4] = {0, 0, 159, 159};
        memcpy(sc.s->measured, m, sizeof(m));
        sc.Scan1(kPoseRoll30, n);
        // Skipped: the windows whose centre on the search image lies strictly inside the face.
        int32_t skipped = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t p = sc.c->positions[0][i].position;
            const int32_t cx = (p & 255) - band + 10;
            const int32_t cy = (p >> 8) - band + 10;
            skipped += cx > 0 && cx < 20 && cy > 0 && cy < 20 ? 1 : 0;
        }
        EXPECT_EQ(skipped, band != 0 ? 19 * 19 : 10 * 10);
        EXPECT_EQ(sc.c->workload, (n - skipped) * vf_workload[10]) << "band " << band;
    }
}

TEST(PoseScan, BudgetStopsAFacelessScan) {
    Scan sc(StagedTables(18, 14)); // the frontal cascade rejects at its last stage: the passing cost
    const int32_t n = sc.Grid(150, 11);
    ASSERT_GT(static_cast<int64_t>(n) * 793, kWorkloadBudget);
    EXPECT_EQ(sc.Scan1(kPoseFrontal, n), 1);
    EXPECT_EQ(sc.c->workload, n * 793);
    // Below the budget the scan goes on.
    Scan small(StagedTables(18, 14));
    EXPECT_EQ(small.Scan1(kPoseFrontal, small.Grid(20, 2)), 0);
}

TEST(PoseScan, TrackedFacesAreSkippedInBothPhases) {
    Scan sc(StagedTables(13, 9));
    const int32_t n = sc.Grid(40, 2);
    // A live track whose window at scale 1 covers level columns 0..19 (frame zoom 8 on 1280 x 720).
    sc.s->count = 1;
    const int32_t m[4] = {0, 0, 159, 159};
    memcpy(sc.s->measured, m, sizeof(m));
    sc.Scan1(kPoseRoll30, n);
    ASSERT_GT(sc.c->trackWindows->total, 0);
    FaceCandidate w;
    memcpy(&w, fpvf_vfGetSeqElem(sc.c->trackWindows, 0, nullptr), sizeof(w));
    int32_t inside = 0;
    for (int32_t i = 0; i < n; ++i) {
        inside += InTrackWindow(sc.c->trackWindows, sc.c->positions[0][i].position);
    }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(sc.c->workload, (n - inside) * vf_workload[10]);
    EXPECT_EQ(InTrackWindow(sc.c->trackWindows, (w.y + w.height - 10) * 256 + w.x), 0); // strictly inside only
}

TEST(HitHandling, BorderedWindowsAreMovedInsideAndNeighboursProbed) {
    Scan sc(StagedTables(13, 99)); // everything passes
    sc.c->borderFlag = 1;
    sc.c->levelWidth = 57;
    sc.c->levelHeight = 70;
    sc.c->searchMode = 0;
    const SparsePoint hit[2] = {{30 * 256 + 3, 1000}, {30 * 256 + 4, 1000}};
    RecordHitAndProbe(sc.e.pool.manager(), &hit[0], hit + 2, sc.c->cascades[0], 50, 0, 1, sc.c, sc.s, &sc.e.result,
                      nullptr, 0);
    ASSERT_EQ(sc.c->rawHits->total, 1); // the right neighbour is the next position: not probed
    FaceCandidate h;
    memcpy(&h, fpvf_vfGetSeqElem(sc.c->rawHits, 0, nullptr), sizeof(h));
    // x' = 0, y' = 27, side 20 -> search centre (10, 37), 20 -> frame (80, 296), 160.
    EXPECT_EQ(h.x, 0);
    EXPECT_EQ(h.y, 216);
    EXPECT_EQ(h.width, 160);
    EXPECT_EQ(h.neighbours, 1);
    EXPECT_EQ(sc.c->noNewHit, 0);
    // The next hit pairs with it and starts a track: the track windows are rebuilt and nothing is probed.
    RecordHitAndProbe(sc.e.pool.manager(), &hit[1], hit + 2, sc.c->cascades[0], 50, 0, 1, sc.c, sc.s, &sc.e.result,
                      nullptr, 0);
    EXPECT_EQ(sc.c->rawHits->total, 2);
    EXPECT_EQ(sc.s->count, 1);
    EXPECT_EQ(sc.c->trackWindows->total, 1);
}

TEST(HitHandling, ALastPositionIsProbedToItsRight) {
    Scan sc(StagedTables(13, 99));
    sc.c->borderFlag = 0;
    const SparsePoint hit = {20 * 256 + 50, 1000};
    RecordHitAndProbe(sc.e.pool.manager(), &hit, &hit + 1, sc.c->cascades[0], 50, 0, 1, sc.c, sc.s, &sc.e.result,
                      nullptr, 0);
    ASSERT_EQ(sc.c->rawHits->total, 2);
    FaceCandidate probe;
    memcpy(&probe, fpvf_vfGetSeqElem(sc.c->rawHits, 1, nullptr), sizeof(probe));
    EXPECT_EQ(probe.x, 51 * 8); // the window one pixel right, in frame pixels
    EXPECT_EQ(sc.s->count, 1);  // the hit and its probe pair into a track
}

TEST(Ladder, FacelessWholeFrameSearchVisitsTheFullStepsAndGivesBack) {
    Tables t = StagedTables(18, 0);
    Engine e(1280, 720, t);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    std::mt19937 rng(3);
    for (int32_t i = 0; i < c->search->widthStep * c->search->height; ++i) {
        c->search->data[i] = static_cast<uint8_t>(rng());
    }
    memset(c->skinMask->data, 1, static_cast<size_t>(c->skinMask->widthStep) * c->skinMask->height);
    c->searchMode = 0;
    c->orientationMode = 7;
    VfMemStorage* frame = fpvf_vfCreateMemStorage(0, e.pool.manager());
    EXPECT_EQ(fpvf_vfSparseDetectObjects_TwoScale(e.pool.manager(), e.state(), c, Parts(e.handle)->frontal, &e.result,
                                                  frame, nullptr, 0, nullptr, 0),
              0);
    EXPECT_EQ(e.state()->count, 0);
    // Nothing came close, so every follow-up step was skipped: 4.2998, 2.986, 2.0736, 1.44 and 1.0.
    EXPECT_NEAR(c->currentScale, 1.0, 1e-9);
    EXPECT_EQ(c->rawHits, nullptr);
    EXPECT_GT(c->workload, 0);
    fpvf_vfReleaseMemStorage(&frame, e.pool.manager());
    e.Release();
    EXPECT_TRUE(e.pool.AllGivenBack());
}

// What the ladder is doing when association reports the first faces: its scale, and whether a scan
// position in column 1 was selected (none on the 1.5-pixel grid, which goes 0, 2, 3, 5, ...).
struct FirstReport {
    static TrackContext* ctx;
    static int32_t calls;
    static double scale;
    static bool column1;
    static void OnProgress(VFT_FACERES*, int32_t) {
        if (calls++ > 0) {
            return;
        }
        scale = ctx->currentScale;
        const int32_t t = ctx->outputOrientation - 1;
        column1 = false;
        for (int32_t i = 0; i < ctx->positionCounts[t]; ++i) {
            column1 = column1 || (ctx->positions[t][i].position & 255) == 1;
        }
    }
    // A textured search image, open everywhere to new faces, searched from scratch.
    static void Prepare(Engine& e, int32_t mode) {
        ctx = e.ctx();
        calls = 0;
        scale = 0.0;
        std::mt19937 rng(11);
        for (int32_t i = 0; i < ctx->search->widthStep * ctx->search->height; ++i) {
            ctx->search->data[i] = static_cast<uint8_t>(rng());
        }
        memset(ctx->skinMask->data, 1, static_cast<size_t>(ctx->skinMask->widthStep) * ctx->skinMask->height);
        ctx->searchMode = mode;
        ctx->quadrantFull = 0;
        ctx->progressArmed = 1;
    }
};
TrackContext* FirstReport::ctx = nullptr;
int32_t FirstReport::calls = 0;
double FirstReport::scale = 0.0;
bool FirstReport::column1 = false;

// The first scale of a whole-frame search is the largest power of 1.2 below (shorter side - 1) / 20;
// steps at scales above 1.8 and up to 3.5 scan a grid of 1.5 pixels.
TEST(Ladder, WholeFrameSearchStartsBelowTheShorterSideWithItsGrid) {
    const struct {
        int32_t w, h;
        double s0;
        bool column1;
    } cases[] = {
        {90, 70, 2.98598, false},  // working size 80 x 62: 1.2^6
        {100, 80, 3.58318, true},  // 100 x 80: 1.2^7, above 3.5
        {1280, 720, 4.29982, true}, // 160 x 90: 1.2^8
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << " x " << k.h);
        Engine e(k.w, k.h, StagedTables(18, 99));
        ASSERT_EQ(e.status, VFT_OK);
        FirstReport::Prepare(e, 0);
        VfMemStorage* frame = fpvf_vfCreateMemStorage(0, e.pool.manager());
        EXPECT_EQ(fpvf_vfSparseDetectObjects_TwoScale(e.pool.manager(), e.state(), e.ctx(), Parts(e.handle)->frontal,
                                                      &e.result, frame, FirstReport::OnProgress, 0, nullptr, 0),
                  0);
        ASSERT_GE(FirstReport::calls, 1);
        EXPECT_NEAR(FirstReport::scale, k.s0, 1e-4);
        EXPECT_EQ(FirstReport::column1, k.column1);
        fpvf_vfReleaseMemStorage(&frame, e.pool.manager());
    }
}

// Region searches start at 1.728 while new faces are being looked for (engine scale above 15) and in
// the centre regions under a contrast remap; otherwise at 1.2.
TEST(Ladder, RegionSearchesStartAtTheirFirstScale) {
    const struct {
        int32_t mode, newFace, scale, contrastKind;
        double s0;
    } cases[] = {
        {3, 1, 16, 0, 1.728}, {2, 1, 16, 0, 1.728}, {1, 1, 16, 0, 1.728}, {3, 1, 12, 0, 1.2},
        {3, 0, 16, 0, 1.2},   {2, 0, 16, 1, 1.728}, {1, 0, 16, 2, 1.728}, {3, 0, 16, 2, 1.2},
        {2, 0, 16, 0, 1.2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << ", new faces " << k.newFace << ", scale " << k.scale
                                        << ", contrast " << k.contrastKind);
        Engine e(1280, 720, StagedTables(18, 99), 0x601, k.scale);
        ASSERT_EQ(e.status, VFT_OK);
        FirstReport::Prepare(e, k.mode);
        e.ctx()->newFace = k.newFace;
        e.ctx()->contrastKind = k.contrastKind;
        VfMemStorage* frame = fpvf_vfCreateMemStorage(0, e.pool.manager());
        EXPECT_EQ(fpvf_vfSparseDetectObjects_FineScale(e.pool.manager(), e.state(), e.ctx(), Parts(e.handle)->frontal,
                                                       &e.result, frame, FirstReport::OnProgress, 0, nullptr, 0),
                  0);
        ASSERT_GE(FirstReport::calls, 1);
        EXPECT_NEAR(FirstReport::scale, k.s0, 1e-9);
        EXPECT_TRUE(FirstReport::column1); // below 1.8: the 1-pixel grid
        fpvf_vfReleaseMemStorage(&frame, e.pool.manager());
    }
}

TEST(Ladder, WidestWorkingImageWithSixtyFourBitSquaresStaysInside) {
    // 3000 x 2000 at scale 20: the working width is lowered to fit the bordered level into the 256-wide
    // integral; every step of the ladder runs over it (the sanitizer watches the images).
    for (int32_t failAt : {0, 9}) {
        Engine e(3000, 2000, StagedTables(18, failAt), 0x601, 20);
        ASSERT_EQ(e.status, VFT_OK);
        TrackContext* c = e.ctx();
        ASSERT_EQ(c->squared->depth, kVfDepth64S);
        std::mt19937 rng(7);
        for (int32_t i = 0; i < c->search->widthStep * c->search->height; ++i) {
            c->search->data[i] = static_cast<uint8_t>(rng());
        }
        memset(c->skinMask->data, 1, static_cast<size_t>(c->skinMask->widthStep) * c->skinMask->height);
        c->searchMode = 0;
        c->rmsLuma = -1; // measured by the first full step
        VfMemStorage* frame = fpvf_vfCreateMemStorage(0, e.pool.manager());
        EXPECT_EQ(fpvf_vfSparseDetectObjects_TwoScale(e.pool.manager(), e.state(), c, Parts(e.handle)->frontal,
                                                      &e.result, frame, nullptr, 0, nullptr, 0),
                  0);
        EXPECT_GT(c->rmsLuma, 100); // root of the mean square of uniform bytes: about 147
        EXPECT_LT(c->rmsLuma, 190);
        EXPECT_EQ(e.state()->count, 0);
        fpvf_vfReleaseMemStorage(&frame, e.pool.manager());
        e.Release();
        EXPECT_TRUE(e.pool.AllGivenBack());
    }
}

TEST(Ladder, APlantedWindowIsFoundWhereItIs) {
    // Only windows with contrast are tried (flat windows have no inverse norm), and each that is tried
    // passes: the search finds the one textured patch of an otherwise flat image. The band around the
    // bordered levels repeats the edge, so it makes no contrast of its own.
    Tables t = StagedTables(18, 99);
    Engine e(1280, 720, t);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    memset(c->search->data, 100, static_cast<size_t>(c->search->widthStep) * c->search->height);
    std::mt19937 rng(6);
    for (int32_t y = 30; y < 50; ++y) {
        for (int32_t x = 100; x < 120; ++x) {
            c->search->data[y * c->search->widthStep + x] = static_cast<uint8_t>(rng());
        }
    }
    memset(c->skinMask->data, 1, static_cast<size_t>(c->skinMask->widthStep) * c->skinMask->height);
    c->searchMode = 0;
    VfMemStorage* frame = fpvf_vfCreateMemStorage(0, e.pool.manager());
    ASSERT_EQ(fpvf_vfSparseDetectObjects_TwoScale(e.pool.manager(), e.state(), c, Parts(e.handle)->frontal, &e.result,
                                                  frame, nullptr, 0, nullptr, 0),
              0);
    TrackState* s = e.state();
    ASSERT_GE(s->count, 1);
    // The patch's centre, (110, 40) on the search image, is (880, 320) in the frame. (Windows of the
    // band around the two largest levels map to moved and shrunk boxes, so not every track holds it.)
    bool found = false;
    for (int32_t j = 0; j < s->count; ++j) {
        const int32_t* m = s->measured + 4 * j;
        found = found || (m[0] <= 880 && m[2] >= 880 && m[1] <= 320 && m[3] >= 320);
        EXPECT_EQ(s->outputFlag[j], 1);
    }
    EXPECT_TRUE(found);
    fpvf_vfReleaseMemStorage(&frame, e.pool.manager());
    e.Release();
    EXPECT_TRUE(e.pool.AllGivenBack());
}

TEST(Ladder, PlantedFacesBecomeTracks) {
    Tables t = StagedTables(18, 99); // every window with contrast passes
    Engine e(1280, 720, t);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    std::mt19937 rng(4);
    for (int32_t i = 0; i < c->search->widthStep * c->search->height; ++i) {
        c->search->data[i] = static_cast<uint8_t>(rng());
    }
    memset(c->skinMask->data, 1, static_cast<size_t>(c->skinMask->widthStep) * c->skinMask->height);
    c->searchMode = 0;
    VfMemStorage* frame = fpvf_vfCreateMemStorage(0, e.pool.manager());
    EXPECT_EQ(fpvf_vfSparseDetectObjects_TwoScale(e.pool.manager(), e.state(), c, Parts(e.handle)->frontal, &e.result,
                                                  frame, nullptr, 0, nullptr, 0),
              0);
    EXPECT_GT(e.state()->count, 0);
    EXPECT_LE(e.state()->count, 5);
    TrackState* s = e.state();
    for (int32_t j = 0; j < s->count; ++j) {
        SCOPED_TRACE(testing::Message() << "track " << j);
        const int32_t* m = s->measured + 4 * j;
        EXPECT_LE(m[2], 1279 + 200);
        // Inside the frame, as wide as a window of the ladder (20 search pixels at scales 1 to 4.3, 8
        // frame pixels each), square unless cut at the frame's edge.
        EXPECT_GE(m[0], 0);
        EXPECT_GE(m[1], 0);
        EXPECT_LE(m[2], 1279);
        EXPECT_LE(m[3], 719);
        const int32_t w = m[2] - m[0] + 1;
        EXPECT_GE(w, 160);
        EXPECT_LE(w, 20 * 43 * 8 / 10 + 1);
        if (m[0] > 0 && m[1] > 0 && m[2] < 1279 && m[3] < 719) {
            EXPECT_EQ(m[3] - m[1] + 1, w);
        }
        EXPECT_EQ(s->outputFlag[j], 1);
        EXPECT_EQ(s->age[j], 1);
        // No two tracks are one face.
        for (int32_t l = j + 1; l < s->count; ++l) {
            const int32_t* o = s->measured + 4 * l;
            EXPECT_EQ(RectOverlapClass(m[0], m[1], m[2], m[3], o[0], o[1], o[2], o[3]) & 2, 0) << l;
        }
    }
    fpvf_vfReleaseMemStorage(&frame, e.pool.manager());
    e.Release();
    EXPECT_TRUE(e.pool.AllGivenBack());
}

} // namespace
