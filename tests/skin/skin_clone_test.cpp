// Seamless clone: membrane solver, two-level solve, block filling and channel transfer, and the
// VOMB_ interface.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "pool_probe.h"
#include "skin_clone.h"
#include "skin_test_data.h"
#include "vomb.h"

using namespace pexlin_skin;

namespace {

// Plain 8-bit block over a vector.
struct Blk {
    std::vector<uint8_t> px;
    // b points into px, so px must be declared first. A copied Blk gets its own px, but its b.data
    // still points at the pixels of the source until the caller sets it again.
    QL31_BLOCK b;
    Blk(int32_t w, int32_t h, uint8_t v) : px(static_cast<size_t>(w) * h, v), b{px.data(), 0x10, w, h, w} {}
    uint8_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * b.width + x]; }
};

// Mask with its pitch equal to its width and a valid rectangle that starts as the full size; the
// tests shrink m.right to cut columns off. A value of 128 marks a pixel for the solver.
struct Msk {
    std::vector<uint8_t> px;
    QL31_MASK m;
    Msk(int32_t w, int32_t h, uint8_t v) : px(static_cast<size_t>(w) * h, v), m{px.data(), w, w, h, 0, 0, w, h} {}
    uint8_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * m.width + x]; }
};

// One-buffer image of a public clone code.
struct Img {
    std::vector<uint8_t> buf;
    VOMB_IMAGE v{};
    // The buffer starts at zero, so a new Img used as a mask marks nothing. The image is passed
    // through data and pitch[0], and the plane pointers stay null.
    Img(int32_t code, int32_t w, int32_t h, int32_t bytesPerRow, int32_t rows) : buf(static_cast<size_t>(bytesPerRow) * rows) {
        v.width = w;
        v.height = h;
        v.format = code;
        v.pitch[0] = bytesPerRow;
        v.data = buf.data();
    }
};

// YUV420 planar frame in plane form.
struct I420 {
    std::vector<uint8_t> y, u, v;
    VOMB_IMAGE img{};
    // Chroma is w / 2 by h / 2 without rounding up, so the sizes have to be even. The v plane
    // takes its length from u, which works because u is declared, and so built, before v.
    I420(int32_t w, int32_t h, uint8_t ly, uint8_t lu, uint8_t lv)
        : y(static_cast<size_t>(w) * h, ly), u(static_cast<size_t>(w / 2) * (h / 2), lu), v(u.size(), lv) {
        img.width = w;
        img.height = h;
        img.format = VOMB_FMT_YUV420_PLANAR;
        img.pitch[0] = w;
        img.pitch[1] = img.pitch[2] = w / 2;
        img.plane[0] = y.data();
        img.plane[1] = u.data();
        img.plane[2] = v.data();
    }
};

// Runs one whole clone on a fresh handle. The first call that fails skips those after it and its
// code is returned, but the handle is released either way, so tests with a small pool do not leak
// it.
int32_t Clone(int32_t mode, const VOMB_IMAGE& tpl, const VOMB_IMAGE& mask, const VOMB_IMAGE& src, int32_t x,
              int32_t y, VOMB_IMAGE* dst, MMemMgr mgr = nullptr) {
    VOMB_HANDLE h = nullptr;
    int32_t res = VOMB_Create(mgr, mode, &h);
    // No handle was made, so there is nothing to release.
    if (res != 0) return res;
    res = VOMB_SetImgTemplate(h, &tpl);
    if (res == 0) res = VOMB_SetMskTemplate(h, &mask);
    if (res == 0) res = VOMB_Clone(h, &src, x, y, dst, 0, 0);
    VOMB_Release(h);
    return res;
}

TEST(CloneSolver, SinglePixelTakesTheMeanOfItsNeighboursRoundedUp) {
    struct Case {
        uint8_t l, r, t, b, guide;
    };
    for (const Case c : {Case{10, 20, 30, 41, 0}, Case{0, 1, 0, 0, 255}, Case{255, 255, 255, 254, 7}}) {
        Blk blk(3, 3, 0);
        blk.at(0, 1) = c.l;
        blk.at(2, 1) = c.r;
        blk.at(1, 0) = c.t;
        blk.at(1, 2) = c.b;
        blk.at(1, 1) = c.guide;
        // The block is the mask plus a ring of one pixel on each side, so mask pixel (0, 0) is
        // block pixel (1, 1). The ring supplies the border values.
        Msk m(1, 1, 128);
        ASSERT_EQ(0, QL31CGUsingThomas(nullptr, &blk.b, &m.m, 0, &blk.b));
        // Each direction is halved with 11 fraction bits, and adding 2047 rounds up. For 10, 20,
        // 30, 41 the vertical value is (71 * 1024 + 2047) >> 11 = 36 and the horizontal one is 15,
        // which gives (36 + 15 + 1) >> 1 = 26. The guide value does not enter, because a lone
        // pixel has no masked neighbour to differ from.
        const int32_t v = ((c.t + c.b) * 1024 + 2047) >> 11, h = ((c.l + c.r) * 1024 + 2047) >> 11;
        EXPECT_EQ((v + h + 1) >> 1, blk.at(1, 1));
    }
}

TEST(CloneSolver, MaskOf255HasNoRuns) {
    Msk m(4, 4, 255);
    QL31_CG_THOMAS_MSK rec;
    // A mask without runs is an error of its own, not an empty record, so there is nothing to
    // release here.
    EXPECT_EQ(kQL31ErrNoRuns, QL31CreateCGThomasMsk(nullptr, &rec, &m.m));
    m.m.right = 0;  // an empty valid rectangle has no runs either
    // With the pixels back at 128 the empty rectangle alone accounts for the count of 0.
    std::fill(m.px.begin(), m.px.end(), 128);
    EXPECT_EQ(0, QL31ColSectNum(&m.m));
}

