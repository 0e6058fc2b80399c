// Queries after a reset against the recording stand-ins: skin masks in (whole and split among the
// faces) and out (one face, all faces merged), the makeup queries, feature points and the debug
// drawing.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "call_log.h"
#include "context_fixture.h"
#include "vnr.h"
#include "vnr_context.h"

namespace {

constexpr int32_t kW = 64;
constexpr int32_t kH = 48;
constexpr uint32_t kFourPoints = 0x110303;
constexpr uint32_t kFourPointsShared = kFourPoints | 0x1000;

class QueryTest : public integrator_test::ContextFixture {
protected:
    // Faces with the given rectangles; the stand-ins' calls of the reset are cleared afterwards.
    void Reset(std::vector<__tag_rect> rects, uint32_t flags) {
        VnrFaceList faces;
        memset(&faces, 0, sizeof(faces));
        faces.count = static_cast<int32_t>(rects.size());
        for (size_t j = 0; j < rects.size(); ++j) faces.rect[j] = rects[j];
        ASSERT_EQ(VNR_ResetFaceInImage(ctx_, &frame_.desc, &faces, nullptr, nullptr, nullptr, flags), 0);
        fakes::Reset();
        print_.Clear();
    }
    void ResetTwoFaces(uint32_t flags) { Reset({{0, 0, 20, 20}, {40, 0, 60, 20}}, flags); }

    const void* SkinContext(int j) const { return ctx_->skinContexts[j]; }

    integrator_test::I420Frame frame_{kW, kH, [](int p, size_t) { return static_cast<uint8_t>(p == 0 ? 0x50 : 0x80); }};
};

// A grey mask of w x h (pitch w + 5) with value v inside the given rectangles, 0 elsewhere.
struct Mask {
    int32_t w, h, pitch;
    std::vector<uint8_t> data;
    VTS_AREA_MASK area;
    Mask(int32_t width, int32_t height) : w(width), h(height), pitch(width + 5) {
        data.assign(static_cast<size_t>(pitch * h), 0);
        area = {data.data(), pitch, 0, 0, w, h};
    }
    void Fill(const __tag_rect& r, uint8_t v) {
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) data[static_cast<size_t>(y * pitch + x)] = v;
        }
    }
    // The mask's pixels restricted to r, row by row without padding.
    std::vector<uint8_t> Only(const __tag_rect& r) const {
        std::vector<uint8_t> out(static_cast<size_t>(w * h), 0);
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                out[static_cast<size_t>(y * w + x)] = data[static_cast<size_t>(y * pitch + x)];
            }
        }
        return out;
    }
};

TEST_F(QueryTest, SetSkinMaskRefusesBadArguments) {
    ResetTwoFaces(kFourPoints);
    Mask m(32, 24);
    struct Case {
        const char* what;
        VnrContext* ctx;
        int32_t face;
        VTS_AREA_MASK area;
        bool nullMask;
    };
    const VTS_AREA_MASK a = m.area;
    const Case cases[] = {
        {"null context", nullptr, 0, a, false},
        {"face past the count", ctx_, 2, a, false},
        {"face below -1", ctx_, -2, a, false},
        {"null mask", ctx_, 0, a, true},
        {"null data", ctx_, 0, {nullptr, a.pitch, 0, 0, a.right, a.bottom}, false},
        {"empty width", ctx_, 0, {a.data, a.pitch, 5, 0, 5, a.bottom}, false},
        {"empty height", ctx_, 0, {a.data, a.pitch, 0, 3, a.right, 2}, false},
        {"pitch below width", ctx_, 0, {a.data, 31, 0, 0, 32, a.bottom}, false},
        {"width past int16", ctx_, -1, {a.data, 40000, 0, 0, 32769, 1}, false},
        {"height past int16", ctx_, -1, {a.data, 1, 0, 0, 1, 32769}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VNR_SetSkinMask(c.ctx, c.face, c.nullMask ? nullptr : &c.area), -2) << c.what;
    }
    EXPECT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 0);
}

