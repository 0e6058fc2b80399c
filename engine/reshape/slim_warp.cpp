// Slim-face warp: strengths, centre, update rule, the drivers and the row kernels of the packed,
// planar and two-plane layouts. One evaluation per quadrant pixel serves four mirrored pixels.
#include <stddef.h>

#include "wdl_sample.h"

namespace wdl {

namespace {

// Warps the inside of an ellipse around the image centre by sampling pixels from shifted source
// positions. wdlInitSharpChin stores the strengths in the model; a driver puts planes and sizes
// into a SlimRow, and RunRows walks the rows from the middle outwards. RowValues fills the row's
// constants, then a kernel chosen by orientation runs SlimRowWith, which computes one quadrant and
// hands four mirrored destinations to a writer. Distances are Q15, with 32768 as 1.0. When source
// and destination are the same image, later samples can see earlier writes, so the write order is
// part of the result.
constexpr int32_t kOne = 32768;
constexpr int32_t kFloor06 = 19661;  // 0.6
constexpr int32_t kCentreOffsetY = 6554;

enum class Turn { k0, k90, k270 };

// Planes of one image as the kernels see them; chroma planes share one pitch.
struct Planes {
    uint8_t* y;
    int32_t yPitch;
    uint8_t* c1;
    uint8_t* c2;
    int32_t cPitch;
};

// Everything a row kernel needs for row i.
struct SlimRow {
    Planes src;
    Planes dst;
    int32_t W;
    int32_t H;
    int32_t i;
    // True for formats 0x603 and 0x803, whose chroma planes are taken to have H rows; otherwise
    // they have H >> 1. Packed images leave it false and do not use it.
    bool fullHeightChroma;
    // Squared vertical distance of the row from the centre. The kernel adds the squared column
    // distance and stops beyond 1.0.
    int32_t v2;
    int32_t step;  // u0 = du = sx
    // Advance of the source column per destination column before any pull, in Q15 pixels.
    int32_t ox;
    // Kernel orientation 0.
    int32_t Y0;
    int32_t T;
    // Column pull for row i; l is the one for the mirror row. They differ because the pull changes
    // with the height in the face.
    int32_t t;
    int32_t l;
    // Kernel orientations 90 and 270.
    int32_t Yoff;
    int32_t Tpix;
    int32_t S0;
};

template <Layout L>
inline uint8_t Sample(const Planes& p, int32_t W, int32_t H, int32_t row, int32_t blend, int32_t col, int32_t wx,
                      int32_t wy) {
    return BilinearLuma<L>(p.y, p.yPitch, W, H, row, blend, col, wx, wy);
}

template <Layout L>
inline void PutLuma(const Planes& p, int32_t row, int32_t col, uint8_t value) {
    p.y[static_cast<int64_t>(row) * p.yPitch + LumaByte<L>(col)] = value;
}

// Chroma of one destination pixel from the sample at the source base position.
template <Layout L>
inline void CopyChroma(const SlimRow& r, int32_t srcRow, int32_t srcCol, int32_t dstRow, int32_t dstCol) {
    // A pulled position can lie past the image edge, so it is held inside before chroma is
    // fetched. Chroma is copied from the pair that holds the base position, without interpolation.
    srcRow = Clamp(srcRow, 0, r.H - 1);
    srcCol = Clamp(srcCol, 0, r.W - 1);
    if (L == Layout::kYUYV || L == Layout::kYVYU) {
        // Rows dstRow and dstRow + 1 of a packed image; the pair's two chroma bytes.
        const uint8_t* s = r.src.y + static_cast<int64_t>(srcRow) * r.src.yPitch + 4 * (srcCol >> 1);
        const uint8_t a = s[1], b = s[3];
        // Only even rows i run with Chroma set, so a copy also serves the row below; without it
        // the rows in between would keep their old chroma.
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t row = dstRow + k;
            if (row >= r.H) break;
            uint8_t* d = r.dst.y + static_cast<int64_t>(row) * r.dst.yPitch + 4 * (dstCol >> 1);
            d[1] = a;
            d[3] = b;
        }
        return;
    }
    // One row of half-height chroma already covers two luma rows. Full-height chroma needs the
    // second row written as well, for the same reason as in the packed case.
    const int32_t rows = r.fullHeightChroma ? 2 : 1;
    const int32_t sRow = r.fullHeightChroma ? srcRow : srcRow >> 1;
    const int32_t dRow0 = r.fullHeightChroma ? dstRow : dstRow >> 1;
    const int32_t chromaRows = r.fullHeightChroma ? r.H : r.H >> 1;
    if (L == Layout::kPlanar) {
        const int64_t s = static_cast<int64_t>(sRow) * r.src.cPitch + (srcCol >> 1);
        const uint8_t a = r.src.c1[s], b = r.src.c2[s];
        for (int32_t k = 0; k < rows; ++k) {
            if (dRow0 + k >= chromaRows) break;
            const int64_t d = static_cast<int64_t>(dRow0 + k) * r.dst.cPitch + (dstCol >> 1);
            r.dst.c1[d] = a;
            r.dst.c2[d] = b;
        }
    } else {
        const uint8_t* s = r.src.c1 + static_cast<int64_t>(sRow) * r.src.cPitch + 2 * (srcCol >> 1);
        const uint8_t a = s[0], b = s[1];
        for (int32_t k = 0; k < rows; ++k) {
            if (dRow0 + k >= chromaRows) break;
            uint8_t* d = r.dst.c1 + static_cast<int64_t>(dRow0 + k) * r.dst.cPitch + 2 * (dstCol >> 1);
            d[0] = a;
            d[1] = b;
        }
    }
}

// One destination: luma from the bilinear sample, then its chroma on rows that carry it.
template <Layout L, bool Chroma>
inline void Write(const SlimRow& r, int32_t row, int32_t col, int32_t baseRow, int32_t blendRow, int32_t baseCol,
                  int32_t wx, int32_t wy, int32_t chromaRow) {
    const uint8_t value = Sample<L>(r.src, r.W, r.H, baseRow, blendRow, baseCol, wx, wy);
    PutLuma<L>(r.dst, row, col, value);
    // In packed images two columns share their chroma, so only the odd one writes it. The other
    // layouts write it from both columns, and the later write stays.
    if (Chroma && (!IsPacked(L) || (col & 1) != 0)) {
        CopyChroma<L>(r, baseRow, baseCol, chromaRow, col);
    }
}

// Writes of the reference kernels: every pixel addressed from the whole plane, as Write does.
template <Layout L, bool Chroma>
struct PlaneWrites {
    const SlimRow& r;
    int32_t lowRow, highRow;

