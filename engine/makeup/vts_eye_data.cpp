// Eye crops in the eye frame: resampled upright, converted to RGB and contrast-stretched, with the
// eye mask resampled into the same grid.
#include <string.h>

#include "vts_color.h"
#include "vts_image.h"
#include "vts_iris.h"
#include "vts_mask.h"
#include "vts_paint.h"

namespace pexlin_makeup {

namespace {

// The colour family is the third hex digit of the code: 0x21200013 >> 20 is 0x212, whose low
// nibble is 2. An RGB code such as 0x00600013 gives 6 and is refused.
bool IsYuvFamily(uint32_t code) { return ((code >> 20) & 0xF) == 2; }

// Luma and chroma of image pixel (x, y) of a YUV-family image, read the way its layout stores them.
void ReadYuv(const __tag_VSVL_OFFSCREEN* img, int32_t x, int32_t y, int32_t* Y, int32_t* U, int32_t* V) {
    const uint32_t p = vtsImgGetPixel(img, x, y);
    *Y = (p >> 16) & 0xFF;
    *U = (p >> 8) & 0xFF;
    *V = p & 0xFF;
}

uint32_t ToRgb(int32_t Y, int32_t U, int32_t V) {
    return vtsYUV2RGB(static_cast<uint32_t>(Y) << 16 | static_cast<uint32_t>(U) << 8 | static_cast<uint32_t>(V));
}

// Compares in 64 bits before narrowing, so a position far outside the image lands on its edge
// instead of wrapping round.
int32_t ClampTo(int64_t v, int32_t hi) { return static_cast<int32_t>(v < 0 ? 0 : (v > hi ? hi : v)); }

// The three histograms lie back to back, 256 bins each, lowest byte of the pixel first. Passing
// null lets CropBand convert rows without counting them.
void Count(int32_t* hist, uint32_t rgb) {
    if (hist != nullptr) {
        ++hist[rgb & 0xFF];
        ++hist[256 + ((rgb >> 8) & 0xFF)];
        ++hist[512 + ((rgb >> 16) & 0xFF)];
    }
}

// Crops rows [y0, y1) of the box into out (rows of w pixels from the box top); hist holds the B, G
// and R histograms or is null.
void CropBand(const __tag_VSVL_OFFSCREEN* img, const __tag_rect& box, int32_t y0, int32_t y1, uint32_t* out,
              int32_t* hist, const VTS_EYE_FRAME* f) {
    const int32_t w = box.right - box.left;
    // This is 1 / zoom with 15 fraction bits: zoom 65536 gives 32768, so (y * k) >> 15 returns y
    // itself, and zoom 32768 doubles it. It serves the pair path only; the other paths go through
    // Pos_Mask2Img, which rounds where this shift rounds down.
    const uint32_t k = 0x80000000u / static_cast<uint32_t>(f->zoom);
    const int32_t maxX = img->width - 1, maxY = img->height - 1;
    for (int32_t row = y0; row < y1; ++row) {
        const int32_t y = box.top + row;
        uint32_t* o = out + static_cast<ptrdiff_t>(row) * w;
        if (!vtsIsPairLayout(img->format)) {
            for (int32_t col = 0; col < w; ++col) {
                int32_t p[2];
                Pos_Mask2Img(p, box.left + col, y, f);
                int32_t Y, U, V;
                ReadYuv(img, ClampTo(p[0], maxX), ClampTo(p[1], maxY), &Y, &U, &V);
                o[col] = ToRgb(Y, U, V);
                Count(hist, o[col]);
            }
            continue;
        }
        const int64_t yq = (static_cast<int64_t>(y) * k) >> 15;
        int32_t col = 0;
        // Two neighbouring crop pixels keep their own luma but share the mean of their chroma
        // samples, rounded down: 100 and 103 give 101. Pairs are counted from the left edge of the
        // box, not from even image columns.
        for (; col + 1 < w; col += 2) {
            int32_t Ys[2], Us[2], Vs[2];
            for (int32_t i = 0; i < 2; ++i) {
                const int64_t xq = (static_cast<int64_t>(box.left + col + i) * k) >> 15;
                // The fast map may land a pixel past the footprint: the position is clamped.
                const int32_t X = ClampTo((f->cos * xq - f->sin * yq + 0x8000) >> 16, maxX);
                const int32_t Yp = ClampTo((f->sin * xq + f->cos * yq + 0x8000) >> 16, maxY);
                ReadYuv(img, X, Yp, &Ys[i], &Us[i], &Vs[i]);
            }
            const int32_t U = (Us[0] + Us[1]) >> 1, V = (Vs[0] + Vs[1]) >> 1;
            for (int32_t i = 0; i < 2; ++i) {
                o[col + i] = ToRgb(Ys[i], U, V);
                Count(hist, o[col + i]);
            }
        }
        // With an odd width the last column has no partner, so it is mapped by itself and keeps
        // its own chroma.
        if (col < w) {
            int32_t p[2];
            Pos_Mask2Img(p, box.left + col, y, f);
            int32_t Y, U, V;
            ReadYuv(img, ClampTo(p[0], maxX), ClampTo(p[1], maxY), &Y, &U, &V);
            o[col] = ToRgb(Y, U, V);
            Count(hist, o[col]);
        }
    }
}

// Walks the running total once. lo ends as the last value whose total is still under 10% of n, hi
// as the last whose total lies from 10% to under 90%. With n = 100 and totals reaching 10 at value
// 40 and 90 at value 200, lo is 39 and hi is 199. If the total jumps over that middle range in one
// bin, hi stays 255.
void Percentiles(const int32_t* hist, int64_t n, int32_t* lo, int32_t* hi) {
    *lo = 0;
    *hi = 255;
    int64_t cum = 0;
    bool haveHi = false;
    for (int32_t v = 0; v < 256; ++v) {
        cum += hist[v];
        if (cum * 40 < 4 * n) {
            *lo = v;
        } else if (cum * 10 < 9 * n) {
            *hi = v;
            haveHi = true;
        }
    }
    if (!haveHi) {
        *hi = 255;
    }
}

}  // namespace

// Frees the two buffers but not the record itself, and clears the pointers so that a second call
// finds nothing to free. The box fields keep their values.
void vtsReleaseEyeData(MMemMgr mem, VTS_EYE_DATA* d) {
    if (d == nullptr) {
        return;
    }
    if (d->pixels != nullptr) {
        MMemFree(mem, d->pixels);
    }
    if (d->mask != nullptr) {
        MMemFree(mem, d->mask);
    }
    d->pixels = nullptr;
    d->mask = nullptr;
}

void ReleaseBothEyeData(MMemMgr mem, VTS_EYE_DATA pair[2]) {
    if (pair != nullptr) {
        vtsReleaseEyeData(mem, &pair[0]);
        vtsReleaseEyeData(mem, &pair[1]);
    }
}

// Trims the box, checks that it lies in the image, resamples mask and pixels, then stretches the
// contrast in place. The early returns leave the pointers in out as they were, so out must arrive
// with both null. After a later failure, buffers already stored there remain for the caller to
// drop with vtsReleaseEyeData.
int32_t CreateSingleEyeData(MMemMgr mem, const __tag_VSVL_OFFSCREEN* image, const __tag_rect* boxIn,
                            const VTS_AREA_MASK* eyeMask, VTS_EYE_DATA* out, const VTS_EYE_FRAME* f) {
    __tag_rect box = *boxIn;
    const bool withMask = eyeMask != nullptr && eyeMask->data != nullptr;
    if (withMask) {
        const __tag_rect mr = {eyeMask->left, eyeMask->top, eyeMask->right, eyeMask->bottom};
        __tag_rect mapped;
        // The mask rectangle is in image pixels and the box in eye-frame units, so it has to be
        // mapped before the two can be intersected.
        Rect_Img2Mask(&mapped, &mr, f);
        vtsRectIntersect(&box, &box, &mapped);
    }
    const int32_t w = box.right - box.left, h = box.bottom - box.top;
    // The cap of 1 << 22 pixels also keeps the 32-bit size sums below, pitch * h and four times
    // that, from overflowing.
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > (1 << 22)) {
        return VTS_ERR_EYE_BOX;
    }
    __tag_rect foot;
    // The box is mapped back to image pixels and must fit there entirely; one that sticks out is
    // refused, not trimmed.
    Rect_Mask2Img(&foot, &box, f);
    if (foot.left >= foot.right || foot.top >= foot.bottom || foot.left < 0 || foot.top < 0 ||
        foot.right > image->width || foot.bottom > image->height) {
        return VTS_ERR_EYE_BOX;
    }
    out->left = box.left;
    out->top = box.top;
    out->right = box.right;
    out->bottom = box.bottom;
    // Rounds up to a multiple of 4, so w = 37 gives 40. Mask rows are pitch bytes apart, while
    // pixel rows are w entries apart even though their buffer is sized with pitch.
    const int32_t pitch = (w + 3) & ~3;
    if (withMask) {
        out->mask = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(pitch * h)));
        if (out->mask == nullptr) {
            return VTS_ERR_NOMEM;
        }
        memset(out->mask, 0, static_cast<size_t>(pitch) * h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                int32_t p[2];
                // Each crop pixel looks up its nearest source position, so rotation leaves no
                // holes. Positions outside the eye mask keep the 0 set above.
                Pos_Mask2Img(p, box.left + x, box.top + y, f);
                if (p[0] >= eyeMask->left && p[0] < eyeMask->right && p[1] >= eyeMask->top && p[1] < eyeMask->bottom) {
                    out->mask[y * pitch + x] =
                        eyeMask->data[static_cast<ptrdiff_t>(p[1] - eyeMask->top) * eyeMask->pitch + (p[0] - eyeMask->left)];
                }
            }
        }
    }
    out->pixels = static_cast<uint32_t*>(MMemAlloc(mem, static_cast<uint32_t>(pitch * h) * sizeof(uint32_t)));
    int32_t* hist = static_cast<int32_t*>(MMemAlloc(mem, 3 * 256 * sizeof(int32_t)));
    if (out->pixels == nullptr || hist == nullptr) {
        if (hist != nullptr) {
            MMemFree(mem, hist);
        }
        return VTS_ERR_NOMEM;
    }
    memset(hist, 0, 3 * 256 * sizeof(int32_t));
    int32_t res = VTS_OK;
    if (!IsYuvFamily(image->format)) {
        res = VTS_ERR_EYE_CONTRAST;
    } else {
        // The top and bottom 6/32 of the rows are converted but not counted, so the statistics
        // come from the middle. For h = 64, u is 12 and 40 rows count; below h = 6, u is 0 and
        // every row does.
        const int32_t u = 6 * h / 32;
        CropBand(image, box, 0, u, out->pixels, nullptr, f);
        CropBand(image, box, u, h - u, out->pixels, hist, f);
        CropBand(image, box, h - u, h, out->pixels, nullptr, f);
        // Must equal the number of pixels CropBand counted in the middle band, since Percentiles
        // measures its shares against it.
        const int64_t n = static_cast<int64_t>(w) * (h - 2 * u);
        int32_t lo[3], hi[3];
        for (int32_t c = 0; c < 3; ++c) {
            Percentiles(hist + 256 * c, n, &lo[c], &hi[c]);
        }
        // Channels in hist: 0 B, 1 G, 2 R.
        if (lo[0] >= hi[0] || lo[1] >= hi[1] || lo[2] >= hi[2] || (hi[0] - lo[0] < 16 && hi[1] - lo[1] < 16)) {
            // Reached when a channel has no spread, or when blue and green both span less than 16.
            // The crop then stays in out without the stretch.
            res = VTS_ERR_EYE_CONTRAST;
        } else {
            uint8_t lut[3][256];
            for (int32_t c = 0; c < 3; ++c) {
                // 261120 is 255 * 1024, so s is the gain with 10 fraction bits; the test above
                // rules out a zero divisor. With lo = 50 and hi = 150, s is 2611 and value 100
                // maps to 50 * 2611 >> 10 = 127. Values below lo become 0, and large results stop
                // at 255.
                const int32_t s = 261120 / (hi[c] - lo[c]);
                for (int32_t v = 0; v < 256; ++v) {
                    lut[c][v] = static_cast<uint8_t>(ClampTo((static_cast<int64_t>(v - lo[c]) * s) >> 10, 255));
                }
            }
            for (int32_t y = 0; y < h; ++y) {
                uint32_t* row = out->pixels + static_cast<ptrdiff_t>(y) * w;
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t p = row[x];
                    row[x] = static_cast<uint32_t>(lut[0][p & 0xFF]) | static_cast<uint32_t>(lut[1][(p >> 8) & 0xFF]) << 8 |
                             static_cast<uint32_t>(lut[2][(p >> 16) & 0xFF]) << 16;
                }
            }
        }
    }
    MMemFree(mem, hist);
    return res;
}

// The centres are in eye-frame units, because the boxes made from them are used as eye-frame
// boxes. A failure on the second eye leaves the first one filled in pair[0], so the caller should
// release both with ReleaseBothEyeData.
int32_t CreateBothEyeData(MMemMgr mem, VTS_EYE_DATA pair[2], const __tag_VSVL_OFFSCREEN* image,
                          const VTS_AREA_MASK* leftMask, const VTS_AREA_MASK* rightMask, const int32_t leftCentre[2],
                          const int32_t rightCentre[2], const VTS_EYE_FRAME* f) {
    __tag_rect lb, rb;
    GetEyeBox(leftCentre, rightCentre, &lb, &rb);
    const int32_t res = CreateSingleEyeData(mem, image, &lb, leftMask, &pair[0], f);
    if (res != VTS_OK) {
        return res;
    }
    return CreateSingleEyeData(mem, image, &rb, rightMask, &pair[1], f);
}

}  // namespace pexlin_makeup
