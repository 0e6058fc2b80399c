/*
 * Reads, writes, creates, copies, scales and draws on images described by a format code, and
 * derives hue planes from YUV data. Bit fields of the code choose the plane layout, and small
 * helpers turn them into strides and shapes. General scaling and drawing exchange pixels as one
 * packed value through the pixel getter and setter, which do no bounds checks, so positions must
 * be valid beforehand. A created image keeps its planes in one block owned through plane 0, which
 * ties creation, offsetting and release together. Box smoothing relies on the integral sums and
 * their 16-bit wraparound.
 */
#include "vts_image.h"

#include <math.h>
#include <string.h>

#include "vts_mask.h"
#include "vts_math.h"

namespace pexlin_makeup {

namespace {

// The top four bits hold the layout, the next four the variant and the lowest four the component
// count. The code 0x21200013 has layout 2, variant 1 and 3 components.
constexpr uint32_t Layout(uint32_t code) { return code >> 28; }
constexpr uint32_t Variant(uint32_t code) { return (code >> 24) & 0xF; }
constexpr uint32_t Components(uint32_t code) { return code & 0xF; }
// This is the lowest bit of the layout field, so codes with an odd layout are planar and those
// with an even one use a single plane.
constexpr bool IsPlanar(uint32_t code) { return (code & 0x10000000u) != 0; }
// Rounds up to a multiple of four: 5 becomes 8 and 8 stays 8. The sum is made in 64 bits so that
// the added 3 cannot overflow.
constexpr int32_t Align4(int64_t n) { return static_cast<int32_t>((n + 3) & ~static_cast<int64_t>(3)); }

// Three whole bytes per pixel in one plane: YUV, RGB, BGR and the two families without makeup codes.
bool IsThreeByte(uint32_t code) {
    switch (code) {
    case 0x00200013u:
    case 0x00400013u:
    case 0x00600013u:
    case 0x00700013u:
    case 0x00800013u:
        return true;
    default:
        return false;
    }
}

// Accepts variants 1 to 6 of layout 2, with the lower 24 bits fixed, so 0x21200013 to 0x26200013
// pass. These formats store two pixels in four bytes.
bool IsPacked422(uint32_t code) {
    return Layout(code) == 2 && Variant(code) >= 1 && Variant(code) <= 6 && (code & 0x00FFFFFFu) == 0x200013u;
}

// The row offset is computed in pointer width, so a large y times the pitch does not wrap. Neither
// y nor the plane pointer is checked.
uint8_t* Row(const __tag_VSVL_OFFSCREEN* img, int32_t plane, int32_t y) {
    return img->plane[plane] + static_cast<ptrdiff_t>(y) * img->pitch[plane];
}

// The first component goes to bits 16 to 23. Nothing is masked, so the inputs must already be in
// the range 0 to 255.
uint32_t Pack(uint32_t c0, uint32_t c1, uint32_t c2) { return (c0 << 16) | (c1 << 8) | c2; }
uint8_t C0(uint32_t p) { return static_cast<uint8_t>(p >> 16); }
uint8_t C1(uint32_t p) { return static_cast<uint8_t>(p >> 8); }
uint8_t C2(uint32_t p) { return static_cast<uint8_t>(p); }

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Bytes per pixel of a one-plane code for copies and offsets; 0 for a three-component code of an
// unknown one-plane layout.
int32_t OnePlaneBytes(uint32_t code) {
    // These codes also have layout 0 and three components, so they must be recognised before the
    // rule below that rejects such codes.
    if (IsThreeByte(code)) {
        return 3;
    }
    if (code == VTS_IFMT_RGB565 || Layout(code) == 2) {
        return 2;
    }
    if (Components(code) == 3 && Layout(code) == 0) {
        return 0;
    }
    return 1;
}

// Planes of a planar code with their horizontal and vertical subsampling shifts.
struct PlaneShape {
    int32_t count;
    int32_t xShift[4];
    int32_t yShift[4];
};

// The default gives one full-size plane per component. The component field can say up to 15, so
// callers cut the count to the four plane slots.
PlaneShape PlanarShape(uint32_t code) {
    PlaneShape s = {0, {0, 0, 0, 0}, {0, 0, 0, 0}};
    switch (code) {
    case VTS_IFMT_I422:
        s = {3, {0, 1, 1, 0}, {0, 0, 0, 0}};
        break;
    case VTS_IFMT_NV16:
        // An interleaved chroma row holds half as many samples of two bytes each, so it is as many
        // bytes wide as the luma row and its horizontal shift is 0.
        s = {2, {0, 0, 0, 0}, {0, 0, 0, 0}};
        break;
    case VTS_IFMT_I420:
        s = {3, {0, 1, 1, 0}, {0, 1, 1, 0}};
        break;
    case VTS_IFMT_NV12:
    case VTS_IFMT_NV21:
        s = {2, {0, 0, 0, 0}, {0, 1, 1, 0}};
        break;
    default:
        s.count = static_cast<int32_t>(Components(code));
        break;
    }
    return s;
}


}  // namespace


// Returns the pixel as packed by Pack, luma first for the YUV formats, with shared chroma read
// from the sample that covers the pixel. A format without a case gives 0, which cannot be told
// from a real zero pixel. Coordinates must be inside the image.
uint32_t vtsImgGetPixel(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y) {
    const uint32_t code = img->format;
    if (IsThreeByte(code)) {
        const uint8_t* p = Row(img, 0, y) + 3 * x;
        // The bytes keep their storage order, so the first stored byte ends up at the top of the
        // packed value whatever colour it holds.
        return Pack(p[0], p[1], p[2]);
    }
    const uint8_t* row = Row(img, 0, y);
    // Offset of the four-byte group shared by two neighbouring pixels: x = 4 and x = 5 both give
    // 8.
    const int32_t pair = 4 * (x / 2);
    switch (code) {
    case VTS_IFMT_GREY1:
        // Grey has no colour, so the chroma is set to its neutral value 0x80.
        return Pack(row[x], 0x80, 0x80);
    case VTS_IFMT_I444:
    case VTS_IFMT_PLANES4:
        return Pack(row[x], Row(img, 1, y)[x], Row(img, 2, y)[x]);
    case VTS_IFMT_YUYV:
        return Pack(row[2 * x], row[pair + 1], row[pair + 3]);
    case VTS_IFMT_UYVY:
        return Pack(row[2 * x + 1], row[pair], row[pair + 2]);
    case VTS_IFMT_Y8U4V4: {
        // Eight pixels share 16 bytes: eight luma, then four of each chroma. For x = 11 the luma
        // is at 11 + 8 = 19 and the chroma at 16 + 1 + 8 = 25 and at 29.
        const int32_t g = 16 * (x / 8) + (x % 8) / 2 + 8;
        return Pack(row[x + 8 * (x / 8)], row[g], row[g + 4]);
    }
    case VTS_IFMT_YYUV:
        // Both luma bytes lead the group, followed by the shared chroma: x = 5 reads byte 9 for
        // luma and bytes 10 and 11 for chroma.
        return Pack(row[pair + x % 2], row[pair + 2], row[pair + 3]);
    case VTS_IFMT_Y1VY0U:
        // The luma order is reversed within the group: an even pixel uses byte 2 and an odd one
        // byte 0.
        return Pack(row[pair + 2 - 2 * (x % 2)], row[pair + 3], row[pair + 1]);
    case VTS_IFMT_I422:
        return Pack(row[x], Row(img, 1, y)[x / 2], Row(img, 2, y)[x / 2]);
    case VTS_IFMT_NV16: {
        const uint8_t* c = Row(img, 1, y);
        // Rounding x down to even finds the start of the chroma pair, so x = 5 reads bytes 4 and
        // 5.
        return Pack(row[x], c[2 * (x / 2)], c[2 * (x / 2) + 1]);
    }
    case VTS_IFMT_I420:
        // One chroma sample serves a block of 2 x 2 pixels, so both coordinates are halved.
        return Pack(row[x], Row(img, 1, y / 2)[x / 2], Row(img, 2, y / 2)[x / 2]);
    case VTS_IFMT_NV12: {
        const uint8_t* c = Row(img, 1, y / 2);
        return Pack(row[x], c[2 * (x / 2)], c[2 * (x / 2) + 1]);
    }
    case VTS_IFMT_NV21: {
        const uint8_t* c = Row(img, 1, y / 2);
        // The two chroma bytes are stored in the opposite order to NV12; swapping the indices
        // keeps the packed value in the same order for both.
        return Pack(row[x], c[2 * (x / 2) + 1], c[2 * (x / 2)]);
    }
    default:
        return 0;
    }
}

// Mirror of vtsImgGetPixel. In formats with shared chroma the write also recolours the neighbours
// that use the same sample, so the last pixel written in a group decides its colour. Formats
// without a case, such as VTS_IFMT_YYUV, leave the image unchanged.
void vtsImgSetPixel(__tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y, uint32_t pixel) {
    const uint32_t code = img->format;
    if (IsThreeByte(code)) {
        uint8_t* p = Row(img, 0, y) + 3 * x;
        p[0] = C0(pixel);
        p[1] = C1(pixel);
        p[2] = C2(pixel);
        return;
    }
    uint8_t* row = Row(img, 0, y);
    const int32_t pair = 4 * (x / 2);
    switch (code) {
    case VTS_IFMT_GREY1:
        // Only the first component is stored, so a grey level has to be passed in bits 16 to 23 of
        // the pixel.
        row[x] = C0(pixel);
        break;
    case VTS_IFMT_I444:
        row[x] = C0(pixel);
        Row(img, 1, y)[x] = C1(pixel);
        Row(img, 2, y)[x] = C2(pixel);
        break;
    case VTS_IFMT_YUYV:
        row[2 * x] = C0(pixel);
        row[pair + 1] = C1(pixel);
        row[pair + 3] = C2(pixel);
        break;
    case VTS_IFMT_UYVY:
        row[2 * x + 1] = C0(pixel);
        row[pair] = C1(pixel);
        row[pair + 2] = C2(pixel);
        break;
    case VTS_IFMT_Y8U4V4: {
        const int32_t g = 16 * (x / 8) + (x % 8) / 2 + 8;
        row[x + 8 * (x / 8)] = C0(pixel);
        row[g] = C1(pixel);
        row[g + 4] = C2(pixel);
        break;
    }
    case VTS_IFMT_Y1VY0U:
        row[pair + 2 - 2 * (x % 2)] = C0(pixel);
        row[pair + 3] = C1(pixel);
        row[pair + 1] = C2(pixel);
        break;
    case VTS_IFMT_I422:
        row[x] = C0(pixel);
        Row(img, 1, y)[x / 2] = C1(pixel);
        Row(img, 2, y)[x / 2] = C2(pixel);
        break;
    case VTS_IFMT_NV16: {
        uint8_t* c = Row(img, 1, y);
        row[x] = C0(pixel);
        c[2 * (x / 2)] = C1(pixel);
        c[2 * (x / 2) + 1] = C2(pixel);
        break;
    }
    case VTS_IFMT_I420:
        row[x] = C0(pixel);
        Row(img, 1, y / 2)[x / 2] = C1(pixel);
        Row(img, 2, y / 2)[x / 2] = C2(pixel);
        break;
    case VTS_IFMT_NV12: {
        uint8_t* c = Row(img, 1, y / 2);
        row[x] = C0(pixel);
        c[2 * (x / 2)] = C1(pixel);
        c[2 * (x / 2) + 1] = C2(pixel);
        break;
    }
    case VTS_IFMT_NV21: {
        uint8_t* c = Row(img, 1, y / 2);
        row[x] = C0(pixel);
        c[2 * (x / 2) + 1] = C1(pixel);
        c[2 * (x / 2)] = C2(pixel);
        break;
    }
    default:
        break;
    }
}

// Reads luma alone, without the cost of the chroma lookups. Formats that have no case here, the
// RGB ones included, give 0.
uint8_t vtsImgGetY(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y) {
    const uint8_t* row = Row(img, 0, y);
    const int32_t pair = 4 * (x / 2);
    switch (img->format) {
    case VTS_IFMT_GREY1:
    case VTS_IFMT_I444:
    case VTS_IFMT_I422:
    case VTS_IFMT_NV16:
    case VTS_IFMT_I420:
    case VTS_IFMT_NV12:
    case VTS_IFMT_NV21:
        return row[x];
    case VTS_IFMT_YUV444:
        return row[3 * x];
    case VTS_IFMT_YUYV:
        return row[2 * x];
    case VTS_IFMT_UYVY:
        return row[2 * x + 1];
    case VTS_IFMT_YYUV:
        return row[pair + x % 2];
    case VTS_IFMT_Y1VY0U:
        return row[pair + 2 - 2 * (x % 2)];
    default:
        return 0;
    }
}

// Same result as the YUYV case of vtsImgGetPixel but without looking at the format, so the caller
// must know that the image is YUYV.
uint32_t vtsImgGetPixel_YUYV(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y) {
    const uint8_t* row = Row(img, 0, y);
    const int32_t pair = 4 * (x / 2);
    return Pack(row[2 * x], row[pair + 1], row[pair + 3]);
}

// Stores the pixel's own luma and the chroma of its pair. Writing x = 4 and then x = 5 puts both
// chroma values in bytes 9 and 11, where the second write wins.
void vtsImgSetPixel_YUYV(__tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y, uint32_t pixel) {
    uint8_t* row = Row(img, 0, y);
    const int32_t pair = 4 * (x / 2);
    row[2 * x] = C0(pixel);
    row[pair + 1] = C1(pixel);
    row[pair + 3] = C2(pixel);
}

// Makes pixel (x, y) the new origin by moving the plane pointers. Width and height are not
// reduced, so the caller must adjust them. Plane 0 no longer points at the start of its block
// afterwards, so a moved descriptor must not be passed to vtsImgRelease.
int32_t vtsImgOffset(__tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y) {
    const uint32_t code = img->format;
    auto advance = [img](int32_t plane, int32_t px, int32_t py) {
        // Planes that are not present stay null instead of becoming invalid non-null pointers.
        if (img->plane[plane] != nullptr) {
            img->plane[plane] += px + static_cast<ptrdiff_t>(py) * img->pitch[plane];
        }
    };
    if (IsPlanar(code)) {
        // The interleaved formats carry three components in two planes, so their count cannot come
        // from the code. Other codes are held to the four plane slots.
        const int32_t planes = code == VTS_IFMT_NV16 || code == VTS_IFMT_NV12 || code == VTS_IFMT_NV21
                                   ? 2
                                   : static_cast<int32_t>(Components(code) > 4 ? 4 : Components(code));
        for (int32_t i = 0; i < planes; ++i) {
            if (i == 0) {
                advance(0, x, y);
            } else if (code == VTS_IFMT_I422) {
                advance(i, x / 2, y);
            } else if (code == VTS_IFMT_I420) {
                advance(i, x / 2, y / 2);
            } else if (Layout(code) == 5) {
                advance(i, x, y / 2);
            } else {
                advance(i, x, y);
            }
        }
        return 0;
    }
    int32_t scale = 1;
    if (Layout(code) == 0 && Variant(code) == 0 && Components(code) == 3) {
        scale = 3;
    } else if (code == VTS_IFMT_RGB565 || (Layout(code) == 2 && Variant(code) >= 1 && Variant(code) <= 5)) {
        scale = 2;
    }
    // For packed pairs x has to be even to land on the start of a group: x = 4 moves 8 bytes,
    // while x = 3 would move 6, into the middle of one.
    advance(0, scale * x, y);
    return 0;
}

// Shortcut for images known to be YUYV, at two bytes per pixel. The format is not checked and
// plane 0 must be set.
int32_t vtsImgOffset_YUYV(__tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y) {
    img->plane[0] += 2 * x + static_cast<ptrdiff_t>(y) * img->pitch[0];
    return 0;
}

// Right and bottom are exclusive, one past the last column and row.
void vtsImgRect(__tag_rect* out, int32_t width, int32_t height) { *out = {0, 0, width, height}; }

// Works out pitch and row count for each plane, then places the planes one after another in one
// block. A 5 x 3 I420 image gets a luma plane of 8 x 4 bytes and two chroma planes of 4 x 2, 48
// bytes in total. The pixels are not initialised. The caller owns the block and returns it with
// vtsImgRelease.
int32_t vtsImgCreate(MMemMgr mem, __tag_VSVL_OFFSCREEN* out, uint32_t code, int32_t width, int32_t height) {
    // The upper limit also keeps the pitch calculations below well inside 32 bits.
    if (out == nullptr || width <= 0 || height <= 0 || width > 65536 || height > 65536) {
        return VTS_ERR_NULL;
    }
    // Odd sizes are rounded up to even so that the last column and row still have a chroma sample
    // to share.
    const int32_t we = (width + 1) & ~1;
    const int32_t he = (height + 1) & ~1;
    int32_t pitch[4] = {0, 0, 0, 0};
    int32_t rows[4] = {0, 0, 0, 0};
    int32_t planes = 0;
    if (IsThreeByte(code)) {
        planes = 1;
        pitch[0] = Align4(3 * static_cast<int64_t>(width));
        rows[0] = height;
    } else if (code == VTS_IFMT_RGB565 || IsPacked422(code)) {
        planes = 1;
        pitch[0] = Align4(2 * static_cast<int64_t>(width));
        rows[0] = height;
    } else if ((code >= VTS_IFMT_GREY1 && code <= VTS_IFMT_GREY4) || code == VTS_IFMT_I444 ||
               code == VTS_IFMT_PLANES4) {
        // In these formats the component count is also the number of planes, each at full size.
        planes = static_cast<int32_t>(Components(code));
        for (int32_t i = 0; i < planes; ++i) {
            pitch[i] = Align4(width);
            rows[i] = height;
        }
    } else if (code == VTS_IFMT_I422) {
        planes = 3;
        pitch[0] = Align4(we);
        rows[0] = height;
        pitch[1] = pitch[2] = Align4(we / 2);
        rows[1] = rows[2] = height;
    } else if (code == VTS_IFMT_NV16) {
        planes = 2;
        pitch[0] = pitch[1] = Align4(we);
        rows[0] = rows[1] = height;
    } else if (code == VTS_IFMT_I420) {
        planes = 3;
        pitch[0] = Align4(we);
        // Subsampled formats also round the luma rows up, so a height of 3 reserves 4 luma rows
        // and 2 chroma rows.
        rows[0] = he;
        pitch[1] = pitch[2] = Align4(we / 2);
        rows[1] = rows[2] = he / 2;
    } else if (code == VTS_IFMT_NV12 || code == VTS_IFMT_NV21) {
        planes = 2;
        // An interleaved chroma row holds we / 2 pairs of two bytes, which is as long as a luma
        // row.
        pitch[0] = pitch[1] = Align4(we);
        rows[0] = he;
        rows[1] = he / 2;
    } else {
        return VTS_ERR_FORMAT;
    }
    // Summed in 64 bits because several planes of the largest allowed size exceed 32 bits. Totals
    // above 2^31 - 1 are reported as lack of memory.
    int64_t total = 0;
    for (int32_t i = 0; i < planes; ++i) {
        total += static_cast<int64_t>(pitch[i]) * rows[i];
    }
    if (total > 0x7FFFFFFF) {
        return VTS_ERR_NOMEM;
    }
    uint8_t* block = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(total)));
    if (block == nullptr) {
        return VTS_ERR_NOMEM;
    }
    // The descriptor is touched only after the allocation has succeeded, so a failed call leaves
    // the caller's values as they were. Clearing it also sets the unused planes to null.
    memset(out, 0, sizeof(*out));
    out->format = code;
    out->width = width;
    out->height = height;
    uint8_t* p = block;
    for (int32_t i = 0; i < planes; ++i) {
        // Plane 0 receives the start of the block, which is the address vtsImgRelease later frees.
        out->plane[i] = p;
        out->pitch[i] = pitch[i];
        p += static_cast<ptrdiff_t>(pitch[i]) * rows[i];
    }
    return VTS_OK;
}

