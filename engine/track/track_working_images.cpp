// Working images per pixel format: nearest-neighbour sampling of a region of the frame into the search
// image and the region chroma, the skin mask at the end of each search-mode operation, the frame
// colour images, the plane zooms and the still conversion.
#include <string.h>

#include "track_zoom.h"

namespace pexlin_track {

namespace {

// hi is a size minus one and must not be negative: with hi = -1, a v of 0 or more would come back
// as -1.
inline int32_t Clamp(int64_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : static_cast<int32_t>(v)); }

// Sample k of a region at step s (Q10): offset (512 + k s) >> 10, or >> 11 for the chroma steps.
inline int64_t At10(int64_t k, int32_t s) { return (512 + k * s) >> 10; }
// Keeps the 512 offset although the step is doubled, so it rounds up later than At10: for s = 1536
// and s2 = 3072, k = 1 gives 3584 >> 11 = 1 here and 2048 >> 10 = 2 there.
inline int64_t At11(int64_t k, int32_t s2) { return (512 + k * s2) >> 11; }

// Destination of one working-image set: luma of width x height, chroma of half that.
struct Targets {
    uint8_t* y;
    int32_t yStep;
    uint8_t* u;
    uint8_t* v;
    // One step serves both chroma planes, so u and v must have the same row spacing.
    int32_t cStep;
    int32_t width;
    int32_t height;
};

// A region: origin, step, and the chroma origin of the planar and two-plane formats.
struct Region {
    int32_t ox, oy, s;
    // Counted in chroma samples, not frame pixels. The RGB and packed formats ignore it and work
    // from ox and oy.
    int32_t cx, cy;
};

template <uint32_t F>
void SampleLuma(const FrameView& f, const Region& r, const Targets& t) {
    // The region may reach past the right or lower edge of the frame; those samples repeat the
    // last column or row. The frame must be at least 1 x 1.
    for (int32_t j = 0; j < t.height; ++j) {
        const int32_t row = Clamp(r.oy + At10(j, r.s), f.height - 1);
        uint8_t* out = t.y + static_cast<ptrdiff_t>(j) * t.yStep;
        for (int32_t i = 0; i < t.width; ++i) {
            out[i] = static_cast<uint8_t>(LumaAt<F>(f, Clamp(r.ox + At10(i, r.s), f.width - 1), row));
        }
    }
}

// Chroma of the RGB formats: the lower right (24, 32 bits) or upper right (16 bits) pixel of each block.
template <uint32_t F>
void SampleChromaRgb(const FrameView& f, const Region& r, const Targets& t, bool direct) {
    // Chroma comes from a single pixel of each 2 x 2 block, the same one that gave luma sample (2i
    // + 1, 2j + dy), not from an average. An odd last column or row of the target gets no chroma
    // of its own.
    const int32_t dy = (F == 0x101 || F == 0x105) ? 0 : 1;
    for (int32_t j = 0; j < t.height / 2; ++j) {
        const int32_t row = Clamp(r.oy + At10(2 * j + dy, r.s), f.height - 1);
        uint8_t* u = t.u + static_cast<ptrdiff_t>(j) * t.cStep;
        uint8_t* v = t.v + static_cast<ptrdiff_t>(j) * t.cStep;
        for (int32_t i = 0; i < t.width / 2; ++i) {
            const Rgb c = RgbAt<F>(f, Clamp(r.ox + At10(2 * i + 1, r.s), f.width - 1), row);
            if (direct) {
                u[i] = static_cast<uint8_t>(DirectU(c.r, c.g, c.b));
                v[i] = static_cast<uint8_t>(DirectV(c.r, c.g, c.b));
            } else {
                const int32_t y = LumaOf(c.r, c.g, c.b);
                u[i] = static_cast<uint8_t>(ChromaU(c.b, y));
                v[i] = static_cast<uint8_t>(ChromaV(c.r, y));
            }
        }
    }
}

// Chroma of the packed 4:2:2 formats: the group's U and V bytes on the lower row of each block. Only
// whole groups are read.
template <uint32_t F>
void SampleChroma422(const FrameView& f, const Region& r, const Targets& t) {
    // A group is four bytes for two pixels, so the origin is halved. RegionOf makes ox even in
    // modes 1 and 2, which starts luma and chroma on the same group.
    const int32_t g0 = r.ox / 2;
    // With an odd width the last pixel has no whole group: width 5 gives groups 0 and 1.
    const int32_t lastGroup = f.width / 2 - 1;
    const int32_t ub = F == 0x501 ? 1 : 0;
    const int32_t vb = F == 0x501 ? 3 : 2;
    // XOR with 0xFF turns a byte into 255 minus itself, for example 100 into 155; XOR with 0
    // leaves it as it is.
    const uint8_t flip = F == 0x901 ? 0xFF : 0;
    for (int32_t j = 0; j < t.height / 2; ++j) {
        const uint8_t* row = f.p0 + static_cast<ptrdiff_t>(Clamp(r.oy + At10(2 * j + 1, r.s), f.height - 1)) * f.pitch0;
        uint8_t* u = t.u + static_cast<ptrdiff_t>(j) * t.cStep;
        uint8_t* v = t.v + static_cast<ptrdiff_t>(j) * t.cStep;
        for (int32_t i = 0; i < t.width / 2; ++i) {
            // A chroma sample spans two luma steps and a group spans two pixels, so the step in
            // groups is again s. Only the rounding differs: at s = 1536, i = 1 adds 1 group for
            // 0x501 and 2 groups for the others.
            const int64_t k = F == 0x501 ? At11(i, 2 * r.s) : At10(i, r.s);
            const uint8_t* g = row + 4 * Clamp(g0 + k, lastGroup);
            u[i] = static_cast<uint8_t>(g[ub] ^ flip);
            v[i] = static_cast<uint8_t>(g[vb] ^ flip);
        }
    }
}

// Odd heights round up, so 5 luma rows go with 3 chroma rows. 0x603 and 0x803 have one chroma row
// for each luma row.
int32_t ChromaRows(uint32_t format, int32_t h) { return format == 0x603 || format == 0x803 ? h : (h + 1) >> 1; }

// Planar and two-plane chroma through the plane zooms, from the region's chroma origin.
void SampleChromaPlanes(const FrameView& f, const Region& r, const Targets& t) {
    const int32_t cw = (f.width + 1) >> 1;
    const int32_t ch = ChromaRows(f.format, f.height);
    // Clamping the origin before the pointers are formed keeps cols and rows at 1 or more for a
    // frame with pixels. The plane zooms then clamp relative to that origin.
    const int32_t cx = Clamp(r.cx, cw - 1);
    const int32_t cy = Clamp(r.cy, ch - 1);
    const int32_t s2 = 2 * r.s;
    const int32_t cols = cw - cx;
    const int32_t rows = ch - cy;
    const ptrdiff_t at = static_cast<ptrdiff_t>(cy) * f.pitch1;
    const int32_t w2 = t.width / 2;
    const int32_t h2 = t.height / 2;
    // Tested at run time, since SampleFrame sends the whole planar family through Sample<0x601>.
    // The two-plane cases advance by 2 * cx bytes, as each chroma sample is a byte pair.
    switch (f.format) {
    case 0x603:
        ZoomYUV422HUV(t.u, t.v, s2, t.cStep, f.p1 + at + cx, f.p2 + at + cx, w2, h2, f.pitch1, cols, rows);
        break;
    case 0x801:
        ZoomLPYIUV420UV(t.u, t.v, s2, t.cStep, f.p1 + at + 2 * cx, w2, h2, f.pitch1, cols, rows);
        break;
    case 0x802:
        ZoomLPYUV420UV(t.u, t.v, s2, t.cStep, f.p1 + at + 2 * cx, w2, h2, f.pitch1, cols, rows);
        break;
    case 0x803:
        ZoomLPYIUV422UV(t.u, t.v, s2, t.cStep, f.p1 + at + 2 * cx, w2, h2, f.pitch1, cols, rows);
        break;
    default:
        ZoomYUV420UV(t.u, t.v, s2, t.cStep, f.p1 + at + cx, f.p2 + at + cx, w2, h2, f.pitch1, cols, rows);
        break;
    }
}

template <uint32_t F>
void Sample(const FrameView& f, const Region& r, const Targets& t, bool direct) {
    // F is 0x601 for each planar format, so only f.format tells them apart from here on. The zooms
    // count from the moved pointer and therefore get the columns and rows left after the origin,
    // not the frame size.
    if (IsPlanarFormat(F)) {
        const int32_t ox = Clamp(r.ox, f.width - 1);
        const int32_t oy = Clamp(r.oy, f.height - 1);
        ZoomYUV420Y(t.y, f.pitch0, r.s, t.yStep, f.p0 + static_cast<ptrdiff_t>(oy) * f.pitch0 + ox, t.width, t.height,
                    f.width - ox, f.height - oy);
        SampleChromaPlanes(f, r, t);
        return;
    }
    SampleLuma<F>(f, r, t);
    // A plain if, so both chroma templates are instantiated for each F; RgbAt must compile for the
    // 4:2:2 and planar codes as well.
    if (IsRgb(F)) {
        SampleChromaRgb<F>(f, r, t, direct);
    } else {
        SampleChroma422<F>(f, r, t);
    }
}

// Samples a region of the frame in its format; direct: the direct chroma form (0x105 colour zoom).
void SampleFrame(const FrameView& f, const Region& r, const Targets& t, bool direct) {
    // An unknown format reaches the default and leaves the targets as they were.
    switch (f.format) {
    case 0x101: Sample<0x101>(f, r, t, direct); break;
    case 0x105: Sample<0x105>(f, r, t, direct); break;
    case 0x201: Sample<0x201>(f, r, t, direct); break;
    case 0x204: Sample<0x204>(f, r, t, direct); break;
    case 0x302: Sample<0x302>(f, r, t, direct); break;
    case 0x501: Sample<0x501>(f, r, t, direct); break;
    case 0x503: Sample<0x503>(f, r, t, direct); break;
    case 0x901: Sample<0x901>(f, r, t, direct); break;
    case 0xA01: Sample<0xA01>(f, r, t, direct); break;
    case 0x601:
    case 0x605:
    case 0x603:
    case 0x801:
    case 0x802:
    case 0x803: Sample<0x601>(f, r, t, direct); break;
    default: break;
    }
}

// The size comes from y and the chroma step from u alone, so v must share the step of u, and both
// must hold half the width and height of y. Only pointers are copied; the images must outlive the
// result.
Targets TargetsOf(VfImage* y, VfImage* u, VfImage* v) {
    return Targets{y->data, y->widthStep, u->data, v->data, u->widthStep, y->width, y->height};
}

// Origin, step and chroma origin of the search mode's region.
Region RegionOf(const TrackContext* c, int32_t mode) {
    const TrackGeometryInfo& g = c->geo;
    const uint32_t fmt = c->format;
    const bool packed = IsPacked422(fmt);
    const bool fullChromaRows = fmt == 0x603 || fmt == 0x803;
    // Mode 0 keeps this start value: the whole frame at step zoomToFrame.
    Region r = {0, 0, g.zoomToFrame, 0, 0};
    switch (mode) {
    case 1:
        // Clearing the low bit starts the packed formats on a group border, for example 37 becomes
        // 36. The chroma origin is halved, except for the row of the formats with full chroma
        // height.
        r = {packed ? g.midX & ~1 : g.midX, g.midY, g.mid, g.midX >> 1, fullChromaRows ? g.midY : g.midY >> 1};
        break;
    case 2:
        // 0x801 and 0x802 round the chroma row up in this mode only: fineY = 7 gives chroma row 4
        // for them and row 3 for 0x601.
        r = {packed ? g.fineX & ~1 : g.fineX, g.fineY, g.fine, g.fineX >> 1,
             fullChromaRows ? g.fineY : (fmt == 0x801 || fmt == 0x802 ? (g.fineY + 1) >> 1 : g.fineY >> 1)};
        break;
    case 3: {
        // Mode 3 uses the same step as mode 2; only its origin differs and comes from
        // QuadrantOffset.
        int32_t qx, qy;
        QuadrantOffset(c, &qx, &qy);
        r = {qx, qy, g.fine, qx >> 1, fullChromaRows ? qy : qy >> 1};
        break;
    }
    default:
        break;
    }
    return r;
}

// The formats whose skin test is made inside the chroma zoom in this mode.
bool TestsInZoom(uint32_t fmt, int32_t mode) {
    // 0x601 and 0x605 change to the other test in modes 2 and 3. The RGB and packed formats use
    // that other test in each mode.
    return ((fmt == 0x601 || fmt == 0x605) && mode <= 1) || fmt == 0x603 || fmt == 0x801 || fmt == 0x802 ||
           fmt == 0x803;
}

// Step 3 of a search-mode operation.
void BuildSkinMask(TrackContext* c, TrackState* s, int32_t mode) {
    // Must follow the sampling, because the test in the zoom reads regionU and regionV. Without a
    // full search the mask is left as it was, and when FillSkinMask returns false no chroma test
    // follows.
    if (c->fullSearch == 0) {
        return;
    }
    if (!FillSkinMask(c, s)) {
        return;
    }
    if (TestsInZoom(c->format, mode)) {
        TestSkinMaskInZoom(c->regionU, c->regionV, c->skinMask);
    } else {
        TestSkinMaskAfterZoom(c);
    }
}

// Common body of the search-mode operations: the pixel format is read from c, and mode selects the
// region and the kind of skin test. If FrameOf fails, neither the images nor the mask are touched.
void SearchModeOperation(TrackContext* c, TrackState* s, int32_t mode) {
    FrameView f;
    if (!FrameOf(c, &f)) {
        return;
    }
    SampleFrame(f, RegionOf(c, mode), TargetsOf(c->search, c->regionU, c->regionV), c->format == 0x105 && mode == 0);
    BuildSkinMask(c, s, mode);
}

// The two plane zooms of a chroma row pair layout: two planes (U, V) or pairs (first, second byte).
template <bool kPairs, bool kSwap, int kRowMul, int kRowAdd>
void ChromaZoom(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* su, const uint8_t* sv,
                int32_t width, int32_t height, int32_t srcPitch, int32_t cols, int32_t rows) {
    // For an empty plane Clamp would return index -1, so nothing is written.
    if (cols < 1 || rows < 1) {
        return;
    }
    for (int32_t j = 0; j < height; ++j) {
        // kRowMul and kRowAdd select the source rows. At s2 = 2048, target rows 0, 1, 2 read rows
        // 0, 1, 2 with (1, 0), rows 0, 2, 4 with (2, 0) and rows 1, 3, 5 with (2, 1).
        const ptrdiff_t row = static_cast<ptrdiff_t>(Clamp(At11(kRowMul * static_cast<int64_t>(j) + kRowAdd, s2), rows - 1)) *
                              srcPitch;
        uint8_t* ou = u + static_cast<ptrdiff_t>(j) * dstStep;
        uint8_t* ov = v + static_cast<ptrdiff_t>(j) * dstStep;
        for (int32_t i = 0; i < width; ++i) {
            const int32_t k = Clamp(At11(i, s2), cols - 1);
            // With pairs, sv is not read and may be null; k counts pairs, hence the factor 2.
            if (kPairs) {
                const uint8_t* p = su + row + 2 * k;
                ou[i] = kSwap ? p[1] : p[0];
                ov[i] = kSwap ? p[0] : p[1];
            } else {
                ou[i] = su[row + k];
                ov[i] = sv[row + k];
            }
        }
    }
}

} // namespace

