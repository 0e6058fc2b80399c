/*
 * Beautifies preview frames in place, with faces found by the tracker or supplied by the caller. A
 * start is SetInitData followed by Init, which opens the arena and creates the integrator context
 * from the model copies; Uninit drops context, arena and copies, so the next start goes through
 * both calls again. Each frame is normalised, its faces are gathered into a VnrFaceList, and
 * RunIntegrator turns the stored settings into updates before the effect chain runs. The tracker
 * is not part of the start: the first frame that needs it starts it, and a change of geometry
 * restarts it.
 */
#include "EngineNR.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "Arena.h"
#include "pexlin_models.h"
#include "px_engine.h"

CEngineNR g_EngineNR;

int32_t RollOf(int32_t orientation)
{
    switch (orientation) {
    case PX_ORIENT_90: return 90;
    case PX_ORIENT_270: return 270;
    case PX_ORIENT_180: return 180;
    default: return 0;
    }
}

// Size and first plane are checked before the format, so an empty image in an unknown format
// answers PX_ERR_INVALID_ARG. Plane lengths are not known here; only pitches can be compared with
// the width.
int32_t CheckDescriptor(const __tag_VSVL_OFFSCREEN& image)
{
    if (image.width <= 0 || image.height <= 0 || image.plane[0] == nullptr) {
        return PX_ERR_INVALID_ARG;
    }
    // Bytes of one row: luma, chroma (per chroma plane) and the number of chroma planes.
    const int64_t w = image.width;
    // Rounded up so that an odd last pixel keeps its chroma: width 5 gives half 3, a packed row of
    // 12 bytes and an interleaved chroma row of 6. In 64 bits the largest width cannot overflow 4
    // * half; it just fails the pitch test.
    const int64_t half = (w + 1) / 2;
    int64_t luma = w;
    int64_t chroma = 0;
    int planes = 0;
    switch (image.format) {
    case PX_FMT_YUYV:
    case PX_FMT_YVYU_SWAP: luma = 4 * half; break;
    case PX_FMT_I420:
    case PX_FMT_YV12:
    case PX_FMT_I422V: chroma = half; planes = 2; break;
    case PX_FMT_I444: chroma = w; planes = 2; break;
    case PX_FMT_NV12:
    case PX_FMT_NV21:
    case PX_FMT_NV16: chroma = 2 * half; planes = 1; break;
    default: return VNR_ERR_UNSUPPORTED_FORMAT;
    }
    if (image.pitch[0] < luma) {
        return PX_ERR_INVALID_ARG;
    }
    // Packed formats leave planes at 0 and skip this loop, so their planes 1 and 2 may be null.
    for (int i = 1; i <= planes; ++i) {
        if (image.plane[i] == nullptr || image.pitch[i] < chroma) {
            return PX_ERR_INVALID_ARG;
        }
    }
    return PX_OK;
}

BEAUTY_PARAM ClampedLevels(const BEAUTY_PARAM& settings)
{
    // Works on a copy, so the caller's record keeps its values: -5 becomes 0 and 130 becomes 100
    // in the result only.
    BEAUTY_PARAM s = settings;
    for (int32_t* level : {&s.slenderFaceLevel, &s.skinSoftenLevel, &s.eyeEnlargementLevel, &s.skinBrightLevel,
                           &s.teethWhiteLevel, &s.blushLevel, &s.irisLevel}) {
        *level = *level < 0 ? 0 : (*level > 100 ? 100 : *level);
    }
    return s;
}

namespace {

// A built-in model blob of the given size, or null when none of that size is built in.
const void* BuiltinModel(const char* name, size_t size)
{
    size_t found = 0;
    const uint8_t* model = pexlin_model_find(name, &found);
    return found == size ? model : nullptr;
}

// The driver's copy of a descriptor: 0x605 is described as 0x601 with its chroma planes exchanged.
__tag_VSVL_OFFSCREEN Normalised(const __tag_VSVL_OFFSCREEN& image)
{
    // Copies the descriptor, not the pixels: effects applied to the result show in the caller's
    // planes.
    __tag_VSVL_OFFSCREEN frame = image;
    if (frame.format == PX_FMT_YV12) {
        frame.format = PX_FMT_I420;
        uint8_t* plane = frame.plane[1];
        frame.plane[1] = frame.plane[2];
        frame.plane[2] = plane;
        // Each pitch has to move with its plane, because the two chroma planes may have different
        // pitches.
        const int32_t pitch = frame.pitch[1];
        frame.pitch[1] = frame.pitch[2];
        frame.pitch[2] = pitch;
    }
    return frame;
}

// Keeps a heap copy of model in *copy (made once, refreshed on every call); a null model drops it.
bool CopyModel(uint8_t** copy, const void* model, size_t size)
{
    if (model == nullptr) {
        free(*copy);
        *copy = nullptr;
        return true;
    }
    // An existing buffer is reused without a size check, so a given copy must be passed the same
    // size on every call.
    if (*copy == nullptr) {
        *copy = static_cast<uint8_t*>(malloc(size));
        if (*copy == nullptr) {
            return false;
        }
    }
    memcpy(*copy, model, size);
    return true;
}

}  // namespace

