// Pixel-format codes: the parser, channel blocks and their plane binding, the constant block.
#include <string.h>

#include "mpp_internal.h"

namespace mpp {

namespace {

// Each row ties a format code to an internal kind and to the way its samples lie in memory. bytes
// is the step between samples of a channel and offset its first byte: in the first row Y steps by
// 2 from byte 0, while U and V step by 4 from bytes 1 and 3. MPPParseFormat looks rows up by code,
// the channel-block functions by kind.
struct Layout {
    uint32_t code; // family-5 or family-7 code without the colour-space bits
    int32_t kind;
    int32_t planes;
    int32_t bytes[3];
    int32_t offset[3];
    int32_t div[6]; // horizontal Y, U, V, vertical Y, U, V
    int32_t bpp;
};

const Layout kLayouts[] = {
    {0x50000010, 513, 1, {2, 4, 4}, {0, 1, 3}, {1, 2, 2, 1, 1, 1}, 16},
    {0x50000210, 512, 1, {2, 4, 4}, {0, 3, 1}, {1, 2, 2, 1, 1, 1}, 16},
    {0x50000410, 514, 1, {2, 4, 4}, {1, 0, 2}, {1, 2, 2, 1, 1, 1}, 16},
    {0x50000610, 515, 1, {2, 4, 4}, {1, 2, 0}, {1, 2, 2, 1, 1, 1}, 16},
    {0x50000110, 529, 1, {2, 4, 4}, {0, 1, 3}, {1, 2, 2, 1, 1, 1}, 16},
    {0x50000310, 528, 1, {2, 4, 4}, {0, 3, 1}, {1, 2, 2, 1, 1, 1}, 16},
    {0x50000510, 530, 1, {2, 4, 4}, {1, 0, 2}, {1, 2, 2, 1, 1, 1}, 16},
    {0x50000710, 531, 1, {2, 4, 4}, {1, 2, 0}, {1, 2, 2, 1, 1, 1}, 16},
    {0x50000000, 576, 1, {3, 3, 3}, {0, 1, 2}, {1, 1, 1, 1, 1, 1}, 24},
    {0x50000200, 577, 1, {3, 3, 3}, {0, 2, 1}, {1, 1, 1, 1, 1, 1}, 24},
    {0x50000400, 578, 1, {3, 3, 3}, {2, 0, 1}, {1, 1, 1, 1, 1, 1}, 24},
    {0x50000600, 579, 1, {3, 3, 3}, {2, 1, 0}, {1, 1, 1, 1, 1, 1}, 24},
    {0x50000811, 1025, 3, {1, 1, 1}, {0, 0, 0}, {1, 2, 2, 1, 2, 2}, 8},
    {0x50000801, 1026, 3, {1, 1, 1}, {0, 0, 0}, {1, 1, 1, 1, 2, 2}, 8},
    {0x50000810, 1027, 3, {1, 1, 1}, {0, 0, 0}, {1, 2, 2, 1, 1, 1}, 8},
    {0x50000800, 1028, 3, {1, 1, 1}, {0, 0, 0}, {1, 1, 1, 1, 1, 1}, 8},
    {0x50000a11, 769, 3, {1, 1, 1}, {0, 0, 0}, {1, 2, 2, 1, 2, 2}, 8},
    {0x50000a01, 770, 3, {1, 1, 1}, {0, 0, 0}, {1, 1, 1, 1, 2, 2}, 8},
    {0x50000a10, 771, 3, {1, 1, 1}, {0, 0, 0}, {1, 2, 2, 1, 1, 1}, 8},
    {0x50000a00, 772, 3, {1, 1, 1}, {0, 0, 0}, {1, 1, 1, 1, 1, 1}, 8},
    {0x64000000, kKindGrey, 1, {1, 1, 1}, {0, 0, 0}, {1, 1, 1, 1, 1, 1}, 8},
    {0x70000002, 0x70000002, 3, {1, 2, 2}, {0, 0, 0}, {1, 2, 2, 1, 2, 2}, 8},
    {0x70000003, 0x70000003, 3, {1, 2, 2}, {0, 0, 0}, {1, 2, 2, 1, 2, 2}, 8},
    {0x70000004, 0x70000004, 3, {1, 2, 2}, {0, 0, 0}, {1, 2, 2, 1, 1, 1}, 8},
    {0x70000005, 0x70000005, 3, {1, 2, 2}, {0, 0, 0}, {1, 2, 2, 1, 1, 1}, 8},
    {0x70000008, 0x70000008, 1, {2, 4, 4}, {0, 2, 3}, {1, 2, 2, 1, 1, 1}, 16},
    {0x70000009, 0x70000009, 1, {4, 4, 4}, {0, 1, 2}, {1, 1, 1, 1, 1, 1}, 8},
};

const Layout* LayoutOfCode(uint32_t code) {
    for (const Layout& l : kLayouts) {
        if (l.code == code) {
            return &l;
        }
    }
    return nullptr;
}

const Layout* LayoutOfKind(int32_t kind) {
    for (const Layout& l : kLayouts) {
        if (l.kind == kind) {
            return &l;
        }
    }
    return nullptr;
}

bool IsPacked(int32_t kind) {
    return (kind >= 512 && kind <= 515) || (kind >= 528 && kind <= 531) || (kind >= 576 && kind <= 579) ||
           kind == 0x70000008 || kind == 0x70000009;
}

bool IsMultiPlane(int32_t kind) {
    return kind == kKindGrey || kind == kKindPlanarAnyVFirst || (kind >= 769 && kind <= 772) ||
           (kind >= kKindPlanarAny && kind <= 1028) || (kind >= 0x70000002 && kind <= 0x70000005);
}

int32_t ColourNumber(uint32_t code) {
    // Bit 12 of the code stands for full range and bit 13 for BT.709, which fixes the order of
    // this array.
    static const int32_t kNumbers[4] = {kColour601Studio, kColour601Full, kColour709Studio, kColour709Full};
    return kNumbers[(code >> 12) & 3];
}

// Mask of `width` bits at `shift`; a shift of 32 or more gives an empty mask.
uint32_t MaskAt(int32_t width, int32_t shift) {
    if (shift < 0 || shift >= 32) {
        return 0;
    }
    const uint32_t bits = width >= 32 ? 0xffffffffu : (1u << width) - 1u;
    return bits << shift;
}

int32_t ParseRgb(MPPFormatDesc* out, uint32_t code) {
    const uint32_t depthField = (code >> 24) & 15;
    if (depthField < 5 || depthField > 7) {
        return kUnknownFormat;
    }
    const int32_t n = depthField == 5 ? 16 : depthField == 6 ? 24 : 32;
    // Each low nibble holds a width minus one, so a code ending in hex 454 means 5, 6 and 5 bits.
    // u is what the pixel has left over; if it goes negative, MaskAt returns an empty mask for
    // that shift.
    const int32_t r = static_cast<int32_t>((code >> 8) & 15) + 1;
    const int32_t g = static_cast<int32_t>((code >> 4) & 15) + 1;
    const int32_t b = static_cast<int32_t>(code & 15) + 1;
    const int32_t u = n - (r + g + b);
    const bool swapped = (code & 0x1000) != 0;
    uint32_t rm, gm, bm;
    // Family 1 packs the channels from bit 0 up, while family 3 packs them against the top bit and
    // leaves spare bits below. With 8-bit channels in 32 bits, unswapped red is 0xff0000 in the
    // first and 0xff000000 in the second.
    if ((code >> 28) == 1) {
        if (!swapped) {
            rm = MaskAt(r, g + b);
            gm = MaskAt(g, b);
            bm = MaskAt(b, 0);
        } else {
            bm = MaskAt(b, r + g);
            gm = MaskAt(g, r);
            rm = MaskAt(r, 0);
        }
    } else {
        if (!swapped) {
            rm = MaskAt(r, n - r);
            gm = MaskAt(g, n - r - g);
            bm = MaskAt(b, u);
        } else {
            rm = MaskAt(r, u);
            gm = MaskAt(g, u + r);
            bm = MaskAt(b, u + r + g);
        }
    }
    out->kind = kKindRgb;
    // For RGB, depth is the pixel size in bits, while YUV and grey store a colour-space number
    // there. word4 to word6 also change meaning: masks here, horizontal factors for YUV. Check
    // kind before reading them.
    out->depth = n;
    out->word4 = static_cast<int32_t>(bm);
    out->word5 = static_cast<int32_t>(gm);
    out->word6 = static_cast<int32_t>(rm);
    return kOk;
}

} // namespace

int32_t MGetMaskSize(uint32_t mask) {
    return __builtin_popcount(mask);
}

int32_t MGetMaskPos(uint32_t mask) {
    // The builtin is undefined for zero, so an empty mask reports position 0.
    return mask == 0 ? 0 : __builtin_ctz(mask);
}

int32_t MPPParseFormat(MPPFormatDesc* out, const MPPImageFormat* in) {
    if (out == nullptr || in == nullptr) {
        return kBadArgument;
    }
    // Clearing first makes fields that a family does not set read as zero, such as the subsampling
    // factors of grey.
    memset(out, 0, sizeof *out);
    out->width = in->width;
    out->height = in->height;
    const uint32_t code = in->code;
    const uint32_t family = code >> 28;
    // Removing the two colour-space bits lets one layout row serve all four spaces; ColourNumber
    // reads them from the full code.
    const uint32_t plain = code & ~0x3000u;
    switch (family) {
    case 1:
    case 3:
        return ParseRgb(out, code);
    case 4: {
        const int32_t bpp = code == 0x41000000u ? 1 : code == 0x43000000u ? 4 : code == 0x44000000u ? 8 : 0;
        if (bpp == 0) {
            return kUnknownFormat;
        }
        out->kind = kKindRgb;
        out->depth = bpp;
        out->word8.palette = in->palette;
        return kOk;
    }
    case 5: {
        if ((plain & 0x0fffc000u) != 0) {
            return kUnknownFormat;
        }
        const Layout* l = LayoutOfCode(plain);
        if (l != nullptr) {
            out->kind = l->kind;
        } else if ((plain & 0x800) != 0 && (plain & 0x500) == 0) {
            out->kind = (plain & 0x200) != 0 ? kKindPlanarAnyVFirst : kKindPlanarAny;
        } else {
            return kUnknownFormat;
        }
        // The nibbles hold the factors minus one, so an ending of hex 10 means 2 across and 1
        // down. They are stored for kinds with a layout row too, although MPPSetChannelLayout
        // takes those from the row.
        const int32_t h = static_cast<int32_t>((code >> 4) & 15) + 1;
        const int32_t v = static_cast<int32_t>(code & 15) + 1;
        out->depth = ColourNumber(code);
        out->word4 = 1;
        out->word5 = h;
        out->word6 = h;
        out->vfactor0 = 1;
        out->word8.vfactor1 = v;
        out->vfactor2 = v;
        return kOk;
    }
    case 6:
        if (plain != 0x64000000u) {
            return kUnknownFormat;
        }
        out->kind = kKindGrey;
        out->depth = ColourNumber(code);
        return kOk;
    case 7: {
        const Layout* l = LayoutOfCode(plain);
        if (l == nullptr) {
            return kUnknownFormat;
        }
        out->kind = l->kind;
        out->depth = ColourNumber(code);
        // Of the codes that have a row, those ending in 8 and 9 are packed; their factors stay
        // zero here and come from the layout row.
        if (plain <= 0x70000005u) {
            const int32_t v = plain <= 0x70000003u ? 2 : 1;
            out->word4 = 1;
            out->word5 = 2;
            out->word6 = 2;
            out->vfactor0 = 1;
            out->word8.vfactor1 = v;
            out->vfactor2 = v;
        }
        return kOk;
    }
    default:
        return kUnknownFormat;
    }
}

int32_t MPPInitChannelBlock(const MPPFormatDesc* desc, MPPChannelBlock* block, int32_t divisors[6]) {
    (void)divisors;
    block->kind = desc->kind;
    block->packed = IsPacked(desc->kind) ? 1 : 0;
    block->multiPlane = IsMultiPlane(desc->kind) ? 1 : 0;
    if (desc->kind == kKindRgb) {
        block->bitsPerPixel = desc->depth;
    } else if (desc->kind == kKindPlanarAny || desc->kind == kKindPlanarAnyVFirst) {
        block->bitsPerPixel = 8;
    } else {
        const Layout* l = LayoutOfKind(desc->kind);
        block->bitsPerPixel = l != nullptr ? l->bpp : 0;
    }
    return block->bitsPerPixel;
}

int32_t MPPSetChannelLayout(const MPPFormatDesc* desc, MPPChannelBlock* block, int32_t divisors[6]) {
    if (desc->kind == kKindRgb) {
        // Sizes below a byte round up, so 1 and 4 bits per pixel both give a step of 1.
        const int32_t bytes = (desc->depth + 7) / 8;
        for (int i = 0; i < 3; ++i) {
            block->bytesPerStep[i] = bytes;
            block->offset[i] = 0;
            divisors[i] = 1;
            divisors[3 + i] = 1;
        }
        block->planeCount = 1;
        return kOk;
    }
    if (desc->kind == kKindPlanarAny || desc->kind == kKindPlanarAnyVFirst) {
        // The order matches divisors: Y, U, V across, then Y, U, V down. MPPParseFormat took these
        // factors from the format code.
        const int32_t f[6] = {desc->word4, desc->word5, desc->word6,
                              desc->vfactor0, desc->word8.vfactor1, desc->vfactor2};
        for (int i = 0; i < 3; ++i) {
            block->bytesPerStep[i] = 1;
            block->offset[i] = 0;
        }
        for (int i = 0; i < 6; ++i) {
            divisors[i] = f[i];
        }
        block->planeCount = 3;
        return kOk;
    }
    const Layout* l = LayoutOfKind(desc->kind);
    if (l == nullptr) {
        return kUnknownFormat;
    }
    for (int i = 0; i < 3; ++i) {
        block->bytesPerStep[i] = l->bytes[i];
        block->offset[i] = l->offset[i];
    }
    for (int i = 0; i < 6; ++i) {
        divisors[i] = l->div[i];
    }
    block->planeCount = l->planes;
    return kOk;
}

void MPPSetChannelPlanes(int32_t kind, MPPChannelBlock* block, uint8_t* const plane[3], const int32_t pitch[3]) {
    // planeCount and offset must already be set, so MPPSetChannelLayout has to run on the block
    // before this function.
    if (block->planeCount == 3) {
        for (int i = 0; i < 3; ++i) {
            block->plane[i] = plane[i];
            block->pitch[i] = pitch[i];
        }
        // These kinds deliver V as the second plane. Swapping pointer and pitch together puts U at
        // index 1 and V at index 2, as in the other planar kinds.
        if (kind == kKindPlanarAnyVFirst || (kind >= 769 && kind <= 772)) {
            uint8_t* p = block->plane[1];
            block->plane[1] = block->plane[2];
            block->plane[2] = p;
            const int32_t t = block->pitch[1];
            block->pitch[1] = block->pitch[2];
            block->pitch[2] = t;
        }
        return;
    }
    for (int i = 0; i < 3; ++i) {
        block->pitch[i] = pitch[0];
        // All channels share the first plane and differ by their starting byte. A null base stays
        // null instead of becoming a small offset.
        block->plane[i] = plane[0] == nullptr ? nullptr : plane[0] + block->offset[i];
    }
}

int32_t MPPClassPair(int32_t dstKind, int32_t srcKind) {
    const bool srcRgb = srcKind == kKindRgb;
    const bool dstRgb = dstKind == kKindRgb;
    // Grey counts as YUV here, as does every other kind that is not RGB.
    if (!srcRgb) {
        return dstRgb ? kYuvToRgb : kYuvToYuv;
    }
    return dstRgb ? kRgbToRgb : kRgbToYuv;
}

int32_t MPPNormalColourSpace(int32_t number) {
    // A number that matches none of the three becomes BT.601 studio, so the row lookups built on
    // this function have a row for every input.
    return number == kColour601Full || number == kColour709Studio || number == kColour709Full ? number
                                                                                              : kColour601Studio;
}

namespace {

struct ConstBlock {
    uint8_t bytes[kConstBlockSize];
};

// Rows follow ColourSetIndex: BT.601 full, BT.709 full, BT.709 studio, BT.601 studio.
// BuildYuvToRgb reads luma gain, V to red, V to green, U to blue, U to green, then the red, green
// and blue offsets, all with 16 fraction bits. The offsets lie near 128 times the chroma gains, as
// 128 * 91881 = 11760768 shows for the first; studio rows also account for the luma foot, 16 *
// 76605.
constexpr int32_t kYuvToRgbSets[4][8] = {
    {65536, 91881, 46802, 116130, 22554, 11760828, 8877496, 14864613},
    {65536, 103206, 30677, 121609, 12275, 13210380, 5497894, 15565901},
    {76605, 117952, 35062, 138982, 14031, 16323497, 5058226, 19015401},
    {76605, 105048, 53510, 132796, 25788, 14671780, 8924535, 18223517},
};

// The row order is the same as above. The first three values weigh red, green and blue for luma
// and add up to 65536 in the full-range rows. In the first row 11058 + 21710 and 27439 + 5329 both
// equal 32768, the balance that keeps grey neutral.
constexpr int32_t kRgbToYuvSets[4][9] = {
    {19595, 38470, 7471, 11058, 21710, 32768, 32768, 27439, 5329},
    {13933, 46871, 4732, 7510, 25258, 32768, 32768, 29766, 3005},
    {11921, 40095, 4050, 6573, 22099, 28672, 28672, 26044, 2629},
    {16763, 32910, 6391, 9676, 18999, 28672, 28672, 24012, 4663},
};

// Shifting the bytes out works in a constant expression, where memcpy does not. The low byte goes
// first, which ConstWord relies on when it reads the word back.
constexpr void PutWord(ConstBlock& b, uint32_t at, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (uint32_t i = 0; i < 4; ++i) {
        b.bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

constexpr ConstBlock MakeConstBlock() {
    ConstBlock b{};
    const char text[] = "SVN:01834";
    // The loop stops before the terminating null, and the rest of the first 16 bytes stays zero.
    for (uint32_t i = 0; i + 1 < sizeof text; ++i) {
        b.bytes[i] = static_cast<uint8_t>(text[i]);
    }
    const int32_t align[4] = {2, 4, 2, 4};
    for (uint32_t i = 0; i < 4; ++i) {
        PutWord(b, 0x10 + 4 * i, align[i]);
    }
    // The parts lie back to back: four sets of 32 bytes run from 0x20 to 0xa0, four of 36 bytes to
    // 0x130, and two vectors of 16 bytes to 0x150. A longer set would move what follows and the
    // offsets used in YuvToRgbSet and RgbToYuvSet.
    for (uint32_t s = 0; s < 4; ++s) {
        for (uint32_t i = 0; i < 8; ++i) {
            PutWord(b, 0x20 + 32 * s + 4 * i, kYuvToRgbSets[s][i]);
        }
        for (uint32_t i = 0; i < 9; ++i) {
            PutWord(b, 0xa0 + 36 * s + 4 * i, kRgbToYuvSets[s][i]);
        }
    }
    const int32_t ones[4] = {1, 1, 1, 1};
    const int32_t alternate[4] = {0, 1, 0, 1};
    for (uint32_t i = 0; i < 4; ++i) {
        PutWord(b, 0x130 + 4 * i, ones[i]);
        PutWord(b, 0x140 + 4 * i, alternate[i]);
    }
    return b;
}

constexpr ConstBlock kBlock = MakeConstBlock();

} // namespace

// The macros spell out 336 indices, five runs of 64 and two of 8. Each entry is a constant
// expression, so the array is ready before dynamic initialisers run.
const uint8_t kConstBlock[kConstBlockSize] = {
#define B(i) kBlock.bytes[i]
#define B8(i) B(i), B(i + 1), B(i + 2), B(i + 3), B(i + 4), B(i + 5), B(i + 6), B(i + 7)
#define B64(i) B8(i), B8(i + 8), B8(i + 16), B8(i + 24), B8(i + 32), B8(i + 40), B8(i + 48), B8(i + 56)
    B64(0), B64(64), B64(128), B64(192), B64(256), B8(320), B8(328),
#undef B64
#undef B8
#undef B
};

// byteOffset must leave four bytes inside the block. Copying the bytes avoids an alignment
// requirement on the array.
int32_t ConstWord(uint32_t byteOffset) {
    uint32_t v = 0;
    memcpy(&v, kConstBlock + byteOffset, 4); // little-endian on both targets
    return static_cast<int32_t>(v);
}

// These numbers are the row order of the constant block, with full range first, unlike
// StandardIndex. Unknown colour spaces have already become BT.601 studio and end in the default
// case.
int32_t ColourSetIndex(int32_t colourSpace) {
    switch (MPPNormalColourSpace(colourSpace)) {
    case kColour601Full:
        return 0;
    case kColour709Full:
        return 1;
    case kColour709Studio:
        return 2;
    default:
        return 3;
    }
}

void YuvToRgbSet(int32_t colourSpace, int32_t out[8]) {
    // A set has eight words, so BT.709 studio with index 2 starts at 0x20 + 64 = 0x60.
    const uint32_t base = 0x20 + 32 * static_cast<uint32_t>(ColourSetIndex(colourSpace));
    for (uint32_t i = 0; i < 8; ++i) {
        out[i] = ConstWord(base + 4 * i);
    }
}

void RgbToYuvSet(int32_t colourSpace, int32_t out[9]) {
    // Nine words make the stride 36 here: index 2 starts at 0xa0 + 72 = 0xe8.
    const uint32_t base = 0xa0 + 36 * static_cast<uint32_t>(ColourSetIndex(colourSpace));
    for (uint32_t i = 0; i < 9; ++i) {
        out[i] = ConstWord(base + 4 * i);
    }
}

} // namespace mpp
