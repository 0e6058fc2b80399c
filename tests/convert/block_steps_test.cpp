// Pixel-step emitters of the block compilers: stretch frame layout and chroma plan on every host;
// reads, packing and stores run on ARM through a register harness.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "convert_fixture.h"

using namespace convert_test;

namespace {

MPPParam Plain() {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = 1;
    p.kind = 1;
    return p;
}

TEST(StretchLayout, SlotsFollowThePlaneCounts) {
    ParaPtr p = MakePara({0x16000777, 64, 48, 0x50000811, 64, 48, Plain()});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MDynStretchLayout(p.get(), 0), 104) << "three-plane source, one-plane destination, 1:1";
    EXPECT_EQ(p->slot[12], 32);
    EXPECT_EQ(p->slot[15], 44);
    EXPECT_EQ(p->slot[16], 48);
    EXPECT_EQ(p->slot[25], 52);
    EXPECT_EQ(p->slot[18], 56);
    EXPECT_EQ(p->slot[13], 72);
    EXPECT_EQ(p->slot[17], 84);
    EXPECT_EQ(p->slot[30], 88);
    p->pipe.dither = 1;
    EXPECT_EQ(MDynStretchLayout(p.get(), 0), 112);
    EXPECT_EQ(p->slot[26], 88);
    ParaPtr scaled = MakePara({0x16000777, 100, 60, 0x50000811, 64, 48, Plain()});
    EXPECT_EQ(MDynStretchLayout(scaled.get(), 0), 136);
    EXPECT_EQ(scaled->slot[9], 72);
    EXPECT_EQ(scaled->slot[11], 104);
}

TEST(ChromaPlan, SubPixelsShareTheirChromaByTheDivisors) {
    struct Case {
        uint32_t dst, src;
        int32_t flags;
        int32_t reads[4];
        int32_t plan[4];
    };
    const Case cases[] = {
        {0x16000777, 0x50000811, 0, {1, 0, 0, 0}, {-1, -1, -1, -1}},
        {0x50000800, 0x50000800, 0, {1, 1, 1, 1}, {0, 1, 2, 3}},
        {0x50000800, 0x50000811, 0, {1, 0, 0, 0}, {0, 0, 0, 0}},
        {0x50000811, 0x50000800, 0, {1, 0, 0, 0}, {0, -1, -1, -1}},
        {0x50000800, 0x50000810, 0, {1, 0, 1, 0}, {0, 0, 2, 2}},
        {0x50000800, 0x50000800, 3, {1, 1, 1, 1}, {1, 3, 0, 2}},
        {0x64000000, 0x50000800, 0, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        MPPParam param = Plain();
        param.flags = c.flags;
        ParaPtr p = MakePara({c.dst, 64, 48, c.src, c.flags & 1 ? 48 : 64, c.flags & 1 ? 64 : 48, param});
        ASSERT_NE(p, nullptr);
        int32_t pos[4], reads[4], plan[4];
        MDyUVUpdateCal2x2(pos, reads, plan, p.get());
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(reads[k], c.reads[k]) << std::hex << c.src << " to " << c.dst << " sub-pixel " << k;
            EXPECT_EQ(plan[k], c.plan[k]) << std::hex << c.src << " to " << c.dst << " sub-pixel " << k;
        }
    }
    ParaPtr p = MakePara({0x50000800, 48, 64, 0x50000800, 64, 48, [] {
                              MPPParam q = Plain();
                              q.flags = 3;
                              return q;
                          }()});
    const int32_t expected[4] = {1, 3, 0, 2};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(MYUVCalPixelShift(k, p.get()), expected[k]) << "transpose and mirror";
    }
}

