// Pixel-step emitters of the block compilers: RGB reads and unpacking, packing, block stores,
// chroma stores, the chroma plan of a 2 x 2 block and the stretch frame layout.
#include <initializer_list>

#include "mpp_internal.h"

namespace mpp {

namespace {

// A channel that fills one of the three bytes of a 24-bit pixel can be loaded directly with a byte
// load; other masks take the longer way through a combined word.
bool ByteMask(uint32_t mask) {
    return mask == 0xffu || mask == 0xff00u || mask == 0xff0000u;
}

// A zero amount emits nothing. That holds because the callers shift a register in place; with two
// different registers rd would be left unset.
void ShiftTo(int32_t rd, int32_t rn, int32_t amount, MDynCodeBuffer* b) {
    if (amount > 0) {
        MDynDPISEx2(kMov, rd, 0, rn, kLsl, amount, b);
    } else if (amount < 0) {
        MDynDPISEx2(kMov, rd, 0, rn, kLsr, -amount, b);
    }
}

// A size of 32 is handled apart because shifting a 32-bit value by 32 is undefined in C++. Size 5
// at position 11 gives 0xf800.
uint32_t MaskOf(int32_t size, int32_t pos) {
    return (size >= 32 ? 0xffffffffu : ((1u << size) - 1u)) << pos;
}

// Masks, then alignment of each channel's top bit to bit 7, of a word held in r.
void SplitChannels(int32_t r, int32_t g, int32_t b, MDynCodeBuffer* buffer, const MDynPara* para) {
    // A positive amount shifts left, a negative one right: 5 bits at position 0 move left by 3, 5
    // bits at position 11 move right by 8.
    const int32_t regs[3] = {r, g, b};
    for (int32_t c = 2; c >= 0; --c) { // R last: it holds the word
        MAndConst(regs[c], r, MaskOf(para->srcMaskSize[c], para->srcMaskPos[c]), buffer);
        ShiftTo(regs[c], regs[c], 8 - para->srcMaskSize[c] - para->srcMaskPos[c], buffer);
    }
}

// Three bytes from address (moved on past them) into one word, then split into channels.
void ReadBytesAndSplit(int32_t r, int32_t g, int32_t b, int32_t address, MDynCodeBuffer* buffer,
                       const MDynPara* para) {
    // r, g and b serve here as plain byte holders for bytes 0, 1 and 2, whatever channels those
    // contain; they get their final meaning in SplitChannels.
    for (int32_t reg : {r, g, b}) {
        MFlag(kByte | kPostIndex, buffer);
        MDynLSIOEx2(kLdr, reg, address, 1, buffer);
    }
    MDynDPISEx2(kOrr, r, r, g, kLsl, 8, buffer);
    MDynDPISEx2(kOrr, r, r, b, kLsl, 16, buffer);
    SplitChannels(r, g, b, buffer, para);
}

} // namespace

// Emits the read of one pixel and the step to the next. When each channel fills a byte, it is
// loaded from its own offset and the address moves by the source's bytes per step; otherwise three
// post-indexed loads move the address by 3 themselves, and the channels are cut out of the
// combined word.
extern "C" PEXLIN_EXPORT void MDyReadRGB24Pixel(int32_t r, int32_t g, int32_t b, int32_t address, MDynCodeBuffer* buffer,
                       const MDynPara* para) {
    const uint32_t masks[3] = {MaskOf(para->srcMaskSize[0], para->srcMaskPos[0]),
                               MaskOf(para->srcMaskSize[1], para->srcMaskPos[1]),
                               MaskOf(para->srcMaskSize[2], para->srcMaskPos[2])};
    if (ByteMask(masks[0]) && ByteMask(masks[1]) && ByteMask(masks[2])) {
        const int32_t regs[3] = {r, g, b};
        for (int32_t c = 0; c < 3; ++c) {
            MFlag(kByte, buffer);
            MDynLSIOEx2(kLdr, regs[c], address, para->srcMaskPos[c] / 8, buffer);
        }
        MAddConst(address, address, para->pipe.src.bytesPerStep[0], buffer);
        return;
    }
    ReadBytesAndSplit(r, g, b, address, buffer, para);
}

// Emits the read of the pixel at 16.16 position x in a row. The integer part times three is the
// byte offset: x = 0x28000 gives column 2 and byte 6. x and row keep their values, so the caller
// has to advance x.
extern "C" PEXLIN_EXPORT void MDyReadRGB24Stretch(int32_t r, int32_t g, int32_t b, int32_t row, int32_t x, int32_t spare,
                         MDynCodeBuffer* buffer, const MDynPara* para) {
    MDynDPISEx2(kMov, spare, 0, x, kLsr, 16, buffer);
    MDynDPISEx2(kAdd, spare, spare, spare, kLsl, 1, buffer);
    const uint32_t masks[3] = {MaskOf(para->srcMaskSize[0], para->srcMaskPos[0]),
                               MaskOf(para->srcMaskSize[1], para->srcMaskPos[1]),
                               MaskOf(para->srcMaskSize[2], para->srcMaskPos[2])};
    if (ByteMask(masks[0]) && ByteMask(masks[1]) && ByteMask(masks[2])) {
        const int32_t regs[3] = {r, g, b};
        // The load takes row plus spare with no further offset, so spare itself is moved from
        // channel to channel by the difference. Channels at bytes 2, 1 and 0 give moves of +2, -1
        // and -1.
        int32_t at = 0;
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t byte = para->srcMaskPos[c] / 8;
            MAddConst(spare, spare, byte - at, buffer);
            at = byte;
            MFlag(kByte, buffer);
            MDynLSROEx2(kLdr, regs[c], row, spare, kLsl, 0, buffer);
        }
        return;
    }
    // spare turns from an offset into an address, which lets ReadBytesAndSplit move it without
    // disturbing row.
    MDynDPISEx2I3(kAdd, spare, spare, row, buffer);
    ReadBytesAndSplit(r, g, b, spare, buffer, para);
}

