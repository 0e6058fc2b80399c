// Shared pieces of the fuzz targets: the input reader, table inputs (raw, or patched into a built-in
// table), the sample photograph as a preview frame, and runs of the real preview and still paths.
#ifndef PEXLIN_FUZZ_SUPPORT_H
#define PEXLIN_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pexlin_types.h"

namespace pexlin_fuzz {

// Little-endian reader over the input; reads past the end give zeros.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    size_t Left() const { return size_ - at_; }
    const uint8_t* Rest() const { return data_ + at_; }
    void Skip(size_t n) { at_ = n < Left() ? at_ + n : size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A table input: the table it stands for, by built-in name, and its bytes. The input is
//   selector (u8, modulo the name count), mode (u8), then
//   mode even: the table's bytes as they are;
//   mode odd:  a length (u32, cut to the built-in table's), then records of offset (u32, modulo the
//              length) and byte, written into a copy of the built-in table cut to that length.
struct TableInput {
    std::string name;
    std::vector<uint8_t> bytes;
};
TableInput ReadTable(Input& in, const char* const* names, size_t nameCount);

// Encodes a patch input (as the starting-input writer makes them).
std::vector<uint8_t> PatchInput(uint8_t selector, uint32_t length,
                                const std::vector<std::pair<uint32_t, uint8_t>>& patches);

// The next lookups of `name` among the built-in tables find `bytes` instead (null: the built-in
// one again). Tables are looked up by every component when it starts.
void OverrideTable(const std::string& name, const std::vector<uint8_t>* bytes);

// A built-in table, or an empty vector; and the built-in bytes themselves (null when absent).
std::vector<uint8_t> BuiltinTable(const char* name);
const uint8_t* BuiltinTableBytes(const char* name, size_t* size);

// The sample photograph at half size (256 x 256) as I420 planes, and a frame describing a copy.
struct Frame {
    std::vector<uint8_t> y, u, v;
    __tag_VSVL_OFFSCREEN image;
    int32_t width = 0, height = 0;
};
// False when the photograph cannot be read. Orientation codes 2 to 4 turn it so that the face's top
// is towards the left edge, the right edge, or the bottom.
bool PhotoFrame(Frame* out, int32_t orientation = PX_ORIENT_UP);
// The astronaut's face box in the half-size photograph, turned as the frame of that orientation.
__tag_rect PhotoFace(int32_t orientation = PX_ORIENT_UP);

// The preview engine started with the given outline and makeup blocks (null: the built-in one),
// then stopped. Run() results are ignored: the sanitizers and the checks decide.
struct PreviewRun {
    explicit PreviewRun(const BEAUTY_PARAM& levels, const void* outline = nullptr, const void* makeup = nullptr);
    ~PreviewRun();
    bool started;
};
const void* BuiltinOutlineBlock();
const void* BuiltinMakeupBlock();

// Prints what a call answered when PEXLIN_FUZZ_VERBOSE is set (to see that inputs reach the
// components that use what was loaded).
void Note(const char* what, int32_t value);

// Every level and setting at a working value (every effect on), or only iris colour and blush.
BEAUTY_PARAM AllEffects();
BEAUTY_PARAM IrisAndBlush();

// Fixed-size blocks from table bytes: cut, or padded with zeros.
std::vector<uint8_t> Sized(std::vector<uint8_t> bytes, size_t size);

}  // namespace pexlin_fuzz

#endif
