// Per-feature settings inside the integrator: the full record of all 24 features, its conversion
// to and from the public FaceParam, the merge of new settings and the restriction of a face's
// features by its points.
#ifndef PEXLIN_VNR_FEATURE_PARAMS_H
#define PEXLIN_VNR_FEATURE_PARAMS_H

#include "pexlin_types.h"
#include "vnr.h"

namespace vnr {

// All 24 features: each status word followed by its values, in feature order (94 words on ARMv7).
struct FeatureParam {
    uint32_t deblemishStatus;            // 0
    uint32_t eyeBrightStatus;            // 1
    int32_t eyeBrightLevel;              // 2
    uint32_t depouchStatus;              // 3
    uint32_t teethWhiteStatus;           // 4
    int32_t teethWhiteLevel;             // 5
    uint32_t removeShineStatus;          // 6
    int32_t removeShineLevel;            // 7
    uint32_t skinSoftenStatus;           // 8
    int32_t skinSoftenLevel;             // 9
    uint32_t skinBrightStatus;           // 10
    int32_t skinBrightLevel;             // 11
    uint32_t foundationStatus;           // 12
    int32_t foundationColor;             // 13
    int32_t foundationLevel;             // 14
    uint32_t skinColorStatus;            // 15
    int32_t skinColorLevel;              // 16
    const VTS_TEMPLATE* skinColorTemplate;  // 17
    uint32_t eyeBrowStatus;              // 18
    int32_t eyeBrowThickness;            // 19
    int32_t eyeBrowDarken;               // 20
    int32_t eyeBrowColor;                // 21
    const VTS_TEMPLATE* eyeBrowTemplate; // 22
    uint32_t eyeColorStatus;             // 23
    int32_t eyeColorLevel;               // 24
    int32_t eyeColor;                    // 25
    const VTS_TEMPLATE* eyeColorTemplate;   // 26
    uint32_t contactLenStatus;           // 27
    int32_t contactLenLevel;             // 28
    const VTS_TEMPLATE* contactLenTemplate; // 29
    uint32_t catchLightStatus;           // 30
    int32_t catchLightLevel;             // 31
    const VTS_TEMPLATE* catchLightTemplate; // 32
    uint32_t eyeLinerStatus;             // 33
    int32_t eyeLinerLevel;               // 34
    int32_t eyeLinerColor;               // 35
    const VTS_TEMPLATE* eyeLinerUpperTemplate; // 36
    uint32_t eyeLowerLinerStatus;        // 37
    const VTS_TEMPLATE* eyeLinerLowerTemplate; // 38
    uint32_t eyeShadowStatus;            // 39
    int32_t eyeShadowLevels[4];          // 40..43
    int32_t eyeShadowLevelCount;         // 44
    int32_t eyeShadowColors[4];          // 45..48
    int32_t eyeShadowColorCount;         // 49
    const VTS_TEMPLATE* eyeShadowTemplate;  // 50
    int32_t eyeShadowColorValues[5];     // 51..55, taken by colour index
    int32_t eyeShadowExtra[3];           // 56..58
    uint32_t eyeLashStatus;              // 59
    int32_t eyeLashLevel;                // 60
    int32_t eyeLashColor;                // 61
    const VTS_TEMPLATE* eyeLashUpperTemplate;  // 62
    uint32_t eyeLowerLashStatus;         // 63
    const VTS_TEMPLATE* eyeLashLowerTemplate;  // 64
    uint32_t blushStatus;                // 65
    int32_t blushLevels[4];              // 66..69
    int32_t blushLevelCount;             // 70
    int32_t blushColors[4];              // 71..74
    int32_t blushColorCount;             // 75
    const VTS_TEMPLATE* blushTemplate;   // 76
    uint32_t lipstickStatus;             // 77
    int32_t lipstickLevel;               // 78
    int32_t lipstickGloss;               // 79
    int32_t lipstickColor;               // 80
    uint32_t lipTattoosStatus;           // 81
    int32_t lipTattoosLevel;             // 82
    const VTS_TEMPLATE* lipTattoosTemplate; // 83
    uint32_t noseHighlightStatus;        // 84
    int32_t noseHighlightLevel;          // 85
    uint32_t eyeEnlargeStatus;           // 86
    int32_t eyeEnlargeLevel;             // 87
    uint32_t smileDefineStatus;          // 88
    int32_t smileDefineLevel;            // 89
    uint32_t cheekLiftStatus;            // 90
    int32_t cheekLiftLevel;              // 91
    uint32_t slenderFaceStatus;          // 92
    int32_t slenderFaceLevel;            // 93
};

#if defined(__arm__) && !defined(__aarch64__)
static_assert(sizeof(FeatureParam) == 376, "feature record layout");
#endif

// Status words in feature order (the lower liner after the liner, the lower lash after the lash).
enum FeatureId {
    eDeblemish,
    eEyeBright,
    eDepouch,
    eTeethWhite,
    eRemoveShine,
    eSkinSoften,
    eSkinBright,
    eFoundation,
    eSkinColor,
    eEyeBrow,
    eEyeColor,
    eContactLen,
    eCatchLight,
    eEyeLiner,
    eEyeLowerLiner,
    eEyeShadow,
    eEyeLash,
    eEyeLowerLash,
    eBlush,
    eLipstick,
    eLipTattoos,
    eNoseHighlight,
    eEyeEnlargment,
    eSmileDefine,
    eCheekLift,
    eSlenderFace,
    kFeatureStatusCount
};

struct FeatureInfo {
    int32_t number;          // 1..24; the lower liner and lash share the number before them
    const char* identifier;  // as printed
    uint32_t FeatureParam::*status;
};

// The status words in feature order.
extern const FeatureInfo kFeatures[kFeatureStatusCount];

// Number of counted entries (levels, colours) the four-entry arrays can hold.
constexpr int32_t kMaxMultiValues = 4;

// Nibble of face (0..7) in a status word; 0 for a face outside 0..7.
uint32_t StatusOf(uint32_t word, int32_t face);
// Status word with face's nibble replaced; a face outside 0..7 leaves the word as it is.
uint32_t WithStatus(uint32_t word, int32_t face, uint32_t status);
inline bool FeatureEnabled(uint32_t word, int32_t face) { return StatusOf(word, face) == VNR_STATUS_ENABLED; }

void _FaceParamToFeature(const FaceParam* source, FeatureParam* target);
void _FeatureToFaceParam(const FeatureParam* source, FaceParam* target);
// A FeatureParam of zeros with the words of source in their places.
FeatureParam FeatureFromFaceParam(const FaceParam& source);

// Applies face's nibble of newStatus to *current by the status rules and prints its line.
void _StatusUpdate(int32_t number, uint32_t* current, uint32_t newStatus, int32_t face, const char* identifier);

// Merges the statuses and values of update into current for faces first..first+count-1 (faces
// outside 0..7 are skipped) and prints the final settings.
void MergeFeatureParams(FeatureParam* current, const FeatureParam& update, int32_t first, int32_t count);
void PrintFinalParams(const FeatureParam& params);

// FaceParam form of the merge; always 0.
int32_t _ParamUpdate(FaceParam* current, const FaceParam* update, int32_t first, int32_t count);

// Lowers the statuses of the features face cannot carry, by its point count and its nibble of the
// face flags (bit 2: no valid points; bits 0 and 1: eyes unusable). A face outside 0..7 is refused.
void RestrictFeatures(const OutlinePoints outlines[VNR_MAX_FACES], uint32_t faceFlags, FeatureParam* params,
                      int32_t face);
void _RestrictFaceFeatures(const OutlinePoints outlines[VNR_MAX_FACES], uint32_t faceFlags, FaceParam* settings,
                           int32_t face);

}  // namespace vnr

#endif
