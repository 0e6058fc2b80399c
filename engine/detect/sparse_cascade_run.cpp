// Sparse cascade evaluation: inverse norms of scan positions, stage sums and the three runners.

#include "fpvf_sparse_cascade.h"
#include "fpvf_words.h"

namespace pexlin_detect {

namespace {

// The 16-bit element `bytes` bytes past base.
inline uint32_t Load16(const uint16_t* base, ptrdiff_t bytes) {
    // The offset counts bytes, as row steps do, so the pointer is moved as uint8_t and not as
    // 16-bit elements.
    return LoadU16(reinterpret_cast<const uint8_t*>(base) + bytes);
}

// Window sum of the 18 x 18 interior, read in two halves so that the 16-bit integral stays exact.
int32_t WindowSum(uint16_t* const corners[4], ptrdiff_t e, ptrdiff_t half) {
    // Corner order is top left, top right, bottom left, bottom right; e and half are byte
    // distances. The split row cancels out of the total, so it can lie anywhere that keeps both
    // halves below 65536.
    const uint32_t tl = Load16(corners[0], e);
    const uint32_t tr = Load16(corners[1], e);
    const uint32_t bl = Load16(corners[2], e);
    const uint32_t br = Load16(corners[3], e);
    const uint32_t tlh = Load16(corners[0], e + half);
    const uint32_t trh = Load16(corners[1], e + half);
    // The mask undoes the wrap of the stored 16-bit values. Nine rows of 18 pixels at 255 sum to
    // 41310, which fits, while all 18 rows give 82620 and would come back as 17084.
    const uint32_t top = (tl - tr + trh - tlh) & 0xffffu;
    const uint32_t bottom = (br - bl + tlh - trh) & 0xffffu;
    return static_cast<int32_t>(top + bottom);
}

// Squared sum through the squared integral's corners; 32-bit sums wrap, 64-bit sums are taken whole.
int64_t SquaredSum(const LUTHidSparseCascade* c, ptrdiff_t e) {
    // The low five type bits select the element width. The corners follow the same order as in
    // WindowSum.
    if ((c->squared.type & 0x1f) == kVfType64S) {
        uint64_t v[4];
        for (int32_t i = 0; i < 4; ++i) {
            v[i] = LoadU64(c->sqCorners[i] + e);
        }
        // Unsigned arithmetic keeps the intermediate differences defined even when they dip below
        // zero.
        return static_cast<int64_t>(v[0] - v[1] - v[2] + v[3]);
    }
    uint32_t v[4];
    for (int32_t i = 0; i < 4; ++i) {
        v[i] = LoadU32(c->sqCorners[i] + e);
    }
    // A wrapped integral still gives the exact sum as long as the window's own sum fits 32 bits:
    // 324 pixels at 255 give 21068100. The unsigned result widens without sign extension.
    return static_cast<int64_t>(v[0] - v[1] - v[2] + v[3]);
}

// Gives area * sum of squares - sum squared, which is the variance scaled by area squared, so no
// division is needed. A flat window of 324 pixels at 10 has q = 32400 and s = 3240, and 324 *
// 32400 - 3240 * 3240 is 0. The unsigned products wrap instead of overflowing.
int64_t Variance(int64_t area, int64_t q, int32_t s) {
    return static_cast<int64_t>(static_cast<uint64_t>(area) * static_cast<uint64_t>(q) -
                                static_cast<uint64_t>(static_cast<int64_t>(s) * s));
}

// Fixed-point reciprocal of the square root of v, scaled by 2^28: a root of 1024 gives 262144.
// Zero stands for a flat window, and flatBelowZero puts negative values in that class too.
int32_t InvNormOf(int64_t v, bool flatBelowZero) {
    if (v == 0 || (flatBelowZero && v < 0)) {
        return 0;
    }
    uint32_t root;
    if (v > 0 && v < (static_cast<int64_t>(1) << 31)) {
        root = static_cast<uint32_t>(IntSqrtTable(static_cast<int32_t>(v)));
    } else {
        // Reached by values from 2^31 up and by negative ones that were not treated as flat; the
        // latter are read as large unsigned numbers and split into low and high words.
        const uint64_t u = static_cast<uint64_t>(v);
        root = IntSqrt64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
    }
    // A zero root must not reach the division. The largest quotient is 2^28, so the cast to
    // int32_t cannot overflow.
    return root == 0 ? 0 : static_cast<int32_t>((1u << 28) / root);
}

// j counts features through the whole stage, not within a point-count group. It selects 8
// quantiser bytes and a run of 2 * kSparseBins responses, so both tables must follow the feature
// order of the offsets.
inline int32_t Response(const SparseStage* st, int32_t j, int32_t f, int32_t invNorm) {
    return SparseFeatureResponse(st->quant + 8 * j, st->responses + 2 * static_cast<ptrdiff_t>(j) * kSparseBins, f,
                                 invNorm);
}

// Code ci of a feature whose codes start at word w, two codes per word (low half first).
inline uint32_t PackedOffset(const uint32_t* off, int32_t w, int32_t ci) {
    // Code 3 of a feature at word w, for example, is the high half of word w + 1.
    const uint32_t word = off[w + (ci >> 1)];
    return (ci & 1) ? (word >> 16) : (word & 0xffffu);
}

// Two 16-bit offsets per point word.
int32_t StageSumPacked(const SparseStage* st, const uint32_t* off, int32_t invNorm, const uint8_t* base) {
    // The sum is kept unsigned so that it wraps in a defined way; it is turned back to signed on
    // return.
    uint32_t total = 0;
    int32_t j = 0;
    int32_t w = 0;
    const int32_t counts[4] = {st->c1, st->c2, st->c3, st->c4};
    // Features are stored grouped by k, the number of points on either side of the difference: c1
    // features with one point a side, then c2 with two, up to c4 with four. j and w run on across
    // the groups, so the order cannot change.
    for (int32_t k = 1; k <= 4; ++k) {
        // A feature holds 2k codes at two per word, hence the advance of k words. For k = 2, codes
        // 0 and 1 are added and codes 2 and 3 subtracted, all from words w and w + 1.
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

// Maps the caller's 1..4 to table index 0..3; anything else becomes -1, which callers must test
// before indexing the offset tables.
int32_t Rotation(int32_t rotation) { return rotation >= 1 && rotation <= 4 ? rotation - 1 : -1; }

// Runs stages first..last-1 and stops at the first one that fails. Returns 1 when all pass, or -i
// when stage i rejects. The confidence is the sum of the scaled margins of the passed stages over
// divisor, or 0 when divisor is not positive. An empty range counts as a pass.
int32_t RunStages(const LUTHidSparseCascade* c, bool local, int32_t rot, int32_t invNorm, const uint8_t* base,
                  int32_t first, int32_t last, int32_t divisor, int32_t* confidence) {
    // The two offset formats differ in words per feature, so the flag has to belong to the same
    // table set, local or level, that the loop reads.
    const bool packed = (local ? c->localOffsetsPacked : c->levelOffsetsPacked) != 0;
    int32_t acc = 0;
    for (int32_t i = first; i < last; ++i) {
        const SparseStage* st = &c->stages[i];
        const uint32_t* off = local ? st->localOffsets[rot] : st->levelOffsets[rot];
        const int32_t sum = packed ? StageSumPacked(st, off, invNorm, base) : SparseStageSum32(st, off, invNorm, base);
        // Subtracting as unsigned avoids signed overflow for extreme sums and thresholds.
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(sum) - static_cast<uint32_t>(st->threshold));
        // A sum equal to the threshold is a rejection too. The failing stage adds nothing to acc.
        if (d <= 0) {
            if (confidence != nullptr) {
                *confidence = divisor > 0 ? acc / divisor : 0;
            }
            // Rejection at stage 0 returns 0, the same value as Reject, so callers should test for
            // a result above 0 rather than for non-zero.
            return -i;
        }
        // d is positive here. The shift drops the low ten bits, so a margin of 1023 adds 0 and one
        // of 5000 adds 4.
        acc = static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(d >> 10));
    }
    if (confidence != nullptr) {
        *confidence = divisor > 0 ? acc / divisor : 0;
    }
    return 1;
}

// Common exit for a window that cannot be evaluated: result 0, and confidence 0 if the caller
// asked for one.
int32_t Reject(int32_t* confidence) {
    if (confidence != nullptr) {
        *confidence = 0;
    }
    return 0;
}

// Window top-left inside the image so that a w x w window fits.
bool WindowInside(const VfImage* im, int32_t x, int32_t y, int32_t w) {
    // Subtracting w from the size, rather than adding it to x, avoids overflow for large
    // coordinates; an image smaller than the window gives a negative limit and fails.
    return im != nullptr && im->data != nullptr && x >= 0 && y >= 0 && x <= im->width - w && y <= im->height - w;
}

// The bound corners read rows and columns up to boundReach past (x, y) of the matrix.
bool ReachInside(const VfMat& m, int32_t x, int32_t y, int32_t reach) {
    // The comparison is strict because the element at x + reach is itself read: with 257 columns
    // and a reach of 20, the last accepted x is 236.
    return x >= 0 && y >= 0 && x < m.cols - reach && y < m.rows - reach;
}

// The smaller of the two counts, so that a loop up to it stays within both.
int32_t ActiveStages(const LUTHidSparseCascade* c) {
    return c->stageCount < c->tableStages ? c->stageCount : c->tableStages;
}

// Fills invNorm for a list of packed positions, with x in the low kShift bits and y above them. At
// kShift 9, position 5130 is x = 10, y = 10. The shift must match the one used by the runner that
// later reads the same points.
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
    // Byte distance from the top corners down to the split row that WindowSum uses.
    const ptrdiff_t half = static_cast<ptrdiff_t>(c->windowHeight / 2) * c->integral.step;
    const ptrdiff_t sqElem = (c->squared.type & 0x1f) == kVfType64S ? 8 : 4;
    const int32_t mask = (1 << kShift) - 1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t pos = points[i].position;
        const int32_t x = pos & mask;
        const int32_t y = pos >> kShift;
        // Both integrals are checked because they are separate matrices and may differ in size. A
        // negative position decodes to a negative y and is dropped here too.
        if (!ReachInside(c->integral, x, y, c->boundReach) || !ReachInside(c->squared, x, y, c->boundReach)) {
            points[i].invNorm = 0;
            continue;
        }
        // Both offsets are in bytes: 2 per element of the 16-bit sum, and sqElem per element of
        // the squared integral.
        const int32_t s = WindowSum(c->intCorners, static_cast<ptrdiff_t>(y) * c->integral.step + 2 * x, half);
        const int64_t q = SquaredSum(c, static_cast<ptrdiff_t>(y) * c->squared.step + sqElem * x);
        points[i].invNorm = InvNormOf(Variance(area, q, s), false);
    }
}

