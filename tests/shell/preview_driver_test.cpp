// The preview drivers over recording stand-ins of the tracker and the integrator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "mmem.h"
#include "pexlin_models.h"
#include "px_engine.h"
#include "shell_test_support.h"
#include "vfd_api.h"
#include "vft.h"
#include "vnr.h"

namespace {

// One tracker start as the driver asked for it. The frame is a copy of the descriptor alone: its
// plane pointers still lead to the test's own buffers.
struct TrackerInit {
    MMemMgr manager;
    __tag_VSVL_OFFSCREEN frame;
    int32_t mode, scale, maxFaces;
};

// One face reset, kept by value so that a test can read the image, the faces and the flags after
// the driver's call has returned.
struct Reset {
    __tag_VSVL_OFFSCREEN image;
    VnrFaceList faces;
    uint32_t flags;
};

struct Fake {
    // Tracker.
    int32_t initResult = 0;
    std::vector<TrackerInit> trackerInits;
    std::vector<uint32_t> priorities;
    int trackerReleases = 0;
    std::vector<__tag_VSVL_OFFSCREEN> tracked;
    int32_t detectResult = 0;
    std::vector<__tag_rect> faces;
    bool overrideCount = false;  // write reportedCount instead of the number of faces
    // Used only with overrideCount set. It may be negative or larger than the array, since the
    // rectangles written depend on faces and not on this number.
    int32_t reportedCount = 0;
    // A detector code, not an angle: the tests expect 1 to reach the integrator as a roll of 0 and
    // 3 as 270.
    uint32_t orientation = 1;
    // Integrator.
    int32_t createResult = 0;
    // Copy of the record given at creation. Its model pointers are the driver's, so the bytes
    // behind them are saved separately in outlineSeen and makeupSeen while they are still there.
    VnrInitData init = {};
    std::vector<uint8_t> outlineSeen, makeupSeen;
    int releases = 0;
    std::vector<Reset> resets;
    // One snapshot for each update call, in call order. The driver passes the same record each
    // time, so entry i also holds what the updates before it switched on.
    std::vector<FaceParam> updates;
    int32_t updateResult = 0;
    int32_t resetResult = 0;
    std::vector<FaceParam> processed;
    std::vector<__tag_VSVL_OFFSCREEN> processImages;
    int32_t processResult = 0;
    // Still-image detector.
    int32_t fdInitResult = 0;
    int fdReleases = 0;
    std::vector<uint32_t> fdPriorities;
    int32_t fdDetectResult = 0;
    std::vector<__tag_rect> fdFaces;
    // Read with the same index as fdFaces, so it needs at least as many entries as the faces that
    // will be returned.
    std::vector<int32_t> fdCodes;
    int32_t fdMaxFaces = 0;
    // Applied to the image handed to VNR_Process (a stand-in for the retouch).
    void (*retouch)(const __tag_VSVL_OFFSCREEN*) = nullptr;
};

// Global because the C functions below have fixed signatures and no parameter through which a test
// could pass its own recorder.
Fake g;
// Nothing is read or written through this address. It serves to be recognised when the driver
// hands it back, as does the one below.
int g_context;  // address handed out as the integrator context
int g_engine;   // address handed out as the tracker handle

}  // namespace