// True for the two-plane formats too. FrameOf uses it to decide what input.data points to, so a
// new planar format has to be added both here and in SampleFrame.
bool IsPlanarFormat(uint32_t format) {
    return format == 0x601 || format == 0x605 || format == 0x603 || format == 0x801 || format == 0x802 ||
           format == 0x803;
}

bool PlanesPresent(const FrameView& v) {
    if (v.p0 == nullptr || !IsPlanarFormat(v.format)) {
        return v.p0 != nullptr;
    }
    // The two-plane formats keep their chroma pairs in plane 1 only.
    const bool pairs = v.format == 0x801 || v.format == 0x802 || v.format == 0x803;
    return v.p1 != nullptr && (pairs || v.p2 != nullptr);
}

// Copies pointers only, so the view lasts no longer than the buffers of the record. Both arguments
// must be non-null; missing planes are passed on for PlanesPresent to find.
FrameView FrameOfRecord(const TrackFrame* frame, const TrackGeometry* geometry) {
    FrameView v = {geometry->format, geometry->width, geometry->height, nullptr, 0, nullptr, nullptr, 0};
    if (IsPlanarFormat(geometry->format)) {
        v.p0 = frame->planar.plane[0];
        v.pitch0 = frame->pitch0;
        v.p1 = frame->planar.plane[1];
        v.p2 = frame->planar.plane[2];
        v.pitch1 = frame->planar.pitch1;
    } else {
        v.p0 = frame->data;
        v.pitch0 = frame->pitch0;
    }
    return v;
}

