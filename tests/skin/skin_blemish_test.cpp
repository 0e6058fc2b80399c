// Blemish removal: label-map tools, detection stages, repair by neighbouring patches and the
// per-face driver. The skin mask is set up in each test.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "mmem.h"
#include "ql31_image.h"
#include "skin_blemish.h"
#include "vql.h"

using namespace pexlin_skin;

namespace {

struct Map {
    int32_t w, h;
    std::vector<uint8_t> px;
    Map(int32_t width, int32_t height, uint8_t v) : w(width), h(height), px(static_cast<size_t>(width) * height, v) {}
    uint8_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * w + x]; }
    uint8_t* data() { return px.data(); }
};

// I420 frame of flat skin with mild noise, in plane form.
struct Frame {
    int32_t w, h;
    std::vector<uint8_t> y, u, v;
    QL31_IMAGE img{};
    Frame(int32_t width, int32_t height, uint32_t seed) : w(width), h(height) {
        y.resize(static_cast<size_t>(w) * h);
        u.assign(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), 110);
        v.assign(u.size(), 150);
        std::mt19937 rng(seed);
        for (auto& p : y) p = static_cast<uint8_t>(158 + rng() % 5);
        img.width = w;
        img.height = h;
        img.format = QL31_FMT_YUV420PLANAR;
        img.pitch[0] = w;
        img.pitch[1] = img.pitch[2] = (w + 1) / 2;
        img.plane[0] = y.data();
        img.plane[1] = u.data();
        img.plane[2] = v.data();
    }
    uint8_t& luma(int32_t x, int32_t yy) { return y[static_cast<size_t>(yy) * w + x]; }
    void Spot(int32_t cx, int32_t cy, int32_t r, uint8_t value) {
        for (int32_t yy = cy - r; yy <= cy + r; ++yy) {
            for (int32_t x = cx - r; x <= cx + r; ++x) {
                if ((x - cx) * (x - cx) + (yy - cy) * (yy - cy) <= r * r) luma(x, yy) = value;
            }
        }
    }
    // A soft dark mark: depth at the centre, falling off over about sigma pixels.
    void SoftSpot(int32_t cx, int32_t cy, double sigma, int32_t depth) {
        for (int32_t yy = cy - 8; yy <= cy + 8; ++yy) {
            for (int32_t x = cx - 8; x <= cx + 8; ++x) {
                const double d2 = (x - cx) * (x - cx) + (yy - cy) * (yy - cy);
                luma(x, yy) = static_cast<uint8_t>(luma(x, yy) - static_cast<int32_t>(depth * std::exp(-d2 / (2 * sigma * sigma))));
            }
        }
    }
    int32_t Mean(int32_t cx, int32_t cy, int32_t r) {
        int32_t s = 0, n = 0;
        for (int32_t yy = cy - r; yy <= cy + r; ++yy) {
            for (int32_t x = cx - r; x <= cx + r; ++x, ++n) s += luma(x, yy);
        }
        return s / n;
    }
};

// A 16-point set of a face in the box (100, 100)-(300, 300).
std::vector<int32_t> FacePoints() {
    return {130, 160, 140, 140, 170, 140, 170, 160,   // eye corner, brow ends, eye corner
            230, 160, 230, 140, 270, 140, 270, 160,   // second eye and brow
            175, 250, 200, 240, 225, 250, 200, 262,   // mouth: corner, middle, corner, middle
            110, 260, 290, 260, 200, 300,             // jaw, jaw, chin
            200, 210};                                // nose
}

TEST(BlemishTools, Morphology) {
    Map m(8, 8, 0);
    m.at(4, 4) = 9;
    EXPECT_EQ(0, QL31Dilate(nullptr, m.data(), 8, 8, 8, 7, 7, 9));
    for (uint8_t v : m.px) EXPECT_EQ(255, v);

    Map k(8, 8, 255);
    k.at(1, 1) = 0;
    k.at(3, 3) = 100;
    k.at(4, 3) = 0;
    k.at(0, 5) = 0;
    EXPECT_EQ(0, QL31Dilate_KeepOthers(nullptr, k.data(), 8, 8, 8, 3, 3, 100));
    EXPECT_EQ(100, k.at(2, 2));
    EXPECT_EQ(0, k.at(4, 3));    // other labels are kept
    EXPECT_EQ(0, k.at(1, 1));
    EXPECT_EQ(255, k.at(0, 5));  // the outer ring becomes 255
    EXPECT_EQ(255, k.at(5, 5));

    Map e(5, 5, 7);
    EXPECT_EQ(0, QL31Erose(nullptr, e.data(), 5, 5, 5, 3, 3, 7));
    EXPECT_EQ(0, e.at(2, 2));
    EXPECT_EQ(255, e.at(0, 0));
}

TEST(BlemishTools, BlobsAndResampling) {
    Map m(10, 4, 0);
    for (int x = 0; x < 10; ++x) m.at(x, 1) = 5;
    std::vector<QL31_POINT> stack(6);
    const int32_t seed[2] = {4, 1};
    int32_t n = 0;
    __tag_rect box;
    QL31ExtractBlob_4Con(m.data(), 10, 10, 4, stack.data(), 6, &n, 5, 9, &box, seed);
    EXPECT_LT(n, 10);  // a blob larger than the stack is relabelled only in part
    EXPECT_EQ(9, m.at(4, 1));
    EXPECT_EQ(5, m.at(0, 1));
    EXPECT_EQ(0, box.top);
    EXPECT_LE(box.left, 0);

    const uint8_t one = 42;
    uint8_t out[16] = {};
    QL31Resize(&one, 1, 1, 1, out, 4, 4, 4, 0);
    for (uint8_t v : out) EXPECT_EQ(42, v);

    Map src(4, 4, 0), dst(2, 2, 0);
    src.at(3, 3) = 1;
    QL31Threshold(src.data(), 4, 4, 4, src.data(), 4, 0);
    EXPECT_EQ(255, src.at(3, 3));
    __tag_rect rc;
    QL31ExtractValidRC(src.data(), 4, 4, 4, &rc, 255);
    EXPECT_EQ(3, rc.left);
    EXPECT_EQ(3, rc.bottom);
}

