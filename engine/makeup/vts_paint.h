// Painting of the makeup engine: colour by mask and its blend modes, the multi-layer colour mix,
// blush, iris colour and contact lenses.
#ifndef PEXLIN_VTS_PAINT_H
#define PEXLIN_VTS_PAINT_H

#include "vts_engine.h"

namespace pexlin_makeup {

// Blend modes of colour by mask; any other value is the adaptive blend with its flag bits.
enum : int32_t {
    VTS_BLEND_MULTIPLY = 16,
    VTS_BLEND_SCREEN = 32,
    VTS_BLEND_TINT = 48,
    VTS_BLEND_ADD = 64,
    VTS_BLEND_DODGE = 80
};

// Paints colour (B<<16 | G<<8 | R) through the mask at level 0..256 in place. 1 when the paint
// rectangle is empty, else 0.
int32_t vtsImgColorByMask(__tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* mask, uint32_t colour, int32_t level,
                          int32_t mode);
// Paints through a template whose top-left pixel lies on (x, y): a grey template is the mask, a
// B G R template gives the colour of each pixel (multiply only).
int32_t vtsImgColorByMaskEx(__tag_VSVL_OFFSCREEN* image, const __tag_VSVL_OFFSCREEN* tmpl, int32_t x, int32_t y,
                            int32_t level, uint32_t colour, int32_t mode);

// Mixes one colour per grey plane into a B G R image as stacked colour films. 0, or -101 for a
// source that is not a planar grey image.
int32_t vtsMixBGRbyMultiMask(const __tag_VSVL_OFFSCREEN* layers, const uint32_t* colours, __tag_VSVL_OFFSCREEN* out);

// The painting level 0..256 of a blush intensity.
int32_t vtsBlushLevel(int32_t intensity);
int32_t vtsBlushArea(const VTS_POINT* first, const VTS_POINT* second, const VTS_TEMPLATE* tmpl, __tag_rect* outFirst,
                     __tag_rect* outSecond);
int32_t vtsBlush(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, const VTS_POINT* first, const VTS_POINT* second,
                 const VTS_AREA_MASK* firstEye, const VTS_AREA_MASK* secondEye, const VTS_TEMPLATE* tmpl,
                 uint32_t colour, int32_t intensity);
int32_t vtsBlush_ByChannel(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, const VTS_POINT* first, const VTS_POINT* second,
                           const VTS_AREA_MASK* firstEye, const VTS_AREA_MASK* secondEye, const VTS_TEMPLATE* tmpl,
                           const uint32_t* colours, const int32_t* intensities);
int32_t vtsBlush_MultiColor(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, const VTS_POINT* first, const VTS_POINT* second,
                            const VTS_AREA_MASK* firstEye, const VTS_AREA_MASK* secondEye, const VTS_TEMPLATE* tmpl,
                            int32_t intensity);

// Luma curve of one eye from its own histogram. 0, -101 outside the YUV family, -201.
int32_t RefineIrisLuma(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, VTS_IRIS_MASK* mask, const VTS_EYE_FRAME* f);
int32_t IrisColor(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, VTS_IRIS_MASK* masks, const VTS_EYE_FRAME* f,
                  const VTS_TEMPLATE* texture, uint32_t colour, int32_t intensity);
int32_t ContactLens(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, VTS_IRIS_MASK* masks, const VTS_EYE_FRAME* f,
                    const VTS_TEMPLATE* texture, int32_t intensity, int32_t mode);

// Darkens the lash line along the upper-lid points P[0..n) in place. 0 (also for eyes under 32
// pixels between the corners), -1202 for a band reaching outside the image or n < 2, -201.
int32_t vtsFixEyeLineSkin(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, const VTS_POINT* P, int32_t n);

// The luma and chroma bytes of the pixel pair (x, x + 1), x even, on row y of the six pair
// layouts (packed and planar 4:2:2, planar and two-plane 4:2:0). The 4:2:0 layouts give their
// shared chroma only on odd rows unless chromaEveryRow; u and v are null otherwise.
struct VtsPair {
    uint8_t* y0;
    uint8_t* y1;
    uint8_t* u;
    uint8_t* v;
};
bool vtsIsPairLayout(uint32_t code);
VtsPair vtsPairAt(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y, bool chromaEveryRow);

// Where the image keeps the luma of pixel (x, y), or null for layouts read through the pixel
// accessors.
uint8_t* vtsLumaPtr(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y);

}  // namespace pexlin_makeup

#endif
