// Working images of every pixel format against a reference made here from the colour and sampling rules.
#include <random>

#include "track_fixture.h"
#include "track_zoom.h"

using namespace track_fixture;

namespace {

// The predicates below split these fourteen values into five RGB, four packed and five planar
// formats. A value added here must also be added to Rgb or Packed if it belongs there, because
// Planar takes whatever the other two refuse and would build three plane buffers for it.
const uint32_t kFormats[] = {0x101, 0x105, 0x201, 0x204, 0x302, 0x501, 0x503,
                             0x901, 0xA01, 0x601, 0x603, 0x801, 0x802, 0x803};

bool Rgb16(uint32_t f) { return f == 0x101 || f == 0x105; }
bool Rgb(uint32_t f) { return Rgb16(f) || f == 0x201 || f == 0x204 || f == 0x302; }
bool Packed(uint32_t f) { return f == 0x501 || f == 0x503 || f == 0x901 || f == 0xA01; }
bool Planar(uint32_t f) { return !Rgb(f) && !Packed(f); }
// These two formats keep one chroma row for each luma row. For a frame of height 47 the model then
// has 47 chroma rows, while the other planar formats have 24.
bool FullChromaRows(uint32_t f) { return f == 0x603 || f == 0x803; }

// A frame made from a model: RGB per pixel, or luma per pixel with chroma per group or chroma sample.
// Every buffer is exactly as large as its rows, so that the sanitizer sees any read past the frame.
struct Frame {
    uint32_t format;
    int32_t w, h;
    // An RGB frame fills only R, G and B, and the other formats fill only Y. LumaAt relies on this
    // when it chooses which vectors to read.
    std::vector<int32_t> R, G, B, Y;  // per pixel
    std::vector<int32_t> U, V;        // per group (4:2:2) or chroma sample (planar)
    int32_t cw = 0, ch = 0;
    std::vector<uint8_t> p0, p1, p2;
    int32_t pitch0 = 0, pitch1 = 0;
    // Its plane pointers refer to the p0, p1 and p2 of this same object. Moving a Frame keeps the
    // vectors' storage and so the pointers, but the record of a copy would still point into the
    // source's buffers.
    TrackFrame record = {};

