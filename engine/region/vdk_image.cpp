// Images, blocks, masks, plane images and face lists of region extraction.
#include <algorithm>
#include <cstring>

#include "vdk_internal.h"

using vdk::Alloc;
using vdk::AllocZero;
using vdk::Clamp;
using vdk::Free;

namespace {

// Rounds a row length up to a multiple of 4: 15 becomes 16 and 16 stays.
inline int32_t Pitch4(int32_t bytes) { return (bytes + 3) & ~3; }

// Packed formats use plane 0 alone. Creation and release both branch on this test and the next, so
// a new format must be added to one of them.
bool IsPacked(int32_t f) { return f == VDK_FMT_BGR888 || f == VDK_FMT_YUV || f == VDK_FMT_YUYV; }
// These formats have a luma plane and one plane of interleaved chroma pairs at half size.
bool IsSemiPlanar(int32_t f) { return f == VDK_FMT_NV21 || f == VDK_FMT_NV12; }

inline uint8_t* PixelRow(const VDK_IMAGE* im, int plane, int32_t y) {
    return im->plane[plane] + static_cast<ptrdiff_t>(y) * im->pitch[plane];
}

// Nearest-neighbour block resize, Q8 steps with centre sampling.
void ResizeBlock(const VDK_BLOCK* src, VDK_BLOCK* dst) {
    if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) {
        return;
    }
    // Steps have 8 fractional bits, and the 128 added below is half a source pixel. Halving 100
    // columns gives a step of 512, so the first columns read are 0, 2 and 4.
    const int64_t fx = static_cast<int64_t>(src->width) * 256 / dst->width;
    const int64_t fy = static_cast<int64_t>(src->height) * 256 / dst->height;
    for (int32_t y = 0; y < dst->height; ++y) {
        // The limit matters when enlarging. From 4 rows to 8 the step is 128, and the last row
        // gives (128 + 7 * 128) >> 8 = 4, one past the end.
        const int32_t sy = static_cast<int32_t>(std::min<int64_t>((128 + y * fy) >> 8, src->height - 1));
        const uint8_t* s = src->data + static_cast<ptrdiff_t>(sy) * src->pitch;
        uint8_t* d = dst->data + static_cast<ptrdiff_t>(y) * dst->pitch;
        for (int32_t x = 0; x < dst->width; ++x) {
            const int32_t sx = static_cast<int32_t>(std::min<int64_t>((128 + x * fx) >> 8, src->width - 1));
            d[x] = s[sx];
        }
    }
}

// Reads the three planes of a semi-planar image into blocks, resizes them and writes them into a
// new image of the same format. Every block is released on every path.
int32_t SemiPlanarLocZoom(MMemMgr memory, const VDK_IMAGE* src, const __tag_rect* r, int32_t dstW,
                          int32_t dstH, VDK_IMAGE* dst) {
    // Zeroed first, so that the release loop at the end meets null data in blocks that an early
    // failure left uncreated.
    VDK_BLOCK sb[3] = {};
    VDK_BLOCK db[3] = {};
    // Index 0 is luma; 1 and 2 are the two chroma bytes, which share a half-size rectangle. Odd
    // coordinates are halved downwards, so the chroma area can start half a luma pixel earlier.
    const __tag_rect srcRect[3] = {*r,
                                   {r->left / 2, r->top / 2, r->right / 2, r->bottom / 2},
                                   {r->left / 2, r->top / 2, r->right / 2, r->bottom / 2}};
    const __tag_rect dstRect[3] = {{0, 0, dstW, dstH}, {0, 0, dstW / 2, dstH / 2}, {0, 0, dstW / 2, dstH / 2}};
    int32_t status = 0;
    for (int i = 0; i < 3 && status == 0; ++i) {
        status = vfvideomskd_BlockCreate(memory, &sb[i], &srcRect[i]);
        if (status == 0) {
            status = vfvideomskd_BlockCreate(memory, &db[i], &dstRect[i]);
        }
        if (status == 0) {
            // The cast is needed because UpdateBlock works both ways; with 1 as its last argument
            // it just reads the image. It also refuses a rectangle that leaves the plane, and
            // nothing here clips it first.
            status = vfvideomskd_UpdateBlock(const_cast<VDK_IMAGE*>(src), &sb[i], i, 1);
        }
        if (status == 0) {
            ResizeBlock(&sb[i], &db[i]);
        }
    }
    // The new image is created after the source blocks are read and resized, so an invalid
    // rectangle costs no image allocation.
    if (status == 0) {
        status = vfvideomskd_ImgCreate(memory, dst, src->format, dstW, dstH);
    }
    for (int i = 0; i < 3 && status == 0; ++i) {
        status = vfvideomskd_UpdateBlock(dst, &db[i], i, 0);
    }
    if (status != 0) {
        vfvideomskd_ImgRelease(memory, dst);
    }
    for (int i = 0; i < 3; ++i) {
        vfvideomskd_BlockRelease(memory, &sb[i]);
        vfvideomskd_BlockRelease(memory, &db[i]);
    }
    return status;
}

// Nearest-neighbour zoom of a clipped rectangle of a paired format. The output size is the clipped
// size divided by s, cut to whole pixels, and an empty result is an error.
int32_t YuyvLocZoom(MMemMgr memory, const VDK_IMAGE* src, float s, const __tag_rect* r, VDK_IMAGE* dst) {
    const int32_t w = src->width, h = src->height;
    const int32_t L = Clamp(r->left, 0, w - 1), T = Clamp(r->top, 0, h - 1);
    const int32_t R = Clamp(r->right, 0, w), B = Clamp(r->bottom, 0, h);
    const int32_t nw = vdk::TruncClamp(static_cast<float>(R - L) / s, 0, 1 << 15);
    const int32_t nh = vdk::TruncClamp(static_cast<float>(B - T) / s, 0, 1 << 15);
    if (nw <= 0 || nh <= 0) {
        return VDK_ERR_PARAM;
    }
    // A second clip, one pixel tighter than the one used for the size. The steps are derived from
    // it, so that the last sample stays inside the image even when the rectangle ends at its
    // border.
    const int32_t R1 = Clamp(r->right, 0, w - 1), B1 = Clamp(r->bottom, 0, h - 1);
    const int64_t xs = (static_cast<int64_t>(R1 - L) << 16) / nw;
    const int64_t ys = (static_cast<int64_t>(B1 - T) << 16) / nh;
    const int32_t status = vfvideomskd_ImgCreate(memory, dst, VDK_FMT_YUYV, nw, nh);
    if (status != 0) {
        return status;
    }
    for (int32_t y = 0; y < nh; ++y) {
        // The origin is the pair that contains L, because chroma exists per pair. For an odd L the
        // sampling therefore starts one pixel to the left.
        const uint8_t* s0 = PixelRow(src, 0, T + static_cast<int32_t>((y * ys) >> 16)) + (L / 2) * 4;
        uint8_t* d = PixelRow(dst, 0, y);
        // Output is written in whole pairs, so an odd last column keeps the zeros from ImgCreate.
        for (int32_t k = 0; k < nw / 2; ++k) {
            const int64_t g = 2 * k * xs;
            const int32_t p0 = static_cast<int32_t>(g >> 16);
            const int32_t p1 = static_cast<int32_t>((g + xs) >> 16);
            // Pixel indexes count from the origin pair, which starts at an even column.
            const int32_t a0 = p0, a1 = p1;
            // Each output luma has its own source pixel, while both chroma bytes come from the
            // pair of the second one. With a step of 2.0 and k = 1 the pixels are 4 and 6: lumas
            // from bytes 8 and 12, chroma from 13 and 15.
            d[4 * k] = s0[(a0 / 2) * 4 + (a0 & 1) * 2];
            d[4 * k + 2] = s0[(a1 / 2) * 4 + (a1 & 1) * 2];
            d[4 * k + 1] = s0[(a1 / 2) * 4 + 1];
            d[4 * k + 3] = s0[(a1 / 2) * 4 + 3];
        }
    }
    return 0;
}