// The generic runner over the level offsets of either set-up; onPassOnly leaves the confidence of a
// rejected window alone.
template <int kShift>
int32_t RunAt(const LUTHidSparseCascade* c, const SparsePoint* point, int32_t rotation, int32_t* confidence,
              int32_t firstStage, bool divideByRun, bool onPassOnly) {
    // Passing null to Reject lets the early exits return 0 without touching the caller's
    // confidence.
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
    // The offsets are relative to the window's top-left pixel, so this one pointer serves all the
    // features of the window.
    const uint8_t* base = level0->data + static_cast<ptrdiff_t>(y) * level0->widthStep + x;
    const int32_t stages = ActiveStages(c);
    const int32_t first = firstStage < 0 ? 0 : firstStage;
    // Decides what the confidence is averaged over. With 20 stages and firstStage 5, the divisor
    // is 15 with divideByRun and 20 without.
    const int32_t divisor = divideByRun ? stages - first : stages;
    // RunStages writes a confidence for rejected windows as well, so it goes to a local first and
    // is copied out only when the caller's mode allows it.
    int32_t conf = 0;
    const int32_t result = RunStages(c, false, rot, point->invNorm, base, first, stages, divisor, &conf);
    if (confidence != nullptr && (result > 0 || !onPassOnly)) {
        *confidence = conf;
    }
    return result;
}

