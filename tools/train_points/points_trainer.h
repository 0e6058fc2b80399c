// Stage-by-stage training of the feature-point cascades: compact Haar stumps (face, nose and mouth
// tables) and the eye look-up-table cascade, each with the stage and classifier structure fixed in
// advance, negatives mined stage by stage from a source of windows.
#ifndef PEXLIN_POINTS_TRAINER_H
#define PEXLIN_POINTS_TRAINER_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "feature_tables.h"

namespace points_train {

namespace ft = feature_tables;

enum class Format { kHaar, kEye };

// The structure a trained table must have.
struct TableShape {
    std::string name;
    Format format = Format::kHaar;
    int32_t width = 0, height = 0;
    std::vector<int32_t> stumps;       // compact Haar: stumps per stage
    std::vector<int32_t> threeRects;   // compact Haar: of them, stumps with three rectangles
    std::vector<std::vector<int32_t>> kinds;  // eye: weak counts of kinds 1..11 per stage
    std::vector<int32_t> thresholds;   // eye: the stage thresholds
    size_t Stages() const { return format == Format::kHaar ? stumps.size() : kinds.size(); }
};
// vfFaceModel, vfNoseModel, vfMouthModel or cascade_open_eye_jorvath; false for another name.
bool BuiltinShape(const std::string& name, TableShape* out);

// Eye samples are scanned at this many scales; a sample of scale index k is a square patch of
// EyePatchSide(k) pixels whose window of EyeWindowSide(k) pixels starts at its top-left corner.
constexpr int32_t kEyeScales = 3;
int32_t EyeWindowSide(int32_t k);
int32_t EyePatchSide(int32_t k);
// Pixels of a patch: width x height of the table for compact Haar, EyePatchSide(k) squared for the eye.
int32_t PatchWidth(const TableShape& shape, int32_t k);
int32_t PatchHeight(const TableShape& shape, int32_t k);

// One training window: its integral images, its scale index (eye) and its norm (the compact Haar
// window's Q20 deviation, or the eye window's 2^28 / deviation).
struct Sample {
    ft::Integral in;
    int32_t k = 0;
    int32_t norm = 0;
};
// False when the window is flat (the cascade rejects it before any stage).
bool MakeSample(const TableShape& shape, const uint8_t* pixels, int32_t k, Sample* out);

// A negative patch for a start pixel: fills PatchWidth x PatchHeight pixels for scale index k; false when
// the start pixel gives no patch.
using NegativeSource = std::function<bool(uint64_t seed, int32_t k, std::vector<uint8_t>* pixels)>;

struct Config {
    TableShape shape;
    int32_t negativesPerStage = 8000;
    int32_t maxPositives = 12000;
    int32_t candidates = 2000;   // random features per round
    double hitRate = 0.995;      // positives each stage keeps
    uint64_t maxTries = 20000000;  // negative patches drawn per stage at most
    uint64_t seed = 1;
    int32_t threads = 2;
    std::string workDir;         // stages.bin: the table of the stages done so far
    bool quiet = false;
};

class Trainer {
public:
    Trainer(Config config, std::vector<Sample> positives, NegativeSource negatives);
    // Takes up the stages written in the work folder, if any.
    bool Resume(std::string* error);
    size_t StagesDone() const;
    bool Done() const { return StagesDone() == config_.shape.Stages(); }
    bool TrainStage(std::string* error);
    // The table so far in its byte format.
    std::vector<uint8_t> Bytes() const;
    // 1 when every stage so far accepts the sample.
    bool Accepts(const Sample& s, size_t stages) const;
    const ft::HaarTable& Haar() const { return haar_; }
    const ft::EyeTable& Eye() const { return eye_; }

private:
    void Mine(size_t need, uint64_t stageSeed, size_t depth, std::vector<Sample>* out, double* rate) const;
    bool TrainHaarStage(const std::vector<Sample>* sets, uint64_t stageSeed, std::string* error);
    bool TrainEyeStage(const std::vector<Sample>* sets, uint64_t stageSeed, std::string* error);
    Config config_;
    std::vector<Sample> positives_;
    NegativeSource negatives_;
    ft::HaarTable haar_;
    ft::EyeTable eye_;
};

} // namespace points_train

#endif
