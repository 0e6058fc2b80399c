// Skin complexion: brightening and toning toward a target colour, weighted by the skin mask.
#ifndef PEXLIN_SKIN_SKIN_COMPLEXION_H
#define PEXLIN_SKIN_SKIN_COMPLEXION_H

#include <stdint.h>

#include "mmem.h"
#include "ql31_image.h"
#include "ql31_mask.h"
#include "skin_context.h"

namespace pexlin_skin {

// Work item of one band or seam.
struct QL31_BEAUTY_ITEM {
    MMemMgr mgr;
    const QL31_IMAGE* src;
    QL31_IMAGE* dst;
    const QL31_MASK* mask;
    int32_t scale;
    int32_t s1;
    int32_t reserved;
    int32_t s2;
    int32_t colour;
    int32_t rowsAfter;  // mask rows below the record that may be read
    int32_t result;
};

constexpr int32_t kMaxToneStrength = 4096;

// The context's skin mask, built when it has none; 0 or the error of the mask detection.
int32_t SkinMaskRefresh(VQL_CONTEXT* ctx);

// Brighten strength and tone strength of the levels.
int32_t SkinBrightStrength(int32_t brightLevel);
int32_t SkinToneStrength(int32_t toneLevel);

int32_t QL31SkinBeautyByMask(VQL_CONTEXT* ctx, const QL31_IMAGE* src, QL31_IMAGE* dst);
// The mask is cut into four bands run on the pool (with the arenas of ctx); the last mask row of
// every band but the last is redone afterwards from the saved source rows.
int32_t QL31SkinBeauty_Parallel(QL31_POOL* pool, VQL_CONTEXT* arenas, MMemMgr mgr, const QL31_IMAGE* src,
                                QL31_IMAGE* dst, const QL31_MASK* mask, int32_t scale, int32_t s1, int32_t s2,
                                int32_t colour);
// One band: image rows 0.. of src/dst stand for mask row top of the record. rowsAfter mask rows
// below the record's buffer may be read for the interpolation of its last row.
int32_t QL31SkinBeautyByMaskEx(MMemMgr mgr, const QL31_IMAGE* src, QL31_IMAGE* dst, const QL31_MASK* mask,
                               int32_t scale, int32_t s1, int32_t reserved, int32_t s2, int32_t colour,
                               int32_t rowsAfter);
int32_t QL31SkinBeauty_ParallelProc(void* item);

}  // namespace pexlin_skin

#endif
