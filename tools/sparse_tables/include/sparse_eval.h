// Direct evaluation of a sparse point-difference table on a grey image: box means, window contrast,
// binning and stages, bit for bit as the cascade computes them from its integrals and level images.
// The trainer, the evaluation program and the cascade tests share it as their reference.
#ifndef PEXLIN_SPARSE_EVAL_H
#define PEXLIN_SPARSE_EVAL_H

#include <stdint.h>

#include <vector>

#include "sparse_tables.h"

namespace sparse_tables {

// Inverse norm of a window from its interior sums: v = area * Q - S^2, then 2^28 / root(v) with the
// cascade's integer roots; 0 for v <= 0.
int32_t InvNormFromSums(int64_t sum, int64_t squares, int64_t area);
// Bin of a point difference f, clamped to 0..47.
int32_t Bin(int32_t offset, int32_t scale, int32_t invNorm, int32_t f);
// The pixel a point code samples, as (column, row) in the window, for rotation 1..4.
void RotatePoint(uint16_t code, int32_t rotation, int32_t windowWidth, int32_t* column, int32_t* row);

struct Reference {
    const Table& table;
    const uint8_t* img;
    int32_t step;

    // The floored mean of the point's square for the window at (wx, wy).
    int32_t Sample(int32_t wx, int32_t wy, uint16_t code, int32_t rotation) const;
    // Over the 18 x 18 interior of the 20 x 20 window.
    int32_t InvNorm(int32_t wx, int32_t wy) const;
    static int32_t Bin(int32_t offset, int32_t scale, int32_t inv, int32_t f) {
        return sparse_tables::Bin(offset, scale, inv, f);
    }
    // The responses and quantiser pairs come from lut (for a mirror, its base table).
    int32_t StageSum(const Table& lut, size_t i, int32_t wx, int32_t wy, int32_t rotation, int32_t inv) const;
    // 1 when stages first..stages-1 pass, else minus the rejecting stage; the confidence is the
    // accumulated margins (>> 10) divided by divisor.
    int32_t Run(const Table& lut, int32_t wx, int32_t wy, int32_t rotation, int32_t inv, int32_t first,
                int32_t stages, int32_t divisor, int32_t* conf) const;
};

// The four level images of a grey image, one plane after another (width x height each): plane L holds
// the floored means of the 2^L x 2^L squares (0 where the square leaves the image), with exact
// integrals for the window contrast.
struct Planes {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> levels;
    std::vector<int64_t> sum, squares; // (width + 1) x (height + 1)
    const uint8_t* Window(int32_t wx, int32_t wy) const { return levels.data() + static_cast<size_t>(wy) * width + wx; }
};
void BuildPlanes(const uint8_t* img, int32_t width, int32_t height, int32_t step, Planes* out);
// Inverse norm of the 20 x 20 window at (wx, wy), from its 18 x 18 interior.
int32_t PlanesInvNorm(const Planes& planes, int32_t wx, int32_t wy);

// A table with its point codes turned into offsets for planes of one size and one rotation: the fast
// form of Reference for scans and training, with the same results.
class Evaluator {
public:
    // lut holds the quantiser pairs and responses (the table itself, or a mirror's base).
    Evaluator(const Table& table, const Table& lut, int32_t planeWidth, int32_t planeHeight, int32_t rotation);
    int32_t StageCount() const { return static_cast<int32_t>(stages_.size()); }
    int32_t StageSum(int32_t stage, const uint8_t* window, int32_t invNorm) const;
    int32_t Run(const uint8_t* window, int32_t invNorm, int32_t first, int32_t stages, int32_t divisor, int32_t* conf) const;

private:
    struct Feature {
        int32_t k, quantOffset, quantScale;
        const int16_t* responses;
        int32_t offsets[8];
    };
    struct StageData {
        int32_t threshold;
        std::vector<Feature> features;
    };
    std::vector<StageData> stages_;
};

} // namespace sparse_tables

#endif
