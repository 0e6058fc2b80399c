// Outline stage searches, not built yet: every search answers "format not accepted" (4) and
// writes nothing.
#include "kst.h"

namespace {

// Gives the five outline searches linkable C bodies, so callers can be built and run against them.
// Control goes straight from entry to one shared constant: the parameters are unnamed and unread,
// so no handle, image or point array is touched and null arguments get the same answer as valid
// ones. Changing the constant changes all five answers together.
constexpr int32_t kAbsent = KST_ERR_FORMAT;

}  // namespace

extern "C" {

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
// Unlike the four searches above, this one also takes a rotation and a crop.
int32_t kst_search_mouth(KST_HANDLE, MMemMgr, const KST_IMAGE*, int32_t, int32_t, int32_t, int32_t, KST_POINT*,
                         const KST_CONFIG*, int32_t, int32_t, const KST_ROTATION*, const KST_CROP*) {
    return kAbsent;
}

}  // extern "C"
