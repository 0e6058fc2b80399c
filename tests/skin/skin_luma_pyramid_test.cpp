// Luma reduction and masked expansion of planar and packed 4:2:2 images.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <random>
#include <vector>

#include "arena_pool.h"
#include "ql31_luma_pyramid.h"
#include "ql31_pyramid_kernels.h"
#include "skin_test_data.h"
#include "vql.h"

namespace {

using namespace pexlin_skin;

using skin_test::RandomBytes;

// The same luma as YUYV and as Y1VY0U (chroma bytes random).
struct Packed {
    // The two byte orders of the same picture; only the luma agrees, the chroma bytes differ.
    std::vector<uint8_t> yuyv, y1vy0u;
};
// Writes each pair of pixels into a group of four bytes, so w must be even. The buffers are filled
// with noise first and only the luma is overwritten: a kernel that read a chroma byte by mistake
// would give a different result.
Packed PackLuma(const std::vector<uint8_t>& luma, int32_t w, int32_t h) {
    Packed p{RandomBytes(static_cast<size_t>(2 * w * h), 3), RandomBytes(static_cast<size_t>(2 * w * h), 4)};
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t k = 0; k < w / 2; ++k) {
            uint8_t* a = &p.yuyv[y * 2 * w + 4 * k];
            uint8_t* b = &p.y1vy0u[y * 2 * w + 4 * k];
            a[0] = luma[y * w + 2 * k];
            a[2] = luma[y * w + 2 * k + 1];
            // In this order the second pixel of a pair comes first in memory, so the first one
            // goes to byte 2.
            b[2] = luma[y * w + 2 * k];
            b[0] = luma[y * w + 2 * k + 1];
        }
    }
    return p;
}

TEST(SkinLumaPyramid, PackedReductionsAgreeAndMatchThePlaneInside) {
    const int32_t w = 20, h = 12;
    const std::vector<uint8_t> luma = RandomBytes(w * h, 1);
    const Packed p = PackLuma(luma, w, h);
    std::vector<uint8_t> a(10 * 6), b(10 * 6), plane(10 * 6);
    QL31ReduceYBlock_YUYV(p.yuyv.data(), 2 * w, w, h, 0, 10, 0, 6, a.data(), 10);
    QL31ReduceYBlock_Y1VY0U(p.y1vy0u.data(), 2 * w, w, h, 0, 10, 0, 6, b.data(), 10);
    EXPECT_EQ(a, b);  // the left neighbour of an even pixel is the odd pixel before it in both
    QL31ReduceBlock_U8_C(luma.data(), w, w, h, 0, 10, 0, 6, plane.data(), 10);
    for (int32_t y = 1; y < 5; ++y) {
        // The outer ring is left out, since this comparison holds only where all neighbours lie
        // inside the image. The packed kernels' edge rule is checked separately below.
        for (int32_t x = 1; x < 9; ++x) EXPECT_EQ(a[y * 10 + x], plane[y * 10 + x]) << x << "," << y;
    }
    // First row and column: the missing neighbour is the centre (weights 3 : 1).
    auto L = [&](int x, int y) { return static_cast<int>(luma[y * w + x]); };
    // Weights 1 2 1 become 3 1 when the centre stands in for its left neighbour; the same happens
    // vertically. With 40, 44 above 48, 52 the rows give 164 and 196, and (492 + 196 + 8) >> 4 =
    // 43.
    const int top = 3 * L(0, 0) + L(1, 0), below = 3 * L(0, 1) + L(1, 1);
    EXPECT_EQ(a[0], (3 * top + below + 8) >> 4);
    std::vector<uint8_t> same(10 * 6);
    QL31ReduceYBlock_YUYV_ARM(p.yuyv.data(), 2 * w, w, h, 0, 10, 0, 6, same.data(), 10);
    EXPECT_EQ(same, a);
}

