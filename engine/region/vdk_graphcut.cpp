// Graph-cut energies: the video cut over the unknown band and the still cut over every pixel, and
// the colour histograms that feed them.
#include <cstring>
#include <initializer_list>

#include "vdk_internal.h"

using vdk::AllocZero;
using vdk::Free;

namespace {

// The offset is computed in ptrdiff_t, so a tall image with a long pitch does not overflow 32
// bits.
inline const uint8_t* Row(const VDK_IMAGE* im, int32_t y) {
    return im->plane[0] + static_cast<ptrdiff_t>(y) * im->pitch[0];
}
// Reads channel 0 through the row table, so a mask with several channels serves as well as a plain
// one.
inline uint8_t Mask8(const VDK_RAWIMG* m, int32_t x, int32_t y) { return m->rows[y][x * m->channels]; }

using vdk::CropColour;

// A pair of pixels takes 4 bytes, with its lumas at bytes 0 and 2. Pixel 5 is the second of pair
// 2, so its luma is at 2 * 4 + 2 = 10.
inline int32_t Luma(const uint8_t* row, int32_t x) { return row[(x / 2) * 4 + (x & 1) * 2]; }

// A crop of a cut format with a trimap and a result of its size.
int32_t CheckCut(const VDK_IMAGE* crop, const VDK_RAWIMG* a, const VDK_RAWIMG* b) {
    // The three pointers must already be non-null; both cuts test them first. A wrong format is
    // reported ahead of a wrong size.
    const int32_t f = crop->format;
    if (f != VDK_FMT_BGR888 && f != VDK_FMT_YUV && f != VDK_FMT_YUYV) {
        return VDK_ERR_FORMAT;
    }
    const bool fits = crop->plane[0] != nullptr && a->data != nullptr && b->data != nullptr && a->width == crop->width &&
                      a->height == crop->height && b->width == crop->width && b->height == crop->height &&
                      crop->width > 0 && crop->height > 0;
    return fits ? 0 : VDK_ERR_PARAM;
}

// Cost of a colour from its share of the samples: the rounded difference of the two logs. A bin
// equal to the total costs 0 and rarer colours cost more; an empty bin gets 15, before a log of
// zero is taken.
inline int32_t RoundLog(int32_t total, int32_t bin) {
    if (bin <= 0) {
        return 15;
    }
    // Adding 0.5 makes the truncation round. The limit 0x7FFF lets the video cut shift the cost
    // left by 16 within int32_t.
    const int32_t v = vdk::TruncClamp(static_cast<double>(LLOG(total) - LLOG(bin)) + 0.5, 0, 0x7FFF);
    return v;
}

// Limits a 64-bit weight to 0 .. 2^30 before narrowing, so that it can neither wrap nor turn
// negative.
inline int32_t Cap(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : (v > (1 << 30) ? (1 << 30) : v)); }

// Capacities to the pixel below (slot 1) and to the right (slot 3) of a 16-byte cell.
inline int32_t* Cell(VDK_RAWIMG* caps, int32_t x, int32_t y) {
    // The 16 bytes match the depth of 128 bits that both cuts request for this image.
    return reinterpret_cast<int32_t*>(caps->rows[y] + 16 * x);
}

