// Skin retouch: skin mask, skin softening, brightening and toning, teeth whitening and blemish
// removal on the faces of one image, through one context.
#ifndef PEXLIN_VQL_H
#define PEXLIN_VQL_H

#include "mmem.h"
#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the VQL_ functions (codes of face-region extraction and of the worker pool pass through).
enum {
    VQL_OK = 0,
    VQL_ERR_NULL = -2,              // a required argument or the context is null
    VQL_ERR_NO_DESTINATION = -100,
    VQL_ERR_FORMAT = -101,          // unsupported pixel format, or source and destination formats differ
    VQL_ERR_SIZE = -102,            // source and destination sizes differ, or masks of different sizes
    VQL_ERR_NOMEM = -201,
    VQL_ERR_NO_FACES = -905,        // skin mask of an image without faces while flag 0x10 is clear
    VQL_ERR_NO_SKIN = -1001,
    VQL_ERR_EMPTY_FACE_MASK = -1003,
    VQL_ERR_NO_POINTS = -1301,
    VQL_ERR_POINT_COUNT = -1302
};

// Flags of VQL_Init.
enum {
    VQL_FLAG_IMAGE_SKIN_COLOUR = 0x10,  // whole-image skin colour histogram
    VQL_FLAG_VIDEO = 0x10000,           // keep one region-extraction context across frames
    VQL_FLAG_REGION_MASK = 0x100000     // face masks come from face-region extraction
};

// Public format codes of VQL_IMAGE.
enum {
    VQL_FMT_GREY = 0,
    VQL_FMT_YVYU_SWAP = 1,   // packed 4:2:2, Y1 V Y0 U
    VQL_FMT_YUYV = 2,
    VQL_FMT_NV12 = 3,        // Y + interleaved U,V 4:2:0
    VQL_FMT_NV21 = 4,        // Y + interleaved V,U 4:2:0
    VQL_FMT_I420 = 5,
    VQL_FMT_I422 = 6,        // planar, chroma half width, full height
    VQL_FMT_YYUV = 7,        // packed 4:2:2, Y Y U V
    VQL_FMT_UYVY = 8,
    VQL_FMT_NV16 = 9,        // Y + interleaved U,V 4:2:2
    VQL_FMT_I444 = 10,
    VQL_FMT_YUV888 = 12,     // packed Y, U, V
    VQL_FMT_YUV422_GROUP8 = 13, // packed 4:2:2 in groups of 8 Y, 4 U, 4 V
    VQL_FMT_BGR888 = 14,
    VQL_FMT_RGB888 = 15
};

// Image record. Multi-plane form: pitch[] and plane[] of each plane. One-buffer form (grey masks,
// packed and RGB images, and planar codes whose plane[0] is null): pitch[0] is the row pitch and
// data the single buffer, the planes back to back inside it.
typedef struct VQL_IMAGE {
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t pitch[4];
    uint8_t* plane[4];
    uint8_t* data;
} VQL_IMAGE;

// A face's points: 95 (outline layout), 16 (feature layout) or 4 (eye outer corners, mouth corners).
typedef struct VQL_POINTSET {
    int32_t* points;  // x, y pairs in image pixels
    int32_t count;
} VQL_POINTSET;

typedef struct VQL_FACEINFO {
    __tag_rect* rects;
    int32_t* angles;          // roll in degrees, one per face, or null
    VQL_POINTSET* pointSets;  // one per face, or null
    int32_t count;
    int32_t reserved;         // kept, never read
} VQL_FACEINFO;

// Soften model: low four bits pick the per-level filter set; bits 8-11 soften the chroma too.
typedef int32_t VQL_SOFTEN_MODEL;
#define VQL_SOFTEN_MODEL_DEFAULT 0x103

typedef struct VQL_CONTEXT VQL_CONTEXT;  // opaque

// What the contexts of the faces of one image share: the image reduced to the skin mask's scale,
// made by the first context that needs it. Its owner renews it for every new image (or new pixels)
// and releases it after the contexts it was set on.
typedef struct VQL_FRAME VQL_FRAME;  // opaque
PEXLIN_EXPORT int32_t VQL_FrameCreate(MMemMgr manager, VQL_FRAME** out);  // 0, -2, -201
PEXLIN_EXPORT void VQL_FrameRelease(VQL_FRAME* frame);
PEXLIN_EXPORT void VQL_FrameRenew(VQL_FRAME* frame);  // forget what was made for the last image
// The context takes its reduced image from frame (null: makes its own). 0 or -2 (null context).
PEXLIN_EXPORT int32_t VQL_SetFrame(VQL_CONTEXT* context, VQL_FRAME* frame);

