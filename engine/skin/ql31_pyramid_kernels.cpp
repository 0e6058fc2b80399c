// Portable pyramid kernels, the split forms that run aligned interiors through word-wise and NEON
// code, and the dispatchers.
#include "ql31_pyramid_kernels.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

namespace pexlin_skin {

namespace {

// Computes the steps between a fine plane and one of half its size: reduction with 1-2-1 weights,
// expansion back to double size, and subtracting or adding that expansion in place. Calls enter
// through the block dispatchers, or through the Rect forms, which first turn rectangles into a
// pointer and local ranges. A split function then clips the ranges, gives edges with missing
// neighbours to the portable loops and runs the interior in larger steps. Throughout, coarse
// sample (x, y) lies on fine sample (2x, 2y). Nothing is kept between calls, but analysis and
// synthesis overwrite their input, so a second run over the same samples changes them again.
constexpr int32_t kU8 = 0x10;

inline const uint8_t* RowOf(const uint8_t* p, int32_t pitch, int32_t y) {
    // Widening y before the multiplication keeps large offsets from overflowing 32 bits and lets
    // negative rows or pitches work.
    return p + static_cast<ptrdiff_t>(y) * pitch;
}
inline uint8_t* RowOf(uint8_t* p, int32_t pitch, int32_t y) { return p + static_cast<ptrdiff_t>(y) * pitch; }
inline bool Aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// Truncating expansion of analysis and synthesis.
inline int32_t Expansion(const uint8_t* c0, const uint8_t* c1, int32_t x, int32_t y) {
    // An even x lies on a coarse sample and an odd x halfway between j and j + 1, so only odd
    // columns read c0[j + 1]. c1 is read on odd rows alone.
    const int32_t j = x / 2;
    const int32_t k = c0[j];
    if ((y & 1) == 0) return (x & 1) == 0 ? k : (k + c0[j + 1]) >> 1;
    const int32_t kd = c1[j];
    if ((x & 1) == 0) return (k + kd) >> 1;
    // Each column is averaged vertically and truncated before the two are averaged. With 1 and 2
    // above 2 and 2 this gives (1 + 2) >> 1 = 1, where the exact mean is 1.75. Analysis and
    // synthesis must keep the same order and truncation, or the detail no longer cancels.
    return (((k + kd) >> 1) + ((c0[j + 1] + c1[j + 1]) >> 1)) >> 1;
}

// Rounded expansion of the expansion kernel.
inline int32_t RoundedExpansion(const uint8_t* c0, const uint8_t* c1, int32_t x, int32_t y) {
    const int32_t j = x / 2;
    const int32_t k = c0[j];
    if ((y & 1) == 0) return (x & 1) == 0 ? k : (k + c0[j + 1] + 1) >> 1;
    const int32_t kd = c1[j];
    if ((x & 1) == 0) return (k + kd + 1) >> 1;
    // All four samples are summed before a single rounding, so 1, 2, 2, 2 give (7 + 2) >> 2 = 2,
    // where the truncating form gives 1. The two expansions are therefore not interchangeable.
    return (k + c0[j + 1] + kd + c1[j + 1] + 2) >> 2;
}

// Analysis subtracts the truncating expansion from the fine plane and synthesis adds it back, both
// in place. Expand ignores the old fine samples and writes the rounded expansion.
enum class Level { kAnalysis, kSynthesis, kExpand };

// One region with the last-column and last-row rules of the level kernels.
void LevelPortable(Level kind, uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                   const uint8_t* coarse, int32_t coarsePitch, int32_t cw, int32_t ch) {
    // A coarse plane of cw by ch covers at most 2 * cw by 2 * ch fine samples, so anything outside
    // that is cut off rather than extrapolated.
    x1 = std::min(x1, 2 * cw);
    y1 = std::min(y1, 2 * ch);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    if (x0 >= x1 || y0 >= y1) return;
    const int32_t xEnd = x1 == 2 * cw ? x1 - 1 : x1;  // the last odd column would need coarse column cw
    // The last odd row would need coarse row ch, so it is left out of the loop and filled from the
    // row above afterwards.
    const bool copyLast = y1 == 2 * ch;
    const int32_t yEnd = copyLast ? y1 - 1 : y1;
    for (int32_t y = y0; y < yEnd; ++y) {
        const uint8_t* c0 = RowOf(coarse, coarsePitch, y / 2);
        // Even rows reuse c0, so row 2 * ch - 2 never touches coarse row ch. The highest odd row
        // in the loop, 2 * ch - 3, reads row ch - 1.
        const uint8_t* c1 = (y & 1) != 0 ? RowOf(coarse, coarsePitch, y / 2 + 1) : c0;
        uint8_t* row = RowOf(fine, finePitch, y);
        for (int32_t x = x0; x < xEnd; ++x) {
            switch (kind) {
            case Level::kAnalysis: {
                const int32_t d = row[x] - Expansion(c0, c1, x, y);
                // The difference can span -255 to 255 but is stored as a signed byte in the
                // unsigned plane. 100 against an expansion of 130 is kept as -30 (byte 226) and
                // synthesis restores 100. 255 against 0 is clamped to 127, and synthesis then
                // yields only 127.
                row[x] = static_cast<uint8_t>(static_cast<int8_t>(std::min(127, std::max(-128, d))));
                break;
            }
            case Level::kSynthesis: {
                // The cast to int8_t undoes the signed storage of analysis; read as unsigned, -30
                // would be added as 226. The coarse samples must equal those used in analysis for
                // the level to come back.
                const int32_t v = static_cast<int8_t>(row[x]) + Expansion(c0, c1, x, y);
                row[x] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
                break;
            }
            case Level::kExpand: row[x] = static_cast<uint8_t>(RoundedExpansion(c0, c1, x, y)); break;
            }
        }
    }
    if (copyLast && y1 >= 2 && xEnd > x0) {
        // This runs after the loop so that it copies the finished row, a detail row in analysis
        // and a rebuilt one in synthesis. If the region holds only the last row, it takes whatever
        // the row above contains at that moment. The last odd column is not copied either and
        // keeps its old content.
        memmove(RowOf(fine, finePitch, y1 - 1) + x0, RowOf(fine, finePitch, y1 - 2) + x0, static_cast<size_t>(xEnd - x0));
    }
}

using LineFn = void (*)(uint8_t*, int32_t, int32_t, const uint8_t*, int32_t);

// The accelerated split of analysis and synthesis: edge strips portable (each sample once), row
// pairs of the interior through the NEON line function in 16-column steps, the rest portable.
void LevelSplit(Level kind, LineFn line, uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0,
                int32_t y1, const uint8_t* coarse, int32_t coarsePitch, int32_t cw, int32_t ch) {
    x1 = std::min(x1, 2 * cw);
    y1 = std::min(y1, 2 * ch);
    // Ranges that start below zero, empty ranges and planes not on a 4-byte boundary go to the
    // portable loop, which does its own clamping.
    if (x0 < 0 || y0 < 0 || x0 >= x1 || y0 >= y1 || !Aligned(fine)) {
        LevelPortable(kind, fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, cw, ch);
        return;
    }
    // When the region reaches the end of the coarse plane, the pair of rows 2 * ch - 2 and 2 * ch
    // - 1 stays out of the interior. Both then fall into one portable call, which computes the
    // first before copying it to the second.
    const int32_t yE = ((y1 + 1) & ~1) == 2 * ch ? y1 - 1 : y1;
    // The interior stops before the last odd column and at a multiple of 4. With x0 = 3, x1 = 44
    // and cw = 22, xE is 43 & ~3 = 40 and the interior is columns 4 to 39.
    const int32_t xE = (((x1 + 1) & ~1) == 2 * cw ? x1 - 1 : x1) & ~3;
    const int32_t yA = std::min((y0 + 1) & ~1, y1);
    // The maximum keeps the interior empty, not negative, when the region is too small, and the
    // strips then cover all of it.
    const int32_t yB = std::max(yA, yE & ~1);
    const int32_t xA = std::min((x0 + 3) & ~3, x1);
    const int32_t xB = std::max(xA, xE);
    auto portable = [&](int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
        if (a0 < a1 && b0 < b1) LevelPortable(kind, fine, finePitch, a0, a1, b0, b1, coarse, coarsePitch, cw, ch);
    };
    // The top and bottom strips take the full width and the side strips only rows yA to yB, so
    // corners are not handled twice. In analysis an overlap would subtract the expansion a second
    // time.
    portable(x0, x1, y0, yA);
    portable(x0, x1, yB, y1);
    portable(x0, xA, yA, yB);
    portable(xB, x1, yA, yB);
    for (int32_t y = yA; y < yB; y += 2) {
        // For columns 4 to 39 this gives 36 / 16 = 2 steps, columns 4 to 35, and the portable call
        // below finishes 36 to 39.
        const int32_t count = (xB - xA) / 16;
        if (count > 0) {
            // y and xA are even here, so the coarse pointer lies exactly under the fine one.
            // Coarse row y / 2 + 1 exists because yB is at most 2 * ch - 2.
            line(RowOf(fine, finePitch, y) + xA, finePitch, count, RowOf(coarse, coarsePitch, y / 2) + xA / 2,
                 coarsePitch);
        }
        portable(xA + 16 * count, xB, y, y + 2);
    }
}

// Reduction of one output sample with the neighbours that exist.
inline int32_t ReduceAt(const uint8_t* fine, int32_t finePitch, int32_t fw, int32_t fh, int32_t x, int32_t y) {
    const int32_t cx = 2 * x, cy = 2 * y;
    const bool l = cx > 0, r = cx + 1 < fw, u = cy > 0, d = cy + 1 < fh;
    // The centre weighs 2 between two neighbours but 1 when one is missing, so the weights of an
    // axis add up to 4, 2 or 1 and a shift can replace the division. In the left column of an
    // inner row they are 0, 1, 1 across and 1, 2, 1 down, in total 8, hence shift 3.
    const int32_t wh[3] = {l ? 1 : 0, (l && r) ? 2 : 1, r ? 1 : 0};
    const int32_t wv[3] = {u ? 1 : 0, (u && d) ? 2 : 1, d ? 1 : 0};
    const int32_t shift = (l && r ? 2 : (l || r ? 1 : 0)) + (u && d ? 2 : (u || d ? 1 : 0));
    int32_t sum = 0;
    for (int32_t j = 0; j < 3; ++j) {
        // Skipping zero weights is required, not just faster: the row or column they stand for
        // lies outside the block.
        if (wv[j] == 0) continue;
        const uint8_t* row = RowOf(fine, finePitch, cy + j - 1);
        for (int32_t i = 0; i < 3; ++i) {
            if (wh[i] != 0) sum += wv[j] * wh[i] * row[cx + i - 1];
        }
    }
    // Half the divisor is added for rounding. Shift 0, a block of one sample, adds nothing.
    return (sum + ((1 << shift) >> 1)) >> shift;
}

void ReducePortable(const uint8_t* fine, int32_t finePitch, int32_t fw, int32_t fh, int32_t x0, int32_t x1, int32_t y0,
                    int32_t y1, uint8_t* out, int32_t outPitch) {
    // An odd size rounds up: 5 fine columns give 3 outputs, the last centred on column 4 with only
    // a left neighbour.
    x1 = std::min(x1, (fw + 1) / 2);
    y1 = std::min(y1, (fh + 1) / 2);
    for (int32_t y = std::max(y0, 0); y < y1; ++y) {
        uint8_t* o = RowOf(out, outPitch, y);
        for (int32_t x = std::max(x0, 0); x < x1; ++x) o[x] = static_cast<uint8_t>(ReduceAt(fine, finePitch, fw, fh, x, y));
    }
}

}  // namespace

void QL31ReduceBlock_U8_C(const uint8_t* fine, int32_t finePitch, int32_t fineWidth, int32_t fineHeight, int32_t x0,
                          int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch) {
    ReducePortable(fine, finePitch, fineWidth, fineHeight, x0, x1, y0, y1, out, outPitch);
}

// Yields the same bytes as the portable reduction, because the interior uses the same weights (sum
// 16) and the same rounding as ReduceAt does when all neighbours exist.
void QL31ReduceBlock_U8_Arm(const uint8_t* fine, int32_t finePitch, int32_t fineWidth, int32_t fineHeight, int32_t x0,
                            int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch) {
    x1 = std::min(x1, (fineWidth + 1) / 2);
    y1 = std::min(y1, (fineHeight + 1) / 2);
    if (x0 < 0 || y0 < 0 || x0 >= x1 || y0 >= y1 || !Aligned(fine) || !Aligned(out)) {
        ReducePortable(fine, finePitch, fineWidth, fineHeight, x0, x1, y0, y1, out, outPitch);
        return;
    }
    auto portable = [&](int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
        if (a0 < a1 && b0 < b1) ReducePortable(fine, finePitch, fineWidth, fineHeight, a0, a1, b0, b1, out, outPitch);
    };
    const int32_t yA = y0 == 0 ? 1 : y0;
    // After the clipping above, 2 * y1 exceeds the height only if the height is odd and the last
    // output row is included. With 9 fine rows and y1 = 5, output row 4 sits on fine row 8 and has
    // nothing below it, so it goes to the bottom strip.
    const int32_t yB = std::max(yA, 2 * y1 > fineHeight ? y1 - 1 : y1);
    // Output column 0 has no left neighbour, so a range starting there leaves its first four
    // columns to the portable strip and keeps the interior on multiples of 4.
    const int32_t xA = std::min(x0 == 0 ? 4 : (x0 + 3) & ~3, x1);
    const int32_t xB = std::max(xA, (2 * x1 > fineWidth ? x1 - 1 : x1) & ~3);
    portable(x0, x1, y0, yA);
    portable(x0, x1, yB, y1);
    portable(x0, xA, yA, yB);
    portable(xB, x1, yA, yB);
    // Interior: every neighbour exists; four outputs a step.
    for (int32_t y = yA; y < yB; ++y) {
        const uint8_t* u = RowOf(fine, finePitch, 2 * y - 1);
        const uint8_t* m = u + finePitch;
        const uint8_t* d = m + finePitch;
        uint8_t* o = RowOf(out, outPitch, y);
        for (int32_t x = xA; x < xB; x += 4) {
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t c = 2 * (x + k);
                const int32_t top = u[c - 1] + 2 * u[c] + u[c + 1];
                const int32_t mid = m[c - 1] + 2 * m[c] + m[c + 1];
                const int32_t bot = d[c - 1] + 2 * d[c] + d[c + 1];
                o[x + k] = static_cast<uint8_t>((top + 2 * mid + bot + 8) >> 4);
            }
        }
    }
}

