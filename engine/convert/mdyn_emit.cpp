// A32 instruction emitter: encoders, emitting wrappers, buffer operations and constant emitters.
#include <string.h>

#include "mpp_internal.h"

using namespace mpp;

namespace {

// Condition-flag setting bit: compares always set it.
inline uint32_t SBit(int32_t op, int32_t s) {
    // Opcodes 8 to 11 are TST, TEQ, CMP and CMN. With the S bit clear, those bit patterns decode
    // as unrelated instructions, so the caller's s is ignored for them.
    return (op >= 8 && op <= 11) ? 1u : U(s) & 1u;
}

// Common exit for the wrappers that emit one instruction. A null write pointer means a measuring
// pass: the word is counted and dropped, so running the same calls twice gives first the size and
// then the code.
int32_t Emit(uint32_t word, MDynCodeBuffer* buffer) {
    ++buffer->count;
    if (buffer->write != nullptr) {
        *buffer->write++ = word;
        // A condition and its flags cover one written word. Resetting them here means that a
        // sequence which should be conditional needs MCond before each of its instructions.
        buffer->cond = kAl;
        buffer->flags = 0;
    }
    return 0;
}

inline int32_t Cond(const MDynCodeBuffer* b) {
    return b->cond;
}

// Piece k of a value split by MGetBits: the byte and its rotation field.
inline uint32_t Piece(uint32_t value, int32_t shift, int32_t k) {
    // Positions of 32 and above are answered with 0 because shifting a 32-bit value that far is
    // undefined.
    const int32_t at = shift + 8 * k;
    return at >= 32 ? 0u : (value >> at) & 0xffu;
}

// Half the left shift, as MDynDPI expects it. The division loses nothing because MGetBits returns
// an even shift.
inline int32_t PieceR(int32_t shift, int32_t k) {
    return (shift + 8 * k) / 2;
}

// Unsigned subtraction keeps the most negative int32_t well defined: it gives 0x80000000 instead
// of overflowing.
inline uint32_t Negate(int32_t v) {
    return 0u - U(v);
}

} // namespace

namespace mpp {

// Does nothing in a measuring pass, where the condition cannot change the word count. Call it
// directly before the instruction it is meant for, since the next written instruction resets it.
void MCond(int32_t cond, MDynCodeBuffer* buffer) {
    if (buffer != nullptr && buffer->write != nullptr) {
        buffer->cond = cond;
    }
}

void MFlag(int32_t flags, MDynCodeBuffer* buffer) {
    if (buffer != nullptr && buffer->write != nullptr) {
        buffer->flags = flags;
    }
}

// Returns the width of the span holding the set bits, measured from an even position stored in
// shift, because A32 immediates rotate by even amounts only. A result of 8 or less fits one
// immediate: 0x104 gives shift 2 and span 7, while 0x102 gives shift 0 and span 9 and needs two
// pieces.
int32_t MGetBits(uint32_t value, int32_t* shift) {
    // The bit-counting builtins are undefined for 0. Reporting span 1 also makes callers emit a
    // single instruction with immediate 0.
    if (value == 0) {
        *shift = 0;
        return 1;
    }
    const int32_t tz = __builtin_ctz(value) & ~1;
    const int32_t top = 32 - __builtin_clz(value);
    *shift = tz;
    return top - tz;
}

} // namespace mpp

