// 16-bit wrapping integrals with squared integrals, level images, and the toolkit's 32-bit integrals.
#include <string.h>

#include "fpvf_integral.h"
#include "fpvf_words.h"

namespace pexlin_detect {

namespace {

constexpr int32_t MakeSquare(int32_t i) { return i * i; }

// Table of squares built at compile time, so a pixel's square is one lookup and no start-up code
// has to run before it is used.
struct SqrTab {
    int32_t v[256];
    constexpr SqrTab() : v() {
        for (int32_t i = 0; i < 256; ++i) {
            v[i] = MakeSquare(i);
        }
    }
};
constexpr SqrTab kSqr;

// Where the running squares are kept: not at all, in the previous output row at 32 or 64 bits, or
// in 64-bit column sums held in scratch rows behind the output. The mode decides both the element
// size and how many rows the squared buffer needs.
enum class SqMode { kNone, kPrevRow32, kScratch64, kPrevRow64 };

// One row per pass; the column sums live in the scratch rows after row h, as the callers size them.
template <int kShift, SqMode kMode>
void Integral16(const uint8_t* src, int32_t srcStep, uint16_t* sum, int32_t sumStep, void* squared,
                int32_t sqStep, int32_t w, int32_t h) {
    // Writes h + 1 rows of w + 1 elements, with a zero first row and column, so a window sum needs
    // no special case at the border. The sum buffer must also have kVfIntegralScratchRows further
    // rows, which are overwritten.
    if (src == nullptr || sum == nullptr || w < 0 || h < 0) {
        return;
    }
    uint8_t* sumB = reinterpret_cast<uint8_t*>(sum);
    // Holds one 32-bit running total per column, 4 * w bytes in all, and has to be cleared before
    // the first row.
    uint8_t* colsum = sumB + static_cast<ptrdiff_t>(h + 1) * sumStep;
    memset(sumB, 0, static_cast<size_t>(w + 1) * 2);
    memset(colsum, 0, static_cast<size_t>(sumStep) * kVfIntegralScratchRows);
    uint8_t* sqB = static_cast<uint8_t*>(squared);
    // A null squared pointer switches the squares off in any mode, so callers may pass it through
    // unchecked.
    const bool withSq = kMode != SqMode::kNone && sqB != nullptr;
    const size_t sqElem = (kMode == SqMode::kPrevRow64) ? 8 : 4;
    uint8_t* sqCol = nullptr;
    if (withSq) {
        memset(sqB, 0, static_cast<size_t>(w + 1) * sqElem);
        if (kMode == SqMode::kScratch64) {
            // The 64-bit totals take 8 * w bytes behind row h of the squared buffer, so this mode
            // needs scratch rows there as well; the previous-row modes do not.
            sqCol = sqB + static_cast<ptrdiff_t>(h + 1) * sqStep;
            memset(sqCol, 0, static_cast<size_t>(sqStep) * kVfIntegralScratchRows);
        }
    }
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(r) * srcStep;
        uint16_t* out = reinterpret_cast<uint16_t*>(sumB + static_cast<ptrdiff_t>(r + 1) * sumStep);
        out[0] = 0;
        uint8_t* sqPrev = nullptr;
        uint8_t* sqOut = nullptr;
        if (withSq) {
            sqPrev = sqB + static_cast<ptrdiff_t>(r) * sqStep;
            sqOut = sqPrev + sqStep;
            memset(sqOut, 0, sqElem);
        }
        uint32_t prefix = 0;
        uint32_t sqPrefix = 0;
        for (int32_t i = 0; i < w; ++i) {
            // A shift of 1 halves the pixel, so 255 becomes 127, and an 18 x 18 window then sums
            // to at most 41148, which fits 16 bits in one piece.
            const int32_t p = row[i] >> kShift;
            prefix += static_cast<uint32_t>(p);
            uint8_t* cs = colsum + static_cast<ptrdiff_t>(i) * 4;
            // Adding each row's prefix to the column total gives the integral. Rows {1, 2} and {3,
            // 4} have prefixes 1, 3 and 3, 7, so the totals go from 1, 3 to 4, 10.
            const uint32_t value = LoadU32(cs) + prefix;
            StoreU32(cs, value);
            // Keeps the low 16 bits. Corner differences remain exact modulo 65536, so readers must
            // mask the result and keep the summed area small enough.
            out[i + 1] = static_cast<uint16_t>(value);
            if (withSq) {
                // The square is taken of the shifted pixel, so sum and squared integral stay on
                // the same scale.
                sqPrefix += static_cast<uint32_t>(kSqr.v[p]);
                const ptrdiff_t at = static_cast<ptrdiff_t>(i + 1) * static_cast<ptrdiff_t>(sqElem);
                if (kMode == SqMode::kPrevRow32) {
                    // Needs the previous output row intact; its zero first row starts the
                    // recurrence. The sum wraps at 2^32.
                    StoreU32(sqOut + at, LoadU32(sqPrev + at) + sqPrefix);
                } else if (kMode == SqMode::kScratch64) {
                    uint8_t* c = sqCol + static_cast<ptrdiff_t>(i) * 8;
                    const uint64_t v = LoadU64(c) + sqPrefix;
                    StoreU64(c, v);
                    // The stored value is the low half of the 64-bit total, which equals what the
                    // previous-row mode stores.
                    StoreU32(sqOut + at, static_cast<uint32_t>(v));
                } else {
                    StoreU64(sqOut + at, LoadU64(sqPrev + at) + sqPrefix);
                }
            }
        }
    }
}

// The top bit of the depth is masked off, so 16-bit images pass whether or not it is set.
bool Is16BitIntegral(const VfImage* im) {
    return im != nullptr && im->data != nullptr && im->channels == 1 && (im->depth & 0x7fffffffu) == 16;
}
bool Is8Bit(const VfImage* im) {
    return im != nullptr && im->data != nullptr && im->channels == 1 && im->depth == kVfDepth8U;
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Largest region that fits source and sum (with scratch rows).
void FitRegion(const VfImage* src, const VfImage* sum, int32_t* w, int32_t* h) {
    *w = Min(Min(*w, src->width), Min(sum->width, sum->widthStep / 2) - 1);
    *h = Min(Min(*h, src->height), sum->height - 1 - kVfIntegralScratchRows);
}

} // namespace

// Squares of 0 to 255 for use outside this file. The macros expand 16 entries at a time:
// PX_SQ16(16) yields 256 up to 961.
const int32_t fpvf_vf8x32fSqrTab[256] = {
#define PX_SQ4(i) (i) * (i), ((i) + 1) * ((i) + 1), ((i) + 2) * ((i) + 2), ((i) + 3) * ((i) + 3)
#define PX_SQ16(i) PX_SQ4(i), PX_SQ4((i) + 4), PX_SQ4((i) + 8), PX_SQ4((i) + 12)
    PX_SQ16(0),   PX_SQ16(16),  PX_SQ16(32),  PX_SQ16(48),  PX_SQ16(64),  PX_SQ16(80),  PX_SQ16(96),  PX_SQ16(112),
    PX_SQ16(128), PX_SQ16(144), PX_SQ16(160), PX_SQ16(176), PX_SQ16(192), PX_SQ16(208), PX_SQ16(224), PX_SQ16(240),
#undef PX_SQ16
#undef PX_SQ4
};

// Full-range pixels. With a squared buffer, that buffer needs the scratch rows too, since its
// column totals are kept behind its last row.
void ivfIntegralImage_8u16u_32s_C1R_Sparse_32shift(const uint8_t* src, int32_t srcStep, uint16_t* sum,
                                                   int32_t sumStep, int32_t* squared, int32_t sqStep,
                                                   int32_t width, int32_t height) {
    if (squared == nullptr) {
        Integral16<0, SqMode::kNone>(src, srcStep, sum, sumStep, nullptr, 0, width, height);
    } else {
        Integral16<0, SqMode::kScratch64>(src, srcStep, sum, sumStep, squared, sqStep, width, height);
    }
}

// Builds the squares from the previous row, so only the sum buffer needs scratch rows.
void ivfIntegralImage_8u16u_32s_C1R_SPARSE_FT(const uint8_t* src, int32_t srcStep, uint16_t* sum,
                                              int32_t sumStep, int32_t* squared, int32_t sqStep, int32_t width,
                                              int32_t height) {
    Integral16<0, SqMode::kPrevRow32>(src, srcStep, sum, sumStep, squared, sqStep, width, height);
}

// Same as above with 64-bit squares, which take 8 bytes per element in the squared buffer.
void ivfIntegralImage_8u16u_64s_C1R_SPARSE_FT(const uint8_t* src, int32_t srcStep, uint16_t* sum,
                                              int32_t sumStep, int64_t* squared, int32_t sqStep, int32_t width,
                                              int32_t height) {
    Integral16<0, SqMode::kPrevRow64>(src, srcStep, sum, sumStep, squared, sqStep, width, height);
}

// Checks the images, shrinks the region to what they can hold and runs the integral. Returns 0
// when done and 2 for unusable images, in which case done_w and done_h are not written. Callers
// must read those two, since a smaller region than requested is still a success.
int32_t fpvf_vfSparseIntegral_32shift(const VfImage* src, VfImage* sum, VfImage* squared, int32_t width,
                                      int32_t height, int32_t* done_w, int32_t* done_h) {
    if (!Is8Bit(src) || !Is16BitIntegral(sum) ||
        (squared != nullptr && (squared->data == nullptr || squared->depth != kVfDepth32S))) {
        return 2;
    }
    int32_t w = Min(width, kVfDetMaxWidth);
    int32_t h = height;
    FitRegion(src, sum, &w, &h);
    if (squared != nullptr) {
        // One element of each row goes to the leading zero column, hence the - 1. The step is
        // checked as well as the width, so a row cannot run into the next one.
        w = Min(w, Min(squared->width, squared->widthStep / 4) - 1);
        h = Min(h, squared->height - 1 - kVfIntegralScratchRows);
    }
    // A size of 0 is let through and just clears the border and the scratch rows; a negative one
    // means that not even those fit.
    if (w < 0 || h < 0) {
        return 2;
    }
    ivfIntegralImage_8u16u_32s_C1R_Sparse_32shift(src->data, src->widthStep, reinterpret_cast<uint16_t*>(sum->data),
                                                  sum->widthStep,
                                                  squared ? reinterpret_cast<int32_t*>(squared->data) : nullptr,
                                                  squared ? squared->widthStep : 0, w, h);
    if (done_w != nullptr) {
        *done_w = w;
    }
    if (done_h != nullptr) {
        *done_h = h;
    }
    return 0;
}

// Same contract as above, but the depth of the squared image selects 32-bit or 64-bit squares.
int32_t fpvf_vfSparseIntegral_FT(const VfImage* src, VfImage* sum, VfImage* squared, int32_t width, int32_t height,
                                 int32_t* done_w, int32_t* done_h) {
    const bool sq64 = squared != nullptr && squared->depth == kVfDepth64S;
    if (!Is8Bit(src) || !Is16BitIntegral(sum) ||
        (squared != nullptr && (squared->data == nullptr || (squared->depth != kVfDepth32S && !sq64)))) {
        return 2;
    }
    int32_t w = Min(width, kVfTrkMaxWidth);
    int32_t h = height;
    FitRegion(src, sum, &w, &h);
    if (squared != nullptr) {
        w = Min(w, Min(squared->width, squared->widthStep / (sq64 ? 8 : 4)) - 1);
        // Just the extra zero row is deducted, because both modes used here work without scratch
        // rows in the squared image.
        h = Min(h, squared->height - 1);
    }
    if (w < 0 || h < 0) {
        return 2;
    }
    uint16_t* s = reinterpret_cast<uint16_t*>(sum->data);
    if (sq64) {
        ivfIntegralImage_8u16u_64s_C1R_SPARSE_FT(src->data, src->widthStep, s, sum->widthStep,
                                                 reinterpret_cast<int64_t*>(squared->data), squared->widthStep, w,
                                                 h);
    } else {
        ivfIntegralImage_8u16u_32s_C1R_SPARSE_FT(src->data, src->widthStep, s, sum->widthStep,
                                                 squared ? reinterpret_cast<int32_t*>(squared->data) : nullptr,
                                                 squared ? squared->widthStep : 0, w, h);
    }
    if (done_w != nullptr) {
        *done_w = w;
    }
    if (done_h != nullptr) {
        *done_h = h;
    }
    return 0;
}

// Fills a level with block means read from the integral: the pixel at (x, y) is the mean of the
// block of side 2, 4 or 8 that starts there. The level keeps the source's coordinates and is not
// reduced in size. Bad arguments leave it unchanged.
void fpvf_ComputeimgpyramidbasedonIntegral(VfImage* level, const VfImage* integral, int32_t width, int32_t height,
                                           int32_t levelIndex, int32_t x0, int32_t y0) {
    if (!Is8Bit(level) || !Is16BitIntegral(integral) || levelIndex < 1 || levelIndex > 3 || x0 < 0 || y0 < 0) {
        return;
    }
    const int32_t side = 1 << levelIndex;
    // Integral elements up to (y0 + height, x0 + width) are read; level pixels below (x0 + width, y0 + height).
    // Only the rows before the column-sum scratch rows hold integral values.
    const int32_t w = Min(Min(width, Min(integral->width, integral->widthStep / 2) - 1 - x0), level->width - x0);
    const int32_t h = Min(Min(height, integral->height - 1 - kVfIntegralScratchRows - y0), level->height - y0);
    // Divides by the number of pixels in a block: level 2 has blocks of 4 x 4 = 16 pixels, so the
    // shift is 4.
    const int32_t shift = 2 * levelIndex;
    // Blocks that would cross the region's edge are left out, so the last side - 1 rows and
    // columns of the region keep their old pixels.
    for (int32_t y = 0; y + side <= h; ++y) {
        const uint16_t* top = reinterpret_cast<const uint16_t*>(integral->data +
                                                                static_cast<ptrdiff_t>(y0 + y) * integral->widthStep) +
                              x0;
        const uint16_t* bottom = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(top) +
                                                                   static_cast<ptrdiff_t>(side) * integral->widthStep);
        uint8_t* out = level->data + static_cast<ptrdiff_t>(y0 + y) * level->widthStep + x0;
        for (int32_t x = 0; x + side <= w; ++x) {
            // The difference is not masked to 16 bits, yet a wrap does no harm: 65536 shifted by
            // 2, 4 or 6 is a multiple of 256 and vanishes in the cast. At level 3 a block sum of
            // 1600 may appear as -63936; shifted by 6 that is -999, and its low byte is 25, the
            // same as 1600 / 64.
            const int32_t s = static_cast<int32_t>(top[x]) + bottom[x + side] - top[x + side] - bottom[x];
            out[x] = static_cast<uint8_t>(s >> shift);
        }
    }
}

