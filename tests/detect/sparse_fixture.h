// Working images for the sparse cascade tests.
#ifndef PEXLIN_TESTS_SPARSE_FIXTURE_H
#define PEXLIN_TESTS_SPARSE_FIXTURE_H

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "fpvf_integral.h"
#include "fpvf_sparse_cascade.h"
#include "sparse_eval.h"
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

// The direct evaluator of the table library is the reference the cascade is checked against.
using sparse_tables::Reference;

// Runs the set-up 256-wide cascade and the table library's evaluator over a grid of windows of the
// images' level image 0 in all four rotations; the number of windows where they disagree (inverse
// norm, result or confidence) and, in *deepest, the deepest rejecting stage seen.
inline int32_t CascadeEvaluatorMismatches(Images& im, const LUTHidSparseCascade* c, const sparse_tables::Table& t,
                                          int32_t stepX, int32_t stepY, int32_t* deepest) {
    sparse_tables::Planes planes;
    sparse_tables::BuildPlanes(im.levels[0].data, im.width, im.height, im.levels[0].widthStep, &planes);
    int32_t bad = 0;
    *deepest = 0;
    for (int32_t rot = 1; rot <= 4; ++rot) {
        const sparse_tables::Evaluator ev(t, t, im.width, im.height, rot);
        for (int32_t y = 0; y + 20 <= im.height; y += stepY) {
            for (int32_t x = 0; x + 20 <= im.width; x += stepX) {
                SparsePoint p = {im.Position(x, y), 0};
                fpvf_ComputeSparseInvVar(c, 2, &p, 1);
                int32_t conf = 0, evConf = 0;
                const int32_t r = fpvf_runSparseClassifier(c, &p, rot, &conf, 0);
                const int32_t e = ev.Run(planes.Window(x, y), p.invNorm, 0, c->stageCount, c->stageCount, &evConf);
                bad += sparse_tables::PlanesInvNorm(planes, x, y) != p.invNorm || e != r || evConf != conf;
                *deepest = r < 0 && -r > *deepest ? -r : *deepest;
            }
        }
    }
    return bad;
}

} // namespace sparse_fixture

#endif
