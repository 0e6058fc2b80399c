// Outline model tables: the LUT block handed to the stages (KST_MODEL_DATA) and the blob of the
// stages' built-in tables. Writer and validator, shared by the runtime's tests and the trainer.
#ifndef PEXLIN_OUTLINE_MODEL_H
#define PEXLIN_OUTLINE_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "kst_model_format.h"

namespace outline_model {

namespace format = kst::format;

struct WeakEntry {
    float minimum = 0.0f;  // normalised feature range
    float maximum = 1.0f;
    uint8_t kind = 1;      // Haar kind 1..4 (0: none)
    uint8_t x = 0;         // feature rectangle inside the classifier's patch
    uint8_t y = 0;
    uint8_t width = 2;
    uint8_t height = 2;
};

struct ShapeData {
    std::vector<float> mean;          // 2n: x, y per point
    std::vector<float> eigenvalues;   // m, descending
    std::vector<float> eigenvectors;  // 2n rows of m
};

struct Tables {
    std::vector<WeakEntry> sets[format::kClassifierSetCount];  // kSetWeaks[set] entries each
    std::vector<int16_t> eyeLuts;                              // 44 x 50 x 32
    std::vector<float> mouthThresholds;                        // [set][cascade][stage], 3 x 60 x 3
    ShapeData shapes[format::kShapeModelCount];
};

enum class Status {
    kOk,
    kWrongSize,     // a LUT block that is not exactly KST_MODEL_DATA's size
    kBadRecord,     // writer: a vector of the wrong length
    kTruncated,     // a header or section runs past the end
    kBadHeader,     // magic, version or section count
    kBadSection,    // section out of order or of the wrong length
    kBadEntry,      // a Haar entry outside its patch or of an unknown kind, a float that is not finite,
                    // an empty feature range, eigenvalues negative or not descending
    kTrailingBytes  // bytes after the last section
};

const char* StatusText(Status status);

// Values of the LUT block: 32 signed bins per weak classifier, in block order.
constexpr size_t kModelLutValues = format::kModelDataBytes / 2;
// Index of bin 0 of weak classifier `weak` of a block starting at byteOffset.
inline size_t LutIndex(uint32_t byteOffset, size_t weak) {
    return byteOffset / 2 + weak * static_cast<size_t>(format::kBins);
}

std::vector<uint8_t> WriteModelData(const std::vector<int16_t>& luts, Status* status = nullptr);
Status ReadModelData(const uint8_t* bytes, size_t size, std::vector<int16_t>* luts);

// Tables of the right sizes: every weak classifier {0, 1, kind 1, 2 x 2 at (0, 0)}, zero LUTs and
// thresholds, shape models with zero means and eigenvectors and eigenvalues 1.
Tables SizedTables();
std::vector<uint8_t> WriteTables(const Tables& tables, Status* status = nullptr);
Status ReadTables(const uint8_t* bytes, size_t size, Tables* out);

}  // namespace outline_model

#endif
