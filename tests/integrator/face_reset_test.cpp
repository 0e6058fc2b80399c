// Face reset against the recording stand-ins: call sequences per flags, point reuse, key-point
// layouts, refused outlines, unsupported rolls, skin-context re-creation and default settings.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "call_log.h"
#include "integrator_fixtures.h"
#include "kst.h"
#include "test_support.h"
#include "vnr.h"
#include "vnr_context.h"

namespace {

// The expected arguments below are built from this size. kW is also the pitch of plane 0, and the
// chroma planes have half of it, 32.
constexpr int32_t kW = 64;
constexpr int32_t kH = 48;
constexpr uint8_t kFlatPlanes[3] = {0x50, 0x80, 0x90};  // Y, U, V of the frame

// Status words and faceFlags hold four bits for each face, with face 0 lowest. For the word 0x40,
// face 0 gives 0 and face 1 gives 4. Eight faces fill the 32 bits, so face must stay within 0 to
// 7.
uint32_t Nibble(uint32_t word, int face) { return (word >> (4 * face)) & 0xFu; }

// The order is part of the check. The work image comes first because the stages search in it, and
// a stage releases its handle before the next one creates its own, so two stage handles are not
// alive together.
const std::vector<std::string> kOutlineStages = {
    "KST_RotResize",       "kst_create_global",   "kst_search_global",  "kst_release_global", "kst_create_eye",
    "kst_search_eye",      "kst_release_eye",     "kst_create_lefteye", "kst_search_lefteye", "kst_release_lefteye",
    "kst_create_righteye", "kst_search_righteye", "kst_release_righteye", "kst_create_mouth", "kst_search_mouth",
    "kst_release_mouth"};

// Gives each test a fresh pool and a context created from two model blocks, with the call records
// cleared so that they hold nothing from the creation. Tests call Reset, then look at the recorded
// calls, the printed lines, the context's fields and the two outputs settings_ and info_. TearDown
// releases the context and checks that no component object and no pool memory remains, so a test
// that replaces ctx_ must release the old one first and leave a valid one behind.
class FaceResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
        // Measured before the context exists. TearDown expects the same largest block again, which
        // requires that the memory is freed and that the free pieces have joined up.
        freeAtStart_ = pool_.LargestFree();
        init_ = integrator_test::ModelsInit(outlineModel_, makeupModel_);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
        fakes::Reset();
    }

    void TearDown() override {
        EXPECT_EQ(VNR_Release(ctx_), 0);
        ctx_ = nullptr;
        EXPECT_EQ(fakes::LiveObjects(), 0);
        EXPECT_EQ(pool_.LargestFree(), freeAtStart_) << "memory left behind";
    }

    // n faces of 20x20 pixels side by side, with the given rolls (0 for the rest).
    static VnrFaceList Faces(int32_t n, std::vector<int32_t> rolls = {}) {
        // The step of 6 is smaller than the width of 20, so the boxes overlap. Face 1 spans 8 to
        // 28, and the eighth ends at 22 + 7 * 6 = 64, the right edge of the frame.
        return integrator_test::FacesInARow(n, {2, 4, 22, 24}, 6, rolls);
    }

    // Passes both outputs in every call. Tests that need a null output, another image or a
    // separate settings block call VNR_ResetFaceInImage directly.
    int32_t Reset(const VnrFaceList& faces, uint32_t flags, const KeyPointList* outlines = nullptr) {
        return VNR_ResetFaceInImage(ctx_, &image_, &faces, outlines, &settings_, &info_, flags);
    }

    // Matches the start of a line because timed lines end in a varying number. Lines without a
    // time are counted by their full text with CountOf.
    int LinesStartingWith(const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : print_.Lines()) n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

    fakes::Pool pool_{24u << 20};
    fakes::PrintCapture print_;
    uint32_t freeAtStart_ = 0;
    uint8_t outlineModel_[KST_MODEL_DATA_SIZE] = {};  // the outline reads a whole block
    uint8_t makeupModel_[16] = {};
    // Kept as a member so that tests can create the context again with the same models.
    VnrInitData init_;
    integrator_test::I420Frame frame_{kW, kH, [](int p, size_t) { return kFlatPlanes[p]; }};
    // A reference to the frame's own descriptor, so frame_ has to be declared before it. Tests
    // that need a changed descriptor copy it first.
    __tag_VSVL_OFFSCREEN& image_ = frame_.desc;
    VnrContext* ctx_ = nullptr;
    FaceParam settings_;
    KeyPointInfo info_ = {};
};

TEST_F(FaceResetTest, RefusesMissingContextImageOrSize) {
    VnrFaceList faces = Faces(1);
    EXPECT_EQ(VNR_ResetFaceInImage(nullptr, &image_, &faces, nullptr, nullptr, nullptr, 0x110303), -2);
    EXPECT_EQ(VNR_ResetFaceInImage(ctx_, nullptr, &faces, nullptr, nullptr, nullptr, 0x110303), -2);
    EXPECT_EQ(VNR_ResetFaceInImage(ctx_, &image_, nullptr, nullptr, nullptr, nullptr, 0x110303), -2);
    struct Case {
        int32_t width, height;
    } cases[] = {{0, kH}, {kW, 0}, {-4, kH}, {kW, -1}};
    for (const Case& c : cases) {
        // A copy with valid planes, so the size is the one thing wrong with it.
        __tag_VSVL_OFFSCREEN bad = image_;
        bad.width = c.width;
        bad.height = c.height;
        EXPECT_EQ(VNR_ResetFaceInImage(ctx_, &bad, &faces, nullptr, nullptr, nullptr, 0x110303), -2)
            << c.width << "x" << c.height;
    }
    // The refusal comes before any component is called and before the context takes over the
    // faces.
    EXPECT_TRUE(fakes::Calls().empty());
    EXPECT_EQ(ctx_->faceCount, 0);
}

