// The frame record the contexts of one image's faces share: its fast 4:2:0 reduction gives the
// block reduction's pixels, it is made once per image, and only renewal makes it again.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "ql31_colour.h"
#include "ql31_face_mask.h"
#include "ql31_image.h"
#include "skin_shared_frame.h"
#include "vql.h"

using namespace pexlin_skin;

namespace {

// A w x h 4:2:0 image of pseudo-random bytes: planar (I420) or two-plane (U first or V first),
// rows padded to pitch.
struct Yuv420 {
    // For the two-plane layouts c2 stays empty and c1 holds the interleaved pairs. The image
    // record points into these vectors, so a copied Yuv420 would still refer to the original's
    // samples.
    std::vector<uint8_t> y, c1, c2;
    QL31_IMAGE image{};
    Yuv420(int32_t w, int32_t h, uint32_t format, uint32_t seed) {
        // Chroma sizes round up so that odd images keep their last column and row: 33 x 19 gets 17
        // x 10 chroma samples. The pitches are wider than the rows, so code that takes width for
        // pitch reads the wrong bytes.
        const int32_t pitch = w + 5, cw = (w + 1) / 2, ch = (h + 1) / 2;
        const bool planar = format == QL31_FMT_YUV420PLANAR;
        const int32_t cpitch = planar ? cw + 3 : 2 * cw + 2;
        y.resize(static_cast<size_t>(pitch) * h);
        c1.resize(static_cast<size_t>(cpitch) * ch);
        c2.resize(planar ? c1.size() : 0);
        for (auto* v : {&y, &c1, &c2}) {
            for (uint8_t& b : *v) {
                // The low bits of such a generator repeat after short periods, so the byte is
                // taken from bits 23 to 30.
                seed = seed * 1103515245u + 12345u;
                b = static_cast<uint8_t>(seed >> 23);
            }
        }
        image.width = w;
        image.height = h;
        image.format = format;
        image.plane[0] = y.data();
        image.pitch[0] = pitch;
        image.plane[1] = c1.data();
        image.pitch[1] = cpitch;
        if (planar) {
            image.plane[2] = c2.data();
            image.pitch[2] = cpitch;
        }
    }
};

class SharedFrame : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{8 << 20};
    MMemMgr mgr() { return pool_.manager(); }
    // Images and frames made in a test must be released before its end. An ASSERT that leaves a
    // test early therefore also shows up here as memory not given back.
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }
};

TEST_F(SharedFrame, FastReductionGivesTheBlockReductionsPixels) {
    const uint32_t formats[] = {QL31_FMT_YUV420PLANAR, QL31_FMT_YUV420LP, QL31_FMT_YUV420VU};
    const struct {
        // Several sizes are no multiple of their factors: 161 x 97 by 8 x 8 gives 20 x 12 and
        // leaves one column and one row over, which both reductions have to drop alike.
        int32_t w, h, fx, fy;
    } cases[] = {{64, 48, 2, 2}, {130, 70, 4, 4}, {161, 97, 8, 8}, {200, 90, 8, 4}, {33, 19, 2, 6}};
    for (uint32_t format : formats) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << c.w << "x" << c.h << " by "
                                            << c.fx << "x" << c.fy);
            Yuv420 in(c.w, c.h, format, static_cast<uint32_t>(c.w * 7 + c.fx));
            const int32_t W = c.w / c.fx, H = c.h / c.fy;
            QL31_IMAGE slow{}, fast{};
            ASSERT_EQ(QL31ImgCreate(mgr(), &slow, QL31_FMT_YUV, W, H), 0);
            ASSERT_EQ(QL31ImgCreate(mgr(), &fast, QL31_FMT_YUV, W, H), 0);
            // The scratch row is sized by the source width, not by the reduced width W.
            std::vector<uint32_t> scratch(static_cast<size_t>(c.w));
            ASSERT_EQ(QL31ReduceImage(&in.image, &slow, c.fx, c.fy), 0);
            ASSERT_TRUE(QL31Reduce420Even(in.image, &fast, c.fx, c.fy, scratch.data()));
            for (int32_t r = 0; r < H; ++r) {
                // Only the 3 * W pixel bytes of a row are compared, each image stepping by its own
                // pitch, because the bytes after them are not part of the result.
                ASSERT_EQ(0, memcmp(slow.data + r * slow.pitch[0], fast.data + r * fast.pitch[0],
                                    static_cast<size_t>(3 * W)))
                    << "row " << r;
            }
            QL31ImgRelease(mgr(), &slow);
            QL31ImgRelease(mgr(), &fast);
        }
    }
}

