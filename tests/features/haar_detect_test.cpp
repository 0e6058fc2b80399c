// The compact Haar detector, its grouping, the object choice and the mouth-band filters.
#include <gtest/gtest.h>

#include "arena_pool.h"
#include "feature_fixture.h"
#include "vmjb_haar.h"

using namespace pexlin_features;
using feature_fixture::Grey;
using pexlin_test::ArenaPool;
namespace ft = feature_tables;

namespace {

// Keeps the serialised table bytes next to the cascade loaded from them, so the buffer lives at
// least as long as the cascade. The pool has to be declared before a Cascade in each test, because
// the destructor still hands memory back through the manager.
struct Cascade {
    std::vector<uint8_t> bytes;
    VmjbHidHaarCascade* c = nullptr;
    MMemMgr memory;
    Cascade(const ft::HaarTable& t, MMemMgr m) : bytes(ft::WriteHaarTable(t)), memory(m) {
        c = vmjb_LoadHidCascade(m, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    ~Cascade() { Release(); }
    // Tests call this by hand before they check pool.AllGivenBack(), since the destructor would
    // run only after that check. The destructor then calls it a second time with the address of
    // the same pointer.
    void Release() { vmjb_vfReleaseHidHaarClassifierCascade(&c, memory); }
};

// A dark-over-bright step of the table's window size, on a flat background with faint noise.
Grey StepScene(int32_t w, int32_t h, int32_t px, int32_t py, int32_t pw, int32_t ph) {
    Grey g(w, h);
    g.Noise(21, 120, 124);
    // Integer halving gives the odd row to the bright part: for ph = 13 starting at py = 16, rows
    // 16 to 21 are dark and rows 22 to 28 are bright. The noise is drawn first so that both fills
    // overwrite it.
    g.Fill(px, py, pw, ph / 2, 40);
    g.Fill(px, py + ph / 2, pw, ph - ph / 2, 220);
    return g;
}

// Each case names the search index, the window width W0, the image size, the step and the sweep
// number, then the scales expected in order. For index 1 the second sweep adds 1.65 = 1.5 * 1.1;
// another tenth would give 1.815, above 31 / 18 = 1.72.
TEST(HaarDetector, ScaleSchedules) {
    struct Case {
        int32_t index, W0, w, h;
        double step;
        int32_t sweep;
        std::vector<double> scales;
    } cases[] = {
        {2, 18, 36, 32, 1.3, 0, {1.0, 1.3, 1.69}},  // 2.197 exceeds the ratio 31 / 18
        {3, 18, 36, 32, 1.3, 0, {1.0, 1.3, 1.69}},
        {3, 18, 36, 32, 1.3, 1, {}},
        {1, 18, 36, 32, 1.5, 0, {1.5}},
        {1, 18, 36, 32, 1.5, 1, {1.5, 1.65}},
        {0, 20, 61, 61, 1.2, 0, {2.88, 2.4, 2.0}},  // ratio 3: 2, 2.4, 2.88, 3.456, then from 2.88 down
    };
    for (const Case& c : cases) {
        double got[kVmjbMaxScales];
        const int32_t n = vmjb_HaarSweep(c.index, c.W0, c.w, c.h, c.step, c.sweep, got, kVmjbMaxScales, nullptr);
        // The count must match before the loop reads got, as entries past n are not initialised.
        // The scales come from repeated multiplication or division of doubles, hence the tolerance
        // instead of equality.
        ASSERT_EQ(n, static_cast<int32_t>(c.scales.size())) << "index " << c.index << " sweep " << c.sweep;
        for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], c.scales[static_cast<size_t>(i)], 1e-9);
    }
    // The last argument is an optional output, null in the loop above. Here it comes back as 3,
    // the number of scales that fit under the ratio on the way up: 2, 2.4 and 2.88.
    int32_t k = 0;
    double got[kVmjbMaxScales];
    vmjb_HaarSweep(0, 20, 61, 61, 1.2, 0, got, kVmjbMaxScales, &k);
    EXPECT_EQ(k, 3);
}

TEST(HaarDetector, FindsAPlantedStepAndKeepsTheBest) {
    ArenaPool pool(1 << 22);
    Cascade cas(feature_fixture::StepTable(), pool.manager());
    ASSERT_NE(cas.c, nullptr);
    // Both indices run on the same cascade, so the index selects how the search is done and not
    // which table is used.
    for (int32_t index : {2, 3}) {
        Grey g = StepScene(64, 48, 20, 16, 18, 13);
        int32_t rects[8] = {};
        const int32_t n = vmjb_DetectBest(pool.manager(), &g.image, nullptr, cas.c, rects, index, nullptr, nullptr, 0);
        // A count below zero would mean fallback windows, so demanding at least 1 also proves that
        // the step passed the full cascade. The rectangle is stored as left, top, right, bottom:
        // about 20, 16, 38, 29.
        ASSERT_GE(n, 1) << index;
        EXPECT_NEAR(rects[0], 20, 3);
        EXPECT_NEAR(rects[1], 16, 3);
        EXPECT_NEAR(rects[2] - rects[0], 18, 3);
        EXPECT_NEAR(rects[3] - rects[1], 13, 3);
    }
    cas.Release();
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(HaarDetector, NoseSearchFallsBackToTheFurthestWindows) {
    ArenaPool pool(1 << 22);
    ft::HaarTable t = feature_fixture::StepTable();
    // The table must be changed before the Cascade constructor serialises it; later edits to t
    // would not reach the loaded cascade.
    t.stages[1].stumps[0].threshold = ft::ToQ31(0.99);  // stage 1 never passes: the step gets furthest
    t.stages[1].stumps[0].leafAbove = ft::ToQ40(0.25);
    Cascade cas(t, pool.manager());
    ASSERT_NE(cas.c, nullptr);
    Grey g = StepScene(64, 48, 20, 16, 18, 13);
    int32_t rects[8] = {};
    // Only the returned count is negated. The coordinates in rects stay ordinary positive
    // positions, which the two checks below compare with the planted step.
    const int32_t nose = vmjb_DetectBest(pool.manager(), &g.image, nullptr, cas.c, rects, 2, nullptr, nullptr, 0);
    EXPECT_LT(nose, 0) << "fallback windows are reported negated";
    EXPECT_NEAR(rects[0], 20, 4);
    EXPECT_NEAR(rects[1], 16, 4);
    int32_t mouth[8] = {};
    EXPECT_EQ(vmjb_DetectBest(pool.manager(), &g.image, nullptr, cas.c, mouth, 3, nullptr, nullptr, 0), 0)
        << "the mouth search has no fallback";
    cas.Release();
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(HaarDetector, TooSmallImagesAndMissingInputs) {
    ArenaPool pool(1 << 20);
    Cascade cas(feature_fixture::StepTable(), pool.manager());
    VfMemStorage* st = vfCreateMemStorage(0, pool.manager());
    Grey small(19, 15, 50);  // hm = ((15 - 13) - 2) / 2: no margin
    // Starting from 7 shows that the search itself writes the zero on its early way out.
    int32_t passed = 7;
    EXPECT_EQ(vmjb_vfHaarDetectObjects(pool.manager(), &small.image, nullptr, cas.c, st, 1.3, 2, &passed, nullptr,
                                       nullptr, 0),
              nullptr);
    EXPECT_EQ(passed, 0);
    Grey g(40, 40, 50);
    // Index 4 lies outside the indices 0 to 3 used by the other searches and gives no sequence,
    // although this image is large enough.
    EXPECT_EQ(vmjb_vfHaarDetectObjects(pool.manager(), &g.image, nullptr, cas.c, st, 1.3, 4, &passed, nullptr, nullptr, 0),
              nullptr);
    int32_t rects[8];
    // With no cascade the count is 0, and rects is left uninitialised here because nothing may be
    // read from it after such a result.
    EXPECT_EQ(vmjb_DetectBest(pool.manager(), &g.image, nullptr, nullptr, rects, 2, nullptr, nullptr, 0), 0);
    vfReleaseMemStorage(&st, pool.manager());
    cas.Release();
    EXPECT_TRUE(pool.AllGivenBack());
}

// Progress callback whose user pointer is an array of three: log[0] counts the calls, log[1] keeps
// the last progress value and log[2] is the answer to return. A nonzero answer cancels the search.
int32_t CountCalls(int32_t done, int32_t, void* user) {
    int32_t* log = static_cast<int32_t*>(user);
    log[0]++;
    log[1] = done;
    return log[2];
}

TEST(HaarDetector, FaceSearchReportsProgressAndCancels) {
    ArenaPool pool(1 << 23);
    Cascade cas(feature_fixture::StepTable(20, 20), pool.manager());
    ASSERT_NE(cas.c, nullptr);
    Grey g(120, 100);
    g.Noise(5, 0, 255);
    for (int32_t cancel : {0, 1}) {
        for (bool withMask : {false, true}) {
            // The mask has half the image's width and height, so this also covers a mask whose
            // size differs from the picture.
            Grey mask(60, 50, 255);
            VfMemStorage* st = vfCreateMemStorage(0, pool.manager());
            int32_t log[3] = {0, 0, cancel};
            int32_t passed = 5;
            VfSeq* seq = vmjb_vfHaarDetectObjects(pool.manager(), &g.image, withMask ? &mask.image : nullptr, cas.c, st,
                                                  1.2, 0, &passed, CountCalls, log, 42);
            ASSERT_NE(seq, nullptr);
            EXPECT_EQ(log[0], 1) << "one progress call per search";
            // The last argument of the search is 42, and 42 / 4 truncates to 10.
            EXPECT_EQ(log[1], 10) << "the argument divided by 4";
            if (cancel != 0) {
                // A cancelled search still returns a sequence, but an empty one, and passed is
                // reset from 5 to 0. Callers therefore can't tell cancelling from a null result.
                EXPECT_EQ(seq->total, 0);
                EXPECT_EQ(passed, 0);
            }
            // Checked after cancelled runs too, because the same cascade object serves the next
            // round of the loop.
            EXPECT_EQ(cas.c->stageCount, 3) << "stage count restored";
            vfReleaseMemStorage(&st, pool.manager());
        }
    }
    cas.Release();
    EXPECT_TRUE(pool.AllGivenBack());
}

// The height follows the 18 by 13 window and is truncated: a width of 20 gives 14. The confidence
// comes last in the arguments but first in the struct.
VmjbHaarObject Obj(int32_t x, int32_t y, int32_t w, int32_t n, int64_t conf = 0) { return {conf, x, y, w, w * 13 / 18, n}; }

TEST(HaarGrouping, SimilarRectangles) {
    struct Case {
        VmjbHaarObject a, b;
        int32_t similar;
    } cases[] = {
        {Obj(10, 10, 20, 1), Obj(14, 6, 24, 1), 1},  // d = 4; 24 <= 24 and 20 <= 29
        {Obj(10, 10, 20, 1), Obj(15, 10, 20, 1), 0},
        {Obj(10, 10, 20, 1), Obj(10, 10, 25, 1), 0},  // 25 > 24
        {Obj(10, 10, 25, 1), Obj(15, 10, 22, 1), 1},  // d follows the first: 5 for 25 ...
        {Obj(15, 10, 22, 1), Obj(10, 10, 25, 1), 0},  // ... 4 for 22
    };
    // The test is not symmetric. The allowed offset d is a fifth of the first rectangle's width,
    // truncated, so the last two cases swap the same pair and get opposite answers for an offset
    // of 5.
    for (const Case& c : cases) EXPECT_EQ(vmjb_SimilarRects(&c.a, &c.b, nullptr), c.similar);
}

TEST(HaarGrouping, NearbyGroupsMergeAtSixPixelsNotSeven) {
    ArenaPool pool(1 << 20);
    struct Case {
        int32_t dx;
        int32_t results;
    } cases[] = {{6, 1}, {7, 2}};
    for (const Case& c : cases) {
        VfMemStorage* st = vfCreateMemStorage(0, pool.manager());
        VfSeq* grouped = vfCreateSeq(0, kVfSeqHeaderSize, sizeof(VmjbHaarObject), st, pool.manager());
        VfSeq* out = vfCreateSeq(0, kVfSeqHeaderSize, sizeof(VmjbHaarObject), st, pool.manager());
        const VmjbHaarObject a = Obj(10, 10, 18, 3, 50);
        const VmjbHaarObject b = Obj(10 + c.dx, 10, 18, 1, 20);
        vfSeqPush(grouped, &a, pool.manager());
        vfSeqPush(grouped, &b, pool.manager());
        vmjb_MergeNearbyGroups(pool.manager(), grouped, out);
        // At 7 pixels both groups survive and just the count is checked; the merged values are
        // examined only for the single result.
        ASSERT_EQ(out->total, c.results) << c.dx;
        VmjbHaarObject m;
        memcpy(&m, vfGetSeqElem(out, 0, nullptr), sizeof(m));
        if (c.results == 1) {
            EXPECT_EQ(m.neighbours, 4);
            // The weighted sum is 10 * 3 + 16 * 1 = 46, and 46 / 4 truncates to 11.
            EXPECT_EQ(m.x, (10 * 3 + 16) / 4) << "positions weighted by neighbours";
            EXPECT_EQ(m.confidence, 20) << "the smallest confidence";
        }
        vfReleaseMemStorage(&st, pool.manager());
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(HaarGrouping, GroupsNeedTwoMembersWhenThereAreMoreThanTwo) {
    ArenaPool pool(1 << 20);
    VfMemStorage* st = vfCreateMemStorage(0, pool.manager());
    VfSeq* hits = vfCreateSeq(0, kVfSeqHeaderSize, sizeof(VmjbHaarObject), st, pool.manager());
    VfSeq* grouped = vfCreateSeq(0, kVfSeqHeaderSize, sizeof(VmjbHaarObject), st, pool.manager());
    // The first two hits lie one pixel apart and form a group; the other two are far from
    // everything and stay alone.
    const VmjbHaarObject hs[] = {Obj(10, 10, 20, 0, 5), Obj(11, 11, 20, 0, 6), Obj(60, 10, 20, 0), Obj(10, 60, 20, 0)};
    for (const VmjbHaarObject& h : hs) vfSeqPush(hits, &h, pool.manager());
    ASSERT_TRUE(vmjb_GroupHits(pool.manager(), hits, st, grouped));
    ASSERT_EQ(grouped->total, 1) << "three groups, one with two members: singles dropped";
    VmjbHaarObject g;
    memcpy(&g, vfGetSeqElem(grouped, 0, nullptr), sizeof(g));
    EXPECT_EQ(g.neighbours, 2);
    // The mean is rounded to nearest: the positions add up to 21, and (2 + 42) / 4 = 11 where
    // plain truncation of 10.5 would give 10. The confidences are added, 5 + 6 = 11, whereas
    // merging nearby groups keeps the smallest.
    EXPECT_EQ(g.x, (2 + 2 * 21) / 4);
    EXPECT_EQ(g.confidence, 11);
    vfReleaseMemStorage(&st, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(HaarChoice, KeepsTheTwoWithMostNeighbours) {
    ArenaPool pool(1 << 20);
    VfMemStorage* st = vfCreateMemStorage(0, pool.manager());
    VfSeq* seq = vfCreateSeq(0, kVfSeqHeaderSize, sizeof(VmjbHaarObject), st, pool.manager());
    const VmjbHaarObject os[] = {Obj(1, 1, 18, 5, 9), Obj(2, 2, 18, 7, 9), Obj(3, 3, 18, 7, 30)};
    for (const VmjbHaarObject& o : os) vfSeqPush(seq, &o, pool.manager());
    int32_t rects[8] = {};
    // Index 2 may fill two rectangles of four values each, so the second starts at rects[4]. Index
    // 0 below returns one rectangle and ranks by confidence instead of neighbours.
    EXPECT_EQ(vmjb_ChooseBest(seq, 2, rects), 2);
    EXPECT_EQ(rects[0], 2) << "the first 7";
    EXPECT_EQ(rects[4], 3) << "the second 7 displaces the 5";
    EXPECT_EQ(rects[6], 3 + 18);
    EXPECT_EQ(vmjb_ChooseBest(seq, 0, rects), 1);
    EXPECT_EQ(rects[0], 3) << "largest confidence";
    const VmjbHaarObject tie = Obj(4, 4, 18, 1, 30);
    vfSeqPush(seq, &tie, pool.manager());
    EXPECT_EQ(vmjb_ChooseBest(seq, 0, rects), 1);
    EXPECT_EQ(rects[0], 3) << "the first of equals stays";
    vfReleaseMemStorage(&st, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MouthBand, DefaultRectangleUniformWindowsAndADarkBand) {
    ArenaPool pool(1 << 20);
    VfMemManager* arena = JORVATH_vfCreateMemManager(1 << 16, pool.manager());
    {
        Grey in(12, 8, 100);
        Grey out(12, 8, 7);
        vmjb_MouthBandResponse(&in.image, &out.image, arena, 4);  // 2a = h: the default map
        // The default map is the middle half in both directions: rows 8 / 4 = 2 to 5 and columns
        // 12 / 4 = 3 to 8. The output starts at 7, so a pixel left unwritten would fail.
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 12; ++x)
                EXPECT_EQ(out.at(x, y), (y >= 2 && y < 6 && x >= 3 && x < 9) ? 255 : 0) << x << "," << y;
    }
    for (int32_t a : {3, 4}) {
        Grey in(16, 16, 100);
        Grey out(16, 16, 7);
        vmjb_MouthBandResponse(&in.image, &out.image, arena, a);
        // The quotient equals 255 - 255 / (P + 1), which truncates to 254 once P reaches 254. A
        // half-height divisible by 3 gives 0 on a flat picture instead.
        const uint8_t inside = a % 3 == 0 ? 0 : 254;  // R = P everywhere: 255 P / (P + 1)
        EXPECT_EQ(out.at(5, 8), inside) << a;
        EXPECT_EQ(out.at(0, 8), 0) << "columns outside 2 .. w - 3";
        EXPECT_EQ(out.at(5, a - 1), 0) << "rows outside a .. h - a - 1";
    }
    {
        Grey in(20, 20, 150);
        in.Fill(0, 9, 20, 2, 30);
        Grey out(20, 20, 7);
        vmjb_MouthBandResponse(&in.image, &out.image, arena, 6);
        int32_t bestRow = -1;
        int32_t best = -1;
        for (int32_t y = 0; y < 20; ++y) {
            // The strict comparison keeps the topmost row among equal responses. The dark band
            // covers rows 9 and 10, so the peak may lie at most one row below it.
            if (out.at(10, y) > best) best = out.at(10, y), bestRow = y;
        }
        EXPECT_GE(bestRow, 9);
        EXPECT_LE(bestRow, 11);
        EXPECT_GT(best, 200);
    }
    JORVATH_vfDestroyMemManager(&arena);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MouthBand, BrightestTenth) {
    ArenaPool pool(1 << 16);
    VfMemManager* arena = JORVATH_vfCreateMemManager(4096, pool.manager());
    Grey uniform(10, 10, 77);
    Grey out(10, 10, 9);
    vfThresholdBrightest10(&uniform.image, &out.image, arena);
    for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(out.at(i % 10, i / 10), 0);
    Grey ramp(10, 10);
    // Pixel value and index agree, so the brightest tenth is exactly 90 to 99, the bottom row. The
    // two probes sit on either side of the limit: (9, 9) holds 99 and (9, 8) holds 89.
    for (int32_t i = 0; i < 100; ++i) ramp.at(i % 10, i / 10) = static_cast<uint8_t>(i);
    vfThresholdBrightest10(&ramp.image, &out.image, arena);
    int32_t bright = 0;
    for (int32_t i = 0; i < 100; ++i) bright += out.at(i % 10, i / 10) == 255 ? 1 : 0;
    EXPECT_EQ(bright, 10);
    EXPECT_EQ(out.at(9, 9), 255);
    EXPECT_EQ(out.at(9, 8), 0);
    vfThresholdBrightest10(&ramp.image, &out.image, nullptr);  // histogram from the heap
    EXPECT_EQ(out.at(9, 9), 255);
    JORVATH_vfDestroyMemManager(&arena);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
