// The eye look-up-table cascade (loading, evaluation against the table library, detection and
// grouping) and the eye-centre engine on synthetic faces.
#include <gtest/gtest.h>

#include "pexlin_models.h"
#include <math.h>

#include <algorithm>

#include "arena_pool.h"
#include "feature_fixture.h"
#include "vmjb_eye.h"

using namespace pexlin_features;
using feature_fixture::Grey;
using pexlin_test::ArenaPool;
namespace ft = feature_tables;

namespace {

// Checks the eye code against tables and pictures it builds itself. A table is put together as
// structures, turned into bytes by WriteEyeTable and then handed to the cascade loader or the
// engine start-up, so the byte parser takes part as well. The cascade tests run windows or whole
// images directly, while the engine tests paint a face, ask for its eyes and compare the answer
// with the painted places. Tests that allocate make their own pool first, release all they took
// from it, and end by asking the pool whether everything came back.
ft::EyeWeak Weak(int32_t kind, ft::EyeRect r1, ft::EyeRect r2, ft::EyeRect r3 = {}) {
    ft::EyeWeak w;
    w.kind = kind;
    w.r1 = r1;
    w.r2 = r2;
    w.r3 = r3;
    return w;
}

ft::EyeTable BlobTable() { return feature_fixture::BlobEyeTable(); }

// Bins follow the normalised feature value: bin = 24 + 8 n, clamped to 0 .. 47.
ft::EyeWeak Normalised(ft::EyeWeak w) {
    // The offset puts the middle bin, 24, in units of 2048 * 16384 = 2^25. The product is
    // 805,306,368, which still fits a signed 32-bit value. With 8 bins per unit, a value of -3
    // lands on bin 0, and 3 would give 48, which the clamp brings back to 47.
    w.binOffset = 24 * 2048 * 16384;
    w.binFactor = 1024;
    return w;
}

// Accepts every window that is not flat.
ft::EyeTable AcceptAll() {
    // Both rectangles are the same and every look-up entry is 5000, so the bin a window falls into
    // makes no difference: the single vote is 5000 and passes the threshold of 0. What remains to
    // reject a window is the flatness check, which the small-image test relies on.
    ft::EyeTable t;
    ft::EyeStage st;
    ft::EyeWeak w = Normalised(Weak(1, {0, 0, 20, 20}, {0, 0, 20, 20}));
    for (int32_t& v : w.lut) v = 5000;
    st.weaks = {w};
    st.threshold = 0;
    t.stages = {st};
    return t;
}

// Random weak classifiers of every kind, with look-up values within the range of the model.
ft::EyeTable RandomEyeTable(uint32_t seed, int32_t stages, int32_t weaks) {
    std::mt19937 rng(seed);
    ft::EyeTable t;
    for (int32_t s = 0; s < stages; ++s) {
        ft::EyeStage st;
        for (int32_t i = 0; i < weaks; ++i) {
            // Draws from 1 to 11, so all the kinds can turn up and the comparison with the direct
            // evaluator is not limited to a few shapes.
            const int32_t kind = 1 + static_cast<int32_t>(rng() % 11);
            auto rect = [&](int32_t maxW, int32_t maxH) {
                ft::EyeRect r;
                // With a limit of 7 the sides run from 2 to 7. The position is then drawn from 0
                // to 20 minus the side, so the rectangle stays inside the 20 x 20 window: a width
                // of 7 allows x up to 13.
                r.width = static_cast<uint8_t>(2 + rng() % static_cast<uint32_t>(maxW - 1));
                r.height = static_cast<uint8_t>(2 + rng() % static_cast<uint32_t>(maxH - 1));
                r.x = static_cast<uint8_t>(rng() % static_cast<uint32_t>(20 - r.width + 1));
                r.y = static_cast<uint8_t>(rng() % static_cast<uint32_t>(20 - r.height + 1));
                return r;
            };
            ft::EyeWeak w;
            w.kind = kind;
            w.r1 = rect(7, 7);
            w.r2 = rect(7, 7);
            w.r3 = rect(7, 7);
            // Kind 6 needs equal widths and kind 7 unequal ones; RefusesMalformedTables shows the
            // loader turning down tables that break either rule. For kind 7 an equal width becomes
            // 2, or 3 when it was already 2, so the two always differ afterwards.
            if (kind == 6) w.r2.width = w.r1.width;
            if (kind == 7 && w.r2.width == w.r1.width) w.r2.width = static_cast<uint8_t>(w.r1.width == 2 ? 3 : 2);
            // About half of the weak classifiers get equal heights, so both the equal and the
            // unequal case are exercised.
            if (rng() % 2 == 0) w.r2.height = w.r1.height;
            // The sizes of r2 may have changed after its position was drawn, so the position is
            // pulled back in. A rectangle of width 2 at x = 18 that was widened to 7 moves to x =
            // 13; without this step it would reach column 25 and lie outside the window.
            w.r2.x = static_cast<uint8_t>(std::min<int32_t>(w.r2.x, 20 - w.r2.width));
            w.r2.y = static_cast<uint8_t>(std::min<int32_t>(w.r2.y, 20 - w.r2.height));
            // Gives values from -35,791,394 to 35,791,394. With the 30 weak classifiers per stage
            // used below, a stage sum stays within 1,073,741,820 either way and cannot overflow 32
            // bits.
            for (int32_t& v : w.lut) v = static_cast<int32_t>(rng() % 71582789) - 35791394;
            // The offset takes any 32-bit pattern, negative ones included, and the factor runs
            // from 0 to 79,999. Both evaluators must therefore agree on extreme bins too, not just
            // on those in the middle of the table.
            w.binOffset = static_cast<int32_t>(rng());
            w.binFactor = static_cast<int32_t>(rng() % 80000);
            st.weaks.push_back(w);
        }
        // Thresholds run from -30,000,000 to 9,999,999, mostly below zero, so that some windows
        // get past the first stages instead of nearly all failing at once.
        st.threshold = static_cast<int32_t>(rng() % 40000000) - 30000000;
        t.stages.push_back(st);
    }
    return t;
}

// Ties a loaded cascade to the bytes it was read from and to the memory manager that must take it
// back. The bytes are written before the constructor body hands them to the loader, and they live
// as long as the cascade does. When the loader refuses the table c is null, so tests check it
// before use.
struct Loaded {
    std::vector<uint8_t> bytes;
    EclLUTHidCascade* c = nullptr;
    MMemMgr memory;
    Loaded(const ft::EyeTable& t, MMemMgr m) : bytes(ft::WriteEyeTable(t)), memory(m) {
        c = JORVATH_ecl_LoadLUTHidCascade(m, bytes.data(), static_cast<uint32_t>(bytes.size()), 3, 1);
    }
    ~Loaded() { Release(); }
    // Tests call this before asking the pool whether all was given back, because the destructor
    // runs only at the end of the scope, after that question. The destructor then calls it again,
    // so the release function must cope with a second call through the same pointer.
    void Release() { JORVATH_ecl_ReleaseLUTHidCascade(&c, memory); }
};

TEST(EyeCascade, ThreeScalesAndTheirAreas) {
    ArenaPool pool(1 << 22);
    Loaded l(RandomEyeTable(1, 8, 20), pool.manager());
    ASSERT_NE(l.c, nullptr);
    EXPECT_EQ(l.c->stageCount, 8);
    EXPECT_EQ(l.c->scaleCount, 3);
    // The scales are 1.15 to the powers 5, 4 and 3, largest first. The areas are the squares of
    // 36, 31 and 27, which is 18 times each scale without its fraction: 18 * 2.0113571875 = 36.2.
    const int64_t areas[3] = {1296, 961, 729};
    const double scales[3] = {2.0113571875, 1.74900625, 1.520875};
    const int32_t factors[3] = {2059, 1790, 1557};
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(l.c->areas[k], areas[k]);
        EXPECT_NEAR(l.c->scales[k], scales[k], 1e-12);
        // The cast truncates rather than rounds, and the expected factors depend on it: 1024 *
        // 1.74900625 is 1790.98 and must give 1790, not 1791.
        EXPECT_EQ(static_cast<int32_t>(1024 * l.c->scales[k]), factors[k]);
        EXPECT_NEAR(ft::EyeScale(3, k), scales[k], 1e-12);
    }
    l.Release();
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeCascade, RefusesMalformedTables) {
    ArenaPool pool(1 << 20);
    ft::EyeTable t;
    ft::EyeStage st;
    // One weak classifier each of kinds 6 and 7, the two with a rule on widths. The table must
    // load unchanged first, otherwise the refusals below would prove nothing about the byte that
    // was altered.
    st.weaks = {Weak(6, {0, 0, 4, 4}, {8, 0, 4, 4}), Weak(7, {0, 0, 4, 2}, {0, 0, 2, 4})};
    t.stages = {st};
    const std::vector<uint8_t> good = ft::WriteEyeTable(t);
    EclLUTHidCascade* c = JORVATH_ecl_LoadLUTHidCascade(pool.manager(), good.data(), static_cast<uint32_t>(good.size()), 3, 1);
    ASSERT_NE(c, nullptr);
    JORVATH_ecl_ReleaseLUTHidCascade(&c, pool.manager());
    // Each case overwrites one byte of the good table and passes a size. The offsets count 16
    // bytes before the stage, 52 before its weak classifiers and 208 for each of those. In the
    // first case the byte keeps its value and only the size shrinks; in the last, x becomes 17,
    // and with a width of 4 the rectangle ends at 21, past 20.
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        size_t size;
    } cases[] = {
        {"cut short", 0, good[0], good.size() - 1},
        {"kind 6 with unequal widths", 16 + 52 + 6, 5, good.size()},
        {"kind 7 with equal widths", 16 + 52 + 208 + 6, 4, good.size()},
        {"kind counts do not add up", 16 + 4 + 4 * 5, 2, good.size()},
        {"rectangle outside", 16 + 52 + 0, 17, good.size()},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> b = good;
        b[k.at] = k.value;
        EXPECT_EQ(JORVATH_ecl_LoadLUTHidCascade(pool.manager(), b.data(), static_cast<uint32_t>(k.size), 3, 1), nullptr)
            << k.what;
    }
    // A refused load must also return whatever it had allocated before it found the mistake.
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeCascade, SquareRoots) {
    // The large values sit around the last perfect square below 2^32: 65535 * 65535 =
    // 4,294,836,225. One less must give 65534, which catches a root that rounds up.
    struct Case {
        uint32_t v, root;
    } cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {4294967295u, 65535}, {4294836225u, 65535}, {4294836224u, 65534}};
    for (const Case& c : cases) EXPECT_EQ(JORVATH_ecl_vfSqrt_32(c.v), c.root) << c.v;
    // The entries hold the root in sixteenths, rounded down: for 255 it is 16 * 15.97 = 255.5,
    // stored as 255. The 36 entries after these 256 must be zero.
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(JORVATH_ecl_vfSquareRootTable[i], static_cast<int32_t>(floor(16.0 * sqrt(i)))) << i;
    }
    for (int32_t i = 256; i < 292; ++i) EXPECT_EQ(JORVATH_ecl_vfSquareRootTable[i], 0);
    // The table root is close to the exact one, and exact above 2^31.
    for (int64_t v : {255LL, 256LL, 1000LL, 65535LL, 123456789LL, (1LL << 31) - 1, 1LL << 31, 1LL << 40}) {
        const double exact = floor(sqrt(static_cast<double>(v)));
        // The allowed error is one part in 64 plus one, so it grows with the root: for 1000 it is
        // 31 / 64 + 1, about 1.5.
        EXPECT_NEAR(JORVATH_ecl_VarianceRoot(v), exact, exact / 64 + 1) << v;
    }
    // At 2^40 the tolerance above would let the root be off by 16,385, so this line asks for
    // exactly 2^20.
    EXPECT_EQ(JORVATH_ecl_VarianceRoot(1LL << 40), 1u << 20);
}

