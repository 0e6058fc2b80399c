// Haar look-up-table cascade: built-in table format, the loaded cascade, its set-up (integral offsets of
// every feature per scale and rotation), the binding of a window scale, and its evaluation over the
// 32-bit integral and, at the base scale, over the 16-bit wrapping integral.
#ifndef PEXLIN_FPVF_HAAR_CASCADE_H
#define PEXLIN_FPVF_HAAR_CASCADE_H

#include <stdint.h>

#include "fpvf_sparse_cascade.h"
#include "fpvf_toolkit.h"

namespace pexlin_detect {

// Table format (little-endian).
constexpr uint32_t kHaarHeaderBytes = 16;
constexpr uint32_t kHaarStageRecordBytes = 52; // n, k1..k11, threshold
constexpr int32_t kHaarKinds = 11;
constexpr int32_t kHaarBins = 48;
constexpr uint32_t kHaarLutBytes = 2 * kHaarBins;
constexpr int32_t kHaarMaxScales = 16;
// Window sides the loader accepts: packed words keep corners in 5 bits (up to side + 1).
constexpr int32_t kHaarMinWindow = 4;
constexpr int32_t kHaarMaxWindow = 30;

inline uint32_t HaarFeatureBytes(int32_t kind) { return kind == 5 ? 20u : 16u; }
// Offset words per feature of a kind at one scale and rotation.
inline int32_t HaarOffsetWords(int32_t kind) { return kind <= 5 ? 3 : (kind == 7 ? 6 : 4); }

// Geometry word: bytes x, y, w, h (x lowest).
struct HaarBox {
    int32_t x, y, w, h;
};
inline HaarBox HaarUnpack(uint32_t word) {
    return HaarBox{static_cast<int32_t>(word & 0xffu), static_cast<int32_t>((word >> 8) & 0xffu),
                   static_cast<int32_t>((word >> 16) & 0xffu), static_cast<int32_t>(word >> 24)};
}

struct HaarGeometry {
    uint32_t a;
    uint32_t b;
    uint32_t d; // kind 5 only
};

struct HaarPair {
    int32_t offset; // 8192 - response offset
    int32_t scale;  // bin scale
};

struct HaarStage {
    int32_t threshold;
    int32_t n;
    int32_t k[kHaarKinds]; // features per kind 1..11
    HaarGeometry* geometry;
    int32_t** offsets[4];  // per rotation: N pointers (index 0 the largest scale) to the offset words
    uint32_t** packed[4];  // per rotation: the word holding the packed-word array (base scale)
    HaarPair* pairs;
    const uint8_t* lut1; // int16 LUTs of the kind-1 then kind-5 features, in the table
    const uint8_t* lut2; // the other kinds' LUTs, in this table or the base table
};

struct LUTHidCascade {
    int32_t stageCount;
    int32_t scaleCount;
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t* areas; // index 0 the largest scale
    HaarStage* stages;
    VfMat integral;
    VfMat squared;
    VfMat shortIntegral;
    uint8_t* sqCorners[4]; // top-left, top-right, bottom-left, bottom-right of the window interior
    int32_t* intCorners[4];
    uint16_t* shortCorners[4];
    // Kept by this implementation: the shared blocks, and the bounds the runners check a window against.
    int32_t* offsetBlock;
    uint32_t* packedBlock;
    int32_t pitch;       // row pitch P of the offset words (elements of a 32-bit integral row)
    int32_t margin;      // readable integral elements beyond every side of the 32-bit integral
    int32_t boundInterior; // last interior row or column past a window's origin (bound scale)
    int32_t reachLo[kHaarMaxScales]; // per scale: smallest and largest feature corner past a window's
    int32_t reachHi[kHaarMaxScales]; // origin over all rotations
    int32_t packedValid; // every base-scale corner fits the packed words' 5-bit fields
};

// One rectangle of a feature in window pixels, with its weight.
struct HaarRect {
    int32_t left, top, width, height, weight;
};

// The scale ladder of the set-up: s_k (index 0 the largest), I = floor(1024 s) and S = floor(W s + 0.5).
double HaarScale(int32_t scaleCount, int32_t k);
int32_t HaarScaleI(double s);
int32_t HaarScaleSide(int32_t window, double s);
// The rectangles of a feature at one scale (I, S) and rotation 1..4; returns their number (2 or 4).
int32_t HaarFeatureRects(int32_t kind, const HaarGeometry& g, int32_t scaleI, int32_t side, int32_t rotation,
                         HaarRect out[4]);

// Loads a table of tableBytes bytes; with a base, the table is the base's mirror. Null when the table is
// malformed (truncated, counts that do not add up, rectangles outside the window, a mirror whose stages
// do not match its base) or memory runs out; nothing is kept then.
LUTHidCascade* fpvf_LoadLUTHidCascade(MMemMgr memory, const LUTHidCascade* base, const uint8_t* table,
                                      uint32_t tableBytes, int32_t scaleCount);
void fpvf_ReleaseLUTHidCascade(MMemMgr memory, LUTHidCascade** cascade);

// Binds the integrals and writes every offset and packed word. The row pitch P is the 32-bit integral's
// row step in elements; margin elements around it may be read by windows at its edges. 0, or 2 when an
// image is missing or of the wrong type.
int32_t fpvf_vfInitialCascadeMargin(LUTHidCascade* cascade, VfImage* integral, VfImage* squared,
                                    VfImage* shortIntegral, int32_t margin);
void fpvf_vfInitialCascade(LUTHidCascade* cascade, VfImage* integral, VfImage* squared, VfImage* shortIntegral);
void vfSetImagesForHaarClassifierCascade(LUTHidCascade* cascade, double scale);

int32_t vfRunLUTHaarClassifierCascade(const LUTHidCascade* cascade, int32_t column, int32_t row, int32_t rotation,
                                      int32_t scaleIndex, int32_t* confidence);

int32_t vfComputeStageSum(const HaarStage* stage, const int32_t* offsets, int32_t invNorm, const int32_t* base);
int32_t vfComputeStageSum2(const HaarStage* stage, const int32_t* offsets, int32_t invNorm, const int32_t* base);
int32_t vfComputeStageSum3(const HaarStage* stage, const int32_t* offsets, int32_t invNorm, const int32_t* base);
int32_t vfComputeStageSum4(const HaarStage* stage, const int32_t* offsets, int32_t invNorm, const int32_t* base);

} // namespace pexlin_detect

