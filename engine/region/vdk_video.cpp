// Video face region: per-face slots with decayed histograms, the prior from the previous output,
// the band graph cut, the acceptance test and the blend of the band with the previous mask.
#include <algorithm>
#include <cstring>

#include "vdk_internal.h"

using vdk::Alloc;
using vdk::Free;

namespace {

// Addresses the first byte of pixel x, so for the 8-bit one-channel images used here it is the
// pixel itself. The caller keeps x and y in range.
inline uint8_t& At(const VDK_RAWIMG* m, int32_t x, int32_t y) { return m->rows[y][x * m->channels]; }
inline uint8_t* MaskRow(const VDK_MASK* m, int32_t y) { return m->data + static_cast<ptrdiff_t>(y) * m->pitch; }

// Bins per colour axis. A histogram holds the cube of this, 4096 entries for BGR crops and 32768
// for pixel pairs, and that size tells whether a slot still fits the current format.
int32_t BinsFor(int32_t cropFormat) { return cropFormat == VDK_FMT_BGR888 ? 16 : 32; }

bool Supported(int32_t f) {
    return f == VDK_FMT_BGR888 || f == VDK_FMT_YUYV || f == VDK_FMT_NV21 || f == VDK_FMT_NV12;
}

// Crop format of a frame format: the two-plane layouts are cropped into pixel pairs.
int32_t CropFormat(int32_t f) { return f == VDK_FMT_BGR888 ? VDK_FMT_BGR888 : VDK_FMT_YUYV; }

// The previous output sampled over the crop, shifted toward the face's movement.
int32_t MakePrior(const VDK_CONTEXT* ctx, const VDK_IMAGE* image, const VDK_MASK* output, const __tag_rect& crop,
                  const __tag_rect& rm, const __tag_rect& prev, VDK_RAWIMG* prior) {
    // The caller checks previousOutput and its data before coming here. The crop is in image
    // pixels, while cp and both shifts are in pixels of the previous mask.
    const VDK_MASK* po = ctx->previousOutput;
    __tag_rect cp;
    const int32_t st = vfvideomskd_TransformRect(&crop, &cp, po->width, po->height, 0, 0,
                                                 static_cast<float>(image->width) / static_cast<float>(po->width));
    if (st != 0) {
        return st;
    }
    // Dividing the sum of two edges by k gives their centre in previous-mask pixels. With an
    // output 640 wide and a previous mask 320 wide k is 4, so edges 200 and 280 give 120, half of
    // their centre 240.
    const float k = 2.0f * static_cast<float>(output->width) / static_cast<float>(po->width);
    auto shift = [&](int32_t a, int32_t b, int32_t pa, int32_t pb) {
        const float v = static_cast<float>(a + b) / k - static_cast<float>((pa + pb) / 2);
        // Two thirds of the movement are used, rounded toward zero: 9 gives 6 and -4 gives -2.
        // Clamping to 2^20 first keeps the doubling inside 32 bits.
        return vdk::TruncClamp(v, -(1 << 20), 1 << 20) * 2 / 3;
    };
    int32_t dx = shift(rm.left, rm.right, prev.left, prev.right);
    int32_t dy = shift(rm.top, rm.bottom, prev.top, prev.bottom);
    const float step = static_cast<float>(cp.right - cp.left) / static_cast<float>(prior->width);
    // Step in 16.16 fixed point, previous-mask pixels per prior pixel. It comes from the widths
    // and serves both axes, so the crop must be scaled equally in x and y.
    const int64_t s16 = vdk::TruncClamp(step * 65536.0f, 0, 1 << 30);
    const int32_t cap = vdk::TruncClamp(step * 10.0f, 0, 1 << 20);
    dx = dx < cap ? dx : cap;
    dy = dy < cap ? dy : cap;
    for (int32_t y = 0; y < prior->height; ++y) {
        // Subtracting the shift from the read position moves the old shape forward by it. Rows and
        // columns outside the previous mask repeat its edge.
        const int64_t sy = vdk::Clamp(static_cast<int32_t>(cp.top - dy + ((y * s16) >> 16)), 0, po->height - 1);
        const uint8_t* row = po->data + sy * po->pitch;
        for (int32_t x = 0; x < prior->width; ++x) {
            const int32_t sx = vdk::Clamp(static_cast<int32_t>(cp.left - dx + ((x * s16) >> 16)), 0, po->width - 1);
            // The prior holds just 0 and 255. Soft values that BlendBand left in the previous
            // output fall to one side of 120 here.
            At(prior, x, y) = row[sx] > 120 ? 255 : 0;
        }
    }
    return 0;
}

// New histograms of an accepted face: the current ones plus 7/8 of the slot's.
int32_t RenewHistograms(MMemMgr memory, VDK_FACESLOT* slot, const VDK_IMAGE* crop, const VDK_RAWIMG* result) {
    VDK_HISTPAIR cur{};
    cur.bins = BinsFor(crop->format);
    const int32_t st = vfvideomskd_GetHistgram(memory, crop, result, 255, 0, &cur);
    if (st != 0) {
        return st;
    }
    const int32_t n = cur.bins * cur.bins * cur.bins;
    auto decay = [](int64_t now, int64_t old) {
        // Old counts fade by an eighth per accepted frame: 100 now and 80 before give 170. A bin
        // that gets c pixels in each frame settles near 8c, and the 64-bit sum saturates instead
        // of wrapping.
        const int64_t v = now + ((old * 7) >> 3);
        return static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
    };
    // Without arrays of the same size there is nothing to add, and the slot starts over from the
    // current frame alone.
    if (slot->foreground != nullptr && slot->background != nullptr && slot->binCount == n) {
        for (int32_t k = 0; k < n; ++k) {
            cur.foreground[k] = decay(cur.foreground[k], slot->foreground[k]);
            cur.background[k] = decay(cur.background[k], slot->background[k]);
        }
        cur.foregroundCount = decay(cur.foregroundCount, slot->foregroundTotal);
        cur.backgroundCount = decay(cur.backgroundCount, slot->backgroundTotal);
    }
    // The old arrays were read by the decay above, so they can go no earlier than this.
    Free(memory, slot->foreground);
    Free(memory, slot->background);
    slot->foreground = cur.foreground;
    slot->background = cur.background;
    slot->foregroundTotal = cur.foregroundCount;
    slot->backgroundTotal = cur.backgroundCount;
    slot->binCount = n;
    return 0;
}

// Blends the band around the face's 255 region with the previous output (weights 1911 and 2184 of
// 4096). A mask too small for the band's arms is left unblended. mi is 0 outside `pasted`.
int32_t BlendBand(MMemMgr memory, const VDK_MASK* prev, const __tag_rect& pasted, VDK_MASK* mi) {
    if (mi->width <= 0 || mi->height <= 0 || mi->data == nullptr) {
        return VDK_ERR_PARAM;
    }
    __tag_rect box;
    if (vfvideomskd_MskBoundIn(mi, 255, &pasted, &box) != 0 || 2 * 4 + 1 >= mi->width || 2 * 4 + 1 >= mi->height) {
        return 0;
    }
    // The box grows by the band's 4 pixels and is cut to the mask. Its right and bottom edges are
    // exclusive, as the loops below use them.
    box.left = box.left - 4 < 0 ? 0 : box.left - 4;
    box.top = box.top - 4 < 0 ? 0 : box.top - 4;
    box.right = box.right + 4 > mi->width ? mi->width : box.right + 4;
    box.bottom = box.bottom + 4 > mi->height ? mi->height : box.bottom + 4;
    VDK_MASK band{};
    int32_t st = vfvideomskd_MskCreate(memory, &band, mi->width, mi->height);
    if (st != 0) {
        return st;
    }
    st = vfvideomskd_MskBandRegion_loc(mi, &band, &box, 4, 255, 128);
    if (st == 0) {
        // Q12 ratio from this mask to the previous one, which may differ in size. Going from 640
        // to 320 columns sX is 2048, so x = 5 reads column (10240 + 2048) >> 12 = 3; the rounding
        // can pass the last column, hence the min.
        const int64_t sX = (static_cast<int64_t>(prev->width) << 12) / mi->width;
        const int64_t sY = (static_cast<int64_t>(prev->height) << 12) / mi->height;
        for (int32_t y = box.top; y < box.bottom; ++y) {
            const int64_t sy = std::min<int64_t>((y * sY + 2048) >> 12, prev->height - 1);
            const uint8_t* p = prev->data + sy * prev->pitch;
            const uint8_t* b = MaskRow(&band, y);
            uint8_t* m = MaskRow(mi, y);
            for (int32_t x = box.left; x < box.right; ++x) {
                if (b[x] != 128) continue;
                const int64_t sx = std::min<int64_t>((x * sX + 2048) >> 12, prev->width - 1);
                // The weights add up to 4095, so 255 in both masks becomes 254. New 255 over old 0
                // gives 135 and new 0 over old 255 gives 118, which lie on either side of the 120
                // that MakePrior tests against.
                m[x] = static_cast<uint8_t>((1911 * p[sx] + 2184 * m[x]) >> 12);
            }
        }
    }
    vfvideomskd_MskRelease(memory, &band);
    return st;
}

// Owns the temporaries of one face, so that each early return in VideoFace releases them.
// ReleaseCrop runs once in the middle of VideoFace and again from the destructor, so the release
// calls have to accept members that are already released.
struct FaceTemps {
    MMemMgr memory;
    VDK_MASK mi{};
    VDK_IMAGE crop{};
    VDK_RAWIMG* result = nullptr;
    VDK_RAWIMG* prior = nullptr;
    explicit FaceTemps(MMemMgr m) : memory(m) {}
    void ReleaseCrop() {
        vfvideomskd_ImgRelease(memory, &crop);
        vfvideomskd_ReleaseImg(memory, &result);
        vfvideomskd_ReleaseImg(memory, &prior);
    }
    ~FaceTemps() {
        ReleaseCrop();
        vfvideomskd_MskRelease(memory, &mi);
    }
};

// Cuts one face out of the frame, mattes it in crop coordinates, and joins its mask into the
// output. A rejected face is no error: its slot is reset, but its mask is still pasted and joined.
int32_t VideoFace(VDK_CONTEXT* ctx, const VDK_IMAGE* image, const VDK_FACEINFO* faces, int32_t i, VDK_MASK* output) {
    MMemMgr memory = ctx->memory;
    FaceTemps t(memory);
    int32_t st = vfvideomskd_MskCreate(memory, &t.mi, output->width, output->height);
    if (st != 0) return st;
    const __tag_rect& rect = faces->rects[i];
    const int32_t roll = faces->rolls[i];
    int32_t size = 0;
    if ((st = vfvideomskd_GetFaceSize(&rect, nullptr, 0, roll, &size)) != 0) return st;
    __tag_rect crop;
    vfvideomskd_GetCropRect(&rect, roll, image->width, image->height, 20, &crop);
    // Image pixels per output pixel, taken from the widths. It converts both the face and the crop
    // rectangle to output coordinates.
    const float q = static_cast<float>(image->width) / static_cast<float>(output->width);
    float zoom = 1.0f;
    vfvideomskd_GetZoomScale(&crop, size, roll, q, &zoom);
    if ((st = vfvideomskd_CropZoomImage(memory, image, zoom, &crop, &t.crop)) != 0) return st;
    t.result = vfvideomskd_CreateImg(memory, t.crop.width, t.crop.height, 8, 1);
    if (t.result == nullptr) return VDK_ERR_NOMEM;
    __tag_rect rm, rz;
    // rm is the face in output pixels, for the movement in MakePrior. rz is the face in pixels of
    // the zoomed crop, for the matting and the acceptance test.
    vfvideomskd_TransformRect(&rect, &rm, output->width, output->height, 0, 0, q);
    vfvideomskd_TransformRect(&rect, &rz, t.crop.width, t.crop.height, crop.left, crop.top, zoom);
    const VDK_FACEREC face = {rz.left, rz.top, rz.right, rz.bottom, roll, 0, nullptr};
    // History is tied to the position in the face list: entry i uses slot i, whichever face stands
    // there in this frame.
    VDK_FACESLOT& slot = ctx->slots[i];
    const int32_t bins = BinsFor(t.crop.format);
    ctx->foreground = 1;
    // History needs all of these at once. previousRect is set by KeepPrevious at the end of an
    // earlier frame, so a slot that became valid without it is matted like a new face.
    if (slot.valid && slot.previousRect != nullptr && slot.foreground != nullptr && ctx->previousOutput != nullptr &&
        ctx->previousOutput->data != nullptr) {
        // The pair borrows the slot's arrays. FaceMattingVideo reads the foreground and copies the
        // background, so the slot stays unchanged until RenewHistograms.
        const VDK_HISTPAIR pair = {bins, slot.foregroundTotal, slot.backgroundTotal, slot.foreground, slot.background};
        t.prior = vfvideomskd_CreateImg(memory, t.crop.width, t.crop.height, 8, 1);
        if (t.prior == nullptr) return VDK_ERR_NOMEM;
        if ((st = MakePrior(ctx, image, output, crop, rm, *slot.previousRect, t.prior)) != 0) return st;
        st = vdk::FaceMattingVideo(memory, &t.crop, &face, t.prior, &pair, t.result, &ctx->flowNodes);
    } else {
        st = vdk::FaceMattingVideo(memory, &t.crop, &face, nullptr, nullptr, t.result, &ctx->flowNodes);
    }
    if (st != 0) return st;
    const bool accepted = vfvideomskd_AcceptFace(t.result, &rz, roll) != 0;
    if (!accepted) {
        vfvideomskd_ResetFaceSlot(ctx, i);
    } else {
        // Tells VDK_Video_Dravik that this frame is worth keeping as the previous output.
        ctx->acceptFlags |= 1;
        slot.valid = 1;
        if ((st = RenewHistograms(memory, &slot, &t.crop, t.result)) != 0) return st;
    }
    __tag_rect cm;
    vfvideomskd_TransformRect(&crop, &cm, output->width, output->height, 0, 0, q);
    vfvideomskd_PasteFaceMask(t.result, &cm, &t.mi);
    // The crop images are not needed past the paste, so they are freed before the blend allocates
    // its full-size band mask.
    t.ReleaseCrop();
    // The face's mask is 0 outside the pixels the paste reaches, and the band's blend reaches at most
    // 4 pixels beyond them: the bound and the union need look no further.
    const int32_t W = t.mi.width, H = t.mi.height;
    const __tag_rect pasted = {vdk::Clamp(cm.left, 0, W - 1), vdk::Clamp(cm.top, 0, H - 1), vdk::Clamp(cm.right, 0, W),
                               std::min(cm.bottom, H)};
    if (accepted && ctx->previousOutput != nullptr && ctx->previousOutput->data != nullptr) {
        if ((st = BlendBand(memory, ctx->previousOutput, pasted, &t.mi)) != 0) return st;
    }
    // This rectangle may reach past the mask on each side, for example to -4, so the union has to
    // clip it.
    const __tag_rect reach = {pasted.left - 4, pasted.top - 4, pasted.right + 4, pasted.bottom + 4};
    return vfvideomskd_UnionMaskIn(&t.mi, &reach, output);
}

// Stores the finished output and the face rectangles as history for the next frame. It runs after
// all faces are joined, so the kept mask covers every face of the frame.
int32_t KeepPrevious(VDK_CONTEXT* ctx, const VDK_IMAGE* image, const VDK_FACEINFO* faces, const VDK_MASK* output) {
    MMemMgr memory = ctx->memory;
    if (ctx->previousOutput == nullptr) {
        ctx->previousOutput = static_cast<VDK_MASK*>(vdk::AllocZero(memory, sizeof(VDK_MASK)));
        if (ctx->previousOutput == nullptr) return VDK_ERR_NOMEM;
    }
    int32_t st = vfvideomskd_MskCpy(memory, output, ctx->previousOutput);
    if (st != 0) return st;
    if (image->width == 0 || image->height == 0 || output->width == 0 || output->height == 0) {
        return VDK_ERR_SIZE;
    }
    // Clears the rectangles of all slots, including those past the current face count. Slots that
    // get no new one below have no usable history in the next frame.
    for (int32_t i = 0; i < VDK_MAX_FACES; ++i) {
        Free(memory, ctx->slots[i].previousRect);
        ctx->slots[i].previousRect = nullptr;
    }
    // Q8 scale from image to output pixels. For 1280 to 640 columns fx is 128, so a left edge of
    // 101 becomes 50.
    const int64_t fx = (static_cast<int64_t>(output->width) * 256) / image->width;
    const int64_t fy = (static_cast<int64_t>(output->height) * 256) / image->height;
    for (int32_t i = 0; i < faces->count; ++i) {
        if (!ctx->slots[i].valid) continue;
        __tag_rect* r = static_cast<__tag_rect*>(Alloc(memory, sizeof(__tag_rect)));
        if (r == nullptr) return VDK_ERR_NOMEM;
        const __tag_rect& s = faces->rects[i];
        *r = {static_cast<int32_t>((s.left * fx) >> 8), static_cast<int32_t>((s.top * fy) >> 8),
              static_cast<int32_t>((s.right * fx) >> 8), static_cast<int32_t>((s.bottom * fy) >> 8)};
        ctx->slots[i].previousRect = r;
    }
    return 0;
}

}  // namespace

