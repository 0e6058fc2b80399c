// Makeup: one engine per face that derives key points, curves and masks from the face outline,
// finds both irises and paints blush and iris colour in the image's own pixel format.
#ifndef PEXLIN_VTS_H
#define PEXLIN_VTS_H

#include "mmem.h"
#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the VTS_ functions.
enum {
    VTS_OK = 0,
    VTS_ERR_PLANE = -1,              // missing plane, mask sizes differ, or an empty eye curve
    VTS_ERR_NULL = -2,               // null engine or argument, or no input image
    VTS_ERR_LIP_TYPE = -4,           // lip key-point type or count wrong
    VTS_ERR_FORMAT = -101,           // pixel format not handled
    VTS_ERR_NOMEM = -201,
    VTS_ERR_MASK_RECT = -1004,       // mask rectangle outside the image
    VTS_ERR_POINT_COUNT = -1202,     // unsupported point or anchor count, or a line end outside the image
    VTS_ERR_NO_KEY_POINTS = -1203,   // the key points a getter needs are not set
    VTS_ERR_EMPTY_EYE_RECT = -1401,
    VTS_ERR_IRIS_IMPLAUSIBLE = -1404,
    VTS_ERR_NO_IRIS = -1405,
    VTS_ERR_EYE_CONTRAST = -1406,
    VTS_ERR_EYE_BOX = -1408,
    VTS_ERR_TEXTURE_KIND = -1501,
    VTS_ERR_TEMPLATE_KIND = -1502,
    VTS_ERR_NO_MASK_TEMPLATE = -1504,
    VTS_ERR_BLUSH_ANCHORS = -1505,
    VTS_ERR_NO_TEMPLATE = -1506,
    VTS_ERR_BLUSH_CHANNELS = -1507
};

// Makeup format codes of images given to the engine.
enum {
    VTS_FMT_YUYV = 0x23,         // packed Y0 U Y1 V
    VTS_FMT_YVYU_SWAP = 0x123,   // packed Y1 V Y0 U
    VTS_FMT_NV12 = 0x223,        // Y + interleaved U,V 4:2:0
    VTS_FMT_NV21 = 0x323,        // Y + interleaved V,U 4:2:0
    VTS_FMT_I420 = 0x423,
    VTS_FMT_I422 = 0x523,        // planar, chroma half width, full height
    VTS_FMT_NV16 = 0xA23,        // Y + interleaved U,V, full-height chroma
    VTS_FMT_I444 = 0xB23,
    VTS_FMT_GREY1 = 0x11,        // 0x11..0x14: grey templates of 1 to 4 planes
    VTS_FMT_GREY2 = 0x12,
    VTS_FMT_GREY3 = 0x13,
    VTS_FMT_GREY4 = 0x14,
    VTS_FMT_BGR = 0x33           // template of B, G, R bytes
};

// Size of the built-in makeup model block.
#define VTS_MODEL_DATA_SIZE 1254080u
#define VTS_TEMPLATE_SLOTS 16

typedef struct VtsEngine* VTS_CONTEXT;  // opaque engine handle

typedef PexPoint VTS_POINT;  // image pixels

typedef struct VTS_CURVE {
    VTS_POINT* points;
    int32_t count;
} VTS_CURVE;

// 8-bit mask placed at a rectangle of the image; right and bottom exclusive.
typedef struct VTS_AREA_MASK {
    uint8_t* data;
    int32_t pitch;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} VTS_AREA_MASK;

typedef struct VTS_CIRCLE {
    int32_t x;
    int32_t y;
    int32_t r;
} VTS_CIRCLE;

// Iris mask in the engine's eye frame; rows of (right - left + 3) & ~3 bytes.
typedef struct VTS_IRIS_MASK {
    int32_t colourFlag;  // 1 from the colour response, 0 from the darkness response
    uint8_t* data;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} VTS_IRIS_MASK;

// Model image with anchors; its planes and points stay with the caller.
typedef struct VTS_TEMPLATE {
    __tag_VSVL_OFFSCREEN image;
    VTS_POINT* points;
    int32_t count;
} VTS_TEMPLATE;

// Makeup model data: little-endian typed records.
typedef uint8_t VTS_MODEL_DATA;

PEXLIN_EXPORT int32_t VTS_InitialEngine(MMemMgr manager, VTS_CONTEXT* out);
PEXLIN_EXPORT void VTS_UnInitialEngine(VTS_CONTEXT engine);
PEXLIN_EXPORT int32_t VTS_SetInputImage(VTS_CONTEXT engine, const __tag_VSVL_OFFSCREEN* image);
PEXLIN_EXPORT int32_t VTS_SetModelData(VTS_CONTEXT engine, const VTS_MODEL_DATA* data, int32_t length);
PEXLIN_EXPORT const COMPONENT_VERSION* VTS_GetCommonVersion(void);
// Copies the descriptor (the two may be one) with its makeup format code replaced by the interior code.
PEXLIN_EXPORT __tag_VSVL_OFFSCREEN* VTS_TransToInteriorImgFmt(__tag_VSVL_OFFSCREEN* out, const __tag_VSVL_OFFSCREEN* in);
// Drawing aid: the four edges of rect, 2 * halfWidth + 1 pixels wide, in an image with a makeup code.
PEXLIN_EXPORT void VTS_DrawRect(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* rect, int32_t halfWidth,
                                uint32_t colour);

// count 95, 26 or 16.
PEXLIN_EXPORT int32_t VTS_SetInputKestrin(VTS_CONTEXT engine, const VTS_POINT* outline, int32_t count);
// type 2: 4 outer and 2 inner points; type 3: 7 and 7.
PEXLIN_EXPORT int32_t VTS_SetLipKeyPts(VTS_CONTEXT engine, const VTS_CURVE* outer, const VTS_CURVE* inner,
                                       int32_t type);
