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
    // Mode 8 on the pool: the points every other request must repeat.
    VMJB_POINT all[VMJB_MAX_POINTS];
    VMJB_FACEINPUT full = {100, 60, 200, 160, 1, all, 8};
    const int32_t fullRes = VMJB_FeatureDetect(mgr, &image, &full, nullptr, nullptr);
    static const int8_t kInternal[8][16] = {
        {0, 7, 8, 10, -1}, {0, 7, 8, 10, 15, -1}, {0, 7, 8, 10, 12, 13, 14, -1}, {0, 7, 8, 10, 12, 13, 14, 15, -1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, -1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    };
    if (eyeTable) {
        ASSERT_EQ(fullRes, VMJB_OK);
        // A flat grey box: no eye is found, the band fallback has nothing to split, and every point
        // stays in the upper middle of the box (the fine stage's cheeks and chin included).
        for (const VMJB_POINT& p : all) {
            EXPECT_GE(p.x, 100);
            EXPECT_LE(p.x, 200);
            EXPECT_GE(p.y, 60);
            EXPECT_LE(p.y, 110);
        }
    }
    for (int32_t mode = VMJB_MODE_MIN; mode <= VMJB_MODE_MAX; ++mode) {
        for (MMemMgr manager : {mgr, static_cast<MMemMgr>(nullptr)}) {
            VMJB_POINT points[VMJB_MAX_POINTS];
            memset(points, 0x5A, sizeof(points));
            VMJB_FACEINPUT request = {100, 60, 200, 160, 1, points, mode};
            const int32_t res = VMJB_FeatureDetect(manager, &image, &request, Count, &calls);
            if (eyeTable) {
                // Every mode writes its points as mode 8 places them, with the heap as with the pool.
                EXPECT_EQ(res, VMJB_OK) << "mode " << mode;
                for (int32_t i = 0; i < VMJB_MAX_POINTS; ++i) {
                    const int32_t k = kInternal[mode - 1][i];
                    if (k < 0) {
                        EXPECT_EQ(points[i].x, 0x5A5A5A5A) << "mode " << mode << " point " << i;
                        break;
                    }
                    EXPECT_EQ(points[i].x, all[k].x) << "mode " << mode << " point " << i;
                    EXPECT_EQ(points[i].y, all[k].y) << "mode " << mode << " point " << i;
                }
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
