// The feature-point library without its detectors: requests are refused and nothing is touched.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "pool_probe.h"
#include "vmjb.h"

namespace {

int32_t NeverCalled(int32_t, int32_t, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

TEST(FeaturesInterface, RefusesEveryRequestWithoutWritingOrAllocating) {
    std::vector<uint8_t> arena(1 << 20);
    MMemMgr mgr = MMemMgrCreate(arena.data(), static_cast<uint32_t>(arena.size()));
    ASSERT_NE(mgr, nullptr);
    const pexlin_test::PoolUsage before = pexlin_test::ProbePool(mgr);

    std::vector<uint8_t> luma(320 * 240, 128);
    const VMJB_IMAGE image = {320, 240, 0x601, 320, luma.data()};
    int calls = 0;
    for (int32_t mode = VMJB_MODE_MIN; mode <= VMJB_MODE_MAX; ++mode) {
        for (MMemMgr manager : {mgr, static_cast<MMemMgr>(nullptr)}) {
            VMJB_POINT points[VMJB_MAX_POINTS];
            memset(points, 0x5A, sizeof(points));
            VMJB_FACEINPUT request = {100, 60, 200, 160, 1, points, mode};
            EXPECT_EQ(VMJB_FeatureDetect(manager, &image, &request, NeverCalled, &calls), VMJB_ERR_INVALID)
                << "mode " << mode;
            for (const VMJB_POINT& p : points) {
                EXPECT_EQ(p.x, 0x5A5A5A5A);
                EXPECT_EQ(p.y, 0x5A5A5A5A);
            }
        }
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(pexlin_test::ProbePool(mgr), before);
    EXPECT_EQ(pexlin_test::ProbePool(mgr).usedBlocks, 0u);
    MMemMgrDestroy(mgr);
}

TEST(FeaturesInterface, VersionRecordIsStaticWithPaddedTexts) {
    const VMJB_Version* v = Velmora_Jorvath_GetVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, Velmora_Jorvath_GetVersion());
    EXPECT_EQ(v->codebase, 3);
    EXPECT_EQ(v->major, 0);
    EXPECT_EQ(v->minor, 3000);
    EXPECT_EQ(v->build, 65);
    EXPECT_STREQ(v->version, "3.0.3000.56");
    EXPECT_STREQ(v->date, "3/01/2013");
    for (size_t i = strlen(v->version); i < sizeof(v->version); ++i) {
        EXPECT_EQ(v->version[i], '\0');
    }
    EXPECT_GT(strlen(v->notice), 0u);
    for (size_t i = strlen(v->notice); i < sizeof(v->notice); ++i) {
        EXPECT_EQ(v->notice[i], '\0');
    }
}

}  // namespace
