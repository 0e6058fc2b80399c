// Compact Haar cascades: loading a table into one block, binding it to integral images at a scale,
// and evaluating one window in integer fixed point.
#include <string.h>

#include <algorithm>

#include "vmjb_haar.h"

namespace pexlin_features {

namespace {

// Table fields are packed with no alignment; the first stage threshold, for example, starts at
// byte 11. Copying through memcpy avoids a misaligned read, and the value is taken in the host's
// byte order.
int64_t LoadS64(const uint8_t* p) {
    int64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}
uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Bound of a stage threshold and of the sum of a stage's largest leaves (Q40: 2^22 in units).
constexpr uint64_t kLeafBound = 1ull << 62;

// Negating after the cast to unsigned keeps the most negative value defined: it becomes 2^63,
// which the bound checks then reject.
uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Walks a table once to check it and count its stumps; false when it is truncated or malformed.
bool ScanTable(const uint8_t* table, uint32_t bytes, uint32_t* stumps) {
    // The header is seven bytes: a four-byte size word, the stage count, then the window width and
    // height. A table with zero stages passes this scan.
    if (bytes < 7) {
        return false;
    }
    const int32_t stages = table[4];
    const int32_t W = table[5];
    const int32_t H = table[6];
    if (W < 3 || H < 3) {
        return false;  // the variance window would be empty
    }
    // The offset is 64-bit, so sums such as at + 24 cannot wrap before they are compared with the
    // 32-bit table length.
    uint64_t at = 7;
    uint64_t n = 0;
    for (int32_t s = 0; s < stages; ++s) {
        if (at + 12 > bytes) {
            return false;
        }
        // A stage record takes 12 bytes: a 32-bit stump count and a 64-bit threshold. The count is
        // not trusted for sizing here; the walk has to find that many stumps within the table.
        const uint32_t k = LoadU32(table + at);
        if (Magnitude(LoadS64(table + at + 4)) > kLeafBound) {
            return false;
        }
        at += 12;
        // The stage's sum of leaves stays far inside 64 bits whatever the window.
        uint64_t reach = 0;
        for (uint32_t c = 0; c < k; ++c) {
            if (at + 24 > bytes) {
                return false;
            }
            const uint64_t leaf = std::max(Magnitude(LoadS64(table + at)), Magnitude(LoadS64(table + at + 8)));
            // Subtracting on the right keeps the test free of overflow, because reach never
            // exceeds kLeafBound. Only the larger leaf of each stump counts, since a window takes
            // just one of the two.
            if (leaf > kLeafBound - reach) {
                return false;
            }
            reach += leaf;
            const uint8_t rects = table[at + 23];
            at += 24;
            if (rects > 3) {
                return false;
            }
            // A stump's 24 fixed bytes are followed by its rectangles at five bytes each, so three
            // need 15. A count of one is a special form with a single byte, and zero has no tail.
            const uint64_t need = rects == 0 ? 0 : (rects == 1 ? 1 : 5u * rects);
            if (at + need > bytes) {
                return false;
            }
            if (rects >= 2) {
                for (uint32_t r = 0; r < rects; ++r) {
                    const uint8_t* p = table + at + 5 * r;
                    // The far edge may touch the window border but not pass it: with W = 24, x =
                    // 20 and width 4 is accepted, while width 5 fails.
                    if (p[1] + p[3] > W || p[2] + p[4] > H) {
                        return false;  // rectangles stay inside the training window
                    }
                }
            }
            at += need;
            if (++n > 0x00ffffffu) {
                return false;
            }
        }
    }
    *stumps = static_cast<uint32_t>(n);
    return true;
}

// Sums the pixels of a rectangle from its four integral image corners, all shifted by the window
// offset o. Unsigned arithmetic lets wrapped integral values cancel, so the result is right
// whenever the true sum fits in 32 bits.
inline int32_t RectSum(const VmjbScaledRect& r, ptrdiff_t o) {
    return static_cast<int32_t>(static_cast<uint32_t>(r.p0[o]) - static_cast<uint32_t>(r.p1[o]) -
                                static_cast<uint32_t>(r.p2[o]) + static_cast<uint32_t>(r.p3[o]));
}

// Keeps the low 32 bits of the product, without the undefined behaviour of signed overflow.
inline int32_t MulWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

// Integer square root rounded down, found one bit at a time by taking two bits of the input per
// step, high word first. For low = 9 and high = 0, the last two steps take the digits 2 and 1: the
// first leaves root 1 and remainder 1, the second makes the remainder 5, subtracts 5 and ends with
// root 3.
uint32_t vmjb_vfSqrt64(uint32_t low, uint32_t high) {
    uint32_t root = 0;
    uint32_t rem = 0;
    for (int32_t i = 0; i < 32; ++i) {
        const uint32_t word = i < 16 ? high : low;
        const int32_t shift = 30 - 2 * (i & 15);
        rem = (rem << 2) | ((word >> shift) & 3u);
        root <<= 1;
        // Once root is shifted, setting its low bit costs 2 * root + 1, so the bit is taken
        // exactly when the remainder covers that cost.
        if (rem > 2u * root) {
            rem -= 2u * root + 1u;
            root += 1;
        }
    }
    return root;
}

// Builds the cascade in a single allocation: the header, the stage array, then for each stage its
// classifier array followed by the parts those classifiers point to. Every internal pointer refers
// to this block, so it must not be moved by a plain copy, and one free releases it all. Failure
// returns null.
VmjbHidHaarCascade* vmjb_LoadHidCascade(MMemMgr memory, const uint8_t* table, uint32_t tableBytes) {
    uint32_t stumps = 0;
    // The copy loops below do no bounds checks of their own; they rely on this scan having
    // accepted the table.
    if (table == nullptr || !ScanTable(table, tableBytes, &stumps)) {
        return nullptr;
    }
    const uint32_t sizeWord = LoadU32(table);
    const int32_t S = table[4];
    const uint64_t needed = kVmjbLoadedHeader + static_cast<uint64_t>(kVmjbLoadedStage) * S +
                            static_cast<uint64_t>(kVmjbLoadedStump) * stumps;
    if (sizeWord < kVmjbLoadedHeader || sizeWord < needed) {
        return nullptr;  // a cascade cut short by its size word is never evaluated
    }
    const uint64_t bytes = sizeof(VmjbHidHaarCascade) + sizeof(VmjbHaarStage) * static_cast<uint64_t>(S) +
                           (sizeof(VmjbHaarClassifier) + sizeof(VmjbClassifierParts)) * static_cast<uint64_t>(stumps);
    if (bytes > kVfAllocMax) {
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(vfAlloc(static_cast<uint32_t>(bytes), memory));
    if (block == nullptr) {
        return nullptr;
    }
    // Later code depends on the zeros: a null sum.data marks a cascade without images, and a zero
    // width in rect[2] marks a feature without a third rectangle.
    memset(block, 0, static_cast<size_t>(bytes));
    VmjbHidHaarCascade* c = reinterpret_cast<VmjbHidHaarCascade*>(block);
    c->tag = kVmjbCascadeTag;
    c->stageCount = S;
    c->windowWidth = table[5];
    c->windowHeight = table[6];
    c->scaledWidth = c->windowWidth;
    c->scaledHeight = c->windowHeight;
    c->scale = 1.0;
    c->stages = reinterpret_cast<VmjbHaarStage*>(block + sizeof(VmjbHidHaarCascade));
    c->setUp = 1;
    c->reserved = S;  // no stage bound yet
    uint8_t* next = block + sizeof(VmjbHidHaarCascade) + sizeof(VmjbHaarStage) * static_cast<size_t>(S);
    const uint8_t* at = table + 7;
    for (int32_t s = 0; s < S; ++s) {
        VmjbHaarStage& st = c->stages[s];
        const uint32_t k = LoadU32(at);
        st.count = static_cast<int32_t>(k);
        st.threshold = LoadS64(at + 4);
        // Starts as true for a non-empty stage and is cleared by the first stump whose rectangle
        // count is not two. vmjb_StageSum uses it to skip the third rectangle test.
        st.twoRects = k > 0 ? 1 : 0;
        at += 12;
        st.classifiers = reinterpret_cast<VmjbHaarClassifier*>(next);
        next += sizeof(VmjbHaarClassifier) * k;
        for (uint32_t i = 0; i < k; ++i) {
            VmjbHaarClassifier& cl = st.classifiers[i];
            VmjbClassifierParts* parts = reinterpret_cast<VmjbClassifierParts*>(next);
            next += sizeof(VmjbClassifierParts);
            cl.count = 1;
            cl.feature = &parts->feature;
            cl.scaled = &parts->scaled;
            cl.leaves = parts->leaves;
            cl.threshold = &parts->threshold;
            cl.left = &parts->left;
            cl.right = &parts->right;
            memcpy(parts->leaves, at, 16);
            parts->left = at[16];
            parts->right = at[17];
            memcpy(&parts->threshold, at + 18, 4);
            parts->feature.tilted = at[22];
            const uint8_t rects = at[23];
            at += 24;
            if (rects != 2) {
                st.twoRects = 0;
            }
            if (rects == 1) {
                parts->feature.rect[0].x = at[0];
                at += 1;
            } else {
                for (uint32_t r = 0; r < rects; ++r) {
                    VmjbHaarRect& hr = parts->feature.rect[r];
                    hr.weight = at[0];
                    hr.x = at[1];
                    hr.y = at[2];
                    hr.width = at[3];
                    hr.height = at[4];
                    at += 5;
                }
            }
        }
    }
    return c;
}

// Reads four bytes without a length check, so a non-null table must hold at least that many.
uint32_t vmjb_HidCascadeSizeWord(const uint8_t* table) { return table != nullptr ? LoadU32(table) : 0; }

void vmjb_vfReleaseHidHaarClassifierCascade(VmjbHidHaarCascade** cascade, MMemMgr memory) {
    if (cascade == nullptr) {
        return;
    }
    if (*cascade == nullptr) {
        *cascade = nullptr;
        return;
    }
    // A block without the cascade tag is not freed, and the caller's pointer to it is left as it
    // was.
    if ((*cascade)->tag != kVmjbCascadeTag) {
        return;
    }
    void* block = *cascade;
    *cascade = nullptr;
    vfFree(&block, memory);
}

// Binds the cascade to a pair of integral images at one scale, turning features into direct
// pointers and fixed-point weights. The pointers refer to the image data, so the images must
// outlive their use, and a new image or scale needs another call before windows are run.
void vmjb_SetImagesForHaarClassifierCascade(VmjbHidHaarCascade* c, const VfImage* sum, const VfImage* sqsum,
                                            double scale, int32_t firstStage) {
    // Writing the scale test as a negation also turns away NaN, which would pass a plain scale <=
    // 0.0 check.
    if (c == nullptr || sum == nullptr || sqsum == nullptr || !(scale > 0.0) || sum->data == nullptr ||
        sqsum->data == nullptr || sum->depth != kVfDepth32S || sqsum->depth != kVfDepth32S ||
        sum->width != sqsum->width || sum->height != sqsum->height) {
        return;
    }
    VfMat head;
    if (vfGetMat(sum, &head, nullptr) == nullptr) {
        return;
    }
    c->sum = head;
    c->sum2 = head;
    if (vfGetMat(sqsum, &c->sqsum, nullptr) == nullptr) {
        return;
    }
    c->scale = scale;
    // vmjb_RunHaarClassifierCascade refuses to start below this stage, because the loop below
    // leaves earlier stages with whatever pointers they had.
    c->reserved = firstStage < 0 ? 0 : firstStage;  // first stage with scaled features
    const int32_t W = c->windowWidth;
    const int32_t H = c->windowHeight;
    c->scaledWidth = static_cast<int32_t>(scale * W + 0.5);
    c->scaledHeight = static_cast<int32_t>(scale * H + 0.5);
    // The variance window leaves out a border of one training pixel on each side, scaled. For W =
    // 24 and scale 1.5, b is 2, w is 33 and scaledWidth is 36.
    const int32_t b = static_cast<int32_t>(scale + 0.5);
    const int32_t w = static_cast<int32_t>((W - 2) * scale + 0.5);
    const int32_t h = static_cast<int32_t>((H - 2) * scale + 0.5);
    c->varianceArea = static_cast<int64_t>(w) * h;
    const ptrdiff_t sumCols = sum->widthStep / 4;
    const ptrdiff_t sqCols = sqsum->widthStep / 4;
    const int32_t* s = reinterpret_cast<const int32_t*>(sum->data);
    const int32_t* q = reinterpret_cast<const int32_t*>(sqsum->data);
    c->sumCorner[0] = s + b * sumCols + b;
    c->sumCorner[1] = s + b * sumCols + b + w;
    c->sumCorner[2] = s + (b + h) * sumCols + b;
    c->sumCorner[3] = s + (b + h) * sumCols + b + w;
    c->sqCorner[0] = q + b * sqCols + b;
    c->sqCorner[1] = q + b * sqCols + b + w;
    c->sqCorner[2] = q + (b + h) * sqCols + b;
    c->sqCorner[3] = q + (b + h) * sqCols + b + w;
    const int64_t A = c->varianceArea > 0 ? c->varianceArea : 1;
    // This is 2^62 / A, and the shifts by 42 below leave 2 / A and 3 / A as rounded Q20 numbers.
    // Dividing by the area here saves a division per window. With A = 1089, w2 is 1926 and w3 is
    // 2889.
    const int64_t inv = static_cast<int64_t>(4611686018427387904.0 / static_cast<double>(A));
    const int32_t w2 = static_cast<int32_t>((2 * inv + (1LL << 41)) >> 42);
    const int32_t w3 = static_cast<int32_t>((3 * inv + (1LL << 41)) >> 42);
    const int32_t Q = static_cast<int32_t>(scale * 1024);
    // Scales a coordinate in Q10 and rounds to nearest: at scale 1.5, Q is 1536 and 5 becomes 8.
    // Position and size round separately, so x = 5 with width 19 ends at 8 + 29 = 37, one past a
    // scaled width of 36.
    auto sc = [Q](int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(Q) * v + 512) >> 10); };
    for (int32_t st = firstStage < 0 ? 0 : firstStage; st < c->stageCount; ++st) {
        VmjbHaarStage& stage = c->stages[st];
        for (int32_t i = 0; i < stage.count; ++i) {
            const VmjbHaarFeature& f = *stage.classifiers[i].feature;
            VmjbScaledFeature& out = *stage.classifiers[i].scaled;
            const int32_t n = f.rect[2].width != 0 ? 3 : 2;
            int64_t weighted = 0;
            for (int32_t r = 0; r < 3; ++r) {
                VmjbScaledRect& o = out.rect[r];
                if (r >= n) {
                    // The null p0 is what vmjb_StageSum tests to leave out the third rectangle.
                    o = VmjbScaledRect{nullptr, nullptr, nullptr, nullptr, 0};
                    continue;
                }
                const VmjbHaarRect& hr = f.rect[r];
                const int32_t x = sc(hr.x);
                const int32_t y = sc(hr.y);
                const int32_t rw = sc(hr.width);
                const int32_t rh = sc(hr.height);
                o.p0 = s + y * sumCols + x;
                o.p1 = s + y * sumCols + x + rw;
                o.p2 = s + (y + rh) * sumCols + x;
                o.p3 = s + (y + rh) * sumCols + x + rw;
                const int64_t area = static_cast<int64_t>(rw) * rh;
                if (r > 0) {
                    // Any weight byte other than 2 is handled as 3. The first rectangle's own
                    // weight byte is not used at all.
                    o.weight = hr.weight == 2 ? w2 : w3;
                    weighted += o.weight * area;
                } else {
                    o.weight = static_cast<int32_t>(area);  // replaced below
                }
            }
            // The first weight can only be set once the others are summed: it is about -weighted /
            // a0, so that a uniformly bright area gives a feature value near zero despite rounded
            // sizes. An empty first rectangle gets weight 0, which avoids dividing by zero.
            const int64_t a0 = out.rect[0].weight;
            out.rect[0].weight = a0 != 0 ? static_cast<int32_t>(((a0 >> 1) - weighted) / a0) : 0;
        }
    }
}

// Computes the window's standard deviation in Q20 and leaves norm unwritten when it returns false.
// For area 100, S = 1000 and SQ = 10400, the difference is 40000; shifted by 16 its root is 51200,
// and 51200 * 4096 / 100 gives 2097152, which is 2.0.
bool vmjb_WindowNorm(const VmjbHidHaarCascade* c, int32_t x, int32_t y, int32_t* norm) {
    const ptrdiff_t i = static_cast<ptrdiff_t>(y) * (c->sum.step / 4) + x;
    const ptrdiff_t j = static_cast<ptrdiff_t>(y) * (c->sqsum.step / 4) + x;
    const int32_t S = static_cast<int32_t>(static_cast<uint32_t>(c->sumCorner[0][i]) - static_cast<uint32_t>(c->sumCorner[1][i]) -
                                           static_cast<uint32_t>(c->sumCorner[2][i]) + static_cast<uint32_t>(c->sumCorner[3][i]));
    const int32_t SQ = static_cast<int32_t>(static_cast<uint32_t>(c->sqCorner[0][j]) - static_cast<uint32_t>(c->sqCorner[1][j]) -
                                            static_cast<uint32_t>(c->sqCorner[2][j]) + static_cast<uint32_t>(c->sqCorner[3][j]));
    const uint64_t v = (static_cast<uint64_t>(c->varianceArea) * static_cast<uint64_t>(static_cast<int64_t>(SQ)) -
                        static_cast<uint64_t>(static_cast<int64_t>(S) * S))
                       << 16;
    const uint32_t high = static_cast<uint32_t>(v >> 32);
    const uint32_t low = static_cast<uint32_t>(v);
    // The top bit stands for a negative variance. As v is a multiple of 65536, the low word test
    // matches only zero, a perfectly flat window.
    if ((high & 0x80000000u) != 0 || (high == 0 && low <= 9999)) {
        return false;
    }
    const int64_t root = static_cast<int64_t>(vmjb_vfSqrt64(low, high)) << 12;
    const int64_t area = c->varianceArea > 0 ? c->varianceArea : 1;
    *norm = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(root / area)));
    return true;
}

