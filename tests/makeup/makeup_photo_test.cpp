// Blush and iris colour of the makeup engine (with its built-in model) on HELEN photographs, with
// outlines made from the hand-placed points.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <string.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "makeup_test_support.h"

namespace {

struct Hand {
    std::string file;
    VTS_POINT p[29];
};

// The hand points of the named photographs (points29.txt: the file name, then 29 x y pairs).
std::vector<Hand> ReadHands(const std::vector<std::string>& names) {
    std::ifstream in(std::string(PEXLIN_HELEN_DIR) + "/points29.txt");
    std::vector<Hand> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        Hand h;
        s >> h.file;
        bool wanted = false;
        for (const std::string& n : names) wanted = wanted || n == h.file;
        if (!wanted) continue;
        for (VTS_POINT& q : h.p) {
            double x = 0, y = 0;
            s >> x >> y;
            q = {static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))};
        }
        if (s) out.push_back(h);
    }
    return out;
}

VTS_POINT Lerp(VTS_POINT a, VTS_POINT b, double t) {
    return {static_cast<int32_t>(std::lround(a.x + (b.x - a.x) * t)), static_cast<int32_t>(std::lround(a.y + (b.y - a.y) * t))};
}

// A 95-point outline from the 29 hand points: eyes, brows and lips from their own points, the
// contour from the chin and two cheek points placed from the eyes and the mouth.
std::vector<VTS_POINT> Outline(const Hand& h, double* ipd) {
    const VTS_POINT* q = h.p;
    const VTS_POINT pupilL = q[16], pupilR = q[17];
    const double dx = pupilR.x - pupilL.x, dy = pupilR.y - pupilL.y, d = std::sqrt(dx * dx + dy * dy);
    *ipd = d;
    const double ux = dx / d, uy = dy / d;  // across the face; down is (-uy, ux)
    const VTS_POINT mouth = Lerp(q[22], q[23], 0.5);
    const double down = ((mouth.x - pupilL.x) * -uy + (mouth.y - pupilL.y) * ux) * 0.55;
    const auto at = [&](VTS_POINT from, double across, double along) {
        return VTS_POINT{static_cast<int32_t>(std::lround(from.x + across * ux - along * uy)),
                         static_cast<int32_t>(std::lround(from.y + across * uy + along * ux))};
    };
    std::vector<VTS_POINT> p(95, q[20]);
    const VTS_POINT cheekL = at(pupilL, -0.45 * d, down), cheekR = at(pupilR, 0.45 * d, down);
    p[3] = cheekL;
    p[15] = cheekR;
    p[9] = q[28];
    for (int i = 0; i < 3; ++i) {
        p[i] = at(cheekL, 0, -down * (3 - i) / 3.0);
        p[18 - i] = at(cheekR, 0, -down * (3 - i) / 3.0);
    }
    for (int i = 4; i < 9; ++i) p[i] = Lerp(cheekL, q[28], (i - 3) / 6.0);
    for (int i = 10; i < 15; ++i) p[i] = Lerp(q[28], cheekR, (i - 9) / 6.0);
    // Brows: outer 19 / 34, inner 24 / 29, tops and bottoms from points 4 to 7.
    p[19] = q[0];
    p[24] = q[2];
    p[21] = q[4];
    p[26] = q[5];
    p[29] = q[3];
    p[34] = q[1];
    p[32] = q[6];
    p[37] = q[7];
    // Eyes: corner, upper lid, other corner, lower lid at 39, 42, 45, 48 and 51, 54, 57, 60.
    p[39] = q[8];
    p[42] = q[12];
    p[45] = q[10];
    p[48] = q[13];
    p[51] = q[11];
    p[54] = q[14];
    p[57] = q[9];
    p[60] = q[15];
    for (int i = 40; i < 63; ++i) {
        if (i == 42 || i == 45 || i == 48 || i == 51 || i == 54 || i == 57 || i == 60) continue;
        p[i] = i < 51 ? pupilL : pupilR;
    }
    // Lips: corners 75 / 81, outer top 78 and bottom 84, inner top 89 and bottom 93.
    p[75] = q[22];
    p[81] = q[23];
    p[78] = q[24];
    p[84] = q[27];
    p[89] = q[25];
    p[93] = q[26];
    for (int i = 76; i < 81; ++i) p[i] = Lerp(q[22], q[23], (i - 75) / 6.0);
    return p;
}

