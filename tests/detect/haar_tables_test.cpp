// Haar-LUT table library: writer and reader, validator, built-in structures, mirror derivation and check.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "haar_tables.h"

namespace ht = haar_tables;

namespace {

// Builds a feature whose offset, scale and LUT entries all follow from the kind, so a test can
// tell which record a value came from and whether its sign was turned. Kind 3 gets offset 3000,
// scale 3003 and ht::kBins entries of 3. The box d stays empty unless it is given, as it is for
// kind 5 here.
ht::Feature Feat(int32_t kind, ht::Box a, ht::Box b, ht::Box d = ht::Box{}) {
    ht::Feature f;
    f.kind = kind;
    f.a = a;
    f.b = b;
    f.d = d;
    f.offset = 1000 * kind;
    f.scale = 3000 + kind;
    f.lut.assign(ht::kBins, static_cast<int16_t>(kind));
    return f;
}

TEST(HaarTables, BuiltinFixturesHaveTheBindingStructure) {
    for (int i = 0; i < ht::kBuiltinCount; ++i) {
        const ht::BuiltinLayout& l = ht::Layout(static_cast<ht::Builtin>(i));
        const std::vector<uint8_t> bytes = ht::MakeFixtureBytes(l.id, 5);
        EXPECT_EQ(bytes.size(), l.bytes) << l.name;
        EXPECT_EQ(ht::ValidateBuiltin(bytes.data(), bytes.size(), l.id), ht::Status::kOk) << l.name;
        ht::Table back;
        ASSERT_EQ(ht::ReadTable(bytes.data(), bytes.size(), l.kind, &back), ht::Status::kOk);
        // Writing back what was just read must give the same bytes, which also catches a field
        // that the reader drops without reporting an error.
        EXPECT_EQ(ht::WriteTable(back, l.kind), bytes) << l.name;
        // The same bytes are not another built-in's structure.
        const ht::Builtin other = static_cast<ht::Builtin>((i + 1) % ht::kBuiltinCount);
        // The modulo leads from the last id back to the first, so each structure is also tried
        // once under a wrong id.
        EXPECT_NE(ht::ValidateBuiltin(bytes.data(), bytes.size(), other), ht::Status::kOk) << l.name;
    }
}

TEST(HaarTables, MirrorFixturesEqualTheMirrorDerivedFromTheirBase) {
    for (ht::Builtin id : {ht::Builtin::kYawN60, ht::Builtin::kRollN30}) {
        const ht::BuiltinLayout& l = ht::Layout(id);
        const std::vector<uint8_t> base = ht::MakeFixtureBytes(l.base, 8);
        // Base and mirror fixtures must be made with the same seed, or their contents would not
        // correspond.
        const std::vector<uint8_t> mirror = ht::MakeFixtureBytes(id, 8);
        std::vector<uint8_t> derived;
        ASSERT_EQ(ht::DeriveMirror(base.data(), base.size(), &derived), ht::Status::kOk);
        EXPECT_EQ(derived, mirror);
        EXPECT_EQ(ht::ValidateMirror(mirror.data(), mirror.size(), base.data(), base.size()), ht::Status::kOk);
        // Another seed's base is not its base.
        const std::vector<uint8_t> otherBase = ht::MakeFixtureBytes(l.base, 9);
        EXPECT_EQ(ht::ValidateMirror(mirror.data(), mirror.size(), otherBase.data(), otherBase.size()),
                  ht::Status::kNotMirror);
        // A changed threshold or LUT entry of the mirror is caught.
        std::vector<uint8_t> changed = mirror;
        // Each change flips one bit and keeps the size, so the refusal has to come from the
        // comparison with the base and not from a length check.
        changed[16 + 48] ^= 1;
        EXPECT_EQ(ht::ValidateMirror(changed.data(), changed.size(), base.data(), base.size()), ht::Status::kNotMirror);
        changed = mirror;
        changed.back() ^= 1;
        EXPECT_EQ(ht::ValidateMirror(changed.data(), changed.size(), base.data(), base.size()), ht::Status::kNotMirror);
    }
}

TEST(HaarTables, MirrorRulesPerKind) {
    ht::Table t;
    ht::Stage s;
    s.features = {Feat(1, {2, 3, 6, 4}, {2, 3, 3, 4}), Feat(3, {1, 1, 9, 2}, {4, 1, 3, 2}),
                  Feat(5, {0, 0, 4, 6}, {0, 0, 2, 3}, {2, 3, 2, 3}), Feat(7, {3, 2, 2, 5}, {5, 7, 5, 2})};
    t.stages = {s};
    const ht::Table m = ht::MirrorOf(t);
    const ht::Feature& k1 = m.stages[0].features[0];
    // A box is mirrored in the 20-wide window as x' = 20 - x - width, here 20 - 2 - 6 = 12.
    EXPECT_EQ(k1.a.x, 12);
    // A plain reflection would put B at 20 - 2 - 3 = 15, the right half, which kind 1 does not
    // allow. B stays on the left half and the signs of offset and scale are turned instead.
    EXPECT_EQ(k1.b.x, 12); // the left half of the mirrored rectangle
    EXPECT_EQ(k1.b.w, 3);
    EXPECT_EQ(k1.offset, -1000);
    EXPECT_EQ(k1.scale, -3001);
    EXPECT_EQ(k1.lut.size(), 48u);
    const ht::Feature& k3 = m.stages[0].features[1];
    EXPECT_EQ(k3.a.x, 10);
    // The middle third is still the middle third after mirroring (20 - 4 - 3 = 13), so offset and
    // scale keep their signs.
    EXPECT_EQ(k3.b.x, 13);
    EXPECT_EQ(k3.offset, 3000);
    EXPECT_EQ(k3.scale, 3003);
    EXPECT_TRUE(k3.lut.empty());
    const ht::Feature& k5 = m.stages[0].features[2];
    // Reflection moves the diagonal pair B and D to the top right and bottom left. The mirror
    // keeps them top left (16) and bottom right (18), which is the other diagonal, so the offset
    // changes sign.
    EXPECT_EQ(k5.a.x, 16);
    EXPECT_EQ(k5.b.x, 16);
    EXPECT_EQ(k5.d.x, 18);
    EXPECT_EQ(k5.offset, -5000);
    const ht::Feature& k7 = m.stages[0].features[3];
    EXPECT_EQ(k7.a.x, 15);
    // B spans columns 10 to 14 and A starts at 15. In the base it was the other way round: A ended
    // at column 5, where B began.
    EXPECT_EQ(k7.b.x, 10); // now touching the left edge
    EXPECT_TRUE(ht::FeatureShapeOk(k7, 20, 20));
    // The mirror holds no LUT block 2.
    EXPECT_EQ(ht::TableBytes(t, ht::Kind::kBase) - ht::TableBytes(m, ht::Kind::kMirror), 2u * 96u);
}

TEST(HaarTables, ValidatorRefusesShapesTheirKindDoesNotHave) {
    struct Case {
        ht::Feature f;
        bool ok;
    } cases[] = {
        {Feat(1, {2, 2, 6, 4}, {2, 2, 3, 4}), true},
        {Feat(1, {2, 2, 6, 4}, {5, 2, 3, 4}), false},   // right half
        {Feat(1, {2, 2, 5, 4}, {2, 2, 2, 4}), false},   // odd width
        {Feat(2, {2, 2, 6, 4}, {2, 2, 6, 2}), true},
        {Feat(3, {2, 2, 9, 4}, {5, 2, 3, 4}), true},
        {Feat(3, {2, 2, 9, 4}, {2, 2, 3, 4}), false},   // not the middle third
        {Feat(4, {2, 2, 4, 9}, {2, 5, 4, 3}), true},
        {Feat(5, {2, 2, 4, 6}, {2, 2, 2, 3}, {4, 5, 2, 3}), true},
        {Feat(5, {2, 2, 4, 6}, {2, 2, 2, 3}, {4, 2, 2, 3}), false},
        {Feat(6, {2, 2, 3, 3}, {9, 2, 3, 3}), true},
        {Feat(6, {2, 2, 3, 3}, {9, 2, 3, 4}), false},   // sizes differ
        {Feat(7, {3, 2, 2, 5}, {5, 7, 5, 2}), true},
        {Feat(7, {3, 2, 2, 5}, {5, 6, 5, 2}), false},   // not directly below
        {Feat(8, {2, 2, 9, 4}, {8, 2, 3, 4}), true},
        {Feat(8, {2, 2, 9, 4}, {5, 2, 3, 4}), false},   // middle third
        {Feat(9, {2, 2, 4, 9}, {2, 2, 4, 3}), true},
        {Feat(10, {0, 0, 12, 18}, {0, 0, 3, 18}), true},
        {Feat(10, {0, 0, 12, 18}, {9, 0, 3, 18}), true},
        {Feat(10, {0, 0, 12, 18}, {3, 0, 3, 18}), false},
        {Feat(11, {0, 0, 4, 16}, {0, 12, 4, 4}), true},
        {Feat(2, {15, 2, 6, 4}, {15, 2, 6, 2}), false}, // leaves the window
    };
    for (const Case& c : cases) {
        ht::Table t;
        ht::Stage s;
        s.features = {c.f};
        t.stages = {s};
        // The writer accepts boxes that break the rules of their kind, so the refusal is left to
        // the validator, which is under test.
        const std::vector<uint8_t> bytes = ht::WriteTable(t, ht::Kind::kBase);
        ASSERT_FALSE(bytes.empty());
        // The test compares acceptance and not the exact status, so it does not fix which error a
        // wrong shape gives.
        EXPECT_EQ(ht::ValidateTable(bytes.data(), bytes.size(), ht::Kind::kBase) == ht::Status::kOk, c.ok)
            << "kind " << c.f.kind << " B " << c.f.b.x << "," << c.f.b.y;
    }
}

TEST(HaarTables, ValidatorRefusesBrokenLayouts) {
    const std::vector<uint8_t> good = ht::MakeFixtureBytes(ht::Builtin::kFront, 2);
    // Overwrites one 32-bit word at a byte offset. The header takes 16 bytes, with the stage count
    // at 4 and a window side at 8, so offset 16 is the first word of the first stage.
    auto put = [](std::vector<uint8_t>* b, size_t at, int32_t v) { memcpy(b->data() + at, &v, 4); };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>*)> change;
        ht::Status want;
    } cases[] = {
        {"truncated", [](std::vector<uint8_t>* b) { b->pop_back(); }, ht::Status::kTruncated},
        {"trailing byte", [](std::vector<uint8_t>* b) { b->push_back(0); }, ht::Status::kTrailingBytes},
        {"counts", [&](std::vector<uint8_t>* b) { put(b, 16, 4); }, ht::Status::kBadCounts},
        {"no stages", [&](std::vector<uint8_t>* b) { put(b, 4, 0); }, ht::Status::kBadHeader},
        {"not square", [&](std::vector<uint8_t>* b) { put(b, 8, 24); }, ht::Status::kBadHeader},
    };
    for (const Case& c : cases) {
        // Each case starts from a new copy, so one fault cannot hide another.
        std::vector<uint8_t> bad = good;
        c.change(&bad);
        EXPECT_EQ(ht::ValidateTable(bad.data(), bad.size(), ht::Kind::kBase), c.want) << c.what;
    }
    // A base is not a mirror: its LUT block 2 is read as the next stage.
    EXPECT_NE(ht::ValidateTable(good.data(), good.size(), ht::Kind::kMirror), ht::Status::kOk);
    // Unsorted features or short LUTs are refused by the writer.
    ht::Table t;
    ht::Stage s;
    s.features = {Feat(2, {2, 2, 6, 4}, {2, 2, 6, 2}), Feat(1, {2, 2, 6, 4}, {2, 2, 3, 4})};
    t.stages = {s};
    // Starts as kOk so that the check below proves the writer itself reported the error.
    ht::Status st = ht::Status::kOk;
    EXPECT_TRUE(ht::WriteTable(t, ht::Kind::kBase, &st).empty());
    EXPECT_EQ(st, ht::Status::kBadRecord);
}

} // namespace
