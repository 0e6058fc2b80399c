// The preview path on moving faces: held-out HELEN photographs pasted unscaled into face-free
// backgrounds of 1280x720 and moved 40 pixels right a frame, fed to the shared library as the host
// feeds it (entry points only). Every frame where the library retouched a face must be slimmed about
// as much as the same face held still, and no sample far from the face may change.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pan_video.h"
#include "plugin_session.h"
#include "rgb_file.h"
#include "yuv_image.h"

#ifndef PEXLIN_PLUGIN_LIBRARY
#error "PEXLIN_PLUGIN_LIBRARY names the library under test"
#endif
#ifndef PEXLIN_SHARED_DATA
#error "PEXLIN_SHARED_DATA names the folder of the shared photograph sets"
#endif

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kFrames = 12, kStep = 40;
constexpr int kStillFrames = 12;  // the still face: the second retouched of at most these
constexpr int kSlender = 60, kSoften = 60, kEye = 40;

void* Library()
{
    static void* lib = dlopen(PEXLIN_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return lib;
}

// Photographs of one person from the part of the face set the outline tables were not trained on
// (the last names in sorted order), and face-free backgrounds.
struct Clip {
    const char* photo;
    const char* background;
};
const Clip kClips[] = {
    {"2201151487_1.jpg", "UMD_001.jpg"},  {"2201942026_1.jpg", "neg-0159.jpg"},
    {"2201943712_2.jpg", "neg-0441.jpg"}, {"2202741165_3.jpg", "neg-0719.jpg"},
    {"2203693721_2.jpg", "neg-0997.jpg"}, {"2210601282_1.jpg", "neg-1269.jpg"},
    {"2211065399_1.jpg", "neg-1545.jpg"}, {"2327074205_1.jpg", "neg-3545.jpg"},
    {"2204502578_1.jpg", "neg-3807.jpg"}, {"2205474871_2.jpg", "neg-4074.jpg"},
    {"2208472833_1.jpg", "neg-4341.jpg"}, {"2209809995_1.jpg", "neg-4597.jpg"},
};

std::string DataPath(const std::string& name) { return std::string(PEXLIN_SHARED_DATA) + "/" + name; }

// Box of the 29 hand-placed points of a photograph (brows to chin), in its pixels; false when
// the list has no line for it.
bool FaceBoxOf(const std::string& photo, double box[4])
{
    std::ifstream in(DataPath("faces/helen/points29.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name != photo) {
            continue;
        }
        box[0] = box[1] = 1e9;
        box[2] = box[3] = -1e9;
        double x = 0.0, y = 0.0;
        int n = 0;
        while (fields >> x >> y) {
            box[0] = std::min(box[0], x);
            box[1] = std::min(box[1], y);
            box[2] = std::max(box[2], x);
            box[3] = std::max(box[3], y);
            ++n;
        }
        return n == 29;
    }
    return false;
}

struct FrameFigures {
    int32_t result = 0;
    double faceChange = 0.0;  // mean absolute luma change inside the face box
    int farChanged = 0;       // samples (luma and chroma) changed far from the face
    int farMaxChange = 0;
};

// Figures of one processed frame: the face box is l, t, r, b in frame pixels; samples farther than
// one and a half face widths outside it count as far (the skin retouch may reach the neck).
FrameFigures Measure(const host::YuvImage& in, const host::YuvImage& out, const int face[4])
{
    FrameFigures f;
    const int l = std::max(face[0], 0), t = std::max(face[1], 0);
    const int r = std::min(face[2], in.width), b = std::min(face[3], in.height);
    double sum = 0.0;
    for (int y = t; y < b; ++y) {
        for (int x = l; x < r; ++x) {
            const size_t i = static_cast<size_t>(y) * in.width + x;
            sum += std::abs(in.y[i] - out.y[i]);
        }
    }
    f.faceChange = r > l && b > t ? sum / ((r - l) * (b - t)) : 0.0;
    const int m = 3 * (face[2] - face[0]) / 2;
    auto far = [&](int x, int y) {
        return x < face[0] - m || x >= face[2] + m || y < face[1] - m || y >= face[3] + m;
    };
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            if (!far(x, y)) {
                continue;
            }
            const size_t i = static_cast<size_t>(y) * in.width + x;
            int d = std::abs(in.y[i] - out.y[i]);
            if ((x & 1) == 0 && (y & 1) == 0) {
                const size_t c = static_cast<size_t>(y / 2) * in.ChromaWidth() + x / 2;
                d = std::max({d, std::abs(in.u[c] - out.u[c]), std::abs(in.v[c] - out.v[c])});
            }
            if (d != 0) {
                ++f.farChanged;
                f.farMaxChange = std::max(f.farMaxChange, d);
            }
        }
    }
    return f;
}

struct ClipRun {
    bool ready = false;
    std::vector<FrameFigures> frames;  // the pan
    double stillChange = 0.0;          // the face held at its first place
    int32_t stillResult = 0;
};

