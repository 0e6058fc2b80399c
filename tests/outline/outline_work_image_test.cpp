// Outline work image: crop geometry, pixels of every accepted source format where the nearest-
// neighbour sampling puts them, the three upright rotations, points rotated back, and refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "kst.h"
#include "kst_work_image.h"

namespace {

// The sums wrap modulo 256, and each plane has its own slopes, so a sample read one row or column
// off, or U taken for V, usually shows as a different byte. Values do repeat over larger shifts:
// luma is 91 at both (13, 0) and (0, 7).
uint8_t LumaAt(int32_t x, int32_t y) { return static_cast<uint8_t>(x * 7 + y * 13); }
uint8_t UAt(int32_t x, int32_t y) { return static_cast<uint8_t>(x * 5 + y * 3 + 50); }
uint8_t VAt(int32_t x, int32_t y) { return static_cast<uint8_t>(x * 11 + y * 2 + 100); }

// A frame of one format whose samples encode their position: luma LumaAt(x, y); chroma sample
// (cx, cy) of its own plane UAt / VAt(cx, cy).
struct Frame {
    // desc.plane points into these vectors, so the Frame must outlive every call that reads desc,
    // and a copied Frame would still point at the buffers of its source.
    std::vector<uint8_t> planes[3];
    __tag_VSVL_OFFSCREEN desc;
    // The pad bytes make each pitch larger than the row it holds. They stay 0, so a reader that
    // steps by width instead of pitch drifts away from the pattern from row 1 on.
    Frame(uint32_t format, int32_t w, int32_t h, int32_t pad = 6) {
        memset(&desc, 0, sizeof(desc));
        desc.format = format;
        // The size has to be in desc before the switch, because LumaPlane takes its column count
        // from desc.width.
        desc.width = w;
        desc.height = h;
        // Rounded up, so that the last column of an odd width still has a chroma sample.
        const int32_t cw = (w + 1) / 2;
        switch (format) {
        case 0x501:
        case 0x506: {
            const int32_t pitch = 2 * w + pad;
            Plane(0, pitch, h);
            for (int32_t y = 0; y < h; ++y) {
                // Only whole pairs are written; with an odd w the last column would keep the zeros
                // from Plane.
                for (int32_t x = 0; x + 1 < w; x += 2) {
                    uint8_t* q = &planes[0][static_cast<size_t>(y * pitch + 2 * x)];
                    const bool swapped = format == 0x506;
                    // Stored byte order of a pair is Y0 U Y1 V for 0x501 and Y1 V Y0 U for 0x506,
                    // which is the first order read backwards within each 16-bit half pair.
                    q[0] = LumaAt(swapped ? x + 1 : x, y);
                    q[1] = swapped ? VAt(x / 2, y) : UAt(x / 2, y);
                    q[2] = LumaAt(swapped ? x : x + 1, y);
                    q[3] = swapped ? UAt(x / 2, y) : VAt(x / 2, y);
                }
            }
            break;
        }
        case 0x601:
        case 0x603: {
            // 0x601 has one chroma row for two luma rows, rounded up; 0x603 has one for each luma
            // row. Both halve the columns.
            const int32_t ch = format == 0x601 ? (h + 1) / 2 : h;
            LumaPlane(w + pad, h);
            Plane(1, cw + pad, ch);
            Plane(2, cw + pad, ch);
            for (int32_t y = 0; y < ch; ++y) {
                for (int32_t x = 0; x < cw; ++x) {
                    planes[1][static_cast<size_t>(y * desc.pitch[1] + x)] = UAt(x, y);
                    planes[2][static_cast<size_t>(y * desc.pitch[2] + x)] = VAt(x, y);
                }
            }
            break;
        }
        // Chroma is one plane of byte pairs, hence the pitch of 2 * cw. 0x802 stores V first, the
        // other two U first, and only 0x803 keeps full chroma rows.
        default: {  // 0x801, 0x802, 0x803
            const int32_t ch = format == 0x803 ? h : (h + 1) / 2;
            LumaPlane(w + pad, h);
            Plane(1, 2 * cw + pad, ch);
            for (int32_t y = 0; y < ch; ++y) {
                for (int32_t x = 0; x < cw; ++x) {
                    const bool vFirst = format == 0x802;
                    planes[1][static_cast<size_t>(y * desc.pitch[1] + 2 * x)] = vFirst ? VAt(x, y) : UAt(x, y);
                    planes[1][static_cast<size_t>(y * desc.pitch[1] + 2 * x + 1)] = vFirst ? UAt(x, y) : VAt(x, y);
                }
            }
            break;
        }
        }
    }
    // Sets the buffer, the pointer and the pitch together. The assign may move the storage, so
    // data() is taken after it.
    void Plane(int p, int32_t pitch, int32_t rows) {
        planes[p].assign(static_cast<size_t>(pitch) * static_cast<size_t>(rows), 0);
        desc.plane[p] = planes[p].data();
        desc.pitch[p] = pitch;
    }
    void LumaPlane(int32_t pitch, int32_t rows) {
        Plane(0, pitch, rows);
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < desc.width; ++x) planes[0][static_cast<size_t>(y * pitch + x)] = LumaAt(x, y);
        }
    }
};

