// Initial face region (polygon from the points or a parabolic cap in the rectangle, pruned and grown
// by colour), the trimaps of the graph cuts and the prior maps.
#include <cstring>

#include "vdk_internal.h"

using vdk::Alloc;
using vdk::Clamp;
using vdk::Free;

namespace {

// Gives the first channel of a pixel as a writable reference, even through a const image. There is
// no bounds check, so callers clip x and y first. The image must hold 8-bit samples.
inline uint8_t& At(const VDK_RAWIMG* m, int32_t x, int32_t y) { return m->rows[y][x * m->channels]; }
inline int32_t Part(double f, int32_t v) { return vdk::TruncClamp(f * v, -(1 << 30), 1 << 30); }
// Squares in 32 bits, which holds for values up to 46340. The colour differences it is used for
// stay far below that.
inline int32_t Sq(int32_t v) { return v * v; }

using vdk::CropColour;

// Raster line with 255, clipped to the region.
void Edge(VDK_RAWIMG* r, PexPoint a, PexPoint b) {
    // Clips pixel by pixel, so end points may lie outside the image without harm.
    auto put = [&](int32_t x, int32_t y) {
        if (x >= 0 && y >= 0 && x < r->width && y < r->height) At(r, x, y) = 255;
    };
    // Horizontal edges are drawn apart, because the slope below divides by the row difference.
    if (a.y == b.y) {
        for (int32_t x = a.x < b.x ? a.x : b.x; x <= (a.x < b.x ? b.x : a.x); ++x) put(x, a.y);
        return;
    }
    // Column step per row in Q16. One pixel is set per row, so a flat slope leaves gaps between
    // columns: from (0,0) to (10,4) the step is 2.5 and rows 0 to 4 get x = 0, 2, 5, 7, 10.
    const int64_t s = (static_cast<int64_t>(b.x - a.x) * 65536) / (b.y - a.y);
    for (int32_t y = a.y < b.y ? a.y : b.y; y <= (a.y < b.y ? b.y : a.y); ++y) {
        const int64_t x = a.x + ((static_cast<int64_t>(y - a.y) * s) >> 16);
        put(static_cast<int32_t>(x), y);
    }
}

// Draws the closed polygon and fills it row by row; returns its box (inclusive).
__tag_rect Polygon(VDK_RAWIMG* r, const PexPoint* v, int32_t count) {
    // Starts inverted, so that the vertices pull the sides apart to their extremes.
    __tag_rect box = {r->width - 1, r->height - 1, 0, 0};
    // The last point has to repeat the first. It closes the outline and adds nothing to the box.
    for (int32_t i = 0; i + 1 < count; ++i) {
        Edge(r, v[i], v[i + 1]);
        box.left = v[i].x < box.left ? v[i].x : box.left;
        box.top = v[i].y < box.top ? v[i].y : box.top;
        box.right = v[i].x > box.right ? v[i].x : box.right;
        box.bottom = v[i].y > box.bottom ? v[i].y : box.bottom;
    }
    // Edge clips the drawing but not the vertices, so the box must be brought inside the image
    // before it is used to index rows.
    box.left = Clamp(box.left, 0, r->width - 1);
    box.right = Clamp(box.right, 0, r->width - 1);
    box.top = Clamp(box.top, 0, r->height - 1);
    box.bottom = Clamp(box.bottom, 0, r->height - 1);
    // The fill relies on a region that was zero before the outline was drawn, since it takes a 0
    // just right of a 255 as the start of the interior.
    for (int32_t y = box.top; y <= box.bottom; ++y) {
        int32_t start = -1;
        for (int32_t x = box.left + 1; x <= box.right; ++x) {
            if (At(r, x, y) == 0 && At(r, x - 1, y) == 255) {
                start = x;
                break;
            }
        }
        // A row without such a start, for example one with just a corner of the outline, is
        // cleared instead of keeping loose outline pixels.
        if (start < 0) {
            for (int32_t x = 0; x <= box.right; ++x) At(r, x, y) = 0;
            continue;
        }
        // Fills up to the next outline pixel and stops there, so one gap per row is filled.
        int32_t x = start;
        while (x <= box.right && At(r, x, y) == 0) At(r, x++, y) = 255;
        // No outline pixel ended the run, so the start lay outside the shape and the fill is taken
        // back. The outline pixels left of it stay.
        if (x > box.right) {
            for (int32_t k = start; k <= box.right; ++k) At(r, k, y) = 0;
        }
    }
    return box;
}

// Parabolic cap in the face rectangle, turned by the roll class; returns [x0, x1) x [y0, y1).
__tag_rect Cap(VDK_RAWIMG* r, const VDK_FACEREC* f) {
    const int32_t roll = f->roll;
    // Quarter turn nearest to the roll: 0 is upright, 1 and 3 lie sideways, 2 is upside down. The
    // rest of the method works on an "along" axis (forehead to chin) and an "across" axis, so one
    // formula serves the four cases.
    const int cls = (roll < 46 || roll > 315) ? 0 : (roll <= 134 ? 1 : (roll <= 224 ? 2 : 3));
    const bool alongX = cls == 1 || cls == 3;
    const bool chinLow = cls == 0 || cls == 1;  // the chin lies toward larger coordinates
    const int32_t as = alongX ? f->left : f->top, ae = alongX ? f->right : f->bottom;
    const int32_t cs = alongX ? f->top : f->left, ce = alongX ? f->bottom : f->right;
    const int32_t alen = ae - as, clen = ce - cs;
    const int32_t alongMax = alongX ? r->width : r->height, acrossMax = alongX ? r->height : r->width;
    // Cuts a sixth from both sides, then another sixth of what is left for the drawn range. For cs
    // = 0 and ce = 120: a = 20, b = 100, k0 = 33, k1 = 87, half width 40, centre 60.
    const int32_t a = cs + clen / 6, b = ce - clen / 6;
    const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    const int32_t k0 = Clamp(lo + (hi - lo) / 6, 0, acrossMax), k1 = Clamp(hi - (hi - lo) / 6, 0, acrossMax);
    const int32_t hw = (hi - lo) / 2, cv = (a + b) / 2;
    int32_t u0, u1;
    if (chinLow) {
        // The cap runs from 45% to 90% of the rectangle toward the chin. With as = 0 and ae = 200
        // this gives u0 = 90 and u1 = 180. The other branch mirrors it.
        u0 = Clamp(as + Part(0.45, alen), 0, alongMax - 1);
        u1 = Clamp(ae - Part(0.1, alen), 0, alongMax);
    } else {
        u0 = Clamp(as + Part(0.1, alen), 0, alongMax - 1);
        u1 = Clamp(ae - Part(0.45, alen), 0, alongMax);
    }
    __tag_rect box = alongX ? __tag_rect{u0, k0, u1, k1} : __tag_rect{k0, u0, k1, u1};
    // Too narrow for a curve, and the division by hw * hw below would fail. The box is returned
    // with nothing drawn.
    if (hw <= 0) {
        return box;
    }
    // Curvature in Q12, chosen so that the curve has its tip at the chin end on the centre line
    // and reaches the other end at distance hw. For height 90 and hw = 40, z = -90 / 1600 * 4096,
    // cut to -230.
    const float zf = static_cast<float>(chinLow ? u0 - u1 : u1 - u0) / static_cast<float>(hw * hw) * 4096.0f;
    const int64_t z = vdk::TruncClamp(zf, -(1 << 30), 1 << 30);
    for (int32_t v = k0; v < k1; ++v) {
        const int64_t d2 = static_cast<int64_t>(v - cv) * (v - cv);
        for (int32_t u = u0; u < u1; ++u) {
            const bool in = chinLow ? static_cast<int64_t>(u1) * 4096 + d2 * z > static_cast<int64_t>(u) * 4096
                                    : static_cast<int64_t>(u) * 4096 >= static_cast<int64_t>(u0) * 4096 + d2 * z;
            if (in) {
                if (alongX) At(r, u, v) = 255;
                else At(r, v, u) = 255;
            }
        }
    }
    return box;
}

// Colour statistics of the region; a variance below 1 counts as 1, so that a region of one flat
// colour keeps the pixels at its mean instead of losing every pixel.
int32_t RegionStats(const VDK_IMAGE* crop, const VDK_RAWIMG* region, VDK_COLORGAUSS* g) {
    *g = VDK_COLORGAUSS{};
    const int32_t st = vfvideomskd_Regn_Gauss(crop, region, g);
    for (int k = 0; k < 3; ++k) {
        g->var[k] = g->var[k] < 1 ? 1 : g->var[k];
    }
    return st;
}

// Clears region pixels whose colour lies too far from the region's own mean. Squared differences
// are compared with multiples of the variance, so no root is needed. The statistics are taken once
// before the loop, so the order of removal has no effect. The box is exclusive at right and
// bottom.
int32_t Prune(const VDK_IMAGE* crop, VDK_RAWIMG* region, const __tag_rect& box) {
    VDK_COLORGAUSS g;
    const int32_t st = RegionStats(crop, region, &g);
    if (st != 0) {
        return st;
    }
    const int64_t q0 = g.var[0], q1 = g.var[1], q2 = g.var[2];
    if (crop->format == VDK_FMT_YUYV) {
        // The left side is rounded down to an even column, because two neighbouring pixels share
        // their chroma in YUYV.
        for (int32_t y = box.top; y < box.bottom; ++y)
            for (int32_t x = (box.left / 2) * 2; x < box.right; ++x) {
                if (At(region, x, y) != 255) continue;
                int32_t c[3];
                CropColour(crop, x, y, c);
                // The first component gets twice the tolerance of the other two, and values of 9
                // or less are dropped whatever the statistics say.
                const bool stay = Sq(c[0] - g.mean[0]) < 6 * q0 && Sq(c[1] - g.mean[1]) < 3 * q1 &&
                                  Sq(c[2] - g.mean[2]) < 3 * q2 && c[0] > 9;
                if (!stay) At(region, x, y) = 0;
            }
        return 0;
    }
    // The factor for the first component depends on the format. For BGR with variance 100 the
    // limit is 300: a difference of 17 (289) stays, one of 18 (324) is cleared.
    const int64_t k = crop->format == VDK_FMT_BGR888 ? 3 : 4;
    for (int32_t y = box.top; y < box.bottom; ++y)
        for (int32_t x = box.left; x < box.right; ++x) {
            if (At(region, x, y) != 255) continue;
            int32_t c[3];
            CropColour(crop, x, y, c);
            if (Sq(c[0] - g.mean[0]) >= k * q0 || Sq(c[1] - g.mean[1]) >= 3 * q1 || Sq(c[2] - g.mean[2]) >= 3 * q2) {
                At(region, x, y) = 0;
            }
        }
    return 0;
}

// Adds pixels of similar colour in two bands next to the region: b1 on the forehead side, b2
// beyond the chin. The statistics are measured again on the pruned region and serve both bands, so
// pixels added in the first do not shift the limits of the second.
int32_t Grow(const VDK_IMAGE* crop, const VDK_FACEREC* f, VDK_RAWIMG* region, const __tag_rect& rb) {
    VDK_COLORGAUSS g;
    int32_t st = RegionStats(crop, region, &g);
    if (st != 0) {
        return st;
    }
    const int32_t K = rb.left, J = rb.right, L = rb.top, E = rb.bottom;
    const int32_t w = f->right - f->left, h = f->bottom - f->top, roll = f->roll;
    __tag_rect b1, b2;
    // The roll picks which sides the bands lie on. b1 reaches from the face rectangle's edge a
    // fifth into the region, b2 goes three fifths of the face size past it. Upright with region
    // rows 100 to 200 and h = 250: b1 ends at row 120, b2 covers 200 to 350.
    if (roll < 46 || roll > 315) {
        b1 = {K, f->top, J, L + (E - L) / 5};
        b2 = {K, E, J, E + 3 * h / 5};
    } else if (roll <= 135) {
        b1 = {f->left, L, K + (J - K) / 5, E};
        b2 = {J, L, J + 3 * w / 5, E};
    } else if (roll <= 225) {
        b1 = {K, E - (E - L) / 5, J, f->bottom};
        b2 = {K, L - 3 * h / 5, J, L};
    } else {
        b1 = {J - (J - K) / 5, L, f->right, E};
        b2 = {K - 3 * w / 5, L, K, E};
    }
    const bool bgr = crop->format == VDK_FMT_BGR888;
    for (int i = 0; i < 2; ++i) {
        __tag_rect b = i == 0 ? b1 : b2;
        // The bands can leave the crop, above all the one beyond the chin, so they are clamped
        // before use.
        b.left = Clamp(b.left, 0, crop->width - 1);
        b.right = Clamp(b.right, 0, crop->width - 1);
        b.top = Clamp(b.top, 0, crop->height - 1);
        b.bottom = Clamp(b.bottom, 0, crop->height - 1);
        const int64_t q0 = g.var[0];
        // Outside BGR the forehead band is held tighter (2.5 variances) than the chin band (3).
        // The product is formed in 64 bits and capped, as the table below holds 32-bit values.
        const int64_t t0 = bgr ? 2 * q0 : (i == 0 ? vdk::TruncClamp(2.5 * static_cast<double>(q0), 0, 0x7FFFFFFF) : 3 * q0);
        // Layout expected by both grow functions: three means, then three limits for the squared
        // differences.
        const int32_t stats[6] = {g.mean[0], g.mean[1], g.mean[2], static_cast<int32_t>(t0 > 0x7FFFFFFF ? 0x7FFFFFFF : t0),
                                  2 * g.var[1], 2 * g.var[2]};
        st = crop->format == VDK_FMT_YUYV ? vfvideomskd_GrowRegion_YUYV(crop, &b, stats, region)
                                          : vfvideomskd_GrowRegion_3Chnls(crop, &b, stats, region);
        if (st != 0) {
            return st;
        }
    }
    return 0;
}

// Band marking shared by the two cross trimaps: edge pixels mark `edgeRows` rows / `edgeCols` columns
// inward, inner boundary pixels a cross of `arm`.
int32_t Band(MMemMgr memory, VDK_RAWIMG* region, int32_t edgeRows, int32_t edgeCols, int32_t arm) {
    // Marks go into a copy while the tests read the untouched region. Written in place, a fresh
    // 128 would make the next pixel look like a boundary and the band would spread.
    VDK_RAWIMG* out = vfvideomskd_CopyImg(memory, region);
    if (out == nullptr) {
        return VDK_ERR_NOMEM;
    }
    const int32_t W = region->width, H = region->height;
    // Region pixels on the image border have no outer neighbour to compare with, so they get a
    // straight band inward instead of a cross.
    for (int32_t x = 0; x < W; ++x) {
        if (At(region, x, 0) == 255)
            for (int32_t k = 0; k < edgeRows && k < H; ++k) At(out, x, k) = 128;
        if (At(region, x, H - 1) == 255)
            for (int32_t k = 0; k < edgeRows && k < H; ++k) At(out, x, H - 1 - k) = 128;
    }
    for (int32_t y = 0; y < H; ++y) {
        if (At(region, 0, y) == 255)
            for (int32_t k = 0; k < edgeCols && k < W; ++k) At(out, k, y) = 128;
        if (At(region, W - 1, y) == 255)
            for (int32_t k = 0; k < edgeCols && k < W; ++k) At(out, W - 1 - k, y) = 128;
    }
    // Border pixels are left out, so the four neighbours read below exist.
    for (int32_t y = 1; y < H - 1; ++y)
        for (int32_t x = 1; x < W - 1; ++x) {
            if (At(region, x, y) != 255) continue;
            // Four region neighbours mean an inner pixel, which marks nothing itself.
            if (At(region, x - 1, y) == 255 && At(region, x + 1, y) == 255 && At(region, x, y - 1) == 255 &&
                At(region, x, y + 1) == 255)
                continue;
            // The cross reaches both ways, so background within the arm becomes 128 as well as
            // region. An arm of 0 marks just the boundary pixel.
            for (int32_t k = -arm; k <= arm; ++k) {
                if (x + k >= 0 && x + k < W) At(out, x + k, y) = 128;
                if (y + k >= 0 && y + k < H) At(out, x, y + k) = 128;
            }
        }
    // The caller's image keeps its buffer and receives the result, so pointers to it stay valid.
    std::memcpy(region->data, out->data, static_cast<size_t>(region->imageSize));
    vfvideomskd_ReleaseImg(memory, &out);
    return 0;
}

bool Valid8(const VDK_RAWIMG* r) { return r != nullptr && r->data != nullptr && r->depth == 8; }

}  // namespace