    // The seed fixes every model value and byte, so a failing format and size can be repeated
    // exactly. Each branch writes the same values twice, once to the model vectors and once to the
    // buffers in the byte order of the format.
    Frame(uint32_t f, int32_t w_, int32_t h_, uint32_t seed) : format(f), w(w_), h(h_) {
        std::mt19937 rng(seed);
        auto byte = [&]() { return static_cast<int32_t>(rng() & 255); };
        const size_t n = static_cast<size_t>(w) * h;
        if (Rgb(f)) {
            R.resize(n), G.resize(n), B.resize(n);
            const int32_t bpp = Rgb16(f) ? 2 : (f == 0x302 ? 4 : 3);
            pitch0 = w * bpp + 3; // rows not packed tight
            // The last row is stored without its pitch padding. A 2 x 2 frame of 3-byte pixels has
            // pitch 9 and takes 9 + 6 = 15 bytes, not 18.
            p0.assign(static_cast<size_t>(pitch0) * (h - 1) + static_cast<size_t>(w) * bpp, 0);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const size_t k = static_cast<size_t>(y) * w + x;
                    uint8_t* p = p0.data() + static_cast<size_t>(y) * pitch0 + static_cast<size_t>(x) * bpp;
                    if (Rgb16(f)) {
                        const int32_t top = byte() >> 3, mid = byte() >> 2, low = byte() >> 3;
                        const uint32_t v = static_cast<uint32_t>((top << 11) | (mid << 5) | low);
                        p[0] = static_cast<uint8_t>(v);
                        p[1] = static_cast<uint8_t>(v >> 8);
                        // The model holds the 5- and 6-bit fields shifted up with zero low bits,
                        // without repeating the high bits. Full scale is therefore 248 for red and
                        // blue and 252 for green, and the reference expects the engine to widen
                        // them in the same way.
                        G[k] = mid << 2;
                        R[k] = (f == 0x101 ? top : low) << 3;
                        B[k] = (f == 0x101 ? low : top) << 3;
                    } else {
                        R[k] = byte(), G[k] = byte(), B[k] = byte();
                        if (f == 0x204) {
                            p[0] = static_cast<uint8_t>(R[k]), p[1] = static_cast<uint8_t>(G[k]), p[2] = static_cast<uint8_t>(B[k]);
                        } else {
                            p[0] = static_cast<uint8_t>(B[k]), p[1] = static_cast<uint8_t>(G[k]), p[2] = static_cast<uint8_t>(R[k]);
                            if (f == 0x302) {
                                // The fourth byte is noise that the model does not record, so an
                                // image that let it into a colour would differ from the reference.
                                p[3] = static_cast<uint8_t>(byte());
                            }
                        }
                    }
                }
            }
            return;
        }
        Y.resize(n);
        for (auto& v : Y) {
            v = byte();
        }
        if (Packed(f)) {
            // An odd width rounds up to include the half group at the row end, but only w / 2
            // groups get chroma. With w = 61 there are 31 entries and 30 filled ones, which is why
            // Reference::At expects a group index below w / 2.
            const int32_t groups = (w + 1) / 2;
            cw = groups;
            U.resize(static_cast<size_t>(groups) * h), V.resize(static_cast<size_t>(groups) * h);
            pitch0 = 2 * w + 4;
            p0.assign(static_cast<size_t>(pitch0) * (h - 1) + static_cast<size_t>(2 * w), 0);
            // Format 0x901 stores each byte complemented. The model keeps the plain value and only
            // the stored bytes are flipped, so the reference needs no special case for it.
            const uint8_t flip = f == 0x901 ? 0xFF : 0;
            for (int32_t y = 0; y < h; ++y) {
                uint8_t* row = p0.data() + static_cast<size_t>(y) * pitch0;
                for (int32_t x = 0; x < w; ++x) {
                    // In 0x501 a group of two pixels is laid out as Y0 U Y1 V, and in the other
                    // packed formats as U Y0 V Y1. The chroma offsets 1 and 3, or 0 and 2, below
                    // must stay the complement of the luma offsets here.
                    row[f == 0x501 ? 2 * x : 2 * x + 1] = static_cast<uint8_t>(Y[static_cast<size_t>(y) * w + x] ^ flip);
                }
                for (int32_t g = 0; g < w / 2; ++g) { // whole groups only
                    const size_t k = static_cast<size_t>(y) * groups + g;
                    U[k] = byte(), V[k] = byte();
                    row[4 * g + (f == 0x501 ? 1 : 0)] = static_cast<uint8_t>(U[k] ^ flip);
                    row[4 * g + (f == 0x501 ? 3 : 2)] = static_cast<uint8_t>(V[k] ^ flip);
                }
            }
            record.data = p0.data();
            record.pitch0 = pitch0;
            return;
        }
        cw = (w + 1) / 2;
        // Odd sizes round up, so the last luma column and row still have a chroma sample. A 61 x
        // 47 frame has 31 chroma columns and 24 rows, or 47 rows in the formats with full chroma
        // rows.
        ch = FullChromaRows(f) ? h : (h + 1) / 2;
        U.resize(static_cast<size_t>(cw) * ch), V.resize(static_cast<size_t>(cw) * ch);
        for (auto& v : U) v = byte();
        for (auto& v : V) v = byte();
        pitch0 = w + 5;
        p0.assign(static_cast<size_t>(pitch0) * (h - 1) + static_cast<size_t>(w), 0);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                p0[static_cast<size_t>(y) * pitch0 + x] = static_cast<uint8_t>(Y[static_cast<size_t>(y) * w + x]);
            }
        }
        const bool pairs = f == 0x801 || f == 0x802 || f == 0x803;
        pitch1 = (pairs ? 2 * cw : cw) + 2;
        const size_t bytes = static_cast<size_t>(pitch1) * (ch - 1) + static_cast<size_t>(pairs ? 2 * cw : cw);
        p1.assign(bytes, 0);
        // The paired formats hold both chroma components in p1. Here p2 gets a single byte, so
        // plane 2 has an address but a read of more than that byte leaves the buffer.
        p2.assign(pairs ? 1 : bytes, 0);
        for (int32_t y = 0; y < ch; ++y) {
            for (int32_t x = 0; x < cw; ++x) {
                const size_t k = static_cast<size_t>(y) * cw + x;
                const size_t at = static_cast<size_t>(y) * pitch1;
                if (pairs) {
                    // 0x802 stores V before U and the other paired formats store U first. The
                    // model vectors are the same either way, only the byte positions change.
                    p1[at + 2 * x + (f == 0x802 ? 1 : 0)] = static_cast<uint8_t>(U[k]);
                    p1[at + 2 * x + (f == 0x802 ? 0 : 1)] = static_cast<uint8_t>(V[k]);
                } else {
                    p1[at + x] = static_cast<uint8_t>(U[k]);
                    p2[at + x] = static_cast<uint8_t>(V[k]);
                }
            }
        }
        record.width = w;
        record.height = h;
        record.format = f;
        record.pitch0 = pitch0;
        record.planar.pitch1 = pitch1;
        record.planar.pitch2 = pitch1;
        record.planar.plane[0] = p0.data();
        record.planar.plane[1] = p1.data();
        record.planar.plane[2] = p2.data();
    }

    // Points the engine's input header at this frame.
    void Attach(TrackContext* c) {
        // For planar formats the engine's data pointer leads to the plane record, for the others
        // straight to the pixels. In both cases it points into this Frame, which must stay alive
        // and in place while the engine reads its input.
        c->input.data = Planar(format) ? reinterpret_cast<uint8_t*>(&record) : p0.data();
        c->input.widthStep = pitch0;
        if (Rgb(format)) {
            c->input.data = p0.data();
        }
    }
    int32_t LumaAt(int32_t x, int32_t y) const {
        EXPECT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << x << "," << y;
        const size_t k = static_cast<size_t>(y) * w + x;
        if (Rgb(format)) {
            // The weights add up to 1024, so equal R, G and B give back the same grey. Pure red
            // 255 gives 78030 >> 10 = 76, rounded down.
            return (306 * R[k] + 601 * G[k] + 117 * B[k]) >> 10;
        }
        return Y[k];
    }
};

struct Chroma {
    int32_t u, v;
};

