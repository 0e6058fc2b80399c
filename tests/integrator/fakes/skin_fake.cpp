// Stand-in of the skin retouch component.
#include <string.h>

#include <initializer_list>

#include "call_log.h"
#include "vql.h"

namespace {

// These records have static storage, so the pointers the version getters return stay valid for the
// whole run.
const COMPONENT_VERSION kQuillon = {1, 0, 0, 4, "fake-quillon-1.0", "01/01/2020", "test stand-in"};
const COMPONENT_VERSION kSkinMask = {1, 0, 0, 5, "fake-skinmask-1.0", "01/01/2020", "test stand-in"};

// A format missing from this list counts as planar, so NoteImage logs four pitches and four planes
// for it.
bool OnePlane(int32_t format) {
    return format == VQL_FMT_GREY || format == VQL_FMT_YVYU_SWAP || format == VQL_FMT_YUYV ||
           format == VQL_FMT_YYUV || format == VQL_FMT_UYVY || format == VQL_FMT_YUV888 ||
           format == VQL_FMT_YUV422_GROUP8 || format == VQL_FMT_BGR888 || format == VQL_FMT_RGB888;
}

// The image record as words: width, height, format, then pitches and planes of its form.
void NoteImage(fakes::Call& c, const VQL_IMAGE* image) {
    // The pointer goes in before the null check, so a null image still leaves one entry in ptrs
    // but adds no values. A one-plane image adds 4 values and 2 pointers, another form 7 and 5, so
    // where a second image starts depends on the form of the first.
    c.ptrs.push_back(image);
    if (image == nullptr) return;
    // A later image overwrites this, so after a source and a destination it holds the format of
    // the last one that was not null.
    c.format = static_cast<uint32_t>(image->format);
    c.values.insert(c.values.end(), {image->width, image->height, image->format});
    if (OnePlane(image->format)) {
        c.values.push_back(image->pitch[0]);
        c.ptrs.push_back(image->data);
    } else {
        for (int p = 0; p < 4; ++p) c.values.push_back(image->pitch[p]);
        for (int p = 0; p < 4; ++p) c.ptrs.push_back(image->plane[p]);
    }
}

// Shared body of the effect calls. It logs before it checks, so a call with a null context still
// shows in the log. Image pixels are neither read nor written, and null images are logged but not
// refused.
int32_t Effect(const char* name, VQL_CONTEXT* context, const VQL_IMAGE* source, const VQL_IMAGE* destination,
               int32_t reserved) {
    fakes::Call& c = fakes::Record(name, context);
    c.args = {reserved};
    NoteImage(c, source);
    NoteImage(c, destination);
    if (context == nullptr) return VQL_ERR_NULL;
    return fakes::ResultFor(name);
}

// Logs the integers in the order given and stores nothing in the object, unlike
// VQL_SetSoftenLevel, which remembers its value.
int32_t Setting(const char* name, VQL_CONTEXT* context, std::initializer_list<int64_t> args) {
    fakes::Call& c = fakes::Record(name, context);
    c.args = args;
    if (context == nullptr) return VQL_ERR_NULL;
    return fakes::ResultFor(name);
}

}  // namespace