// Columns j0 .. j1 - 1 of a row of dw pixels zoomed from sw, written from d on.
void BilinearRow(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int32_t sw, int32_t dw, int32_t fy, int32_t j0,
                 int32_t j1) {
    // Shifts the pointer so that the loop can index by the column of the whole zoomed row,
    // although d starts at column j0.
    d -= 3 * static_cast<ptrdiff_t>(j0);
    for (int32_t j = j0; j < j1; ++j) {
        const int64_t X = static_cast<int64_t>(j) * sw * 256 / dw;
        int32_t xi = static_cast<int32_t>(X >> 8);
        // Stepping back keeps a right neighbour in range, and fx grows to match. At equal widths
        // the last column gets xi = sw - 2 and fx = 256, which is the last source pixel at full
        // weight.
        if (xi > sw - 2) {
            xi = sw - 2 < 0 ? 0 : sw - 2;
        }
        const int32_t fx = static_cast<int32_t>(X - 256 * static_cast<int64_t>(xi));
        // A source one pixel wide has no right neighbour and blends the pixel with itself.
        const int32_t xn = xi + 1 < sw ? xi + 1 : xi;
        for (int c = 0; c < 3; ++c) {
            // The four weights sum to 256 * 256, which the shift by 16 removes. Neither caller
            // enlarges, so fx and fy do not exceed 256 and no weight is negative.
            const int64_t v = static_cast<int64_t>(256 - fy) * (256 - fx) * r0[3 * xi + c] +
                              static_cast<int64_t>(256 - fy) * fx * r0[3 * xn + c] +
                              static_cast<int64_t>(fy) * (256 - fx) * r1[3 * xi + c] +
                              static_cast<int64_t>(fy) * fx * r1[3 * xn + c];
            d[3 * j + c] = static_cast<uint8_t>(vdk::Clamp(static_cast<int32_t>(v >> 16), 0, 255));
        }
    }
}

// Bilinear interpolation of the plane-image resizes: `bits` fractional bits, 2x2 neighbourhood of
// one channel.
void ResizePlane(const VDK_RAWIMG* src, VDK_RAWIMG* dst, int bits, bool byRowTable) {
    if (src == nullptr || dst == nullptr || dst->width <= 0 || dst->height <= 0 || src->width <= 0 ||
        src->height <= 0) {
        return;
    }
    const int32_t one = 1 << bits;
    // With unequal channel counts the shared channels are resized and further channels of the
    // target keep their content.
    const int32_t ch = src->channels < dst->channels ? src->channels : dst->channels;
    const int64_t xs = static_cast<int64_t>(src->width) * one / dst->width;
    const int64_t ys = static_cast<int64_t>(src->height) * one / dst->height;
    // The two ways to find a row give the same address for images from CreateImg. The second works
    // from the data pointer and step, without a row table.
    auto row = [&](int32_t y) -> const uint8_t* {
        return byRowTable ? src->rows[y] : src->data + static_cast<ptrdiff_t>(y) * src->widthStep;
    };
    const int32_t lastX = src->width - 1, lastY = src->height - 1;
    for (int32_t y = 0; y < dst->height; ++y) {
        // Positions have `bits` fractional bits and no centre offset, so target pixel 0 falls
        // exactly on source pixel 0.
        const int64_t Y = y * ys;
        const int32_t yi = static_cast<int32_t>(Y >> bits), fy = static_cast<int32_t>(Y & (one - 1));
        uint8_t* d = byRowTable ? dst->rows[y] : dst->data + static_cast<ptrdiff_t>(y) * dst->widthStep;
        for (int32_t x = 0; x < dst->width; ++x) {
            const int64_t X = x * xs;
            const int32_t xi = static_cast<int32_t>(X >> bits), fx = static_cast<int32_t>(X & (one - 1));
            for (int32_t c = 0; c < ch; ++c) {
                auto p = [&](int32_t px, int32_t py) -> int32_t { return row(py)[px * src->channels + c]; };
                int32_t v;
                // The last row and column have no further neighbour, hence the four cases. From 2
                // columns to 4 with 7 bits the step is 64: target column 1 blends both source
                // columns equally, while columns 2 and 3 take the last one unblended.
                if (xi < lastX && yi < lastY) {
                    // Two weights multiply here, so the shift is twice the bits. Even with 8 bits
                    // the sum stays below 2^24 and fits int32_t.
                    v = ((one - fx) * ((one - fy) * p(xi, yi) + fy * p(xi, yi + 1)) +
                         fx * ((one - fy) * p(xi + 1, yi) + fy * p(xi + 1, yi + 1))) >> (2 * bits);
                } else if (xi < lastX) {
                    v = ((one - fx) * p(xi, lastY) + fx * p(xi + 1, lastY)) >> bits;
                } else if (yi < lastY) {
                    v = ((one - fy) * p(lastX, yi) + fy * p(lastX, yi + 1)) >> bits;
                } else {
                    v = p(lastX, lastY);
                }
                d[x * dst->channels + c] = static_cast<uint8_t>(v);
            }
        }
    }
}

// The point arrays go first, since their addresses are stored in the point sets. The count is
// kept, and the null test on the sets stops a second call from walking them again.
void FreeFaceArrays(MMemMgr memory, VDK_FACEINFO* f) {
    if (f->pointSets != nullptr) {
        for (int32_t i = 0; i < f->count; ++i) {
            Free(memory, f->pointSets[i].points);
            f->pointSets[i].points = nullptr;
        }
    }
    Free(memory, f->pointSets);
    Free(memory, f->rects);
    Free(memory, f->rolls);
    f->pointSets = nullptr;
    f->rects = nullptr;
    f->rolls = nullptr;
}

}  // namespace

