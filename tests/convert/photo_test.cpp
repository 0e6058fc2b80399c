// The converter on a photograph, through the still-image path's parameters (kind 256): NV21 into
// packed 4:2:2 for rectangles with odd edges, mirrored and turned into luma-swapped packed 4:2:2,
// and I420 into YYUV and back to grey. The converted pixels follow the layouts' own formulas and
// every pixel outside the rectangle keeps its value.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "stb_image.h"

#include "mpp.h"

namespace {

// Frame::Load decodes a JPEG and derives 4:2:0 planes from its top-left corner, and those planes
// are both the converter's input and the source of the expected values. Each test fills format
// descriptions and parameters, creates a handle with MPPCreate, runs MPProcess into a buffer it
// owns, and works back from each destination coordinate to the source sample that belongs there.
// The handle carries the conversion from creation to MPPDestroy, while plane pointers and pitches
// are passed with every MPProcess call, so the vectors behind them must stay alive until that call
// returns.
constexpr uint32_t kNV21 = 0x70000002u;
constexpr uint32_t kYUYV = 0x50000010u;
constexpr uint32_t kYUYVSwapped = 0x50000110u;
constexpr uint32_t kI420 = 0x50000811u;
constexpr uint32_t kYYUV = 0x70000008u;
constexpr uint32_t kGrey = 0x64000000u;

// A photograph as 4:2:0 planes: Y, and U and V of each 2 x 2 block (BT.601 studio, top-left pixel).
struct Frame {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> y, u, v;
    // Takes the top-left width x height pixels without scaling. Returns false when the file cannot
    // be decoded or is smaller than asked for, leaving the frame's size and planes untouched.
    bool Load(const std::string& path, int32_t width, int32_t height) {
        int n = 0, iw = 0, ih = 0;
        uint8_t* rgb = stbi_load(path.c_str(), &iw, &ih, &n, 3);
        if (rgb == nullptr || iw < width || ih < height) {
            stbi_image_free(rgb);
            return false;
        }
        w = width;
        h = height;
        // Chroma sizes round up so that an odd last column or row still has a sample: 181 x 141
        // gives 91 x 71.
        const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        y.resize(static_cast<size_t>(w * h));
        u.resize(static_cast<size_t>(cw * ch));
        v.resize(static_cast<size_t>(cw * ch));
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                // The row step is the decoded width iw, not w, because the frame may be narrower
                // than the photograph.
                const uint8_t* p = rgb + (static_cast<size_t>(r) * iw + c) * 3;
                // White gives (220 * 255 + 128) / 256 + 16 = 219 + 16 = 235 and black gives 16, so
                // luma stays within 16..235.
                y[static_cast<size_t>(r * w + c)] = static_cast<uint8_t>((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16);
                if ((r & 1) == 0 && (c & 1) == 0) {
                    const size_t at = static_cast<size_t>((r / 2) * cw + c / 2);
                    // The bias of 128 * 256 is added before the division, which keeps the sum
                    // positive and makes truncation round down for every colour. Pure blue gives
                    // 61456 / 256 = 240, and a grey pixel, whose weights cancel, gives 128.
                    u[at] = static_cast<uint8_t>((-38 * p[0] - 74 * p[1] + 112 * p[2] + 128 + 128 * 256) / 256);
                    v[at] = static_cast<uint8_t>((112 * p[0] - 94 * p[1] - 18 * p[2] + 128 + 128 * 256) / 256);
                }
            }
        }
        stbi_image_free(rgb);
        return true;
    }
};

// Fields not set here are zero, so no orientation flag or colour adjustment is active until a test
// sets one.
MPPParam Still() {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = 1;
    p.chromaMode = 5;
    p.kind = 256;
    p.aspectFit = 1;
    return p;
}

const std::string kPhoto = std::string(PEXLIN_SHARED_DATA) + "/faces/helen/100032540_1.jpg";