// An I420 frame of an RGB photograph (BT.601 full range), with its makeup descriptor.
struct Frame {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> y, u, v;
    __tag_VSVL_OFFSCREEN img;
    bool Load(const std::string& path) {
        int srcW = 0, srcH = 0, n = 0;
        uint8_t* rgb = stbi_load(path.c_str(), &srcW, &srcH, &n, 3);
        if (rgb == nullptr) return false;
        w = srcW & ~1;
        h = srcH & ~1;
        y.assign(static_cast<size_t>(w) * h, 0);
        u.assign(static_cast<size_t>(w / 2) * (h / 2), 0);
        v.assign(u.size(), 0);
        const auto clamp = [](int32_t c) { return static_cast<uint8_t>(c < 0 ? 0 : (c > 255 ? 255 : c)); };
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                const uint8_t* px = rgb + (static_cast<size_t>(r) * srcW + c) * 3;
                const int32_t R = px[0], G = px[1], B = px[2];
                y[static_cast<size_t>(r) * w + c] = clamp((9798 * R + 19235 * G + 3736 * B + 16384) >> 15);
                if ((r & 1) == 0 && (c & 1) == 0) {
                    const size_t k = static_cast<size_t>(r / 2) * (w / 2) + c / 2;
                    u[k] = clamp(((-5529 * R - 10855 * G + 16384 * B + 16384) >> 15) + 128);
                    v[k] = clamp(((16384 * R - 13720 * G - 2664 * B + 16384) >> 15) + 128);
                }
            }
        }
        stbi_image_free(rgb);
        memset(&img, 0, sizeof(img));
        img.format = VTS_FMT_I420;
        img.width = w;
        img.height = h;
        img.plane[0] = y.data();
        img.plane[1] = u.data();
        img.plane[2] = v.data();
        img.pitch[0] = w;
        img.pitch[1] = img.pitch[2] = w / 2;
        return true;
    }
};

bool InRect(const __tag_rect& r, int32_t x, int32_t y, int32_t margin) {
    return x >= r.left - margin && x < r.right + margin && y >= r.top - margin && y < r.bottom + margin;
}