bool FrameOf(const TrackContext* ctx, FrameView* view) {
    if (ctx->input.data == nullptr) {
        return false;
    }
    // For planar formats input.data points to a TrackFrame record, not to pixels, hence the cast.
    // For the others it is the pixel data itself, with widthStep as the pitch.
    if (IsPlanarFormat(ctx->format)) {
        const TrackGeometry g = {ctx->input.width, ctx->input.height, ctx->format, 0};
        *view = FrameOfRecord(reinterpret_cast<const TrackFrame*>(ctx->input.data), &g);
    } else {
        *view = {ctx->format, ctx->input.width, ctx->input.height, ctx->input.data, ctx->input.widthStep,
                 nullptr,     nullptr,          0};
    }
    // The view is already filled when this returns false, so callers must test the result before
    // they use it.
    return PlanesPresent(*view);
}

void PrepareSearchImages(TrackContext* ctx, TrackState* state) {
    using Op = void (*)(TrackContext*, TrackState*);
    // The column in modes is the search mode. Each function there must carry the same number in
    // its PEXLIN_TRACK_MODE_OP line, as nothing compares the two.
    struct Row {
        uint32_t format;
        Op modes[4];
    };
    static const Row kOps[] = {
        {0x101, {ZoomAndToGray_RGB565, ZoomMideScaleImage_R5G6B5, CropFineSearchingRegion_R5G6B5,
                 CropFineSearchingRegionEx_R5G6B5}},
        {0x105, {ZoomAndToGray_BGR565, ZoomMideScaleImage_B5G6R5, CropFineSearchingRegion_B5G6R5,
                 CropFineSearchingRegionEx_B5G6R5}},
        {0x201, {ZoomAndToGray_B8G8R8, ZoomMideScaleImiage_B8G8R8, CropFineSearchingRegion_B8G8R8,
                 CropFineSearchingRegionEx_B8G8R8}},
        {0x204, {ZoomAndToGray_R8G8B8, ZoomMideScaleImiage_R8G8B8, CropFineSearchingRegion_R8G8B8,
                 CropFineSearchingRegionEx_R8G8B8}},
        {0x302, {ZoomAndToGray_B8G8R8A8, ZoomMideScaleImiage_B8G8R8A8, CropFineSearchingRegion_B8G8R8A8,
                 CropFineSearchingRegionEx_B8G8R8A8}},
        {0x501, {ZoomAndToGray_YUV422, ZoomMideScaleImiage_YUV422, CropFineSearchingRegion_YUV422,
                 CropFineSearchingRegionEx_YUV422}},
        {0x503, {ZoomAndToGray_UYV422, ZoomMideScaleImiage_UYV422, CropFineSearchingRegion_UYV422,
                 CropFineSearchingRegionEx_UYV422}},
        {0x901, {ZoomAndToGray_NEGUYV422, ZoomMideScaleImiage_NEGUYV422, CropFineSearchingRegion_NEGUYV422,
                 CropFineSearchingRegionEx_NEGUYV422}},
        {0xA01, {ZoomAndToGray_MONOUYV422, ZoomMideScaleImiage_MONOUYV422, CropFineSearchingRegion_MONOUYV422,
                 CropFineSearchingRegionEx_MONOUYV422}},
        {0x601, {ZoomAndToGrayYUV420, ZoomMideScaleImiageYUV420, CropFineSearchingRegion_YUV420,
                 CropFineSearchingSidesRegion}},
        {0x605, {ZoomAndToGrayYUV420, ZoomMideScaleImiageYUV420, CropFineSearchingRegion_YUV420,
                 CropFineSearchingSidesRegion}},
        {0x603, {ZoomAndToGrayYUV422H, ZoomMideScaleImage_YUV422H, CropFineSearchingRegion_YUV422H,
                 CropFineSearchingRegionEx_YUV422H}},
        {0x801, {ZoomAndToGrayLPYIUV420, ZoomMideScaleImage_LPYIUV420, CropFineSearchingRegion_LPYIUV420,
                 CropFineSearchingRegionEx_LPYIUV420}},
        {0x802, {ZoomAndToGrayLPYUV420, ZoomMideScaleImage_LPYUV420, CropFineSearchingRegion_LPYUV420,
                 CropFineSearchingRegionEx_LPYUV420}},
        {0x803, {ZoomAndToGrayLPYIUV422, ZoomMideScaleImage_LPYIUV422, CropFineSearchingRegion_LPYIUV422,
                 CropFineSearchingRegionEx_LPYIUV422}},
    };
    const int32_t mode = ctx->searchMode;
    // Guards the index into modes. A mode outside 0 to 3, like a format not in the table, leaves
    // the images and the mask as they were.
    if (mode < 0 || mode > 3) {
        return;
    }
    for (const Row& r : kOps) {
        if (r.format == ctx->format) {
            // The colour zoom has to run before modes[0], which samples nothing itself for these
            // two formats.
            if (mode == 0 && (r.format == 0x101 || r.format == 0x105)) {
                // The colour zoom makes the search image and region chroma; the grey routine the mask.
                if (r.format == 0x101) {
                    ZoomR5G6B5_YUV(ctx, ctx->search, ctx->regionU, ctx->regionV);
                } else {
                    ZoomB5G6R5_YUV(ctx, ctx->search, ctx->regionU, ctx->regionV);
                }
            }
            r.modes[mode](ctx, state);
            return;
        }
    }
}

