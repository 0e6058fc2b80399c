// Engine creation and release, the input image and the version record.
#include "vts_engine.h"

#include <string.h>

#include "vts_curve.h"
#include "vts_iris.h"
#include "vts_mask.h"

namespace {

const COMPONENT_VERSION kVersion = {1, 2, 0, 141, "Velmora_Tessaly_1.2.0.141", "02/04/2013",
                                    "Copyright (c) 2013 Velmora. All rights reserved."};

}  // namespace

namespace pexlin_makeup {

// Clearing the pointer makes a repeated call harmless; the two functions below do the same.
void FreeIrisCircles(VtsEngine* e) {
    if (e->irisCircles != nullptr) {
        MMemFree(e->mem, e->irisCircles);
        e->irisCircles = nullptr;
    }
}

void DropEyeData(VtsEngine* e) {
    if (e->eyeData != nullptr) {
        // What the block refers to has to be released before the block itself, which holds the
        // references.
        ReleaseBothEyeData(e->mem, e->eyeData);
        MMemFree(e->mem, e->eyeData);
        e->eyeData = nullptr;
    }
}

void DropIrisMasks(VtsEngine* e) {
    if (e->irisMasks != nullptr) {
        ReleaseBothIrisMask(e->mem, e->irisMasks);
        MMemFree(e->mem, e->irisMasks);
        e->irisMasks = nullptr;
    }
}

void DropIrisState(VtsEngine* e, bool keepGivenCircles) {
    DropEyeData(e);
    // Circles survive only if the caller asks for it and irisGiven is set; eye data and iris masks
    // are dropped either way.
    if (!(keepGivenCircles && e->irisGiven)) {
        FreeIrisCircles(e);
    }
    DropIrisMasks(e);
}

// Returns null without an image; otherwise the result is storage itself, so it lives as long as
// the caller's rectangle.
const __tag_rect* MaskClip(const VtsEngine* e, __tag_rect* storage) {
    if (e->image == nullptr) {
        return nullptr;
    }
    // The 64-bit margin keeps the limit tests and sums below from overflowing. A width of 640
    // gives a right edge of 640 plus the margin, and a width too near INT32_MAX is held at
    // INT32_MAX.
    const int64_t m = kMaskClipMargin;
    *storage = {static_cast<int32_t>(-m), static_cast<int32_t>(-m),
                static_cast<int32_t>(e->image->width > INT32_MAX - m ? INT32_MAX : e->image->width + m),
                static_cast<int32_t>(e->image->height > INT32_MAX - m ? INT32_MAX : e->image->height + m)};
    return storage;
}

void DropEyeCaches(VtsEngine* e, int32_t eye) {
    vtsReleaseCurve(e->mem, &e->eyeCurve[eye]);
    // eyeLine was filled together with the curve and means nothing without it.
    e->eyeLine[eye] = 0;
    vtsAreaMaskRelease(e->mem, &e->eyeMask[eye]);
    e->eyeMaskBuilt[eye] = 0;
}

// The pixel and the fixed-point curves go together, since BuildLipCurves would otherwise return
// outlines of the old key points from either cache.
void DropLipCaches(VtsEngine* e) {
    vtsAreaMaskRelease(e->mem, &e->lipMask);
    vtsAreaMaskRelease(e->mem, &e->lipMask2);
    vtsAreaMaskRelease(e->mem, &e->mouthMask);
    for (int32_t i = 0; i < 2; ++i) {
        vtsReleaseCurve(e->mem, &e->lipCurve[i]);
        vtsReleaseCurve(e->mem, &e->floatLipCurve[i]);
    }
}

void DropCheekCurve(VtsEngine* e) { vtsReleaseCurve(e->mem, &e->cheekCurve); }

}  // namespace pexlin_makeup

using namespace pexlin_makeup;

extern "C" {

int32_t VTS_InitialEngine(MMemMgr manager, VTS_CONTEXT* out) {
    if (out == nullptr) {
        return VTS_ERR_NULL;
    }
    *out = nullptr;
    VtsEngine* e = static_cast<VtsEngine*>(MMemAlloc(manager, sizeof(VtsEngine)));
    if (e == nullptr) {
        return VTS_ERR_NOMEM;
    }
    // Zeroing marks all key points as not valid and all caches as empty, a state that the getters
    // and the release helpers rely on.
    memset(e, 0, sizeof(*e));
    e->mem = manager;
    e->blushIntensity[0] = 50;
    e->blushColor[0] = 0x6D80E1u;
    e->blushColorCount = 1;
    e->irisIntensity = 50;
    e->lensIntensity = 50;
    e->type7Color[0] = 0x45423Eu;
    e->type7Count = 1;
    *out = e;
    return VTS_OK;
}

void VTS_UnInitialEngine(VTS_CONTEXT e) {
    if (e == nullptr) {
        return;
    }
    // Passing false frees the circles even if they were given. All releases go through e->mem, so
    // the engine block itself must go last.
    DropIrisState(e, false);
    for (int32_t eye = 0; eye < 2; ++eye) {
        DropEyeCaches(e, eye);
    }
    DropCheekCurve(e);
    DropLipCaches(e);
    for (VTS_CURVE& brow : e->browCurve) {
        vtsReleaseCurve(e->mem, &brow);
    }
    if (e->image != nullptr) {
        MMemFree(e->mem, e->image);
    }
    MMemFree(e->mem, e);
}

int32_t VTS_SetInputImage(VTS_CONTEXT e, const __tag_VSVL_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) {
        return VTS_ERR_NULL;
    }
    if (e->image == nullptr) {
        e->image = static_cast<__tag_VSVL_OFFSCREEN*>(MMemAlloc(e->mem, sizeof(__tag_VSVL_OFFSCREEN)));
        if (e->image == nullptr) {
            return VTS_ERR_NOMEM;
        }
        memset(e->image, 0, sizeof(*e->image));
    }
    // The sizes have to be compared before the stored descriptor is overwritten. A first image
    // counts as resized unless both its sides are zero, because the descriptor starts out zeroed.
    const bool resized = e->image->width != image->width || e->image->height != image->height;
    VTS_TransToInteriorImgFmt(e->image, image);
    // Iris state is dropped even at an unchanged size, as the pixels may differ.
    DropIrisState(e, false);
    // The curves stay, because they are built from key points alone and do not depend on the image
    // size.
    if (resized) {
        // Eye and lip masks are kept to the image they were made for.
        for (int32_t eye = 0; eye < 2; ++eye) {
            vtsAreaMaskRelease(e->mem, &e->eyeMask[eye]);
            e->eyeMaskBuilt[eye] = 0;
        }
        vtsAreaMaskRelease(e->mem, &e->lipMask);
        vtsAreaMaskRelease(e->mem, &e->lipMask2);
        vtsAreaMaskRelease(e->mem, &e->mouthMask);
    }
    return VTS_OK;
}

// The record is static, so the pointer stays valid without an engine and must not be freed.
const COMPONENT_VERSION* VTS_GetCommonVersion(void) { return &kVersion; }

}  // extern "C"
