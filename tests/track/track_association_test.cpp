// Pairing of hits, incremental and batch association, list housekeeping, priority replacement and the
// dark-mode border clean-up.
#include <vector>

#include "track_fixture.h"

using namespace track_fixture;
using namespace pexlin_detect;

namespace {

FaceCandidate Hit(int32_t x, int32_t y, int32_t w, int32_t confidence = 100, int32_t pose = 0,
                  int32_t neighbours = 1) {
    return FaceCandidate{confidence, pose, x, y, w, 0, neighbours};
}

struct Lists : ::testing::Test {
    Engine e{640, 480}; // frame -> search zoom 256
    TrackContext* c = nullptr;
    TrackState* s = nullptr;
    VfMemStorage* storage = nullptr;
    VfSeq* raw = nullptr;
    VfSeq* merged = nullptr;
    VfSeq* scratch = nullptr;
    void SetUp() override {
        ASSERT_EQ(e.status, VFT_OK);
        c = e.ctx();
        s = e.state();
        storage = fpvf_vfCreateMemStorage(0, e.pool.manager());
        raw = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), storage, e.pool.manager());
        merged = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), storage, e.pool.manager());
        scratch = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), storage, e.pool.manager());
        ASSERT_NE(scratch, nullptr);
        c->rawHits = raw;
        c->merged = merged;
        c->scratch = scratch;
        c->labelCounter = 1;
        c->searchMode = 0;
        memset(c->skinMask->data, 1, static_cast<size_t>(c->skinMask->widthStep) * c->skinMask->height);
    }
    void TearDown() override {
        c->rawHits = c->merged = c->scratch = nullptr;
        fpvf_vfReleaseMemStorage(&storage, e.pool.manager());
    }
    FaceCandidate At(VfSeq* q, int32_t i) {
        FaceCandidate v;
        memcpy(&v, fpvf_vfGetSeqElem(q, i, nullptr), sizeof(v));
        return v;
    }
    int32_t Add(const FaceCandidate& h) {
        fpvf_vfSeqPush(raw, &h, e.pool.manager());
        return GroupSeqEleandDataAssociation(e.pool.manager(), raw, merged, scratch, c, s, &e.result, nullptr, 0);
    }
    void Track(int32_t j, int32_t l, int32_t t, int32_t w, int32_t age = 3) {
        s->count = s->count > j + 1 ? s->count : j + 1;
        const int32_t m[4] = {l, t, l + w - 1, t + w - 1};
        memcpy(s->measured + 4 * j, m, sizeof(m));
        s->age[j] = age;
        s->outputFlag[j] = 1;
        s->update[j] = 0;
    }
};

TEST_F(Lists, HitsPairOnceAndALaterAgreeingHitIsDiscarded) {
    FaceCandidate out = {};
    const FaceCandidate first = Hit(40, 40, 24, 90);
    fpvf_vfSeqPush(raw, &first, e.pool.manager());
    EXPECT_EQ(GroupSeqElement(e.pool.manager(), raw, c, &out), 0);
    EXPECT_EQ(At(raw, 0).height, 1); // first label
    const FaceCandidate second = Hit(42, 41, 25, 120, 3);
    fpvf_vfSeqPush(raw, &second, e.pool.manager());
    ASSERT_EQ(GroupSeqElement(e.pool.manager(), raw, c, &out), 1);
    EXPECT_EQ(out.x, 41);
    EXPECT_EQ(out.y, 41);
    EXPECT_EQ(out.width, 25);
    EXPECT_EQ(out.height, 25);
    EXPECT_EQ(out.neighbours, 2);
    EXPECT_EQ(out.code, 0); // the earlier hit's pose
    EXPECT_EQ(out.confidence, 120);
    EXPECT_EQ(At(raw, 0).height, -1);
    EXPECT_EQ(At(raw, 1).height, -1);
    const FaceCandidate third = Hit(41, 40, 24);
    fpvf_vfSeqPush(raw, &third, e.pool.manager());
    EXPECT_EQ(GroupSeqElement(e.pool.manager(), raw, c, &out), 0);
    EXPECT_EQ(At(raw, 2).height, -1);
    // A hit elsewhere gets the next label.
    const FaceCandidate far = Hit(200, 200, 24);
    fpvf_vfSeqPush(raw, &far, e.pool.manager());
    EXPECT_EQ(GroupSeqElement(e.pool.manager(), raw, c, &out), 0);
    EXPECT_EQ(At(raw, 3).height, 2);
}