// Frees the single block through plane 0, so it suits images from vtsImgCreate whose planes have
// not been moved. Clearing plane 0 makes a second call harmless, but the other plane pointers keep
// their old addresses and must not be used.
void vtsImgRelease(MMemMgr mem, __tag_VSVL_OFFSCREEN* img) {
    if (img == nullptr) {
        return;
    }
    if (img->plane[0] != nullptr) {
        MMemFree(mem, img->plane[0]);
    }
    img->plane[0] = nullptr;
}

// Writes the same byte to the planes, row padding included. For YUV a value of 0 therefore also
// sets the chroma to 0, which is not a neutral colour; that would be 0x80.
void vtsImgSet(__tag_VSVL_OFFSCREEN* img, int32_t value) {
    const uint32_t code = img->format;
    const int32_t h = img->height;
    auto fill = [img, value](int32_t plane, int32_t rows) {
        if (img->plane[plane] != nullptr && img->pitch[plane] > 0 && rows > 0) {
            memset(img->plane[plane], value & 0xFF, static_cast<size_t>(img->pitch[plane]) * rows);
        }
    };
    if (!IsPlanar(code)) {
        const bool layout4 = Layout(code) == 4 && Components(code) == 3;
        // Layout 4 with three components keeps its chroma rows below the luma in the same plane,
        // which adds half the height: 480 rows become 720.
        fill(0, layout4 ? (3 * h) / 2 : h);
        return;
    }
    fill(0, h);
    const PlaneShape shape = PlanarShape(code);
    const int32_t count = shape.count > 4 ? 4 : shape.count;
    for (int32_t i = 1; i < count; ++i) {
        fill(i, Layout(code) == 5 ? h / 2 : h);
    }
}

