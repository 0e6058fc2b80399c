// Image buffers, integral images, Haar features, LUT point classifiers, affine warp and resampling.
#include "kst_lut_classifier.h"

#include <string.h>

#include "kst_shape_model.h"

namespace kst {

namespace {

// Rows of the image area that follows a header and its row table.
template <typename Image, typename Pixel>
Image* LayOut(void* block, int32_t width, int32_t height) {
    // A null block or a negative dimension gives a null image, which the callers have to test.
    // Zero width or height is accepted and yields an image without pixels.
    if (block == nullptr || width < 0 || height < 0) return nullptr;
    Image* img = static_cast<Image*>(block);
    img->width = width;
    img->height = height;
    img->rows = reinterpret_cast<Pixel**>(static_cast<uint8_t*>(block) + sizeof(Image));
    // The pixels start right after the height row pointers, so the whole image is one block whose
    // address is also the image pointer. Freeing the image pointer therefore frees the row table
    // and pixels with it.
    Pixel* pixels = reinterpret_cast<Pixel*>(reinterpret_cast<uint8_t*>(img->rows) + sizeof(Pixel*) * height);
    for (int32_t i = 0; i < height; ++i) img->rows[i] = pixels + static_cast<ptrdiff_t>(width) * i;
    return img;
}

int32_t At(const ImageInt* ii, int32_t x, int32_t y) { return ii->rows[y][x]; }

// Sum of the box of columns x0..x1-1 and rows y0..y1-1 (wrapping like the integrals).
int32_t Box(const ImageInt* ii, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // The corners are combined as unsigned values because the integrals may have wrapped.
    // Subtraction modulo 2^32 cancels the wraps, so the result is exact whenever the true box sum
    // fits in 32 bits.
    const uint32_t s = static_cast<uint32_t>(At(ii, x1, y1)) - static_cast<uint32_t>(At(ii, x1, y0)) -
                       static_cast<uint32_t>(At(ii, x0, y1)) + static_cast<uint32_t>(At(ii, x0, y0));
    return static_cast<int32_t>(s);
}

// An integral image has one more column and row than its picture, so a box may end on the last
// index. With a 200-pixel-wide picture the integral is 201 wide, and x = 190 with w = 10 ends at
// 200 and is accepted. The 64-bit parameters keep x + w from overflowing.
bool BoxInside(const ImageInt* ii, int64_t x, int64_t y, int64_t w, int64_t h) {
    return ii != nullptr && x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= ii->width - 1 && y + h <= ii->height - 1;
}

// Keeps the low 32 bits. The steps through unsigned types give two's complement wrapping for sums
// and differences of boxes that leave the int32 range.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Samples of a resampled image: 8-bit, or 32-bit with pitches counted in samples.
struct Samples {
    const void* src;
    void* dst;
    // Both pitches count samples, not bytes. Get and Put index a typed pointer, so a 32-bit row of
    // pitch 100 advances by 400 bytes.
    int32_t srcPitch;
    int32_t dstPitch;
    bool wide;
    int32_t Get(int32_t row, int32_t i) const {
        const ptrdiff_t at = static_cast<ptrdiff_t>(row) * srcPitch + i;
        return wide ? static_cast<const int32_t*>(src)[at] : static_cast<const uint8_t*>(src)[at];
    }
    void Put(int32_t row, int32_t i, int32_t value) const {
        const ptrdiff_t at = static_cast<ptrdiff_t>(row) * dstPitch + i;
        if (wide) {
            static_cast<int32_t*>(dst)[at] = value;
        } else {
            // Narrowing drops the upper bits, so a caller that can produce values outside 0..255
            // has to reduce them first, as Low8 and Clamp255 do.
            static_cast<uint8_t*>(dst)[at] = static_cast<uint8_t>(value);
        }
    }
};

// The 8 low bits of an average, as every averaging mode stores it.
int32_t Low8(int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v) & 0xFFu); }

