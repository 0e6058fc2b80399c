// Lip-gloss mask: the brightest part of the lips' own luma inside the lip mask and the lip
// template warped onto the lips, stretched into a highlight ramp.
#include <string.h>

#include "vts_deform.h"
#include "vts_fill.h"
#include "vts_image.h"
#include "vts_lip.h"

namespace pexlin_makeup {

namespace {

bool Empty(const __tag_rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Whether walking from (x, y) by (dx, dy) meets a 0 before a byte of m or more.
bool Open(const VTS_MASK& v, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t m) {
    // Starts one step away, so the caller tests (x, y) itself. Bytes from 1 to m - 1 are passed
    // over, and leaving the plane counts as closed. With m = 200, a run of 40, 0 is open and 40,
    // 210 is not.
    for (int32_t k = 1;; ++k) {
        const int32_t px = x + k * dx, py = y + k * dy;
        if (px < 0 || py < 0 || px >= v.width || py >= v.height) {
            return false;
        }
        const int32_t b = v.data[static_cast<ptrdiff_t>(py) * v.pitch + px];
        if (b == 0) return true;
        if (b >= m) return false;
    }
}

// Warps template rows [from, to) with thin-plate splines through four anchor pairs.
int32_t WarpHalf(MMemMgr mem, __tag_VSVL_OFFSCREEN* a, const uint8_t* rows, int32_t rowPitch, int32_t from, int32_t to,
                 const VTS_POINT src[4], const VTS_POINT dst[4], __tag_VSVL_OFFSCREEN* out, int32_t origin[2]) {
    // Both halves share this plane, so it is cleared first; otherwise rows of the half warped
    // before would be warped again. The rows keep their place, so the anchors need no shift.
    vtsImgSet(a, 0);
    for (int32_t y = from; y < to; ++y) {
        memcpy(a->plane[0] + static_cast<ptrdiff_t>(y) * a->pitch[0], rows + static_cast<ptrdiff_t>(y) * rowPitch,
               static_cast<size_t>(a->width));
    }
    return vtsDeformation(mem, a, out, origin, src, dst, 4, 0, 3);
}

}  // namespace

// Copies the lip mask into out, clears its weak rim and marks the mouth opening, then replaces the
// remaining bytes by image luma where the warped template also covers them, and stretches the
// brightest share into a ramp. out is created here and belongs to the caller.
int32_t vtsCreateLipGlossMask(MMemMgr mem, const __tag_VSVL_OFFSCREEN* image, const VTS_POINT P[6],
                              const VTS_AREA_MASK* lipMask, int32_t amount, const VTS_TEMPLATE* tmpl,
                              VTS_AREA_MASK* out) {
    int32_t res = vtsCheckLipTemplate(tmpl);
    if (res != VTS_OK) {
        return res;
    }
    const __tag_VSVL_OFFSCREEN& t = tmpl->image;
    if (image == nullptr || P == nullptr || lipMask == nullptr || lipMask->data == nullptr || out == nullptr) {
        return VTS_ERR_NULL;
    }
    const VTS_POINT* T = tmpl->points;
    const __tag_rect lr = {lipMask->left, lipMask->top, lipMask->right, lipMask->bottom};
    res = vtsAreaMaskCreate(mem, out, &lr);
    if (res != VTS_OK) {
        return res;
    }
    vtsAreaMaskCpy(lipMask, out);
    const int32_t w = out->right - out->left, h = out->bottom - out->top;
    // The part of the mask inside the image.
    const __tag_rect img = {0, 0, image->width, image->height};
    __tag_rect in;
    vtsRectIntersect(&in, &lr, &img);
    int64_t sum = 0, count = 0;
    for (int32_t y = in.top; y < in.bottom; ++y) {
        for (int32_t x = in.left; x < in.right; ++x) {
            const int32_t v = out->data[static_cast<ptrdiff_t>(y - out->top) * out->pitch + (x - out->left)];
            sum += v;
            count += v != 0;
        }
    }
    // With no mask inside the image there is nothing to measure; out stays a plain copy of the lip
    // mask and the call succeeds.
    if (Empty(in) || count == 0) {
        return VTS_OK;
    }
    // m is the mean of the nonzero mask bytes inside the image, and half of it separates weak from
    // solid mask: a mean of 200 gives 100.
    const int32_t m = static_cast<int32_t>(sum / count), dark = m / 2;
    VTS_MASK view;
    vtsAreaMask2Mask(&view, out);
    const int32_t corners[4][2] = {{0, 0}, {0, h - 1}, {w - 1, 0}, {w - 1, h - 1}};
    for (const auto& c : corners) {
        // The loops below treat a byte of 1 as the mark of these fills, which work in place on out
        // through view.
        if (vtsMaskFillBySeed(mem, &view, &view, nullptr, c[0], c[1], vtsfunIsLess, dark, nullptr, 1) < 0) {
            return VTS_ERR_NOMEM;
        }
    }
    // The zero frame gives the walks in Open a 0 to end on, so a clear run to the edge counts as
    // open. It also lets the next loop read neighbours without bounds checks.
    for (int32_t x = 0; x < w; ++x) {
        out->data[x] = 0;
        out->data[static_cast<ptrdiff_t>(h - 1) * out->pitch + x] = 0;
    }
    for (int32_t y = 0; y < h; ++y) {
        out->data[static_cast<ptrdiff_t>(y) * out->pitch] = 0;
        out->data[static_cast<ptrdiff_t>(y) * out->pitch + w - 1] = 0;
    }
    for (int32_t y = 1; y + 1 < h; ++y) {
        for (int32_t x = 1; x + 1 < w; ++x) {
            uint8_t& b = out->data[static_cast<ptrdiff_t>(y) * out->pitch + x];
            if (b != 1) continue;
            const int32_t dirs[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            int32_t open = 0;
            for (const auto& d : dirs) {
                const int32_t n = out->data[static_cast<ptrdiff_t>(y + d[1]) * out->pitch + x + d[0]];
                // The neighbour is tested here because Open begins one step beyond it. A marked
                // pixel open in two or more directions is cleared, and since this happens in
                // place, it counts as 0 for pixels visited later.
                open += n < m && (n == 0 || Open(view, x + d[0], y + d[1], d[0], d[1], m)) ? 1 : 0;
            }
            if (open >= 2) b = 0;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t& b = out->data[static_cast<ptrdiff_t>(y) * out->pitch + x];
            // Marks that survived were enclosed by solid mask, so they get their original bytes
            // back. Both masks have the same rectangle, and only their pitches may differ.
            if (b == 1) b = lipMask->data[static_cast<ptrdiff_t>(y) * lipMask->pitch + x];
        }
    }
    // Midway between the top and bottom of the mouth opening, relative to out. Bytes set to 1 from
    // here fall under the limit of 4 applied further down, which keeps the opening out of the
    // gloss.
    const int32_t sx = static_cast<int32_t>((static_cast<int64_t>(P[4].x) + P[5].x) / 2 - out->left);
    const int32_t sy = static_cast<int32_t>((static_cast<int64_t>(P[4].y) + P[5].y) / 2 - out->top);
    if (vtsMaskFillBySeed(mem, &view, &view, nullptr, sx, sy, vtsfunIsLess, dark, nullptr, 1) < 0) {
        return VTS_ERR_NOMEM;
    }

    // The template's two halves warped onto the lips.
    const int32_t W = t.width, H = t.height;
    __tag_VSVL_OFFSCREEN A, up, low;
    // Zeroed because the releases below run even when an earlier step failed and some of these
    // were never created.
    memset(&A, 0, sizeof(A));
    memset(&up, 0, sizeof(up));
    memset(&low, 0, sizeof(low));
    int32_t upAt[2] = {0, 0}, lowAt[2] = {0, 0};
    res = vtsImgCreate(mem, &A, VTS_IFMT_GREY1, W, H);
    if (res == VTS_OK) {
        const VTS_POINT s[4] = {T[0], T[1], T[2], T[4]}, d[4] = {P[0], P[1], P[2], P[4]};
        res = WarpHalf(mem, &A, t.plane[0], t.pitch[0], 0, H / 2, s, d, &up, upAt);
    }
    if (res == VTS_OK) {
        const VTS_POINT s[4] = {T[0], T[2], T[3], T[5]}, d[4] = {P[0], P[2], P[3], P[5]};
        // Uses the two corners, the lower lip's bottom and the bottom of the opening. 2 * (H / 2)
        // leaves out the last row of an odd height: H = 61 takes rows 30 to 59.
        res = WarpHalf(mem, &A, t.plane[0], t.pitch[0], H / 2, 2 * (H / 2), s, d, &low, lowAt);
    }
    VTS_AREA_MASK G;
    memset(&G, 0, sizeof(G));
    if (res == VTS_OK) {
        const __tag_rect ru = {upAt[0], upAt[1], upAt[0] + up.width, upAt[1] + up.height};
        const __tag_rect rl = {lowAt[0], lowAt[1], lowAt[0] + low.width, lowAt[1] + low.height};
        __tag_rect ug;
        vtsRectUnion(&ug, &ru, &rl);
        res = vtsAreaMaskCreate(mem, &G, &ug);
        if (res == VTS_OK) {
            vtsAreaMaskSet(&G, 0);
            // Only a view of up's plane, so it must not be released, and up has to live until the
            // copy is done.
            const VTS_AREA_MASK u = {up.plane[0], up.pitch[0], ru.left, ru.top, ru.right, ru.bottom};
            vtsAreaMaskCpy(&u, &G);
            for (int32_t y = rl.top; y < rl.bottom; ++y) {
                for (int32_t x = rl.left; x < rl.right; ++x) {
                    const uint8_t v = low.plane[0][static_cast<ptrdiff_t>(y - rl.top) * low.pitch[0] + (x - rl.left)];
                    uint8_t& g = G.data[static_cast<ptrdiff_t>(y - G.top) * G.pitch + (x - G.left)];
                    // Where the warped halves overlap, the larger byte wins, so the seam at the
                    // corners does not darken.
                    if (v != 0 && v > g) g = v;
                }
            }
        }
    }
    vtsImgRelease(mem, &A);
    vtsImgRelease(mem, &up);
    vtsImgRelease(mem, &low);
    if (res == VTS_OK) {
        __tag_rect box;
        // Limits the smoothing to the box of nonzero bytes; an empty template result skips it.
        vtsAreaMaskValid(&box, &G, vtsfunIsMore, 0);
        if (!Empty(box)) {
            uint8_t* p = G.data + static_cast<ptrdiff_t>(box.top - G.top) * G.pitch + (box.left - G.left);
            res = vtsSmoothBlock(mem, p, G.pitch, 16, p, G.pitch, 16, box.right - box.left, box.bottom - box.top, 5);
        }
    }
    int32_t* hist = nullptr;
    if (res == VTS_OK) {
        hist = static_cast<int32_t*>(MMemAlloc(mem, 256 * sizeof(int32_t)));
        res = hist != nullptr ? VTS_OK : VTS_ERR_NOMEM;
    }
    if (res == VTS_OK) {
        const __tag_rect rg = {G.left, G.top, G.right, G.bottom};
        __tag_rect r;
        vtsRectIntersect(&r, &lr, &rg);
        // Cutting to the image as well keeps the vtsImgGetY calls below inside its planes.
        vtsRectIntersect(&r, &r, &img);
        auto o = [&](int32_t x, int32_t y) -> uint8_t& {
            return out->data[static_cast<ptrdiff_t>(y - out->top) * out->pitch + (x - out->left)];
        };
        memset(hist, 0, 256 * sizeof(int32_t));
        int64_t n = 0;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                const int32_t g = G.data[static_cast<ptrdiff_t>(y - G.top) * G.pitch + (x - G.left)];
                uint8_t& b = o(x, y);
                // From here out holds luma instead of coverage, and 0 means outside. A lip pixel
                // with luma 0 is therefore left out of the histogram as well.
                b = (b <= 4 || g <= 4) ? 0 : vtsImgGetY(image, x, y);
                if (b != 0) {
                    ++hist[b];
                    ++n;
                }
            }
        }
        // Returns the highest level at which the pixels this bright or brighter make up at least
        // amount / share of n. With amount 512 and n = 1000, lo is reached at 250 pixels and hi at
        // 32. An amount or n of 0 gives 255 for both.
        auto level = [&](int64_t share) {
            int64_t above = 0;
            for (int32_t b = 255; b >= 0; --b) {
                above += hist[b];
                if (static_cast<int64_t>(amount) * n <= share * above) return b;
            }
            return 0;
        };
        const int32_t lo = level(2048);
        int32_t hi = level(16384);
        // Equal levels would make the ramp divide by zero.
        hi = hi == lo ? lo + 1 : hi;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                uint8_t& b = o(x, y);
                // Levels between lo and hi rise from 0 toward hi, not toward 255. With lo 120 and
                // hi 200, luma 160 gives 40 * 200 / 80 = 100, and 200 or more gives 200.
                int32_t v = b < lo ? 0 : (b < hi ? (b - lo) * hi / (hi - lo) : hi);
                // hi can be 256 when both levels were 255, hence the upper limit.
                b = static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
            }
        }
        // This branch runs exactly when hist was allocated, so no other path has to free it.
        MMemFree(mem, hist);
        res = vtsSmoothBlock(mem, out->data, out->pitch, 16, out->data, out->pitch, 16, w, h, 3);
    }
    vtsAreaMaskRelease(mem, &G);
    return res;
}

}  // namespace pexlin_makeup
