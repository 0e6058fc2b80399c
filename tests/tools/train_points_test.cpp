// The feature-point trainer on tiny synthetic sets: the built-in structures, trained tables that the
// table library reads back with exactly the structure asked for, stages that keep what training
// says, resuming that gives the same table as one run, and the feature windows cut from face points.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "feature_tables.h"
#include "points_data.h"
#include "points_trainer.h"
#include "train_fixture.h"

namespace pt = points_train;
namespace ft = feature_tables;

namespace {

// A dark horizontal bar (a "feature") on a brighter, noisy patch; the bar moves by a pixel.
std::vector<uint8_t> BarPatch(int32_t w, int32_t h, uint32_t seed, bool bar) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    const int32_t dy = static_cast<int32_t>(rng() % 3) - 1;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const bool dark = bar && y >= h / 2 - 2 + dy && y < h / 2 + 1 + dy && x >= w / 5 && x < w - w / 5;
            px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((dark ? 40 : 160) + static_cast<int32_t>(rng() % 60));
        }
    }
    return px;
}

std::vector<pt::Sample> Positives(const pt::TableShape& shape, int32_t count) {
    std::vector<pt::Sample> out;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = shape.format == pt::Format::kEye ? i % pt::kEyeScales : 0;
        const std::vector<uint8_t> px = BarPatch(pt::PatchWidth(shape, k), pt::PatchHeight(shape, k), 1000u + static_cast<uint32_t>(i), true);
        pt::Sample s;
        if (pt::MakeSample(shape, px.data(), k, &s)) out.push_back(std::move(s));
    }
    return out;
}

pt::NegativeSource Noise(const pt::TableShape& shape) {
    return [shape](uint64_t seed, int32_t k, std::vector<uint8_t>* px) {
        // Half plain noise, half bars of other heights and places.
        std::mt19937 rng(static_cast<uint32_t>(seed ^ (seed >> 32)));
        const int32_t w = pt::PatchWidth(shape, k), h = pt::PatchHeight(shape, k);
        px->resize(static_cast<size_t>(w) * h);
        const int32_t y0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(h));
        const bool bar = rng() % 2 == 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const bool dark = bar && (y == y0 || x == y0);
                (*px)[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((dark ? 40 : 30) + static_cast<int32_t>(rng() % 200));
            }
        }
        return true;
    };
}

pt::Config Tiny(const pt::TableShape& shape, const std::string& work) {
    pt::Config c;
    c.shape = shape;
    c.negativesPerStage = 300;
    c.candidates = 40;
    c.maxTries = 40000;
    c.threads = 2;
    c.seed = 3;
    c.workDir = work;
    c.quiet = true;
    return c;
}

std::vector<uint8_t> TrainAll(const pt::Config& config, const std::vector<pt::Sample>& pos, size_t stopAfter = 0) {
    pt::Trainer t(config, pos, Noise(config.shape));
    std::string error;
    EXPECT_TRUE(t.Resume(&error)) << error;
    while (!t.Done() && (stopAfter == 0 || t.StagesDone() < stopAfter)) {
        if (!t.TrainStage(&error)) {
            ADD_FAILURE() << error;
            break;
        }
    }
    return t.Bytes();
}

TEST(PointsTrainer, BuiltinStructures) {
    for (const ft::HaarLayout& l : ft::HaarBuiltins()) {
        pt::TableShape s;
        ASSERT_TRUE(pt::BuiltinShape(l.name, &s));
        EXPECT_EQ(s.stumps, l.stumps);
        int32_t three = 0;
        for (size_t i = 0; i < s.stumps.size(); ++i) {
            EXPECT_LE(s.threeRects[i], s.stumps[i]);
            three += s.threeRects[i];
        }
        EXPECT_EQ(three, l.threeRects) << l.name;
    }
    pt::TableShape eye;
    ASSERT_TRUE(pt::BuiltinShape("cascade_open_eye_jorvath", &eye));
    EXPECT_EQ(eye.Stages(), 8u);
    EXPECT_FALSE(pt::BuiltinShape("vfOtherModel", &eye));
    // The eye windows of the three scales: 40, 35 and 30 pixels.
    EXPECT_EQ(pt::EyeWindowSide(0), 40);
    EXPECT_EQ(pt::EyeWindowSide(1), 35);
    EXPECT_EQ(pt::EyeWindowSide(2), 30);
}

