// Effect chain against the recording stand-ins: argument checks, the plane copy per format,
// progress reports, the fixed order of the features, their arguments and the diagnostic lines.
#include <gtest/gtest.h>
#include <stdio.h>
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

// Both sizes are even, so the chroma planes have exactly half the rows; odd heights are covered by
// the table in CopiesPlanesByFormat.
constexpr int32_t kW = 64;
constexpr int32_t kH = 48;

// A planar 4:2:0 frame whose bytes step by 7, starting at `seed`.
struct Frame : integrator_test::I420Frame {
    // Byte i of plane p is seed + 7 * i + p, cut to eight bits: with seed 3 plane 0 starts 3, 10,
    // 17 and plane 1 starts 4, 11, 18. The plane number in the sum makes swapped planes show.
    Frame(int32_t w, int32_t h, uint8_t seed)
        : I420Frame(w, h, [seed](int p, size_t i) { return static_cast<uint8_t>(seed + i * 7 + p); }) {}
};

// Handed to VNR_Process as the user pointer. With stopAtCall at -1 no call matches, so
// RecordProgress answers 0 throughout and the chain runs to its end.
struct ProgressLog {
    std::vector<int32_t> seen;
    int stopAtCall = -1;  // 0-based call that answers `answer`
    int32_t answer = 0;
};

int32_t RecordProgress(int32_t percent, int32_t reserved, void* user) {
    ProgressLog* log = static_cast<ProgressLog*>(user);
    EXPECT_EQ(reserved, 0);
    log->seen.push_back(percent);
    // The percentage is stored first, so size - 1 is the 0-based number of the current call: with
    // stopAtCall 0 the very first report already gives the answer.
    return static_cast<int>(log->seen.size()) - 1 == log->stopAtCall ? log->answer : 0;
}

// Every status word of the public record at `status` (the levels stay the context's).
FaceParam AllStatuses(uint32_t status) {
    FaceParam p;
    memset(&p, 0xFF, sizeof(p));  // negative levels: keep the current ones
    // The fill above left these pointers with all bits set, so they must be nulled before the
    // record is handed on.
    p.eyeColorTemplate = nullptr;
    p.blushTemplate = nullptr;
    // A count of 0 in the public record keeps the blush levels the context already has;
    // RunsEnabledFeaturesInFixedOrder sees this as a single-level call with 50, a value the record
    // never sets.
    p.blushLevelCount = 0;
    p.deblemishStatus = p.teethWhiteStatus = p.skinSoftenStatus = p.skinBrightStatus = status;
    p.eyeColorStatus = p.blushStatus = p.eyeEnlargeStatus = p.slenderFaceStatus = status;
    p.blushColorCount = 1;
    p.blushColors[0] = 0x112233;
    return p;
}

class EffectChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
        init_ = integrator_test::ModelsInit(outlineModel_, model_);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
        // The second reset drops the calls made by VNR_Create, so the logs in the tests start with
        // the call under test.
        fakes::Reset();
    }

    void TearDown() override {
        EXPECT_EQ(VNR_Release(ctx_), 0);
        EXPECT_EQ(fakes::LiveObjects(), 0);
    }

    // Resets n faces with the given rolls and clears the log and the lines.
    void ResetFaces(int32_t n, uint32_t flags, std::vector<int32_t> rolls = {}) {
        // The first face gets the rectangle 4, 6, 24, 30, which the warp calls later report back.
        // An empty roll list is the default for upright faces.
        const VnrFaceList list = integrator_test::FacesInARow(n, {4, 6, 24, 30}, 8, rolls);
        // The flags choose how the faces are set up, and so decide much of what the chain later
        // does: the number of outline points, the soften model and whether the skin context is
        // shared. The key points land in info_, which tests copy and narrow to pass a range.
        ASSERT_EQ(VNR_ResetFaceInImage(ctx_, &src_.desc, &list, nullptr, nullptr, &info_, flags), 0);
        fakes::Reset();
        print_.Clear();
    }

    int32_t Process(const FaceParam* settings = nullptr, const KeyPointInfo* keyPoints = nullptr,
                    VnrProgressFn progress = nullptr, void* user = nullptr) {
        // Source and destination are the same descriptor, so there is nothing to copy and the
        // features work on src_ in place. Null settings or key points leave the context with what
        // it already has.
        return VNR_Process(ctx_, &src_.desc, settings, keyPoints, &src_.desc, progress, user);
    }

    int LinesStartingWith(const std::string& prefix) const {
        int n = 0;
        // Compares only the start of each line, because the lines of finished features end in a
        // measured time that differs between runs.
        for (const std::string& l : print_.Lines()) n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

    std::vector<std::string> ComponentCalls() const { return fakes::Names(); }

    fakes::Pool pool_{24u << 20};
    fakes::PrintCapture print_;
    uint8_t model_[16] = {};
    uint8_t outlineModel_[KST_MODEL_DATA_SIZE] = {};  // the outline reads a whole block
    VnrInitData init_;
    VnrContext* ctx_ = nullptr;
    Frame src_{kW, kH, 3};
    KeyPointInfo info_ = {};
};

