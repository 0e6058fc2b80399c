// Iris masks in the eye frame: darkness and colour responses inside the iris square, the circle
// refinement, the eyelid cuts, the solid fill and the brightness of the eye white.
#include <string.h>

#include <initializer_list>

#include "vts_fill.h"
#include "vts_image.h"
#include "vts_iris.h"
#include "vts_math.h"

namespace pexlin_makeup {

namespace {

// Builds one 8-bit mask per eye from the pixels around its iris circle, in eye frame coordinates.
// CreateBothIrisMask scores pixels by darkness and by colour and keeps the stronger map;
// UpdateBothIrisAndMask then moves and grows the circle over that map and re-crops the mask around
// it. PostProcessMask cuts the mask at the lids, fills it with one value and smooths it, relying
// on the circle being centred in the mask. ComputeLumWhiteBoth only reads the masks, weighting
// image luma by how empty they are. The mask blocks come from the caller's memory manager and go
// back through ReleaseBothIrisMask.
int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
// Takes 64 bits so that scaled products can be clamped before they are narrowed.
int32_t Clamp255(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// Rounds a row up to a multiple of 4 bytes, e.g. 21 becomes 24. VTS_IRIS_MASK users here recompute
// the pitch from the width, so a mask block has to be allocated with exactly this pitch or its
// rows will shear.
int32_t PitchOf(int32_t w) { return (w + 3) & ~3; }
bool IsYuvFamily(uint32_t code) { return ((code >> 20) & 0xF) == 2; }

// right and bottom are exclusive, so the plain difference is the pixel count.
int32_t Width(const VTS_IRIS_MASK& m) { return m.right - m.left; }
int32_t Height(const VTS_IRIS_MASK& m) { return m.bottom - m.top; }

// Histogram percentiles over e samples: lo under the 10th, hi under the 90th.
void Percentiles(const int32_t* hist, int64_t e, int32_t* lo, int32_t* hi) {
    *lo = 0;
    *hi = 255;
    // Stays false when a single bin carries the running count from under 10% to 90% or more, or
    // when there are no samples; hi then remains 255. With e = 100 and all samples at level 70, lo
    // ends at 69 and hi at 255.
    bool haveHi = false;
    int64_t cum = 0;
    for (int32_t v = 0; v < 256; ++v) {
        cum += hist[v];
        if (cum * 10 < e) {
            *lo = v;
        } else if (cum * 10 < 9 * e) {
            *hi = v;
            haveHi = true;
        }
    }
    if (!haveHi) {
        *hi = 255;
    }
}

// y counts from the mask's own top row, not from the eye frame.
int64_t RowSum(const VTS_IRIS_MASK& m, int32_t y) {
    const uint8_t* r = m.data + static_cast<ptrdiff_t>(y) * PitchOf(Width(m));
    int64_t s = 0;
    for (int32_t x = 0; x < Width(m); ++x) {
        s += r[x];
    }
    return s;
}

int64_t MaskSum(const VTS_IRIS_MASK& m) {
    int64_t s = 0;
    for (int32_t y = 0; y < Height(m); ++y) {
        s += RowSum(m, y);
    }
    return s;
}

// Values of row y lying outside the circle of radius W/2 around (W/2, H/2).
int64_t RowOutside(const VTS_IRIS_MASK& m, int32_t y) {
    const int32_t W = Width(m), H = Height(m), R = W / 2;
    const uint8_t* r = m.data + static_cast<ptrdiff_t>(y) * PitchOf(W);
    int64_t s = 0;
    for (int32_t x = 0; x < W; ++x) {
        // The test below is strict, so a pixel exactly on the circle counts as inside. After
        // UpdateBothIrisAndMask, W / 2 is the iris radius plus the margin, so this circle is
        // slightly larger than the iris itself.
        const int64_t dx = x - R, dy = y - H / 2;
        if (dx * dx + dy * dy > static_cast<int64_t>(R) * R) {
            s += r[x];
        }
    }
    return s;
}

// {j, U, Lo, l, S, d} of one mask.
struct RowBand {
    // j and l are the first and last rows that matter, d is half their distance, U and Lo are the
    // values outside the circle in the upper and lower half of that band, and S is the sum of the
    // whole mask.
    int32_t j;
    int64_t U, Lo;
    int32_t l;
    int64_t S;
    int32_t d;
};

}  // namespace

// Colour counts only for hues from 51 to 194 on a scale where red is 0, green 85 and blue 170;
// other pixels return plain luma and colour 0. For R 60, G 80, B 120 and chroma 20, hue is 156, s
// is 77 and v is 140, so colour is 77 * 140 >> 8 = 42 and brightness is luma + 20.
void IrisPixelResponse(uint32_t rgb, int32_t luma, int32_t chroma, int32_t* brightness, int32_t* colour) {
    const int32_t R = (rgb >> 16) & 0xFF, G = (rgb >> 8) & 0xFF, B = rgb & 0xFF;
    const int32_t mx = R > G ? (R > B ? R : B) : (G > B ? G : B);
    const int32_t mn = R < G ? (R < B ? R : B) : (G < B ? G : B);
    *brightness = Clamp255(luma);
    *colour = 0;
    // Grey has no hue, and the divisions below need mx - mn to be non-zero.
    if (mx == mn) {
        return;
    }
    int32_t hue;
    if (R == mx) {
        hue = 42 * (G - B) / (mx - mn);
    } else if (G == mx) {
        hue = 85 + 42 * (B - R) / (mx - mn);
    } else {
        hue = 170 + 42 * (R - G) / (mx - mn);
    }
    if (hue > 255) {
        hue -= 255;
    }
    if (hue < 51 || hue > 194) {
        return;
    }
    // Weight in quarters. It fades over three steps at both ends of the hue window, so 51, 52, 53
    // give 1, 2, 3 and 192, 193, 194 give 3, 2, 1, which avoids a hard jump between neighbouring
    // hues.
    int32_t w = 4;
    if (hue <= 53) {
        w = hue - 50;
    } else if (hue >= 192) {
        w = 195 - hue;
    }
    // Denominator of the HLS saturation, folded for light colours. As mx and mn differ, their sum
    // lies between 1 and 509, so the folded value never reaches 0.
    int32_t l2 = mx + mn;
    if (l2 > 253) {
        l2 = 510 - l2;
    }
    const int32_t s = (255 * (mx - mn) + l2 / 2) / l2;
    // From 192 upwards the value falls quickly, which keeps highlights from scoring as iris
    // colour: mx 192 gives 192, 224 gives 112 and 255 gives 3.
    const int32_t v = mx < 192 ? mx + chroma : (mx * (64 - (mx & 63))) >> 6;
    *colour = Clamp255((static_cast<int64_t>(s) * (v * w / 4)) >> 8);
    *brightness = Clamp255(luma + chroma * w / 4);
}

// Fills a darkness map and a colour map over the circle's square, stretches both by their
// histograms, then keeps the one with the larger sum inside the iris disc. On success out->data
// owns the kept map. On an error out->data is not written, although the rectangle may already have
// been changed.
int32_t CreateSingleIrisMask(MMemMgr mem, const __tag_VSVL_OFFSCREEN* image, const VTS_EYE_DATA* eye,
                             const VTS_CIRCLE* c, VTS_IRIS_MASK* out, const VTS_EYE_FRAME* f) {
    if (c->r < 0 || c->r > 1024) {
        return VTS_ERR_NO_IRIS;
    }
    // The + 1 makes right and bottom exclusive, so the side is 2r + 1 and the centre pixel sits at
    // index r. The square may reach beyond the eye box; only the overlap is visited and the rest
    // stays 0.
    const __tag_rect rect = {c->x - c->r, c->y - c->r, c->x + c->r + 1, c->y + c->r + 1};
    out->left = rect.left;
    out->top = rect.top;
    out->right = rect.right;
    out->bottom = rect.bottom;
    const __tag_rect box = {eye->left, eye->top, eye->right, eye->bottom};
    __tag_rect region;
    vtsRectIntersect(&region, &rect, &box);
    if (region.left >= region.right || region.top >= region.bottom) {
        return VTS_ERR_NO_IRIS;
    }
    if (!IsYuvFamily(image->format)) {
        return VTS_ERR_FORMAT;
    }
    const int32_t side = 2 * c->r + 1, pitch = PitchOf(side);
    const size_t bytes = static_cast<size_t>(pitch) * side;
    uint8_t* dark = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(bytes)));
    uint8_t* col = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(bytes)));
    int32_t* hist = static_cast<int32_t*>(MMemAlloc(mem, 2 * 256 * sizeof(int32_t)));
    if (dark == nullptr || col == nullptr || hist == nullptr) {
        // Some of the three allocations may have succeeded, so whichever exist are returned before
        // leaving.
        for (void* p : {static_cast<void*>(dark), static_cast<void*>(col), static_cast<void*>(hist)}) {
            if (p != nullptr) MMemFree(mem, p);
        }
        return VTS_ERR_NOMEM;
    }
    memset(dark, 0, bytes);
    memset(col, 0, bytes);
    memset(hist, 0, 2 * 256 * sizeof(int32_t));
    int32_t* histB = hist;
    int32_t* histC = hist + 256;
    // The eye's mask has rows padded to 4 bytes, while eye->pixels is packed at ew entries per
    // row; the two must not share an index.
    const int32_t ew = eye->right - eye->left, epitch = PitchOf(ew);
    int64_t visited = 0;
    for (int32_t y = region.top; y < region.bottom; ++y) {
        for (int32_t x = region.left; x < region.right; ++x) {
            const int32_t ex = x - eye->left, ey = y - eye->top;
            // Pixels with a lid mask value of 20 or less stay 0 in both maps and are left out of
            // the histograms, so they do not shift the percentiles.
            if (eye->mask != nullptr && eye->mask[static_cast<ptrdiff_t>(ey) * epitch + ex] <= 20) {
                continue;
            }
            int32_t p[2];
            Pos_Mask2Img(p, x, y, f);
            // Single points may round one pixel past the crop's footprint: stay inside the image.
            p[0] = p[0] < 0 ? 0 : (p[0] >= image->width ? image->width - 1 : p[0]);
            p[1] = p[1] < 0 ? 0 : (p[1] >= image->height ? image->height - 1 : p[1]);
            const uint32_t yuv = vtsImgGetPixel(image, p[0], p[1]);
            const int32_t Y = (yuv >> 16) & 0xFF, U = (yuv >> 8) & 0xFF, V = yuv & 0xFF;
            // Colour strength is the larger distance of U or V from the neutral 128: U 150 and V
            // 118 give 22.
            const int32_t K = Abs(U - 128) > Abs(V - 128) ? Abs(U - 128) : Abs(V - 128);
            int32_t bright, colour;
            IrisPixelResponse(eye->pixels[static_cast<ptrdiff_t>(ey) * ew + ex], Y, K, &bright, &colour);
            const ptrdiff_t at = static_cast<ptrdiff_t>(y - rect.top) * pitch + (x - rect.left);
            dark[at] = static_cast<uint8_t>(bright);
            col[at] = static_cast<uint8_t>(colour);
            ++histB[bright];
            ++histC[colour];
            ++visited;
        }
    }
    int32_t loC, hiC, loB, hiB;
    Percentiles(histC, visited, &loC, &hiC);
    Percentiles(histB, visited, &loB, &hiB);
    // Pulls weak ranges towards fixed levels, so that an eye with hardly any colour is not
    // stretched to full strength: hiC 20 becomes 50. In the same way loB 20 becomes 40.
    if (hiC < 80) hiC = (hiC + 80) >> 1;
    if (loB < 60) loB = (loB + 60) >> 1;
    if (hiB <= loB) hiB = (hiB + 60) >> 1;
    // Both ranges are divisors below, so each has to be positive.
    if (loC < hiC && loB < hiB) {
        uint8_t lutC[256], lutB[256];
        // Fixed point with 10 fraction bits. 0x50000 maps the full range to 320, so colour reaches
        // 255 at about 80% of it; 0xB0000 maps it to 704, so darkness drops to 0 after about 36%.
        // With loB 60 and hiB 160, brightness 60 gives 255, 80 gives 115 and 97 gives 0.
        const int64_t sc = 0x50000 / (hiC - loC), sb = 0xB0000 / (hiB - loB);
        for (int32_t v = 0; v < 256; ++v) {
            lutC[v] = static_cast<uint8_t>(Clamp255(((v - loC) * sc) >> 10));
            lutB[v] = static_cast<uint8_t>(255 - Clamp255(((v - loB) * sb) >> 10));
        }
        // Zero also marks the pixels that were skipped. Without this reset the inverted table
        // would turn them into 255, the darkest response, and the lids would join the iris.
        lutC[0] = 0;
        lutB[0] = 0;
        for (int32_t y = region.top; y < region.bottom; ++y) {
            for (int32_t x = region.left; x < region.right; ++x) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(y - rect.top) * pitch + (x - rect.left);
                col[at] = lutC[col[at]];
                dark[at] = lutB[dark[at]];
            }
        }
    }
    const int32_t W = region.right - region.left, H = region.bottom - region.top;
    int64_t sumDark = 0, sumCol = 0;
    const int64_t rad = W / 2;
    // Leaves out the top 7/32 of the rows, where the upper lid and lashes tend to lie; with H = 64
    // the sums start at row 14.
    for (int32_t y = 7 * H / 32; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const int64_t dx = x - W / 2, dy = y - H / 2;
            if (dx * dx + dy * dy < rad * rad) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(y + region.top - rect.top) * pitch + (x + region.left - rect.left);
                sumDark += dark[at];
                sumCol += col[at];
            }
        }
    }
    // A tie keeps the darkness map. The other map is freed here, so exactly one block passes to
    // the caller.
    out->colourFlag = sumDark < sumCol ? 1 : 0;
    out->data = out->colourFlag ? col : dark;
    MMemFree(mem, out->colourFlag ? dark : col);
    MMemFree(mem, hist);
    return VTS_OK;
}