void QL31AnalysisBlock_U8_C(uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight) {
    LevelPortable(Level::kAnalysis, fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, coarseWidth, coarseHeight);
}
void QL31SynthesisBlock_U8_C(uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                             const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight) {
    LevelPortable(Level::kSynthesis, fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, coarseWidth, coarseHeight);
}
void QL31ExpandBlock_U8_C(uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                          const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight) {
    LevelPortable(Level::kExpand, fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, coarseWidth, coarseHeight);
}
void QL31AnalysisBlock_U8_Arm(uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight) {
    LevelSplit(Level::kAnalysis, _PydAnalysisOneLine_Arm_neon, fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch,
               coarseWidth, coarseHeight);
}
void QL31SynthesisBlock_U8_Arm(uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight) {
    LevelSplit(Level::kSynthesis, _PydSynthesisOneLine_Arm_neon, fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch,
               coarseWidth, coarseHeight);
}
// The expansion writes a separate plane, so the same split serves it (with rounding throughout).
void QL31ExpandBlock_U8_Arm(uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight) {
    LevelSplit(Level::kExpand, PydExpandOneLine_neon, fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch,
               coarseWidth, coarseHeight);
}

// A code other than kU8 or an empty range writes nothing and still returns 0.
int32_t QL31ReduceBlock(MMemMgr, const uint8_t* fine, int32_t finePitch, int32_t fineWidth, int32_t fineHeight,
                        int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch, int32_t code) {
    if (code == kU8 && x0 < x1 && y0 < y1) {
        QL31ReduceBlock_U8_Arm(fine, finePitch, fineWidth, fineHeight, x0, x1, y0, y1, out, outPitch);
    }
    return 0;
}

