// The built-in makeup model block: its record layout, a generator that draws its templates and lays
// the block out, and a walker that checks a block against the layout.
#ifndef PEXLIN_MAKEUP_MODEL_H
#define PEXLIN_MAKEUP_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace makeup_model {

constexpr size_t kBuiltinBytes = 1254080;

struct Anchor {
    int32_t x, y;
};

// One record of the block: its header fields and, for the formats that carry them, its planes.
struct Record {
    int32_t type = 0;
    std::vector<Anchor> anchors;
    std::vector<int32_t> values;
    int32_t width = 0, height = 0, format = 0;
    std::vector<int32_t> pitches;              // one per plane
    std::vector<std::vector<uint8_t>> planes;  // pitch x height bytes each
};

// Planes a format carries: (code & 0xF) for 0x11..0x14, one for 0x33, else none.
int32_t PlaneCount(int32_t format);

// The records of the built-in block in order, with their templates drawn.
std::vector<Record> BuiltinRecords();
// Lays records out in the block format (little-endian).
std::vector<uint8_t> WriteBlock(const std::vector<Record>& records);
// Reads a block back; false (with a reason) when a record runs past the end or is malformed.
bool ReadBlock(const uint8_t* data, size_t size, std::vector<Record>* out, std::string* why);
// Checks a block against the built-in layout: record order, anchors, values, sizes, formats,
// pitches and the exact total size.
bool CheckBuiltinLayout(const uint8_t* data, size_t size, std::string* why);

}  // namespace makeup_model

#endif