PEXLIN_EXPORT int32_t VQL_Init(MMemMgr manager, int32_t flags, VQL_CONTEXT** out);
PEXLIN_EXPORT void VQL_UnInit(VQL_CONTEXT* context);
PEXLIN_EXPORT int32_t VQL_ResetFacesInImage(VQL_CONTEXT* context, const VQL_IMAGE* image, const VQL_FACEINFO* faces);
PEXLIN_EXPORT int32_t VQL_SkinMaskSet(VQL_CONTEXT* context, const VQL_IMAGE* mask);
// out (grey, one-buffer form) receives the context's own mask.
PEXLIN_EXPORT int32_t VQL_SkinMaskDetect(VQL_CONTEXT* context, const void* reserved, const VQL_IMAGE* image,
                                         VQL_IMAGE* out);

PEXLIN_EXPORT int32_t VQL_SetTeethWhiteningLevel(VQL_CONTEXT* context, int32_t level);
PEXLIN_EXPORT int32_t VQL_Teeth_Whitening(VQL_CONTEXT* context, const VQL_IMAGE* source, const VQL_IMAGE* destination,
                                          int32_t reserved);
// -1 keeps a stored level.
PEXLIN_EXPORT int32_t VQL_SetSkinComplexionLevel(VQL_CONTEXT* context, int32_t brightLevel, int32_t toneLevel);
PEXLIN_EXPORT int32_t VQL_SetSkinComplexionColor(VQL_CONTEXT* context, int32_t colour);  // 0x00BBGGRR
PEXLIN_EXPORT int32_t VQL_SkinComplexion(VQL_CONTEXT* context, const VQL_IMAGE* source, const VQL_IMAGE* destination,
                                         int32_t reserved);
// Both return the previous value.
PEXLIN_EXPORT int32_t VQL_SetSoftenLevel(VQL_CONTEXT* context, int32_t level);
PEXLIN_EXPORT int32_t VQL_SetSoftenModel(VQL_CONTEXT* context, VQL_SOFTEN_MODEL model);
PEXLIN_EXPORT int32_t VQL_SkinSoften(VQL_CONTEXT* context, const VQL_IMAGE* source, VQL_IMAGE* destination,
                                     int32_t reserved);
PEXLIN_EXPORT int32_t VQL_Deblemish(VQL_CONTEXT* context, const VQL_IMAGE* source, VQL_IMAGE* destination,
                                    int32_t reserved1, int32_t reserved2);

PEXLIN_EXPORT const COMPONENT_VERSION* VQL_GetQuillonVersion(void);
PEXLIN_EXPORT const COMPONENT_VERSION* VQL_GetSkinMaskVersion(void);

// Copies src into dst with the format code turned into the interior code; returns dst.
PEXLIN_EXPORT VQL_IMAGE* VQL_TransToInteriorImgFmt(VQL_IMAGE* dst, const VQL_IMAGE* src);
PEXLIN_EXPORT void* VQL_SaveSkinMask(void* first);

PEXLIN_EXPORT int32_t VQL_SetPixel(const VQL_IMAGE* image, int32_t x, int32_t y, uint32_t value);
PEXLIN_EXPORT uint32_t VQL_GetPixel(const VQL_IMAGE* image, int32_t x, int32_t y);
PEXLIN_EXPORT VQL_IMAGE VQL_ImgOffSet(const VQL_IMAGE* image, int32_t x, int32_t y);
PEXLIN_EXPORT int32_t VQL_Cpy(const VQL_IMAGE* source, VQL_IMAGE* destination);
PEXLIN_EXPORT int32_t VQL_ImgFmtTrans(const VQL_IMAGE* source, VQL_IMAGE* destination);
PEXLIN_EXPORT int32_t VQL_ImgRelease(MMemMgr manager, VQL_IMAGE* image);
PEXLIN_EXPORT int32_t VQL_ImgCreate(MMemMgr manager, VQL_IMAGE* image, int32_t width, int32_t height, int32_t format);

#ifdef __cplusplus
}
#endif

#if defined(__arm__) && !defined(__aarch64__) && defined(__cplusplus)
// The eleven words of the record, then the one-buffer pointer in a word of its own.
static_assert(offsetof(VQL_IMAGE, plane) == 28 && offsetof(VQL_IMAGE, data) == 44, "skin image record layout");
static_assert(sizeof(VQL_IMAGE) == 48, "skin image record size");
static_assert(sizeof(VQL_FACEINFO) == 20, "skin face list layout");
static_assert(sizeof(VQL_POINTSET) == 8, "point set layout");
#endif

#endif
