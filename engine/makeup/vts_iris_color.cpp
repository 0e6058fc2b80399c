// Iris colour and contact lenses: both irises recoloured inside their iris masks, the first after
// a contrast curve from the iris's own luma, the second from a colour texture.
#include <string.h>

#include "vts_color.h"
#include "vts_image.h"
#include "vts_iris.h"
#include "vts_paint.h"

namespace pexlin_makeup {

namespace {

// Recolours both irises of a face in place, either with a tint shaped by a grey texture or with a
// three-byte lens texture. The exported calls keep settings and textures in the engine; a paint
// call makes sure the iris masks exist, gets an interior view of the image and hands it to
// IrisColor or ContactLens. Both resize the texture to the iris box of an eye and blend through
// BlendEye, which looks up the mask value of a pixel by mapping it into the eye frame. The tint
// path first reshapes the iris luma, so detection, luma curve, eye-white measurement and blending
// must run in that order.
int32_t Clamp(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v)); }

// Bits 20 to 23 of an interior code hold 2 for the YUV layouts. RefineIrisLuma depends on this,
// because it treats the top byte of a packed pixel as luma.
bool IsYuv(uint32_t code) { return ((code >> 20) & 0xF) == 2; }

// One eye's iris box in image pixels and its mask in the eye frame.
struct EyeGeom {
    // Both pointers are borrowed, so the mask and the frame must outlive the geometry.
    const VTS_IRIS_MASK* m;
    const VTS_EYE_FRAME* f;
    // Bytes per mask row, not the texture pitch and not in image pixels.
    int32_t pitch;
    int32_t Wi, Hi, cx, cy, hw, hh;
    // Squared half diagonal of the iris box, the unit against which squared distances to the
    // centre are weighed.
    int64_t R2;
};

// Scales the mask size by the 16.16 inverse zoom with rounding and maps the mask centre into the
// image. A mask 21 wide at inverse zoom 0x18000 (1.5) gives 31.5, so Wi is 32 and hw is 16. The
// box stays upright even for a tilted face; MaskValue then sorts out pixels that fall beside the
// turned mask.
EyeGeom MakeGeom(const VTS_IRIS_MASK* m, const VTS_EYE_FRAME* f) {
    EyeGeom g;
    g.m = m;
    g.f = f;
    // Mask rows are padded to a multiple of four bytes, so a width of 21 is stored with a pitch of
    // 24. Every reader of mask data in these files uses the same rule.
    g.pitch = (m->right - m->left + 3) & ~3;
    const int64_t iz = f->inverseZoom;
    g.Wi = static_cast<int32_t>((iz * (m->right - m->left) + 0x8000) >> 16);
    g.Hi = static_cast<int32_t>((iz * (m->bottom - m->top) + 0x8000) >> 16);
    int32_t c[2];
    Pos_Mask2Img(c, (m->left + m->right) / 2, (m->top + m->bottom) / 2, f);
    g.cx = c[0];
    g.cy = c[1];
    g.hw = g.Wi / 2;
    g.hh = g.Hi / 2;
    g.R2 = static_cast<int64_t>(g.hw) * g.hw + static_cast<int64_t>(g.hh) * g.hh;
    return g;
}

// The mask value of image pixel (x, y); false outside the mask.
bool MaskValue(const EyeGeom& g, int32_t x, int32_t y, int32_t* value) {
    int32_t u[2];
    Pos_Img2Mask(u, x, y, g.f);
    const VTS_IRIS_MASK& m = *g.m;
    // The bounds are half open: right and bottom lie one past the last column and row. On false
    // the value is left unset, so callers must test the result first.
    if (u[0] < m.left || u[0] >= m.right || u[1] < m.top || u[1] >= m.bottom) {
        return false;
    }
    *value = m.data[static_cast<ptrdiff_t>(u[1] - m.top) * g.pitch + (u[0] - m.left)];
    return true;
}