TEST_F(Lists, MergedPoseFavoursTheFrontalHitWithinItsMargin) {
    struct Case {
        int32_t yawConfidence;
        int32_t pose, confidence;
    } cases[] = {{125, 0, 125}, {129, 0, 129}, {130, 1, 130}};
    for (const Case& k : cases) {
        fpvf_vfClearSeq(raw);
        fpvf_vfClearSeq(merged);
        s->count = 0;
        EXPECT_EQ(Add(Hit(100, 100, 40, 100, 0)), 0);
        Add(Hit(102, 101, 40, k.yawConfidence, 1));
        // The pair is reliable (two neighbours) and starts a track at once.
        ASSERT_EQ(s->count, 1) << k.yawConfidence;
        EXPECT_EQ(s->pose[0], k.pose) << k.yawConfidence;
        EXPECT_EQ(s->outputFlag[0], 1);
        EXPECT_EQ(s->age[0], 1);
        EXPECT_EQ(s->update[0], 1);
        EXPECT_EQ(s->measured[0], 101);
        EXPECT_EQ(s->measured[2], 140);
        const int32_t h[6] = {121, 121, 121, 121, 40, 40};
        for (int32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(s->history[i], h[i]);
        }
        EXPECT_EQ(fpvf_vfGetSeqElem(merged, 0, nullptr), nullptr); // the pair became the track
    }
}

TEST_F(Lists, PairIsBlankedInTheSkinMaskOneRowShort) {
    Add(Hit(256, 128, 80));
    Add(Hit(256, 128, 80));
    // Centre (296, 168), width 80 -> search (74, 42), d = 20, Q = 2: top (42 - 10 - 2) >> 1 = 15,
    // left (74 - 10 - 2) >> 1 = 31, side (20 + 4) >> 1 = 12; rows 15..25.
    auto m = [&](int32_t x, int32_t y) { return c->skinMask->data[y * c->skinMask->widthStep + x]; };
    EXPECT_EQ(m(31, 15), 0);
    EXPECT_EQ(m(42, 25), 0);
    EXPECT_EQ(m(43, 25), 1);
    EXPECT_EQ(m(31, 26), 1);
    EXPECT_EQ(m(30, 15), 1);
    EXPECT_EQ(m(31, 14), 1);
}

TEST_F(Lists, BlankingBelowTheMaskClearsNothing) {
    // A pair centred below the frame: the block starts at or below the mask's last row.
    Add(Hit(300, 500, 20));
    Add(Hit(300, 500, 20));
    for (int32_t y = 0; y < c->skinMask->height; ++y) {
        for (int32_t x = 0; x < c->skinMask->width; ++x) {
            ASSERT_EQ(c->skinMask->data[y * c->skinMask->widthStep + x], 1) << x << "," << y;
        }
    }
}

TEST_F(Lists, TracksTakeTheirBestCandidateAndLargeOnesOnlyUseItUp) {
    Track(0, 100, 100, 40);
    Track(1, 300, 100, 40);
    s->age[0] = 1;
    s->outputFlag[0] = 0;
    // A pair matching track 0: its second match, two neighbours: confirmed.
    Add(Hit(102, 100, 40, 90));
    EXPECT_EQ(Add(Hit(104, 102, 40, 90)), 0); // track 1 not found
    EXPECT_EQ(s->update[0], 1);
    EXPECT_EQ(s->age[0], 2);
    EXPECT_EQ(s->outputFlag[0], 1);
    EXPECT_EQ(s->measured[0], 103);
    EXPECT_EQ(s->history[1], 120); // centre before the update
    EXPECT_EQ(s->history[5], 40);
    // A pair 1.8 times wider than track 1 centred on it scores at most 0: used up, no match, no new track.
    Add(Hit(284, 84, 72));
    Add(Hit(284, 84, 72));
    EXPECT_EQ(s->update[1], 0);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(fpvf_vfGetSeqElem(merged, 0, nullptr), nullptr);
    // A pair of the right size matches it; every track is now found but the table is not full.
    EXPECT_EQ(Add(Hit(300, 100, 40)), 0);
    EXPECT_EQ(Add(Hit(301, 101, 40)), 0);
    EXPECT_EQ(s->update[1], 1);
}

