// Block records, re-anchoring, mirror fill and block <-> image transfers.
#include "ql31_block.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "ql31_channel.h"
#include "ql31_memory.h"
#include "vql.h"

namespace pexlin_skin {

// Allocates sample blocks, tracks which part of a level image a block shows, extends its samples
// by reflection and moves samples to and from images. The bordered and channel creators build on
// the plain one, so all allocation ends in QL31B_Init_Ex and all release in QL31B_Release. A
// channel block is initialised first and then anchored with QL31CB_OffSetValidRect, because the
// transfer and the mirror fill both work from its left, top, x and y. Image samples must be in the
// buffer before QL31CB_AutoMirrorFill reflects them.
__tag_rect* QL31SetRectExt(__tag_rect* rect, int32_t value) {
    if (rect == nullptr) return rect;
    rect->left = rect->top = rect->right = rect->bottom = value;
    return rect;
}

int32_t QL31B_Init_Ex(MMemMgr mgr, QL31_BLOCK* block, uint32_t code, int32_t width, int32_t height) {
    block->format = code;
    block->width = width;
    block->height = height;
    // data is read here, so it must be null or a real buffer on entry. An existing buffer keeps
    // its pitch while format, width and height have already changed, so it must be large enough
    // for the new size.
    if (block->data != nullptr) return VQL_OK;
    if (width <= 0 || height <= 0) return VQL_ERR_NULL;
    block->pitch = QL31JMemLength(width);
    // The product is formed in 64 bits because the allocator takes a 32-bit length. Width 70 gives
    // pitch 72, so 70 rows of one-byte samples take 5040 bytes.
    const int64_t bytes = static_cast<int64_t>(height) * block->pitch * std::max(1, QL31SampleBytes(code));
    if (bytes > 0x7FFFFFFF) return VQL_ERR_NOMEM;
    block->data = static_cast<uint8_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(bytes)));
    return block->data == nullptr ? VQL_ERR_NOMEM : VQL_OK;
}

int32_t QL31B_Create(MMemMgr mgr, QL31_BLOCK* block, uint32_t code, int32_t width, int32_t height) {
    return QL31B_Init_Ex(mgr, block, code, width, height);
}

void QL31B_Release(MMemMgr mgr, QL31_BLOCK* block) {
    if (block == nullptr) return;
    if (block->data != nullptr) QL31JMemFree(mgr, block->data);
    // Clearing the pointer makes a second release harmless and lets a later init allocate again.
    block->data = nullptr;
}

int32_t QL31BE_Init_Ex(MMemMgr mgr, QL31_BORDER_BLOCK* block, uint32_t code, const __tag_rect* border,
                       int32_t validWidth, int32_t validHeight) {
    // The rectangle holds four border widths, not coordinates: borders of 4 around a 64 x 64 valid
    // area make a 72 x 72 block.
    const __tag_rect b = border != nullptr ? *border : __tag_rect{0, 0, 0, 0};
    block->left = b.left;
    block->top = b.top;
    block->right = b.right;
    block->bottom = b.bottom;
    return QL31B_Init_Ex(mgr, block, code, b.left + validWidth + b.right, b.top + validHeight + b.bottom);
}

int32_t QL31BE_Init(QL31_BORDER_BLOCK* block, uint32_t code, const __tag_rect* border, int32_t validWidth,
                    int32_t validHeight) {
    // The null manager is never used when data is already set, since the init then returns before
    // allocating.
    return QL31BE_Init_Ex(nullptr, block, code, border, validWidth, validHeight);
}

void QL31BE_Release(MMemMgr mgr, QL31_BORDER_BLOCK* block) { QL31B_Release(mgr, block); }

QL31_BLOCK* QL31BE_ValidBlock(QL31_BLOCK* out, const QL31_BORDER_BLOCK* block) {
    // The result is a view into the same buffer and must not be released. With left 4, top 4,
    // pitch 72 and one-byte samples it starts at byte 4 + 4 * 72 = 292.
    out->data = block->data + (static_cast<ptrdiff_t>(block->left) + static_cast<ptrdiff_t>(block->top) * block->pitch) *
                                  QL31SampleBytes(block->format);
    out->format = block->format;
    out->width = block->width - block->left - block->right;
    out->height = block->height - block->top - block->bottom;
    out->pitch = block->pitch;
    return out;
}

int32_t QL31CB_Init_Ex(MMemMgr mgr, QL31_CHANNEL_BLOCK* block, uint32_t code, const __tag_rect* border,
                       const int32_t size[2], int32_t imageWidth, int32_t imageHeight) {
    block->imageWidth = imageWidth;
    block->imageHeight = imageHeight;
    block->x = 0;
    block->y = 0;
    return QL31BE_Init_Ex(mgr, block, code, border, size[0], size[1]);
}

