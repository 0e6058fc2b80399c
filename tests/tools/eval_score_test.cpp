// Scoring of the evaluation program: reference boxes, the match rule, greedy pairing, file formats, grouping.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "eval_score.h"
#include "scan_replay.h"
#include "grey_image.h"
#include "sparse_scan.h"

namespace {

// Fills the six points in order: two eyes, a nose halfway down between the eye line and the mouth,
// then the mouth's left end, centre and right end. The mouth ends stay 5 pixels from the centre
// whatever the eye distance, so a very small face gets a mouth wider than its reference box.
eval::Face MakeFace(double lex, double ley, double rex, double rey, double mx, double my) {
    eval::Face f;
    f.p[0] = {lex, ley};
    f.p[1] = {rex, rey};
    f.p[2] = {(lex + rex) / 2, (ley + my) / 2};
    f.p[3] = {mx - 5, my};
    f.p[4] = {mx, my};
    f.p[5] = {mx + 5, my};
    return f;
}

eval::Detection Det(double x, double y, double w, double score = 1) { return {{x, y, w, w}, score}; }

TEST(EvalScore, ReferenceBoxFollowsEyesAndMouth) {
    const eval::Box b = eval::ReferenceBox(MakeFace(10, 20, 30, 20, 20, 40)); // d 20, side 44, centre (20, 30)
    EXPECT_DOUBLE_EQ(b.w, 44);
    EXPECT_DOUBLE_EQ(b.h, 44);
    EXPECT_DOUBLE_EQ(b.x, -2);
    EXPECT_DOUBLE_EQ(b.y, 8);
    // A turned eye line: d = 5 (3-4-5), centre x = (0 + 3 + 6) / 3.
    const eval::Box t = eval::ReferenceBox(MakeFace(0, 0, 3, 4, 6, 10));
    // The eye line is 5 long, so the side is 2.2 * 5 = 11. The two centre rules differ: x is the
    // mean of both eyes and the mouth, 3, while y is midway between the eye midpoint 2 and the
    // mouth 10, giving 6; a three-point mean of y would give 4.67.
    EXPECT_DOUBLE_EQ(t.w, 11);
    EXPECT_DOUBLE_EQ(t.x + t.w / 2, 3);
    EXPECT_DOUBLE_EQ(t.y + t.h / 2, (2 + 10) / 2.0);
}

// A face whose reference box has the given centre and side.
eval::Face FaceAt(double cx, double cy, double side) {
    // Inverts the reference box rule: side 44 gives d = 20, with the eyes 10 above the centre and
    // the mouth 10 below it. The three x values average to cx, so the box is centred on (cx, cy).
    const double d = side / 2.2;
    return MakeFace(cx - d / 2, cy - d / 2, cx + d / 2, cy - d / 2, cx, cy + d / 2);
}

TEST(EvalScanReplay, FacesSomeScannedWindowWouldMatch) {
    struct Case {
        const char* what;
        int32_t width, height;
        std::vector<eval::Face> faces;
        std::vector<bool> reach;
    };
    // 640 x 480 works at 600 x 450; windows are 20 reduced pixels at every scale down to 1.
    const std::vector<Case> cases = {
        {"middle of a landscape photograph", 640, 480, {FaceAt(320, 240, 44)}, {true}},
        {"smaller than the smallest window can match", 640, 480, {FaceAt(320, 240, 8)}, {false}},
        {"below the rows of a landscape image's band", 640, 480, {FaceAt(320, 470, 30)}, {false}},
        {"portrait: the band is on columns, the rows are free", 480, 640, {FaceAt(470, 320, 30), FaceAt(240, 630, 30)},
         {false, true}},
        {"under 0.4 of a wider face found first", 640, 480, {FaceAt(100, 240, 30), FaceAt(400, 240, 200)},
         {false, true}},
        {"a fifth of it: windows of 0.4 of it still hold its eyes and mouth", 640, 480,
         {FaceAt(100, 240, 42), FaceAt(400, 240, 200)}, {true, true}},
    };
    // At 600 the 640-pixel side shrinks by 16/15, so the smallest window is about 21.3 input
    // pixels, over 2.6 sides of the 8-pixel face. Beside the 200-wide face the smallest window is
    // 0.4 * 200 = 80: that is 2.67 sides of the 30 face, too large to match, but 1.9 sides of the
    // 42 face.
    for (const Case& c : cases) {
        EXPECT_EQ(eval::ReplayScan(c.faces, c.width, c.height, 600).reachable, c.reach) << c.what;
    }
}

TEST(EvalScore, MatchRuleOverlapOrContainment) {
    const eval::Face f = MakeFace(10, 20, 30, 20, 20, 40); // reference (-2, 8, 44)
    struct Case {
        const char* what;
        eval::Detection d;
        bool match;
    } cases[] = {
        {"the reference box", Det(-2, 8, 44), true},
        {"overlap just above 0.3", Det(-2 + 44 * 0.53, 8, 44), true},
        {"overlap below 0.3, points outside", Det(-2 + 44 * 0.56, 8, 44), false},
        {"large box with the points, 2.4 sides", Det(-40, -30, 2.4 * 44), true},
        {"large box with the points, 2.6 sides", Det(-40, -30, 2.6 * 44), false},
        {"small box around the points only", Det(9, 19, 32), true},
        {"misses the mouth", Det(9, 19, 20), false},
    };
    // Overlap is intersection over union: a shift of 0.53 sides leaves 0.47 / 1.53 = 0.307, and
    // 0.56 leaves 0.44 / 1.56 = 0.282. The 2.4-side box overlaps by just 0.17, so it passes
    // through containing the points; the 2.6-side box contains them too and fails on size.
    for (const Case& c : cases) {
        EXPECT_EQ(eval::MayMatch(c.d, f), c.match) << c.what;
    }
}

TEST(EvalScore, GreedyPairingByOverlapThenScore) {
    const std::vector<eval::Face> faces = {MakeFace(10, 20, 30, 20, 20, 40), MakeFace(110, 20, 130, 20, 120, 40)};
    // Detection 0 fits face 0 best; detection 1 overlaps face 0 less; detection 2 is face 1 exactly.
    const std::vector<eval::Detection> dets = {Det(-1, 8, 44, 1), Det(4, 8, 44, 9), Det(98, 8, 44, 1), Det(300, 300, 30, 5)};
    // Overlap ranks before score: detection 0 is shifted by 1 (43 / 45 = 0.96) and takes face 0
    // from detection 1, shifted by 6 (38 / 50 = 0.76), despite the latter's score of 9. A
    // detection left without a face gets -1 and counts as false, even when it lies on a face
    // already taken.
    const eval::ImageScore s = eval::Score(faces, dets);
    EXPECT_EQ(s.faces, 2);
    EXPECT_EQ(s.found, 2);
    EXPECT_EQ(s.falseDetections, 2);
    EXPECT_EQ(s.faceOf, (std::vector<int32_t>{0, -1, 1, -1}));
    // Equal overlaps: the higher score takes the face.
    const eval::ImageScore t = eval::Score({faces[0]}, {Det(-2, 8, 44, 1), Det(-2, 8, 44, 3)});
    EXPECT_EQ(t.faceOf, (std::vector<int32_t>{-1, 0}));
    // A face-free image: every detection is false.
    EXPECT_EQ(eval::Score({}, dets).falseDetections, 4);
}

TEST(EvalScore, TruthFileAndDetectionLines) {
    std::map<std::string, std::vector<eval::Face>> truth;
    int32_t bad = 0;
    ASSERT_TRUE(eval::ParseTruth("#filename left-eye ...\n\na.png 1 2 3 4 5 6 7 8 9 10 11 12\na.png 1 1 1 1 1 1 1 1 1 1 1 1\n"
                                 "b.png 0 0 0 0 0 0 0 0 0 0 0 0\r\n",
                                 &truth, &bad));
    ASSERT_EQ(truth["a.png"].size(), 2u);
    // The twelve numbers are x y pairs, so p[4] starts at the ninth number.
    EXPECT_DOUBLE_EQ(truth["a.png"][0].p[4].x, 9);
    EXPECT_DOUBLE_EQ(truth["a.png"][0].p[5].y, 12);
    EXPECT_EQ(truth["b.png"].size(), 1u);
    std::map<std::string, std::vector<eval::Face>> other;
    EXPECT_FALSE(eval::ParseTruth("a.png 1 2 3\n", &other, &bad));
    EXPECT_EQ(bad, 1);
    // A line needs exactly twelve numbers, so a thirteenth is refused too. The bad line is counted
    // from 1 with comment lines included, hence 2 here.
    EXPECT_FALSE(eval::ParseTruth("# x\nc.png 1 2 3 4 5 6 7 8 9 10 11 12 13\n", &other, &bad));
    EXPECT_EQ(bad, 2);
    // An image without detections still gets a line with its name, which keeps it apart from an
    // image that was never run.
    EXPECT_EQ(eval::FormatDetections("x.png", {}), "x.png\n");
    EXPECT_EQ(eval::FormatDetections("x.png", {Det(1, 2, 30, 4), Det(5.25, 6, 7, -1)}),
              "x.png 1.0 2.0 30.0 30.0 4\nx.png 5.2 6.0 7.0 7.0 -1\n");
}

TEST(EvalDetectionsFile, ReadsWhatFormatWritesAndRefusesTornLines) {
    const std::string text = eval::FormatDetections("a.png", {Det(1, 2, 30, 4), Det(5.25, 6, 7, -1)}) +
                             eval::FormatDetections("empty.png", {}) + "\n";
    std::map<std::string, std::vector<eval::Detection>> dets;
    int32_t bad = 0;
    ASSERT_TRUE(eval::ParseDetections(text, &dets, &bad));
    // Checked before any lookup by name, because operator[] on the map would add a missing
    // empty.png and hide its absence.
    ASSERT_EQ(dets.size(), 2u);
    ASSERT_EQ(dets["a.png"].size(), 2u);
    EXPECT_DOUBLE_EQ(dets["a.png"][0].box.x, 1);
    EXPECT_DOUBLE_EQ(dets["a.png"][0].box.w, 30);
    EXPECT_DOUBLE_EQ(dets["a.png"][1].score, -1);
    EXPECT_TRUE(dets["empty.png"].empty());
    // The first line is complete with four box numbers and a score; the second lacks the score.
    EXPECT_FALSE(eval::ParseDetections("a.png 1 2 3 4 5\nb.png 1 2 3 4\n", &dets, &bad));
    EXPECT_EQ(bad, 2);
}

TEST(EvalScan, GroupsNeedNeighboursAndDropGroupsInsideStrongerOnes) {
    const std::vector<eval::Detection> hits = {
        Det(100, 100, 40, 5), Det(102, 100, 40, 4), Det(100, 103, 40, 3), // one face, 3 hits
        Det(300, 300, 40, 9),                                            // alone
        Det(108, 108, 24, 2), Det(109, 108, 24, 1),                      // inside the face, 2 hits
    };
    const std::vector<eval::Detection> g = eval::GroupHits(hits, 2);
    ASSERT_EQ(g.size(), 1u);
    // Three hits give 3; the strongest hit's score of 5 is not carried over. The box is the mean
    // of its members: x = (100 + 102 + 100) / 3 and y = (100 + 100 + 103) / 3 = 101. The inner
    // pair has enough neighbours for the minimum of 2 and is dropped for lying inside this group.
    EXPECT_DOUBLE_EQ(g[0].score, 3);
    EXPECT_NEAR(g[0].box.x, 302.0 / 3, 1e-9);
    EXPECT_NEAR(g[0].box.y, 101, 1e-9);
    EXPECT_EQ(eval::GroupHits(hits, 1).size(), 2u); // the lone hit counts; the inner group is still inside
}

} // namespace

