// The skin mask: scale and size, reuse within an image, the face-mask builders, mouth fall-off and
// caps, the whole-image colour step, and the mask walks the effects use.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "arena_pool.h"
#include "ql31_block_kernels.h"
#include "ql31_colour.h"
#include "ql31_face_mask.h"
#include "ql31_plane.h"
#include "skin_context.h"
#include "skin_frame.h"
#include "skin_mask.h"
#include "vql.h"

using namespace pexlin_skin;

namespace {

// Every test makes and ends its own context here, and the fixture only owns the pool. A test must
// release its masks, images and context before it returns, because tear-down expects the pool to
// be whole again.
class SkinMask : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{32 << 20};
    MMemMgr mgr() { return pool_.manager(); }
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }

    // Resets the context with one face per rectangle and, when given, its points.
    static void Reset(VQL_CONTEXT* ctx, skin_test::Frame& f, std::vector<__tag_rect>& rects,
                      std::vector<std::vector<int32_t>>* points) {
        // The point sets live only until this helper returns, while the coordinates they point to
        // belong to the test. Coordinates are interleaved x, y, so the point count is half the
        // vector's size.
        std::vector<VQL_POINTSET> sets;
        if (points != nullptr) {
            for (auto& p : *points) sets.push_back({p.data(), static_cast<int32_t>(p.size() / 2)});
        }
        // With no points the set pointer is null rather than an array of empty sets.
        VQL_FACEINFO faces = {rects.data(), nullptr, points != nullptr ? sets.data() : nullptr,
                              static_cast<int32_t>(rects.size()), 0};
        VQL_IMAGE img = f.Image();
        ASSERT_EQ(VQL_ResetFacesInImage(ctx, &img, &faces), 0);
    }

    static QL31_MASK MakeMask(MMemMgr m, int32_t w, int32_t h, uint8_t v) {
        QL31_MASK mask = {};
        EXPECT_EQ(QL31MaskCreate(m, &mask, w, h), 0);
        // The fill value and the valid rectangle are separate: the rectangle is set by hand to the
        // whole mask. Rows are one pitch apart, which may exceed the width, so tests index by
        // pitch. The caller releases the mask.
        QL31MaskSet(&mask, v);
        mask.right = w;
        mask.bottom = h;
        return mask;
    }
};

TEST_F(SkinMask, ScaleKeepsTheMaskAtMost32768Pixels) {
    // The scale starts at 2 and doubles until the mask fits. 640 x 480 at 2 would be 320 x 240 =
    // 76800 pixels, so it takes 4 and 19200; 1920 x 1080 at 8 gives 240 x 135 = 32400, just under
    // the limit.
    const struct {
        int32_t w, h, scale, mw, mh;
    } cases[] = {{640, 480, 4, 160, 120}, {320, 240, 2, 160, 120}, {1280, 720, 8, 160, 90},
                 {1920, 1080, 8, 240, 135}, {2, 2, 2, 1, 1}};
    for (const auto& c : cases) {
        int32_t mw = 0, mh = 0;
        EXPECT_EQ(QL31SkinMaskScale(c.w, c.h, &mw, &mh), c.scale) << c.w;
        EXPECT_EQ(mw, c.mw);
        EXPECT_EQ(mh, c.mh);
    }
}

TEST_F(SkinMask, OneFourPointFaceGivesTheScaledMaskOnceAnImage) {
    const struct {
        int32_t w, h, scale, mw, mh;
    } cases[] = {{640, 480, 4, 160, 120}, {1280, 720, 8, 160, 90}};
    for (const auto& c : cases) {
        skin_test::Frame f(c.w, c.h);
        std::vector<__tag_rect> rects = {{c.w / 3, c.h / 4, c.w * 2 / 3, c.h * 3 / 4}};
        f.Paint(rects, 0, 1);
        std::vector<std::vector<int32_t>> points = {skin_test::FourPoints(rects[0])};
        VQL_CONTEXT* ctx = nullptr;
        ASSERT_EQ(VQL_Init(mgr(), 0, &ctx), 0);
        Reset(ctx, f, rects, &points);
        VQL_IMAGE out;
        ASSERT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &out), 0);
        EXPECT_EQ(ctx->maskScale, c.scale);
        EXPECT_EQ(out.width, c.mw);
        EXPECT_EQ(out.height, c.mh);
        EXPECT_EQ(out.format, VQL_FMT_GREY);
        // Mask rows are rounded up to a multiple of 4 bytes; a width of 161 would take 164.
        EXPECT_EQ(out.pitch[0], (c.mw + 3) & ~3);
        ASSERT_NE(out.data, nullptr);
        // Skin at the cheek, nothing on the background.
        const int32_t cx = (rects[0].left + (rects[0].right - rects[0].left) / 4) / c.scale, cy = (c.h / 2) / c.scale;
        EXPECT_GT(out.data[cy * out.pitch[0] + cx], 128);
        EXPECT_EQ(out.data[2 * out.pitch[0] + 2], 0);
        // The second request returns the same mask without building it again.
        const std::vector<uint8_t> first(out.data, out.data + out.pitch[0] * out.height);
        // The mask handed out is the context's own memory. Changing one byte leaves a mark that a
        // rebuild would overwrite, since the cheek came out above 128.
        out.data[cy * out.pitch[0] + cx] = 7;
        VQL_IMAGE again;
        ASSERT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &again), 0);
        EXPECT_EQ(again.data, out.data);
        EXPECT_EQ(again.data[cy * out.pitch[0] + cx], 7);
        VQL_UnInit(ctx);
    }
}

