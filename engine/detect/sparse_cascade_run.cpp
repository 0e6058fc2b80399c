// Sparse cascade evaluation: inverse norms of scan positions, stage sums and the three runners.

#include "fpvf_sparse_cascade.h"
#include "fpvf_words.h"

namespace pexlin_detect {

namespace {

// The 16-bit element `bytes` bytes past base.
inline uint32_t Load16(const uint16_t* base, ptrdiff_t bytes) {
    return LoadU16(reinterpret_cast<const uint8_t*>(base) + bytes);
}

// Window sum of the 18 x 18 interior, read in two halves so that the 16-bit integral stays exact.
int32_t WindowSum(uint16_t* const corners[4], ptrdiff_t e, ptrdiff_t half) {
    const uint32_t tl = Load16(corners[0], e);
    const uint32_t tr = Load16(corners[1], e);
    const uint32_t bl = Load16(corners[2], e);
    const uint32_t br = Load16(corners[3], e);
    const uint32_t tlh = Load16(corners[0], e + half);
    const uint32_t trh = Load16(corners[1], e + half);
    const uint32_t top = (tl - tr + trh - tlh) & 0xffffu;
    const uint32_t bottom = (br - bl + tlh - trh) & 0xffffu;
    return static_cast<int32_t>(top + bottom);
}

// Squared sum through the squared integral's corners; 32-bit sums wrap, 64-bit sums are taken whole.
int64_t SquaredSum(const LUTHidSparseCascade* c, ptrdiff_t e) {
    if ((c->squared.type & 0x1f) == kVfType64S) {
        uint64_t v[4];
        for (int32_t i = 0; i < 4; ++i) {
            v[i] = LoadU64(c->sqCorners[i] + e);
        }
        return static_cast<int64_t>(v[0] - v[1] - v[2] + v[3]);
    }
    uint32_t v[4];
    for (int32_t i = 0; i < 4; ++i) {
        v[i] = LoadU32(c->sqCorners[i] + e);
    }
    return static_cast<int64_t>(v[0] - v[1] - v[2] + v[3]);
}

int64_t Variance(int64_t area, int64_t q, int32_t s) {
    return static_cast<int64_t>(static_cast<uint64_t>(area) * static_cast<uint64_t>(q) -
                                static_cast<uint64_t>(static_cast<int64_t>(s) * s));
}

int32_t InvNormOf(int64_t v, bool flatBelowZero) {
    if (v == 0 || (flatBelowZero && v < 0)) {
        return 0;
    }
    uint32_t root;
    if (v > 0 && v < (static_cast<int64_t>(1) << 31)) {
        root = static_cast<uint32_t>(IntSqrtTable(static_cast<int32_t>(v)));
    } else {
        const uint64_t u = static_cast<uint64_t>(v);
        root = IntSqrt64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
    }
    return root == 0 ? 0 : static_cast<int32_t>((1u << 28) / root);
}

// One feature's response: difference, contrast normalisation, 48-bin quantisation (clamped), lookup.
inline int32_t Response(const SparseStage* st, int32_t j, int32_t f, int32_t invNorm) {
    const uint8_t* pair = st->quant + 8 * j;
    const uint32_t offset = static_cast<uint32_t>(LoadS32(pair));
    const uint32_t scale = static_cast<uint32_t>(LoadS32(pair + 4));
    const int32_t t = static_cast<int32_t>(offset + static_cast<uint32_t>(invNorm) * static_cast<uint32_t>(f)) >> 14;
    int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(t) * scale + (1u << 20)) >> 21;
    // Bins outside the table are rare: a branch rather than a select keeps the clamp off the chain from
    // the samples to the look-up.
    if (__builtin_expect(static_cast<uint32_t>(bin) >= static_cast<uint32_t>(kSparseBins), 0)) {
        bin = bin < 0 ? 0 : kSparseBins - 1;
    }
    return LoadS16(st->responses + 2 * (static_cast<ptrdiff_t>(j) * kSparseBins + bin));
}

// Code ci of a feature whose codes start at word w, two codes per word (low half first).
inline uint32_t PackedOffset(const uint32_t* off, int32_t w, int32_t ci) {
    const uint32_t word = off[w + (ci >> 1)];
    return (ci & 1) ? (word >> 16) : (word & 0xffffu);
}

// The n features of k + k points from feature j on, their codes one per entry of off.
template <int32_t kK>
inline uint32_t GroupSum(const SparseStage* st, const uint32_t* off, int32_t invNorm, const uint8_t* base, int32_t j,
                         int32_t n) {
    uint32_t total = 0;
    for (int32_t f = 0; f < n; ++f, ++j, off += 2 * kK) {
        int32_t d = 0;
        for (int32_t ci = 0; ci < kK; ++ci) {
            d += base[off[ci]] - base[off[ci + kK]];
        }
        total += static_cast<uint32_t>(Response(st, j, d, invNorm));
    }
    return total;
}

// One 32-bit offset per code: each size of feature with its own unrolled sample loop.
inline int32_t StageSum32(const SparseStage* st, const uint32_t* off, int32_t invNorm, const uint8_t* base) {
    uint32_t total = GroupSum<1>(st, off, invNorm, base, 0, st->c1);
    off += 2 * st->c1;
    total += GroupSum<2>(st, off, invNorm, base, st->c1, st->c2);
    off += 4 * st->c2;
    total += GroupSum<3>(st, off, invNorm, base, st->c1 + st->c2, st->c3);
    off += 6 * st->c3;
    total += GroupSum<4>(st, off, invNorm, base, st->c1 + st->c2 + st->c3, st->c4);
    return static_cast<int32_t>(total);
}

// Two 16-bit offsets per point word.
int32_t StageSumPacked(const SparseStage* st, const uint32_t* off, int32_t invNorm, const uint8_t* base) {
    uint32_t total = 0;
    int32_t j = 0;
    int32_t w = 0;
    const int32_t counts[4] = {st->c1, st->c2, st->c3, st->c4};
    for (int32_t k = 1; k <= 4; ++k) {
        for (int32_t f = 0; f < counts[k - 1]; ++f, ++j, w += k) {
            int32_t pos = 0;
            int32_t neg = 0;
            for (int32_t ci = 0; ci < k; ++ci) {
                pos += base[PackedOffset(off, w, ci)];
                neg += base[PackedOffset(off, w, ci + k)];
            }
            total += static_cast<uint32_t>(Response(st, j, pos - neg, invNorm));
        }
    }
    return static_cast<int32_t>(total);
}

int32_t Rotation(int32_t rotation) { return rotation >= 1 && rotation <= 4 ? rotation - 1 : -1; }

// With onPassOnly the confidence is left alone for a rejected window (no division on the common path).
int32_t RunStages(const LUTHidSparseCascade* c, bool local, int32_t rot, int32_t invNorm, const uint8_t* base,
                  int32_t first, int32_t last, int32_t divisor, int32_t* confidence, bool onPassOnly = false) {
    const bool packed = (local ? c->localOffsetsPacked : c->levelOffsetsPacked) != 0;
    int32_t acc = 0;
    for (int32_t i = first; i < last; ++i) {
        const SparseStage* st = &c->stages[i];
        const uint32_t* off = local ? st->localOffsets[rot] : st->levelOffsets[rot];
        const int32_t sum = packed ? StageSumPacked(st, off, invNorm, base) : StageSum32(st, off, invNorm, base);
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(sum) - static_cast<uint32_t>(st->threshold));
        if (d <= 0) {
            if (confidence != nullptr && !onPassOnly) {
                *confidence = divisor > 0 ? acc / divisor : 0;
            }
            return -i;
        }
        acc = static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(d >> 10));
    }
    if (confidence != nullptr) {
        *confidence = divisor > 0 ? acc / divisor : 0;
    }
    return 1;
}