    PlaneWrites(const SlimRow& row, int32_t low, int32_t high) : r(row), lowRow(low), highRow(high) {}

    // One destination pixel of row i (High false) or of its mirror (High true).
    template <bool High>
    void Put(int32_t col, int32_t baseRow, int32_t blendRow, int32_t baseCol, int32_t wx, int32_t wy) {
        const int32_t row = High ? highRow : lowRow;
        Write<L, Chroma>(r, row, col, baseRow, blendRow, baseCol, wx, wy, row);
    }
};

// Writes of the planar and two-plane kernels with the two destination rows (and their chroma rows)
// addressed once per row. Samples, stores and their order are those of PlaneWrites.
template <Layout L, bool Chroma>
struct RowWrites {
    // Put uses the column as byte offset into the luma row, which holds only where luma has a
    // plane of its own.
    static_assert(!IsPacked(L), "planar and two-plane layouts only");
    const uint8_t* sy;
    ptrdiff_t sp;
    int32_t W, H;
    // Index 0 is row i and index 1 its mirror, here and in c1, c2 and rows; High selects the side.
    uint8_t* luma[2];
    // Chroma source planes and pitch; destination chroma rows of row i and of its mirror (up to two
    // each, as many as lie inside the plane).
    const uint8_t* sc1;
    const uint8_t* sc2;
    ptrdiff_t scp;
    bool fullHeight;
    int32_t chromaRows;
    uint8_t* c1[2][2];
    uint8_t* c2[2][2];
    // Stays 0 without Chroma, or when the row lies past the chroma plane, so the copy loops in Put
    // then do nothing.
    int32_t rows[2];

