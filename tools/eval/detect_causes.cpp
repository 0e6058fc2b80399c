/*
 * Explains why hand-marked faces are missing from the detector's output, at two depths.
 * ExplainMisses needs just the image and the final detections: it tries the possible causes in
 * turn and, for what is left, runs the sparse tables itself around the face. ExplainLost works
 * from a recorded trace and goes backwards through the pipeline, from listed faces to groups to
 * hits, replaying Haar verification or the scan where the trace alone does not give the reason.
 * Both take a CauseTables whose Load has succeeded, and one table index runs through its sparse,
 * Haar and stage-count arrays.
 */
#include "detect_causes.h"

#include <math.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "fd_engine.h"
#include "sparse_eval.h"

namespace eval {

namespace {

// The position here is the table index used throughout, also for kHaarNames, kBaseOf and the pose
// from PoseOfCode, so the three arrays have to be reordered together.
const char* const kTableNames[5] = {"vfFaceSparseModelTable", "vfFaceSparseModelTableyaw60",
                                    "vfFaceSparseModelTableyawn60", "vfFaceSparseModelTableRoll30",
                                    "vfFaceSparseModelTableRolln30"};
const char* const kHaarNames[5] = {"vfFaceModelTable", "vfFaceModelTableyaw60", "vfFaceModelTableyawn60",
                                   "vfFaceModelTableRoll30", "vfFaceModelTableRolln30"};
// Each table's base: the mirrors (yaw -60, roll -30) read their quantisers and responses from it.
const int32_t kBaseOf[5] = {0, 1, 1, 3, 3};

// Stream buffer iterators leave the stream's state alone, so the test on in reports a failed open;
// an empty file counts as a failure too.
bool ReadBytes(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) && !bytes->empty();
}

// Wraps a bare box in a Detection so that traced boxes go through the same MayMatch rule as real
// detections.
bool Matches(const Box& b, const Face& f) {
    Detection d;
    d.box = b;
    return MayMatch(d, f);
}

bool Upright(int32_t code) { return code == 0 || code == 1 || code == 5 || code == 12; }

// The best result of each table over the 20 x 20 windows of the face's size near its box: 1 when a
// window passes every stage, else minus the furthest rejecting stage.
std::vector<int32_t> BestStages(const grey_image::Image& img, const Box& ref, const CauseTables& t, double zoom) {
    // 0 stays when no window could be tried, and is also what a rejection at stage 0 gives, so the
    // two look alike to the caller.
    std::vector<int32_t> best(t.tables.size(), 0);
    // Six sizes, from about 0.77 to 1.24 times the reference width, as the next step (1.36) passes
    // the limit of 1.3.
    for (double side = ref.w / 1.3; side <= ref.w * 1.3; side *= 1.1) {
        const double f = side / 20.0;  // input pixels per window pixel
        if (f < zoom) {
            continue;  // finer than the working image
        }
        const grey_image::Image r = grey_image::Reduce(img, f);
        if (r.width < 20 || r.height < 20) {
            continue;
        }
        sparse_tables::Planes planes;
        sparse_tables::BuildPlanes(r.pixels.data(), r.width, r.height, r.width, &planes);
        // The origin, in reduced pixels, that centres a 20 x 20 window on the box: half a window,
        // 10, is taken off the centre. The loops below try 3 pixels either way, widened to whole
        // pixels: for cx = 40.4, x runs from 37 to 44.
        const double cx = (ref.x + ref.w / 2) / f - 10, cy = (ref.y + ref.h / 2) / f - 10;
        for (size_t i = 0; i < t.tables.size(); ++i) {
            // Built anew for each size because it takes the reduced image's dimensions.
            const sparse_tables::Evaluator ev(t.tables[i], t.luts[i], r.width, r.height, 1);
            for (int32_t y = static_cast<int32_t>(floor(cy - 3)); y <= static_cast<int32_t>(ceil(cy + 3)); ++y) {
                for (int32_t x = static_cast<int32_t>(floor(cx - 3)); x <= static_cast<int32_t>(ceil(cx + 3)); ++x) {
                    if (x < 0 || y < 0 || x + 20 > r.width || y + 20 > r.height) {
                        continue;
                    }
                    const int32_t inv = sparse_tables::PlanesInvNorm(planes, x, y);
                    if (inv == 0) {
                        continue;
                    }
                    int32_t conf = 0;
                    // Runs every stage, while ScanWindows stops at scanStages, so the front table
                    // can report a stage up to two higher here.
                    const int32_t res = ev.Run(planes.Window(x, y), inv, 0, ev.StageCount(), 1, &conf);
                    // Rejections are negative, so lower is further, but a pass is 1 and needs its
                    // own test. From -4, a result of -6 replaces it and -2 does not; once 1 is
                    // stored nothing replaces it.
                    if (res == 1 || (best[i] != 1 && res < best[i])) {
                        best[i] = res;
                    }
                }
            }
        }
    }
    return best;
}

}  // namespace

