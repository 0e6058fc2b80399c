// Detection API at the edges a camera app reaches: every pixel format over tiny, odd, padded and large
// images with the built-in tables, descriptors that do not fit the planes, settings at and past their
// ends, and a detection whose memory runs out at every point.
#include <gtest/gtest.h>

#include <limits.h>

#include "fd_fixture.h"
#include "pexlin_models.h"
#include "pool_probe.h"

using namespace fd_fixture;

namespace {

// An image of one format over planes sized exactly for it (odd sizes as a caller lays them out), with
// `pad` extra bytes per row.
struct AnyImage {
    // The descriptor points into these buffers, so an AnyImage has to outlive every use of `desc`,
    // and a copy would still point at the planes of its source.
    std::vector<uint8_t> p[3];
    __tag_VSVL_OFFSCREEN desc;
    AnyImage(uint32_t format, int32_t w, int32_t h, int32_t pad = 0) {
        memset(&desc, 0, sizeof(desc));
        desc.format = format;
        desc.width = w;
        desc.height = h;
        // Chroma halves round up so that an odd last column or row still has its sample: a side of
        // 3 gives 2, a side of 2 gives 1.
        const int32_t cw = (w + 1) / 2;
        const int32_t ch = (h + 1) / 2;
        auto plane = [&](int32_t i, int32_t rowBytes, int32_t rows, uint8_t fill) {
            desc.pitch[i] = rowBytes + pad;
            // The last row carries no padding, so the buffer ends with the last byte a reader may
            // touch. For 0x201 at 22 x 22 with pad 5 the row is 66 bytes, the pitch 71, and the
            // plane 71 * 21 + 66 = 1557 bytes.
            p[i].assign(static_cast<size_t>(desc.pitch[i]) * (rows - 1) + rowBytes, fill);
            desc.plane[i] = p[i].data();
        };
        switch (format) {
        case 0x201:
            plane(0, 3 * w, h, 120);
            break;
        case 0x501:
            // Each pair of pixels takes four bytes, and an odd width is rounded up to a whole
            // pair: width 3 gives 8 bytes a row, not 6.
            plane(0, 2 * cw * 2, h, 128);
            break;
        case 0x601:
            plane(0, w, h, 90);
            plane(1, cw, ch, 110);
            plane(2, cw, ch, 150);
            desc.pitch[2] = desc.pitch[1];
            break;
        case 0x603:
            // Chroma is halved across but not down here, so both chroma planes have `h` rows where
            // 0x601 has `ch`.
            plane(0, w, h, 90);
            plane(1, cw, h, 110);
            plane(2, cw, h, 150);
            desc.pitch[2] = desc.pitch[1];
            break;
        default:
            plane(0, w, h, 90);
            // The second plane holds two bytes for each chroma column. At 41 x 41 that is 42 bytes
            // a row, over 21 rows for 0x801 and 0x802 and 41 rows for 0x803. The third plane
            // pointer stays null from the memset.
            plane(1, 2 * cw, format == 0x803 ? h : ch, 128);
            break;
        }
    }
};

// A format added here also needs a look at the switch in AnyImage, whose default case lays out any
// code it does not name as a full plane plus one half-width pair plane.
const uint32_t kFormats[] = {0x201, 0x501, 0x601, 0x603, 0x801, 0x802, 0x803};

// One absent name is enough for false. VFD_InitialFaceEngine answers 1 when a table is absent, so
// the tests that go through it skip instead of failing in a build without the tables.
bool BuiltInTables() {
    for (const char* name : kFDTableNames) {
        if (pexlin_model_find(name, nullptr) == nullptr) {
            return false;
        }
    }
    return true;
}

TEST(FDApiEdges, EveryFormatOverTinyOddPaddedAndLargeImagesWithTheBuiltInTables) {
    if (!BuiltInTables()) {
        GTEST_SKIP() << "built-in detection tables not embedded";
    }
    VFD_ENGINE e = nullptr;
    ASSERT_EQ(VFD_InitialFaceEngine(nullptr, &e, 8, 30, 5), 0);
    struct Size {
        int32_t w, h, pad;
    };
    // Entries with two values get pad 0 from aggregate initialisation. Some shapes sit around the
    // side ratio limit of 7: 14 x 2 and 9 x 63 are exactly 7, 64 x 9 is just over. An image
    // refused for its ratio also returns 0, with count 0, so one expectation serves all sizes.
    const Size sizes[] = {{2, 2, 0},   {3, 3, 0},   {4, 2, 0},   {14, 2, 0},  {19, 21, 0},  {20, 20, 0},
                          {22, 22, 5}, {41, 41, 0}, {64, 9, 3},  {9, 63, 0},  {601, 601, 0}, {641, 481, 7},
                          {1401, 200, 0}, {2001, 1501, 0}};
    for (uint32_t format : kFormats) {
        for (const Size& s : sizes) {
            AnyImage im(format, s.w, s.h, s.pad);
            Result r(5);
            const int32_t rc = VFD_StillImageFaceDetection(nullptr, e, &im.desc, &r.res, nullptr, 0);
            EXPECT_EQ(rc, 0) << std::hex << format << std::dec << " " << s.w << "x" << s.h;
            // Result starts with count -1, so this also shows that the call wrote a count. Both
            // bounds are assertions because the loop below indexes the five rectangles by it.
            ASSERT_GE(r.res.count, 0);
            ASSERT_LE(r.res.count, 5);
            for (int32_t i = 0; i < r.res.count; ++i) {
                const __tag_rect& b = r.rects[static_cast<size_t>(i)];
                // Right and bottom are inclusive pixel positions, hence strictly less than the
                // width and height; a box one pixel wide has left equal to right.
                EXPECT_TRUE(b.left >= 0 && b.top >= 0 && b.left <= b.right && b.top <= b.bottom &&
                            b.right < s.w && b.bottom < s.h)
                    << std::hex << format << std::dec << " " << s.w << "x" << s.h;
            }
        }
    }
    VFD_UninitialFaceEngine(nullptr, e);
}

TEST(FDApiEdges, OrientationModesAndFaceCountsAtAndPastTheirEnds) {
    if (!BuiltInTables()) {
        GTEST_SKIP() << "built-in detection tables not embedded";
    }
    // Set-up has to accept every one of these modes, including those outside the meaningful range,
    // and the engine it returns must complete a detection.
    for (int32_t mode : {INT_MIN, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, INT_MAX}) {
        for (int32_t faces : {1, 2}) {
            VFD_ENGINE e = nullptr;
            ASSERT_EQ(VFD_InitialFaceEngine(nullptr, &e, mode, 8, faces), 0) << mode;
            AnyImage im(0x601, 200, 150);
            Result r(faces);
            EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &im.desc, &r.res, nullptr, 0), 0) << mode;
            EXPECT_LE(r.res.count, faces);
            VFD_UninitialFaceEngine(nullptr, e);
        }
    }
}

