// The shared library as the host uses it: loaded with dlopen, driven through its exported entry
// points. The calls the shell makes into the engine-facing functions are seen by defining those
// functions in this program: they interpose on those of a build of the library whose internal calls
// go through the dynamic linker, and then call its own. The library itself binds its internal calls
// inside (checked below).
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlugInParameters.h"
#include "pexlin_plugin.h"
#include "px_engine.h"
#include "shell_test_support.h"
#include "vft.h"

#ifndef PEXLIN_PLUGIN_LIBRARY
#error "PEXLIN_PLUGIN_LIBRARY names the library under test"
#endif

namespace {

// Opened on the first call and kept for the life of the process, so tests share one copy and its
// state. A failed load leaves null for good, since a static is initialised once; tests therefore
// assert on it before anything else. RTLD_NOW makes an unresolved function fail here rather than
// at its first call, and RTLD_LOCAL keeps this library's names from serving libraries loaded
// later.
void* Library()
{
    static void* lib = dlopen(PEXLIN_INTERPOSABLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return lib;
}

// The library as it ships.
void* ShippedLibrary()
{
    // A separate load from Library(), so a test can drive this build while the functions resolved
    // through Library() still belong to the other one.
    static void* lib = dlopen(PEXLIN_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return lib;
}

// Looking a name up through the library's own handle finds the library's definition, not the one
// this program defines under the same name. The interposers depend on that: a lookup in the global
// scope would return the interposer itself and recurse without end. Library() must have loaded
// first, because glibc treats a null handle as that global scope.
template <typename T>
T Resolve(const char* name)
{
    return reinterpret_cast<T>(dlsym(Library(), name));
}

// What reached the interposers since the last reset. Tests reset it by assigning Calls() without
// taking the lock, so a reset belongs only where no other thread is driving the library.
struct Calls {
    int inits = 0;
    int uninits = 0;
    int previews = 0;
    std::vector<BEAUTY_PARAM> params;
};
Calls g_calls;
// Guards g_calls and is held only while a call is recorded. Keeping it during the forwarded call
// would serialise the callers by itself and hide the very overlap that g_watch looks for.
std::mutex g_callsLock;

// Calls inside the engine-facing functions at this moment; more than one means two callers overlapped.
shell_test::OverlapWatch g_watch;

// Each interposer declares one as its first local. It is destroyed only after the return
// expression has been evaluated, so the watch covers the library's own work and not just the
// counting.
class Inside : public shell_test::OverlapWatch::Scope {
public:
    Inside() : Scope(g_watch) {}
};

}  // namespace

// C linkage keeps the names unmangled and default visibility lets them be exported; without
// either, the dynamic linker could not match them with the library's references and the calls
// would go past the counters.
#define INTERPOSE extern "C" __attribute__((visibility("default")))

// Counted before forwarding, so a start that the library refuses counts as well.
INTERPOSE int32_t PX_Init(int32_t w, int32_t h, const void* outline, const void* makeup)
{
    Inside in;
    {
        std::lock_guard<std::mutex> hold(g_callsLock);
        ++g_calls.inits;
    }
    return Resolve<int32_t (*)(int32_t, int32_t, const void*, const void*)>("PX_Init")(w, h, outline, makeup);
}

INTERPOSE int32_t PX_Uninit(void)
{
    Inside in;
    {
        std::lock_guard<std::mutex> hold(g_callsLock);
        ++g_calls.uninits;
    }
    return Resolve<int32_t (*)()>("PX_Uninit")();
}

// The levels are copied before the call is forwarded, so a test can compare them after the
// caller's structure is gone. The copy reads through param, which therefore must not be null here.
INTERPOSE int32_t PX_SetParameter(const BEAUTY_PARAM* param)
{
    Inside in;
    {
        std::lock_guard<std::mutex> hold(g_callsLock);
        g_calls.params.push_back(*param);
    }
    return Resolve<int32_t (*)(const BEAUTY_PARAM*)>("PX_SetParameter")(param);
}

// Counts frames that got as far as the driver. A frame the shell turns away on its own leaves the
// count at 0, which is how the tests tell a refusal by the shell from an answer by the driver.
INTERPOSE int32_t PX_ProcessPreview(const __tag_VSVL_OFFSCREEN* image)
{
    Inside in;
    {
        std::lock_guard<std::mutex> hold(g_callsLock);
        ++g_calls.previews;
    }
    return Resolve<int32_t (*)(const __tag_VSVL_OFFSCREEN*)>("PX_ProcessPreview")(image);
}

namespace {

using android::PlugInParameters;

// A default-constructed set takes its pointers from Library(). The member initialisers also run
// before the body of the other constructor, so building a set for another library still loads the
// interposable one first and then replaces each pointer.
struct EntryPoints {
    EntryPoints() = default;
    // The entry points of another loaded library.
    explicit EntryPoints(void* lib)
    {
        open = reinterpret_cast<IEPlugIn_Open_t>(dlsym(lib, "IEPlugIn_Open"));
        init = reinterpret_cast<IEPlugIn_Init_t>(dlsym(lib, "IEPlugIn_Init"));
        setParameters = reinterpret_cast<IEPlugIn_SetParameters_t>(dlsym(lib, "IEPlugIn_SetParameters"));
        getParameters = reinterpret_cast<IEPlugIn_GetParameters_t>(dlsym(lib, "IEPlugIn_GetParameters"));
        processFrame = reinterpret_cast<IEPlugIn_ProcessFrame_t>(dlsym(lib, "IEPlugIn_ProcessFrame"));
        getType = reinterpret_cast<IEPlugIn_GetType_t>(dlsym(lib, "IEPlugIn_GetType"));
        unInit = reinterpret_cast<IEPlugIn_UnInit_t>(dlsym(lib, "IEPlugIn_UnInit"));
        close = reinterpret_cast<IEPlugIn_Close_t>(dlsym(lib, "IEPlugIn_Close"));
        getCapability = reinterpret_cast<IEPlugIn_getCapability_t>(dlsym(lib, "IEPlugIn_getCapability"));
    }
    IEPlugIn_Open_t open = Resolve<IEPlugIn_Open_t>("IEPlugIn_Open");
    IEPlugIn_Init_t init = Resolve<IEPlugIn_Init_t>("IEPlugIn_Init");
    IEPlugIn_SetParameters_t setParameters = Resolve<IEPlugIn_SetParameters_t>("IEPlugIn_SetParameters");
    IEPlugIn_GetParameters_t getParameters = Resolve<IEPlugIn_GetParameters_t>("IEPlugIn_GetParameters");
    IEPlugIn_ProcessFrame_t processFrame = Resolve<IEPlugIn_ProcessFrame_t>("IEPlugIn_ProcessFrame");
    IEPlugIn_GetType_t getType = Resolve<IEPlugIn_GetType_t>("IEPlugIn_GetType");
    IEPlugIn_UnInit_t unInit = Resolve<IEPlugIn_UnInit_t>("IEPlugIn_UnInit");
    IEPlugIn_Close_t close = Resolve<IEPlugIn_Close_t>("IEPlugIn_Close");
    IEPlugIn_getCapability_t getCapability = Resolve<IEPlugIn_getCapability_t>("IEPlugIn_getCapability");

    // dlsym gives null for a missing name, so tests assert this before they call through any of
    // the pointers.
    bool Complete() const
    {
        return open && init && setParameters && getParameters && processFrame && getType && unInit && close &&
               getCapability;
    }
};

using shell_test::Levels;
using shell_test::Params;

// A planar 4:2:0 frame with random pixels.
struct Frame : shell_test::Frame {
    // Two frames of the same size and seed must start with equal pixels: the chroma comparison
    // builds both of its frames with seed 7 and relies on it.
    Frame(int32_t w, int32_t h, int32_t kind = HOST_FRAME_PREVIEW, unsigned seed = 1) : shell_test::Frame(w, h, kind)
    {
        Randomize(seed);
    }
};

// Collects what is written to standard error (the platform log) while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, so output written by the library is caught along with this
    // program's own. The flush comes first so that text already buffered still goes to the old
    // target. The redirection holds for the whole process, including other threads.
    StderrCapture()
    {
        fflush(stderr);
        mSaved = dup(2);
        mFile = tmpfile();
        dup2(fileno(mFile), 2);
    }
    ~StderrCapture() { Stop(); }
    // Can be called repeatedly: the first call restores standard error and reads the text, later
    // ones return the same text. The destructor uses this, so an early return from a test still
    // restores the stream.
    std::string Stop()
    {
        if (mFile != nullptr) {
            fflush(stderr);
            dup2(mSaved, 2);
            close(mSaved);
            // Descriptor 2 shared its file offset with mFile, so after logging the position is at
            // the end; reading from there would give nothing.
            rewind(mFile);
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, mFile)) > 0) {
                mText.append(buf, n);
            }
            fclose(mFile);
            mFile = nullptr;
        }
        return mText;
    }

