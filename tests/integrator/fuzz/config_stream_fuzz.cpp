// Runs the configuration stream reader on arbitrary bytes: a fresh context per input, with the
// tests' image decoder, then a second load over the slots the first one left.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "call_log.h"
#include "config_stream_builder.h"
#include "vnr.h"
#include "vnr_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    fakes::Reset();
    VnrInitData init;
    memset(&init, 0, sizeof(init));
    init.decodeImage = integrator_test::DecodeTinyImage;
    VnrContext* ctx = nullptr;
    if (VNR_Create(nullptr, &init, &ctx) != 0) {
        VNR_Release(ctx);
        return 0;
    }
    // An exact-size copy, so that any read past the end is caught.
    uint8_t* stream = new uint8_t[size > 0 ? size : 1];
    if (size > 0) memcpy(stream, data, size);
    FaceParam out;
    const int32_t length = static_cast<int32_t>(size);
    VNR_LoadParamFromConfig(ctx, &out, stream, length);
    VNR_LoadParamFromConfig(ctx, &out, stream, length);
    const COMPONENT_VERSION* v = VNR_GetConfigVersion(ctx);
    if (v != nullptr && strlen(v->version) >= sizeof(ctx->styleName)) __builtin_trap();
    for (const VnrTemplate& t : ctx->templates) {
        if (memchr(t.name, 0, sizeof(t.name)) == nullptr) __builtin_trap();
    }
    delete[] stream;
    VNR_Release(ctx);
    fakes::Reset();
    return 0;
}
