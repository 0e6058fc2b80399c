/*
 * Checks how a face's key-point lists become an outline, how image descriptors are translated for
 * the skin and makeup libraries, and what VNR_UpdateFaceInfo does to a context. The helper tests
 * run one function on marked data, so that a written point can be told from a kept one. The update
 * tests build a context on a test pool and library fakes, clear the fakes' records, run the
 * update, then compare recorded calls, printed lines and context fields. Teardown releases the
 * context and checks that no memory or library object is left.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "call_log.h"
#include "test_support.h"
#include "vnr.h"
#include "vnr_context.h"

namespace {

// Key-point lists of one face, each in an array of its own.
struct Lists {
    std::vector<PexPoint> list[KP_LIST_COUNT];
    // Its pointers lead into the vectors above, so a Lists must outlive the update that reads its
    // record, even when the record was copied elsewhere. A copied Lists would still point at the
    // first one's arrays.
    FaceKeyPoints record;

    // Takes one count per list, in list order and at most KP_LIST_COUNT of them. Lists without a
    // count stay empty.
    explicit Lists(std::initializer_list<int32_t> counts, int32_t base = 1000) {
        int k = 0;
        for (int32_t n : counts) {
            // Each point tells where it came from: with base 1000, point 1 of list 6 is (1601,
            // 1651). Another base, such as 2000, keeps a second face's points apart as well.
            for (int32_t j = 0; j < n; ++j) list[k].push_back({base + 100 * k + j, base + 100 * k + j + 50});
            ++k;
        }
        // The pointers are taken after all vectors are filled, since push_back may move a vector's
        // storage. An empty list gets null with count 0, which the update accepts.
        for (k = 0; k < KP_LIST_COUNT; ++k) {
            record.lists[k].points = list[k].empty() ? nullptr : list[k].data();
            record.lists[k].count = static_cast<int32_t>(list[k].size());
        }
    }
    PexPoint At(int k, int j) const { return list[k][static_cast<size_t>(j)]; }
};

// Marks each place of an outline: point 14 is (-14, -28). No coordinate is above zero, while those
// from Lists are positive with the bases used here, so an overwritten point can't pass for a kept
// one.
OutlinePoints Numbered() {
    OutlinePoints p;
    for (int i = 0; i < OUTLINE_POINT_COUNT; ++i) p.points[i] = {-i, -2 * i};
    p.count = 95;
    return p;
}

bool Same(PexPoint a, PexPoint b) { return a.x == b.x && a.y == b.y; }

TEST(UpdateKeyPoints, SixteenPointSetGoesToTheFeaturePlaces) {
    // The lists hold 2+2+2+2+2+1+4 = 15 points, yet the outline's count becomes 16. Place 14 has
    // no source and keeps its old value, which the last check pins down.
    Lists l({2, 2, 2, 2, 2, 1, 4, 0});
    OutlinePoints p = Numbered();
    vnr::_UpdateKeyPoints(&l.record, &p);
    EXPECT_EQ(p.count, 16);
    struct Place { int list, index, point; };
    // Places don't follow list order: list 3 goes to 0 and 3, list 1 to the 1 and 2 between them.
    const Place places[] = {{3, 0, 0}, {3, 1, 3}, {1, 0, 1}, {1, 1, 2}, {4, 0, 4}, {4, 1, 7}, {2, 0, 5},
                            {2, 1, 6}, {6, 0, 8}, {6, 3, 11}, {0, 0, 12}, {0, 1, 13}, {5, 0, 15}};
    for (const Place& pl : places) EXPECT_TRUE(Same(p.points[pl.point], l.At(pl.list, pl.index))) << pl.point;
    EXPECT_TRUE(Same(p.points[14], Numbered().points[14]));
}

TEST(UpdateKeyPoints, FourPointSetAndEmptySet) {
    Lists four({0, 0, 0, 1, 1, 0, 2, 0});
    OutlinePoints p = Numbered();
    vnr::_UpdateKeyPoints(&four.record, &p);
    EXPECT_EQ(p.count, 4);
    EXPECT_TRUE(Same(p.points[0], four.At(3, 0)));
    EXPECT_TRUE(Same(p.points[1], four.At(4, 0)));
    EXPECT_TRUE(Same(p.points[2], four.At(6, 0)));
    EXPECT_TRUE(Same(p.points[3], four.At(6, 1)));
    // The tail beyond the new count isn't cleared, here or for the empty set below, so a reader
    // has to go by count.
    EXPECT_TRUE(Same(p.points[4], Numbered().points[4]));

    Lists none({0, 0, 0, 0, 0, 0, 0, 0});
    OutlinePoints q = Numbered();
    vnr::_UpdateKeyPoints(&none.record, &q);
    EXPECT_EQ(q.count, 0);
    EXPECT_TRUE(Same(q.points[39], Numbered().points[39]));
}

// Sets that fit neither small layout give 95 points, and a list is placed if its own count fits,
// or else leaves its places as they were. The total doesn't decide: the last case has
// 0+2+0+4+1+3+5+1 = 16 points and still isn't the 16-point layout.
TEST(UpdateKeyPoints, OtherCountsPlaceMatchingListsIntoTheOutline) {
    struct Case {
        const char* name;
        std::initializer_list<int32_t> counts;
        std::vector<std::pair<int, std::pair<int, int>>> placed;  // outline point <- (list, index)
        std::vector<int> kept;
    };
    // Short lists are spread out with gaps: list 3's four points land on 39, 42, 45 and 48. One
    // point may serve twice, as point 1 of list 1 does for 21 and 26. The lip places depend on the
    // count: point 1 of list 6 goes to 77 when there are seven points, but to 78 when there are
    // four.
    const Case cases[] = {
        {"full set with 7 + 7 lips",
         {2, 3, 3, 4, 4, 2, 7, 7},
         {{3, {0, 0}}, {15, {0, 1}}, {19, {1, 0}}, {21, {1, 1}}, {26, {1, 1}}, {24, {1, 2}}, {29, {2, 0}},
          {32, {2, 1}}, {37, {2, 1}}, {34, {2, 2}}, {39, {3, 0}}, {48, {3, 3}}, {51, {4, 0}}, {60, {4, 3}},
          {67, {5, 0}}, {70, {5, 1}}, {75, {6, 0}}, {77, {6, 1}}, {85, {6, 6}}, {87, {7, 0}}, {94, {7, 6}}},
         {0, 20, 84, 93}},
        {"4 + 2 lips",
         {2, 3, 3, 4, 4, 2, 4, 2},
         {{75, {6, 0}}, {78, {6, 1}}, {81, {6, 2}}, {84, {6, 3}}, {89, {7, 0}}, {93, {7, 1}}},
         {77, 85, 87}},
        {"mismatching lists keep their points",
         {0, 2, 0, 4, 1, 3, 5, 1},
         {{39, {3, 0}}, {42, {3, 1}}, {45, {3, 2}}, {48, {3, 3}}},
         {19, 21, 51, 67, 75, 89}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lists l(c.counts);
        OutlinePoints p = Numbered();
        // Numbered already says 95, so another start value is needed to show that the call sets
        // it.
        p.count = 16;
        vnr::_UpdateKeyPoints(&l.record, &p);
        EXPECT_EQ(p.count, 95);
        for (const auto& pl : c.placed) {
            EXPECT_TRUE(Same(p.points[pl.first], l.At(pl.second.first, pl.second.second))) << pl.first;
        }
        for (int k : c.kept) EXPECT_TRUE(Same(p.points[k], Numbered().points[k])) << k;
    }
}

TEST(UpdateKeyPoints, IgnoresARecordWithMissingPoints) {
    Lists l({2, 2, 2, 2, 2, 1, 4, 0});
    // The count stays as the constructor set it, so the record promises a point it doesn't have.
    // The whole record is then ignored: place 0, which list 3 would have filled, keeps its mark.
    l.record.lists[KP_NOSE].points = nullptr;
    OutlinePoints p = Numbered();
    vnr::_UpdateKeyPoints(&l.record, &p);
    EXPECT_EQ(p.count, 95);
    EXPECT_TRUE(Same(p.points[0], Numbered().points[0]));
}

TEST(ImageTranslation, SkinImageRecordByFormat) {
    uint8_t planes[4][4];
    __tag_VSVL_OFFSCREEN img;
    memset(&img, 0, sizeof(img));
    img.width = 64;
    img.height = 48;
    for (int p = 0; p < 4; ++p) {
        img.plane[p] = planes[p];
        // A different pitch for each plane, 64 to 67, makes a mix-up between planes show.
        img.pitch[p] = 64 + p;
    }
    struct Case { uint32_t code; int32_t skin; bool onePlane; };
    // A skin code of 0 marks a format without a counterpart, such as 0x605. The size is still
    // filled in for it, but pitches and planes must come out as zero and null.
    const Case cases[] = {{0x501, 2, true}, {0x506, 1, true}, {0x601, 5, false}, {0x603, 6, false},
                          {0x604, 10, false}, {0x801, 3, false}, {0x802, 4, false}, {0x803, 9, false},
                          {0x605, 0, false}, {0x201, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        img.format = c.code;
        VQL_IMAGE out;
        // Junk in the record beforehand means that the zeros and nulls expected below have to be
        // written by the call.
        memset(&out, 0xCD, sizeof(out));
        EXPECT_EQ(vnr::_ToSkinImage(&out, &img), &out);
        EXPECT_EQ(out.width, 64);
        EXPECT_EQ(out.height, 48);
        EXPECT_EQ(out.format, c.skin);
        if (c.skin == 0) {
            for (int p = 0; p < 4; ++p) {
                EXPECT_EQ(out.pitch[p], 0);
                EXPECT_EQ(out.plane[p], nullptr);
            }
        } else if (c.onePlane) {
            EXPECT_EQ(out.pitch[0], 64);
            EXPECT_EQ(out.data, planes[0]);
        } else {
            for (int p = 0; p < 4; ++p) {
                EXPECT_EQ(out.pitch[p], 64 + p);
                EXPECT_EQ(out.plane[p], planes[p]);
            }
        }
    }
}

TEST(ImageTranslation, MakeupDescriptorByFormat) {
    uint8_t plane[4];
    __tag_VSVL_OFFSCREEN img;
    memset(&img, 0, sizeof(img));
    img.width = 10;
    img.height = 20;
    img.plane[1] = plane;
    img.pitch[2] = 33;
    // Pairs of input and expected format. The last two are equal because a code without a match
    // passes through unchanged, unlike in the skin record, where it becomes 0.
    const uint32_t cases[][2] = {{0x501, 0x23},  {0x506, 0x123}, {0x601, 0x423}, {0x603, 0x523},
                                 {0x604, 0xB23}, {0x801, 0x223}, {0x802, 0x323}, {0x803, 0xA23},
                                 {0x605, 0x605}, {0x123, 0x123}};
    for (const auto& c : cases) {
        img.format = c[0];
        __tag_VSVL_OFFSCREEN out;
        EXPECT_EQ(vnr::_TransToMakeupImgFmt(&out, &img), &out);
        EXPECT_EQ(out.format, c[1]) << c[0];
        EXPECT_EQ(out.width, 10);
        EXPECT_EQ(out.height, 20);
        EXPECT_EQ(out.plane[1], plane);
        EXPECT_EQ(out.pitch[2], 33);
    }
}

// A context as a reset of faceCount faces with pointCount points each leaves it.
class UpdateFaceInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
    }
    void TearDown() override {
        // The release has to come before the checks, which count what the context would still
        // hold. A test that never made a context skips it.
        if (ctx_ != nullptr) VNR_Release(ctx_);
        EXPECT_TRUE(pool_.AllGivenBack());
        EXPECT_EQ(fakes::LiveObjects(), 0);
    }

    // Sets the fields directly, so tests start from known values: face 1 gets rectangle {110, 20,
    // 190, 110} and roll 90. A failed assertion in here ends this helper, not the test that called
    // it.
    void MakeContext(int32_t faceCount, int32_t pointCount) {
        ASSERT_EQ(VNR_Create(pool_.manager(), nullptr, &ctx_), 0);
        ctx_->faceCount = faceCount;
        ctx_->keyPoints.faceCount = faceCount;
        for (int32_t f = 0; f < faceCount; ++f) {
            ctx_->rects[f] = {10 + 100 * f, 20, 90 + 100 * f, 110};
            ctx_->rolls[f] = 90 * f;
            ctx_->orientations[f] = 1;
            ctx_->outlines[f] = Numbered();
            ctx_->outlines[f].count = pointCount;
            ASSERT_EQ(VQL_Init(pool_.manager(), 0, &ctx_->skinContexts[f]), 0);
            ASSERT_EQ(VTS_InitialEngine(pool_.manager(), &ctx_->makeupEngines[f]), 0);
        }
        memset(&ctx_->settings, 0, sizeof(ctx_->settings));
        // A status word has one hex digit per face, the lowest for face 0. With 2 in all eight, a
        // digit changed by the update stands out.
        ctx_->settings.deblemishStatus = 0x22222222u;
        ctx_->settings.eyeColorStatus = 0x22222222u;
        ctx_->settings.blushStatus = 0x22222222u;
        ctx_->settings.skinSoftenStatus = 0x22222222u;
        ctx_->settings.skinSoftenLevel = 50;
        // Drops the calls recorded while the handles were created, so that a test's call list
        // starts with the update.
        fakes::Reset();
    }

    fakes::Pool pool_{1 << 20};
    VnrContext* ctx_ = nullptr;
};

TEST_F(UpdateFaceInfoTest, NullContextAnswersZero) {
    // The banner is printed even without a context, and a null context is answered with 0 rather
    // than an error.
    fakes::PrintCapture print;
    EXPECT_EQ(VNR_UpdateFaceInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(print.Lines(), std::vector<std::string>{"\n=============VNR_UpdateFaceInfo============\n"});
}

TEST_F(UpdateFaceInfoTest, RefusesBadKeyPointsBeforeChangingAnything) {
    MakeContext(2, 4);
    Lists good({0, 0, 0, 1, 1, 0, 2, 0});
    FaceKeyPoints records[VNR_MAX_FACES];
    for (FaceKeyPoints& r : records) r = good.record;
    FaceKeyPoints missing[VNR_MAX_FACES];
    for (FaceKeyPoints& r : missing) r = good.record;
    // Face 0's record is good and face 1's has a null list with count 2. Outline 0 staying the
    // same proves that the whole range is checked before the first face is written.
    missing[1].lists[KP_OUTER_LIP].points = nullptr;

    struct Case {
        const char* name;
        FaceKeyPoints* records;
        int32_t start, count;
        int32_t expected;
    };
    // A range needs a start and count of at least 0 and an end no greater than the face count,
    // here 2. Adding two INT32_MAX in 32 bits could wrap to -2 and seem to fit, so the range check
    // must not rely on that sum.
    const Case cases[] = {
        {"no records", nullptr, 0, 1, VNR_ERR_NO_KEY_POINTS},
        {"negative start", records, -1, 1, VNR_ERR_FACE_RANGE},
        {"negative count", records, 0, -1, VNR_ERR_FACE_RANGE},
        {"past the faces", records, 1, 2, VNR_ERR_FACE_RANGE},
        {"start at the face count", records, 2, 1, VNR_ERR_FACE_RANGE},
        {"sum overflowing", records, INT32_MAX, INT32_MAX, VNR_ERR_FACE_RANGE},
        {"list without its points", missing, 0, 2, VNR_ERR_NO_KEY_POINTS},
    };
    int32_t irises[VNR_MAX_FACES * 6] = {};
    FaceParam nw;
    memset(&nw, 0, sizeof(nw));
    nw.skinSoftenStatus = VNR_ENABLE_ALL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutlinePoints kept = ctx_->outlines[0];
        const FaceParam settings = ctx_->settings;
        KeyPointInfo info = {c.records, irises, c.start, c.count};
        FaceParam out;
        // The pattern shows that a refused update leaves the caller's output settings alone, just
        // as the context doesn't take over the softening that nw asks for.
        memset(&out, 0x5A, sizeof(out));
        __tag_VSVL_OFFSCREEN img;
        memset(&img, 0, sizeof(img));
        img.format = 0x601;
        img.width = img.height = 64;
        EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, &img, nullptr, &info, &nw, &out, nullptr), c.expected);
        EXPECT_TRUE(fakes::Calls().empty());
        EXPECT_EQ(memcmp(&ctx_->outlines[0], &kept, sizeof(kept)), 0);
        EXPECT_EQ(ctx_->outlines[1].count, 4);
        EXPECT_EQ(ctx_->settings.skinSoftenStatus, settings.skinSoftenStatus);
        EXPECT_EQ(out.skinSoftenStatus, 0x5A5A5A5Au);
    }
}

// The drivers' use: new settings only.
TEST_F(UpdateFaceInfoTest, SettingsOnlyMergeAndAreHandedBack) {
    MakeContext(2, 4);
    fakes::PrintCapture print;
    FaceParam nw;
    memset(&nw, 0, sizeof(nw));
    nw.skinSoftenStatus = VNR_ENABLE_ALL;
    nw.skinSoftenLevel = 77;
    FaceParam out;
    memset(&out, 0, sizeof(out));
    // Passed as the last argument, so it is an output. The update replaces its arrays and face
    // count but leaves the start, and 123 is there to prove that.
    KeyPointInfo info = {nullptr, nullptr, 123, 0};
    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, nullptr, nullptr, nullptr, &nw, &out, &info), 0);
    EXPECT_TRUE(fakes::Calls().empty());
    // Two faces mean that the two low digits turn from 2 to 1 and the other six stay.
    EXPECT_EQ(ctx_->settings.skinSoftenStatus, 0x22222211u);
    EXPECT_EQ(ctx_->settings.skinSoftenLevel, 77);
    EXPECT_EQ(out.skinSoftenStatus, ctx_->settings.skinSoftenStatus);
    EXPECT_EQ(out.skinSoftenLevel, 77);
    EXPECT_EQ(info.records, ctx_->keyPoints.records);
    EXPECT_EQ(info.irises, ctx_->keyPoints.irises);
    EXPECT_EQ(info.faceCount, 2);
    EXPECT_EQ(info.startFace, 123);

    const std::vector<std::string>& lines = print.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "\n=============VNR_UpdateFaceInfo============\n");
    EXPECT_EQ(print.CountOf("---- 6 Enable eSkinSoften!\n"), 2);
    EXPECT_EQ(print.IndexOf("Update Param Face(2) ...\n"), -1);
    EXPECT_EQ(lines.back(), "----24, Final eSlenderFace=00000000,Level=0\n");
    EXPECT_EQ(ctx_->outlines[0].count, 4);
}

TEST_F(UpdateFaceInfoTest, KeyPointsWithAnImageResetSkinAndDetectIrises) {
    MakeContext(2, 4);
    fakes::PrintCapture print;
    // The fake gives three words per circle. The context stores the first two words of both
    // circles and then the third ones: {31, 32, 5} and {41, 42, 6} become {31, 32, 41, 42, 5, 6}.
    fakes::Out().iris[0][0] = 31;
    fakes::Out().iris[0][1] = 32;
    fakes::Out().iris[0][2] = 5;
    fakes::Out().iris[1][0] = 41;
    fakes::Out().iris[1][1] = 42;
    fakes::Out().iris[1][2] = 6;
    Lists face0({0, 0, 0, 1, 1, 0, 2, 0}, 1000);
    Lists face1({0, 0, 0, 1, 1, 0, 2, 0}, 2000);
    FaceKeyPoints records[VNR_MAX_FACES] = {};
    records[0] = face0.record;
    records[1] = face1.record;
    KeyPointInfo info = {records, nullptr, 0, 2};
    // These arrays are far smaller than the 64 x 48 image described below, so nothing in the test
    // may read pixels through them.
    uint8_t planes[3][16];
    __tag_VSVL_OFFSCREEN img = {0x601, 64, 48, {planes[0], planes[1], planes[2], nullptr}, {64, 32, 32, 0}};
    ctx_->image = img;  // the image the faces were reset on

    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, &img, nullptr, &info, nullptr, nullptr, nullptr), 0);
    // The first pass resets the skin context and detects irises face by face. A second pass then
    // detects again over the given range and prints whether irises were found.
    const std::vector<std::string> expected = {"VQL_ResetFacesInImage", "VTS_IrisDetect", "VQL_ResetFacesInImage",
                                               "VTS_IrisDetect",        "VTS_IrisDetect", "VTS_IrisDetect"};
    EXPECT_EQ(fakes::Names(), expected);
    const std::vector<fakes::Call>& calls = fakes::Calls();
    EXPECT_EQ(calls[0].handle, ctx_->skinContexts[0]);
    EXPECT_EQ(calls[1].handle, ctx_->makeupEngines[0]);
    EXPECT_EQ(calls[2].handle, ctx_->skinContexts[1]);
    EXPECT_EQ(calls[4].handle, ctx_->makeupEngines[0]);
    EXPECT_EQ(calls[5].handle, ctx_->makeupEngines[1]);

    const fakes::Call& skin1 = calls[2];
    EXPECT_EQ(skin1.format, 5u);
    EXPECT_EQ(skin1.args, (std::vector<int64_t>{1, 0, 4}));  // one face, fifth word 0, 4 points
    // The image record (size, code 5, pitches), then rectangle and roll of face 1.
    EXPECT_EQ(skin1.values, (std::vector<int32_t>{64, 48, 5, 64, 32, 32, 0, 110, 20, 190, 110, 90}));
    ASSERT_EQ(skin1.points.size(), 4u);
    EXPECT_TRUE(Same(skin1.points[0], face1.At(3, 0)));
    EXPECT_TRUE(Same(skin1.points[3], face1.At(6, 1)));
    EXPECT_EQ(ctx_->outlines[1].count, 4);
    EXPECT_TRUE(Same(ctx_->outlines[1].points[2], face1.At(6, 0)));

    const int32_t iris[6] = {31, 32, 41, 42, 5, 6};
    for (int f = 0; f < 2; ++f) {
        for (int w = 0; w < 6; ++w) EXPECT_EQ(ctx_->keyPoints.irises[f * 6 + w], iris[w]) << f << "," << w;
    }
    EXPECT_EQ(print.CountOf("----Found Iris ! \n"), 2);
}

TEST_F(UpdateFaceInfoTest, GivenIrisesAreCopiedForTheRangeOnly) {
    MakeContext(3, 16);
    Lists face({2, 2, 2, 2, 2, 1, 4, 0});
    FaceKeyPoints records[VNR_MAX_FACES] = {};
    records[1] = face.record;
    records[2] = face.record;
    // Records and irises are indexed by face number, not by position in the range: face 1 reads
    // words 6 to 11, starting at 506, and face 2 starts at 512. Faces 0 and 3 lie outside the
    // range and stay zero.
    int32_t irises[VNR_MAX_FACES * 6];
    for (int i = 0; i < VNR_MAX_FACES * 6; ++i) irises[i] = 500 + i;
    KeyPointInfo info = {records, irises, 1, 2};
    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, nullptr, nullptr, &info, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(fakes::Calls().empty());  // no image: no skin reset, and the irises are given
    for (int w = 0; w < 6; ++w) {
        EXPECT_EQ(ctx_->keyPoints.irises[w], 0);
        EXPECT_EQ(ctx_->keyPoints.irises[6 + w], 506 + w);
        EXPECT_EQ(ctx_->keyPoints.irises[12 + w], 512 + w);
        EXPECT_EQ(ctx_->keyPoints.irises[18 + w], 0);
    }
    EXPECT_EQ(ctx_->outlines[1].count, 16);
}

TEST_F(UpdateFaceInfoTest, CoincidingFirstPointsDropTheFacesPoints) {
    MakeContext(2, 4);
    fakes::PrintCapture print;
    // 4-point layout in one block: the first two points of the block are the two eyes.
    PexPoint block[4] = {{50, 60}, {50, 60}, {70, 80}, {90, 80}};
    FaceKeyPoints rec = {};
    // Lists without points still point to where theirs would lie in the block, with count 0 from
    // the initialiser. For the inner lip that is one past the end, which may be held but not read.
    rec.lists[KP_CHEEKS].points = block;
    rec.lists[KP_FIRST_BROW].points = block;
    rec.lists[KP_SECOND_BROW].points = block;
    rec.lists[KP_FIRST_EYE] = {block, 1};
    rec.lists[KP_SECOND_EYE] = {block + 1, 1};
    rec.lists[KP_NOSE].points = block + 2;
    rec.lists[KP_OUTER_LIP] = {block + 2, 2};
    rec.lists[KP_INNER_LIP].points = block + 4;
    FaceKeyPoints records[VNR_MAX_FACES] = {};
    records[1] = rec;
    KeyPointInfo info = {records, nullptr, 1, 1};
    uint8_t planes[3][16];
    __tag_VSVL_OFFSCREEN img = {0x601, 64, 48, {planes[0], planes[1], planes[2], nullptr}, {64, 32, 32, 0}};
    ctx_->image = img;  // the image the faces were reset on
    fakes::SetResult("VTS_IrisDetect", -1405);

    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, &img, nullptr, &info, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fakes::Names(), std::vector<std::string>{"VTS_IrisDetect"});  // only the range's detection
    // Equal first points count as no points at all, so face 1 gets neither a skin reset nor the
    // first-pass detection.
    EXPECT_EQ(ctx_->outlines[1].count, 0);
    EXPECT_EQ(ctx_->outlines[0].count, 4);
    // Restricted by the 4 points it had: blemish removal, iris colour and blush unsupported on face 1.
    EXPECT_EQ(ctx_->settings.deblemishStatus, 0x22222242u);
    EXPECT_EQ(ctx_->settings.eyeColorStatus, 0x22222242u);
    EXPECT_EQ(ctx_->settings.blushStatus, 0x22222242u);
    EXPECT_EQ(ctx_->settings.skinSoftenStatus, 0x22222222u);
    EXPECT_EQ(print.CountOf("----No Iris Detect! \n"), 1);
}

TEST_F(UpdateFaceInfoTest, ComponentErrorsArePrintedAndIgnored) {
    MakeContext(2, 4);
    // One shared skin context: face 1 has none of its own.
    VQL_UnInit(ctx_->skinContexts[1]);
    // The context was freed first, because VNR_Release can't reach it once the pointer is cleared
    // and teardown would find it still alive.
    ctx_->skinContexts[1] = nullptr;
    fakes::Reset();
    fakes::PrintCapture print;
    // Fails just the first detection, the one for face 0 in the first pass. The three after it
    // succeed, so irises are still found for both faces.
    fakes::SetResultForCall("VTS_IrisDetect", 0, -1408);
    Lists face({0, 0, 0, 1, 1, 0, 2, 0});
    FaceKeyPoints records[VNR_MAX_FACES] = {};
    records[0] = face.record;
    records[1] = face.record;
    KeyPointInfo info = {records, nullptr, 0, 2};
    uint8_t planes[3][16];
    __tag_VSVL_OFFSCREEN img = {0x601, 64, 48, {planes[0], planes[1], planes[2], nullptr}, {64, 32, 32, 0}};
    ctx_->image = img;  // the image the faces were reset on
    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, &img, nullptr, &info, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(print.CountOf("Error: VTS_IrisDetect=-1408!!!\n"), 1);
    // The failed reset on the null context is printed under VQL_SetInputImage, although the fakes
    // record it as VQL_ResetFacesInImage.
    EXPECT_EQ(print.CountOf("Error: VQL_SetInputImage=-2!!!\n"), 1);
    EXPECT_EQ(fakes::CountOf("VQL_ResetFacesInImage"), 2);
    EXPECT_EQ(print.CountOf("----Found Iris ! \n"), 2);
}

// Lines of both detection steps in order (times masked). Face 1 has no makeup engine, so its
// detections fail without writing circles: its entry must hold the zeroed circles, not old ones.
TEST_F(UpdateFaceInfoTest, IrisLinesFollowEachDetectionAndFailedOnesStoreZeroedCircles) {
    MakeContext(2, 4);
    VTS_UnInitialEngine(ctx_->makeupEngines[1]);
    ctx_->makeupEngines[1] = nullptr;
    // Old values of 900 to 911 make sure that a zero found later was written by the update.
    for (int w = 0; w < 12; ++w) ctx_->keyPoints.irises[w] = 900 + w;
    fakes::Reset();
    fakes::Out().iris[0][0] = 31;
    fakes::Out().iris[1][2] = 6;
    fakes::PrintCapture print;
    Lists face({0, 0, 0, 1, 1, 0, 2, 0});
    FaceKeyPoints records[VNR_MAX_FACES] = {};
    records[0] = face.record;
    records[1] = face.record;
    KeyPointInfo info = {records, nullptr, 0, 2};
    uint8_t planes[3][16];
    __tag_VSVL_OFFSCREEN img = {0x601, 64, 48, {planes[0], planes[1], planes[2], nullptr}, {64, 32, 32, 0}};
    ctx_->image = img;  // the image the faces were reset on
    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, &img, nullptr, &info, nullptr, nullptr, nullptr), 0);

    std::vector<std::string> lines = print.Lines();
    for (std::string& l : lines) {
        const size_t at = l.find("time=");
        // Measured times differ between runs, so the text between "time=" and "ms" becomes T.
        // Lines without both parts stay as they are.
        if (at != std::string::npos && l.size() > at + 5 && l.compare(l.size() - 3, 3, "ms\n") == 0) {
            l = l.substr(0, at + 5) + "T" + "ms\n";
        }
    }
    // The passes report the same failure of face 1 differently: the first prints an error line
    // before its OK line, the second prints the no-iris line after it.
    const std::vector<std::string> expected = {
        "\n=============VNR_UpdateFaceInfo============\n",
        "Face(0) IrisDetect OK! time=Tms\n",
        "Error: VTS_IrisDetect=-2!!!\n",
        "Face(1) IrisDetect OK! time=Tms\n",
        "Face(0) IrisDetect OK! time=Tms\n",
        "----Found Iris ! \n",
        "Face(1) IrisDetect OK! time=Tms\n",
        "----No Iris Detect! \n",
    };
    EXPECT_EQ(lines, expected);
    const int32_t face0[6] = {31, 0, 0, 0, 0, 6};
    for (int w = 0; w < 6; ++w) {
        EXPECT_EQ(ctx_->keyPoints.irises[w], face0[w]) << w;
        EXPECT_EQ(ctx_->keyPoints.irises[6 + w], 0) << w;
    }
}

TEST_F(UpdateFaceInfoTest, DifferentFacesOnlyPrintAWarning) {
    MakeContext(2, 4);
    fakes::PrintCapture print;
    VnrFaceList faces;
    memset(&faces, 0, sizeof(faces));
    // Three faces against the context's two: the differing count gives one message, and the
    // rectangles add none.
    faces.count = 3;
    faces.rect[0] = ctx_->rects[0];
    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, nullptr, &faces, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(print.Lines(), (std::vector<std::string>{"\n=============VNR_UpdateFaceInfo============\n",
                                                        "The face number is not equal to the number in "
                                                        "VNR_ResetFaceInImage\n"}));
    print.Clear();
    faces.count = 2;
    // One pixel wider, 91 against the context's 90, is enough for the zoom message once the counts
    // agree.
    faces.rect[0].right += 1;
    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, nullptr, &faces, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(print.Lines(), (std::vector<std::string>{"\n=============VNR_UpdateFaceInfo============\n",
                                                        "Don't support for face zoom or tuned\n"}));
    print.Clear();
    faces.rect[0] = ctx_->rects[0];
    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, nullptr, &faces, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(print.Lines().size(), 1u);
    // The caller's list is compared but not taken over: the context still has 90 after a call that
    // passed 91.
    EXPECT_EQ(ctx_->rects[0].right, 90);
}

}  // namespace

// The skin context shared by all faces (reset flag 0x1000) is reset once with every face of the
// image, so that the next VNR_Process still softens all of them.
TEST_F(UpdateFaceInfoTest, KeyPointsOfOneFaceKeepEveryFaceInTheSharedSkinContext) {
    MakeContext(3, 4);
    ctx_->resetFlags = 0x1000;
    // MakeContext made a skin context for each face, so those of faces 1 and 2 are freed to leave
    // face 0's as the shared one. The makeup engines stay one per face.
    for (int f = 1; f < 3; ++f) {
        VQL_UnInit(ctx_->skinContexts[f]);
        ctx_->skinContexts[f] = nullptr;
    }
    fakes::Reset();
    fakes::PrintCapture print;
    Lists face1({0, 0, 0, 1, 1, 0, 2, 0}, 2000);
    FaceKeyPoints records[VNR_MAX_FACES] = {};
    records[1] = face1.record;
    KeyPointInfo info = {records, nullptr, 1, 1};
    uint8_t planes[3][16];
    __tag_VSVL_OFFSCREEN img = {0x601, 64, 48, {planes[0], planes[1], planes[2], nullptr}, {64, 32, 32, 0}};
    ctx_->image = img;  // the image the faces were reset on

    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, &img, nullptr, &info, nullptr, nullptr, nullptr), 0);
    // The shared reset waits until the first pass is done, so it sees face 1's new points, and
    // comes before the range's detection.
    EXPECT_EQ(fakes::Names(),
              (std::vector<std::string>{"VTS_IrisDetect", "VQL_ResetFacesInImage", "VTS_IrisDetect"}));
    const fakes::Call* skin = fakes::Find("VQL_ResetFacesInImage");
    EXPECT_EQ(skin->handle, ctx_->skinContexts[0]);
    EXPECT_EQ(skin->args, (std::vector<int64_t>{3, 0, 4, 4, 4}));  // three faces of four points
    // Rectangles and rolls of all three faces.
    EXPECT_EQ(std::vector<int32_t>(skin->values.begin() + 7, skin->values.end()),
              (std::vector<int32_t>{10, 20, 90, 110, 0, 110, 20, 190, 110, 90, 210, 20, 290, 110, 180}));
    ASSERT_EQ(skin->points.size(), 12u);
    EXPECT_TRUE(Same(skin->points[0], Numbered().points[0]));  // face 0 as it was
    // Points of all faces lie back to back, four each, so face 1 starts at index 4.
    EXPECT_TRUE(Same(skin->points[4], face1.At(3, 0)));         // face 1 updated
    // Faces 1 and 2 have no skin context, but with the shared flag no reset is tried on them, so
    // the error seen with separate contexts doesn't appear.
    EXPECT_EQ(print.CountOf("Error: VQL_SetInputImage=-2!!!\n"), 0);
}
