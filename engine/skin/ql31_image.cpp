// Interior image records: creation, planes, offsets, copies, pixels and the format dispatcher.
#include "ql31_image.h"

#include <stddef.h>
#include <string.h>

#include "ql31_colour.h"
#include "ql31_memory.h"

namespace pexlin_skin {

namespace {

// A format code is read as bit fields: the low four bits give the channel count, the next four the
// bytes per sample, bits 24 to 27 the plane layout, bit 28 marks planar storage and the top three
// bits the chroma sampling. 0x10200013 thus reads as three channels of one byte, planar, layout 0,
// sampling 0. Sizes and offsets below rest on these fields, so a new code has to fill them
// consistently.
inline int32_t Channels(uint32_t f) { return static_cast<int32_t>(f & 0xF); }
inline int32_t SampleBytes(uint32_t f) { return static_cast<int32_t>((f >> 4) & 0xF); }
inline bool Planar(uint32_t f) { return (f & 0x10000000u) != 0; }
inline uint32_t Sampling(uint32_t f) { return f >> 29; }
inline uint32_t PlaneLayout(uint32_t f) { return (f >> 24) & 0xF; }
inline uint32_t PackedTop(uint32_t f) { return (f >> 24) & 0xEF; }  // top byte without bit 28
// A luma plane plus one plane of interleaved chroma, matched by exact code. ChromaOf and
// PlaneCount ask this first, because such an image has two planes whatever its channel field says.
inline bool TwoPlane(uint32_t f) {
    return f == QL31_FMT_YUV422LP || f == QL31_FMT_YUV420LP || f == QL31_FMT_YUV420VU;
}
inline bool ThreeByte(uint32_t f) {
    return f == QL31_FMT_YUV || f == QL31_FMT_BGR888 || f == QL31_FMT_RGB888 || f == 0x200013 || f == 0x600013;
}

// Chroma plane size and position divisors of a planar layout: (x shift, y shift).
struct ChromaShift {
    int32_t x, y;
};

// Gives the shifts that turn a luma size or position into a chroma one: {1, 1} maps 640 x 480 to
// 320 x 240. False means that the chroma geometry is unknown and *s is left unset.
bool ChromaOf(uint32_t f, ChromaShift* s) {
    if (TwoPlane(f)) {
        *s = {0, Sampling(f) == 2 ? 1 : 0};
        return true;
    }
    if (PlaneLayout(f) != 0) return false;
    switch (Sampling(f)) {
    case 0: *s = {0, 0}; return true;
    case 1: *s = {1, 0}; return true;
    case 2: *s = {1, 1}; return true;
    default: return false;
    }
}

int32_t PlaneCount(uint32_t f) { return TwoPlane(f) ? 2 : Channels(f); }

// Bytes of one pixel step in a packed row (0: not a packed layout we know).
int32_t PackedStep(uint32_t f) {
    // Layouts that share chroma between pixels still average two bytes per pixel, so the step is
    // right for row lengths but does not locate a chroma byte; Locate does that. 0x200013 has a
    // zero top byte and three channels and gives 3.
    const uint32_t top = PackedTop(f);
    if (top >= 0x20 && top <= 0x24) return 2;
    if (top == 0x01) return 2;
    if (top == 0) return Channels(f) == 3 ? 3 : (Channels(f) == 1 ? 1 : 0);
    return 0;
}

// y is widened before the multiplication so that row times pitch is computed in pointer width, not
// in 32 bits.
inline uint8_t* At(uint8_t* base, int32_t pitch, int32_t y, int32_t x) {
    return base + static_cast<ptrdiff_t>(y) * pitch + x;
}

}  // namespace

// The public code is the index into the table, so the order of the entries is the mapping itself
// and a new one belongs at the end. Entry 11 maps to itself.
uint32_t QL31InteriorFormat(int32_t publicCode) {
    static const uint32_t kTable[] = {QL31_FMT_GREY,         QL31_FMT_Y1VY0U,       QL31_FMT_YUYV,
                                      QL31_FMT_YUV420LP,     QL31_FMT_YUV420VU,     QL31_FMT_YUV420PLANAR,
                                      QL31_FMT_YUV422PLANAR, QL31_FMT_YYUV,         QL31_FMT_UYVY,
                                      QL31_FMT_YUV422LP,     QL31_FMT_YUV444PLANAR, 11,
                                      QL31_FMT_YUV,          QL31_FMT_Y8U4V4,       QL31_FMT_BGR888,
                                      QL31_FMT_RGB888};
    if (publicCode >= 0 && publicCode < static_cast<int32_t>(sizeof(kTable) / sizeof(kTable[0]))) {
        return kTable[publicCode];
    }
    // A value outside the table passes through unchanged, so an interior code beyond the table's
    // range can be given here as well.
    return static_cast<uint32_t>(publicCode);
}

// Copies the record, not the pixels: both records point at the same memory afterwards, and changes
// to pixels show through either.
QL31_IMAGE QL31FromPublic(const VQL_IMAGE& image) {
    QL31_IMAGE out;
    out.width = image.width;
    out.height = image.height;
    out.format = QL31InteriorFormat(image.format);
    for (int i = 0; i < 4; ++i) {
        out.pitch[i] = image.pitch[i];
        out.plane[i] = image.plane[i];
    }
    out.data = image.data;
    return out;
}

VQL_IMAGE QL31ToPublic(const QL31_IMAGE& image, int32_t publicCode) {
    VQL_IMAGE out;
    out.width = image.width;
    out.height = image.height;
    out.format = publicCode;
    for (int i = 0; i < 4; ++i) {
        out.pitch[i] = image.pitch[i];
        out.plane[i] = image.plane[i];
    }
    out.data = image.data;
    return out;
}

// Fills in size, format, pitch[0] and data, with all planes in one block. Plane pointers are not
// touched, so the record must come with plane[0] null; otherwise QL31ImgChunky2Plannar takes the
// old planes as current. Once the first check has passed, a failure leaves data null, so
// QL31ImgRelease can still be called.
int32_t QL31ImgCreate(MMemMgr mgr, QL31_IMAGE* out, uint32_t format, int32_t width, int32_t height) {
    if (out == nullptr || width <= 0 || height <= 0) return VQL_ERR_NULL;
    out->width = width;
    out->height = height;
    out->format = format;
    out->data = nullptr;
    const int64_t bytes = SampleBytes(format);
    int64_t pitch = 0, size = 0;
    if (!Planar(format)) {
        const int32_t step = PackedStep(format);
        if (step == 0) return VQL_ERR_FORMAT;
        pitch = QL31JMemLength(step * width);
        size = height * bytes * pitch;
    } else {
        ChromaShift cs;
        if (Channels(format) != 1 && !ChromaOf(format, &cs)) return VQL_ERR_FORMAT;
        pitch = QL31JMemLength(width);
        size = height * pitch;
        if (Channels(format) > 1) {
            // Chroma is added to the luma size by layout. For 640 x 480 with sampling 2, if
            // QL31JMemLength leaves 640 and 320 as they are, two planes need 307200 + 240 * 640 =
            // 460800 samples and three planes 307200 + 2 * 240 * 320, the same total. Half heights
            // round down, as they do when the block is sliced.
            if (TwoPlane(format) && Sampling(format) == 2) {
                size += static_cast<int64_t>(height / 2) * pitch;
            } else if (Sampling(format) == 0) {
                size += static_cast<int64_t>(Channels(format) - 1) * height * pitch;
            } else if (Sampling(format) == 1) {
                size += static_cast<int64_t>(Channels(format) - 1) * height * QL31JMemLength(width / 2);
            } else {
                size += 2 * static_cast<int64_t>(height / 2) * QL31JMemLength(width / 2);
            }
        }
        size *= bytes;
    }
    // The size was summed in 64 bits and is narrowed to int32_t for the allocator below, so
    // anything larger is refused first. A code with zero bytes per sample gives size 0 and ends
    // here too.
    if (width > 0x7FFFFFF || size <= 0 || size > 0x7FFFFFFF) return VQL_ERR_NOMEM;
    out->pitch[0] = static_cast<int32_t>(pitch);
    out->data = static_cast<uint8_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(size)));
    return out->data == nullptr ? VQL_ERR_NOMEM : VQL_OK;
}

