// Converter interface: handle creation with its pipelines, the band executor, the kind-256 split
// into an aligned core and border strips, and the version query.
#include <stdint.h>
#include <string.h>

#include "mpp_internal.h"

namespace mpp {

// Turns a conversion request into runs of a conversion routine over rectangles of the destination.
// Creation builds one pipeline for the handle, or three when the kind is 256; processing clips the
// rectangle, writes the caller's planes and pitches into the pipeline record, and has RunBand work
// out start pointers and a scan rectangle for the routine. Because those planes live in the
// pipeline, two conversions on one handle must not overlap in time. Kind 256 also splits the
// rectangle, giving the aligned core to a block pipeline and the border strips to the first one.
// Destroying the handle frees its pipelines.
__tag_rect* RectCopy(__tag_rect* dst, const __tag_rect* src) {
    *dst = *src;
    return dst;
}

// The braced list is complete before it is assigned, so no edge is read after being overwritten.
void MSwapRect(__tag_rect* r) {
    *r = {r->top, r->left, r->bottom, r->right};
}

// Reflects r inside the area; the edges trade roles so that top stays above bottom. With an area
// of rows 0 to 100, rows 10 to 30 become 70 to 90. The new top waits in a local because the old
// one is still needed for the new bottom.
void FlipUpDownRect(const __tag_rect* area, __tag_rect* r) {
    const int32_t top = area->top + area->bottom - r->bottom;
    r->bottom = area->top + area->bottom - r->top;
    r->top = top;
}

void MFlipLeftRightRect(const __tag_rect* area, __tag_rect* r) {
    const int32_t left = area->left + area->right - r->right;
    r->right = area->left + area->right - r->left;
    r->left = left;
}

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

// A rectangle wholly outside the bounds collapses to an empty one on the nearest border, which
// callers detect with a left < right and top < bottom test.
void MClampRect(__tag_rect* r, const __tag_rect* bounds) {
    r->left = Clamp(r->left, bounds->left, bounds->right);
    r->right = Clamp(r->right, bounds->left, bounds->right);
    r->top = Clamp(r->top, bounds->top, bounds->bottom);
    r->bottom = Clamp(r->bottom, bounds->top, bounds->bottom);
}

// Accepts null, so handle slots that were not filled can be passed in.
void FreePipeline(MPPPipeline* pipe) {
    if (pipe == nullptr) {
        return;
    }
    // The pipeline is the first member of its box, so both share one address and the box can be
    // recovered by a cast.
    PipelineBox* box = reinterpret_cast<PipelineBox*>(pipe);
    if (box->para != nullptr) {
        MPPFreeLookupTable(box->para);
        MMemFree(nullptr, box->para);
    }
    // The code block pointer is stored inside the box, so it has to be released before the box
    // itself.
    MCodeFree(pipe->codeBlock);
    MMemFree(nullptr, box);
}

namespace {

// Converts one clipped destination band. The planes and pitches must already be in the pipeline,
// and the band must not be empty, since the start pixel comes from right - 1 or bottom - 1 when
// mirrored or flipped.
void RunBand(MPPPipeline* pipe, const __tag_rect& band) {
    int32_t pitch[3];
    uint8_t* start[3] = {nullptr, nullptr, nullptr};
    for (int32_t i = 0; i < 3; ++i) {
        pitch[i] = pipe->dst.pitch[i];
    }
    for (int32_t i = 0; i < 3; ++i) {
        uint8_t* plane = pipe->dst.plane[i];
        // The first null plane ends the loop; the planes after it keep a null start and an
        // unnegated pitch.
        if (plane == nullptr) {
            break;
        }
        const int32_t x = pipe->mirror ? band.right - 1 : band.left;
        int32_t y = band.top;
        // A flipped band starts at its last row and walks upwards, hence the negated pitch. The
        // offset below still uses the positive pitch from the pipeline, because it is measured
        // from the top of the plane.
        if (pipe->flip) {
            y = band.bottom - 1;
            pitch[i] = -pitch[i];
        }
        // Divisors turn pixel positions into sample positions: row 6 with a vertical divisor of 2
        // and a pitch of 320 starts 3 * 320 bytes in. The 64-bit product keeps large pitches from
        // overflowing.
        const int64_t offset = static_cast<int64_t>(y / pipe->dstVDivisor[i]) * pipe->dst.pitch[i] +
                               static_cast<int64_t>(x / pipe->dstHDivisor[i]) * pipe->dstBytesPerStep[i];
        start[i] = plane + offset;
    }
    const __tag_rect area = DestinationAreaOf(pipe);
    __tag_rect scan = band;
    if (pipe->flip) {
        FlipUpDownRect(&area, &scan);
    }
    if (pipe->mirror) {
        MFlipLeftRightRect(&area, &scan);
    }
    // The swap has to come last, because the area used by the two reflections is in destination
    // orientation.
    if (pipe->transpose) {
        MSwapRect(&scan);
    }
    const PipelineBox* box = reinterpret_cast<const PipelineBox*>(pipe);
#if !defined(__arm__)
    // Fixed pipelines, and those without a compile record, skip this branch and run through their
    // routine pointer on this build too.
    if (!pipe->fixed && box->para != nullptr) {
        // Generated routines are ARM code: the portable build converts as they would.
        if (box->blockSize == kBlockForm4x4Stretch) {
            ReferenceYuv4x4Stretch(box->para, &scan, pitch, pipe->src.pitch, start, pipe->src.plane);
        } else if (box->blockSize == kBlockForm2x2 || box->blockSize == kBlockFormStretch) {
            Reference2x2(box->para, box->blockSize, &scan, pitch, pipe->src.pitch, start, pipe->src.plane);
        } else {
            ReferenceAnyToAny(box->para, box->blockSize, &scan, pitch, pipe->src.pitch, start, pipe->src.plane);
        }
        return;
    }
#else
    (void)box;
#endif
    if (pipe->routine != nullptr) {
        pipe->routine(&scan, pitch, pipe->src.pitch, start, pipe->src.plane, pipe);
    }
}

} // namespace

// Clips r to the destination area and to the caller's planes (a negative origin puts part of the
// area before them); false when nothing is left.
bool ClipToArea(const MPPPipeline* pipe, __tag_rect* r) {
    const __tag_rect area = DestinationAreaOf(pipe);
    // With an origin of -8 and a width of 100 the area spans -8 to 92, and the clipped rectangle
    // spans 0 to 92.
    const int32_t left = area.left < 0 ? 0 : area.left, top = area.top < 0 ? 0 : area.top;
    r->left = r->left < left ? left : r->left;
    r->top = r->top < top ? top : r->top;
    r->right = r->right > area.right ? area.right : r->right;
    r->bottom = r->bottom > area.bottom ? area.bottom : r->bottom;
    // r has been modified even when the result is false, and may then be inverted.
    return r->left < r->right && r->top < r->bottom;
}

// Runs one pipeline over a rectangle in destination coordinates; a null rectangle means the whole
// area. A rectangle that clips to nothing counts as success.
int32_t MPPProcessPipeline(MPPPipeline* pipe, const __tag_rect* rect, uint8_t* const dstPlane[3],
                           const int32_t dstPitch[3], uint8_t* const srcPlane[3], const int32_t srcPitch[3]) {
    if (pipe == nullptr || dstPlane == nullptr || dstPitch == nullptr || srcPlane == nullptr || srcPitch == nullptr) {
        return kBadArgument;
    }
    __tag_rect r = rect != nullptr ? *rect : DestinationAreaOf(pipe);
    if (!ClipToArea(pipe, &r)) {
        return kOk;
    }
    // Both channel blocks must be set before RunBand, which takes its planes and pitches from
    // them.
    MPPSetChannelPlanes(pipe->src.kind, &pipe->src, srcPlane, srcPitch);
    MPPSetChannelPlanes(pipe->dst.kind, &pipe->dst, dstPlane, dstPitch);
    if (!pipe->transpose) {
        RunBand(pipe, r);
        return kOk;
    }
    // Transposed conversions run in horizontal bands: 100 rows at 32 per band give 32, 32, 32 and
    // 4. Both band heights are multiples of 4, so each band top keeps the block alignment of
    // r.top.
    const int32_t bandRows = pipe->chromaMode == 4 ? 64 : 32;
    for (int32_t top = r.top; top < r.bottom; top += bandRows) {
        __tag_rect band = r;
        band.top = top;
        band.bottom = r.bottom - top > bandRows ? top + bandRows : r.bottom;
        RunBand(pipe, band);
    }
    return kOk;
}

} // namespace mpp

