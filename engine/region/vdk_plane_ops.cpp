// Pixel operations on plane images and masks: grey, histograms, thresholds, boxes and centroids,
// signed distance, band marks, run erasers, disc and ellipse fills, and image arithmetic.
#include <cstdlib>
#include <cstring>

#include "vdk_internal.h"

using vdk::Clamp;

namespace {

// The step is `channels` bytes, so the pointer lands on the pixel's first channel byte. Neither x
// nor y is checked, which leaves all clipping to the callers.
inline uint8_t* Px(const VDK_RAWIMG* im, int32_t x, int32_t y) { return im->rows[y] + x * im->channels; }
// Here the step counts 32-bit values, not bytes: x = 5 in a 4-channel image lands 20 ints, or 80
// bytes, into the row.
inline int32_t* Px32(const VDK_RAWIMG* im, int32_t x, int32_t y) {
    return reinterpret_cast<int32_t*>(im->rows[y]) + x * im->channels;
}
// An image without pixel data still passes when its imageSize is 0, so an empty image is accepted
// input rather than an error.
inline bool Valid(const VDK_RAWIMG* im) { return im != nullptr && (im->data != nullptr || im->imageSize == 0); }
inline bool SameSize(const VDK_RAWIMG* a, const VDK_RAWIMG* b) {
    return a->width == b->width && a->height == b->height;
}
// The weights are 16.16 fixed point, with the red weight on byte 2, so pixels are read as blue,
// green, red. They sum to 65535, so the result always fits a byte and full white (255, 255, 255)
// gives 254.
inline uint8_t Grey(const uint8_t* p) {
    return static_cast<uint8_t>((19595 * p[2] + 38469 * p[1] + 7471 * p[0]) >> 16);
}
// The cast widens before the multiplication, so y * pitch cannot overflow 32 bits on a large mask.
inline uint8_t* MaskRow(const VDK_MASK* m, int32_t y) { return m->data + static_cast<ptrdiff_t>(y) * m->pitch; }

// `bins` must hold 256 counters. A null mask counts every pixel; otherwise a pixel counts where
// the mask is exactly 255, so a mask marked with 1 would count nothing.
int32_t Histogram(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* mask, int32_t* bins) {
    if (!Valid(image) || bins == nullptr || (image->channels != 1 && image->channels != 3) ||
        (mask != nullptr && (!Valid(mask) || !SameSize(image, mask)))) {
        return VDK_ERR_PARAM;
    }
    std::memset(bins, 0, 256 * sizeof(int32_t));
    VDK_RAWIMG* grey = nullptr;
    // `g` borrows the caller's image when it is already one channel. `grey` is the temporary owned
    // here, and it has to be released before returning.
    const VDK_RAWIMG* g = image;
    if (image->channels == 3) {
        grey = vfvideomskd_CreateImg(memory, image->width, image->height, 8, 1);
        if (grey == nullptr) {
            return VDK_ERR_NOMEM;
        }
        vfvideomskd_RGB2Grey(image, grey);
        g = grey;
    }
    for (int32_t y = 0; y < g->height; ++y) {
        for (int32_t x = 0; x < g->width; ++x) {
            if (mask == nullptr || *Px(mask, x, y) == 255) {
                ++bins[*Px(g, x, y)];
            }
        }
    }
    vfvideomskd_ReleaseImg(memory, &grey);
    return 0;
}

// Handles the first channel of each pixel and keeps no saturation: sums and differences wrap
// modulo 256. Both inputs are read before the output is written, so `out` may be the same image as
// `a` or `b`.
int32_t Combine(const VDK_RAWIMG* a, const VDK_RAWIMG* b, VDK_RAWIMG* out, int op) {
    if (!Valid(a) || !Valid(b) || !Valid(out) || !SameSize(a, b) || !SameSize(a, out)) {
        return VDK_ERR_PARAM;
    }
    for (int32_t y = 0; y < a->height; ++y) {
        for (int32_t x = 0; x < a->width; ++x) {
            const uint8_t va = *Px(a, x, y), vb = *Px(b, x, y);
            uint8_t r;
            if (op == 0) {
                r = static_cast<uint8_t>(va - vb);
            } else if (op == 1) {
                r = static_cast<uint8_t>(va + vb);
            } else {
                r = va < vb ? va : vb;
            }
            *Px(out, x, y) = r;
        }
    }
    return 0;
}

// The range is half-open: `from` is written and `to` is not. There is no clipping, so both must
// lie within the row.
void SetRun(VDK_RAWIMG* m, int32_t y, int32_t from, int32_t to, uint8_t v) {
    for (int32_t x = from; x < to; ++x) {
        *Px(m, x, y) = v;
    }
}

// Clears in `dst` every run of 255 of row y of `src` shorter than `limit`, runs at the row ends too.
void EraseShortRuns(const VDK_RAWIMG* src, VDK_RAWIMG* dst, int32_t y, int32_t limit) {
    int32_t x = 0;
    while (x < src->width) {
        if (*Px(src, x, y) != 255) {
            ++x;
            continue;
        }
        // The whole run is measured before anything is cleared, and x is already past it by then,
        // so `src` and `dst` may be the same image. With limit 3, a run over columns 4 and 5 has
        // length 2 and is erased, while a run of exactly 3 stays. A limit of 0 or less erases
        // nothing.
        const int32_t s = x;
        while (x < src->width && *Px(src, x, y) == 255) {
            ++x;
        }
        if (x - s < limit) {
            SetRun(dst, y, s, x, 0);
        }
    }
}

}  // namespace