// Emits the read of a 2 x 2 block at 1:1 and leaves both row pointers two pixels further. Note the
// parameter order: row1 comes before row0, while p0 and p1 come from row0. Depths other than 16
// and 32 emit nothing.
extern "C" PEXLIN_EXPORT void MDyReadRGB_16_32Pixel2x2(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t row1, int32_t row0,
                              int32_t paired, MDynCodeBuffer* buffer, const MDynPara* para) {
    const int32_t bpp = para->pipe.src.bitsPerPixel;
    if (bpp == 32) {
        const int32_t regs[4] = {p0, p1, p2, p3};
        for (int32_t i = 0; i < 4; ++i) {
            MFlag(kPostIndex, buffer);
            MDynLSIOEx2(kLdr, regs[i], i < 2 ? row0 : row1, 4, buffer);
        }
    } else if (bpp == 16 && paired) {
        // One word load fetches two 16-bit pixels, so p0 holds the upper row and p1 the lower one;
        // p2 and p3 are not written. BlockPixels describes the same pairing to the packing steps.
        MFlag(kPostIndex, buffer);
        MDynLSIOEx2(kLdr, p0, row0, 4, buffer);
        MFlag(kPostIndex, buffer);
        MDynLSIOEx2(kLdr, p1, row1, 4, buffer);
    } else if (bpp == 16) {
        const int32_t regs[4] = {p0, p1, p2, p3};
        for (int32_t i = 0; i < 4; ++i) {
            MFlag(kHalf | kPostIndex, buffer);
            MDynLSIOEx2(kLdr, regs[i], i < 2 ? row0 : row1, 2, buffer);
        }
    }
}

// Emits the read of a 2 x 2 block at scaled columns. The two rows share x, which goes forward,
// back, forward and forward again: from x = 0 with step 0x18000 the columns are 0, 1, 0, 1 and x
// ends at 0x30000.
extern "C" PEXLIN_EXPORT void MDyReadRGB_16_32Stretch(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t row1, int32_t row0, int32_t x,
                             int32_t xStep, int32_t spare, MDynCodeBuffer* buffer, const MDynPara* para) {
    const int32_t bpp = para->pipe.src.bitsPerPixel;
    if (bpp != 16 && bpp != 32) {
        return;
    }
    const int32_t regs[4] = {p0, p1, p2, p3};
    const int32_t rows[4] = {row0, row0, row1, row1};
    const int32_t moves[4] = {kAdd, kSub, kAdd, kAdd}; // ends two steps further
    for (int32_t i = 0; i < 4; ++i) {
        MDynDPISEx2(kMov, spare, 0, x, kLsr, 16, buffer);
        // The halfword load is given an unshifted offset, so the index is doubled beforehand; the
        // word load scales by four within the instruction.
        if (bpp == 16) {
            MDynDPISEx2(kMov, spare, 0, spare, kLsl, 1, buffer);
            MFlag(kHalf, buffer);
            MDynLSROEx2(kLdr, regs[i], rows[i], spare, kLsl, 0, buffer);
        } else {
            MDynLSROEx2(kLdr, regs[i], rows[i], spare, kLsl, 2, buffer);
        }
        MDynDPISEx2I3(moves[i], x, x, xStep, buffer);
    }
}

// Splits one 16-bit pixel, taken from the upper half of the register if high is set, into channels
// whose top bit is bit 7. Six bits at position 5 in the upper half are shifted right by 19. pixel
// is read again for each channel, so it must be neither r nor g; b is written last.
extern "C" PEXLIN_EXPORT void MDyRGB16decomposToRGB(int32_t pixel, int32_t r, int32_t g, int32_t b, int32_t high, MDynCodeBuffer* buffer,
                           const MDynPara* para) {
    const int32_t regs[3] = {r, g, b};
    for (int32_t c = 0; c < 3; ++c) {
        const int32_t size = para->srcMaskSize[c], pos = para->srcMaskPos[c];
        MAndConst(regs[c], pixel, MaskOf(size, pos) << (high ? 16 : 0), buffer);
        ShiftTo(regs[c], regs[c], 8 - pos - size - (high ? 16 : 0), buffer);
    }
}

// Converts a pixel straight from the source layout to the destination layout, channel by channel,
// without passing through 8-bit channels. With kMov the first channel replaces dst; with kOrr dst
// keeps its contents, so that a second 16-bit pixel can join the word. spare is overwritten.
extern "C" PEXLIN_EXPORT void MDyRGB_16_32ToRGB(int32_t dst, int32_t pixel, int32_t spare, int32_t high,
                                                 int32_t bitOffset, int32_t op, MDynCodeBuffer* buffer,
                                                 const MDynPara* para) {
    const int32_t half = high ? 16 : 0;
    const bool dst16 = para->pipe.dst.bitsPerPixel == 16;
    bool first = op == kMov;
    for (int32_t c = 0; c < 3; ++c) {
        const int32_t sw = para->srcMaskSize[c], sp = para->srcMaskPos[c];
        const int32_t dw = para->dstMaskSize[c], dp = para->dstMaskPos[c];
        MAndConst(spare, pixel, MaskOf(sw, sp) << half, buffer);
        // Without this mask the surplus low bits would slide into the neighbouring field. Reducing
        // 8 bits at position 16 to 5 keeps 0x1f << 19.
        if (dst16 && dw < sw) {
            // Keep the channel's top bits that the destination holds.
            MAndConst(spare, spare, MaskOf(dw, sp + sw - dw) << half, buffer);
        }
        // Top bits meet top bits.
        MDySmartShift(dst, dst, spare, (dp + dw) - (sp + sw) - half + bitOffset, first ? kMov : kOrr, buffer);
        first = false;
    }
    // The four byte positions 0, 8, 16 and 24 add up to 48, so 48 minus the three channel
    // positions is the place of the fourth byte: 16, 8 and 0 leave 24. This presumes channels that
    // start on byte boundaries.
    if (para->pipe.dst.bitsPerPixel == 32) {
        const int32_t dstFourth = 48 - (para->dstMaskPos[0] + para->dstMaskPos[1] + para->dstMaskPos[2]);
        // A 32-bit source hands on its own fourth byte; other sources get the pipeline's constant
        // alpha.
        if (para->pipe.src.bitsPerPixel == 32) {
            const int32_t srcFourth = 48 - (para->srcMaskPos[0] + para->srcMaskPos[1] + para->srcMaskPos[2]);
            MAndConst(spare, pixel, 0xffu << srcFourth, buffer);
            MDySmartShift(dst, dst, spare, dstFourth - srcFourth + bitOffset, kOrr, buffer);
        } else {
            MMoveConst(spare, static_cast<int32_t>(static_cast<uint32_t>(para->pipe.alpha) << dstFourth), buffer);
            MDynDPISEx2I3(kOrr, dst, dst, spare, buffer);
        }
    }
}

