// Eye look-up-table tables: layout, reading back, validation, the built-in structure and direct
// evaluation of a window at one of the detector's scales.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "feature_tables.h"

namespace feature_tables {

namespace {

// Stores cascades of look-up-table weak classifiers as bytes and evaluates them on a window of an
// integral image. WriteEyeTable and ReadEyeTable mirror each other: a 16-byte header, then for
// each stage a 52-byte record and its weaks ordered by kind, with CheckWeak applied on both sides.
// EvaluateEyeWindow gets a contrast factor from EyeWindowInv, then for each weak EyeWeakValue
// gives a rectangle sum, EyeBin turns it into a table index, and the entries add up to the stage
// sum tested against the threshold. Sums are kept in unsigned 32-bit values so that they wrap
// instead of overflowing.
void PutS32(std::vector<uint8_t>& out, int32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

int32_t GetS32(const uint8_t* p) {
    int32_t v;
    // Copying works at any alignment, which matters because records follow each other unpadded.
    // The byte order is the host's, as in PutS32.
    memcpy(&v, p, 4);
    return v;
}

// Two 4-byte rectangles, 192 bytes of look-up values, and the bin offset and factor make 208. The
// third rectangle of kind 5 adds 4.
size_t WeakBytes(int32_t kind) { return kind == 5 ? 212 : 208; }

// Fields are stored as single bytes, so they cannot be negative and the sums cannot overflow. An
// edge may lie exactly on the window's border.
bool Inside(const EyeRect& r, int32_t W, int32_t H) { return r.x + r.width <= W && r.y + r.height <= H; }

Status CheckWeak(const EyeWeak& w, int32_t W, int32_t H) {
    if (w.kind < 1 || w.kind > kEyeKinds) return Status::kBadRecord;
    if (!Inside(w.r1, W, H) || !Inside(w.r2, W, H) || (w.kind == 5 && !Inside(w.r3, W, H))) return Status::kBadRect;
    // Equal widths belong to kind 6 and unequal ones to kind 7. EyeWeakValue sizes both blocks of
    // these kinds from r1 and takes just the position from r2.
    if ((w.kind == 6 && w.r1.width != w.r2.width) || (w.kind == 7 && w.r1.width == w.r2.width)) {
        return Status::kBadKindGeometry;
    }
    return Status::kOk;
}

void PutRect(std::vector<uint8_t>& out, const EyeRect& r) {
    out.push_back(r.x);
    out.push_back(r.y);
    out.push_back(r.width);
    out.push_back(r.height);
}

EyeRect GetRect(const uint8_t* p) { return EyeRect{p[0], p[1], p[2], p[3]}; }

// One weighted rectangle of a feature, in window pixels.
struct Part {
    int32_t x, y, w, h, weight;
};

}  // namespace

size_t EyeTableBytes(const EyeTable& table) {
    size_t n = 16;
    for (const EyeStage& s : table.stages) {
        // Weak count, eleven counts by kind and the threshold: 13 values of 4 bytes.
        n += 52;
        for (const EyeWeak& w : s.weaks) n += WeakBytes(w.kind);
    }
    return n;
}

std::vector<uint8_t> WriteEyeTable(const EyeTable& table, Status* status) {
    auto fail = [status](Status s) {
        if (status != nullptr) *status = s;
        return std::vector<uint8_t>();
    };
    // A side of at least 3 leaves one pixel or more for the inner window in EyeWindowInv, and 255
    // is the largest value a rectangle's byte can hold.
    if (table.width < 3 || table.height < 3 || table.width > 255 || table.height > 255) return fail(Status::kBadHeader);
    std::vector<uint8_t> out;
    PutS32(out, table.tag);
    PutS32(out, static_cast<int32_t>(table.stages.size()));
    PutS32(out, table.width);
    PutS32(out, table.height);
    for (const EyeStage& s : table.stages) {
        std::vector<EyeWeak> weaks = s.weaks;
        // A weak's kind is not stored; the reader derives it from the counts, so weaks must be
        // written in kind order. The stable sort keeps the order inside a kind, and it works on a
        // copy.
        std::stable_sort(weaks.begin(), weaks.end(), [](const EyeWeak& a, const EyeWeak& b) { return a.kind < b.kind; });
        int32_t kinds[kEyeKinds] = {};
        for (const EyeWeak& w : weaks) {
            // Must come before the count below, because it proves that kind - 1 is a valid index.
            const Status c = CheckWeak(w, table.width, table.height);
            if (c != Status::kOk) return fail(c);
            kinds[w.kind - 1]++;
        }
        PutS32(out, static_cast<int32_t>(weaks.size()));
        for (int32_t k : kinds) PutS32(out, k);
        PutS32(out, s.threshold);
        for (const EyeWeak& w : weaks) {
            PutRect(out, w.r1);
            PutRect(out, w.r2);
            if (w.kind == 5) PutRect(out, w.r3);
            for (int32_t v : w.lut) PutS32(out, v);
            // The reader applies the same subtraction, which undoes itself: an offset of 5000 is
            // stored as 3192 and read back as 5000. 8192 is half of the 2^14 that EyeBin shifts
            // out, so it serves as rounding there.
            PutS32(out, static_cast<int32_t>(8192u - static_cast<uint32_t>(w.binOffset)));
            PutS32(out, w.binFactor);
        }
    }
    if (status != nullptr) *status = Status::kOk;
    return out;
}

Status ReadEyeTable(const uint8_t* bytes, size_t size, EyeTable* out) {
    if (bytes == nullptr || size < 16) return Status::kTruncated;
    EyeTable t;
    t.tag = GetS32(bytes);
    const int32_t stages = GetS32(bytes + 4);
    t.width = GetS32(bytes + 8);
    t.height = GetS32(bytes + 12);
    if (stages < 0 || stages > 64 || t.width < 3 || t.height < 3 || t.width > 255 || t.height > 255) {
        return Status::kBadHeader;
    }
    size_t at = 16;
    for (int32_t s = 0; s < stages; ++s) {
        if (at + 52 > size) return Status::kTruncated;
        EyeStage stage;
        const int32_t n = GetS32(bytes + at);
        int32_t kinds[kEyeKinds];
        // 64 bits, because eleven counts near the 32-bit limit would overflow a 32-bit total.
        int64_t total = 0;
        for (int32_t k = 0; k < kEyeKinds; ++k) {
            kinds[k] = GetS32(bytes + at + 4 + 4 * k);
            if (kinds[k] < 0) return Status::kBadRecord;
            total += kinds[k];
        }
        if (n < 0 || total != n) return Status::kBadRecord;
        stage.threshold = GetS32(bytes + at + 48);
        at += 52;
        for (int32_t k = 0; k < kEyeKinds; ++k) {
            for (int32_t i = 0; i < kinds[k]; ++i) {
                EyeWeak w;
                w.kind = k + 1;
                // Checked per record, so a huge count in a short table ends here before anything
                // is read past the end or reserved for it.
                if (at + WeakBytes(w.kind) > size) return Status::kTruncated;
                const uint8_t* p = bytes + at;
                w.r1 = GetRect(p);
                w.r2 = GetRect(p + 4);
                const size_t rects = w.kind == 5 ? 12 : 8;
                if (w.kind == 5) w.r3 = GetRect(p + 8);
                for (int32_t b = 0; b < kEyeBins; ++b) w.lut[b] = GetS32(p + rects + 4 * b);
                w.binOffset = static_cast<int32_t>(8192u - static_cast<uint32_t>(GetS32(p + rects + 192)));
                w.binFactor = GetS32(p + rects + 196);
                const Status c = CheckWeak(w, t.width, t.height);
                if (c != Status::kOk) return c;
                stage.weaks.push_back(w);
                at += WeakBytes(w.kind);
            }
        }
        t.stages.push_back(stage);
    }
    // The records must fill the given size exactly.
    if (at != size) return Status::kTrailingBytes;
    // *out changes only on success. ValidateEyeTable passes null to run the checks alone.
    if (out != nullptr) *out = t;
    return Status::kOk;
}

Status ValidateEyeTable(const uint8_t* bytes, size_t size) { return ReadEyeTable(bytes, size, nullptr); }

const EyeLayout& EyeBuiltin() {
    // The rows hold 5, 10, 20, 30, 40, 50, 60 and 70 weaks, 285 in all, seven of them of kind 5.
    // That gives 16 + 8 * 52 + 285 * 208 + 7 * 4 = 59740 bytes, the first value, so a change to a
    // row must change it too.
    static const EyeLayout layout = {
        59740,
        8,
        20,
        20,
        {{0, 0, 0, 2, 0, 0, 2, 0, 1, 0, 0},
         {0, 1, 2, 2, 0, 3, 0, 1, 1, 0, 0},
         {3, 3, 6, 4, 0, 3, 1, 0, 0, 0, 0},
         {2, 2, 11, 7, 0, 6, 1, 0, 1, 0, 0},
         {3, 0, 16, 13, 2, 6, 0, 0, 0, 0, 0},
         {5, 5, 14, 11, 0, 13, 1, 0, 1, 0, 0},
         {4, 6, 17, 13, 2, 15, 2, 0, 0, 1, 0},
         {5, 5, 23, 15, 3, 14, 2, 1, 0, 1, 1}},
        {-66924253, -76225612, -66988710, -49732462, -46458231, -44736631, -46284104, -45705898},
    };
    return layout;
}

Status CheckEyeBuiltin(const uint8_t* bytes, size_t size) {
    EyeTable t;
    const Status s = ReadEyeTable(bytes, size, &t);
    if (s != Status::kOk) return s;
    const EyeLayout& l = EyeBuiltin();
    // Comparing the stage count first keeps l.kinds[i] in range below. The match is on structure;
    // thresholds and look-up values are not compared.
    if (size != l.bytes || static_cast<int32_t>(t.stages.size()) != l.stages || t.width != l.width ||
        t.height != l.height) {
        return Status::kWrongStructure;
    }
    for (size_t i = 0; i < t.stages.size(); ++i) {
        int32_t kinds[kEyeKinds] = {};
        for (const EyeWeak& w : t.stages[i].weaks) kinds[w.kind - 1]++;
        for (int32_t k = 0; k < kEyeKinds; ++k) {
            if (kinds[k] != l.kinds[i][static_cast<size_t>(k)]) return Status::kWrongStructure;
        }
    }
    return Status::kOk;
}

// Index 0 is the largest scale and each step divides by 1.15, so k = scaleCount - 1 comes back to
// 1.520875, up to rounding. With scaleCount 3 the scales are about 2.011, 1.749 and 1.521.
double EyeScale(int32_t scaleCount, int32_t k) {
    double s = 1.520875 * pow(1.15, scaleCount - 1);
    for (int32_t i = 0; i < k; ++i) s *= 0.8695652173913044;
    return s;
}

namespace {

struct ScaleFns {
    int64_t S;
    // S is the scale in 1/1024 units and R rounds to the nearest pixel. For scale 1.520875, S is
    // 1557 and R(5) is 8297 >> 10 = 8.
    int32_t R(int32_t v) const { return static_cast<int32_t>((S * v + 512) >> 10); }
    int32_t Half(int32_t v) const { return (R(v) + 1) >> 1; }
    // Doubles before rounding and halves after, so the result is close to R(v) and not to half of
    // it. It can be one larger: with S = 1557, R(14) is 21 and Half2(14) is 22.
    int32_t Half2(int32_t v) const { return static_cast<int32_t>((((2 * S * v + 512) >> 10) + 1) >> 1); }
    int32_t Third(int32_t v) const { return (R(v) * 1365 + 2048) >> 12; }
    // Equals R(v) >> 2 and so rounds down, whereas Half rounds up and Third, through 1365 / 4096,
    // to the nearest.
    int32_t Quarter(int32_t v) const { return static_cast<int32_t>((S * v + 512) >> 12); }
};

uint32_t Box(const Integral& in, const std::vector<int32_t>& v, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    return static_cast<uint32_t>(in.At(v, x0, y0)) - static_cast<uint32_t>(in.At(v, x0 + w, y0)) -
           static_cast<uint32_t>(in.At(v, x0, y0 + h)) + static_cast<uint32_t>(in.At(v, x0 + w, y0 + h));
}

}  // namespace

// Returns 2^28 divided by the square root of area * sum of squares - sum^2, that is, by the area
// times the standard deviation. A window without contrast gives 0, which the caller treats as a
// rejection.
uint32_t EyeWindowInv(const Integral& in, int32_t width, int32_t height, int32_t scaleCount, int32_t k, int32_t x,
                      int32_t y) {
    const double s = EyeScale(scaleCount, k);
    // Variance over the inner window, with the area of the scale's own rounding.
    const double sa = 1.520875 * pow(1.15, scaleCount - 1 - k);
    const int64_t varArea = static_cast<int64_t>(floor(sa * (width - 2) + 0.5)) *
                            static_cast<int64_t>(floor(sa * (height - 2) + 0.5));
    // The measured region leaves out a border of one table pixel, scaled. A 20 x 20 table at scale
    // 1.520875 gives an inset of 2 and a side of 27.
    const int32_t e = static_cast<int32_t>(floor(s + 0.5));
    const int32_t iw = static_cast<int32_t>(floor(s * (width - 2) + 0.5));
    const int32_t ih = static_cast<int32_t>(floor(s * (height - 2) + 0.5));
    const int64_t sum = static_cast<int32_t>(Box(in, in.sum, x + e, y + e, iw, ih));
    // Widened without a sign, so a sum of squares above 2^31 stays positive.
    const int64_t sq = static_cast<int64_t>(Box(in, in.sqsum, x + e, y + e, iw, ih));
    const int64_t var = varArea * sq - sum * sum;
    if (var <= 0) return 0;
    uint32_t d = 0;
    if (var >= (1LL << 31)) {
        d = Sqrt64(static_cast<uint64_t>(var));
    } else {
        // 16 sqrt(v) looked up for v < 256, scaled from the top eight bits of the variance above.
        auto root16 = [](int64_t v) { return static_cast<uint32_t>(floor(16.0 * sqrt(static_cast<double>(v)))); };
        if (var < 256) {
            d = root16(var) >> 4;
        } else {
            // var lies between 4^m and 4^(m+1), so the shift leaves 64 to 255, and t is scaled
            // back by 2^(m-7). For var = 1000000, m is 9, the shift by 12 gives 244, t is 249 and
            // d is 249 << 2 = 996, near the true 1000.
            const int32_t m = static_cast<int32_t>(floor(log2(static_cast<double>(var)) / 2));
            const uint32_t t = root16(var >> (2 * m - 6));
            d = m < 7 ? t >> (7 - m) : t << (m - 7);
        }
    }
    return d == 0 ? 0 : (1u << 28) / d;
}

// Builds up to five weighted rectangles relative to the window's corner and adds their sums. In
// every kind the weights times areas cancel, so evenly lit pixels give 0 and a constant added to
// the brightness changes nothing.
uint32_t EyeWeakValue(const EyeWeak& w, const Integral& in, int32_t scaleCount, int32_t k, int32_t x, int32_t y) {
    const ScaleFns F{static_cast<int64_t>(1024 * EyeScale(scaleCount, k))};
    const EyeRect& a = w.r1;
    const EyeRect& b = w.r2;
    // With equal heights r1's width is divided into the parts; otherwise its height is divided and
    // the width comes from r2.
    const bool eq = a.height == b.height;
    Part parts[5];
    int32_t np = 0;
    auto add = [&](Part p) { parts[np++] = p; };
    const int32_t X = F.R(a.x);
    const int32_t Y = F.R(a.y);
    int32_t pw = 0, ph = 0;
    switch (w.kind) {
        case 1: case 2:
            pw = eq ? F.Half(a.width) : F.R(b.width);
            ph = eq ? F.R(a.height) : F.Half(a.height);
            // Both halves use the same rounded size so that their areas match. At S = 1557 a width
            // of 10 scales to 15, and each half is 8 wide, 16 together.
            add({X, Y, pw, ph, 1});
            add({w.kind == 1 ? X + pw : X, w.kind == 1 ? Y : Y + ph, pw, ph, -1});
            break;
        case 3: case 4:
            pw = eq ? F.Third(a.width) : F.R(b.width);
            ph = eq ? F.R(a.height) : F.Third(a.height);
            for (int32_t p = 0; p < 3; ++p) {
                // The middle strip counts double to balance the two outer ones.
                add({w.kind == 3 ? X + p * pw : X, w.kind == 3 ? Y : Y + p * ph, pw, ph, p == 1 ? 2 : -1});
            }
            break;
        case 5:
            pw = F.Half(a.width);
            ph = F.Half(a.height);
            // Equal quarters in a chequered pattern, sized from r1 alone.
            add({X, Y, pw, ph, 1});
            add({X + pw, Y + ph, pw, ph, 1});
            add({X + pw, Y, pw, ph, -1});
            add({X, Y + ph, pw, ph, -1});
            break;
        case 6: {
            pw = F.Half2(a.width);
            ph = F.Half2(a.height);
            Part first{X, Y, pw, ph, -1};
            Part second{0, 0, pw, ph, 1};
            if (a.x == b.x) {
                // The branches run from a shared column or row to diagonal placements, and their
                // order matters because the later ones assume that both coordinates differ.
                second.x = X, second.y = F.R(b.y);
            } else if (a.y == b.y) {
                second.x = F.R(b.x), second.y = Y;
            } else if (b.y - a.y == (a.height >> 1)) {
                second.x = F.R(b.x), second.y = F.R(b.y);
            } else if (a.x >= b.x) {
                first.x = F.R(b.x) + F.Half2(a.height);
                second.x = F.R(b.x), second.y = Y + F.Half2(a.height);
            } else {
                // The second block starts where the first ends, computed from the scaled size, so
                // separate rounding cannot open a gap at the corner.
                second.x = X + F.Half2(a.width), second.y = Y + F.Half2(a.height);
            }
            add(first);
            add(second);
            break;
        }
        case 7:
            if (a.x < b.x) {
                add({X, Y, F.R(a.width), F.R(a.height), -1});
                // Width and height are swapped for the second block, which keeps the two areas
                // equal.
                add({X + F.R(a.width), Y + F.R(a.height), F.R(a.height), F.R(a.width), 1});
            } else {
                add({F.R(b.x) + F.R(a.height), Y, F.R(a.width), F.R(a.height), -1});
                add({F.R(b.x), Y + F.R(a.height), F.R(a.height), F.R(a.width), 1});
            }
            break;
        default: {
            const bool quarter = w.kind >= 10;
            const bool across = w.kind == 8 || w.kind == 10;
            const int32_t n = quarter ? 4 : 3;
            pw = eq ? (quarter ? F.Quarter(a.width) : F.Third(a.width)) : F.R(b.width);
            ph = eq ? F.R(a.height) : (quarter ? F.Quarter(a.height) : F.Third(a.height));
            // Three or four strips count -1 each, and one more of the same size at r2's offset
            // counts n. Where it coincides with a strip, that strip nets n - 1.
            for (int32_t p = 0; p < n; ++p) add({across ? X + p * pw : X, across ? Y : Y + p * ph, pw, ph, -1});
            add(eq ? Part{F.R(b.x), Y, pw, ph, n} : Part{X, F.R(b.y), pw, ph, n});
            break;
        }
    }
    uint32_t f = 0;
    for (int32_t i = 0; i < np; ++i) {
        const Part& p = parts[i];
        f += static_cast<uint32_t>(p.weight) * Box(in, in.sum, x + p.x, y + p.y, p.w, p.h);
    }
    return f;
}

int32_t EyeBin(const EyeWeak& w, uint32_t inv, uint32_t f) {
    // The sum is made signed before the shift, so negative features keep their sign.
    const int32_t shifted = static_cast<int32_t>(static_cast<uint32_t>(w.binOffset) + inv * f) >> 14;
    const int32_t bin =
        static_cast<int32_t>(static_cast<uint32_t>(w.binFactor) * static_cast<uint32_t>(shifted) + (1u << 20)) >> 21;
    // Adding 2^20 before the shift by 21 rounds to the nearest bin, and the clamp sends outliers
    // to the end bins. With offset 8192, factor 30000, inv 269513 and f 100, shifted is 1645 and
    // the bin is 24.
    return std::max(0, std::min(kEyeBins - 1, bin));
}

// Returns 1 when the stages run all accept, and minus the stage index on a rejection, so 0 means
// either a window without contrast or a failure in the first stage. *confidence stays 0 unless the
// result is 1. A negative stages runs the whole table.
int32_t EvaluateEyeWindow(const EyeTable& table, const Integral& in, int32_t scaleCount, int32_t k, int32_t x,
                          int32_t y, int32_t* confidence, int32_t stages) {
    *confidence = 0;
    const uint32_t inv = EyeWindowInv(in, table.width, table.height, scaleCount, k, x, y);
    if (inv == 0) return 0;
    uint32_t conf = 0;
    const int32_t run = stages < 0 ? static_cast<int32_t>(table.stages.size())
                                   : std::min(stages, static_cast<int32_t>(table.stages.size()));
    for (int32_t i = 0; i < run; ++i) {
        const EyeStage& st = table.stages[static_cast<size_t>(i)];
        uint32_t g = 0;
        for (const EyeWeak& w : st.weaks) {
            g += static_cast<uint32_t>(w.lut[EyeBin(w, inv, EyeWeakValue(w, in, scaleCount, k, x, y))]);
        }
        // Rejects when g is below the threshold and accepts equality: at threshold -100, g = -100
        // gives 1 and passes, while -101 gives 0.
        if (static_cast<int32_t>(g - (static_cast<uint32_t>(st.threshold) - 1u)) < 1) {
            return -i;
        }
        // The margin is at least 1 here, so the shift cannot give a negative value. A margin of
        // 5000 adds 4 to the confidence.
        conf += static_cast<uint32_t>(static_cast<int32_t>(g - static_cast<uint32_t>(st.threshold) + 1u) >> 10);
    }
    *confidence = static_cast<int32_t>(conf);
    return 1;
}

}  // namespace feature_tables
