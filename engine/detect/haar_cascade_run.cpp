// Haar-LUT cascade evaluation: window normalisation, the four 32-bit stage-sum kernels and the runner,
// the eight 16-bit kernels over packed words, their two runners and the scan-position inverse norms.
#include "fpvf_haar_cascade.h"
#include "fpvf_haar_internal.h"
#include "fpvf_words.h"

namespace pexlin_detect {

namespace {

// One weak classifier: normalised response, 48-bin quantisation (clamped), LUT lookup.
inline uint32_t WeakResponse(const HaarPair& pair, const uint8_t* lut, int32_t f, int32_t invNorm) {
    // The product and sum wrap as unsigned, and the signed shift by 14 follows. The half unit for
    // rounding is already part of pair.offset.
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(pair.offset) +
                                           static_cast<uint32_t>(invNorm) * static_cast<uint32_t>(f)) >> 14;
    // Scales with 21 fraction bits and rounds to nearest: t = 10 and scale = 524288, a quarter,
    // give 2.5 and so bin 3.
    int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(pair.scale) + (1u << 20)) >> 21;
    // With 48 bins, 60 becomes 47 and -3 becomes 0, which keeps the lookup inside its LUT.
    bin = bin > kHaarBins - 2 ? kHaarBins - 1 : bin;
    bin = bin < 0 ? 0 : bin;
    // Sign-extended before the cast, so that adding negative entries in unsigned arithmetic gives
    // the right signed total.
    return static_cast<uint32_t>(static_cast<int32_t>(LoadS16(lut + 2 * bin)));
}

// Rectangle sum from a reference corner stepped by the signed extents (ex columns, ey elements down).
inline uint32_t Sum32(const int32_t* base, int32_t c, int32_t ex, int32_t ey) {
    // Works modulo 2^32, so the integral values may have wrapped as long as the sum of the
    // rectangle itself fits.
    const uint32_t v = static_cast<uint32_t>(base[c]) - static_cast<uint32_t>(base[c + ex]) -
                       static_cast<uint32_t>(base[c + ey]) + static_cast<uint32_t>(base[c + ex + ey]);
    // With exactly one negative extent the corner is top right or bottom left, and the four terms
    // come out with the opposite sign.
    return (ex < 0) != (ey < 0) ? 0u - v : v;
}

// Same scheme on 16-bit integrals. The mask leaves the sum modulo 65536, which is the true sum for
// any rectangle below that.
inline uint32_t Sum16(const uint16_t* base, int32_t c, int32_t ex, int32_t ey) {
    const uint32_t v = static_cast<uint32_t>(base[c]) - static_cast<uint32_t>(base[c + ex]) -
                       static_cast<uint32_t>(base[c + ey]) + static_cast<uint32_t>(base[c + ex + ey]);
    return ((ex < 0) != (ey < 0) ? 0u - v : v) & 0xffffu;
}

// LUT of feature j of the stage: kinds 1 and 5 from block 1, the others from block 2, in storage order.
struct LutCursor {
    // Two running counters replace a stored LUT index, so Next has to be called once for each
    // feature, in storage order, with a fresh cursor per stage.
    const HaarStage* st;
    int32_t own = 0;
    int32_t other = 0;
    const uint8_t* Next(int32_t kind) {
        if (kind == 1 || kind == 5) {
            return st->lut1 + kHaarLutBytes * static_cast<uint32_t>(own++);
        }
        return st->lut2 + kHaarLutBytes * static_cast<uint32_t>(other++);
    }
};

