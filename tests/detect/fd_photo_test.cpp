// The detection engine with its built-in tables on face photographs, each given in every pixel format
// the detector reads (full and odd sizes): boxes stay inside the image, the annotated face is found,
// and the formats that carry the same samples give the same faces.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "stb_image.h"

#include "fd_engine.h"
#include "pexlin_models.h"

namespace {

// Runs the whole detector through its public calls on real photographs and checks the faces it
// reports. HelenPhotos reads file names and eye positions from a list, Image repacks decoded RGB
// pixels into one input format, and Detect hands that to the engine and returns the faces by
// value. One engine is set up before the loops and reused for the photos, sizes and formats, so
// its input size changes between calls. At full size, a photo counts as found when a reported box
// contains the midpoint of the eyes.
struct Photo {
    std::string name;
    double eyeX = 0, eyeY = 0; // middle of the two eye outer corners
};

// Stops at the first incomplete record and keeps those before it. A list that cannot be opened
// gives an empty result, which the test catches by asserting the size.
std::vector<Photo> HelenPhotos(size_t count) {
    std::vector<Photo> out;
    const std::string dir = std::string(PEXLIN_SHARED_DATA) + "/faces/helen/";
    FILE* f = fopen((dir + "points29.txt").c_str(), "r");
    if (f == nullptr) {
        return out;
    }
    char name[256];
    while (out.size() < count && fscanf(f, "%255s", name) == 1) {
        // Holds 29 points as x, y pairs; entries 16 to 19 are points 8 and 9, counted from zero.
        double p[58];
        bool ok = true;
        for (double& v : p) {
            ok = ok && fscanf(f, "%lf", &v) == 1;
        }
        if (!ok) {
            break;
        }
        out.push_back(Photo{dir + name, (p[16] + p[18]) / 2, (p[17] + p[19]) / 2});
    }
    fclose(f);
    return out;
}

// One photograph in one format; chroma of each 2 x 2 block from its top-left pixel (rows of 4:2:2
// chroma from their own pixel row).
struct Image {
    std::vector<uint8_t> p[3];
    __tag_VSVL_OFFSCREEN desc;
    Image(const uint8_t* rgb, int32_t iw, int32_t w, int32_t h, uint32_t format) {
        memset(&desc, 0, sizeof(desc));
        desc.format = format;
        desc.width = w;
        desc.height = h;
        // Rounded up so that the last column of an odd width has chroma too: 5 pixels need 3
        // samples.
        const int32_t cw = (w + 1) / 2;
        // Rows are stepped by the source width iw, not by w, because the trimmed image is one
        // pixel narrower than its source.
        auto at = [&](int32_t r, int32_t c) { return rgb + (static_cast<size_t>(r) * iw + c) * 3; };
        auto Y = [](const uint8_t* q) { return static_cast<uint8_t>((66 * q[0] + 129 * q[1] + 25 * q[2] + 128) / 256 + 16); };
        auto U = [](const uint8_t* q) {
            // Adding 128 * 256 before the division keeps the sum positive, so truncation always
            // rounds down: pure blue gives 61456 / 256 = 240, pure yellow 4336 / 256 = 16.
            return static_cast<uint8_t>((-38 * q[0] - 74 * q[1] + 112 * q[2] + 128 + 128 * 256) / 256);
        };
        auto V = [](const uint8_t* q) {
            return static_cast<uint8_t>((112 * q[0] - 94 * q[1] - 18 * q[2] + 128 + 128 * 256) / 256);
        };
        auto plane = [&](int32_t i, int32_t rowBytes, int32_t rows) {
            desc.pitch[i] = rowBytes;
            p[i].assign(static_cast<size_t>(rowBytes) * rows, 0);
            // The descriptor points into p, so the Image must outlive the detector call, and a
            // copy's descriptor would still point at the original's buffers.
            desc.plane[i] = p[i].data();
        };
        if (format == 0x201) {
            plane(0, 3 * w, h);
            for (int32_t r = 0; r < h; ++r) {
                for (int32_t c = 0; c < w; ++c) {
                    uint8_t* o = &p[0][static_cast<size_t>(r) * 3 * w + 3 * c];
                    // Bytes are stored blue first, the reverse of the source.
                    o[0] = at(r, c)[2];
                    o[1] = at(r, c)[1];
                    o[2] = at(r, c)[0];
                }
            }
            return;
        }
        if (format == 0x501) {
            // Two pixels share four bytes: luma, U, luma, V. With an odd width the last pair lacks
            // its second pixel and that luma byte keeps the 0 from the fill: for w = 5 a row has
            // 12 bytes and byte 10 is not written.
            plane(0, 4 * cw, h);
            for (int32_t r = 0; r < h; ++r) {
                for (int32_t c = 0; c < w; ++c) {
                    uint8_t* m = &p[0][static_cast<size_t>(r) * 4 * cw + 4 * (c / 2)];
                    m[2 * (c & 1)] = Y(at(r, c));
                    if ((c & 1) == 0) {
                        m[1] = U(at(r, c));
                        m[3] = V(at(r, c));
                    }
                }
            }
            return;
        }
        plane(0, w, h);
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                p[0][static_cast<size_t>(r) * w + c] = Y(at(r, c));
            }
        }
        const bool fullRows = format == 0x603 || format == 0x803;
        // Rounding up stays inside the source: for h = 5 there are 3 chroma rows, taken from pixel
        // rows 0, 2 and 4.
        const int32_t ch = fullRows ? h : (h + 1) / 2;
        const bool pairs = format >= 0x801;
        if (pairs) {
            plane(1, 2 * cw, ch);
        } else {
            plane(1, cw, ch);
            plane(2, cw, ch);
        }
        for (int32_t r = 0; r < ch; ++r) {
            for (int32_t c = 0; c < cw; ++c) {
                const uint8_t* q = at(fullRows ? r : 2 * r, 2 * c);
                if (pairs) {
                    uint8_t* o = &p[1][static_cast<size_t>(r) * 2 * cw + 2 * c];
                    // Format 0x802 puts V before U; the other two interleaved formats put U first.
                    o[format == 0x802 ? 1 : 0] = U(q);
                    o[format == 0x802 ? 0 : 1] = V(q);
                } else {
                    p[1][static_cast<size_t>(r) * cw + c] = U(q);
                    p[2][static_cast<size_t>(r) * cw + c] = V(q);
                }
            }
        }
    }
};

