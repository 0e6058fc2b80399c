// Pipeline set-up: formats, steps, aspect fit, lookup table, kind adjustment and the choice of a
// fixed routine or a compiler.
#include <stdint.h>
#include <string.h>

#include "mpp_internal.h"

namespace mpp {

namespace {

// Gives a / b as an unsigned 16.16 fixed-point number, rounded down: 640 source columns over 320
// destination columns give 0x20000, or 2.0. A ratio of 65536 or more would not fit in 32 bits and
// is held at the largest value. A ratio below 1 / 65536 gives 0, which Build rejects before it
// divides by a step.
uint32_t Step(int32_t a, int32_t b) {
    const double v = static_cast<double>(a) / b * 65536.0;
    return v >= 4294967295.0 ? 0xffffffffu : static_cast<uint32_t>(v);
}

int32_t Clamp128(int32_t v) {
    return v < -128 ? -128 : v > 128 ? 128 : v;
}

bool TwoPlane(uint32_t kind) {
    return kind == 0x70000002u || kind == 0x70000003u;
}

// Narrows the requested kind to one the compilers and fixed routines can serve. It reads the
// channel blocks, the source mask positions, bilinear and oneToOne, so Build must have filled them
// first. It runs before AspectFit, which takes its alignment from the resulting kind. The value
// set in pipe.fixed is provisional: Build clears it at 1:1 or when ChooseFixed finds no routine.
void AdjustKind(MDynPara* p) {
    int32_t& kind = p->kind;
    const int32_t s = p->srcDesc.kind, d = p->dstDesc.kind;
    const int32_t flags = p->param.flags;
    const bool bilinear = p->bilinear[0] != 0;
    if (kind < 2 || kind > 4) {
        kind = 1;
    }
    // These layouts and palette sources of up to 8 bits go to the one-pixel compiler whatever kind
    // was asked for, because kind 1 is the first case that Compile tests.
    if (s == kKindPlanarAny || s == kKindPlanarAnyVFirst || d == kKindPlanarAny || d == kKindPlanarAnyVFirst ||
        (s == kKindRgb && p->srcDesc.word8.palette != nullptr && p->pipe.src.bitsPerPixel <= 8)) {
        kind = 1;
        return;
    }
    // Kind 4 survives only for bilinear I420 to I420 with flags 0, 3 or 5, the three values for
    // which ChooseFixed has a kind 4 routine. Any other request becomes kind 3 and still passes
    // through the kind 3 rules below.
    if (kind == 4) {
        if (bilinear && s == kKindI420 && d == kKindI420 && (flags == 0 || flags == 3 || flags == 5)) {
            p->pipe.fixed = 1;
            return;
        }
        kind = 3;
    }
    if (kind != 3) {
        return;
    }
    if (s == kKindI420 && d == 0x70000003) {
        if (bilinear) {
            kind = 2;
        } else if (flags == 0 || flags == 3 || flags == 5) {
            p->pipe.fixed = 1;
        } else {
            kind = 2;
        }
    }
    if (s == kKindRgb && p->srcMaskPos[0] == 16 && p->srcMaskPos[1] == 8 && p->srcMaskPos[2] == 0 &&
        d == 0x70000003) {
        kind = 2;
    }
    // Build turns bilinear off when both steps are 0x10000, so at this point a bilinear pipeline
    // is never 1:1 and leaves here with kind 2. A packed format without bilinear keeps kind 3 only
    // at 1:1, and then still has to pass the test on two-plane sources.
    if (bilinear || p->pipe.src.packed || p->pipe.dst.packed) {
        if (!p->oneToOne) {
            kind = 2;
        }
        if (bilinear) {
            return;
        }
    }
    if (TwoPlane(static_cast<uint32_t>(s)) && d != kKindI420) {
        kind = 2;
    }
}

// Makes the two steps equal so that the picture keeps its shape. Bit 0 of aspectFit shrinks the
// destination area and centres it; bit 1 crops the source. The changes go straight into the
// pipeline sizes and the parameter origins, so whatever depends on those has to be derived after
// this call.
void AspectFit(MDynPara* p) {
    MPPPipeline& pipe = p->pipe;
    MPPParam& q = p->param;
    const int32_t a = p->kind == 2 ? 2 : p->kind == 3 ? 4 : 1;
    const bool t = pipe.transpose != 0;
    // W, H, ox and oy are references in scan orientation: W is the destination side that source
    // columns run along. With a transpose that is the destination height, so shrinking W changes
    // dstHeight and moves dstOriginY.
    int32_t& W = t ? pipe.dstHeight : pipe.dstWidth;
    int32_t& H = t ? pipe.dstWidth : pipe.dstHeight;
    int32_t& ox = t ? q.dstOriginY : q.dstOriginX;
    int32_t& oy = t ? q.dstOriginX : q.dstOriginY;
    int32_t& w = pipe.srcWidth;
    int32_t& h = pipe.srcHeight;
    auto down = [a](int32_t v) { return (v / a) * a; };
    auto up = [a](int32_t v) { return ((v + a - 1) / a) * a; };
    // A margin never takes the whole side: at least one row or column (a multiple of the alignment
    // when the side allows it) stays, however far the two aspect ratios differ.
    auto keepOne = [a](int32_t margin, int32_t side) {
        // The largest aligned margin that can be taken from both ends and still leave something.
        // With side 10 and alignment 4, (9 / 2 / 4) * 4 = 4, which leaves 2. A side of 1 gives 0.
        const int32_t most = ((side - 1) / 2 / a) * a;
        return margin > most ? (most > 0 ? most : 0) : margin;
    };
    // Shrinking the destination means adopting the larger step. For 640 x 360 into 320 x 240 at
    // kind 3, the steps are 2.0 and 1.5; 320 * 360 / 640 keeps 180 rows, the margin of 30 is
    // rounded up to 32, and 176 rows remain, starting 32 lower. The products are 64-bit because
    // two large sides can overflow 32 bits.
    if (q.aspectFit & 1) {
        if (pipe.yStep < pipe.xStep) {
            int32_t kept = static_cast<int32_t>(static_cast<int64_t>(W) * h / w);
            kept = down(kept);
            int32_t margin = up((H - kept + 1) >> 1);
            // Reached with very flat pictures. With alignment 1, H 100 and no rows kept, the
            // margin is 50 and would use up the whole side; keepOne lowers it to 49 and the single
            // remaining row is row 49.
            if (H - 2 * margin < 1) {
                // Fewer than one row kept: one row in the middle.
                margin = keepOne(margin, H);
                H = 1;
            } else {
                H -= 2 * margin;
            }
            oy += margin;
            pipe.yStep = pipe.xStep;
            pipe.invYStep = pipe.invXStep;
        } else {
            int32_t kept = static_cast<int32_t>(static_cast<int64_t>(H) * w / h);
            kept = down(kept);
            int32_t margin = up((W - kept + 1) >> 1);
            if (W - 2 * margin < 1) {
                // Fewer than one column kept: one column in the middle.
                margin = keepOne(margin, W);
                W = 1;
            } else {
                W -= 2 * margin;
            }
            ox += margin;
            pipe.xStep = pipe.yStep;
            pipe.invXStep = pipe.invYStep;
        }
    }
    // Cropping the source means adopting the smaller step. With this bit alone, 640 x 360 into 320
    // x 240 at kind 3 keeps 360 * 320 / 240 = 480 columns, so 80 are cut from each side,
    // srcOriginX grows by 80 and both steps become 1.5. Here the margin is rounded down, unlike
    // the destination margin above.
    if (q.aspectFit & 2) {
        if (pipe.xStep < pipe.yStep) {
            const int32_t kept = down(static_cast<int32_t>(static_cast<int64_t>(w) * H / W));
            const int32_t margin = keepOne(down((h - kept + 1) >> 1), h);
            h -= 2 * margin;
            q.srcOriginY += margin;
            pipe.yStep = pipe.xStep;
            pipe.invYStep = pipe.invXStep;
        } else {
            const int32_t kept = down(static_cast<int32_t>(static_cast<int64_t>(h) * W / H));
            const int32_t margin = keepOne(down((w - kept + 1) >> 1), w);
            w -= 2 * margin;
            q.srcOriginX += margin;
            pipe.xStep = pipe.yStep;
            pipe.invXStep = pipe.invYStep;
        }
    }
}

// Looks for a ready-made routine; the first match wins because the later tests require
// pipe.routine to be null still. Returns 1 with routine and fixed set, or 0 to have the caller
// compile. It relies on the final kind, oneToOne, scan origins and normalised colour spaces, so it
// has to come last in Build's set-up.
int32_t ChooseFixed(MDynPara* p) {
    const int32_t s = p->srcDesc.kind, d = p->dstDesc.kind;
    const MPPParam& q = p->param;
    const bool plain = q.brightness == 0 && q.contrast == 0 && q.saturation == 0;
    MPPPipeline& pipe = p->pipe;
    // The routines write R high in 5-6-5: other 16-bit layouts are compiled.
    const bool rgb565 = d == kKindRgb && pipe.dst.bitsPerPixel == 16 && U(p->dstDesc.word6) == 0xf800u &&
                        U(p->dstDesc.word5) == 0x7e0u && U(p->dstDesc.word4) == 0x1fu;
    // 24-bit sources with B in byte 0 and R in byte 2.
    const bool bgr24 = s == kKindRgb && pipe.src.bitsPerPixel == 24 && U(p->srcDesc.word6) == 0xff0000u &&
                       U(p->srcDesc.word5) == 0xff00u && U(p->srcDesc.word4) == 0xffu;
    // The 1:1 routines read the source pixel at the destination pixel's own position.
    const bool sameSpot = p->oneToOne && pipe.scanDstOriginX == 0 && pipe.scanDstOriginY == 0;
    const bool inside = SourceRectInImage(p);
    const int32_t flags = q.flags;
    if (p->classPair == kYuvToRgb && s == 0x70000008 && rgb565 && sameSpot && flags == 0) {
        pipe.routine = MC_YYUV_RGB565_NoResample;
    }
    // The I420 routines convert with the BT.601 studio-range coefficients only.
    const bool studio601 = p->srcDesc.depth == kColour601Studio;
    // At 1:1 there is nothing to filter, so any resample value is accepted, but the destination
    // origin must be zero. When scaled, nearest sampling and a source rectangle inside the image
    // are required instead. A 1:1 pair with a shifted origin meets neither condition and is
    // compiled.
    if (pipe.routine == nullptr && p->classPair == kYuvToRgb && s == kKindI420 && studio601 && rgb565 &&
        pipe.dither == 1 &&
        flags == 0 && (q.resample == 1 || p->oneToOne) && p->kind == 3 && plain && (sameSpot || (!p->oneToOne && inside))) {
        pipe.routine = p->oneToOne ? MC_I420_RGB565_NoResample : MC_I420_RGB565;
    }
    if (pipe.routine == nullptr && p->classPair == kRgbToRgb && rgb565 && bgr24 && pipe.dither == 1 && flags == 0 &&
        p->kind == 3 && (q.resample == 1 || p->oneToOne) && plain && (sameSpot || (!p->oneToOne && inside))) {
        pipe.routine = p->oneToOne ? MC_RGB888_RGB565__Dither4X4_NoResample : MC_RGB888_RGB565__Dither4X4;
    }
    if (pipe.routine == nullptr && p->classPair == kYuvToYuv && s == kKindI420 && d == 0x70000002 && sameSpot &&
        flags == 0 && p->kind == 3 && plain) {
        pipe.routine = MC_I420_NV21_NoResampleRotate;
    }
    if (pipe.routine == nullptr && p->kind == 4 && !p->yuvAdjust && inside) {
        pipe.routine = flags == 0 ? MC_I420_Bilinear : flags == 3 ? MC_I420_Bilinear_90
                                                     : flags == 5 ? MC_I420_Bilinear_270 : nullptr;
    }
    if (pipe.routine == nullptr && p->kind == 3 && s == kKindI420 && d == 0x70000003 && !p->yuvAdjust) {
        if (sameSpot && flags == 0) {
            pipe.routine = MC_I420_NV12_NoResample;
        } else if (inside) {
            pipe.routine = flags == 0 ? MC_I420_NV12_Resample : flags == 3 ? MC_I420_NV12_Resample_90
                                                            : flags == 5 ? MC_I420_NV12_Resample_270 : nullptr;
        }
    }
    if (pipe.routine != nullptr) {
        pipe.fixed = 1;
        return 1;
    }
    return 0;
}

// Compiles the routine of the pipeline: the fixed-scale compiler at 1:1 for its kinds; scaled kinds 3
// and 4 into YUV take the 4 x 4 stretch compiler, other kinds 3 and 4 the 2 x 2 compilers where they
// can; the rest is generated by the per-pixel compiler in 2 x 2 blocks.
int32_t Compile(MDynPara* p, int32_t* blockSize) {
    // YYUV destinations (two luma samples first in a group) are stored by the per-pixel routine.
    if (p->kind == 1 || p->dstDesc.kind == kKindYyuv) {
        *blockSize = 1;
        return Compile_AnyToAny(p);
    }
    if (p->oneToOne && (p->kind == 2 || FixedScaleServes(p))) {
        *blockSize = MDynFixBlockSize(p);
        // The next compiler is tried only when code memory ran out and no block is held. If
        // codeBlock is set, the error is returned at once, so MPPCreatePipeline can free the block
        // before its pointer is replaced.
        const int32_t rc = Compile_AnyToAnyFix(p);
        if (rc != kNoCodeMemory || p->pipe.codeBlock != nullptr) {
            return rc;
        }
    }
    if ((p->kind == 3 || p->kind == 4) && !p->oneToOne && Yuv4x4Supported(p)) {
        *blockSize = kBlockForm4x4Stretch;
        return Compile_AnyToYUV_4x4Stretch(p);
    }
    // Compile2x2Kind sets the block size itself. Success and kCodeNotLockable are final; after any
    // other result the general 2 x 2 compiler takes over and blockSize is written again. It must
    // always describe the routine that was really compiled, because it is stored beside the
    // pipeline.
    if (p->kind == 3 || p->kind == 4) {
        const int32_t rc = Compile2x2Kind(p, blockSize);
        if (rc == kOk || rc == kCodeNotLockable) {
            return rc;
        }
    }
    *blockSize = 2;
    const int32_t rc = Compile_AnyToAny_nXm(p, 2, 2);
    if (rc != kNoCodeMemory || p->pipe.codeBlock != nullptr) {
        return rc;
    }
    *blockSize = 1;
    return Compile_AnyToAny(p);
}

void FillDivisors(const int32_t div[6], int32_t* hdiv, int32_t* vdiv) {
    for (int32_t i = 0; i < 3; ++i) {
        hdiv[i] = div[i];
        vdiv[i] = div[3 + i];
    }
}

// The order is word6, word5, word4, which is R, G, B for 5-6-5: masks 0xf800, 0x7e0 and 0x1f give
// sizes 5, 6, 5 and positions 11, 5, 0. Later code indexes the sizes and positions by this order.
void MaskLayout(const MPPFormatDesc& d, int32_t size[3], int32_t pos[3]) {
    const uint32_t masks[3] = {static_cast<uint32_t>(d.word6), static_cast<uint32_t>(d.word5),
                               static_cast<uint32_t>(d.word4)};
    for (int32_t i = 0; i < 3; ++i) {
        size[i] = MGetMaskSize(masks[i]);
        pos[i] = MGetMaskPos(masks[i]);
    }
}

// Fills the record in a fixed order: formats, steps, channel layout, kind, aspect fit, lookup
// table, then everything that depends on the final steps and origins. On failure it returns at
// once and leaves what it has allocated in p for the caller to release. When a fixed routine is
// chosen, blockSize is left as the caller set it.
int32_t Build(MDynPara* p, MPPImageFormat* dstFormat, MPPImageFormat* srcFormat, int32_t* blockSize) {
    MPPPipeline& pipe = p->pipe;
    MPPParam& q = p->param;
    int32_t rc = MPPParseFormat(&p->dstDesc, dstFormat);
    if (rc == kOk) {
        rc = MPPParseFormat(&p->srcDesc, srcFormat);
    }
    if (rc != kOk) {
        return rc;
    }
    // Flags 3 therefore means transpose with mirror, and 5 transpose with flip, the two
    // combinations that the _90 and _270 routines serve.
    pipe.transpose = q.flags & 1;
    pipe.mirror = (q.flags >> 1) & 1;
    pipe.flip = (q.flags >> 2) & 1;
    pipe.dstWidth = dstFormat->width;
    pipe.dstHeight = dstFormat->height;
    pipe.srcWidth = srcFormat->width;
    pipe.srcHeight = srcFormat->height;
    const int32_t W = pipe.transpose ? pipe.dstHeight : pipe.dstWidth;
    const int32_t H = pipe.transpose ? pipe.dstWidth : pipe.dstHeight;
    pipe.xStep = Step(pipe.srcWidth, W);
    pipe.yStep = Step(pipe.srcHeight, H);
    pipe.invXStep = Step(W, pipe.srcWidth);
    pipe.invYStep = Step(H, pipe.srcHeight);
    q.brightness = Clamp128(q.brightness);
    q.contrast = Clamp128(q.contrast);
    q.saturation = Clamp128(q.saturation);
    const bool bilinear = q.resample == 2 && !(pipe.xStep == 0x10000 && pipe.yStep == 0x10000);
    p->bilinear[0] = bilinear;
    // For a YUV source only the first entry is set, so luma is interpolated while chroma is taken
    // from the nearest sample. The three RGB channels are interpolated together.
    if (p->srcDesc.kind == kKindRgb) {
        p->bilinear[1] = p->bilinear[2] = bilinear;
    }
    p->chromaNumber = q.chromaMode == 2 ? 1 : q.chromaMode == 3 ? 3 : q.chromaMode == 4 ? 5 : 0;
    p->mode4 = q.chromaMode == 4;
    p->smallSteps = pipe.xStep <= 0x10000 && pipe.yStep <= 0x10000;
    p->halfScale = pipe.xStep == 0x8000 && pipe.yStep == 0x8000;
    p->oneToOne = pipe.xStep == 0x10000 && pipe.yStep == 0x10000;
    int32_t div[6];
    MPPInitChannelBlock(&p->srcDesc, &pipe.src, div);
    MPPInitChannelBlock(&p->dstDesc, &pipe.dst, div);
    if (p->srcDesc.kind == kKindRgb) {
        MaskLayout(p->srcDesc, p->srcMaskSize, p->srcMaskPos);
    }
    if (p->dstDesc.kind == kKindRgb) {
        MaskLayout(p->dstDesc, p->dstMaskSize, p->dstMaskPos);
    }
    // div is a single scratch array for both sides, so the source divisors have to be copied out
    // before the destination call refills it.
    if (MPPSetChannelLayout(&p->srcDesc, &pipe.src, div) != kOk) {
        return kUnknownFormat;
    }
    FillDivisors(div, p->srcHDiv, p->srcVDiv);
    if (MPPSetChannelLayout(&p->dstDesc, &pipe.dst, div) != kOk) {
        return kUnknownFormat;
    }
    FillDivisors(div, p->dstHDiv, p->dstVDiv);
    // Taken before AspectFit moves the origins, so an aspect crop does not narrow this rectangle.
    // An explicit srcRect replaces it as soon as one of its four values is non-zero.
    pipe.srcRect = {q.srcOriginX, q.srcOriginY, q.srcOriginX + pipe.srcWidth, q.srcOriginY + pipe.srcHeight};
    if (q.srcRect[0] || q.srcRect[1] || q.srcRect[2] || q.srcRect[3]) {
        pipe.srcRect = {q.srcRect[0], q.srcRect[1], q.srcRect[2], q.srcRect[3]};
    }
    // These copies keep the destination's own orientation and sign. Further down, mirroring
    // negates pipe.dst.bytesPerStep and transposing swaps the divisors in p.
    for (int32_t i = 0; i < 3; ++i) {
        pipe.dstBytesPerStep[i] = pipe.dst.bytesPerStep[i];
        pipe.dstHDivisor[i] = p->dstHDiv[i];
        pipe.dstVDivisor[i] = p->dstVDiv[i];
    }
    p->classPair = MPPClassPair(p->dstDesc.kind, p->srcDesc.kind);
    if (p->srcDesc.kind != kKindRgb) {
        p->srcDesc.depth = MPPNormalColourSpace(p->srcDesc.depth);
    }
    if (p->dstDesc.kind != kKindRgb) {
        p->dstDesc.depth = MPPNormalColourSpace(p->dstDesc.depth);
    }
    p->yuvAdjust = p->classPair == kYuvToYuv &&
                   (q.brightness || q.contrast || q.saturation || ((p->srcDesc.depth ^ p->dstDesc.depth) & 3) != 0);
    p->kind = q.kind;
    AdjustKind(p);
    if (pipe.xStep != pipe.yStep) {
        AspectFit(p);
    }
    if (MPPBuildLookupTable(p) != kOk) {
        return kNoMemory;
    }
    // Worked out again because AspectFit may have changed a step: 1.0 by 1.5 cropped to the
    // smaller step becomes 1:1. The tests inside run in order, so a kind 4 pipeline with a YUV
    // adjustment goes to 3 and then to 2.
    p->halfScale = pipe.xStep == 0x8000 && pipe.yStep == 0x8000;
    p->oneToOne = pipe.xStep == 0x10000 && pipe.yStep == 0x10000;
    if (p->oneToOne) {
        pipe.fixed = 0;
        if (p->kind == 4) {
            p->kind = 3;
        }
        if (p->yuvAdjust && p->kind == 3) {
            p->kind = 2;
        }
    }
    if (pipe.mirror) {
        for (int32_t i = 0; i < 3; ++i) {
            pipe.dst.bytesPerStep[i] = -pipe.dst.bytesPerStep[i];
        }
    }
    pipe.cropSrcOriginX = q.srcOriginX;
    pipe.cropSrcOriginY = q.srcOriginY;
    pipe.scanDstOriginX = pipe.transpose ? q.dstOriginY : q.dstOriginX;
    pipe.scanDstOriginY = pipe.transpose ? q.dstOriginX : q.dstOriginY;
    // From here on dstHDiv counts along the scan row and dstVDiv across scan rows. A destination
    // with divisors 2 and 1 holds 1 and 2 once transposed.
    if (pipe.transpose) {
        for (int32_t i = 0; i < 3; ++i) {
            const int32_t t = p->dstHDiv[i];
            p->dstHDiv[i] = p->dstVDiv[i];
            p->dstVDiv[i] = t;
        }
    }
    // Step rounds a tiny ratio down to 0, for example 1 source column over 70000. The bounds below
    // divide by both steps.
    if (pipe.xStep == 0 || pipe.yStep == 0) {
        return kBadArgument;
    }
    const int64_t xs = pipe.xStep, ys = pipe.yStep;
    const __tag_rect& r = pipe.srcRect;
    // Inverts the bilinear mapping, in which scan column k reads position k * xs + xs / 2 - 32768,
    // to find the first column that lies past the rectangle's left source column. For xs 0x20000
    // and left 0, 98304 / 131072 gives column 0, which reads position 0.5. The 64-bit sum leaves
    // room for large coordinates.
    pipe.boundFirstColumn = static_cast<int32_t>((xs / 2 + 32768 + int64_t{r.left - q.srcOriginX} * 65536) / xs) +
                            pipe.scanDstOriginX;
    pipe.boundEndColumn = static_cast<int32_t>((xs / 2 + 32768 + int64_t{r.right - 1 - q.srcOriginX} * 65536) / xs) +
                          pipe.scanDstOriginX + 1;
    pipe.boundFirstRow = static_cast<int32_t>((ys / 2 + 32768 + int64_t{r.top - q.srcOriginY} * 65536) / ys) +
                         pipe.scanDstOriginY;
    pipe.boundEndRow = static_cast<int32_t>((ys / 2 + 32768 + int64_t{r.bottom - 1 - q.srcOriginY} * 65536) / ys) +
                       pipe.scanDstOriginY + 1;
    p->xUpscale = bilinear && pipe.xStep < 0x10000;
    p->yUpscale = bilinear && pipe.yStep < 0x10000;
    pipe.srcOriginX = q.srcOriginX;
    pipe.srcOriginY = q.srcOriginY;
    pipe.dstOriginX = q.dstOriginX;
    pipe.dstOriginY = q.dstOriginY;
    pipe.chromaMode = q.chromaMode;
    pipe.flags = q.flags;
    pipe.resample = q.resample;
    pipe.routine = nullptr;
    if (ChooseFixed(p)) {
        return kOk;
    }
    if (pipe.fixed) {
        // A fixed pair whose routine is not available converts with a compiled routine.
        pipe.fixed = 0;
    }
    return Compile(p, blockSize);
}

} // namespace

// On success *out points at the pipe member inside a PipelineBox, so the box has to live as long
// as the pipeline and must be released as a whole. On failure *out is null, provided out itself is
// not.
int32_t MPPCreatePipeline(MPPImageFormat* dst, MPPImageFormat* src, MPPParam* params, MPPPipeline** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (dst == nullptr || src == nullptr || params == nullptr || out == nullptr || dst->width <= 0 ||
        dst->height <= 0 || src->width <= 0 || src->height <= 0) {
        return kBadArgument;
    }
    PipelineBox* box = static_cast<PipelineBox*>(MMemAlloc(nullptr, sizeof(PipelineBox)));
    MDynPara* para = static_cast<MDynPara*>(MMemAlloc(nullptr, sizeof(MDynPara)));
    if (box == nullptr || para == nullptr) {
        MMemFree(nullptr, box);
        MMemFree(nullptr, para);
        return kNoMemory;
    }
    memset(box, 0, sizeof *box);
    memset(para, 0, sizeof *para);
    // Build clamps the adjustments and moves the origins in this copy, so the caller's parameters
    // stay as they were.
    para->param = *params;
    para->pipe.dither = params->dither;
    // The unsigned comparison catches negative values too: -1 becomes a huge number and is held at
    // 255.
    para->pipe.alpha = static_cast<uint32_t>(params->alpha) > 255u ? 255 : params->alpha;
    int32_t blockSize = 1;
    const int32_t rc = Build(para, dst, src, &blockSize);
    if (rc != kOk) {
        MPPFreeLookupTable(para);
        MCodeFree(para->pipe.codeBlock);
        MMemFree(nullptr, para);
        MMemFree(nullptr, box);
        return rc;
    }
    box->pipe = para->pipe;
    box->blockSize = blockSize;
#if defined(__arm__)
    MPPFreeLookupTable(para);
    MMemFree(nullptr, para);
#else
    // The portable build converts by the compiler record.
    box->para = para;
    // The structure copy left the same code block pointer in both records. Clearing this one
    // leaves box->pipe as its single owner, so it cannot be freed twice.
    para->pipe.codeBlock = nullptr;
#endif
    *out = &box->pipe;
    return kOk;
}

} // namespace mpp
