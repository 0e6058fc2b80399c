// The nine entry points the host resolves by name. A handle is a heap block holding the object.
#include <stdlib.h>

#include <new>

#include "Pexlin.h"
#include "android/log.h"
#include "pexlin_plugin.h"

using android::CPexlin;

namespace {

// The handle points to the block and the block to the object, hence the double pointer. A null
// handle gives a null object, which each entry point answers in its own way.
CPexlin* ObjectOf(void* handle)
{
    return handle != nullptr ? *static_cast<CPexlin**>(handle) : nullptr;
}

}  // namespace

extern "C" {

// Writes *handle only on success, so a failed open leaves the caller's variable as it was.
PEXLIN_EXPORT int32_t IEPlugIn_Open(void** handle, android::PlugInCallback callback, void* user)
{
    if (handle == nullptr) {
        return PLUGIN_INVALID;
    }
    CPexlin** block = static_cast<CPexlin**>(malloc(sizeof(CPexlin*)));
    if (block == nullptr) {
        return PLUGIN_NO_MEMORY;
    }
    *block = new (std::nothrow) CPexlin(callback, user);
    if (*block == nullptr) {
        free(block);
        return PLUGIN_NO_MEMORY;
    }
    *handle = block;
    return PLUGIN_OK;
}

PEXLIN_EXPORT int32_t IEPlugIn_Init(void* handle)
{
    CPexlin* object = ObjectOf(handle);
    if (object == nullptr) {
        return PLUGIN_INVALID;
    }
    // Only fills in the default parameters. The engine starts later, when setParameter brings a
    // positive input size.
    object->init(1280, 720);
    return PLUGIN_OK;
}

PEXLIN_EXPORT int32_t IEPlugIn_SetParameters(void* handle, const android::PlugInParameters& params)
{
    CPexlin* object = ObjectOf(handle);
    if (object == nullptr) {
        return PLUGIN_OK;
    }
    return object->setParameter(params);
}

PEXLIN_EXPORT android::PlugInParameters* IEPlugIn_GetParameters(void* handle)
{
    CPexlin* object = ObjectOf(handle);
    // Points at the object's own parameters, not a copy, so it must not be used after
    // IEPlugIn_Close.
    return object != nullptr ? object->getParameter() : nullptr;
}

PEXLIN_EXPORT int32_t IEPlugIn_ProcessFrame(void* handle, HostFrame* frame)
{
    // Checked here because processData reads the frame without a null test of its own.
    if (frame == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, "src/PlugInInterface.cpp", ">>>>>>the input data for pexlin is null");
        return PLUGIN_INVALID;
    }
    CPexlin* object = ObjectOf(handle);
    if (object == nullptr) {
        return PLUGIN_INVALID;
    }
    return object->processData(frame);
}

PEXLIN_EXPORT int32_t IEPlugIn_GetType(void)
{
    return 1;
}

PEXLIN_EXPORT int32_t IEPlugIn_UnInit(void* handle)
{
    CPexlin* object = ObjectOf(handle);
    if (object != nullptr) {
        // The object survives this: a later setParameter with a positive size starts the engine
        // again.
        object->uninit();
    }
    return PLUGIN_OK;
}

PEXLIN_EXPORT void IEPlugIn_Close(void* handle)
{
    if (handle == nullptr) {
        return;
    }
    // The destructor stops a running engine. The block is freed last, since the object's address
    // is read from it.
    delete ObjectOf(handle);
    free(handle);
}

PEXLIN_EXPORT int32_t IEPlugIn_getCapability(void* handle)
{
    CPexlin* object = ObjectOf(handle);
    return object != nullptr ? object->getCapability() : 0;
}

}  // extern "C"
