// Sparse point-difference cascade tables: writer, validator and mirror derivation, shared by the
// loader's tests, the trainer and the evaluation programs.
#ifndef PEXLIN_SPARSE_TABLES_H
#define PEXLIN_SPARSE_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace sparse_tables {

constexpr int32_t kBins = 48;

// Point code: bits 0-4 x, 5-9 y, 10-15 level.
inline uint16_t PointCode(int32_t x, int32_t y, int32_t level) {
    return static_cast<uint16_t>((x & 31) | ((y & 31) << 5) | ((level & 63) << 10));
}

struct Stage {
    int32_t threshold = 0;
    int32_t count[4] = {0, 0, 0, 0}; // features of 1+1, 2+2, 3+3 and 4+4 points
    // 2m codes in storage order: per feature its k positive then its k negative codes.
    std::vector<uint16_t> codes;
    std::vector<int32_t> quantOffset; // n
    std::vector<int32_t> quantScale;  // n
    std::vector<int16_t> responses;   // 48 n
    int32_t Features() const { return count[0] + count[1] + count[2] + count[3]; }
    int32_t Words() const { return count[0] + 2 * count[1] + 3 * count[2] + 4 * count[3]; }
};

struct Table {
    int32_t tag = 0; // header word 0, not read by the loader
    int32_t width = 20;
    int32_t height = 20;
    std::vector<Stage> stages;
};

enum class Kind { kBase, kMirror };

enum class Status {
    kOk,
    kTruncated,      // a header or a stage record runs past the end
    kBadHeader,      // stage count, window size
    kBadCounts,      // n differs from c1 + c2 + c3 + c4, or a negative count
    kBadPoint,       // a point's square leaves the window
    kTrailingBytes,  // bytes after the last stage record
    kWrongStructure, // valid, but not the structure asked for
    kBadRecord,      // writer: vectors of the wrong lengths
};

const char* StatusText(Status status);

// Byte size of a table of this content.
size_t TableBytes(const Table& table, Kind kind);
// Lays the table out; an empty vector when a stage's vectors do not match its counts (kBadRecord).
std::vector<uint8_t> WriteTable(const Table& table, Kind kind, Status* status = nullptr);
// Reads a table back (base tables fill pairs and responses; mirrors leave them empty).
Status ReadTable(const uint8_t* bytes, size_t size, Kind kind, Table* out);
Status ValidateTable(const uint8_t* bytes, size_t size, Kind kind);
// The horizontal mirror of a base table: every point (x, y, L) becomes (W - 2^L - x, y, L).
Status DeriveMirror(const uint8_t* base, size_t size, std::vector<uint8_t>* mirror);

// The six built-in tables and their binding structure.
enum class Builtin { kFrontal, kYaw60, kYawN60, kRoll30, kRollN30, kSmallFace };
constexpr int kBuiltinCount = 6;

struct BuiltinLayout {
    Builtin id;
    const char* name;
    Kind kind;
    Builtin base; // the table a mirror derives from (itself for base tables)
    size_t bytes;
    std::vector<int32_t> features; // per stage
    int32_t words;                 // point words over all stages, implied by the byte size
};

const BuiltinLayout& Layout(Builtin id);
// Checks a table against a built-in structure: stage count, features per stage, byte size, and the
// frontal table's first stage (0, 1, 0, 2 features of 1 to 4 points a side).
Status ValidateBuiltin(const uint8_t* bytes, size_t size, Builtin id);

// Test fixture of a built-in structure with deterministic pseudo-random content (not a model). A mirror
// fixture is derived from the base fixture of the same seed.
Table MakeFixture(Builtin id, uint32_t seed);
std::vector<uint8_t> MakeFixtureBytes(Builtin id, uint32_t seed);

} // namespace sparse_tables

#endif
