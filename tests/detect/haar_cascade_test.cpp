// Haar-LUT cascade: loading, feature rectangles, set-up, binding, the 32-bit and 16-bit evaluations.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>

#include "haar_fixture.h"
#include "pool_probe.h"

using namespace pexlin_detect;
using namespace haar_fixture;
namespace ht = haar_tables;

namespace {

// Overwrites four bytes in the machine's own byte order. There is no bounds check, so the caller
// must keep at + 4 within the buffer; the malformed-table cases below use it on full-length
// copies.
void PutWord(std::vector<uint8_t>* b, size_t at, int32_t v) { memcpy(b->data() + at, &v, 4); }

// Builds a feature whose zero response lands in the middle bin. The shift 35 is 14 + 21, the two
// fixed-point divisions of the bin formula: offset becomes -41231686, t rounds to 2517, and 20000
// * 2517 / 2^21 is about 24.004, so bin 24. LUT entries climb by 10 from -200 to 270, which gives
// that bin the value 40.
ht::Feature MakeFeature(int32_t kind, ht::Box a, ht::Box b, ht::Box d = ht::Box{}) {
    ht::Feature f;
    f.kind = kind;
    f.a = a;
    f.b = b;
    f.d = d;
    f.scale = 20000;
    f.offset = -static_cast<int32_t>((int64_t{24} << 35) / f.scale);
    for (int32_t i = 0; i < ht::kBins; ++i) {
        f.lut.push_back(static_cast<int16_t>(10 * i - 200));
    }
    return f;
}

// One feature of every kind in each of three stages, random LUTs, thresholds low enough that most
// windows reach the last stage.
ht::Table AllKindsTable(uint32_t seed) {
    // The fixture supplies rectangles and LUTs that already fit the format; the loops below only
    // pick among them. The table and the picks both come from the seed, so a seed names one
    // reproducible cascade.
    const ht::Table fixture = ht::MakeFixture(ht::Builtin::kFront, seed);
    ht::Table t;
    std::mt19937 rng(seed);
    for (int32_t s = 0; s < 3; ++s) {
        ht::Stage st;
        for (int32_t kind = 1; kind <= ht::kKinds; ++kind) {
            for (const ht::Stage& fs : fixture.stages) {
                bool found = false;
                for (const ht::Feature& f : fs.features) {
                    // The kind test comes first, so a random number is drawn just for features of
                    // the wanted kind, each taken with a chance of one in three. The two breaks
                    // then leave at most one feature per kind in a stage and keep the stage's
                    // features in ascending kind order.
                    if (f.kind == kind && rng() % 3 == 0) {
                        st.features.push_back(f);
                        found = true;
                        break;
                    }
                }
                if (found) {
                    break;
                }
            }
        }
        // Gives a threshold from -3999 to -2000.
        st.threshold = -2000 - static_cast<int32_t>(rng() % 2000);
        t.stages.push_back(st);
    }
    return t;
}

// Loads the built-in layouts in index order, because a mirror needs its base cascade already in
// loaded[]. Besides the counts, it checks that the loader's LUT pointers run exactly to the end of
// the input. They point into the caller's bytes, so the tables must outlive the cascades.
TEST(HaarLoad, ConsumesEveryBuiltinStructureExactly) {
    std::vector<std::vector<uint8_t>> tables(ht::kBuiltinCount);
    LUTHidCascade* loaded[ht::kBuiltinCount] = {};
    for (int i = 0; i < ht::kBuiltinCount; ++i) {
        const ht::BuiltinLayout& layout = ht::Layout(static_cast<ht::Builtin>(i));
        tables[i] = ht::MakeFixtureBytes(layout.id, 3);
        ASSERT_EQ(tables[i].size(), layout.bytes) << layout.name;
        const LUTHidCascade* base = layout.kind == ht::Kind::kMirror ? loaded[static_cast<int>(layout.base)] : nullptr;
        loaded[i] = Load(tables[i], base);
        ASSERT_NE(loaded[i], nullptr) << layout.name;
        ASSERT_EQ(loaded[i]->stageCount, static_cast<int32_t>(layout.features.size()));
        for (int32_t s = 0; s < loaded[i]->stageCount; ++s) {
            EXPECT_EQ(loaded[i]->stages[s].n, layout.features[static_cast<size_t>(s)]);
        }
        // The last stage's last LUT ends where the table ends.
        const HaarStage& last = loaded[i]->stages[loaded[i]->stageCount - 1];
        // A LUT is 48 int16 values, or 96 bytes. lut1 holds the k[0] + k[4] tables and lut2 the
        // remaining ones. A mirror's bytes carry just the lut1 group, so its table ends there,
        // while a base table ends after lut2.
        const uint8_t* end = layout.kind == ht::Kind::kMirror ? last.lut1 + 96 * (last.k[0] + last.k[4])
                                                              : last.lut2 + 96 * (last.n - last.k[0] - last.k[4]);
        EXPECT_EQ(end, tables[i].data() + tables[i].size()) << layout.name;
    }
    // Entries 2 and 4 are mirrors of the entries just before them. A mirror borrows lut2 from its
    // base by pointer and brings its own lut1, so the base's table bytes must stay alive as long
    // as the mirror is used.
    for (int i : {2, 4}) {
        const LUTHidCascade* base = loaded[i - 1];
        for (int32_t s = 0; s < base->stageCount; ++s) {
            EXPECT_EQ(loaded[i]->stages[s].lut2, base->stages[s].lut2);
            EXPECT_NE(loaded[i]->stages[s].lut1, base->stages[s].lut1);
            EXPECT_EQ(loaded[i]->stages[s].threshold, base->stages[s].threshold);
        }
    }
    // The loop variable is a reference to the pointer because release takes its address and sets
    // the caller's handle to null.
    for (LUTHidCascade*& c : loaded) {
        fpvf_ReleaseLUTHidCascade(nullptr, &c);
    }
}

TEST(HaarLoad, AreasLargestScaleFirst) {
    const std::vector<uint8_t> bytes = ht::WriteTable(AllKindsTable(1), ht::Kind::kBase);
    LUTHidCascade* c5 = Load(bytes, nullptr, 5);
    LUTHidCascade* c1 = Load(bytes, nullptr, 1);
    ASSERT_NE(c5, nullptr);
    ASSERT_NE(c1, nullptr);
    // These are squares of the scaled window interior, 18 pixels wide at the base scale: 37, 31,
    // 26, 22 and 18 squared. Index 0 is the largest scale, so a cascade loaded with a single scale
    // has the base area, 324, at index 0.
    const int32_t want[5] = {1369, 961, 676, 484, 324};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(c5->areas[k], want[k]);
    }
    EXPECT_EQ(c1->areas[0], 324);
    fpvf_ReleaseLUTHidCascade(nullptr, &c5);
    fpvf_ReleaseLUTHidCascade(nullptr, &c1);
}

