// Haar look-up-table cascade trainer.
#include "haar_trainer.h"

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "boost.h"
#include "sparse_eval.h"

namespace train {

namespace ht = haar_tables;

namespace {

// LutResponses writes the look-up values on this scale and Reweight reads them back on it, so both
// calls must get the same value.
constexpr double kUnit = 4096.0;
constexpr int32_t kOthers[9] = {2, 3, 4, 6, 7, 8, 9, 10, 11};

// Keeps the low 32 bits, so sums gathered in 64 bits end as 32-bit arithmetic would: 2147483648
// becomes -2147483648. The way through unsigned types avoids signed overflow.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Window sides of a verification crop relative to the face it verifies: 20, 24, 29, 35 and 41 pixels
// against a face of 29.
constexpr double kVerifyScales[5] = {20.0 / 29, 24.0 / 29, 1.0, 35.0 / 29, 41.0 / 29};

// Copies the pixels, so a window outlives its image. Nothing is clipped: kWindow rows of kWindow
// pixels must be readable from grey at this step.
HaarTrainer::Window MakeWindow(const uint8_t* grey, int32_t step) {
    HaarTrainer::Window w;
    w.grey.resize(kPlane);
    for (int32_t y = 0; y < kWindow; ++y) {
        std::copy(grey + static_cast<ptrdiff_t>(y) * step, grey + static_cast<ptrdiff_t>(y) * step + kWindow,
                  w.grey.begin() + y * kWindow);
    }
    // Row 0 and column 0 stay 0, so Sum can read the corners of a rectangle that touches the top
    // or left border without a special case.
    w.integral.assign((kWindow + 1) * (kWindow + 1), 0);
    for (int32_t y = 0; y < kWindow; ++y) {
        int64_t row = 0;
        for (int32_t x = 0; x < kWindow; ++x) {
            row += w.grey[static_cast<size_t>(y * kWindow + x)];
            w.integral[static_cast<size_t>((y + 1) * (kWindow + 1) + x + 1)] =
                w.integral[static_cast<size_t>(y * (kWindow + 1) + x + 1)] + row;
        }
    }
    ht::Table empty;
    const ht::Direct d(empty, nullptr, 1);
    const ht::Image im{w.grey.data(), kWindow, kWindow, kWindow};
    w.inv = d.InvNorm(im, 0, 0, 0);
    return w;
}

// Clips the rectangle to the window first; without that the corner indices could leave the
// integral image.
int64_t Sum(const HaarTrainer::Window& w, const ht::Rect& r) {
    const int32_t x0 = std::max(0, r.left), y0 = std::max(0, r.top);
    const int32_t x1 = std::min(kWindow, r.left + r.width), y1 = std::min(kWindow, r.top + r.height);
    if (x1 <= x0 || y1 <= y0) {
        return 0;
    }
    const auto at = [&](int32_t x, int32_t y) { return w.integral[static_cast<size_t>(y * (kWindow + 1) + x)]; };
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
}

int32_t Value(const ht::Feature& f, const HaarTrainer::Window& w) {
    ht::Rect r[4];
    const int32_t n = ht::ScaledRects(f, 1024, kWindow, 1, r);
    int64_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
        v += r[i].weight * Sum(w, r[i]);
    }
    return Wrap(v);
}

// Value, offset, scale and inverse norm choose a bin for each feature, and its look-up entry is
// added. The order of the features does not affect the sum.
int32_t StageSum(const ht::Stage& s, const HaarTrainer::Window& w) {
    int64_t total = 0;
    for (const ht::Feature& f : s.features) {
        total += f.lut[static_cast<size_t>(ht::Direct::Bin(f.offset, f.scale, w.inv, Value(f, w)))];
    }
    return Wrap(total);
}

// The bin quantiser of the core adds its offset; the table stores the one to subtract.
int32_t StoredOffset(int32_t fitOffset) { return static_cast<int32_t>(8192u - static_cast<uint32_t>(fitOffset)); }

std::string StagesPath(const HaarConfig& c) { return c.workDir + "/stages.bin"; }

} // namespace

