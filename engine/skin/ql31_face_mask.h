// Face masks of skin retouch: the first skin mask of the faces (through face-region extraction or
// by colour growth from start pixels), reduced images, and the mask walks and smoothing that the effects use.
#ifndef PEXLIN_SKIN_QL31_FACE_MASK_H
#define PEXLIN_SKIN_QL31_FACE_MASK_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "ql31_image.h"
#include "ql31_mask.h"
#include "vql.h"

struct VDK_CONTEXT;

namespace pexlin_skin {

// One face's points in the outline layout: 95 x, y pairs, then the count.
constexpr int32_t kQL31OutlinePoints = 95;
struct QL31_FACE_POINTS {
    int32_t xy[2 * kQL31OutlinePoints];
    int32_t count;
};

// The faces of one mask build. points (outline layout) and sets (the caller's own points, with
// their real counts) are null together or given together.
struct QL31_FACES {
    const __tag_rect* rects;
    int32_t count;
    const int32_t* angles;
    const QL31_FACE_POINTS* points;
    const VQL_POINTSET* sets;
    VQL_FRAME* frame = nullptr;  // the image's shared reduction, or null
};

// useRegion non-zero: face-region extraction (region = the video context, or null for a temporary
// still one); zero: colour growth from start pixels. 0, -101, -201, -1001 or a region-extraction status.
int32_t QL31FaceMaskFromFaceRectEx(MMemMgr mgr, VDK_CONTEXT* region, const QL31_IMAGE* image,
                                   const QL31_FACES* faces, int32_t scaleX, int32_t scaleY, QL31_MASK* mask,
                                   int32_t useRegion);
int32_t QL31FaceMaskFromSkinSeeds(MMemMgr mgr, const QL31_IMAGE* image, const QL31_FACES* faces, int32_t scaleX,
                                  int32_t scaleY, QL31_MASK* mask);
// Destination already created at source / factors, packed YUV (or YUYV from YUYV). 0, -2, -101.
int32_t QL31ReduceImage(const QL31_IMAGE* src, QL31_IMAGE* dst, int32_t factorX, int32_t factorY);
// 0, -1003 when nothing was moved, -201.
int32_t QL31MoveFaceMask(MMemMgr mgr, QL31_MASK* src, QL31_MASK* dst, const __tag_rect* rect);
// Pixels of the next untaken region (0 when none is left); see QL31ClearMaskFlag.
int32_t QL31CatchEachConnectedMask(MMemMgr mgr, QL31_MASK* src, QL31_MASK* dst, int32_t* startRow, int32_t* sum);
void QL31ClearMaskFlag(QL31_MASK* mask);
int32_t QL31SmoothMask(MMemMgr mgr, const QL31_MASK* src, QL31_MASK* dst, int32_t window);
// Cumulative R, G and B histograms of the rectangle's centre (768 entries).
int32_t QL31GetTheRGBHisto(MMemMgr mgr, const QL31_IMAGE* image, const __tag_rect* rect, int32_t out[768]);

// Colour start pixels: positions and packed colours (Y << 16 | U << 8 | V).
struct QL31_SEED_LIST {
    int16_t* x;
    int16_t* y;
    uint32_t* colour;
    int32_t count;
};
int32_t QL31GenerateSeeds(const QL31_IMAGE* image, const __tag_rect* rect, QL31_SEED_LIST* seeds, int32_t inset);
int32_t QL31FilterSeeds(MMemMgr mgr, uint32_t mean, QL31_SEED_LIST* seeds, int32_t k);
uint32_t QL31MidColor(MMemMgr mgr, const uint32_t* colours, int32_t count);
int32_t QL31FindMidian(void* array, int32_t count, int32_t kind);
int32_t QL31FindMaxIndex(const int16_t* array, int32_t count, int32_t kind);

// Skin colour test of the start pixels and of the whole-image colour step.
inline bool QL31IsSkinColour(int32_t y, int32_t u, int32_t v) {
    return u >= 75 && u <= 140 && v >= 128 && v <= 189 && v >= u && y >= 32;
}

}  // namespace pexlin_skin

#endif