extern "C" {

// Accepts three or more channels and ignores those after the third. The result goes into the first
// byte of each `dst` pixel.
int32_t vfvideomskd_RGB2Grey(const VDK_RAWIMG* src, VDK_RAWIMG* dst) {
    if (!Valid(src) || !Valid(dst) || !SameSize(src, dst) || src->channels < 3) {
        return VDK_ERR_PARAM;
    }
    for (int32_t y = 0; y < src->height; ++y) {
        for (int32_t x = 0; x < src->width; ++x) {
            *Px(dst, x, y) = Grey(Px(src, x, y));
        }
    }
    return 0;
}

int32_t vfvideomskd_ReverseImgClr(const VDK_RAWIMG* src, VDK_RAWIMG* dst) {
    if (!Valid(src) || !Valid(dst) || !SameSize(src, dst) || src->channels != dst->channels || src->depth != 8 ||
        dst->depth != 8) {
        return VDK_ERR_PARAM;
    }
    for (int32_t y = 0; y < src->height; ++y) {
        // Runs over raw bytes, so every channel is inverted, a fourth one included. Applying the
        // call twice restores the image.
        for (int32_t i = 0; i < src->width * src->channels; ++i) {
            dst->rows[y][i] = static_cast<uint8_t>(255 - src->rows[y][i]);
        }
    }
    return 0;
}

int32_t vfvideomskd_Histgram_Grey(MMemMgr memory, const VDK_RAWIMG* image, int32_t* bins) {
    return Histogram(memory, image, nullptr, bins);
}

int32_t vfvideomskd_Histgram_Grey_Local(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* mask,
                                        int32_t* bins) {
    // Histogram() reads a null mask as "count everything", so a missing mask has to be rejected
    // here to keep the local variant from returning a full-image histogram.
    if (mask == nullptr) {
        return VDK_ERR_PARAM;
    }
    return Histogram(memory, image, mask, bins);
}

// Builds a joint histogram over three channels. `bins` must hold n * n * n counters, where n = 256
// / binWidth: a width of 32 gives 8 steps per channel and 512 counters, and a width of 1 needs
// 16777216.
int32_t vfvideomskd_Histgram_RBG(const VDK_RAWIMG* image, int32_t binWidth, int32_t* bins) {
    if (!Valid(image) || bins == nullptr || binWidth <= 0 || binWidth > 256 || image->channels < 3) {
        return VDK_ERR_PARAM;
    }
    const int32_t n = 256 / binWidth;
    std::memset(bins, 0, sizeof(int32_t) * static_cast<size_t>(n * n * n));
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            const uint8_t* p = Px(image, x, y);
            // Each channel is scaled to 0..n-1 and channel 0 varies fastest. With n = 8, the value
            // 200 falls in step 1600 >> 8 = 6. Scaling by n also keeps the index in range when
            // binWidth does not divide 256: width 100 gives n = 2, with steps 128 values wide.
            ++bins[((n * p[0]) >> 8) + n * ((n * p[1]) >> 8) + n * n * ((n * p[2]) >> 8)];
        }
    }
    return 0;
}

// Mode 2 writes every pixel, but mode 0 writes just the 255s and mode 1 just the 0s. In those two
// modes `dst` must already hold sensible content, because the remaining pixels keep it. Any other
// mode changes nothing and still returns 0.
int32_t vfvideomskd_Thresh_Proces(const VDK_RAWIMG* src, VDK_RAWIMG* dst, int32_t threshold, int32_t mode) {
    if (!Valid(src) || !Valid(dst)) {
        return VDK_ERR_NULL;
    }
    if (!SameSize(src, dst)) {
        return VDK_ERR_PARAM;
    }
    for (int32_t y = 0; y < src->height; ++y) {
        for (int32_t x = 0; x < src->width; ++x) {
            // The comparison is strict, so a pixel equal to the threshold counts as not above. It
            // is taken before the write, which lets `src` and `dst` be the same image.
            const bool above = *Px(src, x, y) > threshold;
            uint8_t* d = Px(dst, x, y);
            if (mode == 0 && above) {
                *d = 255;
            } else if (mode == 1 && !above) {
                *d = 0;
            } else if (mode == 2) {
                *d = above ? 255 : 0;
            }
        }
    }
    return 0;
}

