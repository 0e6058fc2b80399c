// Stand-in of the face reshaping component.
#include "call_log.h"
#include "wdl.h"

namespace {

const COMPONENT_VERSION kVersion = {1, 0, 0, 3, "fake-wendrel-1.0", "01/01/2020", "test stand-in"};

// The caller has already appended the record and passes it in, so nothing here may call Record
// before the last use of c. A null out is refused before ResultFor and uses up no per-call index.
int32_t CreateContext(const char* name, MMemMgr manager, int32_t mode, WDL_CONTEXT** out, fakes::Call& c) {
    c.ptrs = {manager, out};
    if (out == nullptr) return WDL_ERR_PARAM;
    *out = nullptr;
    const int32_t res = fakes::ResultFor(name);
    if (res != 0) return res;
    // The mode is kept as the object's kind, which WDL_Transform later logs; contexts from
    // WDL_InitTransform have kind 0.
    fakes::FakeObject* obj = fakes::NewObject(manager, mode);
    if (obj == nullptr) return WDL_ERR_NOMEM;
    obj->level = 50;
    c.handle = obj;
    *out = reinterpret_cast<WDL_CONTEXT*>(obj);
    return WDL_OK;
}

}  // namespace

extern "C" {

int32_t WDL_Init(MMemMgr manager, int32_t mode, WDL_CONTEXT** out) {
    fakes::Call& c = fakes::Record("WDL_Init");
    c.args = {mode};
    return CreateContext("WDL_Init", manager, mode, out, c);
}

int32_t WDL_InitTransform(MMemMgr manager, WDL_CONTEXT** out) {
    fakes::Call& c = fakes::Record("WDL_InitTransform");
    return CreateContext("WDL_InitTransform", manager, 0, out, c);
}

int32_t WDL_SetIntensity(WDL_CONTEXT* context, int32_t level) {
    fakes::Call& c = fakes::Record("WDL_SetIntensity", context);
    c.args = {level};
    fakes::FakeObject* obj = fakes::ObjectOf(context);
    // Covers a null context as well as a block without the magic, such as one not made by
    // NewObject.
    if (obj == nullptr) return WDL_ERR_PARAM;
    const int32_t res = fakes::ResultFor("WDL_SetIntensity");
    if (res != 0) return res;
    // Clamps to 0..100 and lifts 1 to 4 up to 5: -5 becomes 0, 3 becomes 5, 150 becomes 100, while
    // 0 stays 0. The record keeps the level as passed, and a configured failure leaves the stored
    // one unchanged.
    obj->level = level < 0 ? 0 : level > 100 ? 100 : (level >= 1 && level <= 4) ? 5 : level;
    return WDL_OK;
}

int32_t WDL_Transform(WDL_CONTEXT* context, __tag_VSVL_OFFSCREEN* source, const WDL_FACEINPUT* faces,
                      __tag_VSVL_OFFSCREEN* destination) {
    fakes::Call& c = fakes::Record("WDL_Transform", context);
    c.ptrs = {source, faces, destination};
    if (source != nullptr) c.format = source->format;
    // A refused call keeps its pointers and format but has empty args. A null destination is
    // accepted.
    if (context == nullptr || source == nullptr || faces == nullptr || faces->orientations == nullptr ||
        faces->rects == nullptr) {
        return WDL_ERR_PARAM;
    }
    fakes::FakeObject* obj = fakes::ObjectOf(context);
    // Logs the mode and the level in force at this moment, so a test sees the effect of earlier
    // WDL_SetIntensity calls. Both are -1 when the context lacks the magic.
    c.args = {faces->count, faces->pointCount, obj != nullptr ? obj->kind : -1, obj != nullptr ? obj->level : -1};
    for (int32_t i = 0; i < faces->count && i < VNR_MAX_FACES; ++i) {
        const __tag_rect& r = faces->rects[i];
        // Five values per face, so face i starts at values[5 * i] and its orientation is at 5 * i
        // + 4.
        c.values.insert(c.values.end(), {r.left, r.top, r.right, r.bottom, faces->orientations[i]});
    }
    if (faces->points != nullptr) {
        for (int32_t j = 0; j < faces->pointCount && j < VNR_MAX_FACES * 95; ++j) {
            // The points are flat x, y pairs: a pointCount of 2 reads four integers. The limit
            // allows 95 points for each of VNR_MAX_FACES faces.
            c.points.push_back({faces->points[2 * j], faces->points[2 * j + 1]});
        }
    }
    return fakes::ResultFor("WDL_Transform");
}

int32_t WDL_DoTransform(WDL_CONTEXT* context, __tag_VSVL_OFFSCREEN* source, __tag_VSVL_OFFSCREEN* destination,
                        const __tag_rect* rect) {
    fakes::Call& c = fakes::Record("WDL_DoTransform", context);
    c.ptrs = {source, destination, rect};
    // A null destination or rect is logged but not refused.
    if (context == nullptr || source == nullptr) return WDL_ERR_PARAM;
    return fakes::ResultFor("WDL_DoTransform");
}

int32_t WDL_GetTransformRegion(WDL_CONTEXT* context, const __tag_VSVL_OFFSCREEN* image, const __tag_rect* faceRect,
                               int32_t orientation, const int32_t* points, int32_t pointCount, int32_t mode,
                               int32_t intensity, WDL_REGIONLIST** out) {
    fakes::Call& c = fakes::Record("WDL_GetTransformRegion", context);
    c.args = {orientation, pointCount, mode, intensity};
    c.ptrs = {image, faceRect, points, out};
    // The list stays null even when the result is 0, so a caller has to cope with success and no
    // regions.
    if (out != nullptr) *out = nullptr;
    if (context == nullptr || image == nullptr || faceRect == nullptr || out == nullptr) return WDL_ERR_PARAM;
    return fakes::ResultFor("WDL_GetTransformRegion");
}

// Receives the context itself, so the caller's pointer still holds the old address afterwards.
// WDL_UninitTransform takes its address and nulls it, which makes a second call there return
// WDL_ERR_PARAM.
int32_t WDL_UnInit(WDL_CONTEXT* context) {
    fakes::Record("WDL_UnInit", context);
    if (context == nullptr) return WDL_ERR_PARAM;
    fakes::FreeObject(context);
    return WDL_OK;
}

int32_t WDL_UninitTransform(WDL_CONTEXT** context) {
    fakes::Record("WDL_UninitTransform", context != nullptr ? *context : nullptr);
    if (context == nullptr || *context == nullptr) return WDL_ERR_PARAM;
    fakes::FreeObject(*context);
    *context = nullptr;
    return WDL_OK;
}

COMPONENT_VERSION* WDL_GetVersion(COMPONENT_VERSION* out) {
    fakes::Record("WDL_GetVersion");
    // The call is logged even when there is no struct to fill.
    if (out == nullptr) return nullptr;
    *out = kVersion;
    return out;
}

}  // extern "C"
