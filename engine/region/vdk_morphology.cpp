// Grey morphology, mask scaling and shifting, and image rotation.
#include <cmath>
#include <cstring>

#include "vdk_internal.h"

using vdk::Clamp;

namespace {

// Refers to the first channel of a pixel, so the filters built on it read and change that channel
// alone.
inline uint8_t& At(const VDK_RAWIMG* im, int32_t x, int32_t y) { return im->rows[y][x * im->channels]; }
inline bool Valid8(const VDK_RAWIMG* im) { return im != nullptr && im->data != nullptr && im->depth == 8; }
inline int32_t PixelBytes(const VDK_RAWIMG* im) { return im->depth * im->channels / 8; }

// Plus-shaped minimum (erode) or maximum (dilate) over the interior, read from a copy.
int32_t Cross(MMemMgr memory, VDK_RAWIMG* image, int32_t arm, int32_t interior, bool erode) {
    // The filter writes into the image it works on. Without the copy, results already written
    // would feed into later pixels and spread across the picture.
    VDK_RAWIMG* src = vfvideomskd_CopyImg(memory, image);
    if (src == nullptr) {
        return VDK_ERR_NOMEM;
    }
    // Once v reaches this value no neighbour can change it, so the remaining reads are skipped.
    const uint8_t stop = erode ? 0 : 255;
    // A frame as wide as interior keeps its old values. With width 10 and interior 2, columns 2 to
    // 7 are processed.
    for (int32_t y = interior; y < image->height - interior; ++y) {
        for (int32_t x = interior; x < image->width - interior; ++x) {
            uint8_t v = At(src, x, y);
            for (int32_t k = -arm; k <= arm && v != stop; ++k) {
                const int32_t yy = y + k;
                if (yy < 0 || yy >= image->height) continue;
                const uint8_t q = At(src, x, yy);
                v = erode ? (q < v ? q : v) : (q > v ? q : v);
            }
            for (int32_t k = -arm; k <= arm && v != stop; ++k) {
                const int32_t xx = x + k;
                if (xx < 0 || xx >= image->width) continue;
                const uint8_t q = At(src, xx, y);
                v = erode ? (q < v ? q : v) : (q > v ? q : v);
            }
            At(image, x, y) = v;
        }
    }
    vfvideomskd_ReleaseImg(memory, &src);
    return 0;
}

// Takes whole degrees and delivers both functions, the sine through the pointer, which must not be
// null. The values come from the table-based routines and share their coarse steps.
float Cosine(int32_t angle, float* sine) {
    const float t = static_cast<float>(static_cast<double>(angle) * 3.141592653589793 / 180.0);
    *sine = FSIN(t);
    return FCOS(t);
}

int32_t Quarter(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG** out, int kind) {
    if (image == nullptr || out == nullptr || image->data == nullptr) {
        return VDK_ERR_PARAM;
    }
    // The old result is released before the source is read, so the source must not be the image
    // held in *out. The pointer must be initialised before the call.
    vfvideomskd_ReleaseImg(memory, out);
    const int32_t W = image->width, H = image->height;
    // Quarter turns exchange width and height; the half turn keeps them.
    const bool swap = kind != 1;
    VDK_RAWIMG* r = vfvideomskd_CreateImg(memory, swap ? H : W, swap ? W : H, image->depth, image->channels);
    if (r == nullptr) {
        return VDK_ERR_NOMEM;
    }
    const int32_t bpp = PixelBytes(image);
    for (int32_t y = 0; y < r->height; ++y) {
        for (int32_t x = 0; x < r->width; ++x) {
            // Walks over the target and computes where each pixel comes from, so no target pixel
            // is left out. For a 4 by 3 source, target (0,0) comes from (0,2) in the clockwise
            // turn, (3,2) in the half turn and (3,0) in the anticlockwise turn.
            int32_t sx, sy;
            if (kind == 0) {  // clockwise quarter
                sx = y;
                sy = H - 1 - x;
            } else if (kind == 1) {
                sx = W - 1 - x;
                sy = H - 1 - y;
            } else {
                sx = W - 1 - y;
                sy = x;
            }
            std::memcpy(r->rows[y] + x * bpp, image->rows[sy] + sx * bpp, static_cast<size_t>(bpp));
        }
    }
    *out = r;
    return 0;
}

}  // namespace

