// Colour statistics of masked regions (one Gaussian per channel, cube histograms) and region fills.
#include <cstring>

#include "vdk_internal.h"

using vdk::AllocZero;
using vdk::Free;

namespace {

// Reads channel 0 only, whatever the channel count. The result is a byte, so comparing it with a
// label value outside 0..255 never matches.
inline uint8_t M8(const VDK_RAWIMG* m, int32_t x, int32_t y) { return m->rows[y][x * m->channels]; }
// Widening y before the multiplication keeps the offset of a large image from overflowing 32 bits.
inline const uint8_t* Row(const VDK_IMAGE* im, int32_t y) {
    return im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0];
}

// Dereferences both arguments at once, so callers must do their null checks first. Only plane 0 is
// looked at, as the functions using this read interleaved data from that plane.
bool Fits(const VDK_IMAGE* image, const VDK_RAWIMG* mask) {
    return image->plane[0] != nullptr && mask->data != nullptr && mask->width == image->width &&
           mask->height == image->height;
}

struct Accum {
    int64_t n = 0;
    int64_t sum[3] = {0, 0, 0};
    void Add(const int32_t* c) {
        ++n;
        for (int k = 0; k < 3; ++k) sum[k] += c[k];
    }
};

}  // namespace

extern "C" {

// Picks the routine by pixel format. For any other format it returns 0 without writing out, so the
// record then still holds what the caller had in it.
int32_t vfvideomskd_Regn_Gauss(const VDK_IMAGE* image, const VDK_RAWIMG* mask, VDK_COLORGAUSS* out) {
    if (image == nullptr || mask == nullptr || out == nullptr) {
        return VDK_ERR_NULL;
    }
    if (image->format == VDK_FMT_BGR888 || image->format == VDK_FMT_YUV) {
        return vfvideomskd_Regn_Gauss_3Chnls(image, mask, out);
    }
    if (image->format == VDK_FMT_YUYV) {
        return vfvideomskd_Regn_Gauss_YUYV(image, mask, out);
    }
    return 0;
}

// Works in two passes, because the deviations need the finished mean. Only mask pixels of exactly
// 255 count. On a parameter error out is left alone; it is reset only once the arguments have
// passed and the first pass is done.
int32_t vfvideomskd_Regn_Gauss_3Chnls(const VDK_IMAGE* image, const VDK_RAWIMG* mask, VDK_COLORGAUSS* out) {
    if (image == nullptr || mask == nullptr || out == nullptr) {
        return VDK_ERR_NULL;
    }
    if ((image->format != VDK_FMT_BGR888 && image->format != VDK_FMT_YUV) || !Fits(image, mask)) {
        return VDK_ERR_PARAM;
    }
    Accum a;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* r = Row(image, y);
        for (int32_t x = 0; x < image->width; ++x) {
            if (M8(mask, x, y) != 255) continue;
            const int32_t c[3] = {r[3 * x], r[3 * x + 1], r[3 * x + 2]};
            a.Add(c);
        }
    }
    *out = VDK_COLORGAUSS{};  // an empty region has zero statistics
    // Must precede the divisions by n; the record has just been zeroed, so an empty region still
    // returns 0.
    if (a.n == 0) {
        return 0;
    }
    int64_t var[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) out->mean[k] = static_cast<int32_t>(a.sum[k] / a.n);
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* r = Row(image, y);
        for (int32_t x = 0; x < image->width; ++x) {
            if (M8(mask, x, y) != 255) continue;
            for (int k = 0; k < 3; ++k) {
                // The deviation is taken from the mean already cut to an integer, so small spreads
                // can vanish: values 10 and 11 give mean 10 and variance (0 + 1) / 2 = 0.
                const int64_t d = r[3 * x + k] - out->mean[k];
                var[k] += d * d;
            }
        }
    }
    for (int k = 0; k < 3; ++k) out->var[k] = static_cast<int32_t>(var[k] / a.n);
    return 0;
}

