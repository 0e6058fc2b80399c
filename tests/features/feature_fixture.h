// Small fixtures of the feature-point tests: grey images over vectors, and cascade tables made with
// the table library (hand-built ones that accept a planted pattern, and random ones of any shape).
#ifndef PEXLIN_TESTS_FEATURE_FIXTURE_H
#define PEXLIN_TESTS_FEATURE_FIXTURE_H

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "feature_tables.h"
#include "vmjb_toolkit.h"

namespace feature_fixture {

struct Grey {
    std::vector<uint8_t> pixels;
    pexlin_features::VfImage image;
    Grey(int32_t w, int32_t h, uint8_t value = 0) {
        pexlin_features::vfInitImageHeader(&image, w, h, pexlin_features::kVfDepth8U, 1, nullptr);
        pixels.assign(static_cast<size_t>(image.widthStep) * h, value);
        image.data = pixels.data();
    }
    Grey(const Grey& o) : pixels(o.pixels), image(o.image) { image.data = pixels.data(); }
    Grey& operator=(const Grey&) = delete;
    uint8_t& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * image.widthStep + x]; }
    void Fill(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t v) {
        for (int32_t j = y; j < y + h; ++j)
            for (int32_t i = x; i < x + w; ++i) at(i, j) = v;
    }
    void Noise(uint32_t seed, int32_t lo, int32_t hi) {
        std::mt19937 rng(seed);
        for (auto& p : pixels) p = static_cast<uint8_t>(lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1)));
    }
    feature_tables::Integral Integral() const {
        return feature_tables::MakeIntegral(pixels.data(), image.width, image.height, image.widthStep);
    }
};

// One stump "bottom part brighter than the whole" of a W x H window: passes when the contrast
// (in units of the window's standard deviation) exceeds `contrast`.
inline feature_tables::HaarStump BrightBottomStump(int32_t W, int32_t H, double contrast) {
    feature_tables::HaarStump s;
    s.leafBelow = feature_tables::ToQ40(-1.0);
    s.leafAbove = feature_tables::ToQ40(1.0);
    s.threshold = feature_tables::ToQ31(contrast);
    const int32_t h = (H - 1) / 2 * 2;
    s.rects = {{255, 0, 0, static_cast<uint8_t>(W), static_cast<uint8_t>(h)},
               {2, 0, static_cast<uint8_t>(h / 2), static_cast<uint8_t>(W), static_cast<uint8_t>(h / 2)}};
    return s;
}

// A three-stage table (two passes) of a W x H window accepting a dark-over-bright step at its middle.
inline feature_tables::HaarTable StepTable(uint8_t W = 18, uint8_t H = 13, double contrast = 1.5) {
    feature_tables::HaarTable t;
    t.width = W;
    t.height = H;
    for (int32_t s = 0; s < 3; ++s) {
        feature_tables::HaarStage stage;
        stage.threshold = feature_tables::ToQ40(0.5);
        stage.stumps.push_back(BrightBottomStump(W, H, contrast));
        t.stages.push_back(stage);
    }
    return t;
}

