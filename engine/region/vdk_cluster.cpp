// Otsu thresholds of masked grey pixels, k-means colour clustering and region centroids.
#include <cstdlib>
#include <cstring>

#include "vdk_internal.h"

using vdk::AllocZero;
using vdk::Free;

namespace {

// Splits pixels into classes by grey level or colour and measures where a class lies. Grey splits
// build a histogram of the pixels whose mask is exactly 255 and look for the best two-class
// threshold. Colour splits alternate between assigning pixels to the nearest mean and recomputing
// the means; the general version is seeded from grey quantiles, the two fixed versions from the
// position of a pixel in the frame. The centroid helpers read such a label image afterwards.
// Nothing is kept between calls, and image, mask and label sizes must agree, which only the Otsu
// functions check.
inline uint8_t& At(const VDK_RAWIMG* m, int32_t x, int32_t y, int32_t c = 0) {
    return m->rows[y][x * m->channels + c];
}
inline bool Valid(const VDK_RAWIMG* m) { return m != nullptr && m->data != nullptr; }

struct OtsuResult {
    // Lowest grey value of the upper class, or -1 when no accepted split had class means at least
    // 6 apart.
    int32_t threshold = -1;
    // Best between-class variance found, cut to a whole number. It can come from a split whose
    // means were too close to set the threshold, so it may be positive while the threshold is -1.
    int32_t score = 0;
    int64_t n = 0;
};

// Tries each split m with values below m in the lower class and scores it as w * (1 - w) * d * d,
// where w is the lower class's share and d the distance of the means. One pixel of 10 and one of
// 20 score 0.5 * 0.5 * 100 = 25 at m = 11; the splits up to 20 only equal that, so 11 stays.
OtsuResult Otsu(const int64_t* h) {
    OtsuResult r;
    int64_t T = 0;
    for (int v = 0; v < 256; ++v) {
        r.n += h[v];
        T += v * h[v];
    }
    // An empty histogram has no split and would divide by zero below; callers recognise it by n ==
    // 0.
    if (r.n == 0) return r;
    int64_t N0 = 0, S0 = 0, mu0 = 0, mu1 = 0;
    const float inv = 1.0f / static_cast<float>(r.n);
    for (int m = 1; m <= 255; ++m) {
        const int k = m - 1;
        N0 += h[k];
        S0 += k * h[k];
        const int64_t N1 = r.n - N0, S1 = T - S0;
        // A mean is refreshed only while its class has pixels. The stale value does no harm,
        // because the weight product is then zero.
        if (N0 > 0) mu0 = S0 / N0;
        if (N1 > 0) mu1 = S1 / N1;
        const float d = static_cast<float>(mu0 - mu1);
        const float w = static_cast<float>(N0) * inv;
        const float sigma = d * (w * (1.0f - w) * d);
        if (sigma > static_cast<float>(r.score)) {
            r.score = vdk::TruncClamp(sigma, 0, 0x7FFFFFFF);
            if (std::llabs(mu0 - mu1) >= 6) r.threshold = m;
        }
    }
    return r;
}

// Seeds K colour centres by cutting the grey histogram into K shares of about equal size and
// averaging the colour within each. The array must hold 3 * K values, stored as three channels per
// class. With a mask, only pixels equal to 255 take part.
int32_t QuantileCentres(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* mask, int32_t K, int32_t* centres) {
    if (!Valid(image) || centres == nullptr || image->channels < 3 || K < 1 || K > 256 ||
        (mask != nullptr && !Valid(mask))) {
        return VDK_ERR_PARAM;
    }
    VDK_RAWIMG* grey = vfvideomskd_CreateImg(memory, image->width, image->height, 8, 1);
    int32_t* sums = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * 4 * static_cast<size_t>(K)));
    if (grey == nullptr || sums == nullptr) {
        vfvideomskd_ReleaseImg(memory, &grey);
        Free(memory, sums);
        return VDK_ERR_NOMEM;
    }
    vfvideomskd_RGB2Grey(image, grey);
    int32_t bins[256];
    const int32_t st = mask != nullptr ? vfvideomskd_Histgram_Grey_Local(memory, grey, mask, bins)
                                       : vfvideomskd_Histgram_Grey(memory, grey, bins);
    if (st != 0) {
        vfvideomskd_ReleaseImg(memory, &grey);
        Free(memory, sums);
        return st;
    }
    int64_t T = 0;
    for (int v = 0; v < 256; ++v) T += bins[v];
    // Thresholds the scan does not reach stay above every grey value.
    int32_t thr[256];
    for (int i = 0; i < 256; ++i) thr[i] = 256;
    int64_t cum = 0;
    int32_t v = 0;
    // Cut i is the first grey value at which the running count reaches i / K of the pixels. Counts
    // of 20 at grey 10, 40 at 50 and 40 at 200 with K = 2 give a target of 50, reached at 50, so
    // the threshold is 50.
    for (int32_t i = 1; i < K; ++i) {
        const int64_t target = i * T / K;
        while (v < 256) {
            cum += bins[v];
            if (cum >= target) {
                // Stepping past the bin keeps the thresholds strictly rising and stops its count
                // from being added twice.
                thr[i - 1] = v++;
                break;
            }
            ++v;
        }
    }
    int64_t acc[256][4];
    std::memset(acc, 0, sizeof acc);
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            if (mask != nullptr && At(mask, x, y) != 255) continue;
            const int32_t g = At(grey, x, y);
            int32_t cls = 0;
            // The class is the number of thresholds at or below the grey value, so a pixel equal
            // to a threshold belongs to the upper class. Unset thresholds of 256 never count.
            for (int32_t i = 0; i < K - 1; ++i) cls += thr[i] <= g;
            for (int c = 0; c < 3; ++c) acc[cls][c] += At(image, x, y, c);
            ++acc[cls][3];
        }
    }
    for (int32_t k = 0; k < K; ++k) {
        for (int c = 0; c < 3; ++c) {
            // A class without pixels gets the centre 0, 0, 0 instead of a division by zero.
            centres[3 * k + c] = acc[k][3] > 0 ? static_cast<int32_t>(acc[k][c] / acc[k][3]) : 0;
        }
    }
    vfvideomskd_ReleaseImg(memory, &grey);
    Free(memory, sums);
    return 0;
}