// Copies a rectangle between images of the same format without conversion or scaling. An empty
// rectangle is a success, and this is decided before the positions are checked, so they may then
// be anything. A rectangle that leaves either image is refused as a whole instead of being
// clipped.
int32_t vtsImgCpyEx(const __tag_VSVL_OFFSCREEN* src, int32_t sx, int32_t sy, __tag_VSVL_OFFSCREEN* dst,
                    int32_t dx, int32_t dy, int32_t width, int32_t height) {
    if (src == nullptr || dst == nullptr) {
        return VTS_ERR_NULL;
    }
    if (src->format != dst->format) {
        return VTS_ERR_FORMAT;
    }
    const uint32_t code = src->format;
    if (width <= 0 || height <= 0) {
        return VTS_OK;
    }
    // Both rectangles must lie inside their images.
    if (sx < 0 || sy < 0 || dx < 0 || dy < 0 || static_cast<int64_t>(sx) + width > src->width ||
        static_cast<int64_t>(sy) + height > src->height || static_cast<int64_t>(dx) + width > dst->width ||
        static_cast<int64_t>(dy) + height > dst->height) {
        return VTS_ERR_PLANE;
    }
    if (!IsPlanar(code)) {
        const int32_t k = OnePlaneBytes(code);
        if (k == 0) {
            return VTS_ERR_FORMAT;
        }
        if (src->plane[0] == nullptr || dst->plane[0] == nullptr) {
            return VTS_ERR_PLANE;
        }
        // The same descriptor on both sides copies nothing, whatever the two positions are.
        if (src == dst) {
            return VTS_OK;
        }
        // Packed pairs are copied whole.
        if (Layout(code) == 2 && ((sx | dx | width) & 1) != 0) {
            // An odd start or width would cut a four-byte group in two and pair luma with the
            // wrong chroma.
            return VTS_ERR_PLANE;
        }
        vtsJImgMemCpy(dst->plane[0] + static_cast<ptrdiff_t>(dy) * dst->pitch[0] + k * dx, dst->pitch[0],
                      src->plane[0] + static_cast<ptrdiff_t>(sy) * src->pitch[0] + k * sx, src->pitch[0], k * width,
                      height);
        return VTS_OK;
    }
    const PlaneShape shape = PlanarShape(code);
    const int32_t count = shape.count > 4 ? 4 : shape.count;
    for (int32_t i = 0; i < count; ++i) {
        // The planes are checked before any of them is copied, so a missing one leaves the
        // destination untouched.
        if (src->plane[i] == nullptr || dst->plane[i] == nullptr) {
            return VTS_ERR_PLANE;
        }
    }
    if (src == dst) {
        return VTS_OK;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t xs = shape.xShift[i], ys = shape.yShift[i];
        // Interleaved chroma planes hold two bytes per chroma sample.
        const bool interleaved = i == 1 && count == 2;
        int32_t x0 = sx >> xs, y0 = sy >> ys, x1 = dx >> xs, y1 = dy >> ys;
        // The start is rounded down and the end up, so the chroma samples that touch the rectangle
        // are included. With sx = 2 and width = 5, x0 is 1 and w is (8 >> 1) - 1 = 3 samples.
        int32_t w = xs != 0 ? (((sx + width + 1) >> 1) - x0) : width;
        const int32_t h = ys != 0 ? (((sy + height + 1) >> 1) - y0) : height;
        if (interleaved) {
            // Starts are moved back to a whole chroma pair and the end is rounded up. With sx = 3
            // and width = 4 the copy begins at byte 2 and takes 8 - 2 = 6 bytes, three pairs.
            x0 &= ~1;
            x1 &= ~1;
            w = ((sx + width + 1) & ~1) - x0;
        }
        vtsJImgMemCpy(dst->plane[i] + static_cast<ptrdiff_t>(y1) * dst->pitch[i] + x1, dst->pitch[i],
                      src->plane[i] + static_cast<ptrdiff_t>(y0) * src->pitch[i] + x0, src->pitch[i], w, h);
    }
    return VTS_OK;
}

