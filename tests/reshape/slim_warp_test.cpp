// The slim-face warp on 64 x 64 areas of the packed, planar and two-plane layouts.
#include <gtest/gtest.h>

#include "reshape_fixture.h"

#ifdef PEXLIN_SAMPLE_PHOTO
#include "stb_image.h"
#include "yuv_image.h"
#endif

namespace {

using reshape_test::Image;
using reshape_test::ModelFor;
using reshape_test::Noise;

// Q15 product as the warp defines it.
int32_t Q(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 15); }

// Warps src into dst (a copy of src) at `intensity`, or in place when dst is null.
int32_t Slim(Image& src, Image* dst, int32_t orientation, int32_t intensity) {
    // The model needs its orientation before wdlInitSharpChin runs, because the split of the
    // strength between s0 and s1 depends on it. At intensity 60, orientation 1 gives s0 = 7864 and
    // s1 = 15728.
    wdl::WDL_WARPMODEL m = ModelFor(src.w, src.h, orientation);
    wdl::wdlInitSharpChin(intensity, &m);
    m.update = wdl::wdlUpdateValueSharpChin;
    return wdl::wdlCallForModel(nullptr, &m, &src.desc, dst ? &dst->desc : nullptr, 1, WDL_MODE_SLIM_FACE,
                                intensity, src.format);
}

Image Textured(uint32_t format, uint32_t seed) {
    Image img(format, 64, 64);
    img.Fill([seed](int32_t x, int32_t y) { return Noise(x, y, seed); },
             [seed](int32_t x, int32_t y, int k) { return Noise(x + 100 * k, y, seed + 1); });
    return img;
}

// Luma of D1 (row i, column j, lower-right quadrant) at orientation 1, from the row and column rules.
uint8_t ReferenceD1(const Image& s, const wdl::WDL_WARPMODEL& m, int32_t i, int32_t j, bool band) {
    // The arithmetic is in Q15: 32768 stands for one pixel in X and Ys and for 1.0 in v and u,
    // whose squares add up to 1.0 on the edge of the ellipse.
    const int32_t W = s.w, H = s.h, A = W >> 1;
    const int32_t sx = m.columnStep, sy = m.rowStep, ix = m.inverseColumnStep, iy = m.inverseRowStep;
    const int32_t S0 = m.s0, S1 = Q(iy, m.s1) >> 5;
    // The weight v is counted one row further out than the position, which uses v - sy below. In a
    // 64-row image row 32 has v = sy, yet its offset from the centre row 32 is 0. u and Cx differ
    // by one column in the same way.
    const int32_t v = (i - (H >> 1) + 1) * sy;
    const int32_t v2 = Q(v, v);
    // 19661 is 0.6 in Q15, so the across pull starts at 0.6 of S0 and grows with half of v: at v =
    // 16384 the factor is 8192 + 19661 = 27853, or 0.85.
    const int32_t t = Q(Q((v >> 1) + 19661, S0), ix);
    const int32_t T = Q(S1, v);
    const int32_t Y0 = T + Q(iy, v - sy);
    const int32_t u = (j - A + 1) * sx, Cx = (j - A) * Q(ix, sx);
    const int32_t u2 = Q(u, u);
    // J is the squared distance from the centre, held at 0.6 or more, so the factor 1 - J is
    // constant over the middle and falls to 0 towards the edge.
    int32_t J = std::max(v2 + u2, 19661);
    // Inside the band v2 + u2 stays below 1747 + 9830 = 11577, so J still sits at its floor of
    // 19661 and the extra term is added to that. For u2 = 8000 it adds (9830 - 8000) >> 1 = 915,
    // giving 20576 and a slightly weaker pull.
    if (band && v2 < 1747 && u2 > 6554 && u2 < 9830) J += (9830 - u2) >> 1;
    const int32_t uf = Q(32768 - J, u);
    // Y0 already holds the whole of T, so subtracting J * T leaves (1 - J) * T. Where J reaches
    // 32768 both pulls vanish and the unpulled position remains.
    const int32_t X = Cx + Q(uf, t), Ys = Y0 - Q(J, T);
    const int32_t xs = A + (X >> 15), fx = X & 0x7fff, rs = (H >> 1) + (Ys >> 15), fy = Ys & 0x7fff;
    const int32_t p00 = s.Y(xs, rs), p10 = s.Y(xs + 1, rs), p01 = s.Y(xs, rs + 1), p11 = s.Y(xs + 1, rs + 1);
    // The rows stay scaled by 32768 until the last step: with p00 = 100, p10 = 104 and fx = 16384,
    // top is 102 * 32768. A row difference of up to 255 * 32768 times fy does not fit 32 bits,
    // hence the 64-bit product in Q.
    const int32_t top = p00 * 32768 + fx * (p10 - p00), bottom = p01 * 32768 + fx * (p11 - p01);
    return static_cast<uint8_t>((top + Q(bottom - top, fy)) >> 15);
}