private:
    int mSaved = -1;
    FILE* mFile = nullptr;
    std::string mText;
};

// The driver's descriptor of a host frame, with the chroma planes exchanged when swap is set.
__tag_VSVL_OFFSCREEN Describe(Frame& fr, uint32_t format, bool swap)
{
    __tag_VSVL_OFFSCREEN d = {};
    d.format = format;
    d.width = fr.f.width;
    d.height = fr.f.height;
    d.plane[0] = fr.y.data();
    d.plane[1] = swap ? fr.v.data() : fr.u.data();
    d.plane[2] = swap ? fr.u.data() : fr.v.data();
    d.pitch[0] = fr.f.pitch[0];
    d.pitch[1] = fr.f.pitch[1];
    d.pitch[2] = fr.f.pitch[2];
    return d;
}

// What a preview frame without a face answers: -10 from a running tracker, or the tracker's own
// code when it cannot be started for frames of this size.
int32_t NoFaceResult(int32_t width, int32_t height)
{
    auto create = Resolve<decltype(&VFT_InitialFaceEngine)>("VFT_InitialFaceEngine");
    auto release = Resolve<decltype(&VFT_UninitialFaceEngine)>("VFT_UninitialFaceEngine");
    if (create == nullptr || release == nullptr) {
        return 0;
    }
    __tag_VSVL_OFFSCREEN frame = {};
    frame.format = 0x601;
    frame.width = width;
    frame.height = height;
    frame.pitch[0] = width;
    frame.pitch[1] = width / 2;
    VFT_FACERES result = {};
    VFT_ENGINE engine = nullptr;
    const int32_t res = create(nullptr, &frame, &result, &engine, 7, 16, 5);
    // Release runs after a failed start too; engine and result were initialised above, so it is
    // handed defined values in either case.
    release(nullptr, &engine, &result.rects);
    return res != 0 ? res : -10;
}