// Whole-image copy through vtsImgCpyEx. The visible sizes must be equal, but the pitches may
// differ.
int32_t vtsImgCpy(const __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst) {
    if (src == nullptr || dst == nullptr) {
        return VTS_ERR_NULL;
    }
    if (src->format != dst->format) {
        return VTS_ERR_FORMAT;
    }
    if (src->width != dst->width || src->height != dst->height) {
        return VTS_ERR_PLANE;
    }
    return vtsImgCpyEx(src, 0, 0, dst, 0, 0, src->width, src->height);
}

// Equal sizes are copied whatever the mode. Mode 0 picks the nearest source pixel in either
// direction; mode 1 mixes the cell's peak with its centre, and mode 3 averages. Modes other than 0
// work only when neither dimension grows. A request that is not handled leaves dst unchanged and
// is not reported.
void vtsGrayResize(const uint8_t* src, int32_t srcPitch, int32_t srcW, int32_t srcH, uint8_t* dst,
                   int32_t dstPitch, int32_t dstW, int32_t dstH, int32_t mode) {
    if (src == nullptr || dst == nullptr || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) {
        return;
    }
    if (srcW == dstW && srcH == dstH) {
        vtsJImgMemCpy(dst, dstPitch, src, srcPitch, dstW, dstH);
        return;
    }
    auto nearest = [&]() {
        for (int32_t y = 0; y < dstH; ++y) {
            // The source row is the scaled position rounded down: 10 rows reduced to 4 take the
            // rows 0, 2, 5 and 7.
            const uint8_t* s = src + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * srcH / dstH) * srcPitch;
            uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
            for (int32_t x = 0; x < dstW; ++x) {
                d[x] = s[static_cast<int64_t>(x) * srcW / dstW];
            }
        }
    };
    if (dstW > srcW || dstH > srcH) {
        if (mode == 0) {
            nearest();
        }
        return;
    }
    if (mode == 0) {
        nearest();
    } else if (mode == 1) {
        for (int32_t y = 0; y < dstH; ++y) {
            // Each cell ends where the next one begins, so the source is covered without overlap:
            // 10 rows to 4 give the cells 0-1, 2-4, 5-6 and 7-9.
            const int32_t top = static_cast<int32_t>(static_cast<int64_t>(y) * srcH / dstH);
            int32_t bottom = static_cast<int32_t>(static_cast<int64_t>(y + 1) * srcH / dstH);
            bottom = bottom > srcH ? srcH : (bottom <= top ? top + 1 : bottom);
            for (int32_t x = 0; x < dstW; ++x) {
                const int32_t left = static_cast<int32_t>(static_cast<int64_t>(x) * srcW / dstW);
                int32_t right = static_cast<int32_t>(static_cast<int64_t>(x + 1) * srcW / dstW);
                right = right > srcW ? srcW : (right <= left ? left + 1 : right);
                int32_t maxv = 0;
                for (int32_t yy = top; yy < bottom; ++yy) {
                    const uint8_t* s = src + static_cast<ptrdiff_t>(yy) * srcPitch;
                    for (int32_t xx = left; xx < right; ++xx) {
                        maxv = s[xx] > maxv ? s[xx] : maxv;
                    }
                }
                const int32_t centre = src[static_cast<ptrdiff_t>((top + bottom) / 2) * srcPitch + (left + right) / 2];
                // The average of the cell's maximum and its centre pixel keeps thin bright marks
                // visible. A maximum of 200 and a centre of 101 give 301 >> 1 = 150.
                dst[static_cast<ptrdiff_t>(y) * dstPitch + x] = static_cast<uint8_t>((maxv + centre) >> 1);
            }
        }
    } else if (mode == 3) {
        // The factors are whole numbers, so a remainder is left out: 10 columns to 4 use a factor
        // of 2 and the last two columns are not read.
        const int32_t fx = srcW / dstW, fy = srcH / dstH;
        const uint32_t n = static_cast<uint32_t>(fx) * static_cast<uint32_t>(fy);
        // Rounded reciprocal of the cell size with 23 fraction bits, which saves a division per
        // pixel. For a 3 x 3 cell k is 932068, and a flat area of 100 with sum 900 stays 100; the
        // truncated 932067 would give 99.
        const uint64_t k = (n / 2 + (1u << 23)) / n;
        for (int32_t y = 0; y < dstH; ++y) {
            for (int32_t x = 0; x < dstW; ++x) {
                uint32_t sum = 0;
                for (int32_t yy = 0; yy < fy; ++yy) {
                    const uint8_t* s = src + static_cast<ptrdiff_t>(y * fy + yy) * srcPitch + x * fx;
                    for (int32_t xx = 0; xx < fx; ++xx) {
                        sum += s[xx];
                    }
                }
                dst[static_cast<ptrdiff_t>(y) * dstPitch + x] = static_cast<uint8_t>((k * sum) >> 23);
            }
        }
    }
}

