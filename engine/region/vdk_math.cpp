// Maths set over the quarter-degree tables; single precision with a few double-precision steps.
#include "vdk_math.h"

#include <cmath>
#include <cstring>

using vdk::g_pLOG;
using vdk::g_wCOS1024;
using vdk::g_wSin1024;

namespace {

constexpr float kPi = 3.1415927f;

// The bits are copied with memcpy because reading a float through an integer pointer is undefined
// behaviour in C++.
float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

int32_t ToBits(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Degrees of a radian value, reduced to 0..360 by whole turns.
float TurnDegrees(float radians) {
    float a = radians * 180.0f / kPi;
    if (std::fabs(a) > 1.0e7f) {
        a = std::fmod(a, 360.0f);  // repeated subtraction would make no progress
    }
    // Exactly 360 is left as it is, so the result range is closed at both ends. A NaN fails both
    // loop tests and is returned unchanged for the caller to catch.
    while (a > 360.0f) {
        a -= 360.0f;
    }
    while (a < 0.0f) {
        a += 360.0f;
    }
    return a;
}

}  // namespace

extern "C" {

// Finds the floor of the root one binary digit at a time, starting from the highest power of four
// that fits in 32 bits. For n = 10, bit 4 leaves rem 6 and root 4; bit 1 then tries 5, leaving rem
// 1 and root 3.
int32_t LSQRT(uint32_t n) {
    uint32_t root = 0;
    uint32_t rem = n;
    for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
        const uint32_t trial = root + bit;
        root >>= 1;
        if (rem >= trial) {
            rem -= trial;
            root += bit;
        }
    }
    return static_cast<int32_t>(root);
}

// Averages two bit-level estimates, x times an approximate reciprocal root and a root from the
// halved exponent, then refines with three Newton steps. For x = 0 the estimate is merely halved,
// so the division stays defined and the result is tiny but not zero.
float FSQRT(float x) {
    const int32_t i = ToBits(x) >> 1;
    const uint32_t ui = static_cast<uint32_t>(i);
    float b = (x * FromBits(0x5F3759DFu - ui) + FromBits(ui + 0x1FBCF800u)) * 0.5f;
    for (int k = 0; k < 3; ++k) {
        b = (x / b + b) * 0.5f;
    }
    return b;
}

// Folds the angle into the first quadrant, remembers the sign and reads the nearest quarter-degree
// entry. For 210 degrees t is 30, the index is 120 and the result is negated.
float FSIN(float radians) {
    const float a = TurnDegrees(radians);
    if (!(a >= 0.0f && a <= 360.0f)) {
        return 0.0f;  // not a number
    }
    if (a == 0.0f || a == 180.0f) {
        return 0.0f;
    }
    if (a == 90.0f) {
        return 1.0f;
    }
    if (a == 270.0f) {
        return -1.0f;
    }
    float t;
    bool negative = false;
    if (a <= 90.0f) {
        t = a;
    } else if (a <= 180.0f) {
        t = 180.0f - a;
    } else if (a <= 270.0f) {
        t = a - 180.0f;
        negative = true;
    } else {
        t = 360.0f - a;
        negative = true;
    }
    // The index runs from 0 to 360, so the table needs 361 entries.
    const int i = static_cast<int>(static_cast<double>(4.0f * t) + 0.5);
    const float v = static_cast<float>(g_wSin1024[i]) / 1024.0f;
    return negative ? -v : v;
}

// Takes the size from the sine through sqrt(1 - s*s) and the sign from the whole degrees. At 120
// degrees m is 120, so the root is negated.
float FCOS(float radians) {
    const float s = FSIN(radians);
    const float q = FSQRT(1.0f - s * s);
    float deg = radians * 180.0f / kPi;
    // Converting a float outside the int32 range is undefined, so large angles are reduced first
    // and a NaN counts as 0 degrees.
    if (!(std::fabs(deg) < 2.0e9f)) {
        deg = std::isnan(deg) ? 0.0f : std::fmod(deg, 360.0f);
    }
    const int32_t d = static_cast<int32_t>(deg);
    const int32_t m = (d < 0 ? -d : d) % 360;
    return (m >= 91 && m <= 269) ? -q : q;
}

// Searches a descending cosine table for |x| * 1024 and turns the index into quarter degrees.
// Negative input is mirrored: index 240 means 60 degrees, or 120 when x is below zero.
float FACOS(float x) {
    float ax = std::fabs(x);
    if (!(ax <= 2.0f)) {
        ax = 2.0f;  // beyond 1 every value gives angle 0; also catches a NaN
    }
    const int32_t v = static_cast<int32_t>(static_cast<double>(ax * 1024.0f) + 0.5);
    int32_t lo = 0;
    int32_t hi = 359;
    int32_t k = -1;
    int32_t a = -1;  // bracketing pair (a, a + 1)
    while (lo + 1 < hi) {
        // Since lo + 1 < hi, mid lies in 1..358 and both neighbour reads stay within 0..359.
        const int32_t mid = (lo + hi) / 2;
        const int32_t e = g_wCOS1024[mid];
        if (e == v) {
            k = mid;
            break;
        }
        if (e > v) {
            if (g_wCOS1024[mid + 1] < v) {
                a = mid;
                break;
            }
            lo = mid;
        } else {
            if (g_wCOS1024[mid - 1] > v) {
                a = mid - 1;
                break;
            }
            hi = mid;
        }
    }
    if (k < 0) {
        if (a < 0) {
            a = lo;
        }
        k = (g_wCOS1024[a] - v > v - g_wCOS1024[a + 1]) ? a + 1 : a;
    }
    float deg = static_cast<float>(k) * 0.25f;
    if (x < 0.0f) {
        deg = 180.0f - deg;
    }
    return deg * kPi / 180.0f;
}

// Uses atan(x) = acos(1 / sqrt(x*x + 1)), which loses the sign, so it is put back from x.
float FATAN(float x) {
    const float a = FACOS(1.0f / FSQRT(x * x + 1.0f));
    return x < 0.0f ? -a : a;
}

// Splits x into a whole part, handled by repeated multiplication by e or 1/e, and a rest handled
// by a power series up to x^8/8!. For 2.5 the factor is e*e and the series gets 0.5.
float FEXP(float x) {
    if (std::isnan(x)) {
        return 1.0f;
    }
    if (x >= 128.0f) {
        return HUGE_VALF;  // e^x beyond the float range
    }
    if (x <= -150.0f) {
        return 0.0f;
    }
    float a = 1.0f;
    if (x > 1.0f || x < -1.0f) {
        const int32_t n = static_cast<int32_t>(x);
        const double factor = n > 0 ? 2.718281828459 : 0.367879441171;
        for (int32_t i = 0; i < (n > 0 ? n : -n); ++i) {
            a = static_cast<float>(a * factor);
        }
        x -= static_cast<float>(n);
    }
    float sum = 1.0f;
    float term = x;
    for (int i = 2; i <= 9; ++i) {
        sum += term;
        term = term * (x / static_cast<float>(i));
    }
    return sum * a;
}

// Scales x into 1..2 while counting powers of two in k, then sums nine terms of ln(1 + t). For 20,
// k is 4 and t is 0.25, giving about 2.7726 + 0.2231. Zero, negative and NaN input give 0.
float FLOG(float x) {
    if (!(x > 0.0f)) {
        return 0.0f;
    }
    // Infinity must leave here, because scaling it down would never end the loop below.
    if (std::isinf(x)) {
        return HUGE_VALF;
    }
    int32_t k = 0;
    while (x >= 65536.0f) {
        x *= 1.0f / 65536.0f;
        k += 16;
    }
    if (x >= 256.0f) {
        x *= 1.0f / 256.0f;
        k += 8;
    }
    if (x >= 16.0f) {
        x *= 1.0f / 16.0f;
        k += 4;
    }
    if (x >= 4.0f) {
        x *= 0.25f;
        k += 2;
    }
    if (x >= 2.0f) {
        x *= 0.5f;
        k += 1;
    }
    while (x < 1.0f) {
        x = x + x;
        k -= 1;
    }
    const float t = x - 1.0f;
    float sum = 0.0f;
    float p = t;
    for (int i = 1; i <= 9; ++i) {
        const float term = p / static_cast<float>(i);
        sum = (i & 1) ? sum + term : sum - term;
        p *= t;
    }
    return static_cast<float>(static_cast<double>(k) * 0.69314718056 + sum);
}

// Finds the smallest j with 2^j >= n and scales n to 4096..8192 for the table. For n = 5, j is 3
// and the index is 5120 - 4096 = 1024. A power of two lands on index 4096, the last one needed.
float LLOG(int32_t n) {
    if (n <= 1) {
        return 0.0f;
    }
    int32_t j = 1;
    while (j < 31 && static_cast<uint32_t>(n) > (1u << j)) {
        ++j;
    }
    const int32_t i = j <= 13 ? (n << (13 - j)) - 4096 : (n >> (j - 13)) - 4096;
    return static_cast<float>(static_cast<double>(j - 1) * 0.693147 + g_pLOG[i]);
}

// Runs three steps of a linear congruential generator and joins 11, 10 and 10 bits into a
// non-negative 31-bit number. Bits from 16 upwards are used because the low bits of such a
// generator repeat quickly. The caller owns the state, which must not be null.
int32_t RANDOM(uint32_t* state) {
    const uint32_t s1 = 1103515245u * *state + 12345u;
    const uint32_t s2 = 1103515245u * s1 + 12345u;
    const uint32_t s3 = 1103515245u * s2 + 12345u;
    *state = s3;
    return static_cast<int32_t>((((s1 >> 16) & 0x7FFu) << 20) | (((s2 >> 16) & 0x3FFu) << 10) |
                                ((s3 >> 16) & 0x3FFu));
}

}  // extern "C"