TEST_F(QueryTest, SetSkinMaskHandsTheWholeMaskToOneContext) {
    ResetTwoFaces(kFourPoints);
    Mask m(32, 24);
    m.Fill({1, 1, 30, 20}, 9);
    EXPECT_EQ(VNR_SetSkinMask(ctx_, 1, &m.area), 0);
    ASSERT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 1);
    const fakes::Call* c = fakes::Find("VQL_SkinMaskSet");
    EXPECT_EQ(c->handle, SkinContext(1));
    EXPECT_EQ(c->values, (std::vector<int32_t>{32, 24, 0, m.pitch}));
    EXPECT_EQ(c->ptrs[1], m.data.data());
    EXPECT_EQ(c->bytes, m.Only({0, 0, 32, 24}));
    EXPECT_TRUE(print_.Contains("\n=============VNR_SetSkinMask============\n"));
    EXPECT_TRUE(print_.Contains("lFaceCur=1\n"));
    EXPECT_TRUE(print_.Contains("VQL_SkinMaskSet Face=1 OK\n"));

    fakes::SetResult("VQL_SkinMaskSet", -102);
    EXPECT_EQ(VNR_SetSkinMask(ctx_, 0, &m.area), 0);
    EXPECT_TRUE(print_.Contains("Error: VQL_SkinMaskSet=-102!!!\n"));
    EXPECT_TRUE(print_.Contains("VQL_SkinMaskSet Face=0 OK\n"));
}

TEST_F(QueryTest, SharedSkinContextTakesOnlyTheWholeMask) {
    ResetTwoFaces(kFourPointsShared);
    Mask m(32, 24);
    EXPECT_EQ(VNR_SetSkinMask(ctx_, 0, &m.area), -1509);
    EXPECT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 0);
    EXPECT_EQ(VNR_SetSkinMask(ctx_, -1, &m.area), 0);
    ASSERT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 1);
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet")->handle, SkinContext(0));
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet")->ptrs[1], m.data.data());
    EXPECT_TRUE(print_.Contains("VQL_SkinMaskSet Face=-1 OK\n"));
}

// The 64x48 image and a 32x24 mask: rectangles are halved; face 0 is centred at (5, 5), face 1 at
// (25, 5).
TEST_F(QueryTest, MaskOfAllFacesIsSplitByRegion) {
    ResetTwoFaces(kFourPoints);
    Mask m(32, 24);
    const __tag_rect blob0 = {2, 2, 10, 10};
    const __tag_rect blob1 = {18, 1, 30, 9};
    m.Fill(blob0, 200);
    m.Fill(blob1, 100);
    m.Fill({20, 3, 22, 5}, 50);  // a different value inside the second region is copied as it is
    EXPECT_EQ(VNR_SetSkinMask(ctx_, -1, &m.area), 0);
    ASSERT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 2);
    const fakes::Call* first = fakes::Find("VQL_SkinMaskSet", 0);
    const fakes::Call* second = fakes::Find("VQL_SkinMaskSet", 1);
    EXPECT_EQ(first->handle, SkinContext(0));
    EXPECT_EQ(second->handle, SkinContext(1));
    EXPECT_EQ(first->values, (std::vector<int32_t>{32, 24, 0, 32}));  // work mask rows of 32 bytes
    EXPECT_EQ(first->bytes, m.Only(blob0));
    EXPECT_EQ(second->bytes, m.Only(blob1));
    EXPECT_TRUE(print_.Contains("VQL_SkinMaskSet Face=0 OK\n"));
    EXPECT_TRUE(print_.Contains("VQL_SkinMaskSet Face=1 OK\n"));
}

