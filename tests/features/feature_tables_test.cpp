// The table library: round trips, validation and the built-in structures of both formats.
#include <gtest/gtest.h>

#include "feature_fixture.h"

namespace ft = feature_tables;

namespace {

// The layout's threeRects is spent on the first stumps in stage order, one extra rectangle each.
// The round trip compares written bytes instead of structs, so a field lost in reading shows up as
// a byte difference.
TEST(HaarTables, RoundTripAndBuiltinStructures) {
    for (const ft::HaarLayout& l : ft::HaarBuiltins()) {
        // A table of the built-in structure: the byte size, loaded size and rectangle mix follow.
        std::vector<int32_t> stumps = l.stumps;
        ft::HaarTable t = feature_fixture::RandomHaarTable(l.width, l.height, stumps, 9, 1000);
        int32_t threes = l.threeRects;
        for (ft::HaarStage& s : t.stages) {
            for (ft::HaarStump& st : s.stumps) {
                if (threes > 0) {
                    st.rects.push_back({3, 0, 0, 1, 1});
                    --threes;
                }
            }
        }
        const std::vector<uint8_t> bytes = ft::WriteHaarTable(t);
        EXPECT_EQ(bytes.size(), l.bytes) << l.name;
        EXPECT_EQ(ft::HaarLoadedSize(t), l.loadedSize) << l.name;
        EXPECT_EQ(ft::CheckHaarBuiltin(l.name, bytes.data(), bytes.size()), ft::Status::kOk) << l.name;
        ft::HaarTable back;
        ASSERT_EQ(ft::ReadHaarTable(bytes.data(), bytes.size(), &back), ft::Status::kOk);
        EXPECT_EQ(ft::WriteHaarTable(back), bytes);
        // The same bytes must pass under this one name for the nose layout alone, so the check has
        // to tell the layouts apart by structure, not just accept a well-formed table.
        EXPECT_EQ(ft::CheckHaarBuiltin("vfNoseModel", bytes.data(), bytes.size()) == ft::Status::kOk,
                  std::string(l.name) == "vfNoseModel");
    }
}

// Each case changes one thing in a valid table, so the status can come from that fault alone. The
// cut case writes back the byte already there and only shortens the size. In the size word case
// the loaded size of 160 + 24 * 2 + 144 * 5 = 928 becomes 929.
TEST(HaarTables, ValidatorNamesTheFault) {
    const ft::HaarTable t = feature_fixture::RandomHaarTable(18, 13, {2, 3}, 4);
    const std::vector<uint8_t> good = ft::WriteHaarTable(t);
    ASSERT_EQ(ft::ValidateHaarTable(good.data(), good.size()), ft::Status::kOk);
    struct Case {
        const char* what;
        size_t size;
        size_t at;
        uint8_t value;
        ft::Status want;
    } cases[] = {
        {"cut", good.size() - 3, 0, good[0], ft::Status::kTruncated},
        {"size word", good.size(), 0, static_cast<uint8_t>(good[0] + 1), ft::Status::kSizeWord},
        {"window", good.size(), 5, 2, ft::Status::kBadHeader},
        {"rect count", good.size(), 7 + 12 + 23, 4, ft::Status::kBadRecord},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        b[c.at] = c.value;
        EXPECT_EQ(ft::ValidateHaarTable(b.data(), c.size), c.want) << c.what;
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_EQ(ft::ValidateHaarTable(longer.data(), longer.size()), ft::Status::kTrailingBytes);
    // The writer applies the rules too: a stump with a single rectangle yields no bytes and sets
    // the status, which starts as kOk so that an unset one would fail.
    ft::HaarTable bad = t;
    bad.stages[0].stumps[0].rects.resize(1);
    ft::Status s = ft::Status::kOk;
    EXPECT_TRUE(ft::WriteHaarTable(bad, &s).empty());
    EXPECT_EQ(s, ft::Status::kBadRecord);
}

// Table entries fall in -1000 to 1000 for the non-negative seeds used here: bin 1 with seed 0
// gives 7919 % 2001 - 1000 = 916. Different seeds give different tables, which makes a reordering
// of weaks visible.
ft::EyeWeak Weak(int32_t kind, ft::EyeRect r1, ft::EyeRect r2, int32_t seed) {
    ft::EyeWeak w;
    w.kind = kind;
    w.r1 = r1;
    w.r2 = r2;
    if (kind == 5) w.r3 = {1, 1, 2, 2};
    for (int32_t b = 0; b < ft::kEyeBins; ++b) w.lut[b] = (b * 7919 + seed * 31) % 2001 - 1000;
    w.binOffset = 24572222;
    w.binFactor = 39913;
    return w;
}

TEST(EyeTables, BuiltinStructureWalksToItsByteSize) {
    const ft::EyeLayout& l = ft::EyeBuiltin();
    ft::EyeTable t;
    int32_t weaks = 0;
    for (int32_t s = 0; s < l.stages; ++s) {
        ft::EyeStage st;
        st.threshold = l.thresholds[static_cast<size_t>(s)];
        // Kinds in reverse order: the writer puts them in kind order.
        for (int32_t k = ft::kEyeKinds; k >= 1; --k) {
            for (int32_t i = 0; i < l.kinds[static_cast<size_t>(s)][static_cast<size_t>(k - 1)]; ++i) {
                // Kind 7 needs rectangles of unequal width, here 6 and 3, while kind 6 needs equal
                // ones, here 6 and 6. One shared r2 would make the writer refuse the table.
                const ft::EyeRect r2 = k == 7 ? ft::EyeRect{7, 9, 3, 6} : ft::EyeRect{7, 9, 6, 1};
                st.weaks.push_back(Weak(k, {7, 8, 6, 3}, r2, weaks++));
            }
        }
        t.stages.push_back(st);
    }
    EXPECT_EQ(weaks, 285);
    const std::vector<uint8_t> bytes = ft::WriteEyeTable(t);
    EXPECT_EQ(bytes.size(), 59740u);
    EXPECT_EQ(ft::CheckEyeBuiltin(bytes.data(), bytes.size()), ft::Status::kOk);
    ft::EyeTable back;
    ASSERT_EQ(ft::ReadEyeTable(bytes.data(), bytes.size(), &back), ft::Status::kOk);
    for (size_t i = 1; i < back.stages[0].weaks.size(); ++i) {
        EXPECT_LE(back.stages[0].weaks[i - 1].kind, back.stages[0].weaks[i].kind);
    }
    int32_t stored = 0;
    // The 16-byte header and 52-byte stage head come first, then two 4-byte rectangles and 192
    // bytes of bins. The offset follows them: 8192 - 24572222 = -24564030.
    memcpy(&stored, bytes.data() + 16 + 52 + 8 + 192, 4);
    EXPECT_EQ(stored, -24564030) << "bin offset stored as 8192 minus the one in use";
    // The table read back is already in kind order, so equal bytes also require the writer to keep
    // weaks of the same kind in their given order.
    EXPECT_EQ(ft::WriteEyeTable(back), bytes);
}

TEST(EyeTables, ValidatorNamesTheFault) {
    ft::EyeTable t;
    ft::EyeStage st;
    st.threshold = -5;
    st.weaks = {Weak(1, {0, 0, 4, 4}, {0, 0, 4, 4}, 1), Weak(6, {0, 0, 4, 4}, {8, 0, 4, 4}, 2)};
    t.stages = {st};
    const std::vector<uint8_t> good = ft::WriteEyeTable(t);
    ASSERT_EQ(ft::ValidateEyeTable(good.data(), good.size()), ft::Status::kOk);
    EXPECT_EQ(ft::ValidateEyeTable(good.data(), good.size() - 1), ft::Status::kTruncated);
    std::vector<uint8_t> counts = good;
    counts[16] = 3;  // weak count no longer the sum of the kind counts
    EXPECT_EQ(ft::ValidateEyeTable(counts.data(), counts.size()), ft::Status::kBadRecord);
    std::vector<uint8_t> widths = good;
    // A kind 1 record takes 208 bytes, so this is the width of the second weak's first rectangle.
    // It goes from 4 to 5 while the other rectangle stays 4 wide.
    widths[16 + 52 + 208 + 2] = 5;  // kind 6 with unequal widths
    EXPECT_EQ(ft::ValidateEyeTable(widths.data(), widths.size()), ft::Status::kBadKindGeometry);
    ft::EyeTable bad = t;
    bad.stages[0].weaks[0] = Weak(7, {0, 0, 4, 2}, {0, 0, 4, 2}, 3);  // kind 7 with equal widths
    ft::Status s = ft::Status::kOk;
    EXPECT_TRUE(ft::WriteEyeTable(bad, &s).empty());
    EXPECT_EQ(s, ft::Status::kBadKindGeometry);
    // Kind 1 accepts equal widths, as the valid table above shows, so only the position can fail:
    // the rectangle starts at x 18 and ends at 22.
    bad.stages[0].weaks[0] = Weak(1, {18, 0, 4, 2}, {0, 0, 4, 2}, 3);
    EXPECT_TRUE(ft::WriteEyeTable(bad, &s).empty());
    EXPECT_EQ(s, ft::Status::kBadRect);
}

}  // namespace
