// Conversions between BGR888 and the YUV and RGB layouts (BT.601 full range, Q15), and hue images
// (green over red) of skin retouch. Image conversions take (source, pitch, destination, pitch,
// width, height); a planar side passes its plane pointers and pitches as arrays.
#ifndef PEXLIN_SKIN_QL31_COLOUR_H
#define PEXLIN_SKIN_QL31_COLOUR_H

#include <stdint.h>

namespace pexlin_skin {

// Packed values: Y << 16 | U << 8 | V and R << 16 | G << 8 | B.
void QL31YUV2RGB(int32_t yuv, int32_t* rgb);
void QL31RGB2YUV(int32_t rgb, int32_t* yuv);
uint8_t QL31RGB2Y(int32_t r, int32_t g, int32_t b, uint8_t* y);  // null y allowed

#define PEXLIN_SKIN_PACKED_CONVERSION(name) \
    void name(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width, int32_t height)
#define PEXLIN_SKIN_TO_PLANAR(name)                                                                          \
    void name(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[], int32_t width, \
              int32_t height)
#define PEXLIN_SKIN_FROM_PLANAR(name)                                                                     \
    void name(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch, int32_t width, \
              int32_t height)

PEXLIN_SKIN_PACKED_CONVERSION(QL31YUVIMG2BGR);
PEXLIN_SKIN_PACKED_CONVERSION(QL31BGRIMG2YUV);
PEXLIN_SKIN_PACKED_CONVERSION(QL31BGRIMG2Y);
PEXLIN_SKIN_PACKED_CONVERSION(QL31BGRIMG2RGB565);
PEXLIN_SKIN_PACKED_CONVERSION(QL31RGBIMG2RGB565);
PEXLIN_SKIN_PACKED_CONVERSION(QL31RGB565IMG2BGR);
PEXLIN_SKIN_PACKED_CONVERSION(QL31BGRIMG2RGB);
PEXLIN_SKIN_PACKED_CONVERSION(QL31RGBIMG2BGR);
PEXLIN_SKIN_PACKED_CONVERSION(QL31BGRIMG2YUYV);
PEXLIN_SKIN_PACKED_CONVERSION(QL31YUYVIMG2BGR);
PEXLIN_SKIN_PACKED_CONVERSION(QL31BGRIMG2UYVY);
PEXLIN_SKIN_PACKED_CONVERSION(QL31UYVYIMG2BGR);
PEXLIN_SKIN_PACKED_CONVERSION(QL31BGRIMG2Y1VY0U);
PEXLIN_SKIN_PACKED_CONVERSION(QL31Y1VY0UIMG2BGR);
PEXLIN_SKIN_PACKED_CONVERSION(QL31BGRIMG2YYUV);
PEXLIN_SKIN_PACKED_CONVERSION(QL31YYUVIMG2BGR);
PEXLIN_SKIN_PACKED_CONVERSION(QL31BGRIMG2Y8U4V4);
PEXLIN_SKIN_PACKED_CONVERSION(QL31Y8U4V4IMG2BGR);
PEXLIN_SKIN_TO_PLANAR(QL31BGRIMG2YUV444Planar);
PEXLIN_SKIN_FROM_PLANAR(QL31YUV444PlanarIMG2BGR);
PEXLIN_SKIN_TO_PLANAR(QL31BGRIMG2YUV422Planar);
PEXLIN_SKIN_FROM_PLANAR(QL31YUV422PlanarIMG2BGR);
PEXLIN_SKIN_TO_PLANAR(QL31BGRIMG2YUV420Planar);
PEXLIN_SKIN_FROM_PLANAR(QL31YUV420PlanarIMG2BGR);
PEXLIN_SKIN_TO_PLANAR(QL31BGRIMG2YUV422LP);
PEXLIN_SKIN_FROM_PLANAR(QL31YUV422LPIMG2BGR);
PEXLIN_SKIN_TO_PLANAR(QL31BGRIMG2YUV420LP);
PEXLIN_SKIN_FROM_PLANAR(QL31YUV420LPIMG2BGR);
PEXLIN_SKIN_TO_PLANAR(QL31BGRIMG2YUV420VU);
PEXLIN_SKIN_FROM_PLANAR(QL31YUV420VUIMG2BGR);

#undef PEXLIN_SKIN_PACKED_CONVERSION
#undef PEXLIN_SKIN_TO_PLANAR
#undef PEXLIN_SKIN_FROM_PLANAR

// Hue: floor(256 G / R) when G < R, else 255.
void QL31YUV2Hue(int32_t y, int32_t u, int32_t v, uint8_t* out);
void QL31YUVIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                    int32_t height);
void QL31YUYVIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                     int32_t height);
void QL31Y1VY0UIMG2Hue(const uint8_t* src, int32_t srcPitch, uint8_t* hue, int32_t huePitch, int32_t width,
                       int32_t height);

}  // namespace pexlin_skin

#endif