// Every built-in structure trained on a few samples: the table passes the library's structure check.
TEST(PointsTrainer, BuiltinStructureOnFewSamples) {
    for (const char* name : {"vfNoseModel", "cascade_open_eye_jorvath"}) {
        pt::TableShape shape;
        ASSERT_TRUE(pt::BuiltinShape(name, &shape));
        pt::Config c = Tiny(shape, train_fixture::TempDir("pexlin_points"));
        c.candidates = 4;
        c.negativesPerStage = 80;
        c.maxTries = 1024;
        const std::vector<uint8_t> bytes = TrainAll(c, Positives(shape, 80));
        const ft::Status s = shape.format == pt::Format::kHaar ? ft::CheckHaarBuiltin(name, bytes.data(), bytes.size())
                                                              : ft::CheckEyeBuiltin(bytes.data(), bytes.size());
        EXPECT_EQ(s, ft::Status::kOk) << name << ": " << ft::StatusText(s);
    }
}

TEST(PointsTrainer, HaarStagesKeepThePositivesAndRejectNegatives) {
    pt::TableShape shape;
    shape.name = "tiny";
    shape.width = 18;
    shape.height = 13;
    shape.stumps = {2, 4, 6};
    shape.threeRects = {0, 1, 2};
    const std::vector<pt::Sample> pos = Positives(shape, 300);
    pt::Config c = Tiny(shape, train_fixture::TempDir("pexlin_points"));
    const std::vector<uint8_t> bytes = TrainAll(c, pos);
    ft::HaarTable t;
    ASSERT_EQ(ft::ReadHaarTable(bytes.data(), bytes.size(), &t), ft::Status::kOk);
    ASSERT_EQ(t.stages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(t.stages[i].stumps.size(), static_cast<size_t>(shape.stumps[i]));
        int32_t three = 0;
        for (const ft::HaarStump& s : t.stages[i].stumps) three += s.rects.size() == 3 ? 1 : 0;
        EXPECT_EQ(three, shape.threeRects[i]);
    }
    size_t kept = 0;
    for (const pt::Sample& s : pos) kept += ft::EvaluateHaarWindow(t, s.in, 1.0, 0, 0, 0) == 1 ? 1 : 0;
    EXPECT_GE(static_cast<double>(kept) / static_cast<double>(pos.size()), 0.98);
    size_t fooled = 0;
    const pt::NegativeSource noise = Noise(shape);
    for (uint64_t i = 0; i < 300; ++i) {
        std::vector<uint8_t> px;
        noise(777777 + i, 0, &px);
        const ft::Integral in = ft::MakeIntegral(px.data(), shape.width, shape.height, shape.width);
        fooled += ft::EvaluateHaarWindow(t, in, 1.0, 0, 0, 0) == 1 ? 1 : 0;
    }
    EXPECT_LT(fooled, 30u);
}

TEST(PointsTrainer, ResumingGivesTheSameTable) {
    pt::TableShape shape;
    shape.name = "tiny";
    shape.width = 20;
    shape.height = 20;
    shape.kinds = {{1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1}};
    shape.thresholds = {-3000000, -2000000};
    shape.format = pt::Format::kEye;
    const std::vector<pt::Sample> pos = Positives(shape, 240);
    const std::string a = train_fixture::TempDir("pexlin_points"), b = train_fixture::TempDir("pexlin_points");
    const std::vector<uint8_t> whole = TrainAll(Tiny(shape, a), pos);
    TrainAll(Tiny(shape, b), pos, 1);
    const std::vector<uint8_t> resumed = TrainAll(Tiny(shape, b), pos);
    EXPECT_EQ(whole, resumed);
    ft::EyeTable t;
    ASSERT_EQ(ft::ReadEyeTable(whole.data(), whole.size(), &t), ft::Status::kOk);
    ASSERT_EQ(t.stages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(t.stages[i].threshold, shape.thresholds[i]);
        int32_t kinds[ft::kEyeKinds] = {};
        for (const ft::EyeWeak& w : t.stages[i].weaks) {
            kinds[w.kind - 1]++;
            for (int32_t v : w.lut) EXPECT_LE(abs(v), 35791394);
        }
        for (int32_t k = 0; k < ft::kEyeKinds; ++k) EXPECT_EQ(kinds[k], shape.kinds[i][static_cast<size_t>(k)]);
    }
    // The fixed thresholds still keep the positives at all three scales.
    size_t kept = 0;
    for (const pt::Sample& s : pos) {
        int32_t conf = 0;
        kept += ft::EvaluateEyeWindow(t, s.in, pt::kEyeScales, s.k, 0, 0, &conf) == 1 ? 1 : 0;
    }
    EXPECT_GE(static_cast<double>(kept) / static_cast<double>(pos.size()), 0.98);
    // A work table of another structure is refused.
    std::string error;
    shape.width = 24;
    pt::Trainer wider(Tiny(shape, a), pos, Noise(shape));
    EXPECT_FALSE(wider.Resume(&error));
}

