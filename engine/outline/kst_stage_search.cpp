// Outline stage searches of the whole face and the eyes: coarse to fine over the three-level
// pyramid, each searched point moved to its classifier's best patch (single eyes: the centre of the
// larger cluster of the ten best), the shape model pulling the points back after every level.
#include "kst_stage_search.h"

#include <string.h>

#include "kst_initial_shape.h"
#include "kst_shape_model.h"

namespace kst {

namespace {

// Converts to fixed point with 16 fraction bits, truncating toward zero: 1.5 gives 98304. NaN
// gives 0 and large values stop at 2^44, because casting an out-of-range float to an integer is
// undefined.
int64_t Fixed16(float v) {
    const float p = v * 65536.0f;
    if (!(p == p)) return 0;
    constexpr float kLimit = 17592186044416.0f;  // 2^44: far outside any image
    if (p >= kLimit) return static_cast<int64_t>(kLimit);
    if (p <= -kLimit) return -static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(p);
}

// Keeps the signed fraction of v in 1/65536 units: -1.25 gives -16384. The range test also rejects
// NaN, since a comparison with NaN is false, and it keeps the inner int32 cast defined. Floats
// that large have no fraction, so 0 is exact for them.
int32_t Fraction16(float v) {
    if (!(v > -2147483520.0f && v < 2147483520.0f)) return 0;
    return static_cast<int32_t>((v - static_cast<float>(static_cast<int32_t>(v))) * 65536.0f);
}

int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }

// Ties a stage's own point numbers, which start at 0, to the shared outline array: stage point k
// is outline point first + k. The two single-eye ranges, 39 to 50 and 51 to 62, together make up
// the range of kStageEye.
struct StageGeometry {
    int32_t first;  // first outline point
    int32_t points;
    int32_t patch;
};

StageGeometry GeometryOf(StageKind kind) {
    switch (kind) {
    case kStageGlobal: return {0, 95, 8};
    case kStageEye: return {39, 24, 10};
    case kStageLeftEye: return {39, 12, 10};
    default: return {51, 12, 10};
    }
}

// Returns the mask as a flat array that SearchLevels indexes with l * points + k, so a mask's row
// length has to equal the point count GeometryOf gives for the same stage.
const uint8_t* MaskOf(const KST_CONFIG& c, StageKind kind) {
    switch (kind) {
    case kStageGlobal: return &c.globalMask[0][0];
    case kStageEye: return &c.eyeMask[0][0];
    case kStageLeftEye: return &c.leftEyeMask[0][0];
    default: return &c.rightEyeMask[0][0];
    }
}

// Half-width of a point's window.
int32_t Radius(StageKind kind, uint8_t R, int32_t point) {
    // The point argument is the outline number, not the stage's own. With R = 10 the global stage
    // gives 7 for points 0 to 18, 5 up to 38, a fixed 6 up to 74 and 10 beyond; the eye stages
    // give 5 throughout.
    if (kind != kStageGlobal) return R >> 1;
    if (point <= 18) return (3 * R) >> 2;
    if (point <= 38) return R >> 1;
    if (point <= 74) return 6;
    return R;
}

// Moves level-frame point k of the stage to its best patch in the window (single eyes: to the
// larger cluster of the ten best).
void SearchPoint(MMemMgr manager, StageKind kind, const LutListRT* list, const PyramidLevel& level, Shape2D* shape,
                 int32_t k, int32_t r, int32_t patch) {
    const int32_t half = patch / 2;
    // The centre is fixed before the scan, so moving the point inside the loop does not shift the
    // window.
    const int64_t cx = TruncInt(static_cast<double>(PointX(shape, k)) + 0.5);
    const int64_t cy = TruncInt(static_cast<double>(PointY(shape, k)) + 0.5);
    // The bounds are top-left corners, hence the shift by half a patch: cx = 50, r = 6 and patch =
    // 8 scan x from 40 to 52. Clamping keeps the patch inside the level, and 64-bit arithmetic
    // keeps a centre at the int32 limits from overflowing. A point far outside leaves an empty
    // range, so it stays where it was.
    const int64_t x0 = Max64(cx - r - half, 0), x1 = Min64(cx + r - half, level.sum->width - patch - 1);
    const int64_t y0 = Max64(cy - r - half, 0), y1 = Min64(cy + r - half, level.sum->height - patch - 1);
    const bool cluster = kind == kStageLeftEye || kind == kStageRightEye;
    RankedRect items[kRankedRectCapacity];
    RankedRectList candidates = {0, items};
    // Starting at 0 means a point moves only for a positive score. The strict comparison below
    // keeps the first of equal scores, in row order.
    int32_t best = 0;
    for (int64_t y = y0; y <= y1; ++y) {
        for (int64_t x = x0; x <= x1; ++x) {
            const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
            const int32_t score = RunLutListRT(list, level.sum, level.squares, xi, yi, patch, patch);
            if (cluster) {
                InsertSortRankedRects(&candidates, score, xi + 1, yi + 2, patch, patch);
            } else if (score > best) {
                best = score;
                SetPoint(shape, k, static_cast<float>(xi + half), static_cast<float>(yi + half) + (patch == 10 ? 0.5f : 0.0f));
            }
        }
    }
    RankedRect winner;
    // An empty candidate list makes LargerCluster return false, and the point then keeps its
    // position.
    if (cluster && LargerCluster(manager, candidates, patch, &winner)) {
        SetPoint(shape, k, static_cast<float>(winner.x + 5), static_cast<float>(winner.y + 5));
    }
}

// The pyramid search of a stage over its current points (stage->shapes[0], work-image pixels).
void SearchLevels(KstStage* s, MMemMgr manager, StageKind kind, const KST_CONFIG& c) {
    const StageGeometry g = GeometryOf(kind);
    const uint8_t* mask = MaskOf(c, kind);
    Shape2D* current = s->shapes[0];
    Shape2D* framed = s->shapes[1];
    // Out-of-range levels from the configuration are dropped here: numbers that are too high are
    // skipped until a valid one comes, and a negative one ends the search.
    for (int32_t l = c.startLevel; l >= c.endLevel; --l) {
        if (l < 0) break;
        if (l >= format::kLevels) continue;
        Affine4Param t;
        // The fit is redone for each level because the previous level has moved the points. It
        // yields both the points in the level's frame and the transform t that the warp and the
        // way back share, so t must stay unchanged until ShapeAffineBack.
        ShapeAffine(current, s->meanSets[0]->shapes[l], nullptr, nullptr, framed, &t);
        WarpLevel(s->searchImage, t, s->levels[l]);
        for (int32_t k = 0; k < g.points; ++k) {
            const LutListRT* list = s->lists[l][k];
            // A masked point, or one without a classifier, keeps its fitted position but still
            // goes through the way back and the shape model with the others.
            if (mask[l * g.points + k] == 0 || list == nullptr) continue;
            SearchPoint(manager, kind, list, s->levels[l], framed, k, Radius(kind, c.searchRadius, g.first + k), g.patch);
        }
        ShapeAffineBack(framed, current, &t);
        // Runs on work-image coordinates, after the points are mapped back, so the next level
        // starts from the corrected shape.
        if (c.useShapeModel != 0) ASMUpdate(s->models[0], current, nullptr, nullptr, c.shapeModes, 1.0f);
    }
}

// Writes just the stage's own range, so an eye search leaves the rest of the outline as the caller
// passed it.
void WriteStagePoints(const Shape2D* current, KST_POINT* points, int32_t first) {
    for (int32_t i = 0; i < current->count; ++i) {
        points[first + i] = {RoundPoint(PointX(current, i)), RoundPoint(PointY(current, i))};
    }
}

// The points array is both input and output: the eye's current outline points seed the search and
// are then overwritten. With run other than 1 the image is still checked and converted, but the
// points stay unchanged and the result is KST_OK.
int32_t SearchEyes(KST_HANDLE handle, StageKind kind, MMemMgr manager, const KST_IMAGE* work, KST_POINT* points,
                   const KST_CONFIG* config, int32_t run) {
    KstStage* s = SearchStage(handle, kind);
    if (s == nullptr || work == nullptr || points == nullptr) return KST_ERR_NULL;
    const int32_t res = BeginSearch(s, manager, work);
    if (res != KST_OK) return res;
    if (run == 1) {
        const StageGeometry g = GeometryOf(kind);
        Shape2D* current = s->shapes[0];
        for (int32_t i = 0; i < g.points; ++i) {
            SetPoint(current, i, static_cast<float>(points[g.first + i].x), static_cast<float>(points[g.first + i].y));
        }
        SearchLevels(s, manager, kind, config != nullptr ? *config : *s->configs[0]);
        WriteStagePoints(current, points, g.first);
    }
    EndSearch(s, manager);
    return KST_OK;
}

}  // namespace

