// The skin-retouch calls not built yet: skin mask detection, the other effects and their settings.
#include "vql.h"

namespace {

// The effects are not built in: every call answers "unsupported" (-101) and writes nothing.
constexpr int32_t kAbsent = VQL_ERR_FORMAT;

const char kNotice[] = "Copyright (c) 2013 Velmora. All rights reserved.";  // 48 characters

// Face-region extraction, whose version the skin-mask getter reports.
const COMPONENT_VERSION kMaskVersion = {1, 0, 0, 35, "Velmora_Dravik_1.0.0.35", "5/24/2013", kNotice};

}  // namespace

extern "C" {

// The mask record is cleared so that a caller never reads a stale buffer from it.
int32_t VQL_SkinMaskDetect(VQL_CONTEXT*, const void*, const VQL_IMAGE*, VQL_IMAGE* out) {
    if (out != nullptr) {
        *out = VQL_IMAGE{};
    }
    return kAbsent;
}

int32_t VQL_SetTeethWhiteningLevel(VQL_CONTEXT*, int32_t) { return kAbsent; }
int32_t VQL_Teeth_Whitening(VQL_CONTEXT*, const VQL_IMAGE*, const VQL_IMAGE*, int32_t) { return kAbsent; }
int32_t VQL_SetSkinComplexionLevel(VQL_CONTEXT*, int32_t, int32_t) { return kAbsent; }
int32_t VQL_SetSkinComplexionColor(VQL_CONTEXT*, int32_t) { return kAbsent; }
int32_t VQL_SkinComplexion(VQL_CONTEXT*, const VQL_IMAGE*, const VQL_IMAGE*, int32_t) { return kAbsent; }
int32_t VQL_SetSoftenLevel(VQL_CONTEXT*, int32_t) { return kAbsent; }
int32_t VQL_SetSoftenModel(VQL_CONTEXT*, VQL_SOFTEN_MODEL) { return kAbsent; }
int32_t VQL_SkinSoften(VQL_CONTEXT*, const VQL_IMAGE*, VQL_IMAGE*, int32_t) { return kAbsent; }

const COMPONENT_VERSION* VQL_GetSkinMaskVersion(void) { return &kMaskVersion; }

}  // extern "C"