    RowWrites(const SlimRow& r, int32_t low, int32_t high)
        : sy(r.src.y), sp(r.src.yPitch), W(r.W), H(r.H), sc1(r.src.c1), sc2(r.src.c2), scp(r.src.cPitch),
          fullHeight(r.fullHeightChroma), chromaRows(r.fullHeightChroma ? r.H : r.H >> 1) {
        luma[0] = r.dst.y + static_cast<ptrdiff_t>(low) * r.dst.yPitch;
        luma[1] = r.dst.y + static_cast<ptrdiff_t>(high) * r.dst.yPitch;
        const int32_t dstRows[2] = {low, high};
        for (int side = 0; side < 2; ++side) {
            rows[side] = 0;
            c1[side][0] = c1[side][1] = c2[side][0] = c2[side][1] = nullptr;
            if (!Chroma) continue;
            const int32_t first = fullHeight ? dstRows[side] : dstRows[side] >> 1;
            const int32_t n = fullHeight ? 2 : 1;
            // With H = 100 and half-height chroma, row 50 gives first = 25 and one entry; at full
            // height it gives rows 50 and 51.
            for (int32_t k = 0; k < n && first + k < chromaRows; ++k) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(first + k) * r.dst.cPitch;
                c1[side][k] = r.dst.c1 + at;
                // The two-plane layout interleaves both chroma bytes in the c1 plane, so c2 stays
                // null and Put does not use it.
                c2[side][k] = L == Layout::kPlanar ? r.dst.c2 + at : nullptr;
                rows[side] = k + 1;
            }
        }
    }

    uint8_t Sample(int32_t row, int32_t blend, int32_t col, int32_t wx, int32_t wy) const {
        return BilinearLuma<L>(sy, static_cast<int32_t>(sp), W, H, row, blend, col, wx, wy);
    }

    template <bool High>
    void Put(int32_t col, int32_t baseRow, int32_t blendRow, int32_t baseCol, int32_t wx, int32_t wy) {
        const int side = High ? 1 : 0;
        // Luma is stored before chroma is read, and the clamps below match those of CopyChroma.
        // Both must stay in step with Write, or the two writers stop giving equal images.
        luma[side][col] = Sample(baseRow, blendRow, baseCol, wx, wy);
        if (!Chroma) return;
        const int32_t srcRow = Clamp(baseRow, 0, H - 1);
        const int32_t srcCol = Clamp(baseCol, 0, W - 1);
        const ptrdiff_t s = static_cast<ptrdiff_t>(fullHeight ? srcRow : srcRow >> 1) * scp;
        const int32_t d = col >> 1;
        if (L == Layout::kPlanar) {
            const uint8_t a = sc1[s + (srcCol >> 1)], b = sc2[s + (srcCol >> 1)];
            for (int32_t k = 0; k < rows[side]; ++k) {
                c1[side][k][d] = a;
                c2[side][k][d] = b;
            }
        } else {
            const uint8_t* from = sc1 + s + 2 * (srcCol >> 1);
            const uint8_t a = from[0], b = from[1];
            for (int32_t k = 0; k < rows[side]; ++k) {
                c1[side][k][2 * d] = a;
                c1[side][k][2 * d + 1] = b;
            }
        }
    }
};

