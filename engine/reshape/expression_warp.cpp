// Expression warps: the face's expression regions with their point and line pairs, and the
// inverse-distance-weighted warp of one region.
#include <string.h>

#include <array>

#include "wdl_sample.h"

namespace wdl {

namespace {

// floor(2^25 / ((d + 0.5)^2 + 4)) - 513 = floor(2^27 / ((2d + 1)^2 + 16)) - 513.
constexpr std::array<int32_t, 256> MakeWeights() {
    std::array<int32_t, 256> t{};
    // Subtracting 513 brings the last entry to 0: for d = 255 the quotient is 2^27 / 261137 = 513.
    // The border weight thus fades out where the table ends, without a step. The first entry is
    // 7894647.
    for (int32_t d = 0; d < 256; ++d) t[d] = static_cast<int32_t>((int64_t{1} << 27) / ((2 * d + 1) * (2 * d + 1) + 16)) - 513;
    return t;
}

// round(2^18 / i), with two entries one off the rounded value.
constexpr std::array<int32_t, 1024> MakeInverses() {
    std::array<int32_t, 1024> t{};
    // Entry 0 stays 0. Weight reads indices 8 to 1023.
    for (int32_t i = 1; i < 1024; ++i) t[i] = ((1 << 18) + i / 2) / i;
    t[853] = 308;
    t[948] = 276;
    return t;
}


}  // namespace

// A const at namespace scope is local to its file by default; extern makes both tables visible to
// other files.
extern const std::array<int32_t, 256> weightTable = MakeWeights();
extern const std::array<int32_t, 1024> inverseTable = MakeInverses();

namespace {

// Four times the 513 that weightTable subtracts. A border too far away for the table thus still
// counts as 513 in the sum of weights.
constexpr int32_t kBorderBase = 2052;

// Point p of the 24 face points.
struct Pts {
    int32_t v[2 * kFacePointCount];
    int32_t x(int n) const { return v[2 * n]; }
    int32_t y(int n) const { return v[2 * n + 1]; }
};

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Pixel coordinate as Q15 without shifting a negative value.
int32_t ToQ15(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 15); }

// Makes a rectangle usable as a region: not inverted, inside B, and on even coordinates. The
// result may still be empty, as 13..14 becomes 14..14.
__tag_rect RoundRegion(__tag_rect r, const int32_t* B) {
    if (r.right < r.left) r.right = r.left + 1;
    if (r.bottom < r.top) r.bottom = r.top + 1;
    r.top = Max(r.top, B[1]);
    r.left = Max(r.left, B[0]);
    r.bottom = Min(r.bottom, B[3]);
    r.right = Min(r.right, B[2]);
    // Left and top round up and right and bottom round down, so rounding does not push the
    // rectangle out of the bounds: 13..41 becomes 14..40. Clearing the low bit works the same way
    // for negative values.
    r.left = static_cast<int32_t>(static_cast<uint32_t>(r.left + 1) & ~1u);
    r.top = static_cast<int32_t>(static_cast<uint32_t>(r.top + 1) & ~1u);
    r.right = static_cast<int32_t>(static_cast<uint32_t>(r.right) & ~1u);
    r.bottom = static_cast<int32_t>(static_cast<uint32_t>(r.bottom) & ~1u);
    return r;
}

// Rectangle of an expression region of `kind`: 3 mouth, 6 left cheek, 7 right cheek, else the bounds.
__tag_rect wdlCalcExpRegionRect(WDL_FACEPARAMS* params, const Pts& P, int kind) {
    // B points into params, so the cheek case below changes the stored bounds for later regions
    // too.
    int32_t* B = params->bounds;
    __tag_rect r = {B[0], B[1], B[2], B[3]};
    if (kind == 3) {
        int32_t x0 = P.x(2), x1 = P.x(2), y0 = P.y(2), y1 = P.y(2);
        for (int n : {3, 10, 11}) {
            x0 = Min(x0, P.x(n));
            x1 = Max(x1, P.x(n));
            y0 = Min(y0, P.y(n));
            y1 = Max(y1, P.y(n));
        }
        // A quarter of the mouth's width is added on each side. For x from 100 to 180 q is 20 and
        // the region spans 80 to 200. Above and below it grows by eyeMouthPart.
        const int32_t q = ((x1 - x0 + 1) >> 1) >> 1;
        const int32_t g = params->eyeMouthPart;
        r = {x0 - q, y0 - g, x1 + q, y1 + g};
    } else if (kind == 6 || kind == 7) {
        const int corner = kind == 6 ? 2 : 3, wing = kind == 6 ? 16 : 17, side = kind == 6 ? 14 : 15;
        // wdlGetExpression replaces this y with a level beside the nose before it asks for a cheek
        // rectangle, so m is that level and not the given point.
        const int32_t m = P.y(wing);
        const int32_t x0 = Min(Min(P.x(corner), P.x(wing)), P.x(side));
        const int32_t x1 = Max(Max(P.x(corner), P.x(wing)), P.x(side));
        // About a sixth of the width of the three points: 120 pixels give 20.
        const int32_t e = ((x1 - x0 + 1) / 2) / 3;
        const int32_t dy = P.y(corner) - m;
        // Mean x of points 12 to 15. It is the inner limit of both cheeks, which keeps the left
        // and right regions from overlapping.
        const int32_t mid = (P.x(12) + P.x(13) + P.x(14) + P.x(15) + 2) / 4;
        const int32_t eyeY = kind == 6 ? (P.y(0) + P.y(6)) / 2 : (P.y(1) + P.y(7)) / 2;
        r.left = kind == 6 ? x0 - e : Max(x0 - e, mid);
        r.right = kind == 6 ? Min(x1 + e, mid) : x1 + e;
        // The region reaches upward by dy at most, but not above eyeY. Its lower edge goes no
        // further down than the mouth corner's own y.
        r.top = Max(Min(Min(m, P.y(corner)), P.y(side)) - dy, eyeY);
        r.bottom = Min(Max(Max(m, P.y(corner)), P.y(side)) + dy / 3, P.y(corner));
        // The stored bounds grow to hold the cheek before RoundRegion clips to them, so that clip
        // cannot cut the cheek off.
        B[0] = Min(B[0], r.left);
        B[1] = Min(B[1], r.top);
        B[2] = Max(B[2], r.right);
        B[3] = Max(B[3], r.bottom);
    }
    return RoundRegion(r, B);
}

// The zeroing leaves both pair lists and the next pointer empty, which Append and the pair
// functions rely on.
WDL_EXPREGION* NewRegion(MMemMgr manager) {
    WDL_EXPREGION* r = static_cast<WDL_EXPREGION*>(MMemAlloc(manager, sizeof(WDL_EXPREGION)));
    if (r != nullptr) memset(r, 0, sizeof(*r));
    return r;
}

// Regions stay in the order they were made. The list takes ownership, and wdlReleaseExpRegion
// frees them.
void Append(WDL_FACEPARAMS* params, WDL_EXPREGION* region) {
    WDL_EXPREGION** tail = &params->regions;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = region;
}

// A pair that cannot be allocated is left out.
void wdlAddPointPair(MMemMgr manager, WDL_EXPREGION* region, int32_t x, int32_t y, int32_t dx, int32_t dy) {
    WDL_POINTPAIR* p = static_cast<WDL_POINTPAIR*>(MMemAlloc(manager, sizeof(WDL_POINTPAIR)));
    if (p == nullptr) return;
    *p = {x, y, dx, dy, region->pointPairs};
    region->pointPairs = p;
}

// s and d each hold the start and end point as x0, y0, x1, y1: s where the line lies in the
// source, d where it shall appear.
void wdlAddLinePair(MMemMgr manager, WDL_EXPREGION* region, const int32_t s[4], const int32_t d[4]) {
    WDL_LINEPAIR* p = static_cast<WDL_LINEPAIR*>(MMemAlloc(manager, sizeof(WDL_LINEPAIR)));
    if (p == nullptr) return;
    *p = {s[0], s[1], s[2], s[3], d[0], d[1], d[2], d[3], region->linePairs};
    region->linePairs = p;
}

// The 24 outline points of the nose highlight, entries 0 to 23.
void NosePoints(const Pts& P, int32_t out[24][2]) {
    // The a7 points stand close to either side of the middle between points 12 and 13. With 64
    // pixels between them a7 is 28, which gives offsets 28 and 36 from point 12.
    const int32_t a8 = (P.x(13) - P.x(12)) / 8, a7 = 7 * (P.x(13) - P.x(12)) / 16;
    const int32_t b8 = (P.x(23) - P.x(20)) / 8, b12 = (P.x(23) - P.x(20)) / 12;
    const int32_t d5 = Max(1, P.y(14) - P.y(12)) / 5;
    // Entries 7 to 13 lie on the side of points 12 and 20. Entries 21 down to 15 are their
    // counterparts on the side of points 13 and 23, so a change to one side needs the same change
    // in the other.
    const int32_t t[24][2] = {
        {(P.x(20) + P.x(23)) / 2 + 1, P.y(23)},
        {P.x(13) - a7, P.y(13)},
        {P.x(13) - a7, P.y(15) - d5},
        {P.x(12) + a7, P.y(14) - d5},
        {P.x(12) + a7, P.y(12)},
        {(P.x(20) + P.x(23)) / 2 - 1, P.y(20)},
        {(3 * P.x(20) + P.x(5)) / 4, (P.y(5) + P.y(6)) / 2},
        {P.x(20) + b8, P.y(20)},
        {(P.x(12) + P.x(20)) / 2 + a8, (P.y(12) + P.y(20)) / 2},
        {P.x(12) + a8, P.y(12)},
        {P.x(12), (3 * P.y(12) + P.y(14)) / 4},
        {(P.x(12) + P.x(14)) / 2, (P.y(12) + P.y(14)) / 2},
        {(3 * P.x(12) + P.x(20)) / 4, (3 * P.y(12) + P.y(20)) / 4},
        {P.x(12) - b12, (15 * P.y(20) + P.y(12)) / 16},
        {P.x(5) - (P.x(6) - P.x(4)) / 3, (3 * P.y(5) + P.y(6)) / 4},
        {P.x(13) + b12, (15 * P.y(23) + P.y(13)) / 16},
        {(3 * P.x(13) + P.x(23)) / 4, (3 * P.y(13) + P.y(23)) / 4},
        {(P.x(13) + P.x(15)) / 2, (P.y(13) + P.y(15)) / 2},
        {P.x(13), (3 * P.y(13) + P.y(15)) / 4},
        {P.x(13) - a8, P.y(13)},
        {(P.x(13) + P.x(23)) / 2 - a8, (P.y(13) + P.y(23)) / 2},
        {P.x(23) - b8, P.y(23)},
        {(3 * P.x(23) + P.x(9)) / 4, (P.y(7) + P.y(9)) / 2},
        {P.x(9) + (P.x(8) - P.x(9)) / 3, (3 * P.y(9) + P.y(7)) / 4},
    };
    memcpy(out, t, sizeof(t));
}

// Prepared pairs of one warp, in Q15.
struct PointPairAA {
    // The warp runs backwards: for a destination pixel it looks up where to read the source. That
    // is why the displacement is source minus destination.
    int32_t x, y, x1, y1;  // source, destination (Q15)
    int32_t dx, dy;        // source - destination, pixels
    PointPairAA* next;
};

struct LinePairAA {
    // Names combine the end of the line, p for start and q for end, with s for source and d for
    // destination. The projection is direction over squared length; its extra four bits keep
    // precision for long lines.
    int32_t psx, psy, qsx, qsy, pdx, pdy, qdx, qdy;  // Q15
    int32_t projX, projY;                            // Q19
    int32_t ndX, ndY, nsX, nsY;                      // Q15 unit normals
    int32_t dxs, dys;                                // pixels
    LinePairAA* next;
};

// Also clears a list that Prepare left half built. The head becomes null, so a second call does
// nothing.
void wdlDestroyPointPairAA(MMemMgr manager, PointPairAA** head) {
    for (PointPairAA* p = *head; p != nullptr;) {
        PointPairAA* next = p->next;
        MMemFree(manager, p);
        p = next;
    }
    *head = nullptr;
}

void wdlDestroyLinePairAA(MMemMgr manager, LinePairAA** head) {
    for (LinePairAA* p = *head; p != nullptr;) {
        LinePairAA* next = p->next;
        MMemFree(manager, p);
        p = next;
    }
    *head = nullptr;
}

// Keeps the low 32 bits, so a result too large for int wraps instead of being held at the limit.
int32_t Trunc32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

int32_t Square15(int32_t a) { return Trunc32((static_cast<int64_t>(a) * a) >> 15); }

// Converts a region's pairs for wdlCalcDisplacement. On failure it returns false with the pairs
// made so far still in the lists, so callers destroy both lists in either case. The region itself
// is only read.
bool Prepare(MMemMgr manager, const WDL_EXPREGION* region, PointPairAA** points, LinePairAA** lines) {
    *points = nullptr;
    *lines = nullptr;
    for (const WDL_POINTPAIR* p = region->pointPairs; p != nullptr; p = p->next) {
        PointPairAA* a = static_cast<PointPairAA*>(MMemAlloc(manager, sizeof(PointPairAA)));
        if (a == nullptr) return false;
        *a = {ToQ15(p->x), ToQ15(p->y), ToQ15(p->dx_), ToQ15(p->dy_), p->x - p->dx_, p->y - p->dy_, *points};
        *points = a;
    }
    for (const WDL_LINEPAIR* p = region->linePairs; p != nullptr; p = p->next) {
        LinePairAA* a = static_cast<LinePairAA*>(MMemAlloc(manager, sizeof(LinePairAA)));
        if (a == nullptr) return false;
        const int32_t dxd = p->dx1 - p->dx0, dyd = p->dy1 - p->dy0;
        const int32_t dxs = p->sx1 - p->sx0, dys = p->sy1 - p->sy0;
        const int32_t L2 = Square15(ToQ15(dyd) >> 3) + Square15(ToQ15(dxd) >> 3);  // (d << 12)^2 >> 15
        const int32_t Ld = WDL_LENTH(ToQ15(dxd), ToQ15(dyd));
        const int32_t Ls = WDL_LENTH(ToQ15(dxs), ToQ15(dys));
        a->psx = ToQ15(p->sx0);
        a->psy = ToQ15(p->sy0);
        a->qsx = ToQ15(p->sx1);
        a->qsy = ToQ15(p->sy1);
        a->pdx = ToQ15(p->dx0);
        a->pdy = ToQ15(p->dy0);
        a->qdx = ToQ15(p->dx1);
        a->qdy = ToQ15(p->dy1);
        // Gives the position along the line in Q15 once multiplied by pixels and shifted by 4. For
        // a destination line from (0,0) to (64,0) projX is 8192, and 16 pixels along it (8192 *
        // 16) >> 4 = 8192, a quarter.
        a->projX = WDL_Divide(ToQ15(dxd), L2) >> 2;
        a->projY = WDL_Divide(ToQ15(dyd), L2) >> 2;
        // Both normals are the line's direction turned the same way, (-dy, dx). A pixel on one
        // side of the destination line therefore reads from the same side of the source line.
        a->ndX = WDL_Divide(ToQ15(-dyd), Ld);
        a->ndY = WDL_Divide(ToQ15(dxd), Ld);
        a->nsX = WDL_Divide(ToQ15(-dys), Ls);
        a->nsY = WDL_Divide(ToQ15(dxs), Ls);
        a->dxs = dxs;
        a->dys = dys;
        a->next = *lines;
        *lines = a;
    }
    return true;
}

// Weight of a squared distance from a Q15 difference, about 2^25 / (d^2 + 4) for d pixels.
int32_t Weight(int32_t e) {
    // The shift by 12 turns this range into indices 8 to 1023. Smaller values, within about 32
    // pixels, would be too coarse in the table and are computed directly, as are the ones beyond
    // its end.
    if (e >= 0x8000 && e <= 0x3FFFFF) return inverseTable[e >> 12];
    return WDL_Inverse(e);
}

// The shifts leave the squared distance times 32, and 128 is the 4 of the formula at that scale.
// For an offset of 3 and 4 pixels the sum is 288 + 512 + 128 = 928, or 29 * 32. The added 128 also
// keeps the weight finite at distance 0.
int32_t WeightOf(int32_t ex, int32_t ey) { return Weight(Square15(ex >> 5) + Square15(ey >> 5) + 128); }

// Q15 quotient of the weighted sums: the fixed-point division while they fit 32 bits, an exact
// 64-bit quotient for sums that would have wrapped.
int32_t DivideSums(int64_t a, int64_t b) {
    // b is at least kBorderBase here, so it is not zero. a is a sum of weight times pixels, and
    // the quotient is a displacement in Q15 pixels.
    if (a >= INT32_MIN && a <= INT32_MAX && b <= INT32_MAX) {
        return WDL_Divide(static_cast<int32_t>(a), static_cast<int32_t>(b));
    }
    // 2^47 times 32768 is 2^62, so after this clamp the product fits 64 bits.
    const int64_t limit = int64_t{1} << 47;
    if (a > limit) a = limit;
    if (a < -limit) a = -limit;
    const int64_t q = a * 32768 / b;
    return static_cast<int32_t>(q > INT32_MAX ? INT32_MAX : (q < INT32_MIN ? INT32_MIN : q));
}

// Takes a destination position in Q15 and returns the source position to read. Each pair pulls
// with its weight, and the borders add weight without displacement, which draws the result toward
// zero movement. A pixel right on the target of a single pair, far from the borders, moves by
// almost that pair's full displacement.
WdlPoint wdlCalcDisplacement(int32_t X, int32_t Y, const PointPairAA* points, const LinePairAA* lines,
                             const WDL_TRANSFORMPARAMS* t) {
    // 64-bit sums: many pairs or long displacements cannot wrap them.
    int64_t sw = 0, sx = 0, sy = 0;
    for (const PointPairAA* p = points; p != nullptr; p = p->next) {
        // Distance counts from the pair's destination, since X and Y are destination coordinates.
        const int32_t w = WeightOf(X - p->x1, Y - p->y1);
        sw += w;
        sx += static_cast<int64_t>(w) * p->dx;
        sy += static_cast<int64_t>(w) * p->dy;
    }
    for (const LinePairAA* l = lines; l != nullptr; l = l->next) {
        // The offset from the line's start is cut to whole pixels, which keeps the products below
        // in Q15.
        const int32_t tx = (X - l->pdx) >> 15, ty = (Y - l->pdy) >> 15;
        // u is the position along the destination line in Q15, 0 at its start and 0x8000 at its
        // end. v is the signed distance from the line in Q15 pixels.
        const int32_t u = Trunc32((static_cast<int64_t>(l->projX) * tx + static_cast<int64_t>(l->projY) * ty) >> 4);
        const int32_t v = Trunc32(static_cast<int64_t>(l->ndX) * tx + static_cast<int64_t>(l->ndY) * ty);
        int32_t w;
        // The weight follows the distance to the nearest point of the segment: its start, its end,
        // or the foot of the perpendicular in between.
        if (u < 0) {
            w = WeightOf(X - l->pdx, Y - l->pdy);
        } else if (u > 0x8000) {
            w = WeightOf(X - l->qdx, Y - l->qdy);
        } else {
            w = Weight(Square15(v >> 5) + 128);
        }
        // The matching source point lies at the same fraction u along the source line and at the
        // same distance v beside it. A longer or shorter source line stretches the image along the
        // line but not across it.
        const int32_t xs = Trunc32(static_cast<int64_t>(l->psx) + static_cast<int64_t>(l->dxs) * u +
                                   ((static_cast<int64_t>(v) * l->nsX) >> 15));
        const int32_t ys = Trunc32(static_cast<int64_t>(l->psy) + static_cast<int64_t>(l->dys) * u +
                                   ((static_cast<int64_t>(v) * l->nsY) >> 15));
        sw += w;
        // Cut to whole pixels, the unit the point pairs use, so both kinds can share one sum.
        sx += static_cast<int64_t>(w) * ((static_cast<int64_t>(xs) - X) >> 15);
        sy += static_cast<int64_t>(w) * ((static_cast<int64_t>(ys) - Y) >> 15);
    }
    int64_t bw = kBorderBase;
    // Whole-pixel distances to the left, right, top and bottom border. Right at a border the table
    // adds 7894647, close to the largest weight a pair can reach, so the image's edge is held
    // nearly still.
    const int32_t dists[4] = {(X - t->borderLeft) >> 15, (t->borderRight - X) >> 15, (Y - t->borderTop) >> 15,
                              (t->borderBottom - Y) >> 15};
    for (int32_t d : dists) {
        if (d >= 0 && d <= 255) bw += weightTable[d];
    }
    // Far-reaching pairs can move a position past the int range: it is held at its ends (and then
    // clamped to the area or skipped by the sampling).
    auto move = [](int32_t p, int32_t d) {
        const int64_t q = static_cast<int64_t>(p) + d;
        return static_cast<int32_t>(q > INT32_MAX ? INT32_MAX : (q < INT32_MIN ? INT32_MIN : q));
    };
    return {move(X, DivideSums(sx, sw + bw)), move(Y, DivideSums(sy, sw + bw))};
}

// Means of source positions, summed in 64 bits (positions may lie anywhere in the int range).
WdlPoint Mean(WdlPoint a, WdlPoint b) {
    // The shift rounds toward negative infinity, for negative positions too.
    return {static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x) >> 1),
            static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y) >> 1)};
}

