// Blemish removal: label-map tools, detection stages, repair by neighbouring patches and the
// per-face driver. The skin mask is set up in each test.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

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
        u.assign(static_cast<size_t>(w / 2) * (h / 2), 110);
        v.assign(u.size(), 150);
        std::mt19937 rng(seed);
        for (auto& p : y) p = static_cast<uint8_t>(158 + rng() % 5);
        img.width = w;
        img.height = h;
        img.format = QL31_FMT_YUV420PLANAR;
        img.pitch[0] = w;
        img.pitch[1] = img.pitch[2] = w / 2;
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

}  // namespace
