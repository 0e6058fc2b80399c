/*
 * Warps masks and images by the affine map that carries three source points onto three destination
 * points. Most paths solve the map backwards, from destination to source, and blend the four
 * source pixels around each hit; a destination pixel without four such neighbours keeps its old
 * value. Mode 3 shrinks a large mask before sampling, mode 4 spreads source pixels forward, and
 * mode 5 bends a mask along curves instead. The creating functions first warp the source rectangle
 * to size their output, then allocate and fill it, and only then warp into it, so the fill shows
 * wherever the source does not reach.
 */
#include "vts_warp.h"

#include <math.h>
#include <string.h>

#include "vts_curve.h"
#include "vts_deform.h"
#include "vts_image.h"

namespace pexlin_makeup {

namespace {

// Converts to 16.16 fixed point, so 1.5 becomes 98304. Values out of range saturate, and NaN fails
// the first comparison and becomes INT32_MIN, which keeps the final cast defined.
int32_t ToFixed(float v) {
    const double d = static_cast<double>(v) * 65536.0;
    if (!(d > -2147483648.0)) return INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(d);
}

int32_t ToInt(float v) {
    const double d = static_cast<double>(v) + 0.5;
    if (!(d > -2147483648.0)) return INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(d);
}

bool Empty(const VTS_AREA_MASK* m) { return m->top >= m->bottom || m->left >= m->right; }

// Merges a sample into a destination byte. A null op replaces the byte; maximum and subtraction
// are done inline to spare a call per pixel, and subtraction stops at zero, so 50 minus 80 gives
// 0. The result of another op is cut to its low byte.
uint8_t Combine(VtsValueFn op, uint8_t dst, int32_t sample) {
    if (op == nullptr) return static_cast<uint8_t>(sample);
    if (op == vtsfunMax) return static_cast<uint8_t>(dst > sample ? dst : sample);
    if (op == vtsfunSub) return static_cast<uint8_t>(dst > sample ? dst - sample : 0);
    return static_cast<uint8_t>(op(dst, sample));
}

// Moves the three points into the coordinates of a source reduced by kx and ky. The division drops
// fractions, so 101 with a factor of 2 becomes 50. Both factors must be nonzero.
VTS_AFFINE Scaled(const VTS_AFFINE& a, int32_t kx, int32_t ky) {
    return {a.x0 / kx, a.y0 / ky, a.x1 / kx, a.y1 / ky, a.x2 / kx, a.y2 / ky};
}

// Forward splat of a larger source onto a strictly smaller destination.
void Splat(MMemMgr mem, const VTS_AREA_MASK* src, const VTS_AFFINE* srcPts, const VTS_AFFINE* dstPts,
           VTS_AREA_MASK* dst) {
    const int32_t dw = dst->right - dst->left, dh = dst->bottom - dst->top;
    const size_t cells = static_cast<size_t>(dw) * dh;
    uint32_t* weight = static_cast<uint32_t*>(MMemAlloc(mem, static_cast<uint32_t>(cells * sizeof(uint32_t))));
    uint32_t* sums = static_cast<uint32_t*>(MMemAlloc(mem, static_cast<uint32_t>(cells * sizeof(uint32_t))));
    // Both planes are needed. If one is missing, the other is freed and the destination stays as
    // it was.
    if (weight == nullptr || sums == nullptr) {
        if (weight != nullptr) MMemFree(mem, weight);
        if (sums != nullptr) MMemFree(mem, sums);
        return;
    }
    memset(weight, 0, cells * sizeof(uint32_t));
    memset(sums, 0, cells * sizeof(uint32_t));
    float c[6];
    // Unlike the sampling paths, this solves the map from source to destination, since the loop
    // below walks the source pixels.
    vtsGetAffineByThreePts(srcPts, dstPts, c);
    for (int32_t y = src->top; y < src->bottom; ++y) {
        for (int32_t x = src->left; x < src->right; ++x) {
            const uint32_t v = src->data[static_cast<ptrdiff_t>(y - src->top) * src->pitch + (x - src->left)];
            const float fxv = (c[0] * x + c[1] * y + c[2] - static_cast<float>(dst->left)) * 256.0f;
            const float fyv = (c[3] * x + c[4] * y + c[5] - static_cast<float>(dst->top)) * 256.0f;
            // Written as a negated test so that NaN is skipped too. The 1e9 limit keeps the casts
            // to int32 in range.
            if (!(fxv >= 0.0f && fyv >= 0.0f && fxv < 1e9f && fyv < 1e9f)) {
                continue;
            }
            const int32_t X8 = static_cast<int32_t>(fxv), Y8 = static_cast<int32_t>(fyv);
            const int32_t xi = X8 >> 8, yi = Y8 >> 8;
            // Each source pixel is spread over a 2 x 2 block, so the cells to the right and below
            // must exist as well.
            if (xi + 1 >= dw || yi + 1 >= dh) {
                continue;
            }
            const uint32_t fx = static_cast<uint32_t>(X8 - 256 * xi), fy = static_cast<uint32_t>(Y8 - 256 * yi);
            // The four weights add up to 65536. A hit at column 10.25 gives X8 = 2624, xi = 10 and
            // fx = 64, so three quarters of the pixel go to column 10 and one quarter to column
            // 11.
            const uint32_t ws[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy};
            const size_t at[4] = {static_cast<size_t>(yi) * dw + xi, static_cast<size_t>(yi) * dw + xi + 1,
                                  static_cast<size_t>(yi + 1) * dw + xi, static_cast<size_t>(yi + 1) * dw + xi + 1};
            for (int k = 0; k < 4; ++k) {
                weight[at[k]] += ws[k];
                sums[at[k]] += v * ws[k];
            }
        }
    }
    for (int32_t y = 0; y < dh; ++y) {
        for (int32_t x = 0; x < dw; ++x) {
            const uint32_t W = weight[static_cast<size_t>(y) * dw + x];
            // A weight of 0 wraps to 0xFFFFFFFF and fails this test, so cells no source pixel
            // reached keep their value and nothing is divided by zero. The upper end keeps the sum
            // within 32 bits: 255 * 0xFFFFFE is 4278189570.
            if (W - 1u <= 0xFFFFFDu) {
                dst->data[static_cast<ptrdiff_t>(y) * dst->pitch + x] =
                    static_cast<uint8_t>(sums[static_cast<size_t>(y) * dw + x] / W);
            }
        }
    }
    MMemFree(mem, weight);
    MMemFree(mem, sums);
}

// Bilinear warp of three-byte pixels. (sx, sy) and (dx, dy) are the places of the two images'
// top-left pixels in the coordinates of the point triples, so the images can be cut-outs of larger
// ones.
void DeformBgr(const __tag_VSVL_OFFSCREEN* src, int32_t sx, int32_t sy, const VTS_AFFINE* srcPts,
               const VTS_AFFINE* dstPts, __tag_VSVL_OFFSCREEN* dst, int32_t dx, int32_t dy) {
    float c[6];
    vtsGetAffineByThreePts(dstPts, srcPts, c);
    const int32_t a0 = ToFixed(c[0]), a1 = ToFixed(c[1]), a2 = ToFixed(c[2]);
    const int32_t b0 = ToFixed(c[3]), b1 = ToFixed(c[4]), b2 = ToFixed(c[5]);
    for (int32_t row = 0; row < dst->height; ++row) {
        // Only the start of a row is multiplied out; the columns then add a0 and b0. The 64-bit
        // type holds products of a 16.16 coefficient and a coordinate that would overflow 32 bits.
        int64_t px = static_cast<int64_t>(a0) * dx + static_cast<int64_t>(a1) * (dy + row) + a2;
        int64_t py = static_cast<int64_t>(b0) * dx + static_cast<int64_t>(b1) * (dy + row) + b2;
        uint8_t* d = dst->plane[0] + static_cast<ptrdiff_t>(row) * dst->pitch[0];
        for (int32_t col = 0; col < dst->width; ++col, px += a0, py += b0, d += 3) {
            const int64_t xi = px >> 16, yi = py >> 16;
            if (!(sx <= xi && sy <= yi && xi + 1 < static_cast<int64_t>(sx) + src->width &&
                  yi + 1 < static_cast<int64_t>(sy) + src->height)) {
                continue;
            }
            const int64_t fx = px & 0xFFFF, fy = py & 0xFFFF;
            const uint8_t* p0 = src->plane[0] + (yi - sy) * src->pitch[0] + (xi - sx) * 3;
            const uint8_t* p1 = p0 + src->pitch[0];
            for (int k = 0; k < 3; ++k) {
                // Blends along the upper row, then the lower one, then between the two. With
                // neighbours 100 and 200 and fx = 0x8000 the row value is 150.
                const int64_t t = p0[k] + ((fx * (p0[3 + k] - p0[k])) >> 16);
                const int64_t u = p1[k] + ((fx * (p1[3 + k] - p1[k])) >> 16);
                d[k] = static_cast<uint8_t>(t + ((fy * (u - t)) >> 16));
            }
        }
    }
}

}  // namespace

// Solves to = C * M, where the columns of M are the from points with a 1 below them, by
// multiplying the to coordinates with the inverse of M. The result is x' = c0 * x + c1 * y + c2,
// and the same for y' with c3 to c5. Taking (0,0), (10,0), (0,10) to (5,5), (25,5), (5,25) gives
// 2, 0, 5, 0, 2, 5.
bool vtsGetAffineByThreePts(const VTS_AFFINE* from, const VTS_AFFINE* to, float coef[6]) {
    float m[9] = {static_cast<float>(from->x0), static_cast<float>(from->x1), static_cast<float>(from->x2),
                  static_cast<float>(from->y0), static_cast<float>(from->y1), static_cast<float>(from->y2),
                  1.0f, 1.0f, 1.0f};
    // Points on one line have no inverse. The coefficients then become the identity, so callers
    // that ignore the result still get a defined map, one that moves nothing.
    if (!vtsMatrixInverse(m, m, 3)) {
        coef[0] = 1.0f;
        coef[1] = 0.0f;
        coef[2] = 0.0f;
        coef[3] = 0.0f;
        coef[4] = 1.0f;
        coef[5] = 0.0f;
        return false;
    }
    const float tx[3] = {static_cast<float>(to->x0), static_cast<float>(to->x1), static_cast<float>(to->x2)};
    const float ty[3] = {static_cast<float>(to->y0), static_cast<float>(to->y1), static_cast<float>(to->y2)};
    for (int i = 0; i < 3; ++i) {
        float a = 0.0f, b = 0.0f;
        for (int k = 0; k < 3; ++k) {
            a += tx[k] * m[k * 3 + i];
            b += ty[k] * m[k * 3 + i];
        }
        coef[i] = a;
        coef[3 + i] = b;
    }
    return true;
}

// Solves the map anew on each call, then rounds by adding a half. The input is read in full before
// the output is written, so both may be the same point.
VTS_POINT* vtsDeformPtByThreePts(VTS_POINT* out, const VTS_POINT* in, const VTS_AFFINE* from, const VTS_AFFINE* to) {
    float c[6];
    vtsGetAffineByThreePts(from, to, c);
    const float x = static_cast<float>(in->x), y = static_cast<float>(in->y);
    const VTS_POINT p = {ToInt((c[0] * x + c[1] * y) + c[2]), ToInt((c[3] * x + c[4] * y) + c[5])};
    *out = p;
    return out;
}

// Gives the upright box around the four warped corners. All four are needed because a turn or
// mirror can change which corner lies outermost: under x' = 20 - x, the columns 0 and 10 land on
// 20 and 10, and the box runs from 10 to 20.
__tag_rect* vtsDeformRectByThreePts(__tag_rect* out, const __tag_rect* in, const VTS_AFFINE* from,
                                    const VTS_AFFINE* to) {
    const VTS_POINT corners[4] = {{in->left, in->top}, {in->right, in->bottom}, {in->right, in->top},
                                  {in->left, in->bottom}};
    __tag_rect r = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const VTS_POINT& c : corners) {
        VTS_POINT p;
        vtsDeformPtByThreePts(&p, &c, from, to);
        r.left = p.x < r.left ? p.x : r.left;
        r.top = p.y < r.top ? p.y : r.top;
        r.right = p.x > r.right ? p.x : r.right;
        r.bottom = p.y > r.bottom ? p.y : r.bottom;
    }
    *out = r;
    return out;
}

