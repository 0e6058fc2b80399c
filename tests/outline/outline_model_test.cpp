// Outline model: LUT blocks and built-in tables made by the table library load into each of the
// five stages, which are released without a block left behind; short blocks and tables whose
// counts point past their end are refused.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "kst.h"
#include "kst_model.h"
#include "outline_model.h"

namespace {

namespace fmt = kst::format;
using outline_model::Status;

// LUT value of bin b of weak classifier w counted over the whole block.
int16_t PatternLut(size_t w, int b) { return static_cast<int16_t>((w * 7 + static_cast<size_t>(b) * 3) % 2001) - 1000; }

std::vector<uint8_t> PatternModel() {
    std::vector<int16_t> luts(outline_model::kModelLutValues);
    // Value i is bin i % 32 of weak classifier i / 32. Value 101 is bin 5 of weak 3 and becomes (3
    // x 7 + 5 x 3) % 2001 - 1000 = -964, so a LUT value found in a stage later shows whether it
    // was read from the right place.
    for (size_t i = 0; i < luts.size(); ++i) luts[i] = PatternLut(i / fmt::kBins, static_cast<int>(i % fmt::kBins));
    Status st;
    std::vector<uint8_t> model = outline_model::WriteModelData(luts, &st);
    EXPECT_EQ(st, Status::kOk);
    return model;
}

// Tables whose entries say where they come from: weak w of a set has the range {w, w + 2}, kind
// 1 + w % 4 and a rectangle at (w % 3, w % 2); shape means count up.
outline_model::Tables PatternTables() {
    outline_model::Tables t = outline_model::SizedTables();
    for (int set = 0; set < fmt::kClassifierSetCount; ++set) {
        for (size_t w = 0; w < t.sets[set].size(); ++w) {
            // The entries must pass the validator: minimum below maximum, kind from 1 to 4, and a
            // rectangle inside the patch. Weak 17 gets the range {17, 19}, kind 2 and corner (2,
            // 1); 2 + 4 = 6 still fits the 8-wide global patch.
            t.sets[set][w] = {static_cast<float>(w), static_cast<float>(w) + 2.0f, static_cast<uint8_t>(1 + w % 4),
                              static_cast<uint8_t>(w % 3), static_cast<uint8_t>(w % 2), 4, 4};
        }
    }
    for (size_t i = 0; i < t.eyeLuts.size(); ++i) t.eyeLuts[i] = static_cast<int16_t>(i % 500);
    for (size_t i = 0; i < t.mouthThresholds.size(); ++i) t.mouthThresholds[i] = static_cast<float>(i) * 0.25f;
    for (int m = 0; m < fmt::kShapeModelCount; ++m) {
        for (size_t i = 0; i < t.shapes[m].mean.size(); ++i) t.shapes[m].mean[i] = 50.0f + static_cast<float>(i);
        for (size_t i = 0; i < t.shapes[m].eigenvalues.size(); ++i) {
            // The falling values 400, 200, 133.3, ... satisfy the validator, which refuses rising
            // ones; the square root of the first is 20, the factor in the limit checks further
            // down.
            t.shapes[m].eigenvalues[i] = 400.0f / static_cast<float>(i + 1);
        }
        for (size_t i = 0; i < t.shapes[m].eigenvectors.size(); ++i) t.shapes[m].eigenvectors[i] = 0.01f * static_cast<float>(i % 7);
    }
    return t;
}

struct Blobs {
    std::vector<uint8_t> model = PatternModel();
    std::vector<uint8_t> tables;
    kst::KstTables views;
    Blobs() {
        Status st;
        tables = outline_model::WriteTables(PatternTables(), &st);
        EXPECT_EQ(st, Status::kOk);
        EXPECT_EQ(kst::ParseTables(tables.data(), tables.size(), &views), kst::TablesStatus::kOk);
    }
};

// Built at the first call and shared by the tests as const, so a test that needs damaged bytes
// changes a copy.
const Blobs& SharedBlobs() {
    static const Blobs blobs;
    return blobs;
}

TEST(OutlineModel, WriterMakesABlockOfExactlyTheModelSize) {
    const Blobs& b = SharedBlobs();
    // 19820 weak classifiers x 32 bins x 2 bytes = 1268480.
    EXPECT_EQ(b.model.size(), 1268480u);
    EXPECT_EQ(b.model.size(), KST_MODEL_DATA_SIZE);
    std::vector<int16_t> back;
    EXPECT_EQ(outline_model::ReadModelData(b.model.data(), b.model.size(), &back), Status::kOk);
    // A weak classifier's LUT takes 32 x 2 = 64 bytes, so a byte offset divided by 64 is the
    // number of the block's first weak.
    EXPECT_EQ(back[outline_model::LutIndex(fmt::kSingleLuts, 3) + 5], PatternLut(fmt::kSingleLuts / 64 + 3, 5));
    EXPECT_EQ(outline_model::ReadModelData(b.model.data(), b.model.size() - 1, nullptr), Status::kWrongSize);
    Status st;
    EXPECT_TRUE(outline_model::WriteModelData(std::vector<int16_t>(10), &st).empty());
    EXPECT_EQ(st, Status::kBadRecord);
}

TEST(OutlineModel, TablesRoundTripAndTheValidatorRefusesBadEntries) {
    const Blobs& b = SharedBlobs();
    outline_model::Tables back;
    ASSERT_EQ(outline_model::ReadTables(b.tables.data(), b.tables.size(), &back), Status::kOk);
    EXPECT_EQ(back.sets[fmt::kSetSingle][17].kind, 1 + 17 % 4);
    EXPECT_EQ(back.shapes[fmt::kShapeMouth3].mean.size(), 16u);

    struct Case {
        const char* what;
        void (*spoil)(outline_model::Tables&);
        Status want;
    };
    // x = 5 with width 4 ends at 9, past the 8-wide patch; weak 9 already has minimum 9, so
    // maximum 9 leaves no range; eigenvalue 4 at 1e6 exceeds the one before it, 100. The last two
    // cases change an array's size and give kBadRecord instead of kBadEntry.
    const Case cases[] = {
        {"feature outside the patch", [](outline_model::Tables& t) { t.sets[fmt::kSetGlobal][3].x = 5; }, Status::kBadEntry},
        {"unknown kind", [](outline_model::Tables& t) { t.sets[fmt::kSetEye][0].kind = 5; }, Status::kBadEntry},
        {"empty range", [](outline_model::Tables& t) { t.sets[fmt::kSetMouth2][9].maximum = 9.0f; }, Status::kBadEntry},
        {"rising eigenvalues", [](outline_model::Tables& t) { t.shapes[fmt::kShapeGlobal].eigenvalues[4] = 1e6f; },
         Status::kBadEntry},
        {"short set", [](outline_model::Tables& t) { t.sets[fmt::kSetSelection].pop_back(); }, Status::kBadRecord},
        {"long eigenvectors", [](outline_model::Tables& t) { t.shapes[fmt::kShapeEyes].eigenvectors.push_back(0); },
         Status::kBadRecord},
    };
    for (const Case& c : cases) {
        outline_model::Tables t = PatternTables();
        c.spoil(t);
        Status st = Status::kOk;
        EXPECT_TRUE(outline_model::WriteTables(t, &st).empty()) << c.what;
        EXPECT_EQ(st, c.want) << c.what;
    }
}

// Byte offset of the length word of a section in a written blob.
size_t LengthWordOf(uint32_t section) {
    // The blob has a 12-byte header, then for each section an id word, a length word and the
    // payload padded to 4 bytes. Section 0 thus has its id at 12, its length at 16 and its payload
    // at 20; callers take the result - 4 for the id and + 4 for the payload.
    size_t at = 12;
    for (uint32_t id = 0; id < section; ++id) at += 8 + fmt::Padded4(fmt::SectionBytes(id));
    return at + 4;
}

TEST(OutlineModel, TablesWithCountsPastTheirEndAreRefused) {
    const Blobs& b = SharedBlobs();
    struct Case {
        const char* what;
        size_t at;  // word to change
        uint32_t value;
        kst::TablesStatus want;
        Status validatorWant;
    };
    const Case cases[] = {
        {"section count", 8, fmt::kSectionCount + 1, kst::TablesStatus::kBadHeader, Status::kBadHeader},
        {"magic", 0, 0x12345678, kst::TablesStatus::kBadHeader, Status::kBadHeader},
        {"length past the end", LengthWordOf(fmt::kSectionShapes + 10), 0x7FFFFFF0u, kst::TablesStatus::kBadSection,
         Status::kBadSection},
        {"eye LUT length", LengthWordOf(fmt::kSectionEyeLuts), fmt::kEyeLutBytes + 4, kst::TablesStatus::kBadSection,
         Status::kBadSection},
        {"section id", LengthWordOf(fmt::kSectionMouthThresholds) - 4, 0, kst::TablesStatus::kBadSection,
         Status::kBadSection},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> spoilt = b.tables;
        // Words are stored low byte first: 0x12345678 goes in as 78, 56, 34, 12.
        for (int i = 0; i < 4; ++i) spoilt[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        kst::KstTables views;
        EXPECT_EQ(kst::ParseTables(spoilt.data(), spoilt.size(), &views), c.want) << c.what;
        EXPECT_EQ(outline_model::ReadTables(spoilt.data(), spoilt.size(), nullptr), c.validatorWant) << c.what;
    }
    kst::KstTables views;
    // The blob must be used up exactly: one byte less is kTruncated, one more is kTrailingBytes.
    EXPECT_EQ(kst::ParseTables(b.tables.data(), b.tables.size() - 1, &views), kst::TablesStatus::kTruncated);
    std::vector<uint8_t> longer = b.tables;
    longer.push_back(0);
    EXPECT_EQ(kst::ParseTables(longer.data(), longer.size(), &views), kst::TablesStatus::kTrailingBytes);
    // A Haar entry the validator would refuse is refused by the runtime too.
    std::vector<uint8_t> outside = b.tables;
    // From the length word, 4 bytes lead to the payload, which starts with an 8-byte range for
    // each of the 148 x 50 = 7400 weak classifiers; after those 59200 bytes come the feature
    // entries, kind first, then x. With x = 7 and width 4 the feature ends at 11, past the 8-wide
    // patch.
    outside[LengthWordOf(fmt::kSectionClassifiers) + 4 + 8 * 148 * 50 + 1] = 7;  // x of the first global entry
    EXPECT_EQ(kst::ParseTables(outside.data(), outside.size(), &views), kst::TablesStatus::kBadEntry);
}

struct StageCase {
    kst::StageKind kind;
    const char* name;
    int32_t classifiers;
    int32_t models;
};
// The mouth's 180 cascades are 3 sets x 3 levels x 20 points; the selection cascade and 20
// single-level classifiers are added to them.
const StageCase kStageCases[] = {{kst::kStageGlobal, "global", 148, 1},
                                 {kst::kStageEye, "eye", 44, 3},
                                 {kst::kStageLeftEye, "left eye", 22, 1},
                                 {kst::kStageRightEye, "right eye", 22, 1},
                                 {kst::kStageMouth, "mouth", 180 + 1 + 20, 5}};

TEST(OutlineModel, EveryStageIsCreatedAndReleasedWithoutLeaving) {
    const Blobs& b = SharedBlobs();
    pexlin_test::ArenaPool pool(32u << 20);
    ASSERT_NE(pool.manager(), nullptr);
    for (const StageCase& c : kStageCases) {
        kst::KstStage* s = kst::CreateStage(c.kind, pool.manager(), b.model.data(), b.model.size(), &b.views);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(kst::ClassifierCount(s), c.classifiers) << c.name;
        EXPECT_EQ(s->modelCount, c.models) << c.name;
        for (int level = 0; level < 3; ++level) {
            ASSERT_NE(s->levels[level].image, nullptr);
            // Each level halves the one before, to widths 200, 100 and 50; the integral images
            // have one more column, so 201, 101 and 51.
            EXPECT_EQ(s->levels[level].image->width, 200 >> level);
            EXPECT_EQ(s->levels[level].sum->width, (200 >> level) + 1);
        }
        ASSERT_NE(s->configs[0], nullptr);
        EXPECT_EQ(s->configs[0]->useShapeModel, 1u);
        kst::ReleaseStage(&s, pool.manager());
        EXPECT_EQ(s, nullptr);
        EXPECT_TRUE(pool.AllGivenBack()) << c.name;
        kst::ReleaseStage(&s, pool.manager());  // a second release does nothing
    }
}

TEST(OutlineModel, ShortModelOrMissingTablesAreRefused) {
    const Blobs& b = SharedBlobs();
    pexlin_test::ArenaPool pool(32u << 20);
    for (const StageCase& c : kStageCases) {
        kst::KstStage* s = kst::CreateStage(c.kind, pool.manager(), b.model.data(), b.model.size() - 1, &b.views);
        // The eye stage takes its LUTs from the tables and never reads the block.
        EXPECT_EQ(s != nullptr, c.kind == kst::kStageEye) << c.name;
        kst::ReleaseStage(&s, pool.manager());
        // Without tables each kind in the list is refused, the eye stage included, even with a
        // complete model block.
        EXPECT_EQ(kst::CreateStage(c.kind, pool.manager(), b.model.data(), b.model.size(), nullptr), nullptr);
    }
    kst::KstStage* eye = kst::CreateStage(kst::kStageEye, pool.manager(), nullptr, 0, &b.views);
    EXPECT_NE(eye, nullptr);
    kst::ReleaseStage(&eye, pool.manager());
    EXPECT_EQ(kst::CreateStage(kst::kStageGlobal, pool.manager(), nullptr, KST_MODEL_DATA_SIZE, &b.views), nullptr);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(OutlineModel, OutOfMemoryAnywhereInCreateGivesEverythingBack) {
    const Blobs& b = SharedBlobs();
    for (const StageCase& c : kStageCases) {
        bool created = false;
        // Pools of growing size fail at every allocation of the create in turn.
        for (uint32_t size = 4096; size < (8u << 20) && !created; size = size * 5 / 4) {
            // Sizes grow by a quarter each time, 4096, 5120, 6400, ...; a new pool per attempt
            // keeps one attempt's blocks out of the next.
            pexlin_test::ArenaPool pool(size);
            ASSERT_NE(pool.manager(), nullptr);
            kst::KstStage* s = kst::CreateStage(c.kind, pool.manager(), b.model.data(), b.model.size(), &b.views);
            created = s != nullptr;
            kst::ReleaseStage(&s, pool.manager());
            // Checked after failed creates as well: there s is null and the release has nothing to
            // free, so the create itself must have returned what it had taken.
            EXPECT_TRUE(pool.AllGivenBack()) << c.name << " in a pool of " << size;
        }
        // The loop also ends when size reaches 8 MiB; this makes sure that it ended because a
        // create succeeded.
        EXPECT_TRUE(created) << c.name;
    }
}

TEST(OutlineModel, ClassifiersHoldTheirTablesInOrder) {
    const Blobs& b = SharedBlobs();
    pexlin_test::ArenaPool pool(32u << 20);
    kst::KstStage* g = kst::CreateStage(kst::kStageGlobal, pool.manager(), b.model.data(), b.model.size(), &b.views);
    ASSERT_NE(g, nullptr);
    // Level 1's first classifier is point 1 (after the 95 of level 0); level 2's first is point 39.
    const kst::LutListRT* first1 = g->lists[1][1];
    const kst::LutListRT* first2 = g->lists[2][39];
    ASSERT_NE(first1, nullptr);
    ASSERT_NE(first2, nullptr);
    // Lists are indexed by level and point, and a point without a classifier at a level has a null
    // entry, here point 0 at level 1 and point 40 at level 2.
    EXPECT_EQ(g->lists[1][0], nullptr);
    EXPECT_EQ(g->lists[2][40], nullptr);
    EXPECT_EQ(first1->patchWidth, 8);
    EXPECT_EQ(first1->weakCount, 50);
    EXPECT_EQ(first1->binCount, 32);
    // 95 x 50 + 7 = 4757, which gives the range {4757, 4759}, kind 1 + 4757 % 4 = 2, x = 4757 % 3
    // = 2, and for bin 5 the value (33299 + 15) % 2001 - 1000 = 298.
    const size_t weak1 = 95 * 50 + 7;  // weak 7 of the 96th classifier
    const kst::WeakLutRT* w = first1->weaks[7];
    EXPECT_EQ(w->minimum, static_cast<int32_t>(static_cast<float>(weak1) * 65536.0f));
    EXPECT_EQ(w->binScale, 16384);  // 32768 / 2
    EXPECT_EQ(w->feature->kind, static_cast<int32_t>(1 + weak1 % 4));
    EXPECT_EQ(w->feature->x, static_cast<int32_t>(weak1 % 3));
    EXPECT_EQ(w->lut[5], PatternLut(weak1, 5));
    // Level 1 holds 39 classifiers, numbers 95 to 133, so level 2 starts at number 134, whose
    // first weak is 134 x 50 = 6700.
    EXPECT_EQ(first2->weaks[0]->lut[0], PatternLut((95 + 39) * 50, 0));
    // Shape model: limits k sqrt(eigenvalue), mean and the scaled means.
    const kst::ShapeModel* m = g->models[0];
    EXPECT_EQ(m->n, 95);
    EXPECT_EQ(m->m, 30);
    EXPECT_NEAR(m->upper[0], 1.2f * 20.0f, 1e-3);
    EXPECT_EQ(m->lower[0], -m->upper[0]);
    EXPECT_EQ(m->mean->points[3], 53.0f);
    EXPECT_EQ(g->meanSets[0]->count, 3);
    // Shape 2 is the mean scaled for level 2, whose image is a quarter as wide as level 0: 53 / 4
    // = 13.25.
    EXPECT_EQ(g->meanSets[0]->shapes[2]->points[3], 53.0f / 4);
    EXPECT_EQ(g->configs[0]->searchRadius, 8);
    EXPECT_EQ(g->configs[0]->shapeModes, 24);
    EXPECT_EQ(g->configs[0]->globalMask[1][61], 1);
    EXPECT_EQ(g->configs[0]->globalMask[1][63], 0);
    EXPECT_EQ(g->configs[0]->globalMask[2][84], 1);
    EXPECT_EQ(g->configs[0]->eyeMask[0][0], 0);
    kst::ReleaseStage(&g, pool.manager());

    kst::KstStage* mouth = kst::CreateStage(kst::kStageMouth, pool.manager(), b.model.data(), b.model.size(), &b.views);
    ASSERT_NE(mouth, nullptr);
    // Set 2, level 1, point 3 is cascade 23 of its set: its LUTs start at weak 23 x 50 of the set's block.
    const kst::LutCascadeRT& c = mouth->cascades[1][1][3];
    EXPECT_EQ(c.stageCount, 3);
    EXPECT_EQ(c.stages[1]->weakCount, 15);
    EXPECT_EQ(c.stages[1]->patchWidth, 16);
    // The 5 added to 23 x 50 skips stage 0: a cascade's 50 weak classifiers are split 5, 15 and
    // 30.
    EXPECT_EQ(c.stages[1]->weaks[0]->lut[2], PatternLut(fmt::kMouthSetLuts[1] / 64 + 23 * 50 + 5, 2));
    // The index 180 + 69 + 2 = 251 steps over the first set's 60 cascades of 3 thresholds, then
    // over 23 cascades of the second; the value is 62.75.
    EXPECT_EQ(c.thresholds[2], static_cast<float>(60 * 3 + 23 * 3 + 2) * 0.25f);
    EXPECT_EQ(mouth->selection.stageCount, 6);
    EXPECT_EQ(mouth->selection.stages[5]->weakCount, 70);
    EXPECT_EQ(mouth->selection.stages[5]->patchWidth, 24);
    EXPECT_EQ(mouth->selection.stages[5]->patchHeight, 16);
    // The pattern's thresholds are multiples of 0.25 from 0 up, so this value cannot come from
    // them.
    EXPECT_FLOAT_EQ(mouth->selection.thresholds[0], -2.518971f);
    EXPECT_EQ(mouth->single[19]->patchWidth, 12);
    EXPECT_EQ(mouth->single[19]->weaks[49]->lut[31], PatternLut(fmt::kSingleLuts / 64 + 19 * 50 + 49, 31));
    EXPECT_EQ(mouth->configs[1]->startLevel, 0);
    EXPECT_EQ(mouth->configs[1]->searchRadius, 12);
    EXPECT_EQ(mouth->configs[1]->mouthMask[0][19], 1);
    EXPECT_EQ(mouth->configs[1]->mouthMask[1][0], 0);
    EXPECT_EQ(mouth->configs[0]->mouthMask[2][19], 1);
    // The limit factor is 3 here against 1.2 for the global model, each times sqrt(400) = 20.
    EXPECT_NEAR(mouth->models[1]->upper[0], 3.0f * 20.0f, 1e-3);
    EXPECT_EQ(mouth->meanSets[1]->count, 1);
    EXPECT_EQ(mouth->meanSets[1]->shapes[0]->count, 20);
    EXPECT_NE(mouth->further.image, nullptr);
    kst::ReleaseStage(&mouth, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(OutlineModel, RangeConversionAndEmptyRanges) {
    outline_model::Tables t = PatternTables();
    // A range 4 wide: -1.5 x 65536 = -98304, 2.5 x 65536 = 163840, and the bin scale is 32768 / 4
    // = 8192.
    t.sets[fmt::kSetLeftEye][0] = {-1.5f, 2.5f, 1, 0, 0, 2, 2};
    Status st;
    std::vector<uint8_t> tables = outline_model::WriteTables(t, &st);
    ASSERT_EQ(st, Status::kOk);
    // The runtime guards an empty range the validator would refuse.
    const size_t rangeAt = LengthWordOf(fmt::kSectionClassifiers + fmt::kSetLeftEye) + 4 + 8;
    const float same = 3.0f;
    // In rangeAt the + 4 reaches the payload and the + 8 passes weak 0's range, so these two
    // copies overwrite the minimum and then the maximum of weak 1. memcpy writes the float's bytes
    // in the machine's own order, which matches the blob on a little-endian one.
    memcpy(&tables[rangeAt], &same, 4);
    memcpy(&tables[rangeAt + 4], &same, 4);
    kst::KstTables views;
    ASSERT_EQ(kst::ParseTables(tables.data(), tables.size(), &views), kst::TablesStatus::kOk);
    pexlin_test::ArenaPool pool(32u << 20);
    const Blobs& b = SharedBlobs();
    kst::KstStage* s = kst::CreateStage(kst::kStageLeftEye, pool.manager(), b.model.data(), b.model.size(), &views);
    ASSERT_NE(s, nullptr);
    const kst::WeakLutRT* w0 = s->lists[0][0]->weaks[0];
    EXPECT_EQ(w0->minimum, -98304);
    EXPECT_EQ(w0->maximum, 163840);
    EXPECT_EQ(w0->binScale, 8192);
    // With minimum equal to maximum the scale is 0 instead of a division by zero, and the stage is
    // still created.
    EXPECT_EQ(s->lists[0][0]->weaks[1]->binScale, 0);
    EXPECT_EQ(s->lists[0][0]->weaks[0]->lut[0], PatternLut(fmt::kLeftEyeLuts / 64, 0));
    kst::ReleaseStage(&s, pool.manager());
}

TEST(OutlineModel, PublicCreateWithoutBuiltInTablesGivesNull) {
    pexlin_test::ArenaPool pool(1u << 20);
    const Blobs& b = SharedBlobs();
    if (kst::BuiltInTables() != nullptr) GTEST_SKIP() << "trained tables are built in";
    KST_HANDLE h = kst_create_global(pool.manager(), b.model.data());
    EXPECT_EQ(h, nullptr);
    kst_release_global(&h, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(OutlineModel, VersionRecord) {
    const KST_Version* v = KST_GetVersion();
    EXPECT_EQ(v, KST_GetVersion());
    EXPECT_EQ(v->codebase, 1);
    EXPECT_EQ(v->major, 2);
    EXPECT_EQ(v->minor, 0);
    EXPECT_EQ(v->build, 154);
    EXPECT_STREQ(v->version, "Velmora_Kestrin_1.2.0.154");
    EXPECT_STREQ(v->date, "05/28/2013");
    EXPECT_LT(strlen(v->notice), sizeof(v->notice));
}

}  // namespace
