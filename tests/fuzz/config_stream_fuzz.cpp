// The configuration stream with the real components behind the integrator: a fresh context per
// input (built-in outline and makeup blocks, the tests' image decoder), the stream loaded twice
// (the second load over the slots the first one left), then one frame of the photograph with the
// settings the stream gave and every feature it enabled.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "config_stream_builder.h"
#include "fuzz_support.h"
#include "px_engine.h"
#include "vnr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pexlin_fuzz;
    if (size > (1u << 20)) return 0;
    VnrInitData init;
    memset(&init, 0, sizeof(init));
    init.outlineModel = static_cast<const uint8_t*>(BuiltinOutlineBlock());
    init.outlineModelLength = init.outlineModel != nullptr ? static_cast<int32_t>(PX_OUTLINE_MODEL_SIZE) : 0;
    init.makeupModel = static_cast<const uint8_t*>(BuiltinMakeupBlock());
    init.makeupModelLength = init.makeupModel != nullptr ? static_cast<int32_t>(PX_MAKEUP_MODEL_SIZE) : 0;
    init.decodeImage = integrator_test::DecodeTinyImage;
    VnrContext* ctx = nullptr;
    if (VNR_Create(nullptr, &init, &ctx) != 0) {
        VNR_Release(ctx);
        return 0;
    }
    // An exact-size copy, so that any read past the end is caught.
    uint8_t* stream = new uint8_t[size > 0 ? size : 1];
    if (size > 0) memcpy(stream, data, size);
    const int32_t length = static_cast<int32_t>(size);
    FaceParam loaded;
    memset(&loaded, 0, sizeof(loaded));
    VNR_LoadParamFromConfig(ctx, &loaded, stream, length);
    const int32_t res = VNR_LoadParamFromConfig(ctx, &loaded, stream, length);
    Note("load", res);
    const COMPONENT_VERSION* v = VNR_GetConfigVersion(ctx);
    if (v != nullptr && v->version != nullptr && strlen(v->version) >= 64) __builtin_trap();
    delete[] stream;

    Frame frame;
    if (!PhotoFrame(&frame)) __builtin_trap();
    VnrFaceList faces;
    memset(&faces, 0, sizeof(faces));
    faces.rect[0] = PhotoFace();
    faces.count = 1;
    FaceParam defaults;
    memset(&defaults, 0, sizeof(defaults));
    VNR_ResetFaceInImage(ctx, &frame.image, &faces, nullptr, &defaults, nullptr, VNR_RESET_FLAGS_STILL);
    if (res == 0) {
        FaceParam settings = loaded;
        if (VNR_UpdateFaceInfo(ctx, &frame.image, nullptr, nullptr, &settings, &settings, nullptr) == 0) {
            Note("frame", VNR_Process(ctx, &frame.image, &settings, nullptr, &frame.image, nullptr, nullptr));
        }
    }
    VNR_Release(ctx);
    return 0;
}
