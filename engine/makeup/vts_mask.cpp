/*
 * Provides the 8-bit mask planes, the rectangles that place them, and the grey filters that work
 * on them. A created mask owns a block from the memory manager with rows padded to four bytes,
 * while trimming and converting give views that share those pixels and must not be released. Area
 * masks carry their position, so copying and trimming meet in common coordinates and handle just
 * the overlap. The small value functions are passed as callbacks to select or combine pixels. The
 * filters change a plane in place through one temporary plane, and leave it unchanged if that
 * cannot be allocated.
 */
#include "vts_mask.h"

#include <string.h>

namespace pexlin_makeup {

namespace {

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Generic square filter: keep is the value that stays where it stands, pick the better of two.
int32_t SquareFilter(MMemMgr mem, uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t r,
                     uint8_t keep, bool minimum) {
    if (plane == nullptr || width <= 0 || height <= 0 || pitch < width) {
        return VTS_OK;
    }
    const size_t bytes = static_cast<size_t>(pitch) * height;
    uint8_t* work = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(bytes)));
    if (work == nullptr) {
        return VTS_ERR_NOMEM;
    }
    if (!minimum) {
        memset(work, 0, bytes);
    }
    auto better = [minimum](uint8_t a, uint8_t b) { return minimum ? (a < b ? a : b) : (a > b ? a : b); };
    // The first pass takes the best value along each row into the work plane, the second the best
    // along each column of that. Together they cover a square of 2 * r + 1 pixels a side, cut off
    // at the plane's borders.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = plane + static_cast<ptrdiff_t>(y) * pitch;
        uint8_t* w = work + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t x = 0; x < width; ++x) {
            // keep is the extreme of the filter, 0 for the minimum and 255 for the maximum, so a
            // window that contains it can give nothing else and need not be searched.
            if (s[x] == keep) {
                w[x] = keep;
                continue;
            }
            uint8_t v = s[Max(0, x - r)];
            for (int32_t k = Max(0, x - r) + 1; k <= Min(width - 1, x + r); ++k) {
                v = better(v, s[k]);
            }
            w[x] = v;
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* d = plane + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t x = 0; x < width; ++x) {
            // The plane can be overwritten here because the windows read from work alone; d[x]
            // still holds its original value when tested.
            if (d[x] == keep) {
                continue;
            }
            // The row pass already met the extreme within reach of this pixel, so the column
            // window would end at the same value.
            if (work[static_cast<ptrdiff_t>(y) * pitch + x] == keep) {
                d[x] = keep;
                continue;
            }
            const int32_t y0 = Max(0, y - r), y1 = Min(height - 1, y + r);
            uint8_t v = work[static_cast<ptrdiff_t>(y0) * pitch + x];
            for (int32_t k = y0 + 1; k <= y1; ++k) {
                v = better(v, work[static_cast<ptrdiff_t>(k) * pitch + x]);
            }
            d[x] = v;
        }
    }
    MMemFree(mem, work);
    return VTS_OK;
}

}  // namespace

int32_t vtsfunIsLess(int32_t a, int32_t b) { return a < b ? 1 : 0; }
int32_t vtsfunIsMore(int32_t a, int32_t b) { return a > b ? 1 : 0; }
int32_t vtsfunIsEqual(int32_t a, int32_t b) { return a == b ? 1 : 0; }
int32_t vtsfunSetSrc(int32_t a, int32_t) { return a; }
// Subtraction that stops at 0: 200 - 150 gives 50, 100 - 150 gives 0. The 64-bit difference keeps
// a negative b from overflowing, and the result is capped at the largest int32.
int32_t vtsfunSub(int32_t a, int32_t b) {
    const int64_t d = static_cast<int64_t>(a) - b;
    return d > 0 ? static_cast<int32_t>(d > 0x7FFFFFFF ? 0x7FFFFFFF : d) : 0;
}
int32_t vtsfunMax(int32_t a, int32_t b) { return Max(a, b); }
int32_t vtsfunMin(int32_t a, int32_t b) { return Min(a, b); }
// Takes the smaller value in each of the three low bytes separately: 0x102030 and 0x300530 give
// 0x100530. The top byte of the result is 0.
int32_t vtsfunMinColor(int32_t a, int32_t b) {
    const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t ca = (ua >> shift) & 0xFF, cb = (ub >> shift) & 0xFF;
        out |= (ca < cb ? ca : cb) << shift;
    }
    return static_cast<int32_t>(out);
}

