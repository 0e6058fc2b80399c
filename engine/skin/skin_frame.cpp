// The reduction of an image that the contexts of its faces share: made by the first context that
// asks, kept until the owner renews the frame for the next image.
#include "skin_frame.h"

#include "ql31_colour.h"
#include "ql31_face_mask.h"
#include "ql31_memory.h"
#include "skin_context.h"

struct VQL_FRAME {
    MMemMgr mgr;
    bool made;  // reduced and bgr hold the image described by the key
    // What the reduction was made of: the image's planes, pitches, size and format, and the factors.
    pexlin_skin::QL31_IMAGE source;
    int32_t sx, sy;
    pexlin_skin::QL31_IMAGE reduced;  // YUV 4:4:4, w x h
    pexlin_skin::QL31_IMAGE bgr;      // w x h
};

namespace pexlin_skin {

namespace {

bool SameImage(const QL31_IMAGE& a, const QL31_IMAGE& b) {
    if (a.width != b.width || a.height != b.height || a.format != b.format || a.data != b.data) return false;
    for (int i = 0; i < 4; ++i) {
        if (a.plane[i] != b.plane[i] || a.pitch[i] != b.pitch[i]) return false;
    }
    return true;
}

// Buffers of w x h, kept when they have that size already.
int32_t Ensure(MMemMgr mgr, QL31_IMAGE* image, uint32_t format, int32_t w, int32_t h) {
    if (image->data != nullptr && image->width == w && image->height == h) return VQL_OK;
    QL31ImgRelease(mgr, image);
    *image = QL31_IMAGE{};
    return QL31ImgCreate(mgr, image, format, w, h);
}

}  // namespace

int32_t QL31FrameReducedBgr(VQL_FRAME* frame, const QL31_IMAGE& image, int32_t sx, int32_t sy, int32_t w,
                            int32_t h, const QL31_IMAGE** out) {
    if (frame->made && frame->sx == sx && frame->sy == sy && frame->bgr.width == w && frame->bgr.height == h &&
        SameImage(frame->source, image)) {
        *out = &frame->bgr;
        return VQL_OK;
    }
    frame->made = false;
    int32_t res = Ensure(frame->mgr, &frame->reduced, QL31_FMT_YUV, w, h);
    if (res == VQL_OK) res = Ensure(frame->mgr, &frame->bgr, QL31_FMT_BGR888, w, h);
    if (res == VQL_OK) res = QL31ReduceImage(&image, &frame->reduced, sx, sy);
    if (res != VQL_OK) return res;
    QL31YUVIMG2BGR(frame->reduced.data, frame->reduced.pitch[0], frame->bgr.data, frame->bgr.pitch[0], w, h);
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
    QL31JMemSet(frame, 0, static_cast<int32_t>(sizeof(VQL_FRAME)));
    frame->mgr = manager;
    *out = frame;
    return VQL_OK;
}

void VQL_FrameRelease(VQL_FRAME* frame) {
    if (frame == nullptr) return;
    QL31ImgRelease(frame->mgr, &frame->reduced);
    QL31ImgRelease(frame->mgr, &frame->bgr);
    QL31JMemFree(frame->mgr, frame);
}

void VQL_FrameRenew(VQL_FRAME* frame) {
    if (frame != nullptr) frame->made = false;
}

int32_t VQL_SetFrame(VQL_CONTEXT* context, VQL_FRAME* frame) {
    if (context == nullptr) return VQL_ERR_NULL;
    context->frame = frame;
    return VQL_OK;
}

}  // extern "C"
