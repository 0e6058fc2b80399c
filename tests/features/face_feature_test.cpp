// Face-and-feature detection over a whole image: checks, the missing-table and no-face answers, and
// a planted face found with small hand-made tables.
#include <gtest/gtest.h>

#include <algorithm>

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

// Odd widths with rows exactly as long as their pixels: chroma is read only from whole pairs, every
// buffer exactly as long as its planes (0x602: the luma plane, then U and V of height rows pitch / 2
// bytes apart; 0x801: the luma plane, then (height + 1) / 2 interleaved chroma rows; packed 4:2:2:
// pitch twice the width). The face is found as in the BGR picture.
TEST(FaceFeatureDetect, OddWidthsReadOnlyTheirBuffers) {
    ArenaPool pool(1 << 24);
    Tables tables;
    const int32_t h = 160;
    Picture bgr(8);
    auto luma = [&](int32_t x, int32_t y) {
        x = std::min(x, 159);
        const uint8_t* p = &bgr.bytes[(static_cast<size_t>(y) * 160 + x) * 3];
        return static_cast<uint8_t>((218 * p[2] + 732 * p[1] + 74 * p[0] + 512) >> 10);
    };
    auto skin = [&](int32_t x, int32_t y) { return x >= 40 && x < 120 && y >= 30 && y < 130; };
    for (uint32_t format : {0x602u, 0x801u, 0x401u, 0x402u}) {
        // Narrower than high for the two planes of 0x602: its V plane then ends where the buffer does.
        const int32_t w = format == 0x602 ? 121 : 161;
        std::vector<uint8_t> bytes;
        int32_t pitch = w;
        if (format == 0x602) {
            const int32_t cs = pitch / 2;
            bytes.assign(static_cast<size_t>(pitch) * h + 2 * static_cast<size_t>(h) * cs, 0);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * pitch + x] = luma(x, y);
                for (int32_t k = 0; k < cs; ++k) {
                    const bool s = skin(2 * k, y);
                    bytes[static_cast<size_t>(pitch) * h + static_cast<size_t>(y) * cs + k] = s ? 110 : 128;                // U
                    bytes[static_cast<size_t>(pitch) * h + static_cast<size_t>(h + y) * cs + k] = s ? 150 : 128;            // V
                }
            }
        } else if (format == 0x801) {
            bytes.assign(static_cast<size_t>(pitch) * h + static_cast<size_t>((h + 1) / 2) * pitch, 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * pitch + x] = luma(x, y);
            for (int32_t y = 0; y < (h + 1) / 2; ++y)
                for (int32_t k = 0; 2 * k + 1 < pitch; ++k) {
                    uint8_t* c = &bytes[static_cast<size_t>(pitch) * h + static_cast<size_t>(y) * pitch + 2 * k];
                    c[0] = skin(2 * k, 2 * y) ? 150 : 128;
                    c[1] = skin(2 * k, 2 * y) ? 110 : 128;
                }
        } else {
            pitch = 2 * w;
            bytes.assign(static_cast<size_t>(pitch) * h, 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t* p = &bytes[static_cast<size_t>(y) * pitch + 2 * x];
                    const bool s = skin(x, y);
                    // 0x401: luma at byte 2x, a = byte 4k + 3, b = byte 4k + 1; 0x402: the luma of the
                    // pair's other pixel at byte 2x, a = byte 4k + 1, b = byte 4k + 3.
                    if (format == 0x401) {
                        p[0] = luma(x, y);
                        p[1] = (x & 1) == 0 ? (s ? 110 : 128) : (s ? 150 : 128);
                    } else {
                        p[0] = luma(std::min(x ^ 1, w - 1), y);
                        p[1] = (x & 1) == 0 ? (s ? 150 : 128) : (s ? 110 : 128);
                    }
                }
        }
        Picture p(8);
        p.image = {w, h, format, pitch, bytes.data()};
        const int32_t r = vmjb_FaceFeatureDetectWithTables(pool.manager(), &p.image, &p.request, nullptr, nullptr, &tables.t);
        ASSERT_EQ(r, VMJB_OK) << std::hex << format;
        EXPECT_GT((p.request.left + p.request.right) / 2, 40) << std::hex << format;
        EXPECT_LT((p.request.left + p.request.right) / 2, 120) << std::hex << format;
        EXPECT_GT((p.request.top + p.request.bottom) / 2, 30) << std::hex << format;
        EXPECT_LT((p.request.top + p.request.bottom) / 2, 130) << std::hex << format;
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

// Modes 7 and 8 hand back the points of modes 5 and 6 unchanged (brows above the fine stage's region
// included) and add the cheek and chin points.
TEST(FaceFeatureDetect, FineModesKeepTheCoarsePoints) {
    ArenaPool pool(1 << 24);
    Tables tables;
    Picture five(5), seven(7);
    ASSERT_EQ(vmjb_FaceFeatureDetectWithTables(pool.manager(), &five.image, &five.request, nullptr, nullptr, &tables.t), VMJB_OK);
    ASSERT_EQ(vmjb_FaceFeatureDetectWithTables(pool.manager(), &seven.image, &seven.request, nullptr, nullptr, &tables.t), VMJB_OK);
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(five.points[i].x, seven.points[i].x) << i;
        EXPECT_EQ(five.points[i].y, seven.points[i].y) << i;
    }
    EXPECT_NE(seven.points[14].x, 0x5A5A5A5A);
    EXPECT_TRUE(pool.AllGivenBack());
}

