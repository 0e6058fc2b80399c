// The skin-retouch context: life cycle, faces and image, a caller's skin mask, the image calls of
// the interface and the calls still answered as absent.
#include <gtest/gtest.h>
#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "arena_pool.h"
#include "component_checks.h"
#include "skin_context.h"
#include "vql.h"

namespace {

// Threads of this process now.
int ThreadCount() {
    // Linux lists one directory per thread here, so counting the entries counts the threads. Names
    // that start with a dot are the directory's own "." and ".." and are left out. The result is
    // -1 when the directory cannot be opened.
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

// Gives each test a pool of 1 MiB and checks after the test that every block has come back, so a
// test must release its context and images before it ends.
class SkinContext : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{1 << 20};
    MMemMgr mgr() { return pool_.manager(); }
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }

    // A 64 x 48 planar 4:2:0 frame.
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(64 * 48 * 3 / 2, 100);
    // The planes lie one after the other in pixels_: 3072 luma bytes, then U at 3072 and V at 3840
    // with 768 bytes each, 4608 in all. The image borrows this memory and is valid as long as the
    // fixture.
    VQL_IMAGE Frame() {
        VQL_IMAGE image = {};
        image.width = 64;
        image.height = 48;
        image.format = VQL_FMT_I420;
        image.pitch[0] = 64;
        image.pitch[1] = image.pitch[2] = 32;
        image.plane[0] = pixels_.data();
        image.plane[1] = pixels_.data() + 64 * 48;
        image.plane[2] = pixels_.data() + 64 * 48 * 5 / 4;
        return image;
    }
};

TEST_F(SkinContext, InitStoresDefaultsAndReleaseGivesEverythingBack) {
    const int32_t flagSets[] = {0, VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO,
                                VQL_FLAG_REGION_MASK | VQL_FLAG_IMAGE_SKIN_COLOUR};
    for (int32_t flags : flagSets) {
        VQL_CONTEXT* ctx = nullptr;
        ASSERT_EQ(VQL_Init(mgr(), flags, &ctx), 0);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->flags, flags);
        EXPECT_EQ(ctx->mgr, mgr());
        EXPECT_NE(ctx->pool, nullptr);
        EXPECT_EQ(ctx->teethLevel, 50);
        EXPECT_EQ(ctx->brightLevel, 30);
        EXPECT_EQ(ctx->softenModel, 0x103);
        EXPECT_EQ(ctx->softenLevel, 50);
        EXPECT_EQ(ctx->toneLevel, 50);
        EXPECT_EQ(ctx->complexionColour, 0xABD7EF);
        // Init makes no thread arenas; they come with the first call of SkinThreadArenasEnsure.
        EXPECT_EQ(ctx->threadArenas, nullptr);
        EXPECT_EQ(ctx->skinMask.data, nullptr);
        // The region object depends on the video flag alone. The third flag set has the region
        // mask flag without video and must get none.
        EXPECT_EQ(ctx->region != nullptr, (flags & VQL_FLAG_VIDEO) != 0);
        VQL_UnInit(ctx);
        // Checked inside the loop, so that a block left behind is pinned to the flags that caused
        // it.
        EXPECT_TRUE(pool_.AllGivenBack());
    }
    EXPECT_EQ(VQL_Init(mgr(), 0, nullptr), VQL_ERR_NULL);
    // Releasing a null context must simply return.
    VQL_UnInit(nullptr);
}

TEST_F(SkinContext, RepeatedInitAndReleaseLeakNoThread) {
    // Taken as a baseline, because the process may already run threads that have nothing to do
    // with the context.
    const int before = ThreadCount();
    for (int i = 0; i < 50; ++i) {
        VQL_CONTEXT* ctx = nullptr;
        ASSERT_EQ(VQL_Init(mgr(), VQL_FLAG_VIDEO | VQL_FLAG_REGION_MASK, &ctx), 0);
        if (i == 0) {
            // One live context owns four worker threads. The first round is enough to show it;
            // later rounds could still see threads of the previous one on their way out.
            EXPECT_EQ(ThreadCount(), before + 4);
        }
        VQL_UnInit(ctx);
    }
    // A joined thread may stay listed for a moment while the kernel finishes its exit.
    for (int wait = 0; wait < 200 && ThreadCount() != before; ++wait) usleep(10000);
    // The wait above ends after 200 naps of 10 ms, about two seconds, so threads that never exit
    // make this fail instead of hanging the test.
    EXPECT_EQ(ThreadCount(), before);
}

