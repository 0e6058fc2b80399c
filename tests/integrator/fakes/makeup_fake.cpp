// Stand-in of the makeup component.
#include <string.h>

#include <initializer_list>

#include "call_log.h"
#include "vts.h"

namespace {

const COMPONENT_VERSION kVersion = {1, 0, 0, 6, "fake-tessaly-1.0", "01/01/2020", "test stand-in"};

// Arrays longer than this are not copied into the log.
constexpr int32_t kMaxLogged = 256;

// Adds six values (width, height, four pitches) and five pointers (the image, four planes). A null
// image leaves just one null pointer, so the attempt still shows in the log.
void NoteImage(fakes::Call& c, const __tag_VSVL_OFFSCREEN* image) {
    c.ptrs.push_back(image);
    if (image == nullptr) return;
    c.format = image->format;
    c.values.insert(c.values.end(), {image->width, image->height});
    for (int p = 0; p < 4; ++p) c.values.push_back(image->pitch[p]);
    for (int p = 0; p < 4; ++p) c.ptrs.push_back(image->plane[p]);
}

// A null array or a count of zero or less copies nothing. The callers put the real count in args,
// so a list cut at kMaxLogged can still be recognised.
void NotePoints(fakes::Call& c, const VTS_POINT* points, int32_t count) {
    for (int32_t j = 0; points != nullptr && j < count && j < kMaxLogged; ++j) c.points.push_back(points[j]);
}

// Shared path for calls that need no more than a context check. The record is made before that
// check, so refused calls are logged too, while a null engine returns before ResultFor and uses up
// no per-call index.
int32_t Simple(const char* name, VTS_CONTEXT engine, std::initializer_list<int64_t> args,
               std::initializer_list<const void*> ptrs = {}) {
    fakes::Call& c = fakes::Record(name, engine);
    c.args = args;
    c.ptrs = ptrs;
    if (engine == nullptr) return VTS_ERR_NULL;
    return fakes::ResultFor(name);
}

}  // namespace

