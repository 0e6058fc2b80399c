// Toolkit shared by face detection and face tracking: bump manager, aligned blocks, block-chained
// storages, sequences of fixed-size elements, their partition into classes, image and matrix headers.
// Internal to the engine: everything lives in namespace pexlin_detect.
#ifndef PEXLIN_FPVF_TOOLKIT_H
#define PEXLIN_FPVF_TOOLKIT_H

#include <stddef.h>
#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"

namespace pexlin_detect {

// ---- Memory ----------------------------------------------------------------------------------------

// Head of one memory block; the managed area follows it in the same block.
struct VfMemManager {
    uint8_t* base;   // first byte of the area, right after this head
    MMemMgr memory;  // handle the block came from; also serves fallback blocks
    int32_t used;    // bytes handed out
    int32_t capacity;
};

// Requests are rounded to this; pointer-bearing headers then stay aligned on either ABI.
constexpr int32_t kVfMemGrain = sizeof(void*) < 4 ? 4 : static_cast<int32_t>(sizeof(void*));
constexpr uint32_t kVfAllocMax = 1u << 30;

VfMemManager* fpvf_vfCreateMemManager(int32_t capacity, MMemMgr memory);
void* fpvf_vfAllocMem(int32_t size, VfMemManager* manager);
void fpvf_vfDestroyMemManager(VfMemManager** manager);

// 32-byte aligned block; the raw block's address is kept just before it.
void* fpvf_vfAlloc(uint32_t size, MMemMgr memory);
void fpvf_vfFree(void** block, MMemMgr memory);
// Bytes fpvf_vfAlloc asks of the memory services for a request of size bytes (0 when refused).
uint32_t fpvf_vfAllocRawSize(uint32_t size);

// ---- Storages --------------------------------------------------------------------------------------

constexpr uint32_t kVfStorageSignature = 0x42890000u;
constexpr int32_t kVfDefaultBlockSize = 8064;

struct VfMemBlock {
    VfMemBlock* prev;
    VfMemBlock* next;
};

struct VfMemStorage {
    uint32_t signature;
    VfMemBlock* bottom;
    VfMemBlock* top;
    VfMemStorage* parent;
    int32_t blockSize; // multiple of 8
    int32_t freeSpace; // free bytes at the end of top, multiple of 8
};

VfMemStorage* fpvf_vfCreateMemStorage(int32_t blockSize, MMemMgr memory);
VfMemStorage* fpvf_vfCreateChildMemStorage(VfMemStorage* parent, MMemMgr memory);
void fpvf_vfReleaseMemStorage(VfMemStorage** storage, MMemMgr memory);
// Takes size bytes (a multiple of 8 is occupied) from the storage; null when it cannot.
void* fpvf_vfMemStorageAlloc(VfMemStorage* storage, uint32_t size, MMemMgr memory);

// ---- Sequences -------------------------------------------------------------------------------------

constexpr uint32_t kVfSeqSignature = 0x42990000u;

struct VfSeqBlock {
    VfSeqBlock* prev;
    VfSeqBlock* next;
    int32_t startIndex;
    int32_t count; // elements in use; data bytes while the block waits on the free list
    uint8_t* data;
};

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

// Header size every sequence of the face finders is created with.
constexpr int32_t kVfSeqHeaderSize = static_cast<int32_t>(sizeof(VfSeq));
// Bytes between a sequence block's start and its data.
constexpr int32_t kVfSeqBlockHead = static_cast<int32_t>((sizeof(VfSeqBlock) + 7) & ~static_cast<size_t>(7));

VfSeq* fpvf_vfCreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, VfMemStorage* storage,
                        MMemMgr memory);
void* fpvf_vfSeqPush(VfSeq* seq, const void* element, MMemMgr memory);
void* fpvf_vfGetSeqElem(VfSeq* seq, int32_t index, VfSeqBlock** block);
VfSeq* fpvf_vfClearSeq(VfSeq* seq);

typedef int32_t (*VfSeqPredicate)(const void* a, const void* b, void* user);
int32_t fpvf_vfPartitionSeq(MMemMgr memory, const VfSeq* seq, VfMemStorage* storage, VfSeq** labels,
                            VfSeqPredicate predicate, void* user, int32_t setMode);

