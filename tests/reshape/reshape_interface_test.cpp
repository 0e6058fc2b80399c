// The reshaping library without its warps: no context is made and no pixel changes.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "arena_pool.h"
#include "component_checks.h"
#include "wdl.h"

namespace {

TEST(ReshapeInterface, CreatorsFailAndLeaveNoContext) {
    pexlin_test::ArenaPool pool(1 << 20);
    MMemMgr mgr = pool.manager();
    ASSERT_NE(mgr, nullptr);
    for (int32_t mode : {0, 1, 2, 5}) {
        WDL_CONTEXT* ctx = reinterpret_cast<WDL_CONTEXT*>(&mode);  // must be overwritten
        EXPECT_EQ(WDL_Init(mgr, mode, &ctx), WDL_ERR_UNSUPPORTED);
        EXPECT_EQ(ctx, nullptr);
    }
    WDL_CONTEXT* ctx = nullptr;
    EXPECT_EQ(WDL_InitTransform(mgr, &ctx), WDL_ERR_UNSUPPORTED);
    EXPECT_EQ(ctx, nullptr);
    // The out pointer is checked ahead of the mode: mode 1 with a null pointer gives
    // WDL_ERR_PARAM, while the same mode with a usable one gave WDL_ERR_UNSUPPORTED above.
    EXPECT_EQ(WDL_Init(mgr, 1, nullptr), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_InitTransform(mgr, nullptr), WDL_ERR_PARAM);
    // Releases accept null.
    EXPECT_EQ(WDL_UnInit(nullptr), WDL_ERR_PARAM);
    EXPECT_EQ(WDL_UninitTransform(nullptr), WDL_OK);
    EXPECT_EQ(WDL_UninitTransform(&ctx), WDL_OK);
    // A creator that failed after taking memory from this pool, without returning it, is caught
    // here.
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(ReshapeInterface, CallsOnAContextAnswerUnsupportedAndLeaveTheImage) {
    const int32_t w = 64, h = 48;
    // A 64 x 48 picture needs 3072 luma bytes and two chroma planes of 32 x 24 = 768 bytes, 4608
    // in all. The image below therefore starts its planes at 0, 3072 and 3072 * 5 / 4 = 3840.
    std::vector<uint8_t> pixels(w * h * 3 / 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 7);
    }
    const std::vector<uint8_t> original = pixels;
    __tag_VSVL_OFFSCREEN image = {0x601, w, h,
                                  {pixels.data(), pixels.data() + w * h, pixels.data() + w * h * 5 / 4, nullptr},
                                  {w, w / 2, w / 2, 0}};
    __tag_rect rect = {8, 8, 40, 40};
    int32_t orientation = 1;
    int32_t points[4 * 2] = {16, 20, 32, 20, 18, 34, 30, 34};
    const WDL_FACEINPUT faces = {&rect, &orientation, 1, points, 4};
    WDL_REGIONLIST* list = reinterpret_cast<WDL_REGIONLIST*>(&rect);  // must be cleared
    uint8_t fake[64] = {};
    WDL_CONTEXT* ctx = reinterpret_cast<WDL_CONTEXT*>(fake);  // never followed

    // The lambdas capture by reference, so the rows share one image, point array and list, and the
    // checks after the loop cover their combined effect. A null context is told apart from an
    // unsupported call by WDL_ERR_PARAM.
    const struct {
        const char* name;
        std::function<int32_t()> call;
        int32_t expected;
    } cases[] = {
        {"SetIntensity", [&] { return WDL_SetIntensity(ctx, 50); }, WDL_ERR_UNSUPPORTED},
        {"Transform in place", [&] { return WDL_Transform(ctx, &image, &faces, &image); }, WDL_ERR_UNSUPPORTED},
        {"Transform no dst", [&] { return WDL_Transform(ctx, &image, &faces, nullptr); }, WDL_ERR_UNSUPPORTED},
        {"DoTransform", [&] { return WDL_DoTransform(ctx, &image, nullptr, &rect); }, WDL_ERR_UNSUPPORTED},
        {"GetTransformRegion",
         [&] { return WDL_GetTransformRegion(ctx, &image, &rect, 1, points, 4, 2, 50, &list); }, WDL_ERR_UNSUPPORTED},
        {"UnInit", [&] { return WDL_UnInit(ctx); }, WDL_OK},
        {"SetIntensity null", [&] { return WDL_SetIntensity(nullptr, 50); }, WDL_ERR_PARAM},
        {"Transform null", [&] { return WDL_Transform(nullptr, &image, &faces, &image); }, WDL_ERR_PARAM},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
    }
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(pixels, original);
    // WDL_UnInit accepted this buffer as a context, so zeros here show that no call wrote through
    // the pointer.
    for (uint8_t b : fake) {
        ASSERT_EQ(b, 0);
    }
}

TEST(ReshapeInterface, VersionIsCopiedIntoTheCallersRecord) {
    COMPONENT_VERSION v;
    memset(&v, 0, sizeof(v));
    // The return value is the caller's own pointer, so a null record gives null back.
    EXPECT_EQ(WDL_GetVersion(&v), &v);
    EXPECT_TRUE(pexlin_test::HasVersion(v, {1, 1, 0, 18, "1.1.0.18", "05/28/2013"}));
    ASSERT_NE(v.notice, nullptr);
    EXPECT_GT(strlen(v.notice), 0u);
    EXPECT_EQ(WDL_GetVersion(nullptr), nullptr);
}

}  // namespace