TEST(EyeCascade, StagesMatchTheDirectEvaluatorBitForBit) {
    ArenaPool pool(1 << 23);
    int32_t outcomes[3] = {0, 0, 0};  // flat, rejected, accepted
    for (uint32_t seed : {3u, 4u, 5u}) {
        ft::EyeTable t = RandomEyeTable(seed, 3, 30);
        // The lowest possible sum of 30 votes is -1,073,741,820, which is above this threshold, so
        // every window that is not flat passes all three stages. Random thresholds alone might
        // leave the accepted outcome without a single case.
        if (seed == 5) {
            for (ft::EyeStage& s : t.stages) s.threshold = -2000000000;  // reach the last stage
        }
        Loaded l(t, pool.manager());
        ASSERT_NE(l.c, nullptr);
        Grey g(128, 112);
        // The patches go on after the noise, so the corner keeps just its two levels, 100 and 20,
        // while the rest of the picture varies strongly.
        g.Noise(seed, 0, 255);
        g.Fill(0, 0, 45, 45, 100);  // a flat corner
        g.Fill(10, 10, 12, 12, 20);
        // Integral images have one column and one row more than the picture, hence 129 x 113 for
        // 128 x 112. The sums and the squared sums are separate images, and both must be filled
        // before windows are run.
        VfImage* sum = JORVATH_ecl_vfCreateImage(129, 113, kVfDepth32S, 1, pool.manager());
        VfImage* sq = JORVATH_ecl_vfCreateImage(129, 113, kVfDepth32S, 1, pool.manager());
        JORVATH_ecl_vfIntegral(&g.image, sum, sq);
        // The images are bound once for the cascade, then a scale is bound for each pass.
        // RunStages is called with the same k that was bound last, so the inner loops must not mix
        // scales.
        JORVATH_ecl_BindImages(l.c, sum, sq);
        const ft::Integral in = g.Integral();
        for (int32_t k = 0; k < 3; ++k) {
            JORVATH_ecl_BindScale(l.c, k);
            for (int32_t y = 0; y < 112; y += 3) {
                for (int32_t x = 0; x < 128; x += 3) {
                    // The extents give how far the features of a scale reach in x and y. Integral
                    // columns run from 0 to 128 and rows from 0 to 112, so a sum of 129 or 113
                    // would already read outside.
                    if (x + l.c->extent[2 * k] >= 129 || y + l.c->extent[2 * k + 1] >= 113) {
                        continue;  // features reaching past the image are not evaluated
                    }
                    // The two outputs start with different values, so the comparison below can
                    // succeed only if the evaluators write them; an output left alone by both
                    // would show up as -7 against -8.
                    int32_t c1 = -7;
                    int32_t c2 = -8;
                    const int32_t got = JORVATH_ecl_RunStages(l.c, x, y, k, &c1);
                    ASSERT_EQ(got, ft::EvaluateEyeWindow(t, in, 3, k, x, y, &c2)) << seed << " k" << k << " " << x << "," << y;
                    ASSERT_EQ(c1, c2);
                    // Zero means a flat window, a negative result a rejection and a positive one
                    // acceptance.
                    outcomes[got == 0 ? 0 : (got < 0 ? 1 : 2)]++;
                }
            }
        }
        JORVATH_ecl_vfReleaseImage(&sum, pool.manager());
        JORVATH_ecl_vfReleaseImage(&sq, pool.manager());
        l.Release();
    }
    // Guards the test itself: if one outcome never occurred, the agreement above would say nothing
    // about that path.
    for (int32_t i = 0; i < 3; ++i) EXPECT_GT(outcomes[i], 0) << "outcome " << i;
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeCascade, SmallImagesAreScannedAtTheSmallestScaleOnly) {
    ArenaPool pool(1 << 22);
    Loaded l(AcceptAll(), pool.manager());
    ASSERT_NE(l.c, nullptr);
    // The smallest scale makes a window of 20 * 1.520875 = 30 pixels, the next one about 35.
    // Neither picture can hold the second, and the step from 32 to 33 is where the first window
    // appears.
    struct Case {
        int32_t size;
        int32_t candidates;
    } cases[] = {{32, 0}, {33, 1}};
    for (const Case& k : cases) {
        Grey g(k.size, k.size);
        g.Noise(7, 0, 255);
        VfMemStorage* st = JORVATH_ecl_vfCreateMemStorage(0, pool.manager());
        VfSeq* seq = JORVATH_ecl_HaarDetectObjects(&g.image, l.c, st, pool.manager(), 0);
        ASSERT_NE(seq, nullptr);
        ASSERT_EQ(seq->total, k.candidates) << k.size;
        if (k.candidates == 1) {
            // The element is copied out because the sequence lives in the storage released a few
            // lines further down.
            EclObject o;
            memcpy(&o, JORVATH_ecl_vfGetSeqElem(seq, 0, nullptr), sizeof(o));
            EXPECT_EQ(o.x, 0);
            EXPECT_EQ(o.y, 0);
            EXPECT_EQ(o.width, 30);
            EXPECT_EQ(o.height, 30);
        }
        JORVATH_ecl_vfReleaseMemStorage(&st, pool.manager());
    }
    // The table accepts any vote, so an empty result here can come only from the flatness check.
    Grey flat(60, 60, 90);
    VfMemStorage* st = JORVATH_ecl_vfCreateMemStorage(0, pool.manager());
    EXPECT_EQ(JORVATH_ecl_HaarDetectObjects(&flat.image, l.c, st, pool.manager(), 0)->total, 0) << "flat windows";
    JORVATH_ecl_vfReleaseMemStorage(&st, pool.manager());
    l.Release();
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeCascade, GroupingKeepsOnlyTheLargestClasses) {
    ArenaPool pool(1 << 22);
    Loaded l(BlobTable(), pool.manager());
    ASSERT_NE(l.c, nullptr);
    // The blob covers columns and rows 27 to 40, which puts its centre at 34, the middle of the
    // picture.
    Grey g(68, 68, 200);
    g.Fill(27, 27, 14, 14, 30);
    VfMemStorage* st = JORVATH_ecl_vfCreateMemStorage(0, pool.manager());
    // A last argument of 0 returns the raw windows without grouping. This sequence and the grouped
    // ones share one storage, which must stay alive until raw->total has been read for the final
    // call.
    VfSeq* raw = JORVATH_ecl_HaarDetectObjects(&g.image, l.c, st, pool.manager(), 0);
    ASSERT_GE(raw->total, 2) << "several windows around the blob";
    VfSeq* grouped = JORVATH_ecl_HaarDetectObjects(&g.image, l.c, st, pool.manager(), 2);
    ASSERT_EQ(grouped->total, 1);
    EclObject o;
    memcpy(&o, JORVATH_ecl_vfGetSeqElem(grouped, 0, nullptr), sizeof(o));
    EXPECT_NEAR(o.x + o.width / 2, 34, 3);
    EXPECT_NEAR(o.y + o.height / 2, 34, 3);
    EXPECT_GE(o.neighbours, 2);
    // A single hit has no neighbours and is dropped.
    EXPECT_EQ(JORVATH_ecl_HaarDetectObjects(&g.image, l.c, st, pool.manager(), raw->total + 1)->total, 0);
    JORVATH_ecl_vfReleaseMemStorage(&st, pool.manager());
    l.Release();
    EXPECT_TRUE(pool.AllGivenBack());
}

