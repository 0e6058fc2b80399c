// pexlin_face_crop SIDE_BY_SIDE.png L,T,R,B ZOOM OUT.png
// Cuts the face box, with half a box of margin, out of both halves of an input | output picture and
// writes them side by side, enlarged ZOOM times (pixels repeated), so that a retouch can be seen.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rgb_file.h"
#include "stb_image_write.h"

// Cuts the same region out of the left and right halves of a picture and writes the two as one
// PNG. The arguments are checked before anything is loaded, the widened box is clipped to the left
// half, and one loop then fills both panels. The exit status is 2 for bad arguments and 1 for a
// later failure.
int main(int argc, char** argv)
{
    int l = 0, t = 0, r = 0, b = 0;
    // With a wrong argument count argv[3] is not read; zoom stays 0.
    const int zoom = argc == 5 ? std::atoi(argv[3]) : 0;
    if (argc != 5 || std::sscanf(argv[2], "%d,%d,%d,%d", &l, &t, &r, &b) != 4 || l >= r || t >= b || zoom < 1 ||
        zoom > 16) {
        std::fprintf(stderr, "usage: pexlin_face_crop SIDE_BY_SIDE.png L,T,R,B ZOOM(1-16) OUT.png\n");
        return 2;
    }
    host::RgbImage side;
    std::string why;
    if (!host::LoadRgb(argv[1], &side, &why)) {
        std::fprintf(stderr, "pexlin_face_crop: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    const int half = side.width / 2;
    const int mx = (r - l) / 2, my = (b - t) / 2;
    // A box from 100 to 200 has mx = 50 and yields 50 to 250, unless an edge cuts it.
    const int x0 = std::max(0, l - mx), y0 = std::max(0, t - my);
    const int x1 = std::min(half, r + mx), y1 = std::min(side.height, b + my);
    if (x0 >= x1 || y0 >= y1) {
        std::fprintf(stderr, "pexlin_face_crop: the box lies outside the %dx%d picture\n", half, side.height);
        return 1;
    }
    const int cw = (x1 - x0) * zoom, ch = (y1 - y0) * zoom, gap = 4;
    const int ow = 2 * cw + gap;
    // The loop skips the gap columns, so they keep this white.
    std::vector<uint8_t> out(static_cast<size_t>(ow) * ch * 3, 255);
    for (int y = 0; y < ch; ++y) {
        for (int side_index = 0; side_index < 2; ++side_index) {
            for (int x = 0; x < cw; ++x) {
                // With ZOOM 3, x = 0, 1 and 2 all read column x0.
                const int sx = x0 + x / zoom + side_index * half, sy = y0 + y / zoom;
                const uint8_t* from = &side.pixels[(static_cast<size_t>(sy) * side.width + sx) * 3];
                uint8_t* to = &out[(static_cast<size_t>(y) * ow + x + side_index * (cw + gap)) * 3];
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        }
    }
    if (stbi_write_png(argv[4], ow, ch, 3, out.data(), ow * 3) == 0) {
        std::fprintf(stderr, "pexlin_face_crop: cannot write %s\n", argv[4]);
        return 1;
    }
    std::printf("wrote %s (face [%d,%d,%d,%d] of input | output, %dx)\n", argv[4], l, t, r, b, zoom);
    return 0;
}