TEST_F(EffectChainTest, RefusesMissingOrMismatchedImages) {
    Frame dst(kW, kH, 9);
    print_.Clear();
    EXPECT_EQ(VNR_Process(nullptr, &src_.desc, nullptr, nullptr, &dst.desc, nullptr, nullptr), -2);
    EXPECT_EQ(VNR_Process(ctx_, nullptr, nullptr, nullptr, &dst.desc, nullptr, nullptr), -2);
    EXPECT_EQ(VNR_Process(ctx_, &src_.desc, nullptr, nullptr, nullptr, nullptr, nullptr), -2);
    // Each case differs from the source in just one property, width, height or format, so each
    // comparison is tested on its own.
    struct Case {
        int32_t width, height;
        uint32_t format;
    } cases[] = {{kW + 2, kH, PX_FMT_I420}, {kW, kH - 2, PX_FMT_I420}, {kW, kH, PX_FMT_NV21}};
    for (const Case& c : cases) {
        print_.Clear();
        __tag_VSVL_OFFSCREEN other = dst.desc;
        other.width = c.width;
        other.height = c.height;
        other.format = c.format;
        EXPECT_EQ(VNR_Process(ctx_, &src_.desc, nullptr, nullptr, &other, nullptr, nullptr), -102);
        // The banner is the only line: a mismatch is refused without the error line that a failed
        // copy prints.
        EXPECT_EQ(print_.Lines(), (std::vector<std::string>{"\n=============VNR_Process============\n"}));
    }
    // Nothing above may have reached a component, so the refusals come before any feature work.
    EXPECT_TRUE(fakes::Calls().empty());
}

