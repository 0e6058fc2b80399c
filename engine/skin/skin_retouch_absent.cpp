// Skin retouch without its effects: no context can be made and no image is changed.
#include "vql.h"

namespace {

// The effects are not built in: VQL_Init answers -201 with *out null (its only answer without a
// context), every other call answers "unsupported" (-101) and writes nothing.
constexpr int32_t kAbsent = VQL_ERR_FORMAT;

const char kNotice[] = "Copyright (c) 2013 Velmora. All rights reserved.";  // 48 characters

const COMPONENT_VERSION kVersion = {3, 1, 0, 4611, "Velmora_Quillon_3.1.0.4611", "06/28/2013", kNotice};
// Face-region extraction, whose version the skin-mask getter reports.
const COMPONENT_VERSION kMaskVersion = {1, 0, 0, 35, "Velmora_Dravik_1.0.0.35", "5/24/2013", kNotice};

}  // namespace

extern "C" {

int32_t VQL_Init(MMemMgr, int32_t, VQL_CONTEXT** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return VQL_ERR_NOMEM;
}

// No context is ever handed out, so there is nothing to free.
void VQL_UnInit(VQL_CONTEXT*) {}

int32_t VQL_ResetFacesInImage(VQL_CONTEXT*, const VQL_IMAGE*, const VQL_FACEINFO*) { return kAbsent; }
int32_t VQL_SkinMaskSet(VQL_CONTEXT*, const VQL_IMAGE*) { return kAbsent; }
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
int32_t VQL_Deblemish(VQL_CONTEXT*, const VQL_IMAGE*, VQL_IMAGE*, int32_t, int32_t) { return kAbsent; }

const COMPONENT_VERSION* VQL_GetQuillonVersion(void) { return &kVersion; }
const COMPONENT_VERSION* VQL_GetSkinMaskVersion(void) { return &kMaskVersion; }

// Record-returning calls answer null.
VQL_IMAGE* VQL_TransToInteriorImgFmt(VQL_IMAGE*, const VQL_IMAGE*) { return nullptr; }
void* VQL_SaveSkinMask(void* first) { return first; }

int32_t VQL_SetPixel(const VQL_IMAGE*, int32_t, int32_t, uint32_t) { return kAbsent; }
uint32_t VQL_GetPixel(const VQL_IMAGE*, int32_t, int32_t) { return 0; }
// An empty record: no planes to write through.
VQL_IMAGE VQL_ImgOffSet(const VQL_IMAGE*, int32_t, int32_t) { return VQL_IMAGE{}; }
int32_t VQL_Cpy(const VQL_IMAGE*, VQL_IMAGE*) { return kAbsent; }
int32_t VQL_ImgFmtTrans(const VQL_IMAGE*, VQL_IMAGE*) { return kAbsent; }
int32_t VQL_ImgRelease(MMemMgr, VQL_IMAGE*) { return kAbsent; }
int32_t VQL_ImgCreate(MMemMgr, VQL_IMAGE*, int32_t, int32_t, int32_t) { return kAbsent; }

}  // extern "C"
