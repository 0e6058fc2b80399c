// Shape-model trainer of the outline: mirror permutation, alignment, eigen decomposition and the
// trained tables on a few synthetic faces.
#include <math.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "shape_train.h"

namespace {

using outline_train::Shape;
namespace format = kst::format;

// A face-like outline: every point on an ellipse of its group, varied by `seed`.
Shape SyntheticFace(int seed) {
    Shape s;
    const float open = 1.0f + 0.15f * static_cast<float>(seed % 5);
    const float wide = 1.0f + 0.05f * static_cast<float>((seed * 7) % 3);
    for (int i = 0; i < outline_train::kOutlinePoints; ++i) {
        const float t = 0.37f * static_cast<float>(i) + 0.01f * static_cast<float>(seed);
        const float band = static_cast<float>(i / 19);
        s.push_back(100.0f + wide * (20.0f + 10.0f * band) * cosf(t));
        s.push_back(100.0f + open * (15.0f + 5.0f * band) * sinf(t) + 3.0f * band);
    }
    return s;
}

TEST(OutlineTrainMirror, PermutationIsAnInvolutionThatKeepsGroups) {
    const std::vector<int>& m = outline_train::MirrorPermutation();
    ASSERT_EQ(m.size(), 95u);
    std::vector<int> sorted = m;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 95; ++i) {
        EXPECT_EQ(sorted[static_cast<size_t>(i)], i);
        EXPECT_EQ(m[static_cast<size_t>(m[static_cast<size_t>(i)])], i);
    }
    // Corners and centres of the layout.
    const int pairs[][2] = {{0, 18}, {9, 9}, {19, 34}, {24, 29}, {39, 57}, {45, 51}, {63, 74}, {68, 69},
                            {75, 81}, {78, 78}, {84, 84}, {87, 91}, {89, 89}, {93, 93}};
    for (const auto& p : pairs) EXPECT_EQ(m[static_cast<size_t>(p[0])], p[1]) << p[0];
    // Mirroring twice gives the shape back; once moves x to width - x.
    const Shape face = SyntheticFace(3);
    const Shape once = outline_train::Mirror(face, 200.0f);
    EXPECT_FLOAT_EQ(once[2 * 57], 200.0f - face[2 * 39]);
    EXPECT_FLOAT_EQ(once[2 * 57 + 1], face[2 * 39 + 1]);
    const Shape twice = outline_train::Mirror(once, 200.0f);
    for (size_t i = 0; i < face.size(); ++i) EXPECT_NEAR(twice[i], face[i], 1e-4f);
}

TEST(OutlineTrainAlign, SimilarityIsUndone) {
    const Shape face = SyntheticFace(1);
    Shape moved(face.size());
    const float a = 0.8f * cosf(0.3f), b = 0.8f * sinf(0.3f);
    for (size_t i = 0; i < face.size() / 2; ++i) {
        moved[2 * i] = a * face[2 * i] - b * face[2 * i + 1] + 17.0f;
        moved[2 * i + 1] = b * face[2 * i] + a * face[2 * i + 1] - 5.0f;
    }
    const Shape back = outline_train::AlignTo(moved, face);
    for (size_t i = 0; i < face.size(); ++i) EXPECT_NEAR(back[i], face[i], 1e-3f);
}

TEST(OutlineTrainEigen, DiagonalisesASymmetricMatrix) {
    const int n = 3;
    const std::vector<double> m = {4, 1, 0, 1, 3, 1, 0, 1, 2};
    std::vector<double> values, vectors;
    outline_train::SymmetricEigen(m, n, &values, &vectors);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_GE(values[0], values[1]);
    EXPECT_GE(values[1], values[2]);
    EXPECT_NEAR(values[0] + values[1] + values[2], 9.0, 1e-9);
    for (int k = 0; k < n; ++k) {
        for (int r = 0; r < n; ++r) {
            double mv = 0;
            for (int c = 0; c < n; ++c) mv += m[static_cast<size_t>(r * n + c)] * vectors[static_cast<size_t>(c * n + k)];
            EXPECT_NEAR(mv, values[static_cast<size_t>(k)] * vectors[static_cast<size_t>(r * n + k)], 1e-9);
        }
    }
}

