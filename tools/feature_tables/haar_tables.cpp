// Compact Haar tables: layout, reading back, validation, built-in structures and direct evaluation.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "feature_tables.h"

namespace feature_tables {

namespace {

// Appends the raw bytes of v, so the table takes the host's byte order and Get reads it back the
// same way. The callers name T explicitly because its size fixes the width of the stored field.
template <typename T>
void Put(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof(T)];
    memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

// Copies through memcpy because table fields are packed without padding, so a 4- or 8-byte field
// can start at any offset. It checks no bounds; ReadHaarTable compares the remaining size before
// each group of reads.
template <typename T>
T Get(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
}

// Each rectangle of a normal record takes five bytes, so two take 10 and three take 15. The
// results for zero and one only matter to HaarTableBytes, since both the writer and the reader
// refuse those counts.
size_t RectBytes(size_t rects) { return rects == 0 ? 0 : (rects == 1 ? 1 : 5 * rects); }

// Computes a - b - c + d modulo 2^32. The integral entries may have wrapped, but the wraps cancel
// out here, so the box sum is exact whenever the true sum fits in 32 bits. Signed arithmetic would
// overflow on the same input.
uint32_t WrapSub4(int32_t a, int32_t b, int32_t c, int32_t d) {
    return static_cast<uint32_t>(a) - static_cast<uint32_t>(b) - static_cast<uint32_t>(c) + static_cast<uint32_t>(d);
}

}  // namespace

const char* StatusText(Status status) {
    switch (status) {
        case Status::kOk: return "ok";
        case Status::kTruncated: return "truncated";
        case Status::kBadHeader: return "bad header";
        case Status::kBadRecord: return "bad record";
        case Status::kBadRect: return "rectangle outside the window";
        case Status::kBadKindGeometry: return "kind geometry";
        case Status::kSizeWord: return "loaded-size word does not match";
        case Status::kTrailingBytes: return "trailing bytes";
        case Status::kWrongStructure: return "not the built-in structure";
    }
    return "unknown";
}

// Row 0 and column 0 stay zero, so a box touching the top or left edge needs no special case.
// Pixels 3 and 5 in a single row give 0, 3, 8 in the second row of sum and 0, 9, 34 in that of
// sqsum.
Integral MakeIntegral(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
    Integral in;
    in.width = width;
    in.height = height;
    const size_t cols = static_cast<size_t>(width) + 1;
    in.sum.assign(cols * (static_cast<size_t>(height) + 1), 0);
    in.sqsum.assign(in.sum.size(), 0);
    for (int32_t y = 0; y < height; ++y) {
        uint32_t run = 0;
        uint32_t runSq = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * stride + x];
            run += p;
            runSq += p * p;
            // The entry is shifted by one row and one column for the zero border; at - cols is the
            // entry directly above, which already holds all earlier rows up to this column.
            const size_t at = (y + 1) * cols + x + 1;
            in.sum[at] = static_cast<int32_t>(static_cast<uint32_t>(in.sum[at - cols]) + run);
            in.sqsum[at] = static_cast<int32_t>(static_cast<uint32_t>(in.sqsum[at - cols]) + runSq);
        }
    }
    return in;
}

// Multiplies by 2^40 and rounds halves away from zero. There is no clamp, so the magnitude of v
// has to stay below 2^23 to fit in 64 bits.
int64_t ToQ40(double v) { return static_cast<int64_t>(llround(v * 1099511627776.0)); }
// Saturates instead of wrapping: 1.0 would be 2^31, one more than the type holds, and becomes
// 2147483647, while -1.0 fits exactly.
int32_t ToQ31(double v) {
    const double q = v * 2147483648.0;
    return static_cast<int32_t>(q >= 2147483647.0 ? 2147483647.0 : (q <= -2147483648.0 ? -2147483648.0 : llround(q)));
}

// For the built-in nose layout, 8 stages and 249 stumps give 160 + 192 + 35856 = 36208.
uint32_t HaarLoadedSize(const HaarTable& table) {
    size_t stumps = 0;
    for (const HaarStage& s : table.stages) stumps += s.stumps.size();
    return static_cast<uint32_t>(160 + 24 * table.stages.size() + 144 * stumps);
}

