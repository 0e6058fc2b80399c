// Key points of brows, eyes, cheeks, contour and lips taken from the face outline.
#include <string.h>

#include "vts_engine.h"
#include "vts_math.h"

namespace pexlin_makeup {

// Exact comparison, 1 when all n points match. The setters below use it to decide whether cached
// results are still good.
int32_t vtsIsSameFeaturePts(const VTS_POINT* a, const VTS_POINT* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (a[i].x != b[i].x || a[i].y != b[i].y) {
            return 0;
        }
    }
    return 1;
}

// Bounding box of four points with right and bottom exclusive: x from 10 to 30 gives left 10 and
// right 31. Even four equal points give a 1 x 1 box.
void vtsGetEyeRect(__tag_rect* out, const VTS_POINT* p) {
    int32_t l = p[0].x, t = p[0].y, r = p[0].x, b = p[0].y;
    for (int32_t i = 1; i < 4; ++i) {
        l = p[i].x < l ? p[i].x : l;
        t = p[i].y < t ? p[i].y : t;
        r = p[i].x > r ? p[i].x : r;
        b = p[i].y > b ? p[i].y : b;
    }
    *out = {l, t, r + 1, b + 1};
}

// Shifts base at right angles to a-b by the squared length over 4096. For a = (0,0) and b = (64,0)
// it moves 1 down, for b = (128,0) it moves 4. Swapping a and b reverses the direction.
void vtsNormalOffset(VTS_POINT* out, const VTS_POINT* a, const VTS_POINT* base, const VTS_POINT* b) {
    const int64_t ex = static_cast<int64_t>(a->x) - b->x, ey = static_cast<int64_t>(a->y) - b->y;
    const uint64_t d2 = static_cast<uint64_t>(ex * ex + ey * ey);
    const int64_t len = vtsLSQRT(d2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d2));
    out->x = static_cast<int32_t>(base->x + len * ey / 4096);
    out->y = static_cast<int32_t>(base->y + len * (static_cast<int64_t>(b->x) - a->x) / 4096);
}

}  // namespace pexlin_makeup

using namespace pexlin_makeup;

namespace {

// Adds in 64 bits so that large coordinates cannot overflow.
VTS_POINT Mid(const VTS_POINT& a, const VTS_POINT& b) {
    return {static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x) / 2),
            static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y) / 2)};
}

// Goes one sixteenth of the way from p to q: 100 toward 132 gives 102.
VTS_POINT MoveToward(const VTS_POINT& p, const VTS_POINT& q) {
    return {static_cast<int32_t>(p.x + (static_cast<int64_t>(q.x) - p.x) / 16),
            static_cast<int32_t>(p.y + (static_cast<int64_t>(q.y) - p.y) / 16)};
}

// Stores an eye's four points, dropping that eye's curve and mask and the iris circles when they moved.
void StoreEye(VtsEngine* e, int32_t eye, const VTS_POINT pts[4]) {
    VTS_POINT* stored = e->eye + 4 * eye;
    // Must run before the copy below; afterwards the new points would equal themselves and stale
    // caches would survive.
    if (!vtsIsSameFeaturePts(pts, stored, 4)) {
        DropEyeCaches(e, eye);
        FreeIrisCircles(e);
    }
    memcpy(stored, pts, 4 * sizeof(VTS_POINT));
}

void StoreEyeRects(VtsEngine* e, const __tag_rect rects[2]) {
    // Boxes that are byte for byte the same keep the iris state, so repeating an outline does not
    // discard it.
    if (memcmp(rects, e->eyeRect, sizeof(e->eyeRect)) != 0) {
        DropIrisState(e, true);
    }
    memcpy(e->eyeRect, rects, sizeof(e->eyeRect));
}

