// Grey image loading and resampling.
#include "grey_image.h"

#include <dirent.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <stb_image.h>

namespace grey_image {

namespace {

// The decoded pixels with the given channel count, or null; the caller frees them.
unsigned char* Decode(const std::string& path, int channels, int* w, int* h) {
    // Receives the channel count stored in the file and is then ignored; the returned pixels have
    // the requested count.
    int n = 0;
    unsigned char* data = stbi_load(path.c_str(), w, h, &n, channels);
    if (data != nullptr && (*w <= 0 || *h <= 0)) {
        stbi_image_free(data);
        data = nullptr;
    }
    return data;
}

} // namespace

// On failure *out is left as it was. The pixels are copied into the vector as tightly packed rows,
// after which the decoder's buffer is freed.
bool Load(const std::string& path, Image* out) {
    int w = 0, h = 0;
    unsigned char* data = Decode(path, 1, &w, &h);
    if (data == nullptr) {
        return false;
    }
    out->width = w;
    out->height = h;
    out->pixels.assign(data, data + static_cast<size_t>(w) * h);
    stbi_image_free(data);
    return true;
}

// Averages each 2 x 2 block of RGB pixels and converts the mean to one U and one V byte. Sizes
// round up, so a width of 5 gives 3 chroma columns. On failure *out is left as it was.
bool LoadChroma(const std::string& path, Chroma* out) {
    int w = 0, h = 0;
    unsigned char* data = Decode(path, 3, &w, &h);
    if (data == nullptr) {
        return false;
    }
    out->width = (w + 1) / 2;
    out->height = (h + 1) / 2;
    out->u.assign(static_cast<size_t>(out->width) * out->height, 128);
    out->v.assign(out->u.size(), 128);
    for (int32_t y = 0; y < out->height; ++y) {
        for (int32_t x = 0; x < out->width; ++x) {
            double r = 0, g = 0, b = 0;
            int32_t count = 0;
            // The extra bounds trim blocks that hang over an odd edge: at width 5 the last block
            // covers column 4 alone. Its top-left pixel is always inside, so count is at least 1
            // and the divisions below are defined.
            for (int32_t dy = 0; dy < 2 && 2 * y + dy < h; ++dy) {
                for (int32_t dx = 0; dx < 2 && 2 * x + dx < w; ++dx) {
                    const unsigned char* p = data + 3 * (static_cast<size_t>(2 * y + dy) * w + 2 * x + dx);
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    ++count;
                }
            }
            r /= count;
            g /= count;
            b /= count;
            // These are the full-range BT.601 weights used by JPEG. In each line the three colour
            // factors add up to zero, so any grey maps to 128.
            const double u = 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b;
            const double v = 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b;
            const size_t i = static_cast<size_t>(y) * out->width + x;
            // The clamp is needed at the top end: pure blue gives 255.5, which rounds to 256 and
            // would wrap to 0 in a byte.
            out->u[i] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, floor(u + 0.5))));
            out->v[i] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, floor(v + 0.5))));
        }
    }
    stbi_image_free(data);
    return true;
}

// Writes a binary PGM. The header takes its size from width and height while the data length comes
// from pixels, so the two must agree for the file to be readable.
bool SavePgm(const std::string& path, const Image& img) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    fprintf(f, "P5\n%d %d\n255\n", img.width, img.height);
    const bool ok = fwrite(img.pixels.data(), 1, img.pixels.size(), f) == img.pixels.size();
    // fclose comes first in the expression so the file is closed even after a short write, and its
    // result catches errors that only appear when buffered data is flushed.
    return fclose(f) == 0 && ok;
}