extern "C" {

// Records the start before looking at the scripted result, so failed starts are counted too. After
// a failure neither the handle nor the result record has been touched.
int32_t VFT_InitialFaceEngine(MMemMgr manager, const __tag_VSVL_OFFSCREEN* frame, VFT_FACERES* result,
                              VFT_ENGINE* out, int32_t mode, int32_t scale, int32_t maxFaces)
{
    g.trackerInits.push_back({manager, *frame, mode, scale, maxFaces});
    if (g.initResult != 0) {
        return g.initResult;
    }
    // The array comes from the manager the driver passed in and goes back to the same one in
    // VFT_UninitialFaceEngine. With maxFaces at 5 it has room for exactly five rectangles.
    result->rects = static_cast<__tag_rect*>(MMemAlloc(manager, sizeof(__tag_rect) * static_cast<uint32_t>(maxFaces)));
    result->count = 0;
    *out = reinterpret_cast<VFT_ENGINE>(&g_engine);
    return 0;
}

int32_t VFT_SetFaceOutPriority(VFT_ENGINE, uint32_t priority)
{
    g.priorities.push_back(priority);
    return 0;
}

// Notes the frame first, so tracked also counts detections that fail. A failure returns with the
// result record as the driver left it.
int32_t VFT_FaceFeatureDetect(MMemMgr, VFT_ENGINE engine, const __tag_VSVL_OFFSCREEN* frame, VFT_FACERES* result,
                              int32_t, VFT_PROGRESS, int32_t, VFT_ABORT, int32_t)
{
    EXPECT_EQ(engine, reinterpret_cast<VFT_ENGINE>(&g_engine));
    g.tracked.push_back(*frame);
    if (g.detectResult != 0) {
        return g.detectResult;
    }
    // The stand-in's array holds the five rectangles the driver asked for.
    const size_t n = g.faces.size() < 5 ? g.faces.size() : 5;
    // An empty vector may return a null data pointer, and memcpy must not be given one even for
    // zero bytes.
    if (n > 0) {
        memcpy(result->rects, g.faces.data(), n * sizeof(__tag_rect));
    }
    // The count is deliberately independent of n: with one face and reportedCount at 200, one
    // rectangle is written and 200 is reported, which leaves it to the driver to limit the number.
    result->count = g.overrideCount ? g.reportedCount : static_cast<int32_t>(g.faces.size());
    result->orientation = g.orientation;
    return 0;
}

// Takes the addresses of the handle and the array and clears both, so the driver is left with no
// pointer to freed memory. A null array is accepted and just skips the free.
int32_t VFT_UninitialFaceEngine(MMemMgr manager, VFT_ENGINE* engine, __tag_rect** rects)
{
    ++g.trackerReleases;
    *engine = nullptr;
    if (*rects != nullptr) {
        MMemFree(manager, *rects);
        *rects = nullptr;
    }
    return 0;
}

// Pins the arguments the still path must use. On a scripted failure the handle comes back null, so
// a driver that went on to detect or release with it would trip the handle checks below.
int32_t VFD_InitialFaceEngine(MMemMgr memory, VFD_ENGINE* engine, int32_t orientationMode, int32_t size,
                              int32_t maxFaces)
{
    EXPECT_NE(memory, nullptr);
    EXPECT_EQ(orientationMode, 8);
    EXPECT_EQ(size, 30);
    g.fdMaxFaces = maxFaces;
    *engine = g.fdInitResult == 0 ? reinterpret_cast<VFD_ENGINE>(&g_engine) : nullptr;
    return g.fdInitResult;
}

int32_t VFD_StillImageFaceDetection(MMemMgr, VFD_ENGINE engine, __tag_VSVL_OFFSCREEN*, VFD_FACERES* result,
                                    VFD_PROGRESS progress, int32_t)
{
    EXPECT_EQ(engine, reinterpret_cast<VFD_ENGINE>(&g_engine));
    EXPECT_EQ(progress, nullptr);
    if (g.fdDetectResult != 0) {
        return g.fdDetectResult;
    }
    // As the detector: at most the engine's face count.
    const size_t n = std::min(g.fdFaces.size(), static_cast<size_t>(g.fdMaxFaces));
    // Rectangles and codes are written side by side up to the limit given at the start: seven
    // scripted faces with a limit of five leave the last two out.
    for (size_t i = 0; i < n; ++i) {
        result->rects[i] = g.fdFaces[i];
        result->orientations[i] = g.fdCodes[i];
    }
    result->count = static_cast<int32_t>(n);
    return 0;
}

int32_t VFD_SetFaceOutPriority(VFD_ENGINE, uint32_t priority)
{
    g.fdPriorities.push_back(priority);
    return 0;
}

// Expects the live handle, so a release after a failed start is reported as a test failure and not
// just counted.
void VFD_UninitialFaceEngine(MMemMgr, VFD_ENGINE engine)
{
    EXPECT_EQ(engine, reinterpret_cast<VFD_ENGINE>(&g_engine));
    ++g.fdReleases;
}

int32_t VNR_Create(MMemMgr manager, const VnrInitData* init, VnrContext** out)
{
    EXPECT_NE(manager, nullptr);
    // Copies the record, not the models; the two assigns that follow read the full stated length
    // of each model, so a length larger than its block would show under a sanitizer.
    g.init = *init;
    g.outlineSeen.assign(init->outlineModel, init->outlineModel + init->outlineModelLength);
    g.makeupSeen.assign(init->makeupModel, init->makeupModel + init->makeupModelLength);
    *out = reinterpret_cast<VnrContext*>(&g_context);
    // The context has been handed out by now even when the scripted result is an error. That gives
    // the driver something to release after a failed creation, which
    // FailedContextIsReleasedAndReported expects.
    return g.createResult;
}

int32_t VNR_Release(VnrContext* context)
{
    EXPECT_EQ(context, reinterpret_cast<VnrContext*>(&g_context));
    ++g.releases;
    return 0;
}

// Stores the call and gives the driver a fresh settings record. The record is filled even when
// resetResult is an error, so a test of that case relies on the driver heeding the return code.
int32_t VNR_ResetFaceInImage(VnrContext*, const __tag_VSVL_OFFSCREEN* image, const VnrFaceList* faces,
                             const KeyPointList* outlines, FaceParam* out, KeyPointInfo* keyPoints, uint32_t flags)
{
    EXPECT_EQ(outlines, nullptr);
    EXPECT_EQ(keyPoints, nullptr);
    g.resets.push_back({*image, *faces, flags});
    // Defaults: every feature disabled.
    memset(out, 0, sizeof *out);
    // Has to follow the memset, which would wipe the status values. The preview tests rely on
    // them: a feature with level 0 must still show VNR_DISABLE_ALL when VNR_Process is reached.
    out->skinSoftenStatus = out->slenderFaceStatus = out->eyeEnlargeStatus = VNR_DISABLE_ALL;
    return g.resetResult;
}

int32_t VNR_UpdateFaceInfo(VnrContext*, const __tag_VSVL_OFFSCREEN*, const VnrFaceList* faces, const KeyPointInfo* kp,
                           const FaceParam* settings, FaceParam* out, KeyPointInfo* kpOut)
{
    EXPECT_EQ(faces, nullptr);
    EXPECT_EQ(kp, nullptr);
    EXPECT_EQ(kpOut, nullptr);
    // The driver must edit one record in place. Since input and output are the same object,
    // whatever one update enables is still there for the next and for VNR_Process.
    EXPECT_EQ(settings, out);
    g.updates.push_back(*settings);
    return g.updateResult;
}

int32_t VNR_Process(VnrContext*, const __tag_VSVL_OFFSCREEN* source, const FaceParam* settings,
                    const KeyPointInfo* kp, __tag_VSVL_OFFSCREEN* destination, VnrProgressFn progress, void*)
{
    // Compares the two descriptor pointers, not their contents: the effect chain has to run in
    // place on a single image.
    EXPECT_EQ(source, destination);
    EXPECT_EQ(kp, nullptr);
    EXPECT_EQ(progress, nullptr);
    g.processed.push_back(*settings);
    // Keeps the descriptor alone. A test that wants to see pixel changes must look at its own
    // buffers after the call.
    g.processImages.push_back(*source);
    if (g.retouch != nullptr) {
        g.retouch(source);
    }
    return g.processResult;
}

}  // extern "C"

namespace {

// A zero-filled three-plane image with its descriptor d. For 64 x 48 that is 3072 luma bytes and
// 768 for each chroma plane. The descriptor points into the vectors, so a copy of d is valid only
// while this object lives.
struct Image {
    Image(int32_t w, int32_t h, uint32_t format = 0x601)
        : y(static_cast<size_t>(w * h)), u(static_cast<size_t>(w * h / 4)), v(static_cast<size_t>(w * h / 4))
    {
        d.format = format;
        d.width = w;
        d.height = h;
        d.plane[0] = y.data();
        d.plane[1] = u.data();
        d.plane[2] = v.data();
        d.pitch[0] = w;
        d.pitch[1] = w / 2;
        d.pitch[2] = w / 2 + 4;  // distinct so that an exchange of pitches would show
    }
    std::vector<uint8_t> y, u, v;
    __tag_VSVL_OFFSCREEN d = {};
};

using shell_test::Levels;
using shell_test::SameBytes;

class PreviewDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before anything else so that the release done by the previous test's TearDown is
        // not counted in this one.
        g = Fake();
        const BEAUTY_PARAM zero = Levels(0, 0, 0);
        // Levels are kept while the engine is stopped, as SettingsBeforeTheStartAreKept shows, so
        // without this call a test would inherit those of the one before.
        PX_SetParameter(&zero);
    }
    void TearDown() override { PX_Uninit(); }
};

// Given no blobs, the engine copies the built-in ones.
TEST_F(PreviewDriver, StartsWithTheBuiltInModelsWhenGivenNone)
{
    size_t outlineSize = 0, makeupSize = 0;
    const uint8_t* outline = pexlin_model_find("outline_model", &outlineSize);
    const uint8_t* makeup = pexlin_model_find("makeup_model", &makeupSize);
    ASSERT_EQ(outlineSize, PX_OUTLINE_MODEL_SIZE);
    ASSERT_EQ(makeupSize, PX_MAKEUP_MODEL_SIZE);
    ASSERT_EQ(PX_Init(1280, 720, nullptr, nullptr), 0);
    EXPECT_EQ(g.init.outlineModelLength, static_cast<int32_t>(PX_OUTLINE_MODEL_SIZE));
    EXPECT_EQ(g.init.makeupModelLength, static_cast<int32_t>(PX_MAKEUP_MODEL_SIZE));
    // Compares the bytes saved during VNR_Create, so it shows what the integrator was really given
    // and not just that the lengths agree.
    EXPECT_TRUE(g.outlineSeen == std::vector<uint8_t>(outline, outline + outlineSize));
    EXPECT_TRUE(g.makeupSeen == std::vector<uint8_t>(makeup, makeup + makeupSize));
    EXPECT_EQ(g.init.decodeImage, nullptr);
}

