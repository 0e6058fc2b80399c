// Image headers and the element-type tables.
#include "vfkit.h"

namespace pexlin_vfkit {

// Maps image depths to element types and sizes, and works out row steps padded to 4 bytes. In this
// table signed 16-bit has index 16 / 4 + 1 = 5 and gives type 2, while unsigned 16-bit lands on 4
// and has no type.
const uint8_t g_vfDepthToType[18] = {255, 255, 0, 1, 255, 2, 255, 255, 4, 3,
                                     255, 255, 255, 255, 255, 255, 5, 6};

const int32_t g_vfPixSize[32] = {
    1, 1, 2, 4,  4,  8,  8,  0, 2, 2, 4, 8,  8,  16, 16, 0,
    3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0,
};

int32_t ImageWidthStep(int32_t width, uint32_t depth, int32_t channels) {
    // Five 3-channel 8-bit pixels take 120 bits, which round up to 4 words, or 16 bytes. The
    // product wraps at 32 bits; CheckedImageStep computes in 64.
    const uint32_t bits = static_cast<uint32_t>(width) * static_cast<uint32_t>(channels) * (depth & 0x7fffffffu);
    return static_cast<int32_t>(((bits + 31u) >> 5) << 2);
}

void InitImageHeader(VfImage* image, int32_t width, int32_t height, uint32_t depth, int32_t channels, void* data) {
    image->headerSize = kVfImageHeaderSize;
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->channels = channels;
    image->widthStep = ImageWidthStep(width, depth, channels);
    image->data = static_cast<uint8_t*>(data);
}

int64_t CheckedImageStep(int32_t width, int32_t height, uint32_t depth, int32_t channels) {
    if (width < 0 || height < 0 || channels < 1) {
        return -1;
    }
    const int64_t bits = static_cast<int64_t>(width) * channels * (depth & 0x7fffffffu);
    // The bound leaves room for the 31 added in rounding.
    if (bits > 0x7fffffe0LL) {
        return -1;
    }
    return ((bits + 31) >> 5) << 2;
}

}  // namespace pexlin_vfkit
