// Recording stand-ins of the engine components the integrator drives. Every call of a stand-in
// appends a record to one global log; results and outputs are configured per function name.
//     fakes::Reset();
//     fakes::SetResult("VTS_Blush", -1506);          // every call of VTS_Blush fails
//     fakes::SetResultForCall("VTS_IrisDetect", 1, -1405);  // only the second call fails
//     ... run the integrator ...
//     EXPECT_EQ(fakes::NamesWithPrefix("VQL_"), expected);
//     const fakes::Call* c = fakes::Find("WDL_SetIntensity");  // c->handle, c->args[0] ...
// A stand-in called with a null handle answers its component's null-argument code (without
// consulting the configured result); creating stand-ins with a configured failure hand out null.
#ifndef PEXLIN_TESTS_INTEGRATOR_CALL_LOG_H
#define PEXLIN_TESTS_INTEGRATOR_CALL_LOG_H

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mmem.h"
#include "pexlin_types.h"

namespace fakes {

struct Call {
    std::string name;
    const void* handle = nullptr;   // context or stage the call was made on (null for none)
    std::vector<int64_t> args;      // scalar arguments in order (levels, modes, counts, codes)
    std::vector<PexPoint> points;   // copy of the points handed over
    std::vector<int32_t> values;    // copy of arrays handed over (levels, colours, rectangles, rolls)
    uint32_t format = 0;            // format code of the image handed over (0 when none)
    std::vector<const void*> ptrs;  // pointers handed over (images, templates, outputs)
    std::vector<uint8_t> bytes;     // copy of a grey mask handed over, row by row without padding
};

// Clears the log, the configured results and outputs.
void Reset();

// Appends a call and returns it for the stand-in to fill.
Call& Record(const char* name, const void* handle = nullptr);

const std::vector<Call>& Calls();
std::vector<std::string> Names();
// Names of the calls whose name starts with prefix, in order.
std::vector<std::string> NamesWithPrefix(const std::string& prefix);
int CountOf(const std::string& name);
// The nth call of that name, or null.
const Call* Find(const std::string& name, int nth = 0);

// Result of a stand-in (0 unless set). Creating functions that fail return a null handle.
void SetResult(const std::string& name, int32_t code);
int32_t ResultOf(const std::string& name);
// Result for the nth call (0-based) of a name only; other calls keep ResultOf.
void SetResultForCall(const std::string& name, int nth, int32_t code);
int32_t ResultFor(const std::string& name);  // the result of the call being made now

// Outputs written by the stand-ins.
struct Outputs {
    std::vector<PexPoint> featurePoints;             // VMJB_FeatureDetect writes the mode's first n
    // When set, VMJB_FeatureDetect writes the mode's points this way instead (box, points, count).
    std::function<void(const __tag_rect&, PexPoint*, int32_t)> featureSearch;
    std::vector<PexPoint> outline;                   // kst_search_global / kst_search_mouth write 95
    int32_t iris[2][3] = {{0, 0, 0}, {0, 0, 0}};     // VTS_IrisDetect: x, y, r of both circles
    int32_t skinMaskWidth = 0;                       // VQL_SkinMaskDetect reports a mask of this size
    int32_t skinMaskHeight = 0;
    uint8_t skinMaskValue = 0;
    // Per call of VQL_SkinMaskDetect (0-based), in place of the three above when present.
    struct SkinMask {
        int32_t width, height;
        uint8_t value;
    };
    std::vector<SkinMask> skinMasksByCall;
};
Outputs& Out();

// Handles made by the stand-ins are blocks of the given manager, so that leak checks see them.
struct FakeObject {
    uint32_t magic;
    MMemMgr manager;
    int32_t kind;        // mode or flags it was created with
    int32_t level;       // stored level (skin soften: 50 at creation)
    int32_t model;       // stored soften model (0x103 at creation)
    uint8_t* mask;       // skin mask handed out by VQL_SkinMaskDetect
};
constexpr uint32_t kHandleMagic = 0x46414B45u;
FakeObject* NewObject(MMemMgr manager, int32_t kind);
// Frees an object of the stand-ins (and what it holds); anything else is left alone.
void FreeObject(void* handle);
// The object behind a handle, or null when it is none of ours.
FakeObject* ObjectOf(const void* handle);
// Live objects made by the stand-ins.
int LiveObjects();

}  // namespace fakes

#endif
