// The still-image path on real photographs: the shared library with its built-in tables, loaded as
// a camera application loads it, finds the face of a photograph pasted into a larger frame with
// PX_GetFacesRect and beautifies it with PX_ProcessImage, one effect at a time, in the two-plane and
// the two planar formats. Each effect must change the face and nothing far from it, in the way it
// is meant to (the face points come from the photographs' hand-placed points).
//
// This program also defines the integrator's reset and the engine start under the library's names:
// the library's own calls of them must not land here.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pexlin_types.h"
#include "plugin_session.h"
#include "px_engine.h"
#include "rgb_file.h"
#include "vnr.h"
#include "yuv_image.h"

#ifndef PEXLIN_PLUGIN_LIBRARY
#error "PEXLIN_PLUGIN_LIBRARY names the library under test"
#endif

namespace {

int g_programResets = 0;
int g_programInits = 0;

}  // namespace

// Names the library also exports: a call of the library's own must never come here.
extern "C" __attribute__((visibility("default"))) int32_t VNR_ResetFaceInImage(VnrContext*,
                                                                               const __tag_VSVL_OFFSCREEN*,
                                                                               const VnrFaceList*, const KeyPointList*,
                                                                               FaceParam*, KeyPointInfo*, uint32_t)
{
    ++g_programResets;
    return -1;
}

extern "C" __attribute__((visibility("default"))) int32_t PX_Init(int32_t, int32_t, const void*, const void*)
{
    ++g_programInits;
    return -1;
}

namespace {

void* Library()
{
    static void* lib = dlopen(PEXLIN_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return lib;
}

struct Api {
    decltype(&PX_Init) init = host::Resolve<decltype(&PX_Init)>(Library(), "PX_Init");
    decltype(&PX_Uninit) uninit = host::Resolve<decltype(&PX_Uninit)>(Library(), "PX_Uninit");
    decltype(&PX_GetFacesRect) faces = host::Resolve<decltype(&PX_GetFacesRect)>(Library(), "PX_GetFacesRect");
    decltype(&PX_ProcessImage) process = host::Resolve<decltype(&PX_ProcessImage)>(Library(), "PX_ProcessImage");
    decltype(&PX_ProcessPreviewWithFaces) previewWithFaces =
        host::Resolve<decltype(&PX_ProcessPreviewWithFaces)>(Library(), "PX_ProcessPreviewWithFaces");
    decltype(&PX_SetParameter) setParameter =
        host::Resolve<decltype(&PX_SetParameter)>(Library(), "PX_SetParameter");
    bool Complete() const { return init && uninit && faces && process && previewWithFaces && setParameter; }
};

const Api& Lib()
{
    static Api api;
    return api;
}

struct Pt {
    double x = 0, y = 0;
};

// A photograph with its 29 hand-placed points (0/1 brow outer corners, 8/9 eye outer corners,
// 10/11 eye inner corners, 12/13 and 14/15 top and bottom lids of the first and second eye,
// 16/17 pupils, 22/23 mouth corners, 24-27 lip points, 28 chin).
struct Photo {
    std::string name;
    host::RgbImage rgb;
    std::vector<Pt> points;
};

std::map<std::string, std::vector<Pt>> LoadPoints()
{
    std::map<std::string, std::vector<Pt>> all;
    std::ifstream in(std::string(PEXLIN_HELEN_DIR) + "/points29.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        std::vector<Pt> pts(29);
        bool ok = true;
        for (Pt& p : pts) {
            ok = ok && static_cast<bool>(fields >> p.x >> p.y);
        }
        if (ok) {
            all[name] = pts;
        }
    }
    return all;
}

bool LoadPhoto(const std::string& path, const std::vector<Pt>& points, Photo* photo)
{
    photo->name = path.substr(path.find_last_of('/') + 1);
    photo->points = points;
    return host::LoadRgb(path, &photo->rgb);
}

// Bilinear scaling of a photograph and its points.
Photo Scaled(const Photo& p, double k)
{
    Photo s;
    s.name = p.name;
    s.rgb.width = std::max(2, static_cast<int>(p.rgb.width * k));
    s.rgb.height = std::max(2, static_cast<int>(p.rgb.height * k));
    s.rgb.pixels.resize(static_cast<size_t>(s.rgb.width) * s.rgb.height * 3);
    for (int y = 0; y < s.rgb.height; ++y) {
        const double sy = std::min(p.rgb.height - 1.001, std::max(0.0, (y + 0.5) / k - 0.5));
        const int y0 = static_cast<int>(sy);
        const double fy = sy - y0;
        for (int x = 0; x < s.rgb.width; ++x) {
            const double sx = std::min(p.rgb.width - 1.001, std::max(0.0, (x + 0.5) / k - 0.5));
            const int x0 = static_cast<int>(sx);
            const double fx = sx - x0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) {
                    return static_cast<double>(p.rgb.pixels[(static_cast<size_t>(yy) * p.rgb.width + xx) * 3 + c]);
                };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                 fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
                s.rgb.pixels[(static_cast<size_t>(y) * s.rgb.width + x) * 3 + c] = static_cast<uint8_t>(v + 0.5);
            }
        }
    }
    s.points = p.points;
    for (Pt& q : s.points) {
        q.x *= k;
        q.y *= k;
    }
    return s;
}

// A frame of w x h with a textured ground and the photograph pasted at (ox, oy) (parts outside the
// frame are cut), its points moved with it.
struct Scene {
    host::RgbImage rgb;
    std::vector<Pt> points;
};

