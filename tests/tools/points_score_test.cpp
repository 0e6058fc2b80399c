// Scoring of feature points: truth files of either kind, the hand points each output point is
// compared with, and medians and 90th percentiles over hand-made errors.
#include <gtest/gtest.h>

#include <math.h>

#include <map>
#include <string>

#include "points_score.h"

namespace {

// A 29-point line whose point i sits at (100 + 10 i, 200); the pupils (16, 17) are 10 apart.
std::string Line29(const char* name) {
    std::string s = name;
    for (int32_t i = 0; i < 29; ++i) s += " " + std::to_string(100 + 10 * i) + " 200";
    return s + "\n";
}

TEST(PointsScore, ParsesBothTruthKinds) {
    std::vector<eval::PointFace> faces;
    int32_t bad = 0;
    const std::string text = "#filename left-eye ...\n" + Line29("h.jpg") + "c.png 10 20 30 20 20 30 12 40 20 42 28 40\n";
    ASSERT_TRUE(eval::ParsePointTruth(text, &faces, &bad));
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_TRUE(faces[0].has29);
    EXPECT_DOUBLE_EQ(faces[0].six.p[0].x, 260);  // the pupils
    EXPECT_DOUBLE_EQ(faces[0].six.p[1].x, 270);
    EXPECT_DOUBLE_EQ(faces[0].six.p[4].x, 355);  // lip centre: mean of points 24..27
    EXPECT_FALSE(faces[1].has29);
    EXPECT_DOUBLE_EQ(faces[1].Ipd(), 20);
    EXPECT_FALSE(eval::ParsePointTruth("x.png 1 2 3\n", &faces, &bad));
    EXPECT_EQ(bad, 1);

    // The detection scorer's view: faces by image, two of one image kept apart.
    std::map<std::string, std::vector<eval::Face>> byImage;
    ASSERT_TRUE(eval::ParseFacesOfEitherKind(text + "c.png 50 20 70 20 60 30 52 40 60 42 68 40\n", &byImage, &bad));
    ASSERT_EQ(byImage.size(), 2u);
    ASSERT_EQ(byImage["c.png"].size(), 2u);
    EXPECT_DOUBLE_EQ(byImage["h.jpg"][0].p[1].x, 270);
    EXPECT_DOUBLE_EQ(byImage["c.png"][1].p[0].x, 50);
    EXPECT_FALSE(eval::ParseFacesOfEitherKind("x.png 1 2 3\n", &byImage, &bad));
}

TEST(PointsScore, StatsAreNearestRank) {
    const eval::PointStats s = eval::Stats({0.5, 0.1, 0.4, 0.2, 0.3, 0.9, 0.8, 0.7, 0.6, 1.0});
    EXPECT_DOUBLE_EQ(s.median, 0.5);
    EXPECT_DOUBLE_EQ(s.p90, 0.9);
    EXPECT_EQ(s.count, 10u);
    EXPECT_DOUBLE_EQ(eval::Stats({0.3}).p90, 0.3);
    EXPECT_EQ(eval::Stats({}).count, 0u);
}

TEST(PointsScore, ModesCompareTheirOwnPoints) {
    std::vector<eval::PointFace> faces;
    int32_t bad = 0;
    ASSERT_TRUE(eval::ParsePointTruth(Line29("h.jpg") + "c.png 10 20 30 20 20 30 12 40 20 42 28 40\n", &faces, &bad));
    const eval::PointFace& helen = faces[0];
    const eval::PointFace& cmu = faces[1];

    // Mode 1: the outer eye corners (8, 9) and the mouth corners (22, 23), output entries 0..3.
    eval::PointScore m1(1);
    eval::Point out1[16] = {helen.p29[8], helen.p29[9], helen.p29[22], helen.p29[23]};
    out1[0].x += 1;  // 0.1 of the pupil distance
    out1[3].y += 2;  // 0.2
    m1.Add(helen, out1);
    m1.Add(helen, nullptr);  // a failed request counts as a face without points
    EXPECT_NEAR(m1.Of("eye-left-outer").median, 0.1, 1e-12);
    EXPECT_NEAR(m1.Of("mouth-right").median, 0.2, 1e-12);
    EXPECT_NEAR(m1.OfGroup(eval::Group::kEye).p90, 0.1, 1e-12);
    EXPECT_EQ(m1.faces, 2);
    EXPECT_EQ(m1.withPoints, 1);
    EXPECT_NE(m1.Report().find("faces 1 of 2\n"), std::string::npos);
    EXPECT_NE(m1.Report().find("point eye-left-outer median 0.1000 p90 0.1000\n"), std::string::npos);

    // Mode 8 on six points: eye centres from the middle of each eye's corners, pi at entry i.
    eval::PointScore m8(8);
    eval::Point out8[16] = {};
    out8[0] = {8, 20};
    out8[3] = {12, 20};   // left eye centre (10, 20): exact
    out8[4] = {28, 20};
    out8[7] = {36, 20};   // right eye centre (32, 20): 2 off, 0.1 of the pupil distance
    out8[8] = {12, 40};
    out8[10] = {28, 40};
    out8[15] = {20, 34};  // nose 4 off: 0.2
    m8.Add(cmu, out8);
    EXPECT_NEAR(m8.Of("eye-left-centre").median, 0, 1e-12);
    EXPECT_NEAR(m8.Of("eye-right-centre").median, 0.1, 1e-12);
    EXPECT_NEAR(m8.Of("nose").median, 0.2, 1e-12);
    EXPECT_NEAR(m8.OfGroup(eval::Group::kMouth).median, 0, 1e-12);
    EXPECT_EQ(m8.Of("chin").count, 0u);  // no chin among six points
    EXPECT_EQ(eval::Pairings(helen, 8).size(), 12u);
    // Mode 1 on six points has no eye corner to compare with.
    eval::PointScore six1(1);
    six1.Add(cmu, out8);
    EXPECT_NE(six1.Report().find("eyes median none\n"), std::string::npos);
}

}  // namespace