int32_t vfvideomskd_Get_BoundRect(const VDK_RAWIMG* mask, __tag_rect* out) {
    if (!Valid(mask) || out == nullptr) {
        return VDK_ERR_NULL;
    }
    // The box starts inverted so that the first nonzero pixel sets all four sides. Right and
    // bottom are inclusive. An empty mask returns this start value with code 0: a 10 x 8 mask
    // yields left 9, top 7, right 0, bottom 0, so callers should test for left > right or top >
    // bottom.
    __tag_rect r = {mask->width - 1, mask->height - 1, 0, 0};
    for (int32_t y = 0; y < mask->height; ++y) {
        for (int32_t x = 0; x < mask->width; ++x) {
            if (*Px(mask, x, y) != 0) {
                r.left = x < r.left ? x : r.left;
                r.top = y < r.top ? y : r.top;
                r.right = x > r.right ? x : r.right;
                r.bottom = y > r.bottom ? y : r.bottom;
            }
        }
    }
    *out = r;
    return 0;
}

// Averages the coordinates of the pixels equal to `value`, rounding down. When none match, both
// outputs are -1 and the return code is still 0, so callers must check the coordinates.
int32_t vfvideomskd_GetMaskCenter(const VDK_RAWIMG* mask, int32_t value, int32_t* cx, int32_t* cy) {
    if (!Valid(mask) || cx == nullptr || cy == nullptr) {
        return VDK_ERR_NULL;
    }
    int64_t sx = 0, sy = 0, n = 0;
    for (int32_t y = 0; y < mask->height; ++y) {
        for (int32_t x = 0; x < mask->width; ++x) {
            if (*Px(mask, x, y) == value) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    *cx = n > 0 ? static_cast<int32_t>(sx / n) : -1;
    *cy = n > 0 ? static_cast<int32_t>(sy / n) : -1;
    return 0;
}

// Computes city-block distance to the edge of the region where mask equals `value`: 0 on the edge
// pixels, negative inside, positive outside. If no pixel matches there is no edge to measure from,
// and every output stays at kFar.
int32_t vfvideomskd_CalcSignedDistance(const VDK_RAWIMG* mask, VDK_RAWIMG* distance, int32_t value) {
    if (!Valid(mask) || !Valid(distance)) {
        return VDK_ERR_NULL;
    }
    if (!SameSize(mask, distance) || distance->depth != 32) {
        return VDK_ERR_PARAM;
    }
    const int32_t w = mask->width, h = mask->height;
    constexpr int32_t kFar = 1 << 30;
    auto m = [&](int32_t x, int32_t y) { return *Px(mask, x, y) == value; };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t d = kFar;
            if (m(x, y)) {
                // A region pixel on the image border counts as edge. Taking this case first also
                // keeps the 3 x 3 scan below inside the image.
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                    d = 0;
                } else {
                    // The inner break leaves one row of the scan; the `d != 0` test ends the outer
                    // loop. Diagonal neighbours count when finding edges, although distances later
                    // grow through horizontal and vertical steps alone.
                    for (int32_t dy = -1; dy <= 1 && d != 0; ++dy) {
                        for (int32_t dx = -1; dx <= 1; ++dx) {
                            if (!m(x + dx, y + dy)) {
                                d = 0;
                                break;
                            }
                        }
                    }
                }
            }
            *Px32(distance, x, y) = d;
        }
    }
    // Neighbours outside the image read as kFar, so the passes need no special case for the first
    // and last rows and columns.
    auto at = [&](int32_t x, int32_t y) { return (x < 0 || y < 0 || x >= w || y >= h) ? kFar : *Px32(distance, x, y); };
    auto relax = [&](int32_t x, int32_t y, int32_t ax, int32_t ay, int32_t bx, int32_t by) {
        const int32_t a = at(ax, ay), b = at(bx, by);
        const int32_t c = (a < b ? a : b);
        int32_t* d = Px32(distance, x, y);
        if (c < kFar && c + 1 < *d) {
            *d = c + 1;
        }
    };
    // Four sweeps, one per scan direction, each pull distances from the two neighbours already
    // visited in that sweep. Inside and outside are both positive at this stage; the sign must
    // wait until the sweeps end, because relax() keeps the smaller value and negative distances
    // would spread.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) relax(x, y, x, y - 1, x - 1, y);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = w - 1; x >= 0; --x) relax(x, y, x, y - 1, x + 1, y);
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = 0; x < w; ++x) relax(x, y, x, y + 1, x - 1, y);
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = w - 1; x >= 0; --x) relax(x, y, x, y + 1, x + 1, y);
    // Flips the sign inside the region. Along a row that enters a wide region at column 3, columns
    // 2 to 5 read 1, 0, -1, -2.
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (m(x, y)) {
                *Px32(distance, x, y) = -*Px32(distance, x, y);
            }
        }
    }
    return 0;
}