// Reads through a direct luma pointer where the layout offers one, otherwise from the top byte of
// the packed pixel. Callers keep the position inside the image and the result fits a byte, so it
// can index a 256-entry curve.
int32_t LumaOf(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y) {
    const uint8_t* p = vtsLumaPtr(img, x, y);
    return p != nullptr ? *p : static_cast<int32_t>((vtsImgGetPixel(img, x, y) >> 16) & 0xFF);
}

void SetLuma(__tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y, int32_t luma) {
    uint8_t* p = vtsLumaPtr(img, x, y);
    if (p != nullptr) {
        *p = static_cast<uint8_t>(luma);
        return;
    }
    const uint32_t old = vtsImgGetPixel(img, x, y);
    // The low 16 bits carry both chroma bytes and are kept. Luma is shifted in without a mask, so
    // it must already lie in 0 to 255.
    vtsImgSetPixel(img, x, y, (old & 0xFFFFu) | static_cast<uint32_t>(luma) << 16);
}

// The new luma and chroma candidates of one pixel inside the mask.
struct Blend {
    // Steps must return 0 to 255 here, since the packed write in BlendEye shifts these without
    // masking.
    int32_t Y, U, V;
};

// Walks one eye's iris box, clipped to the image, and hands each pixel inside the mask to step
// (x, y, Y, U, V, mask value, squared distance to the centre, texture column, texture row). Pairs
// store the mean of their two chroma candidates; the per-pixel layouts write each pixel.
template <typename Step>
void BlendEye(__tag_VSVL_OFFSCREEN* img, const EyeGeom& g, bool roundAnyToEven, Step step) {
    const uint32_t code = img->format;
    const bool pairs = vtsIsPairLayout(code);
    const bool rows420 = code == VTS_IFMT_I420 || code == VTS_IFMT_NV12;
    int32_t x0 = g.cx - g.hw;
    // In pair layouts two neighbours share one chroma sample, so the walk has to start on an even
    // column. Texture columns count from x0, so the texture moves along with the rounding.
    if (pairs || roundAnyToEven) {
        x0 = x0 & ~1;  // toward minus infinity
    }
    int32_t y0 = g.cy - g.hh;
    // I420 and NV12 share a chroma row between two luma rows, which is why the first row is made
    // even too.
    if (rows420) {
        y0 = y0 & ~1;
    }
    auto inside = [&](int32_t x, int32_t y, int32_t* m, int64_t* d2) {
        if (!MaskValue(g, x, y, m)) {
            return false;
        }
        const int64_t dx = x - g.cx, dy = y - g.cy;
        *d2 = dx * dx + dy * dy;
        return true;
    };
    for (int32_t y = y0; y < y0 + g.Hi; ++y) {
        // Rows outside are skipped rather than cut from the loop bounds, so y - y0 still names the
        // right texture row when the iris hangs over the image edge.
        if (y < 0 || y >= img->height) {
            continue;
        }
        if (pairs) {
            if (g.Wi < 2) {
                return;
            }
            // An odd width loses its last column: Wi of 33 gives 16 pairs, or 32 columns.
            for (int32_t k = 0; k < g.Wi / 2; ++k) {
                const int32_t x = x0 + 2 * k;
                // Both pixels of a pair must be inside the image, because both lumas are written
                // through pointers.
                if (x < 0 || x + 1 >= img->width) {
                    continue;
                }
                const VtsPair p = vtsPairAt(img, x, y, true);
                // Chroma is read once before the two steps and stored after them, so both pixels
                // blend from the same old values.
                const int32_t U = *p.u, V = *p.v;
                uint8_t* luma[2] = {p.y0, p.y1};
                int32_t sumU = 0, sumV = 0;
                for (int32_t i = 0; i < 2; ++i) {
                    int32_t m;
                    int64_t d2;
                    if (inside(x + i, y, &m, &d2)) {
                        const Blend b = step(x + i, y, *luma[i], U, V, m, d2, x + i - x0, y - y0);
                        *luma[i] = static_cast<uint8_t>(b.Y);
                        sumU += b.U;
                        sumV += b.V;
                    } else {
                        // A pixel outside the mask votes for the old chroma, which softens the
                        // rim. With old U 120 and a neighbour blended to 140, the pair stores 130.
                        sumU += U;
                        sumV += V;
                    }
                }
                *p.u = static_cast<uint8_t>(sumU / 2);
                *p.v = static_cast<uint8_t>(sumV / 2);
            }
            continue;
        }
        for (int32_t x = x0; x < x0 + g.Wi; ++x) {
            int32_t m;
            int64_t d2;
            // The position test comes first, and m and d2 are set only when inside succeeds, so
            // the order of these conditions matters.
            if (x < 0 || x >= img->width || !inside(x, y, &m, &d2)) {
                continue;
            }
            const uint32_t px = vtsImgGetPixel(img, x, y);
            const Blend b = step(x, y, static_cast<int32_t>((px >> 16) & 0xFF), static_cast<int32_t>((px >> 8) & 0xFF),
                                 static_cast<int32_t>(px & 0xFF), m, d2, x - x0, y - y0);
            vtsImgSetPixel(img, x, y, static_cast<uint32_t>(b.Y << 16 | b.U << 8 | b.V));
        }
    }
}