// One face under each set of flags: the components are called in the order of the reset.
TEST_F(FaceResetTest, CallSequenceFollowsFlags) {
    // These six calls are the same for all the flag sets below. The way the points are obtained
    // comes before them, and the lip points and iris detection after them.
    const std::vector<std::string> tail = {"VQL_Init",          "VQL_ResetFacesInImage", "VTS_InitialEngine",
                                           "VTS_SetInputImage", "VTS_SetModelData",      "VTS_SetInputKestrin"};
    // The lowest hex digit of the flags selects the points: 3 gives 4 points, 1 gives 16 and 0
    // gives 95. Bit 0x10 changes the lips from 4 + 2 to 7 + 7 points. Bit 0x1000 asks for one
    // shared skin context and reaches VQL_Init as 0x10, so 0x101000 becomes 0x100010, while
    // 0x110303 becomes 0x110000.
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t points;
        int32_t detectMode;  // VMJB mode, 0 for the outline stages
        int32_t skinFlags;
        int32_t lipType;     // 0: no VTS_SetLipKeyPts
        int32_t lipOuter, lipInner;
    } cases[] = {
        {"preview", 0x110303, 4, 1, 0x110000, 0, 0, 0},
        {"still", 0x100000, 95, 0, 0x100000, 2, 4, 2},
        {"still with 7+7 lips", 0x100010, 95, 0, 0x100000, 3, 7, 7},
        {"still with one skin context", 0x101000, 95, 0, 0x100010, 2, 4, 2},
        {"sixteen points", 0x110301, 16, 8, 0x110000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each case, because a context that was already reset keeps its engines
        // and, while the skin flags stay the same, its skin contexts. VTS_InitialEngine and
        // VQL_Init would then be absent from the sequence.
        VNR_Release(ctx_);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
        fakes::Reset();
        print_.Clear();
        // Six different values show how the two circles are rearranged. They go in as 30, 31, 3
        // and 40, 41, 4 and come out as 30, 31, 40, 41, 3, 4: the first two values of both
        // circles, then the third of both.
        fakes::Out().iris[0][0] = 30;
        fakes::Out().iris[0][1] = 31;
        fakes::Out().iris[0][2] = 3;
        fakes::Out().iris[1][0] = 40;
        fakes::Out().iris[1][1] = 41;
        fakes::Out().iris[1][2] = 4;

        const int32_t res = Reset(Faces(1), c.flags);
        EXPECT_EQ(res, 0);

        std::vector<std::string> expected;
        if (c.detectMode != 0) {
            // One detector call takes the place of all sixteen outline calls; what follows is the
            // same in both modes.
            expected.push_back("VMJB_FeatureDetect");
        } else {
            expected = kOutlineStages;
        }
        expected.push_back("VTS_AutoTuneOutlinePts");
        expected.insert(expected.end(), tail.begin(), tail.end());
        if (c.lipType != 0) expected.push_back("VTS_SetLipKeyPts");
        expected.push_back("VTS_IrisDetect");
        EXPECT_EQ(fakes::Names(), expected);

        if (c.detectMode != 0) {
            const fakes::Call* detect = fakes::Find("VMJB_FeatureDetect");
            ASSERT_NE(detect, nullptr);
            // width, height, pitch of plane 0, the face box, orientation of roll 0, mode
            EXPECT_EQ(detect->args, (std::vector<int64_t>{kW, kH, kW, 2, 4, 22, 24, 1, c.detectMode}));
            EXPECT_EQ(detect->format, PX_FMT_I420);
            EXPECT_EQ(detect->ptrs[0], pool_.manager());
            EXPECT_EQ(detect->ptrs[3], nullptr) << "no progress callback";
            EXPECT_EQ(detect->ptrs[4], nullptr);
        } else {
            const fakes::Call* rot = fakes::Find("KST_RotResize");
            ASSERT_NE(rot, nullptr);
            // orientation, face box, then the size of the work buffer handed over
            EXPECT_EQ(rot->args, (std::vector<int64_t>{1, 2, 4, 20, 20, 2560000}));
            EXPECT_EQ(fakes::Find("kst_search_global")->args.back(), 1);
            EXPECT_EQ(fakes::Find("kst_create_global")->ptrs[1], outlineModel_);
        }
        EXPECT_EQ(fakes::Find("VQL_Init")->args[0], c.skinFlags);
        const fakes::Call* vql = fakes::Find("VQL_ResetFacesInImage");
        EXPECT_EQ(vql->format, 5u);
        // The list starts with the number of faces in the call and ends with the point count of
        // each face. With separate skin contexts a call covers one face.
        EXPECT_EQ(vql->args, (std::vector<int64_t>{1, 0, c.points}));
        EXPECT_EQ(fakes::Find("VTS_SetInputImage")->format, 0x423u);
        EXPECT_EQ(fakes::Find("VTS_SetInputKestrin")->args[0], c.points);
        EXPECT_EQ(fakes::Find("VTS_AutoTuneOutlinePts")->args[0], c.points);
        if (c.lipType != 0) {
            EXPECT_EQ(fakes::Find("VTS_SetLipKeyPts")->args,
                      (std::vector<int64_t>{c.lipOuter, c.lipInner, c.lipType}));
            EXPECT_EQ(LinesStartingWith("Face(0) VTS_SetLipKeyPts OK! time="), 1);
        }

        EXPECT_EQ(ctx_->outlines[0].count, c.points);
        // The caller gets the context's own records, not a copy. They are therefore usable no
        // longer than the context, and a later reset changes what is seen through them.
        EXPECT_EQ(info_.records, ctx_->keyPoints.records);
        EXPECT_EQ(info_.faceCount, 1);
        const int32_t* iris = info_.irises;
        EXPECT_EQ(std::vector<int32_t>(iris, iris + 6), (std::vector<int32_t>{30, 31, 40, 41, 3, 4}));
        EXPECT_EQ(LinesStartingWith("Face(0) IrisDetect OK! time="), 1);
        EXPECT_EQ(print_.CountOf("Default Parameter Face(0) OK!\n"), 1);
    }
}

