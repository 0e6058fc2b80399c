// Face outline: the 95-point outline of one face, fitted in five stages (global, both eyes, left eye,
// right eye, mouth) on an upright packed 4:2:2 work image of the face.
#ifndef PEXLIN_KST_H
#define PEXLIN_KST_H

#include "mmem.h"
#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the work-image preparation and the stage searches.
enum {
    KST_OK = 0,
    KST_ERR_NOMEM = 2,
    KST_ERR_NULL = 3,         // null handle, work image or points
    KST_ERR_FORMAT = 4,       // work-image format other than 0x501, 0x701, 0x201, or a pitch shorter than a row
    KST_ERR_ORIENTATION = 5,  // orientation outside 1..4
    KST_ERR_CROP = 6,         // the face's crop is empty or does not fit the work buffer
    // Global stage: the feature points failed; their own result is added (0x102 invalid request,
    // 0x104 out of memory or no feature tables, 0x106 cancelled).
    KST_ERR_FEATURES = 0x100
};

#define KST_POINT_COUNT 95
// Outline model block handed to the create functions.
#define KST_MODEL_DATA_SIZE 1268480u
// Pixel buffer the caller supplies for the work image (800 x 1600 packed 4:2:2).
#define KST_WORK_IMAGE_BYTES 2560000u

// Outline point layout: contour 0-18, brows 19-28 and 29-38, eyes 39-50 and 51-62, nose 63-74,
// outer lips 75-86, inner lips 87-94.
typedef PexPoint KST_POINT;

// Outline model bytes (little-endian look-up tables); owned by the caller.
typedef uint8_t KST_MODEL_DATA;

typedef struct KST_IMAGE {
    uint32_t format;  // 0x501 from KST_RotResize; 0x701 and 0x201 are accepted too
    uint8_t* data;    // supplied by the caller
    int32_t width;
    int32_t height;
    int32_t pitch;    // bytes from one row to the next (2 * width from KST_RotResize)
} KST_IMAGE;

// Face rectangle in work-image pixels.
typedef struct KST_RECT {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
} KST_RECT;

// {cos, sin, cx, -sin, cos, cy}: the turn of the work image about the face centre.
typedef struct KST_ROTATION {
    int32_t m[6];
} KST_ROTATION;

// Crop left, crop top, crop width (source pixels) and work width.
typedef struct KST_CROP {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t workWidth;
} KST_CROP;

// Search configuration of a stage; a stage fills only its own mask.
typedef struct KST_CONFIG {
    uint32_t useShapeModel;
    int32_t startLevel;
    int32_t endLevel;
    uint8_t searchRadius;
    uint8_t shapeModes;
    uint8_t globalMask[3][95];
    uint8_t eyeMask[3][24];
    uint8_t leftEyeMask[3][12];
    uint8_t rightEyeMask[3][12];
    uint8_t mouthMask[3][20];
} KST_CONFIG;

typedef struct KstStage* KST_HANDLE;

// Version record with its texts inline.
typedef struct KST_Version {
    int32_t codebase;
    int32_t major;
    int32_t minor;
    int32_t build;
    char version[50];
    char date[20];
    char notice[50];
} KST_Version;

// Work image of one face: a crop of twice the face width around it, scaled to 400 or 800 pixels
// wide, packed 4:2:2 and turned upright. workBytes is the size of the buffer at work->data; a crop
// whose work image would not fit is refused (KST_ERR_CROP) before anything is written.
PEXLIN_EXPORT int32_t KST_RotResize(MMemMgr manager, const __tag_VSVL_OFFSCREEN* source, KST_IMAGE* work,
                                    uint32_t workBytes, int32_t orientation, int32_t x, int32_t y, int32_t w, int32_t h,
                                    KST_RECT* face, KST_ROTATION* rotation, KST_CROP* crop);

PEXLIN_EXPORT KST_HANDLE kst_create_global(MMemMgr manager, const KST_MODEL_DATA* model);
PEXLIN_EXPORT KST_HANDLE kst_create_eye(MMemMgr manager, const KST_MODEL_DATA* model);
PEXLIN_EXPORT KST_HANDLE kst_create_lefteye(MMemMgr manager, const KST_MODEL_DATA* model);
PEXLIN_EXPORT KST_HANDLE kst_create_righteye(MMemMgr manager, const KST_MODEL_DATA* model);
PEXLIN_EXPORT KST_HANDLE kst_create_mouth(MMemMgr manager, const KST_MODEL_DATA* model);

// reserved is ignored (callers pass 1). Mode 1 starts the shape from the feature points and searches;
// mode 0 returns the guessed shape unsearched; any other mode writes the handle's current shape.
PEXLIN_EXPORT int32_t kst_search_global(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x,
                                        int32_t y, int32_t w, int32_t h, KST_POINT points[KST_POINT_COUNT],
                                        const KST_CONFIG* config, int32_t reserved, int32_t mode);
// Eye stages: reserved and the rectangle are ignored; run 1 refines the stage's points in place.
PEXLIN_EXPORT int32_t kst_search_eye(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x,
                                     int32_t y, int32_t w, int32_t h, KST_POINT points[KST_POINT_COUNT],
                                     const KST_CONFIG* config, int32_t reserved, int32_t run);
PEXLIN_EXPORT int32_t kst_search_lefteye(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x,
                                         int32_t y, int32_t w, int32_t h, KST_POINT points[KST_POINT_COUNT],
                                         const KST_CONFIG* config, int32_t reserved, int32_t run);
PEXLIN_EXPORT int32_t kst_search_righteye(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x,
                                          int32_t y, int32_t w, int32_t h, KST_POINT points[KST_POINT_COUNT],
                                          const KST_CONFIG* config, int32_t reserved, int32_t run);
// Refines the lips (run 1), then maps all 95 points back to source pixels, each kept inside the
// crop (and so inside the source image); reserved is ignored.
PEXLIN_EXPORT int32_t kst_search_mouth(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x,
                                       int32_t y, int32_t w, int32_t h, KST_POINT points[KST_POINT_COUNT],
                                       const KST_CONFIG* config, int32_t reserved, int32_t run,
                                       const KST_ROTATION* rotation, const KST_CROP* crop);

// Free a stage and clear *handle; a null *handle is ignored.
PEXLIN_EXPORT void kst_release_global(KST_HANDLE* handle, MMemMgr manager);
PEXLIN_EXPORT void kst_release_eye(KST_HANDLE* handle, MMemMgr manager);
PEXLIN_EXPORT void kst_release_lefteye(KST_HANDLE* handle, MMemMgr manager);
PEXLIN_EXPORT void kst_release_righteye(KST_HANDLE* handle, MMemMgr manager);
PEXLIN_EXPORT void kst_release_mouth(KST_HANDLE* handle, MMemMgr manager);

PEXLIN_EXPORT const KST_Version* KST_GetVersion(void);

#ifdef __cplusplus
}
#endif

#if defined(__arm__) && !defined(__aarch64__) && defined(__cplusplus)
static_assert(sizeof(KST_IMAGE) == 20, "work image record layout");
static_assert(sizeof(KST_ROTATION) == 24, "rotation record layout");
static_assert(sizeof(KST_CROP) == 16, "crop record layout");
static_assert(sizeof(KST_Version) == 136, "outline version record layout");
#endif

#endif
