// Fixed-point and table-driven maths of the makeup engine.
#ifndef PEXLIN_VTS_MATH_H
#define PEXLIN_VTS_MATH_H

#include <stdint.h>

#include "pexlin_math_tables.h"

namespace pexlin_makeup {

using pexlin_tables::g_pLOG;
using pexlin_tables::g_wCOS1024;
using pexlin_tables::g_wSin1024;
extern const uint32_t g_vtsReciprocal[256];  // floor(2^25 / i), entry 0 is 0

// Floor of the square root, exact for every value.
uint32_t vtsLSQRT(uint32_t x);
// Square root of x >= 0 to float precision (about 5e-21 for 0).
float vtsFSQRT(float x);
// Angles in radians.
float vtsFSIN(float angle);
float vtsFCOS(float angle);
float vtsFACOS(float x);
float vtsFATAN(float x);
// Natural logarithm of a; 0 for a < 2.
float vtsLLOG(int32_t a);
// 31-bit pseudo-random value; advances *state.
int32_t vtsRANDOM(uint32_t* state);

}  // namespace pexlin_makeup

#endif