// Fills every key point group from the 95-point outline. Groups with cached results are compared
// before being overwritten, so an unchanged outline keeps its caches.
void FromOutline95(VtsEngine* e, const VTS_POINT* p) {
    const VTS_POINT brow[6] = {p[19], Mid(p[21], p[26]), p[24], p[29], Mid(p[32], p[37]), p[34]};
    memcpy(e->brow, brow, sizeof(brow));
    e->browsValid = 1;

    // One end of each eye is drawn in by a sixteenth of the way to the opposite end: p[39] for the
    // first eye, p[57] for the second.
    const VTS_POINT first[4] = {MoveToward(p[39], p[45]), p[42], p[45], p[48]};
    const VTS_POINT second[4] = {p[51], p[54], MoveToward(p[57], p[51]), p[60]};
    StoreEye(e, 0, first);
    StoreEye(e, 1, second);
    e->eyesValid = 1;

    const VTS_POINT cheek[6] = {p[3], p[39], p[75], p[15], p[57], p[81]};
    memcpy(e->cheek, cheek, sizeof(cheek));
    e->cheekValid = 1;

    const VTS_POINT contour[7] = {p[3], p[5], p[7], p[9], p[11], p[13], p[15]};
    if (!vtsIsSameFeaturePts(contour, e->contour, 7)) {
        DropCheekCurve(e);
    }
    memcpy(e->contour, contour, sizeof(contour));
    e->contourValid = 1;

    // A lip type set through VTS_SetLipKeyPts survives a new outline; type 0, left by the 26- and
    // 16-point inputs, becomes 2.
    if (e->lipType == 0) {
        e->lipType = 2;
    }
    const VTS_POINT lip2[6] = {p[75], p[78], p[81], p[84], p[89], p[93]};
    // Both lip sets are always refreshed, but only a change in the set of the active type drops
    // the lip caches.
    if (e->lipType == 2 && !vtsIsSameFeaturePts(lip2, e->lip2, 6)) {
        DropLipCaches(e);
    }
    memcpy(e->lip2, lip2, sizeof(lip2));
    const VTS_POINT lip3[14] = {p[75], p[77], p[78], p[79], p[81], p[83], p[85],
                                p[87], p[88], p[89], p[90], p[91], p[92], p[94]};
    if (e->lipType == 3 && !vtsIsSameFeaturePts(lip3, e->lip3, 14)) {
        DropLipCaches(e);
    }
    memcpy(e->lip3, lip3, sizeof(lip3));

    __tag_rect rects[2];
    // Reads the eye points from the engine, so both StoreEye calls must come first.
    vtsGetEyeRect(&rects[0], e->eye);
    vtsGetEyeRect(&rects[1], e->eye + 4);
    StoreEyeRects(e, rects);
}

// This layout supplies only the eyes. The other groups keep their old points in memory, so their
// valid flags and lip type 0 are what mark them as unusable.
void FromOutline26(VtsEngine* e, const VTS_POINT* p) {
    e->browsValid = 0;
    e->cheekValid = 0;
    const VTS_POINT first[4] = {p[4], p[22], p[6], p[23]};
    const VTS_POINT second[4] = {p[8], p[24], p[10], p[25]};
    StoreEye(e, 0, first);
    StoreEye(e, 1, second);
    e->eyesValid = 1;
    e->contourValid = 0;
    DropCheekCurve(e);
    e->lipType = 0;
    DropLipCaches(e);
    __tag_rect rects[2];
    vtsGetEyeRect(&rects[0], e->eye);
    vtsGetEyeRect(&rects[1], e->eye + 4);
    StoreEyeRects(e, rects);
}

// Box around two points in any order, right and bottom exclusive: (10,20) and (30,18) give {10,
// 18, 31, 21}.
__tag_rect PairRect(const VTS_POINT& a, const VTS_POINT& b) {
    return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, (a.x > b.x ? a.x : b.x) + 1, (a.y > b.y ? a.y : b.y) + 1};
}

// Supplies cheeks and eye boxes but no eye points, so everything derived from eye points is
// dropped. Each box spans just two points and may be a single row high.
void FromFeatures16(VtsEngine* e, const VTS_POINT* p) {
    e->browsValid = 0;
    const VTS_POINT cheek[6] = {p[12], p[0], p[8], p[13], p[7], p[10]};
    memcpy(e->cheek, cheek, sizeof(cheek));
    e->cheekValid = 1;
    e->eyesValid = 0;
    DropEyeCaches(e, 0);
    DropEyeCaches(e, 1);
    FreeIrisCircles(e);
    e->contourValid = 0;
    DropCheekCurve(e);
    e->lipType = 0;
    DropLipCaches(e);
    e->eyeRect[0] = PairRect(p[0], p[3]);
    e->eyeRect[1] = PairRect(p[4], p[7]);
}

}  // namespace

