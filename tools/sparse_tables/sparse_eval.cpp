// Direct evaluation of sparse tables from a grey image.
#include "sparse_eval.h"

#include "fpvf_sparse_cascade.h"

namespace sparse_tables {

int32_t InvNormFromSums(int64_t sum, int64_t squares, int64_t area) {
    const int64_t v = area * squares - sum * sum;
    if (v <= 0) {
        return 0;
    }
    if (v < (int64_t{1} << 31)) {
        return (1 << 28) / pexlin_detect::IntSqrtTable(static_cast<int32_t>(v));
    }
    return static_cast<int32_t>((1u << 28) / pexlin_detect::IntSqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)));
}

int32_t Bin(int32_t offset, int32_t scale, int32_t invNorm, int32_t f) {
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(invNorm) * static_cast<uint32_t>(f)) >> 14;
    const int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(scale) + (1u << 20)) >> 21;
    return bin < 0 ? 0 : (bin > kBins - 1 ? kBins - 1 : bin);
}

void RotatePoint(uint16_t code, int32_t rotation, int32_t windowWidth, int32_t* column, int32_t* row) {
    const int32_t x = code & 31, y = (code >> 5) & 31, s = 1 << ((code >> 10) & 63), W = windowWidth;
    int32_t col = x, r = y;
    if (rotation == 2) {
        col = y;
        r = W - s - x;
    } else if (rotation == 3) {
        col = W - s - y;
        r = x;
    } else if (rotation == 4) {
        col = W - s - x;
        r = W - s - y;
    }
    *column = col;
    *row = r;
}

int32_t Reference::Sample(int32_t wx, int32_t wy, uint16_t code, int32_t rotation) const {
    const int32_t s = 1 << ((code >> 10) & 63);
    int32_t col = 0, row = 0;
    RotatePoint(code, rotation, table.width, &col, &row);
    int32_t total = 0;
    for (int32_t j = 0; j < s; ++j) {
        for (int32_t i = 0; i < s; ++i) {
            total += img[(wy + row + j) * step + wx + col + i];
        }
    }
    return total / (s * s);
}

int32_t Reference::InvNorm(int32_t wx, int32_t wy) const {
    int64_t S = 0, Q = 0;
    for (int32_t j = 1; j <= 18; ++j) {
        for (int32_t i = 1; i <= 18; ++i) {
            const int64_t p = img[(wy + j) * step + wx + i];
            S += p;
            Q += p * p;
        }
    }
    return InvNormFromSums(S, Q, 324);
}

int32_t Reference::StageSum(const Table& lut, size_t i, int32_t wx, int32_t wy, int32_t rotation, int32_t inv) const {
    const Stage& st = table.stages[i];
    const Stage& ls = lut.stages[i];
    uint32_t total = 0;
    size_t ci = 0;
    int32_t j = 0;
    for (int32_t k = 1; k <= 4; ++k) {
        for (int32_t f = 0; f < st.count[k - 1]; ++f, ++j) {
            int32_t pos = 0, neg = 0;
            for (int32_t p = 0; p < k; ++p) {
                pos += Sample(wx, wy, st.codes[ci + p], rotation);
                neg += Sample(wx, wy, st.codes[ci + k + p], rotation);
            }
            ci += 2 * k;
            const int32_t bin = Bin(ls.quantOffset[j], ls.quantScale[j], inv, pos - neg);
            total += static_cast<uint32_t>(static_cast<int32_t>(ls.responses[j * kBins + bin]));
        }
    }
    return static_cast<int32_t>(total);
}

int32_t Reference::Run(const Table& lut, int32_t wx, int32_t wy, int32_t rotation, int32_t inv, int32_t first,
                       int32_t stages, int32_t divisor, int32_t* conf) const {
    int32_t acc = 0;
    for (int32_t i = first; i < stages; ++i) {
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(StageSum(lut, static_cast<size_t>(i), wx, wy, rotation, inv)) -
                                               static_cast<uint32_t>(table.stages[static_cast<size_t>(i)].threshold));
        if (d <= 0) {
            *conf = divisor > 0 ? acc / divisor : 0;
            return -i;
        }
        acc += d >> 10;
    }
    *conf = divisor > 0 ? acc / divisor : 0;
    return 1;
}

} // namespace sparse_tables
