// Graph-cut energies and histograms.
#include <gtest/gtest.h>

#include "arena_pool.h"
#include "region_fixtures.h"

namespace {

using region_test::EllipseFrame;
using region_test::InEllipse;
using region_test::Raw;

// At 16 bins an axis each bin is 16 wide with centres at 8, 24, 40 and so on. The value 0 lies
// halfway between -8 and 8, so each axis keeps half of the weight and the one corner in range gets
// 4096 / 8 = 512. The lost share is not moved to other bins.
TEST(RegionHistogram, TriLinearSplatDropsCornersOutsideTheRange) {
    std::vector<int32_t> bins(16 * 16 * 16, 0);
    // (0, 0, 0): every lower centre is -8, so only the corner of upper centres (8, 8, 8) is used.
    const int32_t peak = vfvideomskd_TriLinearSplat(0, bins.data(), 4096, 16, 16, 16);
    EXPECT_EQ(peak, 512);
    EXPECT_EQ(bins[0], 512);
    std::vector<int32_t> b2(16 * 16 * 16, 0);
    // A colour at a bin centre gives all its weight to that bin.
    EXPECT_EQ(vfvideomskd_TriLinearSplat((8 << 16) | (24 << 8) | 40, b2.data(), 800, 16, 16, 16), 800);
    // The packed bytes run from the highest index axis to the lowest: 8 is bin 0, 24 is bin 1 and
    // 40 is bin 2, which gives index 0 + 16 + 2 = 18.
    EXPECT_EQ(b2[0 * 256 + 1 * 16 + 2], 800);
    // A bin count that cannot be used gives a peak of 0, not a negative code, so a caller has to
    // read 0 as a refusal.
    EXPECT_EQ(vfvideomskd_TriLinearSplat(0, b2.data(), 800, 0, 16, 16), 0);
    EXPECT_EQ(vfvideomskd_TriLinearSplat(0, b2.data(), 800, 3, 16, 16), 0);  // 85 x 16 x 16 is no power of two
}

TEST(RegionHistogram, CountersRefuseTheOtherFormats) {
    VDK_IMAGE im{};
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &im, VDK_FMT_YUYV, 8, 4), 0);
    Raw mask(8, 4);
    VDK_HISTPAIR h{};
    h.bins = 16;
    EXPECT_EQ(vfvideomskd_Histgram_3Chnls(nullptr, &im, mask, 255, 0, &h), VDK_ERR_PARAM);
    ASSERT_EQ(vfvideomskd_GetHistgram(nullptr, &im, mask, 255, 0, &h), 0);
    // The untouched mask equals the background value 0 everywhere, so all 8 x 4 pixels count as
    // background.
    EXPECT_EQ(h.backgroundCount, 32);
    EXPECT_EQ(h.background[((16 * 0) >> 8) * 256], 32);
    vfvideomskd_ReleaseHistPair(nullptr, &h);
    // Only the format tag changes, the plane stays as created. The tag is set back below so that
    // the release sees the format the image was made with.
    im.format = VDK_FMT_NV21;
    EXPECT_EQ(vfvideomskd_GetHistgram(nullptr, &im, mask, 255, 0, &h), VDK_ERR_FORMAT);
    im.format = VDK_FMT_YUYV;
    vfvideomskd_ImgRelease(nullptr, &im);
}

// Owns an image with a bright-line truth: Inside must repeat the centre and half axes given to
// EllipseFrame, integer divisions included, or the tests would measure against another ellipse.
// The destructor releases im, so a plain copy of im is an alias that must not be released again.
struct Crop {
    VDK_IMAGE im;
    Raw trimap, result;
    Crop(int w, int h) : im(EllipseFrame(w, h, w / 2, h / 2, w / 4, h / 3)), trimap(w, h), result(w, h) {}
    ~Crop() { vfvideomskd_ImgRelease(nullptr, &im); }
    bool Inside(int x, int y) const { return InEllipse(x, y, im.width / 2, im.height / 2, im.width / 4, im.height / 3); }
};

TEST(RegionGraphCut, VideoCutWithoutBandCopiesTheSurePart) {
    Crop c(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) c.trimap.at(x, y) = c.Inside(x, y) ? 255 : 0;
    // Only bins is set by hand. The histograms are filled from the trimap, then read by the cut,
    // and released last.
    VDK_HISTPAIR h{};
    h.bins = 16;
    ASSERT_EQ(vfvideomskd_GetHistgram(nullptr, &c.im, c.trimap, 255, 0, &h), 0);
    ASSERT_EQ(vfvideomskd_Grabcuts_video(nullptr, &c.im, c.trimap, &h, c.result), 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) EXPECT_EQ(c.result.at(x, y), c.trimap.at(x, y));
    vfvideomskd_ReleaseHistPair(nullptr, &h);
}

