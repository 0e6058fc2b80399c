// Plane arithmetic, integral images and box smoothing.
#include "ql31_plane.h"

#include <stddef.h>

#include <algorithm>

#include "ql31_block_kernels.h"
#include "ql31_memory.h"
#include "ql31_sample.h"
#include "vql.h"

namespace pexlin_skin {

namespace {

// Computes on 8-bit planes in wider integers and clamps back to the sample range on storing.
// Subtract yields the signed detail that add later puts back onto an unsigned plane. Smoothing
// first turns the source into a 32-bit integral table and from then on reads only that table, so a
// window costs four lookups whatever its size. Nothing is kept between calls. Add and subtract
// compare their codes through this mask, which keeps bits 4 to 11, so 0x11 and 0x10 count as the
// same sample type.
inline int32_t Masked(int32_t code) { return code & 0xFF0; }

}  // namespace

// The comparison is strict, so a sample equal to the threshold takes the "not above" branch: with
// threshold 100 and mode 0, 100 gives 0 and 101 gives 255. Modes 2 to 5 keep the sample on one
// side and force 0 or 255 on the other; an unknown mode acts as mode 0. Each sample is read before
// its own position is written, so src and dst may be the same plane.
int32_t QL31ImgThresh(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                      int32_t height, int32_t threshold, int32_t mode) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = RowAt(src, srcPitch, y);
        uint8_t* d = RowAt(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t v = s[x];
            const bool above = v > threshold;
            int32_t out;
            switch (mode) {
            case 1: out = above ? 0 : 255; break;
            case 2: out = above ? v : 0; break;
            case 3: out = above ? 0 : v; break;
            case 4: out = above ? 255 : v; break;
            case 5: out = above ? v : 255; break;
            default: out = above ? 255 : 0; break;
            }
            d[x] = static_cast<uint8_t>(out);
        }
    }
    return 0;
}

