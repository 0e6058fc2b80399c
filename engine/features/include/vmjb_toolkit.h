// Image and container toolkit of the feature-point component, in two copies: the vf copy serves the
// whole component, the JORVATH_ecl_ copy (zero-filling allocator) the eye-centre engine. Internal to
// the engine: everything lives in namespace pexlin_features.
#ifndef PEXLIN_VMJB_TOOLKIT_H
#define PEXLIN_VMJB_TOOLKIT_H

#include <stddef.h>
#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"

namespace pexlin_features {

// ---- Aligned blocks and the bump arena ---------------------------------------------------------------

constexpr uint32_t kVfAllocMax = 1u << 30;
constexpr uint32_t kVfAlign = 32;

// 32-byte aligned block, marked as this allocator's own; null above 2^30 bytes or without memory.
void* vfAlloc(uint32_t size, MMemMgr memory);
// Frees a vfAlloc block and clears the pointer; anything else (arena memory) is left alone.
void vfFree(void** block, MMemMgr memory);
// As vfAlloc / vfFree, with the whole raw block zero-filled.
void* JORVATH_ecl_vfAlloc(uint32_t size, MMemMgr memory);
void JORVATH_ecl_vfFree(void** block, MMemMgr memory);
// Bytes asked of the memory services for a request of size bytes (0 when refused).
uint32_t vfAllocRawSize(uint32_t size);

struct VfMemManager {
    uint8_t* base;   // first byte after this record
    MMemMgr memory;
    int32_t used;
    int32_t capacity;
};

// Requests are rounded to this, so pointer-bearing records stay aligned on either ABI.
constexpr int32_t kVfArenaGrain = sizeof(void*) < 4 ? 4 : static_cast<int32_t>(sizeof(void*));
constexpr int32_t VfArenaSize(size_t bytes) {
    return static_cast<int32_t>((bytes + kVfArenaGrain - 1) & ~static_cast<size_t>(kVfArenaGrain - 1));
}

VfMemManager* JORVATH_vfCreateMemManager(int32_t capacity, MMemMgr memory);
// Arena memory while it lasts, then vfAlloc blocks (released by their users with vfFree).
void* JORVATH_vfAllocMem(int32_t size, VfMemManager* manager);
VfMemManager* JORVATH_vfRewindMemManager(VfMemManager* manager);
void JORVATH_vfDestroyMemManager(VfMemManager** manager);

// ---- Images and matrices -----------------------------------------------------------------------------

constexpr uint32_t kVfDepthSigned = 0x80000000u;
constexpr uint32_t kVfDepth8U = 8;
constexpr uint32_t kVfDepth8S = 0x80000008u;
constexpr uint32_t kVfDepth16S = 0x80000010u;
constexpr uint32_t kVfDepth32S = 0x80000020u;
constexpr uint32_t kVfDepth32F = 32;  // unsigned 32-bit: holds float values
constexpr uint32_t kVfDepth64S = 0x80000040u;
constexpr uint32_t kVfDepth64U = 64;

struct VfImage {
    int32_t headerSize;  // kVfImageHeaderSize: tells an image from a matrix
    int32_t width;
    int32_t height;
    uint32_t depth;
    int32_t channels;
    int32_t widthStep;
    uint8_t* data;
};
constexpr int32_t kVfImageHeaderSize = static_cast<int32_t>(sizeof(VfImage));

constexpr uint32_t kVfMatSignature = 0x42420000u;
constexpr uint32_t kVfMatContinuous = 0x200u;

struct VfMat {
    uint32_t type;  // signature | element type (bits 0-4) | continuity flag
    int32_t step;   // 0 for a single row
    int32_t reserved;
    uint8_t* data;
    int32_t rows;
    int32_t cols;
};

// Element types: base type + 8 * (channels - 1).
enum : int32_t {
    kVfType8U = 0,
    kVfType8S = 1,
    kVfType16S = 2,
    kVfType32S = 3,
    kVfType32U = 4,  // also the float images
    kVfType64U = 5,
    kVfType64S = 6,
    kVfTypeInvalid = 7,
};

extern const uint8_t ivmjb_vfDepthToType[18];
extern const int32_t ivmjb_vfPixSize[32];

inline int32_t VfMatElemType(const VfMat* m) { return static_cast<int32_t>(m->type & 31u); }
inline int32_t VfElemSize(int32_t type) { return ivmjb_vfPixSize[type & 31]; }
inline int32_t VfMatRowBytes(const VfMat* m) {
    return m->step != 0 ? m->step : m->cols * VfElemSize(VfMatElemType(m));
}
// Element type of an image depth and channel count; kVfTypeInvalid when there is none.
int32_t VfTypeOf(uint32_t depth, int32_t channels);
// Bytes per row: rows padded to a multiple of 4 bytes.
int32_t vfImageWidthStep(int32_t width, uint32_t depth, int32_t channels);
// Fills a header in place.
void vfInitImageHeader(VfImage* image, int32_t width, int32_t height, uint32_t depth, int32_t channels,
                       void* data);

VfImage* vfCreateImageHeader(int32_t width, int32_t height, uint32_t depth, int32_t channels, void* data,
                             VfMemManager* arena);
VfImage* vfCreateImage(int32_t width, int32_t height, uint32_t depth, int32_t channels, VfMemManager* arena);
void vfReleaseImageHeader(VfImage** image, MMemMgr memory);
void vfReleaseImage(VfImage** image, MMemMgr memory);
void vfGetSize(int32_t out[2], const void* arr);
VfMat* vfGetMat(const void* arr, VfMat* header, int32_t* reserved);

VfImage* JORVATH_ecl_vfCreateImageHeader(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                                         void* data, MMemMgr memory);
VfImage* JORVATH_ecl_vfCreateImage(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                                   MMemMgr memory);
void JORVATH_ecl_vfReleaseImageHeader(VfImage** image, MMemMgr memory);
void JORVATH_ecl_vfReleaseImage(VfImage** image, MMemMgr memory);
void JORVATH_ecl_vfGetSize(int32_t out[2], const void* arr);
VfMat* JORVATH_ecl_vfGetMat(const void* arr, VfMat* header, int32_t* reserved);
VfMat* JORVATH_ecl_vfInitMatHeader(VfMat* mat, int32_t rows, int32_t cols, int32_t type, void* data, int32_t step);
VfMat* JORVATH_ecl_vfCreateMatHeader(int32_t rows, int32_t cols, int32_t type, MMemMgr memory);

// ---- Storages and sequences --------------------------------------------------------------------------

constexpr uint32_t kVfStorageSignature = 0x42890000u;
constexpr int32_t kVfDefaultBlockSize = 8064;

struct VfMemBlock {
    VfMemBlock* prev;
    VfMemBlock* next;
};
constexpr int32_t kVfBlockLink = static_cast<int32_t>(sizeof(VfMemBlock));

struct VfMemStorage {
    uint32_t signature;
    VfMemBlock* bottom;
    VfMemBlock* top;
    VfMemStorage* parent;
    int32_t blockSize;  // multiple of 8
    int32_t freeSpace;  // free bytes at the end of top, multiple of 8
};

struct VfMemStoragePos {
    VfMemBlock* top;
    int32_t freeSpace;
};

constexpr uint32_t kVfSeqSignature = 0x42990000u;

struct VfSeqBlock {
    VfSeqBlock* prev;
    VfSeqBlock* next;
    int32_t startIndex;
    int32_t count;  // elements in use; data bytes while the block waits on the free list
    uint8_t* data;
};
// Bytes between a sequence block's start and its data.
constexpr int32_t kVfSeqBlockHead = static_cast<int32_t>((sizeof(VfSeqBlock) + 7) & ~static_cast<size_t>(7));

struct VfSeq {
    uint32_t flags;
    int32_t headerSize;
    VfSeq* h_prev;
    VfSeq* h_next;
    VfSeq* v_prev;
    VfSeq* v_next;
    int32_t total;
    int32_t elemSize;
    uint8_t* blockEnd;
    uint8_t* writePos;
    int32_t delta;
    VfMemStorage* storage;
    VfSeqBlock* freeBlocks;
    VfSeqBlock* first;
};
constexpr int32_t kVfSeqHeaderSize = static_cast<int32_t>(sizeof(VfSeq));

typedef int32_t (*VfSeqPredicate)(const void* a, const void* b, void* user);

VfMemStorage* vfCreateMemStorage(int32_t blockSize, MMemMgr memory);
VfMemStorage* vfCreateChildMemStorage(VfMemStorage* parent, MMemMgr memory);
void vfClearMemStorage(VfMemStorage* storage, MMemMgr memory);
void vfReleaseMemStorage(VfMemStorage** storage, MMemMgr memory);
void* vfMemStorageAlloc(VfMemStorage* storage, uint32_t size, MMemMgr memory);
VfSeq* vfCreateSeq(int32_t flags, int32_t headerSize, int32_t elemSize, VfMemStorage* storage, MMemMgr memory);
void* vfSeqPush(VfSeq* seq, const void* element, MMemMgr memory);
void* vfGetSeqElem(VfSeq* seq, int32_t index, VfSeqBlock** block);
VfSeq* vfClearSeq(VfSeq* seq);
int32_t vfPartitionSeq(MMemMgr memory, VfSeq* seq, VfMemStorage* storage, VfSeq** labels,
                       VfSeqPredicate predicate, void* user, int32_t isSet);

VfMemStorage* JORVATH_ecl_vfCreateMemStorage(int32_t blockSize, MMemMgr memory);
VfMemStorage* JORVATH_ecl_vfCreateChildMemStorage(VfMemStorage* parent, MMemMgr memory);
void JORVATH_ecl_vfClearMemStorage(VfMemStorage* storage, MMemMgr memory);
void JORVATH_ecl_vfReleaseMemStorage(VfMemStorage** storage, MMemMgr memory);
void* JORVATH_ecl_vfMemStorageAlloc(VfMemStorage* storage, uint32_t size, MMemMgr memory);
void JORVATH_ecl_vfSaveMemStoragePos(const VfMemStorage* storage, VfMemStoragePos* pos);
void JORVATH_ecl_vfRestoreMemStoragePos(VfMemStorage* storage, const VfMemStoragePos* pos);
VfSeq* JORVATH_ecl_vfCreateSeq(int32_t flags, int32_t headerSize, int32_t elemSize, VfMemStorage* storage,
                               MMemMgr memory);
void JORVATH_ecl_vfSetSeqBlockSize(VfSeq* seq, int32_t delta);
void* JORVATH_ecl_vfSeqPush(VfSeq* seq, const void* element, MMemMgr memory);
void* JORVATH_ecl_vfGetSeqElem(VfSeq* seq, int32_t index, VfSeqBlock** block);
VfSeq* JORVATH_ecl_vfClearSeq(VfSeq* seq);
int32_t JORVATH_ecl_vfPartitionSeq(MMemMgr memory, VfSeq* seq, VfMemStorage* storage, VfSeq** labels,
                                   VfSeqPredicate predicate, void* user, int32_t isSet);

// ---- Integral image (eye copy) and resize (vf copy) --------------------------------------------------

// Sum (and squared sum) of an 8-bit one-channel source into signed 32-bit images one larger each way.
void JORVATH_ecl_vfIntegral(const VfImage* source, VfImage* sum, VfImage* sqsum);

// Whole source into the whole destination; bilinear for 8-bit 1..4 channels, else nearest neighbour.
void vfResize(MMemMgr memory, const void* source, void* destination, int32_t bilinear);
int32_t ivfResize_Bilinear_8u_C1R(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst,
                                  int32_t dstStep, int32_t wd, int32_t hd, MMemMgr memory);
int32_t ivfResize_Bilinear_8u_C2R(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst,
                                  int32_t dstStep, int32_t wd, int32_t hd, MMemMgr memory);
int32_t ivfResize_Bilinear_8u_C3R(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst,
                                  int32_t dstStep, int32_t wd, int32_t hd, MMemMgr memory);
int32_t ivfResize_Bilinear_8u_C4R(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst,
                                  int32_t dstStep, int32_t wd, int32_t hd, MMemMgr memory);
int32_t ivfResize_NN_8u_C1R(const uint8_t* src, int32_t srcStep, int32_t ws, int32_t hs, uint8_t* dst,
                            int32_t dstStep, int32_t wd, int32_t hd, int32_t elemSize, MMemMgr memory);

#if defined(__arm__) && !defined(__aarch64__)
static_assert(sizeof(VfMemManager) == 16, "arena record layout");
static_assert(sizeof(VfImage) == 28, "image header layout");
static_assert(sizeof(VfMat) == 24, "matrix header layout");
static_assert(sizeof(VfMemStorage) == 24, "storage layout");
static_assert(sizeof(VfSeq) == 56, "sequence header layout");
static_assert(sizeof(VfSeqBlock) == 20, "sequence block layout");
#endif

}  // namespace pexlin_features

#endif