// Packs 8-bit channels into a destination pixel. The channel registers may be masked in place, so
// they do not keep their full 8 bits for later use.
extern "C" PEXLIN_EXPORT void MDyRGBComponentToRGB(int32_t dst, int32_t r, int32_t g, int32_t b, int32_t bitOffset, int32_t op,
                          MDynCodeBuffer* buffer, const MDynPara* para) {
    const int32_t regs[3] = {r, g, b};
    const bool sixteen = para->pipe.dst.bitsPerPixel == 16;
    bool first = op == kMov;
    // The constant alpha takes the role of the move that replaces the old contents, which is why
    // the channels after it are combined with OR.
    if (para->pipe.dst.bitsPerPixel == 32 && op == kMov) {
        const int32_t fourth = 48 - (para->dstMaskPos[0] + para->dstMaskPos[1] + para->dstMaskPos[2]);
        MMoveConst(dst, static_cast<int32_t>(static_cast<uint32_t>(para->pipe.alpha) << fourth), buffer);
        first = false;
    }
    for (int32_t c = 0; c < 3; ++c) {
        const int32_t w = para->dstMaskSize[c], p = para->dstMaskPos[c];
        if (sixteen || w != 8) {
            // Keeps the top w bits of the channel, 0xf8 for w = 5. With position 11 the shift is
            // then 5 + 11 - 8 = 8 to the left.
            MAndConst(regs[c], regs[c], ((1u << w) - 1u) << (8 - w), buffer);
        }
        const int32_t shift = w + p - 8 + bitOffset;
        MDySmartShift(dst, dst, regs[c], shift, first ? kMov : kOrr, buffer);
        first = false;
    }
}

// Packs channels that already have the destination's width, so they are only shifted to their
// positions, without masks. A channel wider than its field would spill into the next one.
extern "C" PEXLIN_EXPORT void MDyRGBComponentToRGB16(int32_t dst, int32_t r, int32_t g, int32_t b, int32_t bitOffset, int32_t op,
                            MDynCodeBuffer* buffer, const MDynPara* para) {
    const int32_t regs[3] = {r, g, b};
    if (bitOffset == 0 && op == kMov) {
        int32_t base = -1;
        // The channel at position 0 needs no shift and can be an operand of the first OR, which
        // saves an instruction. With blue at 0, green at 5 and red at 11 the result is b | r <<
        // 11, then | g << 5.
        for (int32_t c = 0; c < 3; ++c) {
            if (para->dstMaskPos[c] == 0) {
                base = c;
            }
        }
        if (base >= 0) {
            int32_t from = regs[base];
            for (int32_t c = 0; c < 3; ++c) {
                // dst is written while another channel still has to be read, so it must not share
                // a register with that channel.
                if (c != base) {
                    MDynDPISEx2(kOrr, dst, from, regs[c], kLsl, para->dstMaskPos[c], buffer);
                    from = dst;
                }
            }
            return;
        }
    }
    bool first = op == kMov;
    for (int32_t c = 0; c < 3; ++c) {
        MDySmartShift(dst, dst, regs[c], bitOffset + para->dstMaskPos[c], first ? kMov : kOrr, buffer);
        first = false;
    }
}

// Emits the four word stores of a 2 x 2 block. Once p0 is stored, its register is reused for pitch
// + 4, the offset of the lower right pixel, so the first store has to stay ahead of the addition.
extern "C" PEXLIN_EXPORT void MDyStrRGB32(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t pitch, int32_t address,
                 MDynCodeBuffer* buffer) {
    MDynLSIOEx2(kStr, p0, address, 0, buffer);
    MDynDPIEx2(kAdd, p0, pitch, 4, 0, buffer);
    MDynLSIOEx2(kStr, p1, address, 4, buffer);
    MDynLSROEx2(kStr, p2, address, pitch, kLsl, 0, buffer);
    MDynLSROEx2(kStr, p3, address, p0, kLsl, 0, buffer);
}