TEST(CloneSolver, RunsFollowTheValidRectangle) {
    Msk m(6, 3, 0);
    for (int x : {0, 1, 3, 4, 5}) m.at(x, 1) = 128;
    m.at(2, 0) = 200;  // outside the solver's range
    // The rectangle now ends before column 5, so the masked pixel there must not lengthen the
    // second run.
    m.m.right = 5;
    QL31_CG_THOMAS_MSK rec;
    ASSERT_EQ(0, QL31CreateCGThomasMsk(nullptr, &rec, &m.m));
    ASSERT_EQ(2, rec.rows.count);
    // A run is stored as a start and an end that is one past its last pixel: columns 0 and 1 give
    // 0, 2 and columns 3 and 4 give 3, 5. Entry i of lines holds the row of run i.
    EXPECT_EQ(0, rec.rows.runs[0]);
    EXPECT_EQ(2, rec.rows.runs[1]);
    EXPECT_EQ(3, rec.rows.runs[2]);
    EXPECT_EQ(5, rec.rows.runs[3]);  // ends at the rectangle's edge
    EXPECT_EQ(1, rec.rows.lines[1]);
    EXPECT_EQ(4, rec.columns.count);
    // Columns 0, 1, 3 and 4 have one masked pixel each, so four runs of length 1 add up to 4.
    EXPECT_EQ(4, QL31SumLength(rec.columns.runs, rec.columns.count));
    // One entry per column of the valid rectangle. The array is not initialised, so columns
    // without a run have to be written as 0 too.
    int16_t per[5];
    QL31SumLengthbyLine(rec.columns.runs, rec.columns.lines, rec.columns.count, per);
    EXPECT_EQ(1, per[0]);
    EXPECT_EQ(0, per[2]);  // column 2 has no run
    QL31ReleaseCGThomasMsk(nullptr, &rec);
}

// A mask drawn as text ('#' masked, any other character outside), with its pixels in row order.
struct Drawn {
    Msk msk;
    std::vector<std::pair<int32_t, int32_t>> pixels;
    // The width is taken from the first row, so the list must not be empty and all rows must be
    // equally long; a shorter one would be read past its end.
    explicit Drawn(const std::vector<const char*>& rows)
        : msk(static_cast<int32_t>(strlen(rows[0])), static_cast<int32_t>(rows.size()), 0) {
        for (int32_t y = 0; y < msk.m.height; ++y) {
            for (int32_t x = 0; x < msk.m.width; ++x) {
                if (rows[y][x] != '#') continue;
                msk.at(x, y) = 128;
                pixels.emplace_back(x, y);
            }
        }
    }
    // Positions outside the mask answer false, so callers can ask about the neighbours of a border
    // pixel. The range tests must stay in front of the pixel read, which they guard.
    bool masked(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < msk.m.width && y < msk.m.height && msk.px[static_cast<size_t>(y) * msk.m.width + x] == 128;
    }
};

// Rows 1 to 5 with several runs, a row without runs and spans that overlap in parts.
const std::vector<const char*> kIrregular = {
    "..........",
    ".##.####..",
    "..#...##.#",
    "..........",
    "####.#####",
    ".#..###..#",
};

TEST(CloneSolver, LineIndexAndFivePointProduct) {
    Drawn d(kIrregular);
    QL31_CG_THOMAS_MSK rec;
    ASSERT_EQ(0, QL31CreateCGThomasMsk(nullptr, &rec, &d.msk.m));
    const QL31_CG_MATRIX& m = rec.matrix;
    ASSERT_EQ(5, m.count);  // rows 1 to 5, the empty row 3 included
    // Masked pixels per row: 2 + 4, 1 + 2 + 1, none, 4 + 5 and 1 + 3 + 1. Each row is kept as a
    // packed vector of that length, without the gaps between runs.
    const int16_t lengths[5] = {6, 4, 0, 9, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lengths[i], m.lengths[i]) << i;
    // Row 1 has one run beyond its first. The first run is 2 long, so the second one starts at
    // position 2 of the packed row.
    EXPECT_EQ(1, m.runs[0].extra);
    EXPECT_EQ(2, m.runs[0].cumulative[0]);
    EXPECT_EQ(nullptr, m.runs[2].cumulative);
    EXPECT_EQ(0, m.down[1].entries);  // nothing is shared with the empty row
    EXPECT_EQ(2, m.down[0].entries);  // row 1 and row 2 share columns 2 and 6-7
    // Product against the operator written out: 4 x minus every masked 4-neighbour.
    std::vector<std::vector<int32_t>> x(5), y(5);
    std::vector<const int32_t*> xp;
    std::vector<int32_t*> yp;
    for (int i = 0; i < 5; ++i) {
        x[i].resize(lengths[i]);
        // Starting at -1 instead of 0 helps to show entries that the product skips or adds to
        // instead of overwriting.
        y[i].assign(lengths[i], -1);
        // The values run from -7 to 15 and change from pixel to pixel, so reading a wrong
        // neighbour tends to change the result.
        for (int k = 0; k < lengths[i]; ++k) x[i][k] = (i * 37 + k * 11) % 23 - 7;
        xp.push_back(x[i].data());
        yp.push_back(y[i].data());
    }
    // Finds the packed position of a masked pixel by counting the masked pixels to its left in the
    // same row. Pixel (4, 1) has columns 1 and 2 before it, so its position is 2. Vector 0 belongs
    // to mask row 1, hence py - 1, and unmasked pixels must not be asked for.
    auto value = [&](int32_t px, int32_t py) {
        int32_t pos = 0;
        for (const auto& p : d.pixels) {
            if (p.second == py && p.first < px) ++pos;
        }
        return x[py - 1][pos];
    };
    // The vectors are passed as one pointer per row. The entry for the empty row has length 0, so
    // its pointer must not be followed.
    QL31Matrix_Multi_Vector(&m, xp.data(), yp.data());
    std::vector<int32_t> pos(5, 0);
    for (const auto& p : d.pixels) {
        int32_t want = 4 * value(p.first, p.second);
        for (const auto& n : {std::make_pair(p.first - 1, p.second), std::make_pair(p.first + 1, p.second),
                              std::make_pair(p.first, p.second - 1), std::make_pair(p.first, p.second + 1)}) {
            if (d.masked(n.first, n.second)) want -= value(n.first, n.second);
        }
        const int row = p.second - 1;
        // The pixels were collected from left to right, so a counter per row walks the packed
        // result in step with them.
        EXPECT_EQ(want, y[row][pos[row]++]) << p.first << "," << p.second;
    }
    QL31ReleaseCGThomasMsk(nullptr, &rec);
    // Release also clears the record, so no count or pointer to freed memory stays behind.
    EXPECT_EQ(0, rec.matrix.count);
    EXPECT_EQ(nullptr, rec.matrix.lengths);
}

