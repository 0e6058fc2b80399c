// Reshaping internals: the context and warp model, image views and copies, the warps' drivers.
#ifndef PEXLIN_WDL_INTERNAL_H
#define PEXLIN_WDL_INTERNAL_H

#include <stdint.h>

#include <array>

#include "wdl.h"

namespace wdl {

struct WdlPoint {
    int32_t x;
    int32_t y;
};

struct WDL_WARPMODEL;
typedef void (*WdlUpdateFn)(int32_t r2, int32_t* u, int32_t* v, WDL_WARPMODEL* model);

constexpr int32_t kWorkingPointCount = 12;

struct WDL_WARPMODEL {
    int32_t s0;
    int32_t s1;
    int32_t columnStep;
    int32_t rowStep;
    int32_t inverseColumnStep;
    int32_t inverseRowStep;
    int32_t scanKind;
    __tag_rect region;
    int32_t orientation;
    WdlPoint points[kWorkingPointCount];
    WdlUpdateFn update;
};

struct WDL_POINTPAIR {
    int32_t x, y;           // source
    int32_t dx_, dy_;       // destination
    WDL_POINTPAIR* next;
};

struct WDL_LINEPAIR {
    int32_t sx0, sy0, sx1, sy1;  // source segment
    int32_t dx0, dy0, dx1, dy1;  // destination segment
    WDL_LINEPAIR* next;
};

struct WDL_EXPREGION {
    int32_t left, top, right, bottom;
    WDL_POINTPAIR* pointPairs;
    WDL_LINEPAIR* linePairs;
    WDL_EXPREGION* next;
};

// Expression parameters of one face.
struct WDL_FACEPARAMS {
    const int32_t* points;
    int32_t eyeMouth;
    int32_t eyeMouthPart;
    int32_t bounds[4];
    WDL_EXPREGION* regions;
    int32_t strength;
};

// Per-region parameters of the expression warps and the nose highlight.
struct WDL_TRANSFORMPARAMS {
    int32_t width, height;
    int32_t borderLeft, borderTop, borderRight, borderBottom;
    int32_t limitX, limitY;
    int32_t highlightIntensity;
    int32_t noseWidth;
    uint32_t format;
    int32_t dstX, dstY;
    uint8_t* srcPlane0;
    int32_t srcPitch0;
    uint8_t* srcPlane1;
    uint8_t* srcPlane2;
    int32_t srcPitch1, srcPitch2;
    uint8_t* dstPlane0;
    int32_t dstPitch0;
    uint8_t* dstPlane1;
    uint8_t* dstPlane2;
    int32_t dstPitch1, dstPitch2;
};

}  // namespace wdl

struct WDL_CONTEXT {
    MMemMgr manager;
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t mode;
    int32_t intensity;
    WDL_REGIONLIST* regions;
    int32_t angle;
    int32_t uprightWidth;
    int32_t uprightHeight;
    wdl::WDL_WARPMODEL* model;
    wdl::WDL_FACEPARAMS* faceParams;
    wdl::WDL_TRANSFORMPARAMS* transformParams;
};

namespace wdl {

constexpr int32_t kRegionSlots = 3;

// Q15 product: 64-bit product shifted right arithmetically by 15, low 32 bits kept.
inline int32_t Mul15(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> 15)));
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// True for the YUV codes the warps handle directly.
bool IsYuvFormat(uint32_t format);
// True when every plane the layout of a format the warps handle has is present (formats they do not
// handle: true).
bool HasPlanes(const __tag_VSVL_OFFSCREEN* image);
// Bytes per pixel of plane 0 that the image functions use: 3, 1 or 2.
int32_t BytesPerPixel(uint32_t format);

__tag_VSVL_OFFSCREEN* wdlFillOffscnData(__tag_VSVL_OFFSCREEN* view, const __tag_VSVL_OFFSCREEN* image, int32_t x,
                                        int32_t y, int32_t bytesPerPixel);
void wdlCopyOffscnData(__tag_VSVL_OFFSCREEN* to, const __tag_VSVL_OFFSCREEN* from, int32_t width, int32_t height,
                       int32_t bytesPerPixel);
void wdlCopyPlaneRows(uint8_t* to, int32_t toPitch, const uint8_t* from, int32_t fromPitch, int32_t length,
                      int32_t rows);

// A w x h image in `format` in one block from the manager; null when it cannot be had. The block is
// view->plane[0]; release it with FreeTempImage.
bool AllocTempImage(MMemMgr manager, uint32_t format, int32_t w, int32_t h, __tag_VSVL_OFFSCREEN* view);
void FreeTempImage(MMemMgr manager, __tag_VSVL_OFFSCREEN* view);

// Working region, eye rectangles and rotations.
void wdlRotateRegions(int32_t W, int32_t H, __tag_rect* rects, int32_t rectCount, int32_t angle, WdlPoint* points,
                      int32_t pointCount, int32_t* turnedWidth, int32_t* turnedHeight);
void wdlEyeRect(const WdlPoint* a, const WdlPoint* b, __tag_rect* r);
void wdlCalcBubbleRect(WdlPoint* p1, WdlPoint* p2, WdlPoint* p3, WdlPoint* p4, int32_t intensity, __tag_rect* eyes);
void wdlGetDistortRegion(int32_t W, int32_t H, int32_t slimIntensity, int32_t eyeIntensity, WDL_WARPMODEL* model,
                         __tag_rect* rects, int32_t* count);

