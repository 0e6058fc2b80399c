// Plays the camera host: loads the plug-in library, opens and configures it, feeds it every frame of
// a video or of a repeated still image as preview frames and writes what comes back.
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "PlugInParameters.h"
#include "pexlin_plugin.h"
#include "pexlin_types.h"
#include "plugin_session.h"
#include "px_engine.h"
#include "stb_image.h"
#include "stb_image_write.h"
#include "y4m.h"
#include "yuv_image.h"

#ifndef PEXLIN_DEFAULT_PLUGIN
// Drives a beautifying library from the command line and saves its results for viewing. The
// arguments are parsed into one options record, which sends control either to the frame loop or to
// the single-photograph path. Both paths resolve the library's functions at run time, time the
// calls, and point standard error at a log file while the library works. The frame loop opens,
// configures, feeds and closes the plug-in in that order and writes each frame it gets back to a
// video. Both paths finish with a PNG of input beside output, and their status becomes the exit
// status.
#define PEXLIN_DEFAULT_PLUGIN "libmmplugin_pexlin.so"
#endif

namespace {

// Run and RunStill return these values and main passes them on as the exit status. kLibrary also
// covers a refused frame and, in still mode, a photograph without a face.
enum Exit { kOk = 0, kUsage = 1, kBadInput = 2, kLibrary = 3, kOutput = 4 };

// Default makeup colours, packed B << 16 | G << 8 | R: a rose blush (R 230, G 110, B 130) and a
// hazel iris tint (R 139, G 100, B 60).
constexpr uint32_t kRoseBlush = 0x826EE6u;
// Read from the high byte down: 0x3C is blue 60, 0x64 is green 100 and 0x8B is red 139.
constexpr uint32_t kHazelIris = 0x3C648Bu;

// The initial values are the defaults for options that are not given; ParseArgs overwrites the
// others in place. The numbers in the usage text are written out by hand, so a default changed
// here has to be changed there too.
struct Options {
    std::string lib = PEXLIN_DEFAULT_PLUGIN;
    std::string input;
    std::string out = "out";
    int slender = 30;
    int soften = 30;
    int eye = 0;
    int repeat = 1;
    int frame = -1;  // frame of the side-by-side PNG; -1 the last one
    // Still mode: the still-image functions on one photograph with every setting.
    bool still = false;
    // Run reads the slender, soften and eye levels only; these five settings reach the library
    // through RunStill.
    int bright = 0;
    int teeth = 0;
    int blush = 0;
    int iris = 0;
    int deblemish = 0;
    // Colours packed as the makeup component takes them: B << 16 | G << 8 | R.
    uint32_t blushColor = kRoseBlush;
    uint32_t irisColor = kHazelIris;
    // Kept apart from the box so that RunStill can tell a given face from a zeroed one. A given
    // face is used even when detection finds none.
    bool faceGiven = false;
    __tag_rect face = {};
};

// The stream is a parameter because requested help goes to standard output, while help after a bad
// command line goes to standard error. The three values at the end fill %s and the two 0x%06X
// fields in that order.
void Usage(FILE* to)
{
    fprintf(to,
            "usage: pexlin_host [options] INPUT\n"
            "  INPUT           a YUV4MPEG2 4:2:0 video (.y4m) or a still image (PNG or JPEG)\n"
            "  --lib PATH      plug-in library to load (default %s)\n"
            "  --slender N     slender-face level 0-100 (default 30)\n"
            "  --soften N      skin-soften level 0-100 (default 30)\n"
            "  --eye N         eye-enlargement level 0-100 (default 0)\n"
            "  --repeat N      frames made of a still image (default 1)\n"
            "  --frame K       frame shown in the side-by-side PNG (default the last)\n"
            "  --out DIR       output folder (default out)\n"
            "  --still         still mode: PX_GetFacesRect and PX_ProcessImage on a photograph (as two-plane\n"
            "                  4:2:0 V-first), writing DIR/NAME_still_side_by_side.png\n"
            "  --bright N, --teeth N, --blush N, --iris N   still-mode levels 0-100 (default 0)\n"
            "  --deblemish N   still-mode blemish removal, 0 off (default 0)\n"
            "  --face L,T,R,B  still mode: the face to beautify instead of the first one found\n"
            "  --blush-color C, --iris-color C   still-mode colours, packed 0xBBGGRR (blue << 16 | green << 8 |\n"
            "                  red; default blush 0x%06X rose, iris 0x%06X hazel)\n",
            PEXLIN_DEFAULT_PLUGIN, kRoseBlush, kHazelIris);
}

// Accepts the text only if all of it is a number within lo..hi, both included; on failure *value
// keeps its old content.
bool ParseInt(const char* text, int lo, int hi, int* value)
{
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    // end == text catches text without digits, and *end catches a tail as in "12x". A number too
    // large for long comes back as LONG_MAX, which lies above each upper limit in the option
    // table.
    if (end == text || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// A packed colour 0xBBGGRR: hexadecimal with or without 0x, or '#' followed by six digits.
bool ParseColor(const char* text, uint32_t* value)
{
    // strtoul takes an optional 0x itself in base 16 but does not know '#', so that character is
    // stepped over. Short forms are not padded: "#FF" gives 0x0000FF, red 255 alone.
    const char* digits = text[0] == '#' ? text + 1 : text;
    char* end = nullptr;
    const unsigned long v = strtoul(digits, &end, 16);
    // strtoul would accept a leading sign and turn "-1" into its largest value, so a sign in first
    // place is refused before the range counts.
    if (end == digits || *end != '\0' || digits[0] == '-' || digits[0] == '+' || v > 0xFFFFFFul) {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// Walks the arguments once and writes into *o as it goes, so after a false return *o may be partly
// filled. Each false return has set *error. An option given twice keeps its last value, while a
// second input is an error.
bool ParseArgs(int argc, char** argv, Options* o, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value. The capture by reference matters: ++i
        // moves the outer loop past the value, so it is not parsed again as an option. The value
        // is taken whatever it looks like, so "--lib --still" names a library called "--still".
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        struct Level {
            const char* name;
            int* target;
            // Both limits are allowed values. --frame starts at 0, so the -1 that selects the last
            // frame can come only from the default.
            int lo, hi;
        } const ints[] = {
            {"--slender", &o->slender, 0, 100}, {"--soften", &o->soften, 0, 100}, {"--eye", &o->eye, 0, 100},
            {"--repeat", &o->repeat, 1, 100000}, {"--frame", &o->frame, 0, 1 << 30},
            {"--bright", &o->bright, 0, 100}, {"--teeth", &o->teeth, 0, 100}, {"--blush", &o->blush, 0, 100},
            {"--iris", &o->iris, 0, 100}, {"--deblemish", &o->deblemish, 0, 1},
        };
        // A continue inside the table loop would only go to the next table entry; the flag carries
        // the match out to the argument loop.
        bool matched = false;
        for (const Level& l : ints) {
            if (arg == l.name) {
                const char* v = value(l.name);
                if (v == nullptr) {
                    return false;
                }
                if (!ParseInt(v, l.lo, l.hi, l.target)) {
                    *error = std::string(l.name) + " takes a number from " + std::to_string(l.lo) + " to " +
                             std::to_string(l.hi) + ", not '" + v + "'";
                    return false;
                }
                matched = true;
            }
        }
        if (matched) {
            continue;
        }
        if (arg == "--still") {
            o->still = true;
            continue;
        }
        if (arg == "--blush-color" || arg == "--iris-color") {
            const char* v = value(arg.c_str());
            if (v == nullptr) {
                return false;
            }
            if (!ParseColor(v, arg == "--blush-color" ? &o->blushColor : &o->irisColor)) {
                *error = arg + " takes a packed colour 0xBBGGRR, not '" + v + "'";
                return false;
            }
            continue;
        }
        if (arg == "--face") {
            const char* v = value("--face");
            if (v == nullptr) {
                return false;
            }
            __tag_rect& f = o->face;
            if (sscanf(v, "%d,%d,%d,%d", &f.left, &f.top, &f.right, &f.bottom) != 4 || f.left < 0 || f.top < 0 ||
                f.right <= f.left || f.bottom <= f.top) {
                *error = std::string("--face takes L,T,R,B with L < R and T < B, not '") + v + "'";
                return false;
            }
            // Set only after the box has passed its checks, since sscanf writes straight into
            // o->face even when the text is then refused.
            o->faceGiven = true;
            continue;
        }
        if (arg == "--lib" || arg == "--out") {
            const char* v = value(arg.c_str());
            if (v == nullptr) {
                return false;
            }
            (arg == "--lib" ? o->lib : o->out) = v;
        } else if (!arg.empty() && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (o->input.empty()) {
            // Anything that starts with '-' has been handled above, so an input file with such a
            // name has to be written with a path, as in "./-a.png".
            o->input = arg;
        } else {
            *error = "only one input is taken";
            return false;
        }
    }
    if (o->input.empty()) {
        *error = "no input given";
        return false;
    }
    return true;
}

// The plug-in's entry points as the host resolves them.
struct Plugin {
    // Load fills this and the struct has no destructor to close it, so the resolved pointers
    // outlive Load. RunStill also uses the handle to look up the PX_ functions.
    void* lib = nullptr;
    IEPlugIn_Open_t open = nullptr;
    IEPlugIn_Init_t init = nullptr;
    IEPlugIn_SetParameters_t setParameters = nullptr;
    IEPlugIn_GetParameters_t getParameters = nullptr;
    IEPlugIn_ProcessFrame_t processFrame = nullptr;
    IEPlugIn_GetType_t getType = nullptr;
    IEPlugIn_UnInit_t unInit = nullptr;
    IEPlugIn_Close_t close = nullptr;
    IEPlugIn_getCapability_t getCapability = nullptr;

    // Requires all nine entry points and stops at the first one missing, with its name in *error.
    // RunStill goes through here too, so a library with just the PX_ functions is refused. After a
    // false return some pointers may be set and others null.
    bool Load(const std::string& path, std::string* error)
    {
        // RTLD_NOW resolves the library's undefined functions during loading, so a missing one is
        // reported here and not in the middle of a frame. RTLD_LOCAL keeps its symbols from
        // serving libraries loaded later.
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            // Read once into a variable because dlerror clears its message when called, and a
            // second call could return null.
            const char* why = dlerror();
            *error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown reason");
            return false;
        }
        // Pairs an exported name with the address of the member that receives it. The casts to
        // void** switch off type checking, so a name paired with the wrong member would still
        // compile and then be called with the wrong signature.
        struct Entry {
            const char* name;
            void** slot;
        } const entries[] = {
            {"IEPlugIn_Open", reinterpret_cast<void**>(&open)},
            {"IEPlugIn_Init", reinterpret_cast<void**>(&init)},
            {"IEPlugIn_SetParameters", reinterpret_cast<void**>(&setParameters)},
            {"IEPlugIn_GetParameters", reinterpret_cast<void**>(&getParameters)},
            {"IEPlugIn_ProcessFrame", reinterpret_cast<void**>(&processFrame)},
            {"IEPlugIn_GetType", reinterpret_cast<void**>(&getType)},
            {"IEPlugIn_UnInit", reinterpret_cast<void**>(&unInit)},
            {"IEPlugIn_Close", reinterpret_cast<void**>(&close)},
            {"IEPlugIn_getCapability", reinterpret_cast<void**>(&getCapability)},
        };
        for (const Entry& e : entries) {
            *e.slot = dlsym(lib, e.name);
            if (*e.slot == nullptr) {
                *error = path + " has no entry point " + e.name;
                return false;
            }
        }
        return true;
    }
};

// The integrator's diagnostic lines go to the library log (standard error while frames run).
void OnDiagnostic(const char* text)
{
    // fputs adds no line break, so the text has to bring its own. While a LogRedirect is alive
    // this stream ends in library.log.
    fputs(text, stderr);
}

// Count and boxes of the faces of one frame: "2 [l,t,r,b] [l,t,r,b]".
std::string FaceReport(const VnrFaceList& list)
{
    std::string text = std::to_string(list.count);
    // Bounded by the array size as well as by the count, so a count above VNR_MAX_FACES is printed
    // as it is but followed by only that many boxes.
    for (int32_t i = 0; i < list.count && i < VNR_MAX_FACES; ++i) {
        const __tag_rect& r = list.rect[i];
        // Four 32-bit numbers take at most 11 characters each, 44 in all; with the brackets,
        // commas, space and end mark that makes 51 of the 64 bytes.
        char box[64];
        snprintf(box, sizeof box, " [%d,%d,%d,%d]", r.left, r.top, r.right, r.bottom);
        text += box;
    }
    return text;
}

// One table serves the results of both processFrame and PX_ProcessImage. It only supplies text:
// Run makes its own decisions on 52, 54 and -10, so a new code added here changes no behaviour.
const char* Describe(int32_t result)
{
    switch (result) {
    case 0: return "processed";
    case 5: return "skipped";
    case 52: return "frame refused";
    case 54: return "out of memory";
    case -1: return "engine not started";
    case -10: return "no face found";
    case -11: return "no output image";
    case -2: return "engine refused an argument";
    case -101: return "pixel format not handled";
    case -102: return "size mismatch";
    case -201: return "engine out of memory";
    case -1601: return "no outline model";
    case 1: return "face tracking unavailable";
    case 2: return "face tracking refused the frame";
    case 4: return "face tracking out of memory";
    default: return "engine error";
    }
}

// The input: frames of a video, or one still image repeated.
class Source {
public:
    // Tries the video format first and leaves everything else to the image loader, whose refusal
    // becomes the error text. Header, Count and Next rely on a successful Open.
    bool Open(const Options& o, std::string* error)
    {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(o.input, ec)) {
            *error = "no such file: " + o.input;
            return false;
        }
        if (host::LooksLikeY4m(o.input)) {
            mVideo = true;
            if (!mReader.Open(o.input, error)) {
                *error = o.input + ": " + *error;
                return false;
            }
            mHeader = mReader.Header();
            return true;
        }
        int w = 0, h = 0, channels = 0;
        // The final 3 makes stb_image deliver RGB whatever the file holds, as RgbToI420 is given
        // three bytes per pixel. channels receives the file's own count and is not used further.
        uint8_t* rgb = stbi_load(o.input.c_str(), &w, &h, &channels, 3);
        if (rgb == nullptr) {
            *error = o.input + ": not a YUV4MPEG2 video or a PNG/JPEG image (" + stbi_failure_reason() + ")";
            return false;
        }
        host::RgbToI420(rgb, w, h, &mStill);
        stbi_image_free(rgb);
        // Only the size is known for a still image; the other header fields keep their defaults
        // and go into the output video like that.
        mHeader.width = w;
        mHeader.height = h;
        mRemaining = o.repeat;
        return true;
    }

    const host::Y4mHeader& Header() const { return mHeader; }
    // Still images give their frame count in advance; videos do not (-1).
    int Count() const { return mVideo ? -1 : mRemaining; }

    // Returns false both at the end of the input and on a read error. The error text tells them
    // apart, empty meaning the end, which is why it is cleared first.
    bool Next(host::YuvImage* frame, std::string* error)
    {
        error->clear();
        if (mVideo) {
            return mReader.Next(frame, error);
        }
        if (mRemaining <= 0) {
            return false;
        }
        // The frame handed out is a copy of mStill. The plug-in's result comes back in that same
        // frame, so without the copy each repeat would be beautified on top of the one before.
        --mRemaining;
        *frame = mStill;
        return true;
    }

private:
    bool mVideo = false;
    host::Y4mReader mReader;
    host::Y4mHeader mHeader;
    host::YuvImage mStill;
    int mRemaining = 0;
};

// A bar for a known frame count (still images), a running count for videos.
void Progress(int done, int total)
{
    if (total <= 0) {
        printf("\r[%d frames]", done);
    } else {
        const int width = 40;
        // Integer division rounds down: 3 of 10 frames give 3 * 40 / 10 = 12 marks, and the bar is
        // full only at the last frame. The test above keeps a total of 0 away from the division.
        const long filled = static_cast<long>(done) * width / total;
        printf("\r[");
        for (int i = 0; i < width; ++i) {
            putchar(i < filled ? '#' : '.');
        }
        printf("] %d/%d", done, total);
    }
    // The text ends without a line break, so a line-buffered terminal would not show it until
    // later.
    fflush(stdout);
}

// Takes the values as a copy, so sorting leaves the caller's list in frame order. An empty list
// gives 0.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    // Nearest rank.
    size_t rank = static_cast<size_t>(p * static_cast<double>(values.size()) + 0.999999);
    // Adding 0.999999 rounds a fraction up but leaves whole ranks alone: for 10 values, p = 0.95
    // gives 10.499999 and rank 10, p = 0.5 gives 5.999999 and rank 5. The clamp keeps rank - 1
    // inside the list, also for p = 0.
    rank = std::max<size_t>(1, std::min(rank, values.size()));
    return values[rank - 1];
}

// Sends the library's log (standard error) to a file while it lives; messages of this program go
// to the original standard error through Err().
class LogRedirect {
public:
    // Redirects descriptor 2 itself and not just this program's stream, so output the library
    // writes by any route is caught. If the log cannot be created, standard error stays where it
    // was. An earlier log at the same path is emptied.
    explicit LogRedirect(const std::string& path)
    {
        // Text still buffered belongs to the original standard error and has to leave before the
        // descriptor changes.
        fflush(stderr);
        mSaved = dup(2);
        FILE* log = fopen(path.c_str(), "w");
        if (log != nullptr) {
            dup2(fileno(log), 2);
            // Descriptor 2 is now a duplicate of its own, so closing the stream does not end the
            // logging.
            fclose(log);
        }
        // Wraps a second duplicate, because fclose on mErr closes its descriptor while mSaved must
        // remain valid for the destructor.
        mErr = fdopen(dup(mSaved), "w");
    }
    ~LogRedirect()
    {
        // Flushed before descriptor 2 is restored; otherwise the library's last buffered lines
        // would appear on the terminal and be absent from the log.
        fflush(stderr);
        dup2(mSaved, 2);
        close(mSaved);
        if (mErr != nullptr) {
            fclose(mErr);
        }
    }
    // Falls back to standard output so that callers can print without a null test. The stream is
    // closed by the destructor and must not be used after it.
    FILE* Err() const { return mErr != nullptr ? mErr : stdout; }

private:
    int mSaved = -1;
    FILE* mErr = nullptr;
};

// Checks the input, the output folder and the library before creating the output video, then
// processes frames until the input ends or a status other than kOk is set. Timing figures are
// printed even after a failure in the loop; the list of written files appears only on success.
int Run(const Options& o)
{
    Source source;
    std::string error;
    if (!source.Open(o, &error)) {
        fprintf(stderr, "pexlin_host: %s\n", error.c_str());
        return kBadInput;
    }
    // Read before the first Next, which lowers the count of a still image. A video gives -1, so
    // its --frame can be checked only after the loop.
    const int total = source.Count();
    if (total > 0 && o.frame >= total) {
        fprintf(stderr, "pexlin_host: --frame %d is beyond the %d frames of the input\n", o.frame, total);
        return kUsage;
    }

    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    if (ec) {
        fprintf(stderr, "pexlin_host: cannot create %s: %s\n", o.out.c_str(), ec.message().c_str());
        return kOutput;
    }
    const std::string stem = std::filesystem::path(o.input).stem().string();
    const std::string videoPath = (std::filesystem::path(o.out) / (stem + ".y4m")).string();
    const std::string pngPath = (std::filesystem::path(o.out) / (stem + "_side_by_side.png")).string();
    const std::string logPath = (std::filesystem::path(o.out) / "library.log").string();
    // Writing the processed video over its own input would destroy the input before it is read.
    if (std::filesystem::exists(videoPath, ec) && std::filesystem::equivalent(videoPath, o.input, ec)) {
        fprintf(stderr, "pexlin_host: the output %s would overwrite the input; choose another --out\n",
                videoPath.c_str());
        return kUsage;
    }

    Plugin plugin;
    if (!plugin.Load(o.lib, &error)) {
        fprintf(stderr, "pexlin_host: %s\n", error.c_str());
        return kLibrary;
    }
    // The faces of each frame come from the integrator's report of its reset.
    const bool reports = host::FaceReports::Listen(plugin.lib, OnDiagnostic);

    const host::Y4mHeader& header = source.Header();
    // The temporary string with the frame count lives until the whole printf statement ends, so
    // its c_str() is still valid when printed.
    printf("library %s (type %d)\ninput %s: %dx%d%s\nlevels: slender %d, soften %d, eye %d\n", o.lib.c_str(),
           plugin.getType(), o.input.c_str(), header.width, header.height,
           total > 0 ? (", " + std::to_string(total) + " frame(s)").c_str() : "", o.slender,
           o.soften, o.eye);

    host::Y4mWriter writer;
    host::Y4mHeader outHeader = header;
    if (!writer.Open(videoPath, outHeader, &error)) {
        fprintf(stderr, "pexlin_host: %s\n", error.c_str());
        return kOutput;
    }

    int status = kOk;
    std::vector<double> times;
    bool pngWritten = false;
    int pngFrame = -1;
    // The bar and the line-erasing codes are for a terminal; output sent to a file or pipe gets
    // plain lines.
    const bool tty = isatty(fileno(stdout)) != 0;
    {
        // The enclosing block sets how long the redirection lasts: the messages after it use the
        // normal standard error again. Inside it, this program's own errors go through err, or
        // they would end up in the log.
        LogRedirect redirect(logPath);
        FILE* err = redirect.Err();
        void* handle = nullptr;
        int32_t res = plugin.open(&handle, nullptr, nullptr);
        if (res != 0) {
            fprintf(err, "pexlin_host: IEPlugIn_Open answered %d\n", res);
            return kLibrary;
        }
        plugin.init(handle);
        android::PlugInParameters params;
        char size[32];
        snprintf(size, sizeof size, "%dx%d", header.width, header.height);
        params.set(android::KEY_MM_PLUGIN_SLENDERFACE_LEVEL, o.slender);
        params.set(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL, o.soften);
        params.set(android::KEY_MM_PLUGIN_EYEENLARGMENET_LEVEL, o.eye);
        params.set(android::KEY_MM_PLUGIN_INPUT_SIZE, size);
        params.set(android::KEY_MM_PLUGIN_PAUSED_STATUS, "false");
        res = plugin.setParameters(handle, params);
        if (res != 0) {
            fprintf(err, "pexlin_host: the library could not start its engine for %s (result %d)\n", size, res);
            // With status no longer kOk the loop below does not run at all, while unInit and close
            // still do.
            status = kLibrary;
        }

        host::YuvImage frame;
        host::YuvImage input;
        host::YuvImage output;
        int shown = -1;  // index of the frame in input / output
        for (int index = 0; status == kOk; ++index) {
            if (!source.Next(&frame, &error)) {
                if (!error.empty()) {
                    fprintf(err, "\npexlin_host: %s: frame %d: %s\n", o.input.c_str(), index, error.c_str());
                    status = kBadInput;
                }
                break;
            }
            // Without --frame each frame is kept in turn and replaces the one before, which leaves
            // the last one for the PNG.
            const bool keep = o.frame < 0 || index == o.frame;
            if (keep) {
                // Has to be copied before processFrame, which returns its result in the same
                // frame.
                input = frame;
            }
            HostFrame hf = host::PreviewFrame(&frame);

            // Drops the reports of the previous frame; otherwise a frame without a report would
            // show old boxes. It stands before the clock starts, so it does not count in the time.
            host::FaceReports::Clear();
            const auto start = std::chrono::steady_clock::now();
            res = plugin.processFrame(handle, &hf);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            times.push_back(ms);

            std::string faces = "unknown";
            // If the frame produced several reports the last one is shown. Without a report,
            // result -10 still means no face, and any other result leaves the number unknown.
            if (!host::FaceReports::Lists().empty()) {
                faces = FaceReport(host::FaceReports::Lists().back());
            } else if (res == -10) {
                faces = "0";
            }
            if (tty) {
                // Returns to the start of the line and erases the progress bar, so the report
                // takes its place and the bar is drawn again below.
                printf("\r\033[K");
            }
            printf("frame %d: result %d (%s), faces %s, %.2f ms\n", index, res, Describe(res), faces.c_str(), ms);
            // Only these two results end the run. After others, such as a skipped frame or one
            // without a face, the frame is written as it stands and the video keeps its length.
            if (res == 52 || res == 54) {
                fprintf(err, "pexlin_host: the library refused frame %d of %dx%d (result %d: %s)%s\n", index,
                        frame.width, frame.height, res, Describe(res),
                        (frame.width | frame.height) & 1 ? "; planar 4:2:0 frames need an even width and height"
                                                         : "");
                status = kLibrary;
                break;
            }
            if (!writer.Write(frame)) {
                fprintf(err, "pexlin_host: cannot write %s\n", videoPath.c_str());
                status = kOutput;
                break;
            }
            if (keep) {
                output = frame;
                shown = index;
            }
            if (tty) {
                Progress(index + 1, total);
            }
        }
        if (tty) {
            printf("\n");
        }
        // Reached after failures in the loop as well, so a successfully opened handle is released
        // on each of those ways out, unInit before close.
        plugin.unInit(handle);
        plugin.close(handle);
        // shown is still -1 when no frame was kept, and then there is no pair to draw.
        if (status == kOk && shown >= 0) {
            const std::vector<uint8_t> rgb = host::SideBySideRgb(input, output);
            if (stbi_write_png(pngPath.c_str(), 2 * output.width, output.height, 3, rgb.data(),
                               2 * output.width * 3) == 0) {
                fprintf(err, "pexlin_host: cannot write %s\n", pngPath.c_str());
                status = kOutput;
            } else {
                pngWritten = true;
                pngFrame = shown;
            }
        }
        // For a video this is the first point where a --frame past the end can be noticed. The
        // frames have been written to the output video by then; only the PNG is lacking.
        if (status == kOk && !pngWritten) {
            fprintf(err, "pexlin_host: --frame %d is beyond the %zu frames of the input; no PNG written\n", o.frame,
                    times.size());
            status = kUsage;
        }
    }
    if (reports) {
        host::FaceReports::Stop(plugin.lib);
    }
    // Close stands first in the condition so that it runs even when status already holds an error,
    // and that earlier error is not replaced.
    if (!writer.Close() && status == kOk) {
        fprintf(stderr, "pexlin_host: cannot write %s\n", videoPath.c_str());
        status = kOutput;
    }

    // The sum covers the processFrame calls alone, without reading or writing files. Two frames of
    // 10 and 30 ms give 2 * 1000 / 40 = 50 frames per second.
    double totalMs = 0.0;
    for (double t : times) {
        totalMs += t;
    }
    printf("frames processed: %zu\nmedian: %.2f ms per frame\n95th percentile: %.2f ms per frame\n"
           "frames per second: %.1f\n",
           times.size(), Percentile(times, 0.5), Percentile(times, 0.95),
           totalMs > 0.0 ? static_cast<double>(times.size()) * 1000.0 / totalMs : 0.0);
    if (status == kOk) {
        printf("wrote %s\nwrote %s (input | output of frame %d)\nlibrary log: %s\n", videoPath.c_str(),
               pngPath.c_str(), pngFrame, logPath.c_str());
    }
    return status;
}

// Still mode: the photograph as two-plane 4:2:0 (V first), its faces, and one face beautified.
int RunStill(const Options& o)
{
    int w = 0, h = 0, channels = 0;
    uint8_t* rgb = stbi_load(o.input.c_str(), &w, &h, &channels, 3);
    if (rgb == nullptr) {
        fprintf(stderr, "pexlin_host: %s: still mode takes a PNG or JPEG image (%s)\n", o.input.c_str(),
                stbi_failure_reason());
        return kBadInput;
    }
    // Whole chroma blocks: an odd last row or column is left out.
    const int ew = w & ~1, eh = h & ~1;
    // Clearing the lowest bit turns 641 into 640 but 1 into 0, so a picture one pixel wide or high
    // has nothing left to convert.
    if (ew < 2 || eh < 2) {
        stbi_image_free(rgb);
        fprintf(stderr, "pexlin_host: %s is too small\n", o.input.c_str());
        return kBadInput;
    }
    std::vector<uint8_t> cropped(static_cast<size_t>(ew) * eh * 3);
    for (int y = 0; y < eh; ++y) {
        // Copied row by row because the row lengths differ: a width of 641 has 1923 bytes per
        // source row and 1920 per cropped row.
        memcpy(&cropped[static_cast<size_t>(y) * ew * 3], rgb + static_cast<size_t>(y) * w * 3,
               static_cast<size_t>(ew) * 3);
    }
    stbi_image_free(rgb);
    host::YuvImage input;
    host::RgbToI420(cropped.data(), ew, eh, &input);
    const int cw = input.ChromaWidth(), ch = input.ChromaHeight();
    std::vector<uint8_t> y = input.y, vu(static_cast<size_t>(ew) * ch);
    for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < cw; ++c) {
            // Each chroma row is ew bytes long and holds cw pairs, V at the even place and U after
            // it: column 3 goes to bytes 6 and 7. The loop after the call undoes exactly this
            // order.
            vu[static_cast<size_t>(r) * ew + 2 * c] = input.v[static_cast<size_t>(r) * cw + c];
            vu[static_cast<size_t>(r) * ew + 2 * c + 1] = input.u[static_cast<size_t>(r) * cw + c];
        }
    }
    std::vector<uint8_t> outY(y.size()), outVU(vu.size());
    __tag_VSVL_OFFSCREEN image = {};
    image.format = PX_FMT_NV21;
    image.width = ew;
    image.height = eh;
    // One pitch fits both planes, since a chroma row has half as many samples but two bytes for
    // each.
    image.pitch[0] = image.pitch[1] = ew;
    image.plane[0] = y.data();
    image.plane[1] = vu.data();
    // Takes over format, size and pitch; the two plane pointers are then replaced so that the
    // result does not land in the input buffers.
    __tag_VSVL_OFFSCREEN output = image;
    output.plane[0] = outY.data();
    output.plane[1] = outVU.data();

    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    if (ec) {
        fprintf(stderr, "pexlin_host: cannot create %s: %s\n", o.out.c_str(), ec.message().c_str());
        return kOutput;
    }
    const std::string stem = std::filesystem::path(o.input).stem().string();
    const std::string pngPath = (std::filesystem::path(o.out) / (stem + "_still_side_by_side.png")).string();
    const std::string logPath = (std::filesystem::path(o.out) / "library.log").string();

