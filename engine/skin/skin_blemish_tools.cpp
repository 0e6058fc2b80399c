// Label-map tools of blemish removal: 4-connected blobs, morphology, thresholds, resampling and
// the integer geometry that draws the cut-outs.
#include <math.h>
#include <stddef.h>
#include <stdlib.h>

#include <algorithm>

#include "ql31_flood.h"
#include "ql31_memory.h"
#include "skin_blemish.h"

namespace pexlin_skin {

namespace {

// The cast widens y before the multiplication, so the offset of a far row cannot overflow 32 bits.
// There is no range check here; callers clip first.
inline uint8_t* Row(uint8_t* map, int32_t pitch, int32_t y) { return map + static_cast<ptrdiff_t>(y) * pitch; }

// Pixels outside the map are dropped silently, so the drawing code may pass coordinates that are
// clipped on one axis only.
inline void Plot(uint8_t* map, int32_t pitch, int32_t width, int32_t height, int32_t x, int32_t y, uint8_t v) {
    if (x >= 0 && x < width && y >= 0 && y < height) Row(map, pitch, y)[x] = v;
}

// Scratch result of pitch x height bytes, all 255.
uint8_t* Scratch(MMemMgr mgr, int32_t pitch, int32_t height) {
    // The product is formed in 64 bits because the allocator takes an int32_t size. An empty or
    // oversized map gives nullptr, which the morphology functions report as VQL_ERR_NOMEM.
    const int64_t n = static_cast<int64_t>(pitch) * height;
    if (n <= 0 || n > 0x7FFFFFFF) return nullptr;
    auto* p = static_cast<uint8_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(n)));
    if (p != nullptr) QL31JMemSet(p, 255, static_cast<int32_t>(n));
    return p;
}

// Takes ownership of result: it is copied over the map and then freed. Only width bytes of each
// row are copied, so padding between width and pitch keeps its old content.
void Replace(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height, uint8_t* result) {
    QL31JImgMemCpy(map, pitch, result, pitch, width, height);
    QL31JMemFree(mgr, result);
}

// Adds one half and truncates, so 2.4 gives 2 and 2.5 gives 3.
inline int32_t RoundHalf(float v) { return static_cast<int32_t>(v + 0.5f); }

}  // namespace

// Breadth-first fill from the seed. The stack is used as a queue that is never popped, so after
// the call stack[0] to stack[count - 1] still list the blob's pixels; QL31FilterBlob4Con and
// QL31FilterSimilar read them there. The box holds inclusive offsets from the seed, not map
// coordinates: seed (5,5) with pixels (6,5) and (5,6) gives left 0, top 0, right 1, bottom 1. A
// seed outside the map or not equal to find gives count 0 and a zero box.
void QL31ExtractBlob_4Con(uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack,
                          int32_t capacity, int32_t* count, uint8_t find, uint8_t label, __tag_rect* box,
                          const int32_t seed[2]) {
    const int32_t sx = seed[0], sy = seed[1];
    int32_t head = 0, tail = 0;
    __tag_rect b{0, 0, 0, 0};
    if (capacity >= 1 && sx >= 0 && sy >= 0 && sx < width && sy < height && Row(map, pitch, sy)[sx] == find) {
        stack[tail++] = {sx, sy};
        // 254 marks a pixel as queued but not yet labelled, so a pixel reachable from two
        // neighbours enters the queue once. For this to work find must not be 254 itself.
        Row(map, pitch, sy)[sx] = 254;
    }
    while (head < tail) {
        const QL31_POINT p = stack[head++];
        Row(map, pitch, p.y)[p.x] = label;
        b.left = std::min(b.left, p.x - sx);
        b.right = std::max(b.right, p.x - sx);
        b.top = std::min(b.top, p.y - sy);
        b.bottom = std::max(b.bottom, p.y - sy);
        // A step may add four neighbours, so it needs four free slots. With capacity 8 the seed
        // can add four, tail becomes 5, and 5 + 4 > 8 ends the exploring. Pixels not reached keep
        // the value find, so a scanning caller meets them later as a separate blob.
        if (tail + 4 > capacity) continue;  // queued pixels are still relabelled, not explored
        const QL31_POINT next[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
        for (const QL31_POINT& q : next) {
            if (q.x < 0 || q.y < 0 || q.x >= width || q.y >= height) continue;
            uint8_t* v = Row(map, pitch, q.y) + q.x;
            // If find equals label, a finished pixel would look unvisited again and be queued
            // repeatedly, so in that case only the seed is taken.
            if (*v != find || find == label) continue;
            *v = 254;
            stack[tail++] = q;
        }
    }
    if (count != nullptr) *count = tail;
    if (box != nullptr) *box = b;
}

// Each blob is relabelled when the raster scan meets its first pixel, so with differing find and
// label its other pixels no longer match and are not counted again. Blobs with at least minArea
// pixels stay as label.
void QL31FilterBlob4Con(uint8_t* map, int32_t pitch, int32_t width, int32_t height, QL31_POINT* stack,
                        int32_t capacity, int32_t minArea, uint8_t find, uint8_t label) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (Row(map, pitch, y)[x] != find) continue;
            const int32_t seed[2] = {x, y};
            int32_t n = 0;
            QL31ExtractBlob_4Con(map, pitch, width, height, stack, capacity, &n, find, label, nullptr, seed);
            if (n < minArea) {
                // The extraction left the blob's pixels in the stack, so a small blob is erased to
                // 255 without scanning the map again.
                for (int32_t i = 0; i < n; ++i) Row(map, pitch, stack[i].y)[stack[i].x] = 255;
            }
        }
    }
}

