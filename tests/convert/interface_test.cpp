// Converter interface: handles, the kind-256 split, bands and the fixed two-plane routines.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "convert_fixture.h"

namespace {

using namespace convert_test;

// The two codes differ in the order of the interleaved chroma bytes: V comes first in NV21 and U
// first in NV12.
constexpr uint32_t kNV21 = 0x70000002u;
constexpr uint32_t kNV12 = 0x70000003u;
constexpr uint32_t kYUYV = 0x50000010u;
constexpr uint32_t kI420 = 0x50000811u;
constexpr uint32_t kGrey = 0x64000000u;

// The parameters of the still-image path.
MPPParam StillParams() {
    // Kind 256 asks for the split into core and border pipelines. Fields not named here stay zero,
    // so there is no flip, no transposition and no dither.
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = 1;
    p.chromaMode = 5;
    p.kind = 256;
    p.aspectFit = 1;
    return p;
}

// An image whose planes start `shift` bytes into their buffers (to unalign them).
struct Shifted {
    Image img;
    uint8_t* plane[3] = {};
    // Offsets are noted before the buffers grow, because inserting into a vector may move its
    // storage and leave the old plane pointers dangling.
    Shifted(uint32_t code, int32_t w, int32_t h, std::mt19937& rng, int32_t shift) : img(code, w, h, rng) {
        // Planes 1 and 2 of the two-plane layouts share one buffer: find each plane's buffer and
        // offset first, then shift every buffer once.
        int32_t which[3] = {-1, -1, -1};
        size_t at[3] = {};
        for (int i = 0; i < 3; ++i) {
            for (int b = 0; b < 3 && img.plane[i] != nullptr; ++b) {
                const uint8_t* d = img.buf[b].data();
                // The range is half open, so a plane belongs to a buffer only if its first byte
                // lies inside it. A null plane is never looked up, keeps which at -1 and stays
                // null.
                if (!img.buf[b].empty() && img.plane[i] >= d && img.plane[i] < d + img.buf[b].size()) {
                    which[i] = b;
                    at[i] = static_cast<size_t>(img.plane[i] - d);
                }
            }
        }
        // The shift goes in once per buffer and not once per plane. Otherwise the chroma buffer
        // shared by planes 1 and 2 would move twice.
        for (auto& b : img.buf) {
            if (!b.empty()) {
                b.insert(b.begin(), static_cast<size_t>(shift), 0);
            }
        }
        for (int i = 0; i < 3; ++i) {
            if (which[i] >= 0) {
                // With a shift of 1, NV21 chroma planes at offsets 1 (U) and 0 (V) end up at 2 and
                // 1, so the interleaving is kept.
                plane[i] = img.buf[which[i]].data() + at[i] + shift;
                img.plane[i] = plane[i];
            }
        }
    }
};

// Both formats get the same size, so this converts at 1:1. The parameters are taken by value,
// which keeps anything the converter writes into them away from the caller. The result is the
// error of the creation, or else that of the processing.
int32_t Convert(uint32_t dstCode, Image& dst, uint32_t srcCode, Image& src, int32_t w, int32_t h, MPPParam param,
                const __tag_rect* rect = nullptr) {
    MPPImageFormat df = {dstCode, w, h, nullptr};
    MPPImageFormat sf = {srcCode, w, h, nullptr};
    MPPHandle* handle = nullptr;
    int32_t rc = MPPCreate(&df, &sf, &param, &handle);
    if (rc != 0) {
        return rc;
    }
    // Processing gets its own copy, since the caller's rectangle is const and is used again for a
    // second conversion.
    __tag_rect r = rect != nullptr ? *rect : __tag_rect{0, 0, w, h};
    rc = MPProcess(handle, dst.plane, &r, dst.pitch, src.plane, src.pitch);
    MPPDestroy(handle);
    return rc;
}

// NV21 into YUYV and back gives the frame back exactly, aligned or not, for sizes with and without
// a whole core.
TEST(ConverterInterface, TwoPlaneToPackedAndBackIsLossless) {
    struct Case {
        int32_t w, h, shift;
    } cases[] = {{64, 48, 0}, {64, 48, 1}, {62, 46, 0}, {30, 18, 2}, {2, 2, 0}, {130, 6, 0}};
    for (const Case& c : cases) {
        // The seed comes from the case itself, so a failing case repeats with the same picture: 64
        // x 48 with shift 0 gives 8432.
        std::mt19937 rng(static_cast<uint32_t>(c.w * 131 + c.h + c.shift));
        Shifted nv21(kNV21, c.w, c.h, rng, c.shift);
        Shifted yuyv(kYUYV, c.w, c.h, rng, c.shift);
        Shifted back(kNV21, c.w, c.h, rng, c.shift);
        const auto original = nv21.img.Bytes();
        // The trip loses nothing because each NV21 chroma row is repeated on two YUYV rows, and
        // the way back then finds equal values in both.
        ASSERT_EQ(Convert(kYUYV, yuyv.img, kNV21, nv21.img, c.w, c.h, StillParams()), 0);
        ASSERT_EQ(Convert(kNV21, back.img, kYUYV, yuyv.img, c.w, c.h, StillParams()), 0);
        EXPECT_EQ(back.img.Bytes(), original) << c.w << "x" << c.h << " shift " << c.shift;
        // Packed luma and chroma where they should be.
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < c.w; ++x) {
                // Two pixels share a group of four bytes. For x = 5 the group starts at byte 8,
                // and its luma is at 8 + 2 = 10.
                const uint8_t* p = yuyv.img.plane[0] + y * yuyv.img.pitch[0] + (x / 2) * 4;
                ASSERT_EQ(p[(x & 1) * 2], nv21.img.plane[0][y * nv21.img.pitch[0] + x]);
                // plane[2] points at V, the first byte of each NV21 pair, so U is one byte further
                // on. Dividing y by 2 makes two luma rows read the same chroma row.
                const uint8_t* uv = nv21.img.plane[2] + (y / 2) * nv21.img.pitch[2] + (x / 2) * 2;
                ASSERT_EQ(p[1], uv[1]); // U
                ASSERT_EQ(p[3], uv[0]); // V
            }
        }
    }
}

