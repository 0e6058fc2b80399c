// Box means by an integral image, hysteresis smoothing of masks, rim darkening and a grey closing.
#include <cstring>

#include "vdk_internal.h"

using vdk::Alloc;
using vdk::Free;

namespace {

// Filters 8-bit images and masks in place, using scratch memory from the caller's memory manager
// that is given back before returning. Pixels are reached through the row table with interleaved
// channels and no bounds check, so the loops themselves must keep their windows inside the image.
// The box mean is the shared core: it serves the grey and colour averages directly and supplies
// the local density on which mask smoothing decides. Rim darkening and closing instead look at
// neighbours one by one and leave a margin of r pixels untouched.
inline uint8_t& At(const VDK_RAWIMG* m, int32_t x, int32_t y, int32_t c = 0) {
    return m->rows[y][x * m->channels + c];
}

// Box mean of `count` channels; window sums in wrapping 32-bit arithmetic (exact: they fit).
int32_t BoxMean(MMemMgr memory, VDK_RAWIMG* img, int32_t r, int32_t count) {
    if (img == nullptr || img->data == nullptr) {
        return VDK_ERR_PARAM;
    }
    const int32_t W = img->width, H = img->height, ch = img->channels;
    // A radius of 0 or less, an empty image, too few channels or a depth other than 8 counts as
    // nothing to do: the image stays as it is and the result is success.
    if (r <= 0 || W <= 0 || H <= 0 || ch < count || img->depth != 8) {
        return 0;
    }
    uint32_t* I = static_cast<uint32_t*>(Alloc(memory, sizeof(uint32_t) * static_cast<size_t>(W) * H * ch));
    if (I == nullptr) {
        return VDK_ERR_NOMEM;
    }
    auto at = [&](int32_t x, int32_t y, int32_t c) -> uint32_t& {
        return I[(static_cast<size_t>(y) * W + x) * ch + c];
    };
    for (int32_t c = 0; c < count; ++c) {
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                // Each entry becomes the sum of the rectangle from (0, 0) to (x, y) inclusive. The
                // left and upper sums both contain the upper-left part, so it is taken off once.
                // The table is complete before a pixel is written, which is what lets the filter
                // work in place.
                uint32_t v = At(img, x, y, c);
                if (x > 0) v += at(x - 1, y, c);
                if (y > 0) v += at(x, y - 1, c);
                if (x > 0 && y > 0) v -= at(x - 1, y - 1, c);
                at(x, y, c) = v;
            }
        }
    }
    const int64_t side = 2 * r + 1;
    // Reciprocal of the window area in 16-bit fixed point, rounded down, so means come out
    // slightly low. With r = 1, D = 65536 / 9 = 7281, and a window full of 255 gives 7281 * 2295
    // >> 16 = 254.
    const uint32_t D = static_cast<uint32_t>(65536 / (side * side));
    for (int32_t c = 0; c < count; ++c) {
        // Only pixels whose whole window lies inside are replaced; the outer r rows and columns
        // keep their input values.
        for (int32_t y = r; y < H - r; ++y) {
            for (int32_t x = r; x < W - r; ++x) {
                uint32_t s = at(x + r, y + r, c);
                // At x == r or y == r the window touches the image border, and the terms at index
                // -1 are left out because they stand for an empty sum.
                if (x > r && y > r) s += at(x - r - 1, y - r - 1, c);
                if (y > r) s -= at(x + r, y - r - 1, c);
                if (x > r) s -= at(x - r - 1, y + r, c);
                At(img, x, y, c) = static_cast<uint8_t>((static_cast<uint64_t>(D) * s) >> 16);
            }
        }
    }
    Free(memory, I);
    return 0;
}

}  // namespace

