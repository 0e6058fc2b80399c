// Contrast remaps, rectangle histograms, likelihood maps and their maintenance per track.
#include <math.h>

#include <random>

#include "track_fixture.h"

using namespace track_fixture;

namespace {

TEST(ContrastRemap, LogTableIsTheNaturalLogInTwentyFractionBits) {
    for (int32_t i : {0, 1, 2, 9, 99, 254, 255}) {
        const double exact = log(static_cast<double>(i + 1)) * 1048576.0;
        EXPECT_EQ(fpvf_vfLogTab[i], static_cast<int32_t>(floor(exact))) << i;
    }
}

TEST(ContrastRemap, UniformImageStretchesWithRangeOne) {
    Plane src(13, 3, 77);
    Plane dst(13, 3, 9);
    int32_t table[256];
    LogTransform(&src.h, &dst.h, table, 2);
    EXPECT_EQ(table[76], 0);
    EXPECT_EQ(table[77], 0);
    EXPECT_EQ(table[78], 255);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 13; ++x) {
            ASSERT_EQ(dst.At(x, y), 0);
        }
    }
}

TEST(ContrastRemap, LogStretchRemapsEveryPixelOfOddWidthRows) {
    const int32_t w = 37, h = 5;
    Plane src(w, h);
    std::mt19937 rng(3);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            src.At(x, y) = static_cast<uint8_t>(20 + rng() % 150);
        }
    }
    src.At(0, 0) = 20;
    src.At(w - 1, h - 1) = 169;
    Plane dst(w, h, 0xEE);
    int32_t table[256];
    LogTransform(&src.h, &dst.h, table, 2);
    const int32_t lo = fpvf_vfLogTab[20];
    const int32_t range = fpvf_vfLogTab[169] - lo;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t p = src.At(x, y);
            ASSERT_EQ(dst.At(x, y), ((0xFF00000 / range) * (fpvf_vfLogTab[p] - lo)) >> 20) << x << "," << y;
        }
    }
    EXPECT_EQ(dst.At(0, 0), 0);
    EXPECT_GE(dst.At(w - 1, h - 1), 253); // the integer quotient leaves the top just below 255
    EXPECT_EQ(table[19], 0);
    EXPECT_EQ(table[170], 255);
    // In place, as the dark whole-frame stretch does it.
    LogTransform(&src.h, &src.h, table, 2);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            ASSERT_EQ(src.At(x, y), dst.At(x, y));
        }
    }
}

TEST(ContrastRemap, SigmoidLiftsDarkValuesAndCapsAt194) {
    Plane src(256, 1);
    for (int32_t i = 0; i < 256; ++i) {
        src.At(i, 0) = static_cast<uint8_t>(i);
    }
    Plane dst(256, 1);
    int32_t table[256];
    LogTransform(&src.h, &dst.h, table, 1);
    EXPECT_EQ(dst.At(0, 0), 0);
    EXPECT_EQ(dst.At(1, 0), 8);
    EXPECT_EQ(dst.At(31, 0), 129);
    EXPECT_EQ(dst.At(32, 0), 130);
    EXPECT_EQ(dst.At(255, 0), 194);
    for (int32_t i = 1; i < 256; ++i) {
        EXPECT_GE(dst.At(i, 0), dst.At(i - 1, 0)) << i;
        EXPECT_EQ(dst.At(i, 0), sigmoidTable[i]);
    }
}

TEST(ContrastRemap, DarkStretchMeasuresTheMeanLumaBeforeStretching) {
    Engine e(320, 240);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    VfImage* im = c->search;
    for (int32_t y = 0; y < im->height; ++y) {
        for (int32_t x = 0; x < im->width; ++x) {
            im->data[y * im->widthStep + x] = static_cast<uint8_t>(x < 80 ? 10 : 30);
        }
    }
    DarkStretchSearchImage(c);
    EXPECT_EQ(c->rmsLuma, 20);
    EXPECT_EQ(im->data[0], 0);
    EXPECT_EQ(im->data[100], 254); // (0xFF00000 / range) * range >> 20 just below 255
}

TEST(ColourBins, ElevenStepsAndFinerDarkChroma) {
    struct Case {
        int32_t v, bin, dark;
    } cases[] = {{0, 0, 0},    {23, 0, 0},   {24, 1, 0},  {47, 1, 0},   {107, 4, 0},  {108, 4, 0},
                 {111, 4, 0},  {112, 4, 1},  {128, 5, 5}, {147, 6, 9},  {148, 6, 10}, {239, 9, 10},
                 {240, 10, 10}, {255, 10, 10}};
    for (const Case& c : cases) {
        EXPECT_EQ(ColourBin(c.v), c.bin) << c.v;
        EXPECT_EQ(DarkBin(c.v), c.dark) << c.v;
    }
}