extern "C" {

// Builds the start region for a crop of the same size: draw a shape, clear pixels of foreign
// colour, then grow. The region is overwritten with 0 and 255, and the first non-zero status is
// returned.
int32_t vfvideomskd_Init_Face_Rgn(MMemMgr memory, const VDK_IMAGE* crop, const VDK_FACEREC* face, VDK_RAWIMG* region) {
    if (crop == nullptr || face == nullptr || !Valid8(region) || crop->plane[0] == nullptr) {
        return VDK_ERR_NULL;
    }
    if (region->width != crop->width || region->height != crop->height) {
        return VDK_ERR_PARAM;
    }
    // Polygon and Cap set pixels to 255 and count on a zero background.
    std::memset(region->data, 0, static_cast<size_t>(region->imageSize));
    const int32_t W = region->width, H = region->height;
    // Another point count is no error; it falls back to the cap drawn from the rectangle.
    const bool points = face->points != nullptr && (face->pointCount == 16 || face->pointCount == 95);
    __tag_rect box;  // [left, right) x [top, bottom)
    if (points && face->pointCount == 95) {
        PexPoint* p = static_cast<PexPoint*>(Alloc(memory, sizeof(PexPoint) * 95));
        if (p == nullptr) {
            return VDK_ERR_NOMEM;
        }
        // The points are moved below, so the work is done on a copy and the caller's face stays as
        // it was.
        std::memcpy(p, face->points, sizeof(PexPoint) * 95);
        // Pulls points k and 18 - k toward one another by about 5% of their distance (3276 /
        // 65536); point 9 has no partner and stays. For x = 100 and 300 the shift is 9, giving 109
        // and 291.
        for (int k = 0; k <= 8; ++k) {
            PexPoint& a = p[k];
            PexPoint& b = p[18 - k];
            const int32_t mx = static_cast<int32_t>((static_cast<int64_t>(b.x - a.x) * 3276) >> 16);
            const int32_t my = static_cast<int32_t>((static_cast<int64_t>(b.y - a.y) * 3276) >> 16);
            a = {Clamp(a.x + mx, 0, W - 1), Clamp(a.y + my, 0, H - 1)};
            b = {Clamp(b.x - mx, 0, W - 1), Clamp(b.y - my, 0, H - 1)};
        }
        PexPoint poly[20];
        for (int i = 0; i < 19; ++i) poly[i] = p[i];
        poly[19] = p[0];
        const __tag_rect pb = Polygon(region, poly, 20);
        // Polygon returns an inclusive box, while Prune and Grow expect right and bottom to be
        // exclusive.
        box = {pb.left, pb.top, pb.right + 1, pb.bottom + 1};
        Free(memory, p);
    } else if (points) {
        const PexPoint* p = face->points;
        auto dist = [](PexPoint a, PexPoint b) {
            const float dx = static_cast<float>(a.x - b.x), dy = static_cast<float>(a.y - b.y);
            return vdk::TruncClamp(FSQRT(dx * dx + dy * dy), 0, 1 << 28);
        };
        // Compares the width at points 12 and 13 with that at 8 and 10, and moves the narrower
        // pair outward by 0.75 of half the difference. A = 100 and B = 60 give f = 15. If B is
        // larger, f is negative and the pair moves inward.
        const int32_t A = dist(p[12], p[13]), B = dist(p[8], p[10]);
        const int32_t f = Part(0.75, (A - B) / 2);
        const PexPoint mid = {(p[8].x + p[10].x) / 2, (p[8].y + p[10].y) / 2};
        // Scales the half vector from the middle to point 8 down to a length near f. The + 1 keeps
        // the divisor above zero when points 8 and 10 coincide. With a half vector of -30 and f =
        // 15: -30 * 15 / 31 = -14.
        const PexPoint d = {(p[8].x - mid.x) * f / (B / 2 + 1), (p[8].y - mid.y) * f / (B / 2 + 1)};
        auto clampPt = [&](PexPoint q) { return PexPoint{Clamp(q.x, 0, W - 1), Clamp(q.y, 0, H - 1)}; };
        const PexPoint u2 = clampPt({p[8].x + d.x, p[8].y + d.y});
        const PexPoint u6 = clampPt({p[10].x - d.x, p[10].y - d.y});
        // Halfway between the widened point and point 14, pushed out by 0.4 of d, so that the
        // lower contour bulges instead of running straight.
        const PexPoint u3 = clampPt({vdk::TruncClamp((u2.x + p[14].x) / 2 + 0.4 * d.x, -(1 << 28), 1 << 28),
                                     vdk::TruncClamp((u2.y + p[14].y) / 2 + 0.4 * d.y, -(1 << 28), 1 << 28)});
        const PexPoint u5 = clampPt({vdk::TruncClamp((u6.x + p[14].x) / 2 - 0.4 * d.x, -(1 << 28), 1 << 28),
                                     vdk::TruncClamp((u6.y + p[14].y) / 2 - 0.4 * d.y, -(1 << 28), 1 << 28)});
        // Point 0 comes again at the end because Polygon joins successive points and does not
        // close the shape itself.
        const PexPoint poly[10] = {p[0], p[12], u2, u3, p[14], u5, u6, p[13], p[7], p[0]};
        const __tag_rect pb = Polygon(region, poly, 10);
        box = {pb.left, pb.top, pb.right + 1, pb.bottom + 1};
    } else {
        box = Cap(region, face);
    }
    const int32_t fmt = crop->format;
    // Checked after drawing, so on this error the region still holds the unpruned shape.
    if (fmt != VDK_FMT_BGR888 && fmt != VDK_FMT_YUV && fmt != VDK_FMT_YUYV) {
        return VDK_ERR_FORMAT;
    }
    // Pruning goes first, since Grow takes its means and limits from what is left in the region.
    int32_t st = Prune(crop, region, box);
    if (st == 0) {
        st = Grow(crop, face, region, box);
    }
    return st;
}

// Sets pixels in the box whose three squared differences from the means s[0..2] lie below s[3..5].
// Pixels are judged alone, without regard to neighbours, and none are cleared. Right and bottom
// are exclusive.
int32_t vfvideomskd_GrowRegion_3Chnls(const VDK_IMAGE* image, const __tag_rect* b, const int32_t* s, VDK_RAWIMG* region) {
    if (image == nullptr || b == nullptr || s == nullptr || !Valid8(region) || image->plane[0] == nullptr) {
        return VDK_ERR_NULL;
    }
    if (image->format != VDK_FMT_BGR888 && image->format != VDK_FMT_YUV) {
        return VDK_ERR_FORMAT;
    }
    // Clamping both ends to the region size makes a box wholly outside it an empty loop.
    const int32_t x1 = Clamp(b->right, 0, region->width), y1 = Clamp(b->bottom, 0, region->height);
    for (int32_t y = Clamp(b->top, 0, region->height); y < y1; ++y)
        for (int32_t x = Clamp(b->left, 0, region->width); x < x1; ++x) {
            if (At(region, x, y) == 255) continue;
            int32_t c[3];
            CropColour(image, x, y, c);
            if (Sq(c[0] - s[0]) < s[3] && Sq(c[1] - s[1]) < s[4] && Sq(c[2] - s[2]) < s[5]) At(region, x, y) = 255;
        }
    return 0;
}

// YUYV counterpart of the function above, with the same table s. Here a difference equal to the
// limit still counts, and the left side starts on an even column to take whole pixel pairs.
int32_t vfvideomskd_GrowRegion_YUYV(const VDK_IMAGE* image, const __tag_rect* b, const int32_t* s, VDK_RAWIMG* region) {
    if (image == nullptr || b == nullptr || s == nullptr || !Valid8(region) || image->plane[0] == nullptr) {
        return VDK_ERR_NULL;
    }
    if (image->format != VDK_FMT_YUYV) {
        return VDK_ERR_FORMAT;
    }
    const int32_t x1 = Clamp(b->right, 0, region->width), y1 = Clamp(b->bottom, 0, region->height);
    for (int32_t y = Clamp(b->top, 0, region->height); y < y1; ++y)
        for (int32_t x = (Clamp(b->left, 0, region->width) / 2) * 2; x < x1; ++x) {
            if (At(region, x, y) == 255) continue;
            int32_t c[3];
            CropColour(image, x, y, c);
            // Pixels with a first component of 10 or less are refused even if they match, which
            // keeps near-black out of the region.
            if (Sq(c[1] - s[1]) <= s[4] && Sq(c[0] - s[0]) <= s[3] && Sq(c[2] - s[2]) <= s[5] && c[0] > 10) {
                At(region, x, y) = 255;
            }
        }
    return 0;
}

int32_t vfvideomskd__BandWidth3(MMemMgr memory, VDK_RAWIMG* region) {
    if (!Valid8(region)) {
        return VDK_ERR_NULL;
    }
    if (region->width < 5 || region->height < 5) {
        return VDK_ERR_PARAM;
    }
    return Band(memory, region, 5, 5, 4);
}

// Band width set by the caller, which must be smaller than both image sides. With n = 0 the cross
// shrinks to the boundary pixel, the top and bottom edges still mark one row, and the left and
// right edges mark nothing.
int32_t vfvideomskd__BandWidth2(MMemMgr memory, VDK_RAWIMG* region, int32_t n) {
    if (!Valid8(region)) {
        return VDK_ERR_NULL;
    }
    if (n < 0 || n >= region->width || n >= region->height) {
        return VDK_ERR_PARAM;
    }
    return Band(memory, region, n + 1, n, n);
}

// Makes the trimap from a distance map instead of crosses, so the band follows the contour by
// distance. The region is rewritten in place once the distances are known.
int32_t vfvideomskd__BandWidth(MMemMgr memory, VDK_RAWIMG* region, int32_t n) {
    if (!Valid8(region)) {
        return VDK_ERR_NULL;
    }
    VDK_RAWIMG* d = vfvideomskd_CreateImg(memory, region->width, region->height, 32, 1);
    if (d == nullptr) {
        return VDK_ERR_NOMEM;
    }
    vfvideomskd_CalcSignedDistance(region, d, 255);
    for (int32_t y = 0; y < region->height; ++y)
        for (int32_t x = 0; x < region->width; ++x) {
            // The distance image has 32-bit elements, so its rows are read through a cast and not
            // through At.
            const int32_t v = reinterpret_cast<int32_t*>(d->rows[y])[x];
            // Large positive distances become background and large negative ones region. With n =
            // 3: 4 gives 0, 3 and -2 give 128, -3 gives 255.
            At(region, x, y) = v > n ? 0 : (v > -n ? 128 : 255);
        }
    vfvideomskd_ReleaseImg(memory, &d);
    return 0;
}

// Clears the region and draws a cap between rows s and e, with its tip at the bottom on the middle
// column of a and b. The optional box is written before clipping, so it can reach outside the
// image.
void vfvideomskd_Parabola(int32_t s, int32_t e, int32_t a, int32_t b, VDK_RAWIMG* region, __tag_rect* box) {
    if (!Valid8(region)) {
        return;
    }
    std::memset(region->data, 0, static_cast<size_t>(region->imageSize));
    // A sixth is cut from both sides: a = 0 and b = 120 give columns 20 to 100. The curve below
    // still uses the full width, so the cap ends in steep cut sides.
    const __tag_rect bx = {a + (b - a) / 6, s, b - (b - a) / 6, e};
    if (box != nullptr) *box = bx;
    // The top fifth of the rows is filled over the whole box width, whatever the curve says.
    const int32_t g = (e - s) / 5, cx = (a + b) >> 1;
    const int64_t den = static_cast<int64_t>(a - cx) * (a - cx);
    // Negative Q16 curvature; 0 when a and b meet, which avoids the division. For s = 100, e = 200
    // and half width 50 it is -2621, so a column 30 off centre is filled down to row 164.
    const int64_t h = den > 0 ? vdk::TruncClamp(static_cast<float>(s - e) / static_cast<float>(den) * 65536.0f, -(1 << 30), 1 << 30) : 0;
    const int32_t x0 = Clamp(bx.left, 0, region->width - 1), x1 = Clamp(bx.right, -1, region->width - 1);
    for (int32_t y = Clamp(s, 0, region->height); y < Clamp(e, 0, region->height); ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const bool in = y < s + g || h * (static_cast<int64_t>(x - cx) * (x - cx)) >= static_cast<int64_t>(y - e) * 65536;
            if (in) At(region, x, y) = 255;
        }
}

// Prior from fixed shares of the face rectangle: rows 40% to 85%, columns a sixth to 85%. A 120 x
// 200 rectangle at the origin gives rows 80 to 170 and columns 20 to 102, which Parabola trims to
// a box of 33 to 89.
int32_t vfvideomskd_Generate_Prior_Map5(const __tag_rect* r, VDK_RAWIMG* region, __tag_rect* box) {
    if (r == nullptr || !Valid8(region) || box == nullptr) {
        return VDK_ERR_NULL;
    }
    const int32_t w = r->right - r->left, h = r->bottom - r->top;
    vfvideomskd_Parabola(r->top + Part(0.4, h), r->top + Part(0.85, h), r->left + w / 6, r->left + Part(0.85, w), region, box);
    return 0;
}

// Fits the cap to an existing mask: finds its side columns and top row, corrects width and centre
// to plausible values, then has Parabola draw it. The search runs in mask coordinates; ox and oy
// move the result into the region.
void vfvideomskd_Generate_Prior_Map4(int32_t ox, int32_t oy, const VDK_RAWIMG* mask, VDK_RAWIMG* region, __tag_rect* box) {
    if (!Valid8(mask) || !Valid8(region)) {
        return;
    }
    const int32_t W = mask->width, H = mask->height;
    auto colFraction = [&](int32_t c, bool full) {  // Q16 fraction of non-255 (or 255) pixels in a strip
        int64_t n = 0, t = 0;
        // Three neighbouring columns are counted together, which evens out single noisy pixels.
        // Columns outside the mask do not enter the total.
        for (int32_t x = c - 1; x <= c + 1; ++x)
            for (int32_t y = 0; y < H; ++y) {
                if (x < 0 || x >= W) continue;
                ++t;
                n += full ? At(mask, x, y) == 255 : At(mask, x, y) != 255;
            }
        return t > 0 ? n * 65536 / t : 0;
    };
    auto rowFraction = [&](int32_t r, int32_t f, int32_t g, bool full) {
        int64_t n = 0, t = 0;
        for (int32_t y = r - 1; y <= r + 1; ++y)
            for (int32_t x = f; x <= g; ++x) {
                if (y < 0 || y >= H || x < 0 || x >= W) continue;
                ++t;
                n += full ? At(mask, x, y) == 255 : At(mask, x, y) != 255;
            }
        return t > 0 ? n * 65536 / t : 0;
    };
    int32_t i = 1, j = W - 2;
    // Moves inward while more than about 80% of the strip is not 255 (52427 / 65536), at most to a
    // quarter of the width.
    for (; i < W / 4; ++i)
        if (colFraction(i, false) <= 52427) break;
    for (; j > 3 * W / 4; --j)
        if (colFraction(j, false) < 52428) break;
    // Limits the left column to W/8 to W/6 and the right one to 5W/6 to 7W/8. For W = 240 that is
    // 30 to 40 and 200 to 210.
    const int32_t f = (i > W / 8 ? i : W / 8) < W / 6 ? (i > W / 8 ? i : W / 8) : W / 6;
    const int32_t g = (j < 7 * W / 8 ? j : 7 * W / 8) > 5 * W / 6 ? (j < 7 * W / 8 ? j : 7 * W / 8) : 5 * W / 6;
    int32_t l = 1;
    // Looks for the first row strip that is more than about 90% filled between f and g. The clamp
    // then holds it within 30% to 50% of the height.
    for (; l < H / 2; ++l)
        if (rowFraction(l, f, g, true) > 58982) break;
    l = Clamp(l, Part(0.3, H), Part(0.5, H));
    // True if the 3 x 3 block with (x, y) in the middle of its top row is fully 255. A block
    // reaching over the edge fails.
    auto run3 = [&](int32_t x, int32_t y) {
        for (int32_t dy = 0; dy < 3; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= W || yy >= H || At(mask, xx, yy) != 255) return false;
            }
        return true;
    };
    // Rows go first: the search ends in the topmost row that holds a full block, even if a lower
    // row has one further out.
    int32_t E = -1, D = -1;
    for (int32_t y = l; y <= H / 2 + 2 && E < 0; ++y)
        for (int32_t x = f; x <= W / 2 && E < 0; ++x)
            if (run3(x, y)) E = x;
    for (int32_t y = l; y <= H / 2 + 2 && D < 0; ++y)
        for (int32_t x = g; x >= W / 2 && D < 0; --x)
            if (run3(x, y)) D = x;
    // One missing side discards both, so that the fallback is symmetric.
    if (E < 0 || D < 0) {
        E = W / 8;
        D = W - W / 8;
    }
    const int32_t minW = 3 * W / 5;
    // The side farther from the middle column stays and the nearer one is moved out to reach the
    // minimum width. With W = 100, E = 40 and D = 80, E becomes 20.
    if (D - E < minW) {
        if (W / 2 - E < D - W / 2) E = D - minW;  // keep the side nearer the centre
        else D = E + minW;
    }
    const int32_t c = (E + D) / 2;
    // Shifts both sides equally, so the width is kept and the centre lands within 15/32 to 17/32
    // of W. For W = 320 a centre of 140 is moved to 150.
    const int32_t shift = c < 15 * W / 32 ? 15 * W / 32 - c : (c > 17 * W / 32 ? 17 * W / 32 - c : 0);
    E += shift;
    D += shift;
    int32_t m = H - 2;
    for (; m > 4 * H / 5; --m)
        if (rowFraction(m, f, g, false) < 55705) break;
    const int32_t mm = (4 * H / 5 < m ? 4 * H / 5 : m);
    vfvideomskd_Parabola(oy + l, oy + (mm > 9 * H / 10 ? mm : 9 * H / 10), ox + E, ox + D, region, box);
}

