// Eye enlargement: the bubble's strength and update rule, the per-region dispatch by format and
// mode, the bubble remap of the YUV layouts, the callback warp of the RGB layouts and the luma
// sharpening of an enlarged eye.
#include <initializer_list>

#include "wdl_sample.h"

namespace wdl {

namespace {

// Radii here are squared, with 0x8000 as 1.0. Raising every r2 below this floor to it keeps the
// scale e constant there, so the middle grows evenly and the falloff to the rim starts only beyond
// it.
constexpr int32_t kRimFloor = 0x599a;    // about 0.7: the inner part is magnified uniformly
constexpr int32_t kGenericFloor = 0x4000;

// Bubble remap of one W x H area from src into dst (a copy of src).
template <Layout L>
void BubbleRemap(const WDL_WARPMODEL* m, const __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst,
                 bool fullHeightChroma) {
    // Only the right half is scanned, and each result is mirrored to the left. Pixels outside the
    // circle are not written, so dst must already hold the source picture.
    const int32_t W = src->width, H = src->height;
    const int32_t s = m->s0, sx = m->columnStep, sy = m->rowStep, ix = m->inverseColumnStep, iy = m->inverseRowStep;
    const int32_t cS = W >> 1, uS = sx >> 1;
    const int32_t lastRow = IsPacked(L) ? H - 1 : H - 2;
    const uint8_t* sy0 = src->plane[0];
    uint8_t* dy0 = dst->plane[0];
    const int32_t sp = src->pitch[0], dp = dst->pitch[0];
    const int32_t chromaRows = fullHeightChroma ? H : H >> 1;
    for (int32_t y = 0; y <= lastRow; ++y) {
        // v runs from -1.0 at the top row towards 1.0, while u counts from the middle column and
        // starts half a step to its right.
        const int32_t v = -0x8000 + y * sy;
        const int32_t vv = Mul15(v, v);
        for (int32_t x = cS; x <= W - 2; ++x) {
            const int32_t u = uS + (x - cS) * sx;
            const int32_t r2 = Mul15(u, u) + vv;
            // u only grows along the row, so once one pixel falls outside the circle the rest do
            // too and the row can end.
            if (r2 > 0x7fff) break;
            const int32_t rc = r2 > kRimFloor ? r2 : kRimFloor;
            // The scale is 1 - s + s * rc, which reaches about 1 at the rim, so the bubble joins
            // the unwarped picture without a seam. With s = 9830 (0.3) and rc at the floor, e =
            // 22938 + 6881 = 29819, about 0.91: the pixel reads from nearer the centre, which
            // enlarges.
            const int32_t e = (0x8000 - s) + Mul15(s, rc);
            const int32_t sv = Mul15(v, e) + 0x8000;
            const int32_t su = Mul15(u, e) - uS;
            // The inverse steps turn the offsets back into pixels with 15 fraction bits. For W =
            // 100 and s = 9830, x = 60 in the middle row has u = 6888 and su = 5940, about 9.05
            // columns, so it reads near column 59.05.
            const int32_t yy = Mul15(iy, sv), xx = Mul15(ix, su);
            const int32_t syi = yy >> 15, fy = yy & 0x7fff;
            // Beside the centre su can be slightly negative. The shift then rounds down to cS - 1
            // and the mask still gives a positive fraction, so the two stay consistent.
            const int32_t sxi = cS + (xx >> 15), fx = xx & 0x7fff;
            // Columns mirror as W - x, and stopping x at W - 2 keeps mx at 2 or more. A source
            // position 59.05 in W = 100 mirrors to 40.95, which is column 100 - 1 - 59 = 40 with
            // the fraction 0x8000 - fx.
            const int32_t mx = W - x, msx = W - 1 - sxi;
            dy0[static_cast<int64_t>(y) * dp + LumaByte<L>(x)] =
                BilinearLuma<L>(sy0, sp, W, H, syi, syi + 1, sxi, fx, fy);
            dy0[static_cast<int64_t>(y) * dp + LumaByte<L>(mx)] =
                BilinearLuma<L>(sy0, sp, W, H, syi, syi + 1, msx, 0x8000 - fx, fy);
            if (IsPacked(L)) {
                // Chroma bytes at 2q + 1 and 2q + 3 of the source row, each to the same kind in the pair.
                const uint8_t* srow = sy0 + static_cast<int64_t>(Clamp(syi, 0, H - 1)) * sp;
                uint8_t* drow = dy0 + static_cast<int64_t>(y) * dp;
                const int32_t cols[2] = {x, mx};
                const int32_t qs[2] = {Clamp(sxi, 0, W - 1), Clamp(msx, 0, W - 1)};
                for (int k = 0; k < 2; ++k) {
                    // Two pixels share one four-byte group, so chroma is written from the odd
                    // column alone.
                    if ((cols[k] & 1) == 0) continue;
                    uint8_t* pair = drow + 4 * (cols[k] >> 1);
                    // For q = 5 the offsets are 11 and 13, whose low two bits are 3 and 1, so the
                    // second byte comes from the next group yet lands in its own kind's slot.
                    for (int32_t off : {2 * qs[k] + 1, 2 * qs[k] + 3}) {
                        // Past the row end, stepping back a whole group of 4 keeps the chroma
                        // kind. With W = 100 and q = 99, offset 201 becomes 197.
                        if (off > 2 * W - 1) off -= 4;
                        pair[(off & 3) == 1 ? 1 : 3] = srow[off];
                    }
                }
                continue;
            }
            // Chroma is handled once per two luma rows, on the odd one. Full-height chroma
            // therefore writes rows y - 1 and y from the same source row, while half-height writes
            // row y >> 1.
            if ((y & 1) == 0) continue;
            const int32_t csx = Clamp(sxi, 0, W - 1);
            // yy has 15 fraction bits, so a shift by 16 also halves the row for half-height
            // chroma. Chroma takes this one row and column without interpolation.
            const int32_t srcRow = Clamp(fullHeightChroma ? yy >> 15 : yy >> 16, 0, chromaRows - 1);
            const int32_t dstRow0 = fullHeightChroma ? y - 1 : y >> 1;
            const int32_t dstRows = fullHeightChroma ? 2 : 1;
            if (L == Layout::kPlanar) {
                const int32_t c0 = csx >> 1;
                // c0 is in range because csx was clamped, but the mirrored column needs its own
                // clamp. The (W + 1) >> 1 counts the extra chroma column of an odd width.
                const int32_t c1 = Clamp((csx >> 1) + ((W - 1 - 2 * csx) >> 1), 0, ((W + 1) >> 1) - 1);
                for (int p = 1; p <= 2; ++p) {
                    const uint8_t* sr = src->plane[p] + static_cast<int64_t>(srcRow) * src->pitch[p];
                    for (int32_t k = 0; k < dstRows; ++k) {
                        uint8_t* dr = dst->plane[p] + static_cast<int64_t>(dstRow0 + k) * dst->pitch[p];
                        dr[x >> 1] = sr[c0];
                        dr[mx >> 1] = sr[c1];
                    }
                }
            } else {
                // Clearing the low bit puts the byte offset at the start of an interleaved chroma
                // pair. Both bytes are copied together, so their order does not matter here.
                const int32_t c0 = csx & ~1;
                const int32_t c1 = Clamp(c0 + ((W - 1 - 2 * csx) & ~1), 0, (W - 1) & ~1);
                const int32_t d0 = x & ~1;
                const int32_t d1 = d0 + ((W - 2 * x) & ~1);
                const uint8_t* sr = src->plane[1] + static_cast<int64_t>(srcRow) * src->pitch[1];
                for (int32_t k = 0; k < dstRows; ++k) {
                    uint8_t* dr = dst->plane[1] + static_cast<int64_t>(dstRow0 + k) * dst->pitch[1];
                    dr[d0] = sr[c0];
                    dr[d0 + 1] = sr[c0 + 1];
                    dr[d1] = sr[c1];
                    dr[d1 + 1] = sr[c1 + 1];
                }
            }
        }
    }
}

// One channel value of the RGB warp: bilinear at (col, row) with fractions, truncating.
inline int32_t Blend(int32_t p00, int32_t p10, int32_t p01, int32_t p11, int32_t fx, int32_t fy) {
    // t and b keep 15 fraction bits until the final shift. Values 10 and 13 at fx = 0x4000 give
    // 376832, which is 11.5, and with fy = 0 the result is 11.
    const int32_t t = p00 * 0x8000 + fx * (p10 - p00);
    const int32_t b = p01 * 0x8000 + fx * (p11 - p01);
    return (Mul15(fy, b - t) + t) >> 15;
}

// Pixel of the RGB warp at (cx, cy) with fractions into dst at (x, y).
void WarpPixelRgb(const __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst, int32_t bpp, int32_t cx, int32_t cy,
                  int32_t fx, int32_t fy, int32_t x, int32_t y) {
    const int32_t W = src->width, H = src->height;
    // Both neighbours are clamped separately, so at the last column or row the edge pixel is
    // blended with itself instead of reading past the plane.
    const int32_t c0 = Clamp(cx, 0, W - 1), c1 = Clamp(cx + 1, 0, W - 1);
    const int32_t r0 = Clamp(cy, 0, H - 1), r1 = Clamp(cy + 1, 0, H - 1);
    const uint8_t* row0 = src->plane[0] + static_cast<int64_t>(r0) * src->pitch[0];
    const uint8_t* row1 = src->plane[0] + static_cast<int64_t>(r1) * src->pitch[0];
    uint8_t* out = dst->plane[0] + static_cast<int64_t>(y) * dst->pitch[0] + static_cast<int64_t>(x) * bpp;
    if (bpp == 3) {
        for (int k = 0; k < 3; ++k) {
            out[k] = static_cast<uint8_t>(Clamp(
                Blend(row0[3 * c0 + k], row0[3 * c1 + k], row1[3 * c0 + k], row1[3 * c1 + k], fx, fy), 0, 255));
        }
        return;
    }
    auto px = [](const uint8_t* row, int32_t c) { return static_cast<uint32_t>(row[2 * c] | (row[2 * c + 1] << 8)); };
    const uint32_t p[4] = {px(row0, c0), px(row0, c1), px(row1, c0), px(row1, c1)};
    // The 5, 6 and 5 bit fields are spread to 8-bit scale and blended apart, since blending the
    // packed word would carry from one field into the next.
    int32_t lo[4], mid[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        lo[k] = static_cast<int32_t>((p[k] & 0x1f) << 3);
        mid[k] = static_cast<int32_t>((p[k] >> 3) & 0xfc);
        hi[k] = static_cast<int32_t>((p[k] >> 8) & 0xf8);
    }
    int32_t l = Clamp(Blend(lo[0], lo[1], lo[2], lo[3], fx, fy), 0, 255);
    int32_t m = Clamp(Blend(mid[0], mid[1], mid[2], mid[3], fx, fy), 0, 255);
    int32_t h = Clamp(Blend(hi[0], hi[1], hi[2], hi[3], fx, fy), 0, 255);
    // Rounds to the nearest step the field can hold: a blend of 12 has bit 4 set, becomes 20 and
    // packs as 2. Inputs are at most 248, so the sum stays within 255 and the mask does not wrap
    // it.
    if (l & 4) l = (l + 8) & 0xff;
    if (m & 2) m = (m + 4) & 0xff;
    if (h & 4) h = (h + 8) & 0xff;
    const uint32_t packed = ((static_cast<uint32_t>(m) & 0xfc) << 3) | ((static_cast<uint32_t>(l) >> 3) & 0x1f) |
                            ((static_cast<uint32_t>(h) >> 3) << 11);
    out[0] = static_cast<uint8_t>(packed);
    out[1] = static_cast<uint8_t>(packed >> 8);
}

// Generic warp of the RGB layouts; the model's update callback decides the effect.
void CallbackWarp(WDL_WARPMODEL* m, const __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst, int32_t bpp) {
    const int32_t W = src->width, H = src->height;
    const int32_t sx = m->columnStep, sy = m->rowStep, ix = m->inverseColumnStep, iy = m->inverseRowStep;
    int32_t cS = 0, uS = -0x8000, rS = 0, vS = -0x8000;
    int mirror = 0;  // 1 columns, 2 rows
    // With mirroring, half the area is scanned and the callback's result for one pixel serves its
    // partner too, so the callback's effect must be symmetric about that axis. Other scanKind
    // values visit all pixels.
    if (m->scanKind == 1) {
        cS = W >> 1;
        uS = sx / 2;
        mirror = 1;
    } else if ((m->scanKind & 2) != 0) {
        rS = H >> 1;
        vS = sy / 2;
        mirror = 2;
    }
    for (int32_t y = rS; y < H; ++y) {
        const int32_t v = vS + (y - rS) * sy;
        const int32_t vv = Mul15(v, v);
        for (int32_t x = cS; x < W; ++x) {
            const int32_t u = uS + (x - cS) * sx;
            const int32_t uu = Mul15(u, u);
            const int32_t r2 = uu + vv;
            // Unlike in BubbleRemap, a row may start left of the circle and enter it later, so
            // this must skip the pixel and not end the row.
            if (r2 > 0x7fff) continue;
            int32_t rc = r2 > kGenericFloor ? r2 : kGenericFloor;
            // Inside these bounds r2 is below 9830 + 1747 = 11577, so rc is still the floor 16384.
            // The bump adds at most 87 and fades to zero as uu nears 9830 or vv nears 1747.
            if (vv < 1747 && uu > 6554 && uu < 9830) rc += Mul15(9830 - uu, 1747 - vv) >> 1;
            int32_t u1 = u, v1 = v;
            if (m->update != nullptr) m->update(rc, &u1, &v1, m);
            const int32_t xx = Mul15(u1 - uS, ix), yy = Mul15(v1 - vS, iy);
            const int32_t sxi = cS + (xx >> 15), syi = rS + (yy >> 15);
            const int32_t fx = xx & 0x7fff, fy = yy & 0x7fff;
            // Pixels whose four source neighbours are not all inside the area are skipped and keep
            // what dst already holds, as does their mirror partner.
            if (sxi < 0 || sxi >= W - 1 || syi < 0 || syi >= H - 1) continue;
            WarpPixelRgb(src, dst, bpp, sxi, syi, fx, fy, x, y);
            if (mirror == 1 && W - x >= 0 && W - x < W) {
                WarpPixelRgb(src, dst, bpp, W - 1 - sxi, syi, 0x8000 - fx, fy, W - x, y);
            } else if (mirror == 2 && H - y >= 0 && H - y < H) {
                WarpPixelRgb(src, dst, bpp, sxi, H - 1 - syi, fx, 0x8000 - fy, x, H - y);
            }
        }
    }
}

// Reads neighbours from src while writing dst, so the two must not overlap. Only luma bytes are
// written; in packed layouts the caller must supply the chroma bytes of dst.
template <Layout L>
void SharpenLuma(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                 float strength) {
    // The gain has 12 fraction bits and is divided by 14, the total weight of the neighbours, so
    // strength 1.0 gives 293 and adds the full difference between the pixel and their weighted
    // mean.
    const int32_t g = static_cast<int32_t>(strength * 4096.0f / 14.0f + 0.5f);
    auto Y = [&](int32_t x, int32_t y) {
        return static_cast<int32_t>(src[static_cast<int64_t>(y) * srcPitch + LumaByte<L>(x)]);
    };
    auto put = [&](int32_t x, int32_t y, int32_t value) {
        dst[static_cast<int64_t>(y) * dstPitch + LumaByte<L>(x)] = static_cast<uint8_t>(value);
    };
    for (int32_t y = 0; y < height; ++y) {
        const bool frameRow = y < 4 || y >= height - 4;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t m = Y(x, y);
            // The kernel reaches three columns and two rows, so the copied border of four keeps
            // its reads inside. An area under 8 pixels in either direction is copied whole.
            if (frameRow || x < 4 || x >= width - 4) {
                put(x, y, m);
                continue;
            }
            const int32_t U1 = Y(x, y - 1), D1 = Y(x, y + 1), L1 = Y(x - 1, y), R1 = Y(x + 1, y);
            const int32_t du = U1 > D1 ? U1 - D1 : D1 - U1;
            const int32_t dl = L1 > R1 ? L1 - R1 : R1 - L1;
            // Flat spots are copied so that noise is not amplified. The differences are joined
            // bitwise: 4 and 3 make 7 and count as an edge, although neither exceeds 5.
            if ((du | dl) <= 5) {
                put(x, y, m);
                continue;
            }
            // The weights sum to zero, so even areas give t = 0. With m = 110 and neighbours
            // averaging 100, t = 140 and the pixel rises by 140 * 293 >> 12 = 10.
            const int32_t t = 14 * m - 2 * (U1 + D1 + L1 + R1) -
                              (Y(x - 2, y) + Y(x + 2, y) + Y(x - 3, y) + Y(x + 3, y) + Y(x, y - 2) + Y(x, y + 2));
            put(x, y, Clamp(m + ((t * g) >> 12), 0, 255));
        }
    }
}

}  // namespace

