// Coordinate transforms between frame and search image, and the region features.
#include "track_fixture.h"

using namespace track_fixture;

namespace {

struct Transforms : ::testing::Test {
    Engine e{1280, 720};
    TrackContext* c = nullptr;
    void SetUp() override {
        ASSERT_EQ(e.status, VFT_OK);
        c = e.ctx();
    }
};

TEST_F(Transforms, EachModeMapsSearchPointsToFramePointsAndBack) {
    struct Case {
        int32_t mode, full, quadrant;
        int32_t x, y, size;       // search image
        int32_t fx, fy, fsize;    // frame
    } cases[] = {
        {0, 1, -1, 80, 45, 20, 640, 360, 160},       // whole frame, z = 8
        {1, 1, -1, 80, 45, 20, 160 + 480, 90 + 270, 120}, // mid-scale, e = 6144
        {2, 1, -1, 80, 45, 20, 320 + 320, 180 + 180, 80}, // fine centre, d = 4096
        {3, 1, 3, 10, 10, 20, 40 + 640, 40 + 360, 80},    // bottom-right quadrant of a full search
        {3, 0, 2, 10, 10, 20, 40 + 640, 40, 80},          // right quadrant of a tracking frame
        {3, 1, 1, 10, 10, 20, 40, 40 + 360, 80},          // lower-left quadrant
    };
    for (const Case& k : cases) {
        c->searchMode = k.mode;
        c->fullSearch = k.full;
        c->quadrantFull = k.full ? k.quadrant : 0;
        c->quadrantTrack = k.full ? 0 : k.quadrant;
        int32_t fx, fy, fs;
        TransformDetectionCoordinatestoImageCoordinates(k.x, k.y, k.size, c, &fx, &fy, &fs);
        EXPECT_EQ(fx, k.fx) << k.mode << "/" << k.quadrant;
        EXPECT_EQ(fy, k.fy) << k.mode << "/" << k.quadrant;
        EXPECT_EQ(fs, k.fsize) << k.mode << "/" << k.quadrant;
        int32_t x, y, s;
        TransformImageCoordinatestoDetectionCoordinates(fx, fy, fs, c, &x, &y, &s);
        EXPECT_EQ(x, k.x) << k.mode << "/" << k.quadrant;
        EXPECT_EQ(y, k.y) << k.mode << "/" << k.quadrant;
        EXPECT_EQ(s, k.size) << k.mode << "/" << k.quadrant;
    }
}

TEST_F(Transforms, UnknownModesWriteNothing) {
    c->searchMode = 4;
    int32_t x = -7, y = -7, s = -7;
    TransformDetectionCoordinatestoImageCoordinates(1, 2, 3, c, &x, &y, &s);
    TransformImageCoordinatestoDetectionCoordinates(1, 2, 3, c, &x, &y, &s);
    EXPECT_EQ(x, -7);
    EXPECT_EQ(y, -7);
    EXPECT_EQ(s, -7);
}

FaceCandidate Candidate(int32_t x, int32_t y, int32_t w) { return FaceCandidate{0, 0, x, y, w, w, 0}; }

TEST(RegionFeatures, CandidatesAgreeOnCentreAndSize) {
    struct Case {
        FaceCandidate a, b;
        int32_t agree;
    } cases[] = {
        {Candidate(100, 100, 20), Candidate(96, 96, 29), 1},  // same centre (110, 110), 29 < 30
        {Candidate(100, 100, 20), Candidate(95, 95, 30), 0},  // 30 is not below 30
        {Candidate(100, 100, 20), Candidate(105, 100, 20), 1}, // centres 5 apart, g = 5
        {Candidate(100, 100, 20), Candidate(106, 100, 20), 0},
        {Candidate(100, 100, 20), Candidate(100, 94, 20), 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(CandidateAgrees(&k.a, &k.b), k.agree) << k.b.x << "," << k.b.y << " " << k.b.width;
        EXPECT_EQ(CandidateAgrees(&k.b, &k.a), k.agree);
    }
}

TEST(RegionFeatures, OverlapClassSizesAndShares) {
    struct Case {
        int32_t r1[4], r2[4];
        int32_t cls;
    } cases[] = {
        {{0, 0, 9, 9}, {0, 0, 49, 9}, 1 | 2},        // areas 100 and 500: 5 > 4; shared 100 > 50
        {{0, 0, 9, 9}, {0, 0, 39, 9}, 2},            // 100 and 400: 4 is not above 4
        {{0, 0, 9, 9}, {9, 0, 19, 9}, 0},            // touching along one column: no intersection
        {{0, 0, 9, 9}, {0, 9, 9, 19}, 0},            // along one row
        {{0, 0, 9, 9}, {5, 5, 14, 14}, 0},           // 25 shared: not more than half of either
        {{0, 0, 9, 9}, {3, 0, 12, 9}, 2},            // 70 shared
        {{5, 5, 4, 4}, {0, 0, 9, 9}, 1},             // an empty rectangle: no division by zero
        {{5, 5, 4, 4}, {5, 5, 3, 3}, 0},             // inverted rectangles have no area either
    };
    for (const Case& k : cases) {
        EXPECT_EQ(RectOverlapClass(k.r1[0], k.r1[1], k.r1[2], k.r1[3], k.r2[0], k.r2[1], k.r2[2], k.r2[3]), k.cls)
            << k.r2[0] << "," << k.r2[1] << "," << k.r2[2] << "," << k.r2[3];
    }
}

TEST_F(Transforms, DarkWindowsFromTheLocalIntegral) {
    // A 41 x 41 crop: dark left part (value 40), bright right part (value 200).
    VfImage* crop = c->locals[0];
    for (int32_t y = 0; y < 41; ++y) {
        for (int32_t x = 0; x < 41; ++x) {
            crop->data[y * crop->widthStep + x] = static_cast<uint8_t>(x < 20 ? 40 : 200);
        }
    }
    ASSERT_EQ(pexlin_detect::fpvf_vfSparseIntegral_FT(crop, c->localIntegral, nullptr, 41, 41, nullptr, nullptr), 0);
    c->logApplied = 0;
    EXPECT_EQ(GetHistMode(c, 0, 0, 18), 1);  // interior columns 1..16: all 40
    EXPECT_EQ(GetHistMode(c, 20, 5, 20), 0); // all 200
    EXPECT_EQ(GetHistMode(c, 0, 0, 0), 0);
    EXPECT_EQ(GetHistMode(c, 30, 30, 20), 0); // reaches past the crop's integral: not dark
    // Mean exactly 65 is not dark, just below is.
    for (int32_t y = 0; y < 41; ++y) {
        for (int32_t x = 0; x < 41; ++x) {
            crop->data[y * crop->widthStep + x] = static_cast<uint8_t>(x == 1 && y == 1 ? 64 : 65);
        }
    }
    ASSERT_EQ(pexlin_detect::fpvf_vfSparseIntegral_FT(crop, c->localIntegral, nullptr, 41, 41, nullptr, nullptr), 0);
    EXPECT_EQ(GetHistMode(c, 10, 10, 12), 0);
    EXPECT_EQ(GetHistMode(c, 0, 0, 12), 1);
    // 18 x 18 interior of 255: the sum exceeds 16 bits and is read in two halves.
    memset(crop->data, 255, 1804);
    ASSERT_EQ(pexlin_detect::fpvf_vfSparseIntegral_FT(crop, c->localIntegral, nullptr, 41, 41, nullptr, nullptr), 0);
    EXPECT_EQ(GetHistMode(c, 0, 0, 20), 0);
    c->logApplied = 1; // a log-stretched search image makes every window dark
    EXPECT_EQ(GetHistMode(c, 20, 5, 20), 1);
    EXPECT_EQ(GetHistMode(c, 0, 0, 0), 1);
}

TEST(RegionFeatures, MomentsUseOneBasedLocalCoordinates) {
    Plane im(8, 6);
    im.At(2, 1) = 10;
    im.At(4, 3) = 5;
    const TrackRect r = {2, 1, 5, 4};
    int32_t m00 = 0, m10 = 0, m01 = 0;
    vfMoments_00_10_01(&im.h, &r, &m00, &m10, &m01);
    EXPECT_EQ(m00, 15);
    EXPECT_EQ(m10, 10 * 1 + 5 * 3);
    EXPECT_EQ(m01, 10 * 1 + 5 * 3);
    const TrackRect empty = {5, 1, 4, 4};
    vfMoments_00_10_01(&im.h, &empty, &m00, &m10, &m01);
    EXPECT_EQ(m00, 0);
    EXPECT_EQ(m10, 0);
    EXPECT_EQ(m01, 0);
}

TEST_F(Transforms, TrackOverlapAcceptsAThirdAndRefusesMore) {
    TrackState* s = e.state();
    s->count = 2;
    s->update[1] = 2;
    const TrackRect r = {1, 1, 4, 3}; // search image, zoom 8 -> frame (8, 8, 32, 24): 25 x 17 = 425
    // Other track sharing 25 x 5 = 125 pixels (< a third) then 25 x 6 = 150 (> a third).
    const int32_t share[][4] = {{8, 20, 32, 24}, {8, 19, 32, 24}};
    const int32_t expect[] = {1, 0};
    for (int32_t i = 0; i < 2; ++i) {
        memcpy(s->measured + 4, share[i], sizeof(share[i]));
        EXPECT_EQ(TrackOverlapsOthers(&r, s, 0, c), expect[i]) << i;
    }
    const TrackRect r2 = {1, 1, 1, 1}; // (8, 8)-(8, 8): one pixel
    const int32_t touching[4] = {8, 8, 8, 8};
    memcpy(s->measured + 4, touching, sizeof(touching));
    EXPECT_EQ(TrackOverlapsOthers(&r2, s, 0, c), 0);
    EXPECT_EQ(TrackOverlapsOthers(&r2, s, 1, c), 1); // its own track is not another one
    s->update[1] = 0;
    EXPECT_EQ(TrackOverlapsOthers(&r2, s, 0, c), 1); // tracks not found this frame do not count
}

TEST_F(Transforms, TrackOverlapOfExactlyAThirdIsAccepted) {
    TrackState* s = e.state();
    s->count = 2;
    s->update[1] = 2;
    c->geo.zoomToFrame = 1024; // frame = search image, for exact areas
    const TrackRect r = {0, 0, 5, 4}; // 6 x 5 = 30
    const int32_t third[4] = {0, 0, 1, 4}; // 2 x 5 = 10
    memcpy(s->measured + 4, third, sizeof(third));
    EXPECT_EQ(TrackOverlapsOthers(&r, s, 0, c), 1);
    const int32_t more[4] = {0, 0, 2, 4}; // 15
    memcpy(s->measured + 4, more, sizeof(more));
    EXPECT_EQ(TrackOverlapsOthers(&r, s, 0, c), 0);
}

TEST(RegionFeatures, BackProjectionsReadTheMapOfTheirHistogramKind) {
    Plane Y(8, 4), U(4, 2), V(4, 2), out(8, 4, 0xEE);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            Y.At(x, y) = static_cast<uint8_t>(30 * x + y);
        }
    }
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            U.At(x, y) = static_cast<uint8_t>(100 + 15 * x);
            V.At(x, y) = static_cast<uint8_t>(120 + 20 * y);
        }
    }
    std::vector<int32_t> map(kColourBins);
    for (int32_t i = 0; i < kColourBins; ++i) {
        map[static_cast<size_t>(i)] = i % 256;
    }
    const TrackRect r = {1, 1, 6, 3};
    for (int kind = 0; kind < 3; ++kind) {
        memset(out.bytes.data(), 0xEE, out.bytes.size());
        if (kind == 0) {
            BackProjectColour(&r, &out.h, map.data(), &U.h, &V.h, &Y.h);
        } else if (kind == 1) {
            BackProjectDark(&r, &out.h, map.data(), &U.h, &V.h, &Y.h);
        } else {
            BackProjectMono(&r, &out.h, map.data(), nullptr, nullptr, &Y.h);
        }
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                const bool inside = x >= 1 && x <= 6 && y >= 1 && y <= 3;
                int32_t expect = 0xEE;
                if (inside) {
                    const int32_t yy = Y.At(x, y), u = U.At(x >> 1, y >> 1), v = V.At(x >> 1, y >> 1);
                    const int32_t index = kind == 0 ? 121 * ColourBin(yy) + 11 * ColourBin(u) + ColourBin(v)
                                          : kind == 1 ? 121 * ColourBin(yy) + 11 * DarkBin(u) + DarkBin(v)
                                                      : yy >> 2;
                    expect = index % 256;
                }
                ASSERT_EQ(out.At(x, y), expect) << kind << " " << x << "," << y;
            }
        }
    }
    const TrackRect empty = {4, 1, 3, 3};
    memset(out.bytes.data(), 0xEE, out.bytes.size());
    BackProjectColour(&empty, &out.h, map.data(), &U.h, &V.h, &Y.h);
    for (uint8_t b : out.bytes) {
        ASSERT_EQ(b, 0xEE);
    }
}

