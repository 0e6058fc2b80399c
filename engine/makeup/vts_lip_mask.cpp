// Lip and mouth masks: from the lip template cut into pieces warped onto key-point triangles
// (four outer and two inner points), or from the lip curves drawn and filled (seven and seven).
#include <string.h>

#include "vts_curve.h"
#include "vts_fill.h"
#include "vts_image.h"
#include "vts_lip.h"
#include "vts_math.h"
#include "vts_warp.h"

namespace pexlin_makeup {

namespace {

// Corner order matters: a piece is warped by a pair of these, so corner k of the source triangle
// goes to corner k of the target triangle.
VTS_AFFINE Tri(const VTS_POINT& a, const VTS_POINT& b, const VTS_POINT& c) { return {a.x, a.y, b.x, b.y, c.x, c.y}; }

// Rectangles are half open, so equal edges are empty too. vtsRectIntersect gives crossed edges for
// rectangles that do not meet, and this test catches them.
bool Empty(const __tag_rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// A triangle of no area (the mouth mask's closed opening) has no warp onto it.
bool Flat(const VTS_AFFINE& t) {
    // Compares the two products of the cross product, which are equal when the three points lie on
    // one line. (0,0), (2,2), (4,4) gives 2 * 4 on both sides and is flat although no two points
    // coincide.
    return (static_cast<int64_t>(t.x1) - t.x0) * (static_cast<int64_t>(t.y2) - t.y0) ==
           (static_cast<int64_t>(t.y1) - t.y0) * (static_cast<int64_t>(t.x2) - t.x0);
}

// Needs lo <= hi; with lo above hi the result depends on which test is met first.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Gives the softening width from the box diagonal, one pixel for each 64, held to 2..8. A 300 by
// 400 box has a diagonal of 500, and 500 / 64 gives 7; a 60 by 80 box gives 1, raised to 2.
int32_t SoftenSize(int64_t w, int64_t h) {
    // Beyond 65536 the size is 8 in any case; the limit keeps the squares in range.
    w = w < 0 ? 0 : (w > 65536 ? 65536 : w);
    h = h < 0 ? 0 : (h > 65536 ? 65536 : h);
    // Two sides of 65536 give 2^33, which does not fit the 32-bit argument of the root, so the sum
    // is capped on the next line. A capped sum still ends at 8.
    const uint64_t d2 = static_cast<uint64_t>(w * w + h * h);
    const int32_t g = static_cast<int32_t>(vtsLSQRT(d2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d2)) / 64);
    return Clamp(g, 2, 8);
}

// x and y are in the frame of the mask's rectangle, not counted from its first pixel. There is no
// bounds check: callers keep x in left .. right - 1 and y in top .. bottom - 1.
uint8_t* At(const VTS_AREA_MASK& m, int32_t x, int32_t y) {
    return m.data + static_cast<ptrdiff_t>(y - m.top) * m.pitch + (x - m.left);
}

// A position list that grows from the memory manager.
struct Stack {
    MMemMgr mem;
    int32_t* xy = nullptr;
    // Both count positions, not integers: position i takes xy[2 * i] and xy[2 * i + 1].
    size_t size = 0, room = 0;
    explicit Stack(MMemMgr m) : mem(m) {}
    ~Stack() {
        if (xy != nullptr) MMemFree(mem, xy);
    }
    bool Push(int32_t x, int32_t y) {
        if (size == room) {
            const size_t next = room == 0 ? 1024 : 2 * room;
            // The allocator takes a 32-bit byte count. Doubling from 1024, the largest room that
            // passes is 2^28 positions (2^31 bytes); the next step would need 2^32 bytes and is
            // refused.
            if (next * 2 * sizeof(int32_t) > 0xFFFFFFFFu) return false;
            int32_t* grown = static_cast<int32_t*>(MMemAlloc(mem, static_cast<uint32_t>(next * 2 * sizeof(int32_t))));
            // The old block is still held here, so the stored positions stay valid and the
            // destructor frees them.
            if (grown == nullptr) return false;
            if (xy != nullptr) {
                memcpy(grown, xy, size * 2 * sizeof(int32_t));
                MMemFree(mem, xy);
            }
            xy = grown;
            room = next;
        }
        xy[2 * size] = x;
        xy[2 * size + 1] = y;
        ++size;
        return true;
    }
    bool Pop(int32_t* x, int32_t* y) {
        // On an empty stack x and y are left as they were, so the caller must test the result
        // before using them.
        if (size == 0) return false;
        --size;
        *x = xy[2 * size];
        *y = xy[2 * size + 1];
        return true;
    }
};

// Puts the piece of a (cut as the caller did) into out through the triangle from -> to.
int32_t PlacePiece(MMemMgr mem, const VTS_AREA_MASK& a, const VTS_AFFINE& from, const VTS_AFFINE& to,
                   VTS_AREA_MASK* out) {
    __tag_rect box, mapped;
    // Bounds the non-zero pixels of the piece, so that the area to warp is no larger than what the
    // cut left over. A piece with nothing left is a success with out unchanged.
    vtsAreaMaskValid(&box, &a, vtsfunIsMore, 0);
    if (Empty(box) || Flat(to)) {
        return VTS_OK;
    }
    vtsDeformRectByThreePts(&mapped, &box, &from, &to);
    const __tag_rect o = {out->left, out->top, out->right, out->bottom};
    __tag_rect in;
    vtsRectIntersect(&in, &o, &mapped);
    if (Empty(in)) {
        return VTS_OK;
    }
    VTS_AREA_MASK part;
    // The part is a window onto out's own pixels, so the warp writes straight into out and the
    // part must not be released.
    vtsAreaMaskTrim(&part, out, &in);
    // Merging by the larger value lets neighbouring pieces overlap along their cuts without
    // darkening each other, and makes the order of the pieces unimportant.
    return vtsDeformMaskByThreePts(mem, &a, &from, &to, &part, vtsfunMax, 0);
}

// Whether the centre of pixel (x, y) lies inside the closed curve (points in units of 1/scale),
// by the even-odd rule.
bool InsideCurve(const VTS_CURVE* c, int32_t scale, int64_t x, int64_t y) {
    // With scale 32768, pixel 3 has its centre at 3 * 32768 + 16384 = 114688.
    const int64_t px = x * scale + scale / 2, py = y * scale + scale / 2;
    bool in = false;
    // j trails i and starts at the last point, so the edge that closes the curve is tested as
    // well. A curve without points gives false.
    for (int32_t i = 0, j = c->count - 1; i < c->count; j = i++) {
        const int64_t xi = c->points[i].x, yi = c->points[i].y, xj = c->points[j].x, yj = c->points[j].y;
        // The strict test on both ends counts a corner lying exactly on the row for one of two
        // edges passing through it, not twice. It also skips level edges, so yj - yi is never zero
        // below.
        if ((yi > py) != (yj > py)) {
            // Crossing x of the edge at row py, compared without division (in double: the
            // products of int32 differences can pass 2^63).
            const double lhs = static_cast<double>(px - xi) * static_cast<double>(yj - yi);
            const double rhs = static_cast<double>(xj - xi) * static_cast<double>(py - yi);
            // Both sides were multiplied by yj - yi, so the comparison turns round when that is
            // negative. Each edge crossing to the right of the centre flips the answer.
            if (yj > yi ? lhs < rhs : lhs > rhs) in = !in;
        }
    }
    return in;
}

// Clears rows 0 .. line[x] - 1 of every column.
void ClearAboveLipLine(VTS_AREA_MASK* m, const int32_t* line) {
    // Row line[x] itself is kept, as it is in vtsClearBelowLipLine. The upper and lower pieces
    // therefore share that row and join without a gap. Rows and columns are counted from the
    // mask's first pixel.
    const int32_t W = m->right - m->left, H = m->bottom - m->top;
    for (int32_t x = 0; x < W; ++x) {
        for (int32_t y = 0; y < line[x] && y < H; ++y) m->data[static_cast<ptrdiff_t>(y) * m->pitch + x] = 0;
    }
}

}  // namespace

// Tells whether P[1] rises above the line from P[0] to P[2] by no more than a sixteenth of its
// length, with y growing downwards and P[0] left of P[2]. For (0,0), (80,-10), (160,0) the product
// is -1600, and 16 * -1600 equals -(160 * 160), so it is flat; at -11 it is not. A P[1] below the
// line, or corners that coincide, also count as flat.
int32_t vtsIsFlatUpperLip(const VTS_POINT P[3]) {
    const int64_t ax = static_cast<int64_t>(P[2].x) - P[0].x, ay = static_cast<int64_t>(P[2].y) - P[0].y;
    const int64_t cross = ax * (static_cast<int64_t>(P[1].y) - P[2].y) - ay * (static_cast<int64_t>(P[1].x) - P[2].x);
    return 16 * cross >= -(ax * ax + ay * ay) ? 1 : 0;
}

// Finds for each column the middle of the dark gap between the first two bright runs, then fills
// in columns that have none. L needs one entry per column. T must be in the mask's own pixel
// positions, counted from its first pixel.
void vtsFindLipLine(int32_t* L, const VTS_AREA_MASK* m, const VTS_POINT* T) {
    const int32_t W = m->right - m->left, H = m->bottom - m->top;
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < W; ++x) {
        // -1 marks a column without a gap. A found line is at least 1, since a bright pixel must
        // come before the gap, so the two cannot be confused.
        L[x] = -1;
        int32_t j1 = -1, j2 = -1, j3 = -1;
        for (int32_t y = 0; y < H; ++y) {
            const int32_t v = m->data[static_cast<ptrdiff_t>(y) * m->pitch + x];
            if (j1 < 0) {
                if (v > 64) j1 = y;
            } else if (j2 < 0) {
                if (v <= 64) j2 = y;
            } else if (v > 64) {
                j3 = y;
                break;
            }
        }
        if (j3 >= 0) {
            // A gap in rows 10 to 13 has j2 = 10 and j3 = 14, which gives row 12.
            L[x] = (j2 + j3) / 2;
            first = first < 0 ? x : first;
            last = x;
        }
    }
    if (first < 0) {
        // No gap in any column: the straight line between the two corner anchors.
        for (int32_t x = 0; x < W; ++x) {
            // Corner anchors in the same column would divide by zero, so the row of T[0] is then
            // used throughout.
            const int64_t span = static_cast<int64_t>(T[2].x) - T[0].x;
            L[x] = span == 0 ? T[0].y : static_cast<int32_t>(T[0].y + (x - T[0].x) * (static_cast<int64_t>(T[2].y) - T[0].y) / span);
        }
    } else {
        // Columns left of the first gap run from that gap towards corner T[0]. With L[10] = 20 and
        // T[0] at (0, 30), column 5 gets 20 + (-5 * 10) / -10 = 25. Columns beyond the anchor
        // continue the same slope.
        for (int32_t x = 0; x < first; ++x) {
            const int64_t span = static_cast<int64_t>(T[0].x) - first;
            L[x] = span == 0 ? L[first]
                             : static_cast<int32_t>(L[first] + (x - first) * (static_cast<int64_t>(T[0].y) - L[first]) / span);
        }
        // The same on the right, from the last gap towards corner T[2].
        for (int32_t x = last + 1; x < W; ++x) {
            const int64_t span = static_cast<int64_t>(T[2].x) - last;
            L[x] = span == 0 ? L[last]
                             : static_cast<int32_t>(L[last] + (x - last) * (static_cast<int64_t>(T[2].y) - L[last]) / span);
        }
        // Columns between without a gap take the line between their neighbours.
        int32_t prev = first;
        for (int32_t x = first + 1; x <= last; ++x) {
            if (L[x] < 0) continue;
            // With row 20 at column 10 and row 28 at column 14, columns 11 to 13 get 22, 24 and
            // 26.
            for (int32_t k = prev + 1; k < x; ++k) L[k] = L[prev] + (k - prev) * (L[x] - L[prev]) / (x - prev);
            prev = x;
        }
    }
    // The slopes carried past the anchors can leave the mask; the clamp makes every entry a valid
    // row for the two clearing functions.
    for (int32_t x = 0; x < W; ++x) L[x] = Clamp(L[x], 0, H > 0 ? H - 1 : 0);
}

