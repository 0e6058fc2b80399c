// Beauty integrator: resets the faces of an image, keeps the per-feature settings of every face
// and runs the enabled effects of the engine components on the image in place.
#ifndef PEXLIN_VNR_H
#define PEXLIN_VNR_H

#include "kst.h"
#include "mmem.h"
#include "pexlin_types.h"
#include "vmjb.h"
#include "vts.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the integrator.
enum {
    VNR_OK = 0,
    VNR_ERR_INVALID_ARG = -2,
    VNR_ERR_NULL_CONTEXT = -4,
    VNR_ERR_UNSUPPORTED_FORMAT = -101,
    VNR_ERR_SIZE_MISMATCH = -102,
    VNR_ERR_NO_MEMORY = -201,
    VNR_ERR_FACE_RANGE = -903,
    VNR_ERR_NO_SKIN_MASK = -1003,
    VNR_ERR_NO_KEY_POINTS = -1203,
    VNR_ERR_CONFIG_RECORD = -1508,
    VNR_ERR_SHARED_SKIN_CONTEXT = -1509,
    VNR_ERR_NO_OUTLINE_MODEL = -1601
};

// Status nibbles of a feature status word (face 0 in the lowest nibble).
enum {
    VNR_STATUS_UNDEFINED = 0,
    VNR_STATUS_ENABLED = 1,
    VNR_STATUS_DISABLED = 2,
    VNR_STATUS_INVALID = 3,
    VNR_STATUS_UNSUPPORTED = 4
};

#define VNR_ENABLE_ALL 0x11111111u
#define VNR_DISABLE_ALL 0x22222222u
#define VNR_UNSUPPORTED_ALL 0x44444444u

// Flags of VNR_ResetFaceInImage.
#define VNR_RESET_POINT_MODE_MASK 0xFu
#define VNR_RESET_MODE_16_POINTS 1u
#define VNR_RESET_MODE_NO_POINTS 2u
#define VNR_RESET_MODE_4_POINTS 3u
#define VNR_RESET_LIP_7_POINTS 0x10u
#define VNR_RESET_SOFTEN_LUMA_ONLY 0x300u
#define VNR_RESET_SHARED_SKIN 0x1000u
#define VNR_RESET_SKIN_VIDEO 0x10000u
#define VNR_RESET_SKIN_REGION_MASK 0x100000u
#define VNR_RESET_FLAGS_PREVIEW 0x110303u
#define VNR_RESET_FLAGS_STILL 0x100000u

typedef struct VnrContext VnrContext;

// Decoder of the encoded images of a configuration stream; allocates the pixels from manager.
typedef int32_t (*VnrDecodeImageFn)(MMemMgr manager, const uint8_t* data, int32_t length, uint8_t** pixels,
                                    int32_t* width, int32_t* height, int32_t* bitsPerPixel);

// Init record of VNR_Create. The models stay the caller's and must outlive the context.
typedef struct VnrInitData {
    const uint8_t* outlineModel;
    int32_t outlineModelLength;
    const uint8_t* makeupModel;
    int32_t makeupModelLength;
    VnrDecodeImageFn decodeImage;  // null for none
    void* reserved;                // copied, never read
} VnrInitData;

// Public per-feature settings: a status word (one nibble per face) and the values shared by all
// faces for each of the eight features the effect chain performs.
typedef struct FaceParam {
    uint32_t deblemishStatus;             // 0
    uint32_t teethWhiteStatus;            // 1
    int32_t teethWhiteLevel;              // 2
    uint32_t skinSoftenStatus;            // 3
    int32_t skinSoftenLevel;              // 4
    uint32_t skinBrightStatus;            // 5
    int32_t skinBrightLevel;              // 6
    uint32_t eyeColorStatus;              // 7
    int32_t eyeColorLevel;                // 8
    int32_t eyeColor;                     // 9, 0x00BBGGRR
    const VTS_TEMPLATE* eyeColorTemplate; // 10, or null
    uint32_t blushStatus;                 // 11
    int32_t blushLevels[4];               // 12..15
    int32_t blushLevelCount;              // 16
    int32_t blushColors[4];               // 17..20, 0x00BBGGRR
    int32_t blushColorCount;              // 21
    const VTS_TEMPLATE* blushTemplate;    // 22, or null
    uint32_t eyeEnlargeStatus;            // 23
    int32_t eyeEnlargeLevel;              // 24
    uint32_t slenderFaceStatus;           // 25
    int32_t slenderFaceLevel;             // 26
} FaceParam;

// Model image of a configuration stream kept by the context; begins with the makeup template
// layout so that a slot can be handed to the makeup engine as it is.
typedef struct VnrTemplate {
    VTS_TEMPLATE base;    // base.image.format 0 = no image
    uint8_t* rawData;
    int32_t rawLength;
    char name[32];
} VnrTemplate;

#define VNR_TEMPLATE_SLOTS 14

// Receives every formatted diagnostic line.
typedef void (*VnrPrintfFn)(const char* text);

// Progress of VNR_Process in percent; a non-zero result stops the chain.
typedef int32_t (*VnrProgressFn)(int32_t percent, int32_t reserved, void* user);

