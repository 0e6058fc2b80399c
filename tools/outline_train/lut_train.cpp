// Boosted look-up-table point classifiers of the outline stages.
#include "lut_train.h"

#include <math.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "kst_lut_classifier.h"
#include "kst_model.h"
#include "kst_stage_search.h"

namespace outline_train {

namespace {

namespace format = kst::format;

// Xorshift generator: the same seed gives the same sequence. The state must not be 0, since shifts
// and xors would keep it there for good.
struct Rng {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Uses the low 24 bits, which a float holds exactly, as a fraction of 2^24: 0x800000 is 0.5,
    // so Uniform(-2, 2) gives 0.
    float Uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() & 0xFFFFFF) / 16777216.0f; }
    // Both ends can be drawn: Int(-2, 2) takes the remainder by 5. hi must not be below lo; hi =
    // lo - 1 would make the divisor zero.
    int32_t Int(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// Mixes two numbers so that neighbouring sets, levels or points get unrelated streams. The
// arguments are not interchangeable, and 0 is replaced because Rng cannot leave it.
uint32_t Seed(uint32_t a, uint32_t b) {
    uint32_t s = a * 2654435761u ^ (b + 0x9E3779B9u + (a << 6) + (a >> 2));
    return s == 0 ? 1u : s;
}

// Integral images of one patch laid out as the runtime's buffers.
struct PatchIntegrals {
    // The blocks own the memory that sum and squares are set up over, so the pointers serve only
    // as long as this object keeps its blocks. Build must run before InverseNorm or Normalised.
    std::vector<uint8_t> imageBlock, sumBlock, squareBlock;
    kst::ImageInt* sum = nullptr;
    kst::ImageInt* squares = nullptr;
    void Build(const std::vector<uint8_t>& patch, int32_t width, int32_t height) {
        imageBlock.assign(kst::ImageCharBytes(width, height), 0);
        // One extra row and column let the sum of a rectangle at the left or top edge be formed
        // from four corners like any other.
        sumBlock.assign(kst::ImageIntBytes(width + 1, height + 1), 0);
        squareBlock.assign(kst::ImageIntBytes(width + 1, height + 1), 0);
        kst::ImageChar* image = kst::makeImageChar_buff(imageBlock.data(), width, height);
        // Copies the whole patch in one run from the first row, so the patch must hold width *
        // height bytes row by row.
        std::copy(patch.begin(), patch.end(), image->rows[0]);
        sum = kst::makeImageInt_buff(sumBlock.data(), width + 1, height + 1);
        squares = kst::makeImageInt_buff(squareBlock.data(), width + 1, height + 1);
        kst::IntegImage(image, sum, squares);
    }
    int32_t InverseNorm(int32_t width, int32_t height) const {
        // Turned into 16.16 fixed point with the fraction cut off: 0.05 becomes 3276.
        return static_cast<int32_t>(kst::InvDev_II_II2(sum, squares, 0, 0, width, height) * 65536.0f);
    }
};

// The kind is set up first and the rectangle filled in after it, at its position in the patch. The
// extractor is then called with offset (0, 0).
kst::HaarFeature Feature(const outline_model::WeakEntry& e) {
    kst::HaarFeature f{};
    kst::configHaarFeatureBlocks(&f, e.kind);
    f.x = e.x;
    f.y = e.y;
    f.width = e.width;
    f.height = e.height;
    return f;
}

// Normalised feature in 16.16 as the runtime forms it (32-bit product, wrapping).
int32_t Normalised(const PatchIntegrals& p, int32_t inverseNorm, const kst::HaarFeature& f) {
    const int32_t value = kst::HaarFeatureExtractor(p.sum, &f, 0, 0);
    return static_cast<int32_t>(static_cast<uint32_t>(inverseNorm) * static_cast<uint32_t>(value));
}

// The runtime's bin of a normalised value for a float range.
int32_t Bin(int32_t v, float minimum, float maximum) {
    // Worked case for the range 0 to 1: hi is 65536 and scale 32768. A value of 0.5 is v = 32768,
    // the product is 2^30, and shifting by 26 gives bin 16.
    const int32_t lo = static_cast<int32_t>(minimum * 65536.0f), hi = static_cast<int32_t>(maximum * 65536.0f);
    const int32_t scale = static_cast<int32_t>(32768.0f / (maximum - minimum));
    // The top end needs its own test: at v = hi the product reaches about 2^31, turns negative as
    // int32_t and would land in bin 0 instead of 31.
    if (v >= hi) return format::kBins - 1;
    if (v <= lo) return 0;
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(v - lo) * static_cast<uint32_t>(scale));
    // The shift takes the top 6 bits, sign included, so a product that wrapped to a negative value
    // is held at bin 0.
    return std::min(std::max(product >> 26, 0), format::kBins - 1);
}

// The size is drawn before the position, so the rectangle stays inside the patch: in a 16 wide
// patch a width of 10 leaves x from 0 to 6. Kind 3 starts at width 3, so width must be at least 3.
// The feature range is left at its default for TrainLutClassifier to fill.
outline_model::WeakEntry RandomEntry(Rng& rng, int32_t width, int32_t height) {
    outline_model::WeakEntry e;
    e.kind = static_cast<uint8_t>(rng.Int(1, 4));
    const int32_t minW = e.kind == 3 ? 3 : 2;
    const int32_t w = rng.Int(minW, width), h = rng.Int(2, height);
    e.width = static_cast<uint8_t>(w);
    e.height = static_cast<uint8_t>(h);
    e.x = static_cast<uint8_t>(rng.Int(0, width - w));
    e.y = static_cast<uint8_t>(rng.Int(0, height - h));
    return e;
}

// A face's level image as the searches make it: the runtime's warp of the grey image through a
// similarity (level frame to image), with its interpolation weights.
class LevelWarp {
public:
    // Takes a copy of the grey pixels, so the face's image is not needed after construction.
    // img.pixels must hold width * height bytes.
    explicit LevelWarp(const GreyImage& img) {
        sourceBlock_.assign(kst::ImageCharBytes(img.width, img.height), 0);
        source_ = kst::makeImageChar_buff(sourceBlock_.data(), img.width, img.height);
        std::copy(img.pixels.begin(), img.pixels.end(), source_->rows[0]);
    }
    void Warp(const double t[4], int32_t side) {
        // Buffers are made anew only when the side changes, and the level's pointers with them,
        // since assign may move the memory. Calls with the same side write into the same level
        // image, so patches must be cut before the next Warp.
        if (side != side_) {
            side_ = side;
            imageBlock_.assign(kst::ImageCharBytes(side, side), 0);
            sumBlock_.assign(kst::ImageIntBytes(side + 1, side + 1), 0);
            squareBlock_.assign(kst::ImageIntBytes(side + 1, side + 1), 0);
            level_ = {kst::makeImageChar_buff(imageBlock_.data(), side, side),
                      kst::makeImageInt_buff(sumBlock_.data(), side + 1, side + 1),
                      kst::makeImageInt_buff(squareBlock_.data(), side + 1, side + 1)};
        }
        const kst::Affine4Param a = {static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2]),
                                     static_cast<float>(t[3])};
        kst::WarpLevel(source_, a, level_);
    }
    // A width x height patch of the level image at (x0, y0); 0 outside.
    std::vector<uint8_t> Cut(int32_t x0, int32_t y0, int32_t width, int32_t height) const {
        // Starting from zeros gives the border: a patch at x0 = -3 keeps three zero columns on its
        // left. Before the first Warp side_ is 0 and the whole patch is zero.
        std::vector<uint8_t> out(static_cast<size_t>(width * height), 0);
        for (int32_t v = 0; v < height; ++v) {
            for (int32_t u = 0; u < width; ++u) {
                const int32_t x = x0 + u, y = y0 + v;
                if (x >= 0 && y >= 0 && x < side_ && y < side_) out[static_cast<size_t>(v * width + u)] = level_.image->rows[y][x];
            }
        }
        return out;
    }