// Slim-face warp.
int32_t wdlInitSharpChin(int32_t intensity, WDL_WARPMODEL* model);
int32_t* wdlGetCenterSharpChin(int32_t* x, int32_t* y, const WDL_WARPMODEL* model);
void wdlUpdateValueSharpChin(int32_t J, int32_t* u, int32_t* v, WDL_WARPMODEL* model);

// Progress callback of the slim drivers: callback(progress, 0, user); non-zero stops with 6.
typedef int32_t (*WdlProgressFn)(int32_t progress, int32_t reserved, void* user);

int32_t wdlDistortSlimface_YUVChunky(const WDL_WARPMODEL* model, uint8_t* src, int32_t W, int32_t H,
                                     int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t orientation,
                                     int32_t chromaOrder, WdlProgressFn progress, void* user, uint32_t range);
int32_t wdlDistortSlimface_YUVPlanar(const WDL_WARPMODEL* model, uint8_t* srcY, int32_t srcYPitch, uint8_t* srcU,
                                     uint8_t* srcV, int32_t srcCPitch, int32_t W, int32_t H, uint32_t format,
                                     uint8_t* dstY, int32_t dstYPitch, uint8_t* dstU, uint8_t* dstV,
                                     int32_t dstCPitch, int32_t orientation, WdlProgressFn progress, void* user,
                                     uint32_t range);
int32_t wdlDistortSlimface_YUV_LP(const WDL_WARPMODEL* model, uint8_t* srcY, int32_t srcYPitch, uint8_t* srcC,
                                  int32_t srcCPitch, int32_t W, int32_t H, uint32_t format, uint8_t* dstY,
                                  int32_t dstYPitch, uint8_t* dstC, int32_t dstCPitch, int32_t orientation,
                                  WdlProgressFn progress, void* user, uint32_t range);
// The planar and two-plane slim warps through the reference row kernels (every pixel addressed from
// the whole plane), which the row-addressed kernels above must match byte for byte.
int32_t wdlDistortSlimface_YUVPlanarReference(const WDL_WARPMODEL* model, uint8_t* srcY, int32_t srcYPitch,
                                              uint8_t* srcU, uint8_t* srcV, int32_t srcCPitch, int32_t W, int32_t H,
                                              uint32_t format, uint8_t* dstY, int32_t dstYPitch, uint8_t* dstU,
                                              uint8_t* dstV, int32_t dstCPitch, int32_t orientation);
int32_t wdlDistortSlimface_YUV_LPReference(const WDL_WARPMODEL* model, uint8_t* srcY, int32_t srcYPitch,
                                           uint8_t* srcC, int32_t srcCPitch, int32_t W, int32_t H, uint32_t format,
                                           uint8_t* dstY, int32_t dstYPitch, uint8_t* dstC, int32_t dstCPitch,
                                           int32_t orientation);

// Eye warp and the per-region dispatch.
void wdlInitBubble(int32_t intensity, WDL_WARPMODEL* model);
void wdlUpdateValueBubble(int32_t r2, int32_t* u, int32_t* v, WDL_WARPMODEL* model);
int32_t wdlCallForModel(MMemMgr manager, WDL_WARPMODEL* model, __tag_VSVL_OFFSCREEN* src,
                        __tag_VSVL_OFFSCREEN* dst, int32_t bytesPerPixel, int32_t mode, int32_t intensity,
                        uint32_t format);
void wdlSharpenEdge_YUYV(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst,
                         int32_t dstPitch, float strength);
void wdlSharpenEdge_YVYU(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst,
                         int32_t dstPitch, float strength);
void wdlSharpenEdge_YUVPlanar(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst,
                              int32_t dstPitch, float strength);

// Expression warps.
constexpr int32_t kFacePointCount = 24;
void wdlInitFaceParams(WDL_FACEPARAMS* params, int32_t count, const int32_t* points, int32_t intensity,
                       const __tag_rect* bounds);
int32_t wdlGetExpression(MMemMgr manager, WDL_FACEPARAMS* params, int32_t mode, const int32_t groupFlags[3]);
void wdlInitTransform(WDL_TRANSFORMPARAMS* t, const __tag_VSVL_OFFSCREEN* src, const __tag_VSVL_OFFSCREEN* dst,
                      int32_t dstX, int32_t dstY);
int32_t wdlDoTransform(MMemMgr manager, WDL_TRANSFORMPARAMS* t, const WDL_EXPREGION* region);
void wdlReleaseExpRegion(MMemMgr manager, WDL_FACEPARAMS* params);
void wdlUninitTransform(MMemMgr manager, WDL_TRANSFORMPARAMS* t, WDL_FACEPARAMS* params);
// Tables of the displacement: border weights and reciprocals of squared distances.
extern const std::array<int32_t, 256> weightTable;
extern const std::array<int32_t, 1024> inverseTable;
// Source position (Q15) of destination position (x, y) (Q15) under the region's pairs; exposed for tests.
WdlPoint wdlDisplace(MMemMgr manager, const WDL_TRANSFORMPARAMS* t, const WDL_EXPREGION* region, int32_t x,
                     int32_t y, bool* ok);

// Nose highlight.
int32_t wdlDoNoseHighlight(MMemMgr manager, const WDL_TRANSFORMPARAMS* t, const WDL_EXPREGION* region);

}  // namespace wdl

#endif