// Samples the whole frame into frameY, frameU and frameV whatever the search mode is; the search
// image, region chroma and mask are not touched. If FrameOf fails, the old contents remain.
void PrepareFrameColourImages(TrackContext* ctx) {
    FrameView f;
    if (!FrameOf(ctx, &f)) {
        return;
    }
    SampleFrame(f, Region{0, 0, ctx->geo.zoomToFrame, 0, 0}, TargetsOf(ctx->frameY, ctx->frameU, ctx->frameV),
                ctx->format == 0x105);
}

// ---- Named operations ----------------------------------------------------------------------------------

void ZoomR5G6B5_YUV(TrackContext* c, VfImage* y, VfImage* u, VfImage* v) {
    // Writes to the images passed in, which need not be those of c. Sampling follows c->format, so
    // this and ZoomB5G6R5_YUV differ in code only by the direct flag.
    FrameView f;
    if (FrameOf(c, &f)) {
        SampleFrame(f, Region{0, 0, c->geo.zoomToFrame, 0, 0}, TargetsOf(y, u, v), false);
    }
}
void ZoomB5G6R5_YUV(TrackContext* c, VfImage* y, VfImage* u, VfImage* v) {
    FrameView f;
    if (FrameOf(c, &f)) {
        SampleFrame(f, Region{0, 0, c->geo.zoomToFrame, 0, 0}, TargetsOf(y, u, v), true);
    }
}
// Mode 0 of the 16-bit formats: the mask only (the colour zoom made the images).
void ZoomAndToGray_RGB565(TrackContext* c, TrackState* s) { BuildSkinMask(c, s, 0); }
void ZoomAndToGray_BGR565(TrackContext* c, TrackState* s) { BuildSkinMask(c, s, 0); }