// The row on the line stays, so a piece cut here still meets the lower piece cut by
// ClearAboveLipLine.
void vtsClearBelowLipLine(VTS_AREA_MASK* m, const int32_t* line) {
    const int32_t W = m->right - m->left, H = m->bottom - m->top;
    for (int32_t x = 0; x < W; ++x) {
        for (int32_t y = line[x] + 1; y < H; ++y) m->data[static_cast<ptrdiff_t>(y) * m->pitch + x] = 0;
    }
}

// Looks for a pixel of exactly 0 in squares growing round the centre, and takes the first in row
// order from the smallest square that has one. A plane of 100 by 60 is searched from (50, 30) out
// to 29 pixels, so pixels further out are never considered. The seed is not written when nothing
// is found.
bool vtsFindHoleSeed(int32_t seed[2], const uint8_t* plane, int32_t pitch, int32_t width, int32_t height) {
    const int32_t cx = width / 2, cy = height / 2, limit = (width < height ? width : height) / 2;
    // The r == 0 case lets a plane one pixel wide or high still have its centre tested; the break
    // below then ends the loop.
    for (int32_t r = 0; r < limit || r == 0; ++r) {
        for (int32_t y = cy - r; y <= cy + r; ++y) {
            for (int32_t x = cx - r; x <= cx + r; ++x) {
                if (x >= 0 && y >= 0 && x < width && y < height && plane[static_cast<ptrdiff_t>(y) * pitch + x] == 0) {
                    seed[0] = x;
                    seed[1] = y;
                    return true;
                }
            }
        }
        if (limit == 0) break;
    }
    return false;
}

