// Stages of the feature-point request: the upright grey face crop and the internal point set.
// Internal (namespace pexlin_features).
#ifndef PEXLIN_VMJB_PIPELINE_H
#define PEXLIN_VMJB_PIPELINE_H

#include "vmjb.h"
#include "vmjb_haar.h"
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

// Cascade tables of a request, with their byte sizes.
struct VmjbTables {
    const uint8_t* face;
    uint32_t faceBytes;
    const uint8_t* nose;
    uint32_t noseBytes;
    const uint8_t* mouth;
    uint32_t mouthBytes;
};

// The tables of a request: the eye table and the compact Haar tables.
struct VmjbRequestTables {
    const uint8_t* eye;
    uint32_t eyeBytes;
    VmjbTables haar;
};
// The built-in tables by name (null entries for those not built in).
VmjbRequestTables vmjb_BuiltinTables();
// The feature-point request with the given tables.
int32_t vmjb_FeatureDetectWithTables(MMemMgr memory, const VMJB_IMAGE* image, VMJB_FACEINPUT* request,
                                     VMJB_PROGRESS progress, void* user, const VmjbRequestTables* tables);

// The face of a whole image (written into the request's box) and the 19 points in image pixels:
// 0, 4, 6, or VMJB_ERR_NO_FACE. The image record is checked by the caller.
int32_t vmjb_DetectFaceAndFeatures(MMemMgr memory, const VmjbRequestTables* tables, const VMJB_IMAGE* image,
                                   VMJB_FACEINPUT* request, VmjbPointSet* points, VMJB_PROGRESS progress, void* user,
                                   int32_t total);
// Face-and-feature detection with the given tables.
int32_t vmjb_FaceFeatureDetectWithTables(MMemMgr memory, const VMJB_IMAGE* image, VMJB_FACEINPUT* request,
                                         VMJB_PROGRESS progress, void* user, const VmjbRequestTables* tables);
// The eye centres p0 (smaller x) and p7 of a crop from the eye-centre engine.
int32_t vmjb_EyeCentres(MMemMgr memory, const VmjbRequestTables* tables, const VfImage* crop, VmjbPointSet* points);
// The stages on the crop: eye centres, then nose and mouth, then eye corners and brows (points in crop
// pixels). The eye engine's error, else the nose and mouth result.
int32_t vmjb_CropStages(MMemMgr memory, const VmjbRequestTables* tables, const VfImage* crop, int32_t a,
                        VmjbPointSet* points, VMJB_PROGRESS progress, void* user, int32_t total);
// The fine stage's work image: the lower face around the request's box (in the box's orientation,
// turned upright), its size and its 16.16 step in input pixels.
struct VmjbFineWork {
    int32_t left, top, right, bottom;  // the input's region, inclusive
    int32_t workW, workH, step;
    int32_t bits, rowBytes;
    uint32_t format;
};
VmjbFineWork vmjb_FineGeometry(const VMJB_IMAGE* image, const VMJB_FACEINPUT* request);
// Fills rowBytes * workH bytes from the region, bilinear, every sample taken inside the region.
void vmjb_FillFineWork(const VMJB_IMAGE* image, int32_t orientation, const VmjbFineWork& geometry, uint8_t* work);
// The mode's points from the internal set into the request's array.
void vmjb_WritePoints(const VmjbPointSet& points, VMJB_FACEINPUT* request);

// Results of the stages.
constexpr int32_t kVmjbOk = VMJB_OK;
constexpr int32_t kVmjbInvalid = VMJB_ERR_INVALID;
constexpr int32_t kVmjbNoMemory = VMJB_ERR_NOMEM;
constexpr int32_t kVmjbCancelled = VMJB_ERR_CANCELLED;

// Nose (p15, p16, p17), mouth centre (p18) and corners (p8, p10) in the crop, from the eye centres
// p0 and p7; a is the crop's height minus its width. 0, 4 (a table does not load) or 6 (cancelled).
int32_t vmjb_NoseAndMouth(MMemMgr memory, const VmjbTables* tables, const VfImage* crop, int32_t a,
                          VmjbPointSet* points, VMJB_PROGRESS progress, void* user, int32_t total);
// 1 when a detected mouth box overlaps the place expected below the nose by 40 % (or there is no nose).
int32_t isValidMouth(const int32_t box[4], int32_t noseCount, const VmjbPointSet* points, const VfImage* crop);

// Eye corners (p0, p3, p4, p7), brow points (p1, p2, p5, p6) and lip centres (p9, p11) in the crop,
// then p0..p11 clamped into it.
void vmjb_EyeCornersAndBrows(MMemMgr memory, VmjbPointSet* points, const VfImage* crop);
// floor(ln(i + 1) * 2^20).
const int32_t* vfLogTab();
// Smallest and largest value of a float image over an inclusive rectangle (null: all of it), and the
// position of the first smallest.
void vfMinMaxLoc32f(const VfImage* image, const int32_t* rect, double* smallest, double* largest, int32_t position[2]);
// Centroid of the values above 20 % of the rectangle's range, relative to its top-left corner.
void vfCornerCentroid(const VfImage* image, const int32_t rect[4], int32_t out[2]);

// Chin (p14) and cheek contour points (p12, p13) on the fine stage's work image (rows padded to 4
// bytes, the input's pixel layout); 0, 4 (no memory) or 6 (cancelled). Progress from base to 100.
int32_t vmjb_ContourAndChin(MMemMgr memory, const uint8_t* data, int32_t width, int32_t height, int32_t bitsPerPixel,
                            uint32_t format, const int32_t box[4], VmjbPointSet* points, VMJB_PROGRESS progress,
                            void* user, int32_t base);

extern const uint8_t ivfSaturate8u[769];

// A 3-channel strip (rows of (3 columns + 3) & ~3 bytes) of an inclusive rectangle of the work image.
struct VmjbStrip {
    uint8_t* data;
    int32_t columns;
    int32_t rows;
    int32_t step;
};
bool vfCropGreyTo24(const uint8_t* data, int32_t width, int32_t height, int32_t bitsPerPixel, const int32_t* rect,
                    VfMemManager* arena, VmjbStrip* out);
bool vfCropPacked422To24(const uint8_t* data, int32_t width, int32_t height, int32_t bitsPerPixel, const int32_t* rect,
                         VfMemManager* arena, VmjbStrip* out);
bool vfCropRgbToYCrCb24(const uint8_t* data, int32_t width, int32_t height, int32_t bitsPerPixel, const int32_t* rect,
                        VfMemManager* arena, VmjbStrip* out);
// Half differences at distance k: outputs of (width - 2k) x (height - 2k).
void vfHalfDiffGradient(const int16_t* plane, int16_t* gx, int16_t* gy, int32_t width, int32_t height, int32_t k);
// Votes of gradients pointing within about 15 degrees of the centre; the largest vote.
int32_t vfRadialVote(int32_t width, int32_t height, int32_t cx, int32_t cy, const int16_t* gx, const int16_t* gy,
                     int16_t* out);

}  // namespace pexlin_features

#endif
