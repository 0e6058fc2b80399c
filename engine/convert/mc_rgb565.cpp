// Fixed conversion routines into RGB565: I420 and 24-bit RGB with an error-carrying dither, and
// packed YYUV without one.
#include <stdint.h>
#include <string.h>

#include "mpp_internal.h"

namespace {

// 160 entries for the 5-bit channels followed by 320 for the 6-bit channel.
constexpr int32_t kClampTableSize = 480;

// Bytes 0..159: the 5-bit channels (zero at 64); bytes 160..479: the 6-bit channel (zero at 288).
uint8_t* ClampTable() {
    // The caller owns the table and gives it back with MMemFree; null means the allocation failed.
    uint8_t* t = static_cast<uint8_t*>(MMemAlloc(nullptr, kClampTableSize));
    if (t == nullptr) {
        return nullptr;
    }
    // Entries 64 to 95 hold 0 to 31; the entries on either side absorb under- and overshoot, so
    // Pixel needs no comparison per channel.
    for (int32_t k = 0; k < 160; ++k) {
        const int32_t v = k - 64;
        t[k] = static_cast<uint8_t>(v < 0 ? 0 : v > 31 ? 31 : v);
    }
    // Entries 288 to 351 hold 0 to 63, with the same kind of margins around them.
    for (int32_t k = 160; k < kClampTableSize; ++k) {
        const int32_t v = k - 160 - 128;
        t[k] = static_cast<uint8_t>(v < 0 ? 0 : v > 63 ? 63 : v);
    }
    return t;
}

// The remainders that the next pixel takes over: 0 to 7 for red and blue, 0 to 3 for green. The
// starting values lie inside these ranges, so the first pixel is already biased upwards.
struct Carry {
    int32_t r = 3, g = 1, b = 3;
};

// One pixel in BT.601 studio range, dithered by the carries of its row parity.
uint16_t Pixel(const uint8_t* table, int32_t y, int32_t u, int32_t v, Carry* c) {
    // The constants contain the table offsets. For Y = 16, U = V = 128 the sums shifted by 20 are
    // 512, 1152 and 512, which become indices 64, 288 and 64, all entries of value 0. Y = 235
    // gives red 768, index 96, and the table holds it at 31.
    const int64_t ys = int64_t{1225680} * y;
    const int32_t rs = static_cast<int32_t>((ys + int64_t{1680768} * v + 302646720) >> 20) + c->r;
    const int32_t gs =
        static_cast<int32_t>((ys - int64_t{856160} * v - int64_t{412608} * u + 1351276400) >> 20) + c->g;
    const int32_t bs = static_cast<int32_t>((ys + int64_t{2124736} * u + 245818928) >> 20) + c->b;
    // With byte inputs red and blue stay within indices 29 to 132 and green within 245 to 397, so
    // no channel reads the other part of the table. A change to the coefficients or offsets has to
    // keep these ranges apart.
    auto at = [table](int32_t k) { return table[k < 0 ? 0 : k >= kClampTableSize ? kClampTableSize - 1 : k]; };
    const uint32_t r = at(rs >> 3), g = at(gs >> 2), b = at(bs >> 3);
    // The remainder is taken from the sum before the table clamps it: 515 gives index 64 and
    // carries 3.
    c->r = rs & 7;
    c->g = gs & 3;
    c->b = bs & 7;
    return static_cast<uint16_t>(b | g << 5 | r << 11);
}

// The first pixel goes into the low half, and the bytes are written low to high, so the result
// depends neither on the byte order of the machine nor on the alignment of the address.
void StoreWord(uint8_t* at, uint16_t first, uint16_t second) {
    const uint32_t w = static_cast<uint32_t>(first) | static_cast<uint32_t>(second) << 16;
    const uint8_t bytes[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                              static_cast<uint8_t>(w >> 24)};
    memcpy(at, bytes, 4);
}

// Source column (row) of a destination column (row) by nearest sample.
int32_t Nearest(int32_t origin, uint32_t step, int32_t d, int32_t dOrigin) {
    // 16.16 position in 64 bits, rounded down. Origin 10, step 0x18000 and a distance of 3 give
    // 14.5, so sample 14.
    const int64_t p = (int64_t{origin} << 16) + int64_t{step} * (d - dOrigin);
    return static_cast<int32_t>(p >> 16);
}

// Nearest source column of destination column x, held by the destination bounds of the source
// rectangle.
int32_t SourceColumn(const MPPPipeline* pipe, int32_t x) {
    // The columns are held by comparing x, not by clamping the result, so between the bounds the
    // value of Nearest is used as it is. The bounds therefore have to match the step and origins
    // in the pipeline.
    if (x < pipe->boundFirstColumn) {
        return pipe->srcRect.left;
    }
    if (x >= pipe->boundEndColumn - 1) {
        return pipe->srcRect.right - 1;
    }
    return Nearest(pipe->srcOriginX, pipe->xStep, x, pipe->scanDstOriginX);
}

// Nearest source row of destination row y, inside the source rectangle.
int32_t SourceRow(const MPPPipeline* pipe, int32_t y) {
    // Rows are clamped after the calculation, unlike columns, so they need no destination bounds.
    const int32_t sy = Nearest(pipe->srcOriginY, pipe->yStep, y, pipe->scanDstOriginY);
    return sy < pipe->srcRect.top ? pipe->srcRect.top : sy >= pipe->srcRect.bottom ? pipe->srcRect.bottom - 1 : sy;
}

// With scaled false pipe is never read and scan coordinates serve directly as source coordinates;
// with scaled true pipe must not be null.
void I420ToRgb565(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch, uint8_t* const* dstStart,
                  uint8_t* const* srcPlane, const MPPPipeline* pipe, bool scaled) {
    if (scan == nullptr || scan->top >= scan->bottom || scan->left >= scan->right) {
        return;
    }
    uint8_t* table = ClampTable();
    if (table == nullptr) {
        return;
    }
    Carry carry[2];
    const int32_t left = scan->left, top = scan->top;
    // Pixels are stored in pairs, so an odd last column is not written: left 3 and right 8 end the
    // loop at 7.
    const int32_t right = left + ((scan->right - left) & ~1);
    for (int32_t y = top; y < scan->bottom; ++y) {
        // Even and odd rows, counted from the top of the rectangle, each have a carry that runs on
        // from row to row. A new call starts both afresh, so cutting a rectangle into bands
        // changes the dither pattern.
        Carry& c = carry[(y - top) & 1];
        const int32_t sy = scaled ? SourceRow(pipe, y) : y;
        const uint8_t* yr = srcPlane[0] + static_cast<intptr_t>(sy) * srcPitch[0];
        // Chroma is addressed from the source position after scaling, so luma and chroma follow
        // the same nearest sample.
        const uint8_t* ur = srcPlane[1] + static_cast<intptr_t>(sy / 2) * srcPitch[1];
        const uint8_t* vr = srcPlane[2] + static_cast<intptr_t>(sy / 2) * srcPitch[2];
        uint8_t* out = dstStart[0] + static_cast<intptr_t>(y - top) * dstPitch[0];
        for (int32_t x = left; x < right; x += 2) {
            uint16_t px[2];
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t sx = scaled ? SourceColumn(pipe, x + k) : x + k;
                px[k] = Pixel(table, yr[sx], ur[sx / 2], vr[sx / 2], &c);
            }
            StoreWord(out + (x - left) * 2, px[0], px[1]);
        }
    }
    MMemFree(nullptr, table);
}