TEST(RegionFeatures, SixSegmentTests) {
    int32_t values[12][1] = {};
    const int32_t* t[12];
    for (int32_t k = 0; k < 12; ++k) {
        t[k] = values[k];
    }
    auto set = [&](std::initializer_list<int32_t> v) {
        int32_t k = 0;
        for (int32_t x : v) {
            values[k++][0] = x;
        }
    };
    // d0 = d1 = d2 = d3 = 0 and the centre term decides.
    set({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}); // 2 * (V5 - V4 - V6 + V7) = -2
    EXPECT_EQ(vfSixSeg1_feature(t, 0), 1);
    EXPECT_EQ(vfSixSeg1_feature_Looser(t, 0), 1);
    EXPECT_EQ(vfSixSeg23_feature(t, 0, 2), 0); // s = 2 * (V6 + V4 - V7 - V5) = 2
    EXPECT_EQ(vfSixSeg23_feature(t, 0, 3), 1);
    set({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(vfSixSeg1_feature(t, 0), 0);
    EXPECT_EQ(vfSixSeg23_feature_Looser(t, 0, 2), 1);
    EXPECT_EQ(vfSixSeg23_feature_Looser(t, 0, 1), 0);
    // The first test of vfSixSeg1_feature: 2 (d1 - d3) < (d0 - d2) - (d1 - d3) rejects.
    set({10, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0}); // d0 = 10
    EXPECT_EQ(vfSixSeg1_feature(t, 0), 0);
    EXPECT_EQ(vfSixSeg1_feature_Looser(t, 0), 1);
    set({0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0}); // d2 = 10: rejects vfSixSeg23_feature
    EXPECT_EQ(vfSixSeg23_feature(t, 0, 3), 0);
    EXPECT_EQ(vfSixSeg23_feature_Looser(t, 0, 2), 1);
}

struct ScanPositions : ::testing::Test {
    Engine e{320, 240};
    TrackContext* c = nullptr;
    std::vector<uint16_t> zero = std::vector<uint16_t>(256 * 64, 0);
    const uint16_t* tables[12];
    void SetUp() override {
        ASSERT_EQ(e.status, VFT_OK);
        c = e.ctx();
        for (auto& t : tables) {
            t = zero.data();
        }
        c->maskScale = 2048; // one mask byte per search-image pixel
        memset(c->skinMask->data, 1, static_cast<size_t>(c->skinMask->widthStep) * c->skinMask->height);
    }
};

TEST_F(ScanPositions, GridOfMaskedPositionsWithinTheCapacity) {
    std::vector<SparsePoint> out(1000, SparsePoint{-1, -1});
    int32_t count = -1;
    // Rows 0..3, columns 0..4 (Q10, step 1): 20 positions on a flat integral.
    EXPECT_EQ(SelectScanPositions(c, out.data(), 1000, &count, tables, 0, 4 << 10, 1024, 0, 5 << 10, 0), 20);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(out[0].position, 0);
    EXPECT_EQ(out[6].position, 256 + 1);
    EXPECT_EQ(out[20].position, -1);
    // The capacity bounds the writes.
    EXPECT_EQ(SelectScanPositions(c, out.data(), 7, &count, tables, 0, 4 << 10, 1024, 0, 5 << 10, 0), 7);
    EXPECT_EQ(count, 7);
    // Mask bytes other than 1 (0, track labels) are skipped.
    c->skinMask->data[0] = 2;
    c->skinMask->data[1] = 0;
    EXPECT_EQ(SelectScanPositions(c, out.data(), 1000, &count, tables, 0, 1 << 10, 1024, 0, 5 << 10, 0), 3);
    EXPECT_EQ(out[0].position, 2);
    // Centre sampling reads the mask 10 pixels in.
    c->cornerSampling = 0;
    c->skinMask->data[10 * c->skinMask->widthStep + 10] = 0;
    EXPECT_EQ(SelectScanPositions(c, out.data(), 1000, &count, tables, 0, 1 << 10, 1024, 0, 5 << 10, 0), 4);
    // Empty ranges.
    EXPECT_EQ(SelectScanPositions(c, out.data(), 1000, &count, tables, 5 << 10, 5 << 10, 1024, 0, 5 << 10, 0), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(ScanPositions, BorderedLevelsTakeTheWindowCentredOnAnOpenPlace) {
    // Only search-image pixel (30, 20) is open (one mask byte per pixel at scale 1). A level without
    // the band takes the window whose corner lies there; a bordered level counts its positions from the
    // band's corner, so the same read takes the window centred there, which is where a face that
    // fills the window shows its skin.
    memset(c->skinMask->data, 0, static_cast<size_t>(c->skinMask->widthStep) * c->skinMask->height);
    c->skinMask->data[20 * c->skinMask->widthStep + 30] = 1;
    for (int32_t border : {0, 1}) {
        c->borderFlag = border;
        std::vector<SparsePoint> out(64);
        int32_t count = 0;
        SelectScanPositions(c, out.data(), 64, &count, tables, 0, 40 << 10, 1024, 0, 40 << 10, 1);
        ASSERT_EQ(count, 1) << border;
        const int32_t x = out[0].position & 255;
        const int32_t y = out[0].position >> 8;
        const int32_t at = border != 0 ? 10 : 0; // from the window's top-left to the place read
        EXPECT_EQ(x - border * kLevelBorder + at, 30) << border;
        EXPECT_EQ(y - border * kLevelBorder + at, 20) << border;
    }
}

TEST_F(ScanPositions, BoxSumTestsModuloSixteenBits) {
    // S1 = T0 + T5 - T4 - T1 alone: positive sums fail the first test.
    std::vector<uint16_t> t0(256 * 8, 0);
    t0[3] = 5;         // position 3: S1 = 5
    t0[256 + 1] = 0xFFFF; // position 257: S1 = 65535 modulo 2^16, still positive
    tables[0] = t0.data();
    std::vector<SparsePoint> out(64);
    int32_t count = 0;
    SelectScanPositions(c, out.data(), 64, &count, tables, 0, 2 << 10, 1024, 0, 4 << 10, 1);
    EXPECT_EQ(count, 6);
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_NE(out[static_cast<size_t>(i)].position, 3);
        EXPECT_NE(out[static_cast<size_t>(i)].position, 257);
    }
    // The second test: S5 - 3 S6 < 1. T11 = 4 at position 1 gives S2 = 4 (the first test passes) and
    // S5 = 4, which fails the second.
    tables[0] = zero.data();
    std::vector<uint16_t> t11(256 * 8, 0);
    t11[1] = 4;
    tables[11] = t11.data();
    SelectScanPositions(c, out.data(), 64, &count, tables, 0, 1 << 10, 1024, 0, 4 << 10, 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(out[0].position, 0);
    EXPECT_EQ(out[1].position, 2);
    SelectScanPositions(c, out.data(), 64, &count, tables, 0, 1 << 10, 1024, 0, 4 << 10, 1);
    EXPECT_EQ(count, 4); // skipped second test
}

} // namespace