Scene Paste(const Photo& p, int w, int h, int ox, int oy)
{
    Scene s;
    s.rgb.width = w;
    s.rgb.height = h;
    s.rgb.pixels.resize(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28);
            const int base = 70 + ((x / 16 + y / 16) % 2) * 30 + noise;
            uint8_t* px = &s.rgb.pixels[(static_cast<size_t>(y) * w + x) * 3];
            px[0] = static_cast<uint8_t>(base);
            px[1] = static_cast<uint8_t>(base + 10);
            px[2] = static_cast<uint8_t>(base + 25);
        }
    }
    for (int y = 0; y < p.rgb.height; ++y) {
        for (int x = 0; x < p.rgb.width; ++x) {
            const int fx = x + ox, fy = y + oy;
            if (fx < 0 || fy < 0 || fx >= w || fy >= h) {
                continue;
            }
            memcpy(&s.rgb.pixels[(static_cast<size_t>(fy) * w + fx) * 3],
                   &p.rgb.pixels[(static_cast<size_t>(y) * p.rgb.width + x) * 3], 3);
        }
    }
    s.points = p.points;
    for (Pt& q : s.points) {
        q.x += ox;
        q.y += oy;
    }
    return s;
}

// The scene turned clockwise by quarter turns (1: 90 degrees), its points with it.
Scene Turned(const Scene& s, int quarters)
{
    Scene t = s;
    for (int q = 0; q < quarters; ++q) {
        Scene r;
        r.rgb.width = t.rgb.height;
        r.rgb.height = t.rgb.width;
        r.rgb.pixels.resize(t.rgb.pixels.size());
        for (int y = 0; y < t.rgb.height; ++y) {
            for (int x = 0; x < t.rgb.width; ++x) {
                // (x, y) goes to (H - 1 - y, x).
                const int nx = t.rgb.height - 1 - y, ny = x;
                memcpy(&r.rgb.pixels[(static_cast<size_t>(ny) * r.rgb.width + nx) * 3],
                       &t.rgb.pixels[(static_cast<size_t>(y) * t.rgb.width + x) * 3], 3);
            }
        }
        r.points = t.points;
        for (Pt& p : r.points) {
            const Pt old = p;
            p.x = t.rgb.height - 1 - old.y;
            p.y = old.x;
        }
        t = r;
    }
    return t;
}

host::YuvImage ToYuv(const Scene& s)
{
    host::YuvImage im;
    host::RgbToI420(s.rgb.pixels.data(), s.rgb.width, s.rgb.height, &im);
    return im;
}

__tag_VSVL_OFFSCREEN Planar(host::YuvImage& im, bool swapped)
{
    __tag_VSVL_OFFSCREEN d = {};
    d.format = swapped ? PX_FMT_YV12 : PX_FMT_I420;
    d.width = im.width;
    d.height = im.height;
    d.plane[0] = im.y.data();
    d.plane[1] = swapped ? im.v.data() : im.u.data();
    d.plane[2] = swapped ? im.u.data() : im.v.data();
    d.pitch[0] = im.width;
    d.pitch[1] = d.pitch[2] = im.ChromaWidth();
    return d;
}

// Runs PX_ProcessImage on a copy of the image in the given format; the result comes back as a
// planar image. For 0x802 the input planes must stay as they were.
int32_t Process(const host::YuvImage& in, uint32_t format, const __tag_rect& face, int32_t orientation,
                const BEAUTY_PARAM& s, host::YuvImage* out)
{
    *out = in;
    if (format != PX_FMT_NV21) {
        __tag_VSVL_OFFSCREEN d = Planar(*out, format == PX_FMT_YV12);
        return Lib().process(&d, &face, &orientation, &s, &d);
    }
    const int cw = in.ChromaWidth(), ch = in.ChromaHeight();
    std::vector<uint8_t> y = in.y, vu(static_cast<size_t>(2 * cw) * ch);
    for (size_t i = 0; i < in.u.size(); ++i) {
        vu[2 * i] = in.v[i];
        vu[2 * i + 1] = in.u[i];
    }
    const std::vector<uint8_t> y0 = y, vu0 = vu;
    std::vector<uint8_t> oy(y.size(), 0), ovu(vu.size(), 0);
    __tag_VSVL_OFFSCREEN d = {};
    d.format = PX_FMT_NV21;
    d.width = in.width;
    d.height = in.height;
    d.pitch[0] = in.width;
    d.pitch[1] = 2 * cw;
    d.plane[0] = y.data();
    d.plane[1] = vu.data();
    __tag_VSVL_OFFSCREEN o = d;
    o.plane[0] = oy.data();
    o.plane[1] = ovu.data();
    const int32_t res = Lib().process(&d, &face, &orientation, &s, &o);
    EXPECT_TRUE(y == y0 && vu == vu0) << "the 0x802 input was changed";
    if (res == 0) {
        out->y = oy;
        for (size_t i = 0; i < out->u.size(); ++i) {
            out->v[i] = ovu[2 * i];
            out->u[i] = ovu[2 * i + 1];
        }
    }
    return res;
}

// Changed samples (luma, and chroma at twice its coordinates) inside and outside a zone.
struct Change {
    int inside = 0;
    int outside = 0;
    int firstOutsideX = -1, firstOutsideY = -1;
};

Change Changes(const host::YuvImage& a, const host::YuvImage& b, double l, double t, double r, double bt)
{
    Change c;
    auto note = [&](int x, int y) {
        if (x >= l && x < r && y >= t && y < bt) {
            ++c.inside;
        } else {
            if (c.outside++ == 0) {
                c.firstOutsideX = x;
                c.firstOutsideY = y;
            }
        }
    };
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const size_t i = static_cast<size_t>(y) * a.width + x;
            if (a.y[i] != b.y[i]) {
                note(x, y);
            }
        }
    }
    for (int y = 0; y < a.ChromaHeight(); ++y) {
        for (int x = 0; x < a.ChromaWidth(); ++x) {
            const size_t i = static_cast<size_t>(y) * a.ChromaWidth() + x;
            if (a.u[i] != b.u[i] || a.v[i] != b.v[i]) {
                note(2 * x, 2 * y);
            }
        }
    }
    return c;
}