// Shrinks by whole factors: source columns are summed into one row of accumulators, and that row
// is averaged and written after every fy source rows. ResampleImage calls it when both sizes
// divide evenly. Going from 8 to 4 columns, fx is 2 and columns 6 and 7 land in cell 3.
int32_t BoxAverage(MMemMgr manager, const Samples& s, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t ch) {
    const int32_t fx = sw / dw, fy = sh / dh;
    const uint32_t n = static_cast<uint32_t>(dw) * static_cast<uint32_t>(ch);
    int64_t* acc = static_cast<int64_t*>(MMemAllocAligned8(manager, n * sizeof(int64_t)));
    if (acc == nullptr) return -1;
    memset(acc, 0, n * sizeof(int64_t));
    for (int32_t r = 0; r < sh; ++r) {
        for (int32_t j = 0; j < sw; ++j) {
            for (int32_t c = 0; c < ch; ++c) acc[(j / fx) * ch + c] += s.Get(r, j * ch + c);
        }
        // The last source row of a cell has been added here, so the averages can be stored. The
        // accumulators must be cleared afterwards, or the next destination row would include this
        // one.
        if ((r + 1) % fy == 0 && r / fy < dh) {
            for (uint32_t k = 0; k < n; ++k) s.Put(r / fy, static_cast<int32_t>(k), Low8(acc[k] / (fx * fy)));
            memset(acc, 0, n * sizeof(int64_t));
        }
    }
    MMemFreeAligned8(manager, acc);
    return 0;
}

// Split of source pixel i (span [1024 i, 1024 (i + 1))) between destination cells of width step.
struct Split {
    int32_t cell;
    int32_t first;  // weight of cell, out of 1024; the rest goes to cell + 1
};
// Step is the width of a destination cell in 1/1024 source pixels. For 3 pixels reduced to 2, step
// is 1536: pixel 1 starts at 1024 in cell 0, whose boundary is 1536, so 512 goes to cell 0 and the
// other 512 to cell 1. Since shrinking makes step at least 1024, a pixel touches two cells at
// most.
Split SplitOf(int32_t i, int32_t step) {
    const int64_t start = 1024 * static_cast<int64_t>(i);
    const int64_t cell = start / step;
    const int64_t boundary = (cell + 1) * step;
    const int64_t first = boundary - start >= 1024 ? 1024 : boundary - start;
    return {static_cast<int32_t>(cell), static_cast<int32_t>(first)};
}

// Shrinks by factors that are not both whole. Each source pixel is spread over up to two cells per
// axis in proportion to the overlap, and the sums are divided by the cell area at the end.
int32_t AreaAverage(MMemMgr manager, const Samples& s, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t ch) {
    const int32_t sx = static_cast<int32_t>((static_cast<int64_t>(sw) * 1024) / dw);
    const int32_t sy = static_cast<int32_t>((static_cast<int64_t>(sh) * 1024) / dh);
    // One spare column, and one spare row below, catch what truncating the steps pushes past the
    // last cell. From 10 to 3 columns the step is 3413, so pixel 9 gives 1023 to cell 2 and 1 to
    // cell 3. The spare cells are not written to the output.
    const int32_t rowLen = (dw + 1) * ch;
    const uint64_t cells = static_cast<uint64_t>(rowLen) * static_cast<uint64_t>(dh + 1);
    // The byte count is passed to the allocator as 32 bits, so a larger request is refused here
    // instead of being cut short to a block that is too small.
    if (cells * sizeof(int64_t) > UINT32_MAX) return -1;
    int64_t* acc = static_cast<int64_t*>(MMemAllocAligned8(manager, static_cast<uint32_t>(cells * sizeof(int64_t))));
    if (acc == nullptr) return -1;
    memset(acc, 0, static_cast<size_t>(cells) * sizeof(int64_t));
    for (int32_t r = 0; r < sh; ++r) {
        const Split ry = SplitOf(r, sy);
        for (int32_t j = 0; j < sw; ++j) {
            const Split rx = SplitOf(j, sx);
            const int32_t wy[2] = {ry.first, 1024 - ry.first};
            const int32_t wx[2] = {rx.first, 1024 - rx.first};
            for (int a = 0; a < 2; ++a) {
                const int32_t row = ry.cell + a;
                // Skips empty shares and those beyond the spare row. The column test below does
                // the same, and together they keep the accumulator index within the allocated
                // cells.
                if (wy[a] == 0 || row > dh) continue;
                for (int b = 0; b < 2; ++b) {
                    const int32_t col = rx.cell + b;
                    if (wx[b] == 0 || col > dw) continue;
                    // Both weights are out of 1024, so the shift brings their product back to that
                    // scale. Halves on both axes give 512 * 512 >> 10 = 256, a quarter of the
                    // pixel.
                    const int64_t w = (static_cast<int64_t>(wy[a]) * wx[b]) >> 10;
                    for (int32_t c = 0; c < ch; ++c) {
                        acc[static_cast<ptrdiff_t>(row) * rowLen + col * ch + c] += w * s.Get(r, j * ch + c);
                    }
                }
            }
        }
    }
    // The cell's area in the units of the accumulated weights. With both steps at 1536 it is 2304,
    // which is 1.5 * 1.5 * 1024.
    const int64_t div = (static_cast<int64_t>(sx) * sy) >> 10;
    for (int32_t row = 0; row < dh; ++row) {
        for (int32_t k = 0; k < dw * ch; ++k) {
            s.Put(row, k, Low8(div > 0 ? acc[static_cast<ptrdiff_t>(row) * rowLen + k] / div : 0));
        }
    }
    MMemFreeAligned8(manager, acc);
    return 0;
}

