// Skin mask of the context's image: face masks at a reduced scale, fall-off below the mouth, caps
// along brows, eyes and mouth, the whole-image colour step and smoothing.
#include <stddef.h>

#include <algorithm>

#include "ql31_face_mask.h"
#include "ql31_flood.h"
#include "ql31_memory.h"
#include "skin_context.h"
#include "skin_mask.h"
#include "vdk.h"

namespace pexlin_skin {

namespace {

// Builds the byte mask that weights the skin pixels of the context's image and keeps it in the
// context, so later requests get it back without work. VQL_SkinMaskDetect brings the landmark sets
// into one layout, picks a power-of-two scale and hands over to BuildMask. There the face masks
// come first, then the fall-off and the caps that lower them, then the colour step, which can only
// raise pixels, the caps again, and smoothing last. In video mode the colour histogram in the
// context is carried from one image to the next.
constexpr int32_t kMaxMaskPixels = 32768;

inline uint8_t* MaskAt(const QL31_MASK& m, int32_t x, int32_t y) {
    return m.data + static_cast<ptrdiff_t>(y) * m.pitch + x;
}

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

struct Pt {
    int32_t x, y;
};

inline Pt PointOf(const QL31_FACE_POINTS& f, int32_t k) { return {f.xy[2 * k], f.xy[2 * k + 1]}; }

// Fall-off of one face below its mouth (points 75 and 81). 0 or -201.
int32_t MouthFallOff(MMemMgr mgr, QL31_MASK* mask, const QL31_FACE_POINTS& f, int32_t s) {
    const int32_t W = mask->width, H = mask->height;
    const Pt p0 = PointOf(f, 75), q0 = PointOf(f, 81);
    const Pt P = {p0.x / s, p0.y / s}, Q = {q0.x / s, q0.y / s};
    const Pt mc = {(P.x + Q.x) / 2, (P.y + Q.y) / 2};
    auto value = [&](int32_t x, int32_t y) { return *MaskAt(*mask, x, y); };
    // Start pixel: the first non-zero pixel on growing squares around the mouth centre.
    int32_t sx = -1, sy = -1;
    // For each l only the rows l above and l below the centre are read, the upper one first, over
    // the columns within l of the centre. Setting sx ends both loops, so the first hit becomes the
    // seed of the flood.
    for (int32_t l = 0; l < W / 2 && sx < 0; ++l) {
        for (int32_t x = std::max(0, mc.x - l); x < std::min(W, mc.x + l + 1) && sx < 0; ++x) {
            if (mc.y - l >= 0 && mc.y - l < H && value(x, mc.y - l) != 0) {
                sx = x;
                sy = mc.y - l;
            } else if (mc.y + l >= 0 && mc.y + l < H && value(x, mc.y + l) != 0) {
                sx = x;
                sy = mc.y + l;
            }
        }
    }
    // No mask pixel near the mouth means there is nothing to fade, which counts as success.
    if (sx < 0) return VQL_OK;
    const int32_t cells = W * H;
    // region is packed at W bytes a row, while the mask has its own pitch. Keeping the flood
    // result apart lets the fade change mask values without losing track of which pixels belong to
    // this face.
    uint8_t* region = static_cast<uint8_t*>(QL31JMemAlloc(mgr, cells));
    int32_t* stack = static_cast<int32_t*>(QL31JMemAlloc(mgr, cells * static_cast<int32_t>(sizeof(int32_t))));
    if (region == nullptr || stack == nullptr) {
        QL31JMemFree(mgr, region);
        QL31JMemFree(mgr, stack);
        return VQL_ERR_NOMEM;
    }
    QL31JMemSet(region, 0, cells);
    const __tag_rect box = QL31Flood(
        stack, cells + 4, W, {0, 0, W, H}, sx, sy,
        [&](int32_t x, int32_t y) { return region[y * W + x] == 0 && value(x, y) != 0; },
        [&](int32_t x, int32_t y) { region[y * W + x] = 1; });
    const int32_t x0 = box.left, x1 = box.right, y0 = box.top, y1 = box.bottom;
    const int32_t dx = Q.x - P.x, dy = Q.y - P.y;
    // Walk coordinate t (rows, or columns), across coordinate range [a0, a1].
    const bool rows = Abs(dx) >= Abs(dy);
    // The direction follows the order of the two mouth points, so a turned face still fades to the
    // proper side. With P left of Q rows are walked downwards; with Q below P, as after a quarter
    // turn clockwise, columns are walked to the left.
    const int32_t step = rows ? (dx > 0 ? 1 : -1) : (dy > 0 ? -1 : 1);
    const int32_t start = rows ? P.y : P.x, limit = rows ? H : W;
    // The span across covers the flooded box and the mouth point P and is clipped to the mask, so
    // the loops over it need no bounds test.
    const int32_t a0 = std::max(0, rows ? std::min(x0, P.x) : std::min(y0, P.y));
    const int32_t a1 = std::min((rows ? W : H) - 1, rows ? std::max(x1, P.x) : std::max(y1, P.y));
    auto at = [&](int32_t t, int32_t a) { return rows ? Pt{a, t} : Pt{t, a}; };
    // Tells whether line t holds a mask pixel within the span, from this region or another. A line
    // outside the mask counts as empty, which also ends the walk at the border.
    auto counts = [&](int32_t t) {
        if (t < 0 || t >= limit) return false;
        for (int32_t a = a0; a <= a1; ++a) {
            const Pt p = at(t, a);
            if (value(p.x, p.y) != 0) return true;
        }
        return false;
    };
    int32_t t = start, end;
    for (;;) {
        if (!counts(t)) {
            end = t;
            break;
        }
        if (t + step == 0) {
            end = 0;
            break;
        }
        t += step;
    }
    // The length is fixed before the fade starts, because counts reads the same mask that the fade
    // changes. If the mouth line itself is empty, end equals start and nothing is faded.
    const int32_t len = Abs(end - start);
    if (len > 0) {
        for (t = start; t >= 0 && t < limit; t += step) {
            const int32_t d = Abs(t - start);
            // The weight falls linearly from 256 at the mouth to 0 at the end line. With len = 10
            // it is 256 at d = 0, 128 at d = 5 and 0 at d = 10; d = 11 gives -25 and ends the
            // loop.
            const int32_t v = 256 - (256 * d) / len;
            if (v < 0) break;
            for (int32_t a = a0; a <= a1; ++a) {
                const Pt p = at(t, a);
                // Pixels outside the flooded region keep their value, so a separate face within
                // the same span is not dimmed.
                if (region[p.y * W + p.x] == 0) continue;
                uint8_t* m = MaskAt(*mask, p.x, p.y);
                // The fade only lowers pixels. The 256 at the mouth is never below a byte value,
                // so the cast cannot wrap.
                if (v < *m) *m = static_cast<uint8_t>(v);
            }
            if (t + step == 0) break;
        }
    }
    QL31JMemFree(mgr, region);
    QL31JMemFree(mgr, stack);
    return VQL_OK;
}

}  // namespace


// Limits a line five pixels wide to at most cap, walking the longer axis pixel by pixel and
// brushing two pixels to each side on the other axis. Lower pixels stay as they are, so drawing a
// line twice gives the same mask.
void QL31MaskCapLine(QL31_MASK* mask, int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t s, uint8_t cap) {
    const int32_t W = mask->width, H = mask->height;
    // Below 5 pixels the clamping range from 2 to W - 3 would be empty, and s is a divisor.
    if (W < 5 || H < 5 || s < 1) return;
    auto clampPt = [&](int32_t x, int32_t y) {
        // The inset of two pixels keeps the whole brush inside the mask, so capAt needs no bounds
        // test.
        return Pt{std::min(std::max(x / s, 2), W - 3), std::min(std::max(y / s, 2), H - 3)};
    };
    Pt A = clampPt(ax, ay), B = clampPt(bx, by);
    // Equal ends would divide by zero below. This also skips lines whose two points are (0, 0) in
    // the outline layout, since both ends clamp to (2, 2).
    if (A.x == B.x && A.y == B.y) return;
    auto capAt = [&](int32_t x, int32_t y) {
        uint8_t* m = MaskAt(*mask, x, y);
        if (*m > cap) *m = cap;
    };
    if (Abs(B.x - A.x) <= Abs(B.y - A.y)) {
        // After the swap the divisor is positive and k counts upwards from A.
        if (B.y < A.y) std::swap(A, B);
        // The slope is in 1/32768 pixel per row. From (10, 10) to (14, 18) it is 4 * 32768 / 8 =
        // 16384, so row k = 3 has its centre at 11.5, cut to 11, and columns 9 to 13 are capped.
        const int32_t slope = ((B.x - A.x) * 32768) / (B.y - A.y);
        for (int32_t k = 0; k <= B.y - A.y; ++k) {
            const int32_t c = (A.x * 32768 + k * slope) >> 15;
            for (int32_t x = c - 2; x <= c + 2; ++x) capAt(x, A.y + k);
        }
    } else {
        if (B.x < A.x) std::swap(A, B);
        const int32_t slope = ((B.y - A.y) * 32768) / (B.x - A.x);
        for (int32_t k = 0; k <= B.x - A.x; ++k) {
            const int32_t c = (A.y * 32768 + k * slope) >> 15;
            for (int32_t y = c - 2; y <= c + 2; ++y) capAt(A.x + k, y);
        }
    }
}

void QL31MaskCapFeatures(QL31_MASK* mask, const QL31_FACE_POINTS* faces, int32_t count, int32_t s) {
    // Each entry holds two outline point indices and the cap for the line between them: the first
    // two lines keep up to 128, the other three up to 64.
    static const int32_t kLines[5][3] = {{19, 24, 128}, {29, 34, 128}, {39, 45, 64}, {51, 57, 64}, {75, 81, 64}};
    for (int32_t i = 0; i < count; ++i) {
        for (const auto& l : kLines) {
            const QL31_FACE_POINTS& f = faces[i];
            QL31MaskCapLine(mask, f.xy[2 * l[0]], f.xy[2 * l[0] + 1], f.xy[2 * l[1]], f.xy[2 * l[1] + 1], s,
                            static_cast<uint8_t>(l[2]));
        }
    }
}

// Points that the input does not supply stay at (0, 0), which QL31MaskCapLine then skips. Clearing
// comes first, so a null pointer or an unknown count also leaves defined output.
void QL31ToOutlineLayout(const VQL_POINTSET& set, QL31_FACE_POINTS* out) {
    for (int32_t& v : out->xy) v = 0;
    out->count = kQL31OutlinePoints;
    const int32_t* k = set.points;
    if (k == nullptr) return;
    auto put = [&](int32_t to, int32_t x, int32_t y) {
        out->xy[2 * to] = x;
        out->xy[2 * to + 1] = y;
    };
    auto kx = [&](int32_t i) { return k[2 * i]; };
    auto ky = [&](int32_t i) { return k[2 * i + 1]; };
    if (set.count == kQL31OutlinePoints) {
        for (int32_t i = 0; i < 2 * kQL31OutlinePoints; ++i) out->xy[i] = k[i];
    } else if (set.count == 16) {
        // Entry i is the outline index that receives input point i. The sixteenth input point has
        // no entry because it is turned into two points below.
        static const int32_t kMap[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
        for (int32_t i = 0; i < 15; ++i) put(kMap[i], kx(i), ky(i));
        // Outline points 67 and 70 lie to either side of input point 15, an eighth of the way from
        // point 0 to point 7. With those at (100, 200) and (180, 208) and point 15 at (140, 240),
        // they become (130, 239) and (150, 241).
        const int32_t ox = (kx(7) - kx(0)) / 8, oy = (ky(7) - ky(0)) / 8;
        put(67, kx(15) - ox, ky(15) - oy);
        put(70, kx(15) + ox, ky(15) + oy);
    } else if (set.count == 4) {
        put(39, kx(0), ky(0));
        put(57, kx(1), ky(1));
        put(75, kx(2), ky(2));
        put(81, kx(3), ky(3));
        // The two inner points are placed 2/7 of the distance in from each end: ends at x = 100
        // and x = 170 give 120 and 150.
        const int32_t ox = (2 * (kx(1) - kx(0))) / 7, oy = (2 * (ky(1) - ky(0))) / 7;
        put(45, kx(0) + ox, ky(0) + oy);
        put(51, kx(1) - ox, ky(1) - oy);
    }
}

int32_t QL31SkinMaskHistoLen() { return kSkinHistogramBins; }

// Spreads the weight w over the bins whose centres surround the colour, up to eight of them, in
// proportion to nearness on each axis. A colour midway between two centres is shared equally,
// which keeps the histogram smooth although its bins are coarse.
int32_t QL31SkinHistoSplat(int32_t y, int32_t u, int32_t v, int32_t* histogram, int32_t w) {
    // Index of the nearest centre at or below the value; centres lie at 32, 96, 160 and 224 in y,
    // and at 8, 24 and so on in u and v. Below the first centre the index is -1; the loops skip
    // such neighbours, and their share is dropped.
    const int32_t iy0 = y < 32 ? -1 : (y - 32) >> 6;
    const int32_t iu0 = u < 8 ? -1 : (u - 8) >> 4;
    const int32_t iv0 = v < 8 ? -1 : (v - 8) >> 4;
    int32_t best = 0;
    for (int32_t iy = iy0; iy <= iy0 + 1; ++iy) {
        if (iy < 0 || iy > 3) continue;
        const int32_t wy = 64 - Abs(y - (64 * iy + 32));
        for (int32_t iu = iu0; iu <= iu0 + 1; ++iu) {
            if (iu < 0 || iu > 15) continue;
            const int32_t wu = 16 - Abs(u - (16 * iu + 8));
            for (int32_t iv = iv0; iv <= iv0 + 1; ++iv) {
                if (iv < 0 || iv > 15) continue;
                const int32_t wv = 16 - Abs(v - (16 * iv + 8));
                int32_t& bin = histogram[iy * 256 + iu * 16 + iv];
                // A colour exactly on a centre has the weight 64 * 16 * 16 = 16384, which the
                // shift by 14 turns back into the full w.
                bin += (w * wy * wu * wv) >> 14;
                best = std::max(best, bin);
            }
        }
    }
    return best;
}

namespace {

// Uses the index order of QL31SkinHistoSplat, but takes just the bin that contains the colour,
// without interpolation.
inline int32_t BinOf(int32_t y, int32_t u, int32_t v) { return (y >> 6) * 256 + (u >> 4) * 16 + (v >> 4); }

// Y, U, V of image pixel (x, y).
struct ColourReader {
    QL31_IMAGE img;
    bool vu = false;
    void Read(int32_t x, int32_t y, int32_t* Y, int32_t* U, int32_t* V) const {
        if (vu) {
            *Y = img.plane[0][static_cast<ptrdiff_t>(y) * img.pitch[0] + x];
            // One V, U byte pair serves 2 x 2 pixels here, so the row is halved and the column
            // rounded down to even.
            const uint8_t* c = img.plane[1] + static_cast<ptrdiff_t>(y / 2) * img.pitch[1] + (x & ~1);
            *V = c[0];
            *U = c[1];
            return;
        }
        const uint32_t p = QL31ImgGetPixel(&img, x, y);
        *Y = static_cast<int32_t>((p >> 16) & 0xFF);
        *U = static_cast<int32_t>((p >> 8) & 0xFF);
        *V = static_cast<int32_t>(p & 0xFF);
    }
};

}  // namespace

// Learns a colour histogram under the face mask, or takes the kept one if there is no face mask,
// and raises mask pixels where the image shows a frequent colour. out may be the face mask itself,
// as learning has finished reading it before the last loop writes. kept is updated only if that
// last loop ran.
int32_t QL31SkinMaskFromFaceMask(MMemMgr mgr, const QL31_IMAGE* image, const QL31_MASK* faceMask, int32_t* kept,
                                 QL31_MASK* out, int32_t stepX, int32_t stepY) {
    if (image == nullptr || out == nullptr || out->data == nullptr) return VQL_ERR_NULL;
    ColourReader reader{*image};
    if (QL31ImgChunky2Plannar(&reader.img) != VQL_OK) return VQL_ERR_FORMAT;
    reader.vu = reader.img.format == QL31_FMT_YUV420VU;
    const int32_t bins = kSkinHistogramBins;
    int32_t* work = static_cast<int32_t*>(QL31JMemAlloc(mgr, bins * static_cast<int32_t>(sizeof(int32_t))));
    if (work == nullptr) return VQL_ERR_NOMEM;
    QL31JMemSet(work, 0, bins * static_cast<int32_t>(sizeof(int32_t)));
    // The mask pixels that sample the image inside it.
    const int32_t W = std::min(out->width, (reader.img.width - 1) / stepX + 1);
    // Counting this way keeps the sampled positions inside the image: 101 rows at step 4 give 26
    // samples, the last one at row 100.
    const int32_t H = std::min(out->height, (reader.img.height - 1) / stepY + 1);
    bool any = false;
    if (faceMask != nullptr) {
        if (faceMask != out && QL31MaskCpy(faceMask, out) != VQL_OK) {
            QL31JMemFree(mgr, work);
            return VQL_ERR_SIZE;
        }
        int64_t sw = 0, su = 0, sv = 0;
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                const int32_t w = *MaskAt(*out, x, y);
                if (w == 0) continue;
                int32_t Y, U, V;
                reader.Read(x * stepX, y * stepY, &Y, &U, &V);
                sw += w;
                su += static_cast<int64_t>(w) * U;
                sv += static_cast<int64_t>(w) * V;
            }
        }
        // An all-zero face mask has no mean colour to divide out, and kept stays as it was.
        if (sw == 0) {
            QL31JMemFree(mgr, work);
            return VQL_OK;
        }
        if (kept != nullptr) {
            // The history fades by an eighth for each image learned from, so a bin of 800 enters
            // as 700. The product is taken in 64 bits because bins can grow large.
            for (int32_t i = 0; i < bins; ++i) work[i] = static_cast<int32_t>(static_cast<int64_t>(kept[i]) * 7 / 8);
        }
        const int32_t mu = static_cast<int32_t>(su / sw), mv = static_cast<int32_t>(sv / sw);
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                const int32_t w = *MaskAt(*out, x, y);
                if (w == 0) continue;
                int32_t Y, U, V;
                reader.Read(x * stepX, y * stepY, &Y, &U, &V);
                // The test sees chroma shifted so that the face's weighted mean lands on (108,
                // 159), which evens out a colour cast. The histogram takes the unshifted colour,
                // because the lookup below uses raw pixels too.
                if (!QL31IsSkinColour(Y, U - mu + 108, V - mv + 159)) continue;
                QL31SkinHistoSplat(Y, U, V, work, w);
                any = true;
            }
        }
    } else {
        if (kept == nullptr) {
            QL31JMemFree(mgr, work);
            return VQL_OK;
        }
        QL31JMemCpy(work, kept, bins * static_cast<int32_t>(sizeof(int32_t)));
        for (int32_t i = 0; i < bins && !any; ++i) any = work[i] != 0;
    }
    int32_t M = 0;
    for (int32_t i = 0; i < bins; ++i) M = std::max(M, work[i]);
    if (any && M > 0) {
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                int32_t Y, U, V;
                reader.Read(x * stepX, y * stepY, &Y, &U, &V);
                // The fullest bin maps to 255. With M = 4000 a bin of 1000 gives 63 and is
                // ignored, while one of 1100 gives 70 and raises a pixel of 20 to 70.
                const int64_t t = static_cast<int64_t>(work[BinOf(Y, U, V)]) * 255 / M;
                uint8_t* m = MaskAt(*out, x, y);
                if (t > 64 && t > *m) *m = static_cast<uint8_t>(t);
            }
        }
        // Colour matches can lie anywhere, so the mask's rectangle is widened to the whole mask.
        out->left = out->top = 0;
        out->right = out->width;
        out->bottom = out->height;
        if (kept != nullptr) QL31JMemCpy(kept, work, bins * static_cast<int32_t>(sizeof(int32_t)));
    }
    QL31JMemFree(mgr, work);
    return VQL_OK;
}