extern "C" {

// Shrinks bright areas with a plus of the given arm length; a frame of that width stays unchanged.
int32_t vfvideomskd_Erosion_cross(MMemMgr memory, VDK_RAWIMG* image, int32_t arm) {
    if (!Valid8(image)) {
        return VDK_ERR_NULL;
    }
    return Cross(memory, image, arm, arm, true);
}

int32_t vfvideomskd_Dilate_cross(MMemMgr memory, VDK_RAWIMG* image, int32_t arm) {
    if (!Valid8(image)) {
        return VDK_ERR_NULL;
    }
    return Cross(memory, image, arm, arm, false);
}

// Grows bright areas by a square of side 2 * radius + 1, once per pass, with a weakened value. An
// unsuitable image or a pass count of zero or less is no error: nothing is done and 0 is returned.
int32_t vfvideomskd_Dilate(MMemMgr memory, VDK_RAWIMG* image, int32_t radius, int32_t passes, int32_t threshold) {
    if (!Valid8(image) || passes <= 0) {
        return 0;
    }
    for (int32_t n = 0; n < passes; ++n) {
        // A fresh copy per pass lets each pass build on the complete result of the one before.
        VDK_RAWIMG* src = vfvideomskd_CopyImg(memory, image);
        if (src == nullptr) {
            return VDK_ERR_NOMEM;
        }
        for (int32_t y = radius; y < image->height - radius; ++y) {
            for (int32_t x = radius; x < image->width - radius; ++x) {
                // Pixels at or above the threshold keep their value; only darker ones are
                // replaced.
                if (At(src, x, y) >= threshold) {
                    continue;
                }
                int32_t m = 0;
                for (int32_t dy = -radius; dy <= radius; ++dy) {
                    for (int32_t dx = -radius; dx <= radius; ++dx) {
                        const int32_t q = At(src, x + dx, y + dy);
                        m = q > m ? q : m;
                    }
                }
                // Scales the maximum by 51/64, so the added rim fades outwards: 255 gives 203, and
                // a later pass makes 161 from that. A lone pixel below the threshold is weakened
                // too, since the maximum includes the pixel itself.
                At(image, x, y) = static_cast<uint8_t>((m * 51) >> 6);
            }
        }
        vfvideomskd_ReleaseImg(memory, &src);
    }
    return 0;
}

// Takes the maximum and then the minimum over a square of side 2 * a + 1, which fills gaps
// narrower than the square. The work is done on a copy padded by a on each side, so that areas
// near the edge can grow beyond the picture before they shrink back.
int32_t vfvideomskd_CloseOperation3(MMemMgr memory, VDK_RAWIMG* image, int32_t a) {
    if (!Valid8(image) || a < 0) {
        return VDK_ERR_NULL;
    }
    const int32_t W = image->width, H = image->height, PW = W + 2 * a, PH = H + 2 * a;
    VDK_RAWIMG* p = vfvideomskd_CreateImg(memory, PW, PH, 8, 1);
    VDK_RAWIMG* q = vfvideomskd_CreateImg(memory, PW, PH, 8, 1);
    if (p == nullptr || q == nullptr) {
        vfvideomskd_ReleaseImg(memory, &p);
        vfvideomskd_ReleaseImg(memory, &q);
        return VDK_ERR_NOMEM;
    }
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            At(p, x + a, y + a) = At(image, x, y);
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass takes the maximum from p into q, the second the minimum from q into p, so
        // the result ends up in p.
        const VDK_RAWIMG* s = pass == 0 ? p : q;
        VDK_RAWIMG* d = pass == 0 ? q : p;
        const uint8_t stop = pass == 0 ? 255 : 0;
        for (int32_t y = 0; y < PH; ++y) {
            for (int32_t x = 0; x < PW; ++x) {
                uint8_t v = pass == 0 ? 0 : 255;
                // The window is cut off at the padded borders, so unlike in Cross the outermost
                // pixels are processed too.
                for (int32_t yy = y - a < 0 ? 0 : y - a; yy <= (y + a < PH ? y + a : PH - 1) && v != stop; ++yy) {
                    for (int32_t xx = x - a < 0 ? 0 : x - a; xx <= (x + a < PW ? x + a : PW - 1); ++xx) {
                        const uint8_t c = At(s, xx, yy);
                        v = pass == 0 ? (c > v ? c : v) : (c < v ? c : v);
                        // This leaves only the inner loop; the test on v in the outer loop
                        // condition ends the rest.
                        if (v == stop) break;
                    }
                }
                At(d, x, y) = v;
            }
        }
    }
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            At(image, x, y) = At(p, x + a, y + a);
        }
    }
    vfvideomskd_ReleaseImg(memory, &p);
    vfvideomskd_ReleaseImg(memory, &q);
    return 0;
}