// Must run before an eye enlargement, because wdlCallForModel does not set s0. Intensity 1000 maps
// to 3.0 and 100 to 9830, about 0.3; the 64-bit product prevents overflow at large intensities.
void wdlInitBubble(int32_t intensity, WDL_WARPMODEL* model) {
    const int32_t s = static_cast<int32_t>(static_cast<int64_t>(intensity) * 0x18000 / 1000);
    model->s0 = s;
    model->s1 = s;
}

// Applies the same scale as BubbleRemap, but leaves the floor on r2 to the caller. With s0 = 9830
// and r2 = 0x4000, e = 27853 and u = 10000 becomes 8500.
void wdlUpdateValueBubble(int32_t r2, int32_t* u, int32_t* v, WDL_WARPMODEL* model) {
    const int32_t e = (0x8000 - model->s0) + Mul15(r2, model->s0);
    *u = Mul15(e, *u);
    *v = Mul15(e, *v);
}

void wdlSharpenEdge_YUYV(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst,
                         int32_t dstPitch, float strength) {
    SharpenLuma<Layout::kYUYV>(src, width, height, srcPitch, dst, dstPitch, strength);
}

void wdlSharpenEdge_YVYU(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst,
                         int32_t dstPitch, float strength) {
    SharpenLuma<Layout::kYVYU>(src, width, height, srcPitch, dst, dstPitch, strength);
}