extern "C" {

// The fields are merged without masks, so registers must be 0 to 15 and amount 0 to 31; anything
// larger spills into the neighbouring field.
PEXLIN_EXPORT uint32_t MDynDPIS(int32_t op, int32_t cond, int32_t s, int32_t rd, int32_t rn, int32_t rm,
                                int32_t shiftType, int32_t amount) {
    return U(cond) << 28 | U(op) << 21 | SBit(op, s) << 20 | U(rn) << 16 | U(rd) << 12 | U(amount) << 7 |
           U(shiftType) << 5 | U(rm);
}

PEXLIN_EXPORT uint32_t MDynDPRS(int32_t op, int32_t cond, int32_t s, int32_t rd, int32_t rn, int32_t rm,
                                int32_t shiftType, int32_t rs) {
    if (op == kQadd || op == kQsub || op == kQdadd || op == kQdsub) {
        // The saturating codes are scaled to bit 20 but the field starts at bit 21, hence the
        // halving. This form has no shift and no S bit, so shiftType, rs and s are ignored.
        return U(cond) << 28 | U(op / 2) << 21 | U(rn) << 16 | U(rd) << 12 | 0x50u | U(rm);
    }
    return U(cond) << 28 | U(op) << 21 | SBit(op, s) << 20 | U(rn) << 16 | U(rd) << 12 | U(rs) << 8 |
           U(shiftType) << 5 | 0x10u | U(rm);
}

PEXLIN_EXPORT uint32_t MDynDPI(int32_t op, int32_t cond, int32_t s, int32_t rd, int32_t rn, int32_t imm8, int32_t r) {
    // The hardware rotates right by twice this field, while r is half a left shift, so the field
    // is 16 - r. For 0x3FC00 the byte is 0xFF at shift 10: r is 5, the field is 11, and rotating
    // right by 22 equals shifting left by 10.
    const uint32_t rot = (r >= 1 && r <= 15) ? U(16 - r) : 0u;
    return U(cond) << 28 | 0x2000000u | U(op) << 21 | SBit(op, s) << 20 | U(rn) << 16 | U(rd) << 12 | rot << 8 |
           (U(imm8) & 0xffu);
}

// Multiplies place the destination at bit 16 and the accumulator at bit 12, the reverse of rd and
// rn in the data-processing encoders. rn is used for kMla only.
PEXLIN_EXPORT uint32_t MDynMul(int32_t op, int32_t cond, int32_t s, int32_t rd, int32_t rm, int32_t rs, int32_t rn) {
    uint32_t w = U(cond) << 28 | (U(s) & 1u) << 20 | U(rd) << 16 | U(rs) << 8 | 0x90u | U(rm);
    if (op == kMla) {
        w |= 0x200000u | U(rn) << 12;
    }
    return w;
}

PEXLIN_EXPORT uint32_t MDynMull(int32_t op, int32_t cond, int32_t s, int32_t rdLo, int32_t rdHi, int32_t rm,
                                int32_t rs) {
    return U(cond) << 28 | U(op) << 21 | (U(s) & 1u) << 20 | U(rdHi) << 16 | U(rdLo) << 12 | U(rs) << 8 | 0x90u |
           U(rm);
}

// The sign of offset becomes the up bit and its magnitude the immediate. The magnitude is cut to
// the field without a report, so callers must keep it within 4095 for words and bytes, and within
// 255 for the halfword, signed and doubleword forms.
PEXLIN_EXPORT uint32_t MDynLSIO(int32_t op, int32_t cond, int32_t flags, int32_t rd, int32_t rn, int32_t offset) {
    const uint32_t up = offset >= 0 ? 1u : 0u;
    const uint32_t mag = offset >= 0 ? U(offset) : Negate(offset);
    // PLD sits in the unconditional instruction space, so neither cond nor flags take part.
    if (op == kPld) {
        return 0xf5d0f000u | up << 23 | U(rn) << 16 | (mag & 0xfffu);
    }
    const uint32_t load = op == kLdr ? 1u : 0u;
    const uint32_t w = U(flags) & 1u;
    const uint32_t p = (flags & kPostIndex) != 0 ? 0u : 1u;
    // Tested before the halfword case because doubleword transfers have their own low bits: the
    // load bit stays 0 for both directions and 0xd0 or 0xf0 tells load from store. Only plain
    // offset addressing is produced here.
    if ((flags & kDouble) != 0) {
        const uint32_t low = load ? 0xd0u : 0xf0u;
        return U(cond) << 28 | 1u << 24 | up << 23 | 0x400000u | U(rn) << 16 | U(rd) << 12 | (mag & 0xf0u) << 4 |
               low | (mag & 0xfu);
    }
    if ((flags & (kHalf | kSigned)) != 0) {
        const uint32_t h = (flags & kHalf) != 0 ? 1u : 0u;
        const uint32_t sg = (flags & kSigned) != 0 ? 1u : 0u;
        // These forms split the 8-bit offset into two nibbles around the opcode bits: 0x34 puts 3
        // at bit 8 and 4 at bit 0. Bit 22 selects the immediate form over the register form.
        return U(cond) << 28 | p << 24 | up << 23 | 0x400000u | w << 21 | load << 20 | U(rn) << 16 | U(rd) << 12 |
               (mag & 0xf0u) << 4 | 0x90u | sg << 6 | h << 5 | (mag & 0xfu);
    }
    const uint32_t b = (flags & kByte) != 0 ? 1u : 0u;
    return U(cond) << 28 | 0x4000000u | p << 24 | up << 23 | b << 22 | w << 21 | load << 20 | U(rn) << 16 |
           U(rd) << 12 | (mag & 0xfffu);
}

PEXLIN_EXPORT uint32_t MDynLSRO(int32_t op, int32_t cond, int32_t flags, int32_t rd, int32_t rn, int32_t rm,
                                int32_t shiftType, int32_t amount) {
    // A negative rm means that the register is subtracted, so -3 subtracts r3. Register 0 has no
    // negative form and can only be added.
    const uint32_t up = rm >= 0 ? 1u : 0u;
    const uint32_t reg = rm >= 0 ? U(rm) : Negate(rm);
    if (op == kPld) {
        return 0xf7d0f000u | up << 23 | U(rn) << 16 | U(amount) << 7 | U(shiftType) << 5 | reg;
    }
    const uint32_t load = op == kLdr ? 1u : 0u;
    const uint32_t w = U(flags) & 1u;
    const uint32_t p = (flags & kPostIndex) != 0 ? 0u : 1u;
    // The doubleword, halfword and signed forms have no room for a shifted index, so shiftType and
    // amount are ignored in both branches.
    if ((flags & kDouble) != 0) {
        const uint32_t low = load ? 0xd0u : 0xf0u;
        return U(cond) << 28 | 1u << 24 | up << 23 | U(rn) << 16 | U(rd) << 12 | low | reg;
    }
    if ((flags & (kHalf | kSigned)) != 0) {
        const uint32_t h = (flags & kHalf) != 0 ? 1u : 0u;
        const uint32_t sg = (flags & kSigned) != 0 ? 1u : 0u;
        return U(cond) << 28 | p << 24 | up << 23 | w << 21 | load << 20 | U(rn) << 16 | U(rd) << 12 | 0x90u |
               sg << 6 | h << 5 | reg;
    }
    const uint32_t b = (flags & kByte) != 0 ? 1u : 0u;
    return U(cond) << 28 | 0x6000000u | p << 24 | up << 23 | b << 22 | w << 21 | load << 20 | U(rn) << 16 |
           U(rd) << 12 | U(amount) << 7 | U(shiftType) << 5 | reg;
}

PEXLIN_EXPORT uint32_t MDynLSM(int32_t op, int32_t cond, int32_t flags, int32_t rn, int32_t registerList) {
    const uint32_t load = op == kLdm ? 1u : 0u;
    int32_t mode = flags & 7;
    // Full descending depends on direction: loads become increment-after and stores
    // decrement-before. The same flag therefore serves a push and its matching pop.
    if (mode == kFD) {
        mode = load ? kIA : kDB;
    }
    const uint32_t p = (mode == kDB || mode == kIB) ? 1u : 0u;
    const uint32_t up = (mode == kIA || mode == kIB) ? 1u : 0u;
    const uint32_t w = (flags & kBlockWriteBack) != 0 ? 1u : 0u;
    return U(cond) << 28 | 0x8000000u | p << 24 | up << 23 | w << 21 | load << 20 | U(rn) << 16 |
           (U(registerList) & 0xffffu);
}

// byteOffset must already be relative to the PC, which reads as the address of the branch plus 8:
// a branch to itself passes -8 and encodes 0xfffffe. The field holds 24 bits of word offset, about
// 32 MB either way, and higher bits are cut off.
PEXLIN_EXPORT uint32_t MDynBIO(int32_t op, int32_t cond, int32_t byteOffset) {
    const uint32_t imm = (U(byteOffset >> 2)) & 0xffffffu;
    if (op == kBlx) {
        // BLX with an immediate switches to Thumb, whose targets may be halfword aligned, so bit 1
        // of the offset goes to bit 24. It has no condition field.
        return 0xfa000000u | ((U(byteOffset) >> 1) & 1u) << 24 | imm;
    }
    uint32_t w = U(cond) << 28 | 0xa000000u | imm;
    if (op == kBl) {
        w |= 0x1000000u;
    }
    return w;
}

PEXLIN_EXPORT uint32_t MDynBRO(int32_t op, int32_t cond, int32_t rm) {
    return U(cond) << 28 | (op == kBlx ? 0x12fff30u : 0x12fff10u) | U(rm);
}

// x and y pick the top (1) or bottom (0) half of rm and rs, and must be 0 or 1 because they are
// shifted in unmasked.
PEXLIN_EXPORT uint32_t MDynDSPMUL(int32_t op, int32_t cond, int32_t rd, int32_t rm, int32_t rs, int32_t rn,
                                  int32_t x, int32_t y) {
    const uint32_t base = U(cond) << 28 | U(rd) << 16 | U(rs) << 8 | U(rm);
    switch (op) {
    case kSmla:
        return base | 0x1000080u | U(rn) << 12 | U(y) << 6 | U(x) << 5;
    // The 64-bit accumulator is split over two registers: rd is its high word and rn its low word.
    case kSmlal_xy:
        return base | 0x1400080u | U(rn) << 12 | U(y) << 6 | U(x) << 5;
    // The SMLAW and SMULW forms use all 32 bits of rm, so x is ignored; bit 5 instead tells the
    // two apart.
    case kSmlaw:
        return base | 0x1200080u | U(rn) << 12 | U(y) << 6;
    case kSmul:
        return base | 0x1600080u | U(y) << 6 | U(x) << 5;
    case kSmulw:
        return base | 0x12000a0u | U(y) << 6;
    case kSmlad:
        return base | 0x7000010u | U(rn) << 12;
    default:
        return base | U(op) << 20 | 0x80u | U(rn) << 12 | U(y) << 6 | U(x) << 5;
    }
}

// The wrappers build the word from the buffer's pending condition and flags before Emit resets
// them. They read the buffer without a null check, unlike MCond and MFlag.
PEXLIN_EXPORT int32_t MDynDPISEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t shiftType,
                                  int32_t amount, MDynCodeBuffer* buffer) {
    return Emit(MDynDPIS(op, Cond(buffer), buffer->flags & 1, rd, rn, rm, shiftType, amount), buffer);
}

