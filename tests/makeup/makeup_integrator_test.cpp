// The integrator's still path over the real makeup component and the built-in makeup model, with
// the synthetic face's outline given to the face reset: iris colour and blush.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "makeup_test_support.h"
#include "pexlin_models.h"
#include "vnr.h"

namespace {

using makeup_test::kEyeX;
using makeup_test::kEyeY;
using makeup_test::kH;
using makeup_test::kIrisR;
using makeup_test::kW;

// Handed to VNR_SetPrintf so that the integrator's messages do not end up in the test output.
void Quiet(const char*) {}

// The synthetic face as a planar 4:2:0 frame.
struct Frame {
    // Owns all three planes, while desc holds raw pointers into it. A copied Frame would still
    // point at the source's bytes, so the tests construct a second Frame instead of copying one.
    std::vector<uint8_t> bytes;
    __tag_VSVL_OFFSCREEN desc;
    // One full luma plane and two chroma planes of a quarter each make 3 / 2 of the pixel count.
    Frame() : bytes(static_cast<size_t>(kW) * kH * 3 / 2) {
        uint8_t* y = bytes.data();
        uint8_t* u = y + kW * kH;
        uint8_t* v = u + kW * kH / 4;
        for (int32_t r = 0; r < kH; ++r) {
            for (int32_t c = 0; c < kW; ++c) {
                int32_t Y, U, V;
                makeup_test::FacePixel(c, r, true, &Y, &U, &V);
                y[r * kW + c] = static_cast<uint8_t>(Y);
                // The test holds only when row and column are both even, so each 2 x 2 block takes
                // its chroma from its top left pixel without averaging.
                if (((r | c) & 1) == 0) {
                    u[(r / 2) * (kW / 2) + c / 2] = static_cast<uint8_t>(U);
                    v[(r / 2) * (kW / 2) + c / 2] = static_cast<uint8_t>(V);
                }
            }
        }
        desc = {0x601, kW, kH, {y, u, v, nullptr}, {kW, kW / 2, kW / 2, 0}};
    }
    uint8_t luma(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * kW + x]; }
};

class MakeupIntegratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        VNR_SetPrintf(Quiet);
        size_t size = 0;
        const uint8_t* model = pexlin_model_find("makeup_model", &size);
        ASSERT_NE(model, nullptr);
        // Fields not set below stay zero or null. init_ and outline_ are members, so the pointers
        // passed to VNR_Create remain valid until the fixture is destroyed.
        memset(&init_, 0, sizeof(init_));
        init_.outlineModel = outline_;
        init_.outlineModelLength = sizeof(outline_);
        init_.makeupModel = model;
        init_.makeupModelLength = static_cast<int32_t>(size);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
    }
    void TearDown() override {
        // The context has to be released before the pool is checked, since its blocks come from
        // that pool.
        EXPECT_EQ(VNR_Release(ctx_), 0);
        VNR_SetPrintf(nullptr);
        EXPECT_TRUE(pool_.AllGivenBack());
    }

    // One still frame of the face with the given settings, in place.
    void Process(Frame* frame, const FaceParam& on) {
        VnrFaceList faces;
        memset(&faces, 0, sizeof(faces));
        faces.count = 1;
        faces.rect[0] = {60, 60, 260, 220};
        std::vector<VTS_POINT> points = makeup_test::FrontalOutline();
        KeyPointList outline = {points.data(), 95};
        // The order matters: the reset hands over the face rectangle and the 95 outline points,
        // the update sets the effects, and only then is the frame processed. points stays alive
        // until the function returns.
        VNR_ResetFaceInImage(ctx_, &frame->desc, &faces, &outline, nullptr, nullptr, VNR_RESET_FLAGS_STILL);
        ASSERT_EQ(VNR_UpdateFaceInfo(ctx_, nullptr, nullptr, nullptr, &on, nullptr, nullptr), 0);
        // Source and destination are the same descriptor, so the frame is painted in place. A
        // failed ASSERT leaves this helper only, and the calling test goes on.
        ASSERT_EQ(VNR_Process(ctx_, &frame->desc, nullptr, nullptr, &frame->desc, nullptr, nullptr), 0);
    }

    // Every effect status is set to disabled and the levels and colours are cleared. A test then
    // switches on the one effect it examines, so changed pixels can be put down to it.
    static FaceParam Off() {
        FaceParam p;
        memset(&p, 0, sizeof(p));
        p.deblemishStatus = p.teethWhiteStatus = p.skinSoftenStatus = p.skinBrightStatus = VNR_DISABLE_ALL;
        p.eyeColorStatus = p.blushStatus = p.eyeEnlargeStatus = p.slenderFaceStatus = VNR_DISABLE_ALL;
        return p;
    }

    // Declared before the other members, so it is constructed first and destroyed last.
    pexlin_test::ArenaPool pool_{32u << 20};
    uint8_t outline_[64] = {};
    VnrInitData init_;
    VnrContext* ctx_ = nullptr;
};

