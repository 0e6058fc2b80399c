// Seamless clone context: splits the mask template into its 4-connected components and clones
// each one channel by channel, then the VOMB_ interface over it.
#include <stddef.h>

#include <algorithm>

#include "ql31_memory.h"
#include "skin_clone.h"
#include "vomb.h"

namespace pexlin_skin {

namespace {

// Flood fill of one component of non-zero pixels from (sx, sy): values move from m into clone.
void MoveComponent(QL31_MASK* m, QL31_MASK* clone, int32_t sx, int32_t sy, int32_t* stack, __tag_rect* box) {
    // Counts the pairs on the stack. A pixel is zeroed in m as it is pushed, so it is pushed at
    // most once, and width * height pairs are enough for any component.
    int32_t n = 0;
    auto push = [&](int32_t x, int32_t y) {
        uint8_t* p = m->data + static_cast<ptrdiff_t>(y) * m->pitch + x;
        if (*p == 0) return;
        // The value must be copied before the source pixel is cleared, because the zero in m
        // serves as the visited mark.
        clone->data[static_cast<ptrdiff_t>(y) * clone->pitch + x] = *p;
        *p = 0;
        stack[2 * n] = x;
        stack[2 * n + 1] = y;
        ++n;
        box->left = std::min(box->left, x);
        box->top = std::min(box->top, y);
        // right and bottom are exclusive here, hence the + 1.
        box->right = std::max(box->right, x + 1);
        box->bottom = std::max(box->bottom, y + 1);
    };
    *box = __tag_rect{sx, sy, sx + 1, sy + 1};
    push(sx, sy);
    while (n > 0) {
        --n;
        // Both coordinates are read before the pushes below, which reuse this slot.
        const int32_t x = stack[2 * n], y = stack[2 * n + 1];
        if (x > m->left) push(x - 1, y);
        if (x + 1 < m->right) push(x + 1, y);
        if (y > m->top) push(x, y - 1);
        if (y + 1 < m->bottom) push(x, y + 1);
    }
}

// Smallest divisor that brings side / k, as an integer division, down to 50 or less: 50 gives 1,
// 101 gives 2, and 120 gives 3 because 120 / 2 is still 60.
int32_t Factor(int32_t side) {
    if (side <= 50) return 1;
    int32_t k = 2;
    while (side / k > 50) ++k;
    return k;
}

// One component: block, channels, solve, write back.
int32_t CloneComponent(QL31OM_CONTEXT* c, const __tag_rect& box, int32_t x, int32_t y, QL31_IMAGE* dst) {
    MMemMgr mgr = c->mgr;
    // The origin is rounded down to a multiple of 4, and the size is measured from there: left 13
    // and right 20 give g = 12 and w = 8. The box can so include up to three extra columns and
    // rows, which hold zeros in the mask.
    const int32_t g = box.left & ~3, f = box.top & ~3;
    const int32_t w = box.right - g, h = box.bottom - f;
    // A view into c->cloneMask that shares its pixels, so it must not be released, and clearing it
    // at the end clears the context's mask.
    QL31_MASK component = c->cloneMask;
    component.data += static_cast<ptrdiff_t>(f) * component.pitch + g;
    component.width = w;
    component.height = h;
    component.left = 0;
    component.top = 0;
    component.right = w;
    component.bottom = h;
    QL31_IMAGE tpl = c->imageTemplate;
    int32_t res = QL31ImgOffset(&tpl, g, f);
    if (res != VQL_OK) return VQL_ERR_FORMAT;
    tpl.width = w;
    tpl.height = h;
    // Mode 0 works at full size, and mode 1 reduces each side by its own factor: 120 x 80 gives
    // factors 3 and 2 and hint (40 + 40) / 2 = 40. In other modes the negative hint skips
    // QL31SampleClone_I below.
    if (c->mode == 0) {
        c->factorX = c->factorY = 1;
        c->hint = w + h;
    } else if (c->mode == 1) {
        c->factorX = Factor(w);
        c->factorY = Factor(h);
        c->hint = (w / c->factorX + h / c->factorY) / 2;
    } else {
        c->factorX = c->factorY = c->hint = -1;
    }
    if (c->mode == 0 || c->mode == 1) {
        res = QL31CreateSampleCloneMsk(mgr, &c->sample, &component, c->factorX, c->factorY);
    } else {
        c->sample = QL31_SAMPLE_CLONE_MSK{};
        // Here coarse only points at the component's pixels, so the sample owns nothing. That is
        // why it is released in modes 0 and 1 only.
        c->sample.coarse = component;
    }
    // Runs again for each component, because the weights are built from cloneMask, which now holds
    // just this one.
    if (res == 0) res = QL31OM_SetBoundary(c, c->boundaryWidth);
    int32_t e[2];
    QL31BlkExt(e, dst->format);
    const int32_t ex = e[0], ey = e[1];
    QL31_BLOCK blk{}, orig{};
    // The block has a margin of ex and ey on each side of the component, in which its surroundings
    // fit.
    if (res == 0) res = QL31B_Create(mgr, &blk, 0x10, w + 2 * ex, h + 2 * ey);
    if (res == 0 && c->boundaryWidth > 0) res = QL31B_Create(mgr, &orig, 0x10, w + 2 * ex, h + 2 * ey);
    // Depending on the top bits of the format, the target x, or both x and y, are rounded up to
    // even: 13 becomes 14 and 14 stays.
    int32_t px = g + x, py = f + y;
    if ((dst->format >> 29) != 0) px = (px + 1) & ~1;
    if ((dst->format >> 29) == 2) py = (py + 1) & ~1;
    const int32_t channels = std::min(static_cast<int32_t>(dst->format & 0xF), 3);
    for (int32_t k = 0; res == 0 && k < channels; ++k) {
        // The second block is passed only when a boundary is to be blended, since only the mix
        // below reads it.
        res = QL31SetInitBlk(dst, px, py, &tpl, &component, &blk, orig.data != nullptr ? &orig : nullptr, k);
        if (res != 0) break;
        QL31_BLOCK inner = blk;
        // The inner view starts one pixel before the component and ends one after it, so the
        // solver sees the component with a one-pixel frame. The view shares blk's memory, so the
        // solved values are what gets written back.
        inner.data += static_cast<ptrdiff_t>(ey - 1) * blk.pitch + (ex - 1);
        inner.width = w + 2;
        inner.height = h + 2;
        if (c->hint >= 0) res = QL31SampleClone_I(mgr, &inner, &inner, &c->sample, c->hint);
        if (res != 0) break;
        if (c->boundaryWidth > 0 && c->boundary.data != nullptr) {
            // Weights of the component box: boundary pixel (g + i, f + j) belongs to inner (i, j).
            QL31_BLOCK weights = c->boundary;
            weights.data += static_cast<ptrdiff_t>(f) * weights.pitch + g;
            // The weight block is two pixels larger than the whole mask, and the part read from
            // (g, f) on must not run past its end. The other views take the same size, so that all
            // rows match.
            weights.width = std::min(inner.width, c->boundary.width - g);
            weights.height = std::min(inner.height, c->boundary.height - f);
            QL31_BLOCK o = orig;
            o.data += static_cast<ptrdiff_t>(ey - 1) * orig.pitch + (ex - 1);
            o.width = weights.width;
            o.height = weights.height;
            QL31_BLOCK solved = inner;
            solved.width = weights.width;
            solved.height = weights.height;
            // The first and last arguments share memory. This works because the mix reads each
            // pixel before writing it.
            QL31MixBlkWithMask(&solved, &o, &weights, &inner);
        }
        res = QL31SetBlk2Img(dst, px, py, &blk, k);
    }
    // The channel loop breaks instead of returning, so this cleanup also runs after an error.
    QL31B_Release(mgr, &blk);
    QL31B_Release(mgr, &orig);
    if (c->mode == 0 || c->mode == 1) QL31ReleaseSampleCloneMsk(mgr, &c->sample);
    c->sample = QL31_SAMPLE_CLONE_MSK{};
    // The component is wiped so that cloneMask is empty again when the next one is moved in;
    // otherwise its pixels would enter the next weight block.
    for (int32_t j = 0; j < h; ++j) std::fill(component.data + static_cast<ptrdiff_t>(j) * component.pitch,
                                              component.data + static_cast<ptrdiff_t>(j) * component.pitch + w, 0);
    return res;
}

}  // namespace

// The output is cleared before the allocation, so a failed call leaves a null context and not an
// old pointer.
int32_t QL31OM_Create(MMemMgr mgr, int32_t mode, QL31OM_CONTEXT** out) {
    if (out == nullptr) return VQL_ERR_NULL;
    *out = nullptr;
    auto* c = static_cast<QL31OM_CONTEXT*>(QL31JMemAlloc(mgr, static_cast<int32_t>(sizeof(QL31OM_CONTEXT))));
    if (c == nullptr) return VQL_ERR_NOMEM;
    *c = QL31OM_CONTEXT{};
    // The manager is kept because later calls and the release get only the context.
    c->mgr = mgr;
    c->mode = mode;
    *out = c;
    return 0;
}

// Accepts null. The two templates are not freed here, as the context does not own their pixels.
void QL31OM_Release(QL31OM_CONTEXT* c) {
    if (c == nullptr) return;
    QL31MaskRelease(c->mgr, &c->cloneMask);
    if (c->mode == 0 || c->mode == 1) QL31ReleaseSampleCloneMsk(c->mgr, &c->sample);
    QL31B_Release(c->mgr, &c->boundary);
    QL31JMemFree(c->mgr, c);
}

// Stores the image description but not its pixels, so the caller must keep them alive until the
// last QL31OM_Clone that uses this template.
int32_t QL31OM_SetImgTemplate(QL31OM_CONTEXT* c, const QL31_IMAGE* image) {
    if (c == nullptr || image == nullptr) return kQL31ErrHandle;
    c->imageTemplate = *image;
    return 0;
}

int32_t QL31OM_SetMskTemplate(QL31OM_CONTEXT* c, const QL31_IMAGE* image) {
    if (c == nullptr || image == nullptr) return kQL31ErrHandle;
    c->maskTemplate = *image;
    return 0;
}

// Serves two moments. Outside a clone the mask is empty and only the width is stored; during a
// clone CloneComponent calls it with the mask filled, and the weight block is rebuilt.
int32_t QL31OM_SetBoundary(QL31OM_CONTEXT* c, int32_t width) {
    if (c == nullptr) return kQL31ErrHandle;
    c->boundaryWidth = width;
    if (width <= 0 || c->cloneMask.width <= 0 || c->cloneMask.height <= 0) return 0;
    // The old block is released first, since each component builds a new one.
    QL31B_Release(c->mgr, &c->boundary);
    c->boundary = QL31_BLOCK{};
    // One extra pixel on each side leaves a frame of zero weight around the mask.
    int32_t res = QL31B_Create(c->mgr, &c->boundary, 0x10, c->cloneMask.width + 2, c->cloneMask.height + 2);
    if (res != 0) return VQL_ERR_NOMEM;
    return QL31SetBoundarySmoothMask(c->mgr, &c->cloneMask, width, &c->boundary);
}

// Builds the blending weights: 255 inside the mask, 0 outside, with the pixels within n of an edge
// marked in a band and handed to the solver together with the block.
int32_t QL31SetBoundarySmoothMask(MMemMgr mgr, const QL31_MASK* mask, int32_t n, QL31_BLOCK* block) {
    QL31_MASK band{};
    int32_t res = QL31MaskCreate(mgr, &band, mask->width, mask->height);
    if (res != 0) return res == VQL_ERR_NULL ? 0 : res;
    QL31MaskSet(&band, 0);
    band.left = mask->left;
    band.top = mask->top;
    band.right = mask->right;
    band.bottom = mask->bottom;
    // Marks the first and last n pixels of each run above 64, along rows or columns. A run from 10
    // to 19 with n = 3 gets 10 to 12 and 17 to 19; a run of up to 6 is marked whole.
    auto mark = [&](bool rows) {
        const int32_t lines = rows ? mask->height : mask->width, along = rows ? mask->width : mask->height;
        for (int32_t line = 0; line < lines; ++line) {
            auto in = [&](int32_t k) {
                return rows ? mask->data[static_cast<ptrdiff_t>(line) * mask->pitch + k]
                            : mask->data[static_cast<ptrdiff_t>(k) * mask->pitch + line];
            };
            auto set = [&](int32_t k) {
                if (rows) {
                    band.data[static_cast<ptrdiff_t>(line) * band.pitch + k] = 128;
                } else {
                    band.data[static_cast<ptrdiff_t>(k) * band.pitch + line] = 128;
                }
            };
            for (int32_t k = 0; k < along;) {
                if (in(k) <= 64) {
                    ++k;
                    continue;
                }
                int32_t e = k;
                while (e < along && in(e) > 64) ++e;
                const int32_t len = e - k;
                for (int32_t i = k; i < e; ++i) {
                    if (len <= 2 * n || i < k + n || i >= e - n) set(i);
                }
                k = e;
            }
        }
    };
    // Rows find only left and right edges, and columns only top and bottom ones, so both passes
    // are needed.
    mark(true);
    mark(false);
    for (int32_t j = 0; j < block->height; ++j) {
        std::fill(block->data + static_cast<ptrdiff_t>(j) * block->pitch,
                  block->data + static_cast<ptrdiff_t>(j) * block->pitch + block->width, 0);
    }
    for (int32_t y = 0; y < mask->height; ++y) {
        for (int32_t x = 0; x < mask->width; ++x) {
            // Uses the same limit of 64 as the band, so that every marked pixel lies inside the
            // area set to 255. The + 1 skips the frame.
            if (mask->data[static_cast<ptrdiff_t>(y) * mask->pitch + x] > 64) {
                block->data[static_cast<ptrdiff_t>(y + 1) * block->pitch + x + 1] = 255;
            }
        }
    }
    res = QL31CGUsingThomas(mgr, block, &band, 4 * n, block);
    QL31MaskRelease(mgr, &band);
    // A band without runs leaves nothing to solve, so that result counts as success.
    return res == kQL31ErrNoRuns ? 0 : res;
}

// Weighted mean per pixel: 255 gives x, 0 gives o. With o = 100, x = 200 and weight 128 it is
// (12700 + 25600 + 127) / 255 = 150. The size comes from x, so the other blocks must be at least
// as large.
void QL31MixBlkWithMask(const QL31_BLOCK* x, const QL31_BLOCK* o, const QL31_BLOCK* b, QL31_BLOCK* y) {
    for (int32_t j = 0; j < x->height; ++j) {
        const uint8_t* xr = x->data + static_cast<ptrdiff_t>(j) * x->pitch;
        const uint8_t* orow = o->data + static_cast<ptrdiff_t>(j) * o->pitch;
        const uint8_t* br = b->data + static_cast<ptrdiff_t>(j) * b->pitch;
        uint8_t* yr = y->data + static_cast<ptrdiff_t>(j) * y->pitch;
        for (int32_t i = 0; i < x->width; ++i) {
            yr[i] = static_cast<uint8_t>((orow[i] * (255 - br[i]) + br[i] * xr[i] + 127) / 255);
        }
    }
}

// Copies src to dst, then takes one connected component after another out of a scratch copy of the
// mask and clones it into dst. Both images must agree in size and format, the format must match
// the image template, and both templates must have the same size.
int32_t QL31OM_Clone(QL31OM_CONTEXT* c, const QL31_IMAGE* src, int32_t x, int32_t y, QL31_IMAGE* dst, int32_t,
                     int32_t) {
    if (c == nullptr || src == nullptr) return kQL31ErrHandle;
    if (dst == nullptr) return kQL31ErrHandle;
    if (src->width != dst->width || src->height != dst->height) return VQL_ERR_SIZE;
    if (src->format != dst->format || dst->format != c->imageTemplate.format) return VQL_ERR_FORMAT;
    if (c->maskTemplate.width != c->imageTemplate.width || c->maskTemplate.height != c->imageTemplate.height) {
        return kQL31ErrTemplateSize;
    }
    // The copy comes first because the components are cloned into dst, and pixels outside them
    // must already hold src. With an empty mask template this copy is the whole result.
    int32_t res = QL31ImgCpy(src, dst);
    if (res != 0) return res;
    const int32_t w = c->maskTemplate.width, h = c->maskTemplate.height;
    if (w <= 0 || h <= 0) return 0;
    QL31_MASK m{};
    res = QL31MaskCreate(c->mgr, &m, w, h);
    if (res == 0) res = QL31MaskCreate(c->mgr, &c->cloneMask, w, h);
    int32_t* stack = nullptr;
    if (res == 0) {
        QL31MaskSet(&c->cloneMask, 0);
        res = QL31SetMskClone(&c->maskTemplate, &m);
    }
    if (res == 0) {
        // Eight bytes per pixel hold one x, y pair each, the most that MoveComponent can have
        // waiting. A size beyond the allocator's int32_t range is reported as out of memory.
        const int64_t bytes = static_cast<int64_t>(w) * h * 8;
        stack = bytes > 0x7FFFFFFF ? nullptr : static_cast<int32_t*>(QL31JMemAlloc(c->mgr, static_cast<int32_t>(bytes)));
        if (stack == nullptr) res = VQL_ERR_NOMEM;
    }
    // The search row is kept between components. Rows above it are already used up, so they are
    // not scanned again.
    int32_t row = m.top;
    while (res == 0) {
        int32_t fx = -1, fy = -1;
        for (; row < m.bottom && fx < 0; ++row) {
            const uint8_t* r = m.data + static_cast<ptrdiff_t>(row) * m.pitch;
            for (int32_t i = m.left; i < m.right; ++i) {
                if (r[i] != 0) {
                    fx = i;
                    fy = row;
                    break;
                }
            }
        }
        if (fx < 0) break;
        // The loop has stepped past the hit, so the row is set back. After a hit in row 7 it
        // stands at 8, and a second component starting in row 7 would be missed.
        row = fy;
        __tag_rect box;
        MoveComponent(&m, &c->cloneMask, fx, fy, stack, &box);
        // QL31SetBoundarySmoothMask takes over these limits for its band, so they must describe
        // the current component before it is cloned.
        c->cloneMask.left = box.left;
        c->cloneMask.top = box.top;
        c->cloneMask.right = box.right;
        c->cloneMask.bottom = box.bottom;
        res = CloneComponent(c, box, x, y, dst);
    }
    if (stack != nullptr) QL31JMemFree(c->mgr, stack);
    QL31MaskRelease(c->mgr, &m);
    QL31MaskRelease(c->mgr, &c->cloneMask);
    // Leaves the context ready for another clone, and its release does not see the mask that was
    // just freed.
    c->cloneMask = QL31_MASK{};
    return res;
}

// Copies only the description, with the format code chosen by the caller; both structures then
// refer to the same pixels.
VOMB_IMAGE QL31ToCloneImage(const QL31_IMAGE& image, int32_t code) {
    VOMB_IMAGE out;
    out.width = image.width;
    out.height = image.height;
    out.format = code;
    for (int i = 0; i < 4; ++i) {
        out.pitch[i] = image.pitch[i];
        out.plane[i] = image.plane[i];
    }
    out.data = image.data;
    return out;
}

}  // namespace pexlin_skin