// Samples the source backwards in 16.16 steps and merges each sample through op. Mask rectangles
// and points share one coordinate system, so the rectangle origins are subtracted only when the
// data is addressed.
void vtsDeformByThreePts_Arm(const VTS_AREA_MASK* src, const VTS_AFFINE* srcPts, const VTS_AFFINE* dstPts,
                             VTS_AREA_MASK* dst, VtsValueFn op) {
    float c[6];
    vtsGetAffineByThreePts(dstPts, srcPts, c);
    const int32_t a0 = ToFixed(c[0]), a1 = ToFixed(c[1]), a2 = ToFixed(c[2]);
    const int32_t b0 = ToFixed(c[3]), b1 = ToFixed(c[4]), b2 = ToFixed(c[5]);
    for (int32_t y = dst->top; y < dst->bottom; ++y) {
        int64_t sx = static_cast<int64_t>(a0) * dst->left + static_cast<int64_t>(a1) * y + a2;
        int64_t sy = static_cast<int64_t>(b0) * dst->left + static_cast<int64_t>(b1) * y + b2;
        uint8_t* d = dst->data + static_cast<ptrdiff_t>(y - dst->top) * dst->pitch;
        for (int32_t x = dst->left; x < dst->right; ++x, sx += a0, sy += b0, ++d) {
            const int64_t xi = sx >> 16, yi = sy >> 16;
            // The last column and row serve only as right and lower neighbours. A source one pixel
            // wide or high therefore writes nothing.
            if (!(src->left <= xi && xi < src->right - 1 && src->top <= yi && yi < src->bottom - 1)) {
                continue;
            }
            const int64_t fx = sx & 0xFFFF, fy = sy & 0xFFFF;
            const uint8_t* p0 = src->data + (yi - src->top) * src->pitch + (xi - src->left);
            const uint8_t* p1 = p0 + src->pitch;
            const int64_t t = p0[0] + ((fx * (p0[1] - p0[0])) >> 16);
            const int64_t u = p1[0] + ((fx * (p1[1] - p1[0])) >> 16);
            *d = Combine(op, *d, static_cast<int32_t>(t + ((fy * (u - t)) >> 16)));
        }
    }
}

