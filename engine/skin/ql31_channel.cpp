// Channel access between interleaved picture regions and sample blocks.
#include "ql31_channel.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "ql31_plane.h"

namespace pexlin_skin {

namespace {

// Copies samples between interleaved pictures and separate sample blocks, with one direction flag
// for both ways: nonzero fills the blocks from the picture, zero writes the blocks back. The
// packed byte layouts differ in the byte positions they use and share a one-byte copy. The RGB
// forms have no stored luma: they compute it on reading and, on writing, shift each pixel by the
// luma change, so the picture must still hold its pixels at that point. Nothing is kept between
// calls.
inline uint8_t* RowOf(uint8_t* p, int32_t pitch, int32_t y) { return p + static_cast<ptrdiff_t>(y) * pitch; }
inline uint8_t ClampU8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Moves one byte between picture and block.
inline void Move(uint8_t* image, uint8_t* block, int32_t direction) {
    // Only the side written to changes, so a luma-only write leaves the chroma bytes between the
    // samples alone.
    if (direction != 0) {
        *block = *image;
    } else {
        *image = *block;
    }
}

// Packed 4:2:2 pairs: byte positions of the even Y, odd Y, C1 and C2 samples.
void Pairs(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, uint8_t* c1, int32_t c1Pitch, uint8_t* c2,
           int32_t c2Pitch, int32_t width, int32_t height, int32_t direction, int y0, int y1, int u, int v) {
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* img = RowOf(image, imagePitch, r);
        uint8_t* ry = RowOf(y, yPitch, r);
        uint8_t* r1 = RowOf(c1, c1Pitch, r);
        uint8_t* r2 = RowOf(c2, c2Pitch, r);
        // Each group of four bytes holds two luma samples and one of each chroma, so the chroma
        // rows get width / 2 samples. With an odd width the last column is not moved: width 7
        // handles three pairs.
        for (int32_t k = 0; k < width / 2; ++k) {
            uint8_t* p = img + 4 * k;
            Move(p + y0, ry + 2 * k, direction);
            Move(p + y1, ry + 2 * k + 1, direction);
            Move(p + u, r1 + k, direction);
            Move(p + v, r2 + k, direction);
        }
    }
}

// Luma of three-byte pixels, red at byte r and blue at byte b.
void RgbLuma(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, int32_t width, int32_t height,
             int32_t direction, int r, int b) {
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* img = RowOf(image, imagePitch, row);
        uint8_t* ry = RowOf(y, yPitch, row);
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = img + 3 * x;
            // Q15 weights with half added for rounding. They sum to 32769, one above 1.0, yet
            // white gives 8372479 >> 15 = 255, so the result fits a byte; a grey pixel gives its
            // own value.
            const int32_t luma = (9798 * p[r] + 19235 * p[1] + 3736 * p[b] + 16384) >> 15;
            if (direction != 0) {
                ry[x] = static_cast<uint8_t>(luma);
            } else if (ry[x] != luma) {
                // Adding the same amount to all three channels keeps their differences until one
                // of them clamps. Red 250, green 10, blue 10 has luma 82; a block value of 92
                // gives d = 10 and the pixel 255, 20, 20.
                const int32_t d = ry[x] - luma;
                for (int c = 0; c < 3; ++c) p[c] = ClampU8(p[c] + d);
            }
        }
    }
}

}  // namespace

// Luma is in the even bytes, so this loop steps by single samples and, unlike the pair loop, also
// moves the last column of an odd width.
void QL31AccessLuminChannel_YUYV_Arm(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, int32_t width,
                                     int32_t height, int32_t direction) {
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* img = RowOf(image, imagePitch, r);
        uint8_t* ry = RowOf(y, yPitch, r);
        for (int32_t x = 0; x < width; ++x) Move(img + 2 * x, ry + x, direction);
    }
}