// The kind check keeps a handle of one stage out of another's search, where the point count, masks
// and classifier lists would not match.
KstStage* SearchStage(KST_HANDLE handle, StageKind kind) {
    KstStage* s = reinterpret_cast<KstStage*>(handle);
    return s != nullptr && s->kind == kind ? s : nullptr;
}

int32_t BeginSearch(KstStage* s, MMemMgr manager, const KST_IMAGE* work) {
    const uint32_t f = work->format;
    if ((f != 0x501 && f != 0x701 && f != 0x201) || work->data == nullptr || work->width <= 0 || work->height <= 0) {
        return KST_ERR_FORMAT;
    }
    // Rows of the work image lie pitch bytes apart, and a row holds the pixels of its width.
    const int64_t rowBytes = static_cast<int64_t>(work->width) * (f == 0x501 ? 2 : f == 0x201 ? 3 : 1);
    if (work->pitch < rowBytes) return KST_ERR_FORMAT;
    const uint64_t bytes = static_cast<uint64_t>(ImageCharBytes(work->width, work->height));
    // MMemAlloc takes a 32-bit size, so a larger need is refused before the cast could cut it
    // down.
    if (bytes > UINT32_MAX) return KST_ERR_NOMEM;
    void* block = MMemAlloc(manager, static_cast<uint32_t>(bytes));
    if (block == nullptr) return KST_ERR_NOMEM;
    // The header and rows live in the one block. EndSearch frees searchImage itself, so this
    // pointer has to be the block's own address.
    ImageChar* grey = makeImageChar_buff(block, work->width, work->height);
    int32_t converted = 0;
    if (f == 0x501) {
        // Buff2Img takes packed rows back to back: a row at a time keeps to the work image's pitch.
        for (int32_t i = 0; converted == 0 && i < work->height; ++i) {
            // A one-row view onto row i of the grey image, so the conversion writes straight into
            // it. The loop stops at the first row that fails.
            ImageChar row = {work->width, 1, &grey->rows[i]};
            converted = Buff2Img(work->data + static_cast<ptrdiff_t>(i) * work->pitch, f, work->width, 1, work->pitch, &row);
        }
    } else {
        converted = Buff2Img(work->data, f, work->width, work->height, work->pitch, grey);
    }
    if (converted != 0) {
        MMemFree(manager, block);
        return KST_ERR_FORMAT;
    }
    s->searchImage = grey;
    return KST_OK;
}

