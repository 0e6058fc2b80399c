// The whole preview frame as the host sees it (tracking, feature points, skin softening, slimming
// and eye enlargement at the levels slender 30, soften 30, eye 60) through the plug-in's entry points,
// on frames made from the sample photograph: one face (the photograph filling the frame's height) or
// five (five copies of the head). Each result gives milliseconds per frame and that time as a
// multiple of one frame copy (memcpy of the three planes) measured in the same run. Every frame's
// answer is checked (outside the timed part): it must be 0, and the pixels of every face must have
// changed; a run with a frame that fails reports an error instead of a time.
//     preview_frame_bench [benchmark flags]
//     preview_frame_bench --write_scenes DIR   (the scenes as one-frame videos, DIR/scene_WxH_N.y4m,
//                                               for counting their instructions with bench/insn)
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pan_video.h"
#include "pexlin_types.h"
#include "plugin_session.h"
#include "rgb_file.h"
#include "y4m.h"
#include "yuv_image.h"

namespace {

void* Library()
{
    static void* lib = dlopen(PEXLIN_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return lib;
}

}  // namespace

namespace {

const host::RgbImage& Sample()
{
    static host::RgbImage photo;
    if (photo.width == 0) {
        host::LoadRgb(PEXLIN_SAMPLE_PHOTO, &photo);
    }
    return photo;
}

struct Box {
    int l, t, r, b;  // right and bottom exclusive
};

// The astronaut's face in the photograph: eyes near (203, 100) and (250, 101), mouth near (224, 141).
constexpr double kFaceL = 190, kFaceT = 90, kFaceR = 262, kFaceB = 150;

// One face: the photograph whole, as high as the frame, centred on a grey ground. Five faces: the
// head (a square around the face, 4/15 of the frame's height) five times. The faces' boxes go to
// *boxes.
host::YuvImage Scene(int w, int h, int faces, std::vector<Box>* boxes)
{
    const host::RgbImage& p = Sample();
    host::YuvImage frame;
    frame.Allocate(w, h);
    std::fill(frame.y.begin(), frame.y.end(), 96);
    std::fill(frame.u.begin(), frame.u.end(), 128);
    std::fill(frame.v.begin(), frame.v.end(), 128);
    host::YuvImage tile;
    if (faces == 1) {
        tile.Allocate((h * p.width / p.height) & ~1, h);
        host::RenderWindow(p.pixels.data(), p.width, p.height,
                           {0.0, 0.0, static_cast<double>(p.width), static_cast<double>(p.height)}, &tile);
        const int x0 = ((w - tile.width) / 2) & ~1;
        host::Paste(tile, x0, 0, &frame);
        const double k = static_cast<double>(h) / p.height;
        boxes->push_back({x0 + static_cast<int>(kFaceL * k), static_cast<int>(kFaceT * k),
                          x0 + static_cast<int>(kFaceR * k), static_cast<int>(kFaceB * k)});
        return frame;
    }
    // A head in each quadrant and one in the middle, each wholly inside one of the regions the
    // tracker's searches look at.
    const int side = (h * 4 / 15) & ~1;
    tile.Allocate(side, side);
    host::RenderWindow(p.pixels.data(), p.width, p.height, {130.0, 20.0, 200.0, 200.0}, &tile);
    const int centres[5][2] = {{w / 2, h / 2}, {w / 6, h / 4}, {5 * w / 6, h / 4}, {w / 6, 3 * h / 4}, {5 * w / 6, 3 * h / 4}};
    const double k = side / 200.0;
    for (int i = 0; i < faces && i < 5; ++i) {
        const int x0 = (centres[i][0] - side / 2) & ~1, y0 = (centres[i][1] - side / 2) & ~1;
        host::Paste(tile, x0, y0, &frame);
        boxes->push_back({x0 + static_cast<int>((kFaceL - 130.0) * k), y0 + static_cast<int>((kFaceT - 20.0) * k),
                          x0 + static_cast<int>((kFaceR - 130.0) * k), y0 + static_cast<int>((kFaceB - 20.0) * k)});
    }
    return frame;
}

// Faces of boxes with at least one luma sample changed from `before`.
int ChangedFaces(const host::YuvImage& before, const host::YuvImage& after, const std::vector<Box>& boxes)
{
    int changed = 0;
    for (const Box& box : boxes) {
        bool any = false;
        for (int y = box.t; y < box.b && !any; ++y) {
            const size_t row = static_cast<size_t>(y) * before.width;
            any = memcmp(&before.y[row + box.l], &after.y[row + box.l], static_cast<size_t>(box.r - box.l)) != 0;
        }
        changed += any ? 1 : 0;
    }
    return changed;
}

void Restore(const host::YuvImage& from, host::YuvImage* to)
{
    memcpy(to->y.data(), from.y.data(), from.y.size());
    memcpy(to->u.data(), from.u.data(), from.u.size());
    memcpy(to->v.data(), from.v.data(), from.v.size());
}

// Mean milliseconds of one frame copy, over enough copies to be steady.
double CopyMs(const host::YuvImage& from, host::YuvImage* to)
{
    Restore(from, to);
    const int n = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        Restore(from, to);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / n;
}

void BM_PreviewFrame(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const int faces = static_cast<int>(state.range(2));
    if (Library() == nullptr || Sample().width == 0) {
        state.SkipWithError("library or sample photograph missing");
        return;
    }
    std::vector<Box> boxes;
    const host::YuvImage input = Scene(w, h, faces, &boxes);
    host::YuvImage frame = input;
    host::PluginSession session;
    if (!session.Open(Library(), w, h, 30, 30, 60)) {
        state.SkipWithError("the plug-in does not open");
        return;
    }
    // Frames until the tracker holds the faces.
    for (int i = 0; i < 60; ++i) {
        Restore(input, &frame);
        session.Process(&frame);
    }
    int64_t frames = 0, failed = 0, firstFailure = -1;
    int32_t failure = 0;
    double totalMs = 0.0;
    for (auto _ : state) {
        Restore(input, &frame);
        const auto start = std::chrono::steady_clock::now();
        const int32_t res = session.Process(&frame);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        // A frame counts when the library answered 0 and every face of the scene was retouched.
        state.PauseTiming();
        const int changed = res == 0 ? ChangedFaces(input, frame, boxes) : 0;
        state.ResumeTiming();
        if (res != 0 || changed != faces) {
            if (firstFailure < 0) {
                firstFailure = frames;
                failure = res != 0 ? res : changed;
            }
            ++failed;
        }
        totalMs += ms;
        ++frames;
    }
    session.Close();
    if (failed > 0) {
        const std::string why = std::to_string(failed) + " of " + std::to_string(frames) +
                                " frames failed (the first, frame " + std::to_string(firstFailure) + ", " +
                                (failure < 0 ? "answered " + std::to_string(failure)
                                             : "retouched " + std::to_string(failure) + " of " +
                                                   std::to_string(faces) + " faces") +
                                ")";
        state.SkipWithError(why.c_str());
        return;
    }
    const double copy = CopyMs(input, &frame);
    const double perFrame = frames > 0 ? totalMs / frames : 0.0;
    state.counters["ms_per_frame"] = perFrame;
    state.counters["copy_ms"] = copy;
    state.counters["x_copy"] = copy > 0.0 ? perFrame / copy : 0.0;
    state.counters["faces"] = faces;
}

BENCHMARK(BM_PreviewFrame)
    ->ArgNames({"w", "h", "faces"})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 5})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 5})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Writes every benchmarked scene as a one-frame video into dir; false with the reason on failure.
bool WriteScenes(const std::string& dir)
{
    const int sizes[][3] = {{1280, 720, 1}, {1280, 720, 5}, {1920, 1080, 1}, {1920, 1080, 5}};
    for (const auto& s : sizes) {
        std::vector<Box> boxes;
        const host::YuvImage scene = Scene(s[0], s[1], s[2], &boxes);
        host::Y4mHeader header;
        header.width = s[0];
        header.height = s[1];
        const std::string path = dir + "/scene_" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "_" +
                                 std::to_string(s[2]) + ".y4m";
        host::Y4mWriter writer;
        std::string error;
        if (!writer.Open(path, header, &error) || !writer.Write(scene) || !writer.Close()) {
            fprintf(stderr, "%s: %s\n", path.c_str(), error.empty() ? "cannot be written" : error.c_str());
            return false;
        }
        printf("wrote %s\n", path.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--write_scenes") == 0) {
        if (Sample().width == 0) {
            fprintf(stderr, "the sample photograph is missing\n");
            return 1;
        }
        return WriteScenes(argv[2]) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
