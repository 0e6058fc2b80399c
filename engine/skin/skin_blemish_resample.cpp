// Resampling and mask-shaping tools of blemish removal: nearest-neighbour reduction, label maps
// brought back to the original size, smoothing, column projection and the face-box adjustment.
#include <stddef.h>

#include <algorithm>

#include "ql31_memory.h"
#include "skin_blemish.h"

namespace pexlin_skin {

namespace {

// Independent helpers for 8-bit maps whose rows lie a pitch apart. Two resample in 16.16 steps,
// one picking a source pixel for each target pixel, the other painting a block for each matching
// source pixel. Two more, a smoothing filter and a trimming of the map's sides at sparse columns,
// borrow scratch memory from mgr and free it before returning. The last grows a face box to take
// in the skin area found around it.
inline uint8_t* Row(uint8_t* map, int32_t pitch, int32_t y) { return map + static_cast<ptrdiff_t>(y) * pitch; }
inline const uint8_t* Row(const uint8_t* map, int32_t pitch, int32_t y) {
    return map + static_cast<ptrdiff_t>(y) * pitch;
}

}  // namespace

// Returns the vertical step in 16.16, not an error code: 400 rows reduced to 100 give 262144, and
// rows 0, 4, 8 and so on are taken. Empty sizes give 0 and leave dst alone.
int32_t QL31Reduce(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                   int32_t dstPitch, int32_t dstWidth, int32_t dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return 0;
    const int64_t sx = (static_cast<int64_t>(srcWidth) << 16) / dstWidth;
    const int64_t sy = (static_cast<int64_t>(srcHeight) << 16) / dstHeight;
    for (int32_t y = 0; y < dstHeight; ++y) {
        const uint8_t* s = Row(src, srcPitch, static_cast<int32_t>((y * sy) >> 16));
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < dstWidth; ++x) d[x] = s[(x * sx) >> 16];
    }
    return static_cast<int32_t>(std::min<int64_t>(sy, 0x7FFFFFFF));
}

// When the sizes differ, only pixels equal to value are painted and the rest of dst keeps what it
// held; equal sizes copy the whole map.
uint8_t QL31MapToOrigin(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                        int32_t dstPitch, int32_t dstWidth, int32_t dstHeight, uint8_t value) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return value;
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        QL31JImgMemCpy(dst, dstPitch, src, srcPitch, dstWidth, dstHeight);
        return value;
    }
    const int64_t sx = (static_cast<int64_t>(dstWidth) * 65536 + 32768) / srcWidth;
    const int64_t sy = (static_cast<int64_t>(dstHeight) * 65536 + 32768) / srcHeight;
    // The extra 1 makes a block at least as wide as the step to the next one, so adjoining matches
    // leave no gap. From 100 to 250 columns a block is 3 wide: source column 10 paints 26 to 28
    // and column 11 starts at 28.
    const int64_t bw = (sx >> 16) + 1, bh = (sy >> 16) + 1;
    for (int32_t y = 0; y < srcHeight; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        const int64_t r0 = ((y * sy) >> 16) + 1, r1 = std::min<int64_t>(dstHeight, r0 + bh);
        for (int32_t x = 0; x < srcWidth; ++x) {
            if (s[x] != value) continue;
            const int64_t c0 = ((x * sx) >> 16) + 1, c1 = std::min<int64_t>(dstWidth, c0 + bw);
            for (int64_t r = r0; r < r1; ++r) {
                for (int64_t c = c0; c < c1; ++c) Row(dst, dstPitch, static_cast<int32_t>(r))[c] = value;
            }
        }
    }
    return value;
}

// Runs a 1-2-1 filter across into t, then down into dst, dropping the remainder each time: 0, 100,
// 0 makes the middle 50. The first and last rows are copied unsmoothed.
int32_t QL31GaussSmooth(MMemMgr mgr, const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height,
                        uint8_t* dst, int32_t dstPitch) {
    if (width <= 0 || height <= 0) return 0;
    const int64_t bytes = static_cast<int64_t>(width) * height;
    auto* t = bytes > 0x7FFFFFFF ? nullptr : static_cast<uint8_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(bytes)));
    if (t == nullptr) return VQL_ERR_NOMEM;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = Row(src, srcPitch, y);
        uint8_t* r = Row(t, width, y);
        r[0] = s[0];  // the edge columns keep the source's values
        r[width - 1] = s[width - 1];
        for (int32_t x = 1; x < width - 1; ++x) r[x] = static_cast<uint8_t>((s[x - 1] + 2 * s[x] + s[x + 1]) >> 2);
    }
    for (int32_t y = 1; y < height - 1; ++y) {
        const uint8_t* a = Row(t, width, y - 1);
        const uint8_t* b = Row(t, width, y);
        const uint8_t* c = Row(t, width, y + 1);
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint8_t>((a[x] + 2 * b[x] + c[x]) >> 2);
    }
    QL31JMemCpy(dst, src, width);
    if (height > 1) QL31JMemCpy(Row(dst, dstPitch, height - 1), Row(src, srcPitch, height - 1), width);
    QL31JMemFree(mgr, t);
    return 0;
}

