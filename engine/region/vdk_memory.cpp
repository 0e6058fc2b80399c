// Allocation and small numeric helpers shared by the component.
#include <cmath>
#include <cstring>

#include "vdk_internal.h"

namespace vdk {

// The upper limit is checked before the size is narrowed to 32 bits. Callers see null for a zero
// or oversized request as well as for a failed one.
void* Alloc(MMemMgr memory, size_t bytes) {
    if (bytes == 0 || bytes > 0x7FFFFFF0u) {
        return nullptr;
    }
    return MMemAlloc(memory, static_cast<uint32_t>(bytes));
}

void* AllocZero(MMemMgr memory, size_t bytes) {
    void* p = Alloc(memory, bytes);
    if (p != nullptr) {
        std::memset(p, 0, bytes);
    }
    return p;
}

void Free(MMemMgr memory, void* block) {
    if (block != nullptr) {
        MMemFree(memory, block);
    }
}

// The negated test sends a NaN to lo. Limiting before the cast avoids an undefined conversion.
int32_t TruncClamp(double v, int32_t lo, int32_t hi) {
    if (!(v >= static_cast<double>(lo))) {
        return lo;
    }
    if (v >= static_cast<double>(hi)) {
        return hi;
    }
    return static_cast<int32_t>(v);
}

// Trailing (0,0) points count as padding, for arrays of 16 or 95 points only. Of 95 points, 12
// real ones give 16, 20 give 95 and 3 give 3.
int32_t RealPointCount(const PexPoint* points, int32_t count) {
    if (points == nullptr || (count != 16 && count != 95)) {
        return count;
    }
    int32_t real = count;
    while (real > 0 && points[real - 1].x == 0 && points[real - 1].y == 0) {
        --real;
    }
    if (real <= 4) {
        return real;  // at most the four-point layout: no understood points
    }
    return real <= 16 ? 16 : count;
}

}  // namespace vdk
