// Boosted look-up-table point classifiers of the outline stages: patches of labelled faces warped
// into a stage's level frames, Haar features normalised as the runtime does, real boosting over
// 32-bin tables.
#ifndef PEXLIN_OUTLINE_LUT_TRAIN_H
#define PEXLIN_OUTLINE_LUT_TRAIN_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "kst_stage_search.h"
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
    int32_t patch = 8;                   // patch width
    int32_t height = 0;                  // patch height; 0: square
    std::vector<std::vector<uint8_t>> patches;  // width x height pixels each, row after row
    std::vector<int8_t> labels;          // +1 at the point, -1 around it
    int32_t Height() const { return height > 0 ? height : patch; }
};

struct WeakResult {
    outline_model::WeakEntry entry;
    int16_t lut[32];
};

// Real boosting of `weaks` LUT classifiers over a random pool of `pool` Haar features per round.
// LUT values are in 1/8192 of a response; seed fixes the pool. With `start`, boosting goes on from
// these scores (one per patch, in LUT units) instead of from zero; each class starts with half the
// weight. A set without positives or without negatives gives neutral (all-zero) tables.
std::vector<WeakResult> TrainLutClassifier(const PatchSet& set, int weaks, int pool, uint32_t seed,
                                           const std::vector<int64_t>* start = nullptr);

// Classifier score of one patch with the runtime's integer arithmetic (the sum of its LUT values).
int32_t ScorePatch(const std::vector<WeakResult>& weaks, const std::vector<uint8_t>& patch, int32_t side);
int32_t ScorePatch(const std::vector<WeakResult>& weaks, const std::vector<uint8_t>& patch, int32_t width,
                   int32_t height);

// A cascade whose stages add up one running score, each stage rejecting below its threshold x 8192.
struct CascadeResult {
    std::vector<WeakResult> weaks;  // all stages, in order
    std::vector<float> thresholds;  // per stage, in responses
    double positivesKept = 0;       // shares of the set's patches the whole cascade accepts
    double negativesKept = 0;
    double checkPositivesKept = 0;  // the same for the held-back patches, when given
    double checkNegativesKept = 0;
};

// Boosts the stages one after the other, each on the patches the earlier stages accept, going on
// from their running score. A stage's threshold keeps the share `keep` of the positives it sees;
// with `fixed` thresholds (one per stage) the stage's tables are shifted instead, so that the same
// positives pass at the given threshold. With `check`, the positives that count are those of these
// held-back patches (of faces the set does not hold), so that the thresholds keep that share of
// faces the tables have not seen rather than of the ones they were fitted to.
CascadeResult TrainLutCascade(const PatchSet& set, const std::vector<int>& stageWeaks, const float* fixed, double keep,
                              int pool, uint32_t seed, const PatchSet* check = nullptr);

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

// Top-left corner of the set-1 patch of a mouth cascade's positive: the position's point in the level
// frame less its offset in the patch, rounded.
void MouthPositiveCorner(int position, double px, double py, int32_t* x, int32_t* y);

// The window of set-1 corners that the three-level search scans for a mouth position at a level when
// it starts from the level-frame points `framed` (20 x y pairs in position order): around the
// position's point, or for the inner lower lip the window its outer twin passes on when it wins at
// its own positive.
kst::MouthWindow MouthScanWindow(const std::vector<double>& framed, int position, int level);

// Trains the point classifiers of the global, eye, left-eye, right-eye and mouth single-level
// stages into the LUT block and the tables (their shape models must already be in the tables).
// threads <= 4.
bool TrainPointClassifiers(const std::vector<Face>& faces, outline_model::Tables* tables, std::vector<int16_t>* luts,
                           int threads, int pool, int jitters, int negatives);

// Inner-lip gap over mouth width of an outline: below kClosedGap the mouth counts as closed, above
// kOpenGap as open; the selection cascade learns closed mouths against open ones.
constexpr float kClosedGap = 0.05f;
constexpr float kOpenGap = 0.10f;
float LipGap(const Shape& outline);

// Trains the mouth stage's three cascade sets (per level and mouth position, on the patches the
// three-level search tests around each lip point) and its selection cascade (on the 40 x 40
// reduction of the normalised mouth: closed mouths against open ones, at the positions the
// selection scans), into the LUT block and the tables. `faces` come in pairs (a face, then its
// mirror image); every fifth pair is held back from the boosting and sets the thresholds. `report`
// gets one line per cascade group.
bool TrainMouthCascades(const std::vector<Face>& faces, outline_model::Tables* tables, std::vector<int16_t>* luts,
                        int threads, int pool, int jitters, int negatives, FILE* report);

}  // namespace outline_train

#endif
