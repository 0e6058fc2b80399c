// YUV 4 x 4 stretch compiler: the routine's words on every host, the portable form against the
// sampling rule and the rotations, and on ARM the generated code against the portable form.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "convert_fixture.h"

namespace {

using namespace convert_test;

// Checks the 4 x 4 stretch compiler in three ways: by looking for exact instruction words in the
// block it emits, by comparing pixels from the portable form with the sampling rule, and by
// running whole conversions through MPPCreate and MPProcess. Params feeds MakePara, whose result
// must be compiled before Words reads its code block or Convert runs it. Convert leaves the
// portable result in the destination image, which the tests then compare with source samples or
// with another image. The last test gives the compile driver small emitters of its own.
constexpr uint32_t kI420 = 0x50000811u;
constexpr uint32_t kGrey = 0x64000000u;
constexpr uint32_t kNV21 = 0x70000002u;

// Unset fields are zero, so there is no source origin, fit or colour adjustment unless a test
// changes the copy it gets.
MPPParam Params(int32_t flags = 0) {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = 1;
    p.flags = flags;
    p.kind = 3;
    return p;
}

// Copies the code out, so the result outlives p. The compile must have succeeded, because a
// refused one leaves codeBlock null. The count covers a table placed behind the instructions as
// well.
std::vector<uint32_t> Words(const MDynPara& p) {
    const uint32_t* w = reinterpret_cast<const uint32_t*>(p.pipe.codeBlock->base);
    return std::vector<uint32_t>(w, w + p.code.count);
}

// Matches the complete word at any position, so the registers and the immediate must agree too,
// but the order of instructions is not checked.
bool Has(const std::vector<uint32_t>& w, uint32_t word) {
    return std::find(w.begin(), w.end(), word) != w.end();
}

// Converts a destination band with the portable form and, on ARM, with the generated routine too;
// returns the portable result and checks the two agree.
std::vector<uint8_t> Convert(const MDynPara& p, Image& dst, Image& src, __tag_rect band, const std::string& what) {
    const Band b(p, dst, band);
    // Both routines have to start from the same bytes. Otherwise pixels outside the band would
    // differ for reasons unrelated to the conversion.
    const std::vector<uint8_t> before = dst.Bytes();
#if defined(__arm__)
    p.pipe.routine(&b.scan, b.dstPitch, src.boundPitch, b.dstStart, src.bound, nullptr);
    const std::vector<uint8_t> generated = dst.Bytes();
    size_t at = 0;
    // Undoes the generated routine's writes before the portable form runs. The snapshot holds the
    // buffers one after another, so the offset moves on by each buffer's size, including empty
    // ones.
    for (auto& buf : dst.buf) {
        if (!buf.empty()) memcpy(buf.data(), before.data() + at, buf.size());
        at += buf.size();
    }
#endif
    // Runs last on every host, so the image the caller goes on to inspect holds the portable
    // result.
    ReferenceYuv4x4Stretch(&p, &b.scan, b.dstPitch, src.boundPitch, b.dstStart, src.bound);
    const std::vector<uint8_t> reference = dst.Bytes();
#if defined(__arm__)
    EXPECT_EQ(generated, reference) << what;
#else
    (void)what;
#endif
    return reference;
}

TEST(Yuv4x4Stretch, I420ScaledRoutineWords) {
    ParaPtr p = MakePara({kI420, 100, 60, kI420, 64, 48, Params()});
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Yuv4x4Supported(p.get()));
    ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(p.get()), 0);
    EXPECT_EQ(p->frameSize, 152);
    EXPECT_EQ(p->code.count, 227) << "three plane passes";
    // The size is in bytes and the count in words: 227 * 4 = 908.
    EXPECT_EQ(static_cast<uint32_t>(p->code.count) * 4u, p->pipe.codeBlock->size);
    const std::vector<uint32_t> w = Words(*p);
    // Words from llvm-mc -triple=armv7a -show-encoding.
    EXPECT_EQ(w.front(), 0xe92d4ff8u) << "push {r3-r11, lr}";
    // The immediate 0x26 is rotated right by 30 bits, which equals a shift left by 2: 38 * 4 =
    // 152. Together with the 40 bytes pushed, the stack moves by 192 and stays 8-byte aligned.
    EXPECT_EQ(w[1], 0xe24ddf26u) << "sub sp, sp, #152";
    EXPECT_EQ(w.back(), 0xe8bd8ff8u) << "pop {r3-r11, pc}";
    EXPECT_TRUE(Has(w, 0xe3ccc003u)) << "bic r12, r12, #3 (whole blocks)";
    EXPECT_TRUE(Has(w, 0xe7d06827u)) << "ldrb r6, [r0, r7, lsr #16] (luma)";
    // Positions are 16.16 values in luma pixels, so one more bit of shift halves them for a chroma
    // plane.
    EXPECT_TRUE(Has(w, 0xe7d068a7u)) << "ldrb r6, [r0, r7, lsr #17] (chroma)";
    EXPECT_TRUE(Has(w, 0xe1a068a9u)) << "lsr r6, r9, #17 (chroma rows)";
    EXPECT_TRUE(Has(w, 0xe1899c06u)) << "orr r9, r9, r6, lsl #24 (column 3)";
    EXPECT_TRUE(Has(w, 0xe5839000u)) << "str r9, [r3] (luma row)";
    EXPECT_TRUE(Has(w, 0xe783a004u)) << "str r10, [r3, r4]";
    EXPECT_TRUE(Has(w, 0xe1c390b0u)) << "strh r9, [r3] (chroma row)";
    EXPECT_TRUE(Has(w, 0xe183a0b4u)) << "strh r10, [r3, r4]";
    EXPECT_FALSE(Has(w, 0xe7d86006u)) << "no table read without adjustment";
    // Brightness: every sample through the 512-byte table behind the code.
    MPPParam bright = Params();
    bright.brightness = 20;
    ParaPtr q = MakePara({kI420, 100, 60, kI420, 64, 48, bright});
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->tableSize, 512);
    ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(q.get()), 0);
    const std::vector<uint32_t> t = Words(*q);
    EXPECT_TRUE(Has(t, 0xe7d86006u)) << "ldrb r6, [r8, r6]";
    // 128 words are the 512 table bytes, compared with the table in the parameter block.
    EXPECT_EQ(memcmp(t.data() + t.size() - 128, q->table, 512), 0) << "the table closes the routine";
    // Mirrored: column 0 of a block lands in byte 3 of its row word.
    ParaPtr m = MakePara({kI420, 100, 60, kI420, 64, 48, Params(2)});
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(m.get()), 0);
    // Memory is little-endian, so the top byte of the word is the rightmost pixel. The upright
    // routine puts column 3 there, the mirrored one column 0.
    EXPECT_TRUE(Has(Words(*m), 0xe1a09c06u)) << "lsl r9, r6, #24";
}