// Inverts the seed and spreads to the four neighbours whose value is not below that of the pixel
// they are reached from. Starting on a dark ground, it climbs the soft side of a drawn line up to
// its crest and does not descend on the far side: 0, 100, 255, 100, 0 becomes 255, 155, 0, 100, 0.
// If memory runs out part way, the pixels inverted so far stay inverted.
int32_t vtsInvertFromSeed(MMemMgr mem, const VTS_MASK* m, int32_t sx, int32_t sy) {
    const int32_t W = m->width, H = m->height;
    if (m->data == nullptr || sx < 0 || sy < 0 || sx >= W || sy >= H) {
        return VTS_OK;
    }
    const size_t cells = static_cast<size_t>(W) * H;
    uint8_t* visited = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(cells)));
    if (visited == nullptr) {
        return VTS_ERR_NOMEM;
    }
    memset(visited, 0, cells);
    Stack stack(mem);
    int32_t res = stack.Push(sx, sy) ? VTS_OK : VTS_ERR_NOMEM;
    int32_t x, y;
    while (res == VTS_OK && stack.Pop(&x, &y)) {
        uint8_t& seen = visited[static_cast<size_t>(y) * W + x];
        // A pixel can be pushed by several neighbours before it is taken; inverting it a second
        // time would restore the old value.
        if (seen) continue;
        uint8_t* p = m->data + static_cast<ptrdiff_t>(y) * m->pitch + x;
        // Neighbours are compared with the value before inversion, because those not yet visited
        // still hold their original values.
        const int32_t e = *p;
        *p = static_cast<uint8_t>(255 - e);
        seen = 1;
        const int32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int32_t k = 0; k < 4 && res == VTS_OK; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W || ny[k] >= H || visited[static_cast<size_t>(ny[k]) * W + nx[k]]) {
                continue;
            }
            if (m->data[static_cast<ptrdiff_t>(ny[k]) * m->pitch + nx[k]] >= e && !stack.Push(nx[k], ny[k])) {
                res = VTS_ERR_NOMEM;
            }
        }
    }
    MMemFree(mem, visited);
    return res;
}

