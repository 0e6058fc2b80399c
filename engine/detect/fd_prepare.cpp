// Detection image preparation: the full working image and the half-resolution skin mask from the input
// image in one pass, the per-scale re-zoom into level image 0, the verification crop zoom, and the
// exported resampling routines without callers.
#include <math.h>
#include <string.h>

#include "fd_engine.h"
#include "fpvf_integral.h"

namespace pexlin_detect {

namespace {

// 16.16 grid of a factor: step R and start S, output centres on source centres.
struct Grid {
    // Source advance per output sample; 65536 is one source sample.
    int32_t R;
    // Source position of output sample 0, so sample i lies at S + i * R. It is negative when R is
    // below 65536.
    int32_t S;
};

// Floor to int32 without an out-of-range cast, which is undefined in C++. The test is negated so
// that NaN also ends at INT32_MIN, and 2147483520 is the largest float below 2^31.
int32_t FloorClamp(float v) {
    if (!(v > -2147483648.0f)) {
        return INT32_MIN;
    }
    return v >= 2147483520.0f ? 2147483520 : static_cast<int32_t>(floorf(v));
}

// The factor counts source samples per output sample. The start is (f - 1) / 2: f = 2 gives R =
// 131072 and S = 32768, so output 0 reads halfway between samples 0 and 1, while f = 0.5 gives S =
// -16384, a quarter sample before the first.
Grid GridOf(float f) {
    Grid g;
    g.R = FloorClamp(f * 65536.0f + 0.5f);
    g.S = (g.R >> 1) - 32768;
    return g;
}

// Two samples and a weight along one axis of n samples for a 16.16 position.
struct Tap {
    // w is the share of k1 out of 65536; 65536 itself is allowed and selects k1 alone.
    int32_t k0, k1, w;
};

// For n of at least 1 both indices stay within 0 .. n - 1 whatever the position, which is why the
// samplers have no bounds checks of their own. P is 64-bit because i * R can exceed int32.
Tap TapOf(int64_t P, int32_t n) {
    const int64_t k = P >> 16;
    // Before the first sample the weight is 0, so that sample repeats; an axis of one sample uses
    // it for both taps.
    if (n < 2 || k < 0) {
        return Tap{0, n < 2 ? 0 : 1, 0};
    }
    if (k < n - 1) {
        return Tap{static_cast<int32_t>(k), static_cast<int32_t>(k) + 1, static_cast<int32_t>(P & 0xffff)};
    }
    // At or past the last sample, full weight on k1 gives sample n - 1 exactly without reading
    // index n.
    return Tap{n - 2, n - 1, 65536};
}

// For 8-bit inputs and w in 0 .. 65536 the sum stays within 0 .. 255 * 65536, so int32 holds it.
// The shift rounds down: a = 10, b = 13, w = 32768 gives 11.
inline int32_t Lerp16(int32_t a, int32_t b, int32_t w) { return (a * 65536 + w * (b - a)) >> 16; }

// Bilinear sample of an 8-bit plane whose sample x of row y is at row + x * stride.
inline int32_t Sample(const uint8_t* plane, int32_t pitch, int32_t stride, const Tap& tx, const Tap& ty) {
    const uint8_t* r0 = plane + static_cast<ptrdiff_t>(ty.k0) * pitch;
    const uint8_t* r1 = plane + static_cast<ptrdiff_t>(ty.k1) * pitch;
    // Each row is reduced to a whole value before the rows are blended. GreyPass rounds at the
    // same two points, so equal taps give equal grey values on both routes.
    const int32_t top = Lerp16(r0[tx.k0 * stride], r0[tx.k1 * stride], tx.w);
    const int32_t bottom = Lerp16(r1[tx.k0 * stride], r1[tx.k1 * stride], tx.w);
    return Lerp16(top, bottom, ty.w);
}

inline uint8_t* MaskRow(VfImage* mask, int32_t j) { return mask->data + static_cast<ptrdiff_t>(j) * mask->widthStep; }

// Grey image W x H from an 8-bit luma plane of w x h samples. The column taps are worked out once per
// block of columns, and each source row is sampled along the row once per block and kept while the
// output rows use it (the vertical step then blends two kept rows).
void GreyPass(uint8_t* grey, int32_t greyStep, int32_t W, int32_t H, const uint8_t* luma, int32_t pitch, int32_t w,
              int32_t h, const Grid& g) {
    // Fixes the size of the stack buffers, whatever the value of W.
    constexpr int32_t kBlock = 256;
    Tap taps[kBlock];
    uint8_t kept[2][kBlock];
    for (int32_t i0 = 0; i0 < W; i0 += kBlock) {
        const int32_t n = W - i0 < kBlock ? W - i0 : kBlock;
        for (int32_t i = 0; i < n; ++i) {
            taps[i] = TapOf(g.S + static_cast<int64_t>(i0 + i) * g.R, w);
        }
        // Kept samples belong to the columns of this block, so none carry over to the next one; -1
        // matches no source row.
        int32_t keptRow[2] = {-1, -1};
        // The kept samples of source row k, sampled into the slot not holding row `keep` when missing.
        auto row = [&](int32_t k, int32_t keep) -> const uint8_t* {
            for (int32_t s = 0; s < 2; ++s) {
                if (keptRow[s] == k) {
                    return kept[s];
                }
            }
            // The slot holding `keep` is spared, so a pointer already returned for that row stays
            // valid.
            const int32_t s = keptRow[0] == keep ? 1 : 0;
            const uint8_t* src = luma + static_cast<ptrdiff_t>(k) * pitch;
            for (int32_t i = 0; i < n; ++i) {
                kept[s][i] = static_cast<uint8_t>(Lerp16(src[taps[i].k0], src[taps[i].k1], taps[i].w));
            }
            keptRow[s] = k;
            return kept[s];
        };
        for (int32_t j = 0; j < H; ++j) {
            const Tap ty = TapOf(g.S + static_cast<int64_t>(j) * g.R, h);
            // Moving from rows 5 and 6 to rows 6 and 7, row 6 is found in its slot and row 7 then
            // replaces row 5. With a single source row both requests return the same slot.
            const uint8_t* top = row(ty.k0, ty.k1);
            const uint8_t* bottom = row(ty.k1, ty.k0);
            uint8_t* out = grey + static_cast<ptrdiff_t>(j) * greyStep + i0;
            for (int32_t i = 0; i < n; ++i) {
                out[i] = static_cast<uint8_t>(Lerp16(top[i], bottom[i], ty.w));
            }
        }
    }
}

// Skin mask from chroma planes (or interleaved pairs: stride 2) of cw x ch samples; rowFactor 2 for
// chroma of full height.
// The column taps are worked out once per block of columns.
void ChromaMask(VfImage* mask, int32_t MW, int32_t MH, const uint8_t* u, const uint8_t* v, int32_t pitch,
                int32_t stride, int32_t cw, int32_t ch, int32_t rowFactor, const Grid& g) {
    constexpr int32_t kBlock = 256;
    Tap taps[kBlock];
    for (int32_t i0 = 0; i0 < MW; i0 += kBlock) {
        const int32_t n = MW - i0 < kBlock ? MW - i0 : kBlock;
        for (int32_t i = 0; i < n; ++i) {
            const Tap tx = TapOf(g.S + static_cast<int64_t>(i0 + i) * g.R, cw);
            // The indices already include the stride, which is why Sample gets stride 1 below even
            // for interleaved pairs.
            taps[i] = Tap{tx.k0 * stride, tx.k1 * stride, tx.w};
        }
        for (int32_t j = 0; j < MH; ++j) {
            // Mask row j stands for working row 2j. Half-height chroma shares the luma grid
            // because source and output are both halved; full-height chroma has to advance two
            // working rows per mask row.
            const Tap ty = TapOf(g.S + static_cast<int64_t>(j) * rowFactor * g.R, ch);
            uint8_t* out = MaskRow(mask, j) + i0;
            for (int32_t i = 0; i < n; ++i) {
                out[i] = FDSkinColour(Sample(u, pitch, 1, taps[i], ty), Sample(v, pitch, 1, taps[i], ty)) ? 1 : 0;
            }
        }
    }
}

// Planar 4:2:2: columns 2k and 2k + 1 of each chroma row at X = S/2 + i R/2.
void Chroma422Mask(VfImage* mask, int32_t MW, int32_t MH, const uint8_t* u, const uint8_t* v, int32_t pitch,
                   int32_t cw, int32_t ch, const Grid& g) {
    const int32_t halfR = g.R >> 1;
    const int32_t halfS = g.S >> 1;
    for (int32_t j = 0; j < MH; ++j) {
        // Chroma has full height here, so the row position is that of luma at working row 2j.
        const Tap ty = TapOf(g.S + static_cast<int64_t>(j) * 2 * g.R, ch);
        uint8_t* out = MaskRow(mask, j);
        for (int32_t i = 0; i < MW; ++i) {
            const int64_t X = halfS + static_cast<int64_t>(i) * halfR;
            const int64_t k = X >> 16;
            // Positions before the first column keep this zero tap and read column 0. With R =
            // 65536 and S = 0, i = 3 gives X = 98304, so k = 1 and columns 2 and 3 are blended
            // equally.
            Tap tx{0, 0, 0};
            if (k >= 0) {
                const int64_t c0 = 2 * k;
                // Each index is limited by itself, so at the right edge both can become cw - 1 and
                // the weight then has no effect.
                tx.k0 = static_cast<int32_t>(c0 < cw ? c0 : cw - 1);
                tx.k1 = static_cast<int32_t>(c0 + 1 < cw ? c0 + 1 : cw - 1);
                tx.w = static_cast<int32_t>(X & 0xffff);
            }
            out[i] = FDSkinColour(Sample(u, pitch, 1, tx, ty), Sample(v, pitch, 1, tx, ty)) ? 1 : 0;
        }
    }
}

// Packed 4:2:2 (Y0 U Y1 V): grey and, at even working pixels, the mask from the U and V bytes of the
// macropixels of the luma sample.
void Packed422Pass(uint8_t* grey, int32_t greyStep, int32_t W, int32_t H, const uint8_t* src, int32_t pitch, int32_t w,
                   int32_t h, VfImage* mask, const Grid& g) {
    // Needs w of at least 2, which PlanesReadable ensures, or the index turns negative. For odd w
    // the halving leaves out the incomplete last macropixel.
    const int32_t lastMacro = w / 2 - 1;
    for (int32_t j = 0; j < H; ++j) {
        const Tap ty = TapOf(g.S + static_cast<int64_t>(j) * g.R, h);
        uint8_t* out = grey + static_cast<ptrdiff_t>(j) * greyStep;
        for (int32_t i = 0; i < W; ++i) {
            const Tap tx = TapOf(g.S + static_cast<int64_t>(i) * g.R, w);
            out[i] = static_cast<uint8_t>(Sample(src, pitch, 2, tx, ty));
            // The mask takes the top left pixel of each 2 x 2 working block, not an average. The
            // bounds tests cover a mask smaller than half the working image.
            if ((i & 1) == 0 && (j & 1) == 0 && (i >> 1) < mask->width && (j >> 1) < mask->height) {
                // Two luma samples share a macropixel: k0 = 5 lies in macropixel 2, which blends
                // towards 3 by the luma weight. The last macropixel blends with itself.
                const int32_t m0 = tx.k0 >> 1;
                const int32_t m1 = m0 + 1 > lastMacro ? lastMacro : m0 + 1;
                const Tap mx{m0, m1, tx.w};
                const int32_t u = Sample(src + 1, pitch, 4, mx, ty);
                const int32_t v = Sample(src + 3, pitch, 4, mx, ty);
                MaskRow(mask, j >> 1)[i >> 1] = FDSkinColour(u, v) ? 1 : 0;
            }
        }
    }
}

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Columns [L, R) and rows [T, B) of a window zoom centred on (f, g) that stay inside the source: the
// half side and the inverse scale in `bits`-bit fractions; the left start raised to a multiple of 4.
struct WrittenRange {
    int64_t L, R, T, B;
};

// Each side that overhangs the source loses the output steps the overhang spans. The result can be
// empty, with L >= R or T >= B, and the callers' loops then write nothing.
WrittenRange WrittenRangeOf(int64_t f, int64_t g, int64_t half, int64_t inv, int64_t srcW, int64_t srcH, int64_t Wo,
                            int64_t Ho, int32_t bits) {
    const int64_t round = int64_t{1} << (bits - 1);
    // Counts one source pixel beyond the overhang and rounds to nearest. With bits = 10 and inv =
    // 512, an overhang of 12 gives (6144 + 512 + 512) >> 10 = 7.
    auto steps = [&](int64_t over) { return (over * inv + inv + round) >> bits; };
    WrittenRange r{0, Wo, 0, Ho};
    if (f - half < 0) {
        // Rounded up, never down, so the start stays clear of the overhang: 7 becomes 8.
        r.L = (steps(half - f) + 3) & ~int64_t{3};
    }
    // Equality counts here, so a window ending exactly at srcW still goes through the one-pixel
    // allowance, while one starting exactly at 0 is not trimmed.
    if (f + half >= srcW) {
        r.R = Wo - steps(f + half - srcW);
    }
    if (g - half < 0) {
        r.T = steps(half - g);
    }
    if (g + half >= srcH) {
        r.B = Ho - steps(g + half - srcH);
    }
    r.L = r.L < 0 ? 0 : r.L;
    r.T = r.T < 0 ? 0 : r.T;
    r.R = r.R > Wo ? Wo : r.R;
    r.B = r.B > Ho ? Ho : r.B;
    return r;
}

} // namespace

// Both limits are inclusive, and neutral chroma meets them exactly: for u = v = 128 the sums are
// 48512 and 259072. A colourless pixel therefore counts as skin, and tightening either limit by
// one would mask out grey input.
bool FDSkinColour(int32_t u, int32_t v) { return !(1816 * u - 1437 * v > 48512 || 587 * u + 1437 * v < 259072); }

// Keep in step with PlanesReadable and the switch in ZoomFDAndToGray_YUV422. A value added only
// here would be checked as interleaved chroma, then convert nothing while the call still returns
// 0.
bool FDFormatSupported(uint32_t format) {
    switch (format) {
    case 0x201:
    case 0x501:
    case 0x601:
    case 0x603:
    case 0x801:
    case 0x802:
    case 0x803:
        return true;
    default:
        return false;
    }
}

// Works on packed pixels stored B, G, R. It receives the step instead of the factor and rebuilds
// the same start as GridOf. Mask pixels it does not reach keep their value, so the caller must set
// them first.
void B8G8R8ToYUV420_Bistretch(uint8_t* grey, int32_t greyStep, int32_t W, int32_t H, const uint8_t* src,
                              int32_t pitch, int32_t w, int32_t h, VfImage* mask, int32_t R) {
    if (grey == nullptr || src == nullptr || mask == nullptr || mask->data == nullptr || w < 1 || h < 1) {
        return;
    }
    const Grid g{R, (R >> 1) - 32768};
    for (int32_t j = 0; j < H; ++j) {
        const Tap ty = TapOf(g.S + static_cast<int64_t>(j) * g.R, h);
        uint8_t* out = grey + static_cast<ptrdiff_t>(j) * greyStep;
        for (int32_t i = 0; i < W; ++i) {
            const Tap tx = TapOf(g.S + static_cast<int64_t>(i) * g.R, w);
            const int32_t B = Sample(src, pitch, 3, tx, ty);
            const int32_t G = Sample(src + 1, pitch, 3, tx, ty);
            const int32_t Rr = Sample(src + 2, pitch, 3, tx, ty);
            // The weights add up to 1024, so equal B, G and R come back unchanged and y cannot
            // exceed 255.
            const int32_t y = (306 * Rr + 601 * G + 117 * B) >> 10;
            out[i] = static_cast<uint8_t>(y);
            if ((i & 1) == 0 && (j & 1) == 0 && (i >> 1) < mask->width && (j >> 1) < mask->height) {
                // 131072 is 128 * 1024, the neutral offset. For white both differences are 0, so u
                // = v = 128.
                const int32_t u = Clamp255(((B - y) * 578 + 131072) >> 10);
                const int32_t v = Clamp255(((Rr - y) * 730 + 131072) >> 10);
                MaskRow(mask, j >> 1)[i >> 1] = FDSkinColour(u, v) ? 1 : 0;
            }
        }
    }
}

namespace {

// Bytes of a plane row the pass reads for a format, and whether the planes hold them.
bool PlanesReadable(const __tag_VSVL_OFFSCREEN* im) {
    // Only pointers and row pitches can be tested here; the caller must supply as many rows as
    // height implies. The comparisons also refuse negative pitches, and 64-bit sizes keep 3 * w
    // from overflowing.
    const int64_t w = im->width;
    const int64_t h = im->height;
    // Two samples per axis are the least that leave one chroma sample after halving.
    if (w < 2 || h < 2 || im->plane[0] == nullptr) {
        return false;
    }
    switch (im->format) {
    case 0x201:
        return im->pitch[0] >= 3 * w;
    case 0x501:
        return im->pitch[0] >= 2 * w;
    case 0x601:
    case 0x603:
        // Both chroma planes are read with pitch[1], so that one pitch has to fit both.
        return im->pitch[0] >= w && im->plane[1] != nullptr && im->plane[2] != nullptr && im->pitch[1] >= w / 2;
    default: // 0x801, 0x802, 0x803
        return im->pitch[0] >= w && im->plane[1] != nullptr && im->pitch[1] >= 2 * (w / 2);
    }
}

} // namespace

// A non-zero maskFlag builds e->full and the skin mask from the input image; zero resamples
// e->full into levels[0] and leaves the mask alone. The first kind of call must have succeeded
// before the second, and further scales need only the second. Returns 0 when done and 2 when
// refused.
int32_t ZoomFDAndToGray_YUV422(FDEngine* e, const void*, int32_t maskFlag) {
    if (e == nullptr || e->full == nullptr) {
        return 2;
    }
    if (maskFlag == 0) {
        // Re-zoom of the working image for the current scale, clamped to W x H.
        const Grid g = GridOf(e->scaleF);
        VfImage* L = e->levels[0];
        // The limit changes the size but not the step, so a smaller level image crops the picture
        // instead of squeezing it.
        const int32_t Ws = e->Ws < L->width ? e->Ws : L->width;
        const int32_t Hs = e->Hs < L->height ? e->Hs : L->height;
        GreyPass(L->data, L->widthStep, Ws, Hs, e->full->data, e->full->widthStep, e->W, e->H, g);
        return 0;
    }
    const __tag_VSVL_OFFSCREEN* im = e->image;
    VfImage* mask = e->skinMask;
    // These tests come before the first write, so a refusal leaves the previous working image and
    // mask intact.
    if (im == nullptr || mask == nullptr || !FDFormatSupported(im->format) || !PlanesReadable(im) ||
        e->W > e->full->width || e->H > e->full->height) {
        return 2;
    }
    // Mask pixels that the pass does not reach stay marked as skin. With W = 641 and a mask 321
    // wide, the planar passes write columns 0 to 319 and column 320 keeps its 1.
    for (int32_t j = 0; j < mask->height; ++j) {
        memset(MaskRow(mask, j), 1, static_cast<size_t>(mask->widthStep));
    }
    const Grid g = GridOf(e->zoom);
    const int32_t w = im->width;
    const int32_t h = im->height;
    const int32_t MW = e->W / 2 < mask->width ? e->W / 2 : mask->width;
    const int32_t MH = e->H / 2 < mask->height ? e->H / 2 : mask->height;
    uint8_t* grey = e->full->data;
    const int32_t gs = e->full->widthStep;
    switch (im->format) {
    case 0x201:
        B8G8R8ToYUV420_Bistretch(grey, gs, e->W, e->H, im->plane[0], im->pitch[0], w, h, mask, g.R);
        break;
    case 0x501:
        Packed422Pass(grey, gs, e->W, e->H, im->plane[0], im->pitch[0], w, h, mask, g);
        break;
    case 0x601:
        GreyPass(grey, gs, e->W, e->H, im->plane[0], im->pitch[0], w, h, g);
        ChromaMask(mask, MW, MH, im->plane[1], im->plane[2], im->pitch[1], 1, w / 2, h / 2, 1, g);
        break;
    case 0x603:
        GreyPass(grey, gs, e->W, e->H, im->plane[0], im->pitch[0], w, h, g);
        Chroma422Mask(mask, MW, MH, im->plane[1], im->plane[2], im->pitch[1], w / 2, h, g);
        break;
    case 0x801:
    case 0x802:
    case 0x803: {
        GreyPass(grey, gs, e->W, e->H, im->plane[0], im->pitch[0], w, h, g);
        // 0x802 stores V before U in each pair; the other two store U first.
        const uint8_t* u = im->plane[1] + (im->format == 0x802 ? 1 : 0);
        const uint8_t* v = im->plane[1] + (im->format == 0x802 ? 0 : 1);
        const bool full = im->format == 0x803;
        ChromaMask(mask, MW, MH, u, v, im->pitch[1], 2, w / 2, full ? h : h / 2, full ? 2 : 1, g);
        break;
    }
    default:
        break;
    }
    return 0;
}

// Works in 10-bit fixed point, with scale in source pixels per output pixel and (f, g) the source
// point under the output centre. Output pixels outside the written range are not touched, so a
// caller that needs a defined border fills it beforehand.
void ZoomFDYUV420Y_bilinear_rect(uint8_t* out, int32_t outStep, const uint8_t* src, int32_t srcStep, int32_t srcW,
                                 int32_t srcH, int32_t Wo, int32_t Ho, float scale, int32_t f, int32_t g) {
    if (out == nullptr || src == nullptr || srcW < 1 || srcH < 1 || Wo < 1 || Ho < 1 || !(scale > 0.0f) ||
        scale > 1.0e5f) {
        return;
    }
    const int32_t k = static_cast<int32_t>(floor(static_cast<double>(scale) * 1024.0));
    const int32_t inv = static_cast<int32_t>(floor(1024.0 / static_cast<double>(scale)));
    // Half the window width in source pixels: ten bits of the shift remove the fraction and one
    // more halves. WrittenRangeOf uses this value for rows as well as columns.
    const int64_t half = (Wo * static_cast<int64_t>(k) + 512) >> 11;
    const WrittenRange range = WrittenRangeOf(f, g, half, inv, srcW, srcH, Wo, Ho, 10);
    const int32_t L = static_cast<int32_t>(range.L), Rr = static_cast<int32_t>(range.R);
    const int32_t T = static_cast<int32_t>(range.T), B = static_cast<int32_t>(range.B);
    const int32_t x0 = f - (((Wo >> 1) * k + 512) >> 10);
    const int32_t y0 = g - (((Ho >> 1) * k + 512) >> 10);
    // Aligns pixel centres. The shift and the mask below also agree for negative values: scale 0.5
    // gives k = 512 and p0 = -256, hence column x0 - 1 with weight 768, a quarter pixel before x0.
    const int32_t p0 = (k >> 1) - 512;
    auto clampCol = [srcW](int32_t c) { return c < 0 ? 0 : (c > srcW - 1 ? srcW - 1 : c); };
    auto clampRow = [srcH](int32_t r) { return r < 0 ? 0 : (r > srcH - 1 ? srcH - 1 : r); };
    for (int32_t y = T; y < B; ++y) {
        const int32_t q = p0 + y * k;
        const int32_t row = y0 + (q >> 10);
        const int32_t wy = q & 1023;
        const uint8_t* r0 = src + static_cast<ptrdiff_t>(clampRow(row)) * srcStep;
        const uint8_t* r1 = src + static_cast<ptrdiff_t>(clampRow(row + 1)) * srcStep;
        uint8_t* o = out + static_cast<ptrdiff_t>(y) * outStep;
        for (int32_t x = L; x < Rr; ++x) {
            const int32_t p = p0 + x * k;
            const int32_t col = x0 + (p >> 10);
            const int32_t wx = p & 1023;
            // The written range is rounded and the right neighbour lies one further, so an index
            // can still leave the source; clamping repeats the edge pixel.
            const int32_t c0 = clampCol(col);
            const int32_t c1 = clampCol(col + 1);
            const int32_t top = r0[c0] * 1024 + wx * (r0[c1] - r0[c0]);
            const int32_t bottom = r1[c0] * 1024 + wx * (r1[c1] - r1[c0]);
            // Both weights are applied before the single shift, and 255 * 2^20 still fits int32.
            o[x] = static_cast<uint8_t>((top * 1024 + wy * (bottom - top)) >> 20);
        }
    }
}

namespace {

// True when a zoom of columns x rows positions at this 10-bit step reads nothing before the source:
// positions move one way, so the last row and column are the first to fall before it.
bool StepStaysInSource(int32_t columns, int32_t rows, int32_t step) {
    // Covers only the start of the source; its size is not a parameter, so the far end is up to
    // the caller. A small negative step can pass: -1 over 100 columns ends at 512 - 99 = 413,
    // still index 0.
    return ((512 + static_cast<int64_t>(columns - 1) * step) >> 10) >= 0 &&
           ((512 + static_cast<int64_t>(rows - 1) * step) >> 10) >= 0;
}

} // namespace

} // namespace pexlin_detect