int32_t vfvideomskd_Regn_Gauss_YUYV(const VDK_IMAGE* image, const VDK_RAWIMG* mask, VDK_COLORGAUSS* out) {
    if (image == nullptr || mask == nullptr || out == nullptr) {
        return VDK_ERR_NULL;
    }
    if (image->format != VDK_FMT_YUYV || !Fits(image, mask)) {
        return VDK_ERR_PARAM;
    }
    *out = VDK_COLORGAUSS{};
    Accum a;
    // The same walk runs twice: pass 0 gathers the sums and ends by setting the means, pass 1
    // measures deviations from them. The accumulator is not touched in pass 1, so its n serves
    // both divisions.
    for (int pass = 0; pass < 2; ++pass) {
        int64_t var[3] = {0, 0, 0};
        for (int32_t y = 0; y < image->height; ++y) {
            const uint8_t* r = Row(image, y);
            // Four bytes hold two pixels, so the walk goes pair by pair. With an odd width the
            // last column is left out: a width of 5 covers columns 0 to 3.
            for (int32_t k = 0; k < image->width / 2; ++k) {
                const uint8_t* p = r + 4 * k;
                for (int32_t e = 0; e < 2; ++e) {
                    if (M8(mask, 2 * k + e, y) != 255) continue;
                    // Each pixel has its own luma, at byte 0 or 2, and shares bytes 1 and 3 with
                    // its neighbour. If both pixels of a pair are masked, their chroma counts
                    // twice, which keeps all three channels on the same n.
                    const int32_t c[3] = {p[2 * e], p[1], p[3]};
                    if (pass == 0) {
                        a.Add(c);
                    } else {
                        for (int q = 0; q < 3; ++q) var[q] += static_cast<int64_t>(c[q] - out->mean[q]) * (c[q] - out->mean[q]);
                    }
                }
            }
        }
        // Reached after pass 0 for an empty mask; the zeroed record is then the result and no
        // division by zero occurs.
        if (a.n == 0) {
            return 0;
        }
        for (int q = 0; q < 3; ++q) {
            if (pass == 0) {
                out->mean[q] = static_cast<int32_t>(a.sum[q] / a.n);
            } else {
                out->var[q] = static_cast<int32_t>(var[q] / a.n);
            }
        }
    }
    return 0;
}

// Leaves out the outermost pixel on each side and counts only labels equal to v. Unlike
// vfvideomskd_Regn_Gauss_3Chnls, it treats an empty region as an error, and out is not written in
// that case.
int32_t vfvideomskd_Region_Gaussian_BGR(const VDK_RAWIMG* image, const VDK_RAWIMG* labels, int32_t v,
                                        VDK_COLORGAUSS* out) {
    if (image == nullptr || labels == nullptr || out == nullptr || image->data == nullptr || labels->data == nullptr) {
        return VDK_ERR_NULL;
    }
    if (image->height <= 2 || labels->width != image->width || labels->height != image->height) {
        return VDK_ERR_FACE_SIZE;
    }
    Accum a;
    for (int32_t y = 1; y < image->height - 1; ++y) {
        const uint8_t* r = image->data + static_cast<ptrdiff_t>(y) * image->widthStep;
        for (int32_t x = 1; x < image->width - 1; ++x) {
            if (M8(labels, x, y) != v) continue;
            const int32_t c[3] = {r[3 * x], r[3 * x + 1], r[3 * x + 2]};
            a.Add(c);
        }
    }
    // Also catches images up to 2 pixels wide, which the size check above lets through: their
    // inner loop never runs, so n stays 0 and they get the same code as a height that is too
    // small.
    if (a.n == 0) {
        return VDK_ERR_FACE_SIZE;
    }
    const int64_t rcp = 65536 / a.n;
    int64_t var[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) out->mean[k] = static_cast<int32_t>((a.sum[k] * rcp) >> 16);
    for (int32_t y = 1; y < image->height - 1; ++y) {
        const uint8_t* r = image->data + static_cast<ptrdiff_t>(y) * image->widthStep;
        for (int32_t x = 1; x < image->width - 1; ++x) {
            if (M8(labels, x, y) != v) continue;
            for (int k = 0; k < 3; ++k) {
                const int64_t d = r[3 * x + k] - out->mean[k];
                var[k] += d * d;
            }
        }
    }
    for (int k = 0; k < 3; ++k) out->var[k] = static_cast<int32_t>((rcp * var[k]) >> 16);
    return 0;
}