// Chooses the way to warp a mask by mode and size. Absent or empty masks count as nothing to do
// and give VTS_OK.
int32_t vtsDeformMaskByThreePts(MMemMgr mem, const VTS_AREA_MASK* src, const VTS_AFFINE* srcPts,
                                const VTS_AFFINE* dstPts, VTS_AREA_MASK* dst, VtsValueFn op, int32_t mode) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr || Empty(src) || Empty(dst)) {
        return VTS_OK;
    }
    const int32_t sw = src->right - src->left, sh = src->bottom - src->top;
    const int32_t dw = dst->right - dst->left, dh = dst->bottom - dst->top;
    if (mode == 3 && sw >= dw && sh >= dh) {
        // Plain sampling reads only four source pixels per result and would skip detail in a
        // strong reduction, so the source is first shrunk by whole factors. A width of 100 onto 30
        // gives kx = 3 and a reduced width of 33. The size test above makes both factors at least
        // 1.
        const int32_t kx = sw / dw, ky = sh / dh;
        const __tag_rect r = {src->left / kx, src->top / ky, src->left / kx + sw / kx, src->top / ky + sh / ky};
        VTS_AREA_MASK reduced;
        if (vtsAreaMaskCreate(mem, &reduced, &r) != VTS_OK) {
            vtsAreaMaskRelease(mem, &reduced);
            return VTS_ERR_NOMEM;
        }
        vtsAreaMaskSet(&reduced, 255);
        vtsGrayResize(src->data, src->pitch, sw, sh, reduced.data, reduced.pitch, sw / kx, sh / ky, 3);
        // The source points must shrink by the same factors as the mask, or the map would no
        // longer meet the reduced pixels.
        const VTS_AFFINE pts = Scaled(*srcPts, kx, ky);
        vtsDeformByThreePts_Arm(&reduced, &pts, dstPts, dst, op);
        vtsAreaMaskRelease(mem, &reduced);
        return VTS_OK;
    }
    // This path writes weighted averages straight into the destination, so op plays no part in it.
    if (mode == 4 && dw < sw && dh < sh) {
        Splat(mem, src, srcPts, dstPts, dst);
        return VTS_OK;
    }
    // Reached by the other modes, and by modes 3 and 4 when the sizes do not meet their tests.
    vtsDeformByThreePts_Arm(src, srcPts, dstPts, dst, op);
    return VTS_OK;
}