// Reassigns pixels and recomputes centres until the total squared error settles, for at most 1000
// rounds. Labels run from 0 to K - 1, which fits a byte because K is at most 256. Pixels outside
// the mask are not written, so labels keeps whatever it held there.
int32_t KMeans(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* mask, int32_t K, VDK_RAWIMG* labels) {
    if (!Valid(image) || !Valid(labels) || K < 2 || K > 256 || image->channels < 3 || (mask != nullptr && !Valid(mask))) {
        return VDK_ERR_PARAM;
    }
    int32_t* c = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * 3 * static_cast<size_t>(K)));
    // 64-bit sums: an 8-aligned block (pool blocks are 4-aligned on ARMv7).
    const size_t accBytes = sizeof(int64_t) * 4 * static_cast<size_t>(K);
    int64_t* acc = static_cast<int64_t*>(MMemAllocAligned8(memory, static_cast<uint32_t>(accBytes)));
    if (acc != nullptr) memset(acc, 0, accBytes);
    // Either allocation may have succeeded, so both are released, each by the call matching its
    // allocator: acc came from the aligned one and must not go to Free.
    if (c == nullptr || acc == nullptr) {
        Free(memory, c);
        MMemFreeAligned8(memory, acc);
        return VDK_ERR_NOMEM;
    }
    QuantileCentres(memory, image, mask, K, c);
    int64_t prev = 0;
    for (int iter = 0; iter < 1000; ++iter) {
        std::memset(acc, 0, sizeof(int64_t) * 4 * static_cast<size_t>(K));
        for (int32_t y = 0; y < image->height; ++y) {
            for (int32_t x = 0; x < image->width; ++x) {
                if (mask != nullptr && At(mask, x, y) != 255) continue;
                // Larger than any possible distance, 3 * 255 * 255 = 195075, so the first class
                // always replaces it. The strict comparison below gives ties to the lower class
                // number.
                int64_t best = 10000000;
                int32_t label = 0;
                for (int32_t k = 0; k < K; ++k) {
                    int64_t d = 0;
                    for (int q = 0; q < 3; ++q) {
                        const int64_t e = At(image, x, y, q) - c[3 * k + q];
                        d += e * e;
                    }
                    if (d < best) {
                        best = d;
                        label = k;
                    }
                }
                label = label < K - 1 ? label : K - 1;
                At(labels, x, y) = static_cast<uint8_t>(label);
                for (int q = 0; q < 3; ++q) acc[4 * label + q] += At(image, x, y, q);
                ++acc[4 * label + 3];
            }
        }
        for (int32_t k = 0; k < K; ++k) {
            if (acc[4 * k + 3] == 0) continue;  // an empty class keeps its centre
            for (int q = 0; q < 3; ++q) c[3 * k + q] = static_cast<int32_t>(acc[4 * k + q] / acc[4 * k + 3]);
        }
        // The error pairs the labels just assigned with the centres just recomputed from them.
        int64_t E = 0;
        for (int32_t y = 0; y < image->height; ++y) {
            for (int32_t x = 0; x < image->width; ++x) {
                if (mask != nullptr && At(mask, x, y) != 255) continue;
                const int32_t k = At(labels, x, y);
                for (int q = 0; q < 3; ++q) {
                    const int64_t e = At(image, x, y, q) - c[3 * k + q];
                    E += e * e;
                }
            }
        }
        // The limit applies to the sum over all pixels, not to a mean per pixel. Since prev starts
        // at 0, an error below 100 ends the loop in the first round.
        if (std::llabs(E - prev) < 100) break;
        prev = E;
    }
    Free(memory, c);
    MMemFreeAligned8(memory, acc);
    return 0;
}

