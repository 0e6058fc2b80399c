// Skin softening: the non-local filter (portable and NEON kernels alike), level parameters, block
// budgets, and VQL_SkinSoften on synthetic noisy faces.
#include <gtest/gtest.h>
#include <string.h>

#include <climits>
#include <cmath>
#include <vector>

#include "arena_pool.h"
#include "ql31_nl_filter.h"
#include "skin_context.h"
#include "skin_frame.h"
#include "skin_soften.h"
#include "skin_test_data.h"
#include "vql.h"

using namespace pexlin_skin;

namespace {

// A level of valid size w x h with 8-sample borders, random samples.
struct Level {
    std::vector<uint8_t> buffer;
    QL31_CHANNEL_BLOCK block = {};
    // The block's width and height include the borders, while imageWidth and imageHeight do not.
    // The pitch is rounded up to a multiple of 4: w = 33 gives width 49 and pitch 52.
    Level(int32_t w, int32_t h, uint32_t code, uint32_t seed, int32_t spread) {
        block.format = code;
        block.left = block.top = block.right = block.bottom = 8;
        block.width = w + 16;
        block.height = h + 16;
        block.pitch = (block.width + 3) & ~3;
        buffer = skin_test::RandomBytes(static_cast<size_t>(block.pitch) * block.height, seed);
        // Code 0x10 is centred on 128, so spread 120 gives 68 to 187. Other codes hold signed
        // values around 0 stored as bytes, here -60 to 59. Spread 1 makes all samples equal, which
        // the constant-block test uses.
        for (auto& v : buffer) v = static_cast<uint8_t>(code == 0x10 ? 128 + (v % spread) - spread / 2 : (v % spread) - spread / 2);
        // The block points into this object's buffer, so whoever copies a Level must set data
        // again in the copy.
        block.data = buffer.data();
        block.imageWidth = w;
        block.imageHeight = h;
    }
};

struct Map {
    std::vector<uint8_t> data;
    QL31_STRENGTH_MAP map = {};
    // One map cell stands for step x step samples of the level, so callers pass the level's size
    // divided by step. Four border cells on each side are added to width and height.
    Map(int32_t w, int32_t h, int32_t step, uint32_t seed) {
        map.width = w + 8;
        map.height = h + 8;
        map.pitch = (map.width + 3) & ~3;
        map.left = map.top = map.right = map.bottom = 4;
        map.stepX = map.stepY = step;
        data = skin_test::RandomBytes(static_cast<size_t>(map.pitch) * map.height, seed);
        // Zero cells are scattered among random ones so that the kernels also meet places without
        // any strength.
        for (size_t i = 0; i < data.size(); i += 7) data[i] = 0;
        map.data = data.data();
    }
};

class SkinSoften : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{96 << 20};
    MMemMgr mgr() { return pool_.manager(); }
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }
};

TEST_F(SkinSoften, NonLocalFilterKernelsAgreeOnEveryFlagByteAndSize) {
    // Each of these bytes has bit 0x10 set; without it the filter refuses the flags, as the next
    // test checks.
    const int32_t flagBytes[] = {0x10, 0x14, 0x19, 0x12, 0x11, 0x1D, 0x18 | 0x04};
    // The sizes include widths and heights that are no multiple of 8, and 7 x 5 is smaller than
    // one 8 x 8 block, so the partial blocks at the edges are compared as well.
    const int32_t sizes[][2] = {{20, 18}, {18, 20}, {33, 9}, {64, 40}, {7, 5}};
    uint32_t seed = 1;
    for (uint32_t code : {0x10u, 0x110u}) {
        for (int32_t flags : flagBytes) {
            for (int32_t level = 0; level < 5; ++level) {
                for (const auto& sz : sizes) {
                    for (bool withGuide : {false, true}) {
                        ++seed;
                        // One case in three has nearly flat samples (124 to 131 for code 0x10),
                        // where candidates are close to each other; the rest have a wide spread,
                        // where distances grow large.
                        const int32_t spread = (seed % 3 == 0) ? 8 : 120;
                        Level a(sz[0], sz[1], code, seed, spread), b = a;
                        // The copy's record still points at a's buffer. Without this line both
                        // kernels would filter the same samples and b.buffer would stay
                        // unfiltered.
                        b.block.data = b.buffer.data();
                        // The guide has half the level's size, rounded up: 33 x 9 gets 17 x 5. It
                        // has code 0x10 also when the level itself is 0x110.
                        Level guide((sz[0] + 1) / 2, (sz[1] + 1) / 2, 0x10, seed + 99, 60);
                        Map map((sz[0] + 1) / 2, (sz[1] + 1) / 2, 2, seed + 7);
                        // The first field is the share, 0 to 256. The loops make 700 cases with
                        // seeds 2 to 701, so each of the 257 shares occurs at least once,
                        // including 256, at which the filter leaves the block as it is.
                        QL31_LEVEL_FILTER f = {static_cast<int32_t>(seed % 257), level % 3 == 0 ? 0 : 1, level, flags,
                                               withGuide ? &guide.block : nullptr};
                        const QL31_NL_PARAM p = QL31NLParamOf(f);
                        // Source and destination are the same block, so the agreement also covers
                        // filtering in place, where earlier output must not leak into later input
                        // differently in the two kernels.
                        ASSERT_EQ(QL31FLT_NL(mgr(), &a.block, &map.map, &p, &a.block, kQL31NLNeon), 0);
                        ASSERT_EQ(QL31FLT_NL(mgr(), &b.block, &map.map, &p, &b.block, kQL31NLPortable), 0);
                        // Whole buffers are compared, with borders and row padding, so a write
                        // outside the block by just one of the kernels fails too.
                        ASSERT_EQ(a.buffer, b.buffer) << std::hex << code << " flags " << flags << std::dec << " level "
                                                      << level << " size " << sz[0] << "x" << sz[1];
                    }
                }
            }
        }
    }
}

