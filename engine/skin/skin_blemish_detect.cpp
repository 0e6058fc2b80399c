// Blemish candidates: luma sampling, Sobel/Canny with automatic thresholds, the edge-blob filter,
// matching against a mole template, growth of spots and the spot filters.
#include <stddef.h>
#include <stdlib.h>

#include <algorithm>

#include "ql31_memory.h"
#include "skin_blemish.h"

namespace pexlin_skin {

namespace {

// Turns a luma picture of a face region into label maps in which small dark spots stand out. Luma
// is sampled first, and its gradients give a texture map, an edge map and a copy of the
// magnitudes. Edge blobs are sorted by size and compactness, a spot template is matched against
// the luma, and the score peaks are grown into blobs that two more filters thin out. The steps
// communicate through byte labels written in place, so each filter depends on the values its
// predecessor leaves. The blob filters also rely on the caller's stack still holding the pixels of
// the blob just walked.
inline uint8_t* Row(uint8_t* map, int32_t pitch, int32_t y) { return map + static_cast<ptrdiff_t>(y) * pitch; }

// Indexed by Shape in twentieths of the side ratio; the values rise with the index, so a squarer
// box scores higher.
const int32_t kShape[21] = {0,     4171,  8321,  12430, 16480, 20452, 24332, 28107, 31767, 35302, 38708,
                            41980, 45117, 48119, 50987, 53723, 56331, 58815, 61179, 63429, 65503};

// Tests for a central zone that turns with the orientation code; the borders themselves are
// outside. On a 400 x 400 map, code 1 covers x 101 to 299 and y 201 to 299, while code 4 moves the
// rows to 101 to 199. Codes 2 and 3 take a quarter-wide strip right or left of the middle. Any
// other code acts as 1.
bool InZone(int32_t x, int32_t y, int32_t w, int32_t h, int32_t code) {
    int32_t l = w / 4, t = h / 2, r = 3 * w / 4, b = 3 * h / 4;
    if (code == 2) {
        l = w / 2;
        t = h / 4;
    } else if (code == 3) {
        t = h / 4;
        r = w / 2;
    } else if (code == 4) {
        t = h / 4;
        b = h / 2;
    }
    return l < x && x < r && t < y && y < b;
}

// Rates a box by its short side over its long side. A 12 x 3 box gives 20 * 3 / 12 = 5 and the
// value 20452; a square reaches the last entry.
int32_t Shape(int32_t w, int32_t h) {
    const int32_t lo = std::min(w, h), hi = std::max(w, h);
    return kShape[std::min(20, 20 * lo / std::max(1, hi))];
}

void Paint(uint8_t* map, int32_t pitch, const QL31_POINT* pts, int32_t n, uint8_t v) {
    for (int32_t i = 0; i < n; ++i) Row(map, pitch, pts[i].y)[pts[i].x] = v;
}

// Every 4-connected blob of find pixels, relabelled label: f(startX, startY, count, box), where
// (startX, startY) is the blob's first pixel.
template <typename F>
void ForEachBlob(uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack, int32_t stackSize,
                 uint8_t find, uint8_t label, F f) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // label must differ from find, or pixels already walked would start their blob again.
            if (Row(map, pitch, y)[x] != find) continue;
            const int32_t seed[2] = {x, y};
            int32_t n = 0;
            __tag_rect box;
            QL31ExtractBlob_4Con(map, pitch, width, height, stack, stackSize, &n, find, label, &box, seed);
            // The callback may repaint the blob through the stack's first n entries, which the
            // next walk overwrites.
            f(x, y, n, box);
        }
    }
}