// Equal sizes are copied whatever the mode. Modes 1 and 2 need a destination no larger than the
// source in both directions; otherwise, and for other modes, dst is left unwritten.
void GrayResize(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                int32_t dstPitch, int32_t dstWidth, int32_t dstHeight, int32_t mode) {
    const int64_t sw = srcWidth, sh = srcHeight, dw = dstWidth, dh = dstHeight;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    if (sw == dw && sh == dh) {
        QL31JImgMemCpy(dst, dstPitch, src, srcPitch, srcWidth, srcHeight);
        return;
    }
    const bool reduces = sw >= dw && sh >= dh;
    if (mode == 0) {
        // The column step is Q8 and rounded, and 128 starts sampling half a source column in. For
        // 10 columns to 4 the step is 640 and the columns read are 0, 3, 5 and 8. The rounding can
        // overshoot, hence the min below: for 3 columns to 1000 the step is 1 and the last index
        // would be 4, which is held at 2.
        const int64_t step = (sw * 256 + dw / 2) / dw;
        for (int64_t y = 0; y < dh; ++y) {
            const uint8_t* s = RowAt(src, srcPitch, static_cast<int32_t>(y * sh / dh));
            uint8_t* d = RowAt(dst, dstPitch, static_cast<int32_t>(y));
            for (int64_t x = 0; x < dw; ++x) d[x] = s[std::min<int64_t>(sw - 1, (128 + x * step) >> 8)];
        }
    } else if (mode == 1 && reduces) {
        for (int64_t y = 0; y < dh; ++y) {
            // Q8 source row of this output row. As sh >= dh, the last position is at most (sh - 1)
            // * 256, so a nonzero fraction means that row yi + 1 still exists; the same holds for
            // columns. That is why this mode is limited to reduction and why the neighbour is read
            // only when its fraction is nonzero.
            const int64_t py = y * sh * 256 / dh;
            const int32_t yi = static_cast<int32_t>(py >> 8);
            const int64_t fy = py & 255;
            const uint8_t* s0 = RowAt(src, srcPitch, yi);
            const uint8_t* s1 = fy != 0 ? RowAt(src, srcPitch, yi + 1) : s0;
            uint8_t* d = RowAt(dst, dstPitch, static_cast<int32_t>(y));
            for (int64_t x = 0; x < dw; ++x) {
                const int64_t px = x * sw * 256 / dw;
                const int64_t xi = px >> 8, fx = px & 255;
                const int64_t right0 = fx != 0 ? s0[xi + 1] : 0, right1 = fx != 0 && fy != 0 ? s1[xi + 1] : 0;
                const int64_t top = (256 - fx) * s0[xi] + fx * right0;
                const int64_t bottom = fy != 0 ? (256 - fx) * s1[xi] + fx * right1 : 0;
                // The two Q8 weights multiply to a total of 65536, so the shift by 16 restores the
                // scale and drops the remainder. For 3 columns to 2, column 1 sits at 384, that is
                // xi 1 and fx 128, an even mix of source columns 1 and 2.
                d[x] = static_cast<uint8_t>(((256 - fy) * top + fy * bottom) >> 16);
            }
        }
    } else if (mode == 2 && reduces) {
        for (int64_t y = 0; y < dh; ++y) {
            // Source rows [y0, y1) of this output row. With sh >= dh the range holds at least one
            // row, so the maximum is taken over real samples and the centre index stays below y1.
            const int64_t y0 = y * sh / dh, y1 = std::min(sh, (y + 1) * sh / dh);
            uint8_t* d = RowAt(dst, dstPitch, static_cast<int32_t>(y));
            for (int64_t x = 0; x < dw; ++x) {
                const int64_t x0 = x * sw / dw, x1 = std::min(sw, (x + 1) * sw / dw);
                int32_t mx = 0;
                for (int64_t r = y0; r < y1; ++r) {
                    const uint8_t* s = RowAt(src, srcPitch, static_cast<int32_t>(r));
                    for (int64_t c = x0; c < x1; ++c) mx = std::max<int32_t>(mx, s[c]);
                }
                const int32_t centre = RowAt(src, srcPitch, static_cast<int32_t>((y0 + y1) / 2))[(x0 + x1) / 2];
                d[x] = static_cast<uint8_t>((mx + centre) >> 1);
            }
        }
    }
}

// The offset is added before the gain, and the shift rounds down without a half: 100 with offset
// 10 and gain 384 gives 110 * 384 >> 8 = 165. Both codes must name the same sample type; for other
// pairs the function returns 0 and writes nothing.
int32_t QL31ImgTune(const uint8_t* src, int32_t srcPitch, int32_t srcCode, uint8_t* dst, int32_t dstPitch,
                    int32_t dstCode, int32_t width, int32_t height, int32_t offset, int32_t gain) {
    if (width <= 0 || height <= 0) return 0;
    if (offset == 0 && srcCode == dstCode && gain == 256) {
        QL31JImgMemCpy(dst, dstPitch, src, srcPitch, width, height);
        return 0;
    }
    const bool unsignedPair = srcCode == kQL31SampleU8 && dstCode == kQL31SampleU8;
    const bool signedPair = srcCode == kQL31SampleI8 && dstCode == kQL31SampleI8;
    if (!unsignedPair && !signedPair) return 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = RowAt(src, srcPitch, y);
        uint8_t* d = RowAt(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            const int64_t v = unsignedPair ? s[x] : static_cast<int8_t>(s[x]);
            const int64_t r = ((v + offset) * gain) >> 8;
            d[x] = static_cast<uint8_t>(unsignedPair ? ClampU8(r) : ClampI8(r));
        }
    }
    return 0;
}

// Adding 128 before the shift rounds to nearest, with halves going up. At gain 128, 3 becomes 2
// (1.5) and -3 becomes -1 (-1.5). The vector path must round the same way, or a seam would show
// where its 16-column groups end.
void QL31ImgMultiConst_I8_ARM(const int8_t* src, int32_t srcPitch, int8_t* dst, int32_t dstPitch, int32_t width,
                              int32_t height, int32_t gain) {
    for (int32_t y = 0; y < height; ++y) {
        const int8_t* s = RowAt(src, srcPitch, y);
        int8_t* d = RowAt(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) d[x] = static_cast<int8_t>(ClampI8((static_cast<int64_t>(s[x]) * gain + 128) >> 8));
    }
}

