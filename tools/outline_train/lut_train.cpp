// Boosted look-up-table point classifiers of the outline stages.
#include "lut_train.h"

#include <math.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "kst_lut_classifier.h"
#include "kst_model.h"

namespace outline_train {

namespace {

namespace format = kst::format;

struct Rng {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    float Uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() & 0xFFFFFF) / 16777216.0f; }
    int32_t Int(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
};

uint32_t Seed(uint32_t a, uint32_t b) {
    uint32_t s = a * 2654435761u ^ (b + 0x9E3779B9u + (a << 6) + (a >> 2));
    return s == 0 ? 1u : s;
}

// Integral images of one patch laid out as the runtime's buffers.
struct PatchIntegrals {
    std::vector<uint8_t> imageBlock, sumBlock, squareBlock;
    kst::ImageInt* sum = nullptr;
    kst::ImageInt* squares = nullptr;
    void Build(const std::vector<uint8_t>& patch, int32_t side) {
        imageBlock.assign(kst::ImageCharBytes(side, side), 0);
        sumBlock.assign(kst::ImageIntBytes(side + 1, side + 1), 0);
        squareBlock.assign(kst::ImageIntBytes(side + 1, side + 1), 0);
        kst::ImageChar* image = kst::makeImageChar_buff(imageBlock.data(), side, side);
        std::copy(patch.begin(), patch.end(), image->rows[0]);
        sum = kst::makeImageInt_buff(sumBlock.data(), side + 1, side + 1);
        squares = kst::makeImageInt_buff(squareBlock.data(), side + 1, side + 1);
        kst::IntegImage(image, sum, squares);
    }
    int32_t InverseNorm(int32_t side) const {
        return static_cast<int32_t>(kst::InvDev_II_II2(sum, squares, 0, 0, side, side) * 65536.0f);
    }
};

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
    const int32_t lo = static_cast<int32_t>(minimum * 65536.0f), hi = static_cast<int32_t>(maximum * 65536.0f);
    const int32_t scale = static_cast<int32_t>(32768.0f / (maximum - minimum));
    if (v >= hi) return format::kBins - 1;
    if (v <= lo) return 0;
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(v - lo) * static_cast<uint32_t>(scale));
    return std::min(std::max(product >> 26, 0), format::kBins - 1);
}

outline_model::WeakEntry RandomEntry(Rng& rng, int32_t side) {
    outline_model::WeakEntry e;
    e.kind = static_cast<uint8_t>(rng.Int(1, 4));
    const int32_t minW = e.kind == 3 ? 3 : 2;
    const int32_t w = rng.Int(minW, side), h = rng.Int(2, side);
    e.width = static_cast<uint8_t>(w);
    e.height = static_cast<uint8_t>(h);
    e.x = static_cast<uint8_t>(rng.Int(0, side - w));
    e.y = static_cast<uint8_t>(rng.Int(0, side - h));
    return e;
}

// Bilinear sample with whole-pixel centres; 0 outside, as the runtime's warp.
uint8_t SampleAt(const GreyImage& img, double x, double y) {
    if (!(x >= 0 && y >= 0 && x < img.width - 1 && y < img.height - 1)) return 0;
    const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
    const double fx = x - ix, fy = y - iy;
    const uint8_t* p = img.pixels.data() + static_cast<size_t>(iy) * static_cast<size_t>(img.width) + static_cast<size_t>(ix);
    const double top = p[0] * (1 - fx) + p[1] * fx;
    const double bottom = p[img.width] * (1 - fx) + p[img.width + 1] * fx;
    const double v = top * (1 - fy) + bottom * fy;
    return static_cast<uint8_t>(std::min(std::max(v + 0.5, 0.0), 255.0));
}

std::vector<uint8_t> Patch(const GreyImage& img, const double t[4], int32_t x0, int32_t y0, int32_t side) {
    std::vector<uint8_t> out(static_cast<size_t>(side * side));
    for (int32_t v = 0; v < side; ++v) {
        for (int32_t u = 0; u < side; ++u) {
            const double x = x0 + u, y = y0 + v;
            out[static_cast<size_t>(v * side + u)] = SampleAt(img, t[0] * x - t[1] * y + t[2], t[1] * x + t[0] * y + t[3]);
        }
    }
    return out;
}

struct Job {
    int kind;      // stage kind, or kStageKindCount for the mouth single level
    int32_t set;   // classifier set
    uint32_t lutOffset;  // byte offset in the LUT block, or ~0 for the eye's built-in LUTs
    StageFrame frame;
};

}  // namespace

