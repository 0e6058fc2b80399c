// Direct evaluation of sparse tables from a grey image.
#include "sparse_eval.h"

#include "fpvf_sparse_cascade.h"

namespace sparse_tables {

// The variance is scaled by area squared, which keeps it an exact integer. A flat window gives v =
// 0 and returns 0 before the division. A root of 100 gives 268435456 / 100 = 2684354, so stronger
// contrast means a smaller result.
int32_t InvNormFromSums(int64_t sum, int64_t squares, int64_t area) {
    const int64_t v = area * squares - sum * sum;
    if (v <= 0) {
        return 0;
    }
    // For 8-bit pixels and an area of 324, v is at most 324^2 * 127.5^2 = 1706516100, below 2^31,
    // so the 18 x 18 interiors take this branch; the 64-bit root is for larger areas.
    if (v < (int64_t{1} << 31)) {
        return (1 << 28) / pexlin_detect::IntSqrtTable(static_cast<int32_t>(v));
    }
    return static_cast<int32_t>((1u << 28) / pexlin_detect::IntSqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)));
}

// The value passes through a 14-bit and a 21-bit shift, so one bin spans 2^35 / scale of offset +
// invNorm * f. With scale 20000, offset 41231686 and f = 0, t is 2516 and the bin is (50320000 +
// 1048576) >> 21 = 24. Products and sums are unsigned so that overflow wraps instead of being
// undefined; the shifts work on signed values and keep the sign. An invNorm of 0 makes the bin
// independent of f.
int32_t Bin(int32_t offset, int32_t scale, int32_t invNorm, int32_t f) {
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(invNorm) * static_cast<uint32_t>(f)) >> 14;
    // Adding 2^20, half of 2^21, rounds to the nearest bin before the clamp.
    const int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(scale) + (1u << 20)) >> 21;
    return bin < 0 ? 0 : (bin > kBins - 1 ? kBins - 1 : bin);
}

// Rotation 2 is a counter-clockwise quarter turn, 3 a clockwise one, 4 a half turn, and other
// values leave the point as it is. Subtracting the side s as well keeps the result the top left
// corner of the square. With W = 20, s = 2 and the point (3, 5), the results are (5, 15), (13, 3)
// and (15, 13). The width serves both axes, so the window must be square.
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
    // The total is never negative, so this division floors and agrees with the shift in
    // BuildPlanes.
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

// Features are stored by size, those of one point a side first. j counts features across all four
// sizes and ci counts codes, so both must advance even though k changes. Codes come from this
// table, but pairs and responses from lut at the same j, so the two tables must hold their
// features in the same order.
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
            // Going through int32_t sign-extends a negative response, so the wrapping unsigned sum
            // reads back correctly as a signed total.
            total += static_cast<uint32_t>(static_cast<int32_t>(ls.responses[j * kBins + bin]));
        }
    }
    return static_cast<int32_t>(total);
}

// A sum equal to the threshold already rejects. A rejection at stage 0 returns 0, so a pass has to
// be tested as a positive result. Margins of 5000 and 3000 add 4 and 2, and a divisor of 2 gives a
// confidence of 3. With first >= stages nothing is evaluated and the result is 1 with confidence
// 0.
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

namespace sparse_tables {

// The integrals carry an extra zero row and column, so entry (x, y) sums the pixels left of and
// above (x, y) and no border case is needed. The planes are packed at width bytes per row,
// whatever step the source has.
void BuildPlanes(const uint8_t* img, int32_t width, int32_t height, int32_t step, Planes* out) {
    out->width = width;
    out->height = height;
    const size_t w1 = static_cast<size_t>(width) + 1, plane = static_cast<size_t>(width) * height;
    out->sum.assign(w1 * (static_cast<size_t>(height) + 1), 0);
    out->squares.assign(out->sum.size(), 0);
    for (int32_t y = 0; y < height; ++y) {
        int64_t rs = 0, rq = 0;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t p = img[static_cast<size_t>(y) * step + x];
            rs += p;
            rq += p * p;
            out->sum[(y + 1) * w1 + x + 1] = out->sum[y * w1 + x + 1] + rs;
            out->squares[(y + 1) * w1 + x + 1] = out->squares[y * w1 + x + 1] + rq;
        }
    }
    out->levels.assign(4 * plane, 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            out->levels[static_cast<size_t>(y) * width + x] = img[static_cast<size_t>(y) * step + x];
        }
    }
    for (int32_t L = 1; L < 4; ++L) {
        const int32_t s = 1 << L;
        uint8_t* dst = out->levels.data() + L * plane;
        for (int32_t y = 0; y + s <= height; ++y) {
            for (int32_t x = 0; x + s <= width; ++x) {
                const int64_t box = out->sum[(y + s) * w1 + x + s] - out->sum[y * w1 + x + s] - out->sum[(y + s) * w1 + x] +
                                    out->sum[y * w1 + x];
                // Shifting by 2L divides by the 4^L pixels of the square.
                dst[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(box >> (2 * L));
            }
        }
    }
}

