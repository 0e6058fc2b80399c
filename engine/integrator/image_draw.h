// Debug drawing of points and rectangles into an image in place, by drawing code.
#ifndef PEXLIN_VNR_IMAGE_DRAW_H
#define PEXLIN_VNR_IMAGE_DRAW_H

#include <stdint.h>

#include "pexlin_types.h"

namespace vnr {

// Drawing codes of the descriptor formats that can be drawn.
enum : uint32_t {
    kDrawPacked24 = 0x00700013u,
    kDrawPacked24From204 = 0x00600013u,
    kDrawPacked24From401 = 0x00200013u,
    kDrawPacked24Other4 = 0x00400013u,
    kDrawPacked24Other8 = 0x00800013u,
    kDrawYuyv = 0x21200013u,
    kDrawYvyuPairs = 0x25200013u,
    kDrawUyvy = 0x22200013u,
    kDrawI420 = 0x50200013u,
    kDrawI422 = 0x30200013u,
    kDrawI444 = 0x10200013u,
    kDrawGrey = 0x10100011u,
    kDrawNv12 = 0x51200013u,
    kDrawNv21 = 0x52200013u,
    kDrawNv16 = 0x36200013u,
    kDrawGroup8 = 0x23200013u,
    kDrawUndrawn = 0x01600013u
};

// Drawing code of a public format code; codes without one keep their value.
uint32_t DrawingCodeOf(uint32_t publicCode);
// Copy of the descriptor with its format replaced by the drawing code.
__tag_VSVL_OFFSCREEN* _TransToInteriorImgFmt(__tag_VSVL_OFFSCREEN* out, const __tag_VSVL_OFFSCREEN* image);
// Writes the colour's bytes (bits 16-23, 8-15, 0-7; Y, U, V for YUV images) at one pixel. Pixels
// outside the image, missing planes and codes that are not drawn are left alone.
void ImgSetPixel(const __tag_VSVL_OFFSCREEN* image, int32_t x, int32_t y, uint32_t colour);
// Rectangle frame whose edges are 2 * thickness + 1 wide, centred on the first and last rows and
// columns inside the rectangle, clipped at the image border.
void _DrawRectInImage(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* rect, uint32_t colour, int32_t thickness);

}  // namespace vnr

#endif