// A 200 x 200 grey face (box 20..179) with a dark blob as the image-left eye and, as the image-right
// eye, either a blob or a flat dark bar that the cascade does not accept.
struct Face {
    Grey grey;
    __tag_VSVL_OFFSCREEN image{};
    __tag_rect rect{20, 20, 179, 179};
    uint32_t orientation = 1;
    VS_JORVATH_FACES faces{};
    explicit Face(bool secondIsBlob) : grey(200, 200, 200) {
        // The blob covers 61 to 84, so its centre is (73, 73); the second one covers columns 116
        // to 139 and centres on (128, 73). The flat bar, 108 to 147 by 70 to 75, has that same
        // centre, so the tests can expect the same places either way.
        grey.Fill(61, 61, 24, 24, 30);
        if (secondIsBlob) {
            grey.Fill(116, 61, 24, 24, 30);
        } else {
            grey.Fill(108, 70, 40, 6, 30);
        }
        image.format = 0x701;
        image.width = 200;
        image.height = 200;
        // The image and the face list point into this very object. A copied Face would still refer
        // to the pixels, box and orientation of the first one, so each is built where it is used.
        // Changing rect or orientation afterwards takes effect without further wiring.
        image.plane[0] = grey.pixels.data();
        image.pitch[0] = grey.image.widthStep;
        faces = {&rect, &orientation, 1};
    }
};