TEST_F(SkinMask, RegionExtractionBuildsTheMaskInStillAndVideoMode) {
    skin_test::Frame f(640, 480);
    std::vector<__tag_rect> rects = {{220, 140, 420, 380}};
    f.Paint(rects, 4, 2);
    for (int32_t flags : {int32_t{VQL_FLAG_REGION_MASK}, int32_t{VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO}}) {
        VQL_CONTEXT* ctx = nullptr;
        ASSERT_EQ(VQL_Init(mgr(), flags, &ctx), 0);
        // The second frame runs on a context that has already handled one, which matters in video
        // mode, where state is kept between frames.
        for (int frame = 0; frame < 2; ++frame) {
            Reset(ctx, f, rects, nullptr);
            VQL_IMAGE out;
            ASSERT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &out), 0) << flags;
            ASSERT_NE(out.data, nullptr);
            // The face centre (320, 260) is cell (80, 65) at scale 4.
            EXPECT_GT(out.data[(260 / 4) * out.pitch[0] + 320 / 4], 128) << flags;
            EXPECT_EQ(out.data[5 * out.pitch[0] + 5], 0);
        }
        VQL_UnInit(ctx);
    }
}

TEST_F(SkinMask, AFailedBuildIsDroppedAndNoFacesAnswersPerFlags) {
    skin_test::Frame f(320, 240);
    std::vector<__tag_rect> rects = {{100, 60, 220, 180}};
    f.Paint({}, 0, 3);  // no skin colour anywhere
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(mgr(), 0, &ctx), 0);
    Reset(ctx, f, rects, nullptr);
    VQL_IMAGE out;
    // Filling the record with junk first makes the null pointer below prove that the failing call
    // cleared it.
    memset(&out, 0x5A, sizeof(out));
    EXPECT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &out), VQL_ERR_NO_SKIN);
    EXPECT_EQ(out.data, nullptr);
    // Nothing half built may stay in the context, because a kept mask would be handed out by the
    // next request as if it were good. The repeated call has to fail the same way.
    EXPECT_EQ(ctx->skinMask.data, nullptr);
    EXPECT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &out), VQL_ERR_NO_SKIN);
    std::vector<__tag_rect> none;
    Reset(ctx, f, none, nullptr);
    // Without the whole-image colour flag there is nothing to build from when no face is given, so
    // this is an error rather than an empty mask.
    EXPECT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &out), VQL_ERR_NO_FACES);
    EXPECT_EQ(VQL_SkinMaskDetect(nullptr, nullptr, nullptr, &out), VQL_ERR_NULL);
    VQL_UnInit(ctx);
}

TEST_F(SkinMask, WholeImageColourFollowsTheKeptHistogramInVideoMode) {
    skin_test::Frame f(320, 240);
    std::vector<__tag_rect> rects = {{100, 60, 200, 180}};
    f.Paint(rects, 0, 4);
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(mgr(), VQL_FLAG_VIDEO | VQL_FLAG_IMAGE_SKIN_COLOUR, &ctx), 0);
    std::vector<__tag_rect> none;
    Reset(ctx, f, none, nullptr);
    VQL_IMAGE out;
    ASSERT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &out), 0);
    // With no faces and no histogram yet, no pixel can be judged by colour and the middle column
    // reads 128. Eight rows at the top and bottom are left out of the check.
    for (int32_t y = 8; y < out.height - 8; ++y) EXPECT_EQ(out.data[y * out.pitch[0] + out.width / 2], 128);
    // A frame with a face fills the histogram; the next frame without faces gets its colour alone.
    Reset(ctx, f, rects, nullptr);
    ASSERT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &out), 0);
    Reset(ctx, f, none, nullptr);
    ASSERT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &out), 0);
    // Scale is 2 for this size. Pixel (150, 120) lies inside the painted face, while mask column
    // 20 is pixel 40, left of it.
    EXPECT_GT(out.data[(120 / 2) * out.pitch[0] + 150 / 2], 64);
    EXPECT_EQ(out.data[(120 / 2) * out.pitch[0] + 20], 0);
    VQL_UnInit(ctx);
}

