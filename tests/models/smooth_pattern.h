// A grey test pattern of smooth blobs and edges: windows of it get past the first stages of trained
// face tables.
#ifndef PEXLIN_TESTS_SMOOTH_PATTERN_H
#define PEXLIN_TESTS_SMOOTH_PATTERN_H

#include <math.h>
#include <stdint.h>

inline uint8_t SmoothPattern(int32_t x, int32_t y) {
    const double v = 128 + 60 * sin(x * 0.21) * cos(y * 0.17) + 40 * sin((x + 2 * y) * 0.05);
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

#endif