extern "C" {
// The 16-bit evaluation at the base scale: no caller in the library.
PEXLIN_EXPORT int32_t vfComputeShortStageSum_8(const pexlin_detect::HaarStage* stage, const uint32_t* packed,
                                               int32_t invNorm, const uint16_t* base);
PEXLIN_EXPORT int32_t vfComputeShortStageSum2_8(const pexlin_detect::HaarStage* stage, const uint32_t* packed,
                                                int32_t invNorm, const uint16_t* base);
PEXLIN_EXPORT int32_t vfComputeShortStageSum3_8(const pexlin_detect::HaarStage* stage, const uint32_t* packed,
                                                int32_t invNorm, const uint16_t* base);
PEXLIN_EXPORT int32_t vfComputeShortStageSum4_8(const pexlin_detect::HaarStage* stage, const uint32_t* packed,
                                                int32_t invNorm, const uint16_t* base);
PEXLIN_EXPORT int32_t vfComputeShortStageSum_9(const pexlin_detect::HaarStage* stage, const uint32_t* packed,
                                               int32_t invNorm, const uint16_t* base);
PEXLIN_EXPORT int32_t vfComputeShortStageSum2_9(const pexlin_detect::HaarStage* stage, const uint32_t* packed,
                                                int32_t invNorm, const uint16_t* base);
PEXLIN_EXPORT int32_t vfComputeShortStageSum3_9(const pexlin_detect::HaarStage* stage, const uint32_t* packed,
                                                int32_t invNorm, const uint16_t* base);
PEXLIN_EXPORT int32_t vfComputeShortStageSum4_9(const pexlin_detect::HaarStage* stage, const uint32_t* packed,
                                                int32_t invNorm, const uint16_t* base);
// Runners over a 512-wide (_9) or 256-wide (_8) 16-bit integral, from firstStage; the confidence is
// written in every case.
PEXLIN_EXPORT int32_t runClassifier_9(const pexlin_detect::LUTHidCascade* cascade,
                                      const pexlin_detect::SparsePoint* point, int32_t packedIndex, int32_t rotation,
                                      int32_t* confidence, int32_t firstStage);
PEXLIN_EXPORT int32_t runClassifier_8(const pexlin_detect::LUTHidCascade* cascade,
                                      const pexlin_detect::SparsePoint* point, int32_t packedIndex, int32_t rotation,
                                      int32_t* confidence, int32_t firstStage);
// Inverse norms of base-scale windows at scan positions (512-wide and 256-wide positions).
PEXLIN_EXPORT void ComputeInvVar_FD(const pexlin_detect::LUTHidCascade* cascade, const void* unused,
                                    pexlin_detect::SparsePoint* points, int32_t count);
PEXLIN_EXPORT void ComputeInvVar_FT(const pexlin_detect::LUTHidCascade* cascade, const void* unused,
                                    pexlin_detect::SparsePoint* points, int32_t count);
}

#endif
