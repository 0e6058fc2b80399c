// Engine-facing functions of the preview path: start and stop the global driver, hand it the
// effect levels and run one preview frame through tracking and the integrator.
#ifndef PEXLIN_PX_ENGINE_H
#define PEXLIN_PX_ENGINE_H

#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the drivers besides the integrator's and the tracker's own.
enum {
    PX_OK = 0,
    PX_ERR_NO_ARENA = -1,     // no arena or memory manager, or the engine is not started
    PX_ERR_NO_FACE = -10,     // the tracker found no face in the preview frame
    PX_ERR_STILL_NO_OUTPUT = -11, // the still image's output has no plane 0
    PX_ERR_INVALID_ARG = 52,  // null pointer, a descriptor whose planes or pitches do not hold its
                              // image, an output too small for the still image, a bad face list
    PX_ERR_NO_MEMORY = 54     // the face arrays of a frame or the still image's buffer could not be
                              // allocated
    // Descriptors in a format the drivers do not take answer -101 (the integrator's code).
};

// Byte sizes of the built-in model blobs the driver copies at each start.
#define PX_OUTLINE_MODEL_SIZE 1268480u
#define PX_MAKEUP_MODEL_SIZE 1254080u

// Width and height are not used: the tracker takes its geometry from the first frame. A null model
// is replaced by the built-in one. Starting a running engine restarts it.
PEXLIN_EXPORT int32_t PX_Init(int32_t width, int32_t height, const void* outlineModel, const void* makeupModel);
// Stops the engine; the value carries no status.
PEXLIN_EXPORT int32_t PX_Uninit(void);
// Keeps the ten settings for every later frame, across stops and starts; levels outside 0 to 100 are
// taken as the nearer end.
PEXLIN_EXPORT int32_t PX_SetParameter(const BEAUTY_PARAM* param);
// Tracks the faces of the frame and retouches it in place; -10 when no face is found.
PEXLIN_EXPORT int32_t PX_ProcessPreview(const __tag_VSVL_OFFSCREEN* image);
// As PX_ProcessPreview with the caller's faces (0 to 8; orientation codes 1 to 4).
PEXLIN_EXPORT int32_t PX_ProcessPreviewWithFaces(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* rects,
                                                 const int32_t* orientations, int32_t count);
// Still images: up to five faces (largest first) with orientation codes 1 to 4; 0, the detector's
// code, or 4 without an arena.
PEXLIN_EXPORT int32_t PX_GetFacesRect(const __tag_VSVL_OFFSCREEN* image, __tag_rect* rects, int32_t* orientations,
                                      int32_t* count);
// Beautifies one face of a still image with every setting of `settings` (levels outside 0 to 100
// taken as the nearer end). 0x802 images are written into the output's planes (which must hold the
// whole image), other formats in place; -11 for an output without plane 0, -1 before PX_Init, 52 or
// -101 for a descriptor refused, else the first failing step's code: the face reset, a settings
// update, the effect chain or a conversion.
PEXLIN_EXPORT int32_t PX_ProcessImage(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* face,
                                      const int32_t* orientation, const BEAUTY_PARAM* settings,
                                      __tag_VSVL_OFFSCREEN* output);

#ifdef __cplusplus
}
#endif

#endif
