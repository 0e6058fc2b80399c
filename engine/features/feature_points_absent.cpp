// Feature points without their detectors: every request is refused.
#include "vmjb.h"

namespace {

// The detectors are not built in: a request is an unsupported combination (2), nothing is written.
constexpr int32_t kAbsent = VMJB_ERR_INVALID;

const VMJB_Version kVersion = {3, 0, 3000, 65, "3.0.3000.56", "3/01/2013",
                                   "Copyright (c) 2013 Velmora. All rights reserved."};

}  // namespace

extern "C" {

int32_t VMJB_FeatureDetect(MMemMgr, const VMJB_IMAGE*, VMJB_FACEINPUT*, VMJB_PROGRESS, void*) { return kAbsent; }

const VMJB_Version* Velmora_Jorvath_GetVersion(void) { return &kVersion; }

}  // extern "C"
