// NEON intrinsics: the compiler's own on ARM, SIMDe's portable translation elsewhere.
#ifndef PEXLIN_NEON_H
#define PEXLIN_NEON_H

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define PEXLIN_HAVE_NATIVE_NEON 1
#else
#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/arm/neon.h>
#define PEXLIN_HAVE_NATIVE_NEON 0
#endif

#endif
