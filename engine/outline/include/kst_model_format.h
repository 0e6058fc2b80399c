// Layout of the outline model: the look-up-table block KST_MODEL_DATA handed to the create calls,
// and the built-in tables of the stages (feature ranges, Haar entries, eye look-up tables, mouth
// cascade thresholds, shape models) kept as one little-endian blob of sections. The runtime and the
// table library in tools/outline_model share these numbers.
#ifndef PEXLIN_KST_MODEL_FORMAT_H
#define PEXLIN_KST_MODEL_FORMAT_H

#include <stdint.h>

namespace kst {
namespace format {

constexpr int32_t kWeakPerPoint = 50;
constexpr int32_t kBins = 32;
constexpr int32_t kLutBytes = 2 * kBins;                         // one weak classifier's LUT
constexpr int32_t kPointBytes = kWeakPerPoint * kLutBytes;       // 3,200
constexpr int32_t kLevels = 3;
constexpr int32_t kMouthPoints = 20;
constexpr int32_t kMouthCascadeStages = 3;
constexpr int32_t kMouthCascadeWeaks[kMouthCascadeStages] = {5, 15, 30};
constexpr int32_t kSelectionStages = 6;
constexpr int32_t kSelectionWeaks[kSelectionStages] = {5, 15, 30, 40, 60, 70};
constexpr float kSelectionThresholds[kSelectionStages] = {-2.518971f, -1.650681f, -1.041647f,
                                                          -0.667828f, 0.365592f,  0.993978f};

// Blocks of KST_MODEL_DATA, in bytes.
constexpr uint32_t kGlobalLuts = 0;
constexpr uint32_t kLeftEyeLuts = 473600;
constexpr uint32_t kRightEyeLuts = 544000;
constexpr uint32_t kSelectionLuts = 614400;
constexpr uint32_t kSingleLuts = 628480;
constexpr uint32_t kMouthSetLuts[3] = {692480, 884480, 1076480};
constexpr uint32_t kModelDataBytes = 1268480;

// Classifier sets of the built-in tables, in blob order; each holds per weak classifier a range of
// two floats {minimum, maximum} and a Haar entry {kind, x, y, width, height}.
enum ClassifierSet {
    kSetGlobal,
    kSetEye,
    kSetLeftEye,
    kSetRightEye,
    kSetMouth1,
    kSetMouth2,
    kSetMouth3,
    kSetSelection,
    kSetSingle,
    kClassifierSetCount
};
// Weak classifiers of each set.
constexpr int32_t kSetWeaks[kClassifierSetCount] = {148 * 50, 44 * 50, 22 * 50, 22 * 50, 60 * 50,
                                                    60 * 50,  60 * 50, 220,     20 * 50};
// Patch width and height of each set's classifiers.
constexpr int32_t kSetPatch[kClassifierSetCount][2] = {{8, 8},   {10, 10}, {10, 10}, {10, 10}, {16, 16},
                                                       {16, 16}, {16, 16}, {24, 16}, {12, 12}};

// Shape models, in blob order: points and modes.
enum ShapeModelId {
    kShapeGlobal,
    kShapeEyes,
    kShapeEyeFirst,
    kShapeEyeSecond,
    kShapeLeftEye,
    kShapeRightEye,
    kShapeMouth0,
    kShapeMouth1,
    kShapeMouth2,
    kShapeMouth3,
    kShapeMouth4,
    kShapeModelCount
};
constexpr int32_t kShapePoints[kShapeModelCount] = {95, 24, 12, 12, 12, 12, 20, 12, 12, 8, 20};
constexpr int32_t kShapeModes[kShapeModelCount] = {30, 27, 16, 16, 15, 15, 20, 12, 13, 9, 17};

// Sections of the built-in tables blob: "KSTT", version, section count, then per section its id,
// its byte length and its bytes (padded to 4). Ids are the positions below.
constexpr uint32_t kTablesMagic = 0x5454534Bu;  // "KSTT" read as a little-endian word
constexpr uint32_t kTablesVersion = 1;
enum SectionId : uint32_t {
    kSectionClassifiers = 0,                                        // + set: ranges then Haar entries
    kSectionEyeLuts = kSectionClassifiers + kClassifierSetCount,    // 44 x 50 LUTs of 32 int16
    kSectionMouthThresholds,                                        // 3 sets x 60 cascades x 3 floats
    kSectionShapes,                                                 // + model: mean, eigenvalues, eigenvectors
    kSectionCount = kSectionShapes + kShapeModelCount
};

constexpr uint32_t Padded4(uint32_t n) { return (n + 3u) & ~3u; }

constexpr uint32_t ClassifierSectionBytes(int set) {
    return static_cast<uint32_t>(kSetWeaks[set]) * 8u + Padded4(static_cast<uint32_t>(kSetWeaks[set]) * 5u);
}
constexpr uint32_t ShapeSectionBytes(int model) {
    const uint32_t n = static_cast<uint32_t>(kShapePoints[model]), m = static_cast<uint32_t>(kShapeModes[model]);
    return 4u * (2u * n + m + 2u * n * m);
}
constexpr uint32_t kEyeLutBytes = 44u * 50u * static_cast<uint32_t>(kLutBytes);
constexpr uint32_t kMouthThresholdBytes = 3u * 60u * 3u * 4u;

constexpr uint32_t SectionBytes(uint32_t id) {
    return id < kSectionEyeLuts          ? ClassifierSectionBytes(static_cast<int>(id))
           : id == kSectionEyeLuts       ? kEyeLutBytes
           : id == kSectionMouthThresholds ? kMouthThresholdBytes
                                         : ShapeSectionBytes(static_cast<int>(id - kSectionShapes));
}

}  // namespace format
}  // namespace kst

#endif