// The word-parallel kernels give what the portable ones give: random images of odd and even
// sizes, regions at every offset, buffers at every byte alignment, both packed orders.
TEST(SkinLumaPyramid, WordParallelReductionMatchesThePortableOne) {
    using Kernel = void (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t*,
                            int32_t);
    const Kernel portable[2] = {QL31ReduceYBlock_YUYV, QL31ReduceYBlock_Y1VY0U};
    const Kernel words[2] = {QL31ReduceYBlock_YUYV_ARM, QL31ReduceYBlock_Y1VY0U_ARM};
    // Widths and heights, odd and even, from less than one machine word up to many, so that both
    // the word loops and their leftovers run.
    const int32_t sizes[][2] = {{2, 1}, {3, 2}, {6, 5}, {16, 9}, {21, 14}, {34, 17}, {40, 32}, {63, 31}};
    uint32_t seed = 100;
    for (const auto& sz : sizes) {
        // The pitch leaves 6 unused bytes per row, and the output is 3 columns and 2 rows larger
        // than the reduced image, so regions also reach past its edge. A 21 x 14 image gives 14 x
        // 9.
        const int32_t w = sz[0], h = sz[1], pitch = 2 * w + 6, ow = (w + 1) / 2 + 3, oh = (h + 1) / 2 + 2;
        for (int32_t align = 0; align < 4; ++align) {
            // The 8 extra bytes leave room for moving the start by up to 3.
            const std::vector<uint8_t> buffer = RandomBytes(static_cast<size_t>(pitch) * h + 8, ++seed);
            const uint8_t* image = buffer.data() + align;
            // The bytes are plain noise, so the same buffer serves as an image in either order.
            for (int32_t order = 0; order < 2; ++order) {
                for (int32_t x0 = 0; x0 < 4; ++x0) {
                    for (int32_t y0 = 0; y0 < 3; ++y0) {
                        for (int32_t x1 : {x0 + 1, x0 + 4, x0 + 7, ow}) {
                            for (int32_t y1 : {y0 + 1, y0 + 2, y0 + 5, oh}) {
                                // Both outputs start from the same noise. Comparing them whole
                                // therefore also shows that the word kernel leaves the same bytes
                                // outside the region alone as the portable one.
                                std::vector<uint8_t> a = RandomBytes(static_cast<size_t>(ow) * oh, seed + 7), b = a;
                                portable[order](image, pitch, w, h, x0, x1, y0, y1, a.data(), ow);
                                words[order](image, pitch, w, h, x0, x1, y0, y1, b.data(), ow);
                                ASSERT_EQ(a, b) << "order " << order << " size " << w << "x" << h << " align " << align
                                                << " region " << x0 << ".." << x1 << " x " << y0 << ".." << y1;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(SkinLumaPyramid, WordParallelBlendMatchesThePortableOne) {
    using Kernel = void (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t,
                            int32_t, const QL31_MASK*, int32_t, int32_t);
    const Kernel portable[2] = {QL31ExpandYBlock_YUYV, QL31ExpandYBlock_Y1VY0U};
    const Kernel words[2] = {QL31ExpandYBlock_YUYV_ARM, QL31ExpandYBlock_Y1VY0U_ARM};
    // An odd height, and rows with 4 bytes of padding that both kernels have to step over.
    const int32_t w = 70, h = 45, pitch = 2 * w + 4;
    uint32_t seed = 500;
    // Cell sizes include 9, which is neither even nor a power of two, so cell borders also fall
    // inside a pixel pair or a word.
    for (int32_t cell : {4, 8, 9, 16}) {
        for (int32_t align = 0; align < 4; ++align) {
            const int32_t cwid = (w + 1) / 2 + 1, chei = (h + 1) / 2 + 1;
            const std::vector<uint8_t> coarse = RandomBytes(static_cast<size_t>(cwid) * chei, ++seed);
            // Two cells more than the whole number that fits, so the mask covers the full image:
            // 70 / 4 + 2 = 19 cells of 4 reach column 76.
            const int32_t mw = w / cell + 2, mh = h / cell + 2;
            std::vector<uint8_t> mdata = RandomBytes(static_cast<size_t>(mw) * mh, seed + 1);
            // Noise rarely gives very small weights, so every fifth cell is set to 0, 1 or 2 to
            // reach the branch that leaves pixels alone.
            for (size_t i = 0; i < mdata.size(); i += 5) mdata[i] = static_cast<uint8_t>(i % 3);  // t <= 1 too
            const QL31_MASK mask = {mdata.data(), mw, mw, mh, 0, 0, mw, mh};
            const std::vector<uint8_t> original = RandomBytes(static_cast<size_t>(pitch) * h + 8, seed + 2);
            for (int32_t order = 0; order < 2; ++order) {
                // Regions as x0, x1, y0, y1. Odd starts and ends split a pixel pair or a chroma
                // group, and the first one takes the full image.
                for (const auto& r : std::vector<std::array<int32_t, 4>>{
                         {0, w & ~1, 0, h}, {1, 37, 3, 30}, {5, 68, 0, 17}, {16, 48, 16, 44}, {3, 9, 2, 40}}) {
                    // Two limits for the coarse plane: its last column and row, 35 and 23, and
                    // half the region's end, which for the region 1..37 x 3..30 is 18 and 15.
                    for (const auto& end : {std::array<int32_t, 2>{cwid - 1, chei - 1}, {r[1] / 2, r[3] / 2}}) {
                        // The kernels blend in place, so each gets its own copy. The whole buffer
                        // is compared afterwards, with chroma, padding and all pixels outside the
                        // region.
                        std::vector<uint8_t> a = original, b = original;
                        portable[order](a.data() + align, pitch, r[0], r[1], r[2], r[3], coarse.data(), cwid, end[0],
                                        end[1], &mask, cell, cell);
                        words[order](b.data() + align, pitch, r[0], r[1], r[2], r[3], coarse.data(), cwid, end[0],
                                     end[1], &mask, cell, cell);
                        ASSERT_EQ(a, b) << "order " << order << " cell " << cell << " align " << align << " region "
                                        << r[0] << ".." << r[1] << " x " << r[2] << ".." << r[3];
                        // Two kernels that did nothing would also agree, so here the picture must
                        // really have changed.
                        if (cell >= 8 && r[0] == 0) {
                            EXPECT_NE(a, original);
                        }
                    }
                }
            }
        }
    }
}

TEST(SkinLumaPyramid, ReduceIntoABlockMirrorsOutsideTheImage) {
    pexlin_test::ArenaPool pool(1 << 20);
    const int32_t w = 16, h = 8;
    const std::vector<uint8_t> luma = RandomBytes(w * h, 6);
    Packed p = PackLuma(luma, w, h);
    QL31_IMAGE img = {};
    img.width = w;
    img.height = h;
    img.format = QL31_FMT_YUYV;
    img.pitch[0] = 2 * w;
    img.data = p.yuyv.data();
    QL31_CHANNEL_BLOCK block = {};
    // Two border samples on each side, so sample (0, 0) of the reduced image lies at row 2, column
    // 2 of the block.
    const __tag_rect border = {2, 2, 2, 2};
    const int32_t size[2] = {8, 4};
    ASSERT_EQ(QL31CB_Init_Ex(pool.manager(), &block, 0x10, &border, size, 8, 4), 0);
    ASSERT_EQ(QL31ReduceYBlock(pool.manager(), &block, &img), 0);
    // The reference is made by the kernel directly, without a border, and has a pitch of 8.
    std::vector<uint8_t> ref(8 * 4);
    QL31ReduceYBlock_YUYV(p.yuyv.data(), 2 * w, w, h, 0, 8, 0, 4, ref.data(), 8);
    EXPECT_EQ(block.data[2 * block.pitch + 2], ref[0]);
    // Column -1 repeats column 1: the mirror axis runs through the edge sample, which itself is
    // not doubled.
    EXPECT_EQ(block.data[2 * block.pitch + 1], ref[1]);  // mirrored column
    // Two rows above the image comes row 2, by the same rule.
    EXPECT_EQ(block.data[0 * block.pitch + 2], ref[2 * 8]);  // mirrored row
    img.format = QL31_FMT_BGR888;
    EXPECT_EQ(QL31ReduceYBlock(pool.manager(), &block, &img), VQL_ERR_FORMAT);
    // The refused format leaves the block's memory in place, so it still has to be released.
    QL31CB_Release(pool.manager(), &block);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(SkinLumaPyramid, MaskedExpansionBlendsByCell) {
    // Coarse 4 x 4 of 100, fine plane 8 x 8 of 20; mask cells of 4 x 4: 0, 128, 255, 3.
    std::vector<uint8_t> coarse(16, 100), plane(64, 20);
    // Row by row: 0 top left, 128 top right, 255 bottom left, 3 bottom right. The coarse plane is
    // flat, so its expansion is 100 everywhere and the result depends on the mask alone.
    uint8_t cells[4] = {0, 128, 255, 3};
    QL31_MASK mask = {cells, 2, 2, 2, 0, 0, 2, 2};
    QL31ExpandBlockByMask(plane.data(), 8, 0, 8, 0, 8, coarse.data(), 4, 4, 4, &mask, 4, 4);
    EXPECT_EQ(plane[0], 20);                                   // t = 0: untouched
    // Row 0, column 5 lies in the second cell. (-80 * 128 + 25600 + 128) >> 8 = 15488 >> 8 = 60,
    // the midpoint of 20 and 100.
    EXPECT_EQ(plane[5], ((20 - 100) * 128 + 100 * 256 + 128) >> 8);  // t = 128: halfway
    EXPECT_EQ(plane[4 * 8 + 1], 100);                          // t >= 250: the expansion
    EXPECT_EQ(plane[7 * 8 + 7], 20);                           // t <= 5
    // Packed: only luma bytes change, in 2 x 2 groups.
    const int32_t w = 8, h = 8;
    std::vector<uint8_t> yuyv(2 * w * h, 20);
    // Every odd byte is chroma; the value 77 occurs in neither luma input, so a stray write would
    // show.
    for (size_t i = 1; i < yuyv.size(); i += 2) yuyv[i] = 77;  // chroma
    uint8_t full[4] = {255, 255, 255, 255};
    QL31_MASK all = {full, 2, 2, 2, 0, 0, 2, 2};
    QL31_IMAGE img = {};
    img.width = w;
    img.height = h;
    img.format = QL31_FMT_YUYV;
    img.pitch[0] = 2 * w;
    img.data = yuyv.data();
    std::vector<uint8_t> cbuf(4 * 4, 100);
    QL31_CHANNEL_BLOCK block = {};
    // The block is set up by hand around cbuf, without a border, and owns nothing, so it needs no
    // release.
    block.data = cbuf.data();
    block.format = 0x10;
    block.width = 4;
    block.height = 4;
    block.pitch = 4;
    block.imageWidth = 4;
    block.imageHeight = 4;
    ASSERT_EQ(QL31ExpandYBlock(&img, &block, 4, 4, &all), 0);
    // A weight of 255 leaves 1 of 256 for the old pixel: (-80 + 25600 + 128) >> 8 = 100.
    for (size_t i = 0; i < yuyv.size(); i += 2) ASSERT_EQ(yuyv[i], ((20 - 100) * 1 + 100 * 256 + 128) >> 8) << i;
    for (size_t i = 1; i < yuyv.size(); i += 2) ASSERT_EQ(yuyv[i], 77) << i;
    img.format = QL31_FMT_UYVY;
    // Of the 4:2:2 orders, the one with chroma first is refused.
    EXPECT_EQ(QL31ExpandYBlock(&img, &block, 4, 4, &all), VQL_ERR_FORMAT);
}

}  // namespace
