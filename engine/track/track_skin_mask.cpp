// Search-image skin masks: fill, track areas, and the skin tests of a finished region chroma.
#include <string.h>

#include "track_engine.h"

namespace pexlin_track {

namespace {

using SkinTest = bool (*)(int32_t u, int32_t v);

// Groups of four from column 0: tested when the group's first byte is 0 or 1, kept when it holds a
// track label; the one to three bytes after the last whole group are cleared, or tested one by one
// (the test inside the chroma zoom).
void TestGroups(const VfImage* U, const VfImage* V, VfImage* mask, SkinTest pass, bool testTail = false) {
    if (U == nullptr || V == nullptr || mask == nullptr || U->data == nullptr || V->data == nullptr ||
        mask->data == nullptr) {
        return;
    }
    const int32_t w = mask->width;
    const int32_t h = mask->height;
    // The mask sets the area to walk. Larger chroma planes are accepted, while smaller ones leave
    // the mask untouched.
    if (U->width < w || V->width < w || U->height < h || V->height < h) {
        return;
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* m = mask->data + static_cast<ptrdiff_t>(y) * mask->widthStep;
        const uint8_t* u = U->data + static_cast<ptrdiff_t>(y) * U->widthStep;
        const uint8_t* v = V->data + static_cast<ptrdiff_t>(y) * V->widthStep;
        int32_t x = 0;
        for (; x + 4 <= w; x += 4) {
            // The first byte decides for the whole group: 5 5 1 1 is skipped, while 1 1 5 5 is
            // tested and its failing pixels lose their label.
            if (m[x] >= 2) {
                continue;
            }
            for (int32_t i = x; i < x + 4; ++i) {
                if (!pass(u[i], v[i])) {
                    // A test can only clear. Passing pixels keep their value and a 0 never comes
                    // back, so the mask must be filled before each test.
                    m[i] = 0;
                }
            }
        }
        // For a width of 10 the groups cover columns 0 to 7, and this loop handles 8 and 9.
        for (; x < w; ++x) {
            m[x] = testTail && pass(u[x], v[x]) ? m[x] : 0;
        }
    }
}

bool Fine(int32_t u, int32_t v) { return SkinFine(u, v); }
bool Coarse(int32_t u, int32_t v) { return SkinCoarse(u, v); }
bool Mono(int32_t u, int32_t v) { return SkinMono(u, v); }
bool Zoom(int32_t u, int32_t v) { return SkinZoom(u, v); }

} // namespace

void fpvf_CreateImagefineMask(const VfImage* U, const VfImage* V, VfImage* mask) { TestGroups(U, V, mask, Fine); }
void fpvf_CreateImageMask(const VfImage* U, const VfImage* V, VfImage* mask) { TestGroups(U, V, mask, Coarse); }
void fpvf_CreateImageMonoMask(const VfImage* U, const VfImage* V, VfImage* mask) { TestGroups(U, V, mask, Mono); }
void TestSkinMaskInZoom(const VfImage* U, const VfImage* V, VfImage* mask) { TestGroups(U, V, mask, Zoom, true); }

bool FillSkinMask(TrackContext* ctx, const TrackState* s) {
    VfImage* mask = ctx->skinMask;
    const int32_t live = s->count < s->slots ? s->count : s->slots;
    // While open, the background is 1 and the skin test can keep pixels outside the tracks. With
    // all slots in use it is closed, unless a priority is set and progressFlag is 0.
    const bool open = live != ctx->maxFaces || (ctx->progressFlag == 0 && ctx->priority != 0);
    memset(mask->data, open ? 1 : 0, static_cast<size_t>(mask->height) * static_cast<size_t>(mask->widthStep));
    for (int32_t k = 0; k < live; ++k) {
        const int32_t* r = s->measured + 4 * k;
        // The inclusive width serves for both axes, so each track is treated as a square.
        const int32_t n = r[2] - r[0] + 1;
        int32_t x, y, side;
        TransformImageCoordinatestoDetectionCoordinates(r[0] + (n >> 1), r[1] + (n >> 1), n, ctx, &x, &y, &side);
        const int32_t q = side >> 1;
        // The extra shift converts search coordinates to the mask's half resolution: x = 50 with
        // side 20 covers columns 20 to 30.
        const int32_t c0 = x - q < 0 ? 0 : (x - q) >> 1;
        const int32_t c1 = (x + q) >> 1 < mask->width - 1 ? (x + q) >> 1 : mask->width - 1;
        const int32_t r0 = y - q < 0 ? 0 : (y - q) >> 1;
        const int32_t r1 = (y + q) >> 1 < mask->height - 1 ? (y + q) >> 1 : mask->height - 1;
        // An empty column range would turn into a huge memset length; an empty row range simply
        // skips the loop.
        if (c0 > c1) {
            continue;
        }
        // Where tracks overlap, the later slot overwrites the label of the earlier one.
        const uint8_t label = static_cast<uint8_t>((k + 2) & 0xFF);
        for (int32_t row = r0; row <= r1; ++row) {
            memset(mask->data + static_cast<ptrdiff_t>(row) * mask->widthStep + c0, label,
                   static_cast<size_t>(c1 - c0 + 1));
        }
    }
    return open;
}

void TestSkinMaskAfterZoom(TrackContext* ctx) {
    // Mono input takes precedence over the phase; otherwise phases 1 and 2 use the fine test and
    // the rest the coarse one.
    if (ctx->mono != 0) {
        fpvf_CreateImageMonoMask(ctx->regionU, ctx->regionV, ctx->skinMask);
    } else if (ctx->skinPhase == 1 || ctx->skinPhase == 2) {
        fpvf_CreateImagefineMask(ctx->regionU, ctx->regionV, ctx->skinMask);
    } else {
        fpvf_CreateImageMask(ctx->regionU, ctx->regionV, ctx->skinMask);
    }
}

} // namespace pexlin_track
