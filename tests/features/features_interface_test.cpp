// The feature-point library's requests over the built-in tables: without the eye table every request
// reports the eye model it cannot load and writes no point; with it, requests answer a status. Either
// way all memory is given back.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "component_checks.h"
#include "pexlin_models.h"
#include "vmjb.h"

namespace {

int32_t Count(int32_t, int32_t, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

TEST(FeaturesInterface, RequestsOverTheBuiltInTables) {
    const bool eyeTable = pexlin_model_find("cascade_open_eye_jorvath", nullptr) != nullptr;
    pexlin_test::ArenaPool pool(1 << 20);
    MMemMgr mgr = pool.manager();
    ASSERT_NE(mgr, nullptr);

    std::vector<uint8_t> luma(320 * 240, 128);
    const VMJB_IMAGE image = {320, 240, 0x601, 320, luma.data()};
    int calls = 0;
    for (int32_t mode = VMJB_MODE_MIN; mode <= VMJB_MODE_MAX; ++mode) {
        for (MMemMgr manager : {mgr, static_cast<MMemMgr>(nullptr)}) {
            VMJB_POINT points[VMJB_MAX_POINTS];
            memset(points, 0x5A, sizeof(points));
            VMJB_FACEINPUT request = {100, 60, 200, 160, 1, points, mode};
            const int32_t res = VMJB_FeatureDetect(manager, &image, &request, Count, &calls);
            if (eyeTable) {
                EXPECT_GE(res, 0) << "mode " << mode;
                continue;
            }
            EXPECT_EQ(res, VMJB_ERR_INVALID) << "mode " << mode;
            for (const VMJB_POINT& p : points) {
                EXPECT_EQ(p.x, 0x5A5A5A5A);
                EXPECT_EQ(p.y, 0x5A5A5A5A);
            }
        }
    }
    if (!eyeTable) {
        EXPECT_EQ(calls, 2 * 2 * (VMJB_MODE_MAX - VMJB_MODE_MIN + 1)) << "the first report and the final one";
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeaturesInterface, VersionRecordIsStaticWithPaddedTexts) {
    const VMJB_Version* v = Velmora_Jorvath_GetVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, Velmora_Jorvath_GetVersion());
    EXPECT_TRUE(pexlin_test::HasVersion(*v, {3, 0, 3000, 65, "3.0.3000.56", "3/01/2013"}));
    EXPECT_TRUE(pexlin_test::ZeroPadded(v->version));
    EXPECT_GT(strlen(v->notice), 0u);
    EXPECT_TRUE(pexlin_test::ZeroPadded(v->notice));
}

}  // namespace
