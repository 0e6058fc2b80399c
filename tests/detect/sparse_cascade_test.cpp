// Sparse cascade: loading, set-up, binding, inverse norms, runners and integer square roots.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>

#include "pool_probe.h"
#include "sparse_fixture.h"

using namespace pexlin_detect;
using namespace sparse_fixture;
namespace st = sparse_tables;

namespace {

// Loads with a null memory manager unless one is given. The cascade keeps pointers into bytes, so
// the vector must outlive it. A non-null base makes the loader read the bytes as a mirror table,
// which borrows the LUTs of that base. Tables that are refused give null.
LUTHidSparseCascade* Load(const std::vector<uint8_t>& bytes, const LUTHidSparseCascade* base = nullptr,
                          int32_t scales = 3, MMemMgr mgr = nullptr) {
    return fpvf_LoadLUTHidSparseCascade(mgr, base, bytes.data(), static_cast<uint32_t>(bytes.size()), scales);
}

// A small table: one stage per entry of counts, random points and responses.
st::Table HandTable(const std::vector<std::vector<int32_t>>& counts, uint32_t seed) {
    std::mt19937 rng(seed);
    st::Table t;
    for (const auto& c : counts) {
        st::Stage s;
        for (int k = 0; k < 4; ++k) {
            s.count[k] = c[static_cast<size_t>(k)];
        }
        // The threshold lies between -1999 and 0 while the responses are spread evenly around
        // zero, so passing is the likelier outcome and windows get beyond the first stage.
        s.threshold = -static_cast<int32_t>(rng() % 2000);
        for (int32_t j = 0; j < 2 * s.Words(); ++j) {
            // A box at level L is 2^L pixels wide and must lie inside the 20 x 20 window. At L = 3
            // the side is 8, so both coordinates run from 0 to 12.
            const int32_t L = static_cast<int32_t>(rng() % 4), side = 1 << L;
            s.codes.push_back(st::PointCode(static_cast<int32_t>(rng() % (21 - side)), static_cast<int32_t>(rng() % (21 - side)), L));
        }
        for (int32_t j = 0; j < s.Features(); ++j) {
            const int32_t scale = 10000 + static_cast<int32_t>(rng() % 40000);
            s.quantScale.push_back(scale);
            // The offset is chosen so that a pixel difference of zero falls into the middle bin,
            // 24 of 48. For scale 10000 it is 82463372; shifted right by 14 that is 5033, times
            // 10000 plus 2^20, shifted right by 21, gives 24. The numerator needs 64 bits.
            s.quantOffset.push_back(static_cast<int32_t>((int64_t{24} << 35) / scale));
            for (int b = 0; b < 48; ++b) {
                s.responses.push_back(static_cast<int16_t>(static_cast<int32_t>(rng() % 1201) - 600));
            }
        }
        t.stages.push_back(s);
    }
    return t;
}

// Stages whose every response is the same value: the stage sums do not depend on the image.
st::Table ConstantTable(const std::vector<int32_t>& margins) {
    st::Table t = HandTable(std::vector<std::vector<int32_t>>(margins.size(), {1, 0, 0, 0}), 3);
    for (size_t i = 0; i < margins.size(); ++i) {
        std::fill(t.stages[i].responses.begin(), t.stages[i].responses.end(), int16_t{100});
        // With a single feature each stage sum is 100, so the margin over the threshold is exactly
        // the requested value. A stage passes only with a margin above zero.
        t.stages[i].threshold = 100 - margins[i];
    }
    return t;
}

TEST(SparseLoad, ConsumesEveryBuiltinStructureExactly) {
    // The vector gets its full size before any load, because the cascades point into the byte
    // buffers it holds.
    std::vector<std::vector<uint8_t>> tables(st::kBuiltinCount);
    LUTHidSparseCascade* loaded[st::kBuiltinCount] = {};
    for (int i = 0; i < st::kBuiltinCount; ++i) {
        const st::Builtin id = static_cast<st::Builtin>(i);
        const st::BuiltinLayout& layout = st::Layout(id);
        tables[i] = st::MakeFixtureBytes(id, 7);
        ASSERT_EQ(tables[i].size(), layout.bytes) << layout.name;
        // A mirror needs its base already loaded, so this loop relies on each base coming before
        // its mirror in the list of built-ins.
        const LUTHidSparseCascade* base = layout.kind == st::Kind::kMirror ? loaded[static_cast<int>(layout.base)] : nullptr;
        loaded[i] = Load(tables[i], base, 5);
        ASSERT_NE(loaded[i], nullptr) << layout.name;
        ASSERT_EQ(loaded[i]->stageCount, static_cast<int32_t>(layout.features.size()));
        int32_t words = 0;
        for (int32_t s = 0; s < loaded[i]->stageCount; ++s) {
            const SparseStage& stage = loaded[i]->stages[s];
            EXPECT_EQ(stage.n, layout.features[static_cast<size_t>(s)]);
            // A feature with k point pairs takes k words, so the word count is weighted by feature
            // size while n is not.
            words += stage.c1 + 2 * stage.c2 + 3 * stage.c3 + 4 * stage.c4;
        }
        EXPECT_EQ(words, layout.words) << layout.name;
        const SparseStage& last = loaded[i]->stages[loaded[i]->stageCount - 1];
        // The last thing in a mirror table is the point words, 4 bytes each. A base table ends
        // with the responses, 96 bytes per feature. Either end must fall exactly on the end of the
        // buffer, which shows that each stage before it was measured correctly.
        const uint8_t* end = layout.kind == st::Kind::kMirror
                                 ? last.points + 4 * (last.c1 + 2 * last.c2 + 3 * last.c3 + 4 * last.c4)
                                 : last.responses + 96 * last.n;
        EXPECT_EQ(end, tables[i].data() + tables[i].size()) << layout.name;
    }
    const SparseStage& s0 = loaded[0]->stages[0];
    EXPECT_EQ(s0.n, 3);
    EXPECT_EQ(s0.c1, 0);
    EXPECT_EQ(s0.c2, 1);
    EXPECT_EQ(s0.c3, 0);
    EXPECT_EQ(s0.c4, 2);
    // Released from last to first, so that a mirror goes before the base whose LUTs it uses.
    for (int i = st::kBuiltinCount - 1; i >= 0; --i) {
        fpvf_ReleaseLUTHidSparseCascade(nullptr, &loaded[i]);
        EXPECT_EQ(loaded[i], nullptr);
    }
}

TEST(SparseLoad, MirrorSharesBaseLuts) {
    const std::vector<uint8_t> base = st::MakeFixtureBytes(st::Builtin::kRoll30, 9);
    std::vector<uint8_t> mirror;
    ASSERT_EQ(st::DeriveMirror(base.data(), base.size(), &mirror), st::Status::kOk);
    EXPECT_EQ(mirror, st::MakeFixtureBytes(st::Builtin::kRollN30, 9));
    LUTHidSparseCascade* b = Load(base);
    LUTHidSparseCascade* m = Load(mirror, b);
    ASSERT_NE(m, nullptr);
    for (int32_t i = 0; i < b->stageCount; ++i) {
        // Equal pointers, not equal contents: the mirror must read the base's own quantisation and
        // response data.
        EXPECT_EQ(m->stages[i].quant, b->stages[i].quant);
        EXPECT_EQ(m->stages[i].responses, b->stages[i].responses);
        EXPECT_EQ(m->stages[i].threshold, b->stages[i].threshold);
        EXPECT_NE(m->stages[i].points, b->stages[i].points);
        // The points are the part a mirror has for itself, and they must lie inside the mirror's
        // buffer.
        EXPECT_GE(m->stages[i].points, mirror.data());
        EXPECT_LT(m->stages[i].points, mirror.data() + mirror.size());
    }
    // The mirror goes first because it still points into data reached through the base.
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &m);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &b);
}

