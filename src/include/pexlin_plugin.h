// The plug-in as the camera's image-effect host sees it: nine entry points over an opaque handle.
#ifndef PEXLIN_PLUGIN_H
#define PEXLIN_PLUGIN_H

#include <stdint.h>

#include "PlugInParameters.h"
#include "pexlin_types.h"

// The host's frame record. Frames of kind 1 are preview frames in planar 4:2:0.
typedef struct HostFrame {
    int32_t kind;
    uint8_t* plane[3];  // Y, U, V
    int32_t width;
    int32_t height;
    int32_t pitch[3];   // bytes per row of each plane
} HostFrame;

#if defined(__arm__) && !defined(__aarch64__)
static_assert(sizeof(HostFrame) == 36, "host frame layout");
#endif

enum {
    HOST_FRAME_PREVIEW = 1
};

// Result codes of the entry points; any other value is the preview driver's, passed through.
enum {
    PLUGIN_OK = 0,
    PLUGIN_FRAME_SKIPPED = 5,
    PLUGIN_INVALID = 52,
    PLUGIN_NO_MEMORY = 54
};

extern "C" {

// *handle receives a new plug-in object with levels 30, 30, 0 and no input size.
PEXLIN_EXPORT int32_t IEPlugIn_Open(void** handle, android::PlugInCallback callback, void* user);
// Publishes the object's levels, input size and pause flag into its parameter set.
PEXLIN_EXPORT int32_t IEPlugIn_Init(void* handle);
// Takes the input size (starting the engine) and the levels; reads the pause flag.
PEXLIN_EXPORT int32_t IEPlugIn_SetParameters(void* handle, const android::PlugInParameters& params);
// The object's parameter set; null for a null handle.
PEXLIN_EXPORT android::PlugInParameters* IEPlugIn_GetParameters(void* handle);
// Retouches a preview frame in place; 5 while the engine is stopped or paused, 52 for a bad frame.
PEXLIN_EXPORT int32_t IEPlugIn_ProcessFrame(void* handle, HostFrame* frame);
PEXLIN_EXPORT int32_t IEPlugIn_GetType(void);
// Stops the engine.
PEXLIN_EXPORT int32_t IEPlugIn_UnInit(void* handle);
// Destroys the object (stopping a running engine) and frees the handle.
PEXLIN_EXPORT void IEPlugIn_Close(void* handle);
PEXLIN_EXPORT int32_t IEPlugIn_getCapability(void* handle);

}  // extern "C"

// Signatures as the host resolves them by name.
typedef int32_t (*IEPlugIn_Open_t)(void**, android::PlugInCallback, void*);
typedef int32_t (*IEPlugIn_Init_t)(void*);
typedef int32_t (*IEPlugIn_SetParameters_t)(void*, const android::PlugInParameters&);
typedef android::PlugInParameters* (*IEPlugIn_GetParameters_t)(void*);
typedef int32_t (*IEPlugIn_ProcessFrame_t)(void*, HostFrame*);
typedef int32_t (*IEPlugIn_GetType_t)(void);
typedef int32_t (*IEPlugIn_UnInit_t)(void*);
typedef void (*IEPlugIn_Close_t)(void*);
typedef int32_t (*IEPlugIn_getCapability_t)(void*);

#endif
