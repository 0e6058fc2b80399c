// Sub-image views and plane copies of every reshaping format.
#include <gtest/gtest.h>

#include "arena_pool.h"
#include "reshape_fixture.h"

namespace {

using reshape_test::Image;

TEST(ReshapeImageViews, ViewsPointAtTheSubImageOfEachLayout) {
    // Offsets of the view at (x, y) = (6, 5), per layout.
    for (uint32_t format : {0x601u, 0x605u, 0x603u, 0x801u, 0x803u, 0x501u, 0x201u}) {
        const struct {
            uint32_t format;
        } c = {format};
        Image img(c.format, 32, 16);
        const int32_t p0 = img.desc.pitch[0], p1 = img.desc.pitch[1];
        // The luma offset is y * pitch + x * bytes per pixel. Chroma halves x, and in the 0x601,
        // 0x605 and 0x801 layouts also y, rounding down: row 5 becomes 2. Interleaved chroma holds
        // 2 bytes per pair, so x = 6 stays 6 there and becomes 3 in separate planes. A want1 of -1
        // means that no second plane is checked.
        int64_t want0 = 5 * p0 + 6, want1 = -1;
        switch (c.format) {
            case 0x601: case 0x605: want1 = 2 * p1 + 3; break;
            case 0x603: want1 = 5 * p1 + 3; break;
            case 0x801: want1 = 2 * p1 + 6; break;
            case 0x803: want1 = 5 * p1 + 6; break;
            case 0x501: want0 = 5 * p0 + 12; break;
            default: want0 = 5 * p0 + 18; break;
        }
        __tag_VSVL_OFFSCREEN view;
        // The junk fill keeps a field that the call forgot to set from matching by accident.
        memset(&view, 0xAB, sizeof(view));
        EXPECT_EQ(wdl::wdlFillOffscnData(&view, &img.desc, 6, 5, wdl::BytesPerPixel(c.format)), &view);
        EXPECT_EQ(view.plane[0] - img.desc.plane[0], want0) << c.format;
        // A view keeps the parent's pitch, since its rows still lie in the parent's memory.
        EXPECT_EQ(view.pitch[0], p0);
        if (want1 >= 0) {
            EXPECT_EQ(view.plane[1] - img.desc.plane[1], want1) << c.format;
        }
        if (c.format == 0x601 || c.format == 0x603) {
            EXPECT_EQ(view.plane[2] - img.desc.plane[2], want1);
        }
    }
}

TEST(ReshapeImageViews, CopiesEveryPlaneAndSkipsSharedOnes) {
    for (uint32_t format : {0x601u, 0x603u, 0x801u, 0x803u, 0x501u, 0x506u}) {
        SCOPED_TRACE(format);
        Image from = reshape_test::NoiseImage(format, 20, 12, 1);
        Image to = reshape_test::FlatImage(format, 20, 12, 0);
        wdl::wdlCopyOffscnData(&to.desc, &from.desc, 20, 12, wdl::BytesPerPixel(format));
        for (int32_t y = 0; y < 12; ++y) {
            for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(to.Y(x, y), from.Y(x, y));
        }
        for (int32_t y = 0; y < from.ChromaRows(); ++y) {
            for (int32_t x = 0; x < from.ChromaCols(); ++x) {
                ASSERT_EQ(to.C(x, y, 0), from.C(x, y, 0));
                ASSERT_EQ(to.C(x, y, 1), from.C(x, y, 1));
            }
        }
        // Padding past each row is not written.
        EXPECT_EQ(to.planes[0][to.desc.pitch[0] - 1], 0xEE);
        // Onto itself: nothing happens.
        const Image before = from;
        wdl::wdlCopyOffscnData(&from.desc, &from.desc, 20, 12, wdl::BytesPerPixel(format));
        EXPECT_TRUE(from.SamePixels(before));
    }
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {0, 0, 0, 0};
    // With a zero as the last argument nothing is copied, so b stays zero for the next call.
    wdl::wdlCopyPlaneRows(b, 2, a, 2, 2, 0);
    EXPECT_EQ(b[0], 0);
    // One byte from each of two rows, 2 bytes apart: bytes 0 and 2 arrive and byte 1, between
    // them, stays 0.
    wdl::wdlCopyPlaneRows(b, 2, a, 2, 1, 2);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 3);
}

TEST(ReshapeImageViews, TemporaryImagesHoldTheirChromaAndGoBack) {
    pexlin_test::ArenaPool pool(1 << 16);
    const struct {
        uint32_t format;
        int32_t pitch0, pitch1, chromaRows;
    } cases[] = {{0x601, 24, 12, 6}, {0x603, 24, 12, 12}, {0x801, 24, 24, 6}, {0x803, 24, 24, 12},
                 {0x501, 44, 0, 0},  {0x201, 64, 0, 0}};
    for (const auto& c : cases) {
        __tag_VSVL_OFFSCREEN t;
        ASSERT_TRUE(wdl::AllocTempImage(pool.manager(), c.format, 21, 12, &t));
        EXPECT_EQ(t.pitch[0], c.pitch0) << c.format;
        EXPECT_EQ(t.pitch[1], c.pitch1) << c.format;
        if (c.pitch1 != 0) {
            // Chroma follows the luma directly in the same block, 24 * 12 = 288 bytes after its
            // start.
            EXPECT_EQ(t.plane[1] - t.plane[0], c.pitch0 * 12);
        }
        memset(t.plane[0], 1, static_cast<size_t>(c.pitch0) * 12);
        wdl::FreeTempImage(pool.manager(), &t);
    }
    EXPECT_TRUE(pool.AllGivenBack());
    __tag_VSVL_OFFSCREEN t;
    // The luma alone would need 16 million bytes, far more than the 64 KiB pool. A failed
    // allocation must report false, as must an empty size.
    EXPECT_FALSE(wdl::AllocTempImage(pool.manager(), 0x601, 4000, 4000, &t));
    EXPECT_FALSE(wdl::AllocTempImage(pool.manager(), 0x601, 0, 4, &t));
}

}  // namespace