extern "C" {

// Judges a matte by its 255 pixels: enough of them for the face rectangle, not nearly the whole
// crop, and at least as many inside the rectangle as beside it. Null input counts as rejected.
int32_t vfvideomskd_AcceptFace(const VDK_RAWIMG* o, const __tag_rect* r, int32_t roll) {
    if (o == nullptr || r == nullptr || o->data == nullptr) {
        return 0;
    }
    int64_t total = 0, inside = 0, above = 0, below = 0, leftSide = 0, rightSide = 0;
    for (int32_t y = 0; y < o->height; ++y)
        for (int32_t x = 0; x < o->width; ++x) {
            if (At(o, x, y) != 255) continue;
            ++total;
            // Both comparisons are strict, so pixels on the rectangle's edge lines or diagonally
            // off its corners count in the total but in none of the five areas.
            const bool inX = r->left < x && x < r->right, inY = r->top < y && y < r->bottom;
            if (inX && inY) ++inside;
            else if (inX && y < r->top) ++above;
            else if (inX && y > r->bottom) ++below;
            else if (inY && x < r->left) ++leftSide;
            else if (inY && x > r->right) ++rightSide;
        }
    const int64_t area = static_cast<int64_t>(r->right - r->left) * (r->bottom - r->top);
    int64_t sides;
    // Three sides count against the face and the fourth is left out. For an upright face that is
    // the side below, where neck and body continue; the other roll ranges leave out the right,
    // upper and left side in turn.
    if (roll < 46 || roll > 315) sides = above + leftSide + rightSide;
    else if (roll <= 135) sides = above + below + leftSide;
    else if (roll <= 224) sides = below + leftSide + rightSide;
    else sides = above + below + rightSide;
    const int64_t most = vdk::TruncClamp(0.95f * static_cast<float>(o->width) * static_cast<float>(o->height), 0, 0x7FFFFFFF);
    // A 100 by 100 rectangle needs at least 1000 pixels of 255 in total and 625 inside.
    return total >= area / 10 && total <= most && inside >= area / 16 && inside >= sides;
}

int32_t vfvideomskd_FaceMatting_video(MMemMgr memory, const VDK_IMAGE* crop, const VDK_FACEREC* face,
                                      VDK_RAWIMG* prior, const VDK_HISTPAIR* slot, VDK_RAWIMG* result) {
    return vdk::FaceMattingVideo(memory, crop, face, prior, slot, result, nullptr);
}

}  // extern "C"