WdlPoint Mean4(WdlPoint a, WdlPoint b, WdlPoint c, WdlPoint d) {
    return {static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x + c.x + d.x) >> 2),
            static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y + c.y + d.y) >> 2)};
}

// The YUV planes of the warp, addressed as the transform parameters give them.
struct YuvWarp {
    const WDL_TRANSFORMPARAMS* t;
    int32_t W, H;

    // Source position clamped so that the sample and its right and lower neighbours exist.
    WdlPoint Clamped(WdlPoint p) const {
        // For W = 640 the largest position lies just below 639, so ix is at most 638 and ix + 1 is
        // still a column of the plane.
        const int32_t maxX = W > 1 ? ToQ15(W - 1) - 1 : 0, maxY = H > 1 ? ToQ15(H - 1) - 1 : 0;
        return {Clamp(p.x, 0, maxX), Clamp(p.y, 0, maxY)};
    }

    // Luma is interpolated for each pixel; chroma is copied from the nearest source sample, once
    // per pixel pair. Source and destination share the format, so chroma bytes keep their order.
    template <Layout L>
    void Pixel(WdlPoint pos, int32_t x, int32_t y) const {
        const WdlPoint p = Clamped(pos);
        const int32_t dx = x - t->dstX, dy = y - t->dstY;
        // The destination planes begin at image position (dstX, dstY), and pixels before that
        // origin are skipped.
        if (dx < 0 || dy < 0 || dx >= W || dy >= H) return;
        const int32_t ix = p.x >> 15, iy = p.y >> 15, fx = p.x & 0x7fff, fy = p.y & 0x7fff;
        const uint8_t* s0 = t->srcPlane0;
        uint8_t* d0 = t->dstPlane0 + static_cast<int64_t>(dy) * t->dstPitch0;
        auto luma = [&](int32_t cx, int32_t cy) {
            return static_cast<int32_t>(s0[static_cast<int64_t>(cy) * t->srcPitch0 + LumaByte<L>(cx)]);
        };
        // Upper and lower row blended across in Q15. Samples 100 and 200 at fx = 0x4000 give
        // 4915200, which is 150.
        const int32_t a = luma(ix, iy) * 32768 + fx * (luma(ix + 1, iy) - luma(ix, iy));
        const int32_t b = luma(ix, iy + 1) * 32768 + fx * (luma(ix + 1, iy + 1) - luma(ix, iy + 1));
        // The difference of the rows times fy needs up to 38 bits, hence the 64-bit product.
        d0[LumaByte<L>(dx)] = static_cast<uint8_t>(Clamp((a + Trunc32((static_cast<int64_t>(b - a) * fy) >> 15)) >> 15, 0, 255));
        // Both pixels of a pair share one chroma sample, written together with the odd one.
        if ((dx & 1) == 0) return;
        // One shift more than for luma, since a chroma column covers two pixels.
        const int32_t cx = p.x >> 16;
        switch (t->format) {
            case 0x501: case 0x506: {
                // Each 4-byte group holds two pixels, with chroma in bytes 1 and 3. Copying by
                // position serves both byte orders.
                const uint8_t* s = s0 + static_cast<int64_t>(iy) * t->srcPitch0 + 4 * (ix >> 1);
                d0[4 * (dx >> 1) + 1] = s[1];
                d0[4 * (dx >> 1) + 3] = s[3];
                break;
            }
            case 0x601: case 0x605:
                // These planes have half the rows, so chroma is written on odd image rows and left
                // alone on even ones.
                if ((y & 1) == 0) break;
                t->dstPlane1[static_cast<int64_t>(dy >> 1) * t->dstPitch1 + (dx >> 1)] =
                    t->srcPlane1[static_cast<int64_t>(p.y >> 16) * t->srcPitch1 + cx];
                t->dstPlane2[static_cast<int64_t>(dy >> 1) * t->dstPitch2 + (dx >> 1)] =
                    t->srcPlane2[static_cast<int64_t>(p.y >> 16) * t->srcPitch2 + cx];
                break;
            case 0x603:
                t->dstPlane1[static_cast<int64_t>(dy) * t->dstPitch1 + (dx >> 1)] =
                    t->srcPlane1[static_cast<int64_t>(iy) * t->srcPitch1 + cx];
                t->dstPlane2[static_cast<int64_t>(dy) * t->dstPitch2 + (dx >> 1)] =
                    t->srcPlane2[static_cast<int64_t>(iy) * t->srcPitch2 + cx];
                break;
            case 0x801: case 0x802: case 0x803: {
                // 0x803 has a chroma row for each luma row, the other two one for every two. There
                // both luma rows of a pair write the same chroma row, and with an even dstY the
                // odd one, drawn last, stays.
                const bool half = t->format != 0x803;
                const uint8_t* s =
                    t->srcPlane1 + static_cast<int64_t>(half ? p.y >> 16 : iy) * t->srcPitch1 + 2 * cx;
                uint8_t* d = t->dstPlane1 + static_cast<int64_t>(half ? dy >> 1 : dy) * t->dstPitch1 + 2 * (dx >> 1);
                d[0] = s[0];
                d[1] = s[1];
                break;
            }
            default:
                break;
        }
    }

