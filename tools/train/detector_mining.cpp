/*
 * Collects windows that the detector's own tables wrongly accept in photographs without faces, and
 * stores them as training samples. MineDetector reads the tables once, then lets worker threads
 * run a private set of engines over each image. A reported result code is turned into a rotation
 * and candidate poses, and WindowsNearBox searches around the box again with the matching sparse
 * tables. Accepted windows are turned into the base table's frame and gathered per output set.
 * Each job writes to its own result slot, and the slots are merged after the threads have joined.
 * WriteWindows and ReadWindows carry such windows through a file.
 */
#include "detector_mining.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "boost.h"
#include "fd_engine.h"
#include "pexlin_types.h"
#include "sparse_eval.h"
#include "vfd_api.h"

namespace train {

namespace st = sparse_tables;

const char* const kScanTableNames[kScanPoses] = {"vfFaceSparseModelTable", "vfFaceSparseModelTableyaw60",
                                                 "vfFaceSparseModelTableyawn60", "vfFaceSparseModelTableRoll30",
                                                 "vfFaceSparseModelTableRolln30"};

namespace {

// Each table's base: the mirrors read their quantisers and responses from it.
constexpr int32_t kBaseOf[kScanPoses] = {0, 1, 1, 3, 3};
// The output set of each pose: front, yaw +60 (and its mirror), roll +30 (and its mirror).
constexpr int32_t kSetOf[kScanPoses] = {0, 1, 1, 2, 2};
// Both the limit given to the engine and the size of the result arrays in Detect, so the two must
// change together.
constexpr int32_t kMaxFaces = 64;

// Unlike ReadFileBytes, this also fails on an empty file.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !out->empty();
}

// The detector over grey frames (neutral chroma), in one orientation mode.
class Detector {
public:
    // The object owns its engine, and a copy would release the same handle twice. MineDetector
    // therefore creates its detectors in a vector that is sized once.
    ~Detector() {
        if (engine_ != nullptr) {
            VFD_UninitialFaceEngine(nullptr, engine_);
        }
    }
    bool Start(const std::vector<uint8_t> (&bytes)[pexlin_detect::kFDTableCount], int32_t mode) {
        pexlin_detect::FDTables tables;
        for (int32_t i = 0; i < pexlin_detect::kFDTableCount; ++i) {
            // Only pointers into bytes are stored here. MineDetector keeps those buffers alive
            // until all workers, and the detectors they own, are gone.
            tables.bytes[i] = bytes[i].data();
            tables.sizes[i] = static_cast<uint32_t>(bytes[i].size());
        }
        // Working size 600 (20 x 30), as the plug-in's still path.
        if (pexlin_detect::FDInitialFaceEngineFromTables(nullptr, &engine_, mode, 30, kMaxFaces, tables) != VFD_OK) {
            // Cleared so that the destructor does not release an engine that failed to start.
            engine_ = nullptr;
            return false;
        }
        VFD_SetFaceOutPriority(engine_, 0);
        return true;
    }
    // Reported faces as (left, top, right, bottom, code), inclusive input pixels.
    bool Detect(const grey_image::Image& img, std::vector<std::array<int32_t, 5>>* out) {
        out->clear();
        // Chroma planes have half the size, rounded up: a width of 601 gives 301.
        const int32_t cw = (img.width + 1) / 2, ch = (img.height + 1) / 2;
        const size_t n = static_cast<size_t>(cw) * static_cast<size_t>(ch);
        // One buffer holds both chroma planes, the second starting n bytes in.
        chroma_.assign(2 * n, 128);
        luma_ = img.pixels;
        __tag_VSVL_OFFSCREEN desc = {};
        desc.format = PX_FMT_I420;
        desc.width = img.width;
        desc.height = img.height;
        desc.plane[0] = luma_.data();
        desc.plane[1] = chroma_.data();
        desc.plane[2] = chroma_.data() + n;
        desc.pitch[0] = img.width;
        desc.pitch[1] = cw;
        desc.pitch[2] = cw;
        __tag_rect rects[kMaxFaces];
        int32_t codes[kMaxFaces] = {};
        VFD_FACERES result = {rects, 0, codes};
        if (VFD_StillImageFaceDetection(nullptr, engine_, &desc, &result, nullptr, 0) != VFD_OK) {
            return false;
        }
        // The second bound keeps the reads inside the local arrays whatever count comes back.
        for (int32_t i = 0; i < result.count && i < kMaxFaces; ++i) {
            out->push_back({rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, codes[i]});
        }
        return true;
    }

private:
    VFD_ENGINE engine_ = nullptr;
    std::vector<uint8_t> luma_, chroma_;
};

// Pixels are read from img and written to the copy, so no source pixel is overwritten before it is
// used.
grey_image::Image Mirrored(const grey_image::Image& img) {
    grey_image::Image m = img;
    for (int32_t y = 0; y < img.height; ++y) {
        for (int32_t x = 0; x < img.width; ++x) {
            m.pixels[static_cast<size_t>(y) * img.width + x] = img.At(img.width - 1 - x, y);
        }
    }
    return m;
}

} // namespace

