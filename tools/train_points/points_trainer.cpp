// Feature-point cascade trainer.
#include "points_trainer.h"

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "boost.h"
#include "train_data.h"

namespace points_train {

namespace {

using train::Mix;
using train::ParallelFor;
using train::Rng;

// 2 to the power 40, the value of 1 in the fixed-point leaves made by ToQ40; Reweight gets it to
// turn leaves back into real numbers.
constexpr double kQ40 = 1099511627776.0;
constexpr double kEyeUnit = 1048576.0;           // eye table entry of a confidence of 1
// Applies in both directions: the final shift of an eye stage keeps its entries between minus and
// plus this value.
constexpr int32_t kEyeLimit = 35791394;          // largest table entry
constexpr double kSmoothing = 1e-4;

// One file holds all finished stages. TrainStage rewrites it after each stage and Resume reads it
// back.
std::string StagesPath(const Config& c) { return c.workDir + "/stages.bin"; }

// A random compact Haar feature: types 0-3 with two rectangles (edges and lines across and down),
// 4-6 with three (diagonal quadrants, outer thirds across and down).
ft::HaarStump RandomHaar(Rng& rng, int32_t W, int32_t H, bool three) {
    for (;;) {
        const int32_t type = three ? 4 + static_cast<int32_t>(rng.Below(3)) : static_cast<int32_t>(rng.Below(4));
        // ux and uy are the number of equal parts across and down. Sizes are drawn as multiples of
        // them, so the divisions by 2 and 3 below leave no remainder. For type 2 in a window 20
        // wide, W / ux is 6 and w is one of 3, 6, up to 18.
        const int32_t ux = (type == 0 || type == 4) ? 2 : ((type == 2 || type == 5) ? 3 : 1);
        const int32_t uy = (type == 1 || type == 4) ? 2 : ((type == 3 || type == 6) ? 3 : 1);
        const int32_t w = ux * (1 + static_cast<int32_t>(rng.Below(static_cast<uint32_t>(W / ux))));
        const int32_t h = uy * (1 + static_cast<int32_t>(rng.Below(static_cast<uint32_t>(H / uy))));
        // Features under four pixels are drawn again; for type 1 this rejects 1 x 2, while the
        // smallest type 4 feature, 2 x 2, passes.
        if (w > W || h > H || w * h < 4) {
            continue;
        }
        const int32_t x = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(W - w + 1)));
        const int32_t y = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(H - h + 1)));
        auto rect = [](int32_t code, int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
            return ft::HaarRect{static_cast<uint8_t>(code), static_cast<uint8_t>(rx), static_cast<uint8_t>(ry),
                                static_cast<uint8_t>(rw), static_cast<uint8_t>(rh)};
        };
        ft::HaarStump s;
        // The first rectangle covers the whole feature and the later ones cover parts of it.
        // TrainHaarStage relies on the resulting count: three rectangles means the stump uses up
        // part of the stage's quota.
        s.rects.push_back(rect(255, x, y, w, h));
        switch (type) {
            case 0: s.rects.push_back(rect(2, x, y, w / 2, h)); break;
            case 1: s.rects.push_back(rect(2, x, y, w, h / 2)); break;
            case 2: s.rects.push_back(rect(3, x + w / 3, y, w / 3, h)); break;
            case 3: s.rects.push_back(rect(3, x, y + h / 3, w, h / 3)); break;
            case 4:
                s.rects.push_back(rect(2, x, y, w / 2, h / 2));
                s.rects.push_back(rect(2, x + w / 2, y + h / 2, w / 2, h / 2));
                break;
            case 5:
                s.rects.push_back(rect(3, x, y, w / 3, h));
                s.rects.push_back(rect(3, x + 2 * w / 3, y, w / 3, h));
                break;
            default:
                s.rects.push_back(rect(3, x, y, w, h / 3));
                s.rects.push_back(rect(3, x, y + 2 * h / 3, w, h / 3));
                break;
        }
        return s;
    }
}

// Needs 0 <= lo <= hi. Pick(rng, 1, 3) adds a draw of 0 to 2 to 1, giving 1, 2 or 3.
uint32_t Pick(Rng& rng, int32_t lo, int32_t hi) {  // lo..hi inclusive
    return static_cast<uint32_t>(lo) + rng.Below(static_cast<uint32_t>(hi - lo + 1));
}