// Growable stack of points from the memory handle.
struct Stack {
    MMemMgr mgr;
    QL31_POINT* p = nullptr;
    int32_t size = 0, top = 0;
    // Makes room for free more points, growing by half, by 8 or to the exact need, whichever is
    // largest. Size 100 with 95 in use and 8 wanted becomes 150. A failure keeps the old buffer
    // and its points; a success may move them, so pointers into p do not survive the call.
    bool Reserve(int32_t free) {
        if (size - top >= free) return true;
        const int32_t grown = std::max(size * 3 / 2, size + 8);
        const int32_t n = std::max(grown, top + free);
        if (n > 0x0FFFFFFF / 8) return false;
        auto* q = static_cast<QL31_POINT*>(QL31JMemAlloc(mgr, n * 8));
        if (q == nullptr) return false;
        if (p != nullptr) {
            QL31JMemCpy(q, p, top * 8);
            QL31JMemFree(mgr, p);
        }
        p = q;
        size = n;
        return true;
    }
    ~Stack() {
        if (p != nullptr) QL31JMemFree(mgr, p);
    }
};

}  // namespace

int32_t QL31ReduceImg2YCh(const QL31_IMAGE* image, uint8_t* out, int32_t outPitch, int32_t outWidth,
                          int32_t outHeight) {
    const uint32_t f = image->format;
    const bool planar = f == 0x10000013u || f == 0x30000013u || f == 0x35000013u || f == 0x50000013u ||
                        f == 0x51000013u || f == 0x52800013u;
    if (!planar && f != QL31_FMT_YUYV && f != QL31_FMT_Y1VY0U) return VQL_ERR_FORMAT;
    if (outWidth <= 0 || outHeight <= 0) return 0;
    // Q16 steps for nearest-neighbour sampling: 900 columns onto 300 give 196608, so output column
    // 10 reads column 30. The product is formed in 32 bits, so image sides must stay below 65536.
    const uint32_t sx = static_cast<uint32_t>(image->width) * 65536u / static_cast<uint32_t>(outWidth);
    const uint32_t sy = static_cast<uint32_t>(image->height) * 65536u / static_cast<uint32_t>(outHeight);
    const uint8_t* luma = planar && image->plane[0] != nullptr ? image->plane[0] : image->data;
    for (int32_t y = 0; y < outHeight; ++y) {
        const int32_t iy = static_cast<int32_t>((static_cast<uint64_t>(y) * sy) >> 16);
        uint8_t* o = Row(out, outPitch, y);
        for (int32_t x = 0; x < outWidth; ++x) {
            const int32_t ix = static_cast<int32_t>((static_cast<uint64_t>(x) * sx) >> 16);
            if (f == QL31_FMT_Y1VY0U) {
                // Luma sits in bits 16 to 23 of the pixel value.
                o[x] = static_cast<uint8_t>(QL31ImgGetPixel(image, ix, iy) >> 16);
            } else if (planar) {
                o[x] = luma[static_cast<ptrdiff_t>(iy) * image->pitch[0] + ix];
            } else {
                // Luma takes every second byte of a packed row, hence 2 * ix.
                o[x] = luma[static_cast<ptrdiff_t>(iy) * image->pitch[0] + 2 * ix];
            }
        }
    }
    return 0;
}