// A table of any shape with random rectangles, leaves and thresholds.
inline feature_tables::HaarTable RandomHaarTable(uint8_t W, uint8_t H, const std::vector<int32_t>& stumps,
                                                 uint32_t seed, int32_t threeRectEvery = 4) {
    std::mt19937 rng(seed);
    auto uni = [&](double lo, double hi) { return lo + (hi - lo) * (rng() % 1000001) / 1000000.0; };
    feature_tables::HaarTable t;
    t.width = W;
    t.height = H;
    int32_t count = 0;
    for (int32_t n : stumps) {
        feature_tables::HaarStage stage;
        double expected = 0;
        for (int32_t i = 0; i < n; ++i) {
            feature_tables::HaarStump s;
            s.leafBelow = feature_tables::ToQ40(uni(-1.0, 0.5));
            s.leafAbove = feature_tables::ToQ40(uni(-0.5, 1.0));
            s.threshold = feature_tables::ToQ31(uni(-0.3, 0.3));
            expected += 0.25;
            const int32_t rects = (++count % threeRectEvery) == 0 ? 3 : 2;
            for (int32_t r = 0; r < rects; ++r) {
                feature_tables::HaarRect h;
                h.width = static_cast<uint8_t>(1 + rng() % (W - 1));
                h.height = static_cast<uint8_t>(1 + rng() % (H - 1));
                h.x = static_cast<uint8_t>(rng() % (W - h.width + 1));
                h.y = static_cast<uint8_t>(rng() % (H - h.height + 1));
                h.weightCode = r == 0 ? 255 : static_cast<uint8_t>(2 + rng() % 2);
                s.rects.push_back(h);
            }
            stage.stumps.push_back(s);
        }
        stage.threshold = feature_tables::ToQ40(uni(-0.2, 0.2) * n + expected * 0.1);
        t.stages.push_back(stage);
    }
    return t;
}

// An eye weak classifier whose bins follow the normalised feature value (bin = 24 + 8 n) and that
// votes for negative values (a dark middle part).
inline feature_tables::EyeWeak DarkMiddleWeak(int32_t kind, feature_tables::EyeRect r1, feature_tables::EyeRect r2) {
    feature_tables::EyeWeak w;
    w.kind = kind;
    w.r1 = r1;
    w.r2 = r2;
    w.binOffset = 24 * 2048 * 16384;
    w.binFactor = 1024;
    for (int32_t b = 0; b < feature_tables::kEyeBins; ++b) w.lut[b] = b < 21 ? 1000000 : -1000000;
    return w;
}

// Accepts a dark blob at the window's centre: a middle row band and a middle column band darker
// than their neighbours.
inline feature_tables::EyeTable BlobEyeTable() {
    feature_tables::EyeTable t;
    feature_tables::EyeStage st;
    st.weaks = {DarkMiddleWeak(4, {2, 1, 16, 18}, {2, 1, 16, 17}), DarkMiddleWeak(3, {1, 2, 18, 16}, {1, 2, 18, 16})};
    st.threshold = 1500000;
    t.stages = {st, st};
    return t;
}

// Tables for every stage of a request: the blob eye table and step tables for the nose and mouth.
struct RequestTableBytes {
    std::vector<uint8_t> eye = feature_tables::WriteEyeTable(BlobEyeTable());
    std::vector<uint8_t> nose = feature_tables::WriteHaarTable(StepTable(18, 13));
    std::vector<uint8_t> mouth = feature_tables::WriteHaarTable(StepTable(18, 13));
};

// A grey face for the box 40..160 x 30..150 of a 200 x 200 image: two dark eyes, a nose shadow and a
// mouth line on faint noise.
inline void PaintFace(Grey* g) {
    g->Noise(3, 176, 184);
    g->Fill(71, 61, 18, 18, 30);
    g->Fill(112, 61, 18, 18, 30);
    g->Fill(95, 95, 10, 14, 120);
    g->Fill(80, 123, 40, 4, 40);
}

// The request's tables by their built-in names, for programs that stand in for the built-in lookup.
inline const uint8_t* StandInTable(const char* name, size_t* size) {
    static const RequestTableBytes bytes;
    const std::vector<uint8_t>* t = nullptr;
    if (name != nullptr && strcmp(name, "cascade_open_eye_jorvath") == 0) t = &bytes.eye;
    if (name != nullptr && strcmp(name, "vfNoseModel") == 0) t = &bytes.nose;
    if (name != nullptr && strcmp(name, "vfMouthModel") == 0) t = &bytes.mouth;
    if (size != nullptr) *size = t != nullptr ? t->size() : 0;
    return t != nullptr ? t->data() : nullptr;
}

}  // namespace feature_fixture

#endif