// A 12 x 8 frame colour set: Y, U, V at half resolution.
struct Colours {
    Plane Y{12, 8}, U{6, 4}, V{6, 4};
    Colours() {
        for (int32_t y = 0; y < 8; ++y) {
            for (int32_t x = 0; x < 12; ++x) {
                Y.At(x, y) = static_cast<uint8_t>(20 * x + y);
            }
        }
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 6; ++x) {
                U.At(x, y) = static_cast<uint8_t>(100 + 8 * x);
                V.At(x, y) = static_cast<uint8_t>(110 + 10 * y);
            }
        }
    }
};

TEST(RectHistograms, EveryPixelOfTheInclusiveRectangleCountsOnce) {
    Colours c;
    const int32_t rects[][4] = {{0, 0, 11, 7}, {3, 1, 8, 6}, {5, 5, 5, 5}, {1, 3, 2, 3}};
    for (const auto& r : rects) {
        std::vector<int32_t> normal(kColourBins), dark(kColourBins), mono(kColourBins);
        fpvf_vfGetRectHistogram(r, normal.data(), &c.Y.h, &c.U.h, &c.V.h);
        fpvf_vfGetRectHistogram_Darkmode(r, dark.data(), &c.Y.h, &c.U.h, &c.V.h);
        fpvf_vfGetRectHistogram_MONOmode(r, mono.data(), &c.Y.h, nullptr, nullptr);
        std::vector<int32_t> n2(kColourBins), d2(kColourBins), m2(kColourBins);
        for (int32_t y = r[1]; y <= r[3]; ++y) {
            for (int32_t x = r[0]; x <= r[2]; ++x) {
                const int32_t Y = c.Y.At(x, y), U = c.U.At(x >> 1, y >> 1), V = c.V.At(x >> 1, y >> 1);
                ++n2[121 * ColourBin(Y) + 11 * ColourBin(U) + ColourBin(V)];
                ++d2[121 * ColourBin(Y) + 11 * DarkBin(U) + DarkBin(V)];
                ++m2[Y >> 2];
            }
        }
        EXPECT_EQ(normal, n2);
        EXPECT_EQ(dark, d2);
        EXPECT_EQ(mono, m2);
        for (int32_t i = kMonoBins; i < kColourBins; ++i) {
            ASSERT_EQ(mono[i], 0);
        }
    }
}

TEST(LikelihoodMaps, RatiosOfFaceToScaledRing) {
    //                    equal  one more  ring empty  clipped  face empty
    int32_t ring[5] = {10, 10, 0, 3, 7};
    const int32_t face[5] = {10, 11, 5, 200, 0};
    const int32_t best = UpdateHistogramNor(5, 1024, ring, face);
    EXPECT_EQ(ring[0], 0);   // the same count in face and ring: 0
    EXPECT_EQ(ring[1], 139); // 12 * 128 / 11
    EXPECT_EQ(ring[2], 768); // 6 * 128 / 1
    EXPECT_EQ(ring[3], 2048);
    EXPECT_EQ(ring[4], 0);
    EXPECT_EQ(best, 2048);
    int32_t half[2] = {20, 20};
    const int32_t f2[2] = {10, 11};
    UpdateHistogramNor(2, 512, half, f2); // ring scaled to 10
    EXPECT_EQ(half[0], 0);
    EXPECT_EQ(half[1], 139);
    // Normalised so that the largest is near 255; blended with the previous map or replacing it.
    int32_t ratios[3] = {2048, 1024, 0};
    int32_t map[3] = {100, 100, 100};
    UpdateHistogramPro(2048, 3, ratios, map, 1);
    EXPECT_EQ(ratios[0], 255);
    EXPECT_EQ(ratios[1], 127);
    EXPECT_EQ(map[0], 177);
    EXPECT_EQ(map[1], 113);
    EXPECT_EQ(map[2], 50);
    int32_t r2[2] = {0, 0};
    int32_t m3[2] = {9, 9};
    UpdateHistogramPro(0, 2, r2, m3, 0); // a maximum of 0 is taken as 1
    EXPECT_EQ(m3[0], 0);
}