// Stops at the first error. If the second eye fails, masks[0] still holds its block and the caller
// has to release it.
int32_t CreateBothIrisMask(MMemMgr mem, const __tag_VSVL_OFFSCREEN* image, const VTS_EYE_DATA eyes[2],
                           const VTS_CIRCLE circles[2], VTS_IRIS_MASK masks[2], const VTS_EYE_FRAME* f) {
    const int32_t res = CreateSingleIrisMask(mem, image, &eyes[0], &circles[0], &masks[0], f);
    if (res != VTS_OK) {
        return res;
    }
    return CreateSingleIrisMask(mem, image, &eyes[1], &circles[1], &masks[1], f);
}

// Clearing the pointer makes a repeated call do nothing. The rectangles are left as they are.
void ReleaseBothIrisMask(MMemMgr mem, VTS_IRIS_MASK masks[2]) {
    if (masks == nullptr) {
        return;
    }
    for (int32_t i = 0; i < 2; ++i) {
        if (masks[i].data != nullptr) {
            MMemFree(mem, masks[i].data);
            masks[i].data = nullptr;
        }
    }
}

// The circle is in mask coordinates, not the eye frame. Its bounding box is clipped to the mask,
// so parts hanging over the edge add nothing, and the strict test makes radius 0 sum to 0.
int64_t SumMaskInCircle(const uint8_t* mask, int32_t pitch, int32_t width, int32_t height, const VTS_CIRCLE* c) {
    const int64_t r2 = static_cast<int64_t>(c->r) * c->r;
    int64_t s = 0;
    for (int32_t y = c->y - c->r < 0 ? 0 : c->y - c->r; y <= c->y + c->r && y < height; ++y) {
        for (int32_t x = c->x - c->r < 0 ? 0 : c->x - c->r; x <= c->x + c->r && x < width; ++x) {
            const int64_t dx = x - c->x, dy = y - c->y;
            if (dx * dx + dy * dy < r2) {
                s += mask[static_cast<ptrdiff_t>(y) * pitch + x];
            }
        }
    }
    return s;
}