// The inner Layout call finds which layout the given one is based on, and the counts are taken
// from that base.
HaarStructure HaarBuiltinStructure(ht::Builtin base) {
    const ht::BuiltinLayout& l = ht::Layout(ht::Layout(base).base);
    HaarStructure s;
    s.features = l.features;
    int32_t k1 = 0, k5 = 0;
    ht::OwnKindCounts(l.id, &k1, &k5);
    // Kind-1 and kind-5 features spread round-robin over the stages, kind 1 first.
    const size_t n = l.features.size();
    s.kind1.assign(n, 0);
    s.kind5.assign(n, 0);
    size_t at = 0;
    for (int32_t own = 0; own < k1 + k5; ++own) {
        // Full stages are passed over: with features {1, 3}, two of kind 1 and one of kind 5, the
        // third finds stage 0 full and lands in stage 1. The quotas together must not exceed the
        // total of features, or no stage with room is left to end the loop.
        while (s.kind1[at] + s.kind5[at] >= l.features[at]) {
            at = (at + 1) % n;
        }
        (own < k1 ? s.kind1 : s.kind5)[at] += 1;
        at = (at + 1) % n;
    }
    return s;
}

HaarTrainer::HaarTrainer(HaarConfig config, const SampleSet& positives) : config_(std::move(config)) {
    table_.tag = config_.tag;
    for (size_t i = 0; i < positives.Size(); ++i) {
        Window w = MakeWindow(positives.Window(i), kWindow); // level 0 is the grey window
        // Windows with inverse norm 0 are dropped, as Accepts would reject them at any depth. They
        // therefore do not count in PositivesAccepted either.
        if (w.inv != 0) {
            positives_.push_back(std::move(w));
        }
    }
}

void HaarTrainer::AddTurnedFaces(const SampleSet& turned) {
    for (size_t i = 0; i < turned.Size(); ++i) {
        Window w = MakeWindow(turned.Window(i), kWindow); // level 0 is the grey window
        if (w.inv != 0) {
            turned_.push_back(std::move(w));
        }
    }
}

// Restores the stages saved by an earlier TrainStage, so that training goes on at the next one.
// table_ is replaced only after every check has passed; on failure it keeps its previous state.
bool HaarTrainer::Resume(std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(StagesPath(config_), &bytes)) {
        return true; // nothing written yet
    }
    ht::Table t;
    const ht::Status s = ht::ReadTable(bytes.data(), bytes.size(), ht::Kind::kBase, &t);
    if (s != ht::Status::kOk) {
        *error = std::string("work table unreadable: ") + ht::StatusText(s);
        return false;
    }
    // Fewer stages than the structure is the normal case of a run cut short. This check comes
    // first because the loop below indexes the structure by stage.
    if (t.stages.size() > config_.structure.features.size()) {
        *error = "work table has more stages than the structure";
        return false;
    }
    for (size_t i = 0; i < t.stages.size(); ++i) {
        if (static_cast<int32_t>(t.stages[i].features.size()) != config_.structure.features[i] ||
            t.stages[i].Count(1) != config_.structure.kind1[i] || t.stages[i].Count(5) != config_.structure.kind5[i]) {
            *error = "work table stage " + std::to_string(i) + " does not match the structure";
            return false;
        }
    }
    table_ = t;
    return true;
}

