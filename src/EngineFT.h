// Tracking driver of the preview path: one face-tracking engine over an arena of its own.
#ifndef PEXLIN_SRC_ENGINE_FT_H
#define PEXLIN_SRC_ENGINE_FT_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "vft.h"

class CEngineFT {
public:
    static constexpr uint32_t kArenaSize = 0xA00000;
    static constexpr int32_t kMaxFaces = 5;

    CEngineFT();

    // Starts tracking for frames of this geometry: 0, -1 without arena or manager, or the
    // tracker's code. A failed start leaves the driver stopped.
    int32_t Init(int32_t width, int32_t height, uint32_t format);
    // Stops tracking and frees the arena; harmless when stopped. Returns 1.
    int32_t Uninit();
    // The faces of one frame as heap arrays in faces (freed by the caller with FreeFaces): 0, the
    // tracker's code (no faces), or 54 when the arrays cannot be allocated.
    int32_t DoDetect(const __tag_VSVL_OFFSCREEN* image, MY_VHR_FACES* faces);
    static void FreeFaces(MY_VHR_FACES* faces);

    bool Running() const { return mStarted; }
    // After a failed start, a new start is tried only for frames of another geometry or once
    // kRetryFrames frames have passed; in between, lastFailure holds the failed start's code.
    static constexpr int32_t kRetryFrames = 30;
    bool StartDue(int32_t width, int32_t height, uint32_t format, int32_t* lastFailure);
    // A new engine run tries the next start at once.
    void ForgetFailure() { mFailure = 0; }
    // True when the running tracker was started for frames of this geometry.
    bool Matches(int32_t width, int32_t height, uint32_t format) const;

private:
    int32_t FT_Init(int32_t width, int32_t height, uint32_t format);
    void FT_Unit();

    MMemMgr mManager;
    void* mArena;
    VFT_ENGINE mEngine;
    VFT_FACERES mResult;
    __tag_rect mRectStorage[kMaxFaces];
    // Geometry the tracker was started for.
    int32_t mWidth;
    int32_t mHeight;
    uint32_t mFormat;
    bool mStarted;
    // The last failed start: its geometry, its code and the frames left before the next try.
    int32_t mFailedWidth;
    int32_t mFailedHeight;
    uint32_t mFailedFormat;
    int32_t mFailure;
    int32_t mRetryIn;
};

#endif
