// Every built-in sparse table that is present has its binding structure, loads in the cascade, and a
// mirror is exactly the one derived from its base.
#include <gtest/gtest.h>

#include "../detect/sparse_fixture.h"
#include "fpvf_sparse_cascade.h"
#include "pexlin_models.h"
#include "smooth_pattern.h"
#include "sparse_eval.h"
#include "sparse_tables.h"

namespace st = sparse_tables;
using namespace pexlin_detect;

TEST(BuiltinSparseTables, PresentTablesAreValidAndMirrorsMatchTheirBases) {
    for (int i = 0; i < st::kBuiltinCount; ++i) {
        const st::BuiltinLayout& l = st::Layout(static_cast<st::Builtin>(i));
        size_t size = 0;
        const uint8_t* table = pexlin_model_find(l.name, &size);
        if (table == nullptr) {
            continue;
        }
        EXPECT_EQ(st::ValidateBuiltin(table, size, l.id), st::Status::kOk) << l.name;
        size_t baseSize = 0;
        // For a base table l.base has to name the table itself, since b is loaded from these bytes
        // and then checked as c.
        const uint8_t* base = pexlin_model_find(st::Layout(l.base).name, &baseSize);
        if (l.kind == st::Kind::kMirror) {
            ASSERT_NE(base, nullptr) << l.name << " is built in without its base";
            // Deriving again from the base and comparing whole vectors catches a difference in
            // length as well as in any byte.
            std::vector<uint8_t> derived;
            ASSERT_EQ(st::DeriveMirror(base, baseSize, &derived), st::Status::kOk);
            EXPECT_EQ(derived, std::vector<uint8_t>(table, table + size)) << l.name;
        }
        // The base's cascade is loaded in both cases: it is the one checked when l is a base, and
        // an argument of the second load when l is a mirror.
        LUTHidSparseCascade* b =
            fpvf_LoadLUTHidSparseCascade(nullptr, nullptr, base, static_cast<uint32_t>(baseSize), 5);
        ASSERT_NE(b, nullptr) << l.name;
        LUTHidSparseCascade* c = b;
        if (l.kind == st::Kind::kMirror) {
            c = fpvf_LoadLUTHidSparseCascade(nullptr, b, table, static_cast<uint32_t>(size), 5);
            ASSERT_NE(c, nullptr) << l.name;
        }
        // The layout lists one feature count per stage, so its length is the expected stage count.
        EXPECT_EQ(c->stageCount, static_cast<int32_t>(l.features.size())) << l.name;
        for (size_t s = 0; s < l.features.size(); ++s) {
            EXPECT_EQ(c->stages[s].n, l.features[s]) << l.name << " stage " << s;
            EXPECT_LT(c->stages[s].threshold, 0) << l.name << " stage " << s;
        }
        // c and b are the same pointer for a base, so only a mirror has a second cascade to
        // release; it goes before b, which it was loaded with.
        if (c != b) {
            fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
        }
        fpvf_ReleaseLUTHidSparseCascade(nullptr, &b);
    }
}

// A trained table gives in the cascade exactly what the shared evaluator gave in training.
TEST(BuiltinSparseTables, CascadeAgreesWithTheSharedEvaluatorOnTrainedTables) {
    sparse_fixture::Images im(160, 120, false);
    for (int32_t y = 0; y < 120; ++y) {
        for (int32_t x = 0; x < 160; ++x) {
            *im.Pixel0(x, y) = SmoothPattern(x, y);
        }
    }
    im.Prepare();
    for (int i = 0; i < st::kBuiltinCount; ++i) {
        const st::BuiltinLayout& l = st::Layout(static_cast<st::Builtin>(i));
        size_t size = 0;
        const uint8_t* table = pexlin_model_find(l.name, &size);
        // Mirrors are left out, as their load needs a base cascade; the test above compares them
        // byte for byte with the derived table.
        if (table == nullptr || l.kind != st::Kind::kBase) {
            continue;
        }
        st::Table t;
        ASSERT_EQ(st::ReadTable(table, size, st::Kind::kBase, &t), st::Status::kOk);
        LUTHidSparseCascade* c = fpvf_LoadLUTHidSparseCascade(nullptr, nullptr, table, static_cast<uint32_t>(size), 3);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(im.SetUp(c), 0);
        int32_t deepest = 0;
        EXPECT_EQ(sparse_fixture::CascadeEvaluatorMismatches(im, c, t, 3, 3, &deepest), 0) << l.name;
        // If no window got past the start, the evaluators would agree on very little, so a depth
        // of at least 1 is asked for.
        EXPECT_GE(deepest, 1) << l.name;
        fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
    }
}
