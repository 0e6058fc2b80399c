// Expression regions, their pairs and the inverse-distance warp of one region.
#include <gtest/gtest.h>

#include <vector>

#include "arena_pool.h"
#include "reshape_fixture.h"

namespace {

using reshape_test::Image;
using reshape_test::Noise;

TEST(ExpressionTables, RowsOfTheWeightAndInverseTables) {
    const struct {
        int index;
        int32_t value;
    } weights[] = {{0, 7894647}, {1, 5368196}, {2, 3273090}, {3, 2064375}, {10, 293180},
                   {64, 7544},   {128, 1518},  {254, 5},       {255, 0}};
    // The weights fall steeply from index 0 and reach exactly 0 at the last one, 255.
    for (const auto& w : weights) EXPECT_EQ(wdl::weightTable[w.index], w.value) << w.index;
    const struct {
        int index;
        int32_t value;
    } inverses[] = {{0, 0}, {8, 32768}, {16, 16384}, {100, 2621}, {1023, 256}, {853, 308}, {948, 276}, {852, 308}};
    // The entries lie near 262144 / index: 8 gives 32768, and 100 gives 2621. Index 0 holds 0 in
    // place of a division by zero. 853 holds 308 although the quotient is 307.3, so the table
    // cannot be rebuilt from the formula and rows like this pin it down.
    for (const auto& v : inverses) EXPECT_EQ(wdl::inverseTable[v.index], v.value) << v.index;
}

// 24 face points (upright): eye corners, mouth corners, mouth top and bottom, cheeks, wings.
std::vector<int32_t> FacePoints24() {
    // Two numbers per point, x at 2n and y at 2n + 1. Points not set below, such as 18 and 19,
    // stay at (0, 0).
    std::vector<int32_t> p(48, 0);
    auto set = [&p](int n, int32_t x, int32_t y) {
        p[2 * n] = x;
        p[2 * n + 1] = y;
    };
    set(0, 20, 20);   // outer eye corners
    set(1, 80, 20);
    set(2, 35, 120);  // mouth corners: eyeMouth 100
    set(3, 65, 120);
    set(4, 18, 10);
    set(5, 40, 12);
    set(6, 38, 20);
    set(7, 62, 20);
    set(8, 82, 10);
    set(9, 60, 12);
    set(10, 50, 112);
    set(11, 50, 130);
    set(12, 40, 70);
    set(13, 60, 70);
    set(14, 42, 80);
    set(15, 58, 80);
    set(16, 15, 60);
    set(17, 85, 60);
    set(20, 45, 25);
    set(23, 55, 25);
    return p;
}

// Sets up one face at intensity 50 with an empty region list; the tests add regions from the pool,
// and the teardown checks that releasing them empties both list and pool.
class ExpressionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(pool_.manager(), nullptr);
        memset(&params_, 0, sizeof(params_));
        points_ = FacePoints24();
        wdl::wdlInitFaceParams(&params_, 12, points_.data(), 50, &bounds_);
    }
    void TearDown() override {
        // Regions must go back to the manager they came from. Tests that build nothing also end up
        // here, so releasing an empty list has to work.
        wdl::wdlReleaseExpRegion(pool_.manager(), &params_);
        EXPECT_EQ(params_.regions, nullptr);
        EXPECT_TRUE(pool_.AllGivenBack());
    }
    int RegionCount() const {
        int n = 0;
        for (const wdl::WDL_EXPREGION* r = params_.regions; r != nullptr; r = r->next) ++n;
        return n;
    }

    pexlin_test::ArenaPool pool_{1 << 20};
    wdl::WDL_FACEPARAMS params_;
    std::vector<int32_t> points_;
    __tag_rect bounds_ = {0, 0, 200, 200};
    const int32_t flags_[3] = {1, 1, 1};
};

TEST_F(ExpressionTest, FaceParametersFromThePoints) {
    // The eye corners are at y = 20 and the mouth corners at y = 120, which gives 100; the part
    // below is 0.3 of it.
    EXPECT_EQ(params_.eyeMouth, 100);
    EXPECT_EQ(params_.eyeMouthPart, 30);
    // intensity / 50 in Q15 through the fixed-point quotient.
    EXPECT_NEAR(params_.strength, 32768, 100);
    // Index 2 is the right side of the bounds passed in.
    EXPECT_EQ(params_.bounds[2], 200);
}

