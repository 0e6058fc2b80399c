// Still-image detection engine: its records and the steps of one detection (image preparation, the
// multi-scale scan, candidate grouping and output).
#ifndef PEXLIN_FD_ENGINE_H
#define PEXLIN_FD_ENGINE_H

#include <stdint.h>

#include "fpvf_haar_cascade.h"
#include "fpvf_sparse_cascade.h"
#include "fpvf_toolkit.h"
#include "vfd_api.h"

namespace pexlin_detect {

struct FDFaceList {
    int32_t count;
    __tag_rect* rects;   // inclusive, working-image pixels
    int32_t* states;     // 0 empty or rejected, 1 found, 2 reported
    int32_t* verified;   // 1 once confirmed, rejected or accepted without verification
    int32_t* codes;      // 16 * orientation + pose offset
};

enum FDPose { kPoseFront = 0, kPoseYaw60, kPoseYawN60, kPoseRoll30, kPoseRollN30, kPoseCount };

// Observer of the steps of one detection, for the evaluation tools; null in the library's own use.
// Boxes are in working-image pixels; any callback may be null.
struct FDTrace {
    void* user;
    // The reduced image of a scale (Ws x Hs in level 0; follow-up: only kept windows are tried).
    void (*scale)(void* user, const VfImage* level, int32_t Ws, int32_t Hs, int32_t k, int32_t followUp);
    // A window passed a sparse pose (k: 1024 x the scale of its reduced image).
    void (*hit)(void* user, const FaceCandidate& c, int32_t k);
    // Two or more hits grouped.
    void (*group)(void* user, const FaceCandidate& g);
    // The output step left a group out: 1 its centre in the region of a listed face, 2 an overlapping
    // group taken instead, 3 inside a much larger group.
    void (*dropped)(void* user, const FaceCandidate& g, int32_t why);
    // A face entered the list at slot; verified: taken without verification (three or more hits).
    void (*face)(void* user, int32_t slot, const __tag_rect& r, int32_t code, int32_t verified);
    // Verification of slot: its rectangle before, the crop the cascade read, and the outcome (the
    // rectangle after it when confirmed).
    void (*verify)(void* user, int32_t slot, const __tag_rect& before, const VfImage* crop, int32_t code,
                   int32_t confirmed, const __tag_rect& after);
};

struct FDEngine {
    VfMemManager* manager;
    const __tag_VSVL_OFFSCREEN* image;
    VfImage* skinMask;
    VfImage* verifyIntegral; // 51 x 51 with a one-element margin around it
    VfImage* squared;        // 512 x (d + 3)
    VfImage* shortIntegral;  // 512 x (d + 3)
    VfImage* crop;           // 50 x 50
    int32_t size;
    VFD_FACERES out;          // output rectangles, count and codes (n entries)
    float scaleF;
    uint32_t format;
    int32_t mode;
    int32_t inputWidth;
    int32_t inputHeight;
    int32_t orientation;
    int32_t maxFaces;
    int32_t priority;
    int32_t outputLimit;
    SparsePoint* positions[4];
    int32_t hits[4][5];
    int32_t positionCounts[4];
    int32_t groupCounter;
    VfImage* full;
    int32_t W;
    int32_t H;
    float zoom;
    int32_t Ws;
    int32_t Hs;
    int32_t k;
    double scale;
    double firstMarker;
    int32_t lock;
    LUTHidCascade* haarFront;
    VfSeq* candidates;
    VfSeq* groups[4];
    VfSeq* scratch;
    VfSeq* found;
    LUTHidCascade* haarYaw60;
    LUTHidCascade* haarYawN60;
    VfSeq* pose1;
    VfSeq* pose2;
    LUTHidCascade* haarRoll30;
    LUTHidCascade* haarRollN30;
    VfSeq* pose3;
    VfSeq* pose4;
    LUTHidSparseCascade* sparse[kPoseCount];
    VfImage* levels[4];
    double stopScale;
    int32_t widest;
    int32_t scaleState;
    VfMemStorage* storage;
    // Kept by this implementation: entries of the position buffer, the working size d, and the face
    // list's capacity.
    int32_t positionCapacity;
    int32_t d;
    int32_t listCapacity;
    const FDTrace* trace; // null unless a tool observes the detection
};

// The handle block: engine record, face list, output record.
struct FDHandle {
    FDEngine* engine;
    FDFaceList* faces;
    VFD_FACERES* out;
};

#if defined(__arm__) && !defined(__aarch64__)
static_assert(sizeof(FDFaceList) == 20, "face list head layout");
static_assert(sizeof(FDHandle) == 12, "handle block layout");
static_assert(sizeof(VFD_FACERES) == 12, "result record layout");
#endif

// Widest reduced image the scan reads: positions keep x in 9 bits, integrals have 512-element rows.
constexpr int32_t kFDScanMaxWidth = 511;

// ---- Tables --------------------------------------------------------------------------------------

// The ten tables an engine loads: Haar-LUT front, yaw+60, yaw-60, roll+30, roll-30, then the sparse
// tables in the same order. Mirrors (yaw-60, roll-30) take the table before them as their base.
constexpr int32_t kFDTableCount = 10;
struct FDTables {
    const uint8_t* bytes[kFDTableCount];
    uint32_t sizes[kFDTableCount];
};
extern const char* const kFDTableNames[kFDTableCount];

// Initialisation from the given tables (the built-in ones, or tables made by a test). Result codes as
// VFD_InitialFaceEngine.
int32_t FDInitialFaceEngineFromTables(MMemMgr memory, VFD_ENGINE* out, int32_t mode, int32_t size, int32_t maxFaces,
                                      const FDTables& tables);

// ---- Geometry ------------------------------------------------------------------------------------

struct FDGeometry {
    float zoom;
    int32_t W, H;
    double startScale;
    double firstMarker;
};
// Working geometry of an image of width x height for working size d (false when refused for its
// aspect ratio).
bool FDComputeGeometry(int32_t width, int32_t height, int32_t d, FDGeometry* g);

// ---- Image preparation ---------------------------------------------------------------------------

// Whether a pixel format is read by the working-image pass.
bool FDFormatSupported(uint32_t format);
// Mask flag set: the full working image and the skin mask from the engine's input image (0, or 2 for a
// format or planes the pass cannot read). Flag 0: the working image re-zoomed into level image 0.
int32_t ZoomFDAndToGray_YUV422(FDEngine* engine, const void* unused, int32_t maskFlag);
void B8G8R8ToYUV420_Bistretch(uint8_t* grey, int32_t greyStep, int32_t W, int32_t H, const uint8_t* source,
                              int32_t sourcePitch, int32_t sourceWidth, int32_t sourceHeight, VfImage* mask,
                              int32_t R);
void ZoomFDYUV420Y_bilinear_rect(uint8_t* out, int32_t outStep, const uint8_t* source, int32_t sourceStep,
                                 int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth, int32_t outHeight,
                                 float scale, int32_t centreX, int32_t centreY);
bool FDSkinColour(int32_t u, int32_t v);

// ---- Grouping and output -------------------------------------------------------------------------

int32_t FDIsSameFace(const void* a, const void* b, void* user);
void FDGroupCandidates(MMemMgr memory, VfSeq* candidates, VfSeq* groups, FDEngine* engine);
int32_t FDGroupSeqElement(MMemMgr memory, VfSeq* detections, FDEngine* engine, FaceCandidate* out);
int32_t FDOutputFaces(FDFaceList* faces, FDEngine* engine, VfSeq* groups, VfSeq* scratch, MMemMgr memory,
                      VFD_FACERES* out, VFD_PROGRESS progress, int32_t user);
void FDFinalPass(MMemMgr memory, FDFaceList* faces, FDEngine* engine);
void fpvf_vfFDExpSmooth(VFD_FACERES* out, FDFaceList* faces, FDEngine* engine);
__tag_rect* ResizeRectangle(__tag_rect* out, int32_t left, int32_t top, int32_t right, int32_t bottom, float factor);
int32_t FDResultCode(int32_t candidateCode);
// Clears the skin mask over the half-resolution square of a face (x, y, width in working pixels).
void FDClearMaskSquare(VfImage* mask, int32_t x, int32_t y, int32_t width);

// ---- Scan ----------------------------------------------------------------------------------------

// Window of scan positions of a reduced image (width capped at the scan width): columns x0..x1 and rows
// y0..y1 of window origins; the band from 5 % to 85 % of the shorter side when the longer is 60 or more.
struct FDWindow {
    int32_t x0, y0, x1, y1;
    bool Empty() const { return x1 < x0 || y1 < y0; }
};
FDWindow FDPositionWindow(int32_t reducedWidth, int32_t reducedHeight, int32_t rightTrim);

int32_t fpvf_vfHaarDetectObjects(MMemMgr memory, FDHandle* handle, VfMemStorage* storage, VFD_PROGRESS progress,
                                 int32_t user);
void FDVerifyFaces(MMemMgr memory, FDFaceList* faces, FDEngine* engine, VFD_PROGRESS progress);

// Edge-response maps of a 32-bit integral (source): mode 2 and above vertical lines into edgeHigh and
// its integral, below 2 horizontal lines into edgeLow and its integral. 0, or 2 for missing images.
struct FDEdgeMap {
    void* reserved[4];
    VfImage* integralHigh;
    VfImage* edgeHigh;
    VfImage* integralLow;
    VfImage* edgeLow;
    VfImage* source;
};
int32_t fpvf_GetHaarEdgeSumMap(FDEdgeMap* map, int32_t mode);

} // namespace pexlin_detect