extern "C" {

// Sets up a zero-filled image that the caller releases with ImgRelease. Whatever the structure
// held is overwritten, so planes it owned must be released beforehand.
int32_t vfvideomskd_ImgCreate(MMemMgr memory, VDK_IMAGE* image, int32_t format, int32_t width, int32_t height) {
    if (image == nullptr) {
        return VDK_ERR_NULL;
    }
    if (!IsPacked(format) && !IsSemiPlanar(format)) {
        return VDK_ERR_FORMAT;
    }
    std::memset(image, 0, sizeof *image);
    image->format = format;
    image->width = width;
    image->height = height;
    // An empty or oversized image is not an error: the sizes are stored, the planes stay null and
    // 0 is returned. Callers test plane 0 before they use it.
    if (width <= 0 || height <= 0 || width > (1 << 15) || height > (1 << 15)) {
        return 0;
    }
    if (IsPacked(format)) {
        image->pitch[0] = Pitch4((format == VDK_FMT_YUYV ? 2 : 3) * width);
        image->plane[0] = static_cast<uint8_t*>(AllocZero(memory, static_cast<size_t>(image->pitch[0]) * height));
        return image->plane[0] != nullptr ? 0 : VDK_ERR_NOMEM;
    }
    image->pitch[0] = Pitch4(width);
    // Chroma rows hold whole pairs. A width of 5 gives 2 pairs, so 4 bytes, beside a luma pitch of
    // 8.
    image->pitch[1] = Pitch4((width / 2) * 2);
    image->plane[0] = static_cast<uint8_t*>(AllocZero(memory, static_cast<size_t>(image->pitch[0]) * height));
    // An image one row high has no chroma rows. Plane 1 then stays null, which the test below does
    // not take for a failed allocation.
    const size_t chromaBytes = static_cast<size_t>(image->pitch[1]) * (height / 2);
    if (chromaBytes > 0) {
        image->plane[1] = static_cast<uint8_t*>(AllocZero(memory, chromaBytes));
    }
    if (image->plane[0] == nullptr || (chromaBytes > 0 && image->plane[1] == nullptr)) {
        vfvideomskd_ImgRelease(memory, image);
        return VDK_ERR_NOMEM;
    }
    return 0;
}

// The format decides which planes are freed, so it must not be changed while the image owns
// memory. Format, size and pitches stay as they were.
void vfvideomskd_ImgRelease(MMemMgr memory, VDK_IMAGE* image) {
    if (image == nullptr) {
        return;
    }
    if (IsPacked(image->format) || IsSemiPlanar(image->format)) {
        Free(memory, image->plane[0]);
        image->plane[0] = nullptr;
    }
    if (IsSemiPlanar(image->format)) {
        Free(memory, image->plane[1]);
        image->plane[1] = nullptr;
    }
}

// Cuts a rectangle out of a BGR image into a new one. For other formats it returns 0 and leaves
// the target untouched.
int32_t vfvideomskd_ImgLocRect(MMemMgr memory, const VDK_IMAGE* src, const __tag_rect* rect, VDK_IMAGE* dst) {
    if (src == nullptr || rect == nullptr || dst == nullptr) {
        return VDK_ERR_NULL;
    }
    if (src->format != VDK_FMT_BGR888) {
        return 0;
    }
    // Kept inside the source so that no row is read beyond it.
    const int32_t l = Clamp(rect->left, 0, src->width), t = Clamp(rect->top, 0, src->height);
    // Limiting right and bottom from below by left and top turns an inverted rectangle into an
    // empty one instead of a negative size.
    const int32_t r = Clamp(rect->right, l, src->width), b = Clamp(rect->bottom, t, src->height);
    const int32_t status = vfvideomskd_ImgCreate(memory, dst, VDK_FMT_BGR888, r - l, b - t);
    // An empty rectangle ends here with status 0 and no plane.
    if (status != 0 || dst->plane[0] == nullptr) {
        return status;
    }
    for (int32_t y = t; y < b; ++y) {
        // Copies pixel bytes without the row padding, because the two pitches usually differ.
        std::memcpy(PixelRow(dst, 0, y - t), PixelRow(src, 0, y) + 3 * l, static_cast<size_t>(3 * (r - l)));
    }
    return 0;
}

// Cuts a rectangle, given in source coordinates, out of the image reduced by `scale`, and creates
// the target at the reduced size. BGR is interpolated, the other formats take the nearest pixel.
// Formats outside the branches below return 0 with the target untouched.
int32_t vfvideomskd_ImgLocZoom(MMemMgr memory, const VDK_IMAGE* src, float scale, const __tag_rect* rect,
                               VDK_IMAGE* dst) {
    if (src == nullptr || rect == nullptr || dst == nullptr) {
        return VDK_ERR_NULL;
    }
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(scale > 0.0f)) {
        return VDK_ERR_PARAM;
    }
    if (src->width <= 0 || src->height <= 0 || src->plane[0] == nullptr) {
        return VDK_ERR_PARAM;
    }
    if (src->format == VDK_FMT_BGR888) {
        // The rectangle of the image zoomed to tw x th: only its rows and columns are sampled, each
        // as the zoom of the whole image samples it.
        const int32_t tw = vdk::TruncClamp(src->width / scale, 0, src->width);
        const int32_t th = vdk::TruncClamp(src->height / scale, 0, src->height);
        if (tw <= 0 || th <= 0) {
            return VDK_ERR_PARAM;
        }
        // The rectangle moves into zoomed coordinates: at scale 2 a left edge of 100 becomes 50.
        // The wide limits keep the conversion inside int32_t, and the real clipping follows.
        const __tag_rect r = {vdk::TruncClamp(rect->left / scale, -(1 << 30), 1 << 30),
                              vdk::TruncClamp(rect->top / scale, -(1 << 30), 1 << 30),
                              vdk::TruncClamp(rect->right / scale, -(1 << 30), 1 << 30),
                              vdk::TruncClamp(rect->bottom / scale, -(1 << 30), 1 << 30)};
        const int32_t l = Clamp(r.left, 0, tw), t = Clamp(r.top, 0, th);
        const int32_t rr = Clamp(r.right, l, tw), b = Clamp(r.bottom, t, th);
        const int32_t status = vfvideomskd_ImgCreate(memory, dst, VDK_FMT_BGR888, rr - l, b - t);
        if (status != 0 || dst->plane[0] == nullptr) {
            return status;
        }
        const int32_t sw = src->width, sh = src->height;
        for (int32_t i = t; i < b; ++i) {
            // Uses the row of the whole zoomed image, not of the crop. This keeps a crop identical
            // to the same part of a full zoom.
            const int64_t Y = static_cast<int64_t>(i) * sh * 256 / th;
            int32_t yi = static_cast<int32_t>(Y >> 8);
            // The rows follow the rule BilinearRow applies to columns: step back from the last row
            // so that a lower neighbour exists, and let fy grow to match.
            if (yi > sh - 2) {
                yi = sh - 2 < 0 ? 0 : sh - 2;
            }
            const int32_t fy = static_cast<int32_t>(Y - 256 * static_cast<int64_t>(yi));
            const int32_t yn = yi + 1 < sh ? yi + 1 : yi;
            BilinearRow(PixelRow(src, 0, yi), PixelRow(src, 0, yn), PixelRow(dst, 0, i - t), sw, tw, fy, l, rr);
        }
        return 0;
    }
    if (src->format == VDK_FMT_YUYV) {
        return YuyvLocZoom(memory, src, scale, rect, dst);
    }
    if (IsSemiPlanar(src->format)) {
        if (src->plane[1] == nullptr) {
            return VDK_ERR_PARAM;
        }
        // The size comes from the rectangle as given. Unlike in the branches above it is not
        // clipped, and one that leaves the image fails in UpdateBlock.
        const int32_t dw = vdk::TruncClamp(static_cast<float>(rect->right - rect->left) / scale, 0, 1 << 15);
        const int32_t dh = vdk::TruncClamp(static_cast<float>(rect->bottom - rect->top) / scale, 0, 1 << 15);
        if (dw <= 0 || dh <= 0) {
            return VDK_ERR_PARAM;
        }
        return SemiPlanarLocZoom(memory, src, rect, dw, dh, dst);
    }
    return 0;
}

// Interpolated reduction into an image that the caller has already allocated; the size of the
// target sets the ratio.
int32_t vfvideomskd_ImgZoomOut(const VDK_IMAGE* src, VDK_IMAGE* dst) {
    if (src == nullptr || dst == nullptr) {
        return VDK_ERR_NULL;
    }
    if (src->format != dst->format) {
        return VDK_ERR_PARAM;
    }
    // Other formats, enlargements and unallocated targets return 0 without writing, so a status of
    // 0 does not prove that the target was filled.
    if (src->format != VDK_FMT_BGR888 || dst->width > src->width || dst->height > src->height ||
        dst->width <= 0 || dst->height <= 0 || dst->plane[0] == nullptr) {
        return 0;
    }
    const int32_t sw = src->width, sh = src->height;
    for (int32_t i = 0; i < dst->height; ++i) {
        const int64_t Y = static_cast<int64_t>(i) * sh * 256 / dst->height;
        int32_t yi = static_cast<int32_t>(Y >> 8);
        if (yi > sh - 2) {
            yi = sh - 2 < 0 ? 0 : sh - 2;
        }
        const int32_t fy = static_cast<int32_t>(Y - 256 * static_cast<int64_t>(yi));
        const int32_t yn = yi + 1 < sh ? yi + 1 : yi;
        BilinearRow(PixelRow(src, 0, yi), PixelRow(src, 0, yn), PixelRow(dst, 0, i), sw, dst->width, fy, 0, dst->width);
    }
    return 0;
}

