/*
 * Checks how a VNR context is created and released, and tries out the print callback, the version
 * getters and the small memory wrappers. The lifecycle tests build a pool, let VNR_Create fill a
 * context from it, look at the context's fields or at the captured lines, and then call
 * VNR_Release and ask the pool whether its blocks came back. The fixture clears the recorded
 * component calls before a test and expects no live component object after it, so a test that
 * makes a context must also release it.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "call_log.h"
#include "component_checks.h"
#include "integrator_fixtures.h"
#include "test_support.h"
#include "vnr.h"
#include "vnr_context.h"

namespace {

// The init record and the context made from it hold the addresses of these two arrays, not their
// bytes, so static storage keeps them valid for as long as any test's context lives.
const uint8_t kOutlineModel[16] = {1, 2, 3};
const uint8_t kMakeupModel[16] = {4, 5, 6};

VnrInitData SomeInit() { return integrator_test::ModelsInit(kOutlineModel, kMakeupModel); }

class ContextTest : public ::testing::Test {
protected:
    void SetUp() override { fakes::Reset(); }
    void TearDown() override { EXPECT_EQ(fakes::LiveObjects(), 0); }
};

TEST_F(ContextTest, CreatePrintsItsBannerThenTheVersionsInOrder) {
    fakes::PrintCapture print;
    fakes::Pool pool(1 << 20);
    VnrInitData init = SomeInit();
    VnrContext* ctx = nullptr;
    ASSERT_EQ(VNR_Create(pool.manager(), &init, &ctx), 0);
    ASSERT_NE(ctx, nullptr);
    // The captured list is compared as a whole, so an extra, missing or reordered line fails the
    // test, not just a changed text.
    const std::vector<std::string> expected = {
        "\n=============VNR_Create============\n",
        "Nivaro - Velmora_Nivaro_2.2.0.3605\n",
        "fake-outline-1.0\n",
        "fake-quillon-1.0\n",
        "Tessaly - fake-tessaly-1.0\n",
        "Wendrel - fake-wendrel-1.0\n",
    };
    EXPECT_EQ(print.Lines(), expected);
    print.Clear();
    EXPECT_EQ(VNR_Release(ctx), 0);
    EXPECT_EQ(print.Lines(), std::vector<std::string>{"\n=============VNR_Release============\n"});
}

TEST_F(ContextTest, ReleaseOfNullPrintsItsBannerAndAnswersZero) {
    fakes::PrintCapture print;
    EXPECT_EQ(VNR_Release(nullptr), 0);
    EXPECT_EQ(print.Lines(), std::vector<std::string>{"\n=============VNR_Release============\n"});
}

TEST_F(ContextTest, CreateRefusesANullOutput) {
    fakes::Pool pool(1 << 20);
    EXPECT_EQ(VNR_Create(pool.manager(), nullptr, nullptr), VNR_ERR_INVALID_ARG);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST_F(ContextTest, CreateStartsEmptyWithTheInitRecordCopied) {
    fakes::Pool pool(1 << 20);
    VnrInitData init = SomeInit();
    // Pointing the field at the record itself gives it a value that is known and not null, so the
    // check below can tell a carried-over field from a zeroed one.
    init.reserved = &init;
    VnrContext* ctx = nullptr;
    ASSERT_EQ(VNR_Create(pool.manager(), &init, &ctx), 0);
    EXPECT_EQ(ctx->manager, pool.manager());
    EXPECT_EQ(ctx->init.outlineModel, kOutlineModel);
    EXPECT_EQ(ctx->init.makeupModelLength, static_cast<int32_t>(sizeof(kMakeupModel)));
    EXPECT_EQ(ctx->init.reserved, &init);
    EXPECT_EQ(ctx->faceCount, 0);
    EXPECT_EQ(ctx->settings.skinSoftenStatus, 0u);
    EXPECT_EQ(ctx->keyPoints.startFace, 0);
    ASSERT_NE(ctx->keyPoints.records, nullptr);
    ASSERT_NE(ctx->keyPoints.irises, nullptr);
    for (int f = 0; f < VNR_MAX_FACES; ++f) {
        EXPECT_EQ(ctx->keyPoints.records[f].lists[0].points, nullptr);
        EXPECT_EQ(ctx->skinContexts[f], nullptr);
        EXPECT_EQ(ctx->makeupEngines[f], nullptr);
        // The irises are one flat array with six words per face, so face 1 starts at word 6; the
        // stride written here has to agree with kIrisWordsPerFace.
        for (int w = 0; w < vnr::kIrisWordsPerFace; ++w) EXPECT_EQ(ctx->keyPoints.irises[f * 6 + w], 0);
    }
    EXPECT_EQ(VNR_Release(ctx), 0);

    // Without an init record and on the heap.
    ASSERT_EQ(VNR_Create(nullptr, nullptr, &ctx), 0);
    EXPECT_EQ(ctx->init.outlineModel, nullptr);
    EXPECT_EQ(ctx->init.decodeImage, nullptr);
    EXPECT_EQ(VNR_Release(ctx), 0);
}

// Pools from too small for the context up to enough for everything: every outcome gives back all
// it took, and a context returned with -201 is released like a whole one.
TEST_F(ContextTest, CreateGivesBackEveryBlockWhateverThePoolSize) {
    fakes::PrintCapture print;
    VnrInitData init = SomeInit();
    // Pool sizes grow by one alignment unit at a time, so the sweep does not jump over a size at
    // which one more block starts to fit.
    const uint32_t step = MMEM_POOL_ALIGN;
    const uint32_t header = sizeof(MMemBlockHeader);
    const uint32_t contextBytes = sizeof(VnrContext);
    // An upper bound for what VNR_Create takes: the context, the key-point records and iris words
    // for all faces, room for 16 block headers and 256 spare bytes.
    const uint32_t enough = contextBytes + VNR_MAX_FACES * sizeof(FaceKeyPoints) +
                            VNR_MAX_FACES * vnr::kIrisWordsPerFace * sizeof(int32_t) + 16 * header + 256;
    std::vector<uint32_t> sizes = {16, 32, 64, 256, 1024};
    // Starting eight steps below the bare context size gives pools that cannot hold even the
    // context, next to those that hold it but not its arrays.
    for (uint32_t s = contextBytes - 8 * step; s <= enough; s += step) sizes.push_back(s);

    int noContext = 0, partial = 0, whole = 0;
    for (uint32_t size : sizes) {
        fakes::Pool pool(size);
        if (pool.manager() == nullptr) continue;  // too small for a pool: would mean the heap
        // The output starts as a bogus address, so finding null later proves that VNR_Create wrote
        // it; left as it was, the release below would follow address 1.
        VnrContext* ctx = reinterpret_cast<VnrContext*>(uintptr_t{1});
        const int32_t res = VNR_Create(pool.manager(), &init, &ctx);
        if (res == 0) {
            ASSERT_NE(ctx, nullptr);
            ++whole;
        } else {
            ASSERT_EQ(res, VNR_ERR_NO_MEMORY) << size;
            // A failed create has two outcomes: null when the context itself did not fit, or a
            // partly built context that the caller still has to release.
            if (ctx == nullptr) {
                ++noContext;
            } else {
                ++partial;
            }
        }
        EXPECT_EQ(VNR_Release(ctx), 0);
        EXPECT_TRUE(pool.AllGivenBack()) << "pool of " << size << " bytes";
    }
    // Without these three checks the loop could pass while never reaching one of the outcomes, for
    // example after a change in the context's size.
    EXPECT_GT(noContext, 0);
    EXPECT_GT(partial, 0);
    EXPECT_GT(whole, 0);
}

TEST_F(ContextTest, ReleaseGivesBackEverythingTheContextHolds) {
    fakes::Pool pool(1 << 20);
    MMemMgr mgr = pool.manager();
    VnrContext* ctx = nullptr;
    ASSERT_EQ(VNR_Create(mgr, nullptr, &ctx), 0);

    ASSERT_EQ(VQL_Init(mgr, 0, &ctx->skinContexts[0]), 0);
    // Slots 0 and 3 here, and 0 and 7 for the engines, leave gaps between the filled ones, so a
    // release that stopped at the first empty slot would leave objects behind.
    ASSERT_EQ(VQL_Init(mgr, 0, &ctx->skinContexts[3]), 0);
    ASSERT_EQ(VTS_InitialEngine(mgr, &ctx->makeupEngines[0]), 0);
    ASSERT_EQ(VTS_InitialEngine(mgr, &ctx->makeupEngines[7]), 0);
    VnrTemplate& slot = ctx->templates[13];
    slot.base.image.format = 0x12;
    slot.base.image.plane[0] = static_cast<uint8_t*>(MMemAlloc(mgr, 64));
    slot.base.image.plane[1] = static_cast<uint8_t*>(MMemAlloc(mgr, 64));
    slot.base.points = static_cast<PexPoint*>(MMemAlloc(mgr, 3 * sizeof(PexPoint)));
    slot.rawData = static_cast<uint8_t*>(MMemAlloc(mgr, 40));
    ctx->keyPoints.records[2].lists[0].points = static_cast<PexPoint*>(MMemAlloc(mgr, 32));
    ctx->skinMask.data = static_cast<uint8_t*>(MMemAlloc(mgr, 100));
    // Makes sure the blocks really came from this pool; otherwise AllGivenBack would prove
    // nothing.
    ASSERT_NE(pool.Usage(), pool.Initial());

    fakes::Reset();
    EXPECT_EQ(VNR_Release(ctx), 0);
    EXPECT_TRUE(pool.AllGivenBack());
    // Two calls for two filled slots: empty slots are passed over without calling the component.
    EXPECT_EQ(fakes::CountOf("VQL_UnInit"), 2);
    EXPECT_EQ(fakes::CountOf("VTS_UnInitialEngine"), 2);
}

TEST_F(ContextTest, JPrintfFormatsOnlyWithACallback) {
    // Formatting this would read through a bad pointer.
    const char* bad = reinterpret_cast<const char*>(uintptr_t{16});
    // With no callback set, JPrintf has to return before it touches its arguments, since following
    // address 16 would crash the test.
    VNR_SetPrintf(nullptr);
    JPrintf("%s", bad);

    fakes::PrintCapture print;
    JPrintf("%d-%s", 7, "x");
    EXPECT_EQ(print.Lines(), std::vector<std::string>{"7-x"});
}

TEST_F(ContextTest, SetPrintfAnswersTheCallbackGiven) {
    VnrPrintfFn fn = [](const char*) {};
    EXPECT_EQ(VNR_SetPrintf(fn), fn);
    // The answer is the callback just given, not the one it replaces, which would be fn here. This
    // call also leaves no callback set for later tests.
    EXPECT_EQ(VNR_SetPrintf(nullptr), nullptr);
}

TEST_F(ContextTest, JPrintfCutsLongLinesAtItsBuffer) {
    fakes::PrintCapture print;
    const std::string longText(3000, 'a');
    JPrintf("<%s>", longText.c_str());
    ASSERT_EQ(print.Lines().size(), 1u);
    // The full text would be 3002 characters; what is left is 1023, the opening bracket and 1022
    // letters, and the closing bracket is cut off.
    EXPECT_EQ(print.Lines()[0], "<" + std::string(1022, 'a'));
}

TEST_F(ContextTest, VersionGettersAnswerTheirRecords) {
    const COMPONENT_VERSION* own = VNR_GetIntegrateVersion();
    EXPECT_TRUE(pexlin_test::HasVersion(*own, {2, 2, 0, 3605, "Velmora_Nivaro_2.2.0.3605", "08/14/2013"}));
    EXPECT_NE(own->notice, nullptr);

    EXPECT_EQ(VNR_GetConfigVersion(nullptr), nullptr);
    fakes::Pool pool(1 << 20);
    VnrContext* ctx = nullptr;
    ASSERT_EQ(VNR_Create(pool.manager(), nullptr, &ctx), 0);
    COMPONENT_VERSION* config = VNR_GetConfigVersion(ctx);
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config->version, "");
    // Or-ing the four numbers gives 0 only if each of them is 0.
    EXPECT_EQ(config->codebase | config->major | config->minor | config->build, 0);
    // Compares addresses, not text: the config record shares its date and notice strings with the
    // integrator's own record.
    EXPECT_EQ(config->date, own->date);
    EXPECT_EQ(config->notice, own->notice);
    // The style name is read when the getter is called, so a name written after creation shows up
    // in the next answer.
    strcpy(ctx->styleName, "Soft glow");
    EXPECT_STREQ(VNR_GetConfigVersion(ctx)->version, "Soft glow");
    EXPECT_EQ(VNR_Release(ctx), 0);

    const COMPONENT_VERSION* wendrel = VNR_GetWendrelVersion();
    EXPECT_STREQ(wendrel->version, "fake-wendrel-1.0");
    EXPECT_EQ(wendrel->build, 3);
    // From here on the getters must hand out the component's own record, at the same address;
    // Wendrel's is checked by its content instead.
    EXPECT_EQ(VNR_GetTessalyVersion(), VTS_GetCommonVersion());
    EXPECT_EQ(VNR_GetFaceMaskVersion(), VQL_GetSkinMaskVersion());
    EXPECT_EQ(VNR_GetQuillonVersion(), VQL_GetQuillonVersion());
    EXPECT_EQ(VNR_GetJorvathVersion(), Velmora_Jorvath_GetVersion());
    EXPECT_EQ(VNR_GetOutlineVersion(), KST_GetVersion());
}

TEST_F(ContextTest, ModelNameIsTheTemplatesNameField) {
    VnrTemplate slot;
    memset(&slot, 0, sizeof(slot));
    strcpy(slot.name, "iris-blue");
    EXPECT_EQ(VNR_GetModelName(nullptr, &slot), slot.name);
    EXPECT_EQ(VNR_GetModelName(nullptr, nullptr), nullptr);
}

TEST(MemoryWrappers, LengthRoundsUpToFour) {
    // Pairs of length and expected result: multiples of four, 0 included, stay as they are, and
    // others go up, such as 5 to 8.
    const uint32_t cases[][2] = {{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {1023, 1024}};
    for (const auto& c : cases) EXPECT_EQ(vnr::vnrJMemLength(c[0]), c[1]) << c[0];
}

TEST(MemoryWrappers, SetUsesTheLowByte) {
    uint8_t bytes[8] = {};
    // 0x1AB does not fit a byte and 0xAB is what must be stored; the count of 5 is taken exactly,
    // so bytes 5 to 7 stay zero.
    vnr::vnrJMemSet(bytes, 0x1AB, 5);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], i < 5 ? 0xAB : 0) << i;
}

TEST(MemoryWrappers, ImageCopyCopiesRowsBetweenPitches) {
    uint8_t src[4 * 6];
    for (int i = 0; i < 24; ++i) src[i] = static_cast<uint8_t>(i + 1);
    uint8_t dst[3 * 8];
    memset(dst, 0, sizeof(dst));
    // Copies 5 bytes from each of 3 rows, stepping 6 bytes in the source and 8 in the destination,
    // so row 1 goes from offset 6 to offset 8. The source has no zero bytes, which makes a stray
    // write into the zeroed gap visible.
    vnr::vnrJImgMemCpy(dst, 8, src, 6, 5, 3);
    for (int r = 0; r < 3; ++r) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[r * 8 + x], x < 5 ? src[r * 6 + x] : 0) << r << "," << x;
    }
    uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Zero rows must write nothing, and a copy of a buffer onto itself must leave its bytes as
    // they were.
    vnr::vnrJImgMemCpy(untouched, 4, src, 4, 4, 0);
    vnr::vnrJImgMemCpy(untouched, 4, untouched, 4, 4, 2);
    for (uint8_t b : untouched) EXPECT_EQ(b, 9);
}

}  // namespace
