// Caller image descriptors through the preview path with the caller's faces, still-image face
// detection and the still path: every format code (the known ones and any other), sizes 0 to 1024,
// padded pitches, face boxes and orientations, and levels. The planes are exactly as large as the
// descriptor says (pitch times rows), so that any access outside them is caught. The known formats'
// planes are laid out as the callers' contract has them (row bytes, pads at the end of rows).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_support.h"
#include "px_engine.h"

namespace {

using pexlin_fuzz::Input;

const uint32_t kFormats[] = {PX_FMT_YUYV, PX_FMT_YVYU_SWAP, PX_FMT_I420, PX_FMT_I422V, PX_FMT_I444,
                             PX_FMT_YV12, PX_FMT_NV12,      PX_FMT_NV21, PX_FMT_NV16};

struct Image {
    std::vector<std::vector<uint8_t>> planes;
    __tag_VSVL_OFFSCREEN d;
};

// Row bytes and rows of each plane of a w x h image of the format; 4 full-size planes of 4 bytes per
// pixel for a code the library does not know.
void Layout(uint32_t format, int32_t w, int32_t h, int32_t rowBytes[4], int32_t rows[4], int32_t* planes) {
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (format) {
    case PX_FMT_YUYV:
    case PX_FMT_YVYU_SWAP:
        *planes = 1; rowBytes[0] = 4 * cw; rows[0] = h;
        break;
    case PX_FMT_I420:
    case PX_FMT_YV12:
        *planes = 3; rowBytes[0] = w; rows[0] = h; rowBytes[1] = rowBytes[2] = cw; rows[1] = rows[2] = ch;
        break;
    case PX_FMT_I422V:
        *planes = 3; rowBytes[0] = w; rows[0] = h; rowBytes[1] = rowBytes[2] = cw; rows[1] = rows[2] = h;
        break;
    case PX_FMT_I444:
        *planes = 3; rowBytes[0] = rowBytes[1] = rowBytes[2] = w; rows[0] = rows[1] = rows[2] = h;
        break;
    case PX_FMT_NV12:
    case PX_FMT_NV21:
        *planes = 2; rowBytes[0] = w; rows[0] = h; rowBytes[1] = 2 * cw; rows[1] = ch;
        break;
    case PX_FMT_NV16:
        *planes = 2; rowBytes[0] = w; rows[0] = h; rowBytes[1] = 2 * cw; rows[1] = h;
        break;
    default:
        *planes = 4;
        for (int i = 0; i < 4; ++i) { rowBytes[i] = 4 * w; rows[i] = h; }
        break;
    }
}

void Describe(Input& in, Image* im) {
    const uint8_t pick = in.U8();
    const uint32_t raw = in.U32();
    const uint32_t format = pick < 240 ? kFormats[pick % (sizeof(kFormats) / sizeof(kFormats[0]))] : raw;
    const int32_t w = in.U16() % 1025, h = in.U16() % 1025;
    int32_t rowBytes[4] = {0, 0, 0, 0}, rows[4] = {0, 0, 0, 0}, planes = 0;
    Layout(format, w, h, rowBytes, rows, &planes);
    memset(&im->d, 0, sizeof(im->d));
    im->d.format = format;
    im->d.width = w;
    im->d.height = h;
    im->planes.assign(static_cast<size_t>(planes), std::vector<uint8_t>());
    const uint8_t seed = in.U8();
    for (int32_t p = 0; p < planes; ++p) {
        const uint8_t pad = in.U8();
        // The planar formats' two chroma planes share plane 1's pitch (the detector and the
        // tracker address both with it).
        const bool sharedChroma = planes == 3 && p == 2;
        const int32_t pitch = sharedChroma ? im->d.pitch[1] : rowBytes[p] + pad % 64;
        std::vector<uint8_t>& bytes = im->planes[static_cast<size_t>(p)];
        bytes.resize(static_cast<size_t>(pitch) * static_cast<size_t>(rows[p]));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9) * 3);
        im->d.plane[p] = bytes.empty() ? nullptr : bytes.data();
        im->d.pitch[p] = pitch;
    }
}

// One of the photograph's faces scaled into the image, or any box.
__tag_rect Box(Input& in, const __tag_VSVL_OFFSCREEN& d) {
    if ((in.U8() & 1) == 0) {
        const __tag_rect f = pexlin_fuzz::PhotoFace();
        return __tag_rect{f.left * d.width / 256, f.top * d.height / 256, f.right * d.width / 256,
                          f.bottom * d.height / 256};
    }
    __tag_rect r;
    r.left = static_cast<int16_t>(in.U16());
    r.top = static_cast<int16_t>(in.U16());
    r.right = static_cast<int16_t>(in.U16());
    r.bottom = static_cast<int16_t>(in.U16());
    return r;
}

BEAUTY_PARAM Levels(Input& in) {
    BEAUTY_PARAM p;
    int32_t* fields[] = {&p.slenderFaceLevel, &p.skinSoftenLevel, &p.eyeEnlargementLevel, &p.skinBrightLevel,
                         &p.teethWhiteLevel,  &p.blushLevel,      &p.irisLevel,           &p.deblemish};
    for (int32_t* f : fields) {
        const uint8_t v = in.U8();
        *f = v <= 200 ? v / 2 : static_cast<int32_t>(v) - 228;  // 0..100, and some out of range
    }
    p.irisColor = in.I32();
    p.blushColor = in.I32();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pexlin_fuzz;
    if (size > 4096) return 0;
    Input in(data, size);
    const uint8_t call = in.U8() % 3;
    Image image;
    Describe(in, &image);
    const int32_t count = in.U8() % 10;  // 9 is one more than the driver takes
    __tag_rect rects[9];
    int32_t orientations[9];
    for (int32_t i = 0; i < count; ++i) {
        rects[i] = Box(in, image.d);
        orientations[i] = in.U8() % 6;  // 1..4 and two codes outside
    }
    const BEAUTY_PARAM levels = Levels(in);
    if (call == 1) {
        __tag_rect found[8];
        int32_t foundOrientations[8];
        int32_t found_count = -1;
        Note("faces", PX_GetFacesRect(&image.d, found, foundOrientations, &found_count));
        if (found_count < 0 || found_count > 5) __builtin_trap();
        return 0;
    }
    PreviewRun run(levels);
    if (call == 0) {
        Note("preview", PX_ProcessPreviewWithFaces(&image.d, count > 0 ? rects : nullptr, count > 0 ? orientations : nullptr, count));
        return 0;
    }
    // The still path: one face, and an output of its own (in place when the bytes say so).
    Image output;
    const bool inPlace = (in.U8() & 1) != 0;
    if (!inPlace) Describe(in, &output);
    for (const Image* im : {&image, &output}) {
        Note("format", static_cast<int32_t>(im->d.format));
        Note("width", im->d.width);
        Note("height", im->d.height);
        Note("pitch 0", im->d.pitch[0]);
        Note("pitch 1", im->d.pitch[1]);
    }
    const int32_t orientation = count > 0 ? orientations[0] : PX_ORIENT_UP;
    const __tag_rect face = count > 0 ? rects[0] : Box(in, image.d);
    Note("still", PX_ProcessImage(&image.d, &face, &orientation, &levels, inPlace ? &image.d : &output.d));
    return 0;
}
