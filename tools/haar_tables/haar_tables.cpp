// Writer, validator, mirror derivation, built-in structures and fixtures of Haar-LUT cascade tables.
#include "haar_tables.h"

#include <string.h>

#include <algorithm>

namespace haar_tables {

namespace {

// Four 32-bit words: tag, stage count, width and height.
constexpr size_t kHeader = 16;
// Thirteen 32-bit words: the feature count, one count for each of the 11 kinds, and the threshold.
// A change to kKinds would need a change here and to the threshold's position in ReadTable.
constexpr size_t kStageRecord = 52;
constexpr size_t kLutBytes = 2 * kBins;

// Two boxes, offset and scale take 16 bytes; kind 5 stores a third box as well.
size_t FeatureBytes(int32_t kind) { return kind == 5 ? 20 : 16; }
// Kinds 1 and 5 change sign when mirrored, so a mirror table carries LUTs for them itself and
// borrows the rest from its base.
bool OwnLut(int32_t kind) { return kind == 1 || kind == 5; }

// Copies the bytes in the machine's own order, and Get32 reads them back the same way, so the two
// must change together.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    out->insert(out->end(), b, b + 4);
}

void Put16(std::vector<uint8_t>* out, int16_t v) {
    uint8_t b[2];
    memcpy(b, &v, 2);
    out->insert(out->end(), b, b + 2);
}

// Goes through memcpy because p may lie at any alignment inside the byte buffer.
int32_t Get32(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

int16_t Get16(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

bool Inside(const Box& b, int32_t w, int32_t h) {
    return b.w >= 1 && b.h >= 1 && b.x >= 0 && b.y >= 0 && b.x + b.w <= w && b.y + b.h <= h;
}

bool Same(const Box& a, const Box& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// The old right edge becomes the new left edge: in a width of 20, a box at x = 3 with w = 4 moves
// to 20 - 3 - 4 = 13.
Box Mirrored(const Box& b, int32_t w) { return Box{w - b.x - b.w, b.y, b.w, b.h}; }

// A xorshift generator. A state of 0 would yield 0 for ever, so whoever seeds it has to replace 0.
// The number and order of draws decide every later value, so an added or dropped draw changes the
// fixtures of a seed.
struct Rng {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Both ends are included, and hi must not be below lo.
    int32_t Range(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1));
    }
};

} // namespace

int32_t Stage::Count(int32_t kind) const {
    int32_t n = 0;
    for (const Feature& f : features) {
        n += f.kind == kind ? 1 : 0;
    }
    return n;
}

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
    case Status::kBadGeometry:
        return "feature rectangles do not have their kind's shape inside the window";
    case Status::kTrailingBytes:
        return "bytes after the last stage";
    case Status::kWrongStructure:
        return "not the built-in structure";
    case Status::kBadRecord:
        return "features unsorted or LUTs of the wrong length";
    case Status::kNotMirror:
        return "not the mirror of its base";
    }
    return "unknown";
}

