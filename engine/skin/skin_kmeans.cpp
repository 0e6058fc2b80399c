// Integer k-means with reproducible random initial labels. Sums and distances are carried in 64
// bits so that squared contrasts of up to 65,025 do not overflow.
#include "skin_kmeans.h"

#include <stdint.h>

#include "ql31_memory.h"
#include "vql.h"

namespace pexlin_skin {

namespace {

// Groups three-component samples by alternating two steps: centres are computed from the current
// labels, then each sample takes the label of its nearest centre by squared distance. Sums and
// counts persist between passes and are corrected only for samples that changed cluster. The loop
// ends when few labels change, when the centres barely move or at the iteration limit.
template <typename T>
int64_t Distance(const T* a, const int64_t* c) {
    int64_t d = 0;
    for (int32_t e = 0; e < 3; ++e) {
        const int64_t v = a[e] - c[e];
        d += v * v;
    }
    return d;
}

}  // namespace

// Computes 48271 * state mod 2147483647 without leaving 32 bits, using 2147483647 = 48271 * 44488
// + 3399. State 1 gives 48271, then 182605794. The state must be positive, as 0 only yields 0.
int32_t _Random(int32_t state) {
    const int32_t next = 48271 * (state % 44488) - 3399 * (state / 44488);
    return next < 0 ? next + 2147483647 : next;
}

int32_t _cvkmeans2_Opti(MMemMgr mgr, const int32_t* samples, int32_t n, int32_t, int32_t K, int8_t* labels,
                        int32_t maxIterations, int32_t epsilon, int32_t* counts) {
    if (n <= 0) return VQL_OK;
    if (samples == nullptr || labels == nullptr || counts == nullptr) return VQL_ERR_NULL;
    int8_t* previous = static_cast<int8_t*>(QL31JMemAlloc(mgr, n));
    if (previous == nullptr) return VQL_ERR_NOMEM;
    QL31JMemCpy(previous, labels, n);
    if (n <= 1 || K <= 1) {
        QL31JMemFree(mgr, previous);
        return VQL_OK;
    }
    if (K > kKMeansMaxClusters) K = kKMeansMaxClusters;
    // With fewer samples than clusters only n clusters are used; the counts of the others stay 0.
    const int32_t k = n < K ? n : K;
    int32_t state = 1;
    for (int32_t i = 0; i < n; ++i) {
        state = _Random(state);
        labels[i] = static_cast<int8_t>(state % k);
    }
    int64_t sums[kKMeansMaxClusters][3] = {};
    int64_t centres[kKMeansMaxClusters][3] = {};
    int64_t before[kKMeansMaxClusters][3] = {};
    for (int32_t j = 0; j < K; ++j) counts[j] = 0;
    // Starting at epsilon keeps the movement test from ending the first pass, which has no earlier
    // centres to compare with.
    int64_t shift = epsilon;
    for (int32_t t = 0; t < maxIterations; ++t) {
        if (t == 0) {
            for (int32_t i = 0; i < n; ++i) {
                const int32_t* p = samples + 3 * static_cast<ptrdiff_t>(i);
                for (int32_t e = 0; e < 3; ++e) sums[labels[i]][e] += p[e];
                ++counts[labels[i]];
            }
        } else {
            int32_t changes = 0;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t from = previous[i], to = labels[i];
                if (from == to) continue;
                const int32_t* p = samples + 3 * static_cast<ptrdiff_t>(i);
                for (int32_t e = 0; e < 3; ++e) {
                    sums[from][e] -= p[e];
                    sums[to][e] += p[e];
                }
                --counts[from];
                ++counts[to];
                ++changes;
            }
            // Stops when under 2% of the labels changed: of 1000 samples, 19 changes stop and 20
            // go on.
            if (static_cast<int64_t>(changes) * 100 < 2 * static_cast<int64_t>(n)) break;
            shift = 0;
        }
        // Records the labels the sums now stand for; it must precede the relabelling below.
        QL31JMemCpy(previous, labels, n);
        for (int32_t j = 0; j < k; ++j) {
            if (counts[j] != 0) {
                const int64_t reciprocal = 65536 / counts[j];
                // (sum * reciprocal + 32768) >> 16 with the sum split at bit 16, exact in 64 bits.
                for (int32_t e = 0; e < 3; ++e) {
                    // For a sum of 70000 over 7 samples the reciprocal is 9362, high 1 and low
                    // 4464, giving 9362 + 638 = 10000.
                    const int64_t high = sums[j][e] >> 16, low = sums[j][e] & 0xFFFF;
                    centres[j][e] = high * reciprocal + ((low * reciprocal + 32768) >> 16);
                }
            } else {
                // An empty cluster restarts at a pseudo-random sample, drawn from the same
                // sequence so that results stay repeatable.
                state = _Random(state);
                const int32_t* p = samples + 3 * static_cast<ptrdiff_t>(state % n);
                for (int32_t e = 0; e < 3; ++e) centres[j][e] = p[e];
            }
            if (t > 0) {
                const int64_t d = Distance(centres[j], before[j]);
                // Keeps the largest squared movement, so epsilon is a squared distance too.
                if (d > shift) shift = d;
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            const int32_t* p = samples + 3 * static_cast<ptrdiff_t>(i);
            int64_t best = INT64_MAX;
            int32_t label = 0;
            for (int32_t j = 0; j < k; ++j) {
                const int64_t d = Distance(p, centres[j]);
                // The strict comparison gives ties to the lower cluster number.
                if (d < best) {
                    best = d;
                    label = j;
                }
            }
            labels[i] = static_cast<int8_t>(label);
        }
        if (shift < epsilon) break;
        for (int32_t j = 0; j < k; ++j) {
            for (int32_t e = 0; e < 3; ++e) before[j][e] = centres[j][e];
        }
    }
    QL31JMemFree(mgr, previous);
    return VQL_OK;
}

}  // namespace pexlin_skin
