// Feature points of a face whose tracked box trails it: the reset searches the box moved on by its
// last move (and further boxes) when the points of the given box cannot be a face's, prefers points
// like the last image's, and leaves a moving face without such points unshaped.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "call_log.h"
#include "integrator_fixtures.h"
#include "kst.h"
#include "test_support.h"
#include "vnr.h"
#include "vnr_context.h"

namespace {

constexpr int32_t kW = 320;
constexpr int32_t kH = 240;
constexpr uint32_t kPreview = 0x110303;  // four feature points
constexpr int32_t kHalfEyes = 20;        // half the distance of the eyes

// The four points of a face centred at (x, y): eyes above, mouth corners below.
std::vector<PexPoint> Cross(int32_t x, int32_t y, int32_t halfEyes = kHalfEyes) {
    return {{x - halfEyes, y - 15}, {x + halfEyes, y - 15}, {x - 12, y + 15}, {x + 12, y + 15}};
}

// A search that finds the face centred at (x, y) only in boxes that hold both eyes 8 pixels or
// more inside their edges; in others it lets the eyes run together, as a search that lost an eye.
struct FaceAt {
    int32_t x, y;
    void operator()(const __tag_rect& box, PexPoint* points, int32_t n) const {
        const bool holds = box.left + 8 <= x - kHalfEyes && x + kHalfEyes <= box.right - 8;
        const std::vector<PexPoint> cross = holds ? Cross(x, y) : Cross(box.left + 30, y, 2);
        for (int32_t i = 0; i < n; ++i) points[i] = cross[static_cast<size_t>(i % 4)];
    }
};

class MovingFacePoints : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
        init_ = integrator_test::ModelsInit(outlineModel_, makeupModel_);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
        fakes::Reset();
    }
    void TearDown() override {
        EXPECT_EQ(VNR_Release(ctx_), 0);
        EXPECT_EQ(fakes::LiveObjects(), 0);
    }

    int32_t ResetAt(const __tag_rect& box) {
        VnrFaceList list;
        memset(&list, 0, sizeof(list));
        list.count = 1;
        list.rect[0] = box;
        fakes::Reset();
        fakes::Out().featureSearch = search_;
        return VNR_ResetFaceInImage(ctx_, &frame_.desc, &list, nullptr, &settings_, &info_, kPreview);
    }

    std::vector<__tag_rect> SearchedBoxes() const {
        std::vector<__tag_rect> boxes;
        for (const fakes::Call& c : fakes::Calls()) {
            if (c.name != "VMJB_FeatureDetect") continue;
            boxes.push_back({static_cast<int32_t>(c.args[3]), static_cast<int32_t>(c.args[4]),
                             static_cast<int32_t>(c.args[5]), static_cast<int32_t>(c.args[6])});
        }
        return boxes;
    }

    void ExpectPoints(const std::vector<PexPoint>& want) const {
        ASSERT_EQ(ctx_->outlines[0].count, 4);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(ctx_->outlines[0].points[j].x, want[static_cast<size_t>(j)].x) << j;
            EXPECT_EQ(ctx_->outlines[0].points[j].y, want[static_cast<size_t>(j)].y) << j;
        }
    }

    fakes::Pool pool_{24u << 20};
    fakes::PrintCapture print_;
    uint8_t outlineModel_[KST_MODEL_DATA_SIZE] = {};
    uint8_t makeupModel_[16] = {};
    VnrInitData init_;
    integrator_test::I420Frame frame_{kW, kH, [](int, size_t) { return static_cast<uint8_t>(0x80); }};
    VnrContext* ctx_ = nullptr;
    FaceParam settings_;
    KeyPointInfo info_;
    std::function<void(const __tag_rect&, PexPoint*, int32_t)> search_;
};

TEST_F(MovingFacePoints, TrailingBoxIsMovedOnByItsLastMove) {
    search_ = FaceAt{136, 116};
    ASSERT_EQ(ResetAt({100, 80, 172, 152}), 0);
    ExpectPoints(Cross(136, 116));

    // The face moved 40 pixels, its box 20: the right eye lies 4 pixels inside the box's edge.
    search_ = FaceAt{176, 116};
    ASSERT_EQ(ResetAt({120, 80, 192, 152}), 0);
    ExpectPoints(Cross(176, 116));
    const std::vector<__tag_rect> boxes = SearchedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].left, 140);
    EXPECT_EQ(boxes[0].right, 212);
    EXPECT_EQ(boxes[0].top, 80);
    EXPECT_EQ(ctx_->faceFlags & 4u, 0u);
    EXPECT_EQ(ctx_->rects[0].left, 120) << "the effects keep the tracker's box";
    EXPECT_EQ((settings_.slenderFaceStatus & 0xFu), static_cast<uint32_t>(VNR_STATUS_DISABLED));
}