TEST_F(SkinSoften, FilterSmoothsNoiseAndLeavesUnmappedBlocksAlone) {
    Level noisy(64, 64, 0x10, 5, 40);
    const std::vector<uint8_t> before = noisy.buffer;
    Map map(32, 32, 2, 6);
    for (int32_t y = 0; y < map.map.height; ++y) {
        // Past the 4 border cells, 16 columns are at full strength. With two samples to a cell
        // that is the left 32 of 64 sample columns.
        for (int32_t x = 0; x < map.map.width; ++x) map.data[y * map.map.pitch + x] = x < 4 + 16 ? 255 : 0;
    }
    QL31_LEVEL_FILTER f = {0, 0, 0, 0x10, nullptr};
    ASSERT_EQ(QL31Flt_Block(mgr(), &noisy.block, &map.map, &f, &noisy.block), 0);
    // Mean of squares minus square of the mean, over all 64 rows. x0 and x1 count from the first
    // sample inside the border, hence the 8 added to them.
    auto variance = [&](const std::vector<uint8_t>& v, int32_t x0, int32_t x1) {
        double s = 0, sq = 0;
        int n = 0;
        for (int32_t y = 8; y < 8 + 64; ++y) {
            for (int32_t x = 8 + x0; x < 8 + x1; ++x) {
                const double s1 = v[y * noisy.block.pitch + x];
                s += s1;
                sq += s1 * s1;
                ++n;
            }
        }
        return sq / n - (s / n) * (s / n);
    };
    // Smoothing is measured up to column 24 and the untouched part from column 36. The columns
    // between lie around the map's edge at 32, where strength fades and neither result is
    // required.
    EXPECT_LT(variance(noisy.buffer, 0, 24), variance(before, 0, 24) / 2);
    for (int32_t y = 8; y < 72; ++y) {
        for (int32_t x = 8 + 36; x < 8 + 64; ++x) ASSERT_EQ(noisy.buffer[y * noisy.block.pitch + x], before[y * noisy.block.pitch + x]);
    }
    // Share 256 changes nothing and allocates nothing; flags without 0x10 are refused.
    const auto usage = pool_.Usage();
    f.w = 256;
    EXPECT_EQ(QL31Flt_Block(mgr(), &noisy.block, &map.map, &f, &noisy.block), 0);
    EXPECT_EQ(pool_.Usage().usedBlocks, usage.usedBlocks);
    f.w = 0;
    f.flags = 0x04;
    EXPECT_EQ(QL31Flt_Block(mgr(), &noisy.block, &map.map, &f, &noisy.block), kQL31ErrFilterFlags);
}

