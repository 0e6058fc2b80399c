// Fixed conversion routines: which pipelines take them, and their results against the compiled
// conversions, the rotation of their own upright results and the formulas of the routines.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "convert_fixture.h"

namespace {

using namespace convert_test;

constexpr uint32_t kI420 = 0x50000811u;
constexpr uint32_t kNV12 = 0x70000003u;
constexpr uint32_t kYYUV = 0x70000008u;
constexpr uint32_t kRgb565 = 0x15000454u;
constexpr uint32_t kBgr565 = 0x15001454u;
constexpr uint32_t kRgb888 = 0x16000777u;

// Zeroing the whole struct first leaves brightness, origins and rectangles at 0, so a case differs
// from the plain conversion just in what it passes or sets afterwards. The arguments run kind,
// resample, flags, dither: Params(3, 1, 0, 1) is kind 3 with dither.
MPPParam Params(int32_t kind, int32_t resample = 1, int32_t flags = 0, int32_t dither = 0) {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.kind = kind;
    p.resample = resample;
    p.flags = flags;
    p.dither = dither;
    return p;
}

// Converts the whole destination through a handle; the destination's bytes afterwards.
std::vector<uint8_t> ConvertWhole(uint32_t dstCode, int32_t dw, int32_t dh, Image& src, uint32_t srcCode, int32_t sw,
                         int32_t sh, MPPParam p, uint8_t fill, int32_t* fixed = nullptr) {
    Handle handle;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand
    // in a function that returns a vector. The null check below therefore ends the function, and
    // the caller gets an empty vector.
    EXPECT_EQ(Create(handle, dstCode, dw, dh, srcCode, sw, sh, p), 0);
    if (handle.h == nullptr) {
        return {};
    }
    // Lets a caller confirm that the fixed path was chosen, so that a comparison does not pass on
    // two compiled conversions.
    if (fixed != nullptr) {
        *fixed = handle.h->pipeline[0]->fixed;
    }
    // The seed does not matter, since the loop overwrites each buffer with fill. A byte the
    // conversion leaves alone then still holds fill afterwards.
    std::mt19937 rng(1);
    Image dst(dstCode, dw, dh, rng);
    for (auto& b : dst.buf) {
        std::fill(b.begin(), b.end(), fill);
    }
    EXPECT_EQ(MPProcess(handle.h, dst.plane, nullptr, dst.pitch, src.plane, src.pitch), 0);
    return dst.Bytes();
}

// The source is 64 x 48 in each case, so 64 x 48 upright and 48 x 64 turned are 1:1, while 100 x
// 60 and 60 x 100 are scaled. Each routine appears beside near misses that differ in one property
// and must fall back to a compiled pipeline.
TEST(FixedRoutines, SelectedForTheirPairsAndModesOnly) {
    struct Case {
        const char* what;
        uint32_t dst;
        int32_t dw, dh;
        uint32_t src;
        MPPParam param;
        MPPRoutine expected; // null: compiled
    };
    // Equal to the plain bilinear case except for the brightness, so this field alone must rule
    // the fixed routine out.
    MPPParam bright = Params(4, 2);
    bright.brightness = 10;
    // The dithered 1:1 case with a destination origin of 4 as its one difference.
    MPPParam moved = Params(3, 1, 0, 1);
    moved.dstOriginX = 4;
    // A turned I420 into NV12 expects a Resample routine even at 1:1, as the 48 x 64 case with
    // flags 5 shows; NoResample is expected for the upright 1:1 case.
    const Case cases[] = {
        {"YYUV 1:1", kRgb565, 64, 48, kYYUV, Params(1), MC_YYUV_RGB565_NoResample},
        {"YYUV scaled is compiled", kRgb565, 32, 24, kYYUV, Params(1), nullptr},
        {"YYUV rotated is compiled", kRgb565, 48, 64, kYYUV, Params(1, 1, 3), nullptr},
        {"YYUV into BGR565 is compiled", kBgr565, 64, 48, kYYUV, Params(1), nullptr},
        {"RGB888 1:1 with dither", kRgb565, 64, 48, kRgb888, Params(3, 1, 0, 1), MC_RGB888_RGB565__Dither4X4_NoResample},
        {"RGB888 scaled with dither", kRgb565, 100, 60, kRgb888, Params(3, 1, 0, 1), MC_RGB888_RGB565__Dither4X4},
        {"RGB888 without dither", kRgb565, 64, 48, kRgb888, Params(3, 1, 0, 0), nullptr},
        {"RGB888 kind 1", kRgb565, 64, 48, kRgb888, Params(1, 1, 0, 1), nullptr},
        {"RGB888 1:1 into a moved destination", kRgb565, 64, 48, kRgb888, moved, nullptr},
        {"I420 bilinear", kI420, 100, 60, kI420, Params(4, 2), MC_I420_Bilinear},
        {"I420 bilinear 90", kI420, 60, 100, kI420, Params(4, 2, 3), MC_I420_Bilinear_90},
        {"I420 bilinear 270", kI420, 60, 100, kI420, Params(4, 2, 5), MC_I420_Bilinear_270},
        {"I420 bilinear 180 is compiled", kI420, 100, 60, kI420, Params(4, 2, 6), nullptr},
        {"I420 bilinear with brightness is compiled", kI420, 100, 60, kI420, bright, nullptr},
        {"I420 kind 4 at 1:1 becomes kind 3", kI420, 64, 48, kI420, Params(4, 2), nullptr},
        {"NV12 1:1", kNV12, 64, 48, kI420, Params(3), MC_I420_NV12_NoResample},
        {"NV12 scaled", kNV12, 100, 60, kI420, Params(3), MC_I420_NV12_Resample},
        {"NV12 scaled 90", kNV12, 60, 100, kI420, Params(3, 1, 3), MC_I420_NV12_Resample_90},
        {"NV12 1:1 270", kNV12, 48, 64, kI420, Params(3, 1, 5), MC_I420_NV12_Resample_270},
        {"NV12 bilinear is compiled", kNV12, 100, 60, kI420, Params(3, 2), nullptr},
    };
    for (const Case& c : cases) {
        Handle handle;
        ASSERT_EQ(Create(handle, c.dst, c.dw, c.dh, c.src, 64, 48, c.param), 0) << c.what;
        const MPPPipeline* pipe = handle.h->pipeline[0];
        // A compiled pipeline has no known address to compare with, so for a null expectation the
        // fixed flag is the whole check.
        if (c.expected != nullptr) {
            EXPECT_EQ(pipe->fixed, 1) << c.what;
            EXPECT_EQ(pipe->routine, c.expected) << c.what;
        } else {
            EXPECT_EQ(pipe->fixed, 0) << c.what;
        }
    }
}

// Nearest I420 into NV12, upright and rotated, equals the per-pixel conversion of kind 1.
TEST(FixedRoutines, NearestNV12MatchesTheCompiledConversion) {
    // The sources include odd sizes and the scaling goes both up and down; the last two rows are
    // 1:1 quarter turns. The destinations are even both ways, so each chroma pair covers a full 2
    // x 2 group.
    struct Case {
        int32_t sw, sh, dw, dh, flags;
    } cases[] = {{37, 29, 48, 36, 0}, {64, 48, 24, 20, 0}, {37, 29, 36, 48, 3}, {64, 48, 20, 24, 5},
                 {64, 48, 48, 64, 3}, {50, 30, 30, 50, 5}};
    for (const Case& c : cases) {
        std::mt19937 rng(static_cast<uint32_t>(c.sw * 7 + c.dw + c.flags));
        Image src(kI420, c.sw, c.sh, rng);
        int32_t fixed = 0;
        // Both conversions read the same source and start from the same fill, and differ in kind
        // alone. The fixed flag is taken from the kind 3 handle, whose routine is the one under
        // test.
        const auto a = ConvertWhole(kNV12, c.dw, c.dh, src, kI420, c.sw, c.sh, Params(3, 1, c.flags), 0, &fixed);
        const auto b = ConvertWhole(kNV12, c.dw, c.dh, src, kI420, c.sw, c.sh, Params(1, 1, c.flags), 0);
        EXPECT_EQ(fixed, 1);
        EXPECT_EQ(a, b) << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh << " flags " << c.flags;
    }
}

// Value of destination plane p at (x, y) of an I420 image.
uint8_t I420At(const std::vector<uint8_t>& bytes, int32_t w, int32_t h, int32_t p, int32_t x, int32_t y) {
    // Rows are taken as packed, w bytes for luma and cw for chroma, with chroma sizes rounded up
    // for odd images. For 36 x 52, plane 1 starts at 1872 and plane 2 at 1872 + 18 * 26 = 2340.
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t base = p == 0 ? 0 : static_cast<size_t>(w) * h + (p == 2 ? static_cast<size_t>(cw) * ch : 0);
    return bytes[base + static_cast<size_t>(y) * (p == 0 ? w : cw) + x];
}

// The rotated routines put every sample of their upright conversion where the rotation takes it, for
// bilinear I420 and nearest NV12 alike.
TEST(FixedRoutines, RotatedRoutinesTurnTheUprightResult) {
    // The odd source size makes the scaling uneven, so a routine that steps from the wrong end
    // gives different samples.
    const int32_t sw = 41, sh = 27;
    const int32_t W = 36, H = 52; // rotated destination; the upright one is H wide and W tall
    for (int32_t kind : {4, 3}) {
        for (int32_t flags : {3, 5}) {
            std::mt19937 rng(static_cast<uint32_t>(kind * 10 + flags));
            Image src(kI420, sw, sh, rng);
            const uint32_t code = kind == 4 ? kI420 : kNV12;
            // Width and height are swapped against the turned conversion, so both scale the source
            // by the same factors along the same source axes.
            const auto up = ConvertWhole(code, H, W, src, kI420, sw, sh, Params(kind, kind == 4 ? 2 : 1, 0), 0);
            const auto turned = ConvertWhole(code, W, H, src, kI420, sw, sh, Params(kind, kind == 4 ? 2 : 1, flags), 0);
            // With flags 3, turned (0, 0) shows upright (0, 35), the bottom left corner; with
            // flags 5 it shows upright (51, 0), the top right corner.
            for (int32_t y = 0; y < H; ++y) {
                for (int32_t x = 0; x < W; ++x) {
                    // 90: (x, y) shows upright (y, W - 1 - x); 270: upright (H - 1 - y, x).
                    const int32_t ux = flags == 3 ? y : H - 1 - y, uy = flags == 3 ? W - 1 - x : x;
                    ASSERT_EQ(turned[static_cast<size_t>(y) * W + x], I420At(up, H, W, 0, ux, uy))
                        << "kind " << kind << " flags " << flags << " at " << x << "," << y;
                }
            }
            // Chroma (I420 planes, or the interleaved NV12 pairs) moves with its 2 x 2 group.
            for (int32_t y = 0; y < H / 2; ++y) {
                // W and H are even, so whole groups land on whole groups and the luma mapping
                // holds at half size.
                for (int32_t x = 0; x < W / 2; ++x) {
                    const int32_t ux = flags == 3 ? y : H / 2 - 1 - y, uy = flags == 3 ? W / 2 - 1 - x : x;
                    for (int32_t p = 1; p <= 2; ++p) {
                        // An NV12 chroma row is as many bytes wide as the luma row, and p - 1
                        // picks the byte of the pair. In the turned image, pair (3, 1) for p = 2
                        // lies at 1872 + 36 + 6 + 1 = 1915.
                        const uint8_t a = kind == 4 ? I420At(turned, W, H, p, x, y)
                                                    : turned[static_cast<size_t>(W) * H + y * W + 2 * x + p - 1];
                        const uint8_t b = kind == 4 ? I420At(up, H, W, p, ux, uy)
                                                    : up[static_cast<size_t>(W) * H + uy * H + 2 * ux + p - 1];
                        ASSERT_EQ(a, b) << "kind " << kind << " plane " << p << " flags " << flags << " at " << x
                                        << "," << y;
                    }
                }
            }
        }
    }
}

// Bilinear luma by the routine's formula: centre-aligned positions, rows interpolated horizontally in
// 16.16, then vertically, held at the source's edges; chroma as the nearest conversion gives it.
TEST(FixedRoutines, BilinearLumaFollowsItsFormula) {
    struct Case {
        int32_t sw, sh, dw, dh;
    } cases[] = {{20, 14, 52, 34}, {64, 48, 30, 22}, {9, 7, 40, 10}};
    for (const Case& c : cases) {
        std::mt19937 rng(static_cast<uint32_t>(c.sw + c.dw));
        Image src(kI420, c.sw, c.sh, rng);
        const auto out = ConvertWhole(kI420, c.dw, c.dh, src, kI420, c.sw, c.sh, Params(4, 2), 0);
        // The steps are 16.16 and truncated, not rounded: 20 / 52 gives 25206.15, so 25206. The
        // expected values are bit exact, so another rounding would shift the fractions.
        const uint32_t xs = static_cast<uint32_t>(static_cast<double>(c.sw) / c.dw * 65536.0);
        const uint32_t ys = static_cast<uint32_t>(static_cast<double>(c.sh) / c.dh * 65536.0);
        // Maps destination index d to a source sample and a 16-bit fraction. With s = 25206, d = 0
        // gives 12603 - 32768, which is negative and held at sample 0; d = 1 gives 5041, that is
        // sample 0 with fraction 5041; d = 51 passes sample 19 of 20 and is held there.
        auto tap = [](uint32_t s, int32_t d, int32_t n, int32_t* f) {
            // The sum must be signed and wider than s: in unsigned 32-bit arithmetic the negative
            // positions at the left and top edges would wrap to huge ones and be held at the wrong
            // end. Half a step is rounded up for an odd s.
            const int64_t p = int64_t{s} * d + (s - s / 2) - 32768;
            if (p < 0) {
                *f = 0;
                return 0;
            }
            // Holding the last sample with fraction 0 also means that a nonzero fraction implies a
            // next sample, which the use of ix + 1 below relies on.
            if ((p >> 16) >= n - 1) {
                *f = 0;
                return n - 1;
            }
            *f = static_cast<int32_t>(p & 0xffff);
            return static_cast<int32_t>(p >> 16);
        };
        const uint8_t* Y = src.plane[0];
        const int32_t pitch = src.pitch[0];
        for (int32_t y = 0; y < c.dh; ++y) {
            int32_t fy = 0;
            const int32_t iy = tap(ys, y, c.sh, &fy);
            const int32_t iy1 = iy + 1 < c.sh ? iy + 1 : iy;
            for (int32_t x = 0; x < c.dw; ++x) {
                int32_t fx = 0;
                const int32_t ix = tap(xs, x, c.sw, &fx);
                const int32_t ix1 = fx != 0 ? ix + 1 : ix;
                const int32_t a = (Y[iy * pitch + ix] << 16) + fx * (Y[iy * pitch + ix1] - Y[iy * pitch + ix]);
                const int32_t b = (Y[iy1 * pitch + ix] << 16) + fx * (Y[iy1 * pitch + ix1] - Y[iy1 * pitch + ix]);
                // The vertical step multiplies the difference of the whole parts, at most 255
                // either way, so the product fits 32 bits, while a keeps its own fraction. With a
                // = 10.5, b = 20.25 and fy = 32768 the sum is 10.5 + 0.5 * 10 = 15.5, stored as
                // 15.
                const int32_t expect = fy != 0 ? (a + fy * ((b >> 16) - (a >> 16))) >> 16 : a >> 16;
                ASSERT_EQ(I420At(out, c.dw, c.dh, 0, x, y), expect) << x << "," << y;
            }
        }
        // Chroma is sampled nearest: as the compiled nearest conversion of kind 1 samples it.
        const auto nearest = ConvertWhole(kI420, c.dw, c.dh, src, kI420, c.sw, c.sh, Params(1), 0);
        const size_t luma = static_cast<size_t>(c.dw) * c.dh;
        EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(luma), out.end(),
                               nearest.begin() + static_cast<std::ptrdiff_t>(luma)));
    }
}