// Starts from a small table that loads, then damages one property per case and expects null. The
// same good table serves as base for the mirror checks at the end, so its cascade stays loaded
// until then.
TEST(HaarLoad, RefusesMalformedTablesWithoutReadingPastThem) {
    ht::Table t;
    ht::Stage s0;
    s0.features = {MakeFeature(1, {2, 2, 4, 6}, {2, 2, 2, 6}), MakeFeature(5, {4, 4, 6, 8}, {4, 4, 3, 4}, {7, 8, 3, 4}),
                   MakeFeature(6, {1, 1, 3, 3}, {8, 1, 3, 3})};
    ht::Stage s1;
    s1.features = {MakeFeature(2, {0, 0, 5, 4}, {0, 0, 5, 2})};
    t.stages = {s0, s1};
    const std::vector<uint8_t> good = ht::WriteTable(t, ht::Kind::kBase);
    ASSERT_EQ(good.size(), ht::TableBytes(t, ht::Kind::kBase));
    LUTHidCascade* ok = Load(good);
    ASSERT_NE(ok, nullptr);
    // Byte offsets in the written table: a 16-byte header, then a 52-byte stage record, then the
    // stage's features.
    const size_t feature0 = 16 + 52;
    // Skips stage 0 to reach the second stage record at byte 408. The features take 16, 20 and 16
    // bytes, the kind-5 one being longer by its third rectangle word, and three 96-byte LUTs
    // follow them. Changing the features of s0 means changing this sum.
    const size_t stage1 = 16 + 52 + 16 + 20 + 16 + 3 * 96;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>*)> change;
    } cases[] = {
        {"truncated by one byte", [](std::vector<uint8_t>* b) { b->pop_back(); }},
        {"truncated in a stage record", [&](std::vector<uint8_t>* b) { b->resize(stage1 + 30); }},
        {"header only", [](std::vector<uint8_t>* b) { b->resize(16); }},
        {"shorter than a header", [](std::vector<uint8_t>* b) { b->resize(12); }},
        {"trailing byte", [](std::vector<uint8_t>* b) { b->push_back(0); }},
        {"n differs from the counts", [](std::vector<uint8_t>* b) { PutWord(b, 16, 4); }},
        {"negative count", [&](std::vector<uint8_t>* b) { PutWord(b, stage1 + 12, -1); }},
        {"huge count", [&](std::vector<uint8_t>* b) { PutWord(b, stage1 + 8, 0x3fffffff); }},
        {"stage count too large", [](std::vector<uint8_t>* b) { PutWord(b, 4, 3); }},
        {"no stage", [](std::vector<uint8_t>* b) { PutWord(b, 4, 0); }},
        {"window not square", [](std::vector<uint8_t>* b) { PutWord(b, 12, 24); }},
        {"window too large for the packed words", [](std::vector<uint8_t>* b) {
             // Both sides change together so that the square-window rule still holds and the size
             // limit alone has to refuse the table. Packed words have five-bit fields, which end
             // at 31.
             PutWord(b, 8, 40);
             PutWord(b, 12, 40);
         }},
        {"rectangle past the right edge", [&](std::vector<uint8_t>* b) { (*b)[feature0] = 17; }},
        {"empty rectangle", [&](std::vector<uint8_t>* b) { (*b)[feature0 + 6] = 0; }},
        {"kind-5 third word outside", [&](std::vector<uint8_t>* b) { (*b)[feature0 + 16 + 9] = 19; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.change(&bad);
        // An exact-size copy, so that any read past its end is seen by the address sanitizer.
        std::vector<uint8_t> exact(bad.begin(), bad.end());
        EXPECT_EQ(Load(exact), nullptr) << c.what;
    }
    // A mirror whose kind counts differ from its base's.
    ht::Table other = t;
    // Swaps the kind-2 feature of stage 1 for a kind-4 one. The number of features stays the same
    // and just the split by kind differs, so comparing totals would not catch it.
    other.stages[1].features[0] = MakeFeature(4, {0, 0, 5, 6}, {0, 2, 5, 2});
    const std::vector<uint8_t> mirror = ht::WriteTable(ht::MirrorOf(other), ht::Kind::kMirror);
    EXPECT_EQ(Load(mirror, ok), nullptr);
    std::vector<uint8_t> goodMirror;
    // The counterpart to the refusal above: a mirror derived from the good bytes loads against the
    // same base, which shows that the mismatch caused the null and not mirror loading as such.
    ASSERT_EQ(ht::DeriveMirror(good.data(), good.size(), &goodMirror), ht::Status::kOk);
    LUTHidCascade* m = Load(goodMirror, ok);
    EXPECT_NE(m, nullptr);
    fpvf_ReleaseLUTHidCascade(nullptr, &m);
    fpvf_ReleaseLUTHidCascade(nullptr, &ok);
}

// Compares a probe of the pool taken before loading with one taken afterwards, once for a normal
// load and release and once for loads that fail part-way. Equal probes mean the loader gave back
// what it had taken.
TEST(HaarLoad, GivesBackEverythingOnReleaseAndWhenMemoryRunsOut) {
    const std::vector<uint8_t> bytes = ht::MakeFixtureBytes(ht::Builtin::kRoll30, 2);
    std::vector<uint8_t> arena(1 << 21);
    MMemMgr mgr = MMemMgrCreate(arena.data(), static_cast<uint32_t>(arena.size()));
    const auto empty = pexlin_test::ProbePool(mgr);
    LUTHidCascade* c = Load(bytes, nullptr, 5, mgr);
    ASSERT_NE(c, nullptr);
    fpvf_ReleaseLUTHidCascade(mgr, &c);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(pexlin_test::ProbePool(mgr), empty);
    // Pools too small at every step of the loader.
    for (uint32_t size : {600u, 2000u, 8000u, 20000u, 60000u, 150000u}) {
        std::vector<uint8_t> small(size);
        MMemMgr tight = MMemMgrCreate(small.data(), size);
        // A pool may be too small to hold even its own manager; such a size says nothing about the
        // loader and is passed over.
        if (tight == nullptr) {
            continue;
        }
        const auto tightEmpty = pexlin_test::ProbePool(tight);
        EXPECT_EQ(Load(bytes, nullptr, 5, tight), nullptr) << size;
        EXPECT_EQ(pexlin_test::ProbePool(tight), tightEmpty) << size;
    }
}

// ---- Rectangles ------------------------------------------------------------------------------------

struct RectCase {
    // Expected output for one rotation: first is compared with r[0] and second with r[1],
    // including the weight.
    int32_t rotation;
    HaarRect first, second;
};

TEST(HaarRects, KindOneFeatureAtTheLargestScaleInEveryRotation) {
    // At scale 2123/1024 the corner (9, 5) becomes 18.7 and 10.4, rounded to (19, 10), and the 1
    // by 6 block becomes 2 by 12. The second block starts where the first ends, at 19 + 2 = 21.
    const HaarGeometry g{ht::PackBox({9, 5, 2, 6}), ht::PackBox({9, 5, 1, 6}), 0};
    const double s0 = HaarScale(5, 0);
    ASSERT_EQ(HaarScaleI(s0), 2123);
    ASSERT_EQ(HaarScaleSide(20, s0), 41);
    // With S = 41, rotation 2 takes the old top as left and S - left - width as top: 41 - 19 - 2 =
    // 20. Rotation 3 takes S - top - height as left: 41 - 10 - 12 = 19, with the old left as top.
    // Rotation 4 is the half turn and mirrors both axes, giving (20, 19).
    const RectCase cases[] = {
        {1, {19, 10, 2, 12, 1}, {21, 10, 2, 12, -1}},
        {2, {10, 20, 12, 2, 1}, {10, 18, 12, 2, -1}},
        {3, {19, 19, 12, 2, 1}, {19, 21, 12, 2, -1}},
        {4, {20, 19, 2, 12, 1}, {18, 19, 2, 12, -1}},
    };
    for (const RectCase& c : cases) {
        HaarRect r[4];
        ASSERT_EQ(HaarFeatureRects(1, g, 2123, 41, c.rotation, r), 2);
        for (int i = 0; i < 2; ++i) {
            const HaarRect& want = i == 0 ? c.first : c.second;
            EXPECT_EQ(r[i].left, want.left) << c.rotation << " " << i;
            EXPECT_EQ(r[i].top, want.top) << c.rotation << " " << i;
            EXPECT_EQ(r[i].width, want.width) << c.rotation << " " << i;
            EXPECT_EQ(r[i].height, want.height) << c.rotation << " " << i;
            EXPECT_EQ(r[i].weight, want.weight) << c.rotation << " " << i;
        }
    }
    HaarRect r[4];
    HaarFeatureRects(1, g, 1024, 20, 1, r);
    EXPECT_EQ(r[0].left, 9);
    EXPECT_EQ(r[0].width, 1);
    EXPECT_EQ(r[1].left, 10);
    EXPECT_EQ(r[1].height, 6);
}

TEST(HaarRects, ScaleLadderOfFiveScales) {
    // The numbers fit a ratio of 1.2 between neighbouring scales, but the two conversions round
    // differently. The fixed-point factor is cut down (1.44 * 1024 = 1474.56 gives 1474), while
    // the side goes to the nearest integer (20 * 1.728 = 34.56 gives 35).
    const int32_t I[5] = {2123, 1769, 1474, 1228, 1024};
    const int32_t S[5] = {41, 35, 29, 24, 20};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(HaarScaleI(HaarScale(5, k)), I[k]);
        EXPECT_EQ(HaarScaleSide(20, HaarScale(5, k)), S[k]);
    }
    EXPECT_EQ(HaarScale(1, 0), 1.0);
}

