// Skin softening of the preview on real photographs: HELEN faces scaled into 1280x720 NV21 frames,
// softened through the interface as a per-face preview context does it (video mode, face masks by
// region extraction). The cheeks' mid-scale texture is the band-pass between Gaussian blurs of 1.5
// and 4 pixels over two discs on the cheeks; its RMS before and after gives the texture drop.
//
// The table of drops (faces 100, 200 and 400 px tall; levels 30, 60, 100) is printed by
//   skin_photo_test --gtest_also_run_disabled_tests --gtest_filter='*TextureDropTable*'
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stb_image.h"
#include "vql.h"

namespace {

constexpr int32_t kW = 1280, kH = 720;

struct Photo {
    std::string name;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    double pts[29][2];
};

// The first n photographs of the HELEN set, in the order of its point file.
std::vector<Photo> LoadPhotos(size_t n) {
    const std::string dir = std::string(PEXLIN_SHARED_DATA) + "/faces/helen/";
    std::ifstream list(dir + "points29.txt");
    std::vector<Photo> photos;
    std::string line;
    while (photos.size() < n && std::getline(list, line)) {
        std::istringstream in(line);
        Photo p;
        in >> p.name;
        for (auto& pt : p.pts) in >> pt[0] >> pt[1];
        if (!in) continue;
        int comp = 0;
        uint8_t* data = stbi_load((dir + p.name).c_str(), &p.width, &p.height, &comp, 3);
        if (data == nullptr) continue;
        p.rgb.assign(data, data + static_cast<size_t>(p.width) * p.height * 3);
        stbi_image_free(data);
        photos.push_back(std::move(p));
    }
    return photos;
}

struct Frame {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kW * kH * 3 / 2);
    __tag_rect box = {};
    double cheek[2][2] = {};  // centres of the two cheek discs
    double cheekRadius = 0;

    VQL_IMAGE Image() {
        VQL_IMAGE img = {};
        img.width = kW;
        img.height = kH;
        img.format = VQL_FMT_NV21;
        img.pitch[0] = img.pitch[1] = kW;
        img.plane[0] = pixels.data();
        img.plane[1] = pixels.data() + kW * kH;
        return img;
    }
};

inline uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::lround(v) * 1.0))); }