int32_t QL31RemoveSmallAreaMask(MMemMgr mgr, QL31_MASK* mask) {
    if (mask == nullptr || mask->data == nullptr) return VQL_ERR_NULL;
    const int32_t l = std::max(0, mask->left), t = std::max(0, mask->top);
    const int32_t r = std::min(mask->width, mask->right), b = std::min(mask->height, mask->bottom);
    const int32_t w = r - l, h = b - t;
    if (w <= 0 || h <= 0) return VQL_OK;
    const int32_t vp = QL31JMemLength(w);
    uint8_t* visited = static_cast<uint8_t*>(QL31JMemAlloc(mgr, vp * h));
    int32_t* stack = static_cast<int32_t*>(QL31JMemAlloc(mgr, w * h * static_cast<int32_t>(sizeof(int32_t))));
    if (visited == nullptr || stack == nullptr) {
        QL31JMemFree(mgr, visited);
        QL31JMemFree(mgr, stack);
        return VQL_ERR_NOMEM;
    }
    QL31JMemSet(visited, 0, vp * h);
    // Coordinates in the loops are relative to the clipped rectangle; this accessor adds its
    // corner back.
    auto value = [&](int32_t x, int32_t y) -> uint8_t& { return *MaskAt(*mask, l + x, t + y); };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (value(x, y) == 0 || visited[y * vp + x] != 0) continue;
            // Region pixels are marked 2 while the region is open, 1 once it is closed.
            int64_t sum = 0;
            const __tag_rect box = QL31Flood(
                stack, w * h + 4, w, {0, 0, w, h}, x, y,
                [&](int32_t px, int32_t py) { return visited[py * vp + px] == 0 && value(px, py) != 0; },
                [&](int32_t px, int32_t py) {
                    visited[py * vp + px] = 2;
                    sum += value(px, py);
                });
            const int32_t x0 = box.left, x1 = box.right, y0 = box.top, y1 = box.bottom;
            for (int32_t yy = y0; yy <= y1; ++yy) {
                for (int32_t xx = x0; xx <= x1; ++xx) {
                    uint8_t& v = visited[yy * vp + xx];
                    // A region goes when its mask values add up to less than 2040: eight pixels of
                    // 255 just survive, fifteen of 128 (1920) do not. Testing for 2 spares pixels
                    // of other regions inside the same box.
                    if (v == 2 && sum < 2040) value(xx, yy) = 0;
                    v = 1;
                }
            }
        }
    }
    QL31JMemFree(mgr, visited);
    QL31JMemFree(mgr, stack);
    return VQL_OK;
}