TEST(OutlineTrainModels, FewFacesGiveValidTablesInTheirFrames) {
    std::vector<Shape> faces;
    for (int seed = 0; seed < 6; ++seed) {
        faces.push_back(SyntheticFace(seed));
        faces.push_back(outline_train::Mirror(faces.back(), 0.0f));
    }
    outline_model::Tables tables = outline_model::SizedTables();
    ASSERT_TRUE(outline_train::TrainShapeModels(faces, &tables));
    outline_model::Status status;
    const std::vector<uint8_t> blob = outline_model::WriteTables(tables, &status);
    ASSERT_EQ(status, outline_model::Status::kOk);
    outline_model::Tables back;
    ASSERT_EQ(outline_model::ReadTables(blob.data(), blob.size(), &back), outline_model::Status::kOk);

    // The global mean spans 47.5 .. 151.5 along its larger side.
    const std::vector<float>& mean = back.shapes[format::kShapeGlobal].mean;
    float lo = 1e9f, hi = -1e9f;
    for (size_t i = 0; i < mean.size(); i += 2) {
        lo = std::min(lo, mean[i]);
        hi = std::max(hi, mean[i]);
    }
    EXPECT_NEAR(lo, 47.5f, 0.01f);
    EXPECT_NEAR(hi, 151.5f, 0.01f);
    // Eigenvectors: unit columns, orthogonal, stored as x rows then y rows.
    const outline_model::ShapeData& g = back.shapes[format::kShapeGlobal];
    const size_t m = g.eigenvalues.size(), rows = g.mean.size();
    EXPECT_GT(g.eigenvalues[0], 0.0f);
    for (size_t p = 0; p < 2; ++p) {
        for (size_t q = 0; q < 2; ++q) {
            double dot = 0;
            for (size_t r = 0; r < rows; ++r) dot += static_cast<double>(g.eigenvectors[r * m + p]) * g.eigenvectors[r * m + q];
            EXPECT_NEAR(dot, p == q ? 1.0 : 0.0, 1e-4);
        }
    }
    // The part models of the eye stage lie in the both-eyes frame: about where the first half of that
    // mean lies (its centroid within a few pixels), not in a frame of their own.
    const std::vector<float>& eyes = back.shapes[format::kShapeEyes].mean;
    const std::vector<float>& first = back.shapes[format::kShapeEyeFirst].mean;
    double dx = 0, dy = 0;
    for (size_t i = 0; i < first.size(); i += 2) {
        dx += static_cast<double>(first[i]) - eyes[i];
        dy += static_cast<double>(first[i + 1]) - eyes[i + 1];
    }
    EXPECT_LT(fabs(dx) / 12.0, 4.0);
    EXPECT_LT(fabs(dy) / 12.0, 4.0);
    // Equal input, equal tables.
    outline_model::Tables again = outline_model::SizedTables();
    ASSERT_TRUE(outline_train::TrainShapeModels(faces, &again));
    EXPECT_EQ(outline_model::WriteTables(again), blob);
}

TEST(OutlineTrainLabels, SplitTakesTheLastSortedNames) {
    const std::vector<std::string> last = outline_train::LastSorted({"c", "a", "e", "b", "d", "a"}, 2);
    EXPECT_EQ(last, (std::vector<std::string>{"d", "e"}));
    std::vector<outline_train::Sample> samples;
    EXPECT_FALSE(outline_train::ReadLabels("/nonexistent/labels.txt", &samples));
}

}  // namespace

#include "lut_train.h"