// The photograph scaled (bilinear) so that its face box is faceHeight tall, face centred in the
// frame; mid grey where the photograph ends.
Frame MakeFrame(const Photo& p, int32_t faceHeight) {
    double minX = 1e9, maxX = -1e9, minY = 1e9;
    for (const auto& pt : p.pts) {
        minX = std::min(minX, pt[0]);
        maxX = std::max(maxX, pt[0]);
        minY = std::min(minY, pt[1]);
    }
    const double chinY = p.pts[28][1];
    // Face box: brows to chin plus a quarter above, points' width plus a tenth.
    const double h = 1.25 * (chinY - minY), w = 1.1 * (maxX - minX);
    const double cx = (minX + maxX) / 2, top = chinY - h;
    const double k = faceHeight / h;
    const double offX = kW / 2.0 - cx * k, offY = kH / 2.0 - (top + h / 2) * k;
    Frame f;
    f.box = {static_cast<int32_t>(offX + (cx - w / 2) * k), static_cast<int32_t>(offY + top * k),
             static_cast<int32_t>(offX + (cx + w / 2) * k), static_cast<int32_t>(offY + chinY * k)};
    // Cheeks: halfway between each outer eye corner and the mouth corner on its side, a little
    // outward; disc radius a tenth of the face height.
    for (int32_t s = 0; s < 2; ++s) {
        const double* eye = p.pts[8 + s];
        const double* mouth = p.pts[22 + s];
        const double x = 0.5 * (eye[0] + mouth[0]) + (s == 0 ? -0.05 : 0.05) * w;
        const double y = 0.5 * (eye[1] + mouth[1]);
        f.cheek[s][0] = offX + x * k;
        f.cheek[s][1] = offY + y * k;
    }
    f.cheekRadius = 0.1 * faceHeight;
    std::vector<double> yuv(static_cast<size_t>(kW) * kH * 3);
    for (int32_t Y = 0; Y < kH; ++Y) {
        for (int32_t X = 0; X < kW; ++X) {
            const double sx = (X + 0.5 - offX) / k - 0.5, sy = (Y + 0.5 - offY) / k - 0.5;
            double rgb[3] = {128, 128, 128};
            if (sx >= 0 && sy >= 0 && sx <= p.width - 1 && sy <= p.height - 1) {
                const int32_t x0 = static_cast<int32_t>(sx), y0 = static_cast<int32_t>(sy);
                const int32_t x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
                const double fx = sx - x0, fy = sy - y0;
                for (int32_t c = 0; c < 3; ++c) {
                    auto at = [&](int32_t x, int32_t y) { return p.rgb[(static_cast<size_t>(y) * p.width + x) * 3 + c]; };
                    rgb[c] = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
                }
            }
            double* o = &yuv[(static_cast<size_t>(Y) * kW + X) * 3];
            o[0] = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
            o[1] = 128 - 0.168736 * rgb[0] - 0.331264 * rgb[1] + 0.5 * rgb[2];
            o[2] = 128 + 0.5 * rgb[0] - 0.418688 * rgb[1] - 0.081312 * rgb[2];
            f.pixels[static_cast<size_t>(Y) * kW + X] = Clamp8(o[0]);
        }
    }
    uint8_t* vu = f.pixels.data() + kW * kH;
    for (int32_t y = 0; y < kH / 2; ++y) {
        for (int32_t x = 0; x < kW / 2; ++x) {
            double u = 0, v = 0;
            for (int32_t d = 0; d < 4; ++d) {
                const double* o = &yuv[(static_cast<size_t>(2 * y + d / 2) * kW + 2 * x + d % 2) * 3];
                u += o[1];
                v += o[2];
            }
            vu[y * kW + 2 * x] = Clamp8(v / 4);
            vu[y * kW + 2 * x + 1] = Clamp8(u / 4);
        }
    }
    return f;
}

// Softens the frame as a preview face context does; the answer of VQL_SkinSoften.
int32_t Soften(Frame& f, int32_t level) {
    VQL_CONTEXT* ctx = nullptr;
    int32_t res = VQL_Init(nullptr, VQL_FLAG_REGION_MASK | VQL_FLAG_VIDEO, &ctx);
    VQL_IMAGE img = f.Image();
    VQL_FACEINFO faces = {&f.box, nullptr, nullptr, 1, 0};
    if (res == 0) res = VQL_ResetFacesInImage(ctx, &img, &faces);
    if (res == 0) VQL_SetSoftenLevel(ctx, level);
    if (res == 0) res = VQL_SkinSoften(ctx, &img, &img, 0);
    VQL_UnInit(ctx);
    return res;
}

// Separable Gaussian blur of a float plane (edges repeated).
std::vector<float> Blur(const std::vector<float>& in, int32_t w, int32_t h, double sigma) {
    const int32_t r = static_cast<int32_t>(std::ceil(3 * sigma));
    std::vector<float> k(2 * r + 1);
    double sum = 0;
    for (int32_t i = -r; i <= r; ++i) sum += k[i + r] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
    for (auto& v : k) v = static_cast<float>(v / sum);
    std::vector<float> tmp(in.size()), out(in.size());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            float s = 0;
            for (int32_t i = -r; i <= r; ++i) s += k[i + r] * in[y * w + std::min(w - 1, std::max(0, x + i))];
            tmp[y * w + x] = s;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            float s = 0;
            for (int32_t i = -r; i <= r; ++i) s += k[i + r] * tmp[std::min(h - 1, std::max(0, y + i)) * w + x];
            out[y * w + x] = s;
        }
    }
    return out;
}

