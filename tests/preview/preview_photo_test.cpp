// The preview path on a real face: the shared library with its built-in tables, loaded as the host
// loads it and fed the sample photograph as a run of preview frames through its entry points. The
// faces the integrator is given are read from its diagnostic report of each reset.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pexlin_types.h"
#include "pan_video.h"
#include "plugin_session.h"
#include "px_engine.h"
#include "rgb_file.h"
#include "yuv_image.h"
#include "yuv_offscreen.h"

#ifndef PEXLIN_PLUGIN_LIBRARY
#error "PEXLIN_PLUGIN_LIBRARY names the library under test"
#endif

namespace {

void* Library()
{
    static void* lib = dlopen(PEXLIN_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return lib;
}

constexpr int kFrames = 6;

const host::RgbImage& PhotoRgb()
{
    static host::RgbImage photo;
    if (photo.width == 0) {
        host::LoadRgb(PEXLIN_SAMPLE_PHOTO, &photo);
    }
    return photo;
}

const host::YuvImage& Photo()
{
    static host::YuvImage image;
    if (image.width == 0 && PhotoRgb().width > 0) {
        host::RgbToI420(PhotoRgb().pixels.data(), PhotoRgb().width, PhotoRgb().height, &image);
    }
    return image;
}

struct FrameRun {
    std::vector<int32_t> results;
    std::vector<host::YuvImage> frames;  // as the library left them
    std::vector<VnrFaceList> lists;      // of the frames the integrator saw
};

// kFrames copies of the photograph through open, init, the levels, the frames, uninit and close.
FrameRun RunFrames(int slender, int soften, int eye)
{
    FrameRun run;
    const host::YuvImage& photo = Photo();
    host::PluginSession session;
    if (!session.Open(Library(), photo.width, photo.height, slender, soften, eye)) {
        return run;
    }
    host::FaceReports::Listen(Library());
    host::FaceReports::Clear();
    for (int k = 0; k < kFrames; ++k) {
        host::YuvImage frame = photo;
        run.results.push_back(session.Process(&frame));
        run.frames.push_back(frame);
    }
    run.lists = host::FaceReports::Lists();
    host::FaceReports::Stop(Library());
    return run;
}

// The astronaut's face in the photograph: eyes near (203, 100) and (250, 101), mouth near (224, 141).
constexpr int kFaceX = 225, kFaceY = 120;

bool HoldsTheFace(const __tag_rect& r)
{
    return r.left < kFaceX && kFaceX < r.right && r.top < kFaceY && kFaceY < r.bottom;
}

struct Patch {
    int l, t, r, b;  // right and bottom exclusive
};

double Variance(const host::YuvImage& im, const Patch& p)
{
    double sum = 0.0, squares = 0.0;
    const int n = (p.r - p.l) * (p.b - p.t);
    for (int y = p.t; y < p.b; ++y) {
        for (int x = p.l; x < p.r; ++x) {
            const double v = im.y[static_cast<size_t>(y) * im.width + x];
            sum += v;
            squares += v * v;
        }
    }
    return squares / n - (sum / n) * (sum / n);
}

// Mean squared difference of the luma from its 5 x 5 mean over the patch: the skin's texture.
double Texture(const host::YuvImage& im, const Patch& p)
{
    double sum = 0.0;
    for (int y = p.t; y < p.b; ++y) {
        for (int x = p.l; x < p.r; ++x) {
            int box = 0;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    box += im.y[static_cast<size_t>(y + dy) * im.width + x + dx];
                }
            }
            const double d = im.y[static_cast<size_t>(y) * im.width + x] - box / 25.0;
            sum += d * d;
        }
    }
    return sum / ((p.r - p.l) * (p.b - p.t));
}

// How far, in pixels, the content of row y between columns l and r moved right from `in` to `out`
// (negative: left), to first order: out(x) = in(x - d) gives in - out = d * in'.
double RowShift(const host::YuvImage& in, const host::YuvImage& out, int y, int l, int r)
{
    double num = 0.0, den = 0.0;
    for (int x = l; x < r; ++x) {
        const size_t i = static_cast<size_t>(y) * in.width + x;
        const double slope = (in.y[i + 1] - in.y[i - 1]) / 2.0;
        num += (in.y[i] - out.y[i]) * slope;
        den += slope * slope;
    }
    return den > 0.0 ? num / den : 0.0;
}