TEST_F(SkinMask, PointLayoutsConvertToTheOutlineLayout) {
    std::vector<int32_t> sixteen(32);
    for (int32_t k = 0; k < 16; ++k) {
        // Each point gets its own coordinates, x = 100 + 10k and y = 200 + 3k, so a result shows
        // which input point it came from.
        sixteen[2 * k] = 100 + 10 * k;
        sixteen[2 * k + 1] = 200 + 3 * k;
    }
    QL31_FACE_POINTS out;
    QL31ToOutlineLayout({sixteen.data(), 16}, &out);
    EXPECT_EQ(out.count, 95);
    EXPECT_EQ(out.xy[2 * 39], 100);
    EXPECT_EQ(out.xy[2 * 9], 240);    // k14 -> 9
    EXPECT_EQ(out.xy[2 * 67], 242);   // k15 - (k7 - k0) / 8 = 250 - 70 / 8
    EXPECT_EQ(out.xy[2 * 70 + 1], 247);  // 245 + 21 / 8
    // Outline points without a counterpart in the input stay at 0.
    EXPECT_EQ(out.xy[2 * 0], 0);
    std::vector<int32_t> four = {10, 20, 80, 20, 30, 70, 60, 70};
    QL31ToOutlineLayout({four.data(), 4}, &out);
    EXPECT_EQ(out.xy[2 * 45], 30);  // 10 + 140 / 7
    EXPECT_EQ(out.xy[2 * 51], 60);
    EXPECT_EQ(out.xy[2 * 81 + 1], 70);
    // Three points match no known layout, so all coordinates become 0. The record still held the
    // four-point result, which shows that the conversion clears it.
    QL31ToOutlineLayout({four.data(), 3}, &out);
    for (int32_t v : out.xy) ASSERT_EQ(v, 0);
}

TEST_F(SkinMask, CapLineLimitsFivePixelsAcrossTheLine) {
    QL31_MASK m = MakeMask(mgr(), 40, 30, 255);
    // The end points are in image pixels and are divided by the scale of 2, giving (10, 20) to
    // (30, 20). The cap then reaches two rows to either side, rows 18 to 22.
    QL31MaskCapLine(&m, 20, 40, 60, 40, 2, 64);  // row 20, columns 10..30
    for (int32_t x = 0; x < 40; ++x) {
        for (int32_t y = 0; y < 30; ++y) {
            const bool capped = x >= 10 && x <= 30 && y >= 18 && y <= 22;
            ASSERT_EQ(m.data[y * m.pitch + x], capped ? 64 : 255) << x << "," << y;
        }
    }
    // Both ends clamp to (2, 2): nothing changes.
    QL31MaskSet(&m, 255);
    // Scaled down, the ends are (0, 0) and (1, 1). Both are pulled in to leave room for the
    // two-pixel reach and meet in one point, so the line has no length and draws nothing.
    QL31MaskCapLine(&m, 0, 0, 2, 2, 2, 64);
    for (int32_t y = 0; y < 30; ++y) ASSERT_EQ(m.data[y * m.pitch + 2], 255);
    QL31MaskRelease(mgr(), &m);
}

TEST_F(SkinMask, MouthFallOffWeakensTheChin) {
    skin_test::Frame f(320, 240);
    std::vector<__tag_rect> rects = {{100, 40, 220, 200}};
    f.Paint(rects, 0, 5);
    std::vector<std::vector<int32_t>> points = {skin_test::FourPoints(rects[0])};
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(mgr(), 0, &ctx), 0);
    Reset(ctx, f, rects, nullptr);
    VQL_IMAGE plain;
    ASSERT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &plain), 0);
    // The mask belongs to the context and the next detection replaces it, so the result without
    // points is copied before the reset.
    const std::vector<uint8_t> before(plain.data, plain.data + plain.pitch[0] * plain.height);
    Reset(ctx, f, rects, &points);
    VQL_IMAGE capped;
    ASSERT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &capped), 0);
    // Below the mouth (y 160 in the image) the mask falls off toward the chin.
    const int32_t x = 160 / 2, pitch = capped.pitch[0];
    EXPECT_LT(capped.data[(190 / 2) * pitch + x], before[(190 / 2) * pitch + x]);
    // Row 190 is farther down the chin than row 172, so its weight may not be the larger one.
    EXPECT_LE(capped.data[(190 / 2) * pitch + x], capped.data[(172 / 2) * pitch + x]);
    // Above the eyes the mask is untouched.
    EXPECT_EQ(capped.data[(70 / 2) * pitch + x], before[(70 / 2) * pitch + x]);
    VQL_UnInit(ctx);
}

TEST_F(SkinMask, SeedGrowthSurvivesHugeFaceRectangles) {
    skin_test::Frame f(160, 120);
    // The first face is 60000 pixels on a side; its area of 3.6 billion does not fit a signed
    // 32-bit value. The second is only 2 x 1 pixels, the other extreme.
    std::vector<__tag_rect> rects = {{-30000, -30000, 30000, 30000}, {40, 30, 42, 31}};
    f.Paint({{0, 0, 160, 120}}, 0, 6);
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(mgr(), 0, &ctx), 0);
    Reset(ctx, f, rects, nullptr);
    VQL_IMAGE out;
    const int32_t res = VQL_SkinMaskDetect(ctx, nullptr, nullptr, &out);
    // Either answer is accepted. What counts is that the call returns and that tear-down finds no
    // memory missing.
    EXPECT_TRUE(res == 0 || res == VQL_ERR_NO_SKIN) << res;
    VQL_UnInit(ctx);
}