// 512-wide positions over a 256-wide (packed) set-up.
int32_t RunPacked512(const LUTHidSparseCascade* c, const SparsePoint* point, int32_t rotation, int32_t* confidence,
                     int32_t firstStage, bool onPassOnly) {
    return RunAt<9>(c, point, rotation, confidence, firstStage, true, onPassOnly);
}

// Evaluates one window of the local image from stage 0, working out the inverse norm itself
// instead of taking it from a SparsePoint. The window sum comes from the local integral, the
// squared sum from the same squared integral that InvVar reads.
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
    // Uses the area of the last scale.
    const int64_t v = Variance(c->areas[c->scaleCount - 1], q, s);
    // A flat window is rejected before any stage runs. A negative value is rejected as well unless
    // twin is set, in which case InvNormOf reads it as a large unsigned number.
    if (v == 0 || (!twin && v < 0)) {
        return Reject(confidence);
    }
    const int32_t invNorm = InvNormOf(v, !twin);
    const uint8_t* base = local0->data + static_cast<ptrdiff_t>(row) * local0->widthStep + column;
    const int32_t stages = ActiveStages(c);
    // All stages are run from 0, so the divisor is the full stage count.
    return RunStages(c, true, rot, invNorm, base, 0, stages, stages, confidence);
}

} // namespace

