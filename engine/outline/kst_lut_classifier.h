// Image buffers laid out in caller blocks, integral images, Haar features and the boosted
// look-up-table point classifiers of the outline stages, the affine warp and the resampler.
#ifndef PEXLIN_KST_LUT_CLASSIFIER_H
#define PEXLIN_KST_LUT_CLASSIFIER_H

#include <stddef.h>
#include <stdint.h>

#include "mmem.h"

namespace kst {

// 8-bit grey image in one block: header, row table, then the rows back to back (pitch = width).
struct ImageChar {
    int32_t width;
    int32_t height;
    uint8_t** rows;
};

// The same layout with int32 values; used for integral images.
struct ImageInt {
    int32_t width;
    int32_t height;
    int32_t** rows;
};

size_t ImageCharBytes(int32_t width, int32_t height);
size_t ImageIntBytes(int32_t width, int32_t height);
// Lay out header and row table in block; pixels are not cleared.
ImageChar* makeImageChar_buff(void* block, int32_t width, int32_t height);
ImageInt* makeImageInt_buff(void* block, int32_t width, int32_t height);

// Grey values of a 0x501 (YUYV, even width, rows 2 * width rounded up to 4 apart), 0x701 (grey) or
// 0x201 (B, G, R) buffer; 1 for any other format, nothing changed.
int32_t Buff2Img(const uint8_t* data, uint32_t format, int32_t width, int32_t height, int32_t pitch, ImageChar* out);
void Img2Buff(const ImageChar* image, uint8_t* out, int32_t pitch);
void Img2BGR24Buff(const ImageChar* image, uint8_t* out, int32_t pitch);

// Sum (and squared-sum, when given) integrals of (width + 1) x (height + 1); values wrap.
void IntegImage(const ImageChar* image, ImageInt* sum, ImageInt* squares);

enum HaarKind : int32_t { kHaarNone = 0, kHaarLeftRight = 1, kHaarUpDown = 2, kHaarThirds = 3, kHaarDiagonal = 4 };

struct HaarFeature {
    int32_t kind;
    int32_t blockColumns;
    int32_t blockRows;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

void configHaarFeatureBlocks(HaarFeature* feature, int32_t kind);
// Feature value with the feature rectangle at (x0 + x, y0 + y).
int32_t HaarFeatureExtractor(const ImageInt* sum, const HaarFeature* feature, int32_t x0, int32_t y0);
// Inverse standard deviation of the w x h box at (x, y); 0 for zero variance.
float InvDev_II_II2(const ImageInt* sum, const ImageInt* squares, int32_t x, int32_t y, int32_t w, int32_t h);

struct WeakLutRT {
    HaarFeature* feature;
    int16_t* lut;
    int32_t minimum;  // normalised feature range, 16.16
    int32_t maximum;
    int32_t binScale;  // 32768 / (maximum - minimum) from the float range; 0 for an empty range
};

struct LutListRT {
    int32_t patchWidth;
    int32_t patchHeight;
    int32_t weakCount;
    int32_t binCount;
    WeakLutRT** weaks;
};

// Bytes makeLutListRT_buff lays out for count weak classifiers of bins bins.
size_t LutListRTBytes(int32_t count, int32_t bins);
// Header, weak table and per weak classifier its record, feature and LUT; contents left to the caller.
LutListRT* makeLutListRT_buff(void* buffer, int32_t count, int32_t bins, int32_t patchWidth, int32_t patchHeight);

constexpr int32_t kMaxCascadeStages = 6;

// Stages of a cascade and their thresholds (a stage passes when its score reaches threshold x 8192).
struct LutCascadeRT {
    int32_t stageCount;
    LutListRT* stages[kMaxCascadeStages];
    float thresholds[kMaxCascadeStages];
};

// LUT value of one weak classifier at patch position (x0, y0); inverseNorm is 16.16.
int16_t weakLUTRT(const WeakLutRT* weak, int32_t bins, const ImageInt* sum, int32_t inverseNorm, int32_t x0, int32_t y0);
// Classifier score of the w x h patch whose top-left corner is (x, y).
int32_t RunLutListRT(const LutListRT* list, const ImageInt* sum, const ImageInt* squares, int32_t x, int32_t y,
                     int32_t w, int32_t h);

// One bilinear sample at (x, y) in 1/65536 pixels with the caller's weights; the upper row is weighted
// by fy and the lower one by 65536 - fy. 0 outside [0, width - 1) x [0, height - 1).
int32_t Inter(const ImageChar* image, int64_t x, int64_t y, int32_t fx, int32_t fy);
// dst(u, v) samples src at (tx + a u - b v, ty + b u + a v); transform {a, b, tx, ty} in 1/65536.
// Without a mask weights[2], weights[3] (1/65536) weight every sample; with one, weights[2],
// weights[3] are 1/8192 and pixels whose mask byte is 0 become 0.
void ImageAffine(const ImageChar* src, ImageChar* dst, const int64_t transform[4], const int32_t weights[4],
                 const ImageChar* mask);

// Resizes samples of `channels` per pixel; sampleType 1 = 8-bit, 4 = 32-bit (pitches in samples).
// 0 done (also for an unknown sample type, which changes nothing), -1 for an empty destination,
// null data or no memory.
int32_t ResampleImage(MMemMgr manager, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t dstWidth,
                      int32_t dstHeight, int32_t dstPitch, const void* src, void* dst, uint8_t channels,
                      uint8_t sampleType);

}  // namespace kst

#endif
