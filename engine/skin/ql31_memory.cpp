// Memory layer, two-word 64-bit values and the fixed-table maths copies.
#include "ql31_memory.h"

#include <string.h>

namespace pexlin_skin {

// The sign test must precede the cast: a negative size turned unsigned would become a request of
// up to 4 GB.
void* QL31JMemAlloc(MMemMgr mgr, int32_t size) {
    if (size <= 0) return nullptr;
    return MMemAlloc(mgr, static_cast<uint32_t>(size));
}

void QL31JMemFree(MMemMgr mgr, void* block) { MMemFree(mgr, block); }

void QL31JMemSet(void* block, int32_t value, int32_t count) {
    if (block == nullptr || count <= 0) return;
    MMemSet(block, value & 0xFF, static_cast<uint32_t>(count));
}

void QL31JMemCpy(void* dst, const void* src, int32_t count) {
    if (dst == nullptr || src == nullptr || count <= 0) return;
    MMemCpy(dst, src, static_cast<uint32_t>(count));
}

// Offsets are widened before the multiplication, so large planes do not overflow 32 bits. The
// pointer test ignores the pitches, so a plane cannot be repacked in place to another pitch.
void QL31JImgMemCpy(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t rowBytes,
                    int32_t rows) {
    if (dst == src) return;
    for (int32_t y = 0; y < rows; ++y) {
        QL31JMemCpy(dst + static_cast<intptr_t>(y) * dstPitch, src + static_cast<intptr_t>(y) * srcPitch, rowBytes);
    }
}

MMemMgr QL31JMemMgrCreate(void* buffer, int32_t size) {
    if (size <= 0) return nullptr;
    return MMemMgrCreate(buffer, static_cast<uint32_t>(size));
}

void QL31JMemMgrDestroy(MMemMgr mgr) { MMemMgrDestroy(mgr); }

// Probes by really allocating, largest size first, and frees the block at once. The answer holds
// only until the next allocation, as nothing stays reserved.
int32_t QL31JGetMaxAllocMemSize(MMemMgr mgr) {
    for (int32_t size = 0x500000; size >= 0x40000; size -= 0x40000) {
        void* block = QL31JMemAlloc(mgr, size);
        if (block != nullptr) {
            QL31JMemFree(mgr, block);
            return size;
        }
    }
    return 0;
}

namespace {

uint64_t ToWide(uint32_t low, int32_t high) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
}

void FromWide(uint64_t v, QL31_BIGNUM* out) {
    out->low = static_cast<uint32_t>(v);
    const uint32_t hi = static_cast<uint32_t>(v >> 32);
    memcpy(&out->high, &hi, sizeof(hi));
}

// Takes bit 63 as the sign, so after a sum that wraps past 64 bits the sign is that of the wrapped
// value.
int32_t SignOf(uint64_t v) {
    if (v == 0) return 0;
    return (v >> 63) != 0 ? -1 : 1;
}

}  // namespace

void QL31BigNum_InitFrom32(int32_t a, QL31_BIGNUM* out) {
    if (out == nullptr) return;
    out->low = static_cast<uint32_t>(a);
    out->high = a < 0 ? -1 : 0;
}

void QL31BigNum_Shr(const QL31_BIGNUM* in, int32_t count, QL31_BIGNUM* out) {
    if (in == nullptr || out == nullptr) return;
    if (count < 0) count = 0;
    if (count > 63) count = 63;
    const uint64_t v = ToWide(in->low, in->high);
    uint64_t r = v >> count;
    // For -5 shifted by 1 the plain shift gives 0x7FFFFFFFFFFFFFFD; setting the top bit makes it
    // -3, so negative values round down, not towards zero.
    if ((v >> 63) != 0 && count > 0) r |= ~(~0ull >> count);  // arithmetic: fill with the sign
    FromWide(r, out);
}

int32_t QL31BigNumAdd(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh, QL31_BIGNUM* out) {
    const uint64_t r = ToWide(aLow, aHigh) + ToWide(bLow, bHigh);
    if (out != nullptr) FromWide(r, out);
    return SignOf(r);
}

int32_t QL31BigNumSub(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh, QL31_BIGNUM* out) {
    const uint64_t r = ToWide(aLow, aHigh) - ToWide(bLow, bHigh);
    if (out != nullptr) FromWide(r, out);
    return SignOf(r);
}

