// Stage-by-stage training of a sparse point-difference cascade: boosted confidence-rated look-up
// weak classifiers over k + k point differences, negatives mined from face-free photographs.
#ifndef PEXLIN_TRAINER_H
#define PEXLIN_TRAINER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sparse_tables.h"
#include "train_data.h"

namespace train {

// Features and point words of every stage. A stage's word count fixes how many points its features
// take in all (a feature of k + k points takes k words); -1 leaves it free.
struct Structure {
    std::vector<int32_t> features;
    std::vector<int32_t> words;
    bool frontalOpening = false; // stage 0 holds one 2 + 2 and two 4 + 4 features
};
// A built-in table's structure: its word total spread over the stages in proportion to their features.
Structure BuiltinStructure(sparse_tables::Builtin id);
Structure FreeStructure(const std::vector<int32_t>& features);

struct Config {
    Structure structure;
    std::vector<std::string> negatives; // image paths
    // Each negative image is also mined in its variants 1 to photoVariants - 1 (quarter turns and
    // mirrors, grey_image::QuarterTurn): 1 or 8. The turned scans read such windows.
    int32_t photoVariants = 1;
    // Photographs of upright faces, mined beside the negatives in their six variants turned away from
    // upright only (quarter, half and three-quarter turns and their mirrors): faces in their
    // surroundings as the turned scans read them.
    std::vector<std::string> facePhotos;
    int32_t maxPositives = 12000;       // per stage, from the positives the cascade still accepts
    int32_t negativesPerStage = 12000;
    int32_t candidates = 1500;          // random features per round, before local refinement
    double hitRate = 0.997;             // positives each stage keeps
    uint64_t seed = 1;
    int32_t threads = 4;
    int32_t tag = 0;
    std::string workDir;                // stages.bin: the stages done so far
    // Face-part and turned-face windows (MakePartNegatives, MakeTurnedFaces): those the cascade so
    // far accepts make up to this share of each stage's negatives, the mined windows the rest.
    SampleSet partNegatives;
    double partShare = 0;
    // Windows behind the whole detector's false faces, as this table reads them (MineDetector): those
    // the cascade so far accepts make up to this share of each stage's negatives, beside the above.
    SampleSet detectorNegatives;
    double detectorShare = 0;
    // When the work folder holds no stages yet: the first warmStages stages of warmStart (a table of
    // the same structure) are taken as they are, and training goes on after them.
    sparse_tables::Table warmStart;
    size_t warmStages = 0;
};

// Response scale: a response of 4096 is a confidence of 1.
constexpr double kResponseScale = 4096.0;

class Trainer {
public:
    Trainer(Config config, SampleSet positives);
    // Takes up the stages written in the work folder, if any.
    bool Resume(std::string* error);
    bool Done() const { return table_.stages.size() == config_.structure.features.size(); }
    // Trains the next stage and writes the work folder's table.
    bool TrainStage(std::string* error);
    const sparse_tables::Table& Table() const { return table_; }
    // Up to `most` of the part windows that every stage so far accepts, taken in turn from a place
    // that the stage seed picks.
    void PickParts(size_t most, uint64_t stageSeed, SampleSet* out, size_t* accepted) const;
    // The same over the detector's windows.
    void PickDetector(size_t most, uint64_t stageSeed, SampleSet* out, size_t* accepted) const;
    // Windows of the negative images (scanned at every scale) that every stage so far accepts.
    void Mine(size_t need, uint64_t stageSeed, SampleSet* out, double* acceptRate) const;

private:
    bool WarmStart(std::string* error);
    void PickFrom(const SampleSet& pool, uint64_t salt, size_t most, uint64_t stageSeed, SampleSet* out,
                  size_t* accepted) const;
    // Windows that stages 0 to stages - 1 accept.
    void MineDepth(size_t need, uint64_t stageSeed, int32_t stages, SampleSet* out, double* acceptRate) const;
    Config config_;
    SampleSet positives_;
    sparse_tables::Table table_;
};

} // namespace train

#endif
