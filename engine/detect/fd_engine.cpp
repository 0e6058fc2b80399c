// Detection engine and API: set-up of the engine and its working images and cascades, the geometry of
// one detection, the hand-over to the scan and the output, priority, release and version.
#include <math.h>
#include <string.h>

#include "fd_engine.h"
#include "pexlin_models.h"

namespace pexlin_detect {

// Sets up a face detection engine, runs it on single images and maps the faces found back to the
// caller's coordinates. Set-up finds ten tables by name, allocates lists and working images, loads
// the cascades and binds them to those images; a handle then ties engine, face list and output
// together. A detection computes its geometry, prepares the working image, scans, smooths and
// scales the results. The order of the names counts: LoadCascades takes the first five as full
// cascades and the last five as sparse ones, in the same sequence of poses.
const char* const kFDTableNames[kFDTableCount] = {
    "vfFaceModelTable",       "vfFaceModelTableyaw60",       "vfFaceModelTableyawn60",       "vfFaceModelTableRoll30",
    "vfFaceModelTableRolln30", "vfFaceSparseModelTable",     "vfFaceSparseModelTableyaw60",  "vfFaceSparseModelTableyawn60",
    "vfFaceSparseModelTableRoll30", "vfFaceSparseModelTableRolln30",
};

namespace {

const char kNotice[] = "Copyright (c) 2013 Velmora. All rights reserved.";
const COMPONENT_VERSION kVersion = {3, 0, 3000, 39, "Velmora_FD_3.0.3000.39", "01/09/2013", kNotice};

// The stop scale: the double two steps below 1.0 (bits 0x3FEFFFFFFFFFFFFE).
double StopScale() {
    const uint64_t bits = 0x3FEFFFFFFFFFFFFEull;
    double v;
    memcpy(&v, &bits, sizeof(v));
    return v;
}

// Largest size parameter: working images of 20 * 200 = 4000 pixels a side.
constexpr int32_t kMaxSize = 200;
// Bounds the list sizes, which are computed in 32 bits during set-up.
constexpr int32_t kMaxFaces = 1 << 16;
constexpr int32_t kCrop = 50;
constexpr int32_t kVerifyPitch = kCrop + 3; // 51 integral columns and a margin on each side

// Sizes below 2 count as 2, the same rule VFD_StillImageFaceDetection applies before it compares
// its side with e->d.
int32_t WorkingSize(int32_t size) { return size < 2 ? 40 : 20 * size; }

uint32_t Grain(uint64_t bytes) {
    // Rounds up to a multiple of kVfMemGrain, so each block in the size estimate is counted as
    // whole grains.
    return static_cast<uint32_t>((bytes + kVfMemGrain - 1) / kVfMemGrain * kVfMemGrain);
}

// Also takes an engine that is only partly built: set-up zeroes the struct first, so pointers not
// yet filled read as null. The face list is passed separately because the handle holds it, not the
// engine. Working images are not released one by one, as they were created from e->manager.
void ReleaseEngine(MMemMgr memory, FDEngine* e, FDFaceList* faces) {
    if (e != nullptr) {
        void* p = e->out.rects;
        fpvf_vfFree(&p, memory);
        p = e->out.orientations;
        fpvf_vfFree(&p, memory);
        fpvf_vfDestroyMemManager(&e->manager);
        if (e->storage != nullptr) {
            fpvf_vfReleaseMemStorage(&e->storage, memory);
        }
        LUTHidCascade** haar[] = {&e->haarYaw60, &e->haarYawN60, &e->haarRoll30, &e->haarRollN30};
        for (LUTHidCascade** c : haar) {
            fpvf_ReleaseLUTHidCascade(memory, c);
        }
        for (LUTHidSparseCascade*& c : e->sparse) {
            fpvf_ReleaseLUTHidSparseCascade(memory, &c);
        }
        fpvf_ReleaseLUTHidCascade(memory, &e->haarFront);
        p = e;
        fpvf_vfFree(&p, memory);
    }
    void* p = faces;
    fpvf_vfFree(&p, memory);
}

// Working images and buffers from one manager sized for them.
bool CreateWorkingImages(FDEngine* e, MMemMgr memory) {
    const int32_t d = e->d;
    const int32_t l = (d + 1) >> 1;
    // For d = 40 this gives half = 9, m = 81 and room for 2 * 81 + 1024 = 1186 positions. Below d
    // = 23 the count falls back to 1.
    const int64_t half = (d - 21) >> 1;
    const int64_t m = half > 0 ? half * half : 1;
    e->positionCapacity = static_cast<int32_t>(2 * m + 1024);
    const int32_t levelStep = fpvf_vfImageWidthStep(d, kVfDepth8U, 1);
    const uint64_t o = static_cast<uint64_t>(levelStep) * d;
    const uint64_t intRows = static_cast<uint64_t>(d) + 3;
    const uint64_t header = Grain(sizeof(VfImage));
    // This sum has to match the allocations further down, block for block, because the manager is
    // created with that size. A new image or buffer needs its data and its header added here.
    uint64_t cap = 0;
    cap += header + Grain(static_cast<uint64_t>(fpvf_vfImageWidthStep(l, kVfDepth8U, 1)) * l); // skin mask
    cap += header + Grain(static_cast<uint64_t>(fpvf_vfImageWidthStep(kCrop, kVfDepth8U, 1)) * kCrop);
    cap += Grain(sizeof(SparsePoint) * static_cast<uint64_t>(e->positionCapacity));
    cap += Grain(4 * o) + 4 * header;                                          // level images
    cap += header + Grain(o);                                                  // full working image
    cap += header + Grain(sizeof(int32_t) * static_cast<uint64_t>(kVerifyPitch) * kVerifyPitch);
    cap += header + Grain(static_cast<uint64_t>(fpvf_vfImageWidthStep(512, kVfDepth32S, 1)) * intRows);
    cap += header + Grain(static_cast<uint64_t>(fpvf_vfImageWidthStep(512, kVfDepth16S, 1)) * intRows);
    // The manager takes its size as a signed 32-bit value, so larger totals are refused before the
    // cast.
    if (cap > 0x7fff0000u) {
        return false;
    }
    e->manager = fpvf_vfCreateMemManager(static_cast<int32_t>(cap), memory);
    if (e->manager == nullptr) {
        return false;
    }
    VfMemManager* mm = e->manager;
    e->skinMask = fpvf_vfCreateImage(l, l, kVfDepth8U, 1, mm);
    e->crop = fpvf_vfCreateImage(kCrop, kCrop, kVfDepth8U, 1, mm);
    e->positions[0] = static_cast<SparsePoint*>(
        fpvf_vfAllocMem(static_cast<int32_t>(sizeof(SparsePoint) * static_cast<uint64_t>(e->positionCapacity)), mm));
    uint8_t* levels = static_cast<uint8_t*>(fpvf_vfAllocMem(static_cast<int32_t>(4 * o), mm));
    for (int32_t i = 0; i < 4; ++i) {
        // The four level images are slices of one block, o bytes apart, and therefore share a
        // single allocation.
        e->levels[i] = levels != nullptr ? fpvf_vfCreateImageHeader(d, d, kVfDepth8U, 1, levels + i * o, mm) : nullptr;
    }
    e->full = fpvf_vfCreateImage(d, d, kVfDepth8U, 1, mm);
    int32_t* verify = static_cast<int32_t*>(
        fpvf_vfAllocMem(static_cast<int32_t>(sizeof(int32_t) * kVerifyPitch * kVerifyPitch), mm));
    if (verify != nullptr) {
        memset(verify, 0, sizeof(int32_t) * kVerifyPitch * kVerifyPitch);
        e->verifyIntegral =
            fpvf_vfCreateImageHeader(kCrop + 1, kCrop + 1, kVfDepth32S, 1, verify + kVerifyPitch + 1, mm);
        if (e->verifyIntegral != nullptr) {
            // The row step has to be that of the 53-column block, 212 bytes, not one derived from
            // the header's 51 columns; otherwise rows would run into the margin.
            e->verifyIntegral->widthStep = kVerifyPitch * 4;
        }
    }
    e->squared = fpvf_vfCreateImage(512, d + 3, kVfDepth32S, 1, mm);
    e->shortIntegral = fpvf_vfCreateImage(512, d + 3, kVfDepth16S, 1, mm);
    // On failure the engine stays partly filled, and the caller releases it.
    if (e->skinMask == nullptr || e->crop == nullptr || e->positions[0] == nullptr || e->levels[3] == nullptr ||
        e->full == nullptr || e->verifyIntegral == nullptr || e->squared == nullptr || e->shortIntegral == nullptr) {
        return false;
    }
    memset(e->crop->data, 0, static_cast<size_t>(e->crop->widthStep) * kCrop);
    const int64_t split[3] = {m, m / 2, m / 4};
    for (int32_t i = 1; i < 4; ++i) {
        // Divides the one position block into four lists of m, m / 2, m / 4 and the rest. With m =
        // 81 they start at 0, 81, 121 and 141, and the last has 1045 entries left.
        e->positions[i] = e->positions[i - 1] + split[i - 1];
    }
    return true;
}

// Returns 1 for a missing table or a failed load and 0 on success. Cascades loaded before a
// failure stay in the engine for ReleaseEngine.
int32_t LoadCascades(FDEngine* e, MMemMgr memory, const FDTables& t) {
    LUTHidCascade** haar[5] = {&e->haarFront, &e->haarYaw60, &e->haarYawN60, &e->haarRoll30, &e->haarRollN30};
    for (int32_t i = 0; i < 5; ++i) {
        // Entries 2 and 4 are loaded on top of the cascade just before them, so the sequence of
        // this array cannot be changed freely.
        const LUTHidCascade* base = (i == 2 || i == 4) ? *haar[i - 1] : nullptr;
        if (t.bytes[i] == nullptr) {
            return 1;
        }
        *haar[i] = fpvf_LoadLUTHidCascade(memory, base, t.bytes[i], t.sizes[i], 5);
        if (*haar[i] == nullptr) {
            return 1;
        }
    }
    for (int32_t i = 0; i < 5; ++i) {
        // The sparse cascades follow the same pairing, with their tables five places further on.
        const LUTHidSparseCascade* base = (i == 2 || i == 4) ? e->sparse[i - 1] : nullptr;
        if (t.bytes[5 + i] == nullptr) {
            return 1;
        }
        e->sparse[i] = fpvf_LoadLUTHidSparseCascade(memory, base, t.bytes[5 + i], t.sizes[5 + i], 5);
        if (e->sparse[i] == nullptr) {
            return 1;
        }
    }
    return 0;
}

} // namespace

bool FDComputeGeometry(int32_t width, int32_t height, int32_t d, FDGeometry* g) {
    // Sides more than seven times apart are refused. The products are 64-bit because seven times a
    // large side would overflow 32 bits.
    if (static_cast<int64_t>(width) > 7 * static_cast<int64_t>(height) ||
        static_cast<int64_t>(height) > 7 * static_cast<int64_t>(width)) {
        return false;
    }
    // Images are reduced but not enlarged, so zoom stays at 1 or above. With d = 800, a 1600 x
    // 1200 image gets zoom 2 and a working size of 800 x 600.
    g->zoom = 1.0f;
    if (width > d || height > d) {
        g->zoom = static_cast<float>(width > height ? width : height) / static_cast<float>(d);
    }
    // Rounds to the nearest pixel and then down to an even number, because the skin mask is made
    // at half this size.
    g->W = static_cast<int32_t>(floorf(static_cast<float>(width) / g->zoom + 0.5f)) & ~1;
    g->H = static_cast<int32_t>(floorf(static_cast<float>(height) / g->zoom + 0.5f)) & ~1;
    const double v = ((g->W < g->H ? g->W : g->H) - 1) / 20.0;
    if (v > 1.0) {
        double f = 1.0;
        int32_t k = 0;
        // Finds the first power of 1.2 that reaches v, then steps back one. A smaller side of 600
        // gives v = 29.95; the loop ends at k = 19 with f about 31.95, so the start scale is about
        // 26.62. As k is odd, firstMarker is set to that scale.
        while (v > f) {
            f *= 1.2;
            ++k;
        }
        g->startScale = f / 1.2;
        g->firstMarker = (k & 1) != 0 ? g->startScale : 0.0;
    } else {
        // A working image too small for a scale of 1 starts below StopScale().
        g->startScale = 1.0 / 1.2;
        g->firstMarker = 0.0;
    }
    return true;
}

// Returns 2 for bad arguments, 4 when memory or the set-up of a cascade fails, and 1 when a table
// is missing or does not load. The output handle is written on success alone, and the failure
// paths after the engine's own allocation go through ReleaseEngine.
int32_t FDInitialFaceEngineFromTables(MMemMgr memory, VFD_ENGINE* out, int32_t mode, int32_t size, int32_t maxFaces,
                                      const FDTables& tables) {
    if (maxFaces <= 0 || maxFaces > kMaxFaces || out == nullptr || size > kMaxSize) {
        return 2;
    }
    FDEngine* e = static_cast<FDEngine*>(fpvf_vfAlloc(sizeof(FDEngine), memory));
    if (e == nullptr) {
        return 4;
    }
    // Has to come before the first failure path, since ReleaseEngine relies on unset pointers
    // being null.
    memset(e, 0, sizeof(*e));
    e->maxFaces = maxFaces;
    e->outputLimit = maxFaces;
    e->size = size;
    // The internal lists hold 30 entries more than the caller asked for; the output is cut back to
    // maxFaces at the end of a detection.
    const int32_t n = maxFaces + 30;
    e->listCapacity = n;
    e->out.rects = static_cast<__tag_rect*>(fpvf_vfAlloc(sizeof(__tag_rect) * static_cast<uint32_t>(n), memory));
    e->out.orientations = static_cast<int32_t*>(fpvf_vfAlloc(sizeof(int32_t) * static_cast<uint32_t>(n), memory));
    // One block holds the list header and four arrays behind it: states, verified, rects and
    // codes. The size must agree with the pointer steps below, and a single free releases them
    // together.
    const uint32_t listBytes =
        static_cast<uint32_t>(sizeof(FDFaceList) + (3 * sizeof(int32_t) + sizeof(__tag_rect)) * static_cast<uint32_t>(n));
    FDFaceList* faces = static_cast<FDFaceList*>(fpvf_vfAlloc(listBytes, memory));
    if (e->out.rects == nullptr || e->out.orientations == nullptr || faces == nullptr) {
        ReleaseEngine(memory, e, faces);
        return 4;
    }
    memset(faces, 0, listBytes);
    uint8_t* arrays = reinterpret_cast<uint8_t*>(faces) + sizeof(FDFaceList);
    faces->states = reinterpret_cast<int32_t*>(arrays);
    faces->verified = faces->states + n;
    faces->rects = reinterpret_cast<__tag_rect*>(faces->verified + n);
    faces->codes = reinterpret_cast<int32_t*>(faces->rects + n);
    e->d = WorkingSize(size);
    if (!CreateWorkingImages(e, memory)) {
        ReleaseEngine(memory, e, faces);
        return 4;
    }
    const int32_t loaded = LoadCascades(e, memory, tables);
    if (loaded != 0) {
        ReleaseEngine(memory, e, faces);
        return loaded;
    }
    // Modes outside 2 to 9 fall back to 2 without an error.
    e->mode = mode >= 2 && mode <= 9 ? mode : 2;
    e->format = 0x601;
    e->zoom = 1.0f;
    e->stopScale = StopScale();
    e->W = e->d;
    e->H = e->d;
    LUTHidCascade* haar[5] = {e->haarFront, e->haarYaw60, e->haarYawN60, e->haarRoll30, e->haarRollN30};
    // Binding needs both the loaded cascades and the working images, so it comes after both steps.
    for (LUTHidCascade* c : haar) {
        fpvf_vfInitialCascadeMargin(c, e->verifyIntegral, e->squared, e->shortIntegral, 1);
    }
    for (LUTHidSparseCascade* c : e->sparse) {
        if (vfInitialSparseCascade_32shift(c, e->verifyIntegral, e->squared, e->shortIntegral, e->levels) != 0) {
            ReleaseEngine(memory, e, faces);
            return 4;
        }
    }
    // The scan runs all but the last two stages of the front sparse cascade.
    e->sparse[kPoseFront]->stageCount = e->sparse[kPoseFront]->stageCount > 3 ? e->sparse[kPoseFront]->stageCount - 2 : 1;
    // The handle is allocated last, so until here a failure has just the engine and the face list
    // to undo.
    FDHandle* h = static_cast<FDHandle*>(fpvf_vfAlloc(sizeof(FDHandle), memory));
    if (h == nullptr) {
        ReleaseEngine(memory, e, faces);
        return 4;
    }
    h->engine = e;
    h->faces = faces;
    // Points into the engine itself, so it is valid just as long as the engine is and needs no
    // release of its own.
    h->out = &e->out;
    *out = h;
    return 0;
}

} // namespace pexlin_detect