int32_t ColourDistance2(const VDK_IMAGE* crop, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t a[3], b[3];
    CropColour(crop, x0, y0, a);
    CropColour(crop, x1, y1, b);
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Stands in for ColourDistance2 on paired pixels, which share their chroma, so that neighbours
// inside a pair differ in luma alone. The largest result is 65025.
int32_t LumaDistance2(const VDK_IMAGE* crop, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t d = Luma(Row(crop, y0), x0) - Luma(Row(crop, y1), x1);
    return d * d;
}

// Owns the working memory of one cut and releases it on every return. The node image maps a pixel
// to its graph node and the capacity image holds its link weights. A cut may release the
// capacities early, because ReleaseImg clears the pointer it is given.
struct CutImages {
    MMemMgr memory;
    VDK_RAWIMG* nodes = nullptr;
    VDK_RAWIMG* caps = nullptr;
    VDK_FLOWGRAPH graph{};
    explicit CutImages(MMemMgr m) : memory(m) {}
    ~CutImages() {
        vfvideomskd_ReleaseImg(memory, &nodes);
        vfvideomskd_ReleaseImg(memory, &caps);
        vfvideomskd_Free_Fgraph(memory, &graph);
    }
    int32_t& Node(int32_t x, int32_t y) { return reinterpret_cast<int32_t*>(nodes->rows[y])[x]; }
};

// Counts the colours under the two mask values into two new tables of bins^3 entries, which the
// caller frees with ReleaseHistPair. Tables already held by the pair are overwritten, not freed.
// If both mask values are equal, the pixels count as foreground.
int32_t CountHist(MMemMgr memory, const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgv, int32_t bgv,
                  VDK_HISTPAIR* h) {
    const int64_t b = h->bins;
    const int64_t n = b * b * b;
    h->foreground = h->background = nullptr;
    h->foregroundCount = h->backgroundCount = 0;
    // An unusable bin count still returns 0, with both tables null. GrabcutsVideo tests for those
    // null tables.
    if (b <= 0 || b > 256 || n <= 0) {
        return 0;
    }
    h->foreground = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * static_cast<size_t>(n)));
    h->background = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * static_cast<size_t>(n)));
    if (h->foreground == nullptr || h->background == nullptr) {
        vfvideomskd_ReleaseHistPair(memory, h);
        return VDK_ERR_NOMEM;
    }
    const int32_t bb = static_cast<int32_t>(b);
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            const int32_t m = Mask8(mask, x, y);
            if (m != fgv && m != bgv) continue;
            int32_t c[3];
            CropColour(image, x, y, c);
            // (bins * c) >> 8 maps 0..255 to 0..bins-1. With 16 bins the colour (200, 100, 50)
            // falls in 12, 6 and 3, so k = 12 * 256 + 6 * 16 + 3 = 3171. GrabcutsVideo must use
            // the same formula to find the bin again.
            const int32_t k = ((bb * c[0]) >> 8) * bb * bb + ((bb * c[1]) >> 8) * bb + ((bb * c[2]) >> 8);
            if (m == fgv) {
                ++h->foreground[k];
                ++h->foregroundCount;
            } else {
                ++h->background[k];
                ++h->backgroundCount;
            }
        }
    }
    return 0;
}

bool HistFits(const VDK_COLORHIST* h) {
    return h != nullptr && h->bins != nullptr && h->n[0] > 0 && h->n[1] > 0 && h->n[2] > 0 && h->n[0] <= 256 &&
           h->n[1] <= 256 && h->n[2] <= 256;
}

inline int32_t HistIndex(const VDK_COLORHIST* h, const int32_t* c) {
    return ((h->n[0] * c[0]) >> 8) * h->n[1] * h->n[2] + ((h->n[1] * c[1]) >> 8) * h->n[2] + ((h->n[2] * c[2]) >> 8);
}