private:
    std::vector<uint8_t> sourceBlock_, imageBlock_, sumBlock_, squareBlock_;
    kst::ImageChar* source_ = nullptr;
    kst::PyramidLevel level_{};
    int32_t side_ = 0;
};

// Jitter j of a face's similarity (0: none): the shape search starts from an imperfect one.
void Jitter(const double t[4], int j, Rng& rng, double jt[4]) {
    // jt must not be t itself: jt[0] is written while t[0] is still needed below.
    std::copy(t, t + 4, jt);
    // The exact similarity draws no random numbers, so it leaves the stream of the later jitters
    // and negatives as it is.
    if (j == 0) return;
    // Up to 6 percent of scale and 0.06 radians, about 3.4 degrees, either way.
    const double s = 1.0 + rng.Uniform(-0.06f, 0.06f), r = rng.Uniform(-0.06f, 0.06f);
    // The length of (t[0], t[1]) is the number of image pixels per frame pixel. It makes the shift
    // below up to 2 pixels of the level frame at any face size: at 1.5 that is up to 3 image
    // pixels.
    const double pixel = sqrt(t[0] * t[0] + t[1] * t[1]);
    jt[0] = t[0] * s * cos(r) - t[1] * s * sin(r);
    jt[1] = t[0] * s * sin(r) + t[1] * s * cos(r);
    jt[2] = t[2] + pixel * rng.Uniform(-2.0f, 2.0f);
    jt[3] = t[3] + pixel * rng.Uniform(-2.0f, 2.0f);
}

// An outline point in the frame that the similarity takes onto the image.
void ToFrame(const double t[4], const Shape& points, int point, double* px, double* py) {
    // Inverts x' = t0 x - t1 y + t2, y' = t1 x + t0 y + t3; det is the squared scale and must not
    // be 0. With t = {2, 0, 10, 20} the image point (30, 40) goes back to (10, 10).
    const double det = t[0] * t[0] + t[1] * t[1];
    const double dx = points[2 * static_cast<size_t>(point)] - t[2];
    const double dy = points[2 * static_cast<size_t>(point) + 1] - t[3];
    *px = (t[0] * dx + t[1] * dy) / det;
    *py = (-t[1] * dx + t[0] * dy) / det;
}

// Adds `shift` to every bin of the tables, spread over them as the int16 range allows; the part
// that was added.
int64_t ShiftTables(std::vector<WeakResult>* weaks, int64_t shift) {
    // A patch picks one bin from each table, so adding a constant to a whole table raises every
    // patch's score by that constant and leaves their order alone.
    int64_t added = 0;
    for (size_t i = 0; i < weaks->size(); ++i) {
        int16_t* lut = (*weaks)[i].lut;
        const int64_t lo = *std::min_element(lut, lut + format::kBins), hi = *std::max_element(lut, lut + format::kBins);
        // Each table takes an equal share of what is left, limited so its lowest and highest bins
        // stay in int16. A shift of 100 over three tables goes 33, 33, 34; what one table cannot
        // take passes to the later ones.
        const int64_t part = std::min(std::max((shift - added) / static_cast<int64_t>(weaks->size() - i), -32768 - lo), 32767 - hi);
        for (int b = 0; b < format::kBins; ++b) lut[b] = static_cast<int16_t>(lut[b] + part);
        added += part;
    }
    // Smaller in size than `shift` when the tables run out of room, so callers must add this value
    // to their scores and not the one they asked for.
    return added;
}

// Runs fn(k) for k = 0 .. count - 1 on up to `threads` threads.
template <typename Fn>
void Parallel(size_t count, int threads, Fn fn) {
    // The counter gives each index to one worker, in no fixed order between threads. fn must
    // therefore write only to what belongs to its k.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    // At least one and at most four workers; the calling thread only waits. An exception that
    // leaves fn ends the program.
    for (int t = 0; t < std::min(std::max(threads, 1), 4); ++t) {
        workers.emplace_back([&] {
            for (size_t k = next++; k < count; k = next++) fn(k);
        });
    }
    for (std::thread& w : workers) w.join();
}

// One classifier set to train: where its entries and tables go and the frame its patches are cut
// in.
struct Job {
    int kind;      // stage kind, or kStageKindCount for the mouth single level
    int32_t set;   // classifier set
    uint32_t lutOffset;  // byte offset in the LUT block, or ~0 for the eye's built-in LUTs
    StageFrame frame;
};

}  // namespace