int32_t QL31AccessChannel(uint8_t* image, int32_t imagePitch, uint8_t* block, int32_t blockPitch, int32_t width,
                          int32_t height, int32_t channels, int32_t index, int32_t blockCode, int32_t direction) {
    // Bits 4 to 7 give the bytes per sample: 1 for 0x10 and 0x110, 2 for 0x20. Higher bits are
    // ignored, since signed and unsigned bytes are moved alike. Other sizes return the error
    // before either buffer is touched.
    const int32_t bytes = (blockCode >> 4) & 0xF;
    if (bytes != 1 && bytes != 2) return kQL31ErrSampleCode;
    // A shortcut for the first of two one-byte channels when the block address is a multiple of 4.
    // The loop below would move the same bytes, so a block at another address gets the same
    // result.
    if (bytes == 1 && channels == 2 && index == 0 && (reinterpret_cast<uintptr_t>(block) & 3) == 0) {
        QL31AccessLuminChannel_YUYV_Arm(image, imagePitch, block, blockPitch, width, height, direction);
        return 0;
    }
    for (int32_t r = 0; r < height; ++r) {
        // Both pitches count samples, not bytes, hence the factor.
        uint8_t* img = image + static_cast<ptrdiff_t>(r) * imagePitch * bytes;
        uint8_t* blk = block + static_cast<ptrdiff_t>(r) * blockPitch * bytes;
        for (int32_t x = 0; x < width; ++x) {
            // Two channels, index 1, x = 3 and two-byte samples select sample 7, at byte 14 of the
            // row.
            uint8_t* p = img + static_cast<ptrdiff_t>(x * channels + index) * bytes;
            for (int32_t k = 0; k < bytes; ++k) Move(p + k, blk + x * bytes + k, direction);
        }
    }
    return 0;
}

// Splits or joins three-channel pixels. One-byte images go with one-byte blocks, and 0x2020 images
// with blocks of two bytes (0x20) or one (0x10). Any other pair of codes returns with nothing
// moved and no error value, so the caller cannot tell from the call.
void QL31AccessChannel_YC1C2(uint8_t* image, int32_t imagePitch, int32_t imageCode, uint8_t* b0, int32_t p0,
                             uint8_t* b1, int32_t p1, uint8_t* b2, int32_t p2, int32_t blockCode, int32_t width,
                             int32_t height, int32_t direction) {
    uint8_t* blocks[3] = {b0, b1, b2};
    const int32_t pitches[3] = {p0, p1, p2};
    if (imageCode == 0x10 && blockCode == 0x10) {
        for (int32_t r = 0; r < height; ++r) {
            uint8_t* img = RowOf(image, imagePitch, r);
            for (int c = 0; c < 3; ++c) {
                uint8_t* blk = RowOf(blocks[c], pitches[c], r);
                for (int32_t x = 0; x < width; ++x) Move(img + 3 * x + c, blk + x, direction);
            }
        }
        return;
    }
    if (imageCode != 0x2020 || (blockCode != 0x20 && blockCode != 0x10)) return;
    // 16-bit image samples (14 bits significant); pitches count 16-bit samples.
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* img = image + static_cast<ptrdiff_t>(r) * imagePitch * 2;
        for (int c = 0; c < 3; ++c) {
            const int32_t bb = blockCode == 0x20 ? 2 : 1;
            uint8_t* blk = blocks[c] + static_cast<ptrdiff_t>(r) * pitches[c] * bb;
            for (int32_t x = 0; x < width; ++x) {
                uint16_t s;
                // memcpy lets the sample sit at any byte address; the value is in the machine's
                // own byte order.
                memcpy(&s, img + 2 * (3 * x + c), 2);
                if (blockCode == 0x20) {
                    uint16_t b;
                    if (direction != 0) {
                        // The 14 significant bits move to the top of the word: 16383 becomes
                        // 65532.
                        b = static_cast<uint16_t>(s << 2);
                        memcpy(blk + 2 * x, &b, 2);
                    } else {
                        memcpy(&b, blk + 2 * x, 2);
                        // Undoes the shift with rounding to nearest: 65532 returns to 16383, and
                        // 65530 rounds up to it as well.
                        s = static_cast<uint16_t>((b + 2) >> 2);
                        memcpy(img + 2 * (3 * x + c), &s, 2);
                    }
                } else if (direction != 0) {
                    blk[x] = ClampU8((s + 32) >> 6);  // the top 14-bit values round to 256
                } else {
                    // The six low bits come back as zeros, so a round trip through a one-byte
                    // block loses detail: a sample of 100 is read as 132 >> 6 = 2 and written as
                    // 128. A block value of 255 gives 16320.
                    s = static_cast<uint16_t>(blk[x] << 6);
                    memcpy(img + 2 * (3 * x + c), &s, 2);
                }
            }
        }
    }
}