TEST_F(SkinSoften, ConstantBlocksStayConstantAndWideProductsDropCandidates) {
    // Spread 1 gives 128 everywhere, so any weighted average must return exactly 128. A rounding
    // bias or weights that do not cancel out would show up as a changed byte.
    Level flat(32, 32, 0x10, 9, 1);
    const std::vector<uint8_t> before = flat.buffer;
    Map map(16, 16, 2, 10);
    memset(map.data.data(), 255, map.data.size());
    for (int32_t flags : {0x10, 0x14, 0x19}) {
        QL31_LEVEL_FILTER f = {0, 0, 0, flags, nullptr};
        ASSERT_EQ(QL31Flt_Block(mgr(), &flat.block, &map.map, &f, &flat.block), 0);
        EXPECT_EQ(flat.buffer, before) << flags;
    }
    // A block far from all its neighbours (huge distances at m = 1) keeps only its own weight.
    std::vector<uint8_t> window(64 * 64, 0);
    for (int32_t y = 0; y < 64; ++y) {
        // Cells of 2 x 2 samples alternate between 0 and 255. Moving by two samples along one axis
        // flips each sample, a difference of 255 at every position, which is the largest possible.
        for (int32_t x = 0; x < 64; ++x) window[y * 64 + x] = ((x / 2 + y / 2) & 1) != 0 ? 255 : 0;
    }
    // Eight rows at a pitch of 64, of which the first 8 bytes of each are written and checked.
    uint8_t out[8 * 64];
    uint8_t scratch[kQL31NLScratchBytes];
    QL31_NL_TABLE table = {};
    ASSERT_EQ(QL31CreateNLTable(mgr(), &table), 0);
    // The block starts at (16, 16), which leaves 16 samples above and to the left, and 40 below
    // and to the right, for the search around it.
    const uint8_t* block = window.data() + 16 * 64 + 16;
    QL31NL_OneBlock(block, 64, out, 64, 0x10, 8, 0, 3, 0, 1, 120, &table, scratch, sizeof(scratch));
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(out[y * 64 + x], block[y * 64 + x]);
    }
    QL31ReleaseNLTable(mgr(), &table);
    // The two 16-bit sums are widened in place to two 32-bit ones, so the array needs room for
    // four. The value 65535 shows that they are extended as unsigned, and the 1 that it is read
    // before the first wide result overwrites it.
    uint16_t sums[4] = {65535, 1, 0, 0};
    QL31WidenSum_U16(sums, 2);
    uint32_t wide[2];
    // Copying the bytes reads them as 32-bit values without accessing a uint16_t array through
    // another type.
    memcpy(wide, sums, sizeof(wide));
    EXPECT_EQ(wide[0], 65535u);
    EXPECT_EQ(wide[1], 1u);
}

TEST_F(SkinSoften, WeightTableFollowsTheExponentialToItsLastOne) {
    QL31_NL_TABLE table = {};
    ASSERT_EQ(QL31CreateNLTable(mgr(), &table), 0);
    ASSERT_EQ(table.length, 64);
    for (int32_t i = 0; i < 64; ++i) {
        // Adding 0.5 before the cut rounds to nearest. Entry 37 is 16 * exp(-37 / 16) = 1.58,
        // giving 2; entry 38 is 1.49, giving 1.
        EXPECT_EQ(table.data[i], static_cast<int32_t>(16.0 * std::exp(-i / 16.0) + 0.5)) << i;
    }
    // The ends of the runs: 2 up to 37, 1 from 38 to 55, 0 from 56.
    const struct {
        int32_t i, weight;
    } ends[] = {{0, 16}, {29, 3}, {30, 2}, {37, 2}, {38, 1}, {55, 1}, {56, 0}, {63, 0}};
    for (const auto& e : ends) EXPECT_EQ(table.data[e.i], e.weight) << e.i;
    QL31ReleaseNLTable(mgr(), &table);
}

TEST_F(SkinSoften, DefaultParametersFollowTheLevel) {
    const struct {
        // The expected strengths fit fixed fractions of level * 256 / 50, capped at 256 and cut to
        // integers. Level 30 gives 153, of which 0.5, 0.7 and 0.8 are 76, 107 and 122. Level 100
        // reaches the cap, so its strengths equal those of level 50 and the growth shows in h and
        // b instead.
        int32_t level, h, l0, l1, l2, c0, c1, c2, b;
    } cases[] = {{0, 256, 0, 0, 0, 0, 0, 0, 256},
                 {30, 256, 76, 107, 153, 107, 122, 153, 263},
                 {50, 256, 128, 179, 256, 179, 204, 256, 271},
                 {100, 1024, 128, 179, 256, 179, 204, 256, 286}};
    for (const auto& c : cases) {
        QL31_CLEAN_PARAM p = {};
        // The parameter record is zeroed for each case, so nothing left by the previous level can
        // satisfy a check.
        QL31SetDefaultCleanParam(&p, 4, c.level, 0x103);
        EXPECT_EQ(p.luma.mapGain[5], c.h) << c.level;
        EXPECT_EQ(p.luma.strength[0], c.l0);
        EXPECT_EQ(p.luma.strength[1], c.l1);
        EXPECT_EQ(p.luma.strength[3], c.l2);
        EXPECT_EQ(p.chroma.strength[0], c.c0);
        EXPECT_EQ(p.chroma.strength[1], c.c1);
        EXPECT_EQ(p.chroma.strength[2], c.c2);
        EXPECT_EQ(p.luma.detailGain[4], c.b);
        EXPECT_EQ(p.chroma.detailGain[0], 256);
        EXPECT_EQ(p.luma.flags, 0x10101014u);
    }
    QL31_CLEAN_PARAM p = {};
    QL31SetDefaultCleanParam(&p, 2, 50, 0x100);
    EXPECT_EQ(p.luma.flags, 0x14141400u);   // 0x14141900 with byte 1 from byte 3
    EXPECT_EQ(p.chroma.flags, 0x14141414u); // bytes 1 and then 0 from byte 3
    QL31SetDefaultCleanParam(&p, 3, 50, 0x101);
    EXPECT_EQ(p.luma.flags, 0x14141400u);
    EXPECT_EQ(p.chroma.flags, 0x14141400u);
    // The samples of the curve rise in steps from 1 to 64, and entries 143 and 255 are equal: the
    // top value is already reached well before the end.
    EXPECT_EQ(g_QL_SoftenCurve[0], 1);
    EXPECT_EQ(g_QL_SoftenCurve[63], 4);
    EXPECT_EQ(g_QL_SoftenCurve[79], 8);
    EXPECT_EQ(g_QL_SoftenCurve[95], 16);
    EXPECT_EQ(g_QL_SoftenCurve[143], 64);
    EXPECT_EQ(g_QL_SoftenCurve[255], 64);
}