// Whole-image copy: each plane the format has, rows of the source pitch, every chroma row of an
// odd height, and not a byte more.
TEST_F(EffectChainTest, CopiesPlanesByFormat) {
    constexpr size_t kGuard = 64;
    struct Case {
        uint32_t format;
        int32_t height;
        std::vector<int32_t> pitches;
        // Rows per plane. A 4:2:0 chroma plane rounds an odd luma height up, so height 5 gives 3
        // rows and height 7 gives 4, while 4:2:2 and 4:4:4 planes keep the full height.
        std::vector<int32_t> rows;
    } cases[] = {
        {PX_FMT_YUYV, 6, {40}, {6}},
        {PX_FMT_YVYU_SWAP, 5, {40}, {5}},
        {PX_FMT_I420, 6, {20, 10, 10}, {6, 3, 3}},
        {PX_FMT_I420, 5, {20, 12, 12}, {5, 3, 3}},
        {PX_FMT_I422V, 5, {20, 10, 10}, {5, 5, 5}},
        {PX_FMT_I444, 5, {20, 20, 20}, {5, 5, 5}},
        {PX_FMT_NV12, 7, {20, 20}, {7, 4}},
        {PX_FMT_NV21, 6, {24, 24}, {6, 3}},
        {PX_FMT_NV16, 5, {20, 20}, {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.format << std::dec << " height " << c.height);
        std::vector<std::vector<uint8_t>> src(c.pitches.size()), dst(c.pitches.size());
        __tag_VSVL_OFFSCREEN s, d;
        memset(&s, 0, sizeof(s));
        s.format = c.format;
        s.width = 20;
        s.height = c.height;
        // Copied before any plane is set, so planes the format lacks stay null with pitch 0 in
        // both images.
        d = s;
        for (size_t p = 0; p < c.pitches.size(); ++p) {
            const size_t bytes = static_cast<size_t>(c.pitches[p]) * static_cast<size_t>(c.rows[p]);
            // The source is longer than its rows too, and its tail holds a pattern, so a copy that
            // ran too far would carry nonzero bytes into the zeroed guard of the destination.
            src[p].resize(bytes + kGuard);
            for (size_t i = 0; i < src[p].size(); ++i) src[p][i] = static_cast<uint8_t>(1 + i * 13 + p * 5);
            dst[p].assign(bytes + kGuard, 0);
            s.plane[p] = src[p].data();
            d.plane[p] = dst[p].data();
            s.pitch[p] = d.pitch[p] = c.pitches[p];
        }
        // No faces have been reset in this test, so the call comes down to the copy.
        EXPECT_EQ(VNR_Process(ctx_, &s, nullptr, nullptr, &d, nullptr, nullptr), 0);
        for (size_t p = 0; p < c.pitches.size(); ++p) {
            const size_t bytes = static_cast<size_t>(c.pitches[p]) * static_cast<size_t>(c.rows[p]);
            EXPECT_EQ(memcmp(dst[p].data(), src[p].data(), bytes), 0) << "plane " << p;
            EXPECT_EQ(std::vector<uint8_t>(dst[p].begin() + static_cast<ptrdiff_t>(bytes), dst[p].end()),
                      std::vector<uint8_t>(kGuard, 0))
                << "plane " << p << " written past its rows";
        }
    }
}

TEST_F(EffectChainTest, DestinationPitchDecidesRowPlaces) {
    // Rows of the destination 8 bytes longer than the source's.
    std::vector<uint8_t> planes[3];
    __tag_VSVL_OFFSCREEN d = src_.desc;
    for (int p = 0; p < 3; ++p) {
        const int32_t rows = p == 0 ? kH : kH / 2;
        d.pitch[p] = src_.desc.pitch[p] + 8;
        planes[p].assign(static_cast<size_t>(d.pitch[p] * rows), 0xEE);
        d.plane[p] = planes[p].data();
    }
    ASSERT_EQ(VNR_Process(ctx_, &src_.desc, nullptr, nullptr, &d, nullptr, nullptr), 0);
    for (int p = 0; p < 3; ++p) {
        const int32_t rows = p == 0 ? kH : kH / 2;
        for (int32_t r = 0; r < rows; ++r) {
            ASSERT_EQ(memcmp(planes[p].data() + r * d.pitch[p], src_.planes[p].data() + r * src_.desc.pitch[p],
                             static_cast<size_t>(src_.desc.pitch[p])),
                      0)
                << "plane " << p << " row " << r;
            // The first byte after each copied row must keep the fill value, which shows that rows
            // are placed by the destination's pitch but only the source's pitch is written.
            EXPECT_EQ(planes[p][static_cast<size_t>(r * d.pitch[p] + src_.desc.pitch[p])], 0xEE);
        }
    }

    // A destination with shorter rows than the source is refused untouched.
    Frame narrow(kW, kH, 0);
    __tag_VSVL_OFFSCREEN n = narrow.desc;
    // Only the second plane is too narrow. The first plane must still come out unchanged, so all
    // pitches have to be checked before the first byte is copied.
    n.pitch[1] -= 2;
    const std::vector<uint8_t> before = narrow.planes[0];
    EXPECT_EQ(VNR_Process(ctx_, &src_.desc, nullptr, nullptr, &n, nullptr, nullptr), -102);
    EXPECT_EQ(narrow.planes[0], before);
}

TEST_F(EffectChainTest, FormatOutsideCopyTable) {
    Frame dst(kW, kH, 0);
    const std::vector<uint8_t> before = dst.planes[0];
    __tag_VSVL_OFFSCREEN s = src_.desc, d = dst.desc;
    // Both images get the format, because a difference between them would be refused earlier with
    // -102 and never reach the copy.
    s.format = d.format = PX_FMT_YV12;
    print_.Clear();
    EXPECT_EQ(VNR_Process(ctx_, &s, nullptr, nullptr, &d, nullptr, nullptr), -101);
    EXPECT_EQ(print_.CountOf("Error: VNR_Process=-101!!!\n"), 1);
    EXPECT_EQ(dst.planes[0], before);

    // The same planes need no copy, and the chain runs whatever the code.
    print_.Clear();
    EXPECT_EQ(VNR_Process(ctx_, &s, nullptr, nullptr, &s, nullptr, nullptr), 0);
    EXPECT_EQ(print_.CountOf("Process all features...\n"), 1);
}

TEST_F(EffectChainTest, ProgressCountsEveryStep) {
    // One report comes first, then 25 for a face: the skin mask and 24 features, giving 1 + 25 =
    // 26 and 1 + 50 = 51. In the last case the flags share one skin context, so faces 1 and 2
    // leave out the mask and the nine skin features: 1 + 25 + 2 * 15 = 56.
    struct Case {
        int32_t faces;
        uint32_t flags;
        size_t calls;  // the first report and one per step
    } cases[] = {{0, 0x110303, 1}, {1, 0x110303, 26}, {2, 0x110303, 51}, {3, 0x111303, 56}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faces);
        ResetFaces(c.faces, c.flags);
        ProgressLog log;
        EXPECT_EQ(Process(nullptr, nullptr, RecordProgress, &log), 0);
        ASSERT_EQ(log.seen.size(), c.calls);
        for (size_t k = 0; k < log.seen.size(); ++k) {
            // Reports rise by 4 from 4 and stay at 100: call 24 gives 24 * 4 + 4 = 100, and call
            // 25 would give 104 and is capped.
            EXPECT_EQ(log.seen[k], static_cast<int32_t>(k * 4 + 4 > 100 ? 100 : k * 4 + 4)) << k;
        }
    }
}