namespace {

// A checked copy of a matrix header. The pixels still belong to the caller, and the other fields
// mean nothing unless ok is set.
struct MatView {
    VfMat m;
    bool ok;
    int32_t type;
};

MatView View(const void* p) {
    MatView v;
    // fpvf_vfGetMat can return the header without filling it in; clearing it first makes the
    // signature test below catch that case.
    memset(&v.m, 0, sizeof(v.m));
    v.ok = false;
    v.type = -1;
    int32_t coi = 0;
    const VfMat* got = p != nullptr ? fpvf_vfGetMat(p, &v.m, &coi) : nullptr;
    if (got != nullptr && coi == 0 && (got->type & 0xffff0000u) == kVfMatSignature && got->data != nullptr &&
        got->rows > 0 && got->cols > 0) {
        // Working on a copy lets the step be patched below without changing the caller's matrix.
        v.m = *got;
        v.ok = true;
        v.type = static_cast<int32_t>(got->type & 0x1f);
        // A single-row matrix may carry a step of 0; the real row size is put in so that it passes
        // the check that follows.
        if (v.m.step == 0 && v.m.rows == 1) {
            v.m.step = v.m.cols * fpvf_cvPixSize[v.type];
        }
        // A row step below the row's bytes (a partly filled header) is refused.
        v.ok = v.m.step >= v.m.cols * fpvf_cvPixSize[v.type];
    }
    return v;
}

// Plain integral with 32-bit sums: each element is the one above plus the row's running prefix, so
// no scratch rows are needed. The caller has already checked that the outputs are at least one row
// and one column larger than the source.
template <bool kSq64>
void Integral32(const MatView& s, const MatView& sum, const MatView* sq) {
    const int32_t w = s.m.cols;
    const int32_t h = s.m.rows;
    const size_t sqElem = kSq64 ? 8 : 4;
    memset(sum.m.data, 0, static_cast<size_t>(w + 1) * 4);
    if (sq != nullptr) {
        memset(sq->m.data, 0, static_cast<size_t>(w + 1) * sqElem);
    }
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* row = s.m.data + static_cast<ptrdiff_t>(r) * s.m.step;
        const uint8_t* prev = sum.m.data + static_cast<ptrdiff_t>(r) * sum.m.step;
        uint8_t* out = sum.m.data + static_cast<ptrdiff_t>(r + 1) * sum.m.step;
        // The leading column has to be zeroed in each row, as the memset above covers the first
        // row alone.
        StoreU32(out, 0);
        uint8_t* sqPrev = nullptr;
        uint8_t* sqOut = nullptr;
        if (sq != nullptr) {
            sqPrev = sq->m.data + static_cast<ptrdiff_t>(r) * sq->m.step;
            sqOut = sqPrev + sq->m.step;
            memset(sqOut, 0, sqElem);
        }
        uint32_t prefix = 0;
        uint64_t sqPrefix = 0;
        for (int32_t j = 0; j < w; ++j) {
            prefix += row[j];
            StoreU32(out + 4 * (j + 1), LoadU32(prev + 4 * (j + 1)) + prefix);
            if (sq != nullptr) {
                sqPrefix += static_cast<uint32_t>(kSqr.v[row[j]]);
                const ptrdiff_t at = static_cast<ptrdiff_t>(j + 1) * static_cast<ptrdiff_t>(sqElem);
                if (kSq64) {
                    StoreU64(sqOut + at, LoadU64(sqPrev + at) + sqPrefix);
                } else {
                    // Keeps the low 32 bits. The total wraps once the squares pass 2^32, for
                    // example after 66051 pixels of 255, while differences over smaller windows
                    // stay exact.
                    StoreU32(sqOut + at, LoadU32(sqPrev + at) + static_cast<uint32_t>(sqPrefix));
                }
            }
        }
    }
}

