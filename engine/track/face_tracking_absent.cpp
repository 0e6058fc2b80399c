// Face tracking without its cascades: no engine can be made and no face is ever delivered.
#include "vft.h"

namespace {

// The cascades are not built in: set-up answers 1 (a cascade could not be loaded) with *out null;
// frames and every call on an engine answer 5 (tracking off), with the result count set to 0 so
// that no stale faces are taken.
constexpr int32_t kNoCascade = VFT_ERR_CASCADE;
constexpr int32_t kAbsent = VFT_ERR_DISABLED;

const pfvfFT_Version kVersion = {3, 1, 3000, 84, "Velmora_Face_Tracking_3.1.3000.84", "06/19/2013",
                                   "Copyright (c) 2013 Velmora. All rights reserved."};

int32_t RefuseCreate(VFT_FACERES* result, VFT_ENGINE* out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (result == nullptr || out == nullptr) {
        return VFT_ERR_PARAM;
    }
    result->count = 0;
    return kNoCascade;
}

int32_t NoFaces(VFT_FACERES* result) {
    if (result == nullptr) {
        return VFT_ERR_PARAM;
    }
    result->count = 0;
    return kAbsent;
}

// No engine is ever handed out, so there is nothing to free; a result array the caller holds was
// not made here and stays the caller's.
int32_t Release(VFT_ENGINE* engine) {
    if (engine != nullptr) {
        *engine = nullptr;
    }
    return VFT_OK;
}

}  // namespace

extern "C" {

int32_t VFT_InitialFaceEngine(MMemMgr, const __tag_VSVL_OFFSCREEN*, VFT_FACERES* result, VFT_ENGINE* out, int32_t,
                              int32_t, int32_t) {
    return RefuseCreate(result, out);
}
int32_t VFT_UninitialFaceEngine(MMemMgr, VFT_ENGINE* engine, __tag_rect**) { return Release(engine); }
int32_t VFT_FaceFeatureDetect(MMemMgr, VFT_ENGINE, const __tag_VSVL_OFFSCREEN*, VFT_FACERES* result, int32_t,
                              VFT_PROGRESS, int32_t, VFT_ABORT, int32_t) {
    return NoFaces(result);
}
int32_t VFT_StillImageFaceDetection(MMemMgr, VFT_ENGINE, const __tag_VSVL_OFFSCREEN*, VFT_FACERES* result,
                                    VFT_PROGRESS, int32_t, VFT_ABORT, int32_t) {
    return NoFaces(result);
}
int32_t VFT_SetFaceOutPriority(VFT_ENGINE, uint32_t) { return kAbsent; }
int32_t VFT_SetTrackingFrameNumber(VFT_ENGINE, int32_t) { return kAbsent; }
int32_t VFT_TuneRectangleStability(VFT_ENGINE, int32_t) { return kAbsent; }
int32_t VFT_EnableFaceTracking(VFT_ENGINE, int32_t) { return kAbsent; }
int32_t VFT_TrackingFaceLevel(VFT_ENGINE, int32_t) { return kAbsent; }
int32_t VFT_WriteFaceRes(VFT_ENGINE, uint32_t) { return kAbsent; }

int32_t VMFPVF_InitialFaceEngine(MMemMgr, const TrackGeometry*, VFT_FACERES* result, VFT_ENGINE* out, int32_t,
                                 int32_t, int32_t) {
    return RefuseCreate(result, out);
}
int32_t VMFPVF_UninitialFaceEngine(MMemMgr, VFT_ENGINE* engine, __tag_rect**) { return Release(engine); }
int32_t VMFPVF_FaceFeatureDetect(MMemMgr, VFT_ENGINE, TrackFrame*, VFT_FACERES* result, int32_t, VFT_PROGRESS,
                                 int32_t, VFT_ABORT, int32_t) {
    return NoFaces(result);
}
int32_t VMFPVF_StillImageFaceDetection(MMemMgr, VFT_ENGINE, TrackFrame*, VFT_FACERES* result, const TrackGeometry*,
                                       VFT_PROGRESS, int32_t, VFT_ABORT, int32_t) {
    return NoFaces(result);
}
int32_t VMFPVF_SetFaceOutPriority(VFT_ENGINE, uint32_t) { return kAbsent; }
int32_t VMFPVF_SetTrackingFrameNumber(VFT_ENGINE, int32_t) { return kAbsent; }
int32_t VMFPVF_TuneRectangleStability(VFT_ENGINE, int32_t) { return kAbsent; }
int32_t VMFPVF_EnableFaceTracking(VFT_ENGINE, int32_t) { return kAbsent; }
int32_t VMFPVF_SetFaceOutNumber(VFT_ENGINE, int32_t) { return kAbsent; }
int32_t VMFPVF_SetProcessArea(VFT_ENGINE, const __tag_rect*) { return kAbsent; }
// Its answer is a flag: the working images are complete (there are none being prepared).
int32_t VMFPVF_UpdateBufferSignaled(VFT_ENGINE engine) { return engine == nullptr ? VFT_ERR_PARAM : 1; }

const pfvfFT_Version* Velmora_Face_Tracking_GetVersion(void) { return &kVersion; }

}  // extern "C"
