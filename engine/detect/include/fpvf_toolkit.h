// Toolkit shared by face detection and face tracking: bump manager, aligned blocks, block-chained
// storages, sequences of fixed-size elements, their partition into classes, image and matrix headers.
// Internal to the engine: everything lives in namespace pexlin_detect.
#ifndef PEXLIN_FPVF_TOOLKIT_H
#define PEXLIN_FPVF_TOOLKIT_H

#include <stddef.h>
#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "vfkit.h"

namespace pexlin_detect {

// ---- Memory ----------------------------------------------------------------------------------------

// Head of one memory block; the managed area follows it in the same block.
using pexlin_vfkit::VfMemManager;

// Requests are rounded to this; pointer-bearing headers then stay aligned on either ABI.
using pexlin_vfkit::kVfAllocMax;
using pexlin_vfkit::kVfMemGrain;

VfMemManager* fpvf_vfCreateMemManager(int32_t capacity, MMemMgr memory);
void* fpvf_vfAllocMem(int32_t size, VfMemManager* manager);
void fpvf_vfDestroyMemManager(VfMemManager** manager);

// 32-byte aligned block; the raw block's address is kept just before it.
void* fpvf_vfAlloc(uint32_t size, MMemMgr memory);
void fpvf_vfFree(void** block, MMemMgr memory);
// Requests fpvf_vfAlloc has refused on this thread so far (wrapping); a caller compares two readings to
// learn whether everything it asked for in between was given.
uint32_t fpvf_vfAllocFailures();
// Bytes fpvf_vfAlloc asks of the memory services for a request of size bytes (0 when refused).
uint32_t fpvf_vfAllocRawSize(uint32_t size);
// The blocks of the face finders' storages and arena fallbacks.
inline constexpr pexlin_vfkit::VfAllocator kFpvfBlocks = {fpvf_vfAlloc, fpvf_vfFree};

// ---- Storages --------------------------------------------------------------------------------------

using pexlin_vfkit::kVfDefaultBlockSize;
using pexlin_vfkit::kVfStorageSignature;
using pexlin_vfkit::VfMemBlock;
using pexlin_vfkit::VfMemStorage;

VfMemStorage* fpvf_vfCreateMemStorage(int32_t blockSize, MMemMgr memory);
VfMemStorage* fpvf_vfCreateChildMemStorage(VfMemStorage* parent, MMemMgr memory);
void fpvf_vfReleaseMemStorage(VfMemStorage** storage, MMemMgr memory);
// Takes size bytes (a multiple of 8 is occupied) from the storage; null when it cannot.
void* fpvf_vfMemStorageAlloc(VfMemStorage* storage, uint32_t size, MMemMgr memory);

// ---- Sequences -------------------------------------------------------------------------------------

using pexlin_vfkit::kVfSeqBlockHead;
using pexlin_vfkit::kVfSeqHeaderSize;
using pexlin_vfkit::kVfSeqSignature;
using pexlin_vfkit::VfSeq;
using pexlin_vfkit::VfSeqBlock;

VfSeq* fpvf_vfCreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, VfMemStorage* storage,
                        MMemMgr memory);
void* fpvf_vfSeqPush(VfSeq* seq, const void* element, MMemMgr memory);
void* fpvf_vfGetSeqElem(VfSeq* seq, int32_t index, VfSeqBlock** block);
VfSeq* fpvf_vfClearSeq(VfSeq* seq);

using pexlin_vfkit::VfSeqPredicate;
int32_t fpvf_vfPartitionSeq(MMemMgr memory, const VfSeq* seq, VfMemStorage* storage, VfSeq** labels,
                            VfSeqPredicate predicate, void* user, int32_t setMode);

// ---- Headers ---------------------------------------------------------------------------------------

using pexlin_vfkit::kVfDepthSigned;
constexpr uint32_t kVfDepth8U = 8;
constexpr uint32_t kVfDepth16S = 0x80000010u;
constexpr uint32_t kVfDepth32S = 0x80000020u;
constexpr uint32_t kVfDepth64S = 0x80000040u;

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

inline constexpr const uint8_t (&fpvf_cvDepthToType)[18] = pexlin_vfkit::g_vfDepthToType;
inline constexpr const int32_t (&fpvf_cvPixSize)[32] = pexlin_vfkit::g_vfPixSize;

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

static_assert(sizeof(FaceCandidate) == 28, "candidate layout");

} // namespace pexlin_detect

#endif
