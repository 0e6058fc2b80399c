// Eye-centre engine: two search boxes per face resampled into a 68 x 68 window (the second mirrored)
// for the open-eye cascade, mapped back into the image, with the eye-band fallback.
#include <string.h>

#include "pexlin_models.h"
#include "vmjb_eye.h"

// State behind the engine handle. It owns the cascade and both arrays, which have
// VS_JORVATH_MAX_FACES entries each. Results handed to the caller point into these arrays, so the
// next location call overwrites them and releasing the engine ends them.
struct VS_JORVATH_ENGINE_REC {
    MMemMgr memory;
    pexlin_features::EclLUTHidCascade* cascade;
    VS_JORVATH_EYES* faces;
    int32_t* flags;
};

namespace pexlin_features {

const char kVmjbEyeModelName[] = "cascade_open_eye_jorvath";

namespace {

constexpr int32_t kWindow = 68;
constexpr int32_t kBandW = 100;
constexpr int32_t kBandH = 45;
constexpr uint32_t kProbeBytes = 306176;
constexpr int32_t kStages = 8;
// Ends the two-means loop even if the truncated centres keep moving.
constexpr int32_t kMaxTwoMeansPasses = 64;
constexpr int32_t kEngineOk = 0;
constexpr int32_t kEngineInvalid = 2;
constexpr int32_t kEngineNoMemory = 4;

struct Box {
    int32_t x, y, w, h;
};

// Plane 0 is read as one byte per pixel for each of these formats, so a format added here must
// share that layout.
bool Sampled(uint32_t format) { return format == 0x601 || format == 0x701 || format == 0x801; }

// Window object (x, y, w, h) back into image pixels through the search box.
VS_JORVATH_EYE_RECT MapBack(const EclObject& o, const Box& b, int32_t code, bool mirrored) {
    // For o.x = 10 and o.width = 20, xp is 12 in a plain window and 68 - 12 - 20 = 36 in a
    // mirrored one, which undoes the reversed columns of the sampling.
    const int64_t xp = mirrored ? kWindow - (o.x + 2) - o.width : o.x + 2;
    const int64_t yp = o.y + 1;
    // Scales in 16.16 fixed point: a box 136 pixels wide gives 131072, or two image pixels per
    // window pixel.
    const int64_t sx = (static_cast<int64_t>(b.w) << 16) / kWindow;
    const int64_t sy = (static_cast<int64_t>(b.h) << 16) / kWindow;
    const int64_t w = o.width;
    const int64_t h = o.height;
    VS_JORVATH_EYE_RECT r = {0, 0, 0, 0};
    // Inverts the four cases of JORVATH_ecl_SampleWindow, so the two switches must change
    // together. Codes 2 and 3 are quarter turns, where the object's width and height trade places.
    switch (code) {
        case 1:
            r = {static_cast<int32_t>(b.x + ((xp * sx) >> 16)), static_cast<int32_t>(b.y + ((yp * sy) >> 16)),
                 static_cast<int32_t>((w * sx) >> 16), static_cast<int32_t>((h * sy) >> 16)};
            break;
        case 2:
            // Window columns run up the image here, so y is counted back from the bottom of the
            // box, less the object's extent. Box (100, 50, 136, 136) with xp = 12, yp = 11 and a
            // 20 x 20 object gives (122, 122, 40, 40).
            r = {static_cast<int32_t>(b.x + ((yp * sx) >> 16)),
                 static_cast<int32_t>(b.y + b.h - ((w * sy) >> 16) - ((xp * sy) >> 16)),
                 static_cast<int32_t>((h * sx) >> 16), static_cast<int32_t>((w * sy) >> 16)};
            break;
        case 3:
            r = {static_cast<int32_t>(b.x + b.w - ((h * sx) >> 16) - ((yp * sx) >> 16)),
                 static_cast<int32_t>(b.y + ((xp * sy) >> 16)), static_cast<int32_t>((h * sx) >> 16),
                 static_cast<int32_t>((w * sy) >> 16)};
            break;
        default:
            r = {static_cast<int32_t>(b.x + b.w - ((xp * sx) >> 16) - ((w * sx) >> 16)),
                 static_cast<int32_t>(b.y + b.h - ((yp * sy) >> 16) - ((h * sy) >> 16)),
                 static_cast<int32_t>((w * sx) >> 16), static_cast<int32_t>((h * sy) >> 16)};
            break;
    }
    return r;
}

// Runs the cascade on one search box; true and the largest object when an eye is found.
bool FindEye(VS_JORVATH_ENGINE e, const __tag_VSVL_OFFSCREEN* image, VfImage* window, VfMemStorage* storage,
             const Box& b, int32_t code, bool mirrored, VS_JORVATH_EYE_RECT* eye) {
    // A face only one pixel wide or high leads to a box of size 0, as 18 * 1 / 24 truncates to 0.
    if (b.w < 1 || b.h < 1) {
        return false;
    }
    JORVATH_ecl_SampleWindow(image, window, b.x, b.y, b.w, b.h, mirrored ? 1 : 0, code);
    VfSeq* found = JORVATH_ecl_HaarDetectObjects(window, e->cascade, storage, e->memory, 2);
    bool ok = false;
    if (found != nullptr && found->total > 0) {
        EclObject bestObj;
        // Objects are copied out, so the answer does not depend on the storage, which is cleared
        // before the return.
        memcpy(&bestObj, JORVATH_ecl_vfGetSeqElem(found, 0, nullptr), sizeof(bestObj));
        for (int32_t i = 1; i < found->total; ++i) {
            EclObject o;
            memcpy(&o, JORVATH_ecl_vfGetSeqElem(found, i, nullptr), sizeof(o));
            // Areas are compared in 64 bits, and the strict test keeps the earlier of two equal
            // objects.
            if (static_cast<int64_t>(o.width) * o.height > static_cast<int64_t>(bestObj.width) * bestObj.height) {
                bestObj = o;
            }
        }
        *eye = MapBack(bestObj, b, code, mirrored);
        ok = true;
    }
    // Both search boxes of a face share this storage, so it is emptied whether or not an eye was
    // found.
    JORVATH_ecl_vfClearMemStorage(storage, e->memory);
    return ok;
}

// Eye band: dark horizontal bars of the upper face split into two clusters.
bool EyeBand(VS_JORVATH_ENGINE e, const __tag_VSVL_OFFSCREEN* image, const __tag_rect& face, int32_t code,
             VS_JORVATH_EYES* eyes) {
    const MMemMgr memory = e->memory;
    const int32_t W = face.right - face.left;
    const int32_t H = face.bottom - face.top;
    // The band starts a tenth of the width in and 16 percent down, and spans 80 percent of the
    // width and 36 percent of the height. A 200 x 200 face at (0, 0) gives x0 = 20, y0 = 32, bw =
    // 160 and bh = 72.
    const int32_t x0 = face.left + W / 10;
    const int32_t y0 = face.top + 4 * H / 25;
    const int32_t bw = 4 * W / 5;
    const int32_t bh = 9 * H / 25;
    VfImage* band = JORVATH_ecl_vfCreateImage(kBandW, kBandH, kVfDepth8U, 1, memory);
    // An integral image has one row and one column more than its source, which lets a box sum
    // begin at row or column 0.
    VfImage* sum = JORVATH_ecl_vfCreateImage(kBandW + 1, kBandH + 1, kVfDepth32S, 1, memory);
    VfImage* norm = JORVATH_ecl_vfCreateImage(kBandW, kBandH, kVfDepth8U, 1, memory);
    void* responseBlock = JORVATH_ecl_vfAlloc(kBandW * kBandH * 4, memory);
    const bool ok = band != nullptr && sum != nullptr && norm != nullptr && responseBlock != nullptr;
    if (ok) {
        JORVATH_ecl_SampleWindow(image, band, x0, y0, bw, bh, 0, code);
        JORVATH_ecl_vfIntegral(band, sum, nullptr);
        int32_t* response = static_cast<int32_t*>(responseBlock);
        const int32_t* I = reinterpret_cast<const int32_t*>(sum->data);
        const int32_t cols = sum->widthStep / 4;
        // Sums a rectangle with four look-ups, whatever its size. cols is the row step in integers
        // and not the band width, since rows may be padded.
        auto box = [&](int32_t r0, int32_t r1, int32_t c0, int32_t c1) {  // rows r0..r1-1, columns c0..c1-1
            return static_cast<int64_t>(I[r1 * cols + c1]) - I[r0 * cols + c1] - I[r1 * cols + c0] + I[r0 * cols + c0];
        };
        int64_t M = 0;
        // The limits keep the box of six rows by four columns inside the band for each i and j.
        for (int32_t i = 4; i < kBandH - 3; ++i) {
            for (int32_t j = 2; j < kBandW - 2; ++j) {
                // Equals the four outer rows minus twice the two middle rows: 0 on an even area,
                // positive where the middle is darker. Outer pixels of 100 around middle pixels of
                // 40 give 1920 - 3 * 320 = 960.
                const int64_t R = box(i - 4, i + 2, j - 2, j + 2) - 3 * box(i - 2, i, j - 2, j + 2);
                if (R > 0) {
                    response[(i - 1) * kBandW + j] = static_cast<int32_t>(R);
                    M = R > M ? R : M;
                }
            }
        }
        for (int32_t r = 0; r < kBandH; ++r) {
            for (int32_t c = 0; c < kBandW; ++c) {
                // M + 1 avoids a division by zero when no bar was found. A peak of 960 becomes 255
                // * 960 / 961, truncated to 254.
                int64_t v = 255 * static_cast<int64_t>(response[r * kBandW + c]) / (M + 1);
                v = v < 0 ? 0 : (v > 255 ? 255 : v);
                norm->data[r * norm->widthStep + c] = static_cast<uint8_t>(v);
            }
        }
        // The clusters start at a quarter and three quarters of the band width, at half its
        // height: columns 25 and 75, row 22.
        int32_t ac = kBandW / 4, ar = kBandH / 2, bc = 3 * kBandW / 4, br = kBandH / 2;
        for (int32_t pass = 0; pass < kMaxTwoMeansPasses; ++pass) {
            int64_t sa[3] = {0, 0, 0};
            int64_t sb[3] = {0, 0, 0};
            for (int32_t r = 0; r < kBandH; ++r) {
                for (int32_t c = 0; c < kBandW; ++c) {
                    const int64_t v = norm->data[r * norm->widthStep + c];
                    // Pixels go to the nearer centre by the sum of row and column distance; a tie
                    // goes to the second cluster. The response is the weight, so pixels of value 0
                    // do not move a centre.
                    const int32_t da = (r > ar ? r - ar : ar - r) + (c > ac ? c - ac : ac - c);
                    const int32_t db = (r > br ? r - br : br - r) + (c > bc ? c - bc : bc - c);
                    int64_t* s = da < db ? sa : sb;
                    s[0] += c * v;
                    s[1] += r * v;
                    s[2] += v;
                }
            }
            // A cluster without weight has zero sums too, so the divisor 1 puts its centre at 0, 0
            // instead of dividing by zero.
            const int64_t wa = sa[2] != 0 ? sa[2] : 1;
            const int64_t wb = sb[2] != 0 ? sb[2] : 1;
            const int32_t nac = static_cast<int32_t>(sa[0] / wa), nar = static_cast<int32_t>(sa[1] / wa);
            const int32_t nbc = static_cast<int32_t>(sb[0] / wb), nbr = static_cast<int32_t>(sb[1] / wb);
            const bool moved = nac != ac || nar != ar || nbc != bc || nbr != br;
            ac = nac, ar = nar, bc = nbc, br = nbr;
            // Unmoved centres would assign the pixels the same way again, so further passes cannot
            // change anything.
            if (!moved) {
                break;
            }
        }
        // Band pixels back into the box: columns over the band's width, rows over its height.
        eyes->eyes[0] = {x0 + ac * bw / kBandW, y0 + ar * bh / kBandH, 1, 1};
        eyes->eyes[1] = {x0 + bc * bw / kBandW, y0 + br * bh / kBandH, 1, 1};
        eyes->count = 2;
    }
    JORVATH_ecl_vfFree(&responseBlock, memory);
    JORVATH_ecl_vfReleaseImage(&band, memory);
    JORVATH_ecl_vfReleaseImage(&sum, memory);
    JORVATH_ecl_vfReleaseImage(&norm, memory);
    return ok;
}

// True when the centres of a and b lie closer than half the smallest side of the two: one eye that
// both search boxes hold (they overlap over the middle half of the face), not two.
bool SameEye(const VS_JORVATH_EYE_RECT& a, const VS_JORVATH_EYE_RECT& b) {
    // Centres are doubled to stay in integers. Two 40 x 40 rectangles 10 pixels apart in x give dx
    // = 20, and 400 < 1600 makes them one eye; 50 pixels apart, 10000 does not.
    const int64_t dx = (2 * static_cast<int64_t>(a.x) + a.width) - (2 * static_cast<int64_t>(b.x) + b.width);
    const int64_t dy = (2 * static_cast<int64_t>(a.y) + a.height) - (2 * static_cast<int64_t>(b.y) + b.height);
    int64_t side = a.width < a.height ? a.width : a.height;
    side = b.width < side ? b.width : side;
    side = b.height < side ? b.height : side;
    return dx * dx + dy * dy < side * side;  // doubled centres against the doubled half side
}

bool ValidRequest(const __tag_VSVL_OFFSCREEN* image, const VS_JORVATH_FACES* faces) {
    // A row step of at least the image width keeps each row's pixels within its own row in memory.
    if (image->width <= 0 || image->height <= 0 || image->plane[0] == nullptr || image->pitch[0] < image->width ||
        !Sampled(image->format)) {
        return false;
    }
    if (faces->count < 1 || faces->count > VS_JORVATH_MAX_FACES || faces->rects == nullptr ||
        faces->orientations == nullptr) {
        return false;
    }
    // Every face is checked before work begins, so one bad rectangle or orientation rejects the
    // whole request. right and bottom must themselves be valid pixel positions, and each face is
    // at least one pixel wide and high.
    for (int32_t i = 0; i < faces->count; ++i) {
        const __tag_rect& r = faces->rects[i];
        const uint32_t o = faces->orientations[i];
        if (o < 1 || o > 4 || r.left < 0 || r.left >= image->width || r.right < 0 || r.right >= image->width ||
            r.top < 0 || r.top >= image->height || r.bottom < 0 || r.bottom >= image->height || r.left >= r.right ||
            r.top >= r.bottom) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Fills the window from a box of the image with bilinear interpolation, turned by orientation and
// optionally mirrored. Returns 3 for unusable input. An orientation outside 1 to 4 returns 0 and
// leaves the window untouched, so 0 alone does not prove that pixels were written.
int32_t JORVATH_ecl_SampleWindow(const __tag_VSVL_OFFSCREEN* image, VfImage* window, int32_t x, int32_t y,
                                 int32_t width, int32_t height, int32_t mirror, int32_t orientation) {
    if (image == nullptr || window == nullptr || window->data == nullptr || !Sampled(image->format) ||
        image->plane[0] == nullptr) {
        return 3;
    }
    if (orientation < 1 || orientation > 4) {
        return 0;
    }
    const int32_t Wo = window->width;
    const int32_t Ho = window->height;
    // With codes 1 and 4 window columns follow image x; with 2 and 3 they follow image y, so the
    // steps u and f are taken from the opposite sides of the box.
    const bool across = orientation == 1 || orientation == 4;
    const int64_t u = ((static_cast<int64_t>(across ? width : height) << 16) / (Wo != 0 ? Wo : 1));
    const int64_t f = ((static_cast<int64_t>(across ? height : width) << 16) / (Ho != 0 ? Ho : 1));
    const uint8_t* src = image->plane[0];
    const ptrdiff_t pitch = image->pitch[0];
    const int32_t maxX = image->width - 1;
    const int32_t maxY = image->height - 1;
    // Clamping repeats the border pixels for positions outside the image and keeps every read
    // within the plane.
    auto pixel = [&](int64_t col, int64_t row) -> int64_t {
        col = col < 0 ? 0 : (col > maxX ? maxX : col);
        row = row < 0 ? 0 : (row > maxY ? maxY : row);
        return src[row * pitch + col];
    };
    for (int32_t r = 0; r < Ho; ++r) {
        uint8_t* out = window->data + static_cast<ptrdiff_t>(r) * window->widthStep;
        for (int32_t k = 0; k < Wo; ++k) {
            int64_t X = 0;
            int64_t Y = 0;
            switch (orientation) {
                case 1:
                    X = (static_cast<int64_t>(x) << 16) + k * u, Y = (static_cast<int64_t>(y) << 16) + r * f;
                    break;
                case 2:
                    X = (static_cast<int64_t>(x) << 16) + r * f, Y = (static_cast<int64_t>(y + height) << 16) - k * u;
                    break;
                case 3:
                    X = (static_cast<int64_t>(x + width) << 16) - r * f, Y = (static_cast<int64_t>(y) << 16) + k * u;
                    break;
                default:
                    X = (static_cast<int64_t>(x + width) << 16) - k * u;
                    Y = (static_cast<int64_t>(y + height) << 16) - r * f;
                    break;
            }
            // The upper part is the whole pixel and the low 16 bits the fraction: X = 98304 means
            // column 1 and fx = 32768, a half.
            const int64_t col = X >> 16;
            const int64_t row = Y >> 16;
            const int64_t fx = X & 0xffff;
            const int64_t fy = Y & 0xffff;
            // On the last row or column of the box the single pixel is used unblended, so pixels
            // beyond the box do not mix in.
            const bool edge = row + 1 >= y + height || col + 1 >= x + width;
            const int64_t p00 = pixel(col, row);
            const int64_t p01 = edge ? p00 : pixel(col + 1, row);
            const int64_t p10 = edge ? p00 : pixel(col, row + 1);
            const int64_t p11 = edge ? p00 : pixel(col + 1, row + 1);
            // With p00 = 100, p01 = 200 and fx = 32768 this gives 150. The two row results are
            // then blended by fy in the same way.
            const int64_t top = (p00 * 65536 + fx * (p01 - p00)) >> 16;
            const int64_t bottom = (p10 * 65536 + fx * (p11 - p10)) >> 16;
            const int64_t v = (top * 65536 + fy * (bottom - top)) >> 16;
            // Mirroring only changes the column written, not the place sampled; MapBack reverses
            // it.
            out[mirror != 0 ? Wo - 1 - k : k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    return 0;
}

// Builds an engine from a cascade table supplied by the caller. The handle is set to null first
// and filled in only once everything exists, so a failure after that leaves it null.
int32_t vmjb_InitialEngineWithTable(MMemMgr memory, const uint8_t* table, uint32_t tableBytes,
                                    VS_JORVATH_ENGINE* engine) {
    if (engine == nullptr) {
        return kEngineInvalid;
    }
    *engine = nullptr;
    // The block is freed unused at once; the attempt only makes the call fail early when that much
    // memory cannot be had.
    void* probe = MMemAlloc(memory, kProbeBytes);
    if (probe == nullptr) {
        return kEngineNoMemory;
    }
    MMemFree(memory, probe);
    EclLUTHidCascade* cascade = JORVATH_ecl_LoadLUTHidCascade(memory, table, tableBytes, 3, 1);
    if (cascade == nullptr) {
        return kEngineInvalid;
    }
    // Sized for the largest request up front, so locating eyes needs no result arrays of its own.
    void* faces = JORVATH_ecl_vfAlloc(sizeof(VS_JORVATH_EYES) * VS_JORVATH_MAX_FACES, memory);
    void* flags = JORVATH_ecl_vfAlloc(sizeof(int32_t) * VS_JORVATH_MAX_FACES, memory);
    void* handle = JORVATH_ecl_vfAlloc(sizeof(VS_JORVATH_ENGINE_REC), memory);
    // The three blocks are tested together, and a failure gives back whatever was obtained,
    // including the cascade.
    if (faces == nullptr || flags == nullptr || handle == nullptr) {
        JORVATH_ecl_vfFree(&faces, memory);
        JORVATH_ecl_vfFree(&flags, memory);
        JORVATH_ecl_vfFree(&handle, memory);
        JORVATH_ecl_ReleaseLUTHidCascade(&cascade, memory);
        return kEngineNoMemory;
    }
    VS_JORVATH_ENGINE e = static_cast<VS_JORVATH_ENGINE>(handle);
    e->memory = memory;
    e->cascade = cascade;
    e->faces = static_cast<VS_JORVATH_EYES*>(faces);
    e->flags = static_cast<int32_t*>(flags);
    *engine = e;
    return kEngineOk;
}

}  // namespace pexlin_features

using namespace pexlin_features;

extern "C" {

int32_t VS_JORVATH_InitialEngine(MMemMgr manager, VS_JORVATH_ENGINE* engine) {
    if (engine == nullptr) {
        return kEngineInvalid;
    }
    *engine = nullptr;
    size_t size = 0;
    const uint8_t* table = pexlin_model_find(kVmjbEyeModelName, &size);
    // The size must fit 32 bits, because it is narrowed in the call below.
    if (table == nullptr || size > 0xffffffffu) {
        return kEngineInvalid;  // the eye model cannot be loaded
    }
    return vmjb_InitialEngineWithTable(manager, table, static_cast<uint32_t>(size), engine);
}

int32_t VS_JORVATH_UnInitialEngine(VS_JORVATH_ENGINE e) {
    if (e == nullptr) {
        return kEngineInvalid;
    }
    // The manager is copied out first and the handle freed last, since the other pointers are read
    // from it.
    const MMemMgr memory = e->memory;
    JORVATH_ecl_ReleaseLUTHidCascade(&e->cascade, memory);
    void* faces = e->faces;
    void* flags = e->flags;
    void* handle = e;
    JORVATH_ecl_vfFree(&faces, memory);
    JORVATH_ecl_vfFree(&flags, memory);
    JORVATH_ecl_vfFree(&handle, memory);
    return kEngineOk;
}

// Locates two eyes per face, by cascade or by the band fallback. The results lie in the engine's
// own arrays, so calls on one engine must not overlap. They are complete only when kEngineOk is
// returned, as running out of memory stops at the current face.
int32_t VS_JORVATH_EyeCenterLocation(VS_JORVATH_ENGINE e, const __tag_VSVL_OFFSCREEN* image,
                                     const VS_JORVATH_FACES* faces, VS_JORVATH_RESULT* out) {
    if (e == nullptr || image == nullptr || faces == nullptr || out == nullptr || !ValidRequest(image, faces)) {
        return kEngineInvalid;
    }
    const MMemMgr memory = e->memory;
    out->faces = e->faces;
    out->flags = e->flags;
    out->count = faces->count;
    out->twoEyeFaces = 0;
    // All entries are cleared, not just the requested ones, so nothing from an earlier call with
    // more faces remains.
    memset(e->faces, 0, sizeof(VS_JORVATH_EYES) * VS_JORVATH_MAX_FACES);
    memset(e->flags, 0, sizeof(int32_t) * VS_JORVATH_MAX_FACES);
    for (int32_t i = 0; i < faces->count; ++i) {
        const __tag_rect& f = faces->rects[i];
        const int32_t code = static_cast<int32_t>(faces->orientations[i]);
        VS_JORVATH_EYES& eyes = e->faces[i];
        VfMemStorage* storage = JORVATH_ecl_vfCreateMemStorage(0, memory);
        if (storage == nullptr) {
            return kEngineNoMemory;
        }
        e->cascade->stageCount = kStages;
        eyes.count = 0;
        const int32_t W = f.right - f.left;
        const int32_t H = f.bottom - f.top;
        // Each box covers three quarters of the face in both directions. For a face 200 pixels
        // wide at x = 0, the boxes span columns 0 to 149 and 50 to 199.
        const int32_t bw = 18 * W / 24;
        const int32_t bh = 18 * H / 24;
        Box first = {f.left, f.top, bw, bh};
        Box second = {f.left + W / 4, f.top, bw, bh};
        // The boxes follow the turn of the face: first is the one on the left of the upright
        // window, and both reach to the top of the face. With code 2 window columns run up the
        // image, so first is the lower box.
        if (code == 2) {
            first = {f.left, f.top + H / 4, bw, bh}, second = {f.left, f.top, bw, bh};
        } else if (code == 3) {
            first = {f.left + W / 4, f.top, bw, bh}, second = {f.left + W / 4, f.top + H / 4, bw, bh};
        } else if (code == 4) {
            first = {f.left + W / 4, f.top + H / 4, bw, bh}, second = {f.left, f.top + H / 4, bw, bh};
        }
        VfImage* window = JORVATH_ecl_vfCreateImage(kWindow, kWindow, kVfDepth8U, 1, memory);
        if (window == nullptr) {
            JORVATH_ecl_vfReleaseMemStorage(&storage, memory);
            return kEngineNoMemory;
        }
        VS_JORVATH_EYE_RECT eye;
        const bool gotFirst = FindEye(e, image, window, storage, first, code, false, &eye);
        if (gotFirst) {
            eyes.eyes[eyes.count++] = eye;
        }
        // The second box is sampled mirrored, so one cascade trained on a single eye side serves
        // both.
        const bool gotSecond = FindEye(e, image, window, storage, second, code, true, &eye);
        if (gotSecond) {
            eyes.eyes[eyes.count++] = eye;
        }
        bool ok = true;
        // Both detections on one eye leave the other eye missed, as a box without a detection does
        // (a table may take the side of the far eye and the nose bridge for an eye).
        const bool oneEye = gotFirst && gotSecond && SameEye(eyes.eyes[0], eyes.eyes[1]);
        // A single detection is not kept: the band fallback sets both eyes.
        if (!gotFirst || !gotSecond || oneEye) {
            ok = EyeBand(e, image, f, code, &eyes);
        }
        JORVATH_ecl_vfClearMemStorage(storage, memory);
        JORVATH_ecl_vfReleaseImage(&window, memory);
        JORVATH_ecl_vfReleaseMemStorage(&storage, memory);
        // Tested only after the window and the storage are released, so this return leaves nothing
        // behind.
        if (!ok) {
            return kEngineNoMemory;
        }
        // Two separate detections and a successful band fallback both leave a count of 2, so a
        // face that gets this far is flagged.
        if (eyes.count > 1) {
            e->flags[i] = 1;
            out->twoEyeFaces++;
        }
    }
    return kEngineOk;
}

}  // extern "C"
