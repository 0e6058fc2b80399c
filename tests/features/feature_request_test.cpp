// The feature-point request: its checks, progress and cancelling, the points each mode writes, and the
// stages it runs, with small hand-made tables handed in directly.
#include <gtest/gtest.h>

#include "pexlin_models.h"

#include "arena_pool.h"
#include "feature_fixture.h"
#include "vmjb_pipeline.h"

using namespace pexlin_features;
using feature_fixture::Grey;
using pexlin_test::ArenaPool;
namespace ft = feature_tables;

namespace {

// Tables of every stage, handed to the request directly.
struct Tables : feature_fixture::RequestTableBytes {
    VmjbRequestTables t{};
    Tables() { Set(); }
    void Set() {
        t.eye = eye.empty() ? nullptr : eye.data();
        t.eyeBytes = static_cast<uint32_t>(eye.size());
        t.haar.nose = nose.empty() ? nullptr : nose.data();
        t.haar.noseBytes = static_cast<uint32_t>(nose.size());
        t.haar.mouth = mouth.empty() ? nullptr : mouth.data();
        t.haar.mouthBytes = static_cast<uint32_t>(mouth.size());
    }
};

// A 200 x 200 grey face (box 40..160 x 30..150) with two dark eyes, a nose shadow and a mouth line.
struct Scene {
    Grey grey;
    VMJB_IMAGE image{};
    VMJB_POINT points[VMJB_MAX_POINTS];
    VMJB_FACEINPUT request{};
    explicit Scene(int32_t mode, uint32_t format = 0x701) : grey(200, 200, 180) {
        feature_fixture::PaintFace(&grey);
        image = {200, 200, format, grey.image.widthStep, grey.pixels.data()};
        memset(points, 0x5A, sizeof(points));
        request = {40, 30, 160, 150, 1, points, mode};
    }
    bool Untouched() const {
        for (const VMJB_POINT& p : points)
            if (p.x != 0x5A5A5A5A || p.y != 0x5A5A5A5A) return false;
        return true;
    }
};

struct Log {
    std::vector<int32_t> done;
    int32_t cancelAt = -1;
};

int32_t Record(int32_t done, int32_t reserved, void* user) {
    Log* log = static_cast<Log*>(user);
    EXPECT_EQ(reserved, 0);
    log->done.push_back(done);
    return static_cast<int32_t>(log->done.size()) == log->cancelAt ? 1 : 0;
}

TEST(FeatureRequest, ChecksTable) {
    ArenaPool pool(1 << 24);
    Tables tables;
    struct Case {
        const char* what;
        int32_t w, h;
        uint32_t format;
        int32_t box[4];
        int32_t orientation, mode;
        bool accepted;
    } cases[] = {
        {"side 19", 200, 200, 0x701, {40, 30, 59, 150}, 1, 1, false},
        {"side 20", 200, 200, 0x701, {40, 30, 60, 150}, 1, 1, true},
        {"height 19", 200, 200, 0x701, {40, 30, 160, 49}, 1, 1, false},
        {"right on the width", 200, 200, 0x701, {40, 30, 200, 150}, 1, 1, false},
        {"tiles, 481 rows", 640, 481, 0xC01, {40, 30, 160, 150}, 1, 1, false},
        {"tiles, 480 rows", 640, 480, 0xC01, {40, 30, 160, 150}, 1, 1, true},
        {"unknown format", 200, 200, 0x604, {40, 30, 160, 150}, 1, 1, false},
        {"mode 0", 200, 200, 0x701, {40, 30, 160, 150}, 1, 0, false},
        {"mode 9", 200, 200, 0x701, {40, 30, 160, 150}, 1, 9, false},
        {"mode 8, BGR turned", 200, 200, 0x201, {40, 30, 160, 150}, 2, 8, false},
        {"mode 8, BGR upright", 200, 200, 0x201, {40, 30, 160, 150}, 1, 8, true},
        {"mode 8, packed turned", 200, 200, 0x501, {40, 30, 160, 150}, 3, 8, true},
        {"mode 3, grey upright", 200, 200, 0x701, {40, 30, 160, 150}, 1, 3, true},
        {"mode 7, RGB", 200, 200, 0x204, {40, 30, 160, 150}, 1, 7, false},
        {"mode 7, planar luma", 200, 200, 0x601, {40, 30, 160, 150}, 1, 7, true},
        {"mode 8, planar luma turned", 200, 200, 0x801, {40, 30, 160, 150}, 4, 8, true},
        {"mode 5, planar luma", 200, 200, 0x601, {40, 30, 160, 150}, 1, 5, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(static_cast<size_t>(c.w) * c.h * 3, 128);
        VMJB_POINT pts[VMJB_MAX_POINTS];
        VMJB_FACEINPUT r = {c.box[0], c.box[1], c.box[2], c.box[3], c.orientation, pts, c.mode};
        const int32_t bits = vmjb_FormatBits(c.format) == 0 ? 8 : vmjb_FormatBits(c.format);
        const VMJB_IMAGE image = {c.w, c.h, c.format, c.w * bits / 8, pixels.data()};
        Log log;
        const int32_t got = vmjb_FeatureDetectWithTables(pool.manager(), &image, &r, Record, &log, &tables.t);
        if (c.accepted) {
            EXPECT_NE(got, VMJB_ERR_INVALID) << c.what;
        } else {
            EXPECT_EQ(got, VMJB_ERR_INVALID) << c.what;
            EXPECT_TRUE(log.done.empty()) << c.what << ": refused before any report";
        }
    }
    EXPECT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), nullptr, nullptr, nullptr, nullptr, &tables.t), VMJB_ERR_INVALID);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureRequest, ProgressSequencesOfBothStages) {
    ArenaPool pool(1 << 24);
    Tables tables;
    struct Case {
        int32_t mode;
        std::vector<int32_t> reports;
        int32_t points;
    } cases[] = {{1, {50, 75, 100}, 4}, {5, {50, 75, 100}, 12}, {8, {42, 63, 85, 91, 95, 100}, 16}, {3, {42, 63, 85, 91, 95, 100}, 7}};
    for (const Case& c : cases) {
        Scene s(c.mode);
        Log log;
        EXPECT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &s.image, &s.request, Record, &log, &tables.t), VMJB_OK)
            << c.mode;
        EXPECT_EQ(log.done, c.reports) << c.mode;
        for (int32_t i = 0; i < VMJB_MAX_POINTS; ++i) {
            const bool written = i < c.points;
            EXPECT_EQ(s.points[i].x != 0x5A5A5A5A, written) << "mode " << c.mode << " entry " << i;
            if (written) {
                EXPECT_GE(s.points[i].x, 0);
                EXPECT_LT(s.points[i].x, 200);
                EXPECT_GE(s.points[i].y, 0);
                EXPECT_LT(s.points[i].y, 200);
            }
        }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureRequest, EyesComeFromTheEyeEngine) {
    ArenaPool pool(1 << 24);
    Tables tables;
    Scene s(1);
    ASSERT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &s.image, &s.request, nullptr, nullptr, &tables.t), VMJB_OK);
    // Mode 1 writes p0, p7 (the outer eye corners, near the planted eyes), p8 and p10.
    EXPECT_NEAR(s.points[0].x, 75, 12);
    EXPECT_NEAR(s.points[0].y, 70, 10);
    EXPECT_NEAR(s.points[1].x, 126, 12);
    EXPECT_NEAR(s.points[1].y, 70, 10);
    EXPECT_LT(s.points[2].x, s.points[3].x) << "image-left mouth corner first";
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureRequest, CancellingAndMissingTables) {
    ArenaPool pool(1 << 24);
    {
        Tables tables;
        Scene s(8);
        Log log;
        log.cancelAt = 1;
        EXPECT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &s.image, &s.request, Record, &log, &tables.t),
                  VMJB_ERR_CANCELLED);
        EXPECT_EQ(log.done, (std::vector<int32_t>{42, 85})) << "one more report, with the total";
        EXPECT_TRUE(s.Untouched());
    }
    {
        Tables tables;
        Scene s(8);
        Log log;
        log.cancelAt = 4;  // the first report of the fine stage
        EXPECT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &s.image, &s.request, Record, &log, &tables.t),
                  VMJB_ERR_CANCELLED);
        EXPECT_EQ(log.done, (std::vector<int32_t>{42, 63, 85, 91}));
        EXPECT_FALSE(s.Untouched()) << "the fine stage's points are written whatever its result";
    }
    struct Case {
        const char* what;
        bool eye, nose, mouth;
        int32_t want;
    } cases[] = {{"no eye table", false, true, true, VMJB_ERR_INVALID},
                 {"no nose table", true, false, true, VMJB_ERR_NOMEM},
                 {"no mouth table", true, true, false, VMJB_ERR_NOMEM}};
    for (const Case& c : cases) {
        Tables tables;
        if (!c.eye) tables.eye.clear();
        if (!c.nose) tables.nose.clear();
        if (!c.mouth) tables.mouth.clear();
        tables.Set();
        Scene s(1);
        Log log;
        EXPECT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &s.image, &s.request, Record, &log, &tables.t), c.want)
            << c.what;
        EXPECT_TRUE(s.Untouched()) << c.what;
        EXPECT_EQ(log.done.back(), 100) << "the final report is still made";
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureRequest, BuiltInTables) {
    ArenaPool pool(1 << 24);
    Scene s(8);
    const int32_t res = VMJB_FeatureDetect(pool.manager(), &s.image, &s.request, nullptr, nullptr);
    if (pexlin_model_find("cascade_open_eye_jorvath", nullptr) == nullptr) {
        EXPECT_EQ(res, VMJB_ERR_INVALID) << "the eye table does not load";
        EXPECT_TRUE(s.Untouched());
    } else {
        EXPECT_GE(res, 0) << "a request over the built-in tables answers a status";
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureRequest, EveryOrientationAndFormatMapsPointsIntoTheImage) {
    ArenaPool pool(1 << 24);
    Tables tables;
    struct Case {
        uint32_t format;
        int32_t orientation;
        int32_t mode;
    } cases[] = {{0x701, 2, 1}, {0x701, 3, 6}, {0x701, 4, 2}, {0x501, 2, 8}, {0x502, 4, 8}, {0x201, 1, 8},
                 {0x601, 3, 8}, {0x101, 1, 5}, {0x204, 4, 5}};
    for (const Case& c : cases) {
        Scene s(c.mode);
        const int32_t bits = vmjb_FormatBits(c.format);
        std::vector<uint8_t> pixels(static_cast<size_t>(200) * 200 * bits / 8);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 200; ++x)
                for (int32_t k = 0; k < bits / 8; ++k) pixels[static_cast<size_t>(y) * 200 * bits / 8 + x * bits / 8 + k] = s.grey.at(x, y);
        s.image = {200, 200, c.format, 200 * bits / 8, pixels.data()};
        s.request.orientation = c.orientation;
        Log log;
        const int32_t got = vmjb_FeatureDetectWithTables(pool.manager(), &s.image, &s.request, Record, &log, &tables.t);
        EXPECT_EQ(got, VMJB_OK) << std::hex << c.format << " " << c.orientation;
        for (int32_t i = 0; i < VMJB_MAX_POINTS && s.points[i].x != 0x5A5A5A5A; ++i) {
            EXPECT_GE(s.points[i].x, 0);
            EXPECT_LT(s.points[i].x, 200);
            EXPECT_GE(s.points[i].y, 0);
            EXPECT_LT(s.points[i].y, 200);
        }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureRequest, VersionRecord) {
    const VMJB_Version* v = Velmora_Jorvath_GetVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, Velmora_Jorvath_GetVersion());
    EXPECT_EQ(v->codebase, 3);
    EXPECT_EQ(v->minor, 3000);
    EXPECT_EQ(v->build, 65);
    EXPECT_STREQ(v->version, "3.0.3000.56");
    EXPECT_STREQ(v->date, "3/01/2013");
}

}  // namespace