const char* MissCauseName(MissCause c) {
    switch (c) {
    case MissCause::kNoWindow: return "no scanned window would match";
    case MissCause::kLocked: return "the scan locked to another orientation";
    case MissCause::kStoppedByTrue: return "a larger true face stopped the scan above its size";
    case MissCause::kStoppedByFalse: return "a larger false face stopped the scan above its size";
    case MissCause::kSparseRejected: return "every sparse table rejected its windows";
    case MissCause::kGroupOrVerify: return "a sparse table passed, grouping or verification dropped it";
    }
    // Reached just for a value outside the enum. With no default case, a compiler can warn when a
    // new cause has no text.
    return "?";
}

// Reads the five sparse and five Haar tables from dir. It stops at the first one it cannot read,
// names it in error and returns false with the members partly filled, so the object must not be
// used after a failure.
bool CauseTables::Load(const std::string& dir, std::string* error) {
    names.assign(kTableNames, kTableNames + 5);
    tables.assign(5, {});
    luts.assign(5, {});
    for (int32_t i = 0; i < 5; ++i) {
        const std::string path = dir + "/" + kTableNames[i] + ".bin";
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const sparse_tables::Kind kind = kBaseOf[i] == i ? sparse_tables::Kind::kBase : sparse_tables::Kind::kMirror;
        if (!in || bytes.empty() ||
            sparse_tables::ReadTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kind, &tables[i]) !=
                sparse_tables::Status::kOk) {
            *error = "cannot read " + path;
            return false;
        }
    }
    // A separate loop, since it can run only once all five tables are read. Table 2 takes its
    // entry from table 1 and table 4 from table 3; a base takes its own.
    for (int32_t i = 0; i < 5; ++i) {
        luts[i] = tables[kBaseOf[i]];
    }
    // The scan runs all but the last two stages of the front table.
    scanStages.assign(5, 0);
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t n = static_cast<int32_t>(tables[i].stages.size());
        // With 10 stages the front table gets 8; with 3 or fewer it keeps them all, so the count
        // cannot fall to zero or below.
        scanStages[i] = i == 0 && n > 3 ? n - 2 : n;
    }
    haarNames.assign(kHaarNames, kHaarNames + 5);
    haar.assign(5, {});
    for (int32_t i = 0; i < 5; ++i) {
        const std::string path = dir + "/" + kHaarNames[i] + ".bin";
        std::string bytes;
        const haar_tables::Kind kind = kBaseOf[i] == i ? haar_tables::Kind::kBase : haar_tables::Kind::kMirror;
        if (!ReadBytes(path, &bytes) ||
            haar_tables::ReadTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kind, &haar[i]) !=
                haar_tables::Status::kOk) {
            *error = "cannot read " + path;
            return false;
        }
    }
    return true;
}

const char* LostStepName(LostStep s) {
    switch (s) {
    case LostStep::kScanRejects: return "no hit: the sparse tables reject the scan's own windows of it";
    case LostStep::kNotTried: return "no hit, though a sparse table passes a scan window of it";
    case LostStep::kSingletons: return "hits, but never two in one group";
    case LostStep::kRegion: return "a group, left out: in the region of a listed face";
    case LostStep::kOverlap: return "a group, left out: an overlapping group taken instead";
    case LostStep::kContained: return "a group, left out: inside a much larger group";
    case LostStep::kGroupKept: return "a group, neither taken nor left out";
    case LostStep::kVerifyRejected: return "listed with two hits, Haar verification rejected it";
    case LostStep::kBoxMoved: return "confirmed or taken, its box moved off the face";
    case LostStep::kFinalPass: return "confirmed or taken, not in the output";
    }
    return "?";
}