int32_t Reject(int32_t* confidence) {
    if (confidence != nullptr) {
        *confidence = 0;
    }
    return 0;
}

// Window top-left inside the image so that a w x w window fits.
bool WindowInside(const VfImage* im, int32_t x, int32_t y, int32_t w) {
    return im != nullptr && im->data != nullptr && x >= 0 && y >= 0 && x <= im->width - w && y <= im->height - w;
}

// The bound corners read rows and columns up to boundReach past (x, y) of the matrix.
bool ReachInside(const VfMat& m, int32_t x, int32_t y, int32_t reach) {
    return x >= 0 && y >= 0 && x < m.cols - reach && y < m.rows - reach;
}

int32_t ActiveStages(const LUTHidSparseCascade* c) {
    return c->stageCount < c->tableStages ? c->stageCount : c->tableStages;
}

template <int kShift>
void InvVar(const LUTHidSparseCascade* c, int32_t scaleIndex, SparsePoint* points, int32_t count) {
    if (points == nullptr) {
        return;
    }
    if (c == nullptr || scaleIndex < 0 || scaleIndex >= c->scaleCount || c->intCorners[0] == nullptr ||
        c->sqCorners[0] == nullptr) {
        // 0 tells the scan not to try these positions.
        for (int32_t i = 0; i < count; ++i) {
            points[i].invNorm = 0;
        }
        return;
    }
    const int64_t area = c->areas[scaleIndex];
    const ptrdiff_t half = static_cast<ptrdiff_t>(c->windowHeight / 2) * c->integral.step;
    const ptrdiff_t sqElem = (c->squared.type & 0x1f) == kVfType64S ? 8 : 4;
    const int32_t mask = (1 << kShift) - 1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t pos = points[i].position;
        const int32_t x = pos & mask;
        const int32_t y = pos >> kShift;
        if (!ReachInside(c->integral, x, y, c->boundReach) || !ReachInside(c->squared, x, y, c->boundReach)) {
            points[i].invNorm = 0;
            continue;
        }
        const int32_t s = WindowSum(c->intCorners, static_cast<ptrdiff_t>(y) * c->integral.step + 2 * x, half);
        const int64_t q = SquaredSum(c, static_cast<ptrdiff_t>(y) * c->squared.step + sqElem * x);
        points[i].invNorm = InvNormOf(Variance(area, q, s), false);
    }
}