int32_t QL31SobelCannyByMask(MMemMgr mgr, const uint8_t* Y, int32_t yPitch, const uint8_t* mask, int32_t maskPitch,
                             uint8_t* texture, int32_t texturePitch, uint8_t* edges, int32_t edgesPitch,
                             uint16_t* gradient, int32_t gradientPitch, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return 0;
    const int64_t n = static_cast<int64_t>(width) * height;
    // Bounds the three 2-byte buffers together, so the byte counts passed on fit in 32 bits.
    if (n * 6 > 0x7FFFFFFF) return VQL_ERR_NOMEM;
    auto* dx = static_cast<int16_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(n * 2)));
    auto* dy = static_cast<int16_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(n * 2)));
    auto* mag = static_cast<uint16_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(n * 2)));
    auto release = [&]() {
        if (dx != nullptr) QL31JMemFree(mgr, dx);
        if (dy != nullptr) QL31JMemFree(mgr, dy);
        if (mag != nullptr) QL31JMemFree(mgr, mag);
    };
    if (dx == nullptr || dy == nullptr || mag == nullptr) {
        release();
        return VQL_ERR_NOMEM;
    }
    // The Sobel loop leaves out the outermost pixels; clearing first gives that frame a magnitude
    // of 0.
    QL31JMemSet(dx, 0, static_cast<int32_t>(n * 2));
    QL31JMemSet(dy, 0, static_cast<int32_t>(n * 2));
    QL31JMemSet(mag, 0, static_cast<int32_t>(n * 2));
    auto at = [&](int32_t x, int32_t y) { return static_cast<int32_t>(Y[static_cast<ptrdiff_t>(y) * yPitch + x]); };
    int32_t maxM = 0;
    int64_t sum = 0;
    for (int32_t y = 1; y < height - 1; ++y) {
        for (int32_t x = 1; x < width - 1; ++x) {
            const int32_t gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                               (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const int32_t gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                               (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            const ptrdiff_t i = static_cast<ptrdiff_t>(y) * width + x;
            dx[i] = static_cast<int16_t>(gx);
            dy[i] = static_cast<int16_t>(gy);
            // The sum of absolute values stands in for the root. Both parts are at most 1020, so
            // the result fits 16 bits.
            mag[i] = static_cast<uint16_t>(abs(gx) + abs(gy));
            maxM = std::max<int32_t>(maxM, mag[i]);
            sum += mag[i];
        }
    }
    // Copied before the flat-picture exit, so the caller gets a valid gradient there as well.
    if (gradient != nullptr) {
        for (int32_t y = 0; y < height; ++y) {
            QL31JMemCpy(gradient + static_cast<ptrdiff_t>(y) * gradientPitch, mag + static_cast<ptrdiff_t>(y) * width,
                        width * 2);
        }
    }
    // Leaves before the division by maxM. The texture and edge maps are not written on this path,
    // so the caller must preset them.
    if (maxM == 0) {
        release();
        return 0;
    }
    auto masked = [&](int32_t x, int32_t y) {
        return mask == nullptr || mask[static_cast<ptrdiff_t>(y) * maskPitch + x] == 255;
    };
    // Thresholds from the histogram of every second row and column.
    int32_t hist[257] = {};
    int32_t samples = 0;
    // Stretches the magnitudes over the histogram: with maxM 1000 the factor is 16777 and a
    // magnitude of 500 lands in bin 127. When maxM is a power of two the maximum reaches 256,
    // which is why there are 257 bins.
    const int32_t scale = (1 << 24) / maxM;
    for (int32_t y = 0; y < height / 2 * 2; y += 2) {
        for (int32_t x = 0; x < width / 2 * 2; x += 2) {
            if (!masked(x, y)) continue;
            const ptrdiff_t i = static_cast<ptrdiff_t>(y) * width + x;
            ++hist[std::min(256, static_cast<int32_t>((static_cast<int64_t>(mag[i]) * scale) >> 16))];
            ++samples;
        }
    }
    int32_t high = 200;
    {
        int32_t total = 0;
        bool reset = false;
        for (int32_t b = 255; b >= 0; --b) {
            total += hist[b];
            // Going down from the strongest bin, the top hundredth of the samples is passed over
            // as outliers. Counting then restarts until another twentieth is gathered. Of 10000
            // samples, about 100 are dropped and the next 500 fix the bin.
            if (!reset && total >= samples / 100) {
                total = 0;
                reset = true;
            }
            if (reset && total >= samples * 5 / 100) {
                // The bin is turned back into a magnitude and held within 50 to 200: bin 40 with
                // maxM 1000 gives 156, and low then becomes 93. If the twentieth is never reached,
                // high keeps its preset 200.
                high = std::min(200, std::max(50, (maxM * b) >> 8));
                break;
            }
        }
    }
    const int32_t low = high * 60 / 100;
    // Texture map.
    const int64_t den = 2 * static_cast<int64_t>(height - 1) * (width - 1);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* t = Row(texture, texturePitch, y);
        for (int32_t x = 0; x < width; ++x) {
            const ptrdiff_t i = static_cast<ptrdiff_t>(y) * width + x;
            const bool inner = y >= 2 && y < height - 2;
            // 0 marks texture: a magnitude above 1.5 times the mean, on masked pixels away from
            // the first and last two rows. With a mean near 20, pixels above about 30 qualify. The
            // mean covers the whole picture, not just the mask.
            t[x] = inner && den > 0 && static_cast<int64_t>(mag[i]) * den > 3 * sum && masked(x, y) ? 0 : 255;
        }
    }
    // Non-maximum suppression and hysteresis.
    for (int32_t y = 0; y < height; ++y) QL31JMemSet(Row(edges, edgesPitch, y), 1, width);
    Stack st{mgr};
    // Tangents of 22.5 and 67.5 degrees times 32768; they sort gradients into horizontal, vertical
    // and diagonal without dividing.
    constexpr int64_t kTg22 = 13573, kTg67 = 79109;
    for (int32_t y = 2; y <= height - 4; ++y) {
        // A row pushes fewer than width points, so one reservation covers the unchecked pushes
        // below.
        if (!st.Reserve(width)) {
            release();
            return VQL_ERR_NOMEM;
        }
        bool prev = false;
        for (int32_t x = 2; x <= width - 3; ++x) {
            const ptrdiff_t i = static_cast<ptrdiff_t>(y) * width + x;
            const int32_t m = mag[i];
            uint8_t* e = Row(edges, edgesPitch, y) + x;
            if (m <= low) {
                *e = 1;
                prev = false;
                continue;
            }
            auto up = [&](int32_t xx) { return y == 2 ? 0 : static_cast<int32_t>(mag[i - width + (xx - x)]); };
            auto down = [&](int32_t xx) { return static_cast<int32_t>(mag[i + width + (xx - x)]); };
            const int64_t ax = abs(dx[i]), ay = static_cast<int64_t>(abs(dy[i])) * 32768;
            bool isMax;
            if (ay < ax * kTg22) {
                // Strict on one side and not on the other, so a plateau yields one pixel: in 40,
                // 90, 90, 40 the first 90 passes and the second fails.
                isMax = m > mag[i - 1] && m >= mag[i + 1];
            } else if (ay > ax * kTg67) {
                isMax = m > up(x) && m >= down(x);
            } else {
                // The gradient signs choose the diagonal: equal signs compare upper left with
                // lower right, opposite signs upper right with lower left.
                const int32_t s = (dx[i] < 0) != (dy[i] < 0) ? -1 : 1;
                isMax = m > up(x - s) && m > down(x + s);
            }
            if (!isMax) {
                *e = 1;
                prev = false;
            } else if (m > high && !prev && *(e - edgesPitch) != 2) {
                st.p[st.top++] = {x, y};
                *e = 2;
                prev = true;
            } else {
                *e = 0;
            }
        }
    }
    // Hysteresis: maxima marked 0 turn into 2 when a seed reaches them through 8-neighbours. Those
    // never reached stay 0, which is distinct from the background value 1.
    while (st.top > 0) {
        // Taken by value, because the reservation below may move the buffer.
        const QL31_POINT p = st.p[--st.top];
        const int32_t off[8][2] = {{-1, 0}, {1, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 1}, {0, 1}, {1, 1}};
        if (!st.Reserve(8)) {
            release();
            return VQL_ERR_NOMEM;
        }
        for (const auto& o : off) {
            const int32_t x = p.x + o[0], y = p.y + o[1];
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            uint8_t* e = Row(edges, edgesPitch, y) + x;
            if (*e != 0) continue;
            *e = 2;
            st.p[st.top++] = {x, y};
        }
    }
    release();
    return 0;
}