TEST_F(SkinSoften, LevelCountsAndBlockBudgets) {
    QL31_MASK skin = {};
    // At ratio 8 this mask stands for a 1920 x 1080 image. The rectangles below are in mask cells,
    // so 64 x 64 cells are 512 x 512 pixels.
    ASSERT_EQ(QL31MaskCreate(mgr(), &skin, 240, 135), 0);
    QL31MaskSet(&skin, 200);
    const struct {
        // The 60 x 70 rectangle gets one level more than 64 x 64 although it is narrower, so width
        // alone does not decide the count.
        int32_t w, h, levels;
    } cases[] = {{64, 64, 2}, {60, 70, 3}, {137, 135, 4}, {240, 135, 4}};
    for (const auto& c : cases) {
        const __tag_rect r = {0, 0, c.w, c.h};
        EXPECT_EQ(QL31CleanLevels(&skin, &r, 8), c.levels) << c.w << "x" << c.h;
    }
    // In numbers: 132 * 82 = 10824, 66 * 41 = 2706, half of 10824 = 5412, 2 * 36 * 20 = 1440 and
    // 16384, together 36766 bytes.
    EXPECT_EQ(QL31EstimateCleanMem(100, 50, 2, 1, 4, 4, 0x10101014u, 0u, 0x50000013u),
              (32 + 100) * (32 + 50) + (66 * 41) + (32 + 100) * (32 + 50) / 2 + 2 * 36 * 20 + 0x4000);
    // A whole 1920 x 1080 mask of full-resolution chroma splits into blocks under the budget, covering every row once.
    skin.left = skin.top = 0;
    skin.right = 240;
    skin.bottom = 135;
    // The cursor starts with bottom 0, an empty block at the top edge. Each call moves it to the
    // next block until the function returns 0, so it must be kept unchanged between calls.
    __tag_rect cursor = {0, 0, 240, 0};
    int32_t rows = 0, blocks = 0;
    while (QL31NextCleanBlock(&skin, &cursor, 6, 6, 8, 8, 0x10101014u, 0x10101014u, 0x10000013u) != 0) {
        // The cursor is in mask cells and the estimate takes pixels, hence the factor 8. The
        // remaining arguments must equal those of the splitting call, or the budget checked would
        // be another one.
        EXPECT_LE(QL31EstimateCleanMem((cursor.right - cursor.left) * 8, (cursor.bottom - cursor.top) * 8, 6, 6, 8, 8,
                                       0x10101014u, 0x10101014u, 0x10000013u),
                  kQL31CleanBudget);
        rows += cursor.bottom - cursor.top;
        ++blocks;
    }
    EXPECT_EQ(rows, 135);
    // With a single block the budget check would say nothing about splitting, so the test insists
    // on more than one.
    EXPECT_GT(blocks, 1);
    QL31MaskRelease(mgr(), &skin);
}

// One face softened through the interface on a noisy synthetic frame.
struct Softened {
    std::vector<uint8_t> pixels;
    int32_t result;
};

class SkinSoftenFrames : public SkinSoften {
protected:
    std::vector<__tag_rect> rects_ = {{100, 60, 220, 200}};

    skin_test::Frame Noisy(int32_t w, int32_t h) {
        skin_test::Frame f(w, h);
        f.Paint(rects_, 12, 21);
        return f;
    }

