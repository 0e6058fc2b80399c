// Teeth whitening of every face of the context's image: the tooth mask of each face from its crop
// at the skin mask's scale, then the whitening of the pixels under it.
#include <algorithm>

#include "ql31_face_mask.h"
#include "ql31_image.h"
#include "ql31_memory.h"
#include "skin_context.h"
#include "skin_teeth.h"

namespace pexlin_skin {

namespace {

// The face rectangle clipped to the image and snapped to the layout's column grid and even rows.
__tag_rect SnapFace(const QL31_IMAGE& image, const __tag_rect& face) {
    // Clipping comes before snapping, and the far edges round down, so the result stays inside the
    // image: right 101 becomes 100, top 13 becomes 12. A face wholly outside the image gives an
    // empty or inverted rectangle, which the caller has to test for.
    __tag_rect r = {std::max(0, face.left), std::max(0, face.top), std::min(image.width, face.right),
                    std::min(image.height, face.bottom)};
    r.left = QL31ImgAlign(image.format, r.left);
    r.top = r.top / 2 * 2;
    r.right = r.right / 2 * 2;
    r.bottom = r.bottom / 2 * 2;
    return r;
}

}  // namespace

// Everything is worked out at the face mask's scale: the crop is reduced by u, the face mask is
// viewed from the same corner, and the points move into that frame. The caller owns the tooth
// mask, which may be passed in again and is not released here on failure.
int32_t QL31TW_ToothMask(MMemMgr mgr, const QL31_IMAGE* image, const __tag_rect* face, int32_t code,
                         const QL31_MASK* faceMask, const int32_t* points, int32_t count, QL31_MASK* tooth) {
    if (image == nullptr || face == nullptr || faceMask == nullptr || tooth == nullptr || faceMask->data == nullptr ||
        faceMask->width <= 0 || faceMask->height <= 0) {
        return VQL_ERR_NULL;
    }
    const __tag_rect r = SnapFace(*image, *face);
    const int32_t cropW = r.right - r.left, cropH = r.bottom - r.top;
    // The scale comes from the widths alone and serves both axes: a 640 pixel image over a 160
    // pixel mask gives 4. A mask wider than the image gives 0, which must be refused before the
    // divisions below.
    const int32_t u = static_cast<int32_t>(static_cast<uint32_t>(image->width) / static_cast<uint32_t>(faceMask->width));
    if (u < 1) return VQL_ERR_SIZE;
    // The face mask seen from the crop's corner, kept inside the mask.
    const int32_t mx = std::min(r.left / u, faceMask->width), my = std::min(r.top / u, faceMask->height);
    const int32_t w = std::min(cropW / u, faceMask->width - mx), h = std::min(cropH / u, faceMask->height - my);
    if (cropW <= 0 || cropH <= 0 || w <= 0 || h <= 0) {
        // An empty crop counts as success, and a mask kept from an earlier call is zeroed so that
        // its old teeth are not taken for this face's.
        if (tooth->data != nullptr) QL31MaskSet(tooth, 0);
        return VQL_OK;
    }
    // The view is a second header on the face mask's own pixels, keeping the full mask's pitch, so
    // it must not be released.
    QL31_MASK view = *faceMask;
    view.data = faceMask->data + static_cast<ptrdiff_t>(my) * faceMask->pitch + mx;
    view.width = w;
    view.height = h;
    view.left = view.top = 0;
    view.right = w;
    view.bottom = h;
    int32_t local[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // At most four points are moved, as local holds four x, y pairs. With crop left 170 and u 4,
    // an x of 210 becomes 10.
    const int32_t n = std::max(0, std::min(count, 4));
    for (int32_t i = 0; i < n && points != nullptr; ++i) {
        local[2 * i] = (points[2 * i] - r.left) / u;
        local[2 * i + 1] = (points[2 * i + 1] - r.top) / u;
    }
    // A tooth mask of another size is made anew at this face's size.
    if (tooth->data != nullptr && (tooth->width != w || tooth->height != h)) QL31MaskRelease(mgr, tooth);
    int32_t res = VQL_OK;
    if (tooth->data == nullptr) res = QL31MaskCreate(mgr, tooth, w, h);
    if (res != VQL_OK) return res;
    // Only the header is copied: the crop reads the source image's pixels in place, and just the
    // reduced image owns memory.
    QL31_IMAGE crop = *image;
    QL31ImgOffset(&crop, r.left, r.top);
    crop.width = cropW;
    crop.height = cropH;
    QL31_IMAGE reduced{};
    res = QL31ImgCreate(mgr, &reduced, QL31_FMT_YUV, w, h);
    if (res == VQL_OK) res = QL31ReduceImage(&crop, &reduced, u, u);
    if (res == VQL_OK) res = TeethToothMaskReduced(mgr, &reduced, &view, code, points != nullptr ? local : nullptr, n, tooth);
    // Reached after a failed step too, so the reduced image is given back on each path from here.
    QL31ImgRelease(mgr, &reduced);
    return res;
}

}  // namespace pexlin_skin

using namespace pexlin_skin;

// The masks are computed from src, while the whitening is given dst alone, so dst must already
// hold the picture. A level of 0 or less succeeds without touching it.
extern "C" int32_t VQL_Teeth_Whitening(VQL_CONTEXT* ctx, const VQL_IMAGE* src, const VQL_IMAGE* dst, int32_t) {
    if (ctx == nullptr || src == nullptr || dst == nullptr) return VQL_ERR_NULL;
    const QL31_IMAGE s = QL31FromPublic(*src);
    const QL31_IMAGE d = QL31FromPublic(*dst);
    if (s.width != d.width || s.height != d.height) return VQL_ERR_SIZE;
    if (s.format != d.format) return VQL_ERR_FORMAT;
    if (ctx->teethLevel <= 0) return VQL_OK;
    int32_t res = VQL_SkinMaskDetect(ctx, nullptr, nullptr, nullptr);
    // A result of -1001 from the detection is turned into success with dst left as it was; other
    // failures go to the caller.
    if (res != VQL_OK) return res == -1001 ? VQL_OK : res;
    const int32_t faces = ctx->faceCount;
    if (faces <= 0) return VQL_OK;
    if (ctx->pointSets == nullptr || ctx->rects == nullptr) return VQL_ERR_NO_POINTS;
    MMemMgr mgr = ctx->mgr;
    // Each face gets eight integers, room for four x, y pairs, so face i starts at mouth + 8 * i
    // whatever its point count.
    int32_t* mouth = static_cast<int32_t*>(QL31JMemAlloc(mgr, faces * 8 * static_cast<int32_t>(sizeof(int32_t))));
    int32_t* counts = static_cast<int32_t*>(QL31JMemAlloc(mgr, faces * static_cast<int32_t>(sizeof(int32_t))));
    if (mouth == nullptr || counts == nullptr) {
        if (mouth != nullptr) QL31JMemFree(mgr, mouth);
        if (counts != nullptr) QL31JMemFree(mgr, counts);
        return VQL_ERR_NOMEM;
    }
    // Each face keeps its own point count, so mixed layouts are read with their own strides.
    for (int32_t i = 0; i < faces && res == VQL_OK; ++i) {
        res = TeethMouthPoints(ctx->pointSets[i], mouth + 8 * i, &counts[i]);
    }
    QL31_MASK copy{}, faceMask{}, tooth{};
    QL31_MASK& skin = ctx->skinMask;
    // A single face uses the context's mask directly. With more, a per-face mask is filled from an
    // unchanged copy for each face in turn.
    if (res == VQL_OK && faces > 1) {
        res = QL31MaskCreate(mgr, &copy, skin.width, skin.height);
        if (res == VQL_OK) res = QL31MaskCreate(mgr, &faceMask, skin.width, skin.height);
        if (res == VQL_OK) res = QL31MaskCpy(&skin, &copy);
    }
    const int32_t scale = std::max(1, ctx->maskScale);
    for (int32_t i = 0; i < faces && res == VQL_OK; ++i) {
        const __tag_rect& rect = ctx->rects[i];
        const int32_t* p = mouth + 8 * i;
        int32_t roll;
        if (ctx->angles != nullptr) {
            roll = ctx->angles[i];
        } else {
            // The second corner is pair 2 of a four-point layout, p[4] and p[5], but pair 1 of the
            // others, p[2] and p[3].
            const int32_t k = counts[i] == 4 ? 2 : 1;
            roll = TeethRollFromCorners(p[0], p[1], p[2 * k], p[2 * k + 1]);
        }
        const int32_t code = TeethAngleCode(roll);
        QL31MaskRelease(mgr, &tooth);
        const QL31_MASK* fm = &skin;
        if (faces > 1) {
            const __tag_rect scaled = {rect.left / scale, rect.top / scale, rect.right / scale, rect.bottom / scale};
            // A face whose mask cannot be moved is skipped without an error, and the remaining
            // faces are still whitened.
            if (QL31MoveFaceMask(mgr, &copy, &faceMask, &scaled) != VQL_OK) continue;
            fm = &faceMask;
        }
        if (fm->data == nullptr || fm->width * fm->height <= 0) break;
        res = QL31TW_ToothMask(mgr, &s, &rect, code, fm, p, counts[i], &tooth);
        if (res == VQL_OK) res = QL31TW_ToothWhite(&d, &rect, &tooth, ctx->teethLevel);
    }
    QL31MaskRelease(mgr, &tooth);
    QL31MaskRelease(mgr, &copy);
    QL31MaskRelease(mgr, &faceMask);
    QL31JMemFree(mgr, mouth);
    QL31JMemFree(mgr, counts);
    return res;
}