// Boosting over random Haar features. Each round tries `pool` candidates, sums the patch weights
// per bin and class, keeps the candidate that separates the classes best and reweights the patches
// by its table. Labels are 1 and -1. `start`, when given, has one running score per patch, so a
// cascade stage goes on from the earlier ones. The result holds max(weaks, 0) entries, and equal
// input and seed give equal tables.
std::vector<WeakResult> TrainLutClassifier(const PatchSet& set, int weaks, int pool, uint32_t seed,
                                           const std::vector<int64_t>* start) {
    const size_t n = set.patches.size();
    const int32_t width = set.patch, height = set.Height();
    std::vector<PatchIntegrals> integrals(n);
    std::vector<int32_t> norms(n);
    double positives = 0;
    for (size_t i = 0; i < n; ++i) {
        // Integral images and norms do not depend on the feature, so they are built once and
        // reused by all rounds and candidates.
        integrals[i].Build(set.patches[i], width, height);
        norms[i] = integrals[i].InverseNorm(width, height);
        if (set.labels[i] > 0) positives += 1;
    }
    const double negatives = static_cast<double>(n) - positives;
    std::vector<WeakResult> out;
    // With one class missing the scaling below would divide by zero. Zero tables add nothing to a
    // score, and callers still get the number of weak classifiers they count on. An empty set ends
    // here too, so n is at least 2 from here on.
    if (positives == 0 || negatives == 0) {
        out.resize(static_cast<size_t>(std::max(weaks, 0)));
        for (WeakResult& r : out) std::fill(r.lut, r.lut + format::kBins, static_cast<int16_t>(0));
        return out;
    }
    // Start weights exp(-y F), each class scaled to half the total.
    std::vector<double> w(n);
    double classTotal[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
        // Scores and tables are in units of 1/8192: 4096 stands for 0.5.
        const double f = start != nullptr ? static_cast<double>((*start)[i]) / 8192.0 : 0.0;
        // The exponent is held to 30 either way, so a patch with an extreme running score neither
        // overflows nor drops to weight 0.
        w[i] = exp(std::min(std::max(-set.labels[i] * f, -30.0), 30.0));
        classTotal[set.labels[i] > 0 ? 1 : 0] += w[i];
    }
    // Gives both classes the same say whatever their counts: with equal start scores, 100
    // positives get 0.005 each and 300 negatives about 0.0017.
    for (size_t i = 0; i < n; ++i) w[i] *= 0.5 / classTotal[set.labels[i] > 0 ? 1 : 0];
    Rng rng{Seed(seed, 17u)};
    std::vector<int32_t> values(n), bins(n), bestBins(n);
    std::vector<float> sorted(n);
    // Smooths the log ratio of a bin, scaled to a total weight of 1. A bin that no patch reaches
    // gives log(1) = 0, and one with a single class stays finite.
    const double eps = 1.0 / (4.0 * static_cast<double>(n));
    for (int round = 0; round < weaks; ++round) {
        double bestZ = 1e30;
        WeakResult best{};
        for (int c = 0; c < pool; ++c) {
            outline_model::WeakEntry e = RandomEntry(rng, width, height);
            const kst::HaarFeature f = Feature(e);
            for (size_t i = 0; i < n; ++i) {
                // The 16.16 value is kept for binning in integers, the float copy only serves to
                // find the range.
                values[i] = Normalised(integrals[i], norms[i], f);
                sorted[i] = static_cast<float>(values[i]) / 65536.0f;
            }
            std::sort(sorted.begin(), sorted.end());
            // The range leaves out about 1 percent at each end: with 1000 patches it runs from
            // sorted[10] to sorted[989], and the outliers share bins 0 and 31. Below 100 patches
            // it is the full minimum and maximum.
            e.minimum = sorted[n / 100];
            e.maximum = sorted[n - 1 - n / 100];
            // Drops features that hardly vary. It also bounds the scale in Bin: 32768 / 0.001 is
            // about 33 million and fits int32_t.
            if (!(e.maximum - e.minimum > 1e-3f)) continue;
            double wp[32] = {0}, wn[32] = {0};
            for (size_t i = 0; i < n; ++i) {
                bins[i] = Bin(values[i], e.minimum, e.maximum);
                (set.labels[i] > 0 ? wp : wn)[bins[i]] += w[i];
            }
            double z = 0;
            // The overlap of the two classes: 0 when no bin holds both, 0.5 when both spread their
            // half of the weight alike. The lowest wins.
            for (int b = 0; b < 32; ++b) z += sqrt(wp[b] * wn[b]);
            if (z < bestZ) {
                bestZ = z;
                best.entry = e;
                for (int b = 0; b < 32; ++b) {
                    // Half the log ratio of the classes, positive where positives outweigh: 0.03
                    // against 0.01 gives about 0.55, stored as about 4500. The limit of 2 keeps
                    // entries within 16384, which leaves ShiftTables room in int16.
                    const double h = std::min(std::max(0.5 * log((wp[b] + eps) / (wn[b] + eps)), -2.0), 2.0);
                    best.lut[b] = static_cast<int16_t>(lrint(h * 8192.0));
                }
                // Keeps the winner's bins, as `bins` is overwritten by the next candidate and the
                // reweighting needs them.
                bestBins = bins;
            }
        }
        if (bestZ >= 1e30) {
            // No feature with a usable range: a neutral weak classifier.
            best.entry = outline_model::WeakEntry();
            std::fill(best.lut, best.lut + 32, static_cast<int16_t>(0));
            out.push_back(best);
            // The weights stay as they were, so the next round draws new candidates against the
            // same distribution.
            continue;
        }
        double total = 0;
        for (size_t i = 0; i < n; ++i) {
            // Takes the rounded table value and not h from above, so the weights follow the score
            // that the stored table really gives.
            const double h = best.lut[bestBins[i]] / 8192.0;
            // A patch with label 1 and table value 0.55 shrinks to 0.58 of its weight; with label
            // -1 it grows to 1.73 times. Later rounds thus turn to the patches still scored
            // wrongly.
            w[i] *= exp(-set.labels[i] * h);
            total += w[i];
        }
        // Back to a total of 1, the scale that eps was chosen for.
        for (double& v : w) v /= total;
        out.push_back(best);
    }
    return out;
}

int32_t ScorePatch(const std::vector<WeakResult>& weaks, const std::vector<uint8_t>& patch, int32_t side) {
    return ScorePatch(weaks, patch, side, side);
}