CEngineNR::CEngineNR()
    : mManager(nullptr), mContext(nullptr), mArena(nullptr), mTrackerStarted(0), mSettings(),
      mOutlineModel(nullptr), mMakeupModel(nullptr)
{
}

CEngineNR::~CEngineNR()
{
    mTracker.Uninit();
}

bool CEngineNR::SetInitData(const void* outlineModel, const void* makeupModel)
{
    // The engine copies the built-in blobs when the caller gives none.
    if (outlineModel == nullptr) {
        outlineModel = BuiltinModel("outline_model", PX_OUTLINE_MODEL_SIZE);
    }
    if (makeupModel == nullptr) {
        makeupModel = BuiltinModel("makeup_model", PX_MAKEUP_MODEL_SIZE);
    }
    // A model that is neither given nor built in is no failure: its copy is dropped and the start
    // goes on without it. If the outline copy fails, the makeup copy is not attempted.
    return CopyModel(&mOutlineModel, outlineModel, PX_OUTLINE_MODEL_SIZE) &&
           CopyModel(&mMakeupModel, makeupModel, PX_MAKEUP_MODEL_SIZE);
}

void CEngineNR::SetParam(const BEAUTY_PARAM* param)
{
    // Read again on every frame, so new levels act from the next one. Uninit does not clear them,
    // and they are not clamped here; PX_SetParameter does that first.
    mSettings = *param;
}

int32_t CEngineNR::Init()
{
    mManager = px_arena::Open(mArena, kArenaSize);
    if (mManager == nullptr) {
        return PX_ERR_NO_ARENA;
    }
    return NR_Init();
}

int32_t CEngineNR::NR_Init()
{
    // Zeroed so that a model without a copy reaches VNR_Create as a null pointer with length 0.
    VnrInitData data = {};
    if (mOutlineModel != nullptr) {
        data.outlineModel = mOutlineModel;
        data.outlineModelLength = static_cast<int32_t>(PX_OUTLINE_MODEL_SIZE);
    }
    if (mMakeupModel != nullptr) {
        data.makeupModel = mMakeupModel;
        data.makeupModelLength = static_cast<int32_t>(PX_MAKEUP_MODEL_SIZE);
    }
    const int32_t res = VNR_Create(mManager, &data, &mContext);
    if (res != 0) {
        // A failed create also gives back the arena and the model copies, so a retry has to begin
        // with SetInitData.
        Uninit();
    }
    return res;
}

int32_t CEngineNR::Uninit()
{
    // The context was created with this manager and handed these model copies, so it is released
    // before the arena closes and the copies are freed.
    NR_Unit();
    px_arena::Close(mManager, mArena);
    // The next start makes fresh copies.
    free(mOutlineModel);
    mOutlineModel = nullptr;
    free(mMakeupModel);
    mMakeupModel = nullptr;
    if (mTrackerStarted != 0) {
        mTracker.Uninit();
        mTrackerStarted = 0;
    }
    mTracker.ForgetFailure();
    return 0;
}

void CEngineNR::NR_Unit()
{
    if (mContext != nullptr) {
        VNR_Release(mContext);
        mContext = nullptr;
    }
}

int32_t CEngineNR::StartTracker(const __tag_VSVL_OFFSCREEN& frame)
{
    // The tracker reads frames with the geometry it was started for: a frame of another size or
    // format starts it again.
    if (mTrackerStarted != 0 && mTracker.Matches(frame.width, frame.height, frame.format)) {
        return 0;
    }
    // A start that failed is not tried again on every frame: each try takes the tracker's arena.
    int32_t lastFailure = 0;
    // The wait applies only to a stopped tracker. A running one that meets a new geometry, say
    // 640x480 after 1280x720, restarts at once; if that start fails, later frames come through
    // StartDue.
    if (mTrackerStarted == 0 && !mTracker.StartDue(frame.width, frame.height, frame.format, &lastFailure)) {
        return lastFailure;
    }
    mTracker.Uninit();
    mTrackerStarted = 0;
    const int32_t res = mTracker.Init(frame.width, frame.height, frame.format);
    if (res == 0) {
        mTrackerStarted = 1;
    }
    return res;
}