extern "C" {

int32_t vfvideomskd_AverageFilter_Fast(MMemMgr memory, VDK_RAWIMG* image, int32_t radius) {
    return BoxMean(memory, image, radius, 1);
}

int32_t vfvideomskd_AverageFilterClr_Fast(MMemMgr memory, VDK_RAWIMG* image, int32_t radius) {
    return BoxMean(memory, image, radius, 3);
}

// Each pass averages a copy of the mask and switches a pixel only where the mean is clearly high
// or low. Means from lo to hi keep the current value, so edges do not flicker between passes. Only
// channel 0 is filtered and rewritten.
int32_t vfvideomskd_SmoothBinaryImg(MMemMgr memory, VDK_RAWIMG* mask, int32_t r, int32_t n, int32_t lo, int32_t hi) {
    if (mask == nullptr || mask->data == nullptr) {
        return VDK_ERR_NULL;
    }
    if (n <= 0) {
        return 0;
    }
    VDK_RAWIMG* work = vfvideomskd_CreateImg(memory, mask->width, mask->height, 8, mask->channels);
    if (work == nullptr) {
        return VDK_ERR_NOMEM;
    }
    for (int32_t pass = 0; pass < n; ++pass) {
        std::memcpy(work->data, mask->data, static_cast<size_t>(mask->imageSize < work->imageSize ? mask->imageSize : work->imageSize));
        BoxMean(memory, work, r, 1);
        for (int32_t y = 0; y < mask->height; ++y) {
            for (int32_t x = 0; x < mask->width; ++x) {
                const int32_t v = At(work, x, y);
                if (v > hi) {
                    At(mask, x, y) = 255;
                } else if (v < lo) {
                    At(mask, x, y) = 0;
                }
            }
        }
    }
    vfvideomskd_ReleaseImg(memory, &work);
    return 0;
}

int32_t vfvideomskd_WeakenEdge(MMemMgr memory, VDK_RAWIMG* image, int32_t r, int32_t steps) {
    if (image == nullptr || image->data == nullptr || steps < 1) {
        return 0;
    }
    VDK_RAWIMG* work = vfvideomskd_CreateImg(memory, image->width, image->height, 8, 1);
    if (work == nullptr) {
        return VDK_ERR_NOMEM;
    }
    float w = 0.4f;
    // Runs steps - 1 times, so steps = 1 changes nothing. The threshold uses the old w and the
    // factor the new one: pass 1 has t = 102 and f = 614, pass 2 has t = 153 and f = 819, and from
    // then on w stays at 0.9.
    for (int32_t k = 1; k < steps; ++k) {
        const int32_t t = static_cast<int32_t>(w * 255.0f);
        const float wk = static_cast<float>(static_cast<double>(w) + 0.2);
        w = wk < 0.9f ? wk : 0.9f;
        const int32_t f = static_cast<int32_t>(w * 1024.0f);
        vfvideomskd_Thresh_Proces(image, work, t, 2);
        for (int32_t y = r; y < image->height - r; ++y) {
            for (int32_t x = r; x < image->width - r; ++x) {
                if (At(work, x, y) == 0) continue;
                // A rim pixel has a zero among the eight points at distance r. The test reads
                // work, not image, so pixels darkened in this pass do not affect their neighbours;
                // in pass 1 a rim value of 200 becomes 614 * 200 >> 10 = 119.
                const bool rim = !At(work, x - r, y) || !At(work, x + r, y) || !At(work, x, y - r) ||
                                 !At(work, x, y + r) || !At(work, x - r, y - r) || !At(work, x + r, y - r) ||
                                 !At(work, x - r, y + r) || !At(work, x + r, y + r);
                if (rim) {
                    At(image, x, y) = static_cast<uint8_t>((f * At(image, x, y)) >> 10);
                }
            }
        }
    }
    vfvideomskd_ReleaseImg(memory, &work);
    return 0;
}

int32_t vfvideomskd_CloseOperation(MMemMgr memory, VDK_RAWIMG* image, int32_t r, int32_t t) {
    if (image == nullptr || image->data == nullptr) {
        return VDK_ERR_PARAM;
    }
    if (r < 0) {
        return 0;
    }
    // Pass 0 lifts pixels below t to the mean of the neighbours at or above t, and pass 1 lowers
    // pixels at or above t to the mean of those below. Small dark gaps fill first, then the grown
    // outline shrinks back. Results go to a copy, so a pass never reads its own output.
    for (int pass = 0; pass < 2; ++pass) {
        VDK_RAWIMG* work = vfvideomskd_CopyImg(memory, image);
        if (work == nullptr) {
            return VDK_ERR_NOMEM;
        }
        for (int32_t y = r; y < image->height - r; ++y) {
            for (int32_t x = r; x < image->width - r; ++x) {
                const int32_t v = At(image, x, y);
                if ((pass == 0) != (v < t)) continue;
                int64_t sum = 0, n = 0;
                for (int32_t dy = -r; dy <= r; ++dy) {
                    for (int32_t dx = -r; dx <= r; ++dx) {
                        // Keeps the window a disc: r = 2 uses 13 of the 25 offsets.
                        if (dx * dx + dy * dy > r * r) continue;
                        const int32_t q = At(image, x + dx, y + dy);
                        if ((pass == 0) == (q >= t)) {
                            sum += q;
                            ++n;
                        }
                    }
                }
                if (n > 0) At(work, x, y) = static_cast<uint8_t>(sum / n);
            }
        }
        std::memcpy(image->data, work->data, static_cast<size_t>(image->imageSize));
        vfvideomskd_ReleaseImg(memory, &work);
    }
    return 0;
}

}  // extern "C"