// Splits by pixel format, which must be the same on both sides. Grey images go through the mask
// code, B G R images have their own sampler, which does not use op, and the other formats are read
// and written pixel by pixel.
int32_t vtsDeformImgByThreePts(MMemMgr mem, const __tag_VSVL_OFFSCREEN* src, int32_t sx, int32_t sy,
                               const VTS_AFFINE* srcPts, const VTS_AFFINE* dstPts, __tag_VSVL_OFFSCREEN* dst, int32_t dx,
                               int32_t dy, VtsValueFn op, int32_t mode) {
    if (src == nullptr || dst == nullptr) {
        return VTS_ERR_NULL;
    }
    if (src->format != dst->format) {
        return VTS_ERR_FORMAT;
    }
    if (src->format == VTS_IFMT_GREY1) {
        // These masks only describe the image planes; no pixels are copied, so the warp writes
        // directly into the destination image.
        const VTS_AREA_MASK s = {src->plane[0], src->pitch[0], sx, sy, sx + src->width, sy + src->height};
        VTS_AREA_MASK d = {dst->plane[0], dst->pitch[0], dx, dy, dx + dst->width, dy + dst->height};
        return vtsDeformMaskByThreePts(mem, &s, srcPts, dstPts, &d, op, mode);
    }
    if (src->format == VTS_IFMT_BGR) {
        // The size checks come first because the factors below divide by the destination size. A
        // 400 x 100 source for a 100 x 60 destination gives kx = 4 and ky = 1, and so a 100 x 100
        // reduced image.
        if (mode != 0 && dst->width > 0 && dst->height > 0 &&
            (src->width >= 2 * dst->width || src->height >= 2 * dst->height)) {
            const int32_t kx = src->width / dst->width, ky = src->height / dst->height;
            if (kx >= 1 && ky >= 1) {
                __tag_VSVL_OFFSCREEN reduced;
                const int32_t res = vtsImgCreate(mem, &reduced, VTS_IFMT_BGR, src->width / kx, src->height / ky);
                if (res != VTS_OK) {
                    return res;
                }
                vtsImgSet(&reduced, 255);
                vtsImgResize(src, &reduced, 3);
                const VTS_AFFINE pts = Scaled(*srcPts, kx, ky);
                DeformBgr(&reduced, sx / kx, sy / ky, &pts, dstPts, dst, dx, dy);
                vtsImgRelease(mem, &reduced);
                return VTS_OK;
            }
            // A source at least twice as large one way but smaller the other: warp it as it is.
        }
        DeformBgr(src, sx, sy, srcPts, dstPts, dst, dx, dy);
        return VTS_OK;
    }
    float c[6];
    vtsGetAffineByThreePts(dstPts, srcPts, c);
    for (int32_t row = 0; row < dst->height; ++row) {
        for (int32_t col = 0; col < dst->width; ++col) {
            const float X = static_cast<float>(dx + col), Y = static_cast<float>(dy + row);
            const float u = (c[0] * X + c[1] * Y) + c[2];
            const float v = (c[3] * X + c[4] * Y) + c[5];
            if (!(u >= static_cast<float>(sx) && v >= static_cast<float>(sy) && u < 1e9f && v < 1e9f)) {
                continue;
            }
            const int32_t A = static_cast<int32_t>(u), B = static_cast<int32_t>(v);
            if (!(static_cast<int64_t>(A) + 1 < static_cast<int64_t>(sx) + src->width &&
                  static_cast<int64_t>(B) + 1 < static_cast<int64_t>(sy) + src->height)) {
                continue;
            }
            // In these names the first digit is the step in x and the second the step in y, so p01
            // is the pixel below and p10 the one to the right. The weights that follow use the
            // same order.
            const uint32_t p00 = vtsImgGetPixel(src, A - sx, B - sy), p01 = vtsImgGetPixel(src, A - sx, B + 1 - sy);
            const uint32_t p10 = vtsImgGetPixel(src, A + 1 - sx, B - sy), p11 = vtsImgGetPixel(src, A + 1 - sx, B + 1 - sy);
            const float w00 = (A + 1 - u) * (B + 1 - v), w01 = (A + 1 - u) * (v - B), w10 = (u - A) * (B + 1 - v),
                        w11 = (u - A) * (v - B);
            uint32_t packed = 0;
            // Each of the three low bytes is blended on its own, so no channel carries into the
            // next. The added 0.5 rounds to nearest.
            for (int shift = 0; shift <= 16; shift += 8) {
                const float s = w00 * ((p00 >> shift) & 0xFF) + w01 * ((p01 >> shift) & 0xFF) + w10 * ((p10 >> shift) & 0xFF) +
                                w11 * ((p11 >> shift) & 0xFF) + 0.5f;
                packed |= (static_cast<uint32_t>(s < 0 ? 0 : s) & 0xFF) << shift;
            }
            if (op != nullptr) {
                // Here op receives whole packed pixels, not single channels.
                packed = static_cast<uint32_t>(op(static_cast<int32_t>(vtsImgGetPixel(dst, col, row)), static_cast<int32_t>(packed)));
            }
            vtsImgSetPixel(dst, col, row, packed);
        }
    }
    return VTS_OK;
}