// Emits in both passes and checks that they agree; returns the words of the writing pass.
std::vector<uint32_t> TwoPasses(const std::function<void(MDynCodeBuffer*, MDynCompileCtx*)>& emit,
                                const std::function<void(MDynCodeBuffer*)>& before = nullptr,
                                const std::function<void(MDynCodeBuffer*)>& after = nullptr) {
    MDynCompileCtx ctx;
    memset(&ctx, 0, sizeof ctx);
    MDynCodeBuffer sizing = {0, nullptr, kAl, 0};
    ctx.code = &sizing;
    if (before) before(&sizing);
    emit(&sizing, &ctx);
    if (after) after(&sizing);
    std::vector<uint32_t> words(static_cast<size_t>(sizing.count) + 1);
    MDynCodeBuffer writing = {0, words.data(), kAl, 0};
    ctx.code = &writing;
    ctx.prevStr24Second = ctx.labelStr24Second;
    ctx.prevStr24End = ctx.labelStr24End;
    if (before) before(&writing);
    emit(&writing, &ctx);
    if (after) after(&writing);
    EXPECT_EQ(writing.count, sizing.count) << "both passes emit the same words";
    words.resize(static_cast<size_t>(writing.count));
    return words;
}

TEST(BlockSteps, EmitTheSameWordsInBothPasses) {
    ParaPtr p = MakePara({0x15000454, 64, 48, 0x16000565, 64, 48, Plain()});
    ASSERT_NE(p, nullptr);
    const MDynPara* q = p.get();
    const std::vector<std::function<void(MDynCodeBuffer*, MDynCompileCtx*)>> steps = {
        [&](MDynCodeBuffer* b, MDynCompileCtx*) { MDyReadRGB24Pixel(6, 7, 8, 0, b, q); },
        [&](MDynCodeBuffer* b, MDynCompileCtx*) { MDyReadRGB24Stretch(6, 7, 8, 0, 14, 12, b, q); },
        [&](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGBComponentToRGB(12, 6, 7, 8, 0, kMov, b, q); },
        [&](MDynCodeBuffer* b, MDynCompileCtx* c) { MDyStrRGB24(6, 7, 8, 14, 9, 10, 11, 3, 2, c, b); },
        [&](MDynCodeBuffer* b, MDynCompileCtx*) { MDyStrRGB32(6, 7, 8, 14, 2, 3, b); },
    };
    for (const auto& step : steps) {
        EXPECT_FALSE(TwoPasses(step).empty());
    }
}

#if defined(__arm__)
// Registers r0-r12 and r14 in, the same out: the snippet runs between a load and a store of them.
struct Regs {
    uint32_t r[16] = {};
};

// Runs words as void f(uint32_t* registers).
void RunWords(const std::vector<uint32_t>& words, Regs& regs) {
    MCodeBlock* block = MCodeAlloc(static_cast<uint32_t>(words.size() * 4));
    ASSERT_NE(block, nullptr);
    void* code = MCodeLock(block, block->size);
    memcpy(code, words.data(), block->size);
    MCodeUnlock(block);
    reinterpret_cast<void (*)(uint32_t*)>(code)(regs.r);
    MCodeFree(block);
}

void RunSnippet(const std::function<void(MDynCodeBuffer*, MDynCompileCtx*)>& emit, Regs& regs) {
    auto before = [](MDynCodeBuffer* b) {
        MFlag(kFD | kBlockWriteBack, b);
        MDynLSMEx2(kStm, 13, 0x4ff1, b); // push {r0, r4-r11, lr}
        MDynLSIOEx2(kLdr, 14, 0, 56, b);
        MFlag(kIA, b);
        MDynLSMEx2(kLdm, 0, 0x1fff, b); // ldm r0, {r0-r12}
    };
    auto after = [](MDynCodeBuffer* b) {
        MFlag(kWriteBack, b);
        MDynLSIOEx2(kStr, 12, 13, -4, b); // push {r12}
        MDynLSIOEx2(kLdr, 12, 13, 4, b);  // the register block
        MFlag(kIA, b);
        MDynLSMEx2(kStm, 12, 0x0fff, b);
        MFlag(kPostIndex, b);
        MDynLSIOEx2(kLdr, 0, 13, 4, b);
        MDynLSIOEx2(kStr, 0, 12, 48, b);
        MDynLSIOEx2(kStr, 14, 12, 56, b);
        MFlag(kFD | kBlockWriteBack, b);
        MDynLSMEx2(kLdm, 13, 0x4ff1, b);
        MDynBROEx2(kBx, 14, b);
    };
    RunWords(TwoPasses(emit, before, after), regs);
}

