// The trained outline model built into the library: its tables and LUT block are there and valid,
// no classifier or cascade stage is left untrained, and every stage is built from them through the
// public calls and gives back all it took.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "arena_pool.h"
#include "kst.h"
#include "kst_model.h"
#include "outline_model.h"
#include "pexlin_models.h"

namespace {

namespace fmt = kst::format;

// Looks both blocks up on construction; a pointer stays null when its block is not built in, so
// the tests assert on it before reading.
struct BuiltIn {
    const uint8_t* tables = nullptr;
    size_t tablesSize = 0;
    const uint8_t* model = nullptr;
    size_t modelSize = 0;
    BuiltIn() {
        tables = pexlin_model_find("kst_tables", &tablesSize);
        model = pexlin_model_find("outline_model", &modelSize);
    }
};

// Classifiers (or cascade stages) of a LUT run that have no nonzero bin.
size_t UntrainedRuns(const std::vector<int16_t>& luts, size_t firstValue, const std::vector<int32_t>& weaksPerRun) {
    // Walks luts run by run from firstValue, a run being weaks x kBins values: a point of 50 weak
    // classifiers with 32 bins takes 1600. The runs must fit in luts, which is indexed unchecked.
    size_t untrained = 0, value = firstValue;
    for (int32_t weaks : weaksPerRun) {
        bool any = false;
        for (size_t i = 0; i < static_cast<size_t>(weaks) * fmt::kBins; ++i) any = any || luts[value + i] != 0;
        untrained += any ? 0 : 1;
        value += static_cast<size_t>(weaks) * fmt::kBins;
    }
    return untrained;
}

// Strings copies of the pattern together: {5, 15, 30} twice becomes {5, 15, 30, 5, 15, 30}, which
// keeps each stage of each cascade a run of its own.
std::vector<int32_t> Repeat(const std::vector<int32_t>& runs, int times) {
    std::vector<int32_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), runs.begin(), runs.end());
    return out;
}

TEST(OutlineBuiltIn, TablesAndLutBlockAreCompleteAndTrained) {
    const BuiltIn b;
    ASSERT_NE(b.tables, nullptr) << "models/kst_tables.bin is not built in";
    ASSERT_NE(b.model, nullptr) << "models/outline_model.bin is not built in";
    ASSERT_EQ(b.modelSize, static_cast<size_t>(KST_MODEL_DATA_SIZE));
    ASSERT_NE(kst::BuiltInTables(), nullptr);
    outline_model::Tables tables;
    ASSERT_EQ(outline_model::ReadTables(b.tables, b.tablesSize, &tables), outline_model::Status::kOk);
    std::vector<int16_t> luts;
    ASSERT_EQ(outline_model::ReadModelData(b.model, b.modelSize, &luts), outline_model::Status::kOk);

    // The braces make a vector of one entry with this value, not a vector of that many zeros.
    const std::vector<int32_t> point = {fmt::kWeakPerPoint};
    const std::vector<int32_t> cascade(fmt::kMouthCascadeWeaks, fmt::kMouthCascadeWeaks + fmt::kMouthCascadeStages);
    const std::vector<int32_t> selection(fmt::kSelectionWeaks, fmt::kSelectionWeaks + fmt::kSelectionStages);
    // Each mouth set has 60 cascades with a run per stage, so one untrained stage shows up even
    // when the rest of its cascade is trained.
    const struct {
        const char* name;
        uint32_t offset;
        std::vector<int32_t> runs;
    } blocks[] = {
        {"global", fmt::kGlobalLuts, Repeat(point, 148)},
        {"left eye", fmt::kLeftEyeLuts, Repeat(point, 22)},
        {"right eye", fmt::kRightEyeLuts, Repeat(point, 22)},
        {"selection cascade", fmt::kSelectionLuts, selection},
        {"mouth single level", fmt::kSingleLuts, Repeat(point, 20)},
        {"mouth cascade set 1", fmt::kMouthSetLuts[0], Repeat(cascade, 60)},
        {"mouth cascade set 2", fmt::kMouthSetLuts[1], Repeat(cascade, 60)},
        {"mouth cascade set 3", fmt::kMouthSetLuts[2], Repeat(cascade, 60)},
    };
    size_t end = 0;
    for (const auto& block : blocks) {
        EXPECT_EQ(UntrainedRuns(luts, outline_model::LutIndex(block.offset, 0), block.runs), 0u) << block.name;
        size_t weaks = 0;
        for (int32_t w : block.runs) weaks += static_cast<size_t>(w);
        // LutIndex with the block's full weak count gives the index one past its last value; after
        // the loop, end is that of the last block, where the LUT data must stop.
        end = outline_model::LutIndex(block.offset, weaks);
    }
    EXPECT_EQ(end, outline_model::kModelLutValues);  // the blocks cover the whole LUT block
    EXPECT_EQ(UntrainedRuns(tables.eyeLuts, 0, Repeat(point, 44)), 0u) << "eye";

    // Every mouth cascade has its own thresholds: finite, and not all zero.
    size_t zero = 0;
    for (float t : tables.mouthThresholds) {
        EXPECT_TRUE(isfinite(t));
        zero += t == 0.0f ? 1 : 0;
    }
    // Integer division: with 3 sets of 60 cascades of 3 stages, 540 thresholds, fewer than 54 may
    // be zero.
    EXPECT_LT(zero, tables.mouthThresholds.size() / 10);
}

TEST(OutlineBuiltIn, EveryStageIsBuiltFromItAndGivesBackItsMemory) {
    const BuiltIn b;
    ASSERT_NE(b.model, nullptr);
    pexlin_test::ArenaPool pool(32u << 20);
    ASSERT_NE(pool.manager(), nullptr);
    using Create = KST_HANDLE (*)(MMemMgr, const KST_MODEL_DATA*);
    using Release = void (*)(KST_HANDLE*, MMemMgr);
    // The mouth's count is 3 x 60 cascades, one selection cascade and 20 single-level classifiers,
    // 201 in all.
    const struct {
        const char* name;
        Create create;
        Release release;
        int32_t classifiers;
    } stages[] = {{"global", kst_create_global, kst_release_global, 148},
                  {"eye", kst_create_eye, kst_release_eye, 44},
                  {"left eye", kst_create_lefteye, kst_release_lefteye, 22},
                  {"right eye", kst_create_righteye, kst_release_righteye, 22},
                  {"mouth", kst_create_mouth, kst_release_mouth, 180 + 1 + 20}};
    for (const auto& s : stages) {
        KST_HANDLE h = s.create(pool.manager(), b.model);
        ASSERT_NE(h, nullptr) << s.name;
        // The public handle is a pointer to the stage, so a cast is enough to count what was
        // built.
        EXPECT_EQ(kst::ClassifierCount(reinterpret_cast<const kst::KstStage*>(h)), s.classifiers) << s.name;
        s.release(&h, pool.manager());
        EXPECT_EQ(h, nullptr) << s.name;
    }
    // The stages share one pool and each is released before the next is created, so this one check
    // at the end finds a block left by any of them.
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