// Bends the mask by matching a curve made from the source points with one made from the
// destination points. Source points are taken relative to the mask's corner, because the image
// handed on starts at (0, 0), while destination points stay absolute.
int32_t _DeformMaskByThreePts_TPS(MMemMgr mem, const VTS_AREA_MASK* src, const VTS_AFFINE* srcPts,
                                  const VTS_AFFINE* dstPts, VTS_AREA_MASK* out, int32_t fill) {
    const VTS_POINT s[3] = {{srcPts->x0 - src->left, srcPts->y0 - src->top},
                            {srcPts->x1 - src->left, srcPts->y1 - src->top},
                            {srcPts->x2 - src->left, srcPts->y2 - src->top}};
    const VTS_POINT d[3] = {{dstPts->x0, dstPts->y0}, {dstPts->x1, dstPts->y1}, {dstPts->x2, dstPts->y2}};
    VTS_CURVE cs = {nullptr, 0}, cd = {nullptr, 0};
    int32_t res = CreateBSpline(mem, s, 3, &cs, 1);
    if (res == VTS_OK) {
        res = CreateBSpline(mem, d, 3, &cd, 1);
    }
    if (res == VTS_OK) {
        const int32_t n = cs.count < cd.count ? cs.count : cd.count;
        // The deformation takes a single count for both point lists, pairing them by index, so the
        // longer curve is thinned to the shorter one's length.
        VTS_CURVE* longer = cs.count > n ? &cs : (cd.count > n ? &cd : nullptr);
        if (longer != nullptr) {
            const int32_t count = longer->count;
            for (int32_t i = 0; i < n; ++i) {
                // Thinning in place works because the index read is never below the one written.
                // With count 10 and n 4 the points kept are 0, 3, 5 and 8. The 64-bit product
                // avoids overflow on long curves.
                longer->points[i] = longer->points[(static_cast<int64_t>(i) * count + n / 2) / n];
            }
            longer->count = n;
        }
        const __tag_VSVL_OFFSCREEN img = {VTS_IFMT_GREY1, src->right - src->left, src->bottom - src->top,
                                          {src->data, nullptr, nullptr, nullptr}, {src->pitch, 0, 0, 0}};
        __tag_VSVL_OFFSCREEN warped;
        // Zeroed so that a non-null plane after a failed deformation means there is something to
        // release. On success the plane passes to out, and the caller must release it.
        memset(&warped, 0, sizeof(warped));
        int32_t origin[2] = {0, 0};
        res = vtsDeformation(mem, &img, &warped, origin, cs.points, cd.points, n, fill, 0);
        if (res == VTS_OK) {
            *out = {warped.plane[0], warped.pitch[0], origin[0], origin[1], origin[0] + warped.width,
                    origin[1] + warped.height};
        } else if (warped.plane[0] != nullptr) {
            vtsImgRelease(mem, &warped);
        }
    }
    // Reached on success and failure alike; a curve that was never built is still {nullptr, 0}
    // from its initialisation.
    vtsReleaseCurve(mem, &cs);
    vtsReleaseCurve(mem, &cd);
    return res;
}