TEST_F(QueryTest, SplitSeedIsTheNearestPixelOfTheWideningScan) {
    ResetTwoFaces(kFourPoints);
    Mask m(30, 24);  // odd pitch and width rounded up for the work mask
    const __tag_rect blob0 = {2, 2, 10, 10};
    const __tag_rect offCentre = {27, 2, 29, 9};  // face 1's centre (25, 5) lies on zero
    const __tag_rect farAway = {14, 16, 20, 22};
    m.Fill(blob0, 1);
    m.Fill(offCentre, 2);
    m.Fill(farAway, 3);
    EXPECT_EQ(VNR_SetSkinMask(ctx_, -1, &m.area), 0);
    ASSERT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 2);
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet", 0)->values, (std::vector<int32_t>{30, 24, 0, 32}));
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet", 1)->bytes, m.Only(offCentre));
}

TEST_F(QueryTest, SplitWithoutANearbyPixelStaysInsideTheMask) {
    // Face 1 lies far right and below the mask; face 0 sees only zeros within its reach.
    Reset({{0, 0, 8, 8}, {400, 300, 440, 340}}, kFourPoints);
    Mask m(32, 24);
    m.Fill({0, 0, 32, 24}, 7);
    m.Fill({0, 0, 12, 12}, 0);
    EXPECT_EQ(VNR_SetSkinMask(ctx_, -1, &m.area), 0);
    ASSERT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 2);
    // Face 0 (centre (2, 2), reach 16): the scan finds the 7s at row 2 + 10.
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet", 0)->bytes, m.Only({0, 0, 32, 24}));
    // Face 1: every scanned row is outside the mask; the fill starts at its last pixel.
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet", 1)->bytes, m.Only({0, 0, 32, 24}));

    Mask empty(32, 24);
    EXPECT_EQ(VNR_SetSkinMask(ctx_, -1, &empty.area), 0);
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet", 2)->bytes, empty.Only({0, 0, 32, 24}));
}

TEST_F(QueryTest, SplitOutOfMemoryGivesBackTheWorkMask) {
    ResetTwoFaces(kFourPoints);
    // A mask whose fill stack (4 bytes per pixel) cannot fit in the pool.
    const int32_t side = 4000;
    std::vector<uint8_t> big(static_cast<size_t>(side) * side, 1);
    VTS_AREA_MASK area = {big.data(), side, 0, 0, side, side};
    EXPECT_EQ(VNR_SetSkinMask(ctx_, -1, &area), -201);
    EXPECT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 0);
}

TEST_F(QueryTest, MaskWithoutPixelsFromTheCornerIsRefused) {
    // The mask covers the image from its top-left corner, right wide and bottom high: a right or
    // bottom edge at or left of the corner leaves no pixel, whatever left and top say. Refused on a
    // context over a pool and on one over the heap, for one face and split among the faces.
    VnrContext* heap = nullptr;
    ASSERT_EQ(VNR_Create(nullptr, &init_, &heap), 0);
    VnrFaceList faces;
    memset(&faces, 0, sizeof(faces));
    faces.count = 2;
    faces.rect[0] = {0, 0, 20, 20};
    faces.rect[1] = {40, 0, 60, 20};
    ASSERT_EQ(VNR_ResetFaceInImage(heap, &frame_.desc, &faces, nullptr, nullptr, nullptr, kFourPoints), 0);
    ResetTwoFaces(kFourPoints);

    Mask m(32, 24);
    m.Fill({0, 0, 32, 24}, 9);
    const VTS_AREA_MASK a = m.area;
    const VTS_AREA_MASK masks[] = {
        {a.data, a.pitch, -4, 0, 0, a.bottom},
        {a.data, a.pitch, 0, -3, a.right, 0},
        {a.data, a.pitch, -40, 0, -8, a.bottom},
        {a.data, a.pitch, 0, -30, a.right, -6},
    };
    for (VnrContext* ctx : {ctx_, heap}) {
        for (const VTS_AREA_MASK& mask : masks) {
            for (int32_t face : {0, -1}) {
                EXPECT_EQ(VNR_SetSkinMask(ctx, face, &mask), -2)
                    << (ctx == heap ? "heap " : "pool ") << mask.left << "," << mask.top << "," << mask.right << ","
                    << mask.bottom << " face " << face;
            }
        }
    }
    EXPECT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 0);
    EXPECT_EQ(VNR_Release(heap), 0);
}

