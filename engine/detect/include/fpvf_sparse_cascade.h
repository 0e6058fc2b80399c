// Sparse point-difference cascade: built-in table format, the loaded cascade, its set-up against the
// working images, inverse norms and the runners; and the integer square roots shared with the Haar-LUT
// evaluation.
#ifndef PEXLIN_FPVF_SPARSE_CASCADE_H
#define PEXLIN_FPVF_SPARSE_CASCADE_H

#include <stdint.h>

#include "fpvf_toolkit.h"

namespace pexlin_detect {

// Table format (little-endian 32-bit words).
constexpr uint32_t kSparseHeaderBytes = 16;
constexpr uint32_t kSparseStageHeadBytes = 24;
constexpr int32_t kSparseBins = 48;
constexpr uint32_t kSparseFeatureTailBytes = 8 + 2 * kSparseBins; // quantiser pair + responses
constexpr int32_t kSparseMaxScales = 32;

struct SparsePoint {
    int32_t position; // y * 256 + x (tracking) or y * 512 + x (detection)
    int32_t invNorm;
};
static_assert(sizeof(SparsePoint) == 8, "scan point layout");

struct SparseStage {
    int32_t threshold;
    int32_t n;
    const uint8_t* points; // m point words in the table
    int32_t c1;
    int32_t c2;
    int32_t c3;
    int32_t c4;
    uint32_t* levelOffsets[4]; // rotations 1..4
    uint32_t* localOffsets[4];
    const uint8_t* quant;     // n {int32 offset, int32 scale}
    const uint8_t* responses; // n x 48 int16
};

struct LUTHidSparseCascade {
    int32_t stageCount; // may be lowered after set-up
    int32_t scaleCount;
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t* areas; // index 0 the largest window
    SparseStage* stages;
    VfMat localIntegral;
    VfMat squared;
    VfMat integral;
    VfImage* levels[4];
    VfImage* locals[4];
    uint8_t* sqCorners[4]; // top-left, top-right, bottom-left, bottom-right of the window interior
    uint16_t* localCorners[4];
    uint16_t* intCorners[4];
    // Kept by this implementation: the table's own stage count (the runners never go beyond it), the
    // offset block, and the offset forms chosen at set-up (1: two 16-bit offsets per word, 0: one
    // 32-bit offset per code, used when the level planes are too large for 16 bits).
    int32_t tableStages;
    uint32_t* offsetBlock;
    int32_t levelOffsetsPacked;
    int32_t localOffsetsPacked;
    int32_t boundReach; // largest row or column past a window's position that the bound corners read
};

// Loads a table of tableBytes bytes; with a base, the table is the base's mirror. Null when the table is
// malformed (truncated, counts that do not add up, points outside the window, a mirror that does not
// match its base) or memory runs out.
LUTHidSparseCascade* fpvf_LoadLUTHidSparseCascade(MMemMgr memory, const LUTHidSparseCascade* base,
                                                  const uint8_t* table, uint32_t tableBytes, int32_t scaleCount);
void fpvf_ReleaseLUTHidSparseCascade(MMemMgr memory, LUTHidSparseCascade** cascade);

// Set-ups; 0 on success, 2 when the level (or local) images are missing or not one plane apart.
int32_t fpvf_InitialSparseCascade(LUTHidSparseCascade* cascade, VfImage* localIntegral, VfImage* squared,
                                  VfImage* integral, VfImage* const levels[4], VfImage* const locals[4]);
int32_t vfInitialSparseCascade_32shift(LUTHidSparseCascade* cascade, VfImage* first, VfImage* squared,
                                       VfImage* integral, VfImage* const levels[4]);
void vfSetImagesForSparseClassifierCascade(LUTHidSparseCascade* cascade, double scale);

void fpvf_ComputeSparseInvVar(const LUTHidSparseCascade* cascade, int32_t scaleIndex, SparsePoint* points,
                              int32_t count);
void fpvf_ComputeSparseInvVar_32shift(const LUTHidSparseCascade* cascade, int32_t scaleIndex, SparsePoint* points,
                                      int32_t count);

int32_t fpvf_runSparseClassifier(const LUTHidSparseCascade* cascade, const SparsePoint* point, int32_t rotation,
                                 int32_t* confidence, int32_t firstStage);
int32_t runSparseClassifier_32shift(const LUTHidSparseCascade* cascade, const SparsePoint* point, int32_t rotation,
                                    int32_t* confidence, int32_t firstStage);
// runSparseClassifier_32shift for callers that read the confidence of passing windows only: a rejected
// window leaves *confidence as it was (null is allowed), which spares the division on the common path.
int32_t runSparseClassifierOnPass_32shift(const LUTHidSparseCascade* cascade, const SparsePoint* point,
                                          int32_t rotation, int32_t* confidence, int32_t firstStage);
int32_t fpvf_vfRunLUTSparseClassifierCascade(const LUTHidSparseCascade* cascade, int32_t column, int32_t row,
                                             int32_t rotation, int32_t* confidence);

int32_t ComputeSparseStageSum(const SparseStage* stage, const uint32_t* packedOffsets, int32_t invNorm,
                              const uint8_t* windowBase);
// The same over one 32-bit offset per code.
int32_t ComputeSparseStageSum32(const SparseStage* stage, const int32_t* offsets, int32_t invNorm,
                                const uint8_t* windowBase);

extern const int32_t vfSquareRootTable[292];
int32_t IntSqrtTable(int32_t v);
uint32_t IntSqrt64(uint32_t low, uint32_t high);

} // namespace pexlin_detect

extern "C" {
// Exported twin of the local runner.
PEXLIN_EXPORT int32_t fpvf_vfRunLUTSparseClassifierCascade_32shift(const pexlin_detect::LUTHidSparseCascade* cascade,
                                                                   int32_t column, int32_t row, int32_t rotation,
                                                                   int32_t* confidence);
}

#endif
