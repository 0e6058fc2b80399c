// Block non-local filter of one pyramid level.
#include "ql31_nl_filter.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "ql31_block_kernels.h"
#include "ql31_memory.h"
#include "ql31_sample.h"
#include "vql.h"

namespace pexlin_skin {

namespace {

// 16 exp(-i / 16), rounded: eight entries a row.
const uint8_t kWeights[64] = {16, 15, 14, 13, 12, 12, 11, 10,  //
                              10, 9,  9,  8,  8,  7,  7,  6,   //
                              6,  6,  5,  5,  5,  4,  4,  4,   //
                              4,  3,  3,  3,  3,  3,  2,  2,   //
                              2,  2,  2,  2,  2,  2,  1,  1,   //
                              1,  1,  1,  1,  1,  1,  1,  1,   //
                              1,  1,  1,  1,  1,  1,  1,  1,   //
                              0,  0,  0,  0,  0,  0,  0,  0};

// Squares a sum of absolute differences over 64 samples and divides by 64. A difference of 1 in
// each sample gives 64 * 64 / 64 = 64. The largest 8-bit sum, 64 * 255 = 16320, still squares
// within 32 bits.
inline int32_t Squared(int32_t sad) { return (sad * sad) >> 6; }
inline int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
// Values of 1 or less give 0; 24 gives 4, the same as 16.
inline int32_t FloorLog2(int32_t v) {
    int32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Coordinates count from the inner area, after the left and top borders, so negative x and y reach
// into the border. The pitch is in samples, not bytes.
inline uint8_t* SampleAt(const QL31_CHANNEL_BLOCK& b, int32_t x, int32_t y) {
    return b.data + static_cast<ptrdiff_t>(QL31SampleBytes(b.format)) *
                        (static_cast<ptrdiff_t>(b.pitch) * (b.top + y) + b.left + x);
}

// Squared distance of the 8 x 8 patch at p + (dy, dx) to the one at p.
int32_t Distance(const uint8_t* p, int32_t pitch, int32_t dy, int32_t dx, bool isSigned, int32_t kernels) {
    const uint8_t* q = p + static_cast<ptrdiff_t>(dy) * pitch + dx;
    if (isSigned) {
        const int8_t* a = reinterpret_cast<const int8_t*>(p);
        const int8_t* b = reinterpret_cast<const int8_t*>(q);
        return Squared(kernels == kQL31NLNeon ? DiffAbsSum_B8_I8_NEON(a, b, pitch) : DiffAbsSum_B8_I8_C(a, b, pitch));
    }
    return Squared(kernels == kQL31NLNeon ? DiffAbsSum_B8_U8_NEON(p, q, pitch) : DiffAbsSum_B8_U8_C(p, q, pitch));
}

// The eight neighbour distances in search order, the portable way through the directional kernels.
void NeighbourDistances(const uint8_t* p, int32_t pitch, bool isSigned, int32_t out[8]) {
    // The slots must follow kOrder in QL31NL_OneBlock: left, right, up, down, then the two
    // diagonal pairs. The caller pairs each slot with its offset by index alone.
    int32_t a, b;
    if (isSigned) {
        const int8_t* s = reinterpret_cast<const int8_t*>(p);
        QL31DiffAbsSum_H8_I8_Arm(s, pitch, &out[0], &out[1]);
        QL31DiffAbsSum_V8_I8_Arm(s, pitch, &out[2], &out[3]);
        QL31DiffAbsSum_DL8_I8_Arm(s, pitch, &a, &b);
        // Diagonal sums still need squaring here, while the horizontal and vertical results above
        // are stored just as the kernels deliver them.
        out[4] = Squared(a);
        out[5] = Squared(b);
        QL31DiffAbsSum_DR8_I8_Arm(s, pitch, &a, &b);
    } else {
        QL31DiffAbsSum_H8_U8_Arm(p, pitch, &out[0], &out[1]);
        QL31DiffAbsSum_V8_U8_Arm(p, pitch, &out[2], &out[3]);
        QL31DiffAbsSum_DL8_U8_Arm(p, pitch, &a, &b);
        out[4] = Squared(a);
        out[5] = Squared(b);
        QL31DiffAbsSum_DR8_U8_Arm(p, pitch, &a, &b);
    }
    out[6] = Squared(a);
    out[7] = Squared(b);
}

// Candidate list in the scratch.
struct Candidates {
    // Holds distances during the search; QL31NL_OneBlock later overwrites it with weights.
    int32_t* distance;
    int32_t* offset;  // dy, dx pairs
    int32_t count;
    int32_t capacity;
};

void Append(Candidates& c, int32_t dy, int32_t dx, int32_t d) {
    // A full list drops further candidates silently, so that the scratch regions behind it are not
    // overwritten.
    if (c.count >= c.capacity) return;
    c.offset[2 * c.count] = dy;
    c.offset[2 * c.count + 1] = dx;
    c.distance[c.count] = d;
    ++c.count;
}

}  // namespace

// Starts from defaults by channel and level, then applies the flags in a fixed order, where later
// ones win: 0x02 overrides A and E set by 0x04, and 0x08 clears D last.
QL31_NL_PARAM QL31NLParamOf(const QL31_LEVEL_FILTER& f) {
    const int32_t i = f.level;
    const bool luma = f.channel == 0;
    QL31_NL_PARAM p = {f.w, 40, 8, 0, 3, 0, f.guide};
    if (luma) {
        // Grows by 40 a level from level 4 on: 80 at level 4, 120 at level 5. A larger A makes
        // weights fall faster with distance.
        p.A = i >= 4 ? 40 * i - 80 : 40;
        p.step = i <= 1 ? 8 : 4;
    } else {
        p.A = i == 0 ? 20 : 40;
        p.step = i <= 1 ? 8 : 4;
    }
    if ((f.flags & 0x04) != 0) {
        p.A = i <= 1 ? 20 : 40;
        if (i >= 2) p.step = 4;
        p.D = 1;
        p.E = 2;
    }
    if ((f.flags & 0x02) != 0) {
        p.A = 2;
        if (i >= 2) p.step = 4;
        p.D = 1;
        p.E = 0;
    }
    if ((f.flags & 0x01) != 0) {
        static const int32_t kLuma[4] = {16, 8, 1, 0}, kChroma[4] = {4, 2, 1, 0};
        // Level is clamped into 0..3, and entry 3 is zero, so from level 3 on the prefilter stays
        // off even with this flag.
        p.K = (luma ? kLuma : kChroma)[i < 3 ? (i < 0 ? 0 : i) : 3];
    }
    if ((f.flags & 0x08) != 0) p.D = 0;
    return p;
}

int32_t QL31CreateNLTable(MMemMgr mgr, QL31_NL_TABLE* table) {
    if (table == nullptr) return VQL_ERR_NULL;
    table->data = static_cast<uint8_t*>(QL31JMemAlloc(mgr, 64));
    // Length is cleared before the null test, so a failed table can still be passed to
    // QL31ReleaseNLTable.
    table->length = 0;
    if (table->data == nullptr) return VQL_ERR_NOMEM;
    memcpy(table->data, kWeights, 64);
    table->length = 64;
    return VQL_OK;
}

void QL31ReleaseNLTable(MMemMgr mgr, QL31_NL_TABLE* table) {
    if (table == nullptr) return;
    if (table->data != nullptr) QL31JMemFree(mgr, table->data);
    // Clearing the pointer makes a second release harmless.
    table->data = nullptr;
    table->length = 0;
}

// Widens in place from the last element to the first. Going forward, writing element 0 to bytes
// 0..3 would destroy element 1 in bytes 2..3. The buffer must hold 4 * n bytes.
void QL31WidenSum_U16(void* sums, int32_t n) {
    uint8_t* b = static_cast<uint8_t*>(sums);
    for (int32_t i = n - 1; i >= 0; --i) {
        uint16_t v;
        memcpy(&v, b + 2 * i, 2);
        const uint32_t w = v;
        memcpy(b + 4 * i, &w, 4);
    }
}

void QL31WidenSum_I16(void* sums, int32_t n) {
    uint8_t* b = static_cast<uint8_t*>(sums);
    for (int32_t i = n - 1; i >= 0; --i) {
        int16_t v;
        memcpy(&v, b + 2 * i, 2);
        // Sign extension happens here, so 0xFFFD becomes -3 and not 65533.
        const int32_t w = v;
        memcpy(b + 4 * i, &w, 4);
    }
}

// Handles flat blocks without a search: returns 1 when the block is finished and 0 when its
// variance exceeds the threshold, in which case dst is untouched and the caller goes on to
// QL31NL_OneBlock.
int32_t QL31PreFilter(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t step,
                      const uint8_t* guide, int32_t guidePitch, int32_t w, uint32_t format, int32_t threshold) {
    const bool isSigned = format == static_cast<uint32_t>(kQL31SampleI8);
    // The statistics always cover 8 x 8 samples. For step 4 the offset is -2, which centres them
    // on the block and reads two samples beyond each side.
    const int32_t o = (step - 8) / 2;
    const uint8_t* patch = src + static_cast<ptrdiff_t>(o) * srcPitch + o;
    int32_t S = 0, V = 0;
    if (isSigned) {
        int32_t sq = 0;
        for (int32_t y = 0; y < 8; ++y) {
            const int8_t* row = reinterpret_cast<const int8_t*>(patch + static_cast<ptrdiff_t>(y) * srcPitch);
            for (int32_t x = 0; x < 8; ++x) {
                S += row[x];
                sq += row[x] * row[x];
            }
        }
        // This is 4096 times the variance, hence the factor in the test below. With half the
        // samples 0 and half 10, S = 320 and sq = 3200, so V = 102400 = 4096 * 25.
        V = 64 * sq - S * S;
    } else {
        QL31GetMeanAndVar_B8_U8_Arm(patch, srcPitch, &S, &V);
    }
    if (static_cast<int64_t>(threshold) * 4096 < V) return 0;
    if (guide == nullptr) {
        // Pulls each sample towards the rounded mean, keeping w / 256 of its deviation. With mean
        // 100, sample 110 and w = 128 the result is 105; w = 256 would keep the sample.
        const int32_t mu = (S + 32) >> 6;
        for (int32_t y = 0; y < step; ++y) {
            const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
            uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
            for (int32_t x = 0; x < step; ++x) {
                if (isSigned) {
                    const int32_t v = static_cast<int8_t>(s[x]);
                    d[x] = static_cast<uint8_t>(static_cast<int8_t>(ClampI8(((v - mu) * w + mu * 256 + 128) >> 8)));
                } else {
                    d[x] = static_cast<uint8_t>(ClampU8(((s[x] - mu) * w + mu * 256 + 128) >> 8));
                }
            }
        }
        return 1;
    }
    // With a guide, signed blocks count as finished and keep what dst already holds.
    if (isSigned) return 1;
    // The blend below reads its own sample from dst, so the source has to be there first.
    if (dst != src) QL31JImgMemCpy(dst, dstPitch, src, srcPitch, step, step);
    if (step == 8) {
        QL31Expand_88_U8_Arm(guide, guidePitch, dst, dstPitch, w);
        return 1;
    }
    for (int32_t y = 0; y < 2; ++y) {
        const uint8_t* g0 = guide + static_cast<ptrdiff_t>(y) * guidePitch;
        const uint8_t* g1 = g0 + guidePitch;
        for (int32_t x = 0; x < 2; ++x) {
            // The guide has half the resolution, so each guide sample yields four values: itself
            // and the rounded means with its right, lower and all three neighbours. For 10, 20
            // over 30, 40 these are 10, 15, 20, 25. The loops therefore read 3 x 3 guide samples.
            const int32_t u[4] = {g0[x], (g0[x] + g0[x + 1] + 1) >> 1, (g0[x] + g1[x] + 1) >> 1,
                                  (g0[x] + g0[x + 1] + g1[x] + g1[x + 1] + 2) >> 2};
            for (int32_t k = 0; k < 4; ++k) {
                uint8_t* d = dst + static_cast<ptrdiff_t>(2 * y + k / 2) * dstPitch + 2 * x + k % 2;
                *d = static_cast<uint8_t>(((*d - u[k]) * w + u[k] * 256 + 128) >> 8);
            }
        }
    }
    return 1;
}

// Averages a block with similar blocks nearby. It copies a window, collects offsets with their
// patch distances, turns distances into weights, sums the weighted blocks and lets the
// QL31ImgFromSum kernels write dst. Arguments it cannot handle make it return without writing.
void QL31NL_OneBlock(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t format,
                     int32_t step, int32_t E, int32_t D, int32_t w, int32_t m, int32_t A, const QL31_NL_TABLE* table,
                     uint8_t* scratch, int32_t scratchSize, int32_t kernels) {
    const bool isSigned = format == static_cast<uint32_t>(kQL31SampleI8);
    if (!isSigned && format != static_cast<uint32_t>(kQL31SampleU8)) return;
    const int32_t R = D + E;
    // R up to 4 keeps the window within 16 x 16 samples, and m is a divisor further down, so it
    // must be positive.
    if (R <= 0 || R > 4 || m <= 0 || table == nullptr || table->data == nullptr || (step != 8 && step != 4)) return;
    const int32_t Rc = (R + 3) & ~3;
    // For each accepted R, Rc is 4 and P is 16, which equals cols, so a copied row exactly fills a
    // window row.
    const int32_t P = (2 * R + 8 + 15) & ~15;
    const int32_t rows = 8 + 2 * R, cols = 8 + 2 * Rc;
    // Scratch: accumulators, distances, offsets, window.
    const int32_t accBytes = 64 * 4, listBytes = P * P * 4;
    // At R = 4 this needs 256 + 3 * 1024 + 256 = 3584 bytes; offsets take two of the three lists.
    if (accBytes + 3 * listBytes + P * rows > scratchSize) return;
    uint8_t* acc = scratch;
    Candidates c = {reinterpret_cast<int32_t*>(scratch + accBytes), reinterpret_cast<int32_t*>(scratch + accBytes + listBytes),
                    0, P * P};
    uint8_t* window = scratch + accBytes + 3 * listBytes;
    const int32_t o = (step - 8) / 2;  // patch origin relative to the block
    const uint8_t* from = src + static_cast<ptrdiff_t>(o - R) * srcPitch + (o - Rc);
    // Comparing and summing read only this copy, so all kernels can use the one pitch P.
    for (int32_t y = 0; y < rows; ++y) memcpy(window + y * P, from + static_cast<ptrdiff_t>(y) * srcPitch, cols);
    const uint8_t* patch = window + R * P + Rc;
    const uint8_t* block = patch - o * P - o;
    // Search.
    Append(c, 0, 0, 0);
    int32_t bestD = 0x7FFFFFFF, bestY = 0, bestX = 0;
    bool haveBest = false;
    auto consider = [&](int32_t dy, int32_t dx, int32_t d) {
        Append(c, dy, dx, d);
        // Only offsets on the outer ring of the search square may start the walk, and the strict
        // comparison keeps the first of equal distances.
        if (E > 0 && (Abs(dy) == D || Abs(dx) == D) && d < bestD) {
            bestD = d;
            bestY = dy;
            bestX = dx;
            haveBest = true;
        }
    };
    if (D == 1) {
        static const int32_t kOrder[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
        int32_t d[8];
        // Both branches fill d in kOrder order, so candidates are appended in the same sequence
        // and ties resolve alike.
        if (kernels == kQL31NLNeon) {
            for (int32_t k = 0; k < 8; ++k) d[k] = Distance(patch, P, kOrder[k][0], kOrder[k][1], isSigned, kernels);
        } else {
            NeighbourDistances(patch, P, isSigned, d);
        }
        for (int32_t k = 0; k < 8; ++k) consider(kOrder[k][0], kOrder[k][1], d[k]);
    } else {
        // D = 3 gives 48 neighbours plus the block itself; D = 0 adds none, so no walk follows
        // either.
        for (int32_t dy = -D; dy <= D; ++dy) {
            for (int32_t dx = -D; dx <= D; ++dx) {
                if (dy == 0 && dx == 0) continue;
                consider(dy, dx, Distance(patch, P, dy, dx, isSigned, kernels));
            }
        }
    }
    // Walk outward from the best border offset.
    if (haveBest) {
        int32_t y = bestY, x = bestX;
        for (int32_t k = 0; k < E; ++k) {
            // Each coordinate that is not zero moves one away from the centre, so the larger one
            // grows by one a step and E steps end at D + E = R, still inside the window.
            y += Sign(y);
            x += Sign(x);
            if (Abs(y) > R || Abs(x) > R) break;
            const int32_t d0 = Distance(patch, P, y, x, isSigned, kernels);
            Append(c, y, x, d0);
            int32_t s1y, s1x, s2y, s2x;
            // The side points lie across the direction of travel: from (0, 2) they are (-1, 2) and
            // (1, 2). On a diagonal each steps back along one axis, so (2, 2) gives (2, 1) and (1,
            // 2). Neither goes further out than the point itself.
            if (Abs(y) < Abs(x)) {
                s1y = y - 1, s1x = x, s2y = y + 1, s2x = x;
            } else if (Abs(x) < Abs(y)) {
                s1y = y, s1x = x - 1, s2y = y, s2x = x + 1;
            } else {
                s1y = y, s1x = x - Sign(x), s2y = y - Sign(y), s2x = x;
            }
            const int32_t d1 = Distance(patch, P, s1y, s1x, isSigned, kernels);
            const int32_t d2 = Distance(patch, P, s2y, s2x, isSigned, kernels);
            int32_t cur = d0;
            int32_t ny = y, nx = x;
            // The next step starts from the closest of the three points; a tie favours the
            // straight one.
            if (d1 < cur) {
                ny = s1y, nx = s1x, cur = d1;
            }
            if (d2 < cur) {
                ny = s2y, nx = s2x;
            }
            // Both side points become candidates, whichever way the walk turns.
            Append(c, s1y, s1x, d1);
            Append(c, s2y, s2x, d2);
            y = ny;
            x = nx;
        }
    }
    // Weights; the product is taken wide so that large distances fall beyond the table.
    const uint32_t r = (static_cast<uint32_t>(A) * 256u + static_cast<uint32_t>(m) / 2u) / static_cast<uint32_t>(m);
    int32_t n = 0, S = 0;
    for (int32_t k = 0; k < c.count; ++k) {
        const uint64_t j = (static_cast<uint64_t>(static_cast<uint32_t>(c.distance[k])) * r + 8192u) >> 14;
        const int32_t wt = j < 64 ? table->data[j] : 0;
        // Compacts the lists in place; n never passes k, so no unread entry is overwritten.
        if (k > 0 && wt <= 0) continue;
        // The block itself always keeps weight 16, so S cannot be zero.
        c.distance[n] = k == 0 ? 16 : wt;  // the weight from here on
        c.offset[2 * n] = c.offset[2 * k];
        c.offset[2 * n + 1] = c.offset[2 * k + 1];
        S += c.distance[n];
        ++n;
    }
    const int32_t* weight = c.distance;
    // Distances came from the 8 x 8 patch, but sums start at the block corner, which lies two
    // samples further in when step is 4.
    auto at = [&](int32_t k) { return block + c.offset[2 * k] * P + c.offset[2 * k + 1]; };
    memset(acc, 0, accBytes);
    const int32_t entries = step * step;
    if (!isSigned) {
        uint16_t* a16 = reinterpret_cast<uint16_t*>(acc);
        // Sixteen candidates are the limit for 16-bit sums: 16 * 16 * 255 = 65280 fits, while a
        // seventeenth of full weight could reach 69360.
        const int32_t paired = std::min(n, 16) & ~1;
        for (int32_t k = 0; k < paired; k += 2) {
            if (step == 8) {
                if (kernels == kQL31NLNeon) {
                    TwoWeightSum_B8_U8_NEON(a16, at(k), P, weight[k], at(k + 1), weight[k + 1]);
                } else {
                    QL31TwoWeightSum_B8_U8_Arm_16(a16, at(k), P, weight[k], at(k + 1), weight[k + 1]);
                }
            } else {
                QL31TwoWeightSum_B4_U8_Arm_16(a16, at(k), P, weight[k], at(k + 1), weight[k + 1]);
            }
        }
        for (int32_t k = paired; k < std::min(n, 16); ++k) QL31OneWeightSum_U8_U16(a16, at(k), P, weight[k], step);
        if (n <= 16) {
            QL31ImgFromSum_U8_U16(block, P, S, w, step, dst, dstPitch, a16);
            return;
        }
        // Widening must come between the sixteenth and seventeenth candidate, as the same memory
        // is read as 32-bit sums from here on.
        QL31WidenSum_U16(acc, entries);
        uint32_t* a32 = reinterpret_cast<uint32_t*>(acc);
        for (int32_t k = 16; k < n; ++k) QL31OneWeightSum_U8_U32(a32, at(k), P, weight[k], step);
        QL31ImgFromSum_U8_U32(block, P, S, w, step, dst, dstPitch, a32);
        return;
    }
    int16_t* a16 = reinterpret_cast<int16_t*>(acc);
    auto sat = [&](int32_t k) { return reinterpret_cast<const int8_t*>(at(k)); };
    // The same limit holds for signed samples: 256 * -128 = -32768 is just within 16 bits.
    for (int32_t k = 0; k < std::min(n, 16); ++k) QL31OneWeightSum_I8_I16(a16, sat(k), P, weight[k], step);
    const int8_t* own = reinterpret_cast<const int8_t*>(block);
    int8_t* out = reinterpret_cast<int8_t*>(dst);
    if (n <= 16) {
        QL31ImgFromSum_I8_I16(own, P, S, w, step, out, dstPitch, a16);
        return;
    }
    QL31WidenSum_I16(acc, entries);
    int32_t* a32 = reinterpret_cast<int32_t*>(acc);
    for (int32_t k = 16; k < n; ++k) QL31OneWeightSum_I8_I32(a32, sat(k), P, weight[k], step);
    QL31ImgFromSum_I8_I32(own, P, S, w, step, out, dstPitch, a32);
}

// Walks the plane in blocks, looks up the strength of each in the map, tries the prefilter when K
// is set and otherwise runs the block search. Unsupported formats and steps return VQL_OK with dst
// untouched.
int32_t QL31FLT_NL(MMemMgr mgr, const QL31_CHANNEL_BLOCK* src, const QL31_STRENGTH_MAP* map,
                   const QL31_NL_PARAM* param, QL31_CHANNEL_BLOCK* dst, int32_t kernels) {
    if (src == nullptr || map == nullptr || param == nullptr || dst == nullptr || src->data == nullptr) {
        return VQL_ERR_NULL;
    }
    const uint32_t format = src->format;
    if (format != static_cast<uint32_t>(kQL31SampleU8) && format != static_cast<uint32_t>(kQL31SampleI8)) return VQL_OK;
    const int32_t W = src->width - src->left - src->right, H = src->height - src->top - src->bottom;
    const int32_t step = param->step;
    if (W <= 0 || H <= 0 || (step != 8 && step != 4)) return VQL_OK;
    // Every block, its search window and its guide lie inside 8-sample borders.
    auto bordered = [](const QL31_CHANNEL_BLOCK& b) {
        return std::min(std::min(b.left, b.top), std::min(b.right, b.bottom)) >= 8;
    };
    // Borders that are too small and a search reach above 4 are reported with the same code as
    // null pointers.
    if (param->D + param->E > 4 || !bordered(*src) || !bordered(*dst) ||
        (param->guide != nullptr && !bordered(*param->guide))) {
        return VQL_ERR_NULL;
    }
    // Shifting the grid by half a block keeps windows inside the 8-sample borders. With W = 17 and
    // step 8 the blocks start at -4, 4 and 12, and the last window ends at 24; unshifted, a block
    // at 16 would need samples up to 28, beyond 25.
    const int32_t sx = W % step < step / 2 ? step / 2 : 0, sy = H % step < step / 2 ? step / 2 : 0;
    // Cell spacing becomes a shift, so one that is not a power of two acts as the next lower
    // power.
    const int32_t lx = FloorLog2(std::max(1, map->stepX)), ly = FloorLog2(std::max(1, map->stepY));
    QL31_NL_TABLE table = {};
    if (QL31CreateNLTable(mgr, &table) != VQL_OK) return VQL_ERR_NOMEM;
    // Blocks skipped later must still show the source, so everything, borders included, is copied
    // first. When both share their data, filtered blocks feed the windows of later ones.
    if (src != dst && src->data != dst->data) {
        for (int32_t y = -8; y < H + 8; ++y) memcpy(SampleAt(*dst, -8, y), SampleAt(*src, -8, y), W + 16);
    }
    uint8_t* scratch = static_cast<uint8_t*>(QL31JMemAlloc(mgr, kQL31NLScratchBytes));
    if (scratch == nullptr) {
        QL31ReleaseNLTable(mgr, &table);
        return VQL_ERR_NOMEM;
    }
    const QL31_CHANNEL_BLOCK* guide = param->guide;
    for (int32_t y = -sy; y < H; y += step) {
        // Picks the nearest map row, with row 4 standing for y = 0. At a spacing of 16, y = 24
        // gives 4 + (32 >> 4) = 6; at a spacing of 1, y = -4 gives row 0.
        const int32_t row = 4 + ((y + (1 << ly) / 2) >> ly);
        if (row < 0 || row >= map->height) continue;
        for (int32_t x = -sx; x < W; x += step) {
            const int32_t col = 4 + ((x + (1 << lx) / 2) >> lx);
            if (col < 0 || col >= map->width) continue;
            const int32_t m = map->data[static_cast<ptrdiff_t>(row) * map->pitch + col];
            // Strength 0 leaves the block as it is, and also keeps a zero divisor away from
            // QL31NL_OneBlock.
            if (m == 0) continue;
            uint8_t* out = SampleAt(*dst, x, y);
            const uint8_t* in = SampleAt(*src, x, y);
            if (param->K > 0) {
                // Block positions are even, negative ones included, so halving them for the guide
                // is exact.
                const uint8_t* g = guide != nullptr ? SampleAt(*guide, x / 2, y / 2) : nullptr;
                // The variance limit scales with the map, so stronger areas treat more blocks as
                // flat and skip the search.
                if (QL31PreFilter(out, dst->pitch, in, src->pitch, step, g, guide != nullptr ? guide->pitch : 0,
                                  param->w, format, param->K * m) == 1) {
                    continue;
                }
            }
            if (param->D + param->E > 0) {
                QL31NL_OneBlock(in, src->pitch, out, dst->pitch, format, step, param->E, param->D, param->w, m,
                                param->A, &table, scratch, kQL31NLScratchBytes, kernels);
            }
        }
    }
    QL31JMemFree(mgr, scratch);
    QL31ReleaseNLTable(mgr, &table);
    return VQL_OK;
}

int32_t QL31Flt_Block(MMemMgr mgr, QL31_CHANNEL_BLOCK* level, const QL31_STRENGTH_MAP* map,
                      const QL31_LEVEL_FILTER* filter, QL31_CHANNEL_BLOCK* output) {
    if (filter == nullptr) return VQL_ERR_NULL;
    // At w = 256 a sample would keep its full own value, so there is nothing to do. Output is not
    // written here, not even with a copy of level.
    if (filter->w == 256 || filter->flags == 0) return VQL_OK;
    if ((filter->flags & 0x10) == 0) return kQL31ErrFilterFlags;
    const QL31_NL_PARAM p = QL31NLParamOf(*filter);
    return QL31FLT_NL(mgr, level, map, &p, output);
}

}  // namespace pexlin_skin