// Tints one iris. The grey texel s sets how much of the colour is added to the luma and how far
// the chroma keeps to the colour instead of neutral 128; the result is then mixed with the old
// pixel by a weight from mask, level and distance.
void IrisBlend(__tag_VSVL_OFFSCREEN* img, const EyeGeom& g, const uint8_t* tex, uint32_t colour, int64_t level) {
    const uint32_t yuv = vtsBGR2YUV(colour);
    const int64_t cY = (yuv >> 16) & 0xFF, cU = (yuv >> 8) & 0xFF, cV = yuv & 0xFF;
    // Must equal the pitch vtsImgCreate gives the resized grey texture, since the mirroring in
    // IrisColor walks the same buffer by its pitch[0].
    const int32_t texPitch = (g.Wi + 3) & ~3;
    BlendEye(img, g, true, [&](int32_t, int32_t, int64_t Y, int64_t U, int64_t V, int64_t m, int64_t d2, int32_t tx,
                               int32_t ty) {
        const int64_t s = tex[static_cast<ptrdiff_t>(ty) * texPitch + tx];
        // The colour's luma is added on top of the pixel's own, so iris detail survives. With s
        // 64, cY 80 and Y 60 this gives (192 * 80 + 256 * 60 + 128) >> 8 = 120. Bright sums are
        // capped on the next line.
        const int64_t yc = ((256 - s) * cY + 256 * Y + 128) >> 8;
        const int64_t Yc = yc > 255 ? 255 : yc;
        // Dark texels take the full colour and bright ones drift to grey: s 64 and cU 150 give
        // 145.
        const int64_t Uc = ((256 - s) * cU + 128 * s + 128) >> 8, Vc = ((256 - s) * cV + 128 * s + 128) >> 8;
        // The weight falls from the full mask value at the centre to half of it at the half
        // diagonal. With level 100, m 255 and d2 equal to R2, the inner term is 127 and w is 49 of
        // 256.
        const int64_t w = (level * ((g.R2 * m) / (d2 + g.R2))) / 256;
        return Blend{Clamp((w * Yc + (256 - w) * Y + 128) >> 8, 0, 255), Clamp((w * Uc + (256 - w) * U + 128) >> 8, 0, 255),
                     Clamp((w * Vc + (256 - w) * V + 128) >> 8, 0, 255)};
    });
}