// The split into core and strips converts as one kind-1 pipeline does, for request rectangles that
// start on a chroma column (the per-pixel routine places chroma relative to the band start).
TEST(ConverterInterface, KindSplitMatchesSinglePipeline) {
    const int32_t w = 40, h = 24;
    // Each left edge is even, as the chroma columns need, while the tops may be odd. The set
    // includes a strip two pixels wide, a single row, and a rectangle that overhangs the image on
    // all four sides.
    const __tag_rect rects[] = {{0, 0, w, h}, {2, 3, 38, 21}, {6, 0, 8, h}, {0, 7, w, 8}, {-4, -4, w + 9, h + 9}};
    for (int32_t mode : {3, 5}) {
        for (const __tag_rect& r : rects) {
            std::mt19937 rng(7);
            Image src(kNV21, w, h, rng);
            Image a(kYUYV, w, h, rng);
            // Both outputs start with equal bytes, so a byte that one conversion writes outside
            // the request shows as a difference too.
            Image b = a;
            // Copying an image copies its buffers, but the copied plane pointers still name a's
            // memory. Without this line both conversions would write into a.
            b.plane[0] = b.buf[0].data();
            MPPParam split = StillParams();
            split.chromaMode = mode;
            // The copy is taken after the mode is set, so the two runs differ in the kind alone.
            MPPParam single = split;
            single.kind = 1;
            ASSERT_EQ(Convert(kYUYV, a, kNV21, src, w, h, split, &r), 0);
            ASSERT_EQ(Convert(kYUYV, b, kNV21, src, w, h, single, &r), 0);
            const auto ab = a.Bytes(), bb = b.Bytes();
            // Looking for the first differing byte gives a short message that points at the fault,
            // instead of a dump of two whole images.
            size_t first = 0;
            while (first < ab.size() && ab[first] == bb[first]) {
                ++first;
            }
            EXPECT_EQ(first, ab.size()) << "mode " << mode << " rect " << r.left << "," << r.top << "," << r.right
                                        << "," << r.bottom << " first difference at byte " << first;
        }
    }
}