int64_t vmjb_StageSum(const VmjbHaarStage* stage, ptrdiff_t o, int32_t norm) {
    int64_t sum = 0;
    for (int32_t k = 0; k < stage->count; ++k) {
        const VmjbHaarClassifier& cl = stage->classifiers[k];
        const VmjbScaledFeature& f = *cl.scaled;
        // The stump threshold is a Q31 fraction of the deviation, so the product lands in the same
        // Q20 as the feature value. A threshold of 2^28 (0.125) with a norm of 2.0 gives 262144,
        // or 0.25.
        const int32_t t = static_cast<int32_t>((static_cast<int64_t>(*cl.threshold) * norm) >> 31);
        uint32_t value = static_cast<uint32_t>(MulWrap(f.rect[0].weight, RectSum(f.rect[0], o))) +
                         static_cast<uint32_t>(MulWrap(f.rect[1].weight, RectSum(f.rect[1], o)));
        if (stage->twoRects == 0 && f.rect[2].p0 != nullptr) {
            value += static_cast<uint32_t>(MulWrap(f.rect[2].weight, RectSum(f.rect[2], o)));
        }
        int64_t leaf[2];
        memcpy(leaf, cl.leaves, sizeof(leaf));
        // A value equal to the threshold takes the second leaf. The 64-bit sum cannot overflow,
        // since ScanTable bounded the stage's largest leaves together.
        sum += static_cast<int32_t>(value) < t ? leaf[0] : leaf[1];
    }
    return sum;
}