// Replaces the iris by the lens texture, weighted by mask and level without the falloff of
// IrisBlend. The texture must already have the size of the iris box and hold three bytes per
// pixel.
void LensBlend(__tag_VSVL_OFFSCREEN* img, const EyeGeom& g, const uint8_t* tex, int32_t texPitch, int64_t level,
               int32_t mode) {
    // Doubling makes the lens cover strongly: level 100 becomes 200, and from 128 on the weight
    // follows the mask alone. The cap at 256 keeps 256 - w from turning negative.
    const int64_t L2 = 2 * level > 256 ? 256 : 2 * level;
    BlendEye(img, g, false, [&](int32_t, int32_t, int64_t Y, int64_t U, int64_t V, int64_t m, int64_t d2, int32_t tx,
                                int32_t ty) {
        const uint8_t* t = tex + static_cast<ptrdiff_t>(ty) * texPitch + 3 * tx;
        const uint32_t yuv = vtsBGR2YUV(static_cast<uint32_t>(t[0] << 16 | t[1] << 8 | t[2]));
        const int64_t tY = (yuv >> 16) & 0xFF, tU = (yuv >> 8) & 0xFF, tV = yuv & 0xFF;
        const int64_t w = L2 * m / 256;
        int64_t Yt = tY;
        // Mode 0 darkens the lens towards the centre to leave a pupil; other modes use the texture
        // luma as it is. With R2 512 and tY 160, d2 256 gives 80, while d2 100 gives 31 and then
        // 7, being under a quarter of R2. Chroma is not shaded.
        if (mode == 0 && g.R2 > 0) {
            Yt = d2 * tY / g.R2;
            if (d2 < g.R2 / 4) {
                Yt /= 4;
            }
        }
        // Past the half diagonal the pupil shading would lift the luma above 255.
        return Blend{Clamp((w * Yt + (256 - w) * Y + 128) >> 8, 0, 255), Clamp((w * tU + (256 - w) * U + 128) >> 8, 0, 255),
                     Clamp((w * tV + (256 - w) * V + 128) >> 8, 0, 255)};
    });
}

// Mean bin index over [from, to), weighted by the counts and truncated: three hits in bin 10 and
// one in bin 20 give 50 / 4 = 12. An empty range returns 0 with any false, so callers can tell it
// from a true mean of 0.
int32_t Mean(const int32_t* h, int32_t from, int32_t to, bool* any) {
    int64_t n = 0, s = 0;
    for (int32_t k = from; k < to; ++k) {
        n += h[k];
        s += static_cast<int64_t>(k) * h[k];
    }
    *any = n > 0;
    return n > 0 ? static_cast<int32_t>(s / n) : 0;
}

