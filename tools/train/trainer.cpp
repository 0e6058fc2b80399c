// Sparse cascade trainer.
#include "trainer.h"

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <thread>

#include "boost.h"
#include "sparse_eval.h"

namespace train {

namespace st = sparse_tables;

namespace {

// Grows a cascade of window classifiers one stage at a time. TrainStage collects positives and
// negatives that the stages in table_ still accept, adds features greedily by random search and
// hill climbing, then sets a threshold from the wanted hit rate. The finished stage is checked
// with st::Evaluator and the whole table is written to disk, where Resume finds it on the next
// run. Seeds derive from the configured seed and the stage index. A candidate's first k points
// count as plus and the next k as minus; Fill must follow each change of k or codes, since scoring
// reads only offsets.
struct Candidate {
    int32_t k = 1;
    uint16_t codes[8] = {};
    int32_t offsets[8] = {};
    void Fill() {
        for (int32_t p = 0; p < 2 * k; ++p) {
            const int32_t x = codes[p] & 31, y = (codes[p] >> 5) & 31, L = (codes[p] >> 10) & 63;
            offsets[p] = L * kPlane + y * kWindow + x;
        }
    }
};

// Draws the level first, because it limits the position: a cell of side 1 << L has kWindow - (1 <<
// L) + 1 starting places per axis. At level 3 the side is 8, so x and y stop at kWindow - 8.
uint16_t RandomCode(Rng& rng) {
    const int32_t L = static_cast<int32_t>(rng.Below(4)), room = kWindow - (1 << L) + 1;
    return st::PointCode(static_cast<int32_t>(rng.Below(static_cast<uint32_t>(room))),
                         static_cast<int32_t>(rng.Below(static_cast<uint32_t>(room))), L);
}

struct TrainingSet {
    const uint8_t* planes[2];
    const int32_t* inv[2];
    size_t count[2]; // positives, negatives
    std::vector<double> weight[2];
};

// Sum of the k plus cells less the sum of the k minus cells. With byte cells and k at most 4 the
// result lies within -1020 and 1020.
int32_t Difference(const Candidate& c, const uint8_t* w) {
    int32_t f = 0;
    for (int32_t p = 0; p < c.k; ++p) {
        f += w[c.offsets[p]] - w[c.offsets[c.k + p]];
    }
    return f;
}

// Only reads the training set and keeps its value buffers local, which lets ParallelFor score many
// candidates at once. Callers compare the z of the returned fit, where lower is better.
LutFit Evaluate(const Candidate& c, const TrainingSet& ts) {
    std::vector<int32_t> values[2];
    for (int s = 0; s < 2; ++s) {
        values[s].resize(ts.count[s]);
        for (size_t i = 0; i < ts.count[s]; ++i) {
            values[s][i] = Difference(c, ts.planes[s] + i * kSampleBytes);
        }
    }
    RoundSet rs;
    for (int s = 0; s < 2; ++s) {
        rs.inv[s] = ts.inv[s];
        rs.count[s] = ts.count[s];
        rs.weight[s] = &ts.weight[s];
    }
    const int32_t* const f[2] = {values[0].data(), values[1].data()};
    return FitLut(rs, f);
}

// The caller's array must hold kLutBins entries, and the narrowing cast relies on LutResponses
// staying within 16 bits.
void Responses(const LutFit& fit, double smoothing, int16_t* out) {
    int32_t r[kLutBins];
    LutResponses(fit, smoothing, kResponseScale, r);
    for (int32_t j = 0; j < kLutBins; ++j) {
        out[j] = static_cast<int16_t>(r[j]);
    }
}

// Variants of a candidate with one point moved by a pixel or changed by a level.
std::vector<Candidate> Neighbours(const Candidate& c) {
    std::vector<Candidate> out;
    for (int32_t p = 0; p < 2 * c.k; ++p) {
        const int32_t x = c.codes[p] & 31, y = (c.codes[p] >> 5) & 31, L = (c.codes[p] >> 10) & 63;
        const int32_t moves[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (const auto& m : moves) {
            const int32_t nl = L + m[2];
            if (nl < 0 || nl > 3) {
                continue;
            }
            // A coarser level has a larger cell and so a lower limit; the point is pulled back
            // inside the window. From level 0 to 1, x = kWindow - 1 becomes kWindow - 2. A step
            // right from the limit is clamped back to where it began, and the test below drops it
            // as no change.
            const int32_t lim = kWindow - (1 << nl);
            const int32_t nx = std::min(x + m[0], lim), ny = std::min(y + m[1], lim);
            if (nx < 0 || ny < 0 || (nx == x && ny == y && nl == L)) {
                continue;
            }
            Candidate v = c;
            v.codes[p] = st::PointCode(nx, ny, nl);
            v.Fill();
            out.push_back(v);
        }
    }
    return out;
}

std::string StagesPath(const Config& c) { return c.workDir + "/stages.bin"; }

} // namespace

// A word count of -1 means no budget: the stage checks accept any number of words, and TrainStage
// lets each feature take 1 to 4 pairs freely.
Structure FreeStructure(const std::vector<int32_t>& features) {
    Structure s;
    s.features = features;
    s.words.assign(features.size(), -1);
    return s;
}

Structure BuiltinStructure(st::Builtin id) {
    const st::BuiltinLayout& l = st::Layout(id);
    Structure s;
    s.features = l.features;
    s.frontalOpening = l.base == st::Builtin::kFrontal;
    int64_t total = 0;
    for (int32_t f : l.features) {
        total += f;
    }
    // Stage 0 of the frontal table is fixed at 2 + 4 + 4 words; the rest share what is left.
    const size_t first = s.frontalOpening ? 1 : 0;
    int64_t words = l.words, feats = total;
    if (s.frontalOpening) {
        s.words.push_back(10);
        words -= 10;
        feats -= l.features[0];
    }
    // Words are shared in proportion to features by rounding the running total, so rounding errors
    // do not pile up. With 20 words over stages of 3 and 5 features, the totals are (60 + 4) / 8 =
    // 8 and (160 + 4) / 8 = 20, giving 8 and 12 words.
    int64_t cumF = 0, given = 0;
    for (size_t i = first; i < l.features.size(); ++i) {
        cumF += l.features[i];
        const int64_t upto = (words * cumF + feats / 2) / feats;
        int64_t w = upto - given;
        // A feature uses 1 to 4 words, so a stage must get between one and four times its feature
        // count. Since given adds up the clamped values, later stages take up the difference.
        w = std::min<int64_t>(std::max<int64_t>(w, l.features[i]), 4 * static_cast<int64_t>(l.features[i]));
        s.words.push_back(static_cast<int32_t>(w));
        given += w;
    }
    return s;
}

Trainer::Trainer(Config config, SampleSet positives) : config_(std::move(config)), positives_(std::move(positives)) {
    table_.tag = config_.tag;
}

// Loads the stages of an earlier run, or falls back to the warm start when there is no file. A
// file that cannot be parsed or does not fit the structure is an error, and table_ is then left as
// it was.
bool Trainer::Resume(std::string* error) {
    std::ifstream f(StagesPath(config_), std::ios::binary);
    if (!f) {
        return WarmStart(error); // nothing written yet
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    st::Table t;
    const st::Status s = st::ReadTable(bytes.data(), bytes.size(), st::Kind::kBase, &t);
    if (s != st::Status::kOk) {
        *error = std::string("work table unreadable: ") + st::StatusText(s);
        return false;
    }
    if (t.stages.size() > config_.structure.features.size()) {
        *error = "work table has more stages than the structure";
        return false;
    }
    for (size_t i = 0; i < t.stages.size(); ++i) {
        // A negative word count in the structure matches a stage of any size; the feature count
        // must be equal in either case.
        const int32_t want = config_.structure.words[i];
        if (t.stages[i].Features() != config_.structure.features[i] || (want >= 0 && t.stages[i].Words() != want)) {
            *error = "work table stage " + std::to_string(i) + " does not match the structure";
            return false;
        }
    }
    table_ = t;
    return true;
}

// Copies the first warmStages stages of a given table and writes them out at once, so the next
// Resume reads them from the work file and does not come back here. Zero stages asked for is a
// success that writes nothing.
bool Trainer::WarmStart(std::string* error) {
    const size_t n = config_.warmStages;
    if (n == 0) {
        return true;
    }
    const std::vector<st::Stage>& given = config_.warmStart.stages;
    if (n > given.size() || n > config_.structure.features.size()) {
        *error = "the warm-start table has fewer stages than asked for";
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        const int32_t want = config_.structure.words[i];
        if (given[i].Features() != config_.structure.features[i] || (want >= 0 && given[i].Words() != want)) {
            *error = "warm-start stage " + std::to_string(i) + " does not match the structure";
            return false;
        }
    }
    table_.stages.assign(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<uint8_t> bytes = st::WriteTable(table_, st::Kind::kBase);
    // The result is ignored because the directory usually exists already; if it could not be made,
    // the write below fails and reports it. Only the last part of the path is created.
    mkdir(config_.workDir.c_str(), 0755);
    if (bytes.empty() || !WriteFileAtomic(StagesPath(config_), bytes)) {
        *error = "cannot write " + StagesPath(config_);
        return false;
    }
    return true;
}

// The 3 here and the 4 in PickDetector are salts that give the two pools different random streams
// from one stage seed.
void Trainer::PickParts(size_t most, uint64_t stageSeed, SampleSet* out, size_t* accepted) const {
    PickFrom(config_.partNegatives, 3, most, stageSeed, out, accepted);
}

void Trainer::PickDetector(size_t most, uint64_t stageSeed, SampleSet* out, size_t* accepted) const {
    PickFrom(config_.detectorNegatives, 4, most, stageSeed, out, accepted);
}

// Tests the whole pool first, so accepted counts every window that passes, even when most is
// smaller or zero. Only then are windows copied, until out holds most of them.
void Trainer::PickFrom(const SampleSet& pool, uint64_t salt, size_t most, uint64_t stageSeed, SampleSet* out,
                       size_t* accepted) const {
    const int32_t stages = static_cast<int32_t>(table_.stages.size());
    // Bytes and not std::vector<bool>, whose packed bits could not be written from several threads
    // without a data race.
    std::vector<uint8_t> pass(pool.Size(), 0);
    {
        const st::Evaluator ev(table_, table_, kWindow, kWindow, 1);
        ParallelFor(config_.threads, pool.Size(), [&](size_t i) {
            int32_t conf = 0;
            pass[i] = pool.invNorm[i] != 0 && (stages == 0 || ev.Run(pool.Window(i), pool.invNorm[i], 0, stages, stages, &conf) == 1);
        });
    }
    *accepted = 0;
    for (uint8_t p : pass) {
        *accepted += p;
    }
    if (pool.Size() == 0 || most == 0) {
        return;
    }
    Rng rng(Mix(stageSeed, salt));
    // Walks the pool as a ring from a random start, so each window is visited at most once and
    // different stages begin at different places. With 10 windows and start 7 the order is 7, 8,
    // 9, 0 and on to 6. The empty pool has already returned, which keeps the modulo valid.
    const size_t start = static_cast<size_t>(rng.Next() % pool.Size());
    for (size_t n = 0; n < pool.Size() && out->Size() < most; ++n) {
        const size_t i = (start + n) % pool.Size();
        if (pass[i] != 0) {
            out->Append(pool, i);
        }
    }
}

void Trainer::Mine(size_t need, uint64_t stageSeed, SampleSet* out, double* acceptRate) const {
    MineDepth(need, stageSeed, static_cast<int32_t>(table_.stages.size()), out, acceptRate);
}

// Collects up to need windows that the first stages of the table accept; with stages at 0 any
// window with a nonzero norm counts. The rate is accepted over scanned windows, including those
// that were accepted but not kept.
void Trainer::MineDepth(size_t need, uint64_t stageSeed, int32_t stages, SampleSet* out, double* acceptRate) const {
    const st::Table& t = table_;
    const size_t variants = static_cast<size_t>(config_.photoVariants);
    // Job numbers below plainJobs are negatives times variants, and the rest are face photos times
    // the turns in kTurnedAway. With 4 variants, job 13 is negative 13 / 4 = 3 in variant 13 % 4 =
    // 1.
    const size_t plainJobs = config_.negatives.size() * variants;
    constexpr size_t kTurns = std::size(grey_image::kTurnedAway);
    const size_t images = plainJobs + config_.facePhotos.size() * kTurns;
    *acceptRate = 0;
    if (images == 0 || need == 0) {
        return;
    }
    std::vector<size_t> order(images);
    for (size_t i = 0; i < images; ++i) {
        order[i] = i;
    }
    // Fisher-Yates shuffle, so that stopping early does not favour the images at the front of the
    // list.
    Rng shuffle(Mix(stageSeed, 1));
    for (size_t i = images; i > 1; --i) {
        std::swap(order[i - 1], order[shuffle.Below(static_cast<uint32_t>(i))]);
    }
    uint64_t scanned = 0, accepted = 0;
    constexpr size_t kBatch = 32;
    for (int32_t pass = 0; pass < 3 && out->Size() < need; ++pass) {
        // The first pass looks at every second position in x and y, from a random phase; later
        // passes look at every position. The cap grows fourfold per pass: for need = 6000 it is
        // 20, 80 and 320 windows per job.
        const int32_t stride = pass == 0 ? 2 : 1;
        // Early stages accept most windows: take a few from each of many images.
        const size_t cap = std::max<size_t>(8, need / 300) << (2 * pass);
        for (size_t b0 = 0; b0 < images && out->Size() < need; b0 += kBatch) {
            const size_t nb = std::min(kBatch, images - b0);
            std::vector<SampleSet> found(nb);
            std::vector<uint64_t> seen(nb, 0), hits(nb, 0);
            ParallelFor(config_.threads, nb, [&](size_t j) {
                const size_t index = order[b0 + j];
                grey_image::Image img;
                const bool photo = index >= plainJobs;
                const size_t k = photo ? index - plainJobs : index;
                if (!grey_image::Load(photo ? config_.facePhotos[k / kTurns] : config_.negatives[k / variants], &img)) {
                    // A job whose image does not load leaves its slots empty and its counts at
                    // zero, and mining goes on.
                    return;
                }
                const int32_t v = photo ? grey_image::kTurnedAway[k % kTurns] : static_cast<int32_t>(k % variants);
                if (v != 0) {
                    img = grey_image::QuarterTurn(img, v);
                }
                // Each job seeds its own generator from the stage, the pass and the job index, so
                // its draws do not depend on which thread runs it or when.
                Rng rng(Mix(Mix(stageSeed, 100 + static_cast<uint64_t>(pass)), index));
                std::vector<std::vector<uint8_t>> keep;
                uint64_t n = 0;
                // The first scale is drawn between 1 and 1.25 and then grows by 1.25, so jobs and
                // passes see an image at different sizes. The loop ends once a window no longer
                // fits.
                for (double f = rng.Range(1.0, 1.25); img.width / f >= kWindow && img.height / f >= kWindow; f *= 1.25) {
                    const grey_image::Image r = grey_image::Reduce(img, f);
                    if (r.width < kWindow || r.height < kWindow) {
                        break;
                    }
                    st::Planes planes;
                    st::BuildPlanes(r.pixels.data(), r.width, r.height, r.width, &planes);
                    const st::Evaluator ev(t, t, r.width, r.height, 1);
                    const int32_t px = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(stride)));
                    const int32_t py = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(stride)));
                    for (int32_t y = py; y + kWindow <= r.height; y += stride) {
                        for (int32_t x = px; x + kWindow <= r.width; x += stride) {
                            const int32_t inv = st::PlanesInvNorm(planes, x, y);
                            // Windows with a zero norm are left out of the scanned count too; the
                            // positives and the two pools apply the same test.
                            if (inv == 0) {
                                continue;
                            }
                            ++seen[j];
                            int32_t conf = 0;
                            if (stages > 0 && ev.Run(planes.Window(x, y), inv, 0, stages, stages, &conf) != 1) {
                                continue;
                            }
                            ++n;
                            size_t slot = keep.size();
                            if (keep.size() >= cap) {
                                // Reservoir sampling: the n-th accepted window replaces a random
                                // kept one with chance cap / n, so each accepted window of the job
                                // is equally likely to stay. With cap 8 and n = 20 the slot is
                                // drawn from 0 to 19, and the window is kept when it is below 8.
                                slot = static_cast<size_t>(rng.Next() % n);
                                if (slot >= cap) {
                                    continue;
                                }
                            } else {
                                keep.emplace_back();
                            }
                            std::vector<uint8_t>& w = keep[slot];
                            // Only the kWindow by kWindow pixels are copied, because the planes
                            // belong to this scale and go away with it; Add receives the pixels
                            // after the scan.
                            w.resize(kPlane);
                            for (int32_t yy = 0; yy < kWindow; ++yy) {
                                for (int32_t xx = 0; xx < kWindow; ++xx) {
                                    w[static_cast<size_t>(yy) * kWindow + xx] = r.At(x + xx, y + yy);
                                }
                            }
                        }
                    }
                }
                hits[j] = n;
                for (const std::vector<uint8_t>& w : keep) {
                    found[j].Add(w.data(), kWindow);
                }
            });
            // Results are merged in job order after the parallel part, so the output does not
            // depend on thread timing. Windows beyond need are dropped, but their counts still
            // enter the rate.
            for (size_t j = 0; j < nb; ++j) {
                scanned += seen[j];
                accepted += hits[j];
                for (size_t i = 0; i < found[j].Size() && out->Size() < need; ++i) {
                    out->Append(found[j], i);
                }
            }
        }
    }
    *acceptRate = scanned > 0 ? static_cast<double>(accepted) / static_cast<double>(scanned) : 0;
}