// Clears the half plane on the left hand of someone walking from a to b on the screen; swapping
// the points clears the other side. Going right clears above the line, going down clears the
// columns to the right. With restore set, ref must cover the area of m, as its pixels are read at
// the same positions.
void vtsTrimMaskBy2Pt(VTS_AREA_MASK* m, const VTS_POINT* a, const VTS_POINT* b, const VTS_AREA_MASK* ref,
                      int32_t restore) {
    if (m->data == nullptr) {
        return;
    }
    const int64_t ax = a->x, ay = a->y, bx = b->x, by = b->y;
    for (int32_t y = m->top; y < m->bottom; ++y) {
        int64_t from = m->left, to = m->left;  // columns [from, to) cleared
        if (ay == by) {
            const bool clear = ax > bx ? y >= ay : y < ay;
            to = clear ? m->right : m->left;
        } else {
            // X is the column of the line at row y. For a = (0,0) and b = (10,10), row 4 gives X =
            // 4, and columns from 4 on are cleared.
            const int64_t X = ax + ((ax - bx) * (y - ay)) / (ay - by);
            if (ay < by) {
                from = X > m->left ? X : m->left;
                to = m->right;
            } else {
                to = X < m->right ? X : m->right;
            }
        }
        for (int64_t x = from; x < to; ++x) *At(*m, static_cast<int32_t>(x), y) = 0;
    }
    if (restore == 0 || ref == nullptr || ref->data == nullptr) {
        return;
    }
    // Brings back the ref pixels in the disc that has the segment a to b as its diameter, so the
    // two halves of a cut overlap around it. For (0,0) and (6,8) the centre is (3,4), R2 is 25 and
    // the box searched reaches 7 to each side.
    const int64_t qx = (ax + bx) / 2, qy = (ay + by) / 2;
    const int64_t R2 = (ax - qx) * (ax - qx) + (ay - qy) * (ay - qy);
    const int64_t h = ((ax > bx ? ax - bx : bx - ax) + (ay > by ? ay - by : by - ay)) / 2;
    for (int64_t y = qy - h > m->top ? qy - h : m->top; y < qy + h && y < m->bottom; ++y) {
        for (int64_t x = qx - h > m->left ? qx - h : m->left; x < qx + h && x < m->right; ++x) {
            if ((x - qx) * (x - qx) + (y - qy) * (y - qy) <= R2) {
                *At(*m, static_cast<int32_t>(x), static_cast<int32_t>(y)) =
                    *At(*ref, static_cast<int32_t>(x), static_cast<int32_t>(y));
            }
        }
    }
}