// Clears the connected region of value around the seed to 255. A seed that is outside the map or
// on another value is not an error: the map stays as it is and 0 is returned.
int32_t QL31DeleteBlob4Con(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t maxX, int32_t maxY, uint8_t value,
                           const int32_t seed[2]) {
    // maxX and maxY are the last valid coordinates, not sizes, hence the + 1.
    const int32_t w = maxX + 1, h = maxY + 1;
    const int32_t x = seed[0], y = seed[1];
    // 255 is refused because the fill marks visited pixels with 255; the test would stay true
    // after the write and the fill could not tell them apart.
    if (value == 255 || x < 0 || y < 0 || x >= w || y >= h || Row(map, pitch, y)[x] != value) return 0;
    constexpr int32_t kStack = 1024;
    // The size is in bytes: 1024 entries of four bytes each.
    auto* stack = static_cast<int32_t*>(QL31JMemAlloc(mgr, kStack * 4));
    if (stack == nullptr) return VQL_ERR_NOMEM;
    QL31Flood(
        stack, kStack, w, {0, 0, w, h}, x, y, [&](int32_t px, int32_t py) { return Row(map, pitch, py)[px] == value; },
        [&](int32_t px, int32_t py) { Row(map, pitch, py)[px] = 255; });
    QL31JMemFree(mgr, stack);
    return 0;
}

// Lays the mask region over the map with its corner at (x0, y0). Where a mask pixel equals
// maskValue and the map pixel below it equals value, the whole connected region is turned to 127.
// The fill is bounded by the map and not by the region, so it also takes the parts of a blob that
// lie outside the mask.
int32_t QL31FilterEdge(uint8_t* map, int32_t pitch, int32_t width, int32_t height, const uint8_t* mask,
                       int32_t maskPitch, int32_t regionWidth, int32_t regionHeight, int32_t x0, int32_t y0,
                       QL31_POINT* stack, int32_t capacity, uint8_t maskValue, uint8_t value) {
    // 127 is the mark the fill writes, so as a search value it would still match after being
    // written.
    if (value == 127 || capacity < 1) return regionHeight;
    // The caller's pairs hold at least capacity single indices.
    int32_t* idx = &stack[0].x;
    // Limits the region to rows that exist in the map: y0 = -3 starts at region row 3, and y0 = 6
    // in a map of height 10 stops before region row 4. The columns are clipped in the same way.
    for (int32_t y = std::max(0, -y0); y < std::min(regionHeight, height - y0); ++y) {
        const uint8_t* m = mask + static_cast<ptrdiff_t>(y) * maskPitch;
        for (int32_t x = std::max(0, -x0); x < std::min(regionWidth, width - x0); ++x) {
            if (m[x] != maskValue || Row(map, pitch, y0 + y)[x0 + x] != value) continue;
            QL31Flood(
                idx, capacity, width, {0, 0, width, height}, x0 + x, y0 + y,
                [&](int32_t px, int32_t py) { return Row(map, pitch, py)[px] == value; },
                [&](int32_t px, int32_t py) { Row(map, pitch, py)[px] = 127; });
        }
    }
    return regionHeight;
}