// Blobs are gathered 4-connected. Those that are small or compact are painted 255, and the others
// keep label. In the zone the area limit is halved and the score limit raised by about a tenth, so
// fewer blobs pass there.
void QL31FilterBlob8Con(uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack,
                        int32_t stackSize, uint8_t find, uint8_t label, int32_t minArea, int32_t scoreThreshold,
                        int32_t orientation) {
    ForEachBlob(map, pitch, width, height, stack, stackSize, find, label,
                [&](int32_t x, int32_t y, int32_t n, const __tag_rect& box) {
                    const bool zone = InZone(x, y, width, height, orientation);
                    const int32_t area = zone ? minArea / 2 : minArea;
                    // A limit of 50 becomes 50 * 282 / 256 = 55. A 14 x 14 blob of 40 pixels
                    // scores about 52, so it turns 255 outside the zone but keeps label inside it.
                    const int64_t thr = zone ? (static_cast<int64_t>(scoreThreshold) * 282) >> 8 : scoreThreshold;
                    if (n < area) {
                        Paint(map, pitch, stack, n, 255);
                        return;
                    }
                    const int32_t w = box.right - box.left + 1, h = box.bottom - box.top + 1;
                    // Larger blobs keep label whatever their score.
                    if (w > 14 || h > 14) return;
                    const int64_t score = 40 * static_cast<int64_t>(Shape(w, h)) + (60LL * n * 65536) / (w * h);
                    if (score > thr * 65536) Paint(map, pitch, stack, n, 255);
                });
}