    // Position xEnd is needed to interpolate the column before it but is not drawn itself. Since
    // xEnd is even, the row ends on an odd column and completes the last chroma pair.
    template <Layout L>
    void Row(const WdlPoint* pos, int32_t y, int32_t xEnd) const {
        for (int32_t x = 2; x <= xEnd - 1; ++x) Pixel<L>(pos[x], x, y);
    }
};

// Computes positions just for odd rows and even columns and averages the rest, which saves about
// three quarters of the costly evaluations. prev, cur and mid each hold W positions.
template <Layout L>
void WarpYuv(const YuvWarp& w, WdlPoint* prev, WdlPoint* cur, WdlPoint* mid, const PointPairAA* points,
             const LinePairAA* lines) {
    const int32_t W = w.W, H = w.H;
    // A margin stays undrawn on each side. For W = 640 xEnd is 636 and columns 2 to 635 are drawn;
    // for both H = 480 and H = 481 yLast is 477.
    const int32_t xEnd = (W - 3) & ~1;
    const int32_t yLast = ((H - 3) & 1) != 0 ? H - 3 : H - 4;
    if (xEnd < 2 || yLast < 3) return;
    bool first = true;
    for (int32_t y = 3; y <= yLast; y += 2) {
        for (int32_t x = 2; x <= xEnd; x += 2) cur[x] = wdlCalcDisplacement(ToQ15(x), ToQ15(y), points, lines, w.t);
        for (int32_t x = 3; x < xEnd; x += 2) cur[x] = Mean(cur[x - 1], cur[x + 1]);
        // The row between needs two evaluated rows, so it first exists in the second round.
        if (!first) {
            for (int32_t x = 2; x <= xEnd; ++x) mid[x] = Mean(prev[x], cur[x]);
        }
        // Packed layouts draw the evaluated row at once. The others draw it one round later, so
        // rows come out in rising order in both cases, but the last evaluated row is drawn for
        // packed layouts alone.
        if (IsPacked(L)) {
            if (!first) w.Row<L>(mid, y - 1, xEnd);
            w.Row<L>(cur, y, xEnd);
        } else if (!first) {
            w.Row<L>(prev, y - 2, xEnd);
            w.Row<L>(mid, y - 1, xEnd);
        }
        // Swapping the pointers turns this row into the previous one without copying; the old one
        // is overwritten in the next round.
        WdlPoint* swap = prev;
        prev = cur;
        cur = swap;
        first = false;
    }
}