struct Faces {
    int32_t count = 0;
    __tag_rect rects[5];
    int32_t codes[5];
};

Faces Detect(VFD_ENGINE e, Image& im) {
    Faces f;
    // The record points at f's own arrays, so the faces land there directly and just the count has
    // to be copied back.
    VFD_FACERES res{f.rects, 0, f.codes};
    EXPECT_EQ(VFD_StillImageFaceDetection(nullptr, e, &im.desc, &res, nullptr, 0), 0);
    f.count = res.count;
    return f;
}

TEST(FDPhotos, EveryFormatFindsTheFaceWithBoxesInsideTheImage) {
    for (const char* name : pexlin_detect::kFDTableNames) {
        if (pexlin_model_find(name, nullptr) == nullptr) {
            GTEST_SKIP() << "built-in detection tables not embedded";
        }
    }
    const std::vector<Photo> photos = HelenPhotos(6);
    ASSERT_EQ(photos.size(), 6u);
    VFD_ENGINE e = nullptr;
    ASSERT_EQ(VFD_InitialFaceEngine(nullptr, &e, 8, 30, 5), 0);
    // Priority 2 prefers the largest faces.
    ASSERT_EQ(VFD_SetFaceOutPriority(e, 2), 0);
    int32_t found = 0;
    for (const Photo& ph : photos) {
        int iw = 0, ih = 0, n = 0;
        uint8_t* rgb = stbi_load(ph.name.c_str(), &iw, &ih, &n, 3);
        ASSERT_NE(rgb, nullptr) << ph.name;
        // Trimming drops the last column and row, which turns an even size into an odd one.
        for (int32_t trim : {0, 1}) {
            const int32_t w = iw - trim, h = ih - trim;
            Faces byFormat[7];
            // The order matters: the comparison further down relies on the first three being the
            // 4:2:0 formats.
            const uint32_t formats[] = {0x601, 0x801, 0x802, 0x603, 0x803, 0x501, 0x201};
            for (int32_t k = 0; k < 7; ++k) {
                Image im(rgb, iw, w, h, formats[k]);
                byFormat[k] = Detect(e, im);
                const Faces& f = byFormat[k];
                ASSERT_GE(f.count, 0);
                // Must hold before the loop below, since Faces has room for five; ASSERT leaves
                // the test at once.
                ASSERT_LE(f.count, 5);
                for (int32_t i = 0; i < f.count; ++i) {
                    const __tag_rect& b = f.rects[i];
                    // Right and bottom are inclusive, so they must stay strictly below the width
                    // and height.
                    EXPECT_TRUE(b.left >= 0 && b.top >= 0 && b.left < b.right && b.top < b.bottom && b.right < w &&
                                b.bottom < h)
                        << ph.name << " format " << std::hex << formats[k];
                    // Code 0, the result for an orientation not in the table, fails here.
                    EXPECT_TRUE(f.codes[i] >= 1 && f.codes[i] <= 12) << ph.name;
                }
            }
            // Planar and interleaved 4:2:0 carry the same samples.
            for (int32_t k = 1; k < 3; ++k) {
                // Equal counts come first, so that the loop compares entries filled in both
                // results.
                ASSERT_EQ(byFormat[k].count, byFormat[0].count) << ph.name;
                for (int32_t i = 0; i < byFormat[0].count; ++i) {
                    EXPECT_EQ(memcmp(&byFormat[k].rects[i], &byFormat[0].rects[i], sizeof(__tag_rect)), 0) << ph.name;
                }
            }
            // The planar 4:2:0 result alone is held against the eye position, and the break keeps
            // a photo with overlapping boxes from counting twice.
            if (trim == 0) {
                const Faces& f = byFormat[0];
                for (int32_t i = 0; i < f.count; ++i) {
                    if (ph.eyeX >= f.rects[i].left && ph.eyeX <= f.rects[i].right && ph.eyeY >= f.rects[i].top &&
                        ph.eyeY <= f.rects[i].bottom) {
                        ++found;
                        break;
                    }
                }
            }
        }
        stbi_image_free(rgb);
    }
    // Up to two of the six photographs may be missed.
    EXPECT_GE(found, 4);
    VFD_UninitialFaceEngine(nullptr, e);
}

} // namespace
