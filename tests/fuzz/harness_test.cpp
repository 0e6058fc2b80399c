// The fuzz targets' harness reaches the components: the photograph's face is found by still-image
// detection in each of the four orientations the feature target turns it to, where PhotoFace puts it.
#include <gtest/gtest.h>

#include "fuzz_support.h"
#include "px_engine.h"

namespace {

using pexlin_fuzz::Frame;
using pexlin_fuzz::PhotoFace;
using pexlin_fuzz::PhotoFrame;

bool Overlaps(const __tag_rect& a, const __tag_rect& b) {
    const int32_t cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
    return a.left < cx && cx < a.right && a.top < cy && cy < a.bottom;
}

TEST(FuzzHarness, StillDetectionFindsThePhotographsFaceInEachOrientation) {
    for (int32_t orientation = PX_ORIENT_UP; orientation <= PX_ORIENT_180; ++orientation) {
        SCOPED_TRACE(::testing::Message() << "orientation " << orientation);
        Frame frame;
        ASSERT_TRUE(PhotoFrame(&frame, orientation));
        __tag_rect rects[8];
        int32_t orientations[8];
        int32_t count = 0;
        ASSERT_EQ(PX_GetFacesRect(&frame.image, rects, orientations, &count), 0);
        bool found = false;
        for (int32_t i = 0; i < count; ++i) {
            found = found || (Overlaps(rects[i], PhotoFace(orientation)) && orientations[i] == orientation);
        }
        EXPECT_TRUE(found) << count << " faces, first " << rects[0].left << "," << rects[0].top << " "
                           << rects[0].right << "," << rects[0].bottom << " orientation " << orientations[0];
    }
}

}  // namespace