// Carries the previous mask over to the current frame, shifted sideways. Pixels that are 255 in
// cur stay 0 in the result. The caller owns the returned image and must release it; null reports
// bad input or a failed step.
VDK_RAWIMG* vfvideomskd__GetProbalMask_byPre(MMemMgr memory, const __tag_rect* rect, const VDK_RAWIMG* prev,
                                             const VDK_RAWIMG* cur) {
    if (rect == nullptr || !Valid8(prev) || !Valid8(cur) || prev->width != cur->width || prev->height != cur->height) {
        return nullptr;
    }
    const int32_t W = cur->width, H = cur->height;
    VDK_RAWIMG* out = vfvideomskd_CreateImg(memory, W, H, 8, 1);
    VDK_RAWIMG* eroded = vfvideomskd_CopyImg(memory, prev);
    if (out == nullptr || eroded == nullptr || vfvideomskd_Erosion_cross(memory, eroded, 5) != 0) {
        vfvideomskd_ReleaseImg(memory, &out);
        vfvideomskd_ReleaseImg(memory, &eroded);
        return nullptr;
    }
    int64_t sx = 0, n = 0;
    // Box of the zero pixels of cur. It starts inverted, and a right side still at -1 later shows
    // that none were found.
    __tag_rect zb = {W, H, -1, -1};
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            if (At(prev, x, y) != 0) {
                sx += x;
                ++n;
            }
            if (At(cur, x, y) == 0) {
                zb.left = x < zb.left ? x : zb.left;
                zb.right = x > zb.right ? x : zb.right;
                zb.top = y < zb.top ? y : zb.top;
                zb.bottom = y > zb.bottom ? y : zb.bottom;
            }
        }
    // Shift from the current box centre to the mean column of the previous mask. Mean 110 and box
    // 40 to 160 give v = 10, so column 100 reads the old column 110. Without pixels on either side
    // there is no shift.
    const int32_t v = n > 0 && zb.right >= 0 ? static_cast<int32_t>(sx / n) - (zb.left + zb.right) / 2 : 0;
    // Rows common to the zero box and the rectangle, inclusive. An empty box leaves y1 at -1 or
    // lower, so nothing is copied.
    const int32_t y0 = zb.top > rect->top ? zb.top : rect->top, y1 = zb.bottom < rect->bottom ? zb.bottom : rect->bottom;
    for (int32_t y = y0 < 0 ? 0 : y0; y <= y1 && y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (At(cur, x, y) != 255) At(out, x, y) = At(prev, Clamp(x + v, 0, W - 1), y);
    // Second pass over the full height: pixels still 0 that lie deep inside the shifted old mask
    // are marked 128, undecided. Testing the eroded copy keeps its uncertain rim out.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (At(cur, x, y) == 0 && At(out, x, y) == 0 && At(eroded, Clamp(x + v, 0, W - 1), y) == 255) At(out, x, y) = 128;
    vfvideomskd_ReleaseImg(memory, &eroded);
    return out;
}

