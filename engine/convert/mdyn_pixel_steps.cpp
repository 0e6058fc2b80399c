// Pixel-step emitters: RGB to YUV by shift-and-add, YUV to RGB through the lookup table, and the
// small planning helpers of a 2 x 2 block.
#include "mpp_internal.h"

namespace mpp {

namespace {

// A row is evaluated as (r*R + g*G + b*B + offset) >> shift; with clamp set, the sum is first
// capped at 0xff00. Evaluate does this on the CPU and EmitWeighted generates instructions for the
// same rows, so a changed weight reaches both.
struct Weights {
    int32_t r, g, b, offset, shift, clamp;
};

// Y, U, V weights per colour space, in the order BT.601 studio, BT.709 studio, BT.601 full, BT.709 full.
const Weights kY[4] = {
    {65, 129, 25, 4096, 8, 0}, {47, 157, 16, 4096, 8, 0}, {77, 150, 29, 128, 8, 1}, {54, 183, 18, 128, 8, 0}};
// The weights of each chroma row add up to zero, so grey input leaves the offset alone: 16384 >> 7
// and 32768 >> 8 both give 128. Keep that balance when changing a row here or in kV.
const Weights kU[4] = {
    {-19, -37, 56, 16384, 7, 0}, {-13, -43, 56, 16384, 7, 0}, {-43, -85, 128, 32768, 8, 1}, {-29, -99, 128, 32768, 8, 0}};
const Weights kV[4] = {
    {56, -47, -9, 16384, 7, 0}, {56, -51, -5, 16384, 7, 0}, {128, -107, -21, 32895, 8, 1}, {32, -29, -3, 8192, 6, 0}};

// The result must follow the row order of the three weight tables. ColourSetIndex numbers the same
// four spaces differently, so the two indices cannot be exchanged.
int32_t StandardIndex(int32_t colourSpace) {
    const int32_t cs = MPPNormalColourSpace(colourSpace);
    const bool bt709 = (cs & 0x20000) != 0;
    const bool full = (cs & 2) != 0;
    return (full ? 2 : 0) + (bt709 ? 1 : 0);
}

// For 8-bit inputs no row's sum drops below zero: the lowest U sum of the first row is 16384 - 56
// * 255 = 2104, which gives 16. The unsigned shift matches the LSR in the emitted code.
int32_t Evaluate(const Weights& w, int32_t r, int32_t g, int32_t b) {
    int32_t v = w.r * r + w.g * g + w.b * b + w.offset;
    if (w.clamp && v > 0xff00) {
        v = 0xff00;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(v) >> w.shift);
}

// Signed binary digits of c (non-adjacent form): c = sum of sign * 2^shift.
int32_t Digits(int32_t c, int32_t sign[12], int32_t shift[12]) {
    int32_t n = 0;
    int32_t k = 0;
    int32_t v = c;
    while (v != 0 && n < 12) {
        if (v & 1) {
            // Both choices leave v divisible by four, so the next digit is zero and few digits are
            // needed. 7 becomes -1 at shift 0 and +1 at shift 3.
            const int32_t d = 2 - (v & 3); // +1 or -1
            sign[n] = d;
            shift[n] = k;
            ++n;
            v -= d;
        }
        v >>= 1;
        ++k;
    }
    return n;
}

// Factors of |c| as in-place steps on one register: 0 = shift left by a, 1 = x + (x << a),
// 2 = (x << a) - x. Returns the step count, or -1 when |c| has no such form within four steps.
int32_t Factor(int32_t c, int32_t kinds[4], int32_t amounts[4], int32_t depth = 0) {
    if (c == 1) {
        return 0;
    }
    // This limit keeps the writes inside the four-entry arrays, and rejecting zero keeps the
    // halving loop below from running forever.
    if (depth >= 4 || c <= 0) {
        return -1;
    }
    if ((c & 1) == 0) {
        int32_t a = 0;
        while ((c & 1) == 0) {
            c >>= 1;
            ++a;
        }
        const int32_t n = Factor(c, kinds + 1, amounts + 1, depth + 1);
        if (n < 0) {
            return -1;
        }
        kinds[0] = 0;
        amounts[0] = a;
        return n + 1;
    }
    for (int32_t a = 1; a <= 8; ++a) {
        const int32_t plus = (1 << a) + 1;
        const int32_t minus = (1 << a) - 1;
        if (c % plus == 0) {
            // A divisor that fits can still lead nowhere, so a failed recursion goes on to the
            // next shift. For 65, dividing by 5 leaves 13, which fails; at a = 6 the factor 65
            // itself matches, and x + (x << 6) is enough.
            const int32_t n = Factor(c / plus, kinds + 1, amounts + 1, depth + 1);
            if (n >= 0) {
                kinds[0] = 1;
                amounts[0] = a;
                return n + 1;
            }
        }
        if (a >= 2 && c % minus == 0) {
            const int32_t n = Factor(c / minus, kinds + 1, amounts + 1, depth + 1);
            if (n >= 0) {
                kinds[0] = 2;
                amounts[0] = a;
                return n + 1;
            }
        }
    }
    return -1;
}

// acc (op)= sign * (x << shift) for every digit of c.
void AddDigits(int32_t acc, int32_t x, int32_t c, bool fresh, MDynCodeBuffer* buffer) {
    int32_t sign[12], shift[12];
    const int32_t n = Digits(c, sign, shift);
    // Start a fresh accumulator with a positive digit.
    int32_t first = -1;
    if (fresh) {
        for (int32_t i = 0; i < n; ++i) {
            if (sign[i] > 0) {
                first = i;
                break;
            }
        }
        // A fresh call needs a positive c: its highest digit is then +1, so first is set before it
        // indexes shift. For c = 7 this emits acc = x << 3, and the loop below subtracts x.
        MDynDPISEx2(kMov, acc, 0, x, kLsl, shift[first], buffer);
    }
    for (int32_t i = 0; i < n; ++i) {
        if (i != first) {
            MDynDPISEx2(sign[i] > 0 ? kAdd : kSub, acc, acc, x, kLsl, shift[i], buffer);
        }
    }
}

// One weighted sum into acc, then the offset, the clamp and the merge into out.
// acc is either a register apart from r, g, b (fresh) or one of them (scaled in place first).
void EmitWeighted(const Weights& w, int32_t out, int32_t acc, int32_t r, int32_t g, int32_t b, int32_t position,
                  int32_t op, MDynCodeBuffer* buffer) {
    const int32_t regs[3] = {r, g, b};
    const int32_t coef[3] = {w.r, w.g, w.b};
    int32_t self = -1;
    for (int32_t c = 0; c < 3; ++c) {
        if (regs[c] == acc) {
            self = c;
        }
    }
    // An input used as accumulator is multiplied in place and so destroyed. Its weight must be one
    // that Factor accepts: 56 becomes a shift by 3 followed by (x << 3) - x.
    if (self >= 0) {
        int32_t kinds[4], amounts[4];
        const int32_t mag = coef[self] < 0 ? -coef[self] : coef[self];
        const int32_t steps = Factor(mag, kinds, amounts);
        for (int32_t i = 0; i < steps; ++i) {
            if (kinds[i] == 0) {
                MDynDPISEx2(kMov, acc, 0, acc, kLsl, amounts[i], buffer);
            } else if (kinds[i] == 1) {
                MDynDPISEx2(kAdd, acc, acc, acc, kLsl, amounts[i], buffer);
            } else {
                MDynDPISEx2(kRsb, acc, acc, acc, kLsl, amounts[i], buffer);
            }
        }
        if (coef[self] < 0) {
            MDynDPIEx2(kRsb, acc, acc, 0, 0, buffer);
        }
    }
    // A register scaled in place already holds its share of the sum, so the other channels must be
    // added to it and not moved over it.
    bool fresh = self < 0;
    // Positive weights first, so that a fresh accumulator starts with a MOV.
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t c = 0; c < 3; ++c) {
            if (c == self || (pass == 0) != (coef[c] > 0)) {
                continue;
            }
            AddDigits(acc, regs[c], coef[c], fresh, buffer);
            fresh = false;
        }
    }
    MAddConst(acc, acc, w.offset, buffer);
    if (w.clamp) {
        MCmpConst(acc, acc, 0xff00, buffer);
        MCond(kGt, buffer);
        MDynDPIEx2(kMov, acc, 0, 0xff, 4, buffer); // 0xff << 8
    }
    MDynRGB2YUVMergeData(out, acc, w.shift, position, op, buffer);
}

