// Teeth whitening of the faces of an image through the skin-retouch interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "arena_pool.h"
#include "skin_frame.h"
#include "vql.h"

namespace {

using skin_test::Frame;

// Edges are left, top, right, bottom; the checks below treat right and bottom as exclusive, so the
// box covers 120 x 160 pixels.
const __tag_rect kFace = {100, 40, 220, 200};

// The face with a dark mouth opening and yellowish teeth in its upper part.
Frame MouthFrame() {
    // 4:2:0 layout: the chroma planes are addressed at half the width and height.
    Frame f(320, 240);
    f.Paint({kFace}, 0, 1);
    for (int32_t y = 0; y < f.height; ++y) {
        for (int32_t x = 0; x < f.width; ++x) {
            // Ellipse around (160, 160) with half axes of 26 columns and 9 rows; pixels beyond it
            // keep the painted skin.
            const double dx = (x - 160) / 26.0, dy = (y - 160) / 9.0;
            if (dx * dx + dy * dy > 1.0) continue;
            // Teeth fill rows 151..159 and at most columns 143..177; the rest of the opening stays
            // dark.
            const bool teeth = y < 160 && x > 142 && x < 178;
            f.Y()[y * f.width + x] = teeth ? 190 : 35;
            // One chroma sample serves a 2 x 2 block and takes the colour of its top left pixel.
            // Column 142 is dark, so sample 71 is dark too, although column 143 may be a tooth.
            if ((x & 1) == 0 && (y & 1) == 0) {
                const size_t c = static_cast<size_t>(y / 2) * (f.width / 2) + x / 2;
                f.U()[c] = teeth ? 112 : 128;
                f.V()[c] = teeth ? 140 : 138;
            }
        }
    }
    return f;
}

// Keeps a context together with the face data handed to it. The set holds a raw pointer into
// points, so points must be declared before it, and a copied Context would still point into the
// original.
struct Context {
    pexlin_test::ArenaPool pool{48 << 20};
    VQL_CONTEXT* ctx = nullptr;
    std::vector<int32_t> points = skin_test::FourPoints(kFace);
    VQL_POINTSET set = {points.data(), 4};
    __tag_rect rect = kFace;
    explicit Context(int32_t flags) { EXPECT_EQ(VQL_Init(pool.manager(), flags, &ctx), 0); }
    ~Context() {
        // The context has to return its memory before the pool is asked whether everything came
        // back.
        VQL_UnInit(ctx);
        EXPECT_TRUE(pool.AllGivenBack());
    }
    // A failed ASSERT here returns from Reset only; the calling test runs on.
    void Reset(VQL_IMAGE* img, bool withPoints = true) {
        VQL_FACEINFO faces = {&rect, nullptr, withPoints ? &set : nullptr, 1, 0};
        ASSERT_EQ(VQL_ResetFacesInImage(ctx, img, &faces), 0);
    }
};

TEST(SkinTeethWhitening, WhitensInsideTheFaceOnly) {
    // Runs the same check without flags and with the region mask flag; the flags value in each
    // message tells which pass failed.
    for (int32_t flags : {0, static_cast<int32_t>(VQL_FLAG_REGION_MASK)}) {
        Context c(flags);
        Frame f = MouthFrame();
        // Whitening works in place below, so the original pixels have to be copied first.
        const std::vector<uint8_t> before = f.pixels;
        VQL_IMAGE img = f.Image();
        c.Reset(&img);
        EXPECT_EQ(VQL_SetTeethWhiteningLevel(c.ctx, 100), 0);
        const int32_t res = VQL_Teeth_Whitening(c.ctx, &img, &img, 0);
        EXPECT_EQ(res, 0) << flags;
        int64_t changedOutside = 0, lifted = 0, liftedAwayFromMouth = 0;
        for (int32_t y = 0; y < f.height; ++y) {
            for (int32_t x = 0; x < f.width; ++x) {
                // Indexes only the first width x height bytes, so chroma changes are not counted.
                const size_t i = static_cast<size_t>(y) * f.width + x;
                const bool inside = x >= kFace.left && x < kFace.right && y >= kFace.top && y < kFace.bottom;
                if (!inside && f.pixels[i] != before[i]) ++changedOutside;
                // Counts brighter samples only; a darkened one inside the face goes unnoticed
                // here.
                if (f.pixels[i] > before[i]) {
                    // Allows 4 columns and 5 rows of spill around the mouth.
                    ++lifted;
                    // The mouth spans columns 134..186 and rows 151..169.
                    if (x < 130 || x > 190 || y < 146 || y > 174) ++liftedAwayFromMouth;
                }
            }
        }
        EXPECT_EQ(changedOutside, 0) << flags;
        EXPECT_GT(lifted, 100) << flags;  // the teeth are lightened
        EXPECT_EQ(liftedAwayFromMouth, 0) << flags;
    }
}

// A caller's skin mask at full resolution (scale 1): the reduction at factor 1 keeps the colours,
// so the teeth are found and lightened as with the context's own mask.
TEST(SkinTeethWhitening, FullResolutionMaskHandedOver) {
    Context own(0);
    Frame f = MouthFrame();
    VQL_IMAGE img = f.Image();
    own.Reset(&img);
    VQL_IMAGE mask = {};
    ASSERT_EQ(VQL_SkinMaskDetect(own.ctx, nullptr, nullptr, &mask), 0);
    const int32_t s = f.width / mask.width;
    // Besides proving that the mask is reduced, this keeps the divisions by s below from dividing
    // by zero.
    ASSERT_GE(s, 2);
    std::vector<uint8_t> full(static_cast<size_t>(f.width) * f.height);
    const uint8_t* m = mask.plane[0] != nullptr ? mask.plane[0] : mask.data;
    for (int32_t y = 0; y < f.height; ++y) {
        for (int32_t x = 0; x < f.width; ++x) {
            // Nearest neighbour enlargement: with s = 4, columns 0..3 all read mask column 0. The
            // clamp repeats the last row or column where the frame is not an exact multiple of the
            // mask.
            full[static_cast<size_t>(y) * f.width + x] = m[std::min(y / s, mask.height - 1) * mask.pitch[0] +
                                                          std::min(x / s, mask.width - 1)];
        }
    }
    Context c(0);
    const std::vector<uint8_t> before = f.pixels;
    c.Reset(&img);
    VQL_IMAGE given = {};
    given.width = f.width;
    given.height = f.height;
    given.pitch[0] = f.width;
    // The mask borrows the vector's storage, so full must stay alive and unresized while c uses
    // it.
    given.data = given.plane[0] = full.data();
    ASSERT_EQ(VQL_SkinMaskSet(c.ctx, &given), 0);
    EXPECT_EQ(VQL_SetTeethWhiteningLevel(c.ctx, 100), 0);
    ASSERT_EQ(VQL_Teeth_Whitening(c.ctx, &img, &img, 0), 0);
    int64_t lifted = 0, changedOutside = 0;
    for (int32_t y = 0; y < f.height; ++y) {
        for (int32_t x = 0; x < f.width; ++x) {
            const size_t i = static_cast<size_t>(y) * f.width + x;
            const bool inside = x >= kFace.left && x < kFace.right && y >= kFace.top && y < kFace.bottom;
            if (!inside && f.pixels[i] != before[i]) ++changedOutside;
            if (f.pixels[i] > before[i]) ++lifted;
        }
    }
    EXPECT_GT(lifted, 100);
    EXPECT_EQ(changedOutside, 0);
}

TEST(SkinTeethWhitening, ChecksItsInput) {
    Context c(0);
    Frame f = MouthFrame();
    const std::vector<uint8_t> before = f.pixels;
    VQL_IMAGE img = f.Image();
    c.Reset(&img);
    // Level 0 leaves the image as it was.
    EXPECT_EQ(VQL_SetTeethWhiteningLevel(c.ctx, 0), 0);
    EXPECT_EQ(VQL_Teeth_Whitening(c.ctx, &img, &img, 0), 0);
    EXPECT_EQ(f.pixels, before);
    EXPECT_EQ(VQL_SetTeethWhiteningLevel(c.ctx, 80), 0);
    // Shares the planes of img and differs only in width; 318 is still even, so the size mismatch
    // is the only thing wrong.
    VQL_IMAGE smaller = img;
    smaller.width = 318;
    EXPECT_EQ(VQL_Teeth_Whitening(c.ctx, &img, &smaller, 0), VQL_ERR_SIZE);
    EXPECT_EQ(VQL_Teeth_Whitening(nullptr, &img, &img, 0), VQL_ERR_NULL);
    EXPECT_EQ(VQL_SetTeethWhiteningLevel(nullptr, 10), VQL_ERR_NULL);
    // Faces without point sets.
    c.Reset(&img, false);
    // Either answer is accepted, and the pixels are not compared.
    const int32_t res = VQL_Teeth_Whitening(c.ctx, &img, &img, 0);
    EXPECT_TRUE(res == VQL_ERR_NO_POINTS || res == 0) << res;
}

}  // namespace
