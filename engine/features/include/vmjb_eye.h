// Eye look-up-table cascade (48-bin weak classifiers on rectangle features at three scales) and the
// window sampling of the eye-centre engine. Internal (namespace pexlin_features).
#ifndef PEXLIN_VMJB_EYE_H
#define PEXLIN_VMJB_EYE_H

#include "vmjb.h"
#include "vmjb_toolkit.h"

namespace pexlin_features {

constexpr int32_t kEclKinds = 11;
constexpr int32_t kEclBins = 48;
constexpr int32_t kEclStageHeadBytes = 52;
constexpr int32_t kEclWeakBytes = 208;
constexpr int32_t kEclWeakBytesKind5 = 212;
constexpr int32_t kEclMaxRects = 5;
constexpr double kEclSmallestScale = 1.520875;

extern const int32_t JORVATH_ecl_vfSquareRootTable[292];

// One rectangle of a scaled feature: element offset of its top-left corner in the sum image (window at
// the origin), width, height times the row length, and its weight in the feature value.
struct EclRect {
    int32_t offset;
    int32_t dx;
    int32_t dy;
    int32_t weight;
};

struct EclScaledFeature {
    int32_t count;
    EclRect rect[kEclMaxRects];
};

struct EclStage {
    int32_t thresholdMinus1;
    int32_t count;
    int32_t kinds[kEclKinds];
    int32_t threshold;
    uint8_t* rects;                 // 12 bytes per weak: r1, r2, r3 as {x, y, w, h}
    EclScaledFeature** perScale;    // per scale index, one feature per weak
    int32_t* bins;                  // per weak: bin offset in use, bin factor
    int32_t* luts;                  // per weak: 48 confidences
};

struct EclLUTHidCascade {
    int32_t stageCount;  // stages evaluated (never more than loaded)
    int32_t scaleCount;
    int32_t windowWidth;
    int32_t windowHeight;
    int64_t* areas;      // per scale index, largest scale first
    EclStage* stages;
    VfMat sum;
    VfMat sqsum;
    const int32_t* sqCorner[4];
    const int32_t* sumCorner[4];
    int32_t loadedStages;
    double* scales;      // per scale index
    int32_t* extent;     // per scale index: furthest column and row a feature reads
};

struct EclCandidate {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t zero;
    int32_t confidence;
};

struct EclObject {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t neighbours;
    int32_t confidence;
};

// Loads an eye table of tableBytes bytes for scaleCount scales; null for a truncated or malformed
// table (kind-6 records need equal widths, kind-7 records unequal ones) or without memory. The block
// is given back with JORVATH_ecl_ReleaseLUTHidCascade.
EclLUTHidCascade* JORVATH_ecl_LoadLUTHidCascade(MMemMgr memory, const uint8_t* table, uint32_t tableBytes,
                                                int32_t scaleCount, int32_t type);
void JORVATH_ecl_ReleaseLUTHidCascade(EclLUTHidCascade** cascade, MMemMgr memory);
// Feature value of one weak classifier's scaled feature at element offset o of the sum image.
int32_t JORVATH_ecl_FeatureValue(const EclScaledFeature& f, const int32_t* sum, ptrdiff_t o);
// Binds the sum and squared-sum integrals (rows of exactly width + 1 elements) and fills the feature
// offsets of every stage and scale; then the variance window of one scale index.
void JORVATH_ecl_BindImages(EclLUTHidCascade* cascade, const VfImage* sum, const VfImage* sqsum);
void JORVATH_ecl_BindScale(EclLUTHidCascade* cascade, int32_t scaleIndex);
int32_t JORVATH_ecl_RunStages(EclLUTHidCascade* cascade, int32_t x, int32_t y, int32_t scaleIndex,
                              int32_t* confidence);
VfSeq* JORVATH_ecl_HaarDetectObjects(const VfImage* image, EclLUTHidCascade* cascade, VfMemStorage* storage,
                                     MMemMgr memory, int32_t minNeighbours);
int32_t JORVATH_ecl_SimilarRects(const void* first, const void* second, void* user);
uint32_t JORVATH_ecl_vfSqrt_32(uint32_t value);
// Square root of a window variance: the table below 2^31, exact above.
uint32_t JORVATH_ecl_VarianceRoot(int64_t var);

// Bilinear 16.16 sampling of a source box into an 8-bit window; 3 when the format is not sampled.
int32_t JORVATH_ecl_SampleWindow(const __tag_VSVL_OFFSCREEN* image, VfImage* window, int32_t x, int32_t y,
                                 int32_t width, int32_t height, int32_t mirror, int32_t orientation);

// The engine start with a given eye table (tests and tools; the exported start looks the built-in
// table up by name).
int32_t vmjb_InitialEngineWithTable(MMemMgr memory, const uint8_t* table, uint32_t tableBytes,
                                    VS_JORVATH_ENGINE* engine);
// Eye table name among the built-in models.
extern const char kVmjbEyeModelName[];

}  // namespace pexlin_features

#endif
