// Outline stage searches over small hand-made models: the initial shape from the feature points,
// the pyramid search and its masks and tie order, the single-eye clustering, both mouth paths and
// the mapping of all points back to source pixels.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "arena_pool.h"
#include "kst.h"
#include "kst_initial_shape.h"
#include "kst_model.h"
#include "kst_stage_search.h"
#include "outline_model.h"
#include "vmjb.h"

// The feature points as the global stage sees them: scripted answers, the last request recorded.
namespace {
struct FeatureScript {
    int32_t result = VMJB_OK;
    VMJB_POINT points[16] = {};
    VMJB_IMAGE image = {};
    VMJB_FACEINPUT request = {};
    int calls = 0;
};
FeatureScript g_features;
}  // namespace

extern "C" int32_t VMJB_FeatureDetect(MMemMgr, const VMJB_IMAGE* image, VMJB_FACEINPUT* request, VMJB_PROGRESS,
                                      void*) {
    ++g_features.calls;
    g_features.image = *image;
    g_features.request = *request;
    if (g_features.result == VMJB_OK) memcpy(request->points, g_features.points, sizeof(g_features.points));
    return g_features.result;
}

namespace {

namespace fmt = kst::format;

// InitialPnt, plausible anchors
const KST_POINT kInitial[KST_POINT_COUNT] = {
    {151, 225}, {154, 244}, {158, 262}, {162, 281}, {165, 300}, {176, 323},
    {190, 346}, {209, 369}, {231, 384}, {257, 392}, {283, 386}, {308, 374},
    {330, 355}, {354, 329}, {368, 305}, {356, 287}, {357, 268}, {358, 249},
    {359, 230}, {178, 205}, {191, 196}, {205, 196}, {218, 195}, {225, 199},
    {232, 203}, {225, 207}, {218, 211}, {205, 212}, {191, 212}, {303, 204},
    {316, 197}, {329, 198}, {342, 199}, {348, 203}, {355, 207}, {348, 210},
    {342, 213}, {329, 212}, {316, 211}, {190, 235}, {195, 230}, {201, 225},
    {213, 226}, {225, 227}, {231, 233}, {237, 239}, {231, 244}, {225, 249},
    {213, 248}, {201, 247}, {195, 241}, {297, 238}, {302, 232}, {308, 226},
    {320, 226}, {331, 225}, {337, 230}, {343, 236}, {337, 241}, {331, 247},
    {320, 248}, {308, 248}, {302, 243}, {252, 239}, {252, 255}, {252, 261},
    {233, 283}, {233, 295}, {257, 306}, {269, 306}, {293, 295}, {293, 283},
    {282, 260}, {282, 255}, {282, 238}, {222, 331}, {231, 324}, {241, 320},
    {251, 318}, {262, 320}, {275, 324}, {287, 330}, {277, 352}, {265, 356},
    {254, 356}, {244, 355}, {233, 348}, {230, 331}, {242, 329}, {254, 327},
    {266, 329}, {279, 330}, {266, 339}, {254, 339}, {242, 338}};
// InitialPnt, every anchor refused
const KST_POINT kInitialRefused[KST_POINT_COUNT] = {
    {165, 228}, {168, 251}, {171, 274}, {174, 297}, {177, 319}, {186, 334},
    {198, 349}, {213, 364}, {231, 374}, {253, 379}, {271, 375}, {287, 366},
    {303, 353}, {319, 335}, {329, 319}, {332, 298}, {335, 276}, {338, 255},
    {341, 233}, {178, 205}, {191, 196}, {205, 196}, {218, 195}, {225, 199},
    {232, 203}, {225, 207}, {218, 211}, {205, 212}, {191, 212}, {303, 204},
    {316, 197}, {329, 198}, {342, 199}, {348, 203}, {355, 207}, {348, 210},
    {342, 213}, {329, 212}, {316, 211}, {190, 235}, {195, 230}, {201, 225},
    {213, 226}, {225, 227}, {231, 233}, {237, 239}, {231, 244}, {225, 249},
    {213, 248}, {201, 247}, {195, 241}, {297, 238}, {302, 232}, {308, 226},
    {320, 226}, {331, 225}, {337, 230}, {343, 236}, {337, 241}, {331, 247},
    {320, 248}, {308, 248}, {302, 243}, {252, 239}, {252, 255}, {252, 261},
    {233, 283}, {233, 295}, {257, 306}, {269, 306}, {293, 295}, {293, 283},
    {282, 260}, {282, 255}, {282, 238}, {222, 331}, {231, 324}, {241, 320},
    {251, 318}, {262, 320}, {275, 324}, {287, 330}, {277, 352}, {265, 356},
    {254, 356}, {244, 355}, {233, 348}, {230, 331}, {242, 329}, {254, 327},
    {266, 329}, {279, 330}, {266, 339}, {254, 339}, {242, 338}};
// GuessPnt
const KST_POINT kGuess[KST_POINT_COUNT] = {
    {159, 219}, {163, 237}, {167, 255}, {171, 273}, {174, 291}, {185, 314},
    {199, 337}, {218, 360}, {240, 375}, {266, 383}, {292, 377}, {317, 365},
    {339, 346}, {363, 320}, {377, 296}, {358, 279}, {359, 262}, {360, 246},
    {361, 229}, {187, 196}, {200, 187}, {214, 187}, {227, 186}, {234, 190},
    {241, 194}, {234, 198}, {227, 202}, {214, 203}, {200, 203}, {312, 195},
    {325, 188}, {338, 189}, {351, 190}, {357, 194}, {364, 198}, {357, 201},
    {351, 204}, {338, 203}, {325, 202}, {199, 226}, {204, 221}, {210, 216},
    {222, 217}, {234, 218}, {240, 224}, {246, 230}, {240, 235}, {234, 240},
    {222, 239}, {210, 238}, {204, 232}, {306, 229}, {311, 223}, {317, 217},
    {329, 217}, {340, 216}, {346, 221}, {352, 227}, {346, 232}, {340, 238},
    {329, 239}, {317, 239}, {311, 234}, {261, 230}, {261, 249}, {261, 256},
    {233, 282}, {233, 295}, {259, 308}, {271, 308}, {293, 295}, {293, 281},
    {291, 255}, {291, 248}, {291, 229}, {231, 340}, {240, 333}, {250, 329},
    {260, 327}, {271, 329}, {284, 333}, {296, 339}, {286, 360}, {274, 364},
    {263, 364}, {253, 363}, {242, 357}, {239, 340}, {251, 338}, {263, 336},
    {275, 338}, {288, 339}, {275, 348}, {263, 348}, {251, 347}};
// Rect2Guess
const KST_POINT kRectGuess[KST_POINT_COUNT] = {
    {166, 223}, {166, 249}, {167, 273}, {171, 296}, {177, 319}, {188, 338},
    {200, 354}, {215, 366}, {233, 375}, {253, 379}, {273, 375}, {291, 366},
    {306, 354}, {319, 338}, {329, 319}, {336, 297}, {339, 273}, {340, 249},
    {340, 223}, {188, 206}, {199, 196}, {211, 195}, {223, 197}, {229, 201},
    {235, 205}, {228, 205}, {222, 206}, {210, 204}, {200, 205}, {271, 205},
    {283, 197}, {295, 195}, {307, 196}, {313, 201}, {319, 206}, {313, 205},
    {307, 205}, {296, 204}, {284, 205}, {198, 225}, {202, 222}, {205, 219},
    {214, 217}, {223, 219}, {227, 222}, {231, 225}, {227, 227}, {223, 228},
    {214, 230}, {206, 229}, {202, 227}, {276, 225}, {280, 222}, {284, 219},
    {292, 217}, {301, 219}, {305, 222}, {309, 225}, {305, 227}, {301, 229},
    {292, 230}, {284, 228}, {280, 227}, {243, 221}, {242, 237}, {240, 252},
    {230, 263}, {230, 277}, {247, 283}, {259, 283}, {276, 277}, {276, 263},
    {266, 252}, {264, 237}, {263, 221}, {217, 310}, {229, 305}, {240, 302},
    {253, 302}, {266, 302}, {278, 305}, {289, 311}, {278, 321}, {267, 327},
    {253, 329}, {239, 327}, {228, 321}, {226, 312}, {240, 309}, {253, 309},
    {267, 309}, {280, 312}, {267, 317}, {253, 318}, {239, 317}};

const KST_RECT kFace = {150, 160, 203, 211};
const VMJB_POINT kKeys[16] = {{190, 235}, {178, 205}, {232, 203}, {237, 239}, {297, 238}, {303, 204},
                              {355, 207}, {343, 236}, {222, 331}, {251, 318}, {287, 330}, {254, 347},
                              {165, 300}, {368, 305}, {257, 392}, {263, 295}};

void ExpectPoints(const KST_POINT* got, const KST_POINT* want, const char* what) {
    for (int i = 0; i < KST_POINT_COUNT; ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << what << " point " << i;
        EXPECT_EQ(got[i].y, want[i].y) << what << " point " << i;
    }
}

TEST(OutlineInitialShape, GoldenShapesFromSixteenPoints) {
    int32_t guess[2 * KST_POINT_COUNT];
    kst::Rect2Guess(kFace, guess, kst::map_x, kst::map_y);
    for (int i = 0; i < KST_POINT_COUNT; ++i) {
        EXPECT_EQ(guess[2 * i], kRectGuess[i].x) << i;
        EXPECT_EQ(guess[2 * i + 1], kRectGuess[i].y) << i;
    }
    KST_POINT out[KST_POINT_COUNT];
    kst::InitialPnt(out, kFace.x, kFace.y, kFace.w, kFace.h, kKeys);
    ExpectPoints(out, kInitial, "initial");
    kst::GuessPnt(out, kFace.x, kFace.y, kFace.w, kFace.h, kKeys);
    ExpectPoints(out, kGuess, "guess");
}

// Cheek points beyond 1.2 eye widths and a chin dropping 13 of the 0.6 x 24 = 14.4 needed: the three
// anchors keep their rectangle guess and the contour follows them.
TEST(OutlineInitialShape, ImplausibleAnchorsKeepTheirGuess) {
    VMJB_POINT keys[16];
    memcpy(keys, kKeys, sizeof(keys));
    keys[12] = {60, 300};
    keys[13] = {470, 305};
    keys[14] = {257, 360};
    KST_POINT out[KST_POINT_COUNT];
    kst::InitialPnt(out, kFace.x, kFace.y, kFace.w, kFace.h, keys);
    ExpectPoints(out, kInitialRefused, "refused");
    for (int p : {4, 9, 14}) {
        EXPECT_EQ(out[p].x, kRectGuess[p].x);
        EXPECT_EQ(out[p].y, kRectGuess[p].y);
    }
    // Distances equal to the limit fail too: 12 = 1.2 x 10 for a 10-pixel eye.
    memcpy(keys, kKeys, sizeof(keys));
    keys[0] = {190, 235};
    keys[3] = {200, 239};
    keys[12] = {178, 300};
    kst::InitialPnt(out, kFace.x, kFace.y, kFace.w, kFace.h, keys);
    EXPECT_EQ(out[4].x, kRectGuess[4].x);
    keys[12] = {179, 300};
    kst::InitialPnt(out, kFace.x, kFace.y, kFace.w, kFace.h, keys);
    EXPECT_EQ(out[4].x, 179);
}

TEST(OutlineInitialShape, OutputRounding) {
    EXPECT_EQ(kst::RoundPoint(12.5f), 13);
    EXPECT_EQ(kst::RoundPoint(-0.7f), 0);
    EXPECT_EQ(kst::RoundPoint(-1.7f), -1);
    EXPECT_EQ(kst::RoundPoint(3.0e10f), INT32_MAX);
}

// Tables whose shape models have the mean face in their 200 x 200 frame and no modes of variation
// worth the name, and LUT blocks filled per stage.
std::vector<float> MeanOf(const std::vector<int>& points) {
    std::vector<float> mean;
    for (int p : points) {
        mean.push_back(50.0f + 100.0f * kst::map_x[p]);
        mean.push_back(50.0f + 100.0f * kst::map_y[p]);
    }
    return mean;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> r;
    for (int i = first; i <= last; ++i) r.push_back(i);
    return r;
}

const std::vector<int> kMouthPositions = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86};