// RGB path: one sample of 2- or 3-byte pixels at a Q15 position with centres at +0.5.
struct RgbWarp {
    const WDL_TRANSFORMPARAMS* t;
    int32_t W, H, bpp;

    // Interpolates inside the image, copies the nearest pixel in the half-open strip of one pixel
    // along the edges, and leaves the destination as it was for positions outside.
    void Sample(WdlPoint p, int32_t x, int32_t y) const {
        const int32_t dx = x - t->dstX, dy = y - t->dstY;
        if (dx < 0 || dy < 0 || dx >= W || dy >= H) return;
        uint8_t* out = t->dstPlane0 + static_cast<int64_t>(dy) * t->dstPitch0 + static_cast<int64_t>(dx) * bpp;
        auto at = [&](int32_t cx, int32_t cy) {
            return t->srcPlane0 + static_cast<int64_t>(cy) * t->srcPitch0 + static_cast<int64_t>(cx) * bpp;
        };
        const int32_t sx = p.x, sy = p.y;
        // At least one pixel from each edge, which is what keeps all four neighbours inside the
        // image.
        if (sx >= 0x8000 && sx < t->limitX - 0x8000 && sy >= 0x8000 && sy < t->limitY - 0x8000) {
            // Pixel centres lie at half positions, so half a pixel is taken off first. Position
            // 10.5 becomes 10.0 with fraction 0 and gives pixel 10 unmixed.
            const int32_t ax = sx - 0x4000, ay = sy - 0x4000, fx = ax & 0x7fff, fy = ay & 0x7fff;
            const int32_t m = (fx * fy) >> 15;
            // The four weights add up to exactly 0x8000, so a flat area keeps its value.
            const int32_t wt[4] = {0x8000 - fx - fy + m, fx - m, fy - m, m};
            const int32_t c0 = ax >> 15, c1 = (sx + 0x4000) >> 15, r0 = ay >> 15, r1 = (sy + 0x4000) >> 15;
            const uint8_t* px[4] = {at(c0, r0), at(c1, r0), at(c0, r1), at(c1, r1)};
            if (bpp == 3) {
                for (int c = 0; c < 3; ++c) {
                    int32_t s = 0;
                    for (int k = 0; k < 4; ++k) s += wt[k] * px[k][c];
                    out[c] = static_cast<uint8_t>(Clamp(s >> 15, 0, 255));
                }
                return;
            }
            int32_t c1s = 0, c2s = 0, c3s = 0;
            for (int k = 0; k < 4; ++k) {
                const uint32_t v = static_cast<uint32_t>(px[k][0] | (px[k][1] << 8));
                // The 5-6-5 fields are moved to the top of a byte and blended there. They are read
                // low byte first, as they are written back below.
                c1s += wt[k] * static_cast<int32_t>((v >> 8) & 0xF8);
                c2s += wt[k] * static_cast<int32_t>((v >> 3) & 0xFC);
                c3s += wt[k] * static_cast<int32_t>((v << 3) & 0xFF);
            }
            int32_t c1v = Clamp(c1s >> 15, 0, 255), c2v = Clamp(c2s >> 15, 0, 255), c3v = Clamp(c3s >> 15, 0, 255);
            // Rounds to the nearest 5- or 6-bit step, where 4 and 2 are half a step: 13 becomes 21
            // and keeps 16, while 10 keeps 8. The blends do not exceed 248 and 252, so the
            // addition cannot pass 255.
            if (c1v & 4) c1v = (c1v + 8) & 0xff;
            if (c2v & 2) c2v = (c2v + 4) & 0xff;
            if (c3v & 4) c3v = (c3v + 8) & 0xff;
            const uint32_t packed = ((static_cast<uint32_t>(c2v) << 3) & 0x7E0) |
                                    ((static_cast<uint32_t>(c1v) << 8) & 0xF800) | (static_cast<uint32_t>(c3v) >> 3);
            out[0] = static_cast<uint8_t>(packed);
            out[1] = static_cast<uint8_t>(packed >> 8);
            return;
        }
        if (sx >= 0 && sx < t->limitX && sy >= 0 && sy < t->limitY) {
            const uint8_t* s = at(sx >> 15, sy >> 15);
            for (int32_t c = 0; c < bpp; ++c) out[c] = s[c];
        }
    }
};

