// Skin softening through the beauty integrator over the real skin-retouch component, with the
// faces and their points given directly (preview flags: one skin context per face, video mode).
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "skin_frame.h"
#include "vnr.h"

namespace {

// Population variance of the luma inside r, as the mean of the squares less the square of the
// mean. Samples 10 and 14 give 148 - 144 = 4. right and bottom are exclusive, and r must hold at
// least one pixel, since the sums are divided by n.
double LumaVariance(const uint8_t* y, int32_t pitch, const __tag_rect& r) {
    double s = 0, sq = 0;
    int n = 0;
    for (int32_t row = r.top; row < r.bottom; ++row) {
        for (int32_t x = r.left; x < r.right; ++x) {
            const double v = y[row * pitch + x];
            s += v;
            sq += v * v;
            ++n;
        }
    }
    return sq / n - (s / n) * (s / n);
}

TEST(SkinThroughIntegrator, SoftenLevelSmoothsTheFaceOnly) {
    pexlin_test::ArenaPool pool(80u << 20);
    uint8_t model[64] = {};
    VnrInitData init;
    memset(&init, 0, sizeof(init));
    init.outlineModel = model;
    init.outlineModelLength = sizeof(model);
    init.makeupModel = model;
    init.makeupModelLength = sizeof(model);
    const int32_t W = 320, H = 240;
    const std::vector<__tag_rect> rects = {{30, 50, 140, 200}, {180, 50, 290, 200}};
    skin_test::Frame original(W, H);
    // The preview softens luma only, from the second level down: grainy noise of 4 x 4 cells.
    original.Paint(rects, 12, 8, 4);
    // 8-bit luma cannot reach a variance of 1e9, so at level 40 only the comparison with the
    // original counts. Level 100 must then come out below what level 40 left on the same face.
    double previous[2] = {1e9, 1e9};
    for (int32_t level : {0, 40, 100}) {
        // Each level gets a context of its own, released at the end of the pass, so no state of
        // one level reaches the next.
        VnrContext* ctx = nullptr;
        ASSERT_EQ(VNR_Create(pool.manager(), &init, &ctx), 0);
        // A fresh copy for every level, because VNR_Process below gets the same descriptor as
        // source and destination and so works in place.
        skin_test::Frame frame = original;
        __tag_VSVL_OFFSCREEN desc;
        memset(&desc, 0, sizeof(desc));
        desc.format = 0x601;
        desc.width = W;
        desc.height = H;
        desc.plane[0] = frame.Y();
        desc.plane[1] = frame.U();
        desc.plane[2] = frame.V();
        desc.pitch[0] = W;
        desc.pitch[1] = desc.pitch[2] = W / 2;
        VnrFaceList faces;
        memset(&faces, 0, sizeof(faces));
        faces.count = 2;
        std::vector<std::vector<PexPoint>> points(2);
        KeyPointList outlines[2];
        for (int32_t j = 0; j < 2; ++j) {
            faces.rect[j] = rects[j];
            const std::vector<int32_t> four = skin_test::FourPoints(rects[j]);
            for (int32_t k = 0; k < 4; ++k) points[j].push_back({four[2 * k], four[2 * k + 1]});
            // The outline only points into points[j], so it is set after the last push_back, which
            // could still move the buffer.
            outlines[j] = {points[j].data(), 4};
        }
        VNR_ResetFaceInImage(ctx, &desc, &faces, outlines, nullptr, nullptr, 0x110303);
        FaceParam on;
        memset(&on, 0, sizeof(on));
        on.skinSoftenStatus = VNR_ENABLE_ALL;
        on.skinSoftenLevel = level;
        ASSERT_EQ(VNR_UpdateFaceInfo(ctx, nullptr, nullptr, nullptr, &on, nullptr, nullptr), 0);
        ASSERT_EQ(VNR_Process(ctx, &desc, nullptr, nullptr, &desc, nullptr, nullptr), 0);
        if (level == 0) {
            // Level 0 must leave the whole buffer as it was, chroma included.
            EXPECT_EQ(frame.pixels, original.pixels);
        } else {
            for (size_t j = 0; j < rects.size(); ++j) {
                const __tag_rect& r = rects[j];
                // A patch well inside the face, away from its border. The first face gives columns
                // 54 to 115 and rows 114 to 145.
                const __tag_rect cheek = {r.left + 24, r.top + 64, r.right - 24, r.top + 96};
                const double v = LumaVariance(frame.Y(), W, cheek);
                EXPECT_LT(v, LumaVariance(original.Y(), W, cheek)) << level;
                EXPECT_LT(v, previous[j]) << level;
                previous[j] = v;
            }
            // The background between and around the faces is untouched.
            for (int32_t y = 0; y < H; ++y) {
                // Columns 0 and 5 lie left of the first face, which starts at 30, 160 lies in the
                // gap between 140 and 180, and 314 lies right of the second face, which ends at
                // 290.
                for (int32_t x : {0, 5, 160, 314}) ASSERT_EQ(frame.Y()[y * W + x], original.Y()[y * W + x]) << x << "," << y;
            }
        }
        EXPECT_EQ(VNR_Release(ctx), 0);
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