// Negates modulo 2^64, so the most negative value comes back unchanged and still negative.
int32_t QL31BigNumAbs(uint32_t aLow, int32_t aHigh, QL31_BIGNUM* out) {
    uint64_t v = ToWide(aLow, aHigh);
    if (aHigh < 0) v = 0 - v;
    if (out != nullptr) FromWide(v, out);
    return 10;
}

// Multiplies magnitudes as 32-bit halves and puts the sign back at the end: -3 times 5 becomes 3 *
// 5 = 15, then -15.
int32_t QL31BigNumsignedMul(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh, QL31_BIGNUM* out) {
    uint64_t a = ToWide(aLow, aHigh);
    uint64_t b = ToWide(bLow, bHigh);
    const bool negative = (aHigh < 0) != (bHigh < 0);
    if (aHigh < 0) a = 0 - a;
    if (bHigh < 0) b = 0 - b;
    const uint64_t ah = a >> 32, al = a & 0xFFFFFFFFu, bh = b >> 32, bl = b & 0xFFFFFFFFu;
    // The product of two high halves has weight 2^64 and cannot be held.
    if (ah != 0 && bh != 0) return -10;
    const uint64_t cross = ah * bl + al * bh;  // one of the two terms is zero
    // The cross term has weight 2^32, so anything above 32 bits would be lost by the shift below.
    if (cross > 0xFFFFFFFFu) return -10;
    uint64_t r = al * bl + (cross << 32);
    if (negative) r = 0 - r;
    if (out != nullptr) FromWide(r, out);
    return 10;
}

namespace {

float FloatOfBits(int32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

constexpr float kPi = 3.1415927f;

}  // namespace

// Averages two bit-level estimates, x times an inverse square root and a direct root, then
// refines. For 4 they are about 1.932 and 1.976, mean 1.954, and one step already gives about
// 2.0005. For 0 the second estimate keeps b above zero, so the division is defined and the result
// is a tiny positive number.
float QL31FSQRT(float x) {
    int32_t bits;
    memcpy(&bits, &x, sizeof(bits));
    const int32_t i = bits >> 1;
    float b = (x * FloatOfBits(0x5F3759DF - i) + FloatOfBits(static_cast<int32_t>(static_cast<uint32_t>(i) + 0x1FBCF800u))) *
              0.5f;
    for (int n = 0; n < 3; ++n) b = (x / b + b) * 0.5f;
    return b;
}

// Looks up the cosine of |x| in quarter degrees and mirrors negative input through 180 degrees
// minus the angle.
float QL31FACOS(float x) {
    float ax = x < 0 ? -x : x;
    if (!(ax <= 2.0f)) ax = 2.0f;  // beyond 1 every value gives the same index; also catches NaN
    const int32_t v = static_cast<int32_t>(static_cast<double>(ax * 1024.0f) + 0.5);
    const uint16_t* t = g_QL_wCOS1024;
    int32_t lo = 0, hi = 359, k = -1, a = -1;
    // The table falls as the index grows, so a larger entry moves lo up. The search stops on an
    // exact hit or when v lies strictly between two neighbours; mid stays between lo and hi, which
    // keeps mid - 1 and mid + 1 inside the table.
    while (lo + 1 < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (t[mid] == v) {
            k = mid;
            break;
        }
        if (t[mid] > v) {
            if (t[mid + 1] < v) {
                a = mid;
                break;
            }
            lo = mid;
        } else {
            if (t[mid - 1] > v) {
                a = mid - 1;
                break;
            }
            hi = mid;
        }
    }
    if (k < 0) {
        if (a < 0) a = lo;
        // Takes the nearer neighbour; a tie goes to the smaller angle.
        k = (t[a] - v > v - t[a + 1]) ? a + 1 : a;
    }
    float degrees = static_cast<float>(k) * 0.25f;
    if (x < 0) degrees = 180.0f - static_cast<float>(k) * 0.25f;
    return degrees * kPi / 180.0f;
}

// Uses cos(atan x) = 1 / sqrt(x * x + 1), which loses the sign, so it is restored afterwards. The
// result inherits the quarter-degree steps of QL31FACOS.
float QL31FATAN(float x) {
    const float a = QL31FACOS(1.0f / QL31FSQRT(x * x + 1.0f));
    return x < 0 ? -a : a;
}

}  // namespace pexlin_skin