// Reference of one search-mode operation: origin (ox, oy), chroma origin (cx, cy), step s.
struct Reference {
    const Frame& f;
    // Here ox and oy count frame pixels, cx and cy count chroma samples and are read only for
    // planar formats, and s is the number of frame pixels per output pixel in 1024ths.
    int32_t ox, oy, cx, cy, s;
    bool direct;
    // This picks the nearest source column, with 512 as the rounding half. At s = 1536 the output
    // columns 0, 1, 2, 3 read the offsets 0, 2, 3, 5.
    int32_t Col(int64_t i) const { return ox + static_cast<int32_t>((512 + i * s) >> 10); }
    int32_t Row(int64_t j) const { return oy + static_cast<int32_t>((512 + j * s) >> 10); }
    int32_t Luma(int32_t i, int32_t j) const { return f.LumaAt(Col(i), Row(j)); }
    Chroma At(int32_t i, int32_t j) const {
        const int64_t s2 = 2 * static_cast<int64_t>(s);
        if (Rgb(f.format)) {
            // RGB chroma comes from one pixel of each 2 x 2 block of output pixels, not from an
            // average. The column is the odd one of the pair, and the row is the even one for the
            // 16-bit formats and the odd one for the others.
            const int32_t x = Col(2 * i + 1);
            const int32_t y = Row(Rgb16(f.format) ? 2 * j : 2 * j + 1);
            EXPECT_TRUE(x < f.w && y < f.h);
            const size_t k = static_cast<size_t>(y) * f.w + x;
            const int32_t r = f.R[k], g = f.G[k], b = f.B[k];
            if (direct) {
                // The one-step form computes U and V directly from R, G and B, and 131072 is the
                // offset 128 in 1024ths. The weights add up to 2 rather than 0, so the results can
                // differ slightly from the two-step form: for 248, 252, 248 U is 127 here and 126
                // there.
                return {(512 * b - 338 * g - 172 * r + 131072) >> 10, (512 * r - 428 * g - 82 * b + 131072) >> 10};
            }
            const int32_t yy = (306 * r + 601 * g + 117 * b) >> 10;
            // The two-step form scales the distance from the already truncated luma, and negative
            // products round down. Pure red has luma 76, so U is (-76 * 289 >> 9) + 128 = -43 +
            // 128 = 85. No clamp is needed: pure blue reaches 255 and pure yellow 0.
            return {(((b - yy) * 289) >> 9) + 128, (((r - yy) * 365) >> 9) + 128};
        }
        if (Packed(f.format)) {
            // The formats round the group index differently: 0x501 adds a quarter of a group
            // before truncating, the others half a group. At s = 1536 and i = 1 the first gives
            // 3584 >> 11 = 1 and the second 2048 >> 10 = 2.
            const int32_t g = ox / 2 + static_cast<int32_t>(f.format == 0x501 ? (512 + s2 * i) >> 11 : (512 + int64_t{i} * s) >> 10);
            const int32_t y = Row(2 * j + 1);
            EXPECT_TRUE(g < f.w / 2 && y < f.h) << g << "," << y;
            const size_t k = static_cast<size_t>(y) * f.cw + g;
            return {f.U[k], f.V[k]};
        }
        const int32_t x = cx + static_cast<int32_t>((512 + s2 * i) >> 11);
        int64_t y;
        if (f.format == 0x603) {
            // The three row rules differ in which source row stands for output chroma row j. At s
            // = 1024 and j = 3, 0x603 reads row 7, 0x803 reads row 6, and the formats with halved
            // chroma rows read row 3.
            y = cy + ((512 + s2 * (2 * j + 1)) >> 11);
        } else if (f.format == 0x803) {
            y = cy + ((512 + 2 * s2 * j) >> 11);
        } else {
            y = cy + ((512 + s2 * j) >> 11);
        }
        EXPECT_TRUE(x < f.cw && y < f.ch) << x << "," << y;
        const size_t k = static_cast<size_t>(y) * f.cw + x;
        return {f.U[k], f.V[k]};
    }
};

// Where each mode's region starts in the frame's planes, and its zoom, for a frame whose regions fit
// (longer side above 320): packed formats start on a pixel pair, chroma rows follow the format.
Reference RegionReference(const Frame& f, const TrackContext* c, int32_t mode, int32_t quadrant) {
    const TrackGeometryInfo& g = c->geo;
    const uint32_t fmt = f.format;
    const bool fullRows = FullChromaRows(fmt);
    // Only the two paired formats with halved chroma rows round the fine region's chroma row up.
    // For fineY = 85 they start at chroma row 43, while the other formats with halved rows start
    // at 42.
    const bool lp = fmt == 0x801 || fmt == 0x802;
    switch (mode) {
    case 1:
        // Clearing the low bit keeps a packed region on a whole group, since a start in the middle
        // of one would pair luma with the wrong chroma bytes. The chroma origin that follows is in
        // samples, so it halves the column and halves the row only where chroma rows are halved.
        return {f, Packed(fmt) ? g.midX & ~1 : g.midX, g.midY, g.midX >> 1, fullRows ? g.midY : g.midY >> 1, g.mid, false};
    case 2:
        return {f, Packed(fmt) ? g.fineX & ~1 : g.fineX, g.fineY, g.fineX >> 1,
                fullRows ? g.fineY : (lp ? (g.fineY + 1) >> 1 : g.fineY >> 1), g.fine, false};
    case 3: {
        // Bit 1 of the quadrant selects the right half and bit 0 the lower half, so the numbers 0
        // to 3 run upper left, lower left, upper right, lower right.
        const bool right = (quadrant & 2) != 0, lower = (quadrant & 1) != 0;
        // For width 642 the right half starts at 640 / 2 = 320 in packed formats, which is always
        // even, and at 643 >> 1 = 321 in the others. The planar chroma origin is rounded on its
        // own, as 643 >> 2 = 160.
        const int32_t qx = right ? (Packed(fmt) ? (f.w & ~3) / 2 : (f.w + 1) >> 1) : 0;
        const int32_t qy = lower ? (f.h + 1) >> 1 : 0;
        return {f, qx, qy, right ? (f.w + 1) >> 2 : 0, lower ? (fullRows ? (f.h + 1) >> 1 : (f.h + 1) >> 2) : 0, g.fine,
                false};
    }
    default:
        // Mode 0 covers the whole frame from its corner. It is the only mode here in which 0x105
        // uses the one-step colour form.
        return {f, 0, 0, 0, 0, g.zoomToFrame, fmt == 0x105};
    }
}