// The boxes are redundant for most kinds, since b follows from a, and this checks that they agree.
// The divisibility tests come first because the halves, thirds and quarters are integer divisions
// that would otherwise drop a remainder. Box d needs no bounds check: for kind 5 it must be the
// lower right quarter of a, which is already inside.
bool FeatureShapeOk(const Feature& f, int32_t w, int32_t h) {
    const Box& a = f.a;
    const Box& b = f.b;
    if (!Inside(a, w, h) || !Inside(b, w, h)) {
        return false;
    }
    switch (f.kind) {
    case 1:
        return a.w % 2 == 0 && Same(b, Box{a.x, a.y, a.w / 2, a.h});
    case 2:
        return a.h % 2 == 0 && Same(b, Box{a.x, a.y, a.w, a.h / 2});
    case 3:
        return a.w % 3 == 0 && Same(b, Box{a.x + a.w / 3, a.y, a.w / 3, a.h});
    case 4:
        return a.h % 3 == 0 && Same(b, Box{a.x, a.y + a.h / 3, a.w, a.h / 3});
    case 5:
        return a.w % 2 == 0 && a.h % 2 == 0 && Same(b, Box{a.x, a.y, a.w / 2, a.h / 2}) &&
               Same(f.d, Box{a.x + a.w / 2, a.y + a.h / 2, a.w / 2, a.h / 2});
    case 6:
        // Any two different boxes of one size will do, even overlapping ones; equal boxes are
        // refused, as their difference would always be zero.
        return a.w == b.w && a.h == b.h && !Same(a, b);
    case 7:
        // b is a with its sides swapped, directly below it and touching it at a lower corner, on
        // the right or on the left.
        return b.w == a.h && b.h == a.w && b.y == a.y + a.h && (b.x == a.x + a.w || b.x + b.w == a.x);
    case 8:
        // b is the first or the last third; the middle third belongs to kind 3.
        return a.w % 3 == 0 && b.y == a.y && b.h == a.h && b.w == a.w / 3 &&
               (b.x == a.x || b.x == a.x + 2 * b.w);
    case 9:
        return a.h % 3 == 0 && b.x == a.x && b.w == a.w && b.h == a.h / 3 &&
               (b.y == a.y || b.y == a.y + 2 * b.h);
    case 10:
        // b is the first or the last quarter of a.
        return a.w % 4 == 0 && b.y == a.y && b.h == a.h && b.w == a.w / 4 &&
               (b.x == a.x || b.x == a.x + 3 * b.w);
    case 11:
        return a.h % 4 == 0 && b.x == a.x && b.w == a.w && b.h == a.h / 4 &&
               (b.y == a.y || b.y == a.y + 3 * b.h);
    default:
        return false;
    }
}

// Has to follow WriteTable's layout exactly, since that function reserves this many bytes. The two
// table kinds differ only in the LUTs: a mirror counts those of kinds 1 and 5.
size_t TableBytes(const Table& table, Kind kind) {
    size_t bytes = kHeader;
    for (const Stage& s : table.stages) {
        bytes += kStageRecord;
        for (const Feature& f : s.features) {
            bytes += FeatureBytes(f.kind);
            if (OwnLut(f.kind) || kind == Kind::kBase) {
                bytes += kLutBytes;
            }
        }
    }
    return bytes;
}

// All records are checked before the first byte is written, so a failure returns an empty vector
// and never a partial table. The reason goes to status, which may be null.
std::vector<uint8_t> WriteTable(const Table& table, Kind kind, Status* status) {
    auto fail = [status](Status s) {
        if (status != nullptr) {
            *status = s;
        }
        return std::vector<uint8_t>();
    };
    if (table.stages.empty() || table.width != table.height) {
        return fail(Status::kBadHeader);
    }
    for (const Stage& s : table.stages) {
        // The kind is not stored with a feature; the reader infers it from the per-kind counts.
        // Features must therefore stand in ascending kind order, and starting at 1 also refuses
        // kinds below 1.
        int32_t last = 1;
        for (const Feature& f : s.features) {
            const bool lutNeeded = OwnLut(f.kind) || kind == Kind::kBase;
            if (f.kind < last || f.kind > kKinds || (lutNeeded && f.lut.size() != static_cast<size_t>(kBins))) {
                return fail(Status::kBadRecord);
            }
            last = f.kind;
        }
    }
    std::vector<uint8_t> out;
    out.reserve(TableBytes(table, kind));
    Put32(&out, static_cast<uint32_t>(table.tag));
    Put32(&out, static_cast<uint32_t>(table.stages.size()));
    Put32(&out, static_cast<uint32_t>(table.width));
    Put32(&out, static_cast<uint32_t>(table.height));
    for (const Stage& s : table.stages) {
        Put32(&out, static_cast<uint32_t>(s.features.size()));
        for (int32_t k = 1; k <= kKinds; ++k) {
            Put32(&out, static_cast<uint32_t>(s.Count(k)));
        }
        Put32(&out, static_cast<uint32_t>(s.threshold));
        for (const Feature& f : s.features) {
            Put32(&out, PackBox(f.a));
            Put32(&out, PackBox(f.b));
            if (f.kind == 5) {
                Put32(&out, PackBox(f.d));
            }
            Put32(&out, static_cast<uint32_t>(f.offset));
            Put32(&out, static_cast<uint32_t>(f.scale));
        }
        // A mirror ends after the first block, which is why WriteTable accepts empty LUTs there
        // for the other kinds.
        for (int32_t pass = 0; pass < 2; ++pass) {
            if (pass == 1 && kind == Kind::kMirror) {
                break;
            }
            // Block 1: kind 1 then kind 5 (the sort puts them in that order); block 2: the others.
            for (const Feature& f : s.features) {
                if (OwnLut(f.kind) == (pass == 0)) {
                    for (int16_t v : f.lut) {
                        Put16(&out, v);
                    }
                }
            }
        }
    }
    if (status != nullptr) {
        *status = Status::kOk;
    }
    return out;
}