bool FrameOfResultCode(int32_t code, ScanFrame* out) {
    ScanFrame f;
    // For these codes the code itself is the rotation. It does not tell the front table from the
    // two yaw tables, so all three become candidates.
    if (code >= 1 && code <= 4) {
        f.rotation = code;
        f.poses[0] = 0;
        f.poses[1] = 1;
        f.poses[2] = 2;
        *out = f;
        return true;
    }
    // Codes 5 to 12: (rotation, roll pose): +30 is pose 3, -30 pose 4.
    static const int32_t kRoll[8][2] = {{1, 3}, {2, 4}, {2, 3}, {4, 4}, {4, 3}, {3, 4}, {3, 3}, {1, 4}};
    if (code < 5 || code > 12) {
        return false;
    }
    // Code 6, for example, reads entry 1, which is rotation 2 with pose 4.
    f.rotation = kRoll[code - 5][0];
    f.poses[0] = kRoll[code - 5][1];
    // The default poses hold a single entry already, but the unused places are set to -1 here so
    // that MineDetector skips them.
    f.poses[1] = f.poses[2] = -1;
    *out = f;
    return true;
}

void TableFrameWindow(const uint8_t* img, int32_t step, int32_t x, int32_t y, int32_t rotation, bool mirror,
                      uint8_t* out) {
    // There is no bounds check, so the caller must pass a window lying wholly inside the image, as
    // WindowsNearBox does.
    for (int32_t v = 0; v < kWindow; ++v) {
        for (int32_t u = 0; u < kWindow; ++u) {
            int32_t col = 0, row = 0;
            st::RotatePoint(st::PointCode(u, v, 0), rotation, kWindow, &col, &row);
            // The mirroring acts on the output column, after the rotation has chosen the source
            // pixel: u = 0 is written to column 19.
            const int32_t to = mirror ? kWindow - 1 - u : u;
            out[v * kWindow + to] = img[static_cast<ptrdiff_t>(y + row) * step + x + col];
        }
    }
}

bool ScanTables::Load(const std::string& dir, std::string* error) {
    for (int32_t i = 0; i < kScanPoses; ++i) {
        const std::string path = dir + "/" + kScanTableNames[i] + ".bin";
        std::vector<uint8_t> bytes;
        // Poses 0, 1 and 3 are their own base; poses 2 and 4 are read as mirrors.
        const st::Kind kind = kBaseOf[i] == i ? st::Kind::kBase : st::Kind::kMirror;
        if (!ReadBytes(path, &bytes) || st::ReadTable(bytes.data(), bytes.size(), kind, &tables[i]) != st::Status::kOk) {
            *error = "cannot read " + path;
            return false;
        }
    }
    for (int32_t i = 0; i < kScanPoses; ++i) {
        // A base table gets itself here, while poses 2 and 4 get tables 1 and 3.
        luts[i] = tables[kBaseOf[i]];
        const int32_t n = static_cast<int32_t>(tables[i].stages.size());
        // The scan runs all but the last two stages of the front table.
        stages[i] = i == 0 ? (n > 3 ? n - 2 : 1) : n;
    }
    return true;
}

