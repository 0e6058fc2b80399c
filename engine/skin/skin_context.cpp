// Skin-retouch context: life cycle, the current image and faces, a caller's skin mask, the version
// record and the image operations of the interface.
#include "skin_context.h"

#include <string.h>

#include <new>

#include "ql31_memory.h"
#include "vdk.h"

using namespace pexlin_skin;

namespace {

// Holds the state a retouch session works on and offers the C entry points around it. VQL_Init
// allocates a context from the caller's memory manager, VQL_ResetFacesInImage loads an image with
// copies of its face data, VQL_SkinMaskSet may then supply a mask, and VQL_UnInit gives back what
// the context owns. Loading faces discards the mask, so a caller's mask has to be set after them.
// The image functions at the end need no context: they convert the public record to the interior
// one, call the matching QL31 routine and convert back where the record itself changes.
const char kNotice[] = "Copyright (c) 2013 Velmora. All rights reserved.";  // 48 characters
const COMPONENT_VERSION kVersion = {3, 1, 0, 4611, "Velmora_Quillon_3.1.0.4611", "06/28/2013", kNotice};

constexpr int32_t kDefaultTeethLevel = 50;
constexpr int32_t kDefaultBrightLevel = 30;
constexpr int32_t kDefaultSoftenLevel = 50;
constexpr int32_t kDefaultToneLevel = 50;
// Stored as 0x00BBGGRR, so this is blue 171, green 215, red 239.
constexpr int32_t kDefaultComplexionColour = 0xABD7EF;
// Bounds on a caller's face list that keep every copy's byte count in 32 bits.
constexpr int32_t kMaxFaces = 0x10000;
// At two int32_t per point, a full set takes 8,388,608 bytes, well inside the 32-bit byte count of
// CopyArray.
constexpr int32_t kMaxPoints = 0x100000;
// Largest image side that faces may be given on, and how far past the image's edges face boxes and
// points may reach. Keeps every sum and product of coordinates in the effects in range.
constexpr int32_t kMaxFaceImageSide = 0x8000;
constexpr int32_t kFaceMargin = 0x8000;

// Both ends are inclusive: for a side of 640, values from -32768 to 33408 pass.
bool InRange(int64_t v, int32_t side) { return v >= -kFaceMargin && v <= static_cast<int64_t>(side) + kFaceMargin; }

// Face boxes and points inside the sane range of the image; false for anything else.
bool FacesInRange(const VQL_IMAGE& image, const VQL_FACEINFO& faces) {
    // Without faces there are no coordinates to bound, so an image of any size is accepted here.
    if (faces.count == 0) return true;
    const int32_t W = image.width, H = image.height;
    if (W <= 0 || H <= 0 || W > kMaxFaceImageSide || H > kMaxFaceImageSide) return false;
    for (int32_t i = 0; i < faces.count; ++i) {
        const __tag_rect& r = faces.rects[i];
        if (!InRange(r.left, W) || !InRange(r.right, W) || !InRange(r.top, H) || !InRange(r.bottom, H)) return false;
        if (faces.pointSets == nullptr) continue;
        const VQL_POINTSET& set = faces.pointSets[i];
        for (int32_t k = 0; k < set.count; ++k) {
            if (!InRange(set.points[2 * k], W) || !InRange(set.points[2 * k + 1], H)) return false;
        }
    }
    return true;
}

// Reads faceCount to find the point arrays, so it has to run before that count changes. It leaves
// the count itself alone; a caller that goes on using the context must reset it.
void FreeFaces(VQL_CONTEXT* ctx) {
    QL31JMemFree(ctx->mgr, ctx->rects);
    ctx->rects = nullptr;
    QL31JMemFree(ctx->mgr, ctx->angles);
    ctx->angles = nullptr;
    if (ctx->pointSets != nullptr) {
        for (int32_t i = 0; i < ctx->faceCount; ++i) QL31JMemFree(ctx->mgr, ctx->pointSets[i].points);
        QL31JMemFree(ctx->mgr, ctx->pointSets);
        ctx->pointSets = nullptr;
    }
}

// Copies count elements of size bytes each; null for nothing to copy or no memory.
void* CopyArray(MMemMgr mgr, const void* src, int32_t count, int32_t size, int32_t* res) {
    // Nothing to copy is no error: *res stays as it was, so callers have to test *res and not the
    // returned pointer.
    if (src == nullptr || count <= 0) return nullptr;
    void* dst = QL31JMemAlloc(mgr, count * size);
    if (dst == nullptr) {
        *res = VQL_ERR_NOMEM;
        return nullptr;
    }
    QL31JMemCpy(dst, src, count * size);
    return dst;
}

}  // namespace

