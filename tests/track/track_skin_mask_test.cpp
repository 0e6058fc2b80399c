// Skin masks: the four skin tests, the group rule of the tests after the zoom, fill and track areas.
#include "track_fixture.h"

using namespace track_fixture;

namespace {

TEST(SkinTests, ChromaCasesOfEveryTest) {
    struct Case {
        int32_t u, v;
        bool fine, zoom, mono, coarse;
    } cases[] = {
        {128, 128, false, true, true, false}, // neutral
        {110, 150, true, true, true, true},   // skin
        {120, 140, true, true, true, true},
        {160, 110, false, false, false, false}, // bluish
        {128, 131, true, true, true, false},
        {0, 0, false, false, false, true},
        {255, 255, false, false, false, false}, // 1437 Cr < 1816 Cb; 5 V < 6 U - 60
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SkinFine(c.u, c.v), c.fine) << c.u << "," << c.v;
        EXPECT_EQ(SkinZoom(c.u, c.v), c.zoom) << c.u << "," << c.v;
        EXPECT_EQ(SkinMono(c.u, c.v), c.mono) << c.u << "," << c.v;
        EXPECT_EQ(SkinCoarse(c.u, c.v), c.coarse) << c.u << "," << c.v;
    }
    // The boundaries in Cb, Cr: fine needs 1437 Cr + 587 Cb > 4224, zoom >= 0, mono >= -8225.
    for (int32_t u = 0; u < 256; ++u) {
        for (int32_t v = 0; v < 256; ++v) {
            const int32_t cb = u - 128, cr = v - 128;
            const bool wedge = 1437 * cr >= 1816 * cb;
            ASSERT_EQ(SkinFine(u, v), wedge && 1437 * cr + 587 * cb > 4224) << u << "," << v;
            ASSERT_EQ(SkinZoom(u, v), wedge && 1437 * cr + 587 * cb >= 0) << u << "," << v;
            ASSERT_EQ(SkinMono(u, v), wedge && 1437 * cr + 587 * cb >= -8225) << u << "," << v;
            ASSERT_EQ(SkinCoarse(u, v), 5 * v >= 6 * u - 60) << u << "," << v;
        }
    }
}

TEST(SkinTests, GroupsOfFourAndTheRowTail) {
    // A 45-byte-wide mask: 11 groups of four, then column 44 cleared without a test.
    const int32_t w = 45, h = 3;
    Plane U(w, h, 110), V(w, h, 150), mask(w, h, 1);
    U.At(5, 0) = 160; // fails every test
    V.At(5, 0) = 110;
    mask.At(8, 1) = 3; // a track label leads the group 8..11: the whole group stays
    U.At(9, 1) = 160;
    V.At(9, 1) = 110;
    mask.At(10, 1) = 1;
    mask.At(13, 2) = 4; // a label inside a group led by 1: tested and cleared where the chroma fails
    U.At(13, 2) = 160;
    V.At(13, 2) = 110;
    mask.At(14, 2) = 5; // passes: stays a label
    for (int32_t test = 0; test < 3; ++test) {
        Plane m = mask;
        m.h.data = m.bytes.data();
        if (test == 0) {
            fpvf_CreateImagefineMask(&U.h, &V.h, &m.h);
        } else if (test == 1) {
            fpvf_CreateImageMask(&U.h, &V.h, &m.h);
        } else {
            fpvf_CreateImageMonoMask(&U.h, &V.h, &m.h);
        }
        for (int32_t y = 0; y < h; ++y) {
            EXPECT_EQ(m.At(44, y), 0) << test;
            EXPECT_EQ(m.At(43, y), 1) << test; // last whole group
        }
        EXPECT_EQ(m.At(5, 0), 0) << test;
        EXPECT_EQ(m.At(4, 0), 1) << test;
        EXPECT_EQ(m.At(8, 1), 3) << test;
        EXPECT_EQ(m.At(9, 1), 1) << test; // untested: its group is led by a label
        EXPECT_EQ(m.At(13, 2), 0) << test;
        EXPECT_EQ(m.At(14, 2), 5) << test;
    }
}

struct MaskBuild : ::testing::Test {
    Engine e{320, 240}; // mask 80 x 60, whole-frame zoom 2 (frame -> search 512)
    TrackContext* c = nullptr;
    TrackState* s = nullptr;
    void SetUp() override {
        ASSERT_EQ(e.status, VFT_OK);
        c = e.ctx();
        s = e.state();
        c->searchMode = 0;
    }
    void Track(int32_t k, int32_t l, int32_t t, int32_t side) {
        s->count = s->count > k + 1 ? s->count : k + 1;
        s->update[k] = 2;
        const int32_t m[4] = {l, t, l + side - 1, t + side - 1};
        memcpy(s->measured + 4 * k, m, sizeof(m));
    }
    uint8_t At(int32_t x, int32_t y) const { return c->skinMask->data[y * c->skinMask->widthStep + x]; }
    int32_t Count(uint8_t v) const {
        int32_t n = 0;
        for (int32_t y = 0; y < c->skinMask->height; ++y) {
            for (int32_t x = 0; x < c->skinMask->width; ++x) {
                n += At(x, y) == v ? 1 : 0;
            }
        }
        return n;
    }
};