// Stamps a plus sign with arms of `arm` pixels into `dst` at each edge pixel of the region found
// in `src`, which together form a band along the outline. `dst` is not cleared, so marks add to
// what is there. Edges are tested in `src` throughout, so `dst` should be a separate buffer or
// fresh marks would alter later tests.
int32_t vfvideomskd_MskBandRegion_loc(const VDK_MASK* src, VDK_MASK* dst, const __tag_rect* rect, int32_t arm,
                                      int32_t value, int32_t fill) {
    if (src == nullptr || dst == nullptr || rect == nullptr || src->data == nullptr || dst->data == nullptr) {
        return VDK_ERR_NULL;
    }
    const int32_t w = src->width, h = src->height;
    if (arm <= 0 || 2 * arm + 1 >= w || 2 * arm + 1 >= h || dst->width != w || dst->height != h) {
        return VDK_ERR_PARAM;
    }
    // Scanning stays `arm` pixels away from every side, so neither the neighbour tests nor the
    // stamps need bounds checks. With w = 100 and arm = 3, x runs from 3 to 96 and the stamp
    // reaches at most column 99. The right and bottom of `rect` are exclusive.
    const int32_t x0 = Clamp(rect->left > arm ? rect->left : arm, 0, w - arm - 1);
    int32_t x1 = rect->right < w - arm ? rect->right : w - arm;
    x1 = x1 < 0 ? 0 : x1;
    const int32_t y0 = Clamp(rect->top > arm ? rect->top : arm, 0, h - arm - 1);
    int32_t y1 = rect->bottom < h - arm ? rect->bottom : h - arm;
    y1 = y1 < 0 ? 0 : y1;
    const uint8_t f = static_cast<uint8_t>(fill);
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* s = MaskRow(src, y);
        for (int32_t x = x0; x < x1; ++x) {
            if (s[x] != value) {
                continue;
            }
            // A pixel whose four direct neighbours all match is interior and gets no stamp.
            if (s[x - 1] == value && s[x + 1] == value && MaskRow(src, y - 1)[x] == value &&
                MaskRow(src, y + 1)[x] == value) {
                continue;
            }
            uint8_t* d = MaskRow(dst, y);
            for (int32_t k = -arm; k <= arm; ++k) {
                d[x + k] = f;
                MaskRow(dst, y + k)[x] = f;
            }
        }
    }
    return 0;
}

int32_t vfvideomskd_MskBandRegion(const VDK_MASK* src, VDK_MASK* dst, int32_t arm, int32_t value, int32_t fill) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) {
        return VDK_ERR_NULL;
    }
    // Repeats the checks of the _loc variant so that bad arguments are refused before `dst` is
    // wiped.
    if (arm <= 0 || 2 * arm + 1 >= src->width || 2 * arm + 1 >= src->height || dst->width != src->width ||
        dst->height != src->height) {
        return VDK_ERR_PARAM;
    }
    // The wipe covers the full pitch, including any padding at the row ends.
    std::memset(dst->data, 0, static_cast<size_t>(dst->pitch) * dst->height);
    const __tag_rect all = {0, 0, src->width, src->height};
    return vfvideomskd_MskBandRegion_loc(src, dst, &all, arm, value, fill);
}

int32_t vfvideomskd_Line_Erase_X(VDK_RAWIMG* mask, const __tag_rect* rect, int32_t limit) {
    if (!Valid(mask) || rect == nullptr) {
        return VDK_ERR_NULL;
    }
    for (int32_t y = 0; y < mask->height; ++y) {
        // Works in place, which EraseShortRuns() allows because it measures each run before
        // clearing it.
        EraseShortRuns(mask, mask, y, limit);
    }
    return 0;
}

int32_t vfvideomskd_FillCircle(VDK_RAWIMG* image, int32_t x0, int32_t y0, int32_t radius, int32_t value) {
    if (!Valid(image)) {
        return VDK_ERR_NULL;
    }
    // A negative radius paints nothing and is not an error, while radius 0 paints the single
    // centre pixel.
    if (radius < 0) {
        return 0;
    }
    const int64_t r2 = static_cast<int64_t>(radius) * radius;
    // The + 1 makes the upper bounds exclusive while keeping the outermost row and column of the
    // disc. Clipping to the image lets the centre lie outside it.
    const int32_t ya = Clamp(y0 - radius, 0, image->height), yb = Clamp(y0 + radius + 1, 0, image->height);
    const int32_t xa = Clamp(x0 - radius, 0, image->width), xb = Clamp(x0 + radius + 1, 0, image->width);
    for (int32_t y = ya; y < yb; ++y) {
        for (int32_t x = xa; x < xb; ++x) {
            const int64_t dx = x - x0, dy = y - y0;
            // The squared test is inclusive: with radius 2, offset (2, 0) gives 4 and is painted,
            // while (2, 1) gives 5 and is not.
            if (dx * dx + dy * dy <= r2) {
                *Px(image, x, y) = static_cast<uint8_t>(value);
            }
        }
    }
    return 0;
}