TEST(PointsData, ValidationNamesAreLeftOutAndWindowsSitOnTheFeature) {
    const std::string dir = train_fixture::TempDir("pexlin_points");
    {
        std::ofstream f(dir + "/p.txt");
        for (const char* name : {"c.jpg", "a.jpg", "d.jpg", "b.jpg"}) {
            f << name;
            for (int32_t i = 0; i < 29; ++i) f << " " << 10 + i << " " << 20 + i;
            f << "\n";
        }
    }
    std::vector<pt::FacePoints> faces;
    std::string error;
    ASSERT_TRUE(pt::ReadPoints29(dir + "/p.txt", 2, &faces, &error)) << error;
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].name, "a.jpg");
    EXPECT_EQ(faces[1].name, "b.jpg");

    // A level face: eyes 40 apart, nose wings 24 apart, mouth corners 30 apart.
    pt::FacePoints p;
    p.eyeL = {30, 40};
    p.eyeR = {70, 40};
    p.hasWings = true;
    p.wingL = {38, 62};
    p.wingR = {62, 62};
    p.noseBase = {50, 66};
    p.nose = {50, 58};
    p.mouthL = {35, 80};
    p.mouthR = {65, 80};
    p.mouthC = {50, 82};
    const pt::NoseShape ns;
    const pt::WindowPlace n = pt::PlaceFeature(pt::Feature::kNose, p, false, ns);
    EXPECT_DOUBLE_EQ(n.cx, 50);
    EXPECT_DOUBLE_EQ(n.cy, 64);
    EXPECT_NEAR(n.width, 26.4, 1e-9);
    // The mouth window: 0.8 corner distances wide, its centre 0.04 of them to the image right and
    // 0.05 above the mouth centre (50, 81); the mirrored window's centre sits to the image left.
    const pt::WindowPlace m = pt::PlaceFeature(pt::Feature::kMouth, p, false, ns);
    EXPECT_NEAR(m.cx, 50 + 1.2, 1e-9);
    EXPECT_NEAR(m.cy, 81 - 1.5, 1e-9);
    EXPECT_NEAR(m.width, 24, 1e-9);
    const pt::WindowPlace mm = pt::PlaceFeature(pt::Feature::kMouth, p, true, ns);
    EXPECT_NEAR(mm.cx, 50 - 1.2, 1e-9);
    EXPECT_NEAR(mm.cy, 81 - 1.5, 1e-9);
    // On a face turned a quarter (eye line straight down), the offsets turn with it.
    pt::FacePoints q = p;
    q.eyeL = {40, 30};
    q.eyeR = {40, 70};
    q.mouthL = {80, 35};
    q.mouthR = {80, 65};
    q.mouthC = {82, 50};
    const pt::WindowPlace mq = pt::PlaceFeature(pt::Feature::kMouth, q, false, ns);
    EXPECT_NEAR(mq.cx, 81 + 1.5, 1e-9);
    EXPECT_NEAR(mq.cy, 50 + 1.2, 1e-9);
    // Eye windows sit where the engine reads the pupil: 2 and 1 pixels of the 68-pixel search window
    // over 0.75 x 2.2 pupil distances (0.97 image pixels here) toward the window's top-left corner,
    // the right eye's window mirrored.
    const double px = 0.75 * 2.2 * 40 / 68;
    const pt::WindowPlace e = pt::PlaceFeature(pt::Feature::kEye, p, true, ns);
    EXPECT_NEAR(e.cx, 70 + 2 * px, 1e-9);
    EXPECT_NEAR(e.cy, 40 - px, 1e-9);
    EXPECT_NEAR(e.width, 32, 1e-9);
    const pt::WindowPlace el = pt::PlaceFeature(pt::Feature::kEye, p, false, ns);
    EXPECT_NEAR(el.cx, 30 - 2 * px, 1e-9);
    EXPECT_NEAR(el.cy, 40 - px, 1e-9);
    // Turned faces keep the read offset along the eye line.
    pt::FacePoints t = p;
    t.eyeL = {30, 40};
    t.eyeR = {30, 80};  // eye line straight down
    const pt::WindowPlace et = pt::PlaceFeature(pt::Feature::kEye, t, false, ns);
    EXPECT_NEAR(et.cx, 30 + px, 1e-9);
    EXPECT_NEAR(et.cy, 40 - 2 * px, 1e-9);
    const pt::NoseShape learnt = pt::LearnNoseShape({p});
    EXPECT_NEAR(learnt.width, 0.6, 1e-9);
    EXPECT_NEAR(learnt.down, 0.15, 1e-9);

    // A bright dot left of a window's centre lands on the right of its mirrored cut.
    grey_image::Image img;
    img.width = 100;
    img.height = 100;
    img.pixels.assign(100 * 100, 0);
    for (int32_t y = 48; y < 52; ++y)
        for (int32_t x = 40; x < 44; ++x) img.pixels[static_cast<size_t>(y) * 100 + x] = 255;
    pt::TableShape shape;
    shape.width = 18;
    shape.height = 13;
    const pt::WindowPlace w{50, 50, 36, 0};
    const std::vector<uint8_t> plain = pt::CutWindow(shape, img, w, false, 0);
    const std::vector<uint8_t> mirrored = pt::CutWindow(shape, img, w, true, 0);
    EXPECT_GT(plain[6 * 18 + 4], 200);
    EXPECT_EQ(plain[6 * 18 + 13], 0);
    EXPECT_GT(mirrored[6 * 18 + 13], 200);
    EXPECT_EQ(mirrored[6 * 18 + 4], 0);
}