// The block stores by divisors (words from llvm-mc -triple=armv7a -show-encoding), in both passes.
TEST(Yuv4x4Stretch, BlockStoresFollowTheDivisors) {
    // The four rows go to offsets 0, r4, 2 * r4 and 3 * r4 from r3. The lsl and the add build the
    // last two offsets in lr.
    const uint32_t str0 = 0xe5839000, str1 = 0xe783a004, lsl = 0xe1a0e084, str2 = 0xe783b00e, add3 = 0xe084e084,
                   str3 = 0xe783c00e;
    const uint32_t strh0 = 0xe1c390b0, strh1 = 0xe183a0b4, strh2 = 0xe183b0be, strh3 = 0xe183c0be;
    // A horizontal divisor of 2 leaves two samples in a row, hence the halfword stores, and a
    // vertical divisor of 2 leaves two rows, hence two stores instead of four.
    struct Case {
        int32_t h, v;
        std::vector<uint32_t> words;
    } cases[] = {
        {1, 1, {str0, str1, lsl, str2, add3, str3}},
        {1, 2, {str0, str1}},
        {2, 1, {strh0, strh1, lsl, strh2, add3, strh3}},
        {2, 2, {strh0, strh1}},
    };
    for (const Case& c : cases) {
        // A null write pointer makes this a counting pass. Both passes must give the same count,
        // because the first one decides how much room the second gets.
        MDynCodeBuffer sizing = {0, nullptr, 14, 0};
        MDyn4x4StoreRows(9, 10, 11, 12, c.h, c.v, &sizing);
        // Sixteen words leave room for the longest sequence, which is six, and the vector is cut
        // to the emitted count before the comparison.
        std::vector<uint32_t> w(16, 0);
        MDynCodeBuffer writing = {0, w.data(), 14, 0};
        MDyn4x4StoreRows(9, 10, 11, 12, c.h, c.v, &writing);
        EXPECT_EQ(sizing.count, writing.count);
        w.resize(static_cast<size_t>(writing.count));
        EXPECT_EQ(w, c.words) << c.h << " x " << c.v;
    }
    // A mirrored pass starts its row words three bytes before the band start.
    ParaPtr m = MakePara({kI420, 100, 60, kI420, 64, 48, Params(2)});
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(m.get()), 0);
    // With column 0 in the highest byte, a word covers its first pixel and the three to the left
    // of it, so the address has to begin three bytes lower.
    EXPECT_TRUE(Has(Words(*m), 0xe2433003u)) << "sub r3, r3, #3";
}

