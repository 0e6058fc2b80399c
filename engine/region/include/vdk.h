// Face region extraction: 0/255 masks of the face and skin area of every face named in a still image
// or a video frame, by colour graph cut. The video path keeps per-face state between frames.
#ifndef PEXLIN_VDK_H
#define PEXLIN_VDK_H

#include "mmem.h"
#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pixel formats of VDK_IMAGE.
enum {
    VDK_FMT_BGR888 = 16, // plane 0: B, G, R per pixel
    VDK_FMT_YUV = 32,    // plane 0: Y, U, V per pixel
    VDK_FMT_YUYV = 33,   // plane 0: pixel pairs Y0, U, Y1, V
    VDK_FMT_NV21 = 48,   // plane 0: Y; plane 1: V, U pairs per 2 x 2 block, height / 2 rows
    VDK_FMT_NV12 = 49    // plane 0: Y; plane 1: U, V pairs per 2 x 2 block, height / 2 rows
};

// Results of the VDK_ functions.
enum {
    VDK_OK = 0,
    VDK_ERR_CREATE = -1,        // VDK_Create out of memory
    VDK_ERR_SIZE = -2,          // zero image or mask size, or a zero image / mask ratio
    VDK_ERR_PARAM = -3,         // invalid internal parameter
    VDK_ERR_NULL = -4,          // a required argument is null
    VDK_ERR_FORMAT = -5,        // unsupported pixel format
    VDK_ERR_FACE_SIZE = -6,     // a face without points is smaller than one pixel
    VDK_ERR_NO_FACE = -7,       // face count below 1
    VDK_ERR_GRAPH_SIZE = -9,    // a graph cut needs more than VDK_MAX_FLOW_NODES nodes
    VDK_ERR_TOO_MANY_FACES = -10,
    VDK_ERR_MASK = -11,         // caller's output mask inconsistent (size, ratio or pitch)
    VDK_ERR_NO_RECTS = -12,     // the face list has no rectangle array
    VDK_ERR_NOMEM = -201
};

#define VDK_MAX_FACES 20
#define VDK_MAX_FLOW_NODES 81920

// Image descriptor; the component never changes it nor owns its planes.
typedef struct VDK_IMAGE {
    int32_t format;
    int32_t width;
    int32_t height;
    uint8_t* plane[4];
    int32_t pitch[4];
} VDK_IMAGE;

// Points of one face: 16 (feature points) or 95 (outline); any other count means no points.
typedef struct VDK_POINTSET {
    PexPoint* points;
    int32_t count;
} VDK_POINTSET;

// Face list. rects is required; rolls (degrees 0..359) and pointSets may be null.
typedef struct VDK_FACEINFO {
    __tag_rect* rects;
    int32_t* rolls;
    VDK_POINTSET* pointSets;
    int32_t count;
} VDK_FACEINFO;

// 8-bit mask; pitch is (width + 3) & ~3.
typedef struct VDK_MASK {
    uint8_t* data;
    int32_t pitch;
    int32_t width;
    int32_t height;
} VDK_MASK;

typedef struct VDK_CONTEXT VDK_CONTEXT;

// 0, or VDK_ERR_CREATE with *out null.
PEXLIN_EXPORT int32_t VDK_Create(MMemMgr memory, VDK_CONTEXT** out);
// Frees the context, its per-face state and any output buffer it allocated. Null is ignored.
PEXLIN_EXPORT void VDK_Release(VDK_CONTEXT* context);
// Face mask of a still image. A null output data pointer lets the component allocate the mask.
PEXLIN_EXPORT int32_t VDK_Image_Dravik(VDK_CONTEXT* context, const VDK_IMAGE* image,
                                       const VDK_FACEINFO* faces, VDK_MASK* output);
// Face mask of one video frame; the face of list position i keeps slot i from frame to frame.
PEXLIN_EXPORT int32_t VDK_Video_Dravik(VDK_CONTEXT* context, const VDK_IMAGE* image,
                                       const VDK_FACEINFO* faces, VDK_MASK* output);
PEXLIN_EXPORT int32_t vfvideomskd_Set_Foreground(int32_t flag);
PEXLIN_EXPORT const COMPONENT_VERSION* VDK_GetVersion(void);

// Written by vfvideomskd_Set_Foreground; nothing in the component reads it (not exported from the
// shared library).
extern int32_t isforeground;

#ifdef __cplusplus
}
#endif

#if defined(__arm__) && !defined(__aarch64__)
#ifdef __cplusplus
static_assert(sizeof(VDK_IMAGE) == 44, "image descriptor layout");
static_assert(sizeof(VDK_FACEINFO) == 16, "face list layout");
static_assert(sizeof(VDK_MASK) == 16, "mask layout");
#endif
#endif

#endif