TEST(SkinContextMemory, InitWithoutMemory) {
    // The sizes run from far too small upwards so that Init can run out at different steps. Which
    // of them succeed is left open: either status is accepted, but a failure must be reported as
    // lack of memory.
    for (uint32_t size : {64u, 512u, 1024u, 2048u}) {
        pexlin_test::ArenaPool small(size);
        // The pointer starts as a non-null address that is no context. If Init failed without
        // writing to it, the release below would be handed this address.
        VQL_CONTEXT* ctx = reinterpret_cast<VQL_CONTEXT*>(&size);
        const int32_t res = VQL_Init(small.manager(), 0, &ctx);
        if (res != 0) {
            EXPECT_EQ(res, VQL_ERR_NOMEM) << size;
        }
        VQL_UnInit(ctx);  // null, or a context to release whatever the status
        EXPECT_TRUE(small.AllGivenBack()) << size;
    }
}

TEST_F(SkinContext, ResetCopiesFacesDeeplyAndChecksThem) {
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(mgr(), 0, &ctx), 0);
    const VQL_IMAGE frame = Frame();
    __tag_rect rects[2] = {{8, 8, 40, 40}, {30, 10, 60, 44}};
    int32_t angles[2] = {0, 90};
    int32_t pts[8] = {16, 20, 32, 20, 18, 34, 30, 34};
    // The first set holds four points as x, y pairs; the second is empty, and a null array is
    // accepted with a count of 0.
    VQL_POINTSET sets[2] = {{pts, 4}, {nullptr, 0}};
    VQL_FACEINFO faces = {rects, angles, sets, 2, 0};
    ASSERT_EQ(VQL_ResetFacesInImage(ctx, &frame, &faces), 0);
    // The caller's arrays are changed after the reset. The context must still show the old values
    // 8, 16 and 90, which proves that it holds copies at every depth, down to the points.
    rects[0].left = 99;
    pts[0] = 99;
    angles[1] = 7;
    EXPECT_EQ(ctx->faceCount, 2);
    EXPECT_EQ(ctx->rects[0].left, 8);
    EXPECT_EQ(ctx->angles[1], 90);
    EXPECT_EQ(ctx->pointSets[0].points[0], 16);
    EXPECT_EQ(ctx->pointSets[0].count, 4);
    EXPECT_EQ(ctx->pointSets[1].points, nullptr);
    // The public I420 code is stored as the interior format code.
    EXPECT_EQ(ctx->image.format, 0x50000013u);
    // Unlike the faces, the pixels are not copied: the stored plane pointer is the caller's own.
    EXPECT_EQ(ctx->image.plane[1], frame.plane[1]);

    // A second reset replaces the copies; a count of 0 is accepted.
    const VQL_FACEINFO none = {nullptr, nullptr, nullptr, 0, 0};
    ASSERT_EQ(VQL_ResetFacesInImage(ctx, &frame, &none), 0);
    EXPECT_EQ(ctx->faceCount, 0);
    EXPECT_EQ(ctx->rects, nullptr);

    // One face is announced without a rectangle. Angles and point sets may be null, rectangles may
    // not unless the count is 0.
    const VQL_FACEINFO noRects = {nullptr, angles, nullptr, 1, 0};
    EXPECT_EQ(VQL_ResetFacesInImage(ctx, &frame, &noRects), VQL_ERR_NULL);
    const VQL_FACEINFO negative = {rects, nullptr, nullptr, -1, 0};
    EXPECT_EQ(VQL_ResetFacesInImage(ctx, &frame, &negative), VQL_ERR_NULL);
    // A null point array passes with a count of 0, as above, but not with a count of 4.
    VQL_POINTSET badSet = {nullptr, 4};
    const VQL_FACEINFO noPoints = {rects, nullptr, &badSet, 1, 0};
    EXPECT_EQ(VQL_ResetFacesInImage(ctx, &frame, &noPoints), VQL_ERR_NULL);
    EXPECT_EQ(VQL_ResetFacesInImage(ctx, nullptr, &faces), VQL_ERR_NULL);
    EXPECT_EQ(VQL_ResetFacesInImage(ctx, &frame, nullptr), VQL_ERR_NULL);
    EXPECT_EQ(VQL_ResetFacesInImage(nullptr, &frame, &faces), VQL_ERR_NULL);
    // A valid reset must still work after the refused ones. It also leaves face copies in the
    // context, so the release and the pool check at the end cover them too.
    ASSERT_EQ(VQL_ResetFacesInImage(ctx, &frame, &faces), 0);
    VQL_UnInit(ctx);
}

