/*
 * Tints and smooths YUV images in place under an area mask. Each colour entry point names a pixel
 * layout and a chroma rhythm and hands both to ColorByMask, which clips the mask's rectangle to
 * the image, measures the mean luma if a flag needs it, then blends pixel by pixel with ChromaAt
 * locating the chroma bytes. The mean comes from a full pass before the first write, so it
 * reflects the unpainted area. Smoothing is a separate routine for one packed layout.
 */
#include "vts_color_kernels.h"

#include "vts_image.h"
#include "vts_paint.h"

namespace pexlin_makeup {

namespace {

// Where a layout keeps the luma of pixel x of a row, and how it blends chroma.
enum class Chroma {
    // Both pixels of a pair blend the same two bytes, so at weight 128 on each, a quarter of the
    // old chroma remains.
    kPairEveryPixel,  // packed 4:2:2: the pair's U and V at every painted pixel
    kOddColumns,      // 4:2:2 planes: once per pair at its odd column, every row
    // 4:2:0: once per 2x2 block, weighted by the mask at that single pixel.
    kOddColumnsOddRows,
};

struct Layout {
    uint32_t code;
    Chroma chroma;
};

int32_t Clamp255(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The U and V bytes that pixel (x, y) blends into.
void ChromaAt(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y, uint8_t** u, uint8_t** v) {
    uint8_t* row0 = img->plane[0] + static_cast<ptrdiff_t>(y) * img->pitch[0];
    switch (img->format) {
    case VTS_IFMT_YUYV:
        *u = row0 + 4 * (x / 2) + 1;
        *v = row0 + 4 * (x / 2) + 3;
        break;
    case VTS_IFMT_Y1VY0U:
        *u = row0 + 4 * (x / 2) + 3;
        *v = row0 + 4 * (x / 2) + 1;
        break;
    case VTS_IFMT_I422:
        *u = img->plane[1] + static_cast<ptrdiff_t>(y) * img->pitch[1] + x / 2;
        *v = img->plane[2] + static_cast<ptrdiff_t>(y) * img->pitch[2] + x / 2;
        break;
    // Interleaved chroma needs an odd x: x = 5 gives offset 4 for U and 5 for V, while an even x
    // would start on a V byte. ColorByMask blends these layouts at odd columns, which keeps the
    // rule.
    case VTS_IFMT_NV16:
        *u = img->plane[1] + static_cast<ptrdiff_t>(y) * img->pitch[1] + x - 1;
        *v = *u + 1;
        break;
    case VTS_IFMT_I420:
        *u = img->plane[1] + static_cast<ptrdiff_t>(y / 2) * img->pitch[1] + x / 2;
        *v = img->plane[2] + static_cast<ptrdiff_t>(y / 2) * img->pitch[2] + x / 2;
        break;
    default:  // NV12
        *u = img->plane[1] + static_cast<ptrdiff_t>(y / 2) * img->pitch[1] + x - 1;
        *v = *u + 1;
        break;
    }
}

int32_t ColorByMask(const Layout& l, __tag_VSVL_OFFSCREEN* img, const VTS_AREA_MASK* mask, uint32_t yuv,
                    int32_t level, int32_t flags) {
    // Unusable input, a zero level and a foreign format return 0, the same value as a finished
    // paint.
    if (img == nullptr || mask == nullptr || mask->data == nullptr || level == 0 || img->format != l.code) {
        return 0;
    }
    int32_t x0 = mask->left > 0 ? mask->left : 0, y0 = mask->top > 0 ? mask->top : 0;
    const int32_t x1 = mask->right < img->width ? mask->right : img->width;
    const int32_t y1 = mask->bottom < img->height ? mask->bottom : img->height;
    // Painting starts on a chroma block boundary, so a left edge of 3 becomes 4. An even y0 also
    // makes (y - y0) & 1 below pick the image's odd rows.
    if (l.chroma != Chroma::kPairEveryPixel) {
        x0 = (x0 + 1) & ~1;
        y0 = (y0 + 1) & ~1;
    }
    if (x0 >= x1 || y0 >= y1) {
        return 0;
    }
    // Indices count from the mask's own corner, not the clipped one, so a mask hanging over the
    // left or top edge still lines up.
    auto maskAt = [mask](int32_t x, int32_t y) {
        return mask->data[static_cast<ptrdiff_t>(y - mask->top) * mask->pitch + (x - mask->left)];
    };
    const int32_t cY = (yuv >> 16) & 0xFF, cU = (yuv >> 8) & 0xFF, cV = yuv & 0xFF;
    int64_t mean = 0;
    if (flags & (1 | 4)) {
        int64_t w = 0, s = 0;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                const int32_t m = maskAt(x, y);
                // Mask values of 0 and 1 stay out of the mean. If nothing else is found, the
                // return below also avoids a division by zero.
                if (m > 1) {
                    w += m;
                    s += static_cast<int64_t>(m) * *vtsLumaPtr(img, x, y);
                }
            }
        }
        if (w == 0) {
            return 0;
        }
        mean = (s + w / 2) / w;
    }
    int64_t L = level;
    // The level rises with the area's brightness and falls with its distance from the colour. At
    // level 256 and mean 128, cY 128 gives 192 * 256 * 64 / (32 * 256) = 384, and cY 32 gives 96.
    if (flags & 1) {
        const int64_t diff = mean > cY ? mean - cY : cY - mean;
        L = ((mean + 64) * L * 64) / ((diff + 32) * 256);
    }
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            uint8_t* yp = vtsLumaPtr(img, x, y);
            const int32_t Y = *yp;
            int64_t w = static_cast<int64_t>(maskAt(x, y)) * L / 256;
            if (flags & 2) {
                w = Y * w / 256;
            }
            if (w <= 0) {
                continue;
            }
            // Beyond 256 the factor 256 - w would turn negative; mask 255 at L 384 gives 382 and
            // is cut here.
            w = w > 256 ? 256 : w;
            // Shifting keeps the contrast between equally weighted neighbours, which blending
            // would flatten. Y 100, mean 120, cY 150 and w 128 give t = 25600 + 3840 = 29440,
            // stored as 115.
            if (flags & 4) {
                const int64_t t = static_cast<int64_t>(Y) * 256 + (cY - mean) * w;
                *yp = static_cast<uint8_t>(t < 0 ? 0 : Clamp255((t + 128) >> 8));
            } else {
                *yp = static_cast<uint8_t>(Clamp255((cY * w + 128 + Y * (256 - w)) >> 8));
            }
            const bool blend = l.chroma == Chroma::kPairEveryPixel ||
                               ((x & 1) && (l.chroma == Chroma::kOddColumns || ((y - y0) & 1)));
            if (blend) {
                uint8_t *u, *v;
                ChromaAt(img, x, y, &u, &v);
                *u = static_cast<uint8_t>((cU * w + 128 + (256 - w) * *u) >> 8);
                *v = static_cast<uint8_t>((cV * w + 128 + (256 - w) * *v) >> 8);
            }
        }
    }
    return 0;
}

}  // namespace