// Seven header bytes hold the size word, stage count, width and height. A stage adds 12 for its
// stump count and threshold, and a stump 24 plus its rectangles. The nose layout gives 7 + 96 +
// 249 * 24 + 199 * 10 + 50 * 15 = 8819.
size_t HaarTableBytes(const HaarTable& table) {
    size_t n = 7;
    for (const HaarStage& s : table.stages) {
        n += 12;
        for (const HaarStump& st : s.stumps) n += 24 + RectBytes(st.rects.size());
    }
    return n;
}

// Fields must go out in exactly the order and widths ReadHaarTable expects. A failure returns an
// empty vector, which cannot be mistaken for a table because even one without stages has seven
// bytes. The status pointer may be null.
std::vector<uint8_t> WriteHaarTable(const HaarTable& table, Status* status) {
    auto fail = [status](Status s) {
        if (status != nullptr) *status = s;
        return std::vector<uint8_t>();
    };
    // The stage count is stored in one byte. The window needs at least 3 pixels each way because
    // HaarScale measures the variance over width - 2 by height - 2.
    if (table.stages.size() > 255 || table.width < 3 || table.height < 3) {
        return fail(Status::kBadHeader);
    }
    std::vector<uint8_t> out;
    out.reserve(HaarTableBytes(table));
    Put<uint32_t>(out, HaarLoadedSize(table));
    out.push_back(static_cast<uint8_t>(table.stages.size()));
    out.push_back(table.width);
    out.push_back(table.height);
    for (const HaarStage& s : table.stages) {
        Put<uint32_t>(out, static_cast<uint32_t>(s.stumps.size()));
        Put<int64_t>(out, s.threshold);
        for (const HaarStump& st : s.stumps) {
            if (st.rects.size() < 2 || st.rects.size() > 3) {
                return fail(Status::kBadRecord);
            }
            Put<int64_t>(out, st.leafBelow);
            Put<int64_t>(out, st.leafAbove);
            out.push_back(st.left);
            out.push_back(st.right);
            Put<int32_t>(out, st.threshold);
            out.push_back(st.tilted);
            out.push_back(static_cast<uint8_t>(st.rects.size()));
            for (size_t r = 0; r < st.rects.size(); ++r) {
                const HaarRect& h = st.rects[r];
                // The byte operands are promoted to int before the addition, so 250 + 10 compares
                // as 260 and does not wrap to 4.
                if (h.x + h.width > table.width || h.y + h.height > table.height || h.width == 0 || h.height == 0) {
                    return fail(Status::kBadRect);
                }
                // The first rectangle is written as 255 whatever its weightCode holds, because
                // HaarStumpValue derives that weight from the others.
                out.push_back(r == 0 ? 255 : h.weightCode);
                out.push_back(h.x);
                out.push_back(h.y);
                out.push_back(h.width);
                out.push_back(h.height);
            }
        }
    }
    if (status != nullptr) *status = Status::kOk;
    return out;
}