TEST(SparseLoad, AreasPerScaleCount) {
    const std::vector<uint8_t> bytes = st::WriteTable(HandTable({{1, 0, 0, 0}}, 1), st::Kind::kBase);
    struct Case {
        int32_t scales;
        std::vector<int32_t> areas;
    } cases[] = {{5, {1369, 961, 676, 484, 324}}, {3, {676, 484, 324}}, {1, {324}}};
    // The areas are the squares of 37, 31, 26, 22 and 18, largest first, and a shorter list keeps
    // the small end. The last index is therefore the 18 x 18 window: index 2 with three scales and
    // index 4 with five, as the tests below use it.
    for (const Case& c : cases) {
        LUTHidSparseCascade* cas = Load(bytes, nullptr, c.scales);
        ASSERT_NE(cas, nullptr);
        EXPECT_EQ(std::vector<int32_t>(cas->areas, cas->areas + c.scales), c.areas);
        fpvf_ReleaseLUTHidSparseCascade(nullptr, &cas);
    }
    // A scale count below one or above the maximum is refused, since the areas must fit the
    // cascade's own array.
    EXPECT_EQ(Load(bytes, nullptr, 0), nullptr);
    EXPECT_EQ(Load(bytes, nullptr, kSparseMaxScales + 1), nullptr);
}

void PutWord(std::vector<uint8_t>* b, size_t at, int32_t v) { memcpy(b->data() + at, &v, 4); }

TEST(SparseLoad, RefusesMalformedTablesWithoutReadingPastThem) {
    const st::Table t = HandTable({{1, 1, 0, 0}, {0, 0, 1, 1}}, 5);
    const std::vector<uint8_t> good = st::WriteTable(t, st::Kind::kBase);
    // Byte offset of the second stage: a 16-byte header, a 24-byte stage head, 3 point words of 4
    // bytes for counts {1, 1, 0, 0}, and 104 bytes for each of the 2 features (8 of quantisation,
    // 96 of responses), 260 in all. The first point word is at 40, so a code written there belongs
    // to stage 0. A box at (17, 0) with side 4 ends at 21 and leaves the window of 20.
    const size_t stage1 = 16 + 24 + 4 * 3 + 104 * 2;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>*)> change;
    } cases[] = {
        {"truncated by one byte", [](std::vector<uint8_t>* b) { b->pop_back(); }},
        {"truncated in a stage head", [&](std::vector<uint8_t>* b) { b->resize(stage1 + 10); }},
        {"header only", [](std::vector<uint8_t>* b) { b->resize(16); }},
        {"shorter than a header", [](std::vector<uint8_t>* b) { b->resize(12); }},
        {"trailing byte", [](std::vector<uint8_t>* b) { b->push_back(0); }},
        {"n differs from the counts", [](std::vector<uint8_t>* b) { PutWord(b, 16, 3); }},
        {"negative count", [&](std::vector<uint8_t>* b) { PutWord(b, stage1 + 16, -1); }},
        {"huge count", [&](std::vector<uint8_t>* b) { PutWord(b, stage1 + 20, 0x3fffffff); }},
        {"stage count too large", [](std::vector<uint8_t>* b) { PutWord(b, 4, 3); }},
        {"no stage", [](std::vector<uint8_t>* b) { PutWord(b, 4, 0); }},
        {"window not square", [](std::vector<uint8_t>* b) { PutWord(b, 12, 24); }},
        {"point past the window", [](std::vector<uint8_t>* b) { PutWord(b, 40, st::PointCode(17, 0, 2)); }},
        {"level above 3", [](std::vector<uint8_t>* b) { PutWord(b, 40, st::PointCode(0, 0, 4)); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.change(&bad);
        // Shrinking a vector keeps its old capacity, where a read past the new end could go
        // unnoticed. The new copy does not carry that spare room.
        std::vector<uint8_t> exact(bad); // exactly sized: a read past the end is caught
        EXPECT_EQ(Load(exact), nullptr) << c.what;
        // The separate validator must refuse the same bytes, so the two readers cannot drift apart
        // on what counts as malformed.
        EXPECT_NE(st::ValidateTable(exact.data(), exact.size(), st::Kind::kBase), st::Status::kOk) << c.what;
    }
    LUTHidSparseCascade* ok = Load(good);
    ASSERT_NE(ok, nullptr);
    // A mirror must match its base stage by stage.
    std::vector<uint8_t> mirror;
    st::DeriveMirror(good.data(), good.size(), &mirror);
    LUTHidSparseCascade* m = Load(mirror, ok);
    EXPECT_NE(m, nullptr);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &m);
    // Stage 0 has two features here and in the base, but 2 point words where the base has 3.
    // Comparing n alone would therefore not be enough.
    const std::vector<uint8_t> other = st::WriteTable(HandTable({{2, 0, 0, 0}, {0, 0, 1, 1}}, 5), st::Kind::kMirror);
    EXPECT_EQ(Load(other, ok), nullptr);
    const std::vector<uint8_t> fewer = st::WriteTable(HandTable({{1, 1, 0, 0}}, 5), st::Kind::kMirror);
    EXPECT_EQ(Load(fewer, ok), nullptr);
    EXPECT_EQ(Load(good, ok), nullptr); // a base table read as a mirror has bytes left over
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &ok);
    EXPECT_EQ(fpvf_LoadLUTHidSparseCascade(nullptr, nullptr, nullptr, 100, 3), nullptr);
}

TEST(SparseLoad, GivesBackEverythingOnReleaseAndOnFailure) {
    const std::vector<uint8_t> bytes = st::MakeFixtureBytes(st::Builtin::kFrontal, 1);
    std::vector<uint8_t> arena(1 << 20);
    MMemMgr mgr = MMemMgrCreate(arena.data(), static_cast<uint32_t>(arena.size()));
    // The state of the pool is recorded before the load and compared after the release, so a block
    // that was not returned shows up as a difference.
    const auto empty = pexlin_test::ProbePool(mgr);
    LUTHidSparseCascade* c = Load(bytes, nullptr, 5, mgr);
    ASSERT_NE(c, nullptr);
    fpvf_ReleaseLUTHidSparseCascade(mgr, &c);
    EXPECT_EQ(pexlin_test::ProbePool(mgr), empty);
    std::vector<uint8_t> small(40000); // room for the record and stages, not the offsets
    MMemMgr tight = MMemMgrCreate(small.data(), static_cast<uint32_t>(small.size()));
    const auto tightEmpty = pexlin_test::ProbePool(tight);
    EXPECT_EQ(Load(bytes, nullptr, 5, tight), nullptr);
    // The load stops half way here, and the blocks it had already taken must be returned before it
    // reports null.
    EXPECT_EQ(pexlin_test::ProbePool(tight), tightEmpty);
}