// `e[0]` and `e[2]` are opposite ends of one axis and `e[1]` is an end of the other; no further
// points are read. The fill uses the two-focus definition of an ellipse, so a rotated one needs no
// separate handling.
int32_t vfvideomskd_FillEllipse(VDK_RAWIMG* image, const PexPoint* e, int32_t value) {
    if (!Valid(image) || e == nullptr) {
        return VDK_ERR_NULL;
    }
    // Squared lengths are capped at the largest 32-bit value, since the cast for LSQRT would
    // otherwise drop the high bits and make a far point look near.
    auto isq = [](int64_t dx, int64_t dy) {
        const int64_t s = dx * dx + dy * dy;
        return LSQRT(static_cast<uint32_t>(s > 0xFFFFFFFFll ? 0xFFFFFFFFll : s));
    };
    const int32_t zx = (e[0].x + e[2].x) / 2, zy = (e[0].y + e[2].y) / 2;
    const int32_t a0 = isq(e[0].x - zx, e[0].y - zy), a1 = isq(e[1].x - zx, e[1].y - zy);
    if (a0 == 0 || a1 == 0) {
        return 0;
    }
    // Equal half axes make a circle, which the cheaper disc fill handles. Past this point a > b,
    // so the value under the root below is positive.
    if (a0 == a1) {
        return vfvideomskd_FillCircle(image, zx, zy, a0, value);
    }
    const int32_t a = a0 > a1 ? a0 : a1, b = a0 > a1 ? a1 : a0;
    const PexPoint pm = a1 > a0 ? e[1] : e[0];
    // Places the foci on the long axis, sqrt(a * a - b * b) from the centre. For half axes 5 and 3
    // that is 4, so `fx` and `fy` are 4/5 of the offset to the long axis end `pm`.
    const int32_t ec = LSQRT(static_cast<uint32_t>(static_cast<int64_t>(a) * a - static_cast<int64_t>(b) * b));
    const int32_t fx = static_cast<int32_t>(static_cast<int64_t>(pm.x - zx) * ec / a);
    const int32_t fy = static_cast<int32_t>(static_cast<int64_t>(pm.y - zy) * ec / a);
    // The window uses the long half axis in both directions because the ellipse may be tilted
    // either way.
    const int32_t ya = Clamp(zy - a, 0, image->height), yb = Clamp(zy + a + 1, 0, image->height);
    const int32_t xa = Clamp(zx - a, 0, image->width), xb = Clamp(zx + a + 1, 0, image->width);
    for (int32_t y = ya; y < yb; ++y) {
        for (int32_t x = xa; x < xb; ++x) {
            const int32_t d1 = isq(x - (zx + fx), y - (zy + fy));
            const int32_t d2 = isq(x - (zx - fx), y - (zy - fy));
            // A point belongs to the ellipse when its distances to the two foci add up to no more
            // than the full long axis.
            if (d1 + d2 <= 2 * a) {
                *Px(image, x, y) = static_cast<uint8_t>(value);
            }
        }
    }
    return 0;
}