// An input register whose weight can be applied in place.
int32_t InPlaceChannel(const Weights& w, int32_t r, int32_t g, int32_t b, int32_t preferred) {
    const int32_t regs[3] = {r, g, b};
    const int32_t coef[3] = {w.r, w.g, w.b};
    int32_t kinds[4], amounts[4];
    for (int32_t c = 0; c < 3; ++c) {
        if (regs[c] == preferred && Factor(coef[c] < 0 ? -coef[c] : coef[c], kinds, amounts) >= 0) {
            return regs[c];
        }
    }
    // Failing the preferred register, the first channel with a suitable weight is taken. In the
    // BT.709 studio Y row 47 and 157 have no such form, so b with weight 16 is used. A new Y row
    // needs at least one suitable weight, because the final return does not test r.
    for (int32_t c = 0; c < 3; ++c) {
        if (Factor(coef[c] < 0 ? -coef[c] : coef[c], kinds, amounts) >= 0) {
            return regs[c];
        }
    }
    return r;
}

} // namespace

int32_t RgbToY(int32_t colourSpace, int32_t r, int32_t g, int32_t b) {
    return Evaluate(kY[StandardIndex(colourSpace)], r, g, b);
}

void RgbToUV(int32_t colourSpace, int32_t r, int32_t g, int32_t b, int32_t* u, int32_t* v) {
    const int32_t i = StandardIndex(colourSpace);
    *u = Evaluate(kU[i], r, g, b);
    *v = Evaluate(kV[i], r, g, b);
}