template <int kShift>
int32_t RunAt(const LUTHidSparseCascade* c, const SparsePoint* point, int32_t rotation, int32_t* confidence,
              int32_t firstStage, bool divideByRun, bool onPassOnly = false) {
    int32_t* const onReject = onPassOnly ? nullptr : confidence;
    const int32_t rot = Rotation(rotation);
    if (c == nullptr || point == nullptr || rot < 0) {
        return Reject(onReject);
    }
    const int32_t x = point->position & ((1 << kShift) - 1);
    const int32_t y = point->position >> kShift;
    const VfImage* level0 = c->levels[0];
    if (!WindowInside(level0, x, y, c->windowWidth)) {
        return Reject(onReject);
    }
    const uint8_t* base = level0->data + static_cast<ptrdiff_t>(y) * level0->widthStep + x;
    const int32_t stages = ActiveStages(c);
    const int32_t first = firstStage < 0 ? 0 : firstStage;
    const int32_t divisor = divideByRun ? stages - first : stages;
    return RunStages(c, false, rot, point->invNorm, base, first, stages, divisor, confidence, onPassOnly);
}

int32_t RunLocal(const LUTHidSparseCascade* c, int32_t column, int32_t row, int32_t rotation, int32_t* confidence,
                 bool twin) {
    const int32_t rot = Rotation(rotation);
    if (c == nullptr || rot < 0 || c->localCorners[0] == nullptr || c->sqCorners[0] == nullptr) {
        return Reject(confidence);
    }
    const VfImage* local0 = c->locals[0];
    if (!WindowInside(local0, column, row, c->windowWidth) ||
        !ReachInside(c->localIntegral, column, row, c->boundReach) ||
        !ReachInside(c->squared, column, row, c->boundReach)) {
        return Reject(confidence);
    }
    const ptrdiff_t e = static_cast<ptrdiff_t>(row) * c->localIntegral.step + 2 * column;
    const ptrdiff_t half = static_cast<ptrdiff_t>(c->windowHeight / 2) * c->localIntegral.step;
    const int32_t s = WindowSum(c->localCorners, e, half);
    const ptrdiff_t sqElem = (c->squared.type & 0x1f) == kVfType64S ? 8 : 4;
    const int64_t q = SquaredSum(c, static_cast<ptrdiff_t>(row) * c->squared.step + sqElem * column);
    const int64_t v = Variance(c->areas[c->scaleCount - 1], q, s);
    if (v == 0 || (!twin && v < 0)) {
        return Reject(confidence);
    }
    const int32_t invNorm = InvNormOf(v, !twin);
    const uint8_t* base = local0->data + static_cast<ptrdiff_t>(row) * local0->widthStep + column;
    const int32_t stages = ActiveStages(c);
    return RunStages(c, true, rot, invNorm, base, 0, stages, stages, confidence);
}

} // namespace

