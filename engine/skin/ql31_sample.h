// Small helpers of the sample kernels: rows by byte pitch, clamping to the 8-bit ranges and
// flooring division.
#ifndef PEXLIN_SKIN_QL31_SAMPLE_H
#define PEXLIN_SKIN_QL31_SAMPLE_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <type_traits>

namespace pexlin_skin {

// Row y of a plane whose rows lie pitch bytes apart.
template <typename T>
inline T* RowAt(T* p, int32_t pitch, int32_t y) {
    using Byte = typename std::conditional<std::is_const<T>::value, const uint8_t, uint8_t>::type;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(p) + static_cast<ptrdiff_t>(y) * pitch);
}

inline int32_t ClampU8(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(255, std::max<int64_t>(0, v))); }
inline int32_t ClampI8(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(127, std::max<int64_t>(-128, v))); }
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace pexlin_skin

#endif
