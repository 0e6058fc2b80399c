// Eye masks: the model's eye template warped onto each eye's four key points as two triangles,
// and a template-free mask from a closed eye curve.
#include <string.h>

#include "vts_eye_mask.h"
#include "vts_fill.h"
#include "vts_image.h"
#include "vts_math.h"
#include "vts_warp.h"

namespace pexlin_makeup {

namespace {

// An empty slot, one with format 0, gets its own error code, apart from a template that is present
// but unusable. The warp needs exactly four anchors and a single-plane grey image with one byte
// per pixel.
int32_t CheckTemplate(const VTS_TEMPLATE* t) {
    if (t == nullptr || t->image.format == 0) {
        return VTS_ERR_NO_MASK_TEMPLATE;
    }
    if (t->count != 4 || t->points == nullptr) {
        return VTS_ERR_POINT_COUNT;
    }
    if (t->image.format != VTS_IFMT_GREY1 || t->image.plane[0] == nullptr || t->image.width <= 0 ||
        t->image.height <= 0) {
        return VTS_ERR_TEMPLATE_KIND;
    }
    return VTS_OK;
}

VTS_AFFINE Affine(const VTS_POINT& a, const VTS_POINT& b, const VTS_POINT& c) { return {a.x, a.y, b.x, b.y, c.x, c.y}; }

// Tells on which side of the line e0 to e2 a point lies, by the sign of a cross product. With e0 =
// (0, 0) and e2 = (100, 0), the point (50, -20) gives 2000 and so 1: above the line is positive
// when e0 is on the left. Points on the line give 0.
int32_t Side(const VTS_POINT& e0, const VTS_POINT& e2, int32_t px, int32_t py) {
    const int64_t s = static_cast<int64_t>(e0.x - e2.x) * (py - e2.y) - static_cast<int64_t>(e0.y - e2.y) * (px - e2.x);
    return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

// Used where one lid crosses the corner line: the coverage of the crossing lid is taken out of the
// other lid's mask. With main = 200, an other of 0 leaves 200, 60 gives 195 and 255 gives 0.
uint8_t Join(uint8_t main, uint8_t other) {
    if (other == 0) return main;
    if (main == 0) return 0;
    return static_cast<uint8_t>(255 - other);
}

// Warps the template twice, once for the triangle of corners and upper lid and once for the lower
// lid, then picks one of the two per pixel by its side of the corner line and smooths the result.
// If smoothing or an allocation fails late, out may already own memory, which the caller has to
// release.
int32_t BuildEyeMask(MMemMgr mem, const VTS_POINT e[4], VTS_AREA_MASK* out, const VTS_TEMPLATE* tmpl, bool second,
                     const __tag_rect* clip) {
    int32_t res = CheckTemplate(tmpl);
    if (res != VTS_OK) {
        return res;
    }
    const int32_t W = tmpl->image.width, H = tmpl->image.height;
    const __tag_rect r0 = {0, 0, W, H};
    VTS_AREA_MASK work;
    res = vtsAreaMaskCreate(mem, &work, &r0);
    if (res != VTS_OK) {
        vtsAreaMaskRelease(mem, &work);
        return res;
    }
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* d = work.data + static_cast<ptrdiff_t>(y) * work.pitch;
        memcpy(d, tmpl->image.plane[0] + static_cast<ptrdiff_t>(y) * tmpl->image.pitch[0], static_cast<size_t>(W));
        // The second eye uses the same template mirrored left to right. Swapping up to W / 2
        // leaves the middle column of an odd width in place.
        if (second) {
            for (int32_t x = 0; x < W / 2; ++x) {
                const uint8_t t = d[x];
                d[x] = d[W - 1 - x];
                d[W - 1 - x] = t;
            }
        }
    }
    VTS_POINT a[4];
    for (int i = 0; i < 4; ++i) {
        // The anchors are mirrored with the same W - 1 - x as the pixels, so in a template 100
        // wide x = 10 becomes 89. Their order does not change, which is why the second eye needs
        // its own pairing below.
        a[i] = second ? VTS_POINT{W - 1 - tmpl->points[i].x, tmpl->points[i].y} : tmpl->points[i];
    }
    VTS_AFFINE upFrom, upTo, loFrom, loTo;
    if (!second) {
        upFrom = Affine(a[0], a[1], a[2]);
        upTo = Affine(e[0], e[1], e[2]);
        loFrom = Affine(a[0], a[3], a[2]);
        loTo = Affine(e[0], e[3], e[2]);
    } else {
        // After mirroring, anchor 2 belongs to e[0] and anchor 0 to e[2]. Both triangles must use
        // this pairing, or the two halves would not meet along the corner line.
        upFrom = Affine(a[2], a[1], a[0]);
        upTo = Affine(e[0], e[1], e[2]);
        loFrom = Affine(a[0], a[3], a[2]);
        loTo = Affine(e[2], e[3], e[0]);
    }
    __tag_rect ru, rl, r;
    vtsDeformRectByThreePts(&ru, &r0, &upFrom, &upTo);
    vtsDeformRectByThreePts(&rl, &r0, &loFrom, &loTo);
    vtsRectUnion(&r, &ru, &rl);
    // Negative coordinates are cut even without a clip, while right and bottom are limited only by
    // the clip.
    r.left = r.left < 0 ? 0 : r.left;
    r.top = r.top < 0 ? 0 : r.top;
    if (clip != nullptr) {
        const __tag_rect whole = r;
        vtsRectIntersect(&r, &whole, clip);
    }
    // Nothing of the eye is left to draw. This counts as success, and out is not touched, so a
    // caller must be ready for a mask without data.
    if (r.left >= r.right || r.top >= r.bottom) {
        vtsAreaMaskRelease(mem, &work);
        return VTS_OK;
    }
    VTS_AREA_MASK lower;
    // Zeroed first because the release at the end also runs when creating out failed and lower was
    // never created.
    memset(&lower, 0, sizeof(lower));
    res = vtsAreaMaskCreate(mem, out, &r);
    if (res == VTS_OK) {
        res = vtsAreaMaskCreate(mem, &lower, &r);
    }
    if (res == VTS_OK) {
        vtsAreaMaskSet(out, 0);
        vtsAreaMaskSet(&lower, 0);
        vtsDeformMaskByThreePts(mem, &work, &upFrom, &upTo, out, nullptr, 0);
        vtsDeformMaskByThreePts(mem, &work, &loFrom, &loTo, &lower, nullptr, 0);
        // In the usual shape the upper lid point is on the positive side and the lower one on the
        // negative side. A lid point on the wrong side means that lid has crossed the corner line.
        const int32_t s1 = Side(e[0], e[2], e[1].x, e[1].y), s3 = Side(e[0], e[2], e[3].x, e[3].y);
        const bool upperCrossed = s1 < 0, lowerCrossed = s3 > 0;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            uint8_t* u = out->data + static_cast<ptrdiff_t>(y - r.top) * out->pitch;
            const uint8_t* l = lower.data + static_cast<ptrdiff_t>(y - r.top) * lower.pitch;
            for (int32_t x = r.left; x < r.right; ++x) {
                const int32_t s = Side(e[0], e[2], x, y);
                const uint8_t U = u[x - r.left], L = l[x - r.left];
                uint8_t v;
                // With both lids crossed no opening remains. With one crossed, only the far side
                // of the line can show, and there Join removes the crossing lid's share. Otherwise
                // each side takes its own warp, and pixels on the line go to the upper one.
                if (upperCrossed && lowerCrossed) {
                    v = 0;
                } else if (upperCrossed) {
                    v = s > 0 ? 0 : Join(L, U);
                } else if (lowerCrossed) {
                    v = s < 0 ? 0 : Join(U, L);
                } else {
                    v = s >= 0 ? U : L;
                }
                u[x - r.left] = v;
            }
        }
        const int64_t dx = e[0].x - e[1].x, dy = e[0].y - e[1].y;
        const uint64_t d2 = static_cast<uint64_t>(dx * dx + dy * dy);
        const uint32_t n = vtsLSQRT(d2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d2));
        // The smoothing size follows the distance from the first corner to the upper lid point: 80
        // gives 5, and anything above 255 gives 16.
        const int32_t box = n > 255 ? 16 : static_cast<int32_t>(n / 16);
        res = vtsSmoothBlock(mem, out->data, out->pitch, 16, out->data, out->pitch, 16, r.right - r.left,
                             r.bottom - r.top, box);
    }
    vtsAreaMaskRelease(mem, &lower);
    vtsAreaMaskRelease(mem, &work);
    return res;
}

}  // namespace

