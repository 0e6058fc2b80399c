// What one still-image detection did, step by step, in input-image pixels: the windows that passed a
// sparse pose, the groups of two or more of them, the groups the output step left out, the faces
// listed and their verification (with the crop the verifier read).
#ifndef PEXLIN_EVAL_DETECT_TRACE_H
#define PEXLIN_EVAL_DETECT_TRACE_H

#include <stdint.h>

#include <vector>

#include "eval_score.h"

namespace eval {

struct TraceHit {
    Box box;
    int32_t code = 0; // 16 * orientation + pose
    int32_t confidence = 0;
    int32_t k = 0; // 1024 x the scale of the reduced image
};

enum class LeftOut { kNone = 0, kRegion = 1, kOverlap = 2, kContained = 3 };

struct TraceGroup {
    Box box;
    int32_t code = 0, neighbours = 0, confidence = 0;
    LeftOut leftOut = LeftOut::kNone;
};

constexpr int32_t kCropSide = 50;

struct TraceFace {
    int32_t slot = 0;
    Box box;
    int32_t code = 0;
    bool takenVerified = false; // three or more hits: no verification
    int32_t verified = -1;      // -1 not yet, 0 rejected, 1 confirmed
    Box after;                  // the box verification left
    std::vector<uint8_t> crop;  // kCropSide x kCropSide, as the verifier read it
};

// A scale's reduced image, as the sparse poses read it.
struct TraceScale {
    int32_t width = 0, height = 0, k = 0;
    bool followUp = false;
    std::vector<uint8_t> pixels;
};

struct DetectTrace {
    double zoom = 1;
    std::vector<TraceScale> scales;
    std::vector<TraceHit> hits;
    std::vector<TraceGroup> groups;
    std::vector<TraceFace> faces;
    void Clear() {
        scales.clear();
        hits.clear();
        groups.clear();
        faces.clear();
    }
};

} // namespace eval

#endif
