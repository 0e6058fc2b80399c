// Skin complexion: the skin is brightened and its colour pulled toward a target colour, weighted by
// the skin mask upsampled bilinearly. The mask is cut into bands run on the worker pool.
#include "skin_complexion.h"

#include <stdlib.h>

#include <algorithm>

#include "ql31_colour.h"
#include "ql31_memory.h"

using namespace pexlin_skin;

namespace {

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Target colour in YUV.
struct Target {
    int32_t y, u, v;
};

// The red sample sits in the low byte of colour and blue in bits 16 to 23, while QL31RGB2YUV is
// given red on top, so the bytes are swapped first. A colour of 0x0000FF is passed on as 0xFF0000.
// Y, U and V are then unpacked from the high byte down.
Target TargetOf(int32_t colour) {
    const int32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    int32_t yuv = 0;
    QL31RGB2YUV((r << 16) | (g << 8) | b, &yuv);
    return {(yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF};
}

// Brightening then toning of one luma sample of weight w; luma 0 stays 0.
int32_t ToneLuma(int32_t y, int32_t w, int32_t s1, int32_t s2, int32_t yc) {
    if (y == 0) return 0;
    // The mask weight scales the strength. A zero or negative result skips the brightening, so a
    // negative s1 never darkens the pixel.
    const int32_t t = (s1 * w) >> 8;
    if (t > 0) {
        // The blend moves luma toward 256 by a share that itself grows with luma, so dark samples
        // gain little. With y 128, w 255 and s1 96, t is 95, k is 47 and the new luma is 151.
        const int32_t k = (y * t) >> 8;
        y = Clamp255((y * (256 - k) + k * 256) >> 8);
    }
    const int32_t t2 = (s2 * w) >> 8;
    if (t2 > 0) {
        // The distance is measured from the luma already brightened, so the two steps can't be
        // swapped. The pull is zero at the target, strongest 60 steps away and zero again at 120.
        // With y 151, yc 181 and t2 59 the product is 90 * 34 * 30, and luma rises by 2.
        const int32_t d = yc - y;
        y = Clamp255(y + (((120 - abs(d)) * ((t2 * y) >> 8) * d) >> 15));
    }
    return y;
}

// One chroma sample toward its target with strength g (> 0).
inline int32_t ToneChroma(int32_t x, int32_t xc, int32_t g) {
    // Same curve as the luma toning, but not scaled by the sample's own value. With g 153 and a
    // distance of 60 the sample moves 16 steps.
    const int32_t d = xc - x;
    return Clamp255(x + ((g * d * (120 - abs(d))) >> 15));
}

// Where the four samples of a cell are read: the buffer row of the cell's own sample and the row
// below, and likewise per column. The own row stops advancing at the record's second-last row,
// so the last row interpolates between the last two rows again.
struct MaskWalk {
    const QL31_MASK* mask;
    int32_t firstRow, firstCol;  // first cell row and column of the walk, mask coordinates
    int32_t lastBelow;           // last buffer row that may be read

    // The cap at bottom - 2 leaves a row below to blend with. With top 0 and bottom 10, cell rows
    // 8 and 9 both give row 8. The inner max keeps a one-row mask on its own row, and the final
    // clamp keeps the result inside the buffer.
    int32_t Row(int32_t cellRow) const {
        const int32_t r = std::min(cellRow, std::max(firstRow, mask->bottom - 2)) - mask->top;
        return std::max(0, std::min(r, mask->height - 1));
    }
    int32_t Col(int32_t cellCol) const {
        const int32_t c = std::min(cellCol, std::max(firstCol, mask->right - 2)) - mask->left;
        return std::max(0, std::min(c, mask->width - 1));
    }
    const uint8_t* RowPtr(int32_t r) const { return mask->data + static_cast<ptrdiff_t>(r) * mask->pitch; }
    // Where no further row may be read, the row is blended with itself. Only a row at the very end
    // of the buffer gets this far, so a readable row after the buffer matters only to one-row
    // masks.
    int32_t Below(int32_t r) const { return r + 1 <= lastBelow ? r + 1 : r; }
    int32_t Right(int32_t c) const { return c + 1 < mask->width ? c + 1 : c; }
};

// Per-row state of the weight lookup.
struct RowCells {
    const uint8_t* top;
    const uint8_t* below;
    int32_t i;  // row inside the cell
    int32_t fy;  // same in Q8
};

// Looks up mask weights for image pixels. RowAt does the work shared by a whole row, and its
// result is valid only for that row. The table and the mask are borrowed and must outlive the
// object.
class Weights {
public:
    Weights(const MaskWalk& walk, const int32_t* table, int32_t s, int32_t q) : walk_(walk), table_(table), s_(s), q_(q) {}

    RowCells RowAt(int32_t y) const {
        const int32_t r = walk_.Row(y / s_);
        // The last value is the position inside the cell in 256ths. With s 8 and y 13 the cell row
        // is 1, the inner row is 5 and fy is 416 - 256 = 160.
        return {walk_.RowPtr(r), walk_.RowPtr(walk_.Below(r)), y % s_, (y * 256) / s_ - (y / s_) * 256};
    }
    // Weight from the bilinear table.
    int32_t At(const RowCells& row, int32_t x) const {
        const int32_t c = walk_.Col(x / s_), c1 = walk_.Right(c);
        // Each position inside a cell has four consecutive entries, for the upper left, upper
        // right, lower left and lower right samples. Their sum is s * s.
        const int32_t* w = table_ + 4 * (row.i * s_ + x % s_);
        const int32_t sum = w[0] * row.top[c] + w[1] * row.top[c1] + w[2] * row.below[c] + w[3] * row.below[c1];
        // q_ is 4096 / (s * s) rounded down, so the result can't pass 255 and needs no clamp. A
        // full mask gives 255 at s 8, but 254 at s 3, where q_ is 455.
        return (q_ * sum) >> 12;
    }
    // Weight in Q8 steps, for the pixel-by-pixel path.
    int32_t AtQ8(const RowCells& row, int32_t x) const {
        const int32_t c = walk_.Col(x / s_), c1 = walk_.Right(c);
        const int32_t fx = (x * 256) / s_ - (x / s_) * 256, fy = row.fy;
        const int32_t m00 = row.top[c], m01 = row.top[c1], m10 = row.below[c], m11 = row.below[c1];
        // Bilinear blend written as the corner value plus row, column and cross terms. With
        // corners 100, 200, 100, 240, fx 128 and fy 64 the terms are 0, 12800 and 1280, which adds
        // 55 to give 155.
        const int32_t w = m00 + ((fy * (m10 - m00) + fx * (m01 - m00) + (((m11 - m01 + m00 - m10) * fy * fx) >> 8)) >> 8);
        return Clamp255(w);
    }

private:
    MaskWalk walk_;
    const int32_t* table_;
    int32_t s_, q_;
};

// Brightening strength s1, toning strength s2 and the target colour, fixed for a whole call.
struct Tone {
    int32_t s1, s2;
    Target c;
};

// Pointers to the samples of one pixel pair of the seven direct layouts; chroma null when this
// row does not update it.
struct PairSamples {
    uint8_t* y0;
    uint8_t* y1;
    uint8_t* u;
    uint8_t* v;
};

// Must stay in step with PairAt: a layout listed here without a branch there would be read as
// QL31_FMT_YUV420VU by its default case.
bool PairLayout(uint32_t f) {
    switch (f) {
        case QL31_FMT_YUYV:
        case QL31_FMT_Y1VY0U:
        case QL31_FMT_YUV422PLANAR:
        case QL31_FMT_YUV422LP:
        case QL31_FMT_YUV420PLANAR:
        case QL31_FMT_YUV420LP:
        case QL31_FMT_YUV420VU:
            return true;
        default:
            return false;
    }
}

// x must be even, since the pair shares one U and one V sample. In the interleaved chroma planes x
// is then the byte offset of the chroma pair, and in the separate planes x / 2 is the sample
// index.
PairSamples PairAt(const QL31_IMAGE& im, int32_t x, int32_t y) {
    const ptrdiff_t px = x;
    const bool odd = (y & 1) != 0;
    PairSamples p = {};
    auto row = [&](int32_t plane, int32_t r) { return im.plane[plane] + static_cast<ptrdiff_t>(r) * im.pitch[plane]; };
    switch (im.format) {
        case QL31_FMT_YUYV: {
            uint8_t* g = im.data + static_cast<ptrdiff_t>(y) * im.pitch[0] + 2 * px;
            return {g, g + 2, g + 1, g + 3};
        }
        case QL31_FMT_Y1VY0U: {
            uint8_t* g = im.data + static_cast<ptrdiff_t>(y) * im.pitch[0] + 2 * px;
            // The second pixel's luma comes first in memory here, so y0 points at byte 2 and y1 at
            // byte 0.
            return {g + 2, g, g + 3, g + 1};
        }
        default:
            break;
    }
    p.y0 = row(0, y) + px;
    p.y1 = p.y0 + 1;
    switch (im.format) {
        case QL31_FMT_YUV422PLANAR:
            p.u = row(1, y) + px / 2;
            p.v = row(2, y) + px / 2;
            break;
        case QL31_FMT_YUV422LP:
            p.u = row(1, y) + px;
            p.v = p.u + 1;
            break;
        case QL31_FMT_YUV420PLANAR:
            // Two luma rows share a chroma row in the 4:2:0 layouts. Handing it out on odd rows
            // only means it is toned once; on even rows u and v stay null.
            if (odd) {
                p.u = row(1, y / 2) + px / 2;
                p.v = row(2, y / 2) + px / 2;
            }
            break;
        case QL31_FMT_YUV420LP:
            if (odd) {
                p.u = row(1, y / 2) + px;
                p.v = p.u + 1;
            }
            break;
        default:  // QL31_FMT_YUV420VU
            if (odd) {
                p.v = row(1, y / 2) + px;
                p.u = p.v + 1;
            }
            break;
    }
    return p;
}

// Expects x0 and x1 to be even. Samples of zero weight are not written, so a separate destination
// must already hold the source pixels.
void TonePairs(const QL31_IMAGE& src, const QL31_IMAGE& dst, const Weights& weights, const Tone& t, int32_t x0,
               int32_t x1, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
        const RowCells cells = weights.RowAt(y);
        for (int32_t x = x0; x < x1; x += 2) {
            const int32_t w0 = weights.At(cells, x), w1 = weights.At(cells, x + 1);
            if (w0 == 0 && w1 == 0) continue;
            const PairSamples in = PairAt(src, x, y);
            const PairSamples out = PairAt(dst, x, y);
            // Both lumas are read before either is written, so source and destination may be the
            // same image.
            const int32_t l0 = *in.y0, l1 = *in.y1;
            if (w0 != 0) *out.y0 = static_cast<uint8_t>(ToneLuma(l0, w0, t.s1, t.s2, t.c.y));
            if (w1 != 0) *out.y1 = static_cast<uint8_t>(ToneLuma(l1, w1, t.s1, t.s2, t.c.y));
            if (in.u == nullptr) continue;
            // The shared chroma follows the mean weight of the pair. With s2 40 and weights 100
            // and 50 the mean is 75 and g is 30. In the 4:2:0 layouts the weights of the odd row
            // alone decide.
            const int32_t g = (t.s2 * ((w0 + w1) >> 1)) / 100;
            if (g <= 0) continue;
            const int32_t u = *in.u, v = *in.v;
            *out.u = static_cast<uint8_t>(ToneChroma(u, t.c.u, g));
            *out.v = static_cast<uint8_t>(ToneChroma(v, t.c.v, g));
        }
    }
}

// Path for the formats PairLayout refuses. Each pixel is read and written as packed YUV with luma
// in bits 16 to 23, so it needs no pairing and chroma follows the pixel's own weight.
void TonePixels(const QL31_IMAGE& src, const QL31_IMAGE& dst, const Weights& weights, const Tone& t, int32_t x0,
                int32_t x1, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
        const RowCells cells = weights.RowAt(y);
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t w = weights.AtQ8(cells, x);
            if (w == 0) continue;
            const uint32_t px = QL31ImgGetPixel(&src, x, y);
            int32_t yy = static_cast<int32_t>((px >> 16) & 0xFF);
            int32_t u = static_cast<int32_t>((px >> 8) & 0xFF), v = static_cast<int32_t>(px & 0xFF);
            yy = ToneLuma(yy, w, t.s1, t.s2, t.c.y);
            const int32_t g = (t.s2 * w) / 100;
            if (g > 0) {
                u = ToneChroma(u, t.c.u, g);
                v = ToneChroma(v, t.c.v, g);
            }
            QL31ImgSetPixel(&dst, x, y, static_cast<uint32_t>((yy << 16) | (u << 8) | v));
        }
    }
}