// The format in a name has no effect on the body: operations of equal mode are the same code and
// sample by c->format.
#define PEXLIN_TRACK_MODE_OP(name, mode) \
    void name(TrackContext* c, TrackState* s) { SearchModeOperation(c, s, mode); }
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImage_R5G6B5, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_R5G6B5, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_R5G6B5, 3)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImage_B5G6R5, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_B5G6R5, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_B5G6R5, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGray_B8G8R8, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImiage_B8G8R8, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_B8G8R8, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_B8G8R8, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGray_R8G8B8, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImiage_R8G8B8, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_R8G8B8, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_R8G8B8, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGray_B8G8R8A8, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImiage_B8G8R8A8, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_B8G8R8A8, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_B8G8R8A8, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGray_YUV422, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImiage_YUV422, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_YUV422, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_YUV422, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGray_UYV422, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImiage_UYV422, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_UYV422, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_UYV422, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGray_NEGUYV422, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImiage_NEGUYV422, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_NEGUYV422, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_NEGUYV422, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGray_MONOUYV422, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImiage_MONOUYV422, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_MONOUYV422, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_MONOUYV422, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGrayYUV420, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImiageYUV420, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_YUV420, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingSidesRegion, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGrayYUV422H, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImage_YUV422H, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_YUV422H, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_YUV422H, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGrayLPYIUV420, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImage_LPYIUV420, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_LPYIUV420, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_LPYIUV420, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGrayLPYUV420, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImage_LPYUV420, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_LPYUV420, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_LPYUV420, 3)
PEXLIN_TRACK_MODE_OP(ZoomAndToGrayLPYIUV422, 0)
PEXLIN_TRACK_MODE_OP(ZoomMideScaleImage_LPYIUV422, 1)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegion_LPYIUV422, 2)
PEXLIN_TRACK_MODE_OP(CropFineSearchingRegionEx_LPYIUV422, 3)
#undef PEXLIN_TRACK_MODE_OP

