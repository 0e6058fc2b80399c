// LUT point classifiers and image buffers: grey conversion, integral images, Haar features,
// normalisation, weak classifier bins, list scores, bilinear samples with their reversed row
// weights, the affine warp and the resampler.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "kst_lut_classifier.h"
#include "kst_shape_model.h"

namespace {

using namespace kst;

// An ImageChar and its integrals over blocks of their own.
struct Grey {
    std::vector<uint8_t> block, sumBlock, sqBlock;
    ImageChar* image;
    ImageInt* sum;
    ImageInt* squares;
    template <typename Fill>
    Grey(int32_t w, int32_t h, Fill fill)
        : block(ImageCharBytes(w, h)), sumBlock(ImageIntBytes(w + 1, h + 1)), sqBlock(ImageIntBytes(w + 1, h + 1)) {
        image = makeImageChar_buff(block.data(), w, h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) image->rows[y][x] = static_cast<uint8_t>(fill(x, y));
        }
        sum = makeImageInt_buff(sumBlock.data(), w + 1, h + 1);
        squares = makeImageInt_buff(sqBlock.data(), w + 1, h + 1);
        IntegImage(image, sum, squares);
    }
};

TEST(OutlineImageBuffers, LayoutIsOneContiguousBlock) {
    std::vector<uint8_t> block(ImageCharBytes(5, 3));
    ImageChar* img = makeImageChar_buff(block.data(), 5, 3);
    ASSERT_EQ(static_cast<void*>(img), block.data());
    EXPECT_EQ(img->rows[1], img->rows[0] + 5);
    EXPECT_EQ(img->rows[2] + 5, block.data() + block.size());
    std::vector<uint8_t> ib(ImageIntBytes(4, 2));
    ImageInt* ii = makeImageInt_buff(ib.data(), 4, 2);
    EXPECT_EQ(ii->rows[1], ii->rows[0] + 4);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ii->rows[1] + 4), ib.data() + ib.size());
#if defined(__arm__)
    EXPECT_EQ(ImageCharBytes(200, 200), 200u * 204u + 12u);
    EXPECT_EQ(ImageIntBytes(201, 201), 4u * 201u * 202u + 12u);
    EXPECT_EQ(LutListRTBytes(50, 32), 5820u);
#endif
}

TEST(OutlineImageBuffers, Buff2ImgByFormat) {
    std::vector<uint8_t> block(ImageCharBytes(4, 2));
    ImageChar* out = makeImageChar_buff(block.data(), 4, 2);
    // YUYV rows are 2 x width rounded up to 4 apart; pitch is not used.
    const uint8_t yuyv[16] = {10, 200, 20, 201, 30, 202, 40, 203, 11, 0, 21, 0, 31, 0, 41, 0};
    ASSERT_EQ(Buff2Img(yuyv, 0x501, 4, 2, 999, out), 0);
    const uint8_t wantYuyv[8] = {10, 20, 30, 40, 11, 21, 31, 41};
    EXPECT_EQ(memcmp(out->rows[0], wantYuyv, 8), 0);

    const uint8_t bgr[2 * 12] = {0, 255, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    ASSERT_EQ(Buff2Img(bgr, 0x201, 4, 2, 12, out), 0);
    EXPECT_EQ(out->rows[0][0], 149);  // (601 x 255) >> 10
    EXPECT_EQ(out->rows[0][1], 255);
    EXPECT_EQ(out->rows[0][2], (306 * 255) >> 10);
    EXPECT_EQ(out->rows[0][3], (117 * 255) >> 10);
    EXPECT_EQ(out->rows[1][3], 3);  // the three weights sum to 1024

    const uint8_t grey[2 * 6] = {1, 2, 3, 4, 9, 9, 5, 6, 7, 8, 9, 9};
    ASSERT_EQ(Buff2Img(grey, 0x701, 4, 2, 6, out), 0);
    EXPECT_EQ(out->rows[1][3], 8);

    std::vector<uint8_t> before = block;
    EXPECT_EQ(Buff2Img(grey, 0x601, 4, 2, 6, out), 1);
    EXPECT_EQ(Buff2Img(yuyv, 0x501, 3, 2, 6, out), 1) << "odd width";
    EXPECT_EQ(block, before);

    std::vector<uint8_t> plain(3 * 4 * 2, 0);
    Img2Buff(out, plain.data(), 6);
    EXPECT_EQ(plain[6 + 3], 8);
    Img2BGR24Buff(out, plain.data(), 12);
    EXPECT_EQ(plain[12 + 9], 8);
    EXPECT_EQ(plain[12 + 11], 8);
}

TEST(OutlineImageBuffers, IntegralsHoldBoxSums) {
    Grey g(3, 2, [](int32_t x, int32_t y) { return 1 + x + 3 * y; });  // 1 2 3 / 4 5 6
    const int32_t sums[3][4] = {{0, 0, 0, 0}, {0, 1, 3, 6}, {0, 5, 12, 21}};
    const int32_t squares[3][4] = {{0, 0, 0, 0}, {0, 1, 5, 14}, {0, 17, 46, 91}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(g.sum->rows[y][x], sums[y][x]) << x << "," << y;
            EXPECT_EQ(g.squares->rows[y][x], squares[y][x]) << x << "," << y;
        }
    }
}