// Parses into a local table and copies it out only after the last check, so a failure leaves *out
// untouched. A null out is allowed, which is how ValidateHaarTable runs the same checks without
// keeping the result.
Status ReadHaarTable(const uint8_t* bytes, size_t size, HaarTable* out) {
    if (bytes == nullptr || size < 7) {
        return Status::kTruncated;
    }
    HaarTable t;
    const uint32_t sizeWord = Get<uint32_t>(bytes);
    const size_t stages = bytes[4];
    t.width = bytes[5];
    t.height = bytes[6];
    if (t.width < 3 || t.height < 3) {
        return Status::kBadHeader;
    }
    size_t at = 7;
    for (size_t s = 0; s < stages; ++s) {
        if (at + 12 > size) return Status::kTruncated;
        HaarStage stage;
        const uint32_t k = Get<uint32_t>(bytes + at);
        stage.threshold = Get<int64_t>(bytes + at + 4);
        at += 12;
        // As the runtime's loader: the threshold and the sum of the stage's largest leaves within 2^62.
        const uint64_t bound = uint64_t{1} << 62;
        // Negation is done in unsigned arithmetic because the smallest int64 has no positive
        // counterpart; it yields 2^63 here and is then rejected as above the bound.
        auto magnitude = [](int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); };
        if (magnitude(stage.threshold) > bound) return Status::kBadRecord;
        uint64_t reach = 0;
        // The count k comes from the bytes and is not used to reserve memory; a count larger than
        // the data ends at the truncation check below.
        for (uint32_t i = 0; i < k; ++i) {
            if (at + 24 > size) return Status::kTruncated;
            HaarStump st;
            st.leafBelow = Get<int64_t>(bytes + at);
            st.leafAbove = Get<int64_t>(bytes + at + 8);
            const uint64_t leaf = std::max(magnitude(st.leafBelow), magnitude(st.leafAbove));
            // Comparing against bound - reach avoids overflow in the sum. The subtraction cannot
            // wrap because reach never exceeds bound after a stump is accepted.
            if (leaf > bound - reach) return Status::kBadRecord;
            reach += leaf;
            st.left = bytes[at + 16];
            st.right = bytes[at + 17];
            st.threshold = Get<int32_t>(bytes + at + 18);
            st.tilted = bytes[at + 22];
            const size_t rects = bytes[at + 23];
            at += 24;
            if (rects < 2 || rects > 3) return Status::kBadRecord;
            // Covers all rectangles of the stump at once, so the loop below can read its five
            // bytes per rectangle unchecked.
            if (at + RectBytes(rects) > size) return Status::kTruncated;
            for (size_t r = 0; r < rects; ++r) {
                const uint8_t* p = bytes + at + 5 * r;
                HaarRect h;
                h.weightCode = p[0];
                h.x = p[1];
                h.y = p[2];
                h.width = p[3];
                h.height = p[4];
                // Only the far edges are tested. A zero width or height is accepted, and
                // HaarStumpValue ignores a third rectangle whose width is zero.
                if (h.x + h.width > t.width || h.y + h.height > t.height) return Status::kBadRect;
                st.rects.push_back(h);
            }
            at += RectBytes(rects);
            stage.stumps.push_back(st);
        }
        t.stages.push_back(stage);
    }
    if (at != size) return Status::kTrailingBytes;
    // The expected word depends on the total number of stumps, so it can only be compared once
    // every stage has been read.
    if (sizeWord != HaarLoadedSize(t)) return Status::kSizeWord;
    if (out != nullptr) *out = t;
    return Status::kOk;
}

Status ValidateHaarTable(const uint8_t* bytes, size_t size) { return ReadHaarTable(bytes, size, nullptr); }

// The numbers after the name are table bytes, window width and height, loaded size, stumps per
// stage, and the counts of two- and three-rectangle stumps. The last two add up to the stage list,
// as 199 + 50 = 249 for the nose. The list is built on the first call and lives on, so pointers
// into it stay valid.
const std::vector<HaarLayout>& HaarBuiltins() {
    static const std::vector<HaarLayout> layouts = {
        {"vfFaceModel", 19824, 20, 20, 82096, {3, 16, 21, 39, 33, 44, 50, 51, 56, 71, 80, 103}, 488, 79},
        {"vfNoseModel", 8819, 18, 13, 36208, {7, 10, 16, 22, 28, 38, 54, 74}, 199, 50},
        {"vfMouthModel", 10597, 18, 13, 44104, {6, 15, 32, 51, 68, 54, 78}, 270, 34},
    };
    return layouts;
}

// Compares structure only, not thresholds, leaves or rectangle positions. Malformed bytes report
// the reader's own status first; an unknown name gives kWrongStructure only once the table has
// parsed.
Status CheckHaarBuiltin(const std::string& name, const uint8_t* bytes, size_t size) {
    const HaarLayout* layout = nullptr;
    for (const HaarLayout& l : HaarBuiltins()) {
        if (name == l.name) layout = &l;
    }
    HaarTable t;
    const Status s = ReadHaarTable(bytes, size, &t);
    if (s != Status::kOk) return s;
    if (layout == nullptr || size != layout->bytes || t.width != layout->width || t.height != layout->height ||
        HaarLoadedSize(t) != layout->loadedSize || t.stages.size() != layout->stumps.size()) {
        return Status::kWrongStructure;
    }
    int32_t two = 0;
    int32_t three = 0;
    for (size_t i = 0; i < t.stages.size(); ++i) {
        if (static_cast<int32_t>(t.stages[i].stumps.size()) != layout->stumps[i]) return Status::kWrongStructure;
        // The reader admits only two or three rectangles, so anything other than two counts as
        // three.
        for (const HaarStump& st : t.stages[i].stumps) (st.rects.size() == 2 ? two : three)++;
    }
    return two == layout->twoRects && three == layout->threeRects ? Status::kOk : Status::kWrongStructure;
}