// ---- Plane zooms -------------------------------------------------------------------------------------

void ZoomYUV420Y(uint8_t* dst, int32_t srcPitch, int32_t s, int32_t dstStep, const uint8_t* src, int32_t width,
                 int32_t height, int32_t cols, int32_t rows) {
    // cols and rows count what is left from src to the edge of the plane. srcPitch, s and dstStep
    // are neighbouring integers, so a swapped pair would still compile.
    if (cols < 1 || rows < 1) {
        return;
    }
    for (int32_t j = 0; j < height; ++j) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(Clamp(At10(j, s), rows - 1)) * srcPitch;
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstStep;
        // At step 1024 At10(i) is i, and with width <= cols no column is clamped, so the copy
        // gives the same bytes as the loop. The row is still clamped each time.
        if (s == 1024 && width <= cols) {
            memcpy(out, in, static_cast<size_t>(width)); // factor 1: a copy
            continue;
        }
        for (int32_t i = 0; i < width; ++i) {
            out[i] = in[Clamp(At10(i, s), cols - 1)];
        }
    }
}

// These planes have half the luma height, so target row j is sampled at At11(j, s2) without a row
// factor.
void ZoomYUV420UV(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* su, const uint8_t* sv,
                  int32_t width, int32_t height, int32_t srcPitch, int32_t cols, int32_t rows) {
    ChromaZoom<false, false, 1, 0>(u, v, s2, dstStep, su, sv, width, height, srcPitch, cols, rows);
}
// These planes have full luma height, so row 2j + 1 is sampled, the lower of each luma pair: at s2
// = 2048 target row 3 reads source row 7.
void ZoomYUV422HUV(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* su, const uint8_t* sv,
                   int32_t width, int32_t height, int32_t srcPitch, int32_t cols, int32_t rows) {
    ChromaZoom<false, false, 2, 1>(u, v, s2, dstStep, su, sv, width, height, srcPitch, cols, rows);
}
void ZoomLPYIUV420UV(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* pairs, int32_t width,
                     int32_t height, int32_t srcPitch, int32_t cols, int32_t rows) {
    ChromaZoom<true, false, 1, 0>(u, v, s2, dstStep, pairs, nullptr, width, height, srcPitch, cols, rows);
}
// Reads the same samples as ZoomLPYIUV420UV with the pair reversed: the first byte goes to v and
// the second to u.
void ZoomLPYUV420UV(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* pairs, int32_t width,
                    int32_t height, int32_t srcPitch, int32_t cols, int32_t rows) {
    ChromaZoom<true, true, 1, 0>(u, v, s2, dstStep, pairs, nullptr, width, height, srcPitch, cols, rows);
}
// Full-height pairs sampled at row 2j, the upper of each luma pair, where ZoomYUV422HUV takes 2j +
// 1: at s2 = 2048 target row 3 reads row 6.
void ZoomLPYIUV422UV(uint8_t* u, uint8_t* v, int32_t s2, int32_t dstStep, const uint8_t* pairs, int32_t width,
                     int32_t height, int32_t srcPitch, int32_t cols, int32_t rows) {
    ChromaZoom<true, false, 2, 0>(u, v, s2, dstStep, pairs, nullptr, width, height, srcPitch, cols, rows);
}