// I420 into both two-plane layouts by the fixed routines equals the compiled conversion.
TEST(ConverterInterface, FixedTwoPlaneRoutinesMatchCompiled) {
    for (uint32_t code : {kNV21, kNV12}) {
        // Here shift does not move the planes. It only shortens the request below: 4 * 4 / 4 takes
        // 4 rows off, leaving 16 of 20.
        for (int32_t shift : {0, 4}) {
            const int32_t w = 48, h = 20;
            std::mt19937 rng(code + static_cast<uint32_t>(shift));
            Image src(kI420, w, h, rng);
            Image a(code, w, h, rng);
            Image b = a;
            const bool vFirst = code == kNV21;
            b.plane[0] = b.buf[0].data();
            // U and V share buffer 1 and lie one byte apart, so both pointers must be set again in
            // the order of the code: for NV21, V at byte 0 and U at byte 1.
            b.plane[1] = b.buf[1].data() + (vFirst ? 1 : 0);
            b.plane[2] = b.buf[1].data() + (vFirst ? 0 : 1);
            MPPParam fixed;
            memset(&fixed, 0, sizeof fixed);
            // Kind 3 selects the fixed routine for this pair and kind 1 the compiled one. The
            // remaining parameters stay zero in both.
            fixed.kind = 3;
            MPPParam compiled = fixed;
            compiled.kind = 1;
            const __tag_rect r = {0, 0, w, h - 4 * shift / 4};
            ASSERT_EQ(Convert(code, a, kI420, src, w, h, fixed, &r), 0);
            ASSERT_EQ(Convert(code, b, kI420, src, w, h, compiled, &r), 0);
            EXPECT_EQ(a.Bytes(), b.Bytes()) << std::hex << code;
        }
    }
}

// A transposed grey conversion is cut into bands and still gives the transposed image.
TEST(ConverterInterface, TransposedBandsCoverTheImage) {
    const int32_t w = 20, h = 100; // destination 20 x 100 from a 100 x 20 source
    std::mt19937 rng(3);
    // Width and height trade places for the source: 100 wide and 20 high.
    Image src(kGrey, h, w, rng);
    Image dst(kGrey, w, h, rng);
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.kind = 1;
    // Bit 0 of the flags transposes.
    p.flags = 1;
    p.chromaMode = 3;
    MPPImageFormat df = {kGrey, w, h, nullptr};
    MPPImageFormat sf = {kGrey, h, w, nullptr};
    MPPHandle* handle = nullptr;
    ASSERT_EQ(MPPCreate(&df, &sf, &p, &handle), 0);
    // A null rectangle stands for the whole destination.
    ASSERT_EQ(MPProcess(handle, dst.plane, nullptr, dst.pitch, src.plane, src.pitch), 0);
    MPPDestroy(handle);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Destination column x comes from source row x: the pixel at x = 3, y = 70 is read
            // from row 3, column 70.
            ASSERT_EQ(dst.plane[0][y * dst.pitch[0] + x], src.plane[0][x * src.pitch[0] + y]) << x << "," << y;
        }
    }
}