TEST(CloneSolver, FivePointRightHandSideAndVectorCopies) {
    Drawn d(kIrregular);
    QL31_CG_THOMAS_MSK rec;
    ASSERT_EQ(0, QL31CreateCGThomasMsk(nullptr, &rec, &d.msk.m));
    // With the ring added, mask pixel (x, y) is block pixel (x + 1, y + 1), and even pixels on the
    // mask's edge have four neighbours in the block.
    Blk blk(d.msk.m.width + 2, d.msk.m.height + 2, 0);
    for (size_t i = 0; i < blk.px.size(); ++i) blk.px[i] = static_cast<uint8_t>((i * 53) % 251);
    // 24 is the sum of the row lengths, 6 + 4 + 0 + 9 + 5. The rows lie back to back, so a single
    // index k can walk them in pixel order below.
    std::vector<int16_t> g(24);
    std::vector<int32_t> v(24);
    const int16_t lengths[5] = {6, 4, 0, 9, 5};
    std::vector<int16_t*> gp;
    std::vector<int32_t*> vp;
    // The offset grows by the length of the row just added, and only then does i move on. The
    // empty row gets the same pointer as the row after it, which is harmless at length 0.
    for (int i = 0, at = 0; i < 5; at += lengths[i++]) {
        gp.push_back(g.data() + at);
        vp.push_back(v.data() + at);
    }
    QL31SetDirection(&blk.b, &d.msk.m, &rec, 128, gp.data());
    QL31SetBlkToVect(&blk.b, &rec, 19, vp.data());
    size_t k = 0;
    for (const auto& p : d.pixels) {
        const int32_t f = blk.at(p.first + 1, p.second + 1);
        int32_t want = 0;
        for (const auto& n : {std::make_pair(p.first - 1, p.second), std::make_pair(p.first + 1, p.second),
                              std::make_pair(p.first, p.second - 1), std::make_pair(p.first, p.second + 1)}) {
            const int32_t nv = blk.at(n.first + 1, n.second + 1);
            // The system solved is 4 times the pixel minus its masked neighbours. A masked
            // neighbour is unknown and adds the guidance difference f - nv to the right-hand side,
            // while an unmasked one is a known border value and adds itself.
            want += d.masked(n.first, n.second) ? f - nv : nv;
        }
        EXPECT_EQ(want, g[k]) << p.first << "," << p.second;
        // The vector holds pixel values with 19 fraction bits; the largest, 255 << 19, still fits
        // into 32 bits.
        EXPECT_EQ(f << 19, v[k]);
        ++k;
    }
    // Back to the block: shifted down and clamped.
    v[0] = -5;
    // The first three masked pixels are (1, 1), (2, 1) and (4, 1), so these results land in block
    // pixels (2, 2), (3, 2) and (5, 2). -5 is clamped to 0 and 300 to 255.
    v[1] = 300 << 19;
    // This is 77.5, and 77 is expected: the fraction is dropped, not rounded.
    v[2] = (77 << 19) + (1 << 18);
    QL31SetVectToBlk(&blk.b, &rec, 19, vp.data());
    EXPECT_EQ(0, blk.at(2, 2));
    EXPECT_EQ(255, blk.at(3, 2));
    EXPECT_EQ(77, blk.at(5, 2));
    QL31ReleaseCGThomasMsk(nullptr, &rec);
}

