// Candidate grouping, joining, output into the face list, the final pass and the result codes.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "fd_engine.h"

using namespace pexlin_detect;

namespace {

// Builds small sets of square candidates by hand and checks what the engine's grouping and output
// steps make of them. The tests push candidates into the sequences of a Bench, call a step
// directly, then read back the sequences, the face list or the result record. Raw candidates go
// from e.candidates to e.groups[0], and groups go from there into the face list, whose rectangles
// and codes the last step turns into results. The steps change the sequences, list, mask and group
// counter in place, so a test that needs an engine makes a fresh Bench.
FaceCandidate Cand(int32_t x, int32_t y, int32_t w, int32_t code, int32_t conf = 100, int32_t neighbours = 1) {
    return FaceCandidate{conf, code, x, y, w, w, neighbours};
}

// An engine record with its sequences, a face list and a skin mask: enough for the output steps.
struct Bench {
    VfMemStorage* storage = nullptr;
    // Holds raw pointers to mask, outRects and outCodes of the same object, so a Bench must not be
    // copied.
    FDEngine e;
    FDFaceList faces;
    std::vector<__tag_rect> rects;
    std::vector<int32_t> states, verified, codes, outCodes;
    std::vector<__tag_rect> outRects;
    std::vector<uint8_t> maskBytes;
    VfImage mask;
    explicit Bench(int32_t maxFaces, int32_t W = 320, int32_t H = 240)
        : rects(maxFaces + 30), states(maxFaces + 30), verified(maxFaces + 30), codes(maxFaces + 30),
          outCodes(maxFaces + 30), outRects(maxFaces + 30), maskBytes(static_cast<size_t>(W / 2) * (H / 2), 1) {
        // Whatever is not set below stays zero, so priority and format are 0 unless a test changes
        // them.
        memset(&e, 0, sizeof(e));
        storage = fpvf_vfCreateMemStorage(0, nullptr);
        VfSeq** seqs[] = {&e.candidates, &e.scratch, &e.found, &e.groups[0], &e.groups[1], &e.groups[2], &e.groups[3]};
        for (VfSeq** s : seqs) {
            *s = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), storage, nullptr);
        }
        e.maxFaces = maxFaces;
        e.outputLimit = maxFaces;
        e.orientation = 1;
        e.W = W;
        e.H = H;
        e.Ws = W;
        e.Hs = H;
        e.zoom = 1.0f;
        e.groupCounter = 1;
        // The mask has half the working size in both directions and starts as ones, so a cleared
        // square shows up as zeros.
        fpvf_vfInitImageHeader(&mask, W / 2, H / 2, kVfDepth8U, 1, maskBytes.data());
        e.skinMask = &mask;
        e.out.rects = outRects.data();
        e.out.orientations = outCodes.data();
        faces = FDFaceList{0, rects.data(), states.data(), verified.data(), codes.data()};
    }
    // The sequences were created in this storage and are not released one by one.
    ~Bench() { fpvf_vfReleaseMemStorage(&storage, nullptr); }
    void Push(VfSeq* s, const FaceCandidate& c) { fpvf_vfSeqPush(s, &c, nullptr); }
    FaceCandidate Get(VfSeq* s, int32_t i) { return *static_cast<FaceCandidate*>(fpvf_vfGetSeqElem(s, i, nullptr)); }
};

// In the first case the centres are 12 and 8 + 10 = 18 along x and equal along y. In the third
// they nearly coincide (15.5 and 15), so the width alone rejects the pair: 30 is one and a half
// times the smaller width.
TEST(FDGrouping, SameFaceRule) {
    struct Case {
        FaceCandidate a, b;
        int32_t same;
    } cases[] = {
        {Cand(0, 0, 24, 16), Cand(8, 2, 20, 16), 1},  // centres 6 apart, 24 < 30
        {Cand(0, 0, 24, 16), Cand(9, 2, 20, 16), 0},  // 7 apart
        {Cand(0, 0, 31, 16), Cand(5, 5, 20, 16), 0},  // 31 >= 30
        {Cand(0, 0, 20, 16), Cand(0, 0, 20, 16), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FDIsSameFace(&c.a, &c.b, nullptr), c.same) << c.a.width << " " << c.b.x;
        // Swapping the two must not change the answer.
        EXPECT_EQ(FDIsSameFace(&c.b, &c.a, nullptr), c.same);
    }
}