// Index and weight (out of 1024) of destination sample i along an axis of n source samples.
void BilinearTap(int32_t i, int32_t step, int32_t n, int32_t* index, int32_t* weight) {
    // Maps the centre of destination sample i to the source and subtracts half a source pixel, so
    // that index 0 means the centre of pixel 0. When doubling, step is 512: sample 0 gives -256
    // and is held at pixel 0, while sample 1 gives 256, a quarter of the way from pixel 0 to pixel
    // 1.
    const int64_t u = static_cast<int64_t>(i) * step + step / 2 - 512;
    if (u < 0) {
        *index = 0;
        *weight = 0;
        return;
    }
    const int64_t idx = u >> 10;
    // At or past the centre of the last sample the weight is 0. Bilinear relies on this to avoid
    // reading index + 1 beyond the end.
    if (idx >= n - 1) {
        *index = n - 1;
        *weight = 0;
        return;
    }
    *index = static_cast<int32_t>(idx);
    *weight = static_cast<int32_t>(u & 1023);
}

// Handles enlargement and also the mixed case where one axis shrinks and the other does not.
// Source rows are interpolated horizontally on demand, then two neighbours are blended vertically.
int32_t Bilinear(MMemMgr manager, const Samples& s, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t ch) {
    const int32_t sx = static_cast<int32_t>((static_cast<int64_t>(sw) * 1024) / dw);
    const int32_t sy = static_cast<int32_t>((static_cast<int64_t>(sh) * 1024) / dh);
    const uint32_t n = static_cast<uint32_t>(dw) * static_cast<uint32_t>(ch);
    int64_t* rows = static_cast<int64_t*>(MMemAllocAligned8(manager, 2 * n * sizeof(int64_t)));
    if (rows == nullptr) return -1;
    // Row numbers are not negative, so -1 marks an empty slot.
    int32_t cached[2] = {-1, -1};
    // Horizontally interpolated source row r, cached by its parity so that two neighbours coexist.
    auto rowOf = [&](int32_t r) -> const int64_t* {
        // Rows r and r + 1 differ in parity and so use different slots: fetching the second does
        // not overwrite the first, whose pointer is still in use. When enlarging, successive
        // output rows often share source rows and find them already computed.
        const int k = r & 1;
        int64_t* h = rows + k * n;
        if (cached[k] == r) return h;
        for (int32_t i = 0; i < dw; ++i) {
            int32_t idx = 0, w = 0;
            BilinearTap(i, sx, sw, &idx, &w);
            for (int32_t c = 0; c < ch; ++c) {
                const int64_t p0 = s.Get(r, idx * ch + c);
                const int64_t p1 = w != 0 ? s.Get(r, (idx + 1) * ch + c) : p0;
                // The horizontal result keeps 10 fractional bits. The vertical blend adds 10 more,
                // which is why the final shift is 20 and 524288, half of 2^20, is added for
                // rounding.
                h[i * ch + c] = p0 * 1024 + w * (p1 - p0);
            }
        }
        cached[k] = r;
        return h;
    };
    for (int32_t v = 0; v < dh; ++v) {
        int32_t idx = 0, wy = 0;
        BilinearTap(v, sy, sh, &idx, &wy);
        const int64_t* h0 = rowOf(idx);
        // With no weight on the lower row, or at the last source row, row idx + 1 is not fetched,
        // because it may not exist.
        if (wy == 0 || idx >= sh - 1) {
            for (uint32_t k = 0; k < n; ++k) s.Put(v, static_cast<int32_t>(k), Clamp255((h0[k] * 1024 + 524288) >> 20));
            continue;
        }
        const int64_t* h1 = rowOf(idx + 1);
        for (uint32_t k = 0; k < n; ++k) {
            s.Put(v, static_cast<int32_t>(k), Clamp255((wy * (h1[k] - h0[k]) + h0[k] * 1024 + 524288) >> 20));
        }
    }
    MMemFreeAligned8(manager, rows);
    return 0;
}

}  // namespace