// Output side of one call, filled with marker bytes beforehand: 0xEE in the pixels and 0x5A in the
// records. A test can thus tell "not written" from "written as 0"; an untouched int32 field reads
// 0x5A5A5A5A.
struct Work {
    std::vector<uint8_t> pixels;
    KST_IMAGE image;
    KST_RECT face;
    KST_ROTATION rotation;
    KST_CROP crop;
    explicit Work(size_t bytes = KST_WORK_IMAGE_BYTES) : pixels(bytes, 0xEE) {
        memset(&image, 0, sizeof(image));
        image.data = pixels.data();
        memset(&face, 0x5A, sizeof(face));
        memset(&rotation, 0x5A, sizeof(rotation));
        memset(&crop, 0x5A, sizeof(crop));
    }
    // Passes the real size of pixels as the capacity, so a test picks the limit through the
    // constructor. The image descriptor is kept between calls on the same Work.
    int32_t Make(MMemMgr mgr, const Frame& f, int32_t orientation, int32_t x, int32_t y, int32_t w, int32_t h) {
        return KST_RotResize(mgr, &f.desc, &image, static_cast<uint32_t>(pixels.size()), orientation, x, y, w, h, &face,
                             &rotation, &crop);
    }
    // The work image is packed as Y0 U Y1 V. Columns 24 and 25 share one chroma pair: m / 2 is 12
    // for both, so U is at byte 49 and V at byte 51 of the row.
    uint8_t Y(int32_t m, int32_t j) const { return pixels[static_cast<size_t>(j * image.pitch + 2 * m)]; }
    uint8_t U(int32_t m, int32_t j) const { return pixels[static_cast<size_t>(j * image.pitch + 4 * (m / 2) + 1)]; }
    uint8_t V(int32_t m, int32_t j) const { return pixels[static_cast<size_t>(j * image.pitch + 4 * (m / 2) + 3)]; }
};

// Fixed-point position of sample i, with step in 1/1024 of a source pixel. At shift 10 the 512
// rounds to nearest; at shift 11 it adds only a quarter. For i = 13 and step 40, shift 10 gives
// 1032 >> 10 = 1, while a doubled step at shift 11 gives 1552 >> 11 = 0.
int32_t P(int32_t i, int32_t step, int shift = 10) { return static_cast<int32_t>((512 + static_cast<int64_t>(i) * step) >> shift); }

