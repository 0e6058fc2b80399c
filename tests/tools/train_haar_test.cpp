// The Haar trainer: kind quotas that give the built-in byte sizes, and a tiny training run whose stages
// the shared evaluator reproduces, resumed to the same table as one uninterrupted run.
#include <algorithm>
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>

#include "boost.h"
#include "haar_trainer.h"
#include "train_fixture.h"

namespace ht = haar_tables;
using train_fixture::Faces;

namespace {

// The first stages of the roll table's structure.
train::HaarConfig Tiny(const std::string& negDir, const std::string& work, int32_t threads) {
    train::HaarConfig c;
    const train::HaarStructure full = train::HaarBuiltinStructure(ht::Builtin::kRoll30);
    c.structure.features.assign(full.features.begin(), full.features.begin() + 2);
    c.structure.kind1.assign(full.kind1.begin(), full.kind1.begin() + 2);
    c.structure.kind5.assign(full.kind5.begin(), full.kind5.begin() + 2);
    for (const std::string& n : grey_image::ListImages(negDir)) {
        c.negatives.push_back(negDir + "/" + n);
    }
    c.maxPositives = 200;
    c.negativesPerStage = 200;
    c.candidates = 30;
    c.hitRate = 0.99;
    c.seed = 3;
    c.threads = threads;
    c.workDir = work;
    return c;
}

// A one-stage sparse gate that accepts a window when its pixel (x0, y0) is brighter than (x1, y1).
sparse_tables::Stage BrighterGate(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    namespace st = sparse_tables;
    st::Stage gs;
    gs.threshold = 0;
    gs.count[0] = 1;
    gs.codes = {st::PointCode(x0, y0, 0), st::PointCode(x1, y1, 0)};
    gs.quantOffset = {24 << 14}; // f = 0 falls in bin 24
    gs.quantScale = {1 << 21};
    gs.responses.assign(st::kBins, -1000);
    std::fill(gs.responses.begin() + 25, gs.responses.end(), static_cast<int16_t>(1000));
    return gs;
}

// The windows that a trainer of this configuration with the one-stage gate gs and no stages of its
// own mines from a source (at most need).
std::vector<train::HaarTrainer::Window> MineThrough(train::HaarConfig c, const sparse_tables::Stage& gs,
                                                    train::MineFrom from, size_t need = 200) {
    c.gate.stages = {gs};
    c.gateStages = 1;
    std::vector<train::HaarTrainer::Window> out;
    train::HaarTrainer(c, Faces(1, 20)).Mine(need, 9, 0, from, &out);
    return out;
}

} // namespace

TEST(TrainHaar, BuiltinStructuresGiveTheBuiltinByteSizes) {
    for (ht::Builtin base : {ht::Builtin::kFront, ht::Builtin::kYaw60, ht::Builtin::kRoll30}) {
        const train::HaarStructure s = train::HaarBuiltinStructure(base);
        ht::Table t;
        uint32_t seed = 1;
        for (size_t i = 0; i < s.features.size(); ++i) {
            ht::Stage st;
            for (int32_t j = 0; j < s.features[i]; ++j) {
                const int32_t kind = j < s.kind1[i] ? 1 : j < s.kind1[i] + s.kind5[i] ? 5 : 2 + j % 2;
                ht::Feature f = ht::RandomShape(kind, seed++, 20);
                f.lut.assign(ht::kBins, 1);
                st.features.push_back(f);
            }
            std::stable_sort(st.features.begin(), st.features.end(),
                             [](const ht::Feature& a, const ht::Feature& b) { return a.kind < b.kind; });
            t.stages.push_back(st);
        }
        const std::vector<uint8_t> bytes = ht::WriteTable(t, ht::Kind::kBase);
        EXPECT_EQ(ht::ValidateBuiltin(bytes.data(), bytes.size(), base), ht::Status::kOk) << ht::Layout(base).name;
        for (int m = 0; m < ht::kBuiltinCount; ++m) {
            const ht::Builtin id = static_cast<ht::Builtin>(m);
            if (ht::Layout(id).kind == ht::Kind::kMirror && ht::Layout(id).base == base) {
                std::vector<uint8_t> mirror;
                ASSERT_EQ(ht::DeriveMirror(bytes.data(), bytes.size(), &mirror), ht::Status::kOk);
                EXPECT_EQ(ht::ValidateBuiltin(mirror.data(), mirror.size(), id), ht::Status::kOk) << ht::Layout(id).name;
            }
        }
    }
}

