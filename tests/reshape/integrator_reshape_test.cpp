// The integrator's eye-enlargement and slender-face levels over the real reshaping component, with
// the face's outline given to the face reset (the sample photograph's hand-placed outline).
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "astronaut_outline.h"
#include "integrator_fixtures.h"
#include "vnr.h"
#ifdef PEXLIN_SAMPLE_PHOTO
#include "stb_image.h"
#include "yuv_image.h"
#endif

namespace {

// Swallows the component's messages during the tests; TearDown takes it out again.
void Quiet(const char*) {}

class IntegratorReshapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        VNR_SetPrintf(Quiet);
        ASSERT_NE(pool_.manager(), nullptr);
        init_ = integrator_test::ModelsInit(model_, model_);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
        const std::vector<int32_t> xy = reshape_demo::AstronautOutline();
        // The outline comes as a flat list of x, y pairs, so point n is made from entries 2n and
        // 2n + 1.
        for (int n = 0; n < reshape_demo::kOutlinePoints; ++n) points_[n] = {xy[2 * n], xy[2 * n + 1]};
    }
    void TearDown() override {
        // The context was created from pool_, so it is released here, while the pool member still
        // exists.
        EXPECT_EQ(VNR_Release(ctx_), 0);
        VNR_SetPrintf(nullptr);
    }

    // One preview frame with the given outline and levels, in place.
    void Process(__tag_VSVL_OFFSCREEN* frame, int32_t eye, int32_t slender, int32_t roll = 0) {
        VnrFaceList faces;
        memset(&faces, 0, sizeof(faces));
        faces.count = 1;
        faces.rect[0] = {reshape_demo::kFaceLeft, reshape_demo::kFaceTop, reshape_demo::kFaceRight,
                         reshape_demo::kFaceBottom};
        faces.roll[0] = roll;
        KeyPointList outline = {points_, reshape_demo::kOutlinePoints};
        // The order matters: the reset supplies the face and its outline for this frame, the
        // update then sets the levels, and only then does the processing run with both.
        VNR_ResetFaceInImage(ctx_, frame, &faces, &outline, nullptr, nullptr, VNR_RESET_FLAGS_PREVIEW);
        FaceParam on;
        memset(&on, 0, sizeof(on));
        // The status follows the level, so a level of 0 switches the effect off altogether.
        on.eyeEnlargeStatus = eye != 0 ? VNR_ENABLE_ALL : VNR_DISABLE_ALL;
        on.slenderFaceStatus = slender != 0 ? VNR_ENABLE_ALL : VNR_DISABLE_ALL;
        on.eyeEnlargeLevel = eye;
        on.slenderFaceLevel = slender;
        // A failed ASSERT in a helper leaves only the helper; the calling test carries on with its
        // comparisons.
        ASSERT_EQ(VNR_UpdateFaceInfo(ctx_, nullptr, nullptr, nullptr, &on, nullptr, nullptr), 0);
        // The same frame is source and destination, so callers must keep their own copy to compare
        // with.
        ASSERT_EQ(VNR_Process(ctx_, frame, nullptr, nullptr, frame, nullptr, nullptr), 0);
    }

    pexlin_test::ArenaPool pool_{32u << 20};
    uint8_t model_[64] = {};
    VnrInitData init_;
    VnrContext* ctx_ = nullptr;
    PexPoint points_[reshape_demo::kOutlinePoints];
};

// Luma samples changed inside and outside a box.
struct Changes {
    size_t inside = 0, outside = 0;
};

// Both buffers must have the same size and rows of exactly w bytes, because the position is
// recovered from the index: with w = 512, index 51400 is x = 200, y = 100. The box excludes its
// right and bottom edges.
Changes Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t w, const __tag_rect& box) {
    Changes c;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        const int32_t x = static_cast<int32_t>(i % w), y = static_cast<int32_t>(i / w);
        const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
        (in ? c.inside : c.outside) += 1;
    }
    return c;
}

// The working region of the slim warp reaches a little beyond the face box.
const __tag_rect kAroundFace = {140, 50, 320, 200};
// One box around both eyes, 90 x 35 samples.
const __tag_rect kEyes = {180, 85, 270, 120};

TEST_F(IntegratorReshapeTest, EyeAndSlenderLevelsChangeTheFaceOnly) {
    // Luma varies along and across the rows so that a shifted sample shows up as a change. Its
    // peak is 170 + 54 = 224, which fits a byte. Chroma is flat.
    integrator_test::I420Frame original(512, 512, [](int p, size_t i) {
        return p == 0 ? static_cast<uint8_t>((i % 512) / 3 + ((i / 512) % 7) * 9) : static_cast<uint8_t>(100 + p);
    });
    struct Case {
        const char* name;
        int32_t eye, slender;
        __tag_rect box;
        size_t least;  // the two eye rectangles hold about 600 samples
    } cases[] = {{"eye", 100, 0, kEyes, 300}, {"slender", 0, 100, kAroundFace, 1000},
                 {"both", 60, 60, kAroundFace, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Processing works in place, so each case starts from a fresh copy.
        integrator_test::I420Frame frame = original;
        Process(&frame.desc, c.eye, c.slender);
        const Changes ch = Compare(original.planes[0], frame.planes[0], 512, c.box);
        EXPECT_GT(ch.inside, c.least);
        EXPECT_EQ(ch.outside, 0u);
    }
    integrator_test::I420Frame untouched = original;
    Process(&untouched.desc, 0, 0);
    // With both levels at 0, all three planes must come back bit for bit, chroma included.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(untouched.planes[p], original.planes[p]);
}

#ifdef PEXLIN_SAMPLE_PHOTO
// Built only when the build defines the photograph's path, as the image loader is needed too.
TEST_F(IntegratorReshapeTest, LevelsVisiblyChangeTheSamplePhotograph) {
    int w = 0, h = 0, n = 0;
    uint8_t* rgb = stbi_load(PEXLIN_SAMPLE_PHOTO, &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    // The outline and the boxes are fixed pixel positions, valid only for a picture of this size.
    ASSERT_EQ(w, reshape_demo::kSampleWidth);
    ASSERT_EQ(h, reshape_demo::kSampleHeight);
    host::YuvImage photo;
    host::RgbToI420(rgb, w, h, &photo);
    stbi_image_free(rgb);
    for (auto levels : {std::pair<int32_t, int32_t>{100, 0}, {0, 100}}) {
        host::YuvImage out = photo;
        __tag_VSVL_OFFSCREEN d;
        memset(&d, 0, sizeof(d));
        // The planes carry no row padding, which Compare also relies on for the luma.
        d = {PX_FMT_I420, w, h, {out.y.data(), out.u.data(), out.v.data(), nullptr}, {w, w / 2, w / 2, 0}};
        Process(&d, levels.first, levels.second);
        const Changes ch = Compare(photo.y, out.y, w, levels.first != 0 ? kEyes : kAroundFace);
        // Hundreds of samples on the face change, many by 8 or more; nothing else changes.
        size_t visible = 0;
        // The bytes are widened to int before the subtraction, so the difference can be negative
        // and abs gives its true size.
        for (size_t i = 0; i < photo.y.size(); ++i) visible += std::abs(photo.y[i] - out.y[i]) >= 8;
        EXPECT_GT(ch.inside, levels.first != 0 ? 300u : 1000u) << levels.first << "/" << levels.second;
        EXPECT_GT(visible, 50u);
        EXPECT_EQ(ch.outside, 0u);
    }
}
#endif

}  // namespace
