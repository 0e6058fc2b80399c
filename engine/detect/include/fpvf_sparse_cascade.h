// Sparse point-difference cascade: built-in table format, the loaded cascade, its set-up against the
// working images, inverse norms and the runners; and the integer square roots shared with the Haar-LUT
// evaluation.
#ifndef PEXLIN_FPVF_SPARSE_CASCADE_H
#define PEXLIN_FPVF_SPARSE_CASCADE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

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

// ---- Window runner of the 512-wide scan --------------------------------------------------------------

// One cascade at one rotation over the level images of its 512-wide set-up, with what the runner checks
// per window taken once: a scan binds it per pass and runs every window through it.
struct SparseWindowRunner {
    const SparseStage* stages;
    int32_t rot;        // 0..3; -1 when the cascade or the rotation is unusable (every window rejected)
    int32_t stageCount; // stages the cascade runs (its lowered count, at most its table's)
    const uint8_t* level0;
    ptrdiff_t rowStep;
    int32_t maxX; // largest window top-left inside level 0 (negative when there is no image)
    int32_t maxY;
};

SparseWindowRunner SparseBindWindowRunner(const LUTHidSparseCascade* cascade, int32_t rotation);

// A last stage for the runners below: every stage of the cascade.
constexpr int32_t kSparseAllStages = 0x7fffffff;

// One feature's response from its quantiser offset qo and scale qs and its 48 responses: difference f
// normalised by the window's contrast, quantised (bins outside the table clamped), looked up.
inline int32_t SparseQuantisedResponse(uint32_t qo, uint32_t qs, const uint8_t* resp, int32_t f, int32_t invNorm) {
    const int32_t t = static_cast<int32_t>(qo + static_cast<uint32_t>(invNorm) * static_cast<uint32_t>(f)) >> 14;
    int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(t) * qs + (1u << 20)) >> 21;
    // Bins outside the table are rare: a branch rather than a select keeps the clamp off the chain from
    // the samples to the look-up.
    if (__builtin_expect(static_cast<uint32_t>(bin) >= static_cast<uint32_t>(kSparseBins), 0)) {
        bin = bin < 0 ? 0 : kSparseBins - 1;
    }
    int16_t r;
    memcpy(&r, resp + 2 * static_cast<ptrdiff_t>(bin), 2);
    return r;
}

// The same with the quantiser pair as the table stores it (8 bytes).
inline int32_t SparseFeatureResponse(const uint8_t* quant, const uint8_t* resp, int32_t f, int32_t invNorm) {
    uint32_t qo;
    uint32_t qs;
    memcpy(&qo, quant, 4);
    memcpy(&qs, quant + 4, 4);
    return SparseQuantisedResponse(qo, qs, resp, f, invNorm);
}

namespace sparse_detail {

// The n features of k + k points that follow, their codes one 32-bit offset each; quant and resp
// advance with them.
template <int32_t kK>
inline uint32_t GroupSum(const uint32_t*& off, const uint8_t*& quant, const uint8_t*& resp, int32_t n,
                         int32_t invNorm, const uint8_t* base) {
    uint32_t total = 0;
    for (int32_t f = 0; f < n; ++f) {
        int32_t d = 0;
        for (int32_t ci = 0; ci < kK; ++ci) {
            d += base[off[ci]] - base[off[ci + kK]];
        }
        total += static_cast<uint32_t>(SparseFeatureResponse(quant, resp, d, invNorm));
        off += 2 * kK;
        quant += 8;
        resp += 2 * kSparseBins;
    }
    return total;
}

} // namespace sparse_detail

// Stage sum over one 32-bit offset per code: each size of feature with its own unrolled sample loop.
inline int32_t SparseStageSum32(const SparseStage* st, const uint32_t* off, int32_t invNorm, const uint8_t* base) {
    const uint8_t* quant = st->quant;
    const uint8_t* resp = st->responses;
    uint32_t total = sparse_detail::GroupSum<1>(off, quant, resp, st->c1, invNorm, base);
    total += sparse_detail::GroupSum<2>(off, quant, resp, st->c2, invNorm, base);
    total += sparse_detail::GroupSum<3>(off, quant, resp, st->c3, invNorm, base);
    total += sparse_detail::GroupSum<4>(off, quant, resp, st->c4, invNorm, base);
    return static_cast<int32_t>(total);
}

// Stages first to min(last, stage count) - 1 of the window whose top-left is base: 1 when all pass, else
// minus the rejecting stage; *acc gets the passing margins >> 10 summed (wrapping), for the confidence.
inline int32_t SparseRunStages32(const SparseWindowRunner& r, const uint8_t* base, int32_t invNorm, int32_t first,
                                 int32_t last, int32_t* acc) {
    const int32_t end = last < r.stageCount ? last : r.stageCount;
    uint32_t a = 0;
    for (int32_t i = first; i < end; ++i) {
        const SparseStage* st = r.stages + i;
        const int32_t sum = SparseStageSum32(st, st->levelOffsets[r.rot], invNorm, base);
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(sum) - static_cast<uint32_t>(st->threshold));
        if (d <= 0) {
            *acc = static_cast<int32_t>(a);
            return -i;
        }
        a += static_cast<uint32_t>(d >> 10);
    }
    *acc = static_cast<int32_t>(a);
    return 1;
}