TEST_F(QueryTest, SplitOfAMaskWithAFarLeftEdgeFindsTheSameRegions) {
    // The search for each face's first mask pixel widens row by row up to half the mask's
    // right - left; a left edge far below 0 lets it widen further without changing which pixels are
    // nearest.
    ResetTwoFaces(kFourPoints);
    Mask m(32, 24);
    const __tag_rect blob0 = {2, 2, 10, 10};
    const __tag_rect blob1 = {18, 1, 30, 9};
    m.Fill(blob0, 200);
    m.Fill(blob1, 100);
    VTS_AREA_MASK area = m.area;
    area.left = INT32_MIN;
    EXPECT_EQ(VNR_SetSkinMask(ctx_, -1, &area), 0);
    ASSERT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 2);
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet", 0)->bytes, m.Only(blob0));
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet", 1)->bytes, m.Only(blob1));

    // No pixel at all: the scan runs its whole reach and the fill starts at the last column.
    Mask empty(32, 24);
    area = empty.area;
    area.left = INT32_MIN;
    EXPECT_EQ(VNR_SetSkinMask(ctx_, -1, &area), 0);
    EXPECT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 4);
}

TEST_F(QueryTest, SplitOfFacesFarOutsideTheMaskEnds) {
    // Faces far below and far above the mask: the widening search for their first mask pixel meets
    // no row of the mask for most of its rows, and each face still gets the region of the pixel
    // nearest its centre's column.
    Reset({{0, 2000000000, 8, 2000000008}, {40, -2000000000, 48, -1999999992}}, kFourPoints);
    Mask m(32, 24);
    m.Fill({0, 0, 32, 24}, 5);
    VTS_AREA_MASK area = m.area;
    area.left = -2000000000;  // a reach of a thousand million rows
    EXPECT_EQ(VNR_SetSkinMask(ctx_, -1, &area), 0);
    ASSERT_EQ(fakes::CountOf("VQL_SkinMaskSet"), 2);
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet", 0)->bytes, m.Only({0, 0, 32, 24}));
    EXPECT_EQ(fakes::Find("VQL_SkinMaskSet", 1)->bytes, m.Only({0, 0, 32, 24}));
}

TEST_F(QueryTest, GetSkinMaskRefusesBadArguments) {
    ResetTwoFaces(kFourPoints);
    VTS_AREA_MASK out;
    EXPECT_EQ(VNR_GetSkinMask(nullptr, 0, &out), -2);
    EXPECT_EQ(VNR_GetSkinMask(ctx_, 2, &out), -2);
    EXPECT_EQ(VNR_GetSkinMask(ctx_, -2, &out), -2);
    EXPECT_EQ(VNR_GetSkinMask(ctx_, 0, nullptr), -2);
    EXPECT_EQ(fakes::CountOf("VQL_SkinMaskDetect"), 0);
}

TEST_F(QueryTest, GetSkinMaskOfOneFace) {
    ResetTwoFaces(kFourPoints);
    fakes::Out().skinMaskWidth = 30;
    fakes::Out().skinMaskHeight = 20;
    fakes::Out().skinMaskValue = 77;
    VTS_AREA_MASK out;
    EXPECT_EQ(VNR_GetSkinMask(ctx_, 1, &out), 0);
    ASSERT_EQ(fakes::CountOf("VQL_SkinMaskDetect"), 1);
    const fakes::Call* c = fakes::Find("VQL_SkinMaskDetect");
    EXPECT_EQ(c->handle, SkinContext(1));
    EXPECT_EQ(c->ptrs[0], ctx_->makeupEngines[1]);
    EXPECT_EQ(c->ptrs[1], nullptr);  // no image: the context's own
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.top, 0);
    EXPECT_EQ(out.right, 30);
    EXPECT_EQ(out.bottom, 20);
    EXPECT_EQ(out.pitch, 32);
    ASSERT_NE(out.data, nullptr);
    EXPECT_EQ(out.data[0], 77);
    EXPECT_TRUE(print_.Contains("VQL_SkinMaskDetect face 1 OK!\n"));
    EXPECT_EQ(ctx_->skinMask.data, nullptr);

    fakes::SetResult("VQL_SkinMaskDetect", -1001);
    EXPECT_EQ(VNR_GetSkinMask(ctx_, 0, &out), -1003);
    EXPECT_TRUE(print_.Contains("Error: VQL_SkinMaskDetect=-1001!!!\n"));
    EXPECT_EQ(out.data, nullptr);
}

