// Colour by mask: multiply, screen, tint, add and colour dodge in the image's own layout, the
// adaptive blend through the per-layout drivers, and painting through a placed template.
#include <stddef.h>

#include "vts_color.h"
#include "vts_color_kernels.h"
#include "vts_image.h"
#include "vts_paint.h"

namespace pexlin_makeup {

namespace {

// Takes 64 bits because the blend sums are clamped before they are narrowed.
int32_t Clamp255(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// Bits 20 to 23 of a format code. This code treats 2 as YUV, while 7 is blended directly on the
// channels of the pixel word.
int32_t Family(uint32_t code) { return static_cast<int32_t>((code >> 20) & 0xF); }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

typedef VtsPair Pair;

// The 4:2:0 layouts read their chroma on even rows too: the sample the two rows share.
void ReadChroma(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y, const Pair& p, int32_t* U, int32_t* V) {
    // On even rows of the 4:2:0 layouts vtsPairAt leaves u and v null, and the sample is fetched
    // through the odd row below. Because rows are painted from top to bottom and chroma is written
    // only on the odd row, both rows blend from the original chroma.
    if (p.u != nullptr) {
        *U = *p.u;
        *V = *p.v;
        return;
    }
    const Pair odd = vtsPairAt(img, x, y | 1, false);
    *U = *odd.u;
    *V = *odd.v;
}

// Half open: x1 and y1 are the first column and row outside.
struct Rect {
    int32_t x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Clips to the image and shrinks inwards to even coordinates, so a chroma sample is never shared
// with pixels outside the rectangle. Left 3 and right 10 give 4 to 10, whereas left 3 and right 5
// give 4 to 4, which is empty.
Rect PaintRect(const __tag_VSVL_OFFSCREEN* img, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return {(Max(left, 0) + 1) & ~1, (Max(top, 0) + 1) & ~1, Min(right, img->width) & ~1,
            Min(bottom, img->height) & ~1};
}

// Takes image coordinates and does no bounds check, so x and y must lie inside the mask's
// rectangle; the callers clip to it first.
int32_t MaskAt(const VTS_AREA_MASK* m, int32_t x, int32_t y) {
    return m->data[static_cast<ptrdiff_t>(y - m->top) * m->pitch + (x - m->left)];
}

// Nine Q15 sums of a multiply by the colour, on Y, u and v.
struct MultiplySums {
    int64_t KY, KYu, KYv, KU, KUu, KUv, KV, KVu, KVv;
};

// Folds YUV to RGB, the product with the colour and RGB back to YUV into one linear step. A grey
// colour makes the cross terms nearly vanish: with all channels at 200, KYu is 2400, KYv is -1200
// and KU is 200, while KY is about 6.5 million.
MultiplySums MakeSums(int64_t Rc, int64_t Gc, int64_t Bc) {
    return {9797 * Rc + 19234 * Gc + 3735 * Bc, 7590 * Bc - 7578 * Gc,  11169 * Rc - 11175 * Gc,
            14286 * Bc - 9469 * Gc - 4816 * Rc, 3731 * Gc + 29030 * Bc, 5502 * Gc - 5491 * Rc,
            20152 * Rc - 16875 * Gc - 3276 * Bc, 6648 * Gc - 6658 * Bc, 22973 * Rc + 9804 * Gc};
}

// The colour word carries R in its low byte and B in its third.
MultiplySums SumsOfBgrWord(uint32_t colour) {
    return MakeSums(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// L is the strength in 256ths and the mask another weight of 0 to 255. Luma is blended per pixel
// and chroma once per pair.
void Multiply(__tag_VSVL_OFFSCREEN* img, const VTS_AREA_MASK* mask, const Rect& r, uint32_t colour, int64_t L) {
    const MultiplySums k = SumsOfBgrWord(colour);
    for (int32_t y = r.y0; y < r.y1; ++y) {
        // Both ends are even, so x + 1 is always inside the rectangle and x always starts a chroma
        // pair.
        for (int32_t x = r.x0; x < r.x1; x += 2) {
            const int64_t m0 = MaskAt(mask, x, y), m1 = MaskAt(mask, x + 1, y);
            if (m0 <= 1 && m1 <= 1) {
                continue;
            }
            const Pair p = vtsPairAt(img, x, y, false);
            int32_t U, V;
            ReadChroma(img, x, y, p, &U, &V);
            const int64_t u = U - 128, v = V - 128;
            // The old lumas are kept here because the loop overwrites them and the chroma step
            // still needs them.
            const int64_t Y[2] = {*p.y0, *p.y1}, m[2] = {m0, m1};
            uint8_t* out[2] = {p.y0, p.y1};
            for (int i = 0; i < 2; ++i) {
                // The sums hold 15 fraction bits and a colour scaled by about 256, hence 23. The
                // result is the fully multiplied luma.
                const int64_t mix = (k.KY * Y[i] + k.KYu * u + k.KYv * v) >> 23;
                *out[i] = static_cast<uint8_t>(
                    Clamp255((L * (m[i] * mix + (256 - m[i]) * Y[i]) + (256 - L) * 256 * Y[i]) >> 16));
            }
            // On 4:2:0 this holds only on odd rows, so the shared sample is computed from the odd
            // row's luma and mask.
            if (p.u != nullptr) {
                // The pair has one chroma sample, so it takes the mean luma and the mean mask of
                // its two pixels.
                const int64_t aY = (Y[0] + Y[1]) >> 1, aM = (m0 + m1) >> 1;
                const int64_t uMix = (k.KU * aY + k.KUu * u + k.KUv * v) >> 23;
                const int64_t vMix = (k.KV * aY + k.KVu * u + k.KVv * v) >> 23;
                *p.u = static_cast<uint8_t>(
                    Clamp255(((L * (aM * uMix + (256 - aM) * u) + (256 - L) * 256 * u) >> 16) + 128));
                *p.v = static_cast<uint8_t>(
                    Clamp255(((L * (aM * vMix + (256 - aM) * v) + (256 - L) * 256 * v) >> 16) + 128));
            }
        }
    }
}

// Channel 0 is the highest of the three bytes and channel 2 the lowest.
int32_t Channel(uint32_t word, int32_t c) { return static_cast<int32_t>((word >> (16 - 8 * c)) & 0xFF); }

// The colour's channels in the order of an RGB pixel word.
uint32_t RgbOrder(uint32_t bgr) { return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF); }

// Tint constants of one call.
struct Tint {
    // kb is the base strength and kl the part that grows with the pixel's luma.
    int64_t kb, kl;
};

// A darker colour gets more base strength. At L = 256 with a channel mean of 85, kb is 56 and kl
// is 87040, so a black pixel is tinted with 56 and a white one, in RgbPairs, with 56 + 338 = 394.
Tint MakeTint(uint32_t colour, int64_t L) {
    const int64_t avg = (static_cast<int64_t>(colour & 0xFF) + ((colour >> 8) & 0xFF) + ((colour >> 16) & 0xFF)) / 3;
    return {L * (255 - avg) / 765, L * (255 + avg)};
}

int64_t TintTarget(int64_t P, int64_t C) {
    // The divisor is at least 1 because C is at most 255. Black stays black for any colour; C =
    // 128 and P = 128 give 16384 / 256 = 64.
    const int64_t t = C * P / (P + 256 - C);
    return t > 255 ? 255 : t;
}

// The pair modes that work in RGB: each pixel goes through RGB and back, the pair keeps the mean
// of the two new chroma values.
void RgbPairs(__tag_VSVL_OFFSCREEN* img, const VTS_AREA_MASK* mask, const Rect& r, uint32_t colour, int64_t L,
              int32_t mode) {
    const uint32_t rgbColour = RgbOrder(colour);
    const Tint tint = MakeTint(colour, L);
    for (int32_t y = r.y0; y < r.y1; ++y) {
        for (int32_t x = r.x0; x < r.x1; x += 2) {
            const int64_t m[2] = {MaskAt(mask, x, y), MaskAt(mask, x + 1, y)};
            // Pairs the mask does not touch are left out, which also spares them the rounding of a
            // trip through RGB.
            if (mode == VTS_BLEND_SCREEN && m[0] == 0 && m[1] == 0) {
                continue;
            }
            if ((mode == VTS_BLEND_TINT || mode == VTS_BLEND_DODGE) && m[0] <= 1 && m[1] <= 1) {
                continue;
            }
            const Pair p = vtsPairAt(img, x, y, false);
            int32_t U, V;
            ReadChroma(img, x, y, p, &U, &V);
            uint8_t* lumas[2] = {p.y0, p.y1};
            // One strength for the whole pair, taken from the first pixel's luma before the loop
            // below replaces it. Only the tint uses it.
            const int64_t k = tint.kb + ((static_cast<int64_t>(*p.y0) * tint.kl) >> 16);
            int32_t newU[2], newV[2];
            for (int i = 0; i < 2; ++i) {
                const uint32_t rgb = vtsYUV2RGB(static_cast<uint32_t>(*lumas[i] << 16 | U << 8 | V));
                uint32_t out = 0;
                for (int32_t c = 0; c < 3; ++c) {
                    const int64_t P = Channel(rgb, c), C = Channel(rgbColour, c);
                    int64_t n;
                    if (mode == VTS_BLEND_TINT) {
                        // k can exceed 256 for bright pixels, so the step may go past the target;
                        // the clamp keeps the result a byte.
                        n = Clamp255(P - ((m[i] * k * (P - TintTarget(P, C))) >> 16));
                    } else {
                        // The mask scales the colour itself, so a mask of 0 gives a = 0, which in
                        // all three modes below yields s = P.
                        const int64_t a = m[i] * C / 255;
                        int64_t s;
                        if (mode == VTS_BLEND_SCREEN) {
                            // With a = 128 and P = 100: 127 * 155 / 255 = 77, so s is 178. At L =
                            // 128 the mix below gives 139.
                            s = 255 - (255 - a) * (255 - P) / 255;
                        } else if (mode == VTS_BLEND_ADD) {
                            s = P + a > 255 ? 255 : P + a;
                        } else {
                            // An a of 255 would divide by zero, so that case keeps P. With a = 128
                            // and P = 100 the quotient is 25500 / 127 = 200.
                            s = a == 255 ? P : (255 * P / (255 - a) > 255 ? 255 : 255 * P / (255 - a));
                        }
                        n = Clamp255((L * s + (256 - L) * P) / 256);
                    }
                    out |= static_cast<uint32_t>(n) << (16 - 8 * c);
                }
                const uint32_t yuv = vtsRGB2YUV(out);
                *lumas[i] = static_cast<uint8_t>(yuv >> 16);
                // Collected for both pixels first, since U and V must stay unchanged until the
                // second pixel has been converted.
                newU[i] = (yuv >> 8) & 0xFF;
                newV[i] = yuv & 0xFF;
            }
            // On even 4:2:0 rows the new chroma is dropped and only the luma is kept; the odd row
            // stores its own mean.
            if (p.u != nullptr) {
                *p.u = static_cast<uint8_t>((newU[0] + newU[1]) >> 1);
                *p.v = static_cast<uint8_t>((newV[0] + newV[1]) >> 1);
            }
        }
    }
}

// Modes 16, 32, 48 and 64 on the layouts without pair kernels, pixel by pixel.
void PerPixel(__tag_VSVL_OFFSCREEN* img, const VTS_AREA_MASK* mask, const Rect& r, uint32_t colour, int64_t L,
              int32_t mode) {
    const bool yuv = Family(img->format) == 2;
    // YUV pixels are converted to R, G, B words, so the colour is reordered to match. Otherwise
    // the colour word and the pixel word are blended byte by byte in the order given.
    const uint32_t c = yuv ? RgbOrder(colour) : colour;
    // Above 256 the weight 256 - L would turn negative. The tint is exempt, since its strength
    // goes through MakeTint and its result is clamped.
    if (mode != VTS_BLEND_TINT && L > 256) {
        L = 256;
    }
    const Tint tint = MakeTint(colour, L);
    for (int32_t y = r.y0; y < r.y1; ++y) {
        for (int32_t x = r.x0; x < r.x1; ++x) {
            const int64_t m = MaskAt(mask, x, y);
            const uint32_t read = vtsImgGetPixel(img, x, y);
            const uint32_t px = yuv ? vtsYUV2RGB(read) : read;
            // For YUV layouts this byte is the luma; otherwise it is the top channel of the pixel
            // word.
            const int64_t k = tint.kb + tint.kl * ((read >> 16) & 0xFF) / 65025;
            uint32_t out = 0;
            for (int32_t ch = 0; ch < 3; ++ch) {
                const int64_t P = Channel(px, ch), C = Channel(c, ch);
                int64_t n;
                if (mode == VTS_BLEND_MULTIPLY) {
                    // The mask fades the colour towards white, the neutral factor: a mask of 0
                    // gives T = 255 and leaves P unchanged, and a mask of 255 with C = 128 gives T
                    // = 128.
                    const int64_t T = (m * C + (256 - m) * 255) >> 8;
                    n = (L * (P * T / 255) + (256 - L) * P) / 256;
                } else if (mode == VTS_BLEND_SCREEN) {
                    const int64_t a = m * C / 255;
                    n = (L * (255 - (255 - a) * (255 - P) / 255) + (256 - L) * P) / 256;
                } else if (mode == VTS_BLEND_ADD) {
                    const int64_t a = (m * C) >> 8;
                    n = (L * (P + a > 255 ? 255 : P + a) + (256 - L) * P) / 256;
                } else {
                    // The weights m - 1 and 256 - m add up to 255, so a mask of 1 gives exactly P
                    // and a mask of 255 gives 254 parts target to 1 part P.
                    const int64_t M = ((m - 1) * TintTarget(P, C) + (256 - m) * P) / 255;
                    n = ((256 - k) * P + k * M) / 256;
                }
                // Clamping before the shift keeps an overshooting channel out of its neighbour's
                // bits.
                out |= static_cast<uint32_t>(Clamp255(n)) << (16 - 8 * ch);
            }
            vtsImgSetPixel(img, x, y, yuv ? vtsRGB2YUV(out) : out);
        }
    }
}

// The adaptive blend on YUV layouts without a driver, over the mask's own clipped rectangle.
void AdaptivePerPixel(__tag_VSVL_OFFSCREEN* img, const VTS_AREA_MASK* mask, uint32_t yuv, int64_t L, int32_t flags) {
    // No rounding to even here, because pixels are read and written one at a time.
    const int32_t x0 = Max(mask->left, 0), y0 = Max(mask->top, 0);
    const int32_t x1 = Min(mask->right, img->width), y1 = Min(mask->bottom, img->height);
    const int64_t cY = (yuv >> 16) & 0xFF, cU = (yuv >> 8) & 0xFF, cV = yuv & 0xFF;
    int64_t mean = 0;
    if (flags & (1 | 4)) {
        int64_t w = 0, s = 0;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                const int64_t m = MaskAt(mask, x, y);
                if (m > 1) {
                    w += m;
                    s += m * ((vtsImgGetPixel(img, x, y) >> 16) & 0xFF);
                }
            }
        }
        // No mask value above 1 means there is no mean to adapt to, so nothing is painted.
        if (w == 0) {
            return;
        }
        mean = (s + w / 2) / w;
    }
    if (flags & 1) {
        // The closer the mean is to the colour's luma, the stronger the paint. With L = 256 and a
        // mean of 128, a colour luma of 128 gives 384 and one of 32 gives 96. The added 32 keeps
        // the divisor above zero.
        L = ((mean + 64) * L * 64) / (((mean > cY ? mean - cY : cY - mean) + 32) * 256);
    }
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            const uint32_t p = vtsImgGetPixel(img, x, y);
            const int64_t Y = (p >> 16) & 0xFF, U = (p >> 8) & 0xFF, V = p & 0xFF;
            int64_t w = MaskAt(mask, x, y) * L / 256;
            if (flags & 2) {
                // Applied before the cap below: a weight of 382 at luma 128 becomes 191, not 128.
                w = w * Y / 256;
            }
            if (w <= 0) {
                continue;
            }
            // The adapted level can pass 256, and a larger weight would make 256 - w negative.
            w = w > 256 ? 256 : w;
            int64_t nY;
            if (flags & 4) {
                // Moves every pixel by the same weighted difference, so the texture under the
                // paint survives. Y = 100, a difference of 50 and w = 128 give 125.
                const int64_t t = Y * 256 + (cY - mean) * w;
                nY = t < 0 ? 0 : Min(static_cast<int32_t>((t + 128) >> 8), 255);
            } else {
                nY = Clamp255((Y * (256 - w) + cY * w + 128) >> 8);
            }
            const int64_t nU = (U * (256 - w) + cU * w + 128) >> 8, nV = (V * (256 - w) + cV * w + 128) >> 8;
            vtsImgSetPixel(img, x, y, static_cast<uint32_t>(nY << 16 | nU << 8 | nV));
        }
    }
}

// Chooses the driver by layout. The colour must already be a Y, U, V word, and the caller's mode
// arrives here as the flags.
int32_t Adaptive(__tag_VSVL_OFFSCREEN* img, const VTS_AREA_MASK* mask, uint32_t yuv, int32_t L, int32_t flags) {
    switch (img->format) {
    case VTS_IFMT_YUYV:
        return vtsImgColorByMask_YUYV_Arm(img, mask, yuv, L, flags);
    case VTS_IFMT_Y1VY0U:
        return vtsImgColorByMask_Y1VY0U_Arm(img, mask, yuv, L, flags);
    case VTS_IFMT_I422:
        return vtsImgColorByMask_YUV422_Arm(img, mask, yuv, L, flags);
    case VTS_IFMT_NV16:
        return vtsImgColorByMask_YUV422LP_Arm(img, mask, yuv, L, flags);
    case VTS_IFMT_I420:
        return vtsImgColorByMask_YUV420_Arm(img, mask, yuv, L, flags);
    case VTS_IFMT_NV12:
        return vtsImgColorByMask_YUV420LP_Arm(img, mask, yuv, L, flags);
    default:
        AdaptivePerPixel(img, mask, yuv, L, flags);
        return 0;
    }
}

// Multiply by a B G R template placed at (tx, ty), each pixel's own colour, no mask.
void MultiplyByTemplate(__tag_VSVL_OFFSCREEN* img, const __tag_VSVL_OFFSCREEN* t, int32_t tx, int32_t ty,
                        const Rect& r, int64_t L) {
    auto colourAt = [&](int32_t x, int32_t y) {
        // Maps image coordinates to the template's three-byte pixels; valid only inside the placed
        // template, which the rectangle r guarantees.
        const uint8_t* p = t->plane[0] + static_cast<ptrdiff_t>(y - ty) * t->pitch[0] + 3 * (x - tx);
        return p;
    };
    for (int32_t y = r.y0; y < r.y1; ++y) {
        for (int32_t x = r.x0; x < r.x1; x += 2) {
            const uint8_t* c[2] = {colourAt(x, y), colourAt(x + 1, y)};
            // A nearly white first pixel leaves the pair untouched, white being the neutral
            // factor.
            if (c[0][0] >= 254 && c[0][1] >= 254 && c[0][2] >= 254) {
                continue;
            }
            const Pair p = vtsPairAt(img, x, y, false);
            int32_t U, V;
            ReadChroma(img, x, y, p, &U, &V);
            const int64_t u = U - 128, v = V - 128;
            const int64_t Y[2] = {*p.y0, *p.y1};
            uint8_t* out[2] = {p.y0, p.y1};
            MultiplySums k[2];
            for (int i = 0; i < 2; ++i) {
                k[i] = MakeSums(c[i][2], c[i][1], c[i][0]);
                // Shifts by 15, not 23 as in Multiply, so mix keeps 8 more bits and takes the
                // place of the mask term. A grey of 128 on Y = 200 with neutral chroma gives
                // 25598, which at L = 256 ends as 99.
                const int64_t mix = (k[i].KY * Y[i] + k[i].KYu * u + k[i].KYv * v) >> 15;
                *out[i] = static_cast<uint8_t>(Clamp255((L * mix + (256 - L) * 256 * Y[i]) >> 16));
            }
            if (p.u != nullptr) {
                const int64_t aY = (Y[0] + Y[1]) >> 1;
                // The shared sample uses the first pixel's colour with the mean of the two old
                // lumas.
                const int64_t uMix = (k[0].KU * aY + k[0].KUu * u + k[0].KUv * v) >> 15;
                const int64_t vMix = (k[0].KV * aY + k[0].KVu * u + k[0].KVv * v) >> 15;
                *p.u = static_cast<uint8_t>(Clamp255(((L * uMix + (256 - L) * 256 * u) >> 16) + 128));
                *p.v = static_cast<uint8_t>(Clamp255(((L * vMix + (256 - L) * 256 * v) >> 16) + 128));
            }
        }
    }
}

}  // namespace

