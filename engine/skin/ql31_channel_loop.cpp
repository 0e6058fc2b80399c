// Channel loops and their tiles.
#include "ql31_channel_loop.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "ql31_memory.h"
#include "vql.h"

namespace pexlin_skin {

namespace {

// Walks a window over an area of an image and keeps one block buffer filled for each position,
// borders included. QL31CL_Create sets up the first window and the two strips. QL31CL_UpdateBlock
// with a non-zero direction then reads fresh samples, adds the overlap held in the strips and
// stores the overlap that later windows need. Since the overlap travels in the strips, a window
// may be written back to the image with direction zero before QL31CL_LoopNext moves on. Read each
// window once and in order, because each read replaces strip contents.
inline int32_t ValidWidth(const QL31_CHANNEL_BLOCK& b) { return b.width - b.left - b.right; }
inline int32_t ValidHeight(const QL31_CHANNEL_BLOCK& b) { return b.height - b.top - b.bottom; }
inline bool FirstColumn(const QL31_CHANNEL_LOOP& l) { return l.x == l.area.left; }
inline bool FirstRow(const QL31_CHANNEL_LOOP& l) { return l.y == l.area.top; }
// Buffer columns and rows that lie inside the image, from the buffer's first sample.
inline int32_t InImageColumns(const QL31_CHANNEL_LOOP& l) {
    // The buffer may start left of the image, where x - left is negative, and those border columns
    // count too. With x 0, left 4, width 40 and an image 100 wide, the result is 36 + 4 = 40.
    return std::min(l.imageWidth, l.x - l.left + l.width) - (l.x - l.left);
}
inline int32_t InImageRows(const QL31_CHANNEL_LOOP& l) {
    return std::min(l.imageHeight, l.y - l.top + l.height) - (l.y - l.top);
}

}  // namespace

// Chooses the border around one window. The wide extension is cut to what the image really offers,
// but the margin is kept even where it reaches past the image edge.
__tag_rect* QL31UpdateLoopExt(__tag_rect* out, int32_t width, int32_t height, const __tag_rect* window,
                              const __tag_rect* area, const __tag_rect* margin, const __tag_rect* extension) {
    // Only a window on the area's left edge gets the extension here; later ones need just the
    // margin, which the strip supplies. With margin 2, extension 8 and a window at column 5 on the
    // area edge, the border is max(2, min(5, 8)) = 5.
    out->left = window->left == area->left ? std::max(margin->left, std::min(window->left, extension->left))
                                           : margin->left;
    out->top = window->top == area->top ? std::max(margin->top, std::min(window->top, extension->top)) : margin->top;
    // Right and bottom have no edge test: each window reads ahead by the extension as far as the
    // image goes, and the following window starts its fresh samples after that.
    out->right = std::max(margin->right, std::min(width - window->right, extension->right));
    out->bottom = std::max(margin->bottom, std::min(height - window->bottom, extension->bottom));
    return out;
}

// Steps along the row first, then down to the next row at the area's left edge. The position is
// changed even when the result is 0, so a caller that needs the last position must pass a copy.
int32_t QL31LoopNext(int32_t position[2], const int32_t step[2], const __tag_rect* area) {
    position[0] += step[0];
    if (position[0] < area->right) return 1;
    position[1] += step[1];
    position[0] = area->left;
    return position[1] < area->bottom ? 1 : 0;
}

// Allocates the strips with padded pitches. An error can leave the column strip allocated, so the
// tile has to go through QL31LT_Release after a failure as well.
int32_t QL31LT_Create(MMemMgr mgr, QL31_LOOP_TILE* tile, uint32_t code, int32_t columnWidth, int32_t columnRows,
                      int32_t rowWidth, int32_t rowRows) {
    *tile = QL31_LOOP_TILE{};
    const int32_t bytes = std::max(1, QL31SampleBytes(code));
    tile->columnPitch = QL31JMemLength(std::max(0, columnWidth));
    tile->rowPitch = QL31JMemLength(std::max(0, rowWidth));
    tile->columnWidth = std::max(0, columnWidth);
    tile->columnRows = std::max(0, columnRows);
    tile->rowWidth = std::max(0, rowWidth);
    tile->rowRows = std::max(0, rowRows);
    // The products are formed in 64 bits so that the limit check sees the true size before it is
    // narrowed for the allocator.
    const int64_t columnBytes = static_cast<int64_t>(tile->columnRows) * tile->columnPitch * bytes;
    const int64_t rowBytes = static_cast<int64_t>(tile->rowRows) * tile->rowPitch * bytes;
    if (columnBytes > 0x7FFFFFFF || rowBytes > 0x7FFFFFFF) return VQL_ERR_NOMEM;
    // Empty strips take no memory.
    if (columnBytes > 0) {
        tile->columnStrip = static_cast<uint8_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(columnBytes)));
        if (tile->columnStrip == nullptr) return VQL_ERR_NOMEM;
    }
    if (rowBytes > 0) {
        tile->rowStrip = static_cast<uint8_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(rowBytes)));
        if (tile->rowStrip == nullptr) return VQL_ERR_NOMEM;
    }
    return VQL_OK;
}

