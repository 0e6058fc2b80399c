// Line-response map of an integral image: vertical lines (every third column, second row) or horizontal
// lines (every second column, third row), clamped to 8 bits and integrated.
#include <string.h>

#include "fd_engine.h"
#include "fpvf_integral.h"
#include "fpvf_words.h"

namespace pexlin_detect {

namespace {

// Measures how much darker a thin line is than its surroundings, using box sums from a 32-bit
// integral image. fpvf_GetHaarEdgeSumMap picks the output pair by mode, clears the edge image,
// fills it through IntegralView and Clamp, and integrates it last, when its bytes are final.
struct IntegralView {
    const VfImage* im;
    // Element (r, c); rows above the image read as row 0 (all zeros in an integral).
    int64_t At(int32_t r, int32_t c) const {
        r = r < 0 ? 0 : r;
        return LoadS32(im->data + static_cast<ptrdiff_t>(r) * im->widthStep + 4 * static_cast<ptrdiff_t>(c));
    }
    // Sum over rows r0 to r1 - 1 and columns c0 to c1 - 1.
    int64_t Box(int32_t r0, int32_t c0, int32_t r1, int32_t c1) const {
        return At(r1, c1) - At(r1, c0) - At(r0, c1) + At(r0, c0);
    }
};

uint8_t Clamp(int64_t e) {
    // Scales before clamping, so 160 gives 10, and negative responses become 0.
    e >>= 4;
    return static_cast<uint8_t>(e < 0 ? 0 : (e > 255 ? 255 : e));
}

} // namespace

int32_t fpvf_GetHaarEdgeSumMap(FDEdgeMap* map, int32_t mode) {
    if (map == nullptr || map->source == nullptr || map->source->data == nullptr ||
        map->source->depth != kVfDepth32S || map->source->width < 2 || map->source->height < 2) {
        return 2;
    }
    VfImage* edge = mode >= 2 ? map->edgeHigh : map->edgeLow;
    VfImage* integral = mode >= 2 ? map->integralHigh : map->integralLow;
    if (edge == nullptr || edge->data == nullptr || edge->depth != kVfDepth8U || integral == nullptr) {
        return 2;
    }
    const IntegralView I{map->source};
    const int32_t w = map->source->width - 1;
    const int32_t h = map->source->height - 1;
    // The loops below stop short of the borders, and the integral at the end would add up stale
    // bytes there.
    for (int32_t r = 0; r < edge->height; ++r) {
        memset(edge->data + static_cast<ptrdiff_t>(r) * edge->widthStep, 0, static_cast<size_t>(edge->widthStep));
    }
    if (mode >= 2) {
        for (int32_t j = 0; h - 3 - 2 * j > 2 && j < edge->height; ++j) {
            // Row -2 for j = 0 reads as row 0, which halves the first box's height.
            const int32_t a = 2 * j - 2;
            const int32_t b = 2 * j + 2;
            uint8_t* out = edge->data + static_cast<ptrdiff_t>(j) * edge->widthStep;
            for (int32_t i = 0; w - 4 - 3 * i > 3 && i < edge->width; ++i) {
                const int32_t u = 3 * i + 3;
                // Flat areas cancel: 24 pixels against 3 * 8. A centre darker by 10 gives 240 - 80
                // = 160.
                out[i] = Clamp(I.Box(a, u - 3, b, u + 3) - 3 * I.Box(a, u - 1, b, u + 1));
            }
        }
    } else {
        for (int32_t j = 0; h - 4 - 3 * j > 3 && j < edge->height; ++j) {
            uint8_t* out = edge->data + static_cast<ptrdiff_t>(j) * edge->widthStep;
            for (int32_t u = 0; u <= (w - 6) >> 1 && u < edge->width; ++u) {
                out[u] = Clamp(I.Box(3 * j, 2 * u, 3 * j + 6, 2 * u + 4) - 3 * I.Box(3 * j + 2, 2 * u, 3 * j + 4, 2 * u + 4));
            }
        }
    }
    // Needs the finished edge image.
    fpvf_vfIntegral(edge, integral, nullptr);
    return 0;
}

} // namespace pexlin_detect
