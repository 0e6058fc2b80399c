// Hard negatives from the whole still-image detector: run it over face-free photographs as the plug-in
// does (or one orientation at a time), and keep, for every face it reports, the 20 x 20 windows near
// it that the reporting table accepts, turned into that table's own frame (the frame its training
// windows have), so that the table can be trained against them.
#ifndef PEXLIN_DETECTOR_MINING_H
#define PEXLIN_DETECTOR_MINING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "grey_image.h"
#include "sparse_tables.h"
#include "train_data.h"

namespace train {

// The five sparse tables of the scan in its order: front, yaw +60, yaw -60, roll +30, roll -30.
constexpr int32_t kScanPoses = 5;
extern const char* const kScanTableNames[kScanPoses];

// A reported face as the scan found it: scan orientation 1..4 (the rotation the table's points are
// read with) and the pose of the table. Result codes 1..4 are frontal faces (the front and yaw tables);
// false for a code the detector does not give.
struct ScanFrame {
    int32_t rotation = 1;
    int32_t poses[3] = {0, -1, -1}; // tables that report this code, -1 for none
};
bool FrameOfResultCode(int32_t code, ScanFrame* out);

// The 20 x 20 window at (x, y) of a grey image (step bytes a row) as a table reading it with rotation
// 1..4 sees it, mirrored left to right afterwards when mirror is set (a mirror table's window in its
// base table's frame). Out has 400 bytes, row after row.
void TableFrameWindow(const uint8_t* img, int32_t step, int32_t x, int32_t y, int32_t rotation, bool mirror,
                      uint8_t* out);

// The scan tables: base tables and mirrors with their look-up tables (a mirror's come from its base),
// and the stages the still scan runs of each (the front table all but its last two).
struct ScanTables {
    sparse_tables::Table tables[kScanPoses], luts[kScanPoses];
    int32_t stages[kScanPoses] = {};
    bool Load(const std::string& dir, std::string* error);
};

// Windows near a box (input pixels: x, y, side) that table `pose` accepts with the rotation: sides from
// box / 1.3 to box * 1.3 in steps of 1.1, not finer than minFactor input pixels per window pixel,
// origins within 3 window pixels of the box centre. Each is added in its table's base frame (a
// mirror's window mirrored), at most `most` of them, the best confidences first.
void WindowsNearBox(const grey_image::Image& img, double x, double y, double side, const ScanTables& t, int32_t pose,
                    int32_t rotation, double minFactor, size_t most, std::vector<std::vector<uint8_t>>* out);

struct DetectorMiningOptions {
    std::string tableDir;            // the ten tables <name>.bin of the detector
    std::vector<std::string> images; // face-free photographs
    // Orientation modes the detector runs in, each over every image: 8 is the plug-in's (all four
    // quarter turns, the first face locking the scan), 3 to 6 one orientation each.
    std::vector<int32_t> modes = {8};
    bool mirrors = false;            // every image also mirrored left to right
    int32_t threads = 1;
    size_t perFace = 24;             // windows kept per reported face
};

// Windows for the front, yaw +60 and roll +30 tables (index 0, 1, 2), and how many faces were reported.
struct MinedDetector {
    std::vector<std::vector<uint8_t>> windows[3];
    int64_t faces[13] = {};          // by result code (0 unused)
    int64_t runs = 0;                // image runs (image, mirror, mode)
    int64_t bare = 0;                // reported faces near which no window passes the reporting table
};
bool MineDetector(const DetectorMiningOptions& options, MinedDetector* out, std::string* error);

// Files of 20 x 20 grey windows: "PXW1", a 32-bit count, then 400 bytes each.
bool WriteWindows(const std::string& path, const std::vector<std::vector<uint8_t>>& windows);
bool ReadWindows(const std::string& path, SampleSet* out, std::string* error);

} // namespace train

#endif
