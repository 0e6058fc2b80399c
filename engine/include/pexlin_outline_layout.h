// The 95-point face outline every component exchanges (OutlinePoints, KST_POINT = PexPoint), and
// the 16-point feature layout. Image-left is the smaller x in the upright face.
#ifndef PEXLIN_OUTLINE_LAYOUT_H
#define PEXLIN_OUTLINE_LAYOUT_H

#include "pexlin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    // Face contour: image-left temple, down the image-left cheek, chin bottom, up to the image-right temple.
    OUTLINE_CONTOUR_FIRST = 0,
    OUTLINE_CHIN = 9,
    OUTLINE_CONTOUR_LAST = 18,
    // Image-left eyebrow, ring of 10: outer end, upper edge inward, inner end, lower edge back.
    OUTLINE_LEFT_BROW_FIRST = 19,
    OUTLINE_LEFT_BROW_OUTER = 19,
    OUTLINE_LEFT_BROW_INNER = 24,
    OUTLINE_LEFT_BROW_LAST = 28,
    // Image-right eyebrow, ring of 10: inner end, upper edge outward, outer end, lower edge back.
    OUTLINE_RIGHT_BROW_FIRST = 29,
    OUTLINE_RIGHT_BROW_INNER = 29,
    OUTLINE_RIGHT_BROW_OUTER = 34,
    OUTLINE_RIGHT_BROW_LAST = 38,
    // Image-left eye, ring of 12: outer corner, upper lid, inner corner, lower lid back.
    OUTLINE_LEFT_EYE_FIRST = 39,
    OUTLINE_LEFT_EYE_OUTER = 39,
    OUTLINE_LEFT_EYE_INNER = 45,
    OUTLINE_LEFT_EYE_LAST = 50,
    // Image-right eye, ring of 12: inner corner, upper lid, outer corner, lower lid back.
    OUTLINE_RIGHT_EYE_FIRST = 51,
    OUTLINE_RIGHT_EYE_INNER = 51,
    OUTLINE_RIGHT_EYE_OUTER = 57,
    OUTLINE_RIGHT_EYE_LAST = 62,
    // Nose, open line of 12: bridge top (image-left), down that side, left wing, base, right wing,
    // up the image-right side, bridge top (image-right).
    OUTLINE_NOSE_FIRST = 63,
    OUTLINE_NOSE_LEFT_WING = 66,
    OUTLINE_NOSE_BASE_LEFT = 68,
    OUTLINE_NOSE_BASE_RIGHT = 69,
    OUTLINE_NOSE_RIGHT_WING = 70,
    OUTLINE_NOSE_LAST = 74,
    // Outer lip line, ring of 12: image-left corner, upper lip (78 top centre), image-right corner,
    // lower lip back (84 bottom centre).
    OUTLINE_OUTER_LIP_FIRST = 75,
    OUTLINE_OUTER_LIP_LEFT = 75,
    OUTLINE_OUTER_LIP_TOP = 78,
    OUTLINE_OUTER_LIP_RIGHT = 81,
    OUTLINE_OUTER_LIP_BOTTOM = 84,
    OUTLINE_OUTER_LIP_LAST = 86,
    // Inner lip line, ring of 8: image-left corner, upper inner lip, image-right corner, lower inner
    // lip back (92 under 90, 93 under 89, 94 under 88).
    OUTLINE_INNER_LIP_FIRST = 87,
    OUTLINE_INNER_LIP_LEFT = 87,
    OUTLINE_INNER_LIP_RIGHT = 91,
    OUTLINE_INNER_LIP_LAST = 94,
    OUTLINE_LAYOUT_COUNT = 95
};

// The 16-point feature layout (entry i is feature point i of a mode-8 request).
enum {
    FEATURE16_LEFT_EYE_OUTER = 0,
    FEATURE16_LEFT_BROW_OUTER = 1,
    FEATURE16_LEFT_BROW_INNER = 2,
    FEATURE16_LEFT_EYE_INNER = 3,
    FEATURE16_RIGHT_EYE_INNER = 4,
    FEATURE16_RIGHT_BROW_INNER = 5,
    FEATURE16_RIGHT_BROW_OUTER = 6,
    FEATURE16_RIGHT_EYE_OUTER = 7,
    FEATURE16_MOUTH_LEFT = 8,
    FEATURE16_UPPER_LIP = 9,
    FEATURE16_MOUTH_RIGHT = 10,
    FEATURE16_LOWER_LIP = 11,
    FEATURE16_LEFT_CHEEK = 12,
    FEATURE16_RIGHT_CHEEK = 13,
    FEATURE16_CHIN = 14,
    FEATURE16_NOSE = 15,
    FEATURE16_COUNT = 16
};

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(OUTLINE_LAYOUT_COUNT == OUTLINE_POINT_COUNT, "outline layout covers the outline record");
#endif

#endif
