// Bilinear whole-image resizes in 7-bit fixed point: 3-byte RGB and packed 4:2:2 into the same
// format, YUYV into BGR24, and the luma of packed 4:2:2 alone.
#include <initializer_list>

#include "wdl_sample.h"

namespace wdl {

namespace {

// Resizes an image in two passes, across and then down, with weights from 0 to 128. Resize checks
// the arguments, takes one work block, fills a table of source index and fraction for the
// destination columns and rows, and hands everything to a Resizer. Its Run walks the destination
// rows in order and asks Interpolate for the one or two source rows it needs, keeping them for the
// next row. Both passes multiply by 128, so a finished value is 16384 times the pixel and is
// rounded with + 8192 and >> 14. The exported functions differ only in the ResizeKind they pass.
enum class ResizeKind { kSame, kToBgr, kLumaOnly };

struct Tap {
    int32_t index;
    int32_t fraction;  // 0..128
};

// Source index and fraction of destination index i; columns at or past the last source index
// take it with fraction 0 (the right edge zone).
Tap Map(int32_t i, float k) {
    // Pixel centres are matched, hence the two halves. With k = 2, i = 1 gives p = 2.5, so index 2
    // and fraction 64; with k = 0.5, i = 0 gives -0.25 and falls back to index 0. A fraction just
    // below 1 rounds to 128, which takes the next sample whole.
    const float p = static_cast<float>((i + 0.5) * static_cast<double>(k) - 0.5);
    if (p < 0.0f) return {0, 0};
    const int32_t n = static_cast<int32_t>(p);
    const int32_t f = static_cast<int32_t>((p - static_cast<float>(n)) * 128.0f + 0.5f);
    return {n, f};
}

int32_t Clamp255(int32_t v) { return Clamp(v, 0, 255); }

struct Resizer {
    const uint8_t* src;
    int32_t srcW, srcH, srcPitch;
    uint32_t format;
    bool packed;
    bool trueLayout;  // 0x506 luma at its own bytes (luma-only resize)
    ResizeKind kind;
    int32_t dstW, dstH;
    Tap* cols;
    Tap* rows;
    int32_t* upper;
    int32_t* lower;

    int32_t LumaOffset(int32_t n) const {
        if (trueLayout) return LumaByte<Layout::kYVYU>(n);
        return 2 * n;
    }

    // One source row interpolated across: 3 values per pixel (RGB), or per pixel its luma at
    // [3x] and per pair the two chroma sums at [3x + 1], [3x + 2] of the pair's first pixel.
    void Interpolate(int32_t r, int32_t* out) const {
        const uint8_t* row = src + static_cast<int64_t>(r) * srcPitch;
        for (int32_t x = 0; x < dstW; ++x) {
            const int32_t n = cols[x].index, f = cols[x].fraction;
            // At the last column B repeats A, so no byte past the source row is read.
            const bool edge = n >= srcW - 1;
            if (!packed) {
                for (int c = 0; c < 3; ++c) {
                    const int32_t A = row[3 * n + c];
                    const int32_t B = edge ? A : row[3 * (n + 1) + c];
                    out[3 * x + c] = A * 128 + f * (B - A);
                }
                continue;
            }
            const int32_t A = row[LumaOffset(n)];
            const int32_t B = edge ? A : row[LumaOffset(n + 1)];
            out[3 * x] = A * 128 + f * (B - A);
            // Chroma is summed, not weighted: both columns of the pair give the chroma of the
            // source group they fall in, at byte 4 * (n >> 1), so index 5 reads the group at byte
            // 8. The sum, up to 510, is averaged later in Run. An odd last column has no partner
            // and gets no sum.
            if ((x & 1) == 1) {
                const int32_t a = 4 * (cols[x - 1].index >> 1), b = 4 * (n >> 1);
                out[3 * (x - 1) + 1] = row[a + 1] + row[b + 1];
                out[3 * (x - 1) + 2] = row[a + 3] + row[b + 3];
            }
        }
    }