// Removes blobs that hardly differ in brightness from their surroundings. Each blob of find is
// relabelled, its mean luma is compared with that of the nearby 255 pixels, and it is erased to
// 255 when the two are close. Pixels already at 64 are only recorded in the list.
void QL31FilterSimilar(const uint8_t* y, int32_t yPitch, uint8_t* map, int32_t mapPitch, int32_t width,
                       int32_t height, QL31_POINT* stack, int32_t capacity, uint8_t find, uint8_t label,
                       QL31_POINT_LIST* list, int32_t listCapacity) {
    auto luma = [&](int32_t px, int32_t py) { return static_cast<int64_t>(y[static_cast<ptrdiff_t>(py) * yPitch + px]); };
    for (int32_t py = 0; py < height; ++py) {
        for (int32_t px = 0; px < width; ++px) {
            const uint8_t v = Row(map, mapPitch, py)[px];
            if (v != find && v != 64) continue;
            // The point is recorded before the luma test, so a blob that is erased below keeps its
            // entry. A full list also skips the test for that pixel.
            if (list != nullptr) {
                if (list->count >= listCapacity) continue;  // no room: passed over
                list->points[list->count++] = {px, py};
            }
            if (v != find || find == label) continue;
            const int32_t seed[2] = {px, py};
            int32_t n = 0;
            __tag_rect box;
            QL31ExtractBlob_4Con(map, mapPitch, width, height, stack, capacity, &n, find, label, &box, seed);
            // Without this check an empty extraction, for example with capacity 0, would divide by
            // zero below.
            if (n <= 0) continue;
            int64_t inner = 0;
            for (int32_t i = 0; i < n; ++i) inner += luma(stack[i].x, stack[i].y);
            int64_t outer = 0, count = 0;
            // The box is relative to the seed, so px and py are added back, and it is widened by
            // two pixels and clipped. Seed (10,10) with left -1, top 0, right 3, bottom 2 scans x
            // from 7 to 15 and y from 8 to 14.
            for (int32_t qy = std::max(0, py + box.top - 2); qy <= std::min(height - 1, py + box.bottom + 2); ++qy) {
                for (int32_t qx = std::max(0, px + box.left - 2); qx <= std::min(width - 1, px + box.right + 2); ++qx) {
                    // Only 255 counts as background, so the blob itself and neighbouring labels do
                    // not affect the outer mean.
                    if (Row(map, mapPitch, qy)[qx] != 255) continue;
                    outer += luma(qx, qy);
                    ++count;
                }
            }
            // Both means are truncated integers. Means of 120 and 116 differ by 4 and the blob
            // goes; 120 and 114 differ by 6 and it stays. With no background pixel b is 0, so only
            // a blob with a mean of 5 or less is erased.
            const int64_t a = inner / n, b = count > 0 ? outer / count : 0;
            if (llabs(a - b) <= 5) {
                for (int32_t i = 0; i < n; ++i) Row(map, mapPitch, stack[i].y)[stack[i].x] = 255;
            }
        }
    }
}

// Bounding box of the pixels equal to value, with inclusive right and bottom: a single hit at
// (3,4) gives 3, 4, 3, 4.
void QL31ExtractValidRC(const uint8_t* map, int32_t pitch, int32_t width, int32_t height, __tag_rect* out,
                        uint8_t value) {
    // Starts inverted so that the first hit sets all four sides. If nothing matches, this start
    // value is returned, and left greater than right shows a caller that a non-empty map had no
    // hit.
    __tag_rect r{width, height, 0, 0};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = map + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t x = 0; x < width; ++x) {
            if (row[x] != value) continue;
            r.left = std::min(r.left, x);
            r.right = std::max(r.right, x);
            r.top = std::min(r.top, y);
            r.bottom = std::max(r.bottom, y);
        }
    }
    if (out != nullptr) *out = r;
}

// The comparison is strict: with threshold 128 a pixel of 128 becomes 0 and 129 becomes 255.
void QL31Threshold(const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height, uint8_t* dst,
                   int32_t dstPitch, int32_t threshold) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < width; ++x) d[x] = s[x] > threshold ? 255 : 0;
    }
}