// Drops the s fraction bits of src and places the rest at bit position of dst; a negative position
// shifts right instead. Except in the single-shift case src is changed too. With an op other than
// kMov dst keeps its old bits, so dst and src must be different registers.
extern "C" PEXLIN_EXPORT void MDynRGB2YUVMergeData(int32_t dst, int32_t src, int32_t s, int32_t position, int32_t op,
                          MDynCodeBuffer* buffer) {
    if (op == kMov) {
        if (position <= 0) {
            MDynDPISEx2(kMov, dst, 0, src, kLsr, s - position, buffer);
        } else {
            // The fraction has to be shifted out before the value moves up. With s = 8 and
            // position = 8 the amounts cancel, and a single move would leave the fraction in the
            // low byte.
            MDynDPISEx2(kMov, src, 0, src, kLsr, s, buffer);
            MDynDPISEx2(kMov, dst, 0, src, kLsl, position, buffer);
        }
        return;
    }
    MDynDPISEx2(kMov, src, 0, src, kLsr, s, buffer);
    if (position >= 0) {
        MDynDPISEx2(kOrr, dst, dst, src, kLsl, position, buffer);
    } else {
        MDynDPISEx2(kOrr, dst, dst, src, kLsr, -position, buffer);
    }
}

extern "C" PEXLIN_EXPORT void MDySmartShift(int32_t rd, int32_t rn, int32_t rm, int32_t amount, int32_t op, MDynCodeBuffer* buffer) {
    if (op != kOrr && op != kMov) {
        return;
    }
    const int32_t n = op == kMov ? 0 : rn;
    if (amount >= 0) {
        MDynDPISEx2(op, rd, n, rm, kLsl, amount, buffer);
    } else {
        MDynDPISEx2(op, rd, n, rm, kLsr, -amount, buffer);
    }
}

extern "C" PEXLIN_EXPORT void MDyRGBToY(int32_t y, int32_t r, int32_t g, int32_t b, int32_t position, int32_t op, MDynCodeBuffer* buffer,
               const MDynPara* para) {
    const Weights& w = kY[StandardIndex(para->dstDesc.depth)];
    // y can be the accumulator only if it is not an input and its old bits are not wanted.
    // Otherwise one of r, g, b is overwritten, so chroma that needs the same inputs must be
    // emitted before this call.
    const bool apart = y != r && y != g && y != b && !(op == kOrr);
    const int32_t acc = apart ? y : InPlaceChannel(w, r, g, b, y);
    EmitWeighted(w, y, acc, r, g, b, position, op, buffer);
}

extern "C" PEXLIN_EXPORT void MDyRGBToUV(int32_t u, int32_t v, int32_t r, int32_t g, int32_t b, int32_t spare, int32_t position, int32_t op,
                MDynCodeBuffer* buffer, const MDynPara* para) {
    const int32_t i = StandardIndex(para->dstDesc.depth);
    // With kOrr the output holds bits to keep, so the sum is built in spare. U and V can share
    // spare because each sum is merged before the next starts, but it must not be one of r, g, b
    // while V is still to come.
    auto apart = [&](int32_t out) { return out != r && out != g && out != b && op == kMov; };
    // U first, never into an input that V still needs.
    if (u != kNone) {
        EmitWeighted(kU[i], u, apart(u) ? u : spare, r, g, b, position, op, buffer);
    }
    if (v != kNone) {
        EmitWeighted(kV[i], v, apart(v) ? v : spare, r, g, b, position, op, buffer);
    }
}