// Every planar layout, factors 1 to 4 on each axis: each output pixel is the truncated mean, over
// the pixels of its block, of the pixels' own Y, U and V (as the pixel reader gives them).
TEST_F(SkinMask, ReduceImageMeansEachPixelsColourAtEveryFactor) {
    // 24 divides by every factor used, but 20 / 3 leaves two rows over; the output then has 6 rows
    // and those source rows take no part.
    const int32_t W = 24, H = 20;
    const uint32_t layouts[] = {QL31_FMT_YUV420PLANAR, QL31_FMT_YUV420LP, QL31_FMT_YUV420VU,
                                QL31_FMT_YUV422PLANAR, QL31_FMT_YUV422LP, QL31_FMT_YUV444PLANAR};
    uint32_t seed = 3;
    for (uint32_t layout : layouts) {
        QL31_IMAGE src = {};
        ASSERT_EQ(QL31ImgCreate(mgr(), &src, layout, W, H), 0);
        // This second record shares the pixels of src with its planes laid out separately. Only
        // src is released at the end, or the memory would be given back twice.
        QL31_IMAGE planes = src;
        ASSERT_EQ(QL31ImgChunky2Plannar(&planes), 0);
        std::mt19937 rng(++seed);
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                const uint32_t v = rng();
                // In the subsampled layouts several pixels share one chroma sample, so a later
                // write can change what an earlier pixel reads. The expected sums below are
                // therefore read back instead of being kept from here.
                ASSERT_EQ(QL31ImgSetPixel(&planes, x, y, v & 0xFFFFFF), 0);
            }
        }
        for (int32_t fy = 1; fy <= 4; ++fy) {
            for (int32_t fx = 1; fx <= 4; ++fx) {
                QL31_IMAGE out = {};
                ASSERT_EQ(QL31ImgCreate(mgr(), &out, QL31_FMT_YUV, W / fx, H / fy), 0);
                ASSERT_EQ(QL31ReduceImage(&planes, &out, fx, fy), 0);
                for (int32_t y = 0; y < H / fy; ++y) {
                    for (int32_t x = 0; x < W / fx; ++x) {
                        uint32_t sum[3] = {0, 0, 0};
                        for (int32_t dy = 0; dy < fy; ++dy) {
                            for (int32_t dx = 0; dx < fx; ++dx) {
                                // Reading pixel by pixel weighs shared chroma correctly. With fx =
                                // 3 in a horizontally halved layout, pixels 0 to 2 count the first
                                // chroma sample twice and the second once; averaging the samples
                                // alone would give another value.
                                const uint32_t p = QL31ImgGetPixel(&planes, fx * x + dx, fy * y + dy);
                                sum[0] += p >> 16;
                                sum[1] += (p >> 8) & 0xFF;
                                sum[2] += p & 0xFF;
                            }
                        }
                        // The mean truncates: a 3 x 3 block with a sum of 1000 gives 1000 / 9 =
                        // 111.
                        const uint32_t n = static_cast<uint32_t>(fx * fy);
                        const uint8_t* got = out.data + y * out.pitch[0] + 3 * x;
                        ASSERT_EQ(got[0], sum[0] / n) << std::hex << layout << std::dec << " factors " << fx << "x" << fy;
                        ASSERT_EQ(got[1], sum[1] / n) << std::hex << layout << std::dec << " factors " << fx << "x" << fy
                                                      << " at " << x << "," << y;
                        ASSERT_EQ(got[2], sum[2] / n) << std::hex << layout << std::dec << " factors " << fx << "x" << fy
                                                      << " at " << x << "," << y;
                    }
                }
                QL31ImgRelease(mgr(), &out);
            }
        }
        QL31ImgRelease(mgr(), &src);
    }
    // A constant 4:2:0 image keeps its colour at factor 1.
    skin_test::Frame flat(16, 8);
    memset(flat.Y(), 120, 16 * 8);
    memset(flat.U(), 100, 8 * 4);
    memset(flat.V(), 150, 8 * 4);
    VQL_IMAGE pub = flat.Image();
    const QL31_IMAGE src = QL31FromPublic(pub);
    QL31_IMAGE out = {};
    ASSERT_EQ(QL31ImgCreate(mgr(), &out, QL31_FMT_YUV, 16, 8), 0);
    // At factor 1 nothing is averaged, but the 8 x 4 chroma planes still have to be spread over 16
    // x 8 pixels.
    ASSERT_EQ(QL31ReduceImage(&src, &out, 1, 1), 0);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const uint8_t* got = out.data + y * out.pitch[0] + 3 * x;
            ASSERT_EQ(got[0], 120);
            ASSERT_EQ(got[1], 100);
            ASSERT_EQ(got[2], 150);
        }
    }
    QL31ImgRelease(mgr(), &out);
}