TEST(FDGrouping, FrontMemberMakesTheGroupFront) {
    Bench b(5);
    b.Push(b.e.candidates, Cand(100, 100, 40, 17, 50));
    b.Push(b.e.candidates, Cand(102, 101, 40, 16, 90));
    b.Push(b.e.candidates, Cand(101, 103, 42, 18, 70));
    b.Push(b.e.candidates, Cand(10, 10, 30, 33)); // another orientation: left alone
    FDGroupCandidates(nullptr, b.e.candidates, b.e.groups[0], &b.e);
    ASSERT_EQ(b.e.groups[0]->total, 1);
    const FaceCandidate g = b.Get(b.e.groups[0], 0);
    // One member with code 16 is enough, here neither the first nor the last pushed.
    EXPECT_EQ(g.code, 15);
    EXPECT_EQ(g.neighbours, 3);
    // The highest confidence of the members, not their mean.
    EXPECT_EQ(g.confidence, 90);
    // Adding the count before dividing by twice the count rounds the mean to the nearest: 609 / 6
    // gives 101 for x, and 247 / 6 gives 41 for the width.
    EXPECT_EQ(g.x, (3 + 2 * 303) / 6);
    EXPECT_EQ(g.width, (3 + 2 * 122) / 6);
    EXPECT_EQ(g.height, g.width);
    // Grouped members leave the input sequence; the lone candidate stays there with its code
    // unchanged.
    ASSERT_EQ(b.e.candidates->total, 1);
    EXPECT_EQ(b.Get(b.e.candidates, 0).code, 33);
}

TEST(FDGrouping, LastMemberCodeWithoutFrontAndSingletonsGoBack) {
    Bench b(5);
    b.Push(b.e.candidates, Cand(100, 100, 40, 17));
    b.Push(b.e.candidates, Cand(102, 101, 40, 18));
    b.Push(b.e.candidates, Cand(200, 30, 24, 16, 60));
    FDGroupCandidates(nullptr, b.e.candidates, b.e.groups[0], &b.e);
    ASSERT_EQ(b.e.groups[0]->total, 1);
    // With no 16 among the members, the code of the one pushed last wins: 18, not 17.
    EXPECT_EQ(b.Get(b.e.groups[0], 0).code, 18);
    EXPECT_EQ(b.Get(b.e.groups[0], 0).neighbours, 2);
    ASSERT_EQ(b.e.candidates->total, 1);
    const FaceCandidate s = b.Get(b.e.candidates, 0);
    // A lone 16 is rewritten to 15 before it goes back.
    EXPECT_EQ(s.code, 15);
    EXPECT_EQ(s.neighbours, 1);
    EXPECT_EQ(s.x, 200);
    EXPECT_EQ(s.height, 24);
}

// FDGroupSeqElement is called after each push, to match the new element against the earlier ones.
// Height serves as a mark here, not as a size: a group number while the element waits for a
// partner, -1 once it has been joined.
TEST(FDGrouping, JoiningDuringVerification) {
    Bench b(5);
    VfSeq* d = b.e.groups[1];
    FaceCandidate out;
    b.Push(d, Cand(100, 100, 30, 15, 40));
    b.Get(d, 0);
    EXPECT_EQ(FDGroupSeqElement(nullptr, d, &b.e, &out), 0);
    EXPECT_EQ(b.Get(d, 0).height, 1); // first group number
    b.Push(d, Cand(10, 10, 30, 15, 40));
    EXPECT_EQ(FDGroupSeqElement(nullptr, d, &b.e, &out), 0);
    EXPECT_EQ(b.Get(d, 1).height, 2);
    b.Push(d, Cand(103, 101, 28, 15, 70));
    // The new centre (117, 115) is 2 away from the first element's (115, 115), so these two join
    // and the one at (10, 10) takes no part.
    ASSERT_EQ(FDGroupSeqElement(nullptr, d, &b.e, &out), 1);
    EXPECT_EQ(out.confidence, 70);
    // Rounded mean of two: 408 >> 2 = 102 for x and 118 >> 2 = 29 for the width.
    EXPECT_EQ(out.x, (2 * 203 + 2) >> 2);
    EXPECT_EQ(out.width, (2 * 58 + 2) >> 2);
    EXPECT_EQ(out.neighbours, 2);
    EXPECT_EQ(b.Get(d, 0).height, -1);
    EXPECT_EQ(b.Get(d, 2).height, -1);
}