namespace pexlin_skin {

// Grows the worker arenas on demand and never shrinks them: arenas at least as large as requested
// are kept. Otherwise the old set is released before the new one is allocated, so pointers into it
// become invalid, and after a failure the context has no arenas.
int32_t SkinThreadArenasEnsure(VQL_CONTEXT* ctx, int32_t arenaBytes) {
    if (ctx == nullptr || arenaBytes <= 0) return VQL_ERR_NULL;
    if (ctx->threadArenas != nullptr && ctx->threadArenaBytes >= arenaBytes) return VQL_OK;
    SkinThreadArenasRelease(ctx);
    const int32_t n = QL31Thread_GetCounts();
    // Keeps n * arenaBytes within int32_t: with 4 workers, more than 536,870,911 bytes each is
    // refused.
    if (arenaBytes > 0x7FFFFFFF / n) return VQL_ERR_NOMEM;
    void** arenas = static_cast<void**>(QL31JMemAlloc(ctx->mgr, n * static_cast<int32_t>(sizeof(void*))));
    MMemMgr* managers = static_cast<MMemMgr*>(QL31JMemAlloc(ctx->mgr, n * static_cast<int32_t>(sizeof(MMemMgr))));
    uint8_t* block = static_cast<uint8_t*>(QL31JMemAlloc(ctx->mgr, n * arenaBytes));
    if (arenas == nullptr || managers == nullptr || block == nullptr) {
        QL31JMemFree(ctx->mgr, arenas);
        QL31JMemFree(ctx->mgr, managers);
        QL31JMemFree(ctx->mgr, block);
        return VQL_ERR_NOMEM;
    }
    for (int32_t k = 0; k < n; ++k) {
        // Arenas lie back to back: with 1000 bytes each, arena 2 starts at byte 2000. The product
        // is taken in ptrdiff_t.
        arenas[k] = block + static_cast<ptrdiff_t>(k) * arenaBytes;
        managers[k] = MMemMgrCreate(arenas[k], static_cast<uint32_t>(arenaBytes));
    }
    // The context is changed only once all three allocations have succeeded, so it never refers to
    // a partial set.
    ctx->threadArenas = arenas;
    ctx->threadManagers = managers;
    ctx->threadArenaBytes = arenaBytes;
    return VQL_OK;
}

void SkinThreadArenasRelease(VQL_CONTEXT* ctx) {
    if (ctx->threadArenas != nullptr) {
        // Element 0 is the start of the single block, so this one call frees the memory of all
        // arenas. It has to come before the pointer array is freed.
        QL31JMemFree(ctx->mgr, ctx->threadArenas[0]);
        QL31JMemFree(ctx->mgr, ctx->threadArenas);
        ctx->threadArenas = nullptr;
    }
    if (ctx->threadManagers != nullptr) {
        for (int32_t k = 0; k < QL31Thread_GetCounts(); ++k) {
            if (ctx->threadManagers[k] != nullptr) MMemMgrDestroy(ctx->threadManagers[k]);
        }
        QL31JMemFree(ctx->mgr, ctx->threadManagers);
        ctx->threadManagers = nullptr;
    }
    ctx->threadArenaBytes = 0;
}

void SkinMaskDrop(VQL_CONTEXT* ctx) {
    QL31MaskRelease(ctx->mgr, &ctx->skinMask);
    ctx->skinMask = QL31_MASK{};
    ctx->skinMaskCapacity = 0;
}

}  // namespace pexlin_skin