// Makes the matte of one crop: initial face region, histograms, band, cut, region filter. With a
// prior and a slot the previous frame's shape and colours steer the cut; without either it works
// from the current crop alone. nodes may be null, as the C entry above passes it.
int32_t vdk::FaceMattingVideo(MMemMgr memory, const VDK_IMAGE* crop, const VDK_FACEREC* face, VDK_RAWIMG* prior,
                              const VDK_HISTPAIR* slot, VDK_RAWIMG* result, int32_t* nodes) {
    if (crop == nullptr || face == nullptr || result == nullptr || result->data == nullptr) {
        return VDK_ERR_NULL;
    }
    if (face->pointCount > 0 && face->points == nullptr) {
        return VDK_ERR_PARAM;
    }
    std::memset(result->data, 0, static_cast<size_t>(result->imageSize));
    VDK_RAWIMG* work = vfvideomskd_CreateImg(memory, result->width, result->height, 32, 1);
    VDK_RAWIMG* initial = vfvideomskd_CreateImg(memory, crop->width, crop->height, 8, 1);
    VDK_HISTPAIR cur{};
    int32_t* bg = nullptr;
    // Common exit once the images are requested: it releases whatever exists so far and passes the
    // status through.
    auto finish = [&](int32_t st) {
        vfvideomskd_ReleaseImg(memory, &work);
        vfvideomskd_ReleaseImg(memory, &initial);
        vfvideomskd_ReleaseHistPair(memory, &cur);
        Free(memory, bg);
        return st;
    };
    if (work == nullptr || initial == nullptr) return finish(VDK_ERR_NOMEM);
    int32_t st = vfvideomskd_Init_Face_Rgn(memory, crop, face, initial);
    if (st != 0) return finish(st);
    cur.bins = BinsFor(crop->format);
    if ((st = vfvideomskd_GetHistgram(memory, crop, initial, 255, 0, &cur)) != 0) return finish(st);
    if (prior != nullptr && slot != nullptr) {
        const int32_t n = cur.bins * cur.bins * cur.bins;
        // Sizes must agree before the loops below index the slot's arrays with this crop's n.
        if (slot->bins != cur.bins || slot->foreground == nullptr || slot->background == nullptr) {
            return finish(VDK_ERR_PARAM);
        }
        // The prior takes the place of the initial region as the start of the cut. The initial
        // region has still supplied this frame's foreground counts.
        if ((st = vfvideomskd__BandWidth3(memory, prior)) != 0) return finish(st);
        bg = static_cast<int32_t*>(Alloc(memory, sizeof(int32_t) * static_cast<size_t>(n)));
        if (bg == nullptr) return finish(VDK_ERR_NOMEM);
        std::memcpy(bg, slot->background, sizeof(int32_t) * static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            const int64_t v = static_cast<int64_t>(cur.foreground[k]) + slot->foreground[k];
            cur.foreground[k] = static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
        }
        const int64_t fc = static_cast<int64_t>(cur.foregroundCount) + slot->foregroundCount;
        // The foreground mixes this frame with the slot, while the background comes from the slot
        // alone, as a copy. The sums saturate at the largest int.
        const VDK_HISTPAIR mixed = {cur.bins, static_cast<int32_t>(fc > 0x7FFFFFFF ? 0x7FFFFFFF : fc),
                                    slot->backgroundCount, cur.foreground, bg};
        st = vdk::GrabcutsVideo(memory, crop, prior, &mixed, result, nodes);
    } else {
        if ((st = vfvideomskd__BandWidth3(memory, initial)) != 0) return finish(st);
        st = vdk::GrabcutsVideo(memory, crop, initial, &cur, result, nodes);
    }
    if (st != 0) return finish(st);
    return finish(vfvideomskd_Region_Filter(memory, result, 2, 0, face));
}