// DetectFaceAndFeature: the pipeline on a raw 24- or 16-bit buffer with the caller's tables, which
// are read no further than their size words: the same face and points as the image-record call.
TEST(DetectFaceAndFeature, RawBuffersAndTheCallersTables) {
    ArenaPool pool(1 << 24);
    Tables tables;
    const VmjbRequestTables builtin = vmjb_BuiltinTables();
    ASSERT_NE(builtin.eye, nullptr);
    VmjbRequestTables withEye = tables.t;
    withEye.eye = builtin.eye;
    withEye.eyeBytes = builtin.eyeBytes;
    const VMJB_MODELS models = {tables.face.data(), nullptr, tables.nose.data(), tables.mouth.data()};

    // 24 bits: the BGR picture (rows of 480 bytes, already a multiple of 4).
    Picture want(1);
    ASSERT_EQ(vmjb_FaceFeatureDetectWithTables(pool.manager(), &want.image, &want.request, nullptr, nullptr, &withEye), VMJB_OK);
    Picture got(1);
    int32_t out[8];
    memset(out, 0x5A, sizeof(out));
    ASSERT_EQ(DetectFaceAndFeature(pool.manager(), &models, got.bytes.data(), 160, 160, 24, &got.request, out), VMJB_OK);
    EXPECT_EQ(got.request.left, want.request.left);
    EXPECT_EQ(got.request.top, want.request.top);
    EXPECT_EQ(got.request.right, want.request.right);
    EXPECT_EQ(got.request.bottom, want.request.bottom);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[2 * i], want.points[i].x) << i;
        EXPECT_EQ(out[2 * i + 1], want.points[i].y) << i;
    }

    // 16 bits: the picture as 565 words, 159 wide so that rows are padded to 320 bytes.
    std::vector<uint8_t> rgb565(static_cast<size_t>(320) * 160, 0xEE);
    for (int32_t y = 0; y < 160; ++y)
        for (int32_t x = 0; x < 159; ++x) {
            const uint8_t* p = &want.bytes[(static_cast<size_t>(y) * 160 + x) * 3];
            const uint16_t v = static_cast<uint16_t>(((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3));
            rgb565[static_cast<size_t>(y) * 320 + 2 * x] = static_cast<uint8_t>(v & 0xFF);
            rgb565[static_cast<size_t>(y) * 320 + 2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
    Picture want16(1);
    want16.image = {159, 160, 0x101, 320, rgb565.data()};
    ASSERT_EQ(vmjb_FaceFeatureDetectWithTables(pool.manager(), &want16.image, &want16.request, nullptr, nullptr, &withEye), VMJB_OK);
    Picture got16(1);
    ASSERT_EQ(DetectFaceAndFeature(pool.manager(), &models, rgb565.data(), 159, 160, 16, &got16.request, out), VMJB_OK);
    EXPECT_EQ(got16.request.left, want16.request.left);
    EXPECT_EQ(got16.request.right, want16.request.right);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[2 * i], want16.points[i].x) << i;
        EXPECT_EQ(out[2 * i + 1], want16.points[i].y) << i;
    }

    // A face table whose size word stops short of its content does not load; a face-free picture
    // finds no face; neither writes the points or the box.
    std::vector<uint8_t> shortFace = tables.face;
    const uint32_t small = 100;
    memcpy(shortFace.data(), &small, 4);
    const VMJB_MODELS shortModels = {shortFace.data(), nullptr, tables.nose.data(), tables.mouth.data()};
    Picture again(1);
    memset(out, 0x5A, sizeof(out));
    EXPECT_EQ(DetectFaceAndFeature(pool.manager(), &shortModels, again.bytes.data(), 160, 160, 24, &again.request, out),
              VMJB_ERR_NOMEM);
    Picture empty(1, false);
    EXPECT_EQ(DetectFaceAndFeature(pool.manager(), &models, empty.bytes.data(), 160, 160, 24, &empty.request, out),
              VMJB_ERR_NO_FACE);
    EXPECT_TRUE(again.Untouched());
    EXPECT_TRUE(empty.Untouched());
    EXPECT_EQ(out[0], 0x5A5A5A5A);

    // Checks.
    struct Case {
        const VMJB_MODELS* models;
        const uint8_t* data;
        int32_t w, h, bits;
        bool request, out;
    } cases[] = {
        {nullptr, got.bytes.data(), 160, 160, 24, true, true}, {&models, nullptr, 160, 160, 24, true, true},
        {&models, got.bytes.data(), 160, 160, 24, false, true}, {&models, got.bytes.data(), 160, 160, 24, true, false},
        {&models, got.bytes.data(), 0, 160, 24, true, true},    {&models, got.bytes.data(), 160, -1, 24, true, true},
        {&models, got.bytes.data(), 160, 160, 8, true, true},   {&models, got.bytes.data(), 160, 160, 32, true, true},
    };
    for (const Case& c : cases) {
        Picture p(1);
        EXPECT_EQ(DetectFaceAndFeature(pool.manager(), c.models, c.data, c.w, c.h, c.bits, c.request ? &p.request : nullptr,
                                       c.out ? out : nullptr),
                  VMJB_ERR_INVALID);
        EXPECT_TRUE(p.Untouched());
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
