// Mask records, rectangles, bounding boxes, combinations, fills, labelling and square morphology.
#include "ql31_mask.h"

#include <stddef.h>
#include <stdlib.h>

#include <algorithm>

#include "ql31_memory.h"

namespace pexlin_skin {

namespace {

// Rows are addressed from the full plane, not from the valid rectangle, so x and y are mask
// coordinates everywhere below. The product is formed as ptrdiff_t so that it is not limited to 32
// bits on 64-bit targets.
inline uint8_t* RowOf(const QL31_MASK& m, int32_t y) { return m.data + static_cast<ptrdiff_t>(y) * m.pitch; }
// The valid rectangle is half-open, and an inverted one counts as empty too. Combine depends on
// this, because intersecting disjoint rectangles leaves left greater than right.
inline bool Empty(const QL31_MASK& m) { return m.left >= m.right || m.top >= m.bottom; }
// Pitch is left out on purpose: masks of equal size may pad their rows differently, and the
// row-wise copies take both pitches.
inline bool SameSize(const QL31_MASK& a, const QL31_MASK& b) { return a.width == b.width && a.height == b.height; }

// The valid rectangle clipped to the mask.
void Clipped(const QL31_MASK& m, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    *l = std::max(m.left, 0);
    *t = std::max(m.top, 0);
    *r = std::min(m.right, m.width);
    *b = std::min(m.bottom, m.height);
}

inline bool InRect(const QL31_MASK& m, int32_t x, int32_t y) {
    return x >= m.left && x < m.right && y >= m.top && y < m.bottom;
}

// With no callback the pixel must equal the low byte of a, so 0x1FF matches 255.
inline bool Matches(QL31MaskTest test, uint8_t p, int32_t a) {
    return test != nullptr ? test(p, a) != 0 : p == static_cast<uint8_t>(a);
}
// With no callback the low byte of b is the new value; otherwise the callback derives it from the
// old pixel.
inline uint8_t NewValue(QL31MaskValue value, uint8_t p, int32_t b) {
    return value != nullptr ? value(p, b) : static_cast<uint8_t>(b);
}

}  // namespace

// A new mask has an empty valid rectangle, so the functions that work inside the rectangle, such
// as QL31MaskFill, change nothing until it is set. After VQL_ERR_NOMEM the dimensions are already
// written, but data is null.
int32_t QL31MaskCreate(MMemMgr mgr, QL31_MASK* mask, int32_t width, int32_t height) {
    if (mask == nullptr || width <= 0 || height <= 0 || width > 0x7FFF0000) return VQL_ERR_NULL;
    mask->width = width;
    mask->height = height;
    mask->pitch = QL31JMemLength(width);
    mask->left = mask->top = mask->right = mask->bottom = 0;
    // The product needs 64 bits: a pitch of 65536 with 32768 rows gives 2147483648, one more than
    // the int32_t limit, and is treated as a failed allocation.
    const int64_t size = static_cast<int64_t>(mask->pitch) * height;
    mask->data = size > 0x7FFFFFFF ? nullptr : static_cast<uint8_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(size)));
    return mask->data == nullptr ? VQL_ERR_NOMEM : VQL_OK;
}

// Frees only the pixels, not the record. Clearing data makes a second release do nothing; mgr
// should be the manager the pixels were allocated from.
void QL31MaskRelease(MMemMgr mgr, QL31_MASK* mask) {
    if (mask == nullptr) return;
    if (mask->data != nullptr) QL31JMemFree(mgr, mask->data);
    mask->data = nullptr;
}

// Fills the whole plane regardless of the valid rectangle, which stays as it was. Working row by
// row over width leaves the pitch padding alone.
void QL31MaskSet(QL31_MASK* mask, uint8_t value) {
    if (mask == nullptr || mask->data == nullptr) return;
    for (int32_t y = 0; y < mask->height; ++y) QL31JMemSet(RowOf(*mask, y), value, mask->width);
}

// Copies the full plane and the valid rectangle into pixels that dst must already own. Only width
// and height have to agree; the pitches may differ.
int32_t QL31MaskCpy(const QL31_MASK* src, QL31_MASK* dst) {
    if (src == nullptr || dst == nullptr) return VQL_ERR_NULL;
    if (!SameSize(*src, *dst)) return VQL_ERR_SIZE;
    if (src == dst || src->data == dst->data) return VQL_OK;
    if (src->data == nullptr || dst->data == nullptr) return VQL_ERR_NULL;
    QL31JImgMemCpy(dst->data, dst->pitch, src->data, src->pitch, src->width, src->height);
    dst->left = src->left;
    dst->top = src->top;
    dst->right = src->right;
    dst->bottom = src->bottom;
    return VQL_OK;
}