// Any band, even one that breaks the 2 x 2 groups, is converted in full and nothing is written
// outside the destination (exactly sized planes under the address sanitizer).
TEST(FixedRoutines, OddBandsAreConvertedInsideTheirBuffers) {
    // The destinations are odd both ways, so the last column and the last row cut through a 2 x 2
    // group.
    struct Case {
        uint32_t dst, src;
        int32_t dw, dh;
        MPPParam param;
    };
    const Case cases[] = {
        {kI420, kI420, 37, 23, Params(4, 2)},          {kI420, kI420, 23, 37, Params(4, 2, 3)},
        {kI420, kI420, 23, 37, Params(4, 2, 5)},       {kNV12, kI420, 37, 23, Params(3)},
        {kNV12, kI420, 23, 37, Params(3, 1, 3)},       {kNV12, kI420, 23, 37, Params(3, 1, 5)},
        {kRgb565, kRgb888, 37, 23, Params(3, 1, 0, 1)}, {kRgb565, kRgb888, 31, 17, Params(3, 1, 0, 1)},
        {kRgb565, kYYUV, 31, 17, Params(3)},
    };
    for (const Case& c : cases) {
        // The 31 x 17 cases get a source of their own size, because YYUV has a fixed routine at
        // 1:1 only; the others scale from 29 x 19.
        const bool same = c.dst == kRgb565 && c.dw == 31;
        const int32_t sw = same ? 31 : 29, sh = same ? 17 : 19;
        std::mt19937 rng(c.dw * 3u + c.param.flags);
        Image src(c.src, sw, sh, rng);
        int32_t fixed = 0;
        // The same conversion over two opposite fills: a written byte is equal in both results, a
        // skipped one is 0x00 in the first and 0xff in the second.
        const auto zero = ConvertWhole(c.dst, c.dw, c.dh, src, c.src, sw, sh, c.param, 0x00, &fixed);
        const auto ones = ConvertWhole(c.dst, c.dw, c.dh, src, c.src, sw, sh, c.param, 0xff);
        EXPECT_EQ(fixed, 1) << std::hex << c.src << " into " << c.dst;
        // Every byte of the luma (or RGB) plane written.
        const size_t first = c.dst == kRgb565 ? static_cast<size_t>(c.dw) * c.dh * 2 : static_cast<size_t>(c.dw) * c.dh;
        ASSERT_EQ(zero.size(), ones.size());
        for (size_t i = 0; i < first; ++i) {
            ASSERT_EQ(zero[i], ones[i]) << std::hex << c.src << " into " << c.dst << std::dec << " byte " << i;
        }
    }
}