TEST_F(MaskBuild, OpenOrClosedByTrackCountCallbackAndPriority) {
    struct Case {
        int32_t tracks, progress, priority;
        bool open;
    } cases[] = {
        {0, 0, 0, true},  {4, 0, 0, true},  {5, 0, 0, false},
        {5, 1, 2, false}, // a full table with a progress callback
        {5, 0, 2, true},  // without the callback
        {5, 1, 0, false},
    };
    for (const Case& k : cases) {
        s->count = 0;
        for (int32_t j = 0; j < k.tracks; ++j) {
            Track(j, 40 * j, 200, 20);
        }
        c->progressFlag = k.progress;
        c->priority = k.priority;
        EXPECT_EQ(FillSkinMask(c, s), k.open) << k.tracks << " " << k.progress << " " << k.priority;
        EXPECT_EQ(Count(1) > 0, k.open);
        EXPECT_EQ(Count(k.open ? 0 : 1), 0);
    }
}

TEST_F(MaskBuild, TrackAreasAreLabelledAndLaterTracksWin) {
    // Frame (0, 40) side 40 -> search centre (10, 30), side 20 -> mask columns 0..10, rows 10..20.
    Track(0, 0, 40, 40);
    // Overlapping the first: frame (20, 60) side 40 -> centre (20, 40), side 20 -> columns 5..15, rows 15..25.
    Track(1, 20, 60, 40);
    c->progressFlag = 0;
    c->priority = 0;
    ASSERT_TRUE(FillSkinMask(c, s));
    EXPECT_EQ(At(0, 10), 2);
    EXPECT_EQ(At(4, 14), 2);
    EXPECT_EQ(At(10, 20), 3); // overlap: the later track
    EXPECT_EQ(At(5, 15), 3);
    EXPECT_EQ(At(15, 25), 3);
    EXPECT_EQ(At(11, 10), 1);
    EXPECT_EQ(At(16, 25), 1);
    EXPECT_EQ(At(0, 9), 1);
    EXPECT_EQ(Count(2) + Count(3), 11 * 11 + 11 * 11 - 6 * 6);
    // A track past the right and bottom edges is cut at the mask's last column and row.
    s->count = 0;
    Track(0, 300, 220, 60);
    ASSERT_TRUE(FillSkinMask(c, s));
    EXPECT_EQ(At(79, 59), 2);
    EXPECT_EQ(At(75, 57), 2);
}

TEST_F(MaskBuild, ClosedMaskHoldsOnlyZeroAndLabelsAndGetsNoTest) {
    for (int32_t j = 0; j < 5; ++j) {
        Track(j, 60 * j, 100, 30);
    }
    c->progressFlag = 0;
    c->priority = 0;
    memset(c->regionU->data, 128, static_cast<size_t>(c->regionU->widthStep) * c->regionU->height);
    memset(c->regionV->data, 128, static_cast<size_t>(c->regionV->widthStep) * c->regionV->height);
    ASSERT_FALSE(FillSkinMask(c, s));
    for (int32_t y = 0; y < c->skinMask->height; ++y) {
        for (int32_t x = 0; x < c->skinMask->width; ++x) {
            const uint8_t v = At(x, y);
            ASSERT_TRUE(v == 0 || (v >= 2 && v <= 6)) << x << "," << y;
        }
    }
    EXPECT_GT(Count(6), 0);
}

TEST_F(MaskBuild, TestAfterZoomFollowsThePhaseAndTheMonochromeFormat) {
    // Neutral chroma with V 131: fails the coarse test only.
    memset(c->regionU->data, 128, static_cast<size_t>(c->regionU->widthStep) * c->regionU->height);
    memset(c->regionV->data, 131, static_cast<size_t>(c->regionV->widthStep) * c->regionV->height);
    for (int32_t phase = 0; phase < 3; ++phase) {
        s->count = 0;
        ASSERT_TRUE(FillSkinMask(c, s));
        c->skinPhase = phase;
        TestSkinMaskAfterZoom(c);
        EXPECT_EQ(At(0, 0), phase == 0 ? 0 : 1) << phase;
        EXPECT_EQ(At(79, 59), phase == 0 ? 0 : 1) << phase;
    }
    // U = V = 124 fails the fine test; the monochrome engine's test passes it.
    memset(c->regionV->data, 124, static_cast<size_t>(c->regionV->widthStep) * c->regionV->height);
    memset(c->regionU->data, 124, static_cast<size_t>(c->regionU->widthStep) * c->regionU->height);
    c->skinPhase = 1;
    ASSERT_TRUE(FillSkinMask(c, s));
    TestSkinMaskAfterZoom(c);
    EXPECT_EQ(At(3, 3), 0);
    c->mono = 1;
    ASSERT_TRUE(FillSkinMask(c, s));
    TestSkinMaskAfterZoom(c);
    EXPECT_EQ(At(3, 3), 1);
}

} // namespace