TEST(SparseSetUp, OffsetsFollowTheRotation) {
    // The table has a single feature of one point pair, so each rotation has exactly one offset
    // word to check.
    st::Table t = HandTable({{1, 0, 0, 0}}, 2);
    t.stages[0].codes = {st::PointCode(0, 0, 3), st::PointCode(2, 5, 1)};
    const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase);
    for (bool wide : {true, false}) {
        Images im(wide ? 64 : 160, wide ? 48 : 120, wide);
        LUTHidSparseCascade* c = Load(bytes);
        ASSERT_EQ(im.SetUp(c), 0);
        // R is the row step and P the size of one level plane. The four levels lie one plane
        // apart, so a single offset from a level 0 pixel can name both the level and the place
        // within it.
        const int64_t R = im.levels[0].widthStep, P = R * im.height;
        // For a box (x, y) with side s, rotation 2 reads column y, row 20 - s - x. Rotation 3
        // reads column 20 - s - y, row x, and rotation 4 turns both around. With (0, 0) and side 8
        // each turned coordinate becomes 12.
        const int64_t expect0[4] = {3 * P, 3 * P + 12 * R, 3 * P + 12, 3 * P + 12 * R + 12};
        // (2, 5, 1): s = 2; rotation 2 reads column 5, row 16; 3: column 13, row 2; 4: column 16, row 13.
        const int64_t expect1[4] = {P + 5 * R + 2, P + 16 * R + 5, P + 2 * R + 13, P + 13 * R + 16};
        for (int r = 0; r < 4; ++r) {
            // The offset array is indexed from 0, while the runners number the rotations from 1.
            const uint32_t* off = c->stages[0].levelOffsets[r];
            if (wide) {
                EXPECT_EQ(off[0], expect0[r]);
                EXPECT_EQ(off[1], expect1[r]);
            } else {
                // In the packed form one word holds both points of a pair, the first in the low 16
                // bits. The largest offset here, 3P + 12R + 12, is 59532 at a row step of 160 and
                // still fits.
                EXPECT_EQ(off[0] & 0xffffu, expect0[r]);
                EXPECT_EQ(off[0] >> 16, expect1[r]);
                // The local crop has 41 rows with a step of 44 bytes, so one plane is 44 * 41 =
                // 1804 bytes. Its offsets are computed separately from those of the large image.
                const int64_t L = 44, LP = 1804;
                const int64_t local0[4] = {3 * LP, 3 * LP + 12 * L, 3 * LP + 12, 3 * LP + 12 * L + 12};
                EXPECT_EQ(c->stages[0].localOffsets[r][0] & 0xffffu, local0[r]);
            }
        }
        EXPECT_EQ(c->levelOffsetsPacked, wide ? 0 : 1);
        fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
    }
}

TEST(SparseSetUp, RefusesLevelImagesNotOnePlaneApart) {
    const std::vector<uint8_t> bytes = st::WriteTable(HandTable({{1, 0, 0, 0}}, 2), st::Kind::kBase);
    Images im(64, 48, true);
    LUTHidSparseCascade* c = Load(bytes);
    // Moving one level by 4 bytes breaks the equal spacing that the combined offsets depend on, so
    // set-up has to refuse it.
    im.levels[2].data += 4;
    VfImage* lv[4] = {&im.levels[0], &im.levels[1], &im.levels[2], &im.levels[3]};
    EXPECT_EQ(vfInitialSparseCascade_32shift(c, &im.first.h, &im.squared.h, &im.integral.h, lv), 2);
    EXPECT_EQ(vfInitialSparseCascade_32shift(c, &im.first.h, &im.squared.h, &im.integral.h, nullptr), 2);
    SparsePoint p = {0, 0};
    // After two failed set-ups the cascade must still count as not set up; the runner answers 0
    // without reading any image.
    EXPECT_EQ(runSparseClassifier_32shift(c, &p, 1, nullptr, 0), 0); // never set up: rejected
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
}

TEST(SparseSetUp, SecondSetUpForgetsTheImagesOfTheFirst) {
    const std::vector<uint8_t> bytes = st::WriteTable(HandTable({{1, 1, 0, 0}}, 6), st::Kind::kBase);
    for (bool wide : {true, false}) {
        LUTHidSparseCascade* c = Load(bytes);
        ASSERT_NE(c, nullptr);
        // Held by pointer so that it can be destroyed while the cascade lives on.
        auto first = std::make_unique<Images>(64, 48, wide);
        first->FillRandom(8);
        first->Prepare();
        ASSERT_EQ(first->SetUp(c), 0); // set up and bound at scale 1
        Images second(64, 48, wide);
        VfImage* lv[4] = {&second.levels[0], &second.levels[1], &second.levels[2], &second.levels[3]};
        VfImage* lc[4] = {&second.locals[0], &second.locals[1], &second.locals[2], &second.locals[3]};
        // Calls the set-up function directly and leaves out the binding step, because the state
        // between the two is what this test looks at.
        ASSERT_EQ(wide ? vfInitialSparseCascade_32shift(c, &second.first.h, &second.squared.h, &second.integral.h, lv)
                       : fpvf_InitialSparseCascade(c, &second.localIntegral.h, &second.squared.h, &second.integral.h,
                                                   lv, lc),
                  0);
        first.reset(); // the first images are gone; nothing may still point at them
        for (int32_t i = 0; i < 4; ++i) {
            // Corners left over from the first binding would point into freed memory.
            EXPECT_EQ(c->intCorners[i], nullptr);
            EXPECT_EQ(c->sqCorners[i], nullptr);
            EXPECT_EQ(c->localCorners[i], nullptr);
        }
        EXPECT_EQ(c->boundReach, 0);
        // The 777 must be overwritten: without bound corners the norm is written as zero, not left
        // as it was.
        SparsePoint p = {second.Position(5, 5), 777};
        if (wide) {
            fpvf_ComputeSparseInvVar_32shift(c, 2, &p, 1);
        } else {
            fpvf_ComputeSparseInvVar(c, 2, &p, 1);
        }
        EXPECT_EQ(p.invNorm, 0);
        int32_t confidence = -1;
        // With no bound local corners, the local runner also rejects and clears the confidence.
        EXPECT_EQ(fpvf_vfRunLUTSparseClassifierCascade(c, 2, 2, 1, &confidence), 0);
        EXPECT_EQ(confidence, 0);
        fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
    }
}

TEST(SparseInvNorm, UnboundCascadeAndScaleOutOfRangeWriteZero) {
    const std::vector<uint8_t> bytes = st::WriteTable(HandTable({{1, 0, 0, 0}}, 7), st::Kind::kBase);
    for (bool wide : {true, false}) {
        Images im(64, 48, wide);
        im.FillRandom(9);
        im.Prepare();
        LUTHidSparseCascade* c = Load(bytes);
        // Picks the norm function that matches the layout and takes the cascade from the enclosing
        // scope, so the same lines test both.
        const auto inv = [&](int32_t scaleIndex, SparsePoint* points, int32_t count) {
            if (wide) {
                fpvf_ComputeSparseInvVar_32shift(c, scaleIndex, points, count);
            } else {
                fpvf_ComputeSparseInvVar(c, scaleIndex, points, count);
            }
        };
        SparsePoint points[3] = {{im.Position(3, 3), 11}, {im.Position(9, 4), 22}, {im.Position(20, 10), 33}};
        // The points hold nonzero values beforehand, so zeros afterwards show that each entry was
        // written and none was skipped.
        inv(2, points, 3); // loaded, never set up
        for (const SparsePoint& p : points) {
            EXPECT_EQ(p.invNorm, 0);
        }
        ASSERT_EQ(im.SetUp(c), 0);
        // Three scales were loaded, so the valid indices are 0 to 2; 3 is the first beyond them.
        for (int32_t scaleIndex : {-1, 3, 100}) {
            for (SparsePoint& p : points) {
                // The earlier calls left zeros, so the norms are set again; otherwise a call that
                // did nothing would pass.
                p.invNorm = 44;
            }
            inv(scaleIndex, points, 3);
            for (const SparsePoint& p : points) {
                EXPECT_EQ(p.invNorm, 0) << scaleIndex;
            }
        }
        inv(2, points, 3); // bound, in range: real norms of a random image
        EXPECT_NE(points[0].invNorm, 0);
        fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
    }
}