TEST_F(PreviewDriver, CopiesTheModelsAtEveryStart)
{
    std::vector<uint8_t> outline(PX_OUTLINE_MODEL_SIZE), makeup(PX_MAKEUP_MODEL_SIZE);
    for (size_t i = 0; i < outline.size(); ++i) {
        // The two models get different patterns, so passing one in place of the other cannot go
        // unnoticed. The cast wraps: index 37 gives 259, stored as 3.
        outline[i] = static_cast<uint8_t>(i * 7);
    }
    for (size_t i = 0; i < makeup.size(); ++i) {
        makeup[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    // Start, stop, start, stop: the second start copies into fresh blocks (clean under ASan).
    for (int round = 0; round < 2; ++round) {
        // Changes one byte in each round, 0 and then 1. If the second start handed over the copy
        // made by the first, outlineSeen would hold 0 here and the comparison below would fail.
        outline[5] = static_cast<uint8_t>(round);
        ASSERT_EQ(PX_Init(64, 48, outline.data(), makeup.data()), 0);
        // The integrator must be given the engine's own block and not the caller's, so that the
        // caller may change or free its model after the start.
        EXPECT_NE(g.init.outlineModel, outline.data());
        EXPECT_NE(g.init.makeupModel, makeup.data());
        EXPECT_EQ(g.init.outlineModelLength, static_cast<int32_t>(PX_OUTLINE_MODEL_SIZE));
        EXPECT_EQ(g.init.makeupModelLength, static_cast<int32_t>(PX_MAKEUP_MODEL_SIZE));
        EXPECT_EQ(g.outlineSeen, outline);
        EXPECT_EQ(g.makeupSeen, makeup);
        PX_Uninit();
    }
    EXPECT_EQ(g.releases, 2);
}

TEST_F(PreviewDriver, FailedContextIsReleasedAndReported)
{
    g.createResult = -201;
    EXPECT_EQ(PX_Init(64, 48, nullptr, nullptr), -201);
    // Creation failed, yet the context it handed out still has to be released, once.
    EXPECT_EQ(g.releases, 1);
    Image img(64, 48);
    // After the failed start the engine counts as stopped: the frame is answered with -1 before
    // any tracker is started.
    EXPECT_EQ(PX_ProcessPreview(&img.d), -1);
    EXPECT_TRUE(g.trackerInits.empty());
}

TEST_F(PreviewDriver, FrameWithoutFacesEndsBeforeTheIntegrator)
{
    ASSERT_EQ(PX_Init(1280, 720, nullptr, nullptr), 0);
    Image img(1280, 720);
    // No face gives -10 and not 0, so a caller can tell an untouched frame from a processed one.
    // The second call shows that the answer does not stop the tracker.
    EXPECT_EQ(PX_ProcessPreview(&img.d), -10);
    EXPECT_EQ(PX_ProcessPreview(&img.d), -10);
    EXPECT_TRUE(g.resets.empty());
    EXPECT_TRUE(g.processed.empty());
    // Started once, with the first frame's geometry and the preview settings.
    ASSERT_EQ(g.trackerInits.size(), 1u);
    const TrackerInit& t = g.trackerInits[0];
    EXPECT_NE(t.manager, nullptr);
    EXPECT_EQ(t.frame.format, 0x601u);
    EXPECT_EQ(t.frame.width, 1280);
    EXPECT_EQ(t.frame.height, 720);
    EXPECT_EQ(t.frame.pitch[0], 1280);
    EXPECT_EQ(t.frame.pitch[1], 640);
    EXPECT_EQ(t.mode, 7);
    EXPECT_EQ(t.scale, 16);
    EXPECT_EQ(t.maxFaces, 5);
    // The braces make a list with the single element 2; parentheses would make two zeros.
    EXPECT_EQ(g.priorities, std::vector<uint32_t>{2});
    // Two frames detected by one tracker start: the tracker is kept from frame to frame.
    EXPECT_EQ(g.tracked.size(), 2u);
}

TEST_F(PreviewDriver, RestartTracksAgainWithTheNextFramesGeometry)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image small(64, 48);
    // No face is scripted, so this frame ends with -10. It is sent just to make the driver start
    // its tracker.
    PX_ProcessPreview(&small.d);
    PX_Uninit();
    EXPECT_EQ(g.trackerReleases, 1);
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    // Larger than the size given to PX_Init, which shows that the tracker takes its geometry from
    // the frame and not from the engine start.
    Image big(128, 96);
    PX_ProcessPreview(&big.d);
    ASSERT_EQ(g.trackerInits.size(), 2u);
    EXPECT_EQ(g.trackerInits[1].frame.width, 128);
    EXPECT_EQ(g.trackerInits[1].frame.height, 96);
    // A frame of another size reaches a tracker made for it.
    PX_ProcessPreview(&small.d);
    // The change back to 64 x 48 starts a third tracker although the engine was not restarted in
    // between.
    ASSERT_EQ(g.trackerInits.size(), 3u);
    EXPECT_EQ(g.trackerInits[2].frame.width, 64);
}

TEST_F(PreviewDriver, SwappedChromaIsTrackedAndProcessedAsPlanar)
{
    g.faces = {{10, 10, 40, 40}};
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    __tag_VSVL_OFFSCREEN planar = img.d;
    __tag_VSVL_OFFSCREEN swapped = img.d;
    swapped.format = 0x605;
    // Describes the same pixels with the chroma planes in the other order. The pitches must move
    // along: they are 32 and 36 here, so a driver that put back only the planes would fail the
    // byte comparison.
    std::swap(swapped.plane[1], swapped.plane[2]);
    std::swap(swapped.pitch[1], swapped.pitch[2]);
    EXPECT_EQ(PX_ProcessPreview(&planar), 0);
    EXPECT_EQ(PX_ProcessPreview(&swapped), 0);
    ASSERT_EQ(g.tracked.size(), 2u);
    EXPECT_TRUE(SameBytes(g.tracked[0], g.tracked[1]));
    ASSERT_EQ(g.resets.size(), 2u);
    EXPECT_TRUE(SameBytes(g.resets[0].image, g.resets[1].image));
    // A frame that is already planar goes through with its descriptor unchanged, so both frames
    // are held to the caller's planar record.
    EXPECT_TRUE(SameBytes(g.resets[0].image, planar));
    ASSERT_EQ(g.processImages.size(), 2u);
    EXPECT_TRUE(SameBytes(g.processImages[0], g.processImages[1]));
    // The 0x605 frame counts as the same geometry as the 0x601 one, so switching between the two
    // does not cost a new tracker start.
    EXPECT_EQ(g.trackerInits.size(), 1u);
    // The caller's record is not changed.
    EXPECT_EQ(swapped.format, 0x605u);
}

TEST_F(PreviewDriver, TrackedFacesReachTheReset)
{
    g.faces = {{1, 2, 30, 40}, {50, 5, 60, 20}};
    // The tracker gives one orientation for the whole frame, so code 3 must show up as a roll of
    // 270 on both faces.
    g.orientation = 3;
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    EXPECT_EQ(PX_ProcessPreview(&img.d), 0);
    ASSERT_EQ(g.resets.size(), 1u);
    const Reset& r = g.resets[0];
    EXPECT_EQ(r.flags, 0x110303u);
    ASSERT_EQ(r.faces.count, 2);
    EXPECT_EQ(r.faces.rect[1].left, 50);
    EXPECT_EQ(r.faces.rect[1].bottom, 20);
    EXPECT_EQ(r.faces.roll[0], 270);
    EXPECT_EQ(r.faces.roll[1], 270);
}

TEST_F(PreviewDriver, TrackerFaceCountsAreChecked)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    g.faces = {{0, 0, 8, 8}};
    g.overrideCount = true;
    g.reportedCount = 200;  // beyond the five rectangles of the result array
    EXPECT_EQ(PX_ProcessPreview(&img.d), 0);
    ASSERT_EQ(g.resets.size(), 1u);
    // The reported 200 is cut to the five rectangles that the array holds; otherwise the driver
    // would read past its end.
    EXPECT_EQ(g.resets[0].faces.count, 5);

    // A negative count is handled as no face at all. So is the failed detection below: its own
    // code 5 is not passed on, the caller gets -10.
    g.reportedCount = -3;
    EXPECT_EQ(PX_ProcessPreview(&img.d), -10);
    g.overrideCount = false;
    g.detectResult = 5;
    EXPECT_EQ(PX_ProcessPreview(&img.d), -10);
    EXPECT_EQ(g.resets.size(), 1u);
}