// Derives the start region from the previous mask: copy, shrink, then drop pixels by their colour
// statistics in YUV. Old content of region is replaced; prev is left alone.
int32_t vfvideomskd_GetInitRegionByPre(MMemMgr memory, const VDK_RAWIMG* bgr, const VDK_RAWIMG* prev, VDK_RAWIMG* region) {
    if (!Valid8(bgr) || !Valid8(prev) || !Valid8(region) || bgr->channels < 3) {
        return VDK_ERR_NULL;
    }
    if (prev->width != region->width || prev->height != region->height || bgr->width != region->width ||
        bgr->height != region->height) {
        return VDK_ERR_PARAM;
    }
    VDK_RAWIMG* yuv = vfvideomskd_CreateImg(memory, bgr->width, bgr->height, 8, 3);
    if (yuv == nullptr) {
        return VDK_ERR_NOMEM;
    }
    for (int32_t y = 0; y < bgr->height; ++y) {
        // Converted one row at a time, hence the height of 1.
        vfvideomskd_BGRIMG2YUV(bgr->rows[y], bgr->widthStep, yuv->rows[y], yuv->widthStep, bgr->width, 1);
        for (int32_t x = 0; x < region->width; ++x) At(region, x, y) = At(prev, x, y);
    }
    // Shrinking comes before the colour step, so that rim pixels which may already show background
    // do not enter its statistics.
    int32_t st = vfvideomskd_Erosion_cross(memory, region, 2);
    if (st == 0) st = vfvideomskd_RemoveReg_byGauss_YUV(yuv, region, 2);
    vfvideomskd_ReleaseImg(memory, &yuv);
    return st;
}