// Must agree with what LayOut places in the block: header, one pointer per row, and the pixels. A
// caller that allocates this many bytes can hand the block straight to makeImageChar_buff.
size_t ImageCharBytes(int32_t width, int32_t height) {
    return sizeof(ImageChar) + static_cast<size_t>(height) * (sizeof(uint8_t*) + static_cast<size_t>(width));
}

size_t ImageIntBytes(int32_t width, int32_t height) {
    return sizeof(ImageInt) + static_cast<size_t>(height) * (sizeof(int32_t*) + 4 * static_cast<size_t>(width));
}

ImageChar* makeImageChar_buff(void* block, int32_t width, int32_t height) {
    return LayOut<ImageChar, uint8_t>(block, width, height);
}

ImageInt* makeImageInt_buff(void* block, int32_t width, int32_t height) {
    return LayOut<ImageInt, int32_t>(block, width, height);
}

int32_t Buff2Img(const uint8_t* data, uint32_t format, int32_t width, int32_t height, int32_t pitch, ImageChar* out) {
    // The output must already have room for width x height pixels, since its own dimensions are
    // not compared with the arguments.
    if (data == nullptr || out == nullptr || width < 0 || height < 0) return 1;
    switch (format) {
    case 0x501: {
        if (width % 2 != 0) return 1;
        // The pitch argument is not used for this format; the row distance follows from the width
        // alone. A width of 6 gives rows 12 bytes apart.
        const ptrdiff_t stride = (2 * static_cast<ptrdiff_t>(width) + 3) & ~static_cast<ptrdiff_t>(3);
        for (int32_t i = 0; i < height; ++i) {
            const uint8_t* row = data + stride * i;
            // The grey value is the even byte of each pixel pair, and the colour bytes between
            // them are skipped.
            for (int32_t j = 0; j < width; ++j) out->rows[i][j] = row[2 * j];
        }
        return 0;
    }
    case 0x701:
        for (int32_t i = 0; i < height; ++i) memcpy(out->rows[i], data + static_cast<ptrdiff_t>(pitch) * i, static_cast<size_t>(width));
        return 0;
    case 0x201:
        for (int32_t i = 0; i < height; ++i) {
            const uint8_t* row = data + static_cast<ptrdiff_t>(pitch) * i;
            for (int32_t j = 0; j < width; ++j) {
                const uint8_t* p = row + 3 * j;
                // The weights add up to 1024, so white stays 255 after the shift. The bytes 10,
                // 20, 30 give 1170 + 12020 + 9180 = 22370, which shifts down to 21.
                out->rows[i][j] = static_cast<uint8_t>((117 * p[0] + 601 * p[1] + 306 * p[2]) >> 10);
            }
        }
        return 0;
    default:
        return 1;
    }
}

