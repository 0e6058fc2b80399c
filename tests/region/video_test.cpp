// The video path on a synthetic sequence: a skin-coloured face-like ellipse moving over a textured
// background.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "arena_pool.h"
#include "region_fixtures.h"

namespace {

using region_test::InEllipse;

constexpr int32_t kW = 320, kH = 240, kAx = 34, kAy = 44;

struct Sequence {
    int32_t format;
    VDK_IMAGE frame{};
    __tag_rect rect{};
    VDK_FACEINFO faces{&rect, nullptr, nullptr, 1};
    int32_t cx = 0, cy = 0;
    explicit Sequence(int32_t f) : format(f) {}
    ~Sequence() { vfvideomskd_ImgRelease(nullptr, &frame); }
    void At(int32_t x, int32_t y) {
        vfvideomskd_ImgRelease(nullptr, &frame);
        VDK_IMAGE bgr = region_test::EllipseFrame(kW, kH, x, y, kAx, kAy);
        if (format == VDK_FMT_BGR888) {
            frame = bgr;
        } else {
            frame = region_test::Convert(bgr, format);
            vfvideomskd_ImgRelease(nullptr, &bgr);
        }
        cx = x;
        cy = y;
        rect = {x - kAx, y - kAy + 6, x + kAx, y + kAy};
    }
};

// A context on a pool of its own, a sequence and a caller-owned 160 x 120 output mask.
struct VideoRun {
    pexlin_test::ArenaPool pool;
    VDK_CONTEXT* ctx = nullptr;
    Sequence seq;
    std::vector<uint8_t> buf = std::vector<uint8_t>(160 * 120);
    VDK_MASK out{buf.data(), 160, 160, 120};
    explicit VideoRun(int32_t format, uint32_t poolBytes = 64u << 20) : pool(poolBytes), seq(format) {
        EXPECT_EQ(VDK_Create(pool.manager(), &ctx), 0);
    }
    ~VideoRun() {
        VDK_Release(ctx);
        EXPECT_TRUE(pool.AllGivenBack());
    }
    int32_t Frame(const VDK_IMAGE* image, const VDK_FACEINFO* faces) {
        out = {buf.data(), 160, 160, 120};
        return VDK_Video_Dravik(ctx, image, faces, &out);
    }
    int32_t Frame() { return Frame(&seq.frame, &seq.faces); }
};

// Share of the ellipse's pixels that the mask covers, and of the background it wrongly covers.
void Score(const VDK_MASK& m, int32_t cx, int32_t cy, double* hit, double* spill) {
    const double s = static_cast<double>(kW) / m.width;
    int64_t in = 0, inSet = 0, out = 0, outSet = 0;
    for (int32_t y = 0; y < m.height; ++y)
        for (int32_t x = 0; x < m.width; ++x) {
            const int32_t ix = static_cast<int32_t>(x * s), iy = static_cast<int32_t>(y * s);
            const bool face = InEllipse(ix, iy, cx, cy, kAx, kAy);
            const bool set = m.data[y * m.pitch + x] >= 128;
            if (face) {
                ++in;
                inSet += set;
            } else {
                ++out;
                outSet += set;
            }
        }
    *hit = static_cast<double>(inSet) / in;
    *spill = static_cast<double>(outSet) / out;
}

TEST(RegionVideo, FollowsTheFaceFrameAfterFrame) {
    for (int32_t format : {VDK_FMT_NV21, VDK_FMT_YUYV, VDK_FMT_BGR888}) {
        VideoRun run(format);
        VDK_CONTEXT* ctx = run.ctx;
        for (int f = 0; f < 8; ++f) {
            run.seq.At(120 + 8 * f, 110 + 3 * f);
            ASSERT_EQ(run.Frame(), 0) << "frame " << f;
            double hit = 0, spill = 0;
            Score(run.out, run.seq.cx, run.seq.cy, &hit, &spill);
            // The first frame starts from the initial region; later frames grow from the previous one.
            EXPECT_GT(hit, f == 0 ? 0.5 : 0.75) << "format " << format << " frame " << f;
            EXPECT_LT(spill, 0.05) << "format " << format << " frame " << f;
            EXPECT_EQ(ctx->slots[0].valid, 1) << "frame " << f;
            EXPECT_NE(ctx->slots[0].previousRect, nullptr);
        }
        EXPECT_EQ(ctx->acceptFlags, 1);
    }
}

TEST(RegionVideo, SlotsStayWithTheirListPositionAndFormatChangesReset) {
    VideoRun run(VDK_FMT_BGR888);
    VDK_CONTEXT* ctx = run.ctx;
    run.seq.At(160, 120);
    ASSERT_EQ(run.Frame(), 0);
    EXPECT_EQ(ctx->slots[0].binCount, 16 * 16 * 16);
    EXPECT_EQ(ctx->slots[1].foreground, nullptr);
    // The same frame as pixel pairs: the slot's 4,096 bins do not fit 32,768, so it starts afresh.
    VDK_IMAGE pairs = region_test::Convert(run.seq.frame, VDK_FMT_YUYV);
    ASSERT_EQ(run.Frame(&pairs, &run.seq.faces), 0);
    EXPECT_EQ(ctx->slots[0].binCount, 32 * 32 * 32);
    EXPECT_EQ(ctx->slots[0].valid, 1);
    vfvideomskd_ImgRelease(nullptr, &pairs);
}

TEST(RegionVideo, RejectedFacesEmptyTheirSlotButReachTheOutput) {
    VideoRun run(VDK_FMT_BGR888);
    VDK_CONTEXT* ctx = run.ctx;
    run.seq.At(160, 120);
    ASSERT_EQ(run.Frame(), 0);
    ASSERT_EQ(ctx->slots[0].valid, 1);
    ASSERT_NE(ctx->previousOutput, nullptr);
    // A rectangle over plain background: nothing of the face lies there.
    __tag_rect away = {10, 10, 50, 60};
    VDK_FACEINFO other = {&away, nullptr, nullptr, 1};
    ASSERT_EQ(run.Frame(&run.seq.frame, &other), 0);
    EXPECT_EQ(ctx->slots[0].valid, 0);
    EXPECT_EQ(ctx->slots[0].foreground, nullptr);
    // acceptFlags stays set: the previous output is kept.
    EXPECT_EQ(ctx->acceptFlags, 1);
    EXPECT_NE(ctx->previousOutput, nullptr);
}

TEST(RegionVideo, AcceptanceIgnoresTheNeckSide) {
    const int w = 60, h = 100;
    region_test::Raw o(w, h);
    const __tag_rect r = {20, 10, 40, 40};
    for (int y = 11; y < 40; ++y)
        for (int x = 21; x < 40; ++x) o.at(x, y) = 255;
    EXPECT_TRUE(vfvideomskd_AcceptFace(o, &r, 0));
    for (int y = 41; y < 100; ++y)
        for (int x = 21; x < 40; ++x) o.at(x, y) = 255;  // neck below: ignored upright
    EXPECT_TRUE(vfvideomskd_AcceptFace(o, &r, 0));
    EXPECT_FALSE(vfvideomskd_AcceptFace(o, &r, 90));  // at roll 90 the neck is on the right
    region_test::Raw full(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) full.at(x, y) = 255;
    EXPECT_FALSE(vfvideomskd_AcceptFace(full, &r, 0));  // more than 95 % of the crop
    region_test::Raw few(w, h);
    for (int x = 21; x < 40; ++x) few.at(x, 20) = 255;  // less than a tenth of the area
    EXPECT_FALSE(vfvideomskd_AcceptFace(few, &r, 0));
}

TEST(RegionVideo, BandBlendAveragesWithThePreviousMask) {
    VideoRun run(VDK_FMT_BGR888);
    run.seq.At(160, 120);
    ASSERT_EQ(run.Frame(), 0);
    ASSERT_EQ(run.Frame(), 0);
    const VDK_MASK& out = run.out;
    // The second, blended frame: band pixels that were 255 in both masks become 254, band pixels
    // where the masks differ take values between; the inside stays 255.
    int n254 = 0, n255 = 0;
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
            const uint8_t v = out.data[y * out.pitch + x];
            n254 += v == 254;
            n255 += v == 255;
        }
    EXPECT_GT(n254, 50);
    EXPECT_GT(n255, n254);
    EXPECT_EQ(out.data[60 * out.pitch + 80], 255);
}

