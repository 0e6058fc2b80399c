// Sub-image views, plane copies and temporary images of the reshaping's pixel formats.
#include <stddef.h>

#include "wdl_internal.h"

namespace wdl {

bool IsYuvFormat(uint32_t format) {
    switch (format) {
        case 0x501: case 0x506: case 0x601: case 0x605: case 0x603: case 0x801: case 0x802: case 0x803:
            return true;
        default:
            return false;
    }
}

// Checks just the plane pointers the format uses, not pitches or sizes. A format not listed needs
// no plane here and passes with true.
bool HasPlanes(const __tag_VSVL_OFFSCREEN* image) {
    int planes = 0;
    switch (image->format) {
        case 0x601: case 0x605: case 0x603:
            planes = 3;
            break;
        case 0x801: case 0x802: case 0x803:
            planes = 2;
            break;
        case 0x501: case 0x506: case 0x101: case 0x105: case 0x201: case 0x204:
            planes = 1;
            break;
        default:
            break;
    }
    for (int p = 0; p < planes; ++p) {
        if (image->plane[p] == nullptr) return false;
    }
    return true;
}

// For the formats with separate chroma planes this is the size of a luma sample; their chroma is
// sized by the callers. An unlisted format counts as 2 bytes.
int32_t BytesPerPixel(uint32_t format) {
    switch (format) {
        case 0x201: case 0x204:
            return 3;
        case 0x601: case 0x605: case 0x603: case 0x801: case 0x802: case 0x803:
            return 1;
        default:
            return 2;
    }
}

namespace {

// A missing plane stays null, so a later null test still recognises it after the offset.
uint8_t* Offset(uint8_t* plane, int64_t bytes) { return plane == nullptr ? nullptr : plane + bytes; }

}  // namespace

// Points view at pixel (x, y) inside image's own memory; nothing is copied or allocated, so the
// view must not outlive the image. Only planes and pitches are written: format, width and height
// are left to the caller. bytesPerPixel matters just for the single-plane default case.
__tag_VSVL_OFFSCREEN* wdlFillOffscnData(__tag_VSVL_OFFSCREEN* view, const __tag_VSVL_OFFSCREEN* image, int32_t x,
                                        int32_t y, int32_t bytesPerPixel) {
    for (int p = 0; p < 4; ++p) {
        view->pitch[p] = image->pitch[p];
        // Cleared before image's planes are read, so view and image must be different objects.
        view->plane[p] = nullptr;
    }
    const int64_t luma = static_cast<int64_t>(y) * image->pitch[0];
    switch (image->format) {
        case 0x601: case 0x605:
            view->plane[0] = Offset(image->plane[0], luma + x);
            for (int p = 1; p < 3; ++p) {
                // Chroma is halved both ways here: x = 5, y = 3 lands on chroma row 1, byte 2.
                view->plane[p] = Offset(image->plane[p], static_cast<int64_t>(y / 2) * image->pitch[p] + (x >> 1));
            }
            break;
        case 0x603:
            view->plane[0] = Offset(image->plane[0], luma + x);
            for (int p = 1; p < 3; ++p) {
                view->plane[p] = Offset(image->plane[p], static_cast<int64_t>(y) * image->pitch[p] + (x >> 1));
            }
            break;
        case 0x803:
            view->plane[0] = Offset(image->plane[0], luma + x);
            // Chroma samples lie in pairs, so the offset must start on an even byte: x = 5 gives
            // 4. Chroma has a row for each luma row here, hence the full y.
            view->plane[1] = Offset(image->plane[1], static_cast<int64_t>(y) * image->pitch[1] + (x & ~1));
            break;
        case 0x801: case 0x802:
            view->plane[0] = Offset(image->plane[0], luma + x);
            view->plane[1] = Offset(image->plane[1], static_cast<int64_t>(y >> 1) * image->pitch[1] + (x & ~1));
            break;
        default:
            view->plane[0] = Offset(image->plane[0], luma + static_cast<int64_t>(x) * bytesPerPixel);
            break;
    }
    return view;
}

void wdlCopyPlaneRows(uint8_t* to, int32_t toPitch, const uint8_t* from, int32_t fromPitch, int32_t length,
                      int32_t rows) {
    // A negative length would turn into a huge count in the unsigned cast below.
    if (length <= 0) return;
    for (int32_t r = 0; r < rows; ++r) {
        MMemCpy(to, from, static_cast<uint32_t>(length));
        to += toPitch;
        from += fromPitch;
    }
}

// Works out bytes per row and row count for each plane, then copies plane by plane with each
// side's own pitch. The layout comes from from->format alone, so to must already have the same
// layout and enough room.
void wdlCopyOffscnData(__tag_VSVL_OFFSCREEN* to, const __tag_VSVL_OFFSCREEN* from, int32_t width, int32_t height,
                       int32_t bytesPerPixel) {
    struct PlaneSize {
        int32_t length;
        int32_t rows;
    } sizes[3] = {{0, 0}, {0, 0}, {0, 0}};
    int planes = 1;
    // Chroma of an odd last column or row is a whole sample (pair) and row of its own.
    const int32_t halfWidth = static_cast<int32_t>((static_cast<int64_t>(width) + 1) >> 1);
    const int32_t halfHeight = static_cast<int32_t>((static_cast<int64_t>(height) + 1) >> 1);
    switch (from->format) {
        case 0x601: case 0x605:
            sizes[0] = {width, height};
            sizes[1] = sizes[2] = {halfWidth, halfHeight};
            planes = 3;
            break;
        case 0x603:
            sizes[0] = {width, height};
            sizes[1] = sizes[2] = {halfWidth, height};
            planes = 3;
            break;
        case 0x803:
            sizes[0] = {width, height};
            sizes[1] = {2 * halfWidth, height};
            planes = 2;
            break;
        case 0x801: case 0x802:
            sizes[0] = {width, height};
            sizes[1] = {2 * halfWidth, halfHeight};
            planes = 2;
            break;
        default:
            sizes[0] = {width * bytesPerPixel, height};
            break;
    }
    for (int p = 0; p < planes; ++p) {
        // Both sides may share a plane, in which case its data is already in place.
        if (to->plane[p] == from->plane[p]) continue;
        wdlCopyPlaneRows(to->plane[p], to->pitch[p], from->plane[p], from->pitch[p], sizes[p].length, sizes[p].rows);
    }
}

// Lays out all planes in one block owned by the view, to be released with FreeTempImage. For 0x601
// at 5 x 3 the pitch is 8 and the chroma pitch 4, so the block takes 8 * 3 + 2 * 4 * 2 = 40 bytes.
bool AllocTempImage(MMemMgr manager, uint32_t format, int32_t w, int32_t h, __tag_VSVL_OFFSCREEN* view) {
    // Clearing first means that after a false return plane[0] is null and FreeTempImage does
    // nothing.
    for (int p = 0; p < 4; ++p) {
        view->plane[p] = nullptr;
        view->pitch[p] = 0;
    }
    view->format = format;
    view->width = w;
    view->height = h;
    if (w <= 0 || h <= 0) return false;
    const int32_t bpp = (format == 0x601 || format == 0x605 || format == 0x603 || format == 0x801 ||
                         format == 0x802 || format == 0x803)
                            ? 1
                            : BytesPerPixel(format);
    // Rows are padded to a multiple of 4 bytes. That also makes half the pitch exact and wide
    // enough for the rounded-up chroma width that wdlCopyOffscnData writes.
    const int64_t pitch = (static_cast<int64_t>(w) * bpp + 3) & ~int64_t{3};
    int64_t chromaRows = 0;
    int64_t chromaPitch = 0;
    int planes = 1;
    switch (format) {
        case 0x601: case 0x605:
            chromaPitch = pitch / 2;
            chromaRows = (h + 1) / 2;
            planes = 3;
            break;
        case 0x603:
            chromaPitch = pitch / 2;
            chromaRows = h;
            planes = 3;
            break;
        case 0x801: case 0x802:
            chromaPitch = pitch;
            chromaRows = (h + 1) / 2;
            planes = 2;
            break;
        case 0x803:
            chromaPitch = pitch;
            chromaRows = h;
            planes = 2;
            break;
        default:
            break;
    }
    const int64_t total = pitch * h + (planes - 1) * chromaPitch * chromaRows;
    // The limit keeps the cast to the allocator's 32-bit size, and the pitches stored as int32_t,
    // exact.
    if (total <= 0 || total > 0x7fffffff) return false;
    uint8_t* block = static_cast<uint8_t*>(MMemAlloc(manager, static_cast<uint32_t>(total)));
    if (block == nullptr) return false;
    view->plane[0] = block;
    view->pitch[0] = static_cast<int32_t>(pitch);
    // Chroma planes follow the luma rows directly, without a gap, in the order of their index.
    uint8_t* next = block + pitch * h;
    for (int p = 1; p < planes; ++p) {
        view->plane[p] = next;
        view->pitch[p] = static_cast<int32_t>(chromaPitch);
        next += chromaPitch * chromaRows;
    }
    return true;
}

// plane[0] is the start of the block, so freeing it releases the chroma planes as well; plane[1]
// and plane[2] keep their old addresses and must not be used afterwards. A second call does
// nothing. Never pass a view filled by wdlFillOffscnData, whose plane[0] belongs to another image.
void FreeTempImage(MMemMgr manager, __tag_VSVL_OFFSCREEN* view) {
    if (view->plane[0] != nullptr) MMemFree(manager, view->plane[0]);
    view->plane[0] = nullptr;
}

}  // namespace wdl