TEST(TrainHaar, TrainsStagesOfTheStructureAndResumesToTheSameTable) {
    const std::string neg = train_fixture::TempDir("pexlin_train_haar");
    ASSERT_FALSE(neg.empty());
    ASSERT_TRUE(train_fixture::WriteNoiseImages(neg, 6));
    const train::SampleSet faces = Faces(1, 150);
    char a[] = "/tmp/pexlin_haar_a_XXXXXX";
    char b[] = "/tmp/pexlin_haar_b_XXXXXX";
    const std::string workA = mkdtemp(a), workB = mkdtemp(b);
    std::string error;

    train::HaarTrainer whole(Tiny(neg, workA, 3), faces);
    ASSERT_TRUE(whole.Resume(&error)) << error;
    while (!whole.Done()) {
        ASSERT_TRUE(whole.TrainStage(&error)) << error;
    }
    const ht::Table& t = whole.Table();
    const train::HaarStructure s = Tiny(neg, workA, 1).structure;
    ASSERT_EQ(t.stages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(static_cast<int32_t>(t.stages[i].features.size()), s.features[i]);
        EXPECT_EQ(t.stages[i].Count(1), s.kind1[i]);
        EXPECT_EQ(t.stages[i].Count(5), s.kind5[i]);
    }
    std::vector<uint8_t> bytesA;
    ASSERT_TRUE(train::ReadFileBytes(workA + "/stages.bin", &bytesA));
    ASSERT_EQ(ht::ValidateTable(bytesA.data(), bytesA.size(), ht::Kind::kBase), ht::Status::kOk);
    // Faces pass the trained cascade far more often than the negatives' noise.
    const ht::Direct direct(t, nullptr, 1);
    int32_t passed = 0;
    for (size_t i = 0; i < faces.Size(); ++i) {
        const ht::Image im{faces.Window(i), 20, 20, 20};
        int32_t conf = 0;
        passed += direct.Run(im, 0, 0, 1, 0, &conf) == 1 ? 1 : 0;
    }
    EXPECT_GE(passed, 130);

    // One stage, a new trainer resuming from the work folder, the next stage: the same bytes.
    train::HaarTrainer first(Tiny(neg, workB, 1), faces);
    ASSERT_TRUE(first.Resume(&error)) << error;
    ASSERT_TRUE(first.TrainStage(&error)) << error;
    train::HaarTrainer second(Tiny(neg, workB, 2), faces);
    ASSERT_TRUE(second.Resume(&error)) << error;
    ASSERT_EQ(second.Table().stages.size(), 1u);
    ASSERT_TRUE(second.TrainStage(&error)) << error;
    EXPECT_TRUE(second.Done());
    std::vector<uint8_t> bytesB;
    ASSERT_TRUE(train::ReadFileBytes(workB + "/stages.bin", &bytesB));
    EXPECT_EQ(bytesA, bytesB);

    // A work table of another structure is refused.
    train::HaarConfig other = Tiny(neg, workB, 1);
    other.structure.kind1[0] += 1;
    other.structure.kind5[0] -= other.structure.kind5[0] > 0 ? 1 : 0;
    train::HaarTrainer refused(other, faces);
    EXPECT_FALSE(refused.Resume(&error));
}

// A gate that accepts a window when its left edge is brighter than its right edge.
TEST(TrainHaar, GatedMiningTakesWhatTheGateAcceptsInEveryTurnAndMirror) {
    const sparse_tables::Stage gs = BrighterGate(0, 9, 19, 9);
    // A photograph dark on the left and bright on the right.
    const std::string neg = train_fixture::TempDir("pexlin_haar_gate");
    ASSERT_FALSE(neg.empty());
    ASSERT_TRUE(grey_image::SavePgm(neg + "/ramp.pgm",
                                    train_fixture::MakeImage(64, 40, [](int32_t x, int32_t) { return 20 + 3 * x; })));

    const train::HaarConfig c = Tiny(neg, neg, 2);
    const std::vector<train::HaarTrainer::Window> gated = MineThrough(c, gs, train::MineFrom::kGated);
    const std::vector<train::HaarTrainer::Window> plain = MineThrough(c, gs, train::MineFrom::kPlain);
    ASSERT_FALSE(gated.empty());
    ASSERT_FALSE(plain.empty());
    // Upright windows of the ramp never pass; its mirror and its half turn do.
    for (const train::HaarTrainer::Window& w : gated) {
        EXPECT_GT(w.grey[9 * 20], w.grey[9 * 20 + 19]);
    }
    for (const train::HaarTrainer::Window& w : plain) {
        EXPECT_LT(w.grey[9 * 20], w.grey[9 * 20 + 19]);
    }
}