TEST(SparseBind, CornersAtScaleOneAndNothingForNonPositiveScales) {
    const std::vector<uint8_t> bytes = st::WriteTable(HandTable({{1, 0, 0, 0}}, 2), st::Kind::kBase);
    Images im(64, 48, true);
    LUTHidSparseCascade* c = Load(bytes);
    ASSERT_EQ(im.SetUp(c), 0);
    const uint8_t* d = im.integral.h.data;
    const int32_t s = im.integral.h.widthStep;
    // The corners enclose the inner 18 x 18 pixels of the window: row 1 to row 19 and column 1 to
    // column 19 of the integral. The order is top left, top right, bottom left, bottom right. This
    // matches the area 324 of the last scale.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c->intCorners[0]), d + s + 2);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c->intCorners[1]), d + s + 2 * 19);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c->intCorners[2]), d + 19 * s + 2);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c->intCorners[3]), d + 19 * s + 2 * 19);
    // Squared sums take 4 bytes per entry here, so the column offset is 4 * 19 where the 16-bit
    // integral uses 2 * 19.
    EXPECT_EQ(c->sqCorners[3], im.squared.h.data + 19 * im.squared.h.widthStep + 4 * 19);
    uint16_t* before[4];
    memcpy(before, c->intCorners, sizeof(before));
    for (double scale : {0.0, -1.0, -0.5}) {
        vfSetImagesForSparseClassifierCascade(c, scale);
        // A scale of zero or below changes nothing, so the binding from before stays usable.
        EXPECT_EQ(memcmp(before, c->intCorners, sizeof(before)), 0) << scale;
    }
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
}

TEST(SparseInvNorm, UniformWindowIsFlatAndFallsIntoTheOffsetBin) {
    const st::Table t = HandTable({{1, 1, 1, 1}}, 4);
    const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase);
    Images im(160, 120, false);
    memset(im.levelBytes.data(), 90, static_cast<size_t>(im.levels[0].widthStep) * 120);
    // Must follow the memset, since the integrals and the other levels are derived from level 0.
    im.Prepare();
    LUTHidSparseCascade* c = Load(bytes);
    ASSERT_EQ(im.SetUp(c), 0);
    SparsePoint p = {im.Position(30, 40), 12345};
    fpvf_ComputeSparseInvVar(c, 2, &p, 1);
    // A flat window has no variance, and its inverse norm is defined as 0 instead of dividing by
    // zero.
    EXPECT_EQ(p.invNorm, 0);
    int32_t expect = 0;
    for (int32_t j = 0; j < 4; ++j) {
        // With an inverse norm of 0 the pixel differences drop out and the offset alone picks the
        // bin. Adding 2^20 before shifting by 21 rounds to the nearest bin.
        const int32_t bin = ((t.stages[0].quantOffset[j] >> 14) * t.stages[0].quantScale[j] + (1 << 20)) >> 21;
        // Each feature owns 48 consecutive responses, so feature j starts at j * 48. The stage
        // holds one feature of each size, which covers all four paths of the sum.
        expect += t.stages[0].responses[j * 48 + bin];
    }
    EXPECT_EQ(ComputeSparseStageSum(&c->stages[0], c->stages[0].levelOffsets[0], 0, im.Pixel0(30, 40)), expect);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
}

TEST(SparseInvNorm, MatchesDirectWindowVariance) {
    for (bool wide : {true, false}) {
        Images im(wide ? 64 : 160, wide ? 48 : 120, wide);
        im.FillRandom(21, 40, 200);
        im.Prepare();
        const st::Table t = HandTable({{1, 0, 0, 0}}, 1);
        const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase); // outlives the cascade
        // Loaded with five scales, so the 18 x 18 window is index 4 in the calls below.
        LUTHidSparseCascade* c = Load(bytes, nullptr, 5);
        ASSERT_EQ(im.SetUp(c), 0);
        const Reference ref{t, im.levels[0].data, im.levels[0].widthStep};
        std::vector<SparsePoint> pts;
        for (int32_t y = 0; y + 20 <= im.height; y += 7) {
            for (int32_t x = 0; x + 20 <= im.width; x += 5) {
                pts.push_back({im.Position(x, y), -1});
            }
        }
        if (wide) {
            fpvf_ComputeSparseInvVar_32shift(c, 4, pts.data(), static_cast<int32_t>(pts.size()));
        } else {
            fpvf_ComputeSparseInvVar(c, 4, pts.data(), static_cast<int32_t>(pts.size()));
        }
        for (const SparsePoint& p : pts) {
            // A position holds the row above the column bits: 9 bits for wide images, 8 for the
            // others. In the wide layout (5, 7) is 7 * 512 + 5 = 3589; the low 9 bits give back 5
            // and the shift gives 7.
            const int32_t shift = wide ? 9 : 8;
            ASSERT_EQ(p.invNorm, ref.InvNorm(p.position & ((1 << shift) - 1), p.position >> shift)) << p.position;
            ASSERT_GT(p.invNorm, 0);
        }
        fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
    }
}

TEST(SparseInvNorm, SixtyFourBitSquaredIntegralGivesTheSameNorms) {
    // Tracking's large working images carry 64-bit squared sums; corners then step 8 bytes.
    Images im(160, 120, false);
    im.FillRandom(31);
    Buffer sq64(161, 121, kVfDepth64S);
    ASSERT_EQ(fpvf_vfSparseIntegral_FT(&im.levels[0], &im.integral.h, &sq64.h, 160, 120, nullptr, nullptr), 0);
    im.Prepare();
    const st::Table t = HandTable({{1, 0, 0, 0}}, 1);
    const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase);
    LUTHidSparseCascade* a = Load(bytes);
    // Both cascades use the same table and sum integral and differ in the squared integral alone,
    // so a difference in the norms must come from its element size.
    LUTHidSparseCascade* b = Load(bytes);
    ASSERT_EQ(im.SetUp(a), 0);
    VfImage* lv[4] = {&im.levels[0], &im.levels[1], &im.levels[2], &im.levels[3]};
    VfImage* lc[4] = {&im.locals[0], &im.locals[1], &im.locals[2], &im.locals[3]};
    ASSERT_EQ(fpvf_InitialSparseCascade(b, &im.localIntegral.h, &sq64.h, &im.integral.h, lv, lc), 0);
    // fpvf_InitialSparseCascade does not bind any corners, so the binding at scale 1 is done here
    // by hand.
    vfSetImagesForSparseClassifierCascade(b, 1.0);
    EXPECT_EQ(b->squared.type & 0x1fu, static_cast<uint32_t>(kVfType64S));
    EXPECT_EQ(b->sqCorners[3], sq64.h.data + 19 * sq64.h.widthStep + 8 * 19);
    const Reference ref{t, im.levels[0].data, im.levels[0].widthStep};
    for (int32_t y = 0; y + 20 <= 120; y += 9) {
        for (int32_t x = 0; x + 20 <= 160; x += 7) {
            // q is copied before either call, so each cascade fills in its own norm for the same
            // position.
            SparsePoint p = {im.Position(x, y), 0}, q = p;
            fpvf_ComputeSparseInvVar(a, 2, &p, 1);
            fpvf_ComputeSparseInvVar(b, 2, &q, 1);
            ASSERT_EQ(q.invNorm, p.invNorm) << x << "," << y;
            // Comparing with the direct variance as well rules out that both squared integrals are
            // wrong in the same way.
            ASSERT_EQ(q.invNorm, ref.InvNorm(x, y)) << x << "," << y;
        }
    }
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &a);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &b);
}

