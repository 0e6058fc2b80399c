// The table library: layouts of the built-in tables, writer, validator, mirror derivation.
#include <gtest/gtest.h>

#include <algorithm>

#include "sparse_tables.h"

namespace st = sparse_tables;

namespace {

// Builds synthetic tables from a built-in layout and a seed, then sends them through the writer,
// reader, validators and mirror derivation. Bytes are the common currency: a table is written, the
// bytes are validated or read back, and the result is compared with the source. A base table and a
// mirror table are different kinds, and the reader, writer and plain validator must be told which
// one they handle. Structure is checked apart from size, since tables of equal length can still
// differ.
TEST(SparseTables, BuiltinLayoutsAddUp) {
    struct Case {
        st::Builtin id;
        size_t bytes;
        int32_t stages;
        int32_t features;
        // The byte counts fit 16 + 24 per stage + 4 per word, plus 104 per feature in a base
        // table. For kYawN60 that is 16 + 312 + 6216 = 6544, and kYaw60 adds 636 * 104 = 66144 to
        // reach 72688.
        int32_t words;
    } cases[] = {
        {st::Builtin::kFrontal, 150684, 18, 1353, 2381}, {st::Builtin::kYaw60, 72688, 13, 636, 1554},
        {st::Builtin::kYawN60, 6544, 13, 636, 1554},     {st::Builtin::kRoll30, 79028, 13, 699, 1501},
        {st::Builtin::kRollN30, 6332, 13, 699, 1501},    {st::Builtin::kSmallFace, 66812, 12, 585, 1417},
    };
    for (const Case& c : cases) {
        const st::BuiltinLayout& l = st::Layout(c.id);
        int32_t n = 0;
        for (int32_t f : l.features) {
            n += f;
        }
        EXPECT_EQ(l.bytes, c.bytes) << l.name;
        EXPECT_EQ(static_cast<int32_t>(l.features.size()), c.stages) << l.name;
        EXPECT_EQ(n, c.features) << l.name;
        EXPECT_EQ(l.words, c.words) << l.name;
        const std::vector<uint8_t> bytes = st::MakeFixtureBytes(c.id, 1);
        EXPECT_EQ(bytes.size(), c.bytes) << l.name;
        EXPECT_EQ(st::ValidateBuiltin(bytes.data(), bytes.size(), c.id), st::Status::kOk) << l.name;
    }
    // Same size and features per stage, but the frontal first stage's kinds differ (10 point words still).
    st::Table front = st::MakeFixture(st::Builtin::kFrontal, 1);
    const int32_t kinds[4] = {0, 0, 2, 1};
    std::copy(kinds, kinds + 4, front.stages[0].count);
    const std::vector<uint8_t> other = st::WriteTable(front, st::Kind::kBase);
    // Equal length is asserted first, so the refusal that follows can come only from the structure
    // and not from the size.
    ASSERT_EQ(other.size(), st::Layout(st::Builtin::kFrontal).bytes);
    EXPECT_EQ(st::ValidateBuiltin(other.data(), other.size(), st::Builtin::kFrontal), st::Status::kWrongStructure);
    // Sizes match but the structure is another table's.
    const std::vector<uint8_t> yaw = st::MakeFixtureBytes(st::Builtin::kYaw60, 1);
    EXPECT_EQ(st::ValidateBuiltin(yaw.data(), yaw.size(), st::Builtin::kRoll30), st::Status::kWrongStructure);
}

TEST(SparseTables, WriteThenReadGivesTheSameTable) {
    const st::Table t = st::MakeFixture(st::Builtin::kSmallFace, 4);
    const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase);
    EXPECT_EQ(bytes.size(), st::TableBytes(t, st::Kind::kBase));
    st::Table back;
    ASSERT_EQ(st::ReadTable(bytes.data(), bytes.size(), st::Kind::kBase, &back), st::Status::kOk);
    // Comparing the rewritten bytes covers the whole table; the stage 3 checks below show that the
    // fields themselves were read back, too.
    EXPECT_EQ(st::WriteTable(back, st::Kind::kBase), bytes);
    ASSERT_EQ(back.stages.size(), t.stages.size());
    EXPECT_EQ(back.stages[3].codes, t.stages[3].codes);
    EXPECT_EQ(back.stages[3].responses, t.stages[3].responses);
    EXPECT_EQ(back.stages[3].threshold, t.stages[3].threshold);
}