int32_t CEngineNR::DoDetect(const __tag_VSVL_OFFSCREEN* image)
{
    if (mContext == nullptr) {
        return PX_ERR_NO_ARENA;
    }
    // Tracker and integrator both get the normalised frame, so the geometry compared in
    // StartTracker carries the normalised format too.
    __tag_VSVL_OFFSCREEN frame = Normalised(*image);
    int32_t res = StartTracker(frame);
    if (res != 0) {
        return res;
    }

    MY_VHR_FACES faces = {};
    res = mTracker.DoDetect(&frame, &faces);
    if (res == PX_ERR_NO_MEMORY) {
        return res;
    }
    // Other tracker codes come with no faces and end here as PX_ERR_NO_FACE, with the integrator
    // not run on the frame.
    if (faces.count <= 0) {
        CEngineFT::FreeFaces(&faces);
        return PX_ERR_NO_FACE;
    }

    // Rectangles and angles are copied into the list by value, so the heap arrays can be freed
    // before the integrator runs.
    VnrFaceList list = {};
    list.count = faces.count;
    for (int32_t i = 0; i < faces.count; ++i) {
        list.rect[i] = faces.rects[i];
        list.roll[i] = RollOf(faces.orientations[i]);
    }
    CEngineFT::FreeFaces(&faces);
    return RunIntegrator(frame, list);
}

int32_t CEngineNR::DoDetect(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* rects, const int32_t* orientations,
                            int32_t count)
{
    // Checked before the list is filled. A count of 0 is valid, even with null arrays, and still
    // runs the integrator with an empty list, unlike the tracker path, which stops at
    // PX_ERR_NO_FACE.
    if (count < 0 || count > VNR_MAX_FACES || (count > 0 && (rects == nullptr || orientations == nullptr))) {
        return PX_ERR_INVALID_ARG;
    }
    if (mContext == nullptr) {
        return PX_ERR_NO_ARENA;
    }
    __tag_VSVL_OFFSCREEN frame = Normalised(*image);
    VnrFaceList list = {};
    list.count = count;
    for (int32_t i = 0; i < count; ++i) {
        list.rect[i] = rects[i];
        list.roll[i] = RollOf(orientations[i]);
    }
    return RunIntegrator(frame, list);
}

int32_t CEngineNR::RunIntegrator(__tag_VSVL_OFFSCREEN& frame, const VnrFaceList& faces)
{
    FaceParam param = {};
    VNR_ResetFaceInImage(mContext, &frame, &faces, nullptr, &param, nullptr, VNR_RESET_FLAGS_PREVIEW);

    // The reset disables every feature: each non-zero level is enabled again on all faces.
    const struct {
        int32_t level;
        uint32_t FaceParam::*status;
        int32_t FaceParam::*value;
    } levels[] = {
        {mSettings.slenderFaceLevel, &FaceParam::slenderFaceStatus, &FaceParam::slenderFaceLevel},
        {mSettings.skinSoftenLevel, &FaceParam::skinSoftenStatus, &FaceParam::skinSoftenLevel},
        {mSettings.eyeEnlargementLevel, &FaceParam::eyeEnlargeStatus, &FaceParam::eyeEnlargeLevel},
    };
    // Param is both input and output of each update, so every step builds on the one before.
    // Levels 30, 30 and 0 make two updates, slender face then skin soften; a failed update returns
    // before the chain has run.
    for (const auto& l : levels) {
        if (l.level == 0) {
            continue;
        }
        param.*l.status = VNR_ENABLE_ALL;
        param.*l.value = l.level;
        const int32_t res = VNR_UpdateFaceInfo(mContext, &frame, nullptr, nullptr, &param, &param, nullptr);
        if (res != 0) {
            return res;
        }
    }
    // Source and destination are the same frame, which puts the result in the caller's own planes.
    // With all three levels at 0 this still runs, on the parameters the reset left.
    return VNR_Process(mContext, &frame, &param, nullptr, &frame, nullptr, nullptr);
}