// Nearest-neighbour resize into an existing target. The allocator serves the NV21 branch alone,
// which works through temporary blocks.
int32_t vfvideomskd_ImgZoomOut_Simple(MMemMgr memory, const VDK_IMAGE* src, VDK_IMAGE* dst) {
    if (src == nullptr || dst == nullptr) {
        return VDK_ERR_NULL;
    }
    if (src->format != dst->format) {
        return VDK_ERR_PARAM;
    }
    if (dst->width <= 0 || dst->height <= 0 || src->width <= 0 || src->height <= 0) {
        return 0;
    }
    // Steps have 16 fractional bits and are rounded down, so the last index stays inside the
    // source. From 10 columns to 4 the step is 2.5 and columns 0, 2, 5 and 7 are read.
    const int64_t xs = (static_cast<int64_t>(src->width) << 16) / dst->width;
    const int64_t ys = (static_cast<int64_t>(src->height) << 16) / dst->height;
    if (src->format == VDK_FMT_BGR888) {
        for (int32_t y = 0; y < dst->height; ++y) {
            const uint8_t* s = PixelRow(src, 0, static_cast<int32_t>((y * ys) >> 16));
            uint8_t* d = PixelRow(dst, 0, y);
            // At equal size whole rows are copied at once, pixel bytes only.
            if (src->width == dst->width && src->height == dst->height) {
                std::memcpy(d, PixelRow(src, 0, y), static_cast<size_t>(3 * src->width));
                continue;
            }
            for (int32_t x = 0; x < dst->width; ++x) {
                const int32_t sx = static_cast<int32_t>((x * xs) >> 16);
                std::memcpy(d + 3 * x, s + 3 * sx, 3);
            }
        }
        return 0;
    }
    if (src->format == VDK_FMT_YUYV) {
        for (int32_t y = 0; y < dst->height; ++y) {
            const uint8_t* s = PixelRow(src, 0, static_cast<int32_t>((y * ys) >> 16));
            uint8_t* d = PixelRow(dst, 0, y);
            // The same pairing as in YuyvLocZoom: a luma for each pixel and the chroma of the
            // second. An odd last column is not written.
            for (int32_t k = 0; k < dst->width / 2; ++k) {
                const int64_t g = 2 * k * xs;
                const int32_t a0 = static_cast<int32_t>(g >> 16), a1 = static_cast<int32_t>((g + xs) >> 16);
                d[4 * k] = s[(a0 / 2) * 4 + (a0 & 1) * 2];
                d[4 * k + 2] = s[(a1 / 2) * 4 + (a1 & 1) * 2];
                d[4 * k + 1] = s[(a1 / 2) * 4 + 1];
                d[4 * k + 3] = s[(a1 / 2) * 4 + 3];
            }
        }
        return 0;
    }
    if (src->format == VDK_FMT_NV21) {
        VDK_BLOCK sb[3] = {}, db[3] = {};
        const __tag_rect sr[3] = {{0, 0, src->width, src->height},
                                  {0, 0, src->width / 2, src->height / 2},
                                  {0, 0, src->width / 2, src->height / 2}};
        const __tag_rect dr[3] = {{0, 0, dst->width, dst->height},
                                  {0, 0, dst->width / 2, dst->height / 2},
                                  {0, 0, dst->width / 2, dst->height / 2}};
        int32_t status = 0;
        // Each plane is read, resized and written before the next one starts, so a failure can
        // leave the earlier planes of the target already replaced.
        for (int i = 0; i < 3 && status == 0; ++i) {
            status = vfvideomskd_BlockCreate(memory, &sb[i], &sr[i]);
            if (status == 0) status = vfvideomskd_BlockCreate(memory, &db[i], &dr[i]);
            if (status == 0) status = vfvideomskd_UpdateBlock(const_cast<VDK_IMAGE*>(src), &sb[i], i, 1);
            // This step refuses blocks whose width and height ratios differ as whole numbers, so
            // such sizes fail for NV21 although the packed formats accept them.
            if (status == 0) status = vfvideomskd_BlockZoomOut_Simple(&sb[i], &db[i]);
            if (status == 0) status = vfvideomskd_UpdateBlock(dst, &db[i], i, 0);
        }
        for (int i = 0; i < 3; ++i) {
            vfvideomskd_BlockRelease(memory, &sb[i]);
            vfvideomskd_BlockRelease(memory, &db[i]);
        }
        return status;
    }
    return 0;
}

// Converts between formats at equal size into an allocated target. Pairs of formats without a
// branch below return 0 and write nothing.
int32_t vfvideomskd_ImgTrans(const VDK_IMAGE* src, VDK_IMAGE* dst) {
    if (src == nullptr || dst == nullptr) {
        return VDK_ERR_NULL;
    }
    if (src->width != dst->width || src->height != dst->height) {
        return VDK_ERR_PARAM;
    }
    const int32_t w = src->width, h = src->height;
    const int32_t sf = src->format, df = dst->format;
    // Equal formats return 0 without copying, so the caller must go on using the source in that
    // case.
    if (sf == df || w <= 0 || h <= 0 || src->plane[0] == nullptr || dst->plane[0] == nullptr) {
        return 0;
    }
    const uint8_t* s = src->plane[0];
    uint8_t* d = dst->plane[0];
    if (sf == VDK_FMT_BGR888 && df == VDK_FMT_YUV) {
        vfvideomskd_BGRIMG2YUV(s, src->pitch[0], d, dst->pitch[0], w, h);
    } else if (sf == VDK_FMT_BGR888 && df == VDK_FMT_YUYV) {
        vfvideomskd_BGRIMG2YUYV(s, src->pitch[0], d, dst->pitch[0], w, h);
    } else if (sf == VDK_FMT_YUV && df == VDK_FMT_BGR888) {
        vfvideomskd_YUVIMG2BGR(s, src->pitch[0], d, dst->pitch[0], w, h);
    } else if (sf == VDK_FMT_YUYV && df == VDK_FMT_BGR888) {
        vfvideomskd_YUYVIMG2BGR(s, src->pitch[0], d, dst->pitch[0], w, h);
    } else if (IsSemiPlanar(sf) && df == VDK_FMT_YUYV && src->plane[1] != nullptr) {
        // Code 48 stores V, U; code 49 U, V.
        const int uIndex = sf == VDK_FMT_NV21 ? 1 : 0;
        // One chroma row serves two luma rows. An odd last row or column has no chroma and is not
        // written.
        for (int32_t r = 0; r < h / 2; ++r) {
            const uint8_t* c = PixelRow(src, 1, r);
            for (int32_t dy = 0; dy < 2; ++dy) {
                const uint8_t* yRow = PixelRow(src, 0, 2 * r + dy);
                uint8_t* o = PixelRow(dst, 0, 2 * r + dy);
                for (int32_t i = 0; i < w / 2; ++i) {
                    o[4 * i] = yRow[2 * i];
                    // The target order is Y, U, Y, V. With V stored first uIndex is 1, so U comes
                    // from byte 1 of the pair and V from byte 1 - 1 = 0.
                    o[4 * i + 1] = c[2 * i + uIndex];
                    o[4 * i + 2] = yRow[2 * i + 1];
                    o[4 * i + 3] = c[2 * i + 1 - uIndex];
                }
            }
        }
    }
    return 0;
}