TEST(PhotoConversion, StillPathIntoPackedForRectanglesWithOddEdges) {
    Frame f;
    ASSERT_TRUE(f.Load(kPhoto, 181, 141)) << kPhoto;
    const int32_t w = f.w, h = f.h, cw = (w + 1) / 2;
    // NV21: Y, then V U pairs.
    std::vector<uint8_t> vu(static_cast<size_t>(cw * 2 * ((h + 1) / 2)));
    for (size_t i = 0; i < f.u.size(); ++i) {
        vu[2 * i] = f.v[i];
        vu[2 * i + 1] = f.u[i];
    }
    MPPImageFormat df = {kYUYV, w, h, nullptr}, sf = {kNV21, w, h, nullptr};
    MPPParam p = Still();
    MPPHandle* handle = nullptr;
    ASSERT_EQ(MPPCreate(&df, &sf, &p, &handle), 0);
    // Four bytes for each pair of pixels. With w = 181 the last column stands alone but still
    // takes a full group, so a row is 91 * 4 = 364 bytes.
    const int32_t pitch = cw * 4;
    // One handle serves all three rectangles. Each has an odd left edge, so its first column is
    // the second pixel of a group, and the last rectangle is a single column wide.
    for (const __tag_rect& req : {__tag_rect{37, 11, 150, 120}, __tag_rect{1, 0, 181, 141}, __tag_rect{3, 5, 4, 9}}) {
        // Refilled for each rectangle so that nothing is left from the one before. Frame luma ends
        // at 235, so 0xee (238) cannot be mistaken for a converted luma.
        std::vector<uint8_t> dst(static_cast<size_t>(pitch * h), 0xee);
        uint8_t* dp[3] = {dst.data(), nullptr, nullptr};
        // Slot 1 takes U and slot 2 takes V. Both point into the same interleaved plane, where V
        // comes first, so U starts one byte later.
        uint8_t* sp[3] = {f.y.data(), vu.data() + 1, vu.data()};
        int32_t dpitch[3] = {pitch, 0, 0}, spitch[3] = {w, cw * 2, cw * 2};
        __tag_rect r = req;
        ASSERT_EQ(MPProcess(handle, dp, &r, dpitch, sp, spitch), 0);
        for (int32_t yy = 0; yy < h; ++yy) {
            for (int32_t x = 0; x < w; ++x) {
                // Pixel (37, 11) belongs to the group at 11 * 364 + 18 * 4 = 4076. Its luma is at
                // 4078 because x is odd, with U at 4077 and V at 4079.
                const size_t g = static_cast<size_t>(yy * pitch + (x / 2) * 4);
                const bool in = x >= req.left && x < req.right && yy >= req.top && yy < req.bottom;
                if (in) {
                    ASSERT_EQ(dst[g + static_cast<size_t>((x & 1) * 2)], f.y[static_cast<size_t>(yy * w + x)]) << x << "," << yy;
                    // Two luma rows share one chroma row, so rows 10 and 11 both expect chroma row
                    // 5.
                    const size_t c = static_cast<size_t>((yy / 2) * cw + x / 2);
                    ASSERT_EQ(dst[g + 1], f.u[c]) << "U " << x << "," << yy;
                    ASSERT_EQ(dst[g + 3], f.v[c]) << "V " << x << "," << yy;
                } else {
                    // Outside the rectangle the check covers luma alone. Pixel 36 is outside while
                    // its neighbour 37 is inside, and the chroma they share has to be written for
                    // 37.
                    ASSERT_EQ(dst[g + static_cast<size_t>((x & 1) * 2)], 0xee) << "outside " << x << "," << yy;
                }
            }
        }
    }
    MPPDestroy(handle);
}

TEST(PhotoConversion, MirroredAndTurnedIntoLumaSwappedPacked) {
    Frame f;
    ASSERT_TRUE(f.Load(kPhoto, 151, 121)) << kPhoto;
    for (const int32_t flags : {2, 3}) {
        const bool t = flags == 3;
        // The destination has the source's size, with the sides exchanged when turned, so each
        // destination pixel matches exactly one source pixel.
        const int32_t dw = t ? f.h : f.w, dh = t ? f.w : f.h; // the photograph is the source
        const int32_t pitch = (dw + 1) / 2 * 4;
        MPPImageFormat df = {kYUYVSwapped, dw, dh, nullptr}, sf = {kGrey, f.w, f.h, nullptr};
        MPPParam p = Still();
        p.flags = flags;
        p.aspectFit = 0;
        MPPHandle* handle = nullptr;
        ASSERT_EQ(MPPCreate(&df, &sf, &p, &handle), 0);
        // Eight spare bytes, four on each side of the plane, reveal a write that runs past either
        // end.
        std::vector<uint8_t> dst(static_cast<size_t>(pitch * dh) + 8, 0xee);
        uint8_t* dp[3] = {dst.data() + 4, nullptr, nullptr};
        uint8_t* sp[3] = {f.y.data(), nullptr, nullptr};
        int32_t dpitch[3] = {pitch, 0, 0}, spitch[3] = {f.w, 0, 0};
        ASSERT_EQ(MPProcess(handle, dp, nullptr, dpitch, sp, spitch), 0);
        MPPDestroy(handle);
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(dst[static_cast<size_t>(k)], 0xee) << "before the plane, flags " << flags;
            EXPECT_EQ(dst[dst.size() - 1 - static_cast<size_t>(k)], 0xee) << "after the plane, flags " << flags;
        }
        for (int32_t yy = 0; yy < dh; ++yy) {
            for (int32_t x = 0; x < dw; ++x) {
                // For flags 3 the destination is 121 wide, so its pixel (0, 0) gives mx = 120 and
                // reads source column 0, row 120. The bottom-left corner moves to the top left, a
                // quarter turn clockwise.
                const int32_t mx = dw - 1 - x; // mirrored; turned = transposed and mirrored
                const int32_t sx = t ? yy : mx, sy = t ? mx : yy;
                // Luma-swapped group: the even pixel's luma is the group's second luma byte.
                const size_t at = static_cast<size_t>(yy * pitch + (x / 2) * 4 + ((x & 1) ? 0 : 2)) + 4;
                ASSERT_EQ(dst[at], f.y[static_cast<size_t>(sy * f.w + sx)]) << "flags " << flags << " at " << x << "," << yy;
            }
        }
    }
}