// Bilinear lookup where pixel i has its centre at i + 0.5: x = 0.5 reads column 0 exactly, and x =
// 2.0 mixes columns 1 and 2 equally. Points outside repeat the edge pixels. The image must not be
// empty.
float Sample(const Image& img, float x, float y) {
    float fx = x - 0.5f, fy = y - 0.5f;
    fx = std::min(std::max(fx, 0.0f), static_cast<float>(img.width - 1));
    fy = std::min(std::max(fy, 0.0f), static_cast<float>(img.height - 1));
    const int32_t x0 = static_cast<int32_t>(fx), y0 = static_cast<int32_t>(fy);
    // At the last column or row the neighbour would lie outside, so it is clamped; the fraction is
    // zero there and the value is unaffected.
    const int32_t x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
    const float top = img.At(x0, y0) * (1 - ax) + img.At(x1, y0) * ax;
    const float bottom = img.At(x0, y1) * (1 - ax) + img.At(x1, y1) * ax;
    return top * (1 - ay) + bottom * ay;
}

namespace {

// Clamping before adding the half keeps the cast in range, as 255.5 still truncates to 255.
uint8_t ToByte(float v) {
    v = std::min(std::max(v, 0.0f), 255.0f);
    return static_cast<uint8_t>(v + 0.5f);
}

// Box mean over k x k blocks, k >= 1, result size floor(size / k).
Image BoxReduce(const Image& img, int32_t k) {
    Image out;
    // The division drops leftover columns and rows: with k = 3 a width of 10 gives 3, and column 9
    // is not used.
    out.width = img.width / k;
    out.height = img.height / k;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            int32_t total = 0;
            for (int32_t j = 0; j < k; ++j) {
                for (int32_t i = 0; i < k; ++i) {
                    total += img.At(x * k + i, y * k + j);
                }
            }
            // Adding half the divisor rounds to nearest; for k = 2 a total of 7 gives (7 + 2) / 4
            // = 2.
            out.pixels[static_cast<size_t>(y) * out.width + x] = static_cast<uint8_t>((total + k * k / 2) / (k * k));
        }
    }
    return out;
}

} // namespace

// The low two bits of v give the number of clockwise quarter turns, and v of 4 or more also
// mirrors the turned image left to right. It walks the output and looks up the source pixel for
// each position, so every output pixel is set exactly once.
Image QuarterTurn(const Image& img, int32_t v) {
    const int32_t turns = v & 3;
    Image out;
    out.width = (turns & 1) != 0 ? img.height : img.width;
    out.height = (turns & 1) != 0 ? img.width : img.height;
    out.pixels.resize(img.pixels.size());
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            // Mirroring the output column before the turn is undone makes the flip apply to the
            // turned image, not to the source.
            const int32_t mx = v >= 4 ? out.width - 1 - x : x;
            int32_t sx = mx, sy = y;
            switch (turns) {
            case 1:
                sx = y;
                sy = img.height - 1 - mx;
                break;
            case 2:
                sx = img.width - 1 - mx;
                sy = img.height - 1 - y;
                break;
            case 3:
                sx = img.width - 1 - y;
                sy = mx;
                break;
            default:
                break;
            }
            out.pixels[static_cast<size_t>(y) * out.width + x] = img.At(sx, sy);
        }
    }
    return out;
}

// Bilinear sampling reads only four pixels, so a large factor would skip most of the source.
// Blocks are averaged first, which leaves a remaining factor from 2 up to but below 4: factor 5
// uses 2 x 2 blocks and then samples at 2.5. A factor of 1 or less returns a copy.
Image Reduce(const Image& img, double factor) {
    if (factor <= 1.0) {
        return img;
    }
    const int32_t box = factor > 2.0 ? static_cast<int32_t>(factor / 2.0) : 1;
    // pre must outlive src, which refers to it when blocks were averaged and otherwise refers to
    // img without copying it.
    const Image pre = box > 1 ? BoxReduce(img, box) : Image();
    const Image& src = box > 1 ? pre : img;
    const double f = factor / box;
    Image out;
    // Sizes come from the original image, not the averaged one, so pixels dropped by BoxReduce do
    // not shrink the result. A factor larger than the image gives size zero and the loops do not
    // run.
    out.width = static_cast<int32_t>(img.width / factor);
    out.height = static_cast<int32_t>(img.height / factor);
    out.pixels.resize(static_cast<size_t>(std::max(out.width, 0)) * std::max(out.height, 0));
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            out.pixels[static_cast<size_t>(y) * out.width + x] =
                ToByte(Sample(src, static_cast<float>((x + 0.5) * f), static_cast<float>((y + 0.5) * f)));
        }
    }
    return out;
}