int32_t vtsCreateLeftEyeMask(MMemMgr mem, const VTS_POINT e[4], VTS_AREA_MASK* out, const VTS_TEMPLATE* tmpl,
                             const __tag_rect* clip) {
    return BuildEyeMask(mem, e, out, tmpl, false, clip);
}

int32_t vtsCreateRightEyeMask(MMemMgr mem, const VTS_POINT e[4], VTS_AREA_MASK* out, const VTS_TEMPLATE* tmpl,
                              const __tag_rect* clip) {
    return BuildEyeMask(mem, e, out, tmpl, true, clip);
}

// Draws the closed curve into a fresh mask, marks the outside from the corners, fills and smooths.
// The first k points are taken as the stretch whose end-to-end length sets the margin. Failures
// after the mask is created leave its memory in out for the caller to release.
int32_t vtsCreateEyeMask(MMemMgr mem, const VTS_CURVE* curve, int32_t k, VTS_AREA_MASK* out) {
    if (curve == nullptr || out == nullptr || curve->points == nullptr || curve->count <= 0) {
        return VTS_ERR_PLANE;
    }
    if (k < 1 || k > curve->count) {
        return VTS_ERR_POINT_COUNT;
    }
    const VTS_POINT* p = curve->points;
    const int64_t dx = p[0].x - p[k - 1].x, dy = p[0].y - p[k - 1].y;
    const uint64_t d2 = static_cast<uint64_t>(dx * dx + dy * dy);
    int32_t m = static_cast<int32_t>(vtsLSQRT(d2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d2)) / 32);
    // A length of 160 gives 5; short curves still get 2 and long ones no more than 8.
    m = m < 2 ? 2 : (m > 8 ? 8 : m);
    __tag_rect r = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (int32_t i = 1; i < curve->count; ++i) {
        r.left = p[i].x < r.left ? p[i].x : r.left;
        r.top = p[i].y < r.top ? p[i].y : r.top;
        r.right = p[i].x > r.right ? p[i].x : r.right;
        r.bottom = p[i].y > r.bottom ? p[i].y : r.bottom;
    }
    // Adds m pixels on every side, plus 1 because right and bottom are exclusive. A curve from x =
    // 50 to 150 with m = 5 gives 45 to 156. The margin also keeps the four corners clear of the
    // curve, which the fill below relies on.
    r = {r.left - m, r.top - m, r.right + m + 1, r.bottom + m + 1};
    int32_t res = vtsAreaMaskCreate(mem, out, &r);
    if (res != VTS_OK) {
        return res;
    }
    vtsAreaMaskSet(out, 0);
    __tag_VSVL_OFFSCREEN img;
    memset(&img, 0, sizeof(img));
    img.format = VTS_IFMT_GREY1;
    img.width = r.right - r.left;
    img.height = r.bottom - r.top;
    // img only borrows the mask's memory so that the line drawing can work on it; it must not be
    // released as an image.
    img.plane[0] = out->data;
    img.pitch[0] = out->pitch;
    for (int32_t i = 0; i < curve->count; ++i) {
        const VTS_POINT a = {p[i].x - r.left, p[i].y - r.top};
        // The modulo joins the last point back to the first. An open curve would let the outside
        // fill run in.
        const VTS_POINT b = {p[(i + 1) % curve->count].x - r.left, p[(i + 1) % curve->count].y - r.top};
        res = vtsDrawLineInImage(&img, &a, &b, 0xFFFFFF, 0);
        if (res != VTS_OK) {
            return res;
        }
    }
    VTS_MASK view = {out->data, out->pitch, img.width, img.height};
    const int32_t corners[4][2] = {{0, 0}, {0, img.height - 1}, {img.width - 1, 0}, {img.width - 1, img.height - 1}};
    for (const auto& c : corners) {
        // Marks the outside with 1, which leaves 0 only in pixels the curve encloses.
        if (vtsMaskFillBySeed(mem, &view, &view, nullptr, c[0], c[1], nullptr, 0, nullptr, 1) < 0) {
            return VTS_ERR_NOMEM;
        }
    }
    vtsMaskFill(&view, 0, nullptr, 0, nullptr, 255);
    return vtsSmoothBlock(mem, out->data, out->pitch, 16, out->data, out->pitch, 16, img.width, img.height, 2 * m);
}

}  // namespace pexlin_makeup

