/*
 * Tracks faces over preview frames of one fixed size and format. Matches tells whether the running
 * tracker fits a frame, and StartDue whether a new start should be tried after a failed one. Init
 * builds arena, manager and tracker, DoDetect copies each result into heap arrays for the caller,
 * and Uninit tears it all down. The tracker's result structure is kept in the object between
 * calls.
 */
#include "EngineFT.h"

#include <stdlib.h>
#include <string.h>

#include "Arena.h"
#include "px_engine.h"

namespace {

// Tracker settings of the preview path.
constexpr int32_t kOrientationMode = 7;
constexpr int32_t kScale = 16;
constexpr uint32_t kLargestFirst = 2;

}  // namespace

CEngineFT::CEngineFT()
    : mManager(nullptr), mArena(nullptr), mEngine(nullptr), mResult(), mRectStorage(), mWidth(0), mHeight(0),
      mFormat(0), mStarted(false), mFailedWidth(0), mFailedHeight(0), mFailedFormat(0), mFailure(0), mRetryIn(0)
{
}

bool CEngineFT::Matches(int32_t width, int32_t height, uint32_t format) const
{
    // mStarted has to be tested too, because Uninit leaves the old size and format in place.
    return mStarted && width == mWidth && height == mHeight && format == mFormat;
}

bool CEngineFT::StartDue(int32_t width, int32_t height, uint32_t format, int32_t* lastFailure)
{
    // Only the same size and format that failed last time is held back; another geometry may start
    // at once. With mRetryIn at 3, three calls return false with the stored code and the fourth
    // returns true.
    if (mFailure == 0 || width != mFailedWidth || height != mFailedHeight || format != mFailedFormat ||
        mRetryIn <= 0) {
        return true;
    }
    --mRetryIn;
    *lastFailure = mFailure;
    return false;
}

int32_t CEngineFT::Init(int32_t width, int32_t height, uint32_t format)
{
    mManager = px_arena::Open(mArena, kArenaSize);
    int32_t res = mManager == nullptr ? PX_ERR_NO_ARENA : FT_Init(width, height, format);
    if (res != 0) {
        // Clears whatever part of the start succeeded. Uninit does not touch the failure fields,
        // so the record made below survives later teardowns.
        Uninit();
        mFailedWidth = width;
        mFailedHeight = height;
        mFailedFormat = format;
        mFailure = res;
        mRetryIn = kRetryFrames;
        return res;
    }
    mFailure = 0;
    mWidth = width;
    mHeight = height;
    mFormat = format;
    mStarted = true;
    return 0;
}

int32_t CEngineFT::FT_Init(int32_t width, int32_t height, uint32_t format)
{
    // The result points at the driver's own rectangles before the tracker starts; FT_Unit compares
    // against this address to tell whose array it holds.
    mResult.rects = mRectStorage;
    mResult.count = 0;

    __tag_VSVL_OFFSCREEN frame = {};
    frame.format = format;
    frame.width = width;
    frame.height = height;
    // Pitches are bytes per row of each plane. For a width of 640 this gives 1280 for YUYV, 640
    // and 640 for NV21, and 640 and 320 for I420, whose third pitch stays 0. Another format goes
    // to the tracker with all pitches 0.
    switch (format) {
    case PX_FMT_YUYV:
        frame.pitch[0] = 2 * width;
        break;
    case PX_FMT_NV21:
        frame.pitch[0] = width;
        frame.pitch[1] = width;
        break;
    case PX_FMT_I420:
        frame.pitch[0] = width;
        frame.pitch[1] = width / 2;
        break;
    default:
        break;
    }
    const int32_t res = VFT_InitialFaceEngine(mManager, &frame, &mResult, &mEngine, kOrientationMode, kScale,
                                              kMaxFaces);
    // Set whatever the start answered: a failed start left no handle, which the tracker refuses.
    VFT_SetFaceOutPriority(mEngine, kLargestFirst);
    return res;
}

// Returns 1, not 0, so the result must not be read as an error code. The tracker is released first
// because its shutdown still needs the manager.
int32_t CEngineFT::Uninit()
{
    FT_Unit();
    px_arena::Close(mManager, mArena);
    mStarted = false;
    return 1;
}

void CEngineFT::FT_Unit()
{
    // The rect storage is the driver's own: only an array the tracker allocated goes back to it.
    if (mResult.rects == mRectStorage) {
        mResult.rects = nullptr;
    }
    if (mEngine != nullptr || mResult.rects != nullptr) {
        VFT_UninitialFaceEngine(mManager, &mEngine, &mResult.rects);
    }
    mEngine = nullptr;
    mResult.rects = nullptr;
    mResult.count = 0;
}

int32_t CEngineFT::DoDetect(const __tag_VSVL_OFFSCREEN* image, MY_VHR_FACES* faces)
{
    // The output is emptied first, so every early return leaves a face list that FreeFaces
    // accepts. A frame without faces returns 0 with null arrays and a count of 0.
    faces->rects = nullptr;
    faces->orientations = nullptr;
    faces->count = 0;
    if (!mStarted) {
        return PX_ERR_NO_ARENA;
    }

    __tag_VSVL_OFFSCREEN frame = *image;
    const int32_t res = VFT_FaceFeatureDetect(mManager, mEngine, &frame, &mResult, 0, nullptr, 0, nullptr, 0);
    if (res != 0) {
        return res;
    }
    // The result array holds at most kMaxFaces rectangles.
    int32_t count = mResult.count;
    if (mResult.rects == nullptr || count <= 0) {
        return 0;
    }
    if (count > kMaxFaces) {
        count = kMaxFaces;
    }

    // The copies belong to the caller, who gives them back through FreeFaces; they stay valid when
    // the next frame overwrites mResult.
    faces->rects = static_cast<__tag_rect*>(malloc(sizeof(__tag_rect) * static_cast<size_t>(count)));
    faces->orientations = static_cast<int32_t*>(malloc(sizeof(int32_t) * static_cast<size_t>(count)));
    // One allocation may have succeeded, and FreeFaces releases it while ignoring the null one.
    if (faces->rects == nullptr || faces->orientations == nullptr) {
        FreeFaces(faces);
        return PX_ERR_NO_MEMORY;
    }
    memcpy(faces->rects, mResult.rects, sizeof(__tag_rect) * static_cast<size_t>(count));
    // The tracker reports a single orientation for the whole result, so each face gets the same
    // value.
    for (int32_t i = 0; i < count; ++i) {
        faces->orientations[i] = static_cast<int32_t>(mResult.orientation);
    }
    faces->count = count;
    return 0;
}

// Leaves the list empty with null pointers, so a second call does nothing. The faces structure
// itself is not freed.
void CEngineFT::FreeFaces(MY_VHR_FACES* faces)
{
    free(faces->rects);
    free(faces->orientations);
    faces->rects = nullptr;
    faces->orientations = nullptr;
    faces->count = 0;
}