// Shared body of the four histogram fillers below. It clears both histograms first, so that calls
// do not accumulate, and passes over pixels with neither mask value. The bins must already exist
// with their sizes set, as HistCreate leaves them.
int32_t FillHist(const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgv, int32_t bgv, VDK_COLORHIST* fg,
                 VDK_COLORHIST* bg, int32_t format, bool trilinear, int32_t weight) {
    if (image == nullptr || mask == nullptr || fg == nullptr || bg == nullptr || image->plane[0] == nullptr ||
        mask->data == nullptr) {
        return VDK_ERR_NULL;
    }
    if (image->format != format || !HistFits(fg) || !HistFits(bg) || mask->width != image->width ||
        mask->height != image->height) {
        return VDK_ERR_PARAM;
    }
    for (VDK_COLORHIST* h : {fg, bg}) {
        std::memset(h->bins, 0, sizeof(int32_t) * static_cast<size_t>(h->n[0] * h->n[1] * h->n[2]));
        h->total = 0;
    }
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            const int32_t m = Mask8(mask, x, y);
            VDK_COLORHIST* h = m == fgv ? fg : (m == bgv ? bg : nullptr);
            if (h == nullptr) continue;
            int32_t c[3];
            CropColour(image, x, y, c);
            if (trilinear) {
                // In this mode the total is not a pixel count but the highest bin. The splat
                // returns the largest bin it touched, and bins do not shrink, so a running maximum
                // is enough. The still cut uses it as its peak.
                const int32_t v = vfvideomskd_TriLinearSplat((c[0] << 16) | (c[1] << 8) | c[2], h->bins, weight,
                                                             h->n[0], h->n[1], h->n[2]);
                h->total = v > h->total ? v : h->total;
            } else {
                ++h->bins[HistIndex(h, c)];
                ++h->total;
            }
        }
    }
    return 0;
}

}  // namespace

extern "C" {

void vfvideomskd_ReleaseHistPair(MMemMgr memory, VDK_HISTPAIR* h) {
    if (h == nullptr) {
        return;
    }
    Free(memory, h->foreground);
    Free(memory, h->background);
    h->foreground = h->background = nullptr;
}

int32_t vfvideomskd_Grabcuts_video(MMemMgr memory, const VDK_IMAGE* crop, const VDK_RAWIMG* trimap,
                                   const VDK_HISTPAIR* hist, VDK_RAWIMG* result) {
    return vdk::GrabcutsVideo(memory, crop, trimap, hist, result, nullptr);
}

}  // extern "C"

