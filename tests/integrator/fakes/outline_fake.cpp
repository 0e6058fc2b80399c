// Stand-in of the face outline component.
#include "call_log.h"
#include "kst.h"

namespace {

const KST_Version kVersion = {1, 0, 0, 2, "fake-outline-1.0", "01/01/2020", "test stand-in"};

// Creation has no error code, so a configured failure and a failed allocation both come back as a
// null handle. The model is logged without being checked.
KST_HANDLE Create(const char* name, MMemMgr manager, const KST_MODEL_DATA* model) {
    fakes::Call& c = fakes::Record(name);
    c.ptrs = {manager, model};
    if (fakes::ResultFor(name) != 0) return nullptr;
    fakes::FakeObject* obj = fakes::NewObject(manager, 0);
    // Stays null in the record when NewObject fails, matching what the caller receives.
    c.handle = obj;
    return reinterpret_cast<KST_HANDLE>(obj);
}

// Takes the address of the handle so that it can be nulled after the free. A second release of the
// same variable then logs a null handle and frees nothing.
void Release(const char* name, KST_HANDLE* handle, MMemMgr manager) {
    fakes::Call& c = fakes::Record(name, handle != nullptr ? *handle : nullptr);
    // The manager passed here is only logged; FreeObject returns the block to the manager stored
    // at creation.
    c.ptrs = {manager};
    if (handle == nullptr || *handle == nullptr) return;
    fakes::FreeObject(*handle);
    *handle = nullptr;
}

// Writes the configured outline (or a pattern from the face box) into points.
void WriteOutline(fakes::Call& c, KST_POINT* points, int32_t x, int32_t y) {
    const std::vector<PexPoint>& given = fakes::Out().outline;
    for (int32_t i = 0; i < KST_POINT_COUNT; ++i) {
        // For a box at (100, 50) point 0 is (100, 50) and point 10 is (110, 70). Configured points
        // replace the pattern from the front, and a shorter list leaves the tail on it.
        PexPoint p = {x + i, y + 2 * i};
        if (static_cast<size_t>(i) < given.size()) p = given[static_cast<size_t>(i)];
        points[i] = p;
    }
    c.points.assign(points, points + KST_POINT_COUNT);
}

// Common body of all the search stages. The points array must hold KST_POINT_COUNT entries, since
// that many are written or read on success. A null config is logged but not refused.
int32_t Search(const char* name, KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x, int32_t y,
               int32_t w, int32_t h, KST_POINT* points, const KST_CONFIG* config, int32_t reserved, int32_t run,
               bool writes) {
    fakes::Call& c = fakes::Record(name, handle);
    c.args = {x, y, w, h, reserved, run};
    c.ptrs = {manager, work, points, config};
    if (work != nullptr) c.format = work->format;
    if (handle == nullptr || work == nullptr || points == nullptr) return KST_ERR_NULL;
    const int32_t res = fakes::ResultFor(name);
    if (res != 0) return res;
    // Only kst_search_global passes writes as true. The other stages leave the points untouched
    // and log them as they arrived, which lets a test check what the stage before handed on.
    if (writes) {
        WriteOutline(c, points, x, y);
    } else {
        c.points.assign(points, points + KST_POINT_COUNT);
    }
    return KST_OK;
}

}  // namespace

