// The reshaping interface: contexts, the level, the per-image driver over the faces and the
// per-region driver that runs the eye and slim warps.
#include <string.h>

#include "wdl_internal.h"

namespace wdl {

namespace {

const COMPONENT_VERSION kVersion = {1, 1, 0, 18, "1.1.0.18", "05/28/2013",
                                   "Copyright (c) 2013 Velmora. All rights reserved."};

constexpr float kSharpenStrength = 0.5f;
// Eyes with a side shorter than this are copied back without sharpening.
constexpr int32_t kSharpenMinSide = 9;

// The clearing matters for structures that hold pointers: a member not yet allocated reads as
// null, which WDL_UninitTransform relies on when a context is only partly built.
void* AllocZeroed(MMemMgr manager, uint32_t size) {
    void* p = MMemAlloc(manager, size);
    if (p != nullptr) memset(p, 0, size);
    return p;
}

void FreeIf(MMemMgr manager, void* p) {
    if (p != nullptr) MMemFree(manager, p);
}

// In these modes WDL_Transform hands DoRegion a view of the working image and no destination, so
// the region is changed in place. The remaining modes get separate source and destination pixels.
bool IsDirectMode(int32_t mode) {
    return mode == WDL_MODE_BOTH || mode == WDL_MODE_SLIM_FACE || mode == WDL_MODE_EYE_ENLARGE ||
           mode == WDL_MODE_NOSE_HIGHLIGHT;
}

// The view shares the image's pixels, so writing through it changes the image, and it must not be
// released with FreeTempImage.
__tag_VSVL_OFFSCREEN View(const __tag_VSVL_OFFSCREEN* image, int32_t x, int32_t y, int32_t w, int32_t h) {
    __tag_VSVL_OFFSCREEN v;
    memset(&v, 0, sizeof(v));
    wdlFillOffscnData(&v, image, x, y, BytesPerPixel(image->format));
    v.format = image->format;
    v.width = w;
    v.height = h;
    return v;
}

// The eyes of the context's region list over the working region that src shows; *changed is set
// once a pixel of src or dst was written.
int32_t EnlargeEyes(WDL_CONTEXT* ctx, __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst, bool* changed) {
    // Each eye is warped from source into warped, which is a view of dst or a temporary copy, and
    // the result is then written back into src. The write-back is what lets the slim warp of the
    // combined mode start from enlarged eyes. Expects rects[0] to be the rectangle that src shows.
    WDL_WARPMODEL* model = ctx->model;
    wdlInitBubble(ctx->intensity, model);
    model->update = wdlUpdateValueBubble;
    const uint32_t format = src->format;
    const int32_t bpp = BytesPerPixel(format);
    const __tag_rect R = ctx->regions->rects[0];
    for (int k = 1; k <= 2; ++k) {
        // The eye, kept inside the area src shows.
        __tag_rect e = ctx->regions->rects[k];
        // Eye rectangles are in image coordinates, so the region's corner is subtracted: with
        // R.left 100, an eye from 130 to 190 gives ex = 30 and w = 90 - 30 = 60. An all-zero entry
        // ends with no positive size and is skipped below.
        const int32_t ex = e.left - R.left < 0 ? 0 : e.left - R.left;
        const int32_t ey = e.top - R.top < 0 ? 0 : e.top - R.top;
        int32_t w = e.right - R.left;
        int32_t h = e.bottom - R.top;
        if (w > src->width) w = src->width;
        if (h > src->height) h = src->height;
        w -= ex;
        h -= ey;
        if (w <= 2 || h <= 2) continue;
        __tag_VSVL_OFFSCREEN source = View(src, ex, ey, w, h);
        __tag_VSVL_OFFSCREEN warped;
        bool temporary = false;
        if (dst != nullptr) {
            warped = View(dst, ex, ey, w, h);
        } else {
            if (!AllocTempImage(ctx->manager, format, w, h, &warped)) return WDL_ERR_NOMEM;
            temporary = true;
            // Filling the copy first means that any pixel the warp leaves alone still holds the
            // source value when the copy is written back.
            wdlCopyOffscnData(&warped, &source, w, h, bpp);
        }
        const int32_t res = wdlCallForModel(ctx->manager, model, &source, &warped, bpp, WDL_MODE_EYE_ENLARGE,
                                            ctx->intensity, format);
        if (res != WDL_OK) {
            if (temporary) FreeTempImage(ctx->manager, &warped);
            return res;
        }
        *changed = true;
        if (w < kSharpenMinSide || h < kSharpenMinSide || !IsYuvFormat(format)) {
            wdlCopyOffscnData(&source, &warped, w, h, bpp);
        } else {
            // Eye-only mode first puts the whole warped eye back into source, then the sharpened
            // result over it. In combined mode only the sharpening kernel writes to source. The
            // kernels read warped and write source, so they never read their own output.
            if (ctx->mode == WDL_MODE_EYE_ENLARGE) wdlCopyOffscnData(&source, &warped, w, h, bpp);
            if (format == 0x501) {
                wdlSharpenEdge_YUYV(warped.plane[0], w, h, warped.pitch[0], source.plane[0], source.pitch[0],
                                    kSharpenStrength);
            } else if (format == 0x506) {
                wdlSharpenEdge_YVYU(warped.plane[0], w, h, warped.pitch[0], source.plane[0], source.pitch[0],
                                    kSharpenStrength);
            } else {
                wdlSharpenEdge_YUVPlanar(warped.plane[0], w, h, warped.pitch[0], source.plane[0], source.pitch[0],
                                         kSharpenStrength);
            }
            // Source now holds the finished eye, so it is copied once more for a caller that asked
            // for the result in dst.
            if (dst != nullptr && ctx->mode == WDL_MODE_EYE_ENLARGE) wdlCopyOffscnData(&warped, &source, w, h, bpp);
        }
        if (temporary) FreeTempImage(ctx->manager, &warped);
    }
    return WDL_OK;
}

// Runs the context's mode on one region. src must show exactly the area of rect, since eye
// positions and pairs are made relative to its corner. A rectangle with no matching expression
// region is not an error and leaves the pixels unchanged.
int32_t DoRegion(WDL_CONTEXT* ctx, __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst, const __tag_rect* rect,
                 bool* changed) {
    if (ctx == nullptr || rect == nullptr || src == nullptr) return WDL_ERR_PARAM;
    if (!HasPlanes(src) || (dst != nullptr && !HasPlanes(dst))) return WDL_ERR_PARAM;
    // The warps write dst in src's layout.
    if (dst != nullptr && (dst->width != src->width || dst->height != src->height || dst->format != src->format)) {
        return WDL_ERR_PARAM;
    }
    if (rect->right - rect->left != src->width || rect->bottom - rect->top != src->height) return WDL_ERR_PARAM;
    if (ctx->model == nullptr || ctx->regions == nullptr || ctx->regions->rects == nullptr) return WDL_ERR_PARAM;
    const int32_t mode = ctx->mode;
    if (mode < WDL_MODE_BOTH || mode > WDL_MODE_EYE_ENLARGE) {
        // Expression route: the face's expression region of this rectangle, if any.
        WDL_EXPREGION* region = ctx->faceParams != nullptr ? ctx->faceParams->regions : nullptr;
        // The match must be exact on all four edges, which is why WDL_GetTransformRegion writes
        // the clipped rectangle back into the region.
        while (region != nullptr && !(region->left == rect->left && region->top == rect->top &&
                                      region->right == rect->right && region->bottom == rect->bottom)) {
            region = region->next;
        }
        if (region == nullptr || ctx->transformParams == nullptr) return WDL_OK;
        WDL_TRANSFORMPARAMS* t = ctx->transformParams;
        wdlInitTransform(t, src, dst, 0, 0);
        // Both give 0 when their memory could not be had; the region is then unchanged.
        if (mode == WDL_MODE_NOSE_HIGHLIGHT) {
            const int32_t res = wdlDoNoseHighlight(ctx->manager, t, region);
            if (res == 1) *changed = true;
            return res == 0 ? WDL_ERR_NOMEM : WDL_OK;
        }
        // Pairs in region coordinates.
        for (WDL_POINTPAIR* p = region->pointPairs; p != nullptr; p = p->next) {
            // The pairs are shifted in place: in a region with left 40, x 55 becomes 15. A region
            // therefore serves for one transform, and WDL_GetTransformRegion must build it anew
            // before another.
            p->x -= region->left;
            p->y -= region->top;
            p->dx_ -= region->left;
            p->dy_ -= region->top;
        }
        for (WDL_LINEPAIR* l = region->linePairs; l != nullptr; l = l->next) {
            l->sx0 -= region->left;
            l->sx1 -= region->left;
            l->dx0 -= region->left;
            l->dx1 -= region->left;
            l->sy0 -= region->top;
            l->sy1 -= region->top;
            l->dy0 -= region->top;
            l->dy1 -= region->top;
        }
        if (wdlDoTransform(ctx->manager, t, region) == 0) return WDL_ERR_NOMEM;
        *changed = true;
        return WDL_OK;
    }
    if (mode == WDL_MODE_BOTH || mode == WDL_MODE_EYE_ENLARGE) {
        // The eyes come first because the slim warp below reads src, where EnlargeEyes has left
        // its result.
        const int32_t res = EnlargeEyes(ctx, src, dst, changed);
        if (res != WDL_OK || mode == WDL_MODE_EYE_ENLARGE) return res;
    }
    WDL_WARPMODEL* model = ctx->model;
    // Both warps share one model, and the eye step has left its own callback in it, so the model
    // is set up again for the slim warp.
    wdlInitSharpChin(ctx->intensity, model);
    model->update = wdlUpdateValueSharpChin;
    const int32_t res = wdlCallForModel(ctx->manager, model, src, dst, BytesPerPixel(src->format),
                                        WDL_MODE_SLIM_FACE, ctx->intensity, src->format);
    if (res == WDL_OK) *changed = true;
    return res;
}

}  // namespace

}  // namespace wdl