// The 256-entry curve of the histogram; false when the histogram is empty.
bool BuildLumaCurve(const int32_t* h, int32_t* T) {
    bool any;
    const int32_t m = Mean(h, 0, 512, &any);
    if (!any) {
        return false;
    }
    // b and M split the histogram into dark, middle and bright parts around the mean m. For m 80,
    // K is 36 and b is 36, while M becomes 122, above its floor of 95.
    const int32_t K = (931 * m + 1024) >> 11;
    const int32_t b = m <= 25 ? (K < 10 ? K : 10) : (K < m - 15 ? K : m - 15);
    int32_t M = (1567 * m) >> 10;
    const int32_t floorM = m <= 104 ? m + 15 : 120;
    M = M > floorM ? M : floorM;
    M = M > 512 ? 512 : M;
    int32_t lo = 0;
    if (b > 0) {
        lo = Mean(h, 0, b, &any);
    }
    // Without dark samples the dark level is guessed as 15 below the split, not under 0.
    if (b <= 0 || !any) {
        lo = Clamp(b - 15, 0, 255);
    }
    int32_t start = b > 0 ? b : 0;
    int32_t mid = m;
    if (start < M) {
        const int32_t v = Mean(h, start, M, &any);
        mid = any ? v : m;
        start = M;
    }
    int32_t hi = Clamp(M + 20, 0, 255);
    // For a bright iris M can pass 255, as with m 200 where it is 306. No bright bins are left
    // then and hi keeps its clamped default of 255.
    if (start <= 255) {
        const int32_t v = Mean(h, start, 256, &any);
        hi = any ? v : hi;
    }
    const int32_t hs = Clamp((1178 * hi) >> 10, 0, 255);
    const int32_t a = mid > 100 ? mid : 100;
    const int32_t q = hs > 120 ? hs : 120;
    const int32_t d = (q + 200) >> 1 > 150 ? (q + 200) >> 1 : 150;
    const int32_t f = (d + 220) >> 1;
    // Knots of the contrast curve, input in px and target in py. With lo 30, mid 80 and hs 149
    // they are (0,0), (30,15), (100,57), (149,149), (174,197), (197,220), (245,250), (255,255):
    // shadows sink, highlights rise and the ends stay put.
    const int64_t px[8] = {0, lo, a, q, d, f, 245, 255};
    const int64_t py[8] = {0, lo >> 1, (a + (lo >> 1)) >> 1, q, f, 220, 250, 255};
    // Knots may coincide or run backwards for a bright iris; q 255 gives d 227 and f 223. A run of
    // zero or less counts as 1 so the slopes can be divided.
    auto run = [](int64_t r) { return r <= 0 ? 1 : r; };
    int64_t s[8];
    s[0] = (py[1] - py[0]) * 1024 / run(px[1] - px[0]);
    // Inner slopes span both neighbouring knots and the end slopes a single segment, in units of
    // 1/1024. In the example above s[0] is 512 and s[1] is 583.
    for (int32_t k = 1; k < 7; ++k) {
        s[k] = (py[k + 1] - py[k - 1]) * 1024 / run(px[k + 1] - px[k - 1]);
    }
    s[7] = (py[7] - py[6]) * 1024 / run(px[7] - px[6]);
    // The curve is the running sum of slopes interpolated between knots, so it bends smoothly but
    // need not pass exactly through the targets.
    int64_t acc[256];
    acc[0] = 0;
    for (int32_t S = 1; S < 256; ++S) {
        int32_t k = 0;
        // Finds the first knot at or above S. S starts at 1 and px[0] is 0, so k is at least 1 and
        // px[k - 1] below is valid; px[7] of 255 ends the search.
        while (k < 7 && px[k] < S) {
            ++k;
        }
        int64_t step;
        if (px[k] == S) {
            step = s[k];
        } else {
            const int64_t span = px[k] - px[k - 1];
            step = span == 0 ? s[k - 1] : (s[k - 1] * (px[k] - S) + s[k] * (S - px[k - 1])) / span;
        }
        acc[S] = acc[S - 1] + step;
    }
    int32_t rounded[256];
    for (int32_t j = 0; j < 256; ++j) {
        rounded[j] = Clamp((acc[j] + 512) >> 10, 0, 255);
    }
    // Smooths with weights 1, 2, 1. Entry 0 serves as its own left neighbour, and the loop stops
    // at 254 because it reads j + 1.
    for (int32_t j = 0; j < 255; ++j) {
        const int32_t before = rounded[j > 0 ? j - 1 : 0];
        T[j] = (before + 2 * rounded[j] + rounded[j + 1]) >> 2;
    }
    T[255] = 254;
    return true;
}

// The texture's first plane as a descriptor with the pitch it is read at; false when its rows do
// not hold its width.
bool TextureView(const VTS_TEMPLATE* t, int32_t bytesPerPixel, __tag_VSVL_OFFSCREEN* out) {
    memset(out, 0, sizeof(*out));
    const int64_t row = static_cast<int64_t>(t->image.width) * bytesPerPixel;
    if (t->image.plane[0] == nullptr || t->image.width <= 0 || t->image.height <= 0 || t->image.pitch[0] < row) {
        return false;
    }
    // The view borrows the template's pixels, so it must not be released as an image of its own.
    out->format = bytesPerPixel == 1 ? VTS_IFMT_GREY1 : VTS_IFMT_BGR;
    out->width = t->image.width;
    out->height = t->image.height;
    out->plane[0] = t->image.plane[0];
    out->pitch[0] = t->image.pitch[0];
    return true;
}