// V is read over the dimensions of U, so both must have the same size. A failed ASSERT leaves only
// this helper and the calling test goes on with its next mode, hence the label passed in what.
void ExpectImages(const Reference& ref, const VfImage* Y, const VfImage* U, const VfImage* V, const char* what) {
    for (int32_t j = 0; j < Y->height; ++j) {
        for (int32_t i = 0; i < Y->width; ++i) {
            ASSERT_EQ(Y->data[j * Y->widthStep + i], ref.Luma(i, j)) << what << " luma " << i << "," << j;
        }
    }
    for (int32_t j = 0; j < U->height; ++j) {
        for (int32_t i = 0; i < U->width; ++i) {
            const Chroma c = ref.At(i, j);
            ASSERT_EQ(U->data[j * U->widthStep + i], c.u) << what << " U " << i << "," << j;
            ASSERT_EQ(V->data[j * V->widthStep + i], c.v) << what << " V " << i << "," << j;
        }
    }
}

std::string Name(uint32_t f, int32_t mode, int32_t quadrant = -1) {
    char text[48];
    snprintf(text, sizeof(text), "format 0x%X mode %d quadrant %d", f, mode, quadrant);
    return text;
}

TEST(WorkingImages, EveryFormatAndModeMatchesTheReference) {
    // 642 x 362 (odd halves) and a portrait frame whose working width 90 is not a multiple of 4.
    const std::pair<int32_t, int32_t> sizes[] = {{642, 362}, {362, 642}, {720, 1280}};
    for (const auto& size : sizes) {
        for (uint32_t fmt : kFormats) {
            Engine e(size.first, size.second, fmt);
            ASSERT_EQ(e.status, VFT_OK);
            TrackContext* c = e.ctx();
            Frame frame(fmt, size.first, size.second, fmt * 7 + static_cast<uint32_t>(size.first));
            frame.Attach(c);
            c->fullSearch = 0; // the mask is left alone
            for (int32_t mode = 0; mode < 4; ++mode) {
                for (int32_t quadrant = 0; quadrant < (mode == 3 ? 4 : 1); ++quadrant) {
                    c->searchMode = mode;
                    c->quadrantTrack = quadrant;
                    // All modes write to the same search image. The fill keeps a luma pixel that
                    // one mode fails to write from passing with the value left by the mode before.
                    memset(c->search->data, 0xA5, static_cast<size_t>(c->search->widthStep) * c->search->height);
                    PrepareSearchImages(c, e.state());
                    const std::string what = Name(fmt, mode, quadrant);
                    ExpectImages(RegionReference(frame, c, mode, quadrant), c->search, c->regionU, c->regionV,
                                 what.c_str());
                }
            }
            // The frame colour images: the whole frame at the whole-frame zoom.
            PrepareFrameColourImages(c);
            // The 9 is only a label for these images in failure messages. The reference itself is
            // that of mode 0.
            ExpectImages(RegionReference(frame, c, 0, 0), c->frameY, c->frameU, c->frameV, Name(fmt, 9).c_str());
        }
    }
}