// Codes come in blocks of 16 that start one early: 14 gives 0, while 15, 16 and 30 give 1 and 31
// gives 2.
int32_t OrientationOfCode(int32_t code) { return (code + 1) >> 4; }

// The offset within the block. Code 18 gives 2; code 15 lies one before its block's start, at -1,
// and counts as pose 0.
int32_t PoseOfCode(int32_t code) {
    const int32_t offset = code - 16 * OrientationOfCode(code);
    return offset <= 0 ? 0 : offset;
}

// Runs the Haar table over the stored crop and keeps the window that got deepest, with its stage
// sum beside the threshold it missed. base is null unless the table is a mirror. A crop of the
// wrong size or a table without stages returns the untouched result.
VerifyReplay ReplayVerification(const haar_tables::Table& table, const haar_tables::Table* base,
                                const std::vector<uint8_t>& crop, int32_t orientation) {
    // The engine's five window sizes (largest scale index 0) in the order it tries them.
    static const double kScales[5] = {1.44, 1.728, 1.2, 2.0736, 1.0};
    // Parallel to kScales: the scale is 1.2 to the power 4 - index, so 1.44 has index 2 and 1.0
    // has index 4. Reordering one array alone would run windows at the wrong size.
    static const int32_t kIndex[5] = {2, 1, 3, 0, 4};
    VerifyReplay out;
    if (crop.size() != static_cast<size_t>(kCropSide) * kCropSide || table.stages.empty()) {
        return out;
    }
    const haar_tables::Direct direct(table, base, 5);
    const haar_tables::Image im{crop.data(), kCropSide, kCropSide, kCropSide};
    for (int32_t si = 0; si < 5; ++si) {
        // The window side in crop pixels. Origins stay within about a quarter side of the one that
        // centres the window on 25: for 1.44, J is 29, lo is 25 - 7 - 14 + 1 = 5 and hiA is 7 + 25
        // - 14 = 18, exclusive. The two clamps keep the window inside the crop.
        const int32_t J = static_cast<int32_t>(20.0 * kScales[si] + 0.5);
        const int32_t lo = std::max(0, 25 - (J >> 2) - (J >> 1) + 1);
        const int32_t hiA = (J >> 2) + 25 - (J >> 1);
        const int32_t hi = std::min(hiA, kCropSide - J);
        // In 1/1024 pixel: the two largest sizes move by 1.5 pixels, the others by 1. Rounded from
        // lo = 1, the larger step visits 1, 3, 4, 6.
        const int32_t step = (si == 1 || si == 3) ? 1536 : 1024;
        for (int32_t ty = lo * 1024; ty < hi * 1024; ty += step) {
            const int32_t row = (ty + 512) >> 10;
            for (int32_t tx = lo * 1024; tx < hi * 1024; tx += step) {
                const int32_t col = (tx + 512) >> 10;
                int32_t conf = 0;
                const int32_t r = direct.Run(im, col, row, orientation, kIndex[si], &conf);
                ++out.windows;
                if (r == 1) {
                    ++out.passed;
                    continue;
                }
                const int32_t inv = direct.InvNorm(im, col, row, kIndex[si]);
                // Only a strictly deeper window replaces the record, so among equals the first
                // supplies sum and threshold.
                if (inv == 0 || -r <= out.deepest) {
                    continue; // a flat window, or not deeper
                }
                out.deepest = -r;
                out.sum = direct.StageSum(im, col, row, static_cast<size_t>(-r), kIndex[si], orientation, inv, false);
                out.threshold = table.stages[static_cast<size_t>(-r)].threshold;
            }
        }
    }
    return out;
}