int32_t ScorePatch(const std::vector<WeakResult>& weaks, const std::vector<uint8_t>& patch, int32_t width,
                   int32_t height) {
    // Goes through the same Build, Normalised and Bin as the training, so a training patch falls
    // into the same bins here. width and height must be those the weak classifiers were trained
    // with.
    PatchIntegrals p;
    p.Build(patch, width, height);
    const int32_t norm = p.InverseNorm(width, height);
    int32_t score = 0;
    for (const WeakResult& w : weaks) {
        const kst::HaarFeature f = Feature(w.entry);
        score += w.lut[Bin(Normalised(p, norm, f), w.entry.minimum, w.entry.maximum)];
    }
    return score;
}

// Returns one set per entry of `masked`, in that order. Every face and jitter adds one positive at
// the point's true place and `negatives` patches around it to each set.
std::vector<PatchSet> CollectPatches(const StageFrame& frame, int32_t level, const std::vector<Face>& faces,
                                     const std::vector<int>& masked, int jitters, int negatives, uint32_t seed) {
    const double scale = 1.0 / static_cast<double>(1 << level);
    Shape reference = frame.reference;
    // Brings the reference to the size of the level: a coordinate of 100 is 50 at level 1.
    for (float& v : reference) v = static_cast<float>(v * scale);
    std::vector<PatchSet> sets(masked.size());
    for (PatchSet& s : sets) s.patch = frame.patch;
    Rng rng{Seed(seed, static_cast<uint32_t>(level))};
    // Below 2 the search for a negative offset further down could never end.
    const int32_t radius = std::max(2, frame.radius);
    // The level image is 200, 100 or 50 pixels wide at levels 0, 1 and 2, matching the scaled
    // reference.
    const int32_t side = 200 >> level;
    for (const Face& face : faces) {
        const Shape target = Subset(face.points, frame.points);
        double t[4];
        // t takes the level frame onto the face's image, the direction that both Warp and ToFrame
        // expect.
        FitSimilarity(reference, target, t);
        LevelWarp warp(*face.image);
        for (int j = 0; j < jitters; ++j) {
            double jt[4];
            Jitter(t, j, rng, jt);
            // One warp serves all points of this jitter; only the cutting is done per point.
            warp.Warp(jt, side);
            for (size_t k = 0; k < masked.size(); ++k) {
                // masked[k] counts within the stage's own points; frame.points turns it into the
                // index in the whole outline.
                const int point = frame.points[static_cast<size_t>(masked[k])];
                double px, py;
                ToFrame(jt, face.points, point, &px, &py);
                // floor(v + 0.5) rounds to the nearest pixel on both sides of zero: 16.3 gives 16
                // and -3.7 gives -4, where a plain cast would give -3.
                const int32_t x0 = static_cast<int32_t>(floor(px - frame.offsetX + 0.5));
                const int32_t y0 = static_cast<int32_t>(floor(py - frame.offsetY + 0.5));
                sets[k].patches.push_back(warp.Cut(x0, y0, frame.patch, frame.patch));
                sets[k].labels.push_back(1);
                for (int q = 0; q < negatives; ++q) {
                    int32_t ox = 0, oy = 0;
                    // Redraws offsets within one pixel of the positive, whose patches would look
                    // nearly the same under the opposite label: (1, -1) is drawn again, (2, 0) is
                    // taken.
                    while (std::max(std::abs(ox), std::abs(oy)) < 2) {
                        ox = rng.Int(-radius, radius);
                        oy = rng.Int(-radius, radius);
                    }
                    sets[k].patches.push_back(warp.Cut(x0 + ox, y0 + oy, frame.patch, frame.patch));
                    sets[k].labels.push_back(-1);
                }
            }
        }
    }
    return sets;
}

void MouthPositiveCorner(int position, double px, double py, int32_t* x, int32_t* y) {
    *x = static_cast<int32_t>(floor(px - kst::kMouthPointOffsetX + 0.5));
    *y = static_cast<int32_t>(floor(py - kst::MouthPointOffsetY(position) + 0.5));
}

kst::MouthWindow MouthScanWindow(const std::vector<double>& framed, int position, int level) {
    // The side of the level image, needed to clip the window. `framed` must be in the pixels of
    // this same level, x and y per mouth position.
    const int32_t side = 200 >> level;
    const kst::MouthWindow none = {0, 0, 0, 0};
    kst::MouthWindow given = none;
    for (int outer = 0; outer < format::kMouthPoints; ++outer) {
        // An outer position hands its window on to the one MouthWindowTarget names. If no outer
        // position names this one, `given` stays all zero.
        if (kst::MouthWindowTarget(outer) != position) continue;
        kst::RankedRect winner = {0, 0, 0, 16, 16};
        MouthPositiveCorner(outer, framed[2 * static_cast<size_t>(outer)], framed[2 * static_cast<size_t>(outer) + 1],
                            &winner.x, &winner.y);
        // The outer point's true corner takes the place of its search result, so the window is the
        // one the search would pass on after a perfect hit.
        given = kst::MouthPassedWindow(winner, level);
    }
    return kst::MouthSearchWindow(given, position, static_cast<float>(framed[2 * static_cast<size_t>(position)]),
                                  static_cast<float>(framed[2 * static_cast<size_t>(position) + 1]), side, side);
}