TEST(HaarRects, KindTenQuartersAndTheDirectEvaluatorsRectanglesAgree) {
    // The second box is a quarter of the first. The quarter goes to r[1] with weight 3 and the
    // remaining 9 columns to r[0] with weight -1, so on a flat image 3 * 3 * 18 and 9 * 18 cancel.
    const HaarGeometry g{ht::PackBox({0, 0, 12, 18}), ht::PackBox({0, 0, 3, 18}), 0};
    HaarRect r[4];
    ASSERT_EQ(HaarFeatureRects(10, g, 1024, 20, 1, r), 2);
    EXPECT_EQ(r[1].left, 0);
    EXPECT_EQ(r[1].width, 3);
    EXPECT_EQ(r[1].weight, 3);
    EXPECT_EQ(r[0].left, 3);
    EXPECT_EQ(r[0].width, 9);
    EXPECT_EQ(r[0].height, 18);
    EXPECT_EQ(r[0].weight, -1);
    // The engine's rectangles are the format's own, feature by feature, at every scale and rotation.
    const ht::Table t = ht::MakeFixture(ht::Builtin::kFront, 9);
    for (const ht::Stage& s : t.stages) {
        for (const ht::Feature& f : s.features) {
            const HaarGeometry fg{ht::PackBox(f.a), ht::PackBox(f.b), ht::PackBox(f.d)};
            for (int k = 0; k < 5; ++k) {
                const double sc = HaarScale(5, k);
                for (int rot = 1; rot <= 4; ++rot) {
                    HaarRect mine[4];
                    ht::Rect ref[4];
                    const int n = HaarFeatureRects(f.kind, fg, HaarScaleI(sc), HaarScaleSide(20, sc), rot, mine);
                    // The count is asserted before the rectangles are compared, since n also
                    // bounds how many entries of both arrays have been filled.
                    ASSERT_EQ(n, ht::ScaledRects(f, HaarScaleI(sc), HaarScaleSide(20, sc), rot, ref));
                    for (int i = 0; i < n; ++i) {
                        ASSERT_EQ(mine[i].left, ref[i].left);
                        ASSERT_EQ(mine[i].top, ref[i].top);
                        ASSERT_EQ(mine[i].width, ref[i].width);
                        ASSERT_EQ(mine[i].height, ref[i].height);
                        ASSERT_EQ(mine[i].weight, ref[i].weight);
                    }
                }
            }
        }
    }
}