TEST(SkinContextMemory, FaceCopiesWithoutMemoryAreFreedLater) {
    // Fill the pool, then copy faces that do not fit.
    pexlin_test::ArenaPool pool(1 << 14);
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(pool.manager(), 0, &ctx), 0);
    // Blocks of 64 bytes are taken until the pool refuses, which leaves no gap of that size.
    std::vector<void*> taken;
    while (void* p = MMemAlloc(pool.manager(), 64)) taken.push_back(p);
    // Free a little room: enough for the rectangles, not for every point array.
    for (int i = 0; i < 3 && !taken.empty(); ++i) {
        MMemFree(pool.manager(), taken.back());
        taken.pop_back();
    }
    __tag_rect rects[2] = {{0, 0, 10, 10}, {5, 5, 20, 20}};
    // 95 points are 190 integers or 760 bytes per set, far more than the three 64-byte blocks just
    // freed can hold, while two rectangles need only 32 bytes.
    std::vector<int32_t> pts(2 * 95, 3);
    VQL_POINTSET sets[2] = {{pts.data(), 95}, {pts.data(), 95}};
    VQL_FACEINFO faces = {rects, nullptr, sets, 2, 0};
    VQL_IMAGE frame = {};
    frame.width = 64;  // faces are only taken on an image they lie in
    frame.height = 48;
    // The copying stops part of the way. Whatever it had already taken must be gone once the
    // context is released, or the pool check at the end fails.
    EXPECT_EQ(VQL_ResetFacesInImage(ctx, &frame, &faces), VQL_ERR_NOMEM);
    // These blocks belong to the test and would count as not given back.
    for (void* p : taken) MMemFree(pool.manager(), p);
    VQL_UnInit(ctx);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST_F(SkinContext, SkinMaskSetCopiesOrResizesTheContextMask) {
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(mgr(), 0, &ctx), 0);
    const VQL_IMAGE frame = Frame();
    const VQL_FACEINFO none = {nullptr, nullptr, nullptr, 0, 0};
    ASSERT_EQ(VQL_ResetFacesInImage(ctx, &frame, &none), 0);
    // The rows are 20 bytes apart but only 16 wide, so a copy that ignored the pitch would show
    // wrong values from the second row on.
    std::vector<uint8_t> caller(20 * 12);
    for (size_t i = 0; i < caller.size(); ++i) caller[i] = static_cast<uint8_t>(i);
    VQL_IMAGE mask = {};
    mask.width = 16;
    mask.height = 12;
    mask.format = VQL_FMT_GREY;
    mask.pitch[0] = 20;
    mask.data = caller.data();
    ASSERT_EQ(VQL_SkinMaskSet(ctx, &mask), 0);
    ASSERT_NE(ctx->skinMask.data, nullptr);
    // The copy is packed: its pitch is the mask's width, not the caller's 20.
    EXPECT_EQ(ctx->skinMask.pitch, 16);
    // Row 1, column 3 is byte 19 in the packed copy and byte 23 in the caller's buffer, where it
    // has the value 23.
    EXPECT_EQ(ctx->skinMask.data[16 + 3], caller[20 + 3]);
    EXPECT_EQ(ctx->skinMask.right, 16);
    EXPECT_EQ(ctx->skinMask.bottom, 12);
    // The scale is image size over mask size: 64 / 16 = 4 across and 48 / 12 = 4 down.
    EXPECT_EQ(ctx->maskScale, 4);

    // The context's own buffer: only size and pitch change, never the pixels.
    std::vector<uint8_t> before(ctx->skinMask.data, ctx->skinMask.data + 16 * 12);
    VQL_IMAGE own = mask;
    // Passing the context's own data pointer is what selects the resize instead of a copy.
    own.data = ctx->skinMask.data;
    own.width = 8;
    own.height = 6;
    own.pitch[0] = 8;
    ASSERT_EQ(VQL_SkinMaskSet(ctx, &own), 0);
    EXPECT_EQ(ctx->skinMask.width, 8);
    EXPECT_EQ(ctx->skinMask.pitch, 8);
    // The same image over a mask of half the size: 64 / 8 = 8.
    EXPECT_EQ(ctx->maskScale, 8);
    EXPECT_EQ(std::vector<uint8_t>(ctx->skinMask.data, ctx->skinMask.data + 16 * 12), before);
    // 8 x 30 needs 240 bytes, and the buffer was made for 16 x 12 = 192. The call must refuse and
    // keep the height of 6 set before.
    own.height = 30;  // beyond the buffer
    EXPECT_EQ(VQL_SkinMaskSet(ctx, &own), VQL_ERR_SIZE);
    EXPECT_EQ(ctx->skinMask.height, 6);

    VQL_IMAGE bad = mask;
    bad.width = 0;
    EXPECT_EQ(VQL_SkinMaskSet(ctx, &bad), VQL_ERR_NULL);
    bad = mask;
    bad.data = nullptr;
    EXPECT_EQ(VQL_SkinMaskSet(ctx, &bad), VQL_ERR_NULL);
    bad = mask;
    // A pitch of 10 cannot hold rows of 16 pixels.
    bad.pitch[0] = 10;
    EXPECT_EQ(VQL_SkinMaskSet(ctx, &bad), VQL_ERR_NULL);
    // A null mask is accepted on a valid context, whereas a null context is an error.
    EXPECT_EQ(VQL_SkinMaskSet(ctx, nullptr), 0);
    EXPECT_EQ(VQL_SkinMaskSet(nullptr, &mask), VQL_ERR_NULL);

    // A reset drops the mask.
    ASSERT_EQ(VQL_ResetFacesInImage(ctx, &frame, &none), 0);
    EXPECT_EQ(ctx->skinMask.data, nullptr);
    VQL_UnInit(ctx);
}