void Img2Buff(const ImageChar* image, uint8_t* out, int32_t pitch) {
    if (image == nullptr || out == nullptr) return;
    for (int32_t i = 0; i < image->height; ++i) {
        // Copies the visible pixels; bytes between the width and the pitch keep their earlier
        // contents.
        memcpy(out + static_cast<ptrdiff_t>(pitch) * i, image->rows[i], static_cast<size_t>(image->width));
    }
}

void Img2BGR24Buff(const ImageChar* image, uint8_t* out, int32_t pitch) {
    if (image == nullptr || out == nullptr) return;
    for (int32_t i = 0; i < image->height; ++i) {
        uint8_t* row = out + static_cast<ptrdiff_t>(pitch) * i;
        for (int32_t j = 0; j < image->width; ++j) row[3 * j] = row[3 * j + 1] = row[3 * j + 2] = image->rows[i][j];
    }
}

void IntegImage(const ImageChar* image, ImageInt* sum, ImageInt* squares) {
    if (image == nullptr || sum == nullptr) return;
    const int32_t W = image->width, H = image->height;
    // Row 0 and column 0 are the empty sums that let a box touching the top or left edge be
    // computed like any other. They must be zero before the main loop, which reads column 0 as the
    // left neighbour.
    for (int32_t i = 0; i <= H; ++i) {
        sum->rows[i][0] = 0;
        if (squares != nullptr) squares->rows[i][0] = 0;
    }
    for (int32_t j = 0; j <= W; ++j) {
        sum->rows[0][j] = 0;
        if (squares != nullptr) squares->rows[0][j] = 0;
    }
    // Works column by column: s and s2 are the sums down the current column, and each entry is its
    // left neighbour plus that running sum. The loops cannot simply be swapped, since s and s2
    // would then no longer be column sums.
    for (int32_t j = 0; j < W; ++j) {
        uint32_t s = 0, s2 = 0;
        for (int32_t i = 0; i < H; ++i) {
            const uint32_t p = image->rows[i][j];
            s += p;
            s2 += p * p;
            sum->rows[i + 1][j + 1] = static_cast<int32_t>(static_cast<uint32_t>(sum->rows[i + 1][j]) + s);
            if (squares != nullptr) {
                squares->rows[i + 1][j + 1] = static_cast<int32_t>(static_cast<uint32_t>(squares->rows[i + 1][j]) + s2);
            }
        }
    }
}

void configHaarFeatureBlocks(HaarFeature* feature, int32_t kind) {
    if (feature == nullptr) return;
    static const int32_t kBlocks[5][2] = {{0, 0}, {2, 1}, {1, 2}, {3, 1}, {2, 2}};
    // A kind outside the table is stored as kHaarNone, which has no blocks and for which
    // HaarFeatureExtractor returns 0. This also keeps the table index valid.
    const int32_t k = kind >= kHaarLeftRight && kind <= kHaarDiagonal ? kind : kHaarNone;
    feature->kind = k;
    feature->blockColumns = kBlocks[k][0];
    feature->blockRows = kBlocks[k][1];
}