TEST(BlemishTools, Geometry) {
    int32_t p1[2], p2[2];
    QL31vPerpendPoint(0, 0, 10, 0, p1, p2, 8);
    EXPECT_EQ(5, p1[0]);
    EXPECT_EQ(-4, p1[1]);
    EXPECT_EQ(5, p2[0]);
    EXPECT_EQ(4, p2[1]);
    // Diagonal segment: both points at the same distance from the midpoint, on its perpendicular.
    QL31vPerpendPoint(0, 0, 20, 20, p1, p2, 20);
    EXPECT_EQ(20, p1[0] + p2[0]);
    EXPECT_EQ(20, p1[1] + p2[1]);
    EXPECT_EQ(p1[0] - 10, -(p1[1] - 10));

    Map m(21, 21, 0);
    const int32_t pts[4][2] = {{5, 10}, {10, 5}, {15, 10}, {10, 15}};
    QL31vFillEllipse(m.data(), 21, 21, 21, pts, 1);
    EXPECT_EQ(1, m.at(10, 10));
    EXPECT_EQ(1, m.at(5, 10));   // the boundary belongs to the disc
    EXPECT_EQ(0, m.at(5, 5));

    Map q(12, 12, 0);
    const int32_t quad[4][2] = {{2, 2}, {9, 2}, {9, 9}, {2, 9}};
    QL31vFillMultiPolygon(q.data(), 12, 12, 12, quad, 4, 3);
    EXPECT_EQ(3, q.at(5, 5));
    EXPECT_EQ(0, q.at(10, 5));
    // Corners outside the map draw only inside it.
    const int32_t big[4][2] = {{-5, -5}, {30, -5}, {30, 30}, {-5, 30}};
    QL31vFillMultiPolygon(q.data(), 12, 12, 12, big, 4, 4);

    EXPECT_EQ(3, QL31vDistPt2Line(0, 3, -5, 0, 5, 0));
    EXPECT_EQ(-1, QL31vDistPt2Line(0, 3, 1, 1, 1, 1));
    EXPECT_EQ(7, QL31vDistance1L(1, 2, 4, 6));
}

// A memory pool too small for any scratch plane.
struct TinyPool {
    std::vector<uint8_t> buf = std::vector<uint8_t>(256);
    MMemMgr mgr = MMemMgrCreate(buf.data(), static_cast<uint32_t>(buf.size()));
    ~TinyPool() { MMemMgrDestroy(mgr); }
};

TEST(BlemishTools, FloodsThatDeleteAndMarkBlobs) {
    Map m(8, 6, 0);
    for (int x = 0; x < 7; ++x) m.at(x, 2) = 9;
    m.at(3, 3) = 9;
    const int32_t seed[2] = {1, 2};
    EXPECT_EQ(0, QL31DeleteBlob4Con(nullptr, m.data(), 8, 4, 5, 9, seed));
    EXPECT_EQ(255, m.at(0, 2));
    EXPECT_EQ(255, m.at(4, 2));
    EXPECT_EQ(255, m.at(3, 3));
    EXPECT_EQ(9, m.at(5, 2));  // beyond column maxX
    const int32_t off[2] = {5, 0};
    EXPECT_EQ(0, QL31DeleteBlob4Con(nullptr, m.data(), 8, 7, 5, 9, off));  // the start pixel is not 9
    EXPECT_EQ(9, m.at(5, 2));
    {
        TinyPool pool;
        const int32_t at[2] = {5, 2};
        EXPECT_EQ(VQL_ERR_NOMEM, QL31DeleteBlob4Con(pool.mgr, m.data(), 8, 7, 5, 9, at));
        EXPECT_EQ(9, m.at(5, 2));
    }

    // Edge marking: only the blob that has a pixel on the mask's value is painted 127.
    Map e(10, 6, 0), mask(10, 6, 0);
    for (int x = 1; x < 4; ++x) e.at(x, 1) = 2;
    for (int x = 6; x < 9; ++x) e.at(x, 4) = 2;
    mask.at(3, 1) = 255;
    std::vector<QL31_POINT> stack(64);
    EXPECT_EQ(6, QL31FilterEdge(e.data(), 10, 10, 6, mask.data(), 10, 10, 6, 0, 0, stack.data(), 64, 255, 2));
    EXPECT_EQ(127, e.at(1, 1));
    EXPECT_EQ(2, e.at(6, 4));
    // A region offset past the map's corner reads and writes only inside it.
    mask.at(0, 0) = 255;
    mask.at(1, 1) = 255;
    EXPECT_EQ(6, QL31FilterEdge(e.data(), 10, 10, 6, mask.data(), 10, 10, 6, 5, 3, stack.data(), 64, 255, 2));
    EXPECT_EQ(127, e.at(6, 4));
}