// Trains the sets of five jobs, level by level and point by point. The shape means and the sizes
// of `tables` must be set beforehand, as frames and bounds come from them. On false, sets already
// trained have been written.
bool TrainPointClassifiers(const std::vector<Face>& faces, outline_model::Tables* tables, std::vector<int16_t>* luts,
                           int threads, int pool, int jitters, int negatives) {
    // The LUT block must come in at full size, since each job writes only its own stretch and
    // leaves the rest alone.
    if (faces.empty() || luts->size() != outline_model::kModelLutValues) return false;
    threads = std::min(std::max(threads, 1), 4);
    auto range = [](int first, int last) {
        std::vector<int> v;
        for (int i = first; i <= last; ++i) v.push_back(i);
        return v;
    };
    const std::vector<Job> jobs = {
        {kst::kStageGlobal, format::kSetGlobal, format::kGlobalLuts,
         {range(0, 94), tables->shapes[format::kShapeGlobal].mean, 8, 4.0f, 4.0f, 6}},
        {kst::kStageEye, format::kSetEye, ~0u, {range(39, 62), tables->shapes[format::kShapeEyes].mean, 10, 5.0f, 5.5f, 5}},
        {kst::kStageLeftEye, format::kSetLeftEye, format::kLeftEyeLuts,
         {range(39, 50), tables->shapes[format::kShapeLeftEye].mean, 10, 6.0f, 7.0f, 5}},
        {kst::kStageRightEye, format::kSetRightEye, format::kRightEyeLuts,
         {range(51, 62), tables->shapes[format::kShapeRightEye].mean, 10, 6.0f, 7.0f, 5}},
        {kst::kStageKindCount, format::kSetSingle, format::kSingleLuts,
         {range(75, 94), tables->shapes[format::kShapeMouth4].mean, 12, 6.0f, 7.0f, 9}},
    };
    for (const Job& job : jobs) {
        // kStageKindCount marks the job with a single level that trains every point.
        const int levels = job.kind == kst::kStageKindCount ? 1 : format::kLevels;
        // Counts on across the levels, so the slots in the set run through the masked points of
        // level 0, then level 1, and so on.
        size_t classifier = 0;
        for (int level = 0; level < levels; ++level) {
            std::vector<int> masked;
            for (int k = 0; k < static_cast<int>(job.frame.points.size()); ++k) {
                // The first test also keeps kStageKindCount, which is no stage, from being cast
                // and passed to PointMasked.
                if (job.kind == kst::kStageKindCount ||
                    kst::PointMasked(static_cast<kst::StageKind>(job.kind), level, k)) {
                    masked.push_back(k);
                }
            }
            StageFrame frame = job.frame;
            if (job.kind == kst::kStageGlobal) frame.radius = 8;  // widest window of the global groups
            // The seed is the same for each level because CollectPatches mixes the level in
            // itself.
            const std::vector<PatchSet> sets =
                CollectPatches(frame, level, faces, masked, jitters, negatives, Seed(static_cast<uint32_t>(job.set), 101u));
            std::vector<std::vector<WeakResult>> results(sets.size());
            Parallel(sets.size(), threads, [&](size_t k) {
                // Each point gets its own seed from set, level and position, so the tables do not
                // depend on the number of threads or on which one runs k.
                const uint32_t seed = Seed(static_cast<uint32_t>(job.set * 7 + level), static_cast<uint32_t>(k));
                results[k] = TrainLutClassifier(sets[k], format::kWeakPerPoint, pool, seed);
            });
            for (const std::vector<WeakResult>& r : results) {
                for (size_t l = 0; l < r.size(); ++l) {
                    // With 50 weak classifiers a point, those of classifier 3 fill slots 150 to
                    // 199.
                    const size_t weak = classifier * format::kWeakPerPoint + l;
                    // Stops before a write past the set when the masks give more classifiers than
                    // the tables have room for.
                    if (weak >= tables->sets[job.set].size()) return false;
                    tables->sets[job.set][weak] = r[l].entry;
                    // Eye tables go to the built-in LUTs, 32 values per weak classifier; the
                    // others go to the block at the job's byte offset.
                    int16_t* dst = job.lutOffset == ~0u ? tables->eyeLuts.data() + weak * format::kBins
                                                        : luts->data() + outline_model::LutIndex(job.lutOffset, weak);
                    std::copy(r[l].lut, r[l].lut + format::kBins, dst);
                }
                ++classifier;
            }
        }
        // Too few classifiers would leave default entries at the end of the set, so the count must
        // match exactly.
        if (classifier * format::kWeakPerPoint != tables->sets[job.set].size()) return false;
    }
    return true;
}

// Trains the stages in turn, each on the patches that all earlier ones let through, starting from
// their running scores. A threshold is compared with the sum over all stages so far and not with
// the stage's own share. With `fixed` the thresholds are given and the tables are moved to fit
// them. `check` must hold patches of the same width and height as `set`.
CascadeResult TrainLutCascade(const PatchSet& set, const std::vector<int>& stageWeaks, const float* fixed, double keep,
                              int pool, uint32_t seed, const PatchSet* check) {
    CascadeResult out;
    const size_t n = set.patches.size();
    // `score` is indexed by the patch's place in `set`, `active` lists the places still in play. A
    // dropped patch keeps its last score and is not scored again.
    std::vector<int64_t> score(n, 0);
    std::vector<size_t> active(n);
    for (size_t i = 0; i < n; ++i) active[i] = i;
    // The patches whose positives set the thresholds: the held-back ones when given.
    const PatchSet& judged = check != nullptr ? *check : set;
    std::vector<int64_t> judgedScore(judged.patches.size(), 0);
    std::vector<size_t> judgedActive(judged.patches.size());
    for (size_t i = 0; i < judgedActive.size(); ++i) judgedActive[i] = i;
    for (size_t st = 0; st < stageWeaks.size(); ++st) {
        // The survivors are copied in the order of `active`, so patch j here, start[j] and
        // active[j] belong together.
        PatchSet seen;
        seen.patch = set.patch;
        seen.height = set.height;
        std::vector<int64_t> start;
        for (size_t i : active) {
            seen.patches.push_back(set.patches[i]);
            seen.labels.push_back(set.labels[i]);
            start.push_back(score[i]);
        }
        // If only one class is left, zero tables come back, so the number of weak classifiers
        // still adds up to the sum of stageWeaks.
        std::vector<WeakResult> stage =
            TrainLutClassifier(seen, stageWeaks[st], pool, Seed(seed, static_cast<uint32_t>(st) + 1u), &start);
        for (size_t j = 0; j < active.size(); ++j) score[active[j]] += ScorePatch(stage, seen.patches[j], set.patch, set.Height());
        if (check != nullptr) {
            for (size_t i : judgedActive) judgedScore[i] += ScorePatch(stage, judged.patches[i], set.patch, set.Height());
        }
        const std::vector<int64_t>& scores = check != nullptr ? judgedScore : score;
        const std::vector<size_t>& scored = check != nullptr ? judgedActive : active;
        std::vector<int64_t> positives;
        for (size_t i : scored) {
            if (judged.labels[i] > 0) positives.push_back(scores[i]);
        }
        std::sort(positives.begin(), positives.end());
        // The lowest running score among the share of positives to keep.
        const size_t cut = std::min(static_cast<size_t>((1.0 - keep) * static_cast<double>(positives.size())),
                                    positives.empty() ? 0 : positives.size() - 1);
        // With keep = 0.995 and 300 positives cut is 1, so one positive may fall below the
        // threshold. The share is of those that reached this stage, so losses add up: three stages
        // keep about 0.985.
        const int64_t lowest = positives.empty() ? 0 : positives[cut];
        float threshold;
        if (fixed != nullptr) {
            threshold = fixed[st];
            // Rounded up because scores are whole numbers: a score at the target is then not below
            // the threshold. 0.5 gives 4096, and a lowest score of 3000 needs a shift of 1096.
            const int64_t target = static_cast<int64_t>(ceil(static_cast<double>(threshold * 8192.0f)));
            // Only this stage's tables move; those of earlier stages are already stored and their
            // thresholds settled.
            const int64_t added = positives.empty() ? 0 : ShiftTables(&stage, target - lowest);
            // The shift goes into the running scores as well, or the test below and the next stage
            // would work with sums the tables no longer give.
            for (size_t i : active) score[i] += added;
            if (check != nullptr) {
                for (size_t i : judgedActive) judgedScore[i] += added;
            }
        } else {
            // Dividing by 8192 and multiplying back only changes the exponent, so the positive at
            // `cut` meets its own threshold exactly.
            threshold = static_cast<float>(lowest) / 8192.0f;
        }
        // Has to follow the shift, since this copies the tables.
        out.weaks.insert(out.weaks.end(), stage.begin(), stage.end());
        out.thresholds.push_back(threshold);
        auto passing = [threshold](const std::vector<size_t>& from, const std::vector<int64_t>& sums) {
            std::vector<size_t> passed;
            for (size_t i : from) {
                // A score equal to the threshold passes; the lowest positive to be kept depends on
                // it.
                if (!(static_cast<float>(sums[i]) < threshold * 8192.0f)) passed.push_back(i);
            }
            return passed;
        };
        active = passing(active, score);
        if (check != nullptr) judgedActive = passing(judgedActive, judgedScore);
    }
    // Shares are taken of all patches the set began with, so they measure the whole cascade. A
    // class with no patches gives 0.
    auto shares = [](const PatchSet& p, const std::vector<size_t>& kept, double* positivesKept, double* negativesKept) {
        double all = 0, keptPositives = 0;
        for (int8_t l : p.labels) all += l > 0 ? 1 : 0;
        for (size_t i : kept) keptPositives += p.labels[i] > 0 ? 1 : 0;
        const double negatives = static_cast<double>(p.labels.size()) - all;
        *positivesKept = all > 0 ? keptPositives / all : 0;
        *negativesKept = negatives > 0 ? (static_cast<double>(kept.size()) - keptPositives) / negatives : 0;
    };
    shares(set, active, &out.positivesKept, &out.negativesKept);
    if (check != nullptr) shares(*check, judgedActive, &out.checkPositivesKept, &out.checkNegativesKept);
    return out;
}