// The image borrows the mask's pixels, so writes through it change the mask and it must not
// outlive them. It spans the full width and height; the valid rectangle is not carried over.
void QL31Mask2Img(const QL31_MASK* mask, QL31_IMAGE* image) {
    if (mask == nullptr || image == nullptr) return;
    *image = QL31_IMAGE{};
    image->width = mask->width;
    image->height = mask->height;
    image->format = QL31_FMT_GREY;
    image->pitch[0] = mask->pitch;
    image->data = mask->data;
}

// Clips in place and returns the same pointer so that calls can be chained. If the rectangle lies
// wholly outside the limits the result is inverted, not reset to zero.
__tag_rect* QL31RectTrim(__tag_rect* rect, int32_t l, int32_t t, int32_t r, int32_t b) {
    if (rect == nullptr) return rect;
    rect->left = std::max(rect->left, l);
    rect->top = std::max(rect->top, t);
    rect->right = std::min(rect->right, r);
    rect->bottom = std::min(rect->bottom, b);
    return rect;
}

// An empty operand still takes part: {0,0,0,0} joined with {5,5,9,9} gives {0,0,9,9}.
void QL31RectUnion(__tag_rect* out, const __tag_rect* a, const __tag_rect* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return;
    // Building the result in a local first lets out be the same rectangle as a or b.
    const __tag_rect r = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                          std::max(a->bottom, b->bottom)};
    *out = r;
}

// Disjoint inputs give an inverted rectangle: {0,0,4,4} with {6,0,8,4} yields {6,0,4,4}. Callers
// have to test for left >= right or top >= bottom.
void QL31RectIntersect(__tag_rect* out, const __tag_rect* a, const __tag_rect* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return;
    const __tag_rect r = {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                          std::min(a->bottom, b->bottom)};
    *out = r;
}

// Recomputes the valid rectangle from the nonzero pixels of the whole plane; the old rectangle has
// no influence on the scan.
void QL31MaskRange(QL31_MASK* mask) {
    if (mask == nullptr || mask->data == nullptr) return;
    int32_t l = mask->width, t = mask->height, r = -1, b = -1;
    for (int32_t y = 0; y < mask->height; ++y) {
        const uint8_t* row = RowOf(*mask, y);
        for (int32_t x = 0; x < mask->width; ++x) {
            if (row[x] == 0) continue;
            l = std::min(l, x);
            r = std::max(r, x);
            t = std::min(t, y);
            b = y;
        }
    }
    // r still holds its start value of -1 only if no pixel was nonzero, and the mask then gets an
    // empty rectangle.
    if (r < 0) {
        mask->left = mask->top = mask->right = mask->bottom = 0;
        return;
    }
    mask->left = l;
    mask->top = t;
    mask->right = std::min(r + 1, mask->width - 1);
    mask->bottom = std::min(b + 1, mask->height - 1);
}

// Here v is the background value: the scan bounds the pixels that differ from it. The mask itself
// is not modified, unlike in QL31MaskRange.
void QL31MaskValidRect(__tag_rect* out, const QL31_MASK* mask, uint8_t v) {
    if (out == nullptr || mask == nullptr) return;
    int32_t l = mask->width, t = mask->height, r = -1, b = -1;
    if (mask->data != nullptr) {
        for (int32_t y = 0; y < mask->height; ++y) {
            const uint8_t* row = RowOf(*mask, y);
            for (int32_t x = 0; x < mask->width; ++x) {
                if (row[x] == v) continue;
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = y;
            }
        }
    }
    // A plane filled with v, or a mask without pixels, gives a rectangle of zero size at the valid
    // rectangle's corner.
    if (r < 0) {
        *out = {mask->left, mask->top, mask->left, mask->top};
        return;
    }
    *out = {l + mask->left, t + mask->top, r + 1 + mask->left, b + 1 + mask->top};
}