// data must still be the address that QL31ImgCreate obtained, so release the original record and
// not a packed one moved by QL31ImgOffset. Clearing data makes a second call do nothing; plane
// pointers keep their old values and must not be used afterwards.
void QL31ImgRelease(MMemMgr mgr, QL31_IMAGE* image) {
    if (image == nullptr) return;
    if (image->data != nullptr) QL31JMemFree(mgr, image->data);
    image->data = nullptr;
}

// Derives the plane pointers and pitches of a planar image from its single block; packed images
// pass unchanged. The arithmetic has to mirror the sizes in QL31ImgCreate, or the last plane would
// run past the block.
int32_t QL31ImgChunky2Plannar(QL31_IMAGE* image) {
    if (image == nullptr) return VQL_ERR_NULL;
    const uint32_t f = image->format;
    if (!Planar(f)) return VQL_OK;
    // Planes that are already set win, even with data null, so repeated calls are harmless and the
    // caller's own pitches survive.
    if (image->plane[0] != nullptr) return VQL_OK;
    if (image->data == nullptr) return VQL_ERR_NULL;
    uint8_t* buffer = image->data;
    const int32_t w = image->width, h = image->height;
    const ptrdiff_t bytes = SampleBytes(f);
    if (Channels(f) == 1) {
        image->plane[0] = buffer;
        return VQL_OK;
    }
    if (TwoPlane(f)) {
        image->plane[0] = buffer;
        image->plane[1] = buffer + static_cast<ptrdiff_t>(h) * bytes * image->pitch[0];
        // Both planes use the caller's pitch[0] here, unlike the three-plane case below, which
        // recomputes it.
        image->pitch[1] = image->pitch[0];
        return VQL_OK;
    }
    if (PlaneLayout(f) != 0 || Channels(f) != 3) return VQL_ERR_FORMAT;
    // The pitch comes from the width and replaces pitch[0], so the block must be padded the way
    // QL31JMemLength does it. Slice before narrowing width for a sub-rectangle; afterwards the
    // planes would be computed for the wrong row length.
    const int32_t p0 = QL31JMemLength(w);
    const ptrdiff_t lumaBytes = static_cast<ptrdiff_t>(h) * p0 * bytes;
    switch (Sampling(f)) {
    case 0:
        image->plane[0] = buffer;
        image->plane[1] = buffer + lumaBytes;
        image->plane[2] = buffer + 2 * lumaBytes;
        image->pitch[0] = image->pitch[1] = image->pitch[2] = p0;
        return VQL_OK;
    case 1:
    case 2: {
        const int32_t p1 = QL31JMemLength(w / 2);
        const int32_t rows = Sampling(f) == 1 ? h : h / 2;
        image->plane[0] = buffer;
        image->plane[1] = buffer + lumaBytes;
        image->plane[2] = image->plane[1] + static_cast<ptrdiff_t>(rows) * p1 * bytes;
        image->pitch[0] = p0;
        image->pitch[1] = image->pitch[2] = p1;
        return VQL_OK;
    }
    default: return VQL_ERR_FORMAT;
    }
}

