// Table inputs of the fuzz targets, and the built-in table lookup they stand in front of.
#include <string.h>

#include "fuzz_support.h"
#include "pexlin_models.h"

// The built-in table lookup is linked with --wrap: every component's lookup comes here first.
#if UINTPTR_MAX == 0xffffffffu
#define PEXLIN_REAL_FIND __real__Z17pexlin_model_findPKcPj
#define PEXLIN_WRAP_FIND __wrap__Z17pexlin_model_findPKcPj
#else
// The linker matches the mangled name exactly, and its last letter stands for the type of size_t:
// m (unsigned long) here, j (unsigned int) where pointers have 32 bits.
#define PEXLIN_REAL_FIND __real__Z17pexlin_model_findPKcPm
#define PEXLIN_WRAP_FIND __wrap__Z17pexlin_model_findPKcPm
#endif

namespace {

std::string g_overrideName;
const std::vector<uint8_t>* g_overrideBytes = nullptr;

}  // namespace

extern "C" const uint8_t* PEXLIN_REAL_FIND(const char* name, size_t* size);

extern "C" const uint8_t* PEXLIN_WRAP_FIND(const char* name, size_t* size) {
    if (g_overrideBytes != nullptr && name != nullptr && g_overrideName == name) {
        if (size != nullptr) *size = g_overrideBytes->size();
        // An empty table is an absent one.
        return g_overrideBytes->empty() ? nullptr : g_overrideBytes->data();
    }
    return PEXLIN_REAL_FIND(name, size);
}

namespace pexlin_fuzz {

// Holds one override at a time and keeps the caller's pointer, not a copy: the vector must outlive
// every lookup, and a null afterwards brings the built-in table back.
void OverrideTable(const std::string& name, const std::vector<uint8_t>* bytes) {
    g_overrideName = name;
    g_overrideBytes = bytes;
}

const uint8_t* BuiltinTableBytes(const char* name, size_t* size) { return PEXLIN_REAL_FIND(name, size); }

std::vector<uint8_t> BuiltinTable(const char* name) {
    size_t size = 0;
    // Goes past the wrapper, so patches start from the built-in bytes even while an override is
    // set.
    const uint8_t* t = PEXLIN_REAL_FIND(name, &size);
    return t != nullptr ? std::vector<uint8_t>(t, t + size) : std::vector<uint8_t>();
}

TableInput ReadTable(Input& in, const char* const* names, size_t nameCount) {
    TableInput t;
    t.name = names[in.U8() % nameCount];
    const uint8_t mode = in.U8();
    if ((mode & 1) == 0) {
        t.bytes.assign(in.Rest(), in.Rest() + in.Left());
        return t;
    }
    t.bytes = BuiltinTable(t.name.c_str());
    const uint32_t length = in.U32();
    if (length < t.bytes.size()) t.bytes.resize(length);
    // A record takes five bytes; a shorter tail is left unread. The modulo keeps the write inside
    // the table: with 20 bytes, offset 23 lands on byte 3. The empty check prevents a division by
    // zero.
    while (in.Left() >= 5 && !t.bytes.empty()) {
        const uint32_t at = in.U32() % static_cast<uint32_t>(t.bytes.size());
        t.bytes[at] = in.U8();
    }
    return t;
}

std::vector<uint8_t> PatchInput(uint8_t selector, uint32_t length,
                                const std::vector<std::pair<uint32_t, uint8_t>>& patches) {
    // Mode 1 is odd, so ReadTable takes its patch branch. Selector 0 and length 20 without patches
    // encode as 0, 1, 20, 0, 0, 0.
    std::vector<uint8_t> out = {selector, 1};
    auto put32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(length);
    for (const auto& p : patches) {
        put32(p.first);
        out.push_back(p.second);
    }
    return out;
}


}  // namespace pexlin_fuzz