TEST(OutlineWorkImage, CropGeometry) {
    struct Case {
        int32_t srcW, srcH, x, y, w, h;
        KST_CROP crop;
        KST_RECT face;
        int32_t height;
    };
    const Case cases[] = {
        // Centred: a square of twice the face width, half a width up and left; W 400.
        {64, 48, 16, 12, 8, 10, {12, 8, 16, 400}, {100, 100, 200, 250}, 400},
        // Left and top border: clamped to 0, the face keeps its true offset; x - half = -3 -> -4 -> 0.
        {64, 48, 1, 2, 9, 9, {0, 0, 12, 400}, {33, 66, 300, 300}, 466},
        // Right and bottom border: the crop ends at width - 1 and height - 1.
        {64, 48, 50, 36, 12, 12, {44, 30, 19, 400}, {126, 126, 252, 252}, 357},
        // A face of 401 pixels: W 800.
        {1400, 1000, 500, 300, 401, 401, {300, 100, 800, 800}, {200, 200, 401, 401}, 800},
        // A face of 400 pixels: W 400.
        {1400, 1000, 500, 300, 400, 380, {300, 100, 800, 400}, {100, 100, 200, 190}, 400},
    };
    pexlin_test::ArenaPool pool(16u << 20);
    // The face is scaled by workWidth / crop.width with truncation on both axes. In the second
    // case that is 400 / 12: x 1 becomes 33, y 2 becomes 66 and the side 9 becomes 300.
    for (const Case& c : cases) {
        Frame f(0x601, c.srcW, c.srcH);
        Work w;
        ASSERT_EQ(w.Make(pool.manager(), f, 1, c.x, c.y, c.w, c.h), KST_OK) << c.x << "," << c.y;
        EXPECT_EQ(w.crop.left, c.crop.left);
        EXPECT_EQ(w.crop.top, c.crop.top);
        EXPECT_EQ(w.crop.width, c.crop.width);
        EXPECT_EQ(w.crop.workWidth, c.crop.workWidth);
        EXPECT_EQ(w.face.x, c.face.x);
        EXPECT_EQ(w.face.y, c.face.y);
        EXPECT_EQ(w.face.w, c.face.w);
        EXPECT_EQ(w.face.h, c.face.h);
        EXPECT_EQ(w.image.format, 0x501u);
        EXPECT_EQ(w.image.width, c.crop.workWidth);
        EXPECT_EQ(w.image.height, c.height);
        EXPECT_EQ(w.image.pitch, 2 * c.crop.workWidth);
        // The upright record is the identity plus the face centre in work pixels. The first case
        // gives cx = 100 + 200 / 2 = 200 and cy = 100 + 250 / 2 = 225.
        const int32_t cx = c.face.x + c.face.w / 2, cy = c.face.y + c.face.h / 2;
        const int32_t identity[6] = {1, 0, cx, 0, 1, cy};
        EXPECT_EQ(memcmp(w.rotation.m, identity, sizeof(identity)), 0);
        EXPECT_TRUE(pool.AllGivenBack());
    }
}

// The luma and chroma each work pixel takes from a frame of format fmt, by the sampling rules.
struct Expected {
    uint8_t y, u, v;
};
Expected Sample(uint32_t fmt, const KST_CROP& crop, int32_t step, int32_t height, int32_t m, int32_t j) {
    const int32_t left = crop.left, top = crop.top;
    const int32_t sx = left + P(m, step), sy = top + P(j, step);
    // Both pixels of a pair take their chroma from the position sampled for the even one.
    const int32_t even = m - m % 2;
    Expected e;
    switch (fmt) {
    case 0x501:
    case 0x506: {
        // 0x506 holds each pair's luma in reverse order; the exchanged outputs read the bytes as stored.
        const int32_t luma = fmt == 0x506 ? (left + P(m ^ 1, step)) ^ 1 : sx;
        e = {LumaAt(luma, sy), UAt((left + P(even, step)) / 2, sy), VAt((left + P(even, step)) / 2, sy)};
        break;
    }
    case 0x601:
    case 0x603: {
        const int32_t halfRows = height / 2;
        // Two work rows share a chroma row. When the height is odd the last row has no partner and
        // repeats the row before it: for height 357, halfRows is 178 and j = 356 gives k = 178,
        // held to 177.
        const int32_t k = fmt == 0x601 ? (j / 2 < halfRows ? j / 2 : halfRows - 1) : j;
        const int32_t cy = fmt == 0x601 ? top / 2 + P(k, step) : top + P(j, step);
        const int32_t cxs = left / 2 + P(m / 2, step);
        e = {LumaAt(sx, sy), UAt(cxs, cy), VAt(cxs, cy)};
        break;
    }
    default: {
        const bool full = fmt == 0x803;
        const int32_t halfRows = height / 2;
        const int32_t k = full ? j : (j / 2 < halfRows ? j / 2 : halfRows - 1);
        // Interleaved chroma is stepped at twice the step and shifted by 11, so it advances at the
        // planar rate but rounds with a quarter instead of a half. The two layouts can therefore
        // pick neighbouring samples for the same work pixel.
        const int32_t cy = (full ? top : top / 2) + P(k, 2 * step, 11);
        const int32_t cxs = left / 2 + P(m / 2, 2 * step, 11);
        e = {LumaAt(sx, sy), UAt(cxs, cy), VAt(cxs, cy)};
        break;
    }
    }
    return e;
}

