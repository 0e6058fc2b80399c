// Eye corners from a 32-pixel-wide analysis image of each eye (log and percentile stretch, corner
// response, region grown from the dark centre), then brow points and lip centres by proportion.
#include <math.h>
#include <string.h>

#include "vmjb_filters.h"
#include "vmjb_eye.h"
#include "vmjb_pipeline.h"

namespace pexlin_features {

namespace {

constexpr float kFloatMax = 3.4028234663852886e38f;
constexpr double kMaxTilt = 0.4363323129985824;  // 25 degrees

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// widthStep counts bytes, so x is scaled by the four bytes of a float. memcpy reads the value
// without needing an aligned address; x and y must lie inside the image.
float PixelF(const VfImage* im, int32_t x, int32_t y) {
    float v;
    memcpy(&v, im->data + static_cast<ptrdiff_t>(y) * im->widthStep + 4 * x, sizeof(v));
    return v;
}

uint8_t& Pixel8(VfImage* im, int32_t x, int32_t y) { return im->data[static_cast<ptrdiff_t>(y) * im->widthStep + x]; }

// The level below which a share of the pixels lies (k - 1 for the k bins that reach it), -1 for none.
int32_t ShareLevel(const int32_t hist[256], int32_t width, int32_t height, double share) {
    // With 32 x 10 pixels and a share of 0.5, n is 160. If bins 0 and 1 hold 100 pixels each, the
    // count reaches 200 after two bins and the result is level 1.
    const int32_t n = static_cast<int32_t>(width * height * share);
    if (n <= 0) {
        return -1;
    }
    int32_t count = 0;
    int32_t k = 0;
    while (k < 256 && count < n) count += hist[k++];
    return k - 1;
}

void Histogram(const VfImage* im, int32_t hist[256]) {
    memset(hist, 0, 256 * sizeof(int32_t));
    for (int32_t y = 0; y < im->height; ++y)
        for (int32_t x = 0; x < im->width; ++x) hist[im->data[y * im->widthStep + x]]++;
}

// Angle of a line in radians, from -pi/2 to pi/2. Unless dx is 0, swapping the end points gives
// the same tilt, because atan sees only the quotient.
double Slope(int32_t dx, int32_t dy) {
    if (dx == 0) {
        return dy == 0 ? 0.0 : (dy > 0 ? M_PI / 2 : -M_PI / 2);
    }
    return atan(static_cast<double>(dy) / dx);
}

// The corners of one eye in analysis pixels (first, second: outer and inner for the left eye, inner
// and outer for the right); false without memory.
bool AnalyseEye(MMemMgr memory, VfImage* stretched, bool leftEye, VMJB_POINT* first, VMJB_POINT* second) {
    const int32_t w = stretched->width;
    const int32_t h = stretched->height;
    // Room for E, En and B, each counted at four bytes per pixel with the width rounded up to a
    // multiple of 4, plus slack. For 32 x 16 pixels that is 2048 bytes per image besides its
    // header.
    const int64_t bytes = 3LL * (VfArenaSize(sizeof(VfImage)) + 4LL * ((w + 3) & ~3) * h) + 4096;
    VfMemManager* arena = JORVATH_vfCreateMemManager(static_cast<int32_t>(bytes), memory);
    if (arena == nullptr) {
        return false;
    }
    VfImage* E = vfCreateImage(w, h, kVfDepth32F, 1, arena);
    VfImage* En = vfCreateImage(w, h, kVfDepth8U, 1, arena);
    VfImage* B = vfCreateImage(w, h, kVfDepth8U, 1, arena);
    // V is created through this local manager and not the arena, so bytes leaves it out.
    VfMemManager heap = {nullptr, memory, 0, 0};
    VfImage* V = vfCreateImage(w, h, kVfDepth8U, 1, &heap);
    const bool ok = E != nullptr && En != nullptr && B != nullptr && V != nullptr;
    if (ok) {
        int32_t hs[256];
        Histogram(stretched, hs);
        JORVATH_vfCornerMinEigenVal(memory, stretched, E, 3, 3);
        JORVATH_vfSmooth(memory, E, E, kVfGaussian, 3, 3);
        double mn = 0;
        double mx = 0;
        vfMinMaxLoc32f(E, nullptr, &mn, &mx, nullptr);
        // A flat response would divide by zero; with a range of 1 each pixel becomes 0 instead.
        const double rg = mx - mn != 0.0 ? mx - mn : 1.0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const double v = (PixelF(E, x, y) - mn) * 255.0 / rg;
                const int32_t iv = v >= 255.0 ? 255 : (v <= 0.0 ? 0 : static_cast<int32_t>(v));
                Pixel8(En, x, y) = static_cast<uint8_t>(iv);
            }
        int32_t he[256];
        Histogram(En, he);
        // En comes to mark the stronger half of the corner response, and B the pixels brighter
        // than the darkest 30 percent. The loop then clears B wherever En is set, so 0 in B means
        // dark or corner-like and open to growth, while 255 means blocked.
        vfThreshold(En, En, ShareLevel(he, w, h, 0.5), 255);
        vfThreshold(stretched, B, ShareLevel(hs, w, h, 0.3), 255);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (Pixel8(En, x, y) == 255) Pixel8(B, x, y) = 0;
        // Start pixel: the centre, or the nearest pixel outside the bright, corner-free mask.
        const int32_t cx = (w - 1) / 2;
        const int32_t cy = (h - 1) / 2;
        int32_t sx = cx;
        int32_t sy = cy;
        if (Pixel8(B, cx, cy) != 0) {
            bool found = false;
            // Tries squares of growing radius. The smaller squares held no zero, so a hit lies on
            // the new ring, the topmost and then leftmost one winning. Without a hit the centre
            // stays the start.
            for (int32_t r = 1; !found && r < w + h; ++r) {
                for (int32_t y = cy - r; y <= cy + r && !found; ++y)
                    for (int32_t x = cx - r; x <= cx + r && !found; ++x)
                        if (x >= 0 && y >= 0 && x < w && y < h && Pixel8(B, x, y) == 0) sx = x, sy = y, found = true;
            }
        }
        // From here on 1 in B marks the region. The start gets it even if it was blocked, so the
        // region is never empty.
        Pixel8(B, sx, sy) = 1;
        for (int32_t y = 0; y < h; ++y) memset(V->data + y * V->widthStep, 0, static_cast<size_t>(w));
        bool changed = h > 2;
        // Grows the region over all eight neighbours until a pass changes nothing. V marks the
        // pixels already expanded, so each is expanded once and the loop ends.
        while (changed) {
            changed = false;
            // Border pixels can join the region but are not expanded, which keeps x + i and y + j
            // inside the image.
            for (int32_t y = 1; y < h - 1; ++y)
                for (int32_t x = 1; x < w - 1; ++x) {
                    if (Pixel8(V, x, y) != 0 || Pixel8(B, x, y) != 1) continue;
                    for (int32_t j = -1; j <= 1; ++j)
                        for (int32_t i = -1; i <= 1; ++i)
                            if (Pixel8(B, x + i, y + j) == 0) Pixel8(B, x + i, y + j) = 1, changed = true;
                    Pixel8(V, x, y) = 255;
                    changed = true;
                }
        }
        int32_t pos = sx;
        int32_t off = sx;
        for (int32_t x = 0; x < w; ++x)
            for (int32_t y = 0; y < h; ++y)
                if (Pixel8(B, x, y) == 1) {
                    if (x < pos) pos = x;
                    if (x > off) off = x;
                }
        // The window is 1.2 times half the eye distance wide, so b is that half distance in
        // analysis pixels. For w = 32, b is 26, s1 is 3 and s2 is 5; the outer corner gets the
        // wider band s2, the inner one s1.
        const int32_t b = static_cast<int32_t>(w / 1.2);
        const int32_t s1 = static_cast<int32_t>(b * 0.15);
        const int32_t s2 = static_cast<int32_t>(b * 0.2);
        auto bandPoint = [&](int32_t centre, int32_t half) {
            // vfCornerCentroid answers relative to the band, so its left edge is added back below.
            // The top edge is 0 and needs no correction.
            const int32_t rect[4] = {Max(0, centre - half), 0, Min(w - 1, centre + half), h - 1};
            int32_t c[2] = {0, 0};
            vfCornerCentroid(E, rect, c);
            return VMJB_POINT{rect[0] + c[0], c[1]};
        };
        if (leftEye) {
            *first = bandPoint(pos, s2);
            *second = bandPoint(off, s1);
        } else {
            *first = bandPoint(pos, s1);
            *second = bandPoint(off, s2);
        }
    }
    // Success and failure both pass through here; the arena goes last, after the images made from
    // it.
    vfReleaseImage(&V, memory);
    vfReleaseImage(&E, memory);
    vfReleaseImage(&En, memory);
    vfReleaseImage(&B, memory);
    JORVATH_vfDestroyMemManager(&arena);
    return ok;
}

// Window copy (reads clamped to the crop), resize to 32 x hs, log and percentile stretch.
VfImage* StretchedWindow(MMemMgr memory, const VfImage* crop, int32_t x0, int32_t y0, int32_t F, int32_t H, int32_t hs,
                         VfMemManager* arena) {
    VfImage* window = vfCreateImage(F, H, kVfDepth8U, 1, arena);
    VfImage* small = vfCreateImage(32, hs, kVfDepth8U, 1, arena);
    if (window == nullptr || small == nullptr) {
        vfReleaseImage(&window, memory);
        vfReleaseImage(&small, memory);
        return nullptr;
    }
    for (int32_t y = 0; y < H; ++y) {
        // Only the far side is clamped, so x0 and y0 must not be negative. In a crop 100 pixels
        // wide, x0 = 95 and x = 10 read column 99.
        const int32_t sy = Min(y0 + y, crop->height - 1);
        for (int32_t x = 0; x < F; ++x) {
            Pixel8(window, x, y) = crop->data[static_cast<ptrdiff_t>(sy) * crop->widthStep + Min(x0 + x, crop->width - 1)];
        }
    }
    vfResize(memory, window, small, 0);
    vfReleaseImage(&window, memory);
    const int32_t* logs = vfLogTab();
    int32_t mn = INT32_MAX;
    int32_t mx = INT32_MIN;
    for (int32_t y = 0; y < hs; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            // The logarithm spreads the dark levels: in a window that spans 0 to 255, level 15
            // becomes 127.
            const int32_t v = logs[Pixel8(small, x, y)];
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
    const int64_t rg = mx != mn ? static_cast<int64_t>(mx) - mn : 1;
    for (int32_t y = 0; y < hs; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            const int64_t v = (static_cast<int64_t>(logs[Pixel8(small, x, y)]) - mn) * 255 / rg;
            Pixel8(small, x, y) = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    int32_t hist[256];
    Histogram(small, hist);
    // Up to one percent of the pixels is ignored at each end. With hs = 20, cut is 6, so lo is the
    // level of the seventh darkest pixel and hi that of the seventh brightest.
    const int32_t cut = static_cast<int32_t>(32 * 0.01 * hs);
    int32_t lo = 255;
    int32_t hi = 0;
    for (int32_t v = 0, run = 0; v < 256; ++v) {
        run += hist[v];
        if (run > cut) {
            lo = v;
            break;
        }
    }
    for (int32_t v = 255, run = 0; v >= 0; --v) {
        run += hist[v];
        if (run > cut) {
            hi = v;
            break;
        }
    }
    uint8_t map[256];
    for (int32_t v = 0; v < 256; ++v) {
        // lo cannot exceed hi, as each end skips at most one percent of the pixels. If they are
        // equal, the first two tests settle every level and the division is not reached. With lo =
        // 40 and hi = 200, level 120 becomes 127.
        map[v] = static_cast<uint8_t>(v <= lo ? 0 : (v >= hi ? 255 : (v - lo) * 255 / (hi - lo)));
    }
    for (int32_t y = 0; y < hs; ++y)
        for (int32_t x = 0; x < 32; ++x) Pixel8(small, x, y) = map[Pixel8(small, x, y)];
    return small;
}

}  // namespace

const int32_t* vfLogTab() {
    struct Table {
        int32_t v[256];
        Table() {
            // Adding 1 avoids log(0) and makes entry 0 equal to 0. The factor 2^20 keeps the
            // fraction in an integer, so entry 1 is 726817.
            for (int32_t i = 0; i < 256; ++i) v[i] = static_cast<int32_t>(floor(log(i + 1.0) * 1048576.0));
        }
    };
    static const Table table;
    return table.v;
}

// rect is left, top, right, bottom, all inclusive and clipped to the image; null takes the whole
// image. position receives the first place of the smallest value in row order. An empty area
// yields kFloatMax, -kFloatMax and position 0, 0.
void vfMinMaxLoc32f(const VfImage* im, const int32_t* rect, double* smallest, double* largest, int32_t position[2]) {
    float mn = kFloatMax;
    float mx = -kFloatMax;
    int32_t px = 0;
    int32_t py = 0;
    const int32_t x0 = rect != nullptr ? Max(rect[0], 0) : 0;
    const int32_t y0 = rect != nullptr ? Max(rect[1], 0) : 0;
    const int32_t x1 = rect != nullptr ? Min(rect[2], im->width - 1) : im->width - 1;
    const int32_t y1 = rect != nullptr ? Min(rect[3], im->height - 1) : im->height - 1;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const float v = PixelF(im, x, y);
            if (v < mn) mn = v, px = x, py = y;
            if (v > mx) mx = v;
        }
    if (smallest != nullptr) *smallest = mn;
    if (largest != nullptr) *largest = mx;
    if (position != nullptr) position[0] = px, position[1] = py;
}

void vfCornerCentroid(const VfImage* im, const int32_t rect[4], int32_t out[2]) {
    double dmn = 0;
    double dmx = 0;
    vfMinMaxLoc32f(im, rect, &dmn, &dmx, nullptr);
    const float m = static_cast<float>(dmn);
    float r = static_cast<float>(dmx - dmn);
    // A zero, NaN or infinite range cannot scale the weights, so 1 replaces it.
    if (!(r != 0.0f) || !(r == r) || r > kFloatMax) r = 1.0f;
    float sx = 0.0f, sy = 0.0f, sn = 0.0f;
    const int32_t x0 = Max(rect[0], 0);
    const int32_t y0 = Max(rect[1], 0);
    const int32_t x1 = Min(rect[2], im->width - 1);
    const int32_t y1 = Min(rect[3], im->height - 1);
    if (x1 < x0 || y1 < y0) {
        sn = 1.0f;
    }
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const float n = (PixelF(im, x, y) - m) / r;
            // Weak responses would pull the mean towards the middle of the band. Weights of 1 at
            // column 12 and 0.5 at column 15 give 19.5 / 1.5 = 13.
            if (n > 0.2f) {
                sx += static_cast<float>(x) * n;
                sy += static_cast<float>(y) * n;
                sn += n;
            }
        }
    if (sn < 0.2f) sn = 1.0f;
    out[0] = static_cast<int32_t>(sx / sn - static_cast<float>(rect[0]));
    out[1] = static_cast<int32_t>(sy / sn - static_cast<float>(rect[1]));
}

