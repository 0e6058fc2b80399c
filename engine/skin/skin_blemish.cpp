// Blemish removal driver: key points and geometry of each face, the detection sequence that builds
// the blemish mask, and the repair of every face.
#include <math.h>
#include <stddef.h>
#include <stdlib.h>

#include <algorithm>

#include "ql31_face_mask.h"
#include "ql31_memory.h"
#include "skin_blemish.h"
#include "skin_context.h"

namespace pexlin_skin {

namespace {

// Sources of the sixteen keys in a 16-point set and in a 95-point outline (-1: the nose midpoint).
const int32_t kFrom16[16] = {0, 3, 4, 7, 1, 2, 5, 6, 8, 9, 10, 11, 15, 12, 13, 14};
// Entry 12 is the one -1, which QL31BlemishKeys turns into the rounded midpoint of two outline
// points. Both tables must yield the same key order, because Orientation, CutOut and the nose step
// address keys by position.
const int32_t kFrom95[16] = {39, 45, 51, 57, 19, 24, 29, 34, 75, 78, 81, 84, -1, 3, 15, 9};

// Codes the direction from the midpoint of keys 0 and 1 to the midpoint of keys 2 and 3: 1 right,
// 4 left, 2 down, 3 up; equal dx and dy count as horizontal. Midpoints (100, 200) and (180, 210)
// give dx 80, dy 10 and code 1. The blob filters use the code to place their stricter zone.
int32_t Orientation(const int32_t k[16][2]) {
    const int32_t ax = (k[0][0] + k[1][0]) / 2, ay = (k[0][1] + k[1][1]) / 2;
    const int32_t bx = (k[2][0] + k[3][0]) / 2, by = (k[2][1] + k[3][1]) / 2;
    const int32_t dx = bx - ax, dy = by - ay;
    if (abs(dx) < abs(dy)) return ay < by ? 2 : 3;
    return ax < bx ? 1 : 4;
}

// A key point in working coordinates. Points far off the map (a broken point set) are held at
// 2^20 so that the cut-out geometry stays in range.
int32_t WorkingKey(int32_t v, int32_t origin, int32_t ws, int32_t rw) {
    constexpr int64_t kLimit = int64_t{1} << 20;
    // The product is formed in 64 bits and truncated toward zero before the clamp: v 700 with
    // origin 100, ws 300 and rw 900 gives 600 * 300 / 900 = 200.
    const int64_t w = (static_cast<int64_t>(v) - origin) * ws / rw;
    return static_cast<int32_t>(std::min(kLimit, std::max(-kLimit, w)));
}

inline bool Inside(const int32_t p[2], int32_t w, int32_t h) { return p[0] >= 0 && p[0] < w && p[1] >= 0 && p[1] < h; }

// Cut-outs of one face into the working mask (value 0); -701 when an eye or the nose falls outside.
int32_t CutOut(uint8_t* m, int32_t pitch, int32_t w, int32_t h, const int32_t k[16][2]) {
    for (int32_t e = 0; e < 2; ++e) {
        const int32_t* a = k[2 * e];
        const int32_t* b = k[2 * e + 1];
        int32_t q1[2], q2[2];
        QL31vPerpendPoint(a[0], a[1], b[0], b[1], q1, q2, QL31vDistance1L(a[0], a[1], b[0], b[1]) / 2);
        // Shapes drawn before this return stay in m. The caller abandons the whole build on the
        // error, so the half-cut mask is never used.
        if (!Inside(q1, w, h) || !Inside(q2, w, h)) return kQL31ErrCutOut;
        // The side points stand between the two ends in this list, so the outline runs round the
        // segment instead of crossing itself.
        const int32_t quad[4][2] = {{a[0], a[1]}, {q1[0], q1[1]}, {b[0], b[1]}, {q2[0], q2[1]}};
        QL31vFillMultiPolygon(m, pitch, w, h, quad, 4, 0);
    }
    for (int32_t e = 0; e < 2; ++e) {
        const int32_t* a = k[4 + 2 * e];
        const int32_t* b = k[5 + 2 * e];
        // The segment grows by a quarter at both ends, then gets a half-width of a quarter of its
        // new length. Keys (100, 50) and (140, 50) give p (90, 50), q (150, 50) and ex 15, so the
        // box spans (90, 35) to (150, 65).
        const int32_t ex0 = (b[0] - a[0]) / 4, ey0 = (b[1] - a[1]) / 4;
        const int32_t p[2] = {a[0] - ex0, a[1] - ey0}, q[2] = {b[0] + ex0, b[1] + ey0};
        const int32_t ex = (q[0] - p[0]) / 4, ey = (q[1] - p[1]) / 4;
        int32_t rect[4][2] = {{p[0] + ey, p[1] - ex}, {q[0] + ey, q[1] - ex}, {q[0] - ey, q[1] + ex}, {p[0] - ey, p[1] + ex}};
        // These boxes are clamped to the map, so unlike the eyes and the nose they never fail the
        // build near a border.
        for (auto& c : rect) {
            c[0] = std::min(std::max(c[0], 0), w - 1);
            c[1] = std::min(std::max(c[1], 0), h - 1);
        }
        QL31vFillMultiPolygon(m, pitch, w, h, rect, 4, 0);
    }
    const int32_t mouth[4][2] = {{k[8][0], k[8][1]}, {k[9][0], k[9][1]}, {k[10][0], k[10][1]}, {k[11][0], k[11][1]}};
    QL31vFillMultiPolygon(m, pitch, w, h, mouth, 4, 0);
    {
        // The long axis runs through key 12, parallel to the line between keys 8 and 10 and two
        // thirds as long. With key 12 at (150, 160), key 8 at (120, 200) and key 10 at (180, 200),
        // a is (130, 160) and b is (170, 160).
        const int32_t a[2] = {k[12][0] + (k[8][0] - k[10][0]) / 3, k[12][1] + (k[8][1] - k[10][1]) / 3};
        const int32_t b[2] = {k[12][0] + (k[10][0] - k[8][0]) / 3, k[12][1] + (k[10][1] - k[8][1]) / 3};
        int32_t c1[2], c2[2];
        QL31vPerpendPoint(a[0], a[1], b[0], b[1], c1, c2, QL31vDistance1L(a[0], a[1], b[0], b[1]) / 2);
        if (!Inside(c1, w, h) || !Inside(c2, w, h)) return kQL31ErrCutOut;
        const int32_t ell[4][2] = {{a[0], a[1]}, {c1[0], c1[1]}, {b[0], b[1]}, {c2[0], c2[1]}};
        QL31vFillEllipse(m, pitch, w, h, ell, 0);
    }
    {
        const int32_t vx = k[13][0] - k[14][0], vy = k[13][1] - k[14][1];
        // Key 15 is moved by an eighth of the key 13 to key 14 span, at a right angle to it. With
        // keys 13 (100, 200), 14 (200, 200) and 15 (150, 260), the cutting line lies at y = 260 -
        // 12 = 248, slightly inside the face.
        const int32_t kx = k[15][0] - (k[13][1] - k[14][1]) / 8, ky = k[15][1] - (k[14][0] - k[13][0]) / 8;
        const int64_t ax = kx + vx / 2, ay = ky + vy / 2, bx = kx - vx / 2, by = ky - vy / 2;
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = m + static_cast<ptrdiff_t>(y) * pitch;
            for (int32_t x = 0; x < w; ++x) {
                // The sign of the cross product picks the side to clear. In the example above it
                // is 100 * (y - 248), so rows below 248 are wiped. Swapping keys 13 and 14 would
                // flip the side and clear the face instead of what lies under it.
                if ((bx - ax) * (y - ay) - (by - ay) * (x - ax) > 0) row[x] = 0;
            }
        }
    }
    return 0;
}

// Scratch buffers of one blemish-mask build, released together.
struct Work {
    // Buffers must come from this handle, because the destructor returns them to it on every exit
    // from the build.
    MMemMgr mgr;
    void* p[8] = {};
    int32_t n = 0;
    void* Take(int64_t bytes) {
        // A null result covers a bad size, a full table and a failed allocation alike. The build
        // takes exactly eight buffers, so a ninth needs a larger table.
        if (bytes <= 0 || bytes > 0x7FFFFFFF || n >= 8) return nullptr;
        void* q = QL31JMemAlloc(mgr, static_cast<int32_t>(bytes));
        if (q != nullptr) p[n++] = q;
        return q;
    }
    // Hands q over to the caller: its slot is emptied, so the destructor passes it by.
    void Keep(void* q) {
        for (int32_t i = 0; i < n; ++i) {
            if (p[i] == q) p[i] = nullptr;
        }
    }
    ~Work() {
        for (int32_t i = 0; i < n; ++i) {
            if (p[i] != nullptr) QL31JMemFree(mgr, p[i]);
        }
    }
};

}  // namespace

