// The feature-point request: checks, the coarse stage on the upright crop (eye centres, nose and
// mouth, eye corners and brows, mapping back) and the fine stage on a work image of the lower face.
#include <string.h>

#include "pexlin_models.h"
#include "vmjb_eye.h"
#include "vmjb_pipeline.h"

namespace pexlin_features {

namespace {

// Finds feature points for a face whose box and orientation the caller already knows. The request
// is checked, the box is cropped upright, and the coarse stages place points on that crop before
// they are mapped back to the image. Fine modes then resample an enlarged area into a small
// upright work image, where the cheek and chin points are searched. Both stages turn the picture
// the same way, so each mapping and its inverse must stay in step. vmjb_CropStages,
// vmjb_WritePoints and vmjb_BuiltinTables also serve the detection that finds the face itself.
const VMJB_Version kVersion = {3, 0, 3000, 65, "3.0.3000.56", "3/01/2013",
                               "Copyright (c) 2013 Velmora. All rights reserved."};

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// True for the modes whose output lists contain points 12 to 14, the only ones the fine stage
// changes.
bool FineMode(int32_t mode) { return mode == 3 || mode == 4 || mode == 7 || mode == 8; }

// Planar and semi-planar luma planes are read by the fine stage as the grey plane they are.
bool LumaPlane(uint32_t format) {
    return format == 0x601 || format == 0x602 || format == 0x603 || format == 0x801 || format == 0x802 || format == 0x803;
}

// Fine-stage formats: packed 4:2:2 at every orientation, BGR at orientation 1, 8-bit luma planes at
// every orientation.
bool FineFormat(uint32_t format, int32_t orientation) {
    if (format == 0x501 || format == 0x502 || format == 0x701 || LumaPlane(format)) return true;
    return format == 0x201 && orientation == 1;
}

// Guards all later arithmetic. Edges are inclusive pixel coordinates at least 20 apart, which also
// keeps the crop from being empty after it is cut at the image edge.
bool ValidRequest(const VMJB_IMAGE* image, const VMJB_FACEINPUT* r) {
    if (image == nullptr || r == nullptr || r->points == nullptr) return false;
    if (r->left < 0 || r->left >= image->width || r->right < 0 || r->right >= image->width || r->top < 0 ||
        r->top >= image->height || r->bottom < 0 || r->bottom >= image->height || r->right - r->left < 20 ||
        r->bottom - r->top < 20) {
        return false;
    }
    const int32_t bits = vmjb_FormatBits(image->format);
    if (bits == 0) return false;
    // vmjb_GreyAt finds a tile from width >> 4, so partial tiles would give wrong offsets.
    if (image->format == 0xC01 && (image->width % 16 != 0 || image->height % 16 != 0)) return false;
    if (image->width <= 0 || image->height <= 0 || image->data == nullptr || r->mode < VMJB_MODE_MIN ||
        r->mode > VMJB_MODE_MAX) {
        return false;
    }
    // The tiled format is exempt because its reads never use the pitch. Elsewhere a 0x201 image
    // 101 pixels wide needs a pitch of at least 303; the product is 64-bit so that it cannot wrap.
    if (image->format != 0xC01 && static_cast<int64_t>(image->pitch) < static_cast<int64_t>(image->width) * bits / 8) {
        return false;  // rows must hold their pixels
    }
    // A format without fine support is refused outright in a fine mode, rather than answered with
    // coarse points only.
    return !FineMode(r->mode) || FineFormat(image->format, r->orientation);
}

// Eye centres from the engine on the crop's upper square: p0 the one with the smaller x.
}  // namespace

// Creates an engine for this one call and gives it the crop as a single grey plane. On failure pts
// is left as it was and the engine's code is returned unchanged.
int32_t vmjb_EyeCentres(MMemMgr memory, const VmjbRequestTables* tables, const VfImage* crop, VmjbPointSet* pts) {
    VS_JORVATH_ENGINE engine = nullptr;
    int32_t r = vmjb_InitialEngineWithTable(memory, tables->eye, tables->eyeBytes, &engine);
    if (r != 0) {
        return r;
    }
    __tag_VSVL_OFFSCREEN view;
    memset(&view, 0, sizeof(view));
    view.format = 0x701;
    view.width = crop->width;
    view.height = crop->height;
    view.plane[0] = crop->data;
    view.pitch[0] = crop->widthStep;
    // The search covers the top square of the crop, with inclusive edges: a crop of 100 by 120
    // gives 0, 0, 99, 99. The part below, where the crop was lengthened, is left out.
    __tag_rect box = {0, 0, crop->width - 1, Min(crop->width, crop->height) - 1};
    uint32_t up = 1;
    const VS_JORVATH_FACES faces = {&box, &up, 1};
    VS_JORVATH_RESULT result;
    memset(&result, 0, sizeof(result));
    r = VS_JORVATH_EyeCenterLocation(engine, &view, &faces, &result);
    if (r == 0) {
        const VS_JORVATH_EYE_RECT& a = result.faces[0].eyes[0];
        const VS_JORVATH_EYE_RECT& b = result.faces[0].eyes[1];
        // The centre is the rectangle's corner plus half its size. The engine's order of the eyes
        // is not relied on: the smaller x goes to point 0 and the other to point 7.
        const VMJB_POINT ca = {a.x + (a.width >> 1), a.y + (a.height >> 1)};
        const VMJB_POINT cb = {b.x + (b.width >> 1), b.y + (b.height >> 1)};
        pts->p[0] = cb.x < ca.x ? cb : ca;
        pts->p[7] = cb.x < ca.x ? ca : cb;
    }
    // Reached on success and failure alike, once the centres have been copied out of result.
    VS_JORVATH_UnInitialEngine(engine);
    return r;
}

namespace {

// Weight f is a 16-bit fraction, from 0 up to but not including 65536: between 100 and 200, f =
// 32768 gives 150. The result is rounded down and stays between a and b.
uint8_t Lerp(int32_t a, int32_t b, int64_t f) {
    const int64_t v = ((static_cast<int64_t>(a) << 16) + f * (b - a)) >> 16;
    return static_cast<uint8_t>(v);
}

// First neighbour, second neighbour and weight of a 16.16 position along an axis of samples
// first..last; positions outside the axis take its end sample.
void Axis(int64_t pos, int32_t first, int32_t last, int32_t* i0, int32_t* i1, int64_t* f) {
    const int64_t i = pos >> 16;
    // A position of 2.5, stored as 163840, gives neighbours 2 and 3 with weight 32768. At the last
    // sample both neighbours are the same, so nothing beyond the axis is read.
    if (i < first || last <= first) {
        *i0 = *i1 = first;
        *f = 0;
    } else if (i >= last) {
        *i0 = *i1 = last;
        *f = 0;
    } else {
        *i0 = static_cast<int32_t>(i);
        *i1 = *i0 + 1;
        *f = pos - i * 65536;
    }
}

}  // namespace

// Chooses the source area and the size of the work image. The box must be valid: a width or height
// of zero would keep the enlarging loop below from ever ending.
VmjbFineWork vmjb_FineGeometry(const VMJB_IMAGE* image, const VMJB_FACEINPUT* r) {
    const int32_t o = r->orientation;
    VmjbFineWork f = {r->left, r->top, r->right, r->bottom, 0, 0, 0, 0, 0, 0};
    // Adds 100 pixels on the side where the chin lies and 50 on each cheek side, so the chin
    // margin follows the orientation: below for 1, right for 2, left for 3 and above for 4.
    switch (o) {
        case 1: f.left -= 50, f.right += 50, f.bottom += 100; break;
        case 2: f.top -= 50, f.right += 100, f.bottom += 50; break;
        case 3: f.left -= 100, f.top -= 50, f.bottom += 50; break;
        case 4: f.left -= 50, f.top -= 100, f.right += 50; break;
        default: break;
    }
    // An even left edge starts on a whole chroma pair in packed 4:2:2. The right edge moves along
    // to keep the width, and the clamp to 0 that follows leaves the edge even.
    if ((f.left & 1) != 0) {
        f.left -= 1;
        f.right -= 1;
    }
    f.left = Max(f.left, 0);
    f.right = Min(f.right, image->width - 1);
    f.top = Max(f.top, 0);
    f.bottom = Min(f.bottom, image->height - 1);
    const int32_t w = f.right - f.left + 1;
    const int32_t h = f.bottom - f.top + 1;
    int64_t W = static_cast<int64_t>(w) << 16;
    int64_t H = static_cast<int64_t>(h) << 16;
    int64_t area = static_cast<int64_t>(w) * h;
    // Shrinks both sides by a fifth until at most 40000 pixels remain: 300 by 250 becomes 240 by
    // 200, then 192 by 160. The 16.16 sides keep the fractions between rounds.
    while (area > 40000) {
        W = (W / 5) * 4, H = (H / 5) * 4;
        area = (W >> 16) * (H >> 16);
    }
    // Tiny areas grow by a quarter per round until they have at least 400 pixels.
    while (area <= 399) {
        W = (W >> 2) * 5, H = (H >> 2) * 5;
        area = (W >> 16) * (H >> 16);
    }
    int32_t ww = static_cast<int32_t>(W >> 16);
    int32_t wh = static_cast<int32_t>(H >> 16);
    // Even sides keep the chroma pairs of the work image whole, and 2 is the smallest such size.
    ww -= ww & 1;
    wh -= wh & 1;
    ww = Max(ww, 2);
    wh = Max(wh, 2);
    // One step serves both axes and must be taken before the swap below, while ww still belongs to
    // the source width. For 300 source columns and 192 work columns it is 102400, or 1.5625
    // pixels.
    f.step = static_cast<int32_t>((static_cast<int64_t>(w) << 16) / ww);
    // Orientations 2 and 3 lie on their side, so the upright work image exchanges width and
    // height.
    if (o == 2 || o == 3) {
        const int32_t t = ww;
        ww = wh;
        wh = t;
    }
    f.workW = ww;
    f.workH = wh;
    f.format = LumaPlane(image->format) ? 0x701u : image->format;
    f.bits = LumaPlane(image->format) ? 8 : vmjb_FormatBits(image->format);
    f.rowBytes = (ww * (f.bits / 8) + 3) & ~3;
    return f;
}

// work must hold rowBytes times workH bytes. Clearing it first gives the row padding a defined
// value.
void vmjb_FillFineWork(const VMJB_IMAGE* image, int32_t o, const VmjbFineWork& f, uint8_t* work) {
    const int32_t ww = f.workW;
    const int32_t wh = f.workH;
    const int32_t b = f.bits / 8;
    const int32_t rowBytes = f.rowBytes;
    memset(work, 0, static_cast<size_t>(rowBytes) * wh);
    const int64_t step = f.step;
    const int32_t pairs = Max(image->pitch / 4, 1);  // whole 4-byte pairs in a packed 4:2:2 row
    auto source = [&](int32_t u, int32_t v, int64_t* X, int64_t* Y) {
        // Turns a work position into a 16.16 source position. For orientation 2, moving right in
        // the work image goes up in the source and moving down goes right, as in CropToGray_90.
        switch (o) {
            // Turned by 180 degrees like the crop (a flip alone would mirror the face against the
            // coarse points, and the cheek searches would start from the other cheek's corner).
            case 4: *X = (static_cast<int64_t>(f.right) << 16) - u * step, *Y = (static_cast<int64_t>(f.bottom) << 16) - v * step; break;
            case 2: *X = (static_cast<int64_t>(f.left) << 16) + v * step, *Y = (static_cast<int64_t>(f.bottom) << 16) - u * step; break;
            case 3: *X = (static_cast<int64_t>(f.right) << 16) - v * step, *Y = (static_cast<int64_t>(f.top) << 16) + u * step; break;
            default: *X = (static_cast<int64_t>(f.left) << 16) + u * step, *Y = (static_cast<int64_t>(f.top) << 16) + v * step; break;
        }
    };
    auto at = [&](int32_t col, int32_t row, int32_t byte) {
        return image->data[static_cast<ptrdiff_t>(row) * image->pitch + col * b + byte];
    };
    for (int32_t v = 0; v < wh; ++v) {
        uint8_t* out = work + static_cast<ptrdiff_t>(v) * rowBytes;
        for (int32_t u = 0; u < ww; ++u) {
            int64_t X, Y;
            source(u, v, &X, &Y);
            int32_t c0, c1, r0, r1;
            int64_t fx, fy;
            // The axes end at the chosen area, so a position that rounding carries beyond it
            // repeats the edge pixel.
            Axis(X, f.left, f.right, &c0, &c1, &fx);
            Axis(Y, f.top, f.bottom, &r0, &r1, &fy);
            // Blends along the two rows first and then between them; each step rounds down to 8
            // bits.
            auto bilinear = [&](auto sample) {
                const uint8_t top = Lerp(sample(c0, r0), sample(c1, r0), fx);
                const uint8_t bottom = Lerp(sample(c0, r1), sample(c1, r1), fx);
                return Lerp(top, bottom, fy);
            };
            if (b == 1 || b == 3) {
                for (int32_t k = 0; k < b; ++k) out[u * b + k] = bilinear([&](int32_t c, int32_t rr) { return at(c, rr, k); });
            } else {
                // Packed 4:2:2: luma from the even bytes, chroma from the pairs holding the neighbours.
                // The last column of an odd width whose row ends without its pair's second chroma
                // byte takes the chroma of the pair before it.
                const int32_t pairByte = (u & 1) == 0 ? 1 : 3;
                out[2 * u] = bilinear([&](int32_t c, int32_t rr) { return image->data[static_cast<ptrdiff_t>(rr) * image->pitch + 2 * c]; });
                out[2 * u + 1] = bilinear([&](int32_t c, int32_t rr) {
                    return image->data[static_cast<ptrdiff_t>(rr) * image->pitch + 4 * Min(c / 2, pairs - 1) + pairByte];
                });
            }
        }
    }
}

namespace {

// Takes points in image coordinates and returns them that way. If the work image cannot be
// allocated, pts is unchanged.
int32_t FineStage(MMemMgr memory, const VMJB_IMAGE* image, const VMJB_FACEINPUT* r, VmjbPointSet* pts,
                  VMJB_PROGRESS progress, void* user, int32_t T) {
    const int32_t o = r->orientation;
    const VmjbFineWork f = vmjb_FineGeometry(image, r);
    const int32_t ww = f.workW;
    const int32_t wh = f.workH;
    const int64_t step = f.step;
    void* block = vfAlloc(static_cast<uint32_t>(f.rowBytes) * static_cast<uint32_t>(wh), memory);
    if (block == nullptr) {
        return kVmjbNoMemory;
    }
    uint8_t* work = static_cast<uint8_t*>(block);
    vmjb_FillFineWork(image, o, f, work);
    const uint32_t format = f.format;
    const int32_t bits = f.bits;
    // Points into the work image, the search, and back. Only the cheek and chin points come from the
    // search; the others are handed back as they came.
    const VmjbPointSet before = *pts;
    for (VMJB_POINT& p : pts->p) {
        // The inverse of the sampling step: with step 102400, a point 150 pixels from the left
        // edge lands on work column 96, and 96 steps lead back to 150. The multiplication comes
        // first, in 64 bits, to keep precision.
        const int32_t X = static_cast<int32_t>((static_cast<int64_t>(p.x - f.left) * 65536) / step);
        const int32_t Y = static_cast<int32_t>((static_cast<int64_t>(p.y - f.top) * 65536) / step);
        VMJB_POINT q = {X, Y};
        // The same turns as in vmjb_FillFineWork, solved for the work position; ww and wh are the
        // sizes after the swap.
        if (o == 2) q = {ww - 1 - Y, X};
        if (o == 3) q = {Y, wh - 1 - X};
        if (o == 4) q = {ww - 1 - X, wh - 1 - Y};
        p = {Clamp(q.x, 0, ww - 1), Clamp(q.y, 0, wh - 1)};
    }
    const int32_t box[4] = {0, 0, ww - 1, wh - 1};
    const int32_t result = vmjb_ContourAndChin(memory, work, ww, wh, bits, format, box, pts, progress, user, T);
    for (int32_t i = 0; i < kVmjbInternalPoints; ++i) {
        VMJB_POINT& p = pts->p[i];
        if (i < 12 || i > 14) {
            p = before.p[i];
            continue;
        }
        // Undoes the turn before scaling, since step and the area's origin belong to the source
        // orientation. p is copied to q because both of its coordinates are needed while it is
        // rewritten.
        VMJB_POINT q = p;
        if (o == 3) q = {wh - 1 - p.y, p.x};
        if (o == 4) q = {ww - 1 - p.x, wh - 1 - p.y};
        if (o == 2) q = {p.y, ww - 1 - p.x};
        p = {Clamp(static_cast<int32_t>(f.left + ((q.x * step) >> 16)), 0, image->width - 1),
             Clamp(static_cast<int32_t>(f.top + ((q.y * step) >> 16)), 0, image->height - 1)};
    }
    vfFree(&block, memory);
    return result;
}

}  // namespace

// The eye centres come first, and without them the later stages do not run. A failure in the nose
// and mouth stage does not stop the eye corners and brows, but its code is still what the caller
// gets.
int32_t vmjb_CropStages(MMemMgr memory, const VmjbRequestTables* tables, const VfImage* crop, int32_t a,
                        VmjbPointSet* pts, VMJB_PROGRESS progress, void* user, int32_t total) {
    const int32_t eyes = vmjb_EyeCentres(memory, tables, crop, pts);
    if (eyes != kVmjbOk) {
        return eyes;
    }
    const int32_t result = vmjb_NoseAndMouth(memory, &tables->haar, crop, a, pts, progress, user, total);
    vmjb_EyeCornersAndBrows(memory, pts, crop);
    return result;
}

// Each row lists the points of one mode in output order and ends with -1. The mode must lie in 1
// to 8, and r->points needs room for 4, 5, 7, 8, 12, 13, 15 or 16 entries respectively.
void vmjb_WritePoints(const VmjbPointSet& pts, VMJB_FACEINPUT* r) {
    static const int8_t kModes[8][17] = {
        {0, 7, 8, 10, -1},
        {0, 7, 8, 10, 15, -1},
        {0, 7, 8, 10, 12, 13, 14, -1},
        {0, 7, 8, 10, 12, 13, 14, 15, -1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, -1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1},
    };
    const int8_t* order = kModes[r->mode - 1];
    for (int32_t i = 0; order[i] >= 0; ++i) r->points[i] = pts.p[order[i]];
}

namespace {

// Pointer and length always agree: a table that is absent, empty or too large for a 32-bit length
// comes back as null with length 0.
const uint8_t* Find(const char* name, uint32_t* bytes) {
    size_t size = 0;
    const uint8_t* t = pexlin_model_find(name, &size);
    *bytes = t != nullptr && size <= 0xffffffffu ? static_cast<uint32_t>(size) : 0;
    return *bytes != 0 ? t : nullptr;
}

}  // namespace

// A table that is not found does not fail here; it stays null with length 0 and is left to the
// stage that needs it. The tables are borrowed, so nobody frees them.
VmjbRequestTables vmjb_BuiltinTables() {
    VmjbRequestTables t;
    t.eye = Find(kVmjbEyeModelName, &t.eyeBytes);
    t.haar.face = Find("vfFaceModel", &t.haar.faceBytes);
    t.haar.nose = Find("vfNoseModel", &t.haar.noseBytes);
    t.haar.mouth = Find("vfMouthModel", &t.haar.mouthBytes);
    return t;
}

// The box and orientation in r are input and stay unchanged; only r->points is written.
int32_t vmjb_FeatureDetectWithTables(MMemMgr memory, const VMJB_IMAGE* image, VMJB_FACEINPUT* r,
                                     VMJB_PROGRESS progress, void* user, const VmjbRequestTables* tables) {
    if (!ValidRequest(image, r) || tables == nullptr) {
        return kVmjbInvalid;
    }
    const int32_t T = FineMode(r->mode) ? 85 : 100;
    // Sized for a single image header, as the pixels stay in the caller's buffer and the crop is
    // allocated separately.
    VfMemManager* arena = JORVATH_vfCreateMemManager(VfArenaSize(sizeof(VfImage)), memory);
    if (arena == nullptr) {
        return kVmjbNoMemory;
    }
    const int32_t bits = vmjb_FormatBits(image->format);
    VfImage* input = vfCreateImageHeader(image->width, image->height, kVfDepth8U, image->format == 0xC01 ? 1 : bits / 8,
                                         image->data, arena);
    VmjbPointSet pts;
    memset(&pts, 0, sizeof(pts));
    int32_t result = kVmjbOk;
    VfImage* crop = nullptr;
    float scale = 1.0f;
    if (input == nullptr) {
        result = kVmjbNoMemory;
    } else {
        input->widthStep = image->pitch;
        const int32_t box[4] = {r->left, r->top, r->right, r->bottom};
        int32_t a = 0;
        // Orientation values other than 2, 3 and 4 are handled as upright, here and in the mapping
        // back.
        switch (r->orientation) {
            case 3: crop = CropToGray_270(memory, input, box, image->format, &a, &scale); break;
            case 4: crop = CropToGray_180(memory, input, box, image->format, &a, &scale); break;
            case 2: crop = CropToGray_90(memory, input, box, image->format, &a, &scale); break;
            default: crop = CropToGray_0(memory, input, box, image->format, &a, &scale); break;
        }
        if (crop == nullptr) {
            result = kVmjbNoMemory;
        } else if (progress != nullptr && progress(T >> 1, 0, user) != 0) {
            result = kVmjbCancelled;
        } else {
            result = vmjb_CropStages(memory, tables, crop, a, &pts, progress, user, T);
            // Undoes the reduction, then the turn. At scale 1.5 and orientation 2, with left 100
            // and bottom 300, crop point (40, 60) scales to (60, 90) and maps to (190, 240).
            const int32_t D = static_cast<int32_t>(scale * 1024.0f);
            for (VMJB_POINT& p : pts.p) {
                const int32_t x = static_cast<int32_t>((static_cast<int64_t>(D) * p.x + 512) >> 10);
                const int32_t y = static_cast<int32_t>((static_cast<int64_t>(D) * p.y + 512) >> 10);
                switch (r->orientation) {
                    case 2: p = {r->left + y, r->bottom - x}; break;
                    case 3: p = {r->right - y, r->top + x}; break;
                    case 4: p = {r->right - x, r->bottom - y}; break;
                    default: p = {r->left + x, r->top + y}; break;
                }
                p = {Clamp(p.x, 0, image->width - 1), Clamp(p.y, 0, image->height - 1)};
            }
        }
        // Asked even after a failed crop or stage, so a cancel takes precedence over their codes.
        if (progress != nullptr && progress(T, 0, user) != 0) {
            result = kVmjbCancelled;
        }
    }
    vfReleaseImage(&crop, memory);
    JORVATH_vfDestroyMemManager(&arena);
    // A coarse failure or cancel ends here with r->points untouched.
    if (result != kVmjbOk) {
        return result;
    }
    if (FineMode(r->mode)) {
        result = FineStage(memory, image, r, &pts, progress, user, T);
    }
    // Runs whatever the fine stage returned, so the caller can receive points along with an error
    // code.
    vmjb_WritePoints(pts, r);
    return result;
}

}  // namespace pexlin_features

using namespace pexlin_features;

extern "C" {

int32_t VMJB_FeatureDetect(MMemMgr manager, const VMJB_IMAGE* image, VMJB_FACEINPUT* request, VMJB_PROGRESS progress,
                           void* user) {
    const VmjbRequestTables tables = vmjb_BuiltinTables();
    return vmjb_FeatureDetectWithTables(manager, image, request, progress, user, &tables);
}

// Points to static data that stays valid for the life of the program and is not to be freed.
const VMJB_Version* Velmora_Jorvath_GetVersion(void) { return &kVersion; }

}  // extern "C"
