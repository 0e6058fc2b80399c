// Skin-mask helpers shared by the mask build, the effects and the tests.
#ifndef PEXLIN_SKIN_SKIN_MASK_H
#define PEXLIN_SKIN_SKIN_MASK_H

#include <stdint.h>

#include "mmem.h"
#include "ql31_face_mask.h"
#include "ql31_image.h"
#include "ql31_mask.h"
#include "vql.h"

namespace pexlin_skin {

// Mask scale of an image (a power of two, at least 2) and the mask size it gives.
int32_t QL31SkinMaskScale(int32_t width, int32_t height, int32_t* maskWidth, int32_t* maskHeight);
// A caller's 95, 16 or 4 points in the outline layout (all 0 for any other count).
void QL31ToOutlineLayout(const VQL_POINTSET& set, QL31_FACE_POINTS* out);
void QL31MaskCapLine(QL31_MASK* mask, int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t s, uint8_t cap);
void QL31MaskCapFeatures(QL31_MASK* mask, const QL31_FACE_POINTS* faces, int32_t count, int32_t s);
int32_t QL31SkinMaskHistoLen();
// Largest updated bin.
int32_t QL31SkinHistoSplat(int32_t y, int32_t u, int32_t v, int32_t* histogram, int32_t w);
int32_t QL31SkinMaskFromFaceMask(MMemMgr mgr, const QL31_IMAGE* image, const QL31_MASK* faceMask, int32_t* kept,
                                 QL31_MASK* out, int32_t stepX, int32_t stepY);
int32_t QL31RemoveSmallAreaMask(MMemMgr mgr, QL31_MASK* mask);

}  // namespace pexlin_skin

#endif
