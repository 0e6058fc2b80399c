// Every built-in Haar look-up-table table that is present has its binding structure, a mirror is the
// one derived from its base, and the engine's cascade agrees with the shared direct evaluator.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../detect/haar_fixture.h"
#include "fpvf_haar_cascade.h"
#include "haar_tables.h"
#include "pexlin_models.h"
#include "smooth_pattern.h"

namespace ht = haar_tables;
using namespace haar_fixture;

namespace {

constexpr ht::Builtin kAll[] = {ht::Builtin::kFront, ht::Builtin::kYaw60, ht::Builtin::kYawN60,
                                ht::Builtin::kRoll30, ht::Builtin::kRollN30};

// Copies the named table into a vector of its own; a name that is not built in gives an empty
// vector, which the tests take as the sign to skip it.
std::vector<uint8_t> Builtin(const char* name) {
    size_t size = 0;
    const uint8_t* t = pexlin_model_find(name, &size);
    return t == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(t, t + size);
}

TEST(BuiltinHaarTables, PresentTablesAreValidAndMirrorsMatchTheirBases) {
    for (ht::Builtin id : kAll) {
        const ht::BuiltinLayout& l = ht::Layout(id);
        const std::vector<uint8_t> table = Builtin(l.name);
        if (table.empty()) {
            continue;
        }
        EXPECT_EQ(ht::ValidateBuiltin(table.data(), table.size(), id), ht::Status::kOk) << l.name;
        if (l.kind == ht::Kind::kMirror) {
            const std::vector<uint8_t> base = Builtin(ht::Layout(l.base).name);
            // A mirror is checked against its base's bytes, so one present without its base stops
            // the test here instead of being skipped.
            ASSERT_FALSE(base.empty()) << l.name << " is built in without its base";
            EXPECT_EQ(ht::ValidateMirror(table.data(), table.size(), base.data(), base.size()), ht::Status::kOk)
                << l.name;
        }
    }
}

TEST(BuiltinHaarTables, CascadeAgreesWithTheDirectEvaluator) {
    HaarImages im(50, 50);
    for (int32_t y = 0; y < im.height; ++y) {
        for (int32_t x = 0; x < im.width; ++x) {
            im.At(x, y) = SmoothPattern(x, y);
        }
    }
    im.Prepare();
    for (ht::Builtin id : kAll) {
        const ht::BuiltinLayout& l = ht::Layout(id);
        const std::vector<uint8_t> table = Builtin(l.name);
        // For a base table l.base has to name the table itself, because the cascade loaded from
        // these bytes is then the one compared with t.
        const std::vector<uint8_t> baseBytes = Builtin(ht::Layout(l.base).name);
        if (table.empty() || baseBytes.empty()) {
            continue;
        }
        ht::Table base, t;
        ASSERT_EQ(ht::ReadTable(baseBytes.data(), baseBytes.size(), ht::Kind::kBase, &base), ht::Status::kOk);
        ASSERT_EQ(ht::ReadTable(table.data(), table.size(), l.kind, &t), ht::Status::kOk);
        LUTHidCascade* b = Load(baseBytes);
        ASSERT_NE(b, nullptr) << l.name;
        LUTHidCascade* c = l.kind == ht::Kind::kMirror ? Load(table, b) : b;
        ASSERT_NE(c, nullptr) << l.name;
        ASSERT_EQ(im.SetUp(c), 0);
        const ht::Direct ref(t, l.kind == ht::Kind::kMirror ? &base : nullptr, 5);
        int32_t mismatches = 0, deepest = 0;
        for (int32_t k = 0; k < 5; ++k) {
            vfSetImagesForHaarClassifierCascade(c, HaarScale(5, k));
            const int32_t S = HaarScaleSide(20, HaarScale(5, k));
            for (int32_t rot = 1; rot <= 4; ++rot) {
                // Windows step by 3 and must fit in the 50 x 50 image: a side of 20 gives starts
                // 0, 3, ..., 30, so 11 per axis.
                for (int32_t y = 0; y + S <= 50; y += 3) {
                    for (int32_t x = 0; x + S <= 50; x += 3) {
                        int32_t mine = -7, want = -7;
                        const int32_t r = vfRunLUTHaarClassifierCascade(c, x, y, rot, k, &mine);
                        const int32_t e = ref.Run(im.Direct(), x, y, rot, k, &want);
                        // The outputs are compared only when the window is accepted (r == 1); for
                        // a rejected one the return codes alone must match.
                        mismatches += (r != e || (r == 1 && mine != want)) ? 1 : 0;
                        // A rejection's code is negated into a depth, so -3 counts as 3, and an
                        // accepted window counts as all of the table's stages.
                        deepest = std::max(deepest, r == 1 ? static_cast<int32_t>(t.stages.size()) : -r);
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << l.name;
        // If all windows returned 0, the two sides could agree without the later stages being
        // exercised.
        EXPECT_GE(deepest, 1) << l.name;
        // A base has one cascade under two names and is released once; a mirror goes before the
        // base cascade it was loaded with.
        if (c != b) {
            fpvf_ReleaseLUTHidCascade(nullptr, &c);
        }
        fpvf_ReleaseLUTHidCascade(nullptr, &b);
    }
}

} // namespace