// Warps the template, with its opening filled, onto the triangles of P piece by piece, then
// subtracts the opening in two halves. T holds the matching anchors in template pixels. out must
// be zeroed or hold a mask from the same memory manager, since it is released before it is built;
// a failure before that point leaves it as it was.
int32_t vtsBuildLipPieces(MMemMgr mem, const VTS_POINT* P, VTS_AREA_MASK* out, const uint8_t* rows, int32_t rowPitch,
                          int32_t W, int32_t H, const VTS_POINT* T, bool keepDiscs, const __tag_rect* clip) {
    const __tag_rect R0 = {0, 0, W, H};
    VTS_AREA_MASK A, B, E;
    // Zeroed masks can be released at the end whichever step failed.
    memset(&A, 0, sizeof(A));
    memset(&B, 0, sizeof(B));
    memset(&E, 0, sizeof(E));
    int32_t* line = nullptr;
    int32_t res = vtsAreaMaskCreate(mem, &A, &R0);
    if (res == VTS_OK) res = vtsAreaMaskCreate(mem, &B, &R0);
    if (res == VTS_OK) {
        vtsJImgMemCpy(B.data, B.pitch, rows, rowPitch, W, H);
        const VTS_POINT corners[3] = {P[0], P[1], P[2]};
        // The target points decide this, not the template. When P[0], P[1] and P[2] are nearly in
        // line their triangle would squash the upper lip, so the pieces are then cut along the lip
        // line instead.
        if (vtsIsFlatUpperLip(corners)) {
            line = static_cast<int32_t*>(MMemAlloc(mem, static_cast<uint32_t>(W) * sizeof(int32_t)));
            if (line == nullptr) {
                res = VTS_ERR_NOMEM;
            } else {
                // Must come before the opening is filled, because the line is read from the dark
                // gap that the fill removes.
                vtsFindLipLine(line, &B, T);
            }
        }
    }
    if (res == VTS_OK) {
        int32_t seed[2];
        // Without a zero pixel near the centre the template counts as closed: nothing is filled,
        // and the subtraction below finds no opening.
        if (vtsFindHoleSeed(seed, rows, rowPitch, W, H)) {
            VTS_MASK view;
            vtsAreaMask2Mask(&view, &B);
            if (vtsMaskFillBySeed(mem, &view, &view, nullptr, seed[0], seed[1], vtsfunIsLess, 128, nullptr, 255) < 0) {
                res = VTS_ERR_NOMEM;
            }
        }
    }
    if (res == VTS_OK) {
        __tag_rect r1, r2, r;
        const VTS_AFFINE up = Tri(T[0], T[1], T[2]), upTo = Tri(P[0], P[1], P[2]);
        const VTS_AFFINE low = Tri(T[0], T[3], T[2]), lowTo = Tri(P[0], P[3], P[2]);
        // The result box is the union of the whole template mapped through the upper and through
        // the lower triangle.
        vtsDeformRectByThreePts(&r1, &R0, &up, &upTo);
        vtsDeformRectByThreePts(&r2, &R0, &low, &lowTo);
        vtsRectUnion(&r, &r1, &r2);
        r.left = r.left > 0 ? r.left : 0;
        r.top = r.top > 0 ? r.top : 0;
        if (clip != nullptr) {
            // Only the part inside the image is kept (every piece is warped pixel by pixel).
            const __tag_rect whole = r;
            vtsRectIntersect(&r, &whole, clip);
        }
        vtsAreaMaskRelease(mem, out);
        res = vtsAreaMaskCreate(mem, out, &r);
        if (res == VTS_OK) vtsAreaMaskSet(out, 0);
        // When set, the cuts below give back the disc around the cut from B. B is changed before
        // the openings are handled, so the same pointer then supplies opening pixels.
        const VTS_AREA_MASK* disc = keepDiscs ? &B : nullptr;
        if (res == VTS_OK && line == nullptr) {
            // A is copied afresh for each piece, because the previous cut destroyed the rest of
            // it.
            vtsAreaMaskCpy(&B, &A);
            // Going from the left corner to the right one clears what is above, which leaves the
            // lower half; the reversed pair further down leaves the upper half.
            vtsTrimMaskBy2Pt(&A, &T[0], &T[2], nullptr, 0);
            res = PlacePiece(mem, A, low, lowTo, out);
            if (res == VTS_OK) {
                vtsAreaMaskCpy(&B, &A);
                vtsTrimMaskBy2Pt(&A, &T[2], &T[0], nullptr, 0);
                res = PlacePiece(mem, A, up, upTo, out);
            }
        } else if (res == VTS_OK) {
            vtsAreaMaskCpy(&B, &A);
            ClearAboveLipLine(&A, line);
            res = PlacePiece(mem, A, low, lowTo, out);
            // The upper lip is split along T[1] to T[4], and each half uses its own corner with
            // these two points. With T[1] above T[4], the first order clears the right side and
            // keeps the half at corner T[0].
            const struct {
                VTS_POINT a, b;
                VTS_AFFINE from, to;
            } uppers[2] = {{T[1], T[4], Tri(T[0], T[1], T[4]), Tri(P[0], P[1], P[4])},
                           {T[4], T[1], Tri(T[2], T[1], T[4]), Tri(P[2], P[1], P[4])}};
            for (const auto& u : uppers) {
                if (res != VTS_OK) break;
                vtsAreaMaskCpy(&B, &A);
                vtsClearBelowLipLine(&A, line);
                vtsTrimMaskBy2Pt(&A, &u.a, &u.b, disc, disc != nullptr);
                res = PlacePiece(mem, A, u.from, u.to, out);
            }
        }
        // B keeps only the filled opening.
        for (int32_t y = 0; y < H && res == VTS_OK; ++y) {
            uint8_t* b = B.data + static_cast<ptrdiff_t>(y) * B.pitch;
            const uint8_t* t = rows + static_cast<ptrdiff_t>(y) * rowPitch;
            // What the fill raised is the opening: a dark pixel 0 filled to 255 leaves 255, a soft
            // edge 100 filled to 255 leaves 155, and a lip pixel the fill did not touch leaves 0.
            for (int32_t x = 0; x < W; ++x) b[x] = static_cast<uint8_t>(b[x] > t[x] ? b[x] - t[x] : 0);
        }
        const struct {
            VTS_POINT a, b;
            VTS_AFFINE from, to;
            bool left;
        } openings[2] = {{T[4], T[5], Tri(T[0], T[4], T[5]), Tri(P[0], P[4], P[5]), true},
                         {T[5], T[4], Tri(T[2], T[4], T[5]), Tri(P[2], P[4], P[5]), false}};
        for (const auto& o : openings) {
            if (res != VTS_OK) break;
            // With P[4] equal to P[5] both halves are skipped and the opening stays filled.
            // GetLipOrMouthMask relies on this for the mouth mask.
            if (Flat(o.to)) continue;
            vtsAreaMaskCpy(&B, &A);
            vtsTrimMaskBy2Pt(&A, &o.a, &o.b, disc, disc != nullptr);
            if (!keepDiscs) {
                // Cut straight out of the mask under the mapped box.
                __tag_rect box, s, in;
                vtsAreaMaskValid(&box, &A, vtsfunIsMore, 0);
                if (Empty(box)) continue;
                vtsDeformRectByThreePts(&s, &box, &o.from, &o.to);
                const __tag_rect whole = {out->left, out->top, out->right, out->bottom};
                vtsRectIntersect(&in, &whole, &s);
                if (Empty(in)) continue;
                VTS_AREA_MASK part;
                vtsAreaMaskTrim(&part, out, &in);
                res = vtsDeformMaskByThreePts(mem, &A, &o.from, &o.to, &part, vtsfunSub, 0);
                continue;
            }
            __tag_rect box, s;
            vtsAreaMaskValid(&box, &A, vtsfunIsMore, 0);
            if (Empty(box)) continue;
            vtsDeformRectByThreePts(&s, &box, &o.from, &o.to);
            if (Empty(s)) continue;
            // Only the part over the mask is copied back.
            const __tag_rect mapped = s, whole = {out->left, out->top, out->right, out->bottom};
            vtsRectIntersect(&s, &mapped, &whole);
            if (Empty(s)) continue;
            // With discs the two halves overlap, and subtracting both from out would take the
            // overlap away twice. Each half is therefore subtracted from a copy, and just its own
            // side of the line P[4] to P[5] is written back.
            res = vtsAreaMaskCreate(mem, &E, &s);
            if (res != VTS_OK) break;
            vtsAreaMaskSet(&E, 0);
            vtsAreaMaskCpy(out, &E);
            res = vtsDeformMaskByThreePts(mem, &A, &o.from, &o.to, &E, vtsfunSub, 0);
            const __tag_rect ro = {out->left, out->top, out->right, out->bottom}, re = {E.left, E.top, E.right, E.bottom};
            __tag_rect in;
            vtsRectIntersect(&in, &ro, &re);
            const int64_t ex = static_cast<int64_t>(P[5].x) - P[4].x, ey = static_cast<int64_t>(P[5].y) - P[4].y;
            for (int32_t y = in.top; y < in.bottom && res == VTS_OK; ++y) {
                for (int32_t x = in.left; x < in.right; ++x) {
                    const int64_t lhs = ey * (x - P[4].x), rhs = ex * (y - P[4].y);
                    // For P[4] = (50,40) and P[5] = (50,60), x = 49 gives -20 < 0 and belongs to
                    // the left half. x = 50 gives 0 on both sides and goes to the right, so no
                    // pixel is taken by both halves.
                    if (o.left ? lhs < rhs : rhs <= lhs) *At(*out, x, y) = *At(E, x, y);
                }
            }
            vtsAreaMaskRelease(mem, &E);
        }
    }
    // Reached on success and failure alike. A second release of E does nothing, because releasing
    // zeroes the mask.
    vtsAreaMaskRelease(mem, &E);
    vtsAreaMaskRelease(mem, &A);
    vtsAreaMaskRelease(mem, &B);
    if (line != nullptr) MMemFree(mem, line);
    return res;
}