// Takes every pixel of the image, with no mask and no border left out, and reads three interleaved
// bytes per pixel whatever the channel count says.
int32_t vfvideomskd_ColorGauss(const VDK_RAWIMG* image, VDK_COLORGAUSS* out) {
    if (image == nullptr || out == nullptr || image->data == nullptr) {
        return VDK_ERR_NULL;
    }
    const int64_t N = static_cast<int64_t>(image->width) * image->height;
    // An image without pixels is refused here because N divides both results below.
    if (N == 0) {
        return VDK_ERR_PARAM;
    }
    int64_t sum[3] = {0, 0, 0}, var[3] = {0, 0, 0};
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* r = image->data + static_cast<ptrdiff_t>(y) * image->widthStep;
        for (int32_t x = 0; x < image->width; ++x)
            for (int k = 0; k < 3; ++k) sum[k] += r[3 * x + k];
    }
    // The means must be final before the second pass. Values 10 and 13 give 23 / 2 = 11 and then a
    // variance of (1 + 4) / 2 = 2, both cut to integers.
    for (int k = 0; k < 3; ++k) out->mean[k] = static_cast<int32_t>(sum[k] / N);
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* r = image->data + static_cast<ptrdiff_t>(y) * image->widthStep;
        for (int32_t x = 0; x < image->width; ++x)
            for (int k = 0; k < 3; ++k) var[k] += static_cast<int64_t>(r[3 * x + k] - out->mean[k]) * (r[3 * x + k] - out->mean[k]);
    }
    for (int k = 0; k < 3; ++k) out->var[k] = static_cast<int32_t>(var[k] / N);
    return 0;
}

// The record is input as well as output: its earlier means and variances enter the new ones, so
// the caller must have set them before the call.
int32_t vfvideomskd_Region_Colorgaussian_Local(const VDK_RAWIMG* image, const VDK_RAWIMG* labels, int32_t v,
                                               VDK_COLORGAUSS* io, const __tag_rect* r) {
    if (image == nullptr || labels == nullptr || io == nullptr || r == nullptr || image->data == nullptr ||
        labels->data == nullptr) {
        return VDK_ERR_NULL;
    }
    // Using x0 and y0 as lower limits for the far edges turns an inverted or fully outside
    // rectangle into an empty loop, which then leaves by the n == 0 return.
    const int32_t x0 = vdk::Clamp(r->left, 0, image->width), x1 = vdk::Clamp(r->right, x0, image->width);
    const int32_t y0 = vdk::Clamp(r->top, 0, image->height), y1 = vdk::Clamp(r->bottom, y0, image->height);
    int64_t n = 0, sum[3] = {0, 0, 0}, var[3] = {0, 0, 0};
    auto counts = [&](int32_t x, int32_t y) {
        // The label image has its origin at the rectangle's unclipped corner, not at the image's.
        // With left = -5, image column 0 reads label column 5. Pixels of the rectangle beyond the
        // label image do not count.
        const int32_t lx = x - r->left, ly = y - r->top;
        return lx >= 0 && ly >= 0 && lx < labels->width && ly < labels->height && M8(labels, lx, ly) == v;
    };
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            if (counts(x, y)) {
                ++n;
                for (int k = 0; k < 3; ++k) sum[k] += image->rows[y][x * image->channels + k];
            }
    if (n == 0) {
        return 0;  // nothing counted: the record keeps its values
    }
    for (int k = 0; k < 3; ++k) io->mean[k] = static_cast<int32_t>((io->mean[k] + sum[k]) / n);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            if (counts(x, y))
                for (int k = 0; k < 3; ++k) {
                    const int64_t d = image->rows[y][x * image->channels + k] - io->mean[k];
                    var[k] += d * d;
                }
    for (int k = 0; k < 3; ++k) io->var[k] = static_cast<int32_t>((io->var[k] + var[k]) / n);
    return 0;
}

// The caller sets bins beforehand and, after a return of 0, owns counts and must release it with
// the same memory manager, as ByHistogram does. A region without pixels still gets an allocated,
// zeroed array with count 0.
int32_t vfvideomskd_Region_Histgram(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* labels, int32_t v,
                                    VDK_REGIONHIST* hist) {
    if (image == nullptr || labels == nullptr || hist == nullptr || image->data == nullptr || labels->data == nullptr ||
        labels->width != image->width || labels->height != image->height) {
        return VDK_ERR_NULL;
    }
    const int32_t b = hist->bins;
    // Cleared before the remaining checks, so a caller that gets an error from here on finds no
    // stale pointer to use or free.
    hist->counts = nullptr;
    hist->count = 0;
    if (b < 1 || b > 256) {
        return VDK_ERR_PARAM;
    }
    // The size grows with the cube of the bin count: 32 bins take 32768 counters, 256 bins take
    // 16777216. Starting from sizeof keeps the whole product in size_t.
    hist->counts = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * static_cast<size_t>(b) * b * b));
    if (hist->counts == nullptr) {
        return VDK_ERR_NOMEM;
    }
    const int32_t q = 256 / b;
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            if (M8(labels, x, y) != v) continue;
            const uint8_t* p = image->rows[y] + x * image->channels;
            // The first channel varies fastest, then the second, then the third; ByHistogram
            // repeats this formula for 32 bins, so change both together. There q is 8, and 255 / 8
            // = 31 is the last bin of a channel.
            ++hist->counts[p[0] / q + b * (p[1] / q) + b * b * (p[2] / q)];
            ++hist->count;
        }
    }
    return 0;
}

