// Mouth stage: a selection cascade on a 40 x 40 reduction of the normalised mouth chooses between a
// single-level search with 12 x 12 point classifiers and a three-level search with cascades of
// 16 x 16 patches and partial lip models; then every outline point goes back to source pixels.
#include <string.h>

#include "kst_shape_model.h"
#include "kst_stage_search.h"
#include "kst_work_image.h"

namespace kst {

namespace {

using format::kMouthPoints;

// Outline point of each mouth position (the order of the three-level path and its models).
constexpr int32_t kPositionPoint[kMouthPoints] = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89,
                                                  88, 87, 94, 93, 92, 82, 83, 84, 85, 86};
// Search order within a pass. Positions 17, 18 and 16 must come before 13, 12 and 14, because a
// winner at the former leaves a window for the latter; visited the other way round, that window
// would be written too late to be used.
constexpr int32_t kVisitOrder[kMouthPoints] = {0, 6, 7, 11, 17, 16, 15, 3, 1, 2, 4, 5, 10, 9, 8, 13, 18, 19, 12, 14};

// Positions searched by the three-level path, per sweep and level.
constexpr uint8_t kSweepMask[2][format::kLevels][kMouthPoints] = {
    {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
     {0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
    {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
     {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1}}};

constexpr int32_t kSelectionSize = 40;
constexpr int32_t kSelectionPatchW = 24;
constexpr int32_t kSelectionPatchH = 16;
constexpr int32_t kCascadePatch = 16;
constexpr int32_t kSinglePatch = 12;

// Slots in the stage's shapes: A holds the mouth in position order, B in outline-point order, and
// each Framed slot holds its shape as aligned to a reference mean. The two orders must not be
// mixed, since the means and models are tied to one of them.
enum { kShapeA, kShapeAFramed, kShapeB, kShapeBFramed };

// Positions that must also pass the two side cascades in ThreeLevelPath. 15 and 19, next to the
// mouth corners, are left out and need the centre cascade alone.
bool IsLowerLip(int32_t k) { return k == 12 || k == 13 || k == 14 || k == 16 || k == 17 || k == 18; }

int32_t MinI(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t MaxI(int32_t a, int32_t b) { return a > b ? a : b; }

// Runs a cascade at (x, y): each stage adds its score to one running sum, which must reach the
// stage's threshold x 8192. The final sum in *score.
bool PassCascade(const LutCascadeRT& c, const PyramidLevel& level, int32_t x, int32_t y, int32_t w, int32_t h,
                 int32_t* score) {
    // The sums are one larger than the image in each direction, so x + w may equal the last index:
    // in the 40-pixel reduction a 24-wide patch fits up to x = 16.
    if (x < 0 || y < 0 || x + w >= level.sum->width || y + h >= level.sum->height) return false;
    int64_t sum = 0;
    for (int32_t st = 0; st < c.stageCount; ++st) {
        sum += RunLutListRT(c.stages[st], level.sum, level.squares, x, y, w, h);
        // The sum carries over from stage to stage, so a strong early stage can make up for a weak
        // later one. On a rejection *score stays untouched, and callers must not read it.
        if (static_cast<float>(sum) < c.thresholds[st] * 8192.0f) return false;
    }
    *score = static_cast<int32_t>(sum);
    return true;
}

// The flag picks the order: index 7 reads outline point 91 in position order and point 82
// otherwise. ToPoints must be given the same flag for the same shape.
void FromPoints(Shape2D* shape, const KST_POINT* points, bool positionOrder) {
    for (int32_t k = 0; k < kMouthPoints; ++k) {
        const KST_POINT& p = points[positionOrder ? kPositionPoint[k] : 75 + k];
        SetPoint(shape, k, static_cast<float>(p.x), static_cast<float>(p.y));
    }
}

void ToPoints(const Shape2D* shape, KST_POINT* points, bool positionOrder) {
    for (int32_t k = 0; k < kMouthPoints; ++k) {
        points[positionOrder ? kPositionPoint[k] : 75 + k] = {RoundPoint(PointX(shape, k)), RoundPoint(PointY(shape, k))};
    }
}

// Whether some position near the mouth centre passes the selection cascade. -1 without memory.
int32_t Selected(KstStage* s, MMemMgr manager) {
    Shape2D* a = s->shapes[kShapeA];
    Shape2D* framed = s->shapes[kShapeAFramed];
    Affine4Param t;
    // Aligns the shape to the full-size mean and warps the image by the same transform, so that
    // framed gives pixel positions in levels[0]. That level is scratch space here; ThreeLevelPath
    // warps it again.
    ShapeAffine(a, s->meanSets[0]->shapes[0], nullptr, nullptr, framed, &t);
    WarpLevel(s->searchImage, t, s->levels[0]);

    const int32_t n = kSelectionSize;
    void* blocks[3] = {MMemAlloc(manager, static_cast<uint32_t>(ImageCharBytes(n, n))),
                       MMemAlloc(manager, static_cast<uint32_t>(ImageIntBytes(n + 1, n + 1))),
                       MMemAlloc(manager, static_cast<uint32_t>(ImageIntBytes(n + 1, n + 1)))};
    // Stays -1 if a block is missing or ResampleImage returns nonzero; the caller reports both as
    // KST_ERR_NOMEM.
    int32_t result = -1;
    if (blocks[0] != nullptr && blocks[1] != nullptr && blocks[2] != nullptr) {
        const ImageChar* big = s->levels[0].image;
        ImageChar* small = makeImageChar_buff(blocks[0], n, n);
        const PyramidLevel reduced = {small, makeImageInt_buff(blocks[1], n + 1, n + 1),
                                      makeImageInt_buff(blocks[2], n + 1, n + 1)};
        if (ResampleImage(manager, big->width, big->height, big->width, n, n, n, big->rows[0], small->rows[0], 1, 1) == 0) {
            IntegImage(small, reduced.sum, reduced.squares);
            // Brings the mouth centre into the reduction and steps back half a patch to its
            // top-left corner. With 200 pixels the scale is 5, so a centre x of 100 gives 100 / 5
            // - 12 = 8, and x runs from 4 to 12.
            const float scale = static_cast<float>(big->width / n);
            const float xc = (PointX(framed, 0) + PointX(framed, 6)) * 0.5f / scale - 12.0f;
            const float yc = (PointY(framed, 3) + PointY(framed, 17)) * 0.5f / scale - 8.0f;
            result = 0;
            const int32_t yFirst = TruncInt(yc - 4.0f), yLast = TruncInt(yc + 4.0f);
            const int32_t xFirst = TruncInt(xc - 4.0f), xLast = TruncInt(xc + 4.0f);
            for (int64_t y = yFirst; y <= yLast && result == 0; ++y) {
                for (int64_t x = xFirst; x <= xLast && result == 0; ++x) {
                    // Tested in 64 bits before the values are narrowed, so adding the patch size
                    // cannot overflow.
                    if (x < 0 || y < 0 || x + kSelectionPatchW >= n + 1 || y + kSelectionPatchH >= n + 1) continue;
                    int32_t score;
                    if (PassCascade(s->selection, reduced, static_cast<int32_t>(x), static_cast<int32_t>(y),
                                    kSelectionPatchW, kSelectionPatchH, &score)) {
                        result = 1;
                    }
                }
            }
        }
    }
    // Reached on success and failure alike, so blocks that were obtained are released even when
    // another allocation failed.
    for (void* b : blocks) {
        if (b != nullptr) MMemFree(manager, b);
    }
    return result;
}

// Levels from start down to end (at most the pyramid's three); the paths run two sweeps of them.
int32_t Passes(const KST_CONFIG& c) {
    // Start 2 and end 0 give 3 levels. An end above the start gives zero or less, which means no
    // passes and leaves the points as they came in.
    const int64_t levels = static_cast<int64_t>(c.startLevel) + 1 - c.endLevel;
    return levels <= 0 ? 0 : levels > format::kLevels ? format::kLevels : static_cast<int32_t>(levels);
}

// Every pass searches the same image size; repeating it helps because the warp is redone from the
// shape the previous pass improved.
void SingleLevelPath(KstStage* s, MMemMgr manager, const KST_CONFIG& c, KST_POINT* points) {
    Shape2D* b = s->shapes[kShapeB];
    Shape2D* framed = s->shapes[kShapeBFramed];
    const PyramidLevel& level = s->further;
    const int32_t passes = 2 * Passes(c);
    for (int32_t p = 0; p < passes; ++p) {
        Affine4Param t;
        ShapeAffine(b, s->meanSets[1]->shapes[0], nullptr, nullptr, framed, &t);
        WarpLevel(s->searchImage, t, level);
        // Fixed-point share of the configured radius: 16 becomes 16 * 24 >> 5 = 12 in the first
        // pass and 16 * 26 >> 5 = 13 in later ones.
        const int32_t r = (c.searchRadius * (p == 0 ? 24 : 26)) >> 5;
        for (int32_t k = 0; k < kMouthPoints; ++k) {
            if (c.mouthMask[0][k] == 0 || s->single[k] == nullptr) continue;
            const int64_t cx = TruncInt(static_cast<double>(PointX(framed, k)) + 0.5);
            const int64_t cy = TruncInt(static_cast<double>(PointY(framed, k)) + 0.5);
            // Bounds are for the patch's top-left corner, hence the 6, half of 12. The upper limit
            // of width - 13 keeps x + 12 on the last column of the sums.
            const int64_t x0 = cx - r - 6 > 0 ? cx - r - 6 : 0;
            const int64_t y0 = cy - r - 6 > 0 ? cy - r - 6 : 0;
            const int64_t x1 = cx + r - 6 < level.sum->width - 13 ? cx + r - 6 : level.sum->width - 13;
            const int64_t y1 = cy + r - 6 < level.sum->height - 13 ? cy + r - 6 : level.sum->height - 13;
            RankedRect items[kRankedRectCapacity];
            RankedRectList list = {0, items};
            for (int64_t y = y0; y <= y1; ++y) {
                for (int64_t x = x0; x <= x1; ++x) {
                    const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
                    const int32_t score = RunLutListRT(s->single[k], level.sum, level.squares, xi, yi, kSinglePatch,
                                                       kSinglePatch);
                    // No threshold applies here: each position competes by score alone. The shift
                    // stored here adds to the 5 below, so a winning rectangle scanned at (94, 94)
                    // is held as (95, 96) and puts the point at (100, 101).
                    InsertSortRankedRects(&list, score, xi + 1, yi + 2, kSinglePatch, kSinglePatch);
                }
            }
            RankedRect winner;
            // Without a winner the point keeps its aligned place, and the shape model can still
            // move it.
            if (LargerCluster(manager, list, kSinglePatch, &winner)) {
                SetPoint(framed, k, static_cast<float>(winner.x + 5), static_cast<float>(winner.y + 5));
            }
        }
        ShapeAffineBack(framed, b, &t);
        if (c.useShapeModel != 0) ASMUpdate(s->models[4], b, nullptr, nullptr, -1, 1.0f);
    }
    if (passes > 0) ToPoints(b, points, false);
}

// Fits the lips with the upper-lip model and the closed or open lower-lip model (position order).
void FitLips(KstStage* s, Shape2D* a) {
    auto X = [a](int32_t i) { return PointX(a, i); };
    auto Y = [a](int32_t i) { return PointY(a, i); };
    float upper[24];
    Shape2D part = {12, upper};
    // Positions 0 to 11 are the upper lip and lie first in the shape, so 24 floats cover them. The
    // fit runs on a copy and is written back before the lower lip reads the corners.
    memcpy(upper, a->points, sizeof(upper));
    ASMUpdate(s->models[1], &part, nullptr, nullptr, -1, 1.0f);
    memcpy(a->points, upper, sizeof(upper));

    const float d = Y(17) - 0.5f * (Y(0) + Y(6));
    // Open means that position 17 hangs below the corners' mean height by more than 1/2.5 of the
    // mouth width. For a width of 80 the limit is 32: a drop of 35 is open, 30 is closed.
    const bool open = static_cast<double>(d) > static_cast<double>(X(6) - X(0)) / 2.5;
    float lower[24];
    int32_t n = 0;
    auto add = [&](float x, float y) {
        lower[2 * n] = x;
        lower[2 * n + 1] = y;
        ++n;
    };
    // Pulls an inner lower-lip point 30% towards its outer partner before the fit: y of 120
    // against 130 becomes 123.
    auto blend = [&](int32_t i, int32_t j) { add(0.3f * X(i) + 0.7f * X(j), 0.3f * Y(i) + 0.7f * Y(j)); };
    if (!open) {
        // The order of the entries must match the model. Entries 0, 4, 5 and 11 are upper-lip
        // points that guide the fit; they are not copied back, so the upper fit stands.
        add(X(11), Y(11));
        blend(18, 12);
        blend(17, 13);
        blend(16, 14);
        add(X(7), Y(7));
        add(X(6), Y(6));
        for (int32_t i = 15; i <= 19; ++i) add(X(i), Y(i));
        add(X(0), Y(0));
        part = {n, lower};
        ASMUpdate(s->models[2], &part, nullptr, nullptr, -1, 1.0f);
        for (int32_t e = 1; e <= 3; ++e) SetPoint(a, 11 + e, lower[2 * e], lower[2 * e + 1]);
        // Entries 6 to 10 return to positions 15 to 19, entries 1 to 3 above to 12 to 14.
        for (int32_t e = 6; e <= 10; ++e) SetPoint(a, 9 + e, lower[2 * e], lower[2 * e + 1]);
    } else {
        blend(18, 12);
        blend(17, 13);
        blend(16, 14);
        for (int32_t i = 15; i <= 19; ++i) add(X(i), Y(i));
        part = {n, lower};
        ASMUpdate(s->models[3], &part, nullptr, nullptr, -1, 1.0f);
        // The open model has no upper-lip entries, so all eight map straight to positions 12 to
        // 19.
        for (int32_t e = 0; e < 8; ++e) SetPoint(a, 12 + e, lower[2 * e], lower[2 * e + 1]);
    }
}

void ThreeLevelPath(KstStage* s, MMemMgr manager, const KST_CONFIG& c, KST_POINT* points) {
    Shape2D* a = s->shapes[kShapeA];
    Shape2D* framed = s->shapes[kShapeAFramed];
    const int32_t levels = Passes(c);
    for (int32_t p = 0; p < 2 * levels; ++p) {
        // With three levels the passes visit 2, 1, 0, 2, 1, 0, coarse to fine in each sweep. With
        // zero levels the loop body never runs, so the division below is not reached.
        const int32_t l = 2 - p % 3;
        const int32_t sweep = p / levels;
        const PyramidLevel& level = s->levels[l];
        MouthWindow windows[kMouthPoints];
        // Passed windows are in the pixels of one warped level, so they must not survive into the
        // next pass.
        memset(windows, 0, sizeof(windows));
        Affine4Param t;
        ShapeAffine(a, s->meanSets[0]->shapes[l], nullptr, nullptr, framed, &t);
        WarpLevel(s->searchImage, t, level);
        const int32_t wl = level.image->width, hl = level.image->height;
        for (int32_t k : kVisitOrder) {
            if (kSweepMask[sweep][l][k] == 0) continue;
            const MouthWindow w = MouthSearchWindow(windows[k], k, PointX(framed, k), PointY(framed, k), wl, hl);
            RankedRect items[kRankedRectCapacity];
            RankedRectList list = {0, items};
            for (int32_t y = w.y0; y <= w.y1; ++y) {
                for (int32_t x = w.x0; x <= w.x1; ++x) {
                    int32_t score = 0;
                    // The side patches, 8 pixels left and right, act as a veto: their scores are
                    // overwritten by the centre cascade's, which alone ranks the candidate. A side
                    // patch outside the level also rejects it.
                    if (IsLowerLip(k) &&
                        (!PassCascade(s->cascades[1][l][k], level, x - 8, y, kCascadePatch, kCascadePatch, &score) ||
                         !PassCascade(s->cascades[2][l][k], level, x + 8, y, kCascadePatch, kCascadePatch, &score))) {
                        continue;
                    }
                    if (!PassCascade(s->cascades[0][l][k], level, x, y, kCascadePatch, kCascadePatch, &score)) continue;
                    InsertSortRankedRects(&list, score, x, y, kCascadePatch, kCascadePatch);
                }
            }
            // Keeps the aligned point and passes no window on, so the partner position searches
            // around its own point.
            if (list.count == 0) continue;
            RankedRect winner = list.items[0];
            // Clustering needs at least three candidates; with one or two the first in the ranked
            // list is taken.
            if (list.count >= 3) LargerCluster(manager, list, kCascadePatch, &winner);
            SetPoint(framed, k, static_cast<float>(winner.x + kMouthPointOffsetX),
                     static_cast<float>(winner.y + MouthPointOffsetY(k)));
            const int32_t next = MouthWindowTarget(k);
            if (next >= 0) windows[next] = MouthPassedWindow(winner, l);
        }
        ShapeAffineBack(framed, a, &t);
        // Fitted after mapping back, so the lip models work in work-image coordinates, and the
        // next pass aligns the fitted shape.
        if (c.useShapeModel != 0) FitLips(s, a);
        ToPoints(a, points, true);
    }
}

// Turns the points back, keeps them inside the scaled crop and maps them to source pixels.
void MapBack(KST_POINT* points, const KST_IMAGE* work, const KST_ROTATION* rotation, const KST_CROP* crop) {
    // The rotation reads from this copy while it writes into points.
    KST_POINT upright[KST_POINT_COUNT];
    memcpy(upright, points, sizeof(upright));
    PntsRotateBack(upright, points, rotation);
    const int64_t W = crop->workWidth, e = crop->width;
    for (int32_t i = 0; i < KST_POINT_COUNT; ++i) {
        // Clamped before scaling, so a stray point lands on the crop's edge. Both axes use the
        // width ratio: with a work width of 320, a crop width of 640 and left 100, x = 50 becomes
        // 50 * 640 / 320 + 100 = 200.
        const int64_t x = points[i].x < 0 ? 0 : MinI(points[i].x, work->width - 1);
        const int64_t y = points[i].y < 0 ? 0 : MinI(points[i].y, work->height - 1);
        points[i].x = static_cast<int32_t>((x * e) / W + crop->left);
        points[i].y = static_cast<int32_t>((y * e) / W + crop->top);
    }
}

}  // namespace

// Returns inclusive bounds for the top-left corner of a 16 x 16 patch. Without a given window, a
// point at (50, 60) yields x 34 to 50 and y 44 to 60; position 13 looks 4 pixels lower, at 48 to
// 64. Near a border the result can be empty, and the caller's loops then find nothing.
MouthWindow MouthSearchWindow(const MouthWindow& given, int32_t position, float px, float py, int32_t width,
                              int32_t height) {
    MouthWindow w;
    const bool inner = position == 13;
    if (given.Empty()) {
        w.x0 = px - 16.0f < 0.0f ? 0 : TruncInt(px - 16.0f);
        w.x1 = MinI(TruncInt(px), width - 17);
        const float top = inner ? py - 12.0f : py - 16.0f;
        w.y0 = top < 0.0f ? 0 : TruncInt(top);
        w.y1 = MinI(TruncInt(inner ? py + 4.0f : py), height - 17);
    } else {
        const int32_t dy = inner ? 4 : 8;
        w.x0 = MaxI(given.x0 - 8, 0);
        w.x1 = MinI(given.x1 - 8, width - 17);
        w.y0 = MaxI(given.y0 - dy, 0);
        w.y1 = MinI(given.y1 - dy, height - 17);
    }
    return w;
}

int32_t MouthWindowTarget(int32_t position) {
    return position == 17 ? 13 : position == 18 ? 12 : position == 16 ? 14 : -1;
}

// Reaches further up on level 0. A 16 x 16 winner at (40, 80) there gives x 40 to 56 and y 68 to
// 84, which MouthSearchWindow turns into x 32 to 48 and y 64 to 80 for position 13.
MouthWindow MouthPassedWindow(const RankedRect& winner, int32_t level) {
    const int32_t down = TruncInt(winner.height * 0.25), up = level == 0 ? TruncInt(winner.height * 3 * 0.25) : down;
    return {winner.x, winner.x + winner.width, winner.y - up, winner.y + down};
}

}  // namespace kst

extern "C" int32_t kst_search_mouth(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t, int32_t,
                                    int32_t, int32_t, KST_POINT points[KST_POINT_COUNT], const KST_CONFIG* config,
                                    int32_t, int32_t run, const KST_ROTATION* rotation, const KST_CROP* crop) {
    using namespace kst;
    kst::KstStage* s = SearchStage(handle, kStageMouth);
    if (s == nullptr || work == nullptr || points == nullptr || rotation == nullptr || crop == nullptr) {
        return KST_ERR_NULL;
    }
    // A crop record that no work image of this size can come from.
    if (crop->workWidth != work->width || crop->width <= 0) return KST_ERR_CROP;
    // Once this succeeds, each way out must go through EndSearch.
    const int32_t res = BeginSearch(s, manager, work);
    if (res != KST_OK) return res;
    // Any other value skips the search, but the points are still turned back and mapped to the
    // source.
    if (run == 1) {
        // Both orders are filled up front because Selected works on shape A whichever path it then
        // chooses.
        FromPoints(s->shapes[kShapeA], points, true);
        FromPoints(s->shapes[kShapeB], points, false);
        const int32_t selected = Selected(s, manager);
        if (selected < 0) {
            EndSearch(s, manager);
            return KST_ERR_NOMEM;
        }
        if (selected == 1) {
            SingleLevelPath(s, manager, config != nullptr ? *config : *s->configs[1], points);
        } else {
            ThreeLevelPath(s, manager, config != nullptr ? *config : *s->configs[0], points);
        }
    }
    MapBack(points, work, rotation, crop);
    EndSearch(s, manager);
    return KST_OK;
}