// `p95` is read up to index 84 and `p16` receives 16 points. The arrays must not overlap: source
// slots 3 and 9 are read after outputs 3 and 9 have been written.
int32_t vfvideomskd_Trans95ptsTo16pts(const PexPoint* p95, PexPoint* p16, int32_t width, int32_t height) {
    if (p95 == nullptr || p16 == nullptr) {
        return VDK_ERR_NULL;
    }
    static const int kSlots[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
    for (int i = 0; i < 15; ++i) {
        p16[i] = p95[kSlots[i]];
    }
    // The last output has no single source point; it is the midpoint of points 66 and 71.
    p16[15] = {(p95[66].x + p95[71].x) / 2, (p95[66].y + p95[71].y) / 2};
    for (int i = 0; i < 16; ++i) {
        // Points are pulled into the image so they can serve as pixel indices. A width or height
        // of 0 gives coordinate 0 instead of a negative upper bound.
        p16[i].x = Clamp(p16[i].x, 0, width - 1 < 0 ? 0 : width - 1);
        p16[i].y = Clamp(p16[i].y, 0, height - 1 < 0 ? 0 : height - 1);
    }
    return 0;
}

// Stores four similarity weights per pixel, towards the upper-left, upper, upper-right and right
// neighbours. Each neighbouring pair then appears once, since the other four directions are held
// by the pixel on the other side. Row 0 and the first and last columns are not written and keep
// their earlier content.
int32_t vfvideomskd_Get_Gradient(const VDK_RAWIMG* image, VDK_RAWIMG* weights) {
    if (!Valid(image) || !Valid(weights) || !SameSize(image, weights) || image->channels < 3 ||
        weights->depth != 32 || weights->channels < 4) {
        return VDK_ERR_PARAM;
    }
    for (int32_t y = 1; y < image->height; ++y) {
        for (int32_t x = 1; x < image->width - 1; ++x) {
            const uint8_t* p = Px(image, x, y);
            const PexPoint nb[4] = {{x - 1, y - 1}, {x, y - 1}, {x + 1, y - 1}, {x + 1, y}};
            int32_t* o = Px32(weights, x, y);
            for (int k = 0; k < 4; ++k) {
                const uint8_t* q = Px(image, nb[k].x, nb[k].y);
                int32_t d2 = 0;
                for (int c = 0; c < 3; ++c) {
                    d2 += (p[c] - q[c]) * (p[c] - q[c]);
                }
                // Equal colours give 2040, and the + 1 avoids division by zero. A difference of 10
                // in one channel gives 2040 / 101 = 20, and squared differences of 2040 or more
                // give 0.
                o[k] = 2040 / (d2 + 1);
            }
        }
    }
    return 0;
}

// For each channel, averages the absolute differences between the window around a pixel in `a` and
// the single pixel at the same place in `b`. No squares are involved. A margin of `radius` pixels
// on every side of `out` is left unwritten.
int32_t vfvideomskd_Get_variance(const VDK_RAWIMG* a, const VDK_RAWIMG* b, VDK_RAWIMG* out, int32_t radius) {
    if (!Valid(a) || !Valid(b) || !Valid(out) || !SameSize(a, b) || !SameSize(a, out) || a->channels < 3 ||
        b->channels < 3 || out->depth != 32 || out->channels < 3 || radius < 0) {
        return VDK_ERR_PARAM;
    }
    if (a->height <= 2 * radius) {
        return 0;
    }
    const int64_t side = 2 * radius + 1;
    // Fixed-point reciprocal of the window area, which replaces a division per channel by a
    // multiply and shift. Both steps round down: for radius 1, K is 7281, and a sum of 90 yields 9
    // rather than 10.
    const int64_t K = 65536 / (side * side);
    for (int32_t y = radius; y < a->height - radius; ++y) {
        for (int32_t x = radius; x < a->width - radius; ++x) {
            const uint8_t* c = Px(b, x, y);
            int64_t s[3] = {0, 0, 0};
            for (int32_t dy = -radius; dy <= radius; ++dy) {
                for (int32_t dx = -radius; dx <= radius; ++dx) {
                    const uint8_t* p = Px(a, x + dx, y + dy);
                    for (int k = 0; k < 3; ++k) {
                        s[k] += std::abs(p[k] - c[k]);
                    }
                }
            }
            int32_t* o = Px32(out, x, y);
            for (int k = 0; k < 3; ++k) {
                o[k] = static_cast<int32_t>((K * s[k]) >> 16);
            }
        }
    }
    return 0;
}

// Unlike vfvideomskd_Get_variance(), this stores the plain sums without dividing by the window
// area, so the two outputs are on different scales. Pixels where the mask is not 255 keep their
// earlier content in `out`.
int32_t vfvideomskd_Get_local_variance(const VDK_RAWIMG* a, const VDK_RAWIMG* b, const VDK_RAWIMG* mask,
                                       VDK_RAWIMG* out, int32_t radius) {
    if (!Valid(a) || !Valid(b) || !Valid(mask) || !Valid(out) || !SameSize(a, b) || !SameSize(a, out) ||
        !SameSize(a, mask) || a->channels < 3 || b->channels < 3 || out->depth != 32 || out->channels < 3 ||
        radius < 0) {
        return VDK_ERR_PARAM;
    }
    for (int32_t y = radius; y < a->height - radius; ++y) {
        for (int32_t x = radius; x < a->width - radius; ++x) {
            if (*Px(mask, x, y) != 255) {
                continue;
            }
            const uint8_t* c = Px(b, x, y);
            int32_t s[3] = {0, 0, 0};
            for (int32_t dy = -radius; dy <= radius; ++dy) {
                for (int32_t dx = -radius; dx <= radius; ++dx) {
                    const uint8_t* p = Px(a, x + dx, y + dy);
                    for (int k = 0; k < 3; ++k) {
                        s[k] += std::abs(p[k] - c[k]);
                    }
                }
            }
            // Copies exactly three ints, so a fourth channel in `out` is left alone.
            std::memcpy(Px32(out, x, y), s, sizeof s);
        }
    }
    return 0;
}

// Splits the image into two colour clusters, using `mask` as both the labels and the result: 255
// for foreground, 0 for background. Earlier mask content is discarded, and the middle third in
// each direction serves as the first foreground guess.
void vfvideomskd_Kmeans(const VDK_RAWIMG* image, VDK_RAWIMG* mask) {
    if (!Valid(image) || !Valid(mask) || !SameSize(image, mask) || image->channels < 3) {
        return;
    }
    const int32_t w = image->width, h = image->height;
    const int64_t N = static_cast<int64_t>(w) * h;
    int64_t total[3] = {0, 0, 0}, fs[3] = {0, 0, 0}, m = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            *Px(mask, x, y) = 0;
            for (int k = 0; k < 3; ++k) total[k] += Px(image, x, y)[k];
        }
    }
    for (int32_t y = h / 3; y < 2 * h / 3; ++y) {
        for (int32_t x = w / 3; x < 2 * w / 3; ++x) {
            *Px(mask, x, y) = 255;
            for (int k = 0; k < 3; ++k) fs[k] += Px(image, x, y)[k];
            ++m;
        }
    }
    // Either cluster being empty would divide by zero below. An image one pixel wide or high has
    // an empty middle third and returns here with an all-zero mask.
    if (m == 0 || m == N) {
        return;
    }
    int64_t fg[3], bg[3];
    for (int k = 0; k < 3; ++k) {
        fg[k] = fs[k] / m;
        bg[k] = (total[k] - fs[k]) / (N - m);
    }
    int64_t prevK = 0, prevS = 0;
    for (int pass = 0; pass < 1000; ++pass) {
        int64_t changed = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = Px(image, x, y);
                int64_t e = 0;
                for (int k = 0; k < 3; ++k) {
                    // Squared distance to the foreground mean minus that to the background mean,
                    // so a negative value means closer to the foreground. On a tie of 0 the pixel
                    // keeps its label, which stops it flipping back and forth.
                    e += (p[k] - fg[k]) * (p[k] - fg[k]) - (p[k] - bg[k]) * (p[k] - bg[k]);
                }
                uint8_t* q = Px(mask, x, y);
                if (*q == 0 && e < 0) {
                    *q = 255;
                    ++changed;
                } else if (*q == 255 && e > 0) {
                    *q = 0;
                    ++changed;
                }
            }
        }
        // Averages the label changes of this pass and the previous one, and stops once that
        // average moves by less than 5. Counts of 100, 60, 52 and 56 give 50, 80, 56 and 54, so
        // the fourth pass ends the loop even though pixels are still switching. On the first pass,
        // fewer than 10 changes are enough to stop.
        const int64_t s = (changed + prevK) >> 1;
        if (std::llabs(prevS - s) < 5) {
            return;
        }
        prevS = s;
        prevK = changed;
        int64_t sums[3] = {0, 0, 0}, n = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                if (*Px(mask, x, y) == 255) {
                    for (int k = 0; k < 3; ++k) sums[k] += Px(image, x, y)[k];
                    ++n;
                }
            }
        }
        // If one cluster has swallowed all pixels, the old means are kept to avoid dividing by
        // zero. The background sum comes from the image total, which saves a second count.
        if (n > 0 && n < N) {
            for (int k = 0; k < 3; ++k) {
                fg[k] = sums[k] / n;
                bg[k] = (total[k] - sums[k]) / (N - n);
            }
        }
    }
}

