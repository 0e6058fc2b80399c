// Video face tracking: faces of a video frame from scheduled full searches and local re-search of
// each tracked face; also a still-image search with the same machinery.
#ifndef PEXLIN_VFT_H
#define PEXLIN_VFT_H

#include "mmem.h"
#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the VFT_ and VMFPVF_ functions.
enum {
    VFT_OK = 0,
    VFT_ERR_CASCADE = 1,   // a cascade could not be loaded; from a frame: no free colour-histogram slot
    VFT_ERR_PARAM = 2,
    VFT_ERR_NOMEM = 4,
    VFT_ERR_DISABLED = 5   // tracking switched off
};

// Output priorities of VFT_SetFaceOutPriority.
enum {
    VFT_PRIORITY_CONFIDENCE = 0,
    VFT_PRIORITY_CENTRE = 1,
    VFT_PRIORITY_LARGEST = 2,
    VFT_PRIORITY_CENTRE_ALT = 3
};

typedef struct VftEngineBlock* VFT_ENGINE;  // opaque engine handle

// The caller's result record; the rectangle array belongs to the engine.
typedef struct VFT_FACERES {
    __tag_rect* rects;     // maxFaces rectangles, inclusive, frame pixels
    int32_t count;         // faces delivered by the last call
    uint32_t orientation;  // one orientation code for all faces of the call
} VFT_FACERES;

// Frame geometry an engine is created for.
typedef struct TrackGeometry {
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t pitch0;
} TrackGeometry;

// Frame record: planar formats (0x601, 0x605 labelled 0x601, 0x603, 0x801, 0x802, 0x803) carry their
// pitches and planes; the other formats carry plane 0 in word 4.
typedef struct TrackFrame {
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t pitch0;
    union {
        struct {
            int32_t pitch1;
            int32_t pitch2;
            int32_t unused;
            uint8_t* plane[3];
        } planar;
        uint8_t* data;
    };
} TrackFrame;

// Version record with its texts inline, zero-padded.
typedef struct pfvfFT_Version {
    int32_t codebase;
    int32_t major;
    int32_t minor;
    int32_t build;
    char version[40];
    char date[20];
    char notice[52];
} pfvfFT_Version;

// Called by association with the filled result the first time faces are confirmed.
typedef void (*VFT_PROGRESS)(VFT_FACERES* result, int32_t value);
// Called as abort(0, value) between search steps; nonzero ends the frame's search.
typedef int32_t (*VFT_ABORT)(int32_t reserved, int32_t value);

PEXLIN_EXPORT int32_t VFT_InitialFaceEngine(MMemMgr manager, const __tag_VSVL_OFFSCREEN* frame, VFT_FACERES* result,
                                            VFT_ENGINE* out, int32_t orientationMode, int32_t scale,
                                            int32_t maxFaces);
// Releases the engine and the result array, clearing both pointers.
PEXLIN_EXPORT int32_t VFT_UninitialFaceEngine(MMemMgr manager, VFT_ENGINE* engine, __tag_rect** rects);
PEXLIN_EXPORT int32_t VFT_FaceFeatureDetect(MMemMgr manager, VFT_ENGINE engine, const __tag_VSVL_OFFSCREEN* frame,
                                            VFT_FACERES* result, int32_t orientation, VFT_PROGRESS progress,
                                            int32_t progressValue, VFT_ABORT abort, int32_t abortValue);
PEXLIN_EXPORT int32_t VFT_StillImageFaceDetection(MMemMgr manager, VFT_ENGINE engine,
                                                  const __tag_VSVL_OFFSCREEN* image, VFT_FACERES* result,
                                                  VFT_PROGRESS progress, int32_t progressValue, VFT_ABORT abort,
                                                  int32_t abortValue);
PEXLIN_EXPORT int32_t VFT_SetFaceOutPriority(VFT_ENGINE engine, uint32_t priority);
PEXLIN_EXPORT int32_t VFT_SetTrackingFrameNumber(VFT_ENGINE engine, int32_t n);
PEXLIN_EXPORT int32_t VFT_TuneRectangleStability(VFT_ENGINE engine, int32_t level);
PEXLIN_EXPORT int32_t VFT_EnableFaceTracking(VFT_ENGINE engine, int32_t on);
PEXLIN_EXPORT int32_t VFT_TrackingFaceLevel(VFT_ENGINE engine, int32_t level);
PEXLIN_EXPORT int32_t VFT_WriteFaceRes(VFT_ENGINE engine, uint32_t on);

PEXLIN_EXPORT int32_t VMFPVF_InitialFaceEngine(MMemMgr manager, const TrackGeometry* geometry, VFT_FACERES* result,
                                               VFT_ENGINE* out, int32_t orientationMode, int32_t scale,
                                               int32_t maxFaces);
PEXLIN_EXPORT int32_t VMFPVF_UninitialFaceEngine(MMemMgr manager, VFT_ENGINE* engine, __tag_rect** rects);
PEXLIN_EXPORT int32_t VMFPVF_FaceFeatureDetect(MMemMgr manager, VFT_ENGINE engine, TrackFrame* frame,
                                               VFT_FACERES* result, int32_t orientation, VFT_PROGRESS progress,
                                               int32_t progressValue, VFT_ABORT abort, int32_t abortValue);
PEXLIN_EXPORT int32_t VMFPVF_StillImageFaceDetection(MMemMgr manager, VFT_ENGINE engine, TrackFrame* image,
                                                     VFT_FACERES* result, const TrackGeometry* geometry,
                                                     VFT_PROGRESS progress, int32_t progressValue, VFT_ABORT abort,
                                                     int32_t abortValue);
PEXLIN_EXPORT int32_t VMFPVF_SetFaceOutPriority(VFT_ENGINE engine, uint32_t priority);
PEXLIN_EXPORT int32_t VMFPVF_SetTrackingFrameNumber(VFT_ENGINE engine, int32_t n);
PEXLIN_EXPORT int32_t VMFPVF_TuneRectangleStability(VFT_ENGINE engine, int32_t level);
PEXLIN_EXPORT int32_t VMFPVF_EnableFaceTracking(VFT_ENGINE engine, int32_t on);
PEXLIN_EXPORT int32_t VMFPVF_SetFaceOutNumber(VFT_ENGINE engine, int32_t n);
// areas: search area then output area (left, top, right, bottom each), or null for the whole frame.
PEXLIN_EXPORT int32_t VMFPVF_SetProcessArea(VFT_ENGINE engine, const __tag_rect* areas);
PEXLIN_EXPORT int32_t VMFPVF_UpdateBufferSignaled(VFT_ENGINE engine);

PEXLIN_EXPORT const pfvfFT_Version* Velmora_Face_Tracking_GetVersion(void);

#ifdef __cplusplus
}
#endif

#if defined(__arm__) && !defined(__aarch64__) && defined(__cplusplus)
static_assert(sizeof(VFT_FACERES) == 12, "tracking result layout");
static_assert(sizeof(TrackFrame) == 40, "tracking frame record layout");
static_assert(offsetof(TrackFrame, planar.plane) == 28, "planes in words 7 to 9");
static_assert(sizeof(pfvfFT_Version) == 128, "tracking version record layout");
#endif

#endif