// ---- Chroma zooms with the skin test ------------------------------------------------------------------

namespace {
// Wraps the caller's buffers in headers on the stack so that TestSkinMaskInZoom can work on raw
// planes. Unlike BuildSkinMask it does not call FillSkinMask, so the mask goes in as the caller
// left it.
void TestZoomed(uint8_t* u, uint8_t* v, int32_t dstStep, uint8_t* mask, int32_t maskStep, int32_t width,
                int32_t height) {
    VfImage U, V, M;
    using pexlin_detect::kVfDepth8U;
    using pexlin_detect::fpvf_vfInitImageHeader;
    fpvf_vfInitImageHeader(&U, width, height, kVfDepth8U, 1, u);
    fpvf_vfInitImageHeader(&V, width, height, kVfDepth8U, 1, v);
    fpvf_vfInitImageHeader(&M, width, height, kVfDepth8U, 1, mask);
    // The header init is given no row step, so the caller's steps are set after it; otherwise rows
    // would be addressed with the step the init chose.
    U.widthStep = dstStep;
    V.widthStep = dstStep;
    M.widthStep = maskStep;
    TestSkinMaskInZoom(&U, &V, &M);
}
} // namespace

// The zoom comes first because the test works on the reduced chroma. Note the argument order:
// dstStep stands after srcPitch here, but after s2 in the plain zooms.
void ZoomYUV420UV_WithSkin(uint8_t* u, uint8_t* v, int32_t s2, uint8_t* mask, const uint8_t* su, const uint8_t* sv,
                           int32_t width, int32_t height, int32_t srcPitch, int32_t dstStep, int32_t maskStep,
                           int32_t cols, int32_t rows) {
    ZoomYUV420UV(u, v, s2, dstStep, su, sv, width, height, srcPitch, cols, rows);
    TestZoomed(u, v, dstStep, mask, maskStep, width, height);
}
void ZoomYUV422HUV_WithSkin(uint8_t* u, uint8_t* v, int32_t s2, uint8_t* mask, const uint8_t* su, const uint8_t* sv,
                            int32_t width, int32_t height, int32_t srcPitch, int32_t dstStep, int32_t maskStep,
                            int32_t cols, int32_t rows) {
    ZoomYUV422HUV(u, v, s2, dstStep, su, sv, width, height, srcPitch, cols, rows);
    TestZoomed(u, v, dstStep, mask, maskStep, width, height);
}
void ZoomLPYIUV420UV_WithSkin(uint8_t* u, uint8_t* v, int32_t s2, uint8_t* mask, const uint8_t* pairs, int32_t width,
                              int32_t height, int32_t srcPitch, int32_t dstStep, int32_t maskStep, int32_t cols,
                              int32_t rows) {
    ZoomLPYIUV420UV(u, v, s2, dstStep, pairs, width, height, srcPitch, cols, rows);
    TestZoomed(u, v, dstStep, mask, maskStep, width, height);
}
void ZoomLPYUV420UV_WithSkin(uint8_t* u, uint8_t* v, int32_t s2, uint8_t* mask, const uint8_t* pairs, int32_t width,
                             int32_t height, int32_t srcPitch, int32_t dstStep, int32_t maskStep, int32_t cols,
                             int32_t rows) {
    ZoomLPYUV420UV(u, v, s2, dstStep, pairs, width, height, srcPitch, cols, rows);
    TestZoomed(u, v, dstStep, mask, maskStep, width, height);
}
// As in the other forms with a skin test, the mask has its own step but the width and height of
// the reduced chroma, so one mask byte belongs to one U and one V byte.
void ZoomLPYIUV422UV_WithSkin(uint8_t* u, uint8_t* v, int32_t s2, uint8_t* mask, const uint8_t* pairs, int32_t width,
                              int32_t height, int32_t srcPitch, int32_t dstStep, int32_t maskStep, int32_t cols,
                              int32_t rows) {
    ZoomLPYIUV422UV(u, v, s2, dstStep, pairs, width, height, srcPitch, cols, rows);
    TestZoomed(u, v, dstStep, mask, maskStep, width, height);
}