struct RunCase {
    const char* name;
    int32_t width, height;
    // wide selects both the image layout and the runner; packed is the offset form that set-up is
    // expected to choose.
    bool wide;
    bool packed;
};

class SparseRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(SparseRun, AgreesWithDirectEvaluationInEveryRotation) {
    const RunCase& rc = GetParam();
    Images im(rc.width, rc.height, rc.wide);
    im.FillRandom(33);
    im.Prepare();
    const st::Table t = st::MakeFixture(st::Builtin::kYaw60, 3);
    const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase);
    LUTHidSparseCascade* c = Load(bytes);
    ASSERT_EQ(im.SetUp(c), 0);
    // Packing needs every offset to fit 16 bits. At 160 x 160 the fourth plane already starts at 3
    // * 25600 = 76800, so that case keeps full words. The wide layout keeps full words even where
    // the offsets would fit.
    EXPECT_EQ(c->levelOffsetsPacked, rc.packed ? 1 : 0);
    const Reference ref{t, im.levels[0].data, im.levels[0].widthStep};
    int32_t deep = 0;
    for (int32_t y = 0; y + 20 <= im.height; y += 13) {
        for (int32_t x = 0; x + 20 <= im.width; x += 11) {
            SparsePoint p = {im.Position(x, y), 0};
            if (rc.wide) {
                fpvf_ComputeSparseInvVar_32shift(c, 2, &p, 1);
            } else {
                fpvf_ComputeSparseInvVar(c, 2, &p, 1);
            }
            for (int32_t rot = 1; rot <= 4; ++rot) {
                // Starting at stage 3 covers the use where earlier stages have already been run on
                // the window.
                for (int32_t first : {0, 3}) {
                    // The two start values differ, so a confidence that neither side wrote could
                    // not pass as equal.
                    int32_t conf = -99, refConf = -98;
                    const int32_t r = rc.wide ? runSparseClassifier_32shift(c, &p, rot, &conf, first)
                                              : fpvf_runSparseClassifier(c, &p, rot, &conf, first);
                    // The wide runner averages over the stages from first on; the other divides by
                    // all stages, wherever it started.
                    const int32_t divisor = rc.wide ? c->stageCount - first : c->stageCount;
                    const int32_t expect = ref.Run(t, x, y, rot, p.invNorm, first, c->stageCount, divisor, &refConf);
                    ASSERT_EQ(r, expect) << x << "," << y << " rotation " << rot;
                    ASSERT_EQ(conf, refConf) << x << "," << y << " rotation " << rot;
                    // A rejection returns minus the stage index, so a value below -2 means stage 3
                    // or later was reached. A pass returns 1.
                    deep += r < -2 || r == 1;
                }
            }
        }
    }
    EXPECT_GT(deep, 0); // the fixture's windows go past the first stages
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
}

