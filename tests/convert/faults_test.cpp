// Converter behaviour at its edges, checked against the formulas of the conversion itself: code
// memory that cannot be made executable, destination origins, aspect fit, odd bands of packed and
// half-width chroma destinations, colour spaces of the fixed routines, narrow 16-bit channels,
// partial blocks, the kind-256 split, band heights and the adjustment limits.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "convert_fixture.h"

namespace {

using namespace convert_test;

constexpr uint32_t kGrey = 0x64000000u;
constexpr uint32_t kI420 = 0x50000811u;
constexpr uint32_t kNV21 = 0x70000002u;
constexpr uint32_t kYUYV = 0x50000010u;
constexpr uint32_t kYUYVSwapped = 0x50000110u; // kind 529: the group's two luma samples exchanged
constexpr uint32_t kRgb565 = 0x15000454u;
constexpr uint32_t kRgb444 = 0x15000333u;
constexpr uint32_t kI420Bt709Full = 0x50003811u;

MPPParam Params(int32_t kind, int32_t flags = 0) {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = 1;
    p.kind = kind;
    p.flags = flags;
    return p;
}

// One plane with guard bytes on both sides, filled with a marker.
struct Guarded {
    static constexpr size_t kGuard = 64;
    std::vector<uint8_t> bytes;
    size_t size;
    Guarded(size_t n, uint8_t fill) : bytes(n + 2 * kGuard, fill), size(n) {}
    uint8_t* data() { return bytes.data() + kGuard; }
    uint8_t at(size_t i) const { return bytes[kGuard + i]; }
    bool GuardsIntact(uint8_t fill) const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (bytes[i] != fill || bytes[kGuard + size + i] != fill) {
                return false;
            }
        }
        return true;
    }
};

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

// ---- Code memory ----

int RefuseExecute(void*, size_t, int) {
    return -1;
}

struct RefusedExecute {
    RefusedExecute() { MCodeSetProtect(RefuseExecute); }
    ~RefusedExecute() { MCodeSetProtect(nullptr); }
};

TEST(CodeMemory, RefusedExecutePermissionFailsCreateInEveryCompiler) {
    struct Case {
        const char* what;
        uint32_t dst;
        int32_t dw, dh;
        uint32_t src;
        int32_t sw, sh;
        MPPParam param;
    };
    MPPParam still = Params(256);
    still.chromaMode = 5;
    const Case cases[] = {
        {"per pixel", kYUYV, 64, 48, kNV21, 64, 48, Params(1)},
        {"per pixel 2 x 2", kYUYV, 100, 60, kNV21, 64, 48, Params(2)},
        {"fixed scale", kYUYV, 64, 48, kNV21, 64, 48, Params(2)},
        {"2 x 2", kRgb565, 64, 48, kI420, 64, 48, Params(3)},
        {"2 x 2 stretch", kRgb565, 100, 60, kI420, 64, 48, Params(3)},
        {"4 x 4 stretch", kI420, 100, 60, kI420, 64, 48, Params(3)},
        {"kind 256", kYUYV, 64, 48, kNV21, 64, 48, still},
    };
    for (const Case& c : cases) {
        {
            RefusedExecute refused;
            Handle handle;
            EXPECT_EQ(Create(handle, c.dst, c.dw, c.dh, c.src, c.sw, c.sh, c.param), -2) << c.what;
            EXPECT_EQ(handle.h, nullptr) << c.what;
        }
        Handle handle;
        EXPECT_EQ(Create(handle, c.dst, c.dw, c.dh, c.src, c.sw, c.sh, c.param), 0) << c.what;
    }
    // A fixed routine needs no code memory.
    RefusedExecute refused;
    Handle handle;
    EXPECT_EQ(Create(handle, 0x70000003u, 64, 48, kI420, 64, 48, Params(3)), 0);
}

TEST(CodeMemory, CompilersGiveBackTheBlockWhenItCannotBeMadeExecutable) {
    Conversion c = {kYUYV, 64, 48, kNV21, 64, 48, Params(1)};
    ParaPtr p = MakePara(c);
    ASSERT_NE(p, nullptr);
    RefusedExecute refused;
    EXPECT_EQ(Compile_AnyToAny(p.get()), -2);
    EXPECT_EQ(p->pipe.codeBlock, nullptr);
    EXPECT_EQ(p->pipe.routine, nullptr);
}

// ---- Destination origins ----

