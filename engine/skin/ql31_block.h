// Sample blocks of the softening pyramid: a plain block, a block with borders, and a channel
// block that knows where it lies in its level image; creation, re-anchoring, mirror filling and
// moving samples between a block and an image.
#ifndef PEXLIN_SKIN_QL31_BLOCK_H
#define PEXLIN_SKIN_QL31_BLOCK_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"

namespace pexlin_skin {

struct QL31_BLOCK {
    uint8_t* data;
    uint32_t format;  // sample code: bits 4-7 bytes per sample, bit 8 signed
    int32_t width;
    int32_t height;
    int32_t pitch;  // in samples
};

// width and height include the borders; the valid area starts at column left, row top.
struct QL31_BORDER_BLOCK : QL31_BLOCK {
    int32_t left, top, right, bottom;
};

// Buffer column c shows level-image column x - left + c, row r image row y - top + r.
struct QL31_CHANNEL_BLOCK : QL31_BORDER_BLOCK {
    int32_t x, y;
    int32_t imageWidth, imageHeight;
};

inline int32_t QL31SampleBytes(uint32_t code) { return static_cast<int32_t>((code >> 4) & 0xF); }

__tag_rect* QL31SetRectExt(__tag_rect* rect, int32_t value);

// Allocates only when data is null (pitch = width rounded up to 4); 0 or -201.
int32_t QL31B_Init_Ex(MMemMgr mgr, QL31_BLOCK* block, uint32_t code, int32_t width, int32_t height);
int32_t QL31B_Create(MMemMgr mgr, QL31_BLOCK* block, uint32_t code, int32_t width, int32_t height);
void QL31B_Release(MMemMgr mgr, QL31_BLOCK* block);

int32_t QL31BE_Init_Ex(MMemMgr mgr, QL31_BORDER_BLOCK* block, uint32_t code, const __tag_rect* border,
                       int32_t validWidth, int32_t validHeight);
int32_t QL31BE_Init(QL31_BORDER_BLOCK* block, uint32_t code, const __tag_rect* border, int32_t validWidth,
                    int32_t validHeight);
void QL31BE_Release(MMemMgr mgr, QL31_BORDER_BLOCK* block);
QL31_BLOCK* QL31BE_ValidBlock(QL31_BLOCK* out, const QL31_BORDER_BLOCK* block);

// size: valid width, valid height.
int32_t QL31CB_Init_Ex(MMemMgr mgr, QL31_CHANNEL_BLOCK* block, uint32_t code, const __tag_rect* border,
                       const int32_t size[2], int32_t imageWidth, int32_t imageHeight);
void QL31CB_Release(MMemMgr mgr, QL31_CHANNEL_BLOCK* block);
QL31_CHANNEL_BLOCK* QL31CB_OffSetValidRect(QL31_CHANNEL_BLOCK* block, int32_t x, int32_t y);

// Fills the buffer outside rect (buffer coordinates, right and bottom exclusive) by reflection,
// columns first, then rows. Only 8-bit sample codes (low byte 0x10..0x1F). Reflections never
// leave the valid area: where a border is wider than the valid area, its edge samples repeat.
void QL31MirrorFill(uint8_t* data, int32_t width, int32_t height, int32_t pitch, uint32_t code, const __tag_rect* rect);
void QL31CB_AutoMirrorFill(QL31_CHANNEL_BLOCK* block, int32_t extraWidth, int32_t extraHeight);

// direction non-zero: image to block; zero: block to image. Image pitch in samples.
void QL31B_UpdateBlock(const QL31_BLOCK* block, uint8_t* image, int32_t imagePitch, uint32_t imageFormat,
                       int32_t channels, int32_t index, int32_t x, int32_t y, int32_t direction);
void QL31CB_UpdateValid(const QL31_CHANNEL_BLOCK* block, int32_t direction, uint8_t* image, int32_t imagePitch,
                        uint32_t imageFormat, int32_t channels, int32_t index);

}  // namespace pexlin_skin

#endif
