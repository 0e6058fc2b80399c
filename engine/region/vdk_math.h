// Table-driven maths set: integer and float square roots, quarter-degree sine, cosine, arc cosine
// and arc tangent, exponential and logarithms, and a pseudo-random generator.
#ifndef PEXLIN_VDK_MATH_H
#define PEXLIN_VDK_MATH_H

#include <stdint.h>

#ifdef __cplusplus
#include "pexlin_math_tables.h"

namespace vdk {
using pexlin_tables::g_pLOG;
using pexlin_tables::g_wCOS1024;
using pexlin_tables::g_wSin1024;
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
