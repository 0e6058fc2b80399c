// Detection image preparation: working image and skin mask per format, re-zoom, verification crop.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fd_engine.h"
#include "fpvf_integral.h"

using namespace pexlin_detect;

namespace {

struct Img {
    std::vector<uint8_t> bytes;
    VfImage h;
    Img(int32_t w, int32_t hgt, uint8_t fill = 0) {
        fpvf_vfInitImageHeader(&h, w, hgt, kVfDepth8U, 1, nullptr);
        bytes.assign(static_cast<size_t>(h.widthStep) * hgt, fill);
        h.data = bytes.data();
    }
    uint8_t At(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * h.widthStep + x]; }
};

// An input image of one format with random luma and chroma drawn from skin and non-skin pairs.
struct Input {
    int32_t w, h;
    std::vector<uint8_t> p0, p1, p2;
    __tag_VSVL_OFFSCREEN d;
    Input(uint32_t format, int32_t width, int32_t height, uint32_t seed) : w(width), h(height) {
        memset(&d, 0, sizeof(d));
        d.format = format;
        d.width = w;
        d.height = h;
        std::mt19937 rng(seed);
        auto byte = [&rng]() { return static_cast<uint8_t>(rng()); };
        auto chroma = [&rng](uint8_t* u, uint8_t* v) {
            const bool skin = (rng() & 1) != 0;
            *u = skin ? 100 : 160;
            *v = skin ? 160 : 100;
        };
        switch (format) {
        case 0x201:
            p0.resize(static_cast<size_t>(3) * w * h);
            for (uint8_t& b : p0) {
                b = byte();
            }
            d.pitch[0] = 3 * w;
            break;
        case 0x501:
            p0.resize(static_cast<size_t>(2) * w * h);
            for (size_t i = 0; i < p0.size(); i += 4) {
                p0[i] = byte();
                p0[i + 2] = byte();
                chroma(&p0[i + 1], &p0[i + 3]);
            }
            d.pitch[0] = 2 * w;
            break;
        case 0x601:
        case 0x603: {
            const int32_t rows = format == 0x601 ? h / 2 : h;
            p0.resize(static_cast<size_t>(w) * h);
            for (uint8_t& b : p0) {
                b = byte();
            }
            p1.resize(static_cast<size_t>(w / 2) * rows);
            p2.resize(p1.size());
            for (size_t i = 0; i < p1.size(); ++i) {
                chroma(&p1[i], &p2[i]);
            }
            d.pitch[0] = w;
            d.pitch[1] = w / 2;
            d.pitch[2] = w / 2;
            break;
        }
        default: { // 0x801, 0x802, 0x803
            const int32_t rows = format == 0x803 ? h : h / 2;
            p0.resize(static_cast<size_t>(w) * h);
            for (uint8_t& b : p0) {
                b = byte();
            }
            p1.resize(static_cast<size_t>(w) * rows);
            for (size_t i = 0; i < p1.size(); i += 2) {
                if (format == 0x802) {
                    chroma(&p1[i + 1], &p1[i]);
                } else {
                    chroma(&p1[i], &p1[i + 1]);
                }
            }
            d.pitch[0] = w;
            d.pitch[1] = w;
            break;
        }
        }
        d.plane[0] = p0.data();
        d.plane[1] = p1.empty() ? nullptr : p1.data();
        d.plane[2] = p2.empty() ? nullptr : p2.data();
    }
    // Luma at z = 1 and the chroma pair the mask pixel (i, j) samples at z = 1.
    int32_t Luma(int32_t x, int32_t y) const {
        switch (d.format) {
        case 0x201: {
            const uint8_t* p = &p0[static_cast<size_t>(y) * 3 * w + 3 * x];
            return (306 * p[2] + 601 * p[1] + 117 * p[0]) >> 10;
        }
        case 0x501:
            return p0[static_cast<size_t>(y) * 2 * w + 2 * x];
        default:
            return p0[static_cast<size_t>(y) * w + x];
        }
    }
    bool Skin(int32_t i, int32_t j) const {
        int32_t u = 128, v = 128;
        switch (d.format) {
        case 0x501:
            u = p0[static_cast<size_t>(2 * j) * 2 * w + 4 * i + 1];
            v = p0[static_cast<size_t>(2 * j) * 2 * w + 4 * i + 3];
            break;
        case 0x601:
            u = p1[static_cast<size_t>(j) * (w / 2) + i];
            v = p2[static_cast<size_t>(j) * (w / 2) + i];
            break;
        case 0x603: {
            // Columns 2k and 2k + 1 at X = i * R / 2: an odd i blends columns i - 1 and i by one half.
            const size_t row = static_cast<size_t>(2 * j) * (w / 2);
            const int32_t c0 = i & ~1;
            const int32_t wx = (i & 1) ? 32768 : 0;
            u = (p1[row + c0] * 65536 + wx * (p1[row + c0 + 1] - p1[row + c0])) >> 16;
            v = (p2[row + c0] * 65536 + wx * (p2[row + c0 + 1] - p2[row + c0])) >> 16;
            break;
        }
        case 0x801:
        case 0x803: {
            const int32_t row = d.format == 0x803 ? 2 * j : j;
            u = p1[static_cast<size_t>(row) * w + 2 * i];
            v = p1[static_cast<size_t>(row) * w + 2 * i + 1];
            break;
        }
        case 0x802:
            v = p1[static_cast<size_t>(j) * w + 2 * i];
            u = p1[static_cast<size_t>(j) * w + 2 * i + 1];
            break;
        default:
            break;
        }
        return !(1816 * u - 1437 * v > 48512 || 587 * u + 1437 * v < 259072);
    }
};