namespace {

// Bright disc on a dark ground: the point classifiers should find its centre.
outline_train::GreyImage Spots(const Shape& points, int32_t size) {
    outline_train::GreyImage img;
    img.width = img.height = size;
    img.pixels.assign(static_cast<size_t>(size * size), 40);
    for (size_t i = 0; i < points.size() / 2; ++i) {
        for (int32_t dy = -2; dy <= 2; ++dy) {
            for (int32_t dx = -2; dx <= 2; ++dx) {
                const int32_t x = static_cast<int32_t>(points[2 * i]) + dx, y = static_cast<int32_t>(points[2 * i + 1]) + dy;
                if (x >= 0 && y >= 0 && x < size && y < size && dx * dx + dy * dy <= 5) {
                    img.pixels[static_cast<size_t>(y * size + x)] = 220;
                }
            }
        }
    }
    return img;
}

TEST(OutlineTrainLut, BoostedTableSeparatesItsPatches) {
    outline_train::PatchSet set;
    set.patch = 8;
    uint32_t s = 12345;
    auto noise = [&] {
        s = s * 1103515245u + 12345u;
        return static_cast<uint8_t>((s >> 16) & 31);
    };
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> p(64);
        const bool positive = i % 3 == 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) p[static_cast<size_t>(y * 8 + x)] = static_cast<uint8_t>(noise() + ((positive ? x < 4 : (i & 1) != 0) ? 150 : 60));
        }
        set.patches.push_back(p);
        set.labels.push_back(positive ? 1 : -1);
    }
    const std::vector<outline_train::WeakResult> weaks = outline_train::TrainLutClassifier(set, 5, 30, 7);
    ASSERT_EQ(weaks.size(), 5u);
    for (size_t i = 0; i < set.patches.size(); ++i) {
        const int32_t score = outline_train::ScorePatch(weaks, set.patches[i], 8);
        if (set.labels[i] > 0) {
            EXPECT_GT(score, 0) << i;
        } else {
            EXPECT_LT(score, 0) << i;
        }
    }
    // Same seed, same tables.
    const std::vector<outline_train::WeakResult> again = outline_train::TrainLutClassifier(set, 5, 30, 7);
    for (size_t w = 0; w < weaks.size(); ++w) {
        EXPECT_EQ(again[w].entry.kind, weaks[w].entry.kind);
        EXPECT_EQ(std::vector<int16_t>(again[w].lut, again[w].lut + 32), std::vector<int16_t>(weaks[w].lut, weaks[w].lut + 32));
    }
}

// Patches of one side: positives brighter on the left, negatives bright on a random half, a few of
// each side mislabelled so that no stage separates them all.
outline_train::PatchSet HalvesSet(int32_t width, int32_t height, int count, uint32_t seed = 99) {
    outline_train::PatchSet set;
    set.patch = width;
    set.height = height;
    uint32_t s = seed;
    auto next = [&] {
        s = s * 1103515245u + 12345u;
        return s >> 16;
    };
    for (int i = 0; i < count; ++i) {
        const bool positive = i % 4 == 0;
        const bool leftBright = positive ? next() % 10 != 0 : next() % 5 == 0;
        std::vector<uint8_t> p(static_cast<size_t>(width * height));
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const bool bright = (x < width / 2) == leftBright;
                p[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>((next() & 63) + (bright ? 140 : 50));
            }
        }
        set.patches.push_back(p);
        set.labels.push_back(positive ? 1 : -1);
    }
    return set;
}

// Runs a trained cascade the way the searches do: one running sum over the stages, rejected as soon
// as it is below the stage threshold x 8192.
bool Passes(const outline_train::CascadeResult& c, const std::vector<int>& stages, const outline_train::PatchSet& set,
            size_t i) {
    int64_t sum = 0;
    size_t first = 0;
    for (size_t st = 0; st < stages.size(); ++st) {
        const std::vector<outline_train::WeakResult> part(c.weaks.begin() + static_cast<long>(first),
                                                          c.weaks.begin() + static_cast<long>(first) + stages[st]);
        sum += outline_train::ScorePatch(part, set.patches[i], set.patch, set.Height());
        if (static_cast<float>(sum) < c.thresholds[st] * 8192.0f) return false;
        first += static_cast<size_t>(stages[st]);
    }
    return true;
}