TEST(Yuv4x4Stretch, RefusesWhatItCannotConvertInsideTheSource) {
    struct Case {
        const char* what;
        uint32_t dst, src;
        int32_t srcOriginX;
        int32_t resample;
        bool expected;
    } cases[] = {
        {"I420 scaled", kI420, kI420, 0, 1, true},
        {"source origin pushes the last column out", kI420, kI420, 2, 1, false},
        {"bilinear", kI420, kI420, 0, 2, false},
        {"packed destination", 0x50000010u, kI420, 0, 1, false},
        {"RGB destination", 0x15000454u, kI420, 0, 1, false},
        {"RGB565 into NV21", kNV21, 0x15000454u, 0, 1, true},
    };
    for (const Case& c : cases) {
        MPPParam param = Params();
        param.resample = c.resample;
        param.srcOriginX = c.srcOriginX;
        ParaPtr p = MakePara({c.dst, 100, 60, c.src, 64, 48, param});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Yuv4x4Supported(p.get()), c.expected) << c.what;
        if (!c.expected) {
            // The compiler has to refuse by itself as well, returning -1 and leaving no code
            // block, even if a caller has not asked Yuv4x4Supported first.
            EXPECT_EQ(Compile_AnyToYUV_4x4Stretch(p.get()), -1) << c.what;
            EXPECT_EQ(p->pipe.codeBlock, nullptr) << c.what;
        }
    }
}

