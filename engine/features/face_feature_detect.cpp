// Face-and-feature detection: the face of a whole image found by the face cascade on a grey image of
// at most 160 pixels with a half-size skin mask, then the request's stages inside that face.
#include <string.h>

#include "vmjb_pipeline.h"

namespace pexlin_features {

namespace {

// Finds the largest-scoring stage of a two-part search: first a face on a shrunken grey copy with
// a skin mask, then feature points inside that face on a grey crop of the full-size input.
// vmjb_DetectFaceAndFeatures does both, writes the face box into the request and leaves the points
// in image coordinates. vmjb_FaceFeatureDetectWithTables checks the request first and, for some
// modes, refines three points on a copied region around the box. DetectFaceAndFeature skips that
// refinement and returns four points from a plain 16- or 24-bit buffer using the caller's
// cascades.
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The planar codes count 16 bits although their luma plane has one byte per pixel, so code that
// steps through plane 0 must ask Planar first. Zero means the format is refused.
int32_t Bits(uint32_t format) {
    switch (format) {
        case 0x201: case 0x204: return 24;
        case 0x101: case 0x105: case 0x401: case 0x402: case 0x602: case 0x801: return 16;
        default: return 0;
    }
}

bool Planar(uint32_t format) { return format == 0x602 || format == 0x801; }

// A view that borrows the caller's image and owns nothing. Coordinates are not checked here;
// callers clamp them to the image first.
struct Input {
    const VMJB_IMAGE* image;
    int32_t bytes;
    const uint8_t* Row(int32_t y) const { return image->data + static_cast<ptrdiff_t>(y) * image->pitch; }
    // Planar codes: the luma plane with the record's pitch, the chroma right after it.
    const uint8_t* PlaneRow(int32_t y) const { return Row(y); }

    uint8_t Grey(int32_t x, int32_t y) const {
        const uint8_t* r = Row(y);
        switch (image->format) {
            case 0x101:
            case 0x105: {
                const int32_t p = r[2 * x] | (r[2 * x + 1] << 8);
                const int32_t hi = p >> 11;
                const int32_t lo = p & 31;
                const int32_t g = (p >> 3) & 0xFC;
                const int32_t r5 = image->format == 0x101 ? hi : lo;
                const int32_t b5 = image->format == 0x101 ? lo : hi;
                return static_cast<uint8_t>(Min((r5 * 1744 + g * 732 + b5 * 592 + 512) >> 10, 255));
            }
            case 0x201: return static_cast<uint8_t>((218 * r[3 * x + 2] + 732 * r[3 * x + 1] + 74 * r[3 * x] + 512) >> 10);
            case 0x204: return static_cast<uint8_t>((218 * r[3 * x] + 732 * r[3 * x + 1] + 74 * r[3 * x + 2] + 512) >> 10);
            case 0x401: return r[2 * x];
            case 0x402: {
                const int32_t at = (x & 1) == 0 ? 2 * x + 2 : 2 * x - 2;
                return at < image->pitch ? r[at] : r[2 * x];
            }
            default: return PlaneRow(y)[x];
        }
    }

    // Tests chroma alone, so brightness does not matter. The pair a = 150, b = 110 passes both
    // limits (257810 against 195030, and 273480 above 252979). Neutral 128, 128 passes the first
    // with equality but gives 252928 in the second, so it is not skin.
    static bool ChromaSkin(int32_t a, int32_t b) { return !(1403 * a + 47360 < 1773 * b || 1403 * a + 573 * b <= 252979); }