// Verification reads windows around a hit at five sizes; mined so, the windows include ones that the
// gate itself refuses: the gate of the mining test, on a photograph bright left of a vertical edge.
TEST(TrainHaar, VerifyViewMinesTheWindowsAroundTheGateHits) {
    const sparse_tables::Stage gs = BrighterGate(0, 9, 19, 9);
    const std::string dir = train_fixture::TempDir("pexlin_haar_view");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(grey_image::SavePgm(dir + "/edge.pgm", train_fixture::MakeImage(80, 60, [](int32_t x, int32_t y) {
                                        return (x < 40 ? 200 : 40) + (x * 7 + y * 13) % 5;
                                    })));
    train::HaarConfig c = Tiny(dir, dir, 2);
    const std::vector<train::HaarTrainer::Window> hits = MineThrough(c, gs, train::MineFrom::kGated, 400);
    c.verifyView = true;
    const std::vector<train::HaarTrainer::Window> around = MineThrough(c, gs, train::MineFrom::kGated, 400);
    ASSERT_FALSE(hits.empty());
    ASSERT_FALSE(around.empty());
    const auto refused = [](const train::HaarTrainer::Window& w) { return w.grey[9 * 20] <= w.grey[9 * 20 + 19]; };
    EXPECT_EQ(std::count_if(hits.begin(), hits.end(), refused), 0);
    EXPECT_GT(std::count_if(around.begin(), around.end(), refused), 0);
}

// Face photographs are mined only turned away from upright: a gate that accepts a window when its top
// edge is brighter than its bottom edge, on vertical ramps.
TEST(TrainHaar, FacePhotographsAreMinedOnlyTurnedAwayFromUpright) {
    const sparse_tables::Stage gs = BrighterGate(9, 0, 9, 19);
    const std::string dir = train_fixture::TempDir("pexlin_haar_photos");
    ASSERT_FALSE(dir.empty());
    // Bright at the top: only the upright photograph and its mirror pass the gate. Dark at the top:
    // only its half turn and the mirror of that.
    for (const bool brightTop : {true, false}) {
        const grey_image::Image ramp =
            train_fixture::MakeImage(48, 48, [&](int32_t, int32_t y) { return brightTop ? 230 - 4 * y : 30 + 4 * y; });
        ASSERT_TRUE(grey_image::SavePgm(dir + (brightTop ? "/bright.pgm" : "/dark.pgm"), ramp));
    }
    for (const bool brightTop : {true, false}) {
        const std::string photo = dir + (brightTop ? "/bright.pgm" : "/dark.pgm");
        train::HaarConfig c = Tiny(train_fixture::TempDir("pexlin_haar_nophotos"), dir, 2);
        c.negatives = {photo};
        c.facePhotos = {photo};
        const std::vector<train::HaarTrainer::Window> gated = MineThrough(c, gs, train::MineFrom::kGated);
        const std::vector<train::HaarTrainer::Window> photos = MineThrough(c, gs, train::MineFrom::kFacePhotos);
        EXPECT_FALSE(gated.empty()) << photo;
        EXPECT_EQ(photos.empty(), brightTop) << photo;
        for (const train::HaarTrainer::Window& w : photos) {
            EXPECT_GT(w.grey[9], w.grey[19 * 20 + 9]);
        }
    }
}

// Faces turned by quarter turns as negatives: with no photographs at all, the cascade is trained on
// them alone and tells held-out faces from their turns.
TEST(TrainHaar, TurnedFacesAreNegativesOfTheirOwn) {
    const train::SampleSet faces = Faces(1, 150), held = Faces(2, 100);
    train::HaarConfig c = Tiny(train_fixture::TempDir("pexlin_haar_none"), train_fixture::TempDir("pexlin_haar_turned"), 2);
    ASSERT_TRUE(c.negatives.empty());
    c.turnedShare = 1.0;
    c.structure.features.resize(1); // its first stage rejects them all, leaving none for a second
    c.structure.kind1.resize(1);
    c.structure.kind5.resize(1);
    std::string error;
    train::HaarTrainer without(c, faces);
    EXPECT_FALSE(without.TrainStage(&error)); // nothing to learn from

    train::HaarTrainer t(c, faces);
    train::SampleSet turns;
    train::AddQuarterTurns(faces, &turns);
    ASSERT_EQ(turns.Size(), 3 * faces.Size());
    t.AddTurnedFaces(turns);
    EXPECT_EQ(t.TurnedFaces(), turns.Size());
    while (!t.Done()) {
        ASSERT_TRUE(t.TrainStage(&error)) << error;
    }
    const ht::Direct direct(t.Table(), nullptr, 1);
    int32_t upright = 0, turned = 0;
    for (size_t i = 0; i < held.Size(); ++i) {
        const uint8_t* w = held.Window(i);
        // A quarter turn: column x of the turned window is row 19 - x of the face.
        uint8_t q[400];
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 20; ++x) {
                q[y * 20 + x] = w[(19 - x) * 20 + y];
            }
        }
        int32_t conf = 0;
        upright += direct.Run(ht::Image{w, 20, 20, 20}, 0, 0, 1, 0, &conf) == 1 ? 1 : 0;
        turned += direct.Run(ht::Image{q, 20, 20, 20}, 0, 0, 1, 0, &conf) == 1 ? 1 : 0;
    }
    EXPECT_GE(upright, 90);
    EXPECT_LE(turned, 10);
}

