// Records and shared bodies of the image and container toolkit of face detection and feature points:
// block-chained storages, sequences of fixed-size elements and their partition into classes, image
// and matrix headers, the bump arena. Each caller passes the allocator its own blocks come from.
#ifndef PEXLIN_VFKIT_H
#define PEXLIN_VFKIT_H

#include <stddef.h>
#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"

namespace pexlin_vfkit {

// ---- Allocation ----------------------------------------------------------------------------------------

constexpr uint32_t kVfAllocMax = 1u << 30;

// Blocks of storages and fallback blocks of arenas come from alloc and go back through release.
struct VfAllocator {
    void* (*alloc)(uint32_t size, MMemMgr memory);
    void (*release)(void** block, MMemMgr memory);
};

struct VfMemManager {
    uint8_t* base;   // first byte of the area, right after this head
    MMemMgr memory;  // handle the block came from; also serves fallback blocks
    int32_t used;    // bytes handed out
    int32_t capacity;
};

// Requests are rounded to this, so pointer-bearing records stay aligned on either ABI.
constexpr int32_t kVfMemGrain = sizeof(void*) < 4 ? 4 : static_cast<int32_t>(sizeof(void*));

// size bytes (rounded to the grain) from the arena while it lasts, then a block of `fallback`
// (from the manager's memory, or the heap without a manager).
void* ArenaAlloc(int32_t size, VfMemManager* manager, const VfAllocator& fallback);

// ---- Storages ------------------------------------------------------------------------------------------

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

VfMemStorage* CreateMemStorage(const VfAllocator& a, int32_t blockSize, MMemMgr memory);
VfMemStorage* CreateChildMemStorage(const VfAllocator& a, VfMemStorage* parent, MMemMgr memory);
// Rewinds a storage to its first block; a child hands its blocks back to its parent.
void ClearMemStorage(VfMemStorage* storage);
void ReleaseMemStorage(const VfAllocator& a, VfMemStorage** storage, MMemMgr memory);
// Takes size bytes (a multiple of 8 is occupied) from the storage; null when it cannot.
void* MemStorageAlloc(const VfAllocator& a, VfMemStorage* storage, uint32_t size, MMemMgr memory);

// ---- Sequences -----------------------------------------------------------------------------------------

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

VfSeq* CreateSeq(const VfAllocator& a, uint32_t flags, int32_t headerSize, int32_t elemSize, VfMemStorage* storage,
                 MMemMgr memory);
// Elements per new block; 0 picks about 1 KB. A count that does not fit a storage block is cut to
// what fits (left as it is when not even one element fits).
void SetSeqBlockSize(VfSeq* seq, int32_t delta);
void* SeqPush(const VfAllocator& a, VfSeq* seq, const void* element, MMemMgr memory);
// Element index (negative counts from the end); null outside the sequence.
void* GetSeqElem(VfSeq* seq, int32_t index, VfSeqBlock** block);
// Gives the reserved, unwritten tail of the last block back to the storage when it is the storage's
// latest allocation.
void CloseSeqWriter(VfSeq* seq);
// Classes of the elements under an equivalence predicate; *labels receives one class number per
// element (in storage, or the sequence's own when null). The number of classes; 0 on failure.
int32_t PartitionSeq(const VfAllocator& a, MMemMgr memory, const VfSeq* seq, VfMemStorage* storage, VfSeq** labels,
                     VfSeqPredicate predicate, void* user, int32_t isSet);

// ---- Image and matrix headers --------------------------------------------------------------------------

constexpr uint32_t kVfDepthSigned = 0x80000000u;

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
    int32_t refCount;  // always 0: a header never owns its data
    uint8_t* data;
    int32_t rows;
    int32_t cols;
};

// Element types: depth code + 8 * (channels - 1).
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

// Element type of a depth's index ((depth & 0xff) / 4, plus 1 when signed); 255 for none.
extern const uint8_t g_vfDepthToType[18];
// Bytes per element of each element type (base type + 8 x (channels - 1)).
extern const int32_t g_vfPixSize[32];

// Bytes per row: rows padded to a multiple of 4 bytes.
int32_t ImageWidthStep(int32_t width, uint32_t depth, int32_t channels);
// Fills a header in place (no allocation).
void InitImageHeader(VfImage* image, int32_t width, int32_t height, uint32_t depth, int32_t channels, void* data);
// Row bytes of a geometry whose rows fit 31 bits, or -1.
int64_t CheckedImageStep(int32_t width, int32_t height, uint32_t depth, int32_t channels);

#if defined(__arm__) && !defined(__aarch64__)
static_assert(sizeof(VfMemManager) == 16, "manager head layout");
static_assert(sizeof(VfMemStorage) == 24, "storage layout");
static_assert(sizeof(VfMemBlock) == 8, "storage block link layout");
static_assert(sizeof(VfSeq) == 56, "sequence header layout");
static_assert(sizeof(VfSeqBlock) == 20, "sequence block layout");
static_assert(sizeof(VfImage) == 28, "image header layout");
static_assert(sizeof(VfMat) == 24, "matrix header layout");
#endif

}  // namespace pexlin_vfkit

#endif