TEST(SlimWarp, StrengthsFollowTheFaceAxis) {
    wdl::WDL_WARPMODEL m = ModelFor(64, 64, 1);
    // 26214 is 0.8 in Q15, the larger strength at intensity 100, and 60 percent of it is 15728.
    // Orientation 1 puts the larger value in s1 and half of it in s0; orientation 2 does the
    // reverse.
    EXPECT_EQ(wdl::wdlInitSharpChin(60, &m), 15728 >> 1);
    EXPECT_EQ(m.s1, 15728);
    EXPECT_EQ(m.s0, 7864);
    m.orientation = 2;
    wdl::wdlInitSharpChin(100, &m);
    EXPECT_EQ(m.s0, 26214);
    EXPECT_EQ(m.s1, 13107);
    int32_t cx = -1, cy = -1;
    EXPECT_EQ(wdl::wdlGetCenterSharpChin(&cx, &cy, &m), &cx);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 6554);
}

// Rows 32..62 and 1..31 are rewritten; rows 0 and 63 and columns 0, 1 and 63 keep their luma.
TEST(SlimWarp, RewritesOnlyTheEllipseRowsAndColumns) {
    for (uint32_t format : {0x601u, 0x603u, 0x501u, 0x506u, 0x801u, 0x803u}) {
        SCOPED_TRACE(format);
        const Image original = Textured(format, 3);
        Image img = original;
        ASSERT_EQ(Slim(img, nullptr, 1, 60), 0);
        for (int32_t x = 0; x < 64; ++x) {
            EXPECT_EQ(img.Y(x, 0), original.Y(x, 0));
            EXPECT_EQ(img.Y(x, 63), original.Y(x, 63));
        }
        for (int32_t y = 0; y < 64; ++y) {
            for (int32_t x : {0, 1, 63}) EXPECT_EQ(img.Y(x, y), original.Y(x, y)) << x << "," << y;
        }
        for (int32_t y = 1; y <= 62; ++y) {
            int changed = 0;
            // The source is noise, so a warped sample can land on its old value by chance; one
            // differing sample is enough to count the row as rewritten.
            for (int32_t x = 2; x < 63; ++x) changed += img.Y(x, y) != original.Y(x, y);
            EXPECT_GT(changed, 0) << "row " << y;
        }
    }
}

