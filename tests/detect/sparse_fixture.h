// Working images for the sparse cascade tests and a direct evaluator to check the cascade against.
#ifndef PEXLIN_TESTS_SPARSE_FIXTURE_H
#define PEXLIN_TESTS_SPARSE_FIXTURE_H

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "fpvf_integral.h"
#include "fpvf_sparse_cascade.h"
#include "sparse_tables.h"

namespace sparse_fixture {

using namespace pexlin_detect;

struct Buffer {
    std::vector<uint8_t> bytes;
    VfImage h;
    Buffer(int32_t w, int32_t rows, uint32_t depth) {
        fpvf_vfInitImageHeader(&h, w, rows, depth, 1, nullptr);
        bytes.assign(static_cast<size_t>(h.widthStep) * rows, 0);
        h.data = bytes.data();
    }
};

// Four level images over one buffer, an integral, a squared integral: the images a set-up binds.
struct Images {
    int32_t width, height;
    bool wide; // 512-wide (detection) or 256-wide (tracking)
    std::vector<uint8_t> levelBytes;
    VfImage levels[4];
    Buffer integral, squared, first;
    // Local crop images of tracking.
    std::vector<uint8_t> localBytes;
    VfImage locals[4];
    Buffer localIntegral;

    Images(int32_t w, int32_t h, bool wide_)
        : width(w), height(h), wide(wide_), integral(wide_ ? 512 : 256, h + 3, kVfDepth16S),
          squared(wide_ ? 512 : w + 1, wide_ ? h + 3 : h + 1, kVfDepth32S), first(51, 51, kVfDepth32S),
          localBytes(7216), localIntegral(42, 44, kVfDepth16S) {
        const int32_t step = fpvf_vfImageWidthStep(w, 8, 1);
        levelBytes.assign(static_cast<size_t>(4) * step * h, 0);
        for (int32_t l = 0; l < 4; ++l) {
            fpvf_vfInitImageHeader(&levels[l], w, h, 8, 1, levelBytes.data() + static_cast<size_t>(l) * step * h);
            fpvf_vfInitImageHeader(&locals[l], 41, 41, 8, 1, localBytes.data() + 1804 * l);
        }
    }
    uint8_t* Pixel0(int32_t x, int32_t y) { return levels[0].data + y * levels[0].widthStep + x; }
    void FillRandom(uint32_t seed, int32_t lo = 0, int32_t hi = 255) {
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                *Pixel0(x, y) = static_cast<uint8_t>(lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1)));
            }
        }
    }
    // Integrals and level images of level image 0.
    void Prepare() {
        if (wide) {
            fpvf_vfSparseIntegral_32shift(&levels[0], &integral.h, &squared.h, width, height, nullptr, nullptr);
        } else {
            fpvf_vfSparseIntegral_FT(&levels[0], &integral.h, &squared.h, width, height, nullptr, nullptr);
        }
        for (int32_t l = 1; l < 4; ++l) {
            fpvf_ComputeimgpyramidbasedonIntegral(&levels[l], &integral.h, width, height, l, 0, 0);
        }
    }
    // The local crop images from local image 0; the squared integral of the crop goes into the squared image.
    void PrepareLocal() {
        fpvf_vfSparseIntegral_FT(&locals[0], &localIntegral.h, &squared.h, 41, 41, nullptr, nullptr);
        for (int32_t l = 1; l < 4; ++l) {
            fpvf_ComputeimgpyramidbasedonIntegral(&locals[l], &localIntegral.h, 41, 41, l, 0, 0);
        }
    }
    int32_t SetUp(LUTHidSparseCascade* c) {
        VfImage* lv[4] = {&levels[0], &levels[1], &levels[2], &levels[3]};
        VfImage* lc[4] = {&locals[0], &locals[1], &locals[2], &locals[3]};
        const int32_t r = wide ? vfInitialSparseCascade_32shift(c, &first.h, &squared.h, &integral.h, lv)
                               : fpvf_InitialSparseCascade(c, &localIntegral.h, &squared.h, &integral.h, lv, lc);
        vfSetImagesForSparseClassifierCascade(c, 1.0);
        return r;
    }
    int32_t Position(int32_t x, int32_t y) const { return wide ? y * 512 + x : y * 256 + x; }
};

// Direct evaluation from the grey image: box means, window variance, features, stages.
struct Reference {
    const sparse_tables::Table& table;
    const uint8_t* img;
    int32_t step;

    int32_t Sample(int32_t wx, int32_t wy, uint16_t code, int32_t rotation) const {
        const int32_t x = code & 31, y = (code >> 5) & 31, L = (code >> 10) & 63, s = 1 << L, W = table.width;
        int32_t col = x, row = y;
        if (rotation == 2) {
            col = y;
            row = W - s - x;
        } else if (rotation == 3) {
            col = W - s - y;
            row = x;
        } else if (rotation == 4) {
            col = W - s - x;
            row = W - s - y;
        }
        int32_t total = 0;
        for (int32_t j = 0; j < s; ++j) {
            for (int32_t i = 0; i < s; ++i) {
                total += img[(wy + row + j) * step + wx + col + i];
            }
        }
        return total / (s * s);
    }
    int32_t InvNorm(int32_t wx, int32_t wy) const {
        int64_t S = 0, Q = 0;
        for (int32_t j = 1; j <= 18; ++j) {
            for (int32_t i = 1; i <= 18; ++i) {
                const int64_t p = img[(wy + j) * step + wx + i];
                S += p;
                Q += p * p;
            }
        }
        const int64_t v = 324 * Q - S * S;
        if (v == 0) {
            return 0;
        }
        if (v < (int64_t{1} << 31)) {
            return (1 << 28) / IntSqrtTable(static_cast<int32_t>(v));
        }
        return static_cast<int32_t>((1u << 28) / IntSqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)));
    }
    static int32_t Bin(int32_t offset, int32_t scale, int32_t inv, int32_t f) {
        const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(inv) * static_cast<uint32_t>(f)) >> 14;
        const int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(t) * static_cast<uint32_t>(scale) + (1u << 20)) >> 21;
        return bin < 0 ? 0 : (bin > 47 ? 47 : bin);
    }
    // The responses come from base (for a mirror, its base table).
    int32_t StageSum(const sparse_tables::Table& lut, size_t i, int32_t wx, int32_t wy, int32_t rotation, int32_t inv) const {
        const sparse_tables::Stage& st = table.stages[i];
        const sparse_tables::Stage& ls = lut.stages[i];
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
                total += static_cast<uint32_t>(ls.responses[j * 48 + bin]);
            }
        }
        return static_cast<int32_t>(total);
    }
    int32_t Run(const sparse_tables::Table& lut, int32_t wx, int32_t wy, int32_t rotation, int32_t inv, int32_t first,
                int32_t stages, int32_t divisor, int32_t* conf) const {
        int32_t acc = 0;
        for (int32_t i = first; i < stages; ++i) {
            const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(StageSum(lut, i, wx, wy, rotation, inv)) -
                                                   static_cast<uint32_t>(table.stages[i].threshold));
            if (d <= 0) {
                *conf = divisor > 0 ? acc / divisor : 0;
                return -i;
            }
            acc += d >> 10;
        }
        *conf = divisor > 0 ? acc / divisor : 0;
        return 1;
    }
};

} // namespace sparse_fixture

#endif