// Moves the image origin to (x, y) without checking bounds and without reducing width and height;
// the caller adjusts those. Packed images move data, planar ones their planes, so it is best
// applied to a copy of the record that owns the memory.
int32_t QL31ImgOffset(QL31_IMAGE* image, int32_t x, int32_t y) {
    if (image == nullptr) return VQL_ERR_NULL;
    const uint32_t f = image->format;
    const ptrdiff_t bytes = SampleBytes(f);
    // Grey given through data alone moves data and leaves plane[0] null, which is the pointer
    // GreyAt then falls back to.
    if (f == QL31_FMT_GREY && image->plane[0] == nullptr) {
        if (image->data != nullptr) image->data = At(image->data, image->pitch[0], y, x);
        return VQL_OK;
    }
    if (!Planar(f)) {
        if (image->data != nullptr) {
            image->data += bytes * (static_cast<ptrdiff_t>(y) * image->pitch[0] +
                                    static_cast<ptrdiff_t>(PackedStep(f)) * x);
        }
        return VQL_OK;
    }
    const int32_t res = QL31ImgChunky2Plannar(image);
    if (res != VQL_OK) return res;
    image->plane[0] += bytes * (static_cast<ptrdiff_t>(y) * image->pitch[0] + x);
    ChromaShift cs;
    if (Channels(f) > 1 && ChromaOf(f, &cs)) {
        for (int32_t p = 1; p < PlaneCount(f); ++p) {
            // With shifts {1, 1}, the point (10, 6) moves each chroma plane by 3 rows and 5
            // samples; in a two-plane layout x is not halved, and 10 bytes are five pairs.
            image->plane[p] += bytes * (static_cast<ptrdiff_t>(y >> cs.y) * image->pitch[p] + (x >> cs.x));
        }
    }
    return VQL_OK;
}