TEST(OutlineTrainLut, CascadeKeepsItsPositivesAtChosenAndAtFixedThresholds) {
    const std::vector<int> stages = {2, 3, 4};
    const float fixed[] = {-2.5f, -0.7f, 0.99f};
    for (const int32_t w : {8, 24}) {
        const outline_train::PatchSet set = HalvesSet(w, 16, 240);
        for (const float* thresholds : {static_cast<const float*>(nullptr), fixed}) {
            const outline_train::CascadeResult c = outline_train::TrainLutCascade(set, stages, thresholds, 0.95, 20, 3);
            ASSERT_EQ(c.weaks.size(), 9u);
            ASSERT_EQ(c.thresholds.size(), 3u);
            if (thresholds != nullptr) {
                EXPECT_EQ(c.thresholds, std::vector<float>(fixed, fixed + 3));
            }
            double positives = 0, kept = 0, negativesKept = 0;
            for (size_t i = 0; i < set.patches.size(); ++i) {
                const bool pass = Passes(c, stages, set, i);
                if (set.labels[i] > 0) {
                    positives += 1;
                    kept += pass ? 1 : 0;
                } else {
                    negativesKept += pass ? 1 : 0;
                }
            }
            // Each stage keeps 95 % of what reaches it; the runtime's check agrees with the trainer's.
            EXPECT_GE(kept / positives, 0.95 * 0.95 * 0.95 - 1e-9) << w;
            EXPECT_NEAR(kept / positives, c.positivesKept, 1e-9) << w;
            EXPECT_NEAR(negativesKept / (static_cast<double>(set.patches.size()) - positives), c.negativesKept, 1e-9) << w;
            EXPECT_LT(c.negativesKept, 0.5) << w;
            for (const outline_train::WeakResult& r : c.weaks) {
                EXPECT_LE(r.entry.x + r.entry.width, w);
                EXPECT_LE(r.entry.y + r.entry.height, 16);
            }
        }
    }
}

TEST(OutlineTrainLut, HeldBackPositivesSetTheThresholds) {
    // Stages fitted to a few patches score their own positives higher than new ones of the same
    // kind: thresholds taken from the fitted positives reject more of the new ones than the share
    // to keep, thresholds taken from held-back positives keep it.
    const std::vector<int> stages = {5, 10, 20};
    const outline_train::PatchSet fitted = HalvesSet(16, 16, 80, 99);
    const outline_train::PatchSet held = HalvesSet(16, 16, 800, 7);
    const outline_train::PatchSet unseen = HalvesSet(16, 16, 800, 12345);
    auto keptShare = [&](const outline_train::CascadeResult& c) {
        double positives = 0, kept = 0;
        for (size_t i = 0; i < unseen.patches.size(); ++i) {
            if (unseen.labels[i] < 0) continue;
            positives += 1;
            kept += Passes(c, stages, unseen, i) ? 1 : 0;
        }
        return kept / positives;
    };
    const double target = 0.97 * 0.97 * 0.97;
    const outline_train::CascadeResult own = outline_train::TrainLutCascade(fitted, stages, nullptr, 0.97, 20, 5);
    const outline_train::CascadeResult checked = outline_train::TrainLutCascade(fitted, stages, nullptr, 0.97, 20, 5, &held);
    EXPECT_LT(keptShare(own), target - 0.05) << keptShare(checked);
    EXPECT_GT(keptShare(checked), target - 0.03) << keptShare(own);
    // The first stage's tables are the same (later stages see what the thresholds let through); the
    // held-back share is reported as the searches would find it.
    ASSERT_EQ(checked.weaks.size(), own.weaks.size());
    for (size_t w = 0; w < static_cast<size_t>(stages[0]); ++w) {
        EXPECT_EQ(std::vector<int16_t>(checked.weaks[w].lut, checked.weaks[w].lut + 32),
                  std::vector<int16_t>(own.weaks[w].lut, own.weaks[w].lut + 32));
    }
    double positives = 0, kept = 0;
    for (size_t i = 0; i < held.patches.size(); ++i) {
        if (held.labels[i] < 0) continue;
        positives += 1;
        kept += Passes(checked, stages, held, i) ? 1 : 0;
    }
    EXPECT_NEAR(kept / positives, checked.checkPositivesKept, 1e-9);
    EXPECT_GE(checked.checkPositivesKept, target - 1e-9);
}

