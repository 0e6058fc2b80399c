// Window zooms of the local re-search (nearest neighbour straight from the frame, bilinear from the
// search image) and the grey bilinear zoom of the scale ladder.
#include "track_zoom.h"

namespace pexlin_track {

namespace {

// Filled by MakeWindow and used by both window zooms. For sf 1.5 and a window 20 wide, h is 1536,
// l is (30720 + 512) >> 11 = 15 and xw is gx - 15.
struct Window {
    int32_t h;    // Q10 source pixels per window pixel
    int64_t inv;  // Q10 window pixels per source pixel
    int64_t l;    // half the window's extent in source pixels
    int32_t xw, yw;
};

bool MakeWindow(int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy, Window* w) {
    // Written as a negated comparison so that a NaN factor is refused too. The upper limit keeps
    // sf * 1024 at 2^26 or less, which fits the int32_t step.
    if (ww < 1 || wh < 1 || !(sf > 0.0f) || sf > 65536.0f) {
        return false;
    }
    w->h = static_cast<int32_t>(sf * 1024.0f);
    if (w->h < 1) {
        return false;
    }
    const double inv = 1024.0 / static_cast<double>(sf);
    w->inv = inv > 1e9 ? static_cast<int64_t>(1e9) : static_cast<int64_t>(inv);
    w->l = (static_cast<int64_t>(ww) * w->h + 512) >> 11;
    // Rounded in the same way as the col mapping of NearestWindow, so that window column ww >> 1
    // lands exactly on gx.
    w->xw = gx - static_cast<int32_t>((static_cast<int64_t>(w->h) * (ww >> 1) + 512) >> 10);
    w->yw = gy - static_cast<int32_t>((static_cast<int64_t>(w->h) * (wh >> 1) + 512) >> 10);
    return true;
}

inline int32_t Clip(int64_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : static_cast<int32_t>(v));
}

// The part [*a, *b) of [a, b) whose samples pass ok; ok holds on one run of indices. The start is kept
// on a multiple of 4 when asked.
template <typename Ok>
void Tighten(int32_t* a, int32_t* b, bool fourAligned, Ok ok) {
    // Only narrows the range, so an estimate that starts too late stays late. When no index
    // passes, or rounding carries lo past *b, both ends come out equal and the caller's loop does
    // not run.
    int32_t lo = *a;
    while (lo < *b && !ok(lo)) {
        ++lo;
    }
    if (fourAligned && lo > *a) {
        // Rounding up gives away up to three valid samples: with *a = 4 and the first passing
        // index 5, the range starts at 8.
        lo = (lo + 3) & ~3;
    }
    int32_t hi = lo;
    while (hi < *b && ok(hi)) {
        ++hi;
    }
    *a = lo;
    *b = hi > lo ? hi : lo;
}

template <uint32_t F>
void NearestWindow(const FrameView& f, uint8_t* dst, int32_t dstStep, int32_t ww, int32_t wh, float sf, int32_t gx,
                   int32_t gy) {
    // dst is addressed by window position, so it must hold the full ww x wh window. Pixels whose
    // sample is outside the frame are not written and keep their former content.
    Window w;
    if (dst == nullptr || f.p0 == nullptr || !MakeWindow(ww, wh, sf, gx, gy, &w)) {
        return;
    }
    const int32_t sw = f.width;
    const int32_t sh = f.height;
    const int64_t l = w.l;
    // Estimates from the inverse factor, needed where the window crosses a frame edge. With sf 1,
    // ww 20 and gx 5, l is 10 and m = ((6656 >> 10) + 4) & ~3 = 8. Columns 5 to 7 would also hit
    // the frame but stay unwritten.
    int32_t m = gx >= l ? 0 : static_cast<int32_t>(((((w.inv * (l - gx + 1) + 512) >> 10) + 4) & ~3));
    int32_t n = l + gx < sw ? ww : static_cast<int32_t>(ww - 1 - ((w.inv * (l + gx - sw + 1) + 512) >> 10));
    int32_t r0 = gy >= l ? 0 : static_cast<int32_t>(((w.inv * (l - gy + 1) + 512) >> 10) + 1);
    int32_t r1 = l + gy < sh ? wh : static_cast<int32_t>(wh - 1 - ((w.inv * (l + gy - sh + 1) + 512) >> 10));
    m = Clip(m, 0, ww);
    n = Clip(n, 0, ww);
    r0 = Clip(r0, 0, wh);
    r1 = Clip(r1, 0, wh);
    // Only samples inside the frame are read.
    auto col = [&](int32_t i) { return w.xw + ((512 + static_cast<int64_t>(i) * w.h) >> 10); };
    auto row = [&](int32_t j) { return w.yw + ((512 + static_cast<int64_t>(j) * w.h) >> 10); };
    // Checks the estimate against the very mapping used for reading, since inv and h are rounded
    // separately and can disagree. An empty frame passes no index, so nothing is read.
    Tighten(&m, &n, true, [&](int32_t i) { return col(i) >= 0 && col(i) < sw; });
    Tighten(&r0, &r1, false, [&](int32_t j) { return row(j) >= 0 && row(j) < sh; });
    for (int32_t j = r0; j < r1; ++j) {
        const int32_t y = static_cast<int32_t>(row(j));
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstStep;
        for (int32_t i = m; i < n; ++i) {
            out[i] = static_cast<uint8_t>(LumaAt<F>(f, static_cast<int32_t>(col(i)), y));
        }
    }
}

// One bilinear sample at the Q10 position (px, py); neighbours of weight 0 are not read.
inline uint8_t Bilinear(const uint8_t* src, int32_t pitch, int64_t px, int64_t py) {
    // Nothing is checked here: px and py must not be negative and must lie within the image. The
    // low ten bits are the weights of the right and lower neighbours.
    const int32_t x = static_cast<int32_t>(px >> 10);
    const int32_t y = static_cast<int32_t>(py >> 10);
    const int32_t ax = static_cast<int32_t>(px & 1023);
    const int32_t ay = static_cast<int32_t>(py & 1023);
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(y) * pitch + x;
    const int32_t s00 = r0[0];
    // Blends at scale 1024: with s00 = 100, a right neighbour of 200 and ax = 512, a is 51200 +
    // 102400 = 153600, which returns 150 when ay is 0.
    const int32_t a = ax != 0 ? ax * (r0[1] - s00) + 1024 * s00 : 1024 * s00;
    if (ay == 0) {
        return static_cast<uint8_t>((1024 * a) >> 20);
    }
    const uint8_t* r1 = r0 + pitch;
    const int32_t s01 = r1[0];
    const int32_t b = ax != 0 ? ax * (r1[1] - s01) + 1024 * s01 : 1024 * s01;
    // The blend has scale 2^20 and is at most 255 * 2^20, which fits int32_t. The shift truncates
    // instead of rounding.
    return static_cast<uint8_t>((1024 * a + ay * (b - a)) >> 20);
}

} // namespace