// Walks the features kind by kind, with j indexing the pairs and w the offset words. The words
// must have been encoded for this same rotation, because across and the order of the blocks depend
// on it. The total wraps modulo 2^32.
template <int kRot>
int32_t StageSum32(const HaarStage* st, const int32_t* w, int32_t invNorm, const int32_t* base) {
    uint32_t total = 0;
    LutCursor luts{st};
    int32_t j = 0;
    for (int32_t kind = 1; kind <= kHaarKinds; ++kind) {
        const bool across = HaarBlocksAcross(kind, kRot);
        for (int32_t m = 0; m < st->k[kind - 1]; ++m, ++j) {
            const int32_t c = w[0], ex = w[1], ey = w[2];
            // Distance from one block to the next: sideways when the turned blocks lie side by
            // side, otherwise by rows.
            const int32_t step = across ? ex : ey;
            uint32_t f = 0;
            switch (kind) {
            case 1:
            case 2:
                f = Sum32(base, c, ex, ey) - Sum32(base, c + step, ex, ey);
                break;
            case 3:
            case 4: {
                // Three times the middle minus all three blocks: sums of 5, 9 and 4 give 27 - 18 =
                // 9.
                const uint32_t mid = Sum32(base, c + step, ex, ey);
                f = 3u * mid - (Sum32(base, c, ex, ey) + mid + Sum32(base, c + 2 * step, ex, ey));
                break;
            }
            case 5:
                // Adds the block at the corner and the one diagonally opposite, and subtracts the
                // two beside them.
                f = Sum32(base, c, ex, ey) + Sum32(base, c + ex + ey, ex, ey) - Sum32(base, c + ex, ex, ey) -
                    Sum32(base, c + ey, ex, ey);
                break;
            case 6:
                // The second rectangle is the positive one, matching the weights set by
                // HaarFeatureRects.
                f = Sum32(base, w[3], ex, ey) - Sum32(base, c, ex, ey);
                break;
            case 7:
                // The only kind with separate extents for its second rectangle, hence six words.
                f = Sum32(base, w[3], w[4], w[5]) - Sum32(base, c, ex, ey);
                break;
            case 8:
            case 9:
            case 10:
                // The words hold the size of the small block, so the outer rectangle is three
                // blocks long in the direction in which they are laid out.
                f = 3u * Sum32(base, w[3], ex, ey) - Sum32(base, c, across ? 3 * ex : ex, across ? ey : 3 * ey);
                break;
            default: // 11
                f = 4u * Sum32(base, w[3], ex, ey) - Sum32(base, c, across ? 4 * ex : ex, across ? ey : 4 * ey);
                break;
            }
            total += WeakResponse(st->pairs[j], luts.Next(kind), static_cast<int32_t>(f), invNorm);
            w += HaarOffsetWords(kind);
        }
    }
    return static_cast<int32_t>(total);
}

// Same features as the 32-bit kernel, but each is decoded from one packed word, with the row pitch
// fixed at kRowStep. That is why the integral must have exactly this pitch.
template <int kRot, int kRowStep>
int32_t StageSum16(const HaarStage* st, const uint32_t* packed, int32_t invNorm, const uint16_t* base) {
    uint32_t total = 0;
    LutCursor luts{st};
    int32_t j = 0;
    for (int32_t kind = 1; kind <= kHaarKinds; ++kind) {
        const bool across = HaarBlocksAcross(kind, kRot);
        const HaarDirection dir = HaarFeatureDirection(kind, kRot);
        for (int32_t m = 0; m < st->k[kind - 1]; ++m, ++j) {
            const uint32_t p = packed[j];
            // Undoes the packing of EncodeFeature. For 0x0C400C02 and a row step of 256, c1 is 3 *
            // 256 + 2 = 770, the block is 4 wide and 6 high, and ey is 1536 when stepping down.
            const int32_t c1 = static_cast<int32_t>((p >> 10) & 31u) * kRowStep + static_cast<int32_t>(p & 31u);
            const int32_t c2 = static_cast<int32_t>((p >> 15) & 31u) * kRowStep + static_cast<int32_t>((p >> 5) & 31u);
            const int32_t bw = static_cast<int32_t>((p >> 20) & 31u);
            const int32_t bh = static_cast<int32_t>((p >> 25) & 31u);
            const int32_t ex = dir.dx * bw;
            const int32_t ey = dir.dy * bh * kRowStep;
            const int32_t step = across ? ex : ey;
            uint32_t f = 0;
            switch (kind) {
            case 1:
            case 2:
                // Twice the first block minus both equals first minus second, with two rectangle
                // sums. The sum over both blocks must also stay below 65536 for this to hold.
                f = 2u * Sum16(base, c1, ex, ey) - Sum16(base, c1, across ? 2 * ex : ex, across ? ey : 2 * ey);
                break;
            case 3:
            case 4:
                f = 3u * Sum16(base, c1 + step, ex, ey) - Sum16(base, c1, across ? 3 * ex : ex, across ? ey : 3 * ey);
                break;
            case 5:
                // Doubling one diagonal and subtracting the whole square leaves that diagonal
                // minus the other.
                f = 2u * Sum16(base, c1, ex, ey) + 2u * Sum16(base, c1 + ex + ey, ex, ey) -
                    Sum16(base, c1, 2 * ex, 2 * ey);
                break;
            case 6:
                f = Sum16(base, c2, ex, ey) - Sum16(base, c1, ex, ey);
                break;
            case 7:
                // The packed word has room for one size only, so the second rectangle is read as
                // the first with its sides swapped.
                f = Sum16(base, c2, dir.dx * bh, dir.dy * bw * kRowStep) - Sum16(base, c1, ex, ey);
                break;
            case 8:
            case 9:
            case 10:
                f = 3u * Sum16(base, c2, ex, ey) - Sum16(base, c1, across ? 3 * ex : ex, across ? ey : 3 * ey);
                break;
            default: // 11
                f = 4u * Sum16(base, c2, ex, ey) - Sum16(base, c1, across ? 4 * ex : ex, across ? ey : 4 * ey);
                break;
            }
            total += WeakResponse(st->pairs[j], luts.Next(kind), static_cast<int32_t>(f), invNorm);
        }
    }
    return static_cast<int32_t>(total);
}