TEST(OutlineTrainLut, LipGapTellsClosedFromOpenMouths) {
    Shape face(2 * outline_train::kOutlinePoints, 0.0f);
    auto put = [&face](int i, float x, float y) {
        face[2 * static_cast<size_t>(i)] = x;
        face[2 * static_cast<size_t>(i) + 1] = y;
    };
    put(75, 0, 50);
    put(81, 100, 50);
    const struct {
        float gap;
        bool closed, open;
    } cases[] = {{0.0f, true, false}, {4.0f, true, false}, {7.0f, false, false}, {20.0f, false, true}};
    for (const auto& c : cases) {
        put(89, 50, 48);
        put(93, 50, 48 + c.gap);
        const float g = outline_train::LipGap(face);
        EXPECT_NEAR(g, c.gap / 100.0f, 1e-6f);
        EXPECT_EQ(g < outline_train::kClosedGap, c.closed) << c.gap;
        EXPECT_EQ(g > outline_train::kOpenGap, c.open) << c.gap;
    }
}

// A face whose mouth has the proportions of real ones (HELEN medians, in units of the corner
// distance `width` from the corners' midpoint), the lower lip `lower` thick at its centre and the
// lips `gap` apart; turned by `angle`.
Shape MouthFace(int seed, float width, float lower, float gap, float angle) {
    Shape s = SyntheticFace(seed);
    auto put = [&](int i, float x, float y) {
        const float c = cosf(angle), sn = sinf(angle);
        s[2 * static_cast<size_t>(i)] = 100.0f + width * (c * x - sn * y);
        s[2 * static_cast<size_t>(i) + 1] = 140.0f + width * (sn * x + c * y);
    };
    const float upperX[7] = {-0.5f, -0.348f, -0.177f, 0.003f, 0.181f, 0.35f, 0.5f};  // 75 .. 81
    const float upperY[7] = {0.0f, -0.077f, -0.114f, -0.099f, -0.109f, -0.078f, 0.0f};
    for (int i = 0; i < 7; ++i) put(75 + i, upperX[i], upperY[i]);
    const float innerX[5] = {-0.432f, -0.22f, 0.0f, 0.22f, 0.433f};  // 87 .. 91
    for (int i = 0; i < 5; ++i) put(87 + i, innerX[i], -0.01f);
    const float lowerX[3] = {0.226f, 0.003f, -0.226f};  // 92 .. 94, under 90, 89, 88
    for (int i = 0; i < 3; ++i) put(92 + i, lowerX[i], gap * (i == 1 ? 1.0f : 0.7f));
    const float outerX[5] = {0.366f, 0.196f, -0.001f, -0.196f, -0.362f};  // 82 .. 86
    const float outerY[5] = {0.5f * gap + 0.6f * lower, 0.7f * gap + 0.94f * lower, gap + lower,
                             0.7f * gap + 0.94f * lower, 0.5f * gap + 0.6f * lower};
    for (int i = 0; i < 5; ++i) put(82 + i, outerX[i], outerY[i]);
    return s;
}

