// Pieces the outline stage searches share: the grey image of the work image, the warp of a level,
// candidate clustering and the conversion of the fitted points.
#ifndef PEXLIN_KST_STAGE_SEARCH_H
#define PEXLIN_KST_STAGE_SEARCH_H

#include <stdint.h>

#include "kst.h"
#include "kst_model.h"

namespace kst {

// The stage handle behind a search's argument, or null when it is not one of `kind`.
KstStage* SearchStage(KST_HANDLE handle, StageKind kind);

// Makes the grey image of the work image in stage->searchImage: KST_OK, KST_ERR_NOMEM, KST_ERR_FORMAT.
int32_t BeginSearch(KstStage* stage, MMemMgr manager, const KST_IMAGE* work);
void EndSearch(KstStage* stage, MMemMgr manager);

// Warps the grey image into a level with the similarity t (level frame to work image) and builds
// its integrals.
void WarpLevel(const ImageChar* grey, const Affine4Param& t, const PyramidLevel& level);

// Float to int32 truncating toward zero, kept in range (NaN gives 0).
int32_t TruncInt(double v);
// An output coordinate: the value as a double plus 0.5, truncated toward zero.
inline int32_t RoundPoint(float v) { return TruncInt(static_cast<double>(v) + 0.5); }

// 2-means over the x, y of the list's entries: the count and truncated mean position of the larger
// cluster (label 0 on a tie), with the given size. False for an empty list.
bool LargerCluster(MMemMgr manager, const RankedRectList& list, int32_t size, RankedRect* out);

// Three-level mouth search: the window of top-left corners of 16 x 16 patches that a mouth position
// scans in a level image of width x height, either around its level-frame point (px, py) or from
// the record an earlier position filled (`given`, all four words 0 when none).
struct MouthWindow {
    int32_t x0, x1, y0, y1;
    bool Empty() const { return x0 == 0 && x1 == 0 && y0 == 0 && y1 == 0; }
};
MouthWindow MouthSearchWindow(const MouthWindow& given, int32_t position, float px, float py, int32_t width,
                              int32_t height);
// The inner lower-lip position whose window the winner of `position` fills (17 -> 13, 18 -> 12,
// 16 -> 14), or -1.
int32_t MouthWindowTarget(int32_t position);
// The record a winner (top-left corner and size of its patch) at `level` leaves for that position.
MouthWindow MouthPassedWindow(const RankedRect& winner, int32_t level);
// Where a mouth position's point lies in its set-1 patch: (8, 8), for position 13 (8, 4).
inline int32_t MouthPointOffsetY(int32_t position) { return position == 13 ? 4 : 8; }
constexpr int32_t kMouthPointOffsetX = 8;

inline float PointX(const Shape2D* s, int32_t i) { return s->points[2 * i]; }
inline float PointY(const Shape2D* s, int32_t i) { return s->points[2 * i + 1]; }
inline void SetPoint(Shape2D* s, int32_t i, float x, float y) {
    s->points[2 * i] = x;
    s->points[2 * i + 1] = y;
}

}  // namespace kst

#endif