int32_t QL31ReduceRect(MMemMgr mgr, const uint8_t* fineBase, const __tag_rect* fineRect, int32_t finePitch,
                       const __tag_rect* outRect, uint8_t* outBase, const int32_t origin[2], int32_t outPitch,
                       int32_t code) {
    // origin is the position of outBase in coarse coordinates, and fine is moved to the sample
    // lying under it. With fineRect from 10 to 30 and origin 6, the pointer advances by 12 - 10 =
    // 2 and the width left is 18, enough for 9 outputs. Output column 0 and row 0 count as edges,
    // even if fineRect holds samples before them.
    const uint8_t* fine = fineBase + static_cast<ptrdiff_t>(2 * origin[1] - fineRect->top) * finePitch +
                          (2 * origin[0] - fineRect->left);
    return QL31ReduceBlock(mgr, fine, finePitch, fineRect->right - 2 * origin[0], fineRect->bottom - 2 * origin[1],
                           outRect->left - origin[0], outRect->right - origin[0], outRect->top - origin[1],
                           outRect->bottom - origin[1], outBase, outPitch, code);
}

// fine holds the level on entry and the signed detail on return, so a caller that still needs the
// level must copy it first.
int32_t QL31AnalysisBlock(MMemMgr, uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                          const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight,
                          int32_t code) {
    if (code == kU8) QL31AnalysisBlock_U8_Arm(fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, coarseWidth, coarseHeight);
    return 0;
}

