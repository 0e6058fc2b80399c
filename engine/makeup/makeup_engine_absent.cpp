// Makeup without its engine: no engine can be made and no image is changed.
#include "vts.h"

#include <string.h>

namespace {

// The engine is not built in: VTS_InitialEngine answers -201 with *out null (its only answer without
// an engine), every other call answers "format not handled" (-101). Outputs that callers keep
// whatever the status (iris circles, curves, masks) are cleared, so they never hold stale values.
constexpr int32_t kAbsent = VTS_ERR_FORMAT;

const COMPONENT_VERSION kVersion = {1, 2, 0, 141, "Velmora_Tessaly_1.2.0.141", "02/04/2013",
                                   "Copyright (c) 2013 Velmora. All rights reserved."};

template <typename T>
void Clear(T* out) {
    if (out != nullptr) {
        memset(out, 0, sizeof(*out));
    }
}

}  // namespace

extern "C" {

int32_t VTS_InitialEngine(MMemMgr, VTS_CONTEXT* out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return VTS_ERR_NOMEM;
}

// No engine is ever handed out, so there is nothing to free.
void VTS_UnInitialEngine(VTS_CONTEXT) {}

int32_t VTS_SetInputImage(VTS_CONTEXT, const __tag_VSVL_OFFSCREEN*) { return kAbsent; }
int32_t VTS_SetModelData(VTS_CONTEXT, const VTS_MODEL_DATA*, int32_t) { return kAbsent; }
const COMPONENT_VERSION* VTS_GetCommonVersion(void) { return &kVersion; }

int32_t VTS_SetInputKestrin(VTS_CONTEXT, const VTS_POINT*, int32_t) { return kAbsent; }
int32_t VTS_SetLipKeyPts(VTS_CONTEXT, const VTS_CURVE*, const VTS_CURVE*, int32_t) { return kAbsent; }

int32_t VTS_GetLipKeyPts(VTS_CONTEXT, VTS_CURVE* outer, VTS_CURVE* inner, int32_t) {
    Clear(outer);
    Clear(inner);
    return kAbsent;
}

int32_t VTS_AutoTuneOutlinePts(void*, VTS_POINT*, int32_t) { return kAbsent; }

int32_t VTS_IrisDetect(VTS_CONTEXT, VTS_CIRCLE* left, VTS_CIRCLE* right) {
    Clear(left);
    Clear(right);
    return kAbsent;
}

int32_t VTS_SetInputIrisCircle(VTS_CONTEXT, const VTS_CIRCLE*, const VTS_CIRCLE*) { return kAbsent; }
int32_t VTS_SetIrisIntensity(VTS_CONTEXT, int32_t) { return kAbsent; }
int32_t VTS_SetIrisColor(VTS_CONTEXT, uint32_t) { return kAbsent; }
int32_t VTS_SetIrisModel(VTS_CONTEXT, const VTS_TEMPLATE*) { return kAbsent; }
int32_t VTS_IrisColor(VTS_CONTEXT, __tag_VSVL_OFFSCREEN*) { return kAbsent; }

int32_t VTS_SetBlushModel(VTS_CONTEXT, const VTS_TEMPLATE*) { return kAbsent; }
int32_t VTS_SetBlushIntensity(VTS_CONTEXT, int32_t) { return kAbsent; }
int32_t VTS_SetBlushMultiIntensity(VTS_CONTEXT, const int32_t*, int32_t) { return kAbsent; }
int32_t VTS_SetBlushMultiColor(VTS_CONTEXT, const uint32_t*, int32_t) { return kAbsent; }
int32_t VTS_Blush(VTS_CONTEXT, __tag_VSVL_OFFSCREEN*) { return kAbsent; }

int32_t VTS_GetEyebrowCurve(VTS_CONTEXT, VTS_CURVE* first, VTS_CURVE* second) {
    Clear(first);
    Clear(second);
    return kAbsent;
}

int32_t VTS_GetLipMask(VTS_CONTEXT, VTS_AREA_MASK* out) {
    Clear(out);
    return kAbsent;
}

int32_t VTS_GetEyeMask(VTS_CONTEXT, VTS_AREA_MASK* first, VTS_AREA_MASK* second) {
    Clear(first);
    Clear(second);
    return kAbsent;
}

}  // extern "C"