// Fills gaps in the current mask that the previous one, moved to the same centre, had covered.
// Pixels are added and none are removed.
int32_t vfvideomskd_ModifyMaskByPreMask(MMemMgr memory, const VDK_RAWIMG* prev, VDK_RAWIMG* cur) {
    if (!Valid8(prev) || !Valid8(cur)) {
        return VDK_ERR_NULL;
    }
    if (prev->width != cur->width || prev->height != cur->height) {
        return VDK_ERR_PARAM;
    }
    int32_t px, py, cx, cy;
    vfvideomskd_GetMaskCenter(prev, 255, &px, &py);
    vfvideomskd_GetMaskCenter(cur, 255, &cx, &cy);
    // A negative centre is taken as a mask without 255 pixels. There is nothing to align then, so
    // cur is left unchanged and this counts as success.
    if (px < 0 || cx < 0) {
        return 0;
    }
    const int32_t W = cur->width, H = cur->height, dx = cx - px, dy = cy - py;
    VDK_RAWIMG* diff = vfvideomskd_CreateImg(memory, W, H, 8, 1);
    VDK_RAWIMG* values = vfvideomskd_CreateImg(memory, W, H, 32, 1);
    VDK_RAWIMG* labels = vfvideomskd_CreateImg(memory, W, H, 32, 1);
    // Common exit that releases the three work images, also when one of them could not be created.
    auto finish = [&](int32_t st) {
        vfvideomskd_ReleaseImg(memory, &diff);
        vfvideomskd_ReleaseImg(memory, &values);
        vfvideomskd_ReleaseImg(memory, &labels);
        return st;
    };
    if (diff == nullptr || values == nullptr || labels == nullptr) {
        return finish(VDK_ERR_NOMEM);
    }
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // Looks back by the movement of the centre: if it went from 50 to 60, pixel 70 is
            // compared with the old pixel 60. Positions from outside count as 0.
            const int32_t sx = x - dx, sy = y - dy;
            const int32_t moved = (sx >= 0 && sy >= 0 && sx < W && sy < H) ? At(prev, sx, sy) : 0;
            At(diff, x, y) = At(cur, x, y) < moved ? static_cast<uint8_t>(moved) : 0;
        }
    // Has to run before the labelling, so that what it erases does not become a candidate region.
    vfvideomskd_Line_Erase2(diff, 5);
    __tag_rect bound;
    vfvideomskd_Get_BoundRect(cur, &bound);
    // The mask's box may grow by 4 columns on both sides but not in height. A patch must cover
    // less than a fifth of this box: 100 x 100 pixels widen to 108 x 100, so the cap is 2160.
    const __tag_rect wide = {bound.left - 4, bound.top, bound.right + 4, bound.bottom};
    const int64_t cap = static_cast<int64_t>(wide.right - wide.left + 1) * (wide.bottom - wide.top + 1) / 5;
    vfvideomskd_U1to_I32(diff, values);
    VDK_REGION* regions = nullptr;
    const int32_t n = vfvideomskd_Connectivity_labeling2(memory, values, 0, labels, &regions);
    for (int32_t i = 0; i < n; ++i) {
        const VDK_REGION& g = regions[i];
        // A patch reaching out of the widened box, or too large, is more likely real movement than
        // a gap.
        if (g.minX < wide.left || g.maxX > wide.right || g.minY < wide.top || g.maxY > wide.bottom || g.area >= cap) continue;
        // Boxes of different patches can overlap, so the label decides for each pixel.
        for (int32_t y = g.minY; y <= g.maxY; ++y)
            for (int32_t x = g.minX; x <= g.maxX; ++x)
                if (reinterpret_cast<int32_t*>(labels->rows[y])[x] == g.label) At(cur, x, y) = 255;
    }
    Free(memory, regions);
    // A negative count is an error code; the loop above does not run for it and the code is passed
    // on.
    return finish(n < 0 ? n : 0);
}