// The plug-in's own lines of a log, in order: error priority, the shell's tags.
std::vector<std::string> ShellLines(const std::string& log)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        // A last line without a newline ends at the end of the log. For "a\nb" the second search
        // finds nothing, end becomes 3, "b" is examined, and at becomes 4, which ends the loop.
        end = end == std::string::npos ? log.size() : end;
        const std::string line = log.substr(at, end - at);
        // The counts 16 and 25 are the lengths of the two literals and must change with them: with
        // any other count the comparison could not report equality.
        if (line.compare(0, 16, "E/Plugin_Pexlin:") == 0 || line.compare(0, 25, "E/src/PlugInInterface.cpp") == 0) {
            lines.push_back(line);
        }
        at = end + 1;
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines) {
        all += "  [" + l + "]\n";
    }
    return all;
}

const char kSkipLine[] = "E/Plugin_Pexlin: >>>>>skip the process data before the initialization of plugin or paused";
// Compared character for character with the logged line, so the spelling and the trailing space
// are part of the expectation.
const char kRestartLine[] = "E/Plugin_Pexlin: >>>>>reconfigher the engine with input changed ";
const char kNullFrameLine[] = "E/src/PlugInInterface.cpp: >>>>>>the input data for pexlin is null";

std::string UserSetLine(int width, int height)
{
    return "E/Plugin_Pexlin: >>>>the user set with " + std::to_string(width) + ", height " + std::to_string(height);
}

std::string PreviewLine(int32_t res)
{
    return "E/Plugin_Pexlin: >>>>>>>>>!!!!do preview in pexlin 2 with res " + std::to_string(res);
}

TEST(PlugInLibrary, LoadsAndResolvesTheNineEntryPoints)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    EXPECT_TRUE(EntryPoints().Complete());
}

