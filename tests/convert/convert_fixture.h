// Test fixture of the conversion compilers: the compiler record of one conversion, filled as the
// pipeline builder fills it, and images of any MPP layout with exactly sized planes.
#ifndef PEXLIN_TESTS_CONVERT_FIXTURE_H
#define PEXLIN_TESTS_CONVERT_FIXTURE_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "mpp_internal.h"

namespace convert_test {

// A converter created for one pair of formats and sizes, destroyed with the holder.
struct Handle {
    // Null until Create fills it, so the destructor passes null to MPPDestroy when creation failed
    // or never ran.
    MPPHandle* h = nullptr;
    ~Handle() { MPPDestroy(h); }
};

inline int32_t Create(Handle& handle, uint32_t dstCode, int32_t dw, int32_t dh, uint32_t srcCode, int32_t sw,
                      int32_t sh, MPPParam p) {
    MPPImageFormat df = {dstCode, dw, dh, nullptr};
    MPPImageFormat sf = {srcCode, sw, sh, nullptr};
    return MPPCreate(&df, &sf, &p, &handle.h);
}

using namespace mpp;

// Frees the lookup table and the code block before the record, since both are reached through it.
// For a record that was never compiled, codeBlock is still the null that MakePara left.
struct ParaDeleter {
    void operator()(MDynPara* p) const {
        if (p != nullptr) {
            MPPFreeLookupTable(p);
            MCodeFree(p->pipe.codeBlock);
            delete p;
        }
    }
};
using ParaPtr = std::unique_ptr<MDynPara, ParaDeleter>;

struct Conversion {
    uint32_t dstCode;
    int32_t dstW, dstH;
    uint32_t srcCode;
    int32_t srcW, srcH;
    MPPParam param;
    const uint32_t* palette = nullptr;
};

// Reads the masks from word6 down to word4, so index 0 of size and pos belongs to word6 and index
// 2 to word4.
inline void MaskLayout(const MPPFormatDesc& d, int32_t size[3], int32_t pos[3]) {
    const uint32_t masks[3] = {static_cast<uint32_t>(d.word6), static_cast<uint32_t>(d.word5),
                               static_cast<uint32_t>(d.word4)};
    for (int i = 0; i < 3; ++i) {
        size[i] = MGetMaskSize(masks[i]);
        pos[i] = MGetMaskPos(masks[i]);
    }
}

// The compiler record as the pipeline builder leaves it for one conversion (one pipeline of kind 1).
inline ParaPtr MakePara(const Conversion& c) {
    ParaPtr para(new MDynPara);
    MDynPara* p = para.get();
    // Has to come before every assignment below. Fields that no later line sets stay 0 or null,
    // and an early return can run ParaDeleter on a half-filled record.
    memset(p, 0, sizeof *p);
    p->param = c.param;
    MPPImageFormat df = {c.dstCode, c.dstW, c.dstH, nullptr};
    MPPImageFormat sf = {c.srcCode, c.srcW, c.srcH, c.palette};
    if (MPPParseFormat(&p->dstDesc, &df) != 0 || MPPParseFormat(&p->srcDesc, &sf) != 0) {
        return nullptr;
    }
    MPPPipeline& pipe = p->pipe;
    pipe.transpose = c.param.flags & 1;
    pipe.mirror = (c.param.flags >> 1) & 1;
    pipe.flip = (c.param.flags >> 2) & 1;
    // W and H are the size as scanned, before the transpose: a transposed 480 x 640 destination is
    // scanned as 640 x 480.
    const int32_t W = pipe.transpose ? c.dstH : c.dstW;
    const int32_t H = pipe.transpose ? c.dstW : c.dstH;
    // Steps are source pixels per scanned pixel in 16.16 fixed point, truncated: 640 into 480
    // gives 87381 = 0x15555, and the inverse step is 0xc000. All four sizes must be non-zero, as
    // each one is a divisor here.
    pipe.xStep = static_cast<uint32_t>(static_cast<double>(c.srcW) / W * 65536.0);
    pipe.yStep = static_cast<uint32_t>(static_cast<double>(c.srcH) / H * 65536.0);
    pipe.invXStep = static_cast<uint32_t>(static_cast<double>(W) / c.srcW * 65536.0);
    pipe.invYStep = static_cast<uint32_t>(static_cast<double>(H) / c.srcH * 65536.0);
    // At 1:1 on both axes there is nothing to interpolate, so resample 2 is dropped there; one
    // scaled axis is enough to keep it.
    const bool bilinear = c.param.resample == 2 && !(pipe.xStep == 0x10000 && pipe.yStep == 0x10000);
    p->bilinear[0] = bilinear;
    if (p->srcDesc.kind == kKindRgb) {
        p->bilinear[1] = p->bilinear[2] = bilinear;
    }
    // Modes 2, 3 and 4 give 1, 3 and 5; any other mode, 5 included, gives 0.
    p->chromaNumber = c.param.chromaMode == 2 ? 1 : c.param.chromaMode == 3 ? 3 : c.param.chromaMode == 4 ? 5 : 0;
    p->mode4 = c.param.chromaMode == 4;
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
    MPPSetChannelLayout(&p->srcDesc, &pipe.src, div);
    // div holds three horizontal divisors, then three vertical ones. It is shared scratch, so the
    // source's values are copied out before the destination's layout call refills it.
    for (int i = 0; i < 3; ++i) {
        p->srcHDiv[i] = div[i];
        p->srcVDiv[i] = div[3 + i];
    }
    MPPSetChannelLayout(&p->dstDesc, &pipe.dst, div);
    for (int i = 0; i < 3; ++i) {
        p->dstHDiv[i] = div[i];
        p->dstVDiv[i] = div[3 + i];
        // These copies keep the destination's own order and sign. The mirror and transpose steps
        // below change pipe.dst.bytesPerStep and p->dstHDiv, while Band needs the unchanged values
        // to find its start address.
        pipe.dstBytesPerStep[i] = pipe.dst.bytesPerStep[i];
        pipe.dstHDivisor[i] = div[i];
        pipe.dstVDivisor[i] = div[3 + i];
    }
    p->classPair = MPPClassPair(p->dstDesc.kind, p->srcDesc.kind);
    // Normalised before yuvAdjust is worked out, because that test compares the low two bits of
    // both depths.
    if (p->srcDesc.kind != kKindRgb) {
        p->srcDesc.depth = MPPNormalColourSpace(p->srcDesc.depth);
    }
    if (p->dstDesc.kind != kKindRgb) {
        p->dstDesc.depth = MPPNormalColourSpace(p->dstDesc.depth);
    }
    const MPPParam& q = c.param;
    p->yuvAdjust = p->classPair == kYuvToYuv &&
                   (q.brightness || q.contrast || q.saturation || ((p->srcDesc.depth ^ p->dstDesc.depth) & 3) != 0);
    if (MPPBuildLookupTable(p) != 0) {
        return nullptr;
    }
    pipe.srcRect = {0, 0, c.srcW, c.srcH};
    // Four zeros mean the whole source; one non-zero edge is enough for the caller's rectangle to
    // be taken as it stands.
    if (q.srcRect[0] || q.srcRect[1] || q.srcRect[2] || q.srcRect[3]) {
        pipe.srcRect = {q.srcRect[0], q.srcRect[1], q.srcRect[2], q.srcRect[3]};
    }
    pipe.cropSrcOriginX = q.srcOriginX;
    pipe.cropSrcOriginY = q.srcOriginY;
    pipe.scanDstOriginX = pipe.transpose ? q.dstOriginY : q.dstOriginX;
    pipe.scanDstOriginY = pipe.transpose ? q.dstOriginX : q.dstOriginY;
    // A mirrored scan walks the destination from right to left, so its steps are negative; Band
    // starts it at the last column.
    if (pipe.mirror) {
        for (int i = 0; i < 3; ++i) {
            pipe.dst.bytesPerStep[i] = -pipe.dst.bytesPerStep[i];
        }
    }
    if (pipe.transpose) {
        // Under a transpose a scan column is a destination row, so horizontal and vertical
        // divisors change places: 2 and 1 become 1 and 2.
        for (int i = 0; i < 3; ++i) {
            const int32_t t = p->dstHDiv[i];
            p->dstHDiv[i] = p->dstVDiv[i];
            p->dstVDiv[i] = t;
        }
    }
    p->xUpscale = bilinear && pipe.xStep < 0x10000;
    p->yUpscale = bilinear && pipe.yStep < 0x10000;
    pipe.alpha = c.param.alpha < 0 || c.param.alpha > 255 ? 255 : c.param.alpha;
    // The untransposed destination size, not W and H: Band flips and mirrors within it before it
    // transposes.
    pipe.dstWidth = c.dstW;
    pipe.dstHeight = c.dstH;
    pipe.srcWidth = c.srcW;
    pipe.srcHeight = c.srcH;
    return para;
}

// The words of a compiled routine.
inline std::vector<uint32_t> Words(const MDynPara& p) {
    const uint32_t* w = reinterpret_cast<const uint32_t*>(p.pipe.codeBlock->base);
    return std::vector<uint32_t>(w, w + p.code.count);
}

// Rounds up for a >= 0 and b > 0: Ceil(7, 2) = 8 / 2 = 4.
inline int32_t Ceil(int32_t a, int32_t b) {
    return (a + b - 1) / b;
}

// An image of one MPP layout: exactly sized planes, the caller's plane and pitch arrays, and the
// arrays bound to the channel block (what a routine receives).
struct Image {
    // plane and bound point into these vectors, so they must not be resized after construction,
    // and an Image should be passed by reference.
    std::vector<uint8_t> buf[3];
    uint8_t* plane[3] = {};
    int32_t pitch[3] = {};
    MPPChannelBlock block = {};
    uint8_t* bound[3] = {};
    int32_t boundPitch[3] = {};