// Resizes the texture to one eye's iris box and blends it in with paint(image, geometry, resized).
template <typename Paint>
int32_t PaintEye(MMemMgr mem, const VTS_IRIS_MASK* mask, const VTS_EYE_FRAME* f,
                 const __tag_VSVL_OFFSCREEN* texture, Paint paint) {
    // An eye without a usable mask is skipped as a success, so the other eye still gets painted.
    if (mask->data == nullptr || mask->right <= mask->left || mask->bottom <= mask->top) {
        return VTS_OK;
    }
    const EyeGeom g = MakeGeom(mask, f);
    if (g.Wi <= 0 || g.Hi <= 0) {
        return VTS_OK;  // an iris below one pixel: nothing to paint
    }
    __tag_VSVL_OFFSCREEN resized;
    // Zeroed first, because vtsImgRelease is also called on this descriptor when vtsImgCreate
    // fails.
    memset(&resized, 0, sizeof(resized));
    const int32_t res = vtsImgCreate(mem, &resized, texture->format, g.Wi, g.Hi);
    if (res != VTS_OK) {
        vtsImgRelease(mem, &resized);
        return res;
    }
    vtsImgResize(texture, &resized, 0);
    paint(g, resized);
    vtsImgRelease(mem, &resized);
    return VTS_OK;
}

}  // namespace

// Reshapes the luma of one iris in place: a histogram from the middle of the mask box feeds
// BuildLumaCurve, and the curve is then mixed in by mask value. The histogram is complete before
// the first pixel is written, so changed pixels do not feed back into it.
int32_t RefineIrisLuma(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, VTS_IRIS_MASK* mask, const VTS_EYE_FRAME* f) {
    if (!IsYuv(image->format)) {
        return VTS_ERR_FORMAT;
    }
    if (mask->data == nullptr || mask->right <= mask->left || mask->bottom <= mask->top) {
        return VTS_OK;
    }
    // Twice the range of a luma byte, because BuildLumaCurve averages over bins up to 512; the
    // upper half stays zero.
    int32_t* hist = static_cast<int32_t*>(MMemAlloc(mem, 512 * sizeof(int32_t)));
    int32_t* curve = static_cast<int32_t*>(MMemAlloc(mem, 256 * sizeof(int32_t)));
    if (hist == nullptr || curve == nullptr) {
        if (hist != nullptr) MMemFree(mem, hist);
        if (curve != nullptr) MMemFree(mem, curve);
        return VTS_ERR_NOMEM;
    }
    memset(hist, 0, 512 * sizeof(int32_t));
    const int32_t W = mask->right - mask->left, H = mask->bottom - mask->top;
    // Samples come from a disc of 35 percent of the box width around its middle, which keeps lids
    // and eye white at the border out of the statistics. A width of 40 gives r 14.
    const int64_t r = 7 * W / 20;
    for (int32_t j = 0; j < H; ++j) {
        for (int32_t i = 0; i < W; ++i) {
            const int64_t dx = i - W / 2, dy = j - H / 2;
            if (dx * dx + dy * dy >= r * r) {
                continue;
            }
            int32_t p[2];
            Pos_Mask2Img(p, mask->left + i, mask->top + j, f);
            if (p[0] >= 0 && p[1] >= 0 && p[0] < image->width && p[1] < image->height) {
                ++hist[LumaOf(image, p[0], p[1])];
            }
        }
    }
    // If no sample fell inside the image there is no curve, and the iris stays as it is with a
    // success result.
    if (BuildLumaCurve(hist, curve)) {
        const EyeGeom g = MakeGeom(mask, f);
        const __tag_rect mr = {mask->left, mask->top, mask->right, mask->bottom};
        __tag_rect ir;
        Rect_Mask2Img(&ir, &mr, f);
        const int32_t x0 = ir.left > 0 ? ir.left : 0, y0 = ir.top > 0 ? ir.top : 0;
        const int32_t x1 = ir.right < image->width ? ir.right : image->width;
        const int32_t y1 = ir.bottom < image->height ? ir.bottom : image->height;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                int32_t gv;
                if (!MaskValue(g, x, y, &gv) || gv == 0) {
                    continue;
                }
                const int32_t Y = LumaOf(image, x, y);
                // Soft mask edges fade the curve out: gv 128, Y 100 and a curve value of 57 give
                // 78.
                SetLuma(image, x, y, ((256 - gv) * Y + gv * curve[Y]) / 256);
            }
        }
    }
    MMemFree(mem, curve);
    MMemFree(mem, hist);
    return VTS_OK;
}

