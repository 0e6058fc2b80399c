// Stages of the feature-point request: the upright grey face crop and the internal point set.
// Internal (namespace pexlin_features).
#ifndef PEXLIN_VMJB_PIPELINE_H
#define PEXLIN_VMJB_PIPELINE_H

#include "vmjb.h"
#include "vmjb_toolkit.h"

namespace pexlin_features {

// The internal points p0..p18 of a request, in crop (or work-image) pixels until mapped back.
constexpr int32_t kVmjbInternalPoints = 19;
struct VmjbPointSet {
    VMJB_POINT p[kVmjbInternalPoints];
};

// Bits per pixel of plane 0 for an accepted format code; 0 for any other code.
int32_t vmjb_FormatBits(uint32_t format);
// Grey value of input pixel (x, y) of plane 0 (header over the caller's plane, widthStep its pitch).
uint8_t vmjb_GreyAt(const VfImage* input, uint32_t format, int32_t x, int32_t y);

// Upright 8-bit grey crops of the face box (inclusive) for orientations 1 (and any code other than
// 2, 3, 4), 2, 4 and 3; reduced to a longer side of about 400 when the area reaches 160,000.
// The crop comes from vfAlloc (release with vfReleaseImage); null without memory.
VfImage* CropToGray_0(MMemMgr memory, const VfImage* input, const int32_t box[4], uint32_t format,
                      int32_t* heightMinusWidth, float* scale);
VfImage* CropToGray_90(MMemMgr memory, const VfImage* input, const int32_t box[4], uint32_t format,
                       int32_t* heightMinusWidth, float* scale);
VfImage* CropToGray_180(MMemMgr memory, const VfImage* input, const int32_t box[4], uint32_t format,
                        int32_t* heightMinusWidth, float* scale);
VfImage* CropToGray_270(MMemMgr memory, const VfImage* input, const int32_t box[4], uint32_t format,
                        int32_t* heightMinusWidth, float* scale);

}  // namespace pexlin_features

#endif