// Packs the span of values >= t as end << 16 | first, with an exclusive end. In a row of 8 with
// hits at 2 and 5 the result is 0x00060002; values between them are not checked. No hit, or a null
// row, gives end 0 and first = length, here 0x00000008. Positions must fit in 16 bits.
uint32_t QL31MaskLineRange(const uint8_t* row, int32_t length, uint8_t t) {
    int32_t first = length, last = -1;
    for (int32_t i = 0; row != nullptr && i < length; ++i) {
        if (row[i] < t) continue;
        if (first == length) first = i;
        last = i;
    }
    return (static_cast<uint32_t>(last + 1) << 16) | (static_cast<uint32_t>(first) & 0xFFFF);
}

namespace {

// out op= other inside the combined rectangle; the parts outside each operand's rectangle count as 0.
int32_t Combine(const QL31_MASK* a, const QL31_MASK* b, QL31_MASK* out, bool isUnion) {
    if (a == nullptr || b == nullptr || out == nullptr) return VQL_ERR_NULL;
    if (!SameSize(*a, *b) || !SameSize(*a, *out)) return VQL_ERR_SIZE;
    if (a->data == nullptr || b->data == nullptr || out->data == nullptr) return VQL_ERR_NULL;
    // out takes the role of one operand and is updated in place, so other must be whichever
    // operand out does not already hold. When out is neither of them, b is copied in first and a
    // remains as other.
    const QL31_MASK* other = a;
    if (out == a) {
        other = b;
    } else if (out != b) {
        const int32_t res = QL31MaskCpy(b, out);
        if (res != VQL_OK) return res;
    }
    if (isUnion) {
        // Joining with an empty rectangle must not stretch the result towards that rectangle's
        // coordinates, so the non-empty operand is taken as it is.
        if (Empty(*out)) return QL31MaskCpy(other, out);
        if (Empty(*other)) return VQL_OK;
    } else {
        if (Empty(*other)) {
            // The pixels are cleared, but out keeps its own rectangle.
            QL31MaskSet(out, 0);
            return VQL_OK;
        }
        if (Empty(*out)) return VQL_OK;
    }
    // The loop has to know where out's old pixels were valid, and the rectangle is about to be
    // overwritten. Only the coordinates of this copy matter, as it shares the pixels with out.
    const QL31_MASK before = *out;
    if (isUnion) {
        out->left = std::min(out->left, other->left);
        out->top = std::min(out->top, other->top);
        out->right = std::max(out->right, other->right);
        out->bottom = std::max(out->bottom, other->bottom);
    } else {
        out->left = std::max(out->left, other->left);
        out->top = std::max(out->top, other->top);
        out->right = std::min(out->right, other->right);
        out->bottom = std::min(out->bottom, other->bottom);
    }
    int32_t l, t, r, btm;
    Clipped(*out, &l, &t, &r, &btm);
    // Only the combined rectangle is rewritten. After an intersection, pixels outside it still
    // hold out's old content, so readers must respect the rectangle.
    for (int32_t y = t; y < btm; ++y) {
        uint8_t* o = RowOf(*out, y);
        const uint8_t* p = RowOf(*other, y);
        for (int32_t x = l; x < r; ++x) {
            // Stale pixels outside an operand's rectangle must not leak in. If a union joins
            // columns 0-3 with columns 6-7, columns 4 and 5 fall into the new rectangle and become
            // 0.
            const uint8_t ov = InRect(before, x, y) ? o[x] : 0;
            const uint8_t pv = InRect(*other, x, y) ? p[x] : 0;
            o[x] = isUnion ? std::max(ov, pv) : std::min(ov, pv);
        }
    }
    return VQL_OK;
}

}  // namespace

int32_t QL31MaskIntersect(const QL31_MASK* a, const QL31_MASK* b, QL31_MASK* out) {
    return Combine(a, b, out, false);
}

int32_t QL31MaskUnion(const QL31_MASK* a, const QL31_MASK* b, QL31_MASK* out) { return Combine(a, b, out, true); }