TEST_F(EffectChainTest, ProgressAnswerStopsChain) {
    // Report 0 comes before the skin mask and report 1 after it. Reports 2 to 10 follow the nine
    // skin features, and the makeup engine gets its input before report 11, which explains the
    // counts for stops at 10 and 11.
    struct Case {
        int stopAt;
        int32_t answer;
        int skinMasks;     // VQL_SkinMaskDetect calls made
        int kestrinCalls;  // VTS_SetInputKestrin calls made
    } cases[] = {{0, 7, 0, 0}, {1, -3, 1, 0}, {10, 9, 1, 0}, {11, 5, 1, 1}, {21, 1, 1, 1}};
    Frame dst(kW, kH, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt);
        ResetFaces(1, 0x110303);
        // The destination is reused, so it is zeroed for each case; otherwise the copy check could
        // pass on bytes from the case before.
        memset(dst.planes[0].data(), 0, dst.planes[0].size());
        ProgressLog log;
        log.stopAtCall = c.stopAt;
        log.answer = c.answer;
        // Any nonzero answer, positive or negative, ends the chain and becomes the result of
        // VNR_Process unchanged.
        EXPECT_EQ(VNR_Process(ctx_, &src_.desc, nullptr, nullptr, &dst.desc, RecordProgress, &log), c.answer);
        // No report may follow the one that stopped the chain, so a stop at call 10 leaves 11
        // entries.
        EXPECT_EQ(log.seen.size(), static_cast<size_t>(c.stopAt + 1));
        EXPECT_EQ(print_.CountOf("Error: VNR_Process=" + std::to_string(c.answer) + "!!!\n"), 1);
        EXPECT_EQ(dst.planes[0], src_.planes[0]) << "the copy stays";
        EXPECT_EQ(fakes::CountOf("VQL_SkinMaskDetect"), c.skinMasks);
        EXPECT_EQ(fakes::CountOf("VTS_SetInputKestrin"), c.kestrinCalls);
        EXPECT_EQ(fakes::CountOf("WDL_Init"), 0);
    }
}

