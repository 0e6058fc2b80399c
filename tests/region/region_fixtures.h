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
    // The null context is the one the destructor passes too; creating and releasing have to agree
    // on it.
    Raw(int32_t w, int32_t h, int32_t depth = 8, int32_t channels = 1)
        : img(vfvideomskd_CreateImg(nullptr, w, h, depth, channels)) {}
    ~Raw() { vfvideomskd_ReleaseImg(nullptr, &img); }
    // A copy would hold the same pointer, and both destructors would release the one image.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    // Channels are interleaved, so in a three-channel image channel 1 of pixel (2, 0) is byte 7 of
    // its row. There is no range check, and the method is const although it hands out a writable
    // reference.
    uint8_t& at(int32_t x, int32_t y, int32_t c = 0) const { return img->rows[y][x * img->channels + c]; }
    // The index counts 32-bit items, not bytes. Use it on images of depth 32 alone: on an 8-bit
    // image it would run past the row.
    int32_t& at32(int32_t x, int32_t y, int32_t c = 0) const {
        return reinterpret_cast<int32_t*>(img->rows[y])[x * img->channels + c];
    }
    VDK_RAWIMG* operator->() const { return img; }
    // Lets a Raw be passed straight to the functions under test. Ownership stays here, so a callee
    // must not release the image.
    operator VDK_RAWIMG*() const { return img; }
};

// Builds an 8-bit one-channel image from rows of '#' (255) and '.' (0).
inline void Draw(const Raw& r, const std::vector<const char*>& rows) {
    for (size_t y = 0; y < rows.size(); ++y) {
        // The string's end sets the row length, not the image width. Strings longer than the image
        // write outside it; shorter ones leave the remaining pixels as they were.
        for (int32_t x = 0; rows[y][x] != '\0'; ++x) {
            r.at(x, static_cast<int32_t>(y)) = rows[y][x] == '#' ? 255 : 0;
        }
    }
}

// A mask owned by the test.
struct Mask {
    // Left open because the library calls take its address. The wrapper still releases it, so a
    // test must not do so as well.
    VDK_MASK m{};
    Mask(int32_t w, int32_t h) { vfvideomskd_MskCreate(nullptr, &m, w, h); }
    ~Mask() { vfvideomskd_MskRelease(nullptr, &m); }
    Mask(const Mask&) = delete;
    Mask& operator=(const Mask&) = delete;
    // Rows are pitch bytes apart, which may be more than the width.
    uint8_t& at(int32_t x, int32_t y) { return m.data[y * m.pitch + x]; }
};

}  // namespace region_test

#endif

#ifndef PEXLIN_TESTS_REGION_FRAME_H
#define PEXLIN_TESTS_REGION_FRAME_H
namespace region_test {

// Small repeatable sensor noise, -a .. a.
inline int32_t Noise(int32_t x, int32_t y, int32_t c, int32_t a = 3) {
    // The value depends on nothing but position and channel, so a background pixel is the same in
    // each frame and no state is kept between calls. Unsigned arithmetic makes the overflow of the
    // products well defined.
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ static_cast<uint32_t>(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // For a = 3 the remainder is 0 to 6 and the result -3 to 3. a must not be negative, or the
    // modulus breaks down.
    return static_cast<int32_t>(h % static_cast<uint32_t>(2 * a + 1)) - a;
}

// Skin tone and a textured background in B, G, R, both with noise.
inline void SkinBgr(uint8_t* p, int32_t x = 0, int32_t y = 0) {
    // The base values leave room for noise of 8 either way, from 112 up to 213, so no byte wraps.
    p[0] = static_cast<uint8_t>(120 + Noise(x, y, 0, 8));
    p[1] = static_cast<uint8_t>(150 + Noise(x, y, 1, 8));
    p[2] = static_cast<uint8_t>(205 + Noise(x, y, 2, 8));
}
inline void BackgroundBgr(int32_t x, int32_t y, uint8_t* p) {
    // Squares of 4 x 4 pixels alternate. Red reaches at most 83 in the background but is at least
    // 197 in the skin tone, so the two stay well apart.
    const bool check = ((x / 4) + (y / 4)) & 1;
    p[0] = static_cast<uint8_t>((check ? 200 : 60) + Noise(x, y, 0));
    p[1] = static_cast<uint8_t>((check ? 90 : 170) + Noise(x, y, 1));
    p[2] = static_cast<uint8_t>((check ? 40 : 80) + Noise(x, y, 2));
}
inline bool InEllipse(int32_t x, int32_t y, int32_t cx, int32_t cy, int32_t ax, int32_t ay) {
    // This is the ellipse equation multiplied out to avoid division, in 64 bits so that the
    // products fit. Points on the outline count as inside: with radii 40 and 52 and dx = 40, dy =
    // 0, both sides are 4326400.
    const int64_t dx = x - cx, dy = y - cy;
    return dx * dx * ay * ay + dy * dy * ax * ax <= static_cast<int64_t>(ax) * ax * ay * ay;
}

// A BGR888 image with a skin-coloured ellipse on a checkered background; released by the caller.
inline VDK_IMAGE EllipseFrame(int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t ax, int32_t ay) {
    VDK_IMAGE im{};
    vfvideomskd_ImgCreate(nullptr, &im, VDK_FMT_BGR888, w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = im.plane[0] + y * im.pitch[0] + 3 * x;
            if (InEllipse(x, y, cx, cy, ax, ay)) SkinBgr(p, x, y);
            else BackgroundBgr(x, y, p);
        }
    return im;
}

// The same frame in another layout (32, 33, 48 or 49).
inline VDK_IMAGE Convert(const VDK_IMAGE& bgr, int32_t format) {
    VDK_IMAGE out{};
    // The two-plane layouts take a detour through packed YUV, three bytes per pixel, and are then
    // split into planes by hand.
    if (format == VDK_FMT_NV21 || format == VDK_FMT_NV12) {
        VDK_IMAGE yuv{};
        vfvideomskd_ImgCreate(nullptr, &yuv, VDK_FMT_YUV, bgr.width, bgr.height);
        vfvideomskd_ImgTrans(&bgr, &yuv);
        vfvideomskd_ImgCreate(nullptr, &out, format, bgr.width, bgr.height);
        for (int32_t y = 0; y < bgr.height; ++y)
            for (int32_t x = 0; x < bgr.width; ++x) {
                const uint8_t* p = yuv.plane[0] + y * yuv.pitch[0] + 3 * x;
                out.plane[0][y * out.pitch[0] + x] = p[0];
                // One chroma pair serves 2 x 2 pixels and is taken from the top left one, not
                // averaged. The tests against half the size drop the last column or row of odd
                // images, which has no pair. As x is even, it is also the pair's byte offset.
                if ((x & 1) == 0 && (y & 1) == 0 && y / 2 < bgr.height / 2 && x / 2 < bgr.width / 2) {
                    uint8_t* c = out.plane[1] + (y / 2) * out.pitch[1] + x;
                    // NV21 stores V before U and NV12 the reverse.
                    c[format == VDK_FMT_NV21 ? 1 : 0] = p[1];
                    c[format == VDK_FMT_NV21 ? 0 : 1] = p[2];
                }
            }
        // The intermediate image ends here; the returned one belongs to the caller.
        vfvideomskd_ImgRelease(nullptr, &yuv);
        return out;
    }
    vfvideomskd_ImgCreate(nullptr, &out, format, bgr.width, bgr.height);
    vfvideomskd_ImgTrans(&bgr, &out);
    return out;
}

}  // namespace region_test
#endif
