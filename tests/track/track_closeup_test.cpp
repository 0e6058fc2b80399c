// Close-up faces through the tracker with its built-in tables: the sample photograph cut down to the
// astronaut's face and enlarged until the face fills most of the frame's shorter side, fed as a run
// of planar 4:2:0 preview frames. Such faces are found only at the two largest scales of a
// whole-frame search.
#include <gtest/gtest.h>

#include <vector>

#include "pan_video.h"
#include "pexlin_types.h"
#include "rgb_file.h"
#include "track_fixture.h"
#include "vft.h"
#include "yuv_image.h"
#include "yuv_offscreen.h"

#ifndef PEXLIN_SAMPLE_PHOTO
#error "PEXLIN_SAMPLE_PHOTO names the sample photograph"
#endif

namespace {

const host::RgbImage& Astronaut() {
    static host::RgbImage photo;
    if (photo.width == 0) {
        host::LoadRgb(PEXLIN_SAMPLE_PHOTO, &photo);
    }
    return photo;
}

// The astronaut's face in the photograph: eyes near (203, 100) and (250, 101), mouth near (224, 141).
constexpr double kFaceX = 227, kFaceY = 114;
constexpr int kFrames = 8;

struct CloseUp {
    int width, height; // frame
    double view;       // photograph rows the frame shows (the eyes-to-mouth face is about 58 of them)
};

TEST(CloseUpFaces, AreTrackedInEveryFrameWithABoxRoundTheFace) {
    if (!track_fixture::AllBuiltinTablesPresent()) {
        GTEST_SKIP() << "a built-in sparse table is absent (not trained yet): the tracker cannot start";
    }
    const host::RgbImage& photo = Astronaut();
    ASSERT_GT(photo.width, 0) << "cannot read " << PEXLIN_SAMPLE_PHOTO;
    const CloseUp cases[] = {{320, 240, 70}, {320, 240, 62}, {640, 480, 66}, {1280, 720, 70},
                             {1280, 720, 62}, {480, 640, 90}};
    for (const CloseUp& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << " x " << k.height << ", " << k.view << " rows");
        const double viewWidth = k.view * k.width / k.height;
        const host::PanWindow window = {kFaceX - viewWidth / 2, kFaceY - k.view / 2, viewWidth, k.view};
        host::YuvImage frame;
        frame.Allocate(k.width, k.height);
        host::RenderWindow(photo.pixels.data(), photo.width, photo.height, window, &frame);
        __tag_VSVL_OFFSCREEN d = host::I420Record(frame);
        const int shorter = k.width < k.height ? k.width : k.height;

        // As the preview driver runs it: all four orientations, scale 16, five faces, largest first.
        pexlin_test::ArenaPool pool(24u << 20);
        VFT_FACERES result = {};
        VFT_ENGINE engine = nullptr;
        ASSERT_EQ(VFT_InitialFaceEngine(pool.manager(), &d, &result, &engine, 7, 16, 5), VFT_OK);
        ASSERT_EQ(VFT_SetFaceOutPriority(engine, 2), VFT_OK);
        for (int f = 0; f < kFrames; ++f) {
            ASSERT_EQ(VFT_FaceFeatureDetect(pool.manager(), engine, &d, &result, 0, nullptr, 0, nullptr, 0), 0)
                << "frame " << f;
            // The face's centre is the frame's; its box is most of the shorter side.
            bool held = false;
            for (int32_t i = 0; i < result.count; ++i) {
                const __tag_rect& r = result.rects[i];
                const int side = r.right - r.left + 1;
                held = held || (r.left < k.width / 2 && k.width / 2 < r.right && r.top < k.height / 2 &&
                                k.height / 2 < r.bottom && 10 * side >= 7 * shorter);
            }
            EXPECT_TRUE(held) << "frame " << f << ": " << result.count << " boxes";
        }
        VFT_UninitialFaceEngine(pool.manager(), &engine, &result.rects);
        EXPECT_TRUE(pool.AllGivenBack());
    }
}

} // namespace