// Allocates out, which the caller then owns, to hold the warped source rectangle. Mode 5 is handed
// over before this sizing, since the deformation reports its own size and origin.
int32_t vtsCreateMaskByThreePts(MMemMgr mem, const VTS_AREA_MASK* src, const VTS_AFFINE* srcPts,
                                const VTS_AFFINE* dstPts, VTS_AREA_MASK* out, int32_t mode, int32_t fill) {
    if (src == nullptr || out == nullptr || srcPts == nullptr || dstPts == nullptr) {
        return VTS_ERR_NULL;
    }
    if (mode == 5) {
        return _DeformMaskByThreePts_TPS(mem, src, srcPts, dstPts, out, fill);
    }
    const __tag_rect r0 = {src->left, src->top, src->right, src->bottom};
    __tag_rect r;
    vtsDeformRectByThreePts(&r, &r0, srcPts, dstPts);
    // Only the left and top are clipped, to 0; the size of a target image is not known here, so
    // right and bottom may reach beyond it.
    r.left = r.left < 0 ? 0 : r.left;
    r.top = r.top < 0 ? 0 : r.top;
    const int32_t res = vtsAreaMaskCreate(mem, out, &r);
    if (res != VTS_OK) {
        return res;
    }
    vtsAreaMaskSet(out, fill);
    // The null op makes samples replace the fill instead of being merged with it.
    return vtsDeformMaskByThreePts(mem, src, srcPts, dstPts, out, nullptr, mode);
}