TEST(FDApiEdges, SizeParametersAtAndPastTheirEnds) {
    const Tables t;
    for (int32_t size : {INT_MIN, -3, 0, 1, 2, 25, 26, 40, 200, 201, INT_MAX}) {
        VFD_ENGINE e = nullptr;
        const int32_t rc = FDInitialFaceEngineFromTables(nullptr, &e, 8, size, 3, t.view);
        // The test does not fix which sizes are refused, only how: code 2, with the handle still
        // null and so nothing to release.
        if (rc != 0) {
            EXPECT_EQ(rc, 2) << size;
            EXPECT_EQ(e, nullptr);
            continue;
        }
        // The larger sizes, if accepted, are only set up and released; no detection runs with
        // them.
        if (size <= 40) {
            Frame f(1000, 800);
            f.Plant(300, 200, 300, 1);
            Result r(3);
            EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, &r.res, nullptr, 0), 0) << size;
            // Finding the planted face is not required, only that whatever is reported lies inside
            // the image. A count of 0 passes.
            for (int32_t i = 0; i < r.res.count; ++i) {
                const __tag_rect& b = r.rects[static_cast<size_t>(i)];
                EXPECT_TRUE(b.left >= 0 && b.top >= 0 && b.right < 1000 && b.bottom < 800) << size;
            }
        }
        VFD_UninitialFaceEngine(nullptr, e);
    }
    for (int32_t faces : {65536, 65537, INT_MAX}) {
        VFD_ENGINE e = nullptr;
        const int32_t rc = FDInitialFaceEngineFromTables(nullptr, &e, 8, 4, faces, t.view);
        // Either outcome is allowed for huge face counts. No detection follows, so no result
        // arrays of that length are needed.
        EXPECT_TRUE(rc == 0 || rc == 2) << faces;
        if (rc == 0) {
            VFD_UninitialFaceEngine(nullptr, e);
        }
    }
}