using namespace mpp;

namespace {

bool Aligned4(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 3u) == 0;
}

// Edge alignment that a compiled block routine needs of its rectangle: it converts whole blocks
// from even chroma positions. 1 (any rectangle) for the per-pixel routine and the fixed routines,
// which convert partial groups too.
int32_t BlockAlignment(const MPPPipeline* pipe) {
    const PipelineBox* box = reinterpret_cast<const PipelineBox*>(pipe);
    if (pipe->fixed || box->blockSize == 1) {
        return 1;
    }
    return box->blockSize == 4 || box->blockSize == kBlockForm4x4Stretch ? 4 : 2;
}

// The rectangle, in destination and in scan coordinates, has every edge on a multiple of a.
bool WholeBlocks(const MPPPipeline* pipe, const __tag_rect& r, int32_t a) {
    // The mask needs a power of two; an alignment of 1 gives a mask of 0, which accepts any
    // rectangle.
    const uint32_t m = static_cast<uint32_t>(a - 1);
    auto on = [m](const __tag_rect& q) {
        return ((U(q.left) | U(q.top) | U(q.right) | U(q.bottom)) & m) == 0;
    };
    // The scan rectangle is tested as well because reflection can break alignment: in a flipped
    // area 6 rows high, rows 0 to 4 scan as 2 to 6, which is off a multiple of 4. Transposing
    // merely exchanges edges, so it is left out.
    const __tag_rect area = DestinationAreaOf(pipe);
    __tag_rect scan = r;
    if (pipe->flip) {
        FlipUpDownRect(&area, &scan);
    }
    if (pipe->mirror) {
        MFlipLeftRightRect(&area, &scan);
    }
    return on(r) && on(scan);
}