// Destination (x, y) of the luma plane samples (x * step) >> 16; a chroma sample takes the
// position of its group's first pixel, halved.
TEST(Yuv4x4Stretch, SamplesNearestWithoutCentring) {
    std::mt19937 rng(3);
    const int32_t dw = 100, dh = 60;
    ParaPtr p = MakePara({kI420, dw, dh, kI420, 64, 48, Params()});
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(p.get()), 0);
    Image src(kI420, 64, 48, rng), dst(kI420, dw, dh, rng);
    Convert(*p, dst, src, {0, 0, dw, dh}, "I420 up");
    const uint32_t xs = p->pipe.xStep, ys = p->pipe.yStep;
    for (int32_t y = 0; y < dh; ++y) {
        for (int32_t x = 0; x < dw; ++x) {
            // With a step near 0.64, destination columns 0, 1, 2 and 3 read source columns 0, 0, 1
            // and 1, with no half-pixel offset added.
            const uint32_t sx = (U(x) * xs) >> 16, sy = (U(y) * ys) >> 16;
            ASSERT_EQ(dst.plane[0][y * dst.pitch[0] + x], src.plane[0][sy * src.pitch[0] + sx]) << x << "," << y;
        }
    }
    for (int32_t p1 = 1; p1 <= 2; ++p1) {
        for (int32_t y = 0; y < dh / 2; ++y) {
            for (int32_t x = 0; x < dw / 2; ++x) {
                // Chroma column 3 starts at luma column 6, whose position is about 3.84. The shift
                // by 17 halves this to 1.92 and gives chroma column 1.
                const uint32_t sx = (U(2 * x) * xs) >> 17, sy = (U(2 * y) * ys) >> 17;
                ASSERT_EQ(dst.plane[p1][y * dst.pitch[p1] + x], src.plane[p1][sy * src.pitch[p1] + sx]);
            }
        }
    }
}

// Rotated and mirrored routines put each sample of the upright result where the orientation takes it.
TEST(Yuv4x4Stretch, OrientationsMoveTheUprightResult) {
    // Both sides are multiples of 4, so the upright and the turned destinations consist of whole
    // blocks.
    const int32_t W = 44, H = 28; // upright destination
    std::mt19937 rng(8);
    Image src(kI420, 37, 29, rng);
    ParaPtr up = MakePara({kI420, W, H, kI420, 37, 29, Params()});
    ASSERT_NE(up, nullptr);
    ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(up.get()), 0);
    Image u(kI420, W, H, rng);
    Convert(*up, u, src, {0, 0, W, H}, "upright");
    struct Case {
        int32_t flags;
        bool turned;
    } cases[] = {{2, false}, {4, false}, {6, false}, {3, true}, {5, true}, {1, true}, {7, true}};
    for (const Case& c : cases) {
        // Only the destination sides are exchanged for a turned case. The source keeps its 37 x 29
        // size and is shared by all orientations.
        const int32_t dw = c.turned ? H : W, dh = c.turned ? W : H;
        ParaPtr p = MakePara({kI420, dw, dh, kI420, 37, 29, Params(c.flags)});
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(p.get()), 0) << c.flags;
        Image d(kI420, dw, dh, rng);
        Convert(*p, d, src, {0, 0, dw, dh}, "flags " + std::to_string(c.flags));
        for (int32_t plane = 0; plane < 3; ++plane) {
            // Chroma planes have half the width and height, so the mapping below works in each
            // plane's own coordinates.
            const int32_t k = plane == 0 ? 1 : 2;
            const int32_t pw = dw / k, ph = dh / k;
            for (int32_t y = 0; y < ph; ++y) {
                for (int32_t x = 0; x < pw; ++x) {
                    // Scan position of destination (x, y): undo flip, mirror, then transposition.
                    int32_t sx = (c.flags & 2) ? pw - 1 - x : x;
                    int32_t sy = (c.flags & 4) ? ph - 1 - y : y;
                    // The exchange must follow the mirror and flip, which are measured in
                    // destination sides. For flags 3 the luma plane is 28 wide, so (0, 0) becomes
                    // (27, 0) and then (0, 27), the upright image's bottom-left sample.
                    if (c.flags & 1) {
                        std::swap(sx, sy);
                    }
                    ASSERT_EQ(d.plane[plane][y * d.pitch[plane] + x], u.plane[plane][sy * u.pitch[plane] + sx])
                        << "flags " << c.flags << " plane " << plane << " at " << x << "," << y;
                }
            }
        }
    }
}