int32_t vtsImgColorByMask_YUYV_Arm(__tag_VSVL_OFFSCREEN* i, const VTS_AREA_MASK* m, uint32_t c, int32_t l, int32_t f) {
    return ColorByMask({VTS_IFMT_YUYV, Chroma::kPairEveryPixel}, i, m, c, l, f);
}
int32_t vtsImgColorByMask_Y1VY0U_Arm(__tag_VSVL_OFFSCREEN* i, const VTS_AREA_MASK* m, uint32_t c, int32_t l, int32_t f) {
    return ColorByMask({VTS_IFMT_Y1VY0U, Chroma::kPairEveryPixel}, i, m, c, l, f);
}
int32_t vtsImgColorByMask_YUV422_Arm(__tag_VSVL_OFFSCREEN* i, const VTS_AREA_MASK* m, uint32_t c, int32_t l, int32_t f) {
    return ColorByMask({VTS_IFMT_I422, Chroma::kOddColumns}, i, m, c, l, f);
}
int32_t vtsImgColorByMask_YUV422LP_Arm(__tag_VSVL_OFFSCREEN* i, const VTS_AREA_MASK* m, uint32_t c, int32_t l,
                                       int32_t f) {
    return ColorByMask({VTS_IFMT_NV16, Chroma::kOddColumns}, i, m, c, l, f);
}
int32_t vtsImgColorByMask_YUV420_Arm(__tag_VSVL_OFFSCREEN* i, const VTS_AREA_MASK* m, uint32_t c, int32_t l, int32_t f) {
    return ColorByMask({VTS_IFMT_I420, Chroma::kOddColumnsOddRows}, i, m, c, l, f);
}
int32_t vtsImgColorByMask_YUV420LP_Arm(__tag_VSVL_OFFSCREEN* i, const VTS_AREA_MASK* m, uint32_t c, int32_t l,
                                       int32_t f) {
    return ColorByMask({VTS_IFMT_NV12, Chroma::kOddColumnsOddRows}, i, m, c, l, f);
}