    Image(uint32_t code, int32_t w, int32_t h, std::mt19937& rng, const uint32_t* palette = nullptr) {
        MPPImageFormat f = {code, w, h, palette};
        MPPFormatDesc d;
        MPPParseFormat(&d, &f);
        int32_t div[6];
        MPPInitChannelBlock(&d, &block, div);
        MPPSetChannelLayout(&d, &block, div);
        if (d.kind == kKindRgb) {
            pitch[0] = Ceil(w * block.bitsPerPixel, 8);
            buf[0].resize(static_cast<size_t>(pitch[0]) * h);
        } else if (block.planeCount == 1) {
            // Whole groups, rounded up: with a divisor of 2 and 4 bytes per step, width 7 takes 4
            // * 4 = 16 bytes.
            pitch[0] = Ceil(w, div[1]) * block.bytesPerStep[1];
            buf[0].resize(static_cast<size_t>(pitch[0]) * h);
        } else if (block.bytesPerStep[1] == 2) { // two planes, interleaved chroma
            pitch[0] = w;
            // Both chroma channels share buf[1] and its pitch, and buf[2] stays empty; width 7
            // needs 4 pairs, 8 bytes.
            pitch[1] = pitch[2] = Ceil(w, 2) * 2;
            buf[0].resize(static_cast<size_t>(w) * h);
            buf[1].resize(static_cast<size_t>(pitch[1]) * Ceil(h, div[4]));
        } else {
            for (int i = 0; i < 3; ++i) {
                pitch[i] = Ceil(w, div[i]);
                buf[i].resize(static_cast<size_t>(pitch[i]) * Ceil(h, div[3 + i]));
            }
        }
        for (auto& b : buf) {
            for (uint8_t& v : b) {
                v = static_cast<uint8_t>(rng());
            }
        }
        // Taken after the resizes above, which may move the storage.
        plane[0] = buf[0].data();
        if (block.planeCount == 3 && block.bytesPerStep[1] == 2) {
            // Bits 12 and 13 are ignored, so 0x70003002 counts as 0x70000002. With V first,
            // plane[1] starts at byte 1 of each pair and plane[2] at byte 0.
            const bool vFirst = (code & ~0x3000u) == 0x70000002u || (code & ~0x3000u) == 0x70000004u;
            plane[1] = buf[1].data() + (vFirst ? 1 : 0);
            plane[2] = buf[1].data() + (vFirst ? 0 : 1);
        } else if (block.planeCount == 3) {
            plane[1] = buf[1].data();
            plane[2] = buf[2].data();
        }
        MPPSetChannelPlanes(block.kind, &block, plane, pitch);
        for (int i = 0; i < 3; ++i) {
            bound[i] = block.plane[i];
            boundPitch[i] = block.pitch[i];
        }
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> all;
        for (const auto& b : buf) {
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }
};

// Band arguments of a routine for the destination rectangle `band`, as the band executor forms them.
struct Band {
    __tag_rect scan;
    int32_t dstPitch[3];
    uint8_t* dstStart[3];

