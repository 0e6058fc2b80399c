// Laplacian pyramids of channel loops: the block pyramids' shape, with every level walking an
// area window by window.
#ifndef PEXLIN_SKIN_QL31_LOOP_PYRAMID_H
#define PEXLIN_SKIN_QL31_LOOP_PYRAMID_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "ql31_channel_loop.h"
#include "ql31_image.h"

namespace pexlin_skin {

struct QL31_LOOP_PYRAMID {
    int32_t levels;
    QL31_CHANNEL_LOOP* level;
    QL31_CHANNEL_LOOP* detail;
};

struct QL31_IMAGE_LOOP_PYRAMID {
    int32_t channels;
    QL31_LOOP_PYRAMID* pyramid;
};

int32_t QL31PL_Create(MMemMgr mgr, QL31_LOOP_PYRAMID* p, uint32_t code, int32_t width, int32_t height,
                      const int32_t step[2], const __tag_rect* area, const __tag_rect* outer, const __tag_rect* inner,
                      int32_t levels, int32_t share);
int32_t QL31IPL_Create(MMemMgr mgr, QL31_IMAGE_LOOP_PYRAMID* p, uint32_t format, int32_t width, int32_t height,
                       const int32_t step[2], const __tag_rect* area, const __tag_rect* outer,
                       const __tag_rect* inner, int32_t levels0, int32_t levels1, int32_t share);
// sources: one block per level whose data, when set, replaces the level's window.
int32_t QL31PL_Analysis(MMemMgr mgr, QL31_LOOP_PYRAMID* p, const QL31_CHANNEL_BLOCK* sources);
int32_t QL31PL_LoopNext(QL31_LOOP_PYRAMID* p);
int32_t QL31IPL_LoopNext(QL31_IMAGE_LOOP_PYRAMID* p);
// Reduces the fine block into the coarse loop's fresh part, then exchanges its strips.
int32_t QL31CL_ReduceLoop(MMemMgr mgr, QL31_CHANNEL_LOOP* coarse, const QL31_CHANNEL_BLOCK* fine);
// Expands the coarse block into the loop's fresh part, then exchanges its strips.
int32_t QL31CL_ExpandLoop(QL31_CHANNEL_LOOP* loop, const QL31_CHANNEL_BLOCK* coarse);
// A detail that lies in its level's buffer frees only its strips (found from the buffers
// themselves; shared says what the caller expects).
void QL31PL_Release(MMemMgr mgr, QL31_LOOP_PYRAMID* p, int32_t shared);
void QL31IPL_Release(MMemMgr mgr, QL31_IMAGE_LOOP_PYRAMID* p, int32_t shared);
int32_t QL31IPL_UpdateBlock(QL31_IMAGE_LOOP_PYRAMID* p, const QL31_IMAGE* image, int32_t direction);

}  // namespace pexlin_skin

#endif