// Emits both store variants for a 2 x 2 block of 24-bit pixels and a test that picks one when the
// generated code runs. The pixels have to sit in the low 24 bits with zeros above. p0 to p3 and t1
// to t3 do not keep their values; address and pitch do.
extern "C" PEXLIN_EXPORT void MDyStrRGB24(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t t1, int32_t t2, int32_t t3, int32_t address,
                 int32_t pitch, MDynCompileCtx* ctx, MDynCodeBuffer* b) {
    // An ARM branch counts from two instructions beyond itself, hence the 2, and the factor 4
    // turns words into bytes. The targets lie ahead and are not yet known, so they come from the
    // prev fields, while the positions met here are recorded in the label fields. The two must
    // agree for the branches to land correctly.
    auto branch = [&](int32_t cond, int32_t target) {
        MCond(cond, b);
        MDynBIOEx2(kB, (target - b->count - 2) * 4, b);
    };
    // The low two address bits choose the variant. Both rows use the same one, so the pitch has to
    // be a multiple of 4 for the word stores of the lower row to be aligned too.
    MDynDPIEx2(kAnd, t1, address, 3, 0, b);
    MDynDPIEx2(kCmp, 0, t1, 0, 0, b);
    branch(kNe, ctx->prevStr24Second);
    // Word-aligned rows: a word and a halfword each.
    MDynDPISEx2(kOrr, p0, p0, p1, kLsl, 24, b);
    // With p0 = 0x332211 and p1 = 0x665544 the word is 0x44332211 and this halfword is 0x6655.
    MDynDPISEx2(kMov, t3, 0, p1, kLsr, 8, b);
    MDynDPISEx2(kOrr, p2, p2, p3, kLsl, 24, b);
    MDynDPISEx2(kMov, p3, 0, p3, kLsr, 8, b);
    MDynDPIEx2(kAdd, t2, pitch, 4, 0, b);
    MDynLSIOEx2(kStr, p0, address, 0, b);
    MDynLSROEx2(kStr, p2, address, pitch, kLsl, 0, b);
    MFlag(kHalf, b);
    MDynLSIOEx2(kStr, t3, address, 4, b);
    MFlag(kHalf, b);
    MDynLSROEx2(kStr, p3, address, t2, kLsl, 0, b);
    // Jumps over the second variant, which would otherwise store the already altered registers
    // again.
    branch(kAl, ctx->prevStr24End);
    // Rows at 4k + 2: a halfword and a word each.
    ctx->labelStr24Second = b->count;
    // The same two pixels split the other way: halfword 0x2211 from p0, then word 0x66554433 built
    // from the last byte of p0 and the whole of p1.
    MDynDPISEx2(kMov, t1, 0, p0, kLsr, 16, b);
    MDynDPISEx2(kMov, p1, 0, p1, kLsl, 8, b);
    MDynDPISEx2I3(kOrr, p1, p1, t1, b);
    MDynDPISEx2(kMov, t1, 0, p2, kLsr, 16, b);
    MDynDPISEx2(kMov, p3, 0, p3, kLsl, 8, b);
    MDynDPISEx2I3(kOrr, p3, p3, t1, b);
    MDynDPIEx2(kAdd, t2, pitch, 2, 0, b);
    MFlag(kHalf, b);
    MDynLSIOEx2(kStr, p0, address, 0, b);
    MFlag(kHalf, b);
    MDynLSROEx2(kStr, p2, address, pitch, kLsl, 0, b);
    MDynLSIOEx2(kStr, p1, address, 2, b);
    MDynLSROEx2(kStr, p3, address, t2, kLsl, 0, b);
    ctx->labelStr24End = b->count;
}

// Stores a finished block from fixed registers: pixels in r6, r7, r8 and r14, address in r3, pitch
// in r2, with r9 to r11 as scratch for 24 bits. At 16 bits r6 and r7 hold a row of two pixels
// each. MDynRGBBlock16 and MDynRGBBlock32 leave their results in these registers.
extern "C" PEXLIN_EXPORT void MDynStoreRGBBlock(const MDynPara* para, MDynCompileCtx* ctx) {
    MDynCodeBuffer* b = ctx->code;
    switch (para->pipe.dst.bitsPerPixel) {
    case 24:
        MDyStrRGB24(6, 7, 8, 14, 9, 10, 11, 3, 2, ctx, b);
        break;
    case 32:
        MDyStrRGB32(6, 7, 8, 14, 2, 3, b);
        break;
    case 16:
        MDynLSIOEx2(kStr, 6, 3, 0, b);
        MDynLSROEx2(kStr, 7, 3, 2, kLsl, 0, b);
        break;
    default:
        break;
    }
}

// Stores chroma in the unit the destination kind asks for: a byte, a halfword, or two such units
// one row apart. slot is a byte offset from r13, not an index into the slot table. Kinds that are
// not listed emit nothing.
extern "C" PEXLIN_EXPORT void MDynStorUV(int32_t address, int32_t value, int32_t spare, int32_t slot, MDynCodeBuffer* b,
                const MDynPara* para) {
    const int32_t kind = para->pipe.dst.kind;
    if (kind == 1025 || kind == 769 || (kind >= 0x70000002 && kind <= 0x70000005)) {
        MFlag(kByte, b);
        MDynLSIOEx2(kStr, value, address, 0, b);
    } else if (kind == 1026 || kind == 770) {
        MFlag(kHalf, b);
        MDynLSIOEx2(kStr, value, address, 0, b);
    } else if (kind == 1027 || kind == 771 || kind == 1028 || kind == 772) {
        const int32_t size = (kind == 1027 || kind == 771) ? kByte : kHalf;
        // Both vertical samples travel in one register, the upper in the low half and the lower in
        // the high half. The word at slot is the distance between them, and value is shifted in
        // place, so it is used up afterwards.
        MDynLSIOEx2(kLdr, spare, 13, slot, b);
        MFlag(size, b);
        MDynLSIOEx2(kStr, value, address, 0, b);
        MDynDPISEx2(kMov, value, 0, value, kLsr, 16, b);
        MFlag(size, b);
        MDynLSROEx2(kStr, value, address, spare, kLsl, 0, b);
    }
}

// Stores two horizontally adjacent chroma units at once, hence twice the size that MDynStorUV uses
// for the same kind. It does not write a second row.
extern "C" PEXLIN_EXPORT void MDynStorUVEX(int32_t address, int32_t value, MDynCodeBuffer* b, const MDynPara* para) {
    const int32_t kind = para->pipe.dst.kind;
    if (kind == 1025 || kind == 769 || kind == 1027 || kind == 771) {
        MFlag(kHalf, b);
        MDynLSIOEx2(kStr, value, address, 0, b);
    } else if (kind == 1026 || kind == 770 || kind == 1028 || kind == 772) {
        MDynLSIOEx2(kStr, value, address, 0, b);
    }
}

