// Engines set up from fixture tables made in the test (not trained models), over a pool that tells
// whether every block came back.
#ifndef PEXLIN_TESTS_TRACK_FIXTURE_H
#define PEXLIN_TESTS_TRACK_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "arena_pool.h"
#include "pexlin_models.h"
#include "sparse_tables.h"
#include "track_engine.h"

namespace track_fixture {

// True when all six sparse tables the tracker starts from are built into the library.
inline bool AllBuiltinTablesPresent() {
    const char* const names[] = {"vfFaceSparseModelTable",       "vfFaceSparseModelTableyaw60",
                                 "vfFaceSparseModelTableyawn60", "vfFaceSparseModelTableRoll30",
                                 "vfFaceSparseModelTableRolln30", "vfSmallFaceSparseModelTable"};
    for (const char* name : names) {
        size_t size = 0;
        if (pexlin_model_find(name, &size) == nullptr) {
            return false;
        }
    }
    return true;
}

using namespace pexlin_track;
namespace st = sparse_tables;

// The six tables in pose order, with their bytes kept alive.
struct Tables {
    std::vector<uint8_t> bytes[kPoseCount];
    TrackTables tables = {};
    explicit Tables(uint32_t seed = 1) {
        const st::Builtin ids[kPoseCount] = {st::Builtin::kFrontal, st::Builtin::kYaw60,   st::Builtin::kYawN60,
                                             st::Builtin::kRoll30,  st::Builtin::kRollN30, st::Builtin::kSmallFace};
        for (int32_t p = 0; p < kPoseCount; ++p) {
            bytes[p] = st::MakeFixtureBytes(ids[p], seed);
            Point(p);
        }
    }
    void Point(int32_t p) {
        tables.table[p].bytes = bytes[p].empty() ? nullptr : bytes[p].data();
        tables.table[p].size = bytes[p].size();
    }
};

// Tables of stages with constant responses: every window passes the stages before failAt and is
// rejected at stage failAt (never when failAt is beyond the stages).
inline Tables StagedTables(int32_t stages, int32_t failAt) {
    sparse_tables::Table t;
    for (int32_t i = 0; i < stages; ++i) {
        sparse_tables::Stage st;
        st.count[0] = 1;
        st.threshold = i == failAt ? 1000000 : -1000;
        st.codes = {sparse_tables::PointCode(2, 2, 1), sparse_tables::PointCode(12, 12, 2)};
        st.quantScale = {20000};
        st.quantOffset = {static_cast<int32_t>((int64_t{24} << 35) / 20000)};
        st.responses.assign(48, 100);
        t.stages.push_back(st);
    }
    const std::vector<uint8_t> base = sparse_tables::WriteTable(t, sparse_tables::Kind::kBase);
    std::vector<uint8_t> mirror;
    EXPECT_EQ(sparse_tables::DeriveMirror(base.data(), base.size(), &mirror), sparse_tables::Status::kOk);
    Tables out;
    for (int32_t p = 0; p < kPoseCount; ++p) {
        out.bytes[p] = p == kPoseYawN60 || p == kPoseRollN30 ? mirror : base;
        out.Point(p);
    }
    return out;
}

// One engine over its own pool; released (and the pool checked) by the owner.
struct Engine {
    pexlin_test::ArenaPool pool;
    Tables tables;
    VFT_FACERES result = {nullptr, 0, 0};
    VFT_ENGINE handle = nullptr;
    int32_t status = -1;

    Engine(int32_t w, int32_t h, uint32_t format = 0x601, int32_t scale = 16, int32_t maxFaces = 5,
           int32_t mode = 7, uint32_t poolBytes = 24u << 20)
        : pool(poolBytes) {
        const TrackGeometry g = {w, h, format, w * (format == 0x201 || format == 0x204 ? 3 : 4)};
        status = InitialFaceEngine(pool.manager(), &g, &result, &handle, mode, scale, maxFaces, tables.tables);
    }
    // An engine over the given tables (copied).
    Engine(int32_t w, int32_t h, const Tables& t, uint32_t format = 0x601, int32_t scale = 16)
        : pool(24u << 20), tables(t) {
        for (int32_t p = 0; p < kPoseCount; ++p) {
            tables.Point(p);
        }
        const TrackGeometry g = {w, h, format, w * 4};
        status = InitialFaceEngine(pool.manager(), &g, &result, &handle, 7, scale, 5, tables.tables);
    }
    ~Engine() { Release(); }
    void Release() {
        if (handle != nullptr || result.rects != nullptr) {
            VMFPVF_UninitialFaceEngine(pool.manager(), &handle, &result.rects);
        }
    }
    TrackContext* ctx() const { return Parts(handle)->context; }
    TrackState* state() const { return Parts(handle)->state; }
};

// An 8-bit image over its own exactly sized buffer.
struct Plane {
    std::vector<uint8_t> bytes;
    VfImage h;
    Plane(int32_t w, int32_t rows, uint8_t fill = 0) {
        pexlin_detect::fpvf_vfInitImageHeader(&h, w, rows, pexlin_detect::kVfDepth8U, 1, nullptr);
        bytes.assign(static_cast<size_t>(h.widthStep) * static_cast<size_t>(rows), fill);
        h.data = bytes.data();
    }
    uint8_t& At(int32_t x, int32_t y) { return h.data[y * h.widthStep + x]; }
};

} // namespace track_fixture

#endif