// The name of each case becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Geometries, SparseRun,
                         ::testing::Values(RunCase{"detection", 64, 48, true, false},
                                           RunCase{"tracking", 160, 120, true, false},
                                           RunCase{"tracking16", 160, 120, false, true},
                                           RunCase{"trackingSquare", 160, 160, false, false}),
                         [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// The scan's first stages from the stream agree with the runner at a lowered stage count, also when an
// early stage is too large for the stream (it is then left to the runner).
TEST(SparseFirstStagesStream, AgreesWithTheRunnerAtTheLoweredStageCount) {
    struct Case {
        const char* what;
        // In the second case stage 1 has 160 features and 460 point words. The stream ends before
        // the first stage that does not fit, so stage 2 is left out too, although it is small.
        std::vector<std::vector<int32_t>> counts;
        int32_t held; // stages the stream holds for a first-stage count of 3
    };
    const Case cases[] = {
        {"small stages", {{0, 1, 0, 2}, {6, 1, 2, 1}, {9, 2, 3, 1}, {5, 5, 5, 5}}, 3},
        {"stage 1 too large", {{1, 1, 0, 1}, {40, 20, 20, 80}, {3, 3, 3, 3}, {5, 5, 5, 5}}, 1},
        {"two stages only", {{2, 0, 1, 0}, {3, 3, 0, 2}}, 2},
    };
    Images im(64, 48, true);
    im.FillRandom(7);
    im.Prepare();
    for (const Case& tc : cases) {
        const std::vector<uint8_t> bytes = st::WriteTable(HandTable(tc.counts, 11), st::Kind::kBase);
        LUTHidSparseCascade* c = Load(bytes);
        ASSERT_NE(c, nullptr) << tc.what;
        ASSERT_EQ(im.SetUp(c), 0);
        int32_t outcomes[4] = {0, 0, 0, 0}; // rejected by stage 0, 1, 2; passed
        for (int32_t rot = 1; rot <= 4; ++rot) {
            // The runner is bound once per rotation and is then reused for both stream lengths and
            // all windows.
            const SparseWindowRunner run = SparseBindWindowRunner(c, rot);
            for (int32_t stages : {2, 3}) {
                SparseFirstStages held;
                SparseBuildFirstStages(run, stages, &held);
                const int32_t fit = tc.held < stages ? tc.held : stages;
                // The held count is limited by three things: what fits, what was asked for and
                // what the table has. In the first case, asking for 2 gives 2 although 3 would
                // fit.
                EXPECT_EQ(held.stages, fit < c->stageCount ? fit : c->stageCount) << tc.what;
                const int32_t saved = c->stageCount;
                for (int32_t y = 0; y + 20 <= im.height; y += 2) {
                    for (int32_t x = 0; x + 20 <= im.width; x += 3) {
                        SparsePoint p = {im.Position(x, y), 0};
                        fpvf_ComputeSparseInvVar_32shift(c, 2, &p, 1);
                        // The expected result comes from the full runner with its stage count cut
                        // to the same limit. The count is put back before the stream runs, so that
                        // the limit passed as an argument is what stops it.
                        c->stageCount = saved < stages ? saved : stages;
                        const int32_t expect = runSparseClassifier_32shift(c, &p, rot, nullptr, 0);
                        c->stageCount = saved;
                        ASSERT_EQ(SparseRunFirst(run, held, p, stages), expect) << tc.what << " " << x << "," << y;
                        // A rejection by stage k is counted at index k. With at most three stages
                        // run, k is 0 to 2 and index 3 is free for passes.
                        ++outcomes[expect > 0 ? 3 : -expect];
                    }
                }
            }
            // The window would end at column 70 and row 60 of a 64 x 48 image. It must be refused
            // before any pixel is read, even with a nonzero norm.
            const SparsePoint outside = {im.Position(50, 40), 1000};
            SparseFirstStages held;
            SparseBuildFirstStages(run, 3, &held);
            EXPECT_EQ(SparseRunFirst(run, held, outside, 3), 0) << tc.what;
        }
        // These checks make sure the comparison above saw both rejections and passes. Stage 2 is
        // left out because the table with two stages cannot reject there.
        EXPECT_GT(outcomes[0], 0) << tc.what;
        EXPECT_GT(outcomes[1], 0) << tc.what;
        EXPECT_GT(outcomes[3], 0) << tc.what;
        // Rotation 5 does not exist. The binding gives a runner that holds no stages and rejects a
        // window lying well inside the image.
        const SparseWindowRunner none = SparseBindWindowRunner(c, 5);
        SparseFirstStages held;
        SparseBuildFirstStages(none, 3, &held);
        EXPECT_EQ(held.stages, 0);
        EXPECT_EQ(SparseRunFirst(none, held, SparsePoint{im.Position(4, 4), 1000}, 3), 0);
        fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
    }
}

TEST(SparseRunOnPass, GivesTheRunnersResultsAndLeavesTheConfidenceOfRejectionsAlone) {
    Images im(64, 48, true);
    im.FillRandom(41);
    im.Prepare();
    const std::vector<uint8_t> bytes = st::WriteTable(st::MakeFixture(st::Builtin::kYaw60, 3), st::Kind::kBase);
    LUTHidSparseCascade* c = Load(bytes);
    ASSERT_EQ(im.SetUp(c), 0);
    int32_t passed = 0, rejected = 0;
    for (int32_t y = 0; y + 20 <= im.height; y += 3) {
        for (int32_t x = 0; x + 20 <= im.width; x += 2) {
            SparsePoint p = {im.Position(x, y), 0};
            fpvf_ComputeSparseInvVar_32shift(c, 2, &p, 1);
            for (int32_t rot = 1; rot <= 4; ++rot) {
                for (int32_t first : {0, 3}) {
                    int32_t conf = -99, onPass = -77;
                    const int32_t r = runSparseClassifier_32shift(c, &p, rot, &conf, first);
                    ASSERT_EQ(runSparseClassifierOnPass_32shift(c, &p, rot, &onPass, first), r) << x << "," << y;
                    // The confidence pointer may be null, and the result must not depend on it.
                    ASSERT_EQ(runSparseClassifierOnPass_32shift(c, &p, rot, nullptr, first), r) << x << "," << y;
                    // Unlike the plain runner, this form writes the confidence on a pass alone, so
                    // after a rejection the -77 must still be there.
                    EXPECT_EQ(onPass, r > 0 ? conf : -77) << x << "," << y << " rotation " << rot;
                    passed += r > 0;
                    rejected += r <= 0;
                }
            }
        }
    }
    // Without at least one pass and one rejection, one half of the rule above would go untested.
    EXPECT_GT(passed, 0);
    EXPECT_GT(rejected, 0);
    int32_t onPass = -77;
    const SparsePoint outside = {im.Position(60, 40), 1000};
    EXPECT_EQ(runSparseClassifierOnPass_32shift(c, &outside, 1, &onPass, 0), 0); // window beyond the image
    EXPECT_EQ(runSparseClassifierOnPass_32shift(c, &outside, 5, &onPass, 0), 0); // no such rotation
    EXPECT_EQ(onPass, -77);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
}

TEST(SparseRunStages, RejectionIndexAndConfidenceDivisor) {
    // Stages 0-4 pass with margins 10240 * (i + 1) (10 * (i + 1) after >> 10); stage 5 fails.
    std::vector<int32_t> margins;
    for (int32_t i = 0; i < 8; ++i) {
        margins.push_back(i == 5 ? 0 : 10240 * (i + 1));
    }
    const st::Table t = ConstantTable(margins);
    Images im(64, 48, true);
    im.FillRandom(5);
    im.Prepare();
    const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase);
    LUTHidSparseCascade* c = Load(bytes);
    ASSERT_EQ(im.SetUp(c), 0);
    // The norm can stay 0 because the stage sums of this table do not depend on the image or the
    // norm.
    SparsePoint p = {im.Position(3, 4), 0};
    int32_t conf = 0;
    EXPECT_EQ(runSparseClassifier_32shift(c, &p, 1, &conf, 0), -5);
    // The passed stages add 10 + 20 + 30 + 40 + 50 = 150, divided by all 8 stages and cut to 18.
    // The failing stage adds nothing but still counts in the divisor.
    EXPECT_EQ(conf, 150 / 8);
    EXPECT_EQ(runSparseClassifier_32shift(c, &p, 1, &conf, 3), -5);
    // Stages 3 and 4 are the ones that passed, and the divisor is the 5 stages from 3 to 7.
    EXPECT_EQ(conf, (40 + 50) / 5);
    // Starting behind the failing stage, the window passes with (70 + 80) / 2 = 75.
    EXPECT_EQ(runSparseClassifier_32shift(c, &p, 1, &conf, 6), 1);
    EXPECT_EQ(conf, (70 + 80) / 2);
    // Starting at the stage count leaves nothing to run. That counts as a pass with confidence 0,
    // and the empty range must not lead to a division by zero.
    EXPECT_EQ(runSparseClassifier_32shift(c, &p, 1, &conf, 8), 1);
    EXPECT_EQ(conf, 0);
    EXPECT_EQ(runSparseClassifier_32shift(c, &p, 5, &conf, 0), 0); // no such rotation
    // Lowering the public stage count stops the run before stage 5, so the same window passes and
    // its divisor becomes 5.
    c->stageCount = 5;
    EXPECT_EQ(runSparseClassifier_32shift(c, &p, 1, &conf, 0), 1);
    EXPECT_EQ(conf, 150 / 5);
    c->stageCount = 40; // never beyond the table's own stages
    EXPECT_EQ(runSparseClassifier_32shift(c, &p, 1, &conf, 0), -5);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);

    std::vector<int32_t> first = margins;
    // A failure of stage 0 returns -0, the same value as a refused window, and gives confidence 0.
    first[0] = -5;
    const std::vector<uint8_t> zbytes = st::WriteTable(ConstantTable(first), st::Kind::kBase);
    LUTHidSparseCascade* z = Load(zbytes);
    ASSERT_EQ(im.SetUp(z), 0);
    EXPECT_EQ(runSparseClassifier_32shift(z, &p, 1, &conf, 0), 0);
    EXPECT_EQ(conf, 0);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &z);
}

TEST(SparseRunStages, DivisorDiffersBetweenTheRunnersOnEighteenStages) {
    // Each margin is worth 10 after the shift. From stage 3 on, 15 stages give 150.
    std::vector<int32_t> margins(18, 10240);
    const st::Table t = ConstantTable(margins);
    const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase);
    Images wide(64, 48, true), narrow(64, 48, false);
    for (Images* im : {&wide, &narrow}) {
        im->FillRandom(8);
        im->Prepare();
    }
    LUTHidSparseCascade* a = Load(bytes);
    LUTHidSparseCascade* b = Load(bytes);
    ASSERT_EQ(wide.SetUp(a), 0);
    ASSERT_EQ(narrow.SetUp(b), 0);
    SparsePoint pw = {wide.Position(2, 2), 0}, pn = {narrow.Position(2, 2), 0};
    int32_t ca = 0, cb = 0;
    EXPECT_EQ(runSparseClassifier_32shift(a, &pw, 1, &ca, 3), 1);
    EXPECT_EQ(fpvf_runSparseClassifier(b, &pn, 1, &cb, 3), 1);
    // The divisor 15 gives 10 here and 18 gives 8 in the next line, so confidences from the two
    // runners are not on the same footing when first is above 0.
    EXPECT_EQ(ca, 150 / 15);
    EXPECT_EQ(cb, 150 / 18);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &a);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &b);
}