// Builds the table in a local and moves it to out at the very end, so a failure leaves *out as it
// was. With a null out it serves as a plain check.
Status ReadTable(const uint8_t* bytes, size_t size, Kind kind, Table* out) {
    if (bytes == nullptr || size < kHeader) {
        return Status::kTruncated;
    }
    Table t;
    t.tag = Get32(bytes);
    const int32_t stages = Get32(bytes + 4);
    t.width = Get32(bytes + 8);
    t.height = Get32(bytes + 12);
    // Each stage needs at least 52 bytes, so the file size bounds the stage count: 104 bytes allow
    // at most 2. A wild count is thus refused before the loop starts.
    if (stages < 1 || static_cast<size_t>(stages) > size / kStageRecord || t.width != t.height || t.width < 4 ||
        t.width > 30) {
        return Status::kBadHeader;
    }
    size_t at = kHeader;
    for (int32_t i = 0; i < stages; ++i) {
        // The subtraction cannot wrap: at starts at 16 with size at least 16, and each stage is
        // checked to fit before at moves past it.
        if (size - at < kStageRecord) {
            return Status::kTruncated;
        }
        const uint8_t* rec = bytes + at;
        const int32_t n = Get32(rec);
        int32_t counts[kKinds];
        int64_t total = 0;
        size_t featureBytes = 0;
        size_t own = 0;
        for (int32_t k = 0; k < kKinds; ++k) {
            counts[k] = Get32(rec + 4 + 4 * k);
            // The cap keeps the byte totals below far from overflowing, so the later comparison
            // with the remaining size holds.
            if (counts[k] < 0 || counts[k] > (1 << 16)) {
                return Status::kBadCounts;
            }
            total += counts[k];
            featureBytes += FeatureBytes(k + 1) * static_cast<size_t>(counts[k]);
            own += OwnLut(k + 1) ? static_cast<size_t>(counts[k]) : 0;
        }
        if (n < 0 || total != n) {
            return Status::kBadCounts;
        }
        const size_t lutCount = kind == Kind::kBase ? static_cast<size_t>(n) : own;
        const size_t stageBytes = kStageRecord + featureBytes + kLutBytes * lutCount;
        // This one check covers the features and LUTs of the stage, so the reads through p below
        // need no checks of their own.
        if (stageBytes > size - at) {
            return Status::kTruncated;
        }
        Stage s;
        // The threshold follows the feature count and the 11 kind counts: 4 + 11 * 4 = 48.
        s.threshold = Get32(rec + 48);
        const uint8_t* p = rec + kStageRecord;
        for (int32_t k = 1; k <= kKinds; ++k) {
            for (int32_t j = 0; j < counts[k - 1]; ++j) {
                Feature f;
                f.kind = k;
                f.a = UnpackBox(static_cast<uint32_t>(Get32(p)));
                f.b = UnpackBox(static_cast<uint32_t>(Get32(p + 4)));
                const uint8_t* tail = p + 8;
                // The third box sits between b and the offset, pushing offset and scale 4 bytes
                // further on.
                if (k == 5) {
                    f.d = UnpackBox(static_cast<uint32_t>(Get32(p + 8)));
                    tail += 4;
                }
                f.offset = Get32(tail);
                f.scale = Get32(tail + 4);
                if (!FeatureShapeOk(f, t.width, t.height)) {
                    return Status::kBadGeometry;
                }
                s.features.push_back(f);
                p += FeatureBytes(k);
            }
        }
        // Must walk the LUTs in the order WriteTable emits them. In a mirror the features other
        // than kinds 1 and 5 keep an empty lut.
        for (int32_t pass = 0; pass < 2; ++pass) {
            if (pass == 1 && kind == Kind::kMirror) {
                break;
            }
            for (Feature& f : s.features) {
                if (OwnLut(f.kind) == (pass == 0)) {
                    for (int32_t b = 0; b < kBins; ++b) {
                        f.lut.push_back(Get16(p + 2 * b));
                    }
                    p += kLutBytes;
                }
            }
        }
        t.stages.push_back(std::move(s));
        at += stageBytes;
    }
    // The stages must use up the input exactly; extra bytes are an error rather than padding.
    if (at != size) {
        return Status::kTrailingBytes;
    }
    if (out != nullptr) {
        *out = std::move(t);
    }
    return Status::kOk;
}