// Plans which chroma samples of a 2 x 2 block are read and which of them feeds each stored one. In
// the index k bit 0 is the column and bit 1 the row. In storePlan and readPos a value of -1 marks
// a position with nothing to store.
extern "C" PEXLIN_EXPORT void MDyUVUpdateCal2x2(int32_t readPos[4], int32_t readFlags[4], int32_t storePlan[4], const MDynPara* para) {
    for (int32_t k = 0; k < 4; ++k) {
        readPos[k] = readFlags[k] = storePlan[k] = -1;
    }
    if (para->pipe.src.kind == kKindGrey || para->pipe.dst.kind == kKindGrey) {
        return;
    }
    const bool fullH = para->srcHDiv[1] == 1, fullV = para->srcVDiv[1] == 1;
    // Sample 0 is always present. A source halved in both directions has no other; one halved only
    // horizontally also has sample 2.
    int32_t avail[4] = {1, fullH ? 1 : 0, fullV ? 1 : 0, fullH && fullV ? 1 : 0};
    // An RGB destination stores no chroma, so just the read flags are set and the other two arrays
    // stay at -1.
    if (para->pipe.dst.kind == kKindRgb) {
        for (int32_t k = 0; k < 4; ++k) {
            readFlags[k] = avail[k];
        }
        return;
    }
    // A transposed destination has its columns along the block's rows, so the two divisors trade
    // places before they are compared.
    const bool t = para->pipe.transpose != 0;
    const int32_t dh = t ? para->dstVDiv[1] : para->dstHDiv[1];
    const int32_t dv = t ? para->dstHDiv[1] : para->dstVDiv[1];
    const bool planned[4] = {true, dh == 1, dv == 1, dh == 1 && dv == 1};
    int32_t used[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < 4; ++k) {
        if (!planned[k]) {
            continue;
        }
        const int32_t from = MYUVCalPixelShift(k, para);
        readPos[k] = from;
        // A sample the source lacks is replaced by a neighbour. For position 3 the one in the same
        // row, 2, comes first, then 1, then 0; other positions fall back to 0. A source halved
        // only horizontally therefore serves position 3 from sample 2.
        int32_t pick = from;
        if (!avail[pick]) {
            pick = 0;
            if (from == 3) {
                pick = avail[2] ? 2 : avail[1] ? 1 : 0;
            }
        }
        storePlan[k] = pick;
        used[pick] = 1;
    }
    // Read flags are set from the samples really used, so a sample that no stored position needs
    // is not loaded.
    for (int32_t k = 0; k < 4; ++k) {
        readFlags[k] = used[k];
    }
}

// Lays out the stack frame of the stretch code: each slot entry becomes a byte offset from r13,
// and the frame size is returned. It has to run before emitters that read para->slot. Clearing
// first gives slots not used in this mode the offset 0, the same as slot 0, so they must not be
// accessed.
extern "C" PEXLIN_EXPORT int32_t MDynStretchLayout(MDynPara* para, int32_t halfScale) {
    int32_t* s = para->slot;
    for (int32_t i = 0; i < MDYN_STACK_SLOTS; ++i) {
        s[i] = 0;
    }
    // Bytes taken by a group with one word per source plane (P) or per destination plane (Q).
    const int32_t P = 4 * para->pipe.src.planeCount;
    const int32_t Q = 4 * para->pipe.dst.planeCount;
    s[0] = 0;
    s[4] = 4;
    s[2] = 8;
    s[5] = 12;
    s[23] = 16;
    s[8] = 20;
    s[12] = P + 20;
    s[15] = 2 * P + 20;
    const int32_t e = 2 * P + Q + 20;
    s[16] = e;
    s[25] = e + Q;
    const int32_t f = e + Q + 4;
    for (int32_t i = 0; i < 4; ++i) {
        // Four consecutive words, slots 18 to 21. Since g is f + 8, it is the offset of slot 20,
        // and h is the first byte after slot 21.
        s[18 + i] = f + 4 * i;
    }
    const int32_t g = f + 8;
    const int32_t h = g + 8;
    int32_t l;
    // These modes need two plane groups here. Other scales need three groups of four words
    // instead, the column addresses that MDynStretchColumns stores.
    if (halfScale || para->oneToOne) {
        s[13] = h;
        s[17] = h + P;
        l = h + P + Q;
    } else {
        // With three planes on both sides P = Q = 12, so h = 88, the groups begin at 88, 104 and
        // 120, and l = 136. Without dither the frame is 152 bytes.
        s[9] = h;
        s[10] = g + 24;
        s[11] = g + 40;
        l = g + 56;
    }
    if (para->pipe.dither) {
        s[26] = l;
        s[27] = l + 4;
        l += 8;
    }
    // Four scratch words, in which MDynStretchBandSetup keeps r6 to r9.
    for (int32_t i = 0; i < 4; ++i) {
        s[30 + i] = l + 4 * i;
    }
    para->frameSize = l + 16;
    return para->frameSize;
}

} // namespace mpp

namespace mpp {

namespace {

// Byte offset of a plane's word in a slot group.
inline int32_t GroupWord(const MDynPara* para, int32_t slot, int32_t plane) {
    return para->slot[slot] + 4 * plane;
}

} // namespace

} // namespace mpp

using namespace mpp;

