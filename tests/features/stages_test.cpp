// The stages of the request one by one: nose and mouth, eye corners and brows, contour and chin.
#include <gtest/gtest.h>
#include <math.h>

#include "arena_pool.h"
#include "feature_fixture.h"
#include "vmjb_pipeline.h"

using namespace pexlin_features;
using feature_fixture::Grey;
using pexlin_test::ArenaPool;
namespace ft = feature_tables;

namespace {

// A table whose first stage rejects every window that is not flat.
std::vector<uint8_t> Rejecting() {
    ft::HaarTable t = feature_fixture::StepTable();
    for (ft::HaarStage& s : t.stages) {
        // The limit is set on the stages, while the stumps and their leaves keep the values of the
        // step table.
        s.threshold = ft::ToQ40(5.0);
    }
    return ft::WriteHaarTable(t);
}

VmjbPointSet Eyes(VMJB_POINT a, VMJB_POINT b) {
    VmjbPointSet p;
    // Clearing the whole set gives the tests a mark for points not yet written: they later compare
    // such coordinates with 0.
    memset(&p, 0, sizeof(p));
    p.p[0] = a;
    p.p[7] = b;
    return p;
}

// Cancels at the first progress report.
int32_t Stop(int32_t, int32_t, void*) { return 1; }

TEST(NoseAndMouth, ProportionsWhenNothingIsFound) {
    ArenaPool pool(1 << 22);
    const std::vector<uint8_t> none = Rejecting();
    // The second pair of table and size is for the nose and the third for the mouth; the first
    // pair stays empty as this stage does not need it here.
    const VmjbTables tables = {nullptr, 0, none.data(), static_cast<uint32_t>(none.size()), none.data(),
                               static_cast<uint32_t>(none.size())};
    Grey crop(100, 120);
    // The crop must be noisy, because the rejecting table can still let flat windows through and
    // the proportions would then not be used.
    crop.Noise(8, 0, 255);
    VmjbPointSet p = Eyes({30, 40}, {70, 40});
    ASSERT_EQ(vmjb_NoseAndMouth(pool.manager(), &tables, &crop.image, 20, &p, nullptr, nullptr, 100), 0);
    // The eyes are 40 apart with their middle at (50, 40). The nose tip lands 0.8 of that distance
    // below, 40 + 32 = 72, and its sides a tenth of it, 4 pixels, to the left and right.
    EXPECT_EQ(p.p[15].x, 50);
    EXPECT_EQ(p.p[15].y, 72);
    EXPECT_EQ(p.p[16].x, 46);
    EXPECT_EQ(p.p[17].x, 54);
    EXPECT_EQ(p.p[16].y, 72);
    for (int32_t i : {8, 10, 18}) {
        EXPECT_GE(p.p[i].x, 0);
        EXPECT_LT(p.p[i].x, 100);
        EXPECT_GE(p.p[i].y, 0);
        EXPECT_LT(p.p[i].y, 120);
    }
    EXPECT_LT(p.p[8].x, p.p[10].x);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(NoseAndMouth, CancellingAndMissingTables) {
    ArenaPool pool(1 << 22);
    const std::vector<uint8_t> none = Rejecting();
    Grey crop(100, 120);
    crop.Noise(9, 0, 255);
    const VmjbTables both = {nullptr, 0, none.data(), static_cast<uint32_t>(none.size()), none.data(),
                             static_cast<uint32_t>(none.size())};
    // The same point set goes through the three calls in turn. This works because the first two
    // fail before writing anything, which the zero in p[15] confirms.
    VmjbPointSet p = Eyes({30, 40}, {70, 40});
    EXPECT_EQ(vmjb_NoseAndMouth(pool.manager(), &both, &crop.image, 20, &p, Stop, nullptr, 85), VMJB_ERR_CANCELLED);
    EXPECT_EQ(p.p[15].x, 0) << "nothing changed";
    const VmjbTables noNose = {nullptr, 0, nullptr, 0, none.data(), static_cast<uint32_t>(none.size())};
    EXPECT_EQ(vmjb_NoseAndMouth(pool.manager(), &noNose, &crop.image, 20, &p, nullptr, nullptr, 85), VMJB_ERR_NOMEM);
    EXPECT_EQ(p.p[15].x, 0);
    const VmjbTables noMouth = {nullptr, 0, none.data(), static_cast<uint32_t>(none.size()), nullptr, 0};
    EXPECT_EQ(vmjb_NoseAndMouth(pool.manager(), &noMouth, &crop.image, 20, &p, nullptr, nullptr, 85), VMJB_ERR_NOMEM);
    // The nose is finished before the mouth table is needed, so a failure there leaves the set
    // half filled. Callers must go by the return code and not by the points.
    EXPECT_EQ(p.p[15].x, 50) << "the nose points stay written";
    EXPECT_EQ(p.p[8].x, 0);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(NoseAndMouth, MouthPlausibility) {
    Grey crop(100, 120);
    VmjbPointSet p = Eyes({30, 40}, {70, 40});
    p.p[15] = {50, 72};
    p.p[16] = {46, 72};
    p.p[17] = {54, 72};  // nw = 9, e = 15, q = 6: expected box 44..56 x 74..81
    struct Case {
        int32_t box[4];
        int32_t nose;
        int32_t valid;
    } cases[] = {
        {{44, 74, 56, 81}, 1, 1},
        {{60, 90, 80, 100}, 1, 0},  // entirely to the lower right
        {{60, 90, 80, 100}, -1, 1},
        {{48, 76, 56, 81}, 2, 1},  // 9 x 6 of 13 x 8 is above 40 %
        {{52, 78, 56, 81}, 2, 0},
    };
    // Box edges are inclusive. The fourth box covers 9 * 6 = 54 of the expected 13 * 8 = 104
    // pixels and passes; the last covers 5 * 4 = 20, about 19 %, and fails. A negative nose count,
    // as the fallback reports it, lets the far box through.
    for (const Case& c : cases) EXPECT_EQ(isValidMouth(c.box, c.nose, &p, &crop.image), c.valid) << c.box[0];
}

TEST(EyeCorners, CloseEyesKeepTheirCornersAndGetBrowsAndLips) {
    ArenaPool pool(1 << 20);
    Grey crop(25, 80, 120);
    // The eyes are 3 pixels apart, so the corner search is skipped and the points set by hand
    // serve as input for the brows and lips.
    VmjbPointSet p = Eyes({20, 30}, {23, 30});
    p.p[3] = {5, 26};
    p.p[4] = {7, 28};
    p.p[8] = {15, 60};
    p.p[10] = {35, 62};
    vmjb_EyeCornersAndBrows(pool.manager(), &p, &crop.image);
    const int32_t u = 3 * (60 + 62 - 30 - 30) / 20;  // 9
    EXPECT_EQ(p.p[0].x, 20) << "no corner search below 4 pixels";
    EXPECT_EQ(p.p[3].x, 5);
    EXPECT_EQ(p.p[4].x, 7);
    EXPECT_EQ(p.p[1].x, 20 - 30 / 10);
    // The brow height starts from the inner corner at y = 26, not from the outer one at 30: 26 -
    // 90 / 9 = 16. On the other side the base is 28, giving 28 - 81 / 10 = 20 and 28 - 10 = 18.
    EXPECT_EQ(p.p[1].y, 26 - 10 * u / 9);
    EXPECT_EQ(p.p[2].x, 5 + 30 / 10);
    EXPECT_EQ(p.p[5].y, 28 - 9 * u / 10);
    EXPECT_EQ(p.p[6].y, 28 - 10 * u / 9);
    EXPECT_EQ(p.p[6].x, 24) << "23 + 30 / 10 clamped into the crop";
    // 61 is the mean height of the mouth corners 60 and 62. With u / 3 = 3 the upper lip lies at
    // 58 and the lower lip twice as far away, at 67.
    EXPECT_EQ(p.p[9].y, 61 - u / 3);
    EXPECT_EQ(p.p[11].y, 61 + 2 * (u / 3));
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeCorners, CornersOfTwoDarkEyes) {
    ArenaPool pool(1 << 22);
    Grey crop(120, 144, 200);
    crop.Noise(4, 196, 204);
    crop.Fill(20, 34, 24, 10, 40);  // almond eyes around (32, 39) and (86, 39)
    crop.Fill(74, 34, 24, 10, 40);
    VmjbPointSet p = Eyes({32, 39}, {86, 39});
    // The mouth corners have to be set before the call, since the brow and lip offsets are derived
    // from the distance between eyes and mouth.
    p.p[8] = {40, 100};
    p.p[10] = {80, 100};
    vmjb_EyeCornersAndBrows(pool.manager(), &p, &crop.image);
    // From left to right the order is outer corner, inner corner, inner corner, outer corner,
    // which are points 0, 3, 4 and 7.
    EXPECT_LT(p.p[0].x, p.p[3].x);
    EXPECT_LT(p.p[3].x, p.p[4].x);
    EXPECT_LT(p.p[4].x, p.p[7].x);
    EXPECT_NEAR(p.p[0].y, 39, 8);
    EXPECT_NEAR(p.p[7].y, 39, 8);
    EXPECT_LT(p.p[1].y, p.p[0].y) << "brows above the eyes";
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeCorners, SmallFacesMapTheirCornersBack) {
    // Eyes 30 pixels apart: a window of 18 pixels, narrower than the 32-wide analysis image.
    ArenaPool pool(1 << 22);
    Grey crop(70, 84, 200);
    crop.Noise(5, 196, 204);
    crop.Fill(13, 22, 14, 6, 40);
    crop.Fill(43, 22, 14, 6, 40);
    VmjbPointSet p = Eyes({20, 25}, {50, 25});
    p.p[8] = {25, 60};
    p.p[10] = {45, 60};
    vmjb_EyeCornersAndBrows(pool.manager(), &p, &crop.image);
    // Corners found in the enlarged window must be scaled down and moved back into the crop.
    // Without that they would not fall on the proper sides of the eye centres at 20 and 50.
    EXPECT_LT(p.p[0].x, 20);
    EXPECT_GT(p.p[3].x, 20) << "inner corner right of the left eye's centre";
    EXPECT_LT(p.p[4].x, 50);
    EXPECT_GT(p.p[7].x, 50);
    for (int32_t i : {0, 3, 4, 7}) EXPECT_NEAR(p.p[i].y, 25, 6) << i;
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(EyeCorners, Tables) {
    const int32_t* logs = vfLogTab();
    EXPECT_EQ(logs[0], 0);
    EXPECT_EQ(logs[1], 726817);
    EXPECT_EQ(logs[255], 5814539);
    std::vector<float> pixels = {3, 1, 2, 1, 5, 0.5f};
    VfImage im;
    vfInitImageHeader(&im, 3, 2, kVfDepth32F, 1, pixels.data());
    double mn = 0, mx = 0;
    int32_t pos[2] = {-1, -1};
    // Rectangles are left, top, right, bottom with inclusive ends, so this one covers the pixels
    // 3, 1, 1 and 5. The 0.5 in column 2 stays outside and must not become the minimum.
    const int32_t rect[4] = {0, 0, 1, 1};
    vfMinMaxLoc32f(&im, rect, &mn, &mx, pos);
    EXPECT_EQ(mn, 1.0);
    EXPECT_EQ(mx, 5.0);
    EXPECT_EQ(pos[0], 1) << "the first smallest";
    EXPECT_EQ(pos[1], 0);
    // Bottom lies above top, so no pixel is visited and the start values remain: the largest float
    // as minimum and its negative as maximum. The position output may be null.
    const int32_t empty[4] = {0, 1, 2, 0};
    vfMinMaxLoc32f(&im, empty, &mn, &mx, nullptr);
    EXPECT_EQ(mn, 3.4028234663852886e38);
    EXPECT_EQ(mx, -3.4028234663852886e38);
    int32_t c[2] = {-1, -1};
    const int32_t whole[4] = {1, 0, 2, 1};
    vfCornerCentroid(&im, whole, c);
    // The centroid counts from the rectangle's own corner: the rectangle begins at column 1, so an
    // image column could not be 0.
    EXPECT_EQ(c[0], 0) << "the 5 at (1, 1) dominates";
    EXPECT_EQ(c[1], 0);
}

TEST(ContourAndChin, TablesAndKernels) {
    // The table is entered at value + 256, so indices 0, 256, 456 and 768 stand for -256, 0, 200
    // and 512.
    EXPECT_EQ(ivfSaturate8u[0], 0);
    EXPECT_EQ(ivfSaturate8u[256], 0);
    EXPECT_EQ(ivfSaturate8u[256 + 200], 200);
    EXPECT_EQ(ivfSaturate8u[768], 255);
    const int16_t plane[16] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    int16_t gx[4], gy[4];
    // The outputs hold just the inner 2 by 2 pixels of the 4 by 4 plane, so element 0 belongs to
    // pixel (1, 1).
    vfHalfDiffGradient(plane, gx, gy, 4, 4, 1);
    EXPECT_EQ(gx[0], 1);   // (12 - 10) / 2
    EXPECT_EQ(gy[0], 10);  // (21 - 1) / 2
    // A gradient along the line to the centre votes, one across it does not.
    const int16_t gxs[2] = {10, 0};  // pixel (0, 0): g = (10, 0) towards the centre (6, 0)
    const int16_t gys[2] = {0, 10};  // pixel (1, 0): g = (0, 10)
    int16_t out[2] = {0, 0};
    EXPECT_EQ(vfRadialVote(2, 1, 6, 0, gxs, gys, out), 10);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 0) << "g = (0, 10) at (1, 0) is across the line";
}

// The work image of a grey face: points in its frame.
struct Work {
    Grey image{120, 140, 170};
    VmjbPointSet p{};
    Work() {
        image.Noise(11, 166, 174);
        image.Fill(30, 40, 60, 90, 150);
        // Drawn last, these rows overwrite the lower part of the face block. The drop from 150 to
        // 60 at row 112 gives the chin search an edge below the mouth line at 85.
        for (int32_t y = 100; y < 140; ++y) image.Fill(0, y, 120, 1, static_cast<uint8_t>(y < 112 ? 150 : 60));
        p.p[0] = {36, 45}, p.p[3] = {50, 45}, p.p[4] = {70, 45}, p.p[7] = {84, 45};
        p.p[2] = {50, 35}, p.p[6] = {84, 35};
        p.p[8] = {48, 85}, p.p[10] = {72, 85};
    }
};

struct Reports {
    std::vector<int32_t> done;
    // Progress values are positive, so -1 matches none of them and the run is not cancelled.
    int32_t stopAt = -1;
};
int32_t Note(int32_t done, int32_t, void* user) {
    Reports* r = static_cast<Reports*>(user);
    // The value is stored before the decision, so the report that cancels is recorded as well.
    r->done.push_back(done);
    return done == r->stopAt ? 1 : 0;
}

TEST(ContourAndChin, ProgressCancelAndDegenerateChin) {
    ArenaPool pool(1 << 22);
    const int32_t box[4] = {0, 0, 119, 139};
    {
        Work w;
        Reports r;
        EXPECT_EQ(vmjb_ContourAndChin(pool.manager(), w.image.pixels.data(), 120, 140, 8, 0x701, box, &w.p, Note, &r, 85),
                  0);
        // Progress continues from the 85 passed in and ends at 100. The report of 91 comes between
        // the chin and the cheeks, which the cancelling case below relies on.
        EXPECT_EQ(r.done, (std::vector<int32_t>{91, 95, 100}));
        // The chin sits midway between the mouth corners: (48 + 72) / 2 = 60.
        EXPECT_EQ(w.p.p[14].x, 60);
        EXPECT_GT(w.p.p[14].y, 85);
        EXPECT_LT(w.p.p[12].x, 48) << "left cheek outside the mouth";
        EXPECT_GT(w.p.p[13].x, 72);
    }
    {
        // Each block builds a new Work because the stage writes its results into the point set.
        Work w;
        Reports r;
        r.stopAt = 91;
        EXPECT_EQ(vmjb_ContourAndChin(pool.manager(), w.image.pixels.data(), 120, 140, 8, 0x701, box, &w.p, Note, &r, 85),
                  VMJB_ERR_CANCELLED);
        EXPECT_NE(w.p.p[14].y, 0) << "the chin is written";
        EXPECT_EQ(w.p.p[12].x, 0) << "the cheeks are not";
    }
    {
        Work w;
        // The left mouth corner stays at 48, so the region spans columns 48 and 49. The chin is
        // expected at 49, although (48 + 49) / 2 would truncate to 48.
        w.p.p[10] = {49, 85};  // a chin region two columns wide
        EXPECT_EQ(vmjb_ContourAndChin(pool.manager(), w.image.pixels.data(), 120, 140, 8, 0x701, box, &w.p, nullptr,
                                      nullptr, 85),
                  0);
        EXPECT_EQ(w.p.p[14].x, 49);
        EXPECT_GT(w.p.p[14].y, 85) << "the middle row of the region";
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