// A missing template, a wrong number of points and an unusable image have separate codes, tested
// in that order; format 0 counts as missing.
int32_t vtsCheckLipTemplate(const VTS_TEMPLATE* tmpl) {
    if (tmpl == nullptr || tmpl->image.format == 0) {
        return VTS_ERR_NO_MASK_TEMPLATE;
    }
    if (tmpl->count != 6 || tmpl->points == nullptr) {
        return VTS_ERR_POINT_COUNT;
    }
    const __tag_VSVL_OFFSCREEN& t = tmpl->image;
    if (t.format != VTS_IFMT_GREY1 || t.plane[0] == nullptr || t.width <= 0 || t.height <= 0 || t.pitch[0] < t.width) {
        return VTS_ERR_TEMPLATE_KIND;
    }
    return VTS_OK;
}

int32_t vtsCreateLipMask(MMemMgr mem, const VTS_POINT P[6], VTS_AREA_MASK* out, const VTS_TEMPLATE* tmpl,
                         const __tag_rect* clip) {
    const int32_t res = vtsCheckLipTemplate(tmpl);
    if (res != VTS_OK) {
        return res;
    }
    const __tag_VSVL_OFFSCREEN& t = tmpl->image;
    return vtsBuildLipPieces(mem, P, out, t.plane[0], t.pitch[0], t.width, t.height, tmpl->points, true, clip);
}