TEST_F(QueryTest, GetSkinMaskOfAllFacesWithOneFaceAnswersItsMask) {
    Reset({{0, 0, 20, 20}}, kFourPoints);
    fakes::Out().skinMaskWidth = 16;
    fakes::Out().skinMaskHeight = 8;
    fakes::Out().skinMaskValue = 5;
    VTS_AREA_MASK out;
    EXPECT_EQ(VNR_GetSkinMask(ctx_, -1, &out), 0);
    EXPECT_EQ(fakes::CountOf("VQL_SkinMaskDetect"), 1);
    EXPECT_EQ(fakes::Find("VQL_SkinMaskDetect")->handle, SkinContext(0));
    EXPECT_EQ(out.data, fakes::ObjectOf(SkinContext(0))->mask);
    EXPECT_EQ(ctx_->skinMask.data, nullptr);
    EXPECT_TRUE(print_.Contains("VQL_SkinMaskDetect face 0 OK!\n"));
}

TEST_F(QueryTest, GetSkinMaskOfAllFacesMergesByTheLargerValue) {
    Reset({{0, 0, 20, 20}, {20, 0, 40, 20}, {40, 0, 60, 20}}, kFourPoints);
    fakes::Out().skinMasksByCall = {{10, 4, 30}, {10, 4, 90}, {12, 4, 200}};  // the third differs in size
    VTS_AREA_MASK out;
    EXPECT_EQ(VNR_GetSkinMask(ctx_, -1, &out), 0);
    ASSERT_EQ(fakes::CountOf("VQL_SkinMaskDetect"), 3);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(fakes::Find("VQL_SkinMaskDetect", j)->handle, SkinContext(j));
    EXPECT_EQ(out.data, ctx_->skinMask.data);
    EXPECT_NE(out.data, fakes::ObjectOf(SkinContext(0))->mask);
    EXPECT_EQ(out.right, 10);
    EXPECT_EQ(out.bottom, 4);
    EXPECT_EQ(out.pitch, 12);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(out.data[y * 12 + x], 90) << x << "," << y;
    }
    for (const char* line : {"VQL_SkinMaskDetect face 0 OK!\n", "VQL_SkinMaskDetect face 1 OK!\n",
                             "VQL_SkinMaskDetect face 2 OK!\n"}) {
        EXPECT_TRUE(print_.Contains(line)) << line;
    }

    // Asked again: the combined mask is rebuilt in place of the old one (the fixture checks for leaks).
    fakes::Out().skinMasksByCall.clear();
    fakes::Out().skinMaskWidth = 6;
    fakes::Out().skinMaskHeight = 3;
    fakes::Out().skinMaskValue = 1;
    EXPECT_EQ(VNR_GetSkinMask(ctx_, -1, &out), 0);
    EXPECT_EQ(out.right, 6);
    EXPECT_EQ(out.pitch, 8);
    EXPECT_EQ(out.data[0], 1);
}