int32_t UpdateBothIrisAndMask(MMemMgr mem, VTS_IRIS_MASK masks[2], VTS_CIRCLE circles[2]) {
    // Margin around the refined circle, shared by both eyes and at most 8: radii 40 and 40 give 80
    // / 32 + 1 = 3. PostProcessMask derives its smoothing size by the same formula.
    int32_t b = (circles[0].r + circles[1].r) / 32 + 1;
    b = b > 8 ? 8 : b;
    for (int32_t e = 0; e < 2; ++e) {
        VTS_IRIS_MASK& m = masks[e];
        const int32_t W = Width(m), H = Height(m), pitch = PitchOf(W);
        if (m.data == nullptr || W <= 0 || H <= 0) {
            continue;
        }
        // Upper taper.
        const int64_t S = MaskSum(m);
        if (S > 0) {
            int64_t run = 0;
            int32_t a = 0;
            for (; a < H; ++a) {
                run += RowSum(m, a);
                if (run * 88 >= S) break;
            }
            int32_t i = H;
            for (int32_t k = a; k < H; ++k) {
                run += RowSum(m, k);
                if (run * 11 >= S) {
                    i = k;
                    break;
                }
            }
            if (a < i) {
                for (int32_t k = 0; k < i; ++k) {
                    // Rows above a are cleared, then the limit climbs in a straight line to 255 at
                    // row i; with a = 4 and i = 9, row 6 is limited to 255 * 2 / 5 = 102. Values
                    // are only lowered, so lash and lid remnants at the top pull less on the
                    // circle search that follows.
                    const int64_t cap = k < a ? 0 : 255 * static_cast<int64_t>(k - a) / (i - a);
                    uint8_t* row = m.data + static_cast<ptrdiff_t>(k) * pitch;
                    for (int32_t x = 0; x < W; ++x) {
                        if (row[x] > cap) row[x] = static_cast<uint8_t>(cap);
                    }
                }
            }
        }
        // Circle climb.
        VTS_CIRCLE c = {W / 2, H / 2, circles[e].r};
        if (c.r > 0) {
            // Sum divided by the squared radius, which is proportional to the mean inside the
            // circle. Without the division a bigger circle would nearly always win. The radius
            // must be positive; the climb starts above 0 and has no shrinking move.
            auto score = [&](const VTS_CIRCLE& t) {
                return SumMaskInCircle(m.data, pitch, W, H, &t) / (static_cast<int64_t>(t.r) * t.r);
            };
            int64_t best = score(c);
            bool changed = true;
            for (int32_t guard = 0; changed && guard < 4096; ++guard) {
                changed = false;
                // Left, right, up, down and grow. Each move is repeated while it strictly raises
                // the score, and the whole round is repeated until no move helps. Equal scores are
                // refused, so the search cannot circle on a plateau.
                const int32_t moves[5][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, 1}};
                for (const auto& mv : moves) {
                    for (int32_t steps = 0; steps < 4096; ++steps) {
                        const VTS_CIRCLE t = {c.x + mv[0], c.y + mv[1], c.r + mv[2]};
                        if (t.r > W + H) break;
                        const int64_t s = score(t);
                        if (s <= best) break;
                        best = s;
                        c = t;
                        changed = true;
                    }
                }
            }
        }
        // Re-crop around the refined circle.
        const int32_t half = c.r + b, side = 2 * half + 1, npitch = PitchOf(side);
        uint8_t* block = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(npitch) * side));
        if (block == nullptr) {
            return VTS_ERR_NOMEM;
        }
        memset(block, 0, static_cast<size_t>(npitch) * side);
        const int32_t nx0 = c.x - half, ny0 = c.y - half;
        for (int32_t y = 0; y < side; ++y) {
            const int32_t oy = ny0 + y;
            if (oy < 0 || oy >= H) continue;
            // Columns outside the old mask stay 0. With nx0 = -3, copying starts at column 3 of
            // the new row and column 0 of the old one.
            const int32_t xa = nx0 < 0 ? -nx0 : 0, xb = nx0 + side > W ? W - nx0 : side;
            if (xa < xb) {
                memcpy(block + static_cast<ptrdiff_t>(y) * npitch + xa, m.data + static_cast<ptrdiff_t>(oy) * pitch + nx0 + xa,
                       static_cast<size_t>(xb - xa));
            }
        }
        MMemFree(mem, m.data);
        m.data = block;
        // c is relative to the old mask, so the old corner has to be saved before it is
        // overwritten; it converts both the new rectangle and the circle back to the eye frame.
        const int32_t ox = m.left, oy = m.top;
        m.left = ox + nx0;
        m.top = oy + ny0;
        m.right = m.left + side;
        m.bottom = m.top + side;
        circles[e] = {ox + c.x, oy + c.y, c.r};
    }
    return VTS_OK;
}

