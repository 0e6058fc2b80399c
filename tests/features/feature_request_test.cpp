// The feature-point request: its checks, progress and cancelling, the points each mode writes, and the
// stages it runs, with small hand-made tables handed in directly.
#include <gtest/gtest.h>

#include <algorithm>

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

// Internal point of each output index of a mode (the request's point layouts).
int32_t InternalIndex(int32_t mode, int32_t i) {
    static const int8_t kModes[8][17] = {
        {0, 7, 8, 10, -1},
        {0, 7, 8, 10, 15, -1},
        {0, 7, 8, 10, 12, 13, 14, -1},
        {0, 7, 8, 10, 12, 13, 14, 15, -1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, -1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1},
    };
    return kModes[mode - 1][i];
}
int32_t PointCount(int32_t mode) {
    int32_t n = 0;
    while (n < VMJB_MAX_POINTS && InternalIndex(mode, n) >= 0) ++n;
    return n;
}
bool Fine(int32_t internal) { return internal >= 12 && internal <= 14; }

// The internal points 0..15 a request of the mode wrote (-1 where the mode has none).
struct Internal {
    VMJB_POINT p[16];
    bool has[16] = {};
};
Internal ByInternal(int32_t mode, const VMJB_POINT* points) {
    Internal out{};
    for (int32_t i = 0; i < PointCount(mode); ++i) {
        out.p[InternalIndex(mode, i)] = points[i];
        out.has[InternalIndex(mode, i)] = true;
    }
    return out;
}

// A scene of `format` with the grey face turned by the orientation: upright pixel (x, y) is at
// (x, y), (y, 199 - x), (199 - y, x) or (199 - x, 199 - y) for orientations 1 to 4.
struct Turned {
    std::vector<uint8_t> pixels;
    VMJB_IMAGE image{};
    VMJB_POINT points[VMJB_MAX_POINTS];
    VMJB_FACEINPUT request{};
    int32_t o;
    static VMJB_POINT Map(int32_t o, int32_t x, int32_t y) {
        switch (o) {
            case 2: return {y, 199 - x};
            case 3: return {199 - y, x};
            case 4: return {199 - x, 199 - y};
            default: return {x, y};
        }
    }
    static VMJB_POINT Back(int32_t o, VMJB_POINT p) {
        switch (o) {
            case 2: return {199 - p.y, p.x};
            case 3: return {p.y, 199 - p.x};
            case 4: return {199 - p.x, 199 - p.y};
            default: return p;
        }
    }
    Turned(uint32_t format, int32_t orientation, int32_t mode) : o(orientation) {
        Grey grey(200, 200, 180);
        feature_fixture::PaintFace(&grey);
        const int32_t b = vmjb_FormatBits(format) / 8;
        pixels.assign(static_cast<size_t>(200) * 200 * b, 0);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                const VMJB_POINT q = Map(o, x, y);
                for (int32_t k = 0; k < b; ++k) pixels[(static_cast<size_t>(q.y) * 200 + q.x) * b + k] = grey.at(x, y);
            }
        image = {200, 200, format, 200 * b, pixels.data()};
        const VMJB_POINT c0 = Map(o, 40, 30), c1 = Map(o, 160, 150);
        memset(points, 0x5A, sizeof(points));
        request = {std::min(c0.x, c1.x), std::min(c0.y, c1.y), std::max(c0.x, c1.x), std::max(c0.y, c1.y), o, points, mode};
    }
};

TEST(FeatureRequest, BuiltInTables) {
    ArenaPool pool(1 << 24);
    ASSERT_NE(pexlin_model_find("cascade_open_eye_jorvath", nullptr), nullptr);
    // The painted face through the built-in tables: mode 1 and the same points of mode 8 agree, the
    // eyes lie in the upper half of the box on either side of its middle, the mouth corners below
    // them and around the painted mouth line (x 80..119, y 123..126).
    Scene one(1), eight(8);
    ASSERT_EQ(VMJB_FeatureDetect(pool.manager(), &one.image, &one.request, nullptr, nullptr), VMJB_OK);
    ASSERT_EQ(VMJB_FeatureDetect(pool.manager(), &eight.image, &eight.request, nullptr, nullptr), VMJB_OK);
    const VMJB_POINT* p = one.points;
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i].x, eight.points[InternalIndex(1, i)].x) << i;
        EXPECT_EQ(p[i].y, eight.points[InternalIndex(1, i)].y) << i;
    }
    EXPECT_GT(p[0].x, 40);
    EXPECT_LT(p[0].x, 100);
    EXPECT_GT(p[1].x, 100);
    EXPECT_LT(p[1].x, 160);
    for (int32_t i : {0, 1}) {
        EXPECT_GT(p[i].y, 30) << i;
        EXPECT_LT(p[i].y, 90) << i;
    }
    for (int32_t i : {2, 3}) {
        EXPECT_GT(p[i].y, std::max(p[0].y, p[1].y) + 20) << i;
        EXPECT_NEAR(p[i].y, 124, 12) << i;
    }
    EXPECT_LT(p[2].x, 100);
    EXPECT_GT(p[3].x, 100);
    EXPECT_TRUE(pool.AllGivenBack());
}