void vtsRectSet(__tag_rect* out, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    *out = {left, top, right, bottom};
}

void vtsRectTrim(__tag_rect* out, const __tag_rect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // The input is copied first so that out may be the same rectangle.
    const __tag_rect r = *rect;
    *out = {Max(r.left, left), Max(r.top, top), Min(r.right, right), Min(r.bottom, bottom)};
}

// Rectangles that do not meet give crossed edges, not zeros: columns 0..10 and 20..30 give left 20
// and right 10. Callers must test for left >= right or top >= bottom before using the result.
void vtsRectIntersect(__tag_rect* out, const __tag_rect* a, const __tag_rect* b) {
    const __tag_rect x = *a, y = *b;
    *out = {Max(x.left, y.left), Max(x.top, y.top), Min(x.right, y.right), Min(x.bottom, y.bottom)};
}

// Gives the box around both. An empty rectangle is not ignored; its edges still widen the result.
void vtsRectUnion(__tag_rect* out, const __tag_rect* a, const __tag_rect* b) {
    const __tag_rect x = *a, y = *b;
    *out = {Min(x.left, y.left), Min(x.top, y.top), Max(x.right, y.right), Max(x.bottom, y.bottom)};
}

// The pixels are not set, so the caller must fill them. Bad sizes and a failed allocation both
// leave data null, which vtsMaskRelease accepts.
int32_t vtsMaskCreate(MMemMgr mem, VTS_MASK* out, int32_t width, int32_t height) {
    if (out == nullptr || width <= 0 || height <= 0 || width > 65536 || height > 65536) {
        if (out != nullptr) {
            out->data = nullptr;
        }
        return VTS_ERR_NULL;
    }
    // Rounds the row length up to a multiple of four: width 5 gives 8, width 8 stays 8.
    const int32_t pitch = (width + 3) & ~3;
    out->data = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(pitch) * static_cast<uint32_t>(height)));
    if (out->data == nullptr) {
        return VTS_ERR_NOMEM;
    }
    out->pitch = pitch;
    out->width = width;
    out->height = height;
    return VTS_OK;
}

void vtsMaskRelease(MMemMgr mem, VTS_MASK* mask) {
    if (mask != nullptr && mask->data != nullptr) {
        MMemFree(mem, mask->data);
        // Clearing the pointer makes a second release harmless; the width, height and pitch keep
        // their old values.
        mask->data = nullptr;
    }
}

void vtsMaskSet(VTS_MASK* mask, int32_t value) {
    if (mask == nullptr || mask->data == nullptr || mask->width <= 0) {
        return;
    }
    for (int32_t y = 0; y < mask->height; ++y) {
        // Writes just the visible width of each row, so the function also suits a view whose row
        // ends belong to a larger plane.
        memset(mask->data + static_cast<ptrdiff_t>(y) * mask->pitch, value & 0xFF, static_cast<size_t>(mask->width));
    }
}

// The sizes must be equal, otherwise nothing is copied. Masks sharing the same data are left
// alone, as memcpy may not be given overlapping rows.
int32_t vtsMaskCpy(const VTS_MASK* src, VTS_MASK* dst) {
    if (src->width != dst->width || src->height != dst->height) {
        return VTS_ERR_PLANE;
    }
    if (src->data == dst->data || src->width <= 0) {
        return VTS_OK;
    }
    for (int32_t y = 0; y < src->height; ++y) {
        memcpy(dst->data + static_cast<ptrdiff_t>(y) * dst->pitch, src->data + static_cast<ptrdiff_t>(y) * src->pitch,
               static_cast<size_t>(src->width));
    }
    return VTS_OK;
}

// Bounds the pixels that differ from the background, of which only the low byte counts.
void vtsMaskValid(__tag_rect* out, const VTS_MASK* mask, int32_t background) {
    const uint8_t bg = static_cast<uint8_t>(background);
    *out = BackgroundBounds(mask->width, mask->height, [mask, bg](int32_t x, int32_t y) {
        return mask->data[static_cast<ptrdiff_t>(y) * mask->pitch + x] != bg;
    });
}