// A mouth sample and its mirror show the mouth at the same place in the patch: the dark middle of the
// lips on a bright face, cut plain and mirrored as the trainer cuts them, lies at the same patch
// column, left of the patch centre by the window's offset (and below it by its rise).
TEST(PointsData, MirroredMouthSamplesKeepTheMouthWhereThePlainOnesHaveIt) {
    grey_image::Image img;
    img.width = 200;
    img.height = 160;
    img.pixels.assign(static_cast<size_t>(img.width) * img.height, 200);
    pt::FacePoints p;
    p.eyeL = {60, 50};
    p.eyeR = {140, 50};
    p.mouthL = {73, 120};
    p.mouthR = {127, 120};
    p.mouthC = {100, 120};
    // The darkest middle of the lips, pixels 90..109 by 118..121: centred on (100, 120) in the
    // trainer's pixel-edge coordinates.
    for (int32_t y = 118; y < 122; ++y)
        for (int32_t x = 90; x < 110; ++x) img.pixels[static_cast<size_t>(y) * img.width + x] = 20;
    pt::TableShape shape;
    shape.width = 18;
    shape.height = 13;
    auto darkMiddle = [&](const std::vector<uint8_t>& px, double* row) {
        double sx = 0, sy = 0, n = 0;
        for (int32_t y = 0; y < shape.height; ++y)
            for (int32_t x = 0; x < shape.width; ++x) {
                const double d = 255.0 - px[static_cast<size_t>(y) * shape.width + x] - 55.0;
                if (d > 0) sx += d * (x + 0.5), sy += d * (y + 0.5), n += d;
            }
        *row = sy / n;
        return sx / n;
    };
    const pt::NoseShape ns;
    const pt::MouthShape ms;
    double rowPlain = 0, rowMirrored = 0;
    const double plain = darkMiddle(pt::CutWindow(shape, img, pt::PlaceFeature(pt::Feature::kMouth, p, false, ns), false, 0), &rowPlain);
    const double mirrored = darkMiddle(pt::CutWindow(shape, img, pt::PlaceFeature(pt::Feature::kMouth, p, true, ns), true, 0), &rowMirrored);
    // The window is 0.8 x 54 = 43.2 pixels over 18 patch columns: 0.04 x 54 = 2.16 pixels is 0.9 of
    // a column.
    const double offset = ms.right / ms.width * shape.width;
    EXPECT_NEAR(plain, 9 - offset, 0.1);
    EXPECT_NEAR(mirrored, plain, 0.05);
    EXPECT_NEAR(rowPlain, rowMirrored, 0.05);
    EXPECT_NEAR(rowPlain, 6.5 - ms.down / ms.width * shape.width, 0.1);
}

}  // namespace
