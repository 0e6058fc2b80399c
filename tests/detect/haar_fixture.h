// Images a Haar-LUT cascade binds, made from one 8-bit image: the 32-bit integral with a one-element
// margin (zeros before the first row and column, the last row and column repeated after them), the
// 512-wide squared integral and the 512-wide 16-bit integral.
#ifndef PEXLIN_TESTS_HAAR_FIXTURE_H
#define PEXLIN_TESTS_HAAR_FIXTURE_H

#include <string.h>

#include <random>
#include <vector>

#include "fpvf_haar_cascade.h"
#include "fpvf_integral.h"
#include "haar_tables.h"

namespace haar_fixture {

using namespace pexlin_detect;

struct HaarImages {
    int32_t width, height;
    std::vector<uint8_t> pixels;
    VfImage image;
    std::vector<int32_t> intBuffer; // (width + 3) x (height + 3): the integral and its margin
    VfImage integral;
    std::vector<uint8_t> sqBytes, shortBytes;
    VfImage squared, shortIntegral;

    HaarImages(int32_t w, int32_t h) : width(w), height(h) {
        fpvf_vfInitImageHeader(&image, w, h, kVfDepth8U, 1, nullptr);
        pixels.assign(static_cast<size_t>(image.widthStep) * h, 0);
        image.data = pixels.data();
        const int32_t pitch = w + 3;
        intBuffer.assign(static_cast<size_t>(pitch) * (h + 3), 0);
        fpvf_vfInitImageHeader(&integral, w + 1, h + 1, kVfDepth32S, 1,
                               reinterpret_cast<uint8_t*>(intBuffer.data() + pitch + 1));
        integral.widthStep = pitch * 4;
        fpvf_vfInitImageHeader(&squared, 512, h + 3, kVfDepth32S, 1, nullptr);
        sqBytes.assign(static_cast<size_t>(squared.widthStep) * squared.height, 0);
        squared.data = sqBytes.data();
        fpvf_vfInitImageHeader(&shortIntegral, 512, h + 3, kVfDepth16S, 1, nullptr);
        shortBytes.assign(static_cast<size_t>(shortIntegral.widthStep) * shortIntegral.height, 0);
        shortIntegral.data = shortBytes.data();
    }
    uint8_t& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * image.widthStep + x]; }
    void FillRandom(uint32_t seed, int32_t lo = 0, int32_t hi = 255) {
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                At(x, y) = static_cast<uint8_t>(lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1)));
            }
        }
    }
    // Integrals of the image; the 32-bit one with its margin filled.
    void Prepare() {
        fpvf_vfIntegral_smallrect(&image, &integral, &squared);
        const int32_t pitch = width + 3;
        for (int32_t r = 0; r <= height; ++r) {
            int32_t* row = intBuffer.data() + static_cast<size_t>(r + 1) * pitch;
            row[width + 2] = row[width + 1];
        }
        memcpy(intBuffer.data() + static_cast<size_t>(height + 2) * pitch,
               intBuffer.data() + static_cast<size_t>(height + 1) * pitch, sizeof(int32_t) * pitch);
        fpvf_vfSparseIntegral_32shift(&image, &shortIntegral, nullptr, width, height, nullptr, nullptr);
    }
    // Squared integral 512 wide, for the 16-bit path (its rows must match the 16-bit integral's).
    void PrepareShort() {
        fpvf_vfSparseIntegral_32shift(&image, &shortIntegral, &squared, width, height, nullptr, nullptr);
    }
    int32_t SetUp(LUTHidCascade* c) { return fpvf_vfInitialCascadeMargin(c, &integral, &squared, &shortIntegral, 1); }
    haar_tables::Image Direct() const { return haar_tables::Image{pixels.data(), image.widthStep, width, height}; }
};

inline LUTHidCascade* Load(const std::vector<uint8_t>& bytes, const LUTHidCascade* base = nullptr,
                           int32_t scales = 5, MMemMgr mgr = nullptr) {
    return fpvf_LoadLUTHidCascade(mgr, base, bytes.data(), static_cast<uint32_t>(bytes.size()), scales);
}

} // namespace haar_fixture

#endif