int32_t QL31ImgMulti(const uint8_t* src, int32_t srcPitch, int32_t srcCode, uint8_t* dst, int32_t dstPitch,
                     int32_t dstCode, int32_t width, int32_t height, int32_t gain) {
    if (srcCode != dstCode) return kQL31ErrSampleCode;
    if (srcCode != kQL31SampleU8 && srcCode != kQL31SampleI8) return kQL31ErrSampleCode;
    if (gain == 256 || width <= 0 || height <= 0) return 0;
    if (srcCode == kQL31SampleU8) {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* s = RowAt(src, srcPitch, y);
            uint8_t* d = RowAt(dst, dstPitch, y);
            for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint8_t>(ClampU8((static_cast<int64_t>(s[x]) * gain + 128) >> 8));
        }
        return 0;
    }
    // Signed: in place on the destination; whole 16-column groups by the vector kernel, the rest by
    // the scalar loop, both with the same Q8 rounding.
    if (src != dst) QL31JImgMemCpy(dst, dstPitch, src, srcPitch, width, height);
    int8_t* d = reinterpret_cast<int8_t*>(dst);
    // For width 37 the scalar loop takes over at column 32 and handles the last 5. It multiplies
    // in place, so it must start exactly where the groups end, or columns would be scaled twice or
    // not at all.
    const int32_t groups = (width / 16) * 16;
    ImgMultiQ8_I8_NEON(d, dstPitch, width, height, gain);
    if (groups < width) QL31ImgMultiConst_I8_ARM(d + groups, dstPitch, d + groups, dstPitch, width - groups, height, gain);
    return 0;
}

// The sum is formed in int before clamping, so 250 + 10 stores 255 instead of wrapping. dst may be
// the plane a itself, which pyramid synthesis relies on.
void QL31ImgAdd_U8_I8_U8_ARM(const uint8_t* a, int32_t pitchA, const int8_t* b, int32_t pitchB, uint8_t* dst,
                             int32_t dstPitch, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* ra = RowAt(a, pitchA, y);
        const int8_t* rb = RowAt(b, pitchB, y);
        uint8_t* d = RowAt(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint8_t>(ClampU8(ra[x] + rb[x]));
    }
}

// A difference outside -128..127 is cut off, and adding it back then does not restore the input:
// 200 - 20 stores 127, and 20 + 127 gives 147. dst may occupy the same memory as b, since each
// pair is read before its result is stored; QL31PyramidDetail depends on this.
void QL31ImgSubtract_U8_U8_I8_ARM(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB, int8_t* dst,
                                  int32_t dstPitch, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* ra = RowAt(a, pitchA, y);
        const uint8_t* rb = RowAt(b, pitchB, y);
        int8_t* d = RowAt(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) d[x] = static_cast<int8_t>(ClampI8(ra[x] - rb[x]));
    }
}

int32_t QL31ImgAdd(const uint8_t* a, int32_t pitchA, int32_t codeA, const uint8_t* b, int32_t pitchB, int32_t codeB,
                   uint8_t* dst, int32_t dstPitch, int32_t dstCode, int32_t width, int32_t height) {
    // The two unsigned planes must agree in the whole code, low bits included, while the detail
    // only has to match in the masked bits.
    if (codeA != dstCode || Masked(codeB) != kQL31SampleI8 || Masked(codeA) != kQL31SampleU8) {
        return kQL31ErrSampleCode;
    }
    QL31ImgAdd_U8_I8_U8_ARM(a, pitchA, reinterpret_cast<const int8_t*>(b), pitchB, dst, dstPitch, width, height);
    return 0;
}