extern "C" {

// Sets *out to null first, so a failed allocation or region context leaves the caller with null.
// The result of starting the pool is returned after the context is handed out, so even with an
// error from that step the caller owns a context and must pass it to VQL_UnInit.
int32_t VQL_Init(MMemMgr manager, int32_t flags, VQL_CONTEXT** out) {
    if (out == nullptr) return VQL_ERR_NULL;
    *out = nullptr;
    void* mem = QL31JMemAlloc(manager, static_cast<int32_t>(sizeof(VQL_CONTEXT)));
    if (mem == nullptr) return VQL_ERR_NOMEM;
    QL31JMemSet(mem, 0, static_cast<int32_t>(sizeof(VQL_CONTEXT)));
    VQL_CONTEXT* ctx = new (mem) VQL_CONTEXT{};
    ctx->mgr = manager;
    ctx->flags = flags;
    ctx->teethLevel = kDefaultTeethLevel;
    ctx->brightLevel = kDefaultBrightLevel;
    ctx->softenModel = VQL_SOFTEN_MODEL_DEFAULT;
    ctx->softenLevel = kDefaultSoftenLevel;
    ctx->toneLevel = kDefaultToneLevel;
    ctx->complexionColour = kDefaultComplexionColour;
    ctx->region = nullptr;
    if ((flags & VQL_FLAG_VIDEO) != 0) {
        // Video mode keeps one region-extraction context for all frames.
        VDK_CONTEXT* region = nullptr;
        if (VDK_Create(manager, &region) != VDK_OK) {
            // The context was built by placement new, so it is destroyed explicitly and its memory
            // then returned to the manager it came from.
            ctx->~VQL_CONTEXT();
            QL31JMemFree(manager, mem);
            return VQL_ERR_NOMEM;
        }
        ctx->region = region;
    }
    const int32_t res = QL31Thread_Init(manager, &ctx->pool);
    *out = ctx;
    return res;
}

// Accepts null. The pool is shut down first, because its workers may use the arenas released
// further down. The shared frame is not touched: it belongs to whoever created it and is freed
// with VQL_FrameRelease.
void VQL_UnInit(VQL_CONTEXT* context) {
    if (context == nullptr) return;
    VQL_CONTEXT* ctx = context;
    QL31Thread_UnInit(ctx->pool);
    ctx->pool = nullptr;
    VDK_Release(static_cast<VDK_CONTEXT*>(ctx->region));
    ctx->region = nullptr;
    SkinMaskDrop(ctx);
    QL31JMemFree(ctx->mgr, ctx->skinHistogram);
    ctx->skinHistogram = nullptr;
    FreeFaces(ctx);
    SkinThreadArenasRelease(ctx);
    // The manager is copied out because the context holding it is destroyed before its memory is
    // freed.
    const MMemMgr mgr = ctx->mgr;
    ctx->~VQL_CONTEXT();
    QL31JMemFree(mgr, ctx);
}

// Checks everything before changing anything, so a call refused with VQL_ERR_NULL leaves the
// previous image, faces and mask in place. After that point the old data is gone, even if a copy
// then runs out of memory.
int32_t VQL_ResetFacesInImage(VQL_CONTEXT* context, const VQL_IMAGE* image, const VQL_FACEINFO* faces) {
    if (context == nullptr || image == nullptr || faces == nullptr) return VQL_ERR_NULL;
    if (faces->count < 0 || faces->count > kMaxFaces || (faces->count > 0 && faces->rects == nullptr)) {
        return VQL_ERR_NULL;
    }
    if (faces->pointSets != nullptr) {
        for (int32_t i = 0; i < faces->count; ++i) {
            const VQL_POINTSET& set = faces->pointSets[i];
            if (set.count > kMaxPoints || (set.count > 0 && set.points == nullptr)) return VQL_ERR_NULL;
        }
    }
    if (!FacesInRange(*image, *faces)) return VQL_ERR_NULL;
    VQL_CONTEXT* ctx = context;
    ctx->image = QL31FromPublic(*image);
    SkinMaskDrop(ctx);
    FreeFaces(ctx);
    // Stays zero while the arrays are being replaced, so a failure in the next steps leaves a
    // context that reports no faces.
    ctx->faceCount = 0;
    int32_t res = VQL_OK;
    const int32_t n = faces->count;
    ctx->rects = static_cast<__tag_rect*>(CopyArray(ctx->mgr, faces->rects, n, sizeof(__tag_rect), &res));
    if (res != VQL_OK) return res;
    ctx->angles = static_cast<int32_t*>(CopyArray(ctx->mgr, faces->angles, n, sizeof(int32_t), &res));
    if (res != VQL_OK) return res;
    if (faces->pointSets != nullptr && n > 0) {
        const int32_t bytes = n * static_cast<int32_t>(sizeof(VQL_POINTSET));
        ctx->pointSets = static_cast<VQL_POINTSET*>(QL31JMemAlloc(ctx->mgr, bytes));
        if (ctx->pointSets == nullptr) return VQL_ERR_NOMEM;
        // Zeroed entries hold null points, so if a later copy fails, FreeFaces meets no stray
        // pointers among the sets not reached.
        QL31JMemSet(ctx->pointSets, 0, bytes);
    }
    // Set before the point arrays are copied, so that FreeFaces can find those already made if the
    // loop stops early.
    ctx->faceCount = n;
    if (ctx->pointSets != nullptr) {
        for (int32_t i = 0; i < n; ++i) {
            const VQL_POINTSET& set = faces->pointSets[i];
            ctx->pointSets[i].count = set.count;
            ctx->pointSets[i].points =
                static_cast<int32_t*>(CopyArray(ctx->mgr, set.points, set.count, 2 * sizeof(int32_t), &res));
            if (res != VQL_OK) return res;
        }
    }
    return VQL_OK;
}

// Takes the mask either as a foreign buffer, which is copied, or as the context's own buffer,
// which is only re-described. A null mask is accepted and leaves the present one as it is. The
// image must have been set before, since the scale is derived from its width.
int32_t VQL_SkinMaskSet(VQL_CONTEXT* context, const VQL_IMAGE* mask) {
    if (context == nullptr) return VQL_ERR_NULL;
    if (mask == nullptr) return VQL_OK;
    VQL_CONTEXT* ctx = context;
    const int32_t w = mask->width, h = mask->height, pitch = mask->pitch[0];
    if (w <= 0 || h <= 0 || pitch < w || mask->data == nullptr) return VQL_ERR_NULL;
    // Dropping the old mask here would free the very pixels the caller passed in, so this case
    // must be told apart first.
    if (mask->data == ctx->skinMask.data) {
        // The context's own buffer: only its size and pitch change, and they must fit the buffer.
        if (static_cast<int64_t>(pitch) * (h - 1) + w > ctx->skinMaskCapacity) return VQL_ERR_SIZE;
        ctx->skinMask.width = w;
        ctx->skinMask.height = h;
        ctx->skinMask.pitch = pitch;
    } else {
        SkinMaskDrop(ctx);
        const int32_t res = QL31MaskCreate(ctx->mgr, &ctx->skinMask, w, h);
        if (res != VQL_OK) {
            SkinMaskDrop(ctx);
            return res;
        }
        ctx->skinMaskCapacity = ctx->skinMask.pitch * h;
        QL31JImgMemCpy(ctx->skinMask.data, ctx->skinMask.pitch, mask->data, pitch, w, h);
    }
    ctx->skinMask.right = w;
    ctx->skinMask.bottom = h;
    // Whole image pixels per mask pixel, rounded down: an image 1280 wide with a mask 320 wide
    // gives 4, and 1000 with 300 gives 3.
    ctx->maskScale = static_cast<int32_t>(static_cast<uint32_t>(ctx->image.width) / static_cast<uint32_t>(w));
    return VQL_OK;
}

const COMPONENT_VERSION* VQL_GetQuillonVersion(void) { return &kVersion; }

// The conversion goes through a separate record, so dst may be the same as src. The format field
// of the result carries the interior code, not the public one.
VQL_IMAGE* VQL_TransToInteriorImgFmt(VQL_IMAGE* dst, const VQL_IMAGE* src) {
    if (dst == nullptr || src == nullptr) return dst;
    const QL31_IMAGE interior = QL31FromPublic(*src);
    *dst = QL31ToPublic(interior, static_cast<int32_t>(interior.format));
    return dst;
}

void* VQL_SaveSkinMask(void* first) { return first; }

int32_t VQL_SetPixel(const VQL_IMAGE* image, int32_t x, int32_t y, uint32_t value) {
    if (image == nullptr) return VQL_ERR_NULL;
    const QL31_IMAGE img = QL31FromPublic(*image);
    return QL31ImgSetPixel(&img, x, y, value);
}

// A null image yields 0, which a caller cannot tell from a pixel whose value is 0.
uint32_t VQL_GetPixel(const VQL_IMAGE* image, int32_t x, int32_t y) {
    if (image == nullptr) return 0;
    const QL31_IMAGE img = QL31FromPublic(*image);
    return QL31ImgGetPixel(&img, x, y);
}

// Works on a converted copy of the record, so the caller's record keeps its origin. The result
// carries the caller's own format code again.
VQL_IMAGE VQL_ImgOffSet(const VQL_IMAGE* image, int32_t x, int32_t y) {
    if (image == nullptr) return VQL_IMAGE{};
    QL31_IMAGE img = QL31FromPublic(*image);
    QL31ImgOffset(&img, x, y);
    return QL31ToPublic(img, image->format);
}

int32_t VQL_Cpy(const VQL_IMAGE* source, VQL_IMAGE* destination) {
    if (source == nullptr || destination == nullptr) return VQL_ERR_NULL;
    const QL31_IMAGE s = QL31FromPublic(*source);
    QL31_IMAGE d = QL31FromPublic(*destination);
    // When both arguments are the same record, d is passed twice, so that QL31ImgCpy also sees one
    // record and not two equal ones.
    return QL31ImgCpy(source == destination ? &d : &s, &d);
}

int32_t VQL_ImgFmtTrans(const VQL_IMAGE* source, VQL_IMAGE* destination) {
    if (source == nullptr || destination == nullptr) return VQL_ERR_NULL;
    const QL31_IMAGE s = QL31FromPublic(*source);
    QL31_IMAGE d = QL31FromPublic(*destination);
    return QL31ImgFmtTrans(&s, &d);
}

int32_t VQL_ImgRelease(MMemMgr manager, VQL_IMAGE* image) {
    if (image == nullptr) return VQL_ERR_NULL;
    QL31_IMAGE img = QL31FromPublic(*image);
    QL31ImgRelease(manager, &img);
    // The release acted on a local record, so its data pointer is written back; the other fields
    // keep their old values.
    image->data = img.data;
    return VQL_OK;
}

// On failure *image is left untouched. On success it carries the format code the caller asked for,
// while the buffers are made with the interior code.
int32_t VQL_ImgCreate(MMemMgr manager, VQL_IMAGE* image, int32_t width, int32_t height, int32_t format) {
    if (image == nullptr) return VQL_ERR_NULL;
    QL31_IMAGE img = {};
    const int32_t res = QL31ImgCreate(manager, &img, QL31InteriorFormat(format), width, height);
    if (res != VQL_OK) return res;
    *image = QL31ToPublic(img, format);
    return VQL_OK;
}

}  // extern "C"