using namespace pexlin_detect;

extern "C" {

PEXLIN_EXPORT int32_t VFD_InitialFaceEngine(MMemMgr memory, VFD_ENGINE* out, int32_t mode, int32_t size,
                                            int32_t maxFaces) {
    if (maxFaces <= 0) {
        return 2;
    }
    FDTables tables;
    for (int32_t i = 0; i < kFDTableCount; ++i) {
        size_t bytes = 0;
        tables.bytes[i] = pexlin_model_find(kFDTableNames[i], &bytes);
        // A size that does not fit 32 bits is passed on as 0 instead of being cut to a wrong
        // smaller value.
        tables.sizes[i] = bytes > 0xffffffffu ? 0 : static_cast<uint32_t>(bytes);
        // A missing table ends set-up before the engine has allocated anything.
        if (tables.bytes[i] == nullptr) {
            return 1;
        }
    }
    return FDInitialFaceEngineFromTables(memory, out, mode, size, maxFaces, tables);
}

// Returns 2 for unusable arguments, 4 when memory ran out and otherwise the scan's own result. An
// image too long or too narrow is no error: it returns 0 with no faces. The result arrays must
// have room for maxFaces entries.
PEXLIN_EXPORT int32_t VFD_StillImageFaceDetection(MMemMgr memory, VFD_ENGINE engine, __tag_VSVL_OFFSCREEN* image,
                                                  VFD_FACERES* result, VFD_PROGRESS progress, int32_t user) {
    if (engine == nullptr || image == nullptr || result == nullptr) {
        return 2;
    }
    FDHandle* h = static_cast<FDHandle*>(engine);
    FDEngine* e = h->engine;
    FDFaceList* faces = h->faces;
    // The caller's descriptor is not changed: the even size lives in a copy.
    __tag_VSVL_OFFSCREEN im = *image;
    // Clearing the lowest bit drops an odd last column or row: 641 becomes 640.
    im.width &= ~1;
    im.height &= ~1;
    // Set ahead of the checks below, so that their early returns leave an empty result.
    result->count = 0;
    if (im.width < 2 || im.height < 2) {
        return 2;
    }
    if (e->size < 2) {
        e->size = 2;
    }
    const int32_t d = 20 * e->size;
    if (d != e->d) {
        return 2; // the working images were made for the size of the set-up
    }
    FDGeometry g;
    if (!FDComputeGeometry(im.width, im.height, d, &g)) {
        return 0;
    }
    if (!FDFormatSupported(im.format) || (result->rects == nullptr || result->orientations == nullptr)) {
        return 2;
    }
    e->lock = 0;
    e->orientation = 1;
    e->zoom = g.zoom;
    e->scaleF = g.zoom;
    e->inputWidth = im.width;
    e->inputHeight = im.height;
    e->W = g.W;
    e->H = g.H;
    // Reshapes the skin mask to half of this image's working size within its existing buffer. W
    // and H do not exceed d, so the half sizes fit the mask made at set-up.
    fpvf_vfInitImageHeader(e->skinMask, g.W >> 1, g.H >> 1, kVfDepth8U, 1, e->skinMask->data);
    e->scale = g.startScale;
    e->firstMarker = g.firstMarker;
    e->widest = 0;
    e->stopScale = StopScale();
    for (int32_t i = 0; i < e->maxFaces; ++i) {
        faces->states[i] = 0;
        faces->verified[i] = 0;
        faces->codes[i] = 0;
        faces->rects[i] = __tag_rect{0, 0, 0, 0};
    }
    faces->count = 0;
    e->format = im.format;
    // This is the address of a local copy, so the field has to be null again on each path out of
    // the function after this point.
    e->image = &im;
    if (e->mode == 9) {
        e->orientation = 1;
    }
    if (ZoomFDAndToGray_YUV422(e, faces, 1) != 0) {
        e->image = nullptr;
        return 2;
    }
    // The scan and the output step go on without a block they could not get (a candidate, a flag
    // array): such a detection is incomplete and is reported as out of memory, with no faces.
    const uint32_t failures = fpvf_vfAllocFailures();
    e->storage = fpvf_vfCreateMemStorage(0, memory);
    if (e->storage == nullptr) {
        e->image = nullptr;
        return 4;
    }
    const int32_t r = fpvf_vfHaarDetectObjects(memory, h, e->storage, progress, user);
    e->image = nullptr;
    fpvf_vfFDExpSmooth(&e->out, faces, e);
    if (fpvf_vfAllocFailures() != failures) {
        e->out.count = 0;
        return 4;
    }
    // Converts the zoom to a factor with 10 fraction bits: 1.5 becomes 1536, and coordinate 101
    // maps to 101 * 1536 >> 10 = 151.
    const float qf = floorf(e->zoom * 1024.0f);
    // The cap keeps the cast in range and the product with a 32-bit coordinate within 64 bits.
    const int64_t q = qf > 1.0e9f ? 1000000000 : static_cast<int64_t>(qf);
    // The engine's list may hold more faces than the caller has room for.
    const int32_t count = e->out.count < e->maxFaces ? e->out.count : e->maxFaces;
    for (int32_t i = 0; i < count; ++i) {
        __tag_rect rr = e->out.rects[i];
        int32_t* c[4] = {&rr.left, &rr.top, &rr.right, &rr.bottom};
        for (int32_t* v : c) {
            *v = static_cast<int32_t>((*v * q) >> 10);
        }
        // Inside the caller's image.
        rr.left = rr.left < 0 ? 0 : rr.left;
        rr.top = rr.top < 0 ? 0 : rr.top;
        // Right and bottom are limited to the last pixel, width - 1 and height - 1, of the image
        // after its rounding to even sizes.
        rr.right = rr.right > im.width - 1 ? im.width - 1 : rr.right;
        rr.bottom = rr.bottom > im.height - 1 ? im.height - 1 : rr.bottom;
        // The engine's own list gets the scaled rectangle too, so it agrees with what the caller
        // receives.
        e->out.rects[i] = rr;
        result->rects[i] = rr;
        result->orientations[i] = e->out.orientations[i];
    }
    result->count = count;
    return r;
}

PEXLIN_EXPORT int32_t VFD_SetFaceOutPriority(VFD_ENGINE engine, uint32_t priority) {
    if (engine == nullptr) {
        return 2;
    }
    // Values above 2 select 0 and are not reported. The setting stays in the engine for later
    // detections.
    static_cast<FDHandle*>(engine)->engine->priority = priority > 2 ? 0 : static_cast<int32_t>(priority);
    return 0;
}

// Pass the memory manager used at set-up, since the blocks came from it. A null engine is accepted
// and ignored.
PEXLIN_EXPORT void VFD_UninitialFaceEngine(MMemMgr memory, VFD_ENGINE engine) {
    if (engine == nullptr) {
        return;
    }
    FDHandle* h = static_cast<FDHandle*>(engine);
    // The handle is read here for both pointers, so it has to be freed after them.
    ReleaseEngine(memory, h->engine, h->faces);
    void* p = h;
    fpvf_vfFree(&p, memory);
}

PEXLIN_EXPORT const COMPONENT_VERSION* Velmora_Face_Detection_GetVersion(void) { return &kVersion; }

PEXLIN_EXPORT void TransformImageCoordinatestoDetectionCoordinatesFD(int32_t x, int32_t y, int32_t size,
                                                                    const FDEngine* e, int32_t* xOut, int32_t* yOut,
                                                                    int32_t* sizeOut) {
    // Written as a negated comparison so that a NaN zoom is turned away too. The outputs are then
    // left untouched.
    if (e == nullptr || !(e->zoom > 0.0f)) {
        return;
    }
    // The inverse of the scaling at the end of a detection, here with rounding. Zoom 2 gives q =
    // 512, and x = 101 becomes (101 * 512 + 512) >> 10 = 51.
    const float qf = floorf(1024.0f / e->zoom + 0.5f);
    const int64_t q = qf > 1.0e9f ? 1000000000 : static_cast<int64_t>(qf);
    // Each output pointer may be null if the caller does not need that value.
    if (xOut != nullptr) {
        *xOut = static_cast<int32_t>((x * q + 512) >> 10);
    }
    if (yOut != nullptr) {
        *yOut = static_cast<int32_t>((y * q + 512) >> 10);
    }
    if (sizeOut != nullptr) {
        *sizeOut = static_cast<int32_t>((size * q + 512) >> 10);
    }
}

} // extern "C"