TEST(SparseTables, WriterRefusesStagesWhoseVectorsDoNotMatch) {
    st::Table t = st::MakeFixture(st::Builtin::kYaw60, 2);
    // One code fewer leaves stage 1's vector shorter than its counts call for.
    t.stages[1].codes.pop_back();
    // Starts as kOk, so the kBadRecord expected below must have been stored by the writer.
    st::Status status = st::Status::kOk;
    EXPECT_TRUE(st::WriteTable(t, st::Kind::kBase, &status).empty());
    EXPECT_EQ(status, st::Status::kBadRecord);
}

TEST(SparseTables, ValidatorNamesTheFault) {
    const std::vector<uint8_t> good = st::MakeFixtureBytes(st::Builtin::kRoll30, 3);
    struct Case {
        size_t newSize;
        st::Status status;
    } cases[] = {{good.size() - 1, st::Status::kTruncated}, {good.size() + 4, st::Status::kTrailingBytes}, {8, st::Status::kTruncated}};
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        // Resizing cuts the tail or pads it with zeros. Four extra zero bytes must be reported as
        // trailing, not taken for the start of another stage.
        b.resize(c.newSize, 0);
        EXPECT_EQ(st::ValidateTable(b.data(), b.size(), st::Kind::kBase), c.status) << c.newSize;
    }
    std::vector<uint8_t> b = good;
    b[16] ^= 1; // stage 0's n
    EXPECT_EQ(st::ValidateTable(b.data(), b.size(), st::Kind::kBase), st::Status::kBadCounts);
}

TEST(SparseTables, MirrorFlipsEveryPointAndDropsTheLuts) {
    const std::vector<uint8_t> base = st::MakeFixtureBytes(st::Builtin::kYaw60, 5);
    std::vector<uint8_t> mirror;
    ASSERT_EQ(st::DeriveMirror(base.data(), base.size(), &mirror), st::Status::kOk);
    EXPECT_EQ(mirror.size(), st::Layout(st::Builtin::kYawN60).bytes);
    EXPECT_EQ(st::ValidateBuiltin(mirror.data(), mirror.size(), st::Builtin::kYawN60), st::Status::kOk);
    st::Table b, m;
    // Each side is read with its own kind, because the mirror's bytes leave out the parts that
    // only a base table stores.
    st::ReadTable(base.data(), base.size(), st::Kind::kBase, &b);
    st::ReadTable(mirror.data(), mirror.size(), st::Kind::kMirror, &m);
    EXPECT_EQ(m.tag, b.tag);
    for (size_t i = 0; i < b.stages.size(); ++i) {
        EXPECT_EQ(m.stages[i].threshold, b.stages[i].threshold);
        for (size_t j = 0; j < b.stages[i].codes.size(); ++j) {
            const uint16_t c = b.stages[i].codes[j];
            const int32_t L = c >> 10;
            // A code holds x in bits 0 to 4, y in bits 5 to 9 and the level L above them. A square
            // is 2^L wide in a 20-pixel window, so its left edge moves to 20 - 2^L - x. With x = 3
            // and L = 2 it covers columns 3 to 6 and lands at 13, covering 13 to 16.
            ASSERT_EQ(m.stages[i].codes[j], st::PointCode(20 - (1 << L) - (c & 31), (c >> 5) & 31, L));
        }
    }
    // Mirroring twice gives the base's points back.
    st::Table twice = m;
    // The mirror was read without these three members, and writing it as a base table needs them,
    // so they are borrowed from the original. They don't affect the points compared at the end.
    for (size_t i = 0; i < twice.stages.size(); ++i) {
        twice.stages[i].quantOffset = b.stages[i].quantOffset;
        twice.stages[i].quantScale = b.stages[i].quantScale;
        twice.stages[i].responses = b.stages[i].responses;
    }
    std::vector<uint8_t> again;
    const std::vector<uint8_t> mb = st::WriteTable(twice, st::Kind::kBase);
    st::DeriveMirror(mb.data(), mb.size(), &again);
    st::Table back;
    st::ReadTable(again.data(), again.size(), st::Kind::kMirror, &back);
    // The flip undoes itself: 20 - 2^L - (20 - 2^L - x) = x.
    EXPECT_EQ(back.stages[4].codes, b.stages[4].codes);
}

} // namespace