TEST(OutlineClassifiers, InverseDeviation) {
    Grey flat8(8, 8, [](int32_t, int32_t) { return 77; });
    EXPECT_EQ(InvDev_II_II2(flat8.sum, flat8.squares, 0, 0, 8, 8), 0.0f);  // 1/64 is exact
    Grey flat10(10, 10, [](int32_t, int32_t) { return 128; });
    const float inv = InvDev_II_II2(flat10.sum, flat10.squares, 0, 0, 10, 10);
    EXPECT_NEAR(inv, 0.064f, 0.001f);  // variance of about 244 through the approximate 1/100
    EXPECT_NEAR(1.0f / (inv * inv), 244.0f, 2.0f);
    Grey board(8, 8, [](int32_t x, int32_t y) { return (x + y) % 2 == 0 ? 0 : 100; });
    EXPECT_NEAR(InvDev_II_II2(board.sum, board.squares, 0, 0, 8, 8), 1.0f / 50.0f, 1e-4);
}

TEST(OutlineClassifiers, HaarKinds) {
    // Column values 1, 2, 4, ..., so each split shows in the value; rows add 100 x row.
    Grey g(12, 6, [](int32_t x, int32_t y) { return (1 << (x % 8)) % 200 + 10 * y; });
    auto box = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        int32_t s = 0;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) s += g.image->rows[y][x];
        }
        return s;
    };
    struct Case {
        int32_t kind, x, y, w, h, blocksX, blocksY;
        int32_t want;
    };
    const Case cases[] = {
        {1, 1, 1, 6, 4, 2, 1, box(2, 2, 5, 6) - box(5, 2, 8, 6)},
        {2, 1, 0, 5, 5, 1, 2, box(2, 1, 7, 3) - box(2, 3, 7, 6)},
        // Width 9: cuts at x + 2 and x + 5 (1365 x 9 / 4096 = 2.99, 1365 x 9 / 2048 = 5.99).
        {3, 0, 1, 9, 3, 3, 1, box(1, 2, 3, 5) + box(6, 2, 10, 5) - box(3, 2, 6, 5)},
        {4, 2, 0, 6, 4, 2, 2, box(3, 1, 6, 3) + box(6, 3, 9, 5) - box(6, 1, 9, 3) - box(3, 3, 6, 5)},
        {7, 0, 0, 2, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HaarFeature f;
        configHaarFeatureBlocks(&f, c.kind);
        f.x = c.x;
        f.y = c.y;
        f.width = c.w;
        f.height = c.h;
        EXPECT_EQ(f.kind, c.kind == 7 ? 0 : c.kind);
        EXPECT_EQ(f.blockColumns, c.blocksX);
        EXPECT_EQ(f.blockRows, c.blocksY);
        EXPECT_EQ(HaarFeatureExtractor(g.sum, &f, 1, 1), c.want) << "kind " << c.kind;
    }
    // A feature that would leave the integral image gives 0 instead of reading past it.
    HaarFeature f;
    configHaarFeatureBlocks(&f, 1);
    f.x = 8;
    f.y = 0;
    f.width = 6;
    f.height = 2;
    EXPECT_EQ(HaarFeatureExtractor(g.sum, &f, 0, 0), 0);
}

// A list of weak classifiers of kind 1 over the whole 4 x 2 patch, LUT bin b holding 100 b + l.
struct List {
    std::vector<uint8_t> buffer;
    LutListRT* list;
    explicit List(int32_t weaks) : buffer(LutListRTBytes(weaks, 32)) {
        list = makeLutListRT_buff(buffer.data(), weaks, 32, 4, 2);
        for (int32_t l = 0; l < weaks; ++l) {
            WeakLutRT* w = list->weaks[l];
            configHaarFeatureBlocks(w->feature, 1);
            w->feature->x = 0;
            w->feature->y = 0;
            w->feature->width = 4;
            w->feature->height = 2;
            w->minimum = -65536;  // -1.0
            w->maximum = 65536;   // 1.0
            w->binScale = 16384;  // 32768 / 2
            for (int b = 0; b < 32; ++b) w->lut[b] = static_cast<int16_t>(100 * b + l);
        }
    }
};