TEST(HaarRects, RotationsTwoAndThreeMoveWhatStartsOutsideBackToZero) {
    // A kind-6 pair whose right rectangle ends at S + 1 at the largest scale.
    const HaarGeometry g{ht::PackBox({2, 2, 4, 2}), ht::PackBox({16, 2, 4, 2}), 0};
    HaarRect up[4];
    HaarFeatureRects(6, g, 2123, 41, 1, up);
    ASSERT_EQ(up[1].left + up[1].width, 42);
    HaarRect r2[4];
    HaarFeatureRects(6, g, 2123, 41, 2, r2);
    // The turned top would be 41 - 42 = -1. It is moved to 0 and the height keeps the full width
    // of the upright rectangle, so the rectangle is shifted and not clipped.
    EXPECT_EQ(r2[1].top, 0);
    EXPECT_EQ(r2[1].height, up[1].width);
    HaarRect r4[4];
    HaarFeatureRects(6, g, 2123, 41, 4, r4);
    // Rotation 4 reaches the same -1 on the left but keeps it. Such a window reads one column
    // before the integral, which is why the integral images carry a margin.
    EXPECT_EQ(r4[1].left, -1);
}

// ---- Set-up and binding ----------------------------------------------------------------------------

TEST(HaarSetUp, OffsetWordsOfTheKindOneFeature) {
    ht::Table t;
    ht::Stage s;
    s.features = {MakeFeature(1, {9, 5, 2, 6}, {9, 5, 1, 6})};
    t.stages = {s};
    const std::vector<uint8_t> bytes = ht::WriteTable(t, ht::Kind::kBase);
    LUTHidCascade* c = Load(bytes);
    ASSERT_NE(c, nullptr);
    HaarImages im(50, 50);
    ASSERT_EQ(im.SetUp(c), 0);
    // The pitch counts int32 elements, not bytes: 50 pixels plus the 3 extra columns of the
    // integral with its margin.
    const int32_t P = 53;
    ASSERT_EQ(c->pitch, P);
    // Rotation 1 at scale index 0: top-left (19, 10), blocks 2 across, 12 down.
    const int32_t* w = c->stages[0].offsets[0][0];
    EXPECT_EQ(w[0], 10 * P + 19);
    EXPECT_EQ(w[1], 2);
    EXPECT_EQ(w[2], 12 * P);
    // Rotation 2: the bottom-right corner (22, 22) stepped left and up.
    w = c->stages[0].offsets[1][0];
    // The first block is {10, 20, 12, 2} in this rotation, so its bottom-right corner is (10 + 12,
    // 20 + 2). Negative steps walk from there towards the second block, which lies above it.
    EXPECT_EQ(w[0], 22 * P + 22);
    EXPECT_EQ(w[1], -12);
    EXPECT_EQ(w[2], -2 * P);
    // Packed word at the base scale, rotation 1: corner (9, 5), 1 across, 6 down.
    const uint32_t p = (*c->stages[0].packed[0])[0];
    EXPECT_EQ(p & 31u, 9u);
    EXPECT_EQ((p >> 10) & 31u, 5u);
    EXPECT_EQ((p >> 20) & 31u, 1u);
    EXPECT_EQ((p >> 25) & 31u, 6u);
    fpvf_ReleaseLUTHidCascade(nullptr, &c);
}

