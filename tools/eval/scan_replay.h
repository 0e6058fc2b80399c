// Replays the still-image scan's geometry without its tables: the ladder of scales, the grid of
// window positions of each full scale (band, step, column cap), the neighbour probes, the windows
// follow-up scales may try again, and the stop below 0.4 of the widest face found.
#ifndef PEXLIN_EVAL_SCAN_REPLAY_H
#define PEXLIN_EVAL_SCAN_REPLAY_H

#include <stdint.h>

#include <vector>

#include "eval_score.h"

namespace eval {

struct ReplayReach {
    std::vector<bool> reachable;  // per face: some scanned window would match it (MayMatch)
    std::vector<double> scale;    // the largest scale at which one does (0 when none)
};

// The faces of a width x height image that some window of the scan at working size d (the
// plug-in's still path: 600) would match, with a perfect detector: a face is found at the first
// (largest) scale that has a matching window, and from then on scales whose window is under 0.4 of
// the widest face found are not scanned.
ReplayReach ReplayScan(const std::vector<Face>& faces, int32_t width, int32_t height, int32_t d);

}  // namespace eval

#endif