// Turns the rectangle's edges in slots 18 to 21 into extents and derives where a row ends. Slots
// 20 and 21 are overwritten with the extents, so the generated code must pass here once per band.
// r0 must still hold the first source plane's pointer, and slot 2 must already be filled by
// MDynStretchBandSetup.
extern "C" PEXLIN_EXPORT void MDynStretchYSetup(int32_t multiplier, const MDynPara* para, MDynCompileCtx* ctx) {
    MDynCodeBuffer* b = ctx->code;
    const int32_t* s = para->slot;
    MDynLSIOEx2(kLdr, 14, 13, s[19], b);
    MDynLSIOEx2(kLdr, 12, 13, s[18], b);
    MDynLSIOEx2(kLdr, 11, 13, s[21], b);
    MDynLSIOEx2(kLdr, 10, 13, s[20], b);
    MDynDPISEx2I3(kSub, 11, 11, 14, b);
    MDynDPISEx2I3(kSub, 10, 10, 12, b);
    MDynDPIEx2(kMov, 9, 0, 0, 0, b);
    // At half scale one step covers two destination pixels, so both counts are halved.
    if (ctx->halfScale) {
        MDynDPISEx2(kMov, 11, 0, 11, kLsr, 1, b);
        MDynDPISEx2(kMov, 10, 0, 10, kLsr, 1, b);
    }
    MDynLSIOEx2(kStr, 11, 13, s[21], b);
    MDynLSIOEx2(kStr, 10, 13, s[20], b);
    MDynLSIOEx2(kStr, 9, 13, s[0], b);
    MMoveConst(9, multiplier, b);
    MDynMulEx2(kMulOp, 9, 10, 9, 0, b);
    // The end is the multiplier times the column count, plus the starting position. The addition
    // can be dropped at half scale because MDynStretchBandSetup sets slot 2 to zero there.
    if (!(para->pipe.xStep == 0x10000u && ctx->halfScale)) {
        MDynLSIOEx2(kLdr, 12, 13, s[2], b);
        MDynDPISEx2I3(kAdd, 9, 9, 12, b);
    }
    MDynLSIOEx2(kStr, 9, 13, s[23], b);
    // The same extent added to the source pointer gives the end as an address.
    MDynDPISEx2I3(kAdd, 10, 0, 9, b);
    MDynLSIOEx2(kStr, 10, 13, s[25], b);
}

// Emits the addresses of count neighbouring scaled columns, both into registers and into the words
// of a slot group. r14 holds the 16.16 position and is not advanced. r6 and r10 to r12 are
// scratch, so they must not appear in registers.
extern "C" PEXLIN_EXPORT void MDynStretchColumns(const int32_t* registers, int32_t count, int32_t plane, int32_t slot,
                                                 MDynCompileCtx* ctx, const MDynPara* para) {
    MDynCodeBuffer* b = ctx->code;
    MDynLSIOEx2(kLdr, 10, 13, GroupWord(para, 12, plane), b);
    MDynLSIOEx2(kLdr, 11, 13, GroupWord(para, 8, plane), b);
    const bool halved = plane > 0 && para->srcHDiv[plane] == 2;
    for (int32_t i = 0; i < count; ++i) {
        // With r14 = 0x8000 and step 0x18000 the columns are 0, 2, 3 and 5. For a plane halved
        // horizontally the shift by 17 divides by two as well, so the last becomes 2.
        MAddConst(6, 14, static_cast<int32_t>(para->pipe.xStep * static_cast<uint32_t>(i)), b);
        MDynDPISEx2(kMov, 6, 0, 6, kLsr, halved ? 17 : 16, b);
        MDynMulEx2(kMulOp, 12, 6, 10, 0, b);
        MDynDPISEx2I3(kAdd, registers[i], 11, 12, b);
        MDynLSIOEx2(kStr, registers[i], 13, para->slot[slot] + 4 * i, b);
    }
}

extern "C" PEXLIN_EXPORT void MDynStepPlanePointer(int32_t reg, int32_t pitch, int32_t plane, int32_t count,
                                                   MDynCompileCtx* ctx, const MDynPara* para) {
    MDynCodeBuffer* b = ctx->code;
    const int32_t div = para->dstHDiv[plane];
    if (para->pipe.transpose) {
        // The step is expressed as a shift, so count / div must be a power of two and not zero.
        // Count 4 with divisor 2 shifts the pitch by 1, and by 2 at half scale.
        const int32_t per = count / div;
        MDynDPISEx2(kAdd, reg, reg, pitch, kLsl, __builtin_ctz(static_cast<uint32_t>(per)) + (ctx->halfScale ? 1 : 0),
                    b);
    } else {
        // The product comes before the division: 4 pixels at 2 bytes per step with divisor 2 are 4
        // bytes, or 8 at half scale.
        const int32_t bytes = count * para->pipe.dst.bytesPerStep[plane] / div;
        MAddConst(reg, reg, ctx->halfScale ? 2 * bytes : bytes, b);
    }
}

// Moves the destination pointer kept in slot group 15 on to the next rows of the scan, using r3
// and, unless transposed, r14. Turned output advances along the destination row in bytes rather
// than by pitches.
extern "C" PEXLIN_EXPORT void MDynStepPlaneSlot(int32_t count, int32_t plane, MDynCompileCtx* ctx,
                                                const MDynPara* para) {
    MDynCodeBuffer* b = ctx->code;
    const bool halved = para->dstVDiv[plane] == 2;
    MDynLSIOEx2(kLdr, 3, 13, GroupWord(para, 15, plane), b);
    if (!para->pipe.transpose) {
        MDynLSIOEx2(kLdr, 14, 13, GroupWord(para, 16, plane), b);
        // The amount is a shift, not a factor: count 2 gives two rows and count 4 gives four, or
        // one and two rows in a vertically halved plane. Other counts need checking before use.
        MDynDPISEx2(kAdd, 3, 3, 14, kLsl, halved ? count / 4 : count / 2, b);
    } else {
        const int32_t bytes = count * para->pipe.dst.bytesPerStep[plane];
        MAddConst(3, 3, halved ? bytes / 2 : bytes, b);
    }
    MDynLSIOEx2(kStr, 3, 13, GroupWord(para, 15, plane), b);
}

namespace {

// Packs R, G, B into dst: 8-bit channels reduced to the destination widths, or channels the
// lookup table already reduced.
void PackChannels(int32_t dst, int32_t r, int32_t g, int32_t b, int32_t bitOffset, int32_t op, MDynCodeBuffer* buffer,
                  const MDynPara* para) {
    if (para->byteClamp) {
        MDyRGBComponentToRGB(dst, r, g, b, bitOffset, op, buffer, para);
    } else {
        MDyRGBComponentToRGB16(dst, r, g, b, bitOffset, op, buffer, para);
    }
}

// The block registers of a 2 x 2 RGB block: r6, r7, r8, r14.
constexpr int32_t kBlockRegs[4] = {6, 7, 8, 14};

} // namespace

