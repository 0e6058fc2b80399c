// Region refinement by the region's own colour model (cube histogram or per-channel Gaussian) and
// the head and face component filters.
#include <cstring>

#include "vdk_internal.h"

using vdk::AllocZero;
using vdk::Free;

namespace {

// Returns a writable reference even through a pointer to a const image, because constness stops at
// the struct and does not reach the pixels behind rows. Columns are counted in bytes, so it suits
// 8-bit images only; the 32-bit label images go through LabelAt. Nothing checks x, y or c against
// the image.
inline uint8_t& At(const VDK_RAWIMG* m, int32_t x, int32_t y, int32_t c = 0) {
    return m->rows[y][x * m->channels + c];
}
// Both buffers must exist and agree in size, since the loops below walk the image's bounds and
// index the mask with the same x and y. The mask's channel count is not checked; At reads its
// channel 0.
inline bool Fits(const VDK_RAWIMG* image, const VDK_RAWIMG* mask) {
    return image != nullptr && mask != nullptr && image->data != nullptr && mask->data != nullptr &&
           image->width == mask->width && image->height == mask->height && image->channels >= 3;
}

// Frequency of each pixel's bin in the 32-bin histogram of the mask's 255 pixels; op decides.
template <typename Op>
int32_t ByHistogram(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG* mask, Op op) {
    if (!Fits(image, mask)) {
        return VDK_ERR_NULL;
    }
    VDK_REGIONHIST h{};
    h.bins = 32;
    const int32_t st = vfvideomskd_Region_Histgram(memory, image, mask, 255, &h);
    // Returning without Free is right here: vfvideomskd_Region_Histgram leaves counts null on each
    // of its failure paths.
    if (st != 0) {
        return st;
    }
    // A mask without any 255 pixel leaves count at 0; skipping the loop avoids dividing by it, and
    // the call returns 0 with the mask unchanged.
    if (h.count > 0) {
        for (int32_t y = 0; y < image->height; ++y)
            for (int32_t x = 0; x < image->width; ++x) {
                const uint8_t* p = &At(image, x, y);
                // The index must match the layout vfvideomskd_Region_Histgram fills: 256 / 32
                // gives bins 8 values wide. A pixel (100, 50, 200) falls in bins 12, 6 and 25, so
                // its index is 12 + 192 + 25600 = 25804.
                const double f = static_cast<double>(h.counts[p[0] / 8 + 32 * (p[1] / 8) + 1024 * (p[2] / 8)]) / h.count;
                op(x, y, f);
            }
    }
    Free(memory, h.counts);
    return 0;
}

// Gaussian statistics of the inner 255 pixels of the mask.
int32_t Stats(const VDK_RAWIMG* image, const VDK_RAWIMG* mask, VDK_COLORGAUSS* g) {
    return vfvideomskd_Region_Gaussian_BGR(image, mask, 255, g);
}

// Clears a masked pixel as soon as one channel's squared distance from the mean reaches m times
// that channel's variance. With m = 3 and a variance of 100 the limit is 300: a difference of 17
// (289) stays, 18 (324) goes. The comparison includes equality, so a variance or multiplier of 0
// clears even a pixel that sits on the mean.
int32_t PruneByDeviation(const VDK_RAWIMG* image, VDK_RAWIMG* mask, const int32_t* m) {
    if (!Fits(image, mask)) {
        return VDK_ERR_NULL;
    }
    VDK_COLORGAUSS g;
    const int32_t st = Stats(image, mask, &g);
    if (st != 0) {
        return st;
    }
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
            // Any non-zero value is tested here, although only pixels of exactly 255 went into the
            // model.
            if (At(mask, x, y) == 0) continue;
            for (int k = 0; k < 3; ++k) {
                const int64_t d = At(image, x, y, k) - g.mean[k];
                if (d * d >= static_cast<int64_t>(m[k]) * g.var[k]) {
                    At(mask, x, y) = 0;
                    break;
                }
            }
        }
    return 0;
}