// Writes a template of concentric square rings, darkest at the centre, so a dark spot on brighter
// skin correlates positively. QL31FastNCC depends on the rings being square. Sizes without a
// profile of their own use the shortest one and are 0 beyond it.
void QL31FSpecial(uint8_t* out, int32_t pitch, int32_t size) {
    if (size < 1) return;
    static const uint8_t k7[] = {0, 45, 56, 56};
    static const uint8_t k11[] = {0, 11, 26, 30, 30, 30};
    static const uint8_t k15[] = {0, 4, 13, 21, 24, 24, 24, 24};
    static const uint8_t k21[] = {0, 5, 16, 28, 38, 43, 43, 43, 43, 43, 43};
    const uint8_t* prof = k7;
    int32_t len = 4;
    if (size == 11) {
        prof = k11;
        len = 6;
    } else if (size == 15) {
        prof = k15;
        len = 8;
    } else if (size == 21) {
        prof = k21;
        len = 11;
    }
    const int32_t c = size / 2;
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            const int32_t d = std::max(abs(x - c), abs(y - c));
            Row(out, pitch, y)[x] = d < len ? prof[d] : 0;
        }
    }
}

// Normalised cross-correlation of the template with every window, using box sums instead of pixel
// loops. Scores are merged over several calls, and exclusion both limits this call and carries
// rejections to the next.
void QL31FastNCC(const uint32_t* sums, const uint32_t* squares, int32_t ip, int32_t width, int32_t rows,
                 const uint8_t* tpl, int32_t n, uint8_t* exclusion, int32_t exclusionPitch, uint8_t* score,
                 int32_t scorePitch) {
    const int32_t nn = n * n;
    uint32_t st = 0;
    for (int32_t i = 0; i < nn; ++i) st += tpl[i];
    const uint32_t mT = st * 256u / static_cast<uint32_t>(nn);
    int64_t v = 0;
    for (int32_t i = 0; i < nn; ++i) {
        // Deviations are taken at 16 times scale, and the later shift by 8 removes the squared
        // factor, leaving the template's sum of squared deviations.
        const int64_t d = 16 * static_cast<int64_t>(tpl[i]) - (mT >> 4);
        v += d * d;
    }
    v >>= 8;
    const int32_t c = n / 2;
    const int32_t touter = tpl[0];
    int32_t lg = 0;
    while ((2 << lg) <= n) ++lg;
    // Replaces division by n with a multiplication and a shift. For n 11, lg is 3, s is 20 and k
    // is 95326; a window sum of 12100 then gives p 1100.
    const int32_t s = lg + 17;
    const int64_t k = ((int64_t{1} << (lg + 1)) + (int64_t{1} << s) - 1) / n;
    // Box sum of the window at (x, y) shrunk by r on every side; integral pitch ip, one extra row and column.
    auto box = [&](const uint32_t* in, int32_t x, int32_t y, int32_t r) {
        const int32_t x0 = x + r, y0 = y + r, x1 = x + n - r, y1 = y + n - r;
        return static_cast<int64_t>(in[static_cast<ptrdiff_t>(y1) * ip + x1]) -
               in[static_cast<ptrdiff_t>(y0) * ip + x1] - in[static_cast<ptrdiff_t>(y1) * ip + x0] +
               in[static_cast<ptrdiff_t>(y0) * ip + x0];
    };
    for (int32_t y = 0; y < rows - n; ++y) {
        for (int32_t x = 0; x < width - n; ++x) {
            uint8_t* ex = Row(exclusion, exclusionPitch, y) + x;
            if (*ex != 0) continue;
            const int64_t q = box(sums, x, y, 0);
            const int64_t p = (q * k) >> s;
            // p is the sum over n, so subtracting p * p leaves the window's sum of squared
            // deviations. A flat window gives 0 and is skipped, as it has nothing to correlate.
            const int64_t r = box(squares, x, y, 0) - p * p;
            if (r == 0) continue;
            int64_t var;
            // var is the product of both deviation sums over 256. The shift is applied to a large
            // factor before multiplying, to keep the product in range.
            if (r > 65536) {
                var = v * (r >> 8);
            } else if (v > 65536) {
                var = r * (v >> 8);
            } else if (v == 65536 || r == 65536) {
                continue;
            } else {
                var = (r * v) >> 8;
            }
            if (var <= 0) continue;
            // Starts with the outer template value over the full window, then adds the step at
            // each ring times the box sum inside it. With the 11 x 11 template three rings change
            // value, so three more box sums are enough.
            int64_t u = (q * (static_cast<int64_t>(touter) * 256 - mT)) >> 8;
            for (int32_t ring = 1; ring <= c; ++ring) {
                const int32_t inc = tpl[static_cast<ptrdiff_t>(ring) * n + ring] - tpl[static_cast<ptrdiff_t>(ring - 1) * n + ring - 1];
                if (inc != 0) u += inc * box(sums, x, y, ring);
            }
            // qq is 128 times the squared correlation, and the sign of u puts it above or below
            // 128. A correlation of 0.5 scores 160; one of 0.4 lands near 148, the peak limit the
            // driver uses.
            const int64_t qq = (u * u / var) >> 1;
            const int64_t sc = std::min<int64_t>(255, std::max<int64_t>(0, u >= 1 ? 128 + qq : 128 - qq));
            // The best score over all template sizes is kept. A window that does not correlate
            // positively is excluded, so later sizes pass it by.
            if (sc > 128) {
                uint8_t* o = Row(score, scorePitch, y) + x;
                *o = static_cast<uint8_t>(std::max<int64_t>(*o, sc));
            } else {
                *ex = 255;
            }
        }
    }
}