// Computes positions at odd rows and odd columns from 3 on and fills the pixels between them from
// means of two or four neighbours. Each position is that of a pixel's centre, hence the added
// 0x4000.
void WarpRgb(const RgbWarp& w, WdlPoint* prev, WdlPoint* cur, const PointPairAA* points, const LinePairAA* lines) {
    const int32_t n = (w.W - 4) >> 1;
    if (n <= 0) return;
    auto col = [](int32_t k) { return 3 + 2 * k; };
    int rows = 0;
    for (int32_t y = 3; y <= w.H - 3; y += 2) {
        for (int32_t k = 0; k < n; ++k) {
            cur[k] = wdlCalcDisplacement(ToQ15(col(k)) + 0x4000, ToQ15(y) + 0x4000, points, lines, w.t);
            w.Sample(cur[k], col(k), y);
        }
        if (rows > 0) {
            // Fills the gaps of the previous evaluated row, then the whole row between it and the
            // current one.
            for (int32_t k = 0; k + 1 < n; ++k) w.Sample(Mean(prev[k], prev[k + 1]), col(k) + 1, y - 2);
            for (int32_t k = 0; k < n; ++k) w.Sample(Mean(prev[k], cur[k]), col(k), y - 1);
            for (int32_t k = 0; k + 1 < n; ++k) {
                w.Sample(Mean4(prev[k], prev[k + 1], cur[k], cur[k + 1]), col(k) + 1, y - 1);
            }
        }
        WdlPoint* swap = prev;
        prev = cur;
        cur = swap;
        ++rows;
    }
    // The loop fills an evaluated row's gaps one round late, so the last row is still open here.
    // After the final swap prev holds its positions.
    if (rows >= 2) {
        const int32_t y = 3 + 2 * (rows - 1);
        for (int32_t k = 0; k + 1 < n; ++k) w.Sample(Mean(prev[k], prev[k + 1]), col(k) + 1, y);
    }
}

}  // namespace