TEST(PhotoConversion, YyuvKeepsEachPixelsLuma) {
    Frame f;
    ASSERT_TRUE(f.Load(kPhoto, 161, 120)) << kPhoto;
    const int32_t w = f.w, h = f.h, pitch = (w + 1) / 2 * 4;
    std::vector<uint8_t> yyuv(static_cast<size_t>(pitch * h), 0);
    {
        MPPImageFormat df = {kYYUV, w, h, nullptr}, sf = {kI420, w, h, nullptr};
        MPPParam p = Still();
        p.aspectFit = 0;
        MPPHandle* handle = nullptr;
        ASSERT_EQ(MPPCreate(&df, &sf, &p, &handle), 0);
        uint8_t* dp[3] = {yyuv.data(), nullptr, nullptr};
        uint8_t* sp[3] = {f.y.data(), f.u.data(), f.v.data()};
        int32_t dpitch[3] = {pitch, 0, 0}, spitch[3] = {w, (w + 1) / 2, (w + 1) / 2};
        ASSERT_EQ(MPProcess(handle, dp, nullptr, dpitch, sp, spitch), 0);
        MPPDestroy(handle);
    }
    for (int32_t yy = 0; yy < h; ++yy) {
        for (int32_t x = 0; x < w; ++x) {
            // Both lumas come first in the group, at bytes 0 and 1, and U follows at byte 2.
            const size_t g = static_cast<size_t>(yy * pitch + (x / 2) * 4);
            ASSERT_EQ(yyuv[g + static_cast<size_t>(x & 1)], f.y[static_cast<size_t>(yy * w + x)]) << x << "," << yy;
            ASSERT_EQ(yyuv[g + 2], f.u[static_cast<size_t>((yy / 2) * ((w + 1) / 2) + x / 2)]) << x << "," << yy;
        }
    }
    // And back to grey, scaled by 1/2 (kind 1: nearest, source column 2x + 1 of each pair... as the
    // per-pixel routine samples it): each grey pixel is the luma of one of its source pixels.
    const int32_t gw = w / 2, gh = h / 2;
    std::vector<uint8_t> grey(static_cast<size_t>(gw * gh), 0);
    MPPImageFormat df = {kGrey, gw, gh, nullptr}, sf = {kYYUV, w, h, nullptr};
    MPPParam p = Still();
    p.kind = 1;
    p.aspectFit = 0;
    MPPHandle* handle = nullptr;
    ASSERT_EQ(MPPCreate(&df, &sf, &p, &handle), 0);
    uint8_t* dp[3] = {grey.data(), nullptr, nullptr};
    uint8_t* sp[3] = {yyuv.data(), nullptr, nullptr};
    int32_t dpitch[3] = {gw, 0, 0}, spitch[3] = {pitch, 0, 0};
    ASSERT_EQ(MPProcess(handle, dp, nullptr, dpitch, sp, spitch), 0);
    MPPDestroy(handle);
    int32_t odd = 0;
    for (int32_t yy = 0; yy < gh; ++yy) {
        for (int32_t x = 0; x < gw; ++x) {
            bool found = false;
            // Searches the 3 x 3 source pixels around (2x, 2yy), which is k = 4. Positions left of
            // or above the picture are skipped, as happens at x = 0 or yy = 0.
            for (int32_t k = 0; k < 9 && !found; ++k) {
                const int32_t sx = 2 * x - 1 + k % 3, sy = 2 * yy - 1 + k / 3;
                found = sx >= 0 && sy >= 0 && sx < w && sy < h &&
                        grey[static_cast<size_t>(yy * gw + x)] == f.y[static_cast<size_t>(sy * w + sx)];
                odd += found && (sx & 1);
            }
            ASSERT_TRUE(found) << x << "," << yy;
        }
    }
    EXPECT_GT(odd, 0) << "odd source columns were sampled";
}

} // namespace