int32_t QL31MoleMatch(MMemMgr mgr, const uint8_t* Y, int32_t yPitch, int32_t width, int32_t height,
                      uint8_t* exclusion, int32_t exclusionPitch, uint8_t* score, int32_t scorePitch, int32_t f,
                      int32_t g, int32_t h) {
    for (int32_t y = 0; y < height; ++y) QL31JMemSet(Row(score, scorePitch, y), 0, width);
    if (width < 1 || height < 1) return 0;
    // The integral tables have an extra zero row and column, so windows touching the top or left
    // border need no special case.
    const int32_t ip = width + 1;
    const int64_t cells = static_cast<int64_t>(ip) * (height + 1);
    if (cells * 8 + 441 > 0x7FFFFFFF) return VQL_ERR_NOMEM;
    auto* sums = static_cast<uint32_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(cells * 4)));
    auto* squares = static_cast<uint32_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(cells * 4)));
    auto* tpl = static_cast<uint8_t*>(QL31JMemAlloc(mgr, 64 * 64));
    int32_t res = VQL_ERR_NOMEM;
    if (sums != nullptr && squares != nullptr && tpl != nullptr) {
        res = 0;
        for (int32_t x = 0; x < ip; ++x) sums[x] = squares[x] = 0;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = Y + static_cast<ptrdiff_t>(y) * yPitch;
            uint32_t* s = sums + static_cast<ptrdiff_t>(y + 1) * ip;
            uint32_t* q = squares + static_cast<ptrdiff_t>(y + 1) * ip;
            uint32_t rs = 0, rq = 0;
            s[0] = q[0] = 0;
            for (int32_t x = 0; x < width; ++x) {
                rs += row[x];
                rq += static_cast<uint32_t>(row[x]) * row[x];
                s[x + 1] = s[x + 1 - ip] + rs;
                q[x + 1] = q[x + 1 - ip] + rq;
            }
        }
        // Steps f by h while it stays below g; a step of 0 or less runs nothing rather than
        // looping forever. With 18, 20 and 8, u is 54 and n is 2 * 5 + 1 = 11, and the next value,
        // 26, ends the loop.
        for (int32_t k = 0; h > 0 && f + k * h < g; ++k) {
            const int32_t u = 3 * (f + k * h);
            const int32_t n = 2 * (u / 10) + 1;
            // The limit of 63 keeps the template within its 64 x 64 buffer.
            if (n > 63 || n > width || n > height) break;
            QL31FSpecial(tpl, n, n);
            // Shifting both maps by n / 2 makes a window's top-left index address its centre, so
            // scores from different sizes line up.
            QL31FastNCC(sums, squares, ip, width, height, tpl, n,
                        Row(exclusion, exclusionPitch, n / 2) + n / 2, exclusionPitch,
                        Row(score, scorePitch, n / 2) + n / 2, scorePitch);
        }
    }
    if (sums != nullptr) QL31JMemFree(mgr, sums);
    if (squares != nullptr) QL31JMemFree(mgr, squares);
    if (tpl != nullptr) QL31JMemFree(mgr, tpl);
    return res;
}

