// Skin softening: VQL_SkinSoften and its settings, the region walk, level parameters, block
// budgets, the batches on the worker pool and the pyramid pipeline of one block.
#include "skin_soften.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "ql31_face_mask.h"
#include "ql31_memory.h"
#include "ql31_nl_filter.h"
#include "ql31_block_kernels.h"
#include "ql31_plane.h"
#include "ql31_sample.h"
#include "skin_context.h"

namespace pexlin_skin {

namespace {

// Softens skin by filtering a multi-level pyramid of the image under the context's skin mask.
// VQL_SkinSoften obtains the mask and calls QL31CleanByMask, which takes the connected mask
// regions one by one, derives level parameters from the soften level and model and passes each
// region to QL31SkinClean_Parallel. That splits the region into blocks and runs them in batches:
// FilterBlock loads, decomposes and filters a block, and results are written back only when the
// whole batch has been read. Local strength combines the mask value, a gain and the luma through
// g_QL_SoftenCurve.
constexpr uint8_t Curve(int32_t v) {
    return static_cast<uint8_t>(v < 64 ? v / 16 + 1 : v < 80 ? (v - 64) / 4 + 5 : v < 96 ? (v - 80) / 2 + 9 : v < 144 ? v - 79 : 64);
}

}  // namespace

#define PEXLIN_C4(n) Curve(n), Curve(n + 1), Curve(n + 2), Curve(n + 3)
#define PEXLIN_C16(n) PEXLIN_C4(n), PEXLIN_C4(n + 4), PEXLIN_C4(n + 8), PEXLIN_C4(n + 12)
#define PEXLIN_C64(n) PEXLIN_C16(n), PEXLIN_C16(n + 16), PEXLIN_C16(n + 32), PEXLIN_C16(n + 48)
// The curve gives dark luma little strength: it rises from 1 at luma 0 to 4 at 63, 8 at 79 and 16
// at 95, then by one per step to 64 at 143, and stays there. The macros spell out the 256 entries
// at compile time.
const uint8_t g_QL_SoftenCurve[256] = {PEXLIN_C64(0), PEXLIN_C64(64), PEXLIN_C64(128), PEXLIN_C64(192)};
#undef PEXLIN_C64
#undef PEXLIN_C16
#undef PEXLIN_C4

namespace {

inline uint8_t* MaskAt(const QL31_MASK& m, int32_t x, int32_t y) {
    return m.data + static_cast<ptrdiff_t>(y) * m.pitch + x;
}
// Each level has one byte of the flags word, level 0 the lowest; levels above 3 share the top
// byte.
inline uint32_t FlagByte(uint32_t flags, int32_t i) { return (flags >> (8 * std::min(i, 3))) & 0xFFu; }
// i must be 0 to 3, as a larger shift would leave the 32-bit word.
inline uint32_t SetByte(uint32_t word, int32_t i, uint32_t v) {
    return (word & ~(0xFFu << (8 * i))) | ((v & 0xFFu) << (8 * i));
}
// Width without the borders that surround a block for the filter's neighbourhood.
inline int32_t ValidWidth(const QL31_CHANNEL_BLOCK& b) { return b.width - b.left - b.right; }
inline int32_t ValidHeight(const QL31_CHANNEL_BLOCK& b) { return b.height - b.top - b.bottom; }

// Chroma planes' share of a luma plane's samples, in halves: 4 (two full planes), 2 or 1.
int64_t ChromaHalves(uint32_t format) {
    const uint32_t top = format & 0xE0000000u;
    return top == 0 ? 4 : (top == 0x20000000u ? 2 : 1);
}

// Fills the strength map of level i of a channel.
void FillMap(QL31_STRENGTH_MAP* map, const QL31_MASK& block, int32_t scale, const QL31_CHANNEL_BLOCK& channel0,
             const QL31_CHANNEL_BLOCK& luma0, const QL31_CHANNEL_BLOCK& coarsest, int32_t lumaLevels, int32_t i,
             int32_t gain) {
    // Size of one map cell in samples of this level. At scale 8 a chroma plane of half the luma
    // width has cells 4 samples wide on level 0, 2 on level 1 and 1 from level 2 on, where the
    // lower limit holds it.
    map->stepX = std::max(1, ((ValidWidth(channel0) * scale) / std::max(1, ValidWidth(luma0))) >> i);
    map->stepY = std::max(1, ((ValidHeight(channel0) * scale) / std::max(1, ValidHeight(luma0))) >> i);
    // The same map serves all levels and channels, so values of the previous fill must go; cells
    // with a zero mask stay 0.
    QL31JMemSet(map->data, 0, map->pitch * map->height);
    const int32_t shift = lumaLevels - 1;
    // Margins: at most 4 mask pixels, inside the mask and inside the coarsest level's border.
    auto fit = [&](int32_t border) { return static_cast<int32_t>((static_cast<int64_t>(border) << shift) / scale); };
    // The block may reach one past the mask's stated size, into the spare column or row that
    // QL31CleanByMask fills, so the larger bound counts.
    const int32_t colLimit = std::max(block.width, block.right), rowLimit = std::max(block.height, block.bottom);
    const int32_t ml = std::min({4, block.left, fit(coarsest.left)});
    const int32_t mt = std::min({4, block.top, fit(coarsest.top)});
    const int32_t mr = std::min({4, colLimit - block.right, fit(coarsest.right)});
    const int32_t mb = std::min({4, rowLimit - block.bottom, fit(coarsest.bottom)});
    const int32_t bw = block.right - block.left, bh = block.bottom - block.top;
    for (int32_t v = -mt; v < bh + mb; ++v) {
        // Mask row v starts v * scale image rows below the block's top, and the coarsest luma
        // level is reduced by 2 to the power of shift: with scale 8 and shift 2, row 3 reads
        // coarse row 24 >> 2 = 6 below the border.
        const int32_t cy = std::min(std::max(coarsest.top + ((v * scale) >> shift), 0), coarsest.height - 1);
        const uint8_t* yrow = coarsest.data + static_cast<ptrdiff_t>(cy) * coarsest.pitch;
        const uint8_t* mrow = MaskAt(block, 0, block.top + v);
        uint8_t* out = map->data + static_cast<ptrdiff_t>(4 + v) * map->pitch + 4;
        for (int32_t u = -ml; u < bw + mr; ++u) {
            const int32_t m = mrow[block.left + u];
            if (m == 0) continue;
            const int32_t cx = std::min(std::max(coarsest.left + ((u * scale) >> shift), 0), coarsest.width - 1);
            // A full mask value of 255 on bright luma (curve 64) gives 63 at gain 256 and the full
            // 255 at gain 1024.
            const int64_t s = (static_cast<int64_t>(m) * gain * g_QL_SoftenCurve[yrow[cx]]) >> 16;
            out[u] = static_cast<uint8_t>(std::min<int64_t>(255, s));
        }
    }
}

// Detail gain on the samples whose strength-map entry is not zero (the entry the filter reads for
// a block at that sample), so that pixels outside the skin mask keep their details.
void MultiplyUnderMap(QL31_CHANNEL_BLOCK& d, const QL31_STRENGTH_MAP& map, int32_t gain) {
    // Only signed 8-bit detail samples are scaled; a block in another sample format is left
    // unchanged.
    if (d.format != static_cast<uint32_t>(kQL31SampleI8)) return;
    int32_t lx = 0, ly = 0;
    while ((map.stepX >> lx) > 1) ++lx;
    while ((map.stepY >> ly) > 1) ++ly;
    const int64_t g = std::min<int64_t>(65536, std::max<int64_t>(-65536, gain));
    for (int32_t r = 0; r < d.height; ++r) {
        const int32_t y = r - d.top;
        // Finds the nearest map row, after the four margin rows: with ly = 3, sample row 11 gives
        // (11 + 4) >> 3 = 1 and so map row 5. Border samples have a negative y and are clamped to
        // the map.
        const int32_t row = std::min(std::max(4 + ((y + (1 << ly) / 2) >> ly), 0), map.height - 1);
        const uint8_t* mrow = map.data + static_cast<ptrdiff_t>(row) * map.pitch;
        int8_t* samples = reinterpret_cast<int8_t*>(d.data + static_cast<ptrdiff_t>(r) * d.pitch);
        for (int32_t c = 0; c < d.width; ++c) {
            const int32_t x = c - d.left;
            const int32_t col = std::min(std::max(4 + ((x + (1 << lx) / 2) >> lx), 0), map.width - 1);
            if (mrow[col] == 0) continue;
            // The gain has 8 fraction bits, so 256 leaves a sample unchanged. A sample of -20 at
            // gain 286 becomes -22.
            samples[c] = static_cast<int8_t>(ClampI8((samples[c] * g + 128) >> 8));
        }
    }
}

// The filtering of one channel's pyramid, coarsest level first.
int32_t FilterChannel(MMemMgr mgr, QL31_IMAGE_PYRAMID* p, int32_t c, const QL31_CHANNEL_PARAM& set,
                      QL31_STRENGTH_MAP* map, const QL31_MASK& block, int32_t scale, int32_t lumaLevels) {
    QL31_PYRAMID& py = p->pyramid[c];
    const int32_t n = py.levels;
    const QL31_CHANNEL_BLOCK& luma0 = p->pyramid[0].level[0];
    const QL31_CHANNEL_BLOCK& coarsest = p->pyramid[0].level[p->pyramid[0].levels - 1];
    // Synthesis of level i needs the finished level i + 1, so the order from coarse to fine cannot
    // change.
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t strength = set.strength[std::min(i, 5)];
        // The filter takes the complement of the setting: 179 becomes 77, and 256 or more becomes
        // 0.
        QL31_LEVEL_FILTER filter = {strength > 255 ? 0 : 256 - strength, c, i,
                                    static_cast<int32_t>(FlagByte(set.flags, i)), nullptr};
        const bool coarsestLevel = i == n - 1;
        // The coarsest level has no detail band to amplify, so it gets the neutral gain.
        const int32_t gain = coarsestLevel ? 256 : set.detailGain[std::min(i, 4)];
        // The map is filled before either of its users below, and only if this level has filter
        // flags or a gain other than neutral.
        if (filter.flags != 0 || gain != 256) {
            FillMap(map, block, scale, py.level[0], luma0, coarsest, lumaLevels, i, set.mapGain[std::min(i, 5)]);
        }
        int32_t res = VQL_OK;
        if (gain != 256) MultiplyUnderMap(py.detail[i], *map, gain);
        // Finer chroma levels have their detail filtered first and are then rebuilt from it. Luma,
        // and the coarsest level of any channel, is rebuilt first where needed and filtered as a
        // whole.
        if (c != 0 && !coarsestLevel) {
            res = QL31Flt_Block(mgr, &py.detail[i], map, &filter, &py.detail[i]);
            if (res == VQL_OK) res = QL31CB_Synthesis(mgr, &py.level[i], &py.detail[i], &py.level[i + 1]);
        } else {
            if (!coarsestLevel) res = QL31CB_Synthesis(mgr, &py.level[i], &py.detail[i], &py.level[i + 1]);
            // The filtered coarser level guides the filter on the finer one; the coarsest has none
            // above it.
            filter.guide = coarsestLevel ? nullptr : &py.level[i + 1];
            if (res == VQL_OK) res = QL31Flt_Block(mgr, &py.level[i], map, &filter, &py.level[i]);
        }
        if (res != VQL_OK) return res;
    }
    return VQL_OK;
}

// Loads, decomposes and filters one block; the pyramid is left for the store.
int32_t FilterBlock(MMemMgr mgr, const QL31_IMAGE* dst, const QL31_IMAGE* src, const QL31_MASK* block, int32_t s,
                    const QL31_CLEAN_PARAM* param, QL31_IMAGE_PYRAMID* p) {
    const int32_t nL = param->lumaLevels, nC = std::max(0, param->chromaLevels);
    // Without levels there is no work. The pyramid stays empty, which the store step recognises by
    // its null pointer.
    if (std::max(nL, nC) < 1) return VQL_OK;
    // Six is the number of strength entries that each channel parameter holds.
    if (nL < 1 || nL > 6 || nC > 6) return VQL_ERR_NULL;
    if (dst->width != src->width || dst->height != src->height) return VQL_ERR_NULL;
    const uint32_t format = src->format;
    // With chroma levels the channel count comes from the low four bits of the format; otherwise
    // only luma is processed.
    const int32_t channels = nC >= 1 ? static_cast<int32_t>(format & 0xF) : 1;
    const int32_t align = (channels != 1 || format == QL31_FMT_Y8U4V4) ? 8 : 4;
    // The left edge is rounded up and the right edge down to the alignment: with scale 2 and
    // alignment 8, mask columns 3 to 13 mean pixels 6 to 26 and become 8 to 24. Rows are not
    // rounded.
    const int64_t x0 = (static_cast<int64_t>(block->left) * s + align - 1) / align * align;
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(block->right) * s / align * align, src->width);
    const int64_t y0 = static_cast<int64_t>(block->top) * s;
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(block->bottom) * s, src->height);
    // A narrow block can vanish through the rounding; it is skipped as a success.
    if (x1 <= x0 || y1 <= y0 || x0 < 0 || y0 < 0) return VQL_OK;
    const int32_t n = std::max(nL, nC);
    // The outer border halves with each level and is still 8 samples wide on the coarsest: 64
    // pixels for n = 4 become 8 on level 3.
    const int32_t outerSide = 8 << (n - 1);
    const __tag_rect outer = {outerSide, outerSide, outerSide, outerSide}, inner = {8, 8, 8, 8};
    const int32_t size[2] = {static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
    int32_t res = QL31IPB_Init_Ex(mgr, p, format & ~0xF000u, src->width, src->height, size, &outer, &inner, nL, nC, 1);
    if (res != VQL_OK) return res;
    QL31IPB_SetPosEx(p, static_cast<int32_t>(x0), static_cast<int32_t>(y0), size[0], size[1], src->width, src->height);
    // The last argument gives the direction: 1 loads from the image, and the store step later
    // passes 0 to write to it.
    QL31IPB_UpdateBlock(p, src, 1);
    res = QL31IPB_Analysis(mgr, p);
    if (res != VQL_OK) return res;
    QL31_STRENGTH_MAP map = {};
    // One cell per mask pixel plus a margin of 4 on each side, matching the offset of 4 used by
    // FillMap and MultiplyUnderMap.
    map.width = block->right - block->left + 8;
    map.height = block->bottom - block->top + 8;
    map.pitch = QL31JMemLength(map.width);
    map.left = map.top = map.right = map.bottom = 4;
    map.data = static_cast<uint8_t*>(QL31JMemAlloc(mgr, map.pitch * map.height));
    if (map.data == nullptr) return VQL_ERR_NOMEM;
    for (int32_t c = 0; c < p->channels && res == VQL_OK; ++c) {
        res = FilterChannel(mgr, p, c, c == 0 ? param->luma : param->chroma, &map, *block, s, nL);
    }
    QL31JMemFree(mgr, map.data);
    return res;
}

