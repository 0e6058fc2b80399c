// Level 0 of an image pyramid from and to the image, for every interior format.
#include <stddef.h>

#include <algorithm>

#include "ql31_channel.h"
#include "ql31_pyramid.h"

namespace pexlin_skin {

namespace {

// The block's load area (first in-image sample to the buffer's or the image's end) or its valid area.
struct Area {
    int32_t x, y, width, height;
    uint8_t* first;  // the block's sample at (x, y)
};

Area LoadArea(const QL31_CHANNEL_BLOCK& b) {
    const int32_t x = std::max(0, b.x - b.left), y = std::max(0, b.y - b.top);
    const int32_t w = std::min(b.imageWidth, b.x - b.left + b.width) - x;
    const int32_t h = std::min(b.imageHeight, b.y - b.top + b.height) - y;
    uint8_t* first = b.data + (static_cast<ptrdiff_t>(x - (b.x - b.left)) +
                               static_cast<ptrdiff_t>(y - (b.y - b.top)) * b.pitch) * QL31SampleBytes(b.format);
    return {x, y, std::max(0, w), std::max(0, h), first};
}

Area StoreArea(const QL31_CHANNEL_BLOCK& b) {
    uint8_t* first = b.data + (static_cast<ptrdiff_t>(b.left) + static_cast<ptrdiff_t>(b.top) * b.pitch) *
                                  QL31SampleBytes(b.format);
    return {b.x, b.y, b.width - b.left - b.right, b.height - b.top - b.bottom, first};
}

Area AreaOf(const QL31_CHANNEL_BLOCK& b, int32_t direction) { return direction != 0 ? LoadArea(b) : StoreArea(b); }

// One channel block against one channel of the image (plane, or channel of an interleaved picture).
void SingleChannel(QL31_CHANNEL_BLOCK& b, uint8_t* image, int32_t pitch, uint32_t format, int32_t channels,
                   int32_t index, int32_t direction) {
    if (direction == 0) {
        QL31CB_UpdateValid(&b, 0, image, pitch, format, channels, index);
        return;
    }
    QL31_CHANNEL_BLOCK view = b;
    QL31CB_OffSetValidRect(&view, std::max(0, b.x - b.left), std::max(0, b.y - b.top));
    view.right = std::max(0, b.x - b.left + b.width - b.imageWidth);
    view.bottom = std::max(0, b.y - b.top + b.height - b.imageHeight);
    QL31CB_UpdateValid(&view, 1, image, pitch, format, channels, index);
    QL31CB_AutoMirrorFill(&view, 0, 0);
}

inline uint8_t* Pixel(uint8_t* base, int32_t pitch, int32_t x, int32_t y, int32_t bytesPerPixel) {
    return base + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(x) * bytesPerPixel;
}

void AllChannels(QL31_IMAGE_PYRAMID* p, const QL31_IMAGE& img, int32_t direction) {
    const uint32_t code = img.format;
    const uint32_t family = code & 0xEF000000u;
    const int32_t n = std::min<int32_t>(3, p->channels);
    QL31_CHANNEL_BLOCK* blocks[3] = {nullptr, nullptr, nullptr};
    for (int32_t c = 0; c < n; ++c) blocks[c] = p->pyramid[c].levels > 0 ? &p->pyramid[c].level[0] : nullptr;
    for (int32_t c = 0; c < n; ++c) {
        if (blocks[c] == nullptr) return;
    }
    if ((code & 0x10000000u) != 0) {
        QL31_IMAGE planes = img;
        if (QL31ImgChunky2Plannar(&planes) != 0) return;
        if (family == 0x41000000u || family == 0x42000000u || family == 0x25000000u) {
            SingleChannel(*blocks[0], planes.plane[0], planes.pitch[0], code, 1, 0, direction);
            if (n < 3) return;
            const Area a1 = AreaOf(*blocks[1], direction), a2 = AreaOf(*blocks[2], direction);
            QL31AccessChannel_C1C2(Pixel(planes.plane[1], planes.pitch[1], a1.x, a1.y, 2), planes.pitch[1], a1.first,
                                   blocks[1]->pitch, a2.first, blocks[2]->pitch, a1.width, a1.height, direction);
            if (direction != 0) {
                QL31CB_AutoMirrorFill(blocks[1], 0, 0);
                QL31CB_AutoMirrorFill(blocks[2], 0, 0);
            }
            return;
        }
        for (int32_t c = 0; c < n && c < static_cast<int32_t>(code & 0xF); ++c) {
            SingleChannel(*blocks[c], planes.plane[c], planes.pitch[c], code, 1, 0, direction);
        }
        return;
    }
    if (n < 3 || img.data == nullptr) return;
    const Area a0 = AreaOf(*blocks[0], direction), a1 = AreaOf(*blocks[1], direction), a2 = AreaOf(*blocks[2], direction);
    const int32_t pitch = img.pitch[0];
    switch (family) {
    case 0x00000000u: {
        const int32_t bytes = QL31SampleBytes(code);
        uint8_t* at = img.data + (static_cast<ptrdiff_t>(3) * a0.x + static_cast<ptrdiff_t>(a0.y) * pitch) * bytes;
        QL31AccessChannel_YC1C2(at, pitch, static_cast<int32_t>(code & 0xFFF0), a0.first, blocks[0]->pitch, a1.first,
                                blocks[1]->pitch, a2.first, blocks[2]->pitch, static_cast<int32_t>(blocks[0]->format),
                                a0.width, a0.height, direction);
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
        fn(at, pitch, a0.first, blocks[0]->pitch, a1.first, blocks[1]->pitch, a2.first, blocks[2]->pitch, a0.width,
           a0.height, direction);
        break;
    }
    default: return;
    }
    if (direction != 0) {
        for (int32_t c = 0; c < 3; ++c) QL31CB_AutoMirrorFill(blocks[c], 0, 0);
    }
}

void LumaOnly(QL31_IMAGE_PYRAMID* p, const QL31_IMAGE& img, int32_t direction) {
    if (p->channels <= 0 || p->pyramid[0].levels <= 0) return;
    QL31_CHANNEL_BLOCK& b = p->pyramid[0].level[0];
    const uint32_t code = img.format;
    if ((code & 0x10000000u) != 0) {
        QL31_IMAGE planes = img;
        if (QL31ImgChunky2Plannar(&planes) != 0) return;
        SingleChannel(b, planes.plane[0], planes.pitch[0], code, 1, 0, direction);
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
        case 0x00000000u: SingleChannel(b, img.data, pitch, code, 3, 0, direction); return;
        case 0x20000000u: SingleChannel(b, img.data, pitch, code, 2, 0, direction); return;
        case 0x21000000u: SingleChannel(b, img.data, pitch, code, 2, 1, direction); return;
        case 0x22000000u: fn = QL31AccessLuminChannel_Y8C44; break;
        case 0x23000000u: fn = QL31AccessLuminChannel_Y2C11; break;
        case 0x24000000u: fn = QL31AccessLuminChannel_Y1VY0U; break;
        default: return;
        }
    }
    const Area a = AreaOf(b, direction);
    fn(Pixel(img.data, pitch, a.x, a.y, step), pitch, a.first, b.pitch, a.width, a.height, direction);
    if (direction != 0) QL31CB_AutoMirrorFill(&b, 0, 0);
}

}  // namespace

int32_t QL31IPB_UpdateBlock(QL31_IMAGE_PYRAMID* p, const QL31_IMAGE* image, int32_t direction) {
    if (p == nullptr || image == nullptr || p->pyramid == nullptr) return 0;
    if (p->channels == static_cast<int32_t>(image->format & 0xF)) {
        AllChannels(p, *image, direction);
    } else {
        LumaOnly(p, *image, direction);
    }
    return 0;
}

}  // namespace pexlin_skin
