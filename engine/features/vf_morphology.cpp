// Structuring elements, erosion and dilation (rectangle and mask kernels).
#include <math.h>
#include <string.h>

#include "vf_filter_engine.h"

namespace pexlin_features {

namespace {

// Runs minimum (erosion) and maximum (dilation) filters over byte images and builds the kernel
// shapes for them. The Erode template flag lets both operations share one body. The strip
// functions need a state from ivfMorphologyInitAlloc, which fixes kernel size, anchor, largest
// width and mask. MorphRect splits the work into a row and a column pass, while MorphMask keeps
// whole rows and tests the mask in the column pass. JORVATH_vfErode and vfDilate create the state,
// run the passes and free it within one call.
template <bool Erode>
inline uint8_t Pick(uint8_t a, uint8_t b) {
    return Erode ? (a < b ? a : b) : (a > b ? a : b);
}

template <bool Erode>
int32_t MorphRect(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, const int32_t size[2],
                  VfFilterState* st) {
    // The state was allocated for st->width, so a narrower strip may use it but a wider one may
    // not.
    if (src == nullptr || dst == nullptr || size == nullptr || st == nullptr || size[0] > st->width) {
        return -1;
    }
    const int32_t C = st->channels;
    const int32_t n = size[0] * C;
    const VfEngineGeometry g = {size[0], size[1], C, st->kw, st->kh, st->ax, st->ay, n};
    const int32_t kw = st->kw;
    const int32_t kh = st->kh;
    // Reads kw pixels starting at i, stepping by C to stay in the same channel, so ext must hold
    // (width + kw - 1) * C samples. Eroding 9 4 7 8 with kw 3 gives 4 4.
    auto row = [n, kw, C](const uint8_t* ext, uint8_t* out) {
        for (int32_t i = 0; i < n; ++i) {
            uint8_t v = ext[i];
            for (int32_t t = 1; t < kw; ++t) v = Pick<Erode>(v, ext[i + t * C]);
            out[i] = v;
        }
    };
    // The minimum of row minimums is the minimum of the whole rectangle, and likewise for
    // maximums. That makes the cost per sample grow with kw + kh instead of kw * kh.
    auto col = [n, kh](const uint8_t* const* rows, uint8_t* out) {
        for (int32_t i = 0; i < n; ++i) {
            uint8_t v = rows[0][i];
            for (int32_t t = 1; t < kh; ++t) v = Pick<Erode>(v, rows[t][i]);
            out[i] = v;
        }
    };
    return VfRunSeparable<uint8_t, uint8_t, uint8_t>(st->memory, src, srcStep, dst,
                                                     dstStep, g, row, col)
               ? 0
               : -1;
}

template <bool Erode>
int32_t MorphMask(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, const int32_t size[2],
                  VfFilterState* st) {
    // Without a mask the kernel is a full rectangle. A null state also goes this way and comes
    // back as -1 from MorphRect.
    if (st == nullptr || st->mask == nullptr) {
        return MorphRect<Erode>(src, srcStep, dst, dstStep, size, st);
    }
    if (src == nullptr || dst == nullptr || size == nullptr || size[0] > st->width) {
        return -1;
    }
    const int32_t C = st->channels;
    const int32_t n = size[0] * C;
    // The column pass looks sideways as well, so intermediate rows keep their extended width. A
    // strip of 100 single-channel pixels with kw 5 needs 104 bytes per row, which is why the
    // geometry ends in ext and not n.
    const int32_t ext = (size[0] + st->kw - 1) * C;
    const VfEngineGeometry g = {size[0], size[1], C, st->kw, st->kh, st->ax, st->ay, ext};
    const int32_t kw = st->kw;
    const int32_t kh = st->kh;
    const uint8_t* mask = st->mask;
    auto row = [ext](const uint8_t* in, uint8_t* out) { memcpy(out, in, static_cast<size_t>(ext)); };
    auto col = [n, kw, kh, C, mask](const uint8_t* const* rows, uint8_t* out) {
        for (int32_t i = 0; i < n; ++i) {
            // Starts from the neutral value, 255 for a minimum and 0 for a maximum. A mask with no
            // cell set therefore yields that constant.
            uint8_t v = Erode ? 255 : 0;
            for (int32_t r = 0; r < kh; ++r) {
                for (int32_t c = 0; c < kw; ++c) {
                    // The mask is applied unmirrored: cell (r, c) pairs with row r of the window
                    // and the pixel c places right of its left edge.
                    if (mask[r * kw + c] != 0) v = Pick<Erode>(v, rows[r][i + c * C]);
                }
            }
            out[i] = v;
        }
    };
    return VfRunSeparable<uint8_t, uint8_t, uint8_t>(st->memory, src, srcStep, dst, dstStep, g, row, col) ? 0 : -1;
}

template <bool Erode>
void Morphology(MMemMgr memory, const void* src, void* dst, const VfStructuringElement* element,
                int32_t iterations) {
    VfMat sh;
    VfMat dh;
    const VfMat* s = vfGetMat(src, &sh, nullptr);
    // In-place calls share one header, so the size and type checks below hold trivially for them.
    VfMat* d = src == dst ? const_cast<VfMat*>(s) : vfGetMat(dst, &dh, nullptr);
    if (s == nullptr || d == nullptr || s->cols != d->cols || s->rows != d->rows ||
        VfMatElemType(s) != VfMatElemType(d)) {
        return;
    }
    // A null element means a 3 by 3 rectangle anchored at its centre.
    const int32_t cols = element != nullptr ? element->cols : 3;
    const int32_t rows = element != nullptr ? element->rows : 3;
    const int32_t ax = element != nullptr ? element->anchorX : 1;
    const int32_t ay = element != nullptr ? element->anchorY : 1;
    const int32_t shape = element != nullptr ? element->shape : kVfShapeRect;
    const int32_t type = VfMatElemType(s);
    // The low three bits of the type hold the depth and the bits above hold the channel count
    // minus one, so type 16 means three 8-bit channels.
    const int32_t kind = (type & 7) != 0 ? kVfKindFloat : kVfKind8U;
    VfFilterState* st = nullptr;
    ivfMorphologyInitAlloc(memory, s->cols, kind, (type >> 3) + 1, cols, rows, ax, ay,
                           shape == kVfShapeCustom || shape == kVfShapeEllipse ? kVfShapeRect : shape, nullptr, &st);
    if (st == nullptr) {
        return;
    }
    if (type == kVfType8U) {
        const int32_t size[2] = {s->cols, s->rows};
        const uint8_t* from = s->data;
        const int32_t fromStep = VfMatRowBytes(s);
        // The first pass reads the source and later ones read the destination in place, which
        // relies on VfRunSeparable coping with equal pointers. Zero or negative iterations write
        // nothing, not even a copy.
        for (int32_t i = 0; i < iterations; ++i) {
            MorphRect<Erode>(from, fromStep, d->data, VfMatRowBytes(d), size, st);
            from = d->data;
        }
    }
    ivfMorphologyFree(&st, memory);
}

}  // namespace

VfStructuringElement* JORVATH_vfCreateStructuringElementEx(MMemMgr memory, int32_t cols, int32_t rows,
                                                           int32_t anchorX, int32_t anchorY, int32_t shape,
                                                           const int32_t* values) {
    // The product is taken in 64 bits and capped at 2^24 cells, so the 32-bit cell count and the
    // byte size below cannot overflow.
    if (cols <= 0 || rows <= 0 || anchorX < 0 || anchorY < 0 || anchorX >= cols || anchorY >= rows ||
        static_cast<int64_t>(cols) * rows > (1 << 24)) {
        return nullptr;
    }
    if (shape != kVfShapeRect && shape != kVfShapeCross && shape != kVfShapeEllipse && shape != kVfShapeCustom) {
        return nullptr;
    }
    // The header size is rounded up to a multiple of 8, for example 44 to 48, and the cells follow
    // in the same block. One free thus releases both.
    const uint32_t head = (sizeof(VfStructuringElement) + 7u) & ~7u;
    const uint32_t cells = static_cast<uint32_t>(cols * rows);
    uint8_t* block = static_cast<uint8_t*>(vfAlloc(head + cells * 4u, memory));
    if (block == nullptr) {
        return nullptr;
    }
    VfStructuringElement* e = reinterpret_cast<VfStructuringElement*>(block);
    e->cols = cols;
    e->rows = rows;
    e->anchorX = anchorX;
    e->anchorY = anchorY;
    e->values = reinterpret_cast<int32_t*>(block + head);
    // An ellipse is stored as a custom shape, so readers of the element must go by its cells and
    // will not meet kVfShapeEllipse.
    e->shape = shape == kVfShapeEllipse ? kVfShapeCustom : shape;
    int32_t* v = e->values;
    for (uint32_t k = 0; k < cells; ++k) {
        v[k] = 0;
    }
    if (shape == kVfShapeRect) {
        for (uint32_t k = 0; k < cells; ++k) v[k] = -1;
    } else if (shape == kVfShapeCross) {
        for (int32_t c = 0; c < cols; ++c) v[anchorY * cols + c] = -1;
        for (int32_t r = 0; r < rows; ++r) v[r * cols + anchorX] = -1;
    } else if (shape == kVfShapeEllipse) {
        // Rows are filled in mirrored pairs from the outside in, and an odd height's middle row
        // pairs with itself. For 5 by 5, d is 3 and half is 2, so n runs 0, 1, 2 and the rows get
        // 1, 3, 5, 3 and 1 cells.
        const int32_t d = (rows + 1) >> 1;
        const int32_t half = cols >> 1;
        for (int32_t i = 0; i < d; ++i) {
            const double x = sqrt(static_cast<double>(d * d - (d - i) * (d - i)) / static_cast<double>(d * d));
            const int32_t n = static_cast<int32_t>(half * x + 0.5);
            const int32_t m = half - n > 0 ? half - n : 0;
            const int32_t last = n + half < cols - 1 ? n + half : cols - 1;
            for (int32_t c = m; c <= last; ++c) {
                v[i * cols + c] = -1;
                v[(rows - 1 - i) * cols + c] = -1;
            }
        }
    } else {
        // Without values a custom shape is completely filled; otherwise any nonzero value becomes
        // -1.
        for (uint32_t k = 0; k < cells; ++k) v[k] = (values == nullptr || values[k] != 0) ? -1 : 0;
    }
    return e;
}

void JORVATH_vfReleaseStructuringElement(VfStructuringElement** element, MMemMgr memory) {
    if (element == nullptr || *element == nullptr) {
        return;
    }
    // The address goes through a void* copy, so the caller's pointer has to be cleared separately.
    // Once null, a second release does nothing.
    void* block = *element;
    vfFree(&block, memory);
    *element = nullptr;
}

void ivfMorphologyInitAlloc(MMemMgr memory, int32_t width, int32_t kind, int32_t channels, int32_t cols,
                            int32_t rows, int32_t anchorX, int32_t anchorY, int32_t shape, const int32_t* mask,
                            VfFilterState** out) {
    if (out == nullptr) {
        return;
    }
    *out = nullptr;
    // A custom shape needs its mask here. Since *out is already null, each refusal shows up as a
    // missing state.
    if (shape != kVfShapeRect && shape != kVfShapeCross && shape != kVfShapeEllipse &&
        !(shape == kVfShapeCustom && mask != nullptr)) {
        return;
    }
    VfFilterState* st = JORVATH_ivfFilterInitAlloc(memory, width, kind, channels, cols, rows, anchorX, anchorY);
    if (st == nullptr) {
        return;
    }
    st->type = shape;
    if (shape == kVfShapeCustom) {
        // The mask is copied into the state's own area as 0 or 255, so the caller's array need not
        // outlive this call.
        st->mask = st->maskArea;
        for (int32_t k = 0; k < cols * rows; ++k) st->mask[k] = mask[k] != 0 ? 255 : 0;
    } else if (shape == kVfShapeEllipse) {
        // Half-widths per row pair; an odd height leaves its middle row unset.
        st->mask = st->maskArea;
        // The loop below only writes 255, so the other cells must be cleared first. With a single
        // row m is 0 and the loop, with its division by m * m, does not run.
        memset(st->mask, 0, static_cast<size_t>(cols * rows));
        const int32_t m = rows / 2;
        const int32_t half = cols / 2;
        for (int32_t i = 0; i < m; ++i) {
            const double x = sqrt(static_cast<double>(m * m - (m - i) * (m - i)) / static_cast<double>(m * m));
            const int32_t n = static_cast<int32_t>(half * x + 0.5);
            const int32_t first = half - n > 0 ? half - n : 0;
            const int32_t last = (half + n < cols ? half + n : cols) - 2;
            for (int32_t c = first; c <= last; ++c) {
                st->mask[i * cols + c] = 255;
                st->mask[(rows - 1 - i) * cols + c] = 255;
            }
        }
    }
    *out = st;
}

// The Rect variants do not look at the state's mask, and the trailing argument is unused.
int32_t ivfErodeStrip_Rect_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                  const int32_t size[2], VfFilterState* st, int32_t) {
    return MorphRect<true>(src, srcStep, dst, dstStep, size, st);
}
int32_t ivfDilateStrip_Rect_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                   const int32_t size[2], VfFilterState* st, int32_t) {
    return MorphRect<false>(src, srcStep, dst, dstStep, size, st);
}
// Follows the state's mask when it has one and otherwise gives the same result as the Rect
// variant.
int32_t ivfErodeStrip_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             const int32_t size[2], VfFilterState* st, int32_t) {
    return MorphMask<true>(src, srcStep, dst, dstStep, size, st);
}
int32_t ivfDilateStrip_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              const int32_t size[2], VfFilterState* st, int32_t) {
    return MorphMask<false>(src, srcStep, dst, dstStep, size, st);
}

void JORVATH_vfErode(MMemMgr memory, const void* src, void* dst, const VfStructuringElement* element,
                     int32_t iterations) {
    Morphology<true>(memory, src, dst, element, iterations);
}

void vfDilate(MMemMgr memory, const void* src, void* dst, const VfStructuringElement* element, int32_t iterations) {
    Morphology<false>(memory, src, dst, element, iterations);
}

}  // namespace pexlin_features
