// Why the still-image detector missed a marked face: no scanned window would match it, the scan
// locked to another orientation, a larger face stopped the scan above its size, every sparse table
// rejected its windows (the best stage reached), or a table passed but grouping or verification
// dropped it; for those, from the detection's own steps, where it was lost.
#ifndef PEXLIN_EVAL_DETECT_CAUSES_H
#define PEXLIN_EVAL_DETECT_CAUSES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "detect_trace.h"
#include "eval_score.h"
#include "haar_tables.h"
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
// With them the five Haar verification tables in the same order (mirrors over their bases).
struct CauseTables {
    std::vector<std::string> names, haarNames;
    std::vector<sparse_tables::Table> tables, luts;
    std::vector<haar_tables::Table> haar;
    std::vector<int32_t> scanStages; // stages of each sparse table that the scan runs
    bool Load(const std::string& dir, std::string* error);
};

// Where a face that a sparse table passed was lost, from the trace of the detection.
enum class LostStep {
    kScanRejects,   // no hit: every sparse table rejects every window of the scan's own reduced images that
                    // would match it (the scan's sampling of the face)
    kNotTried,      // no hit, though a table passes such a window (skin mask, grid step, skip rule, found
                    // faces, follow-up scales trying only kept windows)
    kSingletons,    // hits matched it, but never two of them in one group
    kRegion,        // a group formed; the output step left it out: its centre in the region of a listed face
    kOverlap,       // another overlapping group was taken instead
    kContained,     // it lay inside a much larger group
    kGroupKept,     // a group formed and was neither taken nor left out (not eligible)
    kVerifyRejected, // listed with two hits, the Haar verification rejected it
    kBoxMoved,      // confirmed or taken, but its box no longer matches the face
    kFinalPass,     // confirmed or taken with a matching box, yet not in the output
};
constexpr int kLostStepCount = 10;
const char* LostStepName(LostStep s);

struct Lost {
    LostStep step = LostStep::kScanRejects;
    int32_t hits = 0;              // hits that match the face
    std::vector<TraceHit> hitList; // those hits
    // kVerifyRejected: the verifying table (index into haarNames), windows tried and windows that
    // passed (two that pair confirm), and the deepest rejected window: its stage, sum and threshold.
    int32_t table = -1, orientation = 0, stage = 0, sum = 0, threshold = 0, windows = 0, passed = 0;
    // kScanRejects, kNotTried: over the scan's windows that would match it, the sparse table that got
    // furthest (index into names), its stage (its stage count when it passes) and the window side.
    int32_t scanTable = -1, scanStage = -1;
    double scanSide = 0;
    int32_t gridPasses = 0;   // windows that pass at a position the scan gathers at a full scale
    int32_t passes = 0;       // windows that pass anywhere near it (any position, any traced scale)
    int32_t followUpPasses = 0; // of them on follow-up scales (where the scan tries only kept windows)
    int32_t outsideBandPasses = 0; // of them on full scales outside the scan's band of positions
    int32_t gridWindows = 0;  // full-scale grid positions whose window would match it
};

// The verifier's windows over a crop (kCropSide square) with one Haar table, as the engine tries them.
struct VerifyReplay {
    int32_t windows = 0, passed = 0; // windows tried, and those that pass every stage
    int32_t deepest = -1;            // the stage that rejected the deepest rejected window (-1: none)
    int32_t sum = 0, threshold = 0;  // that window's sum at that stage, and the stage's threshold
};
VerifyReplay ReplayVerification(const haar_tables::Table& table, const haar_tables::Table* base,
                                const std::vector<uint8_t>& crop, int32_t orientation);

// Pose of a candidate code (0 front, 1 yaw +60, 2 yaw -60, 3 roll +30, 4 roll -30) and its orientation.
int32_t PoseOfCode(int32_t code);
int32_t OrientationOfCode(int32_t code);

Lost ExplainLost(const Face& face, const DetectTrace& trace, const CauseTables& tables);

// For kNotTried, which of the scan's rules kept the passing windows from being tried: 0 a grid
// window passes (skin mask, found faces, skip rule), 1 passes outside the band of full scales,
// 2 passes on follow-up scales only, 3 passes only between the grid positions.
int32_t NotTriedWhy(const Lost& lost);
const char* NotTriedName(int32_t why);

// Per marked face of one image: -1 for a face that was found, else the index into the misses.
// faceOf is the scoring's per-detection match (Score), reach the replay's per-face answer.
std::vector<Miss> ExplainMisses(const grey_image::Image& img, const std::vector<Face>& faces,
                                const std::vector<Detection>& dets, const std::vector<int32_t>& faceOf,
                                const std::vector<bool>& reach, const CauseTables& tables, int32_t workingSize,
                                std::vector<int32_t>* missOf);

}  // namespace eval

#endif
