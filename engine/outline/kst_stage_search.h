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

inline float PointX(const Shape2D* s, int32_t i) { return s->points[2 * i]; }
inline float PointY(const Shape2D* s, int32_t i) { return s->points[2 * i + 1]; }
inline void SetPoint(Shape2D* s, int32_t i, float x, float y) {
    s->points[2 * i] = x;
    s->points[2 * i + 1] = y;
}

}  // namespace kst

#endif
