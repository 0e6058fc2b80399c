// The plug-in shell over a recording stand-in of the engine-facing functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "PlugInParameters.h"
#include "pexlin_plugin.h"
#include "px_engine.h"
#include "shell_test_support.h"

namespace {

// Record of what reached the engine functions below. Descriptors and parameters are stored by
// value, so they outlive the caller's structs, but the plane pointers inside a stored frame still
// point into the test's own buffers.
struct Recorder {
    int inits = 0;
    int uninits = 0;
    std::vector<BEAUTY_PARAM> params;
    std::vector<__tag_VSVL_OFFSCREEN> frames;
    int32_t initResult = 0;
    // Differs from 0, 5 and 52, the codes the tests expect from the shell itself, so a -10 coming
    // back shows that the frame reached the engine function and its result was passed on.
    int32_t previewResult = -10;
    // Calls inside the stand-in at this moment; more than one means two callers overlapped.
    shell_test::OverlapWatch watch;
};

// Global because the C functions below get no context argument. The state therefore survives from
// one test to the next until SetUp resets it.
Recorder g_rec;

// Yields on entry to widen the window in which a second caller would be seen.
class Inside : public shell_test::OverlapWatch::Scope {
public:
    Inside() : Scope(g_rec.watch, 50) {}
};

}  // namespace

extern "C" {
int32_t PX_Init(int32_t, int32_t, const void*, const void*)
{
    // Declared first, so the counter and the result are both touched while this call is marked as
    // being inside.
    Inside in;
    // Counted before the result is known: a start that fails still adds one, which the retry tests
    // rely on.
    ++g_rec.inits;
    return g_rec.initResult;
}
int32_t PX_Uninit(void)
{
    Inside in;
    ++g_rec.uninits;
    return 0;
}
int32_t PX_SetParameter(const BEAUTY_PARAM* param)
{
    Inside in;
    g_rec.params.push_back(*param);
    return 0;
}
int32_t PX_ProcessPreview(const __tag_VSVL_OFFSCREEN* image)
{
    Inside in;
    g_rec.frames.push_back(*image);
    return g_rec.previewResult;
}
// Leaves no trace in the record: the frame expectations count calls to PX_ProcessPreview alone.
int32_t PX_ProcessPreviewWithFaces(const __tag_VSVL_OFFSCREEN*, const __tag_rect*, const int32_t*, int32_t)
{
    return 0;
}
}

namespace {

using android::PlugInParameters;
using shell_test::Frame;
using shell_test::Levels;
using shell_test::Params;
using shell_test::SameBytes;

// Gives each test one opened and initialised object, with no input size set yet and hence no
// engine start.
class PlugInShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset before the object is opened, because closing the previous test's object may itself
        // have added an uninit.
        g_rec.inits = g_rec.uninits = 0;
        g_rec.params.clear();
        g_rec.frames.clear();
        g_rec.initResult = 0;
        g_rec.previewResult = -10;
        g_rec.watch.overlapped = false;
        ASSERT_EQ(IEPlugIn_Open(&handle, nullptr, nullptr), 0);
        ASSERT_EQ(IEPlugIn_Init(handle), 0);
    }
    // Also runs after a failed SetUp or a test that left the handle null, so Close has to accept
    // null.
    void TearDown() override { IEPlugIn_Close(handle); }

    // Brings the engine up with the default levels and then forgets the calls that took, so a test
    // counts only what it causes itself. Recorded frames are not cleared. A failed assertion here
    // leaves this helper only, not the calling test.
    void Start(const char* size = "1280x720")
    {
        ASSERT_EQ(IEPlugIn_SetParameters(handle, Params(size, 30, 30, 0)), 0);
        g_rec.inits = g_rec.uninits = 0;
        g_rec.params.clear();
    }

    void* handle = nullptr;
};

TEST_F(PlugInShell, InitPublishesDefaults)
{
    const PlugInParameters* p = IEPlugIn_GetParameters(handle);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getInt(android::KEY_MM_PLUGIN_SLENDERFACE_LEVEL), 30);
    EXPECT_EQ(p->getInt(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL), 30);
    EXPECT_EQ(p->getInt(android::KEY_MM_PLUGIN_EYEENLARGMENET_LEVEL), 0);
    EXPECT_STREQ(p->get(android::KEY_MM_PLUGIN_INPUT_SIZE), "0x0");
    EXPECT_STREQ(p->get(android::KEY_MM_PLUGIN_PAUSED_STATUS), "false");
}