void WindowsNearBox(const grey_image::Image& img, double x, double y, double side, const ScanTables& t, int32_t pose,
                    int32_t rotation, double minFactor, size_t most, std::vector<std::vector<uint8_t>>* out) {
    // Writing the test as !(side > 0) rejects NaN as well as zero and negative sides.
    if (pose < 0 || pose >= kScanPoses || rotation < 1 || rotation > 4 || !(side > 0) || most == 0) {
        return;
    }
    const bool mirror = kBaseOf[pose] != pose;
    struct Hit {
        int32_t conf;
        std::vector<uint8_t> window;
    };
    std::vector<Hit> hits;
    // A side of 60 is tried at six sizes, from about 46.2 to 74.3 input pixels.
    for (double s = side / 1.3; s <= side * 1.3; s *= 1.1) {
        const double f = s / kWindow; // input pixels per window pixel
        // A factor below 1 would mean enlarging the image, so such sizes are passed over even when
        // minFactor is smaller.
        if (f < minFactor || f < 1.0) {
            continue;
        }
        const grey_image::Image r = grey_image::Reduce(img, f);
        if (r.width < kWindow || r.height < kWindow) {
            continue;
        }
        st::Planes planes;
        st::BuildPlanes(r.pixels.data(), r.width, r.height, r.width, &planes);
        const st::Evaluator ev(t.tables[pose], t.luts[pose], r.width, r.height, rotation);
        // This is the window origin that puts the window's centre on the box's centre, in reduced
        // pixels. With x = 100, side = 60 and f = 3 it is 130 / 3 - 10 = 33.3, so wx runs from 30
        // to 37.
        const double cx = (x + side / 2) / f - kWindow / 2.0, cy = (y + side / 2) / f - kWindow / 2.0;
        for (int32_t wy = static_cast<int32_t>(floor(cy - 3)); wy <= static_cast<int32_t>(ceil(cy + 3)); ++wy) {
            for (int32_t wx = static_cast<int32_t>(floor(cx - 3)); wx <= static_cast<int32_t>(ceil(cx + 3)); ++wx) {
                if (wx < 0 || wy < 0 || wx + kWindow > r.width || wy + kWindow > r.height) {
                    continue;
                }
                const int32_t inv = st::PlanesInvNorm(planes, wx, wy);
                if (inv == 0) {
                    continue;
                }
                int32_t conf = 0;
                // Only a return of 1 counts as acceptance; conf then serves to rank the window.
                if (ev.Run(planes.Window(wx, wy), inv, 0, t.stages[pose], 1, &conf) != 1) {
                    continue;
                }
                Hit h;
                h.conf = conf;
                h.window.resize(kPlane);
                // The pixels are copied out now because the reduced image lasts only for this
                // scale.
                TableFrameWindow(r.pixels.data(), r.width, wx, wy, rotation, mirror, h.window.data());
                hits.push_back(std::move(h));
            }
        }
    }
    // The stable sort leaves equal confidences in scan order, so the cut at most picks the same
    // windows on every run.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.conf > b.conf; });
    for (size_t i = 0; i < hits.size() && i < most; ++i) {
        // Windows are appended, and what the caller already holds in out stays.
        out->push_back(std::move(hits[i].window));
    }
}