// Takes p[0] and p[7] as eye centres and p[8] and p[10] as mouth points, and needs room for 12
// points. All measures based on the centres are taken before the loop replaces p[0] and p[7] with
// outer corners.
void vmjb_EyeCornersAndBrows(MMemMgr memory, VmjbPointSet* pts, const VfImage* crop) {
    VMJB_POINT* p = pts->p;
    // This is 0.3 of the height between eyes and mouth: eyes at y = 100 and mouth points at y =
    // 160 give 3 * 120 / 20 = 18.
    const int32_t u = 3 * (p[8].y + p[10].y - p[0].y - p[7].y) / 20;
    const int32_t dx = p[7].x - p[0].x;
    const int32_t dy = p[7].y - p[0].y;
    const uint32_t sq = static_cast<uint32_t>(static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy);
    const int32_t d = static_cast<int32_t>(JORVATH_ecl_vfSqrt_32(sq));
    const int32_t hh = d / 2;
    const int32_t q = hh / 2;
    // Centres less than 4 pixels apart make q zero. Without the analysis, p[3] and p[4] keep the
    // values they came in with.
    if (q > 0 && crop != nullptr) {
        // Default corners: for centres (60, 100) and (140, 100) the outer ones move a quarter of
        // the distance outwards, to x = 40 and 160. The inner ones lie at 3/10 and 7/10 between
        // those, at x = 76 and 124.
        const int32_t ox = (dx + 2) / 4;
        const int32_t oy = (dy + 2) / 4;
        const VMJB_POINT L = {p[0].x - ox, p[0].y - oy};
        const VMJB_POINT R = {p[7].x + ox, p[7].y + oy};
        const int32_t w = R.x - L.x;
        const int32_t yc = (L.y + R.y) / 2;
        const VMJB_POINT I1 = {L.x + 3 * w / 10, yc};
        const VMJB_POINT I2 = {L.x + 7 * w / 10, yc};
        // The line from I2 to R has nearly the same slope, so one reference serves both eyes.
        const double aRef = Slope(I1.x - L.x, yc - L.y);
        const int32_t F = static_cast<int32_t>(1.2 * hh);
        const int32_t H = Max(1, static_cast<int32_t>(1.2 * q));
        // The factor from the 32-wide analysis image back to the window, kept fractional so that
        // windows narrower than 32 pixels still map back.
        const double G = F / 32.0;
        const int32_t hs = Max(1, static_cast<int32_t>(H / G));
        const int64_t bytes = 2LL * (VfArenaSize(sizeof(VfImage)) + ((F + 3) & ~3) * static_cast<int64_t>(H)) +
                              2LL * (VfArenaSize(sizeof(VfImage)) + 32LL * hs) + 4096;
        VfMemManager* arena = bytes < (1LL << 28) ? JORVATH_vfCreateMemManager(static_cast<int32_t>(bytes), memory) : nullptr;
        if (arena != nullptr) {
            const VMJB_POINT centres[2] = {p[0], p[7]};
            for (int32_t eye = 0; eye < 2; ++eye) {
                const bool left = eye == 0;
                const VMJB_POINT c = centres[eye];
                // Five ninths of the window lie on the outer side of the centre: with F = 48 and a
                // left centre at x = 60, x0 is 34. Max supplies the lower bound that
                // StretchedWindow leaves to its caller.
                const int32_t x0 = Max(0, left ? c.x - 5 * F / 9 : c.x - 4 * F / 9);
                const int32_t y0 = Max(0, c.y - 4 * H / 9);
                VMJB_POINT first = left ? L : I2;
                VMJB_POINT second = left ? I1 : R;
                VfImage* stretched = StretchedWindow(memory, crop, x0, y0, F, H, hs, arena);
                bool found = stretched != nullptr && AnalyseEye(memory, stretched, left, &first, &second);
                vfReleaseImage(&stretched, memory);
                // Both eyes use the same arena in turn, so stretched has to be released before the
                // rewind.
                JORVATH_vfRewindMemManager(arena);
                if (found) {
                    // With x0 = 34 and G = 1.5, analysis column 10 maps back to 34 + 15 = 49.
                    first = {x0 + static_cast<int32_t>(first.x * G), y0 + static_cast<int32_t>(first.y * G)};
                    second = {x0 + static_cast<int32_t>(second.x * G), y0 + static_cast<int32_t>(second.y * G)};
                    if (fabs(Slope(second.x - first.x, second.y - first.y) - aRef) > kMaxTilt) {
                        found = false;
                    }
                }
                if (!found) {
                    // Without its analysis, or tilted against the eye line: the default corners.
                    first = left ? L : I2;
                    second = left ? I1 : R;
                }
                if (left) {
                    p[0] = first, p[3] = second;
                } else {
                    p[4] = first, p[7] = second;
                }
            }
            JORVATH_vfDestroyMemManager(&arena);
        }
    }
    // The outer brow points sit 10/9 of u above the inner eye corner and the inner ones 9/10 of u:
    // 20 and 16 pixels for u = 18.
    p[1] = {p[0].x - p[0].y / 10, p[3].y - 10 * u / 9};
    p[2] = {p[3].x + p[0].y / 10, p[3].y - 9 * u / 10};
    p[5] = {p[4].x - p[4].y / 10, p[4].y - 9 * u / 10};
    p[6] = {p[7].x + p[7].y / 10, p[4].y - 10 * u / 9};
    const int32_t mx = (p[8].x + p[10].x) / 2;
    const int32_t my = (p[8].y + p[10].y) / 2;
    // For u = 18 the lip centres lie 6 pixels above and 12 below the middle of the two mouth
    // points.
    p[9] = {mx, my - u / 3};
    p[11] = {mx, my + 2 * (u / 3)};
    if (crop != nullptr) {
        for (int32_t i = 0; i < 12; ++i) {
            p[i].x = Min(Max(p[i].x, 0), crop->width - 1);
            p[i].y = Min(Max(p[i].y, 0), crop->height - 1);
        }
    }
}

}  // namespace pexlin_features