TEST_F(ExpressionTest, MouthCornersRiseAndWiden) {
    ASSERT_EQ(wdl::wdlGetExpression(pool_.manager(), &params_, 3, flags_), 0);
    ASSERT_EQ(RegionCount(), 1);
    const wdl::WDL_EXPREGION* r = params_.regions;
    // Mouth box 35..65 x 112..130, widened by a quarter of its width and 0.3 eyeMouth, made even.
    EXPECT_EQ(r->left, (35 - 7 + 1) & ~1);
    EXPECT_EQ(r->right, (65 + 7) & ~1);
    EXPECT_EQ(r->top, (112 - 30 + 1) & ~1);
    EXPECT_EQ(r->bottom, (130 + 30) & ~1);
    // Newest pair first: the right corner, then the left; a = 5 at intensity 50.
    ASSERT_NE(r->pointPairs, nullptr);
    const wdl::WDL_POINTPAIR* p = r->pointPairs;
    EXPECT_EQ(p->x, 65);
    // The corner (65, 120) moves 5 outwards and 5 up; the left one mirrors it from (35, 120) to
    // (30, 115).
    EXPECT_EQ(p->dx_, 70);
    EXPECT_EQ(p->dy_, 115);
    ASSERT_NE(p->next, nullptr);
    EXPECT_EQ(p->next->dx_, 30);
    EXPECT_EQ(p->next->dy_, 115);
    EXPECT_EQ(p->next->next, nullptr);
}

TEST_F(ExpressionTest, GroupFlagAndModesDecideWhatIsBuilt) {
    const int32_t cleared[3] = {1, 1, 0};
    // With the third flag cleared, mode 3 builds nothing and still reports success, unlike the
    // unknown modes below, which return 3.
    EXPECT_EQ(wdl::wdlGetExpression(pool_.manager(), &params_, 3, cleared), 0);
    EXPECT_EQ(RegionCount(), 0);
    for (int32_t mode : {0, 2, 6, -1}) EXPECT_EQ(wdl::wdlGetExpression(pool_.manager(), &params_, mode, flags_), 3);
    EXPECT_EQ(RegionCount(), 0);
    // Cheek lift: two regions, each a line pair and two point pairs, lifted by at least 2.
    wdl::wdlInitFaceParams(&params_, 12, points_.data(), 0, &bounds_);
    ASSERT_EQ(wdl::wdlGetExpression(pool_.manager(), &params_, 4, flags_), 0);
    ASSERT_EQ(RegionCount(), 2);
    for (const wdl::WDL_EXPREGION* r = params_.regions; r != nullptr; r = r->next) {
        ASSERT_NE(r->linePairs, nullptr);
        EXPECT_EQ(r->linePairs->sy0 - r->linePairs->dy0, 2);
        ASSERT_NE(r->pointPairs, nullptr);
        EXPECT_EQ(r->pointPairs->y - r->pointPairs->dy_, 1);
        EXPECT_LE(r->left, r->right);
    }
    EXPECT_EQ(points_, FacePoints24());  // the caller's points are left as they were
    // Nose: 24 fixed pairs, entry 0 at the head.
    wdl::wdlReleaseExpRegion(pool_.manager(), &params_);
    ASSERT_EQ(wdl::wdlGetExpression(pool_.manager(), &params_, 5, flags_), 0);
    ASSERT_EQ(RegionCount(), 1);
    int n = 0;
    for (const wdl::WDL_POINTPAIR* p = params_.regions->pointPairs; p != nullptr; p = p->next, ++n) {
        // Source and target are equal in these pairs: they pull nothing and hold their
        // surroundings in place.
        EXPECT_EQ(p->x, p->dx_);
        EXPECT_EQ(p->y, p->dy_);
    }
    EXPECT_EQ(n, 24);
    // The head pair lies between points 20 and 23: (45 + 55) / 2 + 1 = 51, at their common y of
    // 25.
    EXPECT_EQ(params_.regions->pointPairs->x, (45 + 55) / 2 + 1);
    EXPECT_EQ(params_.regions->pointPairs->y, 25);
}

