// Still-image detection driver: a 15 MB arena and one detection engine for one call.
#ifndef PEXLIN_SRC_ENGINE_FD_H
#define PEXLIN_SRC_ENGINE_FD_H

#include <stdint.h>

#include "mmem.h"
#include "pexlin_types.h"
#include "vfd_api.h"

class CEngineFD {
public:
    static constexpr uint32_t kArenaSize = 0xF00000;
    static constexpr int32_t kMaxFaces = 5;

    CEngineFD();
    virtual ~CEngineFD();

    CEngineFD(const CEngineFD&) = delete;
    CEngineFD& operator=(const CEngineFD&) = delete;

    // Arena, manager and engine: 0, 4 without an arena, or the detector's start code.
    int32_t Init();
    int32_t FD_Init();
    // Largest face first, whatever is given; 5 without an engine.
    int32_t FD_SetFaceOutPriority(int32_t priority);
    // Up to five faces with the four orientation codes; the detector's code on failure.
    int32_t DoDetect(const __tag_VSVL_OFFSCREEN* image, __tag_rect* rects, int32_t* orientations, int32_t* count);
    int32_t Uninit();
    void FD_Unit();

    // The four orientation codes of a detector code.
    static int32_t Fold(int32_t detectorCode);

private:
    MMemMgr mManager;
    void* mArena;
    VFD_ENGINE mEngine;
};

#endif