// Copies the source's size into the top left corner of a destination of equal or larger size;
// pixels beyond it stay as they were. There is no conversion or scaling.
int32_t QL31ImgCpy(const QL31_IMAGE* src, QL31_IMAGE* dst) {
    if (src == nullptr || dst == nullptr) return VQL_ERR_NULL;
    if (src == dst) return VQL_OK;
    if (src->format != dst->format) return VQL_ERR_FORMAT;
    if (dst->width < src->width || dst->height < src->height) return VQL_ERR_SIZE;
    // Slicing happens on copies, so the callers' records keep their plane pointers and pitches.
    QL31_IMAGE s = *src, d = *dst;
    int32_t res = QL31ImgChunky2Plannar(&s);
    if (res == VQL_OK) res = QL31ImgChunky2Plannar(&d);
    if (res != VQL_OK) return res;
    const uint32_t f = s.format;
    const int32_t w = s.width, h = s.height, bytes = SampleBytes(f);
    if (w <= 0 || h <= 0) return VQL_OK;
    if (Planar(f)) {
        ChromaShift cs = {0, 0};
        if (Channels(f) > 1 && !ChromaOf(f, &cs)) return VQL_ERR_FORMAT;
        for (int32_t p = 0; p < PlaneCount(f); ++p) {
            const int32_t pw = p == 0 ? w : w >> cs.x, ph = p == 0 ? h : h >> cs.y;
            QL31JImgMemCpy(d.plane[p], d.pitch[p], s.plane[p], s.pitch[p], pw * bytes, ph);
        }
        return VQL_OK;
    }
    const int32_t step = PackedStep(f);
    if (step == 0 || s.data == nullptr || d.data == nullptr) return step == 0 ? VQL_ERR_FORMAT : VQL_ERR_NULL;
    QL31JImgMemCpy(d.data, d.pitch[0], s.data, s.pitch[0], w * step * bytes, h);
    return VQL_OK;
}