using pexlin_detect::StepStaysInSource;
using pexlin_detect::VfImage;

extern "C" {

// Takes the nearest sample, with step in 1/1024 source samples. Rows are written up to the next
// multiple of 4, so width 5 writes 8 bytes, and both outStep and the source rows must allow for
// that.
PEXLIN_EXPORT void NNResize_fixZoomLevel(uint8_t* out, int32_t outStep, int32_t width, int32_t height,
                                         const uint8_t* src, int32_t srcStep, int32_t step) {
    if (out == nullptr || src == nullptr || width < 1 || height < 1) {
        return;
    }
    const int32_t w4 = (width + 3) & ~3;
    if (!StepStaysInSource(w4, height, step)) {
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        // Adding 512 rounds to nearest: step 1536 reads rows 0, 2 and 3 for y = 0, 1 and 2.
        const uint8_t* row = src + static_cast<ptrdiff_t>((512 + static_cast<int64_t>(y) * step) >> 10) * srcStep;
        uint8_t* o = out + static_cast<ptrdiff_t>(y) * outStep;
        for (int32_t x = 0; x < w4; ++x) {
            o[x] = row[(512 + static_cast<int64_t>(x) * step) >> 10];
        }
    }
}

// Splits packed Y0 U Y1 V into planes with chroma halved both ways. The width is rounded down to a
// multiple of 4, so up to three columns on the right stay unwritten.
PEXLIN_EXPORT void ZoomFDYUV_YUV422(uint8_t* yOut, uint8_t* uOut, uint8_t* vOut, int32_t srcPitch, int32_t step,
                                    int32_t outStep, const uint8_t* src, int32_t width, int32_t height) {
    if (yOut == nullptr || uOut == nullptr || vOut == nullptr || src == nullptr || width < 4 || height < 1) {
        return;
    }
    const int32_t w4 = width & ~3;
    if (!StepStaysInSource(w4, height, step)) {
        return;
    }
    uint8_t* u = uOut;
    uint8_t* v = vOut;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>((512 + static_cast<int64_t>(y) * step) >> 10) * srcPitch;
        uint8_t* o = yOut + static_cast<ptrdiff_t>(y) * outStep;
        for (int32_t x = 0; x < w4; ++x) {
            o[x] = row[2 * ((512 + static_cast<int64_t>(x) * step) >> 10)];
        }
        // Chroma comes from the odd output rows, so height 5 gives two chroma rows and height 1
        // gives none.
        if ((y & 1) == 0) {
            continue;
        }
        for (int32_t x = 0; x < w4; x += 4) {
            // A shift of 11 yields the macropixel instead of the luma sample, and each takes 4
            // bytes. With step 1024 and x = 4, 4608 >> 11 = 2 gives offset 8 for u[2], and x + 2
            // gives offset 12 for u[3].
            const int64_t m0 = 4 * ((512 + static_cast<int64_t>(x) * step) >> 11);
            const int64_t m1 = 4 * ((512 + static_cast<int64_t>(x + 2) * step) >> 11);
            u[x / 2] = row[m0 + 1];
            u[x / 2 + 1] = row[m1 + 1];
            v[x / 2] = row[m0 + 3];
            v[x / 2 + 1] = row[m1 + 3];
        }
        u += outStep / 2;
        v += outStep / 2;
    }
}

