// Face-and-feature detection over a whole image: checks, the missing-table and no-face answers, and
// a planted face found with small hand-made tables.
#include <gtest/gtest.h>

#include "pexlin_models.h"

#include "arena_pool.h"
#include "feature_fixture.h"
#include "vmjb_pipeline.h"

using namespace pexlin_features;
using pexlin_test::ArenaPool;
namespace ft = feature_tables;

namespace {

// A 20 x 20 face table: stages 0 and 1 stand for the cheap face tests, stage 2 takes every window
// that is not flat.
std::vector<uint8_t> FaceTable() {
    ft::HaarTable t = feature_fixture::StepTable(20, 20);
    t.stages[2].stumps[0].leafBelow = ft::ToQ40(1.0);
    return ft::WriteHaarTable(t);
}

struct Tables : feature_fixture::RequestTableBytes {
    std::vector<uint8_t> face = FaceTable();
    VmjbRequestTables t{};
    explicit Tables(bool withFace = true) {
        t.eye = eye.data();
        t.eyeBytes = static_cast<uint32_t>(eye.size());
        t.haar.nose = nose.data();
        t.haar.noseBytes = static_cast<uint32_t>(nose.size());
        t.haar.mouth = mouth.data();
        t.haar.mouthBytes = static_cast<uint32_t>(mouth.size());
        if (withFace) {
            t.haar.face = face.data();
            t.haar.faceBytes = static_cast<uint32_t>(face.size());
        }
    }
};

// A BGR image: a skin-coloured face (box 40..120 x 30..130) with dark eyes on a blue background.
struct Picture {
    std::vector<uint8_t> bytes;
    VMJB_IMAGE image{};
    VMJB_POINT points[VMJB_MAX_POINTS];
    VMJB_FACEINPUT request{};
    explicit Picture(int32_t mode, bool face = true) : bytes(static_cast<size_t>(160) * 160 * 3) {
        for (int32_t y = 0; y < 160; ++y)
            for (int32_t x = 0; x < 160; ++x) {
                uint8_t* p = &bytes[(static_cast<size_t>(y) * 160 + x) * 3];
                const bool inFace = face && x >= 40 && x < 120 && y >= 30 && y < 130;
                const bool eye = inFace && y >= 52 && y < 62 && ((x >= 52 && x < 70) || (x >= 90 && x < 108));
                const bool bridge = inFace && y >= 45 && y < 85 && x >= 74 && x < 86;
                const int32_t noise = static_cast<int32_t>((x * 7 + y * 13) % 5);
                if (eye) {
                    p[0] = 30, p[1] = 30, p[2] = 40;
                } else if (inFace) {
                    p[0] = static_cast<uint8_t>(120 + noise), p[1] = 150, p[2] = static_cast<uint8_t>((bridge ? 230 : 200) + noise);
                } else {
                    p[0] = static_cast<uint8_t>(200 + noise), p[1] = 120, p[2] = 60;
                }
            }
        image = {160, 160, 0x201, 160 * 3, bytes.data()};
        memset(points, 0x5A, sizeof(points));
        request = {1, 2, 3, 4, 1, points, mode};
    }
    bool Untouched() const {
        for (const VMJB_POINT& p : points)
            if (p.x != 0x5A5A5A5A) return false;
        return request.left == 1 && request.top == 2 && request.right == 3 && request.bottom == 4;
    }
};

int32_t CountReports(int32_t done, int32_t, void* user) {
    static_cast<std::vector<int32_t>*>(user)->push_back(done);
    return 0;
}

TEST(FaceFeatureDetect, Checks) {
    ArenaPool pool(1 << 22);
    Tables tables;
    struct Case {
        const char* what;
        uint32_t format;
        int32_t pitch;
        int32_t mode;
    } cases[] = {{"packed 4:2:2 code of the request", 0x501, 480, 1},
                 {"rows shorter than the pixels", 0x201, 479, 1},
                 {"mode 9", 0x201, 480, 9},
                 {"mode 0", 0x201, 480, 0}};
    for (const Case& c : cases) {
        Picture p(c.mode);
        p.image.format = c.format;
        p.image.pitch = c.pitch;
        EXPECT_EQ(vmjb_FaceFeatureDetectWithTables(pool.manager(), &p.image, &p.request, nullptr, nullptr, &tables.t),
                  VMJB_ERR_INVALID)
            << c.what;
        EXPECT_TRUE(p.Untouched());
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FaceFeatureDetect, NoTableAndNoFaceAreReported) {
    ArenaPool pool(1 << 23);
    {
        Tables tables(false);
        Picture p(1);
        std::vector<int32_t> reports;
        EXPECT_EQ(vmjb_FaceFeatureDetectWithTables(pool.manager(), &p.image, &p.request, CountReports, &reports, &tables.t),
                  VMJB_ERR_NOMEM);
        EXPECT_TRUE(p.Untouched()) << "no default points";
        EXPECT_EQ(reports, (std::vector<int32_t>{100}));
    }
    {
        Tables tables;
        Picture p(8, false);
        EXPECT_EQ(vmjb_FaceFeatureDetectWithTables(pool.manager(), &p.image, &p.request, nullptr, nullptr, &tables.t),
                  VMJB_ERR_NO_FACE);
        EXPECT_TRUE(p.Untouched());
    }
    Picture p(1);
    const int32_t builtIn = VMJB_FaceFeatureDetect(pool.manager(), &p.image, &p.request, nullptr, nullptr);
    if (pexlin_model_find("vfFaceModel", nullptr) == nullptr) {
        EXPECT_EQ(builtIn, VMJB_ERR_NOMEM) << "no face table is built in";
    } else {
        EXPECT_GE(builtIn, 0) << "the built-in tables answer a status";
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FaceFeatureDetect, FindsAPlantedFace) {
    ArenaPool pool(1 << 24);
    Tables tables;
    for (int32_t mode : {1, 8}) {
        Picture p(mode);
        const int32_t r = vmjb_FaceFeatureDetectWithTables(pool.manager(), &p.image, &p.request, nullptr, nullptr, &tables.t);
        ASSERT_NE(r, VMJB_ERR_NO_FACE) << mode;
        EXPECT_EQ(r, VMJB_OK) << mode;
        const int32_t cx = (p.request.left + p.request.right) / 2;
        const int32_t cy = (p.request.top + p.request.bottom) / 2;
        EXPECT_GT(cx, 40);
        EXPECT_LT(cx, 120);
        EXPECT_GT(cy, 30);
        EXPECT_LT(cy, 130);
        EXPECT_NE(p.points[0].x, 0x5A5A5A5A);
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FaceFeatureDetect, TwoPlaneFrameWithItsOwnPitch) {
    ArenaPool pool(1 << 24);
    Tables tables;
    Picture bgr(8);
    // The same face as luma with a pitch wider than the row, and skin chroma after the luma plane.
    const int32_t pitch = 176;
    std::vector<uint8_t> nv12(static_cast<size_t>(pitch) * 160 * 3 / 2, 0);
    for (int32_t y = 0; y < 160; ++y)
        for (int32_t x = 0; x < 160; ++x) {
            const uint8_t* p = &bgr.bytes[(static_cast<size_t>(y) * 160 + x) * 3];
            nv12[static_cast<size_t>(y) * pitch + x] = static_cast<uint8_t>((218 * p[2] + 732 * p[1] + 74 * p[0] + 512) >> 10);
        }
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t k = 0; k < 80; ++k) {
            const bool skin = k >= 20 && k < 60 && y >= 15 && y < 65;
            uint8_t* c = &nv12[static_cast<size_t>(pitch) * 160 + static_cast<size_t>(y) * pitch + 2 * k];
            c[0] = skin ? 150 : 128;
            c[1] = skin ? 110 : 128;
        }
    bgr.image = {160, 160, 0x801, pitch, nv12.data()};
    const int32_t r = vmjb_FaceFeatureDetectWithTables(pool.manager(), &bgr.image, &bgr.request, nullptr, nullptr, &tables.t);
    ASSERT_NE(r, VMJB_ERR_NO_FACE);
    EXPECT_EQ(r, VMJB_OK);
    EXPECT_GT((bgr.request.left + bgr.request.right) / 2, 40);
    EXPECT_LT((bgr.request.left + bgr.request.right) / 2, 120);
    bgr.image.pitch = 159;  // shorter than a luma row
    EXPECT_EQ(vmjb_FaceFeatureDetectWithTables(pool.manager(), &bgr.image, &bgr.request, nullptr, nullptr, &tables.t),
              VMJB_ERR_INVALID);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
