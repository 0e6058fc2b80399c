// Interior images of skin retouch: one record for frames and scratch images, tagged with an
// interior pixel-format code.
#ifndef PEXLIN_SKIN_QL31_IMAGE_H
#define PEXLIN_SKIN_QL31_IMAGE_H

#include <stdint.h>

#include "mmem.h"
#include "vql.h"

namespace pexlin_skin {

// Interior format codes. Bits 0-3 channels, 4-7 bytes per sample, 28 planar; planar codes: bits
// 29-31 chroma sampling (0 full, 1 half width, 2 half both), 24-27 plane layout (0 one plane per
// channel, else luma plus interleaved chroma); packed codes: bits 29-31 = 1 packed 4:2:2 with the
// byte order in bits 24-27, 0 three bytes a pixel (two with bit 24).
enum : uint32_t {
    QL31_FMT_GREY = 0x10000011,
    QL31_FMT_Y1VY0U = 0x24000013,
    QL31_FMT_YUYV = 0x20000013,
    QL31_FMT_YUV420LP = 0x51000013,
    QL31_FMT_YUV420VU = 0x52800013,
    QL31_FMT_YUV420PLANAR = 0x50000013,
    QL31_FMT_YUV422PLANAR = 0x30000013,
    QL31_FMT_YYUV = 0x23000013,
    QL31_FMT_UYVY = 0x21000013,
    QL31_FMT_YUV422LP = 0x35000013,
    QL31_FMT_YUV444PLANAR = 0x10000013,
    QL31_FMT_YUV = 0x13,
    QL31_FMT_Y8U4V4 = 0x22000013,
    QL31_FMT_BGR888 = 0x500013,
    QL31_FMT_RGB888 = 0x400013,
    QL31_FMT_RGB565 = 0x1400013
};

// Same fields as VQL_IMAGE, with an interior code. One-buffer form: data holds every plane back to
// back, pitch[0] the first plane's pitch, plane[0] null. Plane form: pitch[i] and plane[i].
struct QL31_IMAGE {
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t pitch[4];
    uint8_t* plane[4];
    uint8_t* data;
};

// Public code to interior code (unlisted codes pass unchanged).
uint32_t QL31InteriorFormat(int32_t publicCode);
QL31_IMAGE QL31FromPublic(const VQL_IMAGE& image);  // format turned into the interior code
VQL_IMAGE QL31ToPublic(const QL31_IMAGE& image, int32_t publicCode);

// 0, -2 (null record, size <= 0), -101 (code), -201. The record owns the new buffer (one-buffer form).
int32_t QL31ImgCreate(MMemMgr mgr, QL31_IMAGE* out, uint32_t format, int32_t width, int32_t height);
void QL31ImgRelease(MMemMgr mgr, QL31_IMAGE* image);
// One-buffer record with a planar code to plane form; 0, -2 (no pixels), -101.
int32_t QL31ImgChunky2Plannar(QL31_IMAGE* image);
// Moves the record's pointers to pixel (x, y); planar colour records come back in plane form.
int32_t QL31ImgOffset(QL31_IMAGE* image, int32_t x, int32_t y);
// 0, -2, -101 (codes differ or unsupported), -102 (destination smaller than the source).
int32_t QL31ImgCpy(const QL31_IMAGE* src, QL31_IMAGE* dst);
// Packed pixel AA << 16 | BB << 8 | CC (luma or first stored byte first); 0 for an unlisted code
// or a pixel outside the image.
uint32_t QL31ImgGetPixel(const QL31_IMAGE* image, int32_t x, int32_t y);
// 0, -2 (outside the image), -101.
int32_t QL31ImgSetPixel(const QL31_IMAGE* image, int32_t x, int32_t y, uint32_t value);
// Conversion through BGR888 routes; 0, -2, -101, -102 (destination smaller than the source).
int32_t QL31ImgFmtTrans(const QL31_IMAGE* src, QL31_IMAGE* dst);
int32_t QL31ImgAlign(uint32_t format, int32_t width);

}  // namespace pexlin_skin

#endif
