// Writes a photograph as one two-plane 4:2:0 image (Y, then interleaved V,U), rows packed, and
// prints its width and height: the input of the README's still-image examples.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "rgb_file.h"
#include "yuv_image.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: photo_to_nv21 PHOTO OUT.nv21\n");
        return 2;
    }
    host::RgbImage rgb;
    std::string why;
    if (!host::LoadRgb(argv[1], &rgb, &why)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], why.c_str());
        return 1;
    }
    // Even sizes: the two-plane layout interleaves whole chroma pairs.
    const int w = rgb.width & ~1, h = rgb.height & ~1;
    std::vector<uint8_t> cropped(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        std::copy_n(&rgb.pixels[static_cast<size_t>(y) * rgb.width * 3], static_cast<size_t>(w) * 3,
                    &cropped[static_cast<size_t>(y) * w * 3]);
    }
    host::YuvImage yuv;
    host::RgbToI420(cropped.data(), w, h, &yuv);
    std::vector<uint8_t> out(yuv.y);
    for (size_t i = 0; i < yuv.v.size(); ++i) {
        out.push_back(yuv.v[i]);
        out.push_back(yuv.u[i]);
    }
    FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%d %d\n", w, h);
    return 0;
}
