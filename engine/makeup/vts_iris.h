// Iris work of the makeup engine: the eye frame, the eye crops, the circle search and the iris
// masks. Everything in the eye frame is in eye-frame units: the image turned so that both eye
// centres lie on one row and scaled so that an eye box holds at most 8192 pixels.
#ifndef PEXLIN_VTS_IRIS_H
#define PEXLIN_VTS_IRIS_H

#include "vts_engine.h"

namespace pexlin_makeup {

float GetEyeRoll(const int32_t left[2], const int32_t right[2]);
int32_t GetEyeZoom(const int32_t left[2], const int32_t right[2]);
int32_t GetEyeBox(const int32_t left[2], const int32_t right[2], __tag_rect* leftBox, __tag_rect* rightBox);
// The frame of two eye centres in image pixels.
VTS_EYE_FRAME MakeEyeFrame(const int32_t left[2], const int32_t right[2]);
int32_t* Pos_Img2Mask(int32_t out[2], int32_t x, int32_t y, const VTS_EYE_FRAME* f);
int32_t* Pos_Mask2Img(int32_t out[2], int32_t x, int32_t y, const VTS_EYE_FRAME* f);
__tag_rect* Rect_Img2Mask(__tag_rect* out, const __tag_rect* in, const VTS_EYE_FRAME* f);
__tag_rect* Rect_Mask2Img(__tag_rect* out, const __tag_rect* in, const VTS_EYE_FRAME* f);

int32_t CreateBothEyeData(MMemMgr mem, VTS_EYE_DATA pair[2], const __tag_VSVL_OFFSCREEN* image,
                          const VTS_AREA_MASK* leftMask, const VTS_AREA_MASK* rightMask, const int32_t leftCentre[2],
                          const int32_t rightCentre[2], const VTS_EYE_FRAME* f);
int32_t CreateSingleEyeData(MMemMgr mem, const __tag_VSVL_OFFSCREEN* image, const __tag_rect* box,
                            const VTS_AREA_MASK* eyeMask, VTS_EYE_DATA* out, const VTS_EYE_FRAME* f);
void vtsReleaseEyeData(MMemMgr mem, VTS_EYE_DATA* d);
void ReleaseBothEyeData(MMemMgr mem, VTS_EYE_DATA pair[2]);

int32_t SetMinMaxRadius(const VTS_EYE_DATA pair[2], int32_t* rmin, int32_t* rmax);
int32_t DetectBothIris(MMemMgr mem, const VTS_EYE_DATA pair[2], VTS_CIRCLE out[2]);
int32_t DetectSingleIris(MMemMgr mem, const VTS_EYE_DATA* eye, int32_t rmin, int32_t rmax, VTS_CIRCLE* out);
void vtsAddLineInGray(uint8_t* image, int32_t pitch, const int32_t p1[2], const int32_t p2[2], int32_t value);

int32_t CreateBothIrisMask(MMemMgr mem, const __tag_VSVL_OFFSCREEN* image, const VTS_EYE_DATA eyes[2],
                           const VTS_CIRCLE circles[2], VTS_IRIS_MASK masks[2], const VTS_EYE_FRAME* f);
int32_t CreateSingleIrisMask(MMemMgr mem, const __tag_VSVL_OFFSCREEN* image, const VTS_EYE_DATA* eye,
                             const VTS_CIRCLE* circle, VTS_IRIS_MASK* out, const VTS_EYE_FRAME* f);
void IrisPixelResponse(uint32_t rgb, int32_t luma, int32_t chroma, int32_t* brightness, int32_t* colour);
int32_t UpdateBothIrisAndMask(MMemMgr mem, VTS_IRIS_MASK masks[2], VTS_CIRCLE circles[2]);
int64_t SumMaskInCircle(const uint8_t* mask, int32_t pitch, int32_t width, int32_t height, const VTS_CIRCLE* c);
int32_t PostProcessMask(MMemMgr mem, const VTS_CIRCLE circles[2], VTS_IRIS_MASK masks[2]);
void ReleaseBothIrisMask(MMemMgr mem, VTS_IRIS_MASK masks[2]);
// Blend level of the iris colour: the intensity raised for bright eye whites, at most 180.
int64_t IrisLevel(int32_t intensity, int64_t white);
int32_t ComputeLumWhiteBoth(const __tag_VSVL_OFFSCREEN* image, const VTS_IRIS_MASK masks[2], const VTS_EYE_FRAME* f);

}  // namespace pexlin_makeup

#endif