int32_t QL31SkinMaskScale(int32_t width, int32_t height, int32_t* maskWidth, int32_t* maskHeight) {
    const uint32_t W = static_cast<uint32_t>(width), H = static_cast<uint32_t>(height);
    uint32_t s = 2, w = W >> 1, h = H >> 1;
    // Doubles the scale until the mask is small enough. 1920 x 1080 gives 960 x 540 at 2, 480 x
    // 270 at 4 and 240 x 135 = 32400 pixels at 8, which fits. Sizes round down, so a strip
    // narrower than s may lie beyond the mask.
    while (static_cast<uint64_t>(w) * h > kMaxMaskPixels) {
        s *= 2;
        w = W / s;
        h = H / s;
    }
    *maskWidth = static_cast<int32_t>(w);
    *maskHeight = static_cast<int32_t>(h);
    return static_cast<int32_t>(s);
}

}  // namespace pexlin_skin

using namespace pexlin_skin;

namespace {

// Describes the mask without copying it: data points into the context, so the caller must not free
// it or use it after the context has dropped the mask.
void FillOut(const VQL_CONTEXT* ctx, VQL_IMAGE* out) {
    if (out == nullptr) return;
    *out = VQL_IMAGE{};
    out->width = ctx->skinMask.width;
    out->height = ctx->skinMask.height;
    out->format = VQL_FMT_GREY;
    out->pitch[0] = ctx->skinMask.pitch;
    out->data = ctx->skinMask.data;
}

// Expects a created and zeroed ctx->skinMask and a matching ctx->maskScale. With null points the
// fall-off and the caps are skipped. After an error the mask is only partly built and the caller
// has to drop it.
int32_t BuildMask(VQL_CONTEXT* ctx, const QL31_IMAGE& img, QL31_FACE_POINTS* points) {
    const bool hasPoints = points != nullptr;
    QL31_MASK& mask = ctx->skinMask;
    const int32_t s = ctx->maskScale;
    int32_t res = VQL_OK;
    if (ctx->faceCount == 0) {
        // Without faces the mask starts empty if an earlier histogram exists, otherwise at a
        // uniform 128. The choice must come before the allocation further down, which makes the
        // pointer non-null.
        if (ctx->skinHistogram != nullptr) {
            QL31MaskSet(&mask, 0);
        } else {
            QL31MaskSet(&mask, 128);
            mask.left = mask.top = 0;
            mask.right = mask.width;
            mask.bottom = mask.height;
        }
    } else {
        const QL31_FACES faces = {ctx->rects, ctx->faceCount, ctx->angles, points, ctx->pointSets, ctx->frame};
        res = QL31FaceMaskFromFaceRectEx(ctx->mgr, static_cast<VDK_CONTEXT*>(ctx->region), &img, &faces, s, s, &mask,
                                         (ctx->flags & VQL_FLAG_REGION_MASK) != 0 ? 1 : 0);
        if (res != VQL_OK) return res;
        if (hasPoints) {
            for (int32_t i = 0; i < ctx->faceCount; ++i) {
                res = MouthFallOff(ctx->mgr, &mask, points[i], s);
                if (res != VQL_OK) return res;
            }
            QL31MaskCapFeatures(&mask, points, ctx->faceCount, s);
        }
    }
    if ((ctx->flags & VQL_FLAG_IMAGE_SKIN_COLOUR) != 0) {
        if (ctx->skinHistogram == nullptr) {
            const int32_t bytes = kSkinHistogramBins * static_cast<int32_t>(sizeof(int32_t));
            ctx->skinHistogram = static_cast<int32_t*>(QL31JMemAlloc(ctx->mgr, bytes));
            if (ctx->skinHistogram == nullptr) return VQL_ERR_NOMEM;
            QL31JMemSet(ctx->skinHistogram, 0, bytes);
        }
        // Only video hands the stored histogram on, so a single image neither uses nor leaves a
        // colour history. It gets the removal of small regions instead.
        const bool video = (ctx->flags & VQL_FLAG_VIDEO) != 0;
        res = QL31SkinMaskFromFaceMask(ctx->mgr, &img, ctx->faceCount > 0 ? &mask : nullptr,
                                       video ? ctx->skinHistogram : nullptr, &mask, s, s);
        if (res == VQL_OK && !video) res = QL31RemoveSmallAreaMask(ctx->mgr, &mask);
        if (res != VQL_OK) return res;
        // The colour step may have raised brows, eyes and mouth again, so the caps are applied a
        // second time.
        if (hasPoints) QL31MaskCapFeatures(&mask, points, ctx->faceCount, s);
    }
    // Smoothing comes last so that it also blends the hard edges left by the caps and the colour
    // threshold.
    return QL31SmoothMask(ctx->mgr, &mask, &mask, 8);
}

}  // namespace