// Trimap 255 stays foreground, 128 is decided by the cut, and other values become background. Only
// unknown pixels get a node, which keeps the graph as small as the band. Their terminal weights
// come from the histograms, their mutual links from colour contrast.
int32_t vdk::GrabcutsVideo(MMemMgr memory, const VDK_IMAGE* crop, const VDK_RAWIMG* trimap, const VDK_HISTPAIR* hist,
                           VDK_RAWIMG* result, int32_t* nodes) {
    if (crop == nullptr || trimap == nullptr || hist == nullptr || result == nullptr) {
        return VDK_ERR_NULL;
    }
    const int32_t check = CheckCut(crop, trimap, result);
    if (check != 0) {
        return check;
    }
    const int32_t f = crop->format;
    const int32_t w = crop->width, h = crop->height, b = hist->bins;
    const int64_t binCount = static_cast<int64_t>(b) * b * b;
    if (b <= 0 || b > 256 || hist->foreground == nullptr || hist->background == nullptr) {
        return VDK_ERR_PARAM;
    }
    int32_t K = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) K += Mask8(trimap, x, y) == 128;
    // Tested before allocation, with the same 50 spare nodes that the graph is given below.
    if (K + 50 > VDK_MAX_FLOW_NODES) {
        return VDK_ERR_GRAPH_SIZE;
    }
    CutImages cut(memory);
    cut.nodes = vfvideomskd_CreateImg(memory, w, h, 32, 1);
    cut.caps = vfvideomskd_CreateImg(memory, w, h, 128, 1);
    if (cut.nodes == nullptr || cut.caps == nullptr) {
        return VDK_ERR_NOMEM;
    }
    const bool pairs = f == VDK_FMT_YUYV;
    // Cells of the last row and column are not visited and stay at zero, so links starting there
    // carry no capacity.
    for (int32_t y = 0; y + 1 < h; ++y) {
        for (int32_t x = 0; x + 1 < w; ++x) {
            if (Mask8(trimap, x, y) != 128) continue;
            int32_t* c = Cell(cut.caps, x, y);
            if (pairs) {
                // The constant is 50 << 16, on the scale of the terminal weights. Equal lumas give
                // the full 50, a difference of 7 gives 50 / (49 + 1) = 1. The added 1 also
                // prevents a division by zero.
                c[1] = 0x320000 / (LumaDistance2(crop, x, y, x, y + 1) + 1);
                c[3] = 0x320000 / (LumaDistance2(crop, x, y, x + 1, y) + 1);
            } else {
                c[1] = 0x960000 / (ColourDistance2(crop, x, y, x, y + 1) + 1);
                c[3] = 0x960000 / (ColourDistance2(crop, x, y, x + 1, y) + 1);
            }
        }
    }
    int32_t status = vfvideomskd_Alloc_Fgraph(memory, &cut.graph, K + 50, 4 * K + 50);
    if (status != 0) {
        return status;
    }
    // The nodes need a pass of their own, since a link leads to the pixel below or to the right,
    // whose node would not exist yet.
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            cut.Node(x, y) = -1;
            if (Mask8(trimap, x, y) != 128) continue;
            const int32_t node = vfvideomskd_Add_Node(&cut.graph);
            if (node < 0) {
                return VDK_ERR_PARAM;
            }
            cut.Node(x, y) = node;
            int32_t c[3];
            CropColour(crop, x, y, c);
            const int64_t k = ((b * c[0]) >> 8) * static_cast<int64_t>(b) * b + ((b * c[1]) >> 8) * b + ((b * c[2]) >> 8);
            if (k < 0 || k >= binCount) {
                return VDK_ERR_PARAM;
            }
            // The weights are crossed: the source weight is the cost of being background. A colour
            // missing from the background gets 15 << 16 there, and if it fills the foreground its
            // sink weight is 0, so the cheapest cut leaves it on the source side, which is
            // foreground.
            const int32_t source = RoundLog(hist->backgroundCount, hist->background[k]);
            const int32_t sink = RoundLog(hist->foregroundCount, hist->foreground[k]);
            vfvideomskd_Set_t_Weight(&cut.graph, node, source << 16, sink << 16);
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (Mask8(trimap, x, y) != 128) continue;
            const int32_t* c = Cell(cut.caps, x, y);
            // Known neighbours have no node, so a link needs 128 at both ends.
            if (y + 1 < h && Mask8(trimap, x, y + 1) == 128) {
                status = vfvideomskd_Add_Edge(&cut.graph, cut.Node(x, y), cut.Node(x, y + 1), c[1], c[1]);
            }
            if (status == 0 && x + 1 < w && Mask8(trimap, x + 1, y) == 128) {
                status = vfvideomskd_Add_Edge(&cut.graph, cut.Node(x, y), cut.Node(x + 1, y), c[3], c[3]);
            }
            if (status != 0) {
                return status;
            }
        }
    }
    // The links are in the graph by now, so this memory can go before the flow runs.
    vfvideomskd_ReleaseImg(memory, &cut.caps);
    status = vfvideomskd_MaxFlow(memory, &cut.graph, K + 50);
    if (status != 0) {
        return status;
    }
    // Added to, not set, so that a caller can sum several cuts. A failed cut adds nothing.
    if (nodes != nullptr) {
        *nodes += K;
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t t = Mask8(trimap, x, y);
            // The test for 128 must come first: known pixels hold -1 as their node. An unknown
            // pixel outside the sink tree counts as foreground.
            const bool fg = t == 255 || (t == 128 && !vdk::InSinkTree(&cut.graph, cut.Node(x, y)));
            result->rows[y][x * result->channels] = fg ? 255 : 0;
        }
    }
    return 0;
}