// The true half axes are 22 and 26, between the sure inner ellipse (16, 20) and the sure outside
// (30, 34). The histograms come from the small guess, so their background also holds the ring of
// true foreground between 16 and 22, and the cut has to find the edge in spite of it.
TEST(RegionGraphCut, VideoCutSeparatesTheEllipseInTheBand) {
    pexlin_test::ArenaPool pool(16 << 20);
    for (int32_t format : {VDK_FMT_BGR888, VDK_FMT_YUV, VDK_FMT_YUYV}) {
        Crop c(90, 80);
        VDK_IMAGE im = format == VDK_FMT_BGR888 ? c.im : region_test::Convert(c.im, format);
        // Initial guess: a smaller ellipse; band of 6 pixels around it.
        Raw initial(90, 80);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 90; ++x) initial.at(x, y) = InEllipse(x, y, 45, 40, 16, 20) ? 255 : 0;
        VDK_HISTPAIR h{};
        h.bins = format == VDK_FMT_BGR888 ? 16 : 32;
        ASSERT_EQ(vfvideomskd_GetHistgram(pool.manager(), &im, initial, 255, 0, &h), 0);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 90; ++x) {
                const bool in = InEllipse(x, y, 45, 40, 16, 20), out = !InEllipse(x, y, 45, 40, 30, 34);
                c.trimap.at(x, y) = in ? 255 : (out ? 0 : 128);
            }
        ASSERT_EQ(vfvideomskd_Grabcuts_video(pool.manager(), &im, c.trimap, &h, c.result), 0);
        // Only pixels marked 128 are judged. The band holds roughly 2200 pixels, so about 110 may
        // be wrong. An empty band would fail as well, since 0 is not less than 0.
        int wrong = 0, band = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 90; ++x) {
                if (c.trimap.at(x, y) != 128) continue;
                ++band;
                wrong += (c.result.at(x, y) == 255) != c.Inside(x, y);
            }
        EXPECT_LT(wrong, band / 20) << "format " << format;
        vfvideomskd_ReleaseHistPair(pool.manager(), &h);
        // For BGR, im shares its planes with c.im, which the destructor of Crop releases. Only a
        // converted image is released here.
        if (format != VDK_FMT_BGR888) vfvideomskd_ImgRelease(nullptr, &im);
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(RegionGraphCut, StillCutSeparatesTheEllipse) {
    pexlin_test::ArenaPool pool(32 << 20);
    for (int32_t format : {VDK_FMT_BGR888, VDK_FMT_YUYV}) {
        Crop c(80, 70);
        VDK_IMAGE im = format == VDK_FMT_BGR888 ? c.im : region_test::Convert(c.im, format);
        // Only foreground is marked as sure, with half axes 10 and 12 against the true 20 and 23.
        // No pixel is marked as background.
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 80; ++x) c.trimap.at(x, y) = InEllipse(x, y, 40, 35, 10, 12) ? 255 : 128;
        // The box just encloses the true ellipse: 40 - 20, 35 - 23, 40 + 20 and 35 + 23.
        const __tag_rect r = {20, 12, 60, 58};
        // Trimap and result may be one image.
        ASSERT_EQ(vfvideomskd_Grabcuts_Img(pool.manager(), &im, c.trimap, &r, c.trimap), 0);
        // The cut has overwritten the trimap, so it now holds the result. The whole frame is
        // judged, also outside the box, with fewer than 5600 / 25 = 224 wrong pixels allowed.
        int wrong = 0;
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 80; ++x) wrong += (c.trimap.at(x, y) == 255) != c.Inside(x, y);
        EXPECT_LT(wrong, 70 * 80 / 25) << "format " << format;
        if (format != VDK_FMT_BGR888) vfvideomskd_ImgRelease(nullptr, &im);
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

// The trimaps stay zero throughout, so the empty foreground would be an error in each call. The
// other codes show that the null, format and graph size checks answer before it.
TEST(RegionGraphCut, StillCutChecks) {
    Crop c(20, 20);
    const __tag_rect r = {0, 0, 10, 10};
    EXPECT_EQ(vfvideomskd_Grabcuts_Img(nullptr, &c.im, c.trimap, nullptr, c.result), VDK_ERR_NULL);
    VDK_IMAGE yuv = region_test::Convert(c.im, VDK_FMT_YUV);
    EXPECT_EQ(vfvideomskd_Grabcuts_Img(nullptr, &yuv, c.trimap, &r, c.result), VDK_ERR_PARAM);  // no tri-linear YUV
    vfvideomskd_ImgRelease(nullptr, &yuv);
    VDK_IMAGE pairs = region_test::Convert(c.im, VDK_FMT_YUYV);
    EXPECT_EQ(vfvideomskd_Grabcuts_Img(nullptr, &pairs, c.trimap, &r, c.result), VDK_ERR_SIZE);  // empty foreground
    vfvideomskd_ImgRelease(nullptr, &pairs);
    VDK_IMAGE big{};
    ASSERT_EQ(vfvideomskd_ImgCreate(nullptr, &big, VDK_FMT_BGR888, 300, 300), 0);
    Raw t(300, 300), o(300, 300);
    EXPECT_EQ(vfvideomskd_Grabcuts_Img(nullptr, &big, t, &r, o), VDK_ERR_GRAPH_SIZE);
    vfvideomskd_ImgRelease(nullptr, &big);
}

}  // namespace