TEST_F(SkinContext, ThreadArenasAreMadeOnceAndFreedWithTheContext) {
    // A pool of its own, because four arenas of 256 KiB already take the whole 1 MiB of the
    // fixture's pool.
    pexlin_test::ArenaPool big(4 << 20);
    VQL_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VQL_Init(big.manager(), 0, &ctx), 0);
    ASSERT_EQ(pexlin_skin::SkinThreadArenasEnsure(ctx, 256 << 10), 0);
    ASSERT_NE(ctx->threadArenas, nullptr);
    void* first = ctx->threadArenas[0];
    // The four arenas are slices of one block, so the fourth starts exactly three arena sizes
    // after the first.
    EXPECT_EQ(static_cast<uint8_t*>(ctx->threadArenas[3]) - static_cast<uint8_t*>(first), 3 * (256 << 10));
    for (int k = 0; k < 4; ++k) {
        ASSERT_NE(ctx->threadManagers[k], nullptr);
        // A block from manager k must lie inside arena k, so that no thread allocates from
        // another's memory. The blocks are not freed one by one; their memory goes with the
        // arenas.
        void* p = MMemAlloc(ctx->threadManagers[k], 1000);
        EXPECT_GE(static_cast<uint8_t*>(p), static_cast<uint8_t*>(ctx->threadArenas[k]));
        EXPECT_LT(static_cast<uint8_t*>(p), static_cast<uint8_t*>(ctx->threadArenas[k]) + (256 << 10));
    }
    ASSERT_EQ(pexlin_skin::SkinThreadArenasEnsure(ctx, 128 << 10), 0);  // big enough already
    EXPECT_EQ(ctx->threadArenas[0], first);
    // Four arenas of 2 MiB need 8 MiB and the pool has 4. The failed growth does not keep the old
    // arenas: the pointer is null afterwards, so a caller must not go on using them.
    EXPECT_EQ(pexlin_skin::SkinThreadArenasEnsure(ctx, 2 << 20), VQL_ERR_NOMEM);
    EXPECT_EQ(ctx->threadArenas, nullptr);
    VQL_UnInit(ctx);
    EXPECT_TRUE(big.AllGivenBack());
}