// Image counterpart of the mask creation: srcPlace says where the source lies, and outPlace
// receives the clipped place of the result. outPlace is written before the allocation, so it is
// set even when that fails.
int32_t vtsCreateImgByThreePts(MMemMgr mem, const __tag_VSVL_OFFSCREEN* src, const __tag_rect* srcPlace,
                               const VTS_AFFINE* srcPts, const VTS_AFFINE* dstPts, __tag_VSVL_OFFSCREEN* out,
                               __tag_rect* outPlace, int32_t fill, int32_t mode) {
    if (src == nullptr || srcPlace == nullptr || out == nullptr || outPlace == nullptr) {
        return VTS_ERR_NULL;
    }
    __tag_rect r;
    vtsDeformRectByThreePts(&r, srcPlace, srcPts, dstPts);
    r.left = r.left < 0 ? 0 : r.left;
    r.top = r.top < 0 ? 0 : r.top;
    *outPlace = r;
    const int32_t res = vtsImgCreate(mem, out, src->format, r.right - r.left, r.bottom - r.top);
    if (res != VTS_OK) {
        return res;
    }
    vtsImgSet(out, fill);
    // The clipped corner is passed as the destination's place, so cutting off negative coordinates
    // does not shift the picture.
    return vtsDeformImgByThreePts(mem, src, srcPlace->left, srcPlace->top, srcPts, dstPts, out, r.left, r.top, nullptr,
                                  mode);
}

}  // namespace pexlin_makeup