namespace {

// Byte addresses of a pixel's three components; false for a code not handled.
struct PixelRefs {
    uint8_t* a;
    uint8_t* b;
    uint8_t* c;
};

// Finds the bytes in which a pixel's components are stored, for both reading and writing. The
// caller checks the coordinates first. For three-byte formats a, b and c follow memory order, so a
// is blue in BGR888 and red in RGB888.
bool Locate(const QL31_IMAGE& img, int32_t x, int32_t y, bool forSet, PixelRefs* r) {
    const uint32_t f = img.format;
    uint8_t* row = img.data == nullptr ? nullptr : At(img.data, img.pitch[0], y, 0);
    // Two neighbouring pixels share a four-byte group. For x = 5 it starts at byte 8, so YUYV has
    // Y at 10, U at 9 and V at 11.
    uint8_t* pair = row == nullptr ? nullptr : row + 4 * (x / 2);
    if (ThreeByte(f)) {
        if (row == nullptr) return false;
        *r = {row + 3 * x, row + 3 * x + 1, row + 3 * x + 2};
        return true;
    }
    switch (f) {
    case QL31_FMT_YUYV: if (!row) return false; *r = {row + 2 * x, pair + 1, pair + 3}; return true;
    case QL31_FMT_UYVY: if (!row) return false; *r = {row + 2 * x + 1, pair, pair + 2}; return true;
    case QL31_FMT_YYUV:
        // Writing is refused for this layout, and QL31ImgSetPixel then returns VQL_OK with the
        // pixel unchanged.
        if (!row || forSet) return false;
        *r = {pair + (x % 2), pair + 2, pair + 3};
        return true;
    // The second pixel's luma comes first in the group: even x reads byte 2, odd x byte 0.
    case QL31_FMT_Y1VY0U: if (!row) return false; *r = {pair + 2 - 2 * (x % 2), pair + 3, pair + 1}; return true;
    case QL31_FMT_Y8U4V4: {
        if (!row) return false;
        // Eight pixels take 16 bytes: eight Y, four U, four V. For x = 13 the group starts at 16,
        // with Y at 21, U at 26 and V at 30.
        uint8_t* g = row + 16 * (x / 8);
        *r = {g + x % 8, g + 8 + (x % 8) / 2, g + 12 + (x % 8) / 2};
        return true;
    }
    default: break;
    }
    if (!Planar(f)) return false;
    // The planes are worked out on a copy because img is const. Slicing the record once before a
    // pixel loop spares this calculation on each call.
    QL31_IMAGE s = img;
    if (QL31ImgChunky2Plannar(&s) != VQL_OK) return false;
    uint8_t* l = At(s.plane[0], s.pitch[0], y, x);
    switch (f) {
    case QL31_FMT_YUV444PLANAR:
        *r = {l, At(s.plane[1], s.pitch[1], y, x), At(s.plane[2], s.pitch[2], y, x)};
        return true;
    case 0x10200013:
        if (forSet) return false;
        *r = {l, At(s.plane[1], s.pitch[1], y, x), At(s.plane[2], s.pitch[2], y, x)};
        return true;
    case QL31_FMT_YUV422PLANAR:
        *r = {l, At(s.plane[1], s.pitch[1], y, x / 2), At(s.plane[2], s.pitch[2], y, x / 2)};
        return true;
    case QL31_FMT_YUV420PLANAR:
        *r = {l, At(s.plane[1], s.pitch[1], y / 2, x / 2), At(s.plane[2], s.pitch[2], y / 2, x / 2)};
        return true;
    case QL31_FMT_YUV422LP: {
        uint8_t* c = At(s.plane[1], s.pitch[1], y, 2 * (x / 2));
        *r = {l, c, c + 1};
        return true;
    }
    case QL31_FMT_YUV420LP: {
        uint8_t* c = At(s.plane[1], s.pitch[1], y / 2, 2 * (x / 2));
        *r = {l, c, c + 1};
        return true;
    }
    case QL31_FMT_YUV420VU: {
        // The pair starts at an even byte and holds V before U, hence c + 1 for the second
        // component. At (7, 5) it lies in chroma row 2, V at byte 6 and U at byte 7.
        uint8_t* c = At(s.plane[1], s.pitch[1], y / 2, 2 * (x / 2));
        *r = {l, c + 1, c};
        return true;
    }
    default: return false;
    }
}

inline bool Inside(const QL31_IMAGE& img, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < img.width && y < img.height;
}

uint8_t* GreyAt(const QL31_IMAGE& img, int32_t x, int32_t y) {
    uint8_t* base = img.plane[0] != nullptr ? img.plane[0] : img.data;
    return base == nullptr ? nullptr : At(base, img.pitch[0], y, x);
}

}  // namespace

// Returns the components packed as a << 16 | b << 8 | c, in the order Locate gives them. 0 also
// stands for a point outside the image or a format that cannot be read, so it cannot be told from
// a pixel whose components are all zero.
uint32_t QL31ImgGetPixel(const QL31_IMAGE* image, int32_t x, int32_t y) {
    if (image == nullptr || !Inside(*image, x, y)) return 0;
    if (image->format == QL31_FMT_GREY) {
        const uint8_t* p = GreyAt(*image, x, y);
        // Grey fills the top component alone: 200 becomes 0xC80000.
        return p == nullptr ? 0 : static_cast<uint32_t>(*p) << 16;
    }
    if (image->format == QL31_FMT_RGB565) {
        if (image->data == nullptr) return 0;
        const uint8_t* p = At(image->data, image->pitch[0], y, 2 * x);
        const uint32_t w = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
        // The 5, 6 and 5 bit fields are shifted up with zero low bits, so 0xFFFF reads as
        // 0xF8FCF8. Writing that value back restores the same word.
        return (((w >> 11) & 0x1F) << 3) << 16 | (((w >> 5) & 0x3F) << 2) << 8 | ((w & 0x1F) << 3);
    }
    PixelRefs r;
    if (!Locate(*image, x, y, false, &r)) return 0;
    return static_cast<uint32_t>(*r.a) << 16 | static_cast<uint32_t>(*r.b) << 8 | *r.c;
}

