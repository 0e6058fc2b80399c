// Context, output-mask ownership, per-face slots and the version record.
#include <cstring>

#include "vdk_internal.h"

using vdk::Free;

// One value for the whole process, not a field of VDK_CONTEXT, so vfvideomskd_Set_Foreground
// changes it for all contexts at once.
int32_t isforeground = 0;

namespace {

const char kNotice[] = "Copyright (c) 2013 Velmora. All rights reserved.";
const COMPONENT_VERSION kVersion = {1, 0, 0, 35, "Velmora_Dravik_1.0.0.35", "5/24/2013", kNotice};

// A caller's mask: positive size no larger than the image, equal integer ratios to the image,
// pitch (width + 3) & ~3.
bool CallerMaskFits(const VDK_IMAGE* image, const VDK_MASK* m) {
    // The positive-size tests come first because the ratios divide by the mask's sides. A 640x480
    // image accepts a 320x240 mask with pitch 320, as both ratios are 2.
    return m->data != nullptr && m->width > 0 && m->height > 0 && m->width <= image->width &&
           m->height <= image->height && image->width / m->width == image->height / m->height &&
           m->pitch == ((m->width + 3) & ~3);
}

// Scales the mask down by the widest face over 70, never up: a widest face of 210 gives s = 3, so
// a 640x480 image asks for about 213x160. No faces, or only empty rectangles, leave s at 1.
int32_t AllocateOutput(VDK_CONTEXT* ctx, const VDK_IMAGE* image, const VDK_FACEINFO* faces, VDK_MASK* output) {
    int32_t widest = 0;
    for (int32_t i = 0; i < faces->count; ++i) {
        const int64_t w = static_cast<int64_t>(faces->rects[i].right) - faces->rects[i].left;
        if (w > widest) {
            widest = w > INT32_MAX ? INT32_MAX : static_cast<int32_t>(w);
        }
    }
    float s = static_cast<float>(widest) / 70.0f;
    s = s > 1.0f ? s : 1.0f;
    const int32_t w = vdk::TruncClamp(image->width / s, 0, image->width);
    const int32_t h = vdk::TruncClamp(image->height / s, 0, image->height);
    // The old pixels go before the new ones are created, so a mask handed out by an earlier call
    // is dead from here on. Afterwards ownMask and output share one buffer, which the context
    // owns.
    vfvideomskd_MskRelease(ctx->memory, ctx->ownMask);
    VDK_MASK fresh;
    const int32_t status = vfvideomskd_MskCreate(ctx->memory, &fresh, w, h);
    if (status != 0) {
        *output = VDK_MASK{};  // the caller's record may have held the buffer just freed
        return status;
    }
    *ctx->ownMask = fresh;
    *output = fresh;
    return 0;
}

}  // namespace

namespace vdk {

int32_t PrepareOutput(VDK_CONTEXT* ctx, const VDK_IMAGE* image, const VDK_FACEINFO* faces, VDK_MASK* output,
                      bool video) {
    if (image->width <= 0 || image->height <= 0) {
        return VDK_ERR_SIZE;
    }
    bool callerBuffer = output->data != nullptr;
    // In video mode the first call settles who owns the buffer. Later calls can't judge by
    // output->data, because by then it may point at the context's own mask from the call before.
    if (video) {
        if (!ctx->started) {
            ctx->started = 1;
            ctx->callerOwnsMask = callerBuffer ? 1 : 0;
        }
        callerBuffer = ctx->callerOwnsMask != 0;
    }
    int32_t status = 0;
    if (callerBuffer) {
        if (!CallerMaskFits(image, output)) {
            return VDK_ERR_MASK;
        }
    } else {
        status = AllocateOutput(ctx, image, faces, output);
    }
    // Clears pitch times height, row padding included.
    if (status == 0 && output->data != nullptr) {
        std::memset(output->data, 0, static_cast<size_t>(output->pitch) * static_cast<size_t>(output->height));
    }
    return status;
}

}  // namespace vdk

extern "C" {

int32_t vfvideomskd_ResetFaceSlot(VDK_CONTEXT* ctx, int32_t i) {
    if (ctx == nullptr || i < 0 || i >= VDK_MAX_FACES) {
        return VDK_ERR_NULL;
    }
    VDK_FACESLOT& s = ctx->slots[i];
    Free(ctx->memory, s.foreground);
    Free(ctx->memory, s.background);
    Free(ctx->memory, s.previousRect);
    // Drops the freed pointers, so a later reset can't free them twice.
    s = VDK_FACESLOT{};
    return 0;
}

void vfvideomskd_ResetAllSlots(VDK_CONTEXT* ctx) {
    if (ctx == nullptr) {
        return;
    }
    for (int32_t i = 0; i < VDK_MAX_FACES; ++i) {
        vfvideomskd_ResetFaceSlot(ctx, i);
    }
    ctx->acceptFlags = 0;
    if (ctx->previousOutput != nullptr) {
        vfvideomskd_MskRelease(ctx->memory, ctx->previousOutput);
        Free(ctx->memory, ctx->previousOutput);
        ctx->previousOutput = nullptr;
    }
}

// On failure nothing stays allocated. On success ownMask is an empty record whose pixels first
// appear in AllocateOutput.
int32_t VDK_Create(MMemMgr memory, VDK_CONTEXT** out) {
    if (out == nullptr) {
        return VDK_ERR_CREATE;
    }
    *out = nullptr;
    VDK_CONTEXT* ctx = static_cast<VDK_CONTEXT*>(vdk::AllocZero(memory, sizeof(VDK_CONTEXT)));
    if (ctx == nullptr) {
        return VDK_ERR_CREATE;
    }
    ctx->memory = memory;
    ctx->ownMask = static_cast<VDK_MASK*>(vdk::AllocZero(memory, sizeof(VDK_MASK)));
    if (ctx->ownMask == nullptr) {
        Free(memory, ctx);
        return VDK_ERR_CREATE;
    }
    *out = ctx;
    return 0;
}

void VDK_Release(VDK_CONTEXT* ctx) {
    if (ctx == nullptr) {
        return;
    }
    // Contents go before their holders and the context goes last. An output mask that
    // AllocateOutput filled loses its pixels here too.
    MMemMgr memory = ctx->memory;
    ctx->started = 0;
    vfvideomskd_ResetAllSlots(ctx);
    vfvideomskd_MskRelease(memory, ctx->ownMask);
    Free(memory, ctx->ownMask);
    Free(memory, ctx);
}

int32_t vfvideomskd_Set_Foreground(int32_t flag) {
    isforeground = flag;
    return flag;
}

const COMPONENT_VERSION* VDK_GetVersion(void) { return &kVersion; }

}  // extern "C"
