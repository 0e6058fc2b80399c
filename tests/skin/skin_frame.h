// Synthetic planar 4:2:0 frames for the skin-mask and softening tests: a skin-coloured face ellipse
// on a blue background, optionally with noise.
#ifndef PEXLIN_TESTS_SKIN_FRAME_H
#define PEXLIN_TESTS_SKIN_FRAME_H

#include <stdint.h>

#include <random>
#include <vector>

#include "pexlin_types.h"
#include "vql.h"

namespace skin_test {

struct Frame {
    int32_t width, height;
    std::vector<uint8_t> pixels;

    Frame(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3 / 2) {}

    uint8_t* Y() { return pixels.data(); }
    uint8_t* U() { return pixels.data() + static_cast<size_t>(width) * height; }
    uint8_t* V() { return U() + static_cast<size_t>(width / 2) * (height / 2); }

    VQL_IMAGE Image() {
        VQL_IMAGE img = {};
        img.width = width;
        img.height = height;
        img.format = VQL_FMT_I420;
        img.pitch[0] = width;
        img.pitch[1] = img.pitch[2] = width / 2;
        img.plane[0] = Y();
        img.plane[1] = U();
        img.plane[2] = V();
        return img;
    }

    // Background (Y 60, U 170, V 100) with skin-coloured ellipses (Y 150, U 110, V 150) in the
    // given rectangles; noise of the given amplitude on the luma, constant over grain x grain cells.
    void Paint(const std::vector<__tag_rect>& faces, int32_t noise, uint32_t seed, int32_t grain = 1) {
        std::mt19937 rng(seed);
        std::vector<int32_t> cells(static_cast<size_t>((width + grain - 1) / grain) * ((height + grain - 1) / grain));
        for (auto& c : cells) c = noise > 0 ? static_cast<int32_t>(rng() % (2 * noise + 1)) - noise : 0;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                bool skin = false;
                for (const __tag_rect& r : faces) {
                    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
                    const double rx = (r.right - r.left) / 2.0, ry = (r.bottom - r.top) / 2.0;
                    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
                    skin = skin || dx * dx + dy * dy <= 1.0;
                }
                int32_t v = skin ? 150 : 60;
                v += cells[static_cast<size_t>(y / grain) * ((width + grain - 1) / grain) + x / grain];
                Y()[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
                if ((x & 1) == 0 && (y & 1) == 0) {
                    const size_t c = static_cast<size_t>(y / 2) * (width / 2) + x / 2;
                    U()[c] = skin ? 110 : 170;
                    V()[c] = skin ? 150 : 100;
                }
            }
        }
    }
};

// Four points (outer eye corners, mouth corners) of a face rectangle.
inline std::vector<int32_t> FourPoints(const __tag_rect& r) {
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    return {r.left + w / 5, r.top + h * 2 / 5, r.right - w / 5, r.top + h * 2 / 5,
            r.left + w * 3 / 10, r.top + h * 3 / 4, r.right - w * 3 / 10, r.top + h * 3 / 4};
}

}  // namespace skin_test

#endif