extern "C" {

// Cuts a graph with a node for every pixel. Trimap 255 and 0 merely add a bias to the terminal
// weights, so unlike in the video cut the result can overrule them. The colour model, a Gaussian
// plus a smoothed histogram, is learnt from the pixels marked 255.
int32_t vfvideomskd_Grabcuts_Img(MMemMgr memory, const VDK_IMAGE* crop, const VDK_RAWIMG* trimap,
                                 const __tag_rect* rect, VDK_RAWIMG* result) {
    if (crop == nullptr || trimap == nullptr || rect == nullptr || result == nullptr) {
        return VDK_ERR_NULL;
    }
    const int32_t check = CheckCut(crop, trimap, result);
    if (check != 0) {
        return check;
    }
    const int32_t f = crop->format;
    const int32_t w = crop->width, h = crop->height;
    const int64_t pixels = static_cast<int64_t>(w) * h;
    if (pixels + 10 > VDK_MAX_FLOW_NODES) {
        return VDK_ERR_GRAPH_SIZE;
    }
    const bool pairs = f == VDK_FMT_YUYV;
    CutImages cut(memory);
    cut.nodes = vfvideomskd_CreateImg(memory, w, h, 32, 1);
    cut.caps = vfvideomskd_CreateImg(memory, w, h, 128, 1);
    VDK_RAWIMG* initial = vfvideomskd_CreateImg(memory, w, h, 8, 1);
    VDK_COLORHIST fg{}, bg{};
    // Releases what CutImages does not own and hands the status through. Returns between here and
    // the explicit finish(0) must go through it, or the histograms and the initial mask leak.
    auto finish = [&](int32_t status) {
        vfvideomskd_HistRelease(memory, &fg);
        vfvideomskd_HistRelease(memory, &bg);
        vfvideomskd_ReleaseImg(memory, &initial);
        return status;
    };
    if (cut.nodes == nullptr || cut.caps == nullptr || initial == nullptr) {
        return finish(VDK_ERR_NOMEM);
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t* c = Cell(cut.caps, x, y);
            if (pairs) {
                // Here a cell needs both neighbours, so the last row and column stay zero. The
                // other branch tests the two directions separately.
                if (y + 1 < h && x + 1 < w) {
                    c[1] = 0x1c20000 / (LumaDistance2(crop, x, y, x, y + 1) + 1);
                    c[3] = 0x1c20000 / (LumaDistance2(crop, x, y, x + 1, y) + 1);
                }
            } else {
                if (y + 1 < h) c[1] = 0x8ca0000 / (ColourDistance2(crop, x, y, x, y + 1) + 1);
                if (x + 1 < w) c[3] = 0x8ca0000 / (ColourDistance2(crop, x, y, x + 1, y) + 1);
            }
            // Unknown pixels count as background in this mask, so they do not shape the foreground
            // model.
            initial->rows[y][x] = Mask8(trimap, x, y) == 255 ? 255 : 0;
        }
    }
    int32_t status = vfvideomskd_Alloc_Fgraph(memory, &cut.graph, static_cast<int32_t>(pixels + 10),
                                              static_cast<int32_t>(4 * pixels));
    if (status != 0) {
        return finish(status);
    }
    VDK_COLORGAUSS g{};
    status = vfvideomskd_Regn_Gauss(crop, initial, &g);
    if (status != 0) {
        return finish(status);
    }
    int64_t inv[3];
    for (int k = 0; k < 3; ++k) {
        // Reciprocal variances in 16-bit fixed point save a division per pixel. The added 1 covers
        // a flat channel; a variance of 99 gives 65536 / 100 = 655.
        inv[k] = 65536 / (static_cast<int64_t>(g.var[k]) + 1);
    }
    // These counts give bin widths of 16 and 8, whose product is a power of two. The splat adds
    // nothing for other volumes.
    fg.n[0] = bg.n[0] = 16;
    fg.n[1] = bg.n[1] = pairs ? 32 : 16;
    fg.n[2] = bg.n[2] = pairs ? 32 : 16;
    if ((status = vfvideomskd_HistCreate(memory, &fg)) != 0 || (status = vfvideomskd_HistCreate(memory, &bg)) != 0) {
        return finish(status);
    }
    status = pairs ? vfvideomskd_Hist_YUYV_TriLinear(crop, initial, 255, 0, &fg, &bg)
                   : vfvideomskd_Histo_BGR_TriLinear(crop, initial, 255, 0, &fg, &bg);
    if (status != 0) {
        return finish(status);
    }
    const int32_t peak = fg.total;
    // The paired branch below divides by the peak without a test of its own; the other branch
    // drops its histogram term instead.
    if (pairs && peak == 0) {
        return finish(VDK_ERR_SIZE);
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t node = vfvideomskd_Add_Node(&cut.graph);
            if (node < 0) {
                return finish(VDK_ERR_PARAM);
            }
            cut.Node(x, y) = node;
            int32_t c[3];
            CropColour(crop, x, y, c);
            int64_t D = 0;
            for (int k = 0; k < 3; ++k) {
                const int64_t d = c[k] - g.mean[k];
                // Squared distance to the mean, each channel scaled by its variance, still with 16
                // fractional bits.
                D += inv[k] * d * d;
            }
            const int64_t d = D >> 16;
            const int64_t hv = fg.bins[HistIndex(&fg, c)];
            const int64_t a = hv <= 0 ? 15 : RoundLog(peak, static_cast<int32_t>(hv));
            const int32_t t = Mask8(trimap, x, y);
            int64_t source, sink;
            if (pairs) {
                // Foreground evidence: up to 10 from the Gaussian and up to 20 from the histogram,
                // both shifted by 24. For d = 9 and an empty bin it is 10 / (9 + 1) = 1. Trimap
                // 255 adds 100.
                const int64_t S = ((0xa000000 / (d + 1)) + hv * (0x14000000 / peak)) >> 24;
                source = (S + (t == 255 ? 100 : 0)) << 16;
                // Background evidence mixes half the distance and the histogram cost at about 0.2
                // to 0.8. For d = 20 and a = 15 this is (10 * 13107 + 15 * 52428) >> 16 = 13.
                // Trimap 0 adds 50.
                sink = ((((d >> 1) * 13107 + a * 52428) >> 16) + (t == 0 ? 50 : 0)) << 16;
            } else {
                const int64_t histTerm = peak > 0 ? hv * (0xa000000 / peak) : 0;
                const int64_t S = ((0xa000000 / (d + 1)) + histTerm) >> 24;
                source = (S + (t == 255 ? 100 : 0)) << 16;
                // D >> 17 equals d >> 1, and masking the low 16 bits equals the shift down and up
                // again, so the mix is the one of the paired branch.
                sink = (((D >> 17) * 13107 + a * 52428) & ~static_cast<int64_t>(0xFFFF)) + (t == 0 ? (50 << 16) : 0);
            }
            // The limit can take effect: with zero variances and a colour 255 away in each channel
            // the sink weight is about 19500 << 16, which is above 2^30.
            vfvideomskd_Set_t_Weight(&cut.graph, node, Cap(source), Cap(sink));
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t* c = Cell(cut.caps, x, y);
            if (y + 1 < h) {
                status = vfvideomskd_Add_Edge(&cut.graph, cut.Node(x, y), cut.Node(x, y + 1), c[1], c[1]);
            }
            if (status == 0 && x + 1 < w) {
                status = vfvideomskd_Add_Edge(&cut.graph, cut.Node(x, y), cut.Node(x + 1, y), c[3], c[3]);
            }
            if (status != 0) {
                return finish(status);
            }
        }
    }
    // The model is no longer needed, so it is freed before the flow runs. Later returns need no
    // finish.
    finish(0);
    vfvideomskd_ReleaseImg(memory, &cut.caps);
    status = vfvideomskd_MaxFlow(memory, &cut.graph, static_cast<int32_t>(pixels + 10));
    if (status != 0) {
        return status;
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const bool sinkSide = vdk::InSinkTree(&cut.graph, cut.Node(x, y));
            result->rows[y][x * result->channels] = sinkSide ? 0 : 255;
        }
    }
    return 0;
}

