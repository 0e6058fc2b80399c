// Separable filter engine: each source row is extended by replicated border pixels, passed through a
// row operation into a ring of kh rows, and every destination row is a column operation over the kh
// ring rows around it. Rows above and below the image replicate the first and last row, so the
// destination may be the source itself.
#ifndef PEXLIN_FEATURES_VF_FILTER_ENGINE_H
#define PEXLIN_FEATURES_VF_FILTER_ENGINE_H

#include <string.h>

#include "vmjb_filters.h"

namespace pexlin_features {

struct VfEngineGeometry {
    int32_t width;
    int32_t height;
    int32_t channels;
    int32_t kw;
    int32_t kh;
    int32_t ax;
    int32_t ay;
    int32_t midWidth;  // elements per ring row (per channel count included)
};

// RowOp(const Tin* extended, Tmid* ringRow); ColOp(const Tmid* const* rows, Tout* out).
// The extended row holds ax copies of the first pixel, the row, and kw - ax - 1 copies of the last.
template <typename Tin, typename Tmid, typename Tout, typename RowOp, typename ColOp>
bool VfRunSeparable(MMemMgr memory, const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                    const VfEngineGeometry& g, RowOp rowOp, ColOp colOp) {
    const int32_t C = g.channels;
    const int64_t extElems = static_cast<int64_t>(g.width + g.kw - 1) * C;
    const int64_t extBytes = (extElems * static_cast<int64_t>(sizeof(Tin)) + 7) & ~7LL;
    const int64_t midBytes = (static_cast<int64_t>(g.midWidth) * static_cast<int64_t>(sizeof(Tmid)) + 7) & ~7LL;
    const int64_t ptrBytes = static_cast<int64_t>(g.kh) * static_cast<int64_t>(sizeof(void*));
    const int64_t total = extBytes + midBytes * g.kh + ptrBytes;
    if (g.width <= 0 || g.height <= 0 || total > static_cast<int64_t>(kVfAllocMax)) {
        return false;
    }
    void* block = vfAlloc(static_cast<uint32_t>(total), memory);
    if (block == nullptr) {
        return false;
    }
    uint8_t* base = static_cast<uint8_t*>(block);
    Tin* ext = reinterpret_cast<Tin*>(base);
    uint8_t* ring = base + extBytes;
    const Tmid** rows = reinterpret_cast<const Tmid**>(ring + midBytes * g.kh);

    auto ringRow = [&](int64_t v) -> Tmid* {
        const int64_t slot = (v + g.ay) % g.kh;
        return reinterpret_cast<Tmid*>(ring + slot * midBytes);
    };
    // Virtual rows run from -ay; row v holds the row operation of source row clamp(v).
    int64_t filled = -static_cast<int64_t>(g.ay);
    auto fill = [&](int64_t upTo) {
        for (; filled <= upTo; ++filled) {
            const int64_t r = filled < 0 ? 0 : (filled >= g.height ? g.height - 1 : filled);
            const Tin* in = reinterpret_cast<const Tin*>(src + r * srcStep);
            for (int32_t t = 0; t < g.ax; ++t) {
                memcpy(ext + static_cast<ptrdiff_t>(t) * C, in, sizeof(Tin) * C);
            }
            memcpy(ext + static_cast<ptrdiff_t>(g.ax) * C, in, sizeof(Tin) * static_cast<size_t>(g.width) * C);
            for (int32_t t = 0; t < g.kw - g.ax - 1; ++t) {
                memcpy(ext + static_cast<ptrdiff_t>(g.ax + g.width + t) * C,
                       in + static_cast<ptrdiff_t>(g.width - 1) * C, sizeof(Tin) * C);
            }
            rowOp(static_cast<const Tin*>(ext), ringRow(filled));
        }
    };
    for (int32_t y = 0; y < g.height; ++y) {
        const int64_t firstRow = static_cast<int64_t>(y) - g.ay;
        fill(firstRow + g.kh - 1);
        for (int32_t t = 0; t < g.kh; ++t) {
            rows[t] = ringRow(firstRow + t);
        }
        colOp(rows, reinterpret_cast<Tout*>(dst + static_cast<ptrdiff_t>(y) * dstStep));
    }
    vfFree(&block, memory);
    return true;
}

}  // namespace pexlin_features

#endif
