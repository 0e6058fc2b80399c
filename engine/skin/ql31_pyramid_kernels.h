// Inner loops of the softening pyramid: reduce a level by two, split a level into signed details
// against its coarser level (analysis, in place), rebuild it (synthesis, in place), and write the
// rounded twofold expansion of a coarse level. Regions [x0, x1) x [y0, y1) are in the coordinates
// of the plane written; fine (X, Y) lies over coarse (X / 2, Y / 2). The `_Arm` forms split the
// region and run its aligned interior through word-wise and NEON code; they give the samples of
// the `_C` forms.
#ifndef PEXLIN_SKIN_QL31_PYRAMID_KERNELS_H
#define PEXLIN_SKIN_QL31_PYRAMID_KERNELS_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"

namespace pexlin_skin {

int32_t QL31ReduceBlock(MMemMgr mgr, const uint8_t* fine, int32_t finePitch, int32_t fineWidth, int32_t fineHeight,
                        int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch, int32_t code);
int32_t QL31ReduceRect(MMemMgr mgr, const uint8_t* fineBase, const __tag_rect* fineRect, int32_t finePitch,
                       const __tag_rect* outRect, uint8_t* outBase, const int32_t origin[2], int32_t outPitch,
                       int32_t code);
int32_t QL31AnalysisBlock(MMemMgr mgr, uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0,
                          int32_t y1, const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth,
                          int32_t coarseHeight, int32_t code);
int32_t QL31SynthesisBlock(MMemMgr mgr, uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0,
                           int32_t y1, const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth,
                           int32_t coarseHeight, int32_t code);
int32_t QL31ExpandBlock(uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                        const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight,
                        int32_t code);
int32_t QL31ExpandRect(uint8_t* fineBase, const int32_t origin[2], int32_t finePitch, const __tag_rect* outRect,
                       const uint8_t* coarseBase, const __tag_rect* coarseRect, int32_t coarsePitch, int32_t code);

#define PEXLIN_SKIN_REDUCE(name)                                                                              \
    void name(const uint8_t* fine, int32_t finePitch, int32_t fineWidth, int32_t fineHeight, int32_t x0, int32_t x1, \
              int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch)
#define PEXLIN_SKIN_LEVEL(name)                                                                                \
    void name(uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* coarse, \
              int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight)
PEXLIN_SKIN_REDUCE(QL31ReduceBlock_U8_C);
PEXLIN_SKIN_REDUCE(QL31ReduceBlock_U8_Arm);
PEXLIN_SKIN_LEVEL(QL31AnalysisBlock_U8_C);
PEXLIN_SKIN_LEVEL(QL31AnalysisBlock_U8_Arm);
PEXLIN_SKIN_LEVEL(QL31SynthesisBlock_U8_C);
PEXLIN_SKIN_LEVEL(QL31SynthesisBlock_U8_Arm);
PEXLIN_SKIN_LEVEL(QL31ExpandBlock_U8_C);
PEXLIN_SKIN_LEVEL(QL31ExpandBlock_U8_Arm);
#undef PEXLIN_SKIN_REDUCE
#undef PEXLIN_SKIN_LEVEL

// NEON: two fine rows (the first even) by 16 count columns over 8 count (+1) coarse columns of
// coarse rows Y / 2 and Y / 2 + 1.
void _PydAnalysisOneLine_Arm_neon(uint8_t* fine, int32_t finePitch, int32_t count, const uint8_t* coarse,
                                  int32_t coarsePitch);
void _PydSynthesisOneLine_Arm_neon(uint8_t* fine, int32_t finePitch, int32_t count, const uint8_t* coarse,
                                   int32_t coarsePitch);
// NEON: two fine rows by 16 count columns of the rounded expansion.
void PydExpandOneLine_neon(uint8_t* fine, int32_t finePitch, int32_t count, const uint8_t* coarse,
                           int32_t coarsePitch);

}  // namespace pexlin_skin

#endif