// One block of a run: its own arena manager, images, mask rectangle and, between the two phases,
// its pyramid.
struct CleanItem {
    // Items of one batch have different managers, so workers do not share an allocator. The
    // pyramid has to be released through this same one.
    MMemMgr mgr;
    const QL31_IMAGE* src;
    QL31_IMAGE* dst;
    QL31_MASK block;
    int32_t scale;
    const QL31_CLEAN_PARAM* param;
    // Written by the filter phase; it decides in the store phase whether the pixels are written
    // back.
    int32_t result;
    QL31_IMAGE_PYRAMID pyramid;
};

int32_t FilterProc(void* argument) {
    CleanItem* item = static_cast<CleanItem*>(argument);
    item->result = FilterBlock(item->mgr, item->dst, item->src, &item->block, item->scale, item->param, &item->pyramid);
    return item->result;
}

// A failed or empty block is not stored, but its pyramid is released all the same, since
// initialisation may have allocated part of it.
int32_t StoreProc(void* argument) {
    CleanItem* item = static_cast<CleanItem*>(argument);
    if (item->result == VQL_OK && item->pyramid.pyramid != nullptr) QL31IPB_UpdateBlock(&item->pyramid, item->dst, 0);
    QL31IPB_Release(item->mgr, &item->pyramid);
    return VQL_OK;
}