TEST(OutlineClassifiers, WeakClassifierBins) {
    List l(1);
    // Left half 0, right half 100: feature value -400; v = norm x -400.
    Grey g(4, 2, [](int32_t x, int32_t) { return x < 2 ? 0 : 100; });
    const WeakLutRT* w = l.list->weaks[0];
    struct Case {
        int32_t norm;
        int16_t want;
    };
    const Case cases[] = {
        {-164, 3100},                                     // v = 65600, above the maximum
        {-82, ((32800 + 65536) * 16384 >> 26) * 100},     // bin 24
        {0, 1600},                                        // the middle bin
        {40, ((65536 - 16000) * 16384 >> 26) * 100},      // bin 12
        {164, 0},                                         // below the minimum
    };
    for (const Case& c : cases) EXPECT_EQ(weakLUTRT(w, 32, g.sum, c.norm, 0, 0), c.want) << c.norm;
    // Exactly the maximum reads the top bin, exactly the minimum the bottom one.
    Grey unit(4, 2, [](int32_t x, int32_t) { return x < 2 ? 0 : 1; });  // feature -4
    EXPECT_EQ(weakLUTRT(w, 32, unit.sum, -16384, 0, 0), 3100);  // v = 65536
    EXPECT_EQ(weakLUTRT(w, 32, unit.sum, 16384, 0, 0), 0);     // v = -65536
    // An empty range (scale 0) keeps every value inside in the lowest bin.
    WeakLutRT empty = *w;
    empty.binScale = 0;
    EXPECT_EQ(weakLUTRT(&empty, 32, g.sum, 0, 0, 0), 0);
}

TEST(OutlineClassifiers, ListScoreSumsItsWeakClassifiers) {
    List l(3);
    // Right half brighter: a negative feature; the normalisation makes v = -800 x invdev x 65536.
    Grey g(4, 2, [](int32_t x, int32_t) { return x < 2 ? 10 : 30; });
    const float inv = InvDev_II_II2(g.sum, g.squares, 0, 0, 4, 2);
    const int32_t norm = static_cast<int32_t>(inv * 65536.0f);
    int32_t want = 0;
    for (int l2 = 0; l2 < 3; ++l2) want += weakLUTRT(l.list->weaks[l2], 32, g.sum, norm, 0, 0);
    EXPECT_EQ(RunLutListRT(l.list, g.sum, g.squares, 0, 0, 4, 2), want);
    // feature -80 x 0.1 -> -8 in 16.16 units of 65536: the lowest bin; weak l adds l.
    EXPECT_EQ(want, 0 + 1 + 2);
}

TEST(OutlineClassifiers, InterWeightsTheUpperRowByFy) {
    Grey g(3, 3, [](int32_t x, int32_t y) { return 10 * y + x; });  // rows 0.., 10.., 20..
    // fy = 0: the lower row alone; fy = 65536: the upper row alone (the opposite sense to columns).
    EXPECT_EQ(Inter(g.image, 0, 0, 0, 0), 10);
    EXPECT_EQ(Inter(g.image, 0, 0, 0, 65535), 0);
    EXPECT_EQ(Inter(g.image, 0, 0, 65535, 0), 10);  // the right column, lower row, minus the last bit
    EXPECT_EQ(Inter(g.image, 0, 0, 32768, 32768), 5);
    // The fractional parts of the position are not used, the caller's weights are.
    EXPECT_EQ(Inter(g.image, 65536 + 40000, 0, 0, 0), 11);
    // The last column and row, and anything negative, give 0.
    EXPECT_EQ(Inter(g.image, 2 * 65536, 0, 0, 0), 0);
    EXPECT_EQ(Inter(g.image, 0, 2 * 65536, 0, 0), 0);
    EXPECT_EQ(Inter(g.image, -1, 0, 0, 0), 0);
    Grey bright(2, 2, [](int32_t, int32_t) { return 255; });
    EXPECT_EQ(Inter(bright.image, 0, 0, 0, 65536), 255);
}

