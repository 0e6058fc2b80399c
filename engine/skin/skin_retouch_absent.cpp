// The skin-retouch calls not built yet: teeth whitening over the faces of an image.
#include "vql.h"

namespace {

// The effects are not built in: every call answers "unsupported" (-101) and writes nothing.
constexpr int32_t kAbsent = VQL_ERR_FORMAT;

const char kNotice[] = "Copyright (c) 2013 Velmora. All rights reserved.";  // 48 characters

// Face-region extraction, whose version the skin-mask getter reports.
const COMPONENT_VERSION kMaskVersion = {1, 0, 0, 35, "Velmora_Dravik_1.0.0.35", "5/24/2013", kNotice};

}  // namespace

extern "C" {

int32_t VQL_Teeth_Whitening(VQL_CONTEXT*, const VQL_IMAGE*, const VQL_IMAGE*, int32_t) { return kAbsent; }

const COMPONENT_VERSION* VQL_GetSkinMaskVersion(void) { return &kMaskVersion; }

}  // extern "C"