int32_t vfvideomskd_GetHistgram(MMemMgr memory, const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue,
                                int32_t bgValue, VDK_HISTPAIR* hist) {
    if (image == nullptr || mask == nullptr || hist == nullptr) {
        return VDK_ERR_NULL;
    }
    if (image->format == VDK_FMT_BGR888 || image->format == VDK_FMT_YUV) {
        return vfvideomskd_Histgram_3Chnls(memory, image, mask, fgValue, bgValue, hist);
    }
    if (image->format == VDK_FMT_YUYV) {
        return vfvideomskd_Histo_YUYV(memory, image, mask, fgValue, bgValue, hist);
    }
    return VDK_ERR_FORMAT;
}

// A null argument gives VDK_ERR_PARAM here, whereas the paired variant gives VDK_ERR_NULL.
int32_t vfvideomskd_Histgram_3Chnls(MMemMgr memory, const VDK_IMAGE* image, const VDK_RAWIMG* mask,
                                    int32_t fgValue, int32_t bgValue, VDK_HISTPAIR* hist) {
    if (image == nullptr || mask == nullptr || hist == nullptr ||
        (image->format != VDK_FMT_BGR888 && image->format != VDK_FMT_YUV) || image->plane[0] == nullptr ||
        mask->data == nullptr || mask->width != image->width || mask->height != image->height) {
        return VDK_ERR_PARAM;
    }
    return CountHist(memory, image, mask, fgValue, bgValue, hist);
}