// A random eye weak classifier of one kind, with the rectangles in the form the geometry reads.
ft::EyeWeak RandomEye(Rng& rng, int32_t kind, int32_t W, int32_t H) {
    auto r4 = [](int32_t x, int32_t y, int32_t w, int32_t h) {
        return ft::EyeRect{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(w), static_cast<uint8_t>(h)};
    };
    ft::EyeWeak e;
    e.kind = kind;
    // Size units across and down of the whole feature.
    int32_t ux = 1, uy = 1;
    // As for the Haar features, sizes become multiples of these units so that the parts divide
    // evenly. Kind 10 in a window 20 wide has widths 4, 8, up to 20 and a part a quarter as wide.
    // Kinds 6 and 7 place their rectangles themselves and ignore the units.
    switch (kind) {
        case 1: ux = 2; break;
        case 2: uy = 2; break;
        case 3: case 8: ux = 3; break;
        case 4: case 9: uy = 3; break;
        case 5: ux = uy = 2; break;
        case 10: ux = 4; break;
        case 11: uy = 4; break;
        default: break;
    }
    for (;;) {
        if (kind == 6) {
            // Kind 6 is a pair of rectangles of equal size that share either their column or their
            // row. The second position is drawn independently of the first, so the two may overlap
            // in part.
            const int32_t w = static_cast<int32_t>(Pick(rng, 1, W / 2)), h = static_cast<int32_t>(Pick(rng, 1, H / 2));
            const bool down = rng.Below(2) == 0;
            const int32_t x = static_cast<int32_t>(Pick(rng, 0, W - w)), y = static_cast<int32_t>(Pick(rng, 0, H - h));
            const int32_t o = down ? static_cast<int32_t>(Pick(rng, 0, H - h)) : static_cast<int32_t>(Pick(rng, 0, W - w));
            if ((down ? o : o) == (down ? y : x)) {
                continue;
            }
            e.r1 = r4(x, y, w, h);
            e.r2 = down ? r4(x, o, w, h) : r4(o, y, w, h);
            return e;
        }
        if (kind == 7) {
            // Kind 7 is a w x h rectangle touching, corner to corner, one with the sides
            // exchanged, so both have the same area. Together they span a square of side w + h,
            // which must fit the window: w = 3 and h = 5 need 8 pixels each way.
            const int32_t w = static_cast<int32_t>(Pick(rng, 1, W / 2)), h = static_cast<int32_t>(Pick(rng, 1, H / 2));
            if (w == h || w + h > W || w + h > H) {
                continue;
            }
            const int32_t x = static_cast<int32_t>(Pick(rng, 0, W - w - h)), y = static_cast<int32_t>(Pick(rng, 0, H - w - h));
            e.r1 = r4(x, y, w, h);
            e.r2 = r4(x + w, y + h, h, w);
            return e;
        }
        const int32_t w = ux * static_cast<int32_t>(Pick(rng, 1, W / ux)), h = uy * static_cast<int32_t>(Pick(rng, 1, H / uy));
        if (w * h < 4) {
            continue;
        }
        const int32_t x = static_cast<int32_t>(Pick(rng, 0, W - w)), y = static_cast<int32_t>(Pick(rng, 0, H - h));
        e.r1 = r4(x, y, w, h);
        // Kinds 1 to 5 take their parts from inside r1. In the remaining kinds the part keeps r1's
        // rows or columns but can lie anywhere along the other direction, inside r1 or apart from
        // it.
        switch (kind) {
            case 1: e.r2 = r4(x + w / 2, y, w / 2, h); break;
            case 2: e.r2 = r4(x, y + h / 2, w, h / 2); break;
            case 3: e.r2 = r4(x + w / 3, y, w / 3, h); break;
            case 4: e.r2 = r4(x, y + h / 3, w, h / 3); break;
            case 5:
                e.r2 = r4(x + w / 2, y, w / 2, h / 2);
                e.r3 = r4(x, y + h / 2, w / 2, h / 2);
                break;
            case 8: case 10: {
                const int32_t pw = w / ux;
                e.r2 = r4(static_cast<int32_t>(Pick(rng, 0, W - pw)), y, pw, h);
                break;
            }
            default: {  // 9, 11: stacked parts, the separate one below or above
                const int32_t ph = h / uy;
                if (ph == h) {
                    continue;
                }
                e.r2 = r4(x, static_cast<int32_t>(Pick(rng, 0, H - ph)), w, ph);
                break;
            }
        }
        if (kind == 2 && e.r2.height == h) {
            continue;
        }
        return e;
    }
}

}  // namespace