// Turns a score map into spots: strong local maxima are flooded with fill down to a level taken
// from their own height. Other pixels keep their score or are set to 128.
int32_t QL31SoftThres(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack,
                      int32_t stackSize, int32_t peak, int32_t low, int32_t percent, uint8_t fill) {
    struct Peak {
        int32_t x, y, v;
    };
    auto* peaks = static_cast<Peak*>(QL31JMemAlloc(mgr, 1024 * static_cast<int32_t>(sizeof(Peak))));
    if (peaks == nullptr) return VQL_ERR_NOMEM;
    int32_t np = 0;
    // Peaks against the original values, then the background.
    for (int32_t y = 1; y < height - 1; ++y) {
        uint8_t* r = Row(map, pitch, y);
        for (int32_t x = 1; x < width - 1; ++x) {
            const int32_t v = r[x];
            // A peak must exceed the limit and match or beat its four neighbours. After 1024
            // peaks, further ones in scan order are ignored.
            if (v > peak && v >= r[x - 1] && v >= r[x + 1] && v >= Row(map, pitch, y - 1)[x] &&
                v >= Row(map, pitch, y + 1)[x] && np < 1024) {
                peaks[np++] = {x, y, v};
            }
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* r = Row(map, pitch, y);
        for (int32_t x = 0; x < width; ++x) {
            if (y == 0 || x == 0 || y == height - 1 || x == width - 1 || r[x] < low) r[x] = 128;
        }
    }
    // Strongest first; the stable sort keeps equal peaks in scan order, so the result is
    // repeatable.
    std::stable_sort(peaks, peaks + np, [](const Peak& a, const Peak& b) { return a.v > b.v; });
    for (int32_t i = 0; i < np; ++i) {
        const int32_t fv = peaks[i].v;
        // The divisor is negative for peak below 256, so higher peaks use a slightly smaller
        // share. With peak 148 and percent 80, a value of 200 gives 76 percent and t 152. A value
        // of 160 gives 126, which low 133 replaces.
        const int32_t xq = percent + (10 * (fv - peak)) / (peak - 256);
        const int32_t t = std::max(low, (fv * ((xq * 256 + 50) / 100) + 128) >> 8);
        // Background is 128, so a level at or below it would flood the whole map.
        if (t <= 128 || stackSize < 1) continue;
        int32_t top = 0;
        stack[top++] = {peaks[i].x, peaks[i].y};
        Row(map, pitch, peaks[i].y)[peaks[i].x] = fill;
        while (top > 0) {
            const int32_t pos = --top;
            const QL31_POINT p = stack[pos];
            // Close to a full stack the point is dropped without visiting its neighbours; the spot
            // may stay smaller, but the stack never overruns.
            if (pos >= stackSize - 4) continue;
            const QL31_POINT nb[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
            for (const QL31_POINT& q : nb) {
                if (q.x < 0 || q.y < 0 || q.x >= width || q.y >= height || top >= stackSize) continue;
                uint8_t* v = Row(map, pitch, q.y) + q.x;
                if (*v == fill || *v < t) continue;
                *v = fill;
                stack[top++] = q;
            }
        }
    }
    QL31JMemFree(mgr, peaks);
    return 0;
}

// Here 255 means rejected, the reverse of QL31FilterBlob8Con: surviving blobs keep label. The area
// limit is halved in the zone, judged by the blob's first pixel.
void QL31FilterBlob(uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack, int32_t stackSize,
                    uint8_t find, uint8_t label, int32_t maxArea, int32_t scoreThreshold, int32_t orientation) {
    ForEachBlob(map, pitch, width, height, stack, stackSize, find, label,
                [&](int32_t x, int32_t y, int32_t n, const __tag_rect& box) {
                    const int32_t limit = InZone(x, y, width, height, orientation) ? maxArea / 2 : maxArea;
                    const int32_t w = box.right - box.left + 1, h = box.bottom - box.top + 1;
                    const int64_t score = 50 * static_cast<int64_t>(Shape(w, h)) + (50LL * n * 65536) / (w * h);
                    // A 5 x 4 blob of 14 pixels scores about 78 and stays at a limit of 50. One of
                    // 9 pixels in a 9 x 2 box scores about 37 and goes. Blobs of one or two pixels
                    // are dropped as noise.
                    if (n <= 2 || n > limit || w > 9 || h > 9 || score < static_cast<int64_t>(scoreThreshold) * 65536) {
                        Paint(map, pitch, stack, n, 255);
                    }
                });
}

void QL31FilterConnect2Mask(uint8_t* map, int32_t pitch, int32_t width, int32_t height, const uint8_t* mask,
                            int32_t maskPitch, int32_t maskWidth, int32_t maskHeight, int32_t x0, int32_t y0,
                            QL31_POINT* stack, int32_t stackSize, uint8_t outside, uint8_t find, uint8_t label,
                            int32_t percent) {
    for (int32_t y = 0; y < maskHeight; ++y) {
        for (int32_t x = 0; x < maskWidth; ++x) {
            if (Row(map, pitch, y0 + y)[x0 + x] != find) continue;
            const int32_t seed[2] = {x0 + x, y0 + y};
            int32_t n = 0;
            // The walk covers the whole map, so a blob may extend beyond the mask window. Such
            // pixels count in n but not in k.
            QL31ExtractBlob_4Con(map, pitch, width, height, stack, stackSize, &n, find, label, nullptr, seed);
            int32_t k = 0;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t mx = stack[i].x - x0, my = stack[i].y - y0;
                if (mx >= 0 && my >= 0 && mx < maskWidth && my < maskHeight &&
                    mask[static_cast<ptrdiff_t>(my) * maskPitch + mx] == outside) {
                    ++k;
                }
            }
            // Strict comparison: at 50 percent, a blob of 10 pixels with 5 on the outside value
            // stays, and one with 6 is painted 255.
            if (static_cast<int64_t>(percent) * n < static_cast<int64_t>(k) * 100) Paint(map, pitch, stack, n, 255);
        }
    }
}

}  // namespace pexlin_skin