namespace {

// Finds the rows where the running sum passes 1/28 of the total from the top and 1/112 from the
// bottom, then measures how much lies outside the circle in each half. With j = 10 and l = 50, d
// is 20, U covers rows 10 to 29 and Lo rows 30 to 49. An empty mask gives all zeros.
RowBand GetMaskRowBand(const VTS_IRIS_MASK& m) {
    RowBand rb = {0, 0, 0, 0, 0, 0};
    const int32_t H = Height(m);
    if (m.data == nullptr || H <= 0 || Width(m) <= 0) {
        return rb;
    }
    const int64_t S = MaskSum(m);
    if (S == 0) {
        return rb;
    }
    // Starting at H instead of 0 gives the upper threshold a small head start.
    int64_t run = H;
    int32_t j = H;
    for (int32_t y = 0; y < H; ++y) {
        run += RowSum(m, y);
        if (run * 28 > S) {
            j = y;
            break;
        }
    }
    run = 0;
    int32_t l = -1;
    for (int32_t y = H - 1; y >= 0; --y) {
        run += RowSum(m, y);
        if (run * 112 > S) {
            l = y;
            break;
        }
    }
    if (l < j) {
        return {j, 0, 0, l, S, 0};
    }
    const int32_t d = (l - j) / 2;
    int64_t U = 0, Lo = 0;
    for (int32_t y = j; y < (j + d < H ? j + d : H); ++y) U += RowOutside(m, y);
    for (int32_t y = l - d > 0 ? l - d : 0; y < l; ++y) Lo += RowOutside(m, y);
    return {j, U, Lo, l, S, d};
}

// Limits values by their distance rho from (W / 2, cy): unlimited up to radius, then falling to 0
// at num0. Both callers pass span = num0 - radius, so the ramp starts at 255 without a step.
void CapOutsideArc(VTS_IRIS_MASK& m, int32_t cy, int64_t radius, int64_t num0, int64_t span, bool topArc) {
    const int32_t W = Width(m), H = Height(m), pitch = PitchOf(W), R = W / 2;
    if (span <= 0) return;
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = m.data + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t x = 0; x < W; ++x) {
            const int64_t dx = x - R, dy = y - cy;
            const int64_t rho = vtsLSQRT(static_cast<uint32_t>(dx * dx + dy * dy));
            if (rho > radius) {
                int64_t cap = 255 * (num0 - rho) / span;
                cap = cap < 0 ? 0 : cap;
                if (row[x] > cap) row[x] = static_cast<uint8_t>(cap);
            }
        }
    }
    (void)topArc;
}

