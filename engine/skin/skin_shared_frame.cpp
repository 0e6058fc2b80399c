// The reduction of an image that the contexts of its faces share: made by the first context that
// asks, kept until the owner renews the frame for the next image.
#include "skin_shared_frame.h"

#include <stddef.h>

#include <algorithm>

#include "ql31_colour.h"
#include "ql31_face_mask.h"
#include "ql31_memory.h"
#include "skin_context.h"

// Reduces an image by whole factors to a small YUV picture, turns it into BGR and caches both, so
// that several face contexts can use one reduction. QL31FrameReducedBgr returns the cached picture
// if the request matches the stored key; otherwise it tries the fast QL31Reduce420Even and falls
// back to the general reduction. The owner creates a frame, attaches it with VQL_SetFrame, renews
// it before each new image and releases it last. Calls on one frame must not overlap, because they
// share its buffers and scratch memory.
struct VQL_FRAME {
    MMemMgr mgr;
    bool made;  // reduced and bgr hold the image described by the key
    // What the reduction was made of: the image's planes, pitches, size and format, and the factors.
    pexlin_skin::QL31_IMAGE source;
    int32_t sx, sy;
    pexlin_skin::QL31_IMAGE reduced;  // YUV 4:4:4, w x h
    pexlin_skin::QL31_IMAGE bgr;      // w x h
    uint32_t* scratch;                // column sums of the fast reduction
    int32_t scratchWords;
};

namespace pexlin_skin {

namespace {

// Compares addresses and layout, not pixels. New content in the same buffer looks like the same
// image, which is why VQL_FrameRenew has to be called between images.
bool SameImage(const QL31_IMAGE& a, const QL31_IMAGE& b) {
    if (a.width != b.width || a.height != b.height || a.format != b.format || a.data != b.data) return false;
    for (int i = 0; i < 4; ++i) {
        if (a.plane[i] != b.plane[i] || a.pitch[i] != b.pitch[i]) return false;
    }
    return true;
}

// Buffers of w x h, kept when they have that size already.
int32_t Ensure(MMemMgr mgr, QL31_IMAGE* image, uint32_t format, int32_t w, int32_t h) {
    // The format is not compared, because each of the frame's two buffers is requested with one
    // fixed format.
    if (image->data != nullptr && image->width == w && image->height == h) return VQL_OK;
    QL31ImgRelease(mgr, image);
    *image = QL31_IMAGE{};
    return QL31ImgCreate(mgr, image, format, w, h);
}

}  // namespace

// Adds fy rows into per-column sums first and then fx columns for each block, so the row loops are
// plain additions. Every refusal comes before the first write to dst, so the caller can still use
// another reduction.
bool QL31Reduce420Even(const QL31_IMAGE& image, QL31_IMAGE* dst, int32_t fx, int32_t fy, uint32_t* scratch) {
    QL31_IMAGE s = image;
    if (QL31ImgChunky2Plannar(&s) != VQL_OK || dst->format != QL31_FMT_YUV || fx < 2 || fy < 2 || (fx & 1) != 0 ||
        (fy & 1) != 0) {
        return false;
    }
    const uint8_t* planes[3];
    int32_t pitches[3], step;
    if (s.format == QL31_FMT_YUV420PLANAR) {
        for (int i = 0; i < 3; ++i) {
            planes[i] = s.plane[i];
            pitches[i] = s.pitch[i];
        }
        step = 1;
    } else if (s.format == QL31_FMT_YUV420LP || s.format == QL31_FMT_YUV420VU) {
        const bool vu = s.format == QL31_FMT_YUV420VU;
        planes[0] = s.plane[0];
        // The offsets make planes[1] start at U and planes[2] at V in both byte orders; step 2
        // then skips the other component.
        planes[1] = s.plane[1] + (vu ? 1 : 0);
        planes[2] = s.plane[1] + (vu ? 0 : 1);
        pitches[0] = s.pitch[0];
        pitches[1] = pitches[2] = s.pitch[1];
        step = 2;
    } else {
        return false;
    }
    uint8_t* out = dst->plane[0] != nullptr ? dst->plane[0] : dst->data;
    // Column sums of up to 256 rows of bytes fit 16 bits.
    if (out == nullptr || fy > 256) return false;
    const int32_t W = std::min(dst->width, s.width / fx), H = std::min(dst->height, s.height / fy);
    const int32_t lumaWords = W * fx, chromaWords = lumaWords / 2, hx = fx / 2, hy = fy / 2;
    // The three rows of 16-bit sums take 2 * lumaWords entries, which equals lumaWords words of 32
    // bits and so never exceeds the image width.
    uint16_t* ly = reinterpret_cast<uint16_t*>(scratch);
    uint16_t* cu = ly + lumaWords;
    uint16_t* cv = cu + chromaWords;
    // Block means as the block reduction takes them: luma over the block's pixels, chroma over the
    // samples covering them, each standing for four pixels.
    const uint32_t n = static_cast<uint32_t>(fx) * static_cast<uint32_t>(fy);
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* first = planes[0] + static_cast<ptrdiff_t>(y * fy) * pitches[0];
        for (int32_t i = 0; i < lumaWords; ++i) ly[i] = first[i];
        for (int32_t r = 1; r < fy; ++r) {
            const uint8_t* row = first + static_cast<ptrdiff_t>(r) * pitches[0];
            for (int32_t i = 0; i < lumaWords; ++i) ly[i] = static_cast<uint16_t>(ly[i] + row[i]);
        }
        // Luma sums start as a copy of the first row, but the chroma loop only adds, so its sums
        // are cleared here. One fill covers both, as cv follows cu directly.
        std::fill(cu, cu + 2 * chromaWords, static_cast<uint16_t>(0));
        for (int32_t r = 0; r < hy; ++r) {
            const uint8_t* u = planes[1] + static_cast<ptrdiff_t>(y * hy + r) * pitches[1];
            const uint8_t* v = planes[2] + static_cast<ptrdiff_t>(y * hy + r) * pitches[2];
            if (step == 1) {
                for (int32_t i = 0; i < chromaWords; ++i) {
                    cu[i] = static_cast<uint16_t>(cu[i] + u[i]);
                    cv[i] = static_cast<uint16_t>(cv[i] + v[i]);
                }
            } else {
                for (int32_t i = 0; i < chromaWords; ++i) {
                    cu[i] = static_cast<uint16_t>(cu[i] + u[2 * i]);
                    cv[i] = static_cast<uint16_t>(cv[i] + v[2 * i]);
                }
            }
        }
        uint8_t* o = out + static_cast<ptrdiff_t>(y) * dst->pitch[0];
        for (int32_t x = 0; x < W; ++x) {
            uint32_t sy = 0, su = 0, sv = 0;
            for (int32_t k = 0; k < fx; ++k) sy += ly[x * fx + k];
            for (int32_t k = 0; k < hx; ++k) {
                su += cu[x * hx + k];
                sv += cv[x * hx + k];
            }
            o[3 * x] = static_cast<uint8_t>(sy / n);
            // A block has only n / 4 chroma samples, hence the factor 4: in a 4 x 4 block four
            // samples of 100 give 400 * 4 / 16 = 100.
            o[3 * x + 1] = static_cast<uint8_t>(su * 4 / n);
            o[3 * x + 2] = static_cast<uint8_t>(sv * 4 / n);
        }
    }
    return true;
}