TEST_F(PlugInShell, NullHandlesAreAnswered)
{
    EXPECT_EQ(IEPlugIn_Open(nullptr, nullptr, nullptr), 52);
    EXPECT_EQ(IEPlugIn_Init(nullptr), 52);
    EXPECT_EQ(IEPlugIn_SetParameters(nullptr, Params("1280x720", 1, 2, 3)), 0);
    EXPECT_EQ(IEPlugIn_GetParameters(nullptr), nullptr);
    Frame frame(64, 48);
    EXPECT_EQ(IEPlugIn_ProcessFrame(nullptr, &frame.f), 52);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, nullptr), 52);
    EXPECT_EQ(IEPlugIn_UnInit(nullptr), 0);
    EXPECT_EQ(IEPlugIn_getCapability(nullptr), 0);
    IEPlugIn_Close(nullptr);
    // A handle that is not null but leads to a null pointer must be refused like a null one.
    void* empty = nullptr;
    EXPECT_EQ(IEPlugIn_Init(&empty), 52);
    // Holds for SetUp as well: opening and initialising an object does not start the engine, since
    // no size is known.
    EXPECT_EQ(g_rec.inits, 0);
}

// The levels here equal the defaults, yet they are handed over once: a freshly started engine gets
// them whether or not they changed.
TEST_F(PlugInShell, StartHandsTheLevelsToTheDriver)
{
    ASSERT_EQ(IEPlugIn_SetParameters(handle, Params("1280x720", 30, 30, 0)), 0);
    EXPECT_EQ(g_rec.inits, 1);
    ASSERT_EQ(g_rec.params.size(), 1u);
    EXPECT_TRUE(SameBytes(g_rec.params[0], Levels(30, 30, 0)));

    // Size and level in one call: one start, one hand-over of the new levels.
    void* other = nullptr;
    IEPlugIn_Close(handle);
    // Cleared at once, so that TearDown does not close the same object twice if the next Open
    // fails.
    handle = nullptr;
    ASSERT_EQ(IEPlugIn_Open(&other, nullptr, nullptr), 0);
    handle = other;
    g_rec.params.clear();
    // IEPlugIn_Init is not called on this object: Open alone is enough for parameters to start the
    // engine.
    ASSERT_EQ(IEPlugIn_SetParameters(handle, Params("640x480", 10, 30, 5)), 0);
    ASSERT_EQ(g_rec.params.size(), 1u);
    EXPECT_TRUE(SameBytes(g_rec.params[0], Levels(10, 30, 5)));
}

// The rows run in order on one object and build on each other, so moving one changes what later
// rows must expect. After the eye row the levels are 30, 60, 40; the zero row makes them 0, 60,
// 40; then 150 and 2000000000 are both cut to 100. The last row's 101 is cut before it is
// compared, so it equals the stored 100 and no call follows.
TEST_F(PlugInShell, LevelsReachTheDriverOnlyWhenChanged)
{
    Start();
    struct Case {
        const char* name;
        int slender, soften, eye;
        int calls;
        // Compared only when calls is 1; the rows without a call leave it empty.
        BEAUTY_PARAM expected;
    } cases[] = {
        {"soften 30 to 60", 30, 60, 0, 1, Levels(30, 60, 0)},
        {"same again", 30, 60, 0, 0, {}},
        {"minus one keeps every level", -1, -1, -1, 0, {}},
        {"eye raised", -1, -1, 40, 1, Levels(30, 60, 40)},
        {"zero is a level", 0, -1, -1, 1, Levels(0, 60, 40)},
        {"above 100 is taken as 100", 150, -1, 2000000000, 1, Levels(100, 60, 100)},
        {"100 again changes nothing", 100, -1, 101, 0, {}},
    };
    for (const Case& c : cases) {
        g_rec.params.clear();
        EXPECT_EQ(IEPlugIn_SetParameters(handle, Params("1280x720", c.slender, c.soften, c.eye)), 0) << c.name;
        // Fatal on a mismatch, because the next step reads the first element.
        ASSERT_EQ(static_cast<int>(g_rec.params.size()), c.calls) << c.name;
        if (c.calls == 1) {
            EXPECT_TRUE(SameBytes(g_rec.params[0], c.expected)) << c.name;
        }
        EXPECT_EQ(g_rec.inits, 0) << c.name;
    }
}