// Where src equals value, the matching dst pixel becomes 255, the background value; other dst
// pixels are untouched. Nothing is clipped, so the rectangle at (x0, y0) must lie inside dst.
int32_t QL31ExcludeCandidates(MMemMgr, uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                              uint8_t value, int32_t x0, int32_t y0, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
        uint8_t* d = Row(dst, dstPitch, y0 + y) + x0;
        for (int32_t x = 0; x < width; ++x) {
            if (s[x] == value) d[x] = 255;
        }
    }
    return 0;
}

// Stamps a kw x kh square of value around each matching pixel. The stamps go to a scratch map,
// since stamping in place would make new pixels act as centres and grow further. Other labels are
// not carried over, so the result holds only value and 255. Kernels other than 3x3 and 5x5 stamp
// nothing.
int32_t QL31Dilate(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height, int32_t kw, int32_t kh,
                   uint8_t value) {
    uint8_t* r = Scratch(mgr, pitch, height);
    if (r == nullptr) return VQL_ERR_NOMEM;
    if ((kw == 3 && kh == 3) || (kw == 5 && kh == 5)) {
        const int32_t ax = kw / 2, ay = kh / 2;
        // Centres keep ax and ay away from the border so that the whole square fits without a test
        // per pixel; the stamp itself may still reach the border.
        for (int32_t y = ay; y < height - ay; ++y) {
            for (int32_t x = ax; x < width - ax; ++x) {
                if (Row(map, pitch, y)[x] != value) continue;
                // The end of std::fill is exclusive, hence ax + 1: with ax = 2 the columns x - 2
                // to x + 2 are written.
                for (int32_t j = -ay; j <= ay; ++j) std::fill(Row(r, pitch, y + j) + x - ax, Row(r, pitch, y + j) + x + ax + 1, value);
            }
        }
    }
    Replace(mgr, map, pitch, width, height, r);
    return 0;
}

// Dilates value without covering other labels. It grows only onto pixels that were 255 or value in
// the unchanged map, and other labels are copied across. Both decisions read the map and not the
// scratch, so scan order does not matter.
int32_t QL31Dilate_KeepOthers(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height, int32_t kw,
                              int32_t kh, uint8_t value) {
    uint8_t* r = Scratch(mgr, pitch, height);
    if (r == nullptr) return VQL_ERR_NOMEM;
    const int32_t ax = kw / 2, ay = kh / 2;
    for (int32_t y = ay; y < height - ay; ++y) {
        for (int32_t x = ax; x < width - ax; ++x) {
            const uint8_t v = Row(map, pitch, y)[x];
            if (v == value) {
                for (int32_t j = -ay; j <= ay; ++j) {
                    for (int32_t i = -ax; i <= ax; ++i) {
                        const uint8_t s = Row(map, pitch, y + j)[x + i];
                        if (s == 255 || s == value) Row(r, pitch, y + j)[x + i] = value;
                    }
                }
            } else if (v != 255) {
                // Only centres in the inner area are copied, so other labels within ax or ay of
                // the border end as 255.
                Row(r, pitch, y)[x] = v;
            }
        }
    }
    Replace(mgr, map, pitch, width, height, r);
    return 0;
}

// A pixel survives only if its whole neighbourhood equals value. Survivors are written as 0
// whatever value was, and everything else, including the border band, becomes 255, so later steps
// must look for 0.
int32_t QL31Erose(MMemMgr mgr, uint8_t* map, int32_t pitch, int32_t width, int32_t height, int32_t kw, int32_t kh,
                  uint8_t value) {
    uint8_t* r = Scratch(mgr, pitch, height);
    if (r == nullptr) return VQL_ERR_NOMEM;
    const int32_t ax = kw / 2, ay = kh / 2;
    for (int32_t y = ay; y < height - ay; ++y) {
        for (int32_t x = ax; x < width - ax; ++x) {
            bool all = true;
            // The neighbourhood is ax and ay to each side, so an even kernel acts as the next odd
            // one: 4 gives ax = 2 and tests five columns.
            for (int32_t j = -ay; j <= ay && all; ++j) {
                for (int32_t i = -ax; i <= ax; ++i) all = all && Row(map, pitch, y + j)[x + i] == value;
            }
            if (all) Row(r, pitch, y)[x] = 0;
        }
    }
    Replace(mgr, map, pitch, width, height, r);
    return 0;
}