int32_t vfvideomskd_Histo_YUYV(MMemMgr memory, const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue,
                               int32_t bgValue, VDK_HISTPAIR* hist) {
    if (image == nullptr || mask == nullptr || hist == nullptr) {
        return VDK_ERR_NULL;
    }
    if (image->format != VDK_FMT_YUYV || image->plane[0] == nullptr || mask->data == nullptr ||
        mask->width != image->width || mask->height != image->height) {
        return VDK_ERR_PARAM;
    }
    return CountHist(memory, image, mask, fgValue, bgValue, hist);
}

// The caller sets the three sizes first. Sizes out of range return 0 with null bins, which
// FillHist then rejects. An earlier table is overwritten, not freed, and the total is left for
// FillHist to reset.
int32_t vfvideomskd_HistCreate(MMemMgr memory, VDK_COLORHIST* hist) {
    if (hist == nullptr) {
        return VDK_ERR_NULL;
    }
    hist->bins = nullptr;
    const int64_t n = static_cast<int64_t>(hist->n[0]) * hist->n[1] * hist->n[2];
    if (hist->n[0] <= 0 || hist->n[1] <= 0 || hist->n[2] <= 0 || n <= 0 || n > (1 << 24)) {
        return 0;
    }
    hist->bins = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * static_cast<size_t>(n)));
    return hist->bins != nullptr ? 0 : VDK_ERR_NOMEM;
}

void vfvideomskd_HistRelease(MMemMgr memory, VDK_COLORHIST* hist) {
    if (hist == nullptr) {
        return;
    }
    Free(memory, hist->bins);
    hist->bins = nullptr;
}

int32_t vfvideomskd_Histo_BGR(const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue, int32_t bgValue,
                              VDK_COLORHIST* fg, VDK_COLORHIST* bg) {
    return FillHist(image, mask, fgValue, bgValue, fg, bg, VDK_FMT_BGR888, false, 0);
}

int32_t vfvideomskd_Hist_YUYV(const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue, int32_t bgValue,
                              VDK_COLORHIST* fg, VDK_COLORHIST* bg) {
    return FillHist(image, mask, fgValue, bgValue, fg, bg, VDK_FMT_YUYV, false, 0);
}

int32_t vfvideomskd_Histo_BGR_TriLinear(const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue,
                                        int32_t bgValue, VDK_COLORHIST* fg, VDK_COLORHIST* bg) {
    return FillHist(image, mask, fgValue, bgValue, fg, bg, VDK_FMT_BGR888, true, 800);
}