// Band results are 1 x 1, and the halved size is then 0, so their centre is the point itself.
// Width and height of the answer are just filled with zeros.
VS_JORVATH_EYE_RECT Centre(const VS_JORVATH_EYE_RECT& r) { return {r.x + r.width / 2, r.y + r.height / 2, 0, 0}; }

TEST(EyeEngine, FindsBothPlantedEyes) {
    ArenaPool pool(1 << 23);
    const std::vector<uint8_t> table = ft::WriteEyeTable(BlobTable());
    VS_JORVATH_ENGINE e = nullptr;
    ASSERT_EQ(vmjb_InitialEngineWithTable(pool.manager(), table.data(), static_cast<uint32_t>(table.size()), &e), 0);
    Face f(true);
    VS_JORVATH_RESULT r{};
    ASSERT_EQ(VS_JORVATH_EyeCenterLocation(e, &f.image, &f.faces, &r), 0);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.twoEyeFaces, 1);
    EXPECT_EQ(r.flags[0], 1);
    ASSERT_EQ(r.faces[0].count, 2);
    EXPECT_GT(r.faces[0].eyes[0].width, 1) << "found by the cascade, not the band";
    const VS_JORVATH_EYE_RECT a = Centre(r.faces[0].eyes[0]);
    const VS_JORVATH_EYE_RECT b = Centre(r.faces[0].eyes[1]);
    EXPECT_NEAR(a.x, 73, 6);
    EXPECT_NEAR(a.y, 73, 6);
    EXPECT_NEAR(b.x, 128, 6);
    EXPECT_NEAR(b.y, 73, 6);
    EXPECT_EQ(VS_JORVATH_UnInitialEngine(e), 0);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeEngine, TurnedFacesInEveryOrientation) {
    ArenaPool pool(1 << 23);
    const std::vector<uint8_t> table = ft::WriteEyeTable(BlobTable());
    VS_JORVATH_ENGINE e = nullptr;
    ASSERT_EQ(vmjb_InitialEngineWithTable(pool.manager(), table.data(), static_cast<uint32_t>(table.size()), &e), 0);
    // Where an upright pixel (c, r) of the 200 x 200 face lands in the turned image.
    struct Case {
        uint32_t code;
        int32_t (*x)(int32_t c, int32_t r);
        int32_t (*y)(int32_t c, int32_t r);
    } cases[] = {
        {2, [](int32_t, int32_t r) { return r; }, [](int32_t c, int32_t) { return 199 - c; }},
        {3, [](int32_t, int32_t r) { return 199 - r; }, [](int32_t c, int32_t) { return c; }},
        {4, [](int32_t c, int32_t) { return 199 - c; }, [](int32_t, int32_t r) { return 199 - r; }},
    };
    for (const Case& c : cases) {
        Face upright(true);
        // The mapping reaches each of the 200 x 200 pixels once, so nothing of the upright picture
        // drawn here survives. The box needs no turning: 199 - 20 = 179, so 20 to 179 maps onto
        // itself in every orientation.
        Face turned(true);
        for (int32_t r = 0; r < 200; ++r)
            for (int32_t col = 0; col < 200; ++col) turned.grey.at(c.x(col, r), c.y(col, r)) = upright.grey.at(col, r);
        turned.orientation = c.code;
        VS_JORVATH_RESULT res{};
        ASSERT_EQ(VS_JORVATH_EyeCenterLocation(e, &turned.image, &turned.faces, &res), 0) << c.code;
        ASSERT_EQ(res.faces[0].count, 2);
        EXPECT_GT(res.faces[0].eyes[0].width, 1) << "code " << c.code << ": found by the cascade";
        const VS_JORVATH_EYE_RECT a = Centre(res.faces[0].eyes[0]);
        const VS_JORVATH_EYE_RECT b = Centre(res.faces[0].eyes[1]);
        // For code 2 the eyes at (73, 73) and (128, 73) are expected at (73, 126) and (73, 71).
        const int32_t ex[2] = {c.x(73, 73), c.x(128, 73)};
        const int32_t ey[2] = {c.y(73, 73), c.y(128, 73)};
        // The order of the two eyes is left open for turned faces. The first result is paired with
        // the nearer expected eye and the second must then match the other, so one eye reported
        // twice still fails.
        const bool direct = abs(a.x - ex[0]) + abs(a.y - ey[0]) < abs(a.x - ex[1]) + abs(a.y - ey[1]);
        EXPECT_NEAR(a.x, ex[direct ? 0 : 1], 8) << c.code;
        EXPECT_NEAR(a.y, ey[direct ? 0 : 1], 8) << c.code;
        EXPECT_NEAR(b.x, ex[direct ? 1 : 0], 8) << c.code;
        EXPECT_NEAR(b.y, ey[direct ? 1 : 0], 8) << c.code;
    }
    EXPECT_EQ(VS_JORVATH_UnInitialEngine(e), 0);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeEngine, BandFallbackPlacesAnEyeTheCascadeMissed) {
    ArenaPool pool(1 << 23);
    const std::vector<uint8_t> table = ft::WriteEyeTable(BlobTable());
    VS_JORVATH_ENGINE e = nullptr;
    ASSERT_EQ(vmjb_InitialEngineWithTable(pool.manager(), table.data(), static_cast<uint32_t>(table.size()), &e), 0);
    Face f(false);
    VS_JORVATH_RESULT r{};
    ASSERT_EQ(VS_JORVATH_EyeCenterLocation(e, &f.image, &f.faces, &r), 0);
    ASSERT_EQ(r.faces[0].count, 2);
    EXPECT_EQ(r.flags[0], 1);
    // The first eye is a blob the cascade can find, yet its slot is a band point too: one miss
    // sends both slots to the band. Being points, they are compared below without Centre.
    EXPECT_EQ(r.faces[0].eyes[0].width, 1) << "both slots come from the band";
    EXPECT_EQ(r.faces[0].eyes[1].height, 1);
    EXPECT_NEAR(r.faces[0].eyes[0].x, 73, 8);
    EXPECT_NEAR(r.faces[0].eyes[0].y, 73, 8);
    EXPECT_NEAR(r.faces[0].eyes[1].x, 128, 8);
    EXPECT_NEAR(r.faces[0].eyes[1].y, 73, 8);
    EXPECT_EQ(VS_JORVATH_UnInitialEngine(e), 0);
    EXPECT_TRUE(pool.AllGivenBack());
}