extern "C" {

int32_t VQL_SkinMaskDetect(VQL_CONTEXT* context, const void* reserved, const VQL_IMAGE* image, VQL_IMAGE* out) {
    (void)reserved;
    if (context == nullptr) {
        if (out != nullptr) *out = VQL_IMAGE{};
        return VQL_ERR_NULL;
    }
    VQL_CONTEXT* ctx = context;
    if (ctx->faceCount == 0 && (ctx->flags & VQL_FLAG_IMAGE_SKIN_COLOUR) == 0) return VQL_ERR_NO_FACES;
    // A finished mask is returned whatever image is passed, so it has to be dropped before another
    // image can be masked.
    if (ctx->skinMask.data != nullptr) {
        FillOut(ctx, out);
        return VQL_OK;
    }
    const QL31_IMAGE img = image != nullptr ? QL31FromPublic(*image) : ctx->image;
    QL31_FACE_POINTS* points = nullptr;
    int32_t res = VQL_OK;
    if (ctx->pointSets != nullptr && ctx->faceCount > 0) {
        points = static_cast<QL31_FACE_POINTS*>(
            QL31JMemAlloc(ctx->mgr, ctx->faceCount * static_cast<int32_t>(sizeof(QL31_FACE_POINTS))));
        // A failed allocation only sets res, so that it still passes through the common clean-up
        // at the end.
        if (points == nullptr) res = VQL_ERR_NOMEM;
        for (int32_t i = 0; points != nullptr && i < ctx->faceCount; ++i) QL31ToOutlineLayout(ctx->pointSets[i], &points[i]);
    }
    int32_t mw = 0, mh = 0;
    if (res == VQL_OK) {
        // BuildMask reads the scale from the context, and softening later uses it to map mask
        // pixels back to image pixels.
        ctx->maskScale = QL31SkinMaskScale(img.width, img.height, &mw, &mh);
        res = QL31MaskCreate(ctx->mgr, &ctx->skinMask, mw, mh);
    }
    if (res == VQL_OK) {
        ctx->skinMaskCapacity = ctx->skinMask.pitch * mh;
        QL31JMemSet(ctx->skinMask.data, 0, ctx->skinMaskCapacity);
        res = BuildMask(ctx, img, points);
    }
    // A mask whose build failed is not kept: the next request builds it again.
    if (res != VQL_OK) SkinMaskDrop(ctx);
    QL31JMemFree(ctx->mgr, points);
    FillOut(ctx, out);
    return res;
}

}  // extern "C"