TEST(OutlineWorkImage, EveryFormatPutsThePixelsWhereTheSamplingSays) {
    pexlin_test::ArenaPool pool(16u << 20);
    struct Face {
        int32_t x, y, w, h;
    };
    for (uint32_t fmt : {0x501u, 0x506u, 0x601u, 0x603u, 0x801u, 0x802u, 0x803u}) {
        // An upscaled face, and one near the bottom right whose crop is cut by the border (odd H').
        for (const Face face : {Face{20, 14, 10, 10}, Face{60, 70, 30, 30}}) {
            Frame f(fmt, 96, 80);
            Work w;
            ASSERT_EQ(w.Make(pool.manager(), f, 1, face.x, face.y, face.w, face.h), KST_OK) << std::hex << fmt;
            // The truncation belongs to the rule: a crop 20 wide and 400 work pixels give 51.2,
            // used as 51. Rounding here would shift the expected columns toward the right side of
            // the image.
            const int32_t step = static_cast<int32_t>((static_cast<int64_t>(w.crop.width) * 1024) / w.crop.workWidth);
            int bad = 0;
            // Stops after five mismatches, since one wrong offset would otherwise report hundreds
            // of thousands of pixels.
            for (int32_t j = 0; j < w.image.height && bad < 5; ++j) {
                for (int32_t m = 0; m < w.image.width && bad < 5; ++m) {
                    const Expected e = Sample(fmt, w.crop, step, w.image.height, m, j);
                    if (w.Y(m, j) != e.y || w.U(m, j) != e.u || w.V(m, j) != e.v) {
                        ADD_FAILURE() << std::hex << fmt << std::dec << " at " << m << "," << j << ": "
                                      << int(w.Y(m, j)) << "/" << int(w.U(m, j)) << "/" << int(w.V(m, j)) << " want "
                                      << int(e.y) << "/" << int(e.u) << "/" << int(e.v);
                        ++bad;
                    }
                }
            }
            EXPECT_EQ(w.pixels[static_cast<size_t>(w.image.pitch) * w.image.height], 0xEE) << "nothing past the image";
        }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(OutlineWorkImage, OnePixelByHand) {
    pexlin_test::ArenaPool pool(16u << 20);
    Frame f(0x601, 64, 48);
    Work w;
    ASSERT_EQ(w.Make(pool.manager(), f, 1, 16, 12, 8, 8), KST_OK);
    // Crop (12, 8), 16 wide, W 400: step 40; work columns 13 to 38 of row 0 sample frame column 13,
    // row 8 ((512 + 13 x 40) >> 10 = 1).
    EXPECT_EQ(w.Y(12, 0), LumaAt(12, 8));
    EXPECT_EQ(w.Y(13, 0), LumaAt(13, 8));
    EXPECT_EQ(w.Y(38, 0), LumaAt(13, 8));
    // 512 + 39 x 40 = 2072, and 2072 >> 10 = 2, so this is the first work column to read frame
    // column 14.
    EXPECT_EQ(w.Y(39, 0), LumaAt(14, 8));
    // 512 + 399 x 40 = 16472 rounds to 16, one row past the 16 rows of the crop. That is why a
    // crop cut by the border has to stop at width - 1 and height - 1: the extra row or column must
    // still lie in the frame.
    EXPECT_EQ(w.Y(0, 399), LumaAt(12, 8 + 16));
    // Work column 25 belongs to chroma pair 12, and P(12, 40) is 0, so the sample is the crop
    // corner halved: (12 / 2, 8 / 2).
    EXPECT_EQ(w.U(25, 0), UAt(6, 4));
}

// Where work pixel (m, j) of a turned image reads the upright one.
void SourceOf(int32_t orientation, int32_t cx, int32_t cy, int32_t m, int32_t j, int64_t* xs, int64_t* ys) {
    // Every case maps (cx, cy) to itself, so the face centre stays put while the rest of the image
    // turns around it.
    switch (orientation) {
    case 2: *xs = cx - cy + j; *ys = cx + cy - m; break;
    case 3: *xs = cx + cy - j; *ys = cy - cx + m; break;
    default: *xs = 2 * cx - m; *ys = 2 * cy - j; break;
    }
}

TEST(OutlineWorkImage, RotationsTurnAboutTheFaceCentre) {
    pexlin_test::ArenaPool pool(16u << 20);
    Frame f(0x601, 96, 80);
    Work upright;
    ASSERT_EQ(upright.Make(pool.manager(), f, 1, 30, 20, 16, 20), KST_OK);
    const int32_t cx = upright.face.x + upright.face.w / 2, cy = upright.face.y + upright.face.h / 2;
    // A record holds two rows of three, applied to the offset from the centre: x = m[0] * dx +
    // m[1] * dy + m[2], and y likewise from m[3] to m[5]. For orientation 2 this gives x = cx + (j
    // - cy) and y = cy - (m - cx), the same as SourceOf.
    const struct {
        int32_t orientation;
        int32_t record[6];
    } cases[] = {{2, {0, 1, cx, -1, 0, cy}}, {3, {0, -1, cx, 1, 0, cy}}, {4, {-1, 0, cx, 0, -1, cy}}};
    for (const auto& c : cases) {
        Work turned;
        ASSERT_EQ(turned.Make(pool.manager(), f, c.orientation, 30, 20, 16, 20), KST_OK);
        EXPECT_EQ(memcmp(turned.rotation.m, c.record, sizeof(c.record)), 0) << c.orientation;
        EXPECT_EQ(memcmp(&turned.crop, &upright.crop, sizeof(KST_CROP)), 0);
        int inside = 0;
        for (int32_t j = 0; j < turned.image.height; ++j) {
            for (int32_t m = 0; m < turned.image.width; ++m) {
                int64_t xs, ys;
                SourceOf(c.orientation, cx, cy, m, j, &xs, &ys);
                // Row 0 and column 0 of the upright image count as outside, like everything beyond
                // its borders; such pixels must be 0 in luma and chroma alike. Here cx is 200 and
                // cy 225, so under orientation 2 the columns m up to 25 would need rows 400 to 425
                // and stay 0.
                const bool in = xs > 0 && ys > 0 && xs < upright.image.width && ys < upright.image.height;
                const int32_t x = static_cast<int32_t>(xs), y = static_cast<int32_t>(ys);
                ASSERT_EQ(turned.Y(m, j), in ? upright.Y(x, y) : 0) << c.orientation << " at " << m << "," << j;
                // A pair has one U and one V, taken from the source of its even pixel; the odd
                // pixel's source may lie in another pair.
                if (m % 2 == 0) {
                    ASSERT_EQ(turned.U(m, j), in ? upright.U(x, y) : 0);
                    ASSERT_EQ(turned.V(m, j), in ? upright.V(x, y) : 0);
                }
                inside += in ? 1 : 0;
            }
        }
        // Guards against a centre so far off that the comparison above would only have seen zeros.
        EXPECT_GT(inside, 0);

        // A point found at work pixel (m, j) comes back to the upright pixel it was copied from.
        KST_POINT in[KST_POINT_COUNT], out[KST_POINT_COUNT];
        for (int i = 0; i < KST_POINT_COUNT; ++i) in[i] = {cx - 40 + 3 * i, cy + 50 - 2 * i};
        kst::PntsRotateBack(in, out, &turned.rotation);
        for (int i = 0; i < KST_POINT_COUNT; ++i) {
            int64_t xs, ys;
            SourceOf(c.orientation, cx, cy, in[i].x, in[i].y, &xs, &ys);
            EXPECT_EQ(out[i].x, xs);
            EXPECT_EQ(out[i].y, ys);
        }
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(OutlineWorkImage, FramePointsComeBackWithinTheScaleStep) {
    pexlin_test::ArenaPool pool(16u << 20);
    Frame f(0x801, 320, 240);
    for (int32_t orientation = 1; orientation <= 4; ++orientation) {
        Work w;
        ASSERT_EQ(w.Make(pool.manager(), f, orientation, 120, 90, 60, 60), KST_OK);
        const KST_CROP& c = w.crop;
        const int32_t cx = w.rotation.m[2], cy = w.rotation.m[5];
        KST_POINT work[KST_POINT_COUNT], upright[KST_POINT_COUNT];
        std::vector<KST_POINT> frame;
        for (int i = 0; i < KST_POINT_COUNT; ++i) {
            const KST_POINT p = {c.left + 5 + i, c.top + 7 + (i * 3) % 100};
            frame.push_back(p);
            // Frame point to upright work pixels, then into the turned image.
            const int32_t ux = ((p.x - c.left) * c.workWidth) / c.width, uy = ((p.y - c.top) * c.workWidth) / c.width;
            KST_POINT t = {ux, uy};
            // These are the inverses of SourceOf: they tell where an upright pixel lands in the
            // turned image. They must change together with it.
            if (orientation == 2) t = {cx + cy - uy, ux - cx + cy};
            if (orientation == 3) t = {uy - cy + cx, cx + cy - ux};
            if (orientation == 4) t = {2 * cx - ux, 2 * cy - uy};
            work[i] = t;
        }
        // Orientation 1 leaves the points upright already, so there is nothing to turn back.
        if (orientation == 1) {
            memcpy(upright, work, sizeof(work));
        } else {
            kst::PntsRotateBack(work, upright, &w.rotation);
        }
        for (int i = 0; i < KST_POINT_COUNT; ++i) {
            // Truncating on the way out and again on the way back can lose one pixel, hence the
            // tolerance of 1. The crop is 120 wide and W is 400: an offset of 5 goes to 16 and
            // returns as 1920 / 400 = 4.
            const int32_t bx = (c.width * upright[i].x) / c.workWidth + c.left;
            const int32_t by = (c.width * upright[i].y) / c.workWidth + c.top;
            EXPECT_NEAR(bx, frame[static_cast<size_t>(i)].x, 1) << orientation << " point " << i;
            EXPECT_NEAR(by, frame[static_cast<size_t>(i)].y, 1) << orientation << " point " << i;
        }
    }
}

TEST(OutlineWorkImage, RefusesWhatItCannotMake) {
    pexlin_test::ArenaPool pool(16u << 20);
    Frame f(0x601, 64, 48);
    Work w;
    // Unknown formats, including the other chroma order of 4:2:0 and 4:4:4.
    for (uint32_t fmt : {0x605u, 0x604u, 0x201u, 0u}) {
        // Only the format code changes; planes and pitches stay valid for 0x601, so the refusal
        // has to come from the code itself.
        Frame other(0x601, 64, 48);
        other.desc.format = fmt;
        EXPECT_EQ(w.Make(pool.manager(), other, 1, 16, 12, 8, 8), KST_ERR_FORMAT) << std::hex << fmt;
    }
    EXPECT_EQ(KST_RotResize(pool.manager(), nullptr, &w.image, KST_WORK_IMAGE_BYTES, 1, 16, 12, 8, 8, &w.face,
                            &w.rotation, &w.crop),
              KST_ERR_NULL);
    EXPECT_EQ(KST_RotResize(pool.manager(), &f.desc, &w.image, KST_WORK_IMAGE_BYTES, 1, 16, 12, 8, 8, nullptr,
                            &w.rotation, &w.crop),
              KST_ERR_NULL);
    // Crops that are empty: the face outside the frame, a zero or negative width.
    struct Box {
        int32_t x, y, w, h;
    };
    for (const Box b : {Box{200, 10, 10, 10}, Box{10, 100, 10, 10}, Box{10, 10, 0, 10}, Box{10, 10, -8, 10},
                        Box{-60, 10, 10, 10}}) {
        EXPECT_EQ(w.Make(pool.manager(), f, 1, b.x, b.y, b.w, b.h), KST_ERR_CROP) << b.x << "," << b.y << "," << b.w;
    }
    // Covers all the refusals above at once, because they share w. It must come before the next
    // call, which does write pixels.
    for (uint8_t b : w.pixels) ASSERT_EQ(b, 0xEE);

    // Any other orientation: 5, with the unrotated copy and the crop written.
    EXPECT_EQ(w.Make(pool.manager(), f, 7, 16, 12, 8, 8), KST_ERR_ORIENTATION);
    EXPECT_EQ(w.crop.left, 12);
    EXPECT_EQ(w.image.width, 400);
    // The rotation record still holds its marker, so a caller must not use it after this error.
    EXPECT_EQ(w.rotation.m[0], 0x5A5A5A5A);
    EXPECT_TRUE(pool.AllGivenBack());
}

// A face box reaching millions of pixels past the frame's corner leaves a crop of a few pixels
// there, and its rectangle in work pixels (or that rectangle's centre) is no int32: refused before
// anything is written. A large face of the same kind that still has one is made.
TEST(OutlineWorkImage, FaceBoxWithoutAWorkRectangleIsRefused) {
    pexlin_test::ArenaPool pool(16u << 20);
    Frame f(0x601, 640, 480);
    struct Box {
        int32_t x, y, w, h;
    };
    // Half of each face width, added to x and y so that it cancels when the crop steps half a
    // width back. 625 + 2^27 minus 2^27 is column 625, just inside the frame's last column 639.
    const int32_t half28 = 1 << 27, half24 = 1 << 23;
    for (const Box b : {Box{625 + half28, 478 + half28, 1 << 28, INT32_MAX},  // centre past int32
                        Box{639 + half24, 478 + half24, 1 << 24, 1 << 24},    // rectangle past int32
                        Box{637 + half28, 477 + half28, 1 << 28, 10}}) {
        Work w;
        EXPECT_EQ(w.Make(pool.manager(), f, 1, b.x, b.y, b.w, b.h), KST_ERR_CROP) << b.x << "," << b.y << "," << b.w;
        for (uint8_t p : w.pixels) ASSERT_EQ(p, 0xEE);
        // The crop record is untouched too, not only the pixels.
        EXPECT_EQ(w.crop.left, 0x5A5A5A5A);
    }
    Work w;
    // Half of 4000 is cancelled in the same way, so the crop starts at (600, 440) and is 639 - 600
    // = 39 wide. The face starts at 2000 * 800 / 39 = 41025, far outside the 800-pixel image but
    // well within int32.
    ASSERT_EQ(w.Make(pool.manager(), f, 4, 600 + 2000, 440 + 2000, 4000, 4000), KST_OK);
    EXPECT_EQ(w.crop.width, 39);
    EXPECT_EQ(w.face.x, (2600 - 600) * 800 / 39);
    EXPECT_EQ(w.face.w, 4000 * 800 / 39);
    EXPECT_EQ(w.rotation.m[2], w.face.x + w.face.w / 2);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(OutlineWorkImage, NarrowTallCropThatDoesNotFitTheBufferIsRefused) {
    pexlin_test::ArenaPool pool(64u << 20);
    // A 500-pixel face at the right edge of a 1920 x 1080 frame: the crop is 289 wide and 1000 high,
    // a work image of 800 x 2768 that the integrator's 2,560,000 bytes cannot hold.
    Frame f(0x601, 1920, 1080);
    Work w;
    EXPECT_EQ(w.Make(pool.manager(), f, 1, 1880, 300, 500, 500), KST_ERR_CROP);
    for (uint8_t b : w.pixels) ASSERT_EQ(b, 0xEE);
    // Exactly 4,428,800 bytes, the size of this image, so the limit is inclusive: a buffer that
    // fits to the byte is accepted.
    Work big(2u * 800u * 2768u);
    EXPECT_EQ(big.Make(pool.manager(), f, 2, 1880, 300, 500, 500), KST_OK);
    EXPECT_EQ(big.image.height, 2768);
    EXPECT_EQ(big.crop.width, 289);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(OutlineWorkImage, OutOfMemoryLeavesTheWorkImageAlone) {
    Frame f(0x603, 64, 48);
    int32_t res = KST_ERR_NOMEM;
    // Grows the arena by half each time (1024, 1536, 2304, ...) so that memory can run out at
    // different allocations, until the first size that suffices. Starting res at KST_ERR_NOMEM
    // lets the loop begin.
    for (uint32_t size = 1024; res == KST_ERR_NOMEM && size < (4u << 20); size = size * 3 / 2) {
        pexlin_test::ArenaPool pool(size);
        Work w;
        res = w.Make(pool.manager(), f, 2, 16, 12, 8, 8);
        if (res == KST_ERR_NOMEM) {
            for (uint8_t b : w.pixels) ASSERT_EQ(b, 0xEE);
        }
        EXPECT_TRUE(pool.AllGivenBack()) << size;
    }
    EXPECT_EQ(res, KST_OK);
}

TEST(OutlineWorkImage, RotationsRefuseMismatchedImagesAndCopyWithoutARecord) {
    std::vector<uint8_t> a(64, 1), b(64, 0);
    KST_IMAGE scaled = {0x501, a.data(), 8, 4, 16};
    KST_IMAGE work = {0x501, b.data(), 8, 4, 16};
    KST_ROTATION r;
    // Without a record the pixels are copied unturned and the result is 1, which is neither
    // KST_OK-style success of a turn nor one of the negative refusals below.
    EXPECT_EQ(kst::RotateImg_90_YUV422(&scaled, &work, 0, 0, 4, 4, nullptr), 1);
    EXPECT_EQ(b, a);
    // One row fewer than the source: differing sizes give -2, a missing pixel buffer -1.
    KST_IMAGE other = {0x501, b.data(), 8, 3, 16};
    EXPECT_EQ(kst::RotateImg_180_YUV422(&scaled, &other, 0, 0, 4, 4, &r), -2);
    KST_IMAGE none = {0x501, nullptr, 8, 4, 16};
    EXPECT_EQ(kst::RotateImg_270_YUV422(&scaled, &none, 0, 0, 4, 4, &r), -1);
}

TEST(OutlineWorkImage, InterleaveAndUnusedScalers) {
    const uint8_t y[4] = {1, 2, 3, 4}, u[2] = {10, 11}, v[2] = {20, 21};
    uint8_t out[8];
    kst::YUV2YUYV422_kst(y, u, v, out, 4, 1);
    const uint8_t want[8] = {1, 10, 2, 20, 3, 11, 4, 21};
    EXPECT_EQ(memcmp(out, want, 8), 0);

    // Y of packed 4:2:2 at half size: output rows follow each other at width - width % 4.
    std::vector<uint8_t> packed(2 * 8 * 4);
    // Each byte holds its own offset, so an expected value is an address: row 2, column 2 is 2 *
    // 16 + 2 * 2 = 36.
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i);
    uint8_t luma[8 * 2] = {};
    kst::ZoomYUV422_kst(luma, 16, 2048, packed.data(), 5, 2, 3, 7);
    // Row 0 reads source row 0, columns (512 + 2048 j) >> 10 = 0, 2, 4, 6; row 1 reads row 2.
    const uint8_t wantLuma[8] = {0, 4, 8, 12, 32, 36, 40, 44};
    EXPECT_EQ(memcmp(luma, wantLuma, 8), 0);

    uint8_t us[4 * 4], vs[4 * 4], uo[4] = {}, vo[4] = {};
    for (int i = 0; i < 16; ++i) {
        us[i] = static_cast<uint8_t>(i);
        vs[i] = static_cast<uint8_t>(100 + i);
    }
    // Row k reads source row (512 + (2k + 1) step) >> 11: with step 2048, rows 1 and 3.
    kst::ZoomYUV422HUV_kst(uo, vo, 2048, 2, us, vs, 2, 2, 4, 3, 3);
    // Rows 1 and 3 start at index 4 and 12 of the 4-wide plane, and columns 0 and 1 are taken from
    // each. V carries 100 more, so its last sample is 113.
    const uint8_t wantU[4] = {4, 5, 12, 13};
    EXPECT_EQ(memcmp(uo, wantU, 4), 0);
    EXPECT_EQ(vo[3], 113);
}

}  // namespace
