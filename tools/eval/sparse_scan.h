// A face scan with one sparse table alone: every scale of a 1.2 ladder, 20 x 20 windows, the shared
// direct evaluator, and grouping of overlapping hits.
#ifndef PEXLIN_SPARSE_SCAN_H
#define PEXLIN_SPARSE_SCAN_H

#include <stdint.h>

#include <vector>

#include "eval_score.h"
#include "grey_image.h"
#include "sparse_tables.h"

namespace eval {

struct ScanOptions {
    int32_t stages = 0;       // stages run (0: all)
    int32_t minNeighbours = 2; // hits a group needs
    double scaleStep = 1.2;
};

// Raw hits: windows every stage accepts, in image pixels, scored by their confidence.
std::vector<Detection> SparseHits(const sparse_tables::Table& table, const grey_image::Image& img, const ScanOptions& o);
// Groups of hits: taken by descending confidence, a hit joins the first group whose first hit it
// overlaps by at least 0.5, else opens a group. A group of at least minNeighbours hits gives its mean
// box, scored by its hit count; a group mostly inside a group of more hits is dropped.
std::vector<Detection> GroupHits(const std::vector<Detection>& hits, int32_t minNeighbours);

} // namespace eval

#endif