TEST(BlemishTools, SimilarBlobsBecomeClean) {
    Map y(12, 8, 100), m(12, 8, 255);
    for (int x = 2; x < 4; ++x) {
        m.at(x, 2) = 7;  // blob A, luma 103: like its surroundings
        y.at(x, 2) = 103;
        m.at(x + 6, 5) = 7;  // blob B, luma 60: a real mark
        y.at(x + 6, 5) = 60;
    }
    m.at(10, 1) = 64;
    std::vector<QL31_POINT> stack(32);
    Map a = m;
    QL31FilterSimilar(y.data(), 12, a.data(), 12, 12, 8, stack.data(), 32, 7, 90, nullptr, 0);
    EXPECT_EQ(255, a.at(2, 2));
    EXPECT_EQ(255, a.at(3, 2));
    EXPECT_EQ(90, a.at(8, 5));
    EXPECT_EQ(64, a.at(10, 1));
    // With a list of two: blob A's first pixel and the 64 pixel are listed; blob B finds the list
    // full and is passed over.
    QL31_POINT listed[2];
    QL31_POINT_LIST list{listed, 0};
    QL31FilterSimilar(y.data(), 12, m.data(), 12, 12, 8, stack.data(), 32, 7, 90, &list, 2);
    ASSERT_EQ(2, list.count);
    EXPECT_EQ(10, listed[0].x);
    EXPECT_EQ(1, listed[0].y);
    EXPECT_EQ(2, listed[1].x);
    EXPECT_EQ(255, m.at(2, 2));
    EXPECT_EQ(7, m.at(8, 5));
}

TEST(BlemishTools, ReduceAndMapToOrigin) {
    Map src(8, 4, 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) src.at(x, y) = static_cast<uint8_t>(10 * y + x);
    }
    Map dst(3, 2, 0);
    EXPECT_EQ(131072, QL31Reduce(src.data(), 8, 8, 4, dst.data(), 3, 3, 2));
    const uint8_t want[6] = {0, 2, 5, 20, 22, 25};  // truncated steps of 8/3 and 2
    for (int i = 0; i < 6; ++i) EXPECT_EQ(want[i], dst.px[i]) << i;
    EXPECT_EQ(0, QL31Reduce(src.data(), 8, 8, 4, dst.data(), 3, 0, 2));

    // A 4 x 4 label map back to 8 x 8: steps 2.125, blocks of 3 x 3 starting one pixel in.
    Map lab(4, 4, 0), big(8, 8, 1);
    lab.at(1, 1) = 7;
    lab.at(3, 3) = 7;
    EXPECT_EQ(7, QL31MapToOrigin(lab.data(), 4, 4, 4, big.data(), 8, 8, 8, 7));
    int32_t painted = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool in = (x >= 3 && x <= 5 && y >= 3 && y <= 5) || (x == 7 && y == 7);
            EXPECT_EQ(in ? 7 : 1, big.at(x, y)) << x << "," << y;
            painted += in;
        }
    }
    EXPECT_EQ(10, painted);
    Map same(4, 4, 9);
    QL31MapToOrigin(lab.data(), 4, 4, 4, same.data(), 4, 4, 4, 7);
    EXPECT_EQ(lab.px, same.px);
}

TEST(BlemishTools, GaussSmoothAndColumnProjection) {
    Map src(5, 4, 0), dst(5, 4, 99);
    src.at(2, 1) = 16;
    src.at(0, 2) = 40;
    EXPECT_EQ(0, QL31GaussSmooth(nullptr, src.data(), 5, 5, 4, dst.data(), 5));
    const uint8_t want[4][5] = {{0, 0, 0, 0, 0}, {10, 4, 4, 2, 0}, {20, 6, 2, 1, 0}, {0, 0, 0, 0, 0}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(want[y][x], dst.at(x, y)) << x << "," << y;
    }
    {
        TinyPool pool;
        Map big(40, 40, 0), out(40, 40, 5);
        EXPECT_EQ(VQL_ERR_NOMEM, QL31GaussSmooth(pool.mgr, big.data(), 40, 40, 40, out.data(), 40));
        EXPECT_EQ(5, out.at(0, 0));
    }

    // Columns 1-3 and 15-17 hold no skin: the dips at 2 and 16 cut the map's sides.
    Map m(20, 10, 255);
    for (int y = 0; y < 10; ++y) {
        for (int x : {1, 2, 3, 15, 16, 17}) m.at(x, y) = 0;
    }
    EXPECT_EQ(0, QL31VertProject(nullptr, m.data(), 20, 20, 10));
    for (int x = 0; x < 20; ++x) {
        const bool cleared = x <= 3 || x >= 15;
        EXPECT_EQ(cleared ? 0 : 255, m.at(x, 5)) << x;
    }
    // No dip: nothing changes.
    Map flat(20, 10, 255);
    EXPECT_EQ(0, QL31VertProject(nullptr, flat.data(), 20, 20, 10));
    EXPECT_EQ(std::vector<uint8_t>(200, 255), flat.px);
}

