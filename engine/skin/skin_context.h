// The skin-retouch context shared by the interface and the effects.
#ifndef PEXLIN_SKIN_SKIN_CONTEXT_H
#define PEXLIN_SKIN_SKIN_CONTEXT_H

#include <stdint.h>

#include "mmem.h"
#include "ql31_image.h"
#include "ql31_mask.h"
#include "ql31_thread.h"
#include "vql.h"

struct VQL_CONTEXT {
    MMemMgr mgr;
    void* region;  // face-region extraction context of video mode, or null
    pexlin_skin::QL31_POOL* pool;
    void** threadArenas;         // one arena per worker; element 0 starts the one block holding all
    MMemMgr* threadManagers;     // one manager over each arena
    int32_t threadArenaBytes;    // bytes of each arena
    int32_t flags;
    pexlin_skin::QL31_IMAGE image;  // the current image, interior code
    int32_t faceCount;
    int32_t* angles;
    __tag_rect* rects;
    VQL_POINTSET* pointSets;
    int32_t* skinHistogram;     // 4 x 16 x 16 colour bins, or null
    pexlin_skin::QL31_MASK skinMask;  // data null: not built
    int32_t skinMaskCapacity;   // bytes of skinMask.data
    int32_t maskScale;
    int32_t teethLevel;
    int32_t brightLevel;
    VQL_SOFTEN_MODEL softenModel;
    int32_t softenLevel;
    int32_t softenWorkers;      // 1: softening on the calling thread; else the pool
    int32_t toneLevel;
    int32_t complexionColour;   // 0x00BBGGRR
    VQL_FRAME* frame;           // shared with the other faces' contexts of the image, or null
};

namespace pexlin_skin {

constexpr int32_t kSkinHistogramBins = 1024;

// Creates the worker arenas (one block of QL31Thread_GetCounts() arenas of arenaBytes each, with a
// manager over each) unless the context has them already with at least that size. 0 or -201.
int32_t SkinThreadArenasEnsure(VQL_CONTEXT* ctx, int32_t arenaBytes);
void SkinThreadArenasRelease(VQL_CONTEXT* ctx);
// Releases the skin mask so that the next request builds it again.
void SkinMaskDrop(VQL_CONTEXT* ctx);

}  // namespace pexlin_skin

#endif