// Guards vtsPairAt, whose default case treats an unknown format as NV12; a layout added here needs
// its own case there and in vtsLumaPtr.
bool vtsIsPairLayout(uint32_t code) {
    switch (code) {
    case VTS_IFMT_YUYV:
    case VTS_IFMT_Y1VY0U:
    case VTS_IFMT_I422:
    case VTS_IFMT_NV16:
    case VTS_IFMT_I420:
    case VTS_IFMT_NV12:
        return true;
    default:
        return false;
    }
}

// x must be even, because the chroma offsets assume the start of a pair. The pointers lead into
// the image itself, so writing through them paints it.
VtsPair vtsPairAt(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y, bool chromaEveryRow) {
    uint8_t* row = img->plane[0] + static_cast<ptrdiff_t>(y) * img->pitch[0];
    VtsPair p = {row + x, row + x + 1, nullptr, nullptr};
    // With chromaEveryRow false, the 4:2:0 layouts return chroma only on odd rows. Callers use the
    // null as the sign not to write, so each shared sample is updated once per two rows.
    const bool chromaRow = chromaEveryRow || (y & 1) != 0;
    switch (img->format) {
    case VTS_IFMT_YUYV:
        p = {row + 2 * x, row + 2 * x + 2, row + 2 * x + 1, row + 2 * x + 3};
        break;
    case VTS_IFMT_Y1VY0U:
        // Memory order is Y1 V Y0 U, so the left pixel's luma sits two bytes after the right
        // one's.
        p = {row + 2 * x + 2, row + 2 * x, row + 2 * x + 3, row + 2 * x + 1};
        break;
    case VTS_IFMT_I422:
        p.u = img->plane[1] + static_cast<ptrdiff_t>(y) * img->pitch[1] + x / 2;
        p.v = img->plane[2] + static_cast<ptrdiff_t>(y) * img->pitch[2] + x / 2;
        break;
    case VTS_IFMT_NV16:
        // Interleaved chroma has two bytes per two pixels, so the byte offset equals x.
        p.u = img->plane[1] + static_cast<ptrdiff_t>(y) * img->pitch[1] + x;
        p.v = p.u + 1;
        break;
    case VTS_IFMT_I420:
        if (chromaRow) {
            p.u = img->plane[1] + static_cast<ptrdiff_t>(y / 2) * img->pitch[1] + x / 2;
            p.v = img->plane[2] + static_cast<ptrdiff_t>(y / 2) * img->pitch[2] + x / 2;
        }
        break;
    default:  // NV12
        if (chromaRow) {
            p.u = img->plane[1] + static_cast<ptrdiff_t>(y / 2) * img->pitch[1] + x;
            p.v = p.u + 1;
        }
        break;
    }
    return p;
}

