// Debug drawing into an image: drawing codes, single pixels and rectangle frames.
#include "image_draw.h"

#include <stddef.h>

namespace vnr {

namespace {

struct CodePair {
    uint32_t publicCode;
    uint32_t drawingCode;
};

// DrawingCodeOf scans these rows in order. No drawing code here equals a public code, so a
// descriptor that is already translated passes through a second translation unchanged. The code
// 0x105 maps to kDrawUndrawn, which has no case in ImgSetPixel, so such images are accepted but
// stay untouched.
constexpr CodePair kCodes[] = {
    {0x201, kDrawPacked24},   {0x204, kDrawPacked24From204}, {0x401, kDrawPacked24From401},   {0x501, kDrawYuyv},   {0x502, kDrawYvyuPairs},
    {0x503, kDrawUyvy},  {0x601, kDrawI420},   {0x603, kDrawI422},  {0x604, kDrawI444},   {0x701, kDrawGrey},
    {0x801, kDrawNv12},  {0x802, kDrawNv21},   {0x803, kDrawNv16},  {0xB03, kDrawGroup8}, {0x105, kDrawUndrawn},
};

// Byte of plane p at row r; null without the plane.
uint8_t* Row(const __tag_VSVL_OFFSCREEN* image, int p, int32_t r) {
    if (image->plane[p] == nullptr) return nullptr;
    // The row is widened before the multiplication so that, where ptrdiff_t has 64 bits, a large
    // row times pitch does not overflow int32.
    return image->plane[p] + static_cast<ptrdiff_t>(r) * image->pitch[p];
}

// Only the null row is caught here. The offset is not compared with the pitch, so ImgSetPixel must
// have checked x and y first.
void Put(uint8_t* row, int64_t offset, uint8_t value) {
    if (row != nullptr) row[offset] = value;
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// a + b and a - b without overflow, clamped to the int32 range.
int32_t Add(int32_t a, int32_t b) {
    const int64_t s = static_cast<int64_t>(a) + b;
    return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s));
}
// Negating INT32_MIN would overflow, hence the substitute. The calls in this file subtract a
// thickness of zero or more, or 1, and never reach it.
int32_t Sub(int32_t a, int32_t b) { return Add(a, b == INT32_MIN ? INT32_MAX : -b); }

}  // namespace

uint32_t DrawingCodeOf(uint32_t publicCode) {
    for (const CodePair& c : kCodes) {
        if (c.publicCode == publicCode) return c.drawingCode;
    }
    return publicCode;
}

__tag_VSVL_OFFSCREEN* _TransToInteriorImgFmt(__tag_VSVL_OFFSCREEN* out, const __tag_VSVL_OFFSCREEN* image) {
    if (out == nullptr || image == nullptr) return out;
    *out = *image;
    // The plane pointers were copied as they are, so drawing through the copy changes the caller's
    // pixels while the caller's descriptor keeps its public format.
    out->format = DrawingCodeOf(image->format);
    return out;
}