TEST_F(MovingFacePoints, OtherBoxesAreTriedWhenTheMovedOneFails) {
    search_ = FaceAt{136, 116};
    ASSERT_EQ(ResetAt({100, 80, 172, 152}), 0);
    // The box moved back 10 pixels while the face moved on by 14: the moved box and the given
    // one lose the right eye; the given box moved a quarter of its side right holds it.
    search_ = FaceAt{150, 116};
    ASSERT_EQ(ResetAt({90, 80, 162, 152}), 0);
    ExpectPoints(Cross(150, 116));
    const std::vector<__tag_rect> boxes = SearchedBoxes();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].left, 80);
    EXPECT_EQ(boxes[1].left, 90);
    EXPECT_EQ(boxes.back().left, 90 + 18);
}

TEST_F(MovingFacePoints, PointsLikeTheLastImagesArePreferred) {
    search_ = FaceAt{136, 116};
    ASSERT_EQ(ResetAt({100, 80, 172, 152}), 0);
    // In the moved box the search finds a face whose eye line is turned by 20 degrees (not the
    // face of the last image); in the given box the face as it was.
    const std::vector<PexPoint> turned = {{127, 94}, {165, 108}, {134, 131}, {158, 131}};
    search_ = [turned](const __tag_rect& box, PexPoint* points, int32_t n) {
        const std::vector<PexPoint> cross = box.left == 110 ? turned : Cross(146, 116);
        for (int32_t i = 0; i < n; ++i) points[i] = cross[static_cast<size_t>(i % 4)];
    };
    ASSERT_EQ(ResetAt({105, 80, 177, 152}), 0);
    ExpectPoints(Cross(146, 116));
    const std::vector<__tag_rect> boxes = SearchedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].left, 110);
    EXPECT_EQ(boxes[1].left, 105);
}

TEST_F(MovingFacePoints, MovingFaceWithoutPlausiblePointsIsLeftUnshaped) {
    search_ = [](const __tag_rect& box, PexPoint* points, int32_t n) {
        for (int32_t i = 0; i < n; ++i) points[i] = {box.left + 30 + i, box.top + 30};
    };
    // A new face keeps the points of its box, whatever they are.
    ASSERT_EQ(ResetAt({100, 80, 172, 152}), 0);
    EXPECT_EQ(SearchedBoxes().size(), 1u);
    EXPECT_EQ(ctx_->outlines[0].count, 4);
    EXPECT_EQ(ctx_->faceFlags & 4u, 0u);

    ASSERT_EQ(ResetAt({120, 80, 192, 152}), VMJB_ERR_NO_FACE);
    EXPECT_EQ(SearchedBoxes().size(), 8u);
    EXPECT_EQ(ctx_->outlines[0].count, 0);
    EXPECT_EQ(ctx_->faceFlags & 4u, 4u);
    EXPECT_EQ(info_.records[0].lists[0].points, nullptr);
    EXPECT_EQ((settings_.slenderFaceStatus & 0xFu), static_cast<uint32_t>(VNR_STATUS_INVALID));
    EXPECT_EQ((settings_.eyeEnlargeStatus & 0xFu), static_cast<uint32_t>(VNR_STATUS_INVALID));
}

TEST_F(MovingFacePoints, BoxWithoutWidthIsSearchedAsGiven) {
    // Boxes of a caller whose right edge is not right of their left one: no moved box can be made
    // of them, and the search gets the box as it is.
    const __tag_rect boxes[] = {
        {0, 80, INT32_MIN, 152},           // the width wraps to the lowest int32
        {INT32_MAX, 80, INT32_MIN, 152},   // the width wraps to 1
        {200, 80, 128, 152},               // negative width
        {150, 80, 150, 152},               // no width
    };
    search_ = [](const __tag_rect&, PexPoint* points, int32_t n) {
        const std::vector<PexPoint> cross = Cross(136, 116);
        for (int32_t i = 0; i < n; ++i) points[i] = cross[static_cast<size_t>(i % 4)];
    };
    for (const __tag_rect& box : boxes) {
        ASSERT_EQ(ResetAt({100, 80, 172, 152}), 0);
        ResetAt(box);
        const std::vector<__tag_rect> searched = SearchedBoxes();
        ASSERT_EQ(searched.size(), 1u) << box.left << "," << box.right;
        EXPECT_EQ(searched[0].left, box.left);
        EXPECT_EQ(searched[0].right, box.right);
    }
}

}  // namespace