// Every supported pair and mode, in exactly sized buffers: the portable form writes inside them and
// (on ARM) the generated routine writes the same bytes.
TEST(Yuv4x4Stretch, GeneratedRoutinesMatchThePortableForm) {
    const uint32_t sources[] = {kI420, 0x50001811, 0x50000a11, 0x50000810, 0x50000800, 0x50000801, kNV21,
                                0x70000003, 0x70000004, kGrey, 0x15000454, 0x15001454, 0x16000777, 0x17000777,
                                0x37000777};
    const uint32_t destinations[] = {kI420, 0x50003811, 0x50000a11, 0x50000810, 0x50000800, 0x50000801,
                                     kNV21, 0x70000003, 0x70000005, kGrey};
    // A band of zeros stands for the whole destination and is replaced in the loop. The odd band
    // is 67 x 35, which leaves three columns and three rows beyond the last whole block.
    struct Mode {
        const char* name;
        int32_t dw, dh, flags, brightness;
        __tag_rect band;
    } modes[] = {
        {"up", 100, 60, 0, 0, {0, 0, 0, 0}},          {"down", 40, 32, 0, 0, {0, 0, 0, 0}},
        {"rotate 90", 60, 100, 3, 0, {0, 0, 0, 0}},   {"rotate 270", 32, 40, 5, 0, {0, 0, 0, 0}},
        {"rotate 180", 100, 60, 6, 0, {0, 0, 0, 0}},  {"mirror", 40, 32, 2, 0, {0, 0, 0, 0}},
        {"adjusted", 100, 60, 0, 30, {0, 0, 0, 0}},   {"inner band", 100, 60, 0, 0, {8, 4, 72, 40}},
        {"odd band", 100, 60, 0, 0, {4, 4, 71, 39}},
    };
    std::mt19937 rng(21);
    int compared = 0;
    for (uint32_t s : sources) {
        for (uint32_t d : destinations) {
            for (const Mode& m : modes) {
                MPPParam param = Params(m.flags);
                param.brightness = m.brightness;
                ParaPtr p = MakePara({d, m.dw, m.dh, s, 64, 48, param});
                ASSERT_NE(p, nullptr);
                if (!Yuv4x4Supported(p.get())) {
                    continue; // RGB sources into RGB, for one
                }
                const std::string what = std::string(m.name) + " from " + std::to_string(s) + " to " + std::to_string(d);
                ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(p.get()), 0) << what;
                Image src(s, 64, 48, rng), dst(d, m.dw, m.dh, rng);
                const std::vector<uint8_t> before = dst.Bytes();
                const __tag_rect band = m.band.right > 0 ? m.band : __tag_rect{0, 0, m.dw, m.dh};
                // The bytes must also change, so a conversion that writes nothing does not pass
                // merely because two results agree.
                EXPECT_NE(Convert(*p, dst, src, band, what), before) << what;
                ++compared;
            }
        }
    }
    // 15 sources, 10 destinations and 9 modes make 1350 combinations. The lower bound keeps the
    // test from passing when the support check skips too many of them.
    EXPECT_GT(compared, 900);
}

TEST(Yuv4x4Stretch, GreySidesAndInterleavedChroma) {
    std::mt19937 rng(5);
    // A grey source fills both chroma planes with 128.
    ParaPtr g = MakePara({kI420, 40, 32, kGrey, 64, 48, Params()});
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(g.get()), 0);
    Image gs(kGrey, 64, 48, rng), gd(kI420, 40, 32, rng);
    Convert(*g, gd, gs, {0, 0, 40, 32}, "grey source");
    EXPECT_TRUE(std::all_of(gd.buf[1].begin(), gd.buf[1].end(), [](uint8_t v) { return v == 128; }));
    EXPECT_TRUE(std::all_of(gd.buf[2].begin(), gd.buf[2].end(), [](uint8_t v) { return v == 128; }));
    // RGB565 into NV21: every byte of the interleaved plane written (V, U, V, U, ...).
    ParaPtr n = MakePara({kNV21, 40, 32, 0x15000454u, 64, 48, Params()});
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(n.get()), 0);
    Image ns(0x15000454u, 64, 48, rng);
    std::vector<uint8_t> out[2];
    // The chroma plane starts as all 0 in one run and all 0xff in the other. A byte the routine
    // leaves alone would differ between the two results.
    for (int32_t k = 0; k < 2; ++k) {
        Image nd(kNV21, 40, 32, rng);
        std::fill(nd.buf[1].begin(), nd.buf[1].end(), static_cast<uint8_t>(k ? 0xff : 0));
        Convert(*n, nd, ns, {0, 0, 40, 32}, "RGB565 into NV21");
        out[k] = nd.buf[1];
    }
    EXPECT_EQ(out[0], out[1]);
}