// Packs one pixel of a 2 x 2 block according to its index. 32-bit pixels are stored at once.
// 24-bit ones are left in the block registers and 16-bit ones are gathered in word and spare, so
// both still need a store such as MDynStoreRGBBlock.
extern "C" PEXLIN_EXPORT void StrRGBStretch(int32_t address, int32_t r, int32_t g, int32_t b, int32_t pitch,
                                            int32_t word, int32_t spare, int32_t subPixel, int32_t op16,
                                            MDynCodeBuffer* buffer, const MDynPara* para) {
    switch (para->pipe.dst.bitsPerPixel) {
    case 24: {
        int32_t k = subPixel & 3;
        if (para->pipe.mirror && k >= 2) {
            k ^= 1;
        }
        PackChannels(kBlockRegs[k], r, g, b, 0, kMov, buffer, para);
        break;
    }
    case 32:
        PackChannels(word, r, g, b, 0, kMov, buffer, para);
        switch (subPixel & 3) {
        case 0:
            MDynLSIOEx2(kStr, word, address, 0, buffer);
            break;
        case 1:
            MDynLSIOEx2(kStr, word, address, 4, buffer);
            break;
        case 2:
            MDynLSROEx2(kStr, word, address, pitch, kLsl, 0, buffer);
            break;
        default:
            MDynDPIEx2(kAdd, spare, pitch, 4, 0, buffer);
            MDynLSROEx2(kStr, word, address, spare, kLsl, 0, buffer);
            break;
        }
        break;
    case 16:
        // word collects the upper row and spare the lower, the odd pixel in the high half. op16
        // must be kOrr for the odd pixel, since kMov would wipe out the even one.
        PackChannels(subPixel < 2 ? word : spare, r, g, b, (subPixel & 1) * 16, op16, buffer, para);
        break;
    default:
        break;
    }
}

namespace {

// The four source pixels of a block as (register, high half): four registers, or two registers
// that hold two 16-bit pixels each (p2 and p3 none).
void BlockPixels(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t reg[4], int32_t high[4]) {
    // Two 16-bit pixels per register give p0, p0, p1, p1 with low and high halves alternating;
    // four separate registers use the low half throughout.
    const bool paired = p2 == kNone || p3 == kNone;
    const int32_t four[4] = {p0, p1, p2, p3};
    for (int32_t i = 0; i < 4; ++i) {
        reg[i] = paired ? (i < 2 ? p0 : p1) : four[i];
        high[i] = paired ? (i & 1) : 0;
    }
}

void MoveIfOther(int32_t rd, int32_t rm, MDynCodeBuffer* b) {
    if (rd != rm) {
        MDynDPISEx2I3(kMov, rd, 0, rm, b);
    }
}

} // namespace

// Packs a block for a 16-bit destination into r6 (upper row) and r7 (lower row), the left pixel in
// the low half.
extern "C" PEXLIN_EXPORT void MDynRGBBlock16(int32_t bitOffset, int32_t op, int32_t p0, int32_t p1, int32_t p2,
                                             int32_t p3, const MDynPara* para, MDynCompileCtx* ctx) {
    MDynCodeBuffer* b = ctx->code;
    const bool paired = p2 == kNone || p3 == kNone;
    // Equal layouts need no channel work. Separate pixels are joined by OR, which relies on p0 and
    // p2 having zeros in their upper halves, as halfword loads leave them. r6 is written before
    // the lower row is read, so that row must not arrive in r6.
    if (MSameRGB(para)) {
        if (paired) {
            MoveIfOther(6, p0, b);
            MoveIfOther(7, p1, b);
        } else {
            MDynDPISEx2(kOrr, 6, p0, p1, kLsl, 16, b);
            MDynDPISEx2(kOrr, 7, p2, p3, kLsl, 16, b);
        }
        return;
    }
    int32_t reg[4], high[4];
    BlockPixels(p0, p1, p2, p3, reg, high);
    // r7 is free while r6 is formed; the first pixel's register is free afterwards.
    MDyRGB_16_32ToRGB(6, reg[0], 7, high[0], bitOffset, op, b, para);
    // The right pixel is always added with OR, whatever op says, because the left one already
    // occupies the low half.
    MDyRGB_16_32ToRGB(6, reg[1], 7, high[1], bitOffset + 16, kOrr, b, para);
    MDyRGB_16_32ToRGB(7, reg[2], reg[0], high[2], bitOffset, op, b, para);
    MDyRGB_16_32ToRGB(7, reg[3], reg[0], high[3], bitOffset + 16, kOrr, b, para);
}

// Packs a block into one register per pixel, r6, r7, r8 and r14, as MDynStoreRGBBlock expects for
// 24 and 32 bits.
extern "C" PEXLIN_EXPORT void MDynRGBBlock32(int32_t bitOffset, int32_t op, int32_t p0, int32_t p1, int32_t p2,
                                             int32_t p3, const MDynPara* para, MDynCompileCtx* ctx) {
    MDynCodeBuffer* b = ctx->code;
    int32_t reg[4], high[4];
    BlockPixels(p0, p1, p2, p3, reg, high);
    // The moves run from the first pixel to the last, so an input must not sit in a block register
    // that an earlier move fills.
    if (MSameRGB(para)) {
        for (int32_t i = 0; i < 4; ++i) {
            MoveIfOther(kBlockRegs[i], reg[i], b);
        }
        return;
    }
    // r14 is free until the last pixel, which borrows the register of the first.
    for (int32_t i = 0; i < 4; ++i) {
        MDyRGB_16_32ToRGB(kBlockRegs[i], reg[i], i < 3 ? 14 : reg[0], high[i], bitOffset, op, b, para);
    }
}

