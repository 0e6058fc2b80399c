// Small fixtures of the makeup tests: an engine over a pool, images and outlines made in code.
#ifndef PEXLIN_TESTS_MAKEUP_SUPPORT_H
#define PEXLIN_TESTS_MAKEUP_SUPPORT_H

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "pexlin_models.h"
#include "vts.h"
#include "vts_engine.h"

namespace makeup_test {

// An engine on a pool of its own; the pool must be whole again once the engine is released.
struct Engine {
    pexlin_test::ArenaPool pool{8 << 20};
    VTS_CONTEXT e = nullptr;
    Engine() { EXPECT_EQ(VTS_InitialEngine(pool.manager(), &e), VTS_OK); }
    ~Engine() {
        VTS_UnInitialEngine(e);
        EXPECT_TRUE(pool.AllGivenBack());
    }
};

// An engine with the built-in makeup model.
struct ModelEngine {
    pexlin_test::ArenaPool pool{16 << 20};
    VTS_CONTEXT e = nullptr;
    ModelEngine() {
        EXPECT_EQ(VTS_InitialEngine(pool.manager(), &e), VTS_OK);
        size_t size = 0;
        const uint8_t* model = pexlin_model_find("makeup_model", &size);
        EXPECT_EQ(VTS_SetModelData(e, model, static_cast<int32_t>(size)), VTS_OK);
    }
    ~ModelEngine() {
        VTS_UnInitialEngine(e);
        EXPECT_TRUE(pool.AllGivenBack());
    }
};

// A 95-point outline with distinct, plausible positions (not a face, but every index different).
inline std::vector<VTS_POINT> Outline95() {
    std::vector<VTS_POINT> p(95);
    for (int32_t i = 0; i < 95; ++i) {
        p[i] = {100 + (i * 7) % 60, 100 + (i * 13) % 80};
    }
    return p;
}

// A synthetic face of kW x kH: skin, two eye whites and two dark irises with pupils.
const int32_t kW = 320, kH = 240;
const int32_t kEyeX[2] = {110, 210}, kEyeY = 100, kIrisR = 8;

// Y, U, V of the synthetic face at (x, y).
inline void FacePixel(int32_t x, int32_t y, bool withIris, int32_t* Y, int32_t* U, int32_t* V) {
    *Y = 160;
    *U = 110;
    *V = 150;
    for (int32_t e = 0; e < 2; ++e) {
        const double dx = (x - kEyeX[e]) / 22.0, dy = (y - kEyeY) / 10.0;
        if (dx * dx + dy * dy <= 1.0) {
            *Y = 225;
            *U = 128;
            *V = 128;
            const int32_t ix = x - kEyeX[e], iy = y - kEyeY;
            if (withIris && ix * ix + iy * iy <= kIrisR * kIrisR) {
                *Y = ix * ix + iy * iy <= 9 ? 20 : 60;
                *U = 135;
                *V = 120;
            }
        }
    }
}

// A frontal outline of the synthetic face, symmetric about x = 160: contour, eyes on the eye
// whites and the mouth; the other points sit at the face's centre.
inline std::vector<VTS_POINT> FrontalOutline() {
    std::vector<VTS_POINT> p(95, VTS_POINT{160, 150});
    for (int32_t i = 0; i <= 9; ++i) {
        p[i] = {70 + 10 * i, 120 + 9 * i};
        p[18 - i] = {320 - p[i].x, p[i].y};
    }
    for (int32_t e = 0; e < 2; ++e) {
        const int32_t b = e == 0 ? 39 : 51;
        p[b] = {kEyeX[e] - 22, kEyeY};
        p[b + 3] = {kEyeX[e], kEyeY - 10};
        p[b + 6] = {kEyeX[e] + 22, kEyeY};
        p[b + 9] = {kEyeX[e], kEyeY + 10};
    }
    p[75] = {135, 180};
    p[81] = {185, 180};
    p[78] = {160, 172};
    p[84] = {160, 192};
    p[89] = {160, 180};
    p[93] = {160, 182};
    return p;
}

// Grey image of w x h over its own bytes.
struct GreyImage {
    std::vector<uint8_t> bytes;
    __tag_VSVL_OFFSCREEN img;
    GreyImage(int32_t w, int32_t h, uint8_t fill = 0) : bytes(static_cast<size_t>(w) * h, fill) {
        memset(&img, 0, sizeof(img));
        img.format = VTS_IFMT_GREY1;
        img.width = w;
        img.height = h;
        img.plane[0] = bytes.data();
        img.pitch[0] = w;
    }
    uint8_t at(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * img.pitch[0] + x]; }
};

}  // namespace makeup_test

#endif
