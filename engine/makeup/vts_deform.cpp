/*
 * Warps an image by fitting a smooth map to pairs of control points and pulling each output pixel
 * back from the source. vtsDeformation first runs the source border through the forward map to
 * find the output size and origin, then creates the filled output. After that it swaps the two
 * point lists to get the backward map, and Sample blends four source pixels at the position found.
 * Moving least squares refits the map at each position in one shared work buffer, while the
 * thin-plate spline is solved once per direction through vtsMatrixInverse and then evaluated. The
 * output keeps its fill colour wherever the backward map leaves the source.
 */
#include "vts_deform.h"

#include <math.h>
#include <string.h>

#include "vts_image.h"
#include "vts_math.h"

namespace pexlin_makeup {

// Orders 2 and 3 use closed formulas; the rest go through in-place Gauss-Jordan elimination with
// full pivoting. The limit of 256 is the size of the pivot arrays below and also bounds the number
// of control points in vtsDeformation.
bool vtsMatrixInverse(const float* src, float* dst, int32_t order) {
    if (src == nullptr || dst == nullptr || order < 1 || order > 256) {
        return false;
    }
    if (order == 3) {
        const float* m = src;
        const float det = m[0] * (m[4] * m[8] - m[7] * m[5]) - m[1] * (m[8] * m[3] - m[5] * m[6]) +
                          m[2] * (m[7] * m[3] - m[4] * m[6]);
        if (det == 0.0f) {
            return false;
        }
        // The whole adjugate is computed before dst is written, because dst may be the same memory
        // as src.
        const float adj[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                              m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                              m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
        for (int i = 0; i < 9; ++i) {
            dst[i] = adj[i] / det;
        }
        return true;
    }
    if (order == 2) {
        const float det = src[0] * src[3] - src[1] * src[2];
        if (fabs(static_cast<double>(det)) < 1e-6) {
            return false;
        }
        const float out[4] = {src[3] / det, -src[1] / det, -src[2] / det, src[0] / det};
        memcpy(dst, out, sizeof(out));
        return true;
    }
    const int32_t n = order;
    // Copying a block onto itself with memcpy is undefined, so the in-place case skips it.
    if (dst != src) {
        memcpy(dst, src, static_cast<size_t>(n) * n * sizeof(float));
    }
    float* a = dst;
    int32_t pivotRow[256], pivotCol[256];
    for (int32_t i = 0; i < n; ++i) {
        // The largest absolute value in the block not yet reduced becomes the pivot, which limits
        // rounding error in single precision.
        float best = 0.0f;
        int32_t pr = i, pc = i;
        for (int32_t r = i; r < n; ++r) {
            for (int32_t c = i; c < n; ++c) {
                const float v = fabsf(a[r * n + c]);
                if (v > best) {
                    best = v;
                    pr = r;
                    pc = c;
                }
            }
        }
        // The swaps are recorded even when they change nothing, since the closing loop replays
        // every step.
        pivotRow[i] = pr;
        pivotCol[i] = pc;
        if (best < 1e-12f) {
            return false;
        }
        if (pr != i) {
            for (int32_t c = 0; c < n; ++c) {
                const float t = a[i * n + c];
                a[i * n + c] = a[pr * n + c];
                a[pr * n + c] = t;
            }
        }
        if (pc != i) {
            for (int32_t r = 0; r < n; ++r) {
                const float t = a[r * n + i];
                a[r * n + i] = a[r * n + pc];
                a[r * n + pc] = t;
            }
        }
        // The pivot cell now holds the reciprocal, which the row scaling and the last column
        // update both use. For order 1 this is the whole inverse: 4 becomes 0.25.
        a[i * n + i] = 1.0f / a[i * n + i];
        for (int32_t c = 0; c < n; ++c) {
            if (c != i) {
                a[i * n + c] *= a[i * n + i];
            }
        }
        for (int32_t g = 0; g < n; ++g) {
            if (g == i) {
                continue;
            }
            // Column i is left alone here because a[g * n + i] is the factor for the entire row;
            // changing it early would spoil the remaining columns. The loop after this one
            // finishes that column.
            for (int32_t k = 0; k < n; ++k) {
                if (k != i) {
                    a[g * n + k] -= a[g * n + i] * a[i * n + k];
                }
            }
        }
        for (int32_t u = 0; u < n; ++u) {
            if (u != i) {
                a[u * n + i] = -a[u * n + i] * a[i * n + i];
            }
        }
    }
    // The swaps are undone last to first. Inversion exchanges the roles of rows and columns, so a
    // column swap of the source is undone on rows and a row swap on columns.
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t pc = pivotCol[i], pr = pivotRow[i];
        if (pc != i) {
            for (int32_t c = 0; c < n; ++c) {
                const float t = a[i * n + c];
                a[i * n + c] = a[pc * n + c];
                a[pc * n + c] = t;
            }
        }
        if (pr != i) {
            for (int32_t r = 0; r < n; ++r) {
                const float t = a[r * n + i];
                a[r * n + i] = a[r * n + pr];
                a[r * n + pr] = t;
            }
        }
    }
    return true;
}

namespace {

struct Vec {
    double x, y;
};

// Moving-least-squares map of v for the control points p -> q; work holds 5 n doubles.
Vec MlsMap(int32_t vx, int32_t vy, const VTS_POINT* p, const VTS_POINT* q, int32_t n, uint32_t method, double* work) {
    double* w = work;
    double* ph = work + n;   // 2 n
    double* qh = work + 3 * n;  // 2 n
    double sw = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Widening before the subtraction keeps distant coordinates from overflowing 32 bits.
        const int64_t dx = static_cast<int64_t>(vx) - p[i].x, dy = static_cast<int64_t>(vy) - p[i].y;
        const int64_t d2 = dx * dx + dy * dy;
        // Weights fall with the squared distance: a point 3 across and 4 down counts 1/25 = 0.04.
        // A control point lying exactly on v gets 0 instead of infinity, so it has no say there;
        // vtsDeformation copies those pixels directly.
        w[i] = d2 == 0 ? 0.0 : 1.0 / static_cast<double>(d2);
        sw += w[i];
    }
    Vec ps = {0, 0}, qs = {0, 0};
    // The sum is zero when a lone control point lies on v, and the centroids could not be divided
    // by it.
    if (n > 0 && sw >= 1e-6) {
        for (int32_t i = 0; i < n; ++i) {
            ps.x += w[i] * p[i].x;
            ps.y += w[i] * p[i].y;
            qs.x += w[i] * q[i].x;
            qs.y += w[i] * q[i].y;
        }
        ps.x /= sw;
        ps.y /= sw;
        qs.x /= sw;
        qs.y /= sw;
    }
    for (int32_t i = 0; i < n; ++i) {
        ph[2 * i] = p[i].x - ps.x;
        ph[2 * i + 1] = p[i].y - ps.y;
        qh[2 * i] = q[i].x - qs.x;
        qh[2 * i + 1] = q[i].y - qs.y;
    }
    const Vec d = {vx - ps.x, vy - ps.y};
    Vec f = {0, 0};
    if (method == 0) {
        // The affine fit needs the inverse of the weighted 2 x 2 moment matrix of the centred p
        // points.
        double s11 = 0, s12 = 0, s21 = 0, s22 = 0;
        for (int32_t i = 0; i < n; ++i) {
            s11 += w[i] * ph[2 * i] * ph[2 * i];
            s12 += w[i] * ph[2 * i] * ph[2 * i + 1];
            s21 += w[i] * ph[2 * i + 1] * ph[2 * i];
            s22 += w[i] * ph[2 * i + 1] * ph[2 * i + 1];
        }
        double m00 = s11, m01 = s12, m10 = s21, m11 = s22;
        const double det = s11 * s22 - s12 * s21;
        // Points on one line make the determinant vanish, so the division is made only from 1e-6
        // upwards.
        if (fabs(det) >= 1e-6) {
            m00 = s22 / det;
            m01 = -s12 / det;
            m10 = -s21 / det;
            m11 = s11 / det;
        }
        // This is d times the matrix; the loop then turns it into one factor per control point and
        // sums the centred q points by those factors. If q equals p, the moment matrix cancels its
        // inverse and f comes back as d, leaving v in place.
        const Vec r = {d.x * m00 + d.y * m10, d.x * m01 + d.y * m11};
        for (int32_t i = 0; i < n; ++i) {
            const double a = (r.x * w[i]) * ph[2 * i] + (r.y * w[i]) * ph[2 * i + 1];
            f.x += a * qh[2 * i];
            f.y += a * qh[2 * i + 1];
        }
    } else {
        double mu = 0;
        for (int32_t i = 0; i < n; ++i) {
            mu += w[i] * (ph[2 * i] * ph[2 * i] + ph[2 * i + 1] * ph[2 * i + 1]);
        }
        // Only method 1 divides by mu. Method 2 can leave it out because it rescales f at the end.
        if (method == 1 && mu <= 1e-6) {
            return qs;
        }
        for (int32_t i = 0; i < n; ++i) {
            const double px = ph[2 * i], py = ph[2 * i + 1];
            // The dot and cross products carry the angle between the control arm and d. With
            // weight 1, an arm (1, 0) that turned into (0, 1) and d = (0, 2) give dot 0 and cross
            // 2, so f gains (-2, 0): d turned by the same quarter turn.
            const double dot = px * d.x + py * d.y;
            const double cross = px * d.y - py * d.x;
            const double a11 = w[i] * dot, a12 = w[i] * cross, a21 = -w[i] * cross, a22 = w[i] * dot;
            const double fx = qh[2 * i] * a11 + qh[2 * i + 1] * a21;
            const double fy = qh[2 * i] * a12 + qh[2 * i + 1] * a22;
            if (method == 1) {
                f.x += fx / mu;
                f.y += fy / mu;
            } else {
                f.x += fx;
                f.y += fy;
            }
        }
    }
    // A vanishing f has no direction, and the rigid branch would divide by its squared length.
    if (fabs(f.x) < 1e-6 && fabs(f.y) < 1e-6) {
        return qs;
    }
    if (method == 2) {
        // The rigid map keeps the direction of f but gives it the length of d, so the distance to
        // the centroid is preserved. Lengths 5 for d and 2 for f give a factor of 2.5.
        const float s = vtsFSQRT(static_cast<float>((d.x * d.x + d.y * d.y) / (f.x * f.x + f.y * f.y)));
        return {qs.x + f.x * s, qs.y + f.y * s};
    }
    return {qs.x + f.x, qs.y + f.y};
}

bool Deformable(uint32_t code) { return code == VTS_IFMT_GREY1 || code == VTS_IFMT_RGB || code == VTS_IFMT_BGR; }

// Any format other than grey counts as three bytes per pixel, so Deformable has to be checked
// first.
int32_t Channels(uint32_t code) { return code == VTS_IFMT_GREY1 ? 1 : 3; }

// Bilinear sample of src at (sx, sy) into out; false when the four neighbours are not all inside
// (column and row 0 never start a sample).
bool Sample(const __tag_VSVL_OFFSCREEN* src, double sx, double sy, uint8_t* out) {
    // Written as a negated range so that NaN, which fails every comparison, is rejected too; the
    // limits also keep the integer casts defined.
    if (!(sx > -1e9 && sx < 1e9 && sy > -1e9 && sy < 1e9)) {
        return false;
    }
    const int64_t xi = static_cast<int64_t>(sx), yi = static_cast<int64_t>(sy);
    if (!(xi > 0 && xi + 1 < src->width && yi > 0 && yi + 1 < src->height)) {
        return false;
    }
    const double fx = sx - xi, fy = sy - yi;
    const int32_t c = Channels(src->format);
    const uint8_t* r0 = src->plane[0] + yi * src->pitch[0] + xi * c;
    const uint8_t* r1 = r0 + src->pitch[0];
    for (int32_t k = 0; k < c; ++k) {
        // The four weights add up to 1 and the result is cut, not rounded: halfway between 10 and
        // 21 in one row gives 15.5, stored as 15.
        const double v = (1 - fx) * (1 - fy) * r0[k] + fx * (1 - fy) * r0[c + k] + (1 - fx) * fy * r1[k] + fx * fy * r1[c + k];
        out[k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return true;
}

// s is a squared distance. Below 2 the kernel is 0, since the logarithm of 1 is 0 and s log s
// tends to 0 at the centre. Only the logarithm's argument is capped to 32 bits; the factor keeps
// its full size.
float TpsKernel(int64_t s) { return s < 2 ? 0.0f : static_cast<float>(s) * vtsLLOG(static_cast<int32_t>(s > 0x7FFFFFFF ? 0x7FFFFFFF : s)); }

// Thin-plate spline through centres z onto targets t; g holds (n + 3) coefficient pairs.
struct Tps {
    int32_t n = 0;
    // Borrowed from the caller, so the points must outlive the spline.
    const VTS_POINT* z = nullptr;
    // Owned by whoever called SolveTps and returned with MMemFreeAligned8. The n kernel weights
    // come first, then the constant, x and y terms, each as an x, y pair.
    double* g = nullptr;  // 2 (n + 3)
};

bool SolveTps(MMemMgr mem, const VTS_POINT* z, const VTS_POINT* t, int32_t n, Tps* out) {
    const int32_t m = n + 3;
    float* L = static_cast<float*>(MMemAlloc(mem, static_cast<uint32_t>(m) * m * sizeof(float)));
    double* g = static_cast<double*>(MMemAllocAligned8(mem, static_cast<uint32_t>(m) * 2 * sizeof(double)));
    if (L == nullptr || g == nullptr) {
        // One of the two allocations may have succeeded, and each has its own release call.
        if (L != nullptr) MMemFree(mem, L);
        if (g != nullptr) MMemFreeAligned8(mem, g);
        return false;
    }
    // The zeros stay in the kernel diagonal and in the 3 x 3 corner, which the loops below do not
    // write.
    memset(L, 0, static_cast<size_t>(m) * m * sizeof(float));
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            if (i != j) {
                const int64_t dx = static_cast<int64_t>(z[i].x) - z[j].x, dy = static_cast<int64_t>(z[i].y) - z[j].y;
                L[i * m + j] = TpsKernel(dx * dx + dy * dy);
            }
        }
        // The last three columns add the constant, x and y terms of an affine part. The matching
        // rows make the kernel weights sum to zero, also when multiplied by x or y. Four points
        // give order 7, with rows and columns 4 to 6 used for this.
        L[n * m + i] = L[i * m + n] = 1.0f;
        L[(n + 1) * m + i] = L[i * m + n + 1] = static_cast<float>(z[i].x);
        L[(n + 2) * m + i] = L[i * m + n + 2] = static_cast<float>(z[i].y);
    }
    vtsMatrixInverse(L, L, m);
    for (int32_t r = 0; r < m; ++r) {
        double gx = 0, gy = 0;
        // The right-hand side is zero in its last three rows, so the product with the inverse
        // stops at n.
        for (int32_t k = 0; k < n; ++k) {
            gx += L[r * m + k] * static_cast<double>(t[k].x);
            gy += L[r * m + k] * static_cast<double>(t[k].y);
        }
        g[2 * r] = gx;
        g[2 * r + 1] = gy;
    }
    MMemFree(mem, L);
    out->n = n;
    out->z = z;
    out->g = g;
    return true;
}

Vec TpsMap(const Tps& s, int32_t vx, int32_t vy) {
    const int32_t n = s.n;
    // The affine part comes first, from the three pairs behind the kernel weights; the loop adds
    // the bending of each centre.
    Vec r = {s.g[2 * n] + s.g[2 * (n + 1)] * vx + s.g[2 * (n + 2)] * vy,
             s.g[2 * n + 1] + s.g[2 * (n + 1) + 1] * vx + s.g[2 * (n + 2) + 1] * vy};
    for (int32_t i = 0; i < n; ++i) {
        const int64_t dx = static_cast<int64_t>(vx) - s.z[i].x, dy = static_cast<int64_t>(vy) - s.z[i].y;
        const double u = TpsKernel(dx * dx + dy * dy);
        r.x += s.g[2 * i] * u;
        r.y += s.g[2 * i + 1] * u;
    }
    return r;
}

int32_t RoundHalfAway(double v) {
    // The clamp keeps the cast within 32 bits. Halves go away from zero, so 2.5 becomes 3 and -2.5
    // becomes -3.
    v = v < -1e9 ? -1e9 : (v > 1e9 ? 1e9 : v);
    return static_cast<int32_t>(v < 0 ? -floor(-v + 0.5) : floor(v + 0.5));
}

int32_t Truncate(double v) {
    v = v < -1e9 ? -1e9 : (v > 1e9 ? 1e9 : v);
    // The cast cuts toward zero, so -3.7 becomes -3; the moving-least-squares branch adds a pixel
    // of margin around such extents.
    return static_cast<int32_t>(v);
}

// The border pixels of a w x h source: (0, 0), left column, right column, top row, bottom row.
template <typename F>
void ForBorder(int32_t w, int32_t h, F f) {
    // Corners come up more than once, which is harmless because the caller only takes minima and
    // maxima.
    f(0, 0);
    for (int32_t y = 1; y < h; ++y) f(0, y);
    for (int32_t y = 0; y < h; ++y) f(w - 1, y);
    for (int32_t x = 1; x < w; ++x) f(x, 0);
    for (int32_t x = 0; x < w; ++x) f(x, h - 1);
}

int32_t CreateOutput(MMemMgr mem, const __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* out, int32_t w, int32_t h,
                     int32_t fill) {
    const int32_t res = vtsImgCreate(mem, out, src->format, w, h);
    if (res != VTS_OK) {
        return res;
    }
    vtsImgSet(out, fill);
    return VTS_OK;
}

}  // namespace