uint16_t Pixel565(const std::vector<uint8_t>& out, size_t i) {
    // The low byte comes first in memory, and the shift binds tighter than the or: bytes 0x1f,
    // 0x00 give 0x001f.
    return static_cast<uint16_t>(out[2 * i] | out[2 * i + 1] << 8);
}

TEST(FixedRoutines, Rgb888DitherKeepsTheAverageAndScalesByNearestSample) {
    // Black and white are exact; a flat colour averages to its exact 5- and 6-bit value.
    const int32_t w = 32, h = 8;
    struct Flat {
        uint8_t b, g, r;
    } flats[] = {{0, 0, 0}, {255, 255, 255}, {100, 37, 201}};
    for (const Flat& f : flats) {
        std::mt19937 rng(2);
        Image src(kRgb888, w, h, rng);
        // Steps by pixels without regard to rows, which holds while the pitch is a multiple of 3,
        // as for 32 * 3 = 96 bytes.
        for (size_t i = 0; i + 2 < src.buf[0].size(); i += 3) {
            src.buf[0][i] = f.b;
            src.buf[0][i + 1] = f.g;
            src.buf[0][i + 2] = f.r;
        }
        const auto out = ConvertWhole(kRgb565, w, h, src, kRgb888, w, h, Params(3, 1, 0, 1), 0);
        double sum[3] = {0, 0, 0};
        for (int32_t i = 0; i < w * h; ++i) {
            const uint16_t v = Pixel565(out, static_cast<size_t>(i));
            sum[0] += v >> 11;
            sum[1] += (v >> 5) & 63;
            sum[2] += v & 31;
        }
        const double n = w * h;
        // A full channel cannot average 255 / 8 = 31.875, as 31 is the largest 5-bit value, so it
        // is expected at 31 and green at 63. The third colour gives 201 / 8 = 25.125, 37 / 4 =
        // 9.25 and 100 / 8 = 12.5.
        const double exact[3] = {f.r == 255 ? 31 : f.r / 8.0, f.g == 255 ? 63 : f.g / 4.0, f.b == 255 ? 31 : f.b / 8.0};
        for (int32_t k = 0; k < 3; ++k) {
            // The tolerance is 8 / 256 = 0.03125, so the sum over all 256 pixels may be off by 8
            // steps.
            EXPECT_NEAR(sum[k] / n, exact[k], 8.0 / n) << "channel " << k << " of " << int(f.r);
        }
    }
    // Half size of an image of 2 x 2 blocks equals 1:1 of the half image: same pixels, same order.
    std::mt19937 rng(9);
    Image small(kRgb888, 16, 8, rng), big(kRgb888, 32, 16, rng);
    // Each source pixel is repeated over a 2 x 2 block, so whichever of the four the scaled
    // routine samples, the colour is the same. Equal results then show that scaled and 1:1
    // conversions dither alike by destination position.
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 32; ++x) {
            memcpy(&big.buf[0][static_cast<size_t>(y) * big.pitch[0] + 3 * x],
                   &small.buf[0][static_cast<size_t>(y / 2) * small.pitch[0] + 3 * (x / 2)], 3);
        }
    }
    int32_t fixed = 0;
    const auto a = ConvertWhole(kRgb565, 16, 8, big, kRgb888, 32, 16, Params(3, 1, 0, 1), 0, &fixed);
    EXPECT_EQ(fixed, 1);
    const auto b = ConvertWhole(kRgb565, 16, 8, small, kRgb888, 16, 8, Params(3, 1, 0, 1), 0);
    EXPECT_EQ(a, b);
}