// Everything enabled on one 95-point face: the components in the chain's order, with the
// settings' values.
TEST_F(EffectChainTest, RunsEnabledFeaturesInFixedOrder) {
    ResetFaces(1, 0x100000);
    // The six words of face 0 hold two centres and then two radii. The engine takes them circle by
    // circle, so 11, 12, 21, 22, 3, 4 must arrive as 11, 12, 3 and 21, 22, 4.
    ctx_->keyPoints.irises[0] = 11;
    ctx_->keyPoints.irises[1] = 12;
    ctx_->keyPoints.irises[2] = 21;
    ctx_->keyPoints.irises[3] = 22;
    ctx_->keyPoints.irises[4] = 3;
    ctx_->keyPoints.irises[5] = 4;
    FaceParam on = AllStatuses(VNR_ENABLE_ALL);
    // The levels all differ, so one that reached the wrong feature would be noticed.
    on.teethWhiteLevel = 61;
    on.skinSoftenLevel = 62;
    on.skinBrightLevel = 63;
    on.eyeColorLevel = 64;
    on.eyeColor = 0x445566;
    on.eyeEnlargeLevel = 65;
    on.slenderFaceLevel = 50;
    ASSERT_EQ(Process(&on), 0);

    // The skin mask and skin calls come first, then the makeup engine's input and its features,
    // and the two warps last. Each warp opens and closes a context of its own, hence two full
    // rounds of WDL calls.
    const std::vector<std::string> expected = {
        "VQL_SkinMaskDetect",     "VQL_Deblemish",         "VQL_SetTeethWhiteningLevel", "VQL_Teeth_Whitening",
        "VQL_SetSoftenModel",     "VQL_SetSoftenLevel",    "VQL_SkinSoften",             "VQL_SetSkinComplexionColor",
        "VQL_SetSkinComplexionLevel", "VQL_SkinComplexion", "VTS_SetInputKestrin",       "VTS_SetInputIrisCircle",
        "VTS_SetModelData",       "VTS_SetIrisIntensity",  "VTS_SetIrisColor",           "VTS_IrisColor",
        "VTS_SetBlushIntensity",  "VTS_SetBlushMultiColor", "VTS_Blush",                 "WDL_Init",
        "WDL_SetIntensity",       "WDL_Transform",         "WDL_UnInit",                 "WDL_Init",
        "WDL_SetIntensity",       "WDL_Transform",         "WDL_UnInit"};
    EXPECT_EQ(ComponentCalls(), expected);

    const VQL_CONTEXT* skin = ctx_->skinContexts[0];
    for (const fakes::Call& c : fakes::Calls()) {
        // Skin calls must use the skin context of face 0 and makeup calls its engine; WDL calls
        // have handles of their own and are left out here.
        if (c.name.compare(0, 4, "VQL_") == 0) {
            EXPECT_EQ(c.handle, skin) << c.name;
        } else if (c.name.compare(0, 4, "VTS_") == 0) {
            EXPECT_EQ(c.handle, ctx_->makeupEngines[0]) << c.name;
        }
    }
    EXPECT_EQ(fakes::Find("VQL_SkinMaskDetect")->ptrs[0], ctx_->makeupEngines[0]);
    EXPECT_EQ(fakes::Find("VQL_SkinMaskDetect")->format, 5u);
    EXPECT_EQ(fakes::Find("VQL_SetTeethWhiteningLevel")->args[0], 61);
    // This model follows from the reset flags, not from the settings; SoftenModelFollowsResetFlags
    // covers the other combinations.
    EXPECT_EQ(fakes::Find("VQL_SetSoftenModel")->args[0], 0x103);
    EXPECT_EQ(fakes::Find("VQL_SetSoftenLevel")->args[0], 62);
    EXPECT_EQ(fakes::Find("VQL_SetSkinComplexionColor")->args[0], 0) << "toning colour is never set";
    EXPECT_EQ(fakes::Find("VQL_SetSkinComplexionLevel")->args, (std::vector<int64_t>{63, 0}));
    EXPECT_EQ(fakes::Find("VTS_SetInputKestrin")->args[0], 95);
    EXPECT_EQ(fakes::Find("VTS_SetInputIrisCircle")->values, (std::vector<int32_t>{11, 12, 3, 21, 22, 4}));
    EXPECT_EQ(fakes::Find("VTS_SetIrisIntensity")->args[0], 64);
    EXPECT_EQ(fakes::Find("VTS_SetIrisColor")->args[0], 0x445566);
    EXPECT_EQ(fakes::Find("VTS_IrisColor")->format, 0x423u);
    EXPECT_EQ(fakes::Find("VTS_SetBlushIntensity")->args[0], 50);
    EXPECT_EQ(fakes::Find("VTS_SetBlushMultiColor")->values, (std::vector<int32_t>{0x112233}));
    EXPECT_EQ(fakes::Find("VTS_Blush")->format, 0x423u);
    // The eye warp is started with 2 and the slender-face warp with 1, so the numbers tell which
    // of the two rounds a call belongs to.
    EXPECT_EQ(fakes::Find("WDL_Init", 0)->args[0], 2);
    EXPECT_EQ(fakes::Find("WDL_Init", 1)->args[0], 1);
    EXPECT_EQ(fakes::Find("WDL_SetIntensity", 0)->args[0], 65);
    EXPECT_EQ(fakes::Find("WDL_SetIntensity", 1)->args[0], 30) << "50 * 18 / 30";
    const fakes::Call* warp = fakes::Find("WDL_Transform");
    // The first transform belongs to the eye warp: 95 is the number of outline points, and 2 and
    // 65 equal the values just given to WDL_Init and WDL_SetIntensity.
    EXPECT_EQ(warp->args, (std::vector<int64_t>{1, 95, 2, 65}));
    EXPECT_EQ(warp->values, (std::vector<int32_t>{4, 6, 24, 30, 1}));
    EXPECT_EQ(warp->ptrs[0], warp->ptrs[2]) << "one working copy, changed in place";
    EXPECT_EQ(warp->format, PX_FMT_I420);

    // The prefixes stop where the measured time starts, except for SkinBright, whose line is
    // checked with a time of 0.
    const char* ok[] = {" 1----Face(0) Deblemish OK!\t\ttime= ",   " 4----Face(0) TeethWhite OK!\t\ttime= ",
                        " 6----Face(0) SkinSoften OK!\t\ttime= ",  " 7----Face(0) SkinBright OK!\t\ttime= 0     ms\n",
                        " 8----Face(0) Foundation OK!\t\ttime= ",  "11----Face(0) IrisColor OK!\t\ttime= ",
                        "17----Face(0) Blush OK!\t\t\ttime= ",     "21----Face(0) EyeEnlargment OK!\t\ttime= ",
                        "24----Face(0) SlenderFace OK!\t\ttime= ", "**----Face(0) Skin Mask Detect OK!\ttime= "};
    for (const char* line : ok) EXPECT_EQ(LinesStartingWith(line), 1) << line;
    // The features the chain names but does not perform are never enabled by a public record.
    EXPECT_EQ(LinesStartingWith(" 2----Face(0) Depouch Skip! \n"), 1);
    EXPECT_EQ(LinesStartingWith("14----Face(0) EyeLine Skip! \n"), 1);
    EXPECT_EQ(LinesStartingWith("23----Face(0) CheekLift Skip! \n"), 1);
    EXPECT_EQ(print_.CountOf("Process all features...\n"), 1);
}