// Runs a batch: every block is read and filtered before any is written back, so that blocks
// reading their neighbours' rows see the same samples whatever the timing. The write-backs are short
// copies and run on the caller once the workers are done, which spares a second round of the workers.
// A batch of one block runs on the caller too: waking the workers for it only adds their wake-up.
int32_t RunBatch(QL31_POOL* pool, bool onCaller, CleanItem* items, void** arguments, int32_t count) {
    if (onCaller || pool == nullptr || count == 1) {
        for (int32_t k = 0; k < count; ++k) FilterProc(&items[k]);
    } else {
        const int32_t res = QL31DoWork_Parallel(pool, FilterProc, arguments, count);
        // If the pool reports an error, none of the batch is stored; the pyramids are only
        // released.
        if (res != VQL_OK) {
            for (int32_t k = 0; k < count; ++k) QL31IPB_Release(items[k].mgr, &items[k].pyramid);
            return res;
        }
    }
    for (int32_t k = 0; k < count; ++k) StoreProc(&items[k]);
    for (int32_t k = 0; k < count; ++k) {
        // Errors are looked up after all blocks have been stored and released, so blocks that
        // succeeded are already in the image when the first failure is returned.
        if (items[k].result != VQL_OK) return items[k].result;
    }
    return VQL_OK;
}