    // The frame is taken by value and softened in place on that copy, so the caller's frame stays
    // the unsoftened reference for comparisons. EXPECT is used rather than ASSERT because ASSERT's
    // bare return does not compile in a function that returns a value.
    Softened Run(skin_test::Frame f, int32_t level, int32_t model, int32_t workers, int32_t flags = 0) {
        VQL_CONTEXT* ctx = nullptr;
        EXPECT_EQ(VQL_Init(mgr(), flags, &ctx), 0);
        QL31SetSoftenWorkers(ctx, workers);
        VQL_FACEINFO faces = {rects_.data(), nullptr, nullptr, static_cast<int32_t>(rects_.size()), 0};
        VQL_IMAGE img = f.Image();
        EXPECT_EQ(VQL_ResetFacesInImage(ctx, &img, &faces), 0);
        // Both setters are expected to return 50 and 0x103 whatever values are passed in, so the
        // result is not the value just set.
        EXPECT_EQ(VQL_SetSoftenLevel(ctx, level), 50);
        EXPECT_EQ(VQL_SetSoftenModel(ctx, model), 0x103);
        const int32_t res = VQL_SkinSoften(ctx, &img, &img, 0);
        VQL_UnInit(ctx);
        return {f.pixels, res};
    }

    // Luma variance inside a box of the face and the count of changed samples outside the face.
    static double Variance(const std::vector<uint8_t>& p, int32_t w, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        // Samples are addressed with w as the pitch and without a plane offset, so this reads luma
        // from frames whose rows are stored without padding.
        double s = 0, sq = 0;
        int n = 0;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                const double v = p[y * w + x];
                s += v;
                sq += v * v;
                ++n;
            }
        }
        return sq / n - (s / n) * (s / n);
    }
};

TEST_F(SkinSoftenFrames, VarianceDropsWithTheLevelInsideTheMaskOnly) {
    const int32_t W = 320, H = 240;
    const skin_test::Frame f = Noisy(W, H);
    // The box lies 30 pixels or more inside the face rectangle, away from the edges of the mask,
    // where softening is weaker.
    const double original = Variance(f.pixels, W, 130, 100, 190, 160);
    double last = original;
    for (int32_t level : {30, 60, 100}) {
        const Softened s = Run(f, level, 0x103, 4);
        ASSERT_EQ(s.result, 0) << level;
        const double v = Variance(s.pixels, W, 130, 100, 190, 160);
        // Each level has to beat the one before it, not just the original, so the loop also checks
        // that strength grows with the level.
        EXPECT_LT(v, last) << level;
        last = v;
        // Outside the mask nothing changes: far from the face, and in the corners of its box.
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < 60; ++x) ASSERT_EQ(s.pixels[y * W + x], f.pixels[y * W + x]) << x << "," << y;
        }
        for (int32_t y = 60; y < 70; ++y) {
            for (int32_t x = 100; x < 110; ++x) ASSERT_EQ(s.pixels[y * W + x], f.pixels[y * W + x]) << x << "," << y;
        }
    }
    EXPECT_LT(last, original / 2);
    // Level 0 is a success that leaves the frame identical byte for byte, not an error.
    const Softened zero = Run(f, 0, 0x103, 4);
    EXPECT_EQ(zero.result, 0);
    EXPECT_EQ(zero.pixels, f.pixels);
}

TEST_F(SkinSoftenFrames, OutputIsTheSameOnEveryRunAndWithOneWorkerOrFour) {
    const skin_test::Frame f = Noisy(320, 240);
    const Softened four = Run(f, 80, 0x103, 4);
    ASSERT_EQ(four.result, 0);
    // Equal runs would also result from softening that did nothing, so a change against the input
    // is required first.
    EXPECT_NE(four.pixels, f.pixels);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Run(f, 80, 0x103, 4).pixels, four.pixels);
    // Blocks shared among four workers must not depend on which of them finishes first; one worker
    // gives the sequential order to compare with.
    EXPECT_EQ(Run(f, 80, 0x103, 1).pixels, four.pixels);
    // Region extraction in video mode gives a mask of its own; the same holds there.
    const Softened video = Run(f, 80, 0x103, 4, VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO);
    ASSERT_EQ(video.result, 0);
    EXPECT_EQ(Run(f, 80, 0x103, 1, VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO).pixels, video.pixels);
}

