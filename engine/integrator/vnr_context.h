// Integrator context and the services every part of the integrator shares: memory wrappers,
// diagnostic lines, timing and the translations of images and key points for the components.
#ifndef PEXLIN_VNR_CONTEXT_H
#define PEXLIN_VNR_CONTEXT_H

#include "feature_params.h"
#include "kst.h"
#include "mmem.h"
#include "pexlin_types.h"
#include "vmjb.h"
#include "vnr.h"
#include "vql.h"
#include "vts.h"
#include "wdl.h"

// Everything the integrator knows about the current image. All memory it owns comes from manager.
struct VnrContext {
    MMemMgr manager;
    int32_t faceCount;                        // faces of the last reset, 0..8
    __tag_rect rects[VNR_MAX_FACES];
    int32_t rolls[VNR_MAX_FACES];             // degrees, as given
    int32_t orientations[VNR_MAX_FACES];      // codes 1..4 from the rolls; 0 = unsupported roll
    __tag_VSVL_OFFSCREEN image;               // copy of the last reset's descriptor
    VnrInitData init;
    OutlinePoints outlines[VNR_MAX_FACES];
    VQL_IMAGE skinMask;                       // merged skin masks of all faces; owns its data
    uint32_t faceFlags;                       // one nibble per face; bit 2 = no valid points
    uint32_t resetFlags;                      // flags of the last reset after the point-mode override
    uint32_t skinFlags;                       // flags the skin-retouch contexts were created with
    FaceParam settings;
    KeyPointInfo keyPoints;                   // eight records, the iris block (6 per face), start 0, count
    char styleName[64];
    VnrTemplate templates[VNR_TEMPLATE_SLOTS];
    VQL_CONTEXT* skinContexts[VNR_MAX_FACES]; // slot 0 only with a shared context, else one per face
    VQL_FRAME* skinFrame;                     // what the per-face skin contexts share of one image, or null
    VTS_CONTEXT makeupEngines[VNR_MAX_FACES];
};

namespace vnr {

constexpr int32_t kIrisWordsPerFace = 6;  // x1, y1, x2, y2, r1, r2

// Memory wrappers; every allocation of the integrator goes through them.
void* vnrJMemAlloc(MMemMgr manager, uint32_t size);
void vnrJMemFree(MMemMgr manager, void* block);
void vnrJMemSet(void* block, int32_t value, uint32_t n);
void vnrJMemCpy(void* dst, const void* src, uint32_t n);
uint32_t vnrJMemLength(uint32_t n);
MMemMgr vnrJMemMgrCreate(void* buffer, uint32_t size);
void vnrJMemMgrDestroy(MMemMgr manager);
// Copies rows of rowBytes; nothing when dst and src are the same address or rows is 0.
void vnrJImgMemCpy(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t rowBytes,
                   int32_t rows);

// Milliseconds since start (a JGetCurrentTime reading), wrapping like the clock.
int32_t ElapsedMs(int32_t start);

// Same format, width and height.
bool SameGeometry(const __tag_VSVL_OFFSCREEN& a, const __tag_VSVL_OFFSCREEN& b);
// Same geometry, planes and pitches.
bool SameImage(const __tag_VSVL_OFFSCREEN& a, const __tag_VSVL_OFFSCREEN& b);

// "Error: <label>=<code>!!!" line.
void PrintError(const char* label, int32_t code);

// Stores a face's two iris circles in the context's iris block (nothing without one).
void StoreIris(VnrContext* ctx, int32_t face, const VTS_CIRCLE& first, const VTS_CIRCLE& second);

// Detects a face's irises, stores the circles and prints the time taken, after the failure line
// when printFailure is set. Answers the detector's code.
int32_t DetectIris(VnrContext* ctx, int32_t face, bool printFailure);

// Frees the blocks of a template slot and zeroes it.
void ReleaseTemplate(MMemMgr manager, VnrTemplate* slot);

// Frees a face's key-point block and zeroes its record.
void ReleaseFaceKeyPoints(MMemMgr manager, FaceKeyPoints* record);

// False for a null record or a list with points missing (null pointer, count above 0).
bool KeyPointsValid(const FaceKeyPoints* lists);
// Key-point lists written into a face's points (counts decide 16, 4, 0 or 95 points); an invalid
// record changes nothing.
void _UpdateKeyPoints(const FaceKeyPoints* lists, OutlinePoints* points);
// Skin-retouch image record of a descriptor (all zero but the size for codes it does not know).
VQL_IMAGE* _ToSkinImage(VQL_IMAGE* out, const __tag_VSVL_OFFSCREEN* image);
// Copy of a descriptor with the makeup component's format code.
__tag_VSVL_OFFSCREEN* _TransToMakeupImgFmt(__tag_VSVL_OFFSCREEN* out, const __tag_VSVL_OFFSCREEN* image);

}  // namespace vnr

#endif