int32_t PlanesInvNorm(const Planes& p, int32_t wx, int32_t wy) {
    const size_t w1 = static_cast<size_t>(p.width) + 1;
    // The extra 1 in both directions skips the window's border; a and d enclose columns wx + 1 to
    // wx + 18 and the same span of rows.
    const size_t a = (static_cast<size_t>(wy) + 1) * w1 + wx + 1, b = a + 18, c = a + 18 * w1, d = c + 18;
    const int64_t S = p.sum[d] - p.sum[b] - p.sum[c] + p.sum[a];
    const int64_t Q = p.squares[d] - p.squares[b] - p.squares[c] + p.squares[a];
    return InvNormFromSums(S, Q, 324);
}

// Codes and thresholds are copied, but each feature points into lut's responses, so lut must
// outlive the evaluator and its stages must not be changed.
Evaluator::Evaluator(const Table& table, const Table& lut, int32_t planeWidth, int32_t planeHeight, int32_t rotation) {
    const int32_t plane = planeWidth * planeHeight;
    for (size_t i = 0; i < table.stages.size(); ++i) {
        const Stage& st = table.stages[i];
        const Stage& ls = lut.stages[i];
        StageData sd;
        sd.threshold = st.threshold;
        size_t ci = 0;
        int32_t j = 0;
        for (int32_t k = 1; k <= 4; ++k) {
            for (int32_t f = 0; f < st.count[k - 1]; ++f, ++j) {
                Feature ft{};
                ft.k = k;
                ft.quantOffset = ls.quantOffset[static_cast<size_t>(j)];
                ft.quantScale = ls.quantScale[static_cast<size_t>(j)];
                ft.responses = ls.responses.data() + static_cast<size_t>(j) * kBins;
                for (int32_t p = 0; p < 2 * k; ++p) {
                    const uint16_t code = st.codes[ci + static_cast<size_t>(p)];
                    int32_t col = 0, row = 0;
                    RotatePoint(code, rotation, table.width, &col, &row);
                    // In a 100 x 80 plane the level 1 point (3, 5) lies at 8000 + 500 + 3 = 8503
                    // from the window's level 0 pixel. The offsets hold only for Planes of exactly
                    // the size given to the constructor.
                    ft.offsets[p] = ((code >> 10) & 63) * plane + row * planeWidth + col;
                }
                ci += 2 * static_cast<size_t>(k);
                sd.features.push_back(ft);
            }
        }
        stages_.push_back(std::move(sd));
    }
}

// Each plane byte is already a square's mean, so a point costs one read; the first k offsets are
// the positive side, the next k the negative one.
int32_t Evaluator::StageSum(int32_t stage, const uint8_t* window, int32_t invNorm) const {
    uint32_t total = 0;
    for (const Feature& ft : stages_[static_cast<size_t>(stage)].features) {
        int32_t f = 0;
        for (int32_t p = 0; p < ft.k; ++p) {
            f += window[ft.offsets[p]] - window[ft.offsets[ft.k + p]];
        }
        total += static_cast<uint32_t>(static_cast<int32_t>(ft.responses[Bin(ft.quantOffset, ft.quantScale, invNorm, f)]));
    }
    return static_cast<int32_t>(total);
}

// The same rejection and confidence rules as Reference::Run. A call that starts at a later stage
// accumulates margins from that stage on, not those of an earlier call.
int32_t Evaluator::Run(const uint8_t* window, int32_t invNorm, int32_t first, int32_t stages, int32_t divisor,
                       int32_t* conf) const {
    int32_t acc = 0;
    for (int32_t i = first; i < stages; ++i) {
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(StageSum(i, window, invNorm)) -
                                               static_cast<uint32_t>(stages_[static_cast<size_t>(i)].threshold));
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