// Pairs with a successful BeginSearch. Clearing the pointer makes a second call harmless.
void EndSearch(KstStage* s, MMemMgr manager) {
    if (s->searchImage != nullptr) MMemFree(manager, s->searchImage);
    s->searchImage = nullptr;
}

// The level's image and both integrals are overwritten, so SearchPoint scores are valid just for
// the latest transform.
void WarpLevel(const ImageChar* grey, const Affine4Param& t, const PyramidLevel& level) {
    const int64_t fixed[4] = {Fixed16(t.a), Fixed16(t.b), Fixed16(t.tx), Fixed16(t.ty)};
    const int32_t weights[4] = {Fraction16(t.a), Fraction16(t.b), Fraction16(t.tx), Fraction16(t.ty)};
    ImageAffine(grey, level.image, fixed, weights, nullptr);
    IntegImage(level.image, level.sum, level.squares);
}

int32_t TruncInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool LargerCluster(MMemMgr manager, const RankedRectList& list, int32_t size, RankedRect* out) {
    const int32_t n = list.count;
    if (n <= 0) return false;
    float data[2 * kRankedRectCapacity];
    // Zeroed labels put all entries in cluster 0 if the clustering assigns none, which makes the
    // result their plain mean.
    int32_t labels[kRankedRectCapacity] = {};
    for (int32_t i = 0; i < n; ++i) {
        data[2 * i] = static_cast<float>(list.items[i].x);
        data[2 * i + 1] = static_cast<float>(list.items[i].y);
    }
    KMeansCluster(manager, data, n, 2, 2, labels, 10, 1.0);
    int32_t count[2] = {0, 0};
    int64_t sx[2] = {0, 0}, sy[2] = {0, 0};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = labels[i] == 1 ? 1 : 0;
        ++count[c];
        sx[c] += list.items[i].x;
        sy[c] += list.items[i].y;
    }
    RankedRect clusters[2];
    for (int c = 0; c < 2; ++c) {
        // An empty cluster has no mean; the guard avoids dividing by zero, and its count of 0
        // ranks it behind the other.
        const float mx = count[c] > 0 ? static_cast<float>(sx[c]) / static_cast<float>(count[c]) : 0.0f;
        const float my = count[c] > 0 ? static_cast<float>(sy[c]) / static_cast<float>(count[c]) : 0.0f;
        clusters[c] = {count[c], TruncInt(mx), TruncInt(my), size, size};
    }
    // The list points at clusters, so sorting reorders that array in place. The count sits in the
    // score field: three entries at x 10, 11 and 12 against one at 30 give {3, 11, ...} as the
    // winner.
    RankedRectList sorted = {2, clusters};
    BubbleSortRects(&sorted);
    *out = clusters[0];
    return true;
}

}  // namespace kst