// Plane form of a planar record, and the record moved to image row y with the given height.
int32_t BandImage(const QL31_IMAGE& image, int32_t y, int32_t height, QL31_IMAGE* out) {
    *out = image;
    // The copied record still points at the caller's pixels, so writing to a band writes to the
    // whole image. The height is set after the move and so holds whatever the move did to the
    // record.
    const int32_t res = QL31ImgOffset(out, 0, y);
    out->height = height;
    return res;
}

}  // namespace

namespace pexlin_skin {

// Level 50 gives 96 and level 100 gives 192; from level 134 the result is held at 256. The 64-bit
// product keeps extreme levels from overflowing before the limits apply.
int32_t SkinBrightStrength(int32_t brightLevel) {
    const int64_t s = static_cast<int64_t>(brightLevel) * 96 / 50;
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(s, INT32_MIN), 256));
}

// Grows with the square of the level, with a step of 20 once the quotient reaches 1. Level 15
// gives 0, level 16 gives 21, level 50 gives 30 and level 100 gives 60.
int32_t SkinToneStrength(int32_t toneLevel) {
    const int64_t q = static_cast<int64_t>(toneLevel) * toneLevel / 250;
    // Levels far beyond the host's range are held where the toning products still fit 32 bits.
    return q > 0 ? static_cast<int32_t>(std::min<int64_t>(q + 20, kMaxToneStrength)) : 0;
}