TEST_F(PlugInShell, FramesBeforeAnInputSizeAreSkipped)
{
    Frame frame(64, 48);
    // 5 is the answer for a skipped frame, as distinct from 52 for a refused one and 0 for a frame
    // of another kind.
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), 5);
    // The published "0x0" is no size either.
    ASSERT_EQ(IEPlugIn_SetParameters(handle, *IEPlugIn_GetParameters(handle)), 0);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), 5);
    EXPECT_EQ(g_rec.inits, 0);
    EXPECT_TRUE(g_rec.frames.empty());
}

TEST_F(PlugInShell, OtherKindsPassUntouched)
{
    Start("64x48");
    // The size matches the started one, so the kind, the third argument, is all that keeps this
    // frame from the driver.
    Frame frame(64, 48, 0);
    const std::vector<uint8_t> y = frame.y;
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), 0);
    EXPECT_TRUE(g_rec.frames.empty());
    EXPECT_EQ(frame.y, y);
}

TEST_F(PlugInShell, PreviewFramesGoToTheDriverAsPlanarDescriptors)
{
    Start("64x48");
    Frame frame(64, 48);
    frame.f.pitch[0] = 64;
    // Another value than the usual one, to show that the driver's result is returned as it is.
    g_rec.previewResult = 17;
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), 17);
    ASSERT_EQ(g_rec.frames.size(), 1u);
    const __tag_VSVL_OFFSCREEN& d = g_rec.frames[0];
    EXPECT_EQ(d.format, 0x601u);
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 48);
    for (int i = 0; i < 3; ++i) {
        // Equal pointers mean the driver works directly in the host's planes, not in a copy.
        EXPECT_EQ(d.plane[i], frame.f.plane[i]);
        EXPECT_EQ(d.pitch[i], frame.f.pitch[i]);
    }
    EXPECT_EQ(d.plane[3], nullptr);
    EXPECT_EQ(d.pitch[3], 0);
}

TEST_F(PlugInShell, NewFrameSizeRestartsOnce)
{
    Start("1280x720");
    Frame big(1920, 1080);
    // The frame that brings the new size is not lost: the engine is stopped and started within
    // this call, and the same frame is then processed.
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &big.f), -10);
    EXPECT_EQ(g_rec.uninits, 1);
    EXPECT_EQ(g_rec.inits, 1);
    ASSERT_EQ(g_rec.frames.size(), 1u);
    EXPECT_EQ(g_rec.frames[0].width, 1920);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &big.f), -10);
    EXPECT_EQ(g_rec.inits, 1);
    EXPECT_EQ(g_rec.frames.size(), 2u);
}

TEST_F(PlugInShell, FailedStartIsTriedAgain)
{
    g_rec.initResult = -1;
    // The failure is reported even though a level changed in the same call.
    EXPECT_EQ(IEPlugIn_SetParameters(handle, Params("64x48", 30, 70, 0)), -1);
    EXPECT_TRUE(g_rec.params.empty());
    Frame frame(64, 48);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), 5);
    EXPECT_EQ(g_rec.inits, 2);

    g_rec.initResult = 0;
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), -10);
    EXPECT_EQ(g_rec.inits, 3);
    ASSERT_EQ(g_rec.params.size(), 1u);
    EXPECT_TRUE(SameBytes(g_rec.params[0], Levels(30, 70, 0)));

    // A failed restart inside a frame is tried again by the next frame of the same size.
    g_rec.initResult = -201;
    Frame other(32, 32);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &other.f), 5);
    g_rec.initResult = 0;
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &other.f), -10);
    // One frame of 64x48 and one of 32x32; the frame whose restart failed never reached the
    // driver.
    EXPECT_EQ(g_rec.frames.size(), 2u);

    // And a parameter call, with the same size or none, also tries again.
    g_rec.initResult = -1;
    EXPECT_EQ(IEPlugIn_SetParameters(handle, Params("16x16", 30, 70, 0)), -1);
    // While running, a repeated size starts nothing, but after a failed start it has to try again
    // and report the new failure.
    EXPECT_EQ(IEPlugIn_SetParameters(handle, Params("16x16", 30, 70, 0)), -1);
    g_rec.initResult = 0;
    const int before = g_rec.inits;
    // Without a size in the call, the stored 16x16 is used for the retry.
    EXPECT_EQ(IEPlugIn_SetParameters(handle, Params(nullptr, 30, 70, 0)), 0);
    EXPECT_EQ(g_rec.inits, before + 1);
    Frame tiny(16, 16);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &tiny.f), -10);
}

