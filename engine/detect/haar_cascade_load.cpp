// Haar-LUT cascade tables: checked walk, loading (base and mirror), scaled and rotated feature
// rectangles, the set-up of offset and packed words, and the binding of a window scale.
#include <string.h>

#include "fpvf_haar_cascade.h"
#include "fpvf_haar_internal.h"
#include "fpvf_words.h"

namespace pexlin_detect {

namespace {

// A box must have at least one column and one row, and its right and bottom edges may touch the
// window border but not pass it: x 15 with w 5 fits a window of 20, w 6 does not.
bool BoxInside(uint32_t word, int32_t w, int32_t h) {
    const HaarBox b = HaarUnpack(word);
    return b.w >= 1 && b.h >= 1 && b.x + b.w <= w && b.y + b.h <= h;
}

// WalkTable fills one of these per stage while it checks the table, so the loader can size its
// allocations and find each record's blocks without repeating the checks. k[0] is the count of
// kind 1, so kind is always one more than the index.
struct StageHead {
    int32_t n;
    int32_t k[kHaarKinds];
    int32_t threshold;
    int32_t words;      // offset words per scale and rotation
    uint32_t features;  // byte offset of the feature records from the stage record
    uint32_t lut1;      // byte offset of LUT block 1
    uint32_t lut2;      // byte offset of LUT block 2 (mirror: none)
};

// Upper bound on features of one stage: far above any trained stage, and small enough that no byte
// count below overflows.
constexpr int32_t kMaxStageFeatures = 1 << 16;

// Walks the stages without reading past tableBytes. Fills heads when given; returns the total feature
// count, or -1 when the table is malformed.
int64_t WalkTable(const uint8_t* table, uint32_t tableBytes, bool mirror, int32_t stageCount, int32_t w, int32_t h,
                  StageHead* heads) {
    // Held in 64 bits so that adding a stage's size cannot wrap before it is compared with
    // tableBytes.
    uint64_t at = kHaarHeaderBytes;
    int64_t total = 0;
    for (int32_t i = 0; i < stageCount; ++i) {
        // The first test keeps the unsigned subtraction in the second from wrapping when at is
        // past the end.
        if (at > tableBytes || tableBytes - at < kHaarStageRecordBytes) {
            return -1;
        }
        const uint8_t* rec = table + at;
        StageHead head;
        head.n = LoadS32(rec);
        int64_t n = 0;
        int64_t words = 0;
        uint64_t featureBytes = 0;
        for (int32_t kind = 1; kind <= kHaarKinds; ++kind) {
            // The per-kind counts follow the stage total, the count of kind 1 at byte 4. Each one
            // is capped before it is multiplied into the byte sums.
            const int32_t c = LoadS32(rec + 4 * kind);
            if (c < 0 || c > kMaxStageFeatures) {
                return -1;
            }
            head.k[kind - 1] = c;
            n += c;
            words += static_cast<int64_t>(HaarOffsetWords(kind)) * c;
            featureBytes += static_cast<uint64_t>(HaarFeatureBytes(kind)) * static_cast<uint64_t>(c);
        }
        head.threshold = LoadS32(rec + 48);
        // The stored total has to agree with the sum of the kinds, because the loader sizes arrays
        // by the total but fills them kind by kind. The cap on n also keeps the narrowing of words
        // below in range.
        if (head.n < 0 || n != head.n || n > kMaxStageFeatures) {
            return -1;
        }
        head.words = static_cast<int32_t>(words);
        // Kinds 1 and 5 have their LUTs in block 1, which each table carries itself. The remaining
        // kinds use block 2, and a mirror table takes that from its base.
        const uint64_t own = static_cast<uint64_t>(head.k[0]) + static_cast<uint64_t>(head.k[4]);
        head.features = kHaarStageRecordBytes;
        head.lut1 = static_cast<uint32_t>(kHaarStageRecordBytes + featureBytes);
        head.lut2 = static_cast<uint32_t>(head.lut1 + own * kHaarLutBytes);
        uint64_t bytes = head.lut2;
        if (!mirror) {
            bytes += (static_cast<uint64_t>(n) - own) * kHaarLutBytes;
        }
        // This has to pass before the loop below reads any feature record. The subtraction cannot
        // wrap, since at was checked at the top of the stage.
        if (bytes > tableBytes - at) {
            return -1;
        }
        const uint8_t* f = rec + kHaarStageRecordBytes;
        for (int32_t kind = 1; kind <= kHaarKinds; ++kind) {
            for (int32_t j = 0; j < head.k[kind - 1]; ++j) {
                // Each box is tested against the unscaled window. Only records of kind 5 have a
                // third box; in the others the word at byte 8 already belongs to the tail.
                if (!BoxInside(LoadU32(f), w, h) || !BoxInside(LoadU32(f + 4), w, h) ||
                    (kind == 5 && !BoxInside(LoadU32(f + 8), w, h))) {
                    return -1;
                }
                f += HaarFeatureBytes(kind);
            }
        }
        if (heads != nullptr) {
            heads[i] = head;
        }
        total += n;
        at += bytes;
    }
    // The stages must end exactly at the end of the table, so left-over bytes count as malformed
    // just as a short table does.
    return at == tableBytes ? total : -1;
}

// Per-stage pointer block: 4N offset-table pointers, then the 4 packed-array pointers.
size_t PointerBlockBytes(int32_t scales) {
    // Both groups share one allocation. With 3 scales and 8-byte pointers that is 4 * 3 * 8 + 4 *
    // 8 = 128 bytes.
    return sizeof(int32_t*) * 4 * static_cast<size_t>(scales) + sizeof(uint32_t*) * 4;
}

// Also used on a half-built cascade, which works because the loader zeroes the struct and the
// stage array before filling them. The LUT pointers are not freed here: they point into table
// memory that the cascade does not own.
void FreeCascade(MMemMgr memory, LUTHidCascade* c) {
    if (c == nullptr) {
        return;
    }
    if (c->stages != nullptr) {
        for (int32_t i = 0; i < c->stageCount; ++i) {
            // offsets[0] is the start of the stage's pointer block, so this one call releases the
            // pointers of the four rotations and the packed cells too.
            MMemFree(memory, c->stages[i].offsets[0]);
        }
        // Stage 0 holds the start of the geometry and pair arrays shared by all stages. Later
        // stages point into the middle of them and must not be freed on their own.
        MMemFree(memory, c->stages[0].geometry);
        MMemFree(memory, c->stages[0].pairs);
    }
    MMemFree(memory, c->packedBlock);
    MMemFree(memory, c->offsetBlock);
    MMemFree(memory, c->stages);
    MMemFree(memory, c->areas);
    MMemFree(memory, c);
}

} // namespace

// Climbs to the largest scale and then steps down k times, so index 0 is the largest window and
// index scaleCount - 1 is about 1. With 3 scales, k = 1 gives 1.2 * 1.2 * 0.8333 = 1.2.
double HaarScale(int32_t scaleCount, int32_t k) {
    double s = 1.0;
    for (int32_t i = 1; i < scaleCount; ++i) {
        s *= 1.2;
    }
    for (int32_t i = 0; i < k; ++i) {
        s *= 0.8333333333333334;
    }
    return s;
}

// Fixed-point scale with 10 fraction bits, truncated and not rounded: 1.2 becomes 1228.
int32_t HaarScaleI(double s) { return static_cast<int32_t>(1024.0 * s); }

// Rounds to the nearest whole side, so a window of 20 at scale 1.2 gives 24.
int32_t HaarScaleSide(int32_t window, double s) { return static_cast<int32_t>(window * s + 0.5); }

// Builds a cascade from a table, or returns null with everything released. A non-null base makes
// it a mirror, which borrows the block 2 LUTs of the base. Because the stages keep pointers into
// the table bytes, the table, and for a mirror also the table of its base, must outlive the
// cascade. The offset and packed words are only allocated here; fpvf_vfInitialCascadeMargin fills
// them once the image pitch is known.
LUTHidCascade* fpvf_LoadLUTHidCascade(MMemMgr memory, const LUTHidCascade* base, const uint8_t* table,
                                      uint32_t tableBytes, int32_t scaleCount) {
    if (table == nullptr || tableBytes < kHaarHeaderBytes || scaleCount < 1 || scaleCount > kHaarMaxScales) {
        return nullptr;
    }
    // Taken from the table, so it is bounded by the number of stage records that could fit before
    // it sizes any allocation.
    const int32_t stageCount = LoadS32(table + 4);
    const int32_t w = LoadS32(table + 8);
    const int32_t h = LoadS32(table + 12);
    // Rotations turn the window onto itself, so it must be square.
    if (stageCount < 1 || stageCount > static_cast<int32_t>(tableBytes / kHaarStageRecordBytes) || w != h ||
        w < kHaarMinWindow || w > kHaarMaxWindow) {
        return nullptr;
    }
    const bool mirror = base != nullptr;
    // Comparing the width alone is enough, as the window has just been required to be square.
    if (mirror && (base->stageCount != stageCount || base->windowWidth != w || base->stages == nullptr)) {
        return nullptr;
    }
    LUTHidCascade* c = static_cast<LUTHidCascade*>(MMemAlloc(memory, sizeof(LUTHidCascade)));
    if (c == nullptr) {
        return nullptr;
    }
    // FreeCascade reads every pointer of the struct, so they must be null before the first later
    // step can fail.
    memset(c, 0, sizeof(*c));
    c->stageCount = stageCount;
    c->scaleCount = scaleCount;
    c->windowWidth = w;
    c->windowHeight = h;
    c->areas = static_cast<int32_t*>(MMemAlloc(memory, sizeof(int32_t) * static_cast<uint32_t>(scaleCount)));
    c->stages = static_cast<HaarStage*>(MMemAlloc(memory, sizeof(HaarStage) * static_cast<uint32_t>(stageCount)));
    if (c->stages != nullptr) {
        // The same holds for the stages: those whose pointer block was not reached keep a null
        // offsets[0].
        memset(c->stages, 0, sizeof(HaarStage) * static_cast<uint32_t>(stageCount));
    }
    StageHead* heads = static_cast<StageHead*>(MMemAlloc(memory, sizeof(StageHead) * static_cast<uint32_t>(stageCount)));
    // Stays at -1 when an allocation failed, which clears ok below and sends all failures through
    // the single clean-up path.
    int64_t features = -1;
    if (c->areas != nullptr && c->stages != nullptr && heads != nullptr) {
        features = WalkTable(table, tableBytes, mirror, stageCount, w, h, heads);
    }
    // A table whose stages hold no features at all is refused as well.
    bool ok = features > 0;
    for (int32_t i = 0; ok && mirror && i < stageCount; ++i) {
        // A mirror walks the base's block 2 by running index, so each stage must have the same
        // number of features of each kind or the LUTs would be paired with the wrong features.
        ok = memcmp(heads[i].k, base->stages[i].k, sizeof(heads[i].k)) == 0;
    }
    int64_t words = 0;
    for (int32_t i = 0; ok && i < stageCount; ++i) {
        words += heads[i].words;
    }
    // Four rotations, each with scaleCount copies of the words, at 4 bytes a word: 2 scales and
    // 100 words make 4 * 2 * 100 * 4 = 3200 bytes. If features is still -1 the sizes are
    // meaningless, but ok is already false and they go unused.
    const uint64_t offsetBytes = 4ull * static_cast<uint64_t>(scaleCount) * static_cast<uint64_t>(words) * 4;
    const uint64_t packedBytes = 4ull * static_cast<uint64_t>(features) * 4;
    // The limit of 1 GiB keeps the later casts of both sizes to 32 bits exact.
    ok = ok && offsetBytes < 0x40000000u && packedBytes < 0x40000000u;
    HaarGeometry* geometry = nullptr;
    HaarPair* pairs = nullptr;
    if (ok) {
        geometry = static_cast<HaarGeometry*>(MMemAlloc(memory, sizeof(HaarGeometry) * static_cast<uint32_t>(features)));
        pairs = static_cast<HaarPair*>(MMemAlloc(memory, sizeof(HaarPair) * static_cast<uint32_t>(features)));
        // Stored before the null checks so that FreeCascade finds whichever of the two succeeded.
        c->stages[0].geometry = geometry;
        c->stages[0].pairs = pairs;
        c->packedBlock = static_cast<uint32_t*>(MMemAlloc(memory, static_cast<uint32_t>(packedBytes)));
        c->offsetBlock = static_cast<int32_t*>(MMemAlloc(memory, static_cast<uint32_t>(offsetBytes)));
        ok = geometry != nullptr && pairs != nullptr && c->packedBlock != nullptr && c->offsetBlock != nullptr;
    }
    for (int32_t i = 0; ok && i < stageCount; ++i) {
        // One block per stage: first scaleCount pointers for each rotation, then one packed
        // pointer per rotation. offsets[0] must stay the block's start, since that is the address
        // FreeCascade frees.
        void* block = MMemAlloc(memory, static_cast<uint32_t>(PointerBlockBytes(scaleCount)));
        if (block == nullptr) {
            ok = false;
            break;
        }
        int32_t** tables = static_cast<int32_t**>(block);
        for (int32_t r = 0; r < 4; ++r) {
            c->stages[i].offsets[r] = tables + r * scaleCount;
        }
        uint32_t** packedPtrs = reinterpret_cast<uint32_t**>(tables + 4 * scaleCount);
        for (int32_t r = 0; r < 4; ++r) {
            // packed[r] addresses cell r of four neighbouring cells. The 16-bit runner relies on
            // this when it indexes from one rotation's cell to another's.
            c->stages[i].packed[r] = packedPtrs + r;
        }
    }
    if (!ok) {
        MMemFree(memory, heads);
        FreeCascade(memory, c);
        return nullptr;
    }
    // Runs from scale 1 upward but stores from the back, to match HaarScale, where the last index
    // is the smallest window. The side is the window less 2, scaled and rounded: for a window of
    // 20 the last entry is 18 * 18 = 324, and the one before it is 22 * 22 = 484.
    double x = 1.0;
    for (int32_t k = 0; k < scaleCount; ++k) {
        const int32_t v = static_cast<int32_t>((w - 2) * x + 0.5);
        c->areas[scaleCount - 1 - k] = v * v;
        x *= 1.2;
    }
    // Second pass over the table, without bounds checks, because WalkTable accepted this same
    // layout. at has to advance by the same amounts as it did there.
    uint64_t at = kHaarHeaderBytes;
    int64_t featuresBefore = 0;
    int64_t wordsBefore = 0;
    for (int32_t i = 0; i < stageCount; ++i) {
        HaarStage& st = c->stages[i];
        const StageHead& head = heads[i];
        const uint8_t* rec = table + at;
        st.threshold = head.threshold;
        st.n = head.n;
        memcpy(st.k, head.k, sizeof(st.k));
        // Each stage gets its slice of the shared arrays, placed after the features of the stages
        // before it.
        st.geometry = geometry + featuresBefore;
        st.pairs = pairs + featuresBefore;
        for (int32_t r = 0; r < 4; ++r) {
            for (int32_t k = 0; k < scaleCount; ++k) {
                // The offset block is ordered by rotation, then scale, then stage, so the words of
                // one rotation and scale lie together. With 3 scales and 100 words, r = 1, k = 2
                // and 40 words before this stage give (3 + 2) * 100 + 40 = 540.
                st.offsets[r][k] = c->offsetBlock + (static_cast<int64_t>(r) * scaleCount + k) * words + wordsBefore;
            }
            *st.packed[r] = c->packedBlock + static_cast<int64_t>(r) * features + featuresBefore;
        }
        const uint8_t* f = rec + head.features;
        int32_t j = 0;
        for (int32_t kind = 1; kind <= kHaarKinds; ++kind) {
            for (int32_t m = 0; m < head.k[kind - 1]; ++m, ++j) {
                HaarGeometry& g = st.geometry[j];
                g.a = LoadU32(f);
                g.b = LoadU32(f + 4);
                // Only kind 5 has a third box word. The others get 0, since HaarFeatureRects
                // unpacks d whatever the kind.
                g.d = kind == 5 ? LoadU32(f + 8) : 0;
                const uint8_t* tail = f + (kind == 5 ? 12 : 8);
                // Stored as 8192 minus the table value so that WeakResponse needs only an
                // addition. The 8192 is half of 1 << 14 and makes the shift by 14 there round to
                // nearest. Unsigned arithmetic gives extreme table values a defined wrap.
                st.pairs[j].offset =
                    static_cast<int32_t>(8192u - static_cast<uint32_t>(LoadS32(tail)));
                st.pairs[j].scale = LoadS32(tail + 4);
                f += HaarFeatureBytes(kind);
            }
        }
        st.lut1 = rec + head.lut1;
        if (mirror) {
            // The mirror's record ends where block 2 would begin, so only head.lut2 bytes are
            // skipped.
            st.lut2 = base->stages[i].lut2;
            at += head.lut2;
        } else {
            st.lut2 = rec + head.lut2;
            at += head.lut2 + static_cast<uint64_t>(head.n - head.k[0] - head.k[4]) * kHaarLutBytes;
        }
        featuresBefore += head.n;
        wordsBefore += head.words;
    }
    MMemFree(memory, heads);
    return c;
}

// Takes the address of the caller's pointer so it can be cleared, which makes a second release
// through the same variable do nothing. Release a mirror without its base: nothing of the base is
// freed here.
void fpvf_ReleaseLUTHidCascade(MMemMgr memory, LUTHidCascade** cascade) {
    if (cascade == nullptr || *cascade == nullptr) {
        return;
    }
    FreeCascade(memory, *cascade);
    *cascade = nullptr;
}

// ---- Feature rectangles ----------------------------------------------------------------------------

int32_t HaarFeatureRects(int32_t kind, const HaarGeometry& g, int32_t I, int32_t S, int32_t rotation,
                         HaarRect out[4]) {
    // The result is one rectangle per block, each with a weight, scaled upright first and then
    // turned. Block sizes are derived from one rounded length and positions from a shared edge, so
    // blocks stay equal and touching where rounding each box alone could open a gap.
    const HaarBox A = HaarUnpack(g.a);
    const HaarBox B = HaarUnpack(g.b);
    const HaarBox D = HaarUnpack(g.d);
    // Scales by I / 1024 and rounds to nearest: I = 1228 and v = 5 give (6140 + 512) >> 10 = 6.
    auto R = [I](int32_t v) { return (I * v + 512) >> 10; };
    int32_t n = 2;
    switch (kind) {
    case 1: {
        // m is the edge shared by the two halves and L is half the scaled width, rounded up. At I
        // = 1024 with A.x 2, A.w 6 and B.w 3, m is 5 and L is 3, so the halves span 2 to 5 and 5
        // to 8.
        const int32_t m = R(A.x + B.w), L = (R(A.w) + 1) >> 1, t = R(A.y), hh = R(A.h);
        out[0] = {m - L, t, L, hh, 1};
        out[1] = {m, t, L, hh, -1};
        break;
    }
    case 2: {
        const int32_t K = (R(A.h) + 1) >> 1, l = R(A.x), m = R(A.y + B.h), ww = R(B.w);
        out[0] = {l, m - K, ww, K, 1};
        out[1] = {l, m, ww, K, -1};
        break;
    }
    case 3: {
        // 1365 / 4096 stands for one third, rounded: a scaled width of 9 gives (12285 + 2048) >>
        // 12 = 3. The outer rectangle is rebuilt as 3 * u, so weight 3 on the middle and -1 on the
        // whole cancel on an even area.
        const int32_t u = (R(A.w) * 1365 + 2048) >> 12, m = R(B.x), t = R(B.y), hh = R(A.h);
        out[0] = {m, t, u, hh, 3};
        out[1] = {m - u, t, 3 * u, hh, -1};
        break;
    }
    case 4: {
        const int32_t hh = R(A.h), u = (hh * 1365 + 2048) >> 12, m = R(B.y), l = R(B.x), ww = R(B.w);
        out[0] = {l, m, ww, u, 3};
        out[1] = {l, m - u, ww, 3 * u, -1};
        break;
    }
    case 5: {
        // Four equal quadrants around the point (D.x, D.y), positive on one diagonal and negative
        // on the other.
        const int32_t a = (R(A.w) + 1) >> 1, e = (R(A.h) + 1) >> 1, mx = R(D.x), my = R(D.y);
        out[0] = {mx - a, my - e, a, e, 1};
        out[1] = {mx, my, a, e, 1};
        out[2] = {mx, my - e, a, e, -1};
        out[3] = {mx - a, my, a, e, -1};
        n = 4;
        break;
    }
    case 6: {
        // Scales the doubled side and then halves it, rounding up, which can differ from R(A.w):
        // with I = 1228 and A.w = 2, R(4) is 5 and w6 is 3, while R(2) is 2.
        const int32_t w6 = (R(2 * A.w) + 1) >> 1, h6 = (R(2 * A.h) + 1) >> 1;
        int32_t ax, ay, bx, by;
        // Boxes that share a column or row, or lie half a height apart, are placed independently.
        // In the remaining cases they are treated as meeting at a corner, so A is placed from B's
        // scaled corner to keep them touching.
        if (A.x == B.x || A.y == B.y || B.y - A.y == (A.h >> 1)) {
            ax = R(A.x);
            ay = R(A.y);
            bx = R(B.x);
            by = R(B.y);
        } else if (A.x < B.x) {
            bx = R(B.x);
            by = R(B.y);
            ax = bx - w6;
            ay = by - h6;
        } else {
            ax = R(B.x + A.w);
            ay = R(B.y) - h6;
            bx = ax - w6;
            by = R(B.y);
        }
        out[0] = {ax, ay, w6, h6, -1};
        out[1] = {bx, by, w6, h6, 1};
        break;
    }
    case 7: {
        // A ends on the row where B starts, and the two meet at one column: B's left edge when A
        // lies to the left, B's right edge otherwise. Each box keeps its own size.
        const int32_t by = R(B.y), ay = by - R(A.h);
        int32_t ax, bx;
        if (A.x < B.x) {
            bx = R(B.x);
            ax = bx - R(A.w);
        } else {
            ax = R(B.x + B.w);
            bx = ax - R(B.w);
        }
        out[0] = {ax, ay, R(A.w), R(A.h), -1};
        out[1] = {bx, by, R(B.w), R(B.h), 1};
        break;
    }
    case 8: {
        // The outer width is 3 * u and not R(A.w), so that it is exactly three times the block of
        // weight 3. The block also takes its row from A.
        const int32_t u = (R(A.w) * 1365 + 2048) >> 12, hh = R(A.h);
        out[0] = {R(A.x), R(A.y), 3 * u, hh, -1};
        out[1] = {R(B.x), R(A.y), u, hh, 3};
        break;
    }
    case 9: {
        const int32_t u = (R(A.h) * 1365 + 2048) >> 12, ww = R(A.w);
        out[0] = {R(A.x), R(A.y), ww, 3 * u, -1};
        out[1] = {R(A.x), R(B.y), ww, u, 3};
        break;
    }
    case 10: {
        // q is a quarter of the scaled width: at I = 1024 a width of 12 gives 3. The shift of 12
        // includes the division by 4, so adding 512 rounds up only from a fraction of 7/8.
        const int32_t q = (I * A.w + 512) >> 12, hh = R(A.h);
        // The negative part covers three quarters. If B starts at A's left edge, that part starts
        // one quarter later, so the two do not overlap.
        out[0] = {B.x == A.x ? R(A.x) + q : R(A.x), R(A.y), 3 * q, hh, -1};
        out[1] = {R(B.x), R(A.y), q, hh, 3};
        break;
    }
    default: { // 11
        // Quarter of the height, as for kind 10, but here the negative rectangle covers all four
        // quarters, hence the weight of 4.
        const int32_t q = (I * A.h + 512) >> 12, ww = R(A.w);
        out[0] = {R(A.x), R(A.y), ww, 4 * q, -1};
        out[1] = {R(A.x), R(B.y), ww, q, 4};
        break;
    }
    }
    // Rotation 1, and any value outside 2 to 4, keeps the upright rectangles.
    if (rotation < 2 || rotation > 4) {
        return n;
    }
    for (int32_t i = 0; i < n; ++i) {
        const HaarRect r = out[i];
        // Rotation 2 is a quarter turn that brings the right side to the top, rotation 3 one that
        // brings the top to the right side, and rotation 4 a half turn. With S = 20, rotation 2
        // turns left 2, top 3, width 6, height 4 into left 3, top 12, width 4, height 6.
        if (rotation == 2) {
            out[i] = {r.top, S - r.left - r.width, r.height, r.width, r.weight};
        } else if (rotation == 3) {
            out[i] = {S - r.top - r.height, r.left, r.height, r.width, r.weight};
        } else {
            out[i] = {S - r.left - r.width, S - r.top - r.height, r.width, r.height, r.weight};
        }
    }
    if (rotation == 4) {
        return n;
    }
    // Rotations 2 and 3 move what starts left of or above the window back to 0, sizes kept.
    if (kind <= 5) {
        // Kinds 1 to 5 move as one group, because the kernels reach all their blocks from a single
        // corner and the blocks must keep touching.
        int32_t minLeft = out[0].left;
        int32_t minTop = out[0].top;
        for (int32_t i = 1; i < n; ++i) {
            minLeft = out[i].left < minLeft ? out[i].left : minLeft;
            minTop = out[i].top < minTop ? out[i].top : minTop;
        }
        for (int32_t i = 0; i < n; ++i) {
            out[i].left -= minLeft < 0 ? minLeft : 0;
            out[i].top -= minTop < 0 ? minTop : 0;
        }
    } else {
        // These kinds store a corner for each rectangle, so each one is clamped by itself.
        for (int32_t i = 0; i < n; ++i) {
            out[i].left = out[i].left < 0 ? 0 : out[i].left;
            out[i].top = out[i].top < 0 ? 0 : out[i].top;
        }
    }
    return n;
}

// ---- Set-up ----------------------------------------------------------------------------------------

namespace {

struct Corner {
    int32_t col, row;
};

// Corner of a box (left, top, width, height) from which the kernels step by (dx, dy).
Corner CornerOf(int32_t l, int32_t t, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    // A negative step starts from the far edge: left 4, width 6 and dx -1 give column 10.
    return Corner{dx > 0 ? l : l + w, dy > 0 ? t : t + h};
}

// Smallest box around all n rectangles; n must be at least 1.
void Bounds(const HaarRect* r, int32_t n, int32_t* l, int32_t* t, int32_t* w, int32_t* h) {
    int32_t x0 = r[0].left, y0 = r[0].top, x1 = r[0].left + r[0].width, y1 = r[0].top + r[0].height;
    for (int32_t i = 1; i < n; ++i) {
        x0 = r[i].left < x0 ? r[i].left : x0;
        y0 = r[i].top < y0 ? r[i].top : y0;
        x1 = r[i].left + r[i].width > x1 ? r[i].left + r[i].width : x1;
        y1 = r[i].top + r[i].height > y1 ? r[i].top + r[i].height : y1;
    }
    *l = x0;
    *t = y0;
    *w = x1 - x0;
    *h = y1 - y0;
}

// Offset words of one feature (and its packed word) from its rotated rectangles.
void EncodeFeature(int32_t kind, int32_t rotation, const HaarRect* rects, int32_t n, int32_t P, int32_t* words,
                   uint32_t* packed) {
    const HaarDirection dir = HaarFeatureDirection(kind, rotation);
    Corner c1{0, 0};
    Corner c2{0, 0};
    int32_t bw = rects[0].width;
    int32_t bh = rects[0].height;
    if (kind <= 5) {
        int32_t l, t, w, h;
        // The blocks of kinds 1 to 5 fill their bounding box, so one corner is enough. The extents
        // written below are those of a single block, and the kernels step by them to reach the
        // next one.
        Bounds(rects, n, &l, &t, &w, &h);
        c1 = CornerOf(l, t, w, h, dir.dx, dir.dy);
        // Offsets count elements, not bytes. With P = 100, a corner at row 3, column 5 and a block
        // of 4 by 6 stepping right and down, the words are 305, 4 and 600.
        words[0] = c1.row * P + c1.col;
        words[1] = dir.dx * bw;
        words[2] = dir.dy * bh * P;
    } else {
        const HaarRect& a = rects[0];
        const HaarRect& b = rects[1];
        c1 = CornerOf(a.left, a.top, a.width, a.height, dir.dx, dir.dy);
        c2 = CornerOf(b.left, b.top, b.width, b.height, dir.dx, dir.dy);
        // Where the first rectangle is a multiple of the second, the smaller one is stored and the
        // kernels multiply it by 3 or 4. Kind 7 has two unrelated sizes, so B's goes into words 4
        // and 5.
        bw = kind == 7 ? a.width : b.width;
        bh = kind == 7 ? a.height : b.height;
        words[0] = c1.row * P + c1.col;
        words[1] = dir.dx * bw;
        words[2] = dir.dy * bh * P;
        words[3] = c2.row * P + c2.col;
        if (kind == 7) {
            words[4] = dir.dx * b.width;
            words[5] = dir.dy * b.height * P;
        }
    }
    if (packed != nullptr) {
        // Each field has 5 bits, and larger or negative values lose their upper bits; packedValid
        // records whether the coordinates fit. First corner at column 2, row 3, second corner 0,
        // and a block of 4 by 6 pack to 0x0C400C02.
        auto field = [](int32_t v) { return static_cast<uint32_t>(v) & 31u; };
        *packed = field(c1.col) | (field(c2.col) << 5) | (field(c1.row) << 10) | (field(c2.row) << 15) |
                  (field(bw) << 20) | (field(bh) << 25);
    }
}

} // namespace

// Takes over the image headers and computes the words for every scale, rotation and stage; returns
// 0, or 2 when the cascade, the margin or the integral is unusable. It must run before
// vfSetImagesForHaarClassifierCascade, which reads the headers, and again whenever the integral's
// pitch changes. margin is the number of elements around the integral that the caller guarantees
// to be readable.
int32_t fpvf_vfInitialCascadeMargin(LUTHidCascade* c, VfImage* integral, VfImage* squared, VfImage* shortIntegral,
                                    int32_t margin) {
    if (c == nullptr || margin < 0) {
        return 2;
    }
    VfMat* headers[3] = {&c->integral, &c->squared, &c->shortIntegral};
    VfImage* images[3] = {integral, squared, shortIntegral};
    for (int32_t i = 0; i < 3; ++i) {
        // Cleared first, so an absent or rejected image leaves a null data pointer. That is
        // accepted for the squared and short images but not for the integral.
        memset(headers[i], 0, sizeof(VfMat));
        if (images[i] == nullptr) {
            continue;
        }
        VfMat tmp;
        memset(&tmp, 0, sizeof(tmp));
        int32_t coi = 0;
        const VfMat* got = fpvf_vfGetMat(images[i], &tmp, &coi);
        if (got != nullptr && (got->type & 0xffff0000u) == kVfMatSignature) {
            *headers[i] = *got;
            // A matrix of a single row may carry a step of 0, so the image's own row size is used.
            if (headers[i]->step == 0 && headers[i]->rows == 1) {
                headers[i]->step = images[i]->widthStep;
            }
        }
    }
    // Offsets are counted in 32-bit elements, so the step must be a positive multiple of 4.
    if (c->integral.data == nullptr || (c->integral.type & 0x1f) != kVfType32S || c->integral.step <= 0 ||
        (c->integral.step & 3) != 0) {
        memset(&c->integral, 0, sizeof(VfMat));
        return 2;
    }
    c->pitch = c->integral.step / 4;
    c->margin = margin;
    const int32_t P = c->pitch;
    const int32_t N = c->scaleCount;
    for (int32_t k = 0; k < N; ++k) {
        const double s = HaarScale(N, k);
        const int32_t I = HaarScaleI(s);
        const int32_t S = HaarScaleSide(c->windowWidth, s);
        // Starting from the window itself makes the reach cover at least 0 to S, even if the
        // features use less.
        int32_t lo = 0;
        int32_t hi = S;
        for (int32_t i = 0; i < c->stageCount; ++i) {
            HaarStage& st = c->stages[i];
            for (int32_t r = 0; r < 4; ++r) {
                int32_t* words = st.offsets[r][k];
                // Packed words exist only for the last scale index, the one near scale 1.
                uint32_t* packed = k == N - 1 ? *st.packed[r] : nullptr;
                int32_t j = 0;
                for (int32_t kind = 1; kind <= kHaarKinds; ++kind) {
                    for (int32_t m = 0; m < st.k[kind - 1]; ++m, ++j) {
                        HaarRect rects[4];
                        const int32_t n = HaarFeatureRects(kind, st.geometry[j], I, S, r + 1, rects);
                        for (int32_t q = 0; q < n; ++q) {
                            // One pair of limits serves columns and rows and spans all stages and
                            // rotations, so the runners can test a window once instead of per
                            // feature.
                            lo = rects[q].left < lo ? rects[q].left : lo;
                            lo = rects[q].top < lo ? rects[q].top : lo;
                            const int32_t right = rects[q].left + rects[q].width;
                            const int32_t bottom = rects[q].top + rects[q].height;
                            hi = right > hi ? right : hi;
                            hi = bottom > hi ? bottom : hi;
                        }
                        EncodeFeature(kind, r + 1, rects, n, P, words, packed != nullptr ? packed + j : nullptr);
                        // The number of words varies with the kind, so this cursor advances
                        // separately from j, which also indexes the packed words.
                        words += HaarOffsetWords(kind);
                    }
                }
            }
        }
        c->reachLo[k] = lo;
        c->reachHi[k] = hi;
        if (k == N - 1) {
            c->packedValid = lo >= 0 && hi <= 31 ? 1 : 0;
        }
    }
    return 0;
}

void fpvf_vfInitialCascade(LUTHidCascade* c, VfImage* integral, VfImage* squared, VfImage* shortIntegral) {
    // With margin 0 the 32-bit runner accepts only windows whose whole reach lies inside the
    // integral.
    fpvf_vfInitialCascadeMargin(c, integral, squared, shortIntegral, 0);
}

// Binds the corner pointers used for the mean and variance to one window scale. Call it after the
// set-up, and again for each change of scale or images, since the pointers lead into the image
// data.
void vfSetImagesForHaarClassifierCascade(LUTHidCascade* c, double scale) {
    VfScaledWindow w;
    if (c == nullptr || !VfScaleWindow(c->windowWidth, c->windowHeight, scale, &w)) {
        return;
    }
    // Cleared so that the runners' null tests cannot pass on corners left from an earlier scale.
    for (int32_t i = 0; i < 4; ++i) {
        c->intCorners[i] = nullptr;
        c->shortCorners[i] = nullptr;
    }
    VfWindowCorners(c->integral, 4, w, c->intCorners);
    VfWindowCorners(c->shortIntegral, 2, w, c->shortCorners);
    VfWindowCorners(c->squared, (c->squared.type & 0x1f) == kVfType64S ? 8 : 4, w, c->sqCorners);
    // The larger of the two far edges serves as one bound for both axes in the runners' range
    // checks.
    c->boundInterior = static_cast<int32_t>(w.x1 > w.y1 ? w.x1 : w.y1);
}

} // namespace pexlin_detect