Status ValidateTable(const uint8_t* bytes, size_t size, Kind kind) { return ReadTable(bytes, size, kind, nullptr); }

// Reflects the boxes left to right while keeping stage and feature order, which Direct::Lut relies
// on to find the base's LUTs. Thresholds and the tag are copied unchanged.
Table MirrorOf(const Table& base) {
    Table m = base;
    const int32_t w = base.width;
    for (Stage& s : m.stages) {
        for (Feature& f : s.features) {
            f.a = Mirrored(f.a, w);
            // Reflection would put b on the right half, but the format wants it on the left, so it
            // is rebuilt there. Positive and negative areas thereby trade places and the value
            // changes sign. The same holds for the two diagonals of kind 5.
            if (f.kind == 1) {
                f.b = Box{f.a.x, f.a.y, f.a.w / 2, f.a.h};
            } else if (f.kind == 5) {
                f.b = Box{f.a.x, f.a.y, f.a.w / 2, f.a.h / 2};
                f.d = Box{f.a.x + f.a.w / 2, f.a.y + f.a.h / 2, f.a.w / 2, f.a.h / 2};
            } else {
                f.b = Mirrored(f.b, w);
            }
            if (OwnLut(f.kind)) {
                // Offset and scale are negated to make up for the changed sign: (5 - 2) * 3 equals
                // (-5 + 2) * -3, so the same LUT entry is meant to be reached. Unsigned
                // subtraction keeps the smallest int32 from overflowing.
                f.offset = static_cast<int32_t>(0u - static_cast<uint32_t>(f.offset));
                f.scale = static_cast<int32_t>(0u - static_cast<uint32_t>(f.scale));
            } else {
                // These values do not change sign, because b is reflected along with a, so the
                // base's LUTs still apply.
                f.lut.clear();
            }
        }
    }
    return m;
}

// Replaces *mirror only on success; a null mirror just tests whether the base can be derived from.
Status DeriveMirror(const uint8_t* base, size_t size, std::vector<uint8_t>* mirror) {
    Table t;
    const Status s = ReadTable(base, size, Kind::kBase, &t);
    if (s != Status::kOk) {
        return s;
    }
    Status w = Status::kOk;
    std::vector<uint8_t> bytes = WriteTable(MirrorOf(t), Kind::kMirror, &w);
    if (w == Status::kOk && mirror != nullptr) {
        *mirror = std::move(bytes);
    }
    return w;
}