// Shared checks of the two toolkit integrals; exactSize demands a sum one larger than the source.
void ToolkitIntegral(const void* src, void* sum, void* squared, bool exactSize, bool allow64) {
    // Either argument may be a matrix or an image. All refusals are silent and come before the
    // first write, so a caller cannot tell from a return value that the outputs were left as they
    // were.
    const MatView s = View(src);
    const MatView t = View(sum);
    if (!s.ok || !t.ok || s.type != kVfType8U || t.type != kVfType32S) {
        return;
    }
    const int32_t w = s.m.cols;
    const int32_t h = s.m.rows;
    // The outputs carry the extra zero row and column: a 640 x 480 source needs a sum of 641 x
    // 481, exactly that or at least that depending on exactSize.
    if (exactSize ? (t.m.cols != w + 1 || t.m.rows != h + 1) : (t.m.cols < w + 1 || t.m.rows < h + 1)) {
        return;
    }
    if (squared == nullptr) {
        Integral32<false>(s, t, nullptr);
        return;
    }
    const MatView q = View(squared);
    if (!q.ok || q.m.cols < w + 1 || q.m.rows < h + 1) {
        return;
    }
    // The type of the squared matrix picks the variant. If it is neither accepted type, the plain
    // sum is not written either.
    if (q.type == kVfType32S) {
        Integral32<false>(s, t, &q);
    } else if (q.type == kVfType64S && allow64) {
        Integral32<true>(s, t, &q);
    }
}

} // namespace

