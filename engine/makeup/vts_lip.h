// Lip, mouth, lip-line and lip-gloss masks of the makeup engine.
#ifndef PEXLIN_VTS_LIP_H
#define PEXLIN_VTS_LIP_H

#include "vts_mask.h"

namespace pexlin_makeup {

// Key points P and template anchors T: corner, top of the upper lip, other corner, bottom of the
// lower lip, top and bottom of the mouth opening.
// 0, or the refusal of a lip template: -1504 none, -1202 not six anchors, -1502 not one grey plane.
int32_t vtsCheckLipTemplate(const VTS_TEMPLATE* tmpl);
// With a clip rectangle (the image) the mask covers only its part inside it; a mask wholly outside
// gives -1004.
int32_t vtsCreateLipMask(MMemMgr mem, const VTS_POINT P[6], VTS_AREA_MASK* out, const VTS_TEMPLATE* tmpl,
                         const __tag_rect* clip = nullptr);
// Curve coordinates are in units of 1/scale; without an inner curve the whole mouth is filled.
int32_t vtsCreateLipMaskByCurve(MMemMgr mem, const VTS_CURVE* outer, const VTS_CURVE* inner, int32_t scale,
                                VTS_AREA_MASK* out, const __tag_rect* clip = nullptr);
// Clears the mask left of the walk from a to b; with restore, the disc on a-b takes ref's bytes.
void vtsTrimMaskBy2Pt(VTS_AREA_MASK* mask, const VTS_POINT* a, const VTS_POINT* b, const VTS_AREA_MASK* ref,
                      int32_t restore);
int32_t vtsIsFlatUpperLip(const VTS_POINT P[3]);
// The row between the lips in every template column, within the template's rows.
void vtsFindLipLine(int32_t* line, const VTS_AREA_MASK* tmpl, const VTS_POINT* anchors);
void vtsClearBelowLipLine(VTS_AREA_MASK* mask, const int32_t* line);
// The zero byte nearest the centre; false when there is none.
bool vtsFindHoleSeed(int32_t seed[2], const uint8_t* plane, int32_t pitch, int32_t width, int32_t height);
// Inverts the region reached from the start pixel through neighbours at least as high. 0 or -201.
int32_t vtsInvertFromSeed(MMemMgr mem, const VTS_MASK* mask, int32_t x, int32_t y);
// The lip pieces of a template's rows warped onto P into out (created here); keepDiscs selects
// the lip mask's cuts (discs kept, the opening cut on its own side), else the lip-line mask's.
int32_t vtsBuildLipPieces(MMemMgr mem, const VTS_POINT* P, VTS_AREA_MASK* out, const uint8_t* rows, int32_t rowPitch,
                          int32_t width, int32_t height, const VTS_POINT* anchors, bool keepDiscs,
                          const __tag_rect* clip = nullptr);
int32_t _CreateLipLineMask(MMemMgr mem, const VTS_POINT P[6], VTS_AREA_MASK* out, const VTS_MASK* tmpl,
                           const VTS_POINT anchors[6]);
// Highlights of the lips' luma inside the lip mask, for a gloss colour.
int32_t vtsCreateLipGlossMask(MMemMgr mem, const __tag_VSVL_OFFSCREEN* image, const VTS_POINT P[6],
                              const VTS_AREA_MASK* lipMask, int32_t amount, const VTS_TEMPLATE* tmpl,
                              VTS_AREA_MASK* out);

}  // namespace pexlin_makeup

#endif
