// Two-level solve of the seamless clone: a reduced copy of the block is solved, its correction
// is interpolated onto the interior cells, and the border band is solved again at full size.
#include <stddef.h>

#include <algorithm>

#include "ql31_memory.h"
#include "skin_clone.h"

namespace pexlin_skin {

namespace {

inline uint8_t* Px(const QL31_BLOCK* b, int32_t x, int32_t y) {
    return b->data + static_cast<ptrdiff_t>(y) * b->pitch + x;
}

inline uint8_t* MPx(const QL31_MASK* m, int32_t x, int32_t y) {
    return m->data + static_cast<ptrdiff_t>(y) * m->pitch + x;
}

// The run scan is limited to this rectangle, with right and bottom exclusive, so a newly filled
// mask needs it set before a solver record is built.
void WholeRect(QL31_MASK* m) {
    m->left = 0;
    m->top = 0;
    m->right = m->width;
    m->bottom = m->height;
}

}  // namespace

// Takes the top left pixel of each cell. Averaging instead could turn a mix of 0 and 255 into 127,
// which the solver would count as masked.
void QL31MskDownSample(const QL31_MASK* full, QL31_MASK* coarse) {
    const int32_t ex = full->width / coarse->width, ey = full->height / coarse->height;
    for (int32_t k = 0; k < coarse->height; ++k) {
        for (int32_t j = 0; j < coarse->width; ++j) *MPx(coarse, j, k) = *MPx(full, j * ex, k * ey);
    }
    WholeRect(coarse);
}

void QL31BlkDownSample(const QL31_BLOCK* full, QL31_BLOCK* coarse) {
    const int32_t fw = full->width, fh = full->height, cw = coarse->width, ch = coarse->height;
    // Blocks carry a one-pixel ring around the mask area, hence the - 2; the coarse block must be
    // more than 2 pixels wide and high.
    const int32_t sx = (fw - 2) / (cw - 2), sy = (fh - 2) / (ch - 2);
    for (int32_t k = 0; k < ch; ++k) {
        // Ring maps to ring, and the interior uses the same steps as the mask. For fw = 12 and cw
        // = 5 the step is 3 and coarse columns 0 to 4 read 0, 1, 4, 7 and 11.
        const int32_t fy = k == 0 ? 0 : (k == ch - 1 ? fh - 1 : 1 + (k - 1) * sy);
        for (int32_t j = 0; j < cw; ++j) {
            const int32_t fx = j == 0 ? 0 : (j == cw - 1 ? fw - 1 : 1 + (j - 1) * sx);
            *Px(coarse, j, k) = *Px(full, fx, fy);
        }
    }
}

// Splits the component in two: cells that can be interpolated are marked in cells and cleared from
// fine, which leaves the band along the border for the second solve.
void QL31SetUpsampleBoundary(const QL31_MASK* full, QL31_MASK* fine, QL31_MASK* cells) {
    QL31MaskCpy(full, fine);
    fine->left = full->left;
    fine->top = full->top;
    fine->right = full->right;
    fine->bottom = full->bottom;
    QL31MaskSet(cells, 0);
    WholeRect(cells);
    const int32_t w = full->width, h = full->height;
    const int32_t ex = w / cells->width, ey = h / cells->height;
    for (int32_t j = 0; j < cells->height; ++j) {
        const int32_t y0 = j * ey;
        if (y0 + ey >= h) break;
        for (int32_t i = 0; i < cells->width; ++i) {
            const int32_t x0 = i * ex;
            if (x0 + ex >= w) break;
            bool interior = true;
            // The far row and column are tested too, since the interpolation takes its corner
            // values there. The test reads full, so cells already cleared in fine don't affect
            // their neighbours.
            for (int32_t y = y0; y <= y0 + ey && interior; ++y) {
                for (int32_t x = x0; x <= x0 + ex; ++x) {
                    if (!QL31SolverMasked(*MPx(full, x, y))) {
                        interior = false;
                        break;
                    }
                }
            }
            if (!interior) continue;
            // Clears the cell without its far edge, which belongs to the next cell. Cleared pixels
            // act as fixed values in the fine solve.
            for (int32_t y = y0; y < y0 + ey; ++y) std::fill(MPx(fine, x0, y), MPx(fine, x0 + ex, y), 0);
            *MPx(cells, i, j) = 128;
        }
    }
}

void QL31UpSampleInMask(const QL31_BLOCK* coarseSolved, const QL31_BLOCK* full, const QL31_MASK* cells,
                        QL31_BLOCK* out) {
    const int32_t fw = full->width, fh = full->height;
    const int32_t sx = (fw - 2) / (coarseSolved->width - 2), sy = (fh - 2) / (coarseSolved->height - 2);
    const int64_t area = static_cast<int64_t>(sx) * sy;
    // Rounded reciprocal of the cell area in Q20, which replaces a division per pixel: a 2 x 2
    // cell gives 262144.
    const int64_t e = ((int64_t{1} << 20) + area / 2) / area;
    // Keeps the far corner inside the ring: fw = 12 and sx = 3 allow 3 cells, the last with
    // corners at columns 7 and 10.
    const int32_t ni = std::min((fw - 3) / sx, cells->width), nj = std::min((fh - 3) / sy, cells->height);
    // Ascending order lets out and full be one block: the corners a cell reads on its right and
    // below are not overwritten until later cells.
    for (int32_t j = 0; j < nj; ++j) {
        for (int32_t i = 0; i < ni; ++i) {
            if (!QL31SolverMasked(*MPx(cells, i, j))) continue;
            const int32_t x0 = 1 + i * sx, y0 = 1 + j * sy;
            auto diff = [&](int32_t ci, int32_t cj, int32_t x, int32_t y) {
                return static_cast<int64_t>(*Px(coarseSolved, ci, cj)) - *Px(full, x, y);
            };
            const int64_t d00 = diff(1 + i, 1 + j, x0, y0);
            const int64_t d01 = diff(2 + i, 1 + j, x0 + sx, y0);
            const int64_t d10 = diff(1 + i, 2 + j, x0, y0 + sy);
            const int64_t d11 = diff(2 + i, 2 + j, x0 + sx, y0 + sy);
            for (int32_t l = 0; l < sy; ++l) {
                for (int32_t m = 0; m < sx; ++m) {
                    // Bilinear blend of the corner corrections, scaled by area * e. In a 2 x 2
                    // cell with d00 = d10 = 4 and d01 = d11 = 8, the pixel at m = 1, l = 0 gives
                    // (16 + 8) * 262144, which is 6 after the shift.
                    const int64_t c = d00 * area * e + l * sx * e * (d10 - d00) + m * sy * e * (d01 - d00) +
                                      static_cast<int64_t>(l) * m * e * (d11 - d01 - d10 + d00);
                    // Floor of a negative correction, as an arithmetic shift gives it.
                    const int64_t corr = c >= 0 ? c >> 20 : -((-c + (int64_t{1} << 20) - 1) >> 20);
                    // Adding the correction to the full-size pixel keeps its fine detail, which
                    // the coarse block doesn't hold.
                    const int64_t v = *Px(full, x0 + m, y0 + l) + corr;
                    *Px(out, x0 + m, y0 + l) = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
                }
            }
        }
    }
}

void QL31ReleaseSampleCloneMsk(MMemMgr mgr, QL31_SAMPLE_CLONE_MSK* record) {
    if (record == nullptr) return;
    QL31ReleaseCGThomasMsk(mgr, &record->coarseSolver);
    // With both factors at 1 or below, coarse is a plain copy of the component's header, so its
    // pixels belong to the caller and must not be freed here.
    if (record->fx > 1 || record->fy > 1) {
        QL31MaskRelease(mgr, &record->coarse);
        QL31MaskRelease(mgr, &record->fine);
        QL31MaskRelease(mgr, &record->cells);
        QL31ReleaseCGThomasMsk(mgr, &record->fineSolver);
    }
    *record = QL31_SAMPLE_CLONE_MSK{};
}

// The solver records keep pointers to the coarse and fine masks inside out, so the filled record
// must stay at its address. After an error the caller still has to release it, as QL31SampleClone
// does.
int32_t QL31CreateSampleCloneMsk(MMemMgr mgr, QL31_SAMPLE_CLONE_MSK* out, const QL31_MASK* component, int32_t fx,
                                 int32_t fy) {
    *out = QL31_SAMPLE_CLONE_MSK{};
    out->fx = fx;
    out->fy = fy;
    out->component = component;
    if (fx > 1 || fy > 1) {
        const int32_t w = component->width, h = component->height;
        const int32_t cw = w / std::max(1, fx), ch = h / std::max(1, fy);
        int32_t res = QL31MaskCreate(mgr, &out->coarse, cw, ch);
        if (res == 0) res = QL31MaskCreate(mgr, &out->fine, w, h);
        if (res == 0) res = QL31MaskCreate(mgr, &out->cells, cw, ch);
        if (res != 0) return res == VQL_ERR_NULL ? kQL31ErrNoRuns : res;
        QL31MskDownSample(component, &out->coarse);
        QL31SetUpsampleBoundary(component, &out->fine, &out->cells);
        res = QL31CreateCGThomasMsk(mgr, &out->fineSolver, &out->fine);
        if (res != 0) return res;
    } else {
        out->coarse = *component;
    }
    return QL31CreateCGThomasMsk(mgr, &out->coarseSolver, &out->coarse);
}

int32_t QL31SampleClone_I(MMemMgr mgr, QL31_BLOCK* out, QL31_BLOCK* in, const QL31_SAMPLE_CLONE_MSK* record,
                          int32_t hint) {
    if (record->fx <= 1 && record->fy <= 1) return QL31CGUsingThomas_I(mgr, in, &record->coarseSolver, hint, out);
    QL31_BLOCK coarse{};
    int32_t res = QL31B_Create(mgr, &coarse, 0x10, record->coarse.width + 2, record->coarse.height + 2);
    if (res != 0) return VQL_ERR_NOMEM;
    QL31BlkDownSample(in, &coarse);
    res = QL31CGUsingThomas_I(mgr, &coarse, &record->coarseSolver, hint, &coarse);
    if (res == 0) {
        // Writes the marked cells alone, so with factors above 1 out must already hold the block's
        // picture elsewhere, or be the same block as in.
        QL31UpSampleInMask(&coarse, in, &record->cells, out);
        // Solves the remaining band in place, with the interpolated cells now serving as its fixed
        // inner border.
        res = QL31CGUsingThomas_I(mgr, out, &record->fineSolver, record->fx + record->fy, out);
    }
    QL31B_Release(mgr, &coarse);
    return res;
}

int32_t QL31SampleClone(MMemMgr mgr, QL31_BLOCK* out, QL31_BLOCK* in, const QL31_MASK* component, int32_t fx,
                        int32_t fy, int32_t hint) {
    QL31_SAMPLE_CLONE_MSK record;
    int32_t res = QL31CreateSampleCloneMsk(mgr, &record, component, fx, fy);
    if (res == 0) res = QL31SampleClone_I(mgr, out, in, &record, hint);
    QL31ReleaseSampleCloneMsk(mgr, &record);
    return res;
}

}  // namespace pexlin_skin