extern "C" {

int32_t KST_RotResize(MMemMgr manager, const __tag_VSVL_OFFSCREEN* source, KST_IMAGE* work, uint32_t workBytes,
                      int32_t orientation,
                      int32_t x, int32_t y, int32_t w, int32_t h, KST_RECT* face, KST_ROTATION* rotation,
                      KST_CROP* crop) {
    fakes::Call& c = fakes::Record("KST_RotResize");
    c.args = {orientation, x, y, w, h, workBytes};
    // The data pointer is read before the null checks below, hence the guard on work.
    c.ptrs = {manager, source, work, work != nullptr ? work->data : nullptr};
    if (source != nullptr) c.format = source->format;
    if (source == nullptr || work == nullptr || face == nullptr || rotation == nullptr || crop == nullptr) {
        return KST_ERR_NULL;
    }
    // Decided before ResultFor, so an orientation such as 0 or 5 gives KST_ERR_ORIENTATION
    // whatever is configured, and uses up no per-call index.
    if (orientation < 1 || orientation > 4) return KST_ERR_ORIENTATION;
    const int32_t res = fakes::ResultFor("KST_RotResize");
    if (res != 0) return res;
    work->format = 0x501;
    // Width and height are kept at 1 or more even for an empty box. Only the description of the
    // work image is filled in; its data is not written.
    work->width = w > 0 ? w : 1;
    work->height = h > 0 ? h : 1;
    // Two bytes per pixel: a width of 120 gives a pitch of 240, and an empty box gives 2.
    work->pitch = work->width * 2;
    *face = {0, 0, w, h};
    *rotation = {{1, 0, 0, 0, 1, 0}};
    *crop = {x, y, w, w};
    return KST_OK;
}

// In this and the other creating functions the name is both the log entry and the key for
// configured results, so a test can make one stage fail while the rest succeed.
KST_HANDLE kst_create_global(MMemMgr manager, const KST_MODEL_DATA* model) {
    return Create("kst_create_global", manager, model);
}
KST_HANDLE kst_create_eye(MMemMgr manager, const KST_MODEL_DATA* model) {
    return Create("kst_create_eye", manager, model);
}
KST_HANDLE kst_create_lefteye(MMemMgr manager, const KST_MODEL_DATA* model) {
    return Create("kst_create_lefteye", manager, model);
}
KST_HANDLE kst_create_righteye(MMemMgr manager, const KST_MODEL_DATA* model) {
    return Create("kst_create_righteye", manager, model);
}
KST_HANDLE kst_create_mouth(MMemMgr manager, const KST_MODEL_DATA* model) {
    return Create("kst_create_mouth", manager, model);
}

int32_t kst_search_global(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x, int32_t y, int32_t w,
                          int32_t h, KST_POINT points[KST_POINT_COUNT], const KST_CONFIG* config, int32_t reserved,
                          int32_t mode) {
    // The mode lands in args[5], the slot in which the other searches log run.
    return Search("kst_search_global", handle, manager, work, x, y, w, h, points, config, reserved, mode, true);
}
int32_t kst_search_eye(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x, int32_t y, int32_t w,
                       int32_t h, KST_POINT points[KST_POINT_COUNT], const KST_CONFIG* config, int32_t reserved,
                       int32_t run) {
    return Search("kst_search_eye", handle, manager, work, x, y, w, h, points, config, reserved, run, false);
}
int32_t kst_search_lefteye(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x, int32_t y, int32_t w,
                           int32_t h, KST_POINT points[KST_POINT_COUNT], const KST_CONFIG* config, int32_t reserved,
                           int32_t run) {
    return Search("kst_search_lefteye", handle, manager, work, x, y, w, h, points, config, reserved, run, false);
}
int32_t kst_search_righteye(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x, int32_t y,
                            int32_t w, int32_t h, KST_POINT points[KST_POINT_COUNT], const KST_CONFIG* config,
                            int32_t reserved, int32_t run) {
    return Search("kst_search_righteye", handle, manager, work, x, y, w, h, points, config, reserved, run, false);
}
int32_t kst_search_mouth(KST_HANDLE handle, MMemMgr manager, const KST_IMAGE* work, int32_t x, int32_t y, int32_t w,
                         int32_t h, KST_POINT points[KST_POINT_COUNT], const KST_CONFIG* config, int32_t reserved,
                         int32_t run, const KST_ROTATION* rotation, const KST_CROP* crop) {
    const int32_t res =
        Search("kst_search_mouth", handle, manager, work, x, y, w, h, points, config, reserved, run, false);
    // Checked after Search, so the call is already logged, with its points, and its per-call index
    // used. An error from Search takes precedence over a missing rotation or crop. Neither of
    // these two pointers is logged.
    if (res == KST_OK && (rotation == nullptr || crop == nullptr)) return KST_ERR_NULL;
    return res;
}

// The release functions return nothing, so a configured result has no effect on them; the log
// alone shows whether and in what order they ran.
void kst_release_global(KST_HANDLE* handle, MMemMgr manager) { Release("kst_release_global", handle, manager); }
void kst_release_eye(KST_HANDLE* handle, MMemMgr manager) { Release("kst_release_eye", handle, manager); }
void kst_release_lefteye(KST_HANDLE* handle, MMemMgr manager) { Release("kst_release_lefteye", handle, manager); }
void kst_release_righteye(KST_HANDLE* handle, MMemMgr manager) { Release("kst_release_righteye", handle, manager); }
void kst_release_mouth(KST_HANDLE* handle, MMemMgr manager) { Release("kst_release_mouth", handle, manager); }

const KST_Version* KST_GetVersion(void) {
    fakes::Record("KST_GetVersion");
    return &kVersion;
}

}  // extern "C"