// Writes out only after both checks pass; on an error the caller's keys are untouched.
int32_t QL31BlemishKeys(const VQL_POINTSET* points, int32_t out[16][2]) {
    if (points == nullptr || points->points == nullptr) return VQL_ERR_NO_POINTS;
    const bool outline = points->count == 95;
    if (!outline && points->count != 16) return VQL_ERR_POINT_COUNT;
    const int32_t* p = points->points;
    for (int32_t i = 0; i < 16; ++i) {
        const int32_t src = outline ? kFrom95[i] : kFrom16[i];
        if (src < 0) {
            // Adding 1 rounds a half upward: x values 101 and 104 give (205 + 1) / 2 = 103.
            out[i][0] = (p[2 * 67] + p[2 * 70] + 1) / 2;
            out[i][1] = (p[2 * 67 + 1] + p[2 * 70 + 1] + 1) / 2;
        } else {
            out[i][0] = p[2 * src];
            out[i][1] = p[2 * src + 1];
        }
    }
    return 0;
}

__tag_rect* QL31ExtendFaceRect(__tag_rect* out, const __tag_rect* face, int32_t imageWidth, int32_t imageHeight,
                               int32_t s) {
    const int32_t w = face->right - face->left;
    // 92668 / 65536 is about 1.414, so the margin m comes to roughly a tenth of the face width. A
    // width of 300 gives g 424 and m = (212 - 150) / 2 = 31. The same margin serves top and
    // bottom.
    const int32_t g = static_cast<int32_t>((static_cast<int64_t>(w) * 92668) >> 16);
    const int32_t m = (g / 2 - w / 2) / 2;
    // Edges snap outward to a grid of four mask pixels, so left and top divide by s without
    // remainder when the skin mask is addressed. With s 2 the grid is 8: a left edge of 100 less
    // 31 becomes 64, and a right edge of 400 plus 31 becomes 432. The far edges are then cut at
    // the image border.
    const int32_t a = std::max(1, 4 * s);
    out->left = a * (std::max(0, face->left - m) / a);
    out->top = a * (std::max(0, face->top - m) / a);
    out->right = std::min(imageWidth, a * ((std::min(face->right + m, imageWidth) + a - 1) / a));
    out->bottom = std::min(imageHeight, a * ((std::min(face->bottom + m, imageHeight) + a - 1) / a));
    return out;
}

