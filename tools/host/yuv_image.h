// Planar 4:2:0 images of the host program and their conversion from and to 8-bit RGB.
#ifndef PEXLIN_HOST_YUV_IMAGE_H
#define PEXLIN_HOST_YUV_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Y plane of width x height, U and V planes of ceil(width/2) x ceil(height/2), rows packed.
struct YuvImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;

    void Allocate(int w, int h);
    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return (height + 1) / 2; }
    size_t FrameBytes() const { return y.size() + u.size() + v.size(); }
};

// BT.601 studio range. Chroma comes from the average of each 2x2 block (edge pixels repeated
// for odd sizes). rgb holds width x height pixels of 3 bytes, rows packed.
void RgbToI420(const uint8_t* rgb, int width, int height, YuvImage* out);
// The inverse, with chroma repeated over each 2x2 block; rgb receives width x height x 3 bytes.
void I420ToRgb(const YuvImage& image, uint8_t* rgb);
// Copies src into dst with its top-left corner at (x, y); x and y even, src wholly inside dst.
void Paste(const YuvImage& src, int x, int y, YuvImage* dst);
// Two images of one height side by side (left | right) as RGB rows of width 2 x width.
std::vector<uint8_t> SideBySideRgb(const YuvImage& left, const YuvImage& right);

}  // namespace host

#endif
