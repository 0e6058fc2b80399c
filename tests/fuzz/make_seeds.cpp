// Writes starting inputs for the fuzz targets into FOLDER/<target>/:
//   make_seeds FOLDER         small inputs: built-in tables cut short and patched in their headers,
//                             and image descriptors of every known format (the saved corpus);
//   make_seeds --raw FOLDER   every built-in table and block whole, and tables made by the table
//                             writers (test fixtures of the built-in structures, built-in tables read
//                             and written again), as raw table inputs.
#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "feature_tables.h"
#include "fuzz_support.h"
#include "haar_tables.h"
#include "makeup_model.h"
#include "outline_model.h"
#include "sparse_tables.h"

namespace {

using pexlin_fuzz::BuiltinTable;
using pexlin_fuzz::PatchInput;

// True only when all bytes were written and the close succeeded, since buffered data may fail to
// reach the file as late as fclose. The file is closed even after a short write.
bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// A fuzz target's folder and its table names. A name's position becomes the selector byte of its
// inputs, so the order has to agree with the name list the target passes to ReadTable, as kNames
// in outline_fuzz.cpp does.
struct Target {
    const char* folder;
    std::vector<const char*> names;
};

// WriterSeeds takes the first two entries by index and uses some literal selectors, so reordering
// targets or names means changing it too.
const Target kTables[] = {
    {"detect_tables",
     {"vfFaceModelTable", "vfFaceModelTableyaw60", "vfFaceModelTableyawn60", "vfFaceModelTableRoll30",
      "vfFaceModelTableRolln30", "vfFaceSparseModelTable", "vfFaceSparseModelTableyaw60",
      "vfFaceSparseModelTableyawn60", "vfFaceSparseModelTableRoll30", "vfFaceSparseModelTableRolln30",
      "vfSmallFaceSparseModelTable"}},
    {"feature_tables", {"vfFaceModel", "vfMouthModel", "vfNoseModel", "cascade_open_eye_jorvath"}},
    {"outline", {"kst_tables", "outline_model"}},
    {"makeup", {"makeup_model"}},
};

// A descriptor input as image_descriptor_fuzz reads it: call, format pick, size, pattern, pads, one
// face of the photograph, levels.
std::vector<uint8_t> Descriptor(uint8_t call, uint8_t pick, uint16_t w, uint16_t h, uint8_t pad) {
    // The four zeros after pick are the raw format code, which Describe uses only when pick is 240
    // or more. Width and height follow with the low byte first, then the pattern seed 0x40.
    std::vector<uint8_t> b = {call, pick, 0, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                              static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 0x40, pad, pad, pad, pad,
                              1, 0, 1};
    // Levels halves bytes up to 200, so 120 stands for a level of 60.
    for (int i = 0; i < 8; ++i) b.push_back(120);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(0x30 + i));
    b.push_back(1);
    return b;
}

std::vector<uint8_t> Raw(uint8_t selector, const std::vector<uint8_t>& table) {
    // The second byte stays 0, the even mode in which ReadTable takes the rest as the table,
    // unchanged.
    std::vector<uint8_t> in(table.size() + 2, 0);
    in[0] = selector;
    std::copy(table.begin(), table.end(), in.begin() + 2);
    return in;
}

// Finds the name's position in the target's list; a name that is not listed gives 0, the same as
// the first one.
uint8_t Selector(const Target& t, const char* name) {
    for (size_t i = 0; i < t.names.size(); ++i) {
        if (strcmp(t.names[i], name) == 0) return static_cast<uint8_t>(i);
    }
    return 0;
}