// Zeroes the record after freeing, so releasing it twice does no harm.
void QL31ReleaseBlemishMask(MMemMgr mgr, QL31_BLEMISH_MASK* mask) {
    if (mask == nullptr) return;
    if (mask->data != nullptr) QL31JMemFree(mgr, mask->data);
    if (mask->gradient != nullptr) QL31JMemFree(mgr, mask->gradient);
    *mask = QL31_BLEMISH_MASK{};
}

// Rewrites the keys in place into working coordinates, so a key set serves one call only. A return
// of 0 with out->data still null means that the face was skipped; callers must test the pointer
// and not just the result.
int32_t QL31CreateBlemishMask(MMemMgr mgr, const QL31_IMAGE* image, const QL31_MASK* skin, const __tag_rect* faces,
                              VQL_POINTSET* keys, int32_t faceCount, QL31_BLEMISH_MASK* out) {
    *out = QL31_BLEMISH_MASK{};
    if (faceCount < 1) return VQL_ERR_NULL;
    if (skin == nullptr || skin->data == nullptr || skin->width <= 0 || keys == nullptr || keys[0].points == nullptr) {
        return VQL_ERR_NULL;
    }
    auto key = [&](int32_t face) { return reinterpret_cast<int32_t(*)[2]>(keys[face].points); };
    const int32_t code = keys[0].count >= 16 ? Orientation(key(0)) : 1;
    const __tag_rect& f = faces[0];
    const int32_t fw = f.right - f.left, fh = f.bottom - f.top;
    int32_t scale;
    // The first face sets the working size. Up to 150 in both directions it is skipped, and up to
    // 300 it is worked at full size. Otherwise its width is mapped to 300: a width of 600 gives
    // scale 131072, or 2.0 in Q16.
    if (fw <= 300 && fh <= 300) {
        if (fw <= 150 && fh <= 150) return 0;
        scale = 65536;
    } else {
        scale = static_cast<int32_t>(static_cast<int64_t>(fw) * 65536 / 300);
    }
    const int32_t s = std::max<int32_t>(1, static_cast<int32_t>(static_cast<uint32_t>(image->width) /
                                                                 static_cast<uint32_t>(skin->width)));
    __tag_rect r;
    QL31ExtendFaceRect(&r, &faces[0], image->width, image->height, s);
    for (int32_t i = 1; i < faceCount; ++i) {
        __tag_rect e;
        QL31ExtendFaceRect(&e, &faces[i], image->width, image->height, s);
        QL31RectUnion(&r, &r, &e);
    }
    out->region = r;
    const int32_t rw = r.right - r.left, rh = r.bottom - r.top;
    if (rw <= 0 || rh <= 0 || scale <= 0) return 0;
    // QL31FaceDeBlemish derives the same width and height again from region and scale, so both
    // places must keep this formula.
    const int32_t ws = static_cast<int32_t>((static_cast<int64_t>(rw) << 16) / scale);
    const int32_t hs = static_cast<int32_t>((static_cast<int64_t>(rh) << 16) / scale);
    if (ws < 8 || hs < 8) return 0;
    Work work{mgr};
    // M1: the skin mask of the region (limited to the mask), thresholded.
    const int32_t mx = r.left / s, my = r.top / s;
    // The window is held inside the skin mask but stays at least one pixel wide and high, so the
    // allocation below is never empty. A start beyond the mask is dealt with after the
    // allocations.
    const int32_t m1w = std::max(1, std::min(rw / s, skin->width - mx)), m1h = std::max(1, std::min(rh / s, skin->height - my));
    const int32_t m1p = (m1w + 3) & ~3, p = (ws + 3) & ~3;
    auto* m1 = static_cast<uint8_t*>(work.Take(static_cast<int64_t>(m1p) * m1h));
    auto* y1 = static_cast<uint8_t*>(work.Take(static_cast<int64_t>(p) * hs));
    auto* m2 = static_cast<uint8_t*>(work.Take(static_cast<int64_t>(p) * hs));
    auto* m3 = static_cast<uint8_t*>(work.Take(static_cast<int64_t>(p) * hs));
    auto* e = static_cast<uint8_t*>(work.Take(static_cast<int64_t>(p) * hs));
    auto* d = static_cast<uint8_t*>(work.Take(static_cast<int64_t>(p) * hs));
    auto* grad = static_cast<uint16_t*>(work.Take(static_cast<int64_t>(p) * hs * 2));
    // One flood entry per 64 working pixels: a 400 x 400 map gets 2500 points.
    const int32_t stackSize = std::max(16, (ws * hs) >> 6);
    auto* stack = static_cast<QL31_POINT*>(work.Take(static_cast<int64_t>(stackSize) * 8));
    if (m1 == nullptr || y1 == nullptr || m2 == nullptr || m3 == nullptr || e == nullptr || d == nullptr ||
        grad == nullptr || stack == nullptr) {
        return VQL_ERR_NOMEM;
    }
    if (mx >= skin->width || my >= skin->height) {
        QL31JMemSet(m1, 0, m1p * m1h);
    } else {
        QL31Threshold(skin->data + static_cast<ptrdiff_t>(my) * skin->pitch + mx, skin->pitch, m1w, m1h, m1, m1p, 50);
    }
    // Works on a copy of the descriptor, so the caller's image keeps its own origin and size.
    QL31_IMAGE sub = *image;
    int32_t res = QL31ImgOffset(&sub, r.left, r.top);
    if (res != 0) return VQL_ERR_FORMAT;
    sub.width = rw;
    sub.height = rh;
    res = QL31ReduceImg2YCh(&sub, y1, p, ws, hs);
    if (res != 0) return res;
    QL31Resize(m1, m1p, m1w, m1h, m2, p, ws, hs, 0);
    for (int32_t i = 0; i < faceCount; ++i) {
        if (keys[i].points == nullptr) continue;
        int32_t(*k)[2] = key(i);
        for (int32_t j = 0; j < 16; ++j) {
            // Both axes use ws / rw, so shapes keep their proportions and the cut-outs are not
            // skewed.
            k[j][0] = WorkingKey(k[j][0], r.left, ws, rw);
            k[j][1] = WorkingKey(k[j][1], r.top, ws, rw);
        }
        res = CutOut(m2, p, ws, hs, k);
        if (res != 0) return res;
    }
    // Detection. Without any gradient the texture map stays all 255 and the edge map all 1.
    QL31JMemSet(e, 255, p * hs);
    QL31JMemSet(d, 1, p * hs);
    // m2 limits the texture map and the threshold statistics to skin that survived the cut-outs.
    // The gradient is kept for the repair.
    res = QL31SobelCannyByMask(mgr, y1, p, m2, p, e, p, d, p, grad, p, ws, hs);
    if (res == 0) res = QL31Dilate(mgr, e, p, ws, hs, 3, 3, 0);
    if (res == 0) res = QL31Dilate(mgr, d, p, ws, hs, 3, 3, 2);
    if (res != 0) return res;
    // Edge blobs that are small or compact become 255; the long ones take label 1, the value of
    // plain background, and so drop out as candidates.
    QL31FilterBlob8Con(d, p, ws, hs, stack, stackSize, 2, 1, 30, 50, code);
    res = QL31Dilate(mgr, d, p, ws, hs, 3, 3, 1);
    if (res == 0) res = QL31ExcludeCandidates(mgr, e, p, d, p, 1, 0, 0, ws, hs);
    // With 18, 20 and 8 the size loop runs once, with an 11 x 11 template.
    if (res == 0) res = QL31MoleMatch(mgr, y1, p, ws, hs, e, p, m3, p, 18, 20, 8);
    if (res == 0) res = QL31SoftThres(mgr, m3, p, ws, hs, stack, stackSize, 148, 133, 80, 0);
    if (res != 0) return res;
    QL31FilterBlob(m3, p, ws, hs, stack, stackSize, 0, 90,
                   static_cast<int32_t>(static_cast<int64_t>(rw) * rh / 1024), 50, code);
    {
        const int32_t(*k)[2] = key(0);
        const int64_t ddx = k[1][0] - k[2][0], ddy = k[1][1] - k[2][1];
        const int64_t d2 = ddx * ddx + ddy * ddy;
        const int64_t l = static_cast<int64_t>(sqrt(static_cast<double>(d2)));
        // The band reaches past the nose key by half the key distance, at most 6 pixels.
        const int64_t m = l < 6 ? (l + 1) / 2 : 6;
        auto line = [&](int64_t x, int64_t y) {
            return (static_cast<int64_t>(k[1][1]) * k[2][0] - static_cast<int64_t>(k[1][0]) * k[2][1]) +
                   x * (k[2][1] - k[1][1]) + y * (k[1][0] - k[2][0]);
        };
        // line() returns the distance from the line through keys 1 and 2, times l. With keys (100,
        // 100) and (160, 100) and the nose at (130, 160), it gives -3600 and t is -3960, a band of
        // 66 pixels. Spots within 30 pixels of the nose and no lower than row 166 are wiped.
        const int64_t t = line(k[12][0], k[12][1]) - l * m;
        for (int32_t y = 0; y < hs; ++y) {
            for (int32_t x = 0; x < ws; ++x) {
                const int64_t px = x - k[12][0], py = y - k[12][1];
                const int64_t fv = line(x, y);
                if (4 * (px * px + py * py) <= d2 && llabs(fv) <= llabs(t)) m3[static_cast<ptrdiff_t>(y) * p + x] = 128;
            }
        }
    }
    QL31FilterConnect2Mask(m3, p, ws, hs, m2, p, ws, hs, 0, 0, stack, stackSize, 0, 90, 100, 50);
    for (int32_t y = 0; y < hs; ++y) {
        for (int32_t x = 0; x < ws; ++x) {
            const ptrdiff_t i = static_cast<ptrdiff_t>(y) * p + x;
            // Final labels: 0 for pixels that are cut out or hold no edge candidate, 100 for a
            // spot, 255 for the rest. The 128 left by the nose step and the growth step ends up as
            // 255 here.
            if (m2[i] == 0 || d[i] == 1) {
                m3[i] = 0;
            } else if (m3[i] != 100) {
                m3[i] = 255;
            }
        }
    }
    // Ownership of these two passes to out, and QL31ReleaseBlemishMask frees them later.
    work.Keep(m3);
    work.Keep(grad);
    out->data = m3;
    out->pitch = p;
    out->gradient = grad;
    out->gradientPitch = p;
    out->scale = scale;
    return 0;
}

