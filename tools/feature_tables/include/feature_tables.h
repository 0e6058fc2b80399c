// Feature-point cascade tables: the compact Haar format (face, nose and mouth tables) and the eye
// look-up-table format. Writers, validators, the structure of the built-in tables, and direct
// evaluators that compute a window's result from the table itself, bit for bit as the component's
// loaded cascades do.
#ifndef PEXLIN_FEATURE_TABLES_H
#define PEXLIN_FEATURE_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace feature_tables {

enum class Status {
    kOk,
    kTruncated,        // a record runs past the end of the bytes
    kBadHeader,        // window size, stage count
    kBadRecord,        // rectangle counts, kind counts that do not add up, writer input of wrong lengths,
                       // compact Haar stage thresholds or leaf sums beyond 2^62
    kBadRect,          // a rectangle leaves the training window
    kBadKindGeometry,  // eye kind 6 with unequal widths or kind 7 with equal widths
    kSizeWord,         // compact Haar: the loaded-size word does not match the content
    kTrailingBytes,    // bytes after the last stage
    kWrongStructure,   // valid, but not the built-in structure asked for
};

const char* StatusText(Status status);

// Integral images of an 8-bit image: (w + 1) x (h + 1) sums and squared sums, wrapping in 32 bits.
struct Integral {
    int32_t width = 0;  // of the image
    int32_t height = 0;
    std::vector<int32_t> sum;
    std::vector<int32_t> sqsum;
    int32_t At(const std::vector<int32_t>& v, int32_t x, int32_t y) const { return v[static_cast<size_t>(y) * (width + 1) + x]; }
};
Integral MakeIntegral(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);

// ---- Compact Haar tables ---------------------------------------------------------------------------

struct HaarRect {
    uint8_t weightCode = 2;  // 255 for the first rectangle (its weight is computed), else 2 or 3
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t width = 0;
    uint8_t height = 0;
};

struct HaarStump {
    int64_t leafBelow = 0;  // Q40, taken when the feature value is below the node threshold
    int64_t leafAbove = 0;
    int32_t threshold = 0;  // Q31, in units of the window's standard deviation
    uint8_t left = 0;
    uint8_t right = 255;
    uint8_t tilted = 0;
    std::vector<HaarRect> rects;  // 2 or 3
};

struct HaarStage {
    int64_t threshold = 0;  // Q40
    std::vector<HaarStump> stumps;
};

struct HaarTable {
    uint8_t width = 18;
    uint8_t height = 13;
    std::vector<HaarStage> stages;
};

int64_t ToQ40(double v);
int32_t ToQ31(double v);

// The loaded-size word of a table: 160 + 24 stages + 144 stumps.
uint32_t HaarLoadedSize(const HaarTable& table);
size_t HaarTableBytes(const HaarTable& table);
std::vector<uint8_t> WriteHaarTable(const HaarTable& table, Status* status = nullptr);
Status ReadHaarTable(const uint8_t* bytes, size_t size, HaarTable* out);
Status ValidateHaarTable(const uint8_t* bytes, size_t size);

struct HaarLayout {
    const char* name;
    size_t bytes;
    uint8_t width;
    uint8_t height;
    uint32_t loadedSize;
    std::vector<int32_t> stumps;  // per stage
    int32_t twoRects;             // stumps with two rectangles
    int32_t threeRects;
};
const std::vector<HaarLayout>& HaarBuiltins();
// A table against a built-in structure (name: vfFaceModel, vfNoseModel, vfMouthModel).
Status CheckHaarBuiltin(const std::string& name, const uint8_t* bytes, size_t size);

// The window at (x, y) at one scale, from stage `startStage` on: 1 passed, -s rejected at stage s, -1
// flat. All stages are bound at the scale.
int32_t EvaluateHaarWindow(const HaarTable& table, const Integral& integral, double scale, int32_t x, int32_t y,
                           int32_t startStage);
uint32_t Sqrt64(uint64_t value);

// The pieces of that evaluation, for trainers: the binding at one scale, a window's norm (false:
// flat), a stump's feature value and its decision.
struct HaarScale {
    HaarScale(int32_t width, int32_t height, double scale);
    double f;
    int32_t border, varWidth, varHeight;
    int64_t area, w2, w3, q;
};
constexpr int64_t kHaarStageMargin = 109951163;  // a stage passes when its sum >= threshold + margin
bool HaarWindowNorm(const HaarScale& sc, const Integral& in, int32_t x, int32_t y, int32_t* norm);
int32_t HaarStumpValue(const HaarStump& stump, const HaarScale& sc, const Integral& in, int32_t x, int32_t y);
bool HaarStumpBelow(const HaarStump& stump, int32_t value, int32_t norm);

// ---- Eye look-up-table tables ----------------------------------------------------------------------

constexpr int32_t kEyeBins = 48;
constexpr int32_t kEyeKinds = 11;

struct EyeRect {
    uint8_t x = 0;
    uint8_t y = 0;
    uint8_t width = 0;
    uint8_t height = 0;
};

struct EyeWeak {
    int32_t kind = 1;  // 1..11
    EyeRect r1;
    EyeRect r2;
    EyeRect r3;        // kind 5 only
    int32_t lut[kEyeBins] = {};
    int32_t binOffset = 0;  // in use (the table stores 8192 minus it)
    int32_t binFactor = 0;
};

struct EyeStage {
    int32_t threshold = 0;
    std::vector<EyeWeak> weaks;  // the writer orders them by kind
};

struct EyeTable {
    int32_t tag = 178596;
    int32_t width = 20;
    int32_t height = 20;
    std::vector<EyeStage> stages;
};

size_t EyeTableBytes(const EyeTable& table);
std::vector<uint8_t> WriteEyeTable(const EyeTable& table, Status* status = nullptr);
// Weak records come back in table order (by kind).
Status ReadEyeTable(const uint8_t* bytes, size_t size, EyeTable* out);
Status ValidateEyeTable(const uint8_t* bytes, size_t size);

struct EyeLayout {
    size_t bytes = 59740;
    int32_t stages = 8;
    int32_t width = 20;
    int32_t height = 20;
    std::vector<std::vector<int32_t>> kinds;  // per stage, weak counts of kinds 1..11
    std::vector<int32_t> thresholds;
};
const EyeLayout& EyeBuiltin();
Status CheckEyeBuiltin(const uint8_t* bytes, size_t size);

// Scale of scale index k of n (largest first) and its 10-bit factor.
double EyeScale(int32_t scaleCount, int32_t k);
// The window at (x, y) at scale index k of scaleCount: 1 accepted (confidence written), 0 flat, -i
// rejected at stage i; `stages` limits the stages run (-1: all).
// The pieces of that evaluation, for trainers: a window's 2^28 / deviation (0: flat), a weak
// classifier's feature value and its bin.
uint32_t EyeWindowInv(const Integral& in, int32_t width, int32_t height, int32_t scaleCount, int32_t k, int32_t x,
                      int32_t y);
uint32_t EyeWeakValue(const EyeWeak& weak, const Integral& in, int32_t scaleCount, int32_t k, int32_t x, int32_t y);
int32_t EyeBin(const EyeWeak& weak, uint32_t inv, uint32_t value);
int32_t EvaluateEyeWindow(const EyeTable& table, const Integral& integral, int32_t scaleCount, int32_t k, int32_t x,
                          int32_t y, int32_t* confidence, int32_t stages = -1);

}  // namespace feature_tables

#endif
