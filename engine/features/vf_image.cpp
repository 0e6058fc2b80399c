// Image and matrix headers of both toolkit copies, and the element-type tables.
#include <string.h>

#include "vmjb_toolkit.h"

namespace pexlin_features {

// Packs the element type into the low three bits and channels - 1 above them: base 5 with three
// channels gives 5 + 16 = 21.
int32_t VfTypeOf(uint32_t depth, int32_t channels) {
    const uint32_t index = ((depth & 0xffu) >> 2) + ((depth & kVfDepthSigned) != 0 ? 1u : 0u);
    // A depth beyond the table is treated like an entry of 255, which marks an unsupported depth.
    const int32_t base = index < sizeof(ivmjb_vfDepthToType) ? ivmjb_vfDepthToType[index] : 255;
    if (base == 255 || channels < 1 || channels > 4) {
        return kVfTypeInvalid;
    }
    return base + 8 * (channels - 1);
}

int32_t vfImageWidthStep(int32_t width, uint32_t depth, int32_t channels) {
    return pexlin_vfkit::ImageWidthStep(width, depth, channels);
}

void vfInitImageHeader(VfImage* image, int32_t width, int32_t height, uint32_t depth, int32_t channels,
                       void* data) {
    pexlin_vfkit::InitImageHeader(image, width, height, depth, channels, data);
}

namespace {

// Row bytes of a geometry whose pixels fit 2^30 bytes, or -1.
int64_t CheckedStep(int32_t width, int32_t height, uint32_t depth, int32_t channels) {
    const int64_t step = pexlin_vfkit::CheckedImageStep(width, height, depth, channels);
    // The limit leaves room to add an image header and still fit the 32-bit sizes the allocators
    // take.
    if (step < 0 || step * height > 0x3fffffffLL) {
        return -1;
    }
    return step;
}

// Gives a matrix view of either kind of input, told apart by its first 32 bits. No pixels are
// copied, so the view lasts only as long as the source data. Null means the input is missing,
// unknown or inconsistent.
VfMat* GetMat(const void* arr, VfMat* header, int32_t* reserved) {
    if (reserved != nullptr) {
        *reserved = 0;
    }
    if (arr == nullptr || header == nullptr) {
        return nullptr;
    }
    uint32_t first = 0;
    memcpy(&first, arr, sizeof(first));
    if ((first & 0xffff0000u) == kVfMatSignature) {
        const VfMat* mat = static_cast<const VfMat*>(arr);
        // A matrix is returned as itself and the caller's header stays unused, so callers must go
        // on with the returned pointer.
        return mat->data != nullptr ? const_cast<VfMat*>(mat) : nullptr;
    }
    // An image begins with its own header size, which serves as its identification.
    if (first != static_cast<uint32_t>(kVfImageHeaderSize)) {
        return nullptr;
    }
    const VfImage* image = static_cast<const VfImage*>(arr);
    const int32_t type = VfTypeOf(image->depth, image->channels);
    if (image->data == nullptr || type == kVfTypeInvalid || image->width <= 0 || image->height <= 0) {
        return nullptr;
    }
    const int64_t rowBytes = static_cast<int64_t>(VfElemSize(type)) * image->width;
    // A step shorter than a row would make rows overlap, so such an image is refused.
    if (image->widthStep < rowBytes) {
        return nullptr;
    }
    header->type = kVfMatSignature | static_cast<uint32_t>(type);
    header->refCount = 0;
    header->data = image->data;
    header->rows = image->height;
    header->cols = image->width;
    // A single row has no next row to step to, so it counts as continuous whatever its padding.
    if (image->height == 1) {
        header->step = 0;
        header->type |= kVfMatContinuous;
    } else {
        header->step = image->widthStep;
        // Rows are continuous only without padding: a 15-byte row with a step of 16 is not.
        if (image->widthStep == rowBytes) {
            header->type |= kVfMatContinuous;
        }
    }
    return header;
}

// Writes width first, then height. Null or unknown input gives 0 x 0, and a header without data
// still reports its size, unlike in GetMat.
void GetSize(int32_t out[2], const void* arr) {
    out[0] = 0;
    out[1] = 0;
    if (arr == nullptr) {
        return;
    }
    uint32_t first = 0;
    memcpy(&first, arr, sizeof(first));
    if ((first & 0xffff0000u) == kVfMatSignature) {
        const VfMat* mat = static_cast<const VfMat*>(arr);
        out[0] = mat->cols;
        out[1] = mat->rows;
    } else if (first == static_cast<uint32_t>(kVfImageHeaderSize)) {
        const VfImage* image = static_cast<const VfImage*>(arr);
        out[0] = image->width;
        out[1] = image->height;
    }
}

void ReleaseImage(VfImage** image, MMemMgr memory) {
    if (image == nullptr || *image == nullptr) {
        return;
    }
    // The caller's pointer is cleared even when vfFree leaves the block alone, as it does for
    // arena images.
    void* block = *image;
    vfFree(&block, memory);
    *image = nullptr;
}

}  // namespace

// Only the header is allocated; the pixels stay the caller's and must outlive it.
VfImage* vfCreateImageHeader(int32_t width, int32_t height, uint32_t depth, int32_t channels, void* data,
                             VfMemManager* arena) {
    if (CheckedStep(width, height, depth, channels) < 0) {
        return nullptr;
    }
    VfImage* image = static_cast<VfImage*>(JORVATH_vfAllocMem(kVfImageHeaderSize, arena));
    if (image != nullptr) {
        // Arena memory may hold old bytes after a rewind.
        memset(image, 0, sizeof(VfImage));
        vfInitImageHeader(image, width, height, depth, channels, data);
    }
    return image;
}

// Header and pixels share one block, pixels after the rounded header size, so releasing the image
// releases both. The pixels start at zero.
VfImage* vfCreateImage(int32_t width, int32_t height, uint32_t depth, int32_t channels, VfMemManager* arena) {
    const int64_t step = CheckedStep(width, height, depth, channels);
    if (step < 0) {
        return nullptr;
    }
    const int64_t bytes = VfArenaSize(sizeof(VfImage)) + step * height;
    uint8_t* block = static_cast<uint8_t*>(JORVATH_vfAllocMem(static_cast<int32_t>(bytes), arena));
    if (block == nullptr) {
        return nullptr;
    }
    memset(block, 0, static_cast<size_t>(bytes));
    VfImage* image = reinterpret_cast<VfImage*>(block);
    vfInitImageHeader(image, width, height, depth, channels, block + VfArenaSize(sizeof(VfImage)));
    return image;
}

// Arena images are left alone by vfFree; images that fell back to vfAlloc are freed.
void vfReleaseImageHeader(VfImage** image, MMemMgr memory) { ReleaseImage(image, memory); }
void vfReleaseImage(VfImage** image, MMemMgr memory) { ReleaseImage(image, memory); }
void vfGetSize(int32_t out[2], const void* arr) { GetSize(out, arr); }
VfMat* vfGetMat(const void* arr, VfMat* header, int32_t* reserved) { return GetMat(arr, header, reserved); }

VfImage* JORVATH_ecl_vfCreateImageHeader(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                                         void* data, MMemMgr memory) {
    if (CheckedStep(width, height, depth, channels) < 0) {
        return nullptr;
    }
    // No clearing is needed here, since this allocator returns zeroed memory.
    VfImage* image = static_cast<VfImage*>(JORVATH_ecl_vfAlloc(sizeof(VfImage), memory));
    if (image != nullptr) {
        vfInitImageHeader(image, width, height, depth, channels, data);
    }
    return image;
}

VfImage* JORVATH_ecl_vfCreateImage(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                                   MMemMgr memory) {
    const int64_t step = CheckedStep(width, height, depth, channels);
    if (step < 0) {
        return nullptr;
    }
    const uint32_t head = static_cast<uint32_t>(VfArenaSize(sizeof(VfImage)));
    // CheckedStep has bounded step * height, so the narrowing loses nothing.
    uint8_t* block = static_cast<uint8_t*>(JORVATH_ecl_vfAlloc(head + static_cast<uint32_t>(step * height), memory));
    if (block == nullptr) {
        return nullptr;
    }
    VfImage* image = reinterpret_cast<VfImage*>(block);
    vfInitImageHeader(image, width, height, depth, channels, block + head);
    return image;
}

void JORVATH_ecl_vfReleaseImageHeader(VfImage** image, MMemMgr memory) { ReleaseImage(image, memory); }
void JORVATH_ecl_vfReleaseImage(VfImage** image, MMemMgr memory) { ReleaseImage(image, memory); }
void JORVATH_ecl_vfGetSize(int32_t out[2], const void* arr) { GetSize(out, arr); }
VfMat* JORVATH_ecl_vfGetMat(const void* arr, VfMat* header, int32_t* reserved) {
    return GetMat(arr, header, reserved);
}

// Returns mat in every case and leaves it untouched when an argument is refused, so the return
// value does not tell success from failure.
VfMat* JORVATH_ecl_vfInitMatHeader(VfMat* mat, int32_t rows, int32_t cols, int32_t type, void* data,
                                   int32_t step) {
    if (mat == nullptr || (type & 7) == kVfTypeInvalid || rows <= 0 || cols <= 0) {
        return mat;
    }
    // Keeps only the element type and channel bits, dropping any signature or flags passed along.
    type &= 31;
    const int64_t minStep = rows == 1 ? 0 : static_cast<int64_t>(cols) * VfElemSize(type);
    if (minStep > 0x7fffffffLL) {
        return mat;
    }
    // Both values ask for tightly packed rows; any other step must be at least one row long.
    if (step == 0 || step == 0x7fffffff) {
        step = static_cast<int32_t>(minStep);
    } else if (step < minStep) {
        return mat;
    }
    mat->type = kVfMatSignature | static_cast<uint32_t>(type) | (step == minStep ? kVfMatContinuous : 0u);
    mat->step = step;
    mat->refCount = 0;
    mat->data = static_cast<uint8_t*>(data);
    mat->rows = rows;
    mat->cols = cols;
    return mat;
}

// Creates a header without data; GetMat refuses it until a data pointer is attached.
VfMat* JORVATH_ecl_vfCreateMatHeader(int32_t rows, int32_t cols, int32_t type, MMemMgr memory) {
    type &= 31;
    const int32_t elem = VfElemSize(type);
    if (rows <= 0 || cols <= 0 || elem == 0) {
        return nullptr;
    }
    const int64_t rowBytes = static_cast<int64_t>(cols) * elem;
    // Stops short of the 32-bit limit so that rounding the step up cannot overflow.
    if (rowBytes > 0x7ffffff0LL) {
        return nullptr;
    }
    VfMat* mat = static_cast<VfMat*>(JORVATH_ecl_vfAlloc(sizeof(VfMat), memory));
    if (mat == nullptr) {
        return nullptr;
    }
    // Rows are padded to 4 bytes: 15 becomes 16 and is not continuous, while 16 stays 16 and is.
    const int32_t step = rows == 1 ? 0 : static_cast<int32_t>((rowBytes + 3) & ~3LL);
    mat->type = kVfMatSignature | static_cast<uint32_t>(type) |
                ((rows == 1 || step == rowBytes) ? kVfMatContinuous : 0u);
    mat->step = step;
    mat->refCount = 0;
    mat->data = nullptr;
    mat->rows = rows;
    mat->cols = cols;
    return mat;
}

}  // namespace pexlin_features
