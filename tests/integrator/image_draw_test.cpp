// Debug drawing: drawing codes, the bytes one pixel writes in every drawn layout, and rectangle
// frames clipped at the image border.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "image_draw.h"

namespace {

constexpr int32_t kW = 16;
constexpr int32_t kH = 6;
// Wider than any layout drawn here needs for 16 pixels (three bytes each make 48), so a write past
// the last column lands in padding where it can be seen.
constexpr int32_t kPitch = 64;
// The three bytes differ and none is zero, so swapped components show up and NonZero counts each
// byte written.
constexpr uint32_t kColour = 0xA1B2C3;  // c2 = A1, c1 = B2, c0 = C3

// Three planes of kPitch x kH bytes, zeroed.
struct Canvas {
    // desc points into these vectors. They must not be resized afterwards, and a copied Canvas
    // would still draw into the original's planes.
    std::vector<uint8_t> planes[3];
    __tag_VSVL_OFFSCREEN desc;
    explicit Canvas(uint32_t drawingCode, int32_t w = kW, int32_t h = kH) {
        memset(&desc, 0, sizeof(desc));
        desc.format = drawingCode;
        desc.width = w;
        desc.height = h;
        for (int p = 0; p < 3; ++p) {
            // Every plane gets the full height, even for layouts with halved chroma, so a chroma
            // row that was not halved is reported as a wrong byte.
            planes[p].assign(static_cast<size_t>(kPitch) * static_cast<size_t>(h), 0);
            desc.plane[p] = planes[p].data();
            desc.pitch[p] = kPitch;
        }
    }
    // Takes a byte offset within the row, not a pixel column; the two agree only where a pixel has
    // one byte in the plane.
    uint8_t At(int p, int32_t row, int32_t byte) const { return planes[p][static_cast<size_t>(row * kPitch + byte)]; }
    int NonZero() const {
        int n = 0;
        for (const auto& pl : planes) {
            for (uint8_t b : pl) n += b != 0 ? 1 : 0;
        }
        return n;
    }
};

TEST(ImageDraw, PublicCodesTranslateToDrawingCodes) {
    struct Case {
        uint32_t publicCode, drawingCode;
    };
    // The last two codes have no translation and must come through unchanged.
    const Case cases[] = {{0x201, 0x00700013}, {0x204, 0x00600013}, {0x401, 0x00200013}, {0x501, 0x21200013},
                          {0x502, 0x25200013}, {0x503, 0x22200013}, {0x601, 0x50200013}, {0x603, 0x30200013},
                          {0x604, 0x10200013}, {0x701, 0x10100011}, {0x801, 0x51200013}, {0x802, 0x52200013},
                          {0x803, 0x36200013}, {0xB03, 0x23200013}, {0x105, 0x01600013}, {0x605, 0x605},
                          {0x999, 0x999}};
    for (const Case& c : cases) {
        __tag_VSVL_OFFSCREEN in;
        memset(&in, 0, sizeof(in));
        in.format = c.publicCode;
        in.width = 7;
        in.pitch[2] = 9;
        // Left uninitialised on purpose of the checks below: width and pitch can only match if the
        // call copies them from the input.
        __tag_VSVL_OFFSCREEN out;
        EXPECT_EQ(vnr::_TransToInteriorImgFmt(&out, &in), &out);
        EXPECT_EQ(out.format, c.drawingCode) << std::hex << c.publicCode;
        EXPECT_EQ(out.width, 7);
        EXPECT_EQ(out.pitch[2], 9);
    }
}

struct Byte {
    int plane, row, offset;
    uint8_t value;
};

// One pixel of each drawn layout, at an odd and an even column.
TEST(ImageDraw, SetPixelWritesTheLayoutsBytes) {
    struct Case {
        uint32_t code;
        int32_t x, y;
        std::vector<Byte> bytes;
    };
    // Offsets follow from the column. Three-byte pixels start at 3x: 5 gives 15. In 0x21200013 two
    // pixels share four bytes, so columns 4 and 5 have luma at 8 and 10 but the same chroma at 9
    // and 11. 0x50200013 halves both chroma coordinates, (5, 3) to (2, 1); 0x30200013 halves only
    // the column. 0x23200013 packs eight pixels into 16 bytes, 8 luma, 4 and 4 chroma: column 11
    // is pixel 3 of the second group, so 16 + 3 = 19, 16 + 8 + 1 = 25 and 16 + 12 + 1 = 29.
    const Case cases[] = {
        {0x00700013, 5, 3, {{0, 3, 15, 0xA1}, {0, 3, 16, 0xB2}, {0, 3, 17, 0xC3}}},
        {0x00600013, 5, 3, {{0, 3, 15, 0xA1}, {0, 3, 16, 0xB2}, {0, 3, 17, 0xC3}}},
        {0x00200013, 5, 3, {{0, 3, 15, 0xA1}, {0, 3, 16, 0xB2}, {0, 3, 17, 0xC3}}},
        {0x00400013, 2, 1, {{0, 1, 6, 0xA1}, {0, 1, 7, 0xB2}, {0, 1, 8, 0xC3}}},
        {0x00800013, 2, 1, {{0, 1, 6, 0xA1}, {0, 1, 7, 0xB2}, {0, 1, 8, 0xC3}}},
        {0x21200013, 5, 2, {{0, 2, 10, 0xA1}, {0, 2, 9, 0xB2}, {0, 2, 11, 0xC3}}},
        {0x21200013, 4, 2, {{0, 2, 8, 0xA1}, {0, 2, 9, 0xB2}, {0, 2, 11, 0xC3}}},
        {0x25200013, 5, 2, {{0, 2, 8, 0xA1}, {0, 2, 9, 0xC3}, {0, 2, 11, 0xB2}}},
        {0x25200013, 4, 2, {{0, 2, 10, 0xA1}, {0, 2, 9, 0xC3}, {0, 2, 11, 0xB2}}},
        {0x22200013, 5, 2, {{0, 2, 11, 0xA1}, {0, 2, 8, 0xB2}, {0, 2, 10, 0xC3}}},
        {0x50200013, 5, 3, {{0, 3, 5, 0xA1}, {1, 1, 2, 0xB2}, {2, 1, 2, 0xC3}}},
        {0x30200013, 5, 3, {{0, 3, 5, 0xA1}, {1, 3, 2, 0xB2}, {2, 3, 2, 0xC3}}},
        {0x10200013, 5, 3, {{0, 3, 5, 0xA1}, {1, 3, 5, 0xB2}, {2, 3, 5, 0xC3}}},
        {0x10100011, 5, 3, {{0, 3, 5, 0xA1}}},
        {0x51200013, 5, 3, {{0, 3, 5, 0xA1}, {1, 1, 4, 0xB2}, {1, 1, 5, 0xC3}}},
        {0x52200013, 5, 3, {{0, 3, 5, 0xA1}, {1, 1, 4, 0xC3}, {1, 1, 5, 0xB2}}},
        {0x36200013, 5, 3, {{0, 3, 5, 0xA1}, {1, 3, 4, 0xB2}, {1, 3, 5, 0xC3}}},
        {0x23200013, 11, 1, {{0, 1, 19, 0xA1}, {0, 1, 25, 0xB2}, {0, 1, 29, 0xC3}}},
        {0x23200013, 6, 1, {{0, 1, 6, 0xA1}, {0, 1, 11, 0xB2}, {0, 1, 15, 0xC3}}},
    };
    for (const Case& c : cases) {
        Canvas canvas(c.code);
        vnr::ImgSetPixel(&canvas.desc, c.x, c.y, kColour);
        for (const Byte& b : c.bytes) {
            EXPECT_EQ(canvas.At(b.plane, b.row, b.offset), b.value)
                << std::hex << c.code << std::dec << " plane " << b.plane << " row " << b.row << " byte " << b.offset;
        }
        // The total catches stray writes in any plane or in the padding, which the byte-by-byte
        // checks would miss.
        EXPECT_EQ(canvas.NonZero(), static_cast<int>(c.bytes.size())) << std::hex << c.code;
    }
}

TEST(ImageDraw, SetPixelLeavesOtherCodesAndOutsidePixelsAlone) {
    // 0x601 is a public code: it draws nothing until it is translated to 0x50200013.
    for (uint32_t code : {0x01600013u, 0x601u, 0x12345678u}) {
        Canvas canvas(code);
        vnr::ImgSetPixel(&canvas.desc, 3, 3, kColour);
        EXPECT_EQ(canvas.NonZero(), 0) << std::hex << code;
    }
    struct Pos {
        int32_t x, y;
    };
    // Column kW still lies within the pitch, so only a check against the width stops it. The
    // extreme pair would overflow an offset computed before the range check.
    for (const Pos p : {Pos{-1, 0}, Pos{0, -1}, Pos{kW, 0}, Pos{0, kH}, Pos{INT32_MIN, INT32_MAX}}) {
        Canvas canvas(0x50200013);
        vnr::ImgSetPixel(&canvas.desc, p.x, p.y, kColour);
        EXPECT_EQ(canvas.NonZero(), 0) << p.x << "," << p.y;
    }
    Canvas noChroma(0x50200013);
    // Only the descriptor loses the plane; the buffer stays and is still counted. A missing plane
    // must not stop the others from being written.
    noChroma.desc.plane[1] = nullptr;
    vnr::ImgSetPixel(&noChroma.desc, 2, 2, kColour);
    EXPECT_EQ(noChroma.NonZero(), 2);  // luma and the second chroma plane
}

// The pixels a frame of thickness t sets, clipped to the image.
std::vector<uint8_t> ExpectedFrame(const __tag_rect& r, int32_t t, int32_t w, int32_t h) {
    std::vector<uint8_t> set(static_cast<size_t>(w * h), 0);
    // Thickness grows to both sides of an edge, so a line is 2t + 1 pixels thick.
    auto near = [t](int32_t v, int32_t edge) { return v >= edge - t && v <= edge + t; };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Right and bottom are exclusive, hence the - 1. Lines grow thicker but not longer, so
            // outer corners stay empty: for {3, 1, 9, 5} with t = 1, (3, 0) and (2, 1) are set but
            // (2, 0) is not.
            const bool horizontal = x >= r.left && x < r.right && (near(y, r.top) || near(y, r.bottom - 1));
            const bool vertical = y >= r.top && y < r.bottom && (near(x, r.left) || near(x, r.right - 1));
            set[static_cast<size_t>(y * w + x)] = horizontal || vertical ? 1 : 0;
        }
    }
    return set;
}