void WindowZoomNN(const FrameView& f, uint8_t* dst, int32_t dstStep, int32_t ww, int32_t wh, float sf, int32_t gx,
                  int32_t gy) {
    // The format is resolved once per window, so the pixel loops run with F fixed at compile time.
    // 0xA01 shares the 0x503 reader, and a code not listed, planar or unknown, is read as 0x601.
    switch (f.format) {
    case 0x101: NearestWindow<0x101>(f, dst, dstStep, ww, wh, sf, gx, gy); break;
    case 0x105: NearestWindow<0x105>(f, dst, dstStep, ww, wh, sf, gx, gy); break;
    case 0x201: NearestWindow<0x201>(f, dst, dstStep, ww, wh, sf, gx, gy); break;
    case 0x204: NearestWindow<0x204>(f, dst, dstStep, ww, wh, sf, gx, gy); break;
    case 0x302: NearestWindow<0x302>(f, dst, dstStep, ww, wh, sf, gx, gy); break;
    case 0x501: NearestWindow<0x501>(f, dst, dstStep, ww, wh, sf, gx, gy); break;
    case 0x901: NearestWindow<0x901>(f, dst, dstStep, ww, wh, sf, gx, gy); break;
    case 0x503:
    case 0xA01: NearestWindow<0x503>(f, dst, dstStep, ww, wh, sf, gx, gy); break;
    default: NearestWindow<0x601>(f, dst, dstStep, ww, wh, sf, gx, gy); break;
    }
}