// Types other than 64-bit and 16-bit integers count as 4 bytes, so the result is never 0 and can
// be used as a divisor.
int32_t ElemBytes(const VfMat& m) { return (m.type & 0x1f) == kVfType64S ? 8 : ((m.type & 0x1f) == kVfType16S ? 2 : 4); }

// Squared sum at element offset e through the squared corners; 32-bit sums wrap.
int64_t SquaredSum(const LUTHidCascade* c, int64_t e) {
    if ((c->squared.type & 0x1f) == kVfType64S) {
        uint64_t v[4];
        for (int32_t i = 0; i < 4; ++i) {
            v[i] = LoadU64(c->sqCorners[i] + 8 * e);
        }
        return static_cast<int64_t>(v[0] - v[1] - v[2] + v[3]);
    }
    uint32_t v[4];
    for (int32_t i = 0; i < 4; ++i) {
        v[i] = LoadU32(c->sqCorners[i] + 4 * e);
    }
    // The difference is formed in 32 unsigned bits and widened without sign, so it is never
    // negative.
    return static_cast<int64_t>(v[0] - v[1] - v[2] + v[3]);
}

// Returns 2^28 divided by the integer root of v, so that WeakResponse multiplies instead of
// dividing: a root of 1000 gives 268435. A root of 0 gives 0 and avoids the division.
int32_t InvNorm(int64_t v) {
    uint32_t r;
    if (v > 0 && v < (int64_t{1} << 31)) {
        r = static_cast<uint32_t>(IntSqrtTable(static_cast<int32_t>(v)));
    } else {
        const uint64_t u = static_cast<uint64_t>(v);
        r = IntSqrt64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
    }
    return r == 0 ? 0 : static_cast<int32_t>((1u << 28) / r);
}

// Area times the sum of squares minus the squared sum, which is the variance times area squared
// and needs no division. Values 1, 2, 3, 4 give 4 * 30 - 10 * 10 = 20, and equal values give 0.
int64_t Variance(int64_t area, int64_t q, int64_t s) {
    return static_cast<int64_t>(static_cast<uint64_t>(area) * static_cast<uint64_t>(q) -
                                static_cast<uint64_t>(s * s));
}

// Offset e plus everything the interior corners read stays inside the matrix.
bool InteriorInside(const VfMat& m, int64_t e, int32_t interior) {
    // Tests only the farthest element, interior rows down and interior columns across: at pitch
    // 100 and interior 18, offset 0 reaches 1818. It does not notice a window running over the end
    // of a row; that needs a separate column test.
    const int64_t pitch = m.step / ElemBytes(m);
    const int64_t last = e + static_cast<int64_t>(interior) * (pitch + 1);
    return m.data != nullptr && e >= 0 && pitch > 0 && last < static_cast<int64_t>(m.rows) * pitch;
}

using StageSum32Fn = int32_t (*)(const HaarStage*, const int32_t*, int32_t, const int32_t*);
using StageSum16Fn = int32_t (*)(const HaarStage*, const uint32_t*, int32_t, const uint16_t*);

