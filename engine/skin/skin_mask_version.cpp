// The version record of the skin mask's face-region extraction.
#include "vql.h"

namespace {

const char kNotice[] = "Copyright (c) 2013 Velmora. All rights reserved.";  // 48 characters

// Face-region extraction, whose version the skin-mask getter reports.
const COMPONENT_VERSION kMaskVersion = {1, 0, 0, 35, "Velmora_Dravik_1.0.0.35", "5/24/2013", kNotice};

}  // namespace

extern "C" {

const COMPONENT_VERSION* VQL_GetSkinMaskVersion(void) { return &kMaskVersion; }

}  // extern "C"