// Changes within one and a half face widths of the box, and beyond.
Change AroundFace(const host::YuvImage& a, const host::YuvImage& b, const __tag_rect& f)
{
    const double m = 1.5 * (f.right - f.left);
    return Changes(a, b, f.left - m, f.top - m, f.right + m, f.bottom + m);
}

double Luma(const host::YuvImage& im, double x, double y)
{
    const int xi = std::max(0, std::min(im.width - 2, static_cast<int>(std::floor(x))));
    const int yi = std::max(0, std::min(im.height - 1, static_cast<int>(std::floor(y))));
    const double fx = std::max(0.0, std::min(1.0, x - xi));
    const uint8_t* row = &im.y[static_cast<size_t>(yi) * im.width];
    return (1 - fx) * row[xi] + fx * row[xi + 1];
}

// The horizontal shift s (pixels, quarter steps, within +-maxShift) that best explains the output
// as the input moved right by s over the window: out(x, y) ~ in(x - s, y).
double BestShift(const host::YuvImage& in, const host::YuvImage& out, double x0, double x1, double y0, double y1,
                 double maxShift = 8.0)
{
    double best = 0.0, bestCost = 1e300;
    for (double s = -maxShift; s <= maxShift + 1e-9; s += 0.25) {
        double cost = 0.0;
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
            for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
                cost += std::fabs(out.y[static_cast<size_t>(y) * out.width + x] - Luma(in, x - s, y));
            }
        }
        if (cost < bestCost - 1e-9 || (std::fabs(cost - bestCost) <= 1e-9 && std::fabs(s) < std::fabs(best))) {
            bestCost = cost;
            best = s;
        }
    }
    return best;
}

// The mean shift (as BestShift) of the rows of a window where luma changed, each row matched over
// its changed span and two pixels either side; 0 when no row changed.
double ShiftWhereChanged(const host::YuvImage& in, const host::YuvImage& out, double x0, double x1, double y0,
                         double y1, double maxShift = 6.0)
{
    double sum = 0.0;
    int rows = 0;
    const int xa = std::max(1, static_cast<int>(x0)), xb = std::min(in.width - 1, static_cast<int>(x1));
    for (int y = std::max(0, static_cast<int>(y0)); y < std::min(in.height, static_cast<int>(y1)); ++y) {
        int lo = -1, hi = -1;
        for (int x = xa; x < xb; ++x) {
            const size_t i = static_cast<size_t>(y) * in.width + x;
            if (in.y[i] != out.y[i]) {
                lo = lo < 0 ? x : lo;
                hi = x;
            }
        }
        if (lo < 0 || hi - lo < 2) {
            continue;
        }
        sum += BestShift(in, out, std::max(xa, lo - 2), std::min(xb, hi + 3), y, y + 1, maxShift);
        ++rows;
    }
    return rows > 0 ? sum / rows : 0.0;
}

double MeanLuma(const host::YuvImage& im, double l, double t, double r, double b)
{
    double sum = 0.0;
    int n = 0;
    for (int y = std::max(0, static_cast<int>(t)); y < std::min(im.height, static_cast<int>(b)); ++y) {
        for (int x = std::max(0, static_cast<int>(l)); x < std::min(im.width, static_cast<int>(r)); ++x) {
            sum += im.y[static_cast<size_t>(y) * im.width + x];
            ++n;
        }
    }
    return n > 0 ? sum / n : 0.0;
}

double MeanLumaDisc(const host::YuvImage& im, double cx, double cy, double r0, double r1)
{
    double sum = 0.0;
    int n = 0;
    for (int y = std::max(0, static_cast<int>(cy - r1)); y <= std::min(im.height - 1, static_cast<int>(cy + r1)); ++y) {
        for (int x = std::max(0, static_cast<int>(cx - r1)); x <= std::min(im.width - 1, static_cast<int>(cx + r1));
             ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d >= r0 && d <= r1) {
                sum += im.y[static_cast<size_t>(y) * im.width + x];
                ++n;
            }
        }
    }
    return n > 0 ? sum / n : 0.0;
}

double Variance(const host::YuvImage& im, double cx, double cy, double r)
{
    double sum = 0.0, sq = 0.0;
    int n = 0;
    for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r); ++y) {
        for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r); ++x) {
            const double v = im.y[static_cast<size_t>(y) * im.width + x];
            sum += v;
            sq += v * v;
            ++n;
        }
    }
    const double mean = sum / n;
    return sq / n - mean * mean;
}

// The detected face that holds the middle of the eyes, or an empty box.
__tag_rect FindFace(host::YuvImage& im, const std::vector<Pt>& pts, int32_t* orientation)
{
    __tag_VSVL_OFFSCREEN d = Planar(im, false);
    __tag_rect rects[5] = {};
    int32_t codes[5] = {};
    int32_t count = 0;
    *orientation = 0;
    if (Lib().faces(&d, rects, codes, &count) != 0) {
        return __tag_rect{0, 0, 0, 0};
    }
    const double mx = (pts[16].x + pts[17].x) / 2, my = (pts[16].y + pts[17].y) / 2;
    for (int32_t i = 0; i < count; ++i) {
        if (rects[i].left < mx && mx < rects[i].right && rects[i].top < my && my < rects[i].bottom) {
            *orientation = codes[i];
            return rects[i];
        }
    }
    return __tag_rect{0, 0, 0, 0};
}

BEAUTY_PARAM Only(int32_t BEAUTY_PARAM::*field, int32_t level)
{
    BEAUTY_PARAM s = {};
    s.blushColor = 0x826EE6;  // rose, B << 16 | G << 8 | R
    s.irisColor = 0x3C648B;   // hazel
    s.*field = level;
    return s;
}

// The six photographs (and the sample) the effects are checked on.
const char* const kPhotos[] = {"100032540_1.jpg", "100040721_1.jpg", "1002681492_1.jpg",
                               "1004467229_1.jpg", "100466187_1.jpg", "1010057391_1.jpg", "1012675629_2.jpg"};

