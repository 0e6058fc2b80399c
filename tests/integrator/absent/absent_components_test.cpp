// The integrator over the real component libraries while the feature points, outline and skin
// retouch still answer as absent (and makeup gets no model data, so it paints nothing): every
// frame comes back byte for byte as it went in, with the pipeline's result codes. With the built-in
// models: the images the makeup engines read when frames are processed without a reset of their own.
#include <gtest/gtest.h>

#include "pexlin_models.h"
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "arena_pool.h"
#include "integrator_fixtures.h"
#include "vnr.h"

namespace {

std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

void Capture(const char* text) { Lines().push_back(text); }

int Count(const std::string& line) {
    int n = 0;
    for (const std::string& l : Lines()) n += l == line ? 1 : 0;
    return n;
}

// A planar 4:2:0 frame of pseudo-random bytes, seeded by `seed`.
struct Frame : integrator_test::I420Frame {
    Frame(int32_t w, int32_t h, uint32_t seed)
        : I420Frame(w, h, [x = seed](int, size_t) mutable {
              x = x * 1103515245u + 12345u;
              return static_cast<uint8_t>(x >> 24);
          }) {}
};

class AbsentComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Lines().clear();
        VNR_SetPrintf(Capture);
        ASSERT_NE(pool_.manager(), nullptr);
        init_ = integrator_test::ModelsInit(model_, model_);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
    }

    void TearDown() override {
        EXPECT_EQ(VNR_Release(ctx_), 0);
        VNR_SetPrintf(nullptr);
    }

    pexlin_test::ArenaPool pool_{16u << 20};
    uint8_t model_[64] = {};
    VnrInitData init_;
    VnrContext* ctx_ = nullptr;
};

// Preview and still frames, in place and into a second frame, with every effect still absent.
// The preview reset's answer: 0 with the feature points' eye table built in, 2 without it.
int32_t PreviewReset() { return pexlin_model_find("cascade_open_eye_jorvath", nullptr) != nullptr ? 0 : 2; }

TEST_F(AbsentComponentsTest, FramesComeBackUnchanged) {
    const int32_t kPreview = PreviewReset();
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t faces;
        // Preview faces: the feature points answer 2 while the eye table is not built in, else 0
        // (kPreview). The outline makes its work image, but the model block handed in is shorter
        // than the stages' look-up tables: no outline model (-1601).
        int32_t resetResult;
        bool inPlace;
    } cases[] = {
        {"preview, one face", 0x110303, 1, kPreview, true},
        {"preview, three faces", 0x110303, 3, kPreview, true},
        {"preview, no face", 0x110303, 0, 0, true},
        {"still, one face", 0x100000, 1, -1601, true},
        {"still into another frame", 0x100000, 2, -1601, false},
        {"still with 7 + 7 lip points", 0x100010, 1, -1601, true},
        {"one skin context", 0x111303, 2, kPreview, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines().clear();
        Frame frame(96, 71, 17);
        const Frame original = frame;
        Frame out(96, 71, 99);

        const VnrFaceList faces = integrator_test::FacesInARow(c.faces, {4, 10, 30, 40}, 28, {0, 0, 90});
        EXPECT_EQ(VNR_ResetFaceInImage(ctx_, &frame.desc, &faces, nullptr, nullptr, nullptr, c.flags),
                  c.resetResult);

        FaceParam on;
        memset(&on, 0, sizeof(on));
        // Skin softening and brightening are built (brightening's arenas now fit this 16 MB pool):
        // the skin tests run them through the integrator.
        on.deblemishStatus = on.teethWhiteStatus = VNR_ENABLE_ALL;
        on.eyeColorStatus = on.blushStatus = on.eyeEnlargeStatus = on.slenderFaceStatus = VNR_ENABLE_ALL;
        on.teethWhiteLevel = on.skinSoftenLevel = on.skinBrightLevel = on.eyeColorLevel = 80;
        on.eyeEnlargeLevel = on.slenderFaceLevel = 80;
        on.blushColorCount = 1;
        on.blushColors[0] = 0x3050A0;
        EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, nullptr, nullptr, nullptr, &on, nullptr, nullptr), 0);

        __tag_VSVL_OFFSCREEN* dst = c.inPlace ? &frame.desc : &out.desc;
        EXPECT_EQ(VNR_Process(ctx_, &frame.desc, nullptr, nullptr, dst, nullptr, nullptr), 0);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(frame.planes[p], original.planes[p]) << "source plane " << p;
            if (!c.inPlace) {
                EXPECT_EQ(out.planes[p], original.planes[p]) << "copied plane " << p;
            }
        }
        EXPECT_EQ(Count("Process all features...\n"), 1);
    }
}

int32_t StopAtTwelve(int32_t percent, int32_t /*reserved*/, void* user) {
    ++*static_cast<int*>(user);
    return percent == 12 ? 6 : 0;
}

// A progress answer ends the chain with that answer; the copy made so far is the whole frame.
TEST_F(AbsentComponentsTest, StoppedChainLeavesCopiedFrame) {
    Frame frame(96, 71, 5);
    Frame out(96, 71, 77);
    VnrFaceList faces;
    memset(&faces, 0, sizeof(faces));
    faces.count = 1;
    faces.rect[0] = {10, 10, 50, 50};
    EXPECT_EQ(VNR_ResetFaceInImage(ctx_, &frame.desc, &faces, nullptr, nullptr, nullptr, 0x110303), PreviewReset());
    int calls = 0;
    EXPECT_EQ(VNR_Process(ctx_, &frame.desc, nullptr, nullptr, &out.desc, StopAtTwelve, &calls), 6);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(Count("Error: VNR_Process=6!!!\n"), 1);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(out.planes[p], frame.planes[p]) << "plane " << p;
}