// Grey into grey at 1:1: destination pixel (x, y) is source pixel (x - ox, y - oy); pixels left of
// or above the planes do not exist and are not written.
TEST(DestinationOrigin, NegativeOriginsAreClippedToThePlanes) {
    const int32_t w = 16, h = 12;
    const std::vector<uint8_t> src = Random(static_cast<size_t>(w * h), 5);
    struct Case {
        int32_t kind, ox, oy;
    } cases[] = {{1, -3, -2}, {1, -1, -5}, {3, -4, -4}, {2, -2, -6}};
    for (const Case& c : cases) {
        MPPParam p = Params(c.kind);
        p.dstOriginX = c.ox;
        p.dstOriginY = c.oy;
        Handle handle;
        ASSERT_EQ(Create(handle, kGrey, w, h, kGrey, w, h, p), 0);
        for (const bool whole : {true, false}) {
            Guarded dst(static_cast<size_t>(w * h), 0xa5);
            uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
            uint8_t* sp[3] = {const_cast<uint8_t*>(src.data()), nullptr, nullptr};
            int32_t dpitch[3] = {w, 0, 0}, spitch[3] = {w, 0, 0};
            __tag_rect r = {-8, -8, w, h};
            ASSERT_EQ(MPProcess(handle.h, dp, whole ? nullptr : &r, dpitch, sp, spitch), 0);
            EXPECT_TRUE(dst.GuardsIntact(0xa5)) << "kind " << c.kind << " origin " << c.ox << "," << c.oy;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t sx = x - c.ox, sy = y - c.oy;
                    const bool inside = sx < w && sy < h;
                    const uint8_t expect = inside ? src[static_cast<size_t>(sy * w + sx)] : 0xa5;
                    ASSERT_EQ(dst.at(static_cast<size_t>(y * w + x)), expect)
                        << "kind " << c.kind << " at " << x << "," << y;
                }
            }
        }
    }
}