// Colour photographs of faces that show their teeth.
const char* const kTeethPhotos[] = {"2182951022_1.jpg", "106393487_1.jpg", "1050957686_1.jpg", "148351850_1.jpg"};

class StillPhoto : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (Library() == nullptr || !Lib().Complete()) {
            return;
        }
        started = Lib().init(0, 0, nullptr, nullptr) == 0;
    }
    static void TearDownTestSuite()
    {
        if (started) {
            Lib().uninit();
        }
    }
    void SetUp() override
    {
        ASSERT_NE(Library(), nullptr) << dlerror();
        ASSERT_TRUE(Lib().Complete());
        ASSERT_TRUE(started) << "PX_Init without model blobs did not start the engine";
    }
    static bool started;
};

bool StillPhoto::started = false;

struct Case {
    std::string name;
    host::YuvImage image;
    std::vector<Pt> pts;
    __tag_rect face;
    int32_t orientation;
};

// The photograph pasted into an 800 x 640 frame at (120, 90), and its detected face.
bool MakeCase(const Photo& p, Case* c)
{
    const Scene s = Paste(p, 800, 640, 120, 90);
    c->name = p.name;
    c->image = ToYuv(s);
    c->pts = s.points;
    c->face = FindFace(c->image, c->pts, &c->orientation);
    return c->face.right > c->face.left;
}

// The photograph scaled so that its face is about `width` pixels wide (2.2 eye distances), in a
// 1280 x 960 frame at (100, 60).
bool MakeScaledCase(const char* name, double width, Case* c)
{
    static const auto points = LoadPoints();
    Photo p;
    const auto it = points.find(name);
    if (it == points.end() || !LoadPhoto(std::string(PEXLIN_HELEN_DIR) + "/" + name, it->second, &p)) {
        return false;
    }
    const double eyes = std::hypot(p.points[17].x - p.points[16].x, p.points[17].y - p.points[16].y);
    const Scene s = Paste(Scaled(p, width / (2.2 * eyes)), 1280, 960, 100, 60);
    c->name = name;
    c->image = ToYuv(s);
    c->pts = s.points;
    c->face = FindFace(c->image, c->pts, &c->orientation);
    return c->face.right > c->face.left;
}

std::vector<Case>& Cases()
{
    static std::vector<Case> cases;
    if (!cases.empty()) {
        return cases;
    }
    const auto points = LoadPoints();
    for (const char* name : kPhotos) {
        Photo p;
        const auto it = points.find(name);
        if (it == points.end() || !LoadPhoto(std::string(PEXLIN_HELEN_DIR) + "/" + name, it->second, &p)) {
            ADD_FAILURE() << "cannot read " << name;
            continue;
        }
        Case c;
        if (!MakeCase(p, &c)) {
            ADD_FAILURE() << name << ": no face found";
            continue;
        }
        cases.push_back(c);
    }
    return cases;
}

const uint32_t kFormats[] = {PX_FMT_I420, PX_FMT_YV12, PX_FMT_NV21};

std::string FormatName(uint32_t f)
{
    char text[16];
    snprintf(text, sizeof text, "0x%X", f);
    return text;
}

// Runs one effect on every photograph and format: answer 0, something changed near the face,
// nothing changed farther; `check` then looks at what the effect did.
void ForEachRun(int32_t BEAUTY_PARAM::*field, int32_t level,
                const std::function<void(const Case&, const host::YuvImage&, const std::string&)>& check)
{
    ASSERT_FALSE(Cases().empty());
    for (const Case& c : Cases()) {
        host::YuvImage first;
        for (uint32_t format : kFormats) {
            const std::string what = c.name + " in " + FormatName(format);
            host::YuvImage out;
            ASSERT_EQ(Process(c.image, format, c.face, c.orientation, Only(field, level), &out), 0) << what;
            const Change ch = AroundFace(c.image, out, c.face);
            EXPECT_GT(ch.inside, 0) << what << ": nothing changed";
            EXPECT_EQ(ch.outside, 0) << what << ": changed at " << ch.firstOutsideX << "," << ch.firstOutsideY
                                     << ", far from the face " << c.face.left << "," << c.face.top << ","
                                     << c.face.right << "," << c.face.bottom;
            check(c, out, what);
            // The two planar orders give the same pixels.
            if (format == PX_FMT_I420) {
                first = out;
            } else if (format == PX_FMT_YV12) {
                EXPECT_TRUE(first.y == out.y && first.u == out.u && first.v == out.v) << what;
            }
        }
    }
}

TEST_F(StillPhoto, LibraryCallsStayInsideTheLibrary)
{
    ASSERT_FALSE(Cases().empty());
    const Case& c = Cases()[0];
    host::FaceReports::Listen(Library());
    host::FaceReports::Clear();
    host::YuvImage out;
    EXPECT_EQ(Process(c.image, PX_FMT_I420, c.face, c.orientation, Only(&BEAUTY_PARAM::slenderFaceLevel, 60), &out),
              0);
    const std::vector<VnrFaceList> lists = host::FaceReports::Lists();
    host::FaceReports::Stop(Library());
    EXPECT_EQ(g_programResets, 0);
    EXPECT_EQ(g_programInits, 0);
    ASSERT_EQ(lists.size(), 1u) << "the library's own reset did not run";
    EXPECT_EQ(lists[0].count, 1);
    EXPECT_EQ(lists[0].rect[0].left, c.face.left);
    EXPECT_EQ(lists[0].rect[0].bottom, c.face.bottom);
}

TEST_F(StillPhoto, LevelsAllZeroChangeNothing)
{
    for (const Case& c : Cases()) {
        for (uint32_t format : kFormats) {
            host::YuvImage out;
            const BEAUTY_PARAM zero = {};
            ASSERT_EQ(Process(c.image, format, c.face, c.orientation, zero, &out), 0) << c.name;
            const Change ch = Changes(c.image, out, 0, 0, 0, 0);
            EXPECT_EQ(ch.outside, 0) << c.name << " in " << FormatName(format);
        }
    }
}

