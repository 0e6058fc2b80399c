// Loop pyramids: creation over channel loops, analysis window by window, stepping and release.
#include "ql31_loop_pyramid.h"

#include <stddef.h>

#include <algorithm>

#include "ql31_memory.h"
#include "ql31_pyramid.h"
#include "vql.h"

namespace pexlin_skin {

namespace {

// The rects hold a margin per side, not corners, so the larger value wins on each side: {8, 2, 8,
// 2} and {4, 4, 4, 4} give {8, 4, 8, 4}.
inline __tag_rect MaxRect(const __tag_rect& a, const __tag_rect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Lays a detail into its level's buffer so that both first valid samples coincide.
void LayDetail(QL31_CHANNEL_LOOP& detail, const QL31_CHANNEL_LOOP& level, const __tag_rect& inner) {
    detail.pitch = level.pitch;
    // The pitch counts samples, hence the scaling by sample size. With level margins of 4, inner
    // margins of 1 and a pitch of 100, the detail starts 3 + 3 * 100 = 303 samples into the level.
    detail.data = level.data + static_cast<ptrdiff_t>(QL31SampleBytes(level.format)) *
                                   ((level.left - inner.left) + static_cast<ptrdiff_t>(level.pitch) * (level.top - inner.top));
}

}  // namespace

// Builds from fine to coarse, halving step, area and size at each level, with one detail for each
// level but the coarsest. An error return frees nothing: what was built stays in the record for
// QL31PL_Release.
int32_t QL31PL_Create(MMemMgr mgr, QL31_LOOP_PYRAMID* p, uint32_t code, int32_t width, int32_t height,
                      const int32_t step[2], const __tag_rect* area, const __tag_rect* outer, const __tag_rect* inner,
                      int32_t levels, int32_t share) {
    if (levels <= 0) return VQL_OK;
    // One allocation carries the levels followed by the details, so detail points into it and must
    // not be freed by itself; 4 levels need 4 + 3 = 7 loops.
    const int32_t count = 2 * levels - 1;
    p->level = static_cast<QL31_CHANNEL_LOOP*>(QL31JMemAlloc(mgr, count * static_cast<int32_t>(sizeof(QL31_CHANNEL_LOOP))));
    if (p->level == nullptr) return VQL_ERR_NOMEM;
    for (int32_t i = 0; i < count; ++i) p->level[i] = QL31_CHANNEL_LOOP{};
    p->detail = p->level + levels;
    p->levels = levels;
    // Null arguments mean a step of the whole size, the whole image as area, and no margins.
    int32_t st[2] = {step != nullptr ? step[0] : width, step != nullptr ? step[1] : height};
    __tag_rect ar = area != nullptr ? *area : __tag_rect{0, 0, width, height};
    __tag_rect a = outer != nullptr ? *outer : __tag_rect{0, 0, 0, 0};
    const __tag_rect b = inner != nullptr ? *inner : __tag_rect{0, 0, 0, 0};
    for (int32_t k = 0; k < levels - 1; ++k) {
        const __tag_rect ext = MaxRect(a, b);
        int32_t res = QL31CL_Create(mgr, &p->level[k], st, &ar, &b, &ext, code, width, height);
        if (res != VQL_OK) return res;
        // Reads the level's pitch, data and margins, so the level has to be created first.
        if (share != 0) LayDetail(p->detail[k], p->level[k], b);
        res = QL31CL_Create(mgr, &p->detail[k], st, &ar, &b, &b, code | 0x100, width, height);
        if (res != VQL_OK) return res;
        // Step, area and size round up while margins round down: a width of 101 goes to 51, then
        // 26, and a margin of 5 goes to 2. Margins are halved from ext, so a side raised to its
        // inner margin passes on half of that.
        st[0] = (st[0] + 1) >> 1;
        st[1] = (st[1] + 1) >> 1;
        ar = {(ar.left + 1) >> 1, (ar.top + 1) >> 1, (ar.right + 1) >> 1, (ar.bottom + 1) >> 1};
        a = {ext.left / 2, ext.top / 2, ext.right / 2, ext.bottom / 2};
        width = (width + 1) >> 1;
        height = (height + 1) >> 1;
    }
    // With one level the loop above is skipped and this is the only loop created.
    return QL31CL_Create(mgr, &p->level[levels - 1], st, &ar, &b, &a, code, width, height);
}

int32_t QL31IPL_Create(MMemMgr mgr, QL31_IMAGE_LOOP_PYRAMID* p, uint32_t format, int32_t width, int32_t height,
                       const int32_t step[2], const __tag_rect* area, const __tag_rect* outer,
                       const __tag_rect* inner, int32_t levels0, int32_t levels1, int32_t share) {
    const int32_t channels = static_cast<int32_t>(format & 0xF);
    if (channels <= 0) return VQL_ERR_NULL;
    p->pyramid = static_cast<QL31_LOOP_PYRAMID*>(QL31JMemAlloc(mgr, channels * static_cast<int32_t>(sizeof(QL31_LOOP_PYRAMID))));
    if (p->pyramid == nullptr) return VQL_ERR_NOMEM;
    // Pyramids that a failure further down never reaches keep a null level, at which
    // QL31PL_Release returns at once.
    for (int32_t c = 0; c < channels; ++c) p->pyramid[c] = QL31_LOOP_PYRAMID{};
    p->channels = channels;
    const uint32_t code = format & 0xFFF0;
    int32_t res = QL31PL_Create(mgr, &p->pyramid[0], code, width, height, step, area, outer, inner, levels0, share);
    if (res != VQL_OK) return res;
    // Channels 1 and up: subsampled by the format's ranges.
    const bool halfX = format >= 0x20000000u, halfY = format >= 0x40000000u && format <= 0x5FFFFFFFu;
    // Chroma geometry starts as a copy of the luma's and is halved by whole division: YUV420PLANAR
    // at 1280 x 720 gives 640 x 360, YUV422PLANAR gives 640 x 720.
    int32_t st[2] = {step != nullptr ? step[0] : width, step != nullptr ? step[1] : height};
    __tag_rect ar = area != nullptr ? *area : __tag_rect{0, 0, width, height};
    __tag_rect a = outer != nullptr ? *outer : __tag_rect{0, 0, 0, 0};
    int32_t w = width, h = height;
    if (halfX) {
        st[0] /= 2;
        ar.left /= 2;
        ar.right /= 2;
        a.left /= 2;
        a.right /= 2;
        w /= 2;
    }
    if (halfY) {
        st[1] /= 2;
        ar.top /= 2;
        ar.bottom /= 2;
        a.top /= 2;
        a.bottom /= 2;
        h /= 2;
    }
    for (int32_t c = 1; c < channels; ++c) {
        // The outer margins were halved with the chroma, the inner ones go in as given.
        res = QL31PL_Create(mgr, &p->pyramid[c], code, w, h, st, &ar, &a, inner, levels1, share);
        if (res != VQL_OK) return res;
    }
    return VQL_OK;
}

int32_t QL31CL_ReduceLoop(MMemMgr mgr, QL31_CHANNEL_LOOP* coarse, const QL31_CHANNEL_BLOCK* fine) {
    QL31_CHANNEL_BLOCK view;
    QL31CL_GetLoopValid(&view, coarse);
    const int32_t res = QL31CB_Reduce(mgr, fine, &view, 1);
    if (res != VQL_OK) return res;
    // The strips and mirrored margins depend on the samples just written, so both calls follow the
    // reduction; when it fails, neither is touched.
    QL31CL_UpdateBlockLoop(coarse);
    QL31CB_AutoMirrorFill(coarse, 0, 0);
    return VQL_OK;
}

int32_t QL31CL_ExpandLoop(QL31_CHANNEL_LOOP* loop, const QL31_CHANNEL_BLOCK* coarse) {
    QL31_CHANNEL_BLOCK view;
    QL31CL_GetLoopValid(&view, loop);
    const int32_t res = QL31CB_Expand(coarse, &view, 1);
    if (res != VQL_OK) return res;
    QL31CL_UpdateBlockLoop(loop);
    QL31CB_AutoMirrorFill(loop, 0, 0);
    return VQL_OK;
}

// A pyramid of one level returns before sources[0] is looked at. When sources is given it needs
// p->levels entries, since the index k + 1 reaches the coarsest level.
int32_t QL31PL_Analysis(MMemMgr mgr, QL31_LOOP_PYRAMID* p, const QL31_CHANNEL_BLOCK* sources) {
    const int32_t n = p->levels;
    if (n <= 1) return VQL_OK;
    if (sources != nullptr && sources[0].data != nullptr) QL31PyramidLoadLevel(p->level[0], sources[0]);
    for (int32_t k = 0; k < n - 1; ++k) {
        QL31_CHANNEL_LOOP& L = p->level[k];
        QL31_CHANNEL_LOOP& C = p->level[k + 1];
        // Level k is reduced before its detail is written: a shared detail lies over the level's
        // own samples and would spoil the input of the reduction.
        int32_t res = QL31CL_ReduceLoop(mgr, &C, &L);
        if (res != VQL_OK) return res;
        // A supplied source replaces the reduced samples before the detail is taken, so the detail
        // and the next pass's reduction both see the same coarse level.
        if (sources != nullptr && sources[k + 1].data != nullptr) QL31PyramidLoadLevel(C, sources[k + 1]);
        QL31_CHANNEL_LOOP& D = p->detail[k];
        QL31_CHANNEL_BLOCK fresh;
        QL31CL_GetLoopValid(&fresh, &D);
        const int32_t vw = fresh.width - fresh.left - fresh.right, vh = fresh.height - fresh.top - fresh.bottom;
        // The window is cut at the image's end: x 960 with 128 valid columns in a detail 1080 wide
        // stops at 1080, not 1088.
        res = QL31PyramidDetail(mgr, L, C, D, fresh.x, std::min(fresh.x + vw, D.imageWidth), fresh.y,
                                std::min(fresh.y + vh, D.imageHeight), QL31PyramidShares(L, D));
        if (res != VQL_OK) return res;
        QL31CL_UpdateBlockLoop(&D);
        QL31CB_AutoMirrorFill(&D, 0, 0);
    }
    return VQL_OK;
}

// Steps all levels and details by one window; the coarsest level's result answers for the pyramid.
int32_t QL31PL_LoopNext(QL31_LOOP_PYRAMID* p) {
    const int32_t n = p->levels;
    if (n <= 0) return 0;
    const int32_t moved = QL31CL_LoopNext(&p->level[n - 1]);
    for (int32_t k = 0; k < n - 1; ++k) {
        QL31_CHANNEL_LOOP& L = p->level[k];
        QL31_CHANNEL_LOOP& D = p->detail[k];
        // Sharing is found from the buffers, so it is tested before stepping can change them.
        const bool shared = QL31PyramidShares(L, D);
        QL31CL_LoopNext(&L);
        QL31CL_LoopNext(&D);
        if (shared) {
            // Derived from the stepped level by the rule of LayDetail, so the first valid samples
            // coincide again.
            D.data = L.data + static_cast<ptrdiff_t>(QL31SampleBytes(L.format)) *
                                  (L.left + static_cast<ptrdiff_t>(D.pitch) * (L.top - D.top) - D.left);
        }
    }
    return moved;
}

// Channel 0's result is returned, but the other channels step as well so that their windows keep
// pace.
int32_t QL31IPL_LoopNext(QL31_IMAGE_LOOP_PYRAMID* p) {
    if (p->channels <= 0) return 0;
    const int32_t moved = QL31PL_LoopNext(&p->pyramid[0]);
    for (int32_t c = p->channels - 1; c >= 1; --c) QL31PL_LoopNext(&p->pyramid[c]);
    return moved;
}

void QL31PL_Release(MMemMgr mgr, QL31_LOOP_PYRAMID* p, int32_t) {
    if (p == nullptr || p->level == nullptr) return;
    const int32_t n = p->levels;
    if (n > 0) QL31CL_Release(mgr, &p->level[n - 1]);
    for (int32_t k = n - 2; k >= 0; --k) {
        QL31_CHANNEL_LOOP& L = p->level[k];
        QL31_CHANNEL_LOOP& D = p->detail[k];
        // Tested while both buffers still stand. A shared detail's samples belong to the level, so
        // its pointer is cleared here and the memory goes with the level below.
        if (QL31PyramidShares(L, D)) {
            QL31LT_Release(mgr, &D.tile);
            D.data = nullptr;
        } else {
            QL31CL_Release(mgr, &D);
        }
        QL31CL_Release(mgr, &L);
    }
    // Comes last because the loops released above, details included, live in this block.
    QL31JMemFree(mgr, p->level);
    p->level = nullptr;
    p->detail = nullptr;
    p->levels = 0;
}

void QL31IPL_Release(MMemMgr mgr, QL31_IMAGE_LOOP_PYRAMID* p, int32_t shared) {
    if (p == nullptr) return;
    for (int32_t c = p->channels - 1; p->pyramid != nullptr && c >= 0; --c) QL31PL_Release(mgr, &p->pyramid[c], shared);
    QL31JMemFree(mgr, p->pyramid);
    p->pyramid = nullptr;
    p->channels = 0;
}

}  // namespace pexlin_skin
