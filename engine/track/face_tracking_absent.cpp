// Face tracking frames without the per-frame driver: no face is ever delivered.
#include "vft.h"

namespace {

// Frames answer 5 (tracking off), with the result count set to 0 so that no stale faces are taken.
constexpr int32_t kAbsent = VFT_ERR_DISABLED;

int32_t NoFaces(VFT_FACERES* result) {
    if (result == nullptr) {
        return VFT_ERR_PARAM;
    }
    result->count = 0;
    return kAbsent;
}

}  // namespace

extern "C" {

int32_t VFT_FaceFeatureDetect(MMemMgr, VFT_ENGINE, const __tag_VSVL_OFFSCREEN*, VFT_FACERES* result, int32_t,
                              VFT_PROGRESS, int32_t, VFT_ABORT, int32_t) {
    return NoFaces(result);
}
int32_t VFT_StillImageFaceDetection(MMemMgr, VFT_ENGINE, const __tag_VSVL_OFFSCREEN*, VFT_FACERES* result,
                                    VFT_PROGRESS, int32_t, VFT_ABORT, int32_t) {
    return NoFaces(result);
}
int32_t VMFPVF_FaceFeatureDetect(MMemMgr, VFT_ENGINE, TrackFrame*, VFT_FACERES* result, int32_t, VFT_PROGRESS,
                                 int32_t, VFT_ABORT, int32_t) {
    return NoFaces(result);
}
int32_t VMFPVF_StillImageFaceDetection(MMemMgr, VFT_ENGINE, TrackFrame*, VFT_FACERES* result, const TrackGeometry*,
                                       VFT_PROGRESS, int32_t, VFT_ABORT, int32_t) {
    return NoFaces(result);
}

}  // extern "C"