// Anything outside 1 to 3 selects the half turn, so the index is valid for any input.
int32_t RotationIndex(int32_t rotation) { return rotation >= 1 && rotation <= 3 ? rotation - 1 : 3; }

// Returns 1 when all stages pass and -i when stage i rejects. A rejection by stage 0 is therefore
// 0, the same as for unusable input. kRowStep must equal 1 << kShift, as the position is split
// with both.
template <int kRowStep, int kShift>
int32_t RunShort(const LUTHidCascade* c, const SparsePoint* point, int32_t packedIndex, int32_t rotation,
                 int32_t* confidence, int32_t firstStage) {
    static const StageSum16Fn kSums[4] = {StageSum16<1, kRowStep>, StageSum16<2, kRowStep>, StageSum16<3, kRowStep>,
                                          StageSum16<4, kRowStep>};
    const int32_t r = RotationIndex(rotation);
    int32_t dummy = 0;
    int32_t* conf = confidence != nullptr ? confidence : &dummy;
    *conf = 0;
    // packedIndex moves from this rotation's cell to another one, while the kernel stays that of
    // r, so their sum has to name one of the four cells: r = 1 with packedIndex 2 reads cell 3.
    if (c == nullptr || point == nullptr || r + packedIndex < 0 || r + packedIndex > 3 || c->packedValid == 0) {
        return 0;
    }
    // Nothing is left to evaluate, so the point passes with confidence 0.
    if (firstStage >= c->stageCount) {
        return 1;
    }
    const VfMat& m = c->shortIntegral;
    const int32_t pos = point->position;
    const int32_t x = pos & (kRowStep - 1);
    const int32_t y = pos >> kShift;
    const int32_t reach = c->reachHi[c->scaleCount - 1];
    // The kernels have the pitch compiled in, so the step must match it exactly. reach is the
    // farthest element any feature reads, and it is tested per axis so that no window runs into
    // the next row.
    if (m.data == nullptr || (m.type & 0x1f) != kVfType16S || m.step != 2 * kRowStep || pos < 0 ||
        x + reach >= m.cols || y + reach >= m.rows) {
        return 0;
    }
    const uint16_t* base = reinterpret_cast<const uint16_t*>(m.data) + pos;
    int32_t acc = 0;
    for (int32_t i = firstStage < 0 ? 0 : firstStage; i < c->stageCount; ++i) {
        const HaarStage* st = &c->stages[i];
        const uint32_t* packed = st->packed[r][packedIndex];
        const int32_t sum = kSums[r](st, packed, point->invNorm, base);
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(sum) - static_cast<uint32_t>(st->threshold));
        // The sum has to exceed the threshold; equality rejects. On rejection the confidence still
        // covers the stages passed so far, divided by the full stage count.
        if (d <= 0) {
            *conf = acc / c->stageCount;
            return -i;
        }
        // Adds the excess over the threshold, divided by 1024, to the running confidence.
        acc = static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(d >> 10));
    }
    *conf = acc / c->stageCount;
    return 1;
}

// Fills invNorm for each point ahead of RunShort, which only reads it. It needs the corners of the
// short and squared images to be bound first.
template <bool kTracking>
void InvVarShort(const LUTHidCascade* c, SparsePoint* points, int32_t count) {
    if (c == nullptr || points == nullptr || c->shortCorners[0] == nullptr || c->sqCorners[0] == nullptr) {
        return;
    }
    const int64_t sqPitch = c->squared.step / ElemBytes(c->squared);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t pos = points[i].position;
        // When tracking, positions have a row step of 256 while the squared matrix keeps its own
        // pitch: position 770 is row 3, column 2, and at pitch 300 that is 902. Otherwise the
        // position serves both matrices unchanged.
        const int64_t f = kTracking ? static_cast<int64_t>(pos >> 8) * sqPitch + (pos & 255) : pos;
        if (!InteriorInside(c->shortIntegral, pos, c->boundInterior) ||
            !InteriorInside(c->squared, f, c->boundInterior)) {
            // The point stays in the list. With a norm of 0 its features no longer influence the
            // bins, which then follow from pair.offset alone.
            points[i].invNorm = 0;
            continue;
        }
        const uint32_t s = (static_cast<uint32_t>(c->shortCorners[0][pos]) + c->shortCorners[3][pos] -
                            c->shortCorners[1][pos] - c->shortCorners[2][pos]) &
                           0xffffu;
        // 324 is 18 * 18, the value the loader's areas array gets at scale 1 for a window of 20.
        const int64_t v = Variance(324, SquaredSum(c, f), s);
        points[i].invNorm = v == 0 ? 0 : InvNorm(v);
    }
}

} // namespace

