// Stage-by-stage training of a Haar look-up-table cascade: boosted confidence-rated 48-bin weak
// classifiers over rectangle features of the eleven kinds, negatives mined from face-free photographs.
#ifndef PEXLIN_HAAR_TRAINER_H
#define PEXLIN_HAAR_TRAINER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "haar_tables.h"
#include "sparse_tables.h"
#include "train_data.h"

namespace train {

// Features of every stage and how many of them are of kind 1 and of kind 5 (the byte sizes of a
// base and its mirror fix both totals); the other features take any of the other nine kinds.
struct HaarStructure {
    std::vector<int32_t> features;
    std::vector<int32_t> kind1, kind5;
};
HaarStructure HaarBuiltinStructure(haar_tables::Builtin base);

struct HaarConfig {
    HaarStructure structure;
    std::vector<std::string> negatives; // image paths
    int32_t maxPositives = 12000;
    int32_t negativesPerStage = 12000;
    int32_t candidates = 1500; // random features per round
    double hitRate = 0.997;
    uint64_t seed = 1;
    int32_t threads = 4;
    int32_t tag = 0;
    std::string workDir; // stages.bin: the stages done so far
    // Negatives as verification sees them: windows that the first gateStages stages of a sparse
    // table accept, in the four quarter turns of each negative image and their mirrors. They make
    // up gateShare of each stage's negatives; plain mining fills the rest.
    sparse_tables::Table gate;
    int32_t gateStages = 0; // 0: no gate
    double gateShare = 0.75;
    // Faces a quarter turn, a half turn or three quarters away from upright (AddTurnedFaces): from
    // stage turnedFrom on, those the cascade still accepts make up at most turnedShare of a stage's
    // negatives, so that the four scan orientations do not read a face as a face turned sideways.
    double turnedShare = 0.1;
    int32_t turnedFrom = 0;
    // Photographs of upright faces (with the gate): windows that the gate accepts in their quarter,
    // half and three-quarter turns and the mirrors of those, never upright. From stage turnedFrom on
    // they make up facePhotoShare of each stage's negatives: faces in their surroundings, turned, as
    // the scan's other orientations read them.
    std::vector<std::string> facePhotos;
    double facePhotoShare = 0.2;
    // Gated windows as verification reads them: for every window the gate accepts, the windows of
    // 0.69 to 1.41 times its side (the five window scales of a verification crop) about centres up to
    // a quarter of that side away, in place of the accepted window itself.
    bool verifyView = false;
};

// Where mined negatives come from: the face-free photographs upright, the same in every turn and
// mirror through the gate, or the face photographs turned away from upright through the gate.
enum class MineFrom { kPlain, kGated, kFacePhotos };

class HaarTrainer {
public:
    HaarTrainer(HaarConfig config, const SampleSet& positives);
    bool Resume(std::string* error);
    // Windows of turned faces (AddQuarterTurns, MakeTurnedFaces) join the turned-face negatives.
    void AddTurnedFaces(const SampleSet& turned);
    size_t TurnedFaces() const { return turned_.size(); }
    bool Done() const { return table_.stages.size() == config_.structure.features.size(); }
    bool TrainStage(std::string* error);
    // The table's features kept, each stage's threshold set again, stage after stage, so that the
    // hit rate of the positives the stages before it accept (at most maxPositives) pass it: the rule
    // a trained stage's threshold follows. False when the table does not have the structure.
    bool Recalibrate(const haar_tables::Table& table, double hitRate, std::string* error);
    // Share of the positives that every stage accepts.
    double PositivesAccepted() const;
    const haar_tables::Table& Table() const { return table_; }

    // A 20 x 20 window: its integral image (21 x 21) and inverse norm.
    struct Window {
        std::vector<uint8_t> grey;
        std::vector<int64_t> integral;
        int32_t inv = 0;
    };

    // Windows of the negative images (every scale) that stages 0 to stages - 1 accept; gated: also
    // the gate's stages, over every turn and mirror of the images (MineFrom).
    void Mine(size_t need, uint64_t stageSeed, size_t stages, MineFrom from, std::vector<Window>* out) const;

private:
    bool Accepts(const Window& w, size_t stages) const;
    // *out replaced by Mine's windows, with the fallback to fewer stages; returns the stages they passed.
    size_t Fill(size_t need, uint64_t stageSeed, MineFrom from, std::vector<Window>* out) const;
    HaarConfig config_;
    std::vector<Window> positives_;
    std::vector<Window> turned_;
    haar_tables::Table table_;
};

} // namespace train

#endif