TEST_F(SkinMask, ReduceImageAveragesEveryLayoutAlike) {
    const int32_t W = 32, H = 16;
    skin_test::Frame f(W, H);
    // The pattern wraps at 256 and is the same on every run, while neighbouring bytes differ
    // enough to expose a wrong offset.
    for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    VQL_IMAGE pub = f.Image();
    const QL31_IMAGE src = QL31FromPublic(pub);
    // Expected: mean over each 4 x 2 block of every pixel's Y, U and V.
    QL31_IMAGE planar = {};
    ASSERT_EQ(QL31ImgCreate(mgr(), &planar, QL31_FMT_YUV, W / 4, H / 2), 0);
    ASSERT_EQ(QL31ReduceImage(&src, &planar, 4, 2), 0);
    // The same pixels as pairs Y0 U Y1 V.
    QL31_IMAGE yuyv = {};
    ASSERT_EQ(QL31ImgCreate(mgr(), &yuyv, QL31_FMT_YUYV, W, H), 0);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t p = QL31ImgGetPixel(&src, x, y);
            uint8_t* d = yuyv.data + y * yuyv.pitch[0] + 2 * x;
            d[0] = static_cast<uint8_t>(p >> 16);
            // The even pixel of a pair stores U and the odd one V. Nothing is lost, as both pixels
            // of a pair share their chroma in the 4:2:0 source.
            d[1] = static_cast<uint8_t>((x & 1) == 0 ? (p >> 8) & 0xFF : p & 0xFF);
        }
    }
    QL31_IMAGE viaPixels = {};
    ASSERT_EQ(QL31ImgCreate(mgr(), &viaPixels, QL31_FMT_YUV, W / 4, H / 2), 0);
    ASSERT_EQ(QL31ReduceImage(&yuyv, &viaPixels, 4, 2), 0);
    for (int32_t y = 0; y < H / 2; ++y) {
        for (int32_t x = 0; x < W / 4; ++x) {
            uint32_t s[3] = {0, 0, 0};
            for (int32_t dy = 0; dy < 2; ++dy) {
                for (int32_t dx = 0; dx < 4; ++dx) {
                    const uint32_t p = QL31ImgGetPixel(&src, 4 * x + dx, 2 * y + dy);
                    s[0] += p >> 16;
                    s[1] += (p >> 8) & 0xFF;
                    s[2] += p & 0xFF;
                }
            }
            const uint8_t* got = planar.data + y * planar.pitch[0] + 3 * x;
            // The divisor 8 is the 4 x 2 block's pixel count, and the division truncates.
            EXPECT_EQ(got[0], s[0] / 8);
            EXPECT_EQ(got[1], s[1] / 8);
            EXPECT_EQ(got[2], s[2] / 8);
            const uint8_t* other = viaPixels.data + y * viaPixels.pitch[0] + 3 * x;
            EXPECT_EQ(other[0], got[0]);  // the same means from both layouts
            EXPECT_EQ(other[1], got[1]);
            EXPECT_EQ(other[2], got[2]);
        }
    }
    QL31ImgRelease(mgr(), &planar);
    QL31ImgRelease(mgr(), &yuyv);
    QL31ImgRelease(mgr(), &viaPixels);
}

TEST_F(SkinMask, MoveFaceMaskCutsTheRegionUnderTheFaceEllipse) {
    // The destination starts at 9 everywhere so that leftovers show: it must read 0 wherever the
    // region was not copied.
    QL31_MASK src = MakeMask(mgr(), 40, 40, 0), dst = MakeMask(mgr(), 40, 40, 9);
    for (int32_t y = 10; y < 20; ++y) {
        for (int32_t x = 12; x < 30; ++x) src.data[y * src.pitch + x] = 200;
    }
    src.data[35 * src.pitch + 35] = 100;  // another region, outside the face
    const __tag_rect face = {10, 8, 30, 24};
    ASSERT_EQ(QL31MoveFaceMask(mgr(), &src, &dst, &face), 0);
    // The rectangle left behind is that of the region, not of the face, and its right and bottom
    // are one past the last pixel.
    EXPECT_EQ(dst.left, 12);
    EXPECT_EQ(dst.top, 10);
    EXPECT_EQ(dst.right, 30);
    EXPECT_EQ(dst.bottom, 20);
    EXPECT_EQ(dst.data[15 * dst.pitch + 20], 200);
    // The region is moved, not copied: it disappears from the source, while the pixel outside the
    // face stays.
    EXPECT_EQ(src.data[15 * src.pitch + 20], 0);
    EXPECT_EQ(src.data[35 * src.pitch + 35], 100);
    EXPECT_EQ(dst.data[35 * dst.pitch + 35], 0);
    // Nothing under the ellipse, and faces too small for one: -1003 with an empty destination.
    const __tag_rect empty = {0, 24, 12, 40}, tiny = {34, 34, 37, 37};
    EXPECT_EQ(QL31MoveFaceMask(mgr(), &src, &dst, &empty), VQL_ERR_EMPTY_FACE_MASK);
    EXPECT_EQ(QL31MoveFaceMask(mgr(), &src, &dst, &tiny), VQL_ERR_EMPTY_FACE_MASK);
    // The first call left a region of 200 in the destination, so zeros here show that a failing
    // call clears it too.
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(dst.data[y * dst.pitch + x], 0);
    }
    QL31MaskRelease(mgr(), &src);
    QL31MaskRelease(mgr(), &dst);
}

