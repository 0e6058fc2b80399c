// Image filters of the feature-point component: threshold, rectangle copy, integral images,
// structuring elements, erosion and dilation, box and Gaussian smoothing, Sobel and Scharr
// derivatives and the minimum-eigenvalue corner response. Internal (namespace pexlin_features).
#ifndef PEXLIN_VMJB_FILTERS_H
#define PEXLIN_VMJB_FILTERS_H

#include "vmjb_toolkit.h"

namespace pexlin_features {

// Results of the filters that report one.
enum : int32_t {
    kVfFilterOk = 0,
    kVfFilterUnsupported = 2,  // a type, depth or size combination without a kernel
    kVfFilterNoMemory = 4,
};

extern const int32_t ivmjb_vf8x32fSqrTab[256];
extern const float vfGaussKernels7[4][7];

// dst = maxval where src > thr, 0 elsewhere (for thr in -1..255); src and dst may be the same.
const VfImage* vfThreshold(const VfImage* src, VfImage* dst, int32_t thr, int32_t maxval);
// New arena image holding the inclusive rectangle {x0, y0, x1, y1}; null outside the source.
VfImage* JORVATH_vfGetImageROI(const VfImage* src, const int32_t rect[4], VfMemManager* arena);
// Sum and squared sum (signed 32-bit, one larger each way) of an 8-bit one-channel source.
void vfIntegral(const void* src, void* sum, void* sqsum);
void ivfIntegralImage_8u32s_C1R(const uint8_t* src, int32_t srcStep, int32_t* sum, int32_t sumStep, int32_t* sqsum,
                                int32_t sqsumStep, int32_t width, int32_t height);

// ---- Structuring elements and filter states ----------------------------------------------------------

enum : int32_t { kVfShapeRect = 0, kVfShapeCross = 1, kVfShapeEllipse = 2, kVfShapeCustom = 100 };

struct VfStructuringElement {
    int32_t cols;
    int32_t rows;
    int32_t anchorX;
    int32_t anchorY;
    int32_t* values;  // cols x rows cells, -1 set, 0 unset
    int32_t shape;
};

VfStructuringElement* JORVATH_vfCreateStructuringElementEx(MMemMgr memory, int32_t cols, int32_t rows,
                                                           int32_t anchorX, int32_t anchorY, int32_t shape,
                                                           const int32_t* values);
void JORVATH_vfReleaseStructuringElement(VfStructuringElement** element, MMemMgr memory);

enum : int32_t { kVfKind8U = 1, kVfKindInt = 7, kVfKindFloat = 9 };

// Strip kernel modes: 0 the whole region in one call (every caller); strips are processed the same way.
enum : int32_t { kVfWholeImage = 0 };

struct VfFilterState {
    int32_t kw;
    int32_t kh;
    int32_t ax;
    int32_t ay;
    int32_t type;
    int32_t width;
    int32_t kind;
    int32_t channels;
    double divisor;
    int32_t negate;
    int32_t* ikx;   // integer kernels (kind 7), kw and kh taps
    int32_t* iky;
    float* fkx;     // float kernels (kind 9)
    float* fky;
    uint8_t* mask;  // kw x kh, 255 where a cell is set; null for a rectangle
    uint8_t* maskArea;  // room for the mask inside the state's block
    MMemMgr memory;     // handle of the state's block and the kernels' row buffers
};

typedef int32_t (*VfStripKernel)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 const int32_t size[2], VfFilterState* state, int32_t mode);

// One vfAlloc block holding the state and room for its kernels and mask; null for a bad geometry.
VfFilterState* JORVATH_ivfFilterInitAlloc(MMemMgr memory, int32_t width, int32_t kind, int32_t channels, int32_t kw,
                                          int32_t kh, int32_t ax, int32_t ay);
void JORVATH_ivfFilterFree(VfFilterState** state, MMemMgr memory);
void ivfSmoothFree(VfFilterState** state, MMemMgr memory);
void ivfMorphologyFree(VfFilterState** state, MMemMgr memory);