PEXLIN_EXPORT int32_t VTS_GetLipKeyPts(VTS_CONTEXT engine, VTS_CURVE* outer, VTS_CURVE* inner, int32_t type);
PEXLIN_EXPORT int32_t VTS_AutoTuneOutlinePts(void* reserved, VTS_POINT* outline, int32_t count);

PEXLIN_EXPORT int32_t VTS_IrisDetect(VTS_CONTEXT engine, VTS_CIRCLE* left, VTS_CIRCLE* right);
PEXLIN_EXPORT int32_t VTS_SetInputIrisCircle(VTS_CONTEXT engine, const VTS_CIRCLE* left, const VTS_CIRCLE* right);
// The iris masks (data and rectangle; the flag word of an output is not written), built when needed.
PEXLIN_EXPORT int32_t VTS_IrisMaskDetect(VTS_CONTEXT engine, VTS_IRIS_MASK* left, VTS_IRIS_MASK* right);
PEXLIN_EXPORT int32_t VTS_SetInputEyeRect(VTS_CONTEXT engine, const __tag_rect* left, const __tag_rect* right);
PEXLIN_EXPORT int32_t VTS_SetInputIrisMask(VTS_CONTEXT engine, const VTS_IRIS_MASK* left, const VTS_IRIS_MASK* right);
PEXLIN_EXPORT int32_t VTS_SetIrisIntensity(VTS_CONTEXT engine, int32_t intensity);
PEXLIN_EXPORT int32_t VTS_SetIrisColor(VTS_CONTEXT engine, uint32_t colour);  // B<<16 | G<<8 | R
PEXLIN_EXPORT int32_t VTS_SetIrisModel(VTS_CONTEXT engine, const VTS_TEMPLATE* texture);
PEXLIN_EXPORT int32_t VTS_IrisColor(VTS_CONTEXT engine, __tag_VSVL_OFFSCREEN* image);

PEXLIN_EXPORT int32_t VTS_SetBlushModel(VTS_CONTEXT engine, const VTS_TEMPLATE* blush);
PEXLIN_EXPORT int32_t VTS_SetBlushIntensity(VTS_CONTEXT engine, int32_t intensity);
PEXLIN_EXPORT int32_t VTS_SetBlushMultiIntensity(VTS_CONTEXT engine, const int32_t* intensities, int32_t n);
PEXLIN_EXPORT int32_t VTS_SetBlushMultiColor(VTS_CONTEXT engine, const uint32_t* colours, int32_t n);
PEXLIN_EXPORT int32_t VTS_Blush(VTS_CONTEXT engine, __tag_VSVL_OFFSCREEN* image);
// Image rectangles the whole blush template covers on each cheek.
PEXLIN_EXPORT int32_t VTS_GetBlushArea(VTS_CONTEXT engine, __tag_rect* first, __tag_rect* second);

PEXLIN_EXPORT int32_t VTS_SetContactLenIntensity(VTS_CONTEXT engine, int32_t intensity);
// mode 0 keeps a dark pupil; any other value paints the texture as it is.
PEXLIN_EXPORT int32_t VTS_SetLenModel(VTS_CONTEXT engine, const VTS_TEMPLATE* texture, int32_t mode);
PEXLIN_EXPORT int32_t VTS_ContactLen(VTS_CONTEXT engine, __tag_VSVL_OFFSCREEN* image);

// Curves and masks handed out stay the engine's.
PEXLIN_EXPORT int32_t VTS_GetEyebrowCurve(VTS_CONTEXT engine, VTS_CURVE* first, VTS_CURVE* second);
PEXLIN_EXPORT int32_t VTS_GetEyeCurve(VTS_CONTEXT engine, VTS_CURVE* first, VTS_CURVE* second);
PEXLIN_EXPORT int32_t VTS_GetCheekCurve(VTS_CONTEXT engine, VTS_CURVE* out);
PEXLIN_EXPORT int32_t VTS_GetLipCurve(VTS_CONTEXT engine, VTS_CURVE* outer, VTS_CURVE* inner);
// Lip curves with 15 fraction bits.
PEXLIN_EXPORT int32_t VTS_GetFloatLipCurve(VTS_CONTEXT engine, VTS_CURVE* outer, VTS_CURVE* inner);
PEXLIN_EXPORT int32_t VTS_GetLipMask(VTS_CONTEXT engine, VTS_AREA_MASK* out);
// Fills the lash line of both upper lids with their darkest tones, in place.
PEXLIN_EXPORT int32_t VTS_AutoEyeLineFix(VTS_CONTEXT engine, __tag_VSVL_OFFSCREEN* image);
PEXLIN_EXPORT int32_t VTS_GetMouthMask(VTS_CONTEXT engine, VTS_AREA_MASK* out);
PEXLIN_EXPORT int32_t VTS_GetEyeMask(VTS_CONTEXT engine, VTS_AREA_MASK* first, VTS_AREA_MASK* second);

#ifdef __cplusplus
}
#endif

#if defined(__arm__) && !defined(__aarch64__) && defined(__cplusplus)
static_assert(sizeof(VTS_TEMPLATE) == 52, "template record layout");
static_assert(sizeof(VTS_AREA_MASK) == 24, "area mask layout");
static_assert(sizeof(VTS_CIRCLE) == 12, "circle layout");
static_assert(sizeof(VTS_IRIS_MASK) == 24, "iris mask layout");
#endif

#endif