struct Prep {
    Img full, mask, level;
    FDEngine e;
    Prep(int32_t d) : full(d, d, 7), mask(d / 2, d / 2, 9), level(d, d, 5) {
        memset(&e, 0, sizeof(e));
        e.full = &full.h;
        e.skinMask = &mask.h;
        e.levels[0] = &level.h;
    }
    int32_t Run(const __tag_VSVL_OFFSCREEN* im, float z, int32_t W, int32_t H) {
        e.image = im;
        e.zoom = z;
        e.W = W;
        e.H = H;
        fpvf_vfInitImageHeader(&mask.h, W / 2, H / 2, kVfDepth8U, 1, mask.bytes.data());
        return ZoomFDAndToGray_YUV422(&e, nullptr, 1);
    }
};

TEST(FDPrepare, SkinColourTest) {
    EXPECT_TRUE(FDSkinColour(128, 128));
    EXPECT_TRUE(FDSkinColour(100, 160));
    EXPECT_FALSE(FDSkinColour(160, 100));
    EXPECT_FALSE(FDSkinColour(128, 127)); // below the second line
    EXPECT_FALSE(FDSkinColour(129, 128)); // above the first line
}

TEST(FDPrepare, AtZoomOneEveryFormatGivesItsLumaAndTheMaskOfItsChroma) {
    for (uint32_t format : {0x201u, 0x501u, 0x601u, 0x603u, 0x801u, 0x802u, 0x803u}) {
        const Input in(format, 64, 48, format);
        Prep p(64);
        ASSERT_EQ(p.Run(&in.d, 1.0f, 64, 48), 0) << std::hex << format;
        for (int32_t y = 0; y < 48; ++y) {
            for (int32_t x = 0; x < 64; ++x) {
                ASSERT_EQ(p.full.At(x, y), in.Luma(x, y)) << std::hex << format << std::dec << " " << x << "," << y;
            }
        }
        if (format == 0x201) {
            continue; // chroma comes from the colour of each pixel: below
        }
        for (int32_t j = 0; j < 24; ++j) {
            for (int32_t i = 0; i < 32; ++i) {
                ASSERT_EQ(p.mask.At(i, j), in.Skin(i, j) ? 1 : 0) << std::hex << format << std::dec << " " << i << "," << j;
            }
        }
    }
}

TEST(FDPrepare, GreyColourIsSkinInPackedRgb) {
    Input in(0x201, 32, 32, 1);
    for (size_t i = 0; i < in.p0.size(); i += 3) {
        in.p0[i + 1] = in.p0[i + 2] = in.p0[i];
    }
    Prep p(32);
    ASSERT_EQ(p.Run(&in.d, 1.0f, 32, 32), 0);
    for (int32_t j = 0; j < 16; ++j) {
        for (int32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(p.mask.At(i, j), 1);
        }
    }
    // A skin-coloured and a blue pixel.
    in.p0[0] = 90;  // B
    in.p0[1] = 120; // G
    in.p0[2] = 200; // R
    in.p0[6] = 220;
    in.p0[7] = 40;
    in.p0[8] = 30;
    ASSERT_EQ(p.Run(&in.d, 1.0f, 32, 32), 0);
    EXPECT_EQ(p.mask.At(0, 0), 1);
    EXPECT_EQ(p.mask.At(1, 0), 0);
}