TEST_F(QueryTest, SharedSkinContextAnswersOnlyAllFaces) {
    ResetTwoFaces(kFourPointsShared);
    fakes::Out().skinMaskWidth = 8;
    fakes::Out().skinMaskHeight = 8;
    VTS_AREA_MASK out;
    EXPECT_EQ(VNR_GetSkinMask(ctx_, 1, &out), -1509);
    EXPECT_EQ(fakes::CountOf("VQL_SkinMaskDetect"), 0);
    EXPECT_EQ(VNR_GetSkinMask(ctx_, -1, &out), 0);
    EXPECT_EQ(fakes::CountOf("VQL_SkinMaskDetect"), 1);
    EXPECT_EQ(fakes::Find("VQL_SkinMaskDetect")->handle, SkinContext(0));
    EXPECT_TRUE(print_.Contains("VQL_SkinMaskDetect all face OK!\n"));
}

TEST_F(QueryTest, MakeupQueriesCheckTheFaceAndRefreshItsPoints) {
    ResetTwoFaces(kFourPoints);
    VTS_CURVE c1, c2;
    VTS_AREA_MASK m1, m2;
    EXPECT_EQ(VNR_GetBrowCurve(ctx_, 2, &c1, &c2), -2);
    EXPECT_EQ(VNR_GetBrowCurve(ctx_, -1, &c1, &c2), -2);
    EXPECT_EQ(VNR_GetBrowCurve(nullptr, 0, &c1, &c2), -2);
    EXPECT_EQ(VNR_GetLipMask(ctx_, 2, &m1), -2);
    EXPECT_EQ(VNR_GetEyeMask(ctx_, 2, &m1, &m2), -2);
    EXPECT_EQ(fakes::Calls().size(), 0u);

    fakes::SetResult("VTS_GetEyebrowCurve", -1203);
    EXPECT_EQ(VNR_GetBrowCurve(ctx_, 1, &c1, &c2), -1203);
    EXPECT_EQ(fakes::Names(), (std::vector<std::string>{"VTS_SetInputKestrin", "VTS_GetEyebrowCurve"}));
    EXPECT_EQ(fakes::Find("VTS_SetInputKestrin")->handle, ctx_->makeupEngines[1]);
    EXPECT_EQ(fakes::Find("VTS_SetInputKestrin")->args, (std::vector<int64_t>{4}));
    EXPECT_EQ(fakes::Find("VTS_GetEyebrowCurve")->ptrs, (std::vector<const void*>{&c1, &c2}));
    // Four points are not a count the makeup engine takes: the error is printed and the query goes on.
    EXPECT_TRUE(print_.Contains("Error: VTS_SetInputKestrin=-1202!!!\n"));

    fakes::Reset();
    print_.Clear();
    fakes::SetResult("VTS_GetLipMask", -1004);
    EXPECT_EQ(VNR_GetLipMask(ctx_, 0, &m1), -1004);
    EXPECT_EQ(VNR_GetEyeMask(ctx_, 1, &m1, &m2), 0);
    EXPECT_EQ(fakes::NamesWithPrefix("VTS_GetE"), (std::vector<std::string>{"VTS_GetEyeMask"}));
    EXPECT_EQ(fakes::Find("VTS_GetEyeMask")->handle, ctx_->makeupEngines[1]);
    EXPECT_TRUE(print_.Contains("\n=============VNR_GetLipMask============\n"));
    EXPECT_TRUE(print_.Contains("\n=============VNR_GetEyeMask============\n"));
}

TEST_F(QueryTest, FeaturePointsOfAFace) {
    fakes::Out().featurePoints = {{3, 4}, {13, 4}, {5, 15}, {11, 15}};
    ResetTwoFaces(kFourPoints);
    int32_t points[2 * 95];
    for (int32_t& v : points) v = -7;
    int32_t count = -1;
    __tag_rect rect = {};
    VNR_GetFeaturePoints(ctx_, 1, points, &count, &rect);
    EXPECT_EQ(count, 4);
    const int32_t want[8] = {3, 4, 13, 4, 5, 15, 11, 15};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(points[j], want[j]) << j;
    EXPECT_EQ(points[8], -7);
    EXPECT_EQ(rect.left, 40);
    EXPECT_EQ(rect.right, 60);
    VNR_GetFeaturePoints(ctx_, 0, nullptr, nullptr, nullptr);  // every output may be left out

    for (int32_t face : {2, -1, 8, 1000}) {
        count = -1;
        points[0] = -7;
        VNR_GetFeaturePoints(ctx_, face, points, &count, &rect);
        EXPECT_EQ(count, 0) << face;
        EXPECT_EQ(points[0], -7) << face;
    }
    count = -1;
    VNR_GetFeaturePoints(nullptr, 0, points, &count, &rect);
    EXPECT_EQ(count, 0);
}

