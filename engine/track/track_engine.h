// Internal records of the face tracker: the engine context, the live tracks and the helpers the
// frame steps share. Everything lives in namespace pexlin_track.
#ifndef PEXLIN_TRACK_ENGINE_H
#define PEXLIN_TRACK_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "fpvf_integral.h"
#include "fpvf_sparse_cascade.h"
#include "fpvf_toolkit.h"
#include "vft.h"

namespace pexlin_track {

using pexlin_detect::FaceCandidate;
using pexlin_detect::LUTHidSparseCascade;
using pexlin_detect::SparsePoint;
using pexlin_detect::VfImage;
using pexlin_detect::VfMemManager;

// Poses of the six cascades (and of a track).
enum TrackPose : int32_t {
    kPoseFrontal = 0,
    kPoseYaw60 = 1,
    kPoseYawN60 = 2,
    kPoseRoll30 = 3,
    kPoseRollN30 = 4,
    kPoseSmallFace = 5,
    kPoseCount = 6
};

constexpr int32_t kColourBins = 1331; // 11 per channel
constexpr int32_t kMonoBins = 64;
constexpr int32_t kLocalSide = 41;          // local crops
constexpr int32_t kLocalBlockBytes = 7216;  // four 41 x 41 crops, rows of 44 bytes
constexpr int32_t kLocalPlaneBytes = 1804;
constexpr int32_t kLocalIntegralCols = 42;
constexpr int32_t kLocalIntegralRows = 44;
constexpr int32_t kLevelBorder = 10;        // band around the bordered level images
constexpr int32_t kCandidateLists = 8;
constexpr int32_t kScales = 3;              // scales each cascade is loaded with
constexpr int32_t kFrontalStagesDropped = 3;
constexpr int32_t kMaxFrameSide = 8192;     // Q10 products of frame coordinates stay in 32 bits

struct TrackRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Working geometry of one frame size and scale.
struct TrackGeometryInfo {
    int32_t scale;   // after the clamp
    float side;      // target side L (after any lowering)
    float zoom;      // z
    int32_t width;   // X
    int32_t height;  // P
    int32_t zoomToFrame;   // round(1024 z)
    int32_t zoomToSearch;  // round(1024 / z)
    int32_t fine;          // d
    int32_t fineInv;       // di
    int32_t mid;           // e
    int32_t midInv;        // ei
    int32_t fineX, fineY;  // (x0, y0)
    int32_t midX, midY;    // (x1, y1)
    int32_t squared64;     // squared integral of 64-bit elements
};

// Frame pixels covered by n working pixels sampled at step s (Q10) from one origin.
inline int32_t RegionExtent(int32_t s, int32_t n) {
    return static_cast<int32_t>((512 + static_cast<int64_t>(n - 1) * s) >> 10) + 1;
}
// The origin moved so that a region of the given extent stays in a frame side of size n where it can.
inline int32_t ClampOrigin(int32_t origin, int32_t n, int32_t extent) {
    const int32_t last = n - extent > 0 ? n - extent : 0;
    return origin < 0 ? 0 : (origin > last ? last : origin);
}

// Bytes per pixel of plane 0 of a frame format; 0 for a format the tracker does not read.
int32_t FrameRowBytesPerPixel(uint32_t format);

// Fills g for a w x h frame and the scale argument. False when no working image can be made.
bool ComputeTrackGeometry(int32_t w, int32_t h, int32_t scale, TrackGeometryInfo* g);

// Engine context (one per engine).
struct TrackContext {
    // Memory
    VfMemManager* arena;
    MMemMgr memory;
    // Input
    VfImage input;        // w x h header, re-pointed at each frame
    uint32_t format;
    int32_t mono;         // format 0xA01
    VFT_FACERES* result;  // the caller's record given at set-up
    // Geometry
    TrackGeometryInfo geo;
    // Images
    VfImage* search;
    VfImage* levels[4];
    VfImage* locals[4];
    VfImage* localIntegral;
    VfImage* squared;
    VfImage* integral;
    VfImage* frameY;
    VfImage* frameU;
    VfImage* frameV;
    VfImage* regionU;
    VfImage* regionV;
    VfImage* skinMask;
    VfImage* logImage;
    VfImage* likelihood;
    // Cascades, by pose
    LUTHidSparseCascade* cascades[kPoseCount];
    // Settings
    int32_t orientationMode;
    int32_t outputOrientation;
    int32_t maxFaces;
    int32_t outputNumber;
    int32_t priority;
    int32_t trackingFrameNumber;
    int32_t researchLevel;
    int32_t trackingEnabled;
    int32_t drawResults;
    TrackRect searchArea;
    TrackRect outputArea;
    // Frame schedule
    int32_t frameCounter;
    int32_t fullSearch;
    int32_t searchMode;
    int32_t modeCycle;
    int32_t quadrantFull;
    int32_t quadrantTrack;
    int32_t quadrantStart;
    int32_t quadrantCount;
    int32_t newFace;
    int32_t newFaceMode;
    int32_t newFacePhase;
    int32_t previousCount;
    int32_t hitCounters[4];
    int32_t wholeTurn;
    int32_t orientationAlternate;
    int32_t skinPhase;
    int32_t posePhase;
    int32_t contrastCycle;
    int32_t contrastKind;
    int32_t progressFlag;
    int32_t progressArmed;
    int32_t aborted;
    int32_t stillImage;
    int32_t imagesComplete;
    int32_t roundRobin;
    // Lighting
    int32_t darkMode;
    int32_t logApplied;
    int32_t logFilled;
    int32_t rmsLuma;
    // Lists of one search (frame storage) and the label counter of pairing
    pexlin_detect::VfSeq* rawHits;
    pexlin_detect::VfSeq* merged;
    pexlin_detect::VfSeq* scratch;
    pexlin_detect::VfSeq* trackWindows;
    int32_t labelCounter;
    double currentScale;
    // Scale ladder of a full search
    int32_t levelWidth;
    int32_t levelHeight;
    int32_t scaleQ10;
    int32_t borderFlag;
    int32_t phase;
    int32_t keptCounts[4][kPoseCount];
    int32_t positionCounts[4];
    int32_t workload;
    int32_t noNewHit;
    // Search lists
    SparsePoint* positions[4];     // one per 90-degree rotation
    int32_t positionCapacity;      // entries of each
    FaceCandidate* candidates[kCandidateLists]; // 0-3: orientation lists 1-4; 4-7: new-track lists 1-4
    int32_t candidateCounts[kCandidateLists];
    int32_t candidateCapacity;     // entries of each (2 maxFaces)
    int32_t maskScale;
    int32_t cornerSampling;
};

// Live tracks: one block, the head then the arrays (n = maxFaces entries each unless said).
struct TrackState {
    int32_t count;
    int32_t stability;    // k, Q10
    int32_t trendWeight;  // a, Q10
    int32_t slots;        // n
    int32_t* work;        // work histogram, kColourBins
    int32_t* size;
    int32_t* measured;    // 4 per slot: left, top, right, bottom
    int32_t* update;      // 1 measured, 2 smoothed, 0 not found
    int32_t* sizeTrend;
    int32_t* age;
    int32_t* cx;
    int32_t* cxTrend;
    int32_t* cy;
    int32_t* cyTrend;
    int32_t* pose;
    int32_t* history;     // 6 per slot: two previous centre x, two centre y, two sizes
    int32_t* output;      // 4 per slot
    int32_t* colourFollow;
    int32_t* outputFlag;
    int32_t* histId;      // 1-based histogram slot, 0 none
    int32_t* slotTaken;   // by histogram slot
    int32_t* histFlags;   // bit 0 dark-mode histograms, bit 1 replace rather than blend
    int32_t* greyHist;
    int32_t* store;       // per histogram slot: face histogram, then likelihood map
};

inline int32_t* FaceHistogram(TrackState* s, int32_t slot) { return s->store + 2 * kColourBins * slot; }
inline int32_t* LikelihoodMap(TrackState* s, int32_t slot) { return FaceHistogram(s, slot) + kColourBins; }

// The handle's block: three pointers in this order.
struct TrackHandle {
    LUTHidSparseCascade* frontal;
    TrackContext* context;
    TrackState* state;
};

// One model table: bytes and byte count.
struct TrackTable {
    const uint8_t* bytes;
    size_t size;
};
// The six tables by pose (yaw -60 and roll -30 are mirrors of yaw +60 and roll +30).
struct TrackTables {
    TrackTable table[kPoseCount];
};

// Set-up from the given tables; the exported set-up passes the built-in ones.
int32_t InitialFaceEngine(MMemMgr memory, const TrackGeometry* geometry, VFT_FACERES* result, VFT_ENGINE* out,
                          int32_t orientationMode, int32_t scale, int32_t maxFaces, const TrackTables& tables);
// The handle's parts, or null when the handle or one of them is missing.
TrackHandle* Parts(VFT_ENGINE engine);

// ---- Smoothing, histograms, contrast -----------------------------------------------------------------

void fpvf_vfExpSmooth(VFT_FACERES* result, TrackState* state, TrackContext* ctx);
void CompactTracks(TrackState* state, TrackContext* ctx);

extern const int32_t fpvf_vfLogTab[256];
extern const uint8_t sigmoidTable[256];
void LogTransform(const VfImage* src, VfImage* dst, int32_t* table, int32_t kind);
// Log stretch of the search image in place for a dark whole-frame search; the mean luma goes to rmsLuma.
void DarkStretchSearchImage(TrackContext* ctx);

inline int32_t ColourBin(int32_t v) {
    const int32_t b = (v >> 3) / 3;
    return b > 10 ? 10 : b;
}
inline int32_t DarkBin(int32_t v) {
    const int32_t b = (v - 108) >> 2;
    return b < 0 ? 0 : (b > 9 ? 10 : b);
}

void fpvf_vfGetRectHistogram(const int32_t rect[4], int32_t* histogram, const VfImage* Y, const VfImage* U,
                             const VfImage* V);
void fpvf_vfGetRectHistogram_Darkmode(const int32_t rect[4], int32_t* histogram, const VfImage* Y, const VfImage* U,
                                      const VfImage* V);
void fpvf_vfGetRectHistogram_MONOmode(const int32_t rect[4], int32_t* histogram, const VfImage* Y, const VfImage* U,
                                      const VfImage* V);
int32_t UpdateHistogramNor(int32_t bins, int32_t ringScale, int32_t* ring, const int32_t* face);
void UpdateHistogramPro(int32_t maxRatio, int32_t bins, int32_t* ratios, int32_t* map, int32_t blend);
int32_t HistogramMaintenance(TrackContext* ctx, TrackState* state);

// ---- Coordinate transforms and region features -------------------------------------------------------

void TransformDetectionCoordinatestoImageCoordinates(int32_t x, int32_t y, int32_t size, const TrackContext* ctx,
                                                     int32_t* ox, int32_t* oy, int32_t* osize);
void TransformImageCoordinatestoDetectionCoordinates(int32_t x, int32_t y, int32_t size, const TrackContext* ctx,
                                                     int32_t* ox, int32_t* oy, int32_t* osize);
// Frame offset of the quadrant in force (right half, lower half).
void QuadrantOffset(const TrackContext* ctx, int32_t* qx, int32_t* qy);
// Band of the current level image: kLevelBorder on every side while the border flag is set, else 0.
inline int32_t LevelBand(const TrackContext* ctx) { return ctx->borderFlag != 0 ? kLevelBorder : 0; }
int32_t CandidateAgrees(const FaceCandidate* a, const FaceCandidate* b);
// Writes at most capacity positions; the count written is returned and stored in *count.
int32_t SelectScanPositions(const TrackContext* ctx, SparsePoint* out, int32_t capacity, int32_t* count,
                            const uint16_t* const tables[12], int32_t row0, int32_t row1, int32_t step, int32_t col0,
                            int32_t col1, int32_t skipSecond);
int32_t RectOverlapClass(int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2,
                         int32_t b2);
int32_t GetHistMode(const TrackContext* ctx, int32_t x, int32_t y, int32_t size);
void vfMoments_00_10_01(const VfImage* image, const TrackRect* rect, int32_t* m00, int32_t* m10, int32_t* m01);
int32_t TrackOverlapsOthers(const TrackRect* rect, const TrackState* state, int32_t own, const TrackContext* ctx);
void BackProjectColour(const TrackRect* rect, VfImage* out, const int32_t* map, const VfImage* U, const VfImage* V,
                       const VfImage* Y);
void BackProjectDark(const TrackRect* rect, VfImage* out, const int32_t* map, const VfImage* U, const VfImage* V,
                     const VfImage* Y);
void BackProjectMono(const TrackRect* rect, VfImage* out, const int32_t* map, const VfImage* U, const VfImage* V,
                     const VfImage* Y);
int32_t vfSixSeg1_feature(const int32_t* const t[12], int32_t index);
int32_t vfSixSeg1_feature_Looser(const int32_t* const t[12], int32_t index);
int32_t vfSixSeg23_feature(const int32_t* const t[12], int32_t index, int32_t type);
int32_t vfSixSeg23_feature_Looser(const int32_t* const t[12], int32_t index, int32_t type);

// ---- Association --------------------------------------------------------------------------------------

using ProgressFn = VFT_PROGRESS;
void DropTrack(TrackState* state, int32_t slot);
// Every track dropped (count 0, histogram slots free), the frame counter cleared and the output
// orientation set from the orientation mode (modes 7 to 9 keep it).
void DropAllTracks(TrackContext* ctx, TrackState* state);
// The history's previous values take the current ones, which take (cx, cy, size).
inline void PushHistory(TrackState* s, int32_t i, int32_t cx, int32_t cy, int32_t size) {
    int32_t* h = s->history + 6 * i;
    h[0] = h[1];
    h[2] = h[3];
    h[4] = h[5];
    h[1] = cx;
    h[3] = cy;
    h[5] = size;
}
int32_t GroupSeqElement(MMemMgr memory, pexlin_detect::VfSeq* hits, TrackContext* ctx, FaceCandidate* out);
int32_t GroupSeqEleandDataAssociation(MMemMgr memory, pexlin_detect::VfSeq* hits, pexlin_detect::VfSeq* merged,
                                      pexlin_detect::VfSeq* scratch, TrackContext* ctx, TrackState* state,
                                      VFT_FACERES* result, ProgressFn progress, int32_t progressValue);
int32_t AssociateCandidatesBatch(MMemMgr memory, pexlin_detect::VfSeq* hits, pexlin_detect::VfSeq* scratch,
                                 TrackState* state, TrackContext* ctx);
void PurifyFaceSeqEle(MMemMgr memory, pexlin_detect::VfSeq* list, pexlin_detect::VfSeq* scratch);
void StoreOrientationCandidates(TrackContext* ctx, int32_t k);
void ReassociateOrientationCandidates(MMemMgr memory, TrackState* state, TrackContext* ctx, int32_t k,
                                      VFT_FACERES* result);
void ReplaceTracksByPriority(pexlin_detect::VfSeq* merged, TrackState* state, TrackContext* ctx);
void fpvf_PostProcessDarkMode(TrackState* state, TrackContext* ctx);
void BuildTrackWindows(MMemMgr memory, TrackState* state, pexlin_detect::VfSeq* list, TrackContext* ctx);

// ---- Local re-search and colour following ------------------------------------------------------------

int32_t MeanShiftRelocate(TrackState* state, TrackRect* rect, int32_t* slotStore, TrackContext* ctx, int32_t i,
                          int32_t pose);
// Colour follow of one track by mean shift over its likelihood map; false when the track was dropped.
bool ColourFollowTrack(TrackState* state, TrackContext* ctx, int32_t i);
void ColourFollowTracks(TrackState* state, TrackContext* ctx);
// The cascade of a track's pose (any other value: the small-face cascade).
LUTHidSparseCascade* PoseCascade(const TrackContext* ctx, int32_t pose);
int32_t LocalCascadeSearch(MMemMgr memory, LUTHidSparseCascade* cascade, TrackState* state, TrackContext* ctx,
                           int32_t i, int32_t x, int32_t y, int32_t size, int32_t mode);
int32_t fpvf_LocalSparseFaceDetect(MMemMgr memory, TrackState* state, TrackContext* ctx,
                                   LUTHidSparseCascade* frontal, VFT_FACERES* result,
                                   pexlin_detect::VfMemStorage* storage, int32_t unused1, int32_t unused2,
                                   VFT_ABORT abort, int32_t abortValue);

// ---- Full search and pose scan -------------------------------------------------------------------------

constexpr int32_t kWorkloadBudget = 1183000;
extern const int32_t vf_workload[16];
void BuildSixSegmentCorners(const uint16_t* out[12], const VfImage* integral, int32_t t);
int32_t InTrackWindow(pexlin_detect::VfSeq* windows, int32_t position);
void RecordHitAndProbe(MMemMgr memory, const SparsePoint* q, const SparsePoint* end, LUTHidSparseCascade* cascade,
                       int32_t confidence, int32_t pose, int32_t t, TrackContext* ctx, TrackState* state,
                       VFT_FACERES* result, VFT_PROGRESS progress, int32_t progressValue);
int32_t ScanPoseCascade(MMemMgr memory, LUTHidSparseCascade* cascade, SparsePoint* block, int32_t count,
                        int32_t pose, int32_t gap, TrackContext* ctx, TrackState* state, int32_t t,
                        VFT_FACERES* result, VFT_PROGRESS progress, int32_t progressValue);
int32_t ScanScaleLadder(LUTHidSparseCascade* frontal, TrackContext* ctx, double s0, MMemMgr memory,
                        TrackState* state, VFT_FACERES* result, VFT_PROGRESS progress, int32_t progressValue);
int32_t fpvf_vfSparseDetectObjects_TwoScale(MMemMgr memory, TrackState* state, TrackContext* ctx,
                                            LUTHidSparseCascade* frontal, VFT_FACERES* result,
                                            pexlin_detect::VfMemStorage* storage, VFT_PROGRESS progress,
                                            int32_t progressValue, VFT_ABORT abort, int32_t abortValue);
int32_t fpvf_vfSparseDetectObjects_FineScale(MMemMgr memory, TrackState* state, TrackContext* ctx,
                                             LUTHidSparseCascade* frontal, VFT_FACERES* result,
                                             pexlin_detect::VfMemStorage* storage, VFT_PROGRESS progress,
                                             int32_t progressValue, VFT_ABORT abort, int32_t abortValue);

// ---- Skin masks --------------------------------------------------------------------------------------

// Skin tests of one chroma pair: true when the pair passes.
inline bool SkinFine(int32_t u, int32_t v) {
    return !(1437 * v - 183936 < 1816 * u - 232448 || 1437 * v + 587 * u <= 263296);
}
inline bool SkinZoom(int32_t u, int32_t v) {
    return !(1437 * v - 183936 < 1816 * u - 232448 || 1437 * v + 587 * u < 259072);
}
inline bool SkinMono(int32_t u, int32_t v) {
    return !(1437 * v - 183936 < 1816 * u - 232448 || 1437 * v + 587 * u < 250847);
}
inline bool SkinCoarse(int32_t u, int32_t v) { return !(40 * v - 48 * u < -480); }

void fpvf_CreateImagefineMask(const VfImage* U, const VfImage* V, VfImage* mask);
void fpvf_CreateImageMask(const VfImage* U, const VfImage* V, VfImage* mask);
void fpvf_CreateImageMonoMask(const VfImage* U, const VfImage* V, VfImage* mask);
// Skin test of the chroma zooms: groups of four with the first-byte rule, the row tail tested.
void TestSkinMaskInZoom(const VfImage* U, const VfImage* V, VfImage* mask);
// Steps 1 and 2 of the mask build (fill, track labels); true when the mask is open for new faces.
bool FillSkinMask(TrackContext* ctx, const TrackState* state);
// The test after the zoom of a finished region chroma: mono, or fine / coarse by the skin-mask phase.
void TestSkinMaskAfterZoom(TrackContext* ctx);

} // namespace pexlin_track

#endif