TEST(HaarBind, InteriorAtScaleOneAndNothingForNonPositiveScales) {
    const std::vector<uint8_t> bytes = ht::WriteTable(AllKindsTable(2), ht::Kind::kBase);
    LUTHidCascade* c = Load(bytes);
    ASSERT_NE(c, nullptr);
    HaarImages im(50, 50);
    ASSERT_EQ(im.SetUp(c), 0);
    vfSetImagesForHaarClassifierCascade(c, 1.0);
    const int32_t* base = reinterpret_cast<const int32_t*>(im.integral.data);
    // The corners enclose the window without its outermost pixels: rows and columns 1 to 19 of the
    // integral span 18 by 18 pixels, the 324 found in areas for the base scale. The base pointer
    // is element (0, 0) of the integral, after the margin.
    EXPECT_EQ(c->intCorners[0], base + 53 + 1);
    EXPECT_EQ(c->intCorners[1], base + 53 + 19);
    EXPECT_EQ(c->intCorners[2], base + 19 * 53 + 1);
    EXPECT_EQ(c->intCorners[3], base + 19 * 53 + 19);
    // Here the step is in bytes: one row of the squared integral plus one 4-byte element, again
    // the corner (1, 1).
    EXPECT_EQ(c->sqCorners[0], im.squared.data + im.squared.widthStep + 4);
    int32_t* before[4];
    memcpy(before, c->intCorners, sizeof(before));
    // A refused scale must leave the earlier binding untouched, so the corners are compared with
    // the copy taken before.
    for (double s : {0.0, -1.0}) {
        vfSetImagesForHaarClassifierCascade(c, s);
        EXPECT_EQ(memcmp(before, c->intCorners, sizeof(before)), 0);
    }
    fpvf_ReleaseLUTHidCascade(nullptr, &c);
}

// ---- Evaluation ------------------------------------------------------------------------------------

TEST(HaarBin, NearestIntegerHalvesUpThenClamped) {
    struct Case {
        int32_t offset, scale, inv, value;
    } cases[] = {
        {0, 1 << 21, 1 << 14, 5},       // t = 5, bin 5
        {8192, 1 << 21, 1 << 14, 5},    // t = 4.5 -> 5
        {8193, 1 << 21, 1 << 14, 5},    // t just below 4.5 -> 4
        {0, 1 << 20, 1 << 14, 5},       // bin 2.5 -> 3
        {0, 1 << 21, 1 << 14, -5},      // below 0 -> 0
        {0, 1 << 21, 1 << 14, 60},      // above 47 -> 47
        {-40000, 77777, 1234, 321},
        {123456, -98765, 4321, -77},
    };
    for (const Case& c : cases) {
        // Recomputes the fixed-point steps in floating point. For offset 8192 and value 5, (81920
        // - 8192) / 16384 = 4.5 rounds up to 5; with 8193 it falls just short and gives 4. The
        // second division is by 2^21, so a scale of 2^21 leaves t as the bin. Using floor keeps
        // the rounding the same for negative t, where integer division would cut towards zero.
        const double t = floor((static_cast<double>(c.inv) * c.value - c.offset) / 16384.0 + 0.5);
        double bin = floor(static_cast<double>(c.scale) * t / 2097152.0 + 0.5);
        bin = bin < 0 ? 0 : (bin > 47 ? 47 : bin);
        EXPECT_EQ(ht::Direct::Bin(c.offset, c.scale, c.inv, c.value), static_cast<int32_t>(bin))
            << c.offset << " " << c.scale << " " << c.inv << " " << c.value;
    }
}