// Works front to back on table_ itself: Accepts(w, si) already uses the new thresholds of the
// stages before si, so each stage is set on the positives that now reach it. The work file is not
// written.
bool HaarTrainer::Recalibrate(const ht::Table& table, double hitRate, std::string* error) {
    if (table.stages.size() != config_.structure.features.size() || !(hitRate > 0 && hitRate <= 1)) {
        *error = "the table does not have the structure, or the hit rate is out of range";
        return false;
    }
    table_ = table;
    for (size_t si = 0; si < table_.stages.size(); ++si) {
        std::vector<int64_t> ps;
        for (const Window& w : positives_) {
            if (ps.size() < static_cast<size_t>(config_.maxPositives) && Accepts(w, si)) {
                ps.push_back(StageSum(table_.stages[si], w));
            }
        }
        if (ps.empty()) {
            *error = "no positive reaches stage " + std::to_string(si);
            return false;
        }
        std::sort(ps.begin(), ps.end());
        // With 1500 positives and a hit rate of 0.997, 4.5 is cut to 4, so the fifth lowest sum
        // decides and at most four positives are lost. Very low hit rates can give an index past
        // the end, hence the cap below.
        const size_t miss = static_cast<size_t>(floor((1.0 - hitRate) * static_cast<double>(ps.size())));
        const int32_t before = table_.stages[si].threshold;
        // One below the chosen sum, because a window must exceed the threshold to pass. The lower
        // limit matters when that sum is already INT32_MIN.
        table_.stages[si].threshold =
            static_cast<int32_t>(std::max<int64_t>(INT32_MIN, ps[std::min(miss, ps.size() - 1)] - 1));
        printf("stage %zu: threshold %d (was %d), %zu positives\n", si, table_.stages[si].threshold, before, ps.size());
    }
    fflush(stdout);
    return true;
}

double HaarTrainer::PositivesAccepted() const {
    size_t n = 0;
    for (const Window& w : positives_) {
        n += Accepts(w, table_.stages.size()) ? 1 : 0;
    }
    return positives_.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(positives_.size());
}

// Stops at the first stage that refuses. With stages 0 any window of nonzero inverse norm passes,
// which is how the first stage gets its windows. stages must not exceed the table's stage count.
bool HaarTrainer::Accepts(const Window& w, size_t stages) const {
    if (w.inv == 0) {
        return false;
    }
    for (size_t i = 0; i < stages; ++i) {
        // The margin is wrapped to 32 bits before the comparison, as in the check at the end of
        // TrainStage, and must be above 0: a sum equal to the threshold is rejected.
        if (Wrap(static_cast<int64_t>(StageSum(table_.stages[i], w)) - table_.stages[i].threshold) <= 0) {
            return false;
        }
    }
    return true;
}