// Returns false for an unknown name and leaves *out untouched then; the shape is built in a local
// and copied once complete.
bool BuiltinShape(const std::string& name, TableShape* out) {
    for (const ft::HaarLayout& l : ft::HaarBuiltins()) {
        if (name != l.name) {
            continue;
        }
        TableShape s;
        s.name = name;
        s.format = Format::kHaar;
        s.width = l.width;
        s.height = l.height;
        s.stumps = l.stumps;
        // Three-rectangle stumps spread over the stages in proportion to their stumps.
        int64_t total = 0, cum = 0, given = 0;
        for (int32_t n : l.stumps) total += n;
        for (int32_t n : l.stumps) {
            cum += n;
            // Rounds the running quota, not each stage's share, so rounding errors do not add up.
            // With stumps 3, 5, 2 and four three-rectangle stumps, upto is 1, 3, 4 and the stages
            // get 1, 2, 1. The cap at n keeps a quota from exceeding its stage, and what is cut
            // off passes to the next stage because given counts what was really assigned.
            const int64_t upto = (static_cast<int64_t>(l.threeRects) * cum + total / 2) / total;
            s.threeRects.push_back(static_cast<int32_t>(std::min<int64_t>(upto - given, n)));
            given += s.threeRects.back();
        }
        *out = s;
        return true;
    }
    if (name == "cascade_open_eye_jorvath") {
        const ft::EyeLayout& l = ft::EyeBuiltin();
        TableShape s;
        s.name = name;
        s.format = Format::kEye;
        s.width = l.width;
        s.height = l.height;
        s.kinds = l.kinds;
        s.thresholds = l.thresholds;
        *out = s;
        return true;
    }
    return false;
}

// Adding 0.5 before floor rounds to the nearest pixel: a scale of 1.25 gives a window side of 25
// and, with the two extra pixels below, a patch side of 27.
int32_t EyeWindowSide(int32_t k) { return static_cast<int32_t>(floor(ft::EyeScale(kEyeScales, k) * 20 + 0.5)); }
int32_t EyePatchSide(int32_t k) { return EyeWindowSide(k) + 2; }
// A Haar patch has the table's own size whatever k is, while an eye patch grows with its scale.
// Whoever cuts pixels for MakeSample must use these two sizes with the same k, or rows will be
// read at the wrong stride.
int32_t PatchWidth(const TableShape& shape, int32_t k) { return shape.format == Format::kHaar ? shape.width : EyePatchSide(k); }
int32_t PatchHeight(const TableShape& shape, int32_t k) { return shape.format == Format::kHaar ? shape.height : EyePatchSide(k); }

// pixels must hold PatchWidth times PatchHeight bytes, row after row without padding. On false,
// *out is already partly filled and must be dropped: the window has no usable norm, and Haar
// training divides by it.
bool MakeSample(const TableShape& shape, const uint8_t* pixels, int32_t k, Sample* out) {
    const int32_t w = PatchWidth(shape, k), h = PatchHeight(shape, k);
    out->in = ft::MakeIntegral(pixels, w, h, w);
    out->k = k;
    if (shape.format == Format::kHaar) {
        return ft::HaarWindowNorm(ft::HaarScale(shape.width, shape.height, 1.0), out->in, 0, 0, &out->norm);
    }
    // The eye norm is kept in the signed field that both formats share; TrainEyeStage casts it
    // back to unsigned before choosing a bin.
    out->norm = static_cast<int32_t>(ft::EyeWindowInv(out->in, shape.width, shape.height, kEyeScales, k, 0, 0));
    return out->norm != 0;
}

// Sets the window size in both tables but leaves them without stages. Only the one matching the
// shape's format gains stages later, through Resume or TrainStage.
Trainer::Trainer(Config config, std::vector<Sample> positives, NegativeSource negatives)
    : config_(std::move(config)), positives_(std::move(positives)), negatives_(std::move(negatives)) {
    haar_.width = static_cast<uint8_t>(config_.shape.width);
    haar_.height = static_cast<uint8_t>(config_.shape.height);
    eye_.width = config_.shape.width;
    eye_.height = config_.shape.height;
}

