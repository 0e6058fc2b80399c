// Nose highlight: a bright band down the nose and shadows beside it through blurred polygon masks;
// with the polygon fill, the light table and the clipped-window box blur it uses.
#include <string.h>

#include "wdl_internal.h"

namespace wdl {

namespace {

// Brightens a band and darkens two areas beside it in the first plane of a region.
// wdlDoNoseHighlight moves 24 outline points to region coordinates, fills polygons into two 8-bit
// masks with vsfPolyBBox and vsfPolyFill, softens the masks with vdlGaussianBlurA, and blends
// pixels towards a table from CalcLightTable by their mask value. vdlGaussianBlurA runs
// vdlBoxBlurA three times, and that one works from summed areas. The masks must be cleared before
// the fill and blurred before the blend.
constexpr int32_t kNosePoints = 24;
// Band: entries 0-5; shadows: 6-14 and 15-23.
constexpr int32_t kBandFirst = 0, kBandCount = 6;
constexpr int32_t kLeftFirst = 6, kShadowCount = 9;
constexpr int32_t kRightFirst = 15;
// A row crosses a polygon edge at most once, so the list needs as many entries as the largest
// polygon has points.
constexpr int32_t kMinCrossings = kShadowCount;

// Channels a box blur counts per pixel of a layout.
int32_t BlurChannels(uint32_t format) { return format == 0x201 || format == 0x501 || format == 0x506 ? 3 : 1; }

// Value of channel c of pixel x in a row.
inline uint32_t BlurValue(const uint8_t* row, uint32_t format, int32_t x, int32_t c) {
    if (format == 0x201) return row[3 * x + c];
    if (format == 0x501 || format == 0x506) {
        const uint8_t* g = row + 4 * (x >> 1);
        if (c == 0) return g[(x & 1) == 0 ? 0 : 2];
        return g[c == 1 ? 1 : 3];
    }
    return row[x];
}

}  // namespace

// Returns WDL_ERR_UNSUPPORTED for a format that is not YUV, 0 when points are missing or memory
// runs out, and 1 when the region is empty or the work is done. The image is not touched before
// all three buffers exist.
int32_t wdlDoNoseHighlight(MMemMgr manager, const WDL_TRANSFORMPARAMS* t, const WDL_EXPREGION* region) {
    if (!IsYuvFormat(t->format)) return WDL_ERR_UNSUPPORTED;
    // The highlight needs all 24 outline points; a region with fewer (a pair was not allocated) is
    // left alone.
    int32_t have = 0;
    for (const WDL_POINTPAIR* p = region->pointPairs; p != nullptr && have < kNosePoints; p = p->next) ++have;
    if (have < kNosePoints) return 0;
    const int32_t w = region->right - region->left, h = region->bottom - region->top;
    if (w <= 0 || h <= 0) return 1;
    const int32_t stride = (w + 3) & ~3;
    const int32_t crossingCount = w + 1 > kMinCrossings ? w + 1 : kMinCrossings;
    int32_t* pts = static_cast<int32_t*>(MMemAlloc(manager, sizeof(int32_t) * 2 * kNosePoints));
    uint8_t* masks = static_cast<uint8_t*>(MMemAlloc(manager, static_cast<uint32_t>(2 * stride * h)));
    int32_t* crossings = static_cast<int32_t*>(MMemAlloc(manager, static_cast<uint32_t>(sizeof(int32_t) * crossingCount)));
    if (pts == nullptr || masks == nullptr || crossings == nullptr) {
        if (pts != nullptr) MMemFree(manager, pts);
        if (masks != nullptr) MMemFree(manager, masks);
        if (crossings != nullptr) MMemFree(manager, crossings);
        return 0;
    }
    // vsfPolyFill writes only inside the polygons and the blend skips zeros, so the rest has to
    // start at 0.
    memset(masks, 0, static_cast<size_t>(2 * stride * h));
    uint8_t* bright = masks;
    uint8_t* dark = masks + stride * h;
    int32_t n = 0;
    for (const WDL_POINTPAIR* p = region->pointPairs; p != nullptr && n < kNosePoints; p = p->next, ++n) {
        pts[2 * n] = p->x - region->left;
        pts[2 * n + 1] = p->y - region->top;
    }
    const struct {
        uint8_t* mask;
        int32_t first, count;
    } polygons[3] = {{bright, kBandFirst, kBandCount}, {dark, kLeftFirst, kShadowCount},
                     {dark, kRightFirst, kShadowCount}};
    // Outline points may lie outside the region. vsfPolyFill limits its writes by the box alone,
    // so the box is cut to the mask size here.
    for (const auto& poly : polygons) {
        __tag_rect box;
        vsfPolyBBox(pts + 2 * poly.first, poly.count, &box);
        if (box.left < 0) box.left = 0;
        if (box.top < 0) box.top = 0;
        if (box.right > w) box.right = w;
        if (box.bottom > h) box.bottom = h;
        vsfPolyFill(poly.mask, stride, &box, pts + 2 * poly.first, poly.count, crossings, 255, 255);
    }
    MMemFree(manager, crossings);
    // A noseWidth of 30 gives 10, which the blur raises to 11, so its box passes reach 5 pixels to
    // either side. A mask no wider than twice that reach keeps its hard edges.
    const int32_t radius = t->noseWidth / 3 > 3 ? t->noseWidth / 3 : 3;
    vdlGaussianBlurA(manager, bright, w, h, stride, 0, bright, radius);
    vdlGaussianBlurA(manager, dark, w, h, stride, 0, dark, radius);
    const bool packed = t->format == 0x501 || t->format == 0x506;
    uint8_t table[256];
    for (int pass = 0; pass < 2; ++pass) {
        // An intensity of 25 gives +20 for the bright mask and -15 for the dark one. The second
        // pass reads what the first wrote, so where the blurred masks overlap a pixel gets both
        // changes.
        const int32_t level = pass == 0 ? (40 * t->highlightIntensity) / 50 : -((30 * t->highlightIntensity) / 50);
        CalcLightTable(level, 0, table);
        const uint8_t* mask = pass == 0 ? bright : dark;
        for (int32_t y = 0; y < h; ++y) {
            // No region offset is added, so dstPlane0 must already point at the region's top-left
            // pixel for mask and image to line up.
            uint8_t* row = t->dstPlane0 + static_cast<int64_t>(y) * t->dstPitch0;
            for (int32_t x = 0; x < w; ++x) {
                const int32_t m = mask[y * stride + x];
                // The weights below add up to 255 but the shift divides by 256: Y = 200 with m = 0
                // would give 51000 >> 8 = 199. Skipping zeros keeps pixels outside the masks
                // exactly as they are.
                if (m == 0) continue;
                uint8_t& Y = row[packed ? 2 * x : x];
                Y = static_cast<uint8_t>(((255 - m) * Y + m * table[Y]) >> 8);
            }
        }
    }
    MMemFree(manager, pts);
    MMemFree(manager, masks);
    return 1;
}

}  // namespace wdl