TEST_F(SkinSoftenFrames, LumaOnlyModelLeavesTheChroma) {
    const int32_t W = 320, H = 240;
    skin_test::Frame f = Noisy(W, H);
    // The chroma planes follow the W * H luma bytes. A pattern of 0 to 4 is added so that there is
    // chroma variation for the second run to smooth.
    for (size_t i = static_cast<size_t>(W) * H; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>(f.pixels[i] + (i % 5));
    const Softened s = Run(f, 100, 0x003, 4);
    ASSERT_EQ(s.result, 0);
    EXPECT_TRUE(std::equal(s.pixels.begin() + W * H, s.pixels.end(), f.pixels.begin() + W * H));
    EXPECT_FALSE(std::equal(s.pixels.begin(), s.pixels.begin() + W * H, f.pixels.begin()));
    // The control run: with 0x103 the same chroma does change, so its staying equal under 0x003
    // comes from the model and not from flat input.
    const Softened both = Run(f, 100, 0x103, 4);
    EXPECT_FALSE(std::equal(both.pixels.begin() + W * H, both.pixels.end(), f.pixels.begin() + W * H));
}

TEST_F(SkinSoftenFrames, MismatchedRecordsAndOddSizes) {
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(mgr(), 0, &ctx), 0);
    skin_test::Frame f = Noisy(320, 240);
    VQL_IMAGE a = f.Image(), b = a;
    b.width = 318;
    EXPECT_EQ(VQL_SkinSoften(ctx, &a, &b, 0), VQL_ERR_SIZE);
    b = a;
    b.format = VQL_FMT_NV21;
    EXPECT_EQ(VQL_SkinSoften(ctx, &a, &b, 0), VQL_ERR_FORMAT);
    EXPECT_EQ(VQL_SkinSoften(nullptr, &a, &a, 0), VQL_ERR_NULL);
    // Codes without an interior layout (11, and unlisted ones) are refused as formats, also with
    // a mask handed over, before any work.
    std::vector<uint8_t> maskPixels(160 * 120, 200);
    VQL_IMAGE mask = {};
    mask.width = 160;
    mask.height = 120;
    mask.pitch[0] = 160;
    mask.data = mask.plane[0] = maskPixels.data();
    for (int32_t code : {11, 16, 99}) {
        VQL_IMAGE odd = a;
        odd.format = code;
        VQL_FACEINFO one = {rects_.data(), nullptr, nullptr, 1, 0};
        // Setting faces and mask succeeds with these format codes. The refusal comes from
        // softening alone, which must report it before it writes a pixel.
        ASSERT_EQ(VQL_ResetFacesInImage(ctx, &odd, &one), 0);
        ASSERT_EQ(VQL_SkinMaskSet(ctx, &mask), 0);
        const std::vector<uint8_t> before = f.pixels;
        EXPECT_EQ(VQL_SkinSoften(ctx, &odd, &odd, 0), VQL_ERR_FORMAT) << code;
        EXPECT_EQ(f.pixels, before);
    }
    EXPECT_EQ(VQL_SetSoftenLevel(nullptr, 3), VQL_ERR_NULL);
    EXPECT_EQ(VQL_SetSoftenModel(nullptr, 3), VQL_ERR_NULL);
    VQL_UnInit(ctx);
    // An odd width: the last column is never touched.
    rects_ = {{200, 40, 319, 200}};
    skin_test::Frame odd(320, 240);
    odd.Paint(rects_, 12, 4);
    // Softening at the full width of 320 has to change pixels, which shows that this face and
    // level have an effect before the narrower image is tried.
    const Softened s = Run(odd, 100, 0x103, 4);
    ASSERT_EQ(s.result, 0);
    EXPECT_NE(s.pixels, odd.pixels);
    skin_test::Frame narrow(320, 240);
    narrow.pixels = odd.pixels;
    VQL_CONTEXT* c2 = nullptr;
    ASSERT_EQ(VQL_Init(mgr(), 0, &c2), 0);
    VQL_IMAGE img = narrow.Image();
    // Only the recorded width shrinks while rows stay 320 bytes apart. The last valid column is
    // then 318, the unpaired one checked below.
    img.width = 319;
    VQL_FACEINFO faces = {rects_.data(), nullptr, nullptr, 1, 0};
    ASSERT_EQ(VQL_ResetFacesInImage(c2, &img, &faces), 0);
    VQL_SetSoftenLevel(c2, 100);
    ASSERT_EQ(VQL_SkinSoften(c2, &img, &img, 0), 0);
    for (int32_t y = 0; y < 240; ++y) ASSERT_EQ(narrow.pixels[y * 320 + 318], odd.pixels[y * 320 + 318]);
    VQL_UnInit(c2);
}