int32_t HaarFeatureExtractor(const ImageInt* sum, const HaarFeature* f, int32_t x0, int32_t y0) {
    if (f == nullptr) return 0;
    const int64_t x64 = static_cast<int64_t>(x0) + f->x, y64 = static_cast<int64_t>(y0) + f->y;
    // A feature that leaves the image, or a null integral, counts as 0 instead of reading outside
    // the rows.
    if (!BoxInside(sum, x64, y64, f->width, f->height)) return 0;
    const int32_t x = static_cast<int32_t>(x64), y = static_cast<int32_t>(y64);
    const int32_t x1 = x + f->width, y1 = y + f->height;
    // An odd size puts the extra column or row in the second half: a width of 5 splits into 2 and
    // 3.
    const int32_t mx = x + f->width / 2, my = y + f->height / 2;
    switch (f->kind) {
    case kHaarLeftRight: return Wrap(static_cast<int64_t>(Box(sum, x, y, mx, y1)) - Box(sum, mx, y, x1, y1));
    case kHaarUpDown: return Wrap(static_cast<int64_t>(Box(sum, x, y, x1, my)) - Box(sum, x, my, x1, y1));
    case kHaarThirds: {
        // The cuts are truncated fixed-point thirds with 1365 / 4096 just under one third. A width
        // of 12 gives cuts at 3 and 7, so the parts are 3, 4 and 5 columns wide. The outer two
        // count positively and the middle one negatively.
        const int32_t c1 = x + (1365 * f->width) / 4096, c2 = x + (1365 * f->width) / 2048;
        return Wrap(static_cast<int64_t>(Box(sum, x, y, c1, y1)) + Box(sum, c2, y, x1, y1) - Box(sum, c1, y, c2, y1));
    }
    case kHaarDiagonal:
        // Top left and bottom right count positively, top right and bottom left negatively.
        return Wrap(static_cast<int64_t>(Box(sum, x, y, mx, my)) + Box(sum, mx, my, x1, y1) - Box(sum, mx, y, x1, my) -
                    Box(sum, x, my, mx, y1));
    default: return 0;
    }
}

float InvDev_II_II2(const ImageInt* sum, const ImageInt* squares, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!BoxInside(sum, x, y, w, h) || !BoxInside(squares, x, y, w, h) || w <= 0 || h <= 0) return 0.0f;
    const float a = InvFloat(static_cast<float>(w * h));
    const float mean = a * static_cast<float>(Box(sum, x, y, x + w, y + h));
    // The squared sum is read as unsigned because it can pass INT32_MAX: a 200 x 200 box of 255s
    // adds up to 2,601,000,000, which still fits in 32 unsigned bits.
    const float e2 = a * static_cast<float>(static_cast<uint32_t>(Box(squares, x, y, x + w, y + h)));
    const float variance = e2 - mean * mean;
    // Written as a negated comparison so that NaN also returns 0, along with flat boxes and small
    // negative results of rounding.
    if (!(variance > 0.0f)) return 0.0f;
    return FastSqrtInver(variance);
}

size_t LutListRTBytes(int32_t count, int32_t bins) {
    const size_t weak = sizeof(WeakLutRT) + sizeof(HaarFeature) + 2 * static_cast<size_t>(bins);
    // Rounds a record up to the pointer size so that the next WeakLutRT, which holds pointers, is
    // aligned. On a 64-bit target, 32 bins take 32 + 28 + 64 = 124 bytes and occupy 128.
    // makeLutListRT_buff repeats this calculation, and the two must stay equal.
    const size_t aligned = (weak + sizeof(void*) - 1) & ~(sizeof(void*) - 1);
    return sizeof(LutListRT) + static_cast<size_t>(count) * (sizeof(WeakLutRT*) + aligned);
}

LutListRT* makeLutListRT_buff(void* buffer, int32_t count, int32_t bins, int32_t patchWidth, int32_t patchHeight) {
    if (buffer == nullptr || count < 0 || bins <= 0) return nullptr;
    LutListRT* list = static_cast<LutListRT*>(buffer);
    memset(list, 0, sizeof(*list));
    list->patchWidth = patchWidth;
    list->patchHeight = patchHeight;
    list->weakCount = count;
    list->binCount = bins;
    uint8_t* p = static_cast<uint8_t*>(buffer) + sizeof(LutListRT);
    list->weaks = reinterpret_cast<WeakLutRT**>(p);
    p += sizeof(WeakLutRT*) * static_cast<size_t>(count);
    const size_t weakBytes = sizeof(WeakLutRT) + sizeof(HaarFeature) + 2 * static_cast<size_t>(bins);
    const size_t aligned = (weakBytes + sizeof(void*) - 1) & ~(sizeof(void*) - 1);
    for (int32_t l = 0; l < count; ++l) {
        WeakLutRT* weak = reinterpret_cast<WeakLutRT*>(p);
        // Clears the record but not the feature or the LUT behind it, so the caller has to fill
        // both before the list is run.
        memset(weak, 0, sizeof(*weak));
        weak->feature = reinterpret_cast<HaarFeature*>(p + sizeof(WeakLutRT));
        weak->lut = reinterpret_cast<int16_t*>(p + sizeof(WeakLutRT) + sizeof(HaarFeature));
        list->weaks[l] = weak;
        p += aligned;
    }
    return list;
}