// The table itself is the progress counter, so this is also the index of the next stage to train.
size_t Trainer::StagesDone() const {
    return config_.shape.format == Format::kHaar ? haar_.stages.size() : eye_.stages.size();
}

std::vector<uint8_t> Trainer::Bytes() const {
    return config_.shape.format == Format::kHaar ? ft::WriteHaarTable(haar_) : ft::WriteEyeTable(eye_);
}

bool Trainer::Resume(std::string* error) {
    std::vector<uint8_t> bytes;
    if (!train::ReadFileBytes(StagesPath(config_), &bytes)) {
        return true;  // nothing written yet
    }
    const TableShape& ts = config_.shape;
    if (ts.format == Format::kHaar) {
        ft::HaarTable t;
        const ft::Status s = ft::ReadHaarTable(bytes.data(), bytes.size(), &t);
        // Fewer stages than the shape has is the normal state of an interrupted run; more cannot
        // belong to it.
        if (s != ft::Status::kOk || t.width != ts.width || t.height != ts.height || t.stages.size() > ts.Stages()) {
            *error = "work table unreadable or of another structure";
            return false;
        }
        // Stump counts are compared stage by stage, because the next stage takes its count from
        // the shape by index and the finished table must match that layout throughout.
        for (size_t i = 0; i < t.stages.size(); ++i) {
            if (static_cast<int32_t>(t.stages[i].stumps.size()) != ts.stumps[i]) {
                *error = "work table stage " + std::to_string(i) + " does not match the structure";
                return false;
            }
        }
        // Assigned after the checks, so a rejected file leaves the trainer as it was.
        haar_ = t;
    } else {
        ft::EyeTable t;
        const ft::Status s = ft::ReadEyeTable(bytes.data(), bytes.size(), &t);
        if (s != ft::Status::kOk || t.width != ts.width || t.height != ts.height || t.stages.size() > ts.Stages()) {
            *error = "work table unreadable or of another structure";
            return false;
        }
        eye_ = t;
    }
    return true;
}

// Runs the first `stages` stages on one window. With 0 every window passes, which lets the first
// stage train on unfiltered samples.
bool Trainer::Accepts(const Sample& s, size_t stages) const {
    if (stages == 0) {
        return true;
    }
    if (config_.shape.format == Format::kHaar) {
        // The usual case, where the table is evaluated as it stands. A smaller count needs a
        // shortened copy, built anew for each window; that happens when TrainStage falls back to a
        // shallower depth.
        if (stages == haar_.stages.size()) {
            return ft::EvaluateHaarWindow(haar_, s.in, 1.0, 0, 0, 0) == 1;
        }
        ft::HaarTable t;
        t.width = haar_.width;
        t.height = haar_.height;
        t.stages.assign(haar_.stages.begin(), haar_.stages.begin() + static_cast<std::ptrdiff_t>(stages));
        return ft::EvaluateHaarWindow(t, s.in, 1.0, 0, 0, 0) == 1;
    }
    int32_t conf = 0;
    // The eye evaluator takes the stage count as an argument, so no copy is needed.
    return ft::EvaluateEyeWindow(eye_, s.in, kEyeScales, s.k, 0, 0, &conf, static_cast<int32_t>(stages)) == 1;
}