// Face boxes and points are refused more than 32768 pixels past the image's edges (and on images
// larger than 32768 pixels a side); the widest accepted ones run through every effect without
// overflow.
TEST_F(SkinSoftenFrames, FacesOutsideTheImagesRangeAreRefused) {
    const int32_t W = 320, H = 240;
    skin_test::Frame f = Noisy(W, H);
    VQL_IMAGE img = f.Image();
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(mgr(), 0, &ctx), 0);
    // M is the greatest allowed distance past an edge: x may run from -32768 to 320 + 32768 =
    // 33088 and y to 33008. The cases take these limits exactly, then one step beyond, then values
    // near the ends of int32_t, where a careless subtraction would overflow.
    const int32_t big = 2000000000, M = 32768;
    const struct {
        __tag_rect box;
        int32_t px, py;  // one point of a 95-point set
        bool accepted;
    } cases[] = {
        {{100, 60, 220, 200}, 150, 120, true},
        {{-M, -M, W + M, H + M}, -M, H + M, true},
        {{-M, 60, 220, H + M}, W + M, -M, true},
        {{-big, 60, 220, 200}, 150, 120, false},
        {{100, 60, big, 200}, 150, 120, false},
        {{100, -big, 220, 200}, 150, 120, false},
        {{100, 60, 220, H + M + 1}, 150, 120, false},
        {{-M - 1, 60, 220, 200}, 150, 120, false},
        {{100, 60, 220, 200}, INT32_MIN, 120, false},
        {{100, 60, 220, 200}, 150, INT32_MAX - 1, false},
        {{100, 60, 220, 200}, W + M + 1, 120, false},
        {{100, 60, 220, 200}, 150, -M - 1, false},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> points(2 * 95);
        for (int32_t k = 0; k < 95; ++k) {
            // The points are spread over the corners of the box. When the box is acceptable, point
            // 40 is thus the one that can cause a refusal; when the box is out of range, many
            // points are too.
            points[2 * k] = (k % 2) != 0 ? c.box.left : c.box.right;
            points[2 * k + 1] = (k % 3) != 0 ? c.box.top : c.box.bottom;
        }
        points[2 * 40] = c.px;
        points[2 * 40 + 1] = c.py;
        VQL_POINTSET set = {points.data(), 95};
        __tag_rect box = c.box;
        VQL_FACEINFO faces = {&box, nullptr, &set, 1, 0};
        const int32_t res = VQL_ResetFacesInImage(ctx, &img, &faces);
        // A coordinate out of range is reported with the same code as a null argument.
        EXPECT_EQ(res, c.accepted ? 0 : VQL_ERR_NULL) << box.left << "," << box.top << "," << box.right << ","
                                                      << box.bottom << " point " << c.px << "," << c.py;
        if (res != 0) continue;
        // Every effect on the accepted faces: statuses are the effects' own (an ordinary face
        // succeeds), the sanitizers watch the arithmetic.
        const bool ordinary = box.left == 100 && box.right == 220;
        VQL_SetSoftenLevel(ctx, 80);
        // All effects write into the same frame, so later calls and later cases work on pixels
        // that were already changed. No check here compares pixels.
        const int32_t soften = VQL_SkinSoften(ctx, &img, &img, 0);
        const int32_t complexion = VQL_SkinComplexion(ctx, &img, &img, 0);
        if (ordinary) {
            EXPECT_EQ(soften, 0);
            EXPECT_EQ(complexion, 0);
        } else {
            EXPECT_LE(soften, 0);
            EXPECT_LE(complexion, 0);
        }
        const int32_t teeth = VQL_Teeth_Whitening(ctx, &img, &img, 0);
        EXPECT_LE(teeth, 0);
        const int32_t blemish = VQL_Deblemish(ctx, &img, &img, 0, 0);
        EXPECT_LE(blemish, 0);
    }
    // Faces on an image beyond the side limit are refused; no faces at all are accepted.
    VQL_IMAGE huge = img;
    // Only the record says 40000, beyond 32768; the buffer still belongs to the 320-pixel frame.
    // The refusal must therefore depend on the sizes and not on reading pixels.
    huge.width = 40000;
    __tag_rect box = {10, 10, 50, 50};
    VQL_FACEINFO one = {&box, nullptr, nullptr, 1, 0};
    EXPECT_EQ(VQL_ResetFacesInImage(ctx, &huge, &one), VQL_ERR_NULL);
    VQL_FACEINFO none = {nullptr, nullptr, nullptr, 0, 0};
    EXPECT_EQ(VQL_ResetFacesInImage(ctx, &huge, &none), 0);
    VQL_UnInit(ctx);
}

TEST_F(SkinSoftenFrames, FivePerFaceContextsFitTheDriversPool) {
    // The contexts draw on this pool of 80 MiB rather than on the fixture's larger one, so the
    // limit under test is this one.
    pexlin_test::ArenaPool driver(80u << 20);
    const int32_t W = 1280, H = 720;
    std::vector<__tag_rect> rects;
    // Boxes of 200 x 260 with gaps of 50 pixels: the last runs from 1040 to 1240 and stays inside
    // the 1280 columns.
    for (int32_t i = 0; i < 5; ++i) rects.push_back({40 + 250 * i, 200, 40 + 250 * i + 200, 460});
    skin_test::Frame f(W, H);
    f.Paint(rects, 10, 3);
    VQL_CONTEXT* ctx[5] = {};
    // No context is released inside the loop, so what the earlier ones hold is still taken when
    // the fifth softens. Releasing each in turn would test a much lower peak.
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(VQL_Init(driver.manager(), VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO, &ctx[i]), 0);
        VQL_FACEINFO faces = {&rects[i], nullptr, nullptr, 1, 0};
        VQL_IMAGE img = f.Image();
        ASSERT_EQ(VQL_ResetFacesInImage(ctx[i], &img, &faces), 0);
        VQL_SetSoftenLevel(ctx[i], 100);
        ASSERT_EQ(VQL_SkinSoften(ctx[i], &img, &img, 0), 0) << i;
    }
    for (VQL_CONTEXT* c : ctx) VQL_UnInit(c);
    EXPECT_TRUE(driver.AllGivenBack());
}

