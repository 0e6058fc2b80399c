// Masks of skin retouch (8-bit map with a valid rectangle) and the rectangle and mask operations.
#ifndef PEXLIN_SKIN_QL31_MASK_H
#define PEXLIN_SKIN_QL31_MASK_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "ql31_image.h"

namespace pexlin_skin {

struct QL31_MASK {
    uint8_t* data;
    int32_t pitch;  // (width + 3) & ~3
    int32_t width;
    int32_t height;
    int32_t left, top, right, bottom;  // valid rectangle, right and bottom exclusive
};

// Plain test and value callbacks: a test answers non-zero for a matching pixel.
using QL31MaskTest = int32_t (*)(uint8_t pixel, int32_t a);
using QL31MaskValue = uint8_t (*)(uint8_t pixel, int32_t b);
// Forms that also see the pixel's row and column.
using QL31MaskTestAt = int32_t (*)(uint8_t pixel, int32_t a, const uint8_t* row, int32_t column);
using QL31MaskValueAt = uint8_t (*)(uint8_t pixel, int32_t b, const uint8_t* row, int32_t column);

// One region of QL31MaskColor: its pixel count, and its number (+ 0x4000 when it touches the border).
struct QL31_REGION {
    int32_t count;
    int32_t label;
};
constexpr int32_t kQL31RegionTouchesBorder = 0x4000;

int32_t QL31MaskCreate(MMemMgr mgr, QL31_MASK* mask, int32_t width, int32_t height);  // 0, -2, -201
void QL31MaskRelease(MMemMgr mgr, QL31_MASK* mask);
void QL31MaskSet(QL31_MASK* mask, uint8_t value);
int32_t QL31MaskCpy(const QL31_MASK* src, QL31_MASK* dst);  // 0, -2, -102
void QL31Mask2Img(const QL31_MASK* mask, QL31_IMAGE* image);

__tag_rect* QL31RectTrim(__tag_rect* rect, int32_t l, int32_t t, int32_t r, int32_t b);
void QL31RectUnion(__tag_rect* out, const __tag_rect* a, const __tag_rect* b);
void QL31RectIntersect(__tag_rect* out, const __tag_rect* a, const __tag_rect* b);

void QL31MaskRange(QL31_MASK* mask);
void QL31MaskValidRect(__tag_rect* out, const QL31_MASK* mask, uint8_t v);
uint32_t QL31MaskLineRange(const uint8_t* row, int32_t length, uint8_t t);

// 0, -2, -102 (sizes differ).
int32_t QL31MaskIntersect(const QL31_MASK* a, const QL31_MASK* b, QL31_MASK* out);
int32_t QL31MaskUnion(const QL31_MASK* a, const QL31_MASK* b, QL31_MASK* out);
int32_t QL31MaskSub(const QL31_MASK* a, const uint8_t* plane, int32_t planePitch, QL31_MASK* out);

// Number of pixels written.
int32_t QL31MaskFill(QL31_MASK* mask, QL31MaskTest test, int32_t a, QL31MaskValue value, int32_t b);
int32_t QL31MaskFillBySeed(MMemMgr mgr, QL31_MASK* mask, int32_t x, int32_t y, QL31MaskTestAt test, int32_t a,
                           QL31MaskValueAt value, int32_t b);
// Labels matching pixels (4-connected); returns the number of regions (at most tableSize).
int32_t QL31MaskColor(const uint8_t* data, int32_t width, int32_t height, int32_t pitch, QL31MaskTestAt test,
                      int32_t a, int16_t* labels, QL31_REGION* regions, int32_t tableSize);
int32_t QL31MaskConvex(QL31_MASK* mask, QL31MaskTest test, int32_t a, QL31MaskValue value, int32_t b);

// Square window of side 2 (window / 2) + 1; 0, -2, -102, -201.
int32_t QL31MaskErode(MMemMgr mgr, const QL31_MASK* src, QL31_MASK* dst, int32_t window);
int32_t QL31MaskDilate(MMemMgr mgr, const QL31_MASK* src, QL31_MASK* dst, int32_t window);

}  // namespace pexlin_skin

#endif