extern "C" {

int32_t VQL_Init(MMemMgr manager, int32_t flags, VQL_CONTEXT** out) {
    fakes::Call& c = fakes::Record("VQL_Init");
    c.args = {flags};
    c.ptrs = {manager, out};
    // Past this check *out is cleared at once, so the caller finds null there after any later
    // failure.
    if (out == nullptr) return VQL_ERR_NULL;
    *out = nullptr;
    // Asked before the object is made, so a failing result leaves nothing allocated.
    const int32_t res = fakes::ResultFor("VQL_Init");
    if (res != 0) return res;
    fakes::FakeObject* obj = fakes::NewObject(manager, flags);
    if (obj == nullptr) return VQL_ERR_NOMEM;
    // Record ran before the object existed, so the handle is filled in here to tie this entry to
    // later calls on the same context.
    c.handle = obj;
    *out = reinterpret_cast<VQL_CONTEXT*>(obj);
    return VQL_OK;
}

// The shared frame is a block of the manager (so that leak checks see it); its calls are not logged.
int32_t VQL_FrameCreate(MMemMgr manager, VQL_FRAME** out) {
    if (out == nullptr) return VQL_ERR_NULL;
    *out = reinterpret_cast<VQL_FRAME*>(fakes::NewObject(manager, 0));
    return *out != nullptr ? VQL_OK : VQL_ERR_NOMEM;
}

void VQL_FrameRelease(VQL_FRAME* frame) { fakes::FreeObject(frame); }

void VQL_FrameRenew(VQL_FRAME*) {}

// The frame is not stored, so the context never refers to it and the two can be released in either
// order.
int32_t VQL_SetFrame(VQL_CONTEXT* context, VQL_FRAME*) { return context != nullptr ? VQL_OK : VQL_ERR_NULL; }

void VQL_UnInit(VQL_CONTEXT* context) {
    // Logged before the object is freed, while the context is still a live handle.
    fakes::Record("VQL_UnInit", context);
    fakes::FreeObject(context);
}

int32_t VQL_ResetFacesInImage(VQL_CONTEXT* context, const VQL_IMAGE* image, const VQL_FACEINFO* faces) {
    fakes::Call& c = fakes::Record("VQL_ResetFacesInImage", context);
    NoteImage(c, image);
    c.ptrs.push_back(faces);
    // Checked before faces is read; the image and the faces pointer are in the log by then.
    if (context == nullptr || image == nullptr || faces == nullptr) return VQL_ERR_NULL;
    // The count is logged as given, even when the loop below stops earlier at VNR_MAX_FACES. One
    // point count per face follows when point sets are present.
    c.args = {faces->count, faces->reserved};
    for (int32_t i = 0; i < faces->count && i < VNR_MAX_FACES; ++i) {
        // Each array is optional. With rectangles and angles both present a face adds five values,
        // so two faces after a one-plane image give 4 + 2 * 5 = 14.
        if (faces->rects != nullptr) {
            const __tag_rect& r = faces->rects[i];
            c.values.insert(c.values.end(), {r.left, r.top, r.right, r.bottom});
        }
        if (faces->angles != nullptr) c.values.push_back(faces->angles[i]);
        if (faces->pointSets != nullptr) {
            const VQL_POINTSET& set = faces->pointSets[i];
            c.args.push_back(set.count);
            // Points lie flat as x, y pairs: point 3 is at indexes 6 and 7. The points of all
            // faces go into one list, which the counts in args divide, as long as no set is null
            // or exceeds the limit of 95.
            for (int32_t j = 0; set.points != nullptr && j < set.count && j < 95; ++j) {
                c.points.push_back({set.points[2 * j], set.points[2 * j + 1]});
            }
        }
    }
    return fakes::ResultFor("VQL_ResetFacesInImage");
}

int32_t VQL_SkinMaskSet(VQL_CONTEXT* context, const VQL_IMAGE* mask) {
    fakes::Call& c = fakes::Record("VQL_SkinMaskSet", context);
    NoteImage(c, mask);
    if (mask != nullptr && mask->format == VQL_FMT_GREY && mask->data != nullptr) {
        for (int32_t y = 0; y < mask->height; ++y) {
            // Widened before the multiplication so that a large offset is not cut to 32 bits where
            // pointers are wider.
            const uint8_t* row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch[0];
            // Only width bytes of a row are kept and the padding is dropped. A mask 5 wide and 2
            // high with pitch 8 gives 10 bytes, and pixel (x, y) is at y * 5 + x.
            c.bytes.insert(c.bytes.end(), row, row + mask->width);
        }
    }
    if (context == nullptr || mask == nullptr) return VQL_ERR_NULL;
    return fakes::ResultFor("VQL_SkinMaskSet");
}

int32_t VQL_SkinMaskDetect(VQL_CONTEXT* context, const void* reserved, const VQL_IMAGE* image, VQL_IMAGE* out) {
    fakes::Call& c = fakes::Record("VQL_SkinMaskDetect", context);
    c.ptrs.push_back(reserved);
    NoteImage(c, image);
    // Only the address is logged, because the record behind it is an output that has not been
    // filled yet.
    c.ptrs.push_back(out);
    fakes::FakeObject* obj = fakes::ObjectOf(context);
    if (obj == nullptr) return VQL_ERR_NULL;
    const int32_t res = fakes::ResultFor("VQL_SkinMaskDetect");
    if (res != 0) return res;
    const fakes::Outputs& o = fakes::Out();
    // This call is already recorded, so the first call counts 1 and takes index 0.
    const size_t nth = static_cast<size_t>(fakes::CountOf("VQL_SkinMaskDetect") - 1);
    fakes::Outputs::SkinMask m = {o.skinMaskWidth, o.skinMaskHeight, o.skinMaskValue};
    // A per-call entry wins over the general mask; calls past the end of the list fall back to the
    // general one.
    if (nth < o.skinMasksByCall.size()) m = o.skinMasksByCall[nth];
    // With a width or height of zero or less the call still succeeds, but leaves out and any
    // earlier mask as they were.
    if (m.width > 0 && m.height > 0) {
        // Rounds the width up to a multiple of 4: 5 becomes 8, and 8 stays 8.
        const uint32_t pitch = (static_cast<uint32_t>(m.width) + 3u) & ~3u;
        const uint32_t bytes = pitch * static_cast<uint32_t>(m.height);
        // An object holds one mask at a time, so an image filled by an earlier call loses its
        // pixels here.
        if (obj->mask != nullptr) MMemFree(obj->manager, obj->mask);
        obj->mask = static_cast<uint8_t*>(MMemAlloc(obj->manager, bytes));
        if (obj->mask == nullptr) return VQL_ERR_NOMEM;
        memset(obj->mask, m.value, bytes);
        // The filled record borrows the object's buffer instead of owning a copy. It is zeroed
        // first so that the fields not set below read as zero.
        if (out != nullptr) {
            memset(out, 0, sizeof(*out));
            out->width = m.width;
            out->height = m.height;
            out->format = VQL_FMT_GREY;
            out->pitch[0] = static_cast<int32_t>(pitch);
            out->data = obj->mask;
        }
    }
    return VQL_OK;
}

int32_t VQL_SetTeethWhiteningLevel(VQL_CONTEXT* context, int32_t level) {
    return Setting("VQL_SetTeethWhiteningLevel", context, {level});
}

int32_t VQL_Teeth_Whitening(VQL_CONTEXT* context, const VQL_IMAGE* source, const VQL_IMAGE* destination,
                            int32_t reserved) {
    return Effect("VQL_Teeth_Whitening", context, source, destination, reserved);
}

int32_t VQL_SetSkinComplexionLevel(VQL_CONTEXT* context, int32_t brightLevel, int32_t toneLevel) {
    return Setting("VQL_SetSkinComplexionLevel", context, {brightLevel, toneLevel});
}

int32_t VQL_SetSkinComplexionColor(VQL_CONTEXT* context, int32_t colour) {
    return Setting("VQL_SetSkinComplexionColor", context, {colour});
}

int32_t VQL_SkinComplexion(VQL_CONTEXT* context, const VQL_IMAGE* source, const VQL_IMAGE* destination,
                           int32_t reserved) {
    // Works only in place. With a context, two different image pointers are refused even if both
    // records describe the same pixels, and reserved is not logged. A null context goes on to
    // Effect, which logs and refuses it.
    if (context != nullptr && source != destination) {
        fakes::Call& c = fakes::Record("VQL_SkinComplexion", context);
        NoteImage(c, source);
        NoteImage(c, destination);
        return VQL_ERR_NULL;
    }
    return Effect("VQL_SkinComplexion", context, source, destination, reserved);
}

// Returns the level it replaces, not a status: setting 30 and then 50 returns 30 from the second
// call. ResultFor is not consulted.
int32_t VQL_SetSoftenLevel(VQL_CONTEXT* context, int32_t level) {
    fakes::Call& c = fakes::Record("VQL_SetSoftenLevel", context);
    c.args = {level};
    fakes::FakeObject* obj = fakes::ObjectOf(context);
    if (obj == nullptr) return VQL_ERR_NULL;
    const int32_t previous = obj->level;
    obj->level = level;
    return previous;
}

// Swaps the model the same way, returning the one that was set before.
int32_t VQL_SetSoftenModel(VQL_CONTEXT* context, VQL_SOFTEN_MODEL model) {
    fakes::Call& c = fakes::Record("VQL_SetSoftenModel", context);
    c.args = {model};
    fakes::FakeObject* obj = fakes::ObjectOf(context);
    if (obj == nullptr) return VQL_ERR_NULL;
    const int32_t previous = obj->model;
    obj->model = model;
    return previous;
}

int32_t VQL_SkinSoften(VQL_CONTEXT* context, const VQL_IMAGE* source, VQL_IMAGE* destination, int32_t reserved) {
    return Effect("VQL_SkinSoften", context, source, destination, reserved);
}

int32_t VQL_Deblemish(VQL_CONTEXT* context, const VQL_IMAGE* source, VQL_IMAGE* destination, int32_t reserved1,
                      int32_t reserved2) {
    fakes::Call& c = fakes::Record("VQL_Deblemish", context);
    c.args = {reserved1, reserved2};
    NoteImage(c, source);
    NoteImage(c, destination);
    // A null context gives a different code here than in Effect, and it is tested first, so it
    // also decides when the destination is null too.
    if (context == nullptr) return VQL_ERR_FORMAT;
    if (destination == nullptr) return VQL_ERR_NO_DESTINATION;
    return fakes::ResultFor("VQL_Deblemish");
}

const COMPONENT_VERSION* VQL_GetQuillonVersion(void) {
    fakes::Record("VQL_GetQuillonVersion");
    return &kQuillon;
}

const COMPONENT_VERSION* VQL_GetSkinMaskVersion(void) {
    fakes::Record("VQL_GetSkinMaskVersion");
    return &kSkinMask;
}

VQL_IMAGE* VQL_TransToInteriorImgFmt(VQL_IMAGE* dst, const VQL_IMAGE* src) {
    fakes::Call& c = fakes::Record("VQL_TransToInteriorImgFmt");
    NoteImage(c, src);
    // Copies the record only, so both images then point at the same pixels. A null on either side
    // skips the copy, and dst is returned in any case.
    if (dst != nullptr && src != nullptr) *dst = *src;
    return dst;
}

void* VQL_SaveSkinMask(void* first) {
    fakes::Record("VQL_SaveSkinMask").ptrs = {first};
    return first;
}

// The pixel itself is not written; the request is visible only in the log.
int32_t VQL_SetPixel(const VQL_IMAGE* image, int32_t x, int32_t y, uint32_t value) {
    fakes::Call& c = fakes::Record("VQL_SetPixel");
    c.args = {x, y, value};
    NoteImage(c, image);
    return image == nullptr ? VQL_ERR_NULL : fakes::ResultFor("VQL_SetPixel");
}

uint32_t VQL_GetPixel(const VQL_IMAGE* image, int32_t x, int32_t y) {
    fakes::Call& c = fakes::Record("VQL_GetPixel");
    c.args = {x, y};
    NoteImage(c, image);
    // The pixel value is whatever ResultFor gives, turned unsigned, so -1 reads as 0xFFFFFFFF. The
    // image is not consulted, even when null.
    return static_cast<uint32_t>(fakes::ResultFor("VQL_GetPixel"));
}

VQL_IMAGE VQL_ImgOffSet(const VQL_IMAGE* image, int32_t x, int32_t y) {
    fakes::Call& c = fakes::Record("VQL_ImgOffSet");
    c.args = {x, y};
    NoteImage(c, image);
    VQL_IMAGE out;
    memset(&out, 0, sizeof(out));
    // The offset is only logged: the copy keeps the size and pixel pointers of the input. A null
    // image gives an all-zero record.
    if (image != nullptr) out = *image;
    return out;
}

// No pixels move, so a test can check that a copy was asked for but not its content.
int32_t VQL_Cpy(const VQL_IMAGE* source, VQL_IMAGE* destination) {
    fakes::Call& c = fakes::Record("VQL_Cpy");
    NoteImage(c, source);
    NoteImage(c, destination);
    if (source == nullptr || destination == nullptr) return VQL_ERR_NULL;
    return fakes::ResultFor("VQL_Cpy");
}

int32_t VQL_ImgFmtTrans(const VQL_IMAGE* source, VQL_IMAGE* destination) {
    fakes::Call& c = fakes::Record("VQL_ImgFmtTrans");
    NoteImage(c, source);
    NoteImage(c, destination);
    if (source == nullptr || destination == nullptr) return VQL_ERR_NULL;
    return fakes::ResultFor("VQL_ImgFmtTrans");
}

int32_t VQL_ImgRelease(MMemMgr manager, VQL_IMAGE* image) {
    fakes::Call& c = fakes::Record("VQL_ImgRelease");
    c.ptrs = {manager};
    // Logged before the record is cleared, so the log keeps the address of the freed pixels. It
    // also has to follow the assignment to ptrs, which would discard the entries.
    NoteImage(c, image);
    if (image == nullptr) return VQL_ERR_NULL;
    if (image->data != nullptr) MMemFree(manager, image->data);
    // Clearing the record means a second release finds no data and frees nothing.
    memset(image, 0, sizeof(*image));
    return VQL_OK;
}

int32_t VQL_ImgCreate(MMemMgr manager, VQL_IMAGE* image, int32_t width, int32_t height, int32_t format) {
    fakes::Call& c = fakes::Record("VQL_ImgCreate");
    c.args = {width, height, format};
    c.ptrs = {manager, image};
    // A refused size, like a failing result below, leaves the caller's record untouched.
    if (image == nullptr || width <= 0 || height <= 0) return VQL_ERR_NULL;
    const int32_t res = fakes::ResultFor("VQL_ImgCreate");
    if (res != 0) return res;
    // One grey buffer whatever the format: enough for the integrator's use of it.
    memset(image, 0, sizeof(*image));
    // Pitch rounded up to a multiple of 4: an image of 10 by 4 gets pitch 12 and 48 bytes.
    const uint32_t pitch = (static_cast<uint32_t>(width) + 3u) & ~3u;
    image->data = static_cast<uint8_t*>(MMemAlloc(manager, pitch * static_cast<uint32_t>(height)));
    // The record is already zeroed here, so VQL_ImgRelease on it would free nothing.
    if (image->data == nullptr) return VQL_ERR_NOMEM;
    image->width = width;
    image->height = height;
    image->format = format;
    image->pitch[0] = static_cast<int32_t>(pitch);
    return VQL_OK;
}

}  // extern "C"