TEST_F(PreviewDriver, FailedTrackerStartIsReportedAndTriedAgainAfterABackOff)
{
    // Each start takes the tracker's 10 MB arena: a failed one is tried again after 30 frames of the
    // same geometry, not on every frame.
    const int kBackOff = 30;
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    g.initResult = 4;
    EXPECT_EQ(PX_ProcessPreview(&img.d), 4);
    // The call above made the one real attempt. These 30 are answered with the remembered code 4,
    // without a start and without a detection.
    for (int i = 0; i < kBackOff; ++i) {
        EXPECT_EQ(PX_ProcessPreview(&img.d), 4) << i;
    }
    EXPECT_EQ(g.trackerInits.size(), 1u);
    EXPECT_TRUE(g.tracked.empty());
    g.initResult = 0;
    g.faces = {{0, 0, 8, 8}};
    // Call 32 for this geometry: one failed start, 30 waiting frames, and now the second start,
    // which succeeds and processes the frame at once.
    EXPECT_EQ(PX_ProcessPreview(&img.d), 0);
    EXPECT_EQ(g.trackerInits.size(), 2u);
    // Each start sets the output priority, whatever the tracker answered.
    EXPECT_EQ(g.priorities, (std::vector<uint32_t>{2, 2}));
}

TEST_F(PreviewDriver, FailedTrackerStartIsTriedAtOnceForAnotherGeometryOrEngineRun)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    Image other(32, 24);
    g.initResult = 4;
    EXPECT_EQ(PX_ProcessPreview(&img.d), 4);
    // The wait belongs to the geometry that failed. A 32 x 24 frame is tried immediately, which
    // makes two starts.
    EXPECT_EQ(PX_ProcessPreview(&other.d), 4);
    EXPECT_EQ(g.trackerInits.size(), 2u);
    EXPECT_EQ(g.trackerInits.back().frame.width, 32);
    // A new engine run forgets the failure.
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    g.initResult = 0;
    g.faces = {{0, 0, 8, 8}};
    // This geometry failed on its last frame and would still be waiting, answering 4. The restart
    // of the engine cleared that, so the third start happens here.
    EXPECT_EQ(PX_ProcessPreview(&other.d), 0);
    EXPECT_EQ(g.trackerInits.size(), 3u);
}

TEST_F(PreviewDriver, EnablesEachNonZeroLevelInOrder)
{
    // Pairs a set of levels with the features that must be switched on, in order. For levels 5, 0
    // and 7 two updates are expected: slender face at 5 first, then eyes at 7.
    struct Case {
        BEAUTY_PARAM levels;
        std::vector<int> order;  // 0 slender, 1 soften, 2 eye
    } cases[] = {
        {Levels(0, 0, 0), {}},
        {Levels(30, 60, 10), {0, 1, 2}},
        {Levels(0, 45, 0), {1}},
        {Levels(5, 0, 7), {0, 2}},
    };
    g.faces = {{0, 0, 8, 8}};
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    for (const Case& c : cases) {
        // Changes the levels while the engine runs; they must apply to the very next frame without
        // a restart.
        PX_SetParameter(&c.levels);
        g.updates.clear();
        g.processed.clear();
        EXPECT_EQ(PX_ProcessPreview(&img.d), 0);
        ASSERT_EQ(g.updates.size(), c.order.size());
        const int32_t values[3] = {c.levels.slenderFaceLevel, c.levels.skinSoftenLevel, c.levels.eyeEnlargementLevel};
        for (size_t i = 0; i < c.order.size(); ++i) {
            const FaceParam& p = g.updates[i];
            const int feature = c.order[i];
            // Lays out the named fields in the numbering used by order, so that a feature number
            // can index the status, the level and the expected value alike.
            const uint32_t status[3] = {p.slenderFaceStatus, p.skinSoftenStatus, p.eyeEnlargeStatus};
            const int32_t level[3] = {p.slenderFaceLevel, p.skinSoftenLevel, p.eyeEnlargeLevel};
            EXPECT_EQ(status[feature], VNR_ENABLE_ALL);
            EXPECT_EQ(level[feature], values[feature]);
        }
        ASSERT_EQ(g.processed.size(), 1u);
        const FaceParam& last = g.processed[0];
        // Checks the disabled features too. The record has to start anew from the reset on each
        // frame: after levels 30, 60 and 10, the case 0, 45 and 0 must not still have slender face
        // enabled.
        EXPECT_EQ(last.slenderFaceStatus, values[0] ? VNR_ENABLE_ALL : VNR_DISABLE_ALL);
        EXPECT_EQ(last.skinSoftenStatus, values[1] ? VNR_ENABLE_ALL : VNR_DISABLE_ALL);
        EXPECT_EQ(last.eyeEnlargeStatus, values[2] ? VNR_ENABLE_ALL : VNR_DISABLE_ALL);
    }
}

TEST_F(PreviewDriver, FailedUpdateEndsTheFrame)
{
    g.faces = {{0, 0, 8, 8}};
    const BEAUTY_PARAM levels = Levels(10, 20, 30);
    PX_SetParameter(&levels);
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    g.updateResult = -903;
    Image img(64, 48);
    EXPECT_EQ(PX_ProcessPreview(&img.d), -903);
    // Three levels are set, so three updates would normally follow. One recorded update proves
    // that the driver stopped at the first failure, and the retouch is not run either.
    EXPECT_EQ(g.updates.size(), 1u);
    EXPECT_TRUE(g.processed.empty());
    g.updateResult = 0;
    // Updates succeed again, and now the result of the retouch itself must become the answer of
    // the call.
    g.processResult = -101;
    EXPECT_EQ(PX_ProcessPreview(&img.d), -101);
}