TEST(BlemishTools, FaceBoxJoinedWithTheSkinAround) {
    // 400 x 400 image, skin mask of 100 x 100 (scale 4); the grown face box is (80, 80)-(320, 336).
    Map skin(100, 100, 0);
    for (int y = 22; y < 76; ++y) {
        for (int x = 22; x < 79; ++x) skin.at(x, y) = 200;
    }
    skin.at(50, 45) = skin.at(51, 45) = 0;  // a small hole
    for (int y = 30; y < 34; ++y) {
        for (int x = 40; x < 44; ++x) skin.at(x, y) = 0;  // a hole of 16 pixels
    }
    const QL31_MASK sk{skin.data(), 100, 100, 100, 0, 0, 100, 100};
    Map w(100, 100, 33);
    QL31_MASK work{w.data(), 100, 100, 100, 0, 0, 100, 100};
    const __tag_rect face{100, 100, 300, 303};
    __tag_rect out;
    ASSERT_EQ(0, QL31AdjustValidRect(nullptr, &out, &face, &sk, &work, 400, 400, 5));
    EXPECT_EQ(88, out.left);
    EXPECT_EQ(88, out.top);
    EXPECT_EQ(312, out.right);
    EXPECT_EQ(300, out.bottom);  // the face's 303, rounded down to a multiple of 4
    EXPECT_EQ(2, work.left);
    EXPECT_EQ(2, work.top);
    EXPECT_EQ(58, work.right);
    EXPECT_EQ(55, work.bottom);
    EXPECT_EQ(255, w.at(30, 25));  // the small hole became skin
    EXPECT_EQ(1, w.at(20, 10));    // the large hole is kept
    EXPECT_EQ(1, w.at(0, 10));     // background reached from the sides
    EXPECT_EQ(33, w.at(70, 70));   // beyond the region nothing is written
    TinyPool pool;
    EXPECT_EQ(VQL_ERR_NOMEM, QL31AdjustValidRect(pool.mgr, &out, &face, &sk, &work, 400, 400, 5));
}

TEST(BlemishDetect, FlatLumaLeavesTheMaps) {
    Map y(16, 16, 90), t(16, 16, 33), e(16, 16, 44);
    std::vector<uint16_t> g(256, 7);
    EXPECT_EQ(0, QL31SobelCannyByMask(nullptr, y.data(), 16, nullptr, 0, t.data(), 16, e.data(), 16, g.data(), 16,
                                      16, 16));
    for (uint8_t v : t.px) EXPECT_EQ(33, v);
    for (uint8_t v : e.px) EXPECT_EQ(44, v);
    for (uint16_t v : g) EXPECT_EQ(0, v);
}

TEST(BlemishDetect, StrongEdgeIsTracedAndTextureMarked) {
    Map y(32, 32, 50), t(32, 32, 0), e(32, 32, 0);
    for (int yy = 0; yy < 32; ++yy) {
        for (int x = 16; x < 32; ++x) y.at(x, yy) = 200;
    }
    ASSERT_EQ(0, QL31SobelCannyByMask(nullptr, y.data(), 32, nullptr, 0, t.data(), 32, e.data(), 32, nullptr, 0, 32, 32));
    int32_t edge = 0;
    for (int yy = 2; yy < 28; ++yy) edge += e.at(15, yy) == 2 || e.at(16, yy) == 2;
    EXPECT_GE(edge, 20);
    EXPECT_EQ(1, e.at(5, 10));
    EXPECT_EQ(0, t.at(15, 10));
    EXPECT_EQ(255, t.at(5, 10));
    EXPECT_EQ(255, t.at(15, 1));
}

TEST(BlemishDetect, SpotFilterByBoxAndShape) {
    struct Case {
        int32_t w, h;
        uint8_t expected;
    };
    for (const Case c : {Case{9, 9, 90}, Case{10, 3, 255}, Case{2, 1, 255}, Case{3, 3, 90}}) {
        Map m(40, 40, 128);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) m.at(5 + x, 5 + y) = 0;
        }
        std::vector<QL31_POINT> stack(400);
        QL31FilterBlob(m.data(), 40, 40, 40, stack.data(), 400, 0, 90, 1000, 50, 1);
        EXPECT_EQ(c.expected, m.at(5, 5)) << c.w << "x" << c.h;
    }
}

TEST(BlemishDetect, EdgeBlobMinimumArea) {
    struct Case {
        int32_t count, x, y;
        uint8_t expected;
    };
    // Horizontal lines: long edges keep the label once they reach the minimum area.
    for (const Case c : {Case{30, 1, 1, 1}, Case{29, 1, 1, 255}, Case{15, 25, 50, 1}, Case{14, 25, 50, 255}}) {
        Map m(80, 80, 0);
        for (int i = 0; i < c.count; ++i) m.at(c.x + i, c.y) = 2;
        std::vector<QL31_POINT> stack(400);
        QL31FilterBlob8Con(m.data(), 80, 80, 80, stack.data(), 400, 2, 1, 30, 50, 1);
        EXPECT_EQ(c.expected, m.at(c.x, c.y)) << c.count;
    }
}

TEST(BlemishDetect, MoleTemplateMatchesADarkSpot) {
    Map t(11, 11, 0);
    QL31FSpecial(t.data(), 11, 11);
    EXPECT_EQ(0, t.at(5, 5));
    EXPECT_EQ(11, t.at(4, 5));
    EXPECT_EQ(30, t.at(0, 10));
    Frame f(64, 64, 5);
    f.SoftSpot(32, 32, 1.5, 70);
    Map ex(64, 64, 0), sc(64, 64, 7);
    ASSERT_EQ(0, QL31MoleMatch(nullptr, f.y.data(), 64, 64, 64, ex.data(), 64, sc.data(), 64, 18, 20, 8));
    EXPECT_GT(sc.at(32, 32), 170);
    EXPECT_EQ(0, sc.at(2, 2));  // cleared, never a window centre
    EXPECT_EQ(255, ex.at(10, 50));  // flat noise: no positive score, excluded
}