// Positions are packed for rows of 256: x in the low 8 bits.
void fpvf_ComputeSparseInvVar(const LUTHidSparseCascade* c, int32_t scaleIndex, SparsePoint* points, int32_t count) {
    InvVar<8>(c, scaleIndex, points, count);
}

// As above, but with 9 bits of x, for rows of 512.
void fpvf_ComputeSparseInvVar_32shift(const LUTHidSparseCascade* c, int32_t scaleIndex, SparsePoint* points,
                                      int32_t count) {
    InvVar<9>(c, scaleIndex, points, count);
}

int32_t ComputeSparseStageSum(const SparseStage* stage, const uint32_t* packedOffsets, int32_t invNorm,
                              const uint8_t* windowBase) {
    return StageSumPacked(stage, packedOffsets, invNorm, windowBase);
}

// The sign of the offsets is only a matter of the interface; the words are handed on with their
// bits unchanged.
int32_t ComputeSparseStageSum32(const SparseStage* stage, const int32_t* offsets, int32_t invNorm,
                                const uint8_t* windowBase) {
    return SparseStageSum32(stage, reinterpret_cast<const uint32_t*>(offsets), invNorm, windowBase);
}

// Takes 256-wide positions and averages the confidence over all active stages even when firstStage
// skips some. A rejected window gets its confidence written too.
int32_t fpvf_runSparseClassifier(const LUTHidSparseCascade* c, const SparsePoint* point, int32_t rotation,
                                 int32_t* confidence, int32_t firstStage) {
    return RunAt<8>(c, point, rotation, confidence, firstStage, false, false);
}

// Gathers what is constant for a whole scan, so that a window needs only a position check and the
// stage loop. The runner borrows the stage table and the pixels, so both must outlive it, and it
// must be bound again when levels[0] changes.
SparseWindowRunner SparseBindWindowRunner(const LUTHidSparseCascade* c, int32_t rotation) {
    // rot -1 marks a runner that is not bound, and the limits of -1 leave no valid position.
    SparseWindowRunner r{nullptr, -1, 0, nullptr, 0, -1, -1};
    const int32_t rot = Rotation(rotation);
    const VfImage* level0 = c != nullptr ? c->levels[0] : nullptr;
    // Packed set-ups are refused because the runner's stages are read with one 32-bit word per
    // point.
    if (rot < 0 || level0 == nullptr || level0->data == nullptr || c->levelOffsetsPacked != 0) {
        return r;
    }
    r.stages = c->stages;
    r.rot = rot;
    r.stageCount = ActiveStages(c);
    r.level0 = level0->data;
    r.rowStep = level0->widthStep;
    // Largest valid top-left coordinates, inclusive; they are negative when the image is smaller
    // than the window.
    r.maxX = level0->width - c->windowWidth;
    r.maxY = level0->height - c->windowWidth;
    return r;
}