// Keeps the pointer to the points without copying them, so they must live until wdlGetExpression
// has run. regions is not set here and must already be null or a valid list, since Append walks
// it.
void wdlInitFaceParams(WDL_FACEPARAMS* params, int32_t, const int32_t* points, int32_t intensity,
                       const __tag_rect* bounds) {
    params->points = points;
    const int32_t y0 = points[1], y1 = points[3], y2 = points[5], y3 = points[7];
    params->eyeMouth = ((y2 + y3 + 1) >> 1) - ((y0 + y1 + 1) >> 1);
    // 9830 / 32768 is about 0.3, rounded: an eye to mouth distance of 100 gives 30.
    params->eyeMouthPart = (params->eyeMouth * 9830 + 0x4000) >> 15;
    params->bounds[0] = bounds->left;
    params->bounds[1] = bounds->top;
    params->bounds[2] = bounds->right;
    params->bounds[3] = bounds->bottom;
    // 0x320000 is 100 in Q15, so strength is twice the intensity as a percentage: 50 gives 32768,
    // which is 1.0.
    params->strength = WDL_Divide(ToQ15(2 * intensity), 0x320000);
}

// Turns the mode into regions with pairs and appends them to params. If memory runs out, regions
// appended before stay there and are freed with params.
int32_t wdlGetExpression(MMemMgr manager, WDL_FACEPARAMS* params, int32_t mode, const int32_t groupFlags[3]) {
    if (mode != WDL_MODE_EXPRESSION_1 && mode != WDL_MODE_EXPRESSION_2 && mode != WDL_MODE_NOSE_HIGHLIGHT) {
        return WDL_ERR_UNSUPPORTED;
    }
    // A copy of the points: the cheek rectangles read a changed wing point.
    Pts P;
    memcpy(P.v, params->points, sizeof(P.v));
    if (mode == WDL_MODE_EXPRESSION_1) {
        // A cleared third flag means nothing to do, which counts as success without a region.
        if (groupFlags[2] == 0) return WDL_OK;
        WDL_EXPREGION* r = NewRegion(manager);
        if (r == nullptr) return WDL_ERR_NOMEM;
        const __tag_rect box = wdlCalcExpRegionRect(params, P, 3);
        r->left = box.left;
        r->top = box.top;
        r->right = box.right;
        r->bottom = box.bottom;
        // 10922 is about a third in Q15. With eyeMouthPart 30 and strength 1.0 the product is
        // 327660, which rounds to 10, and half of that gives a = 5 pixels.
        const uint32_t t = 10922u * static_cast<uint32_t>(params->eyeMouthPart);
        const int32_t scaled = Trunc32((static_cast<int64_t>(static_cast<int32_t>(t)) * params->strength) >> 15);
        const int32_t a = ((scaled + 0x4000) >> 15) / 2;
        // Both mouth corners move up by a and away from each other by a.
        wdlAddPointPair(manager, r, P.x(2), P.y(2), P.x(2) - a, P.y(2) - a);
        wdlAddPointPair(manager, r, P.x(3), P.y(3), P.x(3) + a, P.y(3) - a);
        Append(params, r);
        return WDL_OK;
    }
    if (mode == WDL_MODE_EXPRESSION_2) {
        // 655360 is 20 in Q15, so a is a twentieth of the eye to mouth distance at strength 1.0:
        // 100 gives 5. Weak settings still move by 2 pixels.
        int32_t a = static_cast<int32_t>(static_cast<int64_t>(params->eyeMouth) * params->strength / 655360);
        if (a < 2) a = 2;
        const int32_t h = a / 2;
        for (int side = 0; side < 2; ++side) {
            WDL_EXPREGION* r = NewRegion(manager);
            if (r == nullptr) return WDL_ERR_NOMEM;
            const int wing = side == 0 ? 16 : 17, corner = side == 0 ? 2 : 3;
            const int32_t m = side == 0 ? (P.y(12) + P.y(14)) / 2 : (P.y(13) + P.y(15)) / 2;
            // The rectangle function reads the upper level of the cheek from this point, so m
            // stands in for its y during the call. P is a local copy, so the caller's points are
            // not touched.
            const int32_t kept = P.v[2 * wing + 1];
            P.v[2 * wing + 1] = m;
            const __tag_rect box = wdlCalcExpRegionRect(params, P, side == 0 ? 6 : 7);
            r->left = box.left;
            r->top = box.top;
            r->right = box.right;
            r->bottom = box.bottom;
            // A third of the way from m to the mouth corner: 200 and 260 give 220.
            const int32_t ym = m + (P.y(corner) - m) / 3;
            if (side == 0) {
                const int32_t dx = P.x(14) - P.x(16);
                // The line covers the middle half between points 16 and 14 and rises by a. The two
                // points near its ends, at level m, rise by half as much.
                const int32_t s[4] = {P.x(16) + dx / 4, ym, P.x(16) + 3 * dx / 4, ym};
                const int32_t d[4] = {s[0], ym - a, s[2], ym - a};
                wdlAddLinePair(manager, r, s, d);
                wdlAddPointPair(manager, r, P.x(16) + dx / 8, m, P.x(16) + dx / 8, m - h);
                wdlAddPointPair(manager, r, P.x(14) - dx / 8, m, P.x(14) - dx / 8, m - h);
            } else {
                const int32_t dx = P.x(17) - P.x(15);
                const int32_t s[4] = {P.x(17) - dx / 4, ym, P.x(17) - 3 * dx / 4, ym};
                const int32_t d[4] = {s[0], ym - a, s[2], ym - a};
                wdlAddLinePair(manager, r, s, d);
                wdlAddPointPair(manager, r, P.x(17) - dx / 8, m, P.x(17) - dx / 8, m - h);
                wdlAddPointPair(manager, r, P.x(15) + dx / 8, m, P.x(15) + dx / 8, m - h);
            }
            Append(params, r);
            P.v[2 * wing + 1] = kept;
        }
        return WDL_OK;
    }
    WDL_EXPREGION* r = NewRegion(manager);
    if (r == nullptr) return WDL_ERR_NOMEM;
    const int32_t hw = Max(1, P.x(15) - P.x(14)) / 2;
    // Box around the nose with a margin of half its width, whose lower edge stops at the y of
    // point 10 at the latest.
    __tag_rect box = {Min(P.x(6), P.x(14)) - hw, Min(P.y(5), P.y(9)) - hw, Max(P.x(7), P.x(15)) + hw,
                      Min(Max(P.y(14), P.y(15)) + hw, P.y(10))};
    if (box.left > box.right) box.right = box.left + 1;
    if (box.top > box.bottom) box.bottom = box.top + 1;
    box = RoundRegion(box, params->bounds);
    r->left = box.left;
    r->top = box.top;
    r->right = box.right;
    r->bottom = box.bottom;
    int32_t nose[24][2];
    NosePoints(P, nose);
    // Source and destination are equal, so these pairs carry the outline without moving anything.
    // Since new pairs go to the head, counting down leaves the list in order 0 to 23.
    for (int k = 23; k >= 0; --k) wdlAddPointPair(manager, r, nose[k][0], nose[k][1], nose[k][0], nose[k][1]);
    Append(params, r);
    return WDL_OK;
}