void QL31AccessChannel_YC1YC2_Arm(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, uint8_t* c1,
                                  int32_t c1Pitch, uint8_t* c2, int32_t c2Pitch, int32_t width, int32_t height,
                                  int32_t direction) {
    Pairs(image, imagePitch, y, yPitch, c1, c1Pitch, c2, c2Pitch, width, height, direction, 0, 2, 1, 3);
}
void QL31AccessChannel_YC1YC2(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, uint8_t* c1,
                              int32_t c1Pitch, uint8_t* c2, int32_t c2Pitch, int32_t width, int32_t height,
                              int32_t direction) {
    QL31AccessChannel_YC1YC2_Arm(image, imagePitch, y, yPitch, c1, c1Pitch, c2, c2Pitch, width, height, direction);
}
void QL31AccessChannel_C1YC2Y_Arm(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, uint8_t* c1,
                                  int32_t c1Pitch, uint8_t* c2, int32_t c2Pitch, int32_t width, int32_t height,
                                  int32_t direction) {
    // Chroma leads in this layout: C1, even Y, C2, odd Y.
    Pairs(image, imagePitch, y, yPitch, c1, c1Pitch, c2, c2Pitch, width, height, direction, 1, 3, 0, 2);
}
void QL31AccessChannel_C1YC2Y(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, uint8_t* c1,
                              int32_t c1Pitch, uint8_t* c2, int32_t c2Pitch, int32_t width, int32_t height,
                              int32_t direction) {
    QL31AccessChannel_C1YC2Y_Arm(image, imagePitch, y, yPitch, c1, c1Pitch, c2, c2Pitch, width, height, direction);
}
void QL31AccessChannel_Y1VY0U(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, uint8_t* c1,
                              int32_t c1Pitch, uint8_t* c2, int32_t c2Pitch, int32_t width, int32_t height,
                              int32_t direction) {
    // The second luma sample of each pair comes first in memory: odd Y, C2, even Y, C1.
    Pairs(image, imagePitch, y, yPitch, c1, c1Pitch, c2, c2Pitch, width, height, direction, 2, 0, 3, 1);
}

void QL31AccessChannel_Y8C44(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, uint8_t* c1,
                             int32_t c1Pitch, uint8_t* c2, int32_t c2Pitch, int32_t width, int32_t height,
                             int32_t direction) {
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* img = RowOf(image, imagePitch, r);
        uint8_t* ry = RowOf(y, yPitch, r);
        uint8_t* r1 = RowOf(c1, c1Pitch, r);
        uint8_t* r2 = RowOf(c2, c2Pitch, r);
        // Sixteen bytes carry eight luma samples, then four C1 and four C2. Columns past the last
        // multiple of 8 are not moved: width 20 handles 16.
        for (int32_t g = 0; g < width / 8; ++g) {
            uint8_t* p = img + 16 * g;
            for (int k = 0; k < 8; ++k) Move(p + k, ry + 8 * g + k, direction);
            for (int k = 0; k < 4; ++k) {
                Move(p + 8 + k, r1 + 4 * g + k, direction);
                Move(p + 12 + k, r2 + 4 * g + k, direction);
            }
        }
    }
}

void QL31AccessChannel_C1C2_Arm(uint8_t* pairs, int32_t pairPitch, uint8_t* c1, int32_t c1Pitch, uint8_t* c2,
                                int32_t c2Pitch, int32_t width, int32_t height, int32_t direction) {
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* p = RowOf(pairs, pairPitch, r);
        uint8_t* r1 = RowOf(c1, c1Pitch, r);
        uint8_t* r2 = RowOf(c2, c2Pitch, r);
        // Here width counts chroma pairs, not picture columns, so a row covers 2 * width bytes.
        for (int32_t j = 0; j < width; ++j) {
            Move(p + 2 * j, r1 + j, direction);
            Move(p + 2 * j + 1, r2 + j, direction);
        }
    }
}
void QL31AccessChannel_C1C2(uint8_t* pairs, int32_t pairPitch, uint8_t* c1, int32_t c1Pitch, uint8_t* c2,
                            int32_t c2Pitch, int32_t width, int32_t height, int32_t direction) {
    QL31AccessChannel_C1C2_Arm(pairs, pairPitch, c1, c1Pitch, c2, c2Pitch, width, height, direction);
}