    std::string error;
    Plugin plugin;
    if (!plugin.Load(o.lib, &error)) {
        fprintf(stderr, "pexlin_host: %s\n", error.c_str());
        return kLibrary;
    }
    // dlsym returns untyped addresses, so the compiler cannot compare these signatures with the
    // library's. They have to be kept equal to its exported functions by hand.
    typedef int32_t (*InitFn)(int32_t, int32_t, const void*, const void*);
    typedef int32_t (*UninitFn)(void);
    typedef int32_t (*FacesFn)(const __tag_VSVL_OFFSCREEN*, __tag_rect*, int32_t*, int32_t*);
    typedef int32_t (*ProcessFn)(const __tag_VSVL_OFFSCREEN*, const __tag_rect*, const int32_t*, const BEAUTY_PARAM*,
                                 __tag_VSVL_OFFSCREEN*);
    InitFn init = reinterpret_cast<InitFn>(dlsym(plugin.lib, "PX_Init"));
    UninitFn uninit = reinterpret_cast<UninitFn>(dlsym(plugin.lib, "PX_Uninit"));
    FacesFn faces = reinterpret_cast<FacesFn>(dlsym(plugin.lib, "PX_GetFacesRect"));
    ProcessFn process = reinterpret_cast<ProcessFn>(dlsym(plugin.lib, "PX_ProcessImage"));
    if (init == nullptr || uninit == nullptr || faces == nullptr || process == nullptr) {
        fprintf(stderr, "pexlin_host: %s has no still-image functions\n", o.lib.c_str());
        return kLibrary;
    }
    printf("library %s\ninput %s: %dx%d (two-plane 4:2:0)\n", o.lib.c_str(), o.input.c_str(), ew, eh);
    // The integrator's diagnostic lines go to the library log.
    const bool reports = host::FaceReports::Listen(plugin.lib, OnDiagnostic);