// Chooses a method by format and direction. Grey images go to vtsGrayResize, and for others growth
// in either dimension selects bilinear blending whatever the mode. What remains takes nearest
// pixels, with a faster loop for YUYV in mode 0. Components are carried over by position, so two
// different formats are not colour converted.
void vtsImgResize(const __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst, int32_t mode) {
    const int32_t w = src->width, h = src->height, W = dst->width, H = dst->height;
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) {
        return;
    }
    if (src->format == VTS_IFMT_GREY1 && dst->format == VTS_IFMT_GREY1) {
        vtsGrayResize(src->plane[0], src->pitch[0], w, h, dst->plane[0], dst->pitch[0], W, H, mode);
        return;
    }
    if (W > w || H > h) {
        for (int32_t g = 0; g < h; ++g) {
            // The last row has no successor and serves as its own lower neighbour, so the edge is
            // extended flat.
            const int32_t g2 = g + 1 < h ? g + 1 : g;
            // Each source pixel owns a block of destination pixels, and neighbouring blocks meet
            // exactly: 2 rows enlarged to 5 give the rows 0-1 and 2-4.
            const int32_t r0 = static_cast<int32_t>(static_cast<int64_t>(g) * H / h);
            const int32_t r1 = static_cast<int32_t>(static_cast<int64_t>(g + 1) * H / h);
            const int64_t dh = r1 - r0;
            for (int32_t o = 0; o < w; ++o) {
                const int32_t o2 = o + 1 < w ? o + 1 : o;
                const int32_t c0 = static_cast<int32_t>(static_cast<int64_t>(o) * W / w);
                const int32_t c1 = static_cast<int32_t>(static_cast<int64_t>(o + 1) * W / w);
                const int64_t dw = c1 - c0;
                // When one dimension grows while the other shrinks, some blocks are empty.
                // Skipping them also avoids dividing by zero below.
                if (dh <= 0 || dw <= 0) {
                    continue;
                }
                const uint32_t t = vtsImgGetPixel(src, o, g), w1 = vtsImgGetPixel(src, o2, g);
                const uint32_t u = vtsImgGetPixel(src, o, g2), a = vtsImgGetPixel(src, o2, g2);
                for (int64_t di = 0; di < dh; ++di) {
                    for (int64_t dj = 0; dj < dw; ++dj) {
                        uint32_t out = 0;
                        for (int shift = 16; shift >= 0; shift -= 8) {
                            // The four weights add up to dh * dw, so the quotient stays within a
                            // byte. With dh = 1 and dw = 4, the step dj = 1 between 100 and 200
                            // gives (100 * 3 + 200) / 4 = 125.
                            const int64_t v = ((t >> shift) & 0xFF) * (dh - di) * (dw - dj) +
                                              ((w1 >> shift) & 0xFF) * (dh - di) * dj +
                                              ((u >> shift) & 0xFF) * di * (dw - dj) + ((a >> shift) & 0xFF) * di * dj;
                            out |= static_cast<uint32_t>(v / (dh * dw)) << shift;
                        }
                        vtsImgSetPixel(dst, c0 + static_cast<int32_t>(dj), r0 + static_cast<int32_t>(di), out);
                    }
                }
            }
        }
        return;
    }
    if (src->format == VTS_IFMT_YUYV && dst->format == VTS_IFMT_YUYV && mode == 0) {
        // Source steps with 16 fraction bits. Halving a width of 8 gives sx = 131072, exactly two
        // source pixels per destination pixel.
        const int64_t sx = static_cast<int64_t>(w) * 65536 / W;
        const int64_t sy = static_cast<int64_t>(h) * 65536 / H;
        for (int32_t r = 0; r < H; ++r) {
            const uint8_t* s = Row(src, 0, static_cast<int32_t>((r * sy) >> 16));
            uint8_t* d = Row(dst, 0, r);
            for (int32_t k = 0; k < W / 2; ++k) {
                const int64_t o = 2 * k * sx;
                const int32_t p0 = static_cast<int32_t>(o >> 16);
                const int32_t p1 = static_cast<int32_t>((o + sx) >> 16);
                d[4 * k] = s[2 * p0];
                d[4 * k + 2] = s[2 * p1];
                // Two output pixels share one chroma pair, taken from the group of the second one.
                // For 8 columns to 4 and k = 1, the luma comes from pixels 4 and 6 and the chroma
                // from bytes 13 and 15.
                d[4 * k + 1] = s[4 * (p1 / 2) + 1];
                d[4 * k + 3] = s[4 * (p1 / 2) + 3];
            }
        }
        return;
    }
    if (src->format == VTS_IFMT_BGR && dst->format == VTS_IFMT_BGR && mode == 3) {
        return;
    }
    for (int32_t y = 0; y < H; ++y) {
        const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * h / H);
        for (int32_t x = 0; x < W; ++x) {
            // Scaled in 64 bits and rounded down, so the source position stays below w and h.
            vtsImgSetPixel(dst, x, y, vtsImgGetPixel(src, static_cast<int32_t>(static_cast<int64_t>(x) * w / W), sy));
        }
    }
}

