// Luma reduction and masked expansion for planar and packed 4:2:2 images.
#include "ql31_luma_pyramid.h"

#include <stddef.h>

#include <algorithm>

#include "ql31_pyramid_kernels.h"
#include "vql.h"

namespace pexlin_skin {

namespace {

// Byte of luma pixel i in a packed row: YUYV even 4k, odd 4k + 2; Y1VY0U even 4k + 2, odd 4k.
inline int32_t LumaByte(bool y1vy0u, int32_t i) {
    const int32_t k = i / 2;
    const bool odd = (i & 1) != 0;
    // Pixel 5 has k = 2 and is odd: byte 8 in Y1VY0U, byte 10 in YUYV.
    if (y1vy0u) return 4 * k + (odd ? 0 : 2);
    return 4 * k + (odd ? 2 : 0);
}

// Portable reduction: output (x, y) is the [1 2 1] x [1 2 1] weighting of the luma around fine
// pixel (2x, 2y). Both images are addressed in full image coordinates, so out must stand for
// output (0, 0) even when just a window is written.
void ReducePacked(bool y1vy0u, const uint8_t* image, int32_t pitch, int32_t width, int32_t height, int32_t x0,
                  int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch) {
    // Two pixels share four bytes, so the single last pixel of an odd width is left out: a width
    // of 641 reads 640 pixels and gives 320 outputs.
    const int32_t pixels = width & ~1;  // whole pairs
    x1 = std::min(x1, (pixels + 1) / 2);
    y1 = std::min(y1, (height + 1) / 2);
    for (int32_t y = std::max(0, y0); y < y1; ++y) {
        const int32_t cy = 2 * y;
        // A missing neighbour row is replaced by the centre row. At height 721 the last output row
        // is 360, centred on row 720, and row 720 also stands in for row 721.
        const int32_t rows[3] = {cy > 0 ? cy - 1 : cy, cy, cy + 1 < height ? cy + 1 : cy};
        uint8_t* o = out + static_cast<ptrdiff_t>(y) * outPitch;
        for (int32_t x = std::max(0, x0); x < x1; ++x) {
            const int32_t cx = 2 * x;
            const int32_t cols[3] = {LumaByte(y1vy0u, cx > 0 ? cx - 1 : cx), LumaByte(y1vy0u, cx),
                                     LumaByte(y1vy0u, cx + 1 < pixels ? cx + 1 : cx)};
            int32_t sum = 0;
            for (int32_t j = 0; j < 3; ++j) {
                const uint8_t* row = image + static_cast<ptrdiff_t>(rows[j]) * pitch;
                // The weights add up to 16, so the shift by 4 below normalises the sum and the 8
                // rounds it: a flat area of 200 gives (3200 + 8) >> 4 = 200.
                const int32_t wv = j == 1 ? 2 : 1;
                sum += wv * (row[cols[0]] + 2 * row[cols[1]] + row[cols[2]]);
            }
            o[x] = static_cast<uint8_t>((sum + 8) >> 4);
        }
    }
}

// Coordinates are image coordinates of the coarse plane, and right and bottom are exclusive ends.
// Just the far ends are clamped, so callers must pass x and y of at least 0 and ends of at least
// 1.
inline int32_t CoarseAt(const uint8_t* coarse, int32_t pitch, int32_t right, int32_t bottom, int32_t x, int32_t y) {
    return coarse[static_cast<ptrdiff_t>(std::min(y, bottom - 1)) * pitch + std::min(x, right - 1)];
}

// Rounded expansion at fine (X, Y); coarse neighbours past the plane's end repeat its edge.
inline int32_t Expanded(const uint8_t* c, int32_t pitch, int32_t right, int32_t bottom, int32_t X, int32_t Y) {
    // Fine pixels at even positions take a coarse sample as it is, the others average two or four.
    // With k 10, kr 13, kd 20 and 22 diagonally, the group becomes 10, (23 + 1) >> 1 = 12, (30 +
    // 1) >> 1 = 15 and (65 + 2) >> 2 = 16.
    const int32_t j = X / 2, i = Y / 2;
    const int32_t k = CoarseAt(c, pitch, right, bottom, j, i);
    const bool ox = (X & 1) != 0, oy = (Y & 1) != 0;
    if (!ox && !oy) return k;
    const int32_t kr = CoarseAt(c, pitch, right, bottom, j + 1, i);
    const int32_t kd = CoarseAt(c, pitch, right, bottom, j, i + 1);
    if (ox && !oy) return (k + kr + 1) >> 1;
    if (!ox) return (k + kd + 1) >> 1;
    return (k + kr + kd + CoarseAt(c, pitch, right, bottom, j + 1, i + 1) + 2) >> 2;
}

// Equals (s (256 - t) + e t + 128) >> 8, so t 0 keeps s and t 256 would give e. For s 100, e 180
// and t 128 the result is 35968 >> 8 = 140.
inline uint8_t Blend(int32_t s, int32_t e, int32_t t) {
    return static_cast<uint8_t>(((s - e) * (256 - t) + e * 256 + 128) >> 8);
}

inline int32_t MaskAt(const QL31_MASK& m, int32_t col, int32_t row) {
    // An empty mask reads as 0, which is under the threshold of each expansion here, so the image
    // stays as it is.
    if (m.data == nullptr || m.width <= 0 || m.height <= 0) return 0;
    return m.data[static_cast<ptrdiff_t>(std::min(row, m.height - 1)) * m.pitch + std::min(col, m.width - 1)];
}

// Portable blend of the expanded coarse plane into the luma bytes of a packed image, in place.
// Chroma bytes are not touched, and a null mask or an empty coarse plane leaves the image
// unchanged.
void ExpandPacked(bool y1vy0u, uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                  const uint8_t* coarse, int32_t coarsePitch, int32_t right, int32_t bottom, const QL31_MASK* mask,
                  int32_t cw, int32_t ch) {
    if (mask == nullptr || cw <= 0 || ch <= 0 || right <= 0 || bottom <= 0) return;
    // Groups of 2 x 2 start at even positions even when the region does not; the tests on dy and
    // dx below drop pixels outside it. A group cut by the border of two regions therefore gets the
    // same mask value in both calls.
    for (int32_t y = std::max(0, y0) & ~1; y < y1; y += 2) {
        for (int32_t x = std::max(0, x0) & ~1; x < x1; x += 2) {
            // Rounds to the nearest multiple of the cell size, so mask values sit at cell corners
            // rather than covering whole cells: with cw 16, x 6 reads column 0 and x 8 already
            // reads column 1.
            const int32_t t = MaskAt(*mask, (x + cw / 2) / cw, (y + ch / 2) / ch);
            if (t <= 1) continue;
            for (int32_t dy = 0; dy < 2; ++dy) {
                if (y + dy < y0 || y + dy >= y1) continue;
                uint8_t* row = image + static_cast<ptrdiff_t>(y + dy) * pitch;
                for (int32_t dx = 0; dx < 2; ++dx) {
                    if (x + dx < x0 || x + dx >= x1) continue;
                    uint8_t* s = row + LumaByte(y1vy0u, x + dx);
                    *s = Blend(*s, Expanded(coarse, coarsePitch, right, bottom, x + dx, y + dy), t);
                }
            }
        }
    }
}

// In-image region of a coarse block, in its own image coordinates.
struct Region {
    int32_t x0, x1, y0, y1;
};
// b.x is the image column of the first valid sample, so b.x - b.left is that of the buffer's first
// column, margins included. A block with x 0, left 4 and width 72 in a wide image covers columns 0
// to 67. Ends are exclusive.
Region InImage(const QL31_CHANNEL_BLOCK& b) {
    return {std::max(0, b.x - b.left), std::min(b.x - b.left + b.width, b.imageWidth), std::max(0, b.y - b.top),
            std::min(b.y - b.top + b.height, b.imageHeight)};
}

// The block's sample at its image point (0, 0).
uint8_t* Origin(const QL31_CHANNEL_BLOCK& b) {
    // A base for indexing by image coordinates, not a sample to read unless the block holds (0,
    // 0): with x 64 and left 4 it lies 60 columns before the data. The offset is in bytes, so the
    // block must have one byte per sample.
    return b.data + (static_cast<ptrdiff_t>(b.left - b.x) + static_cast<ptrdiff_t>(b.top - b.y) * b.pitch);
}

// Word-parallel kernels: two 16-bit lanes per 32-bit word (lane 0 the lower half).
inline uint32_t Lanes(uint32_t a, uint32_t b) { return a | (b << 16); }

// Horizontal [1 2 1] sums of outputs X and X + 1 in one input row (luma bytes at l, c, r of X).
inline uint32_t RowPair(bool y1vy0u, const uint8_t* row, int32_t X) {
    // Fine pixel 2X begins at byte 4X, and output X + 1 lies 4 bytes further on. The left
    // neighbour is read before byte 4X, so X must be at least 1.
    const uint8_t* g = row + 4 * X;
    // YUYV: left 4X - 2, centre 4X, right 4X + 2; Y1VY0U: left 4X - 4, centre 4X + 2, right 4X.
    const int32_t l = y1vy0u ? -4 : -2, c = y1vy0u ? 2 : 0, r = y1vy0u ? 0 : 2;
    const uint32_t left = Lanes(g[l], g[l + 4]), centre = Lanes(g[c], g[c + 4]), right = Lanes(g[r], g[r + 4]);
    // A lane reaches at most 4 * 255 = 1020 here and 4080 after the three rows are weighted, which
    // fits 16 bits, so plain additions never carry between lanes.
    return left + 2 * centre + right;
}

inline void StorePair(uint8_t* o, uint32_t v) {
    // The shift moves the low four bits of lane 1 into the top of lane 0; the mask clears them.
    // The largest lane, 4080 + 8, shifts to 255, so no clamp is needed.
    const uint32_t out = ((v + 0x00080008u) >> 4) & 0x00FF00FFu;
    o[0] = static_cast<uint8_t>(out);
    o[1] = static_cast<uint8_t>(out >> 16);
}

// Interior reduction: rows [y0, y1) and columns [x0, x1), both counts even, every output with all
// its neighbours inside the image; two output rows and four outputs (two words) a pass.
void ReducePackedWords(bool y1vy0u, const uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0,
                       int32_t y1, uint8_t* out, int32_t outPitch) {
    for (int32_t y = y0; y < y1; y += 2) {
        const uint8_t* r[5];
        // Five input rows, 2y - 1 to 2y + 3, serve the output rows y and y + 1. Row 2y + 1 is
        // below the first and above the second, so its sums h[2] are computed once and used twice.
        for (int32_t k = 0; k < 5; ++k) r[k] = image + static_cast<ptrdiff_t>(2 * y - 1 + k) * pitch;
        uint8_t* o0 = out + static_cast<ptrdiff_t>(y) * outPitch;
        uint8_t* o1 = o0 + outPitch;
        int32_t x = x0;
        for (; x + 4 <= x1; x += 4) {
            uint32_t h[5][2];
            for (int32_t k = 0; k < 5; ++k) {
                h[k][0] = RowPair(y1vy0u, r[k], x);
                h[k][1] = RowPair(y1vy0u, r[k], x + 2);
            }
            for (int32_t j = 0; j < 2; ++j) {
                StorePair(o0 + x + 2 * j, h[0][j] + 2 * h[1][j] + h[2][j]);
                StorePair(o1 + x + 2 * j, h[2][j] + 2 * h[3][j] + h[4][j]);
            }
        }
        // The column count is even, so at most one pair is left over here.
        for (; x < x1; x += 2) {
            uint32_t h[5];
            for (int32_t k = 0; k < 5; ++k) h[k] = RowPair(y1vy0u, r[k], x);
            StorePair(o0 + x, h[0] + 2 * h[1] + h[2]);
            StorePair(o1 + x, h[2] + 2 * h[3] + h[4]);
        }
    }
}

// The whole reduction: the portable kernel on the first and last rows and columns, words inside.
void ReducePackedSplit(bool y1vy0u, const uint8_t* image, int32_t pitch, int32_t width, int32_t height, int32_t x0,
                       int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch) {
    // The limits repeat those of ReducePacked, because the bands below are cut from the clamped
    // region.
    const int32_t pixels = width & ~1;
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(x1, (pixels + 1) / 2);
    y1 = std::min(y1, (height + 1) / 2);
    if (x1 <= x0 || y1 <= y0) return;
    // Interior: a left neighbour (X >= 1, Y >= 1), a right one (2X + 1 < pixels) and a lower one
    // (2Y + 1 < height); even counts.
    const int32_t xs = std::max(x0, 1), ys = std::max(y0, 1);
    // Halving without rounding up leaves out an output with no lower neighbour: at height 721 y1
    // may be 361 but ye stops at 360, and the portable kernel takes row 360.
    int32_t xe = std::min(x1, pixels / 2), ye = std::min(y1, height / 2);
    // The word kernel works in pairs. For a whole image 640 wide, columns 1 to 319 make an odd
    // count, so xe drops to 319 and column 319 goes to the right band.
    if (xe > xs && ((xe - xs) & 1) != 0) --xe;
    if (ye > ys && ((ye - ys) & 1) != 0) --ye;
    // Regions too small for one pair each way go entirely to the portable kernel.
    if (xe <= xs || ye <= ys) {
        ReducePacked(y1vy0u, image, pitch, width, height, x0, x1, y0, y1, out, outPitch);
        return;
    }
    // The top and bottom bands take the full width, the side bands just the rows between, so each
    // output is written once. A band with equal ends is empty and its call does nothing.
    ReducePacked(y1vy0u, image, pitch, width, height, x0, x1, y0, ys, out, outPitch);
    ReducePacked(y1vy0u, image, pitch, width, height, x0, x1, ye, y1, out, outPitch);
    ReducePacked(y1vy0u, image, pitch, width, height, x0, xs, ys, ye, out, outPitch);
    ReducePacked(y1vy0u, image, pitch, width, height, xe, x1, ys, ye, out, outPitch);
    // Uses the same weights and rounding as ReducePacked, so the seams between the bands and the
    // interior do not show.
    ReducePackedWords(y1vy0u, image, pitch, xs, xe, ys, ye, out, outPitch);
}

// Interior blend over whole 2 x 2 groups ([x0, x1) x [y0, y1), all even): the two luma bytes of a
// four-byte group are one word of lanes, blended as s (256 - t) + E' t + 128 >> 8 (at most 65,408
// a lane, so no lane carries into the next); chroma bytes are left as they are.
void ExpandPackedWords(bool y1vy0u, uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                       const uint8_t* coarse, int32_t coarsePitch, int32_t right, int32_t bottom, const QL31_MASK& mask,
                       int32_t cw, int32_t ch) {
    for (int32_t y = y0; y < y1; y += 2) {
        uint8_t* rows[2] = {image + static_cast<ptrdiff_t>(y) * pitch, image + static_cast<ptrdiff_t>(y + 1) * pitch};
        const int32_t i = y / 2;
        for (int32_t x = x0; x < x1; x += 2) {
            // Same mask lookup and threshold as in ExpandPacked; they must stay alike, or a step
            // would appear where the bands meet the interior.
            const uint32_t t = static_cast<uint32_t>(MaskAt(mask, (x + cw / 2) / cw, (y + ch / 2) / ch));
            if (t <= 1) continue;
            const int32_t j = x / 2;
            const uint32_t k = static_cast<uint32_t>(CoarseAt(coarse, coarsePitch, right, bottom, j, i));
            const uint32_t kr = static_cast<uint32_t>(CoarseAt(coarse, coarsePitch, right, bottom, j + 1, i));
            const uint32_t kd = static_cast<uint32_t>(CoarseAt(coarse, coarsePitch, right, bottom, j, i + 1));
            const uint32_t kdr = static_cast<uint32_t>(CoarseAt(coarse, coarsePitch, right, bottom, j + 1, i + 1));
            // Expansion of the group: even and odd column of the even and the odd row.
            const uint32_t e[2][2] = {{k, (k + kr + 1) >> 1}, {(k + kd + 1) >> 1, (k + kr + kd + kdr + 2) >> 2}};
            for (int32_t dy = 0; dy < 2; ++dy) {
                // x is even, so the group that holds pixels x and x + 1 starts at byte 4 * (x / 2)
                // = 2x.
                uint8_t* g = rows[dy] + 2 * x;
                // Lane 0 is byte 0 of the group, lane 1 byte 2.
                const uint32_t s = Lanes(g[0], g[2]);
                // In Y1VY0U byte 0 is the odd pixel's luma, so the even and odd expansions swap
                // lanes to match s.
                const uint32_t ex = y1vy0u ? Lanes(e[dy][1], e[dy][0]) : Lanes(e[dy][0], e[dy][1]);
                // The same formula as Blend with the terms multiplied out, which keeps both lanes
                // free of negative parts. The mask drops the bits that the shift brings down from
                // lane 1.
                const uint32_t v = ((s * (256 - t) + ex * t + 0x00800080u) >> 8) & 0x00FF00FFu;
                g[0] = static_cast<uint8_t>(v);
                g[2] = static_cast<uint8_t>(v >> 16);
            }
        }
    }
}

// The whole blend: the portable blend on the bands outside the cell-centre rows and columns (and
// everywhere for cells under 8 samples), words over the whole cells between.
void ExpandPackedSplit(bool y1vy0u, uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                       const uint8_t* coarse, int32_t coarsePitch, int32_t right, int32_t bottom, const QL31_MASK* mask,
                       int32_t cw, int32_t ch) {
    if (mask == nullptr || cw <= 0 || ch <= 0 || right <= 0 || bottom <= 0) return;
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    if (x1 <= x0 || y1 <= y0) return;
    // First and last cell-centre columns and rows inside the region, made even.
    int32_t xa = (x0 + cw - 1) / cw * cw, xb = x1 / cw * cw, ya = (y0 + ch - 1) / ch * ch, yb = y1 / ch * ch;
    // Odd cell sizes can give odd borders, so starts move up and ends down by one, which keeps the
    // interior within the region. With even borders no 2 x 2 group is split between a band and the
    // word kernel.
    xa += xa & 1;
    ya += ya & 1;
    xb -= xb & 1;
    yb -= yb & 1;
    if (cw < 8 || ch < 8 || xb <= xa || yb <= ya) {
        ExpandPacked(y1vy0u, image, pitch, x0, x1, y0, y1, coarse, coarsePitch, right, bottom, mask, cw, ch);
        return;
    }
    // Top and bottom bands span the full width and the side bands the rows between. This matters
    // more than in the reduction: the blend works in place, so a pixel covered twice would be
    // blended twice.
    ExpandPacked(y1vy0u, image, pitch, x0, x1, y0, ya, coarse, coarsePitch, right, bottom, mask, cw, ch);
    ExpandPacked(y1vy0u, image, pitch, x0, x1, yb, y1, coarse, coarsePitch, right, bottom, mask, cw, ch);
    ExpandPacked(y1vy0u, image, pitch, x0, xa, ya, yb, coarse, coarsePitch, right, bottom, mask, cw, ch);
    ExpandPacked(y1vy0u, image, pitch, xb, x1, ya, yb, coarse, coarsePitch, right, bottom, mask, cw, ch);
    ExpandPackedWords(y1vy0u, image, pitch, xa, xb, ya, yb, coarse, coarsePitch, right, bottom, *mask, cw, ch);
}

}  // namespace

// The portable kernel for the whole region; out stands for output (0, 0), and the ranges are
// clamped to the image inside.
void QL31ReduceYBlock_YUYV(const uint8_t* image, int32_t pitch, int32_t width, int32_t height, int32_t x0, int32_t x1,
                           int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch) {
    ReducePacked(false, image, pitch, width, height, x0, x1, y0, y1, out, outPitch);
}
void QL31ReduceYBlock_Y1VY0U(const uint8_t* image, int32_t pitch, int32_t width, int32_t height, int32_t x0,
                             int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch) {
    ReducePacked(true, image, pitch, width, height, x0, x1, y0, y1, out, outPitch);
}
// Takes the same arguments and gives the same bytes as the plain YUYV variant, with words used for
// the interior.
void QL31ReduceYBlock_YUYV_ARM(const uint8_t* image, int32_t pitch, int32_t width, int32_t height, int32_t x0,
                               int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch) {
    ReducePackedSplit(false, image, pitch, width, height, x0, x1, y0, y1, out, outPitch);
}
void QL31ReduceYBlock_Y1VY0U_ARM(const uint8_t* image, int32_t pitch, int32_t width, int32_t height, int32_t x0,
                                 int32_t x1, int32_t y0, int32_t y1, uint8_t* out, int32_t outPitch) {
    ReducePackedSplit(true, image, pitch, width, height, x0, x1, y0, y1, out, outPitch);
}

// Fills a half-size block from the image's luma: the part inside the image is reduced from pixels,
// the rest of the buffer is mirrored from that part. Planar codes go through QL31ReduceBlock, the
// two packed codes through the split kernel, and other codes return VQL_ERR_FORMAT with the block
// untouched.
int32_t QL31ReduceYBlock(MMemMgr mgr, QL31_CHANNEL_BLOCK* block, const QL31_IMAGE* image) {
    if (block == nullptr || image == nullptr || block->data == nullptr) return VQL_ERR_NULL;
    // The region includes the margins, so margin samples that lie inside the image come from real
    // pixels.
    const Region r = InImage(*block);
    const uint32_t code = image->format;
    if ((code & 0x10000000u) != 0) {
        // The conversion to plane form changes the record, so it works on a copy and the caller's
        // record keeps its form.
        QL31_IMAGE planes = *image;
        if (QL31ImgChunky2Plannar(&planes) != VQL_OK) return VQL_ERR_FORMAT;
        QL31ReduceBlock(mgr, planes.plane[0], planes.pitch[0], image->width, image->height, r.x0, r.x1, r.y0, r.y1,
                        Origin(*block), block->pitch, 0x10);
    } else if (code == QL31_FMT_YUYV || code == QL31_FMT_Y1VY0U) {
        if (image->data == nullptr) return VQL_ERR_NULL;
        ReducePackedSplit(code == QL31_FMT_Y1VY0U, image->data, image->pitch[0], image->width, image->height, r.x0, r.x1,
                     r.y0, r.y1, Origin(*block), block->pitch);
    } else {
        return VQL_ERR_FORMAT;
    }
    // Turns the region back into buffer columns and rows. For x 0, left 4 and width 72 the region
    // 0 to 68 becomes 4 to 72, and the four columns before it are left to the mirror fill.
    const __tag_rect inside = {r.x0 - (block->x - block->left), r.y0 - (block->y - block->top),
                               r.x1 - (block->x - block->left), r.y1 - (block->y - block->top)};
    QL31MirrorFill(block->data, block->width, block->height, block->pitch, block->format, &inside);
    return VQL_OK;
}

// Writes into the image itself. The coarse pointer stands for coarse sample (0, 0), and
// coarseRight and coarseBottom are the exclusive ends of what may be read from it.
void QL31ExpandYBlock_YUYV(uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const uint8_t* coarse, int32_t coarsePitch, int32_t coarseRight, int32_t coarseBottom,
                           const QL31_MASK* mask, int32_t cellWidth, int32_t cellHeight) {
    ExpandPacked(false, image, pitch, x0, x1, y0, y1, coarse, coarsePitch, coarseRight, coarseBottom, mask, cellWidth,
                 cellHeight);
}
void QL31ExpandYBlock_Y1VY0U(uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                             const uint8_t* coarse, int32_t coarsePitch, int32_t coarseRight, int32_t coarseBottom,
                             const QL31_MASK* mask, int32_t cellWidth, int32_t cellHeight) {
    ExpandPacked(true, image, pitch, x0, x1, y0, y1, coarse, coarsePitch, coarseRight, coarseBottom, mask, cellWidth,
                 cellHeight);
}

// Same blend as the plain YUYV variant, but whole cells between the border bands go through the
// word kernel.
void QL31ExpandYBlock_YUYV_ARM(uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               const uint8_t* coarse, int32_t coarsePitch, int32_t coarseRight, int32_t coarseBottom,
                               const QL31_MASK* mask, int32_t cellWidth, int32_t cellHeight) {
    ExpandPackedSplit(false, image, pitch, x0, x1, y0, y1, coarse, coarsePitch, coarseRight, coarseBottom, mask,
                      cellWidth, cellHeight);
}
void QL31ExpandYBlock_Y1VY0U_ARM(uint8_t* image, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                 const uint8_t* coarse, int32_t coarsePitch, int32_t coarseRight, int32_t coarseBottom,
                                 const QL31_MASK* mask, int32_t cellWidth, int32_t cellHeight) {
    ExpandPackedSplit(true, image, pitch, x0, x1, y0, y1, coarse, coarsePitch, coarseRight, coarseBottom, mask,
                      cellWidth, cellHeight);
}

// Blends the expanded coarse plane into a planar luma plane in place, cell by cell. Unlike the
// packed blend, a mask value covers its whole cell, with no half-cell shift.
void QL31ExpandBlockByMask(uint8_t* plane, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const uint8_t* coarse, int32_t coarsePitch, int32_t coarseRight, int32_t coarseBottom,
                           const QL31_MASK* mask, int32_t cellWidth, int32_t cellHeight) {
    if (mask == nullptr || cellWidth <= 0 || cellHeight <= 0 || coarseRight <= 0 || coarseBottom <= 0) return;
    // Whole division of the ends admits just the cells that finish inside the region: with y1 100
    // and cells of 16, j stops at 5, so rows 96 to 99 keep their samples. A first cell that starts
    // before y0 is cut by the max below.
    for (int32_t j = std::max(0, y0) / cellHeight; j < y1 / cellHeight; ++j) {
        for (int32_t i = std::max(0, x0) / cellWidth; i < x1 / cellWidth; ++i) {
            const int32_t t = MaskAt(*mask, i, j);
            if (t <= 5) continue;
            for (int32_t y = std::max(j * cellHeight, y0); y < std::min((j + 1) * cellHeight, y1); ++y) {
                uint8_t* row = plane + static_cast<ptrdiff_t>(y) * pitch;
                for (int32_t x = std::max(i * cellWidth, x0); x < std::min((i + 1) * cellWidth, x1); ++x) {
                    const int32_t e = Expanded(coarse, coarsePitch, coarseRight, coarseBottom, x, y);
                    // From 250 on the expansion replaces the sample outright, just as values up to
                    // 5 leave it alone.
                    row[x] = t >= 250 ? static_cast<uint8_t>(e) : Blend(row[x], e, t);
                }
            }
        }
    }
}

// Counterpart of QL31ReduceYBlock: expands the block to double size and blends it into the image's
// luma under the mask. The record is const, but the pixels it points to are rewritten. A null mask
// returns VQL_OK with the image unchanged.
int32_t QL31ExpandYBlock(const QL31_IMAGE* image, const QL31_CHANNEL_BLOCK* block, int32_t cellWidth,
                         int32_t cellHeight, const QL31_MASK* mask) {
    if (image == nullptr || block == nullptr || block->data == nullptr) return VQL_ERR_NULL;
    const int32_t vw = block->width - block->left - block->right, vh = block->height - block->top - block->bottom;
    // Just the valid part is expanded, two fine pixels per coarse sample: x 32 with 64 valid
    // columns covers fine columns 64 to 191, cut at the image's width.
    const int32_t x0 = 2 * block->x, x1 = std::min(2 * (block->x + vw), image->width);
    const int32_t y0 = 2 * block->y, y1 = std::min(2 * (block->y + vh), image->height);
    // The readable ends include the margins, so the last valid sample can interpolate towards its
    // neighbour. With x 32, left 4 and width 72, right is 100, and fine column 191 reads coarse
    // columns 95 and 96.
    const int32_t right = block->x - block->left + block->width, bottom = block->y - block->top + block->height;
    const uint32_t code = image->format;
    if ((code & 0x10000000u) != 0) {
        QL31_IMAGE planes = *image;
        if (QL31ImgChunky2Plannar(&planes) != VQL_OK) return VQL_ERR_FORMAT;
        QL31ExpandBlockByMask(planes.plane[0], planes.pitch[0], x0, x1, y0, y1, Origin(*block), block->pitch, right,
                              bottom, mask, cellWidth, cellHeight);
        return VQL_OK;
    }
    if (code != QL31_FMT_YUYV && code != QL31_FMT_Y1VY0U) return VQL_ERR_FORMAT;
    if (image->data == nullptr) return VQL_ERR_NULL;
    // The end is made even because the packed row is treated as whole pixel pairs, as in the
    // reduction.
    ExpandPackedSplit(code == QL31_FMT_Y1VY0U, image->data, image->pitch[0], x0, std::min(x1, image->width & ~1), y0, y1,
                 Origin(*block), block->pitch, right, bottom, mask, cellWidth, cellHeight);
    return VQL_OK;
}

}  // namespace pexlin_skin
