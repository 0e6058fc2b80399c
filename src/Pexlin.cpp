#include "Pexlin.h"

#include <stdio.h>

#include "android/log.h"
#include "pexlin_models.h"
#include "pexlin_plugin.h"
#include "px_engine.h"

#define PEXLIN_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "Plugin_Pexlin", __VA_ARGS__)

namespace android {

namespace {

// A built-in model blob of the size the driver copies, or null when none of that size is built in.
const void* BuiltinModel(const char* name, size_t size)
{
    size_t found = 0;
    const uint8_t* model = pexlin_model_find(name, &found);
    return found == size ? model : nullptr;
}

// Built-in model blobs handed to the driver at every start; the engine runs without the ones that
// are not built in.
const void* const kBuiltinOutlineModel = BuiltinModel("outline_model", PX_OUTLINE_MODEL_SIZE);
const void* const kBuiltinMakeupModel = BuiltinModel("makeup_model", PX_MAKEUP_MODEL_SIZE);

// The one object that drives the global engine, if any.
pthread_mutex_t gOwnerLock = PTHREAD_MUTEX_INITIALIZER;
const CPexlin* gEngineOwner = nullptr;

bool ClaimEngine(const CPexlin* object)
{
    pthread_mutex_lock(&gOwnerLock);
    const bool free = gEngineOwner == nullptr || gEngineOwner == object;
    if (free) {
        gEngineOwner = object;
    }
    pthread_mutex_unlock(&gOwnerLock);
    return free;
}

void ReleaseEngine(const CPexlin* object)
{
    pthread_mutex_lock(&gOwnerLock);
    if (gEngineOwner == object) {
        gEngineOwner = nullptr;
    }
    pthread_mutex_unlock(&gOwnerLock);
}

// A preview frame the driver may read and write: planes present, even positive size (4:2:0 planes
// of half width and half height), rows no longer than their pitches.
bool IsUsableFrame(const HostFrame& f)
{
    if (f.plane[0] == nullptr || f.plane[1] == nullptr || f.plane[2] == nullptr) {
        return false;
    }
    if (f.width <= 0 || f.height <= 0 || (f.width & 1) != 0 || (f.height & 1) != 0) {
        return false;
    }
    const int32_t chromaWidth = f.width / 2;
    return f.pitch[0] >= f.width && f.pitch[1] >= chromaWidth && f.pitch[2] >= chromaWidth;
}

class ScopedLock {
public:
    explicit ScopedLock(pthread_mutex_t* m) : mMutex(m) { pthread_mutex_lock(mMutex); }
    ~ScopedLock() { pthread_mutex_unlock(mMutex); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    pthread_mutex_t* mMutex;
};

}  // namespace

CPexlin::CPexlin(PlugInCallback callback, void* user)
    : mSlenderLevel(30),
      mSoftenLevel(30),
      mEyeLevel(0),
      mWidth(0),
      mHeight(0),
      mInitialised(false),
      mCallback(callback),
      mUser(user),
      mCapability(1),
      mPaused(false),
      mWantEngine(false)
{
    pthread_mutex_init(&mLock, nullptr);
}

CPexlin::~CPexlin()
{
    uninit();
    pthread_mutex_destroy(&mLock);
}

void CPexlin::InitDefaultParam()
{
    char size[32];
    snprintf(size, sizeof size, "%dx%d", mWidth, mHeight);
    mParams.set(KEY_MM_PLUGIN_SLENDERFACE_LEVEL, mSlenderLevel);
    mParams.set(KEY_MM_PLUGIN_SKINSOFTEN_LEVEL, mSoftenLevel);
    mParams.set(KEY_MM_PLUGIN_EYEENLARGMENET_LEVEL, mEyeLevel);
    mParams.set(KEY_MM_PLUGIN_INPUT_SIZE, size);
    mParams.set(KEY_MM_PLUGIN_PAUSED_STATUS, "false");
}

int32_t CPexlin::init(int32_t, int32_t)
{
    ScopedLock lock(&mLock);
    InitDefaultParam();
    return 0;
}

int32_t CPexlin::pushLevels()
{
    BEAUTY_PARAM param = {};
    param.slenderFaceLevel = mSlenderLevel;
    param.skinSoftenLevel = mSoftenLevel;
    param.eyeEnlargementLevel = mEyeLevel;
    return PX_SetParameter(&param);
}

int32_t CPexlin::startEngine()
{
    if (!ClaimEngine(this)) {
        return kEngineBusy;
    }
    const int32_t res = PX_Init(mWidth, mHeight, kBuiltinOutlineModel, kBuiltinMakeupModel);
    if (res != 0) {
        ReleaseEngine(this);
        return res;
    }
    mInitialised = true;
    // The driver's settings are shared by every object: the owner's levels take effect at once.
    pushLevels();
    return 0;
}

void CPexlin::stopEngine()
{
    if (mInitialised) {
        PX_Uninit();
        mInitialised = false;
        ReleaseEngine(this);
    }
}

int32_t CPexlin::setParameter(const PlugInParameters& params)
{
    ScopedLock lock(&mLock);
    mParams = params;
    mParams.dump();

    int32_t width = -1;
    int32_t height = -1;
    mParams.getPlugInInputSize(&width, &height);
    PEXLIN_LOG(">>>>the user set with %d, height %d", width, height);

    bool levelChanged = false;
    const struct {
        const char* key;
        int32_t* level;
    } levels[] = {
        {KEY_MM_PLUGIN_SLENDERFACE_LEVEL, &mSlenderLevel},
        {KEY_MM_PLUGIN_SKINSOFTEN_LEVEL, &mSoftenLevel},
        {KEY_MM_PLUGIN_EYEENLARGMENET_LEVEL, &mEyeLevel},
    };
    for (const auto& l : levels) {
        // Levels run from 0 to 100: a larger value is taken as 100, a negative one changes nothing.
        int32_t value = mParams.getInt(l.key);
        if (value > 100) {
            value = 100;
        }
        if (value >= 0 && value != *l.level) {
            *l.level = value;
            levelChanged = true;
        }
    }

    // A new size starts the engine, and so does any size after a stop; a start that failed is tried
    // again by every later call. A start hands the levels read above to the driver; otherwise only
    // changed levels go there.
    int32_t res = 0;
    bool started = false;
    if (width > 0 && height > 0 && (width != mWidth || height != mHeight || !mWantEngine)) {
        mWidth = width;
        mHeight = height;
        stopEngine();
        mWantEngine = true;
        res = startEngine();
        started = true;
    } else if (mWantEngine && !mInitialised) {
        res = startEngine();
        started = true;
    }
    if (levelChanged && !started && mInitialised) {
        pushLevels();
    }

    mPaused = mParams.getBoolean(KEY_MM_PLUGIN_PAUSED_STATUS);
    return res;
}

PlugInParameters* CPexlin::getParameter()
{
    ScopedLock lock(&mLock);
    return &mParams;
}

int32_t CPexlin::uninit()
{
    ScopedLock lock(&mLock);
    stopEngine();
    mWantEngine = false;
    return 0;
}

int32_t CPexlin::processData(void* data)
{
    ScopedLock lock(&mLock);
    HostFrame* frame = static_cast<HostFrame*>(data);
    if (!mWantEngine || mPaused) {
        PEXLIN_LOG(">>>>>skip the process data before the initialization of plugin or paused");
        return PLUGIN_FRAME_SKIPPED;
    }
    // Only preview frames are read; a bad one neither restarts the engine nor reaches it. Frames of
    // other kinds are not checked, so they change nothing either.
    if (frame->kind != HOST_FRAME_PREVIEW) {
        return 0;
    }
    if (!IsUsableFrame(*frame)) {
        return PLUGIN_INVALID;
    }
    if (frame->width != mWidth || frame->height != mHeight) {
        PEXLIN_LOG(">>>>>reconfigher the engine with input changed ");
        mWidth = frame->width;
        mHeight = frame->height;
        stopEngine();
        if (startEngine() != 0) {
            return PLUGIN_FRAME_SKIPPED;
        }
    } else if (!mInitialised && startEngine() != 0) {
        // The last start failed; every frame tries again.
        PEXLIN_LOG(">>>>>skip the process data before the initialization of plugin or paused");
        return PLUGIN_FRAME_SKIPPED;
    }

    __tag_VSVL_OFFSCREEN image = {};
    image.format = PX_FMT_I420;
    image.width = frame->width;
    image.height = frame->height;
    for (int i = 0; i < 3; ++i) {
        image.plane[i] = frame->plane[i];
        image.pitch[i] = frame->pitch[i];
    }

    const int32_t res = PX_ProcessPreview(&image);
    PEXLIN_LOG(">>>>>>>>>!!!!do preview in pexlin 2 with res %d", res);
    return res;
}

int32_t CPexlin::getCapability()
{
    return mCapability;
}

}  // namespace android