// Takes the same packing as QL31ImgGetPixel. Where chroma is shared, writing one pixel also
// changes the colour of its neighbours: two pixels in a 4:2:2 layout, four in 4:2:0.
int32_t QL31ImgSetPixel(const QL31_IMAGE* image, int32_t x, int32_t y, uint32_t value) {
    if (image == nullptr || !Inside(*image, x, y)) return VQL_ERR_NULL;
    const uint8_t aa = static_cast<uint8_t>(value >> 16), bb = static_cast<uint8_t>(value >> 8),
                  cc = static_cast<uint8_t>(value);
    if (image->format == QL31_FMT_GREY) {
        uint8_t* p = GreyAt(*image, x, y);
        if (p == nullptr) return VQL_ERR_NULL;
        *p = aa;
        return VQL_OK;
    }
    if (image->format == QL31_FMT_RGB565) {
        if (image->data == nullptr) return VQL_ERR_NULL;
        uint8_t* p = At(image->data, image->pitch[0], y, 2 * x);
        const uint32_t w = (static_cast<uint32_t>(aa >> 3) << 11) | (static_cast<uint32_t>(bb >> 2) << 5) | (cc >> 3);
        p[0] = static_cast<uint8_t>(w & 0xFF);
        p[1] = static_cast<uint8_t>(w >> 8);
        return VQL_OK;
    }
    if (Planar(image->format)) {
        QL31_IMAGE s = *image;
        // Slicing is tried here first so that its error reaches the caller; a failure inside
        // Locate would end as VQL_OK.
        const int32_t res = QL31ImgChunky2Plannar(&s);
        if (res != VQL_OK) return res;
    }
    PixelRefs r;
    if (!Locate(*image, x, y, true, &r)) return VQL_OK;  // nothing written for an unlisted code
    *r.a = aa;
    *r.b = bb;
    *r.c = cc;
    return VQL_OK;
}