// Context and services.
PEXLIN_EXPORT int32_t VNR_Create(MMemMgr manager, const VnrInitData* init, VnrContext** out);
PEXLIN_EXPORT int32_t VNR_Release(VnrContext* context);
PEXLIN_EXPORT VnrPrintfFn VNR_SetPrintf(VnrPrintfFn callback);
PEXLIN_EXPORT void JPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Processor time of the process in milliseconds.
PEXLIN_EXPORT int32_t JGetCurrentTime(void);

// Version records; all are static data, never freed by the caller.
PEXLIN_EXPORT const COMPONENT_VERSION* VNR_GetIntegrateVersion(void);
PEXLIN_EXPORT COMPONENT_VERSION* VNR_GetConfigVersion(VnrContext* context);
PEXLIN_EXPORT COMPONENT_VERSION* VNR_GetWendrelVersion(void);
PEXLIN_EXPORT const COMPONENT_VERSION* VNR_GetTessalyVersion(void);
PEXLIN_EXPORT const COMPONENT_VERSION* VNR_GetFaceMaskVersion(void);
PEXLIN_EXPORT const COMPONENT_VERSION* VNR_GetQuillonVersion(void);
PEXLIN_EXPORT const VMJB_Version* VNR_GetJorvathVersion(void);
PEXLIN_EXPORT const KST_Version* VNR_GetOutlineVersion(void);
PEXLIN_EXPORT const char* VNR_GetModelName(VnrContext* context, const VnrTemplate* model);

// Faces of the next image: points, key points, skin-retouch contexts, makeup engines and the
// default settings (every feature disabled). outlines: one list per face or null.
PEXLIN_EXPORT int32_t VNR_ResetFaceInImage(VnrContext* context, const __tag_VSVL_OFFSCREEN* image,
                                           const VnrFaceList* faces, const KeyPointList* outlines,
                                           FaceParam* settingsOut, KeyPointInfo* keyPointsOut, uint32_t flags);

// Caller key points, iris circles and new settings between the reset and VNR_Process. An image given
// with key points is the reset's or another of its size and format (-102 otherwise).
PEXLIN_EXPORT int32_t VNR_UpdateFaceInfo(VnrContext* context, const __tag_VSVL_OFFSCREEN* image,
                                         const VnrFaceList* faces, const KeyPointInfo* keyPoints,
                                         const FaceParam* newSettings, FaceParam* settingsOut,
                                         KeyPointInfo* keyPointsOut);

// Copies source into destination and runs every enabled feature on every face in place. The source
// is the image of the last reset or another of its size and format (-102 otherwise, with faces).
PEXLIN_EXPORT int32_t VNR_Process(VnrContext* context, const __tag_VSVL_OFFSCREEN* source,
                                  const FaceParam* newSettings, const KeyPointInfo* keyPoints,
                                  __tag_VSVL_OFFSCREEN* destination, VnrProgressFn progress, void* user);

// Queries after a reset. face: 0..count-1, or -1 for all faces where allowed. Masks cover the image
// from its top-left corner (left = top = 0, width right, height bottom).
PEXLIN_EXPORT int32_t VNR_SetSkinMask(VnrContext* context, int32_t face, const VTS_AREA_MASK* mask);
// The answer's data stays the skin retouch's or the context's; never freed by the caller.
PEXLIN_EXPORT int32_t VNR_GetSkinMask(VnrContext* context, int32_t face, VTS_AREA_MASK* out);
PEXLIN_EXPORT int32_t VNR_GetBrowCurve(VnrContext* context, int32_t face, VTS_CURVE* first, VTS_CURVE* second);
PEXLIN_EXPORT int32_t VNR_GetLipMask(VnrContext* context, int32_t face, VTS_AREA_MASK* out);
PEXLIN_EXPORT int32_t VNR_GetEyeMask(VnrContext* context, int32_t face, VTS_AREA_MASK* first, VTS_AREA_MASK* second);
// Points (x, y pairs, room for 95), their count and the face rectangle of one face; any output may
// be null. A face outside the last reset writes count 0 and nothing else.
PEXLIN_EXPORT void VNR_GetFeaturePoints(VnrContext* context, int32_t face, int32_t* points, int32_t* count,
                                        __tag_rect* rect);
// Draws every face's points (white) and rectangle (0xFF) into the image in place.
PEXLIN_EXPORT void VNR_DrawFeaturePoints(VnrContext* context, const __tag_VSVL_OFFSCREEN* image);

// Settings, model images and style name of a configuration stream (little-endian typed records).
PEXLIN_EXPORT int32_t VNR_LoadParamFromConfig(VnrContext* context, FaceParam* settingsOut, const uint8_t* stream,
                                              int32_t length);

#ifdef __cplusplus
}
#endif

#if defined(__arm__) && !defined(__aarch64__) && defined(__cplusplus)
static_assert(sizeof(VnrInitData) == 24, "init record layout");
static_assert(sizeof(FaceParam) == 108, "settings record layout");
static_assert(sizeof(VnrTemplate) == 92, "template record layout");
#endif

#endif