TEST(FDApiEdges, DescriptorsThatDoNotFitThePlanesAreRefused) {
    const Tables t;
    VFD_ENGINE e = nullptr;
    ASSERT_EQ(FDInitialFaceEngineFromTables(nullptr, &e, 8, 16, 5, t.view), 0);
    std::vector<uint8_t> small(64, 0);
    for (uint32_t format : kFormats) {
        // Sides no plane of this size could hold: the row length in bytes is no int32.
        for (int32_t w : {INT_MAX, 0x40000000, 0x2aaaaaac}) {
            __tag_VSVL_OFFSCREEN d;
            memset(&d, 0, sizeof(d));
            d.format = format;
            // 0x2aaaaaac is 715827884; at three bytes a pixel the row is 2147483652 bytes, 5 more
            // than INT_MAX. 0x40000000 passes the limit at two bytes a pixel.
            d.width = w;
            // The ratio stays near 4, under the limit of 7. A ratio above it would be answered
            // with 0 and an empty result, and the expected code 2 would not be reached.
            d.height = w / 4;
            for (int32_t i = 0; i < 3; ++i) {
                // All three pointers are non-null, so an absent plane cannot be the reason for the
                // refusal.
                d.plane[i] = small.data();
                d.pitch[i] = 0;
            }
            Result r(5);
            EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &d, &r.res, nullptr, 0), 2) << std::hex << format;
        }
        // A pitch shorter than a row, a negative pitch, a missing plane.
        for (int32_t variant = 0; variant < 3; ++variant) {
            AnyImage im(format, 64, 48);
            if (variant == 0) {
                // With no padding the pitch equals the row length, so one byte less is already too
                // short: 191 against 192 for 0x201.
                im.desc.pitch[0] -= 1;
            } else if (variant == 1) {
                im.desc.pitch[0] = -im.desc.pitch[0];
            } else {
                // 0x201 and 0x501 have a single plane; the others lose their second plane while
                // the first stays valid.
                im.desc.plane[format == 0x201 || format == 0x501 ? 0 : 1] = nullptr;
            }
            Result r(5);
            EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &im.desc, &r.res, nullptr, 0), 2)
                << std::hex << format << " " << variant;
        }
    }
    // Result records with a missing array.
    AnyImage im(0x601, 64, 48);
    Result r(5);
    r.res.rects = nullptr;
    EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &im.desc, &r.res, nullptr, 0), 2);
    // The rectangles are put back first, so that the orientations are the one array absent in the
    // next call.
    r.res.rects = r.rects.data();
    r.res.orientations = nullptr;
    EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &im.desc, &r.res, nullptr, 0), 2);
    VFD_UninitialFaceEngine(nullptr, e);
}

// The detection's own memory (its storage and the output's flag arrays) from a pool too small at every
// point in turn: either the whole result of an unlimited detection, or the out-of-memory code; nothing
// kept from the pool either way.
TEST(FDApiEdges, DetectionMemoryRunningOutAtEveryPoint) {
    const Tables t(true);
    VFD_ENGINE e = nullptr;
    // The engine is made without a pool, so the small pools below serve nothing but the detection
    // call itself.
    ASSERT_EQ(FDInitialFaceEngineFromTables(nullptr, &e, 8, 8, 5, t.view), 0);
    Frame f(160, 120);
    f.Plant(20, 20, 50, 1);
    f.Plant(95, 50, 55, 1);
    Result ref(5);
    ASSERT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, &ref.res, nullptr, 0), 0);
    ASSERT_GE(ref.res.count, 1);
    std::vector<uint8_t> arena(1 << 20);
    bool completed = false;
    int32_t refusals = 0;
    // Each round builds a new pool over the same arena, 48 bytes larger than the last, and the
    // loop ends at the first size that completes.
    for (uint32_t size = 64; size < arena.size() && !completed; size += 48) {
        MMemMgr pool = MMemMgrCreate(arena.data(), size);
        if (pool == nullptr) {
            // The size cannot even hold the manager; it is passed over and does not count as a
            // refusal.
            continue;
        }
        const auto empty = pexlin_test::ProbePool(pool);
        Result r(5);
        const int32_t rc = VFD_StillImageFaceDetection(pool, e, &f.desc, &r.res, nullptr, 0);
        EXPECT_EQ(pexlin_test::ProbePool(pool), empty) << size;
        // A fatal assertion inside a lambda leaves only the lambda, so the test itself carries on
        // after a mismatch.
        auto sameAsReference = [&](const Result& x) {
            ASSERT_EQ(x.res.count, ref.res.count) << size;
            for (int32_t i = 0; i < x.res.count; ++i) {
                const __tag_rect& a = x.rects[static_cast<size_t>(i)];
                const __tag_rect& b = ref.rects[static_cast<size_t>(i)];
                ASSERT_TRUE(a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom) << size;
                ASSERT_EQ(x.codes[static_cast<size_t>(i)], ref.codes[static_cast<size_t>(i)]) << size;
            }
        };
        if (rc == 4) {
            // The count started at -1, so 0 means the call cleared it even though it failed.
            EXPECT_EQ(r.res.count, 0) << size;
            // The engine stays usable after a detection that ran out.
            if (++refusals % 4 == 0) {
                // The counter goes up at every refusal and the rerun happens at 4, 8, 12 and so
                // on. It uses no pool, so it has the memory the failed call lacked.
                Result again(5);
                ASSERT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, &again.res, nullptr, 0), 0) << size;
                sameAsReference(again);
            }
            continue;
        }
        ASSERT_EQ(rc, 0) << size;
        sameAsReference(r);
        completed = true;
    }
    EXPECT_TRUE(completed);
    // Without a refusal the first pool tried would have been large enough, and the failure path
    // would never have run.
    EXPECT_GT(refusals, 0);
    VFD_UninitialFaceEngine(nullptr, e);
}

