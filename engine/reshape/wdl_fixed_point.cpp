// Reciprocal, quotient, square root and length in the reshaping's fixed point.
#include "wdl_internal.h"

namespace {

// Starts at floor(2^17 / (8 + i)).
const int32_t __wdl_rcp_tab[8] = {16384, 14563, 13107, 11915, 10922, 10082, 9362, 8738};

// The builtin is undefined for 0, so that input is answered here.
int32_t LeadingZeros(uint32_t a) { return a == 0 ? 32 : __builtin_clz(a); }

}  // namespace

extern "C" {

// Takes a first guess from the three bits below the leading one, then refines it twice by Newton's
// method towards 2^30 / x; for 0x10000 the guess is already 0x4000. Zero saturates.
int32_t WDL_Inverse(int32_t x) {
    if (x == 0) return 0x7fffffff;
    const bool negative = x < 0;
    const uint32_t a = negative ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    const int32_t L = LeadingZeros(a);
    const int32_t p = 31 - L;
    const int32_t i = p >= 3 ? static_cast<int32_t>((a >> (p - 3)) & 7u) : 0;
    int32_t y = 2 * __wdl_rcp_tab[i];
    y = L > 16 ? static_cast<int32_t>(static_cast<uint32_t>(y) << (L - 16)) : (y >> (16 - L));
    const int64_t a64 = static_cast<int64_t>(a);
    for (int step = 0; step < 2; ++step) {
        // t is 0x8000 when a * y is 2^30, and larger while y is too small, which pushes y up.
        const int32_t t = static_cast<int32_t>(0x10000u - static_cast<uint32_t>(static_cast<uint64_t>((a64 * y) >> 15)));
        y = wdl::Mul15(y, t);
    }
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(y)) : y;
}

int32_t WDL_Divide(int32_t a, int32_t b) {
    // A divisor outside [-2^24, 2^24) loses its low 8 bits together with a, which keeps their
    // ratio: 0x2000000 enters WDL_Inverse as 0x20000.
    const int32_t top = b >> 24;
    if (top != 0 && top != -1) return wdl::Mul15(WDL_Inverse(b >> 8), a >> 8);
    return wdl::Mul15(WDL_Inverse(b), a);
}

// Settles one root bit per pass over the 64-bit hi:lo and stops one pair short, so the result is
// half the root: 100 gives 5. A negative hi reads as a large unsigned value and saturates too.
int32_t WDL_SQRT(int32_t hi, uint32_t lo) {
    const uint32_t h = static_cast<uint32_t>(hi);
    if (h >= 0x40000000u) return 0x7fffffff;
    uint32_t root = 0;
    uint32_t rem = h >> 28;
    // 30 further bit pairs: hi's bits 27..0, then lo's 31..0; the last pair is brought in undecided.
    for (int k = 0; k < 30; ++k) {
        const int shift = 26 - 2 * k;
        uint32_t pair;
        if (k < 14) {
            pair = (h >> shift) & 3u;
        } else {
            pair = (lo >> (30 - 2 * (k - 14))) & 3u;
        }
        if (static_cast<int32_t>(4u * root) >= static_cast<int32_t>(rem)) {
            rem = (rem << 2) | pair;
            root = 2u * root;
        } else {
            // Turning 2r into 2r + 1 adds 4r + 1 to the square, so that much leaves the remainder.
            rem = ((rem - 4u * root - 1u) << 2) | pair;
            root = 2u * root + 1u;
        }
    }
    return static_cast<int32_t>(root);
}

int32_t WDL_LENTH(int32_t dx, int32_t dy) {
    // Widening before negating gives the most negative dx the magnitude 2^31; the squares then sum
    // to at most 2^63, which fits.
    const uint64_t ax = dx < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(dx)) : static_cast<uint64_t>(dx);
    const uint64_t ay = dy < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(dy)) : static_cast<uint64_t>(dy);
    const uint64_t sum = ax * ax + ay * ay;
    const int32_t root = WDL_SQRT(static_cast<int32_t>(static_cast<uint32_t>(sum >> 32)), static_cast<uint32_t>(sum));
    // From 2^31 on the length saturates (the root of 2^62 and more is 0x7fffffff).
    return root >= 0x40000000 ? 0x7fffffff : 2 * root;
}

}  // extern "C"