// Plain functions around the template, one for each rotation, so that they can be called by name
// and placed in the runner's table.
int32_t vfComputeStageSum(const HaarStage* st, const int32_t* off, int32_t inv, const int32_t* base) {
    return StageSum32<1>(st, off, inv, base);
}
int32_t vfComputeStageSum2(const HaarStage* st, const int32_t* off, int32_t inv, const int32_t* base) {
    return StageSum32<2>(st, off, inv, base);
}
int32_t vfComputeStageSum3(const HaarStage* st, const int32_t* off, int32_t inv, const int32_t* base) {
    return StageSum32<3>(st, off, inv, base);
}
int32_t vfComputeStageSum4(const HaarStage* st, const int32_t* off, int32_t inv, const int32_t* base) {
    return StageSum32<4>(st, off, inv, base);
}

// Evaluates one window at scale index k directly from the 32-bit integral: range checks, then the
// variance, then the stages in order until one rejects. The result is 1 for a pass, -i for a
// rejection at stage i, and 0 also for unusable input or a flat window.
int32_t vfRunLUTHaarClassifierCascade(const LUTHidCascade* c, int32_t column, int32_t row, int32_t rotation,
                                      int32_t k, int32_t* confidence) {
    // The order must follow RotationIndex, because r selects both the kernel and the offset table.
    static const StageSum32Fn kSums[4] = {vfComputeStageSum, vfComputeStageSum2, vfComputeStageSum3,
                                          vfComputeStageSum4};
    auto flat = [confidence]() {
        if (confidence != nullptr) {
            *confidence = 0;
        }
        return 0;
    };
    if (c == nullptr || k < 0 || k >= c->scaleCount || c->intCorners[0] == nullptr || c->sqCorners[0] == nullptr) {
        return flat();
    }
    // Every element the window reads (features and interior) lies in the integral or its margin, and the
    // interior in the squared integral.
    const VfMat& m = c->integral;
    const int32_t lo = c->reachLo[k];
    // The features and the interior corners may reach differently far, so the larger limit is
    // used.
    const int32_t hi = c->reachHi[k] > c->boundInterior ? c->reachHi[k] : c->boundInterior;
    // The margin widens the range for what the window reads, but its origin must still be at
    // column and row 0 or above. With lo = -1 and margin 0, column 0 is refused.
    if (column + lo < -c->margin || row + lo < -c->margin || column + hi > m.cols - 1 + c->margin ||
        row + hi > m.rows - 1 + c->margin || column < 0 || row < 0) {
        return flat();
    }
    const int64_t sqPitch = c->squared.step / ElemBytes(c->squared);
    // The squared matrix may have a different pitch from the integral, so it needs its own offset.
    const int64_t f = static_cast<int64_t>(row) * sqPitch + column;
    // The added column test catches a window that crosses the end of a row, which InteriorInside
    // cannot see.
    if (!InteriorInside(c->squared, f, c->boundInterior) || column + c->boundInterior >= sqPitch) {
        return flat();
    }
    const int32_t e = row * c->pitch + column;
    const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(c->intCorners[0][e]) -
                                             static_cast<uint32_t>(c->intCorners[1][e]) -
                                             static_cast<uint32_t>(c->intCorners[2][e]) +
                                             static_cast<uint32_t>(c->intCorners[3][e]));
    // areas[k] must belong to the scale that was last bound, because the corners in c were placed
    // for that window size.
    const int64_t v = Variance(c->areas[k], SquaredSum(c, f), sum);
    // A window without contrast cannot be normalised and is rejected before any stage runs.
    if (v <= 0) {
        return flat();
    }
    const int32_t invNorm = InvNorm(v);
    const int32_t* base = reinterpret_cast<const int32_t*>(m.data) + e;
    const int32_t r = RotationIndex(rotation);
    int32_t acc = 0;
    for (int32_t i = 0; i < c->stageCount; ++i) {
        const HaarStage* st = &c->stages[i];
        const int32_t s = kSums[r](st, st->offsets[r][k], invNorm, base);
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(s) - static_cast<uint32_t>(st->threshold));
        if (d <= 0) {
            // Unlike RunShort, a rejection here leaves the caller's confidence untouched.
            return -i;
        }
        acc = static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(d >> 10));
    }
    // Divided by the number of stages, so that the value is a mean excess per stage.
    if (confidence != nullptr) {
        *confidence = acc / c->stageCount;
    }
    return 1;
}

} // namespace pexlin_detect