void Trainer::Mine(size_t need, uint64_t stageSeed, size_t depth, std::vector<Sample>* out, double* rate) const {
    // The batch shrinks for a small maxTries, but tries are still used in whole batches: 1000
    // means one batch of 1000, while 10000 means three of 4096, or 12288 draws.
    const size_t kBatch = static_cast<size_t>(std::min<uint64_t>(4096, std::max<uint64_t>(config_.maxTries, 1)));
    uint64_t tried = 0, accepted = 0;
    const int32_t scales = config_.shape.format == Format::kEye ? kEyeScales : 1;
    for (uint64_t t0 = 0; t0 < config_.maxTries && out->size() < need; t0 += kBatch) {
        std::vector<Sample> found(kBatch);
        // Each worker writes its own index and nothing else, so no lock is needed. These are bytes
        // because vector<bool> packs neighbours into one word, where parallel writes would
        // collide.
        std::vector<uint8_t> ok(kBatch, 0), drawn(kBatch, 0);
        ParallelFor(config_.threads, kBatch, [&](size_t j) {
            // The seed depends on the stage and the draw number, not on the thread, and results
            // are gathered in index order below, so the thread count does not change which windows
            // are kept.
            const uint64_t seed = Mix(Mix(stageSeed, 3), t0 + j);
            const int32_t k = static_cast<int32_t>((seed >> 40) % static_cast<uint64_t>(scales));
            std::vector<uint8_t> px;
            if (!negatives_(seed, k, &px)) {
                return;
            }
            Sample s;
            if (!MakeSample(config_.shape, px.data(), k, &s)) {
                return;
            }
            // Set once a window has a usable norm, so failed draws do not lower the reported rate.
            drawn[j] = 1;
            if (Accepts(s, depth)) {
                found[j] = std::move(s);
                ok[j] = 1;
            }
        });
        for (size_t j = 0; j < kBatch; ++j) {
            // Counting goes on through the whole batch after enough windows are found; stopping at
            // the last one kept would bias the rate.
            tried += drawn[j];
            if (ok[j] != 0) {
                ++accepted;
                if (out->size() < need) {
                    out->push_back(std::move(found[j]));
                }
            }
        }
    }
    *rate = tried > 0 ? static_cast<double>(accepted) / static_cast<double>(tried) : 0;
}

bool Trainer::TrainStage(std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    const size_t si = StagesDone();
    if (Done()) {
        *error = "all stages are trained";
        return false;
    }
    // Derived from the stage index, so a resumed run draws the same windows and candidates for
    // this stage as an uninterrupted one.
    const uint64_t stageSeed = Mix(config_.seed, si);
    std::vector<Sample> sets[2];
    // Positives that earlier stages reject are skipped, since the finished cascade would not bring
    // them to this stage. The limit counts those that pass.
    for (const Sample& s : positives_) {
        if (sets[0].size() >= static_cast<size_t>(config_.maxPositives)) {
            break;
        }
        if (Accepts(s, si)) {
            sets[0].push_back(s);
        }
    }
    const size_t need = static_cast<size_t>(config_.negativesPerStage);
    double rate = 0;
    size_t depth = si;
    Mine(need, stageSeed, depth, &sets[1], &rate);
    // Saved for the report, because the fallback below overwrites rate with that of a shallower
    // cascade.
    const double firstRate = rate;
    // Too few windows pass every stage: take those that pass all but the last stage(s).
    while (sets[1].size() < need / 4 && depth > 0) {
        --depth;
        sets[1].clear();
        Mine(need, stageSeed, depth, &sets[1], &rate);
    }
    if (sets[0].size() < 2 || sets[1].size() < 2) {
        *error = "too few windows for stage " + std::to_string(si) + " (" + std::to_string(sets[0].size()) +
                 " positives, " + std::to_string(sets[1].size()) + " negatives)";
        return false;
    }
    const double mined = train::Seconds(start);
    const bool ok = config_.shape.format == Format::kHaar ? TrainHaarStage(sets, stageSeed, error)
                                                         : TrainEyeStage(sets, stageSeed, error);
    if (!ok) {
        return false;
    }
    // Check with the table library's evaluator: the stage keeps what training says it keeps.
    size_t pass[2] = {0, 0};
    // These counts feed the printed report and do not stop training.
    for (int32_t c = 0; c < 2; ++c) {
        for (const Sample& s : sets[c]) {
            pass[c] += Accepts(s, si + 1) ? 1 : 0;
        }
    }
    const std::vector<uint8_t> bytes = Bytes();
    // Creates the parent folders one by one: for a/b/c it makes a, then a/b, and the call after
    // the loop makes the last. Searching from index 1 skips a leading slash. Results are ignored
    // because existing folders also fail; a real problem shows up when the file is written.
    for (size_t at = config_.workDir.find('/', 1); at != std::string::npos; at = config_.workDir.find('/', at + 1)) {
        mkdir(config_.workDir.substr(0, at).c_str(), 0755);
    }
    mkdir(config_.workDir.c_str(), 0755);
    if (bytes.empty() || !train::WriteFileAtomic(StagesPath(config_), bytes)) {
        *error = "cannot write " + StagesPath(config_);
        return false;
    }
    if (!config_.quiet) {
        // The text built for the fallback note is a temporary that lives until the end of this
        // full expression, so its c_str() stays valid during the call.
        printf("stage %zu: %zu positives (%.4f kept), %zu negatives (%.4f kept); windows the cascade accepted before "
               "this stage %.3g%s; mining %.1f s, stage %.1f s\n",
               si, sets[0].size(), static_cast<double>(pass[0]) / static_cast<double>(sets[0].size()), sets[1].size(),
               static_cast<double>(pass[1]) / static_cast<double>(sets[1].size()), firstRate,
               depth < si ? (" (negatives from the first " + std::to_string(depth) + " stages)").c_str() : "", mined,
               train::Seconds(start));
        fflush(stdout);
    }
    return true;
}