TEST(CloneSolver, FivePointPassLeavesTheSolveUnchanged) {
    Drawn d(kIrregular);
    Blk a(d.msk.m.width + 2, d.msk.m.height + 2, 0);
    for (size_t i = 0; i < a.px.size(); ++i) a.px[i] = static_cast<uint8_t>((i * 97 + 13) % 256);
    Blk b = a;
    // Without this both solves would run on a's pixels and b would keep the unsolved ones.
    b.b.data = b.px.data();
    ASSERT_EQ(0, QL31CGUsingThomas(nullptr, &a.b, &d.msk.m, 0, &a.b));  // with the line index
    ASSERT_EQ(0, QL31Thomas(nullptr, &b.b, &d.msk.m, &b.b));             // run lists only
    EXPECT_EQ(a.px, b.px);
    // Pools too small for some allocation: -201 and everything given back.
    bool failed = false, passed = false;
    // The sizes go from too small to large enough, so that different allocations are the one that
    // fails. The two flags checked after the loop prove that both outcomes really occurred.
    for (uint32_t size = 512; size <= 8192; size += 128) {
        std::vector<uint8_t> pool(size);
        MMemMgr mgr = MMemMgrCreate(pool.data(), size);
        ASSERT_NE(nullptr, mgr);
        // The manager uses part of the pool itself, so the usage is measured before the solve and
        // compared with the same measure after it, while the manager still exists.
        const pexlin_test::PoolUsage before = pexlin_test::ProbePool(mgr);
        Blk c = a;
        c.b.data = c.px.data();
        const int32_t res = QL31CGUsingThomas(mgr, &c.b, &d.msk.m, 0, &c.b);
        ASSERT_TRUE(res == 0 || res == VQL_ERR_NOMEM) << res;
        failed = failed || res != 0;
        passed = passed || res == 0;
        EXPECT_EQ(before, pexlin_test::ProbePool(mgr)) << size;
        MMemMgrDestroy(mgr);
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(passed);
}

TEST(CloneSolver, GuidanceEqualToBorderIsUnchangedAndConstantGuidanceGivesTheRamp) {
    {
        Blk blk(12, 9, 77);
        Msk m(10, 7, 128);
        // Neither the guidance nor the border has any differences, so the solution is the constant
        // 77 and even one step of rounding drift would fail.
        ASSERT_EQ(0, QL31CGUsingThomas(nullptr, &blk.b, &m.m, 5, &blk.b));
        for (uint8_t v : blk.px) EXPECT_EQ(77, v);
    }
    // A horizontal ramp around one masked row with a constant guidance: the row solve gives the
    // straight line between the borders, the one-pixel column solves the mean above and below.
    Blk blk(22, 3, 0);
    for (int y = 0; y < 3; ++y) {
        // The largest value is 40 + 8 * 21 = 208, so the ramp fits into a byte.
        for (int x = 0; x < 22; ++x) blk.at(x, y) = static_cast<uint8_t>(40 + 8 * x);
    }
    // Only the masked row is flattened; the ring and the rows above and below keep the ramp. At x
    // = 5 the line between the borders gives 80, and so does the mean of the two 80s above and
    // below. The tolerance of 1 below covers rounding.
    for (int x = 1; x <= 20; ++x) blk.at(x, 1) = 90;
    Msk m(20, 1, 128);
    ASSERT_EQ(0, QL31CGUsingThomas(nullptr, &blk.b, &m.m, 5, &blk.b));
    for (int x = 0; x < 22; ++x) EXPECT_NEAR(40 + 8 * x, blk.at(x, 1), 1) << x;
}

TEST(CloneSolver, NegativeHintLeavesTheBlock) {
    Blk blk(5, 5, 9);
    blk.at(2, 2) = 200;
    Msk m(3, 3, 128);
    // A negative hint answers 0 like a finished solve, so the return value alone does not tell
    // that the block was left as it was.
    EXPECT_EQ(0, QL31CGUsingThomas(nullptr, &blk.b, &m.m, -1, &blk.b));
    EXPECT_EQ(200, blk.at(2, 2));
}

TEST(CloneSolver, LongRunsOnStrongTextureStayInRange) {
    // 2000-pixel run with alternating guidance: the forward sums pass 32 bits.
    const int n = 2000;
    Blk blk(n + 2, 3, 128);
    for (int x = 1; x <= n; ++x) blk.at(x, 1) = (x & 1) != 0 ? 0 : 255;
    Msk m(n, 1, 128);
    ASSERT_EQ(0, QL31CGUsingThomas(nullptr, &blk.b, &m.m, 0, &blk.b));
    int32_t mean = 0;
    // The sum is at most 2000 * 255 = 510000, far within 32 bits.
    for (int x = 1; x <= n; ++x) mean += blk.at(x, 1);
    mean /= n;
    // The border is 128 and the guidance averages 127.5, so the mean should stay near the middle.
    // A wrapped sum would carry long stretches towards 0 or 255, while the wide tolerance allows
    // for clamping of single pixels.
    EXPECT_NEAR(128, mean, 40);
}

TEST(CloneTwoLevel, InterpolatedCorrection) {
    struct Case {
        int32_t sx, sy;
        uint8_t expected;
    };
    for (const Case c : {Case{2, 2, 210}, Case{3, 1, 209}}) {
        // Full block of one cell plus the ring: the coarse block is 4 x 4 (two cells a side).
        const int32_t fw = 2 * c.sx + 3, fh = 2 * c.sy + 3;
        Blk full(fw, fh, 200);
        // The coarse solution lies 10 above the full block everywhere, so the interpolated
        // correction is constant too. The expected 210 and 209 are exact and pin the rounding for
        // both cell sizes.
        Blk coarse(4, 4, 210);
        Msk cells(2, 2, 0);
        cells.at(0, 0) = 128;
        // The full block is input and output at once, so pixels outside interior cells have to
        // keep their values.
        QL31UpSampleInMask(&coarse.b, &full.b, &cells.m, &full.b);
        for (int l = 0; l < c.sy; ++l) {
            for (int m = 0; m < c.sx; ++m) EXPECT_EQ(c.expected, full.at(1 + m, 1 + l));
        }
        EXPECT_EQ(200, full.at(1 + c.sx, 1 + c.sy));  // cell (1, 1) is not interior
    }
}

TEST(CloneTwoLevel, RecordOfAWideComponent) {
    Msk comp(120, 40, 128);
    QL31_SAMPLE_CLONE_MSK rec;
    ASSERT_EQ(0, QL31CreateSampleCloneMsk(nullptr, &rec, &comp.m, 3, 1));
    // 120 / 3 = 40 columns and 40 / 1 = 40 rows of cells.
    EXPECT_EQ(40, rec.coarse.width);
    EXPECT_EQ(40, rec.coarse.height);
    // Cells are 3 x 1; a cell is interior when its 4 x 2 window is masked: not the last column or row.
    EXPECT_EQ(128, rec.cells.data[0]);
    // Cell 39 starts at column 117 and its window would need column 120, which is past the edge;
    // the last row would need row 40 in the same way.
    EXPECT_EQ(0, rec.cells.data[39]);
    EXPECT_EQ(0, rec.cells.data[39 * rec.cells.pitch]);
    // The fine mask is what the interior cells leave over: pixel 0 lies in an interior cell and is
    // cleared, while pixel 119 stays masked for the fine solver.
    EXPECT_EQ(0, rec.fine.data[0]);
    EXPECT_EQ(128, rec.fine.data[119]);
    QL31ReleaseSampleCloneMsk(nullptr, &rec);

    Msk thin(120, 1, 128);
    ASSERT_EQ(0, QL31CreateSampleCloneMsk(nullptr, &rec, &thin.m, 3, 1));
    // A window two rows high never fits into a single row, so no cell is interior and all 120
    // pixels remain for the fine solver as one run.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(0, rec.cells.data[i]);
    EXPECT_EQ(120, rec.fineSolver.rows.runs[1] - rec.fineSolver.rows.runs[0]);
    QL31ReleaseSampleCloneMsk(nullptr, &rec);

    ASSERT_EQ(0, QL31CreateSampleCloneMsk(nullptr, &rec, &comp.m, 1, 1));
    // The pixels are borrowed here, so comp has to outlive the record.
    EXPECT_EQ(comp.px.data(), rec.coarse.data);  // one level shares the component's pixels
    EXPECT_EQ(nullptr, rec.fine.data);
    QL31ReleaseSampleCloneMsk(nullptr, &rec);
}

TEST(CloneTwoLevel, BlockReductionKeepsTheRing) {
    Blk full(8, 6, 0);
    for (int y = 0; y < 6; ++y) {
        // With x below 10 the value 10 * y + x is different for each pixel, so a coarse value
        // tells exactly which pixel it was taken from.
        for (int x = 0; x < 8; ++x) full.at(x, y) = static_cast<uint8_t>(10 * y + x);
    }
    Blk coarse(5, 4, 0);  // sx = 6 / 3 = 2, sy = 4 / 2 = 2
    QL31BlkDownSample(&full.b, &coarse.b);
    EXPECT_EQ(full.at(0, 0), coarse.at(0, 0));
    EXPECT_EQ(full.at(7, 5), coarse.at(4, 3));
    // Inner coarse pixels take the top-left pixel of their cell, not a mean: coarse 2 maps to 1 +
    // (2 - 1) * 2 = 3 in both directions. Ring pixels come from the ring of the full block.
    EXPECT_EQ(full.at(3, 3), coarse.at(2, 2));
    EXPECT_EQ(full.at(0, 3), coarse.at(0, 2));
    EXPECT_EQ(full.at(5, 5), coarse.at(3, 3));
}

TEST(CloneChannel, SubsampledChromaIsSpreadAndGathered) {
    // YUYV, channel 1: both pixels of a pair receive its U; saving writes the first pixel's value.
    std::vector<uint8_t> buf = {16, 100, 17, 200, 18, 101, 19, 201};
    // A packed image is given by its single buffer at the end, with the plane pointers null; 8 is
    // the row length in bytes.
    QL31_IMAGE img{4, 1, QL31_FMT_YUYV, {8, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}, buf.data()};
    Blk blk(4, 1, 0);
    ASSERT_EQ(0, QL31ImgLoadChannel(&img, &blk.b, 1));
    EXPECT_EQ((std::vector<uint8_t>{100, 100, 101, 101}), blk.px);
    ASSERT_EQ(0, QL31ImgLoadChannel(&img, &blk.b, 0));
    EXPECT_EQ((std::vector<uint8_t>{16, 17, 18, 19}), blk.px);
    blk.px = {1, 2, 3, 4};
    ASSERT_EQ(0, QL31ImgSaveChannel(&img, &blk.b, 2));
    // V sits in bytes 3 and 7. Block pixels 0 and 2 are stored there, and the values 2 and 4 of
    // the second pixels are dropped.
    EXPECT_EQ(1, buf[3]);
    EXPECT_EQ(3, buf[7]);
    Blk wrongCode(4, 1, 0);
    // The refusals are tried one at a time: a wrong block code, a wrong block size and an image
    // format the transfer does not take each have their own error.
    wrongCode.b.format = 0x20;
    EXPECT_EQ(kQL31ErrBlockCode, QL31ImgLoadChannel(&img, &wrongCode.b, 0));
    Blk wrongSize(3, 1, 0);
    EXPECT_EQ(VQL_ERR_SIZE, QL31ImgLoadChannel(&img, &wrongSize.b, 0));
    img.format = QL31_FMT_RGB565;
    EXPECT_EQ(VQL_ERR_FORMAT, QL31ImgLoadChannel(&img, &blk.b, 0));

    // YUV420 planar: saving takes the top-left pixel of each 2 x 2 group; odd sizes use the next sample.
    std::vector<uint8_t> y(9, 0), u(4, 0), v(4, 0);
    // A width and height of 3 need chroma planes of 2 x 2, since the last column and row form
    // groups of their own.
    QL31_IMAGE p{3, 3, QL31_FMT_YUV420PLANAR, {3, 2, 2, 0}, {y.data(), u.data(), v.data(), nullptr}, nullptr};
    Blk c(3, 3, 0);
    for (int i = 0; i < 9; ++i) c.px[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(0, QL31ImgSaveChannel(&p, &c.b, 1));
    // The block holds 1 to 9 row by row, so the first pixels of the four groups are 1, 3, 7 and 9.
    EXPECT_EQ((std::vector<uint8_t>{1, 3, 7, 9}), u);
    ASSERT_EQ(0, QL31ImgLoadChannel(&p, &c.b, 1));
    // Loading repeats each sample over its group, cut at the edge: the right column and the bottom
    // row get their sample without a second pixel beside or below it.
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 3, 1, 1, 3, 7, 7, 9}), c.px);

    // Y1VY0U luma: even pixels in byte 2, odd ones in byte 0.
    std::vector<uint8_t> q = {50, 60, 40, 70};
    QL31_IMAGE yv{2, 1, QL31_FMT_Y1VY0U, {4, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}, q.data()};
    Blk l(2, 1, 0);
    ASSERT_EQ(0, QL31ImgLoadChannel(&yv, &l.b, 0));
    EXPECT_EQ((std::vector<uint8_t>{40, 50}), l.px);
}

