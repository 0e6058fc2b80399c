// Level 0 of an image pyramid from and to the image, for every interior format.
#include <stddef.h>

#include <algorithm>

#include "ql31_channel.h"
#include "ql31_channel_loop.h"
#include "ql31_loop_pyramid.h"
#include "ql31_pyramid.h"

namespace pexlin_skin {

namespace {

// One channel's level 0: its block, and its loop when the pyramid is a loop pyramid.
struct Target {
    QL31_CHANNEL_BLOCK* block;
    // Null for a plain pyramid. In a loop pyramid it names the same object as block, so a change
    // through either is seen by both.
    QL31_CHANNEL_LOOP* loop;
};

// The area a transfer moves: a load fills the window's fresh part (a loop) or every in-image sample
// of the buffer, a store writes the valid area.
struct Area {
    int32_t x, y, width, height;
    uint8_t* first;  // the block's sample at (x, y)
};

// Gives the record a load writes through: a copy that shares the block's samples, so widening its
// valid area leaves the block's own margins as they were. The right margin becomes the number of
// buffer columns past the image edge: with x 0, left 8, width 80 and imageWidth 64 it is -8 + 80 -
// 64 = 8, and the start is max(0, -8) = 0.
QL31_CHANNEL_BLOCK LoadView(const Target& t) {
    QL31_CHANNEL_BLOCK view;
    if (t.loop != nullptr) return *QL31CL_GetLoopValid(&view, t.loop);
    const QL31_CHANNEL_BLOCK& b = *t.block;
    view = b;
    QL31CB_OffSetValidRect(&view, std::max(0, b.x - b.left), std::max(0, b.y - b.top));
    view.right = std::max(0, b.x - b.left + b.width - b.imageWidth);
    view.bottom = std::max(0, b.y - b.top + b.height - b.imageHeight);
    return view;
}

// A block's pitch counts samples, so the whole offset is multiplied by the sample size. Margins
// larger than the buffer give a width or height of 0, not a negative one.
Area ValidArea(const QL31_CHANNEL_BLOCK& b) {
    uint8_t* first = b.data + (static_cast<ptrdiff_t>(b.left) + static_cast<ptrdiff_t>(b.top) * b.pitch) *
                                  QL31SampleBytes(b.format);
    return {b.x, b.y, std::max(0, b.width - b.left - b.right), std::max(0, b.height - b.top - b.bottom), first};
}

// Any nonzero direction is a load and takes the wider LoadView; 0 is a store and takes the valid
// area alone, which keeps margin samples out of the image.
Area AreaOf(const Target& t, int32_t direction) {
    return direction != 0 ? ValidArea(LoadView(t)) : ValidArea(*t.block);
}

// After a load: the loop's strips are exchanged, then what lies outside the image is mirrored.
void Finish(const Target& t) {
    if (t.loop != nullptr) QL31CL_UpdateBlockLoop(t.loop);
    QL31CB_AutoMirrorFill(t.block, 0, 0);
}

// One channel block against one channel of the image (plane, or channel of an interleaved picture).
void SingleChannel(const Target& t, uint8_t* image, int32_t pitch, uint32_t format, int32_t channels, int32_t index,
                   int32_t direction) {
    if (t.loop != nullptr) {
        QL31CL_UpdateBlock(t.loop, direction, image, pitch, format, channels, index);
        return;
    }
    if (direction == 0) {
        QL31CB_UpdateValid(t.block, 0, image, pitch, format, channels, index);
        return;
    }
    // Loading through the view gives real image content to margin samples that lie inside the
    // image; the mirror fill then has to supply just those outside it.
    QL31_CHANNEL_BLOCK view = LoadView(t);
    QL31CB_UpdateValid(&view, 1, image, pitch, format, channels, index);
    QL31CB_AutoMirrorFill(&view, 0, 0);
}

// The pitch here is in bytes, unlike a block's. Both products are widened first so that a large
// picture does not overflow 32 bits. With pitch 640 and 2 bytes per pixel, (10, 2) lies at 1280 +
// 20 = 1300.
inline uint8_t* Pixel(uint8_t* base, int32_t pitch, int32_t x, int32_t y, int32_t bytesPerPixel) {
    return base + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(x) * bytesPerPixel;
}

void AllChannels(const Target* targets, int32_t n, const QL31_IMAGE& img, int32_t direction) {
    const uint32_t code = img.format;
    // Drops the planar bit 0x10000000, so a planar code is compared by the rest of its top byte:
    // 0x51000000 becomes 0x41000000.
    const uint32_t family = code & 0xEF000000u;
    n = std::min<int32_t>(3, n);
    if ((code & 0x10000000u) != 0) {
        // The planes are worked out on a copy, which leaves the caller's record as it was; if that
        // fails, nothing is transferred.
        QL31_IMAGE planes = img;
        if (QL31ImgChunky2Plannar(&planes) != 0) return;
        if (family == 0x41000000u || family == 0x42000000u || family == 0x25000000u) {
            SingleChannel(targets[0], planes.plane[0], planes.pitch[0], code, 1, 0, direction);
            if (n < 3) return;
            const Area a1 = AreaOf(targets[1], direction), a2 = AreaOf(targets[2], direction);
            // Position and size come from channel 1 alone; channel 2 supplies just its first
            // sample and pitch, so both levels must have the same geometry.
            QL31AccessChannel_C1C2(Pixel(planes.plane[1], planes.pitch[1], a1.x, a1.y, 2), planes.pitch[1], a1.first,
                                   targets[1].block->pitch, a2.first, targets[2].block->pitch, a1.width, a1.height,
                                   direction);
            if (direction != 0) {
                Finish(targets[1]);
                Finish(targets[2]);
            }
            return;
        }
        for (int32_t c = 0; c < n && c < static_cast<int32_t>(code & 0xF); ++c) {
            SingleChannel(targets[c], planes.plane[c], planes.pitch[c], code, 1, 0, direction);
        }
        return;
    }
    if (n < 3 || img.data == nullptr) return;
    // The calls below take the image position and size from a0; blocks 1 and 2 give a start and a
    // pitch, so their areas have to line up with channel 0's.
    const Area a0 = AreaOf(targets[0], direction), a1 = AreaOf(targets[1], direction),
               a2 = AreaOf(targets[2], direction);
    const int32_t pitch = img.pitch[0];
    const int32_t p0 = targets[0].block->pitch, p1 = targets[1].block->pitch, p2 = targets[2].block->pitch;
    switch (family) {
    case 0x00000000u: {
        const int32_t bytes = QL31SampleBytes(code);
        uint8_t* at = img.data + (static_cast<ptrdiff_t>(3) * a0.x + static_cast<ptrdiff_t>(a0.y) * pitch) * bytes;
        QL31AccessChannel_YC1C2(at, pitch, static_cast<int32_t>(code & 0xFFF0), a0.first, p0, a1.first, p1, a2.first,
                                p2, static_cast<int32_t>(targets[0].block->format), a0.width, a0.height, direction);
        break;
    }
    case 0x20000000u:
    case 0x21000000u:
    case 0x22000000u:
    case 0x24000000u: {
        uint8_t* at = Pixel(img.data, pitch, a0.x, a0.y, 2);
        auto fn = family == 0x20000000u   ? QL31AccessChannel_YC1YC2
                  : family == 0x21000000u ? QL31AccessChannel_C1YC2Y
                  : family == 0x22000000u ? QL31AccessChannel_Y8C44
                                          : QL31AccessChannel_Y1VY0U;
        fn(at, pitch, a0.first, p0, a1.first, p1, a2.first, p2, a0.width, a0.height, direction);
        break;
    }
    // Leaves before the finishing step, because no sample was moved. Family 0x23000000 ends here
    // too; LumaOnly is where it is handled.
    default: return;
    }
    if (direction != 0) {
        for (int32_t c = 0; c < 3; ++c) Finish(targets[c]);
    }
}

// Serves channel 0 alone, when the pyramid's channel count differs from the format's or, for a
// loop, when a channel has no levels.
void LumaOnly(const Target& t, const QL31_IMAGE& img, int32_t direction) {
    const uint32_t code = img.format;
    if ((code & 0x10000000u) != 0) {
        QL31_IMAGE planes = img;
        if (QL31ImgChunky2Plannar(&planes) != 0) return;
        SingleChannel(t, planes.plane[0], planes.pitch[0], code, 1, 0, direction);
        return;
    }
    if (img.data == nullptr) return;
    const int32_t pitch = img.pitch[0];
    using LumaFn = void (*)(uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t);
    LumaFn fn = nullptr;
    int32_t step = 2;
    switch (code) {
    case QL31_FMT_RGB888: fn = QL31AccessLuminChannel_RGB888; step = 3; break;
    case QL31_FMT_BGR888: fn = QL31AccessLuminChannel_BGR888; step = 3; break;
    case QL31_FMT_RGB565: fn = QL31AccessLuminChannel_RGB565; break;
    default: break;
    }
    const uint32_t family = code & 0xEF000000u;
    if (fn == nullptr) {
        switch (family) {
        case 0x00000000u: SingleChannel(t, img.data, pitch, code, 3, 0, direction); return;
        case 0x20000000u: SingleChannel(t, img.data, pitch, code, 2, 0, direction); return;
        // The wanted sample is the second of each pair, so pixel 4 is sample 2 * 4 + 1 = 9 of its
        // row.
        case 0x21000000u: SingleChannel(t, img.data, pitch, code, 2, 1, direction); return;
        case 0x22000000u: fn = QL31AccessLuminChannel_Y8C44; break;
        case 0x23000000u: fn = QL31AccessLuminChannel_Y2C11; break;
        case 0x24000000u: fn = QL31AccessLuminChannel_Y1VY0U; break;
        default: return;
        }
    }
    const Area a = AreaOf(t, direction);
    fn(Pixel(img.data, pitch, a.x, a.y, step), pitch, a.first, t.block->pitch, a.width, a.height, direction);
    if (direction != 0) Finish(t);
}

void Transfer(const Target* targets, int32_t n, bool allChannels, const QL31_IMAGE& image, int32_t direction) {
    // Each block to be used is checked before anything moves, so one missing block stops the whole
    // transfer and the channels stay in step.
    for (int32_t c = 0; c < (allChannels ? std::min<int32_t>(n, 3) : 1); ++c) {
        if (targets[c].block == nullptr || targets[c].block->data == nullptr) return;
    }
    if (allChannels) {
        AllChannels(targets, n, image, direction);
    } else {
        LumaOnly(targets[0], image, direction);
    }
}

}  // namespace

// Touches level 0 only; coarser levels are not rebuilt here. Returns 0 even for rejected arguments
// or an unhandled format, so the result does not tell whether samples moved.
int32_t QL31IPB_UpdateBlock(QL31_IMAGE_PYRAMID* p, const QL31_IMAGE* image, int32_t direction) {
    if (p == nullptr || image == nullptr || p->pyramid == nullptr || p->channels <= 0) return 0;
    Target targets[3] = {};
    const int32_t n = std::min<int32_t>(3, p->channels);
    for (int32_t c = 0; c < n; ++c) {
        if (p->pyramid[c].levels > 0) targets[c].block = &p->pyramid[c].level[0];
    }
    Transfer(targets, n, p->channels == static_cast<int32_t>(image->format & 0xF), *image, direction);
    return 0;
}

int32_t QL31IPL_UpdateBlock(QL31_IMAGE_LOOP_PYRAMID* p, const QL31_IMAGE* image, int32_t direction) {
    if (p == nullptr || image == nullptr || p->pyramid == nullptr || p->channels <= 0) return 0;
    Target targets[3] = {};
    const int32_t n = std::min<int32_t>(3, p->channels);
    int32_t withLevels = 0;
    for (int32_t c = 0; c < n; ++c) {
        if (p->pyramid[c].levels > 0) {
            targets[c] = {&p->pyramid[c].level[0], &p->pyramid[c].level[0]};
            ++withLevels;
        }
    }
    // Unlike in the plain pyramid, a channel without levels switches the transfer to channel 0: if
    // 2 of 3 channels have levels, withLevels is 2, not 3, and the other channels are left alone.
    const bool all = p->channels == static_cast<int32_t>(image->format & 0xF) && withLevels == n;
    Transfer(targets, n, all, *image, direction);
    return 0;
}

}  // namespace pexlin_skin
