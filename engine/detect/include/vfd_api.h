// Still-image face detection: an engine for one working size, orientation mode and face count, that
// finds up to that many faces of an image with their rectangles and twelve orientation codes.
#ifndef PEXLIN_VFD_API_H
#define PEXLIN_VFD_API_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Handle of a detection engine.
typedef void* VFD_ENGINE;

// Caller-owned result: rects and orientations hold at least maxFaces entries. Rectangles are inclusive
// (left, top, right, bottom) in input pixels; orientation codes 1..12 (30-degree steps of the face's
// upright direction: 1 = 0, 5 = 30, 6 = 60, 2 = 90, 7 = 120, 8 = 150, 4 = 180, 9 = 210, 10 = 240,
// 3 = 270, 11 = 300, 12 = 330 degrees), 0 for a face whose pose was not grouped.
typedef struct VFD_FACERES {
    __tag_rect* rects;
    int32_t count;
    int32_t* orientations;
} VFD_FACERES;

typedef void (*VFD_PROGRESS)(VFD_FACERES* faces, int32_t user);

// Result codes.
enum {
    VFD_OK = 0,
    VFD_ERR_MODEL = 1,   // a model table is missing or could not be loaded
    VFD_ERR_PARAM = 2,   // invalid argument (also an image format the detector does not read)
    VFD_ERR_MEMORY = 4,
};

// Orientation mode 2..9 (others count as 2); size: working size 20 * size pixels; maxFaces > 0.
PEXLIN_EXPORT int32_t VFD_InitialFaceEngine(MMemMgr memory, VFD_ENGINE* engine, int32_t orientationMode, int32_t size,
                                            int32_t maxFaces);
// Formats 0x201, 0x501, 0x601, 0x603, 0x801, 0x802, 0x803. An image whose sides differ by more than
// a factor 7 gives 0 with count 0. A detection that could not get all the memory it asked of the
// manager gives 4 with count 0 (the progress callback may have seen faces before).
PEXLIN_EXPORT int32_t VFD_StillImageFaceDetection(MMemMgr memory, VFD_ENGINE engine, __tag_VSVL_OFFSCREEN* image,
                                                  VFD_FACERES* result, VFD_PROGRESS progress, int32_t user);
// 0 highest confidence first, 1 nearest the image centre first, 2 largest first; above 2 counts as 0.
PEXLIN_EXPORT int32_t VFD_SetFaceOutPriority(VFD_ENGINE engine, uint32_t priority);
PEXLIN_EXPORT void VFD_UninitialFaceEngine(MMemMgr memory, VFD_ENGINE engine);
PEXLIN_EXPORT const COMPONENT_VERSION* Velmora_Face_Detection_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
