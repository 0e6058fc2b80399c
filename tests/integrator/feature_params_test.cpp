/*
 * Checks how face feature settings are merged, printed, converted between the public and the full
 * record, and restricted by outline points. A status word packs one 4-bit status per face, face 0
 * in the lowest bits, so many checks also look at the neighbouring faces. Merge tests fill a
 * current and a new record, run the merge and read the current one back. Printed lines are read
 * through a PrintCapture, which has to exist before the call that prints. Template pointers are
 * plain numbers that serve for comparison and must not be dereferenced.
 */
#include "feature_params.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "call_log.h"
#include "test_support.h"
#include "vnr.h"

namespace {

using vnr::FeatureParam;

// Gives every face status 0, which a merge treats as undefined and refuses to change. A test
// therefore has to set a current status before it can expect a value to be taken.
FaceParam ZeroParams() {
    FaceParam p;
    memset(&p, 0, sizeof(p));
    return p;
}

// Compares field by field because the record may have padding, and the conversion test fills one
// side with 0xFF first. A field added to FaceParam must be added here too, or the round trip will
// not notice its loss.
bool SameParams(const FaceParam& a, const FaceParam& b) {
    return a.deblemishStatus == b.deblemishStatus && a.teethWhiteStatus == b.teethWhiteStatus &&
           a.teethWhiteLevel == b.teethWhiteLevel && a.skinSoftenStatus == b.skinSoftenStatus &&
           a.skinSoftenLevel == b.skinSoftenLevel && a.skinBrightStatus == b.skinBrightStatus &&
           a.skinBrightLevel == b.skinBrightLevel && a.eyeColorStatus == b.eyeColorStatus &&
           a.eyeColorLevel == b.eyeColorLevel && a.eyeColor == b.eyeColor &&
           a.eyeColorTemplate == b.eyeColorTemplate && a.blushStatus == b.blushStatus &&
           memcmp(a.blushLevels, b.blushLevels, sizeof(a.blushLevels)) == 0 &&
           a.blushLevelCount == b.blushLevelCount &&
           memcmp(a.blushColors, b.blushColors, sizeof(a.blushColors)) == 0 &&
           a.blushColorCount == b.blushColorCount && a.blushTemplate == b.blushTemplate &&
           a.eyeEnlargeStatus == b.eyeEnlargeStatus && a.eyeEnlargeLevel == b.eyeEnlargeLevel &&
           a.slenderFaceStatus == b.slenderFaceStatus && a.slenderFaceLevel == b.slenderFaceLevel;
}

// All outlines are zeroed first, so only the chosen face has a count. No coordinates are filled
// in: the restriction tests depend on the count alone.
OutlinePoints* OutlinesWithCount(OutlinePoints (&outlines)[VNR_MAX_FACES], int32_t face, int32_t count) {
    memset(outlines, 0, sizeof(outlines));
    outlines[face].count = count;
    return outlines;
}

TEST(StatusUpdate, FollowsTheStatusTableOnOneFace) {
    struct Case {
        uint32_t was, req, expected;
        const char* line;  // null: no line
    };
    // Each row reads current, requested, expected. Only 1 (enabled) and 2 (disabled) can change,
    // and only into each other. Currents 0, 5 and 15 are reported as errors, while 3 (invalid) and
    // 4 (unsupported) stay and warn only when 1 is requested. A request of 0 or above 2 leaves the
    // status as it was.
    const Case cases[] = {
        {0, 1, 0, "---- 6 Error: eSkinSoften wrong original status!\n"},
        {5, 1, 5, "---- 6 Error: eSkinSoften wrong original status!\n"},
        {15, 2, 15, "---- 6 Error: eSkinSoften wrong original status!\n"},
        {4, 1, 4, "---- 6 Warning: eSkinSoften Unsupport! Can't Enable it!\n"},
        {4, 2, 4, nullptr},
        {4, 0, 4, nullptr},
        {3, 1, 3, "---- 6 Warning: eSkinSoften Invalid! Can't Enable it!\n"},
        {3, 2, 3, nullptr},
        {1, 1, 1, "---- 6 Enable eSkinSoften!\n"},
        {2, 1, 1, "---- 6 Enable eSkinSoften!\n"},
        {1, 2, 2, "---- 6 Disable eSkinSoften!\n"},
        {2, 0, 2, "---- 6 Undefined eSkinSoften. Def Parameter Used!\n"},
        {1, 3, 1, "---- 6 Warning: eSkinSoften wrong new status will be skiped!\n"},
        {2, 4, 2, "---- 6 Warning: eSkinSoften wrong new status will be skiped!\n"},
        {1, 15, 1, "---- 6 Warning: eSkinSoften wrong new status will be skiped!\n"},
    };
    fakes::PrintCapture print;
    for (const Case& c : cases) {
        // One capture serves all rows, so lines of the previous row must go before this one is
        // counted.
        print.Clear();
        // Face 3 changes; its neighbours carry other values that must survive.
        const uint32_t others = 0x21400312u & ~0xF000u;
        // Face 3 occupies bits 12 to 15, so a current status of 1 gives 0x21401312.
        uint32_t word = others | (c.was << 12);
        // The other faces request 5, which no row uses, so reading the wrong face cannot pass for
        // the request of the row.
        const uint32_t request = 0x55555555u & ~0xF000u;
        vnr::_StatusUpdate(6, &word, request | (c.req << 12), 3, "eSkinSoften");
        EXPECT_EQ(word, others | (c.expected << 12)) << c.was << " -> " << c.req;
        if (c.line == nullptr) {
            EXPECT_TRUE(print.Lines().empty()) << c.was << " -> " << c.req;
        } else {
            // A fatal check, because the next line reads the first element and the list could be
            // empty.
            ASSERT_EQ(print.Lines().size(), 1u) << c.was << " -> " << c.req;
            EXPECT_EQ(print.Lines()[0], c.line);
        }
    }
}

TEST(StatusUpdate, RefusesFacesOutsideZeroToSeven) {
    fakes::PrintCapture print;
    // The nearest faces outside the range on both sides, and one far beyond the width of the word.
    for (int32_t face : {-1, 8, 100}) {
        uint32_t word = 0x22222222u;
        vnr::_StatusUpdate(1, &word, VNR_ENABLE_ALL, face, "eDeblemish");
        EXPECT_EQ(word, 0x22222222u);
    }
    // The refusal is silent, unlike a wrong status, which prints a line.
    EXPECT_TRUE(print.Lines().empty());
    // Reading a face out of range gives 0, and writing one returns the word unchanged.
    EXPECT_EQ(vnr::StatusOf(0x12345678u, 8), 0u);
    EXPECT_EQ(vnr::WithStatus(0x12345678u, -1, 1), 0x12345678u);
    // Face 7 is the top nibble, so only the leading digit changes, from 1 to 9. The status value
    // itself is not checked against the known ones.
    EXPECT_EQ(vnr::WithStatus(0x12345678u, 7, 9), 0x92345678u);
}

TEST(ParamUpdate, EnablesBothFacesAndPrintsOneLinePerFace) {
    fakes::PrintCapture print;
    FaceParam cur = ZeroParams();
    FaceParam nw = ZeroParams();
    // Faces 0 and 1 are disabled and the rest undefined. The request enables all eight, but the
    // range of two faces from face 0 reaches only these two.
    cur.deblemishStatus = 0x00000022u;
    nw.deblemishStatus = VNR_ENABLE_ALL;
    EXPECT_EQ(vnr::_ParamUpdate(&cur, &nw, 0, 2), 0);
    EXPECT_EQ(cur.deblemishStatus, 0x00000011u);
    EXPECT_EQ(print.CountOf("---- 1 Enable eDeblemish!\n"), 2);
    EXPECT_EQ(print.IndexOf("Update Param Face(0) ...\n"), 0);
    // IndexOf returns -1 for a missing line, so a result above 0 proves both that the line was
    // printed and that it came after the first.
    EXPECT_GT(print.IndexOf("Update Param Face(1) ...\n"), 0);
}

// The whole output of a one-face merge: the face line, one status line per status word, the final
// settings. Seven public features are undefined in the current record here, so they report a wrong
// original status like the features the public record does not carry.
TEST(ParamUpdate, PrintsStatusLinesThenTheFinalSettings) {
    fakes::PrintCapture print;
    FaceParam cur = ZeroParams();
    FaceParam nw = ZeroParams();
    cur.skinSoftenStatus = 0x2u;
    cur.skinSoftenLevel = 50;
    nw.skinSoftenStatus = 0x1u;
    nw.skinSoftenLevel = 70;
    vnr::_ParamUpdate(&cur, &nw, 0, 1);

    const std::vector<std::string>& lines = print.Lines();
    // One face line, 26 status lines, the heading and 24 final lines make 52. There are two more
    // status lines than features because eye liner and eyelash each have a second status word for
    // the lower lid.
    ASSERT_EQ(lines.size(), 1u + 26u + 1u + 24u);
    EXPECT_EQ(lines[0], "Update Param Face(0) ...\n");
    EXPECT_EQ(lines[1], "---- 1 Error: eDeblemish wrong original status!\n");
    EXPECT_EQ(lines[6], "---- 6 Enable eSkinSoften!\n");
    // The second line of feature 14. From here on the index runs ahead of the feature number, by
    // one and then, after the lower lash, by two, which puts feature 24 at index 26.
    EXPECT_EQ(lines[15], "----14 Error: eEyeLowerLiner wrong original status!\n");
    EXPECT_EQ(lines[26], "----24 Error: eSlenderFace wrong original status!\n");
    // Soften had a valid current status, so it must report the change and not the error its
    // neighbours give.
    EXPECT_EQ(print.CountOf("---- 6 Error: eSkinSoften wrong original status!\n"), 0);
    EXPECT_EQ(lines[27], "Final Param as following...!\n");
    // Final lines have one entry per feature, so feature n is at index 27 + n: 1 at 28, 6 at 33,
    // 24 at 51.
    EXPECT_EQ(lines[28], "---- 1, Final eDeblemish=00000000\n");
    EXPECT_EQ(lines[33], "---- 6, Final eSkinSoften=00000001,level=70\n");
    EXPECT_EQ(lines[41], "----14, Final eEyeLiner=00000000,eEyeLowerLiner=00000000,Level=0,color=0,upper=0,lower=0\n");
    EXPECT_EQ(lines[43], "----16, Final eEyeLash=00000000, eEyeLowerLash=00000000, Level=0,color=0,upper=0, lower=0\n");
    EXPECT_EQ(lines[44], "----17, Final eBlush=00000000,Levelnum=0,colornum=0,model=0\n");
    EXPECT_EQ(lines[51], "----24, Final eSlenderFace=00000000,Level=0\n");
}

// Every final line with its own values, so that a value printed in the wrong place shows.
TEST(ParamUpdate, FinalLinesPrintEachFeaturesWordsInTheirPlaces) {
    // Turns a number into a template pointer so that it can be recognised in the printed model
    // field.
    auto tpl = [](uintptr_t v) { return reinterpret_cast<const VTS_TEMPLATE*>(v); };
    FeatureParam p = {};
    uint32_t status = 0x10;
    // Numbers the status words through the member pointers of kFeatures, so the expected lines
    // also fix the order of that table: deblemish gets 0x10, the lower liner 0x1e and slender face
    // 0x29.
    for (const vnr::FeatureInfo& info : vnr::kFeatures) p.*info.status = status++;
    // Literals written in hex here are the ones printed in hex: colour 0xD appears as d and
    // template 0x17 as 17, while level 14 appears as 14.
    p.eyeBrightLevel = 2; p.teethWhiteLevel = 5; p.removeShineLevel = 7; p.skinSoftenLevel = 9;
    p.skinBrightLevel = 11; p.foundationColor = 0xD; p.foundationLevel = 14; p.skinColorLevel = 16;
    p.skinColorTemplate = tpl(0x17); p.eyeBrowThickness = 19; p.eyeBrowDarken = 20; p.eyeBrowColor = 0x21;
    p.eyeBrowTemplate = tpl(0x22); p.eyeColorLevel = 24; p.eyeColor = 0x25; p.eyeColorTemplate = tpl(0x26);
    p.contactLenLevel = 28; p.contactLenTemplate = tpl(0x29); p.catchLightLevel = 31;
    p.catchLightTemplate = tpl(0x32); p.eyeLinerLevel = 34; p.eyeLinerColor = 0x35;
    p.eyeLinerUpperTemplate = tpl(0x36); p.eyeLinerLowerTemplate = tpl(0x38); p.eyeShadowLevelCount = 44;
    p.eyeShadowColorCount = 49; p.eyeShadowTemplate = tpl(0x50); p.eyeLashLevel = 60; p.eyeLashColor = 0x61;
    p.eyeLashUpperTemplate = tpl(0x62); p.eyeLashLowerTemplate = tpl(0x64); p.blushLevelCount = 70;
    p.blushColorCount = 75; p.blushTemplate = tpl(0x76); p.lipstickLevel = 78; p.lipstickGloss = 79;
    p.lipstickColor = 0x80; p.lipTattoosLevel = 82; p.lipTattoosTemplate = tpl(0x83); p.noseHighlightLevel = 85;
    p.eyeEnlargeLevel = 87; p.smileDefineLevel = 89; p.cheekLiftLevel = 91; p.slenderFaceLevel = 93;

    fakes::PrintCapture print;
    // Called directly, without a merge, so no face or status lines come before the heading.
    vnr::PrintFinalParams(p);
    const std::vector<std::string> expected = {
        "Final Param as following...!\n",
        "---- 1, Final eDeblemish=00000010\n",
        "---- 2, Final eEyeBright=00000011,level=2\n",
        "---- 3, Final eDepouch=00000012\n",
        "---- 4, Final eTeethWhite=00000013,level=5\n",
        "---- 5, Final eRemoveShine=00000014,level=7\n",
        "---- 6, Final eSkinSoften=00000015,level=9\n",
        "---- 7, Final eSkinBright=00000016,level=11\n",
        "---- 8, Final eFoundation=00000017,color=d,level=14\n",
        "---- 9, Final eSkinColor=00000018,level=16,model=17\n",
        "----10, Final eEyeBrow=00000019,darken=20,thick=19,color=21,model=22\n",
        "----11, Final eEyeColor=0000001a,Level=24,color=25,model=26\n",
        "----12, Final eContactLen=0000001b,Level=28,model=29\n",
        "----13, Final eCatchLight=0000001c,Level=31, model=32\n",
        "----14, Final eEyeLiner=0000001d,eEyeLowerLiner=0000001e,Level=34,color=35,upper=36,lower=38\n",
        "----15, Final eEyeShadow=0000001f,Levelnum=44,colornum=49,model=50\n",
        "----16, Final eEyeLash=00000020, eEyeLowerLash=00000021, Level=60,color=61,upper=62, lower=64\n",
        "----17, Final eBlush=00000022,Levelnum=70,colornum=75,model=76\n",
        "----18, Final eLipstick=00000023,Level=78,Gloss Level=79,color=80\n",
        "----19, Final eLipTattoos=00000024,Level=82,model=83\n",
        "----20, Final eNoseHighlight=00000025,Level=85\n",
        "----21, Final eEyeEnlargment=00000026,Level=87\n",
        "----22, Final eSmileDefine=00000027,Level=89\n",
        "----23, Final eCheekLift=00000028,Level=91\n",
        "----24, Final eSlenderFace=00000029,Level=93\n",
    };
    // Comparing whole lists also catches an extra, missing or misplaced line.
    EXPECT_EQ(print.Lines(), expected);
}

TEST(ParamUpdate, TakesValuesOnlyWhereEnabledInBothRecords) {
    fakes::PrintCapture print;
    const VTS_TEMPLATE* someTemplate = reinterpret_cast<const VTS_TEMPLATE*>(uintptr_t{0x1000});
    struct Case {
        const char* name;
        void (*setup)(FaceParam* cur, FaceParam* nw);
        void (*check)(const FaceParam& cur);
    };
    // The lambdas below must convert to plain function pointers and so cannot capture. A static
    // variable is reachable without a capture.
    static const VTS_TEMPLATE* kTemplate;
    kTemplate = someTemplate;
    const Case cases[] = {
        {"negative soften level keeps the current one",
         [](FaceParam* c, FaceParam* n) {
             // A level of -1 means keep, so 50 stays although the feature is enabled on both
             // sides.
             c->skinSoftenStatus = 1; c->skinSoftenLevel = 50;
             n->skinSoftenStatus = 1; n->skinSoftenLevel = -1;
         },
         [](const FaceParam& c) { EXPECT_EQ(c.skinSoftenLevel, 50); EXPECT_EQ(c.skinSoftenStatus, 1u); }},
        {"enabled level is taken",
         [](FaceParam* c, FaceParam* n) {
             // Zero is a real level, not a request to keep. The status goes from 2 to 1 in the
             // same merge, and the level is judged by the status after that change.
             c->slenderFaceStatus = 2; c->slenderFaceLevel = 30;
             n->slenderFaceStatus = 1; n->slenderFaceLevel = 0;
         },
         [](const FaceParam& c) { EXPECT_EQ(c.slenderFaceLevel, 0); EXPECT_EQ(c.slenderFaceStatus, 1u); }},
        {"disabling takes no values",
         [](FaceParam* c, FaceParam* n) {
             // The request turns status 1 into 2, so the feature ends disabled and the offered 90
             // is ignored.
             c->teethWhiteStatus = 1; c->teethWhiteLevel = 50;
             n->teethWhiteStatus = 2; n->teethWhiteLevel = 90;
         },
         [](const FaceParam& c) { EXPECT_EQ(c.teethWhiteLevel, 50); EXPECT_EQ(c.teethWhiteStatus, 2u); }},
        {"unsupported stays and keeps its level",
         [](FaceParam* c, FaceParam* n) {
             // Status 4 cannot be enabled, so the request for 1 fails and 80 is dropped with it.
             c->eyeColorStatus = 4; c->eyeColorLevel = 50;
             n->eyeColorStatus = 1; n->eyeColorLevel = 80;
         },
         [](const FaceParam& c) { EXPECT_EQ(c.eyeColorLevel, 50); EXPECT_EQ(c.eyeColorStatus, 4u); }},
        {"blush levels below the new count, colours and colour count unconditionally",
         [](FaceParam* c, FaceParam* n) {
             // The new count of 2 limits which levels are looked at: 30 replaces 50, -1 keeps 51,
             // and 77 at index 2 is never reached. Colours and their count are copied as given,
             // but the current level count stays 1.
             c->blushStatus = 1; c->blushLevels[0] = 50; c->blushLevels[1] = 51; c->blushLevelCount = 1;
             c->blushColors[0] = 0xFE3B5D; c->blushColorCount = 1;
             n->blushStatus = 1; n->blushLevels[0] = 30; n->blushLevels[1] = -1; n->blushLevels[2] = 77;
             n->blushLevelCount = 2; n->blushColors[0] = 0x10; n->blushColors[1] = 0x20; n->blushColorCount = 2;
         },
         [](const FaceParam& c) {
             EXPECT_EQ(c.blushLevels[0], 30); EXPECT_EQ(c.blushLevels[1], 51); EXPECT_EQ(c.blushLevels[2], 0);
             EXPECT_EQ(c.blushLevelCount, 1);
             EXPECT_EQ(c.blushColors[0], 0x10); EXPECT_EQ(c.blushColors[1], 0x20); EXPECT_EQ(c.blushColorCount, 2);
         }},
        {"counts above four are clamped",
         [](FaceParam* c, FaceParam* n) {
             c->blushStatus = 1; c->blushLevelCount = 1;
             // Both counts exceed the four slots of the arrays. They are cut to 4, so exactly four
             // levels are copied and the colour count is stored as 4, not 9.
             n->blushStatus = 1; n->blushLevelCount = 1000; n->blushColorCount = 9;
             for (int j = 0; j < 4; ++j) n->blushLevels[j] = 10 + j;
         },
         [](const FaceParam& c) {
             for (int j = 0; j < 4; ++j) EXPECT_EQ(c.blushLevels[j], 10 + j);
             EXPECT_EQ(c.blushColorCount, 4); EXPECT_EQ(c.blushLevelCount, 1);
         }},
        {"a null iris template clears the current one; a negative colour keeps it",
         [](FaceParam* c, FaceParam* n) {
             // The two fields treat an empty value differently: a null template replaces the
             // current one, while a colour of -1 leaves 0x808080 in place.
             c->eyeColorStatus = 1; c->eyeColorTemplate = kTemplate; c->eyeColor = 0x808080;
             n->eyeColorStatus = 1; n->eyeColorTemplate = nullptr; n->eyeColor = -1;
         },
         [](const FaceParam& c) { EXPECT_EQ(c.eyeColorTemplate, nullptr); EXPECT_EQ(c.eyeColor, 0x808080); }},
        {"a blush template is taken",
         [](FaceParam* c, FaceParam* n) {
             // The feature is enabled by this very merge, and that is enough for its template to
             // be taken.
             c->blushStatus = 2; n->blushStatus = 1; n->blushTemplate = kTemplate;
         },
         [](const FaceParam& c) { EXPECT_EQ(c.blushTemplate, kTemplate); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Fresh records for each case, so values from an earlier one cannot satisfy a later check.
        FaceParam cur = ZeroParams();
        FaceParam nw = ZeroParams();
        k.setup(&cur, &nw);
        vnr::_ParamUpdate(&cur, &nw, 0, 1);
        k.check(cur);
    }
}

TEST(ParamUpdate, SkipsFacesOutsideZeroToSeven) {
    fakes::PrintCapture print;
    FaceParam cur = ZeroParams();
    FaceParam nw = ZeroParams();
    cur.skinSoftenStatus = 0x22222222u;
    nw.skinSoftenStatus = VNR_ENABLE_ALL;
    // Five faces from face 6 would be 6 to 10, but only 6 and 7 exist. Just the top two nibbles go
    // from 2 to 1, giving 0x11222222.
    vnr::_ParamUpdate(&cur, &nw, 6, 5);
    EXPECT_EQ(cur.skinSoftenStatus, 0x11222222u);
    // Start and count together exceed the range of a 32-bit integer, so the merge must cope
    // without relying on their plain sum.
    vnr::_ParamUpdate(&cur, &nw, INT32_MAX, INT32_MAX);
    // Covers faces -3 and -2 only, so nothing may change.
    vnr::_ParamUpdate(&cur, &nw, -3, 2);
    EXPECT_EQ(cur.skinSoftenStatus, 0x11222222u);
    EXPECT_EQ(print.CountOf("Update Param Face(6) ...\n"), 1);
    EXPECT_EQ(print.CountOf("Update Param Face(8) ...\n"), 0);
}

// Rules of the features the public record does not carry, on the full record.
TEST(MergeFeatureParams, AppliesTemplateAndEyeShadowRules) {
    fakes::PrintCapture print;
    const VTS_TEMPLATE* a = reinterpret_cast<const VTS_TEMPLATE*>(uintptr_t{0x1000});
    const VTS_TEMPLATE* b = reinterpret_cast<const VTS_TEMPLATE*>(uintptr_t{0x2000});
    FeatureParam cur = {};
    FeatureParam nw = {};
    // A null upper liner template keeps the current one, whereas the null eyebrow template below
    // clears it.
    cur.eyeLinerStatus = 1; cur.eyeLinerUpperTemplate = a;
    nw.eyeLinerStatus = 1; nw.eyeLinerUpperTemplate = nullptr;
    // The lower lash is gated by its own status word: its template is taken although the upper
    // lash status is still 0.
    cur.eyeLowerLashStatus = 1; cur.eyeLashLowerTemplate = a;
    nw.eyeLowerLashStatus = 1; nw.eyeLashLowerTemplate = b;
    cur.eyeBrowStatus = 1; cur.eyeBrowTemplate = a;
    nw.eyeBrowStatus = 1; nw.eyeBrowTemplate = nullptr;
    // The current template stays even though both sides are enabled and the new record offers
    // another one.
    cur.skinColorStatus = 1; cur.skinColorTemplate = a;
    nw.skinColorStatus = 1; nw.skinColorTemplate = b;
    cur.eyeShadowStatus = 1;
    cur.eyeShadowLevelCount = 1;
    // Starting values of 100 to 104 make it visible which entries the merge replaced.
    for (int j = 0; j < 5; ++j) cur.eyeShadowColorValues[j] = 100 + j;
    cur.eyeShadowExtra[0] = 7; cur.eyeShadowExtra[1] = 8; cur.eyeShadowExtra[2] = 9;
    nw.eyeShadowStatus = 1;
    // Level 40 is taken and -1 keeps the old 0. As with blush, the current level count stays 1.
    nw.eyeShadowLevelCount = 2; nw.eyeShadowLevels[0] = 40; nw.eyeShadowLevels[1] = -1;
    nw.eyeShadowColorCount = 2; nw.eyeShadowColors[0] = 0x11; nw.eyeShadowTemplate = b;
    // The negative first value keeps 100 and the second is taken as 61. The third lies past the
    // new counts of 2, so 102 remains.
    nw.eyeShadowColorValues[0] = -5; nw.eyeShadowColorValues[1] = 61; nw.eyeShadowColorValues[2] = 62;
    // The three extra words do not share one rule: -1 is stored in the first but keeps 8 in the
    // second, and -2 is stored in the third.
    nw.eyeShadowExtra[0] = -1; nw.eyeShadowExtra[1] = -1; nw.eyeShadowExtra[2] = -2;

    vnr::MergeFeatureParams(&cur, nw, 0, 1);
    EXPECT_EQ(cur.eyeLinerUpperTemplate, a);
    EXPECT_EQ(cur.eyeLashLowerTemplate, b);
    EXPECT_EQ(cur.eyeBrowTemplate, nullptr);
    EXPECT_EQ(cur.skinColorTemplate, a);
    EXPECT_EQ(cur.eyeShadowLevels[0], 40);
    EXPECT_EQ(cur.eyeShadowLevels[1], 0);
    EXPECT_EQ(cur.eyeShadowLevelCount, 1);
    EXPECT_EQ(cur.eyeShadowColors[0], 0x11);
    EXPECT_EQ(cur.eyeShadowColorCount, 2);
    EXPECT_EQ(cur.eyeShadowTemplate, b);
    EXPECT_EQ(cur.eyeShadowColorValues[0], 100);
    EXPECT_EQ(cur.eyeShadowColorValues[1], 61);
    EXPECT_EQ(cur.eyeShadowColorValues[2], 102);
    EXPECT_EQ(cur.eyeShadowExtra[0], -1);
    EXPECT_EQ(cur.eyeShadowExtra[1], 8);
    EXPECT_EQ(cur.eyeShadowExtra[2], -2);
}

TEST(FaceParamConversion, PublicWordsLandInTheirFeaturePlacesAndBack) {
    // Values follow the place of the field in the record: a level of 9 is the ninth word, and the
    // blush levels 13 to 16 are words 13 to 16. A field copied to the wrong place is then easy to
    // trace.
    FaceParam in;
    memset(&in, 0, sizeof(in));
    in.deblemishStatus = 0x11; in.teethWhiteStatus = 0x12; in.teethWhiteLevel = 3; in.skinSoftenStatus = 0x14;
    in.skinSoftenLevel = 5; in.skinBrightStatus = 0x16; in.skinBrightLevel = 7; in.eyeColorStatus = 0x18;
    in.eyeColorLevel = 9; in.eyeColor = 10;
    in.eyeColorTemplate = reinterpret_cast<const VTS_TEMPLATE*>(uintptr_t{0x1100});
    in.blushStatus = 0x1C;
    for (int j = 0; j < 4; ++j) { in.blushLevels[j] = 13 + j; in.blushColors[j] = 18 + j; }
    in.blushLevelCount = 17; in.blushColorCount = 22;
    in.blushTemplate = reinterpret_cast<const VTS_TEMPLATE*>(uintptr_t{0x2300});
    in.eyeEnlargeStatus = 0x24; in.eyeEnlargeLevel = 25; in.slenderFaceStatus = 0x26; in.slenderFaceLevel = 27;

    FeatureParam f = {};
    // The public record has no such feature, so this value shows whether the conversion writes
    // beyond its own fields.
    f.depouchStatus = 0xABCD;  // untouched by the conversion
    vnr::_FaceParamToFeature(&in, &f);
    EXPECT_EQ(f.depouchStatus, 0xABCDu);
    EXPECT_EQ(f.deblemishStatus, 0x11u);
    EXPECT_EQ(f.teethWhiteLevel, 3);
    EXPECT_EQ(f.skinSoftenLevel, 5);
    EXPECT_EQ(f.skinBrightLevel, 7);
    EXPECT_EQ(f.eyeColor, 10);
    EXPECT_EQ(f.eyeColorTemplate, in.eyeColorTemplate);
    EXPECT_EQ(f.blushLevels[3], 16);
    EXPECT_EQ(f.blushColorCount, 22);
    EXPECT_EQ(f.eyeEnlargeLevel, 25);
    EXPECT_EQ(f.slenderFaceLevel, 27);

    FaceParam back;
    // Filled with 0xFF and not zero, so a field the way back forgets shows up as wrong instead of
    // as a plausible 0.
    memset(&back, 0xFF, sizeof(back));
    vnr::_FeatureToFaceParam(&f, &back);
    EXPECT_TRUE(SameParams(back, in));
}

TEST(FaceParamConversion, RecordsKeepTheirWordPlacesOnArm) {
#if defined(__arm__) && !defined(__aarch64__)
    // Offsets are counted in 4-byte words: ten words come before the iris template, which puts it
    // at byte 40.
    EXPECT_EQ(offsetof(FaceParam, eyeColorTemplate), 10u * 4);
    EXPECT_EQ(offsetof(FaceParam, blushTemplate), 22u * 4);
    EXPECT_EQ(offsetof(FaceParam, slenderFaceLevel), 26u * 4);
    EXPECT_EQ(offsetof(FeatureParam, skinColorTemplate), 17u * 4);
    EXPECT_EQ(offsetof(FeatureParam, eyeShadowColorValues), 51u * 4);
    EXPECT_EQ(offsetof(FeatureParam, eyeLowerLashStatus), 63u * 4);
    EXPECT_EQ(offsetof(FeatureParam, blushTemplate), 76u * 4);
    EXPECT_EQ(offsetof(FeatureParam, slenderFaceLevel), 93u * 4);
#else
    // Reported as skipped because 8-byte pointers move every field behind the first template.
    GTEST_SKIP() << "word places count 4-byte template words: ARMv7 layout only";
#endif
}

struct RestrictCase {
    const char* name;
    int32_t points;
    // Flags of a single face; the test shifts them to the place of the face under test.
    uint32_t nibble;
    // Expected nibble of the eight public features, from all enabled: deblemish, teeth, soften,
    // bright, iris, blush, eye enlargement, slender face.
    uint32_t expected[8];
};

TEST(RestrictFaceFeatures, LowersWhatThePointsCannotCarry) {
    // Too few points give 4, and the flag nibble gives 3, which wins where both apply. With 4
    // points and nibble 2, iris goes to 3 but blush stays at 4. Counts of 0 and 7 leave only
    // soften and bright enabled, since these two need no points.
    const RestrictCase cases[] = {
        {"4 points", 4, 0, {4, 1, 1, 1, 4, 4, 1, 1}},
        {"16 points", 16, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"95 points", 95, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"no points", 0, 0, {4, 4, 1, 1, 4, 4, 4, 4}},
        {"odd count", 7, 0, {4, 4, 1, 1, 4, 4, 4, 4}},
        {"no valid points", 95, 4, {3, 3, 1, 1, 3, 3, 3, 3}},
        {"no valid points over 4-point limits", 4, 4, {3, 3, 1, 1, 3, 3, 3, 3}},
        {"eye bit 0", 95, 1, {1, 1, 1, 1, 3, 1, 3, 1}},
        {"eye bit 1 after 4 points", 4, 2, {4, 1, 1, 1, 3, 4, 3, 1}},
    };
    for (const RestrictCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The lowest, a middle and the highest nibble, so a wrong shift shows in at least one of
        // them.
        for (int32_t face : {0, 5, 7}) {
            OutlinePoints outlines[VNR_MAX_FACES];
            OutlinesWithCount(outlines, face, c.points);
            FaceParam s = ZeroParams();
            // The order must match the expected array of RestrictCase, because the two are
            // compared by index.
            uint32_t* status[8] = {&s.deblemishStatus, &s.teethWhiteStatus, &s.skinSoftenStatus,
                                   &s.skinBrightStatus, &s.eyeColorStatus, &s.blushStatus,
                                   &s.eyeEnlargeStatus, &s.slenderFaceStatus};
            for (uint32_t* w : status) *w = VNR_ENABLE_ALL;
            // For nibble 4 and face 5 this is 4 << 20, or 0x00400000.
            const uint32_t flags = c.nibble << (4 * face);
            vnr::_RestrictFaceFeatures(outlines, flags, &s, face);
            for (int k = 0; k < 8; ++k) {
                EXPECT_EQ(vnr::StatusOf(*status[k], face), c.expected[k]) << "feature " << k << " face " << face;
                // Masks out the tested face and requires the other seven to be still enabled.
                EXPECT_EQ(*status[k] & ~(0xFu << (4 * face)), VNR_ENABLE_ALL & ~(0xFu << (4 * face)));
            }
        }
    }
}

TEST(RestrictFaceFeatures, RefusesFacesOutsideZeroToSeven) {
    OutlinePoints outlines[VNR_MAX_FACES];
    memset(outlines, 0, sizeof(outlines));
    FaceParam s = ZeroParams();
    s.blushStatus = VNR_ENABLE_ALL;
    // With no points and all flags set, blush would be lowered on any valid face, so an unchanged
    // word proves that the face was refused.
    vnr::_RestrictFaceFeatures(outlines, 0xFFFFFFFFu, &s, 8);
    vnr::_RestrictFaceFeatures(outlines, 0xFFFFFFFFu, &s, -1);
    EXPECT_EQ(s.blushStatus, VNR_ENABLE_ALL);
}

TEST(RestrictFeatures, MarksFullRecordFeaturesByPoints) {
    OutlinePoints outlines[VNR_MAX_FACES];
    OutlinesWithCount(outlines, 0, 16);
    FeatureParam p = {};
    // Enables face 0 only, so the whole word can be compared with the bare status.
    for (const vnr::FeatureInfo& info : vnr::kFeatures) p.*info.status = 1;
    // Sixteen points are too few for brow, lower lash and cheek lift but enough for eye bright and
    // skin colour.
    vnr::RestrictFeatures(outlines, 0, &p, 0);
    EXPECT_EQ(p.eyeBrowStatus, 4u);
    EXPECT_EQ(p.eyeLowerLashStatus, 4u);
    EXPECT_EQ(p.cheekLiftStatus, 4u);
    EXPECT_EQ(p.eyeBrightStatus, 1u);
    EXPECT_EQ(p.skinColorStatus, 1u);
    // Runs on the record the first call has already lowered: the brow moves from 4 to 3, so an
    // earlier 4 does not block the later mark.
    vnr::RestrictFeatures(outlines, 4, &p, 0);
    EXPECT_EQ(p.skinColorStatus, 3u);
    EXPECT_EQ(p.eyeBrowStatus, 3u);
    EXPECT_EQ(p.smileDefineStatus, 3u);
    // Soften, foundation and shine removal do not depend on points, so they stay enabled even when
    // no point is valid.
    EXPECT_EQ(p.skinSoftenStatus, 1u);
    EXPECT_EQ(p.foundationStatus, 1u);
    EXPECT_EQ(p.removeShineStatus, 1u);
}

}  // namespace