TEST_F(PreviewDriver, SettingsBeforeTheStartAreKept)
{
    const BEAUTY_PARAM levels = Levels(0, 55, 0);
    PX_SetParameter(&levels);
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    const __tag_rect face = {0, 0, 8, 8};
    const int32_t code = 1;
    Image img(64, 48);
    EXPECT_EQ(PX_ProcessPreviewWithFaces(&img.d, &face, &code, 1), 0);
    // Just one level is non-zero, so a single update carries it. Had PX_Init reset the settings
    // there would be none.
    ASSERT_EQ(g.updates.size(), 1u);
    EXPECT_EQ(g.updates[0].skinSoftenLevel, 55);
}

TEST_F(PreviewDriver, CallerFacesBypassTheTracker)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    const __tag_rect rects[8] = {{0, 0, 8, 8}, {1, 1, 9, 9}, {2, 2, 10, 10}, {3, 3, 11, 11},
                                 {4, 4, 12, 12}, {5, 5, 13, 13}, {6, 6, 14, 14}, {7, 7, 15, 15}};
    // Caller codes become angles: 1 is 0, 2 is 90, 3 is 270 and 4 is 180. Values outside 1 to 4,
    // here 7 and 0, are taken as 0 and do not fail the call.
    const int32_t codes[8] = {3, 2, 4, 1, 7, 0, 3, 3};
    EXPECT_EQ(PX_ProcessPreviewWithFaces(&img.d, rects, codes, 8), 0);
    // With a count of zero the arrays may be null. Unlike a tracked frame without faces, which
    // ends with -10, this one still runs the reset and the retouch with an empty list.
    EXPECT_EQ(PX_ProcessPreviewWithFaces(&img.d, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(g.trackerInits.empty());
    ASSERT_EQ(g.resets.size(), 2u);
    const int32_t rolls[8] = {270, 90, 180, 0, 0, 0, 270, 270};
    // All eight arrive: the limit of five applies to the tracker's array and not to faces supplied
    // by the caller.
    ASSERT_EQ(g.resets[0].faces.count, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(g.resets[0].faces.roll[i], rolls[i]) << i;
        EXPECT_EQ(g.resets[0].faces.rect[i].left, i);
    }
    EXPECT_EQ(g.resets[1].faces.count, 0);
    EXPECT_EQ(g.processed.size(), 2u);
}

TEST_F(PreviewDriver, RefusesBadArguments)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    // Nine real entries, so the case with count 9 is refused for passing the limit of eight and
    // not for any lack of data.
    const __tag_rect rects[9] = {};
    const int32_t codes[9] = {};
    struct Case {
        const char* name;
        const __tag_VSVL_OFFSCREEN* image;
        const __tag_rect* rects;
        const int32_t* codes;
        int32_t count;
    } cases[] = {
        {"nine faces", &img.d, rects, codes, 9},
        {"negative count", &img.d, rects, codes, -1},
        {"no rectangles", &img.d, nullptr, codes, 1},
        {"no orientation codes", &img.d, rects, nullptr, 2},
        {"no image", nullptr, rects, codes, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PX_ProcessPreviewWithFaces(c.image, c.rects, c.codes, c.count), 52) << c.name;
    }
    __tag_VSVL_OFFSCREEN empty = img.d;
    empty.width = 0;
    EXPECT_EQ(PX_ProcessPreview(nullptr), 52);
    // A descriptor without area is refused with the same code as a missing one.
    EXPECT_EQ(PX_ProcessPreview(&empty), 52);
    EXPECT_EQ(PX_SetParameter(nullptr), 52);
    EXPECT_TRUE(g.resets.empty());
}

TEST_F(PreviewDriver, StoppedEngineAnswersWithoutTouchingAnything)
{
    Image img(64, 48);
    // PX_Init is not called in this test, and the arguments are valid, so -1 reports the stopped
    // engine and nothing else.
    EXPECT_EQ(PX_ProcessPreview(&img.d), -1);
    const __tag_rect face = {0, 0, 8, 8};
    const int32_t code = 1;
    EXPECT_EQ(PX_ProcessPreviewWithFaces(&img.d, &face, &code, 1), -1);
    // Stopping an engine that is not running, even twice, must not reach VNR_Release.
    PX_Uninit();
    PX_Uninit();
    EXPECT_TRUE(g.trackerInits.empty());
    EXPECT_EQ(g.releases, 0);
}

TEST_F(PreviewDriver, SecondStartReplacesTheRunningEngine)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    // The second start released the context of the first. The one now running is released in
    // TearDown, after this check.
    EXPECT_EQ(g.releases, 1);
}

}  // namespace

namespace {

TEST_F(PreviewDriver, StillFacesAreFoldedToFourOrientations)
{
    // Seven faces: five come back, with every detector code folded.
    for (int32_t i = 0; i < 7; ++i) {
        // Each rectangle is shifted by its index, so the left edge tells which face came back in
        // which place.
        g.fdFaces.push_back({i, i, i + 10, i + 10});
    }
    const int32_t codes[][7] = {{7, 9, 12, 0, 3, 8, 1}, {1, 5, 6, 2, 10, 11, 4}};
    // What the first five codes of each row must become. In the first row 7 gives 2, 9 gives 4, 12
    // and 0 give 1, and 3 stays 3; the last two codes belong to faces beyond the limit.
    const int32_t folded[][5] = {{2, 4, 1, 1, 3}, {1, 1, 2, 2, 3}};
    for (int k = 0; k < 2; ++k) {
        g.fdCodes.assign(codes[k], codes[k] + 7);
        Image img(64, 48);
        __tag_rect rects[5] = {};
        int32_t orient[5] = {};
        int32_t count = -1;
        // Works without PX_Init: the call sets up its own detector and does not depend on the
        // preview engine.
        ASSERT_EQ(PX_GetFacesRect(&img.d, rects, orient, &count), 0);
        ASSERT_EQ(count, 5);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(orient[i], folded[k][i]) << "code " << codes[k][i];
            EXPECT_EQ(rects[i].left, i);
            EXPECT_EQ(rects[i].right, i + 10);
        }
    }
    EXPECT_EQ(g.fdMaxFaces, 5);
    EXPECT_EQ(g.fdPriorities, (std::vector<uint32_t>{2, 2}));
    // One release for each of the two calls, so no detector is kept from one still image to the
    // next.
    EXPECT_EQ(g.fdReleases, 2);
}

