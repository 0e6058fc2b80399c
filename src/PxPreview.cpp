// The engine-facing functions over the one global driver. It has no lock: callers serialise their
// calls (the plug-in shell lets one object at a time drive it, under that object's lock).
#include "EngineNR.h"
#include "px_engine.h"

namespace {

int32_t CheckImage(const __tag_VSVL_OFFSCREEN* image)
{
    return image != nullptr ? CheckDescriptor(*image) : PX_ERR_INVALID_ARG;
}

}  // namespace

extern "C" {

PEXLIN_EXPORT int32_t PX_Init(int32_t, int32_t, const void* outlineModel, const void* makeupModel)
{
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
    return g_EngineNR.Uninit();
}

PEXLIN_EXPORT int32_t PX_SetParameter(const BEAUTY_PARAM* param)
{
    if (param == nullptr) {
        return PX_ERR_INVALID_ARG;
    }
    const BEAUTY_PARAM settings = ClampedLevels(*param);
    g_EngineNR.SetParam(&settings);
    return PX_OK;
}

PEXLIN_EXPORT int32_t PX_ProcessPreview(const __tag_VSVL_OFFSCREEN* image)
{
    const int32_t check = CheckImage(image);
    if (check != PX_OK) {
        return check;
    }
    return g_EngineNR.DoDetect(image);
}

PEXLIN_EXPORT int32_t PX_ProcessPreviewWithFaces(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* rects,
                                                 const int32_t* orientations, int32_t count)
{
    const int32_t check = CheckImage(image);
    if (check != PX_OK) {
        return check;
    }
    return g_EngineNR.DoDetect(image, rects, orientations, count);
}

}  // extern "C"