// Draws the outline as four bands of 2 * halfWidth + 1 pixels centred on the outermost rows and
// columns of the rectangle. Right and bottom are exclusive: for edges 10 and 20 and a half width
// of 1, the bands cover 9 to 11 and 18 to 20.
void vtsDrawRectInImage(__tag_VSVL_OFFSCREEN* img, const __tag_rect* rect, uint32_t colour, int32_t halfWidth) {
    if (img == nullptr || rect == nullptr || halfWidth < 0) {
        return;
    }
    const int32_t W = img->width, H = img->height, hw = halfWidth;
    const int32_t l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
    // Takes half-open ranges and cuts them to the image, because vtsImgSetPixel writes without a
    // check. A range that ends up reversed draws nothing.
    auto band = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        x0 = x0 < 0 ? 0 : x0;
        y0 = y0 < 0 ? 0 : y0;
        x1 = x1 > W ? W : x1;
        y1 = y1 > H ? H : y1;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                vtsImgSetPixel(img, x, y, colour);
            }
        }
    };
    for (int32_t pass = 0; pass < 2; ++pass) {
        const int32_t row = pass == 0 ? t : b - 1;
        // The bands are widened across the edge but not lengthened along it, so with a half width
        // above 0 the small squares diagonally outside the corners stay undrawn.
        band(l, r, row - hw, row + hw + 1);
    }
    for (int32_t pass = 0; pass < 2; ++pass) {
        const int32_t col = pass == 0 ? l : r - 1;
        band(col - hw, col + hw + 1, t, b);
    }
}

// Paints a filled disc of the pixels closer to the centre than radius. The comparison is strict,
// so radius 1 paints the centre alone and radius 2 a 3 x 3 square. The centre may lie outside the
// image, since the loops are clipped.
void vtsDrawPointInImage(__tag_VSVL_OFFSCREEN* img, const VTS_POINT* centre, uint32_t colour, int32_t radius) {
    if (img == nullptr || centre == nullptr || radius <= 0) {
        return;
    }
    const int64_t r2 = static_cast<int64_t>(radius) * radius;
    const int64_t cx = centre->x, cy = centre->y;
    const int64_t y0 = cy - radius < 0 ? 0 : cy - radius, y1 = cy + radius + 1 > img->height ? img->height : cy + radius + 1;
    const int64_t x0 = cx - radius < 0 ? 0 : cx - radius, x1 = cx + radius + 1 > img->width ? img->width : cx + radius + 1;
    for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r2) {
                vtsImgSetPixel(img, static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
            }
        }
    }
}

// Both end points must lie inside the image; otherwise an error is returned and nothing is drawn.
// This keeps the line's centre inside too, so only its thickness needs clipping. Equal points
// succeed without drawing.
int32_t vtsDrawLineInImage(__tag_VSVL_OFFSCREEN* img, const VTS_POINT* from, const VTS_POINT* to, uint32_t colour,
                           int32_t halfWidth) {
    if (img == nullptr || from == nullptr || to == nullptr) {
        return VTS_ERR_NULL;
    }
    const int32_t W = img->width, H = img->height;
    auto inside = [W, H](const VTS_POINT* p) { return p->x >= 0 && p->y >= 0 && p->x < W && p->y < H; };
    if (!inside(from) || !inside(to)) {
        return VTS_ERR_POINT_COUNT;
    }
    const int64_t x0 = from->x, y0 = from->y, dx = to->x - from->x, dy = to->y - from->y;
    if (dx == 0 && dy == 0) {
        return VTS_OK;
    }
    const bool byRows = (dx < 0 ? -dx : dx) < (dy < 0 ? -dy : dy);
    // A thin line on a grey image stores its byte straight into the row instead of going through
    // the setter's format switch.
    const bool direct = halfWidth <= 0 && img->format == VTS_IFMT_GREY1;
    const int32_t hw = halfWidth < 0 ? 0 : halfWidth;
    // a to z is the covered range on the longer axis in ascending order, whichever way the points
    // were given.
    const int64_t a = byRows ? (from->y < to->y ? from->y : to->y) : (from->x < to->x ? from->x : to->x);
    const int64_t z = byRows ? (from->y < to->y ? to->y : from->y) : (from->x < to->x ? to->x : from->x);
    const int32_t L = byRows ? W : H;
    for (int64_t s = a; s <= z; ++s) {
        // Computed from the end points at each step, so both ends are hit exactly. From (0,0) to
        // (4,2), s = 3 gives 6 / 4 = 1. The divisor is the longer difference and cannot be 0 here.
        const int32_t v = byRows ? static_cast<int32_t>((x0 * dy + dx * (s - y0)) / dy)
                                 : static_cast<int32_t>((y0 * dx + dy * (s - x0)) / dx);
        if (direct) {
            Row(img, 0, byRows ? static_cast<int32_t>(s) : v)[byRows ? v : s] = C0(colour);
            continue;
        }
        // The thickness runs across the line and is cut to the image size L in that direction.
        const int32_t lo = v - hw < 0 ? 0 : v - hw;
        const int32_t hi = (v + hw + 1 > L ? L : v + hw + 1) - 1;
        for (int32_t c = lo; c <= hi; ++c) {
            if (byRows) {
                vtsImgSetPixel(img, c, static_cast<int32_t>(s), colour);
            } else {
                vtsImgSetPixel(img, static_cast<int32_t>(s), c, colour);
            }
        }
    }
    return VTS_OK;
}