// Whether a window origin is one the scan gathers at a full scale (its band and step).
bool OnGrid(const TraceScale& s, int32_t x, int32_t y) {
    const pexlin_detect::FDWindow w = pexlin_detect::FDPositionWindow(s.width, s.height, 9);
    // Step in 1/1024 pixel, 1 pixel above k = 1843 and 1.5 otherwise.
    const int64_t R = s.k > 1843 ? 1024 : 1536;
    // Walks the rounded positions and stops once they pass v, as they only increase. From lo = 0
    // with a step of 1536 they are 0, 2, 3, 5, so 1 and 4 are off the grid.
    auto on = [R](int32_t lo, int32_t hi, int32_t v) {
        for (int64_t j = 0; static_cast<int64_t>(lo) * 1024 + j * R < static_cast<int64_t>(hi) * 1024; ++j) {
            const int64_t p = (static_cast<int64_t>(lo) * 1024 + 512 + j * R) >> 10;
            if (p == v) {
                return true;
            }
            if (p > v) {
                return false;
            }
        }
        return false;
    };
    return on(w.x0, w.x1, x) && on(w.y0, w.y1, y);
}

// The upright sparse tables over every window of the traced reduced images that would match the face
// (the stages the scan runs): the table and stage that got furthest, and that window's side.
void ScanWindows(const Face& face, const DetectTrace& trace, const CauseTables& t, Lost* out) {
    const Box ref = ReferenceBox(face);
    for (const TraceScale& s : trace.scales) {
        // With k = 2048 and a zoom of 1.5, f is 3 and a window covers 60 input pixels.
        const double f = s.k / 1024.0 * trace.zoom; // input pixels per reduced pixel
        const double side = 20 * f;
        if (side > 2.5 * ref.w || side < ref.w / 2.5 || s.width < 20 || s.height < 20) {
            continue;
        }
        sparse_tables::Planes planes;
        sparse_tables::BuildPlanes(s.pixels.data(), s.width, s.height, s.width, &planes);
        // Starts 20 reduced pixels before the box, where a window just reaches its edge. This only
        // bounds the search; Matches decides on each window.
        const int32_t x0 = std::max(0, static_cast<int32_t>(floor(ref.x / f)) - 20);
        const int32_t y0 = std::max(0, static_cast<int32_t>(floor(ref.y / f)) - 20);
        const int32_t x1 = std::min(s.width - 20, static_cast<int32_t>(ceil((ref.x + ref.w) / f)));
        const int32_t y1 = std::min(s.height - 20, static_cast<int32_t>(ceil((ref.y + ref.h) / f)));
        for (size_t i = 0; i < t.tables.size(); ++i) {
            const sparse_tables::Evaluator ev(t.tables[i], t.luts[i], s.width, s.height, 1);
            const int32_t stages = std::min(ev.StageCount(), t.scanStages[i]);
            for (int32_t y = y0; y <= y1; ++y) {
                for (int32_t x = x0; x <= x1; ++x) {
                    if (!Matches(Box{x * f, y * f, side, side}, face)) {
                        continue;
                    }
                    const int32_t inv = sparse_tables::PlanesInvNorm(planes, x, y);
                    if (inv == 0) {
                        continue;
                    }
                    int32_t conf = 0;
                    const int32_t res = ev.Run(planes.Window(x, y), inv, 0, stages, 1, &conf);
                    // A pass is stored as the table's full scan stage count. A rejecting stage is
                    // numbered below that, so ExplainLost can recognise a pass from scanStage
                    // alone.
                    const int32_t reached = res == 1 ? t.scanStages[i] : -res;
                    const bool grid = !s.followUp && OnGrid(s, x, y);
                    const pexlin_detect::FDWindow w = pexlin_detect::FDPositionWindow(s.width, s.height, 9);
                    const bool outside = x < w.x0 || x >= w.x1 || y < w.y0 || y >= w.y1;
                    // Counted under table 0 only, otherwise each window would be counted once per
                    // table. Flat windows have already been skipped.
                    out->gridWindows += grid && i == 0 ? 1 : 0;
                    if (res == 1) {
                        ++out->passes;
                        out->followUpPasses += s.followUp ? 1 : 0;
                        out->gridPasses += grid ? 1 : 0;
                        out->outsideBandPasses += !s.followUp && outside ? 1 : 0;
                    }
                    // The tables can differ in stage count, so raw stages would let a rejection at
                    // stage 15 of a long table beat a pass of a 12-stage one.
                    const int32_t rank = res == 1 ? 1000 : reached; // a pass beats any rejection
                    // Rebuilds the rank of the stored result, since out keeps the stage and not
                    // whether it was a pass. The strict comparison below keeps the first of
                    // equals.
                    const int32_t bestRank = out->scanTable >= 0 && out->scanStage == t.scanStages[static_cast<size_t>(out->scanTable)]
                                                 ? 1000
                                                 : out->scanStage;
                    if (rank > bestRank) {
                        out->scanStage = reached;
                        out->scanTable = static_cast<int32_t>(i);
                        out->scanSide = side;
                    }
                }
            }
        }
    }
}