outline_model::Tables TestTables() {
    outline_model::Tables t = outline_model::SizedTables();
    for (auto& set : t.sets) {
        for (auto& weak : set) weak = {-1.0f, 1.0f, 1, 0, 0, 4, 4};
    }
    std::vector<int> model[fmt::kShapeModelCount] = {Range(0, 94), Range(39, 62), Range(39, 50), Range(51, 62),
                                                     Range(39, 50), Range(51, 62), kMouthPositions};
    model[fmt::kShapeMouth1] = std::vector<int>(kMouthPositions.begin(), kMouthPositions.begin() + 12);
    for (int k : {11, 12, 13, 14, 7, 6, 15, 16, 17, 18, 19, 0}) model[fmt::kShapeMouth2].push_back(kMouthPositions[k]);
    model[fmt::kShapeMouth3] = std::vector<int>(kMouthPositions.begin() + 12, kMouthPositions.end());
    model[fmt::kShapeMouth4] = Range(75, 94);
    for (int m = 0; m < fmt::kShapeModelCount; ++m) t.shapes[m].mean = MeanOf(model[m]);
    return t;
}

struct Models {
    std::vector<uint8_t> tables;
    kst::KstTables views;
    explicit Models(const outline_model::Tables& t = TestTables()) {
        outline_model::Status st;
        tables = outline_model::WriteTables(t, &st);
        EXPECT_EQ(st, outline_model::Status::kOk);
        EXPECT_EQ(kst::ParseTables(tables.data(), tables.size(), &views), kst::TablesStatus::kOk);
    }
    // A LUT block with every bin of the weak classifiers in [from, to) bytes set to value.
    static std::vector<uint8_t> Block(std::vector<std::pair<std::pair<uint32_t, uint32_t>, int16_t>> fills) {
        std::vector<int16_t> luts(outline_model::kModelLutValues, 0);
        for (const auto& f : fills) {
            for (uint32_t i = f.first.first / 2; i < f.first.second / 2; ++i) luts[i] = f.second;
        }
        return outline_model::WriteModelData(luts);
    }
};

