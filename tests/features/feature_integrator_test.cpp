// The integrator over the real feature-point component, with small hand-made tables standing in for
// the built-in ones: a preview face gets its 4 points, a still face its 16.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "arena_pool.h"
#include "feature_fixture.h"
#include "pexlin_models.h"
#include "vmjb.h"
#include "vnr.h"

// This program's tables stand in for the built-in ones.
const uint8_t* pexlin_model_find(const char* name, size_t* size) { return feature_fixture::StandInTable(name, size); }

namespace {

// A 200 x 200 planar frame over its own buffers. The descriptor points into this object's vectors,
// so a copied Frame would still describe the buffers of the one it came from.
struct Frame {
    feature_fixture::Grey luma{200, 200, 180};
    // Half-size chroma planes at the neutral value 128, so the picture is plain grey. The vector
    // is spelled out because braces would be read as a list of two elements.
    std::vector<uint8_t> u = std::vector<uint8_t>(100 * 100, 128);
    std::vector<uint8_t> v = std::vector<uint8_t>(100 * 100, 128);
    __tag_VSVL_OFFSCREEN desc{};
    Frame() {
        feature_fixture::PaintFace(&luma);
        desc.format = PX_FMT_I420;
        desc.width = 200;
        desc.height = 200;
        desc.plane[0] = luma.pixels.data();
        desc.plane[1] = u.data();
        desc.plane[2] = v.data();
        desc.pitch[0] = luma.image.widthStep;
        desc.pitch[1] = desc.pitch[2] = 100;
    }
};

// Runs the integrator and then a direct request on the same pixels, box and tables, so the
// expected positions are computed rather than written down.
TEST(FeaturePointsThroughTheIntegrator, PreviewAndStillFacesGetTheirPoints) {
    struct Case {
        uint32_t flags;
        int32_t mode;
        int32_t points;
    } cases[] = {{0x110303, 1, 4}, {0x110301, 8, 16}};
    for (const Case& c : cases) {
        pexlin_test::ArenaPool pool(32u << 20);
        // One buffer serves as both models and is declared before the context, so it outlives the
        // release.
        uint8_t model[64] = {};
        VnrInitData init;
        memset(&init, 0, sizeof(init));
        init.outlineModel = model;
        init.outlineModelLength = 64;
        init.makeupModel = model;
        init.makeupModelLength = 64;
        VnrContext* ctx = nullptr;
        ASSERT_EQ(VNR_Create(pool.manager(), &init, &ctx), 0);
        Frame frame;
        VnrFaceList faces;
        memset(&faces, 0, sizeof(faces));
        faces.count = 1;
        // Left, top, right, bottom of the box PaintFace draws for; the direct request below must
        // use the same numbers.
        faces.rect[0] = {40, 30, 160, 150};
        KeyPointInfo info;
        memset(&info, 0, sizeof(info));
        VNR_ResetFaceInImage(ctx, &frame.desc, &faces, nullptr, nullptr, &info, c.flags);
        // The same request made directly gives the points the integrator keeps.
        VMJB_POINT direct[VMJB_MAX_POINTS];
        VMJB_FACEINPUT request = {40, 30, 160, 150, 1, direct, c.mode};
        // Only the luma vector is passed; the chroma lives in separate vectors that this pointer
        // does not reach.
        const VMJB_IMAGE image = {200, 200, PX_FMT_I420, frame.desc.pitch[0], frame.luma.pixels.data()};
        ASSERT_EQ(VMJB_FeatureDetect(pool.manager(), &image, &request, nullptr, nullptr), VMJB_OK) << c.mode;
        ASSERT_NE(info.records, nullptr);
        int32_t kept = 0;
        for (int32_t k = 0; k < KP_LIST_COUNT; ++k) kept += info.records[0].lists[k].count;
        // Sums the counts of all lists: mode 1 keeps its 4 points, while the 16 of mode 8 leave 15
        // entries.
        EXPECT_EQ(kept, c.points == 4 ? 4 : 15) << "key-point lists filled from the face's points";
        const KeyPointList& eyes = info.records[0].lists[KP_FIRST_EYE];
        ASSERT_GE(eyes.count, 1);
        EXPECT_EQ(eyes.points[0].x, direct[0].x);
        EXPECT_EQ(eyes.points[0].y, direct[0].y);
        ASSERT_NE(info.irises, nullptr);
        EXPECT_EQ(VNR_Release(ctx), 0);
        // Checked after the release, since the context was created on this pool's manager.
        EXPECT_TRUE(pool.AllGivenBack());
    }
}

}  // namespace
