// Channel loops: one channel block walking an area of a level image window by window, with the
// window overlaps carried between windows in two saved strips (the loop tile).
#ifndef PEXLIN_SKIN_QL31_CHANNEL_LOOP_H
#define PEXLIN_SKIN_QL31_CHANNEL_LOOP_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "ql31_block.h"

namespace pexlin_skin {

struct QL31_LOOP_TILE {
    uint8_t* columnStrip;  // extension left + right wide, as many rows as the first window's buffer
    int32_t columnPitch;
    uint8_t* rowStrip;  // extension left + right + area width wide; column j is image column area left + j
    int32_t rowPitch;
    // Sizes of the strips, which every copy stays within.
    int32_t columnWidth, columnRows;
    int32_t rowWidth, rowRows;
};

// The loop's part behind its block.
struct QL31_LOOP_PART {
    int32_t stepX, stepY;
    __tag_rect margin;
    __tag_rect extension;
    __tag_rect area;
    QL31_LOOP_TILE tile;
};

struct QL31_CHANNEL_LOOP : QL31_CHANNEL_BLOCK, QL31_LOOP_PART {};

int32_t QL31CL_Create(MMemMgr mgr, QL31_CHANNEL_LOOP* loop, const int32_t step[2], const __tag_rect* area,
                      const __tag_rect* margin, const __tag_rect* extension, uint32_t code, int32_t width,
                      int32_t height);
void QL31CL_Release(MMemMgr mgr, QL31_CHANNEL_LOOP* loop);
QL31_CHANNEL_LOOP* QL31CL_Init(QL31_CHANNEL_LOOP* out, const QL31_CHANNEL_BLOCK* block, const QL31_LOOP_PART* part);
int32_t QL31CL_LoopNext(QL31_CHANNEL_LOOP* loop);  // 1 moved, 0 finished
int32_t QL31LoopNext(int32_t position[2], const int32_t step[2], const __tag_rect* area);
__tag_rect* QL31UpdateLoopExt(__tag_rect* out, int32_t width, int32_t height, const __tag_rect* window,
                              const __tag_rect* area, const __tag_rect* margin, const __tag_rect* extension);
void QL31CL_GetLoopLT(int32_t out[2], const QL31_CHANNEL_LOOP* loop);
void QL31CL_GetLoopRB(int32_t out[2], const QL31_CHANNEL_LOOP* loop);
QL31_CHANNEL_BLOCK* QL31CL_GetLoopValid(QL31_CHANNEL_BLOCK* out, const QL31_CHANNEL_LOOP* loop);
void QL31CL_UpdateBlock(QL31_CHANNEL_LOOP* loop, int32_t direction, uint8_t* image, int32_t imagePitch,
                        uint32_t imageFormat, int32_t channels, int32_t index);
void QL31CL_UpdateBlockLoop(QL31_CHANNEL_LOOP* loop);

int32_t QL31LT_Create(MMemMgr mgr, QL31_LOOP_TILE* tile, uint32_t code, int32_t columnWidth, int32_t columnRows,
                      int32_t rowWidth, int32_t rowRows);
void QL31LT_Release(MMemMgr mgr, QL31_LOOP_TILE* tile);
// column offset d: buffer column c is row-strip column c + d.
void QL31LT_SaveToBlock(const QL31_LOOP_TILE* tile, QL31_CHANNEL_LOOP* loop, int32_t columns, int32_t rows,
                        int32_t d);
void QL31LT_LoadFromBlockRB(QL31_LOOP_TILE* tile, const QL31_CHANNEL_LOOP* loop, int32_t columns, int32_t rows,
                            int32_t d);

}  // namespace pexlin_skin

#endif