// Gives the index of the text in NotTriedName, testing the passes nearest to the real scan first.
// It is meant for a face with at least one pass: with none, 0 == 0 would give 2. With 5 passes, 5
// on follow-up scales give 2 and 3 give 3.
int32_t NotTriedWhy(const Lost& lost) {
    if (lost.gridPasses > 0) {
        return 0;
    }
    if (lost.outsideBandPasses > 0) {
        return 1;
    }
    return lost.followUpPasses == lost.passes ? 2 : 3;
}

const char* NotTriedName(int32_t why) {
    static const char* const kNames[4] = {"a grid window passes (skin mask, found faces, skip rule)",
                                          "passes outside the band of full scales",
                                          "passes on follow-up scales only (windows not kept)",
                                          "passes only between grid positions"};
    return why >= 0 && why < 4 ? kNames[why] : "?";
}

// Each step found returns at once, so the costly ScanWindows runs only for a face with no matching
// hit, and the table, stage and sum fields are filled only for a rejected verification.
Lost ExplainLost(const Face& face, const DetectTrace& trace, const CauseTables& tables) {
    Lost out;
    for (const TraceHit& h : trace.hits) {
        if (Matches(h.box, face)) {
            out.hitList.push_back(h);
        }
    }
    out.hits = static_cast<int32_t>(out.hitList.size());
    // Latest step reached wins: a listed face, else a group, else hits.
    const TraceFace* rejected = nullptr;
    bool moved = false, kept = false;
    for (const TraceFace& f : trace.faces) {
        if (!Matches(f.box, face)) {
            continue;
        }
        // The conditional picks which flag to set. A face taken as verified is tested on the box
        // that has just matched, so it sets kept; a confirmed one is tested on its box after
        // verification, which may have moved away. If both flags get set, kept wins.
        if (f.takenVerified || f.verified == 1) {
            (Matches(f.takenVerified ? f.box : f.after, face) ? kept : moved) = true;
        } else if (f.verified == 0) {
            // With several rejected faces on the same spot, the last one listed is replayed.
            rejected = &f;
        }
    }
    if (kept || moved) {
        out.step = kept ? LostStep::kFinalPass : LostStep::kBoxMoved;
        return out;
    }
    if (rejected != nullptr) {
        out.step = LostStep::kVerifyRejected;
        const int32_t pose = PoseOfCode(rejected->code);
        out.table = pose;
        out.orientation = OrientationOfCode(rejected->code);
        // Only a mirror needs its base passed along: pose 2 gets table 1, pose 1 gets null.
        const haar_tables::Table* base =
            kBaseOf[pose] != pose ? &tables.haar[static_cast<size_t>(kBaseOf[pose])] : nullptr;
        const VerifyReplay v = ReplayVerification(tables.haar[static_cast<size_t>(pose)], base, rejected->crop,
                                                  out.orientation);
        out.stage = v.deepest;
        out.sum = v.sum;
        out.threshold = v.threshold;
        out.windows = v.windows;
        out.passed = v.passed;
        return out;
    }
    int32_t why[4] = {};
    bool anyGroup = false;
    for (const TraceGroup& g : trace.groups) {
        if (Matches(g.box, face)) {
            anyGroup = true;
            // leftOut serves as the index, so its enum values must keep the order of the steps
            // array below.
            ++why[static_cast<int>(g.leftOut)];
        }
    }
    if (anyGroup) {
        // The reason of the most of its groups (ties: the later step).
        int32_t best = 0;
        for (int32_t w = 1; w < 4; ++w) {
            // For counts 1, 2, 2, 0 the >= moves best from 1 to 2, which reports kOverlap.
            if (why[w] >= why[best]) {
                best = w;
            }
        }
        const LostStep steps[4] = {LostStep::kGroupKept, LostStep::kRegion, LostStep::kOverlap, LostStep::kContained};
        out.step = steps[best];
        return out;
    }
    if (out.hits > 0) {
        out.step = LostStep::kSingletons;
        return out;
    }
    ScanWindows(face, trace, tables, &out);
    // scanTable stays negative when no window could be evaluated; that is reported as kScanRejects
    // too, and the check keeps it from being used as an index.
    out.step = out.scanTable >= 0 && out.scanStage >= tables.scanStages[static_cast<size_t>(out.scanTable)]
                   ? LostStep::kNotTried
                   : LostStep::kScanRejects;
    return out;
}