// Bands of about equal skin area over the region's rectangle; returns their number.
int32_t BandRects(const QL31_MASK& region, int32_t count, __tag_rect* out) {
    int64_t M = 0;
    for (int32_t y = region.top; y < region.bottom; ++y) {
        const uint8_t* row = MaskAt(region, 0, y);
        for (int32_t x = region.left; x < region.right; ++x) M += row[x] != 0;
    }
    if (M == 0) return 0;
    // Rounded up, so that the bands cannot exceed the requested number: 1000 skin pixels in 3
    // bands give 334 each.
    const int64_t target = (M + count - 1) / count;
    int32_t bands = 0, first = region.top, minX = region.right, maxX = -1;
    int64_t pixels = 0;
    for (int32_t y = region.top; y < region.bottom; ++y) {
        const uint8_t* row = MaskAt(region, 0, y);
        for (int32_t x = region.left; x < region.right; ++x) {
            if (row[x] == 0) continue;
            ++pixels;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
        }
        const bool last = y == region.bottom - 1;
        // A band closes at the row where it reaches the target. The last allowed band stays open
        // until the final row and takes the rest.
        if ((pixels >= target && bands < count - 1) || last) {
            // Trailing rows without skin produce no band. The columns are narrowed to the skin in
            // the band, and right and bottom are exclusive.
            if (maxX >= minX) out[bands++] = {minX, first, maxX + 1, y + 1};
            first = y + 1;
            minX = region.right;
            maxX = -1;
            pixels = 0;
        }
    }
    return bands;
}

// Arena bytes for blocks of the given estimate: a quarter more for the pools' headers and the
// filter's work memory, in 64 KB steps.
int32_t ArenaBytesFor(int64_t estimate) {
    // An estimate of 1000000 becomes 1315536 with the reserve and 1376256 after rounding up to 21
    // steps of 65536.
    const int64_t bytes = estimate + estimate / 4 + 0x10000;
    return static_cast<int32_t>(std::min<int64_t>((bytes + 0xFFFF) & ~int64_t{0xFFFF}, 0x7FFF0000 / 4));
}