// A bright round face on a dark ground, seeded so that two frames of one size differ.
struct DiscFrame : integrator_test::I420Frame {
    DiscFrame(int32_t w, int32_t h, int32_t seed)
        : I420Frame(w, h, [w, h, seed](int plane, size_t i) {
              if (plane != 0) return static_cast<uint8_t>(plane == 1 ? 110 : 150);
              const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(w)) - w / 2;
              const int32_t y = static_cast<int32_t>(i / static_cast<size_t>(w)) - h / 2;
              const bool face = x * x + y * y < w * w / 16;
              return static_cast<uint8_t>(face ? 170 + (x * 7 + y * 3 + seed + 1000) % 20 : 40);
          }) {}
};

// With the built-in models the outline finds a face, and iris colour and blush read its eyes from
// the image the makeup engines were given. The frame of the reset is let go before a later frame of
// its size comes without a reset of its own: that frame is the one read. A frame of another size
// does not fit the reset's faces and is refused before anything changes.
class IntegratorWithModels : public ::testing::Test {
protected:
    void SetUp() override {
        size_t outlineSize = 0, makeupSize = 0;
        const uint8_t* outline = pexlin_model_find("outline_model", &outlineSize);
        const uint8_t* makeup = pexlin_model_find("makeup_model", &makeupSize);
        if (outline == nullptr || makeup == nullptr) GTEST_SKIP() << "the outline and makeup models are not built in";
        ASSERT_NE(pool_.manager(), nullptr);
        memset(&init_, 0, sizeof(init_));
        init_.outlineModel = outline;
        init_.outlineModelLength = static_cast<int32_t>(outlineSize);
        init_.makeupModel = makeup;
        init_.makeupModelLength = static_cast<int32_t>(makeupSize);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);

        VnrFaceList faces;
        memset(&faces, 0, sizeof(faces));
        faces.count = 1;
        faces.rect[0] = {100, 60, 220, 180};
        DiscFrame first(320, 240, 1);
        ASSERT_EQ(VNR_ResetFaceInImage(ctx_, &first.desc, &faces, nullptr, &settings_, &info_, 0x100000), 0);
        settings_.eyeColorStatus = settings_.blushStatus = settings_.skinSoftenStatus = VNR_ENABLE_ALL;
        settings_.eyeColorLevel = settings_.skinSoftenLevel = 90;
        ASSERT_EQ(VNR_UpdateFaceInfo(ctx_, nullptr, nullptr, nullptr, &settings_, &settings_, nullptr), 0);
        ASSERT_EQ(settings_.eyeColorStatus & 0xFu, static_cast<uint32_t>(VNR_STATUS_ENABLED)) << "no outline found";
        ASSERT_EQ(settings_.blushStatus & 0xFu, static_cast<uint32_t>(VNR_STATUS_ENABLED));
        EXPECT_EQ(VNR_Process(ctx_, &first.desc, nullptr, nullptr, &first.desc, nullptr, nullptr), 0);
        // The frame of the reset is let go here.
    }
    void TearDown() override {
        if (ctx_ == nullptr) return;
        EXPECT_EQ(VNR_Release(ctx_), 0);
        EXPECT_TRUE(pool_.AllGivenBack());
    }

    pexlin_test::ArenaPool pool_{80u << 20};
    VnrInitData init_;
    VnrContext* ctx_ = nullptr;
    FaceParam settings_;
    KeyPointInfo info_;
};

const std::pair<int32_t, int32_t> kOtherSizes[] = {{160, 120}, {640, 480}};

TEST_F(IntegratorWithModels, LaterFrameWithoutItsOwnResetIsTheOneProcessed) {
    DiscFrame later(320, 240, 2);
    EXPECT_EQ(VNR_Process(ctx_, &later.desc, nullptr, nullptr, &later.desc, nullptr, nullptr), 0);

    for (const auto& size : kOtherSizes) {
        DiscFrame other(size.first, size.second, 3);
        const DiscFrame original = other;
        EXPECT_EQ(VNR_Process(ctx_, &other.desc, nullptr, nullptr, &other.desc, nullptr, nullptr), -102)
            << size.first << "x" << size.second;
        for (int p = 0; p < 3; ++p) EXPECT_EQ(other.planes[p], original.planes[p]) << "plane " << p;
    }
}

TEST_F(IntegratorWithModels, KeyPointsOfALaterFrameHaveItsIrisesDetected) {
    KeyPointInfo points = info_;
    points.startFace = 0;
    points.faceCount = 1;
    DiscFrame later(320, 240, 2);
    EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, &later.desc, nullptr, &points, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(VNR_Process(ctx_, &later.desc, nullptr, nullptr, &later.desc, nullptr, nullptr), 0);

    const std::vector<int32_t> irises(info_.irises, info_.irises + 6);
    for (const auto& size : kOtherSizes) {
        DiscFrame other(size.first, size.second, 3);
        EXPECT_EQ(VNR_UpdateFaceInfo(ctx_, &other.desc, nullptr, &points, nullptr, nullptr, nullptr), -102)
            << size.first << "x" << size.second;
        EXPECT_EQ(std::vector<int32_t>(info_.irises, info_.irises + 6), irises) << "irises kept";
    }
}

}  // namespace
