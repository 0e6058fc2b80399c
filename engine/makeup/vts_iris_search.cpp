// Iris circle search in one eye crop: gradient votes toward the iris centre, components of the
// votes, and a ring histogram that fixes centre and radius.
#include <string.h>

#include <initializer_list>

#include "vts_image.h"
#include "vts_iris.h"
#include "vts_math.h"

namespace pexlin_makeup {

namespace {

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// One component of the vote plane. density is the mean vote with 10 fraction bits; score starts as
// a compactness measure and is later scaled by position. cx and cy count from the crop's corner,
// and an all-zero entry is an empty slot.
struct Candidate {
    int64_t score, density;
    int32_t cx, cy;
};

// Working buffers of one search, all from the engine's memory.
struct SearchBuffers {
    MMemMgr mem;
    uint8_t* edge = nullptr;
    uint8_t* acc = nullptr;
    uint8_t* label = nullptr;
    int32_t* pending = nullptr;
    int64_t* ring = nullptr;
    explicit SearchBuffers(MMemMgr m) : mem(m) {}
    // Frees whatever has been allocated so far, so the early returns in DetectSingleIris need no
    // cleanup of their own.
    ~SearchBuffers() {
        for (void* p : {static_cast<void*>(edge), static_cast<void*>(acc), static_cast<void*>(label),
                        static_cast<void*>(pending)}) {
            if (p != nullptr) {
                MMemFree(mem, p);
            }
        }
        // ring comes from MMemAllocAligned8, so it goes back through the matching call and stays
        // out of the MMemFree loop above.
        MMemFreeAligned8(mem, ring);
    }
};

uint8_t Channel(uint32_t p, int c) { return static_cast<uint8_t>(p >> (8 * c)); }  // 0 B, 1 G, 2 R

}  // namespace

// Adds value to each pixel from p1 to p2, both ends included, saturating at 0 and 255. Nothing is
// clipped here, so both ends must already lie inside the plane.
void vtsAddLineInGray(uint8_t* image, int32_t pitch, const int32_t p1[2], const int32_t p2[2], int32_t value) {
    if (value == 0) {
        return;
    }
    auto add = [&](int32_t x, int32_t y) {
        uint8_t* p = image + static_cast<ptrdiff_t>(y) * pitch + x;
        const int32_t v = *p + value;
        *p = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    const int32_t dx = p2[0] - p1[0], dy = p2[1] - p1[1];
    if (dx == 0 && dy == 0) {
        add(p1[0], p1[1]);
        return;
    }
    // Walking the longer axis gives one pixel per step without gaps. The ends are swapped so that
    // the walk runs upward and the divisor is positive.
    if (Abs(dx) >= Abs(dy)) {
        const int32_t* s = dx > 0 ? p1 : p2;
        const int32_t* e = dx > 0 ? p2 : p1;
        // Slope in 1/1024 steps; the 512 added below rounds to the nearest pixel. From (0,0) to
        // (4,2) the slope is 512 and y runs 0, 1, 1, 2, 2.
        const int32_t slope = ((e[1] - s[1]) * 1024) / (e[0] - s[0]);
        for (int32_t k = 0; k <= e[0] - s[0]; ++k) {
            add(s[0] + k, s[1] + ((512 + k * slope) >> 10));
        }
    } else {
        const int32_t* s = dy > 0 ? p1 : p2;
        const int32_t* e = dy > 0 ? p2 : p1;
        const int32_t slope = ((e[0] - s[0]) * 1024) / (e[1] - s[1]);
        for (int32_t k = 0; k <= e[1] - s[1]; ++k) {
            add(s[0] + ((512 + k * slope) >> 10), s[1] + k);
        }
    }
}

// Derives the radius range from the distance between the two box centres. Centres 192 apart give
// rmin 10 and rmax 24; below 8 apart both are 0, which DetectSingleIris refuses.
int32_t SetMinMaxRadius(const VTS_EYE_DATA pair[2], int32_t* rmin, int32_t* rmax) {
    const int64_t dx = (pair[0].left + pair[0].right) / 2 - (pair[1].left + pair[1].right) / 2;
    const int64_t dy = (pair[0].top + pair[0].bottom) / 2 - (pair[1].top + pair[1].bottom) / 2;
    const uint64_t d2 = static_cast<uint64_t>(dx * dx + dy * dy);
    const int32_t d = static_cast<int32_t>(vtsLSQRT(d2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d2)));
    *rmin = 10 * d / 192;
    *rmax = d / 8;
    return *rmax;
}

// Finds one iris in a crop: edge pixels vote along their gradient into acc, connected strong votes
// become up to four candidates, and a radius histogram of edge strength around each candidate
// picks the circle. Both radii are in crop pixels, and bins run from rmin to rmax - 1.
int32_t DetectSingleIris(MMemMgr mem, const VTS_EYE_DATA* eye, int32_t rmin, int32_t rmax, VTS_CIRCLE* out) {
    const int32_t w = eye->right - eye->left, h = eye->bottom - eye->top;
    // No radius to test, or a crop too small for the operators.
    if (rmax <= rmin || w < 5 || h < 5) {
        return VTS_ERR_NO_IRIS;
    }
    // Rows of edge, acc, label and the eye's mask are padded to a multiple of 4, so w = 45 gives
    // 48. The pixels are packed at w per row, which is why at() multiplies by w instead.
    const int32_t pitch = (w + 3) & ~3;
    const size_t bytes = static_cast<size_t>(pitch) * h;
    SearchBuffers b(mem);
    b.edge = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(bytes)));
    b.acc = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(bytes)));
    if (b.edge == nullptr || b.acc == nullptr) {
        return VTS_ERR_NOMEM;
    }
    memset(b.edge, 0, bytes);
    memset(b.acc, 0, bytes);
    // Small irises compare direct neighbours and need a stronger gradient (41); larger ones
    // compare pixels two apart and accept 19. The margin leaves out about an eighth of the height
    // at top and bottom.
    const bool small = rmin <= 6;
    const int32_t step = small ? 1 : 2;
    const int32_t margin = small ? (h < 16 ? 1 : h >> 3) : (h < 24 ? 2 : h >> 3);
    const int32_t threshold = small ? 41 : 19;
    const uint32_t* px = eye->pixels;
    auto at = [&](int32_t x, int32_t y) { return px[static_cast<ptrdiff_t>(y) * w + x]; };
    for (int32_t y = margin; y <= h - margin - 1; ++y) {
        if (y - step < 0 || y + step >= h) {
            continue;
        }
        for (int32_t x = step; x <= w - 1 - step; ++x) {
            // A masked-out pixel keeps edge 0, so it neither votes nor counts in the ring
            // histogram.
            if (eye->mask != nullptr && eye->mask[static_cast<ptrdiff_t>(y) * pitch + x] == 0) {
                continue;
            }
            int32_t gh[3], gv[3];
            for (int c = 0; c < 3; ++c) {
                const int32_t tl = Channel(at(x - step, y - step), c), tm = Channel(at(x, y - step), c),
                              tr = Channel(at(x + step, y - step), c);
                const int32_t ml = Channel(at(x - step, y), c), mr = Channel(at(x + step, y), c);
                const int32_t bl = Channel(at(x - step, y + step), c), bm = Channel(at(x, y + step), c),
                              br = Channel(at(x + step, y + step), c);
                // Positive means the left side is brighter, so stepping by +gh, and likewise by
                // +gv, leads to the darker side. Votes therefore run from the bright surroundings
                // into the dark iris.
                gh[c] = (tl + 2 * ml + bl) - (tr + 2 * mr + br);
                gv[c] = (tl + 2 * tm + tr) - (bl + 2 * bm + br);
            }
            auto pick = [](const int32_t g[3]) {
                int32_t v = g[1];  // G, then B when larger, then R when at least as large
                if (Abs(g[0]) > Abs(v)) v = g[0];
                if (Abs(g[2]) >= Abs(v)) v = g[2];
                return v;
            };
            // Each sum lies within -1020..1020, so dropping two bits brings it to -255..255.
            const int32_t h2 = pick(gh) >> 2, v2 = pick(gv) >> 2;
            const int32_t m = Abs(h2) > Abs(v2) ? Abs(h2) : Abs(v2);
            // Only mainly horizontal gradients vote. These come from the left and right sides of
            // the iris, while the mostly level lid edges stay out.
            const bool votes = Abs(h2) > Abs(v2) && Abs(h2) + Abs(v2) >= threshold;
            if (votes && m > 0) {
                // Dividing by m makes the longer component advance by the exact radius. With radii
                // 10 and 24, h2 = 60 and v2 = 30, the line runs from (x + 10, y + 5) to (x + 24, y
                // + 12) and adds 60 / 24 = 2 to each pixel. An m below 24 adds nothing.
                const int32_t s[2] = {x + rmin * h2 / m, y + rmin * v2 / m};
                int32_t e[2] = {x + rmax * h2 / m, y + rmax * v2 / m};
                // A line starting outside the crop is dropped, while one that only ends outside is
                // cut by clamping, because vtsAddLineInGray does no clipping.
                if (s[0] > 0 && s[0] < w && s[1] > 0 && s[1] < h) {
                    e[0] = e[0] < 0 ? 0 : (e[0] > w - 1 ? w - 1 : e[0]);
                    e[1] = e[1] < 0 ? 0 : (e[1] > h - 1 ? h - 1 : e[1]);
                    vtsAddLineInGray(b.acc, pitch, s, e, m / 24);
                }
            }
            // The low bit records whether the pixel passed the vote test: strength 60 is stored as
            // 61 for a voter, 61 as 60 for the rest. The ring histogram reads this bit back, so
            // edge must not be smoothed or rescaled.
            uint8_t eb;
            if (votes) {
                eb = static_cast<uint8_t>(m > 255 ? 255 : (m | 1));
            } else {
                eb = static_cast<uint8_t>(m > 255 ? 254 : (m & 0xFE));
            }
            b.edge[static_cast<ptrdiff_t>(y) * pitch + x] = eb;
        }
    }
    int32_t res = vtsSmoothBlock(mem, b.acc, pitch, 16, b.acc, pitch, 16, w, h, 2);
    if (res != VTS_OK) {
        return res;
    }
    // Start and spread thresholds.
    int64_t hist[256] = {0};
    int64_t nonzero = 0;
    int32_t amin = 255, amax = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t v = b.acc[static_cast<ptrdiff_t>(y) * pitch + x];
            amin = v < amin ? v : amin;
            amax = v > amax ? v : amax;
            if (v != 0) {
                ++nonzero;
                ++hist[v];
            }
        }
    }
    // t80 ends as the highest level whose cumulative count is still under 80 % of the nonzero
    // pixels. With 50 pixels of 1, 25 of 2 and 25 of 3 it is 2, leaving the 3s. Without votes it
    // stays 0 and no component forms.
    int32_t t80 = 0;
    int64_t cum = 0;
    for (int32_t v = 1; v < 256; ++v) {
        cum += hist[v];
        if (cum * 10 < nonzero * 8) {
            t80 = v;
        }
    }
    const int32_t ts = ((amax - amin) * 9) / 16;
    // Components of the pixels above t80, 4-connected, in raster order.
    b.label = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint32_t>(bytes)));
    b.pending = static_cast<int32_t*>(MMemAlloc(mem, static_cast<uint32_t>(w) * h * 2 * sizeof(int32_t)));
    if (b.label == nullptr || b.pending == nullptr) {
        return VTS_ERR_NOMEM;
    }
    memset(b.label, 0, bytes);
    Candidate cands[4] = {};
    const int64_t rmax2 = static_cast<int64_t>(rmax) * rmax;
    int32_t next = 1;
    // Labels are bytes and 0 means unlabelled, so the scan ends after 255 components; later ones
    // in raster order are not considered.
    for (int32_t y0 = 0; y0 < h && next <= 255; ++y0) {
        for (int32_t x0 = 0; x0 < w && next <= 255; ++x0) {
            const ptrdiff_t at0 = static_cast<ptrdiff_t>(y0) * pitch + x0;
            if (b.acc[at0] <= t80 || b.label[at0] != 0) {
                continue;
            }
            const uint8_t lab = static_cast<uint8_t>(next++);
            // Pixels are labelled when queued, so each is queued once: the list needs w * h entries.
            int32_t head = 0, tail = 0;
            b.label[at0] = lab;
            b.pending[2 * tail] = x0;
            b.pending[2 * tail + 1] = y0;
            ++tail;
            while (head < tail) {
                const int32_t x = b.pending[2 * head], y = b.pending[2 * head + 1];
                ++head;
                const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
                for (const auto& q : nb) {
                    if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
                    const ptrdiff_t a = static_cast<ptrdiff_t>(q[1]) * pitch + q[0];
                    if (b.acc[a] > t80 && b.label[a] == 0) {
                        b.label[a] = lab;
                        b.pending[2 * tail] = q[0];
                        b.pending[2 * tail + 1] = q[1];
                        ++tail;
                    }
                }
            }
            int64_t n = tail, s = 0;
            for (int32_t i = 0; i < tail; ++i) {
                s += b.acc[static_cast<ptrdiff_t>(b.pending[2 * i + 1]) * pitch + b.pending[2 * i]];
            }
            // The centre is the vote-weighted mean of the pixels above the component's own
            // average; v * n > s compares without dividing. When all pixels are equal, as in a
            // single-pixel component, none exceeds the average and the component is dropped.
            int64_t W = 0, sx = 0, sy = 0;
            for (int32_t i = 0; i < tail; ++i) {
                const int32_t x = b.pending[2 * i], y = b.pending[2 * i + 1];
                const int64_t v = b.acc[static_cast<ptrdiff_t>(y) * pitch + x];
                if (v * n > s) {
                    W += v;
                    sx += v * x;
                    sy += v * y;
                }
            }
            if (W == 0) {
                continue;
            }
            const int32_t cx = static_cast<int32_t>(sx / W), cy = static_cast<int32_t>(sy / W);
            // Measures compactness over the strong votes: each axis contributes rmax squared minus
            // the squared offset, floored at 0. With rmax 24 and all votes at the centre, the sum
            // is 1152 and the score 33; spread votes give less.
            int64_t W2 = 0, A = 0, B = 0;
            for (int32_t i = 0; i < tail; ++i) {
                const int32_t x = b.pending[2 * i], y = b.pending[2 * i + 1];
                const int64_t v = b.acc[static_cast<ptrdiff_t>(y) * pitch + x];
                if (v > ts) {
                    W2 += v;
                    const int64_t ax = rmax2 - static_cast<int64_t>(x - cx) * (x - cx);
                    const int64_t by = rmax2 - static_cast<int64_t>(y - cy) * (y - cy);
                    A += v * (ax > 0 ? ax : 0);
                    B += v * (by > 0 ? by : 0);
                }
            }
            if (W2 == 0) {
                continue;
            }
            const uint64_t q = static_cast<uint64_t>(B / W2 + A / W2);
            Candidate c = {static_cast<int64_t>(vtsLSQRT(q > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(q))),
                           (s << 10) / n, cx, cy};
            // Keeps the four densest components in falling order. On equal density the earlier one
            // stays ahead.
            for (int32_t k = 0; k < 4; ++k) {
                if (c.density > cands[k].density) {
                    for (int32_t j = 3; j > k; --j) {
                        cands[j] = cands[j - 1];
                    }
                    cands[k] = c;
                    break;
                }
            }
        }
    }
    for (Candidate& c : cands) {
        // Lowers the score away from the crop's middle without reordering the list. For w = 80, cx
        // = 40 keeps the full 80, while cx = 20 gives 55, so the score falls to 55/80.
        int64_t ax = (4 * static_cast<int64_t>(w) - 5 * Abs(c.cx - w / 2)) / 4;
        int64_t ay = (4 * static_cast<int64_t>(h) - 5 * Abs(c.cy - h / 2)) / 4;
        ax = ax < 0 ? 0 : ax;
        ay = ay < 0 ? 0 : ay;
        c.score = c.score * ay * ax / (static_cast<int64_t>(w) * h);
    }
    // Only the densest candidate decides whether there is an iris. For an 80 x 40 crop its mean
    // vote must exceed 25600 / 16 / 1024, about 1.56; an empty list has density 0 and fails.
    if (!(cands[0].density * 16 > 8 * static_cast<int64_t>(w) * h && cands[0].cx >= 1)) {
        return VTS_ERR_NO_IRIS;
    }
    b.ring = static_cast<int64_t*>(MMemAllocAligned8(mem, static_cast<uint32_t>(rmax - rmin) * sizeof(int64_t)));
    if (b.ring == nullptr) {
        return VTS_ERR_NOMEM;
    }
    const int64_t rmin2 = static_cast<int64_t>(rmin) * rmin;
    int64_t best = 0;
    for (const Candidate& c : cands) {
        if (c.score == 0 || c.cx <= 0 || c.cy <= 0) {
            continue;
        }
        const int32_t accAt = b.acc[static_cast<ptrdiff_t>(c.cy) * pitch + c.cx];
        const int64_t t = accAt > (c.density >> 10) ? accAt : (c.density >> 10);
        // Below rmin 32 only the candidate's own pixel is tried as a centre; rmin 40 tries a 3 x 3
        // block. Neighbours must reach t, the larger of the centre's vote and the component's
        // mean, but the centre itself is always tried.
        const int32_t k = rmin / 32;
        for (int32_t j = -k; j <= k; ++j) {
            for (int32_t i = -k; i <= k; ++i) {
                const int32_t x0 = c.cx + i, y0 = c.cy + j;
                if (x0 < 0 || y0 < 0 || x0 >= w || y0 >= h) continue;
                if ((i != 0 || j != 0) && b.acc[static_cast<ptrdiff_t>(y0) * pitch + x0] < t) continue;
                memset(b.ring, 0, static_cast<size_t>(rmax - rmin) * sizeof(int64_t));
                for (int32_t y = y0 - rmax < 0 ? 0 : y0 - rmax; y <= y0 + rmax && y < h; ++y) {
                    for (int32_t x = x0 - rmax < 0 ? 0 : x0 - rmax; x <= x0 + rmax && x < w; ++x) {
                        const int64_t d2 = static_cast<int64_t>(x - x0) * (x - x0) + static_cast<int64_t>(y - y0) * (y - y0);
                        const int32_t e = b.edge[static_cast<ptrdiff_t>(y) * pitch + x];
                        if (d2 <= rmin2 || d2 >= rmax2 || e == 0) continue;
                        const int32_t rho = static_cast<int32_t>(vtsLSQRT(static_cast<uint32_t>(d2)));
                        if (rho - rmin < 0 || rho - rmin >= rmax - rmin) continue;
                        // Voting edges count double, and farther pixels weigh more: at rmax 24,
                        // rho 16 gives a factor of 38 / 24. The candidate's score is included so
                        // that bins of different candidates can be compared.
                        b.ring[rho - rmin] += ((rmax + 7 * rho / 8) * (4 * e * c.score * ((e & 1) ? 2 : 1))) / rmax;
                    }
                }
                for (int32_t bin = 0; bin < rmax - rmin; ++bin) {
                    // best is carried across all centres and candidates, so the strongest single
                    // bin wins; on a tie the first found stays.
                    if (b.ring[bin] > best) {
                        best = b.ring[bin];
                        *out = {x0, y0, rmin + bin};
                    }
                }
            }
        }
    }
    // The search worked from the crop's corner; the box offset moves the centre into the
    // coordinates of the box.
    out->x += eye->left;
    out->y += eye->top;
    return VTS_OK;
}

// Checks both boxes first, because the radius range depends on the distance between them. The
// second eye is searched even when the first fails, so one circle may be filled in although the
// result reports a failure.
int32_t DetectBothIris(MMemMgr mem, const VTS_EYE_DATA pair[2], VTS_CIRCLE out[2]) {
    for (int32_t i = 0; i < 2; ++i) {
        if (pair[i].left >= pair[i].right || pair[i].top >= pair[i].bottom) {
            return VTS_ERR_EYE_BOX;
        }
    }
    int32_t rmin, rmax;
    SetMinMaxRadius(pair, &rmin, &rmax);
    const int32_t a = DetectSingleIris(mem, &pair[0], rmin, rmax, &out[0]);
    const int32_t b = DetectSingleIris(mem, &pair[1], rmin, rmax, &out[1]);
    return a | b;
}

}  // namespace pexlin_makeup