struct Maintenance : ::testing::Test {
    Engine e{320, 240}; // search image 160 x 120, frame -> search zoom 512
    TrackContext* c = nullptr;
    TrackState* s = nullptr;
    // Skin-coloured face square of search-image side 40 at (60, 40) on a grey background.
    void SetUp() override {
        ASSERT_EQ(e.status, VFT_OK);
        c = e.ctx();
        s = e.state();
        Paint(c->search, c->regionU, c->regionV);
        c->searchMode = 0;
        c->contrastKind = 0;
    }
    static void Paint(VfImage* Y, VfImage* U, VfImage* V) {
        for (int32_t y = 0; y < Y->height; ++y) {
            for (int32_t x = 0; x < Y->width; ++x) {
                const bool face = x >= 60 && x < 100 && y >= 40 && y < 80;
                Y->data[y * Y->widthStep + x] = face ? 150 : 60;
                if ((x & 1) == 0 && (y & 1) == 0) {
                    U->data[(y / 2) * U->widthStep + x / 2] = face ? 110 : 128;
                    V->data[(y / 2) * V->widthStep + x / 2] = face ? 150 : 128;
                }
            }
        }
    }
    void NewTrack(int32_t j) {
        s->count = j + 1;
        s->update[j] = 2;
        s->age[j] = 1;
        s->outputFlag[j] = 1;
        const int32_t m[4] = {120, 80, 199, 159}; // search image (60, 40)-(100, 80)
        memcpy(s->measured + 4 * j, m, sizeof(m));
    }
};

TEST_F(Maintenance, NewTrackGetsASlotAndAMapThatFavoursItsColour) {
    NewTrack(0);
    EXPECT_EQ(HistogramMaintenance(c, s), 0);
    EXPECT_EQ(s->histId[0], 1);
    EXPECT_EQ(s->slotTaken[0], 1);
    EXPECT_EQ(c->newFace, 1);
    EXPECT_EQ(c->newFaceMode, 0);
    EXPECT_EQ(c->previousCount, 1);
    const int32_t faceBin = 121 * ColourBin(150) + 11 * ColourBin(110) + ColourBin(150);
    const int32_t greyBin = 121 * ColourBin(60) + 11 * ColourBin(128) + ColourBin(128);
    const int32_t* map = LikelihoodMap(s, 0);
    EXPECT_GE(map[faceBin], 250);
    EXPECT_LE(map[faceBin], 255);
    EXPECT_EQ(map[greyBin], 0);
    const int32_t* face = FaceHistogram(s, 0);
    int64_t total = 0;
    for (int32_t i = 0; i < kColourBins; ++i) {
        total += face[i];
    }
    // Inner rectangle (65, 45)-(95, 90): the face square's rows 45 to 79, then background below the chin.
    EXPECT_EQ(total, 31 * 46);
    EXPECT_EQ(face[faceBin], 31 * 35);
}

// The ring around the face is counted in four strips of the box grown by half its width and scaled
// by the inner area over the ring's area, so that a colour's likelihood compares like with like.
TEST_F(Maintenance, RingCountsAreScaledByTheInnerOverTheRingArea) {
    // Search-image box (40, 30)-(79, 69): inner (45, 35)-(74, 79), 1350 pixels; ring box (20, 10)-(99, 89)
    // less (41, 31)-(78, 68): 6400 - 1444 = 4956 pixels; scale 1350 * 1024 / 4956 = 278.
    struct Patch {
        int32_t x0, y0, x1, y1; // inclusive, even to odd
        uint8_t y, u, v;
    };
    const Patch patches[] = {
        {0, 0, 159, 119, 60, 128, 128},  // background (in the ring: 4640 pixels, no likelihood)
        {44, 34, 75, 67, 150, 110, 150}, // face colour A: 954 inner pixels
        {46, 36, 51, 41, 200, 90, 170},  // colour C: 36 inner pixels, none in the ring
        {20, 40, 39, 59, 150, 110, 150}, // A in the left strip: 400 ring pixels, scaled to 108
    };
    for (const Patch& p : patches) {
        for (int32_t y = p.y0; y <= p.y1; ++y) {
            for (int32_t x = p.x0; x <= p.x1; ++x) {
                c->search->data[y * c->search->widthStep + x] = p.y;
                c->regionU->data[(y / 2) * c->regionU->widthStep + x / 2] = p.u;
                c->regionV->data[(y / 2) * c->regionV->widthStep + x / 2] = p.v;
            }
        }
    }
    s->count = 1;
    s->update[0] = 2;
    s->age[0] = 1;
    s->outputFlag[0] = 1;
    const int32_t m[4] = {80, 60, 158, 138};
    memcpy(s->measured, m, sizeof(m));
    ASSERT_EQ(HistogramMaintenance(c, s), 0);
    const int32_t a = 121 * ColourBin(150) + 11 * ColourBin(110) + ColourBin(150);
    const int32_t cc = 121 * ColourBin(200) + 11 * ColourBin(90) + ColourBin(170);
    const int32_t grey = 121 * ColourBin(60) + 11 * ColourBin(128) + ColourBin(128);
    EXPECT_EQ(FaceHistogram(s, 0)[a], 954);
    EXPECT_EQ(FaceHistogram(s, 0)[cc], 36);
    const int32_t* map = LikelihoodMap(s, 0);
    // C: ratio clipped at 16 (2048), the largest, 255 after normalisation. A: (955 * 128) / 109 = 1121,
    // (255 * 1121) >> 11 = 139 (unscaled ring counts would give 37).
    EXPECT_EQ(map[cc], 255);
    EXPECT_EQ(map[a], 139);
    EXPECT_EQ(map[grey], 0);
    // A refresh of the same view ratios the same way and blends: the map stays.
    s->colourFollow[0] = 0;
    ASSERT_EQ(HistogramMaintenance(c, s), 0);
    EXPECT_EQ(map[cc], 255);
    EXPECT_EQ(map[a], 139);
}