TEST_F(SkinMask, RegionWalkVisitsEachRegionOnceAndSkipsOddValues) {
    QL31_MASK src = MakeMask(mgr(), 24, 16, 0), dst = MakeMask(mgr(), 24, 16, 0);
    for (int32_t y = 2; y < 6; ++y) {
        for (int32_t x = 2; x < 8; ++x) src.data[y * src.pitch + x] = 100;
    }
    for (int32_t y = 9; y < 14; ++y) {
        for (int32_t x = 12; x < 20; ++x) src.data[y * src.pitch + x] = 50;
    }
    // This pixel lies in row 1, above both regions, so the walk passes it first and has to skip
    // it.
    src.data[1 * src.pitch + 20] = 33;  // odd: never taken
    int32_t row = 0, sum = 0;
    // The region is 6 x 4 = 24 pixels of 100, which gives the sum 2400. The row variable goes in
    // as the place to start and comes back as the row of the region found, so the next call
    // continues from there.
    ASSERT_EQ(QL31CatchEachConnectedMask(mgr(), &src, &dst, &row, &sum), 24);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(sum, 2400);
    EXPECT_EQ(dst.left, 2);
    EXPECT_EQ(dst.right, 8);
    EXPECT_EQ(dst.bottom, 6);
    ASSERT_EQ(QL31CatchEachConnectedMask(mgr(), &src, &dst, &row, &sum), 40);
    EXPECT_EQ(row, 9);
    // Each call clears the destination, so it holds one region at a time.
    EXPECT_EQ(dst.data[2 * dst.pitch + 2], 0);
    EXPECT_EQ(dst.data[10 * dst.pitch + 15], 50);
    EXPECT_EQ(QL31CatchEachConnectedMask(mgr(), &src, &dst, &row, &sum), 0);
    QL31ClearMaskFlag(&src);
    EXPECT_EQ(src.data[3 * src.pitch + 3], 100);
    // The lowest bit is the walk's flag, and clearing it touches every pixel: the visited region
    // reads 100 again, but the odd 33 ends as 32. Odd values do not survive a walk and its
    // clean-up.
    EXPECT_EQ(src.data[1 * src.pitch + 20], 32);
    QL31MaskRelease(mgr(), &src);
    QL31MaskRelease(mgr(), &dst);
}

TEST_F(SkinMask, RegionWalkFindsStartsAtEveryOffsetOfAWideRow) {
    // Single even pixels one after another in row order, at and around the 8-pixel steps of a row
    // and in its last pixels.
    const int32_t W = 37, H = 6;
    QL31_MASK src = MakeMask(mgr(), W, H, 0), dst = MakeMask(mgr(), W, H, 0);
    // The points are listed in the order the walk must find them, and none touches another: 7 and
    // 9 in row 2 have a gap between them. Column 36 is the last of the row, in the five pixels
    // after four steps of 8.
    const int32_t at[][2] = {{36, 0}, {7, 2}, {9, 2}, {16, 2}, {31, 2}, {33, 4}, {0, 5}, {35, 5}};
    for (const auto& p : at) src.data[p[1] * src.pitch + p[0]] = 40;
    src.data[1 * src.pitch + 20] = 41;  // odd: never taken
    int32_t row = 0;
    for (const auto& p : at) {
        // Four points share row 2, so the search must look at a row again after a find instead of
        // moving on to the next. The sum pointer may be null.
        ASSERT_EQ(QL31CatchEachConnectedMask(mgr(), &src, &dst, &row, nullptr), 1) << p[0] << "," << p[1];
        EXPECT_EQ(row, p[1]);
        EXPECT_EQ(dst.left, p[0]);
        EXPECT_EQ(dst.top, p[1]);
    }
    EXPECT_EQ(QL31CatchEachConnectedMask(mgr(), &src, &dst, &row, nullptr), 0);
    QL31MaskRelease(mgr(), &src);
    QL31MaskRelease(mgr(), &dst);
}