// Through the converter: scaled kind-3 conversions into YUV take this compiler, and transposed
// destinations cut into bands of 32 rows give what one call over the whole rectangle gives.
TEST(Yuv4x4Stretch, ChosenForScaledKindThreeIntoYuv) {
    struct Case {
        uint32_t dst;
        int32_t dw, dh, flags;
    } cases[] = {{kI420, 100, 60, 0}, {kI420, 60, 100, 3}, {kNV21, 48, 100, 5}};
    for (const Case& c : cases) {
        MPPImageFormat df = {c.dst, c.dw, c.dh, nullptr};
        MPPImageFormat sf = {kI420, 64, 48, nullptr};
        MPPParam param = Params(c.flags);
        MPPHandle* h = nullptr;
        ASSERT_EQ(MPPCreate(&df, &sf, &param, &h), 0);
        // Shows which compiler the converter chose, since the pixels alone would not tell.
        EXPECT_EQ(reinterpret_cast<PipelineBox*>(h->pipeline[0])->blockSize, kBlockForm4x4Stretch);
        std::mt19937 rng(2);
        Image src(kI420, 64, 48, rng), a(c.dst, c.dw, c.dh, rng);
        // The copy duplicates the buffers, but its plane pointers still point into a until the
        // loop below moves them.
        Image b = a;
        for (int i = 0; i < 3; ++i) {
            // The copy's planes and bound planes point into its own buffers.
            for (int k = 0; k < 3; ++k) {
                // Each pointer is looked up in all the buffers rather than in the one with its own
                // index, because interleaved chroma planes can share a buffer. The offset inside
                // the buffer is carried over.
                if (a.plane[i] >= a.buf[k].data() && a.plane[i] < a.buf[k].data() + a.buf[k].size()) {
                    b.plane[i] = b.buf[k].data() + (a.plane[i] - a.buf[k].data());
                }
                if (a.bound[i] >= a.buf[k].data() && a.bound[i] < a.buf[k].data() + a.buf[k].size()) {
                    b.bound[i] = b.buf[k].data() + (a.bound[i] - a.buf[k].data());
                }
            }
        }
        ASSERT_EQ(MPProcess(h, a.plane, nullptr, a.pitch, src.plane, src.pitch), 0);
        MPPDestroy(h);
        ParaPtr p = MakePara({c.dst, c.dw, c.dh, kI420, 64, 48, Params(c.flags)});
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Compile_AnyToYUV_4x4Stretch(p.get()), 0);
        // b still holds the bytes a had before its conversion, so the comparison also covers bytes
        // that neither route writes.
        Convert(*p, b, src, {0, 0, c.dw, c.dh}, "whole rectangle");
        EXPECT_EQ(a.Bytes(), b.Bytes()) << "flags " << c.flags;
    }
}