// Tests each pixel near the centre against the equation of the rotated ellipse and colours those
// close to the curve, so an outline results and not a filled shape. A semi-axis of 0 or less draws
// nothing, which also avoids dividing by zero.
void vtsDrawEllipseInImage(__tag_VSVL_OFFSCREEN* img, const VTS_ELLIPSE* e, uint32_t colour) {
    if (img == nullptr || e == nullptr || e->a <= 0 || e->b <= 0) {
        return;
    }
    const float theta = static_cast<float>(e->angle) * 3.14159274f / 180.0f;
    const float ct = vtsFCOS(theta), st = vtsFSIN(theta);
    // The rotation may point the longer semi-axis in any direction, so the scan covers a square
    // built from the larger of the two.
    const int64_t m = e->a > e->b ? e->a : e->b;
    const int64_t y0 = e->cy - m < 0 ? 0 : e->cy - m, y1 = e->cy + m + 1 > img->height ? img->height : e->cy + m + 1;
    const int64_t x0 = e->cx - m < 0 ? 0 : e->cx - m, x1 = e->cx + m + 1 > img->width ? img->width : e->cx + m + 1;
    const float a2 = static_cast<float>(e->a) * static_cast<float>(e->a);
    const float b2 = static_cast<float>(e->b) * static_cast<float>(e->b);
    for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
            const float fx = static_cast<float>(x - e->cx), fy = static_cast<float>(y - e->cy);
            const float u = ct * fx + st * fy;
            const float v = st * fx - ct * fy;
            // The value is 1 on the curve itself. The accepted band from 0.9 to 1.1 is relative,
            // so larger ellipses get thicker lines: with a = b = 20 it covers distances from about
            // 18.97 to 20.98.
            const float q = (a2 * v * v + b2 * u * u) / (a2 * b2);
            if (q >= 0.9f && q <= 1.1f) {
                vtsImgSetPixel(img, static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
            }
        }
    }
}

void vtsImgGetValidRect(__tag_rect* out, const __tag_VSVL_OFFSCREEN* img, uint32_t background) {
    *out = {0, 0, 0, 0};
    // The result was already set to an empty rectangle, so a null image or another format returns
    // that. The background must be packed the way vtsImgGetPixel packs it, with the first stored
    // byte on top.
    if (img == nullptr || img->format != VTS_IFMT_BGR) {
        return;
    }
    *out = BackgroundBounds(img->width, img->height,
                            [img, background](int32_t x, int32_t y) { return vtsImgGetPixel(img, x, y) != background; });
}

// Copies rowBytes of each row and leaves the padding up to the pitch untouched. Identical
// pointers, null pointers and an empty row are ignored without an error.
void vtsJImgMemCpy(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t rowBytes,
                   int32_t rows) {
    if (dst == src || dst == nullptr || src == nullptr || rowBytes <= 0) {
        return;
    }
    for (int32_t y = 0; y < rows; ++y) {
        MMemCpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch,
                static_cast<uint32_t>(rowBytes));
    }
}