void ImgSetPixel(const __tag_VSVL_OFFSCREEN* image, int32_t x, int32_t y, uint32_t colour) {
    if (image == nullptr || x < 0 || y < 0 || x >= image->width || y >= image->height) return;
    const uint8_t c2 = static_cast<uint8_t>(colour >> 16);
    const uint8_t c1 = static_cast<uint8_t>(colour >> 8);
    const uint8_t c0 = static_cast<uint8_t>(colour);
    // Offset of the four-byte group that pixels x and x + 1 share for even x: x = 4 and x = 5 both
    // give 8. The packed 4:2:2 cases write up to pair + 3, so with an odd width the row still
    // needs room for the whole last group.
    const int64_t pair = 4 * static_cast<int64_t>(x / 2);
    switch (image->format) {
    case kDrawPacked24:
    case kDrawPacked24From204:
    case kDrawPacked24From401:
    case kDrawPacked24Other4:
    case kDrawPacked24Other8: {
        uint8_t* row = Row(image, 0, y);
        Put(row, 3 * static_cast<int64_t>(x), c2);
        Put(row, 3 * static_cast<int64_t>(x) + 1, c1);
        Put(row, 3 * static_cast<int64_t>(x) + 2, c0);
        break;
    }
    // For x = 5 the luma goes to byte 10 and the chroma to bytes 9 and 11. Pixel 4 uses the same
    // chroma, so drawing one pixel also tints its neighbour.
    case kDrawYuyv: {
        uint8_t* row = Row(image, 0, y);
        Put(row, 2 * static_cast<int64_t>(x), c2);
        Put(row, pair + 1, c1);
        Put(row, pair + 3, c0);
        break;
    }
    case kDrawYvyuPairs: {
        uint8_t* row = Row(image, 0, y);
        // The two luma bytes of a pair are stored in reverse: x = 4 writes byte 10 and x = 5
        // writes byte 8.
        Put(row, pair + 2 - 2 * (x % 2), c2);
        Put(row, pair + 1, c0);
        Put(row, pair + 3, c1);
        break;
    }
    case kDrawUyvy: {
        uint8_t* row = Row(image, 0, y);
        Put(row, 2 * static_cast<int64_t>(x) + 1, c2);
        Put(row, pair, c1);
        Put(row, pair + 2, c0);
        break;
    }
    case kDrawI420:
    case kDrawI422: {
        // I420 shares a chroma row between two image rows, so y = 7 uses chroma row 3; I422 has
        // one for every image row.
        const int32_t chromaRow = image->format == kDrawI420 ? y / 2 : y;
        Put(Row(image, 0, y), x, c2);
        Put(Row(image, 1, chromaRow), x / 2, c1);
        Put(Row(image, 2, chromaRow), x / 2, c0);
        break;
    }
    case kDrawI444:
        Put(Row(image, 0, y), x, c2);
        Put(Row(image, 1, y), x, c1);
        Put(Row(image, 2, y), x, c0);
        break;
    case kDrawGrey:
        Put(Row(image, 0, y), x, c2);
        break;
    case kDrawNv12:
    case kDrawNv21:
    case kDrawNv16: {
        const int32_t chromaRow = image->format == kDrawNv16 ? y : y / 2;
        const bool vFirst = image->format == kDrawNv21;
        uint8_t* chroma = Row(image, 1, chromaRow);
        Put(Row(image, 0, y), x, c2);
        Put(chroma, 2 * static_cast<int64_t>(x / 2), vFirst ? c0 : c1);
        Put(chroma, 2 * static_cast<int64_t>(x / 2) + 1, vFirst ? c1 : c0);
        break;
    }
    // Eight pixels take 16 bytes: eight luma, then four c1, then four c0. For x = 13 the group
    // starts at 16 and in is 5, so the bytes written are 21, 26 and 30.
    case kDrawGroup8: {
        uint8_t* row = Row(image, 0, y);
        const int64_t group = 16 * static_cast<int64_t>(x / 8);
        const int32_t in = x % 8;
        Put(row, group + in, c2);
        Put(row, group + 8 + in / 2, c1);
        Put(row, group + 12 + in / 2, c0);
        break;
    }
    // Public codes land here too, so a descriptor has to go through _TransToInteriorImgFmt before
    // anything is drawn.
    default:
        break;
    }
}

void _DrawRectInImage(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* rect, uint32_t colour, int32_t thickness) {
    if (image == nullptr || rect == nullptr || thickness < 0) return;
    const int32_t w = image->width;
    const int32_t h = image->height;
    const int32_t t = thickness;
    // Exclusive end offset of the top and left edges: with top = 20 and t = 1 the rows are 19, 20
    // and 21.
    const int32_t t1 = Add(t, 1);
    // Horizontal edges span only the columns inside the rectangle and vertical edges only its
    // rows, so the outer corner squares stay empty. Clipping in the loop bounds also keeps a huge
    // rectangle from costing more than the image size.
    for (int32_t x = Max(rect->left, 0); x < Min(w, rect->right); ++x) {
        for (int32_t y = Max(Sub(rect->top, t), 0); y < Min(Add(rect->top, t1), h); ++y) ImgSetPixel(image, x, y, colour);
        // right and bottom are exclusive, so the edge is centred one before them: bottom = 30 and
        // t = 1 give rows 28 to 30.
        const int32_t last = Sub(rect->bottom, 1);
        for (int32_t y = Max(Sub(last, t), 0); y < Min(Add(rect->bottom, t), h); ++y) ImgSetPixel(image, x, y, colour);
    }
    for (int32_t y = Max(rect->top, 0); y < Min(h, rect->bottom); ++y) {
        for (int32_t x = Max(Sub(rect->left, t), 0); x < Min(Add(rect->left, t1), w); ++x) ImgSetPixel(image, x, y, colour);
        const int32_t last = Sub(rect->right, 1);
        for (int32_t x = Max(Sub(last, t), 0); x < Min(Add(rect->right, t), w); ++x) ImgSetPixel(image, x, y, colour);
    }
}

}  // namespace vnr