// Dilates with the full arm but erodes with half of it, so shapes end up somewhat larger than
// before. For arm 5 the erosion reaches 2 pixels. Both steps leave the same frame of width arm
// untouched.
int32_t vfvideomskd_CloseOperation2(MMemMgr memory, VDK_RAWIMG* image, int32_t arm) {
    if (!Valid8(image)) {
        return VDK_ERR_PARAM;
    }
    const int32_t status = Cross(memory, image, arm, arm, false);
    // If the first step fails the image is still unchanged; if the second fails it stays dilated.
    return status != 0 ? status : Cross(memory, image, arm / 2, arm, true);
}

// Scales the mask about (x0, y0) and shifts it by (a, b), finding the source of each target pixel
// by the inverse mapping. With scale 2, x0 = 10 and a = 3, target column 19 gives 6 before scaling
// and 3 after it, so it reads column 13.
int32_t vfvideomskd_TranformMsk(MMemMgr memory, VDK_RAWIMG* mask, int32_t x0, int32_t y0, int32_t a, int32_t b,
                                float scale) {
    if (!Valid8(mask)) {
        return VDK_ERR_NULL;
    }
    // Written this way the test also refuses a NaN, and it keeps zero out of the division below.
    if (!(scale > 0.0f)) {
        return VDK_ERR_PARAM;
    }
    VDK_RAWIMG* out = vfvideomskd_CreateImg(memory, mask->width, mask->height, 8, mask->channels);
    if (out == nullptr) {
        return VDK_ERR_NOMEM;
    }
    // The inverse scale is held with 16 fractional bits; scale 2 gives 32768. Limiting it to 2^30
    // and multiplying in 64 bits keeps the products from overflowing.
    const int64_t k = vdk::TruncClamp(65536.0f / scale, 0, 1 << 30);
    for (int32_t y = 0; y < mask->height; ++y) {
        const int64_t sy = y0 + ((static_cast<int64_t>(y - b - y0) * k) >> 16);
        if (sy < 0) continue;
        // As k is not negative, sy cannot decrease with y, so once it passes the bottom the later
        // rows have no source either.
        if (sy >= mask->height) break;
        for (int32_t x = 0; x < mask->width; ++x) {
            const int64_t sx = x0 + ((static_cast<int64_t>(x - a - x0) * k) >> 16);
            if (sx >= 0 && sx < mask->width) {
                At(out, x, y) = At(mask, static_cast<int32_t>(sx), static_cast<int32_t>(sy));
            }
        }
    }
    // The pixels are copied back so that the caller's image keeps its own buffer. This relies on
    // out having the same size, depth and channels.
    std::memcpy(mask->data, out->data, static_cast<size_t>(mask->imageSize));
    vfvideomskd_ReleaseImg(memory, &out);
    return 0;
}

// Moves the mask right by a and down by b; negative values move it the other way. With a = 3,
// column 5 takes column 2, and columns 0 to 2 become 0.
int32_t vfvideomskd_TranslateMsk(MMemMgr memory, VDK_RAWIMG* mask, int32_t a, int32_t b) {
    if (!Valid8(mask)) {
        return VDK_ERR_NULL;
    }
    VDK_RAWIMG* src = vfvideomskd_CopyImg(memory, mask);
    if (src == nullptr) {
        return VDK_ERR_NOMEM;
    }
    for (int32_t y = 0; y < mask->height; ++y) {
        for (int32_t x = 0; x < mask->width; ++x) {
            // The subtraction is done in 64 bits so that extreme offsets cannot overflow.
            const int64_t sx = static_cast<int64_t>(x) - a, sy = static_cast<int64_t>(y) - b;
            At(mask, x, y) = (sx >= 0 && sy >= 0 && sx < mask->width && sy < mask->height)
                                 ? At(src, static_cast<int32_t>(sx), static_cast<int32_t>(sy))
                                 : 0;
        }
    }
    vfvideomskd_ReleaseImg(memory, &src);
    return 0;
}

