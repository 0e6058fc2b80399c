// Integrator context lifecycle, diagnostic printing, clock, memory wrappers and version getters.
#include "vnr_context.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

namespace {

// Builds and tears down the integrator context and holds small services its other parts call.
// VNR_Create takes zeroed memory from the caller's manager, which the context keeps, and
// VNR_Release gives the blocks back through that same manager. Because pointers not yet set are
// null, a context that failed halfway goes through the same release. Diagnostic lines run through
// JPrintf to one process-wide callback and are dropped while none is set. Two of the version
// records are static and rewritten when their getter is called.
std::atomic<VnrPrintfFn> g_printf{nullptr};

constexpr size_t kPrintBufferSize = 1024;

const char kNotice[] = "Copyright (c) 2013 Velmora. All rights reserved.";
const char kDate[] = "08/14/2013";

const COMPONENT_VERSION kIntegrateVersion = {2, 2, 0, 3605, "Velmora_Nivaro_2.2.0.3605", kDate, kNotice};

// One record serves all contexts: its version text points into the context that was asked last.
COMPONENT_VERSION g_configVersion = {0, 0, 0, 0, "", kDate, kNotice};
COMPONENT_VERSION g_wendrelVersion = {};

// Passing null to %s is undefined, so missing text prints as empty.
const char* TextOr(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

namespace vnr {

// The slot itself must not be null, though its blocks may be. Zeroing drops the freed pointers, so
// a second call frees nothing.
void ReleaseTemplate(MMemMgr manager, VnrTemplate* slot) {
    for (int p = 0; p < 4; ++p) vnrJMemFree(manager, slot->base.image.plane[p]);
    vnrJMemFree(manager, slot->base.points);
    vnrJMemFree(manager, slot->rawData);
    memset(slot, 0, sizeof(*slot));
}

void* vnrJMemAlloc(MMemMgr manager, uint32_t size) { return MMemAlloc(manager, size); }

// The null test sits here so that release paths can pass pointers that were never set.
void vnrJMemFree(MMemMgr manager, void* block) {
    if (block != nullptr) MMemFree(manager, block);
}

void vnrJMemSet(void* block, int32_t value, uint32_t n) { MMemSet(block, value & 0xFF, n); }

void vnrJMemCpy(void* dst, const void* src, uint32_t n) { MMemCpy(dst, src, n); }

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. Lengths above 0xFFFFFFFC wrap to 0.
uint32_t vnrJMemLength(uint32_t n) { return (n + 3u) & ~3u; }

MMemMgr vnrJMemMgrCreate(void* buffer, uint32_t size) { return MMemMgrCreate(buffer, size); }

void vnrJMemMgrDestroy(MMemMgr manager) { MMemMgrDestroy(manager); }

void vnrJImgMemCpy(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t rowBytes,
                   int32_t rows) {
    if (dst == src || rows <= 0 || rowBytes <= 0 || dst == nullptr || src == nullptr) return;
    for (int32_t r = 0; r < rows; ++r) {
        // The ptrdiff_t cast lets a negative pitch step backwards through memory. Source and
        // destination rows must not overlap, as memcpy requires.
        memcpy(dst + static_cast<ptrdiff_t>(r) * dstPitch, src + static_cast<ptrdiff_t>(r) * srcPitch,
               static_cast<size_t>(rowBytes));
    }
}

int32_t ElapsedMs(int32_t start) {
    const uint32_t now = static_cast<uint32_t>(JGetCurrentTime());
    // Unsigned subtraction stays right across a wrap: start 0xFFFFFFF0 and now 0x10 give 32.
    return static_cast<int32_t>(now - static_cast<uint32_t>(start));
}

bool SameGeometry(const __tag_VSVL_OFFSCREEN& a, const __tag_VSVL_OFFSCREEN& b) {
    return a.format == b.format && a.width == b.width && a.height == b.height;
}

bool SameImage(const __tag_VSVL_OFFSCREEN& a, const __tag_VSVL_OFFSCREEN& b) {
    if (!SameGeometry(a, b)) return false;
    for (int p = 0; p < 4; ++p) {
        // Addresses are compared, not pixels, so a buffer refilled in place still counts as the
        // same image.
        if (a.plane[p] != b.plane[p] || a.pitch[p] != b.pitch[p]) return false;
    }
    return true;
}

void PrintError(const char* label, int32_t code) { JPrintf("Error: %s=%d!!!\n", label, code); }

void StoreIris(VnrContext* ctx, int32_t face, const VTS_CIRCLE& first, const VTS_CIRCLE& second) {
    if (ctx->keyPoints.irises == nullptr) return;
    // Face 2 starts at word 12. The index is not checked, so it must lie in 0..VNR_MAX_FACES - 1,
    // the range VNR_Create allocates for.
    int32_t* entry = ctx->keyPoints.irises + face * kIrisWordsPerFace;
    entry[0] = first.x;
    entry[1] = first.y;
    entry[2] = second.x;
    entry[3] = second.y;
    entry[4] = first.r;
    entry[5] = second.r;
}

int32_t DetectIris(VnrContext* ctx, int32_t face, bool printFailure) {
    const int32_t t0 = JGetCurrentTime();
    // Zeroed because the circles are stored whatever the detector answers; one it leaves unwritten
    // is recorded as all zero.
    VTS_CIRCLE first = {0, 0, 0};
    VTS_CIRCLE second = {0, 0, 0};
    const int32_t res = VTS_IrisDetect(ctx->makeupEngines[face], &first, &second);
    if (res != 0 && printFailure) PrintError("VTS_IrisDetect", res);
    StoreIris(ctx, face, first, second);
    JPrintf("Face(%d) IrisDetect OK! time=%dms\n", face, ElapsedMs(t0));
    return res;
}

void ReleaseFaceKeyPoints(MMemMgr manager, FaceKeyPoints* record) {
    if (record == nullptr) return;
    // Only the first list's pointer is freed, so it must be the start of the block. The memset
    // then clears the rest of the record.
    vnrJMemFree(manager, record->lists[0].points);
    memset(record, 0, sizeof(*record));
}

}  // namespace vnr

extern "C" {

VnrPrintfFn VNR_SetPrintf(VnrPrintfFn callback) {
    // The answer is the callback just set, not the previous one; null turns printing off.
    g_printf.store(callback);
    return callback;
}

void JPrintf(const char* format, ...) {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the callback in between.
    const VnrPrintfFn callback = g_printf.load();
    if (callback == nullptr || format == nullptr) return;
    char text[kPrintBufferSize];
    va_list args;
    va_start(args, format);
    // Longer lines are cut at the buffer's end.
    const int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0) text[0] = '\0';
    callback(text);
}

int32_t JGetCurrentTime(void) {
    const clock_t ticks = clock();
    if (ticks == static_cast<clock_t>(-1)) return 0;
    // With CLOCKS_PER_SEC at 1000000 the divisor is 1000, so 2500000 ticks give 2500 ms. The cut
    // to 32 bits can wrap, which ElapsedMs allows for.
    const uint64_t ms = static_cast<uint64_t>(ticks) / (CLOCKS_PER_SEC / 1000);
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

int32_t VNR_Create(MMemMgr manager, const VnrInitData* init, VnrContext** out) {
    JPrintf("\n=============VNR_Create============\n");
    if (out == nullptr) return VNR_ERR_INVALID_ARG;
    *out = nullptr;

    VnrContext* ctx = static_cast<VnrContext*>(vnr::vnrJMemAlloc(manager, sizeof(VnrContext)));
    // On this failure the caller's pointer stays null and there is nothing to release.
    if (ctx == nullptr) return VNR_ERR_NO_MEMORY;
    vnr::vnrJMemSet(ctx, 0, sizeof(*ctx));
    ctx->manager = manager;
    if (init != nullptr) ctx->init = *init;

    const uint32_t recordBytes = VNR_MAX_FACES * sizeof(FaceKeyPoints);
    ctx->keyPoints.records = static_cast<FaceKeyPoints*>(vnr::vnrJMemAlloc(manager, recordBytes));
    // From here on a failure still hands out the partly built context, and the caller must pass it
    // to VNR_Release or its memory is lost.
    if (ctx->keyPoints.records == nullptr) {
        *out = ctx;
        return VNR_ERR_NO_MEMORY;
    }
    vnr::vnrJMemSet(ctx->keyPoints.records, 0, recordBytes);

    const uint32_t irisBytes = VNR_MAX_FACES * vnr::kIrisWordsPerFace * sizeof(int32_t);
    ctx->keyPoints.irises = static_cast<int32_t*>(vnr::vnrJMemAlloc(manager, irisBytes));
    if (ctx->keyPoints.irises == nullptr) {
        *out = ctx;
        return VNR_ERR_NO_MEMORY;
    }
    vnr::vnrJMemSet(ctx->keyPoints.irises, 0, irisBytes);

    const KST_Version* outline = KST_GetVersion();
    const COMPONENT_VERSION* skin = VQL_GetQuillonVersion();
    const COMPONENT_VERSION* makeup = VTS_GetCommonVersion();
    const COMPONENT_VERSION* reshape = VNR_GetWendrelVersion();
    JPrintf("Nivaro - %s\n", kIntegrateVersion.version);
    // The outline record holds its text inline; never read past its field.
    const int outlineChars = static_cast<int>(sizeof(outline->version));
    // sizeof does not read through the pointer, so the field size can be taken before the null
    // test here.
    JPrintf("%.*s\n", outlineChars, outline != nullptr ? outline->version : "");
    JPrintf("%s\n", skin != nullptr ? TextOr(skin->version) : "");
    JPrintf("Tessaly - %s\n", makeup != nullptr ? TextOr(makeup->version) : "");
    JPrintf("Wendrel - %s\n", TextOr(reshape->version));

    *out = ctx;
    return VNR_OK;
}

int32_t VNR_Release(VnrContext* ctx) {
    JPrintf("\n=============VNR_Release============\n");
    if (ctx == nullptr) return VNR_OK;
    MMemMgr manager = ctx->manager;

    for (int32_t s = 0; s < VNR_TEMPLATE_SLOTS; ++s) vnr::ReleaseTemplate(manager, &ctx->templates[s]);

    if (ctx->keyPoints.records != nullptr) {
        for (int32_t f = 0; f < VNR_MAX_FACES; ++f) vnr::ReleaseFaceKeyPoints(manager, &ctx->keyPoints.records[f]);
        vnr::vnrJMemFree(manager, ctx->keyPoints.records);
        ctx->keyPoints.records = nullptr;
    }
    vnr::vnrJMemFree(manager, ctx->keyPoints.irises);
    ctx->keyPoints.irises = nullptr;

    for (int32_t f = 0; f < VNR_MAX_FACES; ++f) {
        // A shared skin context fills slot 0 only, so empty slots are normal.
        if (ctx->skinContexts[f] != nullptr) VQL_UnInit(ctx->skinContexts[f]);
        ctx->skinContexts[f] = nullptr;
    }
    // The per-face skin contexts share this frame, so it goes only after they have been closed.
    VQL_FrameRelease(ctx->skinFrame);
    ctx->skinFrame = nullptr;
    for (int32_t f = 0; f < VNR_MAX_FACES; ++f) {
        if (ctx->makeupEngines[f] != nullptr) VTS_UnInitialEngine(ctx->makeupEngines[f]);
        ctx->makeupEngines[f] = nullptr;
    }

    vnr::vnrJMemFree(manager, ctx->skinMask.data);
    // The context goes last, since the steps above read their pointers from it.
    vnr::vnrJMemFree(manager, ctx);
    return VNR_OK;
}

const COMPONENT_VERSION* VNR_GetIntegrateVersion(void) { return &kIntegrateVersion; }

COMPONENT_VERSION* VNR_GetConfigVersion(VnrContext* ctx) {
    if (ctx == nullptr) return nullptr;
    // The text is not copied: it is valid only while the context lives, and the next call with
    // another context redirects it.
    g_configVersion.version = ctx->styleName;
    return &g_configVersion;
}

COMPONENT_VERSION* VNR_GetWendrelVersion(void) {
    // The static record is refilled on each call and its address is never null, which is why
    // VNR_Create does not test it.
    WDL_GetVersion(&g_wendrelVersion);
    return &g_wendrelVersion;
}

const COMPONENT_VERSION* VNR_GetTessalyVersion(void) { return VTS_GetCommonVersion(); }

const COMPONENT_VERSION* VNR_GetFaceMaskVersion(void) { return VQL_GetSkinMaskVersion(); }

const COMPONENT_VERSION* VNR_GetQuillonVersion(void) { return VQL_GetQuillonVersion(); }

const VMJB_Version* VNR_GetJorvathVersion(void) { return Velmora_Jorvath_GetVersion(); }

const KST_Version* VNR_GetOutlineVersion(void) { return KST_GetVersion(); }

const char* VNR_GetModelName(VnrContext* /*context*/, const VnrTemplate* model) {
    return model != nullptr ? model->name : nullptr;
}

}  // extern "C"