TEST(ConverterInterface, CreateAndProcessRejectBadInput) {
    MPPParam p = StillParams();
    MPPImageFormat df = {kYUYV, 16, 16, nullptr};
    MPPImageFormat sf = {kNV21, 16, 16, nullptr};
    // The handle starts as a non-null junk pointer, so the null check after the refused call
    // proves that MPPCreate cleared it.
    MPPHandle* handle = reinterpret_cast<MPPHandle*>(&p);
    EXPECT_EQ(MPPCreate(nullptr, &sf, &p, &handle), 2);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(MPPCreate(&df, nullptr, &p, &handle), 2);
    EXPECT_EQ(MPPCreate(&df, &sf, nullptr, &handle), 2);
    MPPImageFormat zero = {kYUYV, 0, 16, nullptr};
    EXPECT_EQ(MPPCreate(&zero, &sf, &p, &handle), 2);
    MPPImageFormat unknown = {0x60000000u, 16, 16, nullptr};
    // An unknown code has its own result, 3, apart from the 2 for null arguments and zero sizes.
    EXPECT_EQ(MPPCreate(&unknown, &sf, &p, &handle), 3);
    EXPECT_EQ(handle, nullptr);
    // Aliased codes and the dither word come back as given.
    MPPImageFormat rgb = {0x37001777u, 16, 16, nullptr};
    p.dither = 1;
    ASSERT_EQ(MPPCreate(&rgb, &sf, &p, &handle), 0);
    EXPECT_EQ(rgb.code, 0x37001777u);
    EXPECT_EQ(p.dither, 1);
    std::mt19937 rng(1);
    Image src(kNV21, 16, 16, rng);
    // The image is built with another code than the handle, but both have 32 bits per pixel, so
    // its buffer fits what the handle writes.
    Image dst(0x17001777u, 16, 16, rng);
    const auto before = dst.Bytes();
    EXPECT_EQ(MPProcess(handle, nullptr, nullptr, dst.pitch, src.plane, src.pitch), 2);
    EXPECT_EQ(MPProcess(handle, dst.plane, nullptr, nullptr, src.plane, src.pitch), 2);
    EXPECT_EQ(MPProcess(handle, dst.plane, nullptr, dst.pitch, src.plane, nullptr), 2);
    // The array itself is valid here and its entries are null, which must be refused as well.
    uint8_t* none[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(MPProcess(handle, dst.plane, nullptr, dst.pitch, none, src.pitch), 2);
    // The rectangle starts at column 20 of an image 16 wide. Nothing overlaps, which counts as
    // success with nothing written.
    __tag_rect outside = {20, 0, 30, 16};
    EXPECT_EQ(MPProcess(handle, dst.plane, &outside, dst.pitch, src.plane, src.pitch), 0);
    // The snapshot was taken before the refused calls, so this also shows that none of them
    // touched the destination.
    EXPECT_EQ(dst.Bytes(), before);
    EXPECT_EQ(MPProcess(nullptr, dst.plane, nullptr, dst.pitch, src.plane, src.pitch), 2);
    MPPDestroy(handle);
    // Destroying a null handle has to be harmless.
    MPPDestroy(nullptr);
}

TEST(ConverterInterface, VersionInfo) {
    int32_t major = -1, minor = -1, build = -1;
    // The buffer is filled with 'x' so that each byte the call writes, or leaves alone, can be
    // seen.
    char text[16];
    memset(text, 'x', sizeof text);
    // The text has nine characters. With room for 8 nothing is copied, yet the call succeeds and
    // still gives the three numbers.
    EXPECT_EQ(PostProcessGetVersionInfo(&major, &minor, &build, text, 8), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(build, 8);
    EXPECT_EQ(text[0], 'x');
    // With room for exactly 9 the characters are copied without a terminator, so the result is not
    // yet a C string. The terminator needs a size of 10.
    EXPECT_EQ(PostProcessGetVersionInfo(&major, &minor, &build, text, 9), 0);
    EXPECT_EQ(memcmp(text, "SVN:01834", 9), 0);
    EXPECT_EQ(text[9], 'x');
    EXPECT_EQ(PostProcessGetVersionInfo(&major, &minor, &build, text, 10), 0);
    EXPECT_STREQ(text, "SVN:01834");
    EXPECT_EQ(text[10], 'x');
}

// I420 into RGB565 with dither: the fixed routines' black and white, the average of a flat grey,
// and nearest-sample scaling of an image of 2 x 2 blocks.
struct Rgb565Frame {
    // The order matters: v is sized from u, and members are initialised in the order of their
    // declaration.
    std::vector<uint8_t> y, u, v, out;
    // These pointers refer to the frame's own vectors. A copied frame would still point into the
    // original, so frames are passed by reference.
    uint8_t* src[3];
    int32_t srcPitch[3];
    uint8_t* dst[3];
    int32_t dstPitch[3];
    // Rows are packed without padding, and the chroma size is halved both ways, so w and h should
    // be even.
    Rgb565Frame(int32_t w, int32_t h, int32_t dw, int32_t dh)
        : y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size()),
          out(static_cast<size_t>(dw) * dh * 2) {
        src[0] = y.data();
        src[1] = u.data();
        src[2] = v.data();
        srcPitch[0] = w;
        srcPitch[1] = srcPitch[2] = w / 2;
        dst[0] = out.data();
        dst[1] = dst[2] = nullptr;
        dstPitch[0] = dw * 2;
        dstPitch[1] = dstPitch[2] = 0;
    }
    // The index counts pixels over the whole output, which works because its rows have no padding.
    // The low byte comes first: bytes 0x00, 0xf8 give 0xf800, full red.
    uint16_t At(int32_t i) const { return static_cast<uint16_t>(out[2 * i] | out[2 * i + 1] << 8); }
};

// The sizes must be the ones the frame was built with, as the pitches and buffers come from there.
int32_t ToRgb565(Rgb565Frame& f, int32_t w, int32_t h, int32_t dw, int32_t dh) {
    MPPImageFormat df = {0x15000454u, dw, dh, nullptr};
    MPPImageFormat sf = {kI420, w, h, nullptr};
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.kind = 3;
    p.dither = 1;
    p.resample = 1;
    MPPHandle* handle = nullptr;
    int32_t rc = MPPCreate(&df, &sf, &p, &handle);
    if (rc != 0) {
        return rc;
    }
    // This makes sure that the fixed routine is really the one being tested. It is an EXPECT
    // because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(handle->pipeline[0]->fixed, 1);
    rc = MPProcess(handle, f.dst, nullptr, f.dstPitch, f.src, f.srcPitch);
    MPPDestroy(handle);
    return rc;
}

TEST(ConverterInterface, FixedI420ToRgb565) {
    const int32_t w = 16, h = 8;
    struct Flat {
        uint8_t y;
        uint16_t expect;
    } flats[] = {{16, 0x0000}, {235, 0xffff}};
    // Neutral chroma of 128 leaves only luma to decide the colour. Dither is on, yet at both ends
    // of the range it must not move any pixel off pure black or pure white.
    for (const Flat& c : flats) {
        Rgb565Frame f(w, h, w, h);
        std::fill(f.y.begin(), f.y.end(), c.y);
        std::fill(f.u.begin(), f.u.end(), 128);
        std::fill(f.v.begin(), f.v.end(), 128);
        ASSERT_EQ(ToRgb565(f, w, h, w, h), 0);
        for (int32_t i = 0; i < w * h; ++i) {
            ASSERT_EQ(f.At(i), c.expect) << i;
        }
    }
    // Mid grey: each row's average of the 5-bit red equals the exact value (sum >> 20) / 8 - 64.
    Rgb565Frame g(64, 2, 64, 2);
    std::fill(g.y.begin(), g.y.end(), 120);
    std::fill(g.u.begin(), g.u.end(), 128);
    std::fill(g.v.begin(), g.v.end(), 128);
    ASSERT_EQ(ToRgb565(g, 64, 2, 64, 2), 0);
    // The sum is 664866624, which shifted right by 20 gives 634, and 634 / 8 - 64 = 15.25. Red can
    // only be whole, so dither has to mix levels, for instance 15 and 16 at three to one.
    const double exact = static_cast<double>((int64_t{1225680} * 120 + int64_t{1680768} * 128 + 302646720) >> 20) / 8.0 - 64.0;
    double sum = 0;
    // The frame is 64 wide, so these 64 pixels are its first row.
    for (int32_t i = 0; i < 64; ++i) {
        sum += g.At(i) >> 11;
    }
    // The tolerance lets the sum be off by one level in one pixel of the 64, plus a little for
    // floating-point rounding.
    EXPECT_NEAR(sum / 64.0, exact, 1.0 / 64.0 + 1e-9);
    // Half size from 2 x 2 blocks (2 x 2 chroma blocks of 4 x 4 pixels) equals 1:1 of the half image.
    std::mt19937 rng(5);
    Rgb565Frame big(32, 16, 16, 8), small(16, 8, 16, 8);
    for (int32_t yy = 0; yy < 8; ++yy) {
        for (int32_t xx = 0; xx < 16; ++xx) {
            const uint8_t l = static_cast<uint8_t>(rng());
            small.y[yy * 16 + xx] = l;
            // k / 2 selects the row and k % 2 the column of the block. For xx = 3, yy = 1 and k =
            // 3 the index is 3 * 32 + 7 = 103.
            for (int32_t k = 0; k < 4; ++k) {
                big.y[(2 * yy + k / 2) * 32 + 2 * xx + k % 2] = l;
            }
        }
    }
    for (int32_t yy = 0; yy < 4; ++yy) {
        for (int32_t xx = 0; xx < 8; ++xx) {
            const uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
            small.u[yy * 8 + xx] = a;
            small.v[yy * 8 + xx] = b;
            for (int32_t k = 0; k < 4; ++k) {
                big.u[(2 * yy + k / 2) * 16 + 2 * xx + k % 2] = a;
                big.v[(2 * yy + k / 2) * 16 + 2 * xx + k % 2] = b;
            }
        }
    }
    // Whichever sample of a block the scaler picks, it finds the same value, so no rounding rule
    // for the position can change the result. Equality also needs the dither pattern to follow the
    // destination position and not the source.
    ASSERT_EQ(ToRgb565(big, 32, 16, 16, 8), 0);
    ASSERT_EQ(ToRgb565(small, 16, 8, 16, 8), 0);
    EXPECT_EQ(big.out, small.out);
}

} // namespace