// One dark blob between the eyes' places lies in both search boxes, and each finds it: that is one
// eye found twice and one missed, so the band places both.
TEST(EyeEngine, OneEyeFoundByBothBoxesFallsBackToTheBand) {
    ArenaPool pool(1 << 23);
    const std::vector<uint8_t> table = ft::WriteEyeTable(BlobTable());
    VS_JORVATH_ENGINE e = nullptr;
    ASSERT_EQ(vmjb_InitialEngineWithTable(pool.manager(), table.data(), static_cast<uint32_t>(table.size()), &e), 0);
    Face f(false);
    // Wipes the blob and the bar drawn by the constructor, so that the shape painted next is the
    // only dark one.
    f.grey.Fill(0, 0, 200, 200, 200);
    f.grey.Fill(88, 61, 24, 24, 30);  // centre (100, 73): inside the first box (20..138) and the second (59..177)
    VS_JORVATH_RESULT r{};
    ASSERT_EQ(VS_JORVATH_EyeCenterLocation(e, &f.image, &f.faces, &r), 0);
    ASSERT_EQ(r.faces[0].count, 2);
    EXPECT_EQ(r.flags[0], 1);
    EXPECT_EQ(r.faces[0].eyes[0].width, 1) << "both slots come from the band, not the blob twice";
    EXPECT_EQ(r.faces[0].eyes[1].width, 1);
    // There are no real eyes to compare positions with, so only the left-to-right order is
    // checked.
    EXPECT_LT(r.faces[0].eyes[0].x, r.faces[0].eyes[1].x);
    EXPECT_EQ(VS_JORVATH_UnInitialEngine(e), 0);
    EXPECT_TRUE(pool.AllGivenBack());
}

