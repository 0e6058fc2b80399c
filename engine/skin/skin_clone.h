// Seamless clone engine: membrane solver on sample blocks, two-level solve, block filling and
// channel transfer, and the clone context behind the VOMB_ interface.
#ifndef PEXLIN_SKIN_SKIN_CLONE_H
#define PEXLIN_SKIN_SKIN_CLONE_H

#include <stdint.h>

#include "mmem.h"
#include "ql31_block.h"
#include "ql31_image.h"
#include "ql31_mask.h"
#include "vomb.h"

namespace pexlin_skin {

constexpr int32_t kQL31ErrNoRuns = -1201;
constexpr int32_t kQL31ErrHandle = -200;
constexpr int32_t kQL31ErrTemplateSize = -103;
constexpr int32_t kQL31ErrBlockCode = -701;

// A mask byte the solver works on.
inline bool QL31SolverMasked(uint8_t v) { return v >= 65 && v <= 192; }

// Runs of masked pixels: (start, end) pairs, end exclusive, and the row or column of each.
struct QL31_MSK_ANALYSE {
    int16_t* runs;
    int16_t* lines;
    int32_t count;
};

struct QL31_CG_THOMAS_MSK {
    QL31_MSK_ANALYSE rows;
    QL31_MSK_ANALYSE columns;
    const QL31_MASK* mask;
};

int32_t QL31RowSectNum(const QL31_MASK* mask);
int32_t QL31ColSectNum(const QL31_MASK* mask);
int32_t QL31CreateMskAnalyse(MMemMgr mgr, QL31_MSK_ANALYSE* out, int32_t count);  // 0 or -201
void QL31AnalyseMsk_Row(const QL31_MASK* mask, QL31_MSK_ANALYSE* out);
void QL31AnalyseMsk_Col(const QL31_MASK* mask, QL31_MSK_ANALYSE* out);
void QL31ReleaseMskAnalyse(MMemMgr mgr, QL31_MSK_ANALYSE* list);
int32_t QL31SumLength(const int16_t* runs, int32_t count);
// out[line - first line] = masked pixels of that line; out holds last line - first line + 1 entries.
void QL31SumLengthbyLine(const int16_t* runs, const int16_t* lines, int32_t count, int16_t* out);
int32_t QL31CreateCGThomasMsk(MMemMgr mgr, QL31_CG_THOMAS_MSK* out, const QL31_MASK* mask);  // 0, -201, -1201
void QL31ReleaseCGThomasMsk(MMemMgr mgr, QL31_CG_THOMAS_MSK* record);
// Right-hand sides of every run, back to back in run order (SumLength entries).
void QL31SetDirection_Row(const QL31_BLOCK* block, const QL31_MSK_ANALYSE* runs, int32_t a, int16_t* out);
void QL31SetDirection_Col(const QL31_BLOCK* block, const QL31_MSK_ANALYSE* runs, int32_t a, int16_t* out);
int32_t QL31Thomas_I(MMemMgr mgr, QL31_BLOCK* out, const QL31_MSK_ANALYSE* rows, const int16_t* rowRhs,
                     const QL31_MSK_ANALYSE* columns, const int16_t* columnRhs);
// in and out may be the same block; hint < 0 leaves out as it is.
int32_t QL31CGUsingThomas_I(MMemMgr mgr, QL31_BLOCK* in, const QL31_CG_THOMAS_MSK* record, int32_t hint,
                            QL31_BLOCK* out);
int32_t QL31CGUsingThomas(MMemMgr mgr, QL31_BLOCK* in, const QL31_MASK* mask, int32_t hint, QL31_BLOCK* out);
int32_t QL31Thomas(MMemMgr mgr, QL31_BLOCK* in, const QL31_MASK* mask, QL31_BLOCK* out);

struct QL31_SAMPLE_CLONE_MSK {
    QL31_CG_THOMAS_MSK coarseSolver;
    QL31_CG_THOMAS_MSK fineSolver;
    QL31_MASK coarse;
    QL31_MASK fine;
    QL31_MASK cells;
    int32_t fx, fy;
    const QL31_MASK* component;
};

int32_t QL31CreateSampleCloneMsk(MMemMgr mgr, QL31_SAMPLE_CLONE_MSK* out, const QL31_MASK* component, int32_t fx,
                                 int32_t fy);
void QL31ReleaseSampleCloneMsk(MMemMgr mgr, QL31_SAMPLE_CLONE_MSK* record);
int32_t QL31SampleClone_I(MMemMgr mgr, QL31_BLOCK* out, QL31_BLOCK* in, const QL31_SAMPLE_CLONE_MSK* record,
                          int32_t hint);
int32_t QL31SampleClone(MMemMgr mgr, QL31_BLOCK* out, QL31_BLOCK* in, const QL31_MASK* component, int32_t fx,
                        int32_t fy, int32_t hint);
void QL31MskDownSample(const QL31_MASK* full, QL31_MASK* coarse);
void QL31BlkDownSample(const QL31_BLOCK* full, QL31_BLOCK* coarse);
void QL31SetUpsampleBoundary(const QL31_MASK* full, QL31_MASK* fine, QL31_MASK* cells);
void QL31UpSampleInMask(const QL31_BLOCK* coarseSolved, const QL31_BLOCK* full, const QL31_MASK* cells,
                        QL31_BLOCK* out);

int32_t* QL31BlkExt(int32_t out[2], uint32_t code);
// 0, -101, -102 (sizes differ), -701 (block sample code).
int32_t QL31ImgLoadChannel(const QL31_IMAGE* image, QL31_BLOCK* block, int32_t channel);
int32_t QL31ImgSaveChannel(QL31_IMAGE* image, const QL31_BLOCK* block, int32_t channel);
uint8_t QL31ImgGetPixelV(const QL31_IMAGE* image, int32_t x, int32_t y, int32_t byteIndex);
int32_t QL31SetMskClone(const QL31_IMAGE* maskTemplate, QL31_MASK* out);  // 0 or -101
int32_t QL31SetInitBlk(const QL31_IMAGE* dst, int32_t x, int32_t y, const QL31_IMAGE* image,
                       const QL31_MASK* component, QL31_BLOCK* block, QL31_BLOCK* copy, int32_t channel);
int32_t QL31SetBlk2Img(QL31_IMAGE* dst, int32_t x, int32_t y, const QL31_BLOCK* block, int32_t channel);

struct QL31OM_CONTEXT {
    MMemMgr mgr;
    QL31_IMAGE maskTemplate;
    QL31_IMAGE imageTemplate;
    QL31_MASK cloneMask;
    int32_t mode;
    int32_t factorX, factorY;
    int32_t hint;
    QL31_SAMPLE_CLONE_MSK sample;
    QL31_BLOCK boundary;
    int32_t boundaryWidth;
};

int32_t QL31OM_Create(MMemMgr mgr, int32_t mode, QL31OM_CONTEXT** out);
void QL31OM_Release(QL31OM_CONTEXT* context);
int32_t QL31OM_SetImgTemplate(QL31OM_CONTEXT* context, const QL31_IMAGE* image);
int32_t QL31OM_SetMskTemplate(QL31OM_CONTEXT* context, const QL31_IMAGE* image);
int32_t QL31OM_SetBoundary(QL31OM_CONTEXT* context, int32_t width);
int32_t QL31OM_Clone(QL31OM_CONTEXT* context, const QL31_IMAGE* src, int32_t x, int32_t y, QL31_IMAGE* dst,
                     int32_t reserved1, int32_t reserved2);
int32_t QL31SetBoundarySmoothMask(MMemMgr mgr, const QL31_MASK* mask, int32_t width, QL31_BLOCK* block);
// The clone's public record of an interior image, with the given clone code.
VOMB_IMAGE QL31ToCloneImage(const QL31_IMAGE& image, int32_t code);
void QL31MixBlkWithMask(const QL31_BLOCK* solved, const QL31_BLOCK* original, const QL31_BLOCK* weights,
                        QL31_BLOCK* out);

}  // namespace pexlin_skin

#endif
