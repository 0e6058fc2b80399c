// Stepping rules shared by the Haar-LUT set-up and its kernels.
#ifndef PEXLIN_FPVF_HAAR_INTERNAL_H
#define PEXLIN_FPVF_HAAR_INTERNAL_H

#include <stdint.h>

namespace pexlin_detect {

// Direction in which the kernels step from a feature's reference corner: +1 right or down from a
// top-left corner, -1 left or up from a bottom or right corner (the one just outside the rectangle).
struct HaarDirection {
    int32_t dx, dy;
};

inline HaarDirection HaarFeatureDirection(int32_t kind, int32_t rotation) {
    if (rotation == 4) {
        return HaarDirection{-1, -1};
    }
    if (kind == 5 && (rotation == 2 || rotation == 3)) {
        return HaarDirection{-1, 1};
    }
    if ((kind == 1 && rotation == 2) || (kind == 2 && rotation == 3)) {
        return HaarDirection{-1, -1};
    }
    return HaarDirection{1, 1};
}

// Whether the blocks of a feature of kinds 1-4 and 8-11 follow one another across (else down).
inline bool HaarBlocksAcross(int32_t kind, int32_t rotation) {
    const bool acrossUpright = kind == 1 || kind == 3 || kind == 8 || kind == 10;
    return acrossUpright == (rotation == 1 || rotation == 4);
}

} // namespace pexlin_detect

#endif