// The image shares the mask's pixels and is valid only as long as they are. Fields beyond the
// first plane are not touched.
void vtsMask2Img(const VTS_MASK* mask, __tag_VSVL_OFFSCREEN* img) {
    img->format = VTS_IFMT_GREY1;
    img->width = mask->width;
    img->height = mask->height;
    img->plane[0] = mask->data;
    img->pitch[0] = mask->pitch;
}

// Any format but the single grey plane gives an empty mask with null data, which the caller has to
// test for. Otherwise the mask is a view of the image's first plane.
void vtsImg2Mask(const __tag_VSVL_OFFSCREEN* img, VTS_MASK* mask) {
    if (img->format != VTS_IFMT_GREY1) {
        *mask = {nullptr, 0, 0, 0};
        return;
    }
    *mask = {img->plane[0], img->pitch[0], img->width, img->height};
}

// The rectangle becomes the mask's position, with its left top pixel at data[0]. Sides are
// computed in 64 bits, as far-apart int32 edges would overflow. The pixels are not set.
int32_t vtsAreaMaskCreate(MMemMgr mem, VTS_AREA_MASK* out, const __tag_rect* rect) {
    const int64_t w = static_cast<int64_t>(rect->right) - rect->left;
    const int64_t h = static_cast<int64_t>(rect->bottom) - rect->top;
    // Set before the checks so that a mask that could not be created can still be passed to
    // vtsAreaMaskRelease.
    out->data = nullptr;
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536) {
        return VTS_ERR_MASK_RECT;
    }
    out->pitch = static_cast<int32_t>((w + 3) & ~3);
    out->left = rect->left;
    out->top = rect->top;
    out->right = rect->right;
    out->bottom = rect->bottom;
    out->data = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(out->pitch) * static_cast<uint32_t>(h)));
    return out->data != nullptr ? VTS_OK : VTS_ERR_NOMEM;
}

void vtsAreaMaskRelease(MMemMgr mem, VTS_AREA_MASK* mask) {
    if (mask == nullptr) {
        return;
    }
    if (mask->data != nullptr) {
        MMemFree(mem, mask->data);
    }
    // Zeroes the position too, unlike vtsMaskRelease, so the mask reads as an empty rectangle
    // afterwards.
    memset(mask, 0, sizeof(*mask));
}

void vtsAreaMaskSet(VTS_AREA_MASK* mask, int32_t value) {
    if (mask->data == nullptr || mask->bottom <= mask->top) {
        return;
    }
    // Fills whole rows including the padding. On a view from vtsAreaMaskTrim those row ends are
    // pixels of the larger mask, so this is for masks that own their rows.
    memset(mask->data, value & 0xFF, static_cast<size_t>(mask->pitch) * static_cast<size_t>(mask->bottom - mask->top));
}

// Copies where the two rectangles overlap and leaves the rest of dst as it was. With src columns
// 0..10 and dst columns 4..20, src columns 4 to 9 land in the first six of dst. No overlap is not
// an error.
void vtsAreaMaskCpy(const VTS_AREA_MASK* src, VTS_AREA_MASK* dst) {
    const __tag_rect a = {src->left, src->top, src->right, src->bottom};
    const __tag_rect b = {dst->left, dst->top, dst->right, dst->bottom};
    __tag_rect r;
    vtsRectIntersect(&r, &a, &b);
    if (r.right <= r.left || r.bottom <= r.top || src->data == nullptr || dst->data == nullptr) {
        return;
    }
    for (int32_t y = r.top; y < r.bottom; ++y) {
        // The masks may be views of the same pixels, which memmove allows.
        memmove(dst->data + static_cast<ptrdiff_t>(y - dst->top) * dst->pitch + (r.left - dst->left),
                src->data + static_cast<ptrdiff_t>(y - src->top) * src->pitch + (r.left - src->left),
                static_cast<size_t>(r.right - r.left));
    }
}