// Every detection stage on maps from 1 x 1 up to just past the template size, random luma, each
// map in a buffer of exactly its rows (the sanitizers watch the reads and writes).
TEST(BlemishDetect, StagesOnTinyMaps) {
    const int32_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 11, 12, 13};
    for (int32_t w : sizes) {
        for (int32_t h : sizes) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            std::mt19937 rng(static_cast<uint32_t>(w * 31 + h));
            Map y(w, h, 0), mask(w, h, 255), t(w, h, 255), e(w, h, 1), sc(w, h, 0);
            for (auto& v : y.px) v = static_cast<uint8_t>(100 + rng() % 80);
            std::vector<uint16_t> g(static_cast<size_t>(w) * h);
            ASSERT_EQ(0, QL31SobelCannyByMask(nullptr, y.data(), w, mask.data(), w, t.data(), w, e.data(), w, g.data(),
                                              w, w, h));
            std::vector<QL31_POINT> stack(16);
            QL31FilterBlob8Con(e.data(), w, w, h, stack.data(), 16, 2, 1, 30, 50, 1);
            ASSERT_EQ(0, QL31MoleMatch(nullptr, y.data(), w, w, h, t.data(), w, sc.data(), w, 18, 20, 8));
            ASSERT_EQ(0, QL31SoftThres(nullptr, sc.data(), w, w, h, stack.data(), 16, 148, 133, 80, 0));
            QL31FilterBlob(sc.data(), w, w, h, stack.data(), 16, 0, 90, 10, 50, 1);
            QL31FilterConnect2Mask(sc.data(), w, w, h, mask.data(), w, w, h, 0, 0, stack.data(), 16, 0, 90, 100, 50);
            Map r(w, h, 0);
            Frame f(w, h, 1);
            ASSERT_EQ(0, QL31ReduceImg2YCh(&f.img, r.data(), w, w, h));
        }
    }
}

TEST(BlemishRepair, FaceBoxRule) {
    __tag_rect out;
    const __tag_rect face{100, 100, 300, 300};
    QL31ExtendFaceRect(&out, &face, 400, 400, 4);
    // w = 200, g = 282, m = (141 - 100) / 2 = 20; aligned to 16 outward.
    EXPECT_EQ(80, out.left);
    EXPECT_EQ(80, out.top);
    EXPECT_EQ(320, out.right);
    EXPECT_EQ(320, out.bottom);
    QL31ExtendFaceRect(&out, &face, 310, 305, 4);
    EXPECT_EQ(310, out.right);
    EXPECT_EQ(305, out.bottom);
}

TEST(BlemishRepair, KeysFromBothPointLayouts) {
    const std::vector<int32_t> p16 = FacePoints();
    std::vector<int32_t> p95(190, 0);
    const int32_t from16[16] = {0, 3, 4, 7, 1, 2, 5, 6, 8, 9, 10, 11, 15, 12, 13, 14};
    const int32_t from95[16] = {39, 45, 51, 57, 19, 24, 29, 34, 75, 78, 81, 84, -1, 3, 15, 9};
    for (int i = 0; i < 16; ++i) {
        if (from95[i] < 0) continue;
        p95[static_cast<size_t>(2 * from95[i])] = p16[static_cast<size_t>(2 * from16[i])];
        p95[static_cast<size_t>(2 * from95[i] + 1)] = p16[static_cast<size_t>(2 * from16[i] + 1)];
    }
    p95[2 * 67] = 199;
    p95[2 * 67 + 1] = 209;
    p95[2 * 70] = 200;
    p95[2 * 70 + 1] = 210;
    int32_t a[16][2], b[16][2];
    VQL_POINTSET s16{const_cast<int32_t*>(p16.data()), 16}, s95{p95.data(), 95};
    ASSERT_EQ(0, QL31BlemishKeys(&s16, a));
    ASSERT_EQ(0, QL31BlemishKeys(&s95, b));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(a[i][0], b[i][0]) << i;
        EXPECT_EQ(a[i][1], b[i][1]) << i;
    }
    VQL_POINTSET bad{p95.data(), 4};
    EXPECT_EQ(VQL_ERR_POINT_COUNT, QL31BlemishKeys(&bad, a));
}

// Repair from a hand-made blemish mask of 100 x 100 over a 100 x 100 region.
struct RepairCase {
    Frame frame{100, 100, 9};
    Map mask{100, 100, 255};
    std::vector<uint16_t> grad = std::vector<uint16_t>(100 * 100, 10);
    int32_t Run(bool withGradient = true) {
        QL31_BLEMISH_VIEW v{mask.data(), 100, 100, 100};
        return QL31InterPolateByMask(nullptr, &frame.img, &v, withGradient ? grad.data() : nullptr, 100);
    }
};

TEST(BlemishRepair, SpotIsReplacedByACleanNeighbour) {
    RepairCase c;
    c.frame.Spot(50, 50, 2, 60);
    c.mask.at(50, 50) = 100;
    // The box above holds one unusable pixel: the left one is taken though the upper one is smoother.
    c.mask.at(50, 40) = 0;
    for (int y = 40; y < 48; ++y) {
        for (int x = 44; x < 56; ++x) c.grad[static_cast<size_t>(y) * 100 + x] = 0;
    }
    for (int y = 44; y < 56; ++y) {
        for (int x = 30; x < 44; ++x) c.frame.luma(x, y) = static_cast<uint8_t>(160 + ((x + y) & 1) * 2);
    }
    ASSERT_EQ(0, c.Run());
    EXPECT_NEAR(160, c.frame.Mean(50, 50, 1), 6);
    EXPECT_NEAR(110, c.frame.u[static_cast<size_t>(25) * 50 + 25], 2);
}

TEST(BlemishRepair, SpotsAtTheBorderOrWithoutCleanSkinAreSkipped) {
    {
        RepairCase c;
        c.frame.Spot(50, 1, 1, 60);
        c.mask.at(50, 0) = 100;
        const std::vector<uint8_t> before = c.frame.y;
        ASSERT_EQ(0, c.Run());
        EXPECT_EQ(before, c.frame.y);
    }
    {
        RepairCase c;
        std::fill(c.mask.px.begin(), c.mask.px.end(), 0);
        c.mask.at(50, 50) = 100;
        c.frame.Spot(50, 50, 2, 60);
        const std::vector<uint8_t> before = c.frame.y;
        ASSERT_EQ(0, c.Run(false));
        EXPECT_EQ(before, c.frame.y);
    }
}