// Demands a sum of exactly the source size plus one and takes 32-bit squares only.
void fpvf_vfIntegral_smallrect(const void* src, void* sum, void* squared) {
    ToolkitIntegral(src, sum, squared, true, false);
}

// Accepts a larger sum matrix and either 32-bit or 64-bit squares.
void fpvf_vfIntegral(const void* src, void* sum, void* squared) { ToolkitIntegral(src, sum, squared, false, true); }

} // namespace pexlin_detect

using pexlin_detect::SqMode;

extern "C" {

// Halves the pixels before summing, so both outputs are on the scale of pixel / 2. When squares
// are wanted, the squared buffer needs scratch rows after row height, as the sum buffer does.
PEXLIN_EXPORT void ivfIntegralImage_8u16u_32s_C1R_FD(const uint8_t* src, int32_t srcStep, uint16_t* sum,
                                                     int32_t sumStep, int32_t* squared, int32_t sqStep,
                                                     int32_t width, int32_t height) {
    if (squared == nullptr) {
        pexlin_detect::Integral16<1, SqMode::kNone>(src, srcStep, sum, sumStep, nullptr, 0, width, height);
    } else {
        pexlin_detect::Integral16<1, SqMode::kScratch64>(src, srcStep, sum, sumStep, squared, sqStep, width, height);
    }
}

// Also halves the pixels, but carries the squares in the previous output row, so the squared
// buffer needs just height + 1 rows. A null squared pointer yields the sum alone.
PEXLIN_EXPORT void ivfIntegralImage_8u16u_32s_C1R_FT(const uint8_t* src, int32_t srcStep, uint16_t* sum,
                                                     int32_t sumStep, int32_t* squared, int32_t sqStep,
                                                     int32_t width, int32_t height) {
    pexlin_detect::Integral16<1, SqMode::kPrevRow32>(src, srcStep, sum, sumStep, squared, sqStep, width, height);
}

} // extern "C"