// Centroid of the pixels equal to v into centre (-1, -1 without any); returns their number.
int32_t Centroid(const VDK_RAWIMG* img, int32_t v, int64_t* cx, int64_t* cy, int32_t* centre) {
    int64_t sx = 0, sy = 0, n = 0;
    for (int32_t y = 0; y < img->height; ++y)
        for (int32_t x = 0; x < img->width; ++x)
            if (At(img, x, y) == v) {
                sx += x;
                sy += y;
                ++n;
            }
    // Without a match the caller's starting values stay, which is how -1, -1 reaches centre.
    // Division drops the fraction: columns 2, 3 and 5 give 10 / 3 = 3.
    if (n > 0) {
        *cx = sx / n;
        *cy = sy / n;
    }
    centre[0] = static_cast<int32_t>(*cx);
    centre[1] = static_cast<int32_t>(*cy);
    return static_cast<int32_t>(n);
}

}  // namespace

extern "C" {

// Returns the threshold and writes a 0/255 mask of the masked pixels brighter than it. With no
// acceptable split the result is -1, and all masked pixels become 255 because every grey value
// exceeds -1. An empty mask is a size error and leaves out unwritten.
int32_t vfvideomskd_Otsu_Local(MMemMgr, const VDK_RAWIMG* grey, const VDK_RAWIMG* mask, VDK_RAWIMG* out,
                               int32_t* score) {
    if (!Valid(grey) || !Valid(mask) || !Valid(out)) {
        return VDK_ERR_PARAM;
    }
    if (grey->width <= 0 || grey->height <= 0 || mask->width != grey->width || mask->height != grey->height ||
        out->width != grey->width || out->height != grey->height) {
        return VDK_ERR_SIZE;
    }
    int64_t h[256] = {};
    for (int32_t y = 0; y < grey->height; ++y)
        for (int32_t x = 0; x < grey->width; ++x)
            if (At(mask, x, y) == 255) ++h[At(grey, x, y)];
    const OtsuResult r = Otsu(h);
    if (r.n == 0) {
        return VDK_ERR_SIZE;
    }
    for (int32_t y = 0; y < grey->height; ++y)
        for (int32_t x = 0; x < grey->width; ++x)
            At(out, x, y) = (At(mask, x, y) == 255 && At(grey, x, y) > r.threshold) ? 255 : 0;
    if (score != nullptr) *score = r.score;
    return r.threshold;
}

// Works like the whole-image version but inside an inclusive rectangle, and writes out only if the
// split passes the checks below. Several early returns still hand back a threshold while out keeps
// its old contents, so the return value alone does not show that a mask was written.
int32_t vfvideomskd_Otsu_Local_Rect(MMemMgr, const VDK_RAWIMG* grey, const VDK_RAWIMG* mask, const __tag_rect* rc,
                                    int32_t flag, VDK_RAWIMG* out, int32_t* score) {
    if (!Valid(grey) || !Valid(mask) || !Valid(out) || rc == nullptr) {
        return VDK_ERR_SIZE;
    }
    // The rectangle must end before the last column and row: in an image 100 wide, right may be at
    // most 98.
    if (rc->left < 0 || rc->top < 0 || rc->right >= grey->width - 1 || rc->bottom >= grey->height - 1 ||
        mask->width != grey->width || mask->height != grey->height || out->width != grey->width ||
        out->height != grey->height) {
        return VDK_ERR_SIZE;
    }
    int64_t h[256] = {};
    for (int32_t y = rc->top; y <= rc->bottom; ++y)
        for (int32_t x = rc->left; x <= rc->right; ++x)
            if (At(mask, x, y) == 255) ++h[At(grey, x, y)];
    const OtsuResult r = Otsu(h);
    if (r.n == 0) {
        return VDK_ERR_SIZE;
    }
    if (score != nullptr) *score = r.score;
    // Weak separation: the threshold is reported but no mask is made. As w * (1 - w) is at most
    // 1/4, a score of 200 needs means at least 28 apart, so past this point the threshold comes
    // from a real split.
    if (r.score < 200) {
        return r.threshold;
    }
    // Lowers the cut by 8 grey levels so that pixels just under the split count as bright; a
    // threshold of 100 becomes 92 and admits 93 and up.
    const int32_t t = r.threshold - 8;
    int64_t K = 0, fx = 0, fy = 0, ox = 0, oy = 0;
    for (int32_t y = rc->top; y <= rc->bottom; ++y)
        for (int32_t x = rc->left; x <= rc->right; ++x) {
            if (At(mask, x, y) == 255 && At(grey, x, y) > t) {
                ++K;
                fx += x;
                fy += y;
            } else {
                ox += x;
                oy += y;
            }
        }
    // With all masked pixels on one side there is nothing to separate, and one of the divisions
    // below would have a zero divisor.
    if (K == 0 || K == r.n) {
        return t;
    }
    if (flag == 0) {
        const int64_t no = r.n - K;
        const int64_t ax = ox / no, ay = oy / no, bx = fx / K, by = fy / K;
        if (ax == bx) return t;
        // Whole-number division makes this test coarse: differences of 30 over 16 give 1 and pass,
        // while 32 over 16 gives 2 and returns without a mask.
        const int64_t slope = (ay - by) / (ax - bx);
        if (std::llabs(slope) > 1) return t;
    }
    for (int32_t y = rc->top; y <= rc->bottom; ++y)
        for (int32_t x = rc->left; x <= rc->right; ++x)
            At(out, x, y) = (At(mask, x, y) == 255 && At(grey, x, y) > t) ? 255 : 0;
    return t;
}

int32_t vfvideomskd_KmeansInitial(MMemMgr memory, const VDK_RAWIMG* image, int32_t k, int32_t* centres) {
    if (image == nullptr || centres == nullptr) return VDK_ERR_PARAM;
    return QuantileCentres(memory, image, nullptr, k, centres);
}

int32_t vfvideomskd_KmeansInitial_local(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* mask, int32_t k,
                                        int32_t* centres) {
    // A null mask is refused here because the shared helper would take it to mean the whole image.
    if (image == nullptr || mask == nullptr || centres == nullptr) return VDK_ERR_PARAM;
    return QuantileCentres(memory, image, mask, k, centres);
}

int32_t vfvideomskd_KmeansNew(MMemMgr memory, const VDK_RAWIMG* image, int32_t k, VDK_RAWIMG* labels) {
    return KMeans(memory, image, nullptr, k, labels);
}

int32_t vfvideomskd_kmeansNew_local(MMemMgr memory, const VDK_RAWIMG* image, const VDK_RAWIMG* mask, int32_t k,
                                    VDK_RAWIMG* labels) {
    if (mask == nullptr) return VDK_ERR_PARAM;
    return KMeans(memory, image, mask, k, labels);
}

// Two-class colour split of the masked pixels, 255 for the inner class and 0 for the outer. The
// start assumes the subject fills the middle third of the frame in both directions, for example
// columns 3 to 5 of 9. Pixels outside the mask end up 0.
int32_t vfvideomskd_Kmeans_local(const VDK_RAWIMG* image, const VDK_RAWIMG* mask, VDK_RAWIMG* out) {
    if (!Valid(image) || !Valid(mask) || !Valid(out) || image->channels < 3) return VDK_ERR_PARAM;
    const int32_t W = image->width, H = image->height;
    int64_t n = 0, tot[3] = {}, m = 0, in[3] = {};
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            At(out, x, y) = 0;
            if (At(mask, x, y) != 255) continue;
            ++n;
            for (int c = 0; c < 3; ++c) tot[c] += At(image, x, y, c);
        }
    for (int32_t y = H / 3; y < 2 * H / 3; ++y)
        for (int32_t x = W / 3; x < 2 * W / 3; ++x) {
            if (At(mask, x, y) != 255) continue;
            At(out, x, y) = 255;
            ++m;
            for (int c = 0; c < 3; ++c) in[c] += At(image, x, y, c);
        }
    // Both classes need a pixel before their means can be taken. By now out already holds the
    // starting labels, even though an error is returned.
    if (m == 0 || m == n) return VDK_ERR_SIZE;
    int64_t mi[3], mo[3];
    for (int c = 0; c < 3; ++c) {
        mi[c] = in[c] / m;
        mo[c] = (tot[c] - in[c]) / (n - m);
    }
    int64_t qPrev = 0, vPrev = 0;
    for (int pass = 0; pass < 1000; ++pass) {
        int64_t q = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                if (At(mask, x, y) != 255) continue;
                int64_t X = 0;
                for (int c = 0; c < 3; ++c) {
                    const int64_t p = At(image, x, y, c);
                    // Squared distance to the inner mean minus that to the outer: negative means
                    // nearer the inner class. At exactly 0 the pixel keeps its label, so ties
                    // cannot oscillate.
                    X += (p - mi[c]) * (p - mi[c]) - (p - mo[c]) * (p - mo[c]);
                }
                uint8_t& o = At(out, x, y);
                if (o == 0 && X < 0) {
                    o = 255;
                    ++q;
                } else if (o == 255 && X > 0) {
                    o = 0;
                    ++q;
                }
            }
        // Averages the label changes of this pass and the last, and stops once that average moves
        // by less than 5. Changes of 100, 20, 4, 0, 0 give 50, 60, 12, 2, 0, so the fifth pass
        // ends the loop.
        const int64_t V = (q + qPrev) >> 1;
        if (std::llabs(vPrev - V) < 5) return 0;
        int64_t a = 0, s[3] = {};
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                if (At(mask, x, y) == 255 && At(out, x, y) == 255) {
                    ++a;
                    for (int c = 0; c < 3; ++c) s[c] += At(image, x, y, c);
                }
        // If one class has swallowed all pixels, the old means stay, which avoids dividing by
        // zero. The outer mean comes from the totals minus the inner sums, so one scan serves
        // both.
        if (a > 0 && a < n) {
            for (int c = 0; c < 3; ++c) {
                mi[c] = s[c] / a;
                mo[c] = (tot[c] - s[c]) / (n - a);
            }
        }
        vPrev = V;
        qPrev = q;
    }
    return 0;
}