// A box more than twice as wide as high: the band's rows map back over its height, its columns over
// its width.
TEST(EyeEngine, BandFallbackOnAWideBox) {
    ArenaPool pool(1 << 23);
    const std::vector<uint8_t> table = ft::WriteEyeTable(BlobTable());
    VS_JORVATH_ENGINE e = nullptr;
    ASSERT_EQ(vmjb_InitialEngineWithTable(pool.manager(), table.data(), static_cast<uint32_t>(table.size()), &e), 0);
    Face f(false);
    f.grey.Fill(0, 0, 200, 200, 200);
    f.grey.Fill(50, 44, 30, 6, 30);   // flat bars the cascade does not take, rows 44..49
    f.grey.Fill(125, 44, 30, 6, 30);
    f.rect = {10, 20, 189, 99};       // 179 x 79: the band spans rows 32..59
    VS_JORVATH_RESULT r{};
    ASSERT_EQ(VS_JORVATH_EyeCenterLocation(e, &f.image, &f.faces, &r), 0);
    ASSERT_EQ(r.faces[0].count, 2);
    EXPECT_EQ(r.faces[0].eyes[0].width, 1) << "both slots come from the band";
    // The bars centre on (65, 47) and (140, 47). Row 47 lies 27 below the top of the box; scaled
    // by the width of 179 instead of the height of 79 it would come out 61 below, far beyond the
    // tolerance of 4.
    EXPECT_NEAR(r.faces[0].eyes[0].x, 65, 6);
    EXPECT_NEAR(r.faces[0].eyes[0].y, 47, 4);
    EXPECT_NEAR(r.faces[0].eyes[1].x, 140, 6);
    EXPECT_NEAR(r.faces[0].eyes[1].y, 47, 4);
    EXPECT_EQ(VS_JORVATH_UnInitialEngine(e), 0);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeEngine, RefusesRequestsItCannotServe) {
    ArenaPool pool(1 << 23);
    const std::vector<uint8_t> table = ft::WriteEyeTable(BlobTable());
    VS_JORVATH_ENGINE e = nullptr;
    ASSERT_EQ(vmjb_InitialEngineWithTable(pool.manager(), table.data(), static_cast<uint32_t>(table.size()), &e), 0);
    struct Case {
        const char* what;
        int32_t count;
        int32_t right;
        uint32_t format;
        uint32_t orientation;
        int32_t want;
    } cases[] = {
        {"no face", 0, 179, 0x701, 1, 2},
        {"sixteen faces", 16, 179, 0x701, 1, 2},
        {"box on the last column", 1, 199, 0x701, 1, 0},
        {"box past the image", 1, 200, 0x701, 1, 2},
        {"accepted but not sampled", 1, 179, 0x501, 1, 2},
        {"finer orientation code", 1, 179, 0x701, 7, 2},
        {"planar luma", 1, 179, 0x601, 4, 0},
    };
    for (const Case& c : cases) {
        Face f(true);
        // Sixteen boxes and orientations exist even for the small counts, so the case with sixteen
        // faces points at real memory and is refused for its count alone. Only the first box gets
        // the varied right edge; 199 is the last column of the picture.
        std::vector<__tag_rect> rects(16, f.rect);
        std::vector<uint32_t> orientations(16, c.orientation);
        rects[0].right = c.right;
        f.image.format = c.format;
        VS_JORVATH_FACES faces = {rects.data(), orientations.data(), c.count};
        VS_JORVATH_RESULT r{};
        // Fills the result with a pattern, so a refused request that still wrote the count would
        // be noticed.
        memset(&r, 0x5A, sizeof(r));
        EXPECT_EQ(VS_JORVATH_EyeCenterLocation(e, &f.image, &faces, &r), c.want) << c.what;
        if (c.want != 0) {
            EXPECT_EQ(r.count, 0x5A5A5A5A) << "result untouched";
        }
    }
    VS_JORVATH_RESULT r{};
    Face f(true);
    EXPECT_EQ(VS_JORVATH_EyeCenterLocation(nullptr, &f.image, &f.faces, &r), 2);
    EXPECT_EQ(VS_JORVATH_EyeCenterLocation(e, &f.image, &f.faces, nullptr), 2);
    EXPECT_EQ(VS_JORVATH_UnInitialEngine(e), 0);
    EXPECT_EQ(VS_JORVATH_UnInitialEngine(nullptr), 2);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeEngine, StartWithoutATableOrMemory) {
    ArenaPool pool(1 << 23);
    // Starts as a pointer that is not null, so the check after a failed start shows that the call
    // cleared it.
    VS_JORVATH_ENGINE e = reinterpret_cast<VS_JORVATH_ENGINE>(&pool);
    // Whether a table is built in depends on the build, so both outcomes are covered: a failed
    // start with code 2, or a start followed by a proper close.
    if (pexlin_model_find("cascade_open_eye_jorvath", nullptr) == nullptr) {
        EXPECT_EQ(VS_JORVATH_InitialEngine(pool.manager(), &e), 2) << "no eye table is built in";
        EXPECT_EQ(e, nullptr);
    } else {
        ASSERT_EQ(VS_JORVATH_InitialEngine(pool.manager(), &e), 0) << "the built-in eye table loads";
        EXPECT_EQ(VS_JORVATH_UnInitialEngine(e), 0);
        // The closed engine must not linger in e, since the last check expects null after the
        // failed starts.
        e = nullptr;
    }
    EXPECT_EQ(VS_JORVATH_InitialEngine(pool.manager(), nullptr), 2);
    std::vector<uint8_t> table = ft::WriteEyeTable(BlobTable());
    table.pop_back();
    EXPECT_EQ(vmjb_InitialEngineWithTable(pool.manager(), table.data(), static_cast<uint32_t>(table.size()), &e), 2);
    ArenaPool tiny(300000);  // below the start-up probe
    const std::vector<uint8_t> good = ft::WriteEyeTable(BlobTable());
    // The table itself is good here, so code 4 reports the lack of memory, as distinct from code 2
    // for a table that is one byte short.
    EXPECT_EQ(vmjb_InitialEngineWithTable(tiny.manager(), good.data(), static_cast<uint32_t>(good.size()), &e), 4);
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(pool.AllGivenBack());
    EXPECT_TRUE(tiny.AllGivenBack());
}

}  // namespace