// A white of 100 turns intensity 80 into 80 * 178 / 100 = 142; a white of 200 would give 182 and
// is cut to 180.
int64_t IrisLevel(int32_t intensity, int64_t white) {
    const int64_t raised = static_cast<int64_t>(intensity) * (white / 2 + 128) / 100;
    return raised > 180 ? 180 : raised;
}

int32_t IrisColor(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, VTS_IRIS_MASK* masks, const VTS_EYE_FRAME* f,
                  const VTS_TEMPLATE* texture, uint32_t colour, int32_t intensity) {
    // Tested before the pointers, so a switched-off effect succeeds even without masks or texture.
    if (intensity < 1) {
        return VTS_OK;
    }
    if (masks == nullptr || image == nullptr || f == nullptr) {
        return VTS_ERR_NULL;
    }
    if (texture == nullptr || texture->image.format == 0) {
        return VTS_ERR_NO_TEMPLATE;
    }
    for (int32_t eye = 0; eye < 2; ++eye) {
        const int32_t res = RefineIrisLuma(mem, image, &masks[eye], f);
        if (res != VTS_OK) {
            return res;
        }
    }
    // Measured after the luma curve has been applied to both eyes, so the level reflects the
    // refined image.
    const int64_t white = ComputeLumWhiteBoth(image, masks, f);
    __tag_VSVL_OFFSCREEN tex;
    if (texture->image.format != VTS_IFMT_GREY1 || !TextureView(texture, 1, &tex)) {
        return VTS_ERR_TEXTURE_KIND;
    }
    const int64_t level = IrisLevel(intensity, white);
    for (int32_t eye = 0; eye < 2; ++eye) {
        const int32_t res =
            PaintEye(mem, &masks[eye], f, &tex, [&](const EyeGeom& g, __tag_VSVL_OFFSCREEN& resized) {
                // The second eye gets the texture mirrored left to right, so one texture suits
                // both eyes. PaintEye resizes a fresh copy for each eye, so the flip does not
                // touch the template. An odd width keeps its middle column.
                if (eye == 1) {
                    for (int32_t y = 0; y < g.Hi; ++y) {
                        uint8_t* row = resized.plane[0] + static_cast<ptrdiff_t>(y) * resized.pitch[0];
                        for (int32_t j = 0; j < g.Wi / 2; ++j) {
                            const uint8_t t = row[j];
                            row[j] = row[g.Wi - 1 - j];
                            row[g.Wi - 1 - j] = t;
                        }
                    }
                }
                IrisBlend(image, g, resized.plane[0], colour, level);
            });
        if (res != VTS_OK) {
            return res;
        }
    }
    return VTS_OK;
}

// Unlike IrisColor this applies no luma curve and does not mirror the texture. Intensity is first
// cut to three quarters, so 100 becomes 75, and an intensity of 1 rounds to 0 and paints nothing.
int32_t ContactLens(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, VTS_IRIS_MASK* masks, const VTS_EYE_FRAME* f,
                    const VTS_TEMPLATE* texture, int32_t intensity, int32_t mode) {
    const int64_t a = 6 * static_cast<int64_t>(intensity) / 8;
    if (a <= 0) {
        return VTS_OK;
    }
    if (masks == nullptr || image == nullptr || f == nullptr) {
        return VTS_ERR_NULL;
    }
    if (texture == nullptr || texture->image.format == 0) {
        return VTS_ERR_NO_TEMPLATE;
    }
    const int64_t white = ComputeLumWhiteBoth(image, masks, f);
    __tag_VSVL_OFFSCREEN tex;
    if ((texture->image.format & 0xF) != 3 || !TextureView(texture, 3, &tex)) {
        return VTS_ERR_TEXTURE_KIND;
    }
    // With a of 75 and a white of 200 the level is 171, which LensBlend doubles and caps to full
    // cover.
    const int64_t raised = a * (white / 2 + 128) / 100;
    const int64_t level = raised > 256 ? 256 : raised;
    for (int32_t eye = 0; eye < 2; ++eye) {
        const int32_t res =
            PaintEye(mem, &masks[eye], f, &tex, [&](const EyeGeom& g, __tag_VSVL_OFFSCREEN& resized) {
                LensBlend(image, g, resized.plane[0], resized.pitch[0], level, mode);
            });
        if (res != VTS_OK) {
            return res;
        }
    }
    return VTS_OK;
}

}  // namespace pexlin_makeup

