// The table library's fast evaluator against its direct reference, and against the cascade itself.
#include <gtest/gtest.h>

#include <random>

#include "sparse_eval.h"
#include "sparse_fixture.h"

namespace st = sparse_tables;
using namespace pexlin_detect;

namespace {

// Generates repeatable images from a fixed seed and checks scores of 20-pixel windows taken from
// them. The evaluator reads planes precomputed from the image, while the reference reads the raw
// pixels, so agreement ties the planes to the image as well as the scores to each other. A
// hand-computed 8x8 image pins the plane contents, and the last test sets the same evaluator
// against a loaded cascade. Rows are packed here, so the stride passed on is the width.
std::vector<uint8_t> RandomImage(int32_t w, int32_t h, uint32_t seed, bool blocky) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Blocky content keeps some windows nearly flat, so bins reach both ends of the table.
            img[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(blocky ? ((x / 7 + y / 5) % 3) * 60 + rng() % 3 : rng());
        }
    }
    return img;
}

TEST(SparseEvaluator, AgreesWithTheDirectReferenceInEveryRotationAndForMirrors) {
    const int32_t w = 61, h = 47;
    const st::Table base = st::MakeFixture(st::Builtin::kRoll30, 5);
    const st::Table mirror = st::MakeFixture(st::Builtin::kRollN30, 5);
    for (bool blocky : {false, true}) {
        const std::vector<uint8_t> img = RandomImage(w, h, blocky ? 8 : 9, blocky);
        st::Planes planes;
        st::BuildPlanes(img.data(), w, h, w, &planes);
        for (const st::Table* t : {&base, &mirror}) {
            const st::Reference ref{*t, img.data(), w};
            for (int32_t rot = 1; rot <= 4; ++rot) {
                // The mirror table carries no lookup data of its own, so base is handed over
                // beside it; for base itself both arguments are the same table.
                const st::Evaluator ev(*t, base, w, h, rot);
                // A window must lie wholly inside the image: with h = 47 the last y is 27, with w
                // = 61 the last x is 40.
                for (int32_t y = 0; y + 20 <= h; y += 3) {
                    for (int32_t x = 0; x + 20 <= w; x += 4) {
                        const int32_t inv = st::PlanesInvNorm(planes, x, y);
                        ASSERT_EQ(inv, ref.InvNorm(x, y));
                        for (int32_t s = 0; s < ev.StageCount(); s += 4) {
                            ASSERT_EQ(ev.StageSum(s, planes.Window(x, y), inv), ref.StageSum(base, static_cast<size_t>(s), x, y, rot, inv));
                        }
                        int32_t c1 = 0, c2 = 0;
                        // 2, 13 and 11 all differ, so swapped arguments would show; the cascade
                        // comparison passes 0 and the stage count twice.
                        ASSERT_EQ(ev.Run(planes.Window(x, y), inv, 2, 13, 11, &c1), ref.Run(base, x, y, rot, inv, 2, 13, 11, &c2));
                        ASSERT_EQ(c1, c2);
                    }
                }
            }
        }
    }
}

TEST(SparseEvaluator, LevelPlanesAreFlooredBoxMeans) {
    std::vector<uint8_t> img(64);
    for (int32_t i = 0; i < 64; ++i) {
        img[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    st::Planes p;
    st::BuildPlanes(img.data(), 8, 8, 8, &p);
    EXPECT_EQ(p.levels[3 * 64], 31);                 // floor(2016 / 64)
    // Planes lie one after another, 64 bytes each here, indexed level * 64 + y * 8 + x. The 2x2
    // square at (1, 1) sums to 54, and 54 / 4 floors to 13.
    EXPECT_EQ(p.levels[1 * 64 + 8 + 1], (9 + 10 + 17 + 18) / 4);
    EXPECT_EQ(p.levels[2 * 64 + 5], 0);              // the square leaves the image
}

TEST(SparseEvaluator, MatchesTheCascadeOnAWorkingImage) {
    sparse_fixture::Images im(160, 120, false);
    im.FillRandom(41);
    // Level images 1 to 3 come from the integral of level 0, so the pixels must be filled before
    // this.
    im.Prepare();
    const st::Table t = st::MakeFixture(st::Builtin::kSmallFace, 2);
    const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase);
    LUTHidSparseCascade* c = fpvf_LoadLUTHidSparseCascade(nullptr, nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), 3);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(im.SetUp(c), 0);
    int32_t deepest = 0;
    EXPECT_EQ(sparse_fixture::CascadeEvaluatorMismatches(im, c, t, 9, 11, &deepest), 0);
    // The comparison does see a table that differs.
    EXPECT_GT(sparse_fixture::CascadeEvaluatorMismatches(im, c, st::MakeFixture(st::Builtin::kSmallFace, 3), 9, 11, &deepest), 0);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
}

} // namespace