TEST_F(Maintenance, RefreshReplacesTheFaceHistogramAndBlendsTheMap) {
    NewTrack(0);
    ASSERT_EQ(HistogramMaintenance(c, s), 0);
    const int32_t faceBin = 121 * ColourBin(150) + 11 * ColourBin(110) + ColourBin(150);
    int32_t* map = LikelihoodMap(s, 0);
    const int32_t before = map[faceBin];
    map[faceBin] = 1; // a stale map value: the refresh blends it with the new ratio
    s->age[0] = 2;
    s->colourFollow[0] = 0;
    ASSERT_EQ(HistogramMaintenance(c, s), 0);
    EXPECT_EQ(map[faceBin], (before + 1) >> 1);
    s->histFlags[0] = 2; // replace instead of blending
    map[faceBin] = 1;
    ASSERT_EQ(HistogramMaintenance(c, s), 0);
    EXPECT_EQ(map[faceBin], before);
    // A track followed by colour this frame is not refreshed.
    s->colourFollow[0] = 1;
    map[faceBin] = 1;
    ASSERT_EQ(HistogramMaintenance(c, s), 0);
    EXPECT_EQ(map[faceBin], 1);
}

TEST_F(Maintenance, SlotShortageAnswersOne) {
    for (int32_t k = 0; k < 4; ++k) {
        s->slotTaken[k] = 1; // held by tracks that keep their histograms
    }
    NewTrack(0);
    NewTrack(1); // two new tracks, one free slot
    s->count = 2;
    EXPECT_EQ(HistogramMaintenance(c, s), 1);
    EXPECT_EQ(s->histId[0], 5);
    EXPECT_EQ(s->histId[1], 0);
    EXPECT_EQ(s->slotTaken[4], 1);
    // Contrast state is cleared while tracks are live.
    c->contrastKind = 1;
    c->contrastCycle = 7;
    s->slotTaken[4] = 1;
    s->histId[0] = 0;
    EXPECT_EQ(HistogramMaintenance(c, s), 1);
    EXPECT_EQ(c->contrastKind, 0);
    EXPECT_EQ(c->contrastCycle, 0);
}

TEST_F(Maintenance, NoLiveTrackClearsTheNewFaceFlag) {
    c->newFace = 1;
    c->previousCount = 2;
    EXPECT_EQ(HistogramMaintenance(c, s), 0);
    EXPECT_EQ(c->newFace, 0);
    EXPECT_EQ(c->previousCount, 0);
    // New faces found by a fine-region search reset the full-search quadrant.
    c->searchMode = 2;
    c->quadrantFull = 3;
    NewTrack(0);
    EXPECT_EQ(HistogramMaintenance(c, s), 0);
    EXPECT_EQ(c->newFace, 1);
    EXPECT_EQ(c->newFaceMode, 2);
    EXPECT_EQ(c->quadrantFull, -1);
}

TEST(MonoMaintenance, MonochromeEnginesCountSixtyFourLumaBins) {
    Engine e(320, 240, 0xA01);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    TrackState* s = e.state();
    Maintenance::Paint(c->search, c->regionU, c->regionV);
    memset(c->regionU->data, 0, static_cast<size_t>(c->regionU->widthStep) * c->regionU->height); // not read
    s->count = 1;
    s->update[0] = 2;
    s->age[0] = 1;
    s->outputFlag[0] = 1;
    const int32_t m[4] = {120, 80, 199, 159};
    memcpy(s->measured, m, sizeof(m));
    ASSERT_EQ(HistogramMaintenance(c, s), 0);
    const int32_t* map = LikelihoodMap(s, 0);
    EXPECT_GE(map[150 >> 2], 250);
    EXPECT_EQ(map[60 >> 2], 0);
    const int32_t* face = FaceHistogram(s, 0);
    for (int32_t i = kMonoBins; i < kColourBins; ++i) {
        ASSERT_EQ(face[i], 0);
    }
}

} // namespace