TEST(OutlineClassifiers, AffineWarp) {
    Grey src(6, 6, [](int32_t x, int32_t y) { return 1 + x + 10 * y; });
    Grey dst(4, 4, [](int32_t, int32_t) { return 99; });
    const int64_t t[4] = {65536, 0, 65536, 2 * 65536};
    const int32_t weights[4] = {123, 456, 0, 0};  // the first two are not read
    ImageAffine(src.image, dst.image, t, weights, nullptr);
    for (int32_t v = 0; v < 4; ++v) {
        for (int32_t u = 0; u < 4; ++u) {
            // Whole-pixel translation, weight 0: the lower row, so source (1 + u, 2 + v + 1); 0 past the valid range.
            const bool valid = 1 + u < 5 && 2 + v < 5;
            EXPECT_EQ(dst.image->rows[v][u], valid ? 1 + (1 + u) + 10 * (3 + v) : 0) << u << "," << v;
        }
    }
    // A quarter turn: x = tx - v, y = ty + u.
    const int64_t turn[4] = {0, 65536, 3 * 65536, 0};
    ImageAffine(src.image, dst.image, turn, weights, nullptr);
    EXPECT_EQ(dst.image->rows[1][2], 1 + (3 - 1) + 10 * (0 + 2 + 1));
    // With a mask: masked-out pixels are 0, the others use weights in 1/8192.
    Grey mask(4, 4, [](int32_t u, int32_t) { return u == 0 ? 0 : 1; });
    const int32_t w8192[4] = {0, 0, 0, 8192};  // fy = 1: the upper row
    ImageAffine(src.image, dst.image, t, w8192, mask.image);
    EXPECT_EQ(dst.image->rows[0][0], 0);
    EXPECT_EQ(dst.image->rows[0][1], 1 + 2 + 10 * 2);
}

TEST(OutlineClassifiers, ResampleModes) {
    pexlin_test::ArenaPool pool(4u << 20);
    const MMemMgr mgr = pool.manager();
    // Box average of a 200 x 200 image to 40 x 40: the truncated mean of each 5 x 5 block.
    std::vector<uint8_t> src(200 * 200), dst(40 * 40, 0);
    for (int32_t i = 0; i < 200 * 200; ++i) src[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 37 + i / 200 * 11) % 256);
    ASSERT_EQ(ResampleImage(mgr, 200, 200, 200, 40, 40, 40, src.data(), dst.data(), 1, 1), 0);
    for (int32_t by = 0; by < 40; by += 13) {
        for (int32_t bx = 0; bx < 40; bx += 7) {
            int32_t s = 0;
            for (int32_t y = 0; y < 5; ++y) {
                for (int32_t x = 0; x < 5; ++x) s += src[static_cast<size_t>((by * 5 + y) * 200 + bx * 5 + x)];
            }
            EXPECT_EQ(dst[static_cast<size_t>(by * 40 + bx)], s / 25) << bx << "," << by;
        }
    }
    // Same size: a copy (pitches respected).
    const uint8_t small[2 * 3] = {1, 2, 0, 3, 4, 0};
    uint8_t copy[2 * 2] = {};
    ASSERT_EQ(ResampleImage(mgr, 2, 2, 3, 2, 2, 2, small, copy, 1, 1), 0);
    EXPECT_EQ(copy[3], 4);
    // Area average (7 x 5 to 3 x 2) and bilinear (to 9 x 7) keep a constant image constant.
    std::vector<uint8_t> flat(7 * 5, 90), area(3 * 2, 0), up(9 * 7, 0);
    ASSERT_EQ(ResampleImage(mgr, 7, 5, 7, 3, 2, 3, flat.data(), area.data(), 1, 1), 0);
    for (uint8_t v : area) EXPECT_NEAR(v, 90, 1);
    ASSERT_EQ(ResampleImage(mgr, 7, 5, 7, 9, 7, 9, flat.data(), up.data(), 1, 1), 0);
    for (uint8_t v : up) EXPECT_EQ(v, 90);
    // Bilinear of a ramp: monotone, first and last sample the end pixels.
    const uint8_t ramp[4] = {0, 100, 200, 250};
    uint8_t wide[8] = {};
    ASSERT_EQ(ResampleImage(mgr, 4, 1, 4, 8, 1, 8, ramp, wide, 1, 1), 0);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[7], 250);
    for (int i = 1; i < 8; ++i) EXPECT_GE(wide[i], wide[i - 1]);
    // 32-bit samples with pitches in samples, three channels.
    std::vector<int32_t> wideSrc(4 * 4 * 3, 7), wideDst(2 * 2 * 3, 0);
    ASSERT_EQ(ResampleImage(mgr, 4, 4, 12, 2, 2, 6, wideSrc.data(), wideDst.data(), 3, 4), 0);
    for (int32_t v : wideDst) EXPECT_EQ(v, 7);
    // Refusals.
    EXPECT_EQ(ResampleImage(mgr, 4, 4, 4, 0, 2, 2, src.data(), dst.data(), 1, 1), -1);
    EXPECT_EQ(ResampleImage(mgr, 4, 4, 4, 2, 2, 2, nullptr, dst.data(), 1, 1), -1);
    uint8_t untouched[4] = {5, 5, 5, 5};
    EXPECT_EQ(ResampleImage(mgr, 4, 4, 4, 2, 2, 2, src.data(), untouched, 1, 2), 0);
    EXPECT_EQ(untouched[0], 5);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