// One pixel value in a frame of each RGB format.
Frame OneColour(uint32_t f, int32_t r, int32_t g, int32_t b) {
    // Only the bytes in p0 are overwritten. The R, G and B vectors keep their random values, so
    // this frame must be checked against given numbers and never through Reference.
    Frame frame(f, 64, 48, 1);
    for (int32_t y = 0; y < frame.h; ++y) {
        for (int32_t x = 0; x < frame.w; ++x) {
            uint8_t* p = frame.p0.data() + static_cast<size_t>(y) * frame.pitch0;
            if (f == 0x101 || f == 0x105) {
                const uint32_t v = static_cast<uint32_t>(f == 0x101 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                                                    : ((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3));
                p[2 * x] = static_cast<uint8_t>(v);
                p[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                const int32_t bpp = f == 0x302 ? 4 : 3;
                p[bpp * x + 0] = static_cast<uint8_t>(f == 0x204 ? r : b);
                p[bpp * x + 1] = static_cast<uint8_t>(g);
                p[bpp * x + 2] = static_cast<uint8_t>(f == 0x204 ? b : r);
            }
        }
    }
    return frame;
}

TEST(WorkingImages, ColourCasesOfTheRgbFormats) {
    struct Case {
        int32_t r, g, b;
        bool sixteen; // representable in 16 bits as given
        int32_t y, u, v;
        // The -1 marks colours that the 16-bit formats skip, so it is never compared. There is no
        // such column for V because both colour forms give the same V for the remaining cases, for
        // example 126 for the 16-bit white.
        int32_t u105; // the 0x105 colour zoom (direct form)
    } cases[] = {
        {128, 128, 128, true, 128, 128, 128, 128},
        {0, 0, 0, true, 0, 128, 128, 128},
        {255, 0, 0, false, 76, 85, 255, -1},
        {0, 0, 255, false, 29, 255, 107, -1},
        {248, 252, 248, true, 250, 126, 126, 127}, // the 16-bit white 0xFFFF
    };
    for (uint32_t fmt : {0x101u, 0x105u, 0x201u, 0x204u, 0x302u}) {
        for (const Case& k : cases) {
            // A 16-bit pixel would cut 255 down to 248 or 252, and the expected values would no
            // longer hold. 128, 0 and the pair 248, 252 survive the packing unchanged.
            if (Rgb16(fmt) && !k.sixteen) {
                continue;
            }
            Engine e(64, 48, fmt);
            ASSERT_EQ(e.status, VFT_OK);
            TrackContext* c = e.ctx();
            Frame frame = OneColour(fmt, k.r, k.g, k.b);
            frame.Attach(c);
            c->fullSearch = 0;
            for (int32_t mode : {0, 2}) {
                c->searchMode = mode;
                PrepareSearchImages(c, e.state());
                const bool direct = fmt == 0x105 && mode == 0;
                EXPECT_EQ(c->search->data[5], k.y) << Name(fmt, mode) << " " << k.r;
                EXPECT_EQ(c->regionU->data[3], direct ? k.u105 : k.u) << Name(fmt, mode) << " " << k.r;
                EXPECT_EQ(c->regionV->data[3], k.v) << Name(fmt, mode) << " " << k.r;
            }
        }
    }
}

TEST(WorkingImages, ComplementedFormatReadsZeroBytesAsWhite) {
    Engine e(64, 48, 0x901);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    // Rows are tight at 64 * 2 = 128 bytes, matching the step set below. The vector must outlive
    // the call to PrepareSearchImages, which reads it through the input header.
    std::vector<uint8_t> bytes(64 * 2 * 48, 0);
    c->input.data = bytes.data();
    c->input.widthStep = 128;
    c->searchMode = 0;
    c->fullSearch = 0;
    PrepareSearchImages(c, e.state());
    EXPECT_EQ(c->search->data[0], 255);
    EXPECT_EQ(c->regionU->data[0], 255);
    EXPECT_EQ(c->regionV->data[0], 255);
}

TEST(WorkingImages, PairOrderOfTheTwoPlaneFormatsSwapsTheChroma) {
    Frame nv12(0x801, 642, 362, 4);
    Engine a(642, 362, 0x801), b(642, 362, 0x802);
    ASSERT_EQ(a.status, VFT_OK);
    ASSERT_EQ(b.status, VFT_OK);
    nv12.Attach(a.ctx());
    // The record still says 0x801 for both engines. U and V come out exchanged only if the second
    // engine goes by the format it was created with and not by the record.
    nv12.Attach(b.ctx()); // the same bytes read as 0x802
    for (Engine* e : {&a, &b}) {
        e->ctx()->searchMode = 0;
        e->ctx()->fullSearch = 0;
        PrepareSearchImages(e->ctx(), e->state());
    }
    const VfImage* au = a.ctx()->regionU;
    const size_t bytes = static_cast<size_t>(au->widthStep) * au->height;
    // Whole rows are compared, padding included, so this also relies on both engines having the
    // same step and the same bytes in the padding.
    EXPECT_EQ(memcmp(au->data, b.ctx()->regionV->data, bytes), 0);
    EXPECT_EQ(memcmp(a.ctx()->regionV->data, b.ctx()->regionU->data, bytes), 0);
    EXPECT_EQ(memcmp(a.ctx()->search->data, b.ctx()->search->data,
                     static_cast<size_t>(a.ctx()->search->widthStep) * a.ctx()->search->height),
              0);
}

TEST(WorkingImages, PackedFormatsStartRegionsOnGroupBoundaries) {
    Engine e(342, 256, 0x501);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    // Odd origins of the mid-scale and fine regions.
    EXPECT_EQ(c->geo.fineX, 85);
    // A full search frame takes its quadrant from quadrantFull and a tracking frame from
    // quadrantTrack, so a test has to set the one that matches fullSearch.
    c->quadrantFull = 2;
    c->fullSearch = 1;
    int32_t qx = 0, qy = 0;
    QuadrantOffset(c, &qx, &qy);
    EXPECT_EQ(qx, 170); // (342 & ~3) / 2
    EXPECT_EQ(qy, 0);
    Frame frame(0x501, 342, 256, 6);
    frame.Attach(c);
    c->fullSearch = 0;
    c->searchMode = 2;
    PrepareSearchImages(c, e.state());
    // The fine region starts at 84 because 85 is odd. The chroma origins are zero since packed
    // formats derive the group from the luma origin, here 84 / 2 = 42.
    ExpectImages(Reference{frame, 84, c->geo.fineY, 0, 0, c->geo.fine, false}, c->search, c->regionU, c->regionV, "fine");
    // The search point 0 maps back to the region's first column.
    c->searchMode = 3;
    c->quadrantTrack = 2;
    int32_t fx, fy, fs;
    // The transform must use the same quadrant start as the zoom. Plain halving with rounding
    // would give 171 here, and detections in packed frames would land one pixel off.
    TransformDetectionCoordinatestoImageCoordinates(0, 0, 10, c, &fx, &fy, &fs);
    EXPECT_EQ(fx, 170);
}

TEST(WorkingImages, SmallFramesReadOnlyInsideAndQuadrantsAgreeWithTheTransform) {
    // Frames whose mid-scale and quadrant regions are larger than the frame, odd sizes, the smallest.
    const std::pair<int32_t, int32_t> sizes[] = {{200, 150}, {100, 80}, {61, 47}, {2, 2}, {3, 5}, {1280, 240}};
    for (const auto& size : sizes) {
        for (uint32_t fmt : kFormats) {
            Engine e(size.first, size.second, fmt);
            ASSERT_EQ(e.status, VFT_OK) << size.first << "x" << size.second;
            TrackContext* c = e.ctx();
            Frame frame(fmt, size.first, size.second, 11);
            frame.Attach(c);
            for (int32_t full : {0, 1}) {
                c->fullSearch = full;
                for (int32_t mode = 0; mode < 4; ++mode) {
                    for (int32_t quadrant = 0; quadrant < 4; ++quadrant) {
                        c->searchMode = mode;
                        c->quadrantFull = quadrant;
                        c->quadrantTrack = quadrant;
                        PrepareSearchImages(c, e.state());
                        // For the other combinations the pass only exercises the reads on exactly
                        // sized buffers. Pixel values are compared just for planar quadrants at
                        // zoom 1024, where the search image is a one-to-one copy.
                        if (mode != 3 || !Planar(fmt) || c->geo.fine != 1024) {
                            continue;
                        }
                        // Copied quadrants of small frames: each search pixel is the frame pixel the
                        // transform maps it to.
                        for (int32_t j = 0; j < c->search->height; ++j) {
                            for (int32_t i = 0; i < c->search->width; ++i) {
                                int32_t fx, fy, fs;
                                TransformDetectionCoordinatestoImageCoordinates(i, j, 1, c, &fx, &fy, &fs);
                                ASSERT_EQ(c->search->data[j * c->search->widthStep + i], frame.LumaAt(fx, fy))
                                    << Name(fmt, mode, quadrant) << " " << i << "," << j;
                            }
                        }
                    }
                }
            }
            PrepareFrameColourImages(c);
        }
    }
}

TEST(WorkingImages, SkinMaskOfAFullSearchFrame) {
    // Planar 4:2:0 tests inside the chroma zoom in modes 0 and 1 (zoom test: neutral passes) and after it
    // in modes 2 and 3 (fine or coarse: neutral fails).
    Engine e(640, 480, 0x601);
    ASSERT_EQ(e.status, VFT_OK);
    TrackContext* c = e.ctx();
    Frame frame(0x601, 640, 480, 2);
    std::fill(frame.p1.begin(), frame.p1.end(), uint8_t{128});
    std::fill(frame.p2.begin(), frame.p2.end(), uint8_t{128});
    frame.Attach(c);
    c->fullSearch = 1;
    for (int32_t mode = 0; mode < 4; ++mode) {
        c->searchMode = mode;
        c->quadrantFull = 1;
        PrepareSearchImages(c, e.state());
        EXPECT_EQ(c->skinMask->data[0], mode <= 1 ? 1 : 0) << mode;
        EXPECT_EQ(c->skinMask->data[c->skinMask->width - 1], mode <= 1 ? 1 : 0) << mode;
    }
    // A tracking frame leaves the mask as it was.
    c->fullSearch = 0;
    c->searchMode = 0;
    PrepareSearchImages(c, e.state());
    // Mode 3 left this entry 0, whereas a full search frame in mode 0 would have set it to 1. A
    // value of 0 therefore shows that the mask was not rebuilt.
    EXPECT_EQ(c->skinMask->data[0], 0);
}

TEST(WorkingImages, ChromaZoomsWithSkinEqualTheZoomThenTheTest) {
    Frame frame(0x801, 182, 90, 12);
    const int32_t w = 45, h = 20; // a 45-wide mask: one tail byte
    // The step 48 exceeds the width 45, so three bytes at each row end lie outside the compared
    // area. Both masks start from the same values, and m2 is never passed to a zoom, so it stays
    // the record of the starting labels.
    std::vector<uint8_t> u1(48 * h), v1(48 * h), m1(48 * h, 1), u2(48 * h), v2(48 * h), m2(48 * h, 1);
    m1[3] = m2[3] = 2; // a label inside a group led by 1
    m1[48 * 2] = m2[48 * 2] = 5; // a group led by a label
    ZoomLPYIUV420UV_WithSkin(u1.data(), v1.data(), 2048, m1.data(), frame.p1.data(), w, h, frame.pitch1, 48, 48,
                             frame.cw, frame.ch);
    ZoomLPYIUV420UV(u2.data(), v2.data(), 2048, 48, frame.p1.data(), w, h, frame.pitch1, frame.cw, frame.ch);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t k = static_cast<size_t>(y) * 48 + x;
            // The first byte of each four decides for the whole group. Row 2 is led by 5, so
            // columns 0 to 3 stay untested, while the 2 in column 3 of row 0 sits behind a 1 and
            // falls to 0 if its chroma fails. Column 44 has no group and is tested on its own.
            const bool groupKept = x < 44 && m2[static_cast<size_t>(y) * 48 + (x & ~3)] >= 2;
            const uint8_t expect = groupKept || SkinZoom(u2[k], v2[k]) ? m2[k] : 0;
            ASSERT_EQ(m1[k], expect) << x << "," << y;
            ASSERT_EQ(u1[k], u2[k]);
        }
    }
}

