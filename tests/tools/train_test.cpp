// The sparse trainer on a tiny synthetic set: structure budgets, a trained table that the shared
// evaluator reproduces, resuming that gives the same table as one uninterrupted run, and the windows
// of face parts that join the negatives.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "sparse_eval.h"
#include "train_fixture.h"
#include "trainer.h"

namespace st = sparse_tables;
using train_fixture::Faces;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

train::Config TinyConfig(const std::string& negDir, const std::string& work, int32_t threads) {
    train::Config c;
    c.structure = train::FreeStructure({2, 4});
    c.structure.words = {3, -1};
    for (const std::string& n : grey_image::ListImages(negDir)) {
        c.negatives.push_back(negDir + "/" + n);
    }
    c.maxPositives = 300;
    c.negativesPerStage = 300;
    c.candidates = 40;
    c.hitRate = 0.99;
    c.seed = 3;
    c.threads = threads;
    c.workDir = work;
    return c;
}

TEST(SparseTrainer, BuiltinStructuresSpendExactlyTheTableWords) {
    for (st::Builtin id : {st::Builtin::kFrontal, st::Builtin::kYaw60, st::Builtin::kRoll30, st::Builtin::kSmallFace}) {
        const st::BuiltinLayout& l = st::Layout(id);
        const train::Structure s = train::BuiltinStructure(id);
        ASSERT_EQ(s.features, l.features);
        int32_t words = 0;
        for (size_t i = 0; i < s.words.size(); ++i) {
            EXPECT_GE(s.words[i], s.features[i]) << l.name << " stage " << i;
            EXPECT_LE(s.words[i], 4 * s.features[i]) << l.name << " stage " << i;
            words += s.words[i];
        }
        EXPECT_EQ(words, l.words) << l.name;
        EXPECT_EQ(s.frontalOpening, id == st::Builtin::kFrontal);
    }
    EXPECT_EQ(train::BuiltinStructure(st::Builtin::kFrontal).words[0], 10);
}