// Interior codes whose pixels the pyramid can load and store.
bool SoftenableFormat(uint32_t f) {
    switch (f) {
    case QL31_FMT_GREY: case QL31_FMT_Y1VY0U: case QL31_FMT_YUYV: case QL31_FMT_YUV420LP: case QL31_FMT_YUV420VU:
    case QL31_FMT_YUV420PLANAR: case QL31_FMT_YUV422PLANAR: case QL31_FMT_YYUV: case QL31_FMT_UYVY:
    case QL31_FMT_YUV422LP: case QL31_FMT_YUV444PLANAR: case QL31_FMT_YUV: case QL31_FMT_Y8U4V4:
    case QL31_FMT_BGR888: case QL31_FMT_RGB888: case QL31_FMT_RGB565:
        return true;
    default:
        return false;
    }
}

int64_t EstimateOf(const __tag_rect& r, int32_t s, const QL31_CLEAN_PARAM* param, uint32_t format) {
    return QL31EstimateCleanMem((r.right - r.left) * s, (r.bottom - r.top) * s, param->lumaLevels,
                                std::max(0, param->chromaLevels), s, s, param->luma.flags, param->chroma.flags, format);
}

}  // namespace

// Turns the level L into strengths and gains for both channels and the model's low four bits into
// filter flags. The level counts are left for the caller to set.
void QL31SetDefaultCleanParam(QL31_CLEAN_PARAM* param, int32_t levels, int32_t L, int32_t model) {
    int32_t d, e, f, g;
    // Strengths grow up to L = 50 and then stay: L = 25 gives d = 128, e = 89, f = 102 and g = 64,
    // and the fixed values equal the formulas at 50.
    if (L < 50) {
        d = 256 * L / 50;
        e = d * 70 / 100;
        f = d * 80 / 100;
        g = d / 2;
    } else {
        d = 256;
        e = 179;
        f = 204;
        g = 128;
    }
    // Beyond 50 the map gain takes over and grows with the square of L, from 256 at 50 to 1024 at
    // 100.
    const int32_t h = L < 50 ? 256 : static_cast<int32_t>(static_cast<int64_t>(L) * L * 256 / 2500);
    // Luma detail gain, 256 being neutral: L = 50 gives 106 * 256 / 100 = 271. Chroma details stay
    // neutral.
    const int32_t b = ((L / 8 + 100) * 256) / 100;
    QL31_CHANNEL_PARAM& y = param->luma;
    QL31_CHANNEL_PARAM& c = param->chroma;
    // Index 0 is the finest level, which is softened least so that fine texture survives.
    const int32_t ls[6] = {g, e, d, d, d, d}, cs[6] = {e, f, d, d, d, d};
    for (int32_t i = 0; i < 6; ++i) {
        y.mapGain[i] = c.mapGain[i] = h;
        y.strength[i] = ls[i];
        c.strength[i] = cs[i];
    }
    for (int32_t i = 0; i < 5; ++i) {
        y.detailGain[i] = b;
        c.detailGain[i] = 256;
    }
    switch (model & 0xF) {
    case 3: y.flags = c.flags = 0x10101014u; break;
    case 2: y.flags = c.flags = 0x10101414u; break;
    case 1: y.flags = c.flags = 0x14141400u; break;
    default:
        y.flags = 0x14141900u;
        c.flags = 0x14140000u;
        break;
    }
    // In a short pyramid the coarsest level takes the flags of the top byte. Chroma gets them one
    // level lower too, because QL31CleanByMask may give it one level less. Two levels with the
    // default model turn the chroma flags from 0x14140000 into 0x14141414.
    if (levels == 2 || levels == 3) {
        y.flags = SetByte(y.flags, levels - 1, y.flags >> 24);
        c.flags = SetByte(c.flags, levels - 1, c.flags >> 24);
        c.flags = SetByte(c.flags, levels - 2, c.flags >> 24);
    }
}

int32_t QL31EstimateCleanMem(int32_t W, int32_t H, int32_t nL, int32_t nC, int32_t sx, int32_t sy, uint32_t flagsL,
                             uint32_t flagsC, uint32_t format) {
    // Both outer borders together: four levels give 128, which is the 64 pixels that FilterBlock
    // adds on each side.
    const int64_t p = int64_t{8} << std::min(std::max(nL, nC), 20);
    const int64_t halves = ChromaHalves(format);
    int64_t sum = 0;
    for (int32_t i = 0; i < nL; ++i) sum += ((p + W) >> i) * ((p + H) >> i);
    for (int32_t i = 0; i < nC; ++i) sum += ((p + W) >> i) * ((p + H) >> i) * halves / 2;
    const int64_t mapBytes = ((static_cast<int64_t>(W / std::max(1, sx)) + 8 + 3) & ~int64_t{3}) *
                             (H / std::max(1, sy) + 8);
    // Each filtered level up to 3 is charged for a strength map of its own, which makes this an
    // upper allowance, as FilterBlock reuses one map.
    for (int32_t i = 0; i < nL; ++i) {
        if (i <= 3 && FlagByte(flagsL, i) != 0) sum += mapBytes;
    }
    for (int32_t i = 0; i < nC; ++i) {
        if (i <= 3 && FlagByte(flagsC, i) != 0) sum += mapBytes * halves / 2;
    }
    return static_cast<int32_t>(std::min<int64_t>(sum + 0x4000, 0x7FFFFFFF));
}

