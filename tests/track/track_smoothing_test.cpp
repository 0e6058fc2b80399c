// Track smoothing, output hysteresis, delivery and slot compaction.
#include "track_fixture.h"

using namespace track_fixture;

namespace {

struct Smoothing : ::testing::Test {
    Engine e{1280, 720};
    TrackState* s = nullptr;
    TrackContext* c = nullptr;
    void SetUp() override {
        ASSERT_EQ(e.status, VFT_OK);
        s = e.state();
        c = e.ctx();
    }
    // A delivered track with its smoothed state set directly (not measured this frame).
    void Track(int32_t j, int32_t cx, int32_t cy, int32_t size, int32_t pose = kPoseFrontal) {
        s->count = s->count > j + 1 ? s->count : j + 1;
        s->update[j] = 2;
        s->age[j] = 3;
        s->outputFlag[j] = 1;
        s->cx[j] = cx;
        s->cy[j] = cy;
        s->size[j] = size;
        s->pose[j] = pose;
    }
    void Stored(int32_t j, int32_t l, int32_t t, int32_t r, int32_t b) {
        int32_t* p = s->output + 4 * j;
        p[0] = l;
        p[1] = t;
        p[2] = r;
        p[3] = b;
    }
    __tag_rect Out(int32_t i) const { return e.result.rects[i]; }
};

void ExpectRect(const __tag_rect& r, int32_t l, int32_t t, int32_t rt, int32_t b) {
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rt);
    EXPECT_EQ(r.bottom, b);
}

TEST_F(Smoothing, NewTrackIsDeliveredSquareAtItsMeasuredCentre) {
    s->count = 1;
    s->update[0] = 1;
    s->age[0] = 1;
    s->outputFlag[0] = 1;
    const int32_t m[4] = {100, 200, 179, 285};
    memcpy(s->measured, m, sizeof(m));
    fpvf_vfExpSmooth(&e.result, s, c);
    EXPECT_EQ(s->update[0], 2);
    EXPECT_EQ(s->size[0], 80);
    EXPECT_EQ(s->cx[0], 140);
    EXPECT_EQ(s->cy[0], 243);
    ASSERT_EQ(e.result.count, 1);
    ExpectRect(Out(0), 100, 203, 180, 283);
    EXPECT_EQ(e.result.orientation, 1u);
}

TEST_F(Smoothing, SecondMeasurementFollowsTheDoubleExponentialInQ10) {
    struct Case {
        int32_t level; // stability level; k = 1024 - 51 level, 870 the default
        int32_t cx, xTrend, cy, yTrend;
    } cases[] = {
        {-100, 112, 5, 212, 5}, // default k = 870 (level not set)
        {0, 114, 6, 214, 6},    // k = 1024: the mean of the measured centre and the two history centres
        {10, 107, 3, 207, 3},   // k = 514: that mean and the prediction about equally
    };
    for (const Case& k : cases) {
        if (k.level != -100) {
            ASSERT_EQ(VFT_TuneRectangleStability(e.handle, k.level), VFT_OK);
        } else {
            s->stability = 870;
        }
        s->count = 1;
        s->update[0] = 1;
        s->age[0] = 2;
        s->outputFlag[0] = 0;
        s->size[0] = 80;
        s->sizeTrend[0] = 0;
        s->cx[0] = 100;
        s->cxTrend[0] = 0;
        s->cy[0] = 200;
        s->cyTrend[0] = 0;
        const int32_t hist[6] = {100, 100, 200, 200, 80, 80};
        memcpy(s->history, hist, sizeof(hist));
        const int32_t m[4] = {102, 204, 181, 283}; // W 80, centre (142, 244)
        memcpy(s->measured, m, sizeof(m));
        fpvf_vfExpSmooth(&e.result, s, c);
        EXPECT_EQ(s->size[0], 80) << k.level;
        EXPECT_EQ(s->sizeTrend[0], 0) << k.level;
        EXPECT_EQ(s->cx[0], k.cx) << k.level;
        EXPECT_EQ(s->cxTrend[0], k.xTrend) << k.level;
        EXPECT_EQ(s->cy[0], k.cy) << k.level;
        EXPECT_EQ(s->cyTrend[0], k.yTrend) << k.level;
        EXPECT_EQ(e.result.count, 0); // not delivered without the output flag
    }
}