extern "C" {

// Point 0 is read whatever count says, so at least one point is needed. The right and bottom it
// gives are the largest coordinates themselves, not one past them.
void vsfPolyBBox(const int32_t* points, int32_t count, __tag_rect* box) {
    if (points == nullptr || box == nullptr) return;
    *box = {points[0], points[1], points[0], points[1]};
    for (int32_t k = 1; k < count; ++k) {
        const int32_t x = points[2 * k], y = points[2 * k + 1];
        if (x < box->left) box->left = x;
        if (x > box->right) box->right = x;
        if (y < box->top) box->top = y;
        if (y > box->bottom) box->bottom = y;
    }
}

int32_t vsfPolyFill(uint8_t* mask, int32_t stride, const __tag_rect* box, const int32_t* points, int32_t count,
                    int32_t* crossings, uint8_t value, uint8_t threshold) {
    if (mask == nullptr || box == nullptr || points == nullptr || crossings == nullptr || count < 2) return 0;
    for (int32_t y = box->top; y < box->bottom; ++y) {
        int32_t n = 0;
        for (int32_t j = 0; j < count; ++j) {
            const int32_t i = j == 0 ? count - 1 : j - 1;
            const int32_t xj = points[2 * j], yj = points[2 * j + 1];
            const int32_t xi = points[2 * i], yi = points[2 * i + 1];
            // An edge counts for rows y with smaller end < y <= larger end. An outline passing
            // through a vertex therefore crosses once there, and a closed outline gives an even
            // number of crossings. A level edge never counts, which keeps dy from being 0 in the
            // division.
            if ((yj < y) != (yi < y)) {
                // Vertices may lie anywhere in the int range: the quotient is taken on magnitudes
                // in 64 bits (each below 2^32, so their product fits) and truncates toward zero.
                // The row lies between the edge's ends, so the crossing lies between xj and xi.
                const int64_t dx = static_cast<int64_t>(xi) - xj, dy = static_cast<int64_t>(yi) - yj;
                const int64_t t = static_cast<int64_t>(y) - yj;
                // With point j at (10, 0), point i at (0, 4) and row 1, 10 * 1 / 4 gives 2 and the
                // sign is negative, so the crossing is at 8.
                const uint64_t q = static_cast<uint64_t>(dx < 0 ? -dx : dx) * static_cast<uint64_t>(t < 0 ? -t : t) /
                                   static_cast<uint64_t>(dy < 0 ? -dy : dy);
                const bool negative = ((dx < 0) != (t < 0)) != (dy < 0);
                const int64_t step = negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
                crossings[n++] = static_cast<int32_t>(xj + step);
            }
        }
        for (int32_t a = 0; a + 1 < n; ++a) {
            for (int32_t b = 0; b + 1 < n - a; ++b) {
                if (crossings[b] > crossings[b + 1]) {
                    const int32_t t = crossings[b];
                    crossings[b] = crossings[b + 1];
                    crossings[b + 1] = t;
                }
            }
        }
        uint8_t* row = mask + static_cast<int64_t>(y) * stride;
        // Sorted crossings are taken in pairs, filled from the first up to but not including the
        // second (even-odd rule). A pair starting at or past the box's right side ends the row, as
        // later ones start no earlier.
        for (int32_t k = 0; k + 1 < n && crossings[k] < box->right; k += 2) {
            int32_t xa = crossings[k], xb = crossings[k + 1];
            if (xb <= box->left) continue;
            if (xa < box->left) xa = box->left;
            if (xb > box->right) xb = box->right;
            for (int32_t x = xa; x < xb; ++x) {
                if (row[x] < threshold) row[x] = value;
            }
        }
    }
    return 0;
}

void CalcLightTable(int32_t brightness, int32_t contrast, uint8_t table[256]) {
    if (table == nullptr) return;
    // The offsets are added in float: levels may be anywhere in the int range.
    const float d = (static_cast<float>(contrast) + 100.0f) / 100.0f;
    const float base = static_cast<float>(brightness) + 128.0f;
    for (int32_t i = 0; i < 256; ++i) {
        // Brightness 20 and contrast 0 turn i = 100 into 120.5 and so 120. The limits below come
        // before the cast, because converting a float outside the int range is undefined.
        float e = static_cast<float>(i - 128) * d + base + 0.5f;
        if (!(e > -1.0f)) e = 0.0f;  // also NaN
        if (e > 255.0f) e = 255.0f;
        const int32_t v = static_cast<int32_t>(e);
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

int32_t vdlBoxBlurA(MMemMgr manager, const uint8_t* src, int32_t width, int32_t height, int32_t pitch,
                    uint32_t format, uint8_t* dst, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Both axes need a reach on at least one side; a window of a single column or row is refused,
    // not treated as a copy.
    if (src == nullptr || dst == nullptr || left < 0 || top < 0 || right < 0 || bottom < 0 ||
        (top == 0 && bottom == 0) || (left == 0 && right == 0) || width <= 0 || height <= 0) {
        return 0;
    }
    const int32_t ch = wdl::BlurChannels(format);
    // Summed areas per channel: (height + 1) x (width + 1) entries. They are built from the whole
    // source first, so src and dst may be the same buffer.
    const uint64_t entries = (static_cast<uint64_t>(width) + 1) * (static_cast<uint64_t>(height) + 1) * ch;
    if (entries * sizeof(uint32_t) > 0x7fffffffu) return 0;
    uint32_t* sums = static_cast<uint32_t*>(MMemAlloc(manager, static_cast<uint32_t>(entries * sizeof(uint32_t))));
    if (sums == nullptr) return 0;
    const int64_t rowEntries = static_cast<int64_t>(width + 1) * ch;
    memset(sums, 0, static_cast<size_t>(rowEntries) * sizeof(uint32_t));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<int64_t>(y) * pitch;
        uint32_t* above = sums + y * rowEntries;
        uint32_t* cur = above + rowEntries;
        // With the first row and first column of entries at zero, windows touching the top or left
        // edge need no special case.
        for (int32_t c = 0; c < ch; ++c) cur[c] = 0;
        for (int32_t c = 0; c < ch; ++c) {
            uint32_t run = 0;
            for (int32_t x = 0; x < width; ++x) {
                run += wdl::BlurValue(row, format, x, c);
                cur[(x + 1) * ch + c] = above[(x + 1) * ch + c] + run;
            }
        }
    }
    auto mean = [&](int32_t x, int32_t y, int32_t c) {
        // Radii may be as large as an int: the window ends are clipped without overflowing.
        const int32_t x0 = x < left ? 0 : x - left, x1 = right > width - 1 - x ? width - 1 : x + right;
        const int32_t y0 = y < top ? 0 : y - top, y1 = bottom > height - 1 - y ? height - 1 : y + bottom;
        const uint32_t* r0 = sums + y0 * rowEntries;
        const uint32_t* r1 = sums + (y1 + 1) * rowEntries;
        // The window's sum comes from four corners: the area up to its end, less the part to the
        // left and the part above, plus the corner taken off twice. Unsigned wrap-around in large
        // images cancels out as long as the window's own sum fits in 32 bits.
        const uint32_t S = r1[(x1 + 1) * ch + c] - r1[x0 * ch + c] - r0[(x1 + 1) * ch + c] + r0[x0 * ch + c];
        const uint32_t n = static_cast<uint32_t>((x1 - x0 + 1) * (y1 - y0 + 1));
        // The division is a multiplication by 2^23 / n rounded down, and the product fits because
        // 255 * 2^23 < 2^32. Nine values of 100 give 900 * 932067 >> 23 = 99, so the result can be
        // one below the true mean.
        return static_cast<uint8_t>((S * ((1u << 23) / n)) >> 23);
    };
    const bool packed = format == 0x501 || format == 0x506;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = dst + static_cast<int64_t>(y) * pitch;
        if (packed) {
            for (int32_t x = 0; x + 1 < width; x += 2) {
                uint8_t* g = row + 2 * x;
                g[0] = mean(x, y, 0);
                g[2] = mean(x + 1, y, 0);
                // Chroma is stored once per pair, so the means around both pixels are averaged. An
                // odd last column is not written.
                g[1] = static_cast<uint8_t>((mean(x, y, 1) + mean(x + 1, y, 1)) >> 1);
                g[3] = static_cast<uint8_t>((mean(x, y, 2) + mean(x + 1, y, 2)) >> 1);
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                for (int32_t c = 0; c < ch; ++c) row[x * ch + c] = mean(x, y, c);
            }
        }
    }
    MMemFree(manager, sums);
    return 1;
}

int32_t vdlGaussianBlurA(MMemMgr manager, const uint8_t* src, int32_t width, int32_t height, int32_t pitch,
                         uint32_t format, uint8_t* dst, int32_t radius) {
    if (src == nullptr || dst == nullptr) return 0;
    if (radius <= 1) {
        if (src != dst && height > 0 && pitch > 0) {
            MMemCpy(dst, src, static_cast<uint32_t>(static_cast<int64_t>(height) * pitch));
        }
        return 1;
    }
    if ((radius & 1) == 0) ++radius;
    const int32_t r = radius >> 1;
    if (width <= 2 * r) return 0;
    vdlBoxBlurA(manager, src, width, height, pitch, format, dst, r, r, r, r);
    // Repeated box blurs come close to a Gaussian. The later two run in place, which works because
    // vdlBoxBlurA builds its sums before it writes.
    vdlBoxBlurA(manager, dst, width, height, pitch, format, dst, r, r, r, r);
    vdlBoxBlurA(manager, dst, width, height, pitch, format, dst, r, r, r, r);
    return 1;
}

}  // extern "C"
