// Connected-component labelling and the dominant region.
#include <gtest/gtest.h>

#include "arena_pool.h"
#include "region_fixtures.h"

namespace {

using region_test::Raw;

// Labels connected non-zero pixels in 32-bit maps and checks the count, the labels and the region
// records. Labelled turns rows of text into a map, runs one of the two labelling functions while
// it is constructed, and frees the region array when it goes. The last test uses the
// dominant-region functions instead, which pick one region by size and nearness and rewrite the
// map in place.
struct Labelled {
    Raw values, labels;
    VDK_REGION* regions = nullptr;
    int32_t n = 0;
    Labelled(const std::vector<const char*>& rows, bool twin = false)
        : values(static_cast<int32_t>(strlen(rows[0])), static_cast<int32_t>(rows.size()), 32),
          labels(static_cast<int32_t>(strlen(rows[0])), static_cast<int32_t>(rows.size()), 32) {
        // The maps take their width from the first row, while this loop runs to the end of each
        // string, so the rows must have equal lengths.
        for (size_t y = 0; y < rows.size(); ++y)
            for (int x = 0; rows[y][x]; ++x) values.at32(x, static_cast<int32_t>(y)) = rows[y][x] == '#' ? 1 : 0;
        n = twin ? vfvideomskd_Connectivity_labeling(nullptr, values, 0, labels, &regions)
                 : vfvideomskd_Connectivity_labeling2(nullptr, values, 0, labels, &regions);
    }
    // The array was allocated through the null manager passed to the labelling call, so it goes
    // back through the same one.
    ~Labelled() { vdk::Free(nullptr, regions); }
};

TEST(RegionLabeling, SinglePixel) {
    std::vector<const char*> rows(10, "..........");
    rows[5] = ".....#....";
    // Both labelling functions must give the same record. With a single pixel the box edges and
    // the centre coincide at (5, 5).
    for (bool twin : {false, true}) {
        Labelled l(rows, twin);
        ASSERT_EQ(l.n, 1);
        const VDK_REGION& r = l.regions[0];
        EXPECT_EQ(r.label, 1);
        EXPECT_EQ(r.minX, 5);
        EXPECT_EQ(r.maxY, 5);
        EXPECT_EQ(r.area, 1);
        EXPECT_EQ(r.cx, 5);
        EXPECT_EQ(r.cy, 5);
    }
}

TEST(RegionLabeling, DiagonalsJoinAndGapsSeparate) {
    // The two diagonals reach the previous row on opposite sides, up-left here and up-right in
    // anti, so each needs a different neighbour to be looked at.
    Labelled diag({"......", ".#....", "..#...", "...#..", "......"});
    EXPECT_EQ(diag.n, 1);
    Labelled anti({"......", "...#..", "..#...", ".#....", "......"});
    EXPECT_EQ(anti.n, 1);
    Labelled gap({"......", ".#.#..", "......"});
    EXPECT_EQ(gap.n, 2);
}

TEST(RegionLabeling, UShapeMergesIntoOneLabelWithTheWholeBox) {
    // Read row by row, the two arms and the middle stub look like three regions until row 4 joins
    // them. The area is 2 + 2 + 3 + 7 = 14.
    Labelled u({".........", ".#.....#.", ".#.....#.", ".#..#..#.", ".#######.", "........."});
    ASSERT_EQ(u.n, 1);
    EXPECT_EQ(u.regions[0].minX, 1);
    EXPECT_EQ(u.regions[0].maxX, 7);
    EXPECT_EQ(u.regions[0].minY, 1);
    EXPECT_EQ(u.regions[0].maxY, 4);
    EXPECT_EQ(u.regions[0].area, 14);
    for (int y = 1; y < 5; ++y) {
        for (int x = 1; x < 8; ++x) {
            if (u.values.at32(x, y) != 0) {
                EXPECT_EQ(u.labels.at32(x, y), 1);
            }
        }
    }
}

TEST(RegionLabeling, FirstRowAndColumnAreBackgroundAndRestored) {
    // The count would be 1 even if the first row took part, since (1, 0) touches (2, 1)
    // diagonally. The label 0 at (0, 0) is what shows that the row was treated as background.
    Labelled l({"##...", "#.#..", ".....", "....."});
    EXPECT_EQ(l.n, 1);
    EXPECT_EQ(l.values.at32(0, 0), 1);
    EXPECT_EQ(l.values.at32(0, 1), 1);
    EXPECT_EQ(l.labels.at32(0, 0), 0);
    Labelled t({"##...", "#.#..", ".....", "....."}, true);
    EXPECT_EQ(t.values.at32(0, 0), 0);  // the twin leaves them cleared
}

TEST(RegionLabeling, RegionsAreNumberedInRasterOrder) {
    // Numbers follow the first pixel met from the top, not the size or the column: (6, 1) comes
    // before the block that starts at (1, 2). Entry k of the array belongs to label k + 1.
    Labelled l({"........", "......#.", ".##.....", ".##.....", "........"});
    ASSERT_EQ(l.n, 2);
    EXPECT_EQ(l.regions[0].area, 1);
    EXPECT_EQ(l.regions[1].area, 4);
    EXPECT_EQ(l.labels.at32(1, 2), 2);
}

TEST(RegionLabeling, LastRowAndColumnGetFinalLabels) {
    Labelled l({".....", "...#.", "...##", "....#", "...##"});
    ASSERT_EQ(l.n, 1);
    EXPECT_EQ(l.labels.at32(4, 2), 1);
    EXPECT_EQ(l.labels.at32(4, 4), 1);
    // The box does reach the last row, but the area leaves out the last row and column: of the six
    // pixels only (3, 1) and (3, 2) count.
    EXPECT_EQ(l.regions[0].maxY, 4);
    EXPECT_EQ(l.regions[0].area, 2);  // counts cover rows and columns 1 .. size - 2
}

TEST(RegionLabeling, CheckerboardBeyondTheSmallTableIsLabelledRight) {
    // 2,401 isolated pixels in an image below 32,800 pixels (whose table would hold 1,024).
    const int w = 100, h = 100;
    Raw values(w, h, 32), labels(w, h, 32);
    // x and y each take the 49 values 1, 3, ... 97, so the last region lies at column 97 and no
    // pixel falls in the border that the area skips.
    for (int y = 1; y < h - 1; y += 2)
        for (int x = 1; x < w - 1; x += 2) values.at32(x, y) = 255;
    pexlin_test::ArenaPool pool(4 << 20);
    VDK_REGION* regions = nullptr;
    const int32_t n = vfvideomskd_Connectivity_labeling2(pool.manager(), values, 0, labels, &regions);
    EXPECT_EQ(n, 49 * 49);
    ASSERT_NE(regions, nullptr);
    EXPECT_EQ(regions[n - 1].minX, 97);
    EXPECT_EQ(regions[n - 1].area, 1);
    vdk::Free(pool.manager(), regions);
    EXPECT_TRUE(pool.AllGivenBack());
    // A diagonal checkerboard is one region.
    Raw v2(w, h, 32), l2(w, h, 32);
    for (int y = 1; y < h; ++y)
        for (int x = 1; x < w; ++x) v2.at32(x, y) = ((x + y) & 1) ? 255 : 0;
    regions = nullptr;
    EXPECT_EQ(vfvideomskd_Connectivity_labeling2(nullptr, v2, 0, l2, &regions), 1);
    vdk::Free(nullptr, regions);
}

TEST(RegionLabeling, NullArgumentsAndEmptyImages) {
    Raw v(4, 4, 32), l(4, 4, 32);
    VDK_REGION* r = nullptr;
    EXPECT_EQ(vfvideomskd_Connectivity_labeling2(nullptr, nullptr, 0, l, &r), VDK_ERR_NULL);
    EXPECT_EQ(vfvideomskd_Connectivity_labeling2(nullptr, v, 0, l, nullptr), VDK_ERR_NULL);
    // Finding nothing is not an error: the count is 0 and there is no array to free.
    EXPECT_EQ(vfvideomskd_Connectivity_labeling2(nullptr, v, 0, l, &r), 0);
    EXPECT_EQ(r, nullptr);
    Raw one(4, 1, 32), lone(4, 1, 32);
    EXPECT_EQ(vfvideomskd_Connectivity_labeling2(nullptr, one, 0, lone, &r), 0);
}

TEST(RegionLabeling, DominantRegionPrefersSizeThenNearness) {
    // A big region far from the centre beats a small one at the centre (ratio >= 1.8).
    Raw v(40, 20, 32);
    // This block has 6 * 8 = 48 pixels against 3 * 3 = 9 for the one at the centre, a ratio of
    // about 5.3. The call returns the winner's area.
    for (int y = 2; y < 8; ++y)
        for (int x = 2; x < 10; ++x) v.at32(x, y) = 1;
    for (int y = 9; y < 12; ++y)
        for (int x = 19; x < 22; ++x) v.at32(x, y) = 1;
    __tag_rect box;
    const __tag_rect centre = {18, 8, 22, 12};
    const int32_t n = vfvideomskd_Maxregion_labeling(nullptr, v, 0, &box, &centre);
    EXPECT_EQ(n, 48);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(v.at32(20, 10), 0);
    EXPECT_EQ(v.at32(3, 3), 255);
    // Similar sizes: the nearer one wins.
    Raw w(40, 20, 32);
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) w.at32(x, y) = 1;
    for (int y = 9; y < 13; ++y)
        for (int x = 19; x < 23; ++x) w.at32(x, y) = 1;
    EXPECT_EQ(vfvideomskd_Maxregion_labeling2(nullptr, w, 0, &box, &centre), 16);
    EXPECT_EQ(box.left, 19);
    // With 16 pixels each, the distance to the centre decides. This variant leaves the losing
    // block at 64, where the other one set it to 0.
    EXPECT_EQ(w.at32(3, 3), 64);
}

}  // namespace
