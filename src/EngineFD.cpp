/*
 * Runs face detection on still images inside a private arena. Init opens the arena and its manager
 * and then starts the engine, DoDetect may follow for each image, and Uninit takes everything down
 * in reverse. The destructor frees nothing, so Uninit is needed even after a failed Init.
 */
#include "EngineFD.h"

#include <string.h>

#include "Arena.h"

CEngineFD::CEngineFD() : mManager(nullptr), mArena(nullptr), mEngine(nullptr)
{
}

CEngineFD::~CEngineFD()
{
}

int32_t CEngineFD::Init()
{
    mManager = px_arena::Open(mArena, kArenaSize);
    if (mManager == nullptr) {
        return VFD_ERR_MEMORY;
    }
    return FD_Init();
}

int32_t CEngineFD::FD_Init()
{
    return VFD_InitialFaceEngine(mManager, &mEngine, 8, 30, kMaxFaces);
}

int32_t CEngineFD::FD_SetFaceOutPriority(int32_t)
{
    if (mEngine == nullptr) {
        return 5;
    }
    return VFD_SetFaceOutPriority(mEngine, 2);
}

int32_t CEngineFD::Fold(int32_t code)
{
    switch (code) {
    case 2: case 6: case 7: return PX_ORIENT_90;
    case 4: case 8: case 9: return PX_ORIENT_180;
    case 3: case 10: case 11: return PX_ORIENT_270;
    default: return PX_ORIENT_UP; // 1, 5, 12, and 0 for a face without a grouped pose
    }
}

// Both output arrays need room for kMaxFaces entries. On a detector failure none of the outputs,
// count included, is written.
int32_t CEngineFD::DoDetect(const __tag_VSVL_OFFSCREEN* image, __tag_rect* rects, int32_t* orientations,
                            int32_t* count)
{
    __tag_VSVL_OFFSCREEN copy = *image;
    __tag_rect found[kMaxFaces];
    int32_t codes[kMaxFaces];
    memset(found, 0, sizeof found);
    memset(codes, 0, sizeof codes);
    VFD_FACERES result = {found, 0, codes};
    const int32_t res = VFD_StillImageFaceDetection(mManager, mEngine, &copy, &result, nullptr, 0);
    if (res != 0) {
        return res;
    }
    // Keeps the copy within the local arrays whatever count comes back: -1 becomes 0 and 9 becomes
    // 5.
    const int32_t n = result.count < 0 ? 0 : result.count > kMaxFaces ? kMaxFaces : result.count;
    for (int32_t i = 0; i < n; ++i) {
        rects[i] = found[i];
        orientations[i] = Fold(codes[i]);
    }
    *count = n;
    return 0;
}

int32_t CEngineFD::Uninit()
{
    // The engine is shut down through the manager, so it has to go before the manager and arena
    // do.
    FD_Unit();
    px_arena::Close(mManager, mArena);
    return 0;
}

void CEngineFD::FD_Unit()
{
    if (mEngine != nullptr) {
        VFD_UninitialFaceEngine(mManager, mEngine);
        mEngine = nullptr;
    }
}
