// Writer of configuration streams for the tests and the fuzzing corpus.
#ifndef PEXLIN_TESTS_INTEGRATOR_CONFIG_STREAM_BUILDER_H
#define PEXLIN_TESTS_INTEGRATOR_CONFIG_STREAM_BUILDER_H

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "config_stream.h"

namespace integrator_test {

struct ConfigPlane {
    int32_t pitch;
    std::vector<uint8_t> bytes;  // pitch x height
};

// One record of types 1 to 28. An image block is written only for the types with a template slot
// (withSlot); otherwise the two words of an empty block are.
struct ConfigRecord {
    int32_t type = 1;
    int32_t status = 1;
    int32_t level = 0;
    bool withSlot = false;
    std::vector<PexPoint> points;
    int32_t kind = 0;
    // kind 1
    int32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<ConfigPlane> planes;
    // kind 2 (entries as written) and kind 3
    std::vector<std::vector<uint8_t>> encoded;
    std::vector<uint8_t> data;
    std::vector<int32_t> colours;
    bool nameTag = false;
    std::string name;
};

class ConfigStream {
public:
    ConfigStream& Word(int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
        return *this;
    }
    // Bytes as they are, without padding.
    ConfigStream& Raw(std::initializer_list<uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    ConfigStream& Padded(const uint8_t* data, size_t n) {
        bytes_.insert(bytes_.end(), data, data + n);
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        return *this;
    }
    ConfigStream& Record(const ConfigRecord& r) {
        Word(r.type).Word(r.status).Word(r.level);
        if (!r.withSlot) {
            Word(0).Word(0);
        } else {
            Word(static_cast<int32_t>(r.points.size()));
            for (const PexPoint& p : r.points) Word(p.x).Word(p.y);
            Word(r.kind);
            if (r.kind == vnr::kImageRaw) {
                Word(r.format);
                if (r.format != 0) {
                    Word(r.width).Word(r.height);
                    for (const ConfigPlane& p : r.planes) Word(p.pitch).Padded(p.bytes.data(), p.bytes.size());
                }
            } else if (r.kind == vnr::kImageEncoded) {
                Word(static_cast<int32_t>(r.encoded.size()));
                for (const auto& e : r.encoded) Word(static_cast<int32_t>(e.size())).Padded(e.data(), e.size());
            } else if (r.kind == vnr::kImageData) {
                Word(static_cast<int32_t>(r.data.size())).Padded(r.data.data(), r.data.size());
            }
        }
        Word(static_cast<int32_t>(r.colours.size()));
        for (int32_t c : r.colours) Word(c);
        if (r.nameTag) {
            Word(vnr::kConfigNameTag).Word(static_cast<int32_t>(r.name.size()));
            Padded(reinterpret_cast<const uint8_t*>(r.name.data()), r.name.size());
        }
        return *this;
    }
    // Type 29: the length byte in a word, then the name without padding.
    ConfigStream& StyleName(const std::string& name) {
        Word(vnr::kConfigStyleNameType).Word(static_cast<int32_t>(name.size()));
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    int32_t Length() const { return static_cast<int32_t>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

// The scrambled form of an encoded image: the magic, then the bytes with their leading pairs
// exchanged and every byte exclusive-or'ed with the key.
inline std::vector<uint8_t> Scramble(std::vector<uint8_t> image) {
    const size_t n = image.size();
    const size_t pairs = n > 2 * static_cast<size_t>(vnr::kScrambledPairs) + 1 ? vnr::kScrambledPairs : n / 2;
    for (size_t j = 0; j < pairs; ++j) std::swap(image[2 * j], image[2 * j + 1]);
    std::vector<uint8_t> out(vnr::kScrambleMagic, vnr::kScrambleMagic + 3);
    for (uint8_t b : image) out.push_back(static_cast<uint8_t>(b ^ vnr::kScrambleKey));
    return out;
}

// A small encoded image that the tests' decoder understands: width, height and bits per pixel
// bytes, then anything.
inline std::vector<uint8_t> TinyEncodedImage(uint8_t width, uint8_t height, uint8_t bits, size_t extra = 0) {
    std::vector<uint8_t> e = {width, height, bits};
    for (size_t i = 0; i < extra; ++i) e.push_back(static_cast<uint8_t>(i * 7 + 1));
    return e;
}

// Decoder of TinyEncodedImage: allocates rows of the width (times 3 at 24 bits) rounded up to 4
// from the manager and fills them with the first byte after the header (or 0x5A).
inline int32_t DecodeTinyImage(MMemMgr manager, const uint8_t* data, int32_t length, uint8_t** pixels, int32_t* width,
                               int32_t* height, int32_t* bits) {
    if (data == nullptr || length < 3 || pixels == nullptr) return -7;
    const int32_t w = data[0], h = data[1], b = data[2];
    if (w == 0 || h == 0 || (b != 8 && b != 24)) return -7;
    const uint32_t pitch = (static_cast<uint32_t>(w * (b / 8)) + 3u) & ~3u;
    uint8_t* p = static_cast<uint8_t*>(MMemAlloc(manager, pitch * static_cast<uint32_t>(h)));
    if (p == nullptr) return -201;
    memset(p, length > 3 ? data[3] : 0x5A, pitch * static_cast<uint32_t>(h));
    *pixels = p;
    *width = w;
    *height = h;
    *bits = b;
    return 0;
}

// One record of every type 1 to 28, with images where a type has a slot, then a style name.
inline ConfigStream EveryRecordType() {
    ConfigStream s;
    for (int32_t type = 1; type <= 28; ++type) {
        ConfigRecord r;
        r.type = type;
        r.status = 1 + type % 2;
        r.level = 10 + type;
        const bool slot = type == 8 || (type >= 10 && type <= 20 && type != 11) || type == 23;
        r.withSlot = slot;
        if (slot) {
            r.points = {{1, 2}, {3, 4}};
            const bool decoded = type != 8 && type != 23;
            if (decoded && type % 3 == 0) {
                r.kind = vnr::kImageEncoded;
                r.encoded = {TinyEncodedImage(3, 2, 8, 1), Scramble(TinyEncodedImage(5, 1, 24, 2))};
            } else if (type % 3 == 1) {
                r.kind = vnr::kImageData;
                r.data = {1, 2, 3, 4, 5};
            } else {
                r.kind = vnr::kImageRaw;
                r.format = 0x12;
                r.width = 3;
                r.height = 2;
                r.planes = {{4, std::vector<uint8_t>(8, 0x11)}, {5, std::vector<uint8_t>(10, 0x22)}};
            }
            r.name = "slot" + std::to_string(type);
        }
        // A record followed by one of type 4 must end with a name tag; every record here has one.
        r.nameTag = true;
        if (type == 19 || type == 20) r.colours = {0x102030, 0x405060, 0x708090};
        if (type == 7 || type == 10 || type == 12 || type == 15 || type == 17 || type == 21) r.colours = {0xABCDEF};
        s.Record(r);
    }
    s.StyleName("Every record");
    return s;
}

}  // namespace integrator_test

#endif