int32_t vfvideomskd_Hist_YUYV_TriLinear(const VDK_IMAGE* image, const VDK_RAWIMG* mask, int32_t fgValue,
                                        int32_t bgValue, VDK_COLORHIST* fg, VDK_COLORHIST* bg) {
    return FillHist(image, mask, fgValue, bgValue, fg, bg, VDK_FMT_YUYV, true, 255);
}

// Spreads the weight s over the up to eight bins whose centres surround the colour, more to the
// nearer ones, and returns the largest bin touched. Unusable sizes add nothing and return 0.
int32_t vfvideomskd_TriLinearSplat(int32_t colour, int32_t* bins, int32_t s, int32_t n0, int32_t n1, int32_t n2) {
    const int32_t n[3] = {n0, n1, n2};
    if (bins == nullptr || n0 <= 0 || n1 <= 0 || n2 <= 0 || n0 > 256 || n1 > 256 || n2 > 256) {
        return 0;
    }
    const int32_t w[3] = {256 / n0, 256 / n1, 256 / n2};
    if (w[0] == 0 || w[1] == 0 || w[2] == 0) {
        return 0;
    }
    const int32_t vol = w[0] * w[1] * w[2];
    // With a power of two as volume, the division of each share becomes a shift by z.
    if ((vol & (vol - 1)) != 0) {
        return 0;
    }
    int32_t z = 0;
    while ((1 << z) < vol) ++z;
    const int32_t c[3] = {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF};
    int32_t lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        // Finds the bin centre at or below the channel value. With 16 bins the width is 16 and the
        // centres are 8, 24, 40 and so on. For 20, lo = 16 * (28 / 16) - 8 = 8 and hi = 24.
        lo[k] = w[k] * ((c[k] + w[k] / 2) / w[k]) - w[k] / 2;
        hi[k] = lo[k] + w[k];
    }
    int32_t best = 0;
    for (int corner = 0; corner < 8; ++corner) {
        int32_t centre[3];
        int64_t factor = 1;
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const bool upper = (corner >> k) & 1;
            centre[k] = upper ? hi[k] : lo[k];
            factor *= upper ? (c[k] - lo[k]) : (hi[k] - c[k]);
            inside = inside && centre[k] >= 1 && centre[k] <= 255;
        }
        // Near the ends of the range a centre can lie outside, such as -8 for the value 3. That
        // share is dropped, so such colours add less than s.
        if (!inside) continue;
        const int32_t idx = ((n[0] * centre[0]) >> 8) * n[1] * n[2] + ((n[1] * centre[1]) >> 8) * n[2] + ((n[2] * centre[2]) >> 8);
        // The eight factors sum to the bin volume, so the shares sum to about s. With 16 bins, all
        // channels at 20 and s = 800, the upper corner gets 800 * 12^3 >> 12 = 337.
        const int64_t add = (static_cast<int64_t>(s) * factor) >> z;
        const int64_t v = static_cast<int64_t>(bins[idx]) + add;
        bins[idx] = static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
        best = bins[idx] > best ? bins[idx] : best;
    }
    return best;
}

// Gives both tables or neither: if one allocation fails, the other is released and both pointers
// are null.
int32_t vfvideomskd_Create_RGBHist(MMemMgr memory, VDK_RGBHIST* hist) {
    if (hist == nullptr) {
        return VDK_ERR_NULL;
    }
    hist->first = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * 4096));
    hist->second = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * 4096));
    if (hist->first == nullptr || hist->second == nullptr) {
        vfvideomskd_Release_RGBHist(memory, hist);
        return VDK_ERR_NOMEM;
    }
    return 0;
}

void vfvideomskd_Release_RGBHist(MMemMgr memory, VDK_RGBHIST* hist) {
    if (hist == nullptr) {
        return;
    }
    Free(memory, hist->first);
    Free(memory, hist->second);
    hist->first = hist->second = nullptr;
}

}  // extern "C"
