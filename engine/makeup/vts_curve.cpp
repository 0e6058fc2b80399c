/*
 * Turns a few control points into dense outlines for eyebrows, eyes and lips. CreateBSpline does
 * the main work: it sets up a tridiagonal system for the tangents, has vtsSolveSplineJacobi solve
 * it once per axis, and samples a cubic between neighbouring points. The eye and lip functions
 * split their points into pieces with shared ends, run CreateBSpline on each and merge the
 * results. The finished array belongs to the caller, who returns it through vtsReleaseCurve.
 */
#include "vts_curve.h"

#include <math.h>
#include <string.h>

#include "vts_math.h"

namespace pexlin_makeup {

namespace {

bool IsZero(float v) { return v < 1e-6f && v > -1e-6f; }

// A count below 1 or above 268435455 gives null, which callers report as out of memory. The limit
// keeps the byte size inside uint32_t.
float* AllocFloats(MMemMgr mem, int64_t count) {
    if (count <= 0 || count > 0x3FFFFFFF / static_cast<int64_t>(sizeof(float))) {
        return nullptr;
    }
    return static_cast<float*>(MMemAlloc(mem, static_cast<uint32_t>(count * sizeof(float))));
}

// scale * value, to double, plus 0.5, truncated toward zero and kept within int32.
int32_t Coordinate(float scale, float value) {
    const double v = static_cast<double>(scale * value) + 0.5;
    // The negated test also catches NaN. Both range checks must precede the cast, because
    // converting an out-of-range double to int32_t is undefined.
    if (!(v > -2147483648.0)) {
        return INT32_MIN;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

// Joins two spline pieces A..B and B..A into one closed outline.
int32_t JoinClosed(MMemMgr mem, const VTS_CURVE& c1, const VTS_CURVE& c2, VTS_CURVE* out) {
    const int32_t n1 = c1.count, n2 = c2.count;
    // The pieces share one point at the joint. With n1 5 and n2 4, n is 8: indices 0 to 4 come
    // from c1, 5 and 6 from the inside of c2, and 7 repeats the first point to close the outline.
    const int32_t n = n1 + n2 - 1;
    VTS_POINT* p = static_cast<VTS_POINT*>(MMemAlloc(mem, static_cast<uint32_t>(n) * sizeof(VTS_POINT)));
    if (p == nullptr) {
        return VTS_ERR_NOMEM;
    }
    memcpy(p, c1.points, static_cast<size_t>(n1) * sizeof(VTS_POINT));
    if (n2 > 2) {
        memcpy(p + n1, c2.points + 1, static_cast<size_t>(n2 - 2) * sizeof(VTS_POINT));
    }
    const VTS_POINT first = {(c1.points[0].x + c2.points[n2 - 1].x + 1) >> 1,
                             (c1.points[0].y + c2.points[n2 - 1].y + 1) >> 1};
    const VTS_POINT joint = {(c2.points[0].x + c1.points[n1 - 1].x + 1) >> 1,
                             (c2.points[0].y + c1.points[n1 - 1].y + 1) >> 1};
    p[0] = first;
    p[n - 1] = first;
    p[n1 - 1] = joint;
    out->points = p;
    out->count = n;
    return VTS_OK;
}

int32_t ClosedFourPoint(MMemMgr mem, const VTS_POINT* pts, VTS_CURVE* out, int32_t scale, int32_t* upperCount) {
    const VTS_POINT first[3] = {pts[0], pts[1], pts[2]};
    const VTS_POINT second[3] = {pts[2], pts[3], pts[0]};
    VTS_CURVE c1 = {nullptr, 0}, c2 = {nullptr, 0};
    int32_t res = CreateBSpline(mem, first, 3, &c1, scale);
    if (res == VTS_OK) {
        // The count includes the shared joint, which therefore sits at index upperCount - 1 of the
        // joined outline. It stays set even if the second piece fails.
        if (upperCount != nullptr) {
            *upperCount = c1.count;
        }
        res = CreateBSpline(mem, second, 3, &c2, scale);
    }
    if (res == VTS_OK) {
        res = JoinClosed(mem, c1, c2, out);
    }
    vtsReleaseCurve(mem, &c1);
    vtsReleaseCurve(mem, &c2);
    return res;
}

// Solving 0-1-2, 2-3-4 and 4-5-6-0 separately lets the outline have corners at points 0, 2 and 4.
// The pieces are laid end to end without merging, so the shared points are stored twice.
int32_t SevenPointLip(MMemMgr mem, const VTS_POINT* p, VTS_CURVE* out, int32_t scale) {
    const VTS_POINT a[3] = {p[0], p[1], p[2]};
    const VTS_POINT b[3] = {p[2], p[3], p[4]};
    const VTS_POINT c[4] = {p[4], p[5], p[6], p[0]};
    VTS_CURVE pieces[3] = {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    int32_t res = CreateBSpline(mem, a, 3, &pieces[0], scale);
    if (res == VTS_OK) {
        res = CreateBSpline(mem, b, 3, &pieces[1], scale);
    }
    if (res == VTS_OK) {
        res = CreateBSpline(mem, c, 4, &pieces[2], scale);
    }
    if (res == VTS_OK) {
        const int32_t n = pieces[0].count + pieces[1].count + pieces[2].count;
        VTS_POINT* pts = static_cast<VTS_POINT*>(MMemAlloc(mem, static_cast<uint32_t>(n) * sizeof(VTS_POINT)));
        if (pts == nullptr) {
            res = VTS_ERR_NOMEM;
        } else {
            int32_t at = 0;
            for (const VTS_CURVE& piece : pieces) {
                memcpy(pts + at, piece.points, static_cast<size_t>(piece.count) * sizeof(VTS_POINT));
                at += piece.count;
            }
            out->points = pts;
            out->count = n;
        }
    }
    for (VTS_CURVE& piece : pieces) {
        vtsReleaseCurve(mem, &piece);
    }
    return res;
}

}  // namespace

// Solves the tridiagonal system by Jacobi iteration and leaves the answer in rhs, after ten fixed
// sweeps with no convergence test. lower[0] and upper[n - 1] are not read.
int32_t vtsSolveSplineJacobi(MMemMgr mem, float* rhs, int32_t n, const float* lower, const float* diag,
                             const float* upper) {
    float* cur = AllocFloats(mem, n);
    float* next = AllocFloats(mem, n);
    if (cur == nullptr || next == nullptr) {
        if (cur != nullptr) {
            MMemFree(mem, cur);
        }
        if (next != nullptr) {
            MMemFree(mem, next);
        }
        return VTS_ERR_NOMEM;
    }
    for (int32_t i = 0; i < n; ++i) {
        cur[i] = IsZero(diag[i]) ? rhs[i] : rhs[i] / diag[i];
    }
    for (int32_t sweep = 0; sweep < 10; ++sweep) {
        // Each row reads cur and writes next, so a sweep does not depend on row order.
        for (int32_t i = 0; i < n; ++i) {
            if (i == 0) {
                const float up = n > 1 ? upper[0] * cur[1] : 0.0f;
                next[0] = IsZero(diag[0]) ? cur[0] : (rhs[0] - up) / diag[0];
            } else if (i == n - 1) {
                const float num = rhs[i] - lower[i] * cur[i - 1];
                next[i] = IsZero(diag[i]) ? num : num / diag[i];
            } else {
                const float num = rhs[i] - lower[i] * cur[i - 1] - upper[i] * cur[i + 1];
                next[i] = IsZero(diag[i]) ? num : num / diag[i];
            }
        }
        float* t = cur;
        cur = next;
        next = t;
    }
    memcpy(rhs, cur, static_cast<size_t>(n) * sizeof(float));
    MMemFree(mem, cur);
    MMemFree(mem, next);
    return VTS_OK;
}

// The curve passes through the given points, multiplied by scale. An array already held by out is
// overwritten, not freed, so release it first.
int32_t CreateBSpline(MMemMgr mem, const VTS_POINT* points, int32_t n, VTS_CURVE* out, int32_t scale) {
    // The limit of 4096 also bounds the samples array below, which needs n - 1 entries.
    if (points == nullptr || out == nullptr || n < 2 || n > 4096) {
        return VTS_ERR_POINT_COUNT;
    }
    // dx, dy, L, k, lower, diag, upper, Dx, Dy, E: ten arrays of n.
    float* work = AllocFloats(mem, 10 * static_cast<int64_t>(n));
    if (work == nullptr) {
        return VTS_ERR_NOMEM;
    }
    float* dx = work;
    float* dy = dx + n;
    float* len = dy + n;
    float* k = len + n;
    float* lower = k + n;
    float* diag = lower + n;
    float* upper = diag + n;
    float* tx = upper + n;
    float* ty = tx + n;  // the last array is the end tangents' room
    memset(work, 0, static_cast<size_t>(10) * n * sizeof(float));
    const int32_t segs = n - 1;
    for (int32_t i = 0; i < segs; ++i) {
        dx[i] = static_cast<float>(points[i + 1].x - points[i].x);
        dy[i] = static_cast<float>(points[i + 1].y - points[i].y);
        len[i] = vtsFSQRT(dx[i] * dx[i] + dy[i] * dy[i]);
    }
    // k is the length ratio of neighbouring segments: 10 and 5 give 2. A zero-length next segment
    // gives 0, which makes the following row's diagonal 0, a case the solver handles without
    // dividing.
    for (int32_t i = 0; i + 1 < segs; ++i) {
        k[i] = IsZero(len[i + 1]) ? 0.0f : len[i] / len[i + 1];
    }
    k[segs - 1] = 1.0f;

    int32_t res = VTS_OK;
    // The matrix depends on k alone, so only the right side t differs between axes, and the solver
    // replaces it with the tangents. For x 0, 10, 20 in equal segments the right sides 30, 60, 30
    // lead to a tangent of 10 at each point.
    for (int32_t axis = 0; axis < 2 && res == VTS_OK; ++axis) {
        const float* d = axis == 0 ? dx : dy;
        float* t = axis == 0 ? tx : ty;
        diag[0] = 2.0f;
        upper[0] = k[0];
        t[0] = 3.0f * d[0];
        for (int32_t i = 1; i <= n - 2; ++i) {
            const float km = k[i - 1];
            lower[i] = 1.0f;
            diag[i] = 2.0f * km * (km + 1.0f);
            upper[i] = km * km * k[i];
            t[i] = 3.0f * (km * km * d[i] + d[i - 1]);
        }
        lower[n - 1] = 1.0f;
        diag[n - 1] = 2.0f * k[segs - 1];
        t[n - 1] = 3.0f * d[segs - 1];
        res = vtsSolveSplineJacobi(mem, t, n, lower, diag, upper);
    }
    if (res != VTS_OK) {
        MMemFree(mem, work);
        return res;
    }
    int64_t total = 0;
    int32_t samples[4096];
    for (int32_t i = 0; i < segs; ++i) {
        const int32_t ax = points[i + 1].x - points[i].x, ay = points[i + 1].y - points[i].y;
        const int64_t m = ax < 0 ? -static_cast<int64_t>(ax) : ax;
        const int64_t my = ay < 0 ? -static_cast<int64_t>(ay) : ay;
        // One step per 4 units along the longer axis, before scaling: a move of (40, 12) gets 10
        // steps, and 11 points with its start.
        int64_t s = (m > my ? m : my) / 4;
        s = s < 1 ? 1 : (s > 1 << 20 ? 1 << 20 : s);
        samples[i] = static_cast<int32_t>(s);
        total += s + 1;
    }
    VTS_POINT* pts = total < (1 << 24) ? static_cast<VTS_POINT*>(MMemAlloc(mem, static_cast<uint32_t>(total) * sizeof(VTS_POINT)))
                                        : nullptr;
    if (pts == nullptr) {
        out->points = nullptr;
        out->count = 0;
        MMemFree(mem, work);
        return VTS_ERR_NOMEM;
    }
    const float fscale = static_cast<float>(scale);
    int32_t at = 0;
    for (int32_t i = 0; i < segs; ++i) {
        // The tangent at the far end is in the next segment's units, and k[i] converts it to this
        // segment's.
        const float ex = k[i] * tx[i + 1], ey = k[i] * ty[i + 1];
        const float x0 = static_cast<float>(points[i].x), y0 = static_cast<float>(points[i].y);
        pts[at].x = Coordinate(fscale, x0);
        pts[at].y = Coordinate(fscale, y0);
        ++at;
        const int32_t s = samples[i];
        const float step = 1.0f / static_cast<float>(s);
        // At t = 0.5 the weights are h 0.5, a 0.125 and b -0.125. At t = 1 only h remains, so the
        // last step lands on the next control point, which the following segment stores again as
        // its start.
        for (int32_t j = 1; j <= s; ++j) {
            const float t = static_cast<float>(j) * step;
            const float h = t * t * (3.0f - 2.0f * t);
            const float a = t * (t - 1.0f) * (t - 1.0f);
            const float b = t * t * (t - 1.0f);
            pts[at].x = Coordinate(fscale, x0 + dx[i] * h + tx[i] * a + ex * b);
            pts[at].y = Coordinate(fscale, y0 + dy[i] * h + ty[i] * a + ey * b);
            ++at;
        }
    }
    out->points = pts;
    out->count = at;
    MMemFree(mem, work);
    return VTS_OK;
}

void vtsReleaseCurve(MMemMgr mem, VTS_CURVE* curve) {
    if (curve == nullptr) {
        return;
    }
    if (curve->points != nullptr) {
        MMemFree(mem, curve->points);
    }
    curve->points = nullptr;
    curve->count = 0;
}

int32_t vtsCreateEyebrowCurve(MMemMgr mem, const VTS_POINT* points, int32_t n, VTS_CURVE* out) {
    if (n != 3) {
        return VTS_ERR_POINT_COUNT;
    }
    return CreateBSpline(mem, points, 3, out, 1);
}

int32_t vtsCreateEyeCurve(MMemMgr mem, const VTS_POINT* points, int32_t n, VTS_CURVE* out, int32_t* upperCount) {
    if (n != 4 || points == nullptr || out == nullptr) {
        return VTS_ERR_POINT_COUNT;
    }
    return ClosedFourPoint(mem, points, out, 1, upperCount);
}

int32_t vtsCreateOuterLipCurve(MMemMgr mem, const VTS_POINT* points, int32_t n, VTS_CURVE* out, int32_t scale) {
    // A different count or a null pointer returns VTS_OK and leaves out as it was, so the result
    // alone does not tell that an outline was made.
    if ((n != 4 && n != 7) || points == nullptr || out == nullptr) {
        return VTS_OK;
    }
    // The old array is freed before points is read, so points must not refer to it. If building
    // then fails, out stays empty.
    vtsReleaseCurve(mem, out);
    return n == 4 ? ClosedFourPoint(mem, points, out, scale, nullptr) : SevenPointLip(mem, points, out, scale);
}

// out must be initialised before the call, because its old pointer is read and freed.
int32_t vtsCreateInnerLipCurve(MMemMgr mem, const VTS_POINT* points, int32_t n, VTS_CURVE* out, int32_t scale) {
    if ((n != 4 && n != 7) || points == nullptr || out == nullptr) {
        return VTS_OK;
    }
    // An inner curve is always built into an empty record; a left-over array is given back first.
    vtsReleaseCurve(mem, out);
    return n == 4 ? ClosedFourPoint(mem, points, out, scale, nullptr) : SevenPointLip(mem, points, out, scale);
}

// Without a usable template of at least four points, out is left untouched and the result is still
// VTS_OK, so callers need to fill it beforehand.
int32_t vtsGetStandEye4Pts(VTS_POINT out[4], const VTS_TEMPLATE* tmpl) {
    if (tmpl != nullptr && tmpl->image.format != 0 && tmpl->points != nullptr && tmpl->count >= 4) {
        memcpy(out, tmpl->points, 4 * sizeof(VTS_POINT));
    }
    return VTS_OK;
}

}  // namespace pexlin_makeup