// Detection runs only when the context holds no mask; one already there is used as it stands.
int32_t SkinMaskRefresh(VQL_CONTEXT* ctx) {
    if (ctx->skinMask.data != nullptr) return VQL_OK;
    return VQL_SkinMaskDetect(ctx, nullptr, nullptr, nullptr);
}

// Tones one band, or a whole image, on the calling thread. A rowsAfter above zero promises that
// one more mask row can be read directly after the mask's buffer.
int32_t QL31SkinBeautyByMaskEx(MMemMgr mgr, const QL31_IMAGE* src, QL31_IMAGE* dst, const QL31_MASK* mask,
                               int32_t scale, int32_t s1, int32_t, int32_t s2, int32_t colour, int32_t rowsAfter) {
    if (src == nullptr || dst == nullptr || mask == nullptr || mask->data == nullptr) return VQL_ERR_NULL;
    if (src->width != dst->width || src->height != dst->height) return VQL_ERR_NULL;
    if (scale <= 0) return VQL_ERR_NULL;
    const int32_t s = scale;
    // With s1 at most 256 and weights at most 255, the brightening share in ToneLuma stays below
    // 256.
    s1 = std::min(s1, 256);
    s2 = std::min(s2, kMaxToneStrength);
    __tag_rect valid;
    QL31MaskValidRect(&valid, mask, 0);
    int32_t x0 = (valid.left * s) & ~3;
    int32_t x1 = (valid.right * s + 3) & ~3;
    // The range was widened to multiples of 4; both ends now drop to a cell border. With s 3, left
    // 5 and right 9, x0 goes from 15 to 12, and x1 from 27 to 28 and back to 27.
    x0 -= x0 % s;
    x1 -= x1 % s;
    x1 = std::min(x1, src->width);
    const int32_t y0 = std::max(0, valid.top * s), y1 = std::min(valid.bottom * s, src->height);
    const bool pairs = PairLayout(src->format);
    if (pairs) {
        // Pixel pairs must share their chroma sample.
        x0 &= ~1;
        x1 &= ~1;
    }
    if (x1 <= x0 || y1 <= y0) return VQL_OK;
    const Target c = TargetOf(colour);
    if (s1 == 0 && s2 == 0) return VQL_OK;
    // Dividing avoids an overflow in the test itself. The largest scale accepted is 181, whose
    // table takes 524176 bytes.
    if (s > 0x7FFF / s) return VQL_ERR_NULL;
    int32_t* table = static_cast<int32_t*>(QL31JMemAlloc(mgr, 4 * s * s * static_cast<int32_t>(sizeof(int32_t))));
    if (table == nullptr) return VQL_ERR_NOMEM;
    for (int32_t i = 0; i < s; ++i) {
        for (int32_t j = 0; j < s; ++j) {
            int32_t* w = table + 4 * (i * s + j);
            // The nearer a corner, the larger its share. At s 4, i 1 and j 3 the four weights are
            // 3, 9, 1 and 3, which add up to 16.
            w[0] = (s - i) * (s - j);
            w[1] = (s - i) * j;
            w[2] = i * (s - j);
            w[3] = i * j;
        }
    }
    const MaskWalk walk = {mask, valid.top, x0 / s, mask->height - 1 + std::max(0, std::min(rowsAfter, 1))};
    const Weights weights(walk, table, s, 4096 / (s * s));
    const Tone tone = {s1, s2, c};
    if (pairs) {
        TonePairs(*src, *dst, weights, tone, x0, x1, y0, y1);
    } else {
        TonePixels(*src, *dst, weights, tone, x0, x1, y0, y1);
    }
    QL31JMemFree(mgr, table);
    return VQL_OK;
}