void QL31LT_Release(MMemMgr mgr, QL31_LOOP_TILE* tile) {
    if (tile == nullptr) return;
    QL31JMemFree(mgr, tile->columnStrip);
    tile->columnStrip = nullptr;
    QL31JMemFree(mgr, tile->rowStrip);
    tile->rowStrip = nullptr;
}

// Null arguments select defaults: no step means one window of image size, no area means the whole
// image, and no margin or extension means zero borders.
int32_t QL31CL_Create(MMemMgr mgr, QL31_CHANNEL_LOOP* loop, const int32_t step[2], const __tag_rect* area,
                      const __tag_rect* margin, const __tag_rect* extension, uint32_t code, int32_t width,
                      int32_t height) {
    const __tag_rect zero = {0, 0, 0, 0};
    loop->stepX = step != nullptr ? step[0] : width;
    loop->stepY = step != nullptr ? step[1] : height;
    loop->area = area != nullptr ? *area : __tag_rect{0, 0, width, height};
    loop->margin = margin != nullptr ? *margin : zero;
    loop->extension = extension != nullptr ? *extension : zero;
    // Cleared before anything can fail, so that QL31CL_Release finds null strips if the block
    // cannot be set up.
    loop->tile = QL31_LOOP_TILE{};
    const __tag_rect& a = loop->area;
    const __tag_rect window = {a.left, a.top, std::min(a.left + loop->stepX, a.right), std::min(a.top + loop->stepY, a.bottom)};
    __tag_rect border;
    QL31UpdateLoopExt(&border, width, height, &window, &a, &loop->margin, &loop->extension);
    // A step larger than the area shrinks to the first window, so a step of 64 in an area 50 wide
    // becomes 50.
    loop->stepX = std::min(loop->stepX, window.right - window.left);
    loop->stepY = std::min(loop->stepY, window.bottom - window.top);
    const int32_t size[2] = {loop->stepX, loop->stepY};
    int32_t res = QL31CB_Init_Ex(mgr, loop, code, &border, size, width, height);
    loop->x = a.left;
    loop->y = a.top;
    if (res != VQL_OK) return res;
    const __tag_rect& e = loop->extension;
    // The strips are sized from the extension, and the column strip takes its rows from the buffer
    // height, so the block must be set up first. With 4 columns of extension on each side and an
    // area 100 wide, the column strip is 8 wide and the row strip 108.
    res = QL31LT_Create(mgr, &loop->tile, code, e.left + e.right, loop->height, e.left + e.right + (a.right - a.left),
                        e.top + e.bottom);
    return res;
}

void QL31CL_Release(MMemMgr mgr, QL31_CHANNEL_LOOP* loop) {
    if (loop == nullptr) return;
    QL31LT_Release(mgr, &loop->tile);
    QL31CB_Release(mgr, loop);
}

// Joins a block and a loop part by plain copy. The result holds the same strip pointers as the
// part, so only one of them may release the strips.
QL31_CHANNEL_LOOP* QL31CL_Init(QL31_CHANNEL_LOOP* out, const QL31_CHANNEL_BLOCK* block, const QL31_LOOP_PART* part) {
    static_cast<QL31_CHANNEL_BLOCK&>(*out) = *block;
    static_cast<QL31_LOOP_PART&>(*out) = *part;
    return out;
}

