// Moving one channel, or all channels of a layout, between an interleaved picture region and
// separate sample blocks. Direction non-zero splits the picture into the blocks, zero merges the
// blocks back. Pitches count samples.
#ifndef PEXLIN_SKIN_QL31_CHANNEL_H
#define PEXLIN_SKIN_QL31_CHANNEL_H

#include <stdint.h>

namespace pexlin_skin {

// Channel i of n interleaved channels; 0, or -701 for samples other than 1 or 2 bytes.
int32_t QL31AccessChannel(uint8_t* image, int32_t imagePitch, uint8_t* block, int32_t blockPitch, int32_t width,
                          int32_t height, int32_t channels, int32_t index, int32_t blockCode, int32_t direction);
// Three full-resolution channels; sample code pairs (0x10, 0x10), (0x2020, 0x20), (0x2020, 0x10).
void QL31AccessChannel_YC1C2(uint8_t* image, int32_t imagePitch, int32_t imageCode, uint8_t* b0, int32_t p0,
                             uint8_t* b1, int32_t p1, uint8_t* b2, int32_t p2, int32_t blockCode, int32_t width,
                             int32_t height, int32_t direction);

#define PEXLIN_SKIN_PAIR_ACCESS(name)                                                                  \
    void name(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, uint8_t* c1, int32_t c1Pitch, \
              uint8_t* c2, int32_t c2Pitch, int32_t width, int32_t height, int32_t direction)
PEXLIN_SKIN_PAIR_ACCESS(QL31AccessChannel_YC1YC2);
PEXLIN_SKIN_PAIR_ACCESS(QL31AccessChannel_YC1YC2_Arm);
PEXLIN_SKIN_PAIR_ACCESS(QL31AccessChannel_C1YC2Y);
PEXLIN_SKIN_PAIR_ACCESS(QL31AccessChannel_C1YC2Y_Arm);
PEXLIN_SKIN_PAIR_ACCESS(QL31AccessChannel_Y1VY0U);
PEXLIN_SKIN_PAIR_ACCESS(QL31AccessChannel_Y8C44);
#undef PEXLIN_SKIN_PAIR_ACCESS

// Chroma pair plane: width pairs a row.
void QL31AccessChannel_C1C2(uint8_t* pairs, int32_t pairPitch, uint8_t* c1, int32_t c1Pitch, uint8_t* c2,
                            int32_t c2Pitch, int32_t width, int32_t height, int32_t direction);
void QL31AccessChannel_C1C2_Arm(uint8_t* pairs, int32_t pairPitch, uint8_t* c1, int32_t c1Pitch, uint8_t* c2,
                                int32_t c2Pitch, int32_t width, int32_t height, int32_t direction);

// Luma only. The RGB forms compute the luma, and merge by shifting every channel by the change.
#define PEXLIN_SKIN_LUMA_ACCESS(name) \
    void name(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, int32_t width, int32_t height, \
              int32_t direction)
PEXLIN_SKIN_LUMA_ACCESS(QL31AccessLuminChannel_Y1VY0U);
PEXLIN_SKIN_LUMA_ACCESS(QL31AccessLuminChannel_Y2C11);
PEXLIN_SKIN_LUMA_ACCESS(QL31AccessLuminChannel_Y8C44);
PEXLIN_SKIN_LUMA_ACCESS(QL31AccessLuminChannel_RGB888);
PEXLIN_SKIN_LUMA_ACCESS(QL31AccessLuminChannel_BGR888);
PEXLIN_SKIN_LUMA_ACCESS(QL31AccessLuminChannel_RGB565);
PEXLIN_SKIN_LUMA_ACCESS(QL31AccessLuminChannel_YUYV_Arm);
#undef PEXLIN_SKIN_LUMA_ACCESS

}  // namespace pexlin_skin

#endif