const Models& SharedModels() {
    static const Models models;
    return models;
}

// A 400 x 440 packed 4:2:2 work image with a soft pattern.
struct WorkImage {
    std::vector<uint8_t> pixels;
    KST_IMAGE image;
    WorkImage(int32_t w = 400, int32_t h = 440) : pixels(static_cast<size_t>(2 * w * h)) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                pixels[static_cast<size_t>(2 * (y * w + x))] = static_cast<uint8_t>((x * 7 + y * 3 + (x * y) % 13) & 0xFF);
                pixels[static_cast<size_t>(2 * (y * w + x) + 1)] = 128;
            }
        }
        image = {0x501, pixels.data(), w, h, 2 * w};
    }
};

struct StageFixture {
    pexlin_test::ArenaPool pool{64u << 20};
    MMemMgr mgr = pool.manager();
    std::vector<uint8_t> block;
    kst::KstStage* stage = nullptr;
    StageFixture(kst::StageKind kind, std::vector<uint8_t> lutBlock, const Models& models = SharedModels())
        : block(std::move(lutBlock)) {
        stage = kst::CreateStage(kind, mgr, block.data(), block.size(), &models.views);
    }
    ~StageFixture() {
        kst::ReleaseStage(&stage, mgr);
        EXPECT_TRUE(pool.AllGivenBack());
    }
    KST_HANDLE handle() const { return reinterpret_cast<KST_HANDLE>(stage); }
};