TEST(SlimWarp, LowerRightQuadrantSamplesWhereTheRowRulesSay) {
    const struct {
        uint32_t format;
        bool band;
    } cases[] = {{0x601, true}, {0x603, true}, {0x506, true}, {0x501, false}, {0x801, false}, {0x803, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Image src = Textured(c.format, 5);
        Image dst = src;
        ASSERT_EQ(Slim(src, &dst, 1, 60), 0);
        wdl::WDL_WARPMODEL m = ModelFor(64, 64, 1);
        wdl::wdlInitSharpChin(60, &m);
        int checked = 0;
        for (int32_t i = 32; i <= 62; ++i) {
            for (int32_t j = 33; j <= 62; ++j) {
                const int32_t v = (i - 31) * m.rowStep, u = (j - 31) * m.columnStep;
                // u grows with j, so the first column outside the ellipse ends the row.
                if (Q(v, v) + Q(u, u) > 32767) break;
                ASSERT_EQ(dst.Y(j, i), ReferenceD1(src, m, i, j, c.band)) << j << "," << i;
                ++checked;
            }
        }
        // The loops span 31 * 30 = 930 positions and the ellipse cuts off a corner of them; this
        // count keeps the test from passing with few or no comparisons.
        EXPECT_GT(checked, 500);
    }
}

TEST(SlimWarp, SymmetricSourceGivesSymmetricResult) {
    for (uint32_t format : {0x601u, 0x603u, 0x501u}) {
        for (int32_t orientation : {1, 4}) {
            SCOPED_TRACE(format);
            SCOPED_TRACE(orientation);
            Image img(format, 64, 64);
            // Columns mirror about 32: x = 10 takes the noise of 54. Column 0 takes that of 64,
            // which lies outside the image, so it has no partner and the comparison starts at
            // column 1.
            img.Fill([](int32_t x, int32_t y) { return Noise(x < 32 ? 64 - x : x, y, 9); },
                     [](int32_t, int32_t y, int k) { return static_cast<uint8_t>(60 + 7 * y + k); });
            ASSERT_EQ(Slim(img, nullptr, orientation, 60), 0);
            for (int32_t y = 0; y < 64; ++y) {
                for (int32_t x = 1; x < 64; ++x) ASSERT_EQ(img.Y(x, y), img.Y(64 - x, y)) << x << "," << y;
            }
        }
    }
}

// Orientation 4 swaps the across factors of the two halves: a source mirrored top to bottom gives
// the orientation-1 result mirrored up to the truncations of the row positions.
TEST(SlimWarp, HalfTurnExchangesTheHalves) {
    Image up(0x601, 64, 64);
    // x * 4 reaches 252 at column 63 and does not wrap, so a sample fetched one pixel to the side
    // differs by 4, and the sums below measure how far pixels were pulled. The stripes look the
    // same upside down, so one source serves both orientations.
    up.Fill([](int32_t x, int32_t) { return static_cast<uint8_t>(x * 4); }, [](int32_t, int32_t, int) { return 128; });
    Image down = up;
    ASSERT_EQ(Slim(up, nullptr, 1, 60), 0);
    ASSERT_EQ(Slim(down, nullptr, 4, 60), 0);
    // Vertical stripes: only the across pull moves them; the stronger pull is in the chin half.
    int upperDiffUp = 0, upperDiffDown = 0;
    for (int32_t y = 4; y < 28; ++y) {
        for (int32_t x = 34; x < 62; ++x) {
            upperDiffUp += std::abs(up.Y(x, y) - x * 4);
            upperDiffDown += std::abs(down.Y(x, y) - x * 4);
        }
    }
    EXPECT_GT(upperDiffDown, upperDiffUp);
}

// Orientations 2 and 3 pull along the image's y axis: horizontal stripes move, vertical ones
// hardly; orientation 1 the other way round. 90 and 270 put the strong pull on opposite halves.
TEST(SlimWarp, QuarterTurnsRunTheirOwnKernels) {
    auto vertical = [](int32_t x, int32_t) { return static_cast<uint8_t>(x * 4); };
    auto horizontal = [](int32_t, int32_t y) { return static_cast<uint8_t>(y * 4); };
    auto grey = [](int32_t, int32_t, int) { return static_cast<uint8_t>(128); };
    // Total luma change over columns x0 to x1 - 1. A ramp reacts to shifts along its gradient and
    // not across it, so comparing the two ramps tells the direction of the pull, and comparing
    // column ranges tells which half is pulled harder.
    auto moved = [&](const std::function<uint8_t(int32_t, int32_t)>& luma, int32_t orientation, int32_t x0,
                     int32_t x1) {
        Image img(0x601, 64, 64);
        img.Fill(luma, grey);
        const Image original = img;
        EXPECT_EQ(Slim(img, nullptr, orientation, 60), 0);
        int64_t sum = 0;
        for (int32_t y = 0; y < 64; ++y) {
            for (int32_t x = x0; x < x1; ++x) sum += std::abs(img.Y(x, y) - original.Y(x, y));
        }
        return sum;
    };
    EXPECT_GT(moved(vertical, 1, 0, 64), 4 * moved(horizontal, 1, 0, 64));
    for (int32_t orientation : {2, 3}) {
        EXPECT_GT(moved(horizontal, orientation, 0, 64), 4 * moved(vertical, orientation, 0, 64)) << orientation;
    }
    EXPECT_GT(moved(horizontal, 2, 32, 64), moved(horizontal, 2, 0, 32));
    EXPECT_GT(moved(horizontal, 3, 0, 32), moved(horizontal, 3, 32, 64));
}

TEST(SlimWarp, ChromaRowsOfEachLayout) {
    // Chroma rows that may change, per layout (in the chroma grid).
    const struct {
        uint32_t format;
        int32_t firstChanged, lastChanged;  // inclusive
        // -1 matches no row, so nothing is expected to be kept. With 32 chroma rows, row 0 belongs
        // to luma rows 0 and 1, of which row 1 is rewritten; with 64, it belongs to luma row 0
        // alone, which keeps its samples.
        int32_t keptRow;
    } cases[] = {{0x601, 0, 31, -1}, {0x801, 0, 31, -1}, {0x603, 1, 63, 0}, {0x803, 1, 63, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const Image original = Textured(c.format, 11);
        Image img = original;
        ASSERT_EQ(Slim(img, nullptr, 1, 60), 0);
        for (int32_t cy = 0; cy < img.ChromaRows(); ++cy) {
            int changed = 0;
            for (int32_t cx = 0; cx < 32; ++cx) changed += img.C(cx, cy, 0) != original.C(cx, cy, 0);
            if (cy == c.keptRow) {
                EXPECT_EQ(changed, 0) << "row " << cy;
            } else if (cy >= c.firstChanged && cy <= c.lastChanged) {
                EXPECT_GT(changed, 0) << "row " << cy;
            }
        }
    }
}

TEST(SlimWarp, EquivalentLayoutsAgree) {
    auto luma = [](int32_t x, int32_t y) { return Noise(x, y, 21); };
    auto chroma = [](int32_t x, int32_t y, int k) { return Noise(x, y, 22 + k); };
    // 22 + k and 23 - k give the same two noise patterns in opposite order: component 0 here has
    // seed 23, as component 1 of chroma does. That is why plane 1 of a is compared with plane 2 of
    // b.
    auto swapped = [](int32_t x, int32_t y, int k) { return Noise(x, y, 23 - k); };
    for (int32_t orientation : {1, 2, 3, 4}) {
        SCOPED_TRACE(orientation);
        Image a(0x601, 64, 64), b(0x605, 64, 64), c(0x801, 64, 64), d(0x802, 64, 64);
        a.Fill(luma, chroma);
        b.Fill(luma, swapped);
        c.Fill(luma, chroma);
        d.Fill(luma, swapped);
        for (Image* img : {&a, &b, &c, &d}) ASSERT_EQ(Slim(*img, nullptr, orientation, 60), 0);
        EXPECT_EQ(a.planes[0], b.planes[0]);
        EXPECT_EQ(a.planes[1], b.planes[2]);
        EXPECT_EQ(c.planes[0], d.planes[0]);
        // The results are gathered in flags instead of being checked pixel by pixel, because at
        // orientations 1 and 4 the two layouts are expected to differ.
        bool lumaAgrees = true, chromaAgrees = true;
        for (int32_t y = 0; y < 64; ++y) {
            for (int32_t x = 0; x < 64; ++x) lumaAgrees = lumaAgrees && a.Y(x, y) == c.Y(x, y);
        }
        for (int32_t y = 0; y < 32; ++y) {
            for (int32_t x = 0; x < 32; ++x) {
                chromaAgrees = chromaAgrees && a.C(x, y, 0) == c.C(x, y, 0) && a.C(x, y, 1) == c.C(x, y, 1);
                EXPECT_EQ(c.C(x, y, 0), d.C(x, y, 1));
            }
        }
        // The planar kernel of orientations 1 and 4 carries the fall-off band; the two-plane one not.
        const bool band = orientation == 1 || orientation == 4;
        EXPECT_EQ(lumaAgrees, !band);
        if (!band) {
            EXPECT_TRUE(chromaAgrees);
        }
    }
    // Packed layouts: 0x501 and 0x506 agree at the quarter turns.
    for (int32_t orientation : {2, 3}) {
        Image p(0x501, 64, 64), q(0x506, 64, 64);
        p.Fill(luma, chroma);
        q.Fill(luma, chroma);
        ASSERT_EQ(Slim(p, nullptr, orientation, 60), 0);
        ASSERT_EQ(Slim(q, nullptr, orientation, 60), 0);
        for (int32_t y = 0; y < 64; ++y) {
            for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(p.Y(x, y), q.Y(x, y)) << x << "," << y;
            for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(p.C(x, y, 0), q.C(x, y, 0));
        }
    }
}

// At intensity 0 every destination samples its own position up to the truncation of one pixel.
TEST(SlimWarp, IntensityZeroStaysNearTheSource) {
    // The luma x + 2 * y peaks at 63 + 126 = 189 without wrapping. A sample taken one column and
    // one row away differs by 1 + 2 = 3, which is the tolerance below.
    Image original(0x601, 64, 64);
    original.Fill([](int32_t x, int32_t y) { return static_cast<uint8_t>(x + 2 * y); },
                  [](int32_t, int32_t, int) { return 128; });
    Image img = original;
    ASSERT_EQ(Slim(original, &img, 1, 0), 0);
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) EXPECT_LE(std::abs(img.Y(x, y) - original.Y(x, y)), 3) << x << "," << y;
    }
}