TEST(HaarBin, EngineStageSumPicksTheDirectBinIncludingClampedOnes) {
    // One kind-1 feature whose LUT entry is its bin: the stage sum is the bin.
    for (int32_t scale : {1 << 21, 1 << 23, -(1 << 22), 3 << 19}) {
        ht::Table t;
        ht::Stage s;
        ht::Feature f = MakeFeature(1, {2, 2, 16, 16}, {2, 2, 8, 16});
        f.scale = scale;
        // Without an offset a zero response falls in bin 0 and not in the middle, so with a
        // positive scale negative responses clamp to 0.
        f.offset = 0;
        for (int32_t i = 0; i < ht::kBins; ++i) {
            f.lut[static_cast<size_t>(i)] = static_cast<int16_t>(i);
        }
        s.features = {f};
        s.threshold = -1000;
        t.stages = {s};
        const std::vector<uint8_t> bytes = ht::WriteTable(t, ht::Kind::kBase);
        LUTHidCascade* c = Load(bytes);
        ASSERT_NE(c, nullptr);
        HaarImages im(30, 30);
        im.FillRandom(static_cast<uint32_t>(scale) & 0xffu);
        im.Prepare();
        ASSERT_EQ(im.SetUp(c), 0);
        vfSetImagesForHaarClassifierCascade(c, 1.0);
        const ht::Direct ref(t, nullptr, 5);
        for (int32_t y = 0; y < 10; ++y) {
            for (int32_t x = 0; x < 10; ++x) {
                // Scale index 4 is the base scale of a five-scale cascade. It has to match both
                // the binding at 1.0 and the offsets[0][4] table given to the engine.
                const int32_t inv = ref.InvNorm(im.Direct(), x, y, 4);
                const int32_t v = ref.Value(im.Direct(), x, y, 0, 0, 4, 1, false);
                // The window position as an element offset. Adding it to the integral's data moves
                // the whole feature, because the offset words are relative to the window's
                // top-left corner.
                const int32_t e = y * c->pitch + x;
                const int32_t sum = vfComputeStageSum(&c->stages[0], c->stages[0].offsets[0][4], inv,
                                                      reinterpret_cast<const int32_t*>(im.integral.data) + e);
                EXPECT_EQ(sum, ht::Direct::Bin(0, scale, inv, v));
            }
        }
        fpvf_ReleaseLUTHidCascade(nullptr, &c);
    }
}

struct RunCase {
    uint32_t seed;
    int32_t lo, hi; // pixel range
};

// One instance per RunCase. The seed chooses both the cascade and the pixels.
class HaarRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(HaarRun, AgreesWithDirectEvaluationAtEveryScaleAndRotation) {
    const RunCase rc = GetParam();
    const ht::Table t = AllKindsTable(rc.seed);
    const std::vector<uint8_t> bytes = ht::WriteTable(t, ht::Kind::kBase);
    LUTHidCascade* c = Load(bytes);
    ASSERT_NE(c, nullptr);
    HaarImages im(50, 50);
    im.FillRandom(rc.seed, rc.lo, rc.hi);
    im.Prepare();
    ASSERT_EQ(im.SetUp(c), 0);
    const ht::Direct ref(t, nullptr, 5);
    // Counts windows that pass every stage. Without the check at the end, a cascade that rejected
    // everything early would still agree with the reference while the later stages went untested.
    int32_t passed = 0;
    for (int32_t k = 0; k < 5; ++k) {
        // The binding holds one scale at a time, so it is renewed before windows of index k are
        // run; the scale bound here and the k passed below must belong together.
        vfSetImagesForHaarClassifierCascade(c, HaarScale(5, k));
        const int32_t S = HaarScaleSide(20, HaarScale(5, k));
        for (int32_t rot = 1; rot <= 4; ++rot) {
            // Windows at every edge of the crop, where features reach into the margin.
            for (int32_t y : {0, 1, 7, 50 - S}) {
                for (int32_t x : {0, 3, 50 - S - 1, 50 - S}) {
                    // Both confidences start from the same marker, so when neither side writes one
                    // the comparison still holds, and a write by just one side shows up.
                    int32_t mine = -7;
                    int32_t want = -7;
                    const int32_t r = vfRunLUTHaarClassifierCascade(c, x, y, rot, k, &mine);
                    ASSERT_EQ(r, ref.Run(im.Direct(), x, y, rot, k, &want)) << k << " " << rot << " " << x << "," << y;
                    EXPECT_EQ(mine, want);
                    passed += r == 1 ? 1 : 0;
                }
            }
        }
    }
    EXPECT_GT(passed, 0);
    fpvf_ReleaseLUTHidCascade(nullptr, &c);
}

// The pixel ranges cover full contrast, low contrast around the middle, dark and bright images.
INSTANTIATE_TEST_SUITE_P(Images, HaarRun,
                         ::testing::Values(RunCase{1, 0, 255}, RunCase{2, 0, 255}, RunCase{3, 100, 140},
                                           RunCase{4, 0, 60}, RunCase{5, 200, 255}));