// Steps through the region from top to bottom, returning the next run of rows whose estimated
// memory stays within the budget. The caller starts with cursor->bottom at the region's top and
// passes the cursor back unchanged; 0 means that no skin rows are left.
int32_t QL31NextCleanBlock(const QL31_MASK* region, __tag_rect* cursor, int32_t nL, int32_t nC, int32_t sx,
                           int32_t sy, uint32_t flagsL, uint32_t flagsC, uint32_t format) {
    if (region == nullptr || cursor == nullptr || region->data == nullptr) return 0;
    bool open = false;
    __tag_rect b = {};
    for (int32_t y = std::max(cursor->bottom, region->top); y < region->bottom; ++y) {
        const uint8_t* row = MaskAt(*region, 0, y);
        int32_t l = -1, r = -1;
        for (int32_t x = region->left; x < region->right; ++x) {
            if (row[x] == 0) continue;
            if (l < 0) l = x;
            r = x;
        }
        if (l < 0) continue;
        if (!open) {
            b = {l, y, r, y};
            open = true;
            // A single row that already exceeds the budget still forms a block, so the walk always
            // moves on.
            if (QL31EstimateCleanMem((r - l + 1) * sx, sy, nL, nC, sx, sy, flagsL, flagsC, format) > kQL31CleanBudget) break;
            continue;
        }
        const int32_t nl = std::min(b.left, l), nr = std::max(b.right, r);
        // The estimate covers the widened columns and all rows since b.top, empty ones included. A
        // row that does not fit is left to start the next block.
        if (QL31EstimateCleanMem((nr - nl + 1) * sx, (y - b.top + 1) * sy, nL, nC, sx, sy, flagsL, flagsC, format) >
            kQL31CleanBudget) {
            break;
        }
        b = {nl, b.top, nr, y};
    }
    if (!open) return 0;
    *cursor = {b.left, b.top, b.right + 1, b.bottom + 1};
    return 1;
}

// Picks as many levels as bring the coarsest one down to about 65536 pixels, between 2 and 6. A
// region of 1920 x 1080 has 518400 pixels after halving once, 129600 after twice and 32400 after
// three times, so it gets 4 levels.
int32_t QL31CleanLevels(const QL31_MASK* skin, const __tag_rect* r, int32_t s) {
    const int64_t s2 = static_cast<int64_t>(s) * s;
    const int64_t A = s2 * skin->width * skin->height;
    const int64_t B = s2 * (r->right - r->left) * (r->bottom - r->top);
    const int64_t N = std::min(A, B);
    int64_t v = 2;
    int32_t n = 2;
    while (N / (v * v) > 65536 && n < 6) {
        v *= 2;
        ++n;
    }
    return n;
}

int32_t QL31Flt_OneBlock(MMemMgr mgr, QL31_IMAGE* dst, const QL31_IMAGE* src, const QL31_MASK* block, int32_t scale,
                         int32_t reserved, const QL31_CLEAN_PARAM* param) {
    (void)reserved;
    if (dst == nullptr || src == nullptr || block == nullptr || param == nullptr || block->data == nullptr) {
        return VQL_ERR_NULL;
    }
    if (scale < 1) return VQL_ERR_NULL;
    QL31_IMAGE_PYRAMID p = {};
    const int32_t res = FilterBlock(mgr, dst, src, block, scale, param, &p);
    // The result is stored at once, so with src and dst sharing pixels a later block reads rows
    // that are already softened.
    if (res == VQL_OK && p.pyramid != nullptr) QL31IPB_UpdateBlock(&p, dst, 0);
    QL31IPB_Release(mgr, &p);
    return res;
}

