// Video face region on 1280 x 720 frames with one and five faces moving over a textured
// background. The skin retouch hands the frame over at full size as Y + V,U 4:2:0 with a 160 x 90
// mask (the smallest power-of-two reduction, 8, that keeps the mask at or below 32,768 pixels), or,
// for other layouts, reduced to the mask's size as B, G, R. Reports milliseconds per frame and the
// max-flow nodes per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "vdk_internal.h"

namespace {

// Both sides divide by 8 without remainder, 1280 / 8 = 160 and 720 / 8 = 90, so a mask pixel
// stands for exactly 8 x 8 frame pixels. A scale of 4 would give 320 x 180 = 57,600 mask pixels,
// above the limit.
constexpr int32_t kW = 1280, kH = 720, kScale = 8, kMaskW = kW / kScale, kMaskH = kH / kScale;
constexpr int32_t kFrames = 8;

// Hashes position and channel to a value in -a..a: for a = 3, h % 7 is 0..6 and the result -3..3.
// The arithmetic is unsigned because the products overflow, which would be undefined for signed
// integers. The frame number is not hashed, so the grain stays still while the faces move.
int32_t Noise(int32_t x, int32_t y, int32_t c, int32_t a) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ static_cast<uint32_t>(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<int32_t>(h % static_cast<uint32_t>(2 * a + 1)) - a;
}

// An ellipse in full-frame pixels: centre and half axes.
struct Face {
    int32_t cx, cy, ax, ay;
};

// One frame in B, G, R at the given size; faces in full-frame coordinates divided by `scale`.
std::vector<uint8_t> Draw(int32_t w, int32_t h, int32_t scale, const std::vector<Face>& faces) {
    std::vector<uint8_t> bgr(static_cast<size_t>(3 * w * h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &bgr[static_cast<size_t>(3 * (y * w + x))];
            bool skin = false;
            for (const Face& f : faces) {
                // The ellipse equation multiplied out, so no division rounds the outline. It needs
                // 64 bits: with dx = 1000 and ay = 140, dx * dx * ay * ay is already
                // 19,600,000,000.
                const int64_t dx = x * scale - f.cx, dy = y * scale - f.cy;
                skin = skin || dx * dx * f.ay * f.ay + dy * dy * f.ax * f.ax <= static_cast<int64_t>(f.ax) * f.ax * f.ay * f.ay;
            }
            // Squares of 16 full-frame pixels at either size; at scale 8 a square is two pixels
            // wide.
            const bool check = ((x * scale / 16) + (y * scale / 16)) & 1;
            // With the noise added the values run from 40 - 3 = 37 to 205 + 8 = 213, so the cast
            // to a byte cannot wrap.
            const int32_t base[3] = {skin ? 120 : (check ? 200 : 60), skin ? 150 : (check ? 90 : 170), skin ? 205 : (check ? 40 : 80)};
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(base[c] + Noise(x, y, c, skin ? 8 : 3));
        }
    return bgr;
}

// The same index picks one frame in all four lists. The rectangles are kept in full-frame
// coordinates, for the reduced pictures too.
struct Clip {
    std::vector<std::vector<uint8_t>> luma, chroma, reduced;
    std::vector<std::vector<__tag_rect>> rects;
};

Clip MakeClip(int32_t faceCount) {
    Clip clip;
    for (int32_t f = 0; f < kFrames; ++f) {
        std::vector<Face> faces;
        std::vector<__tag_rect> rects;
        for (int32_t i = 0; i < faceCount; ++i) {
            const int32_t ax = faceCount == 1 ? 110 : 70, ay = faceCount == 1 ? 140 : 90;
            // Five faces stand 250 apart and are 140 wide, so they never touch. The last one in
            // the last frame is centred at 140 + 1000 + 56 = 1196 and ends at 1266, still inside
            // 1280; more frames, faces or speed need this checked again.
            const int32_t cx = faceCount == 1 ? 600 + 12 * f : 140 + 250 * i + 8 * f;
            const int32_t cy = 330 + 4 * f;
            faces.push_back({cx, cy, ax, ay});
            // The box starts a sixth of ay below the top of the ellipse. For one face in frame 0
            // that is 330 - 140 + 23 = 213, with the bottom at 470.
            rects.push_back({cx - ax, cy - ay + ay / 6, cx + ax, cy + ay});
        }
        const std::vector<uint8_t> full = Draw(kW, kH, 1, faces);
        std::vector<uint8_t> yuv(full.size());
        vfvideomskd_BGRIMG2YUV(full.data(), 3 * kW, yuv.data(), 3 * kW, kW, kH);
        std::vector<uint8_t> y(static_cast<size_t>(kW * kH)), vu(static_cast<size_t>(kW * kH / 2));
        for (int32_t r = 0; r < kH; ++r)
            for (int32_t x = 0; x < kW; ++x) {
                const uint8_t* p = &yuv[static_cast<size_t>(3 * (r * kW + x))];
                y[static_cast<size_t>(r * kW + x)] = p[0];
                // Each 2 x 2 block takes its chroma from its top left pixel, without averaging. As
                // x is even it is also the byte offset of the pair: pixel (6, 4) goes to bytes 6
                // and 7 of chroma row 2.
                if ((r & 1) == 0 && (x & 1) == 0) {
                    uint8_t* c = &vu[static_cast<size_t>((r / 2) * kW + x)];
                    c[0] = p[2];
                    c[1] = p[1];
                }
            }
        clip.luma.push_back(std::move(y));
        clip.chroma.push_back(std::move(vu));
        // Drawn anew, not averaged down from the full frame: pixel (x, y) samples the scene at
        // (8x, 8y) and has its own noise.
        clip.reduced.push_back(Draw(kMaskW, kMaskH, kScale, faces));
        clip.rects.push_back(rects);
    }
    return clip;
}

void Run(benchmark::State& state, bool reduced) {
    const int32_t faceCount = static_cast<int32_t>(state.range(0));
    // All frames are drawn before the timed loop, which then only fills descriptors and calls the
    // library.
    const Clip clip = MakeClip(faceCount);
    VDK_CONTEXT* ctx = nullptr;
    if (VDK_Create(nullptr, &ctx) != 0) {
        state.SkipWithError("no context");
        return;
    }
    std::vector<uint8_t> mask(static_cast<size_t>(kMaskW * kMaskH));
    std::vector<__tag_rect> rects;
    int64_t frames = 0, nodes = 0;
    for (auto _ : state) {
        // The clip repeats after frame 7, where the faces jump back to their start: 84 pixels
        // across for one face, 56 for five.
        const int32_t f = static_cast<int32_t>(frames % kFrames);
        VDK_IMAGE im{};
        if (reduced) {
            im.format = VDK_FMT_BGR888;
            im.width = kMaskW;
            im.height = kMaskH;
            im.plane[0] = const_cast<uint8_t*>(clip.reduced[static_cast<size_t>(f)].data());
            im.pitch[0] = 3 * kMaskW;
            rects = clip.rects[static_cast<size_t>(f)];
            // Scales the copy, never the clip's own rectangles, which come round again every eight
            // frames. A box of 490, 213, 710, 470 becomes 61, 26, 88, 58.
            for (__tag_rect& r : rects) r = {r.left / kScale, r.top / kScale, r.right / kScale, r.bottom / kScale};
        } else {
            im.format = VDK_FMT_NV21;
            im.width = kW;
            im.height = kH;
            im.plane[0] = const_cast<uint8_t*>(clip.luma[static_cast<size_t>(f)].data());
            im.plane[1] = const_cast<uint8_t*>(clip.chroma[static_cast<size_t>(f)].data());
            im.pitch[0] = kW;
            im.pitch[1] = kW;
            rects = clip.rects[static_cast<size_t>(f)];
        }
        // Filled after rects has been assigned, since the assignment may move the storage that
        // data() points to.
        VDK_FACEINFO faces = {rects.data(), nullptr, nullptr, faceCount};
        VDK_MASK out = {mask.data(), kMaskW, kMaskW, kMaskH};
        const int32_t st = VDK_Video_Dravik(ctx, &im, &faces, &out);
        // Leaves the loop instead of returning, so the context is still released below.
        if (st != 0) {
            state.SkipWithError("video face region failed");
            break;
        }
        nodes += ctx->flowNodes;
        ++frames;
        benchmark::DoNotOptimize(mask.data());
    }
    state.counters["flow_nodes_per_frame"] = frames > 0 ? static_cast<double>(nodes) / frames : 0.0;
    state.counters["faces"] = faceCount;
    VDK_Release(ctx);
}

void BM_VideoFaceRegion_FullFrameNV21(benchmark::State& state) { Run(state, false); }
void BM_VideoFaceRegion_ReducedBGR(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_VideoFaceRegion_FullFrameNV21)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoFaceRegion_ReducedBGR)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
