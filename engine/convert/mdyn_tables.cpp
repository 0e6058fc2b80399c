// Colour adjustment arithmetic and the lookup tables that the compilers place after the code.
#include <stdlib.h>
#include <string.h>

#include "mpp_internal.h"

namespace mpp {

namespace {

// Negative settings count half, rounded down: -100 becomes -50. MPPAdjustFactor then turns 0 into
// 256, which is 1.0 for MFixMul8, and 64 into 512.
inline int32_t Adj(int32_t v) {
    return v >= 0 ? v : (v >> 1);
}

inline uint8_t Clamp8(int32_t v, int32_t hi) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > hi ? hi : v);
}

inline int32_t Bits12To27(int32_t v) {
    return S((U(v) >> 12) & 0xffffu);
}

} // namespace

int32_t MFixMul8(int32_t f, int32_t v) {
    // The product is formed from magnitudes and the sign goes back on at the end, so halves round
    // away from zero: 128 times 3 gives 2, and 128 times -3 gives -2. Summing byte by byte avoids
    // a 64-bit product, and only the lowest byte needs rounding.
    const uint32_t k = f < 0 ? 0u - U(f) : U(f);
    const uint32_t a = v < 0 ? 0u - U(v) : U(v);
    const uint32_t r = k * (a >> 24) * 65536u + k * ((a >> 16) & 0xffu) * 256u + k * ((a >> 8) & 0xffu) +
                       ((k * (a & 0xffu) + 128u) >> 8);
    return ((f < 0) != (v < 0)) ? S(0u - r) : S(r);
}

int32_t MPPAdjustFactor(int32_t v) {
    return (Adj(v) + 64) * 4;
}

int32_t MPPAdjustGain(const MPPParam* p, int32_t value, bool withSaturation) {
    const int32_t v = withSaturation ? MFixMul8(MPPAdjustFactor(p->saturation), value) : value;
    return MFixMul8(MPPAdjustFactor(p->contrast), v);
}

int32_t MPPAdjustOffset(const MPPParam* p, int32_t offset, int32_t coefficient) {
    // Scaling chroma by 1 + s/64 around its centre 128 moves the offset by -128 * s/64 *
    // coefficient, which is -2 * s * coefficient. The coefficient must therefore be the gain
    // before adjustment.
    const int32_t o = S(U(offset) - 2u * U(coefficient) * U(Adj(p->saturation)));
    // Contrast pivots on 128, written 0x800000 with 16 fraction bits. At contrast 64 the gain
    // doubles and an offset of 0 becomes -128, so a value of 128 stays 128.
    return S(U(o) + U(MFixMul8(-4 * Adj(p->contrast), S(0x800000u - U(o)))));
}

namespace {

int32_t BuildYuvToRgb(MDynPara* para) {
    MPPParam p = para->param;
    if (para->srcDesc.kind == kKindGrey) {
        // p is a copy, so para->param keeps its settings. Grey input still uses brightness.
        p.contrast = 0;
        p.saturation = 0;
    }
    const bool sixteen = ChannelWidthTable(para);
    // base is the clamp-table index of value zero, which leaves room for negative sums, and shift
    // counts the low bits the index drops. The 8-bit table covers -512 to 767. A 5-bit index is
    // value / 8 + 64; a 6-bit one is value / 4 + 288, of which 160 skips the 5-bit part.
    int32_t base[3];  // R, G, B
    int32_t shift[3];
    for (int c = 0; c < 3; ++c) {
        if (!sixteen) {
            base[c] = 512;
            shift[c] = 0;
        } else if (para->dstMaskSize[c] <= 5) {
            base[c] = 64;
            shift[c] = 3;
        } else {
            base[c] = 288;
            shift[c] = 2;
        }
    }
    para->byteClamp = sixteen ? 0 : 1;
    const int32_t size = sixteen ? 3552 : 4352;
    uint8_t* table = static_cast<uint8_t*>(MMemAlloc(nullptr, static_cast<uint32_t>(size)));
    if (table == nullptr) {
        return kNoMemory;
    }
    int32_t set[8];
    YuvToRgbSet(para->srcDesc.depth, set);
    const int32_t yGain = set[0], vr = set[1], vg = set[2], ub = set[3], ug = set[4];
    const int32_t rOff = set[5], gOff = set[6], bOff = set[7];
    const int32_t b = p.brightness;
    const int32_t yGainA = MPPAdjustGain(&p, yGain, false);
    const int32_t vrA = MPPAdjustGain(&p, vr, true);
    const int32_t ugA = MPPAdjustGain(&p, -ug, true);
    const int32_t vgA = MPPAdjustGain(&p, -vg, true);
    const int32_t ubA = MPPAdjustGain(&p, ub, true);
    // The b * yGain term carries brightness in the three channel offsets, so the Y table holds the
    // gain alone.
    const int32_t rOffA = MPPAdjustOffset(&p, S(U(b) * U(yGain) - U(rOff)), vr);
    const int32_t gOffA = MPPAdjustOffset(&p, S(U(b) * U(yGain) + U(gOff) + 0x8000u), -ug - vg);
    const int32_t bOffA = MPPAdjustOffset(&p, S(U(b) * U(yGain) - U(bOff)), ub);

    // The clamp bytes, 480 or 1280 of them, come first, followed by 256 words each for Y, U and V.
    // Both clamp sizes are multiples of four, which lets the tables be addressed by word index.
    const int32_t yAt = size - 3072, uAt = size - 2048, vAt = size - 1024;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t y = (i * U(yGainA)) << 4;
        const uint32_t uHigh = U(Bits12To27(S(U(bOffA) + (U(base[2]) << (16 + shift[2])) + 0x8000u + i * U(ubA))));
        const uint32_t uLow = U(Bits12To27(S(i * U(ugA))));
        const uint32_t vHigh = U(Bits12To27(S(U(rOffA) + (U(base[0]) << (16 + shift[0])) + 0x8000u + i * U(vrA))));
        // Green's bias, offset and rounding (the 0x8000 inside gOffA) go into the V word alone.
        // The emitted code adds the low halves of both words, so they must be counted once.
        const uint32_t vLow = U(Bits12To27(S(U(gOffA) + (U(base[1]) << (16 + shift[1])) + i * U(vgA))));
        const uint32_t u = uHigh << 16 | uLow;
        const uint32_t v = vHigh << 16 | vLow;
        memcpy(table + yAt + 4 * i, &y, 4);
        memcpy(table + uAt + 4 * i, &u, 4);
        memcpy(table + vAt + 4 * i, &v, 4);
    }
    if (!sixteen) {
        for (int32_t k = 0; k < 1280; ++k) {
            table[k] = Clamp8(k - 512, 255);
        }
    } else {
        for (int32_t k = 0; k < 160; ++k) {
            table[k] = Clamp8(k - 64, 31);
        }
        for (int32_t k = 160; k < 480; ++k) {
            table[k] = Clamp8(k - 160 - 128, 63);
        }
    }
    para->table = table;
    para->tableSize = size;
    para->yTableIndex = yAt / 4;
    para->uTableIndex = uAt / 4;
    para->vTableIndex = vAt / 4;
    return kOk;
}