// The steps share one handle and run in order, each starting from the state its predecessors left:
// the restart step expects levels 30, 60, 0 only because an earlier step set them and the -1 step
// kept them. Adding, moving or removing a step can change what the later ones must expect.
TEST(PlugInLibrary, HostSessionBehavesStepByStep)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    const EntryPoints ep;
    ASSERT_TRUE(ep.Complete());
    void* handle = nullptr;
    ASSERT_EQ(ep.open(&handle, nullptr, nullptr), 0);
    ASSERT_EQ(ep.init(handle), 0);

    const int32_t noFace = NoFaceResult(1280, 720);
    // One expected value serves both frame sizes below, so the tracker has to answer alike for
    // them.
    ASSERT_EQ(NoFaceResult(1920, 1080), noFace);
    Frame hd(1280, 720);
    Frame still(1280, 720, 0);
    Frame fullHd(1920, 1080);
    Frame bad(1920, 1080);
    // Half of 1920 is 960, so this chroma pitch is one byte too short for a row. The frame also
    // differs in size from the running engine, which shows that it is refused before any restart
    // is considered.
    bad.f.pitch[1] = 959;

    struct Step {
        const char* name;
        std::function<int32_t()> act;
        int32_t result;
        // Expected for this step alone, not a running total, because the counters are reset before
        // each step.
        int inits;
        int uninits;
        std::vector<BEAUTY_PARAM> params;
        int previews;                    // calls of the preview driver
        std::vector<std::string> lines;  // the plug-in's log lines, exactly
        Frame* untouched;                // a frame that must keep its pixels, or null
    };
    // The lambdas capture the handle and the frames by reference, so these must stay alive until
    // the loop below has finished. The first step follows init yet is skipped, and the second one
    // starts the engine: it is the input size that brings the start, not init.
    const Step steps[] = {
        {"frame before an input size is skipped", [&] { return ep.processFrame(handle, &hd.f); }, 5, 0, 0, {}, 0,
         {kSkipLine}, &hd},
        {"input size starts the engine with the default levels",
         [&] { return ep.setParameters(handle, Params("1280x720", 30, 30, 0)); }, 0, 1, 0, {Levels(30, 30, 0)}, 0,
         {UserSetLine(1280, 720)}, nullptr},
        {"kind 0 is returned untouched", [&] { return ep.processFrame(handle, &still.f); }, 0, 0, 0, {}, 0, {},
         &still},
        {"soften 30 to 60 reaches the driver once",
         [&] { return ep.setParameters(handle, Params("1280x720", 30, 60, 0)); }, 0, 0, 0, {Levels(30, 60, 0)}, 0,
         {UserSetLine(1280, 720)}, nullptr},
        {"levels of -1 change nothing", [&] { return ep.setParameters(handle, Params("1280x720", -1, -1, -1)); }, 0,
         0, 0, {}, 0, {UserSetLine(1280, 720)}, nullptr},
        {"a preview frame without a tracked face", [&] { return ep.processFrame(handle, &hd.f); }, noFace, 0, 0, {},
         1, {PreviewLine(noFace)}, &hd},
        {"a null frame is refused", [&] { return ep.processFrame(handle, nullptr); }, 52, 0, 0, {}, 0,
         {kNullFrameLine}, nullptr},
        {"a bad frame of a new size neither restarts nor is touched",
         [&] { return ep.processFrame(handle, &bad.f); }, 52, 0, 0, {}, 0, {}, &bad},
        {"a 1920x1080 frame restarts a 1280x720 engine once", [&] { return ep.processFrame(handle, &fullHd.f); },
         noFace, 1, 1, {Levels(30, 60, 0)}, 1, {kRestartLine, PreviewLine(noFace)}, nullptr},
        {"the next 1920x1080 frame does not restart", [&] { return ep.processFrame(handle, &fullHd.f); }, noFace, 0,
         0, {}, 1, {PreviewLine(noFace)}, nullptr},
        {"the type is 1", [&] { return ep.getType(); }, 1, 0, 0, {}, 0, {}, nullptr},
        {"the capability is 1", [&] { return ep.getCapability(handle); }, 1, 0, 0, {}, 0, {}, nullptr},
        {"uninit stops the engine", [&] { return ep.unInit(handle); }, 0, 0, 1, {}, 0, {}, nullptr},
        {"frames after uninit are skipped", [&] { return ep.processFrame(handle, &fullHd.f); }, 5, 0, 0, {}, 0,
         {kSkipLine}, nullptr},
    };
    for (const Step& s : steps) {
        g_calls = Calls();
        const std::vector<uint8_t> before = s.untouched != nullptr ? s.untouched->Pixels() : std::vector<uint8_t>();
        StderrCapture capture;
        const int32_t result = s.act();
        const std::vector<std::string> lines = ShellLines(capture.Stop());
        EXPECT_EQ(result, s.result) << s.name;
        EXPECT_EQ(g_calls.inits, s.inits) << s.name;
        EXPECT_EQ(g_calls.uninits, s.uninits) << s.name;
        EXPECT_EQ(g_calls.previews, s.previews) << s.name;
        // Fatal, unlike the checks around it: the loop that follows indexes both lists by the
        // expected size and would read past the end of a shorter recorded one.
        ASSERT_EQ(g_calls.params.size(), s.params.size()) << s.name;
        for (size_t i = 0; i < s.params.size(); ++i) {
            EXPECT_TRUE(shell_test::SameBytes(g_calls.params[i], s.params[i])) << s.name;
        }
        EXPECT_EQ(lines, s.lines) << s.name << "\nlogged:\n" << Joined(lines);
        if (s.untouched != nullptr) {
            EXPECT_EQ(s.untouched->Pixels(), before) << s.name;
        }
    }
    ep.close(handle);
}