// Later measurements with trends of both signs: the prediction (value + trend) and the mean of the
// measurement and the two history values are weighed by k, the trends follow the moves by 409/1024.
TEST_F(Smoothing, TrendsOfBothSignsCarryThePrediction) {
    struct Case {
        int32_t k;
        int32_t size, sizeTrend, cx, xTrend, cy, yTrend;
        int32_t history[6];
        int32_t measured[4];
        int32_t size2, sizeTrend2, cx2, xTrend2, cy2, yTrend2; // expected
    } cases[] = {
        // W 84 at (110, 190): ms 78, cx3 101, cy3 200.
        {870, 80, 3, 100, 6, 200, -4, {96, 98, 206, 203, 74, 77}, {68, 148, 151, 231}, 82, 3, 102, 4, 199, -3},
        // W 72 at (256, 186), falling size and x, rising y.
        {514, 80, -5, 300, -9, 200, 7, {318, 309, 190, 196, 90, 86}, {220, 150, 291, 221}, 76, -5, 293, -8, 198, 3},
        // k = 1024: the centre is the mean of the measurement and the history alone.
        {1024, 60, 2, 500, 12, 400, -12, {470, 485, 430, 418, 56, 58}, {480, 336, 543, 399}, 62, 2, 489, 3, 405, -5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "k " << k.k << ", centre " << k.cx << ", " << k.cy);
        s->stability = k.k;
        s->count = 1;
        s->update[0] = 1;
        s->age[0] = 4;
        s->outputFlag[0] = 0;
        s->size[0] = k.size;
        s->sizeTrend[0] = k.sizeTrend;
        s->cx[0] = k.cx;
        s->cxTrend[0] = k.xTrend;
        s->cy[0] = k.cy;
        s->cyTrend[0] = k.yTrend;
        memcpy(s->history, k.history, sizeof(k.history));
        memcpy(s->measured, k.measured, sizeof(k.measured));
        fpvf_vfExpSmooth(&e.result, s, c);
        EXPECT_EQ(s->size[0], k.size2);
        EXPECT_EQ(s->sizeTrend[0], k.sizeTrend2);
        EXPECT_EQ(s->cx[0], k.cx2);
        EXPECT_EQ(s->cxTrend[0], k.xTrend2);
        EXPECT_EQ(s->cy[0], k.cy2);
        EXPECT_EQ(s->cyTrend[0], k.yTrend2);
    }
}

TEST_F(Smoothing, SizeFollowsTheMeasuredWidthWithItsTrend) {
    s->count = 1;
    s->update[0] = 1;
    s->age[0] = 5;
    s->size[0] = 80;
    s->sizeTrend[0] = 4;
    const int32_t hist[6] = {140, 140, 240, 240, 84, 88};
    memcpy(s->history, hist, sizeof(hist));
    const int32_t m[4] = {100, 200, 199, 299}; // W 100
    memcpy(s->measured, m, sizeof(m));
    fpvf_vfExpSmooth(&e.result, s, c);
    // ms = ((200 + 84 + 88) * 256 + 512) >> 10 = 93; size = (717 * 84 + 307 * 93 + 512) >> 10 = 87;
    // trend = (614 * 4 + 410 * 7 + 512) >> 10 = 5.
    EXPECT_EQ(s->size[0], 87);
    EXPECT_EQ(s->sizeTrend[0], 5);
}

TEST_F(Smoothing, HysteresisKeepsTheBoxUntilCentreOrSizeMovesEnough) {
    struct Case {
        const char* name;
        int32_t cx, size;
        bool moves;
    } cases[] = {
        // Small face (1280 >= 5 * 80): moves beyond a twentieth of the stored width 81.
        {"shift 4", 144, 80, false},
        {"shift 5", 145, 80, true},
        {"shift -4", 136, 80, false},
        // Size: moves when 5 * |81 - s| > 81.
        {"size 97", 140, 97, false},
        {"size 98", 140, 98, true},
        {"size 65", 140, 65, false},
        {"size 64", 140, 64, true},
    };
    for (const Case& k : cases) {
        s->count = 0;
        Track(0, k.cx, 240, k.size);
        Stored(0, 100, 200, 180, 280); // width 81, centre (140, 240)
        fpvf_vfExpSmooth(&e.result, s, c);
        ASSERT_EQ(e.result.count, 1) << k.name;
        if (k.moves) {
            ExpectRect(Out(0), k.cx - k.size / 2, 240 - k.size / 2, k.cx + k.size / 2, 240 + k.size / 2);
        } else {
            ExpectRect(Out(0), 100, 200, 180, 280);
        }
    }
    // A face large in the frame (1280 < 5 * 300) moves beyond a tenth of its width.
    for (const auto& shift : std::vector<std::pair<int32_t, bool>>{{30, false}, {31, true}}) {
        Track(0, 640 + shift.first, 360, 300);
        Stored(0, 490, 210, 790, 510); // width 301
        fpvf_vfExpSmooth(&e.result, s, c);
        EXPECT_EQ(Out(0).left, shift.second ? 490 + shift.first : 490) << shift.first;
    }
}

