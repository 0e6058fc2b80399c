// Memory layer, two-word 64-bit values and the fixed-table maths copies.
#include "ql31_memory.h"

#include <string.h>

namespace pexlin_skin {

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

int32_t QL31BigNumAbs(uint32_t aLow, int32_t aHigh, QL31_BIGNUM* out) {
    uint64_t v = ToWide(aLow, aHigh);
    if (aHigh < 0) v = 0 - v;
    if (out != nullptr) FromWide(v, out);
    return 10;
}

int32_t QL31BigNumsignedMul(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh, QL31_BIGNUM* out) {
    uint64_t a = ToWide(aLow, aHigh);
    uint64_t b = ToWide(bLow, bHigh);
    const bool negative = (aHigh < 0) != (bHigh < 0);
    if (aHigh < 0) a = 0 - a;
    if (bHigh < 0) b = 0 - b;
    const uint64_t ah = a >> 32, al = a & 0xFFFFFFFFu, bh = b >> 32, bl = b & 0xFFFFFFFFu;
    if (ah != 0 && bh != 0) return -10;
    const uint64_t cross = ah * bl + al * bh;  // one of the two terms is zero
    if (cross > 0xFFFFFFFFu) return -10;
    uint64_t r = al * bl + (cross << 32);
    if (negative) r = 0 - r;
    if (out != nullptr) FromWide(r, out);
    return 10;
}

const uint16_t g_QL_wCOS1024[361] = {
    1024, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1022,
    1022, 1022, 1022, 1021, 1021, 1021, 1020, 1020, 1020, 1019, 1019, 1018,
    1018, 1017, 1017, 1016, 1016, 1015, 1015, 1014, 1014, 1013, 1012, 1012,
    1011, 1010, 1009, 1009, 1008, 1007, 1006, 1006, 1005, 1004, 1003, 1002,
    1001, 1000, 999, 998, 997, 996, 995, 994, 993, 992, 991, 990,
    989, 987, 986, 985, 984, 983, 981, 980, 979, 977, 976, 975,
    973, 972, 971, 969, 968, 966, 965, 963, 962, 960, 959, 957,
    955, 954, 952, 951, 949, 947, 946, 944, 942, 940, 939, 937,
    935, 933, 931, 929, 928, 926, 924, 922, 920, 918, 916, 914,
    912, 910, 908, 906, 904, 902, 899, 897, 895, 893, 891, 889,
    886, 884, 882, 880, 877, 875, 873, 870, 868, 866, 863, 861,
    858, 856, 853, 851, 848, 846, 843, 841, 838, 836, 833, 831,
    828, 825, 823, 820, 817, 815, 812, 809, 806, 804, 801, 798,
    795, 792, 790, 787, 784, 781, 778, 775, 772, 769, 766, 763,
    760, 757, 754, 751, 748, 745, 742, 739, 736, 733, 730, 727,
    724, 720, 717, 714, 711, 708, 704, 701, 698, 695, 691, 688,
    685, 681, 678, 675, 671, 668, 665, 661, 658, 654, 651, 647,
    644, 640, 637, 633, 630, 626, 623, 619, 616, 612, 609, 605,
    601, 598, 594, 590, 587, 583, 579, 576, 572, 568, 565, 561,
    557, 553, 550, 546, 542, 538, 535, 531, 527, 523, 519, 515,
    512, 508, 504, 500, 496, 492, 488, 484, 480, 476, 472, 468,
    464, 460, 456, 452, 448, 444, 440, 436, 432, 428, 424, 420,
    416, 412, 408, 404, 400, 395, 391, 387, 383, 379, 375, 371,
    366, 362, 358, 354, 350, 346, 341, 337, 333, 329, 324, 320,
    316, 312, 307, 303, 299, 295, 290, 286, 282, 277, 273, 269,
    265, 260, 256, 252, 247, 243, 239, 234, 230, 225, 221, 217,
    212, 208, 204, 199, 195, 191, 186, 182, 177, 173, 169, 164,
    160, 155, 151, 146, 142, 138, 133, 129, 124, 120, 115, 111,
    107, 102, 98, 93, 89, 84, 80, 75, 71, 66, 62, 58,
    53, 49, 44, 40, 35, 31, 26, 22, 17, 13, 8, 4,
    0,
};

namespace {

float FloatOfBits(int32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

constexpr float kPi = 3.1415927f;

}  // namespace

float QL31FSQRT(float x) {
    int32_t bits;
    memcpy(&bits, &x, sizeof(bits));
    const int32_t i = bits >> 1;
    float b = (x * FloatOfBits(0x5F3759DF - i) + FloatOfBits(static_cast<int32_t>(static_cast<uint32_t>(i) + 0x1FBCF800u))) *
              0.5f;
    for (int n = 0; n < 3; ++n) b = (x / b + b) * 0.5f;
    return b;
}

float QL31FACOS(float x) {
    float ax = x < 0 ? -x : x;
    if (!(ax <= 2.0f)) ax = 2.0f;  // beyond 1 every value gives the same index; also catches NaN
    const int32_t v = static_cast<int32_t>(static_cast<double>(ax * 1024.0f) + 0.5);
    const uint16_t* t = g_QL_wCOS1024;
    int32_t lo = 0, hi = 359, k = -1, a = -1;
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
        k = (t[a] - v > v - t[a + 1]) ? a + 1 : a;
    }
    float degrees = static_cast<float>(k) * 0.25f;
    if (x < 0) degrees = 180.0f - static_cast<float>(k) * 0.25f;
    return degrees * kPi / 180.0f;
}

float QL31FATAN(float x) {
    const float a = QL31FACOS(1.0f / QL31FSQRT(x * x + 1.0f));
    return x < 0 ? -a : a;
}

}  // namespace pexlin_skin