using namespace pexlin_makeup;

namespace {

// Makes sure the iris masks exist, then paints the image in its interior code.
template <typename Paint>
int32_t PaintIrises(VtsEngine* e, __tag_VSVL_OFFSCREEN* image, int32_t intensity, Paint paint) {
    if (e == nullptr || image == nullptr) {
        return VTS_ERR_NULL;
    }
    // Returning here also spares the detection when the effect is off.
    if (intensity <= 0) {
        return VTS_OK;
    }
    // Detection reads e->image while the paint goes to the image given here, so both must show the
    // face at the same place and size.
    const int32_t res = VTS_IrisMaskDetect(e, nullptr, nullptr);
    if (res != VTS_OK) {
        return res;
    }
    __tag_VSVL_OFFSCREEN img;
    VTS_TransToInteriorImgFmt(&img, image);
    // Nothing is copied back afterwards, so the result reaches the caller only through the planes
    // that img refers to.
    return paint(&img);
}

}  // namespace

extern "C" {

// The value is stored as given; zero or less turns the effect off at paint time.
int32_t VTS_SetIrisIntensity(VTS_CONTEXT e, int32_t intensity) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    e->irisIntensity = intensity;
    return VTS_OK;
}

int32_t VTS_SetIrisColor(VTS_CONTEXT e, uint32_t colour) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    e->irisColor = colour;
    return VTS_OK;
}

// Stores the descriptor in slot 2 without copying pixels, so the texture memory must stay alive
// until the last paint that uses it. Whether it is a grey texture is tested in IrisColor, not
// here.
int32_t VTS_SetIrisModel(VTS_CONTEXT e, const VTS_TEMPLATE* texture) {
    if (e == nullptr || texture == nullptr) {
        return VTS_ERR_NULL;
    }
    e->slots[2] = *texture;
    e->slots[2].image.format = InteriorCode(texture->image.format);
    return VTS_OK;
}

int32_t VTS_SetContactLenIntensity(VTS_CONTEXT e, int32_t intensity) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    e->lensIntensity = intensity;
    return VTS_OK;
}

// Uses slot 1 and borrows the pixels like VTS_SetIrisModel. Mode 0 selects the pupil shading of
// LensBlend.
int32_t VTS_SetLenModel(VTS_CONTEXT e, const VTS_TEMPLATE* texture, int32_t mode) {
    if (e == nullptr || texture == nullptr) {
        return VTS_ERR_NULL;
    }
    e->slots[1] = *texture;
    e->slots[1].image.format = InteriorCode(texture->image.format);
    e->lensMode = mode;
    return VTS_OK;
}

int32_t VTS_IrisColor(VTS_CONTEXT e, __tag_VSVL_OFFSCREEN* image) {
    // The intensity is read before PaintIrises can test e, hence the null check in the argument.
    // The lambda runs after detection, when e->irisMasks and e->eyeFrame are filled.
    return PaintIrises(e, image, e != nullptr ? e->irisIntensity : 0, [e](__tag_VSVL_OFFSCREEN* img) {
        const VTS_TEMPLATE texture = e->slots[2];
        return IrisColor(e->mem, img, e->irisMasks, &e->eyeFrame, &texture, e->irisColor, e->irisIntensity);
    });
}

int32_t VTS_ContactLen(VTS_CONTEXT e, __tag_VSVL_OFFSCREEN* image) {
    return PaintIrises(e, image, e != nullptr ? e->lensIntensity : 0, [e](__tag_VSVL_OFFSCREEN* img) {
        const VTS_TEMPLATE texture = e->slots[1];
        return ContactLens(e->mem, img, e->irisMasks, &e->eyeFrame, &texture, e->lensIntensity, e->lensMode);
    });
}

}  // extern "C"