int32_t QL31SynthesisBlock(MMemMgr, uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight,
                           int32_t code) {
    if (code == kU8) QL31SynthesisBlock_U8_Arm(fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, coarseWidth, coarseHeight);
    return 0;
}

int32_t QL31ExpandBlock(uint8_t* fine, int32_t finePitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                        const uint8_t* coarse, int32_t coarsePitch, int32_t coarseWidth, int32_t coarseHeight,
                        int32_t code) {
    if (code == kU8) QL31ExpandBlock_U8_Arm(fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, coarseWidth, coarseHeight);
    return 0;
}

int32_t QL31ExpandRect(uint8_t* fineBase, const int32_t origin[2], int32_t finePitch, const __tag_rect* outRect,
                       const uint8_t* coarseBase, const __tag_rect* coarseRect, int32_t coarsePitch, int32_t code) {
    if (outRect->left >= outRect->right || outRect->top >= outRect->bottom) return 0;
    // Local column 0 is the fine column under the first coarse sample, which keeps the even and
    // odd tests of the kernels right for any outRect. With coarseRect from 5 to 15, origin 8 and
    // outRect from 12 to 26, px is 10, fine moves by 2 and columns 2 to 15 are written.
    const int32_t px = 2 * coarseRect->left, py = 2 * coarseRect->top;
    // fine may point before fineBase when the origin lies right of or below (px, py). The accesses
    // still land in the buffer as long as outRect lies within it, since the ranges are shifted by
    // the same px and py.
    uint8_t* fine = fineBase + static_cast<ptrdiff_t>(py - origin[1]) * finePitch + (px - origin[0]);
    return QL31ExpandBlock(fine, finePitch, outRect->left - px, outRect->right - px, outRect->top - py,
                           outRect->bottom - py, coarseBase, coarsePitch, coarseRect->right - coarseRect->left,
                           coarseRect->bottom - coarseRect->top, code);
}

}  // namespace pexlin_skin
