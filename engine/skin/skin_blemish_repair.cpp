// Blemish repair: every spot of the blemish mask is covered by the least-textured clean
// neighbouring box of the same size, pasted in by the seamless clone.
#include <stddef.h>

#include <algorithm>

#include "ql31_memory.h"
#include "skin_blemish.h"
#include "skin_clone.h"
#include "vomb.h"

namespace pexlin_skin {

namespace {

// Repairs blemishes in the region in place, one connected spot at a time. A private label map,
// copied from the mask and then dilated, is scanned in row order for the label 100; a hit is
// traced to a blob, boxed on a grid of 4 and scaled to the region in 16.16 fixed point. The same
// map decides which of four neighbouring boxes may be cloned over the spot. A handled box is
// filled with 255, so the scan does not meet it again and later spots may borrow from it.
int32_t CloneCode(uint32_t interior) {
    switch (interior) {
    case QL31_FMT_YUV444PLANAR: return 14;
    case QL31_FMT_YUYV: return 6;
    case QL31_FMT_Y1VY0U: return 13;
    case QL31_FMT_YUV422PLANAR: return 9;
    case QL31_FMT_YUV422LP: return 11;
    case QL31_FMT_YUV420PLANAR: return 10;
    case QL31_FMT_YUV420LP: return 12;
    default: return -1;
    }
}

// Working units are label-map pixels, full-resolution units are region pixels. sw and sh are
// scaled back from bw and bh, so they can exceed x1 - x0 and y1 - y0: at a scale of 1.5, columns 4
// to 12 give bx 4 and bw 16, hence sw 11 instead of 8.
struct Spot {
    int32_t x0, y0, x1, y1;  // working box, exclusive
    int32_t bx, by;          // full-resolution corner
    int32_t bw, bh;          // full-resolution size
    int32_t sw, sh;          // working size of the box
};

// Least-textured clean neighbour: 0 above, 1 left, 2 right, 3 below; -1 when none.
int32_t ChooseSource(const QL31_MASK& l, const uint16_t* gradient, int32_t gradientPitch, const Spot& s) {
    static const int32_t kDir[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    // A box whose gradient sum reaches 65536 is refused even when its labels are fine, for example
    // 32 x 32 pixels averaging 64. Without a gradient the sums stay 0 and the first box that
    // passes wins.
    int64_t best = 65536;
    int32_t choice = -1;
    for (int32_t d = 0; d < 4; ++d) {
        const int32_t cx = s.x0 + kDir[d][0] * s.sw, cy = s.y0 + kDir[d][1] * s.sh;
        if (cx < 0 || cy < 0 || cx + s.sw > l.width || cy + s.sh > l.height) continue;
        if (s.sh < 1) {
            if (best > 0) {
                best = 0;
                choice = d;
            }
            continue;
        }
        int64_t sum = 0;
        bool ok = true;
        for (int32_t y = cy; y < cy + s.sh && ok; ++y) {
            const uint8_t* row = l.data + static_cast<ptrdiff_t>(y) * l.pitch;
            for (int32_t x = cx; x < cx + s.sw; ++x) {
                if (row[x] == 0 || row[x] == 100) {
                    ok = false;
                    break;
                }
                if (gradient != nullptr) sum += gradient[static_cast<ptrdiff_t>(y) * gradientPitch + x];
            }
            // The sum cannot shrink, so the box is given up once it draws level with the best; a
            // tie keeps the earlier direction.
            if (ok && sum >= best) ok = false;
        }
        if (ok) {
            best = sum;
            choice = d;
        }
    }
    return choice;
}

int32_t CloneSpot(MMemMgr mgr, const QL31_IMAGE* region, const QL31_MASK& l, const Spot& s, int32_t dir) {
    static const int32_t kDir[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    const int32_t code = CloneCode(region->format);
    if (code < 0) return VQL_ERR_FORMAT;
    if (s.bw <= 0 || s.bh <= 0 || s.bw > region->width || s.bh > region->height) return 0;
    // The fit was checked on the label map only, and rounding to multiples of 4 can push the
    // full-size patch over the edge. With width 200, bw 16 and bx 172, the right neighbour starts
    // at 188 and is pulled back to 184.
    int32_t px = std::min(std::max(s.bx + kDir[dir][0] * s.bw, 0), region->width - 1);
    int32_t py = std::min(std::max(s.by + kDir[dir][1] * s.bh, 0), region->height - 1);
    px = std::min(px, region->width - s.bw);
    py = std::min(py, region->height - s.bh);
    QL31_IMAGE patch = *region;
    int32_t res = QL31ImgOffset(&patch, px, py);
    if (res != 0) return res;
    patch.width = s.bw;
    patch.height = s.bh;
    QL31_MASK m{};
    res = QL31MaskCreate(mgr, &m, s.bw, s.bh);
    if (res != 0) return res;
    QL31MaskSet(&m, 255);
    if (s.sw > 0 && s.sh > 0) {
        QL31Resize(l.data + static_cast<ptrdiff_t>(s.y0) * l.pitch + s.x0, l.pitch, s.sw, s.sh, m.data, m.pitch, s.bw,
                   s.bh, 0);
    }
    VOMB_HANDLE h = nullptr;
    QL31_IMAGE tpl{};
    const int32_t maskPitch = (s.bw + 3) & ~3;
    auto* maskBuf = static_cast<uint8_t*>(QL31JMemAlloc(mgr, maskPitch * s.bh));
    // From here res keeps the first failure and later steps are skipped, but the releases at the
    // end still run.
    res = maskBuf == nullptr ? VQL_ERR_NOMEM : VOMB_Create(mgr, VOMB_MODE_TWO_LEVEL, &h);
    if (res == 0) res = QL31ImgCreate(mgr, &tpl, region->format, s.bw, s.bh);
    if (res == 0) res = QL31ImgCpy(&patch, &tpl);
    if (res == 0) {
        const VOMB_IMAGE t = QL31ToCloneImage(tpl, code);
        res = VOMB_SetImgTemplate(h, &t);
    }
    if (res == 0) {
        QL31JMemSet(maskBuf, 0, maskPitch * s.bh);
        for (int32_t y = 0; y < s.bh; ++y) {
            for (int32_t x = 0; x < s.bw; ++x) {
                const uint8_t v = m.data[static_cast<ptrdiff_t>(y) * m.pitch + x];
                // Both labels count, since the box can enclose pixels of another spot that the
                // scan has not reached and that still hold 100.
                if (v == 80 || v == 100) maskBuf[static_cast<ptrdiff_t>(y) * maskPitch + x] = 128;
            }
        }
        VOMB_IMAGE mi{};
        mi.width = s.bw;
        mi.height = s.bh;
        mi.format = VOMB_FMT_GREY;
        mi.pitch[0] = maskPitch;
        mi.data = maskBuf;
        res = VOMB_SetMskTemplate(h, &mi);
    }
    if (res == 0) {
        VOMB_IMAGE r = QL31ToCloneImage(*region, code);
        res = VOMB_Clone(h, &r, s.bx, s.by, &r, 0, 0);
    }
    if (maskBuf != nullptr) QL31JMemFree(mgr, maskBuf);
    QL31ImgRelease(mgr, &tpl);
    VOMB_Release(h);
    QL31MaskRelease(mgr, &m);
    return res;
}

}  // namespace

int32_t QL31InterPolateByMask(MMemMgr mgr, const QL31_IMAGE* region, const QL31_BLEMISH_VIEW* mask,
                              const uint16_t* gradient, int32_t gradientPitch) {
    const int32_t w = mask->width, h = mask->height;
    if (w <= 0 || h <= 0 || mask->data == nullptr) return 0;
    // A region narrower than a sixty-five-thousandth of the mask has no pixel to repair.
    if (region->width <= 0 || region->height <= 0 || (static_cast<int64_t>(region->width) << 16) < w ||
        (static_cast<int64_t>(region->height) << 16) < h) {
        return 0;
    }
    QL31_MASK l{};
    int32_t res = QL31MaskCreate(mgr, &l, w, h);
    if (res != 0) return res;
    QL31JImgMemCpy(l.data, l.pitch, mask->data, mask->pitch, w, h);
    // The test above keeps both scales at 1 or more in 16.16 units, so the later divisions by sx
    // and sy never meet 0.
    const int64_t sx = (static_cast<int64_t>(region->width) << 16) / w;
    const int64_t sy = (static_cast<int64_t>(region->height) << 16) / h;
    const bool large = (sx >> 16) >= 5 && (sy >> 16) >= 5;
    const int32_t k = large ? 3 : 5, g = large ? 1 : 2;
    res = QL31Dilate_KeepOthers(mgr, l.data, l.pitch, w, h, k, k, 100);
    constexpr int32_t kStack = 65536;
    auto* stack = res == 0 ? static_cast<QL31_POINT*>(QL31JMemAlloc(mgr, kStack * 8)) : nullptr;
    if (res == 0 && stack == nullptr) res = VQL_ERR_NOMEM;
    for (int32_t y = 0; res == 0 && y < h; ++y) {
        for (int32_t x = 0; res == 0 && x < w; ++x) {
            if (l.data[static_cast<ptrdiff_t>(y) * l.pitch + x] != 100) continue;
            const int32_t seed[2] = {x, y};
            int32_t n = 0;
            __tag_rect box;
            QL31ExtractBlob_4Con(l.data, l.pitch, w, h, stack, kStack, &n, 100, 80, &box, seed);
            if (n > kStack - 4) continue;
            Spot s;
            // The blob box is relative to the seed. With x 50, box.left -3 and margin g 2, the
            // edge is 45 and rounds down to 44.
            s.x0 = (x + box.left - g) & ~3;
            s.x1 = (x + box.right + 3 + g) & ~3;
            s.y0 = (y + box.top - g) & ~3;
            s.y1 = (y + box.bottom + 3 + g) & ~3;
            // Boxes touching the map's border are skipped. A left edge of 1 to 3 has already
            // become 0, so a spot that close stays unrepaired.
            if (!(0 < s.x0 && s.x0 < s.x1 && s.x1 < w && 0 < s.y0 && s.y0 < s.y1 && s.y1 < h)) continue;
            // Adding 32768 rounds to the nearest region pixel; then the near corner goes down and
            // the far edge up to a multiple of 4.
            s.bx = static_cast<int32_t>(((s.x0 * sx + 32768) >> 16) & ~int64_t{3});
            s.bw = static_cast<int32_t>(((((s.x1 * sx + 32768) >> 16) + 3) & ~int64_t{3}) - s.bx);
            s.by = static_cast<int32_t>(((s.y0 * sy + 32768) >> 16) & ~int64_t{3});
            s.bh = static_cast<int32_t>(((((s.y1 * sy + 32768) >> 16) + 3) & ~int64_t{3}) - s.by);
            s.sw = static_cast<int32_t>(((sx >> 1) + (static_cast<int64_t>(s.bw) << 16)) / sx);
            s.sh = static_cast<int32_t>(((sy >> 1) + (static_cast<int64_t>(s.bh) << 16)) / sy);
            const int32_t dir = ChooseSource(l, gradient, gradientPitch, s);
            if (dir >= 0) res = CloneSpot(mgr, region, l, s, dir);
            // The box is closed even when no source was found, and any other spot inside it is
            // closed with it.
            for (int32_t yy = s.y0; yy < s.y1; ++yy) {
                std::fill(l.data + static_cast<ptrdiff_t>(yy) * l.pitch + s.x0,
                          l.data + static_cast<ptrdiff_t>(yy) * l.pitch + s.x1, 255);
            }
        }
    }
    if (stack != nullptr) QL31JMemFree(mgr, stack);
    QL31MaskRelease(mgr, &l);
    return res;
}

}  // namespace pexlin_skin