// Makes a window onto the mask's pixels and keeps its pitch. For a mask at (10,10) with pitch 32,
// a window from (14,12) starts 4 + 2 * 32 = 68 bytes in. The rectangle has to overlap the mask, or
// the edges come out crossed. out may be the mask itself.
void vtsAreaMaskTrim(VTS_AREA_MASK* out, const VTS_AREA_MASK* mask, const __tag_rect* rect) {
    const VTS_AREA_MASK m = *mask;
    const __tag_rect a = {m.left, m.top, m.right, m.bottom};
    __tag_rect r;
    vtsRectIntersect(&r, &a, rect);
    out->pitch = m.pitch;
    out->data = m.data != nullptr ? m.data + (r.left - m.left) + static_cast<ptrdiff_t>(m.pitch) * (r.top - m.top) : nullptr;
    out->left = r.left;
    out->top = r.top;
    out->right = r.right;
    out->bottom = r.bottom;
}

void vtsAreaMaskOffset(VTS_AREA_MASK* out, const VTS_AREA_MASK* mask, int32_t dx, int32_t dy) {
    *out = *mask;
    out->left += dx;
    out->top += dy;
}

// The view drops the position: its pixel (0,0) is the area's left top corner.
void vtsAreaMask2Mask(VTS_MASK* out, const VTS_AREA_MASK* mask) {
    *out = {mask->data, mask->pitch, mask->right - mask->left, mask->bottom - mask->top};
}

// Gives the box, in the area's coordinates, of the pixels the predicate accepts; a null predicate
// selects those equal to value. The pixel is the first argument, so vtsfunIsMore with 0 means all
// non-zero pixels.
void vtsAreaMaskValid(__tag_rect* out, const VTS_AREA_MASK* mask, VtsValueFn predicate, int32_t value) {
    const int32_t W = mask->right - mask->left, H = mask->bottom - mask->top;
    int32_t minX = W, minY = H, maxX = 0, maxY = 0;
    bool any = false;
    for (int32_t y = 0; mask->data != nullptr && y < H; ++y) {
        const uint8_t* r = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
        for (int32_t x = 0; x < W; ++x) {
            const bool selected = predicate != nullptr ? predicate(r[x], value) != 0 : r[x] == value;
            if (selected) {
                any = true;
                minX = Min(minX, x);
                minY = Min(minY, y);
                maxX = Max(maxX, x);
                maxY = Max(maxY, y);
            }
        }
    }
    // Nothing selected is reported by crossed edges: a mask of 10 by 10 at the origin gives left
    // 10 and right 1.
    if (!any) {
        *out = {mask->left + W, mask->top + H, mask->left + 1, mask->top + 1};
        return;
    }
    *out = {mask->left + minX, mask->top + minY, mask->left + maxX + 1, mask->top + maxY + 1};
}

// Takes the smallest of up to seven pixels along each row and writes the result transposed, pixel
// (x, i) going to row x, column i. dst therefore needs width rows of height bytes, without
// padding.
void Erose_Gray_H_3_EX(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t width, int32_t height) {
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(i) * srcPitch;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t v = 255;
            for (int32_t k = Max(0, x - 3); k <= Min(width - 1, x + 3); ++k) {
                v = s[k] < v ? s[k] : v;
            }
            dst[static_cast<ptrdiff_t>(x) * height + i] = v;
        }
    }
}

int32_t vtsErose_Gray(MMemMgr mem, uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t radius) {
    if (radius != 3) {
        // Other radii take the general filter, which gives the same kind of square minimum; a
        // negative radius counts as 0 and changes nothing.
        return SquareFilter(mem, plane, pitch, width, height, radius < 0 ? 0 : radius, 0, true);
    }
    if (plane == nullptr || width <= 0 || height <= 0 || pitch < width) {
        return VTS_OK;
    }
    // Two transposing row passes; the second writes rows of pitch bytes, so the work plane holds the
    // transposed plane of pitch x height bytes.
    uint8_t* work = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(pitch) * static_cast<uint32_t>(height)));
    if (work == nullptr) {
        return VTS_ERR_NOMEM;
    }
    Erose_Gray_H_3_EX(plane, work, pitch, width, height);
    // The transposed plane has width rows of height bytes; transposing back gives rows of width
    // bytes at the plane's pitch.
    for (int32_t i = 0; i < width; ++i) {
        const uint8_t* s = work + static_cast<ptrdiff_t>(i) * height;
        for (int32_t x = 0; x < height; ++x) {
            uint8_t v = 255;
            for (int32_t k = Max(0, x - 3); k <= Min(height - 1, x + 3); ++k) {
                v = s[k] < v ? s[k] : v;
            }
            plane[static_cast<ptrdiff_t>(x) * pitch + i] = v;
        }
    }
    MMemFree(mem, work);
    return VTS_OK;
}