TEST_F(PreviewDriver, StillDetectionFailuresStopTheDriver)
{
    Image img(64, 48);
    __tag_rect rects[5];
    int32_t orient[5];
    int32_t count = -1;
    g.fdInitResult = 1;
    EXPECT_EQ(PX_GetFacesRect(&img.d, rects, orient, &count), 1);
    // The count started at -1, so 0 shows that it is written on failure too and a caller never
    // loops over stale results.
    EXPECT_EQ(count, 0);
    // A detector that did not start must not be released; the failed detection below, whose
    // detector did start, releases it once.
    EXPECT_EQ(g.fdReleases, 0);
    g.fdInitResult = 0;
    g.fdDetectResult = 2;
    EXPECT_EQ(PX_GetFacesRect(&img.d, rects, orient, &count), 2);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(g.fdReleases, 1);
    EXPECT_EQ(PX_GetFacesRect(nullptr, rects, orient, &count), 2);
    EXPECT_EQ(PX_GetFacesRect(&img.d, rects, orient, nullptr), 2);
}

TEST_F(PreviewDriver, StillImageEnablesEverySettingInOrder)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    const __tag_rect face = {10, 8, 40, 38};
    const int32_t orientation = PX_ORIENT_270;
    // Each of the eight settings gets a value of its own, so a level that lands in the wrong field
    // is noticed. The two colours are not settings that switch anything on.
    BEAUTY_PARAM s = {};
    s.slenderFaceLevel = 11;
    s.skinSoftenLevel = 12;
    s.eyeEnlargementLevel = 13;
    s.skinBrightLevel = 14;
    s.teethWhiteLevel = 15;
    s.blushLevel = 16;
    s.irisLevel = 17;
    s.deblemish = 99;
    s.irisColor = 0x123456;
    s.blushColor = 0x654321;
    // The output descriptor is the input itself, which asks for a retouch in place.
    ASSERT_EQ(PX_ProcessImage(&img.d, &face, &orientation, &s, &img.d), 0);
    ASSERT_EQ(g.resets.size(), 1u);
    EXPECT_EQ(g.resets[0].flags, VNR_RESET_FLAGS_STILL);
    EXPECT_EQ(g.resets[0].faces.count, 1);
    EXPECT_EQ(g.resets[0].faces.roll[0], 270);
    EXPECT_EQ(g.resets[0].faces.rect[0].left, 10);
    // Seven levels and the deblemish setting make eight updates. The colours travel with the iris
    // and blush updates and add none of their own.
    ASSERT_EQ(g.updates.size(), 8u);
    // The record accumulates, so the last one holds all the settings together. The reference is
    // good only until g is assigned again further down.
    const FaceParam& last = g.updates.back();
    EXPECT_EQ(g.updates[0].slenderFaceStatus, VNR_ENABLE_ALL);
    EXPECT_EQ(g.updates[0].slenderFaceLevel, 11);
    // A feature that is still off in one snapshot fixes the order: here softening has to come
    // after slender face, and below, iris colour after deblemish and teeth after iris colour.
    EXPECT_NE(g.updates[0].skinSoftenStatus, VNR_ENABLE_ALL);
    EXPECT_EQ(g.updates[4].deblemishStatus, VNR_ENABLE_ALL);
    EXPECT_NE(g.updates[4].eyeColorStatus, VNR_ENABLE_ALL);
    EXPECT_EQ(g.updates[5].eyeColor, 0x123456);
    EXPECT_NE(g.updates[5].teethWhiteStatus, VNR_ENABLE_ALL);
    EXPECT_EQ(last.skinSoftenLevel, 12);
    EXPECT_EQ(last.eyeEnlargeLevel, 13);
    EXPECT_EQ(last.skinBrightLevel, 14);
    EXPECT_EQ(last.eyeColorLevel, 17);
    EXPECT_EQ(last.teethWhiteLevel, 15);
    EXPECT_EQ(last.blushStatus, VNR_ENABLE_ALL);
    // Level and colour are lists in the integrator's record; the driver fills one entry of each
    // and must set both counts to 1.
    EXPECT_EQ(last.blushLevels[0], 16);
    EXPECT_EQ(last.blushLevelCount, 1);
    EXPECT_EQ(last.blushColors[0], 0x654321);
    EXPECT_EQ(last.blushColorCount, 1);
    ASSERT_EQ(g.processed.size(), 1u);
    // The retouch got the caller's own luma plane, so a planar image is not copied to an
    // intermediate buffer.
    EXPECT_EQ(g.processImages[0].plane[0], img.d.plane[0]);

    // All zero: no update, and the chain runs with what the reset left.
    g = Fake();
    const BEAUTY_PARAM zero = {};
    EXPECT_EQ(PX_ProcessImage(&img.d, &face, &orientation, &zero, &img.d), 0);
    EXPECT_TRUE(g.updates.empty());
    EXPECT_EQ(g.processed.size(), 1u);
    // A failed update ends the call with its code.
    g = Fake();
    g.updateResult = -7;
    EXPECT_EQ(PX_ProcessImage(&img.d, &face, &orientation, &s, &img.d), -7);
    EXPECT_EQ(g.updates.size(), 1u);
    EXPECT_TRUE(g.processed.empty());
}

TEST_F(PreviewDriver, StillImageNeedsAnOutputAndAStartedEngine)
{
    Image img(64, 48);
    const __tag_rect face = {10, 8, 40, 38};
    const int32_t orientation = 1;
    const BEAUTY_PARAM s = {};
    __tag_VSVL_OFFSCREEN out = img.d;
    out.plane[0] = nullptr;
    // The engine is not started here, yet the answer is -11: the output is checked before the
    // engine state. With a usable output the same call gives -1.
    EXPECT_EQ(PX_ProcessImage(&img.d, &face, &orientation, &s, &out), -11);
    EXPECT_EQ(PX_ProcessImage(&img.d, &face, &orientation, &s, &img.d), -1);
    EXPECT_TRUE(g.resets.empty());
}