int32_t QL31ImgSubtract(const uint8_t* a, int32_t pitchA, int32_t codeA, const uint8_t* b, int32_t pitchB,
                        int32_t codeB, uint8_t* dst, int32_t dstPitch, int32_t dstCode, int32_t width,
                        int32_t height) {
    if (codeA != codeB || Masked(codeA) != kQL31SampleU8 || Masked(dstCode) != kQL31SampleI8) {
        return kQL31ErrSampleCode;
    }
    QL31ImgSubtract_U8_U8_I8_ARM(a, pitchA, b, pitchB, reinterpret_cast<int8_t*>(dst), dstPitch, width, height);
    return 0;
}

namespace {

// Each table entry is the sum of all samples above and to the left, modulo the width of Sum.
// Entries may wrap, because unsigned differences of four corners still give the right window sum
// as long as that sum itself fits. With 16-bit sums a 16 x 16 window fits: 256 * 255 = 65280
// unsigned, or -32768 to 32512 read back as signed. Arguments that fail the checks leave the
// tables untouched.
template <typename Sum>
void Integrate(const uint8_t* src, int32_t srcPitch, int32_t srcCode, Sum* sums, uint32_t* squares,
               int32_t tablePitch, int32_t width, int32_t height) {
    if (srcCode != kQL31SampleU8 && srcCode != kQL31SampleI8) return;
    if (sums == nullptr || width <= 0 || height <= 0 || tablePitch < width + 1) return;
    const bool isSigned = srcCode == kQL31SampleI8;
    for (int32_t i = 0; i <= tablePitch; ++i) {
        sums[i] = 0;
        if (squares != nullptr) squares[i] = 0;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = RowAt(src, srcPitch, y);
        Sum* above = sums + static_cast<ptrdiff_t>(y) * tablePitch;
        Sum* row = above + tablePitch;
        uint32_t* sqAbove = squares != nullptr ? squares + static_cast<ptrdiff_t>(y) * tablePitch : nullptr;
        uint32_t* sqRow = sqAbove != nullptr ? sqAbove + tablePitch : nullptr;
        row[0] = 0;
        if (sqRow != nullptr) sqRow[0] = 0;
        uint32_t run = 0, runSq = 0;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t v = isSigned ? static_cast<int8_t>(s[x]) : s[x];
            // A negative sample is added as its two's complement value, so a signed window sum
            // comes out right once the corner difference is converted to a signed type.
            run += static_cast<uint32_t>(v);
            row[x + 1] = static_cast<Sum>(above[x + 1] + run);
            if (sqRow != nullptr) {
                runSq += static_cast<uint32_t>(v * v);
                sqRow[x + 1] = sqAbove[x + 1] + runSq;
            }
        }
    }
}

}  // namespace

void QL31Integral_UINT32(const uint8_t* src, int32_t srcPitch, int32_t srcCode, uint32_t* sums, uint32_t* squares,
                         int32_t tablePitch, int32_t width, int32_t height) {
    Integrate(src, srcPitch, srcCode, sums, squares, tablePitch, width, height);
}

void QL31Integral(const uint8_t* src, int32_t srcPitch, int32_t srcCode, uint16_t* sums, uint32_t* squares,
                  int32_t tablePitch, int32_t width, int32_t height) {
    Integrate(src, srcPitch, srcCode, sums, squares, tablePitch, width, height);
}