TEST(FDPrepare, HalfZoomAveragesNeighbours) {
    // The zoom works out its column taps in blocks of columns: the wide row has working columns on both
    // sides of a block's edge.
    struct Case {
        int32_t width, height;
    } cases[] = {{64, 64}, {640, 8}};
    auto floorMid = [](int32_t a, int32_t b) { return (a * 65536 + 32768 * (b - a)) >> 16; };
    for (const Case& k : cases) {
        const Input in(0x601, k.width, k.height, 3);
        Prep p(k.width / 2);
        ASSERT_EQ(p.Run(&in.d, 2.0f, k.width / 2, k.height / 2), 0);
        for (int32_t y = 0; y < k.height / 2; ++y) {
            for (int32_t x = 0; x < k.width / 2; ++x) {
                const int32_t top = floorMid(in.Luma(2 * x, 2 * y), in.Luma(2 * x + 1, 2 * y));
                const int32_t bottom = floorMid(in.Luma(2 * x, 2 * y + 1), in.Luma(2 * x + 1, 2 * y + 1));
                ASSERT_EQ(p.full.At(x, y), floorMid(top, bottom)) << k.width << " wide, at " << x << "," << y;
            }
        }
    }
}

TEST(FDPrepare, UnknownFormatsAndMissingPlanesAreRefusedWithoutWriting) {
    Input in(0x601, 32, 32, 4);
    Prep p(32);
    in.d.format = 0x101;
    EXPECT_EQ(p.Run(&in.d, 1.0f, 32, 32), 2);
    EXPECT_EQ(p.full.At(5, 5), 7);
    EXPECT_EQ(p.mask.At(3, 3), 9);
    in.d.format = 0x601;
    in.d.pitch[1] = 8; // shorter than a chroma row
    EXPECT_EQ(p.Run(&in.d, 1.0f, 32, 32), 2);
    EXPECT_EQ(p.full.At(5, 5), 7);
}

TEST(FDPrepare, RezoomAtScaleOneKeepsTheLastRow) {
    const Input in(0x601, 40, 40, 5);
    Prep p(40);
    ASSERT_EQ(p.Run(&in.d, 1.0f, 40, 40), 0);
    p.e.scaleF = 1.0f;
    p.e.Ws = 40;
    p.e.Hs = 40;
    ZoomFDAndToGray_YUV422(&p.e, nullptr, 0);
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            ASSERT_EQ(p.level.At(x, y), p.full.At(x, y));
        }
    }
    // At s = 1.2 the last level row reads at most the last working row.
    p.e.scaleF = 1.2f;
    p.e.Ws = 33;
    p.e.Hs = 33;
    ZoomFDAndToGray_YUV422(&p.e, nullptr, 0);
    EXPECT_EQ(p.level.At(40 - 1, 39), p.level.At(39, 39)); // outside the scale: untouched
}

TEST(FDPrepare, VerificationCropNearTheLeftEdge) {
    Img src(100, 100);
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 100; ++x) {
            src.bytes[static_cast<size_t>(y) * src.h.widthStep + x] = static_cast<uint8_t>(x + 2 * y);
        }
    }
    Img out(50, 50, 77);
    ZoomFDYUV420Y_bilinear_rect(out.h.data, out.h.widthStep, src.h.data, src.h.widthStep, 100, 100, 50, 50, 1.0f, 10,
                                50);
    for (int32_t y = 0; y < 50; ++y) {
        EXPECT_EQ(out.At(15, y), 77) << y; // left of the first written column
        EXPECT_EQ(out.At(16, y), src.At(1, y + 25)) << y;
        EXPECT_EQ(out.At(49, y), src.At(34, y + 25)) << y;
    }
    // A crop reaching past every edge writes only what it can and reads nothing outside.
    Img small(20, 20, 3);
    Img out2(50, 50, 77);
    ZoomFDYUV420Y_bilinear_rect(out2.h.data, out2.h.widthStep, small.h.data, small.h.widthStep, 20, 20, 50, 50, 2.0f, 10,
                                10);
    EXPECT_EQ(out2.At(0, 0), 77);
    EXPECT_EQ(out2.At(25, 25), 3);
}

} // namespace