PEXLIN_EXPORT int32_t MDynDPISEx2I3(int32_t op, int32_t rd, int32_t rn, int32_t rm, MDynCodeBuffer* buffer) {
    return MDynDPISEx2(op, rd, rn, rm, kLsl, 0, buffer);
}

PEXLIN_EXPORT int32_t MDynDPRSEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t shiftType, int32_t rs,
                                  MDynCodeBuffer* buffer) {
    return Emit(MDynDPRS(op, Cond(buffer), buffer->flags & 1, rd, rn, rm, shiftType, rs), buffer);
}

PEXLIN_EXPORT int32_t MDynDPIEx2(int32_t op, int32_t rd, int32_t rn, int32_t imm8, int32_t r,
                                 MDynCodeBuffer* buffer) {
    return Emit(MDynDPI(op, Cond(buffer), buffer->flags & 1, rd, rn, imm8, r), buffer);
}

PEXLIN_EXPORT int32_t MDynMulEx2(int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn,
                                 MDynCodeBuffer* buffer) {
    return Emit(MDynMul(op, Cond(buffer), buffer->flags & 1, rd, rm, rs, rn), buffer);
}

PEXLIN_EXPORT int32_t MDynMullEx2(int32_t op, int32_t rdLo, int32_t rdHi, int32_t rm, int32_t rs,
                                  MDynCodeBuffer* buffer) {
    return Emit(MDynMull(op, Cond(buffer), buffer->flags & 1, rdLo, rdHi, rm, rs), buffer);
}