// Planes given at pixel (ox, oy): the same pixels as the image's own planes.
TEST(DestinationOrigin, ProcessExTakesPlanesAtAPixel) {
    const int32_t w = 16, h = 8;
    std::mt19937 rng(3);
    Image src(kI420, w, h, rng);
    Handle handle;
    ASSERT_EQ(Create(handle, kI420, w, h, kI420, w, h, Params(1)), 0);
    Image a(kI420, w, h, rng), b(kI420, w, h, rng);
    Restore(b, a.Bytes());
    __tag_rect r = {4, 2, 12, 6};
    ASSERT_EQ(MPProcess(handle.h, a.plane, &r, a.pitch, src.plane, src.pitch), 0);
    int32_t origin[2] = {4, 2};
    uint8_t* at[3] = {b.plane[0] + 2 * b.pitch[0] + 4, b.plane[1] + 1 * b.pitch[1] + 2,
                      b.plane[2] + 1 * b.pitch[2] + 2};
    ASSERT_EQ(MPProcessEx(handle.h, at, origin, &r, b.pitch, src.plane, src.pitch), 0);
    EXPECT_EQ(a.Bytes(), b.Bytes());
    // The converted pixels are the source's; the others are untouched.
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const bool in = x >= 4 && x < 12 && y >= 2 && y < 6;
            if (in) {
                ASSERT_EQ(b.plane[0][y * b.pitch[0] + x], src.plane[0][y * src.pitch[0] + x]) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(MPProcessEx(handle.h, at, nullptr, &r, b.pitch, src.plane, src.pitch), 2);
}

// ---- Aspect fit ----

TEST(AspectFit, LetterboxAndCropOfThePipelineBuilder) {
    // 640x480 into 480x480 with kind 3: letterbox keeps 480 * 480 / 640 = 360 rows, margin 60.
    MPPParam box = Params(3);
    box.aspectFit = 1;
    Handle a;
    ASSERT_EQ(Create(a, kI420, 480, 480, kI420, 640, 480, box), 0);
    const MPPPipeline* pa = a.h->pipeline[0];
    EXPECT_EQ(pa->dstOriginY, 60);
    EXPECT_EQ(pa->dstHeight, 360);
    EXPECT_EQ(pa->yStep, 0x15555u);
    EXPECT_EQ(pa->xStep, 0x15555u);
    // Crop keeps 480 of the 640 source columns from column 80; the x step becomes 1:1.
    MPPParam crop = Params(3);
    crop.aspectFit = 2;
    Handle b;
    ASSERT_EQ(Create(b, kI420, 480, 480, kI420, 640, 480, crop), 0);
    const MPPPipeline* pb = b.h->pipeline[0];
    EXPECT_EQ(pb->srcWidth, 480);
    EXPECT_EQ(pb->srcOriginX, 80);
    EXPECT_EQ(pb->xStep, 0x10000u);
}

// A very wide source into a small square: the letterbox keeps one row (it used to keep none and
// divide by the height of 0). With crop as well (fit 3) the pair may be refused, never crash.
TEST(AspectFit, VeryWideSourceKeepsARow) {
    const int32_t sw = 100, sh = 10, w = 8, h = 8;
    const std::vector<uint8_t> src = Random(static_cast<size_t>(sw * sh), 8);
    for (const int32_t fit : {1, 3}) {
        for (const int32_t kind : {1, 2, 3}) {
            MPPParam p = Params(kind);
            p.aspectFit = fit;
            Handle handle;
            const int32_t created = Create(handle, kGrey, w, h, kGrey, sw, sh, p);
            if (fit == 3 && created != 0) {
                EXPECT_EQ(handle.h, nullptr);
                continue;
            }
            ASSERT_EQ(created, 0) << "fit " << fit << " kind " << kind;
            const MPPPipeline* pipe = handle.h->pipeline[0];
            EXPECT_EQ(pipe->dstHeight, 1);
            // The margin (8 - 0 + 1) >> 1 = 4 leaves no row: one row, at 3 (kind 1), or at the margin
            // rounded down to the alignment of kinds 2 (2) and 3 (4).
            EXPECT_EQ(pipe->dstOriginY, kind == 1 ? 3 : kind == 2 ? 2 : 0);
            EXPECT_GE(pipe->dstOriginY, 0);
            EXPECT_LE(pipe->dstOriginY + pipe->dstHeight, h);
            Guarded dst(static_cast<size_t>(w * h), 0x5a);
            uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
            uint8_t* sp[3] = {const_cast<uint8_t*>(src.data()), nullptr, nullptr};
            int32_t dpitch[3] = {w, 0, 0}, spitch[3] = {sw, 0, 0};
            const int32_t rc = MPProcess(handle.h, dp, nullptr, dpitch, sp, spitch);
            EXPECT_TRUE(rc == 0 || rc == 2);
            EXPECT_TRUE(dst.GuardsIntact(0x5a));
            // Rows outside the letterbox are untouched.
            for (int32_t y = 0; y < h; ++y) {
                if (y >= pipe->dstOriginY && y < pipe->dstOriginY + pipe->dstHeight) {
                    continue;
                }
                for (int32_t x = 0; x < w; ++x) {
                    ASSERT_EQ(dst.at(static_cast<size_t>(y * w + x)), 0x5a) << x << "," << y;
                }
            }
        }
    }
}

// ---- Packed 4:2:2 destinations at odd columns ----

// Luma byte of destination pixel x in a packed 4:2:2 row: group x / 2; in a luma-swapped group the
// even pixel's sample is the group's second luma byte.
size_t LumaByte(int32_t x, bool swapped) {
    const size_t group = static_cast<size_t>(x / 2) * 4;
    const bool second = (x & 1) != swapped;
    return group + (second ? 2 : 0);
}

// Grey into packed 4:2:2, mirrored or turned, at odd widths: each destination pixel holds the luma
// of the source pixel the flags map it to, in its own slot; nothing is written outside the plane.
TEST(PackedDestination, MirroredAndTurnedLumaLandsInItsSlot) {
    struct Case {
        uint32_t code;
        int32_t flags, w, h;
    } cases[] = {{kYUYVSwapped, 2, 7, 5}, {kYUYVSwapped, 3, 7, 6}, {kYUYVSwapped, 1, 7, 6}, {kYUYVSwapped, 0, 7, 5},
                 {kYUYV, 2, 7, 5},        {kYUYV, 3, 7, 6},        {kYUYVSwapped, 2, 8, 5}, {kYUYVSwapped, 3, 9, 4}};
    for (const Case& c : cases) {
        const bool t = (c.flags & 1) != 0;
        const int32_t sw = t ? c.h : c.w, sh = t ? c.w : c.h;
        const std::vector<uint8_t> src = Random(static_cast<size_t>(sw * sh), 11u + static_cast<uint32_t>(c.flags));
        Handle handle;
        ASSERT_EQ(Create(handle, c.code, c.w, c.h, kGrey, sw, sh, Params(1, c.flags)), 0);
        const int32_t pitch = (c.w + 1) / 2 * 4;
        Guarded dst(static_cast<size_t>(pitch * c.h), 0x33);
        uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
        uint8_t* sp[3] = {const_cast<uint8_t*>(src.data()), nullptr, nullptr};
        int32_t dpitch[3] = {pitch, 0, 0}, spitch[3] = {sw, 0, 0};
        ASSERT_EQ(MPProcess(handle.h, dp, nullptr, dpitch, sp, spitch), 0);
        EXPECT_TRUE(dst.GuardsIntact(0x33)) << std::hex << c.code << std::dec << " flags " << c.flags;
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < c.w; ++x) {
                // Flip, then mirror, then transpose, within the destination area.
                int32_t mx = (c.flags & 2) ? c.w - 1 - x : x;
                int32_t my = (c.flags & 4) ? c.h - 1 - y : y;
                const int32_t sx = t ? my : mx, sy = t ? mx : my;
                const size_t at = static_cast<size_t>(y * pitch) + LumaByte(x, c.code == kYUYVSwapped);
                ASSERT_EQ(dst.at(at), src[static_cast<size_t>(sy * sw + sx)])
                    << std::hex << c.code << std::dec << " flags " << c.flags << " at " << x << "," << y;
            }
        }
    }
}

constexpr uint32_t kYYUV = 0x70000008u; // Y0 Y1 U V

// Luma byte of pixel x in a YYUV row: group x / 2 holds its two luma samples first.
size_t YyuvLuma(int32_t x) {
    return static_cast<size_t>(x / 2) * 4 + static_cast<size_t>(x & 1);
}