// Fills the columns under the contour of points 1 to 17 and prunes the result by colour. The
// points in p are changed for the caller too, and region is not cleared first, so earlier marks
// remain.
int32_t vfvideomskd_InitRegion_By95pts(MMemMgr, const VDK_RAWIMG* image, VDK_RAWIMG* region, int32_t,
                                       PexPoint* p, __tag_rect* box) {
    if (!Valid8(image) || !Valid8(region) || p == nullptr || box == nullptr) {
        return VDK_ERR_NULL;
    }
    for (int k = 0; k <= 8; ++k) {
        // A twentieth of the distance, in x alone: 200 pixels apart means 10 from both sides.
        const int32_t m = (p[18 - k].x - p[k].x) / 20;
        p[k].x += m;
        p[18 - k].x -= m;
    }
    *box = {p[1].x, p[1].y, p[17].x, p[9].y};
    const int32_t W = region->width, H = region->height;
    for (int32_t x = Clamp(p[1].x, 0, W - 1); x <= Clamp(p[17].x, 0, W - 1); ++x) {
        int32_t cy = -1;  // contour y over this column, points 1..17
        for (int k = 1; k < 17 && cy < 0; ++k) {
            const PexPoint a = p[k], b = p[k + 1];
            if ((a.x <= x && x <= b.x) || (b.x <= x && x <= a.x)) {
                // Linear interpolation on the first segment that covers the column: from (10,50)
                // to (20,80), x = 15 gives 65. A vertical segment has no slope, so its lower end
                // is taken.
                cy = a.x == b.x ? (a.y > b.y ? a.y : b.y) : a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
            }
        }
        if (cy < 0) continue;
        // Fills from the height of point 1 down to the contour, and not past point 9.
        for (int32_t y = Clamp(p[1].y, 0, H); y < Clamp(p[9].y, 0, H); ++y)
            if (y < cy) At(region, x, y) = 255;
    }
    return vfvideomskd_RemoveRegion_ByGauss(image, region, 1);
}