namespace {

TEST(FDResample, RoutinesWithoutCallers) {
    Img src(64, 64);
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            src.bytes[static_cast<size_t>(y) * src.h.widthStep + x] = static_cast<uint8_t>(3 * x + y);
        }
    }
    // Nearest neighbour at half size: every second pixel, rows padded to four.
    Img nn(32, 32, 0);
    NNResize_fixZoomLevel(nn.h.data, nn.h.widthStep, 30, 30, src.h.data, src.h.widthStep, 2048);
    EXPECT_EQ(nn.At(5, 7), src.At((512 + 5 * 2048) >> 10, (512 + 7 * 2048) >> 10));
    EXPECT_EQ(nn.At(31, 0), src.At((512 + 31 * 2048) >> 10, 0)); // the fourth of the last group
    // Area zoom at scale 1 copies the window; at scale 2 a uniform image stays uniform.
    Img window(20, 20, 0);
    std::vector<int32_t> work(2 * 21 + 2);
    vfResize_area_rect(work.data(), &src.h, &window.h, nullptr, 64, 64, 20, 20, 1.0f, 30, 30);
    EXPECT_EQ(window.At(0, 0), src.At(20, 20));
    EXPECT_EQ(window.At(19, 19), src.At(39, 39));
    Img flat(64, 64, 90);
    std::vector<int32_t> ib(65 * 65);
    VfImage integral;
    fpvf_vfInitImageHeader(&integral, 65, 65, kVfDepth32S, 1, ib.data());
    fpvf_vfIntegral(&flat.h, &integral, nullptr);
    Img zoomed(20, 20, 0);
    vfResize_area_rect(work.data(), &flat.h, &zoomed.h, &integral, 64, 64, 20, 20, 2.0f, 32, 32);
    EXPECT_NEAR(zoomed.At(10, 10), 90, 1);
    // Packed 4:2:2 at step 1: luma bytes and, on odd rows, the chroma of each macropixel.
    std::vector<uint8_t> packed(16 * 4);
    for (size_t i = 0; i < packed.size(); ++i) {
        packed[i] = static_cast<uint8_t>(i);
    }
    std::vector<uint8_t> Y(8 * 4), U(4 * 2), V(4 * 2);
    ZoomFDYUV_YUV422(Y.data(), U.data(), V.data(), 16, 1024, 8, packed.data(), 8, 4);
    EXPECT_EQ(Y[3], packed[6]);
    EXPECT_EQ(Y[8 + 2], packed[16 + 4]);
    EXPECT_EQ(U[0], packed[16 + 1]);
    EXPECT_EQ(V[1], packed[16 + 4 * 1 + 3]);
}

// A negative step that walks before the first source row or column: nothing is read or written.
TEST(FDResample, StepsReachingBeforeTheSourceAreRefused) {
    for (int32_t step : {-200, -1024, INT32_MIN}) {
        std::vector<uint8_t> src(16 * 16, 7);
        std::vector<uint8_t> out(16 * 16, 1);
        NNResize_fixZoomLevel(out.data(), 16, 8, 8, src.data(), 16, step);
        EXPECT_EQ(std::count(out.begin(), out.end(), 1), 256) << step;
        std::vector<uint8_t> packed(32 * 8, 9);
        std::vector<uint8_t> Y(8 * 4, 1), U(4 * 2, 1), V(4 * 2, 1);
        ZoomFDYUV_YUV422(Y.data(), U.data(), V.data(), 32, step, 8, packed.data(), 8, 4);
        EXPECT_EQ(std::count(Y.begin(), Y.end(), 1), 32) << step;
        EXPECT_EQ(std::count(U.begin(), U.end(), 1), 8) << step;
    }
}

} // namespace

namespace {

TEST(FDEdgeMap, LineResponsesOfAnIntegral) {
    // A bright vertical line two pixels wide at columns 4 and 5 of a dark 40 x 40 image.
    Img src(40, 40, 10);
    for (int32_t y = 0; y < 40; ++y) {
        src.bytes[static_cast<size_t>(y) * src.h.widthStep + 4] = 200;
        src.bytes[static_cast<size_t>(y) * src.h.widthStep + 5] = 200;
    }
    std::vector<int32_t> ib(41 * 41);
    VfImage I;
    fpvf_vfInitImageHeader(&I, 41, 41, kVfDepth32S, 1, ib.data());
    fpvf_vfIntegral(&src.h, &I, nullptr);
    Img edge(20, 20, 99);
    std::vector<int32_t> eb(21 * 21);
    VfImage ei;
    fpvf_vfInitImageHeader(&ei, 21, 21, kVfDepth32S, 1, eb.data());
    FDEdgeMap map;
    memset(&map, 0, sizeof(map));
    map.source = &I;
    map.edgeHigh = &edge.h;
    map.integralHigh = &ei;
    ASSERT_EQ(fpvf_GetHaarEdgeSumMap(&map, 2), 0);
    // Column u = 6: six columns 3..8 minus three times the middle two (5, 6); rows 2j - 2 .. 2j + 2.
    // Output (1, 2): rows 2..6 (4 rows): 4 * (2 * 200 + 4 * 10) - 3 * 4 * (200 + 10) = 1760 - 2520 < 0.
    EXPECT_EQ(edge.At(1, 2), 0);
    // Output (0, 2): u = 3, columns 0..5 minus 3 x columns 2..3: 4 * (2 * 200 + 4 * 10) - 3 * 4 * 20 = 1520.
    EXPECT_EQ(edge.At(0, 2), 1520 >> 4);
    EXPECT_EQ(edge.At(19, 19), 0); // beyond the map: cleared
    EXPECT_EQ(ei.data[0], 0);
    map.edgeLow = nullptr;
    EXPECT_EQ(fpvf_GetHaarEdgeSumMap(&map, 1), 2);
}

} // namespace
