// Interpolating splines through key points and the closed eye and lip outlines built from them.
#ifndef PEXLIN_VTS_CURVE_H
#define PEXLIN_VTS_CURVE_H

#include "vts_engine.h"

namespace pexlin_makeup {

// Coordinates are multiplied by scale before rounding (1: pixels; 0x8000: 15 fraction bits).
int32_t CreateBSpline(MMemMgr mem, const VTS_POINT* points, int32_t n, VTS_CURVE* out, int32_t scale);
void vtsReleaseCurve(MMemMgr mem, VTS_CURVE* curve);
int32_t vtsCreateEyebrowCurve(MMemMgr mem, const VTS_POINT* points, int32_t n, VTS_CURVE* out);
int32_t vtsCreateEyeCurve(MMemMgr mem, const VTS_POINT* points, int32_t n, VTS_CURVE* out, int32_t* upperCount);
int32_t vtsCreateOuterLipCurve(MMemMgr mem, const VTS_POINT* points, int32_t n, VTS_CURVE* out, int32_t scale);
int32_t vtsCreateInnerLipCurve(MMemMgr mem, const VTS_POINT* points, int32_t n, VTS_CURVE* out, int32_t scale);
int32_t vtsGetStandEye4Pts(VTS_POINT out[4], const VTS_TEMPLATE* tmpl);
// Jacobi sweeps over a tridiagonal system; rhs becomes the solution.
int32_t vtsSolveSplineJacobi(MMemMgr mem, float* rhs, int32_t n, const float* lower, const float* diag,
                             const float* upper);

}  // namespace pexlin_makeup

#endif