// Expects a 32-bit image, as the pixels are read and written as int32_t;
// vfvideomskd_Region_Contact works on 8-bit ones. Labels are computed once up front, so filling
// one component does not alter how the next is judged.
int32_t vfvideomskd_Region_Filling(MMemMgr memory, VDK_RAWIMG* image, int32_t v) {
    if (image == nullptr || image->data == nullptr) {
        return VDK_ERR_NULL;
    }
    VDK_RAWIMG* labels = vfvideomskd_CreateImg(memory, image->width, image->height, 32, 1);
    if (labels == nullptr) {
        return VDK_ERR_NOMEM;
    }
    VDK_REGION* regions = nullptr;
    const int32_t n = vfvideomskd_Connectivity_labeling2(memory, image, 255 - v, labels, &regions);
    if (n < 0) {
        vfvideomskd_ReleaseImg(memory, &labels);
        return n;
    }
    for (int32_t i = 0; i < n; ++i) {
        const VDK_REGION& g = regions[i];
        // Components that come within two pixels of an image edge are skipped. In an image 10
        // wide, a component must lie within columns 2 to 7 to be filled.
        if (!(g.minX > 1 && g.minY > 1 && g.maxX < image->width - 2 && g.maxY < image->height - 2)) continue;
        for (int32_t y = g.minY; y <= g.maxY; ++y) {
            int32_t* px = reinterpret_cast<int32_t*>(image->rows[y]);
            const int32_t* l = reinterpret_cast<const int32_t*>(labels->rows[y]);
            for (int32_t x = g.minX; x <= g.maxX; ++x) {
                // The box may also contain pixels of other components, hence the label test.
                // Pixels holding 255 - v are kept and the rest of the component becomes 255,
                // whatever v is.
                if (l[x] == g.label && px[x * image->channels] != 255 - v) px[x * image->channels] = 255;
            }
        }
    }
    Free(memory, regions);
    vfvideomskd_ReleaseImg(memory, &labels);
    return 0;
}

// For a mask of 0 and a non-zero v this is a closing: pass 0 grows v by a disc of radius 3, pass 1
// grows 0 by the same disc. Gaps of up to 6 pixels between long straight edges are filled, while
// the outer outline largely returns to its place.
int32_t vfvideomskd_Region_Contact(MMemMgr memory, VDK_RAWIMG* image, int32_t v) {
    if (image == nullptr || image->data == nullptr) {
        return VDK_ERR_NULL;
    }
    const int32_t W = image->width, H = image->height;
    // A border of 3 pixels is never rewritten so that the disc always stays inside the image; at 6
    // or less in either direction no pixel is left to process.
    if (W <= 6 || H <= 6) {
        return 0;
    }
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass reads image and writes to the copy. Writing in place would let freshly set
        // pixels trigger their neighbours and spread across the row. If the copy fails in pass 1,
        // the image keeps the grown state from pass 0.
        VDK_RAWIMG* copy = vfvideomskd_CopyImg(memory, image);
        if (copy == nullptr) {
            return VDK_ERR_NOMEM;
        }
        const int32_t want = pass == 0 ? v : 0;
        for (int32_t y = 3; y < H - 3; ++y) {
            for (int32_t x = 3; x < W - 3; ++x) {
                bool hit = false;
                for (int32_t dy = -3; dy <= 3 && !hit; ++dy)
                    for (int32_t dx = -3; dx <= 3 && !hit; ++dx)
                        hit = dx * dx + dy * dy < 10 && M8(image, x + dx, y + dy) == want;
                if (hit) copy->rows[y][x * copy->channels] = static_cast<uint8_t>(want);
            }
        }
        std::memcpy(image->data, copy->data, static_cast<size_t>(image->imageSize));
        vfvideomskd_ReleaseImg(memory, &copy);
    }
    return 0;
}

}  // extern "C"
