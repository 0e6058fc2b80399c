// Boosted look-up-table point classifiers of the outline stages: patches of labelled faces warped
// into a stage's level frames, Haar features normalised as the runtime does, real boosting over
// 32-bin tables.
#ifndef PEXLIN_OUTLINE_LUT_TRAIN_H
#define PEXLIN_OUTLINE_LUT_TRAIN_H

#include <stdint.h>

#include <vector>

#include "outline_model.h"
#include "shape_train.h"

namespace outline_train {

struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // row after row
};

struct Face {
    const GreyImage* image;
    Shape points;  // 95 outline points in image pixels
};

// One classifier to train: its patches (top-left corners in the level frame) and labels.
struct PatchSet {
    int32_t patch = 8;                   // square patch side
    std::vector<std::vector<uint8_t>> patches;  // patch x patch pixels each
    std::vector<int8_t> labels;          // +1 at the point, -1 around it
};

struct WeakResult {
    outline_model::WeakEntry entry;
    int16_t lut[32];
};

// Real boosting of `weaks` LUT classifiers over a random pool of `pool` Haar features per round.
// LUT values are in 1/8192 of a response; seed fixes the pool.
std::vector<WeakResult> TrainLutClassifier(const PatchSet& set, int weaks, int pool, uint32_t seed);

// Classifier score of one patch with the runtime's integer arithmetic (the sum of its LUT values).
int32_t ScorePatch(const std::vector<WeakResult>& weaks, const std::vector<uint8_t>& patch, int32_t side);

// A stage's frame: the level-0 reference shape of its points, and where a point lies relative to the
// top-left corner of its patch (the searches' offsets).
struct StageFrame {
    std::vector<int> points;  // outline indices
    Shape reference;          // level 0, 200 x 200
    int32_t patch;
    float offsetX;
    float offsetY;
    int32_t radius;           // window half-width for the negatives at level 0
};

// Patch sets of the masked points of one level: jittered similarity from the level frame onto every
// face, the level image warped from it, one positive and `negatives` window patches per jitter.
std::vector<PatchSet> CollectPatches(const StageFrame& frame, int32_t level, const std::vector<Face>& faces,
                                     const std::vector<int>& masked, int jitters, int negatives, uint32_t seed);

// Trains the point classifiers of the global, eye, left-eye, right-eye and mouth single-level
// stages into the LUT block and the tables (their shape models must already be in the tables).
// threads <= 4.
bool TrainPointClassifiers(const std::vector<Face>& faces, outline_model::Tables* tables, std::vector<int16_t>* luts,
                           int threads, int pool, int jitters, int negatives);

}  // namespace outline_train

#endif