// Samples (luma and chroma) that differ between a and b and lie farther than `margin` box sides
// outside every face box of the list.
int ChangedFarFromFaces(const host::YuvImage& a, const host::YuvImage& b, const VnrFaceList& faces, double margin)
{
    auto near = [&](int x, int y) {
        for (int32_t i = 0; i < faces.count && i < VNR_MAX_FACES; ++i) {
            const __tag_rect& r = faces.rect[i];
            const int m = static_cast<int>(margin * (r.right - r.left));
            if (x >= r.left - m && x <= r.right + m && y >= r.top - m && y <= r.bottom + m) {
                return true;
            }
        }
        return false;
    };
    int changed = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const size_t i = static_cast<size_t>(y) * a.width + x;
            const size_t c = static_cast<size_t>(y / 2) * a.ChromaWidth() + x / 2;
            if ((a.y[i] != b.y[i] || a.u[c] != b.u[c] || a.v[c] != b.v[c]) && !near(x, y)) {
                ++changed;
            }
        }
    }
    return changed;
}

class PreviewPhoto : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Library(), nullptr) << dlerror();
        ASSERT_GT(Photo().width, 0) << "cannot read " << PEXLIN_SAMPLE_PHOTO;
    }
};

TEST_F(PreviewPhoto, LevelsZeroLeaveEveryFrameAsItWas)
{
    const FrameRun run = RunFrames(0, 0, 0);
    ASSERT_EQ(run.frames.size(), static_cast<size_t>(kFrames));
    for (int k = 0; k < kFrames; ++k) {
        EXPECT_TRUE(run.results[k] == 0 || run.results[k] == -10) << "frame " << k << ": " << run.results[k];
        EXPECT_EQ(run.frames[k].y, Photo().y) << "frame " << k;
        EXPECT_EQ(run.frames[k].u, Photo().u) << "frame " << k;
        EXPECT_EQ(run.frames[k].v, Photo().v) << "frame " << k;
    }
}

TEST_F(PreviewPhoto, TheFaceIsFoundWithinTwoFramesAndKept)
{
    const FrameRun run = RunFrames(30, 30, 0);
    ASSERT_EQ(run.results.size(), static_cast<size_t>(kFrames));
    for (int k = 2; k < kFrames; ++k) {
        EXPECT_EQ(run.results[k], 0) << "frame " << k;
    }
    ASSERT_GE(run.lists.size(), static_cast<size_t>(kFrames - 2));
    for (const VnrFaceList& list : run.lists) {
        ASSERT_GE(list.count, 1);
        // Largest face first: the astronaut's.
        EXPECT_TRUE(HoldsTheFace(list.rect[0]))
            << list.rect[0].left << "," << list.rect[0].top << "," << list.rect[0].right << "," << list.rect[0].bottom;
    }
}

TEST_F(PreviewPhoto, SoftenSmoothsTheSkinAndNothingFarFromTheFaces)
{
    const FrameRun run = RunFrames(0, 60, 0);
    ASSERT_EQ(run.results.back(), 0);
    ASSERT_FALSE(run.lists.empty());
    const host::YuvImage& in = Photo();
    const host::YuvImage& out = run.frames.back();
    // Both cheeks, below the eyes and beside the nose: their luma varies less.
    for (const Patch& cheek : {Patch{190, 112, 214, 138}, Patch{236, 112, 260, 138}}) {
        const double before = Variance(in, cheek), after = Variance(out, cheek);
        EXPECT_LT(after, 0.98 * before) << cheek.l << "," << cheek.t << ": " << before << " -> " << after;
        EXPECT_LT(Texture(out, cheek), Texture(in, cheek)) << cheek.l << "," << cheek.t;
    }
    EXPECT_EQ(ChangedFarFromFaces(in, out, run.lists.back(), 1.0), 0);
}

TEST_F(PreviewPhoto, SlenderMovesTheCheekLineInwardAndNothingFarFromTheFaces)
{
    const FrameRun run = RunFrames(60, 0, 0);
    ASSERT_EQ(run.results.back(), 0);
    ASSERT_FALSE(run.lists.empty());
    const host::YuvImage& in = Photo();
    const host::YuvImage& out = run.frames.back();
    const __tag_rect face = run.lists.back().rect[0];
    const int side = face.right - face.left;
    const int cx = (face.left + face.right) / 2;
    // Rows from the eyes to below the mouth: the cheek line left of the face's middle moves right,
    // toward the middle; the one on the right does not move out.
    double left = 0.0, right = 0.0;
    for (int y = face.top; y < face.bottom + side / 2; y += 2) {
        left += RowShift(in, out, y, cx - side, cx - side / 4);
        right += RowShift(in, out, y, cx + side / 4, cx + side);
    }
    EXPECT_GT(left, 1.0);
    EXPECT_LT(right, 0.1);
    EXPECT_EQ(ChangedFarFromFaces(in, out, run.lists.back(), 1.0), 0);
}