// The five outline stages: each on its own handle, the work image and face box KST_RotResize made,
// the face's points, no configuration, reserved 1 and mode / run 1; released with its handle.
TEST_F(FaceResetTest, OutlineStagesGetTheirArguments) {
    ASSERT_EQ(Reset(Faces(1), 0x100000), 0);
    const fakes::Call* rot = fakes::Find("KST_RotResize");
    ASSERT_NE(rot, nullptr);
    EXPECT_EQ(rot->ptrs[0], pool_.manager());
    EXPECT_EQ(rot->ptrs[1], &ctx_->image) << "the context's copy of the descriptor";
    EXPECT_NE(rot->ptrs[3], nullptr) << "work pixels supplied by the caller";
    // Remembered so that the loop can check that all five stages search in this same work image.
    const void* work = rot->ptrs[2];
    for (const char* stage : {"global", "eye", "lefteye", "righteye", "mouth"}) {
        SCOPED_TRACE(stage);
        const std::string suffix = stage;
        const fakes::Call* create = fakes::Find("kst_create_" + suffix);
        const fakes::Call* search = fakes::Find("kst_search_" + suffix);
        const fakes::Call* release = fakes::Find("kst_release_" + suffix);
        ASSERT_TRUE(create != nullptr && search != nullptr && release != nullptr);
        // Each stage builds its handle from the same model block, passed by address.
        EXPECT_EQ(create->ptrs, (std::vector<const void*>{pool_.manager(), outlineModel_}));
        ASSERT_NE(create->handle, nullptr);
        EXPECT_EQ(search->handle, create->handle);
        EXPECT_EQ(release->handle, create->handle);
        EXPECT_EQ(release->ptrs[0], pool_.manager());
        // The box is the one KST_RotResize wrote (work pixels), not the face rectangle.
        EXPECT_EQ(search->args, (std::vector<int64_t>{0, 0, 20, 20, 1, 1}));
        // The stages get the context's own point array, so their results need no copying from one
        // stage to the next. A stage that fails midway can leave it partly written.
        EXPECT_EQ(search->ptrs, (std::vector<const void*>{pool_.manager(), work, ctx_->outlines[0].points, nullptr}));
    }
}

// Default settings: disabled where the points carry the feature, unsupported elsewhere, faces
// beyond the list unsupported, and the levels and colours of a fresh reset.
TEST_F(FaceResetTest, DefaultSettingsFollowPointCount) {
    // A status of 2 means disabled but available, and 4 means unsupported. With 4 points and two
    // faces, teethWhiteStatus is 0x44444422 and deblemishStatus is 0x44444444; with 16 or 95
    // points both are 0x44444422.
    struct Case {
        uint32_t flags;
        uint32_t restricted;  // nibble of blemish removal, iris colour and blush
    } cases[] = {{0x110303, 4}, {0x110301, 2}, {0x100000, 2}};
    for (const Case& c : cases) {
        // The loop keeps one context and one settings_, so the levels checked below also have to
        // come out right when an earlier reset has already filled them.
        ASSERT_EQ(Reset(Faces(2), c.flags), 0);
        const FaceParam& s = settings_;
        for (int face = 0; face < 8; ++face) {
            SCOPED_TRACE(face);
            // The list has two faces, so the nibbles of faces 2 to 7 are unsupported whatever the
            // number of points.
            const uint32_t open = face < 2 ? 2u : 4u;
            const uint32_t limited = face < 2 ? c.restricted : 4u;
            EXPECT_EQ(Nibble(s.teethWhiteStatus, face), open);
            EXPECT_EQ(Nibble(s.skinSoftenStatus, face), open);
            EXPECT_EQ(Nibble(s.skinBrightStatus, face), open);
            EXPECT_EQ(Nibble(s.eyeEnlargeStatus, face), open);
            EXPECT_EQ(Nibble(s.slenderFaceStatus, face), open);
            EXPECT_EQ(Nibble(s.deblemishStatus, face), limited);
            EXPECT_EQ(Nibble(s.eyeColorStatus, face), limited);
            EXPECT_EQ(Nibble(s.blushStatus, face), limited);
        }
        EXPECT_EQ(s.teethWhiteLevel, 50);
        EXPECT_EQ(s.skinSoftenLevel, 50);
        EXPECT_EQ(s.skinBrightLevel, 30);
        EXPECT_EQ(s.eyeColorLevel, 50);
        EXPECT_EQ(s.eyeColor, 0x808080);
        EXPECT_EQ(s.eyeColorTemplate, nullptr);
        EXPECT_EQ(std::vector<int32_t>(s.blushLevels, s.blushLevels + 4), (std::vector<int32_t>{50, 50, 50, 50}));
        EXPECT_EQ(s.blushLevelCount, 1);
        EXPECT_EQ(std::vector<int32_t>(s.blushColors, s.blushColors + 4),
                  (std::vector<int32_t>{0xFE3B5D, 0, 0, 0}));
        EXPECT_EQ(s.blushColorCount, 1);
        EXPECT_EQ(s.blushTemplate, nullptr);
        EXPECT_EQ(s.eyeEnlargeLevel, 50);
        EXPECT_EQ(s.slenderFaceLevel, 30);
        // The comparison covers the whole struct, padding included, so the caller's block must
        // match the context's settings byte for byte.
        EXPECT_EQ(memcmp(&s, &ctx_->settings, sizeof(s)), 0);
    }
}

