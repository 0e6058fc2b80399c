// The outline library's interface before trained tables: without built-in tables no stage is built,
// and a search without a stage touches nothing.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "arena_pool.h"
#include "component_checks.h"
#include "kst.h"
#include "kst_model.h"

namespace {

struct Fixture {
    // pool must stay declared before mgr: members are initialised in declaration order, and mgr is
    // taken from pool.
    pexlin_test::ArenaPool pool{1 << 20};
    MMemMgr mgr = pool.manager();
    // The public create takes no size, so the block has the full KST_MODEL_DATA_SIZE bytes.
    std::vector<uint8_t> model = std::vector<uint8_t>(KST_MODEL_DATA_SIZE);
};

TEST(OutlineInterface, StagesCannotBeCreatedAndReleaseClearsHandles) {
    Fixture f;
    ASSERT_NE(f.mgr, nullptr);
    // GTEST_SKIP returns from the test, so with built-in tables none of the checks below run.
    if (kst::BuiltInTables() != nullptr) GTEST_SKIP() << "trained tables are built in";
    using Create = KST_HANDLE (*)(MMemMgr, const KST_MODEL_DATA*);
    using Release = void (*)(KST_HANDLE*, MMemMgr);
    const struct {
        Create create;
        Release release;
    } stages[] = {{kst_create_global, kst_release_global},
                  {kst_create_eye, kst_release_eye},
                  {kst_create_lefteye, kst_release_lefteye},
                  {kst_create_righteye, kst_release_righteye},
                  {kst_create_mouth, kst_release_mouth}};
    for (const auto& s : stages) {
        KST_HANDLE h = s.create(f.mgr, f.model.data());
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(s.create(nullptr, f.model.data()), nullptr);
        s.release(&h, f.mgr);  // null handle: ignored
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_TRUE(f.pool.AllGivenBack());
}

TEST(OutlineInterface, SearchesWithoutAStageTouchNothing) {
    Fixture f;
    ASSERT_NE(f.mgr, nullptr);

    // The image takes 64 x 32 = 2048 of the 4096 bytes; the rest is filled too, so a write just
    // past the image would show in the loop below.
    std::vector<uint8_t> pixels(4096, 0x33);
    KST_IMAGE work = {0x501, pixels.data(), 32, 32, 64};
    KST_ROTATION rotation;
    KST_CROP crop;
    // The 0x5A fill marks the output structures, so that a write by a search shows up as a changed
    // byte.
    memset(&rotation, 0x5A, sizeof(rotation));
    memset(&crop, 0x5A, sizeof(crop));
    KST_POINT points[KST_POINT_COUNT];
    memset(points, 0x5A, sizeof(points));
    KST_HANDLE h = nullptr;

    // The lambdas capture by reference, so all five calls work on the same null handle, image and
    // points, and the checks after the loop cover them together.
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } cases[] = {
        {"global", [&] { return kst_search_global(h, f.mgr, &work, 4, 4, 20, 20, points, nullptr, 1, 1); }},
        {"eye", [&] { return kst_search_eye(h, f.mgr, &work, 4, 4, 20, 20, points, nullptr, 1, 1); }},
        {"lefteye", [&] { return kst_search_lefteye(h, f.mgr, &work, 4, 4, 20, 20, points, nullptr, 1, 1); }},
        {"righteye", [&] { return kst_search_righteye(h, f.mgr, &work, 4, 4, 20, 20, points, nullptr, 1, 1); }},
        {"mouth",
         [&] { return kst_search_mouth(h, f.mgr, &work, 4, 4, 20, 20, points, nullptr, 1, 1, &rotation, &crop); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), KST_ERR_NULL) << c.name;
    }
    for (uint8_t b : pixels) {
        ASSERT_EQ(b, 0x33);
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(points);
    for (size_t i = 0; i < sizeof(points); ++i) {
        ASSERT_EQ(p[i], 0x5A);
    }
    // The expected value is four bytes of the fill read as one 32-bit integer.
    EXPECT_EQ(crop.workWidth, 0x5A5A5A5A);
    EXPECT_TRUE(f.pool.AllGivenBack());
}

TEST(OutlineInterface, VersionRecordIsStatic) {
    const KST_Version* v = KST_GetVersion();
    ASSERT_NE(v, nullptr);
    // The same address twice means that one record is shared, not a fresh one made per call.
    EXPECT_EQ(v, KST_GetVersion());
    EXPECT_TRUE(pexlin_test::HasVersion(*v, {1, 2, 0, 154, "Velmora_Kestrin_1.2.0.154", "05/28/2013"}));
    EXPECT_EQ(offsetof(KST_Version, version), 4 * sizeof(int32_t));  // read as text from word 4
    // The last byte of the array must be zero, which bounds any reading of notice as a string.
    EXPECT_EQ(v->notice[sizeof(v->notice) - 1], '\0');
}

}  // namespace