void ScriptFeatures(int32_t result) {
    g_features = FeatureScript();
    g_features.result = result;
    memcpy(g_features.points, kKeys, sizeof(kKeys));
}

// Zero-scoring classifiers never move a point: the search gives back its initial shape, placed from
// the sixteen feature points of the face box on the work image.
TEST(OutlineGlobalSearch, StartsFromTheFeaturePointsOfTheWorkImage) {
    StageFixture f(kst::kStageGlobal, Models::Block({}));
    ASSERT_NE(f.stage, nullptr);
    WorkImage work(400, 371);
    KST_CONFIG config = *f.stage->configs[0];
    config.useShapeModel = 0;
    ScriptFeatures(VMJB_OK);
    KST_POINT points[KST_POINT_COUNT];
    // The face reaches the work image's last row: the box stays inside it.
    ASSERT_EQ(kst_search_global(f.handle(), f.mgr, &work.image, kFace.x, kFace.y, kFace.w, kFace.h, points, &config, 1, 1),
              KST_OK);
    ExpectPoints(points, kInitial, "searched");
    EXPECT_EQ(g_features.request.mode, 8);
    EXPECT_EQ(g_features.request.orientation, 1);
    EXPECT_EQ(g_features.request.left, 150);
    EXPECT_EQ(g_features.request.right, 353);
    EXPECT_EQ(g_features.request.bottom, 370);
    EXPECT_EQ(g_features.image.format, 0x501u);
    EXPECT_EQ(g_features.image.pitch, 800);
    EXPECT_EQ(g_features.image.data, work.pixels.data());

    // Mode 0: the guessed shape, unsearched; mode 2 on a fresh handle: the handle's (zero) shape.
    ASSERT_EQ(kst_search_global(f.handle(), f.mgr, &work.image, kFace.x, kFace.y, kFace.w, kFace.h, points, nullptr, 1, 0),
              KST_OK);
    ExpectPoints(points, kGuess, "mode 0");
    StageFixture fresh(kst::kStageGlobal, Models::Block({}));
    ASSERT_EQ(kst_search_global(fresh.handle(), fresh.mgr, &work.image, 0, 0, 10, 10, points, nullptr, 1, 2), KST_OK);
    for (const KST_POINT& p : points) {
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.y, 0);
    }
}

// The stages accept grey and BGR work images as well as packed 4:2:2 ones: the feature points that
// seed the global stage are asked for in the work image's own layout and pitch.
TEST(OutlineGlobalSearch, FeaturePointsReadTheWorkImageInItsOwnLayout) {
    StageFixture f(kst::kStageGlobal, Models::Block({}));
    ASSERT_NE(f.stage, nullptr);
    const WorkImage packed;
    std::vector<uint8_t> grey(400 * 440), bgr(3 * 400 * 440);
    for (size_t i = 0; i < grey.size(); ++i) {
        grey[i] = packed.pixels[2 * i];
        bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
    }
    const KST_IMAGE images[] = {packed.image, {0x701, grey.data(), 400, 440, 400}, {0x201, bgr.data(), 400, 440, 1200}};
    for (const KST_IMAGE& work : images) {
        SCOPED_TRACE(work.format);
        ScriptFeatures(VMJB_OK);
        KST_POINT points[KST_POINT_COUNT];
        ASSERT_EQ(kst_search_global(f.handle(), f.mgr, &work, kFace.x, kFace.y, kFace.w, kFace.h, points, nullptr, 1, 0),
                  KST_OK);
        EXPECT_EQ(g_features.image.format, work.format);
        EXPECT_EQ(g_features.image.pitch, work.pitch);
        EXPECT_EQ(g_features.image.data, work.data);
        ExpectPoints(points, kGuess, "mode 0");
    }
}