TEST(BlemishRepair, RegionSmallerThanTheMask) {
    // A spot in a 100 x 100 mask over regions of 0 x 0, 3 x 3 and 40 x 100 pixels.
    for (int32_t size : {0, 3, 40}) {
        RepairCase c;
        c.mask.at(50, 50) = 100;
        QL31_IMAGE region = c.frame.img;
        region.width = size;
        region.height = size == 40 ? 100 : size;
        QL31_BLEMISH_VIEW v{c.mask.data(), 100, 100, 100};
        EXPECT_EQ(0, QL31InterPolateByMask(nullptr, &region, &v, c.grad.data(), 100)) << size;
    }
}

struct FaceCase {
    Frame frame{400, 400, 11};
    Map skin{100, 100, 255};
    std::vector<int32_t> keys = std::vector<int32_t>(32);
    QL31_MASK mask() {
        return QL31_MASK{skin.data(), 100, 100, 100, 0, 0, 100, 100};
    }
    VQL_POINTSET Keys() {
        const std::vector<int32_t> p = FacePoints();
        VQL_POINTSET s{const_cast<int32_t*>(p.data()), 16};
        QL31BlemishKeys(&s, reinterpret_cast<int32_t(*)[2]>(keys.data()));
        return VQL_POINTSET{keys.data(), 16};
    }
};

TEST(BlemishFace, DarkSpotOnSmoothSkinIsFoundAndRepaired) {
    FaceCase c;
    c.frame.SoftSpot(150, 205, 1.5, 70);
    const QL31_MASK skin = c.mask();
    const __tag_rect face{100, 100, 300, 300};
    VQL_POINTSET keys = c.Keys();
    QL31_BLEMISH_MASK bm;
    ASSERT_EQ(0, QL31CreateBlemishMask(nullptr, &c.frame.img, &skin, &face, &keys, 1, &bm));
    ASSERT_NE(nullptr, bm.data);
    EXPECT_EQ(65536, bm.scale);
    EXPECT_EQ(80, bm.region.left);
    // Working pixel (150 - 80, 205 - 80) is a blemish; the eyes are cut out.
    EXPECT_EQ(100, bm.data[static_cast<size_t>(125) * bm.pitch + 70]);
    EXPECT_EQ(0, bm.data[static_cast<size_t>(80) * bm.pitch + 70]);
    int32_t blemish = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 240; ++x) blemish += bm.data[static_cast<size_t>(y) * bm.pitch + x] == 100;
    }
    EXPECT_LT(blemish, 200);
    QL31ReleaseBlemishMask(nullptr, &bm);
    EXPECT_EQ(nullptr, bm.data);

    Frame out(400, 400, 1);
    VQL_POINTSET keys2 = c.Keys();
    int32_t repaired = 0;
    ASSERT_EQ(0, QL31FaceDeBlemish(nullptr, &c.frame.img, &face, &skin, &out.img, &keys2, 1, &repaired));
    EXPECT_EQ(1, repaired);
    EXPECT_GT(out.Mean(150, 205, 1), 145);
    EXPECT_LT(c.frame.Mean(150, 205, 1), 110);  // the source is unchanged
    EXPECT_EQ(c.frame.luma(10, 10), out.luma(10, 10));
}

TEST(BlemishFace, SmallFacesAreSkipped) {
    FaceCase c;
    const QL31_MASK skin = c.mask();
    const __tag_rect face{100, 100, 250, 250};
    VQL_POINTSET keys = c.Keys();
    QL31_BLEMISH_MASK bm;
    ASSERT_EQ(0, QL31CreateBlemishMask(nullptr, &c.frame.img, &skin, &face, &keys, 1, &bm));
    EXPECT_EQ(nullptr, bm.data);
    EXPECT_EQ(0, bm.scale);
    EXPECT_EQ(VQL_ERR_NULL, QL31CreateBlemishMask(nullptr, &c.frame.img, &skin, &face, &keys, 0, &bm));
}

TEST(BlemishFace, WorkingScaleFollowsTheFaceBox) {
    struct Case {
        __tag_rect face;
        int32_t scale;  // 0: skipped
    };
    const Case cases[] = {
        {{100, 100, 250, 250}, 0},       // 150 x 150
        {{100, 100, 251, 140}, 65536},   // 151 x 40: one side over 150
        {{100, 100, 140, 251}, 65536},   // 40 x 151
        {{60, 40, 340, 360}, 61166},     // 280 x 320: the width decides, 280 * 65536 / 300 truncated
        {{40, 40, 360, 300}, 69905},     // 320 x 260
    };
    for (const Case& c : cases) {
        FaceCase f;
        const QL31_MASK skin = f.mask();
        std::vector<int32_t> p = FacePoints();
        const int32_t fw = c.face.right - c.face.left, fh = c.face.bottom - c.face.top;
        for (size_t i = 0; i < p.size(); i += 2) {
            p[i] = c.face.left + (p[i] - 100) * fw / 200;
            p[i + 1] = c.face.top + (p[i + 1] - 100) * fh / 200;
        }
        std::vector<int32_t> keys(32);
        VQL_POINTSET set{p.data(), 16};
        ASSERT_EQ(0, QL31BlemishKeys(&set, reinterpret_cast<int32_t(*)[2]>(keys.data())));
        VQL_POINTSET k{keys.data(), 16};
        QL31_BLEMISH_MASK bm;
        ASSERT_EQ(0, QL31CreateBlemishMask(nullptr, &f.frame.img, &skin, &c.face, &k, 1, &bm)) << fw << "x" << fh;
        EXPECT_EQ(c.scale, bm.scale) << fw << "x" << fh;
        EXPECT_EQ(c.scale != 0, bm.data != nullptr) << fw << "x" << fh;
        QL31ReleaseBlemishMask(nullptr, &bm);
    }
}