// The result is also stored in the item, because RunItems collects it from there after the pool
// has finished.
int32_t QL31SkinBeauty_ParallelProc(void* argument) {
    QL31_BEAUTY_ITEM* item = static_cast<QL31_BEAUTY_ITEM*>(argument);
    item->result = QL31SkinBeautyByMaskEx(item->mgr, item->src, item->dst, item->mask, item->scale, item->s1,
                                          item->reserved, item->s2, item->colour, item->rowsAfter);
    return item->result;
}

namespace {

// Arena bytes a band needs: its weight table (four int32 per cell position) and the manager's own
// records, in 64 KB steps. Arenas softening made larger are kept as they are.
int32_t ArenaBytesForScale(int32_t scale) {
    const int64_t s = std::min(std::max(scale, 1), 0x7FFF);
    const int64_t bytes = 4 * s * s * static_cast<int64_t>(sizeof(int32_t)) + 0x10000;
    // Rounds up to the next 64 KB. Scale 8 needs 1024 + 65536 bytes and gets 131072, as does any
    // scale up to 64.
    return static_cast<int32_t>(std::min<int64_t>((bytes + 0xFFFF) & ~int64_t{0xFFFF}, 0x7FFF0000 / 4));
}

// Runs the items on the pool (on the calling thread without one); the first failing item's result.
int32_t RunItems(QL31_POOL* pool, QL31_BEAUTY_ITEM* items, void** arguments, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        items[k].result = VQL_OK;
        arguments[k] = &items[k];
    }
    int32_t res = VQL_OK;
    if (pool != nullptr) {
        res = QL31DoWork_Parallel(pool, QL31SkinBeauty_ParallelProc, arguments, count);
    } else {
        for (int32_t k = 0; k < count; ++k) QL31SkinBeauty_ParallelProc(&items[k]);
    }
    // A failure of the pool itself takes precedence over the items' results.
    for (int32_t k = 0; k < count && res == VQL_OK; ++k) res = items[k].result;
    return res;
}

}  // namespace