TEST(HaarRunStages, FlatWindowRejectionIndexAndConfidence) {
    ht::Table t = AllKindsTable(7);
    t.stages.push_back(t.stages[0]);
    // A stage sum adds one 16-bit LUT entry per feature, so this stage's handful of features
    // cannot come near 2^30. The earlier stages keep their low thresholds.
    t.stages[3].threshold = 1 << 30; // stage 3 rejects every window
    const std::vector<uint8_t> bytes = ht::WriteTable(t, ht::Kind::kBase);
    LUTHidCascade* c = Load(bytes);
    ASSERT_NE(c, nullptr);
    HaarImages im(50, 50);
    memset(im.pixels.data(), 90, im.pixels.size());
    im.Prepare();
    ASSERT_EQ(im.SetUp(c), 0);
    vfSetImagesForHaarClassifierCascade(c, 1.0);
    int32_t conf = 55;
    // A flat window has no variance to normalise by. It returns 0 and clears the confidence,
    // whereas the stage rejection below leaves the confidence as it was; the 55 makes the two
    // distinguishable.
    EXPECT_EQ(vfRunLUTHaarClassifierCascade(c, 10, 10, 1, 4, &conf), 0);
    EXPECT_EQ(conf, 0);
    // New pixels go into the buffers bound already, so rebuilding the integrals is enough and
    // neither set-up nor binding is repeated.
    im.FillRandom(11);
    im.Prepare();
    conf = 55;
    // A rejection returns the negated zero-based stage index, so -3 also shows that stages 0 to 2
    // passed.
    EXPECT_EQ(vfRunLUTHaarClassifierCascade(c, 10, 10, 1, 4, &conf), -3);
    EXPECT_EQ(conf, 55);
    // A window whose features would leave the integral and its margin is refused.
    EXPECT_EQ(vfRunLUTHaarClassifierCascade(c, 40, 10, 1, 4, &conf), 0);
    EXPECT_EQ(vfRunLUTHaarClassifierCascade(c, -1, 10, 1, 4, &conf), 0);
    fpvf_ReleaseLUTHidCascade(nullptr, &c);
}

TEST(HaarShort, SixteenBitPathMatchesDirectAndTheThirtyTwoBitPathOnDarkWindows) {
    const ht::Table t = AllKindsTable(21);
    const std::vector<uint8_t> bytes = ht::WriteTable(t, ht::Kind::kBase);
    LUTHidCascade* c = Load(bytes);
    ASSERT_NE(c, nullptr);
    const ht::Direct ref(t, nullptr, 5);
    for (int32_t bright = 0; bright < 2; ++bright) {
        HaarImages im(50, 50);
        // In the dark round a 20 by 20 window sums to at most 400 * 150 = 60000, which fits in 16
        // bits. In the bright round it is at least 400 * 200 = 80000, so the 16-bit integral wraps
        // inside a window and the result is compared with the 16-bit reference alone.
        im.FillRandom(21 + bright, bright ? 200 : 0, bright ? 255 : 150);
        im.PrepareShort();
        ASSERT_EQ(im.SetUp(c), 0);
        vfSetImagesForHaarClassifierCascade(c, 1.0);
        std::vector<SparsePoint> pts;
        for (int32_t y = 0; y <= 30; y += 5) {
            for (int32_t x = 0; x <= 30; x += 3) {
                // A position packs the row above nine bits of column, matching the 512-element
                // rows: (3, 5) is 5 * 512 + 3 = 2563. The -1 is a placeholder until the norms are
                // computed.
                pts.push_back(SparsePoint{y * 512 + x, -1});
            }
        }
        // The norms must be computed while the squared integral is the one made by PrepareShort,
        // because the Prepare call that follows overwrites it. They are kept in the points, so the
        // runs below no longer depend on it.
        ComputeInvVar_FD(c, nullptr, pts.data(), static_cast<int32_t>(pts.size()));
        im.Prepare(); // the 32-bit integral and its squared integral for the comparison below
        for (const SparsePoint& p : pts) {
            const int32_t x = p.position & 511, y = p.position >> 9;
            ASSERT_EQ(p.invNorm, ref.InvNormShort(im.Direct(), x, y));
            for (int32_t rot = 1; rot <= 4; ++rot) {
                int32_t mine = -7, want = -7;
                const int32_t r = runClassifier_9(c, &p, 0, rot, &mine, 0);
                ASSERT_EQ(r, ref.RunShort(im.Direct(), x, y, rot, p.invNorm, 0, &want)) << x << "," << y << " " << rot;
                EXPECT_EQ(mine, want);
                if (bright == 0) {
                    // Sums below 2^16: the same stage sums as the 32-bit kernels.
                    for (int32_t s = 0; s < c->stageCount; ++s) {
                        const HaarStage* st = &c->stages[s];
                        const int32_t* base = reinterpret_cast<const int32_t*>(im.integral.data) + y * c->pitch + x;
                        // The position is used directly as an element index here, while the 32-bit
                        // base above needs row and column separately because its pitch differs.
                        const uint16_t* sb = reinterpret_cast<const uint16_t*>(im.shortIntegral.data) + p.position;
                        // Both arrays are indexed by rotation - 1. The 32-bit kernels take offset
                        // words for one scale and the 16-bit kernels packed words; both receive
                        // the same norm, so a difference can come only from the rectangle sums or
                        // the binning.
                        int32_t (*const k32[4])(const HaarStage*, const int32_t*, int32_t, const int32_t*) = {
                            vfComputeStageSum, vfComputeStageSum2, vfComputeStageSum3, vfComputeStageSum4};
                        int32_t (*const k16[4])(const HaarStage*, const uint32_t*, int32_t, const uint16_t*) = {
                            vfComputeShortStageSum_9, vfComputeShortStageSum2_9, vfComputeShortStageSum3_9,
                            vfComputeShortStageSum4_9};
                        EXPECT_EQ(k16[rot - 1](st, *st->packed[rot - 1], p.invNorm, sb),
                                  k32[rot - 1](st, st->offsets[rot - 1][4], p.invNorm, base));
                    }
                }
            }
        }
    }
    fpvf_ReleaseLUTHidCascade(nullptr, &c);
}