TEST(ImageDraw, RectangleFramesAreClippedAtTheBorder) {
    struct Case {
        __tag_rect rect;
        int32_t thickness;
    };
    // The third frame surrounds the image and the seventh lies right of it, so both leave it
    // blank. The last has no width, yet its vertical edges at columns 4 and 3 still set columns 2
    // to 5 of row 4.
    const Case cases[] = {{{3, 1, 9, 5}, 0}, {{3, 1, 9, 5}, 1}, {{-4, -2, 30, 20}, 1}, {{-3, 2, 2, 4}, 2},
                          {{12, 4, 16, 6}, 1}, {{5, 3, 6, 4}, 1},  {{20, 1, 25, 4}, 1}, {{4, 4, 4, 5}, 1}};
    for (const Case& c : cases) {
        // This layout has one byte per pixel and takes the colour's top byte, so 0xFF0000 stores
        // 0xFF at byte x.
        Canvas canvas(0x10100011);
        vnr::_DrawRectInImage(&canvas.desc, &c.rect, 0xFF0000, c.thickness);
        const std::vector<uint8_t> want = ExpectedFrame(c.rect, c.thickness, kW, kH);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                EXPECT_EQ(canvas.At(0, y, x), want[static_cast<size_t>(y * kW + x)] != 0 ? 0xFF : 0)
                    << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom << " t"
                    << c.thickness << " at " << x << "," << y;
            }
        }
        // Nothing beyond the image's columns.
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = kW; x < kPitch; ++x) EXPECT_EQ(canvas.At(0, y, x), 0);
        }
    }
}

TEST(ImageDraw, OnePixelRectangleIsAPlusThreeWide) {
    Canvas canvas(0x10100011);
    const __tag_rect dot = {6, 2, 7, 3};
    vnr::_DrawRectInImage(&canvas.desc, &dot, 0xFF0000, 1);
    // Written out by hand, so this check does not depend on ExpectedFrame. The horizontal edge
    // covers column 6 in rows 1 to 3, the vertical one columns 5 to 7 in row 2.
    const char* rows[] = {"................", "......#.........", ".....###........", "......#.........",
                          "................", "................"};
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) EXPECT_EQ(canvas.At(0, y, x) != 0, rows[y][x] == '#') << x << "," << y;
    }
}

}  // namespace
