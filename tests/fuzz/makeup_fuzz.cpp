// The makeup model block the engine is started with (cut or padded to its size; raw, or patched into
// the built-in one), then used: iris colour and blush on the photograph's face (the still path).
#include <stddef.h>
#include <stdint.h>

#include "fuzz_support.h"
#include "px_engine.h"

namespace {

const char* const kNames[] = {"makeup_model"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pexlin_fuzz;
    if (size > (2u << 20)) return 0;
    Input in(data, size);
    const TableInput table = ReadTable(in, kNames, 1);
    const std::vector<uint8_t> block = Sized(table.bytes, PX_MAKEUP_MODEL_SIZE);
    const BEAUTY_PARAM levels = IrisAndBlush();
    PreviewRun run(levels, nullptr, block.data());
    Frame frame;
    if (!PhotoFrame(&frame)) __builtin_trap();
    const __tag_rect face = PhotoFace();
    const int32_t orientation = PX_ORIENT_UP;
    __tag_VSVL_OFFSCREEN output = frame.image;
    Note("still image", PX_ProcessImage(&frame.image, &face, &orientation, &levels, &output));
    return 0;
}