// Runs in two passes. The bands are toned side by side first, but a band of several rows blends
// its last mask row only with rows of its own. The second pass therefore restores the image rows
// of those boundary mask rows and tones them again with the next band's first row in view.
int32_t QL31SkinBeauty_Parallel(QL31_POOL* pool, VQL_CONTEXT* arenas, MMemMgr mgr, const QL31_IMAGE* src,
                                QL31_IMAGE* dst, const QL31_MASK* mask, int32_t scale, int32_t s1, int32_t s2,
                                int32_t colour) {
    if (src == nullptr || dst == nullptr || mask == nullptr || mask->data == nullptr) return VQL_ERR_NULL;
    if (src->width != dst->width || src->height != dst->height || scale <= 0) return VQL_ERR_NULL;
    const int32_t threads = QL31Thread_GetCounts();
    // A mask of fewer rows than threads is one band, with no seam.
    const int32_t bands = mask->height >= threads ? threads : 1;
    // The last band takes the remainder. A mask of 50 rows on 4 threads gives bands of 12, 12, 12
    // and 14 rows, with boundary rows 11, 23 and 35.
    const int32_t h = mask->height / bands;
    const int32_t seams = bands - 1;
    const int32_t n = bands;

    const int32_t bytes = n * static_cast<int32_t>(2 * sizeof(QL31_IMAGE) + sizeof(QL31_MASK) +
                                                   sizeof(QL31_BEAUTY_ITEM) + sizeof(void*)) +
                          (seams > 0 ? seams : 0) * static_cast<int32_t>(sizeof(QL31_IMAGE));
    // One block holds all the records: source and destination bands, saved rows, masks, items and
    // argument pointers, in that order. The size above and the pointers below must change
    // together.
    uint8_t* block = static_cast<uint8_t*>(QL31JMemAlloc(mgr, bytes));
    if (block == nullptr) return VQL_ERR_NOMEM;
    // The zeroes matter: a saved record whose data is still null marks a boundary with no image
    // rows.
    QL31JMemSet(block, 0, bytes);
    QL31_IMAGE* bandSrc = reinterpret_cast<QL31_IMAGE*>(block);
    QL31_IMAGE* bandDst = bandSrc + n;
    QL31_IMAGE* saved = bandDst + n;
    QL31_MASK* masks = reinterpret_cast<QL31_MASK*>(saved + seams);
    QL31_BEAUTY_ITEM* items = reinterpret_cast<QL31_BEAUTY_ITEM*>(masks + n);
    void** arguments = reinterpret_cast<void**>(items + n);

    int32_t res = VQL_OK;
    MMemMgr* managers = nullptr;
    if (arenas != nullptr) {
        res = SkinThreadArenasEnsure(arenas, ArenaBytesForScale(scale));
        managers = arenas->threadManagers;
    }
    // Image rows of a mask row range, kept inside the image.
    auto imageRows = [&](int32_t maskRow, int32_t rows, int32_t* first) {
        *first = std::min(maskRow * scale, src->height);
        return std::max(0, std::min(rows * scale, src->height - *first));
    };
    // Source rows of the last mask row of every band but the last, before anything changes.
    for (int32_t j = 0; j < seams && res == VQL_OK; ++j) {
        int32_t first = 0;
        const int32_t rows = imageRows((j + 1) * h - 1, 1, &first);
        if (rows == 0) continue;
        // The copy is needed because source and destination may be the same image; toning the
        // boundary rows from the band pass's output would apply the effect twice.
        res = QL31ImgCreate(mgr, &saved[j], src->format, src->width, rows);
        QL31_IMAGE from;
        if (res == VQL_OK) res = BandImage(*src, first, rows, &from);
        if (res == VQL_OK) res = QL31ImgCpy(&from, &saved[j]);
    }
    // Band pass.
    for (int32_t k = 0; k < n && res == VQL_OK; ++k) {
        const int32_t maskRows = k == n - 1 ? mask->height - k * h : h;
        int32_t first = 0;
        const int32_t rows = imageRows(k * h, maskRows, &first);
        masks[k] = *mask;
        masks[k].data = mask->data + static_cast<ptrdiff_t>(k) * h * mask->pitch;
        // A band without image rows gets an empty mask.
        masks[k].height = rows > 0 ? maskRows : 0;
        masks[k].bottom = mask->top + masks[k].height;
        res = BandImage(*src, first, rows, &bandSrc[k]);
        if (res == VQL_OK) res = BandImage(*dst, first, rows, &bandDst[k]);
        // Bands number at most the thread count, so with arenas no two items of a pass share a
        // manager. Every band but the last can read one mask row beyond its own, the first row of
        // the next band.
        items[k] = {managers != nullptr ? managers[k % threads] : mgr, &bandSrc[k], &bandDst[k], &masks[k], scale, s1,
                    0, s2, colour, k == n - 1 ? 0 : 1, VQL_OK};
    }
    if (res == VQL_OK) res = RunItems(pool, items, arguments, n);
    // Seam pass: each boundary row again from its saved pixels, now seeing the next band's first row.
    int32_t count = 0;
    // The band records are reused here, which is possible only because the band pass has finished.
    // They are filled by count rather than j, so skipped boundaries leave no gaps.
    for (int32_t j = 0; j < seams && res == VQL_OK; ++j) {
        if (saved[j].data == nullptr) continue;
        const int32_t row = (j + 1) * h - 1;
        int32_t first = 0;
        const int32_t rows = imageRows(row, 1, &first);
        QL31_IMAGE* target = &bandDst[count];
        res = BandImage(*dst, first, rows, target);
        if (res == VQL_OK) res = QL31ImgCpy(&saved[j], target);
        masks[count] = *mask;
        masks[count].data = mask->data + static_cast<ptrdiff_t>(row) * mask->pitch;
        // With a single row, MaskWalk stays on it and takes the row after it as the lower one,
        // which is the blend the band pass couldn't make.
        masks[count].height = 1;
        masks[count].bottom = mask->top + 1;
        items[count] = {managers != nullptr ? managers[count % threads] : mgr, target, target, &masks[count], scale, s1,
                        0, s2, colour, 1, VQL_OK};
        ++count;
    }
    if (res == VQL_OK && count > 0) res = RunItems(pool, items, arguments, count);
    // Reached after failures too. The saved records live inside the block, so they are released
    // before it is freed.
    for (int32_t j = 0; j < seams; ++j) QL31ImgRelease(mgr, &saved[j]);
    QL31JMemFree(mgr, block);
    return res;
}

