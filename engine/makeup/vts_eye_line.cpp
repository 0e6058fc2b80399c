// Eye-line fix: along each upper lid a soft band whose luma is pulled toward the darkest luma
// near it within the band.
#include <string.h>

#include "vts_curve.h"
#include "vts_fill.h"
#include "vts_image.h"
#include "vts_math.h"
#include "vts_paint.h"

namespace pexlin_makeup {

namespace {

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Layouts for which vtsLumaPtr gives no address are read through the packed pixel, with luma in
// bits 16 to 23.
int32_t ReadLuma(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y) {
    const uint8_t* p = vtsLumaPtr(img, x, y);
    return p != nullptr ? *p : static_cast<int32_t>((vtsImgGetPixel(img, x, y) >> 16) & 0xFF);
}

// Writes the band's non-zero bytes back as luma. The packed 4:2:2 layouts go by whole pixel
// pairs: a last band pixel whose partner lies past the band's right edge is not written.
void WriteBack(__tag_VSVL_OFFSCREEN* img, const __tag_VSVL_OFFSCREEN& band, int32_t left, int32_t top) {
    const bool packed = img->format == VTS_IFMT_YUYV || img->format == VTS_IFMT_Y1VY0U;
    for (int32_t y = 0; y < band.height; ++y) {
        const uint8_t* row = band.plane[0] + static_cast<ptrdiff_t>(y) * band.pitch[0];
        for (int32_t x = 0; x < band.width; ++x) {
            const int32_t X = left + x;
            // A zero byte means the band does not touch this pixel. The pair test uses the image
            // column X, not the band column x, because pairing follows the image.
            if (row[x] == 0 || (packed && (X & 1) == 0 && x + 1 >= band.width)) {
                continue;
            }
            uint8_t* p = vtsLumaPtr(img, X, top + y);
            if (p != nullptr) {
                *p = row[x];
            } else {
                // Only the luma byte is replaced; the low 16 bits carry the old chroma back
                // unchanged.
                const uint32_t old = vtsImgGetPixel(img, X, top + y);
                vtsImgSetPixel(img, X, top + y, (old & 0xFFFFu) | static_cast<uint32_t>(row[x]) << 16);
            }
        }
    }
}

}  // namespace

// Draws a closed strip around the polyline P, turns it into soft weights, finds the darkest nearby
// luma in a horizontal and then a vertical pass, and blends toward it. The results collect in the
// band image and reach the caller's image only in WriteBack, so an earlier failure leaves that
// image unchanged.
int32_t vtsFixEyeLineSkin(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, const VTS_POINT* P, int32_t n) {
    if (image == nullptr || P == nullptr) {
        return VTS_ERR_NULL;
    }
    if (n < 2) {
        return VTS_ERR_POINT_COUNT;
    }
    const int64_t dx = static_cast<int64_t>(P[0].x) - P[n - 1].x, dy = static_cast<int64_t>(P[0].y) - P[n - 1].y;
    const uint64_t d2 = static_cast<uint64_t>(dx * dx + dy * dy);
    const int32_t L = static_cast<int32_t>(vtsLSQRT(d2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d2)));
    // Below 32 pixels between the end points H would be 0 and the strip would have no thickness,
    // so the call succeeds without doing anything.
    if (L < 32) {
        return VTS_OK;
    }
    // H is half the strip thickness and also the search reach: a length of 100 gives 3, and from
    // 256 up it stays 8.
    const int32_t H = L / 32 < 8 ? L / 32 : 8;
    // One block holds both shifted copies, F first and G right behind it. This is why one loop can
    // move all 2 * n points and one free releases them.
    VTS_POINT* F = static_cast<VTS_POINT*>(MMemAlloc(mem, static_cast<uint32_t>(2 * n * sizeof(VTS_POINT))));
    if (F == nullptr) {
        return VTS_ERR_NOMEM;
    }
    VTS_POINT* G = F + n;
    // The copies are shifted across the longer axis of the chord, so a mostly level lid gets a
    // strip above and below it and a steep one gets it left and right.
    const bool horizontal = Abs(static_cast<int32_t>(dx)) >= Abs(static_cast<int32_t>(dy));
    int32_t minX = P[0].x, maxX = P[0].x, minY = P[0].y, maxY = P[0].y;
    auto grow = [&](const VTS_POINT& q) {
        minX = q.x < minX ? q.x : minX;
        maxX = q.x > maxX ? q.x : maxX;
        minY = q.y < minY ? q.y : minY;
        maxY = q.y > maxY ? q.y : maxY;
    };
    grow(P[n - 1]);
    for (int32_t i = 0; i < n; ++i) {
        F[i] = horizontal ? VTS_POINT{P[i].x, P[i].y + H} : VTS_POINT{P[i].x + H, P[i].y};
        G[i] = horizontal ? VTS_POINT{P[i].x, P[i].y - H} : VTS_POINT{P[i].x - H, P[i].y};
        grow(F[i]);
        grow(G[i]);
    }
    // Cutting the band to the image means that left + x and top + y are valid image positions in
    // all the later loops.
    const int32_t left = minX - H > 0 ? minX - H : 0, top = minY - H > 0 ? minY - H : 0;
    const int32_t right = maxX + H < image->width ? maxX + H : image->width;
    const int32_t bottom = maxY + H < image->height ? maxY + H : image->height;
    for (int32_t i = 0; i < 2 * n; ++i) {
        F[i].x -= left;
        F[i].y -= top;
    }
    __tag_VSVL_OFFSCREEN band;
    memset(&band, 0, sizeof(band));
    int32_t res = vtsImgCreate(mem, &band, VTS_IFMT_GREY1, right - left, bottom - top);
    uint8_t* T = nullptr;
    if (res == VTS_OK) {
        vtsImgSet(&band, 0);
        for (int32_t i = 0; i + 1 < n && res == VTS_OK; ++i) {
            res = vtsDrawLineInImage(&band, &F[i], &F[i + 1], 0xFFFFFF, 0);
            if (res == VTS_OK) res = vtsDrawLineInImage(&band, &G[i], &G[i + 1], 0xFFFFFF, 0);
        }
        // The two end caps close the outline; without them the fill from the border would run into
        // the strip.
        if (res == VTS_OK) res = vtsDrawLineInImage(&band, &F[0], &G[0], 0xFFFFFF, 0);
        if (res == VTS_OK) res = vtsDrawLineInImage(&band, &F[n - 1], &G[n - 1], 0xFFFFFF, 0);
    }
    const int32_t w = band.width, h = band.height, pitch = band.pitch[0];
    uint8_t* m = band.plane[0];
    if (res == VTS_OK) {
        VTS_MASK view = {m, pitch, w, h};
        // Marks everything reachable from a border pixel as 254. Where the image edge cuts the
        // strip, the outside can fall into separate pieces, so each border pixel that is still 0
        // starts its own fill.
        auto outside = [&](int32_t x, int32_t y) {
            if (m[static_cast<ptrdiff_t>(y) * pitch + x] == 0 &&
                vtsMaskFillBySeed(mem, &view, &view, nullptr, x, y, nullptr, 0, nullptr, 254) < 0) {
                res = VTS_ERR_NOMEM;
            }
        };
        for (int32_t x = 0; x < w && res == VTS_OK; ++x) {
            outside(x, 0);
            outside(x, h - 1);
        }
        for (int32_t y = 1; y + 1 < h && res == VTS_OK; ++y) {
            outside(0, y);
            outside(w - 1, y);
        }
    }
    if (res == VTS_OK) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                uint8_t& b = m[static_cast<ptrdiff_t>(y) * pitch + x];
                // What the fill did not reach, the outline and the inside it encloses, becomes
                // full weight, and the rest becomes 0.
                b = b == 254 ? 0 : 255;
            }
        }
        res = vtsSmoothBlock(mem, m, pitch, 16, m, pitch, 16, w, h, 2 * H);
    }
    if (res == VTS_OK) {
        // The horizontal minima need their own plane, because the second pass overwrites m while
        // neighbouring pixels still need them.
        T = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(pitch) * static_cast<uint32_t>(h)));
        res = T != nullptr ? VTS_OK : VTS_ERR_NOMEM;
    }
    if (res == VTS_OK) {
        memset(T, 0, static_cast<size_t>(pitch) * h);
        auto at = [&](const uint8_t* plane, int32_t x, int32_t y) { return plane[static_cast<ptrdiff_t>(y) * pitch + x]; };
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                if (at(m, x, y) == 0) continue;
                int32_t lo = 255;
                // The window runs H pixels to each side, cut at the band edges, and counts only
                // pixels with some weight, so dark features outside the strip are not picked up.
                for (int32_t j = x - H > 0 ? x - H : 0; j <= (x + H < w - 1 ? x + H : w - 1); ++j) {
                    if (at(m, j, y) != 0) {
                        const int32_t v = ReadLuma(image, left + j, top + y);
                        lo = v < lo ? v : lo;
                    }
                }
                T[static_cast<ptrdiff_t>(y) * pitch + x] = static_cast<uint8_t>(lo);
            }
        }
        // Takes the minimum of T over H rows up and down, which completes a square search window.
        // From here each byte of m changes from a weight into the new luma; that works in place
        // because the window reads T and not m.
        for (int32_t x = 0; x < w; ++x) {
            for (int32_t y = 0; y < h; ++y) {
                uint8_t& b = m[static_cast<ptrdiff_t>(y) * pitch + x];
                const int32_t weight = b;
                if (weight == 0) continue;
                int32_t R = 255;
                for (int32_t i = y - H > 0 ? y - H : 0; i <= (y + H < h - 1 ? y + H : h - 1); ++i) {
                    const int32_t t = at(T, x, i);
                    if (t != 0 && t < R) R = t;
                }
                // No darker value was found nearby, so the pixel is set to 0 and WriteBack will
                // skip it.
                if (R == 255) {
                    b = 0;
                } else {
                    const int32_t Y = ReadLuma(image, left + x, top + y);
                    // Weights are out of 256. With weight 128, darkest value 40 and own luma 120
                    // the result is (5120 + 15360) >> 8 = 80.
                    b = static_cast<uint8_t>((weight * R + (256 - weight) * Y) >> 8);
                }
            }
        }
        MMemFree(mem, T);
        WriteBack(image, band, left, top);
    }
    vtsImgRelease(mem, &band);
    MMemFree(mem, F);
    return res;
}

}  // namespace pexlin_makeup

