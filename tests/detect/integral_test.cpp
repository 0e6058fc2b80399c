// Integral images, level images, toolkit integrals and the area reduction.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "fpvf_integral.h"

using namespace pexlin_detect;

namespace {

// An image over an exactly sized buffer, so that the sanitizer sees any write past it.
struct Img {
    VfImage h;
    std::vector<uint8_t> bytes;
    // Lets the header work out the row step first and then allocates exactly rows times that step.
    // Bytes start as 0xCD, which tests later read as "not written". The header points into the
    // vector's buffer: moving an Img keeps that buffer, but a copy's header would still point at
    // the original's pixels.
    Img(int32_t w, int32_t rows, uint32_t depth) {
        fpvf_vfInitImageHeader(&h, w, rows, depth, 1, nullptr);
        bytes.assign(static_cast<size_t>(h.widthStep) * static_cast<size_t>(rows), 0xCD);
        h.data = bytes.data();
    }
    // Rows are widthStep bytes apart while columns are counted in elements, hence the factor 2.
    // The memcpy reads the value without assuming alignment. U32 and U64 work the same way with 4
    // and 8 bytes.
    uint32_t U16(int32_t r, int32_t c) const {
        uint16_t v;
        memcpy(&v, h.data + r * h.widthStep + 2 * c, 2);
        return v;
    }
    uint32_t U32(int32_t r, int32_t c) const {
        uint32_t v;
        memcpy(&v, h.data + r * h.widthStep + 4 * c, 4);
        return v;
    }
    uint64_t U64(int32_t r, int32_t c) const {
        uint64_t v;
        memcpy(&v, h.data + r * h.widthStep + 8 * c, 8);
        return v;
    }
    uint8_t& At(int32_t r, int32_t c) { return h.data[r * h.widthStep + c]; }
};

// Fills the whole buffer, including any row padding, from a fixed seed, so a failure can be
// repeated with the same pixels.
Img Random8(int32_t w, int32_t rows, uint32_t seed) {
    Img im(w, rows, 8);
    std::mt19937 rng(seed);
    for (auto& b : im.bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return im;
}

// True sums of pixel values (>> shift) and of their squares over rows < r, columns < c.
struct Reference {
    std::vector<uint64_t> sum, sq;
    int32_t w;
    // Both tables have one extra row and column, left at zero, so the recurrence needs no special
    // case at the edges. The sizes use w_ because the member w is declared after the vectors and
    // is initialised last.
    Reference(const Img& src, int32_t w_, int32_t h, int shift) : sum((w_ + 1) * (h + 1)), sq((w_ + 1) * (h + 1)), w(w_) {
        for (int32_t r = 1; r <= h; ++r) {
            for (int32_t c = 1; c <= w; ++c) {
                // The shift is applied to each pixel before summing and squaring. Shifting the
                // finished sum would give another result, since the low bit of each pixel must be
                // lost on its own.
                const uint64_t p = src.h.data[(r - 1) * src.h.widthStep + c - 1] >> shift;
                // Adds the sums above and to the left and takes off their overlap. For rows (1, 2)
                // and (3, 4) the last entry is 4 + 3 + 4 - 1 = 10. The values are kept in 64 bits,
                // so the tests can reduce them to the kernel's word size when comparing.
                sum[r * (w + 1) + c] = p + sum[(r - 1) * (w + 1) + c] + sum[r * (w + 1) + c - 1] -
                                       sum[(r - 1) * (w + 1) + c - 1];
                sq[r * (w + 1) + c] = p * p + sq[(r - 1) * (w + 1) + c] + sq[r * (w + 1) + c - 1] -
                                      sq[(r - 1) * (w + 1) + c - 1];
            }
        }
    }
    uint64_t S(int32_t r, int32_t c) const { return sum[r * (w + 1) + c]; }
    uint64_t Q(int32_t r, int32_t c) const { return sq[r * (w + 1) + c]; }
};

using Kernel = void (*)(const uint8_t*, int32_t, uint16_t*, int32_t, int32_t*, int32_t, int32_t, int32_t);

TEST(SparseIntegral, EveryKernelMatchesTrueSumsModuloWordSize) {
    struct K {
        Kernel fn;
        int shift;
        // Some kernels write two rows beyond row h of the squared image. The buffer below gets
        // exactly as many extra rows as listed here, so a kernel that needs more is caught.
        int sqScratch; // rows after row h of the squared image the kernel needs
    } kernels[] = {{ivfIntegralImage_8u16u_32s_C1R_Sparse_32shift, 0, 2},
                   {ivfIntegralImage_8u16u_32s_C1R_SPARSE_FT, 0, 0},
                   {ivfIntegralImage_8u16u_32s_C1R_FD, 1, 2},
                   {ivfIntegralImage_8u16u_32s_C1R_FT, 1, 0}};
    // Widths lie on and beside multiples of four, up to 255, the widest image that fits a
    // 256-column sum with its zero column. Heights include odd and even ones.
    const int32_t widths[] = {1, 3, 4, 5, 17, 64, 255};
    const int32_t heights[] = {1, 2, 5, 6, 33};
    uint32_t seed = 1;
    for (const K& k : kernels) {
        for (int32_t w : widths) {
            for (int32_t h : heights) {
                for (int withSq = 0; withSq < 2; ++withSq) {
                    // The source is three pixels wider than the integrated width, so a kernel that
                    // confuses width with row step, or sums beyond w, gives wrong values.
                    const Img src = Random8(w + 3, h, seed++);
                    Img sum(256, h + 3, kVfDepth16S);
                    Img sq(w + 1, h + 1 + k.sqScratch, kVfDepth32S);
                    k.fn(src.h.data, src.h.widthStep, reinterpret_cast<uint16_t*>(sum.h.data), sum.h.widthStep,
                         withSq ? reinterpret_cast<int32_t*>(sq.h.data) : nullptr, sq.h.widthStep, w, h);
                    const Reference ref(src, w, h, k.shift);
                    for (int32_t r = 0; r <= h; ++r) {
                        for (int32_t c = 0; c <= w; ++c) {
                            // The 16-bit integral is correct only modulo 65536. A 255 x 33 image
                            // can sum to 2145825, far beyond one word.
                            ASSERT_EQ(sum.U16(r, c), ref.S(r, c) & 0xffff) << w << "x" << h << " " << r << "," << c;
                            if (withSq) {
                                ASSERT_EQ(sq.U32(r, c), ref.Q(r, c) & 0xffffffffu) << w << "x" << h;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(SparseIntegral, SinglePixelAndWrappingSums) {
    Img one(1, 1, 8);
    one.At(0, 0) = 200;
    Img sum(256, 4, kVfDepth16S);
    Img sq(2, 2, kVfDepth32S);
    ivfIntegralImage_8u16u_32s_C1R_SPARSE_FT(one.h.data, one.h.widthStep, reinterpret_cast<uint16_t*>(sum.h.data),
                                             sum.h.widthStep, reinterpret_cast<int32_t*>(sq.h.data), sq.h.widthStep, 1, 1);
    EXPECT_EQ(sum.U16(0, 0), 0u);
    EXPECT_EQ(sum.U16(0, 1), 0u);
    EXPECT_EQ(sum.U16(1, 0), 0u);
    EXPECT_EQ(sum.U16(1, 1), 200u);
    // The squared sum is 200 * 200 = 40000, which shows that the pixel is squared before it is
    // added.
    EXPECT_EQ(sq.U32(1, 1), 40000u);

    Img white(300, 300, 8);
    memset(white.bytes.data(), 255, white.bytes.size());
    Img big(512, 303, kVfDepth16S);
    Img bigSq(512, 303, kVfDepth32S);
    ASSERT_EQ(fpvf_vfSparseIntegral_32shift(&white.h, &big.h, &bigSq.h, 300, 300, nullptr, nullptr), 0);
    // 300 * 300 * 255 = 22950000, and 22950000 - 350 * 65536 = 12400.
    EXPECT_EQ(big.U16(300, 300), 12400u);
    // An 18 x 18 window read as two halves of 10 and 8 rows is exact although the integral wraps.
    const int32_t y = 200, x = 200;
    // Unsigned differences taken modulo 65536 are exact as long as the true window sum fits 16
    // bits. The whole 18 x 18 window sums to 82620 and does not fit. The upper 10 rows give 45900
    // and the lower 8 give 36720, so each part is read alone and the two are added at full width.
    const uint32_t top = (big.U16(y, x) - big.U16(y, x + 18) + big.U16(y + 10, x + 18) - big.U16(y + 10, x)) & 0xffff;
    const uint32_t bottom = (big.U16(y + 18, x + 18) - big.U16(y + 18, x) + big.U16(y + 10, x) - big.U16(y + 10, x + 18)) & 0xffff;
    EXPECT_EQ(top + bottom, 82620u);
}

TEST(SparseIntegral, OddHeightRowsEqualThoseOfTheEvenImage) {
    const Img src = Random8(40, 6, 77);
    struct K {
        Kernel fn;
        int shift;
    } kernels[] = {{ivfIntegralImage_8u16u_32s_C1R_Sparse_32shift, 0},
                   {ivfIntegralImage_8u16u_32s_C1R_SPARSE_FT, 0},
                   {ivfIntegralImage_8u16u_32s_C1R_FD, 1},
                   {ivfIntegralImage_8u16u_32s_C1R_FT, 1}};
    for (const K& k : kernels) {
        // The reference covers five rows for both heights: rows 0 to 5 of the integral may not
        // depend on whether a sixth image row follows.
        const Reference ref(src, 40, 5, k.shift);
        for (int32_t h : {5, 6}) {
            Img sum(256, h + 3, kVfDepth16S);
            Img sq(41, h + 3, kVfDepth32S);
            k.fn(src.h.data, src.h.widthStep, reinterpret_cast<uint16_t*>(sum.h.data), sum.h.widthStep,
                 reinterpret_cast<int32_t*>(sq.h.data), sq.h.widthStep, 40, h);
            for (int32_t r = 0; r <= 5; ++r) {
                for (int32_t c = 0; c <= 40; ++c) {
                    ASSERT_EQ(sum.U16(r, c), ref.S(r, c) & 0xffff) << k.shift << " " << h;
                    ASSERT_EQ(sq.U32(r, c), ref.Q(r, c)) << k.shift << " " << h;
                }
            }
        }
    }
    // The toolkit's general integral, with 32-bit and with 64-bit squares.
    const Reference ref(src, 40, 5, 0);
    for (uint32_t sqDepth : {kVfDepth32S, kVfDepth64S}) {
        for (int32_t h : {5, 6}) {
            Img part(40, h, 8);
            // part and src have the same width and so the same row step, which makes a plain
            // prefix copy equal to the first h rows.
            memcpy(part.bytes.data(), src.bytes.data(), part.bytes.size());
            Img sum(41, h + 1, kVfDepth32S);
            Img sq(41, h + 1, sqDepth);
            fpvf_vfIntegral(&part.h, &sum.h, &sq.h);
            for (int32_t r = 0; r <= 5; ++r) {
                for (int32_t c = 0; c <= 40; ++c) {
                    ASSERT_EQ(sum.U32(r, c), ref.S(r, c)) << h;
                    ASSERT_EQ(sqDepth == kVfDepth64S ? sq.U64(r, c) : sq.U32(r, c), ref.Q(r, c)) << h;
                }
            }
        }
    }
}

TEST(SparseIntegral, WidestWorkingImagesStayInsideTheirRows) {
    // Detection: a 600-wide working image integrates over its first 511 columns.
    const Img wide = Random8(600, 40, 5);
    Img sum(kVfDetIntegralCols, 43, kVfDepth16S);
    Img sq(kVfDetIntegralCols, 43, kVfDepth32S);
    int32_t w = 0, h = 0;
    ASSERT_EQ(fpvf_vfSparseIntegral_32shift(&wide.h, &sum.h, &sq.h, 600, 40, &w, &h), 0);
    // The result is one less than the integral's column count, because column 0 holds zeros. The
    // caller learns the clipped size through w and h.
    EXPECT_EQ(w, kVfDetMaxWidth);
    EXPECT_EQ(h, 40);
    const Reference ref(wide, 511, 40, 0);
    // A step of 7 ends exactly on column 511 (73 * 7), so the last integrated column is checked.
    for (int32_t c = 0; c <= 511; c += 7) {
        EXPECT_EQ(sum.U16(40, c), ref.S(40, c) & 0xffff);
        EXPECT_EQ(sq.U32(40, c), ref.Q(40, c) & 0xffffffffu);
    }
    // Tracking: a 300-wide image into the 256-wide integral, and a level taller than the squared image.
    const Img track = Random8(300, 60, 6);
    Img tsum(kVfTrkIntegralCols, 63, kVfDepth16S);
    Img tsq(161, 41, kVfDepth32S);
    ASSERT_EQ(fpvf_vfSparseIntegral_FT(&track.h, &tsum.h, &tsq.h, 300, 60, &w, &h), 0);
    // The smaller of the two destinations sets the limit: a 161 x 41 squared image leaves room for
    // 160 x 40 pixels, although the sum image could take 255 columns.
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 40);
    const Reference tref(track, 160, 40, 0);
    EXPECT_EQ(tsum.U16(40, 160), tref.S(40, 160) & 0xffff);
    EXPECT_EQ(tsq.U32(40, 160), tref.Q(40, 160));
    ASSERT_EQ(fpvf_vfSparseIntegral_FT(&track.h, &tsum.h, nullptr, 300, 60, &w, &h), 0);
    // Without a squared image the sum image alone sets the limit, 256 - 1 = 255 columns, and all
    // 60 rows are taken.
    EXPECT_EQ(w, 255);
    EXPECT_EQ(h, 60);
    // 64-bit squared sums for tracking's large images.
    Img sq64(256, 61, kVfDepth64S);
    ASSERT_EQ(fpvf_vfSparseIntegral_FT(&track.h, &tsum.h, &sq64.h, 255, 60, &w, &h), 0);
    const Reference r64(track, 255, 60, 0);
    EXPECT_EQ(sq64.U64(60, 255), r64.Q(60, 255));
    // The first destination must be a 16-bit image; a 32-bit one is refused with 2. The null size
    // outputs are accepted.
    EXPECT_EQ(fpvf_vfSparseIntegral_FT(&track.h, &sq.h, nullptr, 10, 10, nullptr, nullptr), 2);
}

TEST(LevelImages, AreFlooredBoxMeans) {
    const Img src = Random8(45, 37, 9);
    Img sum(256, 40, kVfDepth16S);
    ivfIntegralImage_8u16u_32s_C1R_SPARSE_FT(src.h.data, src.h.widthStep, reinterpret_cast<uint16_t*>(sum.h.data),
                                             sum.h.widthStep, nullptr, 0, 45, 37);
    for (int32_t L = 1; L <= 3; ++L) {
        Img level(45, 37, 8);
        // An 8 x 8 box sums to at most 16320, so its sum can be read exactly from the 16-bit
        // integral even where the integral itself has wrapped.
        fpvf_ComputeimgpyramidbasedonIntegral(&level.h, &sum.h, 45, 37, L, 0, 0);
        const int32_t s = 1 << L;
        for (int32_t y = 0; y + s <= 37; ++y) {
            for (int32_t x = 0; x + s <= 45; ++x) {
                int32_t total = 0;
                for (int32_t j = 0; j < s; ++j) {
                    for (int32_t i = 0; i < s; ++i) {
                        total += src.h.data[(y + j) * src.h.widthStep + x + i];
                    }
                }
                ASSERT_EQ(level.At(y, x), total / (s * s)) << L << " " << x << "," << y;
            }
            // The last 2^L - 1 columns are not written.
            ASSERT_EQ(level.At(y, 45 - s + 1), 0xCD);
        }
    }
    Img ramp(8, 8, 8);
    for (int32_t i = 0; i < 64; ++i) {
        ramp.At(i / 8, i % 8) = static_cast<uint8_t>(i);
    }
    Img rsum(256, 11, kVfDepth16S);
    ivfIntegralImage_8u16u_32s_C1R_SPARSE_FT(ramp.h.data, 8, reinterpret_cast<uint16_t*>(rsum.h.data), rsum.h.widthStep,
                                             nullptr, 0, 8, 8);
    Img l3(8, 8, 8);
    fpvf_ComputeimgpyramidbasedonIntegral(&l3.h, &rsum.h, 8, 8, 3, 0, 0);
    // The values 0 to 63 sum to 2016, and 2016 / 64 = 31.5 is cut down to 31, not rounded to 32.
    EXPECT_EQ(l3.At(0, 0), 31);
}

TEST(LevelImages, WideRegionIsClampedToTheImages) {
    const Img src = Random8(40, 20, 3);
    Img sum(32, 23, kVfDepth16S); // 31 columns of integral
    ivfIntegralImage_8u16u_32s_C1R_SPARSE_FT(src.h.data, src.h.widthStep, reinterpret_cast<uint16_t*>(sum.h.data),
                                             sum.h.widthStep, nullptr, 0, 31, 20);
    Img level(24, 20, 8);
    fpvf_ComputeimgpyramidbasedonIntegral(&level.h, &sum.h, 40, 40, 1, 0, 0);
    // Column 22 is the last where a 2-wide box still fits the 24-column level image. The requested
    // 40 x 40 region is larger than both images, so the clamp has to come from their own sizes.
    EXPECT_NE(level.At(10, 22), 0xCD);
    fpvf_ComputeimgpyramidbasedonIntegral(&level.h, &sum.h, 40, 40, 4, 0, 0); // no such level: nothing
}

TEST(LevelImages, StopAtTheIntegratedRowsNotTheScratchRows) {
    const int32_t w = 24, h = 16;
    const Img src = Random8(w, h, 5);
    Img sum(w + 1, h + kVfIntegralScratchRows + 1, kVfDepth16S);
    ivfIntegralImage_8u16u_32s_C1R_SPARSE_FT(src.h.data, src.h.widthStep, reinterpret_cast<uint16_t*>(sum.h.data),
                                             sum.h.widthStep, nullptr, 0, w, h);
    for (int32_t level = 1; level <= 3; ++level) {
        const int32_t side = 1 << level;
        Img out(w, h + kVfIntegralScratchRows, 8); // room for the rows a scratch-row read would give
        // The requested height includes the scratch rows, so the function must find the true end
        // from the sum image: its height less the scratch rows and the zero row. At level 3 with
        // 16 rows, outputs stop after row 8 and later rows keep 0xCD.
        fpvf_ComputeimgpyramidbasedonIntegral(&out.h, &sum.h, w, h + kVfIntegralScratchRows, level, 0, 0);
        for (int32_t y = 0; y < h + kVfIntegralScratchRows; ++y) {
            for (int32_t x = 0; x + side <= w; ++x) {
                if (y + side <= h) {
                    int32_t total = 0;
                    for (int32_t j = 0; j < side; ++j) {
                        for (int32_t i = 0; i < side; ++i) {
                            total += src.h.data[(y + j) * src.h.widthStep + x + i];
                        }
                    }
                    ASSERT_EQ(out.At(y, x), total / (side * side)) << level << " " << x << "," << y;
                } else {
                    ASSERT_EQ(out.At(y, x), 0xCD) << level << " " << x << "," << y;
                }
            }
        }
    }
}

TEST(ToolkitIntegral, SmallRectNeedsASumOneLarger) {
    const Img src = Random8(50, 50, 11);
    Img sum(51, 51, kVfDepth32S);
    Img sq(512, 53, kVfDepth32S); // the scan's wide squared integral keeps its own row step
    fpvf_vfIntegral_smallrect(&src.h, &sum.h, &sq.h);
    const Reference ref(src, 50, 50, 0);
    for (int32_t r = 0; r <= 50; r += 5) {
        for (int32_t c = 0; c <= 50; c += 5) {
            ASSERT_EQ(sum.U32(r, c), ref.S(r, c));
            ASSERT_EQ(sq.U32(r, c), ref.Q(r, c));
        }
    }
    Img same(50, 50, kVfDepth32S);
    const std::vector<uint8_t> before = same.bytes;
    fpvf_vfIntegral_smallrect(&src.h, &same.h, nullptr);
    // An integral of 50 pixels needs 51 entries each way. With a sum image of 50 x 50 the call
    // must leave the destination untouched.
    EXPECT_EQ(same.bytes, before);
    Img sq64(51, 51, kVfDepth64S);
    const std::vector<uint8_t> sumBefore = sum.bytes;
    // The sum image already holds the right sums, so a call that wrongly ran would leave it
    // unchanged. Clearing it first makes such a write visible.
    memset(sum.bytes.data(), 0, sum.bytes.size());
    const std::vector<uint8_t> cleared = sum.bytes;
    fpvf_vfIntegral_smallrect(&src.h, &sum.h, &sq64.h); // 64-bit squared: refused
    EXPECT_EQ(sum.bytes, cleared);
}

TEST(ToolkitIntegral, GeneralFormTakesLargerSumsAnd64BitSquares) {
    const Img src = Random8(33, 17, 12);
    Img sum(40, 20, kVfDepth32S);
    Img sq(34, 18, kVfDepth64S);
    fpvf_vfIntegral(&src.h, &sum.h, &sq.h);
    const Reference ref(src, 33, 17, 0);
    for (int32_t r = 0; r <= 17; ++r) {
        for (int32_t c = 0; c <= 33; ++c) {
            ASSERT_EQ(sum.U32(r, c), ref.S(r, c));
            ASSERT_EQ(sq.U64(r, c), ref.Q(r, c));
        }
    }
    // 33 pixels need 34 columns, so this image fails on width alone; its 18 rows would be enough.
    Img small(33, 18, kVfDepth32S); // one column short: refused
    const std::vector<uint8_t> before = small.bytes;
    fpvf_vfIntegral(&src.h, &small.h, nullptr);
    EXPECT_EQ(small.bytes, before);
}

TEST(AreaResize, CopiesAtEqualSizeAndAveragesBoxes) {
    const Img src = Random8(40, 40, 13);
    Img same(40, 40, 8);
    std::vector<int32_t> work(2 * 41);
    // At equal size the pixels are copied and no integral is needed, so null is passed for it. The
    // work table has room for 41 entries per axis.
    vfResize_area(work.data(), const_cast<VfImage*>(&src.h), &same.h, nullptr, 40, 40, 40, 40);
    EXPECT_EQ(same.bytes, src.bytes);

    Img flat(40, 40, 8);
    memset(flat.bytes.data(), 77, flat.bytes.size());
    Img sum(41, 41, kVfDepth32S);
    fpvf_vfIntegral_smallrect(&flat.h, &sum.h, nullptr);
    // The ratios are 2, about 2.67 and about 3.08, so boxes with fractional edges are covered too.
    // A flat image must stay at 77 whatever the box, give or take one for rounding.
    for (int32_t d : {20, 15, 13}) {
        Img dst(d, d, 8);
        std::vector<int32_t> table(2 * (d + 1));
        vfResize_area(table.data(), &flat.h, &dst.h, &sum.h, 40, 40, d, d);
        for (int32_t y = 0; y < d; ++y) {
            for (int32_t x = 0; x < d; ++x) {
                ASSERT_NEAR(dst.At(y, x), 77, 1) << d << ": " << x << "," << y;
            }
        }
    }
    // Halving: each pixel is its 2 x 2 box mean.
    Img rsum(41, 41, kVfDepth32S);
    // The integral must be built from the source before the reduction, which reads its box sums
    // from it.
    fpvf_vfIntegral_smallrect(&src.h, &rsum.h, nullptr);
    Img half(20, 20, 8);
    std::vector<int32_t> table(42);
    vfResize_area(table.data(), const_cast<VfImage*>(&src.h), &half.h, &rsum.h, 40, 40, 20, 20);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            const int32_t s = src.h.data[2 * y * 40 + 2 * x] + src.h.data[2 * y * 40 + 2 * x + 1] +
                              src.h.data[(2 * y + 1) * 40 + 2 * x] + src.h.data[(2 * y + 1) * 40 + 2 * x + 1];
            ASSERT_NEAR(half.At(y, x), s / 4, 1);
        }
    }
}

TEST(SquareTable, HoldsSquares) {
    for (int32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(fpvf_vf8x32fSqrTab[i], i * i);
    }
}

} // namespace
