// Image and matrix headers and the element-type tables.
#include "fpvf_toolkit.h"

namespace pexlin_detect {

int32_t fpvf_vfImageWidthStep(int32_t width, uint32_t depth, int32_t channels) {
    return pexlin_vfkit::ImageWidthStep(width, depth, channels);
}

void fpvf_vfInitImageHeader(VfImage* image, int32_t width, int32_t height, uint32_t depth, int32_t channels,
                            void* data) {
    pexlin_vfkit::InitImageHeader(image, width, height, depth, channels, data);
}

namespace {

// Row bytes of a valid geometry, or -1 when the image cannot be described in 32 bits.
int64_t CheckedStep(int32_t width, int32_t height, uint32_t depth, int32_t channels) {
    return pexlin_vfkit::CheckedImageStep(width, height, depth, channels);
}

} // namespace

// Allocates the header alone and hands it the caller's pixel pointer. The geometry is checked
// first, so nothing is allocated for a bad one; null means bad geometry or failed allocation.
VfImage* fpvf_vfCreateImageHeader(int32_t width, int32_t height, uint32_t depth, int32_t channels, void* data,
                                  VfMemManager* manager) {
    if (CheckedStep(width, height, depth, channels) < 0) {
        return nullptr;
    }
    VfImage* image = static_cast<VfImage*>(fpvf_vfAllocMem(kVfImageHeaderSize, manager));
    if (image != nullptr) {
        fpvf_vfInitImageHeader(image, width, height, depth, channels, data);
    }
    return image;
}

// Header and pixels share one block, with the pixels starting kVfImageHeaderSize bytes in, so the
// pixel pointer must not be released on its own.
VfImage* fpvf_vfCreateImage(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                            VfMemManager* manager) {
    const int64_t step = CheckedStep(width, height, depth, channels);
    if (step < 0) {
        return nullptr;
    }
    const int64_t bytes = kVfImageHeaderSize + step * height;
    // The allocator takes a 32-bit size; the total is computed in 64 bits so that an oversized
    // image is refused instead of being cut short by the cast.
    if (bytes > 0x7fffffffLL) {
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(fpvf_vfAllocMem(static_cast<int32_t>(bytes), manager));
    if (block == nullptr) {
        return nullptr;
    }
    VfImage* image = reinterpret_cast<VfImage*>(block);
    fpvf_vfInitImageHeader(image, width, height, depth, channels, block + kVfImageHeaderSize);
    return image;
}

// Accepts a matrix or an image and tells them apart by their first four bytes. A matrix is
// returned as it is, with header unused; an image is described in header, which shares its pixels.
VfMat* fpvf_vfGetMat(const void* source, VfMat* header, int32_t* coi) {
    if (source == nullptr || header == nullptr) {
        return nullptr;
    }
    if (coi != nullptr) {
        *coi = 0;
    }
    uint32_t first = 0;
    __builtin_memcpy(&first, source, sizeof(first));
    if ((first & 0xffff0000u) == kVfMatSignature) {
        const VfMat* mat = static_cast<const VfMat*>(source);
        return mat->data != nullptr ? const_cast<VfMat*>(mat) : nullptr;
    }
    // An image header begins with its own size.
    if (first != static_cast<uint32_t>(kVfImageHeaderSize)) {
        return nullptr;
    }
    const VfImage* image = static_cast<const VfImage*>(source);
    if (image->data == nullptr) {
        return nullptr;
    }
    // Depth 8 gives index 2, or 3 when signed; depth 16 gives 4 or 5. Anything beyond the table
    // becomes 255.
    const uint32_t index = ((image->depth & 0xffu) >> 2) + ((image->depth & kVfDepthSigned) != 0 ? 1u : 0u);
    const int32_t code = index < sizeof(fpvf_cvDepthToType) ? fpvf_cvDepthToType[index] : 255;
    const int64_t t = code + 8LL * (image->channels - 1);
    // Low bits of 7 mean that no element type exists, which covers 255 with any channel count. The
    // header is returned unwritten, so callers should clear it beforehand and check its signature.
    if ((t & 7) == 7 || image->width <= 0 || image->height <= 0 || t < 0) {
        return header;
    }
    const int32_t type = static_cast<int32_t>(t & 0x1f);
    header->data = image->data;
    header->rows = image->height;
    header->cols = image->width;
    header->refCount = 0;
    header->type = kVfMatSignature | static_cast<uint32_t>(type);
    // Single-row matrices carry a step of 0.
    const int64_t minStep = image->height == 1 ? 0 : static_cast<int64_t>(fpvf_cvPixSize[type]) * image->width;
    const int32_t ws = image->widthStep;
    // Both values stand for tightly packed rows, so the step is derived from the width.
    if (ws == 0 || ws == 0x7fffffff) {
        header->step = static_cast<int32_t>(minStep);
        header->type |= kVfMatContinuous;
    } else if (ws < minStep) {
        // Too small a row step: the header stays partly filled and must not be used.
    } else {
        header->step = image->height == 1 ? 0 : ws;
        if (ws == minStep) {
            header->type |= kVfMatContinuous;
        }
    }
    return header;
}

} // namespace pexlin_detect
