// Integration driver of the preview path: the integrator context over an 80 MB arena, the model
// copies, the current effect settings and the tracking driver.
#ifndef PEXLIN_SRC_ENGINE_NR_H
#define PEXLIN_SRC_ENGINE_NR_H

#include <stdint.h>

#include "EngineFT.h"
#include "mmem.h"
#include "pexlin_types.h"
#include "vnr.h"

class CEngineNR {
public:
    static constexpr uint32_t kArenaSize = 0x5000000;

    CEngineNR();
    ~CEngineNR();

    CEngineNR(const CEngineNR&) = delete;
    CEngineNR& operator=(const CEngineNR&) = delete;

    // Copies the given models (null: the built-in one) for the next start; false when a copy cannot
    // be made.
    bool SetInitData(const void* outlineModel, const void* makeupModel);
    void SetParam(const BEAUTY_PARAM* param);
    // Arena, manager and integrator context: 0, -1 or the code of VNR_Create.
    int32_t Init();
    // Releases everything a start took; harmless when stopped.
    int32_t Uninit();

    // One preview frame with the tracker's faces.
    int32_t DoDetect(const __tag_VSVL_OFFSCREEN* image);
    // One preview frame with the caller's faces (count 0 to VNR_MAX_FACES).
    int32_t DoDetect(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* rects, const int32_t* orientations,
                     int32_t count);

    // One still image with one face and a full settings record (defined with the still path).
    int32_t DoDetectImage(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* face, const int32_t* orientation,
                          const BEAUTY_PARAM* settings, __tag_VSVL_OFFSCREEN* output);

    bool Running() const { return mContext != nullptr; }

private:
    int32_t NR_Init();
    void NR_Unit();
    int32_t StartTracker(const __tag_VSVL_OFFSCREEN& frame);
    // Reset, one update per non-zero level, then the effect chain in place.
    int32_t RunIntegrator(__tag_VSVL_OFFSCREEN& frame, const VnrFaceList& faces);

    MMemMgr mManager;
    VnrContext* mContext;
    void* mArena;
    CEngineFT mTracker;
    int32_t mTrackerStarted;
    BEAUTY_PARAM mSettings;
    uint8_t* mOutlineModel;
    uint8_t* mMakeupModel;
};

// Whether a descriptor's planes and pitches hold its width in its format: 0, -101 for a format the
// drivers do not take, or 52 for a missing plane, a size that is not positive or a short pitch.
int32_t CheckDescriptor(const __tag_VSVL_OFFSCREEN& image);

// The settings with each of the seven levels brought into 0 to 100 (colours and the blemish switch
// as given).
BEAUTY_PARAM ClampedLevels(const BEAUTY_PARAM& settings);

// Roll angle in degrees of an orientation code (2: 90, 3: 270, 4: 180, others 0).
int32_t RollOf(int32_t orientation);

// The one driver of the library, shared by every plug-in object.
extern CEngineNR g_EngineNR;

#endif