using namespace pexlin_makeup;

// Builds each eye's lid curve on first use and keeps it in the engine for later calls. The eyes
// are processed in turn, so if the second fails the first has already been changed.
extern "C" int32_t VTS_AutoEyeLineFix(VTS_CONTEXT e, __tag_VSVL_OFFSCREEN* image) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    if (image == nullptr) {
        return VTS_ERR_NULL;
    }
    __tag_VSVL_OFFSCREEN img;
    // The interior code is needed because WriteBack recognises the packed layouts by their
    // VTS_IFMT values.
    VTS_TransToInteriorImgFmt(&img, image);
    int32_t res = VTS_OK;
    for (int32_t side = 0; side < 2; ++side) {
        VTS_CURVE& curve = e->eyeCurve[side];
        if (curve.count <= 0) {
            vtsReleaseCurve(e->mem, &curve);
            res = vtsCreateEyeCurve(e->mem, e->eye + 4 * side, 4, &curve, &e->eyeLine[side]);
            if (res != VTS_OK) {
                // Dropping a curve that failed to build keeps a later call from taking a partial
                // one for a finished one.
                vtsReleaseCurve(e->mem, &curve);
                return res;
            }
        }
        // eyeLine tells how many leading curve points form the upper lid; it is held to the
        // curve's own length so the fix does not read past the points.
        const int32_t upper = e->eyeLine[side] < curve.count ? e->eyeLine[side] : curve.count;
        res = vtsFixEyeLineSkin(e->mem, &img, curve.points, upper);
        if (res != VTS_OK) {
            return res;
        }
    }
    return res;
}