TEST_F(SharedFrame, FastReductionRefusesOddFactorsAndOtherLayouts) {
    Yuv420 in(64, 48, QL31_FMT_YUV420PLANAR, 3);
    QL31_IMAGE out{};
    ASSERT_EQ(QL31ImgCreate(mgr(), &out, QL31_FMT_YUV, 32, 24), 0);
    std::vector<uint32_t> scratch(64);
    // Three refusals by factor: fx odd, fy odd, then both 1. With even factors a block covers
    // whole 2 x 2 chroma groups, which is what the fast path relies on.
    EXPECT_FALSE(QL31Reduce420Even(in.image, &out, 3, 2, scratch.data()));
    EXPECT_FALSE(QL31Reduce420Even(in.image, &out, 2, 1, scratch.data()));
    EXPECT_FALSE(QL31Reduce420Even(in.image, &out, 1, 1, scratch.data()));
    // A copy of the record alone: the planes are still those of in, so the format code is the one
    // thing that can cause the refusal.
    QL31_IMAGE yuyv = in.image;
    yuyv.format = QL31_FMT_YUYV;
    EXPECT_FALSE(QL31Reduce420Even(yuyv, &out, 2, 2, scratch.data()));
    QL31ImgRelease(mgr(), &out);
}

TEST_F(SharedFrame, MadeOncePerImageAndAgainAfterRenewal) {
    VQL_FRAME* frame = nullptr;
    ASSERT_EQ(VQL_FrameCreate(mgr(), &frame), 0);
    ASSERT_NE(frame, nullptr);
    Yuv420 in(96, 64, QL31_FMT_YUV420PLANAR, 11);
    const QL31_IMAGE* first = nullptr;
    // The frame hands out a pointer to an image it owns. The test does not release it, and the
    // pool balances only because VQL_FrameRelease gives it back. The size matches the factors: 96
    // / 4 = 24 and 64 / 4 = 16.
    ASSERT_EQ(QL31FrameReducedBgr(frame, in.image, 4, 4, 24, 16, &first), 0);
    ASSERT_NE(first, nullptr);
    // The reduction of the block reduction's pixels, turned to BGR.
    QL31_IMAGE yuv{}, bgr{};
    ASSERT_EQ(QL31ImgCreate(mgr(), &yuv, QL31_FMT_YUV, 24, 16), 0);
    ASSERT_EQ(QL31ImgCreate(mgr(), &bgr, QL31_FMT_BGR888, 24, 16), 0);
    ASSERT_EQ(QL31ReduceImage(&in.image, &yuv, 4, 4), 0);
    QL31YUVIMG2BGR(yuv.data, yuv.pitch[0], bgr.data, bgr.pitch[0], 24, 16);
    for (int32_t r = 0; r < 16; ++r) {
        // 72 bytes are 24 pixels of three bytes.
        ASSERT_EQ(0, memcmp(first->data + r * first->pitch[0], bgr.data + r * bgr.pitch[0], 72)) << r;
    }
    // A copy is needed because the frame's own buffer may be rewritten after renewal, and
    // comparing first with itself would then prove nothing.
    std::vector<uint8_t> kept(first->data, first->data + first->pitch[0] * 16);

    // New pixels in the same buffers: the frame keeps what it made for this image...
    for (uint8_t& b : in.y) b = static_cast<uint8_t>(255 - b);
    const QL31_IMAGE* again = nullptr;
    ASSERT_EQ(QL31FrameReducedBgr(frame, in.image, 4, 4, 24, 16, &again), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(0, memcmp(again->data, kept.data(), kept.size()));
    // ...until it is renewed; another scale or another image is made anew.
    VQL_FrameRenew(frame);
    ASSERT_EQ(QL31FrameReducedBgr(frame, in.image, 4, 4, 24, 16, &again), 0);
    EXPECT_NE(0, memcmp(again->data, kept.data(), kept.size()));
    // No renewal comes before this call or the next one: different factors, and then a different
    // source image, have to be recognised from the arguments.
    ASSERT_EQ(QL31FrameReducedBgr(frame, in.image, 2, 2, 48, 32, &again), 0);
    EXPECT_EQ(again->width, 48);
    Yuv420 other(96, 64, QL31_FMT_YUV420LP, 5);
    ASSERT_EQ(QL31FrameReducedBgr(frame, other.image, 4, 4, 24, 16, &again), 0);
    ASSERT_EQ(QL31ReduceImage(&other.image, &yuv, 4, 4), 0);
    QL31YUVIMG2BGR(yuv.data, yuv.pitch[0], bgr.data, bgr.pitch[0], 24, 16);
    for (int32_t r = 0; r < 16; ++r) {
        ASSERT_EQ(0, memcmp(again->data + r * again->pitch[0], bgr.data + r * bgr.pitch[0], 72)) << r;
    }

    QL31ImgRelease(mgr(), &yuv);
    QL31ImgRelease(mgr(), &bgr);
    VQL_FrameRelease(frame);
    // Release and renewal accept null, whereas creating without an output pointer and setting a
    // frame on a null context report VQL_ERR_NULL.
    VQL_FrameRelease(nullptr);
    VQL_FrameRenew(nullptr);
    EXPECT_EQ(VQL_FrameCreate(mgr(), nullptr), VQL_ERR_NULL);
    EXPECT_EQ(VQL_SetFrame(nullptr, nullptr), VQL_ERR_NULL);
}

}  // namespace