TEST(BlemishFace, EyeOutsideTheWorkingMaskIsAnError) {
    FaceCase c;
    const QL31_MASK skin = c.mask();
    const __tag_rect face{100, 100, 300, 300};
    VQL_POINTSET keys = c.Keys();
    keys.points[1] = -60;  // first eye corner far above the region
    keys.points[3] = -60;
    QL31_BLEMISH_MASK bm;
    EXPECT_EQ(kQL31ErrCutOut, QL31CreateBlemishMask(nullptr, &c.frame.img, &skin, &face, &keys, 1, &bm));
    EXPECT_EQ(nullptr, bm.data);
}

TEST(BlemishInterface, ValidationAndSkinMaskErrors) {
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(0, VQL_Init(nullptr, 0, &ctx));
    std::vector<uint8_t> pa(16 * 16 * 3 / 2), pb(16 * 8 * 3 / 2);
    VQL_IMAGE a{}, b{};
    a.width = b.width = 16;
    a.height = 16;
    b.height = 8;
    a.format = b.format = VQL_FMT_I420;
    a.pitch[0] = b.pitch[0] = 16;
    a.data = pa.data();
    b.data = pb.data();
    EXPECT_EQ(VQL_ERR_FORMAT, VQL_Deblemish(nullptr, &a, &a, 0, 0));
    EXPECT_EQ(VQL_ERR_NO_DESTINATION, VQL_Deblemish(ctx, &a, nullptr, 0, 0));
    EXPECT_EQ(VQL_ERR_SIZE, VQL_Deblemish(ctx, &a, &b, 0, 0));
    VQL_IMAGE c = a;
    c.format = VQL_FMT_NV21;
    EXPECT_EQ(VQL_ERR_FORMAT, VQL_Deblemish(ctx, &a, &c, 0, 0));
    // An error of the skin-mask refresh is returned unchanged.
    const int32_t mask = VQL_SkinMaskDetect(ctx, nullptr, nullptr, nullptr);
    if (mask != 0) {
        EXPECT_EQ(mask, VQL_Deblemish(ctx, &a, &a, 0, 0));
    }
    VQL_UnInit(ctx);
}

TEST(BlemishFace, TwoFacesAccumulateInTheDestination) {
    FaceCase c;
    c.frame.SoftSpot(150, 205, 1.5, 70);
    c.frame.SoftSpot(250, 205, 1.5, 70);
    const QL31_MASK skin = c.mask();
    const __tag_rect face{100, 100, 300, 300};
    Frame out(400, 400, 1);
    int32_t repaired = 0;
    for (int i = 0; i < 2; ++i) {
        VQL_POINTSET keys = c.Keys();
        ASSERT_EQ(0, QL31FaceDeBlemish(nullptr, &c.frame.img, &face, &skin, &out.img, &keys, 1, &repaired));
    }
    EXPECT_GT(out.Mean(150, 205, 1), 145);
    EXPECT_GT(out.Mean(250, 205, 1), 145);
}

// Two faces side by side in an 800 x 400 image, each on its own patch of a 200 x 100 skin mask.
struct TwoFaces {
    Frame frame{800, 400, 21};
    Frame out{800, 400, 3};
    Map skin{200, 100, 0};
    std::vector<int32_t> points[2];
    __tag_rect rects[2] = {{100, 100, 300, 300}, {500, 100, 700, 300}};
    VQL_POINTSET sets[2];
    VQL_CONTEXT* ctx = nullptr;
    TwoFaces() {
        for (int f = 0; f < 2; ++f) {
            points[f] = FacePoints();
            for (size_t i = 0; i < points[f].size(); i += 2) points[f][i] += 400 * f;
            sets[f] = VQL_POINTSET{points[f].data(), 16};
            for (int y = 20; y < 80; ++y) {
                for (int x = 20 + 100 * f; x < 80 + 100 * f; ++x) skin.at(x, y) = 255;
            }
        }
    }
    ~TwoFaces() { VQL_UnInit(ctx); }
    int32_t Run(int32_t faces, bool inPlace) {
        if (VQL_Init(nullptr, 0, &ctx) != 0) return -1;
        const VQL_IMAGE src = QL31ToPublic(frame.img, VQL_FMT_I420);
        VQL_IMAGE dst = inPlace ? src : QL31ToPublic(out.img, VQL_FMT_I420);
        VQL_FACEINFO info{rects, nullptr, sets, faces, 0};
        int32_t res = VQL_ResetFacesInImage(ctx, &src, &info);
        VQL_IMAGE m{};
        m.width = 200;
        m.height = 100;
        m.format = VQL_FMT_GREY;
        m.pitch[0] = 200;
        m.data = skin.data();
        if (res == 0) res = VQL_SkinMaskSet(ctx, &m);
        if (res == 0) res = VQL_Deblemish(ctx, &src, &dst, 0, 0);
        return res;
    }
};