// Lays an arc centred below the mask, at row H, so the cut bends down towards the eye corners like
// an upper lid. On the centre column the limit is 0 at row a and 255 at row e: with H = 60, a = 10
// and e = 20, row 15 gets 255 * 5 / 10 = 127. With b = 0 the ramp is z rows long, and z = 0 cuts
// nothing.
void SmoothEdgeTop(VTS_IRIS_MASK& m, int32_t a, int64_t b, int32_t z) {
    const int32_t H = Height(m);
    int64_t e = static_cast<int64_t>(a) + z;
    if (b > 0) {
        int64_t v = static_cast<int64_t>(a) + z;
        bool scanned = false, hit = false;
        // Walks up from the ramp's lower end and stops at the row where the values gathered
        // outside the circle exceed 1/32 of b; the ramp then ends z rows below that row.
        for (int32_t k = (H < a + z ? H : a + z) - 1; k >= a + 1; --k) {
            scanned = true;
            v += RowOutside(m, k);
            if (32 * v > b) {
                v = k;
                hit = true;
                break;
            }
        }
        e = scanned ? v + z : static_cast<int64_t>(a) + 2 * z;
        (void)hit;
    }
    if (e > a) {
        CapOutsideArc(m, H, H - e, static_cast<int64_t>(H) - a, e - a, true);
    }
}