// Nearest-neighbour scaling in 16.16 fixed point. Equal sizes are a plain copy for any mode; with
// differing sizes only mode 0 writes, and other modes leave dst untouched.
void QL31Resize(const uint8_t* src, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                int32_t dstPitch, int32_t dstWidth, int32_t dstHeight, int32_t mode) {
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        QL31JImgMemCpy(dst, dstPitch, src, srcPitch, dstWidth, dstHeight);
        return;
    }
    if (mode != 0) return;
    // The step is the size ratio plus a small bias. Going from 4 to 2 columns gives 294912 / 2 =
    // 147456, or 2.25 source pixels, so x = 0 and 1 read columns 0 and 2.
    const int64_t sx = (static_cast<int64_t>(srcWidth) * 65536 + 32768) / dstWidth;
    const int64_t sy = (static_cast<int64_t>(srcHeight) * 65536 + 32768) / dstHeight;
    for (int32_t y = 0; y < dstHeight; ++y) {
        // The bias can carry the last index past the end, so it is clamped. Scaling 1 to 3 has
        // step 32768, and index 2 maps to 65536 >> 16 = 1, which becomes 0.
        const int64_t yy = std::min<int64_t>((y * sy) >> 16, srcHeight - 1);
        const uint8_t* s = src + static_cast<ptrdiff_t>(yy) * srcPitch;
        uint8_t* d = Row(dst, dstPitch, y);
        for (int32_t x = 0; x < dstWidth; ++x) d[x] = s[std::min<int64_t>((x * sx) >> 16, srcWidth - 1)];
    }
}

int32_t QL31vDistance1L(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return abs(x0 - x1) + abs(y0 - y1); }

// Draws with both end points included. Vertical and horizontal lines are handled first, so the
// slope below is neither infinite nor zero.
void QL31vLineTo(uint8_t* map, int32_t pitch, int32_t width, int32_t height, uint8_t value, int32_t x0, int32_t y0,
                 int32_t x1, int32_t y1) {
    if (x0 == x1) {
        if (x0 < 0 || x0 >= width) return;
        for (int32_t y = std::max(0, std::min(y0, y1)); y <= std::min(height - 1, std::max(y0, y1)); ++y) {
            Row(map, pitch, y)[x0] = value;
        }
        return;
    }
    if (y0 == y1) {
        if (y0 < 0 || y0 >= height) return;
        for (int32_t x = std::max(0, std::min(x0, x1)); x <= std::min(width - 1, std::max(x0, x1)); ++x) {
            Row(map, pitch, y0)[x] = value;
        }
        return;
    }
    const float k = static_cast<float>(y0 - y1) / static_cast<float>(x0 - x1);
    const float r = static_cast<float>(y0) - static_cast<float>(x0) * k;
    // Steps along the axis with the larger change so that the line has no gaps. From (0,0) to
    // (4,2), k is 0.5 and the rows for x = 0 to 4 are 0, 0, 1, 1, 2. The loop clips the stepping
    // axis and Plot clips the other.
    if (k > -1.0f && k < 1.0f) {
        for (int32_t x = std::max(0, std::min(x0, x1)); x <= std::min(width - 1, std::max(x0, x1)); ++x) {
            Plot(map, pitch, width, height, x, static_cast<int32_t>(static_cast<float>(x) * k + r), value);
        }
    } else {
        for (int32_t y = std::max(0, std::min(y0, y1)); y <= std::min(height - 1, std::max(y0, y1)); ++y) {
            Plot(map, pitch, width, height, static_cast<int32_t>((static_cast<float>(y) - r) / k), y, value);
        }
    }
}