// Subtracts a plane that uses the mask's own coordinates, within a's valid rectangle; pixels
// outside it are plain copies of a. The result takes a's rectangle, even if the subtraction
// empties it.
int32_t QL31MaskSub(const QL31_MASK* a, const uint8_t* plane, int32_t planePitch, QL31_MASK* out) {
    if (a == nullptr || plane == nullptr || out == nullptr) return VQL_ERR_NULL;
    const int32_t res = QL31MaskCpy(a, out);
    if (res != VQL_OK) return res;
    int32_t l, t, r, b;
    Clipped(*a, &l, &t, &r, &b);
    for (int32_t y = t; y < b; ++y) {
        const uint8_t* s = RowOf(*a, y);
        const uint8_t* p = plane + static_cast<ptrdiff_t>(y) * planePitch;
        uint8_t* o = RowOf(*out, y);
        for (int32_t x = l; x < r; ++x) {
            // The subtraction stops at 0 instead of wrapping: 200 - 60 gives 140, while 50 - 60
            // gives 0.
            if (p[x] != 0) o[x] = s[x] <= p[x] ? 0 : static_cast<uint8_t>(s[x] - p[x]);
        }
    }
    return VQL_OK;
}

// Returns the number of matching pixels, including those whose new value equals the old one. The
// valid rectangle limits the work and is not changed.
int32_t QL31MaskFill(QL31_MASK* mask, QL31MaskTest test, int32_t a, QL31MaskValue value, int32_t b) {
    if (mask == nullptr || mask->data == nullptr) return 0;
    int32_t l, t, r, btm, n = 0;
    Clipped(*mask, &l, &t, &r, &btm);
    for (int32_t y = t; y < btm; ++y) {
        uint8_t* row = RowOf(*mask, y);
        for (int32_t x = l; x < r; ++x) {
            if (!Matches(test, row[x], a)) continue;
            row[x] = NewValue(value, row[x], b);
            ++n;
        }
    }
    return n;
}

// Flood fill over the four direct neighbours with an explicit stack, confined to the valid
// rectangle. It returns the number of pixel changes and, if there were any, shrinks the valid
// rectangle to the filled area. A seed outside the rectangle or a failed allocation returns 0 and
// leaves the mask alone.
int32_t QL31MaskFillBySeed(MMemMgr mgr, QL31_MASK* mask, int32_t x, int32_t y, QL31MaskTestAt test, int32_t a,
                           QL31MaskValueAt value, int32_t b) {
    if (mask == nullptr || mask->data == nullptr) return 0;
    int32_t l, t, r, btm;
    Clipped(*mask, &l, &t, &r, &btm);
    if (x < l || x >= r || y < t || y >= btm) return 0;
    const int64_t capacity = static_cast<int64_t>(r - l) * (btm - t);
    if (capacity > 0x1FFFFFFF) return 0;
    int32_t* stack = static_cast<int32_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(capacity * 2 * sizeof(int32_t))));
    if (stack == nullptr) return 0;
    // The callback also receives the row and the column, so it can judge a pixel by its neighbours
    // in that row.
    auto matches = [&](int32_t px, int32_t py) {
        const uint8_t* row = RowOf(*mask, py);
        return test != nullptr ? test(row[px], a, row, px) != 0 : row[px] == static_cast<uint8_t>(a);
    };
    int32_t top = 0, n = 0;
    // The bounds start inverted so that the first filled pixel sets all four of them.
    int32_t fl = r, ft = btm, fr = l - 1, fb = t - 1;
    const int64_t pushLimit = capacity - 4;
    stack[0] = x;
    stack[1] = y;
    top = 1;
    while (top > 0) {
        --top;
        const int32_t px = stack[2 * top], py = stack[2 * top + 1];
        // The test is made when a pixel is popped, not when it is pushed: several neighbours can
        // push the same pixel, and it may have been changed since.
        if (!matches(px, py)) continue;
        uint8_t* row = RowOf(*mask, py);
        const uint8_t nv = value != nullptr ? value(row[px], b, row, px) : static_cast<uint8_t>(b);
        // This also ends the fill when the new value still passes the test: with a fixed b, a
        // second visit finds b already there and pushes nothing.
        if (nv == row[px]) continue;  // unchanged pixel: the flood stops here
        row[px] = nv;
        ++n;
        fl = std::min(fl, px);
        fr = std::max(fr, px);
        ft = std::min(ft, py);
        fb = std::max(fb, py);
        const int32_t nx[4] = {px - 1, px + 1, px, px};
        const int32_t ny[4] = {py, py, py - 1, py + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < l || nx[k] >= r || ny[k] < t || ny[k] >= btm) continue;
            if (top >= pushLimit) break;
            stack[2 * top] = nx[k];
            stack[2 * top + 1] = ny[k];
            ++top;
        }
    }
    QL31JMemFree(mgr, stack);
    // If nothing was changed the bounds are still inverted, so the old rectangle is kept.
    if (n > 0) {
        mask->left = fl;
        mask->top = ft;
        mask->right = fr + 1;
        mask->bottom = fb + 1;
    }
    return n;
}