TEST(PlugInLibrary, SecondObjectCannotTakeOrStopTheRunningEngine)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    const EntryPoints ep;
    ASSERT_TRUE(ep.Complete());
    const int32_t noFace = NoFaceResult(64, 48);
    Frame frame(64, 48);
    Frame small(32, 32);
    StderrCapture quiet;
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(ep.open(&first, nullptr, nullptr), 0);
    ASSERT_EQ(ep.open(&second, nullptr, nullptr), 0);
    ASSERT_EQ(ep.setParameters(first, Params("64x48", 30, 30, 0)), 0);

    // Reset after the first object has started the engine, so the zero counts below speak only for
    // what the second object did.
    g_calls = Calls();
    EXPECT_NE(ep.setParameters(second, Params("32x32", 90, 90, 90)), 0);
    EXPECT_EQ(ep.processFrame(second, &small.f), 5);
    EXPECT_EQ(ep.unInit(second), 0);
    ep.close(second);
    EXPECT_EQ(g_calls.inits, 0);
    EXPECT_EQ(g_calls.uninits, 0);
    EXPECT_TRUE(g_calls.params.empty());
    EXPECT_EQ(ep.processFrame(first, &frame.f), noFace);
    EXPECT_EQ(g_calls.previews, 1);
    // The first object is closed without unInit, so the single stop counted next comes from close
    // itself.
    ep.close(first);
    EXPECT_EQ(g_calls.uninits, 1);
}

// One thread sends frames while the other changes parameters, both switching between 64x48 and
// 32x32 so that restarts mix with previews. Overlap is judged inside the engine-facing functions,
// where two callers at once would meet in the engine.
TEST(PlugInLibrary, OneObjectsEntryPointsAreSerialised)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    const EntryPoints ep;
    ASSERT_TRUE(ep.Complete());
    // Not captured: a sanitizer report of overlapping callers stays visible.
    void* handle = nullptr;
    ASSERT_EQ(ep.open(&handle, nullptr, nullptr), 0);
    ASSERT_EQ(ep.init(handle), 0);
    g_calls = Calls();
    g_watch.overlapped = false;
    ASSERT_EQ(ep.setParameters(handle, Params("64x48", 30, 30, 0)), 0);
    // Both threads wait for this flag, so neither can work through its 60 rounds while the other
    // is still being created.
    std::atomic<bool> go{false};
    auto frames = [&] {
        Frame frame(64, 48);
        Frame small(32, 32);
        while (!go) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 60; ++i) {
            // Every third frame is the small one: 20 of the 60 are 32x32 and 40 are 64x48.
            ep.processFrame(handle, i % 3 == 0 ? &small.f : &frame.f);
        }
    };
    auto params = [&] {
        while (!go) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 60; ++i) {
            ep.setParameters(handle, Params(i % 2 ? "64x48" : "32x32", i % 100, 30, 0));
            ep.getParameters(handle);
        }
    };
    std::thread a(frames);
    std::thread b(params);
    go = true;
    a.join();
    b.join();
    // Closing before the checks supplies the last stop. The number of restarts depends on
    // scheduling, so only the equality of starts and stops can be tested.
    ep.close(handle);
    EXPECT_FALSE(g_watch.overlapped);
    // Without at least one preview, the absence of overlap would say little about frame
    // processing.
    EXPECT_GT(g_calls.previews, 0);
    EXPECT_EQ(g_calls.inits, g_calls.uninits);
}