TEST_F(SkinMask, SmoothingGivesTheWholeBlocksResultWhereverTheSkinLies) {
    struct Blob {
        int32_t x, y, w, h;
    };
    struct Case {
        const char* name;
        std::vector<Blob> blobs;
    };
    const int32_t W = 64, H = 40;
    const std::vector<Case> cases = {
        {"empty", {}},
        {"corner pixel", {{0, 0, 1, 1}}},
        {"far corner pixel", {{W - 1, H - 1, 1, 1}}},
        {"middle", {{25, 15, 9, 7}}},
        {"near the left and top edges", {{5, 6, 4, 3}}},
        {"just past the margins", {{8, 8, 3, 3}}},
        {"near the right and bottom edges", {{W - 11, H - 9, 3, 2}}},
        {"two apart", {{3, 30, 4, 4}, {50, 2, 6, 5}}},
        {"whole width", {{0, 18, W, 2}}},
    };
    std::mt19937 rng(7);
    // The mask's own rectangle: the whole mask, or a part of it (the smoothing grows it by half a window).
    const __tag_rect rects[] = {{0, 0, W, H}, {6, 4, 50, 33}};
    for (const int32_t window : {8, 5, 4, 3}) {
        for (const __tag_rect& rect : rects) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", window " << window << ", rect " << rect.left);
                QL31_MASK mask = MakeMask(mgr(), W, H, 0);
                for (const Blob& b : c.blobs) {
                    for (int32_t y = b.y; y < b.y + b.h; ++y) {
                        for (int32_t x = b.x; x < b.x + b.w; ++x) {
                            // The value runs from 1 to 255 and never 0, so every blob pixel counts
                            // as skin.
                            mask.data[y * mask.pitch + x] = static_cast<uint8_t>(1 + rng() % 255);
                        }
                    }
                }
                mask.left = rect.left;
                mask.top = rect.top;
                mask.right = rect.right;
                mask.bottom = rect.bottom;
                // What smoothing the whole grown rectangle gives.
                std::vector<uint8_t> whole(mask.data, mask.data + mask.pitch * H);
                const int32_t h = window / 2;
                // The rectangle grows by half a window and is cut at the mask's edges. With window
                // 8 the partial one, 6, 4, 50, 33, becomes 2, 0, 54, 37: the top would also be 0
                // without the cut, but the full rectangle needs it on all sides.
                const __tag_rect g = {std::max(0, rect.left - h), std::max(0, rect.top - h), std::min(W, rect.right + h),
                                      std::min(H, rect.bottom + h)};
                uint8_t* p = whole.data() + g.top * mask.pitch + g.left;
                // The reference smooths the whole grown rectangle in place, with no regard to
                // where the skin lies.
                ASSERT_EQ(QL31SmoothBlock(mgr(), p, mask.pitch, kQL31SampleU8, p, mask.pitch, kQL31SampleU8,
                                          g.right - g.left, g.bottom - g.top, window),
                          0);
                ASSERT_EQ(QL31SmoothMask(mgr(), &mask, &mask, window), 0);
                EXPECT_EQ(memcmp(whole.data(), mask.data, whole.size()), 0);
                // The mask's own rectangle must grow as well, since the smoothing spreads skin
                // past the old one.
                EXPECT_EQ(mask.left, g.left);
                EXPECT_EQ(mask.top, g.top);
                EXPECT_EQ(mask.right, g.right);
                EXPECT_EQ(mask.bottom, g.bottom);
                QL31MaskRelease(mgr(), &mask);
            }
        }
    }
}

TEST_F(SkinMask, SeedFilterAndStatistics) {
    // Nearest first, nine tenths kept, then up to the last within 512 plus bright samples.
    int16_t xs[10], ys[10];
    uint32_t colours[10];
    const uint32_t mean = (120u << 16) | (110u << 8) | 150u;
    // Offsets from the mean's U alternate between near and far. As a squared distance the near
    // ones reach at most 4 * 4 = 16, while the smallest far one, 30 * 30 = 900, is already past
    // 512.
    const int32_t du[10] = {0, 30, 1, 40, 2, 50, 3, 60, 4, 70};
    for (int32_t i = 0; i < 10; ++i) {
        xs[i] = static_cast<int16_t>(i);
        ys[i] = 0;
        // Sample 5 is far off in colour but has a luma of 250, so it returns at the end of the
        // list as a bright one.
        colours[i] = ((i == 5 ? 250u : 120u) << 16) | (static_cast<uint32_t>(110 + du[i]) << 8) | 150u;
    }
    QL31_SEED_LIST list = {xs, ys, colours, 10};
    ASSERT_EQ(QL31FilterSeeds(mgr(), mean, &list, 0), 0);
    ASSERT_EQ(list.count, 6);  // five near ones (d <= 512), then the bright one
    EXPECT_EQ(list.x[0], 0);
    EXPECT_EQ(list.x[4], 8);
    EXPECT_EQ(list.x[5], 5);
    uint8_t bytes[] = {9, 1, 7, 3, 5};
    EXPECT_EQ(QL31FindMidian(bytes, 5, 16), 5);
    int16_t words[] = {4, -2, 9, 9, 1, 0};
    // For an even count the upper of the two middle values is taken: sorted, the words are -2, 0,
    // 1, 4, 9, 9, and index 6 / 2 = 3 holds 4.
    EXPECT_EQ(QL31FindMidian(words, 6, 32), 4);
    EXPECT_EQ(QL31FindMidian(words, 6, 8), -1);
    const int16_t peaks[] = {1, 9, 3, 9};
    // The maximum 9 occurs twice and the first position wins.
    EXPECT_EQ(QL31FindMaxIndex(peaks, 4, 32), 1);
    const uint32_t mids[] = {(10u << 16) | (20u << 8) | 30u, (50u << 16) | (21u << 8) | 90u, (30u << 16) | (99u << 8) | 31u};
    EXPECT_EQ(QL31MidColor(mgr(), mids, 3), (30u << 16) | (22u << 8) | 30u);
}

