// Luma addressing and the truncating bilinear sample shared by the eye and slim warps.
#ifndef PEXLIN_WDL_SAMPLE_H
#define PEXLIN_WDL_SAMPLE_H

#include "wdl_internal.h"

namespace wdl {

enum class Layout { kYUYV, kYVYU, kPlanar, kSemiPlanar };

constexpr bool IsPacked(Layout L) { return L == Layout::kYUYV || L == Layout::kYVYU; }

// Byte of pixel x's luma in its row.
template <Layout L>
inline int32_t LumaByte(int32_t x) {
    if (L == Layout::kYUYV) return 2 * x;
    if (L == Layout::kYVYU) return (x & 1) == 0 ? 4 * (x >> 1) + 2 : 4 * (x >> 1);
    return x;
}

// Luma at (row, col) of a W x H plane, the position clamped to the area.
template <Layout L>
inline int32_t LumaAt(const uint8_t* plane, int32_t pitch, int32_t W, int32_t H, int32_t row, int32_t col) {
    row = Clamp(row, 0, H - 1);
    col = Clamp(col, 0, W - 1);
    return plane[static_cast<int64_t>(row) * pitch + LumaByte<L>(col)];
}

// Bilinear luma between base (row, col), the next column and the blend row, truncating.
template <Layout L>
inline uint8_t BilinearLuma(const uint8_t* plane, int32_t pitch, int32_t W, int32_t H, int32_t row, int32_t blend,
                            int32_t col, int32_t wx, int32_t wy) {
    int32_t p00, p10, p01, p11;
    if (!IsPacked(L) && row >= 0 && row < H && blend >= 0 && blend < H && col >= 0 && col + 1 < W) {
        // Inside the plane: no clamping needed.
        const uint8_t* a = plane + static_cast<int64_t>(row) * pitch + col;
        const uint8_t* b = plane + static_cast<int64_t>(blend) * pitch + col;
        p00 = a[0];
        p10 = a[1];
        p01 = b[0];
        p11 = b[1];
    } else {
        p00 = LumaAt<L>(plane, pitch, W, H, row, col);
        p10 = LumaAt<L>(plane, pitch, W, H, row, col + 1);
        p01 = LumaAt<L>(plane, pitch, W, H, blend, col);
        p11 = LumaAt<L>(plane, pitch, W, H, blend, col + 1);
    }
    const int32_t top = p00 * 32768 + wx * (p10 - p00);
    const int32_t bottom = p01 * 32768 + wx * (p11 - p01);
    return static_cast<uint8_t>(Clamp((top + Mul15(bottom - top, wy)) >> 15, 0, 255));
}

}  // namespace wdl

#endif
