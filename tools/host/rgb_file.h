// 8-bit RGB pictures read from PNG or JPEG files.
#ifndef PEXLIN_HOST_RGB_FILE_H
#define PEXLIN_HOST_RGB_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// width x height pixels of 3 bytes, rows packed.
struct RgbImage {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
};

// False (and *out left empty) when the file cannot be read as a picture; *why then says why.
bool LoadRgb(const std::string& path, RgbImage* out, std::string* why = nullptr);

}  // namespace host

#endif
