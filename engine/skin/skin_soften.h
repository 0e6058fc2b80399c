// Skin softening: the region walk over the skin mask, per-level parameters, block budgets and the
// block pipeline (pyramid, strength map, non-local filter) on the worker pool.
#ifndef PEXLIN_SKIN_SKIN_SOFTEN_H
#define PEXLIN_SKIN_SKIN_SOFTEN_H

#include <stdint.h>

#include "mmem.h"
#include "ql31_image.h"
#include "ql31_mask.h"
#include "ql31_pyramid.h"
#include "ql31_thread.h"
#include "vql.h"

namespace pexlin_skin {

// Luma gain in 1/64 that lowers softening in dark areas.
extern const uint8_t g_QL_SoftenCurve[256];

struct QL31_CHANNEL_PARAM {
    int32_t mapGain[6];     // Q8
    int32_t strength[6];    // Q8 share of the filtered result
    int32_t detailGain[5];  // Q8
    uint32_t flags;         // flag byte per level; byte 3 also for levels 4 and 5
};

struct QL31_CLEAN_PARAM {
    QL31_POOL* pool;
    QL31_CHANNEL_PARAM luma;
    QL31_CHANNEL_PARAM chroma;
    int32_t lumaLevels;
    int32_t chromaLevels;
};

constexpr int32_t kQL31CleanBudget = 0xBF8000;

void QL31SetDefaultCleanParam(QL31_CLEAN_PARAM* param, int32_t levels, int32_t softenLevel, int32_t model);
int32_t QL31EstimateCleanMem(int32_t width, int32_t height, int32_t lumaLevels, int32_t chromaLevels, int32_t scaleX,
                             int32_t scaleY, uint32_t lumaFlags, uint32_t chromaFlags, uint32_t format);
// 1 with the next block in cursor (right and bottom exclusive), 0 when the region is exhausted.
int32_t QL31NextCleanBlock(const QL31_MASK* region, __tag_rect* cursor, int32_t lumaLevels, int32_t chromaLevels,
                           int32_t scaleX, int32_t scaleY, uint32_t lumaFlags, uint32_t chromaFlags, uint32_t format);
// Level count of a region: 2..6.
int32_t QL31CleanLevels(const QL31_MASK* skin, const __tag_rect* region, int32_t scale);
int32_t QL31Flt_OneBlock(MMemMgr mgr, QL31_IMAGE* dst, const QL31_IMAGE* src, const QL31_MASK* block, int32_t scale,
                         int32_t reserved, const QL31_CLEAN_PARAM* param);
int32_t QL31SkinClean_Parallel(VQL_CONTEXT* ctx, const QL31_IMAGE* src, const QL31_MASK* region, int32_t scale,
                               QL31_CLEAN_PARAM* param, QL31_IMAGE* dst);
int32_t QL31SkinClean_LineByLine(MMemMgr mgr, const QL31_IMAGE* src, const QL31_MASK* region, int32_t scale,
                                 QL31_CLEAN_PARAM* param, QL31_IMAGE* dst);
int32_t QL31CleanByMask(VQL_CONTEXT* ctx, const QL31_IMAGE* src, QL31_IMAGE* dst);
// Workers a softening run uses: 1 runs the same batches on the calling thread; any other value
// uses the context's pool. Returns the previous value.
int32_t QL31SetSoftenWorkers(VQL_CONTEXT* ctx, int32_t workers);

}  // namespace pexlin_skin

#endif
