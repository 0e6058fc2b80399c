// Blemish removal: label-map tools, candidate detection, repair by neighbouring patches and the
// per-face driver.
#ifndef PEXLIN_SKIN_SKIN_BLEMISH_H
#define PEXLIN_SKIN_SKIN_BLEMISH_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "ql31_image.h"
#include "ql31_mask.h"
#include "vql.h"

namespace pexlin_skin {

constexpr int32_t kQL31ErrCutOut = -701;

// Caller-owned stack of (x, y) pairs.
struct QL31_POINT {
    int32_t x, y;
};

// Breadth-first 4-connected walk from the start pixel over pixels equal to find, relabelled label. The
// walk's pixels are left in the stack's first *count entries. box: offsets from the start pixel, inclusive.
void QL31ExtractBlob_4Con(uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack,
                          int32_t capacity, int32_t* count, uint8_t find, uint8_t label, __tag_rect* box,
                          const int32_t seed[2]);
void QL31FilterBlob4Con(uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack,
                        int32_t capacity, int32_t minArea, uint8_t find, uint8_t label);
// Flood from the start pixel over pixels equal to value within columns 0..maxX and rows 0..maxY,
// painted 255 (at most 1020 pending points). 0 or -201.
int32_t QL31DeleteBlob4Con(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t maxX, int32_t maxY, uint8_t value,
                           const int32_t seed[2]);
// Every region pixel (map at x0 + x, y0 + y) equal to value whose mask pixel (x, y) equals maskValue
// starts a flood over value that paints 127. Returns regionHeight.
int32_t QL31FilterEdge(uint8_t* map, int32_t pitch, int32_t width, int32_t height, const uint8_t* mask,
                       int32_t maskPitch, int32_t regionWidth, int32_t regionHeight, int32_t x0, int32_t y0,
                       QL31_POINT* stack, int32_t capacity, uint8_t maskValue, uint8_t value);
// Caller-owned list of points; count entries are in use.
struct QL31_POINT_LIST {
    QL31_POINT* points;
    int32_t count;
};
// Blobs of find whose mean luma is within 5 of the clean (255) pixels around them become 255; the
// other blobs keep label. Pixels equal to find or 64 are listed while the list has room.
void QL31FilterSimilar(const uint8_t* y, int32_t yPitch, uint8_t* map, int32_t mapPitch, int32_t width,
                       int32_t height, QL31_POINT* stack, int32_t capacity, uint8_t find, uint8_t label,
                       QL31_POINT_LIST* list, int32_t listCapacity);
void QL31ExtractValidRC(const uint8_t* map, int32_t pitch, int32_t width, int32_t height, __tag_rect* out,
                        uint8_t value);
void QL31Threshold(const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height, uint8_t* dst,
                   int32_t dstPitch, int32_t threshold);
int32_t QL31ExcludeCandidates(MMemMgr mgr, uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                              uint8_t value, int32_t x0, int32_t y0, int32_t width, int32_t height);
int32_t QL31Dilate(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height, int32_t kw, int32_t kh,
                   uint8_t value);
int32_t QL31Dilate_KeepOthers(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height, int32_t kw,
                              int32_t kh, uint8_t value);
int32_t QL31Erose(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height, int32_t kw, int32_t kh,
                  uint8_t value);
void QL31Resize(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                int32_t dstPitch, int32_t dstWidth, int32_t dstHeight, int32_t mode);

// Nearest neighbour with truncated steps; returns the vertical step (0 for an empty size).
int32_t QL31Reduce(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                   int32_t dstPitch, int32_t dstWidth, int32_t dstHeight);
// Paints value into the destination blocks that the source pixels equal to value stand for.
uint8_t QL31MapToOrigin(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                        int32_t dstPitch, int32_t dstWidth, int32_t dstHeight, uint8_t value);
// [1 2 1] / 4 across and down; the first and last rows are copies. 0 or -201.
int32_t QL31GaussSmooth(MMemMgr mgr, const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height,
                        uint8_t* dst, int32_t dstPitch);
// Clears the columns beyond the outermost dips of the column counts of 255. 0 or -201.
int32_t QL31VertProject(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height);
// Face box joined with the skin around it; work receives the thresholded skin. 0 or -201.
int32_t QL31AdjustValidRect(MMemMgr mgr, __tag_rect* out, const __tag_rect* face, const QL31_MASK* skin,
                            QL31_MASK* work, int32_t imageWidth, int32_t imageHeight, int32_t minArea);

int32_t QL31vDistance1L(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void QL31vLineTo(uint8_t* map, int32_t pitch, int32_t width, int32_t height, uint8_t value, int32_t x0, int32_t y0,
                 int32_t x1, int32_t y1);
void QL31vFillMultiPolygon(uint8_t* map, int32_t pitch, int32_t width, int32_t height, const int32_t (*points)[2],
                           int32_t count, uint8_t value);
void QL31vFillCircle(uint8_t* map, int32_t pitch, int32_t width, int32_t height, int32_t cx, int32_t cy, int32_t r,
                     uint8_t value);
void QL31vFillEllipse(uint8_t* map, int32_t pitch, int32_t width, int32_t height, const int32_t (*points)[2],
                      uint8_t value);
int32_t QL31vPerpendPoint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t* p1, int32_t* p2, int32_t length);
int32_t QL31vDistPt2Line(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void QL31vFitLine(const int32_t (*points)[2], int32_t count, float* slope, float* intercept, int32_t* vertical);

// Detection.
int32_t QL31ReduceImg2YCh(const QL31_IMAGE* image, uint8_t* out, int32_t outPitch, int32_t outWidth,
                          int32_t outHeight);
int32_t QL31SobelCannyByMask(MMemMgr mgr, const uint8_t* y, int32_t yPitch, const uint8_t* mask, int32_t maskPitch,
                             uint8_t* texture, int32_t texturePitch, uint8_t* edges, int32_t edgesPitch,
                             uint16_t* gradient, int32_t gradientPitch, int32_t width, int32_t height);
void QL31FilterBlob8Con(uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack,
                        int32_t stackSize, uint8_t find, uint8_t label, int32_t minArea, int32_t scoreThreshold,
                        int32_t orientation);
void QL31FSpecial(uint8_t* out, int32_t pitch, int32_t size);
void QL31FastNCC(const uint32_t* sums, const uint32_t* squares, int32_t integralPitch, int32_t width, int32_t rows,
                 const uint8_t* tpl, int32_t n, uint8_t* exclusion, int32_t exclusionPitch, uint8_t* score,
                 int32_t scorePitch);
int32_t QL31MoleMatch(MMemMgr mgr, const uint8_t* y, int32_t yPitch, int32_t width, int32_t height,
                      uint8_t* exclusion, int32_t exclusionPitch, uint8_t* score, int32_t scorePitch, int32_t f,
                      int32_t g, int32_t h);
int32_t QL31SoftThres(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack,
                      int32_t stackSize, int32_t peak, int32_t low, int32_t percent, uint8_t fill);
void QL31FilterBlob(uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack, int32_t stackSize,
                    uint8_t find, uint8_t label, int32_t maxArea, int32_t scoreThreshold, int32_t orientation);
void QL31FilterConnect2Mask(uint8_t* map, int32_t pitch, int32_t width, int32_t height, const uint8_t* mask,
                            int32_t maskPitch, int32_t maskWidth, int32_t maskHeight, int32_t x0, int32_t y0,
                            QL31_POINT* stack, int32_t stackSize, uint8_t outside, uint8_t find, uint8_t label,
                            int32_t percent);

// Hand-over record from detection to repair; all zero when empty.
struct QL31_BLEMISH_MASK {
    uint8_t* data;
    int32_t pitch;
    uint16_t* gradient;
    int32_t gradientPitch;
    int32_t scale;  // Q16, working size to image size; 0: the face was skipped
    __tag_rect region;
};

struct QL31_BLEMISH_VIEW {
    const uint8_t* data;
    int32_t pitch;
    int32_t width;
    int32_t height;
};

__tag_rect* QL31ExtendFaceRect(__tag_rect* out, const __tag_rect* face, int32_t imageWidth, int32_t imageHeight,
                               int32_t s);
int32_t QL31CreateBlemishMask(MMemMgr mgr, const QL31_IMAGE* image, const QL31_MASK* skin, const __tag_rect* faces,
                              VQL_POINTSET* keys, int32_t faceCount, QL31_BLEMISH_MASK* out);
void QL31ReleaseBlemishMask(MMemMgr mgr, QL31_BLEMISH_MASK* mask);
int32_t QL31InterPolateByMask(MMemMgr mgr, const QL31_IMAGE* region, const QL31_BLEMISH_VIEW* mask,
                              const uint16_t* gradient, int32_t gradientPitch);
// repaired: set once a face has been repaired in dst (src is then copied only once).
int32_t QL31FaceDeBlemish(MMemMgr mgr, const QL31_IMAGE* src, const __tag_rect* face, const QL31_MASK* skin,
                          QL31_IMAGE* dst, VQL_POINTSET* keys, int32_t faceCount, int32_t* repaired);
// The sixteen keys of a 16-point set or a 95-point outline; -1302 for another count.
int32_t QL31BlemishKeys(const VQL_POINTSET* points, int32_t out[16][2]);

}  // namespace pexlin_skin

#endif