// Computes a - b. On 0/255 masks this is a set difference provided `b` lies within `a`; where `b`
// alone is set, 0 - 255 wraps to 1.
int32_t vfvideomskd_ImgAbstract(const VDK_RAWIMG* a, const VDK_RAWIMG* b, VDK_RAWIMG* out) { return Combine(a, b, out, 0); }
// On 0/255 masks this is a union provided the two do not overlap, because 255 + 255 wraps to 254.
int32_t vfvideomskd_ImgAdd(const VDK_RAWIMG* a, const VDK_RAWIMG* b, VDK_RAWIMG* out) { return Combine(a, b, out, 1); }
// Takes the smaller value, which on 0/255 masks is the intersection.
int32_t vfvideomskd_ImgIntersect(const VDK_RAWIMG* a, const VDK_RAWIMG* b, VDK_RAWIMG* out) { return Combine(a, b, out, 2); }

// Fits `src` into the size of `dst` without scaling: the shared top-left area is copied, any
// excess is cropped, and uncovered pixels receive `fill`. Note that the destination comes first.
// Both images must have one channel and the same depth.
int32_t vfvideomskd_MakeSameSize(VDK_RAWIMG* dst, const VDK_RAWIMG* src, int32_t fill) {
    if (!Valid(dst) || !Valid(src)) {
        return VDK_ERR_NULL;
    }
    if (dst->channels != src->channels || src->channels != 1 || dst->depth != src->depth) {
        return VDK_ERR_PARAM;
    }
    if (SameSize(dst, src) && dst->imageSize == src->imageSize) {
        std::memcpy(dst->data, src->data, static_cast<size_t>(src->imageSize));
        return 0;
    }
    const int32_t bpp = dst->depth / 8;
    for (int32_t y = 0; y < dst->height; ++y) {
        for (int32_t x = 0; x < dst->width; ++x) {
            uint8_t* d = dst->rows[y] + x * bpp;
            if (x < src->width && y < src->height) {
                std::memcpy(d, src->rows[y] + x * bpp, static_cast<size_t>(bpp));
            } else if (bpp == 4) {
                // 32-bit pixels take `fill` as a whole int. Other depths repeat its low byte, so
                // at depth 16 a fill of 1 becomes 0x0101 = 257.
                std::memcpy(d, &fill, 4);
            } else {
                std::memset(d, fill, static_cast<size_t>(bpp));
            }
        }
    }
    return 0;
}