// Converts between BGR888 and the formats in the table, plus RGB888 to RGB565; equal formats are
// copied. Other pairs, such as YUYV to YUV420LP, give VQL_ERR_FORMAT, and the caller has to go
// through a BGR888 image in two calls.
int32_t QL31ImgFmtTrans(const QL31_IMAGE* src, QL31_IMAGE* dst) {
    if (src == nullptr || dst == nullptr) return VQL_ERR_NULL;
    QL31_IMAGE s = *src, d = *dst;
    int32_t res = QL31ImgChunky2Plannar(&s);
    if (res == VQL_OK) res = QL31ImgChunky2Plannar(&d);
    if (res != VQL_OK) return res;
    if (s.format == d.format) return QL31ImgCpy(src, dst);
    if (d.width < s.width || d.height < s.height) return VQL_ERR_SIZE;
    const int32_t w = s.width, h = s.height;
    // Packed sides are (data, pitch[0]); the grey plane is plane[0].
    const uint8_t* sp = Planar(s.format) ? s.plane[0] : s.data;
    uint8_t* dp = Planar(d.format) ? d.plane[0] : d.data;
    if (sp == nullptr || dp == nullptr) return VQL_ERR_NULL;
    const int32_t spt = s.pitch[0], dpt = d.pitch[0];
    using Packed = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
    using ToPlanar = void (*)(const uint8_t*, int32_t, uint8_t* const[], const int32_t[], int32_t, int32_t);
    using FromPlanar = void (*)(const uint8_t* const[], const int32_t[], uint8_t*, int32_t, int32_t, int32_t);
    // One row per format, with BGR888 as the other side: the To functions start from BGR888, the
    // From functions end in it. A row needs packedTo or planarTo, since planarTo is called without
    // a test when packedTo is null.
    struct Route {
        uint32_t code;
        Packed packedTo, packedFrom;
        ToPlanar planarTo;
        FromPlanar planarFrom;
    };
    static const Route kRoutes[] = {
        {QL31_FMT_YUV, QL31BGRIMG2YUV, QL31YUVIMG2BGR, nullptr, nullptr},
        {QL31_FMT_RGB888, QL31BGRIMG2RGB, QL31RGBIMG2BGR, nullptr, nullptr},
        {QL31_FMT_RGB565, QL31BGRIMG2RGB565, QL31RGB565IMG2BGR, nullptr, nullptr},
        {QL31_FMT_GREY, QL31BGRIMG2Y, nullptr, nullptr, nullptr},
        {QL31_FMT_YUYV, QL31BGRIMG2YUYV, QL31YUYVIMG2BGR, nullptr, nullptr},
        {QL31_FMT_UYVY, QL31BGRIMG2UYVY, QL31UYVYIMG2BGR, nullptr, nullptr},
        {QL31_FMT_Y8U4V4, QL31BGRIMG2Y8U4V4, QL31Y8U4V4IMG2BGR, nullptr, nullptr},
        {QL31_FMT_YYUV, QL31BGRIMG2YYUV, QL31YYUVIMG2BGR, nullptr, nullptr},
        {QL31_FMT_Y1VY0U, QL31BGRIMG2Y1VY0U, QL31Y1VY0UIMG2BGR, nullptr, nullptr},
        {QL31_FMT_YUV444PLANAR, nullptr, nullptr, QL31BGRIMG2YUV444Planar, QL31YUV444PlanarIMG2BGR},
        {QL31_FMT_YUV422PLANAR, nullptr, nullptr, QL31BGRIMG2YUV422Planar, QL31YUV422PlanarIMG2BGR},
        {QL31_FMT_YUV422LP, nullptr, nullptr, QL31BGRIMG2YUV422LP, QL31YUV422LPIMG2BGR},
        {QL31_FMT_YUV420PLANAR, nullptr, nullptr, QL31BGRIMG2YUV420Planar, QL31YUV420PlanarIMG2BGR},
        {QL31_FMT_YUV420LP, nullptr, nullptr, QL31BGRIMG2YUV420LP, QL31YUV420LPIMG2BGR},
        {QL31_FMT_YUV420VU, nullptr, nullptr, QL31BGRIMG2YUV420VU, QL31YUV420VUIMG2BGR},
    };
    // Handled before the loop because neither side is BGR888, so no row could match.
    if (s.format == QL31_FMT_RGB888 && d.format == QL31_FMT_RGB565) {
        QL31RGBIMG2RGB565(sp, spt, dp, dpt, w, h);
        return VQL_OK;
    }
    for (const Route& r : kRoutes) {
        if (s.format == QL31_FMT_BGR888 && d.format == r.code) {
            if (r.packedTo != nullptr) {
                r.packedTo(sp, spt, dp, dpt, w, h);
            } else {
                r.planarTo(sp, spt, d.plane, d.pitch, w, h);
            }
            return VQL_OK;
        }
        if (d.format == QL31_FMT_BGR888 && s.format == r.code) {
            if (r.packedFrom != nullptr) {
                r.packedFrom(sp, spt, dp, dpt, w, h);
                return VQL_OK;
            }
            if (r.planarFrom != nullptr) {
                r.planarFrom(s.plane, s.pitch, dp, dpt, w, h);
                return VQL_OK;
            }
            // Grey ends here as a source: its row has no function back to BGR888.
            return VQL_ERR_FORMAT;
        }
    }
    return VQL_ERR_FORMAT;
}

// Rounds a width up to whole groups of the format: 5 becomes 8 for QL31_FMT_YUV, planar codes and
// Y8U4V4, and 6 for the rest. At 9 they differ: 12, 16 for Y8U4V4, and 10. A negative width gives
// 0.
int32_t QL31ImgAlign(uint32_t format, int32_t width) {
    if (width < 0) return 0;
    const uint32_t w = static_cast<uint32_t>(width);
    if (format == QL31_FMT_YUV || Planar(format)) return static_cast<int32_t>((w + 3) & ~3u);
    if (format == QL31_FMT_Y8U4V4) return static_cast<int32_t>((w + 7) & ~7u);
    return static_cast<int32_t>((w + 1) & ~1u);
}

}  // namespace pexlin_skin