// Rotates the two diagonals of the picture and takes the larger extent on each axis. Distances run
// between corner pixel centres, so 101 by 51 at angle 0 gives 100 by 50. The limit is 65536 per
// side.
int32_t vfvideomskd_GetRolledSize(int32_t w, int32_t h, int32_t angle, int32_t* ow, int32_t* oh) {
    if (ow == nullptr || oh == nullptr) {
        return VDK_ERR_NULL;
    }
    float si;
    const float co = Cosine(angle, &si);
    const float X = static_cast<float>(w - 1), Y = static_cast<float>(h - 1);
    const float a1 = std::fabs(X * co + Y * si), a2 = std::fabs(X * co - Y * si);
    const float b1 = std::fabs(Y * co - X * si), b2 = std::fabs(Y * co + X * si);
    *ow = vdk::TruncClamp(static_cast<double>(a1 > a2 ? a1 : a2) + 0.5, 0, 1 << 16);
    *oh = vdk::TruncClamp(static_cast<double>(b1 > b2 ? b1 : b2) + 0.5, 0, 1 << 16);
    return 0;
}

int32_t vfvideomskd_rotate_clockwise_90(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG** out) {
    return Quarter(memory, image, out, 0);
}
int32_t vfvideomskd_rotate_clockwise_180(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG** out) {
    return Quarter(memory, image, out, 1);
}
int32_t vfvideomskd_rotate_unclockwise_90(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG** out) {
    return Quarter(memory, image, out, 2);
}

// Rotates by an arbitrary angle and records where the pixels went. The map has the size of the
// source and holds two 32-bit numbers per pixel, the target column and row, which
// vfvideomskd_ReRotateImg uses for the way back. Both old results are released first, so neither
// may be the source image.
int32_t vfvideomskd_RotateImgClockwise(MMemMgr memory, const VDK_RAWIMG* image, int32_t angle, VDK_RAWIMG** out,
                                       VDK_RAWIMG** map) {
    if (image == nullptr || out == nullptr || map == nullptr || image->data == nullptr) {
        return VDK_ERR_NULL;
    }
    vfvideomskd_ReleaseImg(memory, out);
    vfvideomskd_ReleaseImg(memory, map);
    const int32_t W = image->width, H = image->height;
    int32_t W2 = 0, H2 = 0;
    vfvideomskd_GetRolledSize(W, H, angle, &W2, &H2);
    VDK_RAWIMG* m = vfvideomskd_CreateImg(memory, W, H, 32, 2);
    VDK_RAWIMG* r = vfvideomskd_CreateImg(memory, W2, H2, image->depth, image->channels);
    if (m == nullptr || r == nullptr) {
        vfvideomskd_ReleaseImg(memory, &m);
        vfvideomskd_ReleaseImg(memory, &r);
        return VDK_ERR_NOMEM;
    }
    float si;
    const float co = Cosine(angle, &si);
    // The offsets map the centre of the target onto the centre of the source: inserting i = (W2 -
    // 1) / 2 and j = (H2 - 1) / 2 gives X = (W - 1) / 2.
    const float ox = static_cast<float>((W - 1) / 2.0 - co * (W2 - 1) / 2.0 - si * (H2 - 1) / 2.0);
    const float oy = static_cast<float>((H - 1) / 2.0 + si * (W2 - 1) / 2.0 - co * (H2 - 1) / 2.0);
    const int32_t bpp = PixelBytes(image);
    for (int32_t j = 0; j < H2; ++j) {
        for (int32_t i = 0; i < W2; ++i) {
            const float fi = static_cast<float>(i), fj = static_cast<float>(j);
            const int32_t X = vdk::TruncClamp(static_cast<double>(co * fi + si * fj + ox) + 0.5, -(1 << 30), 1 << 30);
            const int32_t Y = vdk::TruncClamp(static_cast<double>(-si * fi + co * fj + oy) + 0.5, -(1 << 30), 1 << 30);
            uint8_t* o = r->rows[j] + i * bpp;
            if (X >= 0 && X < W && Y >= 0 && Y < H) {
                std::memcpy(o, image->rows[Y] + X * bpp, static_cast<size_t>(bpp));
                // Several target pixels can come from the same source pixel; the last one visited
                // stays in the map.
                int32_t* e = reinterpret_cast<int32_t*>(m->rows[Y]) + 2 * X;
                e[0] = i;
                e[1] = j;
            } else {
                // Target pixels without a source become 255 in all bytes, which is white for 8-bit
                // channels.
                std::memset(o, 255, static_cast<size_t>(bpp));
            }
        }
    }
    *out = r;
    *map = m;
    return 0;
}