// YYUV into grey and grey into YYUV, every kind, upright, mirrored and turned, odd widths included:
// the odd pixels' luma is byte 1 of their group (not the U byte).
TEST(Yyuv, OddPixelsTakeTheirOwnLuma) {
    for (const int32_t kind : {1, 2, 3, 256}) {
        for (const int32_t flags : {0, 2, 3, 1}) {
            const bool t = (flags & 1) != 0;
            // Kinds 2 and 3 convert whole 2 x 2 blocks: an even width for them, odd for the others.
            const int32_t w = kind == 2 || kind == 3 ? 8 : 7, h = 6;
            const int32_t sw = t ? h : w, sh = t ? w : h;
            // Grey destination from a YYUV source.
            {
                const int32_t spitch = (sw + 1) / 2 * 4;
                const std::vector<uint8_t> src = Random(static_cast<size_t>(spitch * sh), 41u + static_cast<uint32_t>(flags));
                Handle handle;
                MPPParam p = Params(kind, flags);
                ASSERT_EQ(Create(handle, kGrey, w, h, kYYUV, sw, sh, p), 0) << "kind " << kind << " flags " << flags;
                Guarded dst(static_cast<size_t>(w * h), 0x44);
                uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
                uint8_t* sp[3] = {const_cast<uint8_t*>(src.data()), nullptr, nullptr};
                int32_t dpitch[3] = {w, 0, 0}, sps[3] = {spitch, 0, 0};
                ASSERT_EQ(MPProcess(handle.h, dp, nullptr, dpitch, sp, sps), 0);
                EXPECT_TRUE(dst.GuardsIntact(0x44)) << "kind " << kind << " flags " << flags;
                for (int32_t y = 0; y < h; ++y) {
                    for (int32_t x = 0; x < w; ++x) {
                        const int32_t mx = (flags & 2) ? w - 1 - x : x;
                        const int32_t sx = t ? y : mx, sy = t ? mx : y;
                        ASSERT_EQ(dst.at(static_cast<size_t>(y * w + x)), src[static_cast<size_t>(sy * spitch) + YyuvLuma(sx)])
                            << "from YYUV, kind " << kind << " flags " << flags << " at " << x << "," << y;
                    }
                }
            }
            // YYUV destination from a grey source.
            {
                const std::vector<uint8_t> src = Random(static_cast<size_t>(sw * sh), 43u + static_cast<uint32_t>(flags));
                Handle handle;
                ASSERT_EQ(Create(handle, kYYUV, w, h, kGrey, sw, sh, Params(kind, flags)), 0);
                const int32_t pitch = (w + 1) / 2 * 4;
                Guarded dst(static_cast<size_t>(pitch * h), 0x44);
                uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
                uint8_t* sp[3] = {const_cast<uint8_t*>(src.data()), nullptr, nullptr};
                int32_t dpitch[3] = {pitch, 0, 0}, sps[3] = {sw, 0, 0};
                ASSERT_EQ(MPProcess(handle.h, dp, nullptr, dpitch, sp, sps), 0);
                EXPECT_TRUE(dst.GuardsIntact(0x44)) << "kind " << kind << " flags " << flags;
                for (int32_t y = 0; y < h; ++y) {
                    for (int32_t x = 0; x < w; ++x) {
                        const int32_t mx = (flags & 2) ? w - 1 - x : x;
                        const int32_t sx = t ? y : mx, sy = t ? mx : y;
                        const size_t row = static_cast<size_t>(y * pitch);
                        ASSERT_EQ(dst.at(row + YyuvLuma(x)), src[static_cast<size_t>(sy * sw + sx)])
                            << "into YYUV, kind " << kind << " flags " << flags << " at " << x << "," << y;
                        ASSERT_EQ(dst.at(row + static_cast<size_t>(x / 2) * 4 + 2), 128);
                        ASSERT_EQ(dst.at(row + static_cast<size_t>(x / 2) * 4 + 3), 128);
                    }
                }
            }
        }
    }
}