TEST(CloneChannel, MaskSourceFromGreyAndRgb) {
    std::vector<uint8_t> grey = {0, 128, 255, 7, 1, 2, 3, 4};
    // The pitch is 4 for a width of 3, so the bytes 7 and 4 at the row ends are padding and must
    // not reach the mask.
    QL31_IMAGE g{3, 2, QL31_FMT_GREY, {4, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}, grey.data()};
    Msk out(3, 2, 9);
    ASSERT_EQ(0, QL31SetMskClone(&g, &out.m));
    EXPECT_EQ((std::vector<uint8_t>{0, 128, 255, 1, 2, 3}), out.px);
    EXPECT_EQ(3, out.m.right);
    std::vector<uint8_t> rgb = {5, 6, 7, 8, 9, 10};
    QL31_IMAGE r{2, 1, QL31_FMT_RGB888, {6, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}, rgb.data()};
    Msk o2(2, 1, 0);
    ASSERT_EQ(0, QL31SetMskClone(&r, &o2.m));
    // For a three-byte pixel the mask takes the first byte, here 5 and 8.
    EXPECT_EQ((std::vector<uint8_t>{5, 8}), o2.px);
    QL31_IMAGE yuyv{2, 1, QL31_FMT_YUYV, {4, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}, rgb.data()};
    EXPECT_EQ(VQL_ERR_FORMAT, QL31SetMskClone(&yuyv, &o2.m));
}