void vfvideomskd_Hollow_Fill(VDK_RAWIMG* image, const __tag_rect* rect) {
    if (!Valid(image) || rect == nullptr) {
        return;
    }
    const int32_t L = rect->left, R = rect->right, T = rect->top, B = rect->bottom, h = B - T;
    // Limits the work to the middle 80% of the columns and to rows from 1/8 down to about half of
    // the box. A box of 100 x 160 at the origin covers columns 10 to 89 and rows 20 to 79.
    const int32_t c0 = Clamp(L + (R - L) / 10, 0, image->width), c1 = Clamp(R - (R - L) / 10, 0, image->width);
    const int32_t r0 = Clamp(T + h / 8, 0, image->height), r1 = Clamp(B - h / 2, 0, image->height);
    for (int32_t x = c0; x < c1; ++x) {
        int32_t y = r0;
        while (y < r1) {
            // A gap can start no earlier than nine rows below the top of the range, and the `y <
            // 2` test keeps the read at y - 2 inside the image.
            if (y < r0 + 9 || y < 2 || *Px(image, x, y) >= 128) {
                ++y;
                continue;
            }
            const int32_t rv = *Px(image, x, y - 2);
            int32_t e = y + 1;
            while (e < r1 && *Px(image, x, e) <= 128) {
                ++e;
            }
            // The gap reaches the end of the range with no bright pixel below it to blend towards,
            // so it stays as it is and the column is finished.
            if (e >= r1) {
                break;
            }
            const int32_t tv = *Px(image, x, e);
            const int32_t g = e - y;
            for (int32_t m = 0; m < g; ++m) {
                // Blends upwards from the bright pixel below the gap to the value two rows above
                // it. With tv = 200, rv = 240 and a gap of 4, the rows from bottom to top become
                // 200, 210, 220 and 230.
                const float v = static_cast<float>(tv) + static_cast<float>(m * (rv - tv)) / static_cast<float>(g);
                *Px(image, x, e - 1 - m) = static_cast<uint8_t>(Clamp(static_cast<int32_t>(v), 0, 255));
            }
            y = e;
        }
    }
}

// Copies `mask` to `out`, then cleans the upper part in two steps: rows above a sudden widening
// are blanked, and short runs near the top of `rect` are erased. All measuring is done on `mask`.
int32_t vfvideomskd_Shape_filter(const VDK_RAWIMG* mask, const __tag_rect* rect, VDK_RAWIMG* out) {
    if (!Valid(mask) || rect == nullptr || !Valid(out) || !SameSize(mask, out)) {
        return VDK_ERR_PARAM;
    }
    for (int32_t y = 0; y < mask->height; ++y) {
        for (int32_t x = 0; x < mask->width; ++x) {
            *Px(out, x, y) = *Px(mask, x, y);
        }
    }
    const int32_t L = rect->left, R = rect->right, T = rect->top, B = rect->bottom;
    // Distance between the first and last 255 in a row, ignoring holes between them. An empty row
    // and a row with a single set pixel both give 0.
    auto span = [&](int32_t y) {
        int32_t first = -1, last = -1;
        for (int32_t x = 0; x < mask->width; ++x) {
            if (*Px(mask, x, y) == 255) {
                if (first < 0) first = x;
                last = x;
            }
        }
        return first < 0 ? 0 : last - first;
    };
    int32_t stop = 0;
    // Starting both earlier spans at the full width means the first two rows examined cannot
    // trigger the stop.
    int32_t h = mask->width, g = mask->width;
    for (int32_t y = Clamp(T + (B - T) / 8, -1, mask->height - 1); y >= 0; y -= 2) {
        const int32_t s = span(y);
        // Going upwards two rows at a time, stops when the span has grown by more than 1 twice in
        // a row, or exceeds twice the span two steps back plus 2. Spans of 40, 30, 20, 22 and 25
        // stop at 25, since 25 > 23 and 22 > 21.
        if ((s > h + 1 && h > g + 1) || s > 2 * (g + 1)) {
            stop = y;
            break;
        }
        g = h;
        h = s;
    }
    // The stop row itself is kept and the rows above it are blanked. With no stop found, `stop` is
    // 0 and nothing is cleared.
    for (int32_t y = 0; y < stop; ++y) {
        SetRun(out, y, 0, out->width, 0);
    }
    const int32_t limit = (R - L) / 6;
    // The lower clamp of -1 makes the loop run zero times when the computed row lies above the
    // image.
    const int32_t lastRow = Clamp(T + (B - T) / 10, -1, mask->height - 1);
    for (int32_t y = 0; y <= lastRow; ++y) {
        EraseShortRuns(mask, out, y, limit);
    }
    return 0;
}

}  // extern "C"