// The painted face turned in each orientation and format gives the upright face's points turned:
// the coarse points exactly; the cheek and chin points of the fine stage exactly when turned by 180
// degrees (the same region, turned), otherwise (a region a column narrower, sampled at another step,
// on a face without cheek edges) the chin within 3 pixels and each cheek outside its mouth corner.
TEST(FeatureRequest, TurnedFacesGiveTheUprightPointsTurned) {
    ArenaPool pool(1 << 24);
    Tables tables;
    struct Case {
        uint32_t format;
        int32_t orientation;
        int32_t mode;
    } cases[] = {{0x701, 2, 1}, {0x701, 3, 6}, {0x701, 4, 2}, {0x501, 2, 8}, {0x502, 4, 8}, {0x201, 1, 8},
                 {0x601, 3, 8}, {0x601, 2, 7}, {0x101, 3, 5}, {0x204, 4, 5}, {0x701, 4, 8}, {0x501, 3, 4}};
    for (const Case& c : cases) {
        Turned up(c.format, 1, c.mode);
        ASSERT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &up.image, &up.request, nullptr, nullptr, &tables.t), VMJB_OK);
        Turned t(c.format, c.orientation, c.mode);
        Log log;
        ASSERT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &t.image, &t.request, Record, &log, &tables.t), VMJB_OK)
            << std::hex << c.format << " " << c.orientation;
        Internal turned{};
        for (int32_t i = 0; i < PointCount(c.mode); ++i) {
            const int32_t k = InternalIndex(c.mode, i);
            const VMJB_POINT back = Turned::Back(c.orientation, t.points[i]);
            turned.p[k] = back;
            if (Fine(k) && c.orientation != 4 && c.orientation != 1) {
                continue;
            }
            EXPECT_EQ(back.x, up.points[i].x) << std::hex << c.format << std::dec << " o" << c.orientation << " point " << i;
            EXPECT_EQ(back.y, up.points[i].y) << std::hex << c.format << std::dec << " o" << c.orientation << " point " << i;
        }
        const Internal upright = ByInternal(c.mode, up.points);
        if (upright.has[14] && (c.orientation == 2 || c.orientation == 3)) {
            EXPECT_NEAR(turned.p[14].x, upright.p[14].x, 3) << std::hex << c.format << std::dec << " o" << c.orientation;
            EXPECT_NEAR(turned.p[14].y, upright.p[14].y, 3) << std::hex << c.format << std::dec << " o" << c.orientation;
            EXPECT_LE(turned.p[12].x, turned.p[8].x) << std::hex << c.format << std::dec << " o" << c.orientation;
            EXPECT_GE(turned.p[13].x, turned.p[10].x) << std::hex << c.format << std::dec << " o" << c.orientation;
        }
        for (int32_t i = PointCount(c.mode); i < VMJB_MAX_POINTS; ++i) EXPECT_EQ(t.points[i].x, 0x5A5A5A5A);
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

// Modes 3, 4, 7 and 8 hand back the points of modes 1, 2, 5 and 6 unchanged and add the cheek and
// chin points, in every orientation and on boxes at the image's sides.
TEST(FeatureRequest, FineModesKeepTheCoarsePoints) {
    ArenaPool pool(1 << 24);
    Tables tables;
    const int32_t pairs[4][2] = {{1, 3}, {2, 4}, {5, 7}, {6, 8}};
    for (int32_t o = 1; o <= 4; ++o) {
        for (const auto& pr : pairs) {
            Turned coarse(0x701, o, pr[0]);
            Turned fine(0x701, o, pr[1]);
            ASSERT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &coarse.image, &coarse.request, nullptr, nullptr, &tables.t), VMJB_OK);
            ASSERT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &fine.image, &fine.request, nullptr, nullptr, &tables.t), VMJB_OK);
            const Internal a = ByInternal(pr[0], coarse.points);
            const Internal b = ByInternal(pr[1], fine.points);
            for (int32_t k = 0; k < 16; ++k) {
                if (!a.has[k]) continue;
                EXPECT_EQ(a.p[k].x, b.p[k].x) << "o" << o << " modes " << pr[0] << "/" << pr[1] << " p" << k;
                EXPECT_EQ(a.p[k].y, b.p[k].y) << "o" << o << " modes " << pr[0] << "/" << pr[1] << " p" << k;
            }
        }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

