/*
 * Fills, outlines and smooths regions of 8-bit planes. The seed fills share one routine that packs
 * its arguments into a job record, then tests and writes single pixels while a growing stack holds
 * the positions still to visit. The hollow filler runs such fills from the zero pixels of the
 * border into a scratch mask and afterwards writes the matching pixels they did not reach. The
 * hull routine draws into the same mask it is still reading, so its steps depend on their order.
 * The grey line drawers share one clipped writer, and smoothing blends a pixel with the mean of
 * the box around it.
 */
#include "vts_fill.h"

#include <string.h>

#include "vts_color_kernels.h"
#include "vts_image.h"

namespace pexlin_makeup {

namespace {

// Without a predicate the test is plain equality with the reference. A predicate receives both
// values, and any non-zero result counts as a match.
bool Matches(VtsValueFn predicate, int32_t v, int32_t reference) {
    return predicate != nullptr ? predicate(v, reference) != 0 : v == reference;
}

// A fill function takes precedence and value is then ignored. The cast keeps the low 8 bits, so a
// value of 256 is written as 0.
uint8_t FillByte(VtsFillFn fill, int32_t v, int32_t value) {
    return static_cast<uint8_t>(fill != nullptr ? fill(v) : value);
}

// A stack of pixel positions that grows from the memory manager as needed.
class PixelStack {
public:
    // The manager is kept because both growth and the destructor use it, so it has to stay usable
    // for as long as the stack lives.
    explicit PixelStack(MMemMgr mem) : mem_(mem) {}
    ~PixelStack() {
        if (data_ != nullptr) {
            MMemFree(mem_, data_);
        }
    }
    bool Push(int32_t x, int32_t y) {
        // Memory is requested only when the stack is full. A false result leaves the stored
        // positions as they were.
        if (size_ == capacity_ && !Grow()) {
            return false;
        }
        // Entry n occupies elements 2n and 2n + 1, so size_ and capacity_ count positions, not
        // integers.
        data_[2 * size_] = x;
        data_[2 * size_ + 1] = y;
        ++size_;
        return true;
    }
    // Takes the newest position first, which makes the fill run depth first. On an empty stack the
    // outputs are left untouched.
    bool Pop(int32_t* x, int32_t* y) {
        if (size_ == 0) {
            return false;
        }
        --size_;
        *x = data_[2 * size_];
        *y = data_[2 * size_ + 1];
        return true;
    }

private:
    bool Grow() {
        // The first block holds 256 positions, which is 2048 bytes, and each later one doubles
        // that.
        const uint32_t next = capacity_ == 0 ? 256 : capacity_ * 2;
        // The cap of 2^26 positions means at most 2^29 bytes, so neither the doubling nor the byte
        // count can wrap in 32 bits.
        if (next > (1u << 26)) {
            return false;
        }
        // The new block is obtained before the old one is given up, so a failed allocation leaves
        // the stack intact for the destructor to free.
        int32_t* grown = static_cast<int32_t*>(MMemAlloc(mem_, next * 2 * sizeof(int32_t)));
        if (grown == nullptr) {
            return false;
        }
        if (data_ != nullptr) {
            memcpy(grown, data_, static_cast<size_t>(size_) * 2 * sizeof(int32_t));
            MMemFree(mem_, data_);
        }
        data_ = grown;
        capacity_ = next;
        return true;
    }
    MMemMgr mem_;
    int32_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};

// Arguments of one fill, passed by reference to the pixel helpers. src supplies the tested values,
// dst receives the bytes, and limit and visited may be null. The job does not own the masks;
// visited is allocated and freed by SeedFill.
struct FillJob {
    const VTS_MASK* src;
    VTS_MASK* dst;
    const VTS_MASK* limit;
    VtsValueFn predicate;
    int32_t reference;
    VtsFillFn fill;
    int32_t value;
    uint8_t* visited;  // with a fill function, marks filled pixels so none is filled twice
};

// Decides whether a pixel may still be written. Without a visited map the destination is its own
// marker: a pixel that already holds the fill byte is refused, which ends the fill but also makes
// bytes of that value act as walls. Coordinates must be inside, since nothing is checked here.
bool Fillable(const FillJob& j, int32_t x, int32_t y) {
    if (j.limit != nullptr && j.limit->data[static_cast<ptrdiff_t>(y) * j.limit->pitch + x] == 0) {
        return false;
    }
    // The map has tightly packed rows of src->width bytes, so it is indexed by width and not by a
    // pitch.
    if (j.visited != nullptr && j.visited[static_cast<size_t>(y) * j.src->width + x] != 0) {
        return false;
    }
    const int32_t v = j.src->data[static_cast<ptrdiff_t>(y) * j.src->pitch + x];
    return Matches(j.predicate, v, j.reference) &&
           j.dst->data[static_cast<ptrdiff_t>(y) * j.dst->pitch + x] != FillByte(j.fill, v, j.value);
}

// Reads the source byte before storing, so a fill function sees the old value even when src and
// dst share their data. The visited mark is what stops Fillable from accepting the pixel again.
void Write(const FillJob& j, int32_t x, int32_t y) {
    const int32_t v = j.src->data[static_cast<ptrdiff_t>(y) * j.src->pitch + x];
    j.dst->data[static_cast<ptrdiff_t>(y) * j.dst->pitch + x] = FillByte(j.fill, v, j.value);
    if (j.visited != nullptr) {
        j.visited[static_cast<size_t>(y) * j.src->width + x] = 1;
    }
}

// Fills the 4-connected region of fillable pixels next to an already handled start pixel; the count of
// pixels written, or -201 when the stack cannot grow (the fill is then incomplete).
int32_t Grow(MMemMgr mem, const FillJob& j, int32_t sx, int32_t sy, VtsFillBox* box) {
    const int32_t w = j.src->width, h = j.src->height;
    PixelStack stack(mem);
    int32_t count = 0;
    // False means only that the stack could not grow. A pixel that is not fillable is simply
    // passed over and counts as success.
    auto visit = [&](int32_t x, int32_t y) {
        return !Fillable(j, x, y) || stack.Push(x, y);
    };
    // The caller has already dealt with the start pixel, so just its neighbours are queued. The
    // border tests come first because Fillable reads the planes without bounds checks.
    if (!((sx > 0 ? visit(sx - 1, sy) : true) && (sx < w - 1 ? visit(sx + 1, sy) : true) &&
          (sy > 0 ? visit(sx, sy - 1) : true) && (sy < h - 1 ? visit(sx, sy + 1) : true))) {
        return VTS_ERR_NOMEM;
    }
    int32_t x, y;
    while (stack.Pop(&x, &y)) {
        // Queuing does not mark a pixel, so up to four neighbours can push it before it is
        // written. Testing again here keeps both the count and the result of a fill function
        // right.
        if (!Fillable(j, x, y)) {
            continue;  // reached twice
        }
        // Written before the neighbours are queued, so that they do not push this pixel back.
        Write(j, x, y);
        ++count;
        box->left = x < box->left ? x : box->left;
        box->right = x > box->right ? x : box->right;
        box->top = y < box->top ? y : box->top;
        box->bottom = y > box->bottom ? y : box->bottom;
        if ((x > 0 && !visit(x - 1, y)) || (x < w - 1 && !visit(x + 1, y)) || (y > 0 && !visit(x, y - 1)) ||
            (y < h - 1 && !visit(x, y + 1))) {
            return VTS_ERR_NOMEM;
        }
    }
    return count;
}

// Pitches may differ, since rows are addressed through each mask's own pitch. Only the sizes have
// to agree and be positive.
bool SameSize(const VTS_MASK* a, const VTS_MASK* b) {
    return a != nullptr && b != nullptr && a->data != nullptr && b->data != nullptr && a->width == b->width &&
           a->height == b->height && a->width > 0 && a->height > 0;
}

// Common body of the two public seed fills. With seedAlways the start pixel needs only to match
// and is left out of the count; otherwise it must pass Fillable and is counted. For a 3 x 3
// matching block over an empty destination, started at its centre with a non-zero value, the
// results are 8 and 9. Unusable arguments give 0.
int32_t SeedFill(MMemMgr mem, const VTS_MASK* src, VTS_MASK* dst, VtsFillBox* boxOut, const VTS_MASK* limit,
                 int32_t seedX, int32_t seedY, VtsValueFn predicate, int32_t reference, VtsFillFn fill, int32_t value,
                 bool seedAlways) {
    if (!SameSize(src, dst) || (limit != nullptr && !SameSize(src, limit)) || seedX < 0 || seedY < 0 ||
        seedX >= src->width || seedY >= src->height) {
        return 0;
    }
    FillJob j = {src, dst, limit, predicate, reference, fill, value, nullptr};
    const size_t cells = static_cast<size_t>(src->width) * src->height;
    // A fill function can produce a different byte for each source value, so the destination alone
    // cannot show what is done. Working in place, a function that turns 5 into 6 may leave a pixel
    // that matches again, hence the separate map.
    if (fill != nullptr) {
        j.visited = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(cells)));
        if (j.visited == nullptr) {
            return VTS_ERR_NOMEM;
        }
        memset(j.visited, 0, cells);
    }
    // The box starts as the single start pixel and is only ever widened by Grow.
    VtsFillBox box = {seedX, seedY, seedX, seedY};
    int32_t count = 0;
    bool seeded = false;
    if (seedAlways) {
        // The destination is not consulted here, so a start pixel that already holds the fill byte
        // still spreads to its neighbours.
        if (Matches(predicate, src->data[static_cast<ptrdiff_t>(seedY) * src->pitch + seedX], reference)) {
            Write(j, seedX, seedY);
            seeded = true;
        }
    } else if (Fillable(j, seedX, seedY)) {
        Write(j, seedX, seedY);
        seeded = true;
        count = 1;
    }
    if (seeded) {
        const int32_t grown = Grow(mem, j, seedX, seedY, &box);
        // An error code replaces the count, while the pixels written before the failure stay in
        // the destination.
        count = grown < 0 ? grown : count + grown;
    }
    if (j.visited != nullptr) {
        MMemFree(mem, j.visited);
    }
    // The caller's box keeps its former content when no start pixel was accepted, so it must not
    // be read after such a call. After a memory failure it covers the part that was filled.
    if (boxOut != nullptr && seeded) {
        *boxOut = box;
    }
    return count;
}