// Draws the closed outline, then fills each row from its leftmost to its rightmost pixel of value
// inside the bounding box. A notch between two parts of a row is therefore filled too, and pixels
// already at value within the box count as outline.
void QL31vFillMultiPolygon(uint8_t* map, int32_t pitch, int32_t width, int32_t height, const int32_t (*p)[2],
                           int32_t count, uint8_t value) {
    if (count < 1) return;
    if (count == 1) {
        Plot(map, pitch, width, height, p[0][0], p[0][1], value);
        return;
    }
    if (count == 2) {
        QL31vLineTo(map, pitch, width, height, value, p[0][0], p[0][1], p[1][0], p[1][1]);
        return;
    }
    QL31vLineTo(map, pitch, width, height, value, p[0][0], p[0][1], p[count - 1][0], p[count - 1][1]);
    for (int32_t i = 1; i < count; ++i) {
        QL31vLineTo(map, pitch, width, height, value, p[i][0], p[i][1], p[i - 1][0], p[i - 1][1]);
    }
    int32_t minX = p[0][0], maxX = p[0][0], minY = p[0][1], maxY = p[0][1];
    for (int32_t i = 1; i < count; ++i) {
        minX = std::min(minX, p[i][0]);
        maxX = std::max(maxX, p[i][0]);
        minY = std::min(minY, p[i][1]);
        maxY = std::max(maxY, p[i][1]);
    }
    // The scans below index the row directly, so the columns must be clipped to the map first. A
    // polygon wholly beside the map leaves minX > maxX, and nothing is filled.
    minX = std::max(minX, 0);
    maxX = std::min(maxX, width - 1);
    for (int32_t y = std::max(0, minY); y <= std::min(height - 1, maxY); ++y) {
        uint8_t* row = Row(map, pitch, y);
        int32_t a = minX, b = maxX;
        while (a <= maxX && row[a] != value) ++a;
        while (b >= minX && row[b] != value) --b;
        // A row without a hit leaves a past maxX and b before minX, so this test also skips empty
        // rows.
        if (a < b) std::fill(row + a, row + b + 1, value);
    }
}

// The distance test is strict, so the loops can stop before cx + r and cy + r: a pixel there is at
// least r away. Radius 1 fills only the centre and radius 0 nothing.
void QL31vFillCircle(uint8_t* map, int32_t pitch, int32_t width, int32_t height, int32_t cx, int32_t cy, int32_t r,
                     uint8_t value) {
    for (int32_t y = std::max(0, cy - r); y < std::min(height, cy + r); ++y) {
        for (int32_t x = std::max(0, cx - r); x < std::min(width, cx + r); ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) Row(map, pitch, y)[x] = value;
        }
    }
}

// p[0] and p[2] are the ends of one axis, p[1] and p[3] of the other, and the axes may be tilted.
// A pixel belongs to the ellipse if its distances to the two foci add up to at most twice the
// longer half-axis.
void QL31vFillEllipse(uint8_t* map, int32_t pitch, int32_t width, int32_t height, const int32_t (*p)[2],
                      uint8_t value) {
    auto len = [](const int32_t* a, const int32_t* b) {
        const float dx = static_cast<float>(a[0] - b[0]), dy = static_cast<float>(a[1] - b[1]);
        return QL31FSQRT(dx * dx + dy * dy);
    };
    const int32_t a1 = static_cast<int32_t>(len(p[0], p[2]) / 2), a2 = static_cast<int32_t>(len(p[1], p[3]) / 2);
    // Picks the longer axis, so a >= b holds and the square root below never gets a negative
    // number.
    const bool first = a2 < a1;
    const int32_t* e0 = first ? p[0] : p[1];
    const int32_t* e2 = first ? p[2] : p[3];
    const int32_t a = first ? a1 : a2, b = first ? a2 : a1;
    const int32_t ox = (e0[0] + e2[0]) / 2, oy = (e0[1] + e2[1]) / 2;
    const int64_t a2b2 = static_cast<int64_t>(a) * a - static_cast<int64_t>(b) * b;
    const int64_t d = static_cast<int64_t>(QL31FSQRT(static_cast<float>(a2b2)));
    int32_t f1x = ox, f1y = oy, f2x = ox, f2y = oy;
    if (a > 0) {
        // The axis ends lie about a from the centre, so scaling their offset by d / a puts the
        // foci at distance d. With half-axes 5 and 3, d is 4; centre x 10 and end x 15 give 10 + 5
        // * 4 / 5 = 14.
        f1x = static_cast<int32_t>(ox + (static_cast<int64_t>(e2[0]) - ox) * d / a);
        f1y = static_cast<int32_t>(oy + (static_cast<int64_t>(e2[1]) - oy) * d / a);
        f2x = static_cast<int32_t>(ox + (static_cast<int64_t>(e0[0]) - ox) * d / a);
        f2y = static_cast<int32_t>(oy + (static_cast<int64_t>(e0[1]) - oy) * d / a);
    }
    // The search area is a square of half-side a, not a by b, because the long axis can point in
    // any direction.
    for (int32_t y = std::max(0, oy - a); y < std::min(height, oy + a); ++y) {
        for (int32_t x = std::max(0, ox - a); x < std::min(width, ox + a); ++x) {
            const float u1 = static_cast<float>(x - f1x), v1 = static_cast<float>(y - f1y);
            const float u2 = static_cast<float>(x - f2x), v2 = static_cast<float>(y - f2y);
            if (QL31FSQRT(u1 * u1 + v1 * v1) + QL31FSQRT(u2 * u2 + v2 * v2) <= static_cast<float>(2 * a)) {
                Row(map, pitch, y)[x] = value;
            }
        }
    }
}