// Emits the column addresses of the next count pixels and moves the position in slot 5 past them.
// plane 3 asks for all three planes, 0 to 2 for a single one; a source without three planes is
// treated as one. Each call advances the position, also when it handles just one plane.
extern "C" PEXLIN_EXPORT void MDynStretchColumnsAll(int32_t count, int32_t plane, MDynCompileCtx* ctx,
                                                    const MDynPara* para) {
    MDynCodeBuffer* b = ctx->code;
    // Column i of a plane goes to register {r0, r1, r2, r5}[i] and to word i of the plane's slot
    // (9, 10, 11); plane 0 comes last, so its columns stay in the registers.
    static const int32_t kColumnRegs[4] = {0, 1, 2, 5};
    // Four is the limit of both the register list and the words in a slot group.
    const int32_t n = count < 0 ? 0 : count > 4 ? 4 : count;
    MDynLSIOEx2(kLdr, 14, 13, para->slot[5], b);
    if (para->pipe.src.planeCount == 3) {
        for (int32_t pl = 2; pl >= 0; --pl) {
            if (plane == 3 || plane == pl) {
                MDynStretchColumns(kColumnRegs, n, pl, 9 + pl, ctx, para);
            }
        }
    } else {
        MDynStretchColumns(kColumnRegs, n, 0, 9, ctx, para);
    }
    // MDynStretchColumns leaves r14 unchanged, so one addition of n steps suffices: four columns
    // at 0x8000 add 0x20000.
    MAddConst(14, 14, static_cast<int32_t>(para->pipe.xStep * static_cast<uint32_t>(n)), b);
    MDynLSIOEx2(kStr, 14, 13, para->slot[5], b);
}

// Prepares a band: saves the destination pointers from r3 onwards, computes the starting source
// positions and, where no column table is used, moves the source pointers in r0 onwards. r6 to r9
// are restored at the end, while r10 to r12 are overwritten.
extern "C" PEXLIN_EXPORT void MDynStretchBandSetup(int32_t count, MDynCompileCtx* ctx, const MDynPara* para) {
    MDynCodeBuffer* b = ctx->code;
    const int32_t* s = para->slot;
    const MPPPipeline& pipe = para->pipe;
    const int32_t dstPlanes = pipe.dst.planeCount == 3 ? 3 : 1;
    if (pipe.mirror) {
        // The block's first destination column is its leftmost one: whole samples along the
        // destination's own x (a two-plane pair is never split).
        for (int32_t i = 0; i < dstPlanes; ++i) {
            const int32_t bps = pipe.dst.bytesPerStep[i];
            const int32_t across = pipe.transpose ? para->dstVDiv[i] : para->dstHDiv[i];
            const int32_t pull = ctx->halfScale ? (2 * count - 1) * bps : ((count - 1) / (i > 0 ? across : 1)) * bps;
            MAddConst(3 + i, 3 + i, pull, b);
        }
    }
    // From here on slot group 15 holds the destination pointers that MDynStepPlaneSlot advances.
    MDynFrameGroup(kStm, 3, dstPlanes, s[15], b);
    // r6-r9 are kept in the scratch words while the accumulators are formed.
    MDynFrameGroup(kStm, 6, 4, s[30], b);
    MDynLSIOEx2(kLdr, 6, 13, s[18], b);
    MDynLSIOEx2(kLdr, 7, 13, s[19], b);
    const int32_t regs[2] = {9, 10};
    const int32_t starts[2] = {6, 7};
    const int32_t origins[2] = {pipe.scanDstOriginX, pipe.scanDstOriginY};
    const int32_t sources[2] = {pipe.cropSrcOriginX, pipe.cropSrcOriginY};
    const uint32_t steps[2] = {pipe.xStep, pipe.yStep};
    for (int32_t k = 0; k < 2; ++k) {
        // Position = (start - destination origin) * step + source origin in 16.16. Start 12,
        // origin 4, step 0x8000 and source origin 10 give 14, or 0xe0000. Slot 2 receives x and
        // slot 4 receives y.
        MSubConst(regs[k], starts[k], origins[k], b);
        MMoveConst(12, static_cast<int32_t>(steps[k]), b);
        MDynMulEx2(kMulOp, regs[k], regs[k], 12, 0, b);
        MAddConst(regs[k], regs[k], static_cast<int32_t>(static_cast<uint32_t>(sources[k]) << 16), b);
        MDynLSIOEx2(kStr, regs[k], 13, s[k == 0 ? 2 : 4], b);
    }
    if (para->oneToOne || ctx->halfScale) {
        // Source planes moved to the band's first pixel: whole chroma samples, then bytes.
        const int32_t srcPlanes = pipe.src.planeCount == 3 ? 3 : 1;
        for (int32_t i = 0; i < srcPlanes; ++i) {
            // Dividing before multiplying keeps the offset on a whole sample: column 15 in a
            // halved plane with 2 bytes per step gives 7 * 2 = 14, whereas the other order would
            // land inside a pair.
            MDynDPISEx2(kMov, 11, 0, 9, kAsr, 16, b);
            MDivConst(11, 11, 6, para->srcHDiv[i], b);
            MMulConst(11, 11, 6, pipe.src.bytesPerStep[i], b);
            MDynDPISEx2(kMov, 12, 0, 10, kAsr, 16, b);
            MDivConst(12, 12, 6, para->srcVDiv[i], b);
            MDynLSIOEx2(kLdr, 8, 13, s[12] + 4 * i, b);
            MDynMulEx2(kMulOp, 12, 12, 8, 0, b);
            MDynDPISEx2I3(kAdd, i, i, 11, b);
            MDynDPISEx2I3(kAdd, i, i, 12, b);
        }
        // The offset is now part of the pointers, so the positions restart at zero; otherwise it
        // would count twice.
        MDynDPIEx2(kMov, 9, 0, 0, 0, b);
        MDynLSIOEx2(kStr, 9, 13, s[2], b);
        MDynLSIOEx2(kStr, 9, 13, s[4], b);
    }
    // Must come last, since the steps above use r6 to r9 freely.
    MDynFrameGroup(kLdm, 6, 4, s[30], b);
}