// A 0x802 image is retouched as packed 4:2:2 and lands in the output's planes; the input stays.
TEST_F(PreviewDriver, StillTwoPlaneImageRoundTripsThroughPackedBuffer)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    const int32_t w = 62, h = 46;
    // Fills the given vectors and returns a descriptor that points into them, so they must not be
    // resized afterwards. The pitches are 64 and 68 for a width of 62, so mixing up pitch and
    // width, or one pitch with the other, breaks the comparison.
    auto make = [&](std::vector<uint8_t>& y, std::vector<uint8_t>& vu, uint32_t seed) {
        y.resize(static_cast<size_t>(w + 2) * h);
        vu.resize(static_cast<size_t>(w + 6) * (h / 2));
        for (size_t i = 0; i < y.size(); ++i) {
            y[i] = static_cast<uint8_t>(i * 31 + seed);
        }
        for (size_t i = 0; i < vu.size(); ++i) {
            vu[i] = static_cast<uint8_t>(i * 17 + seed);
        }
        __tag_VSVL_OFFSCREEN d = {};
        d.format = PX_FMT_NV21;
        d.width = w;
        d.height = h;
        d.pitch[0] = w + 2;
        d.pitch[1] = w + 6;
        d.plane[0] = y.data();
        d.plane[1] = vu.data();
        return d;
    };
    std::vector<uint8_t> y, vu, oy, ovu;
    __tag_VSVL_OFFSCREEN in = make(y, vu, 1);
    // Another seed makes the output start 199 away from the input at each byte, so a byte that was
    // never written cannot pass for the expected input plus 1.
    __tag_VSVL_OFFSCREEN out = make(oy, ovu, 200);
    const std::vector<uint8_t> y0 = y, vu0 = vu;
    // The stand-in retouch brightens the luma of the packed image.
    g.retouch = [](const __tag_VSVL_OFFSCREEN* image) {
        EXPECT_EQ(image->format, static_cast<uint32_t>(PX_FMT_YUYV));
        for (int32_t r = 0; r < image->height; ++r) {
            for (int32_t x = 0; x < image->width; ++x) {
                // In the packed layout luma sits in the even bytes, so pixel x is at 2 * x. The
                // chroma bytes between are left alone, which is why the output's chroma must equal
                // the input's.
                uint8_t& v = image->plane[0][r * image->pitch[0] + 2 * x];
                v = static_cast<uint8_t>(v + 1);
            }
        }
    };
    const __tag_rect face = {10, 8, 40, 38};
    const int32_t orientation = 1;
    const BEAUTY_PARAM s = {};
    ASSERT_EQ(PX_ProcessImage(&in, &face, &orientation, &s, &out), 0);
    ASSERT_EQ(g.processImages.size(), 1u);
    // The packed pitch is twice the luma pitch and not twice the width: 128 bytes for a pitch of
    // 64.
    EXPECT_EQ(g.processImages[0].pitch[0], 2 * (w + 2));
    EXPECT_EQ(y, y0);
    EXPECT_EQ(vu, vu0);
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t x = 0; x < w; ++x) {
            // Compares the 62 visible pixels of a row and leaves the padding out. The sum is cast
            // back to a byte because the retouch wraps 255 to 0.
            ASSERT_EQ(oy[r * (w + 2) + x], static_cast<uint8_t>(y0[r * (w + 2) + x] + 1)) << x << "," << r;
        }
    }
    for (int32_t r = 0; r < h / 2; ++r) {
        for (int32_t x = 0; x < w; ++x) {
            // Packed 4:2:2 carries chroma for each luma row, the two-plane format for every second
            // one. Going there and back must return the original values, with no blending between
            // rows.
            ASSERT_EQ(ovu[r * (w + 6) + x], vu0[r * (w + 6) + x]) << x << "," << r;
        }
    }
}

// A face reset that fails (no outline model, say) is the still call's answer: no effect runs.
TEST_F(PreviewDriver, StillImageReportsAFailedReset)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    const __tag_rect face = {10, 8, 40, 38};
    const int32_t orientation = 1;
    // All three levels are set, so the missing updates below can come only from the failed reset.
    const BEAUTY_PARAM s = Levels(60, 60, 60);
    g.resetResult = VNR_ERR_NO_OUTLINE_MODEL;
    EXPECT_EQ(PX_ProcessImage(&img.d, &face, &orientation, &s, &img.d), VNR_ERR_NO_OUTLINE_MODEL);
    EXPECT_EQ(g.resets.size(), 1u);
    EXPECT_TRUE(g.updates.empty());
    EXPECT_TRUE(g.processed.empty());
}

// Levels beyond 0 to 100 are brought to the nearer end.
TEST_F(PreviewDriver, SettingsLevelsAreClampedToTheirRange)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    Image img(64, 48);
    const __tag_rect face = {10, 8, 40, 38};
    const int32_t orientation = 1;
    // The expected results are 100, 0 and 100. The middle level becomes 0 and so counts as
    // switched off, which leaves two updates instead of three.
    BEAUTY_PARAM s = Levels(150, -5, 2000000000);
    // Out-of-range levels are adjusted and not refused: the call still answers 0.
    ASSERT_EQ(PX_SetParameter(&s), 0);
    ASSERT_EQ(PX_ProcessPreviewWithFaces(&img.d, &face, &orientation, 1), 0);
    ASSERT_EQ(g.updates.size(), 2u);
    EXPECT_EQ(g.updates[0].slenderFaceLevel, 100);
    EXPECT_NE(g.updates[0].skinSoftenStatus, VNR_ENABLE_ALL);
    EXPECT_EQ(g.updates[1].eyeEnlargeLevel, 100);
    // The still path takes its own record: the same limits.
    g = Fake();
    s = Levels(0, 0, 0);
    s.skinBrightLevel = 1000;
    s.blushLevel = -1;
    s.irisColor = -7;  // colours are not levels
    ASSERT_EQ(PX_ProcessImage(&img.d, &face, &orientation, &s, &img.d), 0);
    // Brightness 1000 is cut to 100 and gives the one update. Blush at -1 becomes 0, and the iris
    // colour brings no update while its level is 0.
    ASSERT_EQ(g.updates.size(), 1u);
    EXPECT_EQ(g.updates[0].skinBrightLevel, 100);
    EXPECT_NE(g.updates[0].blushStatus, VNR_ENABLE_ALL);
}