// Differs from vtsCreateLipMask in taking a bare mask with separate anchors and in cutting without
// the overlapping discs.
int32_t _CreateLipLineMask(MMemMgr mem, const VTS_POINT P[6], VTS_AREA_MASK* out, const VTS_MASK* tmpl,
                           const VTS_POINT anchors[6]) {
    if (out == nullptr || tmpl == nullptr || tmpl->data == nullptr || tmpl->width <= 0 || tmpl->height <= 0 ||
        anchors == nullptr) {
        return VTS_ERR_NULL;
    }
    return vtsBuildLipPieces(mem, P, out, tmpl->data, tmpl->pitch, tmpl->width, tmpl->height, anchors, false);
}

// Draws each closed curve, turns its outside to 255, and combines the two planes by exclusive or.
// Without an inner curve the whole area inside the outer one is filled. out must be zeroed or hold
// a mask from the same memory manager.
int32_t vtsCreateLipMaskByCurve(MMemMgr mem, const VTS_CURVE* outer, const VTS_CURVE* inner, int32_t scale,
                                VTS_AREA_MASK* out, const __tag_rect* clip) {
    if (outer == nullptr || out == nullptr) {
        return VTS_ERR_NULL;
    }
    if (outer->count <= 0 || outer->points == nullptr) {
        return VTS_ERR_LIP_TYPE;
    }
    scale = scale < 1 ? 1 : scale;
    const bool withInner = inner != nullptr && inner->count > 0 && inner->points != nullptr;
    int64_t l = outer->points[0].x / scale, t = outer->points[0].y / scale, r = l, b = t;
    auto grow = [&](const VTS_CURVE* c) {
        for (int32_t i = 0; i < c->count; ++i) {
            const int64_t x = c->points[i].x / scale, y = c->points[i].y / scale;
            l = x < l ? x : l;
            r = x > r ? x : r;
            t = y < t ? y : t;
            b = y > b ? y : b;
        }
    };
    grow(outer);
    if (withInner) grow(inner);
    // Makes the right and bottom edges exclusive. At scale 32768, x from 100000 to 400000 covers
    // pixels 3 to 12, so r becomes 13.
    ++r;
    ++b;
    // The margin leaves room for softening, and gives an uncut box a border outside the curves
    // from which the outside can be marked.
    const int32_t g = SoftenSize(r - l, b - t);
    const int64_t lo = INT32_MIN, hi = INT32_MAX;
    auto narrow = [lo, hi](int64_t v) { return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v)); };
    __tag_rect box = {narrow(l - g), narrow(t - g), narrow(r + g), narrow(b + g)};
    // Cut by the image, the box's border may cross the lips: the outside is then marked only from
    // border pixels outside the curve.
    bool cut = false;
    if (clip != nullptr) {
        const __tag_rect whole = box;
        vtsRectIntersect(&box, &whole, clip);
        cut = box.left != whole.left || box.top != whole.top || box.right != whole.right || box.bottom != whole.bottom;
    }
    VTS_AREA_MASK M;
    int32_t res = vtsAreaMaskCreate(mem, &M, &box);
    if (res != VTS_OK) {
        vtsAreaMaskRelease(mem, &M);
        return res;
    }
    auto outline = [&](VTS_AREA_MASK& m, const VTS_CURVE* c) -> int32_t {
        const int32_t w = m.right - m.left, h = m.bottom - m.top;
        for (int32_t i = 0; i < c->count; ++i) {
            const VTS_POINT& a = c->points[i];
            // The last point is joined to the first; an open outline would let the marking run
            // into the inside.
            const VTS_POINT& z = c->points[i + 1 < c->count ? i + 1 : 0];
            // Only the origin moves to the mask's first pixel; the units stay 1/scale.
            const VTS_POINT p0 = {static_cast<int32_t>(a.x - static_cast<int64_t>(scale) * m.left),
                                  static_cast<int32_t>(a.y - static_cast<int64_t>(scale) * m.top)};
            const VTS_POINT p1 = {static_cast<int32_t>(z.x - static_cast<int64_t>(scale) * m.left),
                                  static_cast<int32_t>(z.y - static_cast<int64_t>(scale) * m.top)};
            vtsDrawFloatLineInGray(m.data, m.pitch, w, h, &p0, &p1, scale, 255);
        }
        VTS_MASK view;
        vtsAreaMask2Mask(&view, &m);
        // A walk that runs out of memory leaves the outside unmarked: the mask would be wrong, so
        // the failure is reported.
        int32_t marked = VTS_OK;
        auto mark = [&](int32_t x, int32_t y) {
            // A border pixel at 255 is taken as already marked by an earlier walk; inverting it
            // again would undo the marking.
            if (marked == VTS_OK && view.data[static_cast<ptrdiff_t>(y) * view.pitch + x] != 255 &&
                !(cut && InsideCurve(c, scale, static_cast<int64_t>(m.left) + x, static_cast<int64_t>(m.top) + y))) {
                marked = vtsInvertFromSeed(mem, &view, x, y);
            }
        };
        // The whole border is tried, since a cut box can split the outside into parts that one
        // walk does not connect.
        for (int32_t x = 0; x < w; ++x) {
            mark(x, 0);
            mark(x, h - 1);
        }
        for (int32_t y = 1; y + 1 < h; ++y) {
            mark(0, y);
            mark(w - 1, y);
        }
        return marked;
    };
    if (withInner) {
        vtsAreaMaskSet(&M, 0);
        res = outline(M, inner);
    } else {
        // A plane of 255 makes the exclusive or below a plain inversion of the outer plane.
        vtsAreaMaskSet(&M, 255);
    }
    vtsAreaMaskRelease(mem, out);
    if (res == VTS_OK) res = vtsAreaMaskCreate(mem, out, &box);
    if (res == VTS_OK) {
        vtsAreaMaskSet(out, 0);
        res = outline(*out, outer);
    }
    if (res == VTS_OK) {
        const int32_t w = box.right - box.left, h = box.bottom - box.top;
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* o = out->data + static_cast<ptrdiff_t>(y) * out->pitch;
            const uint8_t* q = M.data + static_cast<ptrdiff_t>(y) * M.pitch;
            // Outside both curves 255 ^ 255 gives 0, between them 0 ^ 255 gives 255, and inside
            // the inner one 0 ^ 0 gives 0.
            for (int32_t x = 0; x < w; ++x) o[x] = static_cast<uint8_t>(o[x] ^ q[x]);
        }
    }
    vtsAreaMaskRelease(mem, &M);
    return res;
}

}  // namespace pexlin_makeup

