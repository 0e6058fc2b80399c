// Integer square roots: a table root for 32-bit values and a bitwise root for 64-bit values.
#include "fpvf_sparse_cascade.h"

namespace pexlin_detect {

namespace {

constexpr int32_t FloorSqrt(int32_t v) {
    int32_t r = 0;
    while ((r + 1) * (r + 1) <= v) {
        ++r;
    }
    return r;
}

struct RootTab {
    int32_t v[292];
    constexpr RootTab() : v() {
        for (int32_t i = 0; i < 256; ++i) {
            v[i] = FloorSqrt(256 * i); // floor(16 * sqrt(i))
        }
    }
};
constexpr RootTab kRoots;

} // namespace

const int32_t vfSquareRootTable[292] = {
#define PX_R4(i) kRoots.v[i], kRoots.v[(i) + 1], kRoots.v[(i) + 2], kRoots.v[(i) + 3]
#define PX_R16(i) PX_R4(i), PX_R4((i) + 4), PX_R4((i) + 8), PX_R4((i) + 12)
    PX_R16(0),   PX_R16(16),  PX_R16(32),  PX_R16(48),  PX_R16(64),  PX_R16(80),  PX_R16(96),  PX_R16(112),
    PX_R16(128), PX_R16(144), PX_R16(160), PX_R16(176), PX_R16(192), PX_R16(208), PX_R16(224), PX_R16(240),
#undef PX_R16
#undef PX_R4
};

int32_t IntSqrtTable(int32_t v) {
    if (v < 0) {
        return -1;
    }
    // i is the smallest with v < 2^(2i + 8): from the bit length of v, without a loop.
    const int32_t bits = v == 0 ? 0 : 32 - __builtin_clz(static_cast<uint32_t>(v));
    const int32_t i = bits <= 8 ? 0 : (bits - 7) >> 1;
    const int32_t t = vfSquareRootTable[v >> (2 * i)];
    return i < 4 ? t >> (4 - i) : t << (i - 4);
}

uint32_t IntSqrt64(uint32_t low, uint32_t high) {
    // A 64-bit remainder keeps every step exact (the callers stay far below 2^62).
    uint64_t rem = 0;
    uint32_t root = 0;
    for (int32_t i = 0; i < 32; ++i) {
        rem = (rem << 2) | (high >> 30);
        high = (high << 2) | (low >> 30);
        low <<= 2;
        root <<= 1;
        const uint64_t trial = (static_cast<uint64_t>(root) << 1) | 1u;
        if (rem >= trial) {
            rem -= trial;
            root |= 1u;
        }
    }
    return root;
}

} // namespace pexlin_detect
