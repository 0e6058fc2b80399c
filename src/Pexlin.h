// The plug-in object behind a host handle: levels, input size, pause flag and one lock.
#ifndef PEXLIN_SRC_PEXLIN_H
#define PEXLIN_SRC_PEXLIN_H

#include <pthread.h>
#include <stdint.h>

#include "PlugInParameters.h"

namespace android {

class CPexlin {
public:
    CPexlin(PlugInCallback callback, void* user);
    virtual ~CPexlin();

    CPexlin(const CPexlin&) = delete;
    CPexlin& operator=(const CPexlin&) = delete;

    void InitDefaultParam();
    int32_t init(int32_t width, int32_t height);
    int32_t setParameter(const PlugInParameters& params);
    PlugInParameters* getParameter();
    int32_t uninit();
    int32_t processData(void* frame);
    int32_t getCapability();

private:
    // Start and stop hold the object's lock. The engine is one global driver: only one object owns
    // it at a time, and a start answers kEngineBusy while another object owns it.
    int32_t startEngine();
    void stopEngine();
    int32_t pushLevels();

    int32_t mSlenderLevel;
    int32_t mSoftenLevel;
    int32_t mEyeLevel;
    PlugInParameters mParams;
    int32_t mWidth;
    int32_t mHeight;
    bool mInitialised;
    pthread_mutex_t mLock;
    PlugInCallback mCallback;
    void* mUser;
    int32_t mCapability;
    bool mPaused;
    // A new input size asked for the engine and no uninit followed: a start that failed (or found
    // the engine owned by another object) is tried again by the next call.
    bool mWantEngine;
};

// Answer of a start while another plug-in object drives the engine.
constexpr int32_t kEngineBusy = -1;

}  // namespace android

#endif