int16_t weakLUTRT(const WeakLutRT* weak, int32_t bins, const ImageInt* sum, int32_t inverseNorm, int32_t x0, int32_t y0) {
    if (weak == nullptr || bins <= 0) return 0;
    const int32_t f = HaarFeatureExtractor(sum, weak->feature, x0, y0);
    // The product of a whole feature value and a 16.16 factor is again 16.16, the scale of minimum
    // and maximum. It is formed unsigned so that overflow wraps.
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(inverseNorm) * static_cast<uint32_t>(f));
    int32_t bin = 0;
    if (v >= weak->maximum) {
        bin = bins - 1;
    } else if (v > weak->minimum) {
        const uint32_t offset = static_cast<uint32_t>(v) - static_cast<uint32_t>(weak->minimum);
        // The 16.16 offset times 32768 / range is the fraction of the range times 2^31, and the
        // shift by 26 turns that into 32 steps. With a range of 0 to 2, binScale is 16384; a value
        // of 1.0 is 65536, the product is 2^30 and the bin is 16.
        bin = static_cast<int32_t>(offset * static_cast<uint32_t>(weak->binScale)) >> 26;
    }
    // The shift assumes 32 steps whatever bins is, so the clamp is what keeps a list with fewer
    // bins inside its LUT.
    bin = bin < 0 ? 0 : (bin > bins - 1 ? bins - 1 : bin);
    return weak->lut[bin];
}

int32_t RunLutListRT(const LutListRT* list, const ImageInt* sum, const ImageInt* squares, int32_t x, int32_t y,
                     int32_t w, int32_t h) {
    if (list == nullptr) return 0;
    const float inv = InvDev_II_II2(sum, squares, x, y, w, h) * 65536.0f;
    // 2147483520 is the largest float below 2^31; converting anything larger to int32 would be
    // undefined. A flat patch has an inverse of 0, so its features all normalise to 0 and the weak
    // classifiers still contribute their LUT value for 0.
    const int32_t norm = inv >= 2147483520.0f ? INT32_MAX : static_cast<int32_t>(inv);
    int32_t score = 0;
    for (int32_t l = 0; l < list->weakCount; ++l) score += weakLUTRT(list->weaks[l], list->binCount, sum, norm, x, y);
    return score;
}

int32_t Inter(const ImageChar* image, int64_t x, int64_t y, int32_t fx, int32_t fy) {
    if (image == nullptr) return 0;
    // The limit is one pixel short of the edge because the sample also reads column ix + 1 and row
    // iy + 1.
    if (x < 0 || y < 0 || x >= static_cast<int64_t>(image->width - 1) * 65536 ||
        y >= static_cast<int64_t>(image->height - 1) * 65536) {
        return 0;
    }
    // The shift selects the upper left pixel and drops the fraction of the position; the blend
    // depends on fx and fy alone.
    const int32_t ix = static_cast<int32_t>(x >> 16), iy = static_cast<int32_t>(y >> 16);
    const int64_t p00 = image->rows[iy][ix], p01 = image->rows[iy][ix + 1];
    const int64_t p10 = image->rows[iy + 1][ix], p11 = image->rows[iy + 1][ix + 1];
    const int64_t upper = (65536 - static_cast<int64_t>(fx)) * p00 + fx * p01;
    const int64_t lower = (65536 - static_cast<int64_t>(fx)) * p10 + fx * p11;
    // The upper row takes fy and the lower row 65536 - fy: the opposite sense to the columns.
    const int64_t r = ((lower * (65536 - static_cast<int64_t>(fy))) >> 32) + ((upper * fy) >> 32);
    return r < 0 ? 0 : (r > 255 ? 255 : static_cast<int32_t>(r));
}