TEST(SlimWarp, TinyAreasAreLeftAlone) {
    for (auto size : {std::pair<int32_t, int32_t>{64, 2}, {2, 64}}) {
        Image img(0x601, size.first, size.second);
        img.Fill([](int32_t x, int32_t y) { return Noise(x, y, 1); }, [](int32_t, int32_t, int) { return 99; });
        const Image original = img;
        // An area two pixels wide or high is not an error: the call returns 0 and the pixels stay
        // as they were.
        EXPECT_EQ(Slim(img, nullptr, 1, 60), 0);
        EXPECT_TRUE(img.SamePixels(original));
    }
}

struct ProgressLog {
    std::vector<int32_t> progress;
    // Handed back to the kernel by Record: 0 lets the warp go on, and 1 makes it stop with
    // WDL_ERR_CANCELLED.
    int32_t answer;
};

int32_t Record(int32_t progress, int32_t, void* user) {
    ProgressLog* log = static_cast<ProgressLog*>(user);
    log->progress.push_back(progress);
    return log->answer;
}

TEST(SlimWarp, ProgressRunsEveryFourRowsAndCanStop) {
    Image img = Textured(0x601, 41);
    wdl::WDL_WARPMODEL m = ModelFor(64, 64, 1);
    wdl::wdlInitSharpChin(60, &m);
    ProgressLog log{{}, 0};
    // The high half holds the end of the progress range and the low half its start, here 100 and
    // 20.
    const uint32_t range = (100u << 16) | 20u;
    ASSERT_EQ(wdl::wdlDistortSlimface_YUVPlanar(&m, img.desc.plane[0], img.desc.pitch[0], img.desc.plane[1],
                                                img.desc.plane[2], img.desc.pitch[1], 64, 64, 0x601, nullptr, 0,
                                                nullptr, nullptr, 0, 1, Record, &log, range),
              0);
    std::vector<int32_t> expected;
    // Rows are warped outward from the centre, with a report at every fourth one. Row 35 gives 20
    // + 6 * 80 / 64 = 27 in integer arithmetic and row 59 gives 87; the next report would fall on
    // row 63, past the last warped row 62.
    for (int32_t i : {35, 39, 43, 47, 51, 55, 59}) expected.push_back(20 + (2 * i - 64) * 80 / 64);
    EXPECT_EQ(log.progress, expected);

    const Image original = Textured(0x501, 41);
    Image packed = original;
    ProgressLog stop{{}, 1};
    EXPECT_EQ(wdl::wdlDistortSlimface_YUVChunky(&m, packed.desc.plane[0], 64, 64, packed.desc.pitch[0], nullptr, 0,
                                                1, 0, Record, &stop, range),
              WDL_ERR_CANCELLED);
    EXPECT_EQ(stop.progress.size(), 1u);
    for (int32_t y = 0; y < 64; ++y) {
        int changed = 0;
        for (int32_t x = 0; x < 64; ++x) changed += packed.Y(x, y) != original.Y(x, y);
        // The single report comes at row 35. Each row i is warped along with its mirror 63 - i, so
        // rows 32 to 35 and 28 to 31 are done when the kernel stops.
        if (y >= 28 && y <= 35) {
            EXPECT_GT(changed, 0) << y;
        } else {
            EXPECT_EQ(changed, 0) << y;
        }
    }
}