TEST(OutlineTrainMouth, ScanWindowsAreTheThreeLevelSearchWindows) {
    // Level-frame points in position order, all at (60.3, 40.7) but the outer lower lip 17 (84) at
    // (100.6, 130.2) and 16 (83) near the top-left border.
    std::vector<double> framed(40);
    for (size_t k = 0; k < 20; ++k) {
        framed[2 * k] = 60.3;
        framed[2 * k + 1] = 40.7;
    }
    framed[2 * 17] = 100.6;
    framed[2 * 17 + 1] = 130.2;
    framed[2 * 16] = 3.0;
    framed[2 * 16 + 1] = 2.0;
    const struct {
        int position, level;
        int32_t x0, x1, y0, y1;
    } cases[] = {
        {3, 0, 44, 60, 24, 40},      // around its own point: corners up to 16 pixels left of and above it
        {0, 2, 44, 33, 24, 33},      // clipped to the 50-pixel level
        {13, 0, 85, 101, 106, 122},  // 17 wins at (93, 122): x 93 -+ 8, y 122 - 12 - 4 .. 122 + 4 - 4
        {13, 1, 85, 83, 114, 83},    // levels 1 and 2: y 122 - 4 - 4 .. 122 + 4 - 4, clipped
        {13, 2, 85, 33, 114, 33},
        {12, 0, 44, 60, 13, 29},     // 18 wins at (52, 33): y 33 - 12 - 8 .. 33 + 4 - 8
        {14, 0, 0, 3, 0, -10},       // 16 wins at (-5, -6), its window clipped at the border
    };
    for (const auto& c : cases) {
        const kst::MouthWindow w = outline_train::MouthScanWindow(framed, c.position, c.level);
        EXPECT_EQ(w.x0, c.x0) << c.position << " " << c.level;
        EXPECT_EQ(w.x1, c.x1) << c.position << " " << c.level;
        EXPECT_EQ(w.y0, c.y0) << c.position << " " << c.level;
        EXPECT_EQ(w.y1, c.y1) << c.position << " " << c.level;
    }
}

TEST(OutlineTrainMouth, InnerLowerLipPositivesLieWhereTheSearchScansForThem) {
    // Mouths as thick as real ones (the lower lip 0.13 to 0.21 of the mouth width, closed and open),
    // in a frame trained from them: at levels 0 and 1 the patch cut as positive for each inner
    // lower-lip point lies in the window that the search scans for it from its outer twin's positive.
    std::vector<Shape> outlines;
    int seed = 0;
    for (float lower : {0.13f, 0.17f, 0.21f}) {
        for (float gap : {0.0f, 0.08f}) {
            for (float angle : {-0.1f, 0.1f}) {
                outlines.push_back(MouthFace(seed, 60.0f + 4.0f * static_cast<float>(seed % 3), lower, gap, angle));
                ++seed;
            }
        }
    }
    outline_model::Tables tables = outline_model::SizedTables();
    ASSERT_TRUE(outline_train::TrainShapeModels(outlines, &tables));
    const Shape& mean = tables.shapes[format::kShapeMouth0].mean;
    const std::vector<int> positions = outline_train::ModelPoints(format::kShapeMouth0);
    for (int level = 0; level < 2; ++level) {
        Shape reference = mean;
        for (float& v : reference) v /= static_cast<float>(1 << level);
        for (size_t f = 0; f < outlines.size(); ++f) {
            const Shape framedShape = outline_train::AlignTo(outline_train::Subset(outlines[f], positions), reference);
            const std::vector<double> framed(framedShape.begin(), framedShape.end());
            for (int k : {12, 13, 14}) {
                int32_t x, y;
                outline_train::MouthPositiveCorner(k, framed[2 * static_cast<size_t>(k)], framed[2 * static_cast<size_t>(k) + 1], &x, &y);
                const kst::MouthWindow w = outline_train::MouthScanWindow(framed, k, level);
                EXPECT_TRUE(x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1)
                    << "face " << f << " position " << k << " level " << level << ": corner " << x << "," << y
                    << " window " << w.x0 << ".." << w.x1 << ", " << w.y0 << ".." << w.y1;
            }
        }
    }
}