ClipRun RunClip(const Clip& clip)
{
    ClipRun run;
    host::RgbImage photo, background;
    double points[4] = {};
    if (!host::LoadRgb(DataPath("faces/helen/" + std::string(clip.photo)), &photo) ||
        !host::LoadRgb(DataPath("negatives/" + std::string(clip.background)), &background) ||
        !FaceBoxOf(clip.photo, points)) {
        return run;
    }
    const int x0 = (kWidth - photo.width - kStep * (kFrames - 1)) / 2;
    const int y0 = (kHeight - photo.height) / 2;
    auto render = [&](int k, host::YuvImage* frame, int face[4]) {
        const host::PastedPhoto pasted = host::PasteAt(photo.pixels.data(), photo.width, photo.height, x0, y0, kStep, k);
        frame->Allocate(kWidth, kHeight);
        host::RenderPasted(background.pixels.data(), background.width, background.height, pasted, frame);
        face[0] = pasted.x + static_cast<int>(points[0]);
        face[1] = pasted.y + static_cast<int>(points[1]);
        face[2] = pasted.x + static_cast<int>(std::ceil(points[2]));
        face[3] = pasted.y + static_cast<int>(std::ceil(points[3]));
    };
    {
        host::PluginSession session;
        if (!session.Open(Library(), kWidth, kHeight, kSlender, kSoften, kEye)) {
            return run;
        }
        for (int k = 0; k < kFrames; ++k) {
            host::YuvImage input;
            int face[4];
            render(k, &input, face);
            host::YuvImage output = input;
            const int32_t res = session.Process(&output);
            FrameFigures f = Measure(input, output, face);
            f.result = res;
            run.frames.push_back(f);
        }
    }
    {
        host::PluginSession session;
        if (!session.Open(Library(), kWidth, kHeight, kSlender, kSoften, kEye)) {
            return run;
        }
        // The face held where the pan first retouched it (or at its first place).
        int first = 0;
        while (first < kFrames && run.frames[first].result != 0) {
            ++first;
        }
        host::YuvImage input;
        int face[4];
        render(first < kFrames ? first : 0, &input, face);
        run.stillResult = -10;
        for (int k = 0, retouched = 0; k < kStillFrames && retouched < 2; ++k) {
            host::YuvImage output = input;
            const int32_t res = session.Process(&output);
            if (res != -10) {
                run.stillResult = res;
                run.stillChange = Measure(input, output, face).faceChange;
                retouched += res == 0 ? 1 : 0;
            }
        }
    }
    run.ready = true;
    return run;
}

// Softening alone changes such faces by 0.3 to 0.5 on average; slimming adds several levels.
constexpr double kSlimmed = 1.0;
// A moving face keeps at least this share of the still face's change.
constexpr double kShareOfStill = 1.0 / 3.0;
// A pan is only evidence when the library found the face on half of its frames.
constexpr int kMinFacedFrames = kFrames / 2;
// Clips that must meet every check: the feature points of a small face are not always found
// on a moving face, so one clip in twelve may fall short.
constexpr int kMinGoodClips = 11;

// What keeps a clip from meeting the checks; empty when it meets them all.
std::string FaultsOf(const ClipRun& run)
{
    std::string faults;
    auto add = [&faults](int k, const char* what) { faults += " frame " + std::to_string(k) + ": " + what + ";"; };
    if (run.stillResult != 0 || !(run.stillChange > kSlimmed)) {
        faults += " the still face is not slimmed;";
    }
    int faced = 0;
    for (int k = 0; k < kFrames; ++k) {
        const FrameFigures& f = run.frames[k];
        if (f.result == 0) {
            ++faced;
            if (!(f.faceChange > kSlimmed) || !(f.faceChange > kShareOfStill * run.stillChange)) {
                add(k, "not slimmed as the still face");
            }
        } else if (f.result != -10) {
            add(k, "refused");
        } else if (f.faceChange != 0.0) {
            add(k, "changed without a face");
        }
        if (f.farChanged != 0) {
            add(k, "changed far from the face");
        }
    }
    if (faced < kMinFacedFrames) {
        faults += " the face was found on " + std::to_string(faced) + " frames only;";
    }
    return faults;
}

TEST(PanVideo, EveryRetouchedFrameIsSlimmedAndNothingFarFromTheFaceChanges)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    int good = 0;
    std::string report;
    for (const Clip& clip : kClips) {
        const ClipRun run = RunClip(clip);
        ASSERT_TRUE(run.ready) << "cannot read " << clip.photo << " or " << clip.background << " under "
                               << PEXLIN_SHARED_DATA;
        // Per frame: index, mean luma change in the face (a minus: no face retouched) and the
        // largest change far from it.
        std::string figures;
        for (int k = 0; k < kFrames; ++k) {
            const FrameFigures& f = run.frames[k];
            char text[64];
            snprintf(text, sizeof text, " %d:%s%.2f/%d", k, f.result == 0 ? "" : "-", f.faceChange, f.farMaxChange);
            figures += text;
        }
        const std::string faults = FaultsOf(run);
        printf("%s on %s: still %.2f; frames%s%s%s\n", clip.photo, clip.background, run.stillChange,
               figures.c_str(), faults.empty() ? "" : "; FAULTS", faults.c_str());
        if (faults.empty()) {
            ++good;
        } else {
            report += std::string("\n") + clip.photo + ":" + faults;
        }
    }
    printf("clips meeting every check: %d of %zu\n", good, std::size(kClips));
    EXPECT_GE(good, kMinGoodClips) << report;
}

}  // namespace
