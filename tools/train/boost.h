// The boosting core shared by the cascade trainers: threads, seeds, atomic writes, and the fit of a
// confidence-rated weak classifier (a 48-bin look-up table over a normalised feature, or a stump)
// to weighted positives and negatives.
#ifndef PEXLIN_TRAIN_BOOST_H
#define PEXLIN_TRAIN_BOOST_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace train {

void ParallelFor(int32_t threads, size_t n, const std::function<void(size_t)>& fn);
// A seed derived from two others.
uint64_t Mix(uint64_t a, uint64_t b);
// Writes through a temporary file and a rename, so a reader never sees half a file.
bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes);
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out);
double Seconds(std::chrono::steady_clock::time_point since);

constexpr int32_t kLutBins = 48;

// Weighted samples of one round: per class (0 positives, 1 negatives) the window's inverse norm and
// the feature value, both as the cascade's integer arithmetic sees them.
struct RoundSet {
    const int32_t* inv[2] = {nullptr, nullptr};
    size_t count[2] = {0, 0};
    const std::vector<double>* weight[2] = {nullptr, nullptr};
};

// The look-up quantiser of a feature, its Z value (smaller is better) and its bin weights. The bin of
// (inv, f) is clamp((scale * (((offset + inv * f) >> 14)) + 2^20) >> 21, 0, 47), in wrapping 32 bits.
struct LutFit {
    double z = std::numeric_limits<double>::infinity();
    int32_t offset = 0, scale = 0;
    double pos[kLutBins] = {}, neg[kLutBins] = {};
    bool Usable() const { return z < std::numeric_limits<double>::infinity(); }
};
int32_t LutBin(int32_t offset, int32_t scale, int32_t inv, int32_t f);
// f[c][i] is the feature value of sample i of class c. The range runs over the 1st to 99th
// percentile of every 8th sample.
LutFit FitLut(const RoundSet& set, const int32_t* const f[2]);
// Bin confidences 0.5 ln((pos + smoothing) / (neg + smoothing)), clamped to +-4, times unit, rounded.
void LutResponses(const LutFit& fit, double smoothing, double unit, int32_t* out);

// Multiplies each weight by exp(-y r / unit) (y = 1 for positives, -1 for negatives, r the sample's
// response) and normalises the weights to a sum of 1.
void Reweight(std::vector<double> weight[2], const std::function<double(int32_t cls, size_t i)>& response,
              double unit);

// Confidence of a side with weights wp, wn.
double SideResponse(double wp, double wn, double smoothing);

} // namespace train

#endif