TEST(OutlineGlobalSearch, FeatureFailuresKeepTheirOwnCodes) {
    StageFixture f(kst::kStageGlobal, Models::Block({}));
    ASSERT_NE(f.stage, nullptr);
    WorkImage work;
    for (int32_t code : {VMJB_ERR_INVALID, VMJB_ERR_NOMEM, VMJB_ERR_CANCELLED}) {
        ScriptFeatures(code);
        KST_POINT points[KST_POINT_COUNT];
        memset(points, 0x5A, sizeof(points));
        const int32_t res = kst_search_global(f.handle(), f.mgr, &work.image, kFace.x, kFace.y, kFace.w, kFace.h,
                                              points, nullptr, 1, 1);
        EXPECT_EQ(res, KST_ERR_FEATURES + code);
        EXPECT_NE(res, KST_ERR_FORMAT);
        EXPECT_EQ(points[50].x, 0x5A5A5A5A);
    }
}

// Every patch scores the same: the first window position (smallest y, then x) wins, so each point
// searched at level 2 moves up and left; only the 14 points of the level-2 mask move.
TEST(OutlineGlobalSearch, LevelTwoMovesItsFourteenPointsToTheFirstTie) {
    StageFixture f(kst::kStageGlobal, Models::Block({{{fmt::kGlobalLuts, fmt::kLeftEyeLuts}, 1}}));
    ASSERT_NE(f.stage, nullptr);
    WorkImage work;
    KST_CONFIG config = *f.stage->configs[0];
    config.useShapeModel = 0;
    config.endLevel = 2;
    ScriptFeatures(VMJB_OK);
    KST_POINT points[KST_POINT_COUNT];
    ASSERT_EQ(kst_search_global(f.handle(), f.mgr, &work.image, kFace.x, kFace.y, kFace.w, kFace.h, points, &config, 1, 1),
              KST_OK);
    const std::vector<int> moved = {39, 42, 45, 48, 51, 54, 57, 60, 66, 71, 75, 78, 81, 84};
    for (int i = 0; i < KST_POINT_COUNT; ++i) {
        const bool searched = std::find(moved.begin(), moved.end(), i) != moved.end();
        if (searched) {
            EXPECT_LT(points[i].x, kInitial[i].x) << i;
            EXPECT_LT(points[i].y, kInitial[i].y) << i;
        } else {
            EXPECT_EQ(points[i].x, kInitial[i].x) << i;
            EXPECT_EQ(points[i].y, kInitial[i].y) << i;
        }
    }
}

// With the model mean equal to the initial shape the level-0 frame is the work image itself. Every
// patch scoring alike, the first position of each window wins: a point moves by its window radius
// up and left (global: 6 on the contour, 4 on the brows, 6 on eyes and nose, 8 on the lips), plus the
// eye stage's half pixel down.
TEST(OutlineGlobalSearch, WindowRadiiTiesAndPatchCentres) {
    VMJB_POINT keys[16];
    for (int i = 0; i < 16; ++i) keys[i] = {kKeys[i].x / 2, kKeys[i].y / 2};
    const KST_RECT face = {75, 80, 101, 105};
    KST_POINT seed[KST_POINT_COUNT];
    kst::InitialPnt(seed, face.x, face.y, face.w, face.h, keys);
    outline_model::Tables t = TestTables();
    t.shapes[fmt::kShapeGlobal].mean.clear();
    for (const KST_POINT& p : seed) {
        t.shapes[fmt::kShapeGlobal].mean.push_back(static_cast<float>(p.x));
        t.shapes[fmt::kShapeGlobal].mean.push_back(static_cast<float>(p.y));
    }
    t.shapes[fmt::kShapeEyes].mean.assign(t.shapes[fmt::kShapeGlobal].mean.begin() + 2 * 39,
                                          t.shapes[fmt::kShapeGlobal].mean.begin() + 2 * 63);
    t.eyeLuts.assign(t.eyeLuts.size(), 1);
    const Models models(t);
    WorkImage work;
    KST_POINT points[KST_POINT_COUNT];
    {
        StageFixture f(kst::kStageGlobal, Models::Block({{{fmt::kGlobalLuts, fmt::kLeftEyeLuts}, 1}}), models);
        ASSERT_NE(f.stage, nullptr);
        KST_CONFIG config = *f.stage->configs[0];
        config.useShapeModel = 0;
        config.startLevel = 0;
        g_features = FeatureScript();
        memcpy(g_features.points, keys, sizeof(keys));
        ASSERT_EQ(kst_search_global(f.handle(), f.mgr, &work.image, face.x, face.y, face.w, face.h, points, &config, 1, 1),
                  KST_OK);
        for (int i = 0; i < KST_POINT_COUNT; ++i) {
            const int r = i <= 18 ? 6 : i <= 38 ? 4 : i <= 74 ? 6 : 8;
            // Windows reaching past the level's last patch position are clipped.
            if (seed[i].x - r - 4 < 0 || seed[i].y - r - 4 < 0 || seed[i].x + r - 4 > 192 || seed[i].y + r - 4 > 192) {
                continue;
            }
            EXPECT_EQ(points[i].x, seed[i].x - r) << i;
            EXPECT_EQ(points[i].y, seed[i].y - r) << i;
        }
    }
    StageFixture f(kst::kStageEye, Models::Block({}), models);
    ASSERT_NE(f.stage, nullptr);
    KST_CONFIG config = *f.stage->configs[0];
    config.useShapeModel = 0;
    config.startLevel = 0;
    memcpy(points, seed, sizeof(points));
    ASSERT_EQ(kst_search_eye(f.handle(), f.mgr, &work.image, 0, 0, 0, 0, points, &config, 1, 1), KST_OK);
    for (int i = 0; i < KST_POINT_COUNT; ++i) {
        const bool eye = i >= 39 && i <= 62;
        // Top-left + (5, 5.5) of the window's first patch: 5 left, 4.5 up, rounded to 4.
        EXPECT_EQ(points[i].x, seed[i].x - (eye ? 5 : 0)) << i;
        EXPECT_EQ(points[i].y, seed[i].y - (eye ? 4 : 0)) << i;
    }
}