int32_t QL31CL_LoopNext(QL31_CHANNEL_LOOP* loop) {
    // Works on a copy, so the loop keeps its last window when there is nothing left to visit.
    int32_t pos[2] = {loop->x, loop->y};
    const int32_t step[2] = {loop->stepX, loop->stepY};
    if (QL31LoopNext(pos, step, &loop->area) == 0) return 0;
    loop->x = pos[0];
    loop->y = pos[1];
    const __tag_rect window = {pos[0], pos[1], std::min(pos[0] + loop->stepX, loop->area.right),
                               std::min(pos[1] + loop->stepY, loop->area.bottom)};
    __tag_rect border;
    QL31UpdateLoopExt(&border, loop->imageWidth, loop->imageHeight, &window, &loop->area, &loop->margin,
                      &loop->extension);
    // Windows at the right and bottom of the area can be smaller than the step, so size and
    // borders are set anew for each position.
    QL31BE_Init(loop, loop->format, &border, window.right - window.left, window.bottom - window.top);
    return 1;
}

// Gives the image position where fresh samples begin. The previous window already read up to its
// end plus the right extension: with step 32 and extension 4, the window at column 32 starts
// reading at column 36.
void QL31CL_GetLoopLT(int32_t out[2], const QL31_CHANNEL_LOOP* loop) {
    out[0] = FirstColumn(*loop) ? std::max(0, loop->x - loop->left) : loop->x + loop->extension.right;
    out[1] = FirstRow(*loop) ? std::max(0, loop->y - loop->top) : loop->y + loop->extension.bottom;
}

// Gives the image position from which samples must be kept for the next window, namely its start
// less its margin. With x 0, a valid width of 32 and margin 2, that is column 30; a buffer ending
// at 36 then hands on six columns, 30 to 35. The last window returns its own end, so nothing is
// kept.
void QL31CL_GetLoopRB(int32_t out[2], const QL31_CHANNEL_LOOP* loop) {
    const int32_t vw = ValidWidth(*loop), vh = ValidHeight(*loop);
    out[0] = loop->x + vw < loop->area.right ? loop->x + vw - loop->margin.left
                                             : std::min(loop->x - loop->left + loop->width, loop->imageWidth);
    out[1] = loop->y + vh < loop->area.bottom ? loop->y + vh - loop->margin.top
                                              : std::min(loop->y - loop->top + loop->height, loop->imageHeight);
}

QL31_CHANNEL_BLOCK* QL31CL_GetLoopValid(QL31_CHANNEL_BLOCK* out, const QL31_CHANNEL_LOOP* loop) {
    int32_t lt[2];
    QL31CL_GetLoopLT(lt, loop);
    *out = *loop;
    QL31CB_OffSetValidRect(out, lt[0], lt[1]);
    // Cuts off what lies past the image. A buffer covering columns 70 to 105 of an image 100 wide
    // gets a right border of 6.
    out->right = std::max(0, out->x + out->width - out->imageWidth - out->left);
    out->bottom = std::max(0, out->y + out->height - out->imageHeight - out->top);
    return out;
}

void QL31LT_SaveToBlock(const QL31_LOOP_TILE* tile, QL31_CHANNEL_LOOP* loop, int32_t columns, int32_t rows,
                        int32_t d) {
    const int32_t bytes = std::max(1, QL31SampleBytes(loop->format));
    auto bufRow = [&](int32_t r) { return loop->data + static_cast<ptrdiff_t>(r) * loop->pitch * bytes; };
    if (rows >= 1 && tile->rowStrip != nullptr) {
        // A negative d would index before the strip, so copying starts at buffer column -d; c1
        // stops at the end of the buffer or of the strip, whichever comes first.
        const int32_t c0 = std::max(0, -d), c1 = std::min(loop->width, tile->rowWidth - d);
        for (int32_t r = 0; r < std::min(rows, std::min(tile->rowRows, loop->height)); ++r) {
            if (c1 > c0) {
                memcpy(bufRow(r) + static_cast<ptrdiff_t>(c0) * bytes,
                       tile->rowStrip + (static_cast<ptrdiff_t>(r) * tile->rowPitch + c0 + d) * bytes,
                       static_cast<size_t>(c1 - c0) * bytes);
            }
        }
    }
    // Columns go in after rows, so the top left corner ends up with the column strip's samples.
    if (columns >= 1 && tile->columnStrip != nullptr) {
        const int32_t n = std::min(columns, std::min(tile->columnWidth, loop->width));
        for (int32_t r = 0; r < std::min(loop->height, tile->columnRows); ++r) {
            memcpy(bufRow(r), tile->columnStrip + static_cast<ptrdiff_t>(r) * tile->columnPitch * bytes,
                   static_cast<size_t>(n) * bytes);
        }
    }
}