// Area-averaging zoom of the out width x out height window centred on (f, g), e source pixels per output
// pixel, over the source's 32-bit integral; with e at 1 the window is copied.
PEXLIN_EXPORT void vfResize_area_rect(int32_t* work, VfImage* src, VfImage* out, VfImage* integral, int32_t srcW,
                                      int32_t srcH, int32_t Wo, int32_t Ho, float e, int32_t f, int32_t g) {
    if (work == nullptr || src == nullptr || out == nullptr || src->data == nullptr || out->data == nullptr ||
        srcW < 1 || srcH < 1 || Wo < 1 || Ho < 1 || !(e > 0.0f) || e > 1.0e4f) {
        return;
    }
    // Sizes are limited before anything is derived from them, because the window, the written
    // range and the layout of work depend on them.
    srcW = srcW < src->width ? srcW : src->width;
    srcH = srcH < src->height ? srcH : src->height;
    Wo = Wo < out->width ? Wo : out->width;
    Ho = Ho < out->height ? Ho : out->height;
    const int64_t t = static_cast<int64_t>(floorf(e * 65536.0f + 0.5f));
    const int64_t inv = static_cast<int64_t>(floorf(65536.0f / e));
    const int64_t half = (Wo * t + 32768) >> 17;
    const pexlin_detect::WrittenRange range =
        pexlin_detect::WrittenRangeOf(f, g, half, inv, srcW, srcH, Wo, Ho, 16);
    const int64_t L = range.L, R = range.R, T = range.T, B = range.B;
    // Output column Wo >> 1 starts at f. There is no half-pixel shift as in the bilinear zoom,
    // since areas are measured between pixel edges.
    const int64_t ox = f - ((t * (Wo >> 1) + 32768) >> 16);
    const int64_t oy = g - ((t * (Ho >> 1) + 32768) >> 16);
    auto clampTo = [](int64_t v, int64_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    // The test is one-sided, so an e below 1 also copies pixels one to one. This path does not use
    // the integral, which is why it is checked only afterwards.
    if (e - 1.0f < 0.00001f) {
        for (int64_t y = T; y < B; ++y) {
            const uint8_t* row = src->data + clampTo(oy + y, srcH) * src->widthStep;
            uint8_t* o = out->data + y * out->widthStep;
            for (int64_t x = L; x < R; ++x) {
                o[x] = row[clampTo(ox + x, srcW)];
            }
        }
        return;
    }
    if (integral == nullptr || integral->data == nullptr || integral->depth != pexlin_detect::kVfDepth32S ||
        integral->width < 1 || integral->height < 1) {
        return;
    }
    const int64_t norm = static_cast<int64_t>(floorf(65536.0f / (e * e) + 0.5f));
    const int32_t n = Wo > Ho ? Wo : Ho;
    // work must hold 2 * (n + 1) values: the edge fractions, then the whole parts. There is one
    // edge more than pixels, because pixel x spans edges x and x + 1.
    int32_t* F = work;
    int32_t* P = work + n + 1;
    for (int32_t i = 0; i <= n; ++i) {
        // Splits edge i into whole pixels and 128ths: e = 2.5 gives P[1] = 2 and F[1] = 64.
        const float ie = static_cast<float>(i) * e;
        P[i] = static_cast<int32_t>(floorf(ie));
        F[i] = static_cast<int32_t>(floorf((ie - floorf(ie)) * 128.0f));
    }
    auto I = [integral, &clampTo](int64_t r, int64_t c) -> int64_t {
        // Outside the integral the border entry repeats, so the part of a box lying there adds
        // nothing to its sum.
        r = clampTo(r, integral->height);
        c = clampTo(c, integral->width);
        int32_t v;
        memcpy(&v, integral->data + r * integral->widthStep + 4 * c, 4);
        return v;
    };
    for (int64_t y = T; y < B; ++y) {
        const int64_t Y0 = oy + P[y], Y1 = oy + P[y + 1], fy0 = F[y], fy1 = F[y + 1];
        uint8_t* o = out->data + y * out->widthStep;
        for (int64_t x = L; x < R; ++x) {
            const int64_t X0 = ox + P[x], X1 = ox + P[x + 1], fx0 = F[x], fx1 = F[x + 1];
            // Difference between the right and left edge along integral row r, each edge
            // interpolated between neighbouring entries. The scale is 128, reduced to 16 by the
            // shift.
            auto Row = [&](int64_t r) {
                return (128 * (I(r, X1) - I(r, X0)) + fx1 * (I(r, X1 + 1) - I(r, X1)) - fx0 * (I(r, X0 + 1) - I(r, X0))) >> 3;
            };
            // Bottom edge minus top edge, now scaled by 16 * 128 = 2^11. For e = 2 over a flat
            // value of 100, S = 819200, S >> 11 = 400 is the box sum, norm = 16384, and 400 *
            // 16384 >> 16 = 100.
            const int64_t S = (128 - fy1) * Row(Y1) + fy1 * Row(Y1 + 1) - (128 - fy0) * Row(Y0) - fy0 * Row(Y0 + 1);
            int64_t v = (norm * (S >> 11)) >> 16;
            // Edges are cut to 128ths and norm is rounded, so the mean can slightly pass 255; a
            // bare cast would wrap it to a dark pixel.
            o[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

} // extern "C"