// Builds a table with one row and one column more than the image, where an entry is the sum of the
// pixels above and to the left of it. stride counts elements, not bytes, and must be at least
// width + 1. Depth 16 reads unsigned bytes and 272 signed ones. The 16-bit sums wrap, but
// differences stay right while the true box sum fits.
void vtsIntegral(const uint8_t* src, int32_t srcPitch, int32_t depth, uint16_t* sums, int32_t* squares,
                 int32_t stride, int32_t width, int32_t height) {
    if ((depth != 16 && depth != 272) || src == nullptr || sums == nullptr || width < 0 || height < 0) {
        return;
    }
    // The zero top row and left column let a box at the border be evaluated with the same four
    // lookups as any other.
    for (int32_t x = 0; x <= width; ++x) {
        sums[x] = 0;
        if (squares != nullptr) {
            squares[x] = 0;
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint16_t* above = sums + static_cast<ptrdiff_t>(y) * stride;
        uint16_t* row = above + stride;
        row[0] = 0;
        // Running totals of the current row are added to the entry above. They are unsigned, so
        // negative pixels and large sums wrap in a defined way.
        uint32_t run = 0, runSq = 0;
        int32_t* sqAbove = squares != nullptr ? squares + static_cast<ptrdiff_t>(y) * stride : nullptr;
        int32_t* sqRow = sqAbove != nullptr ? sqAbove + stride : nullptr;
        if (sqRow != nullptr) {
            sqRow[0] = 0;
        }
        for (int32_t x = 0; x < width; ++x) {
            const int32_t v = depth == 16 ? s[x] : static_cast<int8_t>(s[x]);
            run += static_cast<uint32_t>(v);
            row[x + 1] = static_cast<uint16_t>(above[x + 1] + run);
            if (sqRow != nullptr) {
                runSq += static_cast<uint32_t>(v * v);
                sqRow[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(sqAbove[x + 1]) + runSq);
            }
        }
    }
}

// Replaces each pixel with the mean of a box around it, using a zero-padded copy and its integral.
// The divisor is always box * box, so the padding darkens the border: in a flat area of 90 with
// box 3, the corner has the sum 360 and becomes 39 after truncation. A box that does not fit the
// image returns success and leaves dst unchanged.
int32_t vtsSmoothBlock(MMemMgr mem, const uint8_t* src, int32_t srcPitch, int32_t depth, uint8_t* dst,
                       int32_t dstPitch, int32_t dstDepth, int32_t width, int32_t height, int32_t box) {
    if (box <= 0 || box > width || box > height) {
        return VTS_OK;
    }
    if (src == nullptr || dst == nullptr || (depth != 16 && depth != 272)) {
        return VTS_ERR_NULL;
    }
    const int32_t ww = width + box, wh = height + box;
    const int32_t wpitch = Align4(ww);
    uint8_t* work = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(wpitch) * static_cast<uint32_t>(wh)));
    if (work == nullptr) {
        return VTS_ERR_NOMEM;
    }
    memset(work, 0, static_cast<size_t>(wpitch) * wh);
    // Shifting the image by half a box makes the window that starts at (x, y) in the copy centre
    // on source pixel (x, y). An even box reaches one pixel further to the left and top.
    vtsJImgMemCpy(work + static_cast<ptrdiff_t>(box / 2) * wpitch + box / 2, wpitch, src, srcPitch, width, height);
    // Rounds up to a multiple of four that is at least ww + 1, the entries needed per row: 7 gives
    // 8 and 8 gives 12.
    const int32_t stride = (ww + 4) & ~3;
    uint16_t* sums = static_cast<uint16_t*>(
        MMemAlloc(mem, static_cast<uint32_t>(stride) * static_cast<uint32_t>(wh + 1) * sizeof(uint16_t)));
    if (sums == nullptr) {
        // The first buffer is already held at this point and has to be returned before leaving.
        MMemFree(mem, work);
        return VTS_ERR_NOMEM;
    }
    vtsIntegral(work, wpitch, depth, sums, nullptr, stride, ww, wh);
    if (dstDepth == 16) {
        int32_t log2 = -1;
        // For a power of two the division by the box area becomes a shift of twice the exponent:
        // box 4 has log2 = 2 and shifts by 4, which divides by 16.
        if ((box & (box - 1)) == 0) {
            log2 = 0;
            while ((1 << log2) < box) {
                ++log2;
            }
        }
        // For other sizes the area's reciprocal with 23 fraction bits replaces a division per
        // pixel. It is rounded down, so a mean can come out one lower than the exact quotient.
        const uint64_t k = (1u << 23) / static_cast<uint32_t>(box * box);
        for (int32_t y = 0; y < height; ++y) {
            const uint16_t* top = sums + static_cast<ptrdiff_t>(y) * stride;
            const uint16_t* bot = sums + static_cast<ptrdiff_t>(y + box) * stride;
            for (int32_t x = 0; x < width; ++x) {
                // The four corners give the box sum modulo 65536, so wrapped table entries cancel
                // out. This needs a true sum below 65536, which holds for any unsigned content up
                // to box 16, as 256 * 255 = 65280.
                const uint16_t s16 = static_cast<uint16_t>(bot[x + box] - top[x + box] - bot[x] + top[x]);
                int32_t mean;
                if (depth == 16) {
                    mean = log2 >= 0 ? (s16 >> (2 * log2)) : static_cast<int32_t>((k * s16) >> 23);
                } else {
                    // The same 16 bits are read as signed here because the pixels were summed as
                    // signed bytes.
                    const int64_t s = static_cast<int16_t>(s16);
                    mean = log2 >= 0 ? static_cast<int32_t>(s >> (2 * log2))
                                     : static_cast<int32_t>((static_cast<int64_t>(k) * s) >> 23);
                }
                dst[static_cast<ptrdiff_t>(y) * dstPitch + x] = static_cast<uint8_t>(mean);
            }
        }
    }
    MMemFree(mem, sums);
    MMemFree(mem, work);
    return VTS_OK;
}

namespace {

// Integer YCbCr conversion with 15 fraction bits and 16384 added for rounding; 45941 / 32768 is
// about 1.402. Blue is left out since the hue uses only green and red. For y = 100, u = 128, v =
// 228 the results are r = 240 and g = 29.
void RedGreen(int32_t y, int32_t u, int32_t v, int32_t* r, int32_t* g) {
    *r = Clamp255((y * 32768 + (v - 128) * 45941 + 16384) >> 15);
    *g = Clamp255((y * 32768 - (u - 128) * 11277 - (v - 128) * 23401 + 16384) >> 15);
}

// Hue by table lookup instead of a division per pixel, for the image loops.
uint8_t TableHue(int32_t y, int32_t u, int32_t v) {
    int32_t r, g;
    RedGreen(y, u, v, &r, &g);
    // This also catches r = 0, since g is never negative, so the table index stays between 1 and
    // 255.
    if (g >= r) {
        return 255;
    }
    const uint64_t t = g_vtsReciprocal[r];
    return static_cast<uint8_t>((static_cast<uint64_t>(g) * t + (t >> 9)) >> 17);
}

}  // namespace

// The hue is green as a fraction of red in 256 steps: r = 240 and g = 29 give 7424 / 240 = 30.
// Since g is below r the quotient stays at or below 254, so 255 is free to mark pixels where red
// does not dominate.
uint8_t vtsYUV2Hue(int32_t y, int32_t u, int32_t v) {
    int32_t r, g;
    RedGreen(y, u, v, &r, &g);
    if (r == 0 || g >= r) {
        return 255;
    }
    return static_cast<uint8_t>(g * 256 / r);
}

// The two pixels of a four-byte group share its chroma and differ only in luma. Whole pairs are
// processed, so the last hue byte of an odd width is not written.
void vtsYUYVIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                    int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = hue + static_cast<ptrdiff_t>(y) * huePitch;
        for (int32_t x = 0; x + 1 < width; x += 2, s += 4) {
            d[x] = TableHue(s[0], s[1], s[3]);
            d[x + 1] = TableHue(s[2], s[1], s[3]);
        }
    }
}

// Three bytes per pixel mean each one has its own chroma, so any width is handled in full.
void vtsYUVIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                   int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = hue + static_cast<ptrdiff_t>(y) * huePitch;
        for (int32_t x = 0; x < width; ++x, s += 3) {
            d[x] = TableHue(s[0], s[1], s[2]);
        }
    }
}

// The first pixel's luma is byte 2 and the second's byte 0, as in the matching case of
// vtsImgGetPixel. The hue comes from the dividing function here, not from the table. An odd last
// column is left unwritten.
void vtsY1VY0UIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                      int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = hue + static_cast<ptrdiff_t>(y) * huePitch;
        for (int32_t x = 0; x + 1 < width; x += 2, s += 4) {
            d[x] = vtsYUV2Hue(s[2], s[3], s[1]);
            d[x + 1] = vtsYUV2Hue(s[0], s[3], s[1]);
        }
    }
}

}  // namespace pexlin_makeup

// Accepts an image with an interface format code and passes a converted copy of the descriptor on,
// so the caller's format field is not altered. The copy shares the plane pointers, so the drawing
// does reach the caller's pixels although image is const. The colour must be packed in the order
// vtsImgSetPixel expects.
extern "C" void VTS_DrawRect(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* rect, int32_t halfWidth,
                             uint32_t colour) {
    if (image == nullptr || rect == nullptr) {
        return;
    }
    __tag_VSVL_OFFSCREEN interior;
    VTS_TransToInteriorImgFmt(&interior, image);
    pexlin_makeup::vtsDrawRectInImage(&interior, rect, colour, halfWidth);
}
