// Masks, area masks, rectangles, per-value operators and grey morphology of the makeup engine.
#ifndef PEXLIN_VTS_MASK_H
#define PEXLIN_VTS_MASK_H

#include "vts_engine.h"

namespace pexlin_makeup {

typedef struct VTS_MASK {
    uint8_t* data;
    int32_t pitch;
    int32_t width;
    int32_t height;
} VTS_MASK;

typedef int32_t (*VtsValueFn)(int32_t a, int32_t b);

// Bounding box of the places of a W x H grid where differs(x, y): the first and one past the last
// row holding one, and the smallest and one past the largest column among those rows. A grid with
// none gives {W, H, 1, H}.
template <typename Differs>
__tag_rect BackgroundBounds(int32_t W, int32_t H, Differs differs) {
    auto rowHas = [&](int32_t y) {
        for (int32_t x = 0; x < W; ++x) {
            if (differs(x, y)) {
                return true;
            }
        }
        return false;
    };
    int32_t top = 0;
    while (top < H && !rowHas(top)) {
        ++top;
    }
    int32_t bottom = H;
    while (bottom > top && !rowHas(bottom - 1)) {
        --bottom;
    }
    int32_t left = W, right = 1;
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            if (differs(x, y)) {
                left = x < left ? x : left;
                right = x + 1 > right ? x + 1 : right;
            }
        }
    }
    if (top == H) {
        bottom = H;
    }
    return {left, top, right, bottom};
}

int32_t vtsfunIsLess(int32_t a, int32_t b);
int32_t vtsfunIsMore(int32_t a, int32_t b);
int32_t vtsfunIsEqual(int32_t a, int32_t b);
int32_t vtsfunSetSrc(int32_t a, int32_t b);
int32_t vtsfunSub(int32_t a, int32_t b);
int32_t vtsfunMax(int32_t a, int32_t b);
int32_t vtsfunMin(int32_t a, int32_t b);
int32_t vtsfunMinColor(int32_t a, int32_t b);

void vtsRectSet(__tag_rect* out, int32_t left, int32_t top, int32_t right, int32_t bottom);
void vtsRectTrim(__tag_rect* out, const __tag_rect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);
void vtsRectIntersect(__tag_rect* out, const __tag_rect* a, const __tag_rect* b);
void vtsRectUnion(__tag_rect* out, const __tag_rect* a, const __tag_rect* b);

int32_t vtsMaskCreate(MMemMgr mem, VTS_MASK* out, int32_t width, int32_t height);
void vtsMaskRelease(MMemMgr mem, VTS_MASK* mask);
void vtsMaskSet(VTS_MASK* mask, int32_t value);
int32_t vtsMaskCpy(const VTS_MASK* src, VTS_MASK* dst);
void vtsMaskValid(__tag_rect* out, const VTS_MASK* mask, int32_t background);
void vtsMask2Img(const VTS_MASK* mask, __tag_VSVL_OFFSCREEN* img);
void vtsImg2Mask(const __tag_VSVL_OFFSCREEN* img, VTS_MASK* mask);

int32_t vtsAreaMaskCreate(MMemMgr mem, VTS_AREA_MASK* out, const __tag_rect* rect);
void vtsAreaMaskRelease(MMemMgr mem, VTS_AREA_MASK* mask);
void vtsAreaMaskSet(VTS_AREA_MASK* mask, int32_t value);
void vtsAreaMaskCpy(const VTS_AREA_MASK* src, VTS_AREA_MASK* dst);
void vtsAreaMaskTrim(VTS_AREA_MASK* out, const VTS_AREA_MASK* mask, const __tag_rect* rect);
void vtsAreaMaskOffset(VTS_AREA_MASK* out, const VTS_AREA_MASK* mask, int32_t dx, int32_t dy);
void vtsAreaMask2Mask(VTS_MASK* out, const VTS_AREA_MASK* mask);
void vtsAreaMaskValid(__tag_rect* out, const VTS_AREA_MASK* mask, VtsValueFn predicate, int32_t value);

// 0; -201 when the work plane cannot be had (the plane is then untouched).
int32_t vtsErose_Gray(MMemMgr mem, uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t radius);
int32_t vtsDilate_Gray(MMemMgr mem, uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t radius);
void Erose_Gray_H_3_EX(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t width, int32_t height);
int32_t vtsSmoothEdge_U8(MMemMgr mem, uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t step,
                         int32_t length);

}  // namespace pexlin_makeup

#endif