// Expects a request already clipped to non-negative coordinates, since the rounding divisions
// truncate towards zero, and all three pipelines present, which MPProcess checks.
int32_t Process256(MPPHandle* h, uint8_t* const dstPlane[3], const __tag_rect& req, const int32_t dstPitch[3],
                   uint8_t* const srcPlane[3], const int32_t srcPitch[3]) {
    MPPPipeline* third = h->pipeline[2];
    bool four = (dstPitch[0] & 3) == 0 && (srcPitch[0] & 3) == 0 && Aligned4(dstPlane[0]) && Aligned4(srcPlane[0]);
    // When the image is reflected, edges on multiples of 4 stay on multiples of 4 only if the
    // image size is itself a multiple of 4.
    if (four && third != nullptr && (third->mirror || third->flip)) {
        four = (third->dstWidth & 3) == 0 && (third->dstHeight & 3) == 0;
    }
    MPPPipeline* core = four ? third : h->pipeline[1];
    __tag_rect c;
    if (four) {
        // Adding 3 rounds up, so a left edge of 8 stays 8. Adding 4 moves to the next multiple
        // even from an aligned edge, so 8 becomes 12 and a border strip is left for the first
        // pipeline. An edge of 5 becomes 8 either way.
        const int32_t add = (core != nullptr && core->chromaMode == 5) ? 3 : 4;
        c = {((req.left + add) / 4) * 4, ((req.top + add) / 4) * 4, (req.right / 4) * 4, (req.bottom / 4) * 4};
    } else {
        c = {((req.left + 1) / 2) * 2, ((req.top + 1) / 2) * 2, (req.right / 2) * 2, (req.bottom / 2) * 2};
    }
    // A small request can round to an inverted core: 5 to 7 gives left 8 and right 4. Pulling left
    // back to 4 makes the core empty and leaves the whole span to the right strip; otherwise the
    // left and right strips would both convert it.
    c.left = c.left < c.right ? c.left : c.right;
    c.top = c.top < c.bottom ? c.top : c.bottom;
    if (c.left < c.right && c.top < c.bottom) {
        MPPProcessPipeline(core, &c, dstPlane, dstPitch, srcPlane, srcPitch);
    }
    // The top and bottom strips take the full width and the side strips just the rows of the core,
    // so no pixel is converted twice.
    const __tag_rect strips[4] = {{req.left, req.top, req.right, c.top},
                                  {req.left, c.bottom, req.right, req.bottom},
                                  {req.left, c.top, c.left, c.bottom},
                                  {c.right, c.top, req.right, c.bottom}};
    const bool formed[4] = {c.top != req.top, c.bottom != req.bottom, c.left != req.left, c.right != req.right};
    for (int32_t i = 0; i < 4; ++i) {
        if (!formed[i]) {
            continue;
        }
        __tag_rect s = strips[i];
        // The core edges may lie outside the request, as 4 does for a request of 5 to 7, so strips
        // are cut back to it.
        MClampRect(&s, &req);
        if (s.left < s.right && s.top < s.bottom) {
            MPPProcessPipeline(h->pipeline[0], &s, dstPlane, dstPitch, srcPlane, srcPitch);
        }
    }
    return kOk;
}

} // namespace

