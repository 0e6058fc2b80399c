// The plug-in as a camera host drives it, for programs that feed it frames: the library's entry
// points resolved from a dlopen handle, one open session with the three preview levels, and planar
// 4:2:0 images described as preview frames. Header only: it needs the platform's parameter set.
#ifndef PEXLIN_HOST_PLUGIN_SESSION_H
#define PEXLIN_HOST_PLUGIN_SESSION_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "PlugInParameters.h"
#include "pexlin_plugin.h"
#include "pexlin_types.h"
#include "yuv_image.h"

namespace host {

template <typename T>
T Resolve(void* library, const char* name)
{
    return library != nullptr ? reinterpret_cast<T>(dlsym(library, name)) : nullptr;
}

// The integrator reset of the library.
using ResetFn = int32_t (*)(void*, const __tag_VSVL_OFFSCREEN*, const VnrFaceList*, const void*, void*, void*,
                            uint32_t);

// The face lists the library's integrator reports in its diagnostic lines: "Input Face Number=N" at
// each reset, then "----Face(i):FaceRect=(l,t,r,b)" and "----Face(i):FaceRoll=R" per face. Listen
// sets the library's diagnostic callback (VNR_SetPrintf); every line is also handed to `also`.
class FaceReports {
public:
    using LineFn = void (*)(const char*);

    static bool Listen(void* library, LineFn also = nullptr)
    {
        const auto set = Resolve<LineFn (*)(LineFn)>(library, "VNR_SetPrintf");
        if (set == nullptr) {
            return false;
        }
        Also() = also;
        set(&OnLine);
        return true;
    }

    static void Stop(void* library)
    {
        const auto set = Resolve<LineFn (*)(LineFn)>(library, "VNR_SetPrintf");
        if (set != nullptr) {
            set(nullptr);
        }
        Also() = nullptr;
    }

    // One list per reset since the last Clear, in order.
    static std::vector<VnrFaceList>& Lists()
    {
        static std::vector<VnrFaceList> lists;
        return lists;
    }

    static void Clear() { Lists().clear(); }

    static void OnLine(const char* text)
    {
        if (text == nullptr) {
            return;
        }
        if (Also() != nullptr) {
            Also()(text);
        }
        std::vector<VnrFaceList>& lists = Lists();
        int32_t face = 0;
        __tag_rect r = {};
        int32_t roll = 0;
        const char* at = strstr(text, "Input Face Number=");
        if (at != nullptr) {
            VnrFaceList list = {};
            list.count = static_cast<int32_t>(atoi(at + strlen("Input Face Number=")));
            lists.push_back(list);
        } else if ((at = strstr(text, "----Face(")) != nullptr && !lists.empty() &&
                   sscanf(at, "----Face(%d):FaceRect=(%d,%d,%d,%d)", &face, &r.left, &r.top, &r.right, &r.bottom) ==
                       5) {
            if (face >= 0 && face < VNR_MAX_FACES) {
                lists.back().rect[face] = r;
            }
        } else if (at != nullptr && !lists.empty() && sscanf(at, "----Face(%d):FaceRoll=%d", &face, &roll) == 2) {
            if (face >= 0 && face < VNR_MAX_FACES) {
                lists.back().roll[face] = roll;
            }
        }
    }

private:
    static LineFn& Also()
    {
        static LineFn also = nullptr;
        return also;
    }
};

// The image's three planes as a preview frame; the image must outlive the record.
inline HostFrame PreviewFrame(YuvImage* image)
{
    HostFrame hf = {};
    hf.kind = HOST_FRAME_PREVIEW;
    hf.plane[0] = image->y.data();
    hf.plane[1] = image->u.data();
    hf.plane[2] = image->v.data();
    hf.width = image->width;
    hf.height = image->height;
    hf.pitch[0] = image->width;
    hf.pitch[1] = image->ChromaWidth();
    hf.pitch[2] = image->ChromaWidth();
    return hf;
}

// Open, init and the levels for frames of width x height; Process per frame; Close (also on
// destruction) uninits and closes.
class PluginSession {
public:
    PluginSession() = default;
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;
    ~PluginSession() { Close(); }

    // False when the library lacks an entry point or does not open.
    bool Open(void* library, int width, int height, int slender, int soften, int eye)
    {
        mLibrary = library;
        const auto open = Resolve<IEPlugIn_Open_t>(library, "IEPlugIn_Open");
        const auto init = Resolve<IEPlugIn_Init_t>(library, "IEPlugIn_Init");
        const auto set = Resolve<IEPlugIn_SetParameters_t>(library, "IEPlugIn_SetParameters");
        mProcess = Resolve<IEPlugIn_ProcessFrame_t>(library, "IEPlugIn_ProcessFrame");
        if (open == nullptr || init == nullptr || set == nullptr || mProcess == nullptr ||
            open(&mHandle, nullptr, nullptr) != 0) {
            mHandle = nullptr;
            return false;
        }
        init(mHandle);
        android::PlugInParameters p;
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        p.set(android::KEY_MM_PLUGIN_INPUT_SIZE, size.c_str());
        p.set(android::KEY_MM_PLUGIN_SLENDERFACE_LEVEL, slender);
        p.set(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL, soften);
        p.set(android::KEY_MM_PLUGIN_EYEENLARGMENET_LEVEL, eye);
        p.set(android::KEY_MM_PLUGIN_PAUSED_STATUS, "false");
        set(mHandle, p);
        return true;
    }

    // The frame is changed in place; the library's result.
    int32_t Process(YuvImage* frame)
    {
        HostFrame hf = PreviewFrame(frame);
        return mProcess(mHandle, &hf);
    }

    void Close()
    {
        if (mHandle == nullptr) {
            return;
        }
        const auto unInit = Resolve<IEPlugIn_UnInit_t>(mLibrary, "IEPlugIn_UnInit");
        const auto close = Resolve<IEPlugIn_Close_t>(mLibrary, "IEPlugIn_Close");
        if (unInit != nullptr) {
            unInit(mHandle);
        }
        if (close != nullptr) {
            close(mHandle);
        }
        mHandle = nullptr;
    }

private:
    void* mLibrary = nullptr;
    void* mHandle = nullptr;
    IEPlugIn_ProcessFrame_t mProcess = nullptr;
};

}  // namespace host

#endif