// As RunSnippet, with sp pointing at regs.r[13] (a test frame) while the snippet runs.
void RunWithFrame(const std::function<void(MDynCodeBuffer*, MDynCompileCtx*)>& emit, Regs& regs,
                  int32_t halfScale = 0) {
    auto before = [](MDynCodeBuffer* b) {
        MFlag(kFD | kBlockWriteBack, b);
        MDynLSMEx2(kStm, 13, 0x4ff1, b);   // push {r0, r4-r11, lr}
        MDynLSIOEx2(kStr, 13, 0, 60, b);   // the caller's sp
        MDynLSIOEx2(kLdr, 13, 0, 52, b);   // the frame
        MDynLSIOEx2(kStr, 0, 13, -4, b);   // the register block, below the frame
        MDynLSIOEx2(kLdr, 14, 0, 56, b);
        MFlag(kIA, b);
        MDynLSMEx2(kLdm, 0, 0x1fff, b);
    };
    auto after = [](MDynCodeBuffer* b) {
        MDynLSIOEx2(kStr, 12, 13, -8, b);
        MDynLSIOEx2(kLdr, 12, 13, -4, b);
        MFlag(kIA, b);
        MDynLSMEx2(kStm, 12, 0x0fff, b);
        MDynLSIOEx2(kLdr, 0, 13, -8, b);
        MDynLSIOEx2(kStr, 0, 12, 48, b);
        MDynLSIOEx2(kStr, 14, 12, 56, b);
        MDynLSIOEx2(kLdr, 13, 12, 60, b);
        MFlag(kFD | kBlockWriteBack, b);
        MDynLSMEx2(kLdm, 13, 0x4ff1, b);
        MDynBROEx2(kBx, 14, b);
    };
    const std::vector<uint32_t> words = TwoPasses(
        [&](MDynCodeBuffer* b, MDynCompileCtx* c) {
            c->halfScale = halfScale;
            emit(b, c);
        },
        before, after);
    RunWords(words, regs);
}

inline uint32_t Addr(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

TEST(BlockSteps, StoresTwoRowsOfTwentyFourBitPixelsAtEitherAlignment) {
    for (int32_t misalign : {0, 2}) {
        alignas(4) uint8_t mem[64];
        memset(mem, 0xee, sizeof mem);
        Regs regs;
        regs.r[6] = 0x030201;
        regs.r[7] = 0x060504;
        regs.r[8] = 0x131211;
        regs.r[14] = 0x161514;
        regs.r[3] = Addr(mem + 4 + misalign);
        regs.r[2] = 32; // pitch
        RunSnippet([](MDynCodeBuffer* b, MDynCompileCtx* c) { MDyStrRGB24(6, 7, 8, 14, 9, 10, 11, 3, 2, c, b); },
                   regs);
        const uint8_t row0[6] = {1, 2, 3, 4, 5, 6}, row1[6] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
        EXPECT_EQ(memcmp(mem + 4 + misalign, row0, 6), 0) << "misalign " << misalign;
        EXPECT_EQ(memcmp(mem + 36 + misalign, row1, 6), 0) << "misalign " << misalign;
        EXPECT_EQ(mem[4 + misalign + 6], 0xee) << "nothing past the block";
        EXPECT_EQ(mem[3 + misalign], 0xee);
    }
}

TEST(BlockSteps, StoresTwoRowsOfThirtyTwoBitPixels) {
    alignas(4) uint32_t mem[16] = {};
    Regs regs;
    regs.r[6] = 1, regs.r[7] = 2, regs.r[8] = 3, regs.r[14] = 4;
    regs.r[3] = Addr(mem);
    regs.r[2] = 32;
    RunSnippet([](MDynCodeBuffer* b, MDynCompileCtx*) { MDyStrRGB32(6, 7, 8, 14, 2, 3, b); }, regs);
    EXPECT_EQ(mem[0], 1u);
    EXPECT_EQ(mem[1], 2u);
    EXPECT_EQ(mem[8], 3u);
    EXPECT_EQ(mem[9], 4u);
}

TEST(BlockSteps, ReadsAndUnpacksRgbPixels) {
    // Byte channels: three loads and the address moves on by a pixel.
    ParaPtr bytes = MakePara({0x15000454, 8, 8, 0x16000777, 8, 8, Plain()});
    const uint8_t pixel[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    Regs regs;
    regs.r[0] = Addr(pixel);
    const MDynPara* q = bytes.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyReadRGB24Pixel(6, 7, 8, 0, b, q); }, regs);
    EXPECT_EQ(regs.r[6], 0x33u);
    EXPECT_EQ(regs.r[7], 0x22u);
    EXPECT_EQ(regs.r[8], 0x11u);
    EXPECT_EQ(regs.r[0], Addr(pixel + 3));

    // Narrow channels (6, 7, 6 bits): the top bit of each lands on bit 7.
    ParaPtr narrow = MakePara({0x15000454, 8, 8, 0x16000565, 8, 8, Plain()});
    const uint32_t word = (0x2au << 13) | (0x55u << 6) | 0x15u; // R 6 bits, G 7 bits, B 6 bits
    const uint8_t packed[3] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                               static_cast<uint8_t>(word >> 16)};
    regs = Regs();
    regs.r[0] = Addr(packed);
    q = narrow.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyReadRGB24Pixel(6, 7, 8, 0, b, q); }, regs);
    EXPECT_EQ(regs.r[6], 0x2au << 2);
    EXPECT_EQ(regs.r[7], 0x55u << 1);
    EXPECT_EQ(regs.r[8], 0x15u << 2);

    // A 16-bit pair: the high pixel's channels from the high half.
    ParaPtr rgb565 = MakePara({0x16000777, 8, 8, 0x15000454, 8, 8, Plain()});
    regs = Regs();
    regs.r[9] = 0xf81f0000u | 0x07e0u;
    q = rgb565.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGB16decomposToRGB(9, 6, 7, 8, 1, b, q); }, regs);
    EXPECT_EQ(regs.r[6], 0xf8u);
    EXPECT_EQ(regs.r[7], 0x00u);
    EXPECT_EQ(regs.r[8], 0xf8u);
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGB16decomposToRGB(9, 6, 7, 8, 0, b, q); }, regs);
    EXPECT_EQ(regs.r[7], 0xfcu);
    EXPECT_EQ(regs.r[6], 0x00u);
}