// Unlike vtsPairAt this accepts odd x, and it returns null for other layouts.
uint8_t* vtsLumaPtr(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y) {
    uint8_t* row = img->plane[0] + static_cast<ptrdiff_t>(y) * img->pitch[0];
    switch (img->format) {
    case VTS_IFMT_YUYV:
        return row + 2 * x;
    case VTS_IFMT_Y1VY0U:
        // For x = 4 this is byte 10 and for x = 5 byte 8, since each group stores its right pixel
        // first.
        return row + 4 * (x / 2) + ((x & 1) ? 0 : 2);
    case VTS_IFMT_I422:
    case VTS_IFMT_NV16:
    case VTS_IFMT_I420:
    case VTS_IFMT_NV12:
        return row + x;
    default:
        return nullptr;
    }
}

// Returns 1 when the clipped rectangle is empty and 0 for refused arguments, so 0 does not prove
// that anything was painted. The level is not capped here.
int32_t vtsImgColorByMask(__tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, uint32_t colour, int32_t level,
                          int32_t mode) {
    if (image == nullptr || mask == nullptr || mask->data == nullptr || image->plane[0] == nullptr) {
        return 0;
    }
    const int32_t family = Family(image->format);
    if (family != 2 && family != 7) {
        return 0;
    }
    // Only the adaptive path uses this word; the other modes take the colour as passed in.
    const uint32_t yuv = family == 2 ? vtsBGR2YUV(colour) : colour;
    const Rect r = PaintRect(image, mask->left, mask->top, mask->right, mask->bottom);
    if (r.empty()) {
        return 1;
    }
    const uint32_t code = image->format;
    const bool pairs = vtsIsPairLayout(code);
    switch (mode) {
    case VTS_BLEND_MULTIPLY:
        if (pairs) {
            Multiply(image, mask, r, colour, level);
        } else {
            PerPixel(image, mask, r, colour, level, mode);
        }
        return 0;
    case VTS_BLEND_SCREEN:
    case VTS_BLEND_ADD:
        if (code == VTS_IFMT_YUYV) {
            RgbPairs(image, mask, r, colour, level, mode);
        } else if (!pairs) {
            PerPixel(image, mask, r, colour, level, mode);
        }
        return 0;
    case VTS_BLEND_TINT:
        if (pairs) {
            RgbPairs(image, mask, r, colour, level, mode);
        } else {
            PerPixel(image, mask, r, colour, level, mode);
        }
        return 0;
    case VTS_BLEND_DODGE:
        if (code == VTS_IFMT_YUYV) {
            RgbPairs(image, mask, r, colour, level, mode);
            return 0;
        }
        break;
    default:
        break;
    }
    // Modes the switch did not finish end here; the adaptive blend exists only for YUV images, and
    // a level of 0 would change nothing.
    if (family != 2 || level == 0) {
        return 0;
    }
    return Adaptive(image, mask, yuv, level, mode);
}