TEST_F(PreviewPhoto, EyeEnlargementChangesOnlyTheEyes)
{
    const FrameRun run = RunFrames(0, 0, 60);
    ASSERT_EQ(run.results.back(), 0);
    ASSERT_FALSE(run.lists.empty());
    const host::YuvImage& in = Photo();
    const host::YuvImage& out = run.frames.back();
    const VnrFaceList& faces = run.lists.back();
    // Each changed luma sample lies in the upper half of a face box, widened by a quarter side.
    int changed = 0, stray = 0;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            const size_t i = static_cast<size_t>(y) * in.width + x;
            if (in.y[i] == out.y[i]) {
                continue;
            }
            ++changed;
            bool inEyes = false;
            for (int32_t f = 0; f < faces.count; ++f) {
                const __tag_rect& r = faces.rect[f];
                const int q = (r.right - r.left) / 4;
                inEyes = inEyes || (x >= r.left - q && x <= r.right + q && y >= r.top - q && y <= (r.top + r.bottom) / 2);
            }
            stray += inEyes ? 0 : 1;
        }
    }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(stray, 0);
}

TEST_F(PreviewPhoto, TheFaceBoxFollowsTheFaceThroughAPanAndZoom)
{
    // The move of the test video: the photograph whole at 0.6 of the frame height, zoomed in 1.6
    // times and back while it sways.
    const int w = 1280, h = 720, n = 60;
    const host::RgbImage& photo = PhotoRgb();
    host::PluginSession session;
    ASSERT_TRUE(session.Open(Library(), w, h, 30, 30, 0));
    host::YuvImage frame;
    frame.Allocate(w, h);
    int found = 0;
    host::FaceReports::Listen(Library());
    for (int k = 0; k < n; ++k) {
        const host::PanWindow win = host::FitWindowAt(k, n, photo.width, photo.height, w, h, 1.6, 0.6, 0.15);
        host::RenderWindow(photo.pixels.data(), photo.width, photo.height, win, &frame);
        host::FaceReports::Clear();
        const int32_t res = session.Process(&frame);
        const std::vector<VnrFaceList> lists = host::FaceReports::Lists();
        // Where the face's middle is in this frame.
        const double fx = (kFaceX - win.x) * w / win.w, fy = (kFaceY - win.y) * h / win.h;
        if (k < 3) {
            continue;  // the first frames find it
        }
        ASSERT_EQ(res, 0) << "frame " << k;
        ASSERT_EQ(lists.size(), 1u) << "frame " << k;
        const __tag_rect r = lists[0].rect[0];
        const double side = r.right - r.left;
        EXPECT_NEAR((r.left + r.right) / 2.0, fx, side / 2) << "frame " << k;
        EXPECT_NEAR((r.top + r.bottom) / 2.0, fy, side / 2) << "frame " << k;
        ++found;
    }
    host::FaceReports::Stop(Library());
    EXPECT_EQ(found, n - 3);
}

// The preview path with the face given as the box of the training crops (a square of 2.2 eye
// distances between the eyes and the mouth), so that the strength of each effect can be judged
// apart from the tracker's box: the photograph's last frame of kFrames after PX_Init with the levels.
host::YuvImage RunGivenFace(int slender, int soften, int eye)
{
    const host::YuvImage& photo = Photo();
    const auto init = host::Resolve<int32_t (*)(int32_t, int32_t, const void*, const void*)>(Library(), "PX_Init");
    const auto uninit = host::Resolve<int32_t (*)()>(Library(), "PX_Uninit");
    const auto setParameter = host::Resolve<int32_t (*)(const BEAUTY_PARAM*)>(Library(), "PX_SetParameter");
    const auto process = host::Resolve<int32_t (*)(const __tag_VSVL_OFFSCREEN*, const __tag_rect*, const int32_t*, int32_t)>(
        Library(), "PX_ProcessPreviewWithFaces");
    host::YuvImage frame;
    if (init == nullptr || uninit == nullptr || setParameter == nullptr || process == nullptr ||
        init(photo.width, photo.height, nullptr, nullptr) != 0) {
        return frame;
    }
    BEAUTY_PARAM levels = {};
    levels.slenderFaceLevel = slender;
    levels.skinSoftenLevel = soften;
    levels.eyeEnlargementLevel = eye;
    setParameter(&levels);
    const __tag_rect face = {176, 71, 275, 170};
    const int32_t upright = 1;
    for (int k = 0; k < kFrames; ++k) {
        frame = photo;
        const __tag_VSVL_OFFSCREEN d = host::I420Record(frame);
        EXPECT_EQ(process(&d, &face, &upright, 1), 0) << "frame " << k;
    }
    uninit();
    return frame;
}

// The luma averaged over 2 x 2 blocks: the level that the preview's softening filters.
host::YuvImage HalfSize(const host::YuvImage& im)
{
    host::YuvImage half;
    half.Allocate(im.width / 2, im.height / 2);
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            const uint8_t* p = &im.y[static_cast<size_t>(2 * y) * im.width + 2 * x];
            half.y[static_cast<size_t>(y) * half.width + x] = static_cast<uint8_t>((p[0] + p[1] + p[im.width] + p[im.width + 1] + 2) / 4);
        }
    }
    return half;
}