bool Trainer::TrainHaarStage(const std::vector<Sample>* sets, uint64_t stageSeed, std::string* error) {
    const size_t si = haar_.stages.size();
    const TableShape& ts = config_.shape;
    const ft::HaarScale scale(ts.width, ts.height, 1.0);
    std::vector<double> weight[2];
    std::vector<int64_t> score[2];
    for (int32_t c = 0; c < 2; ++c) {
        // Each class starts with a total weight of 0.5 whatever its size: with 1000 positives and
        // 4000 negatives, a positive weighs 0.0005 and a negative 0.000125.
        weight[c].assign(sets[c].size(), 0.5 / static_cast<double>(sets[c].size()));
        score[c].assign(sets[c].size(), 0);
    }
    const size_t np = sets[0].size(), total = np + sets[1].size();
    auto sampleAt = [&](size_t i) -> const Sample& { return i < np ? sets[0][i] : sets[1][i - np]; };
    const int32_t n = ts.stumps[si];
    int32_t threeLeft = ts.threeRects[si];
    Rng rng(Mix(stageSeed, 7));
    ft::HaarStage stage;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t rest = n - j;
        // Three-rectangle stumps while the stage's quota asks for them; either kind in between.
        std::vector<ft::HaarStump> cands(static_cast<size_t>(config_.candidates));
        for (size_t c = 0; c < cands.size(); ++c) {
            // Once the quota equals the stumps left, all candidates have three rectangles; at zero
            // none do; otherwise every fifth does. With ten stumps and a quota of three still
            // unused after seven, the last three are forced. Candidates are drawn before the
            // parallel part, so the generator needs no lock.
            const bool three = threeLeft == rest ? true : (threeLeft == 0 ? false : (c % 5 == 0));
            cands[c] = RandomHaar(rng, ts.width, ts.height, three);
        }
        struct Best {
            double z = 1e300;
            double key = 0;
        };
        std::vector<Best> best(cands.size());
        ParallelFor(config_.threads, cands.size(), [&](size_t c) {
            std::vector<std::pair<double, uint32_t>> keyed(total);
            double tot[2] = {0, 0};
            for (size_t i = 0; i < total; ++i) {
                const Sample& s = sampleAt(i);
                keyed[i] = {static_cast<double>(ft::HaarStumpValue(cands[c], scale, s.in, 0, 0)) / s.norm,
                            static_cast<uint32_t>(i)};
                tot[i < np ? 0 : 1] += weight[i < np ? 0 : 1][i < np ? i : i - np];
            }
            std::sort(keyed.begin(), keyed.end());
            double below[2] = {0, 0};
            for (size_t i = 0; i + 1 < total; ++i) {
                const size_t idx = keyed[i].second;
                // The weight is added before the tie test, so samples with equal values all end up
                // on the same side of the next possible split.
                below[idx < np ? 0 : 1] += weight[idx < np ? 0 : 1][idx < np ? idx : idx - np];
                if (keyed[i + 1].first <= keyed[i].first) {
                    continue;
                }
                const double mid = 0.5 * (keyed[i].first + keyed[i + 1].first);
                // The threshold is stored in Q31, which covers -1 to just under 1, so splits at or
                // near the ends are passed over.
                if (fabs(mid) >= 0.999) {
                    continue;
                }
                // Lower is better. With 0.5 per class, a split that puts all positives below and
                // all negatives above gives 0, while one that halves both classes gives 2 * (0.25
                // + 0.25) = 1.
                const double z = 2.0 * (sqrt(below[0] * below[1]) + sqrt((tot[0] - below[0]) * (tot[1] - below[1])));
                if (z < best[c].z) {
                    best[c].z = z;
                    best[c].key = mid;
                }
            }
        });
        size_t b = 0;
        for (size_t c = 1; c < cands.size(); ++c) {
            // The strict comparison gives ties to the lowest index, so the choice is repeatable.
            if (best[c].z < best[b].z) {
                b = c;
            }
        }
        if (best[b].z >= 1e299) {
            *error = "no usable feature in stage " + std::to_string(si);
            return false;
        }
        ft::HaarStump st = cands[b];
        st.threshold = ft::ToQ31(best[b].key);
        // Leaves from the decisions the cascade will make.
        std::vector<uint8_t> below[2];
        double w[2][2] = {{0, 0}, {0, 0}};  // [below][class]
        for (int32_t c = 0; c < 2; ++c) {
            below[c].resize(sets[c].size());
            for (size_t i = 0; i < sets[c].size(); ++i) {
                const Sample& s = sets[c][i];
                // Sides are decided again with the stored threshold and the library's own test,
                // because rounding to Q31 can move a sample that lies close to the split.
                below[c][i] = ft::HaarStumpBelow(st, ft::HaarStumpValue(st, scale, s.in, 0, 0), s.norm) ? 1 : 0;
                w[below[c][i]][c] += weight[c][i];
            }
        }
        st.leafBelow = ft::ToQ40(train::SideResponse(w[1][0], w[1][1], kSmoothing));
        st.leafAbove = ft::ToQ40(train::SideResponse(w[0][0], w[0][1], kSmoothing));
        for (int32_t c = 0; c < 2; ++c) {
            for (size_t i = 0; i < sets[c].size(); ++i) {
                // Sums the rounded integer leaves that go into the table, so the stage threshold
                // is chosen on the same scale as those entries.
                score[c][i] += below[c][i] != 0 ? st.leafBelow : st.leafAbove;
            }
        }
        train::Reweight(
            weight,
            [&](int32_t c, size_t i) { return static_cast<double>(below[c][i] != 0 ? st.leafBelow : st.leafAbove); },
            kQ40);
        if (st.rects.size() == 3) {
            --threeLeft;
        }
        stage.stumps.push_back(st);
    }
    std::vector<int64_t> ps = score[0];
    std::sort(ps.begin(), ps.end());
    // Number of positives that may be lost, rounded down. With a hit rate of 0.75 and ten
    // positives, floor(2.5) is 2, so the third-lowest score is the base and at most two fall below
    // it. The min below keeps the index valid at a hit rate of 0. Subtracting the margin loosens
    // the threshold a little.
    const size_t miss = static_cast<size_t>(floor((1.0 - config_.hitRate) * static_cast<double>(ps.size())));
    stage.threshold = ps[std::min(miss, ps.size() - 1)] - ft::kHaarStageMargin;
    haar_.stages.push_back(stage);
    return true;
}