// A crop fit reads the centred part of the source: the same result as converting that part alone,
// for the per-pixel compiler (kind 1) and this one (kind 3).
TEST(Yuv4x4Stretch, CropFitConvertsTheCentredSource) {
    std::mt19937 rng(12);
    Image whole(kI420, 160, 96, rng);
    Image centre(kI420, 96, 96, rng);
    for (int32_t p = 0; p < 3; ++p) {
        const int32_t k = p == 0 ? 1 : 2;
        for (int32_t y = 0; y < 96 / k; ++y) {
            // A square crop of 160 x 96 is 96 wide and leaves (160 - 96) / 2 = 32 columns on each
            // side, or 16 in the chroma planes.
            memcpy(centre.plane[p] + y * centre.pitch[p], whole.plane[p] + y * whole.pitch[p] + 32 / k, 96 / k);
        }
    }
    for (int32_t kind : {1, 3}) {
        std::vector<uint8_t> out[2];
        for (int32_t i = 0; i < 2; ++i) {
            MPPImageFormat df = {kI420, 64, 64, nullptr};
            // The first run crops the wide image through aspectFit 2, and the second converts the
            // ready-made centre with no fit.
            MPPImageFormat sf = {kI420, i == 0 ? 160 : 96, 96, nullptr};
            MPPParam param = Params();
            param.kind = kind;
            param.aspectFit = i == 0 ? 2 : 0;
            MPPHandle* h = nullptr;
            ASSERT_EQ(MPPCreate(&df, &sf, &param, &h), 0) << "kind " << kind << (i == 0 ? " with crop" : "");
            // The two destinations start with different random bytes, so equal results also mean
            // that the whole image was written.
            Image dst(kI420, 64, 64, rng);
            Image& src = i == 0 ? whole : centre;
            ASSERT_EQ(MPProcess(h, dst.plane, nullptr, dst.pitch, src.plane, src.pitch), 0);
            MPPDestroy(h);
            out[i] = dst.Bytes();
        }
        EXPECT_EQ(out[0], out[1]) << "kind " << kind;
    }
}

// The compile driver refuses a routine whose two passes differ or whose table address does not fit.
TEST(CompileDriver, RefusesRoutinesThatAreNotWhatWasSized) {
    struct Case {
        const char* what;
        // The driver calls the emitter once to size the routine and once to write it, so an
        // emitter has to produce the same words whether or not the write pointer is set.
        void (*emit)(MDynPara*, MDynCompileCtx*, void*);
        int32_t expected;
    } cases[] = {
        {"same words in both passes",
         [](MDynPara* p, MDynCompileCtx*, void*) { MMoveConst(0, 0x12345678, &p->code); }, 0},
        {"a word more in the writing pass",
         [](MDynPara* p, MDynCompileCtx*, void*) {
             MMoveConst(0, 1, &p->code);
             // Emits its second instruction in the writing pass alone, so the routine outgrows the
             // room that was sized for it.
             if (p->code.write != nullptr) {
                 MMoveConst(1, 1, &p->code);
             }
         },
         -1},
        {"a table address that does not fit",
         [](MDynPara* p, MDynCompileCtx* ctx, void*) {
             // The helper reports an offset it cannot encode through its return value. The emitter
             // passes this on in tooFar, as it has no return value of its own.
             if (MAddPCWithConst(0, 0x1234567, 16, &p->code) != 0) {
                 ctx->tooFar = 1;
             }
         },
         -1},
    };
    for (const Case& c : cases) {
        ParaPtr p = MakePara({kI420, 100, 60, kI420, 64, 48, Params()});
        ASSERT_NE(p, nullptr);
        MDynCompileCtx ctx;
        // Clearing the context matters for tooFar, which would otherwise hold a stray value and
        // could refuse a good routine.
        memset(&ctx, 0, sizeof ctx);
        ctx.code = &p->code;
        EXPECT_EQ(MDynCompilePasses(p.get(), &ctx, c.emit, nullptr), c.expected) << c.what;
        // After a refusal neither the block nor the routine pointer may remain, so a caller cannot
        // run a half-built routine.
        EXPECT_EQ(p->pipe.codeBlock != nullptr, c.expected == 0) << c.what;
        EXPECT_EQ(p->pipe.routine != nullptr, c.expected == 0) << c.what;
    }
}

} // namespace