TEST(OutlineEyeSearch, ArgumentsAndRunFlag) {
    StageFixture f(kst::kStageEye, Models::Block({}));
    StageFixture left(kst::kStageLeftEye, Models::Block({}));
    ASSERT_NE(f.stage, nullptr);
    ASSERT_NE(left.stage, nullptr);
    WorkImage work;
    KST_POINT points[KST_POINT_COUNT];
    memcpy(points, kInitial, sizeof(points));
    EXPECT_EQ(kst_search_eye(nullptr, f.mgr, &work.image, 0, 0, 0, 0, points, nullptr, 1, 1), KST_ERR_NULL);
    EXPECT_EQ(kst_search_eye(f.handle(), f.mgr, nullptr, 0, 0, 0, 0, points, nullptr, 1, 1), KST_ERR_NULL);
    EXPECT_EQ(kst_search_eye(f.handle(), f.mgr, &work.image, 0, 0, 0, 0, nullptr, nullptr, 1, 1), KST_ERR_NULL);
    // Another stage's handle is no eye handle.
    EXPECT_EQ(kst_search_eye(left.handle(), f.mgr, &work.image, 0, 0, 0, 0, points, nullptr, 1, 1), KST_ERR_NULL);
    KST_IMAGE odd = work.image;
    odd.format = 0x601;
    EXPECT_EQ(kst_search_lefteye(left.handle(), f.mgr, &odd, 0, 0, 0, 0, points, nullptr, 1, 0), KST_ERR_FORMAT);
    EXPECT_EQ(kst_search_eye(f.handle(), f.mgr, &work.image, 0, 0, 0, 0, points, nullptr, 1, 0), KST_OK);
    ExpectPoints(points, kInitial, "run 0");
    EXPECT_EQ(f.stage->searchImage, nullptr);
}

// The larger of the two clusters wins; its mean is truncated.
TEST(OutlineEyeSearch, LargerClusterOfTheTenBest) {
    kst::RankedRect items[10];
    kst::RankedRectList list = {0, items};
    const int32_t xy[10][2] = {{10, 10}, {11, 12}, {50, 50}, {12, 11}, {10, 13}, {52, 49}, {11, 11}, {13, 10}, {51, 51}, {12, 12}};
    for (int i = 0; i < 10; ++i) kst::InsertSortRankedRects(&list, 100 - i, xy[i][0], xy[i][1], 10, 10);
    kst::RankedRect winner;
    ASSERT_TRUE(kst::LargerCluster(nullptr, list, 10, &winner));
    EXPECT_EQ(winner.score, 7);
    EXPECT_EQ(winner.x, 11);  // 79 / 7
    EXPECT_EQ(winner.y, 11);  // 79 / 7
    list.count = 0;
    EXPECT_FALSE(kst::LargerCluster(nullptr, list, 10, &winner));
}

