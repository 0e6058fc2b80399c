// The outline finder's tables (raw or patched into the built-in ones) and its model block (the
// block the engine is started with: cut or padded to its size, raw or patched), then used: one
// preview frame with the photograph's face and face slimming on, which runs the five stages.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_support.h"
#include "px_engine.h"

namespace {

const char* const kNames[] = {"kst_tables", "outline_model"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pexlin_fuzz;
    if (size > (2u << 20)) return 0;
    Input in(data, size);
    TableInput table = ReadTable(in, kNames, sizeof(kNames) / sizeof(kNames[0]));
    std::vector<uint8_t> block;
    if (table.name == "outline_model") {
        block = Sized(table.bytes, PX_OUTLINE_MODEL_SIZE);
    } else {
        OverrideTable(table.name, &table.bytes);
    }
    {
        BEAUTY_PARAM levels = IrisAndBlush();
        levels.slenderFaceLevel = 60;
        PreviewRun run(levels, block.empty() ? nullptr : block.data());
        Frame frame;
        if (!PhotoFrame(&frame)) __builtin_trap();
        const __tag_rect face = PhotoFace();
        const int32_t orientation = PX_ORIENT_UP;
        Note("frame", PX_ProcessPreviewWithFaces(&frame.image, &face, &orientation, 1));
    }
    OverrideTable("", nullptr);
    return 0;
}