namespace {

using pexlin_skin::QL31_IMAGE;
using pexlin_skin::QL31OM_CONTEXT;

const COMPONENT_VERSION kCloneVersion = {2, 0, 0, 4, "Omberly - 2.0.0.4", "08/09/2011",
                                         "Seamless clone of the skin-retouch library."};

// Translates the interface's format codes to the internal ones. Codes 2 and 4 share one format,
// and a code not listed passes unchanged, so a mismatch shows up only in later format checks.
uint32_t CloneInterior(int32_t code) {
    switch (code) {
    case 1: return pexlin_skin::QL31_FMT_GREY;
    case 2:
    case 4: return pexlin_skin::QL31_FMT_BGR888;
    case 6: return pexlin_skin::QL31_FMT_YUYV;
    case 7: return pexlin_skin::QL31_FMT_UYVY;
    case 8: return pexlin_skin::QL31_FMT_YUV;
    case 9: return pexlin_skin::QL31_FMT_YUV422PLANAR;
    case 10: return pexlin_skin::QL31_FMT_YUV420PLANAR;
    case 11: return pexlin_skin::QL31_FMT_YUV422LP;
    case 12: return pexlin_skin::QL31_FMT_YUV420LP;
    case 13: return pexlin_skin::QL31_FMT_Y1VY0U;
    case 14: return pexlin_skin::QL31_FMT_YUV444PLANAR;
    default: return static_cast<uint32_t>(code);
    }
}

// The result shares the caller's pixels, so writes through it reach the caller's image.
QL31_IMAGE Interior(const VOMB_IMAGE& image) {
    QL31_IMAGE out;
    out.width = image.width;
    out.height = image.height;
    out.format = CloneInterior(image.format);
    for (int i = 0; i < 4; ++i) {
        out.pitch[i] = image.pitch[i];
        out.plane[i] = image.plane[i];
    }
    out.data = image.data;
    return out;
}

}  // namespace

