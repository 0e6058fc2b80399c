// Little-endian words at any byte address of a table or an image row, read and written by byte copy.
#ifndef PEXLIN_FPVF_WORDS_H
#define PEXLIN_FPVF_WORDS_H

#include <stdint.h>
#include <string.h>

namespace pexlin_detect {

// A word of type T at p.
template <typename T>
inline T LoadWord(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof(v));
    return v;
}
inline int16_t LoadS16(const uint8_t* p) { return LoadWord<int16_t>(p); }
inline uint16_t LoadU16(const uint8_t* p) { return LoadWord<uint16_t>(p); }
inline int32_t LoadS32(const uint8_t* p) { return LoadWord<int32_t>(p); }
inline uint32_t LoadU32(const uint8_t* p) { return LoadWord<uint32_t>(p); }
inline uint64_t LoadU64(const uint8_t* p) { return LoadWord<uint64_t>(p); }
inline void StoreU32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof(v)); }
inline void StoreU64(uint8_t* p, uint64_t v) { memcpy(p, &v, sizeof(v)); }

}  // namespace pexlin_detect

#endif