// I420 into packed 4:2:2 (kind 1) and through the still-image split (kind 256), for rectangles with
// odd left edges: pixel x's chroma is the chroma of source column x / 2, in group x / 2.
TEST(PackedDestination, OddLeftEdgesKeepChromaWithItsGroup) {
    const int32_t w = 16, h = 8;
    std::mt19937 rng(21);
    Image src(kI420, w, h, rng);
    MPPParam still = Params(256);
    still.chromaMode = 5;
    struct Case {
        MPPParam param;
        __tag_rect r;
    } cases[] = {{Params(1), {3, 0, 12, 4}}, {Params(1), {1, 1, 16, 8}}, {Params(1), {5, 2, 6, 3}},
                 {still, {3, 0, 16, 8}},     {still, {1, 3, 15, 8}},     {Params(1, 2), {3, 0, 12, 4}}};
    for (const Case& c : cases) {
        Handle handle;
        ASSERT_EQ(Create(handle, kYUYV, w, h, kI420, w, h, c.param), 0);
        const int32_t pitch = w * 2;
        Guarded dst(static_cast<size_t>(pitch * h), 0x77);
        uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
        int32_t dpitch[3] = {pitch, 0, 0};
        __tag_rect r = c.r;
        ASSERT_EQ(MPProcess(handle.h, dp, &r, dpitch, src.plane, src.pitch), 0);
        EXPECT_TRUE(dst.GuardsIntact(0x77));
        const bool mirror = (c.param.flags & 2) != 0;
        for (int32_t y = c.r.top; y < c.r.bottom; ++y) {
            for (int32_t x = c.r.left; x < c.r.right; ++x) {
                const int32_t sx = mirror ? w - 1 - x : x;
                const size_t g = static_cast<size_t>(y * pitch + (x / 2) * 4);
                ASSERT_EQ(dst.at(g + static_cast<size_t>((x & 1) * 2)), src.plane[0][y * src.pitch[0] + sx])
                    << "luma " << x << "," << y << " kind " << c.param.kind;
                const uint8_t u = src.plane[1][(y / 2) * src.pitch[1] + sx / 2];
                const uint8_t v = src.plane[2][(y / 2) * src.pitch[2] + sx / 2];
                if (!mirror || (x & 1) == (sx & 1)) {
                    ASSERT_EQ(dst.at(g + 1), u) << "U " << x << "," << y << " kind " << c.param.kind;
                    ASSERT_EQ(dst.at(g + 3), v) << "V " << x << "," << y << " kind " << c.param.kind;
                }
            }
        }
        // Outside the rectangle nothing changed.
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const bool in = x >= c.r.left && x < c.r.right && y >= c.r.top && y < c.r.bottom;
                if (!in && (x / 2 < c.r.left / 2 || x / 2 > (c.r.right - 1) / 2 || y < c.r.top || y >= c.r.bottom)) {
                    ASSERT_EQ(dst.at(static_cast<size_t>(y * pitch + x * 2)), 0x77) << x << "," << y;
                }
            }
        }
    }
}

// I420 into I420 (kind 1 and the kind-256 split) flipped, mirrored and turned at odd sizes, for the
// whole image and rectangles with odd edges: every chroma sample that the rectangle reaches is the
// chroma of one of the source pixels that its own 2 x 2 destination pixels (inside the rectangle)
// come from, and nothing is written outside the planes.
TEST(PlanarDestination, ReversedOddSizesKeepChromaWithItsRows) {
    for (const int32_t kind : {1, 256}) {
      for (const __tag_rect& req : {__tag_rect{0, 0, 7, 5}, __tag_rect{0, 1, 7, 5}, __tag_rect{1, 1, 6, 4}}) {
        for (const int32_t flags : {4, 6, 1, 3, 5, 7}) {
            const bool t = (flags & 1) != 0;
            const int32_t w = 7, h = 5;
            const int32_t sw = t ? h : w, sh = t ? w : h;
            const int32_t scw = (sw + 1) / 2, sch = (sh + 1) / 2, cw = (w + 1) / 2, chh = (h + 1) / 2;
            const std::vector<uint8_t> sy = Random(static_cast<size_t>(sw * sh), 51);
            const std::vector<uint8_t> su = Random(static_cast<size_t>(scw * sch), 52);
            const std::vector<uint8_t> sv = Random(static_cast<size_t>(scw * sch), 53);
            Handle handle;
            ASSERT_EQ(Create(handle, kI420, w, h, kI420, sw, sh, Params(kind, flags)), 0);
            Guarded y(static_cast<size_t>(w * h), 0x11), u(static_cast<size_t>(cw * chh), 0x11),
                v(static_cast<size_t>(cw * chh), 0x11);
            uint8_t* dp[3] = {y.data(), u.data(), v.data()};
            uint8_t* sp[3] = {const_cast<uint8_t*>(sy.data()), const_cast<uint8_t*>(su.data()),
                              const_cast<uint8_t*>(sv.data())};
            int32_t dpitch[3] = {w, cw, cw}, spitch[3] = {sw, scw, scw};
            __tag_rect r = req;
            ASSERT_EQ(MPProcess(handle.h, dp, &r, dpitch, sp, spitch), 0);
            const std::string what = "kind " + std::to_string(kind) + " flags " + std::to_string(flags) + " top " +
                                     std::to_string(req.top) + " left " + std::to_string(req.left);
            auto inside = [&](int32_t x, int32_t yy) {
                return x >= req.left && x < req.right && yy >= req.top && yy < req.bottom;
            };
            EXPECT_TRUE(y.GuardsIntact(0x11) && u.GuardsIntact(0x11) && v.GuardsIntact(0x11)) << what;
            // Source pixel of destination pixel (x, yy): flip, then mirror, then transpose.
            auto source = [&](int32_t x, int32_t yy, int32_t* sx, int32_t* syy) {
                const int32_t mx = (flags & 2) ? w - 1 - x : x, my = (flags & 4) ? h - 1 - yy : yy;
                *sx = t ? my : mx;
                *syy = t ? mx : my;
            };
            for (int32_t yy = 0; yy < h; ++yy) {
                for (int32_t x = 0; x < w; ++x) {
                    int32_t sx, syy;
                    source(x, yy, &sx, &syy);
                    ASSERT_EQ(y.at(static_cast<size_t>(yy * w + x)),
                              inside(x, yy) ? sy[static_cast<size_t>(syy * sw + sx)] : 0x11)
                        << what;
                }
            }
            for (int32_t cy = 0; cy < chh; ++cy) {
                for (int32_t cx = 0; cx < cw; ++cx) {
                    bool found = false, reached = false;
                    for (int32_t k = 0; k < 4 && !found; ++k) {
                        const int32_t x = 2 * cx + (k & 1), yy = 2 * cy + (k >> 1);
                        if (x >= w || yy >= h || !inside(x, yy)) {
                            continue;
                        }
                        reached = true;
                        int32_t sx, syy;
                        source(x, yy, &sx, &syy);
                        const size_t at = static_cast<size_t>((syy / 2) * scw + sx / 2);
                        found = u.at(static_cast<size_t>(cy * cw + cx)) == su[at] &&
                                v.at(static_cast<size_t>(cy * cw + cx)) == sv[at];
                    }
                    if (!reached) {
                        EXPECT_EQ(u.at(static_cast<size_t>(cy * cw + cx)), 0x11) << what;
                    } else {
                        EXPECT_TRUE(found) << what << " chroma " << cx << "," << cy;
                    }
                }
            }
        }
      }
    }
}