// Derives the mirror afresh from the base and compares all bytes, so even a single changed LUT
// entry gives kNotMirror. Errors in the base come back with the same codes as errors in the
// mirror.
Status ValidateMirror(const uint8_t* mirror, size_t mirrorSize, const uint8_t* base, size_t baseSize) {
    Status s = ValidateTable(mirror, mirrorSize, Kind::kMirror);
    if (s != Status::kOk) {
        return s;
    }
    std::vector<uint8_t> derived;
    s = DeriveMirror(base, baseSize, &derived);
    if (s != Status::kOk) {
        return s;
    }
    // Header word 0 is carried by both tables of a pair alike.
    if (derived.size() != mirrorSize || memcmp(derived.data(), mirror, mirrorSize) != 0) {
        return Status::kNotMirror;
    }
    return Status::kOk;
}

// ---- Built-in structures ---------------------------------------------------------------------------

const BuiltinLayout& Layout(Builtin id) {
    // Built once, on the first call, and shared by reference afterwards.
    static const std::vector<BuiltinLayout> layouts = [] {
        const std::vector<int32_t> front = {3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82};
        const std::vector<int32_t> yaw = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100, 100};
        const std::vector<int32_t> roll = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100};
        return std::vector<BuiltinLayout>{
            {Builtin::kFront, "vfFaceModelTable", Kind::kBase, Builtin::kFront, 73752, front},
            {Builtin::kYaw60, "vfFaceModelTableyaw60", Kind::kBase, Builtin::kYaw60, 89804, yaw},
            {Builtin::kYawN60, "vfFaceModelTableyawn60", Kind::kMirror, Builtin::kYaw60, 24716, yaw},
            {Builtin::kRoll30, "vfFaceModelTableRoll30", Kind::kBase, Builtin::kRoll30, 78600, roll},
            {Builtin::kRollN30, "vfFaceModelTableRolln30", Kind::kMirror, Builtin::kRoll30, 22056, roll},
        };
    }();
    // The id is used as an index, so the entries above must stay in the order of the Builtin
    // values.
    return layouts[static_cast<size_t>(id)];
}

// The general format is checked first, then the exact size, the width of 20 and the feature count
// of each stage. LUT contents, thresholds and the tag are not compared.
Status ValidateBuiltin(const uint8_t* bytes, size_t size, Builtin id) {
    const BuiltinLayout& l = Layout(id);
    Table t;
    const Status s = ReadTable(bytes, size, l.kind, &t);
    if (s != Status::kOk) {
        return s;
    }
    if (size != l.bytes || t.width != 20 || t.stages.size() != l.features.size()) {
        return Status::kWrongStructure;
    }
    for (size_t i = 0; i < t.stages.size(); ++i) {
        if (static_cast<int32_t>(t.stages[i].features.size()) != l.features[i]) {
            return Status::kWrongStructure;
        }
    }
    return Status::kOk;
}

