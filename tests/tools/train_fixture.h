// Synthetic data shared by the trainers' tests: face-like windows, noise photographs, work folders.
#ifndef PEXLIN_TESTS_TRAIN_FIXTURE_H
#define PEXLIN_TESTS_TRAIN_FIXTURE_H

#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>

#include "grey_image.h"
#include "train_data.h"

namespace train_fixture {

// Bright 20 x 20 windows with two dark eyes and a dark mouth, moved by a pixel; noise for the rest.
inline train::SampleSet Faces(uint32_t seed, int32_t count) {
    std::mt19937 rng(seed);
    train::SampleSet set;
    for (int32_t n = 0; n < count; ++n) {
        uint8_t w[400];
        const int32_t dx = static_cast<int32_t>(rng() % 3) - 1, dy = static_cast<int32_t>(rng() % 3) - 1;
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 20; ++x) {
                const int32_t u = x - dx, v = y - dy;
                const bool eye = v >= 6 && v < 9 && ((u >= 4 && u < 8) || (u >= 12 && u < 16));
                const bool mouth = v >= 14 && v < 16 && u >= 7 && u < 13;
                w[y * 20 + x] = static_cast<uint8_t>((eye || mouth ? 50 : 170) + static_cast<int32_t>(rng() % 30));
            }
        }
        set.Add(w, 20);
    }
    return set;
}

// A width x height image whose pixel (x, y) is pixel(x, y).
template <typename Pixel>
grey_image::Image MakeImage(int32_t width, int32_t height, Pixel pixel) {
    grey_image::Image img;
    img.width = width;
    img.height = height;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            img.pixels.push_back(static_cast<uint8_t>(pixel(x, y)));
        }
    }
    return img;
}

// A fresh folder under /tmp whose name starts with prefix; empty when it cannot be made.
inline std::string TempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    const char* d = mkdtemp(&tmpl[0]);
    return d != nullptr ? d : "";
}

// count 64 x 48 face-free images n0.pgm, n1.pgm, ... of stripes and noise in dir; false when one
// cannot be written.
inline bool WriteNoiseImages(const std::string& dir, int32_t count) {
    std::mt19937 rng(5);
    for (int32_t i = 0; i < count; ++i) {
        grey_image::Image img;
        img.width = 64;
        img.height = 48;
        img.pixels.resize(64 * 48);
        for (int32_t y = 0; y < 48; ++y) {
            for (int32_t x = 0; x < 64; ++x) {
                img.pixels[static_cast<size_t>(y) * 64 + x] =
                    static_cast<uint8_t>(((x * (i + 1)) / 5 + y * 3) % 200 + rng() % 50);
            }
        }
        if (!grey_image::SavePgm(dir + "/n" + std::to_string(i) + ".pgm", img)) {
            return false;
        }
    }
    return true;
}

} // namespace train_fixture

#endif
