// Upright grey face crop: every accepted pixel format read from plane 0 as grey, in one of four
// orientations, reduced by nearest neighbour in 10-bit fixed point when the crop is large.
#include <string.h>

#include "vmjb_pipeline.h"

namespace pexlin_features {

namespace {

// Cuts a face box out of an image as an upright 8-bit grey picture. The four CropToGray functions
// differ only in the turn they pass to one shared routine, which sizes the output, allocates it,
// then maps each output pixel back to a source position and fetches it through vmjb_GreyAt. The
// caller owns the returned crop and needs the reported scale to carry crop coordinates back to the
// image. vmjb_FormatBits gives the pixel size against which callers check a request beforehand.
uint8_t Luma709(int32_t r, int32_t g, int32_t b) { return static_cast<uint8_t>((218 * r + 732 * g + 74 * b + 512) >> 10); }

enum class Turn { k0, k90, k180, k270 };

VfImage* Crop(MMemMgr memory, const VfImage* in, const int32_t box[4], uint32_t format, int32_t* hmw, float* scale,
              Turn turn) {
    if (in == nullptr || in->data == nullptr || box == nullptr) {
        return nullptr;
    }
    const int32_t left = box[0];
    const int32_t top = box[1];
    const int32_t right = box[2];
    const int32_t bottom = box[3];
    int32_t cw = 0;
    int32_t ch = 0;
    // The crop is as wide as the upright face and 1.2 times as long downwards; the turn decides
    // which image edge that extra length may run into. A box 100 by 100 gives cw 100 and ch 120,
    // cut back where the image ends sooner.
    switch (turn) {
        case Turn::k0:
            cw = right - left;
            ch = (bottom - top) * 12 / 10;
            if (top + ch > in->height) ch = in->height - 1 - top;
            break;
        case Turn::k90:
            cw = bottom - top;
            ch = (right - left) * 12 / 10;
            if (left + ch > in->width) ch = in->width - 1 - left;
            break;
        case Turn::k270:
            cw = bottom - top;
            ch = (right - left) * 12 / 10;
            if (right - ch < 0) ch = right;
            break;
        case Turn::k180:
            cw = right - left;
            ch = (bottom - top) * 12 / 10;
            if (bottom - ch < 0) ch = bottom;
            break;
    }
    // An empty or inverted box gives the same null as a failed allocation, so callers cannot tell
    // the two apart.
    if (cw <= 0 || ch <= 0) {
        return nullptr;
    }
    float s = 1.0f;
    int32_t D = 1024;
    bool reduced = false;
    int32_t outW = cw;
    int32_t outH = ch;
    // From 160000 pixels on, the longer side is brought to about 400. A crop of 500 by 600 gets s
    // = 1.5, a 333 by 400 output and D = 1536. The longer side is at least 400 here, so s never
    // drops below 1.
    if (static_cast<int64_t>(cw) * ch > 159999) {
        s = static_cast<float>(cw > ch ? cw : ch) / 400.0f;
        outW = static_cast<int32_t>(static_cast<float>(cw) / s);
        outH = static_cast<int32_t>(static_cast<float>(ch) / s);
        D = static_cast<int32_t>(s * 1024.0f);
        reduced = true;
    }
    VfMemManager heap = {nullptr, memory, 0, 0};  // no capacity: the crop comes from vfAlloc
    VfImage* crop = vfCreateImage(outW, outH, kVfDepth8U, 1, &heap);
    if (crop == nullptr) {
        return nullptr;
    }
    // Measured on the reduced crop, not on the box. Both outputs stay unwritten on the null
    // returns above.
    if (hmw != nullptr) *hmw = crop->height - crop->width;
    if (scale != nullptr) *scale = s;
    for (int32_t v = 0; v < outH; ++v) {
        // Adding 512 rounds to the nearest source row: with D = 1536, v = 1 reads row 2 and v =
        // 399 reads row 599.
        const int32_t sv = reduced ? static_cast<int32_t>((512 + static_cast<int64_t>(v) * D) >> 10) : v;
        uint8_t* out = crop->data + static_cast<ptrdiff_t>(v) * crop->widthStep;
        for (int32_t u = 0; u < outW; ++u) {
            const int32_t su = reduced ? static_cast<int32_t>((512 + static_cast<int64_t>(u) * D) >> 10) : u;
            int32_t x = 0;
            int32_t y = 0;
            // Callers undo these same four mappings when they carry points back to the image, so a
            // change here has to be matched there.
            switch (turn) {
                case Turn::k0: x = left + su, y = top + sv; break;
                case Turn::k90: x = left + sv, y = bottom - su; break;
                case Turn::k270: x = right - sv, y = top + su; break;
                case Turn::k180: x = right - su, y = bottom - sv; break;
            }
            // Reads stay inside the image even where rounding reaches past the box.
            x = x < 0 ? 0 : (x >= in->width ? in->width - 1 : x);
            y = y < 0 ? 0 : (y >= in->height ? in->height - 1 : y);
            out[u] = vmjb_GreyAt(in, format, x, y);
        }
    }
    return crop;
}

}  // namespace

// Bits per pixel in plane 0 only, which is why planar codes give 8. Zero marks a code the request
// check refuses.
int32_t vmjb_FormatBits(uint32_t format) {
    switch (format) {
        case 0x101: case 0x105: case 0x501: case 0x502: return 16;
        case 0x201: case 0x204: return 24;
        case 0x601: case 0x602: case 0x603: case 0x701: case 0x801: case 0x802: case 0x803: case 0xC01: return 8;
        default: return 0;
    }
}

uint8_t vmjb_GreyAt(const VfImage* in, uint32_t format, int32_t x, int32_t y) {
    if (format == 0xC01) {
        // Tiles of 16 by 16 lie 512 bytes apart with their grey samples first, and widthStep plays
        // no part. At width 32, pixel (20, 18) is in tile 3, so it is read at 1536 + 32 + 4 =
        // 1572. The width must be a multiple of 16 or the tile count per row is wrong.
        const int64_t at = 512LL * ((y >> 4) * (in->width >> 4) + (x >> 4)) + 16 * (y & 15) + (x & 15);
        return in->data[at];
    }
    const uint8_t* row = in->data + static_cast<ptrdiff_t>(y) * in->widthStep;
    switch (format) {
        case 0x101:
        case 0x105: {
            const int32_t p = row[2 * x] | (row[2 * x + 1] << 8);
            // The fields move to the top of a byte with zero low bits, so full intensity reads as
            // 248 or 252 and white comes out as 251.
            const int32_t hi = (p >> 8) & 0xF8;
            const int32_t lo = (p & 0x1F) << 3;
            const int32_t g = (p >> 3) & 0xFC;
            return format == 0x101 ? Luma709(lo, g, hi) : Luma709(hi, g, lo);
        }
        case 0x201: return Luma709(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        case 0x204: return Luma709(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
        case 0x501: return row[2 * x];
        case 0x502: {
            // Luma of a pair's first pixel in its byte 2, of its second in byte 0.
            const int32_t at = (x & 1) == 0 ? 2 * x + 2 : 2 * x - 2;
            // The last column of an odd width may have no partner in the row, so it falls back to
            // its own even byte instead of reading past the step.
            return at < in->widthStep ? row[at] : row[2 * x];
        }
        default: return row[x];
    }
}

VfImage* CropToGray_0(MMemMgr memory, const VfImage* input, const int32_t box[4], uint32_t format,
                      int32_t* heightMinusWidth, float* scale) {
    return Crop(memory, input, box, format, heightMinusWidth, scale, Turn::k0);
}
VfImage* CropToGray_90(MMemMgr memory, const VfImage* input, const int32_t box[4], uint32_t format,
                       int32_t* heightMinusWidth, float* scale) {
    return Crop(memory, input, box, format, heightMinusWidth, scale, Turn::k90);
}
VfImage* CropToGray_180(MMemMgr memory, const VfImage* input, const int32_t box[4], uint32_t format,
                        int32_t* heightMinusWidth, float* scale) {
    return Crop(memory, input, box, format, heightMinusWidth, scale, Turn::k180);
}
VfImage* CropToGray_270(MMemMgr memory, const VfImage* input, const int32_t box[4], uint32_t format,
                        int32_t* heightMinusWidth, float* scale) {
    return Crop(memory, input, box, format, heightMinusWidth, scale, Turn::k270);
}

}  // namespace pexlin_features
