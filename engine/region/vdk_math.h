// Table-driven maths set: integer and float square roots, quarter-degree sine, cosine, arc cosine
// and arc tangent, exponential and logarithms, and a pseudo-random generator.
#ifndef PEXLIN_VDK_MATH_H
#define PEXLIN_VDK_MATH_H

#include <stdint.h>

#ifdef __cplusplus
// The tables live in the component's namespace: other components keep tables of the same names.
namespace vdk {
// Entry i: floor(1024 x sin(i / 4 degrees)) and floor(1024 x cos(i / 4 degrees)), i = 0..360.
extern const uint16_t g_wSin1024[361];
extern const uint16_t g_wCOS1024[361];
// Entry i: ln(1 + i / 4096) to six decimals.
extern const double g_pLOG[4097];
}  // namespace vdk

extern "C" {
#endif

int32_t LSQRT(uint32_t n);
float FSQRT(float x);
float FSIN(float radians);
float FCOS(float radians);
float FACOS(float x);
float FATAN(float x);
float FEXP(float x);
float FLOG(float x);
float LLOG(int32_t n);
int32_t RANDOM(uint32_t* state);

#ifdef __cplusplus
}
#endif

#endif