using pexlin_detect::HaarStage;
using pexlin_detect::LUTHidCascade;
using pexlin_detect::SparsePoint;

extern "C" {

// The suffix gives the row step as a power of two: 8 for a pitch of 256 elements and 9 for 512.
// The digit before it is the rotation, absent for rotation 1.
PEXLIN_EXPORT int32_t vfComputeShortStageSum_8(const HaarStage* st, const uint32_t* p, int32_t inv, const uint16_t* b) {
    return pexlin_detect::StageSum16<1, 256>(st, p, inv, b);
}
PEXLIN_EXPORT int32_t vfComputeShortStageSum2_8(const HaarStage* st, const uint32_t* p, int32_t inv, const uint16_t* b) {
    return pexlin_detect::StageSum16<2, 256>(st, p, inv, b);
}
PEXLIN_EXPORT int32_t vfComputeShortStageSum3_8(const HaarStage* st, const uint32_t* p, int32_t inv, const uint16_t* b) {
    return pexlin_detect::StageSum16<3, 256>(st, p, inv, b);
}
PEXLIN_EXPORT int32_t vfComputeShortStageSum4_8(const HaarStage* st, const uint32_t* p, int32_t inv, const uint16_t* b) {
    return pexlin_detect::StageSum16<4, 256>(st, p, inv, b);
}
PEXLIN_EXPORT int32_t vfComputeShortStageSum_9(const HaarStage* st, const uint32_t* p, int32_t inv, const uint16_t* b) {
    return pexlin_detect::StageSum16<1, 512>(st, p, inv, b);
}
PEXLIN_EXPORT int32_t vfComputeShortStageSum2_9(const HaarStage* st, const uint32_t* p, int32_t inv, const uint16_t* b) {
    return pexlin_detect::StageSum16<2, 512>(st, p, inv, b);
}
PEXLIN_EXPORT int32_t vfComputeShortStageSum3_9(const HaarStage* st, const uint32_t* p, int32_t inv, const uint16_t* b) {
    return pexlin_detect::StageSum16<3, 512>(st, p, inv, b);
}
PEXLIN_EXPORT int32_t vfComputeShortStageSum4_9(const HaarStage* st, const uint32_t* p, int32_t inv, const uint16_t* b) {
    return pexlin_detect::StageSum16<4, 512>(st, p, inv, b);
}

// For short integrals 512 elements wide per row; the position in point is decoded with the same
// step.
PEXLIN_EXPORT int32_t runClassifier_9(const LUTHidCascade* c, const SparsePoint* point, int32_t packedIndex,
                                      int32_t rotation, int32_t* confidence, int32_t firstStage) {
    return pexlin_detect::RunShort<512, 9>(c, point, packedIndex, rotation, confidence, firstStage);
}

PEXLIN_EXPORT int32_t runClassifier_8(const LUTHidCascade* c, const SparsePoint* point, int32_t packedIndex,
                                      int32_t rotation, int32_t* confidence, int32_t firstStage) {
    return pexlin_detect::RunShort<256, 8>(c, point, packedIndex, rotation, confidence, firstStage);
}

// Uses each position unchanged for both matrices, so the squared matrix must share the pitch of
// the short one. The unnamed parameter is ignored.
PEXLIN_EXPORT void ComputeInvVar_FD(const LUTHidCascade* c, const void*, SparsePoint* points, int32_t count) {
    pexlin_detect::InvVarShort<false>(c, points, count);
}

// For positions with a row step of 256, converted to the pitch of the squared matrix.
PEXLIN_EXPORT void ComputeInvVar_FT(const LUTHidCascade* c, const void*, SparsePoint* points, int32_t count) {
    pexlin_detect::InvVarShort<true>(c, points, count);
}

} // extern "C"