// Brings the angle into 0..360 and replaces angles closer than t to 90, 180 or 270 by an exact
// quarter turn, which needs no resampling. With t = 5, 87 degrees becomes 90. Only the general
// path writes the map, and it runs only if one is supplied.
int32_t vfvideomskd_RotateImg(MMemMgr memory, const VDK_RAWIMG* image, int32_t angle, VDK_RAWIMG** out,
                              VDK_RAWIMG** map, int32_t t) {
    if (image == nullptr || out == nullptr) {
        return VDK_ERR_NULL;
    }
    while (angle < 0) angle += 360;
    if (angle > 360) angle %= 360;
    if (std::abs(angle - 90) < t) {
        vfvideomskd_rotate_clockwise_90(memory, image, out);
    } else if (std::abs(angle - 180) < t) {
        vfvideomskd_rotate_clockwise_180(memory, image, out);
    } else if (std::abs(angle - 270) < t) {
        vfvideomskd_rotate_unclockwise_90(memory, image, out);
    } else if (map != nullptr) {
        vfvideomskd_RotateImgClockwise(memory, image, angle, out, map);
    }
    return 0;
}

// Undoes a rotation by fetching, for each pixel of the original size, the rotated pixel named in
// the map. The rotated image may have been processed in between and may differ in depth or
// channels from the original.
int32_t vfvideomskd_ReRotateImg(MMemMgr memory, const VDK_RAWIMG* map, const VDK_RAWIMG* rotated, VDK_RAWIMG** out) {
    if (map == nullptr || rotated == nullptr || out == nullptr || map->data == nullptr || rotated->data == nullptr ||
        rotated->width <= 0 || rotated->height <= 0) {
        return VDK_ERR_NULL;
    }
    vfvideomskd_ReleaseImg(memory, out);
    VDK_RAWIMG* r = vfvideomskd_CreateImg(memory, map->width, map->height, rotated->depth, rotated->channels);
    if (r == nullptr) {
        return VDK_ERR_NOMEM;
    }
    const int32_t bpp = PixelBytes(rotated);
    for (int32_t y = 0; y < r->height; ++y) {
        for (int32_t x = 0; x < r->width; ++x) {
            const int32_t* e = reinterpret_cast<const int32_t*>(map->rows[y]) + 2 * x;
            // Map entries are limited to the rotated image, so a map that does not match its size
            // cannot lead to reads outside it.
            const int32_t i = Clamp(e[0], 0, rotated->width - 1), j = Clamp(e[1], 0, rotated->height - 1);
            std::memcpy(r->rows[y] + x * bpp, rotated->rows[j] + i * bpp, static_cast<size_t>(bpp));
        }
    }
    // Removes specks left by resampling: a pixel with at least three of its four direct neighbours
    // at 255 becomes 255 too. The border is left out because it lacks neighbours. The pass works
    // in place, so a pixel just filled counts for the ones after it.
    for (int32_t y = 1; y < r->height - 1; ++y) {
        for (int32_t x = 1; x < r->width - 1; ++x) {
            uint8_t* p = r->rows[y] + x * bpp;
            if (*p == 255) continue;
            const int n = (r->rows[y - 1][x * bpp] == 255) + (r->rows[y][(x - 1) * bpp] == 255) +
                          (r->rows[y][(x + 1) * bpp] == 255) + (r->rows[y + 1][x * bpp] == 255);
            if (n > 2) {
                std::memset(p, 255, static_cast<size_t>(bpp));
            }
        }
    }
    *out = r;
    return 0;
}

}  // extern "C"