// Takes two bits of the value per step and yields one bit of the root. For 10 the last two pairs
// are both 2: the first leaves root 1 and remainder 1, the second makes the remainder 6 against a
// trial of 5, giving root 3.
uint32_t Sqrt64(uint64_t value) {
    // Bit by bit from the top, on a 32-bit remainder as the component does.
    uint32_t root = 0;
    uint32_t rem = 0;
    for (int32_t shift = 62; shift >= 0; shift -= 2) {
        rem = (rem << 2) | static_cast<uint32_t>((value >> shift) & 3u);
        const uint32_t trial = (root << 2) | 1u;  // (2 root + 1) after the root's shift
        root <<= 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1u;
        }
    }
    return root;
}

namespace {

// Sums the box whose top-left pixel is (x0, y0). The far corner x0 + w may equal the image width
// because the integral has an extra column, but nothing is checked here, so callers must keep the
// window inside the image.
int32_t HaarBox(const Integral& in, const std::vector<int32_t>& v, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    return static_cast<int32_t>(WrapSub4(in.At(v, x0, y0), in.At(v, x0 + w, y0), in.At(v, x0, y0 + h),
                                         in.At(v, x0 + w, y0 + h)));
}

}  // namespace

// Leaves out a one-pixel training border, scaled, and rounds each size to the nearest pixel. An 18
// x 13 window at scale 1.5 gets border 2, varWidth 24, varHeight 17 and area 408. The area must be
// above zero because it is a divisor here and in HaarWindowNorm.
HaarScale::HaarScale(int32_t width, int32_t height, double scale) : f(scale) {
    border = static_cast<int32_t>(scale + 0.5);
    varWidth = static_cast<int32_t>((width - 2) * scale + 0.5);
    varHeight = static_cast<int32_t>((height - 2) * scale + 0.5);
    area = static_cast<int64_t>(varWidth) * varHeight;
    // inv is 2^62 / area, and the shift by 42 leaves w2 and w3 as 2 / area and 3 / area with 20
    // fraction bits, rounded. Area 408 gives 5140 and 7710.
    const int64_t inv = static_cast<int64_t>(4611686018427387904.0 / static_cast<double>(area));
    w2 = (2 * inv + (1LL << 41)) >> 42;
    w3 = (3 * inv + (1LL << 41)) >> 42;
    q = static_cast<int64_t>(scale * 1024);
}

// V is area squared times the variance, with 16 extra bits, so its root is 256 * area * deviation.
// Shifting by 12 and dividing by area leaves the deviation with 20 fraction bits: a deviation of
// 10 gives 10485760. On false, *norm is not written.
bool HaarWindowNorm(const HaarScale& sc, const Integral& in, int32_t x, int32_t y, int32_t* norm) {
    const int64_t S = HaarBox(in, in.sum, x + sc.border, y + sc.border, sc.varWidth, sc.varHeight);
    const int64_t SQ = HaarBox(in, in.sqsum, x + sc.border, y + sc.border, sc.varWidth, sc.varHeight);
    const uint64_t V = (static_cast<uint64_t>(sc.area) * static_cast<uint64_t>(SQ) - static_cast<uint64_t>(S * S)) << 16;
    // The top bit catches a negative difference. The low 16 bits of V are zero after the shift, so
    // the second test is met only by V = 0, a window of uniform grey.
    if ((V >> 63) != 0 || V <= 9999) {
        return false;
    }
    *norm = static_cast<int32_t>(static_cast<uint64_t>((static_cast<int64_t>(Sqrt64(V)) << 12) / sc.area));
    return true;
}