// Descriptors are checked where they enter: every plane the format needs, pitches that hold a row,
// and known formats; nothing reaches the integrator otherwise.
TEST_F(PreviewDriver, EntryPointsRefuseDescriptorsThatDoNotHoldTheirImage)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    const __tag_rect face = {10, 8, 40, 38};
    const int32_t orientation = 1;
    const BEAUTY_PARAM s = Levels(60, 60, 60);
    std::vector<uint8_t> y(64 * 48), c(64 * 48);
    auto make = [&](uint32_t format) {
        __tag_VSVL_OFFSCREEN d = {};
        d.format = format;
        d.width = 64;
        d.height = 48;
        d.plane[0] = y.data();
        d.plane[1] = d.plane[2] = c.data();
        d.pitch[0] = 64;
        // The formats in the list need a chroma row as long as the width, 64 bytes; the rest need
        // half of it, 32. The two packed formats get a luma pitch of 128 below, two bytes for each
        // pixel.
        d.pitch[1] = d.pitch[2] = (format == 0x801 || format == 0x802 || format == 0x803 || format == 0x604) ? 64 : 32;
        if (format == 0x501 || format == 0x506) {
            d.pitch[0] = 128;
        }
        return d;
    };
    struct Case {
        const char* name;
        uint32_t format;
        // Damages one thing in an otherwise valid descriptor, so each refusal can be traced to
        // that field. Pitches such as 63, 31 and 127 are a single byte too short, which tests the
        // exact limit.
        std::function<void(__tag_VSVL_OFFSCREEN&)> spoil;
        // Two kinds of refusal: 52 for a known format whose planes, pitches or size do not fit,
        // and -101 for a format that is not accepted at all.
        int32_t result;
    };
    const Case cases[] = {
        {"0x601 without plane 1", 0x601, [](__tag_VSVL_OFFSCREEN& d) { d.plane[1] = nullptr; }, 52},
        {"0x601 without plane 2", 0x601, [](__tag_VSVL_OFFSCREEN& d) { d.plane[2] = nullptr; }, 52},
        {"0x605 without plane 2", 0x605, [](__tag_VSVL_OFFSCREEN& d) { d.plane[2] = nullptr; }, 52},
        {"0x802 without its chroma plane", 0x802, [](__tag_VSVL_OFFSCREEN& d) { d.plane[1] = nullptr; }, 52},
        {"0x801 chroma pitch below the width", 0x801, [](__tag_VSVL_OFFSCREEN& d) { d.pitch[1] = 63; }, 52},
        {"0x802 luma pitch below the width", 0x802, [](__tag_VSVL_OFFSCREEN& d) { d.pitch[0] = 63; }, 52},
        {"0x603 chroma pitch below half the width", 0x603, [](__tag_VSVL_OFFSCREEN& d) { d.pitch[2] = 31; }, 52},
        {"0x604 chroma pitch below the width", 0x604, [](__tag_VSVL_OFFSCREEN& d) { d.pitch[1] = 32; }, 52},
        {"0x501 pitch below two bytes a pixel", 0x501, [](__tag_VSVL_OFFSCREEN& d) { d.pitch[0] = 127; }, 52},
        {"negative pitch", 0x601, [](__tag_VSVL_OFFSCREEN& d) { d.pitch[0] = -64; }, 52},
        {"no luma plane", 0x601, [](__tag_VSVL_OFFSCREEN& d) { d.plane[0] = nullptr; }, 52},
        {"zero width", 0x601, [](__tag_VSVL_OFFSCREEN& d) { d.width = 0; }, 52},
        {"format 0xC01", 0xC01, [](__tag_VSVL_OFFSCREEN&) {}, -101},
        {"format 0x999", 0x999, [](__tag_VSVL_OFFSCREEN&) {}, -101},
        {"format 0", 0, [](__tag_VSVL_OFFSCREEN&) {}, -101},
        {"format 0x701", 0x701, [](__tag_VSVL_OFFSCREEN&) {}, -101},
        {"format 0x201", 0x201, [](__tag_VSVL_OFFSCREEN&) {}, -101},
    };
    for (const Case& k : cases) {
        g = Fake();
        __tag_VSVL_OFFSCREEN d = make(k.format);
        k.spoil(d);
        // The output is valid, so the answer has to come from the input.
        __tag_VSVL_OFFSCREEN out = make(0x802);
        EXPECT_EQ(PX_ProcessImage(&d, &face, &orientation, &s, &out), k.result) << k.name;
        // The three entry points must agree on the code, so a caller sees the same answer
        // whichever way the image comes in.
        EXPECT_EQ(PX_ProcessPreviewWithFaces(&d, &face, &orientation, 1), k.result) << k.name;
        EXPECT_EQ(PX_ProcessPreview(&d), k.result) << k.name;
        EXPECT_TRUE(g.resets.empty()) << k.name;
        EXPECT_TRUE(g.tracked.empty()) << k.name;
    }
    // Each format with its planes and pitches in order is taken.
    for (uint32_t format : {0x501u, 0x506u, 0x601u, 0x603u, 0x604u, 0x605u, 0x801u, 0x802u, 0x803u}) {
        g = Fake();
        __tag_VSVL_OFFSCREEN d = make(format);
        EXPECT_EQ(PX_ProcessPreviewWithFaces(&d, &face, &orientation, 1), 0) << std::hex << format;
    }
}

// The two-plane image through the packed buffer, with buffers of exactly the sizes the descriptors
// give (the sanitizer build sees any access beyond them).
TEST_F(PreviewDriver, StillTwoPlaneImageStaysInsideItsBuffers)
{
    ASSERT_EQ(PX_Init(64, 48, nullptr, nullptr), 0);
    const __tag_rect face = {10, 8, 40, 38};
    const int32_t orientation = 1;
    const BEAUTY_PARAM s = {};
    struct Planes {
        std::vector<uint8_t> y, vu;
        __tag_VSVL_OFFSCREEN d = {};
        // Allocates pitch times rows and not a byte more, with the chroma rows rounded up: 46 luma
        // rows need 23 and an odd 47 would need 24.
        Planes(int32_t w, int32_t h, int32_t p0, int32_t p1, uint8_t fill)
            : y(static_cast<size_t>(p0) * h, fill), vu(static_cast<size_t>(p1) * ((h + 1) / 2), fill)
        {
            d.format = PX_FMT_NV21;
            d.width = w;
            d.height = h;
            d.pitch[0] = p0;
            d.pitch[1] = p1;
            d.plane[0] = y.data();
            d.plane[1] = vu.data();
        }
    };
    // An odd width with the luma pitch equal to the width: a packed row needs 4 x 31 bytes.
    {
        // Pixels are packed in pairs of four bytes, so 61 pixels take 31 pairs, or 124 bytes.
        // Twice the pitch of 61 is just 122, too short for a row, so the packed pitch must be
        // rounded up here.
        Planes in(61, 46, 61, 62, 90), out(61, 46, 61, 62, 0);
        EXPECT_EQ(PX_ProcessImage(&in.d, &face, &orientation, &s, &out.d), 0);
        // The very last luma byte, index 2805 of 2806: the odd column at the end of the bottom row
        // must be written too.
        EXPECT_EQ(out.y[61 * 45 + 60], 90);
    }
    // A luma pitch below the width is refused, and nothing is written.
    {
        g = Fake();
        Planes in(64, 48, 60, 64, 90), out(64, 48, 64, 64, 0);
        EXPECT_EQ(PX_ProcessImage(&in.d, &face, &orientation, &s, &out.d), 52);
        EXPECT_TRUE(g.resets.empty());
        // The input is filled with 90 and the output with 0, so a full count of zeros means that
        // no input pixel was copied before the refusal.
        EXPECT_EQ(std::count(out.y.begin(), out.y.end(), 0), static_cast<long>(out.y.size()));
    }
    // An output smaller than the input, or with shorter rows, or without its chroma plane, is refused.
    const struct {
        const char* name;
        // Width, height, luma pitch and chroma pitch. The short rows case has 62 chroma bytes
        // where a 64 pixel row needs 64; its luma plane is in order.
        int32_t w, h, p0, p1;
        bool chroma;
    } outputs[] = {{"lower", 64, 40, 64, 64, true},   {"narrower", 60, 48, 60, 60, true},
                   {"short rows", 64, 48, 64, 62, true}, {"no chroma", 64, 48, 64, 64, false}};
    for (const auto& o : outputs) {
        g = Fake();
        Planes in(64, 48, 64, 64, 90), out(o.w, o.h, o.p0, o.p1, 0);
        if (!o.chroma) {
            out.d.plane[1] = nullptr;
        }
        // The input is valid in all four cases, so 52 is the verdict on the output, and it must
        // come before the reset and before anything is written.
        EXPECT_EQ(PX_ProcessImage(&in.d, &face, &orientation, &s, &out.d), 52) << o.name;
        EXPECT_TRUE(g.resets.empty()) << o.name;
        EXPECT_EQ(std::count(out.y.begin(), out.y.end(), 0), static_cast<long>(out.y.size())) << o.name;
    }
}

}  // namespace