extern "C" {

const COMPONENT_VERSION* VOMB_GetVersion(void) { return &kCloneVersion; }

int32_t VOMB_Create(MMemMgr memory, int32_t mode, VOMB_HANDLE* out) {
    if (out == nullptr) return VOMB_ERR_HANDLE;
    // Starts as null and stays so if the creation fails, so the caller's handle is never left
    // undefined.
    QL31OM_CONTEXT* c = nullptr;
    const int32_t res = pexlin_skin::QL31OM_Create(memory, mode, &c);
    *out = c;
    return res;
}

void VOMB_Release(VOMB_HANDLE handle) { pexlin_skin::QL31OM_Release(static_cast<QL31OM_CONTEXT*>(handle)); }

int32_t VOMB_SetImgTemplate(VOMB_HANDLE handle, const VOMB_IMAGE* image) {
    if (handle == nullptr || image == nullptr) return VOMB_ERR_HANDLE;
    // A local description is enough, because the context stores its own copy of it.
    const QL31_IMAGE i = Interior(*image);
    return pexlin_skin::QL31OM_SetImgTemplate(static_cast<QL31OM_CONTEXT*>(handle), &i);
}

int32_t VOMB_SetMskTemplate(VOMB_HANDLE handle, const VOMB_IMAGE* mask) {
    if (handle == nullptr || mask == nullptr) return VOMB_ERR_HANDLE;
    const QL31_IMAGE i = Interior(*mask);
    return pexlin_skin::QL31OM_SetMskTemplate(static_cast<QL31OM_CONTEXT*>(handle), &i);
}

// The null check is left to QL31OM_SetBoundary, which returns its own error for it.
int32_t VOMB_SetBoundary(VOMB_HANDLE handle, int32_t width) {
    return pexlin_skin::QL31OM_SetBoundary(static_cast<QL31OM_CONTEXT*>(handle), width);
}

int32_t VOMB_Clone(VOMB_HANDLE handle, const VOMB_IMAGE* src, int32_t x, int32_t y, VOMB_IMAGE* dst,
                   int32_t reserved1, int32_t reserved2) {
    if (handle == nullptr || src == nullptr) return VOMB_ERR_HANDLE;
    if (dst == nullptr) return VOMB_ERR_HANDLE;
    const QL31_IMAGE s = Interior(*src);
    // Results reach the caller through the shared pixels; the caller's dst structure itself is not
    // updated.
    QL31_IMAGE d = Interior(*dst);
    return pexlin_skin::QL31OM_Clone(static_cast<QL31OM_CONTEXT*>(handle), &s, x, y, &d, reserved1, reserved2);
}

}  // extern "C"
