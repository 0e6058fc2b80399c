// Final region filter: line erasers guided by a face box, the main region and the regions that may
// belong to it, and a clean-up of lone border pixels.
#include <cstring>

#include "vdk_internal.h"

using vdk::AllocZero;
using vdk::Free;

namespace {

// Cleans a mask in place, where 255 means set, so that mostly the face and what belongs to it
// remain. Region_Filter erases short runs, labels the remaining pixels, picks a main region by its
// overlap with the face box and clears the regions whose position does not tie them to it.
// Position tests run on boxes turned by RotateRectPt, so one set of above and below rules serves
// the four roll ranges. Region i, clear[i] and label i + 1 must stay in step, since the final pass
// finds the flag through the label.
inline uint8_t& At(const VDK_RAWIMG* m, int32_t x, int32_t y) { return m->rows[y][x * m->channels]; }

// Row pass then column pass. With a box, short runs outside it (or of length 1) go; without one every
// run of at most `limit` goes. Runs that reach the right or bottom edge always stay.
void EraseRuns(VDK_RAWIMG* m, const __tag_rect* box, int32_t limit) {
    // The column pass runs on the result of the row pass, so pixels erased by rows can shorten or
    // split the column runs.
    const int32_t W = m->width, H = m->height;
    for (int32_t y = 0; y < H; ++y) {
        int32_t x = 0;
        while (x < W) {
            if (At(m, x, y) != 255) {
                ++x;
                continue;
            }
            const int32_t s = x;
            while (x < W && At(m, x, y) == 255) ++x;
            // The run touches the right edge, so its true length is unknown and it stays; nothing
            // follows it in this row.
            if (x >= W) break;
            const int32_t len = x - s;
            // Here x is one past the run. With box->left 10, a run over 8..9 has x = 10 and counts
            // as touching the box, while 7..8 counts as outside. Rows below the box get no test of
            // their own.
            const bool erase = box == nullptr ? len <= limit
                                              : (len == 1 || (len < limit && (s > box->right || x < box->left || y < box->top)));
            if (erase) {
                for (int32_t k = s; k < x; ++k) At(m, k, y) = 0;
            }
        }
    }
    for (int32_t x = 0; x < W; ++x) {
        int32_t y = 0;
        while (y < H) {
            if (At(m, x, y) != 255) {
                ++y;
                continue;
            }
            const int32_t s = y;
            while (y < H && At(m, x, y) == 255) ++y;
            if (y >= H) break;
            const int32_t len = y - s;
            // Only columns beside the box count as outside; in columns that cross it, only single
            // pixels go, even above its top.
            const bool erase = box == nullptr ? len <= limit
                                              : (len == 1 || (len < limit && (x > box->right || x < box->left)));
            if (erase) {
                for (int32_t k = s; k < y; ++k) At(m, x, k) = 0;
            }
        }
    }
}

// Region boxes are in mask coordinates; every position test in Region_Filter needs them turned
// first.
void MapBox(int32_t roll, int32_t W, int32_t H, const VDK_REGION& g, __tag_rect* box, PexPoint* c) {
    *box = {g.minX, g.minY, g.maxX, g.maxY};
    *c = {g.cx, g.cy};
    vfvideomskd_RotateRectPt(roll, W, H, box, c);
}

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" {

// Turns a box and a point in a W x H image by the quarter turn nearest to roll; W and H are the
// sizes before the turn. Either pointer may be null. With W 100, H 80 and roll 90, point (10, 20)
// becomes (59, 10).
void vfvideomskd_RotateRectPt(int32_t roll, int32_t W, int32_t H, __tag_rect* r, PexPoint* p) {
    // A negative roll becomes a huge unsigned value, matches no range and leaves the input as it
    // is, like 0..45 and 316 upward.
    const uint32_t u = static_cast<uint32_t>(roll);
    if (u >= 46 && u <= 135) {
        // Opposite edges swap roles so that left <= right and top <= bottom still hold. The new
        // box is built in full before it replaces the old one.
        if (r) *r = {H - 1 - r->bottom, r->left, H - 1 - r->top, r->right};
        if (p) *p = {H - 1 - p->y, p->x};
    } else if (u >= 136 && u <= 225) {
        if (r) *r = {W - 1 - r->right, H - 1 - r->bottom, W - 1 - r->left, H - 1 - r->top};
        if (p) *p = {W - 1 - p->x, H - 1 - p->y};
    } else if (u >= 226 && u <= 315) {
        if (r) *r = {r->top, W - 1 - r->right, r->bottom, W - 1 - r->left};
        if (p) *p = {p->y, W - 1 - p->x};
    }
}

int32_t vfvideomskd_RotatePts(int32_t roll, int32_t W, int32_t H, PexPoint* points, int32_t count) {
    if (points == nullptr) {
        return VDK_ERR_NULL;
    }
    for (int32_t i = 0; i < count; ++i) {
        vfvideomskd_RotateRectPt(roll, W, H, nullptr, &points[i]);
    }
    return 0;
}

int32_t vfvideomskd_Line_Erase(VDK_RAWIMG* mask, const __tag_rect* rect, int32_t limit) {
    if (mask == nullptr || rect == nullptr || mask->data == nullptr) {
        return VDK_ERR_PARAM;
    }
    EraseRuns(mask, rect, limit);
    return 0;
}

int32_t vfvideomskd_Line_Erase2(VDK_RAWIMG* mask, int32_t limit) {
    if (mask == nullptr || mask->data == nullptr) {
        return VDK_ERR_NULL;
    }
    // The null box selects the unconditional rule, which also erases runs of exactly `limit`; the
    // boxed rule stops one short of it.
    EraseRuns(mask, nullptr, limit);
    return 0;
}

// Derives the guide box for the boxed eraser. No point count is passed, so the caller must match
// type to layout: type 1 reads up to pt[14], type 2 up to pt[21]. Any other non-zero type leaves
// dst a plain copy of src.
int32_t vfvideomskd_LineFilterByFeaturePts(const VDK_RAWIMG* src, const __tag_rect* f, int32_t type,
                                           const PexPoint* pt, VDK_RAWIMG* dst) {
    if (src == nullptr || dst == nullptr || f == nullptr || src->data == nullptr || dst->data == nullptr ||
        src->imageSize != dst->imageSize) {
        return VDK_ERR_PARAM;
    }
    if (src != dst) {
        std::memcpy(dst->data, src->data, static_cast<size_t>(src->imageSize));
    }
    __tag_rect box;
    int32_t limit;
    if (type == 0) {
        // Raises the top by a fifth of the box height: top 100 and bottom 200 give 80.
        const int32_t t = f->top - (f->bottom - f->top) / 5;
        box = {f->left, t > 0 ? t : 0, f->right, f->bottom};
        limit = 4;
    } else if (type == 1 || type == 2) {
        if (pt == nullptr) {
            return VDK_ERR_PARAM;
        }
        const PexPoint& l = type == 1 ? pt[12] : pt[1];
        const PexPoint& r = type == 1 ? pt[13] : pt[17];
        const PexPoint& chin = type == 1 ? pt[14] : pt[9];
        const PexPoint& brow = type == 1 ? pt[2] : pt[21];
        // Mirrors the chin about the brow to estimate the top: brow 60 and chin 100 give 20.
        const int32_t t = 2 * brow.y - chin.y;
        box = {l.x, t > 0 ? t : 0, r.x, chin.y};
        limit = 5;
    } else {
        return 0;
    }
    EraseRuns(dst, &box, limit);
    return 0;
}

// `mode` widens what is kept besides the main region: 1 adds regions just below it, 2 also adds
// regions near or inside it. With no regions the mask keeps the result of the line eraser.
int32_t vfvideomskd_Region_Filter(MMemMgr memory, VDK_RAWIMG* mask, int32_t mode, int32_t lineType,
                                  const VDK_FACEREC* face) {
    if (mask == nullptr || face == nullptr || mask->data == nullptr) {
        return VDK_ERR_NULL;
    }
    const int32_t W = mask->width, H = mask->height;
    VDK_RAWIMG* values = vfvideomskd_CreateImg(memory, W, H, 32, 1);
    VDK_RAWIMG* labels = vfvideomskd_CreateImg(memory, W, H, 32, 1);
    VDK_REGION* regions = nullptr;
    int32_t* clear = nullptr;
    // Each exit from here on must go through finish, which releases both images and both arrays.
    auto finish = [&](int32_t status) {
        vfvideomskd_ReleaseImg(memory, &values);
        vfvideomskd_ReleaseImg(memory, &labels);
        Free(memory, regions);
        Free(memory, clear);
        return status;
    };
    if (values == nullptr || labels == nullptr) {
        return finish(VDK_ERR_NOMEM);
    }
    const __tag_rect F = {face->left, face->top, face->right, face->bottom};
    const bool hasPoints = face->points != nullptr && (face->pointCount == 16 || face->pointCount == 95);
    vfvideomskd_LineFilterByFeaturePts(mask, &F, lineType, hasPoints ? face->points : nullptr, mask);
    vfvideomskd_U1to_I32(mask, values);
    const int32_t n = vfvideomskd_Connectivity_labeling2(memory, values, 0, labels, &regions);
    if (n < 0) {
        return finish(n);
    }
    if (n == 0 || regions == nullptr) {
        return finish(0);
    }
    clear = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * static_cast<size_t>(n)));
    if (clear == nullptr) {
        return finish(VDK_ERR_NOMEM);
    }
    // Every region starts as cleared; the tests below can only rescue one.
    for (int32_t i = 0; i < n; ++i) clear[i] = 1;

    // Main region: of the three largest regions meeting the face box, the one with most pixels in it.
    int32_t top[3] = {-1, -1, -1};
    for (int32_t i = 0; i < n; ++i) {
        const VDK_REGION& g = regions[i];
        if (!(g.minX < F.right && F.left < g.maxX && g.minY < F.bottom && F.top < g.maxY)) continue;
        // Insertion into a descending top three: areas 50, 90, 70 for regions 0, 1, 2 end as {1,
        // 2, 0}.
        for (int k = 0; k < 3; ++k) {
            if (top[k] < 0 || g.area > regions[top[k]].area) {
                for (int m = 2; m > k; --m) top[m] = top[m - 1];
                top[k] = i;
                break;
            }
        }
    }
    // If no region meets the face box, region 0 becomes the main one.
    int32_t main = 0, bestCount = 0;
    for (int k = 0; k < 3; ++k) {
        if (top[k] < 0) continue;
        const VDK_REGION& g = regions[top[k]];
        const int32_t y0 = g.minY > F.top ? g.minY : F.top, y1 = g.maxY < F.bottom ? g.maxY : F.bottom;
        const int32_t x0 = g.minX > F.left ? g.minX : F.left, x1 = g.maxX < F.right ? g.maxX : F.right;
        int32_t count = 0;
        for (int32_t y = y0 < 0 ? 0 : y0; y < y1 && y < H; ++y)
            for (int32_t x = x0 < 0 ? 0 : x0; x < x1 && x < W; ++x)
                count += reinterpret_cast<int32_t*>(labels->rows[y])[x] == g.label;
        // The strict comparison lets the larger region win a tie, as top is ordered by area.
        if (count > bestCount) {
            bestCount = count;
            main = top[k];
        }
    }
    clear[main] = 0;
    const int32_t roll = face->roll;
    __tag_rect U = F;
    vfvideomskd_RotateRectPt(roll, W, H, &U, nullptr);
    const int32_t wU = U.right - U.left, hU = U.bottom - U.top;
    __tag_rect M;
    PexPoint mc;
    MapBox(roll, W, H, regions[main], &M, &mc);
    for (int32_t i = 0; i < n; ++i) {
        // Regions of 19 pixels or fewer can be rescued only by the point test further down.
        if (i == main || regions[i].area <= 19) continue;
        __tag_rect B;
        PexPoint c;
        MapBox(roll, W, H, regions[i], &B, &c);
        const int32_t dx = Abs(c.x - mc.x);
        // With a turned face box of 90 x 120, the centroid must lie within 30 pixels sideways and
        // the gap must be under 12.
        const bool below = c.y >= M.bottom && dx < wU / 3 && B.top - M.bottom < hU / 10;
        bool keep = false;
        if (mode == 1) {
            keep = below;
        } else if (mode == 2) {
            keep = below ||
                   (U.top - 4 <= c.y && c.y < M.bottom && M.top - B.bottom <= 4 && U.left < B.left &&
                    B.right < U.right && dx < wU / 5) ||
                   (M.left < B.left && B.right < M.right && U.top < B.top && B.bottom < U.bottom && dx < wU / 3);
        }
        if (keep) clear[i] = 0;
    }
    if (hasPoints) {
        // Starts inverted so that the first point sets the edges.
        __tag_rect P = {W, H, 0, 0};
        for (int32_t k = 0; k < face->pointCount; ++k) {
            const PexPoint& p = face->points[k];
            P.left = p.x < P.left ? p.x : P.left;
            P.top = p.y < P.top ? p.y : P.top;
            P.right = p.x > P.right ? p.x : P.right;
            P.bottom = p.y > P.bottom ? p.y : P.bottom;
        }
        vfvideomskd_RotateRectPt(roll, W, H, &P, nullptr);
        const int32_t half = regions[main].area / 2;
        for (int32_t i = 0; i < n; ++i) {
            if (!clear[i]) continue;
            __tag_rect B;
            PexPoint c;
            MapBox(roll, W, H, regions[i], &B, &c);
            // Rescues mid-sized regions around the points, whatever the mode; one with half the
            // main area or more stays cleared.
            if (regions[i].area > 10 && regions[i].area < half && P.top - 11 <= B.bottom && B.bottom < P.bottom &&
                B.left >= P.left - 9 && B.right <= P.right + 9 && P.left < c.x && c.x < P.right) {
                clear[i] = 0;
            }
        }
    }
    for (int32_t y = 0; y < H; ++y) {
        int32_t* v = reinterpret_cast<int32_t*>(values->rows[y]);
        const int32_t* l = reinterpret_cast<const int32_t*>(labels->rows[y]);
        for (int32_t x = 0; x < W; ++x) {
            // Label 0 has no entry in clear, so the range test must come before the lookup.
            if (v[x] == 255 && l[x] >= 1 && l[x] <= n && clear[l[x] - 1]) v[x] = 0;
        }
    }
    vfvideomskd_I32to_U1(values, mask);
    // A border pixel stays only if its inner neighbour is set. Sides go before top and bottom, so
    // corners are judged on the updated sides; the size guards keep the neighbour inside the mask.
    for (int32_t y = 0; y < H && W > 1; ++y) {
        if (At(mask, 0, y) == 255 && At(mask, 1, y) != 255) At(mask, 0, y) = 0;
        if (At(mask, W - 1, y) == 255 && At(mask, W - 2, y) != 255) At(mask, W - 1, y) = 0;
    }
    for (int32_t x = 0; x < W && H > 1; ++x) {
        if (At(mask, x, 0) == 255 && At(mask, x, 1) != 255) At(mask, x, 0) = 0;
    }
    for (int32_t x = 0; x < W && H > 1; ++x) {
        if (At(mask, x, H - 1) == 255 && At(mask, x, H - 2) != 255) At(mask, x, H - 1) = 0;
    }
    return finish(0);
}

}  // extern "C"