bool Trainer::TrainEyeStage(const std::vector<Sample>* sets, uint64_t stageSeed, std::string* error) {
    const size_t si = eye_.stages.size();
    const TableShape& ts = config_.shape;
    std::vector<double> weight[2];
    std::vector<int64_t> score[2];
    std::vector<int32_t> inv[2];
    for (int32_t c = 0; c < 2; ++c) {
        weight[c].assign(sets[c].size(), 0.5 / static_cast<double>(sets[c].size()));
        score[c].assign(sets[c].size(), 0);
        for (const Sample& s : sets[c]) {
            inv[c].push_back(s.norm);
        }
    }
    // Holds pointers to the norms and weights, not copies. The weights changed by Reweight
    // therefore reach the next FitLut without rebuilding this, and the vectors must not be resized
    // meanwhile.
    train::RoundSet rs;
    for (int32_t c = 0; c < 2; ++c) {
        rs.inv[c] = inv[c].data();
        rs.count[c] = sets[c].size();
        rs.weight[c] = &weight[c];
    }
    std::vector<int32_t> left = ts.kinds[si];
    const int32_t n = std::accumulate(left.begin(), left.end(), 0);
    Rng rng(Mix(stageSeed, 7));
    ft::EyeStage stage;
    for (int32_t j = 0; j < n; ++j) {
        // Kinds whose count is used up drop out, so the stage ends with exactly the mix the
        // structure asks for. Index k stands for kind k + 1: counts 2, 0, 1 leave kinds 1 and 3
        // open, and candidates alternate between them.
        std::vector<int32_t> open;
        for (int32_t k = 0; k < ft::kEyeKinds; ++k) {
            if (left[static_cast<size_t>(k)] > 0) {
                open.push_back(k + 1);
            }
        }
        std::vector<ft::EyeWeak> cands(static_cast<size_t>(config_.candidates));
        for (size_t c = 0; c < cands.size(); ++c) {
            cands[c] = RandomEye(rng, open[c % open.size()], ts.width, ts.height);
        }
        std::vector<train::LutFit> fits(cands.size());
        ParallelFor(config_.threads, cands.size(), [&](size_t c) {
            std::vector<int32_t> f[2];
            for (int32_t cl = 0; cl < 2; ++cl) {
                f[cl].resize(sets[cl].size());
                for (size_t i = 0; i < sets[cl].size(); ++i) {
                    const Sample& s = sets[cl][i];
                    f[cl][i] = static_cast<int32_t>(ft::EyeWeakValue(cands[c], s.in, kEyeScales, s.k, 0, 0));
                }
            }
            const int32_t* const fp[2] = {f[0].data(), f[1].data()};
            fits[c] = train::FitLut(rs, fp);
        });
        size_t b = 0;
        for (size_t c = 1; c < cands.size(); ++c) {
            if (fits[c].z < fits[b].z) {
                b = c;
            }
        }
        if (!fits[b].Usable()) {
            *error = "no usable feature in stage " + std::to_string(si);
            return false;
        }
        ft::EyeWeak w = cands[b];
        w.binOffset = fits[b].offset;
        w.binFactor = fits[b].scale;
        train::LutResponses(fits[b], kSmoothing, kEyeUnit, w.lut);
        std::vector<int32_t> given[2];
        for (int32_t c = 0; c < 2; ++c) {
            given[c].resize(sets[c].size());
            for (size_t i = 0; i < sets[c].size(); ++i) {
                const Sample& s = sets[c][i];
                // Looks the response up through the library's bin function with the stored offset
                // and factor, so scores and weights follow what the finished table will answer.
                given[c][i] = w.lut[ft::EyeBin(w, static_cast<uint32_t>(s.norm), ft::EyeWeakValue(w, s.in, kEyeScales, s.k, 0, 0))];
                score[c][i] += given[c][i];
            }
        }
        train::Reweight(weight, [&](int32_t c, size_t i) { return static_cast<double>(given[c][i]); }, kEyeUnit);
        --left[static_cast<size_t>(w.kind - 1)];
        stage.weaks.push_back(w);
    }
    // The stage keeps the positives at or above the chosen sum; the tables are shifted so that this
    // sum becomes the structure's fixed threshold.
    std::vector<int64_t> ps = score[0];
    std::sort(ps.begin(), ps.end());
    const size_t miss = static_cast<size_t>(floor((1.0 - config_.hitRate) * static_cast<double>(ps.size())));
    // Every window takes one entry from each table, so adding an amount to all entries of one
    // table moves every window's sum by that amount and keeps their order.
    int64_t shift = static_cast<int64_t>(ts.thresholds[si]) - ps[std::min(miss, ps.size() - 1)];
    for (size_t i = 0; i < stage.weaks.size() && shift != 0; ++i) {
        ft::EyeWeak& w = stage.weaks[i];
        const int32_t lo = *std::min_element(w.lut, w.lut + ft::kEyeBins);
        const int32_t hi = *std::max_element(w.lut, w.lut + ft::kEyeBins);
        // Splits what is left evenly over the tables still to come: a shift of 10 over three
        // tables gives 3, 3 and 4. When a table is too near the limit to take its share, the rest
        // passes on to the later ones.
        const int64_t share = shift / static_cast<int64_t>(stage.weaks.size() - i);
        const int64_t take = std::max<int64_t>(-kEyeLimit - lo, std::min<int64_t>(kEyeLimit - hi, share));
        for (int32_t& v : w.lut) {
            v = static_cast<int32_t>(v + take);
        }
        shift -= take;
    }
    if (shift != 0) {
        *error = "stage threshold out of reach of the table entries";
        return false;
    }
    // Set after the shift has been fully absorbed, so a stage that fails above is not added to
    // eye_.
    stage.threshold = ts.thresholds[si];
    eye_.stages.push_back(stage);
    return true;
}

} // namespace points_train
