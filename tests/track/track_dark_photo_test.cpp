// A dark face on a real photograph through the tracker with its built-in tables: a HELEN face at a
// quarter of its brightness, on a grey backdrop that keeps the frame itself out of dark mode, moving
// 6 pixels a frame across a planar 4:2:0 preview frame. Once found, the face is followed by colour
// over the log image of its dark windows between full searches, and its box stays on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pexlin_types.h"
#include "track_engine.h"
#include "rgb_file.h"
#include "track_fixture.h"
#include "vft.h"
#include "yuv_image.h"
#include "yuv_offscreen.h"

#ifndef PEXLIN_SHARED_DATA_DIR
#error "PEXLIN_SHARED_DATA_DIR names the folder of shared photograph sets"
#endif

namespace {

constexpr int kWidth = 640, kHeight = 360;
constexpr int kStep = 6;    // pixels a frame
constexpr int kFrames = 24;
constexpr uint8_t kBackdrop = 96;
// HELEN 100040721_1: pupils near (200, 165) and (254, 163), mouth corners near (199, 226) and (249, 230).
constexpr int kFaceX = 226, kFaceY = 195;

// The photograph at a quarter of its brightness with its face centre at (cx, cy) of the frame.
void Compose(const host::RgbImage& photo, int cx, int cy, host::YuvImage* out) {
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3, kBackdrop);
    const int ox = cx - kFaceX, oy = cy - kFaceY;
    for (int y = 0; y < kHeight; ++y) {
        const int py = y - oy;
        if (py < 0 || py >= photo.height) {
            continue;
        }
        for (int x = 0; x < kWidth; ++x) {
            const int px = x - ox;
            if (px < 0 || px >= photo.width) {
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                rgb[(static_cast<size_t>(y) * kWidth + x) * 3 + k] =
                    static_cast<uint8_t>(photo.pixels[(static_cast<size_t>(py) * photo.width + px) * 3 + k] / 4);
            }
        }
    }
    host::RgbToI420(rgb.data(), kWidth, kHeight, out);
}

TEST(DarkPhotoFace, BoxFollowsAFaceAtAQuarterOfItsBrightness) {
    if (!track_fixture::AllBuiltinTablesPresent()) {
        GTEST_SKIP() << "a built-in sparse table is absent (not trained yet): the tracker cannot start";
    }
    const std::string path = std::string(PEXLIN_SHARED_DATA_DIR) + "/faces/helen/100040721_1.jpg";
    host::RgbImage photo;
    if (!host::LoadRgb(path, &photo)) {
        GTEST_SKIP() << "cannot read " << path << " (shared data not present)";
    }
    pexlin_test::ArenaPool pool(24u << 20);
    host::YuvImage frame;
    frame.Allocate(kWidth, kHeight);
    Compose(photo, 120, 180, &frame);
    __tag_VSVL_OFFSCREEN d = host::I420Record(frame);
    VFT_FACERES result = {};
    VFT_ENGINE engine = nullptr;
    ASSERT_EQ(VFT_InitialFaceEngine(pool.manager(), &d, &result, &engine, 7, 16, 5), VFT_OK);
    ASSERT_EQ(VFT_SetFaceOutPriority(engine, 2), VFT_OK);
    // Tracking frames follow the face by colour only, ten of them between full searches.
    ASSERT_EQ(VFT_TrackingFaceLevel(engine, 0), VFT_OK);
    ASSERT_EQ(VFT_SetTrackingFrameNumber(engine, 10), VFT_OK);
    pexlin_track::TrackState* state = pexlin_track::Parts(engine)->state;
    for (int f = 0; f < kFrames; ++f) {
        const int cx = 120 + kStep * f, cy = 180;
        Compose(photo, cx, cy, &frame);
        ASSERT_EQ(VFT_FaceFeatureDetect(pool.manager(), engine, &d, &result, 0, nullptr, 0, nullptr, 0), 0) << f;
        ASSERT_EQ(result.count, 1) << "frame " << f;
        ASSERT_EQ(state->count, 1) << "frame " << f;
        const __tag_rect& r = result.rects[0];
        SCOPED_TRACE(testing::Message() << "frame " << f << ": face at " << cx << ", box [" << r.left << ","
                                        << r.top << "," << r.right << "," << r.bottom << "]");
        // A dark face: its colour model counts the log image of its windows.
        EXPECT_EQ(state->histFlags[0] & 1, 1);
        // The track is on the face (within a few pixels of the detector's own place for it), and the
        // delivered box with it, behind by the smoothing's lag at most.
        const int32_t* m = state->measured;
        EXPECT_NEAR((m[0] + m[2] + 1) / 2, cx, 12);
        EXPECT_NEAR((m[1] + m[3] + 1) / 2, cy, 12);
        EXPECT_NEAR((r.left + r.right + 1) / 2, cx, 20);
        EXPECT_NEAR((r.top + r.bottom + 1) / 2, cy, 12);
        EXPECT_NEAR(r.right - r.left + 1, 116, 12);
    }
    // Most frames followed the face by colour alone.
    EXPECT_GT(state->colourFollow[0], 5);
    VFT_UninitialFaceEngine(pool.manager(), &engine, &result.rects);
    EXPECT_TRUE(pool.AllGivenBack());
}

} // namespace