// Passes the whole flags word, not just bit 0 as the data-processing wrappers do, because it also
// carries the access size, signedness and indexing mode.
PEXLIN_EXPORT int32_t MDynLSIOEx2(int32_t op, int32_t rd, int32_t rn, int32_t offset, MDynCodeBuffer* buffer) {
    return Emit(MDynLSIO(op, Cond(buffer), buffer->flags, rd, rn, offset), buffer);
}

PEXLIN_EXPORT int32_t MDynLSROEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t shiftType,
                                  int32_t amount, MDynCodeBuffer* buffer) {
    return Emit(MDynLSRO(op, Cond(buffer), buffer->flags, rd, rn, rm, shiftType, amount), buffer);
}

PEXLIN_EXPORT int32_t MDynLSMEx2(int32_t op, int32_t rn, int32_t registerList, MDynCodeBuffer* buffer) {
    return Emit(MDynLSM(op, Cond(buffer), buffer->flags, rn, registerList), buffer);
}

PEXLIN_EXPORT int32_t MDynBIOEx2(int32_t op, int32_t byteOffset, MDynCodeBuffer* buffer) {
    return Emit(MDynBIO(op, Cond(buffer), byteOffset), buffer);
}

PEXLIN_EXPORT int32_t MDynBROEx2(int32_t op, int32_t rm, MDynCodeBuffer* buffer) {
    return Emit(MDynBRO(op, Cond(buffer), rm), buffer);
}