// Takes the top left pixel of each step x step cell, without averaging, into a new image. The
// target structure is overwritten, so it must not own a plane.
int32_t vfvideomskd_ImgDownSapling(MMemMgr memory, int32_t step, const VDK_IMAGE* src, VDK_IMAGE* dst) {
    if (src == nullptr || dst == nullptr) {
        return VDK_ERR_NULL;
    }
    if (step <= 0) {
        return VDK_ERR_PARAM;
    }
    if (src->format != VDK_FMT_BGR888 || src->plane[0] == nullptr) {
        return VDK_ERR_PARAM;
    }
    std::memset(dst, 0, sizeof *dst);
    dst->format = VDK_FMT_BGR888;
    // Incomplete cells at the right and bottom are dropped. A width of 10 with step 3 gives 3
    // columns, read from 0, 3 and 6.
    dst->width = src->width / step;
    dst->height = src->height / step;
    dst->pitch[0] = (3 * dst->width + 3) / 4 * 4;
    if (dst->width <= 0 || dst->height <= 0) {
        return 0;
    }
    dst->plane[0] = static_cast<uint8_t*>(Alloc(memory, static_cast<size_t>(dst->pitch[0]) * dst->height));
    if (dst->plane[0] == nullptr) {
        return VDK_ERR_NOMEM;
    }
    for (int32_t y = 0; y < dst->height; ++y) {
        const uint8_t* s = PixelRow(src, 0, y * step);
        uint8_t* d = PixelRow(dst, 0, y);
        if (step == 1) {
            // The shorter of the two pitches bounds the copy, so it runs past neither row when the
            // source has wider padding.
            std::memcpy(d, s, static_cast<size_t>(src->pitch[0] < dst->pitch[0] ? src->pitch[0] : dst->pitch[0]));
            continue;
        }
        for (int32_t x = 0; x < dst->width; ++x) {
            std::memcpy(d + 3 * x, s + 3 * x * step, 3);
        }
    }
    return 0;
}

// Copies between two existing buffers of equal layout. Only plane 0 is involved.
int32_t vfvideomskd_RAWImg2VDK(const VDK_RAWIMG* raw, VDK_IMAGE* image) {
    if (raw == nullptr || image == nullptr || raw->data == nullptr || image->plane[0] == nullptr) {
        return VDK_ERR_NULL;
    }
    // Step and pitch must agree because the rows are copied in one block; otherwise they would
    // drift apart row by row.
    if (raw->width != image->width || raw->height != image->height || raw->widthStep != image->pitch[0]) {
        return VDK_ERR_PARAM;
    }
    std::memcpy(image->plane[0], raw->data, static_cast<size_t>(raw->imageSize));
    return 0;
}

int32_t vfvideomskd_VDK2RAWImg(const VDK_IMAGE* image, VDK_RAWIMG* raw) {
    if (raw == nullptr || image == nullptr || raw->data == nullptr || image->plane[0] == nullptr) {
        return VDK_ERR_NULL;
    }
    if (raw->width != image->width || raw->height != image->height || raw->widthStep != image->pitch[0]) {
        return VDK_ERR_PARAM;
    }
    std::memcpy(raw->data, image->plane[0], static_cast<size_t>(raw->imageSize));
    return 0;
}

// The block stores its rectangle along with its size, since UpdateBlock takes the position in the
// image from it. An empty or inverted rectangle returns 0 with null data.
int32_t vfvideomskd_BlockCreate(MMemMgr memory, VDK_BLOCK* block, const __tag_rect* rect) {
    if (block == nullptr || rect == nullptr) {
        return VDK_ERR_NULL;
    }
    std::memset(block, 0, sizeof *block);
    block->width = rect->right - rect->left;
    block->height = rect->bottom - rect->top;
    block->pitch = Pitch4(block->width);
    block->left = rect->left;
    block->top = rect->top;
    block->right = rect->right;
    block->bottom = rect->bottom;
    if (block->width > 0 && block->height > 0) {
        block->data = static_cast<uint8_t*>(Alloc(memory, static_cast<size_t>(block->pitch) * block->height));
        if (block->data == nullptr) {
            return VDK_ERR_NOMEM;
        }
    }
    return 0;
}

// The size is zeroed with the data, so ResizeBlock passes over a released block. The stored
// rectangle remains.
void vfvideomskd_BlockRelease(MMemMgr memory, VDK_BLOCK* block) {
    if (block == nullptr) {
        return;
    }
    Free(memory, block->data);
    block->data = nullptr;
    block->width = block->height = block->pitch = 0;
}

// Copies between a block and its rectangle in one logical plane: 0 for luma, 1 and 2 for the first
// and second byte of the chroma pairs. A nonzero toBlock reads the image, zero writes it. Formats
// without interleaved chroma return 0 and copy nothing.
int32_t vfvideomskd_UpdateBlock(VDK_IMAGE* image, VDK_BLOCK* block, int32_t plane, int32_t toBlock) {
    if (image == nullptr || block == nullptr) {
        return VDK_ERR_NULL;
    }
    if (!IsSemiPlanar(image->format) || plane < 0) {
        return 0;
    }
    if (plane > 2) {
        return VDK_ERR_PARAM;
    }
    const int32_t pw = plane == 0 ? image->width : image->width / 2;
    const int32_t ph = plane == 0 ? image->height : image->height / 2;
    const int32_t l = block->left, t = block->top, r = block->right, b = block->bottom;
    // The rectangle is in coordinates of its own plane, so chroma is tested against half the image
    // size. The block size must still match the rectangle, as the loops below run over the
    // rectangle.
    if (block->width != r - l || block->height != b - t || l < 0 || l >= pw || t < 0 || t >= ph || r < 0 ||
        r > pw || b < 0 || b > ph) {
        return VDK_ERR_FACE_SIZE;
    }
    if (block->width <= 0 || block->height <= 0 || block->data == nullptr) {
        return 0;
    }
    const int p = plane == 0 ? 0 : 1;
    if (image->plane[p] == nullptr) {
        return VDK_ERR_NULL;
    }
    for (int32_t y = t; y < b; ++y) {
        uint8_t* row = PixelRow(image, p, y);
        uint8_t* br = block->data + static_cast<ptrdiff_t>(y - t) * block->pitch;
        for (int32_t x = l; x < r; ++x) {
            // Chroma samples lie 2 bytes apart. Column 3 of plane 2 is at byte 2 * 3 + 1 = 7.
            uint8_t* px = plane == 0 ? row + x : row + 2 * x + (plane - 1);
            if (toBlock) {
                br[x - l] = *px;
            } else {
                *px = br[x - l];
            }
        }
    }
    return 0;
}

int32_t vfvideomskd_BlockZoomOut_Simple(const VDK_BLOCK* src, VDK_BLOCK* dst) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) {
        return VDK_ERR_NULL;
    }
    // The whole-number ratios of width and height must agree. 641 x 480 to 320 x 240 passes with 2
    // and 2; 640 x 480 to 320 x 480 fails with 2 and 1.
    if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0 ||
        src->width / dst->width != src->height / dst->height) {
        return VDK_ERR_PARAM;
    }
    ResizeBlock(src, dst);
    return 0;
}

// Creates a zeroed mask. A buffer already held is overwritten, not freed, and an empty size
// returns 0 with null data.
int32_t vfvideomskd_MskCreate(MMemMgr memory, VDK_MASK* mask, int32_t width, int32_t height) {
    if (mask == nullptr) {
        return VDK_ERR_NULL;
    }
    mask->width = width;
    mask->height = height;
    mask->pitch = (width + 3) / 4 * 4;
    mask->data = nullptr;
    if (width <= 0 || height <= 0) {
        return 0;
    }
    mask->data = static_cast<uint8_t*>(AllocZero(memory, static_cast<size_t>(mask->pitch) * height));
    return mask->data != nullptr ? 0 : VDK_ERR_NOMEM;
}

void vfvideomskd_MskRelease(MMemMgr memory, VDK_MASK* mask) {
    if (mask == nullptr) {
        return;
    }
    Free(memory, mask->data);
    mask->data = nullptr;
}

// Replaces the content of dst with a copy. Its old buffer is freed first, so dst must be
// initialised and must not be the same mask as src.
int32_t vfvideomskd_MskCpy(MMemMgr memory, const VDK_MASK* src, VDK_MASK* dst) {
    if (src == nullptr || dst == nullptr) {
        return VDK_ERR_NULL;
    }
    Free(memory, dst->data);
    dst->data = nullptr;
    // The pitch is taken over as well, which allows a single copy that includes the padding.
    dst->pitch = src->pitch;
    dst->width = src->width;
    dst->height = src->height;
    const size_t bytes = src->pitch > 0 && src->height > 0 ? static_cast<size_t>(src->pitch) * src->height : 0;
    if (bytes == 0 || src->data == nullptr) {
        return 0;
    }
    dst->data = static_cast<uint8_t*>(Alloc(memory, bytes));
    if (dst->data == nullptr) {
        return VDK_ERR_NOMEM;
    }
    std::memcpy(dst->data, src->data, bytes);
    return 0;
}