extern "C" {

// count selects the point layout, and outline must hold that many points. An unknown count leaves
// the engine unchanged.
int32_t VTS_SetInputKestrin(VTS_CONTEXT e, const VTS_POINT* outline, int32_t count) {
    if (e == nullptr || outline == nullptr) {
        return VTS_ERR_NULL;
    }
    switch (count) {
    case 95:
        FromOutline95(e, outline);
        return VTS_OK;
    case 26:
        FromOutline26(e, outline);
        return VTS_OK;
    case 16:
        FromFeatures16(e, outline);
        return VTS_OK;
    default:
        return VTS_ERR_POINT_COUNT;
    }
}

// Type 2 takes 4 outer and 2 inner points, type 3 takes 7 and 7. All checks come before the first
// write, so a refused call changes nothing.
int32_t VTS_SetLipKeyPts(VTS_CONTEXT e, const VTS_CURVE* outer, const VTS_CURVE* inner, int32_t type) {
    if (e == nullptr || outer == nullptr || inner == nullptr) {
        return VTS_ERR_NULL;
    }
    const int32_t nOuter = type == 2 ? 4 : 7, nInner = type == 2 ? 2 : 7;
    if ((type != 2 && type != 3) || outer->count != nOuter || inner->count != nInner || outer->points == nullptr ||
        inner->points == nullptr) {
        return VTS_ERR_LIP_TYPE;
    }
    // Each set is one array with the inner points directly after the outer ones; VTS_GetLipKeyPts
    // splits it the same way.
    VTS_POINT* stored = type == 2 ? e->lip2 : e->lip3;
    bool copied = false;
    if (!vtsIsSameFeaturePts(outer->points, stored, nOuter)) {
        memcpy(stored, outer->points, static_cast<size_t>(nOuter) * sizeof(VTS_POINT));
        copied = true;
    }
    if (!vtsIsSameFeaturePts(inner->points, stored + nOuter, nInner)) {
        memcpy(stored + nOuter, inner->points, static_cast<size_t>(nInner) * sizeof(VTS_POINT));
        copied = true;
    }
    // Compared before lipType is overwritten. A new type drops the caches even when its points
    // were already stored, since the outline input fills both sets.
    const bool typeChanged = e->lipType != type;
    e->lipType = type;
    if (typeChanged || copied) {
        DropLipCaches(e);
    }
    return VTS_OK;
}

int32_t VTS_GetLipKeyPts(VTS_CONTEXT e, VTS_CURVE* outer, VTS_CURVE* inner, int32_t type) {
    if (e == nullptr || outer == nullptr || inner == nullptr) {
        return VTS_ERR_NULL;
    }
    if (type != 2 && type != 3) {
        return VTS_ERR_LIP_TYPE;
    }
    const int32_t nOuter = type == 2 ? 4 : 7, nInner = type == 2 ? 2 : 7;
    // The returned curves point into this engine buffer, so a later call overwrites them, while
    // writing through them leaves the stored key points alone. The type asked for need not be the
    // active one.
    memcpy(e->lipOut, type == 2 ? e->lip2 : e->lip3, static_cast<size_t>(nOuter + nInner) * sizeof(VTS_POINT));
    *outer = {e->lipOut, nOuter};
    *inner = {e->lipOut + nOuter, nInner};
    return VTS_OK;
}

// Shifts points 48 and 60 in the caller's array, so it has to run before VTS_SetInputKestrin to
// have an effect. Each further call shifts them again. Other counts are accepted and left as they
// are.
int32_t VTS_AutoTuneOutlinePts(void*, VTS_POINT* outline, int32_t count) {
    if (count != 95 || outline == nullptr) {
        return VTS_OK;
    }
    VTS_POINT moved;
    vtsNormalOffset(&moved, &outline[39], &outline[48], &outline[45]);
    outline[48] = moved;
    vtsNormalOffset(&moved, &outline[51], &outline[60], &outline[57]);
    outline[60] = moved;
    return VTS_OK;
}

}  // extern "C"