// Set-up from a pool too small at every point in turn: the model or out-of-memory code, the caller's
// handle untouched and the pool as it was; with enough room, an engine that detects.
TEST(FDApiEdges, SetUpMemoryRunningOutAtEveryPoint) {
    const Tables t;
    std::vector<uint8_t> arena(1 << 20);
    bool completed = false;
    for (uint32_t size = 64; size < arena.size() && !completed; size += 40) {
        MMemMgr pool = MMemMgrCreate(arena.data(), size);
        if (pool == nullptr) {
            continue;
        }
        const auto empty = pexlin_test::ProbePool(pool);
        // A non-null marker that is never dereferenced. Had the handle started as null, a failed
        // set-up that wrote null to it would go unnoticed.
        VFD_ENGINE e = reinterpret_cast<VFD_ENGINE>(0x1234);
        const int32_t rc = FDInitialFaceEngineFromTables(pool, &e, 8, 1, 3, t.view);
        if (rc != 0) {
            // The tables are whole, so code 1 here also comes from the lack of memory, met while a
            // table is being loaded.
            EXPECT_TRUE(rc == 1 || rc == 4) << size << " " << rc;
            EXPECT_EQ(e, reinterpret_cast<VFD_ENGINE>(0x1234)) << size;
            EXPECT_EQ(pexlin_test::ProbePool(pool), empty) << size;
            continue;
        }
        Frame f(40, 40);
        Result r(3);
        // The detection takes its memory from outside the pool, so the size that completes is the
        // one the set-up alone needs.
        EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &f.desc, &r.res, nullptr, 0), 0);
        // Release gets the same pool the engine was made from, and only then can the probe match
        // the empty state.
        VFD_UninitialFaceEngine(pool, e);
        EXPECT_EQ(pexlin_test::ProbePool(pool), empty) << size;
        completed = true;
    }
    EXPECT_TRUE(completed);
}

// One engine over a run of different images gives each the result a fresh engine gives it: nothing of
// a detection (its zoom, mask, lock, faces) carries over to the next.
TEST(FDApiEdges, NothingCarriesOverFromOneDetectionToTheNext) {
    const Tables t(true);
    struct Shot {
        int32_t w, h, x, y, size, rotation;
    };
    // The first and fifth shots are identical, with a larger image, an empty one (size 0 plants
    // nothing) and other rotations between them. The last is exactly 7 to 1, the steepest ratio
    // still searched.
    const Shot shots[] = {{320, 240, 100, 60, 90, 1}, {1280, 960, 300, 200, 400, 2}, {64, 48, 0, 0, 0, 1},
                          {641, 481, 400, 100, 150, 4}, {320, 240, 100, 60, 90, 1}, {200, 1400, 40, 600, 120, 3}};
    VFD_ENGINE shared = nullptr;
    ASSERT_EQ(FDInitialFaceEngineFromTables(nullptr, &shared, 8, 16, 5, t.view), 0);
    for (const Shot& s : shots) {
        Frame f(s.w, s.h);
        if (s.size > 0) {
            f.Plant(s.x, s.y, s.size, s.rotation);
        }
        // The reference engine is rebuilt for each shot with the same settings as the shared one,
        // so their histories are the only difference between the two results.
        VFD_ENGINE fresh = nullptr;
        ASSERT_EQ(FDInitialFaceEngineFromTables(nullptr, &fresh, 8, 16, 5, t.view), 0);
        Result a(5), b(5);
        EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, fresh, &f.desc, &a.res, nullptr, 0), 0);
        EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, shared, &f.desc, &b.res, nullptr, 0), 0);
        VFD_UninitialFaceEngine(nullptr, fresh);
        ASSERT_EQ(a.res.count, b.res.count) << s.w << "x" << s.h;
        for (int32_t i = 0; i < a.res.count; ++i) {
            EXPECT_EQ(memcmp(&a.rects[static_cast<size_t>(i)], &b.rects[static_cast<size_t>(i)], sizeof(__tag_rect)), 0)
                << s.w << "x" << s.h << " face " << i;
            EXPECT_EQ(a.codes[static_cast<size_t>(i)], b.codes[static_cast<size_t>(i)]) << s.w << "x" << s.h;
        }
    }
    VFD_UninitialFaceEngine(nullptr, shared);
}

} // namespace