// Calls the library's own functions through dlsym, without the shell or the interposers. The two
// descriptors present the same picture, one as 0x601 with U before V and one as 0x605 with V
// before U, so results and pixels must agree.
TEST(PlugInLibrary, SwappedChromaFormatMatchesPlanarFormat)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    auto init = Resolve<int32_t (*)(int32_t, int32_t, const void*, const void*)>("PX_Init");
    auto uninit = Resolve<int32_t (*)()>("PX_Uninit");
    auto preview = Resolve<int32_t (*)(const __tag_VSVL_OFFSCREEN*)>("PX_ProcessPreview");
    auto withFaces = Resolve<int32_t (*)(const __tag_VSVL_OFFSCREEN*, const __tag_rect*, const int32_t*, int32_t)>(
        "PX_ProcessPreviewWithFaces");
    auto setParameter = Resolve<int32_t (*)(const BEAUTY_PARAM*)>("PX_SetParameter");
    ASSERT_TRUE(init && uninit && preview && withFaces && setParameter);
    // The retouch levels on, so that the two paths are compared on changed pixels.
    const BEAUTY_PARAM levels = Levels(30, 80, 30);
    ASSERT_EQ(setParameter(&levels), 0);
    ASSERT_EQ(init(64, 48, nullptr, nullptr), 0);

    Frame planar(64, 48, HOST_FRAME_PREVIEW, 7);
    Frame swapped(64, 48, HOST_FRAME_PREVIEW, 7);
    const std::vector<uint8_t> original = planar.Pixels();
    const __tag_VSVL_OFFSCREEN a = Describe(planar, 0x601, false);
    const __tag_VSVL_OFFSCREEN b = Describe(swapped, 0x605, true);
    EXPECT_EQ(preview(&a), preview(&b));
    EXPECT_EQ(planar.Pixels(), swapped.Pixels());

    const __tag_rect face = {8, 8, 40, 40};
    const int32_t upright = 1;
    EXPECT_EQ(withFaces(&a, &face, &upright, 1), withFaces(&b, &face, &upright, 1));
    EXPECT_EQ(planar.Pixels(), swapped.Pixels());
    // Levels can be set without a running engine, as the call before init shows, so they are put
    // back to 0 instead of being left for later tests.
    const BEAUTY_PARAM off = Levels(0, 0, 0);
    setParameter(&off);
    EXPECT_EQ(uninit(), 0);
    // Checked after the engine has been stopped, because the skip returns from the test at once.
    if (planar.Pixels() == original) {
        GTEST_SKIP() << "no component of this build changed a pixel of the face: the two paths gave the same "
                        "untouched frame, which proves nothing yet";
    }
}

TEST(PlugInLibrary, RefusesFaceListsBeyondEight)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    auto init = Resolve<int32_t (*)(int32_t, int32_t, const void*, const void*)>("PX_Init");
    auto uninit = Resolve<int32_t (*)()>("PX_Uninit");
    auto withFaces = Resolve<int32_t (*)(const __tag_VSVL_OFFSCREEN*, const __tag_rect*, const int32_t*, int32_t)>(
        "PX_ProcessPreviewWithFaces");
    ASSERT_EQ(init(64, 48, nullptr, nullptr), 0);
    Frame fr(64, 48);
    const __tag_VSVL_OFFSCREEN d = Describe(fr, 0x601, false);
    // Sixteen entries although the longest count passed is 9: if the limit were not enforced, the
    // library would still read inside these arrays and the test would fail on the result, not on a
    // stray read.
    std::vector<__tag_rect> rects(16, __tag_rect{0, 0, 8, 8});
    std::vector<int32_t> codes(16, 1);
    EXPECT_EQ(withFaces(&d, rects.data(), codes.data(), 9), 52);
    EXPECT_EQ(withFaces(&d, rects.data(), codes.data(), -1), 52);
    EXPECT_EQ(withFaces(&d, nullptr, codes.data(), 1), 52);
    EXPECT_EQ(withFaces(&d, rects.data(), nullptr, 1), 52);
    EXPECT_EQ(withFaces(nullptr, rects.data(), codes.data(), 1), 52);
    EXPECT_EQ(uninit(), 0);
}

// Alternates the ways a session can end. Even rounds call unInit and then close, which must not
// stop the engine twice; odd rounds leave the stop to close. Restarts fall in rounds 1, 4, 7 and
// 10, so they meet both endings.
TEST(PlugInLibrary, RepeatedSessionsReleaseEverything)
{
    // Leaks and double frees show in the sanitizer build.
    ASSERT_NE(Library(), nullptr) << dlerror();
    const EntryPoints ep;
    ASSERT_TRUE(ep.Complete());
    const int32_t noFace = NoFaceResult(64, 48);
    Frame frame(64, 48);
    StderrCapture quiet;
    Frame other(32, 32);
    g_calls = Calls();
    for (int i = 0; i < 12; ++i) {
        void* handle = nullptr;
        ASSERT_EQ(ep.open(&handle, nullptr, nullptr), 0);
        ASSERT_EQ(ep.init(handle), 0);
        ASSERT_EQ(ep.setParameters(handle, Params("64x48", 30, 30 + i, 0)), 0);
        EXPECT_EQ(ep.processFrame(handle, &frame.f), noFace);
        if (i % 3 == 1) {
            EXPECT_EQ(ep.processFrame(handle, &other.f), NoFaceResult(32, 32));  // a restart
        }
        if (i % 2 == 0) {
            EXPECT_EQ(ep.unInit(handle), 0);
        }
        ep.close(handle);
    }
    // Every start was matched by a stop: the driver holds nothing afterwards.
    EXPECT_EQ(g_calls.inits, g_calls.uninits);
    // Twelve sessions start the engine once each and the four restarts add one more each: 12 + 4 =
    // 16.
    EXPECT_EQ(g_calls.inits, 16);
}

