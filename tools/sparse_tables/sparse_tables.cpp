// Writer, validator and mirror derivation of sparse cascade tables.
#include "sparse_tables.h"

#include <string.h>

namespace sparse_tables {

namespace {

// Four 32-bit words: tag, stage count, width, height.
constexpr size_t kHeader = 16;
// Six 32-bit words: feature count, threshold and the four counts by size.
constexpr size_t kStageHead = 24;
// Per feature an offset and a scale of 4 bytes each, then 48 16-bit responses: 104 bytes, present
// in base tables only.
constexpr size_t kFeatureTail = 8 + 2 * kBins;

// Copies the host's byte order; Get32 reads it back the same way, from addresses that need no
// alignment.
void Put32(std::vector<uint8_t>* out, int32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    out->insert(out->end(), b, b + 4);
}

int32_t Get32(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The level test comes first so that the shifts only see 0 to 3, though the field can hold 63. In
// a window of 20 a level 3 square fits at x = 12 (12 + 8 = 20) but not at 13.
bool CodeInside(uint16_t code, int32_t w, int32_t h) {
    const int32_t x = code & 31;
    const int32_t y = (code >> 5) & 31;
    const int32_t level = (code >> 10) & 63;
    return level <= 3 && x + (1 << level) <= w && y + (1 << level) <= h;
}

// Negative counts must be refused before the sums are cast to size_t. For a mirror the pairs and
// responses are ignored rather than required to be empty, which DeriveMirror relies on.
bool StageVectorsMatch(const Stage& s, Kind kind) {
    for (int32_t c : s.count) {
        if (c < 0) {
            return false;
        }
    }
    const size_t n = static_cast<size_t>(s.Features());
    if (s.codes.size() != 2 * static_cast<size_t>(s.Words())) {
        return false;
    }
    if (kind == Kind::kMirror) {
        return true;
    }
    return s.quantOffset.size() == n && s.quantScale.size() == n && s.responses.size() == n * kBins;
}

// Deterministic generator for fixtures.
struct Rng {
    // The state must not be 0, because the shifts and xors would then return 0 forever;
    // MakeFixture takes care of that.
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Both ends are included.
    int32_t Range(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// What the byte size leaves after headers and feature tails is point words of 4 bytes. The yaw
// table has 13 stages and 636 features: 72688 - 328 - 66144 = 6216 bytes, or 1554 words. Its
// mirror, without tails, gives 6544 - 328 = 6216 as well, so a changed size or feature list should
// keep such pairs equal.
BuiltinLayout MakeLayout(Builtin id, const char* name, Kind kind, Builtin base, size_t bytes,
                         std::vector<int32_t> features) {
    BuiltinLayout l{id, name, kind, base, bytes, std::move(features), 0};
    size_t n = 0;
    for (int32_t f : l.features) {
        n += static_cast<size_t>(f);
    }
    size_t fixed = kHeader + kStageHead * l.features.size();
    if (kind == Kind::kBase) {
        fixed += kFeatureTail * n;
    }
    l.words = static_cast<int32_t>((bytes - fixed) / 4);
    return l;
}

// Built once on first use. Entries must stay in the order of the Builtin enum, because Layout
// indexes with its value.
const std::vector<BuiltinLayout>& Layouts() {
    static const std::vector<BuiltinLayout> layouts = [] {
        const std::vector<int32_t> frontal = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 128, 117};
        const std::vector<int32_t> yaw = {3, 10, 15, 20, 30, 37, 46, 57, 71, 67, 81, 96, 103};
        const std::vector<int32_t> roll = {3, 10, 15, 20, 30, 45, 51, 65, 75, 85, 90, 100, 110};
        const std::vector<int32_t> small = {3, 10, 15, 20, 30, 40, 52, 65, 75, 85, 90, 100};
        std::vector<BuiltinLayout> v;
        v.push_back(MakeLayout(Builtin::kFrontal, "vfFaceSparseModelTable", Kind::kBase, Builtin::kFrontal, 150684, frontal));
        v.push_back(MakeLayout(Builtin::kYaw60, "vfFaceSparseModelTableyaw60", Kind::kBase, Builtin::kYaw60, 72688, yaw));
        v.push_back(MakeLayout(Builtin::kYawN60, "vfFaceSparseModelTableyawn60", Kind::kMirror, Builtin::kYaw60, 6544, yaw));
        v.push_back(MakeLayout(Builtin::kRoll30, "vfFaceSparseModelTableRoll30", Kind::kBase, Builtin::kRoll30, 79028, roll));
        v.push_back(MakeLayout(Builtin::kRollN30, "vfFaceSparseModelTableRolln30", Kind::kMirror, Builtin::kRoll30, 6332, roll));
        v.push_back(MakeLayout(Builtin::kSmallFace, "vfSmallFaceSparseModelTable", Kind::kBase, Builtin::kSmallFace, 66812, small));
        return v;
    }();
    return layouts;
}

// Splits the table's point words over its stages and features (a fixture choice: every feature gets
// 1 to 4 points a side). The frontal table's first stage is the 0, 1, 0, 2 of the trained table.
std::vector<std::vector<int32_t>> FixtureCounts(const BuiltinLayout& l) {
    const size_t stages = l.features.size();
    std::vector<std::vector<int32_t>> counts(stages, std::vector<int32_t>(4, 0));
    int64_t extraLeft = l.words;
    int64_t featuresLeft = 0;
    size_t from = 0;
    for (int32_t f : l.features) {
        extraLeft -= f;
        featuresLeft += f;
    }
    if (l.base == Builtin::kFrontal) {
        counts[0] = {0, 1, 0, 2};
        // The fixed first stage uses 2 + 4 + 4 = 10 words for 3 features, 7 more than the minimum.
        extraLeft -= 10 - 3;
        featuresLeft -= 3;
        from = 1;
    }
    for (size_t i = from; i < stages; ++i) {
        const int64_t n = l.features[i];
        // The last stage takes whatever the rounding left over, so the total matches l.words
        // exactly. For the second frontal stage this is 1021 * 10 / 1350 = 7.
        const int64_t extra = (i + 1 == stages) ? extraLeft : (extraLeft * n) / featuresLeft;
        for (int64_t j = 0; j < n; ++j) {
            // Differences of the running quotient spread the extra words evenly and add up to
            // extra. With n = 10 and extra = 7, seven features get 2 points a side and three get
            // 1. The index below needs k <= 4, so extra may not exceed 3n.
            const int64_t k = 1 + ((j + 1) * extra) / n - (j * extra) / n;
            counts[i][static_cast<size_t>(k - 1)]++;
        }
        extraLeft -= extra;
        featuresLeft -= n;
    }
    return counts;
}

} // namespace

// The switch has no default, so a compiler that checks enum switches can point out a status added
// without text; a value outside the enum gives "?".
const char* StatusText(Status status) {
    switch (status) {
    case Status::kOk:
        return "ok";
    case Status::kTruncated:
        return "truncated";
    case Status::kBadHeader:
        return "bad header";
    case Status::kBadCounts:
        return "feature counts do not add up";
    case Status::kBadPoint:
        return "point outside the window";
    case Status::kTrailingBytes:
        return "bytes after the last stage";
    case Status::kWrongStructure:
        return "not the built-in structure";
    case Status::kBadRecord:
        return "stage vectors do not match the counts";
    }
    return "?";
}

// Uses the counts, not the vector lengths, so it agrees with WriteTable only for stages that pass
// StageVectorsMatch.
size_t TableBytes(const Table& table, Kind kind) {
    size_t bytes = kHeader;
    for (const Stage& s : table.stages) {
        bytes += kStageHead + 4 * static_cast<size_t>(s.Words());
        if (kind == Kind::kBase) {
            bytes += kFeatureTail * static_cast<size_t>(s.Features());
        }
    }
    return bytes;
}

// All stages are checked before the first byte is written, so a failure never yields a partial
// table. The check covers lengths only; whether points lie inside the window is tested by
// ReadTable.
std::vector<uint8_t> WriteTable(const Table& table, Kind kind, Status* status) {
    for (const Stage& s : table.stages) {
        if (!StageVectorsMatch(s, kind)) {
            if (status != nullptr) {
                *status = Status::kBadRecord;
            }
            return {};
        }
    }
    std::vector<uint8_t> out;
    out.reserve(TableBytes(table, kind));
    Put32(&out, table.tag);
    Put32(&out, static_cast<int32_t>(table.stages.size()));
    Put32(&out, table.width);
    Put32(&out, table.height);
    for (const Stage& s : table.stages) {
        Put32(&out, s.Features());
        Put32(&out, s.threshold);
        for (int32_t c : s.count) {
            Put32(&out, c);
        }
        for (size_t i = 0; i < s.codes.size(); i += 2) {
            // Codes are packed in pairs, the earlier one in the low half. The pairs ignore the
            // sides: with 3 + 3 points the second word holds the third positive and the first
            // negative code.
            Put32(&out, static_cast<int32_t>(static_cast<uint32_t>(s.codes[i]) | (static_cast<uint32_t>(s.codes[i + 1]) << 16)));
        }
        if (kind == Kind::kBase) {
            for (size_t j = 0; j < s.quantOffset.size(); ++j) {
                Put32(&out, s.quantOffset[j]);
                Put32(&out, s.quantScale[j]);
            }
            for (int16_t r : s.responses) {
                uint8_t b[2];
                memcpy(b, &r, 2);
                out.insert(out.end(), b, b + 2);
            }
        }
    }
    if (status != nullptr) {
        *status = Status::kOk;
    }
    return out;
}

// Parses into a local table and hands it over only on success, so *out is unchanged on failure. A
// null out just validates.
Status ReadTable(const uint8_t* bytes, size_t size, Kind kind, Table* out) {
    if (bytes == nullptr || size < kHeader) {
        return Status::kTruncated;
    }
    Table t;
    t.tag = Get32(bytes);
    const int32_t stages = Get32(bytes + 4);
    t.width = Get32(bytes + 8);
    t.height = Get32(bytes + 12);
    // A stage takes at least 24 bytes, which bounds the stage count by the size before the loop
    // starts. The side stops at 32 because a code has 5 bits per coordinate.
    if (stages < 1 || static_cast<size_t>(stages) > size / kStageHead || t.width != t.height || t.width < 3 ||
        t.width > 32) {
        return Status::kBadHeader;
    }
    size_t at = kHeader;
    for (int32_t i = 0; i < stages; ++i) {
        // at never exceeds size, as need is checked before it is added, so this unsigned
        // subtraction cannot wrap.
        if (size - at < kStageHead) {
            return Status::kTruncated;
        }
        Stage s;
        const int32_t n = Get32(bytes + at);
        s.threshold = Get32(bytes + at + 4);
        // 64 bits, so four large counts cannot overflow the sum. Once n equals it, n is known to
        // be non-negative.
        int64_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            s.count[k] = Get32(bytes + at + 8 + 4 * k);
            if (s.count[k] < 0) {
                return Status::kBadCounts;
            }
            sum += s.count[k];
        }
        if (n != sum) {
            return Status::kBadCounts;
        }
        const uint64_t m = static_cast<uint64_t>(s.count[0]) + 2ull * s.count[1] + 3ull * s.count[2] + 4ull * s.count[3];
        uint64_t need = kStageHead + 4 * m;
        if (kind == Kind::kBase) {
            need += kFeatureTail * static_cast<uint64_t>(n);
        }
        // This must precede the reserve and the reads, since the counts come from the input. The
        // first frontal stage needs 24 + 4 * 10 + 104 * 3 = 376 bytes.
        if (need > size - at) {
            return Status::kTruncated;
        }
        const uint8_t* p = bytes + at + kStageHead;
        s.codes.reserve(2 * m);
        for (uint64_t j = 0; j < m; ++j) {
            const uint32_t word = static_cast<uint32_t>(Get32(p + 4 * j));
            const uint16_t lo = static_cast<uint16_t>(word & 0xffffu);
            const uint16_t hi = static_cast<uint16_t>(word >> 16);
            if (!CodeInside(lo, t.width, t.height) || !CodeInside(hi, t.width, t.height)) {
                return Status::kBadPoint;
            }
            s.codes.push_back(lo);
            s.codes.push_back(hi);
        }
        p += 4 * m;
        if (kind == Kind::kBase) {
            for (int32_t j = 0; j < n; ++j) {
                s.quantOffset.push_back(Get32(p + 8 * j));
                s.quantScale.push_back(Get32(p + 8 * j + 4));
            }
            p += 8 * static_cast<size_t>(n);
            s.responses.resize(static_cast<size_t>(n) * kBins);
            memcpy(s.responses.data(), p, s.responses.size() * 2);
        }
        at += static_cast<size_t>(need);
        t.stages.push_back(std::move(s));
    }
    if (at != size) {
        return Status::kTrailingBytes;
    }
    if (out != nullptr) {
        *out = std::move(t);
    }
    return Status::kOk;
}

Status ValidateTable(const uint8_t* bytes, size_t size, Kind kind) { return ReadTable(bytes, size, kind, nullptr); }

// Only the codes change; their order stays, so feature j of the mirror still belongs to pair and
// responses j of the base table. A null mirror only checks the base.
Status DeriveMirror(const uint8_t* base, size_t size, std::vector<uint8_t>* mirror) {
    Table t;
    const Status st = ReadTable(base, size, Kind::kBase, &t);
    if (st != Status::kOk) {
        return st;
    }
    for (Stage& s : t.stages) {
        for (uint16_t& code : s.codes) {
            const int32_t x = code & 31;
            const int32_t y = (code >> 5) & 31;
            const int32_t level = (code >> 10) & 63;
            // The side is subtracted too, because x is the square's left edge: in a window of 20 a
            // level 2 square over columns 3 to 6 moves to 20 - 4 - 3 = 13 and covers 13 to 16.
            // Applying it twice restores the code.
            code = PointCode(t.width - (1 << level) - x, y, level);
        }
    }
    if (mirror != nullptr) {
        *mirror = WriteTable(t, Kind::kMirror);
    }
    return Status::kOk;
}

const BuiltinLayout& Layout(Builtin id) { return Layouts()[static_cast<size_t>(id)]; }

Status ValidateBuiltin(const uint8_t* bytes, size_t size, Builtin id) {
    const BuiltinLayout& l = Layout(id);
    Table t;
    const Status st = ReadTable(bytes, size, l.kind, &t);
    if (st != Status::kOk) {
        return st;
    }
    // ReadTable has already made the height equal to the width. With the feature counts tested
    // below, the byte size also fixes the total number of point words.
    if (size != l.bytes || t.width != 20 || t.stages.size() != l.features.size()) {
        return Status::kWrongStructure;
    }
    for (size_t i = 0; i < t.stages.size(); ++i) {
        if (t.stages[i].Features() != l.features[i]) {
            return Status::kWrongStructure;
        }
    }
    // The frontal table opens with one 2 + 2 feature and two 4 + 4 features.
    if (l.base == Builtin::kFrontal) {
        const int32_t* c = t.stages[0].count;
        if (c[0] != 0 || c[1] != 1 || c[2] != 0 || c[3] != 2) {
            return Status::kWrongStructure;
        }
    }
    return Status::kOk;
}

// A mirror is generated from its base's layout, tag included, and turned over only at the end.
Table MakeFixture(Builtin id, uint32_t seed) {
    const BuiltinLayout& l = Layout(id);
    const BuiltinLayout& base = Layout(l.base);
    const std::vector<std::vector<int32_t>> counts = FixtureCounts(base);
    // The unsigned product wraps, and since the multiplier is odd exactly one 32-bit seed leads to
    // state 0, which is replaced by 1.
    Rng rng{seed * 2654435761u + 0x9e3779b9u};
    if (rng.s == 0) {
        rng.s = 1;
    }
    Table t;
    t.tag = static_cast<int32_t>(0x53500000u | static_cast<uint32_t>(l.base));
    for (size_t i = 0; i < base.features.size(); ++i) {
        Stage s;
        for (int k = 0; k < 4; ++k) {
            s.count[k] = counts[i][static_cast<size_t>(k)];
        }
        const int32_t n = s.Features();
        // Responses are drawn from -600 to 600, so stage sums centre near 0, above this negative
        // threshold: -450 to -550 for three features.
        s.threshold = -150 * n - rng.Range(0, 100);
        for (int32_t j = 0; j < 2 * s.Words(); ++j) {
            const int32_t level = rng.Range(0, 3);
            const int32_t side = 1 << level;
            s.codes.push_back(PointCode(rng.Range(0, t.width - side), rng.Range(0, t.height - side), level));
        }
        for (int32_t j = 0; j < n; ++j) {
            const int32_t scale = rng.Range(10000, 50000);
            s.quantScale.push_back(scale);
            // This offset puts a difference of 0 in bin 24, the middle of the 48, since Bin shifts
            // by 14 + 21 = 35 bits in all. The random part of up to 2^20 moves it by about 1.5
            // bins at the largest scale.
            const int64_t centre = (static_cast<int64_t>(24) << 35) / scale;
            s.quantOffset.push_back(static_cast<int32_t>(centre + rng.Range(-(1 << 20), 1 << 20)));
            for (int32_t b = 0; b < kBins; ++b) {
                s.responses.push_back(static_cast<int16_t>(rng.Range(-600, 600)));
            }
        }
        t.stages.push_back(std::move(s));
    }
    // The same move as in DeriveMirror. The counts stay, so Features and Words still describe the
    // stage after its vectors are cleared.
    if (l.kind == Kind::kMirror) {
        for (Stage& s : t.stages) {
            for (uint16_t& code : s.codes) {
                const int32_t level = (code >> 10) & 63;
                code = PointCode(t.width - (1 << level) - (code & 31), (code >> 5) & 31, level);
            }
            s.quantOffset.clear();
            s.quantScale.clear();
            s.responses.clear();
        }
    }
    return t;
}

// FixtureCounts spends exactly the layout's words, so the result has the layout's byte size.
std::vector<uint8_t> MakeFixtureBytes(Builtin id, uint32_t seed) { return WriteTable(MakeFixture(id, seed), Layout(id).kind); }

} // namespace sparse_tables