extern "C" {

// Temporarily changes the caller's formats and parameters while the pipelines are built, so they
// must be writable and not in use elsewhere during the call. The output handle is cleared first
// and stays null on failure.
PEXLIN_EXPORT int32_t MPPCreate(MPPImageFormat* dst, MPPImageFormat* src, MPPParam* params, MPPHandle** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (dst == nullptr || src == nullptr || params == nullptr || out == nullptr) {
        return kBadArgument;
    }
    MPPHandle* h = static_cast<MPPHandle*>(MMemAlloc(nullptr, sizeof(MPPHandle)));
    if (h == nullptr) {
        return kNoMemory;
    }
    // Zeroed pipeline slots let MPPDestroy clean up a handle whose creation stopped part way.
    memset(h, 0, sizeof *h);
    h->kind = params->kind;
    const uint32_t dstCode = dst->code, srcCode = src->code;
    const int32_t dither = params->dither;
    auto alias = [](uint32_t code) {
        return code == 0x37001777u ? 0x17001777u : code == 0x37000777u ? 0x17000777u : code;
    };
    dst->code = alias(dstCode);
    src->code = alias(srcCode);
    // Dithering is kept just for destination codes with 0x15 in the top byte; for others it is
    // switched off during creation.
    if ((dst->code >> 24) != 0x15u) {
        params->dither = 0;
    }
    int32_t rc = kOk;
    // Slots 0, 1 and 2 receive pipelines of kinds 1, 2 and 3, an order that Process256 relies on.
    // The loop stops at the first failure.
    if (h->kind == 256) {
        MPPParam copy = *params;
        for (int32_t i = 0; i < 3 && rc == kOk; ++i) {
            copy.kind = i + 1;
            rc = MPPCreatePipeline(dst, src, &copy, &h->pipeline[i]);
        }
    } else {
        rc = MPPCreatePipeline(dst, src, params, &h->pipeline[0]);
    }
    // Restored before the result is examined, so a failed creation also leaves the caller's
    // structures as they were.
    dst->code = dstCode;
    src->code = srcCode;
    params->dither = dither;
    if (rc != kOk) {
        MPPDestroy(h);
        return rc;
    }
    *out = h;
    return kOk;
}

PEXLIN_EXPORT int32_t MPProcess(MPPHandle* h, uint8_t* dstPlane[3], __tag_rect* dstRect, int32_t dstPitch[3],
                                uint8_t* srcPlane[3], int32_t srcPitch[3]) {
    if (h == nullptr || h->pipeline[0] == nullptr || dstPlane == nullptr || dstPitch == nullptr ||
        srcPlane == nullptr || srcPitch == nullptr || dstPlane[0] == nullptr || srcPlane[0] == nullptr) {
        return kBadArgument;
    }
    MPPPipeline* first = h->pipeline[0];
    __tag_rect req = dstRect != nullptr ? *dstRect : DestinationAreaOf(first);
    // Everything but a complete kind-256 handle runs on the first pipeline alone.
    if (h->kind != 256 || h->pipeline[1] == nullptr || h->pipeline[2] == nullptr) {
        if (h->kind >= 2 && h->kind <= 4) {
            // Kinds 2 to 4 convert whole blocks only: a rectangle with a partial block is refused
            // rather than left part converted.
            __tag_rect clipped = req;
            // Alignment is judged after clipping, so an oversized request can still pass. An empty
            // one goes on to MPPProcessPipeline, which clips again and returns success.
            if (ClipToArea(first, &clipped) && !WholeBlocks(first, clipped, BlockAlignment(first))) {
                return kBadArgument;
            }
        }
        return MPPProcessPipeline(first, &req, dstPlane, dstPitch, srcPlane, srcPitch);
    }
    if (!ClipToArea(first, &req)) {
        return kOk;
    }
    return Process256(h, dstPlane, req, dstPitch, srcPlane, srcPitch);
}

// Takes pointers to the destination pixel at origin instead of plane starts, and steps back to the
// starts that MPProcess expects. The source arguments, and a missing first plane, are checked
// there.
PEXLIN_EXPORT int32_t MPProcessEx(MPPHandle* h, uint8_t* dstPixel[3], int32_t origin[2], __tag_rect* dstRect,
                                  int32_t dstPitch[3], uint8_t* srcPlane[3], int32_t srcPitch[3]) {
    if (h == nullptr || h->pipeline[0] == nullptr || dstPixel == nullptr || origin == nullptr ||
        dstPitch == nullptr) {
        return kBadArgument;
    }
    const MPPPipeline* p = h->pipeline[0];
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    for (int32_t i = 0; i < p->dst.planeCount && i < 3; ++i) {
        if (dstPixel[i] == nullptr) {
            continue;
        }
        // Mirrors the offset formula in RunBand. For origin (16, 8), divisors of 2, a pitch of 320
        // and one byte per step, it is 4 * 320 + 8 = 1288 bytes.
        const int64_t offset = static_cast<int64_t>(origin[1] / p->dstVDivisor[i]) * dstPitch[i] +
                               static_cast<int64_t>(origin[0] / p->dstHDivisor[i]) * p->dstBytesPerStep[i];
        planes[i] = dstPixel[i] - offset;
    }
    return MPProcess(h, planes, dstRect, dstPitch, srcPlane, srcPitch);
}

// Fills in whichever rectangle is all zero from the other one; if both are zero the source is
// computed, and if neither is, the call is refused. Steps are 16.16 fixed point, in source pixels
// per destination pixel.
PEXLIN_EXPORT int32_t MPPAlign(MPPHandle* h, __tag_rect* dstRect, __tag_rect* srcRect) {
    if (h == nullptr || h->pipeline[0] == nullptr || dstRect == nullptr || srcRect == nullptr) {
        return kBadArgument;
    }
    const MPPPipeline* p = h->pipeline[0];
    auto zero = [](const __tag_rect& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; };
    const bool bilinear = (p->resample & 2) != 0;
    const int64_t sx = p->xStep, sy = p->yStep;
    if (zero(*srcRect)) {
        // Destination to source: the band's scan rectangle, then the source pixels it samples.
        const __tag_rect area = {0, 0, p->dstWidth, p->dstHeight};
        __tag_rect r = {dstRect->left - p->dstOriginX, dstRect->top - p->dstOriginY, dstRect->right - p->dstOriginX,
                        dstRect->bottom - p->dstOriginY};
        // Same order as in RunBand: reflections first, then the swap, so the result matches what a
        // conversion scans.
        if (p->flip) {
            FlipUpDownRect(&area, &r);
        }
        if (p->mirror) {
            MFlipLeftRightRect(&area, &r);
        }
        if (p->transpose) {
            MSwapRect(&r);
        }
        // Bilinear sampling aligns pixel centres. At a step of 131072 (2.0) the shift is 32768, so
        // destination column 10 maps to 20.5 and the left edge becomes 20.
        const int64_t kx = bilinear ? sx / 2 - 32768 : 0, ky = bilinear ? sy / 2 - 32768 : 0;
        // Distance from the last sampled pixel to the exclusive end. Three for bilinear covers the
        // neighbour that is blended in: columns up to 19 at step 2.0 reach 38.5, giving an end of
        // 41.
        const int64_t e = bilinear ? 3 : 1;
        // The source rectangle relative to the source origin bounds the result.
        const int64_t lo[2] = {p->srcRect.left - p->srcOriginX, p->srcRect.top - p->srcOriginY};
        const int64_t hi[2] = {p->srcRect.right - p->srcOriginX, p->srcRect.bottom - p->srcOriginY};
        auto clamp = [](int64_t v, int64_t low, int64_t high) {
            v = v < 0 ? 0 : v;
            v = v < low ? low : v;
            return static_cast<int32_t>(v > high ? high : v);
        };
        const int64_t left = (kx + sx * r.left) >> 16, top = (ky + sy * r.top) >> 16;
        const int64_t right = e + ((kx + sx * (int64_t{r.right} - 1)) >> 16);
        const int64_t bottom = e + ((ky + sy * (int64_t{r.bottom} - 1)) >> 16);
        *srcRect = {clamp(left, lo[0], INT32_MAX) + p->srcOriginX, clamp(top, lo[1], INT32_MAX) + p->srcOriginY,
                    clamp(right, INT32_MIN, hi[0]) + p->srcOriginX, clamp(bottom, INT32_MIN, hi[1]) + p->srcOriginY};
        return kOk;
    }
    if (!zero(*dstRect)) {
        return kBadArgument;
    }
    // Source to destination: rotations of 90 and 270 degrees map as transpose with flip or mirror.
    const int32_t flags = p->flags == 3 ? 5 : p->flags == 5 ? 3 : p->flags;
    const bool transpose = (flags & 1) != 0;
    const __tag_rect area = {0, 0, p->srcWidth, p->srcHeight};
    __tag_rect r = {srcRect->left - p->srcOriginX, srcRect->top - p->srcOriginY, srcRect->right - p->srcOriginX,
                    srcRect->bottom - p->srcOriginY};
    if (flags & 4) {
        FlipUpDownRect(&area, &r);
    }
    if (flags & 2) {
        MFlipLeftRightRect(&area, &r);
    }
    if (transpose) {
        MSwapRect(&r);
    }
    // After a swap the horizontal axis of r runs along source rows, so the steps and full sizes
    // change places too.
    const int64_t wx = transpose ? sy : sx, wy = transpose ? sx : sy;
    const int64_t fullX = transpose ? p->srcHeight : p->srcWidth, fullY = transpose ? p->srcWidth : p->srcHeight;
    // Inverse of the sampling position, held at 0 or above. At step 131072, source column 20 gives
    // 10 without filtering, and 1277952 / 131072 = 9 with bilinear.
    auto first = [&](int64_t v, int64_t w) {
        const int64_t d = bilinear ? 32768 - w / 2 : 0;
        const int64_t n = d + v * 65536;
        return (n < 0 ? 0 : n) / w;
    };
    auto end = [&](int64_t v, int64_t w, int64_t full, int64_t limit) {
        // At the full source edge, v itself is used so that enlarging does not lose the last
        // column. With 100 columns enlarged to 200 (step 32768), v = 100 gives 201, cut to 200,
        // whereas v - 1 would give 199.
        const int64_t last = first(v == full ? v : v - 1, w) + 1;
        return static_cast<int32_t>(last > limit ? limit : last);
    };
    *dstRect = {static_cast<int32_t>(first(r.left, wx)) + p->dstOriginX,
                static_cast<int32_t>(first(r.top, wy)) + p->dstOriginY,
                end(r.right, wx, fullX, p->dstWidth) + p->dstOriginX,
                end(r.bottom, wy, fullY, p->dstHeight) + p->dstOriginY};
    return kOk;
}

// Accepts null and partly built handles, since FreePipeline ignores empty slots.
PEXLIN_EXPORT void MPPDestroy(MPPHandle* h) {
    if (h == nullptr) {
        return;
    }
    for (MPPPipeline* p : h->pipeline) {
        FreePipeline(p);
    }
    MMemFree(nullptr, h);
}

// Each output is optional; a null pointer is skipped.
PEXLIN_EXPORT int32_t PostProcessGetVersionInfo(int32_t* major, int32_t* minor, int32_t* build, char* text,
                                                uint32_t length) {
    if (major != nullptr) {
        *major = 1;
    }
    if (minor != nullptr) {
        *minor = 0;
    }
    if (build != nullptr) {
        *build = 8;
    }
    // The text needs room for nine bytes, and a shorter buffer is left untouched. A terminator is
    // added from a length of 10 upwards, so a caller passing exactly 9 should not count on one
    // being written here.
    if (text != nullptr && length > 8) {
        memcpy(text, kConstBlock, 9);
        if (length >= 10) {
            text[9] = '\0';
        }
    }
    return kOk;
}

} // extern "C"