    int status = kOk;
    {
        LogRedirect redirect(logPath);
        FILE* err = redirect.Err();
        // Zeroed so that a call which writes nothing reads as no faces. The result code is only
        // printed; the count decides whether there is a face to work on.
        __tag_rect rects[5] = {};
        int32_t orientations[5] = {};
        int32_t count = 0;
        auto start = std::chrono::steady_clock::now();
        int32_t res = faces(&image, rects, orientations, &count);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        printf("PX_GetFacesRect: result %d, faces %d, %.2f ms\n", res, count, ms);
        for (int32_t i = 0; i < count; ++i) {
            printf("  face %d: %d,%d,%d,%d orientation %d\n", i, rects[i].left, rects[i].top, rects[i].right,
                   rects[i].bottom, orientations[i]);
        }
        __tag_rect face = o.faceGiven ? o.face : rects[0];
        // A box from the command line comes without a detected orientation, so the face is taken
        // as upright.
        const int32_t orientation = o.faceGiven ? PX_ORIENT_UP : orientations[0];
        if (!o.faceGiven && count <= 0) {
            fprintf(err, "pexlin_host: no face to beautify (give one with --face L,T,R,B)\n");
            // PX_Init is called in the condition and so runs only when there is a face. uninit
            // sits in the last branch, which is entered only after PX_Init has answered 0.
            status = kLibrary;
        } else if ((res = init(ew, eh, nullptr, nullptr)) != 0) {
            fprintf(err, "pexlin_host: PX_Init answered %d\n", res);
            status = kLibrary;
        } else {
            BEAUTY_PARAM settings = {};
            settings.slenderFaceLevel = o.slender;
            settings.skinSoftenLevel = o.soften;
            settings.eyeEnlargementLevel = o.eye;
            settings.skinBrightLevel = o.bright;
            settings.teethWhiteLevel = o.teeth;
            settings.blushLevel = o.blush;
            settings.irisLevel = o.iris;
            settings.deblemish = o.deblemish;
            settings.irisColor = static_cast<int32_t>(o.irisColor);
            settings.blushColor = static_cast<int32_t>(o.blushColor);
            start = std::chrono::steady_clock::now();
            res = process(&image, &face, &orientation, &settings, &output);
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            printf("PX_ProcessImage: face %d,%d,%d,%d, result %d (%s), %.2f ms\n", face.left, face.top, face.right,
                   face.bottom, res, Describe(res), ms);
            uninit();
            // status stays kOk here, so the PNG is still written and shows the input on both
            // sides; the printed result tells of the failure.
            if (res != 0) {
                // The output holds the conversion of the input only when the call got that far.
                outY = y;
                outVU = vu;
            }
        }
    }
    if (reports) {
        host::FaceReports::Stop(plugin.lib);
    }
    if (status != kOk) {
        return status;
    }
    host::YuvImage result;
    // Gives the chroma planes their size before the loop below writes to them by index.
    result.Allocate(ew, eh);
    result.y = outY;
    for (int r = 0; r < ch; ++r) {
        for (int c = 0; c < cw; ++c) {
            result.v[static_cast<size_t>(r) * cw + c] = outVU[static_cast<size_t>(r) * ew + 2 * c];
            result.u[static_cast<size_t>(r) * cw + c] = outVU[static_cast<size_t>(r) * ew + 2 * c + 1];
        }
    }
    const std::vector<uint8_t> side = host::SideBySideRgb(input, result);
    // The last argument is the row length in bytes: for ew = 640 two pictures of 640 pixels at 3
    // bytes make 3840.
    if (stbi_write_png(pngPath.c_str(), 2 * ew, eh, 3, side.data(), 2 * ew * 3) == 0) {
        fprintf(stderr, "pexlin_host: cannot write %s\n", pngPath.c_str());
        return kOutput;
    }
    printf("wrote %s (input | output)\nlibrary log: %s\n", pngPath.c_str(), logPath.c_str());
    return kOk;
}

}  // namespace

// Looks for a help request among all arguments before parsing, so --help works even beside a wrong
// option or without an input.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return kOk;
        }
    }
    Options options;
    std::string error;
    if (!ParseArgs(argc, argv, &options, &error)) {
        fprintf(stderr, "pexlin_host: %s\n", error.c_str());
        Usage(stderr);
        return kUsage;
    }
    return options.still ? RunStill(options) : Run(options);
}