extern "C" {

int32_t VDK_Video_Dravik(VDK_CONTEXT* ctx, const VDK_IMAGE* image, const VDK_FACEINFO* faces, VDK_MASK* output) {
    if (ctx == nullptr || image == nullptr || faces == nullptr || faces->rects == nullptr || output == nullptr) {
        return VDK_ERR_NULL;
    }
    if (!Supported(image->format)) {
        return VDK_ERR_FORMAT;
    }
    if (faces->count < 1) {
        return VDK_ERR_NO_FACE;
    }
    if (faces->count > VDK_MAX_FACES) {
        return VDK_ERR_TOO_MANY_FACES;
    }
    // Relies on the format values: those from NV21 upward need a second plane.
    if (image->plane[0] == nullptr || (image->format >= VDK_FMT_NV21 && image->plane[1] == nullptr)) {
        return VDK_ERR_NULL;
    }
    int32_t st = vdk::PrepareOutput(ctx, image, faces, output, true);
    if (st != 0) {
        return st;
    }
    VDK_FACEINFO own{};
    ctx->flowNodes = 0;
    // The adjustment works on a copy, so the caller's rectangles stay as given. From here on
    // errors travel through st, so that the copy is released at the end.
    st = vfvideomskd_FaceinfoCpy(ctx->memory, faces, &own);
    if (st == 0) st = vfvideomskd_FaceinfoAdjust(&own, image->width, image->height);
    // A frame of another crop layout than the slots were made from starts their histograms afresh.
    const int32_t bins = BinsFor(CropFormat(image->format));
    for (int32_t i = 0; i < VDK_MAX_FACES && st == 0; ++i) {
        // Needed before VideoFace, which labels the slot's arrays with the bin count of the
        // current crop. An array of 4096 entries would otherwise be read as one of 32768.
        if (ctx->slots[i].foreground != nullptr && ctx->slots[i].binCount != bins * bins * bins) {
            vfvideomskd_ResetFaceSlot(ctx, i);
        }
    }
    // The faces are joined into the output one after another. The first error stops the loop and
    // leaves the earlier faces in the output.
    for (int32_t i = 0; i < own.count && st == 0; ++i) {
        st = VideoFace(ctx, image, &own, i, output);
    }
    if (st == 0) {
        if (ctx->acceptFlags != 0) {
            st = KeepPrevious(ctx, image, &own, output);
        } else {
            // With no face accepted all history is dropped and the next frame starts fresh. After
            // an error neither branch runs.
            vfvideomskd_ResetAllSlots(ctx);
        }
    }
    vfvideomskd_FaceinfoRelease(ctx->memory, &own);
    return st;
}

}  // extern "C"