// Byte clamp of the 24-bit routines: entry k holds clamp(k - 256, 0, 255).
constexpr int32_t kByteClampSize = 768;

// The largest index DitherPixel forms is 256 + 255 + 7 = 518, well inside the table. The caller
// frees it.
uint8_t* ByteClampTable() {
    uint8_t* t = static_cast<uint8_t*>(MMemAlloc(nullptr, kByteClampSize));
    if (t == nullptr) {
        return nullptr;
    }
    for (int32_t k = 0; k < kByteClampSize; ++k) {
        const int32_t v = k - 256;
        t[k] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return t;
}

// One 24-bit pixel (B, G, R bytes) into RGB565, the channel remainders carried on to the next pixel.
uint16_t DitherPixel(const uint8_t* table, const uint8_t* bgr, Carry* c) {
    // The clamp comes before the split, so the carry belongs to the clamped value: 255 with carry
    // 7 stays 255 and passes 7 on, while 100 with carry 3 gives 103, stored as 12 with 7 passed
    // on.
    const int32_t r = table[256 + bgr[2] + c->r], g = table[256 + bgr[1] + c->g], b = table[256 + bgr[0] + c->b];
    c->r = r & 7;
    c->g = g & 3;
    c->b = b & 7;
    return static_cast<uint16_t>((b >> 3) | (g >> 2) << 5 | (r >> 3) << 11);
}

// Low byte first, at an address of any alignment.
void StoreHalf(uint8_t* at, uint16_t v) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    memcpy(at, bytes, 2);
}