namespace {

// Returns null when creation fails. Otherwise the caller owns the handle and must destroy it.
MPPHandle* MakeHandle(uint32_t dstCode, int32_t dw, int32_t dh, uint32_t srcCode, int32_t sw, int32_t sh,
                      int32_t resample, int32_t flags) {
    MPPImageFormat df = {dstCode, dw, dh, nullptr};
    MPPImageFormat sf = {srcCode, sw, sh, nullptr};
    MPPParam param;
    memset(&param, 0, sizeof param);
    param.resample = resample;
    param.flags = flags;
    param.kind = 1;
    MPPHandle* h = nullptr;
    return MPPCreate(&df, &sf, &param, &h) == 0 ? h : nullptr;
}

bool Same(const __tag_rect& a, const __tag_rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The source a destination rectangle reads, and the destination a source rectangle covers.
TEST(ConverterInterface, AlignMapsRectanglesBothWays) {
    // Bilinear sampling reads further than nearest: the same request ends at 21 and 17 instead of
    // 19 and 15. For the whole image that would be 65 and 49, which is clamped to the source size
    // of 64 x 48.
    struct Case {
        const char* what;
        int32_t dw, dh, sw, sh, resample, flags;
        __tag_rect dst, src; // input on one side (the other all zero), expected on the other
        bool fromDestination;
    };
    // In the first case columns 4 to 9 read source columns 8 to 18, so the exclusive right edge is
    // 19 and not 20. The mirror maps columns 0 to 10 of 64 to 64 - 10 = 54 up to 64. In the last
    // case the top 10 source rows land at 48 - 10 = 38 up to 48.
    const Case cases[] = {
        {"half size, nearest", 32, 24, 64, 48, 1, 0, {4, 2, 10, 8}, {8, 4, 19, 15}, true},
        {"half size, whole area", 32, 24, 64, 48, 1, 0, {0, 0, 32, 24}, {0, 0, 63, 47}, true},
        {"half size, bilinear centres and neighbours", 32, 24, 64, 48, 2, 0, {4, 2, 10, 8}, {8, 4, 21, 17}, true},
        {"bilinear reads clamped to the source", 32, 24, 64, 48, 2, 0, {0, 0, 32, 24}, {0, 0, 64, 48}, true},
        {"mirror at 1:1", 64, 48, 64, 48, 1, 2, {0, 0, 10, 48}, {54, 0, 64, 48}, true},
        {"source to destination at half size", 32, 24, 64, 48, 1, 0, {4, 2, 10, 8}, {8, 4, 20, 16}, false},
        {"full width keeps its last column", 64, 48, 64, 48, 1, 0, {10, 0, 64, 48}, {10, 0, 64, 48}, false},
        {"rotate 90: left columns become top rows", 48, 64, 64, 48, 1, 3, {0, 0, 48, 10}, {0, 0, 10, 48}, false},
        {"rotate 90: top rows become right columns", 48, 64, 64, 48, 1, 3, {38, 0, 48, 64}, {0, 0, 64, 10}, false},
    };
    for (const Case& c : cases) {
        MPPHandle* h = MakeHandle(kI420, c.dw, c.dh, kI420, c.sw, c.sh, c.resample, c.flags);
        ASSERT_NE(h, nullptr) << c.what;
        // The all-zero rectangle is the one to be filled in, and so it sets the direction of the
        // mapping.
        __tag_rect dst = c.fromDestination ? c.dst : __tag_rect{0, 0, 0, 0};
        __tag_rect src = c.fromDestination ? __tag_rect{0, 0, 0, 0} : c.src;
        ASSERT_EQ(MPPAlign(h, &dst, &src), 0) << c.what;
        // Both rectangles are compared, so the given one must also come back unchanged.
        EXPECT_TRUE(Same(dst, c.dst)) << c.what << ": destination " << dst.left << "," << dst.top << ","
                                      << dst.right << "," << dst.bottom;
        EXPECT_TRUE(Same(src, c.src)) << c.what << ": source " << src.left << "," << src.top << "," << src.right
                                      << "," << src.bottom;
        MPPDestroy(h);
    }
}

TEST(ConverterInterface, AlignRefusesTwoGivenRectangles) {
    MPPHandle* h = MakeHandle(kI420, 32, 24, kI420, 64, 48, 1, 0);
    ASSERT_NE(h, nullptr);
    // These two agree at half size and are still refused, because with neither one empty there is
    // no direction to map.
    __tag_rect dst = {0, 0, 4, 4}, src = {0, 0, 8, 8};
    EXPECT_EQ(MPPAlign(h, &dst, &src), 2);
    EXPECT_EQ(MPPAlign(h, nullptr, &src), 2);
    EXPECT_EQ(MPPAlign(nullptr, &dst, &src), 2);
    MPPDestroy(h);
}

// The still-image path's core pipelines (kinds 2 and 3 at 1:1) are generated by the fixed-scale
// compiler; its border pipeline (kind 1) by the per-pixel compiler.
TEST(ConverterInterface, StillImageCoresUseTheFixedScaleRoutine) {
    MPPImageFormat df = {kYUYV, 64, 48, nullptr};
    MPPImageFormat sf = {kNV21, 64, 48, nullptr};
    MPPParam param = StillParams();
    MPPHandle* h = nullptr;
    ASSERT_EQ(MPPCreate(&df, &sf, &param, &h), 0);
    MPPParam fix;
    memset(&fix, 0, sizeof fix);
    fix.resample = 1;
    // This builds a reference routine for the same formats and sizes, compiled directly and not
    // through a handle, to compare the cores with.
    ParaPtr p = MakePara({kYUYV, 64, 48, kNV21, 64, 48, fix});
    ASSERT_NE(p, nullptr);
    p->kind = 2;
    ASSERT_EQ(Compile_AnyToAnyFix(p.get()), 0);
    // Pipelines 1 and 2 are the cores and pipeline 0 is the border. Both cores must equal the one
    // reference byte for byte, which holds only while the generated code contains nothing that
    // depends on its own handle.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_NE(h->pipeline[i]->codeBlock, nullptr);
        EXPECT_EQ(h->pipeline[i]->codeBlock->size, p->pipe.codeBlock->size) << "pipeline " << i;
        EXPECT_EQ(memcmp(h->pipeline[i]->codeBlock->base, p->pipe.codeBlock->base, p->pipe.codeBlock->size), 0)
            << "pipeline " << i;
    }
    // A different code size is enough to show that the border uses another routine.
    EXPECT_NE(h->pipeline[0]->codeBlock->size, p->pipe.codeBlock->size);
    MPPDestroy(h);
}

} // namespace