// Each pixel becomes the largest in its square, so bright areas grow by radius pixels; a radius of
// 0 or less changes nothing.
int32_t vtsDilate_Gray(MMemMgr mem, uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t radius) {
    return SquareFilter(mem, plane, pitch, width, height, radius < 0 ? 0 : radius, 255, false);
}

// Darkens the ends of each run of non-zero pixels into a ramp, first along rows, then along
// columns. With step 51 and length 4, a row of 255 begins 51, 102, 153, 204 and then keeps 255. A
// length of 0 or less changes nothing.
int32_t vtsSmoothEdge_U8(MMemMgr mem, uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t step,
                         int32_t length) {
    if (plane == nullptr || width <= 0 || height <= 0 || pitch < width) {
        return VTS_OK;
    }
    const size_t bytes = static_cast<size_t>(pitch) * height;
    uint8_t* copy = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(bytes)));
    if (copy == nullptr) {
        return VTS_ERR_NOMEM;
    }
    // Whole rows with their padding are copied, so the plane must have pitch * height readable
    // bytes. Both passes find runs and compute values from this copy, so the column pass is not
    // misled by the row ramps.
    memcpy(copy, plane, bytes);
    const int64_t s = step, L = length;
    auto apply = [&](int32_t x, int32_t y, int64_t weight) {
        const size_t at = static_cast<size_t>(y) * pitch + x;
        int64_t v = copy[at] + weight;
        v = v < 0 ? 0 : v;
        // The lowest result wins, so where ramps meet in a corner the darker one stays. Pixels
        // never get brighter, and zero pixels stay zero.
        if (v < plane[at]) {
            plane[at] = static_cast<uint8_t>(v);
        }
    };
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* r = copy + static_cast<ptrdiff_t>(y) * pitch;
        bool inside = false;
        int32_t x = 0;
        while (x < width - 1) {
            if (r[x] != 0 && !inside) {
                if (L > 0) {
                    for (int64_t j = 0; j < L && x + j < width; ++j) {
                        apply(static_cast<int32_t>(x + j), y, -s * (L - j));
                    }
                    // Continues behind the ramp just written, held at width so that the position
                    // stays within the row.
                    x = static_cast<int32_t>(x + L < width ? x + L : width);
                }
                inside = true;
            } else if (r[x] == 0 && inside) {
                if (L > 0 && x > 0) {
                    for (int64_t k = 0; k < L && x - 1 - k >= 0; ++k) {
                        apply(static_cast<int32_t>(x - 1 - k), y, -s * (L - k));
                    }
                }
                // x is not advanced when the state changes; the same pixel is looked at again in
                // the new state and then passed over.
                inside = false;
            } else {
                ++x;
            }
        }
    }
    // Columns are handled in the same manner, and a pixel already lowered by a row ramp changes
    // only if the column ramp lowers it further.
    for (int32_t x = 0; x < width; ++x) {
        bool inside = false;
        int32_t y = 0;
        while (y < height) {
            const uint8_t v = copy[static_cast<size_t>(y) * pitch + x];
            if (v != 0 && !inside) {
                if (L > 0) {
                    for (int64_t j = 0; j < L && y + j < height; ++j) {
                        apply(x, static_cast<int32_t>(y + j), -s * (L - j));
                    }
                    y = static_cast<int32_t>(y + L < height ? y + L : height);
                }
                inside = true;
            } else if (v == 0 && inside) {
                if (L > 0 && y > 0) {
                    for (int64_t k = 0; k < L && y - 1 - k >= 0; ++k) {
                        apply(x, static_cast<int32_t>(y - 1 - k), -s * (L - 1 - k));
                    }
                }
                inside = false;
            } else {
                ++y;
            }
        }
    }
    MMemFree(mem, copy);
    return VTS_OK;
}

}  // namespace pexlin_makeup
