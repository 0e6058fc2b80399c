// Working images straight from the frame in its own pixel format: search image, region chroma and
// skin mask per search mode, frame colour images, plane zooms, window zooms and the still conversion.
#ifndef PEXLIN_TRACK_ZOOM_H
#define PEXLIN_TRACK_ZOOM_H

#include "track_engine.h"

namespace pexlin_track {

// Luma from RGB; chroma by differences (and the direct form of the 0x105 colour zoom).
inline int32_t LumaOf(int32_t r, int32_t g, int32_t b) { return (306 * r + 601 * g + 117 * b) >> 10; }
inline int32_t ChromaU(int32_t b, int32_t y) { return (((b - y) * 289) >> 9) + 128; }
inline int32_t ChromaV(int32_t r, int32_t y) { return (((r - y) * 365) >> 9) + 128; }
inline int32_t DirectU(int32_t r, int32_t g, int32_t b) { return (512 * b - 338 * g - 172 * r + 131072) >> 10; }
inline int32_t DirectV(int32_t r, int32_t g, int32_t b) { return (512 * r - 428 * g - 82 * b + 131072) >> 10; }

// A frame in the engine's format: plane 0, and for the planar and two-plane formats planes 1 and 2
// (both read with pitch1). Chroma planes are (w + 1) / 2 wide; 4:2:0 ones (h + 1) / 2 high.
struct FrameView {
    uint32_t format;
    int32_t width;
    int32_t height;
    const uint8_t* p0;
    int32_t pitch0;
    const uint8_t* p1;
    const uint8_t* p2;
    int32_t pitch1;
};

bool IsPlanarFormat(uint32_t format);
// Plane 0, and the chroma planes the format has.
bool PlanesPresent(const FrameView& view);

inline uint32_t Word16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

struct Rgb {
    int32_t r, g, b;
};

// Colour of frame pixel (x, y) of the RGB formats.
template <uint32_t F>
inline Rgb RgbAt(const FrameView& f, int32_t x, int32_t y) {
    const uint8_t* row = f.p0 + static_cast<ptrdiff_t>(y) * f.pitch0;
    if (F == 0x101 || F == 0x105) {
        const uint32_t v = Word16(row + 2 * x);
        const int32_t top = static_cast<int32_t>(v >> 11) << 3;
        const int32_t mid = static_cast<int32_t>((v >> 5) & 63) << 2;
        const int32_t low = static_cast<int32_t>(v & 31) << 3;
        return F == 0x101 ? Rgb{top, mid, low} : Rgb{low, mid, top};
    }
    if (F == 0x204) {
        const uint8_t* p = row + 3 * x;
        return Rgb{p[0], p[1], p[2]};
    }
    const uint8_t* p = row + (F == 0x302 ? 4 : 3) * x;
    return Rgb{p[2], p[1], p[0]};
}

constexpr bool IsRgb(uint32_t f) { return f == 0x101 || f == 0x105 || f == 0x201 || f == 0x204 || f == 0x302; }
constexpr bool IsPacked422(uint32_t f) { return f == 0x501 || f == 0x503 || f == 0x901 || f == 0xA01; }

// Luma of frame pixel (x, y).
template <uint32_t F>
inline int32_t LumaAt(const FrameView& f, int32_t x, int32_t y) {
    if (IsRgb(F)) {
        const Rgb c = RgbAt<F>(f, x, y);
        return LumaOf(c.r, c.g, c.b);
    }
    const uint8_t* row = f.p0 + static_cast<ptrdiff_t>(y) * f.pitch0;
    if (F == 0x501) {
        return row[2 * x];
    }
    if (F == 0x901) {
        return 255 - row[2 * x + 1];
    }
    if (IsPacked422(F)) {
        return row[2 * x + 1];
    }
    return row[x];
}

// The frame the input header points at (the TrackFrame for planar formats, plane 0 otherwise).
bool FrameOf(const TrackContext* ctx, FrameView* view);
FrameView FrameOfRecord(const TrackFrame* frame, const TrackGeometry* geometry);

// One search-mode operation of the engine's format: search image and region chroma of the mode's
// region, then on full-search frames the skin mask.
void PrepareSearchImages(TrackContext* ctx, TrackState* state);
// The whole frame at the whole-frame zoom into the frame colour images.
void PrepareFrameColourImages(TrackContext* ctx);

// Search-mode operations by format (mode 0 whole frame, 1 mid-scale, 2 fine centre, 3 quadrant).
void ZoomAndToGray_RGB565(TrackContext* c, TrackState* s); // mode 0 of 0x101: the mask only
void ZoomAndToGray_BGR565(TrackContext* c, TrackState* s); // mode 0 of 0x105: the mask only
void ZoomMideScaleImage_R5G6B5(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_R5G6B5(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_R5G6B5(TrackContext* c, TrackState* s);
void ZoomMideScaleImage_B5G6R5(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_B5G6R5(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_B5G6R5(TrackContext* c, TrackState* s);
void ZoomAndToGray_B8G8R8(TrackContext* c, TrackState* s);
void ZoomMideScaleImiage_B8G8R8(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_B8G8R8(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_B8G8R8(TrackContext* c, TrackState* s);
void ZoomAndToGray_R8G8B8(TrackContext* c, TrackState* s);
void ZoomMideScaleImiage_R8G8B8(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_R8G8B8(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_R8G8B8(TrackContext* c, TrackState* s);
void ZoomAndToGray_B8G8R8A8(TrackContext* c, TrackState* s);
void ZoomMideScaleImiage_B8G8R8A8(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_B8G8R8A8(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_B8G8R8A8(TrackContext* c, TrackState* s);
void ZoomAndToGray_YUV422(TrackContext* c, TrackState* s);
void ZoomMideScaleImiage_YUV422(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_YUV422(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_YUV422(TrackContext* c, TrackState* s);
void ZoomAndToGray_UYV422(TrackContext* c, TrackState* s);
void ZoomMideScaleImiage_UYV422(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_UYV422(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_UYV422(TrackContext* c, TrackState* s);
void ZoomAndToGray_NEGUYV422(TrackContext* c, TrackState* s);
void ZoomMideScaleImiage_NEGUYV422(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_NEGUYV422(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_NEGUYV422(TrackContext* c, TrackState* s);
void ZoomAndToGray_MONOUYV422(TrackContext* c, TrackState* s);
void ZoomMideScaleImiage_MONOUYV422(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_MONOUYV422(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_MONOUYV422(TrackContext* c, TrackState* s);
void ZoomAndToGrayYUV420(TrackContext* c, TrackState* s);
void ZoomMideScaleImiageYUV420(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_YUV420(TrackContext* c, TrackState* s);
void CropFineSearchingSidesRegion(TrackContext* c, TrackState* s);
void ZoomAndToGrayYUV422H(TrackContext* c, TrackState* s);
void ZoomMideScaleImage_YUV422H(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_YUV422H(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_YUV422H(TrackContext* c, TrackState* s);
void ZoomAndToGrayLPYIUV420(TrackContext* c, TrackState* s);
void ZoomMideScaleImage_LPYIUV420(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_LPYIUV420(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_LPYIUV420(TrackContext* c, TrackState* s);
void ZoomAndToGrayLPYUV420(TrackContext* c, TrackState* s);
void ZoomMideScaleImage_LPYUV420(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_LPYUV420(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_LPYUV420(TrackContext* c, TrackState* s);
void ZoomAndToGrayLPYIUV422(TrackContext* c, TrackState* s);
void ZoomMideScaleImage_LPYIUV422(TrackContext* c, TrackState* s);
void CropFineSearchingRegion_LPYIUV422(TrackContext* c, TrackState* s);
void CropFineSearchingRegionEx_LPYIUV422(TrackContext* c, TrackState* s);
// Colour zooms of the 16-bit RGB formats (whole frame at the whole-frame zoom into y, u, v); 0x105
// writes its chroma in the direct form.
void ZoomR5G6B5_YUV(TrackContext* c, VfImage* y, VfImage* u, VfImage* v);
void ZoomB5G6R5_YUV(TrackContext* c, VfImage* y, VfImage* u, VfImage* v);

// Plane zooms of the planar and two-plane formats; src is the region's first sample, cols and rows
// the samples available from it (reads are clamped to them).
void ZoomYUV420Y(uint8_t* dst, int32_t srcPitch, int32_t s, int32_t dstStep, const uint8_t* src, int32_t width,
                 int32_t height, int32_t cols, int32_t rows);
void ZoomYUV420UV(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* su, const uint8_t* sv,
                  int32_t width, int32_t height, int32_t srcPitch, int32_t cols, int32_t rows);
void ZoomYUV422HUV(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* su, const uint8_t* sv,
                   int32_t width, int32_t height, int32_t srcPitch, int32_t cols, int32_t rows);
void ZoomLPYIUV420UV(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* pairs, int32_t width,
                     int32_t height, int32_t srcPitch, int32_t cols, int32_t rows);
void ZoomLPYUV420UV(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* pairs, int32_t width,
                    int32_t height, int32_t srcPitch, int32_t cols, int32_t rows);
void ZoomLPYIUV422UV(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* pairs, int32_t width,
                     int32_t height, int32_t srcPitch, int32_t cols, int32_t rows);

// The chroma zooms with the skin test of the zoom applied to the mask (width x height, its own step)
// as each group of four is stored; arguments as the zooms above, then the mask step.
void ZoomYUV420UV_WithSkin(uint8_t* u, uint8_t* v, int32_t s2, uint8_t* mask, const uint8_t* su, const uint8_t* sv,
                           int32_t width, int32_t height, int32_t srcPitch, int32_t dstStep, int32_t maskStep,
                           int32_t cols, int32_t rows);
void ZoomYUV422HUV_WithSkin(uint8_t* u, uint8_t* v, int32_t s2, uint8_t* mask, const uint8_t* su, const uint8_t* sv,
                            int32_t width, int32_t height, int32_t srcPitch, int32_t dstStep, int32_t maskStep,
                            int32_t cols, int32_t rows);
void ZoomLPYIUV420UV_WithSkin(uint8_t* u, uint8_t* v, int32_t s2, uint8_t* mask, const uint8_t* pairs, int32_t width,
                              int32_t height, int32_t srcPitch, int32_t dstStep, int32_t maskStep, int32_t cols,
                              int32_t rows);
void ZoomLPYUV420UV_WithSkin(uint8_t* u, uint8_t* v, int32_t s2, uint8_t* mask, const uint8_t* pairs, int32_t width,
                             int32_t height, int32_t srcPitch, int32_t dstStep, int32_t maskStep, int32_t cols,
                             int32_t rows);
void ZoomLPYIUV422UV_WithSkin(uint8_t* u, uint8_t* v, int32_t s2, uint8_t* mask, const uint8_t* pairs, int32_t width,
                              int32_t height, int32_t srcPitch, int32_t dstStep, int32_t maskStep, int32_t cols,
                              int32_t rows);

// Window zooms of the local re-search (nearest neighbour from the frame, bilinear from an 8-bit image).
// Only the part inside the sw x sh source is written.
void WindowZoomNN(const FrameView& frame, uint8_t* dst, int32_t dstStep, int32_t ww, int32_t wh, float sf,
                  int32_t gx, int32_t gy);
void ZoomYUV420Y_bilinear_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw,
                               int32_t sh, int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy);
// The formats' nearest-neighbour window zooms (plane 0 of the packed formats; plane 0 of the frame record).
void ZoomR5G6B5Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy);
void ZoomB5G6R5Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy);
void ZoomB8G8R8Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy);
void ZoomR8G8B8Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy);
void ZoomB8G8R8A8Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw,
                           int32_t sh, int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy);
void ZoomYUV422Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy);
void ZoomUYV422Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy);
void ZoomNEGUYV422Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw,
                            int32_t sh, int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy);
void ZoomYUV420Y_NN_rect(uint8_t* dst, int32_t dstStep, const TrackFrame* frame, int32_t srcPitch, int32_t sw,
                         int32_t sh, int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy);
// Grey bilinear zoom at step b (Q10, at least 1024) of width x height output pixels.
void ZoomYUV420Y_bilinear(uint8_t* dst, int32_t srcPitch, int32_t b, int32_t dstStep, const uint8_t* src,
                          int32_t width, int32_t height);

// Still conversion into a planar 4:2:0 working copy; returns the step (Q10).
int32_t ZoomInput2Yuv420(TrackFrame* out, int32_t tw, int32_t th, int32_t outPitch, const TrackFrame* in,
                         const TrackGeometry* geometry, int32_t* width, int32_t* height);

} // namespace pexlin_track

#endif