void fpvf_ComputeSparseInvVar(const LUTHidSparseCascade* c, int32_t scaleIndex, SparsePoint* points, int32_t count) {
    InvVar<8>(c, scaleIndex, points, count);
}

void fpvf_ComputeSparseInvVar_32shift(const LUTHidSparseCascade* c, int32_t scaleIndex, SparsePoint* points,
                                      int32_t count) {
    InvVar<9>(c, scaleIndex, points, count);
}

int32_t ComputeSparseStageSum(const SparseStage* stage, const uint32_t* packedOffsets, int32_t invNorm,
                              const uint8_t* windowBase) {
    return StageSumPacked(stage, packedOffsets, invNorm, windowBase);
}

int32_t ComputeSparseStageSum32(const SparseStage* stage, const int32_t* offsets, int32_t invNorm,
                                const uint8_t* windowBase) {
    return StageSum32(stage, reinterpret_cast<const uint32_t*>(offsets), invNorm, windowBase);
}

int32_t fpvf_runSparseClassifier(const LUTHidSparseCascade* c, const SparsePoint* point, int32_t rotation,
                                 int32_t* confidence, int32_t firstStage) {
    return RunAt<8>(c, point, rotation, confidence, firstStage, false);
}

int32_t runSparseClassifier_32shift(const LUTHidSparseCascade* c, const SparsePoint* point, int32_t rotation,
                                    int32_t* confidence, int32_t firstStage) {
    return RunAt<9>(c, point, rotation, confidence, firstStage, true);
}

int32_t runSparseClassifierOnPass_32shift(const LUTHidSparseCascade* c, const SparsePoint* point, int32_t rotation,
                                          int32_t* confidence, int32_t firstStage) {
    return RunAt<9>(c, point, rotation, confidence, firstStage, true, true);
}

int32_t fpvf_vfRunLUTSparseClassifierCascade(const LUTHidSparseCascade* c, int32_t column, int32_t row,
                                             int32_t rotation, int32_t* confidence) {
    return RunLocal(c, column, row, rotation, confidence, false);
}

} // namespace pexlin_detect

extern "C" PEXLIN_EXPORT int32_t fpvf_vfRunLUTSparseClassifierCascade_32shift(
    const pexlin_detect::LUTHidSparseCascade* cascade, int32_t column, int32_t row, int32_t rotation,
    int32_t* confidence) {
    return pexlin_detect::RunLocal(cascade, column, row, rotation, confidence, true);
}