void QL31CB_Release(MMemMgr mgr, QL31_CHANNEL_BLOCK* block) { QL31B_Release(mgr, block); }

QL31_CHANNEL_BLOCK* QL31CB_OffSetValidRect(QL31_CHANNEL_BLOCK* block, int32_t x, int32_t y) {
    // left and x move together, so each buffer column still shows the same image column: with left
    // 4, moving x from 0 to 8 gives left 12, and column 12 showed image column 8 before too.
    block->left += x - block->x;
    block->top += y - block->y;
    block->x = x;
    block->y = y;
    return block;
}

void QL31MirrorFill(uint8_t* data, int32_t width, int32_t height, int32_t pitch, uint32_t code, const __tag_rect* rect) {
    if (data == nullptr || rect == nullptr) return;
    const uint32_t low = code & 0xFF;
    if (low < 0x10 || low > 0x1F) return;
    const int32_t L = std::max(0, rect->left), T = std::max(0, rect->top);
    const int32_t R = std::min(width, rect->right), B = std::min(height, rect->bottom);
    if (L >= R || T >= B) return;
    // The right and bottom fills reach no further than the valid area is wide or high: L 4, R 12
    // and width 24 stop at column 20.
    const int32_t wm = std::min(width, 2 * R - L), hm = std::min(height, 2 * B - T);
    auto row = [&](int32_t y) { return data + static_cast<ptrdiff_t>(y) * pitch; };
    for (int32_t y = T; y < B; ++y) {
        uint8_t* r = row(y);
        // The edge sample itself is not repeated: with L 4, column 3 copies column 5 and column 0
        // copies column 8.
        for (int32_t i = 0; i < L; ++i) r[i] = r[std::min(2 * L - i, R - 1)];
        for (int32_t k = 0; R + k < wm; ++k) r[R + k] = r[std::max(R - 2 - k, L)];
    }
    // Rows are copied after the columns are extended, so the corners are filled as well.
    for (int32_t i = 0; i < T; ++i) memmove(row(T - 1 - i), row(std::min(T + 1 + i, B - 1)), static_cast<size_t>(wm));
    for (int32_t k = 0; B + k < hm; ++k) memmove(row(B + k), row(std::max(B - 2 - k, T)), static_cast<size_t>(wm));
}

void QL31CB_AutoMirrorFill(QL31_CHANNEL_BLOCK* block, int32_t extraWidth, int32_t extraHeight) {
    // The rectangle is the part of the buffer that the image covers, so a border lying inside the
    // image is kept and only what falls beyond the image edge is mirrored.
    const __tag_rect r = {std::max(0, block->left - block->x), std::max(0, block->top - block->y),
                          std::min(block->width, block->left - block->x + block->imageWidth + extraWidth),
                          std::min(block->height, block->top - block->y + block->imageHeight + extraHeight)};
    QL31MirrorFill(block->data, block->width, block->height, block->pitch, block->format, &r);
}

void QL31B_UpdateBlock(const QL31_BLOCK* block, uint8_t* image, int32_t imagePitch, uint32_t imageFormat,
                       int32_t channels, int32_t index, int32_t x, int32_t y, int32_t direction) {
    if (block->width <= 0 || block->height <= 0) return;
    if (channels == 1) {
        const int32_t b = QL31SampleBytes(block->format);
        uint8_t* img = image + static_cast<ptrdiff_t>(b) * (x + static_cast<ptrdiff_t>(y) * imagePitch);
        if (direction != 0) {
            QL31JImgMemCpy(block->data, block->pitch * b, img, imagePitch * b, block->width * b, block->height);
        } else {
            QL31JImgMemCpy(img, imagePitch * b, block->data, block->pitch * b, block->width * b, block->height);
        }
        return;
    }
    const int32_t ib = QL31SampleBytes(imageFormat);
    // Only x is multiplied by the channel count, as the pitch already counts samples: 3 channels,
    // pitch 300, x 10 and y 2 give sample 630.
    uint8_t* img = image + static_cast<ptrdiff_t>(ib) * (static_cast<ptrdiff_t>(channels) * x +
                                                         static_cast<ptrdiff_t>(y) * imagePitch);
    QL31AccessChannel(img, imagePitch, block->data, block->pitch, block->width, block->height, channels, index,
                      static_cast<int32_t>(block->format & 0xFF0), direction);
}

void QL31CB_UpdateValid(const QL31_CHANNEL_BLOCK* block, int32_t direction, uint8_t* image, int32_t imagePitch,
                        uint32_t imageFormat, int32_t channels, int32_t index) {
    if (block->x >= block->imageWidth || block->y >= block->imageHeight) return;
    QL31_BLOCK valid;
    QL31BE_ValidBlock(&valid, block);
    QL31B_UpdateBlock(&valid, image, imagePitch, imageFormat, channels, index, block->x, block->y, direction);
}

}  // namespace pexlin_skin
