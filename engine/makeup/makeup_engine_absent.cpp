// Painting and the lip masks, not built yet: they change no pixel.
#include "vts.h"

#include <string.h>

namespace {

// Every call answers "format not handled" (-101). A mask output is cleared, so it never holds
// stale values.
constexpr int32_t kAbsent = VTS_ERR_FORMAT;

template <typename T>
void Clear(T* out) {
    if (out != nullptr) {
        memset(out, 0, sizeof(*out));
    }
}

}  // namespace

extern "C" {

int32_t VTS_SetIrisIntensity(VTS_CONTEXT, int32_t) { return kAbsent; }
int32_t VTS_SetIrisColor(VTS_CONTEXT, uint32_t) { return kAbsent; }
int32_t VTS_SetIrisModel(VTS_CONTEXT, const VTS_TEMPLATE*) { return kAbsent; }
int32_t VTS_IrisColor(VTS_CONTEXT, __tag_VSVL_OFFSCREEN*) { return kAbsent; }

int32_t VTS_SetBlushModel(VTS_CONTEXT, const VTS_TEMPLATE*) { return kAbsent; }
int32_t VTS_SetBlushIntensity(VTS_CONTEXT, int32_t) { return kAbsent; }
int32_t VTS_SetBlushMultiIntensity(VTS_CONTEXT, const int32_t*, int32_t) { return kAbsent; }
int32_t VTS_SetBlushMultiColor(VTS_CONTEXT, const uint32_t*, int32_t) { return kAbsent; }
int32_t VTS_Blush(VTS_CONTEXT, __tag_VSVL_OFFSCREEN*) { return kAbsent; }

int32_t VTS_GetLipMask(VTS_CONTEXT, VTS_AREA_MASK* out) {
    Clear(out);
    return kAbsent;
}

}  // extern "C"