TEST(CloneChannel, BlockNearTheEdgeIsFilledAndClippedOnWriteBack) {
    // Destination ramp 6 x 4 grey; a 5 x 3 template placed at (-2, -1): the region starts at 0.
    std::vector<uint8_t> d(24);
    for (int i = 0; i < 24; ++i) d[static_cast<size_t>(i)] = static_cast<uint8_t>(10 + i);
    QL31_IMAGE dst{6, 4, QL31_FMT_GREY, {6, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}, d.data()};
    std::vector<uint8_t> t(15, 200);
    QL31_IMAGE tpl{5, 3, QL31_FMT_GREY, {5, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}, t.data()};
    Msk comp(5, 3, 128);
    // The block is the 5 x 3 template plus its ring. The fill of 0xEE would show up in a pixel
    // that is not written.
    Blk blk(7, 5, 0xEE);
    ASSERT_EQ(0, QL31SetInitBlk(&dst, -2, -1, &tpl, &comp.m, &blk.b, nullptr, 0));
    // Block pixel (i, j) is destination (i - 3, j - 2); only the inner area takes the template.
    EXPECT_EQ(200, blk.at(4, 3));
    // This is destination pixel (0, 0). It lies on the image's own edge, has no neighbours beyond
    // it, and so serves as border instead of taking the template.
    EXPECT_EQ(d[0], blk.at(3, 2));
    EXPECT_EQ(d[0], blk.at(0, 0)) << "pixels beyond the destination repeat the nearest one";
    EXPECT_EQ(d[3], blk.at(6, 0));
    EXPECT_EQ(d[15], blk.at(6, 4));
    // The pixel kept as border is changed by hand to show that writing back covers the image edge
    // as well.
    blk.at(3, 2) = 77;
    ASSERT_EQ(0, QL31SetBlk2Img(&dst, -2, -1, &blk.b, 0));
    EXPECT_EQ(77, d[0]);
    EXPECT_EQ(200, d[7]);
    // Column 3 and row 2 lie just outside the template, which covers columns up to 2 and rows up
    // to 1, so both keep their ramp values.
    EXPECT_EQ(13, d[3]);
    EXPECT_EQ(22, d[12]);
    // A template that leaves no inner area writes nothing.
    Blk untouched(5, 4, 0xEE);
    QL31_IMAGE narrow = tpl;
    // At x = -2 a width of 3 ends at column 0, which is the image edge, so no inner column is
    // left. The call still answers 0, and the block keeps its old contents.
    narrow.width = 3;
    ASSERT_EQ(0, QL31SetInitBlk(&dst, -2, -1, &narrow, &comp.m, &untouched.b, nullptr, 0));
    for (uint8_t v : untouched.px) EXPECT_EQ(0xEE, v);
}

TEST(Clone, EmptyMaskCopiesTheSource) {
    Img src(VOMB_FMT_GREY, 16, 8, 16, 8), dst(VOMB_FMT_GREY, 16, 8, 16, 8);
    const auto bytes = skin_test::RandomBytes(src.buf.size(), 3);
    src.buf.assign(bytes.begin(), bytes.end());
    // Both images start at zero, so the mask marks nothing, and the call has to succeed with a
    // plain copy of the source.
    Img tpl(VOMB_FMT_GREY, 4, 4, 4, 4), mask(VOMB_FMT_GREY, 4, 4, 4, 4);
    EXPECT_EQ(0, Clone(1, tpl.v, mask.v, src.v, 2, 2, &dst.v));
    EXPECT_EQ(src.buf, dst.buf);
}

TEST(Clone, MaskOf255AnswersNoRuns) {
    Img src(VOMB_FMT_GREY, 16, 8, 16, 8), dst(VOMB_FMT_GREY, 16, 8, 16, 8);
    Img tpl(VOMB_FMT_GREY, 4, 4, 4, 4), mask(VOMB_FMT_GREY, 4, 4, 4, 4);
    std::fill(mask.buf.begin(), mask.buf.end(), 255);
    // 255 is not treated like an empty mask: zeros answer 0 and copy, while here the solver finds
    // no runs and its error reaches the caller.
    EXPECT_EQ(VOMB_ERR_NO_RUNS, Clone(0, tpl.v, mask.v, src.v, 2, 2, &dst.v));
}

TEST(Clone, ValidationComesBeforeAnyWrite) {
    Img src(VOMB_FMT_GREY, 16, 8, 16, 8), dst(VOMB_FMT_GREY, 16, 8, 16, 8), small(VOMB_FMT_GREY, 8, 8, 8, 8);
    Img tpl(VOMB_FMT_GREY, 4, 4, 4, 4), mask(VOMB_FMT_GREY, 4, 4, 4, 4);
    std::fill(src.buf.begin(), src.buf.end(), 5);
    EXPECT_EQ(VOMB_ERR_SIZE, Clone(0, tpl.v, mask.v, src.v, 0, 0, &small.v));
    Img other(VOMB_FMT_BGR888, 16, 8, 48, 8);
    EXPECT_EQ(VOMB_ERR_FORMAT, Clone(0, tpl.v, mask.v, src.v, 0, 0, &other.v));
    EXPECT_EQ(0, dst.buf[0]);
    // A null handle is answered with an error by the calls that return one, and release accepts it
    // quietly.
    EXPECT_EQ(VOMB_ERR_HANDLE, VOMB_Clone(nullptr, &src.v, 0, 0, &dst.v, 0, 0));
    EXPECT_EQ(VOMB_ERR_HANDLE, VOMB_SetImgTemplate(nullptr, &tpl.v));
    EXPECT_EQ(VOMB_ERR_HANDLE, VOMB_SetBoundary(nullptr, 1));
    VOMB_Release(nullptr);
    EXPECT_STREQ("Omberly - 2.0.0.4", VOMB_GetVersion()->version);
    EXPECT_EQ(4, VOMB_GetVersion()->build);
}