// Makes the mask binary in place. A pixel equal to the threshold becomes 0.
int32_t vfvideomskd_Thres_Msk(VDK_MASK* mask, int32_t threshold) {
    if (mask == nullptr || mask->data == nullptr) {
        return VDK_ERR_NULL;
    }
    for (int32_t y = 0; y < mask->height; ++y) {
        uint8_t* row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
        for (int32_t x = 0; x < mask->width; ++x) {
            row[x] = row[x] > threshold ? 255 : 0;
        }
    }
    return 0;
}

// The null test is needed before the width is read; the other checks are left to UnionMaskIn.
int32_t vfvideomskd_UnionMask(const VDK_MASK* src, VDK_MASK* dst) {
    if (src == nullptr) {
        return VDK_ERR_NULL;
    }
    const __tag_rect all = {0, 0, src->width, src->height};
    return vfvideomskd_UnionMaskIn(src, &all, dst);
}

// Keeps the larger of the two values per pixel, so a mask with soft edges merges without losing
// its grey levels. Pixels outside the area keep their value.
int32_t vfvideomskd_UnionMaskIn(const VDK_MASK* src, const __tag_rect* area, VDK_MASK* dst) {
    if (src == nullptr || dst == nullptr || area == nullptr || src->data == nullptr || dst->data == nullptr) {
        return VDK_ERR_NULL;
    }
    if (src->width != dst->width || src->height != dst->height) {
        return VDK_ERR_PARAM;
    }
    // The area is clipped to the mask, and one that lies wholly outside leaves the loops empty and
    // returns 0.
    const int32_t x0 = area->left > 0 ? area->left : 0, y0 = area->top > 0 ? area->top : 0;
    const int32_t x1 = area->right < src->width ? area->right : src->width;
    const int32_t y1 = area->bottom < src->height ? area->bottom : src->height;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* s = src->data + static_cast<ptrdiff_t>(y) * src->pitch;
        uint8_t* d = dst->data + static_cast<ptrdiff_t>(y) * dst->pitch;
        for (int32_t x = x0; x < x1; ++x) {
            if (s[x] != 0 && s[x] > d[x]) {
                d[x] = s[x];
            }
        }
    }
    return 0;
}

// A missing mask returns 0, the same as a mask without the value.
int32_t vfvideomskd_GetMskArear(const VDK_MASK* mask, int32_t value) {
    if (mask == nullptr || mask->data == nullptr) {
        return 0;
    }
    int32_t n = 0;
    for (int32_t y = 0; y < mask->height; ++y) {
        const uint8_t* row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
        for (int32_t x = 0; x < mask->width; ++x) {
            n += row[x] == value;
        }
    }
    return n;
}

int32_t vfvideomskd_MskBound(const VDK_MASK* mask, int32_t value, __tag_rect* out) {
    if (mask == nullptr) {
        return VDK_ERR_NULL;
    }
    const __tag_rect all = {0, 0, mask->width, mask->height};
    return vfvideomskd_MskBoundIn(mask, value, &all, out);
}

// Finds the smallest rectangle around the pixels equal to `value` within the area. The result
// includes its right and bottom, whereas the area excludes them: a single pixel at (3, 2) gives
// {3, 2, 3, 2}.
int32_t vfvideomskd_MskBoundIn(const VDK_MASK* mask, int32_t value, const __tag_rect* area, __tag_rect* out) {
    if (mask == nullptr || out == nullptr || area == nullptr || mask->data == nullptr) {
        return VDK_ERR_NULL;
    }
    // The bounds start inverted. In a mask larger than one pixel they stay so without a match,
    // which the test after the loops reports as an error. The output is then left unwritten.
    int32_t l = mask->width - 1, t = mask->height - 1, r = 0, b = 0;
    const int32_t x0 = area->left > 0 ? area->left : 0, y0 = area->top > 0 ? area->top : 0;
    const int32_t x1 = area->right < mask->width ? area->right : mask->width;
    const int32_t y1 = area->bottom < mask->height ? area->bottom : mask->height;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
        for (int32_t x = x0; x < x1; ++x) {
            if (row[x] == value) {
                l = x < l ? x : l;
                r = x > r ? x : r;
                t = y < t ? y : t;
                b = y > b ? y : b;
            }
        }
    }
    if (l > r || t > b) {
        return VDK_ERR_FACE_SIZE;
    }
    *out = {l, t, r, b};
    return 0;
}

// Moves a rectangle into a crop that starts at (x0, y0) and is reduced by `scale`. A left edge of
// 110 with x0 = 10 and scale 2 becomes 50. An unusable scale is reported with the same code as a
// null pointer.
int32_t vfvideomskd_TransformRect(const __tag_rect* src, __tag_rect* dst, int32_t width, int32_t height,
                                  int32_t x0, int32_t y0, float scale) {
    if (src == nullptr || dst == nullptr || !(scale > 0.0f)) {
        return VDK_ERR_NULL;
    }
    auto map = [scale](int32_t v, int32_t o) {
        // The subtraction is done in 64 bits, as two extreme int32_t values could overflow.
        return static_cast<float>(static_cast<int64_t>(v) - o) / scale;
    };
    // Left and top stop at the last pixel, right and bottom one past it, because the latter are
    // exclusive.
    dst->left = vdk::TruncClamp(map(src->left, x0), 0, width - 1 < 0 ? 0 : width - 1);
    dst->top = vdk::TruncClamp(map(src->top, y0), 0, height - 1 < 0 ? 0 : height - 1);
    dst->right = vdk::TruncClamp(map(src->right, x0), 0, width < 0 ? 0 : width);
    dst->bottom = vdk::TruncClamp(map(src->bottom, y0), 0, height < 0 ? 0 : height);
    return 0;
}

// Allocates the header, the zeroed pixels and a table of row pointers. The depth is in bits per
// channel. Null stands for bad arguments as well as for lack of memory, and ReleaseImg frees all
// three parts.
VDK_RAWIMG* vfvideomskd_CreateImg(MMemMgr memory, int32_t width, int32_t height, int32_t depth, int32_t channels) {
    if (width < 0 || height < 0 || depth <= 0 || channels <= 0 || width > (1 << 15) || height > (1 << 15) ||
        depth > 128 || channels > 4) {
        return nullptr;
    }
    VDK_RAWIMG* img = static_cast<VDK_RAWIMG*>(AllocZero(memory, sizeof(VDK_RAWIMG)));
    if (img == nullptr) {
        return nullptr;
    }
    int32_t step = width * depth * channels / 8;
    // Rounds the row up to 4 bytes. Five 8-bit pixels take 40 bits, so the step is (40 / 32) * 4 +
    // 4 = 8.
    if (step % 4 != 0) {
        step = (width * depth * channels / 32) * 4 + 4;
    }
    img->width = width;
    img->height = height;
    img->widthStep = step;
    img->imageSize = step * height;
    img->channels = channels;
    img->depth = depth;
    // An empty image is a valid result: a header whose data and rows are null.
    if (img->imageSize > 0) {
        img->data = static_cast<uint8_t*>(AllocZero(memory, static_cast<size_t>(img->imageSize)));
        img->rows = static_cast<uint8_t**>(Alloc(memory, sizeof(uint8_t*) * static_cast<size_t>(height)));
        if (img->data == nullptr || img->rows == nullptr) {
            Free(memory, img->data);
            Free(memory, img->rows);
            Free(memory, img);
            return nullptr;
        }
        for (int32_t i = 0; i < height; ++i) {
            img->rows[i] = img->data + static_cast<ptrdiff_t>(i) * step;
        }
    }
    return img;
}