// Describes one warp from src to dst. With dst null the result goes into the source's own planes.
// Size and format come from src, so dst must have the same format.
void wdlInitTransform(WDL_TRANSFORMPARAMS* t, const __tag_VSVL_OFFSCREEN* src, const __tag_VSVL_OFFSCREEN* dst,
                      int32_t dstX, int32_t dstY) {
    if (dst == nullptr) dst = src;
    t->width = src->width;
    t->height = src->height;
    t->format = src->format;
    t->borderLeft = 0;
    t->borderTop = 0;
    t->borderRight = ToQ15(src->width);
    t->borderBottom = ToQ15(src->height);
    t->limitX = ToQ15(src->width);
    t->limitY = ToQ15(src->height);
    t->dstX = dstX;
    t->dstY = dstY;
    int planes = 1;
    switch (src->format) {
        case 0x601: case 0x605: case 0x603: planes = 3; break;
        case 0x801: case 0x802: case 0x803: planes = 2; break;
        default: break;
    }
    // Planes the format does not have are set to null with pitch 0, whatever the surfaces hold
    // there.
    t->srcPlane0 = src->plane[0];
    t->srcPitch0 = src->pitch[0];
    t->dstPlane0 = dst->plane[0];
    t->dstPitch0 = dst->pitch[0];
    t->srcPlane1 = planes > 1 ? src->plane[1] : nullptr;
    t->srcPitch1 = planes > 1 ? src->pitch[1] : 0;
    t->dstPlane1 = planes > 1 ? dst->plane[1] : nullptr;
    t->dstPitch1 = planes > 1 ? dst->pitch[1] : 0;
    t->srcPlane2 = planes > 2 ? src->plane[2] : nullptr;
    t->srcPitch2 = planes > 2 ? src->pitch[2] : 0;
    t->dstPlane2 = planes > 2 ? dst->plane[2] : nullptr;
    t->dstPitch2 = planes > 2 ? dst->pitch[2] : 0;
}