TEST(RegionVideo, AMaskOfNinePixelsIsNotBlendedAndDoesNotFail) {
    // 90 x 90 frame, 9 x 9 mask: the band's arms of 4 do not fit, so the band is left unblended.
    VDK_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VDK_Create(nullptr, &ctx), 0);
    VDK_IMAGE im = region_test::EllipseFrame(90, 90, 45, 45, 20, 26);
    __tag_rect rect = {25, 23, 65, 71};
    VDK_FACEINFO faces = {&rect, nullptr, nullptr, 1};
    uint8_t buf[12 * 9];
    for (int f = 0; f < 3; ++f) {
        VDK_MASK out = {buf, 12, 9, 9};
        ASSERT_EQ(VDK_Video_Dravik(ctx, &im, &faces, &out), 0) << "frame " << f;
    }
    EXPECT_NE(ctx->previousOutput, nullptr);
    vfvideomskd_ImgRelease(nullptr, &im);
    VDK_Release(ctx);
}

TEST(RegionVideo, TwoFacesAndSwappedOrder) {
    pexlin_test::ArenaPool pool(96 << 20);
    VDK_CONTEXT* ctx = nullptr;
    ASSERT_EQ(VDK_Create(pool.manager(), &ctx), 0);
    VDK_IMAGE im = region_test::EllipseFrame(kW, kH, 90, 120, kAx, kAy);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            if (InEllipse(x, y, 230, 120, kAx, kAy)) region_test::SkinBgr(im.plane[0] + y * im.pitch[0] + 3 * x, x, y);
    __tag_rect rects[2] = {{90 - kAx, 120 - kAy + 6, 90 + kAx, 120 + kAy}, {230 - kAx, 120 - kAy + 6, 230 + kAx, 120 + kAy}};
    VDK_FACEINFO faces = {rects, nullptr, nullptr, 2};
    std::vector<uint8_t> buf(160 * 120);
    VDK_MASK out = {buf.data(), 160, 160, 120};
    ASSERT_EQ(VDK_Video_Dravik(ctx, &im, &faces, &out), 0);
    EXPECT_EQ(out.data[60 * out.pitch + 45], 255);
    EXPECT_EQ(out.data[60 * out.pitch + 115], 255);
    const __tag_rect first = *ctx->slots[0].previousRect;
    std::swap(rects[0], rects[1]);
    ASSERT_EQ(VDK_Video_Dravik(ctx, &im, &faces, &out), 0);
    EXPECT_NE(ctx->slots[0].previousRect->left, first.left);  // slot 0 now follows the other face
    vfvideomskd_ImgRelease(nullptr, &im);
    VDK_Release(ctx);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace

namespace {

// Two contexts on two threads give the results each gives alone: no state is shared between them.
TEST(RegionVideo, TwoContextsOnTwoThreadsDoNotInterfere) {
    auto run = [](int32_t shift, std::vector<uint8_t>* result) {
        VideoRun r(VDK_FMT_NV21);
        for (int f = 0; f < 4; ++f) {
            r.seq.At(120 + shift + 6 * f, 110);
            ASSERT_EQ(r.Frame(), 0);
        }
        *result = r.buf;
    };
    std::vector<uint8_t> aloneA, aloneB, bothA, bothB;
    run(0, &aloneA);
    run(40, &aloneB);
    std::thread ta(run, 0, &bothA);
    std::thread tb(run, 40, &bothB);
    ta.join();
    tb.join();
    EXPECT_EQ(bothA, aloneA);
    EXPECT_EQ(bothB, aloneB);
    EXPECT_NE(aloneA, aloneB);
}

}  // namespace
