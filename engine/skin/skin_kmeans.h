// Integer k-means of three-dimensional samples into at most three clusters, started from
// pseudo-random labels with a fixed seed (the same input always gives the same clustering).
#ifndef PEXLIN_SKIN_SKIN_KMEANS_H
#define PEXLIN_SKIN_SKIN_KMEANS_H

#include <stdint.h>

#include "mmem.h"

namespace pexlin_skin {

constexpr int32_t kKMeansMaxClusters = 3;

// One step of the minimal standard generator (multiplier 48271, modulus 2^31 - 1).
int32_t _Random(int32_t state);

// samples: n triples (x, y, z); labels: n bytes out; counts: K values out. K above 3 acts as 3.
// 0, -2 (null arrays with n > 0), -201 (no scratch).
int32_t _cvkmeans2_Opti(MMemMgr mgr, const int32_t* samples, int32_t n, int32_t dimensions, int32_t K,
                        int8_t* labels, int32_t maxIterations, int32_t epsilon, int32_t* counts);

}  // namespace pexlin_skin

#endif