// Every single-eye position scores alike: a newer candidate ranks before an older one of equal
// score, so the last ten scanned positions (the window's bottom row) are kept and the eye moves down.
TEST(OutlineEyeSearch, SingleEyeSearchRefinesOnlyItsEye) {
    StageFixture f(kst::kStageRightEye, Models::Block({{{fmt::kRightEyeLuts, fmt::kSelectionLuts}, 3}}));
    ASSERT_NE(f.stage, nullptr);
    WorkImage work;
    KST_POINT points[KST_POINT_COUNT];
    memcpy(points, kInitial, sizeof(points));
    ASSERT_EQ(kst_search_righteye(f.handle(), f.mgr, &work.image, 0, 0, 0, 0, points, nullptr, 1, 1), KST_OK);
    int changed = 0;
    for (int i = 0; i < KST_POINT_COUNT; ++i) {
        if (i >= 51 && i <= 62) {
            changed += points[i].x != kInitial[i].x || points[i].y != kInitial[i].y;
            EXPECT_GT(points[i].y, kInitial[i].y) << i;
        } else {
            EXPECT_EQ(points[i].x, kInitial[i].x) << i;
            EXPECT_EQ(points[i].y, kInitial[i].y) << i;
        }
    }
    EXPECT_GT(changed, 0);
}

// The grey image every stage searches follows the work image's pitch: a packed work image whose
// rows are padded gives the search of the unpadded one, and rows shorter than the width are refused
// (4) with the points untouched. The eye classifiers' bins rise with the feature, so the points
// depend on the pixels.
TEST(OutlineEyeSearch, WorkImageRowsFollowThePitch) {
    std::vector<int16_t> luts(outline_model::kModelLutValues, 0);
    for (size_t i = outline_model::LutIndex(fmt::kLeftEyeLuts, 0); i < outline_model::LutIndex(fmt::kRightEyeLuts, 0); ++i) {
        luts[i] = static_cast<int16_t>(i % fmt::kBins);
    }
    StageFixture f(kst::kStageLeftEye, outline_model::WriteModelData(luts));
    ASSERT_NE(f.stage, nullptr);
    const WorkImage plain;
    const int32_t padded = 2 * 400 + 36;
    std::vector<uint8_t> rows(static_cast<size_t>(padded) * 440, 0xFF);
    for (int32_t y = 0; y < 440; ++y) {
        memcpy(&rows[static_cast<size_t>(y) * padded], &plain.pixels[static_cast<size_t>(y) * 800], 800);
    }
    KST_POINT want[KST_POINT_COUNT], got[KST_POINT_COUNT];
    memcpy(want, kInitial, sizeof(want));
    memcpy(got, kInitial, sizeof(got));
    ASSERT_EQ(kst_search_lefteye(f.handle(), f.mgr, &plain.image, 0, 0, 0, 0, want, nullptr, 1, 1), KST_OK);
    const KST_IMAGE work = {0x501, rows.data(), 400, 440, padded};
    ASSERT_EQ(kst_search_lefteye(f.handle(), f.mgr, &work, 0, 0, 0, 0, got, nullptr, 1, 1), KST_OK);
    ExpectPoints(got, want, "padded rows");
    int moved = 0;
    for (int i = 39; i <= 50; ++i) moved += want[i].x != kInitial[i].x || want[i].y != kInitial[i].y;
    EXPECT_GT(moved, 0);

    const struct {
        uint32_t format;
        int32_t pitch;
    } shortRows[] = {{0x501, 799}, {0x501, 0}, {0x701, 399}, {0x201, 1199}, {0x701, -400}};
    for (const auto& c : shortRows) {
        const KST_IMAGE bad = {c.format, rows.data(), 400, 440, c.pitch};
        memcpy(got, kInitial, sizeof(got));
        EXPECT_EQ(kst_search_lefteye(f.handle(), f.mgr, &bad, 0, 0, 0, 0, got, nullptr, 1, 1), KST_ERR_FORMAT)
            << std::hex << c.format << std::dec << " pitch " << c.pitch;
        ExpectPoints(got, kInitial, "short rows");
    }
}

struct MouthCase {
    const char* name;
    KST_ROTATION rotation;
    KST_CROP crop;
    KST_POINT point;
    KST_POINT want;
};

// Run 0: nothing is refined, every point is turned back, kept inside the crop and scaled to source
// pixels.
TEST(OutlineMouthSearch, MapsEveryPointBackToSourcePixels) {
    StageFixture f(kst::kStageMouth, Models::Block({}));
    ASSERT_NE(f.stage, nullptr);
    WorkImage work;
    const MouthCase cases[] = {
        {"identity, e = 2 W", {{1, 0, 200, 0, 1, 220}}, {30, 40, 800, 400}, {10, 7}, {50, 54}},
        {"e = 3, W = 400", {{1, 0, 200, 0, 1, 220}}, {30, 40, 3, 400}, {133, 0}, {30, 40}},
        {"180 degrees", {{-1, 0, 200, 0, -1, 220}}, {0, 0, 400, 400}, {210, 230}, {190, 210}},
        {"past the crop", {{1, 0, 200, 0, 1, 220}}, {30, 40, 800, 400}, {-9, 9999}, {30, 40 + 2 * 439}},
    };
    for (const MouthCase& c : cases) {
        KST_POINT points[KST_POINT_COUNT];
        for (KST_POINT& p : points) p = c.point;
        ASSERT_EQ(kst_search_mouth(f.handle(), f.mgr, &work.image, 0, 0, 0, 0, points, nullptr, 1, 0, &c.rotation,
                                   &c.crop),
                  KST_OK)
            << c.name;
        EXPECT_EQ(points[94].x, c.want.x) << c.name;
        EXPECT_EQ(points[94].y, c.want.y) << c.name;
    }
    KST_POINT points[KST_POINT_COUNT] = {};
    EXPECT_EQ(kst_search_mouth(f.handle(), f.mgr, &work.image, 0, 0, 0, 0, points, nullptr, 1, 0, nullptr, &cases[0].crop),
              KST_ERR_NULL);
}

