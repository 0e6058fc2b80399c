// Memory layer of the skin-retouch component, 64-bit values held as two words, and the
// component's own square root, arc cosine and arc tangent.
#ifndef PEXLIN_SKIN_QL31_MEMORY_H
#define PEXLIN_SKIN_QL31_MEMORY_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_math_tables.h"

namespace pexlin_skin {

void* QL31JMemAlloc(MMemMgr mgr, int32_t size);  // null for size <= 0
void QL31JMemFree(MMemMgr mgr, void* block);
void QL31JMemSet(void* block, int32_t value, int32_t count);
void QL31JMemCpy(void* dst, const void* src, int32_t count);
// Row by row; nothing when dst and src are the same pointer.
void QL31JImgMemCpy(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t rowBytes,
                    int32_t rows);
inline int32_t QL31JMemLength(int32_t n) { return static_cast<int32_t>((static_cast<uint32_t>(n) + 3u) & ~3u); }
MMemMgr QL31JMemMgrCreate(void* buffer, int32_t size);
void QL31JMemMgrDestroy(MMemMgr mgr);
// Largest of 5 MB, 5 MB - 256 KB, ... 256 KB that can be allocated now; 0 when none.
int32_t QL31JGetMaxAllocMemSize(MMemMgr mgr);

// Signed 64-bit value: low word first.
struct QL31_BIGNUM {
    uint32_t low;
    int32_t high;
};

void QL31BigNum_InitFrom32(int32_t a, QL31_BIGNUM* out);
// Arithmetic shift; counts beyond 63 act as 63, negative counts as 0.
void QL31BigNum_Shr(const QL31_BIGNUM* in, int32_t count, QL31_BIGNUM* out);
// Both return the sign of the result: -1, 0 or 1.
int32_t QL31BigNumAdd(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh, QL31_BIGNUM* out);
int32_t QL31BigNumSub(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh, QL31_BIGNUM* out);
int32_t QL31BigNumAbs(uint32_t aLow, int32_t aHigh, QL31_BIGNUM* out);  // 10
// 10, or -10 (out unchanged) when the product does not fit the partial-product scheme.
int32_t QL31BigNumsignedMul(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh, QL31_BIGNUM* out);

// floor(1024 cos(i / 4 degrees)), i = 0..360.
inline constexpr const uint16_t (&g_QL_wCOS1024)[361] = pexlin_tables::g_wCOS1024;

float QL31FSQRT(float x);
float QL31FACOS(float x);  // radians, 0..pi
float QL31FATAN(float x);

}  // namespace pexlin_skin

#endif