TEST(OutlineTrainLut, TinyTrainingFillsEveryStageInTheLayout) {
    std::vector<Shape> outlines;
    std::vector<outline_train::GreyImage> images;
    for (int seed = 0; seed < 3; ++seed) outlines.push_back(SyntheticFace(seed));
    for (const Shape& o : outlines) images.push_back(Spots(o, 200));
    std::vector<outline_train::Face> faces;
    for (size_t i = 0; i < outlines.size(); ++i) faces.push_back({&images[i], outlines[i]});
    outline_model::Tables tables = outline_model::SizedTables();
    ASSERT_TRUE(outline_train::TrainShapeModels(outlines, &tables));
    std::vector<int16_t> luts(outline_model::kModelLutValues, 0);
    ASSERT_TRUE(outline_train::TrainPointClassifiers(faces, &tables, &luts, 2, 2, 1, 1));
    std::vector<int16_t> pointsOnly = luts;
    ASSERT_TRUE(outline_train::TrainMouthCascades(faces, &tables, &luts, 2, 2, 1, 2, nullptr));
    outline_model::Status status;
    const std::vector<uint8_t> blob = outline_model::WriteTables(tables, &status);
    ASSERT_EQ(status, outline_model::Status::kOk);
    const std::vector<uint8_t> model = outline_model::WriteModelData(luts, &status);
    ASSERT_EQ(status, outline_model::Status::kOk);
    EXPECT_EQ(model.size(), static_cast<size_t>(format::kModelDataBytes));
    EXPECT_EQ(outline_model::ReadTables(blob.data(), blob.size(), nullptr), outline_model::Status::kOk);
    // Every point-classifier block got tables, and the mouth cascade sets after the second step,
    // which leaves the point classifiers as they were.
    auto filled = [](const std::vector<int16_t>& block, uint32_t offset, size_t weaks) {
        size_t nonzero = 0;
        for (size_t w = 0; w < weaks; ++w) {
            for (int b = 0; b < format::kBins; ++b) nonzero += block[outline_model::LutIndex(offset, w) + static_cast<size_t>(b)] != 0;
        }
        return nonzero;
    };
    EXPECT_GT(filled(luts, format::kGlobalLuts, 148 * 50), 148u * 50u);
    EXPECT_GT(filled(luts, format::kLeftEyeLuts, 22 * 50), 22u * 50u);
    EXPECT_GT(filled(luts, format::kRightEyeLuts, 22 * 50), 22u * 50u);
    EXPECT_GT(filled(luts, format::kSingleLuts, 20 * 50), 20u * 50u);
    for (uint32_t offset : format::kMouthSetLuts) {
        EXPECT_EQ(filled(pointsOnly, offset, 60 * 50), 0u);
        // The first stage of every cascade sees both kinds of patch (later ones may have no negatives left).
        for (uint32_t c = 0; c < 60; ++c) EXPECT_GT(filled(luts, offset + c * format::kPointBytes, 5), 0u) << c;
    }
    EXPECT_TRUE(std::equal(luts.begin(), luts.begin() + static_cast<long>(format::kSelectionLuts / 2), pointsOnly.begin()));
    size_t thresholds = 0;
    for (float t : tables.mouthThresholds) thresholds += t != 0.0f ? 1 : 0;
    EXPECT_GT(thresholds, tables.mouthThresholds.size() / 2);
    size_t eye = 0;
    for (int16_t v : tables.eyeLuts) eye += v != 0;
    EXPECT_GT(eye, 44u * 50u);
}

}  // namespace