// Row i and its mirror H - 1 - i: the positions of the quadrant pixels, each handed to the writer
// for its four mirrored destinations.
template <Turn K, bool Band, typename Writes>
void SlimRowWith(const SlimRow& r, Writes& out) {
    const int32_t W = r.W, H = r.H;
    const int32_t A = W >> 1;
    const int32_t half = H >> 1;
    int32_t u = r.step;
    int32_t Cx = 0;
    // u starts at one step while Cx, the source position before the pull, starts at 0. With an
    // even W the columns 0, 1 and W - 1 are not reached.
    for (int32_t j = A; j <= W - 2; ++j, u += r.step, Cx += r.ox) {
        const int32_t u2 = Mul15(u, u);
        const int32_t r2 = r.v2 + u2;
        // u grows with j, so the later columns of the row are outside too. Pixels out there are
        // not written at all: a separate destination must already hold them.
        if (r2 > 32767) break;
        if (K == Turn::k0) {
            // Up to r2 = 0.6 the factor f is constant, and beyond that it fades to nothing at the
            // rim: r2 = 0.3 gives f = 13107 (0.4), r2 = 0.9 about 3277 (0.1).
            int32_t J = r2 > kFloor06 ? r2 : kFloor06;
            // Weakens the pull in a short stretch of columns near the middle row. r2 is below 0.6
            // there, so J starts from the floor: u2 = 8000 adds 915, giving J = 20576 and f =
            // 12192.
            if (Band && r.v2 < 1747 && u2 > 6554 && u2 < 9830) J += (9830 - u2) >> 1;
            const int32_t f = kOne - J;
            const int32_t uf = Mul15(f, u);
            // With positive strengths the source lies farther out than the destination, which
            // draws the content inwards.
            const int32_t X = Cx + Mul15(uf, r.t);
            const int32_t Xm = Cx + Mul15(uf, r.l);
            // Y0 already contains T, so this leaves the plain row distance plus (1 - J) * T.
            const int32_t Ys = r.Y0 - Mul15(J, r.T);
            const int32_t xs = A + (X >> 15), fx = X & 0x7fff;
            const int32_t rs = half + (Ys >> 15), fy = Ys & 0x7fff;
            const int32_t xm = A + (Xm >> 15), fxm = Xm & 0x7fff;
            // The mirror row blends upwards. With H = 100 and Ys = 2.25, row i reads rows 52 and
            // 53; the mirror reads 47 and 46 with the same weight 0.25, which is position 46.75 =
            // 99 - 52.25.
            const int32_t rm = (H - half) + ((-Ys) >> 15);
            out.template Put<false>(j, rs, rs + 1, xs, fx, fy);
            // Reflecting across W / 2 swaps the two columns of the blend, so the weight becomes 1
            // - fx. At fx = 0 this is the full 32768, which the sampler has to accept.
            out.template Put<false>(W - j, rs, rs + 1, W - 1 - xs, kOne - fx, fy);
            out.template Put<true>(j, rm, rm - 1, xm, fxm, fy);
            out.template Put<true>(W - j, rm, rm - 1, W - 1 - xm, kOne - fxm, fy);
        } else {
            // Turned faces have no floor of 0.6: the factor is largest at the centre and falls
            // steadily to the rim.
            const int32_t f = kOne - r2;
            const int32_t uf = Mul15(f, u);
            const int32_t Tf = Mul15(f, r.Tpix);
            const int32_t X = Cx + Mul15(uf, r.S0);
            const int32_t Y1 = r.Yoff + Mul15((u >> 1) + kFloor06, Tf);
            const int32_t Yd = Mul15(uf, r.Tpix);
            // Y1 uses the factor 0.6 + u / 2; taking off Yd turns it into 0.6 - u / 2, the value
            // for the mirrored column. At u = 0.4 these are 0.8 and 0.4. The turn decides whether
            // column j or W - j gets the larger one.
            const int32_t Ys = K == Turn::k90 ? Y1 : Y1 - Yd;
            const int32_t Ysm = K == Turn::k90 ? Y1 - Yd : Y1;
            const int32_t xs = A + (X >> 15), fx = X & 0x7fff;
            // The negated position is split anew instead of using 1 - fx: X = 2.25 gives column A
            // - 3 with fraction 0.75. b3 and b4 do the same for rows, so all four reads blend with
            // the next higher index.
            const int32_t xr = A - 1 - (X >> 15), fxr = (-X) & 0x7fff;
            const int32_t b1 = half + (Ys >> 15), f1 = Ys & 0x7fff;
            const int32_t b2 = half + (Ysm >> 15), f2 = Ysm & 0x7fff;
            const int32_t b3 = (H - 1 - half) + ((-Ys) >> 15), f3 = (-Ys) & 0x7fff;
            const int32_t b4 = (H - 1 - half) + ((-Ysm) >> 15), f4 = (-Ysm) & 0x7fff;
            out.template Put<false>(j, b1, b1 + 1, xs, fx, f1);
            out.template Put<false>(W - j, b2, b2 + 1, xr, fxr, f2);
            out.template Put<true>(j, b3, b3 + 1, xs, fx, f3);
            out.template Put<true>(W - j, b4, b4 + 1, xr, fxr, f4);
        }
    }
}

// The reference kernel: every write addressed from the whole plane.
template <Turn K, bool Band, Layout L, bool Chroma>
void SlimKernel(const SlimRow& r) {
    PlaneWrites<L, Chroma> out(r, r.i, r.H - 1 - r.i);
    SlimRowWith<K, Band>(r, out);
}

// The planar and two-plane kernel with row-addressed writes.
template <Turn K, bool Band, Layout L, bool Chroma>
void SlimRowKernel(const SlimRow& r) {
    RowWrites<L, Chroma> out(r, r.i, r.H - 1 - r.i);
    SlimRowWith<K, Band>(r, out);
}

using RowKernel = void (*)(const SlimRow&);