// A bright textured patch cloned onto flat skin takes the skin's level and keeps its texture.
TEST(Clone, PatchBlendsIntoTheDestination) {
    for (int32_t mode : {0, 1}) {
        const int32_t w = 160, h = 120, tw = 120, th = 80;
        I420 src(w, h, 100, 120, 140), dst(w, h, 0, 0, 0), tpl(tw, th, 200, 60, 200);
        for (int y = 0; y < th; ++y) {
            // Squares of 4 x 4 pixels alternate between 200 and 206, a texture of height 6 on a
            // level 100 above the skin.
            for (int x = 0; x < tw; ++x) tpl.y[static_cast<size_t>(y) * tw + x] = static_cast<uint8_t>(200 + ((x / 4 + y / 4) & 1) * 6);
        }
        Img mask(VOMB_FMT_GREY, tw, th, tw, th);
        for (int y = 2; y < th - 2; ++y) {
            for (int x = 2; x < tw - 2; ++x) mask.buf[static_cast<size_t>(y) * tw + x] = 128;
        }
        ASSERT_EQ(0, Clone(mode, tpl.img, mask.v, src.img, 20, 20, &dst.img)) << mode;
        int64_t sum = 0;
        int32_t lo = 255, hi = 0;
        // The template covers columns 20 to 139 and rows 20 to 99. Measuring starts 10 pixels
        // further in, clear of the mask edge, and takes 60 * 100 = 6000 pixels.
        for (int y = 30; y < 90; ++y) {
            for (int x = 30; x < 130; ++x) {
                const uint8_t v = dst.y[static_cast<size_t>(y) * w + x];
                sum += v;
                lo = std::min<int32_t>(lo, v);
                hi = std::max<int32_t>(hi, v);
            }
        }
        // The destination level 100 plus half of the texture height of 6 gives 103.
        EXPECT_NEAR(103, sum / 6000, 6) << mode;
        // At least half of the 6 steps must survive, and the upper limit rules out a leftover
        // slope across the patch.
        EXPECT_GE(hi - lo, 3) << "texture kept, mode " << mode;
        EXPECT_LE(hi - lo, 12) << mode;
        EXPECT_EQ(100, dst.y[0]);
        EXPECT_EQ(100, dst.y[static_cast<size_t>(h - 1) * w + w - 1]);
        // Chroma sample (40, 30) belongs to luma pixel (80, 60), the centre of the patch. The
        // template chroma is flat, so it should take the destination's values entirely.
        EXPECT_NEAR(120, dst.u[static_cast<size_t>(30) * (w / 2) + 40], 3) << mode;
        EXPECT_NEAR(140, dst.v[static_cast<size_t>(30) * (w / 2) + 40], 3) << mode;
    }
}

TEST(Clone, OtherModesPasteWithoutBlending) {
    // YUYV destination, x = 5: the paste lands on the even column 6.
    Img src(VOMB_FMT_YUYV, 16, 4, 32, 4), dst(VOMB_FMT_YUYV, 16, 4, 32, 4);
    std::fill(src.buf.begin(), src.buf.end(), 50);
    Img tpl(VOMB_FMT_YUYV, 4, 2, 8, 2), mask(VOMB_FMT_GREY, 4, 2, 4, 2);
    std::fill(tpl.buf.begin(), tpl.buf.end(), 222);
    // A single marked pixel, the first of the template, makes it visible exactly what a paste
    // writes.
    mask.buf[0] = 128;
    ASSERT_EQ(0, Clone(2, tpl.v, mask.v, src.v, 5, 1, &dst.v));
    // Row 1 of the destination; a row has 32 bytes and the luma of pixel x is byte 2 * x.
    const uint8_t* row = dst.buf.data() + 32;
    EXPECT_EQ(222, row[2 * 6]);
    EXPECT_EQ(50, row[2 * 5]);
    EXPECT_EQ(50, row[2 * 7]);
    // Pixels 6 and 7 form pair 3 and share its chroma, so U changes for both although only pixel 6
    // was marked and the luma of pixel 7 stays 50.
    EXPECT_EQ(222, row[4 * 3 + 1]);  // U of the pair written from the first pixel
    EXPECT_EQ(50, dst.buf[2 * 6]);
}

TEST(Clone, SeparateBlobsAreClonedOneAfterTheOther) {
    Img src(VOMB_FMT_GREY, 32, 16, 32, 16), dst(VOMB_FMT_GREY, 32, 16, 32, 16);
    std::fill(src.buf.begin(), src.buf.end(), 60);
    Img tpl(VOMB_FMT_GREY, 20, 8, 20, 8), mask(VOMB_FMT_GREY, 20, 8, 20, 8);
    // The left half of the template is 90 and the right half 30. The step at column 10 lies
    // between the blobs, so each blob is flat inside and in its ring.
    for (int i = 0; i < 160; ++i) tpl.buf[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 20 < 10 ? 90 : 30);
    for (int y = 2; y < 6; ++y) {
        for (int x = 2; x < 6; ++x) mask.buf[static_cast<size_t>(y) * 20 + x] = 128;
        for (int x = 13; x < 17; ++x) mask.buf[static_cast<size_t>(y) * 20 + x] = 128;
    }
    ASSERT_EQ(0, Clone(0, tpl.v, mask.v, src.v, 4, 4, &dst.v));
    for (int y = 0; y < 16; ++y) {
        // Flat blobs take their level from the destination border, one from above and one from
        // below, and both must end at exactly 60.
        for (int x = 0; x < 32; ++x) EXPECT_EQ(60, dst.buf[static_cast<size_t>(y) * 32 + x]) << x << "," << y;
    }
}

