// Tracking engine set-up: working geometry, images, cascades, release, setters.
#include <string.h>

#include "track_fixture.h"

using namespace track_fixture;
using namespace pexlin_detect;

namespace {

// Zooms are fixed point with 1024 standing for 1.0. zoomToFrame is the frame width over the
// working width and zoomToSearch is its inverse, so their product is 1024 * 1024 in each row: 1280
// / 160 = 8 gives 8192 and 128.
TEST(TrackGeometry, WorkingSizesRegionsAndSquaredDepth) {
    struct Case {
        int32_t w, h, scale;
        // sOut is the scale after adjustment, which can differ from the one passed in. X and P are
        // compared with the working width and height; fractions are dropped, so 40 * 720 / 1280 =
        // 22.5 is expected as 22.
        int32_t sOut, X, P;
        // d and e are compared with the fine and mid zooms, e being one and a half times d; (x0,
        // y0) and (x1, y1) are the frame corners of the two regions.
        int32_t zf, zi, d, e, x0, y0, x1, y1, sq64;
    } cases[] = {
        // Preview at scale 16: z = 8.
        {1280, 720, 16, 16, 160, 90, 8192, 128, 4096, 6144, 320, 180, 160, 90, 0},
        // Small frame: the scale becomes 5, L = 100 covers both sides, nothing is zoomed; the mid-scale
        // region (150 x 120) is larger than the frame and starts at its corner.
        {100, 80, 16, 5, 100, 80, 1024, 1024, 1024, 1536, 0, 0, 0, 0, 0},
        // 640 x 480: v = 2, centre half at twice the whole-frame resolution.
        {640, 480, 16, 16, 160, 120, 4096, 256, 2048, 3072, 160, 120, 80, 60, 0},
        // Scale 1 and below: L = 40.
        {1280, 720, 1, 1, 40, 22, 32768, 32, 4096, 6144, 320, 180, 520, 294, 0},
        // 320 x 240: 20 * 16 reaches the longer side, so s becomes 320 / 20 = 16; not above 320, so d = 1024.
        {320, 240, 16, 16, 160, 120, 2048, 512, 1024, 1536, 80, 60, 40, 30, 0},
    };
    for (const Case& c : cases) {
        TrackGeometryInfo g;
        ASSERT_TRUE(ComputeTrackGeometry(c.w, c.h, c.scale, &g)) << c.w << "x" << c.h;
        EXPECT_EQ(g.scale, c.sOut) << c.w << "x" << c.h;
        EXPECT_EQ(g.width, c.X) << c.w << "x" << c.h;
        EXPECT_EQ(g.height, c.P) << c.w << "x" << c.h;
        EXPECT_EQ(g.zoomToFrame, c.zf) << c.w << "x" << c.h;
        EXPECT_EQ(g.zoomToSearch, c.zi) << c.w << "x" << c.h;
        EXPECT_EQ(g.fine, c.d) << c.w << "x" << c.h;
        EXPECT_EQ(g.mid, c.e) << c.w << "x" << c.h;
        // In the rows with a zoomed working image the fine corner lies at a quarter of the frame,
        // 1280 / 4 = 320, and stays there at scale 1, although a region of 40 * 4 = 160 columns is
        // narrower than half the frame.
        EXPECT_EQ(g.fineX, c.x0) << c.w << "x" << c.h;
        EXPECT_EQ(g.fineY, c.y0) << c.w << "x" << c.h;
        // The mid region is centred from its real size: (1280 - 160 * 6) / 2 = 160, and at scale 1
        // (1280 - 40 * 6) / 2 = 520. For 100 x 80 the same sum is (100 - 150) / 2 = -25, which is
        // held at 0.
        EXPECT_EQ(g.midX, c.x1) << c.w << "x" << c.h;
        EXPECT_EQ(g.midY, c.y1) << c.w << "x" << c.h;
        EXPECT_EQ(g.squared64, c.sq64) << c.w << "x" << c.h;
    }
}

TEST(TrackGeometry, WideTargetsAreLoweredUntilTheBorderedLevelFitsTheIntegral) {
    // 3000 x 2000 at scale 20: L = 400 would give a 400-wide search image; the side is lowered until the
    // working width plus its two 10-pixel bands fits the 256-wide integral, and stays above 200.
    TrackGeometryInfo g;
    ASSERT_TRUE(ComputeTrackGeometry(3000, 2000, 20, &g));
    EXPECT_EQ(g.scale, 20);
    // The limit is 255 and not 256 because an integral needs one column more than its source.
    // Together with the lower bound this pins the width to 230..235, so a side lowered further
    // than necessary fails too.
    EXPECT_LE(g.width + 20, 255);
    EXPECT_GE(g.width, 230);
    EXPECT_GT(g.side, 200.0f);
    // The wide sums go with the larger level: about 250 x 173 bordered pixels of 255 squared add
    // up to some 2.8e9, beyond a signed 32-bit value.
    EXPECT_EQ(g.squared64, 1);
    // Portrait: the height takes L, the width still has to fit.
    ASSERT_TRUE(ComputeTrackGeometry(2000, 3000, 25, &g));
    EXPECT_LE(g.width + 20, 255);
    // A frame whose working image fits keeps the target side of its scale (160 for scale 16).
    ASSERT_TRUE(ComputeTrackGeometry(1280, 240, 16, &g));
    EXPECT_EQ(g.width, 160);
    EXPECT_EQ(g.height, 30);
}

TEST(TrackGeometry, RefusesFramesWithoutAWorkingImage) {
    TrackGeometryInfo g;
    for (const auto& wh : std::vector<std::pair<int32_t, int32_t>>{{0, 10}, {1, 1}, {-4, 100}, {8193, 100},
                                                                    {100, 9000}, {1000, 2}}) {
        EXPECT_FALSE(ComputeTrackGeometry(wh.first, wh.second, 16, &g)) << wh.first << "x" << wh.second;
    }
    // The smallest frame that is accepted here; it is used unzoomed, so the working image is 2 x 2
    // as well.
    EXPECT_TRUE(ComputeTrackGeometry(2, 2, 16, &g));
    EXPECT_EQ(g.width, 2);
    EXPECT_EQ(g.height, 2);
}

// Walks through one complete set-up: image sizes derived from the 160 x 90 working image, where
// the memory comes from, the starting settings, and the release. A change to a default or to an
// image size in the engine has to be matched here.
TEST(TrackSetUp, PreviewEngineHasTheWorkingImagesAndGivesEverythingBack) {
    Engine e(1280, 720);
    ASSERT_EQ(e.status, VFT_OK);
    ASSERT_NE(e.handle, nullptr);
    ASSERT_NE(e.result.rects, nullptr);
    EXPECT_EQ(e.result.count, 0);
    TrackHandle* h = Parts(e.handle);
    ASSERT_NE(h, nullptr);
    TrackContext* c = h->context;
    EXPECT_EQ(h->frontal, c->cascades[kPoseFrontal]);
    EXPECT_EQ(c->search->width, 160);
    EXPECT_EQ(c->search->height, 90);
    // Level planes hold the bordered levels, one plane apart.
    EXPECT_EQ(c->levels[0]->width, 180);
    EXPECT_EQ(c->levels[0]->height, 110);
    for (int32_t l = 1; l < 4; ++l) {
        // The four level images lie back to back in one block, so code may step from one plane to
        // the next by a fixed distance. The local images do the same: 41 rows of 44 bytes are
        // 1804.
        EXPECT_EQ(c->levels[l]->data - c->levels[0]->data, l * c->levels[0]->widthStep * 110);
        EXPECT_EQ(c->locals[l]->data - c->locals[0]->data, l * 1804);
    }
    // A local image is 41 pixels wide, with its rows padded to a multiple of four bytes.
    EXPECT_EQ(c->locals[0]->widthStep, 44);
    // One column more than the 41-pixel local image and three rows more than its 41 rows; the
    // large integral has the same three spare rows over its 110-row level.
    EXPECT_EQ(c->localIntegral->width, 42);
    EXPECT_EQ(c->localIntegral->height, 44);
    EXPECT_EQ(c->integral->width, 256);
    EXPECT_EQ(c->integral->height, 110 + 3);
    EXPECT_EQ(c->squared->depth, kVfDepth32S);
    EXPECT_GE(c->squared->width, 181);
    EXPECT_GE(c->squared->height, 111);
    EXPECT_EQ(c->skinMask->width, 80);
    EXPECT_EQ(c->skinMask->height, 45);
    EXPECT_EQ(c->positionCapacity, 160 * 90);
    EXPECT_EQ(c->candidateCapacity, 10);
    // Everything came from the arena, which was sized for it.
    EXPECT_EQ(c->arena->used, c->arena->capacity);
    const uint8_t* lo = c->arena->base;
    const uint8_t* hi = lo + c->arena->capacity;
    for (const void* p : {static_cast<const void*>(c->search), static_cast<const void*>(c->positions[3]),
                          static_cast<const void*>(c->candidates[7]), static_cast<const void*>(c->likelihood)}) {
        EXPECT_TRUE(p >= lo && p < hi);
    }
    // Initial settings and schedule.
    EXPECT_EQ(c->orientationMode, 7);
    EXPECT_EQ(c->outputOrientation, 1);
    EXPECT_EQ(c->outputNumber, 5);
    EXPECT_EQ(c->trackingFrameNumber, 2);
    EXPECT_EQ(c->researchLevel, 2);
    EXPECT_EQ(c->trackingEnabled, 1);
    EXPECT_EQ(c->fullSearch, 1);
    EXPECT_EQ(c->modeCycle, 3);
    EXPECT_EQ(c->quadrantFull, -1);
    EXPECT_EQ(c->quadrantStart, 1);
    EXPECT_EQ(c->rmsLuma, 255);
    EXPECT_EQ(c->imagesComplete, 1);
    EXPECT_EQ(c->cornerSampling, 1);
    // Areas hold inclusive coordinates, so the full frame ends at width - 1 and height - 1.
    EXPECT_EQ(c->outputArea.right, 1279);
    EXPECT_EQ(c->outputArea.bottom, 719);
    TrackState* s = h->state;
    EXPECT_EQ(s->count, 0);
    // The starting value is not one that the stability setter produces; its nearest, level 3,
    // gives 871.
    EXPECT_EQ(s->stability, 870);
    EXPECT_EQ(s->trendWeight, 409);
    EXPECT_EQ(s->slots, 5);
    // The frontal cascade runs three stages fewer than its table; the others run all of theirs.
    EXPECT_EQ(c->cascades[kPoseFrontal]->stageCount, 15);
    EXPECT_EQ(c->cascades[kPoseYaw60]->stageCount, c->cascades[kPoseYaw60]->tableStages);
    for (int32_t p = 0; p < kPoseCount; ++p) {
        // The cascades of the six poses point at the context's images and have none of their own,
        // so one cascade's levels cannot be expected to survive the run of another.
        EXPECT_EQ(c->cascades[p]->levels[0], c->levels[0]);
        EXPECT_EQ(c->cascades[p]->locals[0], c->locals[0]);
    }
    // Here 1 is an answer and not a status: it agrees with imagesComplete above, while a null
    // handle gets VFT_ERR_PARAM.
    EXPECT_EQ(VMFPVF_UpdateBufferSignaled(e.handle), 1);
    // The release has to come before the pool check, and it clears the caller's handle and result
    // array pointer as well as freeing them.
    e.Release();
    EXPECT_EQ(e.handle, nullptr);
    EXPECT_EQ(e.result.rects, nullptr);
    EXPECT_TRUE(e.pool.AllGivenBack());
}

TEST(TrackSetUp, FramesThatOverflowedTheImagesStayInside) {
    // Each set-up and release runs under the sanitizer; the arena accounts for every image.
    struct Case {
        int32_t w, h, scale;
        uint32_t format;
        uint32_t sqDepth;
    } cases[] = {{1280, 240, 16, 0x601, kVfDepth32S}, {3000, 2000, 20, 0x601, kVfDepth64S},
                 {100, 80, 16, 0x201, kVfDepth32S},   {2, 2, 16, 0x503, kVfDepth32S},
                 {40, 30, 16, 0xA01, kVfDepth32S},    {1920, 1080, 16, 0x801, kVfDepth32S}};
    for (const Case& c : cases) {
        Engine e(c.w, c.h, c.format, c.scale);
        ASSERT_EQ(e.status, VFT_OK) << c.w << "x" << c.h;
        TrackContext* ctx = e.ctx();
        EXPECT_EQ(ctx->squared->depth, c.sqDepth);
        EXPECT_LE(ctx->levels[0]->width + 1, 256);
        // The squared image serves the large levels and the 41 x 41 local image alike, so it must
        // fit the larger of the two. For the 2 x 2 frame the level is only 22 x 22 and the local
        // image decides: 41 + 1 = 42.
        EXPECT_GE(ctx->squared->width, 42);
        EXPECT_GE(ctx->squared->height, 42);
        EXPECT_GE(ctx->squared->width, ctx->levels[0]->width + 1);
        EXPECT_GE(ctx->integral->height, ctx->levels[0]->height + 3);
        EXPECT_EQ(ctx->mono, c.format == 0xA01 ? 1 : 0);
        EXPECT_EQ(ctx->input.channels, c.format == 0x201 ? 3 : 2);
        EXPECT_EQ(ctx->arena->used, ctx->arena->capacity);
        // The integral and level kernels over the widest bordered level: no clamping needed.
        int32_t doneW = 0, doneH = 0;
        // The kernel reports the area it really covered through doneW and doneH. Comparing these
        // with the requested size is what shows that nothing was cut off; the return value alone
        // would not.
        ASSERT_EQ(fpvf_vfSparseIntegral_FT(ctx->levels[0], ctx->integral, ctx->squared, ctx->levels[0]->width,
                                           ctx->levels[0]->height, &doneW, &doneH),
                  0);
        EXPECT_EQ(doneW, ctx->levels[0]->width);
        EXPECT_EQ(doneH, ctx->levels[0]->height);
        // The second run writes to the same squared image as the first, so only the latest sums
        // are in it.
        ASSERT_EQ(fpvf_vfSparseIntegral_FT(ctx->locals[0], ctx->localIntegral, ctx->squared, 41, 41, &doneW, &doneH),
                  0);
        EXPECT_EQ(doneW, 41);
        EXPECT_EQ(doneH, 41);
        e.Release();
        EXPECT_TRUE(e.pool.AllGivenBack()) << c.w << "x" << c.h;
    }
}

// Modes 0 and 10 are out of range and are stored as 1 without an error. Modes 4 and 5 start with
// output orientations 2 and 3, while 6 and 9 are kept as given and start with 1.
TEST(TrackSetUp, OrientationModeAndOutputOrientation) {
    struct Case {
        int32_t mode, stored, output;
    } cases[] = {{0, 1, 1}, {10, 1, 1}, {4, 4, 2}, {5, 5, 3}, {6, 6, 1}, {9, 9, 1}};
    for (const Case& c : cases) {
        Engine e(320, 240, 0x601, 16, 5, c.mode);
        ASSERT_EQ(e.status, VFT_OK);
        EXPECT_EQ(e.ctx()->orientationMode, c.stored) << c.mode;
        EXPECT_EQ(e.ctx()->outputOrientation, c.output) << c.mode;
    }
}

TEST(TrackSetUp, RefusalsLeaveNoHandleAndGiveBackEverything) {
    struct Case {
        const char* name;
        int32_t w, h;
        uint32_t format;
        int32_t pitch, maxFaces;
        int32_t drop; // table to remove, -1 none; -2 truncate the yaw table
        int32_t expect;
    } cases[] = {
        {"unknown format", 320, 240, 0x604, 320, 5, -1, VFT_ERR_PARAM},
        {"no faces", 320, 240, 0x601, 320, 0, -1, VFT_ERR_PARAM},
        {"too many faces", 320, 240, 0x601, 320, 100000, -1, VFT_ERR_PARAM},
        {"pitch below the row", 320, 240, 0x201, 320 * 3 - 1, 5, -1, VFT_ERR_PARAM},
        {"no working image", 1000, 2, 0x601, 1000, 5, -1, VFT_ERR_PARAM},
        {"frontal table absent", 320, 240, 0x601, 320, 5, kPoseFrontal, VFT_ERR_CASCADE},
        {"roll -30 table absent", 320, 240, 0x601, 320, 5, kPoseRollN30, VFT_ERR_CASCADE},
        {"yaw table truncated", 320, 240, 0x601, 320, 5, -2, VFT_ERR_CASCADE},
    };
    for (const Case& c : cases) {
        // Large enough for a whole set-up, so that a refusal below comes from the argument or
        // table under test and not from lack of memory.
        pexlin_test::ArenaPool pool(24u << 20);
        Tables t;
        if (c.drop >= 0) {
            // Point has to follow a change to the bytes, here and in the branch below, so that the
            // entry handed to the engine describes the changed table.
            t.bytes[c.drop].clear();
            t.Point(c.drop);
        } else if (c.drop == -2) {
            t.bytes[kPoseYaw60].resize(t.bytes[kPoseYaw60].size() - 3);
            t.Point(kPoseYaw60);
        }
        // The result and the handle start with recognisable values. After a refusal the handle
        // must have been set to null, while the caller's own rectangle array must still be in
        // place.
        __tag_rect mine[1] = {};
        VFT_FACERES result = {mine, 7, 0};
        int dummy = 0;
        VFT_ENGINE engine = reinterpret_cast<VFT_ENGINE>(&dummy);
        const TrackGeometry g = {c.w, c.h, c.format, c.pitch};
        EXPECT_EQ(InitialFaceEngine(pool.manager(), &g, &result, &engine, 7, 16, c.maxFaces, t.tables), c.expect)
            << c.name;
        EXPECT_EQ(engine, nullptr) << c.name;
        EXPECT_EQ(result.rects, mine) << c.name;
        EXPECT_TRUE(pool.AllGivenBack()) << c.name;
    }
    VFT_FACERES result = {};
    VFT_ENGINE engine = nullptr;
    const TrackGeometry g = {320, 240, 0x601, 320};
    Tables t;
    // One required pointer is missing in each call: the result, the geometry, then the place for
    // the handle. The null memory manager is not the cause, as the exported call below also passes
    // one.
    EXPECT_EQ(InitialFaceEngine(nullptr, &g, nullptr, &engine, 7, 16, 5, t.tables), VFT_ERR_PARAM);
    EXPECT_EQ(InitialFaceEngine(nullptr, nullptr, &result, &engine, 7, 16, 5, t.tables), VFT_ERR_PARAM);
    EXPECT_EQ(InitialFaceEngine(nullptr, &g, &result, nullptr, 7, 16, 5, t.tables), VFT_ERR_PARAM);
    // The exported set-up uses the built-in tables: it starts when all six are built in.
    const int32_t exported = VMFPVF_InitialFaceEngine(nullptr, &g, &result, &engine, 7, 16, 5);
    if (AllBuiltinTablesPresent()) {
        EXPECT_EQ(exported, VFT_OK);
        EXPECT_NE(engine, nullptr);
        VMFPVF_UninitialFaceEngine(nullptr, &engine, &result.rects);
    } else {
        EXPECT_EQ(exported, VFT_ERR_CASCADE);
    }
    // Holds on both paths: the release cleared the handle after a successful start, and a refused
    // start leaves it null.
    EXPECT_EQ(engine, nullptr);
}

TEST(TrackSetUp, OutOfMemoryAtAnyPointFailsAndGivesEverythingBack) {
    // Pools too small for one or another of the allocations of a set-up: 4, or 1 when the memory ran
    // out while a cascade was loading (a cascade that cannot be loaded).
    bool sawSuccess = false;
    // Sizes run from 4 KB to 24 MB, so set-up gives out at different depths. Where exactly each
    // pool runs dry is left open; only the kind of error and the complete clean-up are fixed.
    for (uint32_t bytes : {4096u, 65536u, 200000u, 600000u, 1200000u, 2400000u, 24u << 20}) {
        pexlin_test::ArenaPool pool(bytes);
        ASSERT_NE(pool.manager(), nullptr);
        Tables t;
        VFT_FACERES result = {};
        VFT_ENGINE engine = nullptr;
        const TrackGeometry g = {1280, 720, 0x601, 1280};
        const int32_t r = InitialFaceEngine(pool.manager(), &g, &result, &engine, 7, 16, 5, t.tables);
        if (r == VFT_OK) {
            sawSuccess = true;
            VMFPVF_UninitialFaceEngine(pool.manager(), &engine, &result.rects);
        } else {
            EXPECT_TRUE(r == VFT_ERR_NOMEM || r == VFT_ERR_CASCADE) << bytes << ": " << r;
            EXPECT_EQ(engine, nullptr);
        }
        // Checked after both outcomes, which is why the successful branch releases its engine
        // first.
        EXPECT_TRUE(pool.AllGivenBack()) << bytes;
    }
    // Keeps the test from passing when every size fails: at least one pool, in practice the
    // largest, has to carry a full set-up.
    EXPECT_TRUE(sawSuccess);
}

TEST(TrackSetUp, ExportedFormGivesTheDescriptorsGeometry) {
    // The exported forms check their arguments first; then they start from the built-in tables, or
    // refuse with 1 when any is missing.
    std::vector<uint8_t> pixels(64 * 48 * 2);
    // Format 0x604 is refused whether or not the built-in tables exist, because the arguments are
    // checked before the tables. Only the first plane has a pointer; set-up works from the sizes,
    // the format and the pitch.
    const __tag_VSVL_OFFSCREEN frame = {0x604, 64, 48, {pixels.data(), nullptr, nullptr, nullptr}, {64, 32, 32, 0}};
    VFT_FACERES result = {};
    VFT_ENGINE engine = nullptr;
    EXPECT_EQ(VFT_InitialFaceEngine(nullptr, &frame, &result, &engine, 7, 16, 5), VFT_ERR_PARAM);
    EXPECT_EQ(VFT_InitialFaceEngine(nullptr, nullptr, &result, &engine, 7, 16, 5), VFT_ERR_PARAM);
    // A copy that differs in the format alone, so the earlier refusal can be put down to that
    // field.
    __tag_VSVL_OFFSCREEN good = frame;
    good.format = 0x601;
    const int32_t res = VFT_InitialFaceEngine(nullptr, &good, &result, &engine, 7, 16, 5);
    if (AllBuiltinTablesPresent()) {
        EXPECT_EQ(res, VFT_OK);
        VFT_UninitialFaceEngine(nullptr, &engine, &result.rects);
    } else {
        EXPECT_EQ(res, VFT_ERR_CASCADE);
    }
}

// The result array is a separate allocation that does not hang on the engine. It must be freed and
// its pointer cleared even when there is no engine, and null addresses for both are accepted as
// nothing to do.
TEST(TrackRelease, NullEngineStillReleasesTheResultArray) {
    pexlin_test::ArenaPool pool(1 << 16);
    __tag_rect* rects = static_cast<__tag_rect*>(MMemAlloc(pool.manager(), 5 * sizeof(__tag_rect)));
    ASSERT_NE(rects, nullptr);
    VFT_ENGINE engine = nullptr;
    EXPECT_EQ(VFT_UninitialFaceEngine(pool.manager(), &engine, &rects), VFT_OK);
    EXPECT_EQ(rects, nullptr);
    EXPECT_EQ(VFT_UninitialFaceEngine(pool.manager(), nullptr, nullptr), VFT_OK);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(TrackSetters, ValuesAndLimits) {
    Engine e(640, 480);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    TrackState* s = e.state();
    // The level is limited to 0..10 and gives 1024 - 51 * level: level 3 gives 1024 - 153 = 871,
    // and 11 gives the same 514 as 10.
    struct StabilityCase {
        int32_t level, k;
    } stability[] = {{-3, 1024}, {0, 1024}, {3, 871}, {10, 514}, {11, 514}, {5, 769}};
    for (const auto& k : stability) {
        EXPECT_EQ(VFT_TuneRectangleStability(e.handle, k.level), VFT_OK);
        EXPECT_EQ(s->stability, k.k) << k.level;
    }
    // Counts outside the accepted range fall back to 5 and still answer VFT_OK, so a caller cannot
    // tell from the status that the number was replaced.
    struct NumberCase {
        int32_t n, got;
    } numbers[] = {{0, 5}, {-1, 5}, {9, 5}, {3, 3}, {5, 5}, {1, 1}};
    for (const auto& n : numbers) {
        EXPECT_EQ(VMFPVF_SetFaceOutNumber(e.handle, n.n), VFT_OK);
        EXPECT_EQ(c->outputNumber, n.got) << n.n;
    }
    // Priorities 1 to 3 are stored as they are; other values, including the largest unsigned one,
    // become 0.
    struct PriorityCase {
        uint32_t p;
        int32_t got;
    } priorities[] = {{2, 2}, {3, 3}, {1, 1}, {4, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& p : priorities) {
        EXPECT_EQ(VFT_SetFaceOutPriority(e.handle, p.p), VFT_OK);
        EXPECT_EQ(c->priority, p.got) << p.p;
    }
    EXPECT_EQ(VFT_SetTrackingFrameNumber(e.handle, 4), VFT_OK);
    // A negative number also answers VFT_OK but is ignored, leaving the 4 set before it. Zero is a
    // real value and is stored.
    EXPECT_EQ(VFT_SetTrackingFrameNumber(e.handle, -1), VFT_OK);
    EXPECT_EQ(c->trackingFrameNumber, 4);
    EXPECT_EQ(VMFPVF_SetTrackingFrameNumber(e.handle, 0), VFT_OK);
    EXPECT_EQ(c->trackingFrameNumber, 0);
    // The level is stored without a limit, unlike the stability level above.
    EXPECT_EQ(VFT_TrackingFaceLevel(e.handle, 77), VFT_OK);
    EXPECT_EQ(c->researchLevel, 77);
    EXPECT_EQ(VFT_WriteFaceRes(e.handle, 1), VFT_OK);
    EXPECT_EQ(c->drawResults, 1);
    // This setter does report a bad value: anything tested other than 0 or 1 is refused and the
    // old setting stays.
    EXPECT_EQ(VFT_WriteFaceRes(e.handle, 2), VFT_ERR_PARAM);
    EXPECT_EQ(c->drawResults, 1);
    EXPECT_EQ(VFT_WriteFaceRes(e.handle, 0), VFT_OK);
    EXPECT_EQ(c->drawResults, 0);
}

TEST(TrackSetters, ProcessAreaIsCheckedAgainstTheFrame) {
    Engine e(640, 480);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    // The first rectangle becomes the search area and the second the output area. The last column
    // and row, 639 and 479, are still inside.
    const __tag_rect good[2] = {{10, 20, 600, 400}, {0, 0, 639, 479}};
    EXPECT_EQ(VMFPVF_SetProcessArea(e.handle, good), VFT_OK);
    EXPECT_EQ(c->searchArea.left, 10);
    EXPECT_EQ(c->searchArea.bottom, 400);
    EXPECT_EQ(c->outputArea.right, 639);
    // One coordinate is wrong in each row. In the last two the first rectangle is valid and the
    // second is not, so the unchanged searchArea shows that both are checked before either is
    // stored.
    const __tag_rect bad[][2] = {{{-1, 0, 10, 10}, {0, 0, 10, 10}},
                                 {{0, 0, 640, 10}, {0, 0, 10, 10}},
                                 {{0, 0, 10, 10}, {0, -2, 10, 10}},
                                 {{0, 0, 10, 10}, {0, 0, 10, 480}}};
    for (const auto& b : bad) {
        EXPECT_EQ(VMFPVF_SetProcessArea(e.handle, b), VFT_ERR_PARAM);
        EXPECT_EQ(c->searchArea.left, 10);
        EXPECT_EQ(c->outputArea.right, 639);
    }
    // Left and right in either order are taken as given.
    const __tag_rect swapped[2] = {{300, 20, 100, 400}, {50, 60, 40, 30}};
    EXPECT_EQ(VMFPVF_SetProcessArea(e.handle, swapped), VFT_OK);
    EXPECT_EQ(c->outputArea.left, 50);
    // A null pointer with a valid handle is not an error: it resets both areas to the whole frame.
    EXPECT_EQ(VMFPVF_SetProcessArea(e.handle, nullptr), VFT_OK);
    EXPECT_EQ(c->searchArea.left, 0);
    EXPECT_EQ(c->outputArea.bottom, 479);
}

TEST(TrackSetters, EnableFaceTrackingDropsTracksOnlyOnAChange) {
    Engine e(640, 480, 0x601, 16, 5, 6);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    TrackState* s = e.state();
    // Two tracks are filled in by hand, each with a histogram id one above its slot index, so that
    // the reset below has something to clear in the track arrays and in the slots.
    s->count = 2;
    for (int32_t j = 0; j < 2; ++j) {
        s->update[j] = 2;
        s->age[j] = 4;
        s->histId[j] = j + 1;
        s->slotTaken[j] = 1;
        s->outputFlag[j] = 1;
    }
    c->frameCounter = 9;
    c->contrastKind = 1;
    e.result.count = 2;
    EXPECT_EQ(VFT_EnableFaceTracking(e.handle, 1), VFT_OK); // the current value: nothing changes
    EXPECT_EQ(e.result.count, 2);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(c->contrastKind, 1);
    EXPECT_EQ(VFT_EnableFaceTracking(e.handle, 0), VFT_OK);
    EXPECT_EQ(c->trackingEnabled, 0);
    EXPECT_EQ(e.result.count, 0);
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(c->frameCounter, 0);
    EXPECT_EQ(c->contrastKind, 0);
    // Switching also restarts the orientation: with mode 6 it was 1 after set-up and is 4 from
    // here on.
    EXPECT_EQ(c->outputOrientation, 4); // mode 6
    // Runs over all five slots and not just the two in use, since a stale entry beyond the count
    // would be picked up once the count grows.
    for (int32_t j = 0; j < 5; ++j) {
        EXPECT_EQ(s->update[j], 0);
        EXPECT_EQ(s->age[j], 0);
        EXPECT_EQ(s->histId[j], 0);
        EXPECT_EQ(s->slotTaken[j], 0);
        EXPECT_EQ(s->outputFlag[j], 0);
    }
    // Two rows of each image are spoilt to show how far the clearing goes. Switching tracking on
    // must zero the first row, the border that integral sums start from, and leave the second
    // alone: the last byte of row 0 is 0 and the next byte is still 0x77.
    memset(c->localIntegral->data, 0x77, static_cast<size_t>(c->localIntegral->widthStep) * 2);
    memset(c->squared->data, 0x77, static_cast<size_t>(c->squared->widthStep) * 2);
    EXPECT_EQ(VMFPVF_EnableFaceTracking(e.handle, 1), VFT_OK);
    EXPECT_EQ(c->trackingEnabled, 1);
    EXPECT_EQ(c->localIntegral->data[c->localIntegral->widthStep - 1], 0);
    EXPECT_EQ(c->localIntegral->data[c->localIntegral->widthStep], 0x77);
    EXPECT_EQ(c->squared->data[c->squared->widthStep - 1], 0);
    EXPECT_EQ(c->squared->data[c->squared->widthStep], 0x77);
}

TEST(TrackSetters, NullHandleOrPartsAnswerTwoAndChangeNothing) {
    // A handle that is not null but whose context and state pointers are. The setters must test
    // these parts as well as the handle itself before using them.
    uint8_t zero[sizeof(TrackHandle)] = {};
    for (VFT_ENGINE h : {static_cast<VFT_ENGINE>(nullptr), reinterpret_cast<VFT_ENGINE>(zero)}) {
        EXPECT_EQ(VFT_SetFaceOutPriority(h, 1), VFT_ERR_PARAM);
        EXPECT_EQ(VFT_SetTrackingFrameNumber(h, 1), VFT_ERR_PARAM);
        EXPECT_EQ(VFT_TuneRectangleStability(h, 1), VFT_ERR_PARAM);
        EXPECT_EQ(VFT_EnableFaceTracking(h, 0), VFT_ERR_PARAM);
        EXPECT_EQ(VFT_TrackingFaceLevel(h, 1), VFT_ERR_PARAM);
        EXPECT_EQ(VFT_WriteFaceRes(h, 1), VFT_ERR_PARAM);
        EXPECT_EQ(VMFPVF_SetFaceOutNumber(h, 1), VFT_ERR_PARAM);
        EXPECT_EQ(VMFPVF_SetProcessArea(h, nullptr), VFT_ERR_PARAM);
        EXPECT_EQ(VMFPVF_UpdateBufferSignaled(h), VFT_ERR_PARAM);
    }
    // The refused calls must not have written anything into the handle either.
    for (uint8_t b : zero) {
        EXPECT_EQ(b, 0);
    }
}

} // namespace