// Takes 64-bit coordinates so that a computed line position far outside the plane can be compared
// before it is narrowed. The low 8 bits of value are stored.
void WriteClipped(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int64_t x, int64_t y, int32_t value) {
    if (x >= 0 && y >= 0 && x < width && y < height) {
        plane[static_cast<ptrdiff_t>(y) * pitch + x] = static_cast<uint8_t>(value);
    }
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// Rewrites matching pixels in place, wherever they lie, and returns how many matched, including
// those whose byte did not change. A null mask or null data gives 0.
int32_t vtsMaskFill(VTS_MASK* mask, int32_t, VtsValueFn predicate, int32_t reference, VtsFillFn fill, int32_t value) {
    if (mask == nullptr || mask->data == nullptr) {
        return 0;
    }
    int32_t count = 0;
    for (int32_t y = 0; y < mask->height; ++y) {
        uint8_t* r = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
        for (int32_t x = 0; x < mask->width; ++x) {
            if (Matches(predicate, r[x], reference)) {
                // A pixel is tested once, on its old value, so a result that would match again is
                // not filled a second time.
                r[x] = FillByte(fill, r[x], value);
                ++count;
            }
        }
    }
    return count;
}

int32_t vtsMaskFillBySeed(MMemMgr mem, const VTS_MASK* src, VTS_MASK* dst, VtsFillBox* box, int32_t seedX,
                          int32_t seedY, VtsValueFn predicate, int32_t reference, VtsFillFn fill, int32_t value) {
    return SeedFill(mem, src, dst, box, nullptr, seedX, seedY, predicate, reference, fill, value, true);
}

int32_t vtsMaskFillBySeedEx(MMemMgr mem, const VTS_MASK* src, VTS_MASK* dst, VtsFillBox* box, const VTS_MASK* limit,
                            int32_t seedX, int32_t seedY, VtsValueFn predicate, int32_t reference, VtsFillFn fill,
                            int32_t value) {
    return SeedFill(mem, src, dst, box, limit, seedX, seedY, predicate, reference, fill, value, false);
}

// Works by exclusion: seed fills from the zero pixels of the border mark in a scratch mask what
// they can reach, and matching pixels left unmarked are enclosed. With a predicate that accepts 0,
// a closed ring of 255 on a zero plane has its inner zeros replaced by value, while the zeros
// outside it stay.
int32_t vtsFillHollowInGray(MMemMgr mem, uint8_t* plane, int32_t pitch, int32_t width, int32_t height,
                            VtsValueFn predicate, int32_t reference, int32_t value) {
    if (predicate == nullptr) {
        return VTS_ERR_NULL;
    }
    if (plane == nullptr || width <= 0 || height <= 0) {
        return VTS_OK;
    }
    VTS_MASK work;
    const int32_t res = vtsMaskCreate(mem, &work, width, height);
    if (res != VTS_OK) {
        return res;
    }
    // Zero means not reached in the scratch mask, so it has to be cleared before the first seed.
    vtsMaskSet(&work, 0);
    // This wraps the caller's plane without copying it. The plane must therefore stay unchanged
    // until the last seed fill is done, which is why the results are written in a separate pass.
    const VTS_MASK src = {plane, pitch, width, height};
    auto seed = [&](int32_t x, int32_t y) {
        // The second test skips border pixels that an earlier seed already reached, so one outer
        // region is not walked again from each of its border pixels.
        if (plane[static_cast<ptrdiff_t>(y) * pitch + x] == 0 && work.data[static_cast<ptrdiff_t>(y) * work.pitch + x] == 0) {
            // A start pixel rejected by the predicate yields 0, which counts as success here; a
            // negative result stops the sweep.
            return vtsMaskFillBySeed(mem, &src, &work, nullptr, x, y, predicate, reference, nullptr, 255) >= 0;
        }
        return true;
    };
    bool ok = true;
    for (int32_t x = 0; x < width && ok; ++x) {
        ok = seed(x, 0) && seed(x, height - 1);
    }
    for (int32_t y = 0; y < height && ok; ++y) {
        ok = seed(0, y) && seed(width - 1, y);
    }
    // After a failed fill the marks are incomplete and outer pixels would look enclosed, so the
    // plane is left as it was.
    if (ok) {
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* r = plane + static_cast<ptrdiff_t>(y) * pitch;
            const uint8_t* wr = work.data + static_cast<ptrdiff_t>(y) * work.pitch;
            for (int32_t x = 0; x < width; ++x) {
                if (wr[x] == 0 && Matches(predicate, r[x], reference)) {
                    r[x] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    vtsMaskRelease(mem, &work);
    return ok ? VTS_OK : VTS_ERR_NOMEM;
}

namespace {

// A fill function is given the byte now in the mask. Where two segments meet, the shared pixel
// goes through the function twice.
void SetMaskPixel(VTS_MASK* m, int32_t x, int32_t y, VtsFillFn fill, int32_t value) {
    if (x < 0 || y < 0 || x >= m->width || y >= m->height) {
        return;
    }
    uint8_t* p = m->data + static_cast<ptrdiff_t>(y) * m->pitch + x;
    *p = FillByte(fill, *p, value);
}

// Steps along the longer axis, which leaves no gaps, and works by rows when both spans are equal.
// The cross position is computed from the end points at each step: (0,0) to (4,2) gives the rows
// 0, 0, 1, 1, 2. Equal end points draw nothing.
void DrawMaskSegment(VTS_MASK* m, int32_t x0, int32_t y0, int32_t x1, int32_t y1, VtsFillFn fill, int32_t value) {
    if (x0 == x1 && y0 == y1) {
        return;
    }
    if (Abs(y1 - y0) < Abs(x1 - x0)) {
        // Both coordinates are swapped together, so the loop runs upward over the same line and
        // the divisor x1 - x0 is positive.
        if (x0 > x1) {
            const int32_t tx = x0, ty = y0;
            x0 = x1;
            y0 = y1;
            x1 = tx;
            y1 = ty;
        }
        for (int32_t x = x0; x <= x1; ++x) {
            SetMaskPixel(m, x, static_cast<int32_t>(y0 + static_cast<int64_t>(x - x0) * (y1 - y0) / (x1 - x0)), fill, value);
        }
    } else {
        if (y0 > y1) {
            const int32_t tx = x0, ty = y0;
            x0 = x1;
            y0 = y1;
            x1 = tx;
            y1 = ty;
        }
        for (int32_t y = y0; y <= y1; ++y) {
            SetMaskPixel(m, static_cast<int32_t>(x0 + static_cast<int64_t>(y - y0) * (x1 - x0) / (y1 - y0)), y, fill, value);
        }
    }
}

}  // namespace

// Draws a closed outline around the matching pixels without filling its interior. One scan finds
// the four extreme rows and columns and the ends of the matching run on each, the runs are closed,
// and four chains then join them. The outline moves steadily outward toward the extreme columns
// but need not be strictly convex.
void vtsMaskConvex(VTS_MASK* mask, VtsValueFn predicate, int32_t reference, VtsFillFn fill, int32_t value) {
    if (mask == nullptr || mask->data == nullptr) {
        return;
    }
    const int32_t w = mask->width, h = mask->height;
    // Reads the live mask, so pixels drawn earlier in this call take part in later searches when
    // their new value matches.
    auto match = [&](int32_t x, int32_t y) {
        return Matches(predicate, mask->data[static_cast<ptrdiff_t>(y) * mask->pitch + x], reference);
    };
    // minX and minY start beyond the last column and row so that the first match replaces them.
    // Matches in column 0 never raise maxX above 0, but a mask with matches only there is turned
    // away by the extent test below, so the unset run ends are not used.
    int32_t minX = w, minY = h, maxX = 0, maxY = 0;
    int32_t leftTop = 0, leftBottom = 0, rightTop = 0, rightBottom = 0, topLeft = 0, topRight = 0, bottomLeft = 0,
            bottomRight = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (!match(x, y)) {
                continue;
            }
            // The scan goes row by row, so the first match in a new extreme column is its top end
            // and each later match there moves the bottom end down.
            if (x < minX) {
                minX = x;
                leftTop = leftBottom = y;
            } else if (x == minX) {
                leftBottom = y;
            }
            if (x > maxX) {
                maxX = x;
                rightTop = rightBottom = y;
            } else if (x == maxX) {
                rightBottom = y;
            }
            // Within one row the matches come from left to right, so the first sets both ends of
            // the run and later ones move the right end.
            if (y < minY) {
                minY = y;
                topLeft = topRight = x;
            } else if (y == minY) {
                topRight = x;
            }
            if (y > maxY) {
                maxY = y;
                bottomLeft = bottomRight = x;
            } else if (y == maxY) {
                bottomRight = x;
            }
        }
    }
    // This turns away an empty mask, where minX is still w, as well as matches confined to one row
    // or one column, which enclose nothing.
    if (!(maxX > minX && maxY > minY)) {
        return;
    }
    // Gaps between the first and last match of each extreme row and column are closed first, so
    // the chains start and end on unbroken runs.
    for (int32_t x = topLeft; x <= topRight; ++x) SetMaskPixel(mask, x, minY, fill, value);
    for (int32_t x = bottomLeft; x <= bottomRight; ++x) SetMaskPixel(mask, x, maxY, fill, value);
    for (int32_t y = leftTop; y <= leftBottom; ++y) SetMaskPixel(mask, minX, y, fill, value);
    for (int32_t y = rightTop; y <= rightBottom; ++y) SetMaskPixel(mask, maxX, y, fill, value);
    // No match lies left of minX, so the search can start there. A row without a match gives -1,
    // which the chain skips.
    auto leftmost = [&](int32_t y) {
        for (int32_t x = minX; x < w; ++x) {
            if (match(x, y)) return x;
        }
        return -1;
    };
    auto rightmost = [&](int32_t y) {
        for (int32_t x = maxX; x >= 0; --x) {
            if (match(x, y)) return x;
        }
        return -1;
    };
    // One chain from an end of the top or bottom run toward the extreme column, row by row in step
    // direction, joining each extreme point that does not fall back behind the chain.
    auto chain = [&](int32_t cx, int32_t cy, int32_t last, int32_t step, bool left) {
        // The start row is already joined, so the walk begins one row on. If the extreme run
        // starts in that same row, the loop does not run at all.
        for (int32_t y = cy + step; step > 0 ? y <= last : y >= last; y += step) {
            const int32_t j = left ? leftmost(y) : rightmost(y);
            // Rows that fall back are bridged by the next segment. A left chain at column 10 that
            // meets leftmost columns 12 and then 7 ignores the 12 and draws straight from 10 to 7.
            if (j >= 0 && (left ? j <= cx : j >= cx)) {
                DrawMaskSegment(mask, cx, cy, j, y, fill, value);
                cx = j;
                cy = y;
            }
        }
    };
    // The upper chains go down to the first row of the side runs and the lower ones go up to the
    // last, so together with the four runs they close the outline.
    chain(topLeft, minY, leftTop, 1, true);
    chain(bottomLeft, maxY, leftBottom, -1, true);
    chain(topRight, minY, rightTop, 1, false);
    chain(bottomRight, maxY, rightBottom, -1, false);
}

// A halfThickness of 0 or less gives a line one pixel wide, stepped in fixed point; a larger one
// writes 2 * halfThickness + 1 pixels across the main direction. Equal end points draw nothing,
// which also keeps the divisions below away from zero.
void vtsDrawLineInGray(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, const VTS_POINT* p0,
                       const VTS_POINT* p1, int32_t value, int32_t halfThickness) {
    if (plane == nullptr || p0 == nullptr || p1 == nullptr) {
        return;
    }
    const int32_t dx = p1->x - p0->x, dy = p1->y - p0->y;
    if (dx == 0 && dy == 0) {
        return;
    }
    if (halfThickness <= 0) {
        const bool alongX = Abs(dy) < Abs(dx);
        // The end with the smaller running coordinate comes first, so the loop counts upward and
        // the divisor is positive.
        const VTS_POINT* s = alongX ? (p0->x <= p1->x ? p0 : p1) : (p0->y <= p1->y ? p0 : p1);
        const VTS_POINT* e = s == p0 ? p1 : p0;
        if (alongX) {
            // The slope has 15 fraction bits, so half a row per column is 16384, and shifting
            // right by 15 gives the whole row.
            const int64_t step = static_cast<int64_t>(e->y - s->y) * 32768 / (e->x - s->x);
            int64_t acc = static_cast<int64_t>(s->y) * 32768;
            for (int32_t x = s->x; x < e->x; ++x) {
                acc += step;
                WriteClipped(plane, pitch, width, height, x, acc >> 15, value);
            }
        } else {
            const int64_t step = static_cast<int64_t>(e->x - s->x) * 32768 / (e->y - s->y);
            int64_t acc = static_cast<int64_t>(s->x) * 32768;
            for (int32_t y = s->y; y < e->y; ++y) {
                acc += step;
                WriteClipped(plane, pitch, width, height, acc >> 15, y, value);
            }
        }
        // The loop stops short of the last position and the end point is stored exactly, so a
        // truncated slope cannot miss it.
        WriteClipped(plane, pitch, width, height, e->x, e->y, value);
        return;
    }
    const int32_t d = halfThickness;
    if (Abs(dx) >= Abs(dy)) {
        // Walk the columns; write a run of rows across the line.
        const VTS_POINT* s = p0->x <= p1->x ? p0 : p1;
        const VTS_POINT* e = s == p0 ? p1 : p0;
        for (int32_t x = s->x; x <= e->x; ++x) {
            // The centre row is worked out afresh for each column, so no error builds up. For
            // (0,0) to (4,2) column 2 gives (2 * 2 + 0) / 4 = 1, and a half thickness of 1 then
            // writes the rows 0 to 2.
            const int64_t m = Abs(dx) == Abs(dy)
                                  ? p0->y + ((dy > 0) == (dx > 0) ? 1 : -1) * static_cast<int64_t>(x - p0->x)
                                  : (static_cast<int64_t>(x - s->x) * (e->y - s->y) + static_cast<int64_t>(s->y) * (e->x - s->x)) /
                                        (e->x - s->x);
            // The run is cut to the plane before the loop, so a very thick line does not step
            // through rows that would be rejected anyway.
            for (int64_t y = m - d < 0 ? 0 : m - d; y < (m + d + 1 < height ? m + d + 1 : height); ++y) {
                WriteClipped(plane, pitch, width, height, x, y, value);
            }
        }
    } else {
        const VTS_POINT* s = p0->y <= p1->y ? p0 : p1;
        const VTS_POINT* e = s == p0 ? p1 : p0;
        for (int32_t y = s->y; y <= e->y; ++y) {
            const int64_t m =
                (static_cast<int64_t>(y - s->y) * (e->x - s->x) + static_cast<int64_t>(s->x) * (e->y - s->y)) / (e->y - s->y);
            for (int64_t x = m - d < 0 ? 0 : m - d; x < (m + d + 1 < width ? m + d + 1 : width); ++x) {
                WriteClipped(plane, pitch, width, height, x, y, value);
            }
        }
    }
}

// Rounds both end points to whole pixels first and then steps between those, so the fractional
// part does not influence the slope. Both ends are drawn, and a null pointer or a scale of 0 or
// less draws nothing.
void vtsDrawFloatLineInGray(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, const VTS_POINT* p0,
                            const VTS_POINT* p1, int32_t scale, int32_t value) {
    if (plane == nullptr || p0 == nullptr || p1 == nullptr || scale <= 0) {
        return;
    }
    auto toPixel = [scale](int32_t c) {
        const int64_t half = scale / 2;
        // Half a unit is added before dividing: with scale 16, 23 gives 1 and 24 gives 2. Negative
        // coordinates need their own formula because integer division truncates toward zero.
        return static_cast<int32_t>(c >= 0 ? (c + half) / scale : (c - half - 1) / scale);
    };
    auto put = [&](int64_t x, int64_t y) {
        if (width > 0 && height > 0) {
            WriteClipped(plane, pitch, width, height, x, y, value);
        }
    };
    const int32_t x0 = toPixel(p0->x), y0 = toPixel(p0->y), x1 = toPixel(p1->x), y1 = toPixel(p1->y);
    // A line that shrinks to one pixel is still drawn, unlike in vtsDrawLineInGray. Returning here
    // also keeps d below at 1 or more.
    if (x0 == x1 && y0 == y1) {
        put(x0, y0);
        return;
    }
    const bool alongX = Abs(x1 - x0) > Abs(y1 - y0);
    // ts to te is the running coordinate in ascending order, and ms and me are the cross positions
    // at those two ends. The ends are swapped as pairs so that the line stays the same.
    int32_t ms, me, ts, te;
    if (alongX) {
        const bool fromFirst = x0 <= x1;
        ts = fromFirst ? x0 : x1;
        te = fromFirst ? x1 : x0;
        ms = fromFirst ? y0 : y1;
        me = fromFirst ? y1 : y0;
    } else {
        const bool fromFirst = y0 <= y1;
        ts = fromFirst ? y0 : y1;
        te = fromFirst ? y1 : y0;
        ms = fromFirst ? x0 : x1;
        me = fromFirst ? x1 : x0;
    }
    const int64_t d = te - ts;
    const int64_t num = static_cast<int64_t>(me - ms) * 32768;
    const int64_t step = num >= 0 ? (num + d / 2) / d : (num - d / 2 - 1) / d;
    // The added 16384 is half a pixel, so the later shift by 15 rounds to the nearest position
    // instead of always down.
    int64_t acc = static_cast<int64_t>(ms) * 32768 + 16384;
    for (int32_t t = ts; t <= te; ++t) {
        if (alongX) {
            put(t, acc >> 15);
        } else {
            put(acc >> 15, t);
        }
        acc += step;
    }
}

// The morphology works in place, so src is first copied to dst. dst must already be a usable mask,
// as its data and pitch are read directly.
int32_t vtsMaskErode(MMemMgr mem, const VTS_MASK* src, VTS_MASK* dst, int32_t size) {
    vtsMaskCpy(src, dst);
    return vtsErose_Gray(mem, dst->data, dst->pitch, dst->width, dst->height, size);
}

int32_t vtsMaskDilate(MMemMgr mem, const VTS_MASK* src, VTS_MASK* dst, int32_t size) {
    vtsMaskCpy(src, dst);
    return vtsDilate_Gray(mem, dst->data, dst->pitch, dst->width, dst->height, size);
}

// Blends each pixel with the mean of a square of side 2 * radius + 1, weighted by the mask byte
// and strength. The mask's rectangle is in image coordinates while its data starts at its own top
// left corner, hence the subtraction of left and top. Packed YUYV goes to its own routine.
int32_t vtsImgSmoothByMask(void* unused, __tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, int32_t radius,
                           int32_t strength) {
    if (image == nullptr || mask == nullptr || mask->data == nullptr) {
        return VTS_ERR_NULL;
    }
    // The pixel accessors do not check coordinates, so the rectangle must lie inside the image
    // before the loops start.
    if (mask->left < 0 || mask->top < 0 || mask->right > image->width || mask->bottom > image->height) {
        return VTS_ERR_MASK_RECT;
    }
    if (image->format == VTS_IFMT_YUYV) {
        return vtsImgSmoothByMask_YUYV_Arm(unused, image, mask, radius, strength);
    }
    if (radius <= 0 || strength <= 0 || mask->top >= mask->bottom) {
        return VTS_OK;
    }
    for (int32_t y = mask->top; y < mask->bottom; ++y) {
        for (int32_t x = mask->left; x < mask->right; ++x) {
            const int32_t m = mask->data[static_cast<ptrdiff_t>(y - mask->top) * mask->pitch + (x - mask->left)];
            // The mask byte is scaled by 5/8, so 255 becomes 159; with strength 256 the weight w
            // below is 159 out of 256. Results under 512 would give a weight below 2 and are
            // skipped before the costly box sum.
            const int64_t g = static_cast<int64_t>(strength) * ((5 * m) >> 3);
            if (g < 512) {
                continue;
            }
            // The window is cut to the mask rectangle and n counts what remains, so edge pixels
            // get a true mean without reading beyond it.
            const int32_t x0 = x - radius > mask->left ? x - radius : mask->left;
            const int32_t x1 = x + radius + 1 < mask->right ? x + radius + 1 : mask->right;
            const int32_t y0 = y - radius > mask->top ? y - radius : mask->top;
            const int32_t y1 = y + radius + 1 < mask->bottom ? y + radius + 1 : mask->bottom;
            int64_t sum[3] = {0, 0, 0};
            const int64_t n = static_cast<int64_t>(x1 - x0) * (y1 - y0);
            for (int32_t yy = y0; yy < y1; ++yy) {
                for (int32_t xx = x0; xx < x1; ++xx) {
                    // Reads the image that is being written, so the window includes pixels already
                    // smoothed and the result depends on the scan order.
                    const uint32_t p = vtsImgGetPixel(image, xx, yy);
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += (p >> (8 * c)) & 0xFF;
                    }
                }
            }
            const int64_t w = g >> 8;
            const uint32_t own = vtsImgGetPixel(image, x, y);
            uint32_t out = 0;
            for (int c = 0; c < 3; ++c) {
                const int64_t mean = (sum[c] + n / 2) / n;
                const int64_t p = (own >> (8 * c)) & 0xFF;
                // With p = 100, mean = 140 and w = 159 this is (9700 + 22260 + 128) / 256 = 125.
                int64_t v = ((256 - w) * p + w * mean + 128) / 256;
                // The clamp is needed for large strengths: strength 512 with mask 255 gives w =
                // 318, which overshoots the mean and can leave the byte range.
                v = v < 0 ? 0 : (v > 255 ? 255 : v);
                out |= static_cast<uint32_t>(v) << (8 * c);
            }
            vtsImgSetPixel(image, x, y, out);
        }
    }
    return VTS_OK;
}

}  // namespace pexlin_makeup