// Strengths beyond the intensities' range would reach past the area; samples stay inside it.
TEST(SlimWarp, OversizedStrengthsReadOnlyTheArea) {
    for (uint32_t format : {0x501u, 0x601u, 0x803u}) {
        for (int32_t orientation : {1, 2, 3, 4}) {
            Image img = Textured(format, 77);
            wdl::WDL_WARPMODEL m = ModelFor(64, 64, orientation);
            // 0x7fff0 is just under 16.0 in Q15, about twenty times the 26214 that intensity 100
            // gives.
            m.s0 = m.s1 = 0x7fff0;
            // Sanitizers report any read outside the planes.
            EXPECT_EQ(wdl::wdlCallForModel(nullptr, &m, &img.desc, nullptr, 1, 1, 0, format), 0);
        }
    }
}

// Runs the row-addressed planar or two-plane warp (or the reference one) over img, in place or into dst.
int32_t SlimPlanes(const wdl::WDL_WARPMODEL& m, Image& img, Image* dst, bool reference) {
    uint8_t* const none = nullptr;
    const __tag_VSVL_OFFSCREEN& s = img.desc;
    // The two-plane kernels take one interleaved chroma plane. The planar ones take two planes but
    // a single chroma pitch, so both chroma planes of an Image must share pitch[1].
    const bool two = img.format == 0x801 || img.format == 0x802 || img.format == 0x803;
    uint8_t* d0 = dst != nullptr ? dst->desc.plane[0] : none;
    const int32_t dp0 = dst != nullptr ? dst->desc.pitch[0] : 0;
    uint8_t* d1 = dst != nullptr ? dst->desc.plane[1] : none;
    uint8_t* d2 = dst != nullptr ? dst->desc.plane[2] : none;
    const int32_t dp1 = dst != nullptr ? dst->desc.pitch[1] : 0;
    if (two) {
        return reference ? wdl::wdlDistortSlimface_YUV_LPReference(&m, s.plane[0], s.pitch[0], s.plane[1], s.pitch[1],
                                                                   img.w, img.h, img.format, d0, dp0, d1, dp1,
                                                                   m.orientation)
                         : wdl::wdlDistortSlimface_YUV_LP(&m, s.plane[0], s.pitch[0], s.plane[1], s.pitch[1], img.w,
                                                          img.h, img.format, d0, dp0, d1, dp1, m.orientation,
                                                          nullptr, nullptr, 0);
    }
    return reference ? wdl::wdlDistortSlimface_YUVPlanarReference(&m, s.plane[0], s.pitch[0], s.plane[1], s.plane[2],
                                                                  s.pitch[1], img.w, img.h, img.format, d0, dp0, d1,
                                                                  d2, dp1, m.orientation)
                     : wdl::wdlDistortSlimface_YUVPlanar(&m, s.plane[0], s.pitch[0], s.plane[1], s.plane[2],
                                                         s.pitch[1], img.w, img.h, img.format, d0, dp0, d1, d2, dp1,
                                                         m.orientation, nullptr, nullptr, 0);
}