TEST_F(ExpressionTest, MemoryFailuresKeepWhatWasBuilt) {
    // 160 bytes are too few for both cheek regions, so the call stops partway with 4.
    pexlin_test::ArenaPool tiny(160);
    ASSERT_NE(tiny.manager(), nullptr);
    const int32_t res = wdl::wdlGetExpression(tiny.manager(), &params_, 4, flags_);
    EXPECT_EQ(res, 4);
    // What was built stays linked in params_ and came from tiny. It must be released here, because
    // the teardown would hand it to the other pool.
    wdl::wdlReleaseExpRegion(tiny.manager(), &params_);
    EXPECT_TRUE(tiny.AllGivenBack());
}

// A region's warp between an image and a separate destination.
struct Warp {
    Image src, dst;
    wdl::WDL_TRANSFORMPARAMS t;
    wdl::WDL_EXPREGION region;
    std::vector<wdl::WDL_POINTPAIR> pairs;
    // The target starts as 0xEE throughout, so a byte still at that value marks a pixel the warp
    // has not written.
    Warp(uint32_t format, int32_t w, int32_t h)
        : src(reshape_test::NoiseImage(format, w, h, 3)), dst(reshape_test::FlatImage(format, w, h, 0xEE)) {
        memset(&t, 0, sizeof(t));
        memset(&region, 0, sizeof(region));
        // The region covers the whole image; left and top stay 0 from the memset.
        region.right = w;
        region.bottom = h;
        wdl::wdlInitTransform(&t, &src.desc, &dst.desc, 0, 0);
    }
    void Pair(int32_t x, int32_t y, int32_t dx, int32_t dy) {
        pairs.reserve(8);
        pairs.push_back({x, y, dx, dy, nullptr});
        // The chain is rebuilt after each push, since a growing vector may move its elements and
        // leave old links dangling. The newest pair ends up at the head, in the order the library
        // uses.
        region.pointPairs = nullptr;
        for (auto& p : pairs) {
            p.next = region.pointPairs;
            region.pointPairs = &p;
        }
    }
    // 1 means success and 0 out of memory, the other way round from wdlGetExpression, where 0 is
    // success.
    int32_t Run(MMemMgr m) { return wdl::wdlDoTransform(m, &t, &region); }
};

TEST(ExpressionWarp, WithoutPairsEveryWrittenPixelKeepsItsValue) {
    for (uint32_t format : {0x601u, 0x603u, 0x801u, 0x803u, 0x501u, 0x506u}) {
        SCOPED_TRACE(format);
        Warp w(format, 24, 20);
        ASSERT_EQ(w.Run(nullptr), 1);
        int written = 0;
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 24; ++x) {
                if (w.dst.Y(x, y) == 0xEE) continue;
                ++written;
                ASSERT_EQ(w.dst.Y(x, y), w.src.Y(x, y)) << x << "," << y;
                // Written area: columns 2 .. xEnd - 1, rows from 3.
                EXPECT_GE(x, 2);
                // For width 24 the end is (24 - 3) & ~1 = 20, so column 19 is the last one
                // written.
                EXPECT_LE(x, ((24 - 3) & ~1) - 1);
                EXPECT_GE(y, 3);
            }
        }
        // Unwritten pixels are skipped above, so a warp that wrote nothing would pass without this
        // count.
        EXPECT_GT(written, 100);
    }
}

TEST(ExpressionWarp, SmallRegionsAreLeftAlone) {
    const struct {
        // The smallest height depends on the format: 20 x 6 is skipped for 0x601 and 0x801 but
        // written for 0x501. A region that is too small still returns 1.
        uint32_t format;
        int32_t w, h;
        bool written;
    } cases[] = {{0x601, 5, 20, false}, {0x601, 20, 5, false}, {0x601, 20, 6, false}, {0x601, 20, 7, false},
                 {0x801, 20, 6, false}, {0x501, 20, 6, true},  {0x501, 5, 20, false}};
    for (const auto& c : cases) {
        Warp w(c.format, c.w, c.h);
        ASSERT_EQ(w.Run(nullptr), 1);
        bool any = false;
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < c.w; ++x) any = any || w.dst.Y(x, y) != 0xEE;
        }
        EXPECT_EQ(any, c.written) << c.format << " " << c.w << "x" << c.h;
    }
}