TEST_F(PlugInShell, UnInitStopsUntilTheNextParameters)
{
    Start("64x48");
    EXPECT_EQ(IEPlugIn_UnInit(handle), 0);
    EXPECT_EQ(g_rec.uninits, 1);
    Frame frame(64, 48);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), 5);
    Frame other(32, 32);
    // Unlike after a failed start, a frame does not bring the engine back after UnInit, not even
    // one with a new size. Only parameters do.
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &other.f), 5);
    EXPECT_EQ(g_rec.inits, 0);
    // A host that stops and starts the plug-in gives the size it ran with: the engine starts again.
    EXPECT_EQ(IEPlugIn_Init(handle), 0);
    EXPECT_EQ(IEPlugIn_SetParameters(handle, Params("64x48", 30, 30, 0)), 0);
    EXPECT_EQ(g_rec.inits, 1);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), -10);
    // Running, the same size does not restart it.
    EXPECT_EQ(IEPlugIn_SetParameters(handle, Params("64x48", 30, 30, 0)), 0);
    EXPECT_EQ(g_rec.inits, 1);
    EXPECT_EQ(IEPlugIn_SetParameters(handle, Params("32x32", 30, 30, 0)), 0);
    EXPECT_EQ(g_rec.inits, 2);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &other.f), -10);
}

TEST_F(PlugInShell, PausedFramesAreSkipped)
{
    ASSERT_EQ(IEPlugIn_SetParameters(handle, Params("64x48", 30, 30, 0, "true")), 0);
    Frame frame(64, 48);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), 5);
    // The size is unchanged here; lifting the pause is enough for the next frame to go through.
    ASSERT_EQ(IEPlugIn_SetParameters(handle, Params("64x48", 30, 30, 0, "false")), 0);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), -10);
}

// Each row spoils one field of an otherwise good 64x48 frame, with pitches just below the limit:
// 63 for a width of 64, and 31 for the half width of 32. Several rows also change the size, so the
// zero init and uninit counts at the end show that a frame is checked before its size can cause a
// restart.
TEST_F(PlugInShell, RefusesBadFramesUntouched)
{
    Start("64x48");
    struct Case {
        const char* name;
        void (*spoil)(HostFrame&);
    } cases[] = {
        {"no Y plane", [](HostFrame& f) { f.plane[0] = nullptr; }},
        {"no U plane", [](HostFrame& f) { f.plane[1] = nullptr; }},
        {"no V plane", [](HostFrame& f) { f.plane[2] = nullptr; }},
        {"zero width", [](HostFrame& f) { f.width = 0; }},
        {"negative height", [](HostFrame& f) { f.height = -48; }},
        {"odd width", [](HostFrame& f) { f.width = 63; }},
        {"odd height", [](HostFrame& f) { f.height = 47; }},
        {"Y pitch below the width", [](HostFrame& f) { f.pitch[0] = 63; }},
        {"U pitch below half the width", [](HostFrame& f) { f.pitch[1] = 31; }},
        {"V pitch negative", [](HostFrame& f) { f.pitch[2] = -32; }},
    };
    for (const Case& c : cases) {
        Frame frame(64, 48);
        c.spoil(frame.f);
        const std::vector<uint8_t> y = frame.y;
        EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), 52) << c.name;
        EXPECT_EQ(frame.y, y) << c.name;
    }
    EXPECT_TRUE(g_rec.frames.empty());
    EXPECT_EQ(g_rec.inits, 0);
    EXPECT_EQ(g_rec.uninits, 0);
}

TEST_F(PlugInShell, OnlyPreviewFramesThatAreProcessedAreExamined)
{
    // Skipped frames and frames of other kinds are not read: their fields are not judged.
    Frame early(64, 48);
    // This would earn 52 if it were looked at. The 5 below shows that the missing size is decided
    // first.
    early.f.plane[1] = nullptr;
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &early.f), 5);
    Start("64x48");
    Frame other(64, 48, 2);
    other.f.plane[0] = nullptr;
    other.f.pitch[2] = 0;
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &other.f), 0);
    EXPECT_TRUE(g_rec.frames.empty());
    EXPECT_EQ(g_rec.inits, 0);
}

TEST_F(PlugInShell, FramesOfOtherKindsNeverChangeTheSize)
{
    // A frame that is not checked may not restart the engine or set the size the next preview frame
    // is compared with.
    Start("64x48");
    Frame other(64, 48, 2);
    other.f.width = 0;
    other.f.height = -7;
    other.f.plane[0] = other.f.plane[1] = other.f.plane[2] = nullptr;
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &other.f), 0);
    EXPECT_EQ(g_rec.inits, 0);
    EXPECT_EQ(g_rec.uninits, 0);
    // Had the size of the other frame been stored, this one would differ from it and cause a
    // restart.
    Frame preview(64, 48);
    IEPlugIn_ProcessFrame(handle, &preview.f);
    EXPECT_EQ(g_rec.inits, 0);
    EXPECT_EQ(g_rec.uninits, 0);
    EXPECT_EQ(g_rec.frames.size(), 1u);
}