TEST_F(MakeupIntegratorTest, IrisColourChangesOnlyTheIrises) {
    Frame frame;
    // Process overwrites its frame, so an identical second one is kept for comparison.
    const Frame original;
    FaceParam on = Off();
    on.eyeColorStatus = VNR_ENABLE_ALL;
    on.eyeColorLevel = 80;
    on.eyeColor = 0xC08020;
    Process(&frame, on);
    int32_t near[2] = {0, 0}, elsewhere = 0;
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            if (frame.luma(x, y) == original.luma(x, y)) continue;
            bool found = false;
            for (int32_t e = 0; e < 2; ++e) {
                // The circle is 3 pixels wider than the iris, which tolerates small errors in
                // detection and a soft edge.
                const int32_t dx = x - kEyeX[e], dy = y - kEyeY, r = kIrisR + 3;
                if (dx * dx + dy * dy <= r * r) {
                    ++near[e];
                    found = true;
                }
            }
            elsewhere += found ? 0 : 1;
        }
    }
    EXPECT_GT(near[0], 40);
    EXPECT_GT(near[1], 40);
    EXPECT_EQ(elsewhere, 0);
    // Chroma changes only in the 4:2:0 blocks around the irises.
    const size_t chroma = static_cast<size_t>(kW) * kH / 4;
    // The loop runs through U and then V, which follow each other in memory. Taking i modulo the
    // plane size gives the same position for both, and doubling it gives the luma coordinates of
    // the block's top left pixel.
    for (size_t i = 0; i < 2 * chroma; ++i) {
        const size_t at = static_cast<size_t>(kW) * kH + i;
        if (frame.bytes[at] == original.bytes[at]) continue;
        const int32_t x = 2 * static_cast<int32_t>((i % chroma) % (kW / 2));
        const int32_t y = 2 * static_cast<int32_t>((i % chroma) / (kW / 2));
        const int32_t d0 = (x - kEyeX[0]) * (x - kEyeX[0]), d1 = (x - kEyeX[1]) * (x - kEyeX[1]);
        const int32_t dy = (y - kEyeY) * (y - kEyeY), r = (kIrisR + 3) * (kIrisR + 3);
        EXPECT_TRUE(d0 + dy <= r || d1 + dy <= r) << x << "," << y;
    }
}

// Counts changed luma pixels in each half of the frame. Both cheeks must be painted over similar
// areas, within a tenth of the left count, and the irises must stay as they were.
TEST_F(MakeupIntegratorTest, BlushPaintsBothCheeks) {
    Frame frame;
    const Frame original;
    FaceParam on = Off();
    on.blushStatus = VNR_ENABLE_ALL;
    // Levels and colours are lists with their own counts. One entry in each gives a single layer.
    on.blushLevels[0] = 64;
    on.blushLevelCount = 1;
    on.blushColors[0] = 0x5B3DFE;
    on.blushColorCount = 1;
    Process(&frame, on);
    int32_t left = 0, right = 0, eyes = 0;
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            if (frame.luma(x, y) == original.luma(x, y)) continue;
            (x < kW / 2 ? left : right) += 1;
            // Compare with the eye on the pixel's own side of the frame.
            const int32_t e = x < kW / 2 ? 0 : 1;
            const int32_t dx = x - kEyeX[e], dy = y - kEyeY;
            eyes += dx * dx + dy * dy <= kIrisR * kIrisR ? 1 : 0;
        }
    }
    EXPECT_GT(left, 500);
    EXPECT_GT(right, 500);
    EXPECT_NEAR(left, right, left / 10);
    EXPECT_EQ(eyes, 0);
}

}  // namespace
