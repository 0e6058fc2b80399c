// Pyramid kernels: the split accelerated forms against the portable ones, and the edge rules.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "ql31_pyramid_kernels.h"
#include "skin_test_data.h"

namespace {

using namespace pexlin_skin;

using skin_test::RandomBytes;

using LevelFn = void (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t,
                         int32_t);

// Regions of every start column and parity, widths 1..64, ending inside or at the coarse edge.
TEST(SkinPyramidKernels, AcceleratedLevelKernelsMatchPortable) {
    // The three kernels share one signature, so a single set of loops covers them, and the name
    // identifies the failing pair in the message.
    const struct {
        const char* name;
        LevelFn portable, accelerated;
    } kernels[] = {{"analysis", QL31AnalysisBlock_U8_C, QL31AnalysisBlock_U8_Arm},
                   {"synthesis", QL31SynthesisBlock_U8_C, QL31SynthesisBlock_U8_Arm},
                   {"expand", QL31ExpandBlock_U8_C, QL31ExpandBlock_U8_Arm}};
    // The furthest column touched is below 7 + 64 + 3 = 74 (start, width, offset), inside the
    // pitch of 96. Twelve rows are twice the largest coarse height.
    const int32_t pitch = 96, rows = 12;
    const std::vector<uint8_t> fineData = RandomBytes(pitch * rows + 8, 1);
    for (const auto& k : kernels) {
        // A coarse width of 3 allows only 6 fine columns, so wide regions are cut at the coarse
        // edge. With 40 the limit is 80, which no region reaches, so those end inside.
        for (int32_t cw : {3, 20, 40}) {
            for (int32_t ch : {2, 6}) {
                // The seed depends on the size, so sizes get different data while a failure can
                // still be repeated.
                const std::vector<uint8_t> coarse = RandomBytes(48 * ch, cw * 7 + ch);
                // Shifting the start of the plane by 0 to 3 bytes gives the kernels differently
                // aligned rows.
                for (int32_t offset = 0; offset < 4; ++offset) {
                    for (int32_t x0 = 0; x0 < 8; ++x0) {
                        for (int32_t width = 1; width <= 64; ++width) {
                            const int32_t x1 = std::min(x0 + width, 2 * cw);
                            // With a coarse width of 3, starts 6 and 7 lie at or past the cut end
                            // of 6 and leave no columns.
                            if (x1 <= x0) continue;
                            // The row ranges are the full height, an odd start with an odd end,
                            // and two rows from row 1. For a coarse height of 2 the last two are
                            // the same range, 1 to 3.
                            for (const auto& ys : {std::pair<int, int>{0, 2 * ch}, {1, 2 * ch - 1}, {1, 3}}) {
                                const int32_t y0 = ys.first, y1 = std::min(ys.second, 2 * ch);
                                if (y1 <= y0) continue;
                                // Both copies start from the same bytes and are compared whole, so
                                // a write outside the region by one form fails as well as a wrong
                                // sample inside it.
                                std::vector<uint8_t> a = fineData, b = fineData;
                                k.portable(a.data() + offset, pitch, x0, x1, y0, y1, coarse.data(), 48, cw, ch);
                                k.accelerated(b.data() + offset, pitch, x0, x1, y0, y1, coarse.data(), 48, cw, ch);
                                ASSERT_EQ(a, b) << k.name << " cw " << cw << " ch " << ch << " offset " << offset
                                                << " x " << x0 << ".." << x1 << " y " << y0 << ".." << y1;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(SkinPyramidKernels, AcceleratedReductionMatchesPortable) {
    // The widest input plus the largest offset is 128 + 3 = 131 bytes, which still fits in one
    // row.
    const int32_t pitch = 132;
    for (int32_t fw : {5, 6, 17, 64, 128}) {
        for (int32_t fh : {3, 8, 11}) {
            const std::vector<uint8_t> fine = RandomBytes(pitch * fh + 8, fw + fh);
            for (int32_t offset = 0; offset < 4; ++offset) {
                for (int32_t x0 = 0; x0 < 6; ++x0) {
                    // The output is half the input width rounded up, so widths 5 and 6 both give 3
                    // columns. Starts at or beyond that width leave this loop empty.
                    for (int32_t x1 = x0 + 1; x1 <= (fw + 1) / 2; ++x1) {
                        for (int32_t y0 : {0, 1}) {
                            const int32_t y1 = (fh + 1) / 2;
                            if (y1 <= y0) continue;
                            // The output needs at most 64 columns and 6 rows, so 70 x 8 is enough.
                            // Four filler bytes lie in front of the output and four after it, and
                            // the 0xEE fill makes a stray write by one form visible.
                            std::vector<uint8_t> a(70 * 8 + 8, 0xEE), b(70 * 8 + 8, 0xEE);
                            QL31ReduceBlock_U8_C(fine.data() + offset, pitch, fw, fh, x0, x1, y0, y1, a.data() + 4, 70);
                            QL31ReduceBlock_U8_Arm(fine.data() + offset, pitch, fw, fh, x0, x1, y0, y1, b.data() + 4,
                                                   70);
                            ASSERT_EQ(a, b) << fw << "x" << fh << " offset " << offset << " x " << x0 << ".." << x1;
                        }
                    }
                }
            }
        }
    }
}

TEST(SkinPyramidKernels, ReductionWeightsAtTheEdges) {
    std::vector<uint8_t> f(5 * 5);
    // The samples form a ramp of 10 per column and 50 per row. The largest is 240, so none wraps
    // in a byte.
    for (int i = 0; i < 25; ++i) f[i] = static_cast<uint8_t>(i * 10);
    auto at = [&](int x, int y) { return static_cast<int>(f[y * 5 + x]); };
    uint8_t out[9];
    QL31ReduceBlock(nullptr, f.data(), 5, 5, 5, 0, 3, 0, 3, out, 3, 0x10);
    // Here (0 + 10 + 50 + 60 + 2) >> 2 = 30.
    EXPECT_EQ(out[0], (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) >> 2);  // corner: 2 x 2 mean
    // On the top edge the row above is missing, so the weights are 1 2 1 over two rows and sum to
    // 8: (80 + 280 + 4) >> 3 = 45.
    EXPECT_EQ(out[1], (2 * at(2, 0) + at(1, 0) + at(3, 0) + 2 * at(2, 1) + at(1, 1) + at(3, 1) + 4) >> 3);
    // The weights 4, 2 and 1 sum to 16. On a linear ramp the result equals the centre sample, here
    // 120.
    int interior = 4 * at(2, 2);
    interior += 2 * (at(1, 2) + at(3, 2) + at(2, 1) + at(2, 3));
    interior += at(1, 1) + at(3, 1) + at(1, 3) + at(3, 3);
    EXPECT_EQ(out[4], (interior + 8) >> 4);
    EXPECT_EQ(out[8], (at(3, 3) + at(4, 3) + at(3, 4) + at(4, 4) + 2) >> 2);  // last: columns 3 and 4
    // 6 x 6 to 3 x 3: input column 5 exists, so the last column uses the full filter.
    std::vector<uint8_t> g = RandomBytes(36, 3);
    QL31ReduceBlock(nullptr, g.data(), 6, 6, 6, 0, 3, 0, 3, out, 3, 0x10);
    auto gt = [&](int x, int y) { return static_cast<int>(g[y * 6 + x]); };
    int full = 4 * gt(4, 4) + 2 * (gt(3, 4) + gt(5, 4) + gt(4, 3) + gt(4, 5)) + gt(3, 3) + gt(5, 3) + gt(3, 5) + gt(5, 5);
    EXPECT_EQ(out[8], (full + 8) >> 4);
    uint8_t keep[9];
    memset(keep, 0x42, sizeof(keep));
    QL31ReduceBlock(nullptr, g.data(), 6, 6, 6, 0, 3, 0, 3, keep, 3, 0x110);  // other codes: nothing
    EXPECT_EQ(keep[0], 0x42);
}

TEST(SkinPyramidKernels, ConstantPlaneRoundTrips) {
    std::vector<uint8_t> fine(16 * 8, 77), coarse(8 * 4, 0);
    QL31ReduceBlock(nullptr, fine.data(), 16, 16, 8, 0, 8, 0, 4, coarse.data(), 8, 0x10);
    EXPECT_EQ(coarse, std::vector<uint8_t>(32, 77));
    // Analysis works in place: each sample is replaced by its difference from the expanded coarse
    // plane, here 77 - 77 = 0.
    QL31AnalysisBlock(nullptr, fine.data(), 16, 0, 16, 0, 8, coarse.data(), 8, 8, 4, 0x10);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 15; ++x) ASSERT_EQ(fine[y * 16 + x], 0) << x << "," << y;  // zero details
        ASSERT_EQ(fine[y * 16 + 15], 77);  // x1 = 2 x coarse width: the last column stays
    }
    // Adding the expansion to the zero details gives 77 again. The last column was left alone by
    // both calls, so the whole plane can be compared.
    QL31SynthesisBlock(nullptr, fine.data(), 16, 0, 16, 0, 8, coarse.data(), 8, 8, 4, 0x10);
    EXPECT_EQ(fine, std::vector<uint8_t>(16 * 8, 77));
    std::vector<uint8_t> expanded(16 * 8, 0);
    QL31ExpandBlock(expanded.data(), 16, 0, 15, 0, 8, coarse.data(), 8, 8, 4, 0x10);
    EXPECT_EQ(expanded[7 * 16 + 14], 77);
}

TEST(SkinPyramidKernels, DetailsSaturateAndRebuildClamps) {
    uint8_t coarse[4] = {0, 0, 10, 10};  // 2 x 2
    uint8_t fine[4 * 4];
    memset(fine, 255, sizeof(fine));
    // The expansion at the first sample is 0, so the difference is 255, which does not fit a
    // signed byte and is held at 127.
    QL31AnalysisBlock(nullptr, fine, 4, 0, 2, 0, 1, coarse, 2, 2, 2, 0x10);
    EXPECT_EQ(static_cast<int8_t>(fine[0]), 127);
    QL31SynthesisBlock(nullptr, fine, 4, 0, 1, 0, 1, coarse, 2, 2, 2, 0x10);
    // The part cut off by saturation is lost: 0 + 127 gives 127, not the original 255.
    EXPECT_EQ(fine[0], 127);
    uint8_t detail[4 * 4];
    memset(detail, 0x80, sizeof(detail));  // -128
    QL31SynthesisBlock(nullptr, detail, 4, 0, 1, 2, 3, coarse, 2, 2, 2, 0x10);  // row 2 over coarse row 1 (10)
    // 10 - 128 = -118, which is clamped to 0 rather than wrapped into a byte.
    EXPECT_EQ(detail[2 * 4], 0);
}

TEST(SkinPyramidKernels, LastRowIsACopyAndOddStartsUseTheRowsBelow) {
    const std::vector<uint8_t> coarse = RandomBytes(4 * 3, 9);  // 4 x 3
    std::vector<uint8_t> fine = RandomBytes(8 * 6, 10);
    const std::vector<uint8_t> original = fine;
    QL31AnalysisBlock_U8_C(fine.data(), 8, 0, 7, 0, 6, coarse.data(), 4, 4, 3);
    // Row 5 has no coarse row below it to average with, so it ends up holding the result of row 4
    // instead of a difference of its own.
    for (int x = 0; x < 7; ++x) EXPECT_EQ(fine[5 * 8 + x], fine[4 * 8 + x]) << x;
    // A region starting at fine row 1 takes its first row's expansion from coarse rows 0 and 1.
    fine = original;
    QL31AnalysisBlock_U8_C(fine.data(), 8, 0, 1, 1, 2, coarse.data(), 4, 4, 3);
    // Fine row 1 lies midway between coarse rows 0 and 1, and the average is rounded down. The
    // coarse pitch is 4, so index 4 is the first sample of row 1.
    const int e = (coarse[0] + coarse[4]) >> 1;
    const int d = std::min(127, std::max(-128, original[8] - e));
    EXPECT_EQ(static_cast<int8_t>(fine[8]), d);
    // Row 0 is outside the region, so it must keep its sample even though the region starts just
    // below it.
    EXPECT_EQ(fine[0], original[0]);
}

TEST(SkinPyramidKernels, RectWrappersAddressTheirPlanes) {
    // Fine rect (0, 0, 8, 8) reduced around origin (1, 1): output region (1..3) minus the origin.
    std::vector<uint8_t> fine(8 * 8, 40), out(4 * 4, 0);
    const __tag_rect fineRect = {0, 0, 8, 8}, outRect = {1, 1, 4, 4};
    const int32_t origin[2] = {1, 1};
    EXPECT_EQ(QL31ReduceRect(nullptr, fine.data(), &fineRect, 8, &outRect, out.data(), origin, 4, 0x10), 0);
    EXPECT_EQ(out[0], 40);
    // Output position (3, 3) minus the origin (1, 1) lands at column 2 of row 2. The region is
    // three columns wide, so column 3 keeps its zero.
    EXPECT_EQ(out[2 * 4 + 2], 40);
    EXPECT_EQ(out[3], 0);
    std::vector<uint8_t> coarse(4 * 4, 90), dst(8 * 8, 0);
    // The empty rectangle has six rows but no columns. Expanding into it must succeed and write
    // nothing.
    const __tag_rect coarseRect = {0, 0, 4, 4}, empty = {3, 3, 3, 9};
    const int32_t zero[2] = {0, 0};
    EXPECT_EQ(QL31ExpandRect(dst.data(), zero, 8, &empty, coarse.data(), &coarseRect, 4, 0x10), 0);
    EXPECT_EQ(dst[0], 0);
    // The right side stops at 7, one short of twice the coarse width, so the last fine column is
    // not asked for.
    const __tag_rect all = {0, 0, 7, 8};
    EXPECT_EQ(QL31ExpandRect(dst.data(), zero, 8, &all, coarse.data(), &coarseRect, 4, 0x10), 0);
    EXPECT_EQ(dst[6 * 8 + 6], 90);
}

}  // namespace
