// Starting shape of the global stage: the mean shape scaled into the face rectangle, rebuilt point
// by point from the 16 feature points.
#ifndef PEXLIN_KST_INITIAL_SHAPE_H
#define PEXLIN_KST_INITIAL_SHAPE_H

#include <stdint.h>

#include "kst.h"
#include "vmjb.h"

namespace kst {

constexpr int32_t kKeyPoints = 16;

// The mean shape as fractions of the face rectangle's width and height.
extern const float map_x[KST_POINT_COUNT];
extern const float map_y[KST_POINT_COUNT];

// out[2i], out[2i + 1] = the rectangle's corner plus its size times the mean shape, truncated.
void Rect2Guess(const KST_RECT& rect, int32_t out[2 * KST_POINT_COUNT], const float* mapX, const float* mapY);

// GetFacialFeatures' answer when its 16-point scratch cannot be allocated (no feature-point code).
constexpr int32_t kFeatureScratchFailed = -1;

// The 16 feature points (mode 8) of the face rectangle on the work image (0x501, 0x701 or 0x201);
// the feature points' result unchanged, or kFeatureScratchFailed. The box is kept inside the image.
int32_t GetFacialFeatures(MMemMgr manager, const KST_IMAGE* work, int32_t x, int32_t y, int32_t w, int32_t h,
                          VMJB_POINT out[kKeyPoints]);

// Initial shape from the key points (the global stage's mode 1).
void InitialPnt(KST_POINT out[KST_POINT_COUNT], int32_t x, int32_t y, int32_t w, int32_t h,
                const VMJB_POINT key[kKeyPoints]);
// The alternative shape of mode 0: key points moved by a fifth of the eye width, no plausibility tests.
void GuessPnt(KST_POINT out[KST_POINT_COUNT], int32_t x, int32_t y, int32_t w, int32_t h,
              const VMJB_POINT key[kKeyPoints]);

}  // namespace kst

#endif
