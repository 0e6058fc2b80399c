// The makeup engine record and the cache helpers shared by its parts.
#ifndef PEXLIN_VTS_ENGINE_H
#define PEXLIN_VTS_ENGINE_H

#include "vts.h"

// Interior format codes: nibbles layout, variant, colour family, 0, 0, 0, bytes per component,
// components (or planes for grey images).
enum : uint32_t {
    VTS_IFMT_GREY1 = 0x10100011u,
    VTS_IFMT_GREY2 = 0x10100012u,
    VTS_IFMT_GREY3 = 0x10100013u,
    VTS_IFMT_GREY4 = 0x10100014u,
    VTS_IFMT_YUYV = 0x21200013u,     // Y0 U Y1 V
    VTS_IFMT_UYVY = 0x22200013u,     // U Y0 V Y1
    VTS_IFMT_Y8U4V4 = 0x23200013u,   // groups of 8 pixels: Y0..Y7 U0..U3 V0..V3
    VTS_IFMT_YYUV = 0x24200013u,     // Y0 Y1 U V
    VTS_IFMT_Y1VY0U = 0x25200013u,   // Y1 V Y0 U
    VTS_IFMT_I422 = 0x30200013u,     // planar, chroma half width, full height
    VTS_IFMT_NV16 = 0x36200013u,     // Y + interleaved U V, full height
    VTS_IFMT_I420 = 0x50200013u,
    VTS_IFMT_NV12 = 0x51200013u,
    VTS_IFMT_NV21 = 0x52200013u,
    VTS_IFMT_YUV444 = 0x00200013u,   // three bytes Y U V
    VTS_IFMT_RGB = 0x00600013u,
    VTS_IFMT_BGR = 0x00700013u,
    VTS_IFMT_RGB565 = 0x01600013u,
    VTS_IFMT_I444 = 0x10200013u,     // three full planes Y, U, V
    VTS_IFMT_PLANES4 = 0x10400013u
};

namespace pexlin_makeup {

// Roll as 16.16 sine and cosine, zoom from image pixels to eye-frame units (<= 65536) and 2^32 / zoom.
struct VTS_EYE_FRAME {
    int32_t sin;
    int32_t cos;
    int32_t zoom;
    int32_t inverseZoom;
};

// One eye crop: box in eye-frame units, pixels R << 16 | G << 8 | B in rows of w, and the eye mask
// resampled into the box (null when the eye masks were not built).
struct VTS_EYE_DATA {
    int32_t left, top, right, bottom;
    uint32_t* pixels;
    uint8_t* mask;
};

typedef ::VTS_IRIS_MASK VTS_IRIS_MASK;


}  // namespace pexlin_makeup

// Anchors a model record may carry.
constexpr int32_t VTS_MAX_ANCHORS = 16;

struct VtsEngine {
    MMemMgr mem;
    __tag_VSVL_OFFSCREEN* image;  // own copy, interior format code

    // Key points.
    VTS_POINT brow[6];
    int32_t browsValid;
    VTS_POINT eye[8];  // per eye: corner, upper lid, other corner, lower lid
    int32_t eyesValid;
    VTS_POINT cheek[6];  // per side: contour point, eye corner, mouth corner
    int32_t cheekValid;
    VTS_POINT lip2[6];   // 4 outer, 2 inner
    VTS_POINT lip3[14];  // 7 outer, 7 inner
    int32_t contourValid;
    VTS_POINT contour[7];
    int32_t lipType;  // 0, 2 or 3
    VTS_POINT lipOut[14];
    __tag_rect eyeRect[2];

    // Iris state.
    VTS_CIRCLE* irisCircles;  // pair, or null
    int32_t irisGiven;        // circles came from the caller
    pexlin_makeup::VTS_EYE_FRAME eyeFrame;
    pexlin_makeup::VTS_EYE_DATA* eyeData;    // pair, or null
    pexlin_makeup::VTS_IRIS_MASK* irisMasks;  // pair, or null

    // Eye caches.
    VTS_AREA_MASK eyeMask[2];
    int32_t eyeMaskBuilt[2];
    VTS_CURVE eyeCurve[2];
    int32_t eyeLine[2];

    // Lip caches.
    VTS_AREA_MASK lipMask;
    VTS_AREA_MASK lipMask2;
    VTS_AREA_MASK mouthMask;
    VTS_CURVE lipCurve[2];       // outer, inner
    VTS_CURVE floatLipCurve[2];  // outer, inner, 15 fraction bits

    // Cheek and brow caches.
    VTS_CURVE cheekCurve;
    VTS_CURVE browCurve[2];

    VTS_TEMPLATE slots[VTS_TEMPLATE_SLOTS];
    VTS_POINT slotAnchors[VTS_TEMPLATE_SLOTS][VTS_MAX_ANCHORS];  // anchors of the model's templates

    // Settings.
    int32_t blushIntensity[4];
    uint32_t blushColor[4];
    int32_t blushColorCount;
    int32_t irisIntensity;
    uint32_t irisColor;  // B<<16 | G<<8 | R
    int32_t lensIntensity;
    int32_t lensMode;
    uint32_t type7Color[4];
    int32_t type7Count;
};

namespace pexlin_makeup {

// The interior code of a makeup code; other values pass unchanged.
uint32_t InteriorCode(uint32_t code);

// Cache drops; each releases what it holds and leaves the record empty.
void DropEyeCaches(VtsEngine* e, int32_t eye);
void DropLipCaches(VtsEngine* e);
void DropCheekCurve(VtsEngine* e);
void FreeIrisCircles(VtsEngine* e);
void DropEyeData(VtsEngine* e);
void DropIrisMasks(VtsEngine* e);
// What a new image or new eye rectangles make stale: eye data, iris masks and (unless kept) circles.
void DropIrisState(VtsEngine* e, bool keepGivenCircles);
// The rectangle a cached mask is kept to: the input image widened by the reach of the mask
// softening (so the mask's bytes over the image are those of an uncut mask); null without an image.
constexpr int32_t kMaskClipMargin = 16;
const __tag_rect* MaskClip(const VtsEngine* e, __tag_rect* storage);

}  // namespace pexlin_makeup

#endif
