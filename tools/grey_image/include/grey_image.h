// 8-bit grey images for the table tools: loading, bilinear reduction and rotated window warps.
#ifndef PEXLIN_GREY_IMAGE_H
#define PEXLIN_GREY_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace grey_image {

struct Image {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels; // row after row, step = width
    uint8_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// PNG, JPEG, PGM, GIF (first frame), BMP; colour is turned to grey. False when the file cannot be read.
bool Load(const std::string& path, Image* out);
bool SavePgm(const std::string& path, const Image& img);

// The image's chroma at half size each way ((width + 1) / 2 by (height + 1) / 2, 2x2 means), full-range
// U and V as a JPEG decoder gives them; grey images give 128. False when the file cannot be read.
struct Chroma {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> u, v;
};
bool LoadChroma(const std::string& path, Chroma* out);

// Bilinear sample at continuous coordinates (pixel centres at i + 0.5), edges repeated.
float Sample(const Image& img, float x, float y);
// Reduction by factor (source pixels per result pixel, >= 1): each result pixel is the bilinear sample
// of the source at its centre, after a box pre-filter when the factor exceeds 2.
Image Reduce(const Image& img, double factor);

// A square window of side px (result pixels) whose source square has centre (cx, cy), side `side`
// and is turned by angle radians (counter-clockwise on screen, y pointing down).
struct Placement {
    double cx, cy, side, angle;
};
Image Warp(const Image& src, const Placement& where, int32_t px);

// The image turned by `degrees` counter-clockwise on screen about its centre, on a canvas that holds
// all of it (uncovered pixels grey 128). MapPoint gives where a source point lands.
struct Turn {
    double degrees = 0, srcCx = 0, srcCy = 0, dstCx = 0, dstCy = 0;
    void MapPoint(double x, double y, double* ox, double* oy) const;
};
Image Rotate(const Image& img, double degrees, Turn* turn);

// Variant v of an image, exactly: v & 3 quarter turns (the first as a scan orientation of 90 degrees
// reads a window), mirrored left to right when v >= 4.
Image QuarterTurn(const Image& img, int32_t v);
// The variants turned away from upright: all but 0 and its mirror 4.
inline constexpr int32_t kTurnedAway[6] = {1, 2, 3, 5, 6, 7};

// Sorted names of the image files (by extension) in a folder.
std::vector<std::string> ListImages(const std::string& dir);

} // namespace grey_image

#endif