// Packed 4:2:2: First kernels write luma (odd rows), Second kernels luma and chroma (even rows).
void wdlProcessOneRow_YUYV_SlimfaceFirst(const SlimRow& r) { SlimKernel<Turn::k0, false, Layout::kYUYV, false>(r); }
void wdlProcessOneRow_YUYV_SlimfaceSecond(const SlimRow& r) { SlimKernel<Turn::k0, false, Layout::kYUYV, true>(r); }
void wdlProcessOneRow_YUYV_SlimfaceFirst_90(const SlimRow& r) { SlimKernel<Turn::k90, false, Layout::kYUYV, false>(r); }
void wdlProcessOneRow_YUYV_SlimfaceSecond_90(const SlimRow& r) { SlimKernel<Turn::k90, false, Layout::kYUYV, true>(r); }
void wdlProcessOneRow_YUYV_SlimfaceFirst_270(const SlimRow& r) {
    SlimKernel<Turn::k270, false, Layout::kYUYV, false>(r);
}
void wdlProcessOneRow_YUYV_SlimfaceSecond_270(const SlimRow& r) {
    SlimKernel<Turn::k270, false, Layout::kYUYV, true>(r);
}
// The upright kernels of this layout and of the planar one apply the band correction; those of
// YUYV and the two-plane layout do not, so equal pictures can come out slightly different.
void wdlProcessOneRow_YVYU_SlimfaceFirst(const SlimRow& r) { SlimKernel<Turn::k0, true, Layout::kYVYU, false>(r); }
void wdlProcessOneRow_YVYU_SlimfaceSecond(const SlimRow& r) { SlimKernel<Turn::k0, true, Layout::kYVYU, true>(r); }
void wdlProcessOneRow_YVYU_SlimfaceFirst_90(const SlimRow& r) { SlimKernel<Turn::k90, false, Layout::kYVYU, false>(r); }
void wdlProcessOneRow_YVYU_SlimfaceSecond_90(const SlimRow& r) { SlimKernel<Turn::k90, false, Layout::kYVYU, true>(r); }
void wdlProcessOneRow_YVYU_SlimfaceFirst_270(const SlimRow& r) {
    SlimKernel<Turn::k270, false, Layout::kYVYU, false>(r);
}
void wdlProcessOneRow_YVYU_SlimfaceSecond_270(const SlimRow& r) {
    SlimKernel<Turn::k270, false, Layout::kYVYU, true>(r);
}

// Planar and two-plane: one kernel per orientation; chroma on even rows only.
template <Turn K, bool Band, Layout L>
void PlaneKernel(const SlimRow& r) {
    if ((r.i & 1) == 0) {
        SlimRowKernel<K, Band, L, true>(r);
    } else {
        SlimRowKernel<K, Band, L, false>(r);
    }
}

// The same with the reference writes, for comparison.
template <Turn K, bool Band, Layout L>
void PlaneReferenceKernel(const SlimRow& r) {
    if ((r.i & 1) == 0) {
        SlimKernel<K, Band, L, true>(r);
    } else {
        SlimKernel<K, Band, L, false>(r);
    }
}
void wdlProcessOneRow_YUVPlanar_Slimface_0(const SlimRow& r) { PlaneKernel<Turn::k0, true, Layout::kPlanar>(r); }
void wdlProcessOneRow_YUVPlanar_Slimface_90(const SlimRow& r) { PlaneKernel<Turn::k90, false, Layout::kPlanar>(r); }
void wdlProcessOneRow_YUVPlanar_Slimface_270(const SlimRow& r) { PlaneKernel<Turn::k270, false, Layout::kPlanar>(r); }
void wdlProcessOneRow_YUV_LP_Slimface_0(const SlimRow& r) { PlaneKernel<Turn::k0, false, Layout::kSemiPlanar>(r); }
void wdlProcessOneRow_YUV_LP_Slimface_90(const SlimRow& r) {
    PlaneKernel<Turn::k90, false, Layout::kSemiPlanar>(r);
}
void wdlProcessOneRow_YUV_LP_Slimface_270(const SlimRow& r) {
    PlaneKernel<Turn::k270, false, Layout::kSemiPlanar>(r);
}

