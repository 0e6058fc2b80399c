// The engine-facing functions. The global driver is shared by every caller: one lock of its own
// serialises them.
#include <pthread.h>

#include "EngineNR.h"
#include "px_engine.h"

namespace {

pthread_mutex_t gDriverLock = PTHREAD_MUTEX_INITIALIZER;

class DriverLock {
public:
    DriverLock() { pthread_mutex_lock(&gDriverLock); }
    ~DriverLock() { pthread_mutex_unlock(&gDriverLock); }
    DriverLock(const DriverLock&) = delete;
    DriverLock& operator=(const DriverLock&) = delete;
};

bool IsUsableImage(const __tag_VSVL_OFFSCREEN* image)
{
    return image != nullptr && image->width > 0 && image->height > 0;
}

}  // namespace

extern "C" {

PEXLIN_EXPORT int32_t PX_Init(int32_t, int32_t, const void* outlineModel, const void* makeupModel)
{
    DriverLock lock;
    // A second start without a stop would lose the running context.
    g_EngineNR.Uninit();
    if (!g_EngineNR.SetInitData(outlineModel, makeupModel)) {
        g_EngineNR.Uninit();
        return PX_ERR_NO_ARENA;
    }
    const int32_t res = g_EngineNR.Init();
    if (res != 0) {
        g_EngineNR.Uninit();
    }
    return res;
}

PEXLIN_EXPORT int32_t PX_Uninit(void)
{
    DriverLock lock;
    return g_EngineNR.Uninit();
}

PEXLIN_EXPORT int32_t PX_SetParameter(const BEAUTY_PARAM* param)
{
    if (param == nullptr) {
        return PX_ERR_INVALID_ARG;
    }
    DriverLock lock;
    g_EngineNR.SetParam(param);
    return PX_OK;
}

PEXLIN_EXPORT int32_t PX_ProcessPreview(const __tag_VSVL_OFFSCREEN* image)
{
    if (!IsUsableImage(image)) {
        return PX_ERR_INVALID_ARG;
    }
    DriverLock lock;
    return g_EngineNR.DoDetect(image);
}

PEXLIN_EXPORT int32_t PX_ProcessPreviewWithFaces(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* rects,
                                                 const int32_t* orientations, int32_t count)
{
    if (!IsUsableImage(image)) {
        return PX_ERR_INVALID_ARG;
    }
    DriverLock lock;
    return g_EngineNR.DoDetect(image, rects, orientations, count);
}

}  // extern "C"