// Appends to *out until it holds need windows or the images run out. Images are worked on in
// parallel, but each has its own generator and result slot, and the slots are joined in order, so
// the outcome follows from the seed and the inputs, not from thread timing.
void HaarTrainer::Mine(size_t need, uint64_t stageSeed, size_t stages, MineFrom from, std::vector<Window>* out) const {
    const bool gated = from != MineFrom::kPlain;
    const std::vector<std::string>& paths = from == MineFrom::kFacePhotos ? config_.facePhotos : config_.negatives;
    const size_t images = paths.size();
    if (images == 0) {
        return;
    }
    // Few face photographs give more windows each.
    const size_t cap = std::max<size_t>({8, need / 300, from == MineFrom::kFacePhotos ? 2 * need / images : 0});
    // Images in a fixed random order, a batch at a time, until enough windows are found.
    std::vector<size_t> order(images);
    for (size_t i = 0; i < images; ++i) {
        order[i] = i;
    }
    Rng shuffle(Mix(stageSeed, 1));
    for (size_t i = images; i > 1; --i) {
        std::swap(order[i - 1], order[shuffle.Below(static_cast<uint32_t>(i))]);
    }
    constexpr size_t kBatch = 32;
    for (size_t b0 = 0; b0 < images && out->size() < need; b0 += kBatch) {
        const size_t nb = std::min(kBatch, images - b0);
        std::vector<std::vector<Window>> found(nb);
        ParallelFor(config_.threads, nb, [&](size_t j) {
            const size_t index = order[b0 + j];
            grey_image::Image img;
            if (!grey_image::Load(paths[index], &img)) {
                return;
            }
            Rng rng(Mix(stageSeed, index));
            uint64_t n = 0;
            std::vector<Window>& keep = found[j];
            const auto take = [&](Window&& w) {
                ++n;
                if (keep.size() < cap) {
                    keep.push_back(std::move(w));
                } else {
                    // Reservoir sampling: the n-th accepted window draws one of n slots and stays
                    // only if that slot is below cap. With cap 40 the 41st is kept with chance
                    // 40/41, so late scales and positions are as likely to stay as early ones.
                    const uint64_t slot = rng.Next() % n;
                    if (slot < cap) {
                        keep[slot] = std::move(w);
                    }
                }
            };
            // Upright only; through the gate every turn and mirror, of face photographs only those
            // turned away from upright (upright, the faces are faces).
            static constexpr int32_t kEvery[8] = {0, 1, 2, 3, 4, 5, 6, 7};
            const int32_t* variants = from == MineFrom::kFacePhotos ? grey_image::kTurnedAway : kEvery;
            const size_t count =
                from == MineFrom::kPlain ? 1 : (from == MineFrom::kFacePhotos ? std::size(grey_image::kTurnedAway) : 8);
            for (size_t vi = 0; vi < count; ++vi) {
                const int32_t v = variants[vi];
                const grey_image::Image turned = gated ? grey_image::QuarterTurn(img, v) : grey_image::Image();
                const grey_image::Image& src = gated ? turned : img;
                // The random first factor shifts the whole ladder of scales. A 100 x 100 image
                // starting at 1.1 gets seven levels, up to about 4.2; the next factor, 5.2, would
                // leave fewer than 20 pixels.
                for (double f = rng.Range(1.0, 1.25); src.width / f >= kWindow && src.height / f >= kWindow; f *= 1.25) {
                    const grey_image::Image r = grey_image::Reduce(src, f);
                    if (r.width < kWindow || r.height < kWindow) {
                        break;
                    }
                    if (!gated) {
                        for (int32_t y = 0; y + kWindow <= r.height; y += 2) {
                            for (int32_t x = 0; x + kWindow <= r.width; x += 2) {
                                Window w = MakeWindow(r.pixels.data() + static_cast<ptrdiff_t>(y) * r.width + x, r.width);
                                if (Accepts(w, stages)) {
                                    take(std::move(w));
                                }
                            }
                        }
                        continue;
                    }
                    // Every window position, as the detector's finer steps reach them all.
                    sparse_tables::Planes planes;
                    // Built once per level, so that the gate can look at each position without
                    // cutting a Window; MakeWindow, with its copy and integral image, is spent
                    // only on hits.
                    sparse_tables::BuildPlanes(r.pixels.data(), r.width, r.height, r.width, &planes);
                    const sparse_tables::Evaluator ev(config_.gate, config_.gate, r.width, r.height, 1);
                    for (int32_t y = 0; y + kWindow <= r.height; ++y) {
                        for (int32_t x = 0; x + kWindow <= r.width; ++x) {
                            const int32_t inv = sparse_tables::PlanesInvNorm(planes, x, y);
                            int32_t conf = 0;
                            if (inv == 0 || ev.Run(planes.Window(x, y), inv, 0, config_.gateStages, 1, &conf) != 1) {
                                continue;
                            }
                            if (!config_.verifyView) {
                                Window w = MakeWindow(r.pixels.data() + static_cast<ptrdiff_t>(y) * r.width + x, r.width);
                                if (Accepts(w, stages)) {
                                    take(std::move(w));
                                }
                                continue;
                            }
                            // The verification crop scales the hit to 29 pixels and tries windows of 20
                            // to 41 pixels whose centres lie within a quarter of their side.
                            const double side = kWindow * f;
                            const double cx = (x + kWindow / 2.0) * f;
                            const double cy = (y + kWindow / 2.0) * f;
                            for (const double q : kVerifyScales) {
                                // The offsets grow with the window: side 40 and q = 1 allow 10
                                // pixels each way, q = 41/29 about 14.
                                const double reach = q * side / 4;
                                // A braced list is evaluated left to right, so the x offset is
                                // drawn before the y offset. Function arguments would leave that
                                // order open.
                                const grey_image::Placement at{cx + rng.Range(-reach, reach), cy + rng.Range(-reach, reach),
                                                               q * side, 0.0};
                                const grey_image::Image view = grey_image::Warp(src, at, kWindow);
                                Window w = MakeWindow(view.pixels.data(), kWindow);
                                if (w.inv != 0 && Accepts(w, stages)) {
                                    take(std::move(w));
                                }
                            }
                        }
                    }
                }
            }
        });
        for (std::vector<Window>& f : found) {
            for (Window& w : f) {
                if (out->size() < need) {
                    out->push_back(std::move(w));
                }
            }
        }
    }
}