int32_t QL31SkinClean_Parallel(VQL_CONTEXT* ctx, const QL31_IMAGE* src, const QL31_MASK* region, int32_t s,
                               QL31_CLEAN_PARAM* param, QL31_IMAGE* dst) {
    const int32_t T = QL31Thread_GetCounts();
    const uint32_t format = dst->format;
    const int32_t nL = param->lumaLevels, nC = std::max(0, param->chromaLevels);
    const uint32_t fl = param->luma.flags, fc = param->chroma.flags;
    int32_t count = 0;
    __tag_rect cursor = {region->left, region->top, region->right, region->top};
    while (QL31NextCleanBlock(region, &cursor, nL, nC, s, s, fl, fc, format) != 0) ++count;
    count = std::max(1, count);
    // Fewer budget blocks than threads would leave workers idle, so the region is cut into bands
    // of similar skin area instead, one per started 65536 pixels but no more than T. An area of
    // 200000 pixels gives 4 bands with 8 threads.
    const bool bands = count < T;
    if (bands) {
        const int64_t S = static_cast<int64_t>(s) * s * (region->right - region->left) * (region->bottom - region->top);
        const int64_t k = S <= 65536 ? 1 : (S + 65535) / 65536;
        count = static_cast<int32_t>(std::min<int64_t>(T, k));
    }
    // Items, argument pointers and rectangles share one allocation, laid out in that order, and
    // are freed together.
    const int32_t itemBytes = count * static_cast<int32_t>(sizeof(CleanItem) + sizeof(void*) + sizeof(__tag_rect));
    uint8_t* work = static_cast<uint8_t*>(QL31JMemAlloc(ctx->mgr, itemBytes));
    if (work == nullptr) return VQL_ERR_NOMEM;
    CleanItem* items = reinterpret_cast<CleanItem*>(work);
    void** arguments = reinterpret_cast<void**>(work + count * sizeof(CleanItem));
    __tag_rect* rects = reinterpret_cast<__tag_rect*>(work + count * (sizeof(CleanItem) + sizeof(void*)));
    int32_t n = 0;
    if (bands) {
        n = BandRects(*region, count, rects);
    } else {
        // The cursor starts again from the top and yields the same blocks that were counted above.
        cursor = {region->left, region->top, region->right, region->top};
        while (n < count && QL31NextCleanBlock(region, &cursor, nL, nC, s, s, fl, fc, format) != 0) rects[n++] = cursor;
    }
    int64_t need = 0;
    // Each thread's arena may get any of the blocks, so all of them are sized for the largest.
    for (int32_t k = 0; k < n; ++k) need = std::max(need, EstimateOf(rects[k], s, param, format));
    int32_t res = n > 0 ? SkinThreadArenasEnsure(ctx, ArenaBytesFor(need)) : VQL_OK;
    for (int32_t k = 0; k < n && res == VQL_OK; ++k) {
        CleanItem& item = items[k];
        // A batch takes T consecutive items, so within it each manager is used once. The next
        // batch reuses the managers after the pyramids have been released.
        item.mgr = ctx->threadManagers[k % T];
        item.src = src;
        item.dst = dst;
        // Copies the descriptor only: all blocks read the same mask pixels and differ in their
        // rectangle.
        item.block = *region;
        item.block.left = rects[k].left;
        item.block.top = rects[k].top;
        item.block.right = rects[k].right;
        item.block.bottom = rects[k].bottom;
        item.scale = s;
        item.param = param;
        item.result = VQL_OK;
        item.pyramid = QL31_IMAGE_PYRAMID{};
        arguments[k] = &item;
    }
    const bool onCaller = ctx->softenWorkers == 1;
    for (int32_t first = 0; first < n && res == VQL_OK; first += T) {
        res = RunBatch(param->pool, onCaller, items + first, arguments + first, std::min(T, n - first));
    }
    QL31JMemFree(ctx->mgr, work);
    return res;
}

// Runs the blocks one after another on a single manager, without the pool. Each block is stored
// before the next is read, unlike in the batches.
int32_t QL31SkinClean_LineByLine(MMemMgr mgr, const QL31_IMAGE* src, const QL31_MASK* region, int32_t s,
                                 QL31_CLEAN_PARAM* param, QL31_IMAGE* dst) {
    if (src == nullptr || region == nullptr || param == nullptr || dst == nullptr) return VQL_ERR_NULL;
    const int32_t nL = param->lumaLevels, nC = std::max(0, param->chromaLevels);
    __tag_rect cursor = {region->left, region->top, region->right, region->top};
    while (QL31NextCleanBlock(region, &cursor, nL, nC, s, s, param->luma.flags, param->chroma.flags, dst->format) != 0) {
        QL31_MASK block = *region;
        block.left = cursor.left;
        block.top = cursor.top;
        block.right = cursor.right;
        block.bottom = cursor.bottom;
        const int32_t res = QL31Flt_OneBlock(mgr, dst, src, &block, s, 0, param);
        if (res != VQL_OK) return res;
    }
    return VQL_OK;
}