// Owns the two 32-bit images and the region array and gives them back in its destructor, which is
// why the filters can return early without cleanup. Do not copy an instance: both copies would
// release the same buffers.
struct Components {
    MMemMgr memory;
    VDK_RAWIMG* values = nullptr;
    VDK_RAWIMG* labels = nullptr;
    VDK_REGION* regions = nullptr;
    int32_t n = 0;
    explicit Components(MMemMgr m) : memory(m) {}
    ~Components() {
        vfvideomskd_ReleaseImg(memory, &values);
        vfvideomskd_ReleaseImg(memory, &labels);
        Free(memory, regions);
    }
    // Call it once per instance, as a second call would overwrite the pointers the destructor
    // needs. A negative count is passed on as the error code and a count of zero becomes
    // VDK_ERR_CREATE, so after a return of 0 there is at least one region.
    int32_t Label(const VDK_RAWIMG* mask) {
        values = vfvideomskd_CreateImg(memory, mask->width, mask->height, 32, 1);
        labels = vfvideomskd_CreateImg(memory, mask->width, mask->height, 32, 1);
        if (values == nullptr || labels == nullptr) return VDK_ERR_NOMEM;
        vfvideomskd_U1to_I32(mask, values);
        n = vfvideomskd_Connectivity_labeling2(memory, values, 0, labels, &regions);
        return n < 0 ? n : (n == 0 ? VDK_ERR_CREATE : 0);
    }
    // The rows are byte pointers, so the cast comes before the index to make x step by whole
    // 32-bit labels.
    int32_t LabelAt(int32_t x, int32_t y) const { return reinterpret_cast<int32_t*>(labels->rows[y])[x]; }
    // Clears in `out` every pixel whose final label is marked in `removed`.
    void Clear(VDK_RAWIMG* out, const uint8_t* removed) const {
        for (int32_t y = 0; y < out->height; ++y)
            for (int32_t x = 0; x < out->width; ++x) {
                // Label l belongs to removed[l - 1]. Values outside 1..n have no entry and leave
                // the pixel alone. The label image has the size of the mask given to Label, so out
                // must not be larger than that.
                const int32_t l = LabelAt(x, y);
                if (l >= 1 && l <= n && removed[l - 1] && At(out, x, y) != 0) At(out, x, y) = 0;
            }
    }
};

// Copies only the area both masks share, and only channel 0; whatever lies beyond it in dst keeps
// its old content.
void CopyMask(const VDK_RAWIMG* src, VDK_RAWIMG* dst) {
    for (int32_t y = 0; y < src->height && y < dst->height; ++y)
        for (int32_t x = 0; x < src->width && x < dst->width; ++x) At(dst, x, y) = At(src, x, y);
}

}  // namespace