// Labels connected regions in two passes, joining pixels through their left and upper neighbours,
// so regions that touch only diagonally stay separate. Pixels receive 0 for no region or a number
// from 1 up; regions[n - 1] describes region n. labels must hold width * height entries without
// row padding, and regions must hold tableSize entries, which also serve as the link table during
// the work.
int32_t QL31MaskColor(const uint8_t* data, int32_t width, int32_t height, int32_t pitch, QL31MaskTestAt test,
                      int32_t a, int16_t* labels, QL31_REGION* regions, int32_t tableSize) {
    if (data == nullptr || labels == nullptr || regions == nullptr || width <= 0 || height <= 0 || tableSize <= 0) {
        return 0;
    }
    // Labels are stored as int16_t, so no more than 32767 provisional ones can exist, however
    // large the table is. The limit applies to provisional labels, which can outnumber the final
    // regions.
    const int32_t cap = std::min(tableSize, 32767);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) labels[static_cast<ptrdiff_t>(y) * width + x] = 0;
    }
    // Pass 1: provisional labels, each table entry's label linking to an equal entry of lower index.
    auto root = [&](int32_t i) {
        while (regions[i].label != i) i = regions[i].label;
        return i;
    };
    int32_t used = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = data + static_cast<ptrdiff_t>(y) * pitch;
        int16_t* lab = labels + static_cast<ptrdiff_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const bool match = test != nullptr ? test(row[x], a, row, x) != 0 : row[x] == static_cast<uint8_t>(a);
            if (!match) continue;
            const int32_t left = x > 0 ? lab[x - 1] : 0;
            // The label above lies exactly width entries back because labels is packed, while data
            // advances by pitch.
            const int32_t up = y > 0 ? lab[x - width] : 0;
            if (left == 0 && up == 0) {
                if (used == cap) continue;  // table full: the pixel stays unlabelled
                // A new entry is its own root. The table index is zero-based and the pixel's label
                // is one higher, which keeps 0 free for unlabelled pixels.
                regions[used].label = used;
                lab[x] = static_cast<int16_t>(++used);
            } else if (left != 0 && up != 0) {
                // Two runs meet here, so their roots are linked, not the labels themselves;
                // otherwise earlier merges would be lost. In a U shape with arms labelled 1 and 2,
                // the pixel joining them finds roots 0 and 1, sets regions[1].label to 0 and takes
                // label 1.
                const int32_t ra = root(left - 1), rb = root(up - 1);
                const int32_t lo = std::min(ra, rb), hi = std::max(ra, rb);
                // Linking the higher root to the lower keeps every link pointing to a smaller
                // index, which the resolve step below relies on. If both roots are equal, this
                // rewrites the root's link to itself.
                regions[hi].label = lo;
                lab[x] = static_cast<int16_t>(lo + 1);
            } else {
                lab[x] = static_cast<int16_t>(left != 0 ? left : up);
            }
        }
    }
    // Resolve: final numbers in order of the roots, marked while the links are rewritten.
    constexpr int32_t kFinal = 0x40000000;
    int32_t count = 0;
    // Ascending order matters: a linked entry points to a lower index, which already carries its
    // final number. Roots are numbered without gaps, so roots 0 and 3 become regions 0 and 1.
    for (int32_t i = 0; i < used; ++i) {
        int32_t p = regions[i].label;
        if (p == i) {
            regions[i].label = kFinal | count++;
            continue;
        }
        while ((regions[p].label & kFinal) == 0) p = regions[p].label;
        regions[i].label = regions[p].label;
    }
    for (int32_t y = 0; y < height; ++y) {
        int16_t* lab = labels + static_cast<ptrdiff_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            // The marker bit is stripped and 1 is added back, turning the zero-based region number
            // into a pixel label.
            if (lab[x] != 0) lab[x] = static_cast<int16_t>((regions[lab[x] - 1].label & ~kFinal) + 1);
        }
    }
    // The link table is no longer needed once all pixels are renumbered, so its first count
    // entries can be reused for the results. Entries beyond them keep leftover link data.
    for (int32_t k = 0; k < count; ++k) regions[k] = {0, k};
    for (int32_t y = 0; y < height; ++y) {
        const int16_t* lab = labels + static_cast<ptrdiff_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            if (lab[x] == 0) continue;
            QL31_REGION& reg = regions[lab[x] - 1];
            ++reg.count;
            // The border flag shares the label field with the region number, so a reader has to
            // mask it off to get the number. Border means the edge of the whole image.
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1) reg.label |= kQL31RegionTouchesBorder;
        }
    }
    return count;
}