// Mirror of SmoothEdgeTop with the arc centred on row 0, so it bends up towards the corners: 255
// at row e, 0 at row n on the centre column.
void SmoothEdgeBottom(VTS_IRIS_MASK& m, int64_t a, int32_t n, int32_t z) {
    int64_t e = static_cast<int64_t>(n) - z;
    if (a > 0) {
        int64_t v = static_cast<int64_t>(n) - z;
        bool scanned = false;
        for (int32_t k = n - z > 0 ? n - z : 0; k <= n - 1; ++k) {
            scanned = true;
            v += RowOutside(m, k);
            if (32 * v >= a) {
                v = k;
                break;
            }
        }
        e = scanned ? v - z : static_cast<int64_t>(n) - 2 * z;
    }
    if (e < n) {
        CapOutsideArc(m, 0, e, n, n - e, false);
    }
}

// Fills the iris between the lids solidly with the mask's mean value.
int32_t SolidFill(MMemMgr mem, VTS_IRIS_MASK& m, int32_t r) {
    const int32_t W = Width(m), H = Height(m), pitch = PitchOf(W), R = W / 2, H2 = H / 2;
    int64_t n = 0, S = 0;
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = m.data + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t x = 0; x < W; ++x) {
            if (row[x] != 0) {
                ++n;
                S += row[x];
            }
        }
    }
    if (n == 0) {
        return VTS_OK;
    }
    // The mean is taken over non-zero pixels only, so the empty margin does not dilute it. thr is
    // at most 64, which keeps moderately weak iris pixels in the contour search.
    const int32_t V = static_cast<int32_t>(S / n), thr = V < 64 ? V : 64;
    int32_t t = 0, btm = H - 1;
    int64_t run = 0;
    for (int32_t y = 0; y < H; ++y) {
        run += RowSum(m, y);
        if (run * 28 >= S) {
            t = y;
            break;
        }
    }
    run = 0;
    for (int32_t y = H - 1; y >= 0; --y) {
        run += RowSum(m, y);
        if (run * 28 >= S) {
            btm = y;
            break;
        }
    }
    // L is 10/16 of the squared radius, so a pixel beyond it lies past about 79% of the radius.
    // For r = 40 that is 1000 out of 1600, or about 31.6 pixels.
    const int64_t r2 = static_cast<int64_t>(r) * r, L = 10 * r2 / 16;
    int64_t m1[2] = {0, 0}, m2[2] = {0, 0};
    int32_t upper[2] = {t, t}, lower[2] = {btm, btm};
    auto q = [&](int32_t x, int32_t y) {
        const int64_t dx = x - R, dy = y - H2;
        return dx * dx + dy * dy;
    };
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = m.data + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t x = 0; x < W; ++x) {
            const int64_t d = q(x, y);
            if (d > r2) {
                row[x] = 0;
                continue;
            }
            if (y >= t && y <= btm && row[x] >= thr) {
                const int32_t half = x < R ? 0 : 1;
                // Rows are visited downwards. A later pixel replaces the upper end only if it is
                // clearly farther out, by more than 8/7 in squared distance, so upper stays near
                // the first far row. For lower, any pixel beyond L is accepted, so the last such
                // row wins.
                if ((7 * d) / 8 > m1[half]) {
                    upper[half] = y;
                    m1[half] = d;
                }
                if (d > L || d >= m2[half]) {
                    lower[half] = y;
                    m2[half] = d;
                }
            }
        }
    }
    for (int32_t half = 0; half < 2; ++half) {
        // Unless both ends lie near the rim, that half has no reliable arc, and both ends collapse
        // to the row of the farther one.
        if (!(m1[half] > L && m2[half] > L)) {
            if (m1[half] < m2[half]) {
                upper[half] = lower[half];
            } else {
                lower[half] = upper[half];
            }
        }
        if (upper[half] > lower[half]) {
            const int32_t s = upper[half];
            upper[half] = lower[half];
            lower[half] = s;
        }
    }
    VTS_POINT ends[2][2] = {{{R, upper[0]}, {R, lower[0]}}, {{R, upper[1]}, {R, lower[1]}}};
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = m.data + static_cast<ptrdiff_t>(y) * pitch;
        int32_t left = -1, right = -1;
        for (int32_t x = 0; x < W; ++x) {
            if (q(x, y) <= r2) {
                left = x;
                break;
            }
        }
        if (left < 0) continue;
        right = W - 1;
        // Finds the last column before the row leaves the circle; W - 1 remains if it never does.
        for (int32_t x = left; x + 1 < W; ++x) {
            if (q(x + 1, y) >= r2) {
                right = x;
                break;
            }
        }
        const int32_t bounds[2] = {left, right};
        for (int32_t half = 0; half < 2; ++half) {
            if (y < upper[half] || y > lower[half]) continue;
            const int32_t bx = bounds[half];
            row[bx] = static_cast<uint8_t>(V);
            if (y == upper[half]) ends[half][0] = {bx, y};
            if (y == lower[half]) ends[half][1] = {bx, y};
            if (y > upper[half]) {
                const uint8_t* above = row - pitch;
                // Top half: toward the centre column; bottom half: away from it.
                const bool inward = y <= H2;
                const int32_t dir = (half == 0) == inward ? 1 : -1;
                // Neighbouring rows of the circle can differ by several columns. Writing V
                // sideways until the pixel above is already V links the two rim points, so the
                // outline has no gaps when it is filled.
                for (int32_t x = bx; x >= 0 && x < W; x += dir) {
                    if (inward && ((half == 0 && x > R) || (half == 1 && x < R))) break;
                    if (above[x] >= V) break;
                    row[x] = static_cast<uint8_t>(V);
                }
            }
        }
    }
    // The four lines join the arc ends of each half to the centre column at rows t and btm, which
    // closes the outline along the lids before vtsFillHollowInGray runs.
    const VTS_POINT top = {R, t}, bottom = {R, btm};
    vtsDrawLineInGray(m.data, pitch, W, H, &ends[0][0], &top, V, 0);
    vtsDrawLineInGray(m.data, pitch, W, H, &ends[1][0], &top, V, 0);
    vtsDrawLineInGray(m.data, pitch, W, H, &ends[0][1], &bottom, V, 0);
    vtsDrawLineInGray(m.data, pitch, W, H, &ends[1][1], &bottom, V, 0);
    return vtsFillHollowInGray(mem, m.data, pitch, W, H, vtsfunIsLess, V, V);
}

}  // namespace

