// Small fixtures of the makeup tests: an engine over a pool, images and outlines made in code.
#ifndef PEXLIN_TESTS_MAKEUP_SUPPORT_H
#define PEXLIN_TESTS_MAKEUP_SUPPORT_H

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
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

// A 95-point outline with distinct, plausible positions (not a face, but every index different).
inline std::vector<VTS_POINT> Outline95() {
    std::vector<VTS_POINT> p(95);
    for (int32_t i = 0; i < 95; ++i) {
        p[i] = {100 + (i * 7) % 60, 100 + (i * 13) % 80};
    }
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