void ivfMorphologyInitAlloc(MMemMgr memory, int32_t width, int32_t kind, int32_t channels, int32_t cols,
                            int32_t rows, int32_t anchorX, int32_t anchorY, int32_t shape, const int32_t* mask,
                            VfFilterState** out);
int32_t ivfErodeStrip_Rect_8u_C1R(const uint8_t*, int32_t, uint8_t*, int32_t, const int32_t[2], VfFilterState*,
                                  int32_t);
int32_t ivfDilateStrip_Rect_8u_C1R(const uint8_t*, int32_t, uint8_t*, int32_t, const int32_t[2], VfFilterState*,
                                   int32_t);
int32_t ivfErodeStrip_8u_C1R(const uint8_t*, int32_t, uint8_t*, int32_t, const int32_t[2], VfFilterState*, int32_t);
int32_t ivfDilateStrip_8u_C1R(const uint8_t*, int32_t, uint8_t*, int32_t, const int32_t[2], VfFilterState*, int32_t);

// Erosion / dilation of an 8-bit one-channel image with the rectangle of the element (3 x 3 at (1, 1)
// without one); the first pass from src to dst, further passes in dst.
void JORVATH_vfErode(MMemMgr memory, const void* src, void* dst, const VfStructuringElement* element,
                     int32_t iterations);
void vfDilate(MMemMgr memory, const void* src, void* dst, const VfStructuringElement* element, int32_t iterations);

// ---- Smoothing ---------------------------------------------------------------------------------------

enum : int32_t { kVfBlurNoScale = 0, kVfBlur = 1, kVfGaussian = 2, kVfMedian = 3, kVfBilateral = 4 };

// kVfFilterOk, kVfFilterUnsupported for a type and depth without a kernel (median, bilateral, 8-bit
// Gaussian, 8-bit unscaled box), kVfFilterNoMemory when the state cannot be made.
int32_t JORVATH_vfSmooth(MMemMgr memory, const void* src, void* dst, int32_t type, int32_t size1, int32_t size2);
void ivfSmoothInitAlloc(MMemMgr memory, int32_t width, int32_t kind, int32_t channels, int32_t kw, int32_t kh,
                        int32_t type, VfFilterState** out);
void ivfBlurInitAlloc(MMemMgr memory, int32_t width, int32_t kind, int32_t size, VfFilterState** out);
int32_t ivfBlur_8u_CnR(const uint8_t*, int32_t, uint8_t*, int32_t, const int32_t[2], VfFilterState*, int32_t);
int32_t ivfBlur_32f_CnR(const uint8_t*, int32_t, uint8_t*, int32_t, const int32_t[2], VfFilterState*, int32_t);
int32_t ivfGaussianBlur_32f_CnR(const uint8_t*, int32_t, uint8_t*, int32_t, const int32_t[2], VfFilterState*,
                                int32_t);
// Gaussian kernel of size taps (odd) into out; false for an even or non-positive size.
bool ivfGaussianKernel(int32_t size, float* out);

// ---- Derivatives and corners -------------------------------------------------------------------------

void ivfSobelInitAlloc(MMemMgr memory, int32_t width, int32_t kind, int32_t size, int32_t negate, int32_t dx,
                       int32_t dy, VfFilterState** out);
// Taps of a derivative of the given order (size -1: Scharr); the type code of the kernel.
int32_t ivfSobelKernel(int32_t* kernel, int32_t order, int32_t size, int32_t kind, int32_t negate);
int32_t ivfSobel_8u16s_C1R(const uint8_t*, int32_t, uint8_t*, int32_t, const int32_t[2], VfFilterState*, int32_t);

void JORVATH_vfCornerMinEigenVal(MMemMgr memory, const void* src, void* dst, int32_t block, int32_t aperture);
int32_t ivfMinEigenVal_8u32f_C1R(MMemMgr memory, const uint8_t* src, int32_t srcStep, float* dst, int32_t dstStep,
                                 int32_t width, int32_t height, int32_t aperture, int32_t block, float* buffer);
int32_t ivfCalcMinValues(const float* sxx, const float* syy, const float* sxy, int32_t width, int32_t step,
                         float* out, int32_t outStep, int32_t rows, float scale);

}  // namespace pexlin_features

#endif