// Distance between points 89 and 93 divided by that between 75 and 81, so face size does not
// matter: a gap of 3 at a width of 60 gives 0.05. A zero width gives 0.
float LipGap(const Shape& o) {
    auto at = [&o](int i, int c) { return static_cast<double>(o[2 * static_cast<size_t>(i) + static_cast<size_t>(c)]); };
    const double width = hypot(at(81, 0) - at(75, 0), at(81, 1) - at(75, 1));
    const double gap = hypot(at(93, 0) - at(89, 0), at(93, 1) - at(89, 1));
    return width > 0 ? static_cast<float>(gap / width) : 0.0f;
}

namespace {

// An entry and its table share the index firstWeak + l, counted from the start of the set and of
// its stretch in the LUT block. Both vectors must already be large enough.
void StoreWeaks(const std::vector<WeakResult>& weaks, size_t firstWeak, uint32_t lutOffset,
                std::vector<outline_model::WeakEntry>* entries, std::vector<int16_t>* luts) {
    for (size_t l = 0; l < weaks.size(); ++l) {
        (*entries)[firstWeak + l] = weaks[l].entry;
        std::copy(weaks[l].lut, weaks[l].lut + format::kBins, luts->data() + outline_model::LutIndex(lutOffset, firstWeak + l));
    }
}

constexpr int32_t kCascadeSide = 16;

// Patch sets of the 20 mouth positions for one cascade set (0: at the window position, 1 and 2: 8
// pixels to its left and right) at one level: the level image through jittered similarities, the
// positive where the point's patch lies, the negatives at window positions of the search's own scan
// (for the inner lower lip the window its outer twin passes on) at least 2 pixels off the positive.
// inside[k] counts the positives that lie in their scan window.
std::vector<PatchSet> CollectMouthPatches(const Shape& reference, const std::vector<int>& positions, int32_t level, int set,
                                          const std::vector<Face>& faces, int jitters, int negatives, uint32_t seed,
                                          std::vector<size_t>* inside) {
    Shape scaled = reference;
    for (float& v : scaled) v = static_cast<float>(v / static_cast<double>(1 << level));
    std::vector<PatchSet> sets(positions.size());
    for (PatchSet& p : sets) p.patch = kCascadeSide;
    inside->assign(positions.size(), 0);
    // The shift moves only where a patch is cut. Corners, windows and distances below stay those
    // of the window position, so all three sets learn the same positions from different pixels.
    const int32_t side = 200 >> level, shift = set == 1 ? -8 : set == 2 ? 8 : 0;
    Rng rng{Seed(seed, static_cast<uint32_t>(level))};
    for (const Face& face : faces) {
        double t[4];
        FitSimilarity(scaled, Subset(face.points, positions), t);
        LevelWarp warp(*face.image);
        for (int j = 0; j < jitters; ++j) {
            double jt[4];
            Jitter(t, j, rng, jt);
            warp.Warp(jt, side);
            std::vector<double> framed(2 * positions.size());
            // All points are brought into the frame first, because the window of one position can
            // depend on another one's point.
            for (size_t k = 0; k < positions.size(); ++k) ToFrame(jt, face.points, positions[k], &framed[2 * k], &framed[2 * k + 1]);
            for (size_t k = 0; k < positions.size(); ++k) {
                const int position = static_cast<int>(k);
                int32_t x0, y0;
                MouthPositiveCorner(position, framed[2 * k], framed[2 * k + 1], &x0, &y0);
                const kst::MouthWindow w = MouthScanWindow(framed, position, level);
                // Both window ends count as scanned. The positive is used for training either way;
                // this only feeds the report.
                if (x0 >= w.x0 && x0 <= w.x1 && y0 >= w.y0 && y0 <= w.y1) ++(*inside)[k];
                sets[k].patches.push_back(warp.Cut(x0 + shift, y0, kCascadeSide, kCascadeSide));
                sets[k].labels.push_back(1);
                for (int q = 0; q < negatives; ++q) {
                    // Starting on the positive itself makes the loop below run at least once.
                    int32_t x = x0, y = y0;
                    // A window far from the positive (clipped at the border) may hold no position
                    // at least 2 pixels off it: then one around it.
                    for (int tries = 0; tries < 64 && std::max(std::abs(x - x0), std::abs(y - y0)) < 2; ++tries) {
                        // An empty window falls back to 8 pixels around the positive, for each
                        // axis on its own.
                        x = w.x1 >= w.x0 ? rng.Int(w.x0, w.x1) : x0 + rng.Int(-8, 8);
                        y = w.y1 >= w.y0 ? rng.Int(w.y0, w.y1) : y0 + rng.Int(-8, 8);
                    }
                    // Reached with no offset yet only after 64 failed tries. The range of 8 pixels
                    // always holds positions far enough away, so this one ends.
                    while (std::max(std::abs(x - x0), std::abs(y - y0)) < 2) {
                        x = x0 + rng.Int(-8, 8);
                        y = y0 + rng.Int(-8, 8);
                    }
                    sets[k].patches.push_back(warp.Cut(x + shift, y, kCascadeSide, kCascadeSide));
                    sets[k].labels.push_back(-1);
                }
            }
        }
    }
    return sets;
}

constexpr int32_t kSelectionSide = 40;
// 40 * 5 is 200, the side of the level-0 image that gets reduced.
constexpr int32_t kSelectionReduction = 5;
// A 24 x 16 patch in the 40 x 40 image can start at x from 0 to 16 and y from 0 to 24.
constexpr int32_t kSelectionW = 24;
constexpr int32_t kSelectionH = 16;

// Patches of the selection cascade: the 40 x 40 reduction of the level-0 mouth image warped through
// jittered similarities, closed mouths near the scan centre as positives, every scanned position of
// open mouths as negatives.
PatchSet SelectionPatches(const std::vector<Face>& faces, const Shape& reference, const std::vector<int>& positions,
                          int jitters, uint32_t seed) {
    PatchSet set;
    set.patch = kSelectionW;
    set.height = kSelectionH;
    Rng rng{Seed(seed, 5u)};
    const int32_t big = kSelectionSide * kSelectionReduction;
    for (const Face& face : faces) {
        const float gap = LipGap(face.points);
        const bool closed = gap < kClosedGap, open = gap > kOpenGap;
        // Mouths between the two limits belong clearly to neither class and are left out.
        if (!closed && !open) continue;
        double t[4];
        FitSimilarity(reference, Subset(face.points, positions), t);
        LevelWarp warp(*face.image);
        for (int j = 0; j < jitters; ++j) {
            double jt[4];
            Jitter(t, j, rng, jt);
            warp.Warp(jt, big);
            const std::vector<uint8_t> level = warp.Cut(0, 0, big, big);
            std::vector<uint8_t> small(static_cast<size_t>(kSelectionSide * kSelectionSide));
            for (int32_t y = 0; y < kSelectionSide; ++y) {
                for (int32_t x = 0; x < kSelectionSide; ++x) {
                    int32_t sum = 0;
                    for (int32_t v = 0; v < kSelectionReduction; ++v) {
                        for (int32_t u = 0; u < kSelectionReduction; ++u) {
                            // Each small pixel is the mean of a 5 x 5 block, rounded down.
                            sum += level[static_cast<size_t>((y * kSelectionReduction + v) * big + x * kSelectionReduction + u)];
                        }
                    }
                    small[static_cast<size_t>(y * kSelectionSide + x)] =
                        static_cast<uint8_t>(sum / (kSelectionReduction * kSelectionReduction));
                }
            }
            double p[4][2];
            // Places within `positions`, not outline indices: the first two give the centre in x,
            // the last two the centre in y.
            const int corner[4] = {0, 6, 3, 17};
            for (int c = 0; c < 4; ++c) ToFrame(jt, face.points, positions[static_cast<size_t>(corner[c])], &p[c][0], &p[c][1]);
            const float s = static_cast<float>(kSelectionReduction);
            // From level pixels to small ones, then back by half a patch to its left edge: x of 70
            // and 130 give 100 / 5 - 12 = 8. The line below does the same with half the height.
            const float xc = (static_cast<float>(p[0][0]) + static_cast<float>(p[1][0])) * 0.5f / s - 12.0f;
            const float yc = (static_cast<float>(p[2][1]) + static_cast<float>(p[3][1])) * 0.5f / s - 8.0f;
            const int32_t cx = static_cast<int32_t>(xc), cy = static_cast<int32_t>(yc);
            // Scans 4 pixels to each side of the centre, ends included: yc = 10.6 gives y from 6
            // to 14.
            for (int32_t y = static_cast<int32_t>(yc - 4.0f); y <= static_cast<int32_t>(yc + 4.0f); ++y) {
                for (int32_t x = static_cast<int32_t>(xc - 4.0f); x <= static_cast<int32_t>(xc + 4.0f); ++x) {
                    // Skips patches that would leave the small image: x = 16 still ends at 40, x =
                    // 17 does not fit.
                    if (x < 0 || y < 0 || x + kSelectionW >= kSelectionSide + 1 || y + kSelectionH >= kSelectionSide + 1) continue;
                    // A closed mouth gives at most the 3 x 3 positions around the centre, while an
                    // open one gives up to 9 x 9.
                    if (closed && (std::abs(x - cx) > 1 || std::abs(y - cy) > 1)) continue;
                    std::vector<uint8_t> patch(static_cast<size_t>(kSelectionW * kSelectionH));
                    for (int32_t v = 0; v < kSelectionH; ++v) {
                        std::copy(small.begin() + (y + v) * kSelectionSide + x, small.begin() + (y + v) * kSelectionSide + x + kSelectionW,
                                  patch.begin() + v * kSelectionW);
                    }
                    set.patches.push_back(patch);
                    set.labels.push_back(closed ? 1 : -1);
                }
            }
        }
    }
    return set;
}

}  // namespace