// Returns 0 with dst unwritten unless d is at least 1 and smaller than both dimensions. The source
// is not read after the table is built, so dst may be the source plane.
int32_t QL31SmoothBlock(MMemMgr mgr, const uint8_t* src, int32_t srcPitch, int32_t srcCode, uint8_t* dst,
                        int32_t dstPitch, int32_t dstCode, int32_t width, int32_t height, int32_t d) {
    if (d <= 0 || !(d < width && d < height)) return 0;
    if (srcCode != kQL31SampleU8 && srcCode != kQL31SampleI8) return 0;
    const int32_t tp = width + 1;
    const int64_t entries = static_cast<int64_t>(tp) * (height + 1);
    // Keeps the byte count within int32_t: 0x1FFFFFFF entries of 4 bytes are 0x7FFFFFFC.
    if (entries > 0x1FFFFFFF) return VQL_ERR_NOMEM;
    uint32_t* table = static_cast<uint32_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(entries * sizeof(uint32_t))));
    if (table == nullptr) return VQL_ERR_NOMEM;
    QL31Integral_UINT32(src, srcPitch, srcCode, table, nullptr, tp, width, height);
    // Window sum of rows [r0, r1) and columns [c0, c1), as a signed value.
    auto windowSum = [&](int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
        const uint32_t v = table[static_cast<ptrdiff_t>(r1) * tp + c1] - table[static_cast<ptrdiff_t>(r0) * tp + c1] -
                           table[static_cast<ptrdiff_t>(r1) * tp + c0] + table[static_cast<ptrdiff_t>(r0) * tp + c0];
        return static_cast<int64_t>(static_cast<int32_t>(v));
    };
    // The window of x covers [x - h, x - h + d). It is centred for odd d; for even d it reaches
    // one sample further left and up, so d = 4 covers x - 2 to x + 1.
    const int32_t h = d / 2;
    const int64_t area = static_cast<int64_t>(d) * d;
    // Stays -1 unless d is a power of two. Then it becomes twice log2(d), since the area is d
    // squared: d = 4 gives 4, a division by 16.
    int32_t shift = -1;
    if ((d & (d - 1)) == 0) {
        shift = 0;
        while ((1 << shift) < d) ++shift;
        shift *= 2;
    }
    auto interior = [&](int32_t x, int32_t y) { return windowSum(y - h, y - h + d, x - h, x - h + d); };
    auto clipped = [&](int32_t x, int32_t y) {
        const int32_t r0 = std::max(0, y - h), r1 = std::min(height, y - h + d);
        const int32_t c0 = std::max(0, x - h), c1 = std::min(width, x - h + d);
        const int64_t a = static_cast<int64_t>(r1 - r0) * (c1 - c0);
        // Divides by the number of samples really inside the plane, so borders do not darken. At
        // the top left corner with d = 4 only 2 x 2 samples remain and a is 4.
        return (windowSum(r0, r1, c0, c1) + a / 2) / a;
    };
    if (dstCode == kQL31SampleU8) {
        for (int32_t y = h; y < height - d + h; ++y) {
            uint8_t* row = RowAt(dst, dstPitch, y);
            for (int32_t x = h; x < width - d + h; ++x) {
                const int64_t s = interior(x, y);
                // The shift rounds down while the division rounds to nearest: a sum of 31 gives 1
                // for d = 4, and a sum of 14 gives 2 for d = 3.
                const int64_t v = shift >= 0 ? (s >> shift) : (s + area / 2) / area;
                row[x] = static_cast<uint8_t>(ClampU8(v));
            }
        }
        auto border = [&](int32_t x, int32_t y) {
            RowAt(dst, dstPitch, y)[x] = static_cast<uint8_t>(ClampU8(clipped(x, y)));
        };
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < width; ++x) border(x, y);
        }
        for (int32_t y = std::max(h, height - d + h); y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) border(x, y);
        }
        // Only the side strips of the middle rows remain, since the rows above and below were done
        // at full width.
        for (int32_t y = h; y < height - d + h; ++y) {
            for (int32_t x = 0; x < h; ++x) border(x, y);
            for (int32_t x = std::max(h, width - d + h); x < width; ++x) border(x, y);
        }
    } else if (dstCode == kQL31SampleI8) {
        for (int32_t y = h; y < height - d + h; ++y) {
            int8_t* row = reinterpret_cast<int8_t*>(RowAt(dst, dstPitch, y));
            for (int32_t x = h; x < width - d + h; ++x) {
                // Signed sums can be negative, and plain C++ division truncates toward zero: a sum
                // of -14 with d = 3 would give (-14 + 4) / 9 = -1, although -1.56 is nearer to -2.
                row[x] = static_cast<int8_t>(ClampI8(FloorDiv(interior(x, y) + area / 2, area)));
            }
        }
    }
    QL31JMemFree(mgr, table);
    return 0;
}

}  // namespace pexlin_skin