// Brightening after softening on the same five per-face contexts, all alive at once as in the
// driver: complexion's arenas fit beside softening's.
TEST_F(SkinSoftenFrames, FivePerFaceContextsBrightenInTheDriversPool) {
    pexlin_test::ArenaPool driver(80u << 20);
    const int32_t W = 1280, H = 720;
    std::vector<__tag_rect> rects;
    for (int32_t i = 0; i < 5; ++i) rects.push_back({40 + 250 * i, 200, 40 + 250 * i + 200, 460});
    skin_test::Frame f(W, H);
    f.Paint(rects, 10, 3);
    const std::vector<uint8_t> before = f.pixels;
    VQL_CONTEXT* ctx[5] = {};
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(VQL_Init(driver.manager(), VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO, &ctx[i]), 0);
        VQL_FACEINFO faces = {&rects[i], nullptr, nullptr, 1, 0};
        VQL_IMAGE img = f.Image();
        ASSERT_EQ(VQL_ResetFacesInImage(ctx[i], &img, &faces), 0);
        VQL_SetSoftenLevel(ctx[i], 100);
        ASSERT_EQ(VQL_SkinSoften(ctx[i], &img, &img, 0), 0) << i;
        ASSERT_EQ(VQL_SetSkinComplexionLevel(ctx[i], 60, 0), 0);
        // For each face brightening follows its own softening on the same context, so the pool has
        // to serve it while the earlier contexts are still holding their memory.
        ASSERT_EQ(VQL_SkinComplexion(ctx[i], &img, &img, 0), 0) << "face " << i;
    }
    // The brightening reached every face: each face's centre is brighter than before.
    for (const __tag_rect& r : rects) {
        // The first face, 40 to 240 by 200 to 460, has its centre at (140, 330). The square of 40
        // x 40 around it has 1600 pixels, which is where the threshold below comes from.
        const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        int64_t was = 0, now = 0;
        for (int32_t y = cy - 20; y < cy + 20; ++y) {
            for (int32_t x = cx - 20; x < cx + 20; ++x) {
                was += before[static_cast<size_t>(y) * W + x];
                now += f.pixels[static_cast<size_t>(y) * W + x];
            }
        }
        EXPECT_GT(now, was + 1600) << r.left;  // at least one level on average
    }
    for (VQL_CONTEXT* c : ctx) VQL_UnInit(c);
    EXPECT_TRUE(driver.AllGivenBack());
}

TEST_F(SkinSoftenFrames, LineByLineSoftensTheRegionOnTheCallingThread) {
    const int32_t W = 320, H = 240;
    skin_test::Frame f = Noisy(W, H);
    const std::vector<uint8_t> before = f.pixels;
    QL31_MASK region = {};
    ASSERT_EQ(QL31MaskCreate(mgr(), &region, W / 2, H / 2), 0);
    QL31MaskSet(&region, 0);
    for (int32_t y = 40; y < 90; ++y) {
        // At ratio 2 these cells are the pixels 120 to 199 across and 80 to 179 down. The variance
        // box keeps 10 pixels inside that area, and the columns checked as unchanged end 20 pixels
        // before it.
        for (int32_t x = 60; x < 100; ++x) region.data[y * region.pitch + x] = 250;
    }
    // The bounds are set by hand to the filled rectangle, with right and bottom one past the last
    // filled cell.
    region.left = 60;
    region.top = 40;
    region.right = 100;
    region.bottom = 90;
    QL31_CLEAN_PARAM param = {};
    QL31SetDefaultCleanParam(&param, 3, 100, 0x103);
    // These counts replace whatever the defaults chose, so the levels do not depend on the
    // region's size.
    param.lumaLevels = 3;
    param.chromaLevels = 2;
    VQL_IMAGE pub = f.Image();
    QL31_IMAGE img = QL31FromPublic(pub);
    ASSERT_EQ(QL31SkinClean_LineByLine(mgr(), &img, &region, 2, &param, &img), 0);
    EXPECT_LT(Variance(f.pixels, W, 130, 90, 190, 170), Variance(before, W, 130, 90, 190, 170) / 2);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(f.pixels[y * W + x], before[y * W + x]) << x << "," << y;
    }
    // Without luma and chroma levels there is nothing to filter: the block call succeeds and
    // leaves the pixels as they are.
    param.lumaLevels = 0;
    param.chromaLevels = 0;
    const std::vector<uint8_t> after = f.pixels;
    EXPECT_EQ(QL31Flt_OneBlock(mgr(), &img, &img, &region, 2, 0, &param), 0);
    EXPECT_EQ(f.pixels, after);
    QL31MaskRelease(mgr(), &region);
}

}  // namespace