// Joins a rectangle over the upper part with a parabola ending at point 14, then prunes by colour.
// The rectangle argument just serves to reject faces wholly outside the image. Earlier marks in
// region remain.
int32_t vfvideomskd_InitRegion_By16pts(const VDK_RAWIMG* image, VDK_RAWIMG* region, const __tag_rect* rect,
                                       const PexPoint* p, __tag_rect* box) {
    if (!Valid8(image) || !Valid8(region) || rect == nullptr || p == nullptr || box == nullptr) {
        return VDK_ERR_NULL;
    }
    const int32_t W = region->width, H = region->height;
    if (rect->right <= 0 || rect->bottom <= 0 || rect->left >= W || rect->top >= H) {
        return VDK_ERR_PARAM;
    }
    // Side limits lie a fifth of the way from point 0 to 3 and from point 7 to 4. The loops sort
    // the limits, so swapped points still give a valid range.
    const int32_t bx0 = p[0].x + (p[3].x - p[0].x) / 5, bx1 = p[7].x - (p[7].x - p[4].x) / 5;
    const int32_t by0 = p[15].y, by1 = p[3].y + (p[3].y - p[2].y) / 3;
    for (int32_t y = Clamp(by0 < by1 ? by0 : by1, 0, H); y < Clamp(by0 < by1 ? by1 : by0, 0, H); ++y)
        for (int32_t x = Clamp(bx0 < bx1 ? bx0 : bx1, 0, W); x < Clamp(bx0 < bx1 ? bx1 : bx0, 0, W); ++x) At(region, x, y) = 255;
    // The smaller distance from point 14 to points 12 and 13, so the curve stays within both
    // sides, less a sixth of the step from point 0 to 3. Distances 60 and 55 with a step of 30
    // give 50.
    int32_t hw = (p[13].x - p[14].x) < (p[14].x - p[12].x) ? (p[13].x - p[14].x) : (p[14].x - p[12].x);
    hw -= (p[3].x - p[0].x) / 6;
    hw = hw < 0 ? -hw : hw;
    const int32_t r0 = p[3].y + (p[3].y - p[2].y) / 2, r1 = p[14].y;
    // Needs a width to divide by and a tip below the start row; otherwise the rectangle stands
    // alone.
    if (hw > 0 && r1 > r0) {
        // Curvature in Q12 that brings the curve from the tip r1 up to about r0 at distance hw. A
        // height of 50 and hw = 50 give 204800 / 2500 = 81.
        const int64_t z = (static_cast<int64_t>(r1 - r0) << 12) / (static_cast<int64_t>(hw) * hw);
        for (int32_t y = Clamp(r0, 0, H); y < Clamp(r1, 0, H); ++y)
            for (int32_t x = Clamp(p[14].x - hw, 0, W); x <= Clamp(p[14].x + hw, -1, W - 1); ++x) {
                const int64_t d = x - p[14].x;
                if ((static_cast<int64_t>(y) << 12) < (static_cast<int64_t>(r1) << 12) - d * d * z) At(region, x, y) = 255;
            }
    }
    *box = {p[14].x - hw, by0 < by1 ? by0 : by1, p[14].x + hw + 1, p[14].y};
    return vfvideomskd_RemoveRegion_ByGauss(image, region, 1);
}

