// Compact Haar cascades: loading, per-scale binding, window evaluation against the table library's
// direct evaluator, and release.
#include <gtest/gtest.h>

#include "arena_pool.h"
#include "feature_fixture.h"
#include "vmjb_haar.h"

using namespace pexlin_features;
using feature_fixture::Grey;
using pexlin_test::ArenaPool;
namespace ft = feature_tables;

namespace {

// Chosen by position, so reordering the built-in list would switch the tables under the tests that
// use it. The layout test expects 8 stages and 249 stumps from it.
const ft::HaarLayout& Nose() { return ft::HaarBuiltins()[1]; }

// An image with the two integral images that a cascade is bound to. The headers point into this
// object's own vectors and a bound cascade keeps pointers into the sums, so a Bound must stay in
// place, uncopied, for as long as windows are run.
struct Bound {
    Grey image;
    std::vector<uint8_t> sumBytes, sqBytes;
    VfImage sum, sq;
    // The integral images are one larger each way than the picture. Headers come before buffers
    // because they supply widthStep, and the data pointers must be set before vfIntegral fills
    // them.
    explicit Bound(const Grey& g) : image(g) {
        const int32_t w = image.image.width + 1;
        const int32_t h = image.image.height + 1;
        vfInitImageHeader(&sum, w, h, kVfDepth32S, 1, nullptr);
        vfInitImageHeader(&sq, w, h, kVfDepth32S, 1, nullptr);
        sumBytes.assign(static_cast<size_t>(sum.widthStep) * h, 0);
        sqBytes.assign(sumBytes.size(), 0);
        sum.data = sumBytes.data();
        sq.data = sqBytes.data();
        vfIntegral(&image.image, &sum, &sq);
    }
};

// The loaded size is 160 bytes for the cascade, 24 for each stage and 144 for each stump: 160 +
// 192 + 35856 = 36208. The stump's share is the same with two or three rectangles, so the loaded
// size cannot be derived from the file size alone.
TEST(HaarCascade, NoseShapedTableLoadsWithItsLayout) {
    ArenaPool pool(1 << 22);
    const ft::HaarTable t = feature_fixture::RandomHaarTable(18, 13, Nose().stumps, 1);
    std::vector<uint8_t> bytes = ft::WriteHaarTable(t);
    ASSERT_EQ(bytes.size(), ft::HaarTableBytes(t));
    EXPECT_EQ(ft::HaarLoadedSize(t), 160u + 24u * 8u + 144u * 249u);
    EXPECT_EQ(ft::HaarLoadedSize(t), 36208u);
    VmjbHidHaarCascade* c = vmjb_LoadHidCascade(pool.manager(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->tag, kVmjbCascadeTag);
    EXPECT_EQ(c->stageCount, 8);
    EXPECT_EQ(c->windowWidth, 18);
    EXPECT_EQ(c->windowHeight, 13);
    EXPECT_EQ(c->scale, 1.0);
    EXPECT_EQ(c->setUp, 1);
    for (int32_t s = 0; s < 8; ++s) {
        EXPECT_EQ(c->stages[s].count, Nose().stumps[static_cast<size_t>(s)]);
        EXPECT_EQ(c->stages[s].threshold, t.stages[static_cast<size_t>(s)].threshold);
        EXPECT_EQ(c->stages[s].twoRects, 0) << "every fourth stump has three rectangles";
    }
    const VmjbHaarClassifier& first = c->stages[0].classifiers[0];
    int64_t leaves[2];
    // Copied out as bytes, so the test does not depend on the leaves being aligned for 64-bit
    // reads. The value for below the threshold comes first.
    memcpy(leaves, first.leaves, sizeof(leaves));
    EXPECT_EQ(leaves[0], t.stages[0].stumps[0].leafBelow);
    EXPECT_EQ(leaves[1], t.stages[0].stumps[0].leafAbove);
    EXPECT_EQ(*first.threshold, t.stages[0].stumps[0].threshold);
    EXPECT_EQ(*first.right, 255);
    EXPECT_EQ(first.feature->rect[0].weight, 255);
    vmjb_vfReleaseHidHaarClassifierCascade(&c, pool.manager());
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(HaarCascade, RefusesTruncatedAndShortSizedTables) {
    ArenaPool pool(1 << 20);
    const ft::HaarTable t = feature_fixture::RandomHaarTable(18, 13, {3, 4, 5}, 2);
    const std::vector<uint8_t> bytes = ft::WriteHaarTable(t);
    // The cuts fall at nothing at all, inside the 7-byte header, right after it, inside the first
    // stump, which starts at byte 19, and one byte before the end.
    for (size_t cut : {size_t{0}, size_t{6}, size_t{7}, size_t{30}, bytes.size() - 1}) {
        EXPECT_EQ(vmjb_LoadHidCascade(pool.manager(), bytes.data(), static_cast<uint32_t>(cut)), nullptr) << cut;
    }
    std::vector<uint8_t> small = bytes;
    // The table opens with its loaded size, here 160 + 24 * 3 + 144 * 12 = 1960. Lowering it to
    // 1816 would leave no room for the last stump, and 100 does not even cover the 160 bytes of
    // the cascade itself. The loader must compare before it fills the block.
    const uint32_t word = ft::HaarLoadedSize(t) - 144;  // one stump short
    memcpy(small.data(), &word, 4);
    EXPECT_EQ(vmjb_LoadHidCascade(pool.manager(), small.data(), static_cast<uint32_t>(small.size())), nullptr);
    const uint32_t tiny = 100;
    memcpy(small.data(), &tiny, 4);
    EXPECT_EQ(vmjb_LoadHidCascade(pool.manager(), small.data(), static_cast<uint32_t>(small.size())), nullptr);
    std::vector<uint8_t> outside = bytes;
    // The first rectangle starts at byte 43 with its weight, then x, y, width and height. With x
    // 17 and width 5 it ends at 22, outside the 18 columns.
    outside[7 + 12 + 24 + 1] = 17;  // first rectangle's x: 17 + width leaves the 18-wide window
    outside[7 + 12 + 24 + 3] = 5;
    EXPECT_EQ(vmjb_LoadHidCascade(pool.manager(), outside.data(), static_cast<uint32_t>(outside.size())), nullptr);
    EXPECT_EQ(ft::ValidateHaarTable(outside.data(), outside.size()), ft::Status::kBadRect);
    EXPECT_TRUE(pool.AllGivenBack()) << "refused tables leave nothing behind";
}

// Leaves and stage thresholds whose sums could leave 64 bits are refused at load; large ones that
// cannot are kept.
TEST(HaarCascade, LeavesThatCouldOverflowAStageSumAreRefused) {
    // What counts is the worst sum over a stage, not one leaf: four leaves of 2^59 reach 2^61 and
    // fit, while four just under 2^62 come close to 2^64 and do not. The threshold needs headroom
    // as well, since a small epsilon is added to it. Loader and validator must draw the line at
    // the same place.
    ArenaPool pool(1 << 20);
    struct Case {
        int64_t leaf;
        int64_t threshold;
        bool loads;
    } cases[] = {
        {int64_t{1} << 59, 0, true},                 // four stumps: 2^61 at most
        {(int64_t{1} << 62) - 1, 0, false},          // four stumps near 2^62 add past 2^63
        {INT64_MIN, 0, false},
        {ft::ToQ40(8.0), INT64_MAX - 5, false},      // threshold + epsilon would overflow
        {ft::ToQ40(8.0), -(int64_t{1} << 62), true},
    };
    for (const Case& c : cases) {
        ft::HaarTable t = feature_fixture::RandomHaarTable(18, 13, {4, 4}, 3);
        // Only the second stage is changed, so the refusal has to come from checking the later
        // stages too.
        for (ft::HaarStump& st : t.stages[1].stumps) st.leafAbove = c.leaf;
        t.stages[1].threshold = c.threshold;
        const std::vector<uint8_t> bytes = ft::WriteHaarTable(t);
        VmjbHidHaarCascade* h = vmjb_LoadHidCascade(pool.manager(), bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(h != nullptr, c.loads) << c.leaf << " " << c.threshold;
        EXPECT_EQ(ft::ValidateHaarTable(bytes.data(), bytes.size()) == ft::Status::kOk, c.loads) << "the table library agrees";
        if (h != nullptr) {
            // Every window of a noisy image runs through both stages without overflow.
            Grey g(40, 30, 90);
            g.Noise(9, 0, 255);
            Bound b(g);
            vmjb_SetImagesForHaarClassifierCascade(h, &b.sum, &b.sq, 1.0, 0);
            // The loops stop at x 21 and y 16. One column further, x 22, the window would touch
            // the right edge of the 40-wide image, a place the evaluator answers with -1 without
            // running a stage.
            for (int32_t y = 0; y + 13 + 1 < 31; ++y)
                for (int32_t x = 0; x + 18 + 1 < 41; ++x) EXPECT_LE(vmjb_RunHaarClassifierCascade(h, x, y, 0), 1);
            vmjb_vfReleaseHidHaarClassifierCascade(&h, pool.manager());
        }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(HaarCascade, NoseBindingAtScaleOne) {
    ArenaPool pool(1 << 22);
    const ft::HaarTable t = feature_fixture::RandomHaarTable(18, 13, Nose().stumps, 3);
    const std::vector<uint8_t> bytes = ft::WriteHaarTable(t);
    VmjbHidHaarCascade* c = vmjb_LoadHidCascade(pool.manager(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(c, nullptr);
    Grey g(40, 30);
    g.Noise(4, 0, 255);
    Bound b(g);
    vmjb_SetImagesForHaarClassifierCascade(c, &b.sum, &b.sq, 1.0, 0);
    EXPECT_EQ(c->scaledWidth, 18);
    EXPECT_EQ(c->scaledHeight, 13);
    EXPECT_EQ(c->varianceArea, 176);  // 16 x 11 inside a 1-pixel border
    const int32_t* base = reinterpret_cast<const int32_t*>(b.sum.data);
    // The integral image has 41 entries per row, one more than the picture. The variance window
    // leaves out a one-pixel border, so its corners are (1, 1) and (1 + 16, 1 + 11) = (17, 12).
    EXPECT_EQ(c->sumCorner[0], base + 1 * 41 + 1);
    EXPECT_EQ(c->sumCorner[3], base + 12 * 41 + 17);
    vmjb_SetImagesForHaarClassifierCascade(c, &b.sum, &b.sq, 0.0, 0);  // no scale: nothing changes
    EXPECT_EQ(c->scale, 1.0);
    // Window sides are rounded to nearest, not cut: 18 * 1.69 = 30.42 gives 30 and 13 * 1.69 =
    // 21.97 gives 22. A cascade can be bound again without being released first.
    vmjb_SetImagesForHaarClassifierCascade(c, &b.sum, &b.sq, 1.69, 0);
    EXPECT_EQ(c->scaledWidth, 30);
    EXPECT_EQ(c->scaledHeight, 22);
    vmjb_vfReleaseHidHaarClassifierCascade(&c, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(HaarCascade, FlatWindowsAndTheLastStage) {
    ArenaPool pool(1 << 22);
    const ft::HaarTable t = feature_fixture::RandomHaarTable(18, 13, {4, 4, 4}, 5);
    const std::vector<uint8_t> bytes = ft::WriteHaarTable(t);
    VmjbHidHaarCascade* c = vmjb_LoadHidCascade(pool.manager(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(c, nullptr);
    Grey g(40, 30, 90);
    g.Noise(6, 0, 255);
    g.Fill(0, 0, 20, 15, 90);  // a uniform corner
    Bound b(g);
    vmjb_SetImagesForHaarClassifierCascade(c, &b.sum, &b.sq, 1.0, 0);
    // Start 3 equals the stage count and would pass a textured window, yet the flat one still
    // gives -1. The flatness test therefore comes before the stages and must stay there.
    for (int32_t start : {0, 1, 3}) EXPECT_EQ(vmjb_RunHaarClassifierCascade(c, 0, 0, start), -1) << start;
    EXPECT_EQ(vmjb_RunHaarClassifierCascade(c, 15, 10, 3), 1) << "start at the stage count: passed";
    EXPECT_EQ(vmjb_RunHaarClassifierCascade(c, 40 - 18, 0, 0), -1) << "window leaves the image";
    EXPECT_EQ(vmjb_RunHaarClassifierCascade(c, -1, 0, 0), -1);
    // Binding can begin at a later stage, and stages before it get no pointers for this image.
    // Running from an earlier stage than the one bound must be refused, as it would read
    // rectangles that were not set up.
    vmjb_SetImagesForHaarClassifierCascade(c, &b.sum, &b.sq, 1.0, 2);
    EXPECT_EQ(vmjb_RunHaarClassifierCascade(c, 15, 10, 0), -1) << "stages 0 and 1 are not bound";
    vmjb_vfReleaseHidHaarClassifierCascade(&c, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

// The reference works from the unloaded table and a separately computed integral, so it shares
// neither the loader nor the bound pointers. Results must be equal as numbers, including the value
// that tells where a window was rejected, not just pass or fail.
TEST(HaarCascade, EvaluationMatchesTheDirectEvaluatorBitForBit) {
    ArenaPool pool(1 << 22);
    struct Case {
        uint8_t W, H;
        std::vector<int32_t> stumps;
        uint32_t seed;
        int32_t every;
    } cases[] = {{18, 13, {7, 10, 16}, 11, 4}, {20, 20, {3, 16, 21, 39}, 12, 7}, {18, 13, {5, 5}, 13, 1000}};
    int32_t outcomes[4] = {0, 0, 0, 0};  // flat, rejected at 0, rejected later, passed
    for (const Case& k : cases) {
        const ft::HaarTable t = feature_fixture::RandomHaarTable(k.W, k.H, k.stumps, k.seed, k.every);
        const std::vector<uint8_t> bytes = ft::WriteHaarTable(t);
        VmjbHidHaarCascade* c = vmjb_LoadHidCascade(pool.manager(), bytes.data(), static_cast<uint32_t>(bytes.size()));
        ASSERT_NE(c, nullptr);
        Grey g(64, 56);
        g.Noise(k.seed, 0, 255);
        // The flat patch has to be larger than a scaled window to produce flat results: at scale
        // 1.3 the window is about 23 x 17 and still fits into 24 x 26.
        g.Fill(40, 30, 24, 26, 77);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 30; ++x) g.at(x, y) = static_cast<uint8_t>(x * 8 + y * 3);  // smooth ramp
        Bound b(g);
        const ft::Integral in = g.Integral();
        for (double scale : {1.0, 1.3, 1.69, 2.0}) {
            vmjb_SetImagesForHaarClassifierCascade(c, &b.sum, &b.sq, scale, 0);
            // The limits use the scaled size, so larger scales visit fewer positions. At scale 1 x
            // runs to 42, and at scale 2, with a 36-wide window, only to 24.
            for (int32_t y = 0; y + c->scaledHeight + 2 < 56; y += 3) {
                for (int32_t x = 0; x + c->scaledWidth + 2 < 64; x += 3) {
                    for (int32_t start : {0, 1}) {
                        const int32_t got = vmjb_RunHaarClassifierCascade(c, x, y, start);
                        ASSERT_EQ(got, ft::EvaluateHaarWindow(t, in, scale, x, y, start))
                            << "scale " << scale << " at " << x << "," << y;
                        // Sorts by return value: -1 goes to slot 0, 0 to slot 1, any other
                        // negative to slot 2 and a positive result to slot 3.
                        outcomes[got == -1 ? 0 : (got == 0 ? 1 : (got < 0 ? 2 : 3))]++;
                    }
                }
            }
        }
        vmjb_vfReleaseHidHaarClassifierCascade(&c, pool.manager());
    }
    // Guards the inputs, not the evaluator: if new seeds or another picture stop producing one of
    // the outcomes, this fails even though both evaluators agree.
    for (int32_t i = 0; i < 4; ++i) EXPECT_GT(outcomes[i], 0) << "outcome " << i << " covered";
    EXPECT_TRUE(pool.AllGivenBack());
}

// The root is rounded down, so 15 gives 3 and 2^60 - 1 gives 2^30 - 1. The value is passed as two
// halves, low word first: 2^40 goes in as 0 and 256. Swapped halves would go unnoticed only for 0.
TEST(HaarCascade, IntegerSquareRoot) {
    struct Case {
        uint64_t v;
        uint32_t root;
    } cases[] = {{0, 0}, {1, 1}, {15, 3}, {16, 4}, {17, 4}, {(1ULL << 60) - 1, (1u << 30) - 1},
                 {1ULL << 40, 1u << 20}, {999999999999ULL, 999999}};
    for (const Case& c : cases) {
        EXPECT_EQ(vmjb_vfSqrt64(static_cast<uint32_t>(c.v), static_cast<uint32_t>(c.v >> 32)), c.root) << c.v;
        EXPECT_EQ(ft::Sqrt64(c.v), c.root) << c.v;
    }
}

// The block lies on the stack, so handing it to the heap would be an error. Release must look at
// the first word before it frees, and must leave the caller's pointer alone when it declines. A
// null cascade and a null address are both accepted and do nothing.
TEST(HaarCascade, ReleaseLeavesForeignBlocks) {
    alignas(32) uint8_t bytes[sizeof(VmjbHidHaarCascade)] = {};
    VmjbHidHaarCascade* fake = reinterpret_cast<VmjbHidHaarCascade*>(bytes);
    VmjbHidHaarCascade* p = fake;
    vmjb_vfReleaseHidHaarClassifierCascade(&p, nullptr);
    EXPECT_EQ(p, fake) << "first word is not 160";
    VmjbHidHaarCascade* none = nullptr;
    vmjb_vfReleaseHidHaarClassifierCascade(&none, nullptr);
    vmjb_vfReleaseHidHaarClassifierCascade(nullptr, nullptr);
}

}  // namespace