// Three-class colour split of the whole image with labels 255, 128 and 0. It starts from position:
// the top third is 128, the central block 255 and the rest 0. Means are taken from the labels
// before any pixel is reassigned, so this layout decides which region each label follows.
int32_t vfvideomskd_Kmeans3(const VDK_RAWIMG* image, VDK_RAWIMG* labels) {
    if (!Valid(image) || !Valid(labels) || image->channels < 3) return VDK_ERR_PARAM;
    const int32_t W = image->width, H = image->height;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint8_t v = y < H / 3 ? 128 : 0;
            if (y >= H / 3 && y < 2 * H / 3 && x >= W / 3 && x < 2 * W / 3) v = 255;
            At(labels, x, y) = v;
        }
    // Zero is also the mean of a class that starts empty, such as 128 in an image two rows high,
    // where H / 3 is 0.
    int64_t mean[3][3] = {};  // labels 255, 128, 0
    for (int pass = 0; pass < 1000; ++pass) {
        int64_t acc[3][4] = {};
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const uint8_t l = At(labels, x, y);
                const int cls = l == 255 ? 0 : (l == 128 ? 1 : 2);
                for (int c = 0; c < 3; ++c) acc[cls][c] += At(image, x, y, c);
                ++acc[cls][3];
            }
        for (int k = 0; k < 3; ++k)
            if (acc[k][3] > 0)  // an empty class keeps its mean
                for (int c = 0; c < 3; ++c) mean[k][c] = acc[k][c] / acc[k][3];
        int32_t changes = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                int32_t d[3];
                for (int k = 0; k < 3; ++k) {
                    int64_t s = 0;
                    for (int c = 0; c < 3; ++c) {
                        const int64_t e = At(image, x, y, c) - mean[k][c];
                        s += e * e;
                    }
                    d[k] = LSQRT(static_cast<uint32_t>(s));
                }
                uint8_t& l = At(labels, x, y);
                uint8_t nl = l;
                // A label changes only when one distance is strictly the smallest. On a tie for
                // the smallest the pixel keeps its label, which helps the change count fall below
                // 5 and end the loop.
                if (d[0] < d[1] && d[0] < d[2]) nl = 255;
                else if (d[0] > d[1] && d[1] < d[2]) nl = 128;
                else if (d[0] > d[2] && d[1] > d[2]) nl = 0;
                if (nl != l) {
                    l = nl;
                    ++changes;
                }
            }
        if (changes < 5) break;
    }
    return 0;
}

