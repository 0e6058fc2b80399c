// The sparse trainer on a tiny synthetic set: structure budgets, a trained table that the shared
// evaluator reproduces, and resuming that gives the same table as one uninterrupted run.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "sparse_eval.h"
#include "trainer.h"

namespace st = sparse_tables;

namespace {

// Bright windows with two dark eyes and a dark mouth, moved by a pixel; noise for the rest.
train::SampleSet Faces(uint32_t seed, int32_t count) {
    std::mt19937 rng(seed);
    train::SampleSet set;
    for (int32_t n = 0; n < count; ++n) {
        uint8_t w[400];
        const int32_t dx = static_cast<int32_t>(rng() % 3) - 1, dy = static_cast<int32_t>(rng() % 3) - 1;
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 20; ++x) {
                const int32_t u = x - dx, v = y - dy;
                const bool eye = v >= 6 && v < 9 && ((u >= 4 && u < 8) || (u >= 12 && u < 16));
                const bool mouth = v >= 14 && v < 16 && u >= 7 && u < 13;
                w[y * 20 + x] = static_cast<uint8_t>((eye || mouth ? 50 : 170) + static_cast<int32_t>(rng() % 30));
            }
        }
        set.Add(w, 20);
    }
    return set;
}

std::string TempDir() {
    char tmpl[] = "/tmp/pexlin_train_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d != nullptr ? d : "";
}

void WriteNoiseImages(const std::string& dir, int32_t count) {
    std::mt19937 rng(5);
    for (int32_t i = 0; i < count; ++i) {
        grey_image::Image img;
        img.width = 64;
        img.height = 48;
        img.pixels.resize(64 * 48);
        for (int32_t y = 0; y < 48; ++y) {
            for (int32_t x = 0; x < 64; ++x) {
                img.pixels[static_cast<size_t>(y) * 64 + x] = static_cast<uint8_t>(((x * (i + 1)) / 5 + y * 3) % 200 + rng() % 50);
            }
        }
        ASSERT_TRUE(grey_image::SavePgm(dir + "/n" + std::to_string(i) + ".pgm", img));
    }
}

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
    const std::string root = TempDir();
    ASSERT_FALSE(root.empty());
    const std::string neg = root + "/neg", a = root + "/a", b = root + "/b";
    ASSERT_EQ(system(("mkdir -p " + neg + " " + a + " " + b).c_str()), 0);
    WriteNoiseImages(neg, 4);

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

} // namespace