TEST_F(SkinMask, SeedGridAndColourHistogramsOfAFace) {
    skin_test::Frame f(160, 120);
    const __tag_rect face = {40, 20, 120, 100};
    f.Paint({face}, 0, 7);
    // Only the record is built inside the lambda; the pixels stay in the frame, which has to
    // outlive the image.
    const QL31_IMAGE img = [&] {
        VQL_IMAGE pub = f.Image();
        return QL31FromPublic(pub);
    }();
    int16_t xs[300], ys[300];
    uint32_t colours[300];
    // The count is the arrays' capacity on the way in and the number of seeds found on the way
    // out. That is why it is set to 300 again before the second call.
    QL31_SEED_LIST seeds = {xs, ys, colours, 300};
    ASSERT_EQ(QL31GenerateSeeds(&img, &face, &seeds, 1), 0);
    EXPECT_GT(seeds.count, 20);
    for (int32_t i = 0; i < seeds.count; ++i) {
        ASSERT_EQ(colours[i], (150u << 16) | (110u << 8) | 150u) << i;
        ASSERT_GE(xs[i], face.left);
        ASSERT_LT(xs[i], face.right);
    }
    // This square lies wholly outside the painted face, so no sample passes as skin and the count
    // comes back as 0.
    const __tag_rect background = {0, 0, 30, 30};
    seeds.count = 300;
    EXPECT_EQ(QL31GenerateSeeds(&img, &background, &seeds, 1), VQL_ERR_NO_SKIN);
    EXPECT_EQ(seeds.count, 0);
    // Every centre sample is skin: one step of each cumulative histogram, reaching the sample count.
    int32_t histo[768];
    ASSERT_EQ(QL31GetTheRGBHisto(mgr(), &img, &face, histo), 0);
    // The face is 80 x 80, and a quarter is left off on each side, so 40 x 40 = 1600 pixels are
    // counted.
    const int32_t samples = (80 - 2 * 20) * (80 - 2 * 20);
    int32_t rgb = 0;
    QL31YUV2RGB((150 << 16) | (110 << 8) | 150, &rgb);
    const int32_t r = (rgb >> 16) & 0xFF;
    EXPECT_EQ(histo[255], samples);
    // All samples have the same red, so the cumulative count jumps from 0 to 1600 at that value
    // and stays there up to 255.
    EXPECT_EQ(histo[r], samples);
    // The guard keeps the index from becoming -1 if red were 0.
    if (r > 0) {
        EXPECT_EQ(histo[r - 1], 0);
    }
    // The three histograms follow one another, 256 entries each, and the last entry of each is the
    // total.
    EXPECT_EQ(histo[256 + 255], samples);
    EXPECT_EQ(histo[512 + 255], samples);
}

TEST_F(SkinMask, RegionExtractionTakesTheRealPointCounts) {
    skin_test::Frame f(640, 480);
    std::vector<__tag_rect> rects = {{220, 140, 420, 380}};
    f.Paint(rects, 4, 2);
    std::vector<std::vector<int32_t>> four = {skin_test::FourPoints(rects[0])};
    std::vector<int32_t> sixteen(32);
    for (int32_t k = 0; k < 16; ++k) {
        // The sixteen points form a 4 x 4 grid with x from 260 to 380 and y from 200 to 320, all
        // inside the face rectangle.
        sixteen[2 * k] = 260 + (k % 4) * 40;
        sixteen[2 * k + 1] = 200 + (k / 4) * 40;
    }
    // Each entry is one detection's input: a list with one face, holding 4 points in the first and
    // 16 in the second.
    std::vector<std::vector<int32_t>> sets[] = {four, {sixteen}};
    for (auto& points : sets) {
        VQL_CONTEXT* ctx = nullptr;
        ASSERT_EQ(VQL_Init(mgr(), VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO, &ctx), 0);
        Reset(ctx, f, rects, &points);
        VQL_IMAGE out;
        // Only success is checked, as the points form a grid and not a real face whose mask could
        // be predicted.
        EXPECT_EQ(VQL_SkinMaskDetect(ctx, nullptr, nullptr, &out), 0) << points[0].size();
        VQL_UnInit(ctx);
    }
}

}  // namespace