// Size and factors belong to the key along with the image, so a request with other values replaces
// the picture that earlier callers were given.
int32_t QL31FrameReducedBgr(VQL_FRAME* frame, const QL31_IMAGE& image, int32_t sx, int32_t sy, int32_t w,
                            int32_t h, const QL31_IMAGE** out) {
    if (frame->made && frame->sx == sx && frame->sy == sy && frame->bgr.width == w && frame->bgr.height == h &&
        SameImage(frame->source, image)) {
        *out = &frame->bgr;
        return VQL_OK;
    }
    // Cleared before any buffer changes, so that a failure below does not leave a half-written
    // picture marked as valid.
    frame->made = false;
    int32_t res = Ensure(frame->mgr, &frame->reduced, QL31_FMT_YUV, w, h);
    if (res == VQL_OK) res = Ensure(frame->mgr, &frame->bgr, QL31_FMT_BGR888, w, h);
    // Column sums of one reduced row: luma, then the two chroma rows.
    const int32_t words = 2 * image.width + 8;
    if (res == VQL_OK && frame->scratchWords < words) {
        QL31JMemFree(frame->mgr, frame->scratch);
        // Set to 0 before the allocation, so that after a failure the next call tries again
        // instead of using a null scratch.
        frame->scratchWords = 0;
        frame->scratch = static_cast<uint32_t*>(QL31JMemAlloc(frame->mgr, words * static_cast<int32_t>(sizeof(uint32_t))));
        if (frame->scratch == nullptr) res = VQL_ERR_NOMEM;
        else frame->scratchWords = words;
    }
    if (res == VQL_OK && !QL31Reduce420Even(image, &frame->reduced, sx, sy, frame->scratch)) {
        res = QL31ReduceImage(&image, &frame->reduced, sx, sy);
    }
    if (res != VQL_OK) return res;
    QL31YUVIMG2BGR(frame->reduced.data, frame->reduced.pitch[0], frame->bgr.data, frame->bgr.pitch[0], w, h);
    // Only the descriptor is copied, and it serves for comparison; the pixels are not read through
    // it later.
    frame->source = image;
    frame->sx = sx;
    frame->sy = sy;
    frame->made = true;
    *out = &frame->bgr;
    return VQL_OK;
}

}  // namespace pexlin_skin

using namespace pexlin_skin;

extern "C" {

int32_t VQL_FrameCreate(MMemMgr manager, VQL_FRAME** out) {
    if (out == nullptr) return VQL_ERR_NULL;
    *out = nullptr;
    VQL_FRAME* frame = static_cast<VQL_FRAME*>(QL31JMemAlloc(manager, static_cast<int32_t>(sizeof(VQL_FRAME))));
    if (frame == nullptr) return VQL_ERR_NOMEM;
    // Zero bytes mean no buffers, no scratch and made = false, the state from which the first
    // request allocates everything.
    QL31JMemSet(frame, 0, static_cast<int32_t>(sizeof(VQL_FRAME)));
    frame->mgr = manager;
    *out = frame;
    return VQL_OK;
}

// Contexts hold a bare pointer to the frame and are not told of the release, so they must be given
// another frame or null before they are used again.
void VQL_FrameRelease(VQL_FRAME* frame) {
    if (frame == nullptr) return;
    QL31ImgRelease(frame->mgr, &frame->reduced);
    QL31ImgRelease(frame->mgr, &frame->bgr);
    QL31JMemFree(frame->mgr, frame->scratch);
    QL31JMemFree(frame->mgr, frame);
}

// Only the cached result is invalidated. The buffers stay, so the next image of the same size
// needs no allocation.
void VQL_FrameRenew(VQL_FRAME* frame) {
    if (frame != nullptr) frame->made = false;
}

// Stores the pointer without taking ownership, so that many contexts can hold the same frame.
int32_t VQL_SetFrame(VQL_CONTEXT* context, VQL_FRAME* frame) {
    if (context == nullptr) return VQL_ERR_NULL;
    context->frame = frame;
    return VQL_OK;
}

}  // extern "C"
