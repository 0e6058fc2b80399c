// The tracking library without built-in cascades: no engine is made and no face is delivered.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "arena_pool.h"
#include "component_checks.h"
#include "vft.h"

namespace {

// Drives the tracking library's C entry points down their refusal paths and checks both the
// returned codes and what the calls leave untouched. The first test lets set-up fail in a small
// arena pool, then releases the null handle and asks the pool whether everything came back. The
// second passes a zero-filled handle to the detection calls and setters, and compares the frame,
// result and handle bytes afterwards. The last reads the version record. The counter below is
// shared by the two callbacks, so a test that relies on it has to zero it first.
int g_callbacks = 0;
void CountProgress(VFT_FACERES*, int32_t) { ++g_callbacks; }
int32_t CountAbort(int32_t, int32_t) {
    ++g_callbacks;
    return 0;
}

TEST(TrackInterface, SetUpFailsWithoutHandleOrAllocation) {
    pexlin_test::ArenaPool pool(1 << 20);
    MMemMgr mgr = pool.manager();
    ASSERT_NE(mgr, nullptr);

    // A 4:2:0 frame: 76800 luma bytes plus two chroma planes of 160 x 120 = 19200, together
    // 115200. The third plane therefore starts at 76800 + 19200 = 96000 = 320 * 300. The vector
    // lies outside the pool, so it plays no part in the pool's final balance.
    std::vector<uint8_t> pixels(320 * 240 * 3 / 2, 90);
    const __tag_VSVL_OFFSCREEN frame = {0x601, 320, 240,
                                        {pixels.data(), pixels.data() + 320 * 240, pixels.data() + 320 * 300, nullptr},
                                        {320, 160, 160, 0}};
    __tag_rect callerRects[5] = {};
    // The count starts at 3 so that the reset to 0 on failure can be seen.
    VFT_FACERES result = {callerRects, 3, 1};
    int dummy = 0;
    VFT_ENGINE engine = reinterpret_cast<VFT_ENGINE>(&dummy);  // must be overwritten
    // A 1 MB pool holds neither the built-in tables nor the working images: no memory, or no
    // tables when none are built in.
    const int32_t failed = VFT_InitialFaceEngine(mgr, &frame, &result, &engine, 7, 16, 5);
    EXPECT_TRUE(failed == VFT_ERR_CASCADE || failed == VFT_ERR_NOMEM) << failed;
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(result.rects, callerRects);

    const TrackGeometry geometry = {320, 240, 0x601, 320};
    // The first call left the handle null. Without a new non-null value, the null check after the
    // second call would pass even if that call never wrote the handle.
    engine = reinterpret_cast<VFT_ENGINE>(&dummy);
    const int32_t failedToo = VMFPVF_InitialFaceEngine(mgr, &geometry, &result, &engine, 7, 16, 5);
    EXPECT_TRUE(failedToo == VFT_ERR_CASCADE || failedToo == VFT_ERR_NOMEM) << failedToo;
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(VFT_InitialFaceEngine(mgr, &frame, nullptr, &engine, 7, 16, 5), VFT_ERR_PARAM);

    // Release accepts a null engine and never frees what it did not make.
    __tag_rect* rects = callerRects;
    // The rectangles are a local array here, so an attempt to free them would hand the pool memory
    // it never gave out.
    EXPECT_EQ(VFT_UninitialFaceEngine(mgr, &engine, &rects), VFT_OK);
    EXPECT_EQ(VMFPVF_UninitialFaceEngine(mgr, &engine, nullptr), VFT_OK);
    EXPECT_EQ(VFT_UninitialFaceEngine(mgr, nullptr, nullptr), VFT_OK);
    EXPECT_EQ(engine, nullptr);

    // With a null handle there is no engine left to release, so this shows that the failed set-up
    // calls themselves returned whatever they had taken from the pool.
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(TrackInterface, FramesAndSettersRefuseAHandleWithoutParts) {
    std::vector<uint8_t> pixels(320 * 240 * 3 / 2, 90);
    // Copy taken before any call, for the byte-by-byte comparison at the end.
    const std::vector<uint8_t> original = pixels;
    const __tag_VSVL_OFFSCREEN frame = {0x801, 320, 240, {pixels.data(), pixels.data() + 320 * 240, nullptr, nullptr},
                                        {320, 320, 0, 0}};
    TrackFrame record = {};
    record.width = 320;
    record.height = 240;
    record.format = 0x601;
    record.pitch0 = 320;
    record.planar.plane[0] = pixels.data();
    const TrackGeometry geometry = {320, 240, 0x601, 320};
    const __tag_rect areas[2] = {{0, 0, 319, 239}, {0, 0, 319, 239}};
    __tag_rect rects[5] = {};
    VFT_FACERES result = {rects, 4, 1};
    uint8_t fake[64] = {};
    VFT_ENGINE e = reinterpret_cast<VFT_ENGINE>(fake);  // a handle whose parts are all null
    g_callbacks = 0;

    const struct {
        const char* name;
        // The lambdas capture by reference, so each call works on the same result record that the
        // loop resets just before it.
        std::function<int32_t()> call;
    } cases[] = {
        {"FaceFeatureDetect",
         [&] { return VFT_FaceFeatureDetect(nullptr, e, &frame, &result, 0, CountProgress, 0, CountAbort, 0); }},
        {"StillImageFaceDetection",
         [&] { return VFT_StillImageFaceDetection(nullptr, e, &frame, &result, CountProgress, 0, CountAbort, 0); }},
        {"VMFPVF_FaceFeatureDetect",
         [&] { return VMFPVF_FaceFeatureDetect(nullptr, e, &record, &result, 0, nullptr, 0, nullptr, 0); }},
        {"VMFPVF_StillImageFaceDetection",
         [&] {
             return VMFPVF_StillImageFaceDetection(nullptr, e, &record, &result, &geometry, nullptr, 0, nullptr, 0);
         }},
    };
    // Nothing is read or changed: not the frame, not the result.
    for (const auto& c : cases) {
        // Set again for each case, so that a count changed by one call is reported under that
        // call's name and does not carry into the next.
        result.count = 4;
        EXPECT_EQ(c.call(), VFT_ERR_PARAM) << c.name;
        EXPECT_EQ(result.count, 4) << c.name;
    }
    // The handle's cascade, context and track-state pointers are null: every setter answers 2.
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } setters[] = {
        {"SetFaceOutPriority", [&] { return VFT_SetFaceOutPriority(e, VFT_PRIORITY_LARGEST); }},
        {"SetTrackingFrameNumber", [&] { return VFT_SetTrackingFrameNumber(e, 2); }},
        {"TuneRectangleStability", [&] { return VFT_TuneRectangleStability(e, 3); }},
        {"EnableFaceTracking", [&] { return VFT_EnableFaceTracking(e, 1); }},
        {"TrackingFaceLevel", [&] { return VFT_TrackingFaceLevel(e, 2); }},
        {"WriteFaceRes", [&] { return VFT_WriteFaceRes(e, 1); }},
        {"VMFPVF_SetFaceOutPriority", [&] { return VMFPVF_SetFaceOutPriority(e, 2); }},
        {"VMFPVF_SetTrackingFrameNumber", [&] { return VMFPVF_SetTrackingFrameNumber(e, 2); }},
        {"VMFPVF_TuneRectangleStability", [&] { return VMFPVF_TuneRectangleStability(e, 3); }},
        {"VMFPVF_EnableFaceTracking", [&] { return VMFPVF_EnableFaceTracking(e, 0); }},
        {"VMFPVF_SetFaceOutNumber", [&] { return VMFPVF_SetFaceOutNumber(e, 3); }},
        {"VMFPVF_SetProcessArea", [&] { return VMFPVF_SetProcessArea(e, areas); }},
    };
    for (const auto& c : setters) {
        result.count = 4;
        EXPECT_EQ(c.call(), VFT_ERR_PARAM) << c.name;
        EXPECT_EQ(result.count, 4) << c.name;
    }
    EXPECT_EQ(VFT_FaceFeatureDetect(nullptr, e, &frame, nullptr, 0, nullptr, 0, nullptr, 0), VFT_ERR_PARAM);
    EXPECT_EQ(VMFPVF_UpdateBufferSignaled(e), VFT_ERR_PARAM);
    // Only the first two detection cases pass the counting callbacks; the others pass null.
    EXPECT_EQ(g_callbacks, 0);
    EXPECT_EQ(pixels, original);
    EXPECT_EQ(result.rects, rects);
    // The handle is still all zero, so no setter stored its value before refusing.
    for (uint8_t b : fake) {
        ASSERT_EQ(b, 0);
    }
}

TEST(TrackInterface, VersionRecordIsStaticWithPaddedTexts) {
    const pfvfFT_Version* v = Velmora_Face_Tracking_GetVersion();
    ASSERT_NE(v, nullptr);
    // Equal addresses on both calls mean one shared record, not a fresh copy per call.
    EXPECT_EQ(v, Velmora_Face_Tracking_GetVersion());
    EXPECT_TRUE(pexlin_test::HasVersion(*v, {3, 1, 3000, 84, "Velmora_Face_Tracking_3.1.3000.84", "06/19/2013"}));
    EXPECT_TRUE(pexlin_test::ZeroPadded(v->date));
    // Only a non-empty notice is required; its wording is left open.
    EXPECT_GT(strlen(v->notice), 0u);
    EXPECT_TRUE(pexlin_test::ZeroPadded(v->notice));
}

}  // namespace