// Trains 20 positions at each level for three cascade sets, then the single selection cascade. The
// mean of kShapeMouth0 and all table sizes must be in place. Entries, LUTs and thresholds are
// written as each level finishes, so on a later false they stay changed.
bool TrainMouthCascades(const std::vector<Face>& faces, outline_model::Tables* tables, std::vector<int16_t>* luts,
                        int threads, int pool, int jitters, int negatives, FILE* report) {
    if (faces.empty() || luts->size() != outline_model::kModelLutValues ||
        tables->mouthThresholds.size() != 3u * 60u * 3u) {
        return false;
    }
    const std::vector<int> positions = ModelPoints(format::kShapeMouth0);
    const Shape& reference = tables->shapes[format::kShapeMouth0].mean;
    const std::vector<int> stages(format::kMouthCascadeWeaks, format::kMouthCascadeWeaks + format::kMouthCascadeStages);
    constexpr double kKeep = 0.995;
    // The thresholds are set on faces the tables are not fitted to: every fifth face pair (a face
    // and its mirror image) is held back from the boosting.
    std::vector<Face> fitted, held;
    // Pairs are taken by index, so a face and its mirror image must be neighbours in `faces`.
    // Indices 8, 9, 18 and 19 are held back; with fewer than 9 faces none are.
    for (size_t i = 0; i < faces.size(); ++i) (i / 2 % 5 == 4 ? held : fitted).push_back(faces[i]);
    for (int set = 0; set < 3; ++set) {
        std::vector<outline_model::WeakEntry>& entries = tables->sets[format::kSetMouth1 + set];
        for (int level = 0; level < format::kLevels; ++level) {
            std::vector<size_t> inside, heldInside;
            const uint32_t collectSeed = Seed(static_cast<uint32_t>(format::kSetMouth1 + set), 131u);
            const std::vector<PatchSet> patches =
                CollectMouthPatches(reference, positions, level, set, fitted, jitters, negatives, collectSeed, &inside);
            // Without held-back faces this stays empty, and the cascades set their thresholds on
            // the patches they were trained on.
            const std::vector<PatchSet> checks =
                held.empty() ? std::vector<PatchSet>()
                             : CollectMouthPatches(reference, positions, level, set, held, jitters, negatives,
                                                   Seed(collectSeed, 7u), &heldInside);
            std::vector<CascadeResult> results(patches.size());
            // Patches and checks are only read here and each k fills its own result, so the
            // threads need no lock.
            Parallel(patches.size(), threads, [&](size_t k) {
                const uint32_t seed = Seed(static_cast<uint32_t>((format::kSetMouth1 + set) * 7 + level), static_cast<uint32_t>(k));
                results[k] = TrainLutCascade(patches[k], stages, nullptr, kKeep, pool, seed, checks.empty() ? nullptr : &checks[k]);
            });
            double positives = 0, negativesKept = 0, checkPositives = 0, checkNegatives = 0;
            for (size_t k = 0; k < results.size(); ++k) {
                const size_t cascade = static_cast<size_t>(level) * format::kMouthPoints + k;
                // The stage sizes must add up to the slots of one cascade, or storing it would run
                // into the next one's.
                if (results[k].weaks.size() != static_cast<size_t>(format::kWeakPerPoint)) return false;
                StoreWeaks(results[k].weaks, cascade * format::kWeakPerPoint, format::kMouthSetLuts[set], &entries, luts);
                for (int st = 0; st < format::kMouthCascadeStages; ++st) {
                    // Layout [set][cascade][stage]: set 2, level 1, position 3 is cascade 23, and
                    // its stage 1 is at (120 + 23) * 3 + 1 = 430.
                    tables->mouthThresholds[(static_cast<size_t>(set) * 60 + cascade) * 3 + static_cast<size_t>(st)] =
                        results[k].thresholds[static_cast<size_t>(st)];
                }
                positives += results[k].positivesKept;
                negativesKept += results[k].negativesKept;
                checkPositives += results[k].checkPositivesKept;
                checkNegatives += results[k].checkNegativesKept;
            }
            if (report != nullptr) {
                // Each positive comes with `negatives` other patches, so 300 labels at 4 negatives
                // mean 60 positives per position.
                const double count = static_cast<double>(patches[0].labels.size()) / (1.0 + negatives);
                size_t others = inside[0];
                for (size_t k = 0; k < inside.size(); ++k) {
                    // Positions 12 to 14 are reported one by one, the rest by their lowest count.
                    if (k < 12 || k > 14) others = std::min(others, inside[k]);
                }
                fprintf(report,
                        "mouth cascade set %d level %d: positives kept %.3f, negatives kept %.3f (held-back faces: %.3f, "
                        "%.3f; mean of 20); positives inside the scanned window: inner lower lip %.2f %.2f %.2f, others "
                        "at least %.2f\n",
                        set + 1, level, positives / 20.0, negativesKept / 20.0, checkPositives / 20.0, checkNegatives / 20.0,
                        static_cast<double>(inside[12]) / count,
                        static_cast<double>(inside[13]) / count, static_cast<double>(inside[14]) / count,
                        static_cast<double>(others) / count);
                fflush(report);
            }
        }
    }
    const PatchSet selection = SelectionPatches(fitted, reference, positions, jitters, 0x5E1Cu);
    const PatchSet selectionCheck = SelectionPatches(held, reference, positions, jitters, 0x5E1Eu);
    // Thresholds are placed by positives, so the held-back patches are used only if a closed mouth
    // is among them.
    bool closedHeld = false;
    for (int8_t l : selectionCheck.labels) closedHeld = closedHeld || l > 0;
    const std::vector<int> selectionStages(format::kSelectionWeaks, format::kSelectionWeaks + format::kSelectionStages);
    // The thresholds are given here, so the tables are shifted to meet them and r.thresholds
    // merely repeats them; only the weak classifiers need storing.
    const CascadeResult r = TrainLutCascade(selection, selectionStages, format::kSelectionThresholds, 0.99, pool, 0x5E1Du,
                                            closedHeld ? &selectionCheck : nullptr);
    if (r.weaks.size() != tables->sets[format::kSetSelection].size()) return false;
    StoreWeaks(r.weaks, 0, format::kSelectionLuts, &tables->sets[format::kSetSelection], luts);
    if (report != nullptr) {
        size_t pos = 0;
        for (int8_t l : selection.labels) pos += l > 0 ? 1 : 0;
        fprintf(report,
                "selection cascade: %zu closed-mouth and %zu open-mouth patches, kept %.3f and %.3f (held-back faces: "
                "%.3f and %.3f)\n",
                pos, selection.labels.size() - pos, r.positivesKept, r.negativesKept, r.checkPositivesKept,
                r.checkNegativesKept);
    }
    return true;
}

}  // namespace outline_train