int32_t QL31CleanByMask(VQL_CONTEXT* ctx, const QL31_IMAGE* src, QL31_IMAGE* dst) {
    if (ctx == nullptr || src == nullptr || dst == nullptr) return VQL_ERR_NULL;
    if (src->width != dst->width || src->height != dst->height) return VQL_ERR_SIZE;
    if (src->format != dst->format || !SoftenableFormat(src->format)) return VQL_ERR_FORMAT;
    QL31_MASK& skin = ctx->skinMask;
    if (skin.data == nullptr) return VQL_OK;
    const int32_t s = ctx->maskScale;
    if (s < 1) return VQL_ERR_NULL;
    const int32_t W = skin.width, H = skin.height;
    QL31_MASK region = {};
    // One extra column and row are allocated, then hidden by setting width and height back; the
    // loop fills them for regions at the edge.
    int32_t res = QL31MaskCreate(ctx->mgr, &region, W + 1, H + 1);
    if (res != VQL_OK) return res;
    QL31JMemSet(region.data, 0, region.pitch * (H + 1));
    region.width = W;
    region.height = H;
    QL31_CLEAN_PARAM* param = static_cast<QL31_CLEAN_PARAM*>(QL31JMemAlloc(ctx->mgr, sizeof(QL31_CLEAN_PARAM)));
    if (param == nullptr) {
        QL31MaskRelease(ctx->mgr, &region);
        return VQL_ERR_NOMEM;
    }
    // Called before the walk and again after it, errors included, because the mask stays in the
    // context and is walked again by later calls.
    QL31ClearMaskFlag(&skin);
    int32_t row = 0;
    while (res == VQL_OK && QL31CatchEachConnectedMask(ctx->mgr, &skin, &region, &row, nullptr) > 0) {
        *param = QL31_CLEAN_PARAM{};
        // The spare column and row belong to the current region only.
        for (int32_t y = 0; y <= H; ++y) *MaskAt(region, W, y) = 0;
        // W + 1 bytes also clear the corner of the spare column and row.
        memset(MaskAt(region, 0, H), 0, W + 1);
        // A region at the right or bottom edge reaches the spare column or row, repeating the last.
        if (region.right == W) {
            // Mask sizes are rounded down, so image pixels can lie beyond the last mask pixel. An
            // image of 1002 rows at scale 4 has 250 mask rows covering 1000; a row 251 reaches the
            // rest and is cut off at the image edge.
            ++region.right;
            for (int32_t y = 0; y < H; ++y) *MaskAt(region, W, y) = *MaskAt(region, W - 1, y);
        }
        if (region.bottom == H) {
            ++region.bottom;
            // This follows the column step, so the copied row already includes the spare column
            // and fills the corner too.
            memcpy(MaskAt(region, 0, H), MaskAt(region, 0, H - 1), W + 1);
        }
        // Level 0 switches softening off: the walk still goes through the regions but filters
        // none.
        if (ctx->softenLevel == 0 || region.right <= region.left || region.bottom <= region.top) continue;
        const __tag_rect r = {region.left, region.top, region.right, region.bottom};
        const int32_t n = QL31CleanLevels(&skin, &r, s);
        QL31SetDefaultCleanParam(param, n, ctx->softenLevel, ctx->softenModel);
        param->lumaLevels = n;
        // Chroma is softened only if the model has one of the bits 0xF00 set.
        if ((ctx->softenModel & 0xF00) != 0) {
            param->chromaLevels = n;
        } else {
            param->chromaLevels = 0;
            param->chroma.flags = 0;
        }
        // Chroma planes with fewer samples than luma are smaller already and need one level less.
        if ((src->format & 0xE0000000u) != 0) param->chromaLevels = std::max(0, param->chromaLevels - 1);
        param->pool = ctx->pool;
        res = QL31SkinClean_Parallel(ctx, src, &region, s, param, dst);
    }
    QL31ClearMaskFlag(&skin);
    QL31JMemFree(ctx->mgr, param);
    QL31MaskRelease(ctx->mgr, &region);
    return res;
}

// With 1 all blocks run on the calling thread; any other value leaves the choice to RunBatch.
// Returns the previous setting, or an error code for a null context.
int32_t QL31SetSoftenWorkers(VQL_CONTEXT* ctx, int32_t workers) {
    if (ctx == nullptr) return VQL_ERR_NULL;
    const int32_t previous = ctx->softenWorkers;
    ctx->softenWorkers = workers;
    return previous;
}

}  // namespace pexlin_skin

using namespace pexlin_skin;

extern "C" {

// Takes effect at the next softening call and leaves a mask that was already built untouched.
int32_t VQL_SetSoftenLevel(VQL_CONTEXT* context, int32_t level) {
    if (context == nullptr) return VQL_ERR_NULL;
    const int32_t previous = context->softenLevel;
    context->softenLevel = level;
    return previous;
}

// The low four bits pick the filter flags and the bits 0xF00 turn chroma softening on.
int32_t VQL_SetSoftenModel(VQL_CONTEXT* context, VQL_SOFTEN_MODEL model) {
    if (context == nullptr) return VQL_ERR_NULL;
    const int32_t previous = context->softenModel;
    context->softenModel = model;
    return previous;
}

// Only pixels of filtered blocks are written, so a separate destination has to hold a copy of the
// source beforehand.
int32_t VQL_SkinSoften(VQL_CONTEXT* context, const VQL_IMAGE* source, VQL_IMAGE* destination, int32_t reserved) {
    (void)reserved;
    if (context == nullptr || source == nullptr || destination == nullptr) return VQL_ERR_NULL;
    QL31_IMAGE src = QL31FromPublic(*source);
    QL31_IMAGE dst = QL31FromPublic(*destination);
    if (src.width != dst.width || src.height != dst.height) return VQL_ERR_SIZE;
    if (src.format != dst.format || !SoftenableFormat(src.format)) return VQL_ERR_FORMAT;
    // Sizes are cut to even numbers because subsampled chroma covers pixel pairs; an odd last
    // column or row stays unsoftened.
    src.width &= ~1;
    src.height &= ~1;
    dst.width &= ~1;
    dst.height &= ~1;
    // The null image makes the mask come from the context's own image, or from its cached mask,
    // and not from source.
    int32_t res = VQL_SkinMaskDetect(context, nullptr, nullptr, nullptr);
    if (res == VQL_OK) res = QL31CleanByMask(context, &src, &dst);
    // An image without skin needs no softening, so that code is reported as success.
    return res == VQL_ERR_NO_SKIN ? VQL_OK : res;
}

}  // extern "C"