TEST(SparseTrainer, TinyTrainingSeparatesAndResumesToTheSameTable) {
    const std::string root = train_fixture::TempDir("pexlin_train");
    ASSERT_FALSE(root.empty());
    const std::string neg = root + "/neg", a = root + "/a", b = root + "/b";
    ASSERT_EQ(system(("mkdir -p " + neg + " " + a + " " + b).c_str()), 0);
    ASSERT_TRUE(train_fixture::WriteNoiseImages(neg, 4));

    // One uninterrupted run of both stages.
    train::Trainer whole(TinyConfig(neg, a, 2), Faces(1, 400));
    std::string error;
    ASSERT_TRUE(whole.Resume(&error)) << error;
    while (!whole.Done()) {
        ASSERT_TRUE(whole.TrainStage(&error)) << error;
    }
    const std::vector<uint8_t> bytes = st::WriteTable(whole.Table(), st::Kind::kBase);
    ASSERT_EQ(st::ValidateTable(bytes.data(), bytes.size(), st::Kind::kBase), st::Status::kOk);
    EXPECT_EQ(ReadAll(a + "/stages.bin"), bytes);
    const st::Table& t = whole.Table();
    ASSERT_EQ(t.stages.size(), 2u);
    EXPECT_EQ(t.stages[0].Words(), 3);
    EXPECT_EQ(t.stages[0].Features(), 2);
    EXPECT_EQ(t.stages[1].Features(), 4);
    for (const st::Stage& s : t.stages) {
        EXPECT_LT(s.threshold, 0);
    }

    // Fresh faces pass, noise windows mostly do not.
    const train::SampleSet test = Faces(2, 200);
    const st::Evaluator ev(t, t, 20, 20, 1);
    int32_t pass = 0;
    for (size_t i = 0; i < test.Size(); ++i) {
        int32_t conf = 0;
        pass += ev.Run(test.Window(i), test.invNorm[i], 0, 2, 2, &conf) == 1;
    }
    EXPECT_GE(pass, 190);
    train::SampleSet negs;
    double rate = 0;
    whole.Mine(100000, 99, &negs, &rate);
    EXPECT_LT(rate, 0.2);

    // Stage 0 in one run (other thread count), stage 1 after a resume: the same bytes.
    {
        train::Trainer first(TinyConfig(neg, b, 1), Faces(1, 400));
        ASSERT_TRUE(first.Resume(&error)) << error;
        ASSERT_TRUE(first.TrainStage(&error)) << error;
    }
    train::Trainer second(TinyConfig(neg, b, 3), Faces(1, 400));
    ASSERT_TRUE(second.Resume(&error)) << error;
    ASSERT_EQ(second.Table().stages.size(), 1u);
    ASSERT_TRUE(second.TrainStage(&error)) << error;
    EXPECT_TRUE(second.Done());
    EXPECT_EQ(ReadAll(b + "/stages.bin"), bytes);

    // A work table of another structure is refused.
    train::Config other = TinyConfig(neg, b, 1);
    other.structure = train::FreeStructure({3, 4});
    train::Trainer wrong(other, Faces(1, 10));
    EXPECT_FALSE(wrong.Resume(&error));
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// Every window that a trainer of this configuration, with no stages yet, mines.
train::SampleSet MineAll(const train::Config& c) {
    train::Trainer t(c, Faces(1, 10));
    train::SampleSet negs;
    double rate = 0;
    t.Mine(100000, 5, &negs, &rate);
    return negs;
}

// Mining the turned and mirrored photographs: a photograph whose brightness only grows from left to
// right gives windows that vary down their columns only once its quarter turns are mined too.
TEST(SparseTrainer, TurnedPhotosAddTheQuarterTurnsOfEveryNegative) {
    const std::string root = train_fixture::TempDir("pexlin_train_turned");
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(grey_image::SavePgm(root + "/ramp.pgm",
                                    train_fixture::MakeImage(48, 24, [](int32_t x, int32_t) { return 20 + 4 * x; })));
    // Windows mined by a cascade without stages: counts of those whose rows differ and of those
    // whose columns differ.
    const auto mine = [&](int32_t variants, int32_t* rowsDiffer, int32_t* columnsDiffer) {
        train::Config c = TinyConfig(root, root + "/work", 1);
        c.photoVariants = variants;
        const train::SampleSet negs = MineAll(c);
        *rowsDiffer = *columnsDiffer = 0;
        for (size_t i = 0; i < negs.Size(); ++i) {
            const uint8_t* w = negs.Window(i);
            *columnsDiffer += w[0] != w[19];       // along the first row
            *rowsDiffer += w[0] != w[19 * 20];     // down the first column
        }
        return negs.Size();
    };
    int32_t rows1 = 0, cols1 = 0, rows8 = 0, cols8 = 0;
    const size_t n1 = mine(1, &rows1, &cols1);
    const size_t n8 = mine(8, &rows8, &cols8);
    EXPECT_GT(n1, 0u);
    EXPECT_EQ(rows1, 0);
    EXPECT_EQ(static_cast<size_t>(cols1), n1);
    EXPECT_GT(n8, n1);
    EXPECT_GT(rows8, 0);
    EXPECT_GT(cols8, 0);
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// Face photographs are mined only turned away from upright: a photograph that brightens towards its
// top gives, mined as a face photograph, no window brighter at the top than at the bottom.
TEST(SparseTrainer, FacePhotosAreMinedOnlyTurnedAwayFromUpright) {
    const std::string root = train_fixture::TempDir("pexlin_train_photos");
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(grey_image::SavePgm(root + "/face.pgm",
                                    train_fixture::MakeImage(40, 40, [](int32_t, int32_t y) { return 230 - 5 * y; })));
    ASSERT_EQ(train::EveryKthImage(root, 1), std::vector<std::string>{root + "/face.pgm"});
    // Cascades without stages take every window.
    const auto mine = [&](bool asPhoto, int32_t* brightTop, int32_t* darkTop) {
        train::Config c = TinyConfig(root, root + "/work", 2);
        c.photoVariants = 8;
        if (asPhoto) {
            c.negatives.clear();
            c.facePhotos = {root + "/face.pgm"};
        }
        const train::SampleSet negs = MineAll(c);
        *brightTop = *darkTop = 0;
        for (size_t i = 0; i < negs.Size(); ++i) {
            const uint8_t* w = negs.Window(i);
            *brightTop += w[9] > w[19 * 20 + 9];
            *darkTop += w[9] < w[19 * 20 + 9];
        }
        return negs.Size();
    };
    int32_t brightN = 0, darkN = 0, brightP = 0, darkP = 0;
    EXPECT_GT(mine(false, &brightN, &darkN), 0u);
    EXPECT_GT(brightN, 0);
    EXPECT_GT(mine(true, &brightP, &darkP), 0u);
    EXPECT_EQ(brightP, 0);
    EXPECT_GT(darkP, 0);
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// Marked photographs: a chosen subset, and mirrors with their boxes.
TEST(SparseTrainer, PointFacesKeepTheChosenPhotographsAndMirror) {
    const std::string root = train_fixture::TempDir("pexlin_train_points");
    ASSERT_FALSE(root.empty());
    std::string points;
    for (const char* name : {"a.pgm", "b.pgm"}) {
        ASSERT_TRUE(grey_image::SavePgm(root + "/" + name,
                                        train_fixture::MakeImage(60, 50, [](int32_t x, int32_t y) { return x + y; })));
        points += name;
        for (int32_t i = 0; i < 29; ++i) {
            // Eyes (points 16, 17) at (20, 20) and (30, 20), the mouth points at (25, 35).
            const int32_t x = i == 16 ? 20 : (i == 17 ? 30 : 25), y = i == 16 || i == 17 ? 20 : 35;
            points += " " + std::to_string(x) + " " + std::to_string(y);
        }
        points += "\n";
    }
    {
        std::ofstream f(root + "/points29.txt");
        f << points;
    }
    std::vector<train::SourceFace> faces;
    std::string error;
    const std::vector<std::string> only = {root + "/b.pgm"};
    ASSERT_TRUE(train::LoadPointFaces(root, &faces, &error, &only)) << error;
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_DOUBLE_EQ(faces[0].box.cx, 25.0);
    EXPECT_DOUBLE_EQ(faces[0].box.side, 22.0);
    const std::vector<train::SourceFace> both = train::WithMirrors(faces);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_DOUBLE_EQ(both[1].box.cx, 35.0);
    EXPECT_DOUBLE_EQ(both[1].box.cy, faces[0].box.cy);
    EXPECT_EQ(both[1].image.At(0, 7), faces[0].image.At(59, 7));
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// The face pattern seen through a window of 3/4 of its size: the eyes and mouth larger and near the
// window's edges, as a too-small window inside a face sees them.
train::SampleSet TightFaces(uint32_t seed, int32_t count) {
    std::mt19937 rng(seed);
    train::SampleSet set;
    for (int32_t n = 0; n < count; ++n) {
        uint8_t w[400];
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 20; ++x) {
                const int32_t u = (x * 4) / 3 - 3, v = (y * 4) / 3 - 3;
                const bool eye = v >= 6 && v < 9 && ((u >= 4 && u < 8) || (u >= 12 && u < 16));
                const bool mouth = v >= 14 && v < 16 && u >= 7 && u < 13;
                w[y * 20 + x] = static_cast<uint8_t>((eye || mouth ? 50 : 170) + static_cast<int32_t>(rng() % 30));
            }
        }
        set.Add(w, 20);
    }
    return set;
}

int32_t Accepted(const st::Table& t, const train::SampleSet& set) {
    const st::Evaluator ev(t, t, 20, 20, 1);
    const int32_t n = static_cast<int32_t>(t.stages.size());
    int32_t pass = 0;
    for (size_t i = 0; i < set.Size(); ++i) {
        int32_t conf = 0;
        pass += ev.Run(set.Window(i), set.invNorm[i], 0, n, n, &conf) == 1;
    }
    return pass;
}

// Resumes a trainer and trains up to `stages` more stages.
void TrainStages(train::Trainer* t, int32_t stages) {
    std::string error;
    ASSERT_TRUE(t->Resume(&error)) << error;
    for (int32_t n = 0; n < stages && !t->Done(); ++n) {
        ASSERT_TRUE(t->TrainStage(&error)) << error;
    }
}

TEST(SparseTrainer, PartWindowsLieInsideTheBoxOrReachOutOfIt) {
    const std::string root = train_fixture::TempDir("pexlin_train");
    ASSERT_FALSE(root.empty());
    // A 200 x 200 photograph, black but for the face box: eyes (80, 90) and (120, 90), mouth points
    // around (100, 130), so d = 40 and the box is the square of side 88 around (100, 110).
    grey_image::Image img;
    img.width = img.height = 200;
    img.pixels.assign(200 * 200, 0);
    std::mt19937 rng(9);
    for (int32_t y = 66; y < 154; ++y) {
        for (int32_t x = 56; x < 144; ++x) {
            img.pixels[static_cast<size_t>(y) * 200 + x] = static_cast<uint8_t>(150 + rng() % 100);
        }
    }
    ASSERT_TRUE(grey_image::SavePgm(root + "/a.pgm", img));
    {
        std::ofstream f(root + "/points29.txt");
        f << "a.pgm";
        for (int32_t p = 0; p < 29; ++p) {
            double x = 100, y = 110;
            if (p == 16 || p == 17) {
                x = p == 16 ? 80 : 120;
                y = 90;
            } else if (p == 22 || p == 23) {
                x = p == 22 ? 85 : 115;
                y = 130;
            } else if (p == 25 || p == 26) {
                y = p == 25 ? 128 : 132;
            }
            f << " " << x << " " << y;
        }
        f << "\n";
    }
    std::vector<train::SourceFace> faces;
    std::string error;
    ASSERT_TRUE(train::LoadPointFaces(root, &faces, &error)) << error;
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_NEAR(faces[0].box.cx, 100.0, 1e-9);
    EXPECT_NEAR(faces[0].box.cy, 110.0, 1e-9);
    EXPECT_NEAR(faces[0].box.side, 88.0, 1e-9);

    train::SampleSet parts;
    train::MakePartNegatives(faces, 30, 4, &parts);
    ASSERT_EQ(parts.Size(), 60u);
    train::SampleSet again;
    train::MakePartNegatives(faces, 30, 4, &again);
    EXPECT_EQ(again.planes, parts.planes);
    for (size_t i = 0; i < parts.Size(); i += 2) {
        const uint8_t* w = parts.Window(i);
        const uint8_t* m = parts.Window(i + 1);
        int32_t dark = 0;
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 20; ++x) {
                ASSERT_EQ(m[y * 20 + x], w[y * 20 + 19 - x]) << "window " << i << " is not mirrored";
                dark += w[y * 20 + x] < 100;
            }
        }
        if (i % 4 == 0) {
            EXPECT_EQ(dark, 0) << "part window " << i << " reaches out of the box";
        } else {
            EXPECT_GE(dark, 20) << "moved window " << i << " stays in the box";
        }
    }

    std::ofstream(root + "/points29.txt") << "a.pgm 1 2 3\n";
    std::vector<train::SourceFace> none;
    EXPECT_FALSE(train::LoadPointFaces(root, &none, &error));
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// Dark dots at the eyes and mouth centre of the extra faces' mean face, and of the 24 x 24 faces':
// their windows must put the dots in the same places, mirrored copies included.
TEST(SparseTrainer, ExtraFrontalFacesLandWhereTheFrontalFacesDo) {
    struct Dot {
        double x, y;
    };
    auto face = [](int32_t side, const Dot (&dots)[3]) {
        grey_image::Image img;
        img.width = img.height = side;
        img.pixels.assign(static_cast<size_t>(side) * side, 200);
        for (int32_t y = 0; y < side; ++y) {
            for (int32_t x = 0; x < side; ++x) {
                for (const Dot& d : dots) {
                    const double dx = x + 0.5 - d.x, dy = y + 0.5 - d.y;
                    if (dx * dx + dy * dy < 1.0) {
                        img.pixels[static_cast<size_t>(y) * side + x] = 0;
                    }
                }
            }
        }
        return img;
    };
    // Dark centroid of the window's pixels inside a region, in window coordinates (pixel centres).
    auto centroid = [](const grey_image::Image& w, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        double sw = 0, sx = 0, sy = 0;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                const double v = 200.0 - w.At(x, y);
                sw += v;
                sx += v * (x + 0.5);
                sy += v * (y + 0.5);
            }
        }
        return Dot{sx / sw, sy / sw};
    };
    auto dots = [&](const train::SourceFace& f, Dot out[3]) {
        const grey_image::Image w = grey_image::Warp(f.image, f.box, 20);
        out[0] = centroid(w, 0, 10, 0, 10);
        out[1] = centroid(w, 10, 20, 0, 10);
        out[2] = centroid(w, 5, 15, 11, 20);
    };
    const std::string root = train_fixture::TempDir("pexlin_train");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(system(("mkdir -p " + root + "/faces").c_str()), 0);
    const Dot extraDots[3] = {{5.37, 4.56}, {15.39, 4.54}, {10.38, 16.41}};
    const grey_image::Image extra = face(19, extraDots);
    {
        std::ofstream f(root + "/faces/cbcl-19x19.vec", std::ios::binary);
        const int32_t head[3] = {1, 19 * 19, 0};
        f.write(reinterpret_cast<const char*>(head), sizeof head);
        f.put(0);
        for (uint8_t px : extra.pixels) {
            const int16_t v = px;
            f.write(reinterpret_cast<const char*>(&v), 2);
        }
    }
    std::vector<train::SourceFace> faces;
    std::string error;
    ASSERT_TRUE(train::LoadExtraFrontal(root, &faces, &error)) << error;
    ASSERT_EQ(faces.size(), 2u);
    const Dot frontalDots[3] = {{7.91, 8.89}, {16.11, 8.86}, {12.01, 18.25}};
    const train::SourceFace frontal{face(24, frontalDots), {12.0, 13.5, 17.6, 0.0}};
    Dot want[3];
    dots(frontal, want);
    for (size_t i = 0; i < faces.size(); ++i) {
        Dot got[3];
        dots(faces[i], got);
        for (int32_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k].x, want[k].x, 0.5) << "face " << i << " dot " << k;
            EXPECT_NEAR(got[k].y, want[k].y, 0.5) << "face " << i << " dot " << k;
        }
    }
    ASSERT_EQ(system(("rm -rf " + root + "/faces").c_str()), 0);
    std::vector<train::SourceFace> none;
    EXPECT_FALSE(train::LoadExtraFrontal(root, &none, &error));
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

