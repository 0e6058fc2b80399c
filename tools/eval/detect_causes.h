// Why the still-image detector missed a marked face: no scanned window would match it, the scan
// locked to another orientation, a larger face stopped the scan above its size, every sparse table
// rejected its windows (the best stage reached), or a table passed but grouping or verification
// dropped it.
#ifndef PEXLIN_EVAL_DETECT_CAUSES_H
#define PEXLIN_EVAL_DETECT_CAUSES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "eval_score.h"
#include "grey_image.h"
#include "sparse_tables.h"

namespace eval {

enum class MissCause {
    kNoWindow,          // no window of the scan's geometry would match
    kLocked,            // every face the detector reported is in another orientation
    kStoppedByTrue,     // a larger detected face (a true one) stopped the scan above this face's size
    kStoppedByFalse,    // the same, by a false detection
    kSparseRejected,    // every window at the face's size fails every sparse table
    kGroupOrVerify,     // some sparse table passes a window, yet no face came out
};
constexpr int kMissCauseCount = 6;
const char* MissCauseName(MissCause c);

struct Miss {
    MissCause cause = MissCause::kNoWindow;
    int32_t table = -1;  // kSparseRejected: the table that got furthest (index into the tables)
    int32_t stage = 0;   // and the stage that rejected it
};

// The five upright sparse tables of the scan (front, yaw +60, yaw -60, roll +30, roll -30) read
// from DIR/<name>.bin; mirrors are evaluated over their base tables. False when one cannot be read.
struct CauseTables {
    std::vector<std::string> names;
    std::vector<sparse_tables::Table> tables, luts;
    bool Load(const std::string& dir, std::string* error);
};

// Per marked face of one image: -1 for a face that was found, else the index into the misses.
// faceOf is the scoring's per-detection match (Score), reach the replay's per-face answer.
std::vector<Miss> ExplainMisses(const grey_image::Image& img, const std::vector<Face>& faces,
                                const std::vector<Detection>& dets, const std::vector<int32_t>& faceOf,
                                const std::vector<bool>& reach, const CauseTables& tables, int32_t workingSize,
                                std::vector<int32_t>* missOf);

}  // namespace eval

#endif
