// Fixed conversion routines: scaled I420 into I420 (bilinear luma) and into two-plane NV12 (nearest),
// upright or rotated by 90 or 270 degrees.
#include <stdint.h>

#include "mpp_internal.h"

namespace {

enum Turn { kUpright, kTurn90, kTurn270 };

// Address of the destination sample at scan offsets (row, column) of a plane: upright, rows step by
// the pitch; turned, scan columns step by the pitch and scan rows by the bytes per step (backwards
// for 90 degrees, where the band starts at its right edge).
uint8_t* SampleAt(uint8_t* start, int32_t pitch, int32_t bytes, int32_t row, int32_t column, Turn turn) {
    intptr_t offset;
    if (turn == kUpright) {
        offset = static_cast<intptr_t>(row) * pitch + static_cast<intptr_t>(column) * bytes;
    } else {
        const intptr_t along = static_cast<intptr_t>(row) * bytes;
        offset = static_cast<intptr_t>(column) * pitch + (turn == kTurn90 ? -along : along);
    }
    return start + offset;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Bilinear position of a destination column (row): integer part and fraction, held at the source
// rectangle's first and last column (row) without interpolation there.
struct Tap {
    int32_t at;
    int32_t frac;
};

Tap BilinearTap(int32_t srcOrigin, uint32_t step, int32_t d, int32_t dstOrigin, int32_t first, int32_t end) {
    const int64_t s = step;
    const int64_t p = (int64_t{srcOrigin} << 16) + s * (d - dstOrigin) + (s - s / 2) - 32768;
    if (p < (int64_t{first} << 16)) {
        return {first, 0};
    }
    const int64_t i = p >> 16;
    if (i >= end - 1) {
        return {end - 1, 0};
    }
    return {static_cast<int32_t>(i), static_cast<int32_t>(p & 0xffff)};
}

// Nearest luma column (row), kept inside the source rectangle.
int32_t NearestTap(int32_t srcOrigin, uint32_t step, int32_t d, int32_t dstOrigin, int32_t first, int32_t end) {
    const int64_t p = (int64_t{srcOrigin} << 16) + int64_t{step} * (d - dstOrigin);
    return Clamp(static_cast<int32_t>(p >> 16), first, end - 1);
}

// Chroma sample j of the band: half the luma position one step before the band's first column
// (row), advanced by one step per chroma sample; kept inside the rectangle's chroma.
int32_t ChromaTap(int32_t srcOrigin, uint32_t step, int32_t bandFirst, int32_t dstOrigin, int32_t j, int32_t first,
                  int32_t end) {
    const int64_t base = ((int64_t{srcOrigin} << 16) + int64_t{step} * (bandFirst - dstOrigin - 1)) >> 1;
    const int64_t p = base + int64_t{step} * (j + 1);
    return Clamp(static_cast<int32_t>(p >> 16), first / 2, (end - 1) / 2);
}

int32_t BilinearLuma(const uint8_t* plane, int32_t pitch, Tap x, Tap ya, int32_t yb) {
    auto row = [&](int32_t r) {
        const uint8_t* s = plane + static_cast<intptr_t>(r) * pitch;
        const int32_t a = s[x.at];
        const int32_t b = x.frac != 0 ? s[x.at + 1] : a;
        return (a << 16) + x.frac * (b - a);
    };
    const int32_t top = row(ya.at);
    const int32_t bottom = ya.frac != 0 ? row(yb) : top;
    return (top + ya.frac * ((bottom >> 16) - (top >> 16))) >> 16;
}

// The whole scan rectangle, pixel by pixel: luma for every pixel, chroma for the first pixel of each
// 2 x 2 group; into I420 (chroma 1 byte per step) or NV12 (U and V 2 bytes per step).
void I420Scaled(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch, uint8_t* const* dstStart,
                uint8_t* const* srcPlane, const MPPPipeline* pipe, bool bilinear, bool nv12, Turn turn) {
    if (scan == nullptr || pipe == nullptr || scan->top >= scan->bottom || scan->left >= scan->right) {
        return;
    }
    const __tag_rect& r = pipe->srcRect;
    const int32_t sx0 = pipe->srcOriginX, sy0 = pipe->srcOriginY;
    const int32_t dx0 = pipe->scanDstOriginX, dy0 = pipe->scanDstOriginY;
    const int32_t left = scan->left, top = scan->top;
    const int32_t chromaBytes = nv12 ? 2 : 1;
    for (int32_t y = top; y < scan->bottom; ++y) {
        Tap ya = {0, 0};
        int32_t yb = 0;
        if (bilinear) {
            ya = BilinearTap(sy0, pipe->yStep, y, dy0, r.top, r.bottom);
            yb = ya.at + 1 < r.bottom ? ya.at + 1 : ya.at;
        } else {
            ya.at = NearestTap(sy0, pipe->yStep, y, dy0, r.top, r.bottom);
        }
        const bool chromaRow = ((y - top) & 1) == 0;
        const int32_t cy = ChromaTap(sy0, pipe->yStep, top, dy0, (y - top) / 2, r.top, r.bottom);
        for (int32_t x = left; x < scan->right; ++x) {
            int32_t luma;
            if (bilinear) {
                const Tap tx = BilinearTap(sx0, pipe->xStep, x, dx0, r.left, r.right);
                luma = BilinearLuma(srcPlane[0], srcPitch[0], tx, ya, yb);
            } else {
                const int32_t sx = NearestTap(sx0, pipe->xStep, x, dx0, r.left, r.right);
                luma = srcPlane[0][static_cast<intptr_t>(ya.at) * srcPitch[0] + sx];
            }
            *SampleAt(dstStart[0], dstPitch[0], 1, y - top, x - left, turn) = static_cast<uint8_t>(luma);
            if (!chromaRow || ((x - left) & 1) != 0) {
                continue;
            }
            const int32_t cx = ChromaTap(sx0, pipe->xStep, left, dx0, (x - left) / 2, r.left, r.right);
            for (int32_t p = 1; p <= 2; ++p) {
                const uint8_t v = srcPlane[p][static_cast<intptr_t>(cy) * srcPitch[p] + cx];
                *SampleAt(dstStart[p], dstPitch[p], chromaBytes, (y - top) / 2, (x - left) / 2, turn) = v;
            }
        }
    }
}

} // namespace

extern "C" {

PEXLIN_EXPORT void MC_I420_Bilinear(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                    uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420Scaled(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, true, false, kUpright);
}

PEXLIN_EXPORT void MC_I420_Bilinear_90(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                       uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420Scaled(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, true, false, kTurn90);
}

PEXLIN_EXPORT void MC_I420_Bilinear_270(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                        uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420Scaled(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, true, false, kTurn270);
}

PEXLIN_EXPORT void MC_I420_NV12_Resample(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                         uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420Scaled(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, false, true, kUpright);
}

PEXLIN_EXPORT void MC_I420_NV12_Resample_90(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                            uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420Scaled(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, false, true, kTurn90);
}

PEXLIN_EXPORT void MC_I420_NV12_Resample_270(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                             uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420Scaled(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, false, true, kTurn270);
}

PEXLIN_EXPORT void MC_I420_NV12_NoResample_90(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                              uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    MC_I420_NV12_Resample_90(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe);
}

} // extern "C"