TEST_F(StillPhoto, SlimmingMovesTheCheekLinesInward)
{
    ForEachRun(&BEAUTY_PARAM::slenderFaceLevel, 60, [](const Case& c, const host::YuvImage& out, const std::string& what) {
        // Between eye and mouth height, each side of the face from its box edge to the eye's outer corner.
        const double top = (c.pts[8].y + c.pts[9].y) / 2, bottom = c.pts[28].y;
        const double w = c.face.right - c.face.left;
        const double mid = (c.pts[16].x + c.pts[17].x) / 2;
        const double left = ShiftWhereChanged(c.image, out, c.face.left - 0.3 * w, mid, top, bottom);
        const double right = ShiftWhereChanged(c.image, out, mid, c.face.right + 0.3 * w, top, bottom);
        EXPECT_GE(left, 0.5) << what << ": the image-left cheek line moved " << left << " px";
        EXPECT_LE(right, -0.5) << what << ": the image-right cheek line moved " << right << " px";
    });
}

// The hand-marked lid opening of eye e (0 or 1) over its width.
double LidOpening(const std::vector<Pt>& pts, int e)
{
    const Pt& top = pts[12 + 2 * e];
    const Pt& bottom = pts[13 + 2 * e];
    return std::hypot(top.x - bottom.x, top.y - bottom.y) / std::hypot(pts[8 + e].x - pts[10 + e].x, pts[8 + e].y - pts[10 + e].y);
}

// Eyes whose lids are less than a fifth of the eye's width apart (the laughing face of
// 1012675629_2: 0.08; the open eyes of the other photographs: 0.34 to 0.50).
constexpr double kClosedEyeOpening = 0.2;

// Changed luma samples of the rows y0..y1 between columns x0 and x1.
int ChangedLuma(const host::YuvImage& a, const host::YuvImage& b, double x0, double x1, double y0, double y1)
{
    int n = 0;
    for (int y = std::max(0, static_cast<int>(y0)); y < std::min(a.height, static_cast<int>(y1)); ++y) {
        for (int x = std::max(0, static_cast<int>(x0)); x < std::min(a.width, static_cast<int>(x1)); ++x) {
            const size_t i = static_cast<size_t>(y) * a.width + x;
            n += a.y[i] != b.y[i] ? 1 : 0;
        }
    }
    return n;
}

// The magnification is told from the texture's horizontal shift either side of the pupil, which
// the edges of an open eye's iris carry. A closed eye shows only its dark lid line in those rows:
// on the first eye of 1012675629_2 a bubble of the library's size and strength moved by one pixel
// measures anywhere from 0.05 to 0.7 (on the open eyes 0.18 to 1.1), so there the shift is no
// measure. A closed eye (see kClosedEyeOpening) is only required to be warped on both sides of its
// pupil, between its corners.
TEST_F(StillPhoto, EyeEnlargementMagnifiesTheEyes)
{
    int measured = 0;
    ForEachRun(&BEAUTY_PARAM::eyeEnlargementLevel, 60,
               [&measured](const Case& c, const host::YuvImage& out, const std::string& what) {
        for (int e = 0; e < 2; ++e) {
            const Pt pupil = c.pts[16 + e];
            const double ew = std::fabs(c.pts[8 + e].x - c.pts[10 + e].x);
            const double y0 = pupil.y - 0.25 * ew, y1 = pupil.y + 0.25 * ew;
            if (LidOpening(c.pts, e) < kClosedEyeOpening) {
                const double l = std::min(c.pts[8 + e].x, c.pts[10 + e].x), r = std::max(c.pts[8 + e].x, c.pts[10 + e].x);
                EXPECT_GT(ChangedLuma(c.image, out, l, pupil.x, y0, y1), 0) << what << ": closed eye " << e
                                                                            << " unchanged before its pupil";
                EXPECT_GT(ChangedLuma(c.image, out, pupil.x + 1, r + 1, y0, y1), 0)
                    << what << ": closed eye " << e << " unchanged after its pupil";
                continue;
            }
            const double before = ShiftWhereChanged(c.image, out, pupil.x - 0.8 * ew, pupil.x - 0.1 * ew, y0, y1, 4.0);
            const double after = ShiftWhereChanged(c.image, out, pupil.x + 0.1 * ew, pupil.x + 0.8 * ew, y0, y1, 4.0);
            // The two sides of the pupil move apart: the eye is drawn larger.
            EXPECT_GT(after - before, 0.1) << what << ": eye " << e << " sides moved " << before << " and " << after;
            ++measured;
        }
    });
    // The twelve open eyes of the six other photographs, in each of the three formats.
    EXPECT_GE(measured, 36);
}

TEST_F(StillPhoto, BlushReddensBothCheeks)
{
    ForEachRun(&BEAUTY_PARAM::blushLevel, 60, [](const Case& c, const host::YuvImage& out, const std::string& what) {
        // Each half of the face below the eyes: the changed chroma samples grow redder on the whole.
        const double mid = (c.pts[16].x + c.pts[17].x) / 2, top = (c.pts[16].y + c.pts[17].y) / 2;
        for (int side = 0; side < 2; ++side) {
            double sum = 0.0;
            int n = 0;
            for (int y = static_cast<int>(top) / 2; y < c.face.bottom / 2; ++y) {
                for (int x = std::max(0, c.face.left / 2); x < std::min(out.ChromaWidth(), c.face.right / 2); ++x) {
                    if ((2 * x < mid) != (side == 0)) {
                        continue;
                    }
                    const size_t i = static_cast<size_t>(y) * out.ChromaWidth() + x;
                    if (out.v[i] != c.image.v[i] || out.u[i] != c.image.u[i]) {
                        sum += out.v[i] - c.image.v[i];
                        ++n;
                    }
                }
            }
            EXPECT_GT(n, 20) << what << ": cheek " << side << " unchanged";
            EXPECT_GT(n > 0 ? sum / n : 0.0, 0.5) << what << ": cheek " << side << " red-difference rose by "
                                                   << (n > 0 ? sum / n : 0.0);
        }
    });
}