TEST(WorkingImages, ZoomTestTestsTheRowTail) {
    Plane U(45, 2, 160), V(45, 2, 110), mask(45, 2, 1); // every sample fails
    U.At(44, 1) = 128;
    V.At(44, 1) = 128; // neutral passes the zoom test
    mask.At(0, 0) = 2; // a labelled group stays
    TestSkinMaskInZoom(&U.h, &V.h, &mask.h);
    EXPECT_EQ(mask.At(0, 0), 2);
    // This sample fails the test as well, but its group is led by the label in column 0 and is
    // passed over. Column 4 starts a group led by 1 and is cleared.
    EXPECT_EQ(mask.At(1, 0), 1);
    EXPECT_EQ(mask.At(4, 0), 0);
    EXPECT_EQ(mask.At(44, 0), 0);
    EXPECT_EQ(mask.At(44, 1), 1);
}

FrameView ViewOf(const Frame& f) {
    // The window zooms read luma only, so one planar format can stand for all five and the chroma
    // planes can be null. The view borrows p0, so the frame must outlive it.
    return FrameView{Planar(f.format) ? 0x601u : f.format, f.w, f.h, f.p0.data(), f.pitch0, nullptr, nullptr, 0};
}

TEST(WindowZooms, NearestWindowsClipToTheFrameFromAMultipleOfFour) {
    struct Case {
        int32_t gx, gy;
        float sf;
        int32_t m, n, r0, r1; // written columns [m, n), rows [r0, r1)
    } cases[] = {
        {80, 60, 2.0f, 0, 41, 0, 41},   // wholly inside: every pixel
        {10, 60, 2.0f, 20, 41, 0, 41},  // left edge: from a multiple of 4
        {80, 5, 2.0f, 0, 41, 20, 41},   // top edge
        {150, 115, 2.0f, 0, 24, 0, 21}, // right and bottom edges
        {80, 60, 0.5f, 0, 41, 0, 41},   // zoomed in
    };
    for (uint32_t fmt : kFormats) {
        const Frame frame(fmt, 160, 120, 3);
        const FrameView view = ViewOf(frame);
        for (const Case& k : cases) {
            std::vector<uint8_t> win(44 * 41, 0xEE);
            WindowZoomNN(view, win.data(), 44, 41, 41, k.sf, k.gx, k.gy);
            const int32_t h = static_cast<int32_t>(k.sf * 1024.0f);
            // The window centre is index 20. For centre 10 at 2.0, h is 2048 and xw is 10 - 40 =
            // -30, so column 15 is the first to fall on the frame, yet the table expects writing
            // from column 20. Near an edge some pixels stay unwritten although their source
            // exists.
            const int32_t xw = k.gx - ((h * 20 + 512) >> 10);
            const int32_t yw = k.gy - ((h * 20 + 512) >> 10);
            for (int32_t j = 0; j < 41; ++j) {
                for (int32_t i = 0; i < 41; ++i) {
                    const bool written = i >= k.m && i < k.n && j >= k.r0 && j < k.r1;
                    // The frame is read only for pixels expected to be written, since the
                    // coordinates of the others may lie outside it. Those must still hold the fill
                    // value 0xEE.
                    const int32_t expect =
                        written ? frame.LumaAt(xw + ((512 + i * h) >> 10), yw + ((512 + j * h) >> 10)) : 0xEE;
                    ASSERT_EQ(win[static_cast<size_t>(j) * 44 + i], expect)
                        << Name(fmt, 0) << " centre " << k.gx << "," << k.gy << " at " << i << "," << j;
                }
            }
        }
    }
}

