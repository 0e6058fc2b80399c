// Upright grey face crops: sizes, clipping, reduction, orientations and the grey value of each format.
#include <gtest/gtest.h>

#include "arena_pool.h"
#include "vmjb_pipeline.h"

using namespace pexlin_features;
using pexlin_test::ArenaPool;

namespace {

// Runs the four crop functions through one pointer type, so that a single loop can cover all
// orientations. The source is a plane in which a pixel's value follows from its position, and the
// tests work out which source pixel each crop pixel should have read and compare the two values.
// Sizes, scale and the grey conversion of single pixels are checked apart from that. Each crop is
// released to the pool it came from before the pool is asked whether all came back.
typedef VfImage* (*CropFn)(MMemMgr, const VfImage*, const int32_t[4], uint32_t, int32_t*, float*);

// The header points into bytes. Returning a Plane by value is fine because moving a vector keeps
// its buffer, but a copy would still point at the pixels of the first one. The pitch is set after
// the header is initialised, as that call is not told about it.
struct Plane {
    std::vector<uint8_t> bytes;
    VfImage header;
    Plane(int32_t w, int32_t h, int32_t bytesPerPixel, int32_t pitch) : bytes(static_cast<size_t>(pitch) * h) {
        vfInitImageHeader(&header, w, h, kVfDepth8U, bytesPerPixel, bytes.data());
        header.widthStep = pitch;
    }
};

// Grey plane whose pixel (x, y) holds (3x + 7y) mod 256.
Plane Coded(int32_t w, int32_t h) {
    // Every row has four extra bytes, so a crop that took the width for the pitch would drift by
    // four bytes per row and read wrong values.
    Plane p(w, h, 1, w + 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.bytes[static_cast<size_t>(y) * (w + 4) + x] = static_cast<uint8_t>(3 * x + 7 * y);
    return p;
}

uint8_t Code(int32_t x, int32_t y) { return static_cast<uint8_t>(3 * x + 7 * y); }

TEST(FaceCrop, SizesClippingAndReduction) {
    ArenaPool pool(1 << 22);
    // Boxes are left, top, right, bottom. The crop is as wide as the upright box and 1.2 times as
    // high, rounded down, so 20 x 20 gives 20 x 24. For the quarter turns the width comes from the
    // box's vertical side. Where the picture ends sooner the height is cut: 29 * 1.2 gives 34, but
    // only 29 rows are left below top 30 in 60 rows. The 500 x 480 crop is divided by 1.25 to 400
    // x 384.
    struct Case {
        CropFn fn;
        int32_t imgW, imgH;
        int32_t box[4];
        int32_t cw, ch;
        float scale;
    } cases[] = {
        {CropToGray_0, 100, 100, {10, 10, 30, 30}, 20, 24, 1.0f},
        {CropToGray_0, 900, 900, {0, 0, 400, 333}, 400, 399, 1.0f},    // 159,600 pixels: kept
        {CropToGray_0, 900, 900, {0, 0, 400, 334}, 400, 400, 1.0f},    // 160,000: reduced with s = 1
        {CropToGray_0, 900, 900, {0, 0, 401, 334}, 399, 399, 1.0025f}, // 400.99997 truncated
        {CropToGray_0, 900, 900, {0, 0, 500, 400}, 400, 384, 1.25f},
        {CropToGray_0, 100, 60, {10, 30, 40, 59}, 30, 29, 1.0f},       // ch = height - 1 - top
        {CropToGray_180, 100, 100, {10, 0, 50, 40}, 40, 40, 1.0f},     // ch = bottom
        {CropToGray_90, 60, 100, {30, 10, 59, 40}, 30, 29, 1.0f},      // ch = width - 1 - left
        {CropToGray_270, 100, 100, {0, 10, 20, 60}, 50, 20, 1.0f},     // ch = right
    };
    for (const Case& c : cases) {
        Plane p = Coded(c.imgW, c.imgH);
        int32_t hmw = -1;
        float s = -1.0f;
        VfImage* crop = c.fn(pool.manager(), &p.header, c.box, 0x701, &hmw, &s);
        ASSERT_NE(crop, nullptr);
        EXPECT_EQ(crop->width, c.cw) << c.box[2];
        EXPECT_EQ(crop->height, c.ch) << c.box[3];
        // Height minus width, which is negative for wide crops: 384 - 400 = -16.
        EXPECT_EQ(hmw, c.ch - c.cw);
        EXPECT_EQ(s, c.scale);
        vfReleaseImage(&crop, pool.manager());
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FaceCrop, EachOrientationReadsItsRotatedPixel) {
    ArenaPool pool(1 << 20);
    Plane p = Coded(64, 64);
    const int32_t box[4] = {10, 12, 40, 44};
    // The functions give the source pixel for crop column u and row v. Crop pixel (0, 0) comes
    // from a different corner of the box each time: (10, 12), (10, 44), (40, 12) and (40, 44) in
    // the order listed.
    struct Case {
        CropFn fn;
        int32_t (*x)(int32_t u, int32_t v);
        int32_t (*y)(int32_t u, int32_t v);
    } cases[] = {
        {CropToGray_0, [](int32_t u, int32_t) { return 10 + u; }, [](int32_t, int32_t v) { return 12 + v; }},
        {CropToGray_90, [](int32_t, int32_t v) { return 10 + v; }, [](int32_t u, int32_t) { return 44 - u; }},
        {CropToGray_270, [](int32_t, int32_t v) { return 40 - v; }, [](int32_t u, int32_t) { return 12 + u; }},
        {CropToGray_180, [](int32_t u, int32_t) { return 40 - u; }, [](int32_t, int32_t v) { return 44 - v; }},
    };
    for (const Case& c : cases) {
        // Both optional outputs are passed as null here, which the crop functions must accept.
        VfImage* crop = c.fn(pool.manager(), &p.header, box, 0x601, nullptr, nullptr);
        ASSERT_NE(crop, nullptr);
        for (int32_t v = 0; v < crop->height; ++v)
            for (int32_t u = 0; u < crop->width; ++u)
                ASSERT_EQ(crop->data[v * crop->widthStep + u], Code(c.x(u, v), c.y(u, v))) << u << "," << v;
        vfReleaseImage(&crop, pool.manager());
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FaceCrop, ReducedCropsSampleWithAHalfStep) {
    ArenaPool pool(1 << 22);
    Plane p = Coded(700, 700);
    const int32_t box[4] = {0, 0, 500, 400};  // s = 1.25, D = 1280
    VfImage* crop = CropToGray_0(pool.manager(), &p.header, box, 0x701, nullptr, nullptr);
    ASSERT_NE(crop, nullptr);
    // Positions step by 1280 / 1024 from a start of 512 / 1024. Column 3 gives 4352 >> 10 = 4,
    // where a start at 0 would give 3. Values 399 and 383 are the last column and row of the 400 x
    // 384 crop.
    for (int32_t v : {0, 1, 2, 383})
        for (int32_t u : {0, 1, 3, 399})
            EXPECT_EQ(crop->data[v * crop->widthStep + u], Code((512 + u * 1280) >> 10, (512 + v * 1280) >> 10));
    vfReleaseImage(&crop, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FaceCrop, GreyOfEveryFormat) {
    // The weights 218, 732 and 74 add up to 1024, and 512 rounds before the shift. In the 16-bit
    // formats a full five-bit channel counts as 31 * 8 = 248, which gives 53 with weight 218 and
    // 18 with weight 74.
    struct Case {
        uint32_t format;
        int32_t bpp;
        std::vector<uint8_t> pixel01;  // bytes of pixels 0 and 1 (one 4:2:2 pair)
        uint8_t grey0, grey1;
    } cases[] = {
        {0x101, 2, {0x1F, 0x00, 0x00, 0xF8}, static_cast<uint8_t>((218 * 248 + 512) >> 10), static_cast<uint8_t>((74 * 248 + 512) >> 10)},
        {0x105, 2, {0x1F, 0x00, 0x00, 0xF8}, static_cast<uint8_t>((74 * 248 + 512) >> 10), static_cast<uint8_t>((218 * 248 + 512) >> 10)},
        {0x201, 3, {10, 20, 30, 0, 0, 200}, static_cast<uint8_t>((218 * 30 + 732 * 20 + 74 * 10 + 512) >> 10), static_cast<uint8_t>((218 * 200 + 512) >> 10)},
        {0x204, 3, {10, 20, 30, 0, 0, 200}, static_cast<uint8_t>((218 * 10 + 732 * 20 + 74 * 30 + 512) >> 10), static_cast<uint8_t>((74 * 200 + 512) >> 10)},
        {0x501, 2, {11, 22, 33, 44}, 11, 33},
        {0x502, 2, {11, 22, 33, 44}, 33, 11},
        {0x801, 1, {5, 6}, 5, 6},
    };
    for (const Case& c : cases) {
        Plane p(2, 1, c.bpp, 8);
        std::copy(c.pixel01.begin(), c.pixel01.end(), p.bytes.begin());
        EXPECT_EQ(vmjb_GreyAt(&p.header, c.format, 0, 0), c.grey0) << std::hex << c.format;
        EXPECT_EQ(vmjb_GreyAt(&p.header, c.format, 1, 0), c.grey1) << std::hex << c.format;
    }
    // 16 x 16 tiles of 512 bytes: pixel (17, 3) of a 64-wide image is byte 512 + 48 + 1.
    Plane tiled(64, 16, 1, 64);
    tiled.bytes.assign(64 * 16 * 2, 0);
    // The assign above enlarges the buffer and may move it, so the header has to be pointed at the
    // bytes again.
    tiled.header.data = tiled.bytes.data();
    tiled.bytes[561] = 99;
    EXPECT_EQ(vmjb_GreyAt(&tiled.header, 0xC01, 17, 3), 99);
}

TEST(FaceCrop, PackedLumaOfAnOddLeftEdge) {
    ArenaPool pool(1 << 20);
    Plane p(40, 30, 2, 80);
    // Each byte holds its own index modulo 256, so a wrong offset shows directly in the value. Row
    // 2 starts at byte 160, and the two pixels checked are expected from bytes 168 and 174.
    for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<uint8_t>(i);
    const int32_t box[4] = {5, 2, 27, 24};
    VfImage* crop = CropToGray_0(pool.manager(), &p.header, box, 0x502, nullptr, nullptr);
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->data[0], p.bytes[2 * 80 + 2 * 5 - 2]) << "two bytes before the left pixel's own offset";
    EXPECT_EQ(crop->data[1], p.bytes[2 * 80 + 2 * 6 + 2]);
    vfReleaseImage(&crop, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
