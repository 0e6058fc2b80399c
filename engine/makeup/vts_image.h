// Image toolkit of the makeup engine: pixel access by interior code, working images, copies,
// resizing, drawing aids, integral images, box means and hue images.
#ifndef PEXLIN_VTS_IMAGE_H
#define PEXLIN_VTS_IMAGE_H

#include "vts_engine.h"

namespace pexlin_makeup {

typedef struct VTS_ELLIPSE {
    int32_t cx;
    int32_t cy;
    int32_t a;  // semi-axis along the angle
    int32_t b;
    int32_t angle;  // degrees
} VTS_ELLIPSE;

// Packed pixel c0 << 16 | c1 << 8 | c2. Callers keep (x, y) inside the image.
uint32_t vtsImgGetPixel(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y);
void vtsImgSetPixel(__tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y, uint32_t pixel);
uint8_t vtsImgGetY(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y);
uint32_t vtsImgGetPixel_YUYV(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y);
void vtsImgSetPixel_YUYV(__tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y, uint32_t pixel);

int32_t vtsImgOffset(__tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y);
int32_t vtsImgOffset_YUYV(__tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y);
void vtsImgRect(__tag_rect* out, int32_t width, int32_t height);

// One block holds every plane; plane 0 owns it.
int32_t vtsImgCreate(MMemMgr mem, __tag_VSVL_OFFSCREEN* out, uint32_t code, int32_t width, int32_t height);
void vtsImgRelease(MMemMgr mem, __tag_VSVL_OFFSCREEN* img);
void vtsImgSet(__tag_VSVL_OFFSCREEN* img, int32_t value);
// 0; -101 for differing or unknown codes; -1 for a missing plane or sizes that do not fit.
int32_t vtsImgCpy(const __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst);
int32_t vtsImgCpyEx(const __tag_VSVL_OFFSCREEN* src, int32_t sx, int32_t sy, __tag_VSVL_OFFSCREEN* dst,
                    int32_t dx, int32_t dy, int32_t width, int32_t height);
void vtsImgResize(const __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst, int32_t mode);
void vtsGrayResize(const uint8_t* src, int32_t srcPitch, int32_t srcW, int32_t srcH, uint8_t* dst,
                   int32_t dstPitch, int32_t dstW, int32_t dstH, int32_t mode);

void vtsDrawRectInImage(__tag_VSVL_OFFSCREEN* img, const __tag_rect* rect, uint32_t colour, int32_t halfWidth);
void vtsDrawPointInImage(__tag_VSVL_OFFSCREEN* img, const VTS_POINT* centre, uint32_t colour, int32_t radius);
int32_t vtsDrawLineInImage(__tag_VSVL_OFFSCREEN* img, const VTS_POINT* from, const VTS_POINT* to, uint32_t colour,
                           int32_t halfWidth);
void vtsDrawEllipseInImage(__tag_VSVL_OFFSCREEN* img, const VTS_ELLIPSE* ellipse, uint32_t colour);
void vtsImgGetValidRect(__tag_rect* out, const __tag_VSVL_OFFSCREEN* img, uint32_t background);

void vtsJImgMemCpy(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t rowBytes,
                   int32_t rows);
// depth 16: unsigned source bytes; 272: signed source bytes. Sums modulo 65536.
void vtsIntegral(const uint8_t* src, int32_t srcPitch, int32_t depth, uint16_t* sums, int32_t* squares,
                 int32_t stride, int32_t width, int32_t height);
int32_t vtsSmoothBlock(MMemMgr mem, const uint8_t* src, int32_t srcPitch, int32_t depth, uint8_t* dst,
                       int32_t dstPitch, int32_t dstDepth, int32_t width, int32_t height, int32_t box);

uint8_t vtsYUV2Hue(int32_t y, int32_t u, int32_t v);
void vtsYUYVIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                    int32_t height);
void vtsYUVIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                   int32_t height);
void vtsY1VY0UIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                      int32_t height);

}  // namespace pexlin_makeup

#endif