TEST(WindowZooms, NamedWindowZoomsReadPlaneZero) {
    Frame frame(0x801, 160, 120, 5);
    std::vector<uint8_t> a(44 * 41, 0), b(44 * 41, 0);
    ZoomYUV420Y_NN_rect(a.data(), 44, &frame.record, frame.pitch0, 160, 120, 41, 41, 1.5f, 70, 50);
    WindowZoomNN(ViewOf(frame), b.data(), 44, 41, 41, 1.5f, 70, 50);
    EXPECT_EQ(a, b);
    Frame packed(0x503, 160, 120, 5);
    // The buffers are reused without clearing. At centre 70, 50 and 1.5 the window spans frame
    // columns 40 to 100 and rows 20 to 80, wholly inside, so every one of its pixels is
    // overwritten.
    ZoomUYV422Y_NN_rect(a.data(), 44, packed.p0.data(), packed.pitch0, 160, 120, 41, 41, 1.5f, 70, 50);
    WindowZoomNN(ViewOf(packed), b.data(), 44, 41, 41, 1.5f, 70, 50);
    EXPECT_EQ(a, b);
}

uint8_t BilinearAt(const Plane& src, int64_t px, int64_t py) {
    const int32_t x = static_cast<int32_t>(px >> 10), y = static_cast<int32_t>(py >> 10);
    const int32_t ax = static_cast<int32_t>(px & 1023), ay = static_cast<int32_t>(py & 1023);
    auto S = [&](int32_t xx, int32_t yy) { return static_cast<int32_t>(src.h.data[yy * src.h.widthStep + xx]); };
    // Positions are in 1024ths of a pixel. With no fraction the right neighbour is not read, and
    // the next line likewise skips the row below, so a sample exactly on the last column or row
    // stays inside the image.
    const int32_t A = ax * ((ax ? S(x + 1, y) : 0) - S(x, y)) + 1024 * S(x, y);
    const int32_t B = ay ? ax * ((ax ? S(x + 1, y + 1) : 0) - S(x, y + 1)) + 1024 * S(x, y + 1) : A;
    // The result is truncated, not rounded. Halfway between 10 and 20 on a row, A is 512 * 10 +
    // 1024 * 10 = 15360 and the value is 15. The largest sums stay near 2^28, well within 32 bits.
    return static_cast<uint8_t>((1024 * A + ay * (B - A)) >> 20);
}

TEST(WindowZooms, BilinearWindowsInterpolateAndStayInside) {
    // The source rows are exactly as wide as the image: no read past its last pixel.
    const int32_t sw = 64, sh = 48;
    Plane src(sw, sh);
    std::mt19937 rng(8);
    for (auto& b : src.bytes) {
        b = static_cast<uint8_t>(rng());
    }
    // The copy takes the plane's bytes as tight rows of 64, so it matches the plane that
    // BilinearAt reads only while the plane's own step is 64 too.
    std::vector<uint8_t> exact(src.bytes.begin(), src.bytes.begin() + static_cast<ptrdiff_t>(sw * sh));
    for (const float sf : {1.0f, 1.3f, 0.75f, 2.0f}) {
        for (const auto& centre : std::vector<std::pair<int32_t, int32_t>>{{32, 24}, {3, 4}, {60, 45}, {63, 47}}) {
            std::vector<uint8_t> win(44 * 41, 0xEE);
            ZoomYUV420Y_bilinear_rect(win.data(), 44, exact.data(), sw, sw, sh, 41, 41, sf, centre.first, centre.second);
            const int32_t h = static_cast<int32_t>(sf * 1024.0f);
            const int32_t xw = centre.first - ((h * 20 + 512) >> 10);
            const int32_t yw = centre.second - ((h * 20 + 512) >> 10);
            int32_t written = 0;
            for (int32_t j = 0; j < 41; ++j) {
                for (int32_t i = 0; i < 41; ++i) {
                    const uint8_t got = win[static_cast<size_t>(j) * 44 + i];
                    // The term (h >> 1) - 512 aligns pixel centres: it is 0 at 1.0, and at 2.0 it
                    // is 512, halfway between the two source pixels that one output pixel covers.
                    const int64_t px = 1024LL * xw + (h >> 1) - 512 + static_cast<int64_t>(i) * h;
                    const int64_t py = 1024LL * yw + (h >> 1) - 512 + static_cast<int64_t>(j) * h;
                    // A written pixel reads only inside the image (its neighbours where they have weight).
                    const bool readable = px >= 0 && py >= 0 && (px >> 10) < sw && (py >> 10) < sh &&
                                          ((px & 1023) == 0 || (px >> 10) + 1 < sw) &&
                                          ((py & 1023) == 0 || (py >> 10) + 1 < sh);
                    const bool whollyInside = centre.first == 32 && sf <= 1.0f;
                    // A pixel holding 0xEE may be unwritten or may really have that value, so it
                    // is skipped near the edges. In a window wholly inside the image no pixel is
                    // skipped, and the count of 1681 below must then be met.
                    if (got == 0xEE && !whollyInside) {
                        continue;
                    }
                    ASSERT_TRUE(readable) << sf << " " << i << "," << j;
                    ASSERT_EQ(got, BilinearAt(src, px, py)) << sf << " " << i << "," << j;
                    ++written;
                }
            }
            if (centre.first == 32 && sf <= 1.0f) {
                EXPECT_EQ(written, 41 * 41) << sf; // a window wholly inside is written whole
            }
        }
    }
}