TEST(SparseRunStages, MirrorOnImageEqualsBaseOnMirroredImage) {
    const st::Table t = HandTable({{2, 3, 1, 1}, {4, 0, 2, 3}, {1, 1, 1, 1}}, 17);
    const std::vector<uint8_t> base = st::WriteTable(t, st::Kind::kBase);
    std::vector<uint8_t> mirrorBytes;
    ASSERT_EQ(st::DeriveMirror(base.data(), base.size(), &mirrorBytes), st::Status::kOk);
    Images im(64, 40, true), flipped(64, 40, true);
    im.FillRandom(44);
    // Pixel x goes to 63 - x in the same row, which mirrors the image left to right.
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            *flipped.Pixel0(63 - x, y) = *im.Pixel0(x, y);
        }
    }
    // Both images need their integrals and levels rebuilt after the pixels are final, since the
    // levels are not mirrored by hand.
    im.Prepare();
    flipped.Prepare();
    LUTHidSparseCascade* b = Load(base);
    LUTHidSparseCascade* m = Load(mirrorBytes, b);
    ASSERT_EQ(flipped.SetUp(b), 0);
    ASSERT_EQ(im.SetUp(m), 0);
    int32_t passes = 0;
    for (int32_t y = 0; y + 20 <= 40; y += 3) {
        for (int32_t x = 0; x + 20 <= 64; x += 3) {
            // The window at x covers columns x to x + 19. After mirroring its left edge is at 64 -
            // 20 - x. For x = 3 the columns 3 to 22 become 41 to 60.
            SparsePoint pm = {im.Position(x, y), 0}, pb = {flipped.Position(64 - 20 - x, y), 0};
            fpvf_ComputeSparseInvVar_32shift(m, 2, &pm, 1);
            fpvf_ComputeSparseInvVar_32shift(b, 2, &pb, 1);
            // The two windows hold the same pixels in another order, so their variance and norm
            // must agree exactly.
            ASSERT_EQ(pm.invNorm, pb.invNorm);
            for (int32_t s = 0; s < 3; ++s) {
                // Comparing stage by stage finds a wrong mirrored point even where the final
                // verdict would be the same.
                ASSERT_EQ(ComputeSparseStageSum32(&m->stages[s], reinterpret_cast<const int32_t*>(m->stages[s].levelOffsets[0]),
                                                  pm.invNorm, im.Pixel0(x, y)),
                          ComputeSparseStageSum32(&b->stages[s], reinterpret_cast<const int32_t*>(b->stages[s].levelOffsets[0]),
                                                  pb.invNorm, flipped.Pixel0(64 - 20 - x, y)));
            }
            int32_t cm = 0, cb = 0;
            const int32_t rm = runSparseClassifier_32shift(m, &pm, 1, &cm, 0);
            ASSERT_EQ(rm, runSparseClassifier_32shift(b, &pb, 1, &cb, 0));
            ASSERT_EQ(cm, cb);
            passes += rm == 1;
        }
    }
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &m);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &b);
}

TEST(SparseStageSum, OutOfRangeBinsAreClampedInsideTheTable) {
    st::Table t = HandTable({{1, 0, 0, 0}}, 6);
    st::Stage& s = t.stages[0];
    // Two single pixels side by side, so the feature's difference is simply pixel 0 minus pixel 1
    // and can be set directly.
    s.codes = {st::PointCode(0, 0, 0), st::PointCode(1, 0, 0)};
    for (int b = 0; b < 48; ++b) {
        // Each response names its own bin, so the bin that was read can be told from the sum.
        s.responses[static_cast<size_t>(b)] = static_cast<int16_t>(1000 + b);
    }
    // The responses are the last bytes of the table, so a bin above 47 would read past the buffer.
    // The changes to the points and responses above must come before this call.
    const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase); // responses end the buffer
    Images im(64, 48, true);
    LUTHidSparseCascade* c = Load(bytes);
    ASSERT_EQ(im.SetUp(c), 0);
    // Follows the same bin rule as the flat window test. With inverse norm 2^14 and scale 2^21 the
    // bin equals the difference: 7 gives bin 7, 255 is clamped to 47 and -255 to 0. A bin of -1
    // means the reference has to work it out.
    struct Case {
        int32_t offset, scale, inv, a, b, bin;
    } cases[] = {
        {0, 1 << 21, 1 << 14, 255, 0, 47},               // far above the last bin
        {0, 1 << 21, 1 << 14, 0, 255, 0},                // far below the first
        {INT32_MAX, INT32_MAX, 1 << 28, 255, 0, -1},     // wraps: whatever bin, it is clamped
        {0, 1 << 21, 1 << 14, 7, 0, 7},
    };
    for (const Case& k : cases) {
        // The cascade reads its quantisation straight from the table bytes, offset first and scale
        // 4 bytes later, so changing the bytes takes effect without a new load.
        memcpy(const_cast<uint8_t*>(c->stages[0].quant), &k.offset, 4);
        memcpy(const_cast<uint8_t*>(c->stages[0].quant) + 4, &k.scale, 4);
        *im.Pixel0(0, 0) = static_cast<uint8_t>(k.a);
        *im.Pixel0(1, 0) = static_cast<uint8_t>(k.b);
        const int32_t sum = ComputeSparseStageSum32(&c->stages[0], reinterpret_cast<const int32_t*>(c->stages[0].levelOffsets[0]),
                                                    k.inv, im.Pixel0(0, 0));
        const int32_t bin = k.bin >= 0 ? k.bin : Reference::Bin(k.offset, k.scale, k.inv, k.a - k.b);
        EXPECT_EQ(sum, 1000 + bin);
    }
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
}

TEST(SparseStageSum, StagesOfEveryFeatureSizeAgreeWithTheReference) {
    // Stages mixing all four feature sizes in different proportions, over both offset forms, every
    // rotation, and inverse norms from flat to far beyond any window (bins outside the table).
    struct Case {
        const char* name;
        std::vector<std::vector<int32_t>> counts;
    } cases[] = {
        {"all sizes", {{1, 2, 3, 4}}},
        {"sizes apart", {{4, 0, 0, 3}, {0, 5, 2, 0}, {0, 0, 0, 1}}},
        {"one of each", {{1, 1, 1, 1}, {2, 0, 1, 0}}},
    };
    for (const Case& k : cases) {
        const st::Table t = HandTable(k.counts, 91);
        const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase);
        for (bool wide : {true, false}) {
            Images im(64, 48, wide);
            im.FillRandom(17);
            im.Prepare();
            LUTHidSparseCascade* c = Load(bytes);
            ASSERT_EQ(im.SetUp(c), 0);
            // This image is small enough for packed offsets, so the second layout is sure to test
            // the packed sum.
            ASSERT_EQ(c->levelOffsetsPacked, wide ? 0 : 1);
            const Reference ref{t, im.levels[0].data, im.levels[0].widthStep};
            for (int32_t y = 0; y + 20 <= im.height; y += 7) {
                for (int32_t x = 0; x + 20 <= im.width; x += 5) {
                    // The runners would get such norms from the window, but the sum takes any
                    // value. 0 leaves the offset alone to choose the bin; 2^28 pushes differences
                    // far outside the table and into the clamp.
                    for (int32_t inv : {0, 1, ref.InvNorm(x, y), 1 << 20, 1 << 28}) {
                        for (int32_t rot = 0; rot < 4; ++rot) {
                            for (size_t i = 0; i < t.stages.size(); ++i) {
                                const SparseStage* stage = &c->stages[i];
                                const int32_t sum =
                                    wide ? ComputeSparseStageSum32(stage, reinterpret_cast<const int32_t*>(stage->levelOffsets[rot]),
                                                                   inv, im.Pixel0(x, y))
                                         : ComputeSparseStageSum(stage, stage->levelOffsets[rot], inv, im.Pixel0(x, y));
                                // The reference numbers rotations from 1, hence rot + 1, while the
                                // offset arrays start at 0.
                                ASSERT_EQ(sum, ref.StageSum(t, i, x, y, rot + 1, inv))
                                    << k.name << (wide ? " wide" : " packed") << " stage " << i << " at " << x << "," << y
                                    << " rotation " << rot + 1 << " inverse norm " << inv;
                            }
                        }
                    }
                }
            }
            fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
        }
    }
}