void MUV2CrCgCbOffsetEx(int32_t u, int32_t v, int32_t outV, int32_t outU, int32_t table, int32_t spare,
                        int32_t uIndex, int32_t vIndex, MDynCompileCtx* ctx, MDynCodeBuffer* buffer) {
    if (table == kNone) {
        const int32_t at = buffer->count;
        // Positions count words, hence the factor 4, and the 2 allows for the ARM program counter
        // reading two instructions ahead. Emission goes on after a failure, so the caller has to
        // check tooFar.
        if (MAddPCWithConst(spare, (ctx->prevTable - at - 2) * 4, 16, buffer) != 0) {
            ctx->tooFar = 1;
        }
        table = spare;
    }
    // Adding the table's start turns the sample into a word index, so u and v lose their samples.
    // outU is written before v is used and must therefore be neither v nor the table register.
    MAddConst(u, u, uIndex, buffer);
    MDynLSROEx2(kLdr, outU, table, u, kLsl, 2, buffer);
    MAddConst(v, v, vIndex, buffer);
    MDynLSROEx2(kLdr, outV, table, v, kLsl, 2, buffer);
}

void MCrCgCbOffset2RGBEx(int32_t y, int32_t g, int32_t b, int32_t vWord, int32_t uWord, int32_t table,
                         int32_t spare, const int32_t dither[3], int32_t withDither, MDynCompileCtx* ctx,
                         MDynCodeBuffer* buffer, const MDynPara* para) {
    if (table == kNone) {
        const int32_t at = buffer->count;
        if (MAddPCWithConst(spare, (ctx->prevTable - at - 2) * 4, 16, buffer) != 0) {
            ctx->tooFar = 1;
        }
        table = spare;
    }
    MAddConst(y, y, para->yTableIndex, buffer);
    MDynLSROEx2(kLdr, y, table, y, kLsl, 2, buffer);
    // The high half of uWord belongs to blue, that of vWord to red, and both low halves to green.
    // One add sums the green parts, and the shift by 16 below lifts them to the scale of y and
    // discards the high half. Red goes last because it overwrites y, which blue and green still
    // need.
    MDynDPISEx2I3(kAdd, g, uWord, vWord, buffer);
    MDynDPISEx2I3(kAdd, b, y, uWord, buffer);
    MDynDPISEx2(kAdd, g, y, g, kLsl, 16, buffer);
    MDynDPISEx2I3(kAdd, y, y, vWord, buffer);
    const bool sixteen = ChannelWidthTable(para);
    int32_t k[3]; // R, G, B
    for (int32_t c = 0; c < 3; ++c) {
        // The integer part starts at bit 20. A 5-bit channel shifts by 23 and a 6-bit one by 22,
        // which indexes the clamp table with the value divided by 8 or 4.
        k[c] = sixteen ? 28 - para->dstMaskSize[c] : 20;
    }
    if (withDither && dither != nullptr) {
        MDynDPISEx2I3(kAdd, y, y, dither[0], buffer);
        MDynDPISEx2I3(kAdd, b, b, dither[2], buffer);
        MDynDPISEx2I3(kAdd, g, g, dither[1], buffer);
        const int32_t ch[3] = {y, g, b};
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t width = para->dstMaskSize[c];
            // These are the bits the table index drops, 7 << 20 for a 5-bit channel, kept so that
            // a later call can add them back. They must be saved before the loads overwrite y, g
            // and b.
            const uint32_t mask = ((1u << (8 - width)) - 1u) << 20;
            MAndConst(dither[c], ch[c], mask, buffer);
        }
    }
    MFlag(kByte, buffer);
    MDynLSROEx2(kLdr, y, table, y, kLsr, k[0], buffer);
    MFlag(kByte, buffer);
    MDynLSROEx2(kLdr, b, table, b, kLsr, k[2], buffer);
    MFlag(kByte, buffer);
    MDynLSROEx2(kLdr, g, table, g, kLsr, k[1], buffer);
}

int32_t MSameRGB(const MDynPara* para) {
    const MPPChannelBlock& s = para->pipe.src;
    const MPPChannelBlock& d = para->pipe.dst;
    return s.kind == kKindRgb && d.kind == kKindRgb && s.bitsPerPixel == d.bitsPerPixel &&
                   para->srcDesc.word4 == para->dstDesc.word4 && para->srcDesc.word5 == para->dstDesc.word5
               ? 1
               : 0;
}

int32_t MYUVCalPixelShift(int32_t subPixel, const MDynPara* para) {
    int32_t p = subPixel;
    // Swapping 1 and 2 reflects the block on its diagonal. This has to precede the mirror: with
    // both set, 1 becomes 2 and then 3, while the other order would give 0.
    if (para->pipe.transpose) {
        p = p == 1 ? 2 : p == 2 ? 1 : p;
    }
    if (para->pipe.mirror) {
        p ^= 1;
    }
    return p;
}

} // namespace mpp