extern "C" {

int32_t kst_search_global(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x, int32_t y, int32_t w,
                          int32_t h, KST_POINT points[KST_POINT_COUNT], const KST_CONFIG* config, int32_t /*reserved*/,
                          int32_t mode) {
    using namespace kst;
    kst::KstStage* s = SearchStage(handle, kStageGlobal);
    if (s == nullptr || work == nullptr || points == nullptr) return KST_ERR_NULL;
    int32_t res = BeginSearch(s, manager, work);
    if (res != KST_OK) return res;
    Shape2D* current = s->shapes[0];
    // Mode 0 returns the guessed points without a search, and mode 1 refines its initial points
    // through the pyramid. Other modes skip both and write out what shapes[0] already holds.
    if (mode == 0 || mode == 1) {
        VMJB_POINT key[kKeyPoints];
        const int32_t features = GetFacialFeatures(manager, work, x, y, w, h, key);
        if (features != VMJB_OK) {
            // The grey image is already allocated here, so this early return has to release it.
            EndSearch(s, manager);
            // The feature points' own codes stay apart from the outline's.
            return features == kFeatureScratchFailed ? KST_ERR_NOMEM : KST_ERR_FEATURES + features;
        }
        KST_POINT seed[KST_POINT_COUNT];
        if (mode == 1) {
            InitialPnt(seed, x, y, w, h, key);
        } else {
            GuessPnt(seed, x, y, w, h, key);
        }
        for (int32_t i = 0; i < KST_POINT_COUNT; ++i) {
            SetPoint(current, i, static_cast<float>(seed[i].x), static_cast<float>(seed[i].y));
        }
        if (mode == 1) SearchLevels(s, manager, kStageGlobal, config != nullptr ? *config : *s->configs[0]);
    }
    WriteStagePoints(current, points, 0);
    EndSearch(s, manager);
    return res;
}

// Fits both eyes as one shape of 24 points, moving a point to its single best patch. The face
// rectangle is ignored; the start comes from points, so the outline must be filled beforehand.
int32_t kst_search_eye(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t, int32_t, int32_t, int32_t,
                       KST_POINT points[KST_POINT_COUNT], const KST_CONFIG* config, int32_t, int32_t run) {
    return kst::SearchEyes(handle, kst::kStageEye, manager, work, points, config, run);
}

// Updates outline points 39 to 50, using the cluster of best candidates instead of the single
// best.
int32_t kst_search_lefteye(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t, int32_t, int32_t,
                           int32_t, KST_POINT points[KST_POINT_COUNT], const KST_CONFIG* config, int32_t, int32_t run) {
    return kst::SearchEyes(handle, kst::kStageLeftEye, manager, work, points, config, run);
}

// Updates outline points 51 to 62 in the same way as the left eye.
int32_t kst_search_righteye(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t, int32_t, int32_t,
                            int32_t, KST_POINT points[KST_POINT_COUNT], const KST_CONFIG* config, int32_t, int32_t run) {
    return kst::SearchEyes(handle, kst::kStageRightEye, manager, work, points, config, run);
}

}  // extern "C"