namespace {

// Kind-1 and kind-5 totals implied by the byte sizes (a mirror's size fixes both of its pair).
void FixtureOwnCounts(Builtin base, int32_t* k1, int32_t* k5) {
    // For yaw60, 14 stages with 793 features take 16 + 14 * 52 + 793 * 16 + 61 * 4 = 13676 bytes
    // without LUTs. Adding 54 + 61 = 115 LUTs of 96 bytes gives the mirror's 24716. The front
    // layout has no mirror, so its size fixes the 65 but not the 60.
    switch (base) {
    case Builtin::kYaw60:
        *k1 = 54;
        *k5 = 61;
        break;
    case Builtin::kRoll30:
        *k1 = 31;
        *k5 = 73;
        break;
    default:
        *k1 = 60;
        *k5 = 65;
        break;
    }
}

// Draws sizes and positions until FeatureShapeOk accepts them, so boxes may stick out of the
// window during a try. The kind has to be 1 to 11 and W wide enough for some shape of it, or the
// loop would not end.
Feature RandomFeature(int32_t kind, Rng& rng, int32_t W) {
    Feature f;
    f.kind = kind;
    for (;;) {
        Box a;
        Box b;
        Box d;
        switch (kind) {
        case 1:
        case 2:
        case 5:
            // Sides that get halved are drawn as doubles, so they are even: kind 1 has widths 2 to
            // 16 and heights 1 to 8.
            a.w = (kind == 2 ? rng.Range(1, 8) : 2 * rng.Range(1, 8));
            a.h = (kind == 1 ? rng.Range(1, 8) : 2 * rng.Range(1, 8));
            break;
        case 3:
        case 8:
            a.w = 3 * rng.Range(1, 5);
            a.h = rng.Range(1, 10);
            break;
        case 4:
        case 9:
            a.w = rng.Range(1, 10);
            a.h = 3 * rng.Range(1, 5);
            break;
        case 10:
            a.w = 4 * rng.Range(1, 4);
            a.h = rng.Range(1, 10);
            break;
        case 11:
            a.w = rng.Range(1, 10);
            a.h = 4 * rng.Range(1, 4);
            break;
        default: // 6, 7
            a.w = rng.Range(1, 7);
            a.h = rng.Range(1, 7);
            break;
        }
        a.x = rng.Range(0, W - 1);
        a.y = rng.Range(0, W - 1);
        // Drawn for every kind, though only kinds 7 to 10 and 11 use it to choose between the two
        // places of b.
        const bool second = (rng.Next() & 1) != 0;
        switch (kind) {
        case 1:
            b = Box{a.x, a.y, a.w / 2, a.h};
            break;
        case 2:
            b = Box{a.x, a.y, a.w, a.h / 2};
            break;
        case 3:
            b = Box{a.x + a.w / 3, a.y, a.w / 3, a.h};
            break;
        case 4:
            b = Box{a.x, a.y + a.h / 3, a.w, a.h / 3};
            break;
        case 5:
            b = Box{a.x, a.y, a.w / 2, a.h / 2};
            d = Box{a.x + a.w / 2, a.y + a.h / 2, a.w / 2, a.h / 2};
            break;
        case 6: {
            // Covers the same row, the same column and both diagonals, so the fixtures reach the
            // separate branches of ScaledRects. If b happens to equal a, the shape check refuses
            // it and a new try follows.
            const int32_t variant = rng.Range(0, 3);
            if (variant == 0) {
                b = Box{rng.Range(0, W - a.w), a.y, a.w, a.h};
            } else if (variant == 1) {
                b = Box{a.x, rng.Range(0, W - a.h), a.w, a.h};
            } else if (variant == 2) {
                b = Box{a.x + a.w, a.y + a.h, a.w, a.h};
            } else {
                b = Box{a.x - a.w, a.y + a.h, a.w, a.h};
            }
            break;
        }
        case 7:
            // b is a.h wide, so on the left it starts a.h before a, and on the right it starts at
            // a's right edge.
            b = Box{second ? a.x + a.w : a.x - a.h, a.y + a.h, a.h, a.w};
            break;
        case 8:
            b = Box{second ? a.x + 2 * (a.w / 3) : a.x, a.y, a.w / 3, a.h};
            break;
        case 9:
            b = Box{a.x, second ? a.y + 2 * (a.h / 3) : a.y, a.w, a.h / 3};
            break;
        case 10:
            b = Box{second ? a.x + 3 * (a.w / 4) : a.x, a.y, a.w / 4, a.h};
            break;
        default:
            b = Box{a.x, second ? a.y + 3 * (a.h / 4) : a.y, a.w, a.h / 4};
            break;
        }
        f.a = a;
        f.b = b;
        f.d = d;
        if (FeatureShapeOk(f, W, W)) {
            break;
        }
    }
    f.scale = rng.Range(2000, 40000);
    // Makes offset * scale come to about -24 * 2^35, so that a value near zero falls near the
    // middle of the bins. A scale of 20000 gives -41231686 before the random shift. The smallest
    // scale, 2000, still keeps the offset within int32.
    f.offset = static_cast<int32_t>(-((static_cast<int64_t>(24) << 35) / f.scale) + rng.Range(-(1 << 18), 1 << 18));
    for (int32_t i = 0; i < kBins; ++i) {
        f.lut.push_back(static_cast<int16_t>(rng.Range(-600, 600)));
    }
    return f;
}

} // namespace