TEST(HaarShort, RunnersConfidenceAndFirstStage) {
    ht::Table t = AllKindsTable(8);
    t.stages.push_back(t.stages[1]);
    t.stages[3].threshold = 1 << 30;
    const std::vector<uint8_t> bytes = ht::WriteTable(t, ht::Kind::kBase);
    LUTHidCascade* c = Load(bytes);
    ASSERT_NE(c, nullptr);
    HaarImages im(50, 50);
    im.FillRandom(3, 0, 120);
    im.PrepareShort();
    // Only the 16-bit integral and its squared integral are filled at this point. The 32-bit
    // integral is bound too but still holds zeros, so this test stays with the 16-bit runners.
    ASSERT_EQ(im.SetUp(c), 0);
    vfSetImagesForHaarClassifierCascade(c, 1.0);
    SparsePoint p{5 * 512 + 5, 0};
    ComputeInvVar_FD(c, nullptr, &p, 1);
    ASSERT_NE(p.invNorm, 0);
    const ht::Direct ref(t, nullptr, 5);
    int32_t conf = -1, want = -1;
    ASSERT_EQ(runClassifier_9(c, &p, 0, 1, &conf, 0), -3);
    // Called for the confidence it writes; the runner's return value was checked just above.
    ref.RunShort(im.Direct(), 5, 5, 1, p.invNorm, 0, &want);
    EXPECT_EQ(conf, want);
    conf = -1;
    // The last argument is the first stage to run. Four equals the stage count, so no stage is
    // evaluated: the window passes with confidence 0, even though stage 3 would have rejected it.
    EXPECT_EQ(runClassifier_8(c, &p, 0, 1, &conf, 4), 1);
    EXPECT_EQ(conf, 0);
    // A packed-array index beyond the four rotations is refused.
    EXPECT_EQ(runClassifier_9(c, &p, 1, 4, &conf, 0), 0);
    fpvf_ReleaseLUTHidCascade(nullptr, &c);
}

TEST(HaarShort, TrackingInverseNormsOfTwoHundredFiftySixWidePositions) {
    const std::vector<uint8_t> bytes = ht::WriteTable(AllKindsTable(4), ht::Kind::kBase);
    LUTHidCascade* c = Load(bytes);
    ASSERT_NE(c, nullptr);
    HaarImages im(40, 40);
    im.FillRandom(5);
    // 256-wide 16-bit integral and a 41-wide squared integral.
    std::vector<uint8_t> sb(256 * 2 * 43), qb(41 * 4 * 43);
    VfImage s16, sq;
    fpvf_vfInitImageHeader(&s16, 256, 43, kVfDepth16S, 1, sb.data());
    fpvf_vfInitImageHeader(&sq, 41, 43, kVfDepth32S, 1, qb.data());
    fpvf_vfSparseIntegral_FT(&im.image, &s16, &sq, 40, 40, nullptr, nullptr);
    im.Prepare();
    // Calls the set-up directly because the fixture's SetUp would bind its own 512-wide images.
    // The 32-bit integral still comes from the fixture.
    ASSERT_EQ(fpvf_vfInitialCascadeMargin(c, &im.integral, &sq, &s16, 1), 0);
    vfSetImagesForHaarClassifierCascade(c, 1.0);
    // An empty table is enough, as the inverse norm depends on the window's pixels and not on
    // features.
    const ht::Table none;
    const ht::Direct ref(none, nullptr, 5);
    for (int32_t y : {0, 9, 20}) {
        for (int32_t x : {0, 13, 20}) {
            // Rows are 256 elements wide here, so (13, 9) is 9 * 256 + 13 = 2317. The largest
            // coordinate, 20, puts the 20-pixel window flush with the image edge.
            SparsePoint p{y * 256 + x, 0};
            ComputeInvVar_FT(c, nullptr, &p, 1);
            EXPECT_EQ(p.invNorm, ref.InvNormShort(im.Direct(), x, y));
        }
    }
    fpvf_ReleaseLUTHidCascade(nullptr, &c);
}

} // namespace
