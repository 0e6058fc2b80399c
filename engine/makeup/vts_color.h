// Colour conversions of the makeup engine: full-range BT.601 in 15 fraction bits, between packed
// colour words and between BGR images and every YUV layout.
#ifndef PEXLIN_VTS_COLOR_H
#define PEXLIN_VTS_COLOR_H

#include <stddef.h>
#include <stdint.h>

namespace pexlin_makeup {

// The top byte of the word is ignored, and U and V carry a bias of 128, so greys have both at 128.
uint32_t vtsRGB2YUV(uint32_t rgb);  // R<<16 | G<<8 | B to Y<<16 | U<<8 | V
uint32_t vtsBGR2YUV(uint32_t bgr);  // B<<16 | G<<8 | R
// Returns R<<16 | G<<8 | B with each channel clamped to 0 to 255, whatever the YUV triple.
uint32_t vtsYUV2RGB(uint32_t yuv);
// Neither masks nor clamps: the result is a byte value only for channels of 0 to 255.
int32_t vtsRGB2Y(int32_t r, int32_t g, int32_t b);

// One-plane to one-plane.
typedef void (*VtsPlaneConvert)(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                                int32_t height);
// Interleaved Y, U, V, three bytes a pixel. In these functions the pitches are in bytes, the sizes
// in pixels, and the caller provides valid buffers.
void vtsBGRIMG2YUV(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
void vtsYUVIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
void vtsBGRIMG2Y(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
// The four-byte pair layouts need 2 * w bytes a row and convert w rounded down to even.
void vtsBGRIMG2UYVY(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
// May expand an image onto itself if its rows have room for three bytes a pixel, because it works
// from the end; the same holds for the YUYV, Y1VY0U and YYUV readers.
void vtsUYVYIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
void vtsBGRIMG2YUYV(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
void vtsYUYVIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
void vtsBGRIMG2Y1VY0U(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
void vtsY1VY0UIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
void vtsBGRIMG2YYUV(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
void vtsYYUVIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
// Works in groups of 8 pixels and 16 bytes; pixels past the last full group are skipped.
void vtsBGRIMG2Y8U4V4(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
// Needs separate source and destination buffers, unlike the four-byte readers.
void vtsY8U4V4IMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
// Can run in place with equal pitches, as can its twin below.
void vtsBGRIMG2RGB(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);
void vtsRGBIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h);

// BGR to a multi-plane layout, and back.
void vtsBGRIMG2YUV420LP(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[], int32_t w,
                        int32_t h);
// The array holds Y at index 0 and the interleaved V U plane at index 1; the pitch array uses the
// same indices.
void vtsBGRIMG2YUV420VU(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[], int32_t w,
                        int32_t h);
void vtsBGRIMG2YUV422LP(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[], int32_t w,
                        int32_t h);
// Three planes in the order Y, U, V, with chroma w / 2 bytes wide and h rows high.
void vtsBGRIMG2YUV422Planar(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[],
                            int32_t w, int32_t h);
void vtsBGRIMG2YUV444Planar(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[],
                            int32_t w, int32_t h);
// Chroma planes are w / 2 by h / 2, so an odd last row or column is left out.
void vtsBGRIMG2YUV420Planar(const uint8_t* src, int32_t srcPitch, uint8_t* const dst[], const int32_t dstPitch[],
                            int32_t w, int32_t h);
// Writes only whole 2x2 blocks of dst, so odd edges keep their previous content.
void vtsYUV420LPIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch, int32_t w,
                        int32_t h);
void vtsYUV420VUIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch, int32_t w,
                        int32_t h);
void vtsYUV422LPIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch, int32_t w,
                        int32_t h);
void vtsYUV422PlanarIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch,
                            int32_t w, int32_t h);
// Reads three planes of full size, so every pixel of dst is written.
void vtsYUV444PlanarIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch,
                            int32_t w, int32_t h);
void vtsYUV420PlanarIMG2BGR(const uint8_t* const src[], const int32_t srcPitch[], uint8_t* dst, int32_t dstPitch,
                            int32_t w, int32_t h);

}  // namespace pexlin_makeup

#endif
