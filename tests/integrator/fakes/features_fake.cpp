// Stand-in of the facial feature points component.
#include "call_log.h"
#include "vmjb.h"

namespace {

// Mode m reads entry m - 1, so mode 3 gives 7 points. A mode outside 1 to 8 gives 0, which
// VMJB_FeatureDetect turns into VMJB_ERR_INVALID.
int32_t PointsOfMode(int32_t mode) {
    static const int32_t kPoints[] = {4, 5, 7, 8, 12, 13, 15, 16};
    return mode >= 1 && mode <= 8 ? kPoints[mode - 1] : 0;
}

const VMJB_Version kVersion = {1, 0, 0, 1, "fake-jorvath-1.0", "01/01/2020", "test stand-in"};

}  // namespace

extern "C" {

int32_t VMJB_FeatureDetect(MMemMgr manager, const VMJB_IMAGE* image, VMJB_FACEINPUT* request, VMJB_PROGRESS progress,
                           void* user) {
    fakes::Call& c = fakes::Record("VMJB_FeatureDetect");
    c.ptrs = {manager, image, request, reinterpret_cast<const void*>(progress), user};
    if (image == nullptr || request == nullptr || request->points == nullptr) return VMJB_ERR_INVALID;
    c.format = image->format;
    c.args = {image->width, image->height, image->pitch, request->left, request->top, request->right,
              request->bottom, request->orientation, request->mode};
    const int32_t res = fakes::ResultFor("VMJB_FeatureDetect");
    if (res != 0) return res;
    const int32_t n = PointsOfMode(request->mode);
    // Checked after ResultFor, so a configured failure wins over a bad mode, and a bad mode still
    // uses up one per-call index.
    if (n == 0) return VMJB_ERR_INVALID;
    if (fakes::Out().featureSearch) {
        // The hook writes straight into the caller's array; the n points are then read back from
        // there for the log.
        fakes::Out().featureSearch({request->left, request->top, request->right, request->bottom}, request->points, n);
        c.points.assign(request->points, request->points + n);
        return VMJB_OK;
    }
    const std::vector<PexPoint>& given = fakes::Out().featurePoints;
    for (int32_t i = 0; i < n; ++i) {
        // With left 10 and top 20 the pattern runs (13, 22), (16, 24) and so on. Configured points
        // replace it from the front, and a list shorter than n leaves the rest on the pattern.
        PexPoint p = {request->left + 3 * (i + 1), request->top + 2 * (i + 1)};
        if (static_cast<size_t>(i) < given.size()) p = given[static_cast<size_t>(i)];
        request->points[i] = p;
        c.points.push_back(p);
    }
    return VMJB_OK;
}

const VMJB_Version* Velmora_Jorvath_GetVersion(void) {
    fakes::Record("Velmora_Jorvath_GetVersion");
    return &kVersion;
}

}  // extern "C"
