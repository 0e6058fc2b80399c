// Direct evaluation of a sparse point-difference table on a grey image: box means, window contrast,
// binning and stages, bit for bit as the cascade computes them from its integrals and level images.
// The trainer, the evaluation program and the cascade tests share it as their reference.
#ifndef PEXLIN_SPARSE_EVAL_H
#define PEXLIN_SPARSE_EVAL_H

#include <stdint.h>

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

} // namespace sparse_tables

#endif