TEST_F(EffectChainTest, DisabledFeaturesPrintSkipLines) {
    ResetFaces(1, 0x100000);
    ASSERT_EQ(Process(), 0);
    // Even with every feature off, the skin mask is detected and the makeup engine receives its
    // points, irises and model data.
    EXPECT_EQ(ComponentCalls(), (std::vector<std::string>{"VQL_SkinMaskDetect", "VTS_SetInputKestrin",
                                                          "VTS_SetInputIrisCircle", "VTS_SetModelData"}));
    // Feature numbers 1..24 in the chain's order.
    const char* skips[] = {
        "Deblemish",
        "Depouch",
        "EyeBright",
        "TeethWhite",
        "RemoveShine",
        "SkinSoften",
        "SkinBright",
        "Foundation",
        "SkinColor",
        "EyeBrow",
        "IrisColor",
        "ContactLen",
        "CatchLight",
        "EyeLine",
        "EyeShadow",
        "EyeLash",
        "Blush",
        "Lipstick",
        "LipTattoos",
        "NoseHighlight",
        "EyeEnlargment",
        "SmileDefine",
        "CheekLift",
        "SlenderFace",
    };
    // Starting at -1 lets the first line match at index 0; after that each line must come later
    // than the one before, so the loop checks the order as well as the text.
    int last = -1;
    for (int k = 0; k < 24; ++k) {
        char line[64];
        snprintf(line, sizeof(line), "%2d----Face(0) %s Skip! \n", k + 1, skips[k]);
        const int at = print_.IndexOf(line);
        EXPECT_GT(at, last) << line;
        last = at;
    }
}

TEST_F(EffectChainTest, SoftenModelFollowsResetFlags) {
    // The model is 0x103 only when both 0x100 and 0x200 are clear in the flags; either bit alone
    // is enough to make it 0, and the other bits used here make no difference.
    struct Case {
        uint32_t flags;
        int32_t model;
    } cases[] = {{0x110303, 0}, {0x100000, 0x103}, {0x100100, 0}, {0x100200, 0}, {0x110003, 0x103}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ResetFaces(1, c.flags);
        // All statuses start at 0, so softening is the one feature that runs.
        FaceParam on = AllStatuses(0);
        on.skinSoftenStatus = VNR_ENABLE_ALL;
        ASSERT_EQ(Process(&on), 0);
        ASSERT_EQ(fakes::CountOf("VQL_SetSoftenModel"), 1);
        EXPECT_EQ(fakes::Find("VQL_SetSoftenModel")->args[0], c.model);
    }
}