// Retries with one stage fewer while under a quarter of the wanted windows turn up: for a need of
// 4000, below 1000. Each retry starts over from the same seed with *out emptied, so windows of
// different depths are not mixed. At depth 0 it settles for what was found.
size_t HaarTrainer::Fill(size_t need, uint64_t stageSeed, MineFrom from, std::vector<Window>* out) const {
    size_t depth = table_.stages.size();
    out->clear();
    Mine(need, stageSeed, depth, from, out);
    while (out->size() < need / 4 && depth > 0) {
        --depth;
        out->clear();
        Mine(need, stageSeed, depth, from, out);
    }
    return depth;
}

// Collects windows the stages so far accept, boosts one feature per round, sets the threshold,
// checks the result and saves it. The new stage is taken off table_ again if the check or the
// write fails, so a false return leaves the table as it was.
bool HaarTrainer::TrainStage(std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    const size_t si = table_.stages.size();
    if (Done()) {
        *error = "all stages are trained";
        return false;
    }
    // Depends only on the seed and the stage number, so a resumed run draws for this stage as an
    // uninterrupted one would. The salts below keep the random streams apart.
    const uint64_t stageSeed = Mix(config_.seed, si);
    std::vector<Window> set[2];
    for (const Window& w : positives_) {
        if (set[0].size() < static_cast<size_t>(config_.maxPositives) && Accepts(w, si)) {
            set[0].push_back(w);
        }
    }
    // Negatives every stage so far accepts; when fewer than a quarter of the wanted number are left,
    // those that all but the last stage(s) accept.
    const size_t need = static_cast<size_t>(config_.negativesPerStage);
    size_t turnedCount = 0;
    if (!turned_.empty() && static_cast<int32_t>(si) >= config_.turnedFrom) {
        // The turned faces the cascade still accepts, a seeded choice of them when there are more.
        std::vector<size_t> open;
        for (size_t i = 0; i < turned_.size(); ++i) {
            if (Accepts(turned_[i], si)) {
                open.push_back(i);
            }
        }
        Rng pick(Mix(stageSeed, 13));
        const size_t want = std::min(open.size(), static_cast<size_t>(config_.turnedShare * static_cast<double>(need)));
        for (size_t i = 0; i < want; ++i) {
            // A partial shuffle: position i takes a random one of those not yet chosen, so no
            // index is picked twice.
            std::swap(open[i], open[i + pick.Below(static_cast<uint32_t>(open.size() - i))]);
            set[1].push_back(turned_[open[i]]);
        }
        turnedCount = want;
    }
    // share of the negatives mined from a source; returns how many, *depth the stages they passed.
    const auto mineShare = [&](double share, uint64_t salt, MineFrom from, size_t* depth) {
        std::vector<Window> mined;
        *depth = Fill(static_cast<size_t>(share * static_cast<double>(need)), Mix(stageSeed, salt), from, &mined);
        for (Window& w : mined) {
            set[1].push_back(std::move(w));
        }
        return mined.size();
    };
    size_t gatedCount = 0, gatedDepth = 0;
    if (config_.gateStages > 0) {
        gatedCount = mineShare(config_.gateShare, 11, MineFrom::kGated, &gatedDepth);
    }
    size_t photoCount = 0, photoDepth = 0;
    if (config_.gateStages > 0 && !config_.facePhotos.empty() && static_cast<int32_t>(si) >= config_.turnedFrom) {
        photoCount = mineShare(config_.facePhotoShare, 17, MineFrom::kFacePhotos, &photoDepth);
    }
    std::vector<Window> plain;
    // Plain mining fills what the other sources left short. With the default numbers, 9000 gated,
    // 1200 turned and 2400 photograph windows would make 12600 of 12000; the inner min then leaves
    // 0 instead of an unsigned wrap-around.
    const size_t depth =
        Fill(need - std::min(need, gatedCount + turnedCount + photoCount), stageSeed, MineFrom::kPlain, &plain);
    for (Window& w : plain) {
        set[1].push_back(std::move(w));
    }
    if (set[0].size() < 2 || set[1].size() < 2) {
        *error = "too few windows for stage " + std::to_string(si) + " (" + std::to_string(set[0].size()) +
                 " positives, " + std::to_string(set[1].size()) + " negatives)";
        return false;
    }
    std::vector<double> weight[2];
    std::vector<int32_t> inv[2];
    std::vector<int64_t> score[2];
    for (int c = 0; c < 2; ++c) {
        // Each class starts with half the total weight whatever its size: 4000 positives get
        // 0.000125 each.
        weight[c].assign(set[c].size(), 0.5 / static_cast<double>(set[c].size()));
        score[c].assign(set[c].size(), 0);
        for (const Window& w : set[c]) {
            inv[c].push_back(w.inv);
        }
    }
    // Only points at the vectors above, so the weights changed by Reweight are seen by the next
    // FitLut without rebuilding it. Those vectors must keep their size and place from here on.
    RoundSet rs;
    for (int c = 0; c < 2; ++c) {
        rs.inv[c] = inv[c].data();
        rs.count[c] = set[c].size();
        rs.weight[c] = &weight[c];
    }
    // The kinds of this stage: its kind-1 and kind-5 quotas, the rest from the other kinds.
    const int32_t n = config_.structure.features[si];
    std::vector<int32_t> kinds;
    // Five features with one of each quota give {1, 5, 0, 0, 0}, shuffled below so that the quota
    // kinds are not tied to the first rounds.
    kinds.insert(kinds.end(), static_cast<size_t>(config_.structure.kind1[si]), 1);
    kinds.insert(kinds.end(), static_cast<size_t>(config_.structure.kind5[si]), 5);
    kinds.resize(static_cast<size_t>(n), 0); // 0: any other kind
    Rng order(Mix(stageSeed, 3));
    for (size_t i = kinds.size(); i > 1; --i) {
        std::swap(kinds[i - 1], kinds[order.Below(static_cast<uint32_t>(i))]);
    }
    ht::Stage stage;
    Rng rng(Mix(stageSeed, 7));
    for (int32_t j = 0; j < n; ++j) {
        std::vector<ht::Feature> cands(static_cast<size_t>(config_.candidates));
        for (ht::Feature& f : cands) {
            // A quota round compares candidates of a single kind, while in a free round each
            // candidate draws its own. The drawing is done here, before the parallel fitting, so
            // the candidates do not depend on the thread count.
            const int32_t kind = kinds[static_cast<size_t>(j)] != 0 ? kinds[static_cast<size_t>(j)] : kOthers[rng.Below(9)];
            f = ht::RandomShape(kind, static_cast<uint32_t>(rng.Next()), kWindow);
        }
        std::vector<LutFit> fits(cands.size());
        ParallelFor(config_.threads, cands.size(), [&](size_t i) {
            std::vector<int32_t> v[2];
            for (int c = 0; c < 2; ++c) {
                for (const Window& w : set[c]) {
                    v[c].push_back(Value(cands[i], w));
                }
            }
            const int32_t* const f[2] = {v[0].data(), v[1].data()};
            fits[i] = FitLut(rs, f);
        });
        size_t best = 0;
        for (size_t i = 1; i < fits.size(); ++i) {
            if (fits[i].z < fits[best].z) {
                best = i;
            }
        }
        if (!fits[best].Usable()) {
            *error = "no usable feature in stage " + std::to_string(si);
            return false;
        }
        ht::Feature f = cands[best];
        f.offset = StoredOffset(fits[best].offset);
        f.scale = fits[best].scale;
        int32_t r[kLutBins];
        LutResponses(fits[best], 1e-4, kUnit, r);
        f.lut.assign(r, r + kLutBins);
        std::vector<int32_t> given[2];
        for (int c = 0; c < 2; ++c) {
            for (size_t i = 0; i < set[c].size(); ++i) {
                const int32_t b = ht::Direct::Bin(f.offset, f.scale, set[c][i].inv, Value(f, set[c][i]));
                // Scores are built from the integer table entries, not from the fit's own numbers,
                // so reweighting and threshold rest on what the evaluator will add up.
                given[c].push_back(f.lut[static_cast<size_t>(b)]);
                score[c][i] += given[c].back();
            }
        }
        Reweight(weight, [&](int32_t c, size_t i) { return static_cast<double>(given[c][i]); }, kUnit);
        stage.features.push_back(std::move(f));
    }
    // Sorting after the last round leaves the stage sums as they are; features of one kind keep
    // the order in which they were chosen.
    std::stable_sort(stage.features.begin(), stage.features.end(),
                     [](const ht::Feature& a, const ht::Feature& b) { return a.kind < b.kind; });
    // A sorted copy, because score[0] must stay aligned with set[0] for the check below.
    std::vector<int64_t> ps = score[0];
    std::sort(ps.begin(), ps.end());
    const size_t miss = static_cast<size_t>(floor((1.0 - config_.hitRate) * static_cast<double>(ps.size())));
    stage.threshold = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, ps[std::min(miss, ps.size() - 1)] - 1));
    // Added before the check, since the evaluator reads the stage from table_ at index si.
    table_.stages.push_back(stage);

    // Check with the shared direct evaluator: every window's stage sum is the one trained.
    size_t pass[2] = {0, 0};
    const ht::Direct direct(table_, nullptr, 1);
    for (int c = 0; c < 2; ++c) {
        for (size_t i = 0; i < set[c].size(); ++i) {
            const ht::Image im{set[c][i].grey.data(), kWindow, kWindow, kWindow};
            const int32_t sum = direct.StageSum(im, 0, 0, si, 0, 1, set[c][i].inv, false);
            if (sum != Wrap(score[c][i])) {
                table_.stages.pop_back();
                *error = "the evaluator disagrees with training";
                return false;
            }
            pass[c] += Wrap(static_cast<int64_t>(sum) - stage.threshold) > 0 ? 1 : 0;
        }
    }
    ht::Status status = ht::Status::kOk;
    const std::vector<uint8_t> bytes = ht::WriteTable(table_, ht::Kind::kBase, &status);
    // The result is not looked at: an existing directory is the usual case, and a real failure
    // shows up in the write that follows. Only the last path component is created, so its parent
    // must exist.
    mkdir(config_.workDir.c_str(), 0755);
    // The file holds all stages so far, as Resume expects. The status is tested first, so a table
    // that failed to encode does not replace the previous file.
    if (status != ht::Status::kOk || !WriteFileAtomic(StagesPath(config_), bytes)) {
        table_.stages.pop_back();
        *error = "cannot write " + StagesPath(config_);
        return false;
    }
    std::string photos;
    if (!config_.facePhotos.empty()) {
        photos = "; " + std::to_string(photoCount) + " from face photographs, from the first " + std::to_string(photoDepth) +
                 " stages";
    }
    printf("stage %zu: %d features, threshold %d; %zu positives (%.4f kept), %zu negatives (%.4f kept, from the first "
           "%zu stages; %zu of them gated, from the first %zu stages; %zu turned faces%s); %.1f s\n", si, n,
           stage.threshold, set[0].size(), static_cast<double>(pass[0]) / static_cast<double>(set[0].size()),
           set[1].size(), static_cast<double>(pass[1]) / static_cast<double>(set[1].size()), depth, gatedCount,
           gatedDepth, turnedCount, photos.c_str(), Seconds(start));
    fflush(stdout);
    return true;
}

} // namespace train