    // Chroma pairs are read only where a row holds them whole: the last column of an odd width takes
    // the pair before it, and a row without a whole pair counts as skin (nothing to test).
    bool Skin(int32_t x, int32_t y) const {
        const uint8_t* r = Row(y);
        switch (image->format) {
            case 0x101:
            case 0x105: {
                const int32_t p = r[2 * x] | (r[2 * x + 1] << 8);
                const int32_t hi = (p >> 11) * 8;
                const int32_t lo = (p << 3) & 0xFF;
                const int32_t R = image->format == 0x101 ? hi : lo;
                const int32_t B = image->format == 0x101 ? lo : hi;
                const int32_t G = (p >> 3) & 0xFC;
                // Red must be no less than blue and may trail green by at most 10: with red 100,
                // green 110 still passes and 111 does not.
                return !(R < B || R < G - 10);
            }
            case 0x201: return !(r[3 * x + 2] < r[3 * x] || r[3 * x + 2] < r[3 * x + 1] - 10);
            case 0x204: return !(r[3 * x] < r[3 * x + 2] || r[3 * x] < r[3 * x + 1] - 10);
            case 0x401:
            case 0x402: {
                const int32_t pairs = image->pitch / 4;
                if (pairs == 0) return true;
                // With width 5 and pitch 10 there are two whole pairs, so column 4 takes pair 1
                // instead of reading beyond the row.
                const int32_t k = Min(x / 2, pairs - 1);
                return image->format == 0x401 ? ChromaSkin(r[4 * k + 3], r[4 * k + 1]) : ChromaSkin(r[4 * k + 1], r[4 * k + 3]);
            }
            case 0x602: {
                // Two chroma planes of `height` rows pitch / 2 bytes apart, V after U.
                const int32_t cs = image->pitch / 2;
                if (cs == 0) return true;
                const int32_t k = Min(x / 2, cs - 1);
                // The chroma planes have as many rows as the luma, so y is not halved. With pitch
                // 160 and height 120, b starts at byte 19200 and a at 28800.
                const int64_t ph = static_cast<int64_t>(image->pitch) * image->height;
                const uint8_t* b = image->data + ph + static_cast<ptrdiff_t>(y) * cs;
                const uint8_t* a = b + static_cast<ptrdiff_t>(image->height) * cs;
                return ChromaSkin(a[k], b[k]);
            }
            default: {
                const int32_t pairs = image->pitch / 2;
                if (pairs == 0) return true;
                const int32_t k = Min(x / 2, pairs - 1);
                // Here one chroma row serves two luma rows, hence y / 2, and the chroma rows use
                // the full pitch.
                const uint8_t* c = image->data + static_cast<int64_t>(image->pitch) * image->height +
                                   static_cast<ptrdiff_t>(y / 2) * image->pitch;
                return ChromaSkin(c[2 * k], c[2 * k + 1]);
            }
        }
    }
};

// Format code and header the crop and the fine stage read the input through.
uint32_t CropFormat(uint32_t format) {
    // The mapped codes make vmjb_GreyAt read the same luma bytes as Input::Grey does; planar input
    // becomes 0x701, one grey byte per pixel.
    switch (format) {
        case 0x401: return 0x501;
        case 0x402: return 0x502;
        case 0x602: case 0x801: return 0x701;
        default: return format;
    }
}

// Bytes a row of plane 0 must hold: the luma row of the planar codes, else the pixels.
int64_t RowNeed(const VMJB_IMAGE* image, int32_t bits) {
    // Widened to 64 bits before multiplying so that a huge width cannot wrap and pass the pitch
    // check.
    return Planar(image->format) ? image->width : static_cast<int64_t>(image->width) * bits / 8;
}

}  // namespace

// Relies on its callers for valid pointers, a known format and rows long enough for their pixels.
// T is the progress value that stands for the end of this part. The box in r is written as soon as
// a face is found, even if a later step fails, whereas pts has meaning only on success.
int32_t vmjb_DetectFaceAndFeatures(MMemMgr memory, const VmjbRequestTables* tables, const VMJB_IMAGE* image,
                                   VMJB_FACEINPUT* r, VmjbPointSet* pts, VMJB_PROGRESS progress, void* user,
                                   int32_t T) {
    const int32_t bits = Bits(image->format);
    const int32_t w = image->width;
    const int32_t h = image->height;
    const Input in = {image, bits / 8};
    // A null callback can never cancel; otherwise a nonzero return asks to stop.
    auto report = [&](int32_t done) { return progress != nullptr && progress(done, 0, user) != 0; };

    // Grey working image and skin mask.
    const float s = (w < 160 && h < 160) ? 1.0f : (h < w ? static_cast<float>(w) / 160.0f : static_cast<float>(h) / 160.0f);
    // The longer side shrinks to 160 and smaller images keep their size. An input of 640 by 480
    // gives s = 4, N = 160, M0 = 120 and V = 4096. Max keeps a very thin image from rounding down
    // to no rows or columns.
    const int32_t N = Max(1, static_cast<int32_t>(static_cast<float>(w) / s + 0.5f));
    const int32_t M0 = Max(1, static_cast<int32_t>(static_cast<float>(h) / s + 0.5f));
    const int64_t V = static_cast<int64_t>(1024.0f * s);
    // Room for two headers and both pixel blocks with rows padded to 4 bytes. For 160 by 120 that
    // is 19200 bytes of grey and 4800 of mask, before the arena's own rounding.
    const int32_t capacity = VfArenaSize(sizeof(VfImage)) * 2 + VfArenaSize(static_cast<size_t>(M0 / 2) * ((N / 2 + 3) & ~3)) +
                             VfArenaSize(static_cast<size_t>(M0) * ((N + 3) & ~3)) + 64;
    VfMemManager* arena = JORVATH_vfCreateMemManager(capacity, memory);
    if (arena == nullptr) {
        return kVmjbNoMemory;
    }
    VfImage* G = vfCreateImage(N, M0, kVfDepth8U, 1, arena);
    VfImage* K = vfCreateImage(Max(1, N / 2), Max(1, M0 / 2), kVfDepth8U, 1, arena);
    if (G == nullptr || K == nullptr) {
        // Both images were created in the arena, so destroying it is the only release they get.
        JORVATH_vfDestroyMemManager(&arena);
        return kVmjbNoMemory;
    }
    for (int32_t y = 0; y < M0; ++y)
        for (int32_t x = 0; x < N; ++x)
            G->data[y * G->widthStep + x] = in.Grey(Min(static_cast<int32_t>((512 + x * V) >> 10), w - 1),
                                                     Min(static_cast<int32_t>((512 + y * V) >> 10), h - 1));
    // One mask pixel covers two grey pixels each way, hence the doubled step: at V = 4096, mask
    // column 10 samples source column 80, the same place as grey column 20.
    for (int32_t y = 0; y < K->height; ++y)
        for (int32_t x = 0; x < K->width; ++x)
            K->data[y * K->widthStep + x] = in.Skin(Min(static_cast<int32_t>((512 + 2 * x * V) >> 10), w - 1),
                                                    Min(static_cast<int32_t>((512 + 2 * y * V) >> 10), h - 1))
                                                ? 1
                                                : 0;

    // The face.
    VmjbHidHaarCascade* face =
        tables->haar.face != nullptr ? vmjb_LoadHidCascade(memory, tables->haar.face, tables->haar.faceBytes) : nullptr;
    // Recorded before the cascade is released, because the result code below still has to tell a
    // missing table from a missing face.
    const bool loaded = face != nullptr;
    int32_t rects[8] = {};
    const int32_t found = loaded ? vmjb_DetectBest(memory, G, K, face, rects, 0, progress, user, T) : 0;
    vmjb_vfReleaseHidHaarClassifierCascade(&face, memory);
    JORVATH_vfDestroyMemManager(&arena);
    if (!loaded || found <= 0) {
        // Reported as such (a face table that does not load, or no face): no default points.
        if (report(T)) return kVmjbCancelled;
        // The request and pts are still untouched at this point.
        return loaded ? VMJB_ERR_NO_FACE : kVmjbNoMemory;
    }
    // Brings the box from the small grey image to input pixels: with s = 4, a left edge of 30
    // becomes 120. Clamping makes all four edges valid coordinates, which the crop and the fine
    // region build on.
    const int32_t box[4] = {Clamp(static_cast<int32_t>(rects[0] * s), 0, w - 1), Clamp(static_cast<int32_t>(rects[1] * s), 0, h - 1),
                            Clamp(static_cast<int32_t>(rects[2] * s), 0, w - 1), Clamp(static_cast<int32_t>(rects[3] * s), 0, h - 1)};
    r->left = box[0], r->top = box[1], r->right = box[2], r->bottom = box[3];

    // The request's stages inside the face.
    VfImage header;
    const uint32_t cropFormat = CropFormat(image->format);
    vfInitImageHeader(&header, w, h, kVfDepth8U, Planar(image->format) ? 1 : bits / 8, image->data);
    // The caller's pitch may include padding, so it replaces whatever step the header was set up
    // with.
    header.widthStep = image->pitch;
    int32_t a = 0;
    float q = 1.0f;
    // Yields a, the crop's height minus width for the nose and mouth stage, and q, the reduction
    // needed to map points back.
    VfImage* crop = CropToGray_0(memory, &header, box, cropFormat, &a, &q);
    if (crop == nullptr) {
        return kVmjbNoMemory;
    }
    // Stages may leave points unset; zeroing first gives those a defined value, which the mapping
    // below turns into the box's top left corner.
    memset(pts, 0, sizeof(*pts));
    int32_t result = kVmjbOk;
    if (report(T >> 1)) {
        result = kVmjbCancelled;
    } else {
        result = vmjb_CropStages(memory, tables, crop, a, pts, progress, user, T);
        // With q = 1.5, D is 1536, so crop x 100 becomes 150 and is then added to the box's left
        // edge. This runs even when a stage failed, as the result is returned separately.
        const int64_t D = static_cast<int64_t>(1024.0f * q);
        for (VMJB_POINT& p : pts->p) {
            p = {Clamp(box[0] + static_cast<int32_t>((D * p.x + 512) >> 10), 0, w - 1),
                 Clamp(box[1] + static_cast<int32_t>((D * p.y + 512) >> 10), 0, h - 1)};
        }
    }
    // Asked last, so a cancel here replaces a success as well as a stage's error.
    if (report(T)) {
        result = kVmjbCancelled;
    }
    vfReleaseImage(&crop, memory);
    return result;
}

// Checks everything the detection relies on before anything is written. Unlike the request with a
// given box, the box in r is output here, so its incoming values are not examined.
int32_t vmjb_FaceFeatureDetectWithTables(MMemMgr memory, const VMJB_IMAGE* image, VMJB_FACEINPUT* r,
                                         VMJB_PROGRESS progress, void* user, const VmjbRequestTables* tables) {
    if (image == nullptr || r == nullptr || r->points == nullptr || tables == nullptr || image->data == nullptr ||
        image->width <= 0 || image->height <= 0 || r->mode < VMJB_MODE_MIN || r->mode > VMJB_MODE_MAX) {
        return kVmjbInvalid;
    }
    const int32_t bits = Bits(image->format);
    if (bits == 0 || static_cast<int64_t>(image->pitch) < RowNeed(image, bits)) {
        return kVmjbInvalid;
    }
    // These are the modes whose output lists include points 12 to 14. For them T is 85, so the
    // first part reports 42 and 85 instead of 50 and 100.
    const bool fine = r->mode == 3 || r->mode == 4 || r->mode == 7 || r->mode == 8;
    const int32_t T = fine ? 85 : 100;
    const int32_t w = image->width;
    const int32_t h = image->height;
    const Input in = {image, bits / 8};
    const uint32_t cropFormat = CropFormat(image->format);
    VmjbPointSet pts;
    int32_t result = vmjb_DetectFaceAndFeatures(memory, tables, image, r, &pts, progress, user, T);
    // Leaves before any point is written, so r->points keeps its old content on failure.
    if (result != kVmjbOk) {
        return result;
    }
    const int32_t box[4] = {r->left, r->top, r->right, r->bottom};
    if (fine) {
        // The lower face around the box, in the input's layout (the luma plane for the planar codes).
        const int32_t rl = Max(box[0] - 50, 0);
        const int32_t rr = Min(box[2] + 50, w - 1);
        const int32_t rt = box[1];
        const int32_t rb = Min(box[3] + 100, h - 1);
        const int32_t bpp = Planar(image->format) ? 1 : bits / 8;
        const int32_t rw = rr - rl + 1;
        const int32_t rh = rb - rt + 1;
        // Rows are padded to 4 bytes: 201 pixels of 3 bytes need 603 and take 604. Only the pixel
        // bytes are copied, so the padding holds no defined values.
        const int32_t rowBytes = (rw * bpp + 3) & ~3;
        void* block = vfAlloc(static_cast<uint32_t>(rowBytes) * static_cast<uint32_t>(rh), memory);
        if (block == nullptr) {
            return kVmjbNoMemory;
        }
        uint8_t* region = static_cast<uint8_t*>(block);
        for (int32_t y = 0; y < rh; ++y) {
            const uint8_t* src = (Planar(image->format) ? in.PlaneRow(rt + y) : in.Row(rt + y)) + static_cast<ptrdiff_t>(rl) * bpp;
            memcpy(region + static_cast<ptrdiff_t>(y) * rowBytes, src, static_cast<size_t>(rw) * bpp);
        }
        // Only the cheek and chin points come from the region; the others are handed back as they came
        // (brows above the region would otherwise come back on its top row).
        const VmjbPointSet before = pts;
        for (VMJB_POINT& p : pts.p) p = {Clamp(p.x - rl, 0, rw - 1), Clamp(p.y - rt, 0, rh - 1)};
        // The face box in region coordinates; its top is 0 because the region starts at that row.
        const int32_t rbox[4] = {box[0] - rl, 0, box[2] - rl, box[3] - rt};
        result = vmjb_ContourAndChin(memory, region, rw, rh, bpp * 8, cropFormat, rbox, &pts, progress, user, T);
        for (int32_t i = 0; i < kVmjbInternalPoints; ++i) {
            VMJB_POINT& p = pts.p[i];
            // Points 12 to 14 are moved back by the region's origin, and the rest come from the
            // saved copy, since clamping to the region may have shifted them.
            p = i < 12 || i > 14 ? before.p[i] : VMJB_POINT{Clamp(p.x + rl, 0, w - 1), Clamp(p.y + rt, 0, h - 1)};
        }
        vfFree(&block, memory);
    }
    // Reached even when the contour step fails, so the points are delivered together with its
    // error code.
    vmjb_WritePoints(pts, r);
    return result;
}

}  // namespace pexlin_features