void ZoomYUV420Y_bilinear_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw,
                               int32_t sh, int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    Window w;
    if (dst == nullptr || src == nullptr || sw < 1 || sh < 1 || !MakeWindow(ww, wh, sf, gx, gy, &w)) {
        return;
    }
    const int64_t l = w.l;
    const int64_t inv = w.inv;
    int32_t m = gx >= l ? 0 : static_cast<int32_t>((((512 - inv * (gx - l - 1)) >> 10) + 3) & ~3);
    int32_t n = gx + l < sw ? ww : static_cast<int32_t>(ww - ((512 - inv * (sw - l - gx - 1)) >> 10));
    int32_t r0 = gy >= l ? 0 : static_cast<int32_t>((512 - inv * (gy - l - 1)) >> 10);
    int32_t r1 = gy + l < sh ? wh : static_cast<int32_t>(wh - ((512 - inv * (sh - l - gy - 1)) >> 10));
    m = Clip(m, 0, ww);
    n = Clip(n, 0, ww);
    r0 = Clip(r0, 0, wh);
    r1 = Clip(r1, 0, wh);
    // Aligns pixel centres, not corners: step 1024 gives offset 0 and reads whole pixels, step
    // 2048 gives 512 and averages two neighbours. Step 512 gives -256, so with xw = 0 column 0 is
    // refused and writing starts at column 4.
    auto px = [&](int32_t i) { return 1024 * static_cast<int64_t>(w.xw) + (w.h >> 1) - 512 + static_cast<int64_t>(i) * w.h; };
    auto py = [&](int32_t j) { return 1024 * static_cast<int64_t>(w.yw) + (w.h >> 1) - 512 + static_cast<int64_t>(j) * w.h; };
    // A sample is read with its right (lower) neighbour only where that neighbour has a weight.
    auto inside = [](int64_t p, int32_t size) {
        // With size 100, position 99 * 1024 is accepted because it needs no further neighbour, and
        // 99 * 1024 + 1 is refused. Bilinear depends on this test for its reads.
        return p >= 0 && (p >> 10) < size && ((p & 1023) == 0 || (p >> 10) + 1 < size);
    };
    Tighten(&m, &n, true, [&](int32_t i) { return inside(px(i), sw); });
    Tighten(&r0, &r1, false, [&](int32_t j) { return inside(py(j), sh); });
    for (int32_t j = r0; j < r1; ++j) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstStep;
        for (int32_t i = m; i < n; ++i) {
            out[i] = Bilinear(src, srcPitch, px(i), py(j));
        }
    }
}

void ZoomYUV420Y_bilinear(uint8_t* dst, int32_t srcPitch, int32_t b, int32_t dstStep, const uint8_t* src,
                          int32_t width, int32_t height) {
    // A step below 1024 would make the first position (b >> 1) - 512 negative and read before the
    // image. No source size is passed, so the caller must make sure that the last sample and its
    // neighbours exist.
    if (dst == nullptr || src == nullptr || b < 1024) {
        return;
    }
    for (int32_t j = 0; j < height; ++j) {
        const int64_t py = (b >> 1) - 512 + static_cast<int64_t>(j) * b;
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstStep;
        for (int32_t i = 0; i < width; ++i) {
            out[i] = Bilinear(src, srcPitch, (b >> 1) - 512 + static_cast<int64_t>(i) * b, py);
        }
    }
}

// ---- Named window zooms of the formats ------------------------------------------------------------------

namespace {
void Packed(uint32_t format, uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw,
            int32_t sh, int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    const FrameView f = {format, sw, sh, src, srcPitch, nullptr, nullptr, 0};
    WindowZoomNN(f, dst, dstStep, ww, wh, sf, gx, gy);
}
} // namespace

// The named forms below differ only in the format code they bind; null pointers and sizes are
// checked in NearestWindow.
void ZoomR5G6B5Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    Packed(0x101, dst, dstStep, src, srcPitch, sw, sh, ww, wh, sf, gx, gy);
}
void ZoomB5G6R5Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    Packed(0x105, dst, dstStep, src, srcPitch, sw, sh, ww, wh, sf, gx, gy);
}
void ZoomB8G8R8Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    Packed(0x201, dst, dstStep, src, srcPitch, sw, sh, ww, wh, sf, gx, gy);
}
void ZoomR8G8B8Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    Packed(0x204, dst, dstStep, src, srcPitch, sw, sh, ww, wh, sf, gx, gy);
}
void ZoomB8G8R8A8Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw,
                           int32_t sh, int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    Packed(0x302, dst, dstStep, src, srcPitch, sw, sh, ww, wh, sf, gx, gy);
}
void ZoomYUV422Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    Packed(0x501, dst, dstStep, src, srcPitch, sw, sh, ww, wh, sf, gx, gy);
}
void ZoomUYV422Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                         int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    Packed(0x503, dst, dstStep, src, srcPitch, sw, sh, ww, wh, sf, gx, gy);
}
void ZoomNEGUYV422Y_NN_rect(uint8_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcPitch, int32_t sw,
                            int32_t sh, int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    Packed(0x901, dst, dstStep, src, srcPitch, sw, sh, ww, wh, sf, gx, gy);
}
// Takes the plane pointer from the frame record but the pitch and size from the arguments; the
// record's own pitch0 is not consulted.
void ZoomYUV420Y_NN_rect(uint8_t* dst, int32_t dstStep, const TrackFrame* frame, int32_t srcPitch, int32_t sw,
                         int32_t sh, int32_t ww, int32_t wh, float sf, int32_t gx, int32_t gy) {
    if (frame == nullptr) {
        return;
    }
    const FrameView f = {0x601, sw, sh, frame->planar.plane[0], srcPitch, nullptr, nullptr, 0};
    WindowZoomNN(f, dst, dstStep, ww, wh, sf, gx, gy);
}

} // namespace pexlin_track