// Returns 1 when the window passes every stage from startStage on, -1 when it cannot be evaluated,
// and -s when stage s rejects it. Rejection by stage 0 therefore gives 0, and only a positive
// result means acceptance.
int32_t vmjb_RunHaarClassifierCascade(VmjbHidHaarCascade* c, int32_t x, int32_t y, int32_t startStage) {
    // Scaled rectangles reach at most one pixel past the scaled window; unbound stages are never run.
    if (c == nullptr || c->sum.data == nullptr || x < 0 || y < 0 ||
        static_cast<int64_t>(x) + c->scaledWidth + 1 >= c->sum.cols ||
        static_cast<int64_t>(y) + c->scaledHeight + 1 >= c->sum.rows || startStage < c->reserved) {
        return -1;
    }
    int32_t norm = 0;
    if (!vmjb_WindowNorm(c, x, y, &norm)) {
        return -1;
    }
    // Starting past the last stage accepts any window that fits and has enough contrast.
    if (startStage >= c->stageCount) {
        return 1;
    }
    const ptrdiff_t o = static_cast<ptrdiff_t>(y) * (c->sum.step / 4) + x;
    for (int32_t s = startStage < 0 ? 0 : startStage; s < c->stageCount; ++s) {
        const VmjbHaarStage& stage = c->stages[s];
        if (vmjb_StageSum(&stage, o, norm) < stage.threshold + kVmjbStageEpsilon) {
            return -s;
        }
    }
    return 1;
}

}  // namespace pexlin_features