TEST(FixedRoutines, YyuvPixelsShareTheirGroupsChroma) {
    // Y 0 with neutral chroma is black (the negative sums clamp to 0); Y 255 is white.
    const int32_t w = 6, h = 2;
    std::mt19937 rng(4);
    Image src(kYYUV, w, h, rng);
    // Each group is two luma bytes followed by the chroma pair that both pixels use. The second
    // group swaps the luma of the first, so mixing up the two pixels shows.
    const uint8_t groups[3][4] = {{0, 255, 128, 128}, {255, 0, 128, 128}, {90, 90, 20, 230}};
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t g = 0; g < 3; ++g) {
            memcpy(&src.buf[0][static_cast<size_t>(y) * src.pitch[0] + 4 * g], groups[g], 4);
        }
    }
    int32_t fixed = 0;
    const auto out = ConvertWhole(kRgb565, w, h, src, kYYUV, w, h, Params(1), 0, &fixed);
    EXPECT_EQ(fixed, 1);
    for (int32_t y = 0; y < h; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        EXPECT_EQ(Pixel565(out, row + 0), 0x0000);
        EXPECT_EQ(Pixel565(out, row + 1), 0xffff);
        EXPECT_EQ(Pixel565(out, row + 2), 0xffff);
        EXPECT_EQ(Pixel565(out, row + 3), 0x0000);
        EXPECT_EQ(Pixel565(out, row + 4), Pixel565(out, row + 5)) << "equal luma, shared chroma";
        // The destination was filled with 0, so without this check two pixels that were never
        // written would pass as equal.
        EXPECT_NE(Pixel565(out, row + 4), 0x0000);
    }
    // Scaled or rotated YYUV is compiled: it still converts.
    for (const MPPParam& p : {Params(1), Params(3, 1, 3)}) {
        // From 6 x 2 into 4 x 6 both parameter sets scale, and the second also turns; comparing
        // two fills shows any pixel left out.
        const auto zero = ConvertWhole(kRgb565, 4, 6, src, kYYUV, w, h, p, 0x00);
        const auto ones = ConvertWhole(kRgb565, 4, 6, src, kYYUV, w, h, p, 0xff);
        EXPECT_EQ(zero, ones) << "every pixel written, flags " << p.flags;
    }
}

} // namespace