void QL31LT_LoadFromBlockRB(QL31_LOOP_TILE* tile, const QL31_CHANNEL_LOOP* loop, int32_t columns, int32_t rows,
                            int32_t d) {
    const int32_t bytes = std::max(1, QL31SampleBytes(loop->format));
    auto bufRow = [&](int32_t r) { return loop->data + static_cast<ptrdiff_t>(r) * loop->pitch * bytes; };
    const int32_t inCols = InImageColumns(*loop), inRows = InImageRows(*loop);
    if (rows > 0 && tile->rowStrip != nullptr) {
        const int32_t first = std::max(0, inRows - rows);
        // The last columns are left out because the next window still needs the older strip
        // contents there for its own top rows; it stores those columns itself later.
        const int32_t c0 = std::max(0, -d), c1 = std::min(loop->width - std::max(0, columns), tile->rowWidth - d);
        for (int32_t i = 0; i < std::min(rows, tile->rowRows) && first + i < loop->height; ++i) {
            if (c1 > c0) {
                memcpy(tile->rowStrip + (static_cast<ptrdiff_t>(i) * tile->rowPitch + c0 + d) * bytes,
                       bufRow(first + i) + static_cast<ptrdiff_t>(c0) * bytes, static_cast<size_t>(c1 - c0) * bytes);
            }
        }
    }
    if (columns >= 1 && tile->columnStrip != nullptr) {
        const int32_t n = std::min(columns, tile->columnWidth);
        // Takes the last columns that lie inside the image, not the last of the buffer, which may
        // run on into the border.
        const int32_t first = std::max(0, inCols - columns);
        for (int32_t r = 0; r < std::min(loop->height, tile->columnRows); ++r) {
            memcpy(tile->columnStrip + static_cast<ptrdiff_t>(r) * tile->columnPitch * bytes,
                   bufRow(r) + static_cast<ptrdiff_t>(first) * bytes, static_cast<size_t>(std::min(n, loop->width - first)) * bytes);
        }
    }
}

void QL31CL_UpdateBlockLoop(QL31_CHANNEL_LOOP* loop) {
    // With the area at column 10 and a buffer starting at column 40, d is 30. In the first window
    // of a row it is minus the left border.
    const int32_t d = (loop->x - loop->left) - loop->area.left;
    int32_t lt[2], rb[2];
    QL31CL_GetLoopLT(lt, loop);
    // Restoring comes before saving: the saved samples must include the carried ones, and saving
    // overwrites the strips.
    QL31LT_SaveToBlock(&loop->tile, loop, lt[0] - std::max(0, loop->x - loop->left),
                       lt[1] - std::max(0, loop->y - loop->top), d);
    QL31CL_GetLoopRB(rb, loop);
    QL31LT_LoadFromBlockRB(&loop->tile, loop, std::min(loop->imageWidth, loop->x - loop->left + loop->width) - rb[0],
                           std::min(loop->imageHeight, loop->y - loop->top + loop->height) - rb[1], d);
}

void QL31CL_UpdateBlock(QL31_CHANNEL_LOOP* loop, int32_t direction, uint8_t* image, int32_t imagePitch,
                        uint32_t imageFormat, int32_t channels, int32_t index) {
    if (direction == 0) {
        QL31CB_UpdateValid(loop, 0, image, imagePitch, imageFormat, channels, index);
        return;
    }
    QL31_CHANNEL_BLOCK fresh;
    // The view narrows the valid rectangle to the fresh part, so samples due from the strips are
    // not read from the image, which may already hold written-back results.
    QL31CL_GetLoopValid(&fresh, loop);
    QL31CB_UpdateValid(&fresh, 1, image, imagePitch, imageFormat, channels, index);
    QL31CL_UpdateBlockLoop(loop);
    // Runs last, when both the fresh and the carried samples are in the buffer.
    QL31CB_AutoMirrorFill(loop, 0, 0);
}

}  // namespace pexlin_skin