// Inputs at the limits of their buffers, run under the sanitizers: a whole-image box turned 180
// degrees on a packed 4:2:2 image (points left of or above the fine stage's region), and packed
// 4:2:2 rows of an odd width whose pitch is exactly twice the width, every buffer exactly as long as
// its rows.
TEST(FeatureRequest, EdgeBoxesAndOddWidthsStayInsideTheirBuffers) {
    ArenaPool pool(1 << 24);
    Tables tables;
    struct Case {
        int32_t w, h;
        uint32_t format;
        int32_t box[4];
        int32_t orientation;
    } cases[] = {
        {249, 156, 0x501, {0, 0, 248, 155}, 4},
        {249, 156, 0x501, {0, 0, 248, 155}, 1},
        {201, 180, 0x501, {40, 30, 160, 150}, 1},
        {201, 180, 0x502, {80, 40, 200, 179}, 4},
        {201, 180, 0x501, {81, 30, 200, 150}, 2},
        {201, 180, 0x502, {80, 59, 200, 179}, 3},
    };
    for (const Case& c : cases) {
        Grey g(c.w, c.h, 180);
        g.Noise(7, 150, 210);
        std::vector<uint8_t> pixels(static_cast<size_t>(c.w) * 2 * c.h);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                pixels[(static_cast<size_t>(y) * c.w + x) * 2] = g.at(x, y);
                pixels[(static_cast<size_t>(y) * c.w + x) * 2 + 1] = static_cast<uint8_t>(100 + (x & 7) * 10);
            }
        const VMJB_IMAGE image = {c.w, c.h, c.format, 2 * c.w, pixels.data()};
        VMJB_POINT coarse[VMJB_MAX_POINTS], fine[VMJB_MAX_POINTS];
        VMJB_FACEINPUT r5 = {c.box[0], c.box[1], c.box[2], c.box[3], c.orientation, coarse, 5};
        VMJB_FACEINPUT r7 = {c.box[0], c.box[1], c.box[2], c.box[3], c.orientation, fine, 7};
        ASSERT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &image, &r5, nullptr, nullptr, &tables.t), VMJB_OK) << c.w;
        ASSERT_EQ(vmjb_FeatureDetectWithTables(pool.manager(), &image, &r7, nullptr, nullptr, &tables.t), VMJB_OK) << c.w;
        for (int32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(fine[i].x, coarse[i].x) << c.w << " o" << c.orientation << " " << i;
            EXPECT_EQ(fine[i].y, coarse[i].y) << c.w << " o" << c.orientation << " " << i;
        }
        for (int32_t i = 12; i < 15; ++i) {
            EXPECT_GE(fine[i].x, 0);
            EXPECT_LT(fine[i].x, c.w);
            EXPECT_GE(fine[i].y, 0);
            EXPECT_LT(fine[i].y, c.h);
        }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

// The fine stage's work image takes every sample from its region: with the region's rows bright and
// the rows around it black, no work pixel is darker than the region, nor brighter (no extrapolation
// wrapping in 8 bits), whatever the box's size and orientation.
TEST(FeatureRequest, FineWorkImageSamplesOnlyItsRegion) {
    int32_t cases = 0;
    for (int32_t o = 1; o <= 4; ++o) {
        for (int32_t side = 41; side <= 61; side += 4) {
            for (int32_t extra = 0; extra <= 9; extra += 3) {
                const int32_t W = 400, H = 400;
                VMJB_FACEINPUT r = {150, 150, 150 + side, 150 + side + extra, o, nullptr, 8};
                std::vector<uint8_t> px(static_cast<size_t>(W) * H, 0);
                VMJB_IMAGE image = {W, H, 0x701, W, px.data()};
                const VmjbFineWork f = vmjb_FineGeometry(&image, &r);
                // Region rows alternate 200 and 250 (250 on its last rows); the rest stays black.
                for (int32_t y = f.top; y <= f.bottom; ++y)
                    for (int32_t x = f.left; x <= f.right; ++x)
                        px[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(((y + x) & 1) != 0 || y == f.bottom || y == f.top ? 250 : 200);
                std::vector<uint8_t> work(static_cast<size_t>(f.rowBytes) * f.workH);
                vmjb_FillFineWork(&image, o, f, work.data());
                for (int32_t v = 0; v < f.workH; ++v)
                    for (int32_t u = 0; u < f.workW; ++u) {
                        const uint8_t g = work[static_cast<size_t>(v) * f.rowBytes + u];
                        ASSERT_GE(g, 200) << "o" << o << " side " << side << "+" << extra << " at " << u << "," << v;
                        ASSERT_LE(g, 250) << "o" << o << " side " << side << "+" << extra << " at " << u << "," << v;
                    }
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 4 * 6 * 4);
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