using namespace pexlin_makeup;

namespace {

// The lip (mouth = false) or mouth mask of the engine's lip type, built into its cache when empty.
int32_t GetLipOrMouthMask(VtsEngine* e, VTS_AREA_MASK* out, bool mouth) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    if (e->lipType == 0) {
        return VTS_ERR_NO_KEY_POINTS;
    }
    VTS_AREA_MASK& cache = mouth ? e->mouthMask : e->lipMask;
    // The caller receives a copy of the mask's fields pointing at the engine's pixels, so it must
    // not release them. A null out just builds the cache.
    if (cache.data != nullptr) {
        if (out != nullptr) *out = cache;
        return VTS_OK;
    }
    // With an image the mask is kept to the image (and the reach of its softening).
    __tag_rect frame;
    const __tag_rect* clip = MaskClip(e, &frame);
    int32_t res;
    if (e->lipType == 2) {
        // Working on a copy keeps the format change below out of the engine's slot.
        VTS_TEMPLATE t = e->slots[10];
        VTS_POINT P[6];
        memcpy(P, e->lip2, sizeof(P));
        if (mouth) {
            // Both inner points move to their middle, (50,40) and (50,60) to (50,50). The opening
            // triangles become flat, vtsBuildLipPieces cuts no hole, and the result covers lips
            // and mouth together.
            P[4] = P[5] = {static_cast<int32_t>((static_cast<int64_t>(P[4].x) + P[5].x) / 2),
                           static_cast<int32_t>((static_cast<int64_t>(P[4].y) + P[5].y) / 2)};
        } else if (t.image.format == VTS_IFMT_GREY1 || t.image.format == VTS_IFMT_GREY2) {
            t.image.format = VTS_IFMT_GREY1;  // a two-plane template through its first plane
        }
        res = vtsCreateLipMask(e->mem, P, &cache, &t, clip);
    } else if (e->lipType == 3) {
        VTS_CURVE outer, inner;
        res = VTS_GetFloatLipCurve(e, &outer, &inner);
        // The curve points are in units of 1/32768 pixel. Leaving out the inner curve gives the
        // filled mouth shape.
        if (res == VTS_OK) res = vtsCreateLipMaskByCurve(e->mem, &outer, mouth ? nullptr : &inner, 0x8000, &cache, clip);
    } else {
        return VTS_ERR_NO_KEY_POINTS;
    }
    // Just the lip mask is softened; the mouth mask keeps its edges as built. For curves with g =
    // 4 the step is 255 / 5 = 51, so a solid edge starts 51, 102, 153, 204.
    if (res == VTS_OK && !mouth && cache.data != nullptr) {
        const int32_t w = cache.right - cache.left, h = cache.bottom - cache.top;
        const int32_t g = SoftenSize(w, h);
        res = e->lipType == 2 ? vtsSmoothBlock(e->mem, cache.data, cache.pitch, 16, cache.data, cache.pitch, 16, w, h, 2 * g)
                              : vtsSmoothEdge_U8(e->mem, cache.data, cache.pitch, w, h, 255 / (g + 1), g);
    }
    if (res != VTS_OK) {
        // A mask cut short (or left unsoftened) is not kept as built.
        vtsAreaMaskRelease(e->mem, &cache);
    }
    // After a failure this hands out a zeroed mask, and the empty cache makes the next call build
    // again.
    if (out != nullptr) *out = cache;
    return res;
}

}  // namespace

extern "C" {

int32_t VTS_GetLipMask(VTS_CONTEXT e, VTS_AREA_MASK* out) { return GetLipOrMouthMask(e, out, false); }

int32_t VTS_GetMouthMask(VTS_CONTEXT e, VTS_AREA_MASK* out) { return GetLipOrMouthMask(e, out, true); }

}  // extern "C"