TEST(BlemishInterface, EachOfTwoFacesIsRepairedFromItsOwnSkin) {
    TwoFaces t;
    t.frame.SoftSpot(150, 205, 1.5, 70);
    t.frame.SoftSpot(550, 205, 1.5, 70);
    t.frame.SoftSpot(93, 205, 1.5, 70);  // outside the face box, on skin joined to the face's
    ASSERT_EQ(0, t.Run(2, false));
    EXPECT_GT(t.out.Mean(93, 205, 1), 145);
    EXPECT_GT(t.out.Mean(150, 205, 1), 145);
    EXPECT_GT(t.out.Mean(550, 205, 1), 145);
    EXPECT_LT(t.frame.Mean(550, 205, 1), 110);  // the source is unchanged
    EXPECT_EQ(t.frame.luma(400, 380), t.out.luma(400, 380));
}

TEST(BlemishInterface, FaceWithoutSkinOfItsOwnIsSkipped) {
    // One patch of skin under the first face only: the second face finds nothing to move.
    TwoFaces t;
    for (int y = 20; y < 80; ++y) {
        for (int x = 120; x < 180; ++x) t.skin.at(x, y) = 0;
    }
    t.frame.SoftSpot(150, 205, 1.5, 70);
    t.frame.SoftSpot(550, 205, 1.5, 70);
    ASSERT_EQ(0, t.Run(2, true));
    EXPECT_GT(t.frame.Mean(150, 205, 1), 145);
    EXPECT_LT(t.frame.Mean(550, 205, 1), 110);
}

TEST(BlemishInterface, NothingToRepairStillFillsTheDestination) {
    TwoFaces t;
    t.rects[0] = {100, 100, 240, 240};  // a face of 140 x 140 is skipped
    ASSERT_EQ(0, t.Run(1, false));
    EXPECT_EQ(t.frame.y, t.out.y);
    EXPECT_EQ(t.frame.u, t.out.u);
}

// Faces at the image's edges, odd sizes and tiny images: every call stays inside its buffers
// (the sanitizers watch) and ends with 0 or the cut-out error.
TEST(BlemishFace, FacesAtTheEdgesOddAndTinyImages) {
    struct Case {
        int32_t w, h;
        __tag_rect face;
    };
    const Case cases[] = {
        {321, 241, {200, 60, 360, 220}},    // past the right edge, odd size
        {320, 240, {-40, -30, 140, 150}},   // past the top-left corner
        {255, 255, {90, 90, 256, 256}},     // touching the bottom-right corner
        {400, 400, {120, 120, 290, 290}},   // inside: the reference
        {8, 8, {0, 0, 200, 200}},           // tiny image, large face
        {13, 9, {-100, -100, 100, 100}},    // tiny odd image
        {161, 161, {0, 0, 161, 161}},       // the face is the whole image
        {700, 30, {100, -100, 420, 200}},   // flat image, face wider than 300
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " face " << c.face.left << "," << c.face.top);
        Frame frame(c.w, c.h, 5);
        Map skin((c.w + 3) / 4, (c.h + 3) / 4, 255);
        const QL31_MASK sk{skin.data(), skin.w, skin.w, skin.h, 0, 0, skin.w, skin.h};
        // The reference face's points placed in this face box.
        std::vector<int32_t> p = FacePoints();
        const int32_t fw = c.face.right - c.face.left, fh = c.face.bottom - c.face.top;
        for (size_t i = 0; i < p.size(); i += 2) {
            p[i] = c.face.left + (p[i] - 100) * fw / 200;
            p[i + 1] = c.face.top + (p[i + 1] - 100) * fh / 200;
        }
        const int cx = std::min(c.w - 1, std::max(0, (c.face.left + c.face.right) / 2));
        const int cy = std::min(c.h - 1, std::max(0, c.face.top + fh * 105 / 200));
        if (cx >= 3 && cy >= 3 && cx + 3 < c.w && cy + 3 < c.h) frame.Spot(cx, cy, 1, 70);
        std::vector<int32_t> keys(32);
        VQL_POINTSET set{p.data(), 16};
        ASSERT_EQ(0, QL31BlemishKeys(&set, reinterpret_cast<int32_t(*)[2]>(keys.data())));
        VQL_POINTSET k{keys.data(), 16};
        int32_t repaired = 0;
        const int32_t res = QL31FaceDeBlemish(nullptr, &frame.img, &c.face, &sk, &frame.img, &k, 1, &repaired);
        EXPECT_TRUE(res == 0 || res == kQL31ErrCutOut) << res;
    }
}

// Key points far outside the image (a broken point set) must not overflow the geometry.
TEST(BlemishFace, KeysFarOutsideTheImage) {
    FaceCase c;
    const QL31_MASK skin = c.mask();
    const __tag_rect face{100, 100, 300, 300};
    struct Case {
        int32_t key;
        int32_t x, y;
    };
    const Case cases[] = {
        {13, INT32_MIN, INT32_MIN + 5}, {14, INT32_MAX, INT32_MAX}, {15, INT32_MAX, 0},  // jaw and chin
        {9, INT32_MIN, INT32_MAX}, {11, INT32_MAX, INT32_MIN},                             // mouth
        {4, INT32_MIN, 0}, {7, 0, INT32_MAX},                                              // brows
    };
    for (const Case& k : cases) {
        VQL_POINTSET keys = c.Keys();
        keys.points[2 * k.key] = k.x;
        keys.points[2 * k.key + 1] = k.y;
        QL31_BLEMISH_MASK bm;
        const int32_t res = QL31CreateBlemishMask(nullptr, &c.frame.img, &skin, &face, &keys, 1, &bm);
        EXPECT_TRUE(res == 0 || res == kQL31ErrCutOut) << k.key << ": " << res;
        QL31ReleaseBlemishMask(nullptr, &bm);
    }
}

}  // namespace