TEST(FDOutput, ScoresByWidthAndResizesTheBestGroup) {
    Bench b(5);
    b.faces.count = 1;
    b.faces.states[0] = 1;
    b.faces.rects[0] = __tag_rect{100, 100, 139, 139}; // size 40, not yet verified
    b.faces.codes[0] = 15;
    b.Push(b.e.groups[0], Cand(90, 90, 60, 15, 1000, 3)); // centre (120, 120)
    // The group's score is 60 * 60 = 3600, without its confidence of 1000, against 2 * 40 * 40 =
    // 3200 for the listed face.
    FDOutputFaces(&b.faces, &b.e, b.e.groups[0], b.e.scratch, nullptr, nullptr, nullptr, 0);
    // 3600 > 3200: made a 40-wide square about the group's centre.
    EXPECT_EQ(b.faces.rects[0].left, 100);
    // The listed face keeps its size and takes the group's centre: 120 - 20 = 100 up to 139, both
    // ends inclusive.
    EXPECT_EQ(b.faces.rects[0].top, 100);
    EXPECT_EQ(b.faces.rects[0].right, 139);
    EXPECT_EQ(b.faces.states[0], 1);
    EXPECT_EQ(b.e.groups[0]->total, 0);
}

TEST(FDOutput, PriorityOneChoosesTheEarlierOfTwoAtEqualDistance) {
    // Room for a single face makes the two groups compete.
    Bench b(1, 200, 200);
    b.e.priority = 1;
    b.Push(b.e.groups[0], Cand(20, 80, 40, 15, 10, 2));  // centre (40, 100): 60 from (100, 100)
    // The later group is far more confident, so the tie in distance is not settled by confidence.
    b.Push(b.e.groups[0], Cand(140, 80, 40, 15, 90, 2)); // centre (160, 100): 60 as well
    FDOutputFaces(&b.faces, &b.e, b.e.groups[0], b.e.scratch, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(b.faces.count, 1);
    EXPECT_EQ(b.faces.rects[0].left, 20);
    EXPECT_EQ(b.faces.verified[0], 0); // two neighbours: verification still to come
    // The other stays in the group sequence for later.
    ASSERT_EQ(b.e.groups[0]->total, 1);
    EXPECT_EQ(b.Get(b.e.groups[0], 0).x, 140);
    // Priority 2 takes the largest, 0 the most confident.
    for (int32_t priority : {0, 2}) {
        Bench c(1, 200, 200);
        c.e.priority = priority;
        c.Push(c.e.groups[0], Cand(20, 80, 40, 15, 10, 3));
        // The second group wins on the tested measure and loses on the other: width 60 against 40
        // but confidence 5 against 10, or confidence 90 against 10 but width 30 against 40.
        c.Push(c.e.groups[0], Cand(130, 70, priority == 2 ? 60 : 30, 15, priority == 0 ? 90 : 5, 3));
        FDOutputFaces(&c.faces, &c.e, c.e.groups[0], c.e.scratch, nullptr, nullptr, nullptr, 0);
        ASSERT_EQ(c.faces.count, 1);
        EXPECT_EQ(c.faces.rects[0].left, 130) << priority;
        EXPECT_EQ(c.faces.verified[0], 1); // more than two neighbours
        // Mask coordinates are half the image's, so (130, 70) falls on (65, 35); one further each
        // way is inside the square for either width.
        EXPECT_EQ(c.mask.data[(70 / 2 + 1) * c.mask.widthStep + 130 / 2 + 1], 0); // its mask square cleared
    }
}

TEST(FDOutput, ProgressReportsInInputPixelsForTheTwoPlaneFormat) {
    Bench b(5);
    b.e.format = 0x802;
    b.e.inputWidth = 1280;
    b.e.inputHeight = 720;
    b.e.zoom = 2.0f;
    b.Push(b.e.groups[0], Cand(100, 60, 40, 15, 10, 3));
    // The callback captures nothing, so it leaves its report in statics. The copied record holds
    // pointers to the result arrays, not the rectangles themselves, and must be read while b is
    // alive.
    static VFD_FACERES seen;
    static int32_t userSeen;
    FDOutputFaces(&b.faces, &b.e, b.e.groups[0], b.e.scratch, nullptr, &b.e.out,
                  [](VFD_FACERES* r, int32_t user) {
                      seen = *r;
                      userSeen = user;
                  },
                  42);
    ASSERT_EQ(seen.count, 1);
    EXPECT_EQ(userSeen, 42);
    // Square of side 40 about the centre, then x by 2 * 3 * 1280 / (4 * 720), y by 2.
    __tag_rect sq;
    ResizeRectangle(&sq, 100, 60, 139, 99, 1.0f);
    // 7680 / 2880 is about 2.667, so a left edge of 100 would become 266 after truncation.
    const float fx = 2.0f * 3.0f * 1280.0f / (4.0f * 720.0f);
    EXPECT_EQ(seen.rects[0].left, static_cast<int32_t>(static_cast<float>(sq.left) * fx));
    EXPECT_EQ(seen.rects[0].top, sq.top * 2);
    EXPECT_EQ(seen.orientations[0], 1);
    // State 2 marks a face that has been handed out; without a callback it stayed 1 above.
    EXPECT_EQ(b.faces.states[0], 2);
}

TEST(FDOutput, FinalPassCompactsTheList) {
    Bench b(5);
    b.faces.count = 5;
    // Slots 1 and 3 stay free with state 0, so count is the range of slots to look through, not
    // the number of faces.
    for (int32_t i : {0, 2, 4}) {
        b.faces.states[i] = 1;
        b.faces.codes[i] = 15;
        b.faces.verified[i] = 1;
        b.faces.rects[i] = __tag_rect{10 * i, 0, 10 * i + 9, 9};
    }
    FDFinalPass(nullptr, &b.faces, &b.e);
    ASSERT_EQ(b.faces.count, 3);
    EXPECT_EQ(b.faces.rects[0].left, 0);
    // The face from slot 4 fills the hole at slot 1, so lefts 0, 20, 40 become 0, 40, 20. Neither
    // slot numbers nor order survive this pass.
    EXPECT_EQ(b.faces.rects[1].left, 40);
    EXPECT_EQ(b.faces.rects[2].left, 20);
    EXPECT_EQ(b.faces.states[3], 0);
    EXPECT_EQ(b.faces.states[4], 0);
}

TEST(FDResult, ResizeRectangleAndOrientationCodes) {
    __tag_rect r;
    // The 40 x 20 rectangle grows to a square on its longer side about the centre (30, 30). The
    // right edge is left + 40, one more than an inclusive width of 40 would give.
    ResizeRectangle(&r, 10, 20, 49, 39, 1.0f);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right, 50);
    EXPECT_EQ(r.bottom, 50);
    struct Case {
        int32_t code, result;
    } cases[] = {{15, 1}, {17, 1}, {18, 1}, {31, 2}, {47, 3}, {63, 4}, {19, 5}, {36, 6}, {35, 7},
                 {70, 8}, {67, 9}, {52, 10}, {51, 11}, {20, 12}, {16, 0}, {64, 0}, {99, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(FDResultCode(c.code), c.result) << c.code;
    }
    // Code 64 gives a square (clipped to the image), code 70 keeps the clipped rectangle.
    Bench b(5, 100, 100);
    b.faces.count = 2;
    b.faces.states[0] = b.faces.states[1] = 1;
    b.faces.codes[0] = 64;
    b.faces.codes[1] = 70;
    b.faces.rects[0] = __tag_rect{10, 20, 49, 39};
    b.faces.rects[1] = __tag_rect{-5, 80, 49, 120};
    fpvf_vfFDExpSmooth(&b.e.out, &b.faces, &b.e);
    ASSERT_EQ(b.e.out.count, 2);
    // A result code of 0 does not drop the face from the output.
    EXPECT_EQ(b.e.out.orientations[0], 0);
    EXPECT_EQ(b.e.out.rects[0].top, 10);
    EXPECT_EQ(b.e.out.rects[0].bottom, 50);
    EXPECT_EQ(b.e.out.orientations[1], 8);
    EXPECT_EQ(b.e.out.rects[1].left, 0);
    // The bottom edge is clipped to the last row: 120 becomes 99 in an image 100 high.
    EXPECT_EQ(b.e.out.rects[1].bottom, 99);
    EXPECT_EQ(b.faces.states[0], 2);
}

} // namespace