// ---- Headers ---------------------------------------------------------------------------------------

constexpr uint32_t kVfDepthSigned = 0x80000000u;
constexpr uint32_t kVfDepth8U = 8;
constexpr uint32_t kVfDepth16S = 0x80000010u;
constexpr uint32_t kVfDepth32S = 0x80000020u;
constexpr uint32_t kVfDepth64S = 0x80000040u;

struct VfImage {
    int32_t headerSize; // kVfImageHeaderSize: tells an image from a matrix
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
    uint32_t type; // signature | element type (bits 0-4) | continuity flag
    int32_t step;
    int32_t refCount;
    uint8_t* data;
    int32_t rows;
    int32_t cols;
};

// Element types (depth code + 8 * (channels - 1)) the face finders use.
enum : int32_t {
    kVfType8U = 0,
    kVfType8S = 1,
    kVfType16S = 2,
    kVfType32S = 3,
    kVfType32U = 4,
    kVfType64U = 5,
    kVfType64S = 6,
};

// Window of a cascade at a scale, as its sums read an integral: the interior starts round(scale) in
// and spans round((side - 2) * scale) more.
struct VfScaledWindow {
    int64_t b;
    int64_t x1;
    int64_t y1;
};

// False (and nothing set) for a scale that is not positive or beyond 65536.
inline bool VfScaleWindow(int32_t width, int32_t height, double scale, VfScaledWindow* out) {
    if (!(scale > 0.0) || scale > 65536.0) {
        return false;
    }
    out->b = static_cast<int64_t>(scale + 0.5);
    out->x1 = out->b + static_cast<int64_t>((width - 2) * scale + 0.5);
    out->y1 = out->b + static_cast<int64_t>((height - 2) * scale + 0.5);
    return true;
}

// The window's four corners (top-left, top-right, bottom-left, bottom-right) in a matrix of elem-byte
// elements; out is left as it is when the matrix has no data.
template <typename T>
void VfWindowCorners(const VfMat& m, int64_t elem, const VfScaledWindow& w, T* out[4]) {
    if (m.data == nullptr) {
        return;
    }
    const int64_t at[4][2] = {{w.b, w.b}, {w.b, w.x1}, {w.y1, w.b}, {w.y1, w.x1}};
    for (int32_t i = 0; i < 4; ++i) {
        out[i] = reinterpret_cast<T*>(m.data + at[i][0] * m.step + at[i][1] * elem);
    }
}

extern const uint8_t fpvf_cvDepthToType[18];
extern const int32_t fpvf_cvPixSize[32];

// Bytes per row of an image: rows padded to a multiple of 4 bytes.
int32_t fpvf_vfImageWidthStep(int32_t width, uint32_t depth, int32_t channels);

VfImage* fpvf_vfCreateImageHeader(int32_t width, int32_t height, uint32_t depth, int32_t channels, void* data,
                                  VfMemManager* manager);
VfImage* fpvf_vfCreateImage(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                            VfMemManager* manager);
// Fills a header in place (no allocation): the same rules as fpvf_vfCreateImageHeader.
void fpvf_vfInitImageHeader(VfImage* image, int32_t width, int32_t height, uint32_t depth, int32_t channels,
                            void* data);
VfMat* fpvf_vfGetMat(const void* source, VfMat* header, int32_t* coi);

// ---- Candidates ------------------------------------------------------------------------------------

struct FaceCandidate {
    int32_t confidence;
    int32_t code; // 16 * orientation + pose offset
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t neighbours;
};

#if defined(__arm__) && !defined(__aarch64__)
static_assert(sizeof(VfMemManager) == 16, "manager head layout");
static_assert(sizeof(VfMemStorage) == 24, "storage layout");
static_assert(sizeof(VfMemBlock) == 8, "storage block link layout");
static_assert(sizeof(VfSeq) == 56, "sequence header layout");
static_assert(sizeof(VfSeqBlock) == 20, "sequence block layout");
static_assert(sizeof(VfImage) == 28, "image header layout");
static_assert(sizeof(VfMat) == 24, "matrix header layout");
#endif
static_assert(sizeof(FaceCandidate) == 28, "candidate layout");

} // namespace pexlin_detect

#endif