using namespace wdl;

extern "C" {

int32_t WDL_InitTransform(MMemMgr manager, WDL_CONTEXT** out) {
    if (out == nullptr) return WDL_ERR_PARAM;
    *out = nullptr;
    WDL_CONTEXT* ctx = static_cast<WDL_CONTEXT*>(AllocZeroed(manager, sizeof(WDL_CONTEXT)));
    if (ctx == nullptr) return WDL_ERR_NOMEM;
    ctx->manager = manager;
    ctx->model = static_cast<WDL_WARPMODEL*>(AllocZeroed(manager, sizeof(WDL_WARPMODEL)));
    // Each allocation is tried only if the one before it succeeded, so a failure anywhere leaves
    // regions or its rects null and the single check at the end catches it. The partly built
    // context is then released and the caller's pointer stays null.
    if (ctx->model != nullptr) {
        ctx->transformParams = static_cast<WDL_TRANSFORMPARAMS*>(AllocZeroed(manager, sizeof(WDL_TRANSFORMPARAMS)));
    }
    if (ctx->transformParams != nullptr) {
        ctx->faceParams = static_cast<WDL_FACEPARAMS*>(AllocZeroed(manager, sizeof(WDL_FACEPARAMS)));
    }
    if (ctx->faceParams != nullptr) {
        ctx->regions = static_cast<WDL_REGIONLIST*>(AllocZeroed(manager, sizeof(WDL_REGIONLIST)));
    }
    if (ctx->regions != nullptr) {
        // Cleared, so that eye entries never computed read as empty.
        ctx->regions->rects = static_cast<__tag_rect*>(AllocZeroed(manager, sizeof(__tag_rect) * kRegionSlots));
    }
    if (ctx->regions == nullptr || ctx->regions->rects == nullptr) {
        WDL_UninitTransform(&ctx);
        return WDL_ERR_NOMEM;
    }
    *out = ctx;
    return WDL_OK;
}

int32_t WDL_Init(MMemMgr manager, int32_t mode, WDL_CONTEXT** out) {
    const int32_t res = WDL_InitTransform(manager, out);
    if (res != WDL_OK) return res;
    (*out)->mode = mode;
    (*out)->intensity = 50;
    return WDL_OK;
}

int32_t WDL_UninitTransform(WDL_CONTEXT** pctx) {
    if (pctx == nullptr || *pctx == nullptr) return WDL_OK;
    WDL_CONTEXT* ctx = *pctx;
    // The manager is copied out because the context itself is the last block freed.
    MMemMgr manager = ctx->manager;
    FreeIf(manager, ctx->model);
    wdlUninitTransform(manager, ctx->transformParams, ctx->faceParams);
    if (ctx->regions != nullptr) {
        FreeIf(manager, ctx->regions->rects);
        MMemFree(manager, ctx->regions);
    }
    MMemFree(manager, ctx);
    *pctx = nullptr;
    return WDL_OK;
}

int32_t WDL_UnInit(WDL_CONTEXT* ctx) {
    // Unlike WDL_UninitTransform, a null context is an error here, and the caller's own pointer is
    // not cleared.
    if (ctx == nullptr) return WDL_ERR_PARAM;
    return WDL_UninitTransform(&ctx);
}

int32_t WDL_SetIntensity(WDL_CONTEXT* ctx, int32_t level) {
    if (ctx == nullptr) return WDL_ERR_PARAM;
    // Levels are held to 0 to 100, the range WDL_GetTransformRegion accepts. 1 to 4 are raised to
    // 5, while 0 stays 0 and turns the effect off: 3 becomes 5 and 130 becomes 100.
    if (level < 0) level = 0;
    else if (level > 100) level = 100;
    else if (level >= 1 && level <= 4) level = 5;
    ctx->intensity = level;
    return WDL_OK;
}

int32_t WDL_DoTransform(WDL_CONTEXT* ctx, __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst,
                        const __tag_rect* rect) {
    // The flag is dropped here, so an error from this call does not carry WDL_PART_CHANGED. The
    // region must come from WDL_GetTransformRegion on the same context.
    bool changed = false;
    return DoRegion(ctx, src, dst, rect, &changed);
}

int32_t WDL_Transform(WDL_CONTEXT* ctx, __tag_VSVL_OFFSCREEN* src, const WDL_FACEINPUT* faces,
                      __tag_VSVL_OFFSCREEN* dst) {
    if (ctx == nullptr || src == nullptr || faces == nullptr || faces->orientations == nullptr) return WDL_ERR_PARAM;
    if (faces->count > 0 && faces->rects == nullptr) return WDL_ERR_PARAM;
    // This return comes before any copying, so dst is not written at level 0.
    if (ctx->intensity == 0) return WDL_OK;
    if (!HasPlanes(src) || (dst != nullptr && !HasPlanes(dst))) return WDL_ERR_PARAM;
    const uint32_t format = src->format;
    const int32_t bpp = BytesPerPixel(format);
    const bool direct = IsYuvFormat(format) && IsDirectMode(ctx->mode);
    __tag_VSVL_OFFSCREEN* work = src;
    // Both routes write the faces' regions of a destination at the places they have in src.
    if (dst != nullptr &&
        (dst->width != src->width || dst->height != src->height || dst->format != src->format)) {
        return WDL_ERR_PARAM;
    }
    if (direct && dst != nullptr) {
        // The whole image is copied first and the faces are then changed in dst, which leaves src
        // as it was on this route.
        wdlCopyOffscnData(dst, src, src->width, src->height, bpp);
        work = dst;
    }
    if (faces->count <= 0) return WDL_OK;
    // pointCount is the total over all faces: 190 points for 2 faces give 95 each. Without points
    // n is 0 and WDL_GetTransformRegion refuses the first face it is given.
    const int32_t n = faces->points != nullptr ? faces->pointCount / faces->count : 0;
    // Set once a face changed pixels: a later failure then says the image is part-changed.
    bool changed = false;
    auto fail = [&changed](int32_t res) { return changed ? (res | WDL_PART_CHANGED) : res; };
    for (int32_t f = 0; f < faces->count; ++f) {
        const int32_t orientation = faces->orientations[f];
        // A face with an unknown orientation is skipped and the remaining faces are still
        // processed.
        if (orientation < PX_ORIENT_UP || orientation > PX_ORIENT_180) continue;
        const int32_t* points =
            faces->points != nullptr ? faces->points + static_cast<int64_t>(f) * n * 2 : nullptr;
        WDL_REGIONLIST* list = nullptr;
        int32_t res = WDL_GetTransformRegion(ctx, src, &faces->rects[f], orientation, points, n, ctx->mode,
                                             ctx->intensity, &list);
        if (res != WDL_OK) return fail(res);
        const int32_t count = list->count < kRegionSlots ? list->count : kRegionSlots;
        for (int32_t k = 0; k < count; ++k) {
            const __tag_rect r = list->rects[k];
            const int32_t w = r.right - r.left, h = r.bottom - r.top;
            if (w <= 2 || h <= 2) continue;
            if (direct) {
                __tag_VSVL_OFFSCREEN view = View(work, r.left, r.top, w, h);
                res = DoRegion(ctx, &view, nullptr, &r, &changed);
            } else if (dst == nullptr || dst->plane[0] == src->plane[0]) {
                __tag_VSVL_OFFSCREEN temp;
                // Source and destination are the same pixels here, and a warp reads from displaced
                // positions, so it works from a temporary copy and writes into the image.
                if (!AllocTempImage(ctx->manager, format, w, h, &temp)) return fail(WDL_ERR_NOMEM);
                __tag_VSVL_OFFSCREEN view = View(src, r.left, r.top, w, h);
                wdlCopyOffscnData(&temp, &view, w, h, bpp);
                res = DoRegion(ctx, &temp, &view, &r, &changed);
                FreeTempImage(ctx->manager, &temp);
            } else {
                __tag_VSVL_OFFSCREEN from = View(src, r.left, r.top, w, h);
                __tag_VSVL_OFFSCREEN to = View(dst, r.left, r.top, w, h);
                // The destination region starts as a copy of the source, which already counts as a
                // change even if the transform then fails.
                wdlCopyOffscnData(&to, &from, w, h, bpp);
                changed = true;
                res = DoRegion(ctx, &from, &to, &r, &changed);
                // The result goes back into src when more faces follow, because a later face
                // overlapping this one copies its region from src and would otherwise overwrite
                // this result with the old pixels. On this route src is therefore modified as
                // well.
                if (res == WDL_OK && f + 1 < faces->count) wdlCopyOffscnData(&from, &to, w, h, bpp);
            }
            if (res != WDL_OK) {
                wdlReleaseExpRegion(ctx->manager, ctx->faceParams);
                return fail(res);
            }
        }
        // The pairs have been shifted to region coordinates and belong to this face alone, so they
        // are released before the next one is prepared.
        wdlReleaseExpRegion(ctx->manager, ctx->faceParams);
    }
    return WDL_OK;
}

COMPONENT_VERSION* WDL_GetVersion(COMPONENT_VERSION* out) {
    if (out != nullptr) *out = kVersion;
    return out;
}

}  // extern "C"