// Kernels by [orientation 0, 90, 270][row parity even, odd].
const RowKernel kYuyvKernels[3][2] = {
    {wdlProcessOneRow_YUYV_SlimfaceSecond, wdlProcessOneRow_YUYV_SlimfaceFirst},
    {wdlProcessOneRow_YUYV_SlimfaceSecond_90, wdlProcessOneRow_YUYV_SlimfaceFirst_90},
    {wdlProcessOneRow_YUYV_SlimfaceSecond_270, wdlProcessOneRow_YUYV_SlimfaceFirst_270},
};
const RowKernel kYvyuKernels[3][2] = {
    {wdlProcessOneRow_YVYU_SlimfaceSecond, wdlProcessOneRow_YVYU_SlimfaceFirst},
    {wdlProcessOneRow_YVYU_SlimfaceSecond_90, wdlProcessOneRow_YVYU_SlimfaceFirst_90},
    {wdlProcessOneRow_YVYU_SlimfaceSecond_270, wdlProcessOneRow_YVYU_SlimfaceFirst_270},
};
const RowKernel kPlanarKernels[3] = {wdlProcessOneRow_YUVPlanar_Slimface_0, wdlProcessOneRow_YUVPlanar_Slimface_90,
                                     wdlProcessOneRow_YUVPlanar_Slimface_270};
const RowKernel kSemiPlanarKernels[3] = {wdlProcessOneRow_YUV_LP_Slimface_0, wdlProcessOneRow_YUV_LP_Slimface_90,
                                         wdlProcessOneRow_YUV_LP_Slimface_270};
const RowKernel kPlanarReferenceKernels[3] = {PlaneReferenceKernel<Turn::k0, true, Layout::kPlanar>,
                                              PlaneReferenceKernel<Turn::k90, false, Layout::kPlanar>,
                                              PlaneReferenceKernel<Turn::k270, false, Layout::kPlanar>};
const RowKernel kSemiPlanarReferenceKernels[3] = {PlaneReferenceKernel<Turn::k0, false, Layout::kSemiPlanar>,
                                                  PlaneReferenceKernel<Turn::k90, false, Layout::kSemiPlanar>,
                                                  PlaneReferenceKernel<Turn::k270, false, Layout::kSemiPlanar>};

// Kernel orientation of a model orientation: 0, 1 (90) or 2 (270); -1 for none.
int TurnIndex(int32_t orientation) {
    switch (orientation) {
        // 180 can share the kernel of 0 because RowValues exchanges t and l for it.
        case PX_ORIENT_UP: case PX_ORIENT_180:
            return 0;
        case PX_ORIENT_90:
            return 1;
        case PX_ORIENT_270:
            return 2;
        default:
            // RunRows then leaves the rows as they are but still counts progress.
            return -1;
    }
}

// Row values of row i (the dispatcher's part) into r.
void RowValues(const WDL_WARPMODEL* m, int32_t S0, int32_t S1, int32_t v, int32_t orientation, SlimRow* r) {
    const int32_t sx = m->columnStep, sy = m->rowStep, ix = m->inverseColumnStep, iy = m->inverseRowStep;
    r->v2 = Mul15(v, v);
    r->step = sx;
    r->ox = Mul15(ix, sx);
    r->T = Mul15(S1, v);
    if (orientation == PX_ORIENT_UP || orientation == PX_ORIENT_180) {
        // down is the column pull below the centre and up the one above it: at v = 0.4 the factors
        // are 0.8 and 0.4. At 180 the two halves change places.
        const int32_t down = Mul15(Mul15((v >> 1) + kFloor06, S0), ix);
        const int32_t up = Mul15(Mul15(((-v) >> 1) + kFloor06, S0), ix);
        // RunRows starts v at one rowStep, so v - sy is the distance from row H / 2, which iy
        // turns back into pixels.
        r->Y0 = r->T + Mul15(iy, v - sy);
        r->t = orientation == PX_ORIENT_UP ? down : up;
        r->l = orientation == PX_ORIENT_UP ? up : down;
    } else {
        // For turned faces s1 arrives without its pixel scale, so that is applied here; s0 already
        // got its own in RunRows.
        r->Tpix = Mul15(r->T, iy);
        r->Yoff = Mul15(v - sy, iy);
        r->S0 = S0;
    }
}