TEST(SparseLocal, LocalRunnerMatchesDirectEvaluationAndRejectsFlatWindows) {
    const st::Table t = st::MakeFixture(st::Builtin::kSmallFace, 12);
    Images im(160, 120, false);
    std::mt19937 rng(99);
    // Fills the 41 x 41 crop inside rows of 44 bytes. PrepareLocal must come after it, as it
    // derives the other local data from these pixels.
    for (int32_t y = 0; y < 41; ++y) {
        for (int32_t x = 0; x < 41; ++x) {
            im.locals[0].data[y * 44 + x] = static_cast<uint8_t>(rng());
        }
    }
    im.PrepareLocal();
    const std::vector<uint8_t> bytes = st::WriteTable(t, st::Kind::kBase);
    LUTHidSparseCascade* c = Load(bytes);
    ASSERT_EQ(im.SetUp(c), 0);
    EXPECT_EQ(c->localOffsetsPacked, 1);
    const Reference ref{t, im.locals[0].data, 44};
    // A 20-wide window starting at 21 ends at 41, exactly the edge of the crop, so the last row
    // position is included.
    for (int32_t row = 0; row <= 21; row += 3) {
        for (int32_t col = 0; col <= 21; col += 4) {
            for (int32_t rot = 1; rot <= 4; ++rot) {
                int32_t conf = 0, refConf = 0, twinConf = 0;
                // This runner takes a column and row instead of a prepared point, so it has to
                // work out the inverse norm itself. The reference gets its norm from the same
                // window.
                const int32_t r = fpvf_vfRunLUTSparseClassifierCascade(c, col, row, rot, &conf);
                const int32_t expect = ref.Run(t, col, row, rot, ref.InvNorm(col, row), 0, c->stageCount, c->stageCount, &refConf);
                ASSERT_EQ(r, expect);
                ASSERT_EQ(conf, refConf);
                // The two entry points are expected to be interchangeable, in the result as well
                // as the confidence.
                ASSERT_EQ(fpvf_vfRunLUTSparseClassifierCascade_32shift(c, col, row, rot, &twinConf), r);
                ASSERT_EQ(twinConf, conf);
            }
        }
    }
    int32_t conf = 5;
    // A window starting at column 22 would end at 42, one column beyond the crop. The confidence
    // must be cleared, not left at 5.
    EXPECT_EQ(fpvf_vfRunLUTSparseClassifierCascade(c, 22, 0, 1, &conf), 0); // window leaves the crop
    EXPECT_EQ(conf, 0);
    memset(im.localBytes.data(), 60, im.localBytes.size());
    im.PrepareLocal();
    conf = 5;
    // A window without contrast has norm 0 and is rejected before its stages count, unlike the
    // point runners above, which run on a norm of 0.
    EXPECT_EQ(fpvf_vfRunLUTSparseClassifierCascade(c, 5, 5, 1, &conf), 0);
    EXPECT_EQ(conf, 0);
    fpvf_ReleaseLUTHidSparseCascade(nullptr, &c);
}

TEST(IntSqrt, TableRootStaysJustBelowTheTrueRoot) {
    EXPECT_EQ(IntSqrtTable(0), 0);
    EXPECT_EQ(IntSqrtTable(1), 1);
    EXPECT_EQ(IntSqrtTable(255), 15);
    EXPECT_EQ(IntSqrtTable(-1), -1);
    // 2^30 has 31 bits, so the root is looked up at 2^30 >> 24 = 64 and shifted left by 8. The
    // entry there is 128, which gives 32768, the exact root.
    EXPECT_EQ(IntSqrtTable(1 << 30), vfSquareRootTable[64] << 8);
    // Grows by about half each step to reach the whole positive range in few steps. The counter
    // has 64 bits so that it can pass 2^31 and end the loop.
    for (int64_t v = 1; v < (int64_t{1} << 31); v = v * 3 / 2 + 1) {
        const double root = sqrt(static_cast<double>(v));
        const int32_t r = IntSqrtTable(static_cast<int32_t>(v));
        // The table drops low bits at each step, so the root may fall short of the true one but
        // must not exceed it.
        ASSERT_LE(r, static_cast<int32_t>(floor(root))) << v;
        ASSERT_GE(r, 0.93 * root - 1) << v;
    }
    for (int i = 0; i < 256; ++i) {
        // Each entry is 16 times the root, cut to an integer. The small addition keeps exact
        // squares from being cut one too low by rounding.
        ASSERT_EQ(vfSquareRootTable[i], static_cast<int32_t>(floor(16.0 * sqrt(static_cast<double>(i)) + 1e-9)));
    }
    for (int i = 256; i < 292; ++i) {
        ASSERT_EQ(vfSquareRootTable[i], 0);
    }
}

TEST(IntSqrt, TableRootFollowsItsShiftRule) {
    // i is the smallest with v < 2^(2i + 8): bit length of v at most 2i + 8.
    for (int64_t v = 0; v < (int64_t{1} << 31); v = v < 4096 ? v + 1 : v + v / 509 + 1) {
        int32_t bits = 0;
        while (bits < 63 && (v >> bits) != 0) {
            ++bits;
        }
        // The smallest i with bits <= 2i + 8. Nine and ten bits both give 1, eleven give 2.
        const int32_t i = bits <= 8 ? 0 : (bits - 7) / 2;
        const int32_t t = static_cast<int32_t>(floor(16.0 * sqrt(static_cast<double>(v >> (2 * i))) + 1e-9));
        // The entry is 16 times the root of the shifted value, so the result is entry * 2^i / 16.
        // For 1000, i is 1, the index is 250, the entry 252, and 252 >> 3 = 31.
        const int32_t expect = i < 4 ? t >> (4 - i) : t << (i - 4);
        ASSERT_EQ(IntSqrtTable(static_cast<int32_t>(v)), expect) << v;
    }
    struct Case {
        int32_t v, root;
    } cases[] = {{256, 16}, {1000, 31}, {65535, 255}, {65536, 256}, {1 << 20, 1024}, {INT32_MAX, 46080}};
    for (const Case& c : cases) {
        // INT32_MAX shows how coarse the table is at the top: index 127 has entry 180, and 180 <<
        // 8 = 46080, while the true root is about 46340.
        EXPECT_EQ(IntSqrtTable(c.v), c.root) << c.v;
    }
}

TEST(IntSqrt, BitwiseRootIsTheFloorBelowTwoToTheSixtyTwo) {
    std::mt19937_64 rng(5);
    std::vector<uint64_t> values = {0, 1, 2, 3, 4, (uint64_t{1} << 62) - 1, uint64_t{1} << 40, 0xFFFFFFFFull};
    for (int i = 0; i < 2000; ++i) {
        // Shifts of 2 to 61 keep the values below 2^62 and spread them over sizes from 62 bits
        // down to 3.
        values.push_back(rng() >> (2 + i % 60));
    }
    for (uint64_t v : values) {
        // The low 32 bits come first and the high 32 bits second.
        const uint64_t r = IntSqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
        ASSERT_LE(r * r, v) << v;
        // Together with the line above this fixes r as the exact floor. For v below 2^62, r + 1 is
        // at most 2^31, so neither square overflows 64 bits.
        ASSERT_GT((r + 1) * (r + 1), v) << v;
    }
}

} // namespace