// Expects circles concentric with their masks, as UpdateBothIrisAndMask leaves them. An error in
// filling or smoothing returns at once, with the later steps not done.
int32_t PostProcessMask(MMemMgr mem, const VTS_CIRCLE circles[2], VTS_IRIS_MASK masks[2]) {
    int32_t b = (circles[0].r + circles[1].r) / 32 + 1;
    b = b > 8 ? 8 : b;
    // Measured for both eyes before any cut, since the cuts change the sums. The pooled sums
    // choose one kind of cut for both eyes, while the rows stay those of each eye.
    const RowBand l = GetMaskRowBand(masks[0]), r = GetMaskRowBand(masks[1]);
    const int64_t S = l.S + r.S, U = l.U + r.U, Lo = l.Lo + r.Lo;
    const RowBand bands[2] = {l, r};
    for (int32_t e = 0; e < 2; ++e) {
        VTS_IRIS_MASK& m = masks[e];
        if (m.data == nullptr || Width(m) <= 0 || Height(m) <= 0) continue;
        const RowBand& rb = bands[e];
        const int32_t h = Height(m);
        // The more of the mask lies outside the circle at the top, the stronger the cut. With S =
        // 100000, U = 1000 takes the scanning cut, U = 500 can take the plain ramp from row j, and
        // U = 50 takes the mild one, which starts h / 16 higher and spans only d / 4.
        if (S < 128 * U) {
            SmoothEdgeTop(m, rb.j, rb.U, rb.d);
        } else if (S < 1024 * U && 5 * (l.d + r.d) <= 8 * (l.j + r.j)) {
            SmoothEdgeTop(m, rb.j, 0, rb.d);
        } else {
            SmoothEdgeTop(m, rb.j - h / 16 > 0 ? rb.j - h / 16 : 0, 0, rb.d / 4);
        }
        if (S < 24 * Lo) {
            SmoothEdgeBottom(m, rb.Lo, rb.l, rb.d);
        } else {
            SmoothEdgeBottom(m, 0, rb.l + h / 16 < h ? rb.l + h / 16 : h, rb.d / 4);
        }
    }
    for (int32_t e = 0; e < 2; ++e) {
        VTS_IRIS_MASK& m = masks[e];
        if (m.data == nullptr || Width(m) <= 0 || Height(m) <= 0) continue;
        const int32_t res = SolidFill(mem, m, circles[e].r);
        if (res != VTS_OK) {
            return res;
        }
    }
    for (int32_t e = 0; e < 2; ++e) {
        VTS_IRIS_MASK& m = masks[e];
        if (m.data == nullptr || Width(m) <= 0 || Height(m) <= 0) continue;
        const int32_t pitch = PitchOf(Width(m));
        // Runs in place and last, since the solid fill leaves a hard edge. The fill has cleared
        // everything outside the iris circle, so the margin gives the softened edge room.
        const int32_t res = vtsSmoothBlock(mem, m.data, pitch, 16, m.data, pitch, 16, Width(m), Height(m), 2 * b);
        if (res != VTS_OK) {
            return res;
        }
    }
    return VTS_OK;
}