std::vector<WeakResult> TrainLutClassifier(const PatchSet& set, int weaks, int pool, uint32_t seed) {
    const size_t n = set.patches.size();
    std::vector<PatchIntegrals> integrals(n);
    std::vector<int32_t> norms(n);
    double positives = 0;
    for (size_t i = 0; i < n; ++i) {
        integrals[i].Build(set.patches[i], set.patch);
        norms[i] = integrals[i].InverseNorm(set.patch);
        if (set.labels[i] > 0) positives += 1;
    }
    const double negatives = static_cast<double>(n) - positives;
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = set.labels[i] > 0 ? 0.5 / positives : 0.5 / negatives;
    Rng rng{Seed(seed, 17u)};
    std::vector<WeakResult> out;
    std::vector<int32_t> values(n), bins(n), bestBins(n);
    std::vector<float> sorted(n);
    const double eps = 1.0 / (4.0 * static_cast<double>(n));
    for (int round = 0; round < weaks; ++round) {
        double bestZ = 1e30;
        WeakResult best{};
        for (int c = 0; c < pool; ++c) {
            outline_model::WeakEntry e = RandomEntry(rng, set.patch);
            const kst::HaarFeature f = Feature(e);
            for (size_t i = 0; i < n; ++i) {
                values[i] = Normalised(integrals[i], norms[i], f);
                sorted[i] = static_cast<float>(values[i]) / 65536.0f;
            }
            std::sort(sorted.begin(), sorted.end());
            e.minimum = sorted[n / 100];
            e.maximum = sorted[n - 1 - n / 100];
            if (!(e.maximum - e.minimum > 1e-3f)) continue;
            double wp[32] = {0}, wn[32] = {0};
            for (size_t i = 0; i < n; ++i) {
                bins[i] = Bin(values[i], e.minimum, e.maximum);
                (set.labels[i] > 0 ? wp : wn)[bins[i]] += w[i];
            }
            double z = 0;
            for (int b = 0; b < 32; ++b) z += sqrt(wp[b] * wn[b]);
            if (z < bestZ) {
                bestZ = z;
                best.entry = e;
                for (int b = 0; b < 32; ++b) {
                    const double h = std::min(std::max(0.5 * log((wp[b] + eps) / (wn[b] + eps)), -2.0), 2.0);
                    best.lut[b] = static_cast<int16_t>(lrint(h * 8192.0));
                }
                bestBins = bins;
            }
        }
        if (bestZ >= 1e30) {
            // No feature with a usable range: a neutral weak classifier.
            best.entry = outline_model::WeakEntry();
            std::fill(best.lut, best.lut + 32, static_cast<int16_t>(0));
            out.push_back(best);
            continue;
        }
        double total = 0;
        for (size_t i = 0; i < n; ++i) {
            const double h = best.lut[bestBins[i]] / 8192.0;
            w[i] *= exp(-set.labels[i] * h);
            total += w[i];
        }
        for (double& v : w) v /= total;
        out.push_back(best);
    }
    return out;
}

int32_t ScorePatch(const std::vector<WeakResult>& weaks, const std::vector<uint8_t>& patch, int32_t side) {
    PatchIntegrals p;
    p.Build(patch, side);
    const int32_t norm = p.InverseNorm(side);
    int32_t score = 0;
    for (const WeakResult& w : weaks) {
        const kst::HaarFeature f = Feature(w.entry);
        score += w.lut[Bin(Normalised(p, norm, f), w.entry.minimum, w.entry.maximum)];
    }
    return score;
}