extern "C" {

int32_t VTS_InitialEngine(MMemMgr manager, VTS_CONTEXT* out) {
    fakes::Call& c = fakes::Record("VTS_InitialEngine");
    c.ptrs = {manager, out};
    if (out == nullptr) return VTS_ERR_NULL;
    *out = nullptr;
    // The output is already null here, so a configured failure or a failed allocation leaves the
    // caller without a stale context.
    const int32_t res = fakes::ResultFor("VTS_InitialEngine");
    if (res != 0) return res;
    fakes::FakeObject* obj = fakes::NewObject(manager, 0);
    if (obj == nullptr) return VTS_ERR_NOMEM;
    // The context exists only from this point, so the record carries a handle only when creation
    // succeeded. The reference c is still good because neither ResultFor nor NewObject appends a
    // record.
    c.handle = obj;
    *out = reinterpret_cast<VTS_CONTEXT>(obj);
    return VTS_OK;
}

void VTS_UnInitialEngine(VTS_CONTEXT engine) {
    fakes::Record("VTS_UnInitialEngine", engine);
    // The record keeps the pointer value after the block is gone; it serves for comparison and
    // must not be dereferenced. A null engine is logged and then ignored.
    fakes::FreeObject(engine);
}

int32_t VTS_SetInputImage(VTS_CONTEXT engine, const __tag_VSVL_OFFSCREEN* image) {
    fakes::Call& c = fakes::Record("VTS_SetInputImage", engine);
    NoteImage(c, image);
    if (engine == nullptr || image == nullptr) return VTS_ERR_NULL;
    return fakes::ResultFor("VTS_SetInputImage");
}

int32_t VTS_SetModelData(VTS_CONTEXT engine, const VTS_MODEL_DATA* data, int32_t length) {
    // Simple refuses only a null engine, so null data on a live engine is handled here. Simple
    // still runs for its record, and its configured result is used up but dropped in favour of
    // VTS_ERR_NULL.
    if (data == nullptr && engine != nullptr) {
        Simple("VTS_SetModelData", engine, {length}, {data});
        return VTS_ERR_NULL;
    }
    return Simple("VTS_SetModelData", engine, {length}, {data});
}

const COMPONENT_VERSION* VTS_GetCommonVersion(void) {
    fakes::Record("VTS_GetCommonVersion");
    return &kVersion;
}

int32_t VTS_SetInputKestrin(VTS_CONTEXT engine, const VTS_POINT* outline, int32_t count) {
    fakes::Call& c = fakes::Record("VTS_SetInputKestrin", engine);
    c.args = {count};
    c.ptrs = {outline};
    NotePoints(c, outline, count);
    if (engine == nullptr || outline == nullptr) return VTS_ERR_NULL;
    const int32_t res = fakes::ResultFor("VTS_SetInputKestrin");
    if (res != 0) return res;
    // Just three outline sizes are accepted: a count of 20 gives VTS_ERR_POINT_COUNT unless a
    // configured failure has already been returned.
    return count == 16 || count == 26 || count == 95 ? VTS_OK : VTS_ERR_POINT_COUNT;
}

int32_t VTS_SetLipKeyPts(VTS_CONTEXT engine, const VTS_CURVE* outer, const VTS_CURVE* inner, int32_t type) {
    fakes::Call& c = fakes::Record("VTS_SetLipKeyPts", engine);
    c.ptrs = {outer, inner};
    // A count of -1 marks a null curve and so differs from an empty one, which logs 0.
    c.args = {outer != nullptr ? outer->count : -1, inner != nullptr ? inner->count : -1, type};
    // Both curves go into one list, outer first. With 12 outer and 8 inner points, entries 0 to 11
    // are the outer curve and 12 to 19 the inner; args[0] tells where to split.
    if (outer != nullptr) NotePoints(c, outer->points, outer->count);
    if (inner != nullptr) NotePoints(c, inner->points, inner->count);
    if (engine == nullptr || outer == nullptr || inner == nullptr) return VTS_ERR_NULL;
    return fakes::ResultFor("VTS_SetLipKeyPts");
}

int32_t VTS_GetLipKeyPts(VTS_CONTEXT engine, VTS_CURVE* outer, VTS_CURVE* inner, int32_t type) {
    // Cleared before the engine is checked, so the caller gets empty curves on success and on
    // failure alike.
    if (outer != nullptr) *outer = {nullptr, 0};
    if (inner != nullptr) *inner = {nullptr, 0};
    return Simple("VTS_GetLipKeyPts", engine, {type}, {outer, inner});
}

// There is no context here, so the record has a null handle and reserved appears among the
// pointers. The outline is logged but not changed, and a null one is not refused.
int32_t VTS_AutoTuneOutlinePts(void* reserved, VTS_POINT* outline, int32_t count) {
    fakes::Call& c = fakes::Record("VTS_AutoTuneOutlinePts");
    c.args = {count};
    c.ptrs = {reserved, outline};
    NotePoints(c, outline, count);
    return fakes::ResultFor("VTS_AutoTuneOutlinePts");
}

int32_t VTS_IrisDetect(VTS_CONTEXT engine, VTS_CIRCLE* left, VTS_CIRCLE* right) {
    fakes::Call& c = fakes::Record("VTS_IrisDetect", engine);
    c.ptrs = {left, right};
    if (engine == nullptr || left == nullptr || right == nullptr) return VTS_ERR_NULL;
    // The circles are written before the result is looked up, so a configured failure still leaves
    // the configured iris in both outputs.
    const int32_t(&iris)[2][3] = fakes::Out().iris;
    *left = {iris[0][0], iris[0][1], iris[0][2]};
    *right = {iris[1][0], iris[1][1], iris[1][2]};
    return fakes::ResultFor("VTS_IrisDetect");
}

int32_t VTS_SetInputIrisCircle(VTS_CONTEXT engine, const VTS_CIRCLE* left, const VTS_CIRCLE* right) {
    fakes::Call& c = fakes::Record("VTS_SetInputIrisCircle", engine);
    c.ptrs = {left, right};
    // A null circle is accepted and adds no values. Three values may therefore belong to either
    // side, and the null entry in ptrs shows which one was left out.
    if (left != nullptr) c.values.insert(c.values.end(), {left->x, left->y, left->r});
    if (right != nullptr) c.values.insert(c.values.end(), {right->x, right->y, right->r});
    if (engine == nullptr) return VTS_ERR_NULL;
    return fakes::ResultFor("VTS_SetInputIrisCircle");
}

int32_t VTS_SetIrisIntensity(VTS_CONTEXT engine, int32_t intensity) {
    return Simple("VTS_SetIrisIntensity", engine, {intensity});
}

int32_t VTS_SetIrisColor(VTS_CONTEXT engine, uint32_t colour) {
    // The colour widens to int64_t without a sign change: 0xFF000000 is logged as 4278190080.
    return Simple("VTS_SetIrisColor", engine, {colour});
}

int32_t VTS_SetIrisModel(VTS_CONTEXT engine, const VTS_TEMPLATE* texture) {
    // A null texture is logged and accepted; only a null engine is refused.
    return Simple("VTS_SetIrisModel", engine, {}, {texture});
}

int32_t VTS_IrisColor(VTS_CONTEXT engine, __tag_VSVL_OFFSCREEN* image) {
    fakes::Call& c = fakes::Record("VTS_IrisColor", engine);
    NoteImage(c, image);
    if (engine == nullptr || image == nullptr) return VTS_ERR_NULL;
    return fakes::ResultFor("VTS_IrisColor");
}

int32_t VTS_SetBlushModel(VTS_CONTEXT engine, const VTS_TEMPLATE* blush) {
    return Simple("VTS_SetBlushModel", engine, {}, {blush});
}

int32_t VTS_SetBlushIntensity(VTS_CONTEXT engine, int32_t intensity) {
    return Simple("VTS_SetBlushIntensity", engine, {intensity});
}

int32_t VTS_SetBlushMultiIntensity(VTS_CONTEXT engine, const int32_t* intensities, int32_t n) {
    fakes::Call& c = fakes::Record("VTS_SetBlushMultiIntensity", engine);
    c.args = {n};
    c.ptrs = {intensities};
    // At most four entries are copied while args keeps n, so n = 6 logs four values and a count of
    // 6.
    for (int32_t j = 0; intensities != nullptr && j < n && j < 4; ++j) c.values.push_back(intensities[j]);
    if (engine == nullptr || intensities == nullptr) return VTS_ERR_NULL;
    // Returned before ResultFor, so a call with a bad count does not shift the numbering used by
    // SetResultForCall.
    if (n <= 0) return VTS_ERR_BLUSH_CHANNELS;
    return fakes::ResultFor("VTS_SetBlushMultiIntensity");
}

int32_t VTS_SetBlushMultiColor(VTS_CONTEXT engine, const uint32_t* colours, int32_t n) {
    fakes::Call& c = fakes::Record("VTS_SetBlushMultiColor", engine);
    c.args = {n};
    c.ptrs = {colours};
    // Stored as signed 32-bit, unlike in VTS_SetIrisColor: on the usual two's complement targets
    // 0xFF000000 reads back as -16777216, so expected values need the same cast.
    for (int32_t j = 0; colours != nullptr && j < n && j < 4; ++j) c.values.push_back(static_cast<int32_t>(colours[j]));
    if (engine == nullptr || colours == nullptr) return VTS_ERR_NULL;
    if (n <= 0) return VTS_ERR_BLUSH_CHANNELS;
    return fakes::ResultFor("VTS_SetBlushMultiColor");
}

int32_t VTS_Blush(VTS_CONTEXT engine, __tag_VSVL_OFFSCREEN* image) {
    fakes::Call& c = fakes::Record("VTS_Blush", engine);
    // The image is only described in the log; its pixels stay as they were.
    NoteImage(c, image);
    if (engine == nullptr || image == nullptr) return VTS_ERR_NULL;
    return fakes::ResultFor("VTS_Blush");
}

int32_t VTS_GetEyebrowCurve(VTS_CONTEXT engine, VTS_CURVE* first, VTS_CURVE* second) {
    if (first != nullptr) *first = {nullptr, 0};
    if (second != nullptr) *second = {nullptr, 0};
    return Simple("VTS_GetEyebrowCurve", engine, {}, {first, second});
}

int32_t VTS_GetLipMask(VTS_CONTEXT engine, VTS_AREA_MASK* out) {
    // Zeroed even when the engine is null or a failure is configured. A null out is logged but
    // does not change the result.
    if (out != nullptr) memset(out, 0, sizeof(*out));
    return Simple("VTS_GetLipMask", engine, {}, {out});
}

int32_t VTS_GetEyeMask(VTS_CONTEXT engine, VTS_AREA_MASK* first, VTS_AREA_MASK* second) {
    if (first != nullptr) memset(first, 0, sizeof(*first));
    if (second != nullptr) memset(second, 0, sizeof(*second));
    return Simple("VTS_GetEyeMask", engine, {}, {first, second});
}

}  // extern "C"