// Takes mask, scale, levels and colour from the context and turns the levels into strengths. A
// context without a mask ends in VQL_ERR_NULL from the parallel step.
int32_t QL31SkinBeautyByMask(VQL_CONTEXT* ctx, const QL31_IMAGE* src, QL31_IMAGE* dst) {
    if (ctx == nullptr || src == nullptr || dst == nullptr) return VQL_ERR_NULL;
    if (src->width != dst->width || src->height != dst->height) return VQL_ERR_SIZE;
    if (src->format != dst->format) return VQL_ERR_FORMAT;
    const QL31_MASK mask = ctx->skinMask;
    return QL31SkinBeauty_Parallel(ctx->pool, ctx, ctx->mgr, src, dst, &mask, ctx->maskScale,
                                   SkinBrightStrength(ctx->brightLevel), SkinToneStrength(ctx->toneLevel),
                                   ctx->complexionColour);
}

}  // namespace pexlin_skin

extern "C" {

// -1 keeps the current level, so (-1, 40) changes only the toning. Other values are stored as
// given and limited when the strengths are computed.
int32_t VQL_SetSkinComplexionLevel(VQL_CONTEXT* context, int32_t brightLevel, int32_t toneLevel) {
    if (context == nullptr) return VQL_ERR_NULL;
    if (brightLevel != -1) context->brightLevel = brightLevel;
    if (toneLevel != -1) context->toneLevel = toneLevel;
    return VQL_OK;
}

// Stored as given, with red in the low byte as TargetOf reads it.
int32_t VQL_SetSkinComplexionColor(VQL_CONTEXT* context, int32_t colour) {
    if (context == nullptr) return VQL_ERR_NULL;
    context->complexionColour = colour;
    return VQL_OK;
}

int32_t VQL_SkinComplexion(VQL_CONTEXT* context, const VQL_IMAGE* source, const VQL_IMAGE* destination, int32_t) {
    if (context == nullptr || source == nullptr || destination == nullptr) return VQL_ERR_NULL;
    QL31_IMAGE src = QL31FromPublic(*source);
    QL31_IMAGE dst = QL31FromPublic(*destination);
    if (src.width != dst.width || src.height != dst.height) return VQL_ERR_SIZE;
    if (src.format != dst.format) return VQL_ERR_FORMAT;
    // Works in place only: both arguments must be the same record, not merely records of the same
    // pixels.
    if (source != destination) return VQL_ERR_NULL;
    // Returns before the mask is looked for, so a switched-off effect costs no detection.
    if (context->brightLevel <= 0 && context->toneLevel <= 0) return VQL_OK;
    int32_t res = QL31ImgChunky2Plannar(&src);
    if (res == VQL_OK) res = QL31ImgChunky2Plannar(&dst);
    if (res != VQL_OK) return res;
    // Pairs and 4:2:0 chroma need even sizes, so an odd last column or row is left as it is.
    src.width &= ~1;
    src.height &= ~1;
    dst.width = src.width;
    dst.height = src.height;
    res = SkinMaskRefresh(context);
    // An image without skin is a success with nothing changed.
    if (res == VQL_ERR_NO_SKIN) return VQL_OK;
    if (res != VQL_OK) return res;
    return QL31SkinBeautyByMask(context, &src, &dst);
}

}  // extern "C"