// RMS of the band-pass (blur 1.5 minus blur 4) of the luma over the two cheek discs.
double CheekTexture(const Frame& f) {
    const int32_t m = static_cast<int32_t>(f.cheekRadius) + 16;
    double sq = 0;
    int64_t n = 0;
    for (const auto& c : f.cheek) {
        const int32_t x0 = std::max(0, static_cast<int32_t>(c[0]) - m), x1 = std::min(kW, static_cast<int32_t>(c[0]) + m);
        const int32_t y0 = std::max(0, static_cast<int32_t>(c[1]) - m), y1 = std::min(kH, static_cast<int32_t>(c[1]) + m);
        const int32_t w = x1 - x0, h = y1 - y0;
        std::vector<float> plane(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) plane[y * w + x] = f.pixels[static_cast<size_t>(y0 + y) * kW + x0 + x];
        }
        const std::vector<float> fine = Blur(plane, w, h, 1.5), coarse = Blur(plane, w, h, 4.0);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const double dx = x0 + x - c[0], dy = y0 + y - c[1];
                if (dx * dx + dy * dy > f.cheekRadius * f.cheekRadius) continue;
                const double b = fine[y * w + x] - coarse[y * w + x];
                sq += b * b;
                ++n;
            }
        }
    }
    return n > 0 ? std::sqrt(sq / n) : 0;
}

// Percentage by which softening at the level lowers the cheeks' texture.
double TextureDrop(const Photo& p, int32_t faceHeight, int32_t level, int32_t* result) {
    Frame f = MakeFrame(p, faceHeight);
    const double before = CheekTexture(f);
    *result = Soften(f, level);
    return before > 0 ? 100.0 * (1.0 - CheekTexture(f) / before) : 0;
}

TEST(SkinPhoto, LargeFacesCheeksAreSoftenedAndFarPixelsKept) {
    const std::vector<Photo> photos = LoadPhotos(3);
    ASSERT_EQ(photos.size(), 3u);
    double sumDrop = 0;
    for (const Photo& p : photos) {
        Frame f = MakeFrame(p, 400);
        const Frame original = f;
        const double before = CheekTexture(f);
        ASSERT_EQ(Soften(f, 100), 0) << p.name;
        const double after = CheekTexture(f);
        const double drop = 100.0 * (1.0 - after / before);
        EXPECT_GT(drop, 2.0) << p.name << ": cheek texture " << before << " -> " << after;
        sumDrop += drop;
        // Nothing changes farther than half the face's height from its box.
        const int32_t margin = (f.box.bottom - f.box.top) / 2;
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                const bool far = x < f.box.left - margin || x >= f.box.right + margin || y < f.box.top - margin ||
                                 y >= f.box.bottom + margin;
                if (!far) continue;
                const size_t i = static_cast<size_t>(y) * kW + x;
                ASSERT_EQ(f.pixels[i], original.pixels[i]) << p.name << " luma at " << x << "," << y;
                const size_t c = static_cast<size_t>(kW) * kH + static_cast<size_t>(y / 2) * kW + (x & ~1);
                ASSERT_EQ(f.pixels[c], original.pixels[c]) << p.name << " chroma at " << x << "," << y;
                ASSERT_EQ(f.pixels[c + 1], original.pixels[c + 1]) << p.name << " chroma at " << x << "," << y;
            }
        }
    }
    EXPECT_GT(sumDrop / 3, 4.0);
}

TEST(SkinPhoto, DISABLED_TextureDropTable) {
    const std::vector<Photo> photos = LoadPhotos(12);
    ASSERT_FALSE(photos.empty());
    printf("texture drop on the cheeks, %%, mean (min..max) over %zu HELEN photographs, 1280x720 NV21\n",
           photos.size());
    printf("| face height | level 30 | level 60 | level 100 |\n|---|---|---|---|\n");
    for (int32_t height : {100, 200, 400}) {
        printf("| %d px |", height);
        for (int32_t level : {30, 60, 100}) {
            double sum = 0, lo = 1e9, hi = -1e9;
            for (const Photo& p : photos) {
                int32_t res = 0;
                const double d = TextureDrop(p, height, level, &res);
                ASSERT_EQ(res, 0) << p.name;
                sum += d;
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
            printf(" %.1f (%.1f..%.1f) |", sum / photos.size(), lo, hi);
        }
        printf("\n");
        fflush(stdout);
    }
}

}  // namespace
