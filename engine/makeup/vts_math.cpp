/*
 * Computes square roots, trigonometry, logarithms and pseudo-random numbers from bit patterns,
 * integer steps and lookup tables. Cosine is built from sine and the square root, and arctangent
 * from arccosine and the square root, so a change to one of these shifts the functions that rest
 * on it. No state is kept here; the random generator's state belongs to the caller.
 */
#include "vts_math.h"

#include <math.h>
#include <string.h>

namespace pexlin_makeup {

namespace {

const float kPi = 3.14159274f;  // 0x40490FDB

uint32_t FloatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}

float BitsFloat(uint32_t u) {
    float f;
    memcpy(&f, &u, sizeof(f));
    return f;
}

float Degrees(float radians) { return radians * 180.0f / kPi; }

// The angle in degrees brought into [0, 360]; a value above 360 keeps its remainder (360 for an
// exact multiple), a negative one the remainder plus 360.
float ReduceDegrees(float a) {
    if (a > 360.0f) {
        a = fmodf(a, 360.0f);
        if (a == 0.0f) {
            a = 360.0f;
        }
    } else if (a < 0.0f) {
        a = fmodf(a, 360.0f);
        if (a < 0.0f) {
            a += 360.0f;
        }
    }
    return a;
}

int32_t QuarterIndex(float a) { return static_cast<int32_t>(floor(static_cast<double>(a) * 4.0 + 0.5)); }

}  // namespace

// Settles one result bit per pass from the highest down, taking from x what each accepted bit
// accounts for. For x = 10 the passes at 4 and 1 succeed and leave root 3 with remainder 1.
uint32_t vtsLSQRT(uint32_t x) {
    uint32_t root = 0;
    for (uint32_t bit = 0x40000000u; bit != 0; bit >>= 2) {
        const uint32_t trial = root + bit;
        if (x >= trial) {
            x -= trial;
            root = (root >> 1) | bit;
        } else {
            root >>= 1;
        }
    }
    return root;
}

// Averages two bit-pattern estimates of the root and refines them by three Newton steps. For x = 0
// the estimate g is still above zero, so x / s stays defined.
float vtsFSQRT(float x) {
    const uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(FloatBits(x)) >> 1);
    const float y = BitsFloat(0x5F3759DFu - h);
    const float g = BitsFloat(h + 0x1FBCF800u);
    float s = (x * y + g) * 0.5f;
    for (int i = 0; i < 3; ++i) {
        s = (x / s + s) * 0.5f;
    }
    return s;
}

float vtsFSIN(float angle) {
    if (isnan(angle)) {
        return 0.0f;
    }
    float a = Degrees(angle);
    if (!isfinite(a)) {
        return 0.0f;
    }
    a = ReduceDegrees(a);
    if (a == 0.0f || a == 180.0f) {
        return 0.0f;
    }
    if (a == 90.0f) {
        return 1.0f;
    }
    if (a == 270.0f) {
        return -1.0f;
    }
    if (a <= 90.0f) {
        // Index 120 stands for 30 degrees. The branches below fold the other quadrants onto 0..90,
        // so 210 degrees also reads index 120 and is negated.
        return g_wSin1024[QuarterIndex(a)] / 1024.0f;
    }
    if (a <= 180.0f) {
        return g_wSin1024[QuarterIndex(180.0f - a)] / 1024.0f;
    }
    if (a <= 270.0f) {
        return -(g_wSin1024[QuarterIndex(a - 180.0f)] / 1024.0f);
    }
    return -(g_wSin1024[QuarterIndex(360.0f - a)] / 1024.0f);
}

// The square root loses the sign of the cosine, so the whole degree restores it: 91 to 269 is
// negative.
float vtsFCOS(float angle) {
    const float s = vtsFSIN(angle);
    const float k = vtsFSQRT(1.0f - s * s);
    float deg = fabsf(Degrees(angle));
    if (!(deg < 2147483520.0f)) {  // NaN, infinite or beyond int32: the remainder alone counts
        deg = isfinite(deg) ? fmodf(deg, 360.0f) : 0.0f;
    }
    const int32_t d = static_cast<int32_t>(deg) % 360;
    return (d >= 91 && d <= 269) ? -k : k;
}

float vtsFACOS(float x) {
    if (isnan(x)) {
        return 0.0f;
    }
    const uint16_t* q = g_wCOS1024;
    double scaled = floor(static_cast<double>(fabsf(x) * 1024.0f) + 0.5);
    if (scaled > 1024.0) {
        scaled = 1024.0;
    }
    const int32_t v = static_cast<int32_t>(scaled);
    int32_t lo = 0, hi = 359, index = -1;
    for (;;) {
        const int32_t mid = (lo + hi) >> 1;
        if (v == q[mid]) {
            index = mid;
            break;
        }
        if (v > q[mid]) {
            if (v < q[mid - 1]) {
                break;
            }
            hi = mid;
            // Stopping once the bounds are adjacent keeps mid strictly between them, so mid - 1
            // and mid + 1 stay within 0..359.
            if (hi <= lo + 1) {
                break;
            }
        } else {
            if (v > q[mid + 1]) {
                break;
            }
            lo = mid;
            if (hi <= mid + 1) {
                break;
            }
        }
    }
    if (index < 0) {
        index = (q[lo] - v > v - q[hi]) ? hi : lo;
    }
    float deg = static_cast<float>(index) / 4.0f;
    if (x < 0.0f) {
        deg = 180.0f - deg;
    }
    return deg * kPi / 180.0f;
}

float vtsFATAN(float x) {
    const float r = vtsFACOS(1.0f / vtsFSQRT(x * x + 1.0f));
    return x < 0.0f ? -r : r;
}

float vtsLLOG(int32_t a) {
    if (a < 2) {
        return 0.0f;
    }
    int32_t n = 0;
    while ((static_cast<int64_t>(1) << n) < a) {
        ++n;
    }
    // Scales a by a power of two into 4096..8192: a = 3 gives n = 2, m = 6144 and entry 2048,
    // while a = 2 reaches entry 4096.
    const int32_t m = n <= 12 ? (a << (13 - n)) : (a >> (n - 13));
    return static_cast<float>((n - 1) * 0.693147 + g_pLOG[m - 4096]);
}

int32_t vtsRANDOM(uint32_t* state) {
    const uint32_t s1 = *state * 1103515245u + 12345u;
    const uint32_t s2 = s1 * 1103515245u + 12345u;
    const uint32_t s3 = s2 * 1103515245u + 12345u;
    *state = s3;
    // Joins 11, 10 and 10 bits of the three steps; bit 31 stays clear, so the result is never
    // negative.
    const uint32_t r = (((s1 >> 16) & 0x7FFu) << 20) | (((s2 >> 16) & 0x3FFu) << 10) | ((s3 >> 16) & 0x3FFu);
    return static_cast<int32_t>(r);
}

}  // namespace pexlin_makeup