// Each text fails to give two positive numbers, and the call still succeeds: such a size is
// ignored, not treated as an error or as a reason to stop.
TEST_F(PlugInShell, ParametersWithoutAUsableSizeKeepTheEngine)
{
    Start("64x48");
    const char* const sizes[] = {nullptr, "", "abc", "64", "0x0", "64x0", "0x48", "-64x48"};
    for (const char* size : sizes) {
        EXPECT_EQ(IEPlugIn_SetParameters(handle, Params(size, 30, 30, 0)), 0) << (size ? size : "no key");
        EXPECT_EQ(g_rec.inits, 0) << (size ? size : "no key");
        EXPECT_EQ(g_rec.uninits, 0) << (size ? size : "no key");
    }
    // The stored size is still the last usable one: its frames do not restart the engine.
    Frame frame(64, 48);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), -10);
    EXPECT_EQ(g_rec.inits, 0);
}

// The engine serves one object at a time. The second object is turned away without disturbing the
// first, but its size and levels are remembered, so its next frame after the first object's UnInit
// starts the engine with 50, 50, 50.
TEST_F(PlugInShell, SecondObjectWaitsForTheEngine)
{
    Start("64x48");
    void* second = nullptr;
    ASSERT_EQ(IEPlugIn_Open(&second, nullptr, nullptr), 0);
    ASSERT_EQ(IEPlugIn_Init(second), 0);
    EXPECT_NE(IEPlugIn_SetParameters(second, Params("32x32", 50, 50, 50)), 0);
    EXPECT_EQ(g_rec.inits, 0);
    EXPECT_TRUE(g_rec.params.empty());
    Frame small(32, 32);
    EXPECT_EQ(IEPlugIn_ProcessFrame(second, &small.f), 5);
    EXPECT_EQ(g_rec.uninits, 0);

    // The first object is unaffected; once it stops, the second takes the engine.
    Frame frame(64, 48);
    EXPECT_EQ(IEPlugIn_ProcessFrame(handle, &frame.f), -10);
    EXPECT_EQ(IEPlugIn_UnInit(handle), 0);
    EXPECT_EQ(IEPlugIn_ProcessFrame(second, &small.f), -10);
    EXPECT_EQ(g_rec.inits, 1);
    ASSERT_EQ(g_rec.params.size(), 1u);
    EXPECT_TRUE(SameBytes(g_rec.params[0], Levels(50, 50, 50)));
    IEPlugIn_Close(second);
    // One stop came from the first object's UnInit and one from closing the second, which held the
    // engine by then.
    EXPECT_EQ(g_rec.uninits, 2);
}

// The recorder's vectors have no lock of their own, so this test depends on the shell letting one
// caller in at a time. They are read only after both threads have been joined.
TEST_F(PlugInShell, OneObjectSerialisesItsCallers)
{
    Start("64x48");
    // Holds both threads until each has been created, so that their loops run side by side.
    std::atomic<bool> go{false};
    auto frames = [&] {
        Frame frame(64, 48);
        while (!go) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 200; ++i) {
            IEPlugIn_ProcessFrame(handle, &frame.f);
        }
    };
    auto params = [&] {
        while (!go) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 200; ++i) {
            // Alternating sizes force restarts against the 64x48 frames, and the changing level
            // forces hand-overs, so that starts, stops, parameters and frames all compete.
            IEPlugIn_SetParameters(handle, Params(i % 2 ? "64x48" : "32x32", i % 100, 30, 0));
        }
    };
    std::thread a(frames);
    std::thread b(params);
    go = true;
    a.join();
    b.join();
    EXPECT_FALSE(g_rec.watch.overlapped);
    // Without a processed frame the overlap check would prove little.
    EXPECT_GT(g_rec.frames.size(), 0u);
}

TEST_F(PlugInShell, TypeAndCapabilityAreOne)
{
    EXPECT_EQ(IEPlugIn_GetType(), 1);
    // The same call with a null handle answers 0.
    EXPECT_EQ(IEPlugIn_getCapability(handle), 1);
}

}  // namespace
