// Image and container toolkit of the feature-point component, in two copies: the vf copy serves the
// whole component, the JORVATH_ecl_ copy (zero-filling allocator) the eye-centre engine. Internal to
// the engine: everything lives in namespace pexlin_features.
#ifndef PEXLIN_VMJB_TOOLKIT_H
#define PEXLIN_VMJB_TOOLKIT_H

#include <stddef.h>
#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "vfkit.h"

namespace pexlin_features {

// ---- Aligned blocks and the bump arena ---------------------------------------------------------------

using pexlin_vfkit::kVfAllocMax;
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

using pexlin_vfkit::VfMemManager;

// Requests are rounded to this, so pointer-bearing records stay aligned on either ABI.
constexpr int32_t kVfArenaGrain = pexlin_vfkit::kVfMemGrain;
constexpr int32_t VfArenaSize(size_t bytes) {
    return static_cast<int32_t>((bytes + kVfArenaGrain - 1) & ~static_cast<size_t>(kVfArenaGrain - 1));
}

VfMemManager* JORVATH_vfCreateMemManager(int32_t capacity, MMemMgr memory);
// Arena memory while it lasts, then vfAlloc blocks (released by their users with vfFree).
void* JORVATH_vfAllocMem(int32_t size, VfMemManager* manager);
VfMemManager* JORVATH_vfRewindMemManager(VfMemManager* manager);
void JORVATH_vfDestroyMemManager(VfMemManager** manager);

// ---- Images and matrices -----------------------------------------------------------------------------

using pexlin_vfkit::kVfDepthSigned;
constexpr uint32_t kVfDepth8U = 8;
constexpr uint32_t kVfDepth8S = 0x80000008u;
constexpr uint32_t kVfDepth16S = 0x80000010u;
constexpr uint32_t kVfDepth32S = 0x80000020u;
constexpr uint32_t kVfDepth32F = 32;  // unsigned 32-bit: holds float values
constexpr uint32_t kVfDepth64S = 0x80000040u;
constexpr uint32_t kVfDepth64U = 64;

using pexlin_vfkit::kVfImageHeaderSize;
using pexlin_vfkit::kVfMatContinuous;
using pexlin_vfkit::kVfMatSignature;
using pexlin_vfkit::VfImage;

using pexlin_vfkit::kVfType16S;
using pexlin_vfkit::kVfType32S;
using pexlin_vfkit::kVfType32U;
using pexlin_vfkit::kVfType64S;
using pexlin_vfkit::kVfType64U;
using pexlin_vfkit::kVfType8S;
using pexlin_vfkit::kVfType8U;
using pexlin_vfkit::VfMat;
using pexlin_vfkit::kVfTypeInvalid;

inline constexpr const uint8_t (&ivmjb_vfDepthToType)[18] = pexlin_vfkit::g_vfDepthToType;
inline constexpr const int32_t (&ivmjb_vfPixSize)[32] = pexlin_vfkit::g_vfPixSize;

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

using pexlin_vfkit::kVfBlockLink;
using pexlin_vfkit::kVfDefaultBlockSize;
using pexlin_vfkit::kVfStorageSignature;
using pexlin_vfkit::VfMemBlock;
using pexlin_vfkit::VfMemStorage;

struct VfMemStoragePos {
    VfMemBlock* top;
    int32_t freeSpace;
};

using pexlin_vfkit::kVfSeqBlockHead;
using pexlin_vfkit::kVfSeqHeaderSize;
using pexlin_vfkit::kVfSeqSignature;
using pexlin_vfkit::VfSeq;
using pexlin_vfkit::VfSeqBlock;

using pexlin_vfkit::VfSeqPredicate;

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


}  // namespace pexlin_features

#endif