// Takes the address of the pointer so that it can be cleared. This is what lets the cuts release
// an image early and again in their cleanup.
void vfvideomskd_ReleaseImg(MMemMgr memory, VDK_RAWIMG** image) {
    if (image == nullptr || *image == nullptr) {
        return;
    }
    Free(memory, (*image)->data);
    Free(memory, (*image)->rows);
    Free(memory, *image);
    *image = nullptr;
}

VDK_RAWIMG* vfvideomskd_CopyImg(MMemMgr memory, const VDK_RAWIMG* src) {
    if (src == nullptr || src->data == nullptr) {
        return nullptr;
    }
    VDK_RAWIMG* img = vfvideomskd_CreateImg(memory, src->width, src->height, src->depth, src->channels);
    // CreateImg picks its own row step. A source with another step has a different total size and
    // cannot be copied as one block, so the result is then null.
    if (img != nullptr && img->imageSize == src->imageSize) {
        std::memcpy(img->data, src->data, static_cast<size_t>(src->imageSize));
    } else if (img != nullptr) {
        vfvideomskd_ReleaseImg(memory, &img);
    }
    return img;
}

// Refills an existing header, unlike CopyImg, and takes over the row step of the source as it is.
// The old buffers are freed first, so dst and src must be different images.
int32_t vfvideomskd_CopyImg2(MMemMgr memory, VDK_RAWIMG* dst, const VDK_RAWIMG* src) {
    if (dst == nullptr || src == nullptr || src->data == nullptr) {
        return VDK_ERR_NULL;
    }
    Free(memory, dst->data);
    Free(memory, dst->rows);
    dst->data = nullptr;
    dst->rows = nullptr;
    dst->width = src->width;
    dst->height = src->height;
    dst->widthStep = src->widthStep;
    dst->imageSize = src->imageSize;
    dst->channels = src->channels;
    dst->depth = src->depth;
    dst->data = static_cast<uint8_t*>(Alloc(memory, static_cast<size_t>(src->imageSize)));
    if (dst->data == nullptr) {
        return VDK_ERR_NOMEM;
    }
    dst->rows = static_cast<uint8_t**>(Alloc(memory, sizeof(uint8_t*) * static_cast<size_t>(src->height)));
    if (dst->rows == nullptr) {
        Free(memory, dst->data);
        dst->data = nullptr;
        return VDK_ERR_NOMEM;
    }
    std::memcpy(dst->data, src->data, static_cast<size_t>(src->imageSize));
    // The row pointers are rebuilt on the new data; copied ones would still lead into the source.
    for (int32_t i = 0; i < src->height; ++i) {
        dst->rows[i] = dst->data + static_cast<ptrdiff_t>(i) * src->widthStep;
    }
    return 0;
}

// Subtracts b from a: where both are 255 the result is 0, elsewhere the value of a is kept. A
// pixel with 255 in a and 128 in b stays 255. The caller owns the new image.
VDK_RAWIMG* vfvideomskd_MskAbstract(MMemMgr memory, const VDK_RAWIMG* a, const VDK_RAWIMG* b) {
    if (a == nullptr || b == nullptr || a->data == nullptr || b->data == nullptr || a->width != b->width ||
        a->height != b->height) {
        return nullptr;
    }
    VDK_RAWIMG* out = vfvideomskd_CreateImg(memory, a->width, a->height, 8, 1);
    if (out == nullptr) {
        return nullptr;
    }
    for (int32_t y = 0; y < a->height; ++y) {
        for (int32_t x = 0; x < a->width; ++x) {
            const uint8_t va = a->rows[y][x * a->channels], vb = b->rows[y][x * b->channels];
            out->rows[y][x] = (va == 255 && vb == 255) ? 0 : va;
        }
    }
    return out;
}

// Widens channel 0 into 32-bit cells. A mismatch in size or depth returns silently, so the caller
// cannot tell that nothing was written.
void vfvideomskd_U1to_I32(const VDK_RAWIMG* src, VDK_RAWIMG* dst) {
    if (src == nullptr || dst == nullptr || src->width != dst->width || src->height != dst->height ||
        dst->depth != 32 || src->data == nullptr || dst->data == nullptr) {
        return;
    }
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = src->rows[y];
        int32_t* d = reinterpret_cast<int32_t*>(dst->rows[y]);
        for (int32_t x = 0; x < src->width; ++x) {
            d[x * dst->channels] = s[x * src->channels];
        }
    }
}

void vfvideomskd_I32to_U1(const VDK_RAWIMG* src, VDK_RAWIMG* dst) {
    if (src == nullptr || dst == nullptr || src->width != dst->width || src->height != dst->height ||
        src->depth != 32 || src->data == nullptr || dst->data == nullptr) {
        return;
    }
    for (int32_t y = 0; y < src->height; ++y) {
        const int32_t* s = reinterpret_cast<const int32_t*>(src->rows[y]);
        uint8_t* d = dst->rows[y];
        for (int32_t x = 0; x < src->width; ++x) {
            // Keeps the low 8 bits and does not saturate: 300 becomes 44 and -1 becomes 255.
            d[x * dst->channels] = static_cast<uint8_t>(static_cast<uint32_t>(s[x * src->channels]) & 0xFF);
        }
    }
}

// Grey and BGR can share one body, since the channel count is read from the images.
void vfvideomskd_Resize_grey(const VDK_RAWIMG* src, VDK_RAWIMG* dst) { ResizePlane(src, dst, 7, true); }
void vfvideomskd_Resize_BGR(const VDK_RAWIMG* src, VDK_RAWIMG* dst) { ResizePlane(src, dst, 7, true); }
// Differs from the two above by one more fractional bit and by finding rows from the data pointer
// and step, so its results can differ slightly.
void vfvideomskd_Resize_BGR2(const VDK_RAWIMG* src, VDK_RAWIMG* dst) { ResizePlane(src, dst, 8, false); }

// Deep copy of a face list. The target is zeroed first, so arrays it owned must be released before
// the call. After a failed allocation the arrays obtained so far remain in the target, and
// FaceinfoRelease can free them.
int32_t vfvideomskd_FaceinfoCpy(MMemMgr memory, const VDK_FACEINFO* src, VDK_FACEINFO* dst) {
    if (src == nullptr || dst == nullptr) {
        return VDK_ERR_NULL;
    }
    std::memset(dst, 0, sizeof *dst);
    if (src->count < 1) {
        return VDK_ERR_NO_FACE;
    }
    if (src->rects == nullptr) {
        return VDK_ERR_NO_RECTS;
    }
    const int32_t n = src->count;
    dst->count = n;
    dst->rects = static_cast<__tag_rect*>(Alloc(memory, sizeof(__tag_rect) * static_cast<size_t>(n)));
    // The target gets an angle array even if the source has none; the angles are then 0.
    dst->rolls = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * static_cast<size_t>(n)));
    if (dst->rects == nullptr || dst->rolls == nullptr) {
        return VDK_ERR_NOMEM;
    }
    std::memcpy(dst->rects, src->rects, sizeof(__tag_rect) * static_cast<size_t>(n));
    if (src->rolls != nullptr) {
        std::memcpy(dst->rolls, src->rolls, sizeof(int32_t) * static_cast<size_t>(n));
    }
    if (src->pointSets == nullptr) {
        return 0;
    }
    dst->pointSets = static_cast<VDK_POINTSET*>(AllocZero(memory, sizeof(VDK_POINTSET) * static_cast<size_t>(n)));
    if (dst->pointSets == nullptr) {
        return VDK_ERR_NOMEM;
    }
    for (int32_t i = 0; i < n; ++i) {
        const VDK_POINTSET& ps = src->pointSets[i];
        // The copy uses this count, not the stored one, for the allocation, the copied bytes and
        // the new count alike.
        const int32_t count = vdk::RealPointCount(ps.points, ps.count);
        // A face without points keeps the null pointer and zero count from the zeroed allocation,
        // and the faces after it are still copied.
        if (count <= 0 || ps.points == nullptr) {
            continue;
        }
        dst->pointSets[i].points = static_cast<PexPoint*>(Alloc(memory, sizeof(PexPoint) * static_cast<size_t>(count)));
        if (dst->pointSets[i].points == nullptr) {
            return VDK_ERR_NOMEM;
        }
        std::memcpy(dst->pointSets[i].points, ps.points, sizeof(PexPoint) * static_cast<size_t>(count));
        dst->pointSets[i].count = count;
    }
    return 0;
}