void ImageAffine(const ImageChar* src, ImageChar* dst, const int64_t transform[4], const int32_t weights[4],
                 const ImageChar* mask) {
    if (src == nullptr || dst == nullptr || transform == nullptr || weights == nullptr) return;
    const int64_t a = transform[0], b = transform[1];
    // The source position is advanced by addition instead of being multiplied out per pixel. The
    // values are integers, so no rounding error builds up over the rows. A step right adds (a, b)
    // and a step down adds (-b, a).
    int64_t rowX = transform[2], rowY = transform[3];
    for (int32_t v = 0; v < dst->height; ++v) {
        int64_t x = rowX, y = rowY;
        for (int32_t u = 0; u < dst->width; ++u) {
            if (mask == nullptr) {
                dst->rows[v][u] = static_cast<uint8_t>(Inter(src, x, y, weights[2], weights[3]));
            } else if (mask->rows[v][u] == 0) {
                // The mask is indexed with destination coordinates and must cover the whole
                // destination image.
                dst->rows[v][u] = 0;
            } else if (x < 0 || y < 0 || x >= static_cast<int64_t>(src->width - 1) * 65536 ||
                       y >= static_cast<int64_t>(src->height - 1) * 65536) {
                dst->rows[v][u] = 0;
            } else {
                const int32_t ix = static_cast<int32_t>(x >> 16), iy = static_cast<int32_t>(y >> 16);
                const int64_t fx = weights[2], fy = weights[3];
                const int64_t upper = (8192 - fx) * src->rows[iy][ix] + fx * src->rows[iy][ix + 1];
                const int64_t lower = (8192 - fx) * src->rows[iy + 1][ix] + fx * src->rows[iy + 1][ix + 1];
                // Two factors out of 8192 make 2^26, hence the shift. As in Inter, fy belongs to
                // the upper row and the rows are truncated separately.
                dst->rows[v][u] = Clamp255(((fy * upper) >> 26) + (((8192 - fy) * lower) >> 26));
            }
            x += a;
            y += b;
        }
        rowX -= b;
        rowY += a;
    }
}

int32_t ResampleImage(MMemMgr manager, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t dstWidth,
                      int32_t dstHeight, int32_t dstPitch, const void* src, void* dst, uint8_t channels,
                      uint8_t sampleType) {
    if (dstWidth <= 0 || dstHeight <= 0 || src == nullptr || dst == nullptr) return -1;
    // This test comes before the source size and channel checks, so an unsupported sample type
    // reports 0 even when those are invalid.
    if (sampleType != 1 && sampleType != 4) return 0;
    if (srcWidth <= 0 || srcHeight <= 0 || channels == 0) return -1;
    const Samples s = {src, dst, srcPitch, dstPitch, sampleType == 4};
    const int32_t ch = channels;
    // Equal sizes are copied sample by sample, which still allows the two pitches to differ.
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        for (int32_t r = 0; r < srcHeight; ++r) {
            for (int32_t k = 0; k < srcWidth * ch; ++k) s.Put(r, k, s.Get(r, k));
        }
        return 0;
    }
    // Averaging needs both axes to shrink. If one keeps its size or grows, for example 100 x 100
    // to 50 x 200, the bilinear path below handles both.
    if (dstWidth < srcWidth && dstHeight < srcHeight) {
        if (srcWidth % dstWidth == 0 && srcHeight % dstHeight == 0) {
            return BoxAverage(manager, s, srcWidth, srcHeight, dstWidth, dstHeight, ch);
        }
        return AreaAverage(manager, s, srcWidth, srcHeight, dstWidth, dstHeight, ch);
    }
    return Bilinear(manager, s, srcWidth, srcHeight, dstWidth, dstHeight, ch);
}

}  // namespace kst