extern "C" {
// Exported functions without callers in the library.
PEXLIN_EXPORT void NNResize_fixZoomLevel(uint8_t* out, int32_t outStep, int32_t width, int32_t height,
                                         const uint8_t* src, int32_t srcStep, int32_t step);
PEXLIN_EXPORT void ZoomFDYUV_YUV422(uint8_t* yOut, uint8_t* uOut, uint8_t* vOut, int32_t srcPitch, int32_t step,
                                    int32_t outStep, const uint8_t* src, int32_t width, int32_t height);
PEXLIN_EXPORT void vfResize_area_rect(int32_t* work, pexlin_detect::VfImage* src, pexlin_detect::VfImage* out,
                                      pexlin_detect::VfImage* integral, int32_t srcWidth, int32_t srcHeight,
                                      int32_t outWidth, int32_t outHeight, float scale, int32_t centreX,
                                      int32_t centreY);
PEXLIN_EXPORT int32_t CollectRemainRect(MMemMgr memory, pexlin_detect::FDEngine* engine);
PEXLIN_EXPORT int32_t FDPurifyFaceSeqEle(MMemMgr memory, pexlin_detect::VfSeq* q, pexlin_detect::VfSeq* r);
PEXLIN_EXPORT int32_t FDGroupSeqEleandDataAssociation(MMemMgr memory, pexlin_detect::VfSeq* q,
                                                      pexlin_detect::VfSeq* r, pexlin_detect::VfSeq* s,
                                                      pexlin_detect::FDEngine* engine,
                                                      pexlin_detect::FDFaceList* faces, VFD_FACERES* out,
                                                      VFD_PROGRESS progress, int32_t user);
PEXLIN_EXPORT void TransformImageCoordinatestoDetectionCoordinatesFD(int32_t x, int32_t y, int32_t size,
                                                                    const pexlin_detect::FDEngine* engine,
                                                                    int32_t* xOut, int32_t* yOut, int32_t* sizeOut);
}

#endif