using namespace pexlin_makeup;

// Builds missing masks on demand and hands out copies of the cached records. The copies share
// their data pointer with the engine, so the caller must not release them, and they go stale when
// the engine drops its cache. Either output may be null, in which case that mask is still built
// and cached.
extern "C" int32_t VTS_GetEyeMask(VTS_CONTEXT e, VTS_AREA_MASK* first, VTS_AREA_MASK* second) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    if (!e->eyesValid) {
        return VTS_ERR_NO_KEY_POINTS;
    }
    VTS_AREA_MASK* outs[2] = {first, second};
    for (int32_t side = 0; side < 2; ++side) {
        // Both conditions matter: the record must hold data and also carry the built mark.
        // Whatever is there is released before rebuilding, so the old buffer is not lost.
        if (e->eyeMask[side].data == nullptr || e->eyeMaskBuilt[side] != 1) {
            vtsAreaMaskRelease(e->mem, &e->eyeMask[side]);
            __tag_rect frame;
            const __tag_rect* clip = MaskClip(e, &frame);  // kept to the image
            // Both eyes share the template in slot 14; the second eye's four key points start at
            // index 4.
            const int32_t res = side == 0 ? vtsCreateLeftEyeMask(e->mem, e->eye, &e->eyeMask[0], &e->slots[14], clip)
                                          : vtsCreateRightEyeMask(e->mem, e->eye + 4, &e->eyeMask[1], &e->slots[14], clip);
            if (res != VTS_OK) {
                // A mask that failed part way is not kept as built.
                vtsAreaMaskRelease(e->mem, &e->eyeMask[side]);
                return res;
            }
        }
        if (outs[side] != nullptr) {
            *outs[side] = e->eyeMask[side];
        }
        // Set only after a successful build, so an eye that failed is tried again on the next
        // call.
        e->eyeMaskBuilt[side] = 1;
    }
    return VTS_OK;
}
