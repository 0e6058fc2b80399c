// The feature finder's compact Haar tables (face, mouth, nose) and its eye table, raw or patched into
// the built-in ones, then used: the feature points of the photograph's face in the four
// orientations (the photograph turned to each), through the preview path with the caller's face.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_support.h"
#include "px_engine.h"

namespace {

const char* const kNames[] = {"vfFaceModel", "vfMouthModel", "vfNoseModel", "cascade_open_eye_jorvath"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pexlin_fuzz;
    if (size > (1u << 20)) return 0;
    Input in(data, size);
    const TableInput table = ReadTable(in, kNames, sizeof(kNames) / sizeof(kNames[0]));
    OverrideTable(table.name, &table.bytes);
    {
        BEAUTY_PARAM levels = IrisAndBlush();
        levels.eyeEnlargementLevel = 60;
        PreviewRun run(levels);
        for (int32_t orientation = PX_ORIENT_UP; orientation <= PX_ORIENT_180; ++orientation) {
            Frame frame;
            if (!PhotoFrame(&frame, orientation)) __builtin_trap();
            const __tag_rect face = PhotoFace(orientation);
            Note("frame", PX_ProcessPreviewWithFaces(&frame.image, &face, &orientation, 1));
        }
    }
    OverrideTable("", nullptr);
    return 0;
}
