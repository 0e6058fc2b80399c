// Multi-scale compact Haar detector: scale schedules of the face, nose and mouth searches, the two
// passes over each scale, the best-window fallback and the grouping of hits.
#include <math.h>
#include <string.h>

#include "vmjb_haar.h"

namespace pexlin_features {

namespace {

// Searches an 8-bit image for a face, nose or mouth by sliding a cascade window over a schedule of
// scales. Integral images are built once; at each scale pass 0 marks grid positions in a mask and
// pass 1 runs the later stages at the marks. Hits of all scales collect in one sequence, are
// averaged per similar group and, outside the face search, merged once more. When indexes 1 and 2
// get no hit, the rejected windows with the lowest result stand in. A search changes the cascade's
// images, scale and stage count, so concurrent searches must not share one.
struct Best {
    int32_t value;
    int32_t width;
    int32_t height;
};

// Pixel sum of columns x0 to x1 - 1 and rows y0 to y1 - 1 from four corners of the integral, which
// has one extra row and column. The first operand is widened so that the subtractions run in 64
// bits.
int64_t Box(const int32_t* I, ptrdiff_t cols, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return static_cast<int64_t>(I[y1 * cols + x1]) - I[y0 * cols + x1] - I[y1 * cols + x0] + I[y0 * cols + x0];
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Eye cells darker than the cheek cells, and a middle column brighter than the sides.
bool FaceTest(const int32_t* sum, ptrdiff_t cols, int32_t x, int32_t y, const int32_t q[7]) {
    auto B = [&](int32_t c0, int32_t r0, int32_t c1, int32_t r1) { return Box(sum, cols, x + c0, y + r0, x + c1, y + r1); };
    // The upper and lower cells have equal areas by the construction of q, so their raw sums
    // compare like mean brightness. Equal sums are rejected.
    const int64_t top = B(q[1], q[1], q[3], q[2]) + B(q[4], q[1], q[5], q[2]);
    const int64_t bottom = B(q[1], q[2], q[3], q[6]) + B(q[4], q[2], q[5], q[6]);
    if (top - bottom >= 0) {
        return false;
    }
    const int64_t M = B(q[3], q[1], q[4], q[6]);
    const int64_t T = B(q[1], q[1], q[5], q[6]);
    // Compares means without dividing. For H = 40 the middle column covers 8 x 20 = 160 pixels and
    // the sides 18 x 20 = 360, and 360 / 160 = 9 / 4.
    return 9 * M > 4 * (T - M);
}

// View of the integral of the band image, whose cells lie 4 pixels apart across and 6 pixels apart
// down. It borrows `ip` from the search's arena.
struct BandMap {
    const int32_t* ip;
    int32_t cols;  // IP columns (cells + 1)
    int32_t rows;
};

// Sums the band responses inside the window and accepts a total between an eighth and twelve times
// a threshold that grows with cell count and image brightness. An area clamped to nothing gives
// sum 0 and threshold 0, which the strict comparisons reject.
bool BandTest(const BandMap& b, int32_t x, int32_t y, int32_t H, int64_t mean) {
    const int32_t g0 = 3 * H / 20;
    const int32_t g1 = 7 * H / 10;
    // Pixel edges become cell indexes. With H = 40 and x = y = 0, g0 = 6 and g1 = 28 give rows 0
    // to 4 and columns 1 to 6. The clamp keeps windows near the right and bottom edges from
    // reading past the integral.
    const int32_t r0 = Clamp((g0 - 3 + y) / 6, 0, b.rows - 1);
    const int32_t r1 = Clamp((g1 - 3 + y) / 6, 0, b.rows - 1);
    const int32_t c0 = Clamp((g0 - 2 + x) >> 2, 0, b.cols - 1);
    const int32_t c1 = Clamp((g1 - 2 + x) >> 2, 0, b.cols - 1);
    const int64_t sp = static_cast<int64_t>(b.ip[r0 * b.cols + c0]) + b.ip[r1 * b.cols + c1] -
                       b.ip[r0 * b.cols + c1] - b.ip[r1 * b.cols + c0];
    // For 5 x 4 cells and a mean of 100 the threshold is 20, so the sum must lie above 2 and below
    // 240.
    const int64_t thr = (static_cast<int64_t>(c1 - c0) * ((r1 - r0) * mean)) / 100;
    return sp > (thr >> 3) && sp < 12 * thr;
}

// Face search, pass 1: the stages from 2 with their margins; false when the window is rejected.
bool FaceCascade(const VmjbHidHaarCascade* c, int32_t x, int32_t y, int64_t* confidence) {
    int32_t norm = 0;
    if (!vmjb_WindowNorm(c, x, y, &norm)) {
        return false;
    }
    // Offsets count 32-bit elements of the sum image, hence the byte step divided by 4.
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * (c->sum.step / 4) + x;
    int64_t least = 0;
    bool first = true;
    for (int32_t s = 2; s < c->stageCount; ++s) {
        const int64_t margin = vmjb_StageSum(&c->stages[s], o, norm) - c->stages[s].threshold;
        // A stage may miss its threshold by up to the epsilon, so an accepted confidence can be
        // slightly negative.
        if (margin < -kVmjbStageEpsilon) {
            return false;
        }
        if (first || margin < least) {
            least = margin;
            first = false;
        }
    }
    *confidence = least;
    return true;
}

// Running totals of one group; the means are formed only when the group is written out.
struct Group {
    int64_t confidence;
    int64_t x, y, width, height;
    int32_t n;
};

}  // namespace

// Groups the hits of `hits` into `grouped` (means of each similar group with enough members).
bool vmjb_GroupHits(MMemMgr memory, VfSeq* hits, VfMemStorage* storage, VfSeq* grouped) {
    VfSeq* labels = nullptr;
    const int32_t G = vfPartitionSeq(memory, hits, storage, &labels, vmjb_SimilarRects, nullptr, 0);
    if (G <= 0 || labels == nullptr) {
        return true;
    }
    void* block = vfAlloc(static_cast<uint32_t>(sizeof(Group)) * static_cast<uint32_t>(G), memory);
    if (block == nullptr) {
        return false;
    }
    Group* groups = static_cast<Group*>(block);
    memset(groups, 0, sizeof(Group) * static_cast<size_t>(G));
    for (int32_t i = 0; i < hits->total; ++i) {
        VmjbHaarObject o;
        memcpy(&o, vfGetSeqElem(hits, i, nullptr), sizeof(o));
        int32_t label = 0;
        memcpy(&label, vfGetSeqElem(labels, i, nullptr), sizeof(label));
        // Guards the index into `groups`, which has exactly G entries.
        if (label < 0 || label >= G) {
            continue;
        }
        Group& g = groups[label];
        g.confidence += o.confidence;
        g.x += o.x;
        g.y += o.y;
        g.width += o.width;
        g.height += o.height;
        g.n += 1;
    }
    bool anyPair = false;
    for (int32_t i = 0; i < G; ++i) anyPair = anyPair || groups[i].n >= 2;
    // Lone hits are dropped only when there are more than two groups and at least one has a pair.
    // Sizes 3, 1, 1 keep just the first group, while 1, 1, 1 and 3, 1 keep all of theirs.
    const int32_t mn = G > 2 && anyPair ? 2 : 1;
    bool ok = true;
    for (int32_t i = 0; i < G && ok; ++i) {
        const Group& g = groups[i];
        if (g.n < mn) {
            continue;
        }
        // Adding n before dividing by 2n rounds the mean to nearest: x values 10 and 11 give (2 +
        // 42) / 4 = 11. Confidence stays a sum, and n becomes the neighbour count that weights a
        // later merge.
        const int64_t n2 = 2LL * g.n;
        const VmjbHaarObject o = {g.confidence, static_cast<int32_t>((g.n + 2 * g.x) / n2),
                                  static_cast<int32_t>((g.n + 2 * g.y) / n2), static_cast<int32_t>((g.n + 2 * g.width) / n2),
                                  static_cast<int32_t>((g.n + 2 * g.height) / n2), g.n};
        ok = vfSeqPush(grouped, &o, memory) != nullptr;
    }
    vfFree(&block, memory);
    return ok;
}

// Nose and mouth searches: merges groups whose corners lie closer than a fifth of their widths.
void vmjb_MergeNearbyGroups(MMemMgr memory, VfSeq* grouped, VfSeq* result) {
    const int32_t n = grouped->total;
    if (n == 0) {
        return;
    }
    // One block holds the n objects followed by two arrays of n flag bytes; the objects come first
    // so that they stay aligned.
    void* block = vfAlloc(static_cast<uint32_t>(n) * (sizeof(VmjbHaarObject) + 2), memory);
    if (block == nullptr) {
        return;
    }
    VmjbHaarObject* objs = static_cast<VmjbHaarObject*>(block);
    uint8_t* assigned = reinterpret_cast<uint8_t*>(objs + n);
    uint8_t* member = assigned + n;
    for (int32_t i = 0; i < n; ++i) memcpy(&objs[i], vfGetSeqElem(grouped, i, nullptr), sizeof(VmjbHaarObject));
    memset(assigned, 0, static_cast<size_t>(n) * 2);
    bool progress = true;
    while (progress) {
        progress = false;
        memset(member, 0, static_cast<size_t>(n));
        int32_t members = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (assigned[i] != 0) {
                continue;
            }
            bool joins = members == 0;
            for (int32_t m = 0; m < n && !joins; ++m) {
                if (member[m] == 0) {
                    continue;
                }
                const double dx = static_cast<double>(objs[m].x) - objs[i].x;
                const double dy = static_cast<double>(objs[m].y) - objs[i].y;
                const int64_t d = static_cast<int64_t>(sqrt(dx * dx + dy * dy));
                // The width sum is made even before the division: widths 20 and 21 give 40 / 5 =
                // 8. The distance is truncated first, so 7.9 joins and 8.0 does not.
                const int64_t lim = ((static_cast<int64_t>(objs[m].width) + objs[i].width) & ~1LL) / 5;
                joins = d < lim;
            }
            if (joins) {
                member[i] = 1;
                assigned[i] = 1;
                ++members;
                progress = true;
            }
        }
        if (members == 0) {
            break;
        }
        // Position and size are means weighted by neighbour count and truncated: x = 10 with 3
        // neighbours and x = 14 with 1 give 44 / 4 = 11. The confidence is the lowest among the
        // members.
        int64_t least = 0;
        int64_t sx = 0, sy = 0, sw = 0, sh = 0, sn = 0;
        bool first = true;
        for (int32_t i = 0; i < n; ++i) {
            if (member[i] == 0) {
                continue;
            }
            const VmjbHaarObject& o = objs[i];
            if (first || o.confidence < least) {
                least = o.confidence;
                first = false;
            }
            sx += static_cast<int64_t>(o.x) * o.neighbours;
            sy += static_cast<int64_t>(o.y) * o.neighbours;
            sw += static_cast<int64_t>(o.width) * o.neighbours;
            sh += static_cast<int64_t>(o.height) * o.neighbours;
            sn += o.neighbours;
        }
        // Avoids dividing by zero. The members are already assigned, so the next round still moves
        // on.
        if (sn <= 0) {
            continue;
        }
        const VmjbHaarObject out = {least, static_cast<int32_t>(sx / sn), static_cast<int32_t>(sy / sn),
                                    static_cast<int32_t>(sw / sn), static_cast<int32_t>(sh / sn), static_cast<int32_t>(sn)};
        if (vfSeqPush(result, &out, memory) == nullptr) {
            break;
        }
    }
    vfFree(&block, memory);
}

// Fills `scales` and returns how many were written. `ratio` is the largest scale whose window
// width fits the shorter image side less one pixel. A nonzero `sweep` replaces the caller's step
// with 1.1 and serves indexes 0 and 1 only.
int32_t vmjb_HaarSweep(int32_t index, int32_t windowWidth, int32_t width, int32_t height, double step, int32_t sweep,
                       double* scales, int32_t capacity, int32_t* progressScales) {
    const double ratio = static_cast<double>((width < height ? width : height) - 1) / windowWidth;
    int32_t n = 0;
    if (progressScales != nullptr) {
        *progressScales = 0;
    }
    if (sweep != 0) {
        step = 1.1;
    }
    if (index == 0) {
        // The face schedule climbs past the ratio, then walks back down so that large windows come
        // first. Ratio 5 and step 1.5 climb through 2, 3, 4.5 and 6.75, giving k = 3 and the
        // scales 4.5, 3, 2. A full array cuts off the smallest scales.
        double scale = 2.0;
        int32_t k = 0;
        while (ratio > scale) {
            scale *= step;
            ++k;
        }
        if (progressScales != nullptr && sweep == 0) {
            *progressScales = k;
        }
        for (scale /= step; scale >= 2.0 && n < capacity; scale /= step) scales[n++] = scale;
        return n;
    }
    if (sweep != 0 && index != 1) {
        return 0;
    }
    // The other searches run upward, so a full array cuts off the largest scales. The starting
    // values must agree with `smin` in the detector, which sizes the position mask from them.
    for (double scale = index == 1 ? 1.5 : 1.0; scale <= ratio && n < capacity; scale *= step) scales[n++] = scale;
    return n;
}

int32_t vmjb_SimilarRects(const void* pa, const void* pb, void*) {
    VmjbHaarObject a;
    VmjbHaarObject b;
    memcpy(&a, pa, sizeof(a));
    memcpy(&b, pb, sizeof(b));
    const int32_t d = static_cast<int32_t>(0.2 * a.width + 0.5);
    const int64_t dx = static_cast<int64_t>(b.x) - a.x;
    const int64_t dy = static_cast<int64_t>(b.y) - a.y;
    return (dx <= d && -dx <= d && dy <= d && -dy <= d && b.width <= static_cast<int32_t>(1.2 * a.width + 0.5) &&
            a.width <= static_cast<int32_t>(1.2 * b.width + 0.5))
               ? 1
               : 0;
}

// Null means bad arguments, an image too small for the smallest window, or no memory for the
// result. An empty sequence means nothing was found, the search was cancelled or working memory
// ran out. The result lives in `storage`. `passed` becomes 1 only for real hits, not for fallback
// windows.
VfSeq* vmjb_vfHaarDetectObjects(MMemMgr memory, const VfImage* image, const VfImage* mask,
                                VmjbHidHaarCascade* cascade, VfMemStorage* storage, double scaleStep, int32_t index,
                                int32_t* passed, VmjbProgress progress, void* user, int32_t progressArg) {
    if (passed != nullptr) {
        *passed = 0;
    }
    // The step test is written as a negation so that NaN fails too; a step of 1 or less would keep
    // the scale schedule from ending.
    if (image == nullptr || image->data == nullptr || image->depth != kVfDepth8U || image->channels != 1 ||
        cascade == nullptr || cascade->tag != kVmjbCascadeTag || storage == nullptr || index < 0 || index > 3 ||
        !(scaleStep > 1.0)) {
        return nullptr;
    }
    const int32_t w = image->width;
    const int32_t h = image->height;
    const int32_t W0 = cascade->windowWidth;
    const int32_t H0 = cascade->windowHeight;
    const double step = scaleStep;
    const double smin = index == 0 ? 2.0 : (index == 1 ? 1.5 : 1.0);
    int32_t k = 0;
    bool sweptTwice = false;
    const bool keepBest = index == 1 || index == 2;
    // Grid size at the smallest scale, where positions lie 2 pixels apart. An image width of 100
    // and a window of 40 give 29 columns, the same as `nx` at scale 2. Larger scales need fewer,
    // so one mask serves them all.
    const int32_t hm = static_cast<int32_t>(((h - static_cast<int32_t>(H0 * smin + 0.5)) - 2) * 0.5 + 0.5);
    const int32_t wm = static_cast<int32_t>(((w - static_cast<int32_t>(W0 * smin + 0.5)) - 2) * 0.5 + 0.5);
    if (hm <= 0 || wm <= 0) {
        return nullptr;
    }
    VfSeq* result = vfCreateSeq(0, kVfSeqHeaderSize, sizeof(VmjbHaarObject), storage, memory);
    if (result == nullptr) {
        return nullptr;
    }
    // Hits, labels and groups live in a child storage, so releasing it at the end leaves only the
    // result in the caller's storage.
    VfMemStorage* temp = vfCreateChildMemStorage(storage, memory);
    VfSeq* hits = temp != nullptr ? vfCreateSeq(0, kVfSeqHeaderSize, sizeof(VmjbHaarObject), temp, memory) : nullptr;
    VfSeq* grouped = temp != nullptr ? vfCreateSeq(0, kVfSeqHeaderSize, sizeof(VmjbHaarObject), temp, memory) : nullptr;
    const int32_t pw = index == 0 && w >= 8 ? (w - 8) / 4 + 1 : 1;
    const int32_t ph = index == 0 && h >= 12 ? (h - 12) / 6 + 1 : 1;
    // The arena has a fixed size, so these terms must cover every allocation made from it below. A
    // new buffer needs its own term here, or an allocation may fail and the search returns empty.
    const int64_t headers = 4LL * VfArenaSize(sizeof(VfImage));
    const int64_t integrals = 2LL * (VfArenaSize(4LL * (w + 1) * (h + 1)) + VfArenaSize(sizeof(VfImage)));
    const int64_t extra = keepBest ? VfArenaSize(sizeof(Best) * static_cast<size_t>(w) * h)
                                   : (index == 0 ? VfArenaSize(static_cast<size_t>((pw + 4) * ph)) +
                                                       VfArenaSize(4LL * (pw + 1) * (ph + 1))
                                                 : 0);
    const int64_t capacity = headers + integrals + extra + VfArenaSize(static_cast<size_t>(wm) * hm) + 64;
    // The limit is checked in 64 bits before the narrowing cast. The 32-bit size products below
    // are evaluated only when the arena exists, that is, after this check.
    VfMemManager* arena = hits != nullptr && grouped != nullptr && capacity < static_cast<int64_t>(kVfAllocMax)
                              ? JORVATH_vfCreateMemManager(static_cast<int32_t>(capacity), memory)
                              : nullptr;
    VfImage* sum = arena != nullptr ? vfCreateImage(w + 1, h + 1, kVfDepth32S, 1, arena) : nullptr;
    VfImage* sq = arena != nullptr ? vfCreateImage(w + 1, h + 1, kVfDepth32S, 1, arena) : nullptr;
    uint8_t* passMask = arena != nullptr ? static_cast<uint8_t*>(JORVATH_vfAllocMem(wm * hm, arena)) : nullptr;
    Best* best = keepBest && arena != nullptr
                     ? static_cast<Best*>(JORVATH_vfAllocMem(static_cast<int32_t>(sizeof(Best)) * w * h, arena))
                     : nullptr;
    VfImage* P = index == 0 && arena != nullptr ? vfCreateImage(pw, ph, kVfDepth8U, 1, arena) : nullptr;
    VfImage* IP = index == 0 && arena != nullptr ? vfCreateImage(pw + 1, ph + 1, kVfDepth32S, 1, arena) : nullptr;
    const bool ready = sum != nullptr && sq != nullptr && passMask != nullptr && (!keepBest || best != nullptr) &&
                       (index != 0 || (P != nullptr && IP != nullptr));
    if (!ready) {
        JORVATH_vfDestroyMemManager(&arena);
        vfReleaseMemStorage(&temp, memory);
        return result;
    }
    // Zero means that no window is remembered at a pixel; only negative results can replace it.
    if (best != nullptr) {
        memset(best, 0, sizeof(Best) * static_cast<size_t>(w) * h);
    }
    vfIntegral(image, sum, sq);
    const int32_t* S = reinterpret_cast<const int32_t*>(sum->data);
    const ptrdiff_t sCols = sum->widthStep / 4;
    // The last integral element is the sum of the whole image. It is read as unsigned because a
    // large bright image can pass 2^31.
    const int64_t mean = static_cast<int64_t>(static_cast<uint32_t>(S[h * sCols + w])) / (static_cast<int64_t>(w) * h);
    BandMap band = {nullptr, 0, 0};
    if (index == 0) {
        for (int32_t y = 0; y < h - 12; y += 6) {
            for (int32_t x = 0; x < w - 8; x += 4) {
                // An 8 x 12 block minus three times its middle four rows is zero on flat areas and
                // positive where the middle is darker. Outer rows at 100 and middle rows at 50
                // give 8000 - 4800 = 3200, and the shift by 6 turns that into the difference, 50.
                const int32_t v = static_cast<int32_t>(Box(S, sCols, x, y, x + 8, y + 12) -
                                                       3 * Box(S, sCols, x, y + 4, x + 8, y + 8));
                P->data[(y / 6) * P->widthStep + x / 4] = static_cast<uint8_t>(v > 0 ? ((v >> 6) < 255 ? v >> 6 : 255) : 0);
            }
        }
        vfIntegral(P, IP, nullptr);
        band = {reinterpret_cast<const int32_t*>(IP->data), IP->widthStep / 4, IP->height};
    }
    const int32_t allStages = cascade->stageCount;
    const bool twoPasses = allStages > 2;
    const int32_t pass0Stages = twoPasses ? 2 : allStages;
    bool cancelled = false;
    bool appendFailed = false;
    bool progressed = false;
    int32_t scaleCount = 0;
    double schedule[kVmjbMaxScales];
    int32_t scheduled = vmjb_HaarSweep(index, W0, w, h, step, 0, schedule, kVmjbMaxScales, &k);
    for (int32_t si = 0;; ++si) {
        // The second sweep reuses the loop: si = -1 becomes 0 after the increment. If it yields no
        // scales, `sweptTwice` ends the loop at once.
        if (si == scheduled) {
            // A second, finer sweep when the first one found nothing (face and index-1 searches).
            if (sweptTwice || hits->total > 0 || (index != 0 && index != 1)) {
                break;
            }
            sweptTwice = true;
            scheduled = vmjb_HaarSweep(index, W0, w, h, step, 1, schedule, kVmjbMaxScales, nullptr);
            si = -1;
            continue;
        }
        const double scale = schedule[si];
        if (index == 0 && !progressed) {
            ++scaleCount;
            // Reports at most once, when the face search reaches two thirds of the first schedule;
            // with k = 3 that is the second scale. Cancelling here skips grouping, so the result
            // stays empty.
            if (3 * scaleCount >= 2 * k) {
                progressed = true;
                if (progress != nullptr && progress(progressArg / 4, 0, user) != 0) {
                    cancelled = true;
                    break;
                }
            }
        }
        // Grid step in 1/1024 pixel, at least 2 pixels even at smaller scales. Both passes turn a
        // grid index into a pixel with the same rounded formula, which must stay identical because
        // the mask stores grid indexes.
        const int32_t t = static_cast<int32_t>((scale > 2.0 ? scale : 2.0) * 1024);
        const int32_t winW = static_cast<int32_t>(W0 * scale + 0.5);
        const int32_t winH = static_cast<int32_t>(H0 * scale + 0.5);
        const int32_t nx = static_cast<int32_t>((static_cast<int64_t>(w - winW) * 1024 - (t >> 1)) / t);
        const int32_t ny = static_cast<int32_t>((static_cast<int64_t>(h - winH) * 1024 - (t >> 1)) / t);
        if (nx > 0 && ny > 0) {
            vmjb_SetImagesForHaarClassifierCascade(cascade, sum, sq, scale, index == 0 ? 2 : 0);
            // Marks from the previous scale belong to a different grid and would send pass 1 to
            // wrong positions.
            memset(passMask, 0, static_cast<size_t>(wm) * hm);
            const int32_t H = cascade->scaledHeight;
            // Cell edges for FaceTest. H = 40 gives 0, 6, 16, 15, 23, 32, 26: q[5] mirrors the
            // left cell to the right, and q[6] makes the lower cells as tall as the upper ones.
            const int32_t q[7] = {0, 3 * H / 20, 8 * H / 20, 15 * H / 40, 23 * H / 40,
                                  15 * H / 40 + 23 * H / 40 - 3 * H / 20, 2 * (8 * H / 20) - 3 * H / 20};
            // Keeps the lowest result at each pixel with its window size. The key is the pixel
            // rather than the grid cell, since all scales share this map.
            auto remember = [&](int32_t x, int32_t y, int32_t r) {
                if (best != nullptr && r < best[y * w + x].value) {
                    best[y * w + x] = Best{r, winW, winH};
                }
            };
            auto append = [&](int64_t confidence, int32_t x, int32_t y) {
                const VmjbHaarObject o = {confidence, x, y, winW, winH, 0};
                if (vfSeqPush(hits, &o, memory) == nullptr) {
                    appendFailed = true;
                }
            };
            // Pass 0: cheap tests (face) or the first two stages (nose, mouth) mark positions.
            cascade->stageCount = pass0Stages;
            for (int32_t j = 0; j < ny && j < hm && !appendFailed; ++j) {
                const int32_t y = static_cast<int32_t>((512 + static_cast<int64_t>(j) * t) >> 10);
                int32_t inc = 1;
                for (int32_t kk = 0; kk < nx && kk < wm && !appendFailed; kk += inc) {
                    const int32_t x = static_cast<int32_t>((512 + static_cast<int64_t>(kk) * t) >> 10);
                    if (index == 0) {
                        if (mask != nullptr && mask->data != nullptr) {
                            // The mask has half the image resolution and is sampled at the window
                            // centre: x = 40 and a width of 60 give 20 + 15 = 35, half of 70.
                            // Centres outside the mask count as masked out.
                            const int32_t mx = (x >> 1) + (winW >> 2);
                            const int32_t my = (y >> 1) + (winH >> 2);
                            if (mx >= mask->width || my >= mask->height ||
                                mask->data[static_cast<ptrdiff_t>(my) * mask->widthStep + mx] == 0) {
                                continue;
                            }
                        }
                        if (FaceTest(S, sCols, x, y, q) && BandTest(band, x, y, H, mean)) {
                            passMask[j * wm + kk] = 1;
                            // A marked face position skips the next two columns, so after column
                            // 10 the scan goes on at 13.
                            inc = 3;
                        } else {
                            inc = 1;
                        }
                        continue;
                    }
                    const int32_t r = vmjb_RunHaarClassifierCascade(cascade, x, y, 0);
                    if (r > 0) {
                        if (twoPasses) {
                            passMask[j * wm + kk] = 1;
                        } else {
                            append(0, x, y);  // a short cascade is complete after one pass
                        }
                    } else {
                        remember(x, y, r);
                    }
                }
            }
            cascade->stageCount = allStages;
            // Pass 1: the rest of the cascade at the marked positions.
            if (twoPasses || index == 0) {
                for (int32_t j = 0; j < ny && j < hm && !appendFailed; ++j) {
                    const int32_t y = static_cast<int32_t>((512 + static_cast<int64_t>(j) * t) >> 10);
                    for (int32_t kk = 0; kk < nx && kk < wm && !appendFailed; ++kk) {
                        if (passMask[j * wm + kk] == 0) {
                            continue;
                        }
                        const int32_t x = static_cast<int32_t>((512 + static_cast<int64_t>(kk) * t) >> 10);
                        if (index == 0) {
                            int64_t confidence = 0;
                            if (FaceCascade(cascade, x, y, &confidence)) {
                                append(confidence, x, y);
                            }
                            continue;
                        }
                        // Starts at stage 2, since a mark means the first two stages were passed.
                        const int32_t r = vmjb_RunHaarClassifierCascade(cascade, x, y, 2);
                        if (r > 0) {
                            append(0, x, y);
                        } else {
                            remember(x, y, r);
                        }
                    }
                }
            }
        }
        // Stops the search but keeps the hits gathered so far, which are still grouped below.
        if (appendFailed) {
            break;
        }
    }
    if (!cancelled) {
        if (hits->total > 0) {
            if (passed != nullptr) {
                *passed = 1;
            }
        } else if (best != nullptr) {
            // Finds the lowest remembered result, then turns every pixel holding it into a hit
            // with confidence 0. If nothing was remembered, m stays 0 and the scan is skipped.
            int32_t m = 0;
            for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) m = best[i].value < m ? best[i].value : m;
            for (int32_t y = 0; y < h && m < 0; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const Best& b = best[y * w + x];
                    if (b.value == m) {
                        const VmjbHaarObject o = {0, x, y, b.width, b.height, 0};
                        if (vfSeqPush(hits, &o, memory) == nullptr) {
                            // Ends the outer loop as well when a push fails.
                            y = h;
                            break;
                        }
                    }
                }
            }
        }
        if (vmjb_GroupHits(memory, hits, temp, grouped)) {
            if (index == 0) {
                for (int32_t i = 0; i < grouped->total; ++i) {
                    if (vfSeqPush(result, vfGetSeqElem(grouped, i, nullptr), memory) == nullptr) {
                        break;
                    }
                }
            } else {
                vmjb_MergeNearbyGroups(memory, grouped, result);
            }
        }
    }
    JORVATH_vfDestroyMemManager(&arena);
    vfReleaseMemStorage(&temp, memory);
    return result;
}

}  // namespace pexlin_features
