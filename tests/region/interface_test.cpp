// The public interface: contexts, output ownership, argument checks and the version record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arena_pool.h"
#include "region_fixtures.h"

namespace {

// Drives the public calls with small images and judges them by status code and by the mask record
// they fill. Frame draws an ellipse to fit its rectangle and points faces at its own rect, so a
// test can edit f.rect or f.faces.count between calls and has to use the Frame in place. A context
// from VDK_Create is needed before the face calls, and VDK_Release ends its use. The context also
// fixes who owns the output: once a call has found no data in the mask, the component goes on
// allocating.
struct Frame {
    VDK_IMAGE im;
    __tag_rect rect;
    VDK_FACEINFO faces;
    Frame(int32_t w, int32_t h, __tag_rect r) : im(region_test::EllipseFrame(w, h, (r.left + r.right) / 2, (r.top + r.bottom) / 2,
                                                                        (r.right - r.left) / 2, (r.bottom - r.top) / 2)),
                                                rect(r), faces{&rect, nullptr, nullptr, 1} {}
    ~Frame() { vfvideomskd_ImgRelease(nullptr, &im); }
};

TEST(RegionInterface, CreateReleaseAndVersion) {
    pexlin_test::ArenaPool pool(1 << 16);
    VDK_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VDK_Create(pool.manager(), &ctx), 0);
    ASSERT_NE(ctx, nullptr);
    VDK_Release(ctx);
    VDK_Release(nullptr);
    EXPECT_TRUE(pool.AllGivenBack());
    pexlin_test::ArenaPool tiny(64);
    EXPECT_EQ(VDK_Create(tiny.manager(), &ctx), VDK_ERR_CREATE);
    // ctx still held the address of the released context before this call, so null here shows that
    // a failed create overwrites the pointer.
    EXPECT_EQ(ctx, nullptr);
    EXPECT_TRUE(tiny.AllGivenBack());
    const COMPONENT_VERSION* v = VDK_GetVersion();
    EXPECT_EQ(v->codebase, 1);
    EXPECT_EQ(v->build, 35);
    EXPECT_STREQ(v->version, "Velmora_Dravik_1.0.0.35");
    EXPECT_STREQ(v->date, "5/24/2013");
    // The setter returns the value it was given and keeps it in the global isforeground, outside
    // any context.
    EXPECT_EQ(vfvideomskd_Set_Foreground(3), 3);
    EXPECT_EQ(isforeground, 3);
}

TEST(RegionInterface, ArgumentChecks) {
    VDK_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VDK_Create(nullptr, &ctx), 0);
    Frame f(120, 100, {40, 30, 80, 80});
    VDK_MASK out{};
    EXPECT_EQ(VDK_Image_Dravik(ctx, &f.im, nullptr, &out), VDK_ERR_NULL);
    EXPECT_EQ(VDK_Video_Dravik(ctx, &f.im, &f.faces, nullptr), VDK_ERR_NULL);
    EXPECT_EQ(VDK_Video_Dravik(nullptr, &f.im, &f.faces, &out), VDK_ERR_NULL);
    f.faces.count = 0;
    EXPECT_EQ(VDK_Image_Dravik(ctx, &f.im, &f.faces, &out), VDK_ERR_NO_FACE);
    EXPECT_EQ(VDK_Video_Dravik(ctx, &f.im, &f.faces, &out), VDK_ERR_NO_FACE);
    // Only one rectangle stands behind faces, so the count has to be refused before the array is
    // walked.
    f.faces.count = 21;
    EXPECT_EQ(VDK_Video_Dravik(ctx, &f.im, &f.faces, &out), VDK_ERR_TOO_MANY_FACES);
    f.faces.count = 1;
    f.im.format = 17;
    EXPECT_EQ(VDK_Video_Dravik(ctx, &f.im, &f.faces, &out), VDK_ERR_FORMAT);
    f.im.format = VDK_FMT_YUV;  // crops are not made from packed Y, U, V
    EXPECT_EQ(VDK_Image_Dravik(ctx, &f.im, &f.faces, &out), VDK_ERR_FORMAT);
    f.im.format = VDK_FMT_BGR888;
    // Left and right are both 40: the width is 0 although the height is 50.
    const __tag_rect thin = {40, 30, 40, 80};
    f.rect = thin;
    EXPECT_EQ(VDK_Image_Dravik(ctx, &f.im, &f.faces, &out), VDK_ERR_FACE_SIZE);
    VDK_Release(ctx);
}