TEST(SparseTrainer, PartNegativesTeachTheCascadeToRejectPartsAndResumeAlike) {
    const std::string root = train_fixture::TempDir("pexlin_train");
    ASSERT_FALSE(root.empty());
    const std::string neg = root + "/neg", plain = root + "/plain", a = root + "/a", b = root + "/b";
    ASSERT_EQ(system(("mkdir -p " + neg + " " + plain + " " + a + " " + b).c_str()), 0);
    ASSERT_TRUE(train_fixture::WriteNoiseImages(neg, 4));
    auto config = [&](const std::string& work, int32_t threads, bool parts) {
        train::Config c = TinyConfig(neg, work, threads);
        if (parts) {
            c.partNegatives = TightFaces(11, 300);
            c.partShare = 0.4;
        }
        return c;
    };
    train::Trainer without(config(plain, 2, false), Faces(1, 400));
    train::Trainer with(config(a, 2, true), Faces(1, 400));
    TrainStages(&without, 2);
    TrainStages(&with, 2);
    ASSERT_TRUE(without.Done() && with.Done());
    const train::SampleSet unseen = TightFaces(12, 200);
    const int32_t before = Accepted(without.Table(), unseen), after = Accepted(with.Table(), unseen);
    EXPECT_LT(after, before / 2) << before << " tight windows passed without part negatives";
    EXPECT_GE(Accepted(with.Table(), Faces(2, 200)), 180);

    // Stage 0, then stage 1 after a resume with another thread count: the same table.
    {
        train::Trainer first(config(b, 1, true), Faces(1, 400));
        TrainStages(&first, 1);
    }
    train::Trainer second(config(b, 3, true), Faces(1, 400));
    TrainStages(&second, 1);
    EXPECT_TRUE(second.Done());
    EXPECT_EQ(ReadAll(b + "/stages.bin"), ReadAll(a + "/stages.bin"));
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// Windows behind the detector's false faces join each stage's negatives up to their share, as the
// part windows do; a warm start takes an earlier table's first stages and trains on from them.
TEST(SparseTrainer, DetectorNegativesAreRejectedAndAWarmStartGoesOnAlike) {
    const std::string root = train_fixture::TempDir("pexlin_train");
    ASSERT_FALSE(root.empty());
    const std::string neg = root + "/neg", plain = root + "/plain", a = root + "/a", b = root + "/b", c = root + "/c";
    ASSERT_EQ(system(("mkdir -p " + neg + " " + plain + " " + a + " " + b + " " + c).c_str()), 0);
    ASSERT_TRUE(train_fixture::WriteNoiseImages(neg, 4));
    auto config = [&](const std::string& work, int32_t threads, bool hits) {
        train::Config cfg = TinyConfig(neg, work, threads);
        if (hits) {
            cfg.detectorNegatives = TightFaces(11, 300);
            cfg.detectorShare = 0.4;
        }
        return cfg;
    };
    std::string error;
    train::Trainer without(config(plain, 2, false), Faces(1, 400));
    train::Trainer with(config(a, 2, true), Faces(1, 400));
    TrainStages(&without, 2);
    TrainStages(&with, 2);
    ASSERT_TRUE(without.Done() && with.Done());
    const train::SampleSet unseen = TightFaces(12, 200);
    const int32_t before = Accepted(without.Table(), unseen), after = Accepted(with.Table(), unseen);
    EXPECT_LT(after, before / 2) << before << " tight windows passed without detector negatives";
    EXPECT_GE(Accepted(with.Table(), Faces(2, 200)), 180);
    // The share is a ceiling: at most 40 % of the 300 negatives of a stage.
    train::SampleSet picked;
    size_t accepted = 0;
    with.PickDetector(120, 5, &picked, &accepted);
    EXPECT_LE(picked.Size(), 120u);
    EXPECT_EQ(picked.Size(), std::min<size_t>(accepted, 120));

    // Stage 0 of the finished table as a warm start, stage 1 trained with detector negatives: the
    // table of the uninterrupted run, whatever the thread count.
    train::Config warm = config(b, 3, true);
    warm.warmStart = with.Table();
    warm.warmStages = 1;
    train::Trainer on(warm, Faces(1, 400));
    ASSERT_TRUE(on.Resume(&error)) << error;
    ASSERT_EQ(on.Table().stages.size(), 1u);
    st::Table first = with.Table();
    first.stages.resize(1);
    EXPECT_EQ(ReadAll(b + "/stages.bin"), st::WriteTable(first, st::Kind::kBase));
    TrainStages(&on, 1);
    EXPECT_TRUE(on.Done());
    EXPECT_EQ(ReadAll(b + "/stages.bin"), ReadAll(a + "/stages.bin"));
    // A work folder with stages goes on from them, not from the warm start.
    train::Trainer again(warm, Faces(1, 400));
    ASSERT_TRUE(again.Resume(&error)) << error;
    EXPECT_TRUE(again.Done());

    // A warm start of another structure, or of more stages than the table has, is refused.
    train::Config wrong = config(c, 1, false);
    wrong.structure = train::FreeStructure({3, 4});
    wrong.warmStart = with.Table();
    wrong.warmStages = 1;
    train::Trainer refused(wrong, Faces(1, 10));
    EXPECT_FALSE(refused.Resume(&error));
    train::Config more = config(c, 1, false);
    more.warmStart = with.Table();
    more.warmStages = 3;
    train::Trainer tooMany(more, Faces(1, 10));
    EXPECT_FALSE(tooMany.Resume(&error));
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

} // namespace

// Turned faces of a pose: the three quarter turns of its faces, and for the roll pose of upright faces too.
TEST(SparseTrainer, TurnedFacesOfEveryPoseAreQuarterTurnsOfItsFaces) {
    std::vector<train::SourceFace> sources;
    for (int32_t i = 0; i < 7; ++i) {
        grey_image::Image img;
        img.width = img.height = 24;
        for (int32_t p = 0; p < 24 * 24; ++p) {
            img.pixels.push_back(static_cast<uint8_t>((p * (i + 3)) % 200 + 20));
        }
        sources.push_back({img, {12.0, 13.5, 17.6, 0.0}});
    }
    train::SampleSet frontal, roll;
    // Five faces of each pose out of seven.
    train::MakeTurnedFaces(sources, train::Pose::kFrontal, 5, 1, &frontal);
    train::MakeTurnedFaces(sources, train::Pose::kRoll30, 5, 1, &roll);
    EXPECT_EQ(frontal.Size(), 3u * 5);
    ASSERT_EQ(roll.Size(), 6u * 5);
    // The roll set's upright faces are the frontal set's, turned alike.
    for (size_t i = 0; i < frontal.Size(); ++i) {
        EXPECT_TRUE(std::equal(frontal.Window(i), frontal.Window(i) + 400, roll.Window(frontal.Size() + i))) << i;
    }
    // Turns 1 and 3 of one face are half a turn apart.
    const uint8_t* a = frontal.Window(0);
    const uint8_t* c = frontal.Window(2);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            ASSERT_EQ(a[y * 20 + x], c[(19 - y) * 20 + 19 - x]);
        }
    }
}