TEST_F(SkinContext, ImageCallsOfTheInterface) {
    VQL_IMAGE img = {};
    // The odd size shows the rounding: rows of 7 pixels get a luma pitch of 8 and a chroma pitch
    // of 4, as the offsets below confirm.
    ASSERT_EQ(VQL_ImgCreate(mgr(), &img, 7, 5, VQL_FMT_I420), 0);
    EXPECT_EQ(img.format, VQL_FMT_I420);
    ASSERT_NE(img.data, nullptr);
    EXPECT_EQ(VQL_SetPixel(&img, 3, 3, 0x405060), 0);
    EXPECT_EQ(VQL_GetPixel(&img, 3, 3), 0x405060u);
    const VQL_IMAGE moved = VQL_ImgOffSet(&img, 2, 2);
    EXPECT_EQ(moved.format, VQL_FMT_I420);
    EXPECT_EQ(moved.plane[0], img.data + 2 * 8 + 2);
    // The U plane starts after 5 luma rows of 8 bytes, at 40. Moving by 2 pixels each way is one
    // chroma row of 4 plus one column, so 40 + 4 + 1 = 45.
    EXPECT_EQ(moved.plane[1], img.data + 40 + 4 + 1);
    VQL_IMAGE copy = {};
    ASSERT_EQ(VQL_ImgCreate(mgr(), &copy, 7, 5, VQL_FMT_I420), 0);
    ASSERT_EQ(VQL_Cpy(&img, &copy), 0);
    EXPECT_EQ(VQL_GetPixel(&copy, 3, 3), 0x405060u);
    VQL_IMAGE bgr = {};
    ASSERT_EQ(VQL_ImgCreate(mgr(), &bgr, 7, 5, VQL_FMT_BGR888), 0);
    EXPECT_EQ(VQL_ImgFmtTrans(&img, &bgr), 0);
    // A plain copy needs equal formats; between different ones only the conversion above works.
    EXPECT_EQ(VQL_Cpy(&img, &bgr), VQL_ERR_FORMAT);
    VQL_IMAGE interior;
    // The translation fills the image given first and returns it. Only the format code changes;
    // the pixels stay shared with img, so interior is not released.
    EXPECT_EQ(VQL_TransToInteriorImgFmt(&interior, &img), &interior);
    EXPECT_EQ(interior.format, 0x50000013);
    EXPECT_EQ(interior.data, img.data);
    for (VQL_IMAGE* p : {&img, &copy, &bgr}) {
        EXPECT_EQ(VQL_ImgRelease(mgr(), p), 0);
        // The release clears the pointer, so the image no longer refers to freed memory.
        EXPECT_EQ(p->data, nullptr);
    }
    // Code 11 passes unchanged and no interior operation takes it.
    VQL_IMAGE eleven = {};
    eleven.format = 11;
    EXPECT_EQ(VQL_TransToInteriorImgFmt(&interior, &eleven)->format, 11);
    EXPECT_EQ(VQL_ImgCreate(mgr(), &eleven, 8, 8, 11), VQL_ERR_FORMAT);
    int dummy = 0;
    // This call hands its argument back, whatever it points to.
    EXPECT_EQ(VQL_SaveSkinMask(&dummy), &dummy);
}


TEST(SkinInterface, VersionRecordsAreStatic) {
    const COMPONENT_VERSION* v = VQL_GetQuillonVersion();
    ASSERT_NE(v, nullptr);
    // Both calls must return the same address: the record is shared and not made anew, so callers
    // do not free it.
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