PEXLIN_EXPORT int32_t MDynDSPMULEx2(int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn, int32_t x,
                                    int32_t y, MDynCodeBuffer* buffer) {
    return Emit(MDynDSPMUL(op, Cond(buffer), rd, rm, rs, rn, x, y), buffer);
}

// Appends raw data rounded up to whole words, so 5 bytes take 2 words. It bypasses Emit, so a
// pending condition and flags stay in place for the next instruction.
PEXLIN_EXPORT int32_t MDynTableEx2(const void* data, uint32_t length, MDynCodeBuffer* buffer) {
    const uint32_t words = (length + 3) / 4;
    buffer->count += static_cast<int32_t>(words);
    if (buffer->write != nullptr) {
        // With length 0 the index words - 1 would wrap around, so the clearing is skipped. It must
        // come before the copy, or it would wipe the data bytes in the last word.
        if (length > 0) {
            buffer->write[words - 1] = 0; // padding bytes of the last word
            MMemCpy(buffer->write, data, length);
        }
        buffer->write += words;
    }
    return 0;
}

// Moves the last emitted word n places back and slides the n words before it up by one: A B C D
// with n = 2 becomes A D B C. Words are moved unchanged, so a PC-relative instruction among them
// keeps its old offset. The count stays the same, so the measuring pass has nothing to do.
PEXLIN_EXPORT int32_t MDynCodeMove2(int32_t n, MDynCodeBuffer* buffer) {
    if (buffer->write == nullptr || n <= 0 || n >= buffer->count) {
        return 0;
    }
    uint32_t* last = buffer->write - 1;
    const uint32_t moved = *last;
    // Source and destination overlap when n is above 1, which memmove allows and memcpy does not.
    memmove(last - n + 1, last - n, static_cast<size_t>(n) * sizeof(uint32_t));
    *(last - n) = moved;
    return 0;
}

// Builds the value in one to four instructions. 0x12345 has span 17 and becomes MOV 0x45, ADD
// 0x2300, ADD 0x10000. The number of words depends on the value, so both passes must use the same
// one.
PEXLIN_EXPORT int32_t MMoveConst(int32_t rd, int32_t value, MDynCodeBuffer* buffer) {
    int32_t shift = 0;
    const uint32_t inverted = ~U(value);
    // A negative value whose complement fits one piece takes a single MVN: -1 has complement 0,
    // and -256 has 0xff.
    if (value < 0) {
        const int32_t span = MGetBits(inverted, &shift);
        if (span <= 8) {
            return MDynDPIEx2(kMvn, rd, 0, static_cast<int32_t>(Piece(inverted, shift, 0)), PieceR(shift, 0),
                              buffer);
        }
    }
    const int32_t span = MGetBits(U(value), &shift);
    MDynDPIEx2(kMov, rd, 0, static_cast<int32_t>(Piece(U(value), shift, 0)), PieceR(shift, 0), buffer);
    // A zero byte inside the span still costs an ADD; only bytes above the span are left out.
    for (int32_t k = 1; k <= 3 && span > 8 * k; ++k) {
        MDynDPIEx2(kAdd, rd, rd, static_cast<int32_t>(Piece(U(value), shift, k)), PieceR(shift, k), buffer);
    }
    return 0;
}

// ADD or SUB of a value's pieces.
static int32_t PiecewiseOp(int32_t op, int32_t rd, int32_t rn, uint32_t value, MDynCodeBuffer* buffer) {
    int32_t shift = 0;
    const int32_t span = MGetBits(value, &shift);
    // Only the first instruction reads rn and the rest work on rd, so rn survives when the two
    // differ and may also be the same register.
    MDynDPIEx2(op, rd, rn, static_cast<int32_t>(Piece(value, shift, 0)), PieceR(shift, 0), buffer);
    for (int32_t k = 1; k <= 3 && span > 8 * k; ++k) {
        MDynDPIEx2(op, rd, rd, static_cast<int32_t>(Piece(value, shift, k)), PieceR(shift, k), buffer);
    }
    return 0;
}