int32_t BuildYuvToYuv(MDynPara* para) {
    const MPPParam* p = &para->param;
    const int32_t srcRange = para->srcDesc.depth & 3;
    const int32_t dstRange = para->dstDesc.depth & 3;
    const int32_t b = p->brightness;
    int32_t yGain, yOff, cGain, cOff;
    // Range 2 is full and 1 is studio. The chroma constants keep neutral in place: 128 * 0xe000 /
    // 65536 + 16 = 128. In the opposite direction luma 16 becomes 0 and 235 becomes 255.
    if (srcRange == 2 && dstRange == 1) {
        yGain = 56066;
        yOff = S(U(b + 16) << 16);
        cGain = 0xe000;
        cOff = 0x100000;
    } else if (srcRange == 1 && dstRange == 2) {
        yGain = 76608;
        yOff = S((U(b) << 16) - 1225728u);
        cGain = 74901;
        cOff = -1198372;
    } else {
        // No range change: both sides read as studio range of their own standard.
        para->srcDesc.depth = (para->srcDesc.depth & ~3) | 1;
        // The descriptors are changed in para itself, so code that reads depth afterwards sees
        // these values.
        para->dstDesc.depth = (para->dstDesc.depth & ~3) | 1;
        yGain = 0x10000;
        yOff = S(U(b) << 16);
        cGain = 0x10000;
        cOff = 0;
    }
    uint8_t* table = static_cast<uint8_t*>(MMemAlloc(nullptr, 512));
    if (table == nullptr) {
        return kNoMemory;
    }
    const int32_t yO = MPPAdjustOffset(p, yOff, 0);
    const int32_t yG = MPPAdjustGain(p, yGain, false);
    const int32_t cO = MPPAdjustOffset(p, cOff, cGain);
    const int32_t cG = MPPAdjustGain(p, cGain, true);
    for (uint32_t i = 0; i < 256; ++i) {
        table[i] = Clamp8(S(U(yO) + 0x8000u + i * U(yG)) >> 16, 255);
        table[256 + i] = Clamp8(S(U(cO) + 0x8000u + i * U(cG)) >> 16, 255);
    }
    para->table = table;
    para->tableSize = 512;
    return kOk;
}

} // namespace

// The old pointer is cleared and not freed, so a para that owns a table must go through
// MPPFreeLookupTable first. Conversions that need no table return kOk with a null pointer.
int32_t MPPBuildLookupTable(MDynPara* para) {
    para->table = nullptr;
    para->tableSize = 0;
    para->rgbToYuvTable = 0;
    para->byteClamp = 1;
    if (para->classPair == kYuvToRgb) {
        return BuildYuvToRgb(para);
    }
    if (para->classPair == kYuvToYuv && para->yuvAdjust) {
        return BuildYuvToYuv(para);
    }
    return kOk;
}

void MPPFreeLookupTable(MDynPara* para) {
    MMemFree(nullptr, const_cast<uint8_t*>(para->table));
    para->table = nullptr;
    para->tableSize = 0;
}

} // namespace mpp
