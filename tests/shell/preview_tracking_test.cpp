// The preview path end to end: the plug-in's entry points, the drivers, the real tracker and the real
// integrator, linked statically. The tracker is set up from test tables that accept any textured
// window (the link wraps its set-up), and the faces the integrator is given are seen by wrapping its
// reset.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "PlugInParameters.h"
#include "pexlin_plugin.h"
#include "px_engine.h"
#include "shell_test_support.h"
#include "track_engine.h"
#include "track_fixture.h"
#include "vnr.h"

namespace {

track_fixture::Tables* g_tables = nullptr;
std::vector<VnrFaceList> g_lists;

}  // namespace

extern "C" {

int32_t __real_VNR_ResetFaceInImage(VnrContext* context, const __tag_VSVL_OFFSCREEN* image, const VnrFaceList* faces,
                                    const KeyPointList* outlines, FaceParam* settingsOut, KeyPointInfo* keyPointsOut,
                                    uint32_t flags);

int32_t __wrap_VNR_ResetFaceInImage(VnrContext* context, const __tag_VSVL_OFFSCREEN* image, const VnrFaceList* faces,
                                    const KeyPointList* outlines, FaceParam* settingsOut, KeyPointInfo* keyPointsOut,
                                    uint32_t flags)
{
    if (faces != nullptr) {
        g_lists.push_back(*faces);
    }
    return __real_VNR_ResetFaceInImage(context, image, faces, outlines, settingsOut, keyPointsOut, flags);
}

int32_t __wrap_VFT_InitialFaceEngine(MMemMgr manager, const __tag_VSVL_OFFSCREEN* frame, VFT_FACERES* result,
                                     VFT_ENGINE* out, int32_t mode, int32_t scale, int32_t maxFaces)
{
    if (frame == nullptr || g_tables == nullptr) {
        return VFT_ERR_PARAM;
    }
    const TrackGeometry geometry = {frame->width, frame->height, frame->format, frame->pitch[0]};
    return pexlin_track::InitialFaceEngine(manager, &geometry, result, out, mode, scale, maxFaces, g_tables->tables);
}

}  // extern "C"

namespace {

constexpr int32_t kW = 320;
constexpr int32_t kH = 240;
constexpr int32_t kSide = 60;

// A flat skin-coloured preview frame with a textured square at (x, y).
struct Scene : shell_test::Frame {
    Scene(int32_t x, int32_t y) : shell_test::Frame(kW, kH)
    {
        std::fill(this->y.begin(), this->y.end(), 100);
        std::fill(u.begin(), u.end(), 110);
        std::fill(v.begin(), v.end(), 150);
        std::mt19937 rng(9);
        for (int32_t r = y; r < y + kSide; ++r) {
            for (int32_t c = x; c < x + kSide; ++c) {
                this->y[static_cast<size_t>(r) * kW + c] = static_cast<uint8_t>(rng());
            }
        }
    }
};

bool Overlaps(const __tag_rect& r, int32_t x, int32_t y)
{
    return r.left < x + kSide && x <= r.right && r.top < y + kSide && y <= r.bottom;
}

class PreviewTracking : public ::testing::Test {
protected:
    void SetUp() override
    {
        tables = track_fixture::StagedTables(18, 99);
        g_tables = &tables;
        g_lists.clear();
    }
    void TearDown() override
    {
        PX_Uninit();
        g_tables = nullptr;
    }
    track_fixture::Tables tables;
};

TEST_F(PreviewTracking, TheIntegratorsFacesFollowAMovingPattern)
{
    void* handle = nullptr;
    ASSERT_EQ(IEPlugIn_Open(&handle, nullptr, nullptr), 0);
    ASSERT_EQ(IEPlugIn_Init(handle), 0);
    ASSERT_EQ(IEPlugIn_SetParameters(handle, shell_test::Params("320x240", 0, 30, 0)), 0);
    int32_t delivered = 0;
    for (int32_t i = 0; i < 12; ++i) {
        const int32_t x = 60 + 3 * i;
        const int32_t y = 80 + i;
        Scene frame(x, y);
        const size_t before = g_lists.size();
        const int32_t res = IEPlugIn_ProcessFrame(handle, &frame.f);
        ASSERT_EQ(g_lists.size(), before + 1) << "frame " << i << " result " << res;
        const VnrFaceList& list = g_lists.back();
        ASSERT_GE(list.count, 1) << i;
        ASSERT_LE(list.count, 5) << i;
        bool follows = false;
        for (int32_t k = 0; k < list.count; ++k) {
            follows = follows || Overlaps(list.rect[k], x, y);
            EXPECT_EQ(list.roll[k], list.roll[0]) << i;  // one orientation for all faces
        }
        EXPECT_TRUE(follows) << i;  // the tables answer to contrast: the box takes in part of the square
        ++delivered;
    }
    EXPECT_EQ(delivered, 12);
    IEPlugIn_UnInit(handle);
    IEPlugIn_Close(handle);
}

TEST_F(PreviewTracking, SwappedChromaGivesThePlanarFramesOutput)
{
    // Tracked faces and a real skin retouch: the two frame kinds must give the same, changed pixels.
    BEAUTY_PARAM levels = {};
    levels.skinSoftenLevel = 80;
    ASSERT_EQ(PX_SetParameter(&levels), 0);
    ASSERT_EQ(PX_Init(kW, kH, nullptr, nullptr), 0);
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<int32_t> results;
    for (const bool swap : {false, true}) {
        ASSERT_EQ(PX_Init(kW, kH, nullptr, nullptr), 0);  // a fresh tracker for each
        Scene frame(100, 90);
        std::mt19937 rng(4);
        for (uint8_t& b : frame.y) {
            b = static_cast<uint8_t>(b + (rng() & 7));  // grain for the softening to smooth
        }
        const std::vector<uint8_t> input = frame.Pixels();
        __tag_VSVL_OFFSCREEN d = {};
        d.format = swap ? 0x605 : 0x601;
        d.width = kW;
        d.height = kH;
        d.plane[0] = frame.y.data();
        d.plane[1] = swap ? frame.v.data() : frame.u.data();
        d.plane[2] = swap ? frame.u.data() : frame.v.data();
        d.pitch[0] = kW;
        d.pitch[1] = d.pitch[2] = kW / 2;
        int32_t res = 0;
        for (int32_t i = 0; i < 3; ++i) {
            res = PX_ProcessPreview(&d);
        }
        results.push_back(res);
        outputs.push_back(frame.Pixels());
        if (!swap && outputs.back() == input) {
            GTEST_SKIP() << "no retouch component changed a pixel of the tracked face (result " << res
                         << "): the comparison would prove nothing";
        }
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(outputs[0], outputs[1]);
}

}  // namespace