TEST_F(EffectChainTest, SlenderFaceIntensityIsScaled) {
    // The intensity is level * 18 / 30 in whole numbers, rounded down: 1 gives 18 / 30 = 0, 2
    // gives 36 / 30 = 1, and 31 gives 558 / 30 = 18, the same as 30.
    struct Case {
        int32_t level;
        int32_t intensity;
    } cases[] = {{30, 18}, {100, 60}, {1, 0}, {2, 1}, {0, 0}, {31, 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        ResetFaces(1, 0x110303);
        FaceParam on = AllStatuses(0);
        on.slenderFaceStatus = VNR_ENABLE_ALL;
        on.slenderFaceLevel = c.level;
        ASSERT_EQ(Process(&on), 0);
        // Holds for level 0 as well: an enabled feature runs its warp even when the intensity
        // comes out as 0.
        ASSERT_EQ(fakes::CountOf("WDL_SetIntensity"), 1);
        EXPECT_EQ(fakes::Find("WDL_SetIntensity")->args[0], c.intensity);
        EXPECT_EQ(fakes::Find("WDL_Init")->args[0], 1);
        EXPECT_EQ(fakes::Find("WDL_Transform")->args[1], 4) << "the face's four points";
        EXPECT_EQ(fakes::CountOf("WDL_UnInit"), 1);
    }
}

TEST_F(EffectChainTest, BlushCallsFollowCounts) {
    // Exactly one level goes through the single-intensity call, and any other count through the
    // multi call; colours use the multi call even for one. Counts of 9 and 6 are cut to 4. Zero
    // counts are still passed on, and each of the two calls then prints an error, yet VTS_Blush
    // runs.
    struct Case {
        const char* name;
        int32_t levelCount;
        int32_t colourCount;
        std::vector<std::string> calls;
        int64_t intensityN;  // n of the multi-intensity call, -1 for none
        int64_t colourN;
        int errorLines;
    } cases[] = {
        {"one level", 1, 1, {"VTS_SetBlushIntensity", "VTS_SetBlushMultiColor", "VTS_Blush"}, -1, 1, 0},
        {"two levels", 2, 2, {"VTS_SetBlushMultiIntensity", "VTS_SetBlushMultiColor", "VTS_Blush"}, 2, 2, 0},
        {"no counts", 0, 0, {"VTS_SetBlushMultiIntensity", "VTS_SetBlushMultiColor", "VTS_Blush"}, 0, 0, 2},
        {"counts past the arrays", 9, 6, {"VTS_SetBlushMultiIntensity", "VTS_SetBlushMultiColor", "VTS_Blush"}, 4, 4,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFaces(1, 0x100000);
        // The counts are written straight into the context, since a level count of 0 in a public
        // record would leave the context's own count in place.
        ctx_->settings.blushStatus = VNR_ENABLE_ALL;
        ctx_->settings.blushLevelCount = c.levelCount;
        ctx_->settings.blushColorCount = c.colourCount;
        ASSERT_EQ(Process(), 0);
        std::vector<std::string> blush;
        // Keeps the blush calls and drops the engine's input calls, which are made whether or not
        // blush is on.
        for (const std::string& n : fakes::NamesWithPrefix("VTS_")) {
            if (n.find("Blush") != std::string::npos) blush.push_back(n);
        }
        EXPECT_EQ(blush, c.calls);
        if (c.intensityN >= 0) {
            EXPECT_EQ(fakes::Find("VTS_SetBlushMultiIntensity")->args[0], c.intensityN);
        }
        EXPECT_EQ(fakes::Find("VTS_SetBlushMultiColor")->args[0], c.colourN);
        EXPECT_EQ(LinesStartingWith("Error: VTS_SetBlushMulti"), c.errorLines);
        EXPECT_EQ(LinesStartingWith("17----Face(0) Blush OK!"), 1);
    }
}

TEST_F(EffectChainTest, ComponentErrorsArePrintedAndChainGoesOn) {
    ResetFaces(1, 0x100000);
    // Set after ResetFaces, so the failures meet the chain and not the preparation of the face.
    fakes::SetResult("VQL_SkinMaskDetect", -1001);
    fakes::SetResult("VQL_SkinSoften", -201);
    fakes::SetResult("VTS_SetInputKestrin", -1202);
    fakes::SetResult("VTS_IrisColor", -1506);
    fakes::SetResult("WDL_Init", 4);
    FaceParam on = AllStatuses(VNR_ENABLE_ALL);
    ASSERT_EQ(Process(&on), 0);
    // The printed text does not always repeat the name of the call: a failing VQL_SkinSoften is
    // reported as VSS_SkinSoften, so these strings must match the chain's wording.
    const char* lines[] = {"Error: VQL_SkinMaskDetect=-1001!!!\n", "Error: VSS_SkinSoften=-201!!!\n",
                           "Error: VTS_SetInputKestrin=-1202!!!\n", "Error: VTS_IrisColor=-1506!!!\n",
                           "Error: eSlenderFace=4!!!\n"};
    for (const char* line : lines) EXPECT_EQ(print_.CountOf(line), 1) << line;
    // Without a context the reshaping calls fail in turn, each printed.
    EXPECT_EQ(print_.CountOf("Error: eEyeEnlargment=4!!!\n"), 1);
    // The failed start gives 4, and the two calls after it give 2 each, because the chain does not
    // leave the feature at its first error.
    EXPECT_EQ(print_.CountOf("Error: eEyeEnlargment=2!!!\n"), 2);
    // Complexion follows the failed softening and blush follows the failed iris colour, so one
    // feature's error does not hold back the next.
    EXPECT_EQ(fakes::CountOf("VQL_SkinComplexion"), 1);
    EXPECT_EQ(fakes::CountOf("VTS_Blush"), 1);
    EXPECT_EQ(fakes::CountOf("WDL_Transform"), 2);
    // The OK line appears although the warp failed: it tells that the feature was run, not that it
    // succeeded.
    EXPECT_EQ(LinesStartingWith("24----Face(0) SlenderFace OK!"), 1);
}

TEST_F(EffectChainTest, SharedSkinContextRunsSkinFeaturesOnce) {
    ResetFaces(3, 0x101000);
    FaceParam on = AllStatuses(0);
    on.skinSoftenStatus = 0x00000001;  // face 0 only: its statuses decide
    on.slenderFaceStatus = VNR_ENABLE_ALL;
    ASSERT_EQ(Process(&on), 0);
    // One mask and one softening pass serve all three faces, while the makeup input and the warp
    // are still done once per face.
    EXPECT_EQ(fakes::CountOf("VQL_SkinMaskDetect"), 1);
    EXPECT_EQ(fakes::CountOf("VQL_SkinSoften"), 1);
    EXPECT_EQ(fakes::Find("VQL_SkinSoften")->handle, ctx_->skinContexts[0]);
    EXPECT_EQ(fakes::CountOf("VTS_SetInputKestrin"), 3);
    EXPECT_EQ(fakes::CountOf("WDL_Transform"), 3);
    // Face 1 prints neither an OK nor a Skip line for softening, since the skin features are left
    // out for it altogether.
    EXPECT_EQ(LinesStartingWith(" 6----Face(1)"), 0);

    // A key-point range not starting at face 0 cannot use the shared context.
    KeyPointInfo kp = info_;
    // Face 1 with a count of 1 lies within the three faces, so the refusal comes from the shared
    // context and not from the range check.
    kp.startFace = 1;
    kp.faceCount = 1;
    fakes::Reset();
    print_.Clear();
    EXPECT_EQ(Process(nullptr, &kp), -1509);
    EXPECT_EQ(print_.Lines(), (std::vector<std::string>{"\n=============VNR_Process============\n"}));
}

TEST_F(EffectChainTest, KeyPointRangeMustLieWithinFaces) {
    ResetFaces(2, 0x110303);
    // With two faces a range is accepted if start and count are not negative and their sum is at
    // most 2. So 1 + 2 fails, while 2 + 0 is an empty range at the end and passes.
    struct Case {
        int32_t start, count;
        int32_t result;
    } cases[] = {{1, 2, -903}, {-1, 1, -903}, {0, 3, -903}, {2, 0, 0}, {0, -1, -903}, {1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << "+" << c.count);
        KeyPointInfo kp = info_;
        kp.startFace = c.start;
        kp.faceCount = c.count;
        fakes::Reset();
        EXPECT_EQ(Process(nullptr, &kp), c.result);
    }
    KeyPointInfo none = info_;
    // Key points without records have an error of their own, even though the range copied from
    // info_ is valid.
    none.records = nullptr;
    EXPECT_EQ(Process(nullptr, &none), -1203);

    // Faces 1..1 only: its points come from its key-point lists.
    KeyPointInfo kp = info_;
    kp.startFace = 1;
    kp.faceCount = 1;
    // Records are indexed by the face's own number, not counted from startFace. The copy shares
    // its records with info_, so this changes the same point list that the reset filled.
    kp.records[1].lists[KP_FIRST_EYE].points[0] = {41, 42};
    fakes::Reset();
    print_.Clear();
    ASSERT_EQ(Process(nullptr, &kp), 0);
    EXPECT_EQ(print_.CountOf("Update Key Points Face(1) ...\n"), 1);
    EXPECT_EQ(print_.CountOf("Update Key Points Face(0) ...\n"), 0);
    // The first point of the first eye's list becomes outline point 0 of that face, and the engine
    // of face 1 then receives it.
    EXPECT_EQ(ctx_->outlines[1].points[0].x, 41);
    EXPECT_EQ(fakes::CountOf("VTS_SetInputKestrin"), 1);
    EXPECT_EQ(fakes::Find("VTS_SetInputKestrin")->handle, ctx_->makeupEngines[1]);
    EXPECT_EQ(fakes::Find("VTS_SetInputKestrin")->points[0].y, 42);
}

TEST_F(EffectChainTest, PrintsPointsOfEachFace) {
    // A negative and a four-digit coordinate show the column width of the printout: numbers are
    // padded to four characters, and 4000 fills them.
    fakes::Out().featurePoints = {{1, 2}, {-30, 4000}, {5, 6}, {7, 8}};
    VnrFaceList list;
    memset(&list, 0, sizeof(list));
    list.count = 2;
    list.rect[0] = {4, 6, 24, 30};
    list.rect[1] = {30, 6, 50, 30};
    // Face 0 is the rolled one and is expected to report no valid points; face 1 keeps the roll of
    // 0 from the memset and prints all four.
    list.roll[0] = 45;
    ASSERT_EQ(VNR_ResetFaceInImage(ctx_, &src_.desc, &list, nullptr, nullptr, nullptr, 0x110303), 0);
    print_.Clear();
    ASSERT_EQ(Process(), 0);
    const std::vector<std::string> expected = {"Face(0) No Feature Points Valid!\n",
                                               "Face(1) Feature Points Updated!",
                                               "\n----",
                                               " 0=(   1,   2)\t",
                                               " 1=( -30,4000)\t",
                                               " 2=(   5,   6)\t",
                                               " 3=(   7,   8)\t",
                                               "\n"};
    const int at = print_.IndexOf(expected[0]);
    ASSERT_GE(at, 0);
    for (size_t k = 0; k < expected.size(); ++k) {
        // The lines must follow each other directly from the first match on, so nothing else may
        // be printed between the two faces or inside the point list.
        EXPECT_EQ(print_.Lines()[static_cast<size_t>(at) + k], expected[k]);
    }
}

}  // namespace