TEST(RegionInterface, CallerMaskMustMatchTheImage) {
    VDK_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VDK_Create(nullptr, &ctx), 0);
    VDK_IMAGE im{};
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &im, VDK_FMT_BGR888, 640, 480), 0);
    __tag_rect r = {0, 0, 0, 0};  // no face size: the mask checks come first
    VDK_FACEINFO faces = {&r, nullptr, nullptr, 1};
    std::vector<uint8_t> buf(700 * 500);
    // VDK_ERR_FACE_SIZE here means that the mask passed and the call got as far as the empty face.
    // The integer quotients of the 640x480 image by the mask must agree and not be 0: 320x200
    // gives 2 and 480 / 200 = 2, while 320x160 gives 2 and 3. A width of 321 gives 1 and 1 but
    // needs its pitch rounded up to a multiple of 4, so 324 passes and 321 does not.
    struct Case {
        int32_t w, h, pitch, status;
    } cases[] = {{320, 240, 320, VDK_ERR_FACE_SIZE}, {320, 200, 320, VDK_ERR_FACE_SIZE}, {320, 160, 320, VDK_ERR_MASK},
                 {321, 300, 321, VDK_ERR_MASK}, {321, 300, 324, VDK_ERR_FACE_SIZE}, {0, 240, 4, VDK_ERR_MASK},
                 // larger than the image: both quotients are 0
                 {700, 500, 700, VDK_ERR_MASK}, {644, 480, 644, VDK_ERR_MASK}, {640, 481, 640, VDK_ERR_MASK},
                 {640, 480, 640, VDK_ERR_FACE_SIZE}};
    for (const Case& c : cases) {
        VDK_MASK m = {buf.data(), c.pitch, c.w, c.h};
        EXPECT_EQ(VDK_Image_Dravik(ctx, &im, &faces, &m), c.status) << c.w << "x" << c.h << " pitch " << c.pitch;
    }
    // The still path checks every call; so does the video path once the caller owns the mask.
    VDK_MASK good = {buf.data(), 320, 320, 240};
    EXPECT_EQ(VDK_Video_Dravik(ctx, &im, &faces, &good), VDK_ERR_FACE_SIZE);
    VDK_MASK bad = {buf.data(), 320, 320, 160};
    EXPECT_EQ(VDK_Video_Dravik(ctx, &im, &faces, &bad), VDK_ERR_MASK);
    vfvideomskd_ImgRelease(nullptr, &im);
    VDK_Release(ctx);
}

TEST(RegionInterface, ComponentAllocatedOutput) {
    pexlin_test::ArenaPool pool(64 << 20);
    VDK_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VDK_Create(pool.manager(), &ctx), 0);
    Frame f(280, 210, {100, 60, 240, 190});  // 140 wide: s = 2
    VDK_MASK out{};
    ASSERT_EQ(VDK_Video_Dravik(ctx, &f.im, &f.faces, &out), 0);
    // Both image sides are divided by s: 280 / 2 = 140 and 210 / 2 = 105. 140 is already a
    // multiple of 4, so the pitch equals the width.
    EXPECT_EQ(out.width, 140);
    EXPECT_EQ(out.height, 105);
    EXPECT_EQ(out.pitch, 140);
    uint8_t* first = out.data;
    // A caller buffer on a later call is ignored: the component keeps allocating.
    std::vector<uint8_t> mine(140 * 105);
    VDK_MASK second = {mine.data(), 140, 140, 105};
    ASSERT_EQ(VDK_Video_Dravik(ctx, &f.im, &f.faces, &second), 0);
    EXPECT_NE(second.data, mine.data());
    (void)first;
    // No positive width: the image's own size.
    __tag_rect none = {50, 50, 50, 60};
    VDK_FACEINFO empty = {&none, nullptr, nullptr, 1};
    VDK_MASK still{};
    VDK_CONTEXT* ctx2 = nullptr;
    ASSERT_EQ(VDK_Create(pool.manager(), &ctx2), 0);
    // The output is sized and recorded before the face is refused, so still is filled in although
    // the call fails.
    EXPECT_EQ(VDK_Image_Dravik(ctx2, &f.im, &empty, &still), VDK_ERR_FACE_SIZE);
    EXPECT_EQ(still.width, 280);
    EXPECT_EQ(still.height, 210);
    // The test frees none of the component's masks itself; releasing the contexts has to return
    // them to the pool, and their data pointers are dead from then on.
    VDK_Release(ctx2);
    VDK_Release(ctx);
    EXPECT_TRUE(pool.AllGivenBack());
}

// A failed allocation of the output must not leave the buffer it replaced in the caller's record.
TEST(RegionInterface, FailedOutputAllocationClearsTheRecord) {
    pexlin_test::ArenaPool pool(1 << 20);
    VDK_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VDK_Create(pool.manager(), &ctx), 0);
    __tag_rect none = {50, 50, 50, 60};  // no face size: the call ends after the output is made
    VDK_FACEINFO faces = {&none, nullptr, nullptr, 1};
    VDK_IMAGE small{}, large{};
    // Both images come from the null manager, so the pool serves only the context and its outputs.
    // The small mask takes 280 * 210 = 58,800 bytes of the 1,048,576.
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &small, VDK_FMT_BGR888, 280, 210), 0);
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &large, VDK_FMT_BGR888, 1200, 1000), 0);
    VDK_MASK out{};
    ASSERT_EQ(VDK_Video_Dravik(ctx, &small, &faces, &out), VDK_ERR_FACE_SIZE);
    ASSERT_NE(out.data, nullptr);
    EXPECT_EQ(VDK_Video_Dravik(ctx, &large, &faces, &out), VDK_ERR_NOMEM);  // 1.2 MB does not fit
    EXPECT_EQ(out.data, nullptr);
    // The context stays usable.
    EXPECT_EQ(VDK_Video_Dravik(ctx, &small, &faces, &out), VDK_ERR_FACE_SIZE);
    EXPECT_NE(out.data, nullptr);
    vfvideomskd_ImgRelease(nullptr, &small);
    vfvideomskd_ImgRelease(nullptr, &large);
    VDK_Release(ctx);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