// Defined, exported names of the library's dynamic symbol table.
std::vector<std::string> ExportedNames(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    ElfW(Ehdr) eh;
    if (file.size() < sizeof eh) {
        return names;
    }
    memcpy(&eh, file.data(), sizeof eh);
    // The section header size must match this program's own ELF class, so a library of the other
    // word size is refused. The last condition keeps the section table inside the file before it
    // is copied; the cast makes the product 64 bits wide.
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_shentsize != sizeof(ElfW(Shdr)) ||
        eh.e_shoff + static_cast<uint64_t>(eh.e_shnum) * sizeof(ElfW(Shdr)) > file.size()) {
        return names;
    }
    std::vector<ElfW(Shdr)> sections(eh.e_shnum);
    memcpy(sections.data(), file.data() + eh.e_shoff, sections.size() * sizeof(ElfW(Shdr)));
    for (const ElfW(Shdr)& s : sections) {
        // For a dynamic symbol table, sh_link is the index of the section holding its names, so it
        // is checked before it is used as an index.
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size()) {
            continue;
        }
        const ElfW(Shdr)& strings = sections[s.sh_link];
        if (s.sh_offset + s.sh_size > file.size() || strings.sh_offset + strings.sh_size > file.size()) {
            return names;
        }
        // Entries are copied out with memcpy because the byte buffer promises no alignment for
        // them. The condition leaves out an incomplete entry at the end.
        for (size_t at = 0; at + sizeof(ElfW(Sym)) <= s.sh_size; at += sizeof(ElfW(Sym))) {
            ElfW(Sym) sym;
            memcpy(&sym, file.data() + s.sh_offset + at, sizeof sym);
            // The binding is in the upper four bits: 0x12 gives 1, STB_GLOBAL, while the lower 2
            // marks a function.
            const int bind = sym.st_info >> 4;  // the same in both classes
            // Undefined entries are imports, not exports; the reserved first entry of the table is
            // dropped by the same test. Local and hidden symbols cannot be bound from outside, and
            // a name offset beyond the string table would point at foreign bytes.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                (sym.st_other & 3) == STV_HIDDEN || sym.st_name >= strings.sh_size) {
                continue;
            }
            const char* name = reinterpret_cast<const char*>(file.data() + strings.sh_offset + sym.st_name);
            // The length is limited to the rest of the string table, so a name without a
            // terminator does not run past it.
            names.emplace_back(name, strnlen(name, strings.sh_size - sym.st_name));
        }
    }
    return names;
}