// Copies the leading stages into one contiguous word array, each feature's offsets directly
// followed by its quantiser bytes, so that a scan reads them in sequence. out->stages tells how
// many stages were copied and may be lower than requested.
void SparseBuildFirstStages(const SparseWindowRunner& r, int32_t stages, SparseFirstStages* out) {
    out->stages = 0;
    if (r.rot < 0) {
        return;
    }
    int32_t end = stages < r.stageCount ? stages : r.stageCount;
    end = end < SparseFirstStages::kMaxStages ? end : SparseFirstStages::kMaxStages;
    int32_t used = 0;
    for (int32_t i = 0; i < end; ++i) {
        const SparseStage& st = r.stages[i];
        const int32_t counts[4] = {st.c1, st.c2, st.c3, st.c4};
        int64_t need = 0;
        for (int32_t k = 1; k <= 4; ++k) {
            // A feature takes 2k offset words plus two words for its 8 quantiser bytes. Three
            // features with k = 1 and two with k = 2 need 3 * 4 + 2 * 6 = 24 words. The 64-bit
            // total cannot overflow.
            need += static_cast<int64_t>(counts[k - 1]) * (2 * k + 2);
        }
        // Stops at the first stage that does not fit; stages are not split or skipped, so the copy
        // is an unbroken run from stage 0.
        if (need > SparseFirstStages::kWords - used) {
            return;
        }
        SparseFirstStages::Stage& to = out->stage[i];
        const uint32_t* off = st.levelOffsets[r.rot];
        const uint8_t* quant = st.quant;
        uint32_t* w = out->words + used;
        for (int32_t k = 1; k <= 4; ++k) {
            to.counts[k - 1] = counts[k - 1];
            for (int32_t f = 0; f < counts[k - 1]; ++f) {
                for (int32_t ci = 0; ci < 2 * k; ++ci) {
                    *w++ = *off++;
                }
                *w++ = LoadU32(quant);
                *w++ = LoadU32(quant + 4);
                quant += 8;
            }
        }
        to.threshold = st.threshold;
        // The response table is not copied: this points into the cascade's data, which must stay
        // alive as long as the copy is used.
        to.responses = st.responses;
        used += static_cast<int32_t>(need);
        // Raised after the stage is complete, so the count covers finished stages alone.
        out->stages = i + 1;
    }
}

// Takes 512-wide positions. Packed set-ups go through the generic runner, the others through a
// runner bound for this one call; on both paths the confidence is averaged over the stages from
// firstStage on.
int32_t runSparseClassifier_32shift(const LUTHidSparseCascade* c, const SparsePoint* point, int32_t rotation,
                                    int32_t* confidence, int32_t firstStage) {
    if (c != nullptr && c->levelOffsetsPacked != 0) {
        return RunPacked512(c, point, rotation, confidence, firstStage, false);
    }
    const SparseWindowRunner r = SparseBindWindowRunner(c, rotation);
    const uint8_t* base = point != nullptr ? SparseWindowBase(r, point->position) : nullptr;
    if (base == nullptr) {
        return Reject(confidence);
    }
    const int32_t first = firstStage < 0 ? 0 : firstStage;
    int32_t acc = 0;
    const int32_t result = SparseRunStages32(r, base, point->invNorm, first, r.stageCount, &acc);
    // Written for rejected windows as well, from the margins gathered before the rejection.
    if (confidence != nullptr) {
        const int32_t divisor = r.stageCount - first;
        *confidence = divisor > 0 ? acc / divisor : 0;
    }
    return result;
}

// Differs from the runner above in leaving the confidence untouched when the window is rejected,
// so a caller can keep an earlier value there.
int32_t runSparseClassifierOnPass_32shift(const LUTHidSparseCascade* c, const SparsePoint* point, int32_t rotation,
                                          int32_t* confidence, int32_t firstStage) {
    if (c != nullptr && c->levelOffsetsPacked != 0) {
        return RunPacked512(c, point, rotation, confidence, firstStage, true);
    }
    // The point is dereferenced in the call below, so null has to be turned away first.
    if (point == nullptr) {
        return 0;
    }
    return SparseRunWindow(SparseBindWindowRunner(c, rotation), *point, firstStage, kSparseAllStages, confidence);
}

// The false flag makes a negative variance count as flat, and the window is rejected.
int32_t fpvf_vfRunLUTSparseClassifierCascade(const LUTHidSparseCascade* c, int32_t column, int32_t row,
                                             int32_t rotation, int32_t* confidence) {
    return RunLocal(c, column, row, rotation, confidence, false);
}

} // namespace pexlin_detect

// Same evaluation with twin set: a zero variance alone rejects the window up front, and a negative
// one still goes through the stages.
extern "C" PEXLIN_EXPORT int32_t fpvf_vfRunLUTSparseClassifierCascade_32shift(
    const pexlin_detect::LUTHidSparseCascade* cascade, int32_t column, int32_t row, int32_t rotation,
    int32_t* confidence) {
    return pexlin_detect::RunLocal(cascade, column, row, rotation, confidence, true);
}