void QL31AccessLuminChannel_Y1VY0U(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, int32_t width,
                                   int32_t height, int32_t direction) {
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* img = RowOf(image, imagePitch, r);
        uint8_t* ry = RowOf(y, yPitch, r);
        // Same luma positions as the full form of this layout: the even sample at byte 2 of the
        // group, the odd one at byte 0.
        for (int32_t k = 0; k < width / 2; ++k) {
            Move(img + 4 * k + 2, ry + 2 * k, direction);
            Move(img + 4 * k, ry + 2 * k + 1, direction);
        }
    }
}

void QL31AccessLuminChannel_Y2C11(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, int32_t width,
                                  int32_t height, int32_t direction) {
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* img = RowOf(image, imagePitch, r);
        uint8_t* ry = RowOf(y, yPitch, r);
        // Both luma samples sit in bytes 0 and 1 of each group of four; bytes 2 and 3 are stepped
        // over.
        for (int32_t k = 0; k < width / 2; ++k) {
            Move(img + 4 * k, ry + 2 * k, direction);
            Move(img + 4 * k + 1, ry + 2 * k + 1, direction);
        }
    }
}

void QL31AccessLuminChannel_Y8C44(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, int32_t width,
                                  int32_t height, int32_t direction) {
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* img = RowOf(image, imagePitch, r);
        uint8_t* ry = RowOf(y, yPitch, r);
        // The eight chroma bytes after each run of luma are skipped, so a write keeps them; as in
        // the full form, only whole groups of eight columns are moved.
        for (int32_t g = 0; g < width / 8; ++g) {
            for (int k = 0; k < 8; ++k) Move(img + 16 * g + k, ry + 8 * g + k, direction);
        }
    }
}

void QL31AccessLuminChannel_RGB888(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, int32_t width,
                                   int32_t height, int32_t direction) {
    RgbLuma(image, imagePitch, y, yPitch, width, height, direction, 0, 2);
}

void QL31AccessLuminChannel_BGR888(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, int32_t width,
                                   int32_t height, int32_t direction) {
    // Same conversion with red at byte 2 and blue at byte 0; green is the middle byte in both
    // orders.
    RgbLuma(image, imagePitch, y, yPitch, width, height, direction, 2, 0);
}

void QL31AccessLuminChannel_RGB565(uint8_t* image, int32_t imagePitch, uint8_t* y, int32_t yPitch, int32_t width,
                                   int32_t height, int32_t direction) {
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* img = RowOf(image, imagePitch, row);
        uint8_t* ry = RowOf(y, yPitch, row);
        for (int32_t x = 0; x < width; ++x) {
            // The pixel is put together low byte first, whatever the machine's byte order: red in
            // the top five bits, green in the middle six, blue in the low five.
            const uint32_t w = static_cast<uint32_t>(img[2 * x]) | (static_cast<uint32_t>(img[2 * x + 1]) << 8);
            // The fields are widened with zero bits, so full red is 248 and full green 252, and
            // white has a luma of 250 rather than 255.
            const int32_t r8 = static_cast<int32_t>(((w >> 11) & 0x1F) << 3);
            const int32_t g8 = static_cast<int32_t>(((w >> 5) & 0x3F) << 2);
            const int32_t b8 = static_cast<int32_t>((w & 0x1F) << 3);
            const int32_t luma = (9798 * r8 + 19235 * g8 + 3736 * b8 + 16384) >> 15;
            if (direction != 0) {
                ry[x] = static_cast<uint8_t>(luma);
                continue;
            }
            const int32_t d = ry[x] - luma;
            // With no change the packing below would give back the same bits, so the skip only
            // saves work.
            if (d == 0) continue;
            // The change is applied at 8-bit scale and the fields are then cut by truncation. A
            // red of 80 with d = 10 gives 90 >> 3 = 11, which reads back as 88; a d of 1 to 3
            // leaves the pixel as it was.
            const uint32_t out = (static_cast<uint32_t>(ClampU8(r8 + d) >> 3) << 11) |
                                 (static_cast<uint32_t>(ClampU8(g8 + d) >> 2) << 5) |
                                 static_cast<uint32_t>(ClampU8(b8 + d) >> 3);
            img[2 * x] = static_cast<uint8_t>(out & 0xFF);
            img[2 * x + 1] = static_cast<uint8_t>(out >> 8);
        }
    }
}

}  // namespace pexlin_skin