// The horizontal move, in steps of 0.1 pixel, that best explains rows [t, b) between columns l and r of
// `out` from `in` (positive: right).
double BandShift(const host::YuvImage& in, const host::YuvImage& out, int t, int b, int l, int r)
{
    double best = 0.0, bestError = -1.0;
    for (int k = -60; k <= 60; ++k) {
        const double d = 0.1 * k;
        double error = 0.0;
        for (int y = t; y < b; ++y) {
            const uint8_t* src = &in.y[static_cast<size_t>(y) * in.width];
            for (int x = l; x < r; ++x) {
                const double sx = x - d;
                const int x0 = static_cast<int>(std::floor(sx));
                const double f = sx - x0;
                const double e = src[x0] * (1 - f) + src[x0 + 1] * f - out.y[static_cast<size_t>(y) * in.width + x];
                error += e * e;
            }
        }
        if (bestError < 0.0 || error < bestError) {
            bestError = error;
            best = d;
        }
    }
    return best;
}

// The magnification about (cx, cy) that best explains `out` from `in` over the (2 hx + 1) x (2 hy + 1)
// samples around it, in steps of 0.005.
double Magnification(const host::YuvImage& in, const host::YuvImage& out, int cx, int cy, int hx, int hy)
{
    double best = 1.0, bestError = -1.0;
    for (int k = 0; k <= 60; ++k) {
        const double m = 0.95 + 0.005 * k;
        double error = 0.0;
        for (int y = cy - hy; y <= cy + hy; ++y) {
            for (int x = cx - hx; x <= cx + hx; ++x) {
                const double sx = cx + (x - cx) / m, sy = cy + (y - cy) / m;
                const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
                const double fx = sx - x0, fy = sy - y0;
                auto at = [&](int u, int v) { return static_cast<double>(in.y[static_cast<size_t>(v) * in.width + u]); };
                const double v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                                 (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
                const double d = v - out.y[static_cast<size_t>(y) * in.width + x];
                error += d * d;
            }
        }
        if (bestError < 0.0 || error < bestError) {
            bestError = error;
            best = m;
        }
    }
    return best;
}

TEST_F(PreviewPhoto, GivenTheTrainingBoxEachEffectGrowsWithItsLevel)
{
    const host::YuvImage& in = Photo();
    const host::YuvImage inHalf = HalfSize(in);
    const Patch cheeks[2] = {{95, 56, 107, 69}, {118, 56, 130, 69}};  // of the half-size image
    struct Case {
        int level;
        double softer;   // least drop of the cheeks' half-size texture
        double pulled;   // least inward move of each cheek line from the eyes to the mouth, pixels
        double larger;   // least magnification in the middle of each eye
    } cases[] = {{30, 0.05, 0.3, 1.01}, {60, 0.12, 0.9, 1.03}, {100, 0.16, 1.8, 1.07}};
    double lastSoft = 0.0, lastPull = 0.0, lastEye = 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const host::YuvImage half = HalfSize(RunGivenFace(0, c.level, 0));
        ASSERT_EQ(half.width, inHalf.width);
        double soft = 1.0;
        for (const Patch& p : cheeks) {
            soft = std::min(soft, 1.0 - Texture(half, p) / Texture(inHalf, p));
        }
        EXPECT_GE(soft, c.softer);
        EXPECT_GT(soft, lastSoft);
        lastSoft = soft;

        const host::YuvImage slim = RunGivenFace(c.level, 0, 0);
        ASSERT_EQ(slim.width, in.width);
        const double left = BandShift(in, slim, 130, 150, 160, 205), right = -BandShift(in, slim, 130, 150, 245, 290);
        EXPECT_GE(std::min(left, right), c.pulled) << left << " " << right;
        EXPECT_GT(std::min(left, right), lastPull);
        lastPull = std::min(left, right);

        const host::YuvImage eyes = RunGivenFace(0, 0, c.level);
        ASSERT_EQ(eyes.width, in.width);
        // About the middle of each pupil in the photograph.
        const double m = std::min(Magnification(in, eyes, 202, 100, 6, 4), Magnification(in, eyes, 245, 102, 6, 4));
        EXPECT_GE(m, c.larger);
        EXPECT_GT(m, lastEye);
        lastEye = m;
        // The figures of the README's table of effect strength.
        printf("level %d: cheek half-size texture -%.1f %%, cheek lines pulled in %.1f and %.1f px, eye magnification %.3f\n",
               c.level, 100.0 * soft, left, right, m);
    }
}

}  // namespace