// Returns one Miss per unmatched face. faceOf runs parallel to dets, a negative entry meaning no
// face, and reach runs parallel to faces. missOf gets each face's index into the result, or -1 for
// a matched face.
std::vector<Miss> ExplainMisses(const grey_image::Image& img, const std::vector<Face>& faces,
                                const std::vector<Detection>& dets, const std::vector<int32_t>& faceOf,
                                const std::vector<bool>& reach, const CauseTables& tables, int32_t workingSize,
                                std::vector<int32_t>* missOf) {
    std::vector<Miss> misses;
    missOf->assign(faces.size(), -1);
    std::vector<bool> matched(faces.size(), false);
    for (int32_t f : faceOf) {
        if (f >= 0) {
            matched[static_cast<size_t>(f)] = true;
        }
    }
    // Input pixels per working pixel: a long side of 1600 at a working size of 800 gives 2.
    // Smaller images are not enlarged, hence the floor of 1.
    const double zoom = std::max(1.0, static_cast<double>(std::max(img.width, img.height)) / workingSize);
    bool anyUpright = false;
    for (const Detection& d : dets) {
        anyUpright = anyUpright || Upright(d.code);
    }
    for (size_t j = 0; j < faces.size(); ++j) {
        if (matched[j]) {
            continue;
        }
        Miss m;
        const Box ref = ReferenceBox(faces[j]);
        if (!reach[j]) {
            // The causes are tried in a fixed order and the first that holds is kept; the tables
            // are run only when none of the cheaper tests explains the miss.
            m.cause = MissCause::kNoWindow;
        } else if (!dets.empty() && !anyUpright) {
            m.cause = MissCause::kLocked;
        } else {
            // The widest reported face stops the scan at windows of 0.4 of its width; this face then
            // needs a window it would match (at most 2.5 reference sides) at or above that size.
            int32_t widest = -1;
            for (size_t i = 0; i < dets.size(); ++i) {
                if (widest < 0 || dets[i].box.w > dets[static_cast<size_t>(widest)].box.w) {
                    widest = static_cast<int32_t>(i);
                }
            }
            // A widest face of 500 pixels stops the scan at 200. A reference width of 70 can match
            // windows up to 175 and is lost; one of 80 reaches 200 and goes on to the tables.
            if (widest >= 0 && 0.4 * dets[static_cast<size_t>(widest)].box.w > 2.5 * ref.w) {
                m.cause = faceOf[static_cast<size_t>(widest)] >= 0 ? MissCause::kStoppedByTrue
                                                                   : MissCause::kStoppedByFalse;
            } else {
                const std::vector<int32_t> best = BestStages(img, ref, tables, zoom);
                int32_t furthest = -1;
                for (size_t i = 0; i < best.size(); ++i) {
                    if (best[i] == 1) {
                        furthest = static_cast<int32_t>(i);
                        // Without this break a later rejection, say -3, would compare as lower
                        // than the pass's 1 and replace it.
                        break;
                    }
                    if (furthest < 0 || best[i] < best[static_cast<size_t>(furthest)]) {
                        furthest = static_cast<int32_t>(i);
                    }
                }
                if (furthest >= 0 && best[static_cast<size_t>(furthest)] == 1) {
                    m.cause = MissCause::kGroupOrVerify;
                } else {
                    m.cause = MissCause::kSparseRejected;
                    m.table = furthest;
                    m.stage = furthest >= 0 ? -best[static_cast<size_t>(furthest)] : 0;
                }
            }
        }
        (*missOf)[j] = static_cast<int32_t>(misses.size());
        misses.push_back(m);
    }
    return misses;
}

}  // namespace eval