// Recalibration keeps the features and sets each threshold by the rule a trained stage follows: at
// the trained hit rate it gives the trained table back, it depends on the features and positives
// alone (so it repeats itself), and a lower hit rate gives a stricter cascade on the same faces.
TEST(TrainHaar, RecalibrationSetsThresholdsByTheTrainingRule) {
    const std::string neg = train_fixture::TempDir("pexlin_train_haar_recal");
    ASSERT_FALSE(neg.empty());
    ASSERT_TRUE(train_fixture::WriteNoiseImages(neg, 6));
    const train::SampleSet faces = Faces(1, 150);
    char a[] = "/tmp/pexlin_haar_r_XXXXXX";
    const std::string work = mkdtemp(a);
    std::string error;
    train::HaarTrainer trained(Tiny(neg, work, 2), faces);
    ASSERT_TRUE(trained.Resume(&error)) << error;
    while (!trained.Done()) {
        ASSERT_TRUE(trained.TrainStage(&error)) << error;
    }
    const ht::Table t = trained.Table();
    const std::vector<uint8_t> trainedBytes = ht::WriteTable(t, ht::Kind::kBase);

    train::HaarTrainer same(Tiny(neg, work + "-none", 1), faces);
    ASSERT_TRUE(same.Recalibrate(t, 0.99, &error)) << error;
    EXPECT_EQ(ht::WriteTable(same.Table(), ht::Kind::kBase), trainedBytes);

    train::HaarTrainer strict(Tiny(neg, work + "-none", 1), faces);
    ht::Table shifted = t;
    for (ht::Stage& s : shifted.stages) {
        s.threshold += 12345; // the thresholds given are not read
    }
    ASSERT_TRUE(strict.Recalibrate(shifted, 0.9, &error)) << error;
    const ht::Table& r = strict.Table();
    ASSERT_EQ(r.stages.size(), t.stages.size());
    for (size_t i = 0; i < t.stages.size(); ++i) {
        EXPECT_GE(r.stages[i].threshold, t.stages[i].threshold) << i;
        ASSERT_EQ(r.stages[i].features.size(), t.stages[i].features.size());
        for (size_t j = 0; j < t.stages[i].features.size(); ++j) {
            EXPECT_EQ(r.stages[i].features[j].lut, t.stages[i].features[j].lut);
            EXPECT_EQ(r.stages[i].features[j].offset, t.stages[i].features[j].offset);
        }
    }
    EXPECT_GT(r.stages[0].threshold, t.stages[0].threshold);
    EXPECT_LT(strict.PositivesAccepted(), same.PositivesAccepted());
    // Stage 0 sees every positive: 90 % of them (rounded up; more where sums tie at the threshold)
    // pass it, and not all.
    const ht::Direct direct(r, nullptr, 1);
    int32_t firstStage = 0, windows = 0;
    for (size_t i = 0; i < faces.Size(); ++i) {
        const ht::Image im{faces.Window(i), 20, 20, 20};
        const int32_t inv = direct.InvNorm(im, 0, 0, 0);
        if (inv == 0) {
            continue;
        }
        ++windows;
        firstStage += direct.StageSum(im, 0, 0, 0, 0, 1, inv, false) > r.stages[0].threshold ? 1 : 0;
    }
    EXPECT_GE(firstStage, windows - static_cast<int32_t>(floor(0.1 * windows)));
    EXPECT_LT(firstStage, windows - static_cast<int32_t>(floor(0.05 * windows)));

    train::HaarTrainer again(Tiny(neg, work + "-none", 1), faces);
    ASSERT_TRUE(again.Recalibrate(r, 0.9, &error)) << error;
    EXPECT_EQ(ht::WriteTable(again.Table(), ht::Kind::kBase), ht::WriteTable(r, ht::Kind::kBase));

    // A table of another structure is refused.
    ht::Table shorter = t;
    shorter.stages.pop_back();
    EXPECT_FALSE(train::HaarTrainer(Tiny(neg, work + "-none", 1), faces).Recalibrate(shorter, 0.99, &error));
}