// Returns the weighted sum of the rectangle sums with 20 fraction bits, the same unit as the norm.
// Weights beyond the first come from the scale; the first is chosen afterwards to balance them.
int32_t HaarStumpValue(const HaarStump& st, const HaarScale& sc, const Integral& in, int32_t x, int32_t y) {
    // Multiplies by the scale in 10-bit fixed point and rounds to nearest. At scale 1.1, q is
    // 1126, and 7 becomes (7882 + 512) >> 10 = 8.
    auto scaled = [&sc](int32_t v) { return static_cast<int32_t>((sc.q * v + 512) >> 10); };
    const size_t n = st.rects.size() == 3 && st.rects[2].width != 0 ? 3 : 2;
    int64_t weights[3] = {0, 0, 0};
    int32_t sums[3] = {0, 0, 0};
    int64_t weighted = 0;
    int64_t area0 = 0;
    for (size_t r = 0; r < n; ++r) {
        const HaarRect& h = st.rects[r];
        const int32_t rx = scaled(h.x), ry = scaled(h.y), rw = scaled(h.width), rh = scaled(h.height);
        sums[r] = HaarBox(in, in.sum, x + rx, y + ry, rw, rh);
        const int64_t area = static_cast<int64_t>(rw) * rh;
        if (r == 0) {
            area0 = area;
        } else {
            weights[r] = static_cast<int32_t>(h.weightCode == 2 ? sc.w2 : sc.w3);
            weighted += weights[r] * area;
        }
    }
    // Uses the rounded areas, so a uniform patch comes out near zero at every scale. With areas 60
    // and 30 and w2 = 5140, the weight is (30 - 154200) / 60 = -2569, and a patch of ones sums to
    // -154140 + 154200 = 60, tiny against 2^20.
    weights[0] = area0 != 0 ? static_cast<int32_t>(((area0 >> 1) - weighted) / area0) : 0;
    uint32_t value = 0;
    // Accumulates in unsigned arithmetic so that overflow wraps modulo 2^32 and is well defined.
    for (size_t r = 0; r < n; ++r) value += static_cast<uint32_t>(weights[r]) * static_cast<uint32_t>(sums[r]);
    return static_cast<int32_t>(value);
}

// The Q31 threshold times the norm, shifted by 31, is back in the unit of the feature value. A
// threshold of 0.5 with norm 10485760 compares against 5242880. Equality counts as not below.
bool HaarStumpBelow(const HaarStump& st, int32_t value, int32_t norm) {
    return value < static_cast<int32_t>((static_cast<int64_t>(st.threshold) * norm) >> 31);
}

// Only 1 means the window passed. Rejection at stage 0 returns 0, and rejection at stage 1 returns
// -1, the same value as a flat window.
int32_t EvaluateHaarWindow(const HaarTable& table, const Integral& in, double scale, int32_t x, int32_t y,
                           int32_t startStage) {
    const HaarScale sc(table.width, table.height, scale);
    int32_t norm = 0;
    // The norm is checked before startStage, so a flat window returns -1 even when there are no
    // stages left to run.
    if (!HaarWindowNorm(sc, in, x, y, &norm)) {
        return -1;
    }
    if (startStage >= static_cast<int32_t>(table.stages.size())) {
        return 1;
    }
    for (size_t s = static_cast<size_t>(startStage < 0 ? 0 : startStage); s < table.stages.size(); ++s) {
        const HaarStage& stage = table.stages[s];
        int64_t sum = 0;
        for (const HaarStump& st : stage.stumps) {
            sum += HaarStumpBelow(st, HaarStumpValue(st, sc, in, x, y), norm) ? st.leafBelow : st.leafAbove;
        }
        // The margin is about 0.0001 in Q40, so a sum that merely equals the threshold is
        // rejected. For a table from ReadHaarTable neither side can overflow, as thresholds and
        // leaf sums are held within 2^62.
        if (sum < stage.threshold + kHaarStageMargin) {
            return -static_cast<int32_t>(s);
        }
    }
    return 1;
}

}  // namespace feature_tables