// Works in place from the top left, so later windows read pixels that are already smoothed, and
// another loop order would change the result.
int32_t vtsImgSmoothByMask_YUYV_Arm(void*, __tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, int32_t radius,
                                    int32_t strength) {
    // Tested before the format, so a zero radius or strength returns 0 for other layouts too.
    if (radius <= 0 || strength <= 0) {
        return 0;
    }
    if (image == nullptr || image->format != VTS_IFMT_YUYV) {
        return VTS_ERR_FORMAT;
    }
    if (mask == nullptr || mask->data == nullptr || mask->top >= mask->bottom) {
        return 0;
    }
    for (int32_t y = mask->top; y < mask->bottom; ++y) {
        for (int32_t x = mask->left; x < mask->right; ++x) {
            const int32_t m = mask->data[static_cast<ptrdiff_t>(y - mask->top) * mask->pitch + (x - mask->left)];
            // Even a full mask gives a partial blend: m 255 becomes 159, so strength 256 yields w
            // 159.
            int64_t w = (static_cast<int64_t>(strength) * ((5 * m) >> 3)) >> 8;
            if (w <= 1) {
                continue;
            }
            w = w > 256 ? 256 : w;  // stronger settings would leave 0..255
            const int32_t xa = x - radius > mask->left ? x - radius : mask->left;
            const int32_t xb = x + radius + 1 < mask->right ? x + radius + 1 : mask->right;
            const int32_t ya = y - radius > mask->top ? y - radius : mask->top;
            const int32_t yb = y + radius + 1 < mask->bottom ? y + radius + 1 : mask->bottom;
            // The window contains (x, y) itself, so n is at least 1 and can be divided by.
            const int64_t n = static_cast<int64_t>(xb - xa) * (yb - ya);
            int64_t sum[3] = {0, 0, 0};
            for (int32_t yy = ya; yy < yb; ++yy) {
                for (int32_t xx = xa; xx < xb; ++xx) {
                    const uint32_t p = vtsImgGetPixel_YUYV(image, xx, yy);
                    sum[0] += (p >> 16) & 0xFF;
                    sum[1] += (p >> 8) & 0xFF;
                    sum[2] += p & 0xFF;
                }
            }
            const uint32_t own = vtsImgGetPixel_YUYV(image, x, y);
            uint32_t out = 0;
            for (int c = 0; c < 3; ++c) {
                // With p 100, mean 120 and w 159 the channel becomes 28908 >> 8 = 112.
                const int64_t mean = (sum[c] + n / 2) / n;
                const int64_t p = (own >> (16 - 8 * c)) & 0xFF;
                out |= static_cast<uint32_t>(Clamp255(((256 - w) * p + w * mean + 128) >> 8)) << (16 - 8 * c);
            }
            vtsImgSetPixel_YUYV(image, x, y, out);
        }
    }
    return 0;
}

}  // namespace pexlin_makeup