std::vector<PatchSet> CollectPatches(const StageFrame& frame, int32_t level, const std::vector<Face>& faces,
                                     const std::vector<int>& masked, int jitters, int negatives, uint32_t seed) {
    const double scale = 1.0 / static_cast<double>(1 << level);
    Shape reference = frame.reference;
    for (float& v : reference) v = static_cast<float>(v * scale);
    std::vector<PatchSet> sets(masked.size());
    for (PatchSet& s : sets) s.patch = frame.patch;
    Rng rng{Seed(seed, static_cast<uint32_t>(level))};
    const int32_t radius = std::max(2, frame.radius);
    for (const Face& face : faces) {
        const Shape target = Subset(face.points, frame.points);
        double t[4];
        FitSimilarity(reference, target, t);
        for (int j = 0; j < jitters; ++j) {
            // Jitter: the shape search starts from an imperfect similarity.
            double jt[4] = {t[0], t[1], t[2], t[3]};
            if (j > 0) {
                const double s = 1.0 + rng.Uniform(-0.06f, 0.06f), r = rng.Uniform(-0.06f, 0.06f);
                const double a = t[0] * s * cos(r) - t[1] * s * sin(r), b = t[0] * s * sin(r) + t[1] * s * cos(r);
                const double pixel = sqrt(t[0] * t[0] + t[1] * t[1]);
                jt[0] = a;
                jt[1] = b;
                jt[2] = t[2] + pixel * rng.Uniform(-2.0f, 2.0f);
                jt[3] = t[3] + pixel * rng.Uniform(-2.0f, 2.0f);
            }
            const double det = jt[0] * jt[0] + jt[1] * jt[1];
            for (size_t k = 0; k < masked.size(); ++k) {
                const int point = frame.points[static_cast<size_t>(masked[k])];
                const double dx = face.points[2 * static_cast<size_t>(point)] - jt[2];
                const double dy = face.points[2 * static_cast<size_t>(point) + 1] - jt[3];
                const double px = (jt[0] * dx + jt[1] * dy) / det, py = (-jt[1] * dx + jt[0] * dy) / det;
                const int32_t x0 = static_cast<int32_t>(floor(px - frame.offsetX + 0.5));
                const int32_t y0 = static_cast<int32_t>(floor(py - frame.offsetY + 0.5));
                sets[k].patches.push_back(Patch(*face.image, jt, x0, y0, frame.patch));
                sets[k].labels.push_back(1);
                for (int q = 0; q < negatives; ++q) {
                    int32_t ox = 0, oy = 0;
                    while (std::max(std::abs(ox), std::abs(oy)) < 2) {
                        ox = rng.Int(-radius, radius);
                        oy = rng.Int(-radius, radius);
                    }
                    sets[k].patches.push_back(Patch(*face.image, jt, x0 + ox, y0 + oy, frame.patch));
                    sets[k].labels.push_back(-1);
                }
            }
        }
    }
    return sets;
}

bool TrainPointClassifiers(const std::vector<Face>& faces, outline_model::Tables* tables, std::vector<int16_t>* luts,
                           int threads, int pool, int jitters, int negatives) {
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
        const int levels = job.kind == kst::kStageKindCount ? 1 : format::kLevels;
        size_t classifier = 0;
        for (int level = 0; level < levels; ++level) {
            std::vector<int> masked;
            for (int k = 0; k < static_cast<int>(job.frame.points.size()); ++k) {
                if (job.kind == kst::kStageKindCount ||
                    kst::PointMasked(static_cast<kst::StageKind>(job.kind), level, k)) {
                    masked.push_back(k);
                }
            }
            StageFrame frame = job.frame;
            if (job.kind == kst::kStageGlobal) frame.radius = 8;  // widest window of the global groups
            const std::vector<PatchSet> sets =
                CollectPatches(frame, level, faces, masked, jitters, negatives, Seed(static_cast<uint32_t>(job.set), 101u));
            std::vector<std::vector<WeakResult>> results(sets.size());
            std::atomic<size_t> next{0};
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&] {
                    for (size_t k = next++; k < sets.size(); k = next++) {
                        const uint32_t seed = Seed(static_cast<uint32_t>(job.set * 7 + level), static_cast<uint32_t>(k));
                        results[k] = TrainLutClassifier(sets[k], format::kWeakPerPoint, pool, seed);
                    }
                });
            }
            for (std::thread& w : workers) w.join();
            for (const std::vector<WeakResult>& r : results) {
                for (size_t l = 0; l < r.size(); ++l) {
                    const size_t weak = classifier * format::kWeakPerPoint + l;
                    if (weak >= tables->sets[job.set].size()) return false;
                    tables->sets[job.set][weak] = r[l].entry;
                    int16_t* dst = job.lutOffset == ~0u ? tables->eyeLuts.data() + weak * format::kBins
                                                        : luts->data() + outline_model::LutIndex(job.lutOffset, weak);
                    std::copy(r[l].lut, r[l].lut + format::kBins, dst);
                }
                ++classifier;
            }
        }
        if (classifier * format::kWeakPerPoint != tables->sets[job.set].size()) return false;
    }
    return true;
}

}  // namespace outline_train