// ---- Colour ----

// Flat I420 Y 100, U 128, V 200 into RGB565 with dither (the fixed routine's pair): the channels'
// averages follow the YUV to RGB set of the source's colour space.
TEST(Colour, FixedI420ToRgb565HonoursTheColourSpace) {
    struct Case {
        uint32_t code;
        double r, g, b; // 8-bit values from the colour space's set
    } cases[] = {
        // BT.601 studio: (76605 Y + 105048 V - 14671780) / 65536 ...
        {kI420, (76605.0 * 100 + 105048.0 * 200 - 14671780) / 65536,
         (76605.0 * 100 - 53510.0 * 200 - 25788.0 * 128 + 8924535) / 65536,
         (76605.0 * 100 + 132796.0 * 128 - 18223517) / 65536},
        // BT.709 full: (65536 Y + 103206 V - 13210380) / 65536 ...
        {kI420Bt709Full, (65536.0 * 100 + 103206.0 * 200 - 13210380) / 65536,
         (65536.0 * 100 - 30677.0 * 200 - 12275.0 * 128 + 5497894) / 65536,
         (65536.0 * 100 + 121609.0 * 128 - 15565901) / 65536},
    };
    const int32_t w = 16, h = 8;
    for (const Case& c : cases) {
        std::mt19937 rng(2);
        Image src(c.code, w, h, rng);
        std::fill(src.buf[0].begin(), src.buf[0].end(), 100);
        std::fill(src.buf[1].begin(), src.buf[1].end(), 128);
        std::fill(src.buf[2].begin(), src.buf[2].end(), 200);
        MPPParam p = Params(3);
        p.dither = 1;
        Handle handle;
        ASSERT_EQ(Create(handle, kRgb565, w, h, c.code, w, h, p), 0);
        Image dst(kRgb565, w, h, rng);
        ASSERT_EQ(MPProcess(handle.h, dst.plane, nullptr, dst.pitch, src.plane, src.pitch), 0);
        double sum[3] = {0, 0, 0};
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                uint16_t v;
                memcpy(&v, dst.plane[0] + y * dst.pitch[0] + 2 * x, 2);
                sum[0] += v >> 11;
                sum[1] += (v >> 5) & 63;
                sum[2] += v & 31;
            }
        }
        const double n = w * h;
        EXPECT_NEAR(sum[0] / n, c.r / 8, 1.0) << std::hex << c.code;
        EXPECT_NEAR(sum[1] / n, c.g / 4, 1.0) << std::hex << c.code;
        EXPECT_NEAR(sum[2] / n, c.b / 8, 1.0) << std::hex << c.code;
    }
}