// Tables made by the project's writers.
bool WriterSeeds(const std::string& root) {
    bool ok = true;
    const Target& detect = kTables[0];
    for (int i = 0; i < sparse_tables::kBuiltinCount; ++i) {
        const auto id = static_cast<sparse_tables::Builtin>(i);
        const char* name = sparse_tables::Layout(id).name;
        // Write stands before ok in the condition, so one failed file does not keep the later ones
        // from being written.
        ok = Write(root + "/detect_tables/" + name + "_fixture", Raw(Selector(detect, name), sparse_tables::MakeFixtureBytes(id, 7))) && ok;
    }
    for (int i = 0; i < haar_tables::kBuiltinCount; ++i) {
        const auto id = static_cast<haar_tables::Builtin>(i);
        const char* name = haar_tables::Layout(id).name;
        ok = Write(root + "/detect_tables/" + name + "_fixture", Raw(Selector(detect, name), haar_tables::MakeFixtureBytes(id, 7))) && ok;
    }
    const Target& features = kTables[1];
    for (const char* name : {"vfFaceModel", "vfMouthModel", "vfNoseModel"}) {
        const std::vector<uint8_t> builtin = BuiltinTable(name);
        feature_tables::HaarTable table;
        if (feature_tables::ReadHaarTable(builtin.data(), builtin.size(), &table) == feature_tables::Status::kOk) {
            ok = Write(root + "/feature_tables/" + name + "_rewritten", Raw(Selector(features, name), feature_tables::WriteHaarTable(table))) && ok;
        }
    }
    {
        const std::vector<uint8_t> builtin = BuiltinTable("cascade_open_eye_jorvath");
        feature_tables::EyeTable table;
        if (feature_tables::ReadEyeTable(builtin.data(), builtin.size(), &table) == feature_tables::Status::kOk) {
            // Selector 3 is this table's position in the feature_tables list, after the three Haar
            // tables.
            ok = Write(root + "/feature_tables/cascade_open_eye_jorvath_rewritten", Raw(3, feature_tables::WriteEyeTable(table))) && ok;
        }
    }
    {
        const std::vector<uint8_t> builtin = BuiltinTable("kst_tables");
        outline_model::Tables tables;
        if (outline_model::ReadTables(builtin.data(), builtin.size(), &tables) == outline_model::Status::kOk) {
            ok = Write(root + "/outline/kst_tables_rewritten", Raw(0, outline_model::WriteTables(tables))) && ok;
        }
        // Needs no built-in table, so it is written even when the block above wrote nothing.
        ok = Write(root + "/outline/kst_tables_sized", Raw(0, outline_model::WriteTables(outline_model::SizedTables()))) && ok;
        const std::vector<uint8_t> model = BuiltinTable("outline_model");
        std::vector<int16_t> luts;
        if (outline_model::ReadModelData(model.data(), model.size(), &luts) == outline_model::Status::kOk) {
            ok = Write(root + "/outline/outline_model_rewritten", Raw(1, outline_model::WriteModelData(luts))) && ok;
        }
    }
    ok = Write(root + "/makeup/makeup_model_written", Raw(0, makeup_model::WriteBlock(makeup_model::BuiltinRecords()))) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool raw = argc == 3 && strcmp(argv[1], "--raw") == 0;
    if (argc != 2 && !raw) {
        fprintf(stderr, "usage: %s [--raw] FOLDER\n", argv[0]);
        return 2;
    }
    const std::string root = argv[argc - 1];
    // The result is ignored because the folder may already exist. If it cannot be made, the writes
    // into it fail and clear ok. Parent folders are not created.
    mkdir(root.c_str(), 0755);
    bool ok = true;
    for (const Target& t : kTables) {
        const std::string dir = root + "/" + t.folder;
        mkdir(dir.c_str(), 0755);
        for (size_t i = 0; i < t.names.size(); ++i) {
            const std::vector<uint8_t> table = BuiltinTable(t.names[i]);
            const uint8_t sel = static_cast<uint8_t>(i);
            const std::string stem = dir + "/" + t.names[i];
            // An absent table is skipped without counting as a failure.
            if (table.empty()) continue;
            if (raw) {
                std::vector<uint8_t> in = {sel, 0};
                in.insert(in.end(), table.begin(), table.end());
                ok = Write(stem + "_raw", in) && ok;
                continue;
            }
            const uint32_t n = static_cast<uint32_t>(table.size());
            // Length n and no patches: a six-byte input that ReadTable expands to the whole
            // built-in table, which keeps the saved corpus small.
            ok = Write(stem + "_whole", PatchInput(sel, n, {})) && ok;
            ok = Write(stem + "_cut_half", PatchInput(sel, n / 2, {})) && ok;
            ok = Write(stem + "_cut_header", PatchInput(sel, 20, {})) && ok;
            // Counts and sizes in the first words turned to their largest and smallest values.
            ok = Write(stem + "_head_ff", PatchInput(sel, n, {{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0x7F}, {8, 0xFF}})) && ok;
            // Read as a little-endian signed 32-bit word, the first four bytes become -1.
            ok = Write(stem + "_head_neg", PatchInput(sel, n, {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {12, 0x80}})) && ok;
            // Only detect_tables has more than four names (eleven), so just its first table goes
            // on to the patch below; feature_tables has exactly four and gets it for each.
            if (t.names.size() > 4 && i > 0) continue;  // the detector's other tables: whole, cut, patched
            // Patches a third of the way in, past the header: for n = 300, bytes 100, 101 and 103
            // change and 102 keeps its value.
            ok = Write(stem + "_mid", PatchInput(sel, n, {{n / 3, 0xFF}, {n / 3 + 1, 0xFF}, {n / 3 + 3, 0x80}})) && ok;
        }
    }
    // Comes after the loop, which makes the folders that WriterSeeds writes into.
    if (raw) ok = WriterSeeds(root) && ok;
    if (!raw) {
        const std::string dir = root + "/image_descriptor";
        mkdir(dir.c_str(), 0755);
        // Odd sizes make the chroma planes round up: 255 x 129 gives 128 x 65. 1024 is the largest
        // size Describe can produce, as it takes the value modulo 1025.
        const uint16_t sizes[][2] = {{256, 256}, {255, 129}, {1, 1}, {0, 64}, {1024, 2}, {33, 1024}};
        for (uint8_t call = 0; call < 3; ++call) {
            // Nine picks, one for each entry of kFormats in image_descriptor_fuzz.cpp.
            for (uint8_t pick = 0; pick < 9; ++pick) {
                for (size_t s = 0; s < sizeof(sizes) / sizeof(sizes[0]); ++s) {
                    // Keeps the first size for every call and format and about a third of the
                    // others: call 0 with pick 1 keeps sizes 0, 2 and 5.
                    if ((s + pick + call) % 3 != 0 && s != 0) continue;
                    char name[64];
                    snprintf(name, sizeof(name), "/call%u_format%u_%ux%u", call, pick, sizes[s][0], sizes[s][1]);
                    // The pad grows with the size's index, from 0 (tight rows) to 25. At index 3
                    // it is 15, so the image of width 0 still has planes, made of padding alone.
                    ok = Write(dir + name, Descriptor(call, pick, sizes[s][0], sizes[s][1], static_cast<uint8_t>(s * 5))) &&
                         ok;
                }
            }
            // Pick 250 is past the limit of 240, so Describe takes the raw code, which is 0 here.
            ok = Write(dir + "/call" + std::to_string(call) + "_unknown_format", Descriptor(call, 250, 64, 64, 3)) && ok;
        }
    }
    // A failed write shows only in the exit status; the other files are still written.
    return ok ? 0 : 1;
}
