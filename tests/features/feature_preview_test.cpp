// The preview path over the real feature-point component, with small hand-made tables standing in
// for the built-in ones: a face given with the frame gets its 4 points before the effect chain runs.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "feature_fixture.h"
#include "pexlin_models.h"
#include "px_engine.h"
#include "vmjb.h"
#include "vnr.h"

namespace {

std::string& Log() {
    static std::string log;
    return log;
}

void Capture(const char* text) { Log() += text; }

}  // namespace

// This program's tables stand in for the built-in ones.
const uint8_t* pexlin_model_find(const char* name, size_t* size) { return feature_fixture::StandInTable(name, size); }

namespace {

TEST(FeaturePointsOnThePreviewPath, GivenFacesGetTheirFourPoints) {
    feature_fixture::Grey luma(200, 200, 180);
    feature_fixture::PaintFace(&luma);
    std::vector<uint8_t> u(100 * 100, 128), v(100 * 100, 128);
    __tag_VSVL_OFFSCREEN frame;
    memset(&frame, 0, sizeof(frame));
    frame.format = PX_FMT_I420;
    frame.width = 200;
    frame.height = 200;
    frame.plane[0] = luma.pixels.data();
    frame.plane[1] = u.data();
    frame.plane[2] = v.data();
    frame.pitch[0] = luma.image.widthStep;
    frame.pitch[1] = frame.pitch[2] = 100;

    VMJB_POINT direct[VMJB_MAX_POINTS];
    VMJB_FACEINPUT request = {40, 30, 160, 150, 1, direct, 1};
    const VMJB_IMAGE image = {200, 200, PX_FMT_I420, frame.pitch[0], luma.pixels.data()};
    ASSERT_EQ(VMJB_FeatureDetect(nullptr, &image, &request, nullptr, nullptr), VMJB_OK);

    Log().clear();
    VNR_SetPrintf(Capture);
    ASSERT_EQ(PX_Init(200, 200, nullptr, nullptr), 0);
    BEAUTY_PARAM levels;
    memset(&levels, 0, sizeof(levels));
    levels.slenderFaceLevel = 30;
    levels.eyeEnlargementLevel = 40;
    PX_SetParameter(&levels);
    const __tag_rect face = {40, 30, 160, 150};
    const int32_t code = 1;
    PX_ProcessPreviewWithFaces(&frame, &face, &code, 1);
    PX_Uninit();
    VNR_SetPrintf(nullptr);

    EXPECT_NE(Log().find("Face(0) Outline OK!"), std::string::npos) << Log();
    EXPECT_NE(Log().find("----Outline Pts=4"), std::string::npos);
    // The effect chain works on the points the request gives.
    char first[64];
    snprintf(first, sizeof(first), " 0=(%4d,%4d)", direct[0].x, direct[0].y);
    EXPECT_NE(Log().find(first), std::string::npos) << first;
    EXPECT_NE(Log().find("Feature Points Updated!"), std::string::npos);
    EXPECT_NE(Log().find("IrisDetect"), std::string::npos) << "the iris step runs on the face";
}

}  // namespace
