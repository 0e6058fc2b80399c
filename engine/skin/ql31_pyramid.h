// Laplacian pyramids of channel blocks (one channel, or every channel of an image), and moving
// image blocks into and out of them.
#ifndef PEXLIN_SKIN_QL31_PYRAMID_H
#define PEXLIN_SKIN_QL31_PYRAMID_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "ql31_block.h"
#include "ql31_image.h"

namespace pexlin_skin {

// level[0..levels-1] (0 finest) and detail[0..levels-2], one allocation, details behind levels.
struct QL31_PYRAMID {
    int32_t levels;
    QL31_CHANNEL_BLOCK* level;
    QL31_CHANNEL_BLOCK* detail;
};

struct QL31_IMAGE_PYRAMID {
    int32_t channels;
    QL31_PYRAMID* pyramid;
};

int32_t QL31PB_CreateFrame(MMemMgr mgr, QL31_PYRAMID* p, int32_t levels);
int32_t QL31IPB_CreateFrame(MMemMgr mgr, QL31_IMAGE_PYRAMID* p, int32_t channels, int32_t levels0, int32_t levels1);
// block: (w, h) or null for (W, H); outer: border of level 0 (A); inner: border of every detail (B).
// share lays each detail into its level's buffer.
int32_t QL31PB_Init_Ex(MMemMgr mgr, QL31_PYRAMID* p, uint32_t code, int32_t width, int32_t height,
                       const int32_t block[2], const __tag_rect* outer, const __tag_rect* inner, int32_t levels,
                       int32_t share);
int32_t QL31PB_Create(MMemMgr mgr, QL31_PYRAMID* p, uint32_t code, int32_t width, int32_t height,
                      const int32_t block[2], const __tag_rect* outer, const __tag_rect* inner, int32_t levels,
                      int32_t share);
// A reused frame must be asked for the channel and level counts it was made with (else -2).
int32_t QL31IPB_Init_Ex(MMemMgr mgr, QL31_IMAGE_PYRAMID* p, uint32_t format, int32_t width, int32_t height,
                        const int32_t block[2], const __tag_rect* outer, const __tag_rect* inner, int32_t levels0,
                        int32_t levels1, int32_t share);
int32_t QL31IPB_Create(MMemMgr mgr, QL31_IMAGE_PYRAMID* p, uint32_t format, int32_t width, int32_t height,
                       const int32_t block[2], const __tag_rect* outer, const __tag_rect* inner, int32_t levels0,
                       int32_t levels1, int32_t share);

int32_t QL31PB_SetPosEx(QL31_PYRAMID* p, int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight,
                        int32_t width, int32_t height);
int32_t QL31IPB_SetPosEx(QL31_IMAGE_PYRAMID* p, int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight,
                         int32_t width, int32_t height);
void QL31PB_SetPos(QL31_PYRAMID* p, int32_t x, int32_t y);
void QL31IPB_SetPos(QL31_IMAGE_PYRAMID* p, int32_t x, int32_t y);

// sources: one plain bordered block per level whose data, when set, replaces the level.
int32_t QL31PB_Analysis(MMemMgr mgr, QL31_PYRAMID* p, const QL31_CHANNEL_BLOCK* sources);
int32_t QL31IPB_Analysis(MMemMgr mgr, QL31_IMAGE_PYRAMID* p);
int32_t QL31PB_Synthesis(MMemMgr mgr, QL31_PYRAMID* p);
int32_t QL31CB_Synthesis(MMemMgr mgr, QL31_CHANNEL_BLOCK* level, const QL31_CHANNEL_BLOCK* detail,
                         const QL31_CHANNEL_BLOCK* coarser);
int32_t QL31CB_Reduce(MMemMgr mgr, const QL31_CHANNEL_BLOCK* fine, QL31_CHANNEL_BLOCK* coarse, int32_t clip);
int32_t QL31CB_Expand(const QL31_CHANNEL_BLOCK* coarse, QL31_CHANNEL_BLOCK* fine, int32_t clip);

void QL31PB_Release(MMemMgr mgr, QL31_PYRAMID* p);
void QL31PB_ReleaseFrame(MMemMgr mgr, QL31_PYRAMID* p);
void QL31IPB_Release(MMemMgr mgr, QL31_IMAGE_PYRAMID* p);
void QL31IPB_ReleaseFrame(MMemMgr mgr, QL31_IMAGE_PYRAMID* p);

// Detail = level - expansion of the coarser level over level-image columns [sx, ex) and rows
// [sy, ey), cut to what the coarser buffer covers; shared details are made in place.
int32_t QL31PyramidDetail(MMemMgr mgr, const QL31_CHANNEL_BLOCK& level, const QL31_CHANNEL_BLOCK& coarser,
                          QL31_CHANNEL_BLOCK& detail, int32_t sx, int32_t ex, int32_t sy, int32_t ey, bool shared);

// Whether a detail lies in its level's buffer (the two first valid samples coincide).
bool QL31PyramidShares(const QL31_CHANNEL_BLOCK& level, const QL31_CHANNEL_BLOCK& detail);
// Replaces a level by a source block of the same valid size.
void QL31PyramidLoadLevel(QL31_CHANNEL_BLOCK& level, const QL31_CHANNEL_BLOCK& source);

// Level 0 of every channel from the image (direction 1) or back (0); only the luma when the
// pyramid has fewer channels than the image. Returns 0.
int32_t QL31IPB_UpdateBlock(QL31_IMAGE_PYRAMID* p, const QL31_IMAGE* image, int32_t direction);

}  // namespace pexlin_skin

#endif