TEST_F(QueryTest, DrawFeaturePointsMarksPointsAndFaceRectangles) {
    const std::vector<PexPoint> pts = {{6, 6}, {13, 6}, {7, 14}, {12, 14}};
    fakes::Out().featurePoints = pts;
    Reset({{2, 2, 20, 20}}, kFourPoints);
    VNR_DrawFeaturePoints(ctx_, &frame_.desc);
    const auto y = [&](int32_t px, int32_t py) { return frame_.planes[0][static_cast<size_t>(py * kW + px)]; };
    const auto u = [&](int32_t px, int32_t py) { return frame_.planes[1][static_cast<size_t>(py / 2 * kW / 2 + px / 2)]; };
    const auto v = [&](int32_t px, int32_t py) { return frame_.planes[2][static_cast<size_t>(py / 2 * kW / 2 + px / 2)]; };
    for (const PexPoint& p : pts) {
        for (const PexPoint d : {PexPoint{0, 0}, PexPoint{-1, 0}, PexPoint{1, 0}, PexPoint{0, -1}, PexPoint{0, 1}}) {
            EXPECT_EQ(y(p.x + d.x, p.y + d.y), 255) << p.x + d.x << "," << p.y + d.y;
            EXPECT_EQ(u(p.x + d.x, p.y + d.y), 255);
            EXPECT_EQ(v(p.x + d.x, p.y + d.y), 255);
        }
        EXPECT_EQ(y(p.x + 1, p.y + 1), 0x50);  // corners of the plus stay
    }
    // Frame of colour 0xFF: Y 0, V 255 on the edges, three rows and columns wide.
    for (int32_t x = 2; x < 20; ++x) {
        for (int32_t row : {1, 2, 3, 18, 19, 20}) EXPECT_EQ(y(x, row), 0) << x << "," << row;
        if (x >= 4 && x < 18) {
            EXPECT_EQ(y(x, 4), 0x50) << x;
        }
    }
    for (int32_t row = 2; row < 20; ++row) {
        for (int32_t x : {1, 2, 3, 18, 19, 20}) EXPECT_EQ(y(x, row), 0) << x << "," << row;
    }
    EXPECT_EQ(v(2, 2), 255);
    EXPECT_EQ(y(21, 10), 0x50);
    EXPECT_EQ(y(10, 10), 0x50);
}

TEST_F(QueryTest, DrawFeaturePointsClipsAtTheBorderAndSkipsUnknownFormats) {
    fakes::Out().featurePoints = {{0, 0}, {63, 47}, {-5, 3}, {70, 50}};
    Reset({{-10, -10, 80, 60}}, kFourPoints);
    VNR_DrawFeaturePoints(ctx_, &frame_.desc);  // the sanitizers watch for writes outside the planes
    EXPECT_EQ(frame_.planes[0][0], 255);
    EXPECT_EQ(frame_.planes[0][static_cast<size_t>(47 * kW + 63)], 255);

    integrator_test::I420Frame other(kW, kH, [](int, size_t) { return static_cast<uint8_t>(9); });
    other.desc.format = 0x605;
    VNR_DrawFeaturePoints(ctx_, &other.desc);
    for (const auto& plane : other.planes) {
        for (uint8_t b : plane) ASSERT_EQ(b, 9);
    }
    VNR_DrawFeaturePoints(ctx_, nullptr);
    VNR_DrawFeaturePoints(nullptr, &frame_.desc);
}

}  // namespace