// Window top-left of a 512-wide position inside level 0; null when the window is not (rejected as by
// stage 0).
inline const uint8_t* SparseWindowBase(const SparseWindowRunner& r, int32_t position) {
    const int32_t x = position & 511;
    const int32_t y = position >> 9;
    if (r.rot < 0 || y < 0 || x > r.maxX || y > r.maxY) {
        return nullptr;
    }
    return r.level0 + static_cast<ptrdiff_t>(y) * r.rowStep + x;
}

// The whole run of one window from the first stage, as runSparseClassifier_32shift: the result, and
// with a pass the confidence (margins divided by the stages run).
inline int32_t SparseRunWindow(const SparseWindowRunner& r, const SparsePoint& point, int32_t first, int32_t last,
                               int32_t* confidence) {
    const uint8_t* base = SparseWindowBase(r, point.position);
    if (base == nullptr) {
        return 0;
    }
    int32_t acc = 0;
    const int32_t f = first < 0 ? 0 : first;
    const int32_t result = SparseRunStages32(r, base, point.invNorm, f, last, &acc);
    if (result > 0 && confidence != nullptr) {
        const int32_t end = last < r.stageCount ? last : r.stageCount;
        const int32_t divisor = end - f;
        *confidence = divisor > 0 ? acc / divisor : 0;
    }
    return result;
}

// ---- First stages of the 512-wide scan --------------------------------------------------------------

// The first stages of one cascade at one rotation with every feature's offsets and quantiser pair side
// by side in one stream, for a scan that runs them over all its positions: built per pass, on the
// stack. Stages that do not fit the stream are left to the window runner.
struct SparseFirstStages {
    static constexpr int32_t kMaxStages = 3;
    static constexpr int32_t kWords = 1024;
    struct Stage {
        int32_t counts[4]; // features of 1 + 1 to 4 + 4 points
        int32_t threshold;
        const uint8_t* responses;
    };
    int32_t stages; // stages held (the first ones)
    Stage stage[kMaxStages];
    uint32_t words[kWords]; // per feature: 2k offsets, quantiser offset, quantiser scale
};

// Holds stages 0 to min(stages, kMaxStages, the runner's stage count) - 1, as many as fit.
void SparseBuildFirstStages(const SparseWindowRunner& runner, int32_t stages, SparseFirstStages* out);

namespace sparse_detail {

template <int32_t kK>
inline uint32_t StreamGroupSum(const uint32_t*& stream, const uint8_t*& responses, int32_t n, int32_t invNorm,
                               const uint8_t* base) {
    uint32_t total = 0;
    const uint32_t* w = stream;
    const uint8_t* resp = responses;
    const uint32_t* const end = w + static_cast<ptrdiff_t>(n) * (2 * kK + 2);
    while (w != end) {
        int32_t d = 0;
        for (int32_t ci = 0; ci < kK; ++ci) {
            d += base[w[ci]] - base[w[ci + kK]];
        }
        total += static_cast<uint32_t>(SparseQuantisedResponse(w[2 * kK], w[2 * kK + 1], resp, d, invNorm));
        w += 2 * kK + 2;
        resp += 2 * kSparseBins;
    }
    stream = w;
    responses = resp;
    return total;
}

} // namespace sparse_detail

// The held stages of the window at base: 1 when all pass, else minus the rejecting stage.
inline int32_t SparseRunFirstStages(const SparseFirstStages& p, const uint8_t* base, int32_t invNorm) {
    const uint32_t* w = p.words;
    for (int32_t i = 0; i < p.stages; ++i) {
        const SparseFirstStages::Stage& st = p.stage[i];
        const uint8_t* resp = st.responses;
        uint32_t total = sparse_detail::StreamGroupSum<1>(w, resp, st.counts[0], invNorm, base);
        total += sparse_detail::StreamGroupSum<2>(w, resp, st.counts[1], invNorm, base);
        total += sparse_detail::StreamGroupSum<3>(w, resp, st.counts[2], invNorm, base);
        total += sparse_detail::StreamGroupSum<4>(w, resp, st.counts[3], invNorm, base);
        if (static_cast<int32_t>(total - static_cast<uint32_t>(st.threshold)) <= 0) {
            return -i;
        }
    }
    return 1;
}

// Stages 0 to stages - 1 of the window of a position, as runSparseClassifier_32shift with the stage count
// lowered to stages: the held ones from the stream, the rest (those that did not fit it) by the runner.
inline int32_t SparseRunFirst(const SparseWindowRunner& run, const SparseFirstStages& held, const SparsePoint& point,
                              int32_t stages) {
    const uint8_t* base = SparseWindowBase(run, point.position);
    if (base == nullptr) {
        return 0;
    }
    const int32_t r = SparseRunFirstStages(held, base, point.invNorm);
    if (r <= 0 || held.stages >= stages) {
        return r;
    }
    int32_t acc = 0;
    return SparseRunStages32(run, base, point.invNorm, held.stages, stages, &acc);
}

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