// Returns 200 for formats it cannot read. Otherwise it averages the two eyes, where an eye without
// a usable mask or any weighted pixel counts as 100.
int32_t ComputeLumWhiteBoth(const __tag_VSVL_OFFSCREEN* image, const VTS_IRIS_MASK masks[2], const VTS_EYE_FRAME* f) {
    const uint32_t code = image->format;
    const bool packed = code == VTS_IFMT_YUYV || code == VTS_IFMT_Y1VY0U;
    const bool planar = code == VTS_IFMT_I422 || code == VTS_IFMT_NV16 || code == VTS_IFMT_I420 || code == VTS_IFMT_NV12;
    if (!packed && !planar) {
        return 200;
    }
    int32_t value[2];
    for (int32_t e = 0; e < 2; ++e) {
        const VTS_IRIS_MASK& m = masks[e];
        const int32_t W = Width(m), H = Height(m), pitch = PitchOf(W);
        value[e] = 100;
        if (m.data == nullptr || W <= 0 || H <= 0) continue;
        const int64_t S = MaskSum(m);
        int32_t j = H, k = -1;
        int64_t run = 0;
        for (int32_t y = 0; y < H; ++y) {
            run += RowSum(m, y);
            if (run * 28 >= S) {
                j = y;
                break;
            }
        }
        run = 0;
        for (int32_t y = H - 1; y >= 0; --y) {
            run += RowSum(m, y);
            if (run * 28 >= S) {
                k = y;
                break;
            }
        }
        if (j >= k) continue;
        int64_t wsum = 0, lsum = 0;
        for (int32_t y = j; y < k; ++y) {
            // Reaches half a mask width past each side, where the eye white lies; columns outside
            // the mask count as g = 0 and get full weight.
            for (int32_t x = m.left - W / 2; x < m.right + W / 2; ++x) {
                const int32_t g = (x >= m.left && x < m.right) ? m.data[static_cast<ptrdiff_t>(y) * pitch + (x - m.left)] : 0;
                if (g > 63) continue;
                int32_t p[2];
                Pos_Mask2Img(p, x, m.top + y, f);
                // Points outside the image are dropped, not clamped as in CreateSingleIrisMask, so
                // border pixels are not counted repeatedly.
                if (p[0] < 0 || p[1] < 0 || p[0] >= image->width || p[1] >= image->height) continue;
                const int32_t luma = packed ? static_cast<int32_t>((vtsImgGetPixel(image, p[0], p[1]) >> 16) & 0xFF)
                                            : image->plane[0][static_cast<ptrdiff_t>(p[1]) * image->pitch[0] + p[0]];
                // The emptier the mask, the more the pixel counts. With g = 0 at luma 200 and g =
                // 48 at luma 120, the result is (64 * 200 + 16 * 120) / 80 = 184.
                wsum += 64 - g;
                lsum += static_cast<int64_t>(64 - g) * luma;
            }
        }
        if (wsum > 0) value[e] = static_cast<int32_t>(lsum / wsum);
    }
    return (value[0] + value[1]) / 2;
}

}  // namespace pexlin_makeup