extern "C" {

// Adds pixels by colour alone, anywhere in the image; they need not touch the region. In a region
// of 5000 pixels a bin with 50 is enough, because 0.01f widened to double lies just below 0.01.
int32_t vfvideomskd_ExtendRegion_ByHistgram(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG* mask) {
    return ByHistogram(memory, image, mask, [&](int32_t x, int32_t y, double f) {
        if (At(mask, x, y) == 0 && f > static_cast<double>(0.01f)) At(mask, x, y) = 255;
    });
}

// A level outside 0..2 gives a threshold of 0, which no frequency can be below, so nothing is
// removed. At level 2 and 1000 region pixels, a colour whose bin holds 7 is cleared and one with 9
// stays.
int32_t vfvideomskd_RemoveRegion_ByHistgram(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG* mask, int32_t level) {
    const float t = level == 0 ? 0.004f : (level == 1 ? 0.006f : (level == 2 ? 0.008f : 0.0f));
    return ByHistogram(memory, image, mask, [&](int32_t x, int32_t y, double f) {
        if (At(mask, x, y) == 255 && f < static_cast<double>(t)) At(mask, x, y) = 0;
    });
}

int32_t vfvideomskd_RemoveLocalRegion_ByHistgram(MMemMgr memory, const VDK_RAWIMG* image, VDK_RAWIMG* mask,
                                                 int32_t x0, int32_t x1, int32_t level) {
    const float t = level == 0 ? 0.008f : (level == 1 ? 0.012f : (level == 2 ? 0.02f : 0.0f));
    return ByHistogram(memory, image, mask, [&](int32_t x, int32_t y, double f) {
        // Columns strictly between x0 and x1 are protected, while x0 and x1 themselves are still
        // tested. The histogram nevertheless covers the whole mask, protected columns included.
        if (x0 < x && x < x1) return;
        if (At(mask, x, y) == 255 && f < static_cast<double>(t)) At(mask, x, y) = 0;
    });
}

int32_t vfvideomskd_RemoveReg_byGauss_BGR(const VDK_RAWIMG* image, VDK_RAWIMG* mask) {
    static const int32_t m[3] = {3, 3, 3};
    return PruneByDeviation(image, mask, m);
}

int32_t vfvideomskd_RemoveReg_byGauss_YUV(const VDK_RAWIMG* image, VDK_RAWIMG* mask, int32_t mode) {
    // The first channel gets the widest tolerance in each of modes 0 to 3. Any other mode selects
    // the row of zeros, with which every non-zero mask pixel is cleared.
    static const int32_t modes[5][3] = {{8, 4, 4}, {6, 3, 3}, {6, 2, 2}, {4, 2, 2}, {0, 0, 0}};
    return PruneByDeviation(image, mask, modes[(mode >= 0 && mode <= 3) ? mode : 4]);
}

int32_t vfvideomskd_ExtendRegionLocal_ByGauss(const VDK_RAWIMG* image, VDK_RAWIMG* mask, int32_t a,
                                              const __tag_rect* f) {
    if (!Fits(image, mask) || f == nullptr) {
        return VDK_ERR_NULL;
    }
    VDK_COLORGAUSS g;
    const int32_t st = Stats(image, mask, &g);
    if (st != 0) {
        return st;
    }
    // The search area lies below the rectangle: two thirds of its height downwards and the middle
    // half of its width. For left 100, right 200, top 50, bottom 170 it covers rows 170 to 249 and
    // columns 125 to 174. Since y1 is exclusive and capped at height - 1, the image's last row is
    // never visited.
    int32_t y1 = f->bottom + 2 * (f->bottom - f->top) / 3;
    y1 = y1 < image->height - 1 ? y1 : image->height - 1;
    const int32_t x0 = vdk::Clamp(f->left + (f->right - f->left) / 4, 0, image->width);
    const int32_t x1 = vdk::Clamp(f->right - (f->right - f->left) / 4, 0, image->width);
    for (int32_t y = f->bottom < 0 ? 0 : f->bottom; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            float e = 0.0f;
            for (int k = 0; k < 3; ++k) {
                const float d = static_cast<float>(At(image, x, y, k) - g.mean[k]);
                // Each channel adds its squared distance divided by a times its variance; the
                // added 1 keeps the divisor above zero for a flat channel. With a = 2, variance 12
                // and a difference of 5 the term is 25 / 25 = 1.
                e += d * d / (static_cast<float>(a) * static_cast<float>(g.var[k]) + 1.0f);
            }
            if (FEXP(-e) > 0.015f) At(mask, x, y) = 255;
        }
    return 0;
}

int32_t vfvideomskd_RemoveRegion_ByGauss(const VDK_RAWIMG* image, VDK_RAWIMG* mask, int32_t level) {
    if (!Fits(image, mask)) {
        return VDK_ERR_NULL;
    }
    const float xs[5] = {0.0f, 0.008f, 0.015f, 0.05f, 0.1f};
    const float thr = (level >= 1 && level <= 4) ? xs[level] : 0.0f;
    VDK_COLORGAUSS g;
    const int32_t st = Stats(image, mask, &g);
    if (st != 0) {
        return st;
    }
    // Level 0 and levels outside 1..4 end here with the mask unchanged, but a failure of Stats has
    // already been reported by then.
    if (thr == 0.0f) {
        return 0;
    }
    const float c[3] = {0.2f, 2.0f, 2.0f};
    int64_t w[3];
    for (int k = 0; k < 3; ++k) {
        // Weights are integers scaled by 100000, and the 1e-5 below undoes that. The first channel
        // counts a tenth as much as the others: at variance 12 the weights are about 800, 8000 and
        // 8000, so a difference of 10 adds 0.8 in the first channel and 8 in another.
        w[k] = vdk::TruncClamp(c[k] / (2.0f * static_cast<float>(g.var[k]) + 1.0f) * 100000.0f, 0, 0x7FFFFFFF);
    }
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) {
            if (At(mask, x, y) == 0) continue;
            int64_t E = 0;  // carried in 64 bits: a narrow model makes it exceed 32
            for (int k = 0; k < 3; ++k) {
                const int64_t d = At(image, x, y, k) - g.mean[k];
                E += w[k] * d * d;
            }
            const float arg = static_cast<float>(-(static_cast<double>(E) * 1e-5));
            if (thr > FEXP(arg)) At(mask, x, y) = 0;
        }
    return 0;
}

