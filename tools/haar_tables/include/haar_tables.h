// Haar look-up-table cascade tables: writer, validator (including the mirror check), mirror derivation,
// the built-in structures, and a direct evaluator of the format from pixel sums, shared by the loader's
// tests, the trainer and the evaluation programs.
#ifndef PEXLIN_HAAR_TABLES_H
#define PEXLIN_HAAR_TABLES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace haar_tables {

constexpr int32_t kBins = 48;
constexpr int32_t kKinds = 11;

struct Box {
    int32_t x = 0, y = 0, w = 0, h = 0;
};
inline uint32_t PackBox(const Box& b) {
    return static_cast<uint32_t>(b.x & 255) | (static_cast<uint32_t>(b.y & 255) << 8) |
           (static_cast<uint32_t>(b.w & 255) << 16) | (static_cast<uint32_t>(b.h & 255) << 24);
}
inline Box UnpackBox(uint32_t w) {
    return Box{static_cast<int32_t>(w & 255), static_cast<int32_t>((w >> 8) & 255), static_cast<int32_t>((w >> 16) & 255),
               static_cast<int32_t>(w >> 24)};
}

struct Feature {
    int32_t kind = 1; // 1..11
    Box a, b, d;      // d for kind 5 only
    int32_t offset = 0; // response offset (as stored)
    int32_t scale = 0;  // bin scale
    std::vector<int16_t> lut; // 48 entries; empty in a mirror for kinds other than 1 and 5
};

struct Stage {
    int32_t threshold = 0;
    std::vector<Feature> features; // sorted by kind
    int32_t Count(int32_t kind) const;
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
    kTruncated,      // a header or a stage runs past the end
    kBadHeader,      // stage count, window size
    kBadCounts,      // n differs from k1 + ... + k11, or a negative count
    kBadGeometry,    // a rectangle leaves the window or does not have its kind's shape
    kTrailingBytes,  // bytes after the last stage
    kWrongStructure, // valid, but not the structure asked for
    kBadRecord,      // writer: features unsorted, LUTs of the wrong length
    kNotMirror,      // a mirror table that differs from the mirror derived from its base
};

const char* StatusText(Status status);

// Whether a feature has its kind's shape inside a w x h window.
bool FeatureShapeOk(const Feature& f, int32_t w, int32_t h);

size_t TableBytes(const Table& table, Kind kind);
std::vector<uint8_t> WriteTable(const Table& table, Kind kind, Status* status = nullptr);
Status ReadTable(const uint8_t* bytes, size_t size, Kind kind, Table* out);
Status ValidateTable(const uint8_t* bytes, size_t size, Kind kind);
// The mirror of a base table: rectangles mirrored left to right; kinds 1 and 5 change sign (response
// offset and bin scale negated, LUT kept); the other kinds share the base's LUTs.
Table MirrorOf(const Table& base);
Status DeriveMirror(const uint8_t* base, size_t size, std::vector<uint8_t>* mirror);
// A valid mirror that equals the mirror derived from its (valid) base.
Status ValidateMirror(const uint8_t* mirror, size_t mirrorSize, const uint8_t* base, size_t baseSize);

// The five built-in tables and their binding structure.
enum class Builtin { kFront, kYaw60, kYawN60, kRoll30, kRollN30 };
constexpr int kBuiltinCount = 5;

struct BuiltinLayout {
    Builtin id;
    const char* name;
    Kind kind;
    Builtin base; // itself for base tables
    size_t bytes;
    std::vector<int32_t> features; // per stage
};

const BuiltinLayout& Layout(Builtin id);
Status ValidateBuiltin(const uint8_t* bytes, size_t size, Builtin id);

// Kind-1 and kind-5 totals of a built-in table family, fixed by the base and mirror byte sizes.
void OwnKindCounts(Builtin base, int32_t* k1, int32_t* k5);
// A random feature of the kind's shape inside a width x width window (no quantiser, no LUT).
Feature RandomShape(int32_t kind, uint32_t seed, int32_t width);

// Fixture of a built-in structure with deterministic pseudo-random content (not a model); a mirror
// fixture is derived from the base fixture of the same seed.
Table MakeFixture(Builtin id, uint32_t seed);
std::vector<uint8_t> MakeFixtureBytes(Builtin id, uint32_t seed);

// ---- Direct evaluation -----------------------------------------------------------------------------

struct Rect {
    int32_t left, top, width, height, weight;
};

// Window scale s_k of scale index k (index 0 the largest) and its derived sizes.
double WindowScale(int32_t scaleCount, int32_t k);
// Rectangles of a feature at the scale (I = floor(1024 s), S = floor(W s + 0.5)) and rotation 1..4.
int32_t ScaledRects(const Feature& f, int32_t I, int32_t S, int32_t rotation, Rect out[4]);

// An 8-bit image; pixels outside it count as 0.
struct Image {
    const uint8_t* pixels;
    int32_t stride;
    int32_t width;
    int32_t height;
    int64_t BoxSum(int32_t left, int32_t top, int32_t w, int32_t h) const;
};

// Evaluation from pixel sums of a table (a mirror takes the LUTs of kinds other than 1 and 5 from its
// base) with the engine's normalisation, binning and 32-bit wrapping arithmetic.
class Direct {
public:
    Direct(const Table& table, const Table* base, int32_t scaleCount);

    // 2^28 / root(area * Q - S^2) of the window interior at scale index k; 0 for a flat window.
    int32_t InvNorm(const Image& im, int32_t wx, int32_t wy, int32_t k) const;
    // Base-scale scan form: window sum taken modulo 2^16, area 324.
    int32_t InvNormShort(const Image& im, int32_t wx, int32_t wy) const;
    // Feature value from its rectangles; short: every rectangle sum reduced modulo 2^16.
    int32_t Value(const Image& im, int32_t wx, int32_t wy, size_t stage, size_t feature, int32_t k, int32_t rotation,
                  bool shortSums) const;
    int32_t StageSum(const Image& im, int32_t wx, int32_t wy, size_t stage, int32_t k, int32_t rotation,
                     int32_t invNorm, bool shortSums) const;
    // As the 32-bit runner: 1, -i, or 0 for a flat window (confidence 0); confidence only on 1.
    int32_t Run(const Image& im, int32_t wx, int32_t wy, int32_t rotation, int32_t k, int32_t* confidence) const;
    // As the 16-bit runners at the base scale from firstStage with a given inverse norm.
    int32_t RunShort(const Image& im, int32_t wx, int32_t wy, int32_t rotation, int32_t invNorm, int32_t firstStage,
                     int32_t* confidence) const;
    // Bin of a response: nearest integer (halves up) of (invNorm * value - offset) / 2^14, then of
    // scale * t / 2^21, clamped to 0..47, with the products wrapping at 32 bits.
    static int32_t Bin(int32_t offset, int32_t scale, int32_t invNorm, int32_t value);

private:
    const Table& table_;
    const Table& luts_;
    int32_t scales_;
    const std::vector<int16_t>& Lut(size_t stage, size_t feature) const;
};

} // namespace haar_tables

#endif