// Trains the next stage, and leaves table_ alone until the stage record is complete. Returns false
// with a message when there are too few windows, no usable feature, a threshold out of range, a
// mismatch with the evaluator or a failed write.
bool Trainer::TrainStage(std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    const size_t si = table_.stages.size();
    if (Done()) {
        *error = "all stages are trained";
        return false;
    }
    // Depends only on the configured seed and the stage index, so a resumed run draws the same
    // streams for this stage as an uninterrupted one.
    const uint64_t stageSeed = Mix(config_.seed, si);
    const int32_t prior = static_cast<int32_t>(si);

    // Positives the cascade so far accepts, at most maxPositives of them.
    SampleSet pos;
    {
        const st::Evaluator ev(table_, table_, kWindow, kWindow, 1);
        for (size_t i = 0; i < positives_.Size() && pos.Size() < static_cast<size_t>(config_.maxPositives); ++i) {
            int32_t conf = 0;
            if (positives_.invNorm[i] != 0 && (prior == 0 || ev.Run(positives_.Window(i), positives_.invNorm[i], 0, prior, prior, &conf) == 1)) {
                pos.Append(positives_, i);
            }
        }
    }
    // Negatives: windows every stage so far accepts. When fewer than a quarter of the wanted number
    // are left, the windows accepted by all but the last stage(s) are taken instead.
    SampleSet parts;
    size_t partsAccepted = 0;
    PickParts(static_cast<size_t>(config_.partShare * config_.negativesPerStage), stageSeed, &parts, &partsAccepted);
    SampleSet hits;
    size_t hitsAccepted = 0;
    PickDetector(static_cast<size_t>(config_.detectorShare * config_.negativesPerStage), stageSeed, &hits, &hitsAccepted);
    const size_t taken = parts.Size() + hits.Size();
    // Mining fills what the two pools left open. The comparison comes first because the sizes are
    // unsigned and the subtraction would wrap.
    const size_t need = taken < static_cast<size_t>(config_.negativesPerStage)
                            ? static_cast<size_t>(config_.negativesPerStage) - taken
                            : 0;
    SampleSet neg;
    double acceptRate = 0;
    int32_t depth = prior;
    MineDepth(need, stageSeed, depth, &neg, &acceptRate);
    const double firstRate = acceptRate;
    // Each retry starts from an empty set with one stage fewer, down to depth 0, where no stage
    // filters. For need = 4000 it goes on while fewer than 1000 windows were found.
    while (neg.Size() < need / 4 && depth > 0) {
        --depth;
        neg = SampleSet();
        MineDepth(need, stageSeed, depth, &neg, &acceptRate);
    }
    // The reported rate stays that of the full cascade, not that of the shallower one used to fill
    // the set.
    acceptRate = firstRate;
    const size_t minedCount = neg.Size();
    for (size_t i = 0; i < parts.Size(); ++i) {
        neg.Append(parts, i);
    }
    for (size_t i = 0; i < hits.Size(); ++i) {
        neg.Append(hits, i);
    }
    if (pos.Size() < 2 || neg.Size() < 2) {
        *error = "too few windows for stage " + std::to_string(si) + " (" + std::to_string(pos.Size()) + " positives, " +
                 std::to_string(neg.Size()) + " negatives)";
        return false;
    }
    const double mined = Seconds(start);

    // The training set points into pos and neg, so nothing may be appended to them from here on.
    TrainingSet ts;
    ts.planes[0] = pos.planes.data();
    ts.planes[1] = neg.planes.data();
    ts.inv[0] = pos.invNorm.data();
    ts.inv[1] = neg.invNorm.data();
    ts.count[0] = pos.Size();
    ts.count[1] = neg.Size();
    // Each class starts with half of the total weight whatever its size: 1000 positives get 0.0005
    // each.
    ts.weight[0].assign(pos.Size(), 0.5 / static_cast<double>(pos.Size()));
    ts.weight[1].assign(neg.Size(), 0.5 / static_cast<double>(neg.Size()));
    // Running sums of the stored integer responses, kept exact so that they can be compared for
    // equality with the evaluator at the end.
    std::vector<int64_t> score[2] = {std::vector<int64_t>(pos.Size(), 0), std::vector<int64_t>(neg.Size(), 0)};

    const int32_t n = config_.structure.features[si];
    const int32_t budget = config_.structure.words[si];
    int32_t wordsLeft = budget;
    struct Chosen {
        Candidate c;
        int32_t offset, scale;
        // Responses writes kLutBins entries here, so that number must not exceed st::kBins.
        int16_t resp[st::kBins];
    };
    std::vector<Chosen> chosen;
    Rng rng(Mix(stageSeed, 7));
    for (int32_t j = 0; j < n; ++j) {
        int32_t kLo = 1, kHi = 4;
        if (config_.structure.frontalOpening && si == 0) {
            // Sizes 4, 4 and 2 use up the 10 words of the frontal opening stage; the later sort
            // puts the 2 first.
            kLo = kHi = j == 2 ? 2 : 4;
        } else if (budget >= 0) {
            // Keeps the budget reachable: the features still to come take at least 1 and at most 4
            // words each. With 10 words left and 2 features to follow, this one gets 2 to 4;
            // choosing 2 leaves 8, which is 4 for each of the others.
            const int32_t rest = n - 1 - j;
            kLo = std::max(1, wordsLeft - 4 * rest);
            kHi = std::min(4, wordsLeft - rest);
        }
        std::vector<Candidate> cands(static_cast<size_t>(config_.candidates));
        // Candidates are drawn on one thread from one generator, so the set is the same for any
        // thread count; only the scoring runs in parallel.
        for (Candidate& c : cands) {
            c.k = kLo + static_cast<int32_t>(rng.Below(static_cast<uint32_t>(kHi - kLo + 1)));
            for (int32_t p = 0; p < 2 * c.k; ++p) {
                c.codes[p] = RandomCode(rng);
            }
            c.Fill();
        }
        std::vector<LutFit> fits(cands.size());
        ParallelFor(config_.threads, cands.size(), [&](size_t i) { fits[i] = Evaluate(cands[i], ts); });
        size_t best = 0;
        for (size_t i = 1; i < fits.size(); ++i) {
            if (fits[i].z < fits[best].z) {
                best = i;
            }
        }
        Candidate bc = cands[best];
        LutFit bf = fits[best];
        // Hill climbing for at most three rounds, each moving to the best neighbour with a
        // strictly lower z and stopping when there is none. Neighbours keep k, so the word budget
        // still holds; with k = 4 there are at most 8 * 6 = 48 per round.
        for (int32_t round = 0; round < 3; ++round) {
            const std::vector<Candidate> nb = Neighbours(bc);
            std::vector<LutFit> nf(nb.size());
            ParallelFor(config_.threads, nb.size(), [&](size_t i) { nf[i] = Evaluate(nb[i], ts); });
            size_t b = nb.size();
            for (size_t i = 0; i < nb.size(); ++i) {
                if (nf[i].z < bf.z && (b == nb.size() || nf[i].z < nf[b].z)) {
                    b = i;
                }
            }
            if (b == nb.size()) {
                break;
            }
            bc = nb[b];
            bf = nf[b];
        }
        if (!std::isfinite(bf.z)) {
            *error = "no usable feature in stage " + std::to_string(si);
            return false;
        }
        Chosen ch;
        ch.c = bc;
        ch.offset = bf.offset;
        ch.scale = bf.scale;
        Responses(bf, 1e-4, ch.resp);
        // Reweight with the stored responses, so training sees what the engine computes.
        std::vector<int16_t> given[2];
        for (int s = 0; s < 2; ++s) {
            given[s].resize(ts.count[s]);
            for (size_t i = 0; i < ts.count[s]; ++i) {
                const int32_t f = Difference(bc, ts.planes[s] + i * kSampleBytes);
                given[s][i] = ch.resp[st::Bin(ch.offset, ch.scale, ts.inv[s][i], f)];
                score[s][i] += given[s][i];
            }
        }
        // The responses are passed with the scale that Responses used to make them, so both places
        // must use the same constant.
        Reweight(ts.weight, [&](int32_t s, size_t i) { return static_cast<double>(given[s][i]); }, kResponseScale);
        // Without a budget this just runs below zero; the size limits above test budget, not
        // wordsLeft.
        wordsLeft -= bc.k;
        chosen.push_back(ch);
    }

    // The stage record: features by size, responses shifted so that the threshold is negative.
    std::stable_sort(chosen.begin(), chosen.end(), [](const Chosen& a, const Chosen& b) { return a.c.k < b.c.k; });
    // Sorted ascending, the score at index miss is the lowest that must still pass. With a hit
    // rate of 0.75 and 200 positives, miss is 50 and at least 150 pass. One is subtracted because
    // a window passes only when its sum is strictly above the threshold.
    std::vector<int64_t> ps = score[0];
    std::sort(ps.begin(), ps.end());
    const size_t miss = static_cast<size_t>(floor((1.0 - config_.hitRate) * static_cast<double>(ps.size())));
    int64_t threshold = ps[std::min(miss, ps.size() - 1)] - 1;
    // A threshold of 5 needs a shift of 6 to become -1. The original amount stays in shifted for
    // the check against the evaluator.
    int64_t shift = threshold >= 0 ? threshold + 1 : 0;
    const int64_t shifted = shift;
    for (Chosen& ch : chosen) {
        if (shift == 0) {
            break;
        }
        int32_t low = 0;
        for (int16_t r : ch.resp) {
            low = std::min<int32_t>(low, r);
        }
        // A window reads exactly one bin per feature, so lowering all bins by take lowers every
        // sum by take and, with the threshold moved alike, changes no decision. The limit keeps
        // the lowest bin at or above -32768: with low = -1000 at most 31768 is taken, and the rest
        // goes to the next feature.
        const int64_t take = std::min<int64_t>(shift, 32768 + low);
        for (int16_t& r : ch.resp) {
            r = static_cast<int16_t>(r - take);
        }
        shift -= take;
        threshold -= take;
    }
    // Still not negative here means that the features together had no room for the whole shift.
    if (threshold >= 0 || threshold < INT32_MIN) {
        *error = "stage threshold out of range";
        return false;
    }
    st::Stage stage;
    stage.threshold = static_cast<int32_t>(threshold);
    for (const Chosen& ch : chosen) {
        // Codes are stored end to end, 2 * k per feature, and count holds how many features have
        // each k. The sort by size above is what lets the two be matched up again.
        ++stage.count[ch.c.k - 1];
        stage.codes.insert(stage.codes.end(), ch.c.codes, ch.c.codes + 2 * ch.c.k);
        stage.quantOffset.push_back(ch.offset);
        stage.quantScale.push_back(ch.scale);
        stage.responses.insert(stage.responses.end(), ch.resp, ch.resp + st::kBins);
    }
    // Added before the check because the evaluator reads the stage from the table; a mismatch
    // takes it off again.
    table_.stages.push_back(stage);

    // Check with the shared evaluator: every window's stage decision is the one trained.
    size_t posPass = 0, negPass = 0;
    {
        st::Table one = table_;
        const st::Evaluator ev(one, one, kWindow, kWindow, 1);
        const int32_t last = static_cast<int32_t>(si);
        for (int s = 0; s < 2; ++s) {
            const SampleSet& set = s == 0 ? pos : neg;
            for (size_t i = 0; i < set.Size(); ++i) {
                const int32_t sum = ev.StageSum(last, set.Window(i), set.invNorm[i]);
                // Both sides are integers, so the sums must be equal and not merely close. The
                // trained score is lowered by the total shift that was moved into the responses.
                if (sum != score[s][i] - shifted) {
                    *error = "the evaluator disagrees with training";
                    table_.stages.pop_back();
                    return false;
                }
                if (sum - stage.threshold > 0) {
                    (s == 0 ? posPass : negPass) += 1;
                }
            }
        }
    }
    // The file is rewritten with all stages after each one, so an interrupted run loses at most
    // the stage in progress.
    const std::vector<uint8_t> bytes = st::WriteTable(table_, st::Kind::kBase);
    mkdir(config_.workDir.c_str(), 0755);
    if (bytes.empty() || !WriteFileAtomic(StagesPath(config_), bytes)) {
        *error = "cannot write " + StagesPath(config_);
        return false;
    }
    // The string behind the optional text about depth is a temporary that lives until the printf
    // call ends, so its c_str() stays valid for the call.
    printf("stage %zu: %d features, %d words, threshold %d; %zu positives (%.4f kept), %zu negatives (%.4f kept); "
           "windows the cascade accepted before this stage %.3g%s; mining %.1f s, stage %.1f s\n",
           si, n, stage.Words(), stage.threshold, pos.Size(), static_cast<double>(posPass) / static_cast<double>(pos.Size()),
           neg.Size(), static_cast<double>(negPass) / static_cast<double>(neg.Size()), acceptRate,
           depth < prior ? (" (negatives from the first " + std::to_string(depth) + " stages)").c_str() : "", mined, Seconds(start));
    if (config_.partNegatives.Size() > 0) {
        printf("stage %zu: %zu mined and %zu part negatives; part windows the cascade accepted before this stage %zu of %zu\n",
               si, minedCount, parts.Size(), partsAccepted, config_.partNegatives.Size());
    }
    if (config_.detectorNegatives.Size() > 0) {
        printf("stage %zu: %zu detector negatives; detector windows the cascade accepted before this stage %zu of %zu\n", si,
               hits.Size(), hitsAccepted, config_.detectorNegatives.Size());
    }
    // Redirected output is usually block buffered; flushing shows each stage as soon as it is
    // done.
    fflush(stdout);
    return true;
}

} // namespace train