    void Run(uint8_t* dst, int32_t dstPitch) {
        int32_t haveUpper = -1, haveLower = -1;
        for (int32_t y = 0; y < dstH; ++y) {
            const int32_t r = rows[y].index;
            const bool blend = rows[y].fraction != 0 && r < srcH - 1;
            const int32_t rl = blend ? r + 1 : -1;
            if (r != haveUpper) {
                // When the window moves down one row, a pointer swap makes the old lower row the
                // upper one and saves a second Interpolate. The buffer now called lower holds an
                // outdated row, so haveLower must be reset.
                if (r == haveLower) {
                    int32_t* t = upper;
                    upper = lower;
                    lower = t;
                    haveUpper = r;
                    haveLower = -1;
                } else {
                    Interpolate(r, upper);
                    haveUpper = r;
                }
            }
            if (blend && rl != haveLower) {
                Interpolate(rl, lower);
                haveLower = rl;
            }
            const int32_t fy = rows[y].fraction;
            auto vertical = [&](int32_t idx) {
                const int32_t U = upper[idx];
                if (!blend) return U * 128;
                return fy * (lower[idx] - U) + U * 128;
            };
            auto chroma = [&](int32_t idx) {
                // The vertical fraction is not used for chroma: sums of 201 and 203 give (404 + 2)
                // >> 2 = 101, the rounded mean of four bytes, and a single row gives the mean of
                // two.
                return blend ? (upper[idx] + lower[idx] + 2) >> 2 : (upper[idx] + 1) >> 1;
            };
            uint8_t* out = dst + static_cast<int64_t>(y) * dstPitch;
            // RGB sources finish here whatever the kind, so their channel order is kept even for
            // kToBgr.
            if (!packed) {
                for (int32_t x = 0; x < 3 * dstW; ++x) out[x] = static_cast<uint8_t>(Clamp255((vertical(x) + 8192) >> 14));
                continue;
            }
            for (int32_t x = 0; x + 1 < dstW; x += 2) {
                const int32_t l0 = vertical(3 * x), l1 = vertical(3 * (x + 1));
                const int32_t ca = chroma(3 * x + 1), cb = chroma(3 * x + 2);
                if (kind == ResizeKind::kToBgr) {
                    const int32_t U = (ca & 0xff) - 128, V = (cb & 0xff) - 128;
                    uint8_t* px = out + 3 * x;
                    for (int32_t l : {l0, l1}) {
                        // Luma is first rounded to a whole 0..255 and scaled back, so that the
                        // colour terms, whose factors are also scaled by 16384, can be added
                        // directly. Luma 100 with V = 50 gives 170 in px[2].
                        const int32_t Y = (((l + 8192) & 0x3FC000) >> 14) * 16384;
                        px[0] = static_cast<uint8_t>(Clamp255((Y + 29049 * U + 8192) >> 14));
                        px[1] = static_cast<uint8_t>(Clamp255((Y - 5636 * U - 11698 * V + 8192) >> 14));
                        px[2] = static_cast<uint8_t>(Clamp255((Y + 22987 * V + 8192) >> 14));
                        px += 3;
                    }
                    continue;
                }
                uint8_t* group = out + 2 * x;
                const uint8_t y0 = static_cast<uint8_t>(Clamp255((l0 + 8192) >> 14));
                const uint8_t y1 = static_cast<uint8_t>(Clamp255((l1 + 8192) >> 14));
                if (kind == ResizeKind::kLumaOnly) {
                    // LumaOffset counts from the row start while group already stands 2 * x bytes
                    // in, so that part is taken off. The pair's other two bytes stay as they were.
                    group[LumaOffset(x) - 2 * x] = y0;
                    group[LumaOffset(x + 1) - 2 * x] = y1;
                    continue;
                }
                group[0] = y0;
                group[1] = static_cast<uint8_t>(ca);
                group[2] = y1;
                group[3] = static_cast<uint8_t>(cb);
            }
        }
    }
};

int32_t Resize(MMemMgr manager, const __tag_VSVL_OFFSCREEN* src, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
               int32_t dstPitch, ResizeKind kind) {
    if (src == nullptr || dst == nullptr || src->plane[0] == nullptr || src->width <= 0 || src->height <= 0 ||
        dstWidth <= 0 || dstHeight <= 0) {
        return WDL_ERR_PARAM;
    }
    const uint32_t format = src->format;
    const bool rgb = format == 0x201 || format == 0x204;
    const bool packed = format == 0x501 || format == 0x506;
    const int32_t srcBytes = rgb ? 3 : 2;
    const int32_t dstBytes = rgb || kind == ResizeKind::kToBgr ? 3 : 2;
    // Packed pixels come in pairs: an odd source width would read past its last pair.
    if (packed && (src->width & 1) != 0) return WDL_ERR_PARAM;
    // Compared in 64 bits, so that a large width cannot wrap past the check. Other formats skip it
    // and are refused further down.
    if ((rgb || packed) && (static_cast<int64_t>(src->width) * srcBytes > src->pitch[0] ||
                            static_cast<int64_t>(dstWidth) * dstBytes > dstPitch)) {
        return WDL_ERR_PARAM;
    }
    // One block: column taps, row taps, two interpolated rows of three values per pixel.
    const uint64_t bytes = sizeof(Tap) * (static_cast<uint64_t>(dstWidth) + dstHeight) +
                           sizeof(int32_t) * 6 * static_cast<uint64_t>(dstWidth);
    // For 640 x 480 the block takes 8 * 1120 + 24 * 640 = 24320 bytes. The limit keeps the cast to
    // 32 bits exact.
    if (bytes > 0x7fffffffu) return WDL_ERR_NOMEM;
    uint8_t* block = static_cast<uint8_t*>(MMemAlloc(manager, static_cast<uint32_t>(bytes)));
    if (block == nullptr) return WDL_ERR_NOMEM;
    bool supported = false;
    switch (kind) {
        case ResizeKind::kSame: supported = rgb || packed; break;
        case ResizeKind::kToBgr: supported = rgb || format == 0x501; break;
        case ResizeKind::kLumaOnly: supported = packed; break;
    }
    if (!supported) {
        MMemFree(manager, block);
        return WDL_ERR_UNSUPPORTED;
    }
    Resizer r;
    r.src = src->plane[0];
    r.srcW = src->width;
    r.srcH = src->height;
    r.srcPitch = src->pitch[0];
    r.format = format;
    r.packed = packed;
    r.trueLayout = kind == ResizeKind::kLumaOnly && format == 0x506;
    r.kind = kind;
    r.dstW = dstWidth;
    r.dstH = dstHeight;
    // Taps and rows all consist of int32_t, so the parts can follow each other without padding.
    // Run may swap upper and lower; the block is freed through its own pointer.
    r.cols = reinterpret_cast<Tap*>(block);
    r.rows = r.cols + dstWidth;
    r.upper = reinterpret_cast<int32_t*>(r.rows + dstHeight);
    r.lower = r.upper + 3 * dstWidth;
    const float kx = static_cast<float>(src->width) / static_cast<float>(dstWidth);
    const float ky = static_cast<float>(src->height) / static_cast<float>(dstHeight);
    for (int32_t x = 0; x < dstWidth; ++x) {
        Tap t = Map(x, kx);
        // Columns at the last index lose their fraction here. Rows at the last index may keep
        // theirs, because Run blends only while r < srcH - 1.
        if (t.index >= src->width - 1) t = {src->width - 1, 0};
        r.cols[x] = t;
    }
    for (int32_t y = 0; y < dstHeight; ++y) {
        Tap t = Map(y, ky);
        if (t.index > src->height - 1) t = {src->height - 1, 0};
        r.rows[y] = t;
    }
    r.Run(dst, dstPitch);
    MMemFree(manager, block);
    return WDL_OK;
}

}  // namespace

}  // namespace wdl

extern "C" {

int32_t ImageResize_BL(MMemMgr manager, const __tag_VSVL_OFFSCREEN* src, uint8_t* dst, int32_t dstWidth,
                       int32_t dstHeight, int32_t dstPitch) {
    return wdl::Resize(manager, src, dst, dstWidth, dstHeight, dstPitch, wdl::ResizeKind::kSame);
}

int32_t ImageResize_BL_ToBGR24(MMemMgr manager, const __tag_VSVL_OFFSCREEN* src, uint8_t* dst, int32_t dstWidth,
                               int32_t dstHeight, int32_t dstPitch) {
    return wdl::Resize(manager, src, dst, dstWidth, dstHeight, dstPitch, wdl::ResizeKind::kToBgr);
}

int32_t ImageResize_BL_Y(MMemMgr manager, const __tag_VSVL_OFFSCREEN* src, uint8_t* dst, int32_t dstWidth,
                         int32_t dstHeight, int32_t dstPitch) {
    return wdl::Resize(manager, src, dst, dstWidth, dstHeight, dstPitch, wdl::ResizeKind::kLumaOnly);
}

}  // extern "C"
