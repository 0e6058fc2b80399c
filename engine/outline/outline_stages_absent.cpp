// Face outline without its stages: no stage can be built and no work image is made.
#include "kst.h"

namespace {

// The stages are not built in: the work image and every search answer "format not accepted" (4),
// create gives null, nothing is written.
constexpr int32_t kAbsent = KST_ERR_FORMAT;

const KST_Version kVersion = {1, 2, 0, 154, "Velmora_Kestrin_1.2.0.154", "05/28/2013", ""};

void Clear(KST_HANDLE* handle) {
    if (handle != nullptr) {
        *handle = nullptr;
    }
}

}  // namespace

extern "C" {

int32_t KST_RotResize(MMemMgr, const __tag_VSVL_OFFSCREEN*, KST_IMAGE*, int32_t, int32_t, int32_t, int32_t, int32_t,
                      KST_RECT*, KST_ROTATION*, KST_CROP*) {
    return kAbsent;
}

KST_HANDLE kst_create_global(MMemMgr, const KST_MODEL_DATA*) { return nullptr; }
KST_HANDLE kst_create_eye(MMemMgr, const KST_MODEL_DATA*) { return nullptr; }
KST_HANDLE kst_create_lefteye(MMemMgr, const KST_MODEL_DATA*) { return nullptr; }
KST_HANDLE kst_create_righteye(MMemMgr, const KST_MODEL_DATA*) { return nullptr; }
KST_HANDLE kst_create_mouth(MMemMgr, const KST_MODEL_DATA*) { return nullptr; }

int32_t kst_search_global(KST_HANDLE, MMemMgr, const KST_IMAGE*, int32_t, int32_t, int32_t, int32_t, KST_POINT*,
                          const KST_CONFIG*, int32_t, int32_t) {
    return kAbsent;
}
int32_t kst_search_eye(KST_HANDLE, MMemMgr, const KST_IMAGE*, int32_t, int32_t, int32_t, int32_t, KST_POINT*,
                       const KST_CONFIG*, int32_t, int32_t) {
    return kAbsent;
}
int32_t kst_search_lefteye(KST_HANDLE, MMemMgr, const KST_IMAGE*, int32_t, int32_t, int32_t, int32_t, KST_POINT*,
                           const KST_CONFIG*, int32_t, int32_t) {
    return kAbsent;
}
int32_t kst_search_righteye(KST_HANDLE, MMemMgr, const KST_IMAGE*, int32_t, int32_t, int32_t, int32_t, KST_POINT*,
                            const KST_CONFIG*, int32_t, int32_t) {
    return kAbsent;
}
int32_t kst_search_mouth(KST_HANDLE, MMemMgr, const KST_IMAGE*, int32_t, int32_t, int32_t, int32_t, KST_POINT*,
                         const KST_CONFIG*, int32_t, int32_t, const KST_ROTATION*, const KST_CROP*) {
    return kAbsent;
}

// No stage is ever handed out, so there is nothing to free.
void kst_release_global(KST_HANDLE* handle, MMemMgr) { Clear(handle); }
void kst_release_eye(KST_HANDLE* handle, MMemMgr) { Clear(handle); }
void kst_release_lefteye(KST_HANDLE* handle, MMemMgr) { Clear(handle); }
void kst_release_righteye(KST_HANDLE* handle, MMemMgr) { Clear(handle); }
void kst_release_mouth(KST_HANDLE* handle, MMemMgr) { Clear(handle); }

const KST_Version* KST_GetVersion(void) { return &kVersion; }

}  // extern "C"