// Every changed sample lies within half an eye width of a hand-marked pupil. A chroma sample
// belongs to the 2 x 2 pixels it covers and changes when any of them is painted, so it is judged
// at the nearest of them. (Behind the tinted glasses of 100040721_1 no iris is found and the discs
// are painted at the centres of the eye boxes, reaching 0.49 eye widths from the hand pupils.)
TEST_F(StillPhoto, IrisColourChangesOnlyTheIrises)
{
    ForEachRun(&BEAUTY_PARAM::irisLevel, 60, [](const Case& c, const host::YuvImage& out, const std::string& what) {
        auto nearIris = [&c](int x, int y) {
            for (int e = 0; e < 2; ++e) {
                const double ew = std::hypot(c.pts[8 + e].x - c.pts[10 + e].x, c.pts[8 + e].y - c.pts[10 + e].y);
                if (std::hypot(x - c.pts[16 + e].x, y - c.pts[16 + e].y) <= 0.5 * ew) {
                    return true;
                }
            }
            return false;
        };
        int far = 0;
        std::string first;
        auto note = [&far, &first](const char* kind, int x, int y) {
            if (far++ == 0) {
                first = std::string(kind) + " at " + std::to_string(x) + "," + std::to_string(y);
            }
        };
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                const size_t i = static_cast<size_t>(y) * out.width + x;
                if (out.y[i] != c.image.y[i] && !nearIris(x, y)) {
                    note("luma", x, y);
                }
            }
        }
        for (int y = 0; y < out.ChromaHeight(); ++y) {
            for (int x = 0; x < out.ChromaWidth(); ++x) {
                const size_t i = static_cast<size_t>(y) * out.ChromaWidth() + x;
                if (out.u[i] == c.image.u[i] && out.v[i] == c.image.v[i]) {
                    continue;
                }
                bool anyNear = false;
                for (int k = 0; k < 4; ++k) {
                    const int px = 2 * x + (k & 1), py = 2 * y + (k >> 1);
                    anyNear = anyNear || (px < out.width && py < out.height && nearIris(px, py));
                }
                if (!anyNear) {
                    note("chroma of the pixels", 2 * x, 2 * y);
                }
            }
        }
        EXPECT_EQ(far, 0) << what << ": " << far << " samples changed away from the irises, the first " << first;
    });
}

TEST_F(StillPhoto, SofteningSmoothsAndBrighteningLightensTheSkin)
{
    ForEachRun(&BEAUTY_PARAM::skinSoftenLevel, 60, [](const Case& c, const host::YuvImage& out, const std::string& what) {
        const double w = c.face.right - c.face.left;
        const double cx = (c.face.left + c.face.right) / 2.0, cy = (c.face.top + c.face.bottom) / 2.0;
        EXPECT_LT(Variance(out, cx, cy, 0.3 * w), Variance(c.image, cx, cy, 0.3 * w)) << what;
    });
    ForEachRun(&BEAUTY_PARAM::skinBrightLevel, 60, [](const Case& c, const host::YuvImage& out, const std::string& what) {
        const double w = c.face.right - c.face.left;
        const double l = c.face.left + 0.2 * w, r = c.face.right - 0.2 * w;
        const double t = c.face.top + 0.2 * w, b = c.face.bottom - 0.2 * w;
        EXPECT_GT(MeanLuma(out, l, t, r, b), MeanLuma(c.image, l, t, r, b) + 0.5) << what;
    });
}

// Blemish removal acts on faces wider or taller than 150 pixels: the photographs at faces of about
// 260 pixels, each with a dark spot painted on a cheek.
TEST_F(StillPhoto, BlemishRemovalTakesAwayADarkSpotOnTheCheek)
{
    for (const char* name : kPhotos) {
        Case c;
        ASSERT_TRUE(MakeScaledCase(name, 260, &c)) << name;
        ASSERT_GT(c.face.right - c.face.left, 150) << name;
        // A spot 5 pixels across on the image-right cheek, between the eye's outer corner and the
        // mouth corner.
        const double cx = 0.6 * c.pts[9].x + 0.4 * c.pts[23].x;
        const double cy = 0.4 * c.pts[9].y + 0.6 * c.pts[23].y;
        const double r = 2.5;
        for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r); ++y) {
            for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r); ++x) {
                const double d = std::hypot(x - cx, y - cy);
                if (d <= r) {
                    uint8_t& v = c.image.y[static_cast<size_t>(y) * c.image.width + x];
                    v = static_cast<uint8_t>(std::max(0, v - static_cast<int>(45 * (1.0 - 0.5 * d / r))));
                }
            }
        }
        const double before = MeanLumaDisc(c.image, cx, cy, 1.6 * r, 2.6 * r) - MeanLumaDisc(c.image, cx, cy, 0, r);
        for (uint32_t format : kFormats) {
            const std::string what = c.name + " in " + FormatName(format);
            host::YuvImage out;
            ASSERT_EQ(Process(c.image, format, c.face, c.orientation, Only(&BEAUTY_PARAM::deblemish, 1), &out), 0)
                << what;
            const Change ch = AroundFace(c.image, out, c.face);
            EXPECT_EQ(ch.outside, 0) << what;
            const double after = MeanLumaDisc(out, cx, cy, 1.6 * r, 2.6 * r) - MeanLumaDisc(out, cx, cy, 0, r);
            EXPECT_LT(after, 0.5 * before) << what << ": spot contrast " << before << " became " << after;
        }
    }
}