int32_t QL31FaceDeBlemish(MMemMgr mgr, const QL31_IMAGE* src, const __tag_rect* face, const QL31_MASK* skin,
                          QL31_IMAGE* dst, VQL_POINTSET* keys, int32_t faceCount, int32_t* repaired) {
    QL31_BLEMISH_MASK bm;
    int32_t res = QL31CreateBlemishMask(mgr, src, skin, face, keys, faceCount, &bm);
    // A skipped face returns 0 without data, so nothing is copied or repaired for it.
    if (res == 0 && bm.data != nullptr && bm.scale > 0) {
        // Detection reads src while repairs go into dst; copying again for a later face would wipe
        // out the earlier repairs.
        if (*repaired == 0) res = QL31ImgCpy(src, dst);
        if (res == 0) {
            *repaired = 1;
            QL31_IMAGE sub = *dst;
            res = QL31ImgOffset(&sub, bm.region.left, bm.region.top);
            const int32_t rw = bm.region.right - bm.region.left, rh = bm.region.bottom - bm.region.top;
            sub.width = rw;
            sub.height = rh;
            const QL31_BLEMISH_VIEW view{bm.data, bm.pitch, static_cast<int32_t>((static_cast<int64_t>(rw) << 16) / bm.scale),
                                         static_cast<int32_t>((static_cast<int64_t>(rh) << 16) / bm.scale)};
            if (res == 0) res = QL31InterPolateByMask(mgr, &sub, &view, bm.gradient, bm.gradientPitch);
        }
    }
    QL31ReleaseBlemishMask(mgr, &bm);
    return res;
}

}  // namespace pexlin_skin