// Each layout: list capacities, lists back to back from the block's start, points taken as the
// layout's table gives (middles truncated toward zero).
TEST_F(FaceResetTest, KeyPointListsFollowLayout) {
    std::vector<PexPoint> outline(95);
    // Every index has its own coordinates, so a list that takes a wrong index shows up as a wrong
    // value.
    for (int i = 0; i < 95; ++i) outline[static_cast<size_t>(i)] = {100 + i, 300 + 2 * i};
    // The second point of list 1 is the middle of points 26 and 21. Their sum is (-3, 3), and
    // halving toward zero gives (-1, 1); rounding down would give -2 for x.
    outline[26] = {-3, 5};
    outline[21] = {0, -2};
    // The second point of list 2 is the middle of points 37 and 32. The sum (-1, -1) halves to (0,
    // 0), where rounding down would give (-1, -1).
    outline[37] = {7, 8};
    outline[32] = {-8, -9};
    std::vector<PexPoint> feature(16);
    for (int i = 0; i < 16; ++i) feature[static_cast<size_t>(i)] = {10 + i, 20 + i};

    // The counts are the lengths laid out for every face record, while the lists are the points
    // expected for face 0 alone.
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<int32_t> counts;
        std::vector<std::vector<PexPoint>> lists;
    } cases[] = {
        {"4 points", 0x110303, {0, 0, 0, 1, 1, 0, 2, 0},
         {{}, {}, {}, {feature[0]}, {feature[1]}, {}, {feature[2], feature[3]}, {}}},
        {"16 points", 0x110301, {2, 2, 2, 2, 2, 1, 4, 0},
         {{feature[12], feature[13]},
          {feature[1], feature[2]},
          {feature[5], feature[6]},
          {feature[0], feature[3]},
          {feature[4], feature[7]},
          {feature[15]},
          {feature[8], feature[9], feature[10], feature[11]},
          {}}},
        {"95 points, 4 + 2 lips", 0x100000, {2, 3, 3, 4, 4, 2, 4, 2},
         {{outline[3], outline[15]},
          {outline[19], {-1, 1}, outline[24]},
          {outline[29], {0, 0}, outline[34]},
          {outline[39], outline[42], outline[45], outline[48]},
          {outline[51], outline[54], outline[57], outline[60]},
          {outline[67], outline[70]},
          {outline[75], outline[78], outline[81], outline[84]},
          {outline[89], outline[93]}}},
        {"95 points, 7 + 7 lips", 0x100010, {2, 3, 3, 4, 4, 2, 7, 7},
         {{outline[3], outline[15]},
          {outline[19], {-1, 1}, outline[24]},
          {outline[29], {0, 0}, outline[34]},
          {outline[39], outline[42], outline[45], outline[48]},
          {outline[51], outline[54], outline[57], outline[60]},
          {outline[67], outline[70]},
          {outline[75], outline[77], outline[78], outline[79], outline[81], outline[83], outline[85]},
          {outline[87], outline[88], outline[89], outline[90], outline[91], outline[92], outline[94]}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::Reset();
        fakes::Out().outline = outline;
        fakes::Out().featurePoints = feature;
        ASSERT_EQ(Reset(Faces(1), c.flags), 0);
        // All the records get a layout although the list has a single face, so the spare ones must
        // have valid pointers and the same counts.
        for (int f = 0; f < VNR_MAX_FACES; ++f) {
            const FaceKeyPoints& rec = info_.records[f];
            // List 0 has no points in the 4-point layout but must still point at the start of the
            // block, since the walk over the lists begins there.
            const PexPoint* next = rec.lists[0].points;
            ASSERT_NE(next, nullptr);
            for (int k = 0; k < KP_LIST_COUNT; ++k) {
                EXPECT_EQ(rec.lists[k].count, c.counts[static_cast<size_t>(k)]) << "face " << f << " list " << k;
                EXPECT_EQ(rec.lists[k].points, next) << "face " << f << " list " << k;
                // An empty list shares its address with the one after it. With counts 0, 0, 0, 1,
                // 1, 0, 2, 0 the lists start at offsets 0, 0, 0, 0, 1, 2, 2 and 4.
                next += rec.lists[k].count;
            }
        }
        const FaceKeyPoints& rec = info_.records[0];
        for (int k = 0; k < KP_LIST_COUNT; ++k) {
            const std::vector<PexPoint>& want = c.lists[static_cast<size_t>(k)];
            ASSERT_EQ(static_cast<size_t>(rec.lists[k].count), want.size());
            for (size_t j = 0; j < want.size(); ++j) {
                EXPECT_EQ(rec.lists[k].points[j].x, want[j].x) << "list " << k << " point " << j;
                EXPECT_EQ(rec.lists[k].points[j].y, want[j].y) << "list " << k << " point " << j;
            }
        }
    }
}

TEST_F(FaceResetTest, NoPointModeLaysOutNoBlocks) {
    // The lowest digit 2 selects no points at all. The reset still succeeds and the tuning call is
    // still made, with a count of 0.
    ASSERT_EQ(Reset(Faces(1), 0x110302), 0);
    EXPECT_EQ(fakes::CountOf("VMJB_FeatureDetect"), 0);
    EXPECT_EQ(fakes::Find("VTS_AutoTuneOutlinePts")->args[0], 0);
    EXPECT_EQ(ctx_->outlines[0].count, 0);
    // Without points there is no block, so even list 0 is null, unlike the empty lists of the
    // 4-point layout.
    for (int f = 0; f < VNR_MAX_FACES; ++f) EXPECT_EQ(info_.records[f].lists[0].points, nullptr);
    // No points: only skin soften and brightening stay available.
    EXPECT_EQ(Nibble(settings_.skinSoftenStatus, 0), 2u);
    EXPECT_EQ(Nibble(settings_.skinBrightStatus, 0), 2u);
    EXPECT_EQ(Nibble(settings_.teethWhiteStatus, 0), 4u);
    EXPECT_EQ(Nibble(settings_.slenderFaceStatus, 0), 4u);
}

// An identical second reset keeps the points and rebuilds the key-point lists from them; a moved
// face or a changed roll computes them again.
TEST_F(FaceResetTest, UnchangedFacesReusePoints) {
    struct Case {
        const char* name;
        uint32_t flags;
        const char* detector;
    } cases[] = {{"preview", 0x110303, "VMJB_FeatureDetect"}, {"still", 0x100000, "KST_RotResize"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::Reset();
        VnrFaceList faces = Faces(2);
        ASSERT_EQ(Reset(faces, c.flags), 0);
        EXPECT_EQ(fakes::CountOf(c.detector), 2);
        // Copied by value because the next reset rebuilds the lists in the context. Four points is
        // the whole block of the 4-point layout, so the copy stays inside it; in the larger layout
        // it runs over into the following lists, which lie back to back.
        std::vector<PexPoint> first(info_.records[1].lists[0].points, info_.records[1].lists[0].points + 4);

        fakes::Reset();
        print_.Clear();
        ASSERT_EQ(Reset(faces, c.flags), 0);
        EXPECT_EQ(fakes::CountOf(c.detector), 0);
        EXPECT_EQ(LinesStartingWith("Face(0) Outline detect skip and the Outline is OK! time="), 1);
        EXPECT_EQ(LinesStartingWith("Face(1) Outline detect skip and the Outline is OK! time="), 1);
        std::vector<PexPoint> second(info_.records[1].lists[0].points, info_.records[1].lists[0].points + 4);
        for (size_t j = 0; j < first.size(); ++j) {
            EXPECT_EQ(first[j].x, second[j].x);
            EXPECT_EQ(first[j].y, second[j].y);
        }

        // Only face 1 moves, yet both faces are computed again: the list is compared as a whole,
        // not face by face.
        faces.rect[1].left += 1;
        fakes::Reset();
        ASSERT_EQ(Reset(faces, c.flags), 0);
        EXPECT_EQ(fakes::CountOf(c.detector), 2) << "a moved face recomputes all";
        // 90 is a quarter turn and therefore supported, so both faces reach the detector.
        faces.roll[0] = 90;
        fakes::Reset();
        ASSERT_EQ(Reset(faces, c.flags), 0);
        EXPECT_EQ(fakes::CountOf(c.detector), 2) << "a changed roll recomputes all";

        // The same boxes in an image of another size or format are other faces.
        integrator_test::I420Frame wider(kW + 16, kH, [](int p, size_t) { return kFlatPlanes[p]; });
        __tag_VSVL_OFFSCREEN nv12 = image_;
        nv12.format = PX_FMT_NV12;
        // NV12 has one interleaved chroma plane. A row holds 32 pairs of bytes, which makes its
        // pitch 64 instead of the 32 of I420.
        nv12.pitch[1] = kW;
        // The order matters, since each entry is compared with the image of the reset before it.
        // The first size has to be computed again after the wider image because only the latest
        // state is remembered.
        const struct {
            const char* what;
            const __tag_VSVL_OFFSCREEN* image;
            int expected;
        } images[] = {{"a wider image recomputes all", &wider.desc, 2},
                      {"the same image again reuses", &wider.desc, 0},
                      {"the first size again recomputes all", &image_, 2},
                      {"another format recomputes all", &nv12, 2}};
        for (const auto& im : images) {
            fakes::Reset();
            ASSERT_EQ(VNR_ResetFaceInImage(ctx_, im.image, &faces, nullptr, &settings_, &info_, c.flags), 0);
            EXPECT_EQ(fakes::CountOf(c.detector), im.expected) << im.what;
        }
    }
    // Switching from 4 to 16 points recomputes although the faces stayed.
    VnrFaceList faces = Faces(1);
    ASSERT_EQ(Reset(faces, 0x110303), 0);
    fakes::Reset();
    // The point modes differ, so the four kept points cannot serve the 16-point layout.
    ASSERT_EQ(Reset(faces, 0x110301), 0);
    EXPECT_EQ(fakes::CountOf("VMJB_FeatureDetect"), 1);
    EXPECT_EQ(ctx_->outlines[0].count, 16);
}

// A roll off the quarter turns: the face is flagged, loses its lists and its points, and hands
// nothing stale to the components; the next face is processed normally.
TEST_F(FaceResetTest, UnsupportedRollFlagsFaceWithoutStalePoints) {
    // Fills face 0 with 95 points first, so that anything left over from them would show up after
    // the second reset.
    ASSERT_EQ(Reset(Faces(2), 0x100000), 0);
    ASSERT_EQ(ctx_->outlines[0].count, 95);

    fakes::Reset();
    print_.Clear();
    // The result stays 0 although face 0 gets no points. An unsupported roll is reported by the
    // printed line and by faceFlags, not by the return value.
    ASSERT_EQ(Reset(Faces(2, {45, 0}), 0x100000), 0);
    EXPECT_EQ(print_.CountOf("Face(0) Outline error! Unsupported Roll!\n"), 1);
    // Orientation 0 marks a roll that is not supported; a roll of 0 degrees is orientation 1.
    EXPECT_EQ(ctx_->orientations[0], 0);
    EXPECT_EQ(ctx_->orientations[1], 1);
    // The value 4 in a face's nibble marks it as having no usable points. Face 1 has its own
    // nibble, which stays 0.
    EXPECT_EQ(ctx_->faceFlags & 0xFu, 4u);
    EXPECT_EQ(ctx_->faceFlags & 0xF0u, 0u);
    EXPECT_EQ(fakes::CountOf("KST_RotResize"), 1) << "only face 1 is computed";

    for (int k = 0; k < KP_LIST_COUNT; ++k) {
        EXPECT_EQ(info_.records[0].lists[k].points, nullptr);
        EXPECT_EQ(info_.records[0].lists[k].count, 0);
    }
    EXPECT_EQ(info_.records[1].lists[KP_FIRST_EYE].count, 4);

    const fakes::Call* skin0 = fakes::Find("VQL_ResetFacesInImage", 0);
    const fakes::Call* skin1 = fakes::Find("VQL_ResetFacesInImage", 1);
    ASSERT_NE(skin0, nullptr);
    ASSERT_NE(skin1, nullptr);
    // The skin and makeup components are still called for the flagged face, but with a count of 0
    // and none of the 95 earlier points.
    EXPECT_EQ(skin0->args, (std::vector<int64_t>{1, 0, 0}));
    EXPECT_TRUE(skin0->points.empty());
    EXPECT_EQ(skin1->args, (std::vector<int64_t>{1, 0, 95}));
    EXPECT_EQ(fakes::Find("VTS_SetInputKestrin", 0)->args[0], 0);
    EXPECT_TRUE(fakes::Find("VTS_SetInputKestrin", 0)->points.empty());
    EXPECT_EQ(fakes::Find("VTS_SetInputKestrin", 1)->args[0], 95);
    EXPECT_EQ(fakes::CountOf("VTS_SetLipKeyPts"), 1) << "the flagged face has no lip lists";

    // Invalid everywhere but skin soften and brightening.
    EXPECT_EQ(Nibble(settings_.teethWhiteStatus, 0), 3u);
    EXPECT_EQ(Nibble(settings_.deblemishStatus, 0), 3u);
    EXPECT_EQ(Nibble(settings_.slenderFaceStatus, 0), 3u);
    EXPECT_EQ(Nibble(settings_.skinSoftenStatus, 0), 2u);
    EXPECT_EQ(Nibble(settings_.skinBrightStatus, 0), 2u);
    EXPECT_EQ(Nibble(settings_.teethWhiteStatus, 1), 2u);
    EXPECT_EQ(Nibble(settings_.blushStatus, 1), 2u);
}

TEST_F(FaceResetTest, FailedPointsFlagFaceAndAreComputedAgain) {
    // notCalled names later stages that must not start once the failing one has returned its code.
    // It is empty where nothing in the outline follows the failure.
    struct Case {
        const char* name;
        uint32_t flags;
        const char* failing;
        int32_t code;
        std::vector<std::string> notCalled;
    } cases[] = {
        {"feature points", 0x110303, "VMJB_FeatureDetect", 4, {}},
        {"work image", 0x100000, "KST_RotResize", 5, {"kst_create_global"}},
        {"eye stage", 0x100000, "kst_search_eye", 3, {"kst_create_lefteye", "kst_create_mouth"}},
        {"mouth stage", 0x100000, "kst_search_mouth", 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context has no points from the case before, so the failing step is certain to run.
        VNR_Release(ctx_);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
        fakes::Reset();
        print_.Clear();
        // Only the first call of the named function fails.
        fakes::SetResultForCall(c.failing, 0, c.code);
        VnrFaceList faces = Faces(1);
        EXPECT_EQ(Reset(faces, c.flags), c.code);
        EXPECT_EQ(LinesStartingWith("Face(0) Outline Error! res=" + std::to_string(c.code) + ", time="), 1);
        EXPECT_EQ(print_.CountOf("Error: VNR_ResetFaceInImage=" + std::to_string(c.code) + "!!!\n"), 1);
        EXPECT_EQ(ctx_->faceFlags & 4u, 4u);
        // A count of 0 and null lists keep partly computed points from reaching the components.
        // Even after a failure in the mouth stage, the last one, nothing is kept from the stages
        // before it.
        EXPECT_EQ(ctx_->outlines[0].count, 0);
        EXPECT_EQ(info_.records[0].lists[0].points, nullptr);
        for (const std::string& n : c.notCalled) EXPECT_EQ(fakes::CountOf(n), 0) << n;
        // Equal counts show that a stage releases its handle even when its search fails. For
        // stages that were never reached, both counts are 0.
        EXPECT_EQ(fakes::CountOf("kst_create_global"), fakes::CountOf("kst_release_global"));
        EXPECT_EQ(fakes::CountOf("kst_create_eye"), fakes::CountOf("kst_release_eye"));
        EXPECT_EQ(fakes::CountOf("kst_create_mouth"), fakes::CountOf("kst_release_mouth"));
        EXPECT_EQ(fakes::CountOf("VTS_AutoTuneOutlinePts"), 0);

        // The same face again: the points are computed anew, not taken as they were left.
        fakes::Reset();
        EXPECT_EQ(Reset(faces, c.flags), 0);
        // Neither the faces nor the flags changed, so the detector would be skipped if the failed
        // face counted as computed.
        EXPECT_EQ(fakes::CountOf(c.flags == 0x110303 ? "VMJB_FeatureDetect" : "KST_RotResize"), 1);
        EXPECT_EQ(ctx_->faceFlags, 0u);
    }
}

// The result is the status of the last face whose points were computed in the call.
TEST_F(FaceResetTest, ResultIsLastComputedFace) {
    // If the first of two faces fails and the second succeeds, the result is 0; if the second
    // fails, it is 4. A result of 0 therefore doesn't mean that every face has points, which is
    // what faceFlags tells.
    struct Case {
        int failingCall;
        int32_t result;
    } cases[] = {{0, 0}, {1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingCall);
        VNR_Release(ctx_);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
        fakes::Reset();
        fakes::SetResultForCall("VMJB_FeatureDetect", c.failingCall, 4);
        EXPECT_EQ(Reset(Faces(2), 0x110303), c.result);
        // Four bits for each face: 0x4 is face 0 and 0x40 is face 1.
        EXPECT_EQ(ctx_->faceFlags, c.failingCall == 0 ? 0x4u : 0x40u);
        // Unchanged faces: only the failed one is computed again, and now succeeds.
        fakes::Reset();
        EXPECT_EQ(Reset(Faces(2), 0x110303), 0);
        // Unlike a moved face, a failed one doesn't cause the others to be computed again.
        EXPECT_EQ(fakes::CountOf("VMJB_FeatureDetect"), 1);
    }
}

TEST_F(FaceResetTest, OutlineWithoutModelFails) {
    VNR_Release(ctx_);
    // A context can be created without init data. The missing model shows up only when a reset
    // needs the outline stages.
    ASSERT_EQ(VNR_Create(pool_.manager(), nullptr, &ctx_), 0);
    fakes::Reset();
    print_.Clear();
    EXPECT_EQ(Reset(Faces(1), 0x100000), -1601);
    // The work image is made before the model is checked, so this call is recorded while no stage
    // is created.
    EXPECT_EQ(fakes::CountOf("KST_RotResize"), 1);
    EXPECT_EQ(fakes::CountOf("kst_create_global"), 0);
    EXPECT_EQ(fakes::CountOf("VTS_SetModelData"), 0);
    EXPECT_EQ(print_.CountOf("Error: VNR_ResetFaceInImage=-1601!!!\n"), 1);
    // The feature-point modes need no model.
    EXPECT_EQ(Reset(Faces(1), 0x110303), 0);
}

TEST_F(FaceResetTest, OutlineWithAShortModelBlockFails) {
    // One byte short of the look-up-table block: the stages would read past its end.
    static uint8_t shortModel[KST_MODEL_DATA_SIZE - 1] = {};
    VNR_Release(ctx_);
    init_ = integrator_test::ModelsInit(shortModel, makeupModel_);
    ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
    fakes::Reset();
    print_.Clear();
    EXPECT_EQ(Reset(Faces(1), 0x100000), -1601);
    // The size is checked before the first stage is created, and a short block gives the same
    // -1601 as a missing one.
    EXPECT_EQ(fakes::CountOf("kst_create_global"), 0);
    EXPECT_EQ(print_.CountOf("Error: VNR_ResetFaceInImage=-1601!!!\n"), 1);
}

// Ten faces: eight are kept and every per-face step runs eight times.
TEST_F(FaceResetTest, TenFacesBecomeEight) {
    VnrFaceList faces = Faces(8);
    // The list is built with eight faces and only its count is raised, so entries past the eighth
    // hold nothing meant to be used.
    faces.count = 10;
    ASSERT_EQ(Reset(faces, 0x110303), 0);
    EXPECT_EQ(ctx_->faceCount, 8);
    EXPECT_EQ(info_.faceCount, 8);
    for (const char* name : {"VMJB_FeatureDetect", "VQL_Init", "VQL_ResetFacesInImage", "VTS_InitialEngine",
                             "VTS_SetInputKestrin", "VTS_IrisDetect"}) {
        EXPECT_EQ(fakes::CountOf(name), 8) << name;
    }
    // The log shows the count as it was given, not the eight that are kept.
    EXPECT_EQ(print_.CountOf("Input Face Number=10\n"), 1);
    EXPECT_EQ(print_.CountOf("Default Parameter Face(7) OK!\n"), 1);
    EXPECT_EQ(Nibble(settings_.skinSoftenStatus, 7), 2u);

    // The same ten faces again count as unchanged.
    fakes::Reset();
    // The count has to be limited to eight before it is compared with the kept faces. Otherwise 10
    // against 8 would look like a change at every reset.
    ASSERT_EQ(Reset(faces, 0x110303), 0);
    EXPECT_EQ(fakes::CountOf("VMJB_FeatureDetect"), 0);
    EXPECT_EQ(fakes::CountOf("VQL_Init"), 0);
    EXPECT_EQ(fakes::CountOf("VTS_InitialEngine"), 0);
}

TEST_F(FaceResetTest, GivenOutlinesSetThePointMode) {
    std::vector<PexPoint> pts(95);
    for (int i = 0; i < 95; ++i) pts[static_cast<size_t>(i)] = {1000 + i, 2000 + i};
    // The flags deliberately name another mode than the count, and the count wins: 4 points with
    // 0x100000 are stored as 0x100003. The other bits are kept, so 0x110313 with 95 points becomes
    // 0x110310 and still selects the 7 + 7 lips.
    struct Case {
        int32_t count;
        uint32_t flags;
        uint32_t mode;
        int32_t innerLip;
    } cases[] = {{4, 0x100000, 3, 0}, {16, 0x100000, 1, 0}, {95, 0x110303, 0, 2}, {95, 0x110313, 0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        fakes::Reset();
        KeyPointList given[2] = {{pts.data(), c.count}, {pts.data(), c.count}};
        ASSERT_EQ(Reset(Faces(2), c.flags, given), 0);
        EXPECT_EQ(ctx_->resetFlags & 0xFu, c.mode);
        EXPECT_EQ(ctx_->resetFlags & ~0xFu, c.flags & ~0xFu);
        EXPECT_EQ(fakes::CountOf("VMJB_FeatureDetect"), 0);
        EXPECT_EQ(fakes::CountOf("KST_RotResize"), 0);
        // Given points replace the detection but are still tuned, once for each face.
        EXPECT_EQ(fakes::CountOf("VTS_AutoTuneOutlinePts"), 2);
        EXPECT_EQ(ctx_->outlines[1].count, c.count);
        // Checks the last point to show that the whole outline arrived: with 95 points its x is
        // 1000 + 94 = 1094.
        EXPECT_EQ(ctx_->outlines[1].points[c.count - 1].x, 1000 + c.count - 1);
        EXPECT_EQ(info_.records[1].lists[KP_INNER_LIP].count, c.innerLip);
    }
}

// Outlines the layout cannot hold are refused before anything changes.
TEST_F(FaceResetTest, RefusesOutlinesThatDoNotFit) {
    ASSERT_EQ(Reset(Faces(2), 0x110303), 0);
    // The address of the 4-point block. If it is unchanged after a refusal, the layout was not
    // rebuilt.
    const PexPoint* block = info_.records[0].lists[0].points;
    std::vector<PexPoint> pts(96, PexPoint{7, 7});
    // Some of these are wrong only in the second entry, so the outlines of all faces have to be
    // checked before the first one is used.
    struct Case {
        const char* name;
        KeyPointList lists[2];
    } cases[] = {
        {"more than 95 points", {{pts.data(), 96}, {pts.data(), 96}}},
        {"counts differ between faces", {{pts.data(), 4}, {pts.data(), 95}}},
        {"count of no layout", {{pts.data(), 50}, {pts.data(), 50}}},
        {"negative count", {{pts.data(), -4}, {pts.data(), -4}}},
        {"missing points", {{pts.data(), 16}, {nullptr, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::Reset();
        EXPECT_EQ(Reset(Faces(2), 0x110303, c.lists), -2);
        EXPECT_TRUE(fakes::Calls().empty());
        EXPECT_EQ(ctx_->keyPoints.records[0].lists[0].points, block);
        EXPECT_EQ(ctx_->outlines[0].count, 4);
        // The flags of the last accepted reset stay in place, so the context still describes the
        // points it holds.
        EXPECT_EQ(ctx_->resetFlags, 0x110303u);
    }
    // A first list of 0 points means none are given.
    KeyPointList none[2] = {{nullptr, 0}, {pts.data(), 96}};
    fakes::Reset();
    EXPECT_EQ(Reset(Faces(2), 0x110303, none), 0);
}

// The skin contexts are made anew only when the derived skin flags change.
TEST_F(FaceResetTest, SkinContextsFollowSkinFlags) {
    // The steps run in order on one context, so the numbers depend on the step before. Going to
    // 0x111303 releases the two separate contexts and makes one shared one; going on to 0x100303
    // releases that one and makes two again. Engines are made in the first step alone.
    struct Step {
        uint32_t flags;
        int inits;
        int uninits;
        int32_t skinFlags;
        int resets;  // VQL_ResetFacesInImage calls
        int engines;
    } steps[] = {
        {0x110303, 2, 0, 0x110000, 2, 2},
        {0x110301, 0, 0, 0x110000, 2, 0},  // other point mode, same skin flags
        {0x111303, 1, 2, 0x110010, 1, 0},  // one context for all faces
        {0x111303, 0, 0, 0x110010, 1, 0},
        {0x100303, 2, 1, 0x100000, 2, 0},
        {0x000303, 2, 2, 0x000000, 2, 0},
    };
    VnrFaceList faces = Faces(2);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.flags);
        fakes::Reset();
        ASSERT_EQ(Reset(faces, s.flags), 0);
        EXPECT_EQ(fakes::CountOf("VQL_Init"), s.inits);
        EXPECT_EQ(fakes::CountOf("VQL_UnInit"), s.uninits);
        EXPECT_EQ(fakes::CountOf("VQL_ResetFacesInImage"), s.resets);
        EXPECT_EQ(ctx_->skinFlags, static_cast<uint32_t>(s.skinFlags));
        if (s.inits > 0) {
            EXPECT_EQ(fakes::Find("VQL_Init")->args[0], s.skinFlags);
        }
        EXPECT_EQ(fakes::CountOf("VTS_InitialEngine"), s.engines) << "engines are kept";
    }
    // The shared context gets every face in one call.
    fakes::Reset();
    print_.Clear();
    ASSERT_EQ(Reset(faces, 0x111303), 0);
    const fakes::Call* shared = fakes::Find("VQL_ResetFacesInImage");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->args, (std::vector<int64_t>{2, 0, 4, 4}));
    // The values start with the image, 64 by 48, format 5 and its pitches, followed by the two
    // face boxes. The second box is the first one moved by 6 pixels.
    EXPECT_EQ(shared->values, (std::vector<int32_t>{64, 48, 5, 64, 32, 32, 0, 2, 4, 22, 24, 0, 8, 4, 28, 24, 0}));
    EXPECT_EQ(LinesStartingWith("Face(all) VQL_ResetFacesInImage OK! time="), 1);
}

TEST_F(FaceResetTest, EmptyFaceListStillResetsSharedSkinContext) {
    // The shared skin context belongs to no single face, so it is made and reset even for an empty
    // list. The separate contexts are handled once for each face, so with no faces there is no
    // call.
    struct Case {
        uint32_t flags;
        int skinCalls;
    } cases[] = {{0x111303, 1}, {0x110303, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        fakes::Reset();
        ASSERT_EQ(Reset(Faces(0), c.flags), 0);
        EXPECT_EQ(fakes::CountOf("VQL_ResetFacesInImage"), c.skinCalls);
        EXPECT_EQ(fakes::CountOf("VTS_InitialEngine"), 0);
        EXPECT_EQ(fakes::CountOf("VTS_IrisDetect"), 0);
        EXPECT_EQ(info_.faceCount, 0);
    }
}

TEST_F(FaceResetTest, ComponentErrorsArePrintedAndIgnored) {
    // All four calls fail in the same reset, which shows that a component error does not stop the
    // steps after it. The result stays 0 because it tells only about computing the points.
    fakes::SetResult("VQL_Init", -201);
    fakes::SetResult("VTS_SetInputImage", -2);
    fakes::SetResult("VTS_IrisDetect", -1401);
    fakes::SetResult("VTS_AutoTuneOutlinePts", -7);
    // Set although the iris detection fails, so that the check below can tell whether its output
    // is still passed on.
    fakes::Out().iris[0][0] = 12;
    ASSERT_EQ(Reset(Faces(1), 0x100000), 0);
    EXPECT_EQ(print_.CountOf("Error: VQL_Init=-201!!!\n"), 1);
    EXPECT_EQ(print_.CountOf("Error: VQL_SetInputImage=-2!!!\n"), 1);  // no context to reset
    EXPECT_EQ(LinesStartingWith("Face(0) VQL_ResetFacesInImage OK! time="), 1);
    EXPECT_EQ(print_.CountOf("Error: VTS_SetInputImage=-2!!!\n"), 1);
    EXPECT_EQ(print_.CountOf("Error: VTS_IrisDetect=-1401!!!\n"), 1);
    EXPECT_EQ(print_.CountOf("Error: VTS_AutoTuneOutlinePts=-7!!!\n"), 1);
    EXPECT_EQ(info_.irises[0], 12) << "fallback circles are kept";
    EXPECT_EQ(fakes::CountOf("VTS_SetLipKeyPts"), 1);

    // The missing context is created at the next reset.
    fakes::Reset();
    ASSERT_EQ(Reset(Faces(1), 0x100000), 0);
    // The skin flags are the same as before. The creation is tried again because the context is
    // missing, not because of a change in the flags.
    EXPECT_EQ(fakes::CountOf("VQL_Init"), 1);
}

TEST_F(FaceResetTest, KeyPointBlockOutOfMemory) {
    // Leaves a working 4-point layout behind, the state that the failed reset must preserve.
    ASSERT_EQ(Reset(Faces(1), 0x110303), 0);
    // Take every byte the pool has left.
    std::vector<void*> taken;
    // Free memory can lie in several pieces, so the largest one is taken again and again until
    // none is left. The null check ends the loop if a reported size cannot be allocated.
    for (uint32_t n = pool_.LargestFree(); n > 0; n = pool_.LargestFree()) {
        void* p = MMemAlloc(pool_.manager(), n);
        if (p == nullptr) break;
        taken.push_back(p);
    }
    fakes::Reset();
    print_.Clear();
    FaceParam out;
    // Filled with a pattern so that the comparison below proves the failing reset wrote the
    // settings and did not leave the block as it was.
    memset(&out, 0xEE, sizeof(out));
    // The larger blocks of the outline layout no longer fit where the small ones were.
    const VnrFaceList faces = Faces(1);
    EXPECT_EQ(VNR_ResetFaceInImage(ctx_, &image_, &faces, nullptr, &out, &info_, 0x100000), -201);
    // The mode is still the 4-point one, matching the layout that the context had before.
    EXPECT_EQ(ctx_->resetFlags, 0x110303u);
    EXPECT_EQ(print_.CountOf("Error: VNR_ResetFaceInImage=-201!!!\n"), 1);
    EXPECT_TRUE(fakes::Calls().empty());
    EXPECT_EQ(memcmp(&out, &ctx_->settings, sizeof(out)), 0);
    // Given back before the next reset, and also because TearDown expects the largest free block
    // to have its first size again.
    for (void* p : taken) MMemFree(pool_.manager(), p);

    fakes::Reset();
    // The context remains usable after the failure, with no need to create it again.
    EXPECT_EQ(Reset(Faces(1), 0x110303), 0);
}

}  // namespace