TEST(WindowZooms, GreyZoomAtStepOneIsACopyAndReadsNothingPastTheImage) {
    const int32_t w = 37, h = 23;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h);
    std::mt19937 rng(9);
    for (auto& b : src) {
        b = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> dst(static_cast<size_t>(w) * h, 0);
    ZoomYUV420Y_bilinear(dst.data(), w, 1024, w, src.data(), w, h);
    EXPECT_EQ(dst, src);
    // At a real reduction the last sample's neighbours stay inside the image.
    const int32_t b = 1843; // 1.8
    // Truncating the size leaves room for the neighbours. The output is 20 x 12; its last column
    // starts at 409 + 19 * 1843 = 35426, source column 34 with neighbour 35 of 37, and its last
    // row at 20682, source row 20 with neighbour 21 of 23.
    const int32_t ow = static_cast<int32_t>(w / 1.8), oh = static_cast<int32_t>(h / 1.8);
    std::vector<uint8_t> small(static_cast<size_t>(ow) * oh, 0);
    ZoomYUV420Y_bilinear(small.data(), w, b, ow, src.data(), ow, oh);
    Plane p(w, h);
    for (int32_t y = 0; y < h; ++y) {
        memcpy(p.h.data + y * p.h.widthStep, src.data() + y * w, static_cast<size_t>(w));
    }
    for (int32_t j = 0; j < oh; ++j) {
        for (int32_t i = 0; i < ow; ++i) {
            ASSERT_EQ(small[static_cast<size_t>(j) * ow + i],
                      BilinearAt(p, (b >> 1) - 512 + int64_t{i} * b, (b >> 1) - 512 + int64_t{j} * b));
        }
    }
}

TEST(StillConversion, FitsTheTargetAndConvertsEveryFormat) {
    struct Case {
        int32_t w, h, tw, th;
        // f is the number of source pixels per output pixel in 1024ths. 1000 / 320 = 3.125 gives
        // 3200 and 500 / 3.125 = 160 rows. For 300 x 600 the height decides: 600 / 320 = 1.875
        // gives 1920 and 160 columns.
        int32_t f, outW, outH;
    } cases[] = {
        {1000, 500, 320, 240, 3200, 320, 160},
        {500, 1000, 320, 240, 1600, 320, 240}, // other orientation: the top rows
        {640, 480, 320, 240, 2048, 320, 240},
        {300, 600, 240, 320, 1920, 160, 320},
    };
    for (uint32_t fmt : kFormats) {
        for (const Case& k : cases) {
            const Frame frame(fmt, k.w, k.h, 21);
            TrackFrame in = frame.record;
            // The constructor returns before filling the record of an RGB frame, so its pixel
            // pointer and pitch are set here.
            if (Rgb(fmt)) {
                in.data = const_cast<uint8_t*>(frame.p0.data());
                in.pitch0 = frame.pitch0;
            }
            const TrackGeometry g = {k.w, k.h, fmt, frame.pitch0};
            // The chroma planes have half the step and half the rows of the luma plane. Only the
            // ow x oh part is compared below, so nothing is said about the rest of the target.
            std::vector<uint8_t> y(static_cast<size_t>(k.tw) * k.th, 0xEE), u(y.size() / 4, 0xEE), v(y.size() / 4, 0xEE);
            TrackFrame out = {};
            out.planar.plane[0] = y.data();
            out.planar.plane[1] = u.data();
            out.planar.plane[2] = v.data();
            int32_t ow = 0, oh = 0;
            EXPECT_EQ(ZoomInput2Yuv420(&out, k.tw, k.th, k.tw, &in, &g, &ow, &oh), k.f) << Name(fmt, 0);
            EXPECT_EQ(ow, k.outW);
            EXPECT_EQ(oh, k.outH);
            const Reference ref{frame, 0, 0, 0, 0, k.f, fmt == 0x105};
            for (int32_t j = 0; j < oh; ++j) {
                for (int32_t i = 0; i < ow; ++i) {
                    ASSERT_EQ(y[static_cast<size_t>(j) * k.tw + i], ref.Luma(i, j)) << Name(fmt, 0) << " " << i << "," << j;
                }
            }
            for (int32_t j = 0; j < oh / 2; ++j) {
                for (int32_t i = 0; i < ow / 2; ++i) {
                    const Chroma c = ref.At(i, j);
                    ASSERT_EQ(u[static_cast<size_t>(j) * (k.tw / 2) + i], c.u) << Name(fmt, 0) << " " << i << "," << j;
                    ASSERT_EQ(v[static_cast<size_t>(j) * (k.tw / 2) + i], c.v) << Name(fmt, 0) << " " << i << "," << j;
                }
            }
        }
    }
}

} // namespace
