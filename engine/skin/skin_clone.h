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

// Runs of one row of the line index that has more than one run.
struct QL31_CG_ROW_RUNS {
    int16_t total;        // masked pixels of the row
    int16_t extra;        // run count - 1
    int16_t* cumulative;  // pixels up to the end of each run (extra + 1 entries); null for one run
};

// Column spans shared by two consecutive rows, as positions in each row's pixel sequence.
struct QL31_CG_OVERLAP {
    int16_t upperLength;  // masked pixels of the upper row
    int16_t lowerLength;  // masked pixels of the lower row
    int32_t entries;
    int16_t* spans;  // entries triples: position in this row, position in the other row, length
};

// Line index over the row runs: row i is the i-th row from the first row with runs.
struct QL31_CG_MATRIX {
    int32_t count;
    int16_t* lengths;          // masked pixels per row
    QL31_CG_ROW_RUNS* runs;    // per row; zero for a row with at most one run
    QL31_CG_OVERLAP* down;     // count - 1: row i against row i + 1 (positions in row i first)
    QL31_CG_OVERLAP* up;       // count - 1: row i + 1 against row i (positions in row i + 1 first)
};

struct QL31_CG_THOMAS_MSK {
    QL31_MSK_ANALYSE rows;
    QL31_MSK_ANALYSE columns;
    QL31_CG_MATRIX matrix;
    const QL31_MASK* mask;
};

#if defined(__arm__)
static_assert(sizeof(QL31_MSK_ANALYSE) == 12, "run list record");
static_assert(sizeof(QL31_CG_MATRIX) == 20, "line index record");
static_assert(sizeof(QL31_CG_THOMAS_MSK) == 48, "solver record");
#endif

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
// Builds the line index of the record's row runs (0 or -201); release frees it (null allowed).
int32_t QL31CreateCGMatrix(MMemMgr mgr, QL31_CG_MATRIX* out, const QL31_CG_THOMAS_MSK* record);
void QL31ReleaseCGMatrix(MMemMgr mgr, QL31_CG_MATRIX* matrix);
// Right-hand side of the five-point system: vectors[i] holds the masked pixels of row i of the
// line index, in row order.
void QL31SetDirection(const QL31_BLOCK* block, const QL31_MASK* mask, const QL31_CG_THOMAS_MSK* record, int32_t a,
                      int16_t* const* vectors);
// Masked block pixels to vectors (value << shift) and back (>> shift, clamped to 0..255).
void QL31SetBlkToVect(const QL31_BLOCK* block, const QL31_CG_THOMAS_MSK* record, int32_t shift,
                      int32_t* const* vectors);
void QL31SetVectToBlk(QL31_BLOCK* block, const QL31_CG_THOMAS_MSK* record, int32_t shift,
                      const int32_t* const* vectors);
// y = A x for the five-point operator: 4 x minus the masked neighbours in the row and column.
void QL31Matrix_Multi_Vector(const QL31_CG_MATRIX* matrix, const int32_t* const* x, int32_t* const* y);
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
