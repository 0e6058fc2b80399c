// Queries after a face reset: skin masks in and out, brow curves, lip and eye masks, feature
// points, and the debug drawing of points and face rectangles.
#include <string.h>

#include "image_draw.h"
#include "vnr_context.h"

namespace vnr {

namespace {

// The flood fill keeps int16 x, y pairs.
constexpr int32_t kMaxMaskSide = 32768;

// With this flag set, the skin mask calls use only skinContexts[0] and refuse a single face,
// because one context serves them all.
bool SharedSkin(const VnrContext* ctx) { return (ctx->resetFlags & VNR_RESET_SHARED_SKIN) != 0; }

bool FaceInRange(const VnrContext* ctx, int32_t face) { return face >= 0 && face < ctx->faceCount; }

// Grey one-buffer skin-retouch record of a mask.
VQL_IMAGE GreyRecord(int32_t width, int32_t height, int32_t pitch, uint8_t* data) {
    // Zeroing first leaves the unused pitches at 0. The record only points at the pixels, so the
    // buffer must outlive its use.
    VQL_IMAGE r;
    memset(&r, 0, sizeof(r));
    r.width = width;
    r.height = height;
    r.format = VQL_FMT_GREY;
    r.pitch[0] = pitch;
    r.data = data;
    return r;
}

void HandOver(VQL_CONTEXT* skin, const VQL_IMAGE& record, int32_t face) {
    // A failure is printed and not passed on, so the result of VNR_SetSkinMask does not reflect
    // it. The face number serves only the log line; -1 stands for all faces.
    const int32_t res = VQL_SkinMaskSet(skin, &record);
    if (res != 0) PrintError("VQL_SkinMaskSet", res);
    JPrintf("VQL_SkinMaskSet Face=%d OK\n", face);
}

// A caller's mask as the fill sees it.
struct MaskView {
    const uint8_t* data;
    int32_t pitch;
    int32_t width;
    int32_t height;
    // There is no bounds check, so callers clip x and y first.
    uint8_t At(int32_t x, int32_t y) const { return data[static_cast<ptrdiff_t>(y) * pitch + x]; }
};

// An int16 reaches 32767, which is the last index of a mask side of kMaxMaskSide.
struct PixelPos {
    int16_t x;
    int16_t y;
};

// First non-zero pixel of the widening row scan around (cx, cy); rows above and below the centre
// in turn, the upper first. Without one, the centre row just right of the last scanned column,
// kept inside the mask. Distances at which neither row lies in the mask are passed over.
PixelPos FindSeed(const MaskView& m, int32_t cx, int32_t cy, int64_t reach, int64_t rowsBelow) {
    // The lower row is also limited by the caller's row count, which is bottom - top and so can be
    // smaller than the mask height; the upper row is limited by the height alone.
    const int64_t rows = rowsBelow < m.height ? rowsBelow : m.height;
    // Distance k looks at rows cy - k and cy + k over columns cx - k to cx + k. With cx = 50, cy =
    // 40 and k = 3 these are rows 37 and 43, columns 47 to 53.
    for (int64_t k = 0; k < reach; ++k) {
        const int64_t up = static_cast<int64_t>(cy) - k;
        const int64_t down = static_cast<int64_t>(cy) + k;
        const bool upOk = up >= 0 && up < m.height;
        const bool downOk = down >= 0 && down < rows;
        if (!upOk && !downOk) {
            // The next distance at which the upper row enters the mask from below it, or the lower
            // one from above it; none: no row of the mask is left within reach.
            int64_t next = reach;
            // A centre far outside the mask would otherwise cost one empty pass per row. With cy =
            // 500 and a height of 100, next becomes 401, where the upper row is 99, the last one.
            if (up >= m.height) next = static_cast<int64_t>(cy) - (m.height - 1);
            if (down < 0 && -static_cast<int64_t>(cy) < next) next = -static_cast<int64_t>(cy);
            if (next <= k || next >= reach) break;
            // The loop's own increment brings k to next.
            k = next - 1;
            continue;
        }
        const int64_t from64 = static_cast<int64_t>(cx) - k;
        const int64_t to64 = static_cast<int64_t>(cx) + k;
        // The limits are clamped so that a span wholly outside the mask becomes empty: from =
        // width on the right, to = -1 on the left.
        const int32_t from = from64 < 0 ? 0 : static_cast<int32_t>(from64 > m.width ? m.width : from64);
        const int32_t to = to64 > m.width - 1 ? m.width - 1 : static_cast<int32_t>(to64 < -1 ? -1 : to64);
        for (int32_t x = from; x <= to; ++x) {
            if (upOk && m.At(x, static_cast<int32_t>(up)) != 0) return {static_cast<int16_t>(x), static_cast<int16_t>(up)};
            if (downOk && m.At(x, static_cast<int32_t>(down)) != 0) {
                return {static_cast<int16_t>(x), static_cast<int16_t>(down)};
            }
        }
    }
    int64_t x = static_cast<int64_t>(cx) + (reach > 0 ? reach : 0);
    int64_t y = cy;
    // The clamp is required because FloodFill reads the seed pixel without a bounds check. If that
    // pixel is zero, the face's region comes out empty.
    x = x < 0 ? 0 : (x > m.width - 1 ? m.width - 1 : x);
    y = y < 0 ? 0 : (y > m.height - 1 ? m.height - 1 : y);
    return {static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

// Copies the 4-connected non-zero region of the mask around the start pixel into work (zeroed first).
void FloodFill(const MaskView& m, PixelPos seed, uint8_t* work, int32_t workPitch, PixelPos* stack, uint32_t capacity) {
    // One work buffer serves all faces in turn, so the previous face's region has to be wiped.
    memset(work, 0, static_cast<size_t>(workPitch) * static_cast<size_t>(m.height));
    uint32_t n = 0;
    stack[n++] = seed;
    auto wantPush = [&](int32_t x, int32_t y) {
        // The bounds are tested before either buffer is read. A zero in work means the pixel has
        // not been copied yet.
        return x >= 0 && y >= 0 && x < m.width && y < m.height && work[static_cast<ptrdiff_t>(y) * workPitch + x] == 0 &&
               m.At(x, y) != 0;
    };
    while (n > 0) {
        const PixelPos p = stack[--n];
        uint8_t& dst = work[static_cast<ptrdiff_t>(p.y) * workPitch + p.x];
        const uint8_t v = m.At(p.x, p.y);
        // Several neighbours can push the same pixel before it is popped, so it is checked again
        // here. This also covers a seed on a zero pixel.
        if (dst != 0 || v == 0) continue;
        // The mask value itself is stored, which keeps soft edges. It is non-zero, so it also
        // marks the pixel as visited.
        dst = v;
        const int32_t nx[4] = {p.x - 1, p.x + 1, p.x, p.x};
        const int32_t ny[4] = {p.y, p.y, p.y - 1, p.y + 1};
        for (int d = 0; d < 4; ++d) {
            // Since pixels can be on the stack more than once, one entry per pixel does not by
            // itself guarantee room; this check keeps the writes inside the block.
            if (n >= capacity) break;
            if (wantPush(nx[d], ny[d])) stack[n++] = {static_cast<int16_t>(nx[d]), static_cast<int16_t>(ny[d])};
        }
    }
}

// Splits a mask of all faces among the per-face skin contexts: each face gets the region around
// its rectangle's centre.
int32_t SplitSkinMask(VnrContext* ctx, const VTS_AREA_MASK* mask) {
    // right and bottom serve as the view's width and height, because the pixel data starts at the
    // image's top-left corner whatever left and top say.
    const MaskView m = {mask->data, mask->pitch, mask->right, mask->bottom};
    // Edges in 64 bits: left and top may lie anywhere below the corner.
    const int64_t maskRows = static_cast<int64_t>(mask->bottom) - mask->top;
    const int64_t reach = (static_cast<int64_t>(mask->right) - mask->left) / 2;
    // Whole-number ratio of image to mask, taken from the heights and applied to both axes. An
    // image height of 1920 with 480 mask rows gives 4, so left = 400 becomes 100. A mask taller
    // than the image gives 0, and the rectangles are then used unscaled. VNR_SetSkinMask has
    // ensured that maskRows is positive.
    const int32_t scale = static_cast<int32_t>(ctx->image.height / maskRows);
    const int32_t workPitch = static_cast<int32_t>(vnrJMemLength(static_cast<uint32_t>(m.width)));
    const uint64_t workBytes = static_cast<uint64_t>(workPitch) * static_cast<uint64_t>(m.height);
    const uint64_t entries = static_cast<uint64_t>(m.width) * static_cast<uint64_t>(m.height);
    // The allocator takes 32-bit sizes, so the products are checked in 64 bits. A 32768 x 32768
    // mask needs 4294967296 bytes of stack, one more than UINT32_MAX, and is refused.
    if (workBytes > UINT32_MAX || entries * sizeof(PixelPos) > UINT32_MAX) return VNR_ERR_NO_MEMORY;

    uint8_t* work = static_cast<uint8_t*>(vnrJMemAlloc(ctx->manager, static_cast<uint32_t>(workBytes)));
    if (work == nullptr) return VNR_ERR_NO_MEMORY;
    // The record is built once and points at work, whose contents change with every face. It is
    // valid only until work is freed below.
    const VQL_IMAGE record = GreyRecord(m.width, m.height, workPitch, work);

    for (int32_t i = 0; i < ctx->faceCount; ++i) {
        __tag_rect r = ctx->rects[i];
        if (scale > 0) {
            r.left /= scale;
            r.top /= scale;
            r.right /= scale;
            r.bottom /= scale;
        }
        const int32_t cx = static_cast<int32_t>((static_cast<int64_t>(r.left) + r.right) / 2);
        const int32_t cy = static_cast<int32_t>((static_cast<int64_t>(r.top) + r.bottom) / 2);
        const PixelPos seed = FindSeed(m, cx, cy, reach, maskRows);

        PixelPos* stack =
            static_cast<PixelPos*>(vnrJMemAlloc(ctx->manager, static_cast<uint32_t>(entries * sizeof(PixelPos))));
        // Faces handled before this failure have already received their masks and keep them.
        if (stack == nullptr) {
            vnrJMemFree(ctx->manager, work);
            return VNR_ERR_NO_MEMORY;
        }
        FloodFill(m, seed, work, workPitch, stack, static_cast<uint32_t>(entries));
        // The stack is released before the hand-over, so it does not take up memory during the
        // engine call.
        vnrJMemFree(ctx->manager, stack);
        HandOver(ctx->skinContexts[i], record, i);
    }
    vnrJMemFree(ctx->manager, work);
    return VNR_OK;
}

// A face's skin mask from its skin context; the record stays zero when the call fails.
VQL_IMAGE DetectMask(VnrContext* ctx, int32_t skinSlot, int32_t face) {
    VQL_IMAGE r;
    memset(&r, 0, sizeof(r));
    // The skin slot and the face are separate arguments because the makeup engine is picked by
    // face even when the skin context is the shared one.
    const int32_t res = VQL_SkinMaskDetect(ctx->skinContexts[skinSlot], ctx->makeupEngines[face], nullptr, &r);
    if (res != 0) PrintError("VQL_SkinMaskDetect", res);
    return r;
}

bool UsableMask(const VQL_IMAGE& r) {
    // A pitch below the width would make the row loops of the merge run into the next row, and
    // past the buffer on the last one.
    return r.width > 0 && r.height > 0 && r.data != nullptr && r.pitch[0] >= r.width;
}

// Rebuilds the context's combined mask from every face's mask (larger value wins). Masks of
// another size than face 0's are left out.
int32_t MergeFaceMasks(VnrContext* ctx, const VQL_IMAGE& first) {
    // This ends the life of the data an earlier all-faces VNR_GetSkinMask returned. The record is
    // cleared right after, so an early return below leaves no stale pointer in the context.
    vnrJMemFree(ctx->manager, ctx->skinMask.data);
    memset(&ctx->skinMask, 0, sizeof(ctx->skinMask));
    // The combined mask stays zero here, which VNR_GetSkinMask then reports as
    // VNR_ERR_NO_SKIN_MASK.
    if (!UsableMask(first)) return VNR_OK;

    const uint32_t pitch = vnrJMemLength(static_cast<uint32_t>(first.width));
    const uint64_t bytes = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(first.height);
    // A size beyond 32 bits is treated like a failed allocation.
    uint8_t* data = bytes > UINT32_MAX ? nullptr : static_cast<uint8_t*>(vnrJMemAlloc(ctx->manager, static_cast<uint32_t>(bytes)));
    if (data == nullptr) return VNR_ERR_NO_MEMORY;
    vnrJMemSet(data, 0, static_cast<uint32_t>(bytes));
    // Face 0 fills the buffer first, so the loop below starts at face 1.
    vnrJImgMemCpy(data, static_cast<int32_t>(pitch), first.data, first.pitch[0], first.width, first.height);
    ctx->skinMask = GreyRecord(first.width, first.height, static_cast<int32_t>(pitch), data);

    for (int32_t i = 1; i < ctx->faceCount; ++i) {
        const VQL_IMAGE r = DetectMask(ctx, i, i);
        if (UsableMask(r) && r.width == first.width && r.height == first.height) {
            for (int32_t y = 0; y < r.height; ++y) {
                uint8_t* dst = data + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(pitch);
                const uint8_t* src = r.data + static_cast<ptrdiff_t>(y) * r.pitch[0];
                // Taking the maximum keeps one face's zeros from erasing another's region: 200 and
                // 80 give 200.
                for (int32_t x = 0; x < r.width; ++x) dst[x] = src[x] > dst[x] ? src[x] : dst[x];
            }
        }
        JPrintf("VQL_SkinMaskDetect face %d OK!\n", i);
    }
    return VNR_OK;
}

// Hands the face's points to its makeup engine again before a query.
void RefreshMakeupPoints(VnrContext* ctx, int32_t face) {
    const OutlinePoints& p = ctx->outlines[face];
    // A failure is only printed, and the query that follows still runs.
    const int32_t res = VTS_SetInputKestrin(ctx->makeupEngines[face], p.points, p.count);
    if (res != 0) PrintError("VTS_SetInputKestrin", res);
}

}  // namespace

}  // namespace vnr

using namespace vnr;

extern "C" {

int32_t VNR_SetSkinMask(VnrContext* ctx, int32_t face, const VTS_AREA_MASK* mask) {
    JPrintf("\n=============VNR_SetSkinMask============\n");
    JPrintf("lFaceCur=%d\n", face);
    if (ctx == nullptr || face < -1 || face >= ctx->faceCount || mask == nullptr || mask->data == nullptr) {
        return VNR_ERR_INVALID_ARG;
    }
    // The differences are taken in 64 bits because left and top may be far below zero. A positive
    // height here is also what keeps the division in SplitSkinMask from dividing by zero.
    if (mask->right - static_cast<int64_t>(mask->left) <= 0 || mask->bottom - static_cast<int64_t>(mask->top) <= 0) {
        return VNR_ERR_INVALID_ARG;
    }
    // The mask covers the image from its top-left corner: width right, height bottom.
    if (mask->right <= 0 || mask->bottom <= 0 || mask->right > kMaxMaskSide || mask->bottom > kMaxMaskSide ||
        mask->pitch < mask->right) {
        return VNR_ERR_INVALID_ARG;
    }
    // This wraps the caller's pixels without copying them. It is used whenever one context takes
    // the whole mask; only the split builds its own buffer.
    const VQL_IMAGE whole = GreyRecord(mask->right, mask->bottom, mask->pitch, mask->data);
    if (SharedSkin(ctx)) {
        if (face >= 0) return VNR_ERR_SHARED_SKIN_CONTEXT;
        HandOver(ctx->skinContexts[0], whole, face);
        return VNR_OK;
    }
    if (face >= 0) {
        HandOver(ctx->skinContexts[face], whole, face);
        return VNR_OK;
    }
    // Only face -1 with separate skin contexts gets here.
    return SplitSkinMask(ctx, mask);
}

int32_t VNR_GetSkinMask(VnrContext* ctx, int32_t face, VTS_AREA_MASK* out) {
    JPrintf("\n=============VNR_GetSkinMask============\n");
    if (ctx == nullptr || face < -1 || face >= ctx->faceCount || out == nullptr) return VNR_ERR_INVALID_ARG;

    VQL_IMAGE answer;
    if (SharedSkin(ctx)) {
        if (face >= 0) return VNR_ERR_SHARED_SKIN_CONTEXT;
        answer = DetectMask(ctx, 0, 0);
        JPrintf("VQL_SkinMaskDetect all face OK!\n");
    } else if (face >= 0) {
        answer = DetectMask(ctx, face, face);
        JPrintf("VQL_SkinMaskDetect face %d OK!\n", face);
    } else {
        // A single face needs no merge: its mask is returned directly and nothing is allocated.
        // With more faces, face 0's answer sets the size that the others must match.
        answer = DetectMask(ctx, 0, 0);
        JPrintf("VQL_SkinMaskDetect face 0 OK!\n");
        if (ctx->faceCount > 1) {
            const int32_t res = MergeFaceMasks(ctx, answer);
            if (res != VNR_OK) return res;
            // The data now belongs to the context and lasts until the next merge replaces it.
            answer = ctx->skinMask;
        }
    }

    // The answer is written before it is judged, so out is overwritten even when
    // VNR_ERR_NO_SKIN_MASK is returned. left and top stay 0.
    memset(out, 0, sizeof(*out));
    out->data = answer.data;
    out->pitch = answer.pitch[0];
    out->right = answer.width;
    out->bottom = answer.height;
    return answer.width > 0 && answer.height > 0 && answer.data != nullptr ? VNR_OK : VNR_ERR_NO_SKIN_MASK;
}

int32_t VNR_GetBrowCurve(VnrContext* ctx, int32_t face, VTS_CURVE* first, VTS_CURVE* second) {
    if (ctx == nullptr || !FaceInRange(ctx, face)) return VNR_ERR_INVALID_ARG;
    // The brow, lip and eye queries all send the current outline first, so point changes since the
    // last query take effect. Their result is the makeup engine's own code, and the output
    // pointers reach it unchecked.
    RefreshMakeupPoints(ctx, face);
    return VTS_GetEyebrowCurve(ctx->makeupEngines[face], first, second);
}

int32_t VNR_GetLipMask(VnrContext* ctx, int32_t face, VTS_AREA_MASK* out) {
    JPrintf("\n=============VNR_GetLipMask============\n");
    if (ctx == nullptr || !FaceInRange(ctx, face)) return VNR_ERR_INVALID_ARG;
    RefreshMakeupPoints(ctx, face);
    return VTS_GetLipMask(ctx->makeupEngines[face], out);
}

int32_t VNR_GetEyeMask(VnrContext* ctx, int32_t face, VTS_AREA_MASK* first, VTS_AREA_MASK* second) {
    JPrintf("\n=============VNR_GetEyeMask============\n");
    if (ctx == nullptr || !FaceInRange(ctx, face)) return VNR_ERR_INVALID_ARG;
    RefreshMakeupPoints(ctx, face);
    return VTS_GetEyeMask(ctx->makeupEngines[face], first, second);
}

void VNR_GetFeaturePoints(VnrContext* ctx, int32_t face, int32_t* points, int32_t* count, __tag_rect* rect) {
    if (ctx == nullptr || !FaceInRange(ctx, face)) {
        if (count != nullptr) *count = 0;
        return;
    }
    const OutlinePoints& p = ctx->outlines[face];
    // The stored count is limited to the outline capacity, which bounds both the reads here and
    // the pairs written to the caller's array.
    const int32_t n = p.count < 0 ? 0 : (p.count > OUTLINE_POINT_COUNT ? OUTLINE_POINT_COUNT : p.count);
    if (count != nullptr) *count = n;
    if (points != nullptr) {
        for (int32_t j = 0; j < n; ++j) {
            points[2 * j] = p.points[j].x;
            points[2 * j + 1] = p.points[j].y;
        }
    }
    if (rect != nullptr) *rect = ctx->rects[face];
}

void VNR_DrawFeaturePoints(VnrContext* ctx, const __tag_VSVL_OFFSCREEN* image) {
    if (ctx == nullptr || image == nullptr) return;
    const int32_t start = ctx->keyPoints.startFace < 0 ? 0 : ctx->keyPoints.startFace;
    // The key points' face count is used as an exclusive end index, limited to the faces of the
    // context. A start of 1 and a count of 3 draw faces 1 and 2.
    const int32_t end = ctx->keyPoints.faceCount > ctx->faceCount ? ctx->faceCount : ctx->keyPoints.faceCount;
    for (int32_t f = start; f < end; ++f) {
        __tag_VSVL_OFFSCREEN drawn;
        _TransToInteriorImgFmt(&drawn, image);
        const OutlinePoints& p = ctx->outlines[f];
        // A negative count needs no clamp here because the loop below then does not run.
        const int32_t n = p.count > OUTLINE_POINT_COUNT ? OUTLINE_POINT_COUNT : p.count;
        for (int32_t j = 0; j < n; ++j) {
            const PexPoint q = p.points[j];
            // A one-pixel rectangle; thickness 1 turns it into a plus of five pixels. At INT32_MAX
            // adding 1 would overflow, so the side stays empty there.
            const __tag_rect dot = {q.x, q.y, q.x < INT32_MAX ? q.x + 1 : q.x, q.y < INT32_MAX ? q.y + 1 : q.y};
            _DrawRectInImage(&drawn, &dot, 0xFFFFFFu, 1);
        }
        // The colour sets only the lowest byte: an image drawn as YUV gets Y = 0, U = 0, V = 255,
        // and a grey one gets 0. The frame comes after the face's points and covers them where
        // they meet.
        _DrawRectInImage(&drawn, &ctx->rects[f], 0xFFu, 1);
    }
}

}  // extern "C"