// A track takes the candidate with the best score confidence x (1 - (w^2 / tw^2 - 1)^2 / 5), whatever
// the order of the candidates; a candidate 1.8 times the track's width or wider never matches.
TEST_F(Lists, TracksScoreCandidatesByConfidenceAndSizeAgreement) {
    struct Case {
        const char* name;
        std::vector<FaceCandidate> candidates;
        int32_t left; // measured left after the batch, -1 no match (the track is then dropped: no colour model)
    };
    const FaceCandidate same = {100, 0, 100, 100, 100, 100, 2};   // score 100
    const FaceCandidate wider = {160, 0, 85, 75, 150, 150, 2};    // score 110 (88 with a divisor of 4)
    const FaceCandidate wide179 = {1000, 0, 60, 60, 179, 179, 2}; // score 28
    const FaceCandidate wide180 = {1000, 0, 60, 60, 180, 180, 2}; // score -3 (a divisor of 6: 163)
    const Case cases[] = {
        {"wider but surer first", {wider, same}, 110}, // taken, then re-sized to the track about its centre
        {"wider but surer last", {same, wider}, 110},
        {"same size alone", {same}, 100},
        {"1.79 times", {wide179}, 99},
        {"1.8 times", {wide180}, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DropAllTracks(c, s);
        fpvf_vfClearSeq(raw);
        Track(0, 100, 100, 100);
        c->frameCounter = 5; // no new tracks
        for (const FaceCandidate& u : k.candidates) {
            fpvf_vfSeqPush(raw, &u, e.pool.manager());
        }
        AssociateCandidatesBatch(e.pool.manager(), raw, scratch, s, c);
        if (k.left < 0) {
            EXPECT_EQ(s->count, 0);
            continue;
        }
        ASSERT_EQ(s->count, 1);
        EXPECT_EQ(s->update[0], 1);
        EXPECT_EQ(s->age[0], 4);
        EXPECT_EQ(s->measured[0], k.left);
        EXPECT_EQ(s->measured[2] - s->measured[0] + 1, 100);
    }
}

TEST_F(Lists, FullTableAnswersOneWhenEveryTrackIsFound) {
    for (int32_t j = 0; j < 5; ++j) {
        Track(j, 20 + 120 * j, 200, 40);
    }
    for (int32_t j = 0; j < 4; ++j) {
        s->update[j] = 1;
    }
    Add(Hit(500, 200, 40));
    EXPECT_EQ(Add(Hit(501, 201, 40)), 1);
    // Further pairs stay in the merged list while the table is full.
    Add(Hit(300, 400, 40));
    Add(Hit(300, 400, 40));
    EXPECT_EQ(At(merged, 0).x, 300);
}

int g_progress = 0;
void Progress(VFT_FACERES* r, int32_t value) {
    g_progress += value;
    EXPECT_EQ(r->count, 1);
}

TEST_F(Lists, ProgressIsReportedOnceWhenArmed) {
    g_progress = 0;
    c->progressArmed = 1;
    const FaceCandidate first = Hit(100, 100, 40);
    fpvf_vfSeqPush(raw, &first, e.pool.manager());
    GroupSeqEleandDataAssociation(e.pool.manager(), raw, merged, scratch, c, s, &e.result, Progress, 7);
    const FaceCandidate h = Hit(101, 100, 40);
    fpvf_vfSeqPush(raw, &h, e.pool.manager());
    GroupSeqEleandDataAssociation(e.pool.manager(), raw, merged, scratch, c, s, &e.result, Progress, 7);
    EXPECT_EQ(g_progress, 7);
    EXPECT_EQ(c->progressArmed, 0);
    EXPECT_EQ(e.result.count, 1);
}

TEST_F(Lists, BatchStartsTracksFromConfidentSingleHits) {
    c->frameCounter = 0;
    const FaceCandidate hits[] = {Hit(100, 100, 40, 116), Hit(300, 100, 40, 115), Hit(100, 300, 40, 50, 0, 2)};
    for (const FaceCandidate& h : hits) {
        fpvf_vfSeqPush(raw, &h, e.pool.manager());
    }
    PurifyFaceSeqEle(e.pool.manager(), raw, scratch);
    EXPECT_EQ(At(raw, 0).height, 40);
    c->logApplied = 1; // new tracks take the dark-window mode
    EXPECT_EQ(AssociateCandidatesBatch(e.pool.manager(), raw, scratch, s, c), 0);
    ASSERT_EQ(s->count, 2);
    EXPECT_EQ(s->measured[0], 100);
    EXPECT_EQ(s->measured[4 + 1], 300);
    EXPECT_EQ(s->histFlags[0], 1);
    ASSERT_EQ(raw->total, 1); // the unconfident hit is left
    EXPECT_EQ(At(raw, 0).x, 300);
}

TEST_F(Lists, BatchResizesBadlySizedMatchesToTheTrack) {
    Track(0, 100, 100, 40, 1);
    const FaceCandidate h = {50, 2, 110, 112, 25, 25, 1}; // 2 * 25^2 < 40^2
    fpvf_vfSeqPush(raw, &h, e.pool.manager());
    Track(1, 400, 100, 40, 1);
    s->outputFlag[1] = 0; // skipped by the batch: takes nothing
    const FaceCandidate other = {90, 0, 405, 105, 40, 40, 1};
    fpvf_vfSeqPush(raw, &other, e.pool.manager());
    c->frameCounter = 5;
    AssociateCandidatesBatch(e.pool.manager(), raw, scratch, s, c);
    EXPECT_EQ(s->update[0], 1);
    EXPECT_EQ(s->age[0], 2);
    EXPECT_EQ(s->pose[0], 2);
    // Centre (122, 124) kept, width 40: (102, 104)-(141, 143).
    EXPECT_EQ(s->measured[0], 102);
    EXPECT_EQ(s->measured[1], 104);
    EXPECT_EQ(s->measured[2], 141);
    EXPECT_EQ(s->update[1], 0);
    EXPECT_EQ(raw->total, 2); // no new track may be made with live tracks after the first frame
}

TEST_F(Lists, PriorityReplacementTakesTheNarrowestNarrowerTrack) {
    const int32_t widths[5] = {50, 30, 36, 60, 44};
    for (int32_t j = 0; j < 5; ++j) {
        Track(j, 10 + 120 * j, 50, widths[j]);
        s->histId[j] = j + 1;
        s->slotTaken[j] = 1;
    }
    c->priority = 2;
    const FaceCandidate u = {0, 0, 200, 300, 40, 40, 2};
    fpvf_vfSeqPush(merged, &u, e.pool.manager());
    ReplaceTracksByPriority(merged, s, c);
    EXPECT_EQ(s->measured[4 * 1], 200); // width 30 replaced
    EXPECT_EQ(s->measured[4 * 1 + 2], 239);
    EXPECT_EQ(s->histId[1], 0);
    EXPECT_EQ(s->slotTaken[1], 0);
    EXPECT_EQ(s->age[1], 1);
    EXPECT_EQ(s->measured[4 * 2], 250); // width 36 kept
    // Nearest the centre (priority 1): the farthest track that is farther than the candidate.
    c->priority = 1;
    fpvf_vfClearSeq(merged);
    const FaceCandidate centre = {0, 0, 300, 220, 40, 40, 2};
    fpvf_vfSeqPush(merged, &centre, e.pool.manager());
    ReplaceTracksByPriority(merged, s, c);
    EXPECT_EQ(s->measured[0], 300); // the track at (10, 50) is the farthest from the centre
}

// A face that takes a slot, free or replaced, starts as a new track: its own pose, no colour following,
// no histogram flags, whatever the slot held before.
TEST_F(Lists, PriorityReplacementStartsTheNewFaceFresh) {
    struct Case {
        const char* name;
        int32_t liveBefore; // tracks live when the candidate comes (5 = table full: one is replaced)
        int32_t slot;       // slot the candidate takes
    };
    const Case cases[] = {{"replaced", 5, 1}, {"free slot", 4, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (int32_t j = 0; j < 5; ++j) {
            Track(j, 10 + 120 * j, 50, j == 1 ? 30 : 50);
            s->histId[j] = j + 1;
            s->slotTaken[j] = 1;
            s->pose[j] = kPoseYaw60;     // a yaw face followed by colour for 30 frames,
            s->colourFollow[j] = 30;
            s->histFlags[j] = 3;         // with dark-window histograms to replace,
            s->greyHist[j] = 2;          // found under the log stretch
        }
        s->count = k.liveBefore;
        s->slotTaken[4] = k.liveBefore == 5 ? 1 : 0;
        c->priority = 2;
        fpvf_vfClearSeq(merged);
        const FaceCandidate u = {90, kPoseFrontal, 200, 300, 40, 40, 2};
        fpvf_vfSeqPush(merged, &u, e.pool.manager());
        ReplaceTracksByPriority(merged, s, c);
        EXPECT_EQ(s->count, 5);
        const int32_t j = k.slot;
        EXPECT_EQ(s->measured[4 * j], 200);
        EXPECT_EQ(s->measured[4 * j + 3], 339);
        EXPECT_EQ(s->update[j], 1);
        EXPECT_EQ(s->age[j], 1);
        EXPECT_EQ(s->outputFlag[j], 1);
        EXPECT_EQ(s->histId[j], 0);
        EXPECT_EQ(s->pose[j], kPoseFrontal); // searched again with the frontal cascade
        EXPECT_EQ(PoseCascade(c, s->pose[j]), c->cascades[kPoseFrontal]);
        EXPECT_EQ(s->colourFollow[j], 0);
        EXPECT_EQ(s->histFlags[j], 0);
        EXPECT_EQ(s->greyHist[j], 0);
        const int32_t h[6] = {220, 220, 320, 320, 40, 40};
        for (int32_t n = 0; n < 6; ++n) {
            EXPECT_EQ(s->history[6 * j + n], h[n]) << n;
        }
        // The other tracks keep theirs.
        EXPECT_EQ(s->pose[0], kPoseYaw60);
        EXPECT_EQ(s->colourFollow[0], 30);
    }
}

TEST_F(Lists, DarkModeDropsColourFollowedTracksAtTheBorder) {
    Track(0, 0, 100, 40);
    s->colourFollow[0] = 21;
    Track(1, 1, 200, 40);
    s->colourFollow[1] = 20;
    Track(2, 300, 200, 40);
    s->colourFollow[2] = 500;
    s->histId[0] = 1;
    s->slotTaken[0] = 1;
    c->logApplied = 1;
    fpvf_PostProcessDarkMode(s, c);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(s->slotTaken[0], 0);
    EXPECT_EQ(s->measured[0], 300); // compacted: the last live slot moved down
    EXPECT_EQ(s->measured[4], 1);
}

TEST_F(Lists, OrientationListsCarryUnpairedHitsAndTrackWindowsFollowTheScale) {
    c->frameCounter = 1;
    Add(Hit(100, 100, 40));
    Add(Hit(101, 100, 40)); // pair
    Add(Hit(400, 300, 40, 77));
    StoreOrientationCandidates(c, 2);
    ASSERT_EQ(c->candidateCounts[1], 1);
    EXPECT_EQ(c->candidates[1][0].confidence, 77);
    EXPECT_EQ(c->candidates[1][0].height, 0);
    EXPECT_EQ(c->candidates[1][0].neighbours, 1);
    // Re-association offers them to the next search.
    ReassociateOrientationCandidates(e.pool.manager(), s, c, 2, &e.result);
    EXPECT_EQ(raw->total, 1);
    VfSeq* windows = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), storage, e.pool.manager());
    c->currentScale = 2.0;
    BuildTrackWindows(e.pool.manager(), s, windows, c);
    ASSERT_EQ(windows->total, s->count);
    const FaceCandidate w = At(windows, 0);
    // Track (101, 100)-(140, 139): centre (121, 120) size 40 -> search (30, 30, 10) -> level a = 512.
    EXPECT_EQ(w.x, 12);
    EXPECT_EQ(w.y, 12);
    EXPECT_EQ(w.width, 5);
}

} // namespace
