// The skin-retouch library without its effects: no context is made and no pixel changes.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "arena_pool.h"
#include "component_checks.h"
#include "vql.h"

namespace {

TEST(SkinInterface, InitHandsOutNoContextAndTakesNoMemory) {
    pexlin_test::ArenaPool pool(1 << 20);
    MMemMgr mgr = pool.manager();
    ASSERT_NE(mgr, nullptr);
    const int32_t flagSets[] = {0, VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO,
                                VQL_FLAG_REGION_MASK | VQL_FLAG_IMAGE_SKIN_COLOUR};
    for (int32_t flags : flagSets) {
        VQL_CONTEXT* ctx = reinterpret_cast<VQL_CONTEXT*>(&flags);  // must be overwritten
        EXPECT_EQ(VQL_Init(mgr, flags, &ctx), VQL_ERR_NOMEM);
        EXPECT_EQ(ctx, nullptr);
        VQL_UnInit(ctx);
    }
    EXPECT_EQ(VQL_Init(mgr, 0, nullptr), VQL_ERR_NOMEM);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(SkinInterface, EveryEffectAnswersUnsupportedAndLeavesTheImage) {
    const int32_t w = 64, h = 48;
    std::vector<uint8_t> pixels(w * h * 3 / 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 13);
    }
    const std::vector<uint8_t> original = pixels;
    VQL_IMAGE image = {};
    image.width = w;
    image.height = h;
    image.format = VQL_FMT_I420;
    image.pitch[0] = w;
    image.pitch[1] = image.pitch[2] = w / 2;
    image.plane[0] = pixels.data();
    image.plane[1] = pixels.data() + w * h;
    image.plane[2] = pixels.data() + w * h * 5 / 4;
    __tag_rect rect = {8, 8, 40, 40};
    int32_t angle = 0;
    int32_t pts[8] = {16, 20, 32, 20, 18, 34, 30, 34};
    VQL_POINTSET set = {pts, 4};
    const VQL_FACEINFO faces = {&rect, &angle, &set, 1, 0};
    VQL_IMAGE mask;
    memset(&mask, 0x5A, sizeof(mask));
    uint8_t fake[64] = {};
    VQL_CONTEXT* ctx = reinterpret_cast<VQL_CONTEXT*>(fake);  // never followed

    const struct {
        const char* name;
        std::function<int32_t()> call;
    } cases[] = {
        {"ResetFacesInImage", [&] { return VQL_ResetFacesInImage(ctx, &image, &faces); }},
        {"SkinMaskSet", [&] { return VQL_SkinMaskSet(ctx, &image); }},
        {"SkinMaskDetect", [&] { return VQL_SkinMaskDetect(ctx, nullptr, nullptr, &mask); }},
        {"SetTeethWhiteningLevel", [&] { return VQL_SetTeethWhiteningLevel(ctx, 50); }},
        {"Teeth_Whitening", [&] { return VQL_Teeth_Whitening(ctx, &image, &image, 0); }},
        {"SetSkinComplexionLevel", [&] { return VQL_SetSkinComplexionLevel(ctx, 30, -1); }},
        {"SetSkinComplexionColor", [&] { return VQL_SetSkinComplexionColor(ctx, 0xABD7EF); }},
        {"SkinComplexion", [&] { return VQL_SkinComplexion(ctx, &image, &image, 0); }},
        {"SetSoftenLevel", [&] { return VQL_SetSoftenLevel(ctx, 50); }},
        {"SetSoftenModel", [&] { return VQL_SetSoftenModel(ctx, VQL_SOFTEN_MODEL_DEFAULT); }},
        {"SkinSoften", [&] { return VQL_SkinSoften(ctx, &image, &image, 0); }},
        {"Deblemish", [&] { return VQL_Deblemish(ctx, &image, &image, 0, 0); }},
        {"SetPixel", [&] { return VQL_SetPixel(&image, 1, 1, 0xFFFFFF); }},
        {"Cpy", [&] { return VQL_Cpy(&image, &image); }},
        {"ImgFmtTrans", [&] { return VQL_ImgFmtTrans(&image, &image); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), VQL_ERR_FORMAT) << c.name;
    }
    EXPECT_EQ(pixels, original);
    EXPECT_EQ(mask.buffer.data, nullptr);  // no stale mask buffer handed out
    EXPECT_EQ(mask.width, 0);
    VQL_IMAGE interior;
    EXPECT_EQ(VQL_TransToInteriorImgFmt(&interior, &image), nullptr);
    EXPECT_EQ(VQL_ImgOffSet(&image, 2, 2).plane[0], nullptr);
    for (uint8_t b : fake) {
        ASSERT_EQ(b, 0);
    }
}

TEST(SkinInterface, ImageCreateAllocatesNothing) {
    pexlin_test::ArenaPool pool(1 << 16);
    MMemMgr mgr = pool.manager();
    ASSERT_NE(mgr, nullptr);
    VQL_IMAGE img = {};
    EXPECT_EQ(VQL_ImgCreate(mgr, &img, 32, 32, VQL_FMT_GREY), VQL_ERR_FORMAT);
    EXPECT_EQ(img.plane[0], nullptr);
    EXPECT_EQ(VQL_ImgRelease(mgr, &img), VQL_ERR_FORMAT);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(SkinInterface, VersionRecordsAreStatic) {
    const COMPONENT_VERSION* v = VQL_GetQuillonVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, VQL_GetQuillonVersion());
    EXPECT_TRUE(pexlin_test::HasVersion(*v, {3, 1, 0, 4611, "Velmora_Quillon_3.1.0.4611", "06/28/2013"}));
    ASSERT_NE(v->notice, nullptr);
    EXPECT_EQ(strlen(v->notice), 48u);
    const COMPONENT_VERSION* m = VQL_GetSkinMaskVersion();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->build, 35);
    EXPECT_STREQ(m->version, "Velmora_Dravik_1.0.0.35");
    ASSERT_NE(m->date, nullptr);
    ASSERT_NE(m->notice, nullptr);
    EXPECT_GT(strlen(m->notice), 0u);
}

}  // namespace