int32_t vtsDeformation(MMemMgr mem, const __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* out, int32_t origin[2],
                       const VTS_POINT* srcPts, const VTS_POINT* dstPts, int32_t n, int32_t fill, uint32_t method) {
    // An unknown method counts as nothing to do: out and origin are left as passed, so success
    // alone does not mean that an image was made.
    if (method > 3) {
        return VTS_OK;
    }
    // The limit of 253 points comes from the spline matrix, whose order n + 3 may not exceed 256;
    // it holds for all methods.
    if (src == nullptr || out == nullptr || origin == nullptr || srcPts == nullptr || dstPts == nullptr || n <= 0 ||
        n > 253 || src->width <= 0 || src->height <= 0 || src->plane[0] == nullptr) {
        return VTS_ERR_NULL;
    }
    // The format is checked before anything is made: a warp of an unknown layout could write nothing.
    if (!Deformable(src->format)) {
        return VTS_ERR_FORMAT;
    }
    const int32_t w = src->width, h = src->height, c = Channels(src->format);
    if (method < 3) {
        // One buffer serves every MlsMap call of this warp, each call overwriting the values of
        // the last.
        double* work = static_cast<double*>(MMemAllocAligned8(mem, static_cast<uint32_t>(5 * n) * sizeof(double)));
        if (work == nullptr) {
            return VTS_ERR_NOMEM;
        }
        int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
        auto take = [&](int32_t x, int32_t y) {
            minX = x < minX ? x : minX;
            maxX = x > maxX ? x : maxX;
            minY = y < minY ? y : minY;
            maxY = y > maxY ? y : maxY;
        };
        ForBorder(w, h, [&](int32_t x, int32_t y) {
            const Vec v = MlsMap(x, y, srcPts, dstPts, n, method, work);
            take(Truncate(v.x), Truncate(v.y));
        });
        // The destination points must count toward the extent, because their pixels are written
        // below without a bounds check.
        for (int32_t i = 0; i < n; ++i) {
            take(dstPts[i].x, dstPts[i].y);
        }
        // Extremes 0 and 99 give a width of 101 with the origin at -1, so positions -1 to 99 are
        // covered.
        const int64_t ow = static_cast<int64_t>(maxX) - minX + 2, oh = static_cast<int64_t>(maxY) - minY + 2;
        if (ow > 8192 || oh > 8192) {
            MMemFreeAligned8(mem, work);
            return VTS_ERR_NOMEM;
        }
        origin[0] = minX - 1;
        origin[1] = minY - 1;
        int32_t res = CreateOutput(mem, src, out, static_cast<int32_t>(ow), static_cast<int32_t>(oh), fill);
        if (res != VTS_OK) {
            MMemFreeAligned8(mem, work);
            return res;
        }
        const size_t cells = static_cast<size_t>(ow) * static_cast<size_t>(oh);
        uint8_t* marked = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(cells)));
        if (marked == nullptr) {
            MMemFreeAligned8(mem, work);
            return VTS_ERR_NOMEM;
        }
        memset(marked, 0, cells);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t ox = dstPts[i].x - origin[0], oy = dstPts[i].y - origin[1];
            // Marked pixels are skipped by the main loop, as the map gives a control point no
            // weight at its own position. A mark is set even if the source point lies outside the
            // image, and the pixel then keeps the fill colour.
            marked[static_cast<size_t>(oy) * ow + ox] = 1;
            if (srcPts[i].x >= 0 && srcPts[i].x < w && srcPts[i].y >= 0 && srcPts[i].y < h) {
                memcpy(out->plane[0] + static_cast<ptrdiff_t>(oy) * out->pitch[0] + ox * c,
                       src->plane[0] + static_cast<ptrdiff_t>(srcPts[i].y) * src->pitch[0] + srcPts[i].x * c,
                       static_cast<size_t>(c));
            }
        }
        for (int32_t row = 0; row < oh; ++row) {
            for (int32_t col = 0; col < ow; ++col) {
                if (marked[static_cast<size_t>(row) * ow + col] != 0) {
                    continue;
                }
                // With the lists swapped the map leads from output to source, so each unmarked
                // output pixel is looked up once and stretching leaves no holes.
                const Vec s = MlsMap(origin[0] + col, origin[1] + row, dstPts, srcPts, n, method, work);
                Sample(src, s.x, s.y, out->plane[0] + static_cast<ptrdiff_t>(row) * out->pitch[0] + col * c);
            }
        }
        MMemFree(mem, marked);
        MMemFreeAligned8(mem, work);
        return VTS_OK;
    }
    Tps forward;
    // This forward spline only measures the output and is released before the backward one is
    // solved.
    if (!SolveTps(mem, srcPts, dstPts, n, &forward)) {
        return VTS_ERR_NOMEM;
    }
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    auto take = [&](int32_t x, int32_t y) {
        const Vec v = TpsMap(forward, x, y);
        const int32_t rx = RoundHalfAway(v.x), ry = RoundHalfAway(v.y);
        minX = rx < minX ? rx : minX;
        maxX = rx > maxX ? rx : maxX;
        minY = ry < minY ? ry : minY;
        maxY = ry > maxY ? ry : maxY;
    };
    take(0, 0);
    for (int32_t x = 0; x < w; ++x) {
        take(x, 0);
        take(x, h - 1);
    }
    // The corners were already taken with the top and bottom rows.
    for (int32_t y = 1; y + 1 < h; ++y) {
        take(0, y);
        take(w - 1, y);
    }
    MMemFreeAligned8(mem, forward.g);
    const int64_t ow = static_cast<int64_t>(maxX) - minX, oh = static_cast<int64_t>(maxY) - minY;
    // An extent without width or height, as from a source one pixel wide that stays in place, is
    // reported apart from one that is too large.
    if (ow <= 0 || oh <= 0 || ow > 8192 || oh > 8192) {
        return ow <= 0 || oh <= 0 ? VTS_ERR_NULL : VTS_ERR_NOMEM;
    }
    origin[0] = minX;
    origin[1] = minY;
    int32_t res = CreateOutput(mem, src, out, static_cast<int32_t>(ow), static_cast<int32_t>(oh), fill);
    if (res != VTS_OK) {
        return res;
    }
    Tps backward;
    if (!SolveTps(mem, dstPts, srcPts, n, &backward)) {
        return VTS_ERR_NOMEM;
    }
    for (int32_t row = 0; row < oh; ++row) {
        for (int32_t col = 0; col < ow; ++col) {
            // The backward spline is fitted on its own with the lists exchanged; it is not the
            // exact inverse of the forward one.
            const Vec s = TpsMap(backward, origin[0] + col, origin[1] + row);
            Sample(src, s.x, s.y, out->plane[0] + static_cast<ptrdiff_t>(row) * out->pitch[0] + col * c);
        }
    }
    MMemFreeAligned8(mem, backward.g);
    return VTS_OK;
}

}  // namespace pexlin_makeup