TEST_F(Smoothing, SmallFaceBoxesAreGrownAroundTheirCentre) {
    Track(0, 500, 300, 20, kPoseSmallFace); // box width 21, hw 10, grown to 13 a side
    fpvf_vfExpSmooth(&e.result, s, c);
    ASSERT_EQ(e.result.count, 1);
    ExpectRect(Out(0), 487, 287, 513, 313);
    EXPECT_EQ(Out(0).right + 1 - Out(0).left, 27);
    const int32_t* stored = s->output;
    EXPECT_EQ(stored[0], 490); // the stored box stays ungrown
    EXPECT_EQ(stored[2], 510);
}

TEST_F(Smoothing, BoxesMostlyOutsideTheOutputAreaAreNotDelivered) {
    Track(0, 20, 300, 80);  // half of it left of the frame: clipped and kept
    Track(1, 0, 300, 80);   // more than half outside: dropped
    Track(2, 600, 719, 80); // more than half below: dropped
    Track(3, 600, 300, 80);
    fpvf_vfExpSmooth(&e.result, s, c);
    ASSERT_EQ(e.result.count, 2);
    ExpectRect(Out(0), 0, 260, 60, 340);
    ExpectRect(Out(1), 560, 260, 640, 340);
    const __tag_rect areas[2] = {{0, 0, 1279, 719}, {580, 0, 1279, 719}};
    ASSERT_EQ(VMFPVF_SetProcessArea(e.handle, areas), VFT_OK);
    fpvf_vfExpSmooth(&e.result, s, c);
    ASSERT_EQ(e.result.count, 1);
    ExpectRect(Out(0), 580, 260, 640, 340);
}

TEST_F(Smoothing, OutputNumberCutsTheCountInSlotOrderAndOrientationFollowsTheContext) {
    for (int32_t j = 0; j < 4; ++j) {
        Track(j, 100 + 200 * j, 300, 60);
    }
    s->outputFlag[1] = 0; // not delivered
    ASSERT_EQ(VMFPVF_SetFaceOutNumber(e.handle, 2), VFT_OK);
    c->outputOrientation = 3;
    e.result.orientation = 9;
    fpvf_vfExpSmooth(&e.result, s, c);
    ASSERT_EQ(e.result.count, 2);
    EXPECT_EQ(Out(0).left, 70);
    EXPECT_EQ(Out(1).left, 470);
    EXPECT_EQ(e.result.orientation, 3u);
    s->count = 0;
    e.result.orientation = 9;
    fpvf_vfExpSmooth(&e.result, s, c);
    EXPECT_EQ(e.result.count, 0);
    EXPECT_EQ(e.result.orientation, 9u);
}

TEST_F(Smoothing, CompactionMovesTheHighestLiveSlotsDownAndLeavesHistogramSlots) {
    const int32_t update[5] = {2, 0, 1, 0, 2};
    for (int32_t j = 0; j < 5; ++j) {
        s->update[j] = update[j];
        s->age[j] = 10 + j;
        s->cx[j] = 100 * j;
        s->histId[j] = j + 1;
        s->histFlags[j] = j;
        s->colourFollow[j] = j;
        s->outputFlag[j] = 1;
        s->pose[j] = j;
        s->slotTaken[j] = 1;
        s->measured[4 * j + 2] = 1000 + j;
        s->history[6 * j + 5] = 2000 + j;
        s->output[4 * j + 3] = 3000 + j;
    }
    s->count = 5;
    CompactTracks(s, c);
    EXPECT_EQ(s->count, 3);
    const int32_t from[3] = {0, 4, 2};
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t j = from[i];
        EXPECT_EQ(s->update[i], update[j]) << i;
        EXPECT_EQ(s->age[i], 10 + j) << i;
        EXPECT_EQ(s->cx[i], 100 * j) << i;
        EXPECT_EQ(s->histId[i], j + 1) << i;
        EXPECT_EQ(s->histFlags[i], j) << i;
        EXPECT_EQ(s->pose[i], j) << i;
        EXPECT_EQ(s->measured[4 * i + 2], 1000 + j) << i;
        EXPECT_EQ(s->history[6 * i + 5], 2000 + j) << i;
        EXPECT_EQ(s->output[4 * i + 3], 3000 + j) << i;
    }
    EXPECT_EQ(s->update[3], 0);
    EXPECT_EQ(s->update[4], 0); // the moved slot is cleared
    EXPECT_EQ(s->age[4], 0);
    EXPECT_EQ(s->histId[4], 0);
    EXPECT_EQ(s->histFlags[4], 0);
    EXPECT_EQ(s->outputFlag[4], 0);
    EXPECT_EQ(s->colourFollow[4], 0);
    for (int32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(s->slotTaken[k], 1);
    }
}

} // namespace
