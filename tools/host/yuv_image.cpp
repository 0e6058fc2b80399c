/*
 * Converts between packed RGB and planar 4:2:0 in integer arithmetic, and places whole images
 * beside or inside one another. Allocate fixes the plane sizes that the other functions index by,
 * and RgbToI420 calls it on its output. The conversions use weights scaled by 256, add 128 to
 * round and shift right by 8, which for negative sums relies on the shift rounding down.
 * SideBySideRgb converts both inputs through I420ToRgb first, whereas Paste copies planes
 * directly.
 */
#include "yuv_image.h"

#include <cstring>

#include <algorithm>

namespace host {

namespace {

uint8_t Clamp(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

void YuvImage::Allocate(int w, int h)
{
    // The size is set first because the chroma sizes come from it: 5 x 3 gives 15 luma bytes and 3
    // x 2 = 6 in each chroma plane, where 128 means no colour.
    width = w;
    height = h;
    y.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    const size_t chroma = static_cast<size_t>(ChromaWidth()) * static_cast<size_t>(ChromaHeight());
    u.assign(chroma, 128);
    v.assign(chroma, 128);
}

void RgbToI420(const uint8_t* rgb, int width, int height, YuvImage* out)
{
    out->Allocate(width, height);
    const size_t stride = static_cast<size_t>(width) * 3;
    for (int r = 0; r < height; ++r) {
        const uint8_t* px = rgb + static_cast<size_t>(r) * stride;
        uint8_t* row = out->y.data() + static_cast<size_t>(r) * static_cast<size_t>(width);
        for (int c = 0; c < width; ++c, px += 3) {
            // The weights add up to 220, so white gives (56100 + 128) >> 8 = 219, plus 16 is 235,
            // and black gives 16.
            row[c] = Clamp(((66 * px[0] + 129 * px[1] + 25 * px[2] + 128) >> 8) + 16);
        }
    }
    const int cw = out->ChromaWidth();
    for (int r = 0; r < out->ChromaHeight(); ++r) {
        const int r0 = 2 * r;
        // An odd height has no second row for the last block, so r0 counts twice and the sum still
        // holds four samples.
        const int r1 = r0 + 1 < height ? r0 + 1 : r0;
        for (int c = 0; c < cw; ++c) {
            const int c0 = 2 * c;
            const int c1 = c0 + 1 < width ? c0 + 1 : c0;
            int sum[3] = {0, 0, 0};
            for (int rr : {r0, r1}) {
                for (int cc : {c0, c1}) {
                    const uint8_t* px = rgb + static_cast<size_t>(rr) * stride + static_cast<size_t>(cc) * 3;
                    for (int k = 0; k < 3; ++k) {
                        sum[k] += px[k];
                    }
                }
            }
            const int red = (sum[0] + 2) >> 2;
            const int green = (sum[1] + 2) >> 2;
            const int blue = (sum[2] + 2) >> 2;
            const size_t at = static_cast<size_t>(r) * static_cast<size_t>(cw) + static_cast<size_t>(c);
            // Both sets of chroma weights add up to zero, so any grey gives 128.
            out->u[at] = Clamp(((-38 * red - 74 * green + 112 * blue + 128) >> 8) + 128);
            out->v[at] = Clamp(((112 * red - 94 * green - 18 * blue + 128) >> 8) + 128);
        }
    }
}

void I420ToRgb(const YuvImage& image, uint8_t* rgb)
{
    const int cw = image.ChromaWidth();
    for (int r = 0; r < image.height; ++r) {
        for (int c = 0; c < image.width; ++c) {
            const size_t at = static_cast<size_t>(r) * static_cast<size_t>(image.width) + static_cast<size_t>(c);
            const size_t ca = static_cast<size_t>(r / 2) * static_cast<size_t>(cw) + static_cast<size_t>(c / 2);
            // Luma 235 gives 298 * 219 = 65262, and (65262 + 128) >> 8 = 255. Luma outside 16..235
            // or strong chroma can leave 0..255, hence Clamp.
            const int luma = 298 * (image.y[at] - 16);
            const int d = image.u[ca] - 128;
            const int e = image.v[ca] - 128;
            uint8_t* px = rgb + at * 3;
            px[0] = Clamp((luma + 409 * e + 128) >> 8);
            px[1] = Clamp((luma - 100 * d - 208 * e + 128) >> 8);
            px[2] = Clamp((luma + 516 * d + 128) >> 8);
        }
    }
}

std::vector<uint8_t> SideBySideRgb(const YuvImage& left, const YuvImage& right)
{
    const int w = left.width + right.width;
    const int h = left.height;
    std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
    std::vector<uint8_t> a(static_cast<size_t>(left.width) * static_cast<size_t>(left.height) * 3);
    std::vector<uint8_t> b(static_cast<size_t>(right.width) * static_cast<size_t>(right.height) * 3);
    I420ToRgb(left, a.data());
    I420ToRgb(right, b.data());
    const size_t la = static_cast<size_t>(left.width) * 3;
    const size_t lb = static_cast<size_t>(right.width) * 3;
    // Rows beyond the shorter image are not copied; those within left's height stay zero, which is
    // black.
    for (int r = 0; r < h && r < right.height; ++r) {
        uint8_t* row = out.data() + static_cast<size_t>(r) * static_cast<size_t>(w) * 3;
        std::copy(a.begin() + static_cast<long>(r * la), a.begin() + static_cast<long>((r + 1) * la), row);
        std::copy(b.begin() + static_cast<long>(r * lb), b.begin() + static_cast<long>((r + 1) * lb), row + la);
    }
    return out;
}

void Paste(const YuvImage& src, int x, int y, YuvImage* dst)
{
    for (int r = 0; r < src.height; ++r) {
        memcpy(&dst->y[static_cast<size_t>(y + r) * dst->width + x], &src.y[static_cast<size_t>(r) * src.width],
               static_cast<size_t>(src.width));
    }
    for (int r = 0; r < src.ChromaHeight(); ++r) {
        // Halving x and y is exact only for even positions: (4, 2) in luma is (2, 1) in chroma.
        // With an odd src width, the last chroma column copied also covers the dst pixels just
        // right of src.
        const size_t to = static_cast<size_t>(y / 2 + r) * dst->ChromaWidth() + x / 2;
        const size_t from = static_cast<size_t>(r) * src.ChromaWidth();
        memcpy(&dst->u[to], &src.u[from], static_cast<size_t>(src.ChromaWidth()));
        memcpy(&dst->v[to], &src.v[from], static_cast<size_t>(src.ChromaWidth()));
    }
}

}  // namespace host