// Grows the region by colour in BGR, first below it and then above, where the upper area depends
// on the point layout. Layouts 16 and 95 need p; other values use the rectangles.
int32_t vfvideomskd_Extend_InitRegion(const VDK_RAWIMG* bgr, VDK_RAWIMG* region, const __tag_rect* f,
                                      const __tag_rect* rb, int32_t layout, const PexPoint* p) {
    if (!Valid8(bgr) || !Valid8(region) || f == nullptr || rb == nullptr || bgr->channels < 3 ||
        ((layout == 16 || layout == 95) && p == nullptr)) {
        return VDK_ERR_NULL;
    }
    VDK_COLORGAUSS g;
    // Measured once before growing, so the first area does not influence the second. With a
    // variance of 0 in a channel the strict comparison below adds nothing.
    const int32_t st = vfvideomskd_Region_Gaussian_BGR(bgr, region, 255, &g);
    if (st != 0) {
        return st;
    }
    const int32_t W = region->width, H = region->height;
    auto grow = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t k0, int64_t k1, int64_t k2) {
        for (int32_t y = Clamp(y0, 0, H); y < Clamp(y1, 0, H); ++y)
            for (int32_t x = Clamp(x0, 0, W); x < Clamp(x1, 0, W); ++x) {
                const uint8_t* c = bgr->rows[y] + x * bgr->channels;
                if (Sq(c[0] - g.mean[0]) < k0 * g.var[0] && Sq(c[1] - g.mean[1]) < k1 * g.var[1] &&
                    Sq(c[2] - g.mean[2]) < k2 * g.var[2])
                    At(region, x, y) = 255;
            }
    };
    const int32_t fh = f->bottom - f->top;
    // One face height below the region, cut off at the image edge.
    grow(rb->left, rb->bottom, rb->right, rb->bottom + fh, 6, 3, 3);
    int32_t x0, x1, y0, y1;
    if (layout == 16) {
        // Starts one and a half steps above point 2: rows 100 and 120 for points 2 and 3 give 70,
        // and the area ends at 120.
        y0 = vdk::TruncClamp(p[2].y - 1.5 * (p[3].y - p[2].y), 0, 1 << 28);
        y1 = p[3].y;
        x0 = (p[1].x + p[2].x) / 2;
        x1 = (p[5].x + p[6].x) / 2;
    } else if (layout == 95) {
        // Mirrors the row of point 45 about point 21: rows 110 and 80 give 50.
        y0 = 2 * p[21].y - p[45].y;
        y1 = p[64].y;
        x0 = p[20].x;
        x1 = p[33].x;
    } else {
        y0 = f->top - fh / 5;
        y1 = rb->top;
        x0 = rb->left;
        x1 = rb->right;
    }
    // The second and third channel are held tighter here (2 variances) than below the region (3).
    grow(x0, y0 < 0 ? 0 : y0, x1, y1, 6, 2, 2);
    return 0;
}

}  // extern "C"
