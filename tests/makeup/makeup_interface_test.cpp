// The makeup library without its engine: no engine is made, no pixel or point changes, and the
// outputs callers keep come back empty.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "arena_pool.h"
#include "component_checks.h"
#include "vts.h"

namespace {

TEST(MakeupInterface, InitialEngineHandsOutNothing) {
    pexlin_test::ArenaPool pool(1 << 20);
    MMemMgr mgr = pool.manager();
    ASSERT_NE(mgr, nullptr);
    // The answer must not depend on the memory manager: a working one and a null one both give the
    // no-memory error.
    for (MMemMgr manager : {mgr, static_cast<MMemMgr>(nullptr)}) {
        int dummy = 0;
        // Starts as a non-null pointer, so the null check below proves that the call wrote to it.
        VTS_CONTEXT engine = reinterpret_cast<VTS_CONTEXT>(&dummy);  // must be overwritten
        EXPECT_EQ(VTS_InitialEngine(manager, &engine), VTS_ERR_NOMEM);
        EXPECT_EQ(engine, nullptr);
        // engine is null by now, so this also checks that releasing a null engine is harmless.
        VTS_UnInitialEngine(engine);
    }
    EXPECT_EQ(VTS_InitialEngine(mgr, nullptr), VTS_ERR_NOMEM);
    EXPECT_TRUE(pool.AllGivenBack());
}

// Runs each call on valid-looking arguments, expects VTS_ERR_FORMAT, and then compares the pixels
// and the outline with copies made beforehand.
TEST(MakeupInterface, EveryCallAnswersUnsupportedAndWritesNothingButEmptyOutputs) {
    const int32_t w = 64, h = 48;
    std::vector<uint8_t> pixels(w * h * 3 / 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Multiplying by 11 makes neighbouring bytes differ, so a shifted or partial write would
        // show up in the comparison.
        pixels[i] = static_cast<uint8_t>(i * 11);
    }
    const std::vector<uint8_t> original = pixels;
    // The planes follow each other in one buffer: luma takes 64 * 48 = 3072 bytes, U starts there
    // and V starts at 3072 * 5 / 4 = 3840.
    __tag_VSVL_OFFSCREEN image = {VTS_FMT_I420, w, h,
                                  {pixels.data(), pixels.data() + w * h, pixels.data() + w * h * 5 / 4, nullptr},
                                  {w, w / 2, w / 2, 0}};
    std::vector<uint8_t> model(256, 0);
    VTS_POINT outline[95];
    for (int i = 0; i < 95; ++i) {
        // The points run over x 10 to 49 and y 5 to 36, all inside the 64 x 48 image.
        outline[i] = {10 + i % 40, 5 + i / 3};
    }
    VTS_POINT outlineCopy[95];
    memcpy(outlineCopy, outline, sizeof(outline));
    VTS_POINT lip[6] = {{20, 30}, {30, 28}, {40, 30}, {30, 36}, {30, 31}, {30, 33}};
    // The two curves share one array: the first four points form the outer curve and the last two
    // the inner one.
    const VTS_CURVE outer = {lip, 4}, inner = {lip + 4, 2};
    VTS_CURVE curveA, curveB;
    VTS_AREA_MASK maskA, maskB;
    VTS_CIRCLE circleA, circleB;
    // The outputs are filled with 0x5A beforehand. A zero or null found at the end was therefore
    // written by a call and is not left over from initialisation.
    memset(&curveA, 0x5A, sizeof(curveA));
    memset(&curveB, 0x5A, sizeof(curveB));
    memset(&maskA, 0x5A, sizeof(maskA));
    memset(&maskB, 0x5A, sizeof(maskB));
    memset(&circleA, 0x5A, sizeof(circleA));
    memset(&circleB, 0x5A, sizeof(circleB));
    const VTS_CIRCLE given = {20, 20, 4};
    const VTS_TEMPLATE tmpl = {{VTS_FMT_GREY1, 8, 8, {pixels.data(), nullptr, nullptr, nullptr}, {8, 0, 0, 0}}, lip, 3};
    const int32_t levels[2] = {40, 60};
    const uint32_t colours[2] = {0x6D80E1, 0x5B3DFE};
    uint8_t fake[64] = {};
    VTS_CONTEXT e = reinterpret_cast<VTS_CONTEXT>(fake);  // never followed

    const struct {
        const char* name;
        // The lambdas capture the locals by reference and run only in the loop below, so the calls
        // work on the very objects that are checked after it.
        std::function<int32_t()> call;
    } cases[] = {
        {"SetInputImage", [&] { return VTS_SetInputImage(e, &image); }},
        {"SetModelData", [&] { return VTS_SetModelData(e, model.data(), static_cast<int32_t>(model.size())); }},
        {"SetInputKestrin", [&] { return VTS_SetInputKestrin(e, outline, 95); }},
        {"SetLipKeyPts", [&] { return VTS_SetLipKeyPts(e, &outer, &inner, 2); }},
        {"GetLipKeyPts", [&] { return VTS_GetLipKeyPts(e, &curveA, &curveB, 2); }},
        {"AutoTuneOutlinePts", [&] { return VTS_AutoTuneOutlinePts(e, outline, 95); }},
        {"IrisDetect", [&] { return VTS_IrisDetect(e, &circleA, &circleB); }},
        {"SetInputIrisCircle", [&] { return VTS_SetInputIrisCircle(e, &given, &given); }},
        {"SetIrisIntensity", [&] { return VTS_SetIrisIntensity(e, 50); }},
        {"SetIrisColor", [&] { return VTS_SetIrisColor(e, 0x45423E); }},
        {"SetIrisModel", [&] { return VTS_SetIrisModel(e, &tmpl); }},
        {"IrisColor", [&] { return VTS_IrisColor(e, &image); }},
        {"SetBlushModel", [&] { return VTS_SetBlushModel(e, &tmpl); }},
        {"SetBlushIntensity", [&] { return VTS_SetBlushIntensity(e, 50); }},
        {"SetBlushMultiIntensity", [&] { return VTS_SetBlushMultiIntensity(e, levels, 2); }},
        {"SetBlushMultiColor", [&] { return VTS_SetBlushMultiColor(e, colours, 2); }},
        {"Blush", [&] { return VTS_Blush(e, &image); }},
        {"GetEyebrowCurve", [&] { return VTS_GetEyebrowCurve(e, &curveA, &curveB); }},
        {"GetLipMask", [&] { return VTS_GetLipMask(e, &maskA); }},
        {"GetEyeMask", [&] { return VTS_GetEyeMask(e, &maskA, &maskB); }},
        {"GetEyeMask without outputs", [&] { return VTS_GetEyeMask(e, nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), VTS_ERR_FORMAT) << c.name;
    }
    EXPECT_EQ(pixels, original);
    EXPECT_EQ(memcmp(outline, outlineCopy, sizeof(outline)), 0);
    // A radius of 0 stands for no circle, as a null pointer or a count of 0 does for curves and
    // masks.
    EXPECT_EQ(circleA.r, 0);
    EXPECT_EQ(circleB.r, 0);
    EXPECT_EQ(curveA.points, nullptr);
    EXPECT_EQ(curveB.count, 0);
    EXPECT_EQ(maskA.data, nullptr);
    EXPECT_EQ(maskB.data, nullptr);
    // The block passed as the engine must still be all zeros, which shows that no call stored
    // anything through the handle.
    for (uint8_t b : fake) {
        ASSERT_EQ(b, 0);
    }
}

TEST(MakeupInterface, VersionRecordIsStatic) {
    const COMPONENT_VERSION* v = VTS_GetCommonVersion();
    ASSERT_NE(v, nullptr);
    // The same address twice means the record is shared, so callers have nothing to free.
    EXPECT_EQ(v, VTS_GetCommonVersion());
    EXPECT_TRUE(pexlin_test::HasVersion(*v, {1, 2, 0, 141, "Velmora_Tessaly_1.2.0.141", "02/04/2013"}));
    ASSERT_NE(v->notice, nullptr);
    EXPECT_GT(strlen(v->notice), 0u);
}

}  // namespace