// Goes through the layout's base, so a mirror id gives the counts of the table it derives from.
void OwnKindCounts(Builtin base, int32_t* k1, int32_t* k5) { FixtureOwnCounts(Layout(base).base, k1, k5); }

// Gives a feature without a LUT but with random offset and scale; the same seed gives the same
// shape. Seed 0 is treated as 1.
Feature RandomShape(int32_t kind, uint32_t seed, int32_t width) {
    Rng rng{seed == 0 ? 1u : seed};
    Feature f = RandomFeature(kind, rng, width);
    f.lut.clear();
    return f;
}

// Draws everything from the base layout, tag included, and reflects only at the end. A base and
// its mirror made with one seed therefore match and pass ValidateMirror.
Table MakeFixture(Builtin id, uint32_t seed) {
    const BuiltinLayout& l = Layout(id);
    const BuiltinLayout& base = Layout(l.base);
    // The multiplication wraps modulo 2^32 and spreads neighbouring seeds apart; one seed can
    // still land on 0, which is replaced below.
    Rng rng{seed * 2654435761u + 0x9e3779b9u};
    if (rng.s == 0) {
        rng.s = 1;
    }
    int32_t k1 = 0;
    int32_t k5 = 0;
    FixtureOwnCounts(l.base, &k1, &k5);
    // Kinds per stage: the kind-1 and kind-5 totals spread round-robin, the rest drawn at random.
    const size_t stages = base.features.size();
    std::vector<std::vector<int32_t>> kinds(stages);
    size_t at = 0;
    for (int32_t own = 0; own < k1 + k5; ++own) {
        // Skips stages that are already full. In the front layout stage 0 holds 3 features, so it
        // is passed over from the fourth round on. The loop ends only because k1 + k5 is below the
        // total feature count.
        while (kinds[at].size() >= static_cast<size_t>(base.features[at])) {
            at = (at + 1) % stages;
        }
        kinds[at].push_back(own < k1 ? 1 : 5);
        at = (at + 1) % stages;
    }
    static const int32_t kOthers[9] = {2, 3, 4, 6, 7, 8, 9, 10, 11};
    Table t;
    t.tag = static_cast<int32_t>(0x48410000u | static_cast<uint32_t>(l.base));
    for (size_t i = 0; i < stages; ++i) {
        while (kinds[i].size() < static_cast<size_t>(base.features[i])) {
            kinds[i].push_back(kOthers[rng.Range(0, 8)]);
        }
        // WriteTable refuses features whose kinds are not in ascending order.
        std::sort(kinds[i].begin(), kinds[i].end());
        Stage s;
        for (int32_t kind : kinds[i]) {
            s.features.push_back(RandomFeature(kind, rng, t.width));
        }
        // LUT entries are spread evenly around zero, so a negative threshold lets sums near zero
        // pass on to later stages. For 3 features it lies between -550 and -450.
        s.threshold = -150 * static_cast<int32_t>(s.features.size()) - rng.Range(0, 100);
        t.stages.push_back(std::move(s));
    }
    return l.kind == Kind::kMirror ? MirrorOf(t) : t;
}

// The result has the size listed in Layout: for the front table 16 + 13 * 52 + 650 * 16 + 65 * 4 +
// 650 * 96 = 73752 bytes.
std::vector<uint8_t> MakeFixtureBytes(Builtin id, uint32_t seed) {
    return WriteTable(MakeFixture(id, seed), Layout(id).kind);
}

} // namespace haar_tables