void wdlSharpenEdge_YUVPlanar(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, uint8_t* dst,
                              int32_t dstPitch, float strength) {
    SharpenLuma<Layout::kPlanar>(src, width, height, srcPitch, dst, dstPitch, strength);
}

int32_t wdlCallForModel(MMemMgr, WDL_WARPMODEL* model, __tag_VSVL_OFFSCREEN* src, __tag_VSVL_OFFSCREEN* dst,
                        int32_t, int32_t mode, int32_t, uint32_t format) {
    const int32_t W = src->width, H = src->height;
    if (W <= 0 || H <= 0) return WDL_ERR_PARAM;
    // The range from -1.0 to 1.0 is 0x10000 wide, so W = 100 gives a step of 656. Adding 1 keeps
    // the step above zero for huge sizes. The steps must be set before any warp below reads them.
    model->columnStep = 0x10000 / W + 1;
    model->rowStep = 0x10000 / H + 1;
    model->inverseColumnStep = WDL_Inverse(model->columnStep);
    model->inverseRowStep = WDL_Inverse(model->rowStep);
    const bool eye = mode == WDL_MODE_EYE_ENLARGE;
    uint8_t* const none = nullptr;
    switch (format) {
        case 0x601: case 0x605: case 0x603:
            if (eye) {
                if (dst == nullptr) return WDL_ERR_PARAM;
                BubbleRemap<Layout::kPlanar>(model, src, dst, format == 0x603);
                return WDL_OK;
            }
            // Outside eye mode a null dst is passed on as null planes and zero pitches, whereas
            // the bubble remap rejects it.
            return wdlDistortSlimface_YUVPlanar(model, src->plane[0], src->pitch[0], src->plane[1], src->plane[2],
                                                src->pitch[1], W, H, format, dst ? dst->plane[0] : none,
                                                dst ? dst->pitch[0] : 0, dst ? dst->plane[1] : none,
                                                dst ? dst->plane[2] : none, dst ? dst->pitch[1] : 0,
                                                model->orientation, nullptr, nullptr, 0);
        case 0x801: case 0x802: case 0x803:
            if (eye) {
                if (dst == nullptr) return WDL_ERR_PARAM;
                BubbleRemap<Layout::kSemiPlanar>(model, src, dst, format == 0x803);
                return WDL_OK;
            }
            return wdlDistortSlimface_YUV_LP(model, src->plane[0], src->pitch[0], src->plane[1], src->pitch[1], W, H,
                                             format, dst ? dst->plane[0] : none, dst ? dst->pitch[0] : 0,
                                             dst ? dst->plane[1] : none, dst ? dst->pitch[1] : 0, model->orientation,
                                             nullptr, nullptr, 0);
        case 0x501: case 0x506:
            if (eye) {
                if (dst == nullptr) return WDL_ERR_PARAM;
                if (format == 0x501) {
                    BubbleRemap<Layout::kYUYV>(model, src, dst, false);
                } else {
                    BubbleRemap<Layout::kYVYU>(model, src, dst, false);
                }
                return WDL_OK;
            }
            return wdlDistortSlimface_YUVChunky(model, src->plane[0], W, H, src->pitch[0],
                                                dst ? dst->plane[0] : none, dst ? dst->pitch[0] : 0,
                                                model->orientation, format == 0x506 ? 1 : 0, nullptr, nullptr, 0);
        // The RGB layouts ignore mode; model->update alone picks the effect, and a null callback
        // leaves the coordinates unchanged.
        case 0x101: case 0x105: case 0x201: case 0x204:
            if (dst == nullptr || dst->plane[0] == nullptr) return WDL_ERR_PARAM;
            CallbackWarp(model, src, dst, format == 0x201 || format == 0x204 ? 3 : 2);
            return WDL_OK;
        // An unlisted format reports success although dst is left untouched.
        default:
            return WDL_OK;
    }
}

}  // namespace wdl

// Either pointer may be null, in which case that coordinate is not written.
extern "C" void wdlGetCenterBubble(int32_t* cx, int32_t* cy) {
    if (cx != nullptr) *cx = 0;
    if (cy != nullptr) *cy = 0;
}
