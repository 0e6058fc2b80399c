// Outline stages as created from the model: the handle record, the built-in tables and the
// create and release of the five stages.
#ifndef PEXLIN_KST_MODEL_H
#define PEXLIN_KST_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "kst.h"
#include "kst_lut_classifier.h"
#include "kst_model_format.h"
#include "kst_shape_model.h"

namespace kst {

enum StageKind { kStageGlobal, kStageEye, kStageLeftEye, kStageRightEye, kStageMouth, kStageKindCount };

// The built-in tables as views into their blob (little-endian, read with byte copies).
struct KstTables {
    const uint8_t* ranges[format::kClassifierSetCount];  // 2 floats per weak classifier
    const uint8_t* haar[format::kClassifierSetCount];    // 5 bytes per weak classifier
    const uint8_t* eyeLuts;
    const uint8_t* mouthThresholds;                      // [set][cascade][stage] floats
    const uint8_t* shapes[format::kShapeModelCount];     // mean, eigenvalues, eigenvectors
};

enum class TablesStatus { kOk, kTruncated, kBadHeader, kBadSection, kBadEntry, kTrailingBytes };

// Checks a blob (every section in order and of its exact size, every Haar entry inside its patch,
// every float finite) and fills the views.
TablesStatus ParseTables(const uint8_t* bytes, size_t size, KstTables* out);
// The tables built into the library, or null while none are (or they do not parse).
const KstTables* BuiltInTables();

// Points of a stage (counted from its first outline point) searched and classified at a level;
// the mouth's are those of its cascade sets.
bool PointMasked(StageKind kind, int32_t level, int32_t position);
int32_t StagePoints(StageKind kind);

struct PyramidLevel {
    ImageChar* image;
    ImageInt* sum;
    ImageInt* squares;
};

struct KstStage {
    int32_t kind;
    uint8_t* storage;        // every classifier list (for the mouth: the cascades)
    uint8_t* singleStorage;  // mouth: the single-level classifiers
    LutListRT* lists[format::kLevels][KST_POINT_COUNT];  // per level and stage point; null where unmasked
    PyramidLevel levels[format::kLevels];                // 200, 100, 50 pixels square
    ShapeModel* models[5];
    int32_t modelCount;
    Shape2D* shapes[4];
    int32_t shapeCount;
    Shape2DSet* meanSets[2];  // the reference model's mean scaled by 1, 1/2, 1/4 (mouth: and the fifth mean)
    KST_CONFIG* configs[2];   // mouth: cascade path, single-level path
    // Mouth only.
    LutCascadeRT cascades[3][format::kLevels][format::kMouthPoints];
    LutCascadeRT selection;
    LutListRT* single[format::kMouthPoints];
    PyramidLevel further;  // one more 200 x 200 image with its integrals
    // Grey image of the whole work image, kept by a search for its duration only.
    ImageChar* searchImage;
};

// A stage built from the LUT block (modelBytes long; refused when shorter than the block) and the
// tables. Null for missing data or memory; nothing stays allocated then.
KstStage* CreateStage(StageKind kind, MMemMgr manager, const KST_MODEL_DATA* model, size_t modelBytes,
                      const KstTables* tables);
void ReleaseStage(KstStage** stage, MMemMgr manager);

// Classifier lists (cascades count once) a stage holds.
int32_t ClassifierCount(const KstStage* stage);

}  // namespace kst

#endif