// A grey template acts as the mask for one colour, while a BGR template brings its own colours and
// supports only multiply on pair layouts. Other combinations return 0 without painting.
int32_t vtsImgColorByMaskEx(__tag_VSVL_OFFSCREEN* image, const __tag_VSVL_OFFSCREEN* tmpl, int32_t x, int32_t y,
                            int32_t level, uint32_t colour, int32_t mode) {
    if (image == nullptr || tmpl == nullptr || tmpl->plane[0] == nullptr || tmpl->width <= 0 || tmpl->height <= 0) {
        return 0;
    }
    // Summed in 64 bits so that a placement near the end of the 32-bit range is refused below
    // instead of wrapping to a negative edge.
    const int64_t right = static_cast<int64_t>(x) + tmpl->width, bottom = static_cast<int64_t>(y) + tmpl->height;
    if (right > 0x7FFFFFFF || bottom > 0x7FFFFFFF) {
        return 0;
    }
    const Rect r = PaintRect(image, x, y, static_cast<int32_t>(right), static_cast<int32_t>(bottom));
    if (r.empty()) {
        return 1;
    }
    level = level > 256 ? 256 : level;
    if (tmpl->format == VTS_IFMT_GREY1) {
        // The mask only borrows the template's pixels, and its rectangle is the unclipped
        // placement, so the offsets in MaskAt stay right when x or y is negative.
        const VTS_AREA_MASK mask = {tmpl->plane[0], tmpl->pitch[0], x, y, static_cast<int32_t>(right),
                                    static_cast<int32_t>(bottom)};
        return vtsImgColorByMask(image, &mask, colour, level, mode);
    }
    if (tmpl->format == VTS_IFMT_BGR && mode == VTS_BLEND_MULTIPLY && vtsIsPairLayout(image->format) &&
        image->plane[0] != nullptr) {
        MultiplyByTemplate(image, tmpl, x, y, r, level);
    }
    return 0;
}

}  // namespace pexlin_makeup
