// Fixed conversion routines: I420 into the two-plane 4:2:0 layouts at 1:1.
#include <stdint.h>
#include <string.h>

#include "mpp_internal.h"

namespace {

// Luma row by row (one copy for a whole image at the origin with equal pitches), then one chroma
// word per four columns: first, second, first, second of the two chroma samples, in the order
// the destination plane interleaves them.
void I420ToTwoPlane(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                    uint8_t* const* dstStart, uint8_t* const* srcPlane, const MPPPipeline* pipe, bool vFirst) {
    // An empty or inverted rectangle returns before a plane is touched. pipe may be null here:
    // that only rules out the single copy below.
    if (scan == nullptr || scan->top >= scan->bottom || scan->left >= scan->right) {
        return;
    }
    const int32_t left = scan->left, top = scan->top;
    const int32_t width = scan->right - left, height = scan->bottom - top;
    // One copy needs rows without padding in both images, so the two pitches must equal the width
    // as well as each other; otherwise padding would shift the rows that follow.
    const bool whole = left == 0 && top == 0 && pipe != nullptr && width == pipe->dstWidth &&
                       height == pipe->dstHeight && dstPitch[0] == srcPitch[0] && srcPitch[0] == width;
    if (whole) {
        memcpy(dstStart[0], srcPlane[0], static_cast<size_t>(width) * static_cast<size_t>(height));
    } else {
        // dstStart already points at the rectangle's first pixel, so destination rows count from 0
        // while source rows and columns add top and left.
        for (int32_t y = 0; y < height; ++y) {
            memcpy(dstStart[0] + static_cast<intptr_t>(y) * dstPitch[0],
                   srcPlane[0] + static_cast<intptr_t>(top + y) * srcPitch[0] + left, static_cast<size_t>(width));
        }
    }
    // The chroma plane is entered through the pointer of the sample stored first, so with vFirst
    // dstStart[2] must address the lower byte of the pair.
    uint8_t* chroma = vFirst ? dstStart[2] : dstStart[1];
    const int32_t chromaPitch = vFirst ? dstPitch[2] : dstPitch[1];
    const uint8_t* first = vFirst ? srcPlane[2] : srcPlane[1];
    const uint8_t* second = vFirst ? srcPlane[1] : srcPlane[2];
    const int32_t firstPitch = vFirst ? srcPitch[2] : srcPitch[1];
    const int32_t secondPitch = vFirst ? srcPitch[1] : srcPitch[2];
    // An odd height rounds up: 5 rows give y = 0, 2, 4 and so three chroma rows.
    for (int32_t y = 0; y < height; y += 2) {
        uint8_t* out = chroma + static_cast<intptr_t>(y / 2) * chromaPitch;
        const uint8_t* a = first + static_cast<intptr_t>((top + y) / 2) * firstPitch;
        const uint8_t* b = second + static_cast<intptr_t>((top + y) / 2) * secondPitch;
        for (int32_t x = 0; x < width; x += 2) {
            // Two bytes per two columns make the byte offset equal the luma column. Width 5 writes
            // bytes 0 to 5, so a chroma row needs room for the width rounded up to even.
            const int32_t c = (left + x) / 2;
            out[x] = a[c];
            out[x + 1] = b[c];
        }
    }
}

} // namespace

extern "C" {

PEXLIN_EXPORT void MC_I420_NV21_NoResampleRotate(const __tag_rect* scan, const int32_t* dstPitch,
                                                 const int32_t* srcPitch, uint8_t* const* dstStart,
                                                 uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420ToTwoPlane(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, true);
}

PEXLIN_EXPORT void MC_I420_NV12_NoResample(const __tag_rect* scan, const int32_t* dstPitch, const int32_t* srcPitch,
                                           uint8_t* const* dstStart, uint8_t* const* srcPlane, MPPPipeline* pipe) {
    I420ToTwoPlane(scan, dstPitch, srcPitch, dstStart, srcPlane, pipe, false);
}

} // extern "C"