// Brings the faces into an image of the given size, in place. It clips rectangles and points,
// widens each rectangle to hold its points, and derives the angle anew where the point layout is
// known.
int32_t vfvideomskd_FaceinfoAdjust(VDK_FACEINFO* faces, int32_t width, int32_t height) {
    if (faces == nullptr) {
        return VDK_ERR_NULL;
    }
    if (faces->count <= 0 || faces->rects == nullptr) {
        return 0;
    }
    // The limits are the last pixel, so right and bottom are inclusive here. A size of zero gives
    // 0 rather than -1.
    const int32_t mx = width - 1 < 0 ? 0 : width - 1, my = height - 1 < 0 ? 0 : height - 1;
    for (int32_t i = 0; i < faces->count; ++i) {
        __tag_rect& r = faces->rects[i];
        r.left = Clamp(r.left, 0, mx);
        r.right = Clamp(r.right, 0, mx);
        r.top = Clamp(r.top, 0, my);
        r.bottom = Clamp(r.bottom, 0, my);
        if (faces->pointSets == nullptr || faces->pointSets[i].points == nullptr) {
            continue;
        }
        VDK_POINTSET& ps = faces->pointSets[i];
        for (int32_t k = 0; k < ps.count; ++k) {
            PexPoint& p = ps.points[k];
            p.x = Clamp(p.x, 0, mx);
            p.y = Clamp(p.y, 0, my);
            // The point is clipped before it widens the rectangle, so the rectangle cannot leave
            // the image again.
            r.left = p.x < r.left ? p.x : r.left;
            r.top = p.y < r.top ? p.y : r.top;
            r.right = p.x > r.right ? p.x : r.right;
            r.bottom = p.y > r.bottom ? p.y : r.bottom;
        }
        // The point indexes below exist for these two counts alone. Faces with another count keep
        // their stored angle.
        if ((ps.count != 16 && ps.count != 95) || faces->rolls == nullptr) {
            continue;
        }
        const PexPoint* p = ps.points;
        const int a0 = ps.count == 16 ? 0 : 39, a1 = ps.count == 16 ? 3 : 45;
        const int b0 = ps.count == 16 ? 4 : 51, b1 = ps.count == 16 ? 7 : 57;
        // The angle is measured between two midpoints, each taken from a pair of points, which
        // dampens the error of a single point.
        const int32_t ax = (p[a0].x + p[a1].x) / 2, ay = (p[a0].y + p[a1].y) / 2;
        const int32_t bx = (p[b0].x + p[b1].x) / 2, by = (p[b0].y + p[b1].y) / 2;
        // Image rows grow downwards, so dy is reversed to make an upward slope positive.
        const int32_t dx = bx - ax, dy = ay - by;
        int32_t roll;
        // Handled apart because the slope would divide by zero. Two coinciding midpoints also end
        // here and give 270.
        if (dx == 0) {
            roll = dy > 0 ? 90 : 270;
        } else if (dy == 0) {
            roll = dx > 0 ? 0 : 180;
        } else {
            const float deg = FATAN(static_cast<float>(dy) / static_cast<float>(dx)) * 180.0f;
            // The division completes the conversion to degrees, and the cast drops the fraction
            // towards zero.
            roll = static_cast<int32_t>(static_cast<double>(deg) / 3.141592653589793);
            // The arctangent covers just half the circle, so the signs select the other half. For
            // dx = 100 and dy = -50 it gives -26, hence 334; for dx = -100 and dy = 50 it is also
            // -26, hence 154.
            if (dx < 0) {
                roll += 180;
            } else if (dy < 0) {
                roll += 360;
            }
        }
        faces->rolls[i] = roll;
    }
    return 0;
}

// Deep copy with coordinates divided by `scale`. Target and failed allocations are treated as in
// FaceinfoCpy, but an empty list returns 0, and missing rectangles are accepted.
int32_t vfvideomskd_FaceinfoResize(MMemMgr memory, float scale, const VDK_FACEINFO* src, VDK_FACEINFO* dst) {
    if (src == nullptr || dst == nullptr) {
        return VDK_ERR_NULL;
    }
    if (!(scale > 0.0f)) {
        return VDK_ERR_PARAM;
    }
    std::memset(dst, 0, sizeof *dst);
    dst->count = src->count;
    if (src->count <= 0) {
        return 0;
    }
    // The reciprocal has 10 fractional bits, so scale 2 gives 512. A coordinate of 101 becomes
    // (101 * 512) >> 10 = 50.
    const int64_t k = vdk::TruncClamp(1024.0f / scale, 0, 1 << 30);
    auto map = [k](int32_t v) {
        const int64_t r = (static_cast<int64_t>(v) * k) >> 10;
        // A small scale can push a coordinate past int32_t, so the result stops at the limits.
        return static_cast<int32_t>(r < INT32_MIN ? INT32_MIN : (r > INT32_MAX ? INT32_MAX : r));
    };
    const size_t n = static_cast<size_t>(src->count);
    if (src->rects != nullptr) {
        dst->rects = static_cast<__tag_rect*>(Alloc(memory, sizeof(__tag_rect) * n));
        if (dst->rects == nullptr) {
            return VDK_ERR_NOMEM;
        }
        for (size_t i = 0; i < n; ++i) {
            const __tag_rect& r = src->rects[i];
            dst->rects[i] = {map(r.left), map(r.top), map(r.right), map(r.bottom)};
        }
    }
    // Uniform scaling does not turn a face, so the angles are copied unchanged, or stay 0 if the
    // source has none.
    dst->rolls = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * n));
    if (dst->rolls == nullptr) {
        return VDK_ERR_NOMEM;
    }
    if (src->rolls != nullptr) {
        std::memcpy(dst->rolls, src->rolls, sizeof(int32_t) * n);
    }
    if (src->pointSets == nullptr) {
        return 0;
    }
    dst->pointSets = static_cast<VDK_POINTSET*>(AllocZero(memory, sizeof(VDK_POINTSET) * n));
    if (dst->pointSets == nullptr) {
        return VDK_ERR_NOMEM;
    }
    for (size_t i = 0; i < n; ++i) {
        const VDK_POINTSET& ps = src->pointSets[i];
        if (ps.count <= 0 || ps.points == nullptr) {
            continue;
        }
        dst->pointSets[i].points = static_cast<PexPoint*>(Alloc(memory, sizeof(PexPoint) * static_cast<size_t>(ps.count)));
        if (dst->pointSets[i].points == nullptr) {
            return VDK_ERR_NOMEM;
        }
        // The stored count is used directly here, without the RealPointCount step of FaceinfoCpy.
        dst->pointSets[i].count = ps.count;
        for (int32_t k2 = 0; k2 < ps.count; ++k2) {
            dst->pointSets[i].points[k2] = {map(ps.points[k2].x), map(ps.points[k2].y)};
        }
    }
    return 0;
}

// Frees the arrays but neither the structure itself nor its count, so after this call the count no
// longer tells whether rectangles exist.
void vfvideomskd_FaceinfoRelease(MMemMgr memory, VDK_FACEINFO* faces) {
    if (faces == nullptr) {
        return;
    }
    FreeFaceArrays(memory, faces);
}

}  // extern "C"