TEST(BlockSteps, PacksChannelsIntoDestinationWords) {
    ParaPtr to565 = MakePara({0x15000454, 8, 8, 0x16000777, 8, 8, Plain()});
    Regs regs;
    regs.r[6] = 0xff, regs.r[7] = 0x87, regs.r[8] = 0x0f;
    const MDynPara* q = to565.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGBComponentToRGB(12, 6, 7, 8, 16, kMov, b, q); },
               regs);
    EXPECT_EQ(regs.r[12], ((0x1fu << 11) | (0x21u << 5) | 0x01u) << 16) << "in the high half";

    MPPParam withAlpha = Plain();
    withAlpha.alpha = 0x7f;
    ParaPtr to32 = MakePara({0x17000777, 8, 8, 0x16000777, 8, 8, withAlpha});
    regs = Regs();
    regs.r[6] = 0x12, regs.r[7] = 0x34, regs.r[8] = 0x56;
    q = to32.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGBComponentToRGB(12, 6, 7, 8, 0, kMov, b, q); },
               regs);
    EXPECT_EQ(regs.r[12], 0x7f123456u);

    regs = Regs();
    regs.r[6] = 0x1f, regs.r[7] = 0x21, regs.r[8] = 0x01; // already at their widths
    q = to565.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyRGBComponentToRGB16(12, 6, 7, 8, 0, kMov, b, q); },
               regs);
    EXPECT_EQ(regs.r[12], (0x1fu << 11) | (0x21u << 5) | 0x01u);
}