// Checks both directions: each exported name must belong to a permitted family or be a linker
// symbol, and the listed functions must be present. A new public function outside these families
// needs an entry here.
TEST(PlugInLibrary, ExportsOnlyThePublicFunctions)
{
    const std::vector<std::string> names = ExportedNames(PEXLIN_PLUGIN_LIBRARY);
    ASSERT_FALSE(names.empty());
    static const char* const kFamilies[] = {
        "IEPlugIn_", "PX_", "VNR_", "MMem", "MHugeMem", "MCode", "VFD_", "VFT_", "VMFPVF_", "VMJB_", "KST_", "kst_",
        "WDL_", "VDK_", "VQL_", "VOMB_", "VTS_", "MC_", "Compile_AnyTo", "MDy", "StrRGBStretch", "MPP", "Velmora_", "JPrintf",
        "VS_JORVATH_", "PostProcessGetVersionInfo", "DetectFaceAndFeature",
        // The YUV 4 x 4 stretch compiler.
        "Compile_AnyToYUV_",
        // Constant emitters of the conversion compilers.
        "MMoveConst", "MAddConst", "MSubConst", "MAndConst", "MCmpConst", "MAddPCWithConst", "MDivConst", "MMulConst",
        "JGetCurrentTime",
        // Toolkit families that components share by name.
        "fpvf", "ivf", "vf", "vts", "wdl", "QL31",
        // Detection functions without callers in the library.
        "runClassifier_", "ComputeInvVar_", "NNResize_fixZoomLevel", "ZoomFDYUV_YUV422", "CollectRemainRect",
        "FDPurifyFaceSeqEle", "FDGroupSeqEleandDataAssociation", "TransformImageCoordinatestoDetectionCoordinatesFD",
        // Image routines of the reshaping component.
        "ImageResize_BL", "vsfPoly", "vdlBoxBlurA", "vdlGaussianBlurA", "CalcLightTable",
    };
    // Symbols the linker itself defines in every shared object.
    static const char* const kLinker[] = {"_init", "_fini", "_edata", "_end", "__bss_start", "__end__",
                                          "__bss_start__", "__bss_end__", "_bss_end__"};
    for (const std::string& name : names) {
        bool allowed = false;
        for (const char* family : kFamilies) {
            // A case-sensitive prefix match: "PX_Init" passes through "PX_" because its first
            // three characters are equal. A short entry such as "vf" admits every name that begins
            // with it, so new entries should be as long as possible.
            allowed = allowed || name.compare(0, strlen(family), family) == 0;
        }
        for (const char* linker : kLinker) {
            // Linker symbols must match in full, so a longer name that merely starts with "_init"
            // is not let through.
            allowed = allowed || name == linker;
        }
        EXPECT_TRUE(allowed) << "exported: " << name;
    }
    auto exported = [&](const char* name) {
        for (const std::string& n : names) {
            if (n == name) {
                return true;
            }
        }
        return false;
    };
    for (const char* name : {"IEPlugIn_Open", "IEPlugIn_Init", "IEPlugIn_SetParameters", "IEPlugIn_GetParameters",
                             "IEPlugIn_ProcessFrame", "IEPlugIn_GetType", "IEPlugIn_UnInit", "IEPlugIn_Close",
                             "IEPlugIn_getCapability", "PX_Init", "PX_Uninit", "PX_SetParameter",
                             "PX_ProcessPreview", "PX_ProcessPreviewWithFaces", "VNR_Create", "VNR_Process",
                             "MMemMgrCreate", "MMemAlloc", "MCodeAlloc", "VFT_InitialFaceEngine", "Compile_AnyToAny",
                             "Compile_AnyToAnyStretch", "MDynDPIS", "MDynLSMEx2", "MMoveConst", "MMulConst", "MDyRGBToY",
                             "MDyStrRGB24", "MDynStretchLayout", "MPPCreate", "MPProcess", "MPPDestroy",
                             "PostProcessGetVersionInfo", "MC_I420_NV21_NoResampleRotate"}) {
        EXPECT_TRUE(exported(name)) << "not exported: " << name;
    }
    ASSERT_NE(Library(), nullptr) << dlerror();
    for (const char* internal : {"g_EngineNR", "__android_log_print", "_ZN7android7CPexlinD0Ev", "MCond", "MGetBits"}) {
        EXPECT_FALSE(exported(internal)) << internal;
        // The list above came from the shipped file, while this asks the loaded interposable
        // build. dlsym also searches the libraries that the handle depends on, so null means that
        // none of those supplies the name either.
        EXPECT_EQ(dlsym(Library(), internal), nullptr) << internal;
    }
}

// The shipped library keeps its calls inside: this program's engine-facing functions of the same
// names are never reached, and the engine the shell starts is the library's own. A host that stops
// and starts the plug-in with the same size gets frames processed again.
TEST(PlugInLibrary, ShippedLibraryBindsItsOwnCallsAndRestartsAfterUnInit)
{
    ASSERT_NE(ShippedLibrary(), nullptr) << dlerror();
    const EntryPoints ep(ShippedLibrary());
    ASSERT_TRUE(ep.Complete());
    // The expected code comes from the tracker of the interposable build, so both builds must
    // answer alike for this size.
    const int32_t noFace = NoFaceResult(64, 48);
    Frame frame(64, 48);
    StderrCapture quiet;
    g_calls = Calls();
    void* handle = nullptr;
    ASSERT_EQ(ep.open(&handle, nullptr, nullptr), 0);
    // Both rounds use the same size on the same handle. A plug-in that still remembered 64x48
    // after unInit could take the second setParameters for no change and start nothing; its frame
    // would then answer 5, as a stopped engine does.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(ep.init(handle), 0);
        ASSERT_EQ(ep.setParameters(handle, Params("64x48", 30, 30, 0)), 0);
        EXPECT_EQ(ep.processFrame(handle, &frame.f), noFace) << "round " << round;
        EXPECT_EQ(ep.unInit(handle), 0);
        EXPECT_EQ(ep.processFrame(handle, &frame.f), 5) << "round " << round;
    }
    ep.close(handle);
    // Zero counts mean something only together with the frame results above: an engine did answer,
    // yet none of its calls passed through this program.
    EXPECT_EQ(g_calls.inits, 0);
    EXPECT_EQ(g_calls.uninits, 0);
    EXPECT_EQ(g_calls.previews, 0);
    EXPECT_TRUE(g_calls.params.empty());
}

}  // namespace
