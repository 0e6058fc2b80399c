// Outline model tables: writer and validator of the LUT block and the built-in tables blob.
#include "outline_model.h"

#include <math.h>
#include <string.h>

namespace outline_model {

namespace {

using namespace kst::format;

// The bytes come from shifts, so the blob is least significant byte first on every host:
// 0x01020304 is stored as 04 03 02 01. GetWord undoes it.
void PutWord(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// memcpy hands over the bit pattern without a pointer cast that would break the aliasing rules, so
// GetFloat returns the same bits.
void PutFloat(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    memcpy(&v, &f, sizeof(v));
    PutWord(out, v);
}
void PutInt16(std::vector<uint8_t>& out, int16_t v) {
    const uint16_t u = static_cast<uint16_t>(v);
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
}
// Counts from the start of the blob. The file header (12 bytes) and the section headers (8) are
// multiples of 4, so this equals padding the section alone: 39 bytes get one zero.
void Pad(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// Each byte is widened before its shift; as a plain int, p[3] << 24 would overflow from 0x80 on.
uint32_t GetWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
float GetFloat(const uint8_t* p) {
    const uint32_t v = GetWord(p);
    float f;
    memcpy(&f, &v, sizeof(f));
    return f;
}
// The two bytes are joined unsigned and only then read as signed: FF FF is 65535 and becomes -1.
int16_t GetInt16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

// Part 0 is the mean, 1 the eigenvalues, 2 the eigenvectors. With 20 points and 5 modes these are
// 40, 5 and 200 floats.
size_t ShapeFloats(int m, int part) {
    const size_t n = static_cast<size_t>(kShapePoints[m]), k = static_cast<size_t>(kShapeModes[m]);
    return part == 0 ? 2 * n : (part == 1 ? k : 2 * n * k);
}

// WriteTables needs this first: its loops run over the vectors as they are, while the section
// header states the fixed SectionBytes(id).
bool SizesMatch(const Tables& t) {
    for (int set = 0; set < kClassifierSetCount; ++set) {
        if (t.sets[set].size() != static_cast<size_t>(kSetWeaks[set])) return false;
    }
    if (t.eyeLuts.size() != kEyeLutBytes / 2 || t.mouthThresholds.size() != kMouthThresholdBytes / 4) return false;
    for (int m = 0; m < kShapeModelCount; ++m) {
        const ShapeData& s = t.shapes[m];
        if (s.mean.size() != ShapeFloats(m, 0) || s.eigenvalues.size() != ShapeFloats(m, 1) ||
            s.eigenvectors.size() != ShapeFloats(m, 2)) {
            return false;
        }
    }
    return true;
}

// Used by both the writer and the reader, so both hold values to the same rules. Vector lengths
// are not looked at here.
bool EntriesValid(const Tables& t) {
    for (int set = 0; set < kClassifierSetCount; ++set) {
        for (const WeakEntry& e : t.sets[set]) {
            // An empty range is refused as well as a reversed one, because binning divides by
            // maximum - minimum.
            if (!isfinite(e.minimum) || !isfinite(e.maximum) || !(e.maximum > e.minimum)) return false;
            // The uint8_t sums are formed as int, so 250 + 10 is 260 and cannot wrap back into the
            // patch. A rectangle that ends exactly on the patch edge passes.
            if (e.kind > 4 || e.x + e.width > kSetPatch[set][0] || e.y + e.height > kSetPatch[set][1]) return false;
        }
    }
    for (float f : t.mouthThresholds) {
        if (!isfinite(f)) return false;
    }
    for (const ShapeData& s : t.shapes) {
        for (const std::vector<float>* v : {&s.mean, &s.eigenvalues, &s.eigenvectors}) {
            for (float f : *v) {
                if (!isfinite(f)) return false;
            }
        }
        for (size_t i = 0; i < s.eigenvalues.size(); ++i) {
            // Equal neighbours and zeros pass, so the all-ones eigenvalues of SizedTables are
            // valid.
            if (s.eigenvalues[i] < 0.0f || (i > 0 && s.eigenvalues[i] > s.eigenvalues[i - 1])) return false;
        }
    }
    return true;
}

}  // namespace

const char* StatusText(Status status) {
    switch (status) {
    case Status::kOk: return "ok";
    case Status::kWrongSize: return "LUT block of the wrong size";
    case Status::kBadRecord: return "table vectors of the wrong lengths";
    case Status::kTruncated: return "truncated";
    case Status::kBadHeader: return "bad header";
    case Status::kBadSection: return "section out of order or of the wrong length";
    case Status::kBadEntry: return "entry out of range";
    case Status::kTrailingBytes: return "bytes after the last section";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

std::vector<uint8_t> WriteModelData(const std::vector<int16_t>& luts, Status* status) {
    // On failure the result is empty; a caller that passes no status has only that to go by.
    if (luts.size() != kModelLutValues) {
        if (status != nullptr) *status = Status::kBadRecord;
        return {};
    }
    std::vector<uint8_t> out;
    out.reserve(kModelDataBytes);
    for (int16_t v : luts) PutInt16(out, v);
    if (status != nullptr) *status = Status::kOk;
    return out;
}

Status ReadModelData(const uint8_t* bytes, size_t size, std::vector<int16_t>* luts) {
    // The block has no header, so its exact length is all that can be checked. On failure *luts
    // stays as it was.
    if (bytes == nullptr || size != kModelDataBytes) return Status::kWrongSize;
    // A null luts asks for the size check alone.
    if (luts != nullptr) {
        luts->resize(kModelLutValues);
        for (size_t i = 0; i < kModelLutValues; ++i) (*luts)[i] = GetInt16(bytes + 2 * i);
    }
    return Status::kOk;
}

// ReadTables starts from this, and its parsing loops take their bounds from the lengths set here.
Tables SizedTables() {
    Tables t;
    for (int set = 0; set < kClassifierSetCount; ++set) t.sets[set].assign(static_cast<size_t>(kSetWeaks[set]), WeakEntry());
    t.eyeLuts.assign(kEyeLutBytes / 2, 0);
    t.mouthThresholds.assign(kMouthThresholdBytes / 4, 0.0f);
    for (int m = 0; m < kShapeModelCount; ++m) {
        t.shapes[m].mean.assign(ShapeFloats(m, 0), 0.0f);
        t.shapes[m].eigenvalues.assign(ShapeFloats(m, 1), 1.0f);
        t.shapes[m].eigenvectors.assign(ShapeFloats(m, 2), 0.0f);
    }
    return t;
}

std::vector<uint8_t> WriteTables(const Tables& t, Status* status) {
    if (!SizesMatch(t)) {
        if (status != nullptr) *status = Status::kBadRecord;
        return {};
    }
    if (!EntriesValid(t)) {
        if (status != nullptr) *status = Status::kBadEntry;
        return {};
    }
    std::vector<uint8_t> out;
    PutWord(out, kTablesMagic);
    PutWord(out, kTablesVersion);
    PutWord(out, kSectionCount);
    // The section id is also the index: ids below kSectionEyeLuts pick a classifier set, and those
    // from kSectionShapes on pick shape model id - kSectionShapes.
    for (uint32_t id = 0; id < kSectionCount; ++id) {
        PutWord(out, id);
        PutWord(out, SectionBytes(id));
        if (id < kSectionEyeLuts) {
            const std::vector<WeakEntry>& set = t.sets[id];
            // All ranges come first, 8 bytes an entry, then the 5-byte Haar records, which keeps
            // the floats on 4-byte offsets. Three entries take 24 + 15 bytes, then one of padding.
            for (const WeakEntry& e : set) {
                PutFloat(out, e.minimum);
                PutFloat(out, e.maximum);
            }
            for (const WeakEntry& e : set) {
                for (uint8_t b : {e.kind, e.x, e.y, e.width, e.height}) out.push_back(b);
            }
        } else if (id == kSectionEyeLuts) {
            for (int16_t v : t.eyeLuts) PutInt16(out, v);
        } else if (id == kSectionMouthThresholds) {
            for (float f : t.mouthThresholds) PutFloat(out, f);
        } else {
            const ShapeData& s = t.shapes[id - kSectionShapes];
            for (const std::vector<float>* v : {&s.mean, &s.eigenvalues, &s.eigenvectors}) {
                for (float f : *v) PutFloat(out, f);
            }
        }
        // Padding follows the payload and is not part of the length written in the section header.
        Pad(out);
    }
    if (status != nullptr) *status = Status::kOk;
    return out;
}

Status ReadTables(const uint8_t* bytes, size_t size, Tables* out) {
    if (bytes == nullptr || size < 12) return Status::kTruncated;
    if (GetWord(bytes) != kTablesMagic || GetWord(bytes + 4) != kTablesVersion || GetWord(bytes + 8) != kSectionCount) {
        return Status::kBadHeader;
    }
    // Parsing fills a local copy, so *out is untouched unless every check passes.
    Tables t = SizedTables();
    size_t at = 12;
    for (uint32_t id = 0; id < kSectionCount; ++id) {
        // `at` moves only after a check that the bytes are there, so it never exceeds size and the
        // unsigned difference cannot wrap.
        if (size - at < 8) return Status::kTruncated;
        const uint32_t sid = GetWord(bytes + at), length = GetWord(bytes + at + 4);
        at += 8;
        // The length must be the expected one before parsing, as the loops below run over the
        // presized vectors and not over `length`.
        if (sid != id || length != SectionBytes(id)) return Status::kBadSection;
        // Tests the padded length because `at` advances by it; a blob cut inside the last padding
        // counts as truncated.
        if (size - at < Padded4(length)) return Status::kTruncated;
        const uint8_t* p = bytes + at;
        if (id < kSectionEyeLuts) {
            std::vector<WeakEntry>& set = t.sets[id];
            // The Haar records start behind all the ranges: with 100 entries, entry i has its
            // range at 8 * i and its record at 800 + 5 * i.
            const uint8_t* haar = p + 8 * set.size();
            for (size_t i = 0; i < set.size(); ++i) {
                set[i].minimum = GetFloat(p + 8 * i);
                set[i].maximum = GetFloat(p + 8 * i + 4);
                const uint8_t* h = haar + 5 * i;
                set[i] = {set[i].minimum, set[i].maximum, h[0], h[1], h[2], h[3], h[4]};
            }
        } else if (id == kSectionEyeLuts) {
            for (size_t i = 0; i < t.eyeLuts.size(); ++i) t.eyeLuts[i] = GetInt16(p + 2 * i);
        } else if (id == kSectionMouthThresholds) {
            for (size_t i = 0; i < t.mouthThresholds.size(); ++i) t.mouthThresholds[i] = GetFloat(p + 4 * i);
        } else {
            ShapeData& s = t.shapes[id - kSectionShapes];
            // k runs on through the three vectors: with 2 points and 1 mode the mean is floats 0
            // to 3, the eigenvalue 4, the eigenvectors 5 to 8.
            size_t k = 0;
            for (std::vector<float>* v : {&s.mean, &s.eigenvalues, &s.eigenvectors}) {
                for (float& f : *v) f = GetFloat(p + 4 * k++);
            }
        }
        at += Padded4(length);
    }
    if (at != size) return Status::kTrailingBytes;
    // Values are judged after the whole layout, so a structural error is reported before a bad
    // entry.
    if (!EntriesValid(t)) return Status::kBadEntry;
    if (out != nullptr) *out = t;
    return Status::kOk;
}

}  // namespace outline_model