TEST(ExpressionWarp, PixelAtAPairTakesNearlyItsDisplacement) {
    Warp w(0x601, 64, 64);
    // The feature at (30, 30) moves to (32, 34): the output there samples near (30, 30).
    w.Pair(30, 30, 32, 34);
    bool ok = false;
    // The mapping runs backwards: it takes an output position and returns where to sample the
    // source. Positions carry 15 fractional bits, hence the shift here and the division by 32768
    // below.
    const wdl::WdlPoint p = wdl::wdlDisplace(nullptr, &w.t, &w.region, 32 << 15, 34 << 15, &ok);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(p.x / 32768.0, 30.0, 0.1);
    EXPECT_NEAR(p.y / 32768.0, 30.0, 0.1);
    // Near the border the border weights keep the displacement small.
    const wdl::WdlPoint q = wdl::wdlDisplace(nullptr, &w.t, &w.region, 1 << 15, 34 << 15, &ok);
    // One column from the edge the shift is below 0.2 pixels, so the warped region joins its
    // surroundings without a visible step.
    EXPECT_NEAR(q.x / 32768.0, 1.0, 0.2);
    ASSERT_EQ(w.Run(nullptr), 1);
    EXPECT_NE(w.dst.Y(32, 34), 0xEE);
}

TEST(ExpressionWarp, LongDisplacementsStayInsideAndSumsDoNotWrap) {
    for (uint32_t format : {0x601u, 0x501u, 0x803u, 0x201u, 0x101u}) {
        Warp w(format, 40, 40);
        // Eight pairs pulling far outside: positions are clamped to the area (sanitizers watch reads).
        for (int k = 0; k < 8; ++k) w.Pair(20, 20, 20 + 3000, 20 - 3000 + k);
        EXPECT_EQ(w.Run(nullptr), 1) << format;
    }
    // Many strong pairs of one displacement: the result is that displacement, not a wrapped sum.
    Warp w(0x601, 64, 64);
    // Eight products of the largest weight, 7894647, with 200 add up to about 12.6 billion, far
    // beyond 32 bits. A weighted mean of equal shifts must still be that shift, so 230 leads back
    // to 30.
    for (int k = 0; k < 8; ++k) w.Pair(30, 30, 30 + 200, 30);
    bool ok = false;
    const wdl::WdlPoint p = wdl::wdlDisplace(nullptr, &w.t, &w.region, (30 + 200) << 15, 30 << 15, &ok);
    EXPECT_NEAR(p.x / 32768.0, 30.0, 1.0);
}

TEST(ExpressionWarp, RgbPathLeavesPixelsWhoseSourceIsOutside) {
    Warp w(0x201, 20, 20);
    ASSERT_EQ(w.Run(nullptr), 1);
    // Without pairs every sampled pixel reads its own place.
    for (int32_t y = 3; y < 17; ++y) {
        for (int32_t x = 3; x < 16; ++x) {
            // Pixels are three interleaved bytes, and the first byte of each is compared.
            const size_t i = static_cast<size_t>(y) * w.dst.desc.pitch[0] + 3 * x;
            if (w.dst.planes[0][i] != 0xEE) {
                EXPECT_EQ(w.dst.planes[0][i], w.src.planes[0][i]) << x << "," << y;
            }
        }
    }
    Warp far(0x201, 20, 20);
    far.Pair(10, 10, 10, 10);
    // The chain points at the vector's elements, so changing the element changes the linked pair.
    // The pair's target stays at (10, 10), next to the pixel checked below.
    far.pairs[0].x = -4000;  // the source lies far left of the image
    ASSERT_EQ(far.Run(nullptr), 1);
    const size_t centre = static_cast<size_t>(10) * far.dst.desc.pitch[0] + 3 * 11;
    // The sample position falls outside the image, so this path leaves the pixel unwritten instead
    // of using the nearest edge.
    EXPECT_EQ(far.dst.planes[0][centre], 0xEE);
}

TEST(ExpressionWarp, OutOfMemoryWhilePreparingLeavesTheImage) {
    // 128 bytes do not suffice for preparing six pairs, so the failure comes before the first
    // pixel is written.
    pexlin_test::ArenaPool tiny(128);
    Warp w(0x601, 32, 32);
    for (int k = 0; k < 6; ++k) w.Pair(10 + k, 10, 12 + k, 12);
    const std::vector<uint8_t> before = w.dst.planes[0];
    EXPECT_EQ(w.Run(tiny.manager()), 0);
    // The first plane must be unchanged byte for byte: a failed warp leaves no half-written image.
    EXPECT_EQ(w.dst.planes[0], before);
    EXPECT_TRUE(tiny.AllGivenBack());
}

}  // namespace