int32_t QL31VertProject(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    // The limit keeps width * 8 within 32 bits; the one block holds both the counts n and their
    // smoothed form s.
    if (width > 0x0FFFFFFF) return VQL_ERR_NOMEM;
    auto* n = static_cast<int32_t*>(QL31JMemAlloc(mgr, width * 8));
    if (n == nullptr) return VQL_ERR_NOMEM;
    int32_t* s = n + width;
    for (int32_t x = 0; x < width; ++x) n[x] = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* r = Row(map, pitch, y);
        for (int32_t x = 0; x < width; ++x) n[x] += r[x] == 255;
    }
    int32_t most = 0;
    for (int32_t x = 0; x + 1 < width; ++x) most = std::max(most, n[x]);
    s[0] = n[0];
    for (int32_t x = 1; x + 1 < width; ++x) s[x] = (n[x - 1] + 2 * n[x] + n[x + 1]) / 4;
    s[width - 1] = n[width - 1];
    // A dip is lower than both neighbours and either empty or at most a fifth of the highest
    // count: with most at 100, 20 passes and 21 fails, as 100 / 21 is 4. Testing for 0 first
    // avoids a division by zero.
    auto dip = [&](int32_t m) { return s[m - 1] > s[m] && s[m] < s[m + 1] && (s[m] == 0 || most / s[m] > 4); };
    int32_t left = -1, right = -1;
    for (int32_t m = 1; m <= width / 4 - 2; ++m) {
        if (dip(m)) left = m;
    }
    // The left search keeps its last dip and this one stops at its first, so both cuts are those
    // nearest the middle. At width 100 they cover columns 1 to 23 and 75 to 98.
    for (int32_t m = std::max(1, 3 * width / 4); m <= width - 2 && right < 0; ++m) {
        if (dip(m)) right = m;
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* r = Row(map, pitch, y);
        if (left >= 0) std::fill(r, r + left + 1, 0);
        if (right >= 0) std::fill(r + right, r + width, 0);
    }
    QL31JMemFree(mgr, n);
    return 0;
}

int32_t QL31AdjustValidRect(MMemMgr mgr, __tag_rect* out, const __tag_rect* face, const QL31_MASK* skin,
                            QL31_MASK* work, int32_t imageWidth, int32_t imageHeight, int32_t minArea) {
    const int32_t gx = std::max(1, imageWidth / std::max(1, skin->width));
    const int32_t gy = std::max(1, imageHeight / std::max(1, skin->height));
    __tag_rect r;
    QL31ExtendFaceRect(&r, face, imageWidth, imageHeight, gx);
    // The region of the skin mask, kept inside both masks.
    const int32_t sx = std::max(0, r.left / gx), sy = std::max(0, r.top / gy);
    const int32_t w = std::max(0, std::min({(r.right - r.left) / gx, work->width, skin->width - sx}));
    const int32_t h = std::max(0, std::min({(r.bottom - r.top) / gy, work->height, skin->height - sy}));
    // The box starts inverted, so that with no map data the min and max below lean towards the
    // face's own edges.
    __tag_rect b{w, h, 0, 0};
    if (w > 0 && h > 0 && skin->data != nullptr && work->data != nullptr) {
        const int64_t bytes = static_cast<int64_t>(w) * h * 8;
        auto* stack = bytes > 0x7FFFFFFF ? nullptr : static_cast<QL31_POINT*>(QL31JMemAlloc(mgr, static_cast<int32_t>(bytes)));
        if (stack == nullptr) return VQL_ERR_NOMEM;
        QL31Threshold(Row(skin->data, skin->pitch, sy) + sx, skin->pitch, w, h, work->data, work->pitch, 50);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = Row(work->data, work->pitch, y);
            // Zeros reaching in from either end of a row become 1, which sets them apart from
            // enclosed gaps: 0 0 255 0 255 0 turns into 1 1 255 0 255 1.
            for (int32_t x = 0; x < w && row[x] == 0; ++x) row[x] = 1;
            for (int32_t x = w - 1; x >= 0 && row[x] == 0; --x) row[x] = 1;
        }
        QL31FilterBlob4Con(work->data, work->pitch, w, h, stack, w * h, minArea, 0, 1);
        QL31JMemFree(mgr, stack);
        QL31ExtractValidRC(work->data, work->pitch, w, h, &b, 255);
    }
    // b counts mask cells from the corner of r. With r.left 40, gx 4 and b.left 5 the edge lies at
    // 60, which wins over a face edge of 70.
    __tag_rect o{std::min(face->left, r.left + gx * b.left), std::min(face->top, r.top + gy * b.top),
                 std::max(face->right, r.left + gx * b.right), std::max(face->bottom, r.top + gy * b.bottom)};
    o.left &= ~3;
    o.top &= ~3;
    o.right &= ~3;
    o.bottom &= ~3;
    *out = o;
    // work also receives the box, converted to cells counted from r and limited to its own size.
    work->left = std::min(std::max(0, (o.left - r.left) / gx), work->width);
    work->top = std::min(std::max(0, (o.top - r.top) / gy), work->height);
    work->right = std::min(std::max(0, (o.right - r.left) / gx), work->width);
    work->bottom = std::min(std::max(0, (o.bottom - r.top) / gy), work->height);
    return 0;
}

}  // namespace pexlin_skin