namespace {

// Angle of the dark pixels' main axis in a 20 x 20 window, degrees counter-clockwise on screen.
double DarkAxisDegrees(const uint8_t* w) {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            if (w[y * 20 + x] < 100) {
                n += 1;
                sx += x;
                sy += y;
                sxx += x * x;
                syy += y * y;
                sxy += x * y;
            }
        }
    }
    const double mx = sx / n, my = sy / n;
    const double cxx = sxx / n - mx * mx, cyy = syy / n - my * my, cxy = sxy / n - mx * my;
    return -0.5 * atan2(2 * cxy, cxx - cyy) * 180.0 / 3.14159265358979323846;
}

TEST(SparseTrainer, PositivesTurnWithinTheAngleJitterAboutThePose) {
    // A bright face-sized image crossed by a dark horizontal bar through its centre.
    const grey_image::Image bar = train_fixture::MakeImage(48, 48, [](int32_t x, int32_t y) {
        return (y >= 22 && y < 26 && x >= 12 && x < 36) ? 40 : 200;
    });
    const std::vector<train::SourceFace> sources{{bar, {24.0, 24.0, 30.0, 0.0}}};
    struct Case {
        train::Pose pose;
        double jitter; // negative: the pose's own
        double centre, spread;
    };
    const Case cases[] = {
        {train::Pose::kFrontal, -1.0, 0.0, 5.0}, {train::Pose::kFrontal, 0.0, 0.0, 0.0},
        {train::Pose::kFrontal, 12.0, 0.0, 12.0}, {train::Pose::kRoll30, -1.0, 30.0, 4.0},
        {train::Pose::kRoll30, 10.0, 30.0, 10.0},
    };
    for (const Case& c : cases) {
        train::PositiveOptions o;
        o.pose = c.pose;
        o.copies = 300;
        o.angleJitter = c.jitter;
        train::SampleSet set;
        train::MakePositives(sources, o, &set);
        ASSERT_EQ(set.Size(), 300u);
        double lo = 1e9, hi = -1e9;
        for (size_t i = 0; i < set.Size(); ++i) {
            const double a = DarkAxisDegrees(set.Window(i));
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
        // The window grid blurs the measured angle by a degree or two.
        EXPECT_GE(lo, c.centre - c.spread - 2.5) << c.jitter;
        EXPECT_LE(hi, c.centre + c.spread + 2.5) << c.jitter;
        EXPECT_GE(hi - lo, 1.6 * c.spread) << c.jitter;
    }
}

} // namespace