// A selection cascade that passes everywhere takes the single-level path, one that rejects takes the
// three-level path; either way only the lips move, and every point ends inside the crop.
TEST(OutlineMouthSearch, BothPathsRefineOnlyTheLips) {
    struct Case {
        const char* name;
        int16_t selection;
    } cases[] = {{"single level", 40}, {"three levels", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageFixture f(kst::kStageMouth, Models::Block({{{fmt::kSelectionLuts, fmt::kSingleLuts}, c.selection},
                                                        {{fmt::kSingleLuts, fmt::kModelDataBytes}, 2}}));
        ASSERT_NE(f.stage, nullptr);
        WorkImage work;
        const KST_ROTATION identity = {{1, 0, 250, 0, 1, 265}};
        const KST_CROP crop = {0, 0, 400, 400};
        KST_POINT points[KST_POINT_COUNT];
        memcpy(points, kInitial, sizeof(points));
        ASSERT_EQ(kst_search_mouth(f.handle(), f.mgr, &work.image, 0, 0, 0, 0, points, nullptr, 1, 1, &identity, &crop),
                  KST_OK);
        int changed = 0;
        for (int i = 0; i < KST_POINT_COUNT; ++i) {
            if (i < 75) {
                EXPECT_EQ(points[i].x, kInitial[i].x) << i;
                EXPECT_EQ(points[i].y, kInitial[i].y) << i;
            }
            changed += i >= 75 && (points[i].x != kInitial[i].x || points[i].y != kInitial[i].y);
            EXPECT_GE(points[i].x, 0);
            EXPECT_LT(points[i].x, 400);
            EXPECT_GE(points[i].y, 0);
            EXPECT_LT(points[i].y, 440);
        }
        EXPECT_GT(changed, 0);
    }
}

// Cascades that nothing passes leave every lip point where it was; without the shape models and
// with the identity turn and crop the points come back unchanged.
TEST(OutlineMouthSearch, PositionsWithoutCandidatesKeepTheirPoints) {
    outline_model::Tables t = TestTables();
    t.mouthThresholds.assign(t.mouthThresholds.size(), 100.0f);
    const Models models(t);
    StageFixture f(kst::kStageMouth, Models::Block({{{fmt::kMouthSetLuts[0], fmt::kModelDataBytes}, 5}}), models);
    ASSERT_NE(f.stage, nullptr);
    WorkImage work;
    KST_CONFIG config = *f.stage->configs[0];
    config.useShapeModel = 0;
    const KST_ROTATION identity = {{1, 0, 250, 0, 1, 265}};
    const KST_CROP crop = {0, 0, 400, 400};
    KST_POINT points[KST_POINT_COUNT];
    memcpy(points, kInitial, sizeof(points));
    ASSERT_EQ(kst_search_mouth(f.handle(), f.mgr, &work.image, 0, 0, 0, 0, points, &config, 1, 1, &identity, &crop),
              KST_OK);
    ExpectPoints(points, kInitial, "no candidates");
}

TEST(OutlineMouthSearch, OutOfMemoryIsReported) {
    StageFixture f(kst::kStageMouth, Models::Block({}));
    ASSERT_NE(f.stage, nullptr);
    // Take what the pool has left, down to a few bytes.
    std::vector<void*> taken;
    for (uint32_t size = 1u << 24; size >= 16; size /= 2) {
        while (void* p = MMemAlloc(f.mgr, size)) taken.push_back(p);
    }
    WorkImage work;
    const KST_ROTATION identity = {{1, 0, 0, 0, 1, 0}};
    const KST_CROP crop = {0, 0, 400, 400};
    KST_POINT points[KST_POINT_COUNT];
    memcpy(points, kInitial, sizeof(points));
    EXPECT_EQ(kst_search_mouth(f.handle(), f.mgr, &work.image, 0, 0, 0, 0, points, nullptr, 1, 1, &identity, &crop),
              KST_ERR_NOMEM);
    ExpectPoints(points, kInitial, "unmapped");
    for (void* p : taken) MMemFree(f.mgr, p);
}

}  // namespace
