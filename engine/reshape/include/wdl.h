// Face reshaping: eye enlargement and face slimming of one face in a YUV image, in place, driven by
// the face's outline or feature points.
#ifndef PEXLIN_WDL_H
#define PEXLIN_WDL_H

#include "mmem.h"
#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the WDL_ functions.
enum {
    WDL_OK = 0,
    WDL_ERR_PARAM = 2,        // invalid parameter
    WDL_ERR_UNSUPPORTED = 3,  // unsupported pixel format or point count
    WDL_ERR_NOMEM = 4,
    WDL_ERR_CANCELLED = 6
};

// Added to the result of WDL_Transform when a face failed after earlier work had already changed
// the image: the image is then part-changed.
#define WDL_PART_CHANGED 0x100

// Modes of WDL_Init.
enum {
    WDL_MODE_BOTH = 0,
    WDL_MODE_SLIM_FACE = 1,
    WDL_MODE_EYE_ENLARGE = 2,
    WDL_MODE_EXPRESSION_1 = 3,
    WDL_MODE_EXPRESSION_2 = 4,
    WDL_MODE_NOSE_HIGHLIGHT = 5
};

typedef struct WDL_CONTEXT WDL_CONTEXT;  // opaque

// Working region (entry 0) and the two eye rectangles, or the expression regions; right and
// bottom exclusive.
typedef struct WDL_REGIONLIST {
    __tag_rect* rects;
    int32_t count;
} WDL_REGIONLIST;

// The caller's face list.
typedef struct WDL_FACEINPUT {
    __tag_rect* rects;      // one per face; must be present
    int32_t* orientations;  // 1 upright, 2 turned 90, 3 turned 270, 4 turned 180
    int32_t count;
    int32_t* points;        // (x, y) pairs of all faces one after another
    int32_t pointCount;     // total; each face has pointCount / count points (4, 16 or 95)
} WDL_FACEINPUT;

PEXLIN_EXPORT int32_t WDL_Init(MMemMgr manager, int32_t mode, WDL_CONTEXT** out);
PEXLIN_EXPORT int32_t WDL_InitTransform(MMemMgr manager, WDL_CONTEXT** out);
PEXLIN_EXPORT int32_t WDL_SetIntensity(WDL_CONTEXT* context, int32_t level);
PEXLIN_EXPORT int32_t WDL_Transform(WDL_CONTEXT* context, __tag_VSVL_OFFSCREEN* source, const WDL_FACEINPUT* faces,
                                    __tag_VSVL_OFFSCREEN* destination);
PEXLIN_EXPORT int32_t WDL_DoTransform(WDL_CONTEXT* context, __tag_VSVL_OFFSCREEN* source,
                                      __tag_VSVL_OFFSCREEN* destination, const __tag_rect* rect);
PEXLIN_EXPORT int32_t WDL_GetTransformRegion(WDL_CONTEXT* context, const __tag_VSVL_OFFSCREEN* image,
                                             const __tag_rect* faceRect, int32_t orientation, const int32_t* points,
                                             int32_t pointCount, int32_t mode, int32_t intensity,
                                             WDL_REGIONLIST** out);
PEXLIN_EXPORT int32_t WDL_UnInit(WDL_CONTEXT* context);
PEXLIN_EXPORT int32_t WDL_UninitTransform(WDL_CONTEXT** context);
// Copies the version record into out and returns out; null gives null.
PEXLIN_EXPORT COMPONENT_VERSION* WDL_GetVersion(COMPONENT_VERSION* out);

// Centre offset of the eye bubble: (0, 0).
PEXLIN_EXPORT void wdlGetCenterBubble(int32_t* cx, int32_t* cy);

// Fixed point (Q15: 1.0 = 0x8000).
// Reciprocal, close to 2^30 / x; 0 gives 0x7fffffff.
PEXLIN_EXPORT int32_t WDL_Inverse(int32_t x);
// Quotient, close to a * 0x8000 / b.
PEXLIN_EXPORT int32_t WDL_Divide(int32_t a, int32_t b);
// floor(sqrt(floor(v / 4))) of v = hi * 2^32 + lo; 0x7fffffff from 2^62 on or for negative values.
PEXLIN_EXPORT int32_t WDL_SQRT(int32_t hi, uint32_t lo);
// 2 * WDL_SQRT(dx^2 + dy^2): an even number close to the length of (dx, dy).
PEXLIN_EXPORT int32_t WDL_LENTH(int32_t dx, int32_t dy);

// Bilinear resizes of a whole image into dst (dstWidth x dstHeight pixels, rows dstPitch bytes apart):
// 0 done, 2 bad argument, 3 unsupported format, 4 out of memory. Packed destinations are written in
// pixel pairs (an odd last column is left as it is).
// 0x201, 0x204, 0x501, 0x506 into the source's format.
PEXLIN_EXPORT int32_t ImageResize_BL(MMemMgr manager, const __tag_VSVL_OFFSCREEN* src, uint8_t* dst,
                                     int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);
// 0x201, 0x204 into the same format; 0x501 into 3-byte blue, green, red.
PEXLIN_EXPORT int32_t ImageResize_BL_ToBGR24(MMemMgr manager, const __tag_VSVL_OFFSCREEN* src, uint8_t* dst,
                                             int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);
// The luma of 0x501 or 0x506 into the luma bytes of a packed destination of the same layout.
PEXLIN_EXPORT int32_t ImageResize_BL_Y(MMemMgr manager, const __tag_VSVL_OFFSCREEN* src, uint8_t* dst,
                                       int32_t dstWidth, int32_t dstHeight, int32_t dstPitch);

// Image routines of the nose highlight.
// Smallest and largest x and y of count (x, y) points; point 0 starts the box.
PEXLIN_EXPORT void vsfPolyBBox(const int32_t* points, int32_t count, __tag_rect* box);
// Fills the polygon inside box (right and bottom exclusive): mask bytes below threshold become
// value. crossings holds at least count entries. Returns 0.
PEXLIN_EXPORT int32_t vsfPolyFill(uint8_t* mask, int32_t stride, const __tag_rect* box, const int32_t* points,
                                  int32_t count, int32_t* crossings, uint8_t value, uint8_t threshold);
// Brightness and contrast table: clamp((i - 128) * (contrast + 100) / 100 + brightness + 128).
PEXLIN_EXPORT void CalcLightTable(int32_t brightness, int32_t contrast, uint8_t table[256]);
// Mean over the window [x - left, x + right] x [y - top, y + bottom] clipped to the image, for grey
// (any format but these), 0x201 and packed 0x501/0x506 images; src may be dst. 1 done, 0 refused or
// out of memory (dst unchanged).
PEXLIN_EXPORT int32_t vdlBoxBlurA(MMemMgr manager, const uint8_t* src, int32_t width, int32_t height, int32_t pitch,
                                  uint32_t format, uint8_t* dst, int32_t left, int32_t top, int32_t right,
                                  int32_t bottom);
// Three box blurs of radius (radius | 1) >> 1; radius 1 or less copies. 0 for a null buffer or a
// radius too large for the width.
PEXLIN_EXPORT int32_t vdlGaussianBlurA(MMemMgr manager, const uint8_t* src, int32_t width, int32_t height,
                                       int32_t pitch, uint32_t format, uint8_t* dst, int32_t radius);

#ifdef __cplusplus
}
#endif

#if defined(__arm__) && !defined(__aarch64__) && defined(__cplusplus)
static_assert(sizeof(WDL_FACEINPUT) == 20, "face list layout");
static_assert(sizeof(WDL_REGIONLIST) == 8, "region list layout");
#endif

#endif