// 16-bit RGB with 4-bit channels (0x15000333): each channel is the top 4 bits of its 8-bit value.
TEST(Colour, NarrowSixteenBitChannels) {
    const int32_t w = 8, h = 4;
    struct Flat {
        uint8_t y, u, v;
        uint16_t expect;
    } flats[] = {
        {235, 128, 128, 0x0fff},
        {16, 128, 128, 0x0000},
        // BT.601 studio: R 213.6, G 39.4, B 98.2 -> 13, 2, 6.
        {100, 128, 200, 0x0d26},
    };
    for (const int32_t kind : {1, 3}) {
        for (const Flat& f : flats) {
            std::mt19937 rng(6);
            Image src(kI420, w, h, rng);
            std::fill(src.buf[0].begin(), src.buf[0].end(), f.y);
            std::fill(src.buf[1].begin(), src.buf[1].end(), f.u);
            std::fill(src.buf[2].begin(), src.buf[2].end(), f.v);
            Handle handle;
            ASSERT_EQ(Create(handle, kRgb444, w, h, kI420, w, h, Params(kind)), 0);
            Image dst(kRgb444, w, h, rng);
            ASSERT_EQ(MPProcess(handle.h, dst.plane, nullptr, dst.pitch, src.plane, src.pitch), 0);
            for (int32_t i = 0; i < w * h; ++i) {
                uint16_t v;
                memcpy(&v, dst.plane[0] + (i / w) * dst.pitch[0] + 2 * (i % w), 2);
                ASSERT_EQ(v, f.expect) << "kind " << kind << " Y " << int{f.y} << " pixel " << i;
            }
        }
    }
}

TEST(Colour, BrightnessAbove128IsLimitedTo128) {
    const int32_t w = 8, h = 4;
    const std::vector<uint8_t> src = Random(static_cast<size_t>(w * h), 9);
    auto convert = [&](int32_t brightness) {
        MPPParam p = Params(1);
        p.brightness = brightness;
        Handle handle;
        EXPECT_EQ(Create(handle, kGrey, w, h, kGrey, w, h, p), 0);
        std::vector<uint8_t> dst(static_cast<size_t>(w * h), 0);
        uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
        uint8_t* sp[3] = {const_cast<uint8_t*>(src.data()), nullptr, nullptr};
        int32_t pitch[3] = {w, 0, 0};
        EXPECT_EQ(MPProcess(handle.h, dp, nullptr, pitch, sp, pitch), 0);
        return dst;
    };
    EXPECT_EQ(convert(200), convert(128));
    EXPECT_EQ(convert(-200), convert(-128));
    EXPECT_NE(convert(128), convert(100));
}

// ---- Partial blocks ----

// Kinds 2 to 4 whose routine converts whole blocks refuse a rectangle with a partial block (or a
// block that starts at an odd chroma position) instead of leaving part of it unconverted.
TEST(PartialBlocks, BlockRoutinesRefuseRectanglesOffTheirBlocks) {
    struct Case {
        uint32_t dst;
        int32_t dw, dh;
        uint32_t src;
        int32_t kind;
    } cases[] = {{kRgb565, 16, 8, kI420, 3}, {kRgb565, 24, 12, kI420, 3}, {kI420, 24, 12, kI420, 3},
                 {kYUYV, 16, 8, kNV21, 2}};
    for (const Case& c : cases) {
        std::mt19937 rng(4);
        Image src(c.src, 16, 8, rng);
        Handle handle;
        ASSERT_EQ(Create(handle, c.dst, c.dw, c.dh, c.src, 16, 8, Params(c.kind)), 0);
        Image dst(c.dst, c.dw, c.dh, rng);
        const std::vector<uint8_t> before = dst.Bytes();
        for (const __tag_rect& r : {__tag_rect{0, 0, 15, 8}, __tag_rect{1, 0, 16, 8}, __tag_rect{0, 1, 16, 8},
                                    __tag_rect{0, 0, 16, 7}}) {
            __tag_rect q = r;
            EXPECT_EQ(MPProcess(handle.h, dst.plane, &q, dst.pitch, src.plane, src.pitch), 2)
                << std::hex << c.dst << std::dec << " kind " << c.kind << " rect " << r.left << "," << r.top << ","
                << r.right << "," << r.bottom;
            EXPECT_EQ(dst.Bytes(), before);
        }
        __tag_rect whole = {0, 0, 16, 8};
        EXPECT_EQ(MPProcess(handle.h, dst.plane, &whole, dst.pitch, src.plane, src.pitch), 0);
        EXPECT_NE(dst.Bytes(), before);
    }
}

// ---- Bands and the kind-256 split, seen through a recording routine ----

struct Recorded {
    const MPPPipeline* pipe;
    __tag_rect scan;
};
std::vector<Recorded> g_calls;

void Record(const __tag_rect* scan, const int32_t*, const int32_t*, uint8_t* const*, uint8_t* const*,
            MPPPipeline* pipe) {
    g_calls.push_back({pipe, *scan});
}

// Replaces the routines of a handle's pipelines by the recorder while it lives.
struct Recording {
    MPPHandle* h;
    MPPRoutine routine[3] = {};
    int32_t fixed[3] = {};
    explicit Recording(MPPHandle* handle) : h(handle) {
        g_calls.clear();
        for (int i = 0; i < 3; ++i) {
            if (h->pipeline[i] != nullptr) {
                routine[i] = h->pipeline[i]->routine;
                fixed[i] = h->pipeline[i]->fixed;
                h->pipeline[i]->routine = Record;
                h->pipeline[i]->fixed = 1;
            }
        }
    }
    ~Recording() {
        for (int i = 0; i < 3; ++i) {
            if (h->pipeline[i] != nullptr) {
                h->pipeline[i]->routine = routine[i];
                h->pipeline[i]->fixed = fixed[i];
            }
        }
    }
};