using namespace pexlin_skin;

extern "C" int32_t VQL_Deblemish(VQL_CONTEXT* ctx, const VQL_IMAGE* src, VQL_IMAGE* dst, int32_t reserved1,
                                 int32_t reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (ctx == nullptr || src == nullptr) return VQL_ERR_FORMAT;
    if (dst == nullptr) return VQL_ERR_NO_DESTINATION;
    if (src->width != dst->width || src->height != dst->height) return VQL_ERR_SIZE;
    const QL31_IMAGE s = QL31FromPublic(*src);
    QL31_IMAGE d = QL31FromPublic(*dst);
    if (s.format != d.format) return VQL_ERR_FORMAT;
    // Must run first: the face count, rectangles, point sets and skin mask are read from the
    // context after it.
    int32_t res = VQL_SkinMaskDetect(ctx, nullptr, nullptr, nullptr);
    if (res != 0) return res;
    const int32_t n = ctx->faceCount;
    // When source and destination share their memory, the plain copies are left out.
    const bool separate = s.data != d.data || s.plane[0] != d.plane[0];
    if (n <= 0) return separate ? QL31ImgCpy(&s, &d) : 0;
    if (ctx->pointSets == nullptr || ctx->rects == nullptr) return VQL_ERR_NO_POINTS;
    MMemMgr mgr = ctx->mgr;
    const int32_t recBytes = n * static_cast<int32_t>(sizeof(VQL_POINTSET));
    auto* keys = static_cast<VQL_POINTSET*>(QL31JMemAlloc(mgr, recBytes));
    if (keys == nullptr) return VQL_ERR_NOMEM;
    // Zeroed so that the clean-up loop can tell which point arrays were allocated if a later one
    // fails.
    QL31JMemSet(keys, 0, recBytes);
    for (int32_t i = 0; i < n && res == 0; ++i) {
        keys[i].points = static_cast<int32_t*>(QL31JMemAlloc(mgr, 16 * 2 * 4));
        if (keys[i].points == nullptr) {
            res = VQL_ERR_NOMEM;
            break;
        }
        keys[i].count = 16;
        res = QL31BlemishKeys(&ctx->pointSets[i], reinterpret_cast<int32_t(*)[2]>(keys[i].points));
    }
    QL31_MASK copy{}, faceMask{};
    const QL31_MASK& skin = ctx->skinMask;
    if (res == 0 && n >= 2) {
        res = QL31MaskCreate(mgr, &copy, skin.width, skin.height);
        if (res == 0) res = QL31MaskCreate(mgr, &faceMask, skin.width, skin.height);
        if (res == 0) res = QL31MaskCpy(&skin, &copy);
    }
    int32_t repaired = 0;
    const int32_t sc = std::max(1, ctx->maskScale);
    for (int32_t i = 0; i < n && res == 0; ++i) {
        QL31_MASK m;
        if (n == 1) {
            // With one face the whole skin mask is used, through a copy of the descriptor whose
            // pixels still belong to the context.
            m = skin;
            __tag_rect v;
            QL31MaskValidRect(&v, &skin, 0);
            m.left = v.left;
            m.top = v.top;
            m.right = v.right;
            m.bottom = v.bottom;
        } else {
            // This face's skin moves out of the copy; a face with none left is skipped.
            const __tag_rect& fr = ctx->rects[i];
            // Face boxes are in image pixels and the mask is smaller by sc, so with sc 2 an edge
            // at 101 becomes 50.
            const __tag_rect scaled = {fr.left / sc, fr.top / sc, fr.right / sc, fr.bottom / sc};
            const int32_t moved = QL31MoveFaceMask(mgr, &copy, &faceMask, &scaled);
            if (moved == VQL_ERR_EMPTY_FACE_MASK) continue;
            if (moved != VQL_OK) {
                res = moved;
                break;
            }
            m = faceMask;
        }
        if (m.data == nullptr || m.width <= 0 || m.height <= 0) break;
        // Faces are built one at a time, so scale, orientation and nose step follow the face at
        // hand.
        res = QL31FaceDeBlemish(mgr, &s, &ctx->rects[i], &m, &d, &keys[i], 1, &repaired);
    }
    // Nothing repaired: a separate destination still receives the image.
    if (res == 0 && repaired == 0 && separate) res = QL31ImgCpy(&s, &d);
    for (int32_t i = 0; i < n; ++i) {
        if (keys[i].points != nullptr) QL31JMemFree(mgr, keys[i].points);
    }
    QL31JMemFree(mgr, keys);
    QL31MaskRelease(mgr, &copy);
    QL31MaskRelease(mgr, &faceMask);
    return res;
}