    Band(const MDynPara& p, const Image& dst, __tag_rect band) {
        const MPPPipeline& pipe = p.pipe;
        // right and bottom are exclusive, so a reversed scan starts at the pixel just inside them.
        const int32_t x = pipe.mirror ? band.right - 1 : band.left;
        const int32_t y = pipe.flip ? band.bottom - 1 : band.top;
        for (int i = 0; i < 3; ++i) {
            dstPitch[i] = pipe.flip ? -dst.boundPitch[i] : dst.boundPitch[i];
            dstStart[i] = dst.bound[i] == nullptr
                              ? nullptr
                              : dst.bound[i] + (y / pipe.dstVDivisor[i]) * dst.boundPitch[i] +
                                    (x / pipe.dstHDivisor[i]) * pipe.dstBytesPerStep[i];
        }
        const __tag_rect area = {0, 0, pipe.dstWidth, pipe.dstHeight};
        __tag_rect r = band;
        // Mirrors the rows within the destination height: rows 0 to 16 of 48 become 32 to 48.
        if (pipe.flip) {
            r.top = area.top + area.bottom - band.bottom;
            r.bottom = area.top + area.bottom - band.top;
        }
        if (pipe.mirror) {
            // Held in a local because the new right edge still needs the old left one.
            const int32_t l = area.left + area.right - r.right;
            r.right = area.left + area.right - r.left;
            r.left = l;
        }
        // Comes last, since the flip and the mirror are expressed in destination coordinates.
        if (pipe.transpose) {
            r = {r.top, r.left, r.bottom, r.right};
        }
        scan = r;
    }
};

// The generated routine (ARM only) and then a portable form on the same destination, which is
// restored before the portable form runs and again afterwards.
struct Outcome {
    std::vector<uint8_t> reference;
    std::vector<uint8_t> generated; // empty off ARM
};

inline void Restore(Image& dst, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    for (auto& buf : dst.buf) {
        // An empty plane may have a null data pointer, which memcpy must not get even for 0 bytes.
        if (!buf.empty()) {
            memcpy(buf.data(), bytes.data() + at, buf.size());
        }
        at += buf.size();
    }
}

template <class Portable>
Outcome RunBoth(const MDynPara& p, Image& dst, Image& src, __tag_rect band, Portable portable) {
    const Band b(p, dst, band);
    // Both forms start from these bytes, so a difference between the outcomes comes from the
    // routines and not from what the destination held before.
    const std::vector<uint8_t> before = dst.Bytes();
    Outcome out;
#if defined(__arm__)
    p.pipe.routine(&b.scan, b.dstPitch, src.boundPitch, b.dstStart, src.bound, nullptr);
    out.generated = dst.Bytes();
    Restore(dst, before);
#endif
    portable(b.scan, b.dstPitch, src.boundPitch, b.dstStart, src.bound);
    out.reference = dst.Bytes();
    Restore(dst, before);
    return out;
}

} // namespace convert_test

#endif