// Draws the convex outline of the matching pixels in the valid rectangle; the interior is not
// filled. The matching pixels in the outermost rows and columns are rewritten as well. Returns the
// number of pixel changes and leaves the rectangle as it is; 0 also stands for no match or a
// failed allocation.
int32_t QL31MaskConvex(QL31_MASK* mask, QL31MaskTest test, int32_t a, QL31MaskValue value, int32_t b) {
    if (mask == nullptr || mask->data == nullptr) return 0;
    int32_t l, t, r, btm;
    Clipped(*mask, &l, &t, &r, &btm);
    if (l >= r || t >= btm) return 0;
    // Extremes of the matching pixels of every row, as the candidate outline points.
    struct Pt {
        int32_t x, y;
    };
    const int32_t rows = btm - t;
    // Each row adds at most two points, so np <= 2 * rows. The buffer of 4 * rows + 2 therefore
    // leaves at least np + 2 entries for the hull after the input.
    Pt* pts = static_cast<Pt*>(QL31JMemAlloc(nullptr, static_cast<int32_t>(sizeof(Pt)) * (4 * rows + 2)));
    if (pts == nullptr) return 0;
    int32_t np = 0;
    int32_t firstRow = -1, lastRow = -1, firstCol = r, lastCol = l - 1;
    for (int32_t y = t; y < btm; ++y) {
        const uint8_t* row = RowOf(*mask, y);
        int32_t lo = -1, hi = -1;
        for (int32_t x = l; x < r; ++x) {
            if (!Matches(test, row[x], a)) continue;
            if (lo < 0) lo = x;
            hi = x;
        }
        if (lo < 0) continue;
        if (firstRow < 0) firstRow = y;
        lastRow = y;
        firstCol = std::min(firstCol, lo);
        lastCol = std::max(lastCol, hi);
        pts[np++] = {lo, y};
        // A row with a single matching pixel contributes one point, which avoids a duplicate in
        // the hull input.
        if (hi != lo) pts[np++] = {hi, y};
    }
    if (np == 0) {
        QL31JMemFree(nullptr, pts);
        return 0;
    }
    // Convex hull by the monotone chain (points already sorted by row, then column).
    std::sort(pts, pts + np, [](const Pt& p, const Pt& q) { return p.y != q.y ? p.y < q.y : p.x < q.x; });
    Pt* hull = pts + np;  // room for np + 2 points behind the input
    // The sign tells which way the path o, p, q turns. The products are 64-bit because multiplied
    // coordinate differences can exceed 32 bits.
    auto cross = [](const Pt& o, const Pt& p, const Pt& q) {
        return static_cast<int64_t>(p.x - o.x) * (q.y - o.y) - static_cast<int64_t>(p.y - o.y) * (q.x - o.x);
    };
    int32_t k = 0;
    // A middle point that turns the wrong way or lies on a straight line is dropped: (0,0), (2,0),
    // (4,0) gives a cross product of 0, so (2,0) goes.
    for (int32_t i = 0; i < np; ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    // The return chain walks the points backwards, and lower stops it from removing vertices of
    // the first chain. It ends on pts[0] again, so the outline is closed: four square corners give
    // k = 5.
    for (int32_t i = np - 2, lower = k + 1; i >= 0; --i) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    int32_t n = 0;
    // Counts only real changes, so with a fixed value a vertex shared by two lines is counted
    // once.
    auto mark = [&](int32_t x, int32_t y) {
        uint8_t* p = RowOf(*mask, y) + x;
        const uint8_t nv = NewValue(value, *p, b);
        if (nv != *p) ++n;
        *p = nv;
    };
    // Matching runs of the first and last rows and columns.
    for (int32_t x = l; x < r; ++x) {
        if (Matches(test, RowOf(*mask, firstRow)[x], a)) mark(x, firstRow);
        // The comparison with firstRow keeps a shape of a single row from being processed twice,
        // which would matter for a callback that changes its own result again. The column loop
        // does the same.
        if (lastRow != firstRow && Matches(test, RowOf(*mask, lastRow)[x], a)) mark(x, lastRow);
    }
    for (int32_t y = t; y < btm; ++y) {
        if (Matches(test, RowOf(*mask, y)[firstCol], a)) mark(firstCol, y);
        if (lastCol != firstCol && Matches(test, RowOf(*mask, y)[lastCol], a)) mark(lastCol, y);
    }
    // Straight lines between successive outline vertices, one pixel per step along the longer axis.
    for (int32_t i = 0; i + 1 < k || (i == 0 && k == 1); ++i) {
        const Pt p = hull[i], q = k == 1 ? hull[0] : hull[i + 1];
        const int32_t dx = q.x - p.x, dy = q.y - p.y;
        const int32_t steps = std::max(std::abs(dx), std::abs(dy));
        for (int32_t s = 0; s <= steps; ++s) {
            // Interpolating over the longer axis leaves no gaps, and both end points are hit
            // exactly. From (0,0) to (5,2) there are 5 steps, and y runs 0, 0, 0, 1, 1, 2. steps
            // is 0 for a lone point, hence the guard against division by zero.
            const int32_t x = steps == 0 ? p.x : p.x + dx * s / steps;
            const int32_t y = steps == 0 ? p.y : p.y + dy * s / steps;
            mark(x, y);
        }
    }
    QL31JMemFree(nullptr, pts);
    return n;
}

namespace {

// Square minimum (erosion) or maximum (dilation) over the whole plane; the valid rectangle is not
// consulted, nor grown by a dilation. The radius is window / 2, so windows 4 and 5 both cover 5 x
// 5 pixels. The full window is read for each pixel, so the cost grows with its square.
int32_t Morphology(MMemMgr mgr, const QL31_MASK* src, QL31_MASK* dst, int32_t window, bool dilate) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) return VQL_ERR_NULL;
    if (!SameSize(*src, *dst)) return VQL_ERR_SIZE;
    QL31_MASK temp = {};
    QL31_MASK* out = dst;
    // Every output needs unmodified neighbours, so an in-place call works on a temporary mask that
    // is copied back at the end. If that mask cannot be created, dst is left untouched.
    if (src == dst || src->data == dst->data) {
        const int32_t res = QL31MaskCreate(mgr, &temp, src->width, src->height);
        if (res != VQL_OK) return res;
        out = &temp;
    }
    // The source is copied first because the loops skip the border where the window would leave
    // the plane; those pixels keep their source values. A plane smaller than the window ends up as
    // a plain copy.
    QL31JImgMemCpy(out->data, out->pitch, src->data, src->pitch, src->width, src->height);
    out->left = src->left;
    out->top = src->top;
    out->right = src->right;
    out->bottom = src->bottom;
    const int32_t rad = window / 2;
    const int32_t extra = dilate ? 1 : 0;  // dilation leaves one more row and column at the end
    // For a width of 10 and window 3, erosion computes columns 1 to 8 and dilation columns 1 to 7.
    for (int32_t y = rad; y < src->height - rad - extra; ++y) {
        uint8_t* o = RowOf(*out, y);
        for (int32_t x = rad; x < src->width - rad - extra; ++x) {
            // The start value is neutral for the operation: 0 can never win a maximum, nor 255 a
            // minimum.
            uint8_t v = dilate ? 0 : 255;
            for (int32_t wy = y - rad; wy <= y + rad; ++wy) {
                const uint8_t* s = RowOf(*src, wy);
                for (int32_t wx = x - rad; wx <= x + rad; ++wx) v = dilate ? std::max(v, s[wx]) : std::min(v, s[wx]);
            }
            o[x] = v;
        }
    }
    if (out == &temp) {
        QL31JImgMemCpy(dst->data, dst->pitch, temp.data, temp.pitch, src->width, src->height);
        QL31MaskRelease(mgr, &temp);
    }
    return VQL_OK;
}

}  // namespace

int32_t QL31MaskErode(MMemMgr mgr, const QL31_MASK* src, QL31_MASK* dst, int32_t window) {
    return Morphology(mgr, src, dst, window, false);
}

int32_t QL31MaskDilate(MMemMgr mgr, const QL31_MASK* src, QL31_MASK* dst, int32_t window) {
    return Morphology(mgr, src, dst, window, true);
}

}  // namespace pexlin_skin