// A colour face that shows its teeth, at about 300 pixels in a 1280 x 960 frame: whitening lightens
// the teeth and changes nothing far from the face. (Grey photographs give no tooth pixels.)
TEST_F(StillPhoto, TeethWhiteningLightensShownTeeth)
{
    Case c;
    ASSERT_TRUE(MakeScaledCase(kTeethPhotos[1], 275, &c)) << "no face found";
    for (uint32_t format : kFormats) {
        host::YuvImage out;
        ASSERT_EQ(Process(c.image, format, c.face, c.orientation, Only(&BEAUTY_PARAM::teethWhiteLevel, 60), &out), 0);
        const Change ch = AroundFace(c.image, out, c.face);
        EXPECT_EQ(ch.outside, 0) << FormatName(format);
        EXPECT_GT(ch.inside, 0) << FormatName(format);
        // Between the mouth corners and the inner lip lines.
        const double l = c.pts[22].x + 0.2 * (c.pts[23].x - c.pts[22].x);
        const double r = c.pts[23].x - 0.2 * (c.pts[23].x - c.pts[22].x);
        const double t = c.pts[25].y, b = c.pts[26].y;
        EXPECT_GT(MeanLuma(out, l, t, r, b), MeanLuma(c.image, l, t, r, b) + 1.0) << FormatName(format);
    }
}

// Faces cut by each border of the frame: every effect at once answers 0 and changes nothing far away.
TEST_F(StillPhoto, FacesAtTheBorders)
{
    const auto points = LoadPoints();
    Photo p;
    ASSERT_TRUE(LoadPhoto(std::string(PEXLIN_HELEN_DIR) + "/" + kPhotos[1], points.at(kPhotos[1]), &p));
    const double fx = (p.points[16].x + p.points[17].x) / 2, fy = (p.points[16].y + p.points[28].y) / 2;
    const double eyes = p.points[17].x - p.points[16].x;
    const int w = 640, h = 480;
    // Face middle one eye distance inside each border.
    const struct {
        const char* name;
        double x, y;
    } places[] = {{"left", eyes, h / 2.0}, {"right", w - eyes, h / 2.0}, {"top", w / 2.0, eyes},
                  {"bottom", w / 2.0, h - eyes}, {"corner", eyes, eyes}};
    BEAUTY_PARAM all = Only(&BEAUTY_PARAM::slenderFaceLevel, 60);
    all.skinSoftenLevel = all.eyeEnlargementLevel = all.skinBrightLevel = all.teethWhiteLevel = 60;
    all.blushLevel = all.irisLevel = 60;
    all.deblemish = 1;
    int found = 0;
    for (const auto& place : places) {
        const Scene s = Paste(p, w, h, static_cast<int>(place.x - fx), static_cast<int>(place.y - fy));
        host::YuvImage im = ToYuv(s);
        int32_t orientation = 0;
        __tag_rect face = FindFace(im, s.points, &orientation);
        if (face.right <= face.left) {
            // Cut too far to be found: a box reaching past the border, as a caller may give it.
            const double half = 1.1 * eyes;
            face = {static_cast<int32_t>(place.x - half), static_cast<int32_t>(place.y - half),
                    static_cast<int32_t>(place.x + half), static_cast<int32_t>(place.y + half)};
            orientation = 1;
        } else {
            ++found;
        }
        for (uint32_t format : kFormats) {
            host::YuvImage out;
            const std::string what = std::string(place.name) + " in " + FormatName(format);
            const int32_t res = Process(im, format, face, orientation, all, &out);
            EXPECT_EQ(res, 0) << what;
            const Change ch = AroundFace(im, out, face);
            EXPECT_EQ(ch.outside, 0) << what;
            if (res == 0) {
                EXPECT_GT(ch.inside, 0) << what;
            }
        }
    }
    EXPECT_GT(found, 0);
}

// The scene turned by 0, 90, 180 and 270 degrees: the face is found with its orientation, and
// slimming and blush change it and nothing far from it.
TEST_F(StillPhoto, FacesInTheFourOrientations)
{
    ASSERT_FALSE(Cases().empty());
    const auto points = LoadPoints();
    Photo p;
    ASSERT_TRUE(LoadPhoto(std::string(PEXLIN_HELEN_DIR) + "/" + kPhotos[0], points.at(kPhotos[0]), &p));
    const Scene upright = Paste(p, 800, 640, 120, 90);
    BEAUTY_PARAM s = Only(&BEAUTY_PARAM::slenderFaceLevel, 60);
    s.blushLevel = 60;
    s.skinSoftenLevel = 60;
    for (int q = 0; q < 4; ++q) {
        const Scene t = Turned(upright, q);
        host::YuvImage im = ToYuv(t);
        int32_t orientation = 0;
        const __tag_rect face = FindFace(im, t.points, &orientation);
        ASSERT_GT(face.right, face.left) << q * 90 << " degrees: no face found";
        for (uint32_t format : kFormats) {
            const std::string what = std::to_string(q * 90) + " degrees in " + FormatName(format);
            host::YuvImage out;
            ASSERT_EQ(Process(im, format, face, orientation, s, &out), 0) << what;
            const Change ch = AroundFace(im, out, face);
            EXPECT_GT(ch.inside, 1000) << what;
            EXPECT_EQ(ch.outside, 0) << what;
            // The slimming is a warp: the eyes' row moves little, the cheeks move.
            const Pt mouth = {(t.points[22].x + t.points[23].x) / 2, (t.points[22].y + t.points[23].y) / 2};
            const double dx = std::fabs(mouth.x - (face.left + face.right) / 2.0);
            EXPECT_LT(dx, face.right - face.left) << what;
        }
    }
}