bool MineDetector(const DetectorMiningOptions& o, MinedDetector* out, std::string* error) {
    std::vector<uint8_t> bytes[pexlin_detect::kFDTableCount];
    for (int32_t i = 0; i < pexlin_detect::kFDTableCount; ++i) {
        const std::string path = o.tableDir + "/" + pexlin_detect::kFDTableNames[i] + ".bin";
        if (!ReadBytes(path, &bytes[i])) {
            *error = "cannot read " + path;
            return false;
        }
    }
    ScanTables tables;
    if (!tables.Load(o.tableDir, error)) {
        return false;
    }
    if (o.modes.empty() || o.threads < 1) {
        *error = "no orientation mode or thread";
        return false;
    }
    const size_t variants = o.mirrors ? 2 : 1;
    // With mirrors on, even jobs are the images as loaded and odd jobs their mirrored copies: job
    // 5 is image 2 mirrored.
    const size_t jobs = o.images.size() * variants;
    struct Result {
        std::vector<std::vector<uint8_t>> windows[3];
        int64_t faces[13] = {};
        int64_t runs = 0, bare = 0;
    };
    // With one slot per job the workers need no lock, and the merged order does not depend on
    // which thread took which job.
    std::vector<Result> results(jobs);
    std::atomic<size_t> next(0);
    std::atomic<bool> failed(false);
    auto work = [&]() {
        std::vector<Detector> detectors(o.modes.size());
        for (size_t m = 0; m < o.modes.size(); ++m) {
            if (!detectors[m].Start(bytes, o.modes[m])) {
                // The other workers see the flag before taking up their next job and stop early.
                failed = true;
                return;
            }
        }
        std::vector<std::array<int32_t, 5>> faces;
        for (size_t j = next++; j < jobs && !failed; j = next++) {
            grey_image::Image img;
            if (!grey_image::Load(o.images[j / variants], &img)) {
                continue; // unreadable photographs are skipped, as the miners do
            }
            if (j % variants == 1) {
                img = Mirrored(img);
            }
            // This matches the working size of 600 set in Start: a longer side of 1800 gives 3
            // input pixels per working pixel, and small images stay at 1.
            const double zoom = std::max(1.0, static_cast<double>(std::max(img.width, img.height)) / 600.0);
            Result& r = results[j];
            for (Detector& d : detectors) {
                // Counted before the detection, so a run that fails is included.
                ++r.runs;
                if (!d.Detect(img, &faces)) {
                    continue;
                }
                for (const std::array<int32_t, 5>& f : faces) {
                    ScanFrame frame;
                    if (!FrameOfResultCode(f[4], &frame)) {
                        continue;
                    }
                    // FrameOfResultCode has let through only codes 1 to 12, so the index stays
                    // inside the 13 counters.
                    ++r.faces[f[4]];
                    // The edges are inclusive, hence the + 1: left 10 and right 69 make a width of
                    // 60. Width and height are averaged because the windows are square.
                    const double side = 0.5 * ((f[2] - f[0] + 1) + (f[3] - f[1] + 1));
                    size_t found = 0;
                    for (int32_t pose : frame.poses) {
                        if (pose >= 0) {
                            // A pose and its mirror share one set, since mirrored windows are
                            // already in the base table's frame.
                            std::vector<std::vector<uint8_t>>& set = r.windows[kSetOf[pose]];
                            const size_t before = set.size();
                            // The perFace limit holds for each call, so a code from 1 to 4, with
                            // three poses, can add up to three times that number.
                            WindowsNearBox(img, f[0], f[1], side, tables, pose, frame.rotation, zoom, o.perFace, &set);
                            found += set.size() - before;
                        }
                    }
                    r.bare += found == 0;
                }
            }
        }
    };
    // At least one worker runs even without images, so tables that cannot start the detector are
    // still reported.
    const int32_t n = std::min<int32_t>(o.threads, static_cast<int32_t>(std::max<size_t>(jobs, 1)));
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread does a worker's share itself.
    for (int32_t i = 1; i < n; ++i) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& th : pool) {
        th.join();
    }
    if (failed) {
        *error = "the detector does not start with these tables";
        return false;
    }
    *out = MinedDetector();
    // The output is replaced only after every worker has succeeded, and is filled in job order.
    for (Result& r : results) {
        for (int32_t s = 0; s < 3; ++s) {
            for (std::vector<uint8_t>& w : r.windows[s]) {
                out->windows[s].push_back(std::move(w));
            }
        }
        for (int32_t c = 0; c < 13; ++c) {
            out->faces[c] += r.faces[c];
        }
        out->runs += r.runs;
        out->bare += r.bare;
    }
    return true;
}

bool WriteWindows(const std::string& path, const std::vector<std::vector<uint8_t>>& windows) {
    std::vector<uint8_t> bytes = {'P', 'X', 'W', '1', 0, 0, 0, 0};
    const uint32_t n = static_cast<uint32_t>(windows.size());
    for (int32_t i = 0; i < 4; ++i) {
        // The count is stored low byte first on any machine: 300 becomes 44, 1, 0, 0.
        bytes[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    }
    for (const std::vector<uint8_t>& w : windows) {
        // A window of another size ends the call before anything is written to disk.
        if (w.size() != static_cast<size_t>(kPlane)) {
            return false;
        }
        bytes.insert(bytes.end(), w.begin(), w.end());
    }
    return WriteFileAtomic(path, bytes);
}

bool ReadWindows(const std::string& path, SampleSet* out, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadBytes(path, &bytes) || bytes.size() < 8 || memcmp(bytes.data(), "PXW1", 4) != 0) {
        *error = "not a window file: " + path;
        return false;
    }
    uint32_t n = 0;
    for (int32_t i = 0; i < 4; ++i) {
        n |= static_cast<uint32_t>(bytes[4 + static_cast<size_t>(i)]) << (8 * i);
    }
    // Dividing the file size avoids multiplying a count that comes from the file. Two windows need
    // 808 bytes: 800 / 400 = 2 with no remainder. A bare header with count 0 passes.
    if ((bytes.size() - 8) / kPlane != n || (bytes.size() - 8) % kPlane != 0) {
        *error = "window file of the wrong size: " + path;
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // The size check above guarantees that every window read here lies inside bytes.
        out->Add(bytes.data() + 8 + static_cast<size_t>(i) * kPlane, kWindow);
    }
    return true;
}

} // namespace train
