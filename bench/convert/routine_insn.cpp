// Runs one conversion routine over whole frames, the generated routine (ARM only) or its portable
// form, so that an instruction counter can give the cost per pixel of each (scripts/
// convert-insn-count.sh runs it under qemu-arm with the instruction-counting plugin for two frame
// counts and divides the difference).
//   convert_routine_insn PAIR FORM FRAMES
//     PAIR: nv21-rgb565/pixel, nv21-rgb565/fix, nv21-argb/pixel, nv21-argb/fix, i420-x2/stretch,
//           yuyv-i420/pixel, yuyv-i420/fix (pixel: the per-pixel compiler, as kind 1; fix: the
//           fixed-scale compiler, as kinds 2 and 3 at 1:1; stretch: the 4 x 4 stretch compiler, as
//           kind 3 scaled)
//     FORM: generated | portable
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>

#include "convert_fixture.h"

using namespace convert_test;

namespace {

struct Pair {
    const char* name;
    uint32_t dst, src;
    int32_t dw, dh, sw, sh;
    int32_t kind;
    enum { kPixel, kFix, kStretch } compiler;
};

// Destinations of 640 x 480.
const Pair kPairs[] = {
    {"nv21-rgb565/pixel", 0x15000454, 0x70000002, 640, 480, 640, 480, 1, Pair::kPixel},
    {"nv21-rgb565/fix", 0x15000454, 0x70000002, 640, 480, 640, 480, 2, Pair::kFix},
    {"nv21-argb/pixel", 0x17000777, 0x70000002, 640, 480, 640, 480, 1, Pair::kPixel},
    {"nv21-argb/fix", 0x17000777, 0x70000002, 640, 480, 640, 480, 2, Pair::kFix},
    {"i420-x2/stretch", 0x50000811, 0x50000811, 640, 480, 320, 240, 3, Pair::kStretch},
    {"yuyv-i420/pixel", 0x50000811, 0x50000010, 640, 480, 640, 480, 1, Pair::kPixel},
    {"yuyv-i420/fix", 0x50000811, 0x50000010, 640, 480, 640, 480, 3, Pair::kFix},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s PAIR generated|portable FRAMES\n", argv[0]);
        return 2;
    }
    const Pair* pair = nullptr;
    for (const Pair& p : kPairs) {
        if (strcmp(p.name, argv[1]) == 0) {
            pair = &p;
        }
    }
    const bool generated = strcmp(argv[2], "generated") == 0;
    const int frames = atoi(argv[3]);
    if (pair == nullptr || (!generated && strcmp(argv[2], "portable") != 0) || frames < 0) {
        fprintf(stderr, "unknown pair or form\n");
        return 2;
    }
    MPPParam param;
    memset(&param, 0, sizeof param);
    param.resample = 1;
    param.kind = pair->kind;
    ParaPtr p = MakePara({pair->dst, pair->dw, pair->dh, pair->src, pair->sw, pair->sh, param});
    if (p == nullptr) {
        return 1;
    }
    p->kind = pair->kind;
    const int32_t rc = pair->compiler == Pair::kStretch ? Compile_AnyToYUV_4x4Stretch(p.get())
                       : pair->compiler == Pair::kFix   ? Compile_AnyToAnyFix(p.get())
                                                        : Compile_AnyToAny(p.get());
    if (rc != 0) {
        fprintf(stderr, "not compiled\n");
        return 1;
    }
    std::mt19937 rng(1);
    Image src(pair->src, pair->sw, pair->sh, rng);
    Image dst(pair->dst, pair->dw, pair->dh, rng);
    const Band band(*p, dst, {0, 0, pair->dw, pair->dh});
#if !defined(__arm__)
    if (generated) {
        fprintf(stderr, "the generated routine runs on ARM only\n");
        return 1;
    }
#endif
    for (int f = 0; f < frames; ++f) {
#if defined(__arm__)
        if (generated) {
            p->pipe.routine(&band.scan, band.dstPitch, src.boundPitch, band.dstStart, src.bound, nullptr);
            continue;
        }
#endif
        if (pair->compiler == Pair::kStretch) {
            ReferenceYuv4x4Stretch(p.get(), &band.scan, band.dstPitch, src.boundPitch, band.dstStart, src.bound);
        } else {
            const int32_t n = pair->compiler == Pair::kFix ? MDynFixBlockSize(p.get()) : 1;
            ReferenceAnyToAny(p.get(), n, &band.scan, band.dstPitch, src.boundPitch, band.dstStart, src.bound);
        }
    }
    // A checksum keeps the conversions from being optimised away and shows both forms agree.
    uint32_t sum = 0;
    for (const uint8_t b : dst.Bytes()) {
        sum = sum * 31u + b;
    }
    printf("%s %s frames %d checksum %08x\n", pair->name, argv[2], frames, sum);
    return 0;
}
