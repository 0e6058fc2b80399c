// The face detector's and the tracker's tables (Haar look-up-table and sparse), raw or patched into
// the built-in ones, then used: still-image detection and three tracking frames on the photograph.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_support.h"
#include "px_engine.h"

namespace {

// The fuzz input picks one of these names; the count passed to ReadTable follows from the array
// size, so a new name needs no other change.
const char* const kNames[] = {
    "vfFaceModelTable",           "vfFaceModelTableyaw60",         "vfFaceModelTableyawn60",
    "vfFaceModelTableRoll30",     "vfFaceModelTableRolln30",       "vfFaceSparseModelTable",
    "vfFaceSparseModelTableyaw60", "vfFaceSparseModelTableyawn60", "vfFaceSparseModelTableRoll30",
    "vfFaceSparseModelTableRolln30", "vfSmallFaceSparseModelTable",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pexlin_fuzz;
    if (size > (1u << 20)) return 0;
    Frame still;
    if (!PhotoFrame(&still)) __builtin_trap();
    Input in(data, size);
    const TableInput table = ReadTable(in, kNames, sizeof(kNames) / sizeof(kNames[0]));
    // The override is set before the detector first runs and receives the address of the bytes, so
    // table stays alive until the override is removed at the end.
    OverrideTable(table.name, &table.bytes);
    {
        __tag_rect rects[8];
        int32_t orientations[8];
        // Starts at -1 so that a call which leaves the count unwritten is trapped below.
        int32_t count = -1;
        Note("faces of the still image", PX_GetFacesRect(&still.image, rects, orientations, &count));
        Note("count", count);
        if (count < 0 || count > 5) __builtin_trap();
        for (int32_t i = 0; i < count; ++i) {
            if (orientations[i] < 1 || orientations[i] > 4) __builtin_trap();
        }
    }
    {
        // The inner scope shuts the engine down before the override is removed.
        PreviewRun run(IrisAndBlush());
        for (int k = 0; k < 3; ++k) {
            // A fresh frame each time, so that no pass sees pixels changed by an earlier one.
            Frame frame;
            PhotoFrame(&frame);
            Note("tracking frame", PX_ProcessPreview(&frame.image));
        }
    }
    OverrideTable("", nullptr);
    return 0;
}