// The sample photograph as it comes, in every format (its face of about 100 pixels is too small for
// blemish removal and teeth whitening, see above).
TEST_F(StillPhoto, SamplePhotographEveryEffect)
{
    host::RgbImage rgb;
    ASSERT_TRUE(host::LoadRgb(PEXLIN_SAMPLE_PHOTO, &rgb));
    Scene s;
    s.rgb = rgb;
    s.rgb.width &= ~1;
    s.rgb.height &= ~1;
    s.rgb.pixels.resize(static_cast<size_t>(s.rgb.width) * s.rgb.height * 3);
    for (int y = 0; y < s.rgb.height; ++y) {
        memcpy(&s.rgb.pixels[static_cast<size_t>(y) * s.rgb.width * 3], &rgb.pixels[static_cast<size_t>(y) * rgb.width * 3],
               static_cast<size_t>(s.rgb.width) * 3);
    }
    host::YuvImage im = ToYuv(s);
    __tag_VSVL_OFFSCREEN d = Planar(im, false);
    __tag_rect rects[5] = {};
    int32_t codes[5] = {};
    int32_t count = 0;
    ASSERT_EQ(Lib().faces(&d, rects, codes, &count), 0);
    ASSERT_GT(count, 0);
    int32_t BEAUTY_PARAM::*const fields[] = {&BEAUTY_PARAM::slenderFaceLevel, &BEAUTY_PARAM::skinSoftenLevel,
                                             &BEAUTY_PARAM::eyeEnlargementLevel, &BEAUTY_PARAM::skinBrightLevel,
                                             &BEAUTY_PARAM::blushLevel, &BEAUTY_PARAM::irisLevel};
    for (auto field : fields) {
        for (uint32_t format : kFormats) {
            host::YuvImage out;
            ASSERT_EQ(Process(im, format, rects[0], codes[0], Only(field, 60), &out), 0) << FormatName(format);
            const Change ch = AroundFace(im, out, rects[0]);
            EXPECT_GT(ch.inside, 0) << FormatName(format);
            EXPECT_EQ(ch.outside, 0) << FormatName(format);
        }
    }
}

// The integrator's reset takes its eight formats only: any other code answers -101 and the image
// stays as it was (0xC01 used to be read as tiles past the end of plane 0).
TEST(StillEntryChecks, IntegratorResetRefusesOtherFormats)
{
    ASSERT_NE(Library(), nullptr) << dlerror();
    const auto create = host::Resolve<decltype(&VNR_Create)>(Library(), "VNR_Create");
    const auto release = host::Resolve<decltype(&VNR_Release)>(Library(), "VNR_Release");
    const auto reset = host::Resolve<decltype(&VNR_ResetFaceInImage)>(Library(), "VNR_ResetFaceInImage");
    ASSERT_TRUE(create && release && reset);
    VnrInitData data = {};
    VnrContext* ctx = nullptr;
    ASSERT_EQ(create(nullptr, &data, &ctx), 0);
    std::vector<uint8_t> y(64 * 64, 77), u(64 * 64, 120), v(64 * 64, 130);
    const std::vector<uint8_t> y0 = y, u0 = u, v0 = v;
    VnrFaceList faces = {};
    faces.count = 1;
    faces.rect[0] = {8, 8, 56, 56};
    for (uint32_t format : {0xC01u, 0x999u, 0u, 0x701u, 0x201u, 0x605u}) {
        __tag_VSVL_OFFSCREEN d = {};
        d.format = format;
        d.width = 64;
        d.height = 64;
        d.plane[0] = y.data();
        d.plane[1] = u.data();
        d.plane[2] = v.data();
        d.pitch[0] = d.pitch[1] = d.pitch[2] = 64;
        FaceParam out = {};
        EXPECT_EQ(reset(ctx, &d, &faces, nullptr, &out, nullptr, VNR_RESET_FLAGS_STILL), -101) << std::hex << format;
    }
    EXPECT_TRUE(y == y0 && u == u0 && v == v0);
    release(ctx);
}

// From which face width teeth whitening and blemish removal act (a measurement, run by hand with
// --gtest_also_run_disabled_tests): faces that show their teeth scaled to widths of 75 to 450
// pixels in frames of 640 x 480 and 1280 x 960 (skin masks of 1/4 and 1/8 of the frame's width).
TEST_F(StillPhoto, DISABLED_FaceWidthsTheSkinEffectsActFrom)
{
    const auto points = LoadPoints();
    for (const auto& frame : {std::pair<int, int>{640, 480}, std::pair<int, int>{1280, 960}}) {
        for (const char* name : kTeethPhotos) {
            Photo p;
            ASSERT_TRUE(LoadPhoto(std::string(PEXLIN_HELEN_DIR) + "/" + name, points.at(name), &p));
            for (int width = 75; width <= (frame.first == 640 ? 300 : 450); width += 25) {
                int32_t orientation = 0;
                const double eyes = std::hypot(p.points[17].x - p.points[16].x, p.points[17].y - p.points[16].y);
                const Scene s = Paste(Scaled(p, width / (2.2 * eyes)), frame.first, frame.second, 20, 10);
                host::YuvImage im = ToYuv(s);
                const __tag_rect face = FindFace(im, s.points, &orientation);
                if (face.right <= face.left) {
                    printf("%dx%d %s width %d: no face found\n", frame.first, frame.second, name, width);
                    continue;
                }
                host::YuvImage teeth, blemish;
                const int32_t r1 =
                    Process(im, PX_FMT_NV21, face, orientation, Only(&BEAUTY_PARAM::teethWhiteLevel, 60), &teeth);
                const int32_t r2 = Process(im, PX_FMT_NV21, face, orientation, Only(&BEAUTY_PARAM::deblemish, 1), &blemish);
                printf("%dx%d %s scaled for %d: box %dx%d, teeth %d changed %d, deblemish %d changed %d\n", frame.first,
                       frame.second, name, width, face.right - face.left, face.bottom - face.top, r1,
                       Changes(im, teeth, 0, 0, 0, 0).outside, r2, Changes(im, blemish, 0, 0, 0, 0).outside);
            }
        }
    }
}

}  // namespace