namespace {

TEST(EvalImages, TurnedImagesKeepTheirPointsWhereMapPointSays) {
    grey_image::Image img;
    img.width = 40;
    img.height = 30;
    img.pixels.assign(40 * 30, 0);
    for (int32_t y = 4; y <= 6; ++y) {
        for (int32_t x = 29; x <= 31; ++x) {
            img.pixels[static_cast<size_t>(y) * 40 + x] = 255; // a block centred at (30.5, 5.5)
        }
    }
    for (double deg : {90.0, -30.0, 180.0}) {
        grey_image::Turn turn;
        const grey_image::Image r = grey_image::Rotate(img, deg, &turn);
        double x = 0, y = 0;
        turn.MapPoint(30.5, 5.5, &x, &y);
        // The search below reads one pixel to each side, so the mapped point must be at least 1
        // from the left and top edges. For such positive values the cast rounds down to the pixel
        // that holds the point.
        ASSERT_GE(x, 1);
        ASSERT_GE(y, 1);
        const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
        int32_t best = 0;
        // Takes the brightest of 3 x 3 pixels, so resampling may blur the block or shift it by a
        // pixel. The rest of the source is 0, so a wrongly mapped point would find nothing bright.
        for (int32_t j = -1; j <= 1; ++j) {
            for (int32_t i = -1; i <= 1; ++i) {
                best = std::max<int32_t>(best, r.At(px + i, py + j));
            }
        }
        EXPECT_GT(best, 100) << deg;
    }
    // A quarter turn counter-clockwise sends the top right corner to the top left.
    grey_image::Turn quarter;
    const grey_image::Image q = grey_image::Rotate(img, 90, &quarter);
    EXPECT_EQ(q.width, 30);
    EXPECT_EQ(q.height, 40);
    double x = 0, y = 0;
    // Points are measured along pixel edges, so the top right corner is (40, 0), not the last
    // pixel's index 39.
    quarter.MapPoint(40, 0, &x, &y);
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, 0, 1e-9);
}

} // namespace