// Finds two points on the perpendicular through the segment's midpoint, each length / 2 away from
// it. For (0,0) to (8,8) and length 10 they are (0,7) and (8,1), both 5 from (4,4).
int32_t QL31vPerpendPoint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t* p1, int32_t* p2, int32_t length) {
    const int32_t e = length / 2;
    const int32_t mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    int32_t q1[2], q2[2];
    if (x0 == x1) {
        q1[0] = mx - e;
        q1[1] = my;
        q2[0] = mx + e;
        q2[1] = my;
    } else if (y0 == y1) {
        q1[0] = mx;
        q1[1] = my - e;
        q2[0] = mx;
        q2[1] = my + e;
    } else {
        // Perpendicular through M: y = -x / k + c; it meets y = k x + r +- u.
        const float k = static_cast<float>(y0 - y1) / static_cast<float>(x0 - x1);
        const float r = static_cast<float>(my) - static_cast<float>(mx) * k;
        // Shifting a line of slope k by distance e moves its intercept by e * sqrt(k * k + 1). The
        // perpendicular is then cut with the two shifted lines.
        const float u = static_cast<float>(e) * QL31FSQRT(k * k + 1.0f);
        const float c = static_cast<float>(my) + static_cast<float>(mx) / k;
        const float xa = (c - r - u) / (k + 1.0f / k), xb = (c - r + u) / (k + 1.0f / k);
        q1[0] = RoundHalf(xa);
        // y is computed from the rounded x, so that the point stays close to the shifted line.
        q1[1] = RoundHalf(k * static_cast<float>(q1[0]) + r + u);
        q2[0] = RoundHalf(xb);
        q2[1] = RoundHalf(k * static_cast<float>(q2[0]) + r - u);
    }
    // The points are stored only if both outputs are given; the y of the second point is returned
    // in either case.
    if (p1 != nullptr && p2 != nullptr) {
        p1[0] = q1[0];
        p1[1] = q1[1];
        p2[0] = q2[0];
        p2[1] = q2[1];
    }
    return q2[1];
}

// Distance to the infinite line through the two points, not to the segment, truncated to an
// integer. Coinciding points define no line and give -1. For the line (0,0) to (4,3) and point
// (8,1), d is 6 - 1 + 0.5 cut to 5, and 5 / 1.25 = 4.
int32_t QL31vDistPt2Line(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (x1 == x2 && y1 == y2) return -1;
    if (x1 == x2) return abs(px - x2);
    if (y1 == y2) return abs(py - y2);
    const float k = static_cast<float>(y2 - y1) / static_cast<float>(x2 - x1);
    const int32_t d = static_cast<int32_t>(static_cast<float>(px - x1) * k + static_cast<float>(y1 - py) + 0.5f);
    return static_cast<int32_t>(static_cast<float>(abs(d)) / QL31FSQRT(k * k + 1.0f));
}

// Least-squares line y = slope * x + intercept. Points (0,1), (1,3), (2,5) give den = 9 - 15 = -6,
// slope (27 - 39) / -6 = 2 and intercept (39 - 45) / -6 = 1.
void QL31vFitLine(const int32_t (*p)[2], int32_t count, float* slope, float* intercept, int32_t* vertical) {
    int64_t sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (int32_t i = 0; i < count; ++i) {
        sx += p[i][0];
        sxx += static_cast<int64_t>(p[i][0]) * p[i][0];
        sy += p[i][1];
        sxy += static_cast<int64_t>(p[i][0]) * p[i][1];
    }
    // Zero when all x are equal, which includes a single point. Then only vertical is set, and
    // slope and intercept keep what the caller had in them, so vertical must be checked first.
    const int64_t den = sx * sx - count * sxx;
    if (count < 1 || den == 0) {
        *vertical = 1;
        return;
    }
    *vertical = 0;
    *slope = static_cast<float>(sx * sy - count * sxy) / static_cast<float>(den);
    *intercept = static_cast<float>(sx * sxy - sxx * sy) / static_cast<float>(den);
}

}  // namespace pexlin_skin
