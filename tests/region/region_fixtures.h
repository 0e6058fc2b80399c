// Small fixtures for the region-extraction tests: plane images, masks and synthetic frames.
#ifndef PEXLIN_TESTS_REGION_FIXTURES_H
#define PEXLIN_TESTS_REGION_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vdk_internal.h"

namespace region_test {

// Owns a plane image on the heap.
struct Raw {
    VDK_RAWIMG* img = nullptr;
    Raw(int32_t w, int32_t h, int32_t depth = 8, int32_t channels = 1)
        : img(vfvideomskd_CreateImg(nullptr, w, h, depth, channels)) {}
    ~Raw() { vfvideomskd_ReleaseImg(nullptr, &img); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    uint8_t& at(int32_t x, int32_t y, int32_t c = 0) const { return img->rows[y][x * img->channels + c]; }
    int32_t& at32(int32_t x, int32_t y, int32_t c = 0) const {
        return reinterpret_cast<int32_t*>(img->rows[y])[x * img->channels + c];
    }
    VDK_RAWIMG* operator->() const { return img; }
    operator VDK_RAWIMG*() const { return img; }
};

// Builds an 8-bit one-channel image from rows of '#' (255) and '.' (0).
inline void Draw(const Raw& r, const std::vector<const char*>& rows) {
    for (size_t y = 0; y < rows.size(); ++y) {
        for (int32_t x = 0; rows[y][x] != '\0'; ++x) {
            r.at(x, static_cast<int32_t>(y)) = rows[y][x] == '#' ? 255 : 0;
        }
    }
}

// A mask owned by the test.
struct Mask {
    VDK_MASK m{};
    Mask(int32_t w, int32_t h) { vfvideomskd_MskCreate(nullptr, &m, w, h); }
    ~Mask() { vfvideomskd_MskRelease(nullptr, &m); }
    Mask(const Mask&) = delete;
    Mask& operator=(const Mask&) = delete;
    uint8_t& at(int32_t x, int32_t y) { return m.data[y * m.pitch + x]; }
};

}  // namespace region_test

#endif
