// Block non-local filter of one pyramid level: flat blocks pulled toward their mean or the coarser
// level, other blocks replaced by a weighted mean of similar nearby blocks, under a strength map.
#ifndef PEXLIN_SKIN_QL31_NL_FILTER_H
#define PEXLIN_SKIN_QL31_NL_FILTER_H

#include <stdint.h>

#include "mmem.h"
#include "ql31_block.h"

namespace pexlin_skin {

constexpr int32_t kQL31ErrFilterFlags = -800;
constexpr int32_t kQL31NLScratchBytes = 4096;

struct QL31_LEVEL_FILTER {
    int32_t w;        // share of the unfiltered value, 1/256
    int32_t channel;  // 0 luma, 1 and 2 chroma
    int32_t level;    // 0 finest
    int32_t flags;    // the level's flag byte
    const QL31_CHANNEL_BLOCK* guide;  // next coarser Gaussian level, or null
};

struct QL31_NL_PARAM {
    int32_t w;
    int32_t A;     // distance scale
    int32_t step;  // block size, 8 or 4
    int32_t K;     // flat-block threshold factor, 0 = no flat test
    int32_t D;     // search radius
    int32_t E;     // walk steps
    const QL31_CHANNEL_BLOCK* guide;
};

// Strength per mask pixel of the block being softened; the block's first mask pixel at (4, 4).
struct QL31_STRENGTH_MAP {
    uint8_t* data;
    int32_t width, height, pitch;
    int32_t left, top, right, bottom;
    int32_t stepX, stepY;  // level samples per mask pixel
};

struct QL31_NL_TABLE {
    uint8_t* data;
    int32_t length;
};

// The kernels a filter run uses: portable, or the NEON forms where they exist. Both give the
// same samples.
enum QL31NLKernels : int32_t { kQL31NLPortable = 0, kQL31NLNeon = 1 };

QL31_NL_PARAM QL31NLParamOf(const QL31_LEVEL_FILTER& filter);
// 0 without work (w 256 or flags 0), -800 (flags without 0x10), -201.
int32_t QL31Flt_Block(MMemMgr mgr, QL31_CHANNEL_BLOCK* level, const QL31_STRENGTH_MAP* map,
                      const QL31_LEVEL_FILTER* filter, QL31_CHANNEL_BLOCK* output);
int32_t QL31FLT_NL(MMemMgr mgr, const QL31_CHANNEL_BLOCK* src, const QL31_STRENGTH_MAP* map,
                   const QL31_NL_PARAM* param, QL31_CHANNEL_BLOCK* dst, int32_t kernels = kQL31NLNeon);
// 1 when the block was flat (and written), 0 when the search must run.
int32_t QL31PreFilter(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t step,
                      const uint8_t* guide, int32_t guidePitch, int32_t w, uint32_t format, int32_t threshold);
void QL31NL_OneBlock(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t format,
                     int32_t step, int32_t E, int32_t D, int32_t w, int32_t m, int32_t A, const QL31_NL_TABLE* table,
                     uint8_t* scratch, int32_t scratchSize, int32_t kernels = kQL31NLNeon);
int32_t QL31CreateNLTable(MMemMgr mgr, QL31_NL_TABLE* table);
void QL31ReleaseNLTable(MMemMgr mgr, QL31_NL_TABLE* table);
void QL31WidenSum_U16(void* sums, int32_t n);
void QL31WidenSum_I16(void* sums, int32_t n);

}  // namespace pexlin_skin

#endif
