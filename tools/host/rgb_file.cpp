/*
 * Decodes a picture through stb_image with three channels forced, so grey and alpha files also
 * come out as RGB, and copies the result into a vector.
 */
#include "rgb_file.h"

#include "stb_image.h"

namespace host {

bool LoadRgb(const std::string& path, RgbImage* out, std::string* why) {
    *out = RgbImage();
    int w = 0, h = 0, channels = 0;
    uint8_t* rgb = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (rgb == nullptr) {
        if (why != nullptr) {
            *why = stbi_failure_reason();
        }
        return false;
    }
    out->pixels.assign(rgb, rgb + static_cast<size_t>(w) * h * 3);
    out->width = w;
    out->height = h;
    stbi_image_free(rgb);
    return true;
}

}  // namespace host