// ---- Still conversion --------------------------------------------------------------------------------

int32_t ZoomInput2Yuv420(TrackFrame* out, int32_t tw, int32_t th, int32_t outPitch, const TrackFrame* in,
                         const TrackGeometry* geometry, int32_t* width, int32_t* height) {
    // Refused arguments return 0 and leave *width and *height unset. Otherwise the result is the
    // Q10 step used for both directions, which keeps the aspect ratio.
    if (out == nullptr || in == nullptr || geometry == nullptr || tw < 2 || th < 2 || geometry->width < 1 ||
        geometry->height < 1) {
        return 0;
    }
    const int32_t W = geometry->width;
    const int32_t H = geometry->height;
    int32_t f;
    // The longer target side spans the whole frame and fixes the step; a square target goes by
    // height. For 1920 x 1080 into 640 x 480, f is 3072 and the last row would be 1437, beyond the
    // frame, so th becomes 640 * 1080 / 1920 = 360.
    if (tw > th) {
        f = static_cast<int32_t>((static_cast<int64_t>(W) * 1024) / tw);
        if (((static_cast<int64_t>(f) * (th - 1) + 512) >> 10) >= H) {
            th = static_cast<int32_t>((static_cast<int64_t>(tw) * H) / W);
        }
    } else {
        f = static_cast<int32_t>((static_cast<int64_t>(H) * 1024) / th);
        // If the other side stays inside the frame it is kept, and the rest is cut off: 1920 x
        // 1080 into 640 x 640 gives f = 1728 and a last column of 1078, so the columns after it
        // are not sampled.
        if (((static_cast<int64_t>(f) * (tw - 1) + 512) >> 10) >= W) {
            tw = static_cast<int32_t>((static_cast<int64_t>(th) * W) / H);
        }
    }
    // The size is reported before the planes are checked, so a caller whose out record has null
    // planes still learns the size and the step.
    if (width != nullptr) {
        *width = tw;
    }
    if (height != nullptr) {
        *height = th;
    }
    const FrameView view = FrameOfRecord(in, geometry);
    // The step is returned here as well, so a non-zero result does not say that pixels were
    // written.
    if (!PlanesPresent(view)) {
        return f;
    }
    // Both chroma planes use half the luma pitch. The pitch fields of out are neither read nor
    // set, so the caller has to keep outPitch.
    const Targets t = {out->planar.plane[0], outPitch, out->planar.plane[1], out->planar.plane[2], outPitch / 2,
                       tw, th};
    if (t.y != nullptr && t.u != nullptr && t.v != nullptr) {
        // The region starts at the frame's origin, so what is cut off lies at the right or the
        // bottom.
        SampleFrame(view, Region{0, 0, f, 0, 0}, t, view.format == 0x105);
    }
    return f;
}

} // namespace pexlin_track