TEST(BlockSteps, MovesPackedChannelsBetweenLayouts) {
    struct Case {
        uint32_t dst, src;
        uint32_t pixel;
        int32_t high;
        int32_t bitOffset;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x17000777, 0x15000454, 0xf800u, 0, 0, 0x80f80000u},          // red 565 to 32 bits, alpha 0x80
        {0x17000777, 0x15000454, 0x001f0000u, 1, 0, 0x800000f8u},      // blue from the high half
        {0x17001777, 0x17000777, 0x11223344u, 0, 0, 0x11443322u},      // channel order exchanged, byte kept
        {0x15000454, 0x17000777, 0x00ff8040u, 0, 16, 0xfc080000u},     // into the high half of a 565 pair
        {0x15001454, 0x15000454, 0x07e0f800u >> 16, 0, 0, 0x0000u | 0x07e0u},
    };
    for (const Case& c : cases) {
        MPPParam param = Plain();
        param.alpha = 0x80;
        ParaPtr p = MakePara({c.dst, 8, 8, c.src, 8, 8, param});
        Regs regs;
        regs.r[9] = c.pixel;
        const MDynPara* q = p.get();
        const int32_t high = c.high, offset = c.bitOffset;
        RunSnippet([q, high, offset](MDynCodeBuffer* b, MDynCompileCtx*) {
            MDyRGB_16_32ToRGB(6, 9, 12, high, offset, kMov, b, q);
        }, regs);
        EXPECT_EQ(regs.r[6], c.expected) << std::hex << c.src << " to " << c.dst << " pixel " << c.pixel;
    }
}

struct Frame {
    alignas(8) int32_t words[72] = {};
    int32_t& At(int32_t byteOffset) { return words[8 + byteOffset / 4]; }
    uint32_t Sp() { return Addr(words + 8); }
};

TEST(StretchSetUp, RowLengthAndBandSizes) {
    for (int32_t half : {0, 1}) {
        ParaPtr p = MakePara({0x16000777, 100, 60, 0x50000811, 64, 48, Plain()});
        MDynStretchLayout(p.get(), half);
        Frame f;
        const int32_t* s = p->slot;
        f.At(s[18]) = 4, f.At(s[19]) = 6, f.At(s[20]) = 40, f.At(s[21]) = 30;
        f.At(s[2]) = 0x12345;
        Regs regs;
        regs.r[13] = f.Sp();
        regs.r[0] = 1000;
        const MDynPara* q = p.get();
        RunWithFrame([q](MDynCodeBuffer*, MDynCompileCtx* c) { MDynStretchYSetup(3, q, c); }, regs, half);
        const int32_t w = half ? 18 : 36;
        EXPECT_EQ(f.At(s[21]), half ? 12 : 24);
        EXPECT_EQ(f.At(s[20]), w);
        EXPECT_EQ(f.At(s[0]), 0);
        EXPECT_EQ(f.At(s[23]), 3 * w + 0x12345);
        EXPECT_EQ(f.At(s[25]), 1000 + 3 * w + 0x12345);
    }
}

TEST(StretchSetUp, ColumnAddressesFollowTheAccumulator) {
    ParaPtr p = MakePara({0x16000777, 100, 60, 0x50000811, 64, 48, Plain()});
    MDynStretchLayout(p.get(), 0);
    const int32_t* s = p->slot;
    const uint32_t xs = p->pipe.xStep;
    for (int32_t plane : {0, 1}) {
        Frame f;
        f.At(s[12] + 4 * plane) = 3;
        f.At(s[8] + 4 * plane) = 5000;
        Regs regs;
        regs.r[13] = f.Sp();
        regs.r[14] = 0x28000;
        const MDynPara* q = p.get();
        RunWithFrame([q, plane](MDynCodeBuffer*, MDynCompileCtx* c) {
            const int32_t regsOut[2] = {1, 2};
            MDynStretchColumns(regsOut, 2, plane, 30, c, q);
        }, regs);
        for (uint32_t i = 0; i < 2; ++i) {
            const uint32_t expected = 5000 + ((0x28000 + i * xs) >> (plane ? 17 : 16)) * 3;
            EXPECT_EQ(regs.r[1 + i], expected) << "plane " << plane << " column " << i;
            EXPECT_EQ(static_cast<uint32_t>(f.At(s[30] + 4 * static_cast<int32_t>(i))), expected);
        }
    }
}

