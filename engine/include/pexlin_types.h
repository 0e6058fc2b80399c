// Plain records passed between the plug-in shell, the drivers, the integrator and every engine
// component. All fields are 32-bit except pointers; records are plain data without behaviour.
#ifndef PEXLIN_TYPES_H
#define PEXLIN_TYPES_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define PEXLIN_EXPORT __attribute__((visibility("default")))
#else
#define PEXLIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Public pixel-format codes of the image descriptor.
enum {
    PX_FMT_YUYV = 0x501,      // packed 4:2:2, Y0 U Y1 V
    PX_FMT_YVYU_SWAP = 0x506, // packed 4:2:2, Y1 V Y0 U
    PX_FMT_I420 = 0x601,      // planar 4:2:0: Y, U, V
    PX_FMT_I422V = 0x603,     // planar, chroma half width, full height
    PX_FMT_I444 = 0x604,      // planar 4:4:4
    PX_FMT_YV12 = 0x605,      // as 0x601 with plane 1 holding V and plane 2 holding U
    PX_FMT_NV12 = 0x801,      // Y + interleaved U,V, half height
    PX_FMT_NV21 = 0x802,      // Y + interleaved V,U, half height
    PX_FMT_NV16 = 0x803       // Y + interleaved U,V, full height
};

// Image descriptor; never owns its planes.
typedef struct __tag_VSVL_OFFSCREEN {
    uint32_t format;
    int32_t width;
    int32_t height;
    uint8_t* plane[4];
    int32_t pitch[4];
} __tag_VSVL_OFFSCREEN;

// Right and bottom are the first column and row outside the rectangle.
typedef struct __tag_rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} __tag_rect;

// Orientation codes.
enum {
    PX_ORIENT_UP = 1,
    PX_ORIENT_90 = 2,
    PX_ORIENT_270 = 3,
    PX_ORIENT_180 = 4
};

// Effect settings from the plug-in to the driver; levels 0..100, 0 leaves the effect off.
typedef struct BEAUTY_PARAM {
    int32_t slenderFaceLevel;
    int32_t skinSoftenLevel;
    int32_t eyeEnlargementLevel;
    int32_t skinBrightLevel;
    int32_t teethWhiteLevel;
    int32_t blushLevel;
    int32_t irisLevel;
    int32_t deblemish;  // non-zero = on
    int32_t irisColor;  // packed as the makeup component expects
    int32_t blushColor; // packed as the makeup component expects
} BEAUTY_PARAM;

// Tracked faces as the tracking driver delivers them (heap arrays, freed by the receiver).
typedef struct MY_VHR_FACES {
    __tag_rect* rects;
    int32_t* orientations;
    int32_t count;
} MY_VHR_FACES;

#define VNR_MAX_FACES 8

// Face list of a reset; the drivers fill it on their stack.
typedef struct VnrFaceList {
    __tag_rect rect[VNR_MAX_FACES];
    int32_t count;                // 0..8
    int32_t roll[VNR_MAX_FACES];  // degrees
} VnrFaceList;

typedef struct PexPoint {
    int32_t x;
    int32_t y;
} PexPoint;

#define OUTLINE_POINT_COUNT 95

// Per-face points: 95 (outline), 16 or 4 (feature points) or 0.
typedef struct OutlinePoints {
    PexPoint points[OUTLINE_POINT_COUNT];
    int32_t count;
} OutlinePoints;

typedef struct KeyPointList {
    PexPoint* points;
    int32_t count;
} KeyPointList;

// Key-point lists in this order: cheeks, first brow, second brow, first eye, second eye, nose,
// outer lip, inner lip. One block per face holds all of them back to back; lists[0].points is
// the block and the record owns it.
enum {
    KP_CHEEKS = 0,
    KP_FIRST_BROW,
    KP_SECOND_BROW,
    KP_FIRST_EYE,
    KP_SECOND_EYE,
    KP_NOSE,
    KP_OUTER_LIP,
    KP_INNER_LIP,
    KP_LIST_COUNT
};

typedef struct FaceKeyPoints {
    KeyPointList lists[KP_LIST_COUNT];
} FaceKeyPoints;

// Hands the key points out; both arrays belong to the integrator context.
typedef struct KeyPointInfo {
    FaceKeyPoints* records;  // eight, one per face
    int32_t* irises;         // six per face: x1, y1, x2, y2, r1, r2
    int32_t startFace;
    int32_t faceCount;
} KeyPointInfo;

// Static version record of a component; callers never free it.
typedef struct COMPONENT_VERSION {
    int32_t codebase;
    int32_t major;
    int32_t minor;
    int32_t build;
    const char* version;
    const char* date;
    const char* notice;
} COMPONENT_VERSION;

#ifdef __cplusplus
}
#endif

#if defined(__arm__) && !defined(__aarch64__)
#ifdef __cplusplus
static_assert(sizeof(__tag_VSVL_OFFSCREEN) == 44, "image descriptor layout");
static_assert(sizeof(OutlinePoints) == 764, "outline record layout");
static_assert(sizeof(BEAUTY_PARAM) == 40, "settings layout");
static_assert(sizeof(VnrFaceList) == 164, "face list layout");
static_assert(sizeof(COMPONENT_VERSION) == 28, "version record layout");
#endif
#endif

#endif
