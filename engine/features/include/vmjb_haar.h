// Compact Haar cascades of the nose, mouth and face searches: the loaded cascade block, per-scale
// binding to integral images, window evaluation, the multi-scale detector and the object choice.
// Internal (namespace pexlin_features).
#ifndef PEXLIN_VMJB_HAAR_H
#define PEXLIN_VMJB_HAAR_H

#include "vmjb_filters.h"
#include "vmjb_toolkit.h"

namespace pexlin_features {

constexpr int32_t kVmjbCascadeTag = 160;
// Stage sums must reach the stage threshold less this margin (0.0001 in Q40).
constexpr int64_t kVmjbStageEpsilon = 109951163;
// Bytes per part of the table's loaded-size word: header, stage record, stump (classifier and parts).
constexpr uint32_t kVmjbLoadedHeader = 160;
constexpr uint32_t kVmjbLoadedStage = 24;
constexpr uint32_t kVmjbLoadedStump = 144;

struct VmjbHaarRect {
    uint8_t x;
    uint8_t y;
    uint8_t width;
    uint8_t height;
    int32_t weight;  // weight code of the table (2 or 3; 255 for the first rectangle)
};

struct VmjbHaarFeature {
    int32_t tilted;
    VmjbHaarRect rect[3];
};

struct VmjbScaledRect {
    const int32_t* p0;  // top-left, top-right, bottom-left, bottom-right corners in the sum integral
    const int32_t* p1;
    const int32_t* p2;
    const int32_t* p3;
    int32_t weight;
};

struct VmjbScaledFeature {
    VmjbScaledRect rect[3];  // a null p0 of the third marks a two-rectangle feature
};

// Two Q40 leaves (kept as four words, the table's byte order), children, Q31 node threshold,
// the feature and its scaled form.
struct VmjbClassifierParts {
    int32_t leaves[4];
    int32_t left;
    int32_t right;
    int32_t threshold;
    VmjbHaarFeature feature;
    VmjbScaledFeature scaled;
};

struct VmjbHaarClassifier {
    int32_t count;  // 1
    VmjbHaarFeature* feature;
    VmjbScaledFeature* scaled;
    int32_t* leaves;
    int32_t* threshold;
    int32_t* left;
    int32_t* right;
};

struct VmjbHaarStage {
    int64_t threshold;  // Q40
    int32_t count;
    VmjbHaarClassifier* classifiers;
    int32_t twoRects;  // every feature of the stage has two rectangles
    int32_t reserved;
};

struct VmjbHidHaarCascade {
    int32_t tag;  // kVmjbCascadeTag
    int32_t stageCount;
    int32_t setUp;
    int32_t zero;
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t scaledWidth;
    int32_t scaledHeight;
    double scale;
    int64_t varianceArea;
    VmjbHaarStage* stages;
    VfMat sum;
    VfMat sum2;
    VfMat sqsum;
    const int32_t* sqCorner[4];
    const int32_t* sumCorner[4];
    int32_t reserved;  // first stage bound at the current scale
};

#if defined(__arm__) && !defined(__aarch64__)
static_assert(sizeof(VmjbHidHaarCascade) == 160, "cascade header layout");
static_assert(sizeof(VmjbHaarStage) == 24, "cascade stage layout");
static_assert(sizeof(VmjbHaarClassifier) == 28, "cascade classifier layout");
static_assert(sizeof(VmjbClassifierParts) == 116, "cascade classifier parts layout");
#endif

// Loads a table of tableBytes bytes; null when it is truncated, malformed, when its size word is too
// small for its content, or without memory.
// A table's stages and the sum of each stage's largest leaves are bounded (2^62), so that a stage sum
// cannot overflow.
VmjbHidHaarCascade* vmjb_LoadHidCascade(MMemMgr memory, const uint8_t* table, uint32_t tableBytes);
// A table's size word (its first four bytes; 0 for null): an upper bound of the bytes of a valid table,
// for tables handed over without their length.
uint32_t vmjb_HidCascadeSizeWord(const uint8_t* table);
void vmjb_vfReleaseHidHaarClassifierCascade(VmjbHidHaarCascade** cascade, MMemMgr memory);
// Binds the sum and squared-sum integrals ((w + 1) x (h + 1), signed 32-bit) at a scale and prepares
// the stages from firstStage on.
void vmjb_SetImagesForHaarClassifierCascade(VmjbHidHaarCascade* cascade, const VfImage* sum, const VfImage* sqsum,
                                            double scale, int32_t firstStage);
// 1 passed every stage from startStage on, -s rejected at stage s, -1 flat (or outside the image).
int32_t vmjb_RunHaarClassifierCascade(VmjbHidHaarCascade* cascade, int32_t x, int32_t y, int32_t startStage);
uint32_t vmjb_vfSqrt64(uint32_t low, uint32_t high);
// Variance norm of the window at (x, y) (Q20); false for a flat window.
bool vmjb_WindowNorm(const VmjbHidHaarCascade* cascade, int32_t x, int32_t y, int32_t* norm);
// The sum of the stage's leaves for the window at element offset `offset`, given the window norm.
int64_t vmjb_StageSum(const VmjbHaarStage* stage, ptrdiff_t offset, int32_t norm);

// ---- Detector --------------------------------------------------------------------------------------

struct VmjbHaarObject {
    int64_t confidence;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t neighbours;
};

typedef int32_t (*VmjbProgress)(int32_t done, int32_t reserved, void* user);

int32_t vmjb_SimilarRects(const void* a, const void* b, void* user);
constexpr int32_t kVmjbMaxScales = 256;
// Scales of one sweep of a search (sweep 0 the first, 1 the finer second sweep of the face and
// index-1 searches); for the face search progressScales receives the count k of its progress rule.
int32_t vmjb_HaarSweep(int32_t index, int32_t windowWidth, int32_t width, int32_t height, double step, int32_t sweep,
                       double* scales, int32_t capacity, int32_t* progressScales);
// Means of the similar groups of `hits` (at least 2 members when there are more than two groups and
// one of them has two) into `grouped`; false when the group table cannot be made.
bool vmjb_GroupHits(MMemMgr memory, VfSeq* hits, VfMemStorage* storage, VfSeq* grouped);
// Clusters groups whose corners lie closer than a fifth of their summed widths (even part).
void vmjb_MergeNearbyGroups(MMemMgr memory, VfSeq* grouped, VfSeq* result);
VfSeq* vmjb_vfHaarDetectObjects(MMemMgr memory, const VfImage* image, const VfImage* mask,
                                VmjbHidHaarCascade* cascade, VfMemStorage* storage, double scaleStep, int32_t index,
                                int32_t* passed, VmjbProgress progress, void* user, int32_t progressArg);

// ---- Object choice and mouth-band filters ----------------------------------------------------------

extern const double kVmjbScaleSteps[4];
// Rectangle 0 the largest confidence (face search), else the two records with most neighbours;
// the number written.
int32_t vmjb_ChooseBest(VfSeq* objects, int32_t index, int32_t rects[8]);
int32_t vmjb_DetectBest(MMemMgr memory, const VfImage* image, const VfImage* mask, VmjbHidHaarCascade* cascade,
                        int32_t rects[8], int32_t index, VmjbProgress progress, void* user, int32_t progressArg);
void vmjb_MouthBandResponse(const VfImage* in, VfImage* out, VfMemManager* arena, int32_t a);
void vfThresholdBrightest10(const VfImage* in, VfImage* out, VfMemManager* arena);

}  // namespace pexlin_features

#endif