// Rows H/2 .. H-2 from the centre outwards, with the progress countdown; shared by all layouts.
template <typename PickKernel>
int32_t RunRows(const WDL_WARPMODEL* m, SlimRow& r, int32_t orientation, WdlProgressFn progress, void* user,
                uint32_t range, PickKernel pick) {
    int32_t S0, S1;
    if (orientation == PX_ORIENT_UP || orientation == PX_ORIENT_180) {
        S0 = m->s0;
        // The strength along the face's axis is turned into pixels once and cut to 1/32; the one
        // across is scaled row by row in RowValues. For turned faces s0 and s1 change roles.
        S1 = Mul15(m->inverseRowStep, m->s1) >> 5;
    } else {
        S0 = Mul15(m->inverseColumnStep, m->s0) >> 5;
        S1 = m->s1;
    }
    const int turn = TurnIndex(orientation);
    const int32_t H = r.H;
    // The low half is the progress at the start and the high half that at the end: 0x00320000 runs
    // from 0 to 50.
    const int32_t lo = static_cast<int32_t>(range & 0xffffu), hi = static_cast<int32_t>(range >> 16);
    // Reports come every H / 16 rows. With fewer than 16 rows the count starts at 0 and goes
    // negative, so the callback is not called.
    int32_t countdown = H >> 4;
    int32_t v = m->rowStep;
    // i ends at H - 2, whose mirror is row 1, so the first and last rows are not written.
    for (int32_t i = H >> 1; i <= H - 2; ++i, v += m->rowStep) {
        if (turn >= 0) {
            r.i = i;
            RowValues(m, S0, S1, v, orientation, &r);
            pick(turn, i)(r);
        }
        if (--countdown == 0) {
            if (progress != nullptr) {
                // With H = 160 and a range of 0 to 50, the first report comes at i = 89 and passes
                // 18 * 50 / 160 = 5. The product is taken in 64 bits to avoid overflow.
                const int32_t done = lo + static_cast<int32_t>(static_cast<int64_t>(2 * i - H) * (hi - lo) / H);
                // A nonzero answer stops the walk; rows already written stay changed.
                if (progress(done, 0, user) != 0) return WDL_ERR_CANCELLED;
            }
            countdown = H >> 4;
        }
    }
    return WDL_OK;
}

// Drivers of the planar and two-plane layouts: in place when there is no destination luma.
int32_t RunPlanes(const WDL_WARPMODEL* model, const Planes& src, Planes dst, int32_t W, int32_t H, bool fullHeight,
                  int32_t orientation, WdlProgressFn progress, void* user, uint32_t range, const RowKernel* kernels) {
    // The whole set is replaced, so destination chroma pointers and pitches passed along with a
    // null luma are ignored.
    if (dst.y == nullptr) dst = src;
    SlimRow r = {};
    r.src = src;
    r.dst = dst;
    r.W = W;
    r.H = H;
    r.fullHeightChroma = fullHeight;
    return RunRows(model, r, orientation, progress, user, range,
                   [kernels](int turn, int32_t) { return kernels[turn]; });
}

}  // namespace

int32_t wdlInitSharpChin(int32_t intensity, WDL_WARPMODEL* model) {
    // Full scale is 125: intensity 50 gives 13107, which is 0.4. The orientation must be in the
    // model beforehand, as it decides which axis gets the full value and which gets half.
    const int32_t g = static_cast<int32_t>(static_cast<int64_t>(intensity) * 32768 / 125);
    if (model->orientation == PX_ORIENT_UP || model->orientation == PX_ORIENT_180) {
        model->s1 = g;
        model->s0 = g >> 1;
    } else {
        model->s0 = g;
        model->s1 = g >> 1;
    }
    return g >> 1;
}

int32_t* wdlGetCenterSharpChin(int32_t* x, int32_t* y, const WDL_WARPMODEL*) {
    *x = 0;
    *y = kCentreOffsetY;
    return x;
}

void wdlUpdateValueSharpChin(int32_t J, int32_t* u, int32_t* v, WDL_WARPMODEL* model) {
    const int32_t u0 = *u, v0 = *v;
    // The pull of the upright kernel for a single point: u = 0.5, v = 0, J = 0.6 and s0 = 0.2 give
    // k = 0.24 and a new u of 0.524. At J = 1.0 both values stay as they are.
    const int32_t k = Mul15((v0 >> 1) + kFloor06, kOne - J);
    const int32_t m = Mul15(k + kOne, u0);
    *u = u0 + Mul15(m - u0, model->s0);
    const int32_t d = ((model->s1 - Mul15(J, model->s1)) >> 5) + kOne;
    *v = Mul15(v0, d);
}

