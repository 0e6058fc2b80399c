// Shared pieces of the fuzz targets.
#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "px_engine.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO_WARNINGS
#include "stb_image.h"

#ifndef PEXLIN_FUZZ_PHOTO
#error "PEXLIN_FUZZ_PHOTO names the sample photograph"
#endif

namespace pexlin_fuzz {

namespace {

// A width of 0 marks a photograph that could not be loaded.
struct Photo {
    std::vector<uint8_t> y, u, v;
    int32_t width = 0, height = 0;
};

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// Decoded once: RGB at half size (2 x 2 means), then BT.601 studio-range I420.
const Photo& HalfPhoto() {
    static Photo photo;
    // Set before the load, so a failed load is not tried again for every input.
    static bool tried = false;
    if (tried) return photo;
    tried = true;
    int w = 0, h = 0, n = 0;
    // The last argument forces three channels whatever the file holds, which the indexing by 3
    // below relies on.
    uint8_t* rgb = stbi_load(PEXLIN_FUZZ_PHOTO, &w, &h, &n, 3);
    if (rgb == nullptr) return photo;
    // Division binds tighter than the mask, so this halves and then rounds down to even: 515 gives
    // 257 and then 256. Even sizes let each chroma plane be exactly half as wide and high.
    const int W = w / 2 & ~1, H = h / 2 & ~1;
    photo.width = W;
    photo.height = H;
    photo.y.resize(static_cast<size_t>(W) * H);
    photo.u.resize(static_cast<size_t>(W / 2) * (H / 2));
    photo.v.resize(photo.u.size());
    std::vector<int> R(photo.y.size()), G(photo.y.size()), B(photo.y.size());
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int s[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    for (int c = 0; c < 3; ++c) s[c] += rgb[(static_cast<size_t>(2 * y + dy) * w + 2 * x + dx) * 3 + c];
            const size_t i = static_cast<size_t>(y) * W + x;
            R[i] = s[0] / 4;
            G[i] = s[1] / 4;
            B[i] = s[2] / 4;
            // Fixed-point weights scaled by 256, with 128 added for rounding. White gives 220 *
            // 255 + 128 = 56228, shifted to 219, plus 16 = 235; black gives 16.
            photo.y[i] = Clamp(((66 * R[i] + 129 * G[i] + 25 * B[i] + 128) >> 8) + 16);
        }
    }
    for (int y = 0; y < H / 2; ++y) {
        for (int x = 0; x < W / 2; ++x) {
            // Chroma is taken from the top left pixel of each 2 x 2 group and not from the group's
            // mean.
            const size_t i = static_cast<size_t>(2 * y) * W + 2 * x;
            const int r = R[i], g = G[i], b = B[i];
            photo.u[static_cast<size_t>(y) * (W / 2) + x] = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            photo.v[static_cast<size_t>(y) * (W / 2) + x] = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
    stbi_image_free(rgb);
    return photo;
}

}  // namespace

namespace {

// The plane of a square image turned for the orientation code.
std::vector<uint8_t> Turned(const std::vector<uint8_t>& in, int32_t n, int32_t orientation) {
    // Works backwards: for each output pixel it finds the source pixel, so every output place is
    // filled exactly once. An orientation without a branch below copies the plane unchanged.
    std::vector<uint8_t> out(in.size());
    for (int32_t y = 0; y < n; ++y) {
        for (int32_t x = 0; x < n; ++x) {
            int32_t ox = x, oy = y;
            if (orientation == PX_ORIENT_90) {  // top towards the left edge
                // With n = 256, the output's left column (x = 0) reads source row 0, so the top of
                // the picture ends up at the left edge.
                ox = n - 1 - y;
                oy = x;
            } else if (orientation == PX_ORIENT_270) {  // top towards the right edge
                ox = y;
                oy = n - 1 - x;
            } else if (orientation == PX_ORIENT_180) {
                ox = n - 1 - x;
                oy = n - 1 - y;
            }
            out[static_cast<size_t>(y) * n + x] = in[static_cast<size_t>(oy) * n + ox];
        }
    }
    return out;
}

}  // namespace

// Fails when the photograph is missing or not square, since Turned handles square planes only. The
// image points into the vectors of the same Frame, so a copied Frame would still refer to the
// planes of the first.
bool PhotoFrame(Frame* out, int32_t orientation) {
    const Photo& p = HalfPhoto();
    if (p.width == 0 || p.width != p.height) return false;
    out->y = Turned(p.y, p.width, orientation);
    out->u = Turned(p.u, p.width / 2, orientation);
    out->v = Turned(p.v, p.width / 2, orientation);
    out->width = p.width;
    out->height = p.height;
    __tag_VSVL_OFFSCREEN& im = out->image;
    memset(&im, 0, sizeof(im));
    im.format = PX_FMT_I420;
    im.width = p.width;
    im.height = p.height;
    im.plane[0] = out->y.data();
    im.plane[1] = out->u.data();
    im.plane[2] = out->v.data();
    im.pitch[0] = p.width;
    im.pitch[1] = p.width / 2;
    im.pitch[2] = p.width / 2;
    return true;
}

__tag_rect PhotoFace(int32_t orientation) {
    const __tag_rect f{84, 28, 142, 88};
    // The rectangle is given in pixels of a 256 x 256 picture, so it matches PhotoFrame only while
    // the halved photograph has that size.
    const int32_t n = 256;
    switch (orientation) {
    // The right and bottom edges are exclusive, hence n - right and not n - 1 - right. The upright
    // 84, 28, 142, 88 becomes 28, 114, 88, 172.
    case PX_ORIENT_90: return __tag_rect{f.top, n - f.right, f.bottom, n - f.left};
    case PX_ORIENT_270: return __tag_rect{n - f.bottom, f.left, n - f.top, f.right};
    case PX_ORIENT_180: return __tag_rect{n - f.right, n - f.bottom, n - f.left, n - f.top};
    default: return f;
    }
}

namespace {

// A table of unexpected size is treated like a missing one, because callers state the fixed model
// size without looking at the real one.
const void* Block(const char* name, size_t wanted) {
    size_t size = 0;
    const uint8_t* t = BuiltinTableBytes(name, &size);
    return t != nullptr && size == wanted ? t : nullptr;
}

}  // namespace

const void* BuiltinOutlineBlock() { return Block("outline_model", PX_OUTLINE_MODEL_SIZE); }
const void* BuiltinMakeupBlock() { return Block("makeup_model", PX_MAKEUP_MODEL_SIZE); }

// A null model selects the built-in one. The parameters are set after the start, whether or not it
// succeeded; started records the result.
PreviewRun::PreviewRun(const BEAUTY_PARAM& levels, const void* outline, const void* makeup) {
    started = PX_Init(256, 256, outline != nullptr ? outline : BuiltinOutlineBlock(),
                      makeup != nullptr ? makeup : BuiltinMakeupBlock()) == 0;
    PX_SetParameter(&levels);
}

// Runs after a failed start too, so each run ends with the engine shut down.
PreviewRun::~PreviewRun() { PX_Uninit(); }

void Note(const char* what, int32_t value) {
    // The environment is read once, at the first call; later changes to the variable have no
    // effect.
    static const bool verbose = getenv("PEXLIN_FUZZ_VERBOSE") != nullptr;
    if (verbose) fprintf(stderr, "  %s: %d\n", what, value);
}

BEAUTY_PARAM AllEffects() {
    BEAUTY_PARAM p;
    p.slenderFaceLevel = 60;
    p.skinSoftenLevel = 60;
    p.eyeEnlargementLevel = 60;
    p.skinBrightLevel = 60;
    p.teethWhiteLevel = 60;
    p.blushLevel = 60;
    p.irisLevel = 60;
    p.deblemish = 1;
    p.irisColor = 0x00804020;
    p.blushColor = 0x004060C0;
    return p;
}

// Built from AllEffects, so the iris and blush levels and both colours stay in step with it while
// the other effects are switched off.
BEAUTY_PARAM IrisAndBlush() {
    BEAUTY_PARAM p = AllEffects();
    p.slenderFaceLevel = p.skinSoftenLevel = p.eyeEnlargementLevel = p.skinBrightLevel = p.teethWhiteLevel = 0;
    p.deblemish = 0;
    return p;
}

// Cuts or pads with zeros to the wanted size. The vector is taken by value, so the caller's bytes
// stay as they were.
std::vector<uint8_t> Sized(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

}  // namespace pexlin_fuzz