// 2 x 2 blocks in the order (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1), one carry for the call;
// the pixels of a block that lie outside the rectangle are left out.
void Rgb888ToRgb565(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch, uint8_t* const* dstStart,
                    uint8_t* const* srcPlane, const MPPPipeline* pipe, bool scaled) {
    if (scan == nullptr || scan->top >= scan->bottom || scan->left >= scan->right) {
        return;
    }
    uint8_t* table = ByteClampTable();
    if (table == nullptr) {
        return;
    }
    // One carry links the pixels in the order they are visited, so a change of the block order
    // changes the output.
    Carry carry;
    const int32_t left = scan->left, top = scan->top;
    for (int32_t y = top; y < scan->bottom; y += 2) {
        for (int32_t x = left; x < scan->right; x += 2) {
            // Bit 0 of k is the column and bit 1 the row within the block. A skipped pixel leaves
            // the carry untouched.
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t dx = x + (k & 1), dy = y + (k >> 1);
                if (dx >= scan->right || dy >= scan->bottom) {
                    continue;
                }
                const int32_t sx = scaled ? SourceColumn(pipe, dx) : dx;
                const int32_t sy = scaled ? SourceRow(pipe, dy) : dy;
                const uint8_t* bgr = srcPlane[0] + static_cast<intptr_t>(sy) * srcPitch[0] + 3 * sx;
                StoreHalf(dstStart[0] + static_cast<intptr_t>(dy - top) * dstPitch[0] + 2 * (dx - left),
                          DitherPixel(table, bgr, &carry));
            }
        }
    }
    MMemFree(nullptr, table);
}

// The shift rounds negative sums down, and the clamp then brings them to 0.
int32_t Byte16(int32_t sum) {
    const int32_t v = sum >> 16;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// One YYUV pixel in 16.16 with the full-range coefficients.
uint16_t YyuvPixel(int32_t y, int32_t u, int32_t v) {
    // Y = U = V = 128 gives 128, 127 and 128 after the shift, which are packed as 16, 31 and 16.
    const int32_t base = y * 65536;
    const int32_t r = Byte16(base + 89849 * v - 0xaf0000);
    const int32_t g = Byte16(base - 22020 * u - 45744 * v + 0x840000);
    const int32_t b = Byte16(base + 113508 * u - 0xdd0000);
    return static_cast<uint16_t>((b >> 3) | (g >> 2) << 5 | (r >> 3) << 11);
}

} // namespace

extern "C" {

// Reads the source at the scan coordinates themselves, so pipe may be null.
PEXLIN_EXPORT void MC_I420_RGB565_NoResample(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                             uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420ToRgb565(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, false);
}

PEXLIN_EXPORT void MC_I420_RGB565(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                  uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420ToRgb565(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, true);
}

// Unscaled as well: pipe is passed on but not read.
PEXLIN_EXPORT void MC_RGB888_RGB565__Dither4X4_NoResample(const __tag_rect* scan, const int32_t* dstPitch,
                                                         const int32_t* srcPitch, uint8_t* const* dstStart,
                                                         uint8_t* const* srcPlane, MPPPipeline* pipe) {
    Rgb888ToRgb565(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, false);
}

PEXLIN_EXPORT void MC_RGB888_RGB565__Dither4X4(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                               uint8_t* const* dstStart, uint8_t* const* srcPlane,
                                               MPPPipeline* pipe) {
    Rgb888ToRgb565(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, true);
}

// Pixel by pixel: Y0 Y1 U V groups, the two pixels of a group sharing U and V.
PEXLIN_EXPORT void MC_YYUV_RGB565_NoResample(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                             uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    (void)pipe;
    // An empty rectangle needs no test, since neither loop then runs.
    if (scan == nullptr) {
        return;
    }
    for (int32_t y = scan->top; y < scan->bottom; ++y) {
        const uint8_t* row = srcPlane[0] + static_cast<intptr_t>(y) * srcPitch[0];
        uint8_t* out = dstStart[0] + static_cast<intptr_t>(y - scan->top) * dstPitch[0];
        for (int32_t x = scan->left; x < scan->right; ++x) {
            // The group follows from the absolute x, so an odd left edge begins with the second Y
            // of its group: x = 5 reads the group at byte 8 and its byte 1.
            const uint8_t* group = row + 4 * (x / 2);
            StoreHalf(out + 2 * (x - scan->left), YyuvPixel(group[x & 1], group[2], group[3]));
        }
    }
}

} // extern "C"