TEST(Clone, FeatheringAndPoolExhaustion) {
    std::vector<uint8_t> pool(96 * 1024);
    MMemMgr mgr = MMemMgrCreate(pool.data(), static_cast<uint32_t>(pool.size()));
    ASSERT_NE(nullptr, mgr);
    I420 src(64, 48, 80, 128, 128), dst(64, 48, 0, 0, 0), tpl(32, 24, 160, 128, 128);
    Img mask(VOMB_FMT_GREY, 32, 24, 32, 24);
    for (int y = 4; y < 20; ++y) {
        for (int x = 4; x < 28; ++x) mask.buf[static_cast<size_t>(y) * 32 + x] = 128;
    }
    // A leak would exhaust the pool over the repeated calls.
    for (int i = 0; i < 20; ++i) {
        VOMB_HANDLE h = nullptr;
        ASSERT_EQ(0, VOMB_Create(mgr, 1, &h));
        ASSERT_EQ(0, VOMB_SetImgTemplate(h, &tpl.img));
        ASSERT_EQ(0, VOMB_SetMskTemplate(h, &mask.v));
        // Feathering is set after the mask and before the clone, so its own buffers are part of
        // the repeated pool use.
        ASSERT_EQ(0, VOMB_SetBoundary(h, 2));
        ASSERT_EQ(0, VOMB_Clone(h, &src.img, 16, 12, &dst.img, 0, 0));
        VOMB_Release(h);
    }
    // Destination pixel (32, 24) is the centre of the patch placed at (16, 12). A flat template of
    // 160 should come down to the level of 80.
    EXPECT_NEAR(80, dst.y[static_cast<size_t>(24) * 64 + 32], 4);
    MMemMgrDestroy(mgr);

    std::vector<uint8_t> tiny(2048);
    MMemMgr small = MMemMgrCreate(tiny.data(), static_cast<uint32_t>(tiny.size()));
    ASSERT_NE(nullptr, small);
    // Whichever step runs out of memory first, the helper returns its code and has released the
    // handle, so the pool can be destroyed right after.
    EXPECT_EQ(VOMB_ERR_NOMEM, Clone(1, tpl.img, mask.v, src.img, 16, 12, &dst.img, small));
    MMemMgrDestroy(small);
}

// An image of any clone code whose buffers hold exactly its pixels (odd sizes round the chroma up).
struct AnyImg {
    std::vector<uint8_t> p[3];
    VOMB_IMAGE v{};
    // Fills the planes that the format needs with random bytes. Since the buffers have no spare
    // bytes, an access past the last sample leaves the allocation, where a memory checker can
    // notice it. The seeds differ by plane, so mixing up planes changes the data.
    AnyImg(int32_t code, int32_t w, int32_t h, uint32_t seed) {
        const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        v.width = w;
        v.height = h;
        v.format = code;
        auto plane = [&](int i, int32_t pitch, int32_t rows) {
            p[i] = skin_test::RandomBytes(static_cast<size_t>(pitch) * rows, seed + static_cast<uint32_t>(i));
            v.pitch[i] = pitch;
            v.plane[i] = p[i].data();
        };
        switch (code) {
        case VOMB_FMT_YUV420_PLANAR: plane(0, w, h); plane(1, cw, ch); plane(2, cw, ch); break;
        case VOMB_FMT_YUV422_PLANAR: plane(0, w, h); plane(1, cw, h); plane(2, cw, h); break;
        case VOMB_FMT_YUV444_PLANAR: plane(0, w, h); plane(1, w, h); plane(2, w, h); break;
        // One chroma plane holds U and V samples side by side, so a row takes 2 * cw bytes: for a
        // width of 37 that is 2 * 19 = 38.
        case VOMB_FMT_YUV420_LP: plane(0, w, h); plane(1, 2 * cw, ch); break;
        case VOMB_FMT_YUV422_LP: plane(0, w, h); plane(1, 2 * cw, h); break;
        default: {
            // Packed formats with shared chroma use 4 bytes per pair and keep the last pair whole,
            // so a width of 37 takes 76 bytes.
            const int32_t pitch = code == VOMB_FMT_GREY ? w : (code == VOMB_FMT_BGR888 || code == VOMB_FMT_YUV) ? 3 * w : 4 * cw;
            plane(0, pitch, h);
            // The buffer was filled through the plane helper, but packed images are passed by
            // data, so the plane pointer is taken back.
            v.plane[0] = nullptr;
            v.data = p[0].data();
        }
        }
    }
};

TEST(Clone, OddSizesAndPastesPastTheEdges) {
    const int32_t codes[] = {VOMB_FMT_GREY, VOMB_FMT_BGR888, VOMB_FMT_YUV, VOMB_FMT_YUYV, VOMB_FMT_UYVY,
                             VOMB_FMT_Y1VY0U, VOMB_FMT_YUV420_PLANAR, VOMB_FMT_YUV422_PLANAR,
                             VOMB_FMT_YUV444_PLANAR, VOMB_FMT_YUV420_LP, VOMB_FMT_YUV422_LP};
    // The image is 37 x 23 and the template 12 x 9. At (33, 20) four columns and three rows remain
    // inside, at (-11, 21) just the unmarked last column does, and at (40, 40) nothing does; each
    // call must still answer 0.
    const int32_t at[][2] = {{-5, -3}, {0, 0}, {29, 16}, {33, 20}, {-11, 21}, {40, 40}};
    for (int32_t code : codes) {
        for (const auto& pos : at) {
            for (int32_t mode : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << "code " << code << " at " << pos[0] << "," << pos[1] << " mode " << mode);
                // The three seeds are far enough apart that no plane of one image repeats a plane
                // of another, so a copied byte can be told from an old one.
                AnyImg src(code, 37, 23, 1), dst(code, 37, 23, 50), tpl(code, 12, 9, 90);
                Img mask(VOMB_FMT_GREY, 12, 9, 12, 9);
                // The outer rows and columns stay unmarked, so at (0, 0) the blend still has
                // template pixels around the marked area.
                for (int y = 1; y < 8; ++y) {
                    for (int x = 2; x < 11; ++x) mask.buf[static_cast<size_t>(y) * 12 + x] = 128;
                }
                ASSERT_EQ(0, Clone(mode, tpl.v, mask.v, src.v, pos[0], pos[1], &dst.v));
                // Far from the paste, dst is a copy of src.
                if (pos[0] >= 29) {
                    EXPECT_EQ(src.p[0][0], dst.p[0][0]);
                }
            }
        }
    }
}

}  // namespace