// op with the value's pieces; a wide negative value turns to the other op with its magnitude.
static int32_t AddOrSub(int32_t op, int32_t other, int32_t rd, int32_t rn, int32_t value, MDynCodeBuffer* buffer) {
    // Nothing is emitted here, so a pending condition and flags remain set for the next
    // instruction.
    if (value == 0 && rd == rn) {
        return 0;
    }
    int32_t shift = 0;
    // A span above 24 would take four instructions. For -4 the span is 30, so ADD turns into a
    // single SUB of 4. Narrower negatives stay with op and rely on 32-bit wraparound: -0x1000000
    // is one ADD of 0xff000000.
    if (value < 0 && MGetBits(U(value), &shift) > 24) {
        return PiecewiseOp(other, rd, rn, Negate(value), buffer);
    }
    return PiecewiseOp(op, rd, rn, U(value), buffer);
}

PEXLIN_EXPORT int32_t MAddConst(int32_t rd, int32_t rn, int32_t value, MDynCodeBuffer* buffer) {
    return AddOrSub(kAdd, kSub, rd, rn, value, buffer);
}

PEXLIN_EXPORT int32_t MSubConst(int32_t rd, int32_t rn, int32_t value, MDynCodeBuffer* buffer) {
    return AddOrSub(kSub, kAdd, rd, rn, value, buffer);
}

// A mask of 0xffffff00 is too wide for one AND, but its complement 0xff takes a single BIC. A mask
// of all ones gives BIC with 0, a plain copy.
PEXLIN_EXPORT int32_t MAndConst(int32_t rd, int32_t rn, uint32_t mask, MDynCodeBuffer* buffer) {
    int32_t shift = 0;
    if (MGetBits(mask, &shift) <= 8) {
        return MDynDPIEx2(kAnd, rd, rn, static_cast<int32_t>(Piece(mask, shift, 0)), PieceR(shift, 0), buffer);
    }
    // Clear the complement's pieces one rotated byte at a time.
    return PiecewiseOp(kBic, rd, rn, ~mask, buffer);
}

// spare is overwritten when the value needs more than one piece, so it must differ from rn and
// hold nothing still needed.
PEXLIN_EXPORT int32_t MCmpConst(int32_t rn, int32_t spare, int32_t value, MDynCodeBuffer* buffer) {
    int32_t shift = 0;
    if (MGetBits(U(value), &shift) < 9) {
        return MDynDPIEx2(kCmp, 0, rn, static_cast<int32_t>(Piece(U(value), shift, 0)), PieceR(shift, 0), buffer);
    }
    MMoveConst(spare, value, buffer);
    return MDynDPISEx2I3(kCmp, 0, rn, spare, buffer);
}

// Emits exactly one word for width 8 or two for width 16, whatever the value, so code size does
// not depend on the distance. value counts from the first instruction's address plus 8, which is
// what register 15 reads as. 0x3FC fits width 8; 0x404 has span 9 and needs 16.
PEXLIN_EXPORT int32_t MAddPCWithConst(int32_t rd, int32_t value, int32_t width, MDynCodeBuffer* buffer) {
    if (width != 8 && width != 16) {
        return 1;
    }
    int32_t shift = 0;
    const int32_t span = MGetBits(U(value), &shift);
    MDynDPIEx2(kAdd, rd, 15, static_cast<int32_t>(Piece(U(value), shift, 0)), PieceR(shift, 0), buffer);
    if (width == 16) {
        // Emitted even when the second piece is 0, to keep the length fixed.
        MDynDPIEx2(kAdd, rd, rd, static_cast<int32_t>(Piece(U(value), shift, 1)), PieceR(shift, 1), buffer);
    }
    // The same words in both passes; a distance that does not fit is reported, never dropped.
    return (buffer->write != nullptr && (value < 0 || span > width)) ? 1 : 0;
}