// Warps a copy of `input` with both kernels (in place, or into a copy when `copy`) and expects the
// same bytes in every plane, padding included.
void ExpectKernelsAgree(const Image& input, int32_t orientation, int32_t s0, int32_t s1, bool copy) {
    wdl::WDL_WARPMODEL m = ModelFor(input.w, input.h, orientation);
    m.s0 = s0;
    m.s1 = s1;
    Image fast = input, reference = input;
    // The outputs start as copies of the input, so pixels that both kernels leave alone compare
    // equal. Without copy they stay untouched; with copy, comparing fast and reference also shows
    // whether one kernel wrote to its source and the other did not.
    Image fastOut = input, referenceOut = input;
    ASSERT_EQ(SlimPlanes(m, fast, copy ? &fastOut : nullptr, false), 0);
    ASSERT_EQ(SlimPlanes(m, reference, copy ? &referenceOut : nullptr, true), 0);
    EXPECT_TRUE(fast.SamePixels(reference));
    EXPECT_TRUE(fastOut.SamePixels(referenceOut));
}

// The planar and two-plane row kernels write exactly what the reference kernels write, at every
// orientation and strength, on odd and even areas, in place (where a row reads samples the same row
// has just written) and into a separate copy.
TEST(SlimWarp, RowKernelsMatchTheReferenceKernels) {
    const struct {
        int32_t w, h;
    } sizes[] = {{64, 64}, {63, 41}, {41, 63}, {7, 5}, {3, 3}, {2, 2}, {162, 118}, {255, 97}};
    // Strengths: the integrator's slender levels 30 and 100, full intensity, and far beyond (reads
    // clamped at the area's edges).
    const int32_t intensities[] = {18, 60, 100};
    uint32_t seed = 5;
    for (uint32_t format : {0x601u, 0x605u, 0x603u, 0x801u, 0x802u, 0x803u}) {
        for (const auto& size : sizes) {
            for (int32_t orientation : {1, 2, 3, 4}) {
                SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << size.w << "x" << size.h
                                                << " orientation " << orientation);
                const Image noise = reshape_test::NoiseImage(format, size.w, size.h, ++seed);
                Image smooth(format, size.w, size.h);
                smooth.Fill([](int32_t x, int32_t y) { return static_cast<uint8_t>((x * 5 + y * 3) & 0xff); },
                            [](int32_t x, int32_t y, int k) { return static_cast<uint8_t>(k == 0 ? x * 9 : 255 - y * 7); });
                const Image extremes = reshape_test::FlatImage(format, size.w, size.h, 255);
                for (int32_t intensity : intensities) {
                    wdl::WDL_WARPMODEL m = ModelFor(size.w, size.h, orientation);
                    wdl::wdlInitSharpChin(intensity, &m);
                    for (bool copy : {false, true}) {
                        ExpectKernelsAgree(noise, orientation, m.s0, m.s1, copy);
                        ExpectKernelsAgree(smooth, orientation, m.s0, m.s1, copy);
                    }
                    ExpectKernelsAgree(extremes, orientation, m.s0, m.s1, false);
                }
                ExpectKernelsAgree(noise, orientation, 0x7fff0, 0x7fff0, false);
                // In Q15 these are about -0.61 and 1.22: a negative strength reverses its pull,
                // and the other one exceeds 1.0.
                ExpectKernelsAgree(noise, orientation, -20000, 40000, true);
            }
        }
    }
}