int32_t vfvideomskd_Head_Region_Filter(MMemMgr memory, VDK_RAWIMG* mask, const __tag_rect* f, VDK_RAWIMG* out,
                                       int32_t* left, int32_t* right) {
    if (mask == nullptr || f == nullptr || out == nullptr || left == nullptr || right == nullptr ||
        mask->data == nullptr || out->data == nullptr) {
        return VDK_ERR_NULL;
    }
    // Taken before mask is handed to Line_Erase_X, so out starts from the unerased mask while the
    // labels come from the mask after that call. If labelling then fails, out already holds this
    // copy, but left and right are not written.
    CopyMask(mask, out);
    vfvideomskd_Line_Erase_X(mask, f, 7);
    Components c(memory);
    const int32_t st = c.Label(mask);
    if (st != 0) {
        return st;
    }
    const int32_t W = f->right - f->left, H = f->bottom - f->top;
    const int64_t A = static_cast<int64_t>(mask->width) * mask->height / 60;
    uint8_t* removed = static_cast<uint8_t*>(AllocZero(memory, static_cast<size_t>(c.n)));
    if (removed == nullptr) {
        return VDK_ERR_NOMEM;
    }
    *left = 0;
    *right = mask->width;
    int32_t best = -1;
    for (int32_t i = 0; i < c.n; ++i) {
        const VDK_REGION& g = c.regions[i];
        // Drops small components centred above the upper eighth of the rectangle, and those of any
        // size lying wholly beside it. For a rectangle from x = 100 to 200, a component must reach
        // into columns 110 to 190 to stay. In a 320 x 240 mask, small means under 1280 pixels.
        removed[i] = (g.area < A && g.cy < f->top + H / 8) || g.minX > f->right - W / 10 || g.maxX < f->left + W / 10;
        // The largest kept component sets left and right; on equal area the earlier one wins. If
        // none is kept, the full width set above remains.
        if (!removed[i] && (best < 0 || g.area > c.regions[best].area)) best = i;
    }
    if (best >= 0) {
        *left = c.regions[best].minX;
        *right = c.regions[best].maxX;
    }
    c.Clear(out, removed);
    Free(memory, removed);
    return 0;
}

// Unlike the head filter, this one copies mask to out at the end, so out carries the changes made
// by Line_Erase_X and the Otsu step. When labelling fails, out is not written.
int32_t vfvideomskd_Face_Region_Filter(MMemMgr memory, VDK_RAWIMG* mask, const VDK_RAWIMG* grey,
                                       const __tag_rect* f, VDK_RAWIMG* out, int32_t start, int32_t end) {
    if (mask == nullptr || grey == nullptr || f == nullptr || out == nullptr || mask->data == nullptr ||
        out->data == nullptr || grey->data == nullptr) {
        return VDK_ERR_NULL;
    }
    vfvideomskd_Line_Erase_X(mask, f, 7);
    Components c(memory);
    const int32_t st = c.Label(mask);
    if (st != 0) {
        return st;
    }
    const int32_t W = f->right - f->left, H = f->bottom - f->top, cx = (f->left + f->right) / 2;
    const int64_t areaCap = static_cast<int64_t>(mask->width) * mask->height / 3;
    uint8_t* removed = static_cast<uint8_t*>(AllocZero(memory, static_cast<size_t>(c.n)));
    if (removed == nullptr) {
        return VDK_ERR_NOMEM;
    }
    for (int32_t i = 0; i < c.n; ++i) {
        const VDK_REGION& g = c.regions[i];
        const int32_t dx = g.cx - cx;
        // All three conditions must hold: centre less than two fifths of the width from the
        // rectangle's middle, area under a third of the mask, and top edge below the upper fifth.
        // With a width of 100, a centre 39 columns off passes and 40 fails.
        if (!((dx < 0 ? -dx : dx) < 2 * W / 5 && g.area < areaCap && g.minY > f->top + H / 5)) {
            removed[i] = 1;
            continue;
        }
        int32_t flag = 0;
        // A component touching or crossing the band from start to end survives only if over 95% of
        // its pixels lie inside it: of 1000 pixels, 950 are too few and 951 enough. Survivors pass
        // flag 1 to the Otsu step, while components wholly inside the band pass 0.
        if (g.minX <= start || g.maxX >= end) {
            int64_t inBand = 0;
            for (int32_t y = g.minY; y <= g.maxY; ++y)
                for (int32_t x = start < 0 ? 0 : start; x <= end && x < mask->width; ++x)
                    inBand += c.LabelAt(x, y) == g.label;
            if (g.area > 0 && static_cast<double>(inBand) / g.area > 0.95) {
                flag = 1;
            } else {
                removed[i] = 1;
                continue;
            }
        }
        // Only components reaching outside the middle 40% of the rectangle are thresholded again.
        // The call gets mask as both input and output, but later rounds judge by labels and region
        // records taken earlier, so they do not depend on its changes.
        if (g.minX < f->left + 3 * W / 10 || g.maxX > f->right - 3 * W / 10) {
            const __tag_rect box = {g.minX, g.minY, g.maxX, g.maxY};
            vfvideomskd_Otsu_Local_Rect(memory, grey, mask, &box, flag, mask, nullptr);
        }
    }
    CopyMask(mask, out);
    c.Clear(out, removed);
    Free(memory, removed);
    return 0;
}

}  // extern "C"
