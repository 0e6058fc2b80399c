// The face reset's diagnostic lines, word for word (times written as N).
#include <gtest/gtest.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "call_log.h"
#include "context_fixture.h"
#include "vnr.h"

namespace {

// Runs a reset through the fixture's context and compares the captured lines as text. Reset
// empties the capture before the call, so Lines holds the output of the latest reset alone. The
// three null arguments mean that no outlines are given and no settings or key points are asked
// for.
class FaceResetLogTest : public integrator_test::ContextFixture {
protected:
    int32_t Reset(const VnrFaceList& faces, uint32_t flags) {
        print_.Clear();
        return VNR_ResetFaceInImage(ctx_, &frame_.desc, &faces, nullptr, nullptr, nullptr, flags);
    }

    // Every printed line with its times replaced by N.
    std::vector<std::string> Lines() const {
        // Only a number between "time=" and "ms" is replaced, with an optional minus sign; other
        // numbers, such as the one in "res=2", stay under comparison.
        static const std::regex time("time=-?[0-9]+ms");
        std::vector<std::string> out;
        for (const std::string& l : print_.Lines()) out.push_back(std::regex_replace(l, time, "time=Nms"));
        return out;
    }

    integrator_test::I420Frame frame_{64, 48, [](int, size_t) { return static_cast<uint8_t>(0x40); }};
};

TEST_F(FaceResetLogTest, FourPointResetOfTwoFaces) {
    // The second face starts 30 pixels to the right, hence left 32 and right 52 below. Its roll of
    // 45 is not a quarter turn, so it gets an error line but no point count.
    VnrFaceList faces = integrator_test::FacesInARow(2, {2, 4, 22, 24}, 30, {0, 45});
    EXPECT_EQ(Reset(faces, 0x110303), 0);
    const std::vector<std::string> want = {
        "\n=============VNR_ResetFaceInImage============\n",
        "Input Face Number=2\n",
        "Input image format=601, width=64, height=48\n",
        "----Face(0):FaceRect=(2,4,22,24)\n",
        "----Face(0):FaceRoll=0\n",
        "----Face(1):FaceRect=(32,4,52,24)\n",
        "----Face(1):FaceRoll=45\n",
        "Face(0) Outline OK! time=Nms\n",
        "----Outline Pts=4\n",
        "Face(1) Outline error! Unsupported Roll!\n",
        "Face(0) VQL_ResetFacesInImage OK! time=Nms\n",
        "Face(1) VQL_ResetFacesInImage OK! time=Nms\n",
        // The makeup engines take no 4-point sets.
        "Error: VTS_SetInputKestrin=-1202!!!\n",
        "Error: VTS_SetInputKestrin=-1202!!!\n",
        "Face(0) IrisDetect OK! time=Nms\n",
        "Face(1) IrisDetect OK! time=Nms\n",
        "Default Parameter Face(0) OK!\n",
        "Default Parameter Face(1) OK!\n",
    };
    // Comparing whole vectors also fixes the order and the number of lines.
    EXPECT_EQ(Lines(), want);

    // The same faces again: the points are kept.
    EXPECT_EQ(Reset(faces, 0x110303), 0);
    // Three header lines and two lines for each of the two faces fill entries 0 to 6, so the
    // outline results start at entry 7.
    const std::vector<std::string> lines = Lines();
    ASSERT_GT(lines.size(), 9u);
    EXPECT_EQ(lines[7], "Face(0) Outline detect skip and the Outline is OK! time=Nms\n");
    EXPECT_EQ(lines[8], "----Outline Pts=4\n");
    EXPECT_EQ(lines[9], "Face(1) Outline error! Unsupported Roll!\n");
}

TEST_F(FaceResetLogTest, FailedPointsAndOutlineLines) {
    VnrFaceList faces = integrator_test::FacesInARow(1, {2, 4, 22, 24}, 0);
    fakes::SetResult("VMJB_FeatureDetect", 2);
    EXPECT_EQ(Reset(faces, 0x110303), 2);
    std::vector<std::string> lines = Lines();
    // One face means five lines before its outline result, which is therefore entry 5. The size
    // check keeps the indexing within the vector.
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Input image format=601, width=64, height=48\n");
    EXPECT_EQ(lines[5], "Face(0) Outline Error! res=2, time=Nms\n");
    EXPECT_EQ(lines.back(), "Error: VNR_ResetFaceInImage=2!!!\n");

    fakes::Reset();
    // The format is logged in hexadecimal without a prefix, so 0x802 appears as 802.
    frame_.desc.format = 0x802;
    EXPECT_EQ(Reset(faces, 0x100000), 0);
    lines = Lines();
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[2], "Input image format=802, width=64, height=48\n");
    EXPECT_EQ(lines[5], "Face(0) Outline OK! time=Nms\n");
    EXPECT_EQ(lines[6], "----Outline Pts=95\n");
    EXPECT_EQ(lines[8], "Face(0) VTS_SetLipKeyPts OK! time=Nms\n");
}

}  // namespace