namespace {

// Kind 256 with cores in whole-word blocks (kind 3) and 2 x 2 blocks (kind 2) converts as one
// kind-1 pipeline for pairs whose samples map one to one (copies, rotations, chroma replication,
// packed 4:2:2 into RGB). The requests start on a chroma column and row in scan order (the kind-1
// routine places chroma relative to the band start).
TEST(ConverterInterface, WordFormCoresMatchSinglePipeline) {
    struct Case {
        uint32_t dst, src;
        int32_t flags;
    };
    const Case cases[] = {
        {kI420, kI420, 0}, {kI420, kI420, 2}, {kI420, kI420, 3}, {kI420, kI420, 6},
        {0x50000800, kI420, 0}, {0x15000454, kYUYV, 0}, {0x15000454, kYUYV, 2}, {kGrey, kI420, 5},
    };
    const int32_t w = 40, h = 24;
    // Left and top are even throughout. For transposed cases the destination is 24 x 40, so the
    // first rectangle overhangs it by 16 columns on the right and stops at row 24.
    const __tag_rect rects[] = {{0, 0, w, h}, {2, 4, 22, 20}, {6, 2, 18, 14}, {-4, -4, w + 9, h + 9}};
    for (const Case& c : cases) {
        for (const __tag_rect& r : rects) {
            std::mt19937 rng(9);
            const bool t = (c.flags & 1) != 0;
            Image src(c.src, w, h, rng);
            Image a(c.dst, t ? h : w, t ? w : h, rng);
            Image b = a;
            for (int i = 0; i < 3; ++i) {
                // Each plane is taken to start its own buffer, which suits the planar, packed and
                // grey codes in the table. An interleaved two-plane code would need an extra byte
                // of offset for one chroma plane.
                b.plane[i] = a.plane[i] == nullptr ? nullptr : b.buf[i].data();
            }
            MPPParam split;
            memset(&split, 0, sizeof split);
            split.resample = 1;
            split.flags = c.flags;
            split.kind = 256;
            MPPParam single = split;
            single.kind = 1;
            MPPImageFormat df = {c.dst, t ? h : w, t ? w : h, nullptr};
            MPPImageFormat sf = {c.src, w, h, nullptr};
            // Pass 0 converts with the split into a, pass 1 with the single pipeline into b. Both
            // share the format structs, so creation must leave those as they were.
            for (int pass = 0; pass < 2; ++pass) {
                MPPHandle* handle = nullptr;
                ASSERT_EQ(MPPCreate(&df, &sf, pass == 0 ? &split : &single, &handle), 0);
                Image& out = pass == 0 ? a : b;
                __tag_rect rr = r;
                ASSERT_EQ(MPProcess(handle, out.plane, &rr, out.pitch, src.plane, src.pitch), 0);
                MPPDestroy(handle);
            }
            // Whole buffers are compared, so a stray write outside the requested rectangle fails
            // the test as well.
            EXPECT_EQ(a.Bytes(), b.Bytes()) << std::hex << c.src << " to " << c.dst << std::dec << " flags " << c.flags
                                            << " rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        }
    }
}

} // namespace