// The result is a quotient by shift or by a 16-bit fixed-point reciprocal, not a general division.
// Powers of two use an arithmetic shift, which rounds down: -3 divided by 2 gives -2.
PEXLIN_EXPORT int32_t MDivConst(int32_t rd, int32_t rn, int32_t spare, int32_t d, MDynCodeBuffer* buffer) {
    if (d > 0 && (d & (d - 1)) == 0) {
        const int32_t k = __builtin_ctz(U(d));
        // An ASR amount of 0 encodes a shift by 32, so division by 1 needs a plain move or
        // nothing.
        if (k == 0) {
            return rd == rn ? 0 : MDynDPISEx2I3(kMov, rd, 0, rn, buffer);
        }
        return MDynDPISEx2(kMov, rd, 0, rn, kAsr, k, buffer);
    }
    // The three shifted adds multiply by 5, 17 and 257, together 21845, or 0x5555. For 100 that is
    // 101 * 21845 = 2206345, and shifting right by 16 gives 33. The result is exact for dividends
    // from 0 to 65535.
    if (d == 3) {
        MDynDPIEx2(kAdd, rd, rn, 1, 0, buffer);
        MDynDPISEx2(kAdd, rd, rd, rd, kLsl, 2, buffer);
        MDynDPISEx2(kAdd, rd, rd, rd, kLsl, 4, buffer);
        MDynDPISEx2(kAdd, rd, rd, rd, kLsl, 8, buffer);
        return MDynDPISEx2(kMov, rd, 0, rd, kAsr, 16, buffer);
    }
    // The reciprocal must not overwrite the dividend before the multiply reads it, so spare is
    // used when rd and rn are the same; it must then be another register.
    const int32_t t = rd != rn ? rd : spare;
    // The 0 case avoids dividing by zero while emitting; the emitted code then yields -1. For d =
    // 10 the reciprocal is 6553, and 100 gives (101 * 6553 - 1) >> 16 = 10. Truncation limits the
    // range: with d = 10 the result is exact for 0 to 10929.
    MMoveConst(t, d == 0 ? 0 : 0x10000 / d, buffer);
    MDynMulEx2(kMla, t, rn, t, t, buffer);
    MDynDPIEx2(kSub, rd, t, 1, 0, buffer);
    return MDynDPISEx2(kMov, rd, 0, rd, kAsr, 16, buffer);
}

PEXLIN_EXPORT int32_t MMulConst(int32_t rd, int32_t rn, int32_t spare, int32_t m, MDynCodeBuffer* buffer) {
    if (m == 0) {
        return MDynDPIEx2(kMov, rd, 0, 0, 0, buffer);
    }
    const uint32_t mag = m < 0 ? Negate(m) : U(m);
    int32_t k = 0;
    MGetBits(mag, &k);
    uint32_t f = mag >> k;
    // MGetBits returns an even shift, so an odd power of two leaves a factor of 2: 8 gives k = 2
    // and f = 2, corrected to k = 3 and f = 1.
    if (f == 2) {
        k += 1;
        f = 1;
    }
    if (f == 1 || f == 3 || f == 5 || f == 9) {
        if (f == 1) {
            if (k != 0 || rd != rn) {
                MDynDPISEx2(kMov, rd, 0, rn, kLsl, k, buffer);
            }
        } else {
            // The factor equals 1 + (1 << g), so one shifted add produces it.
            const int32_t g = f == 3 ? 1 : f == 5 ? 2 : 3;
            if (k == 0) {
                MDynDPISEx2(kAdd, rd, rn, rn, kLsl, g, buffer);
            } else if (rd == rn) {
                // The shift destroys rn here, so the add works on the shifted value. With separate
                // registers the add below reads the intact rn and shifts by g + k: for 20, k and g
                // are both 2, giving 4n + 16n.
                MDynDPISEx2(kMov, rd, 0, rd, kLsl, k, buffer);
                MDynDPISEx2(kAdd, rd, rd, rd, kLsl, g, buffer);
            } else {
                MDynDPISEx2(kMov, rd, 0, rn, kLsl, k, buffer);
                MDynDPISEx2(kAdd, rd, rd, rn, kLsl, g + k, buffer);
            }
        }
        if (m < 0) {
            // RSB from 0 negates the product built from the magnitude: for -12 the code forms 4n +
            // 8n and then flips the sign.
            MDynDPIEx2(kRsb, rd, rd, 0, 0, buffer);
        }
        return 0;
    }
    const int32_t t = rd == rn ? spare : rd;
    // The signed constant is loaded as it is, since the low 32 bits of the product are right for
    // either sign. spare is touched only when rd and rn coincide, and must then differ from them.
    MMoveConst(t, m, buffer);
    return MDynMulEx2(kMulOp, rd, rn, t, 0, buffer);
}

} // extern "C"