#ifdef PEXLIN_SAMPLE_PHOTO
// The same on the sample photograph: the whole picture as the area, and the face's working area cut
// out at the picture's edges (views into the photograph, so rows keep the picture's pitch).
TEST(SlimWarp, RowKernelsMatchTheReferenceKernelsOnThePhotograph) {
    int w = 0, h = 0, n = 0;
    uint8_t* rgb = stbi_load(PEXLIN_SAMPLE_PHOTO, &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    host::YuvImage photo;
    host::RgbToI420(rgb, w, h, &photo);
    stbi_image_free(rgb);
    for (uint32_t format : {0x601u, 0x801u}) {
        Image whole(format, w, h);
        whole.Fill([&](int32_t x, int32_t y) { return photo.y[static_cast<size_t>(y) * w + x]; },
                   [&](int32_t x, int32_t y, int k) {
                       const size_t at = static_cast<size_t>(y) * (w / 2) + x;
                       return k == 0 ? photo.u[at] : photo.v[at];
                   });
        for (int32_t orientation : {1, 2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " orientation " << orientation);
            for (int32_t intensity : {18, 60}) {
                wdl::WDL_WARPMODEL m = ModelFor(w, h, orientation);
                wdl::wdlInitSharpChin(intensity, &m);
                ExpectKernelsAgree(whole, orientation, m.s0, m.s1, false);
            }
            // Face-sized areas at the top-left and bottom-right corners, warped inside the photograph.
            for (const int32_t corner : {0, 1}) {
                // Even area sizes keep x0 and y0 even in an even-sized picture, so halving them
                // below keeps chroma lined up with luma. The picture must be at least 190 x 170,
                // or the bottom-right offsets would be negative.
                const int32_t aw = 190, ah = 170, x0 = corner == 0 ? 0 : w - aw, y0 = corner == 0 ? 0 : h - ah;
                Image fast = whole, reference = whole;
                for (Image* img : {&fast, &reference}) {
                    // SlimPlanes takes the size from the Image but the planes and pitches from its
                    // desc, so the object is made in the area's size and its desc is then pointed
                    // into the picture.
                    Image area(format, aw, ah);
                    // The view shares the photograph's planes and pitches.
                    area.desc = img->desc;
                    area.desc.width = aw;
                    area.desc.height = ah;
                    area.desc.plane[0] = img->desc.plane[0] + static_cast<size_t>(y0) * img->desc.pitch[0] + x0;
                    const bool two = format == 0x801;
                    for (int p = 1; p <= (two ? 1 : 2); ++p) {
                        // Each interleaved pair takes two bytes, so in the two-plane layout chroma
                        // column x0 / 2 begins at byte x0, while a planar row reaches it at byte
                        // x0 / 2. For x0 = 10 that is byte 10 against byte 5.
                        area.desc.plane[p] = img->desc.plane[p] + static_cast<size_t>(y0 / 2) * img->desc.pitch[p] +
                                             (two ? x0 : x0 / 2);
                    }
                    wdl::WDL_WARPMODEL am = ModelFor(aw, ah, orientation);
                    wdl::wdlInitSharpChin(60, &am);
                    ASSERT_EQ(SlimPlanes(am, area, nullptr, img == &reference), 0);
                }
                // Whole pictures are compared, so a write outside the area by one kernel shows up
                // too. The check after it keeps a warp that changes nothing from passing.
                EXPECT_TRUE(fast.SamePixels(reference)) << "corner " << corner;
                EXPECT_FALSE(fast.SamePixels(whole)) << "corner " << corner;
            }
        }
    }
}
#endif

}  // namespace
