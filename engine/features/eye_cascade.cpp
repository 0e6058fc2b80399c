// Eye look-up-table cascade: loading the table, the scaled feature geometry of the eleven kinds,
// stage evaluation and the three-scale detector with its grouping.
#include <math.h>
#include <string.h>

#include "vmjb_eye.h"

namespace pexlin_features {

namespace {

// The loop stops at the largest r with r * r <= 256 * i. For i = 2 the limit is 512: 22 * 22 = 484
// fits and 23 * 23 = 529 does not, so the entry is 22. The largest entry, for i = 255, is 255.
constexpr int32_t MakeRootEntry(int32_t i) {
    // floor(16 * sqrt(i)) by integer search.
    int32_t r = 0;
    while ((r + 1) * (r + 1) <= 256 * i) ++r;
    return r;
}

// Only the first 256 slots are filled. The other 36 stay zero through v(), so an index must be
// kept below 256 to get a real root.
struct RootTable {
    int32_t v[292];
    constexpr RootTable() : v() {
        for (int32_t i = 0; i < 256; ++i) v[i] = MakeRootEntry(i);
    }
};
constexpr RootTable kRoots;

// Table bytes have no guaranteed alignment, so the value is copied out instead of read through a
// cast pointer. It is taken in the byte order of the machine.
int32_t LoadS32(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Adds modulo 2^32, so sums that leave the signed range wrap in a defined way before the caller
// casts them back.
uint32_t AddU(uint32_t a, uint32_t b) { return a + b; }

// A rectangle in unscaled window units, four bytes as stored in the table. This is why the loader
// caps the window at 255 by 255.
struct Box4 {
    uint8_t x, y, w, h;
};

Box4 RectAt(const uint8_t* rects, int32_t i) { return Box4{rects[4 * i], rects[4 * i + 1], rects[4 * i + 2], rects[4 * i + 3]}; }

// Builds the scaled rectangles of one weak classifier; extents are the furthest column and row read.
struct FeatureBuilder {
    // Scale in 1/1024 units: a scale of 1.5 is 1536.
    int32_t S;
    // Elements per integral image row. The loader passes 0 because it only wants the extents,
    // which do not depend on it.
    int32_t rowLen;
    // Receives the rectangles; null when only maxX and maxY are being measured.
    EclScaledFeature* out;
    int32_t maxX;
    int32_t maxY;

    // Scales and rounds to nearest: with S = 1536, v = 5 gives (7680 + 512) >> 10 = 8.
    int32_t R(int32_t v) const { return (S * v + 512) >> 10; }
    // Half of the already rounded length, rounded up: 8 gives 4 and 7 also gives 4.
    int32_t Hf(int32_t v) const { return (R(v) + 1) >> 1; }
    // Doubles before scaling and halves afterwards, so the result is about the full scaled length,
    // not half of it. It can differ from R by one: with S = 1468 and v = 3 (4.3 scaled), R gives 4
    // while this gives (9 + 1) >> 1 = 5.
    int32_t H2(int32_t v) const { return (((2 * S * v + 512) >> 10) + 1) >> 1; }
    // A third of the rounded length, since 1365 / 4096 is nearly 1/3. A length of 8 gives 12968 >>
    // 12 = 3, and 7 gives 2.
    int32_t T(int32_t v) const { return (R(v) * 1365 + 2048) >> 12; }
    // Equals R(v) >> 2, a quarter rounded down: a scaled length of 7 gives 1.
    int32_t Q(int32_t v) const { return (S * v + 512) >> 12; }

    // Turns a box into offsets within the integral image, counted in elements. With rowLen = 101,
    // the box x = 10, y = 4, w = 6, h = 3 becomes offset 414, dx 6, dy 303. Boxes beyond
    // kEclMaxRects are not stored.
    void Add(int32_t x, int32_t y, int32_t w, int32_t h, int32_t weight) {
        if (out != nullptr && out->count < kEclMaxRects) {
            out->rect[out->count++] = EclRect{y * rowLen + x, w, h * rowLen, weight};
        }
        // The integral image is read at x + w and y + h themselves, so these are the last indices
        // touched, not one past them. RunStages relies on that in its bounds test. They grow even
        // when nothing is stored.
        maxX = x + w > maxX ? x + w : maxX;
        maxY = y + h > maxY ? y + h : maxY;
    }

    // Parts side by side (across) or stacked, `parts` of them, each with `weight`.
    void Row(int32_t x, int32_t y, int32_t pw, int32_t ph, int32_t parts, bool across, int32_t weight) {
        for (int32_t i = 0; i < parts; ++i) Add(across ? x + i * pw : x, across ? y : y + i * ph, pw, ph, weight);
    }

    // The weights of each kind cancel over the areas of its boxes, so an evenly lit patch gives 0.
    // Part sizes are rounded once and then reused for every part, because separately rounded parts
    // could differ in area and break that balance.
    void Build(int32_t kind, Box4 r1, Box4 r2) {
        if (out != nullptr) out->count = 0;
        // Equal heights mean the parts lie next to each other, so the width is divided and the
        // height kept. Otherwise the width comes from r2 and the height of r1 is divided.
        const bool eq = r1.h == r2.h;
        const int32_t X = R(r1.x);
        const int32_t Y = R(r1.y);
        switch (kind) {
            case 1:
            case 2: {
                // Two halves: side by side for kind 1, stacked for kind 2.
                const int32_t pw = eq ? Hf(r1.w) : R(r2.w);
                const int32_t ph = eq ? R(r1.h) : Hf(r1.h);
                Add(X, Y, pw, ph, 1);
                Add(kind == 1 ? X + pw : X, kind == 1 ? Y : Y + ph, pw, ph, -1);
                break;
            }
            case 3:
            case 4: {
                // Three equal bands weighted -1, 2, -1. The middle one counts twice to balance the
                // two outer ones.
                const int32_t pw = eq ? T(r1.w) : R(r2.w);
                const int32_t ph = eq ? R(r1.h) : T(r1.h);
                const bool across = kind == 3;
                Add(X, Y, pw, ph, -1);
                Add(across ? X + pw : X, across ? Y : Y + ph, pw, ph, 2);
                Add(across ? X + 2 * pw : X, across ? Y : Y + 2 * ph, pw, ph, -1);
                break;
            }
            case 5: {
                // A two by two checkerboard built from r1 alone: one diagonal is positive, the
                // other negative.
                const int32_t pw = Hf(r1.w);
                const int32_t ph = Hf(r1.h);
                Add(X, Y, pw, ph, 1);
                Add(X + pw, Y, pw, ph, -1);
                Add(X, Y + ph, pw, ph, -1);
                Add(X + pw, Y + ph, pw, ph, 1);
                break;
            }
            case 6: {
                // Both boxes take their size from r1, so their areas match. Only the position of
                // the second has to be derived, and the branches below pick it from how r2 lies
                // relative to r1.
                const int32_t pw = H2(r1.w);
                const int32_t ph = H2(r1.h);
                int32_t fx = X, fy = Y, sx = 0, sy = 0;
                if (r1.x == r2.x) {
                    // Same column: only the row of the second box comes from r2.
                    sx = X, sy = R(r2.y);
                } else if (r1.y == r2.y) {
                    sx = R(r2.x), sy = Y;
                } else if (r2.y - r1.y == (r1.h >> 1)) {
                    // The second box starts half a box height lower, so both its coordinates are
                    // scaled directly from r2.
                    sx = R(r2.x), sy = R(r2.y);
                } else if (r1.x >= r2.x) {
                    // The second box lies lower left. The first is placed relative to it, one
                    // scaled side to the right, so rounding cannot open a gap between them.
                    fx = R(r2.x) + H2(r1.h), fy = Y;
                    sx = R(r2.x), sy = Y + H2(r1.h);
                } else {
                    // The second box lies lower right and starts at the far corner of the first,
                    // again derived from the rounded size and not from r2.
                    sx = X + H2(r1.w), sy = Y + H2(r1.h);
                }
                Add(fx, fy, pw, ph, -1);
                Add(sx, sy, pw, ph, 1);
                break;
            }
            case 7: {
                // A w by h box and an h by w box touching at a corner; both cover w * h, so -1 and
                // 1 balance. With X = 10, Y = 5, w = 6, h = 2 the second box starts at (16, 7) and
                // is 2 wide and 6 high.
                const int32_t w = R(r1.w);
                const int32_t h = R(r1.h);
                if (r1.x < r2.x) {
                    Add(X, Y, w, h, -1);
                    Add(X + w, Y + h, h, w, 1);
                } else {
                    Add(R(r2.x) + h, Y, w, h, -1);
                    Add(R(r2.x), Y + h, h, w, 1);
                }
                break;
            }
            case 8:
            case 9:
            case 10:
            case 11: {
                // Kinds 8 and 9 use three parts, 10 and 11 use four; 8 and 10 run across, 9 and 11
                // downwards.
                const bool quarter = kind >= 10;
                const bool across = kind == 8 || kind == 10;
                const int32_t pw = eq ? (quarter ? Q(r1.w) : T(r1.w)) : R(r2.w);
                const int32_t ph = eq ? R(r1.h) : (quarter ? Q(r1.h) : T(r1.h));
                const int32_t parts = quarter ? 4 : 3;
                // The whole strip is subtracted part by part, then one part is added back with the
                // weight of the full count: four times -1 plus 4 is 0. With five boxes, the
                // four-part kinds need the most room in rect.
                Row(X, Y, pw, ph, parts, across, -1);
                if (eq) {
                    Add(R(r2.x), Y, pw, ph, parts);
                } else {
                    Add(X, R(r2.y), pw, ph, parts);
                }
                break;
            }
            default:
                break;
        }
    }
};

// Scales run from largest to smallest: k = 0 gives the smallest scale times 1.15^(scaleCount - 1),
// and each further step multiplies by 1 / 1.15.
double ScaleAt(int32_t scaleCount, int32_t k) {
    double s = kEclSmallestScale * pow(1.15, scaleCount - 1);
    for (int32_t i = 0; i < k; ++i) s *= 0.8695652173913044;
    return s;
}

// Floor of the square root, taking two bits of v per step from the top and settling one root bit
// each time. It works like JORVATH_ecl_vfSqrt_32 but covers 64 bits.
uint32_t Sqrt64(uint64_t v) {
    uint64_t root = 0;
    uint64_t rem = 0;
    for (int32_t i = 0; i < 32; ++i) {
        rem = (rem << 2) | ((v >> (62 - 2 * i)) & 3u);
        root <<= 1;
        if (rem > 2 * root) {
            rem -= 2 * root + 1;
            root += 1;
        }
    }
    return static_cast<uint32_t>(root);
}

// Rounds up to a multiple of 8: 13 becomes 16 and 16 stays 16.
uint32_t Align8(uint64_t n) { return static_cast<uint32_t>((n + 7) & ~7ULL); }

}  // namespace

// The macros spell out entries 0 to 255, each nesting four of the smaller one. The remaining 36
// elements have no initialiser and are therefore zero.
const int32_t JORVATH_ecl_vfSquareRootTable[292] = {
#define PEXLIN_R4(i) kRoots.v[i], kRoots.v[(i) + 1], kRoots.v[(i) + 2], kRoots.v[(i) + 3]
#define PEXLIN_R16(i) PEXLIN_R4(i), PEXLIN_R4((i) + 4), PEXLIN_R4((i) + 8), PEXLIN_R4((i) + 12)
#define PEXLIN_R64(i) PEXLIN_R16(i), PEXLIN_R16((i) + 16), PEXLIN_R16((i) + 32), PEXLIN_R16((i) + 48)
    PEXLIN_R64(0), PEXLIN_R64(64), PEXLIN_R64(128), PEXLIN_R64(192)
#undef PEXLIN_R64
#undef PEXLIN_R16
#undef PEXLIN_R4
};

// Floor of the square root by pairs of bits. For 10 (binary 10 10) the last two steps go: rem 2
// gives root 1 and rem 1; then rem 6 against 2 * 2 gives root 3.
uint32_t JORVATH_ecl_vfSqrt_32(uint32_t value) {
    uint32_t root = 0;
    uint32_t rem = 0;
    for (int32_t i = 0; i < 16; ++i) {
        rem = (rem << 2) | ((value >> (30 - 2 * i)) & 3u);
        root <<= 1;
        if (rem > 2u * root) {
            rem -= 2u * root + 1u;
            root += 1;
        }
    }
    return root;
}

// Exact floor below 256 and from 2^31 up; in between a fast approximation from the table. Zero and
// negative input give 0.
uint32_t JORVATH_ecl_VarianceRoot(int64_t var) {
    if (var <= 0) {
        return 0;
    }
    if (var >= (1LL << 31)) {
        return Sqrt64(static_cast<uint64_t>(var));
    }
    if (var < 256) {
        return static_cast<uint32_t>(JORVATH_ecl_vfSquareRootTable[var] >> 4);
    }
    int32_t m = 0;
    while ((var >> (2 * (m + 1))) != 0) ++m;  // floor(log2(var) / 2)
    // The even shift brings the index into 64..255, where the table is most precise, and the last
    // line undoes it. For 10000, m is 6, the index is 10000 >> 6 = 156, the entry is 199, and 199
    // >> 1 gives 99, where the true root is 100.
    const uint32_t t = static_cast<uint32_t>(JORVATH_ecl_vfSquareRootTable[var >> (2 * m - 6)]);
    return m < 7 ? t >> (7 - m) : t << (m - 7);
}

// Works in two passes: the first validates the table and counts the weak classifiers, the second
// fills one memory block without checking again. The table must not change in between. Returns
// null on a malformed table or failed allocation; the result is freed with
// JORVATH_ecl_ReleaseLUTHidCascade.
EclLUTHidCascade* JORVATH_ecl_LoadLUTHidCascade(MMemMgr memory, const uint8_t* table, uint32_t tableBytes,
                                                int32_t scaleCount, int32_t) {
    if (table == nullptr || tableBytes < 16 || scaleCount < 1 || scaleCount > 16) {
        return nullptr;
    }
    const int32_t stages = LoadS32(table + 4);
    const int32_t W = LoadS32(table + 8);
    const int32_t H = LoadS32(table + 12);
    // W and H must be at least 3 because the variance window is W - 2 by H - 2 and must not be
    // empty.
    if (stages < 0 || stages > 64 || W < 3 || H < 3 || W > 255 || H > 255) {
        return nullptr;
    }
    // Check the whole table before taking memory.
    uint64_t at = 16;
    uint64_t weakTotal = 0;
    for (int32_t s = 0; s < stages; ++s) {
        // The head must lie fully inside the table before any of its counts are read. The sum is
        // 64-bit, so it cannot wrap.
        if (at + kEclStageHeadBytes > tableBytes) {
            return nullptr;
        }
        const int32_t n = LoadS32(table + at);
        int64_t kindSum = 0;
        for (int32_t k = 0; k < kEclKinds; ++k) {
            const int32_t count = LoadS32(table + at + 4 + 4 * k);
            if (count < 0) {
                return nullptr;
            }
            kindSum += count;
        }
        // The kind counts must add up to n exactly. The loops that advance to the next non-empty
        // kind depend on it: they have no bound of their own and would run past the counts
        // otherwise.
        if (n < 0 || kindSum != n || n > 4096) {
            return nullptr;
        }
        const uint8_t* head = table + at;
        at += kEclStageHeadBytes;
        int32_t kind = 1;
        // Classifiers are stored grouped by kind, and count slot k belongs to kind k + 1. With
        // counts 0, 2, 1 the walk skips kind 1, then yields kinds 2, 2, 3.
        int32_t leftInKind = LoadS32(head + 4);
        for (int32_t i = 0; i < n; ++i) {
            while (leftInKind == 0) leftInKind = LoadS32(head + 4 + 4 * (kind++));
            --leftInKind;
            // Kind 5 records carry a third rectangle and so have their own length.
            const uint32_t bytes = kind == 5 ? kEclWeakBytesKind5 : kEclWeakBytes;
            if (at + bytes > tableBytes) {
                return nullptr;
            }
            const uint8_t* p = table + at;
            const int32_t rects = kind == 5 ? 3 : 2;
            for (int32_t r = 0; r < rects; ++r) {
                // Every rectangle must stay inside the window.
                if (p[4 * r] + p[4 * r + 2] > W || p[4 * r + 1] + p[4 * r + 3] > H) {
                    return nullptr;
                }
            }
            // Kind 6 pairs rectangles of one width, kind 7 a rectangle and its transpose.
            if ((kind == 6 && p[2] != p[6]) || (kind == 7 && p[2] == p[6])) {
                return nullptr;
            }
            at += bytes;
        }
        weakTotal += static_cast<uint64_t>(n);
    }
    const uint64_t perScaleFeatures = weakTotal * sizeof(EclScaledFeature) * static_cast<uint64_t>(scaleCount);
    // Must cover everything that take hands out below, since take has no bounds check: any new
    // array has to be added here too. The scaled feature arrays are counted without their
    // rounding, and 64 extra bytes are added per stage.
    const uint64_t bytes = Align8(sizeof(EclLUTHidCascade)) + Align8(8ULL * scaleCount) * 2 + Align8(8ULL * scaleCount) +
                           Align8(sizeof(EclStage) * static_cast<uint64_t>(stages)) +
                           static_cast<uint64_t>(stages) * Align8(sizeof(void*) * static_cast<uint64_t>(scaleCount)) +
                           weakTotal * (Align8(12) + 8 + kEclBins * 4) + perScaleFeatures + 64ULL * stages;
    // Compared in 64 bits, before the size is narrowed for the allocator.
    if (bytes > kVfAllocMax) {
        return nullptr;
    }
    // Carved at 8-byte offsets for its int64 areas and double scales: the block itself is 8-aligned.
    uint8_t* block = static_cast<uint8_t*>(MMemAllocAligned8(memory, static_cast<uint32_t>(bytes)));
    if (block == nullptr) {
        return nullptr;
    }
    // The zero fill matters: extents start their maximum at 0, and the null image pointers make
    // RunStages return 0 until images are bound.
    memset(block, 0, static_cast<size_t>(bytes));
    uint8_t* next = block;
    // Hands out consecutive pieces of the block, each starting at a multiple of 8.
    auto take = [&next](uint64_t n) {
        uint8_t* p = next;
        next += Align8(n);
        return p;
    };
    EclLUTHidCascade* c = reinterpret_cast<EclLUTHidCascade*>(take(sizeof(EclLUTHidCascade)));
    c->stageCount = stages;
    // The number of stages really filled in. RunStages uses the smaller of this and stageCount, so
    // a changed stageCount cannot lead past the array.
    c->loadedStages = stages;
    c->scaleCount = scaleCount;
    c->windowWidth = W;
    c->windowHeight = H;
    c->areas = reinterpret_cast<int64_t*>(take(8ULL * scaleCount));
    c->scales = reinterpret_cast<double*>(take(8ULL * scaleCount));
    c->extent = reinterpret_cast<int32_t*>(take(8ULL * scaleCount));
    for (int32_t k = 0; k < scaleCount; ++k) {
        const double s = kEclSmallestScale * pow(1.15, scaleCount - 1 - k);
        // Pixel count of the inner window, one unit in from each side, needed for the variance. At
        // scale 1.5 a side of 20 gives floor(27.5) = 27.
        c->areas[k] = static_cast<int64_t>(floor(s * (W - 2) + 0.5)) * static_cast<int64_t>(floor(s * (H - 2) + 0.5));
        c->scales[k] = ScaleAt(scaleCount, k);
    }
    c->stages = reinterpret_cast<EclStage*>(take(sizeof(EclStage) * static_cast<uint64_t>(stages)));
    at = 16;
    for (int32_t s = 0; s < stages; ++s) {
        EclStage& st = c->stages[s];
        const uint8_t* head = table + at;
        st.count = LoadS32(head);
        for (int32_t k = 0; k < kEclKinds; ++k) st.kinds[k] = LoadS32(head + 4 + 4 * k);
        st.threshold = LoadS32(head + 48);
        // Subtracted unsigned so that the smallest possible threshold wraps instead of
        // overflowing.
        st.thresholdMinus1 = static_cast<int32_t>(static_cast<uint32_t>(st.threshold) - 1u);
        at += kEclStageHeadBytes;
        const uint64_t n = static_cast<uint64_t>(st.count);
        st.luts = reinterpret_cast<int32_t*>(take(n * kEclBins * 4));
        st.bins = reinterpret_cast<int32_t*>(take(n * 8));
        st.perScale = reinterpret_cast<EclScaledFeature**>(take(sizeof(void*) * static_cast<uint64_t>(scaleCount)));
        for (int32_t k = 0; k < scaleCount; ++k) {
            st.perScale[k] = reinterpret_cast<EclScaledFeature*>(take(n * sizeof(EclScaledFeature)));
        }
        // A fixed stride of 12 bytes for every kind, so classifier i is found at 12 * i. Kinds
        // with two rectangles leave the last four bytes zero.
        st.rects = take(n * 12);
        int32_t kind = 1;
        int32_t leftInKind = st.kinds[0];
        for (uint64_t i = 0; i < n; ++i) {
            while (leftInKind == 0) leftInKind = st.kinds[kind++];
            --leftInKind;
            const uint8_t* p = table + at;
            const int32_t rectBytes = kind == 5 ? 12 : 8;
            memcpy(st.rects + 12 * i, p, static_cast<size_t>(rectBytes));
            memcpy(st.luts + kEclBins * i, p + rectBytes, kEclBins * 4);
            // The stored offset is subtracted, and 8192, half of 2^14, rounds the later shift by
            // 14 in RunStages.
            st.bins[2 * i] = static_cast<int32_t>(8192u - static_cast<uint32_t>(LoadS32(p + rectBytes + 192)));
            st.bins[2 * i + 1] = LoadS32(p + rectBytes + 196);
            at += kind == 5 ? kEclWeakBytesKind5 : kEclWeakBytes;
            // Furthest reach of the scaled feature at each scale.
            for (int32_t k = 0; k < scaleCount; ++k) {
                // Must use the same scale conversion as BindImages; otherwise the extents measured
                // here would not match the boxes built there.
                FeatureBuilder b = {static_cast<int32_t>(1024 * c->scales[k]), 0, nullptr, 0, 0};
                b.Build(kind, RectAt(st.rects + 12 * i, 0), RectAt(st.rects + 12 * i, 1));
                c->extent[2 * k] = b.maxX > c->extent[2 * k] ? b.maxX : c->extent[2 * k];
                c->extent[2 * k + 1] = b.maxY > c->extent[2 * k + 1] ? b.maxY : c->extent[2 * k + 1];
            }
        }
    }
    // The variance corners are read as well, so the extents must reach them even when every
    // feature box ends earlier.
    for (int32_t k = 0; k < scaleCount; ++k) {
        const double s = c->scales[k];
        const int32_t e = static_cast<int32_t>(floor(s + 0.5));
        const int32_t iw = static_cast<int32_t>(floor(s * (W - 2) + 0.5));
        const int32_t ih = static_cast<int32_t>(floor(s * (H - 2) + 0.5));
        c->extent[2 * k] = e + iw > c->extent[2 * k] ? e + iw : c->extent[2 * k];
        c->extent[2 * k + 1] = e + ih > c->extent[2 * k + 1] ? e + ih : c->extent[2 * k + 1];
    }
    return c;
}

// All arrays of the cascade live in the one block, so a single free releases them, and the
// caller's pointer is cleared.
void JORVATH_ecl_ReleaseLUTHidCascade(EclLUTHidCascade** cascade, MMemMgr memory) {
    if (cascade == nullptr || *cascade == nullptr) {
        return;
    }
    MMemFreeAligned8(memory, *cascade);
    *cascade = nullptr;
}

// Weighted sum of the boxes, each from four integral image corners. Unsigned arithmetic keeps it
// right modulo 2^32 even when the integral values have wrapped. The caller must have checked the
// extents, as nothing is checked here.
int32_t JORVATH_ecl_FeatureValue(const EclScaledFeature& f, const int32_t* sum, ptrdiff_t o) {
    uint32_t v = 0;
    for (int32_t r = 0; r < f.count; ++r) {
        const EclRect& e = f.rect[r];
        const int32_t* p = sum + o + e.offset;
        const uint32_t s = static_cast<uint32_t>(p[0]) - static_cast<uint32_t>(p[e.dx]) - static_cast<uint32_t>(p[e.dy]) +
                           static_cast<uint32_t>(p[e.dx + e.dy]);
        v += static_cast<uint32_t>(e.weight) * s;
    }
    return static_cast<int32_t>(v);
}

// Returns 1 when all stages pass, -i when stage i rejects, and 0 when the first stage rejects, the
// window is flat or the arguments do not fit. BindImages and then BindScale with the same k must
// come first, since the corner pointers belong to one scale.
int32_t JORVATH_ecl_RunStages(EclLUTHidCascade* c, int32_t x, int32_t y, int32_t k, int32_t* confidence) {
    if (confidence != nullptr) {
        *confidence = 0;
    }
    // The extents are the last column and row read, so a window reaching exactly cols or rows is
    // already outside.
    if (c == nullptr || c->sum.data == nullptr || k < 0 || k >= c->scaleCount || x < 0 || y < 0 ||
        x + c->extent[2 * k] >= c->sum.cols || y + c->extent[2 * k + 1] >= c->sum.rows || c->sumCorner[0] == nullptr) {
        return 0;
    }
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * c->sum.cols + x;
    const int64_t sum = static_cast<int64_t>(c->sumCorner[0][o]) - c->sumCorner[1][o] - c->sumCorner[2][o] + c->sumCorner[3][o];
    // The difference is taken modulo 2^32 and then widened as unsigned, so it is correct as long
    // as the squares within the window sum to less than 2^32, even if the running total wrapped.
    const int64_t sq = static_cast<int64_t>(static_cast<uint32_t>(c->sqCorner[0][o]) - static_cast<uint32_t>(c->sqCorner[1][o]) -
                                            static_cast<uint32_t>(c->sqCorner[2][o]) + static_cast<uint32_t>(c->sqCorner[3][o]));
    // Variance times the squared pixel count, which avoids a division. Two pixels 1 and 3 give 2 *
    // 10 - 4 * 4 = 4.
    const int64_t var = c->areas[k] * sq - sum * sum;
    if (var <= 0) {
        return 0;
    }
    const uint32_t d = JORVATH_ecl_VarianceRoot(var);
    // Reciprocal in units of 2^-28, so each feature needs a multiplication instead of a division.
    // For d = 1000 it is 268435.
    const int32_t inv = static_cast<int32_t>((1u << 28) / (d != 0 ? d : 1u));
    const int32_t* S = reinterpret_cast<const int32_t*>(c->sum.data);
    const int32_t stages = c->stageCount < c->loadedStages ? c->stageCount : c->loadedStages;
    uint32_t conf = 0;
    for (int32_t i = 0; i < stages; ++i) {
        const EclStage& st = c->stages[i];
        const EclScaledFeature* features = st.perScale[k];
        uint32_t g = 0;
        for (int32_t wk = 0; wk < st.count; ++wk) {
            const int32_t f = JORVATH_ecl_FeatureValue(features[wk], S, o);
            const uint32_t offset = static_cast<uint32_t>(st.bins[2 * wk]);
            const uint32_t factor = static_cast<uint32_t>(st.bins[2 * wk + 1]);
            // Feature value divided by the deviation, in 1/16384 units, less the stored offset.
            // With f = 500, d = 1000 and a stored offset of 0, (134217500 + 8192) >> 14 = 8192,
            // which is one half.
            const int32_t t = static_cast<int32_t>(AddU(offset, static_cast<uint32_t>(inv) * static_cast<uint32_t>(f))) >> 14;
            // Adding 2^20, half of 2^21, rounds to the nearest bin. The clamp below sends values
            // outside the table to its first or last entry.
            int32_t bin = static_cast<int32_t>(AddU(factor * static_cast<uint32_t>(t), 1u << 20)) >> 21;
            bin = bin < 0 ? 0 : (bin > kEclBins - 1 ? kEclBins - 1 : bin);
            g += static_cast<uint32_t>(st.luts[kEclBins * wk + bin]);
        }
        // A stage passes when g is at least the threshold: equality gives a margin of 1, one less
        // gives 0.
        const int32_t margin = static_cast<int32_t>(g - static_cast<uint32_t>(st.thresholdMinus1));
        if (margin < 1) {
            return -i;
        }
        // Each passed stage adds its margin shifted down by 10 bits, so a margin of 5000 adds 4.
        conf += static_cast<uint32_t>(static_cast<int32_t>(g - static_cast<uint32_t>(st.threshold) + 1u) >> 10);
    }
    if (confidence != nullptr) {
        *confidence = static_cast<int32_t>(conf);
    }
    return 1;
}

// Grouping test for the partition. Positions may differ by about a fifth of the size of a, and
// widths by a factor of about 1.2: for a width of 40 that is (40 + 2) / 5 = 8 pixels and at most
// 242 / 5 = 48. Heights are not compared, because a candidate's width and height come from the
// same scale.
int32_t JORVATH_ecl_SimilarRects(const void* pa, const void* pb, void*) {
    EclCandidate a;
    EclCandidate b;
    memcpy(&a, pa, sizeof(a));
    memcpy(&b, pb, sizeof(b));
    const int64_t dx = static_cast<int64_t>(b.x) - a.x;
    const int64_t dy = static_cast<int64_t>(b.y) - a.y;
    return (dx <= (a.width + 2) / 5 && -dx <= (a.width + 2) / 5 && dy <= (a.height + 2) / 5 &&
            -dy <= (a.height + 2) / 5 && b.width <= (6 * a.width + 2) / 5 && a.width <= (6 * b.width + 2) / 5)
               ? 1
               : 0;
}

// Attaches the two integral images and rebuilds the boxes of all classifiers at all scales,
// because their offsets contain the row length. On a mismatch sum.data is cleared, which turns
// BindScale and RunStages into no-ops. Rows must be packed, since offsets count elements and not
// bytes.
void JORVATH_ecl_BindImages(EclLUTHidCascade* c, const VfImage* sum, const VfImage* sqsum) {
    if (c == nullptr || JORVATH_ecl_vfGetMat(sum, &c->sum, nullptr) == nullptr ||
        JORVATH_ecl_vfGetMat(sqsum, &c->sqsum, nullptr) == nullptr || c->sum.cols != c->sqsum.cols ||
        c->sum.rows != c->sqsum.rows || c->sum.step != 4 * c->sum.cols) {
        if (c != nullptr) {
            c->sum.data = nullptr;
        }
        return;
    }
    const int32_t rowLen = c->sum.cols;
    for (int32_t s = 0; s < c->loadedStages; ++s) {
        EclStage& st = c->stages[s];
        int32_t kind = 1;
        int32_t leftInKind = st.kinds[0];
        for (int32_t i = 0; i < st.count; ++i) {
            while (leftInKind == 0) leftInKind = st.kinds[kind++];
            --leftInKind;
            for (int32_t k = 0; k < c->scaleCount; ++k) {
                // Build resets the count first, so binding again replaces the earlier boxes.
                FeatureBuilder b = {static_cast<int32_t>(1024 * c->scales[k]), rowLen, &st.perScale[k][i], 0, 0};
                b.Build(kind, RectAt(st.rects + 12 * i, 0), RectAt(st.rects + 12 * i, 1));
            }
        }
    }
}

// Sets the four variance corners for scale k; call it after BindImages and before RunStages for
// that scale.
void JORVATH_ecl_BindScale(EclLUTHidCascade* c, int32_t k) {
    if (c == nullptr || c->sum.data == nullptr || k < 0 || k >= c->scaleCount) {
        return;
    }
    const double s = c->scales[k];
    const int32_t rowLen = c->sum.cols;
    const int32_t e = static_cast<int32_t>(floor(s + 0.5));
    const int32_t iw = static_cast<int32_t>(floor(s * (c->windowWidth - 2) + 0.5));
    const int32_t ih = static_cast<int32_t>(floor(s * (c->windowHeight - 2) + 0.5));
    // Order is top left, top right, bottom left, bottom right, matching the signs in RunStages.
    // With rowLen = 101, e = 2 and iw = ih = 27 the offsets are 204, 231, 2931 and 2958.
    const ptrdiff_t corner[4] = {e * rowLen + e, e * rowLen + e + iw, (e + ih) * rowLen + e, (e + ih) * rowLen + e + iw};
    const int32_t* S = reinterpret_cast<const int32_t*>(c->sum.data);
    const int32_t* Q = reinterpret_cast<const int32_t*>(c->sqsum.data);
    for (int32_t i = 0; i < 4; ++i) {
        c->sumCorner[i] = S + corner[i];
        c->sqCorner[i] = Q + corner[i];
    }
}

// Returns a sequence in the caller's storage, empty when the input is unsuitable or nothing is
// found, and null without storage or when the sequence cannot be created. The images and corners
// are bound into the cascade during the call, so one cascade cannot serve two calls at the same
// time.
VfSeq* JORVATH_ecl_HaarDetectObjects(const VfImage* image, EclLUTHidCascade* c, VfMemStorage* storage, MMemMgr memory,
                                     int32_t minNeighbours) {
    if (storage == nullptr) {
        return nullptr;
    }
    VfSeq* result = JORVATH_ecl_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(EclObject), storage, memory);
    if (result == nullptr || image == nullptr || image->data == nullptr || image->depth != kVfDepth8U ||
        image->channels != 1 || c == nullptr) {
        return result;
    }
    const int32_t W = image->width;
    const int32_t H = image->height;
    // Integral images have one more row and column than the source, for the leading zeros.
    VfImage* sum = JORVATH_ecl_vfCreateImage(W + 1, H + 1, kVfDepth32S, 1, memory);
    VfImage* sq = JORVATH_ecl_vfCreateImage(W + 1, H + 1, kVfDepth32S, 1, memory);
    // Working sequences go into a child storage, so one release at the end drops them while the
    // result stays in the caller's storage.
    VfMemStorage* temp = JORVATH_ecl_vfCreateChildMemStorage(storage, memory);
    VfSeq* candidates = temp != nullptr ? JORVATH_ecl_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(EclCandidate), temp, memory)
                                        : nullptr;
    VfSeq* classes = temp != nullptr ? JORVATH_ecl_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(EclObject), temp, memory)
                                     : nullptr;
    if (sum == nullptr || sq == nullptr || candidates == nullptr || classes == nullptr) {
        JORVATH_ecl_vfReleaseImage(&sum, memory);
        JORVATH_ecl_vfReleaseImage(&sq, memory);
        JORVATH_ecl_vfReleaseMemStorage(&temp, memory);
        return result;
    }
    JORVATH_ecl_vfIntegral(image, sum, sq);
    JORVATH_ecl_BindImages(c, sum, sq);
    bool full = false;
    for (int32_t k = 0; k < c->scaleCount && !full; ++k) {
        const double s = c->scales[k];
        // Step between positions in 1/1024 pixel, never under two pixels: scale 1.5 gives 2048,
        // scale 3.2 gives 3276.
        const int32_t g = static_cast<int32_t>(floor(1024 * (s > 2.0 ? s : 2.0)));
        const int32_t wW = static_cast<int32_t>(floor(s * c->windowWidth + 0.5));
        const int32_t wH = static_cast<int32_t>(floor(s * c->windowHeight + 0.5));
        // Number of steps that fit, less half a step. With H = 100, wH = 60 and g = 2048 this is
        // 39936 / 2048 = 19 rows, the last at y = 36.
        const int32_t rows = static_cast<int32_t>((static_cast<int64_t>(H - wH) * 1024 - g / 2) / g);
        const int32_t cols = static_cast<int32_t>((static_cast<int64_t>(W - wW) * 1024 - g / 2) / g);
        // A window too large for the image only skips this scale, as the following ones are
        // smaller.
        if (rows <= 0 || cols <= 0) {
            continue;
        }
        JORVATH_ecl_BindScale(c, k);
        for (int32_t r = 0; r < rows && !full; ++r) {
            const int32_t y = static_cast<int32_t>((512 + static_cast<int64_t>(r) * g) >> 10);
            int32_t j = 0;
            int64_t q = 0;
            while (j < cols) {
                const int32_t x = static_cast<int32_t>((q + 512) >> 10);
                int32_t confidence = 0;
                const int32_t result1 = JORVATH_ecl_RunStages(c, x, y, k, &confidence);
                if (result1 > 0) {
                    const EclCandidate cand = {x, y, wW, wH, 0, confidence};
                    // A failed push ends the scan at all scales, but the candidates found so far
                    // are still used.
                    if (JORVATH_ecl_vfSeqPush(candidates, &cand, memory) == nullptr) {
                        full = true;
                        break;
                    }
                }
                // A window rejected after the first stage was a near miss, so the next column is
                // tried. A hit or a result of 0 skips one column: with g = 2048, x moves on by 4
                // instead of 2.
                const int32_t steps = result1 < 0 ? 1 : 2;
                j += steps;
                q += static_cast<int64_t>(steps) * g;
            }
        }
    }
    // Without grouping every candidate is reported as it is, counted as one neighbour.
    if (minNeighbours <= 0) {
        for (int32_t i = 0; i < candidates->total; ++i) {
            EclCandidate cand;
            memcpy(&cand, JORVATH_ecl_vfGetSeqElem(candidates, i, nullptr), sizeof(cand));
            const EclObject o = {cand.x, cand.y, cand.width, cand.height, 1, cand.confidence};
            if (JORVATH_ecl_vfSeqPush(result, &o, memory) == nullptr) break;
        }
    } else {
        VfSeq* labels = nullptr;
        // Gives each candidate a group label; labels and candidates share the same index, which
        // the summing loop below depends on.
        const int32_t G = JORVATH_ecl_vfPartitionSeq(memory, candidates, temp, &labels, JORVATH_ecl_SimilarRects,
                                                     nullptr, 0);
        struct Acc {
            int64_t x, y, w, h, conf;
            int32_t n;
        };
        void* accBlock = G > 0 ? JORVATH_ecl_vfAlloc(static_cast<uint32_t>(sizeof(Acc)) * static_cast<uint32_t>(G), memory)
                               : nullptr;
        if (accBlock != nullptr && labels != nullptr) {
            Acc* acc = static_cast<Acc*>(accBlock);
            for (int32_t i = 0; i < candidates->total; ++i) {
                EclCandidate cand;
                memcpy(&cand, JORVATH_ecl_vfGetSeqElem(candidates, i, nullptr), sizeof(cand));
                int32_t label = -1;
                memcpy(&label, JORVATH_ecl_vfGetSeqElem(labels, i, nullptr), sizeof(label));
                if (label < 0 || label >= G) continue;
                acc[label].x += cand.x;
                acc[label].y += cand.y;
                acc[label].w += cand.width;
                acc[label].h += cand.height;
                acc[label].conf += cand.confidence;
                acc[label].n += 1;
            }
            int32_t N = 0;
            // Only the largest groups survive, provided they reach minNeighbours. Group sizes 7, 7
            // and 3 keep both groups of 7.
            for (int32_t i = 0; i < G; ++i) N = acc[i].n > N ? acc[i].n : N;
            for (int32_t i = 0; i < G; ++i) {
                const Acc& a = acc[i];
                if (a.n < minNeighbours || a.n != N) continue;
                const int64_t n2 = 2LL * a.n;
                // Averages rounded to nearest: x values 10, 11 and 11 give (3 + 64) / 6 = 11. The
                // confidence average is truncated instead.
                const EclObject o = {static_cast<int32_t>((a.n + 2 * a.x) / n2), static_cast<int32_t>((a.n + 2 * a.y) / n2),
                                     static_cast<int32_t>((a.n + 2 * a.w) / n2), static_cast<int32_t>((a.n + 2 * a.h) / n2),
                                     a.n, static_cast<int32_t>(a.conf / a.n)};
                if (JORVATH_ecl_vfSeqPush(classes, &o, memory) == nullptr) break;
            }
            // Objects inside a stronger neighbour (or weak ones inside any other) are dropped.
            for (int32_t i = 0; i < classes->total; ++i) {
                EclObject o1;
                memcpy(&o1, JORVATH_ecl_vfGetSeqElem(classes, i, nullptr), sizeof(o1));
                bool dropped = false;
                for (int32_t j = 0; j < classes->total && !dropped; ++j) {
                    if (j == i) continue;
                    EclObject o2;
                    memcpy(&o2, JORVATH_ecl_vfGetSeqElem(classes, j, nullptr), sizeof(o2));
                    // o2 is widened by a fifth of its size on each side before testing whether o1
                    // lies inside: a width of 40 adds 8 pixels left and right.
                    const int32_t dx = static_cast<int32_t>(floor(0.2 * o2.width + 0.5));
                    const int32_t dy = static_cast<int32_t>(floor(0.2 * o2.height + 0.5));
                    const int32_t strong = 3 > o1.neighbours ? 3 : o1.neighbours;
                    dropped = o1.x >= o2.x - dx && o1.y >= o2.y - dy && o1.x + o1.width <= o2.x + o2.width + dx &&
                              o1.y + o1.height <= o2.y + o2.height + dy &&
                              (o2.neighbours > strong || o1.neighbours < 3);
                }
                if (!dropped && JORVATH_ecl_vfSeqPush(result, &o1, memory) == nullptr) break;
            }
        }
        JORVATH_ecl_vfFree(&accBlock, memory);
    }
    // The cascade outlives this call but the integral images do not, so all pointers into them are
    // cleared. RunStages then returns 0 until new images are bound.
    for (int32_t i = 0; i < 4; ++i) {
        c->sumCorner[i] = nullptr;
        c->sqCorner[i] = nullptr;
    }
    c->sum.data = nullptr;
    c->sqsum.data = nullptr;
    JORVATH_ecl_vfReleaseMemStorage(&temp, memory);
    JORVATH_ecl_vfReleaseImage(&sum, memory);
    JORVATH_ecl_vfReleaseImage(&sq, memory);
    return result;
}

}  // namespace pexlin_features
