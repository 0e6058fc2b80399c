// Teeth whitening: angle codes of a face's roll, the mouth points of a point set and the
// whitening of the pixels under a tooth mask.
#ifndef PEXLIN_SKIN_SKIN_TEETH_H
#define PEXLIN_SKIN_SKIN_TEETH_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "ql31_image.h"
#include "ql31_mask.h"
#include "vql.h"

namespace pexlin_skin {

// Code of a roll in degrees: 1 upright, 2 = 90, 3 = 270, 4 = 180, 5..12 the buckets between.
int32_t TeethAngleCode(int32_t degrees);
// Roll in degrees of the line from mouth corner (x1, y1) to (x2, y2).
int32_t TeethRollFromCorners(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Whitening strength of a level.
int32_t TeethStrength(int32_t level);
// The mouth points of a point set as x, y pairs into xy (room for 4 points): 4 points of the 95-
// and 16-point layouts, the 2 mouth corners of the 4-point layout. 0, -2, -1302 (other counts).
int32_t TeethMouthPoints(const VQL_POINTSET& set, int32_t* xy, int32_t* count);
// Mouth opening of one face into mouth (255 on it, its rectangle by QL31MaskRange; all 0 when
// none): hue and face mask at the mouth mask's size, points as x, y pairs in its coordinates or
// null. 0, -2, -102 (hue or face smaller than the mouth mask), -201.
int32_t QL31TW_GetMouthMask(MMemMgr mgr, const QL31_IMAGE* hue, const QL31_MASK* face, int32_t code,
                            const int32_t* points, int32_t count, QL31_MASK* mouth);
// Tooth mask of one face from its crop reduced to the tooth mask's size (packed Y, U, V) and the
// face mask viewed at that size: the mouth opening split by k-means of hue contrast, then size,
// edge-contrast, mouth-quadrilateral (four points) and luma filters, dilated and smoothed. The
// tooth mask must have storage. 0, -1 (a mouth opening one row high), -2, -101, -102, -201.
int32_t TeethToothMaskReduced(MMemMgr mgr, const QL31_IMAGE* reduced, const QL31_MASK* face, int32_t code,
                              const int32_t* points, int32_t count, QL31_MASK* tooth);
// Tooth mask of one face: the face rectangle snapped, the crop reduced to the face mask's scale,
// then TeethToothMaskReduced. Creates the tooth mask at the face's reduced size. 0, -1, -2, -101,
// -102, -201.
int32_t QL31TW_ToothMask(MMemMgr mgr, const QL31_IMAGE* image, const __tag_rect* face, int32_t code,
                         const QL31_MASK* faceMask, const int32_t* points, int32_t count, QL31_MASK* tooth);
// Raises luma and pushes chroma away from yellow under the tooth mask, which covers the face
// rectangle at a reduced scale. Layouts without a whitening of their own are left alone. 0 or -2.
int32_t QL31TW_ToothWhite(const QL31_IMAGE* image, const __tag_rect* face, const QL31_MASK* tooth, int32_t level);

}  // namespace pexlin_skin

#endif
