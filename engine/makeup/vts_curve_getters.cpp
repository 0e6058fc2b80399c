// Curves of brows, eyes, cheek and lips handed out from the engine's caches.
#include "vts_curve.h"
#include "vts_engine.h"

using namespace pexlin_makeup;

namespace {

// Builds the lip curves of the engine's lip type at scale into curves (outer, inner) when empty.
int32_t BuildLipCurves(VtsEngine* e, VTS_CURVE curves[2], int32_t scale) {
    // Types other than 2 and 3 are turned away before any key point is read, so the cached curves
    // stay as they were.
    if (e->lipType != 2 && e->lipType != 3) {
        return VTS_ERR_LIP_TYPE;
    }
    VTS_POINT outer[7], inner[7];
    int32_t n;
    if (e->lipType == 2) {
        n = 4;
        for (int32_t i = 0; i < 4; ++i) {
            outer[i] = e->lip2[i];
        }
        // Both outlines share points 0 and 2; the inner one takes points 4 and 5 where the outer
        // one has 1 and 3.
        inner[0] = e->lip2[0];
        inner[1] = e->lip2[4];
        inner[2] = e->lip2[2];
        inner[3] = e->lip2[5];
    } else {
        n = 7;
        for (int32_t i = 0; i < 7; ++i) {
            outer[i] = e->lip3[i];
            inner[i] = e->lip3[7 + i];
        }
    }
    // A filled curve is reused without comparing key points or scale, so it must be emptied when
    // the points change, and each scale needs its own pair.
    if (curves[0].count < 1) {
        const int32_t res = vtsCreateOuterLipCurve(e->mem, outer, n, &curves[0], scale);
        if (res != VTS_OK) {
            return res;
        }
    }
    if (curves[1].count < 1) {
        const int32_t res = vtsCreateInnerLipCurve(e->mem, inner, n, &curves[1], scale);
        if (res != VTS_OK) {
            return res;
        }
    }
    return VTS_OK;
}

}  // namespace

extern "C" {

int32_t VTS_GetEyebrowCurve(VTS_CONTEXT e, VTS_CURVE* first, VTS_CURVE* second) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    if (!e->browsValid) {
        return VTS_ERR_NO_KEY_POINTS;
    }
    VTS_CURVE* outs[2] = {first, second};
    for (int32_t side = 0; side < 2; ++side) {
        if (outs[side] == nullptr) {
            continue;
        }
        // The brow curve is rebuilt on each request, which ends the life of the points handed out
        // for this side earlier.
        vtsReleaseCurve(e->mem, &e->browCurve[side]);
        vtsCreateEyebrowCurve(e->mem, e->brow + 3 * side, 3, &e->browCurve[side]);
        *outs[side] = e->browCurve[side];
    }
    return VTS_OK;
}

int32_t VTS_GetEyeCurve(VTS_CONTEXT e, VTS_CURVE* first, VTS_CURVE* second) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    if (!e->eyesValid) {
        return VTS_ERR_NO_KEY_POINTS;
    }
    VTS_CURVE* outs[2] = {first, second};
    for (int32_t side = 0; side < 2; ++side) {
        if (outs[side] == nullptr) {
            continue;
        }
        // The curve is built on first request and then kept; side 1 reads eye[4] to eye[7], and
        // eyeLine is filled along with it.
        if (e->eyeCurve[side].points == nullptr) {
            const int32_t res =
                vtsCreateEyeCurve(e->mem, e->eye + 4 * side, 4, &e->eyeCurve[side], &e->eyeLine[side]);
            if (res != VTS_OK) {
                // A partly built curve must not stay behind, since the null test above would take
                // it for a finished one.
                vtsReleaseCurve(e->mem, &e->eyeCurve[side]);
                return res;
            }
        }
        *outs[side] = e->eyeCurve[side];
    }
    return VTS_OK;
}

int32_t VTS_GetCheekCurve(VTS_CONTEXT e, VTS_CURVE* out) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    if (!e->contourValid) {
        return VTS_ERR_NO_KEY_POINTS;
    }
    // With no destination the call still tells whether the contour is present, without building
    // anything.
    if (out == nullptr) {
        return VTS_OK;
    }
    if (e->cheekCurve.points == nullptr) {
        const int32_t res = CreateBSpline(e->mem, e->contour, 7, &e->cheekCurve, 1);
        if (res != VTS_OK) {
            return res;
        }
    }
    *out = e->cheekCurve;
    return VTS_OK;
}

int32_t VTS_GetLipCurve(VTS_CONTEXT e, VTS_CURVE* outer, VTS_CURVE* inner) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    // Both curves are built even when one destination is null, and on failure neither destination
    // is written.
    const int32_t res = BuildLipCurves(e, e->lipCurve, 1);
    if (res != VTS_OK) {
        return res;
    }
    // The copy shares its point buffer with the cache, so it lasts until the engine drops its lip
    // curves and is not the caller's to release.
    if (outer != nullptr) {
        *outer = e->lipCurve[0];
    }
    if (inner != nullptr) {
        *inner = e->lipCurve[1];
    }
    return VTS_OK;
}

int32_t VTS_GetFloatLipCurve(VTS_CONTEXT e, VTS_CURVE* outer, VTS_CURVE* inner) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    // At this scale a coordinate of 10.5 is stored as 344064; the separate cache keeps such values
    // apart from the pixel curves.
    const int32_t res = BuildLipCurves(e, e->floatLipCurve, 0x8000);
    if (res != VTS_OK) {
        return res;
    }
    if (outer != nullptr) {
        *outer = e->floatLipCurve[0];
    }
    if (inner != nullptr) {
        *inner = e->floatLipCurve[1];
    }
    return VTS_OK;
}

}  // extern "C"
