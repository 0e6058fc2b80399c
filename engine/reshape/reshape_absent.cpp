// Face reshaping without its warps: no context can be made and no image is changed.
#include "wdl.h"

namespace {

// The warps are not built in: every call answers "unsupported" (3) and changes nothing; the
// creators leave *out null.
constexpr int32_t kAbsent = WDL_ERR_UNSUPPORTED;

const COMPONENT_VERSION kVersion = {1, 1, 0, 18, "1.1.0.18", "05/28/2013",
                                   "Copyright (c) 2013 Velmora. All rights reserved."};

int32_t RefuseCreate(WDL_CONTEXT** out) {
    if (out == nullptr) {
        return WDL_ERR_PARAM;
    }
    *out = nullptr;
    return kAbsent;
}

}  // namespace

extern "C" {

int32_t WDL_Init(MMemMgr, int32_t, WDL_CONTEXT** out) { return RefuseCreate(out); }
int32_t WDL_InitTransform(MMemMgr, WDL_CONTEXT** out) { return RefuseCreate(out); }

int32_t WDL_SetIntensity(WDL_CONTEXT* context, int32_t) { return context == nullptr ? WDL_ERR_PARAM : kAbsent; }

int32_t WDL_Transform(WDL_CONTEXT* context, __tag_VSVL_OFFSCREEN*, const WDL_FACEINPUT*, __tag_VSVL_OFFSCREEN*) {
    return context == nullptr ? WDL_ERR_PARAM : kAbsent;
}

int32_t WDL_DoTransform(WDL_CONTEXT* context, __tag_VSVL_OFFSCREEN*, __tag_VSVL_OFFSCREEN*, const __tag_rect*) {
    return context == nullptr ? WDL_ERR_PARAM : kAbsent;
}

int32_t WDL_GetTransformRegion(WDL_CONTEXT* context, const __tag_VSVL_OFFSCREEN*, const __tag_rect*, int32_t,
                               const int32_t*, int32_t, int32_t, int32_t, WDL_REGIONLIST** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return context == nullptr ? WDL_ERR_PARAM : kAbsent;
}

// No context is ever handed out, so there is nothing to free.
int32_t WDL_UnInit(WDL_CONTEXT* context) { return context == nullptr ? WDL_ERR_PARAM : WDL_OK; }

int32_t WDL_UninitTransform(WDL_CONTEXT** context) {
    if (context != nullptr) {
        *context = nullptr;
    }
    return WDL_OK;
}

COMPONENT_VERSION* WDL_GetVersion(COMPONENT_VERSION* out) {
    if (out != nullptr) {
        *out = kVersion;
    }
    return out;
}

}  // extern "C"