int32_t wdlDistortSlimface_YUVChunky(const WDL_WARPMODEL* model, uint8_t* src, int32_t W, int32_t H,
                                     int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t orientation,
                                     int32_t chromaOrder, WdlProgressFn progress, void* user, uint32_t range) {
    if (dst == nullptr) {
        dst = src;
        // The pitch has to follow the buffer, so the one passed with a null dst is ignored.
        dstPitch = srcPitch;
    }
    SlimRow r = {};
    // Packed images hold chroma in the same rows as luma, so the chroma pointers stay null and
    // CopyChroma works through y.
    r.src = {src, srcPitch, nullptr, nullptr, 0};
    r.dst = {dst, dstPitch, nullptr, nullptr, 0};
    r.W = W;
    r.H = H;
    const RowKernel(*table)[2] = chromaOrder == 0 ? kYuyvKernels : kYvyuKernels;
    // Even rows pick the Second kernel, which also writes chroma for the row below.
    return RunRows(model, r, orientation, progress, user, range,
                   [table](int turn, int32_t i) { return table[turn][i & 1]; });
}

int32_t wdlDistortSlimface_YUVPlanar(const WDL_WARPMODEL* model, uint8_t* srcY, int32_t srcYPitch, uint8_t* srcU,
                                     uint8_t* srcV, int32_t srcCPitch, int32_t W, int32_t H, uint32_t format,
                                     uint8_t* dstY, int32_t dstYPitch, uint8_t* dstU, uint8_t* dstV,
                                     int32_t dstCPitch, int32_t orientation, WdlProgressFn progress, void* user,
                                     uint32_t range) {
    return RunPlanes(model, {srcY, srcYPitch, srcU, srcV, srcCPitch}, {dstY, dstYPitch, dstU, dstV, dstCPitch}, W, H,
                     format == 0x603, orientation, progress, user, range, kPlanarKernels);
}

int32_t wdlDistortSlimface_YUV_LP(const WDL_WARPMODEL* model, uint8_t* srcY, int32_t srcYPitch, uint8_t* srcC,
                                  int32_t srcCPitch, int32_t W, int32_t H, uint32_t format, uint8_t* dstY,
                                  int32_t dstYPitch, uint8_t* dstC, int32_t dstCPitch, int32_t orientation,
                                  WdlProgressFn progress, void* user, uint32_t range) {
    // Both chroma bytes lie in one plane, which goes in as c1; c2 is not read for this layout.
    return RunPlanes(model, {srcY, srcYPitch, srcC, nullptr, srcCPitch}, {dstY, dstYPitch, dstC, nullptr, dstCPitch},
                     W, H, format == 0x803, orientation, progress, user, range, kSemiPlanarKernels);
}

int32_t wdlDistortSlimface_YUVPlanarReference(const WDL_WARPMODEL* model, uint8_t* srcY, int32_t srcYPitch,
                                              uint8_t* srcU, uint8_t* srcV, int32_t srcCPitch, int32_t W, int32_t H,
                                              uint32_t format, uint8_t* dstY, int32_t dstYPitch, uint8_t* dstU,
                                              uint8_t* dstV, int32_t dstCPitch, int32_t orientation) {
    // Uses the same positions as the normal driver and differs only in the writer. Without a
    // callback it cannot be cancelled.
    return RunPlanes(model, {srcY, srcYPitch, srcU, srcV, srcCPitch}, {dstY, dstYPitch, dstU, dstV, dstCPitch}, W, H,
                     format == 0x603, orientation, nullptr, nullptr, 0, kPlanarReferenceKernels);
}

int32_t wdlDistortSlimface_YUV_LPReference(const WDL_WARPMODEL* model, uint8_t* srcY, int32_t srcYPitch,
                                           uint8_t* srcC, int32_t srcCPitch, int32_t W, int32_t H, uint32_t format,
                                           uint8_t* dstY, int32_t dstYPitch, uint8_t* dstC, int32_t dstCPitch,
                                           int32_t orientation) {
    return RunPlanes(model, {srcY, srcYPitch, srcC, nullptr, srcCPitch}, {dstY, dstYPitch, dstC, nullptr, dstCPitch},
                     W, H, format == 0x803, orientation, nullptr, nullptr, 0, kSemiPlanarReferenceKernels);
}

}  // namespace wdl