// Maps a single Q15 position the way the full warp does. If the pairs cannot be prepared, ok is
// false and the point comes back unchanged.
WdlPoint wdlDisplace(MMemMgr manager, const WDL_TRANSFORMPARAMS* t, const WDL_EXPREGION* region, int32_t x,
                     int32_t y, bool* ok) {
    PointPairAA* points = nullptr;
    LinePairAA* lines = nullptr;
    *ok = Prepare(manager, region, &points, &lines);
    WdlPoint p = {x, y};
    if (*ok) p = wdlCalcDisplacement(x, y, points, lines, t);
    wdlDestroyPointPairAA(manager, &points);
    wdlDestroyLinePairAA(manager, &lines);
    return p;
}

// Warps the whole area given by t; the region supplies its pairs, and its rectangle is not read
// here. Returns 0 when memory runs out, before any pixel is written, and 1 otherwise, also for an
// empty area.
int32_t wdlDoTransform(MMemMgr manager, WDL_TRANSFORMPARAMS* t, const WDL_EXPREGION* region) {
    PointPairAA* points = nullptr;
    LinePairAA* lines = nullptr;
    if (!Prepare(manager, region, &points, &lines)) {
        wdlDestroyPointPairAA(manager, &points);
        wdlDestroyLinePairAA(manager, &lines);
        return 0;
    }
    const int32_t W = t->width, H = t->height;
    int32_t result = 1;
    if (W > 0 && H > 0) {
        const bool yuv = IsYuvFormat(t->format);
        // Three rows of positions: the previous and current evaluated rows and the row between.
        WdlPoint* rows = static_cast<WdlPoint*>(MMemAlloc(manager, static_cast<uint32_t>(sizeof(WdlPoint) * 3 * W)));
        // Without them nothing is warped, which is told as for the pairs.
        if (rows == nullptr) result = 0;
        if (rows != nullptr) {
            WdlPoint* prev = rows;
            WdlPoint* cur = rows + W;
            WdlPoint* mid = rows + 2 * W;
            if (yuv) {
                const YuvWarp w = {t, W, H};
                // The layout is a template argument, so the choice is made once here and not for
                // each pixel. The remaining YUV formats take the planar path.
                switch (t->format) {
                    case 0x501: WarpYuv<Layout::kYUYV>(w, prev, cur, mid, points, lines); break;
                    case 0x506: WarpYuv<Layout::kYVYU>(w, prev, cur, mid, points, lines); break;
                    case 0x801: case 0x802: case 0x803:
                        WarpYuv<Layout::kSemiPlanar>(w, prev, cur, mid, points, lines);
                        break;
                    default: WarpYuv<Layout::kPlanar>(w, prev, cur, mid, points, lines); break;
                }
            } else {
                const RgbWarp w = {t, W, H, t->format == 0x101 || t->format == 0x105 ? 2 : 3};
                WarpRgb(w, prev, cur, points, lines);
            }
            MMemFree(manager, rows);
        }
    }
    wdlDestroyPointPairAA(manager, &points);
    wdlDestroyLinePairAA(manager, &lines);
    return result;
}

namespace {

// The heads keep their old values, so the region itself has to be freed or reset right after.
void ReleasePairs(MMemMgr manager, WDL_EXPREGION* region) {
    for (WDL_POINTPAIR* p = region->pointPairs; p != nullptr;) {
        WDL_POINTPAIR* next = p->next;
        MMemFree(manager, p);
        p = next;
    }
    for (WDL_LINEPAIR* p = region->linePairs; p != nullptr;) {
        WDL_LINEPAIR* next = p->next;
        MMemFree(manager, p);
        p = next;
    }
}

}  // namespace

// next is read before the region is freed. The list ends up null, so params can take new regions.
void wdlReleaseExpRegion(MMemMgr manager, WDL_FACEPARAMS* params) {
    if (params == nullptr) return;
    for (WDL_EXPREGION* r = params->regions; r != nullptr;) {
        WDL_EXPREGION* next = r->next;
        ReleasePairs(manager, r);
        MMemFree(manager, r);
        r = next;
    }
    params->regions = nullptr;
}

// The regions hang on params, so they are released before params itself. Either pointer may be
// null.
void wdlUninitTransform(MMemMgr manager, WDL_TRANSFORMPARAMS* t, WDL_FACEPARAMS* params) {
    if (t != nullptr) MMemFree(manager, t);
    wdlReleaseExpRegion(manager, params);
    if (params != nullptr) MMemFree(manager, params);
}

}  // namespace wdl