// Blush and iris colour change the cheeks and the irises of real faces and nothing else: every
// changed sample lies in a blush area (as the engine reports it) or near a detected iris, both
// cheeks and both irises change, and the forehead, the nose and the mouth keep their bytes.
TEST(MakeupPhoto, BlushAndIrisColourOnHelenFaces) {
    const std::vector<std::string> names = {"100032540_1.jpg", "100040721_1.jpg", "1004467229_1.jpg"};
    const std::vector<Hand> hands = ReadHands(names);
    ASSERT_EQ(hands.size(), names.size());
    for (const Hand& hand : hands) {
        SCOPED_TRACE(hand.file);
        Frame f;
        ASSERT_TRUE(f.Load(std::string(PEXLIN_HELEN_DIR) + "/" + hand.file));
        double d = 0;
        std::vector<VTS_POINT> outline = Outline(hand, &d);
        makeup_test::ModelEngine t;
        ASSERT_EQ(VTS_AutoTuneOutlinePts(nullptr, outline.data(), 95), VTS_OK);
        ASSERT_EQ(VTS_SetInputImage(t.e, &f.img), VTS_OK);
        ASSERT_EQ(VTS_SetInputKestrin(t.e, outline.data(), 95), VTS_OK);
        VTS_CIRCLE irisL = {}, irisR = {};
        ASSERT_EQ(VTS_IrisDetect(t.e, &irisL, &irisR), VTS_OK);
        // The detected irises lie at the hand-placed pupils.
        EXPECT_LT(std::hypot(irisL.x - hand.p[16].x, irisL.y - hand.p[16].y), 0.12 * d);
        EXPECT_LT(std::hypot(irisR.x - hand.p[17].x, irisR.y - hand.p[17].y), 0.12 * d);
        const Frame before = f;
        ASSERT_EQ(VTS_SetIrisIntensity(t.e, 100), VTS_OK);
        ASSERT_EQ(VTS_SetIrisColor(t.e, 0xE06020), VTS_OK);  // blue
        ASSERT_EQ(VTS_IrisColor(t.e, &f.img), VTS_OK);
        ASSERT_EQ(VTS_SetBlushIntensity(t.e, 100), VTS_OK);
        ASSERT_EQ(VTS_Blush(t.e, &f.img), VTS_OK);
        __tag_rect cheek[2];
        ASSERT_EQ(VTS_GetBlushArea(t.e, &cheek[0], &cheek[1]), VTS_OK);
        const VTS_CIRCLE iris[2] = {irisL, irisR};
        int32_t stray = 0, irisChanged[2] = {0, 0}, cheekChanged[2] = {0, 0};
        const auto nearIris = [&](int32_t x, int32_t y, int32_t e) {
            return std::hypot(x - iris[e].x, y - iris[e].y) <= 2.0 * iris[e].r + 4;
        };
        for (int32_t y = 0; y < f.h; ++y) {
            for (int32_t x = 0; x < f.w; ++x) {
                const size_t i = static_cast<size_t>(y) * f.w + x, c = static_cast<size_t>(y / 2) * (f.w / 2) + x / 2;
                const bool changed = f.y[i] != before.y[i] || f.u[c] != before.u[c] || f.v[c] != before.v[c];
                if (!changed) continue;
                bool explained = false;
                for (int32_t e = 0; e < 2; ++e) {
                    if (nearIris(x, y, e)) {
                        ++irisChanged[e];
                        explained = true;
                    }
                    if (InRect(cheek[e], x, y, 1)) {
                        ++cheekChanged[e];
                        explained = true;
                    }
                }
                stray += explained ? 0 : 1;
            }
        }
        EXPECT_EQ(stray, 0);
        const int32_t area = static_cast<int32_t>(d * d);
        for (int32_t e = 0; e < 2; ++e) {
            EXPECT_GT(irisChanged[e], 30) << e;
            EXPECT_GT(cheekChanged[e], area / 8) << e;
        }
        // Far from cheeks and irises nothing changes: the forehead above the brows, the nose tip and
        // the middle of the mouth.
        const VTS_POINT keep[] = {{(hand.p[2].x + hand.p[3].x) / 2, (hand.p[2].y + hand.p[3].y) / 2 - static_cast<int32_t>(0.3 * d)},
                                  hand.p[20], Lerp(hand.p[25], hand.p[26], 0.5)};
        for (const VTS_POINT& k : keep) {
            if (k.x < 0 || k.y < 0 || k.x >= f.w || k.y >= f.h) continue;
            const size_t i = static_cast<size_t>(k.y) * f.w + k.x;
            EXPECT_EQ(f.y[i], before.y[i]) << k.x << "," << k.y;
        }
        // The cheeks turn toward the blush colour (reddish): V rises on average in the cheek areas.
        int64_t rise = 0;
        for (int32_t e = 0; e < 2; ++e) {
            for (int32_t y = std::max(0, cheek[e].top); y < std::min(f.h, cheek[e].bottom); y += 2)
                for (int32_t x = std::max(0, cheek[e].left); x < std::min(f.w, cheek[e].right); x += 2) {
                    const size_t c = static_cast<size_t>(y / 2) * (f.w / 2) + x / 2;
                    rise += static_cast<int32_t>(f.v[c]) - before.v[c];
                }
        }
        EXPECT_GT(rise, 0);
    }
}

}  // namespace