// Gives the centroid of the pixels labelled v and their root mean square distance from it. Two
// pixels in one row at columns 0 and 4 have centre column 2 and a mean square of (4 + 4) / 2 = 4,
// so the scale is 2.
int32_t vfvideomskd_CalcuCentrScale(const VDK_RAWIMG* labels, int32_t* centre, int32_t* scale, int32_t v) {
    if (!Valid(labels) || centre == nullptr || scale == nullptr) return VDK_ERR_NULL;
    int64_t cx = -1, cy = -1;
    const int32_t n = Centroid(labels, v, &cx, &cy, centre);
    // No pixel carries the label: centre is -1, -1, scale is left unwritten and the result is
    // still 0, so callers must look at centre.
    if (n == 0) return 0;
    int64_t s = 0;
    for (int32_t y = 0; y < labels->height; ++y)
        for (int32_t x = 0; x < labels->width; ++x)
            if (At(labels, x, y) == v) s += (x - cx) * (x - cx) + (y - cy) * (y - cy);
    const int64_t q = s / n;
    *scale = LSQRT(static_cast<uint32_t>(q > 0xFFFFFFFFll ? 0xFFFFFFFFll : q));
    return 0;
}

int32_t vfvideomskd_CalcuCentrRadius(const VDK_RAWIMG* labels, int32_t* centre, int32_t* radius, int32_t v) {
    if (!Valid(labels) || centre == nullptr || radius == nullptr) return VDK_ERR_NULL;
    int64_t cx = -1, cy = -1;
    const int32_t n = Centroid(labels, v, &cx, &cy, centre);
    // As in the scale version, an absent label returns 0 with centre at -1, -1 and radius
    // unwritten.
    if (n == 0) return 0;
    const int32_t W = labels->width, H = labels->height;
    int64_t s = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            if (At(labels, x, y) != v) continue;
            // The outermost rows and columns count as edge and are tested first, so the neighbour
            // reads that follow never leave the image. Elsewhere a pixel is on the edge if one of
            // its four direct neighbours has another label.
            const bool edge = x == 0 || y == 0 || x == W - 1 || y == H - 1 || At(labels, x - 1, y) != v ||
                              At(labels, x + 1, y) != v || At(labels, x, y - 1) != v || At(labels, x, y + 1) != v;
            if (edge) s += LSQRT(static_cast<uint32_t>((x - cx) * (x - cx) + (y - cy) * (y - cy)));
        }
    *radius = static_cast<int32_t>(s / n);
    return 0;
}

}  // extern "C"