// Samples a square of where.side source pixels, centred on (cx, cy) and turned by an angle in
// radians, onto a px by px grid. With side 100 and px 50 the step is 2 and the first sample lies
// 49 left of the centre. Parts outside the source repeat its edge through Sample.
Image Warp(const Image& src, const Placement& where, int32_t px) {
    Image out;
    out.width = out.height = px;
    out.pixels.resize(static_cast<size_t>(px) * px);
    const double c = cos(where.angle), s = sin(where.angle), step = where.side / px;
    for (int32_t j = 0; j < px; ++j) {
        for (int32_t i = 0; i < px; ++i) {
            const double u = (i + 0.5) * step - where.side / 2, v = (j + 0.5) * step - where.side / 2;
            // Counter-clockwise on screen with y down: (u, v) -> (u c + v s, -u s + v c).
            const double x = where.cx + u * c + v * s, y = where.cy - u * s + v * c;
            out.pixels[static_cast<size_t>(j) * px + i] = ToByte(Sample(src, static_cast<float>(x), static_cast<float>(y)));
        }
    }
    return out;
}

// Maps a source point into the image made by Rotate, which fills in the centres and angle. At 90
// degrees a point 10 to the right of the source centre lands 10 above the output centre.
void Turn::MapPoint(double x, double y, double* ox, double* oy) const {
    const double a = degrees * 3.14159265358979323846 / 180.0, c = cos(a), s = sin(a);
    const double u = x - srcCx, v = y - srcCy;
    // Counter-clockwise on screen with y down.
    *ox = dstCx + u * c + v * s;
    *oy = dstCy - u * s + v * c;
}

// Enlarges the canvas to the bounding box of the turned image and records the mapping in *turn,
// which must not be null.
Image Rotate(const Image& img, double degrees, Turn* turn) {
    const double a = degrees * 3.14159265358979323846 / 180.0, c = fabs(cos(a)), s = fabs(sin(a));
    Image out;
    // The small subtraction absorbs rounding noise. At 90 degrees the computed cosine is not quite
    // zero, so a 100 x 60 image could otherwise get a width of 61.
    out.width = static_cast<int32_t>(ceil(img.width * c + img.height * s - 1e-9));
    out.height = static_cast<int32_t>(ceil(img.width * s + img.height * c - 1e-9));
    // Output pixels with no source stay at mid grey.
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 128);
    turn->degrees = degrees;
    turn->srcCx = img.width / 2.0;
    turn->srcCy = img.height / 2.0;
    turn->dstCx = out.width / 2.0;
    turn->dstCy = out.height / 2.0;
    const double ca = cos(a), sa = sin(a);
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            const double u = x + 0.5 - turn->dstCx, v = y + 0.5 - turn->dstCy;
            // The inverse turn.
            const double sx = turn->srcCx + u * ca - v * sa, sy = turn->srcCy + u * sa + v * ca;
            // Skips points outside the source; without this test Sample would smear the edge
            // pixels into the corners.
            if (sx >= 0 && sy >= 0 && sx < img.width && sy < img.height) {
                out.pixels[static_cast<size_t>(y) * out.width + x] = ToByte(Sample(img, static_cast<float>(sx), static_cast<float>(sy)));
            }
        }
    }
    return out;
}

// Returns bare file names, without the directory, chosen by extension alone. A directory that
// cannot be opened gives an empty list, just like one without images.
std::vector<std::string> ListImages(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        const size_t dot = n.rfind('.');
        if (dot == std::string::npos) {
            continue;
        }
        std::string ext = n.substr(dot + 1);
        // The cast to unsigned char matters because tolower is undefined for negative values,
        // which plain char can hold for non-ASCII names.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(tolower(ch)); });
        if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "pgm" || ext == "gif" || ext == "bmp" || ext == "ppm") {
            names.push_back(n);
        }
    }
    closedir(d);
    // readdir gives no particular order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace grey_image