TEST(StretchSetUp, DestinationPointersStepByPixelsOrRows) {
    for (int32_t flags : {0, 1}) {
        MPPParam param = Plain();
        param.flags = flags;
        ParaPtr p = MakePara({0x50000811, 64, 48, 0x50000811, flags ? 48 : 64, flags ? 64 : 48, param});
        MDynStretchLayout(p.get(), 0);
        const MDynPara* q = p.get();
        for (int32_t half : {0, 1}) {
            Frame f;
            Regs regs;
            regs.r[13] = f.Sp();
            regs.r[4] = 100;
            regs.r[2] = 640;
            RunWithFrame([q](MDynCodeBuffer*, MDynCompileCtx* c) { MDynStepPlanePointer(4, 2, 1, 4, c, q); }, regs,
                         half);
            EXPECT_EQ(regs.r[4], flags ? 100u + (640u << (1 + half)) : 100u + (half ? 4u : 2u))
                << "transposed " << flags << " half " << half;
        }
        const int32_t* s = p->slot;
        for (int32_t plane : {0, 1}) {
            Frame f;
            f.At(s[15] + 4 * plane) = 7000;
            f.At(s[16] + 4 * plane) = plane ? 32 : 64;
            Regs regs;
            regs.r[13] = f.Sp();
            RunWithFrame([q, plane](MDynCodeBuffer*, MDynCompileCtx* c) { MDynStepPlaneSlot(2, plane, c, q); }, regs);
            const int32_t expected = flags ? 7000 + (plane ? 1 : 2) : 7000 + (plane ? 32 : 128);
            EXPECT_EQ(f.At(s[15] + 4 * plane), expected) << "transposed " << flags << " plane " << plane;
        }
    }
}

TEST(BlockSteps, ChromaStoresFollowThePlanarKind) {
    struct Case {
        uint32_t dst;
        std::vector<int32_t> written; // byte offsets changed from 0xee
    };
    const Case cases[] = {
        {0x50000811, {0}},
        {0x50000801, {0, 1}},
        {0x50000810, {0, 16}},
        {0x50000800, {0, 1, 16, 17}},
        {0x64000000, {}},
    };
    for (const Case& c : cases) {
        ParaPtr p = MakePara({c.dst, 8, 8, 0x50000800, 8, 8, Plain()});
        alignas(4) uint8_t mem[32];
        memset(mem, 0xee, sizeof mem);
        alignas(4) int32_t pitchSlot[1] = {16};
        Regs regs;
        regs.r[3] = Addr(mem);
        regs.r[5] = 0x04030201u;
        regs.r[9] = Addr(pitchSlot);
        const MDynPara* q = p.get();
        // The pitch slot is addressed from sp: point a copy of it there.
        RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) {
            MDynLSIOEx2(kLdr, 10, 9, 0, b);
            MFlag(kWriteBack, b);
            MDynLSIOEx2(kStr, 10, 13, -8, b);
            MDynStorUV(3, 5, 11, 0, b, q);
            MDynDPIEx2(kAdd, 13, 13, 8, 0, b);
        }, regs);
        std::vector<int32_t> written;
        for (int32_t i = 0; i < 32; ++i) {
            if (mem[i] != 0xee) {
                written.push_back(i);
            }
        }
        EXPECT_EQ(written, c.written) << std::hex << c.dst;
    }
}

TEST(BlockSteps, StretchReadsFourPixelsAndMovesTwoSteps) {
    ParaPtr p = MakePara({0x17000777, 8, 8, 0x15000454, 8, 8, Plain()});
    const uint16_t row0[8] = {0, 1, 2, 3, 4, 5, 6, 7}, row1[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    Regs regs;
    regs.r[0] = Addr(row0);
    regs.r[1] = Addr(row1);
    regs.r[14] = 0x28000; // x = 2.5
    regs.r[11] = 0x18000; // step 1.5
    const MDynPara* q = p.get();
    RunSnippet([q](MDynCodeBuffer* b, MDynCompileCtx*) { MDyReadRGB_16_32Stretch(6, 7, 8, 9, 1, 0, 14, 11, 12, b, q); },
               regs);
    EXPECT_EQ(regs.r[6], 2u);
    EXPECT_EQ(regs.r[7], 4u);
    EXPECT_EQ(regs.r[8], 12u);
    EXPECT_EQ(regs.r[9], 14u);
    EXPECT_EQ(regs.r[14], 0x58000u);
}
#endif

} // namespace