using namespace pexlin_features;

extern "C" {

// Runs with the built-in tables, which are looked up anew on each call.
int32_t VMJB_FaceFeatureDetect(MMemMgr manager, const VMJB_IMAGE* image, VMJB_FACEINPUT* request,
                               VMJB_PROGRESS progress, void* user) {
    const VmjbRequestTables tables = vmjb_BuiltinTables();
    return vmjb_FaceFeatureDetectWithTables(manager, image, request, progress, user, &tables);
}

// The buffer must have rows padded to 4 bytes. request receives the face box, but its points array
// is not used, so it may be null; the points go to out as x, y pairs, and out stays unwritten on
// failure.
int32_t DetectFaceAndFeature(MMemMgr manager, const VMJB_MODELS* models, const uint8_t* data, int32_t width,
                             int32_t height, int32_t bits, VMJB_FACEINPUT* request, int32_t out[8]) {
    if (models == nullptr || data == nullptr || request == nullptr || out == nullptr || width <= 0 || height <= 0 ||
        (bits != 16 && bits != 24)) {
        return kVmjbInvalid;
    }
    // At width 101 and 24 bits a row has 303 pixel bytes and a pitch of 304.
    const int64_t pitch = (static_cast<int64_t>(width) * (bits / 8) + 3) & ~static_cast<int64_t>(3);
    // The pitch is tested first, which keeps the 64-bit product with height from overflowing.
    if (pitch > INT32_MAX || pitch * height > INT32_MAX) {
        return kVmjbInvalid;
    }
    // The caller's tables come without their lengths: each is read no further than its own size word.
    VmjbRequestTables tables = vmjb_BuiltinTables();
    // Only the three cascades are replaced; the eye table remains the built-in one.
    tables.haar.face = models->face;
    tables.haar.faceBytes = vmjb_HidCascadeSizeWord(models->face);
    tables.haar.nose = models->nose;
    tables.haar.noseBytes = vmjb_HidCascadeSizeWord(models->nose);
    tables.haar.mouth = models->mouth;
    tables.haar.mouthBytes = vmjb_HidCascadeSizeWord(models->mouth);
    const VMJB_IMAGE image = {width, height, bits == 16 ? 0x101u : 0x201u, static_cast<int32_t>(pitch),
                              const_cast<uint8_t*>(data)};
    VmjbPointSet pts;
    const int32_t result = vmjb_DetectFaceAndFeatures(manager, &tables, &image, request, &pts, nullptr, nullptr, 0);
    if (result == kVmjbOk) {
        // The same four points, in the same order, that vmjb_WritePoints delivers for mode 1.
        const int32_t order[4] = {0, 7, 8, 10};
        for (int32_t i = 0; i < 4; ++i) {
            out[2 * i] = pts.p[order[i]].x;
            out[2 * i + 1] = pts.p[order[i]].y;
        }
    }
    return result;
}

}  // extern "C"