bool Same(const __tag_rect& a, const __tag_rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(KindSplit, CoreAndStripsOfTheRequest) {
    const int32_t w = 64, h = 48;
    std::mt19937 rng(1);
    Image src(kGrey, w, h, rng), dst(kGrey, w, h, rng);
    struct Case {
        int32_t chromaMode;
        __tag_rect req;
        int32_t corePipe; // -1: none
        __tag_rect core;
        std::vector<__tag_rect> strips;
    };
    const std::vector<Case> cases = {
        // Aligned buffers, chroma mode 0: core {4, 4, 64, 48}; top and left strips.
        {0, {0, 0, 64, 48}, 2, {4, 4, 64, 48}, {{0, 0, 64, 4}, {0, 4, 4, 48}}},
        // Chroma mode 5: the core is the whole request.
        {5, {0, 0, 64, 48}, 2, {0, 0, 64, 48}, {}},
        // Odd edges: ((3 + 4) / 4) * 4 = 4, (61 / 4) * 4 = 60; all four strips.
        {0, {3, 1, 61, 47}, 2, {4, 4, 60, 44}, {{3, 1, 61, 4}, {3, 44, 61, 47}, {3, 4, 4, 44}, {60, 4, 61, 44}}},
        // A request of width 1 leaves the core empty: strips only.
        {0, {5, 0, 6, 48}, -1, {}, {{5, 0, 6, 4}, {5, 4, 6, 48}}},
    };
    for (const Case& c : cases) {
        MPPParam p = Params(256);
        p.chromaMode = c.chromaMode;
        Handle handle;
        ASSERT_EQ(Create(handle, kGrey, w, h, kGrey, w, h, p), 0);
        Recording rec(handle.h);
        __tag_rect r = c.req;
        ASSERT_EQ(MPProcess(handle.h, dst.plane, &r, dst.pitch, src.plane, src.pitch), 0);
        size_t k = 0;
        if (c.corePipe >= 0) {
            ASSERT_GE(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].pipe, handle.h->pipeline[c.corePipe]);
            EXPECT_TRUE(Same(g_calls[0].scan, c.core))
                << g_calls[0].scan.left << "," << g_calls[0].scan.top << "," << g_calls[0].scan.right << ","
                << g_calls[0].scan.bottom;
            k = 1;
        }
        ASSERT_EQ(g_calls.size(), k + c.strips.size());
        for (size_t i = 0; i < c.strips.size(); ++i) {
            EXPECT_EQ(g_calls[k + i].pipe, handle.h->pipeline[0]);
            EXPECT_TRUE(Same(g_calls[k + i].scan, c.strips[i])) << "strip " << i;
        }
    }
    // Unaligned planes take the 2-aligned core of the second pipeline.
    MPPParam p = Params(256);
    Handle handle;
    ASSERT_EQ(Create(handle, kGrey, w, h, kGrey, w, h, p), 0);
    Recording rec(handle.h);
    uint8_t* odd[3] = {dst.plane[0] + 1, nullptr, nullptr};
    __tag_rect r = {1, 1, 61, 47};
    ASSERT_EQ(MPProcess(handle.h, odd, &r, dst.pitch, src.plane, src.pitch), 0);
    ASSERT_GE(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].pipe, handle.h->pipeline[1]);
    EXPECT_TRUE(Same(g_calls[0].scan, __tag_rect{2, 2, 60, 46}));
}

TEST(Bands, TransposedRequestsRunInBandsOfTheChromaMode) {
    std::mt19937 rng(1);
    struct Case {
        int32_t chromaMode, rows;
        std::vector<int32_t> heights;
    } cases[] = {{3, 100, {32, 32, 32, 4}}, {4, 100, {64, 36}}, {0, 32, {32}}, {3, 33, {32, 1}}};
    for (const Case& c : cases) {
        const int32_t w = 20;
        MPPParam p = Params(1, 1);
        p.chromaMode = c.chromaMode;
        Handle handle;
        ASSERT_EQ(Create(handle, kGrey, w, c.rows, kGrey, c.rows, w, p), 0);
        Image src(kGrey, c.rows, w, rng), dst(kGrey, w, c.rows, rng);
        Recording rec(handle.h);
        ASSERT_EQ(MPProcess(handle.h, dst.plane, nullptr, dst.pitch, src.plane, src.pitch), 0);
        ASSERT_EQ(g_calls.size(), c.heights.size()) << "chroma mode " << c.chromaMode;
        int32_t top = 0;
        for (size_t i = 0; i < c.heights.size(); ++i) {
            // Destination rows are scan columns.
            EXPECT_TRUE(Same(g_calls[i].scan, __tag_rect{top, 0, top + c.heights[i], w})) << "band " << i;
            top += c.heights[i];
        }
    }
}

} // namespace
