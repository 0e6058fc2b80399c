// Read-only maths tables shared by the components; each component reads them under its own names.
#ifndef PEXLIN_MATH_TABLES_H
#define PEXLIN_MATH_TABLES_H

#include <stdint.h>

namespace pexlin_tables {

// Entry i: floor(1024 x sin(i / 4 degrees)) and floor(1024 x cos(i / 4 degrees)), i = 0..360.
extern const uint16_t g_wSin1024[361];
extern const uint16_t g_wCOS1024[361];
// Entry i: ln(1 + i / 4096) to six decimals.
extern const double g_pLOG[4097];

}  // namespace pexlin_tables

#endif
